// The session's state machine.
#include "app/model/rescue_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <QStandardPaths>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QtConcurrent/QtConcurrent>

namespace lumenor {
namespace {

const char* const kDatabaseDamaged =
    "The iPod's database could not be read: it is damaged, or not the kind this model keeps.";
const char* const kDeviceReadFailed =
    "The iPod could not be read: the system could not read its database or music folder. Check "
    "that it is still connected, then read its catalog again.";
const char* const kVolumeGone =
    "The iPod was disconnected. The list shows what it held; connect it again and read its "
    "catalog again to copy from it.";
const char* const kUnmountedWhileCopying =
    "The iPod was unmounted. The copy goes on while its files can still be read; what it copies "
    "is kept.";
const char* const kConnectedAgain =
    "The iPod is connected again. Read its catalog again to copy from it.";
// For a new read that fails after the volume went, while its old list is still shown. Saying the
// database is damaged would be wrong there, so applyReadOutcome checks for this case first.
const char* const kNotConnected =
    "The iPod is not connected. Connect it again, then read its catalog to copy from it.";
const char* const kNoDatabase =
    "That folder has no iPod database. Choose the iPod's volume: a connected iPod appears as a "
    "mounted volume, usually under /media or /run/media.";
// This string is built at start-up from kModelsShareDatabases, which is defined further down. That
// works because a pointer to a literal is initialised at compile time, before any string is
// constructed.
const std::string kModelNeeded =
    std::string("Choose the iPod model. ") + RescueSession::kModelsShareDatabases;
const char* const kDestinationOnly = "Destination selected. Choose the iPod volume to continue.";

}  // namespace

const char* const RescueSession::kInitialStatus =
    "Connect the iPod, then choose its volume: it appears as a mounted volume, usually under "
    "/media or /run/media.";
const char* const RescueSession::kModelsShareDatabases =
    "Several models keep the same kind of database and cannot be told apart by it, so the model is "
    "chosen by hand when the iPod does not name itself.";

namespace {

// A catalog read fails only with the read's own error.
CatalogResult<IPodDeviceCatalogReadResult> asCatalogResult(
    engine::EngineResult<IPodDeviceCatalogReadResult> read) {
    if (read) return std::move(*read);
    if (auto* error = std::get_if<IPodDeviceCatalogReadError>(&read.error().value))
        return tl::unexpected(std::move(*error));
    return tl::unexpected(IPodDeviceCatalogReadError::probeFailed(read.error().description()));
}

// What looking at a chosen folder found, and the disk image it is, opened, when it is one.
struct Inspected {
    engine::VolumeFacts facts;
    std::shared_ptr<const Volume> image;
};

}  // namespace

RescueSession::RescueSession(FolderChooser* chooser, CatalogReader reader, QObject* parent)
    : QObject(parent),
      chooser_(chooser),
      customReader_(static_cast<bool>(reader)),
      reader_(reader ? std::move(reader)
                     : CatalogReader(
                           [](const std::filesystem::path& mountRoot, const DeviceProfile& profile,
                              CatalogReadMode mode) -> CatalogResult<IPodDeviceCatalogReadResult> {
                               return asCatalogResult(
                                   engine::readCatalog(mountRoot, profile.id, mode));
                           })),
      statusText_(kInitialStatus) {
    // Everything that touches the device runs on the session's pool: a debug build stops at
    // once where a read would block the window.
    Volume::forbidDeviceAccessOnThisThread();
    // Connected first, so that the cached counts are gone before any view hears of the change.
    connect(this, &RescueSession::catalogChanged, this, [this] { categoryCounts_.reset(); });
    // A careful image made is what the rescue reads from now on, never the failing disk again.
    connect(&carefulImaging_, &CarefulImaging::finished, this, [this] {
        const auto& result = carefulImaging_.result();
        if (!result || result->stopped) return;
        useDiskImage(result->image, result->map);
    });
}

// Two kinds of work can be running here. Detached looks hold their own copy of alive_ and drop
// their answer once it is false. Pool tasks are waited for: a running copy holds a pointer to
// cancelRequested_, a member that must outlive it.
RescueSession::~RescueSession() {
    *alive_ = false;  // looks at mounted volumes may still be running: nobody waits for them
    if (mountTable_ >= 0) ::close(mountTable_);
    pool_.waitForDone();
}

// Stores a value and announces it only when it differs, after the store, so listeners read the new
// value. Both arguments deduce T and must agree exactly, which is why callers wrap values in
// std::string or std::optional. stateChanged follows the field's own signal.
template <typename T>
void RescueSession::assign(T& field, T value, void (RescueSession::*changed)()) {
    if (field == value) return;
    field = std::move(value);
    emit(this->*changed)();
    emit stateChanged();
}

// The one way to replace or drop the catalog, because several fields must change with it. A caller
// that has a new catalog sets the read mode before this call and the volume's identity after it,
// since the identity is cleared here.
void RescueSession::setCatalog(std::optional<IPodDeviceCatalogReadResult> catalog,
                               std::vector<std::int64_t> missingTrackIDs) {
    missingTrackIDs_ = std::move(missingTrackIDs);  // read by the catalog's listeners
    if (!catalog) catalogReadMode_ = CatalogReadMode::strict;
    // Without an identity the checks for a vanished volume stay off: refreshMountedIPods and
    // lookAtShownVolume both require one. They start again when applyReadOutcome stores it.
    volumeDevice_.reset();
    volumeIsMountPoint_ = false;
    assign(volumeGone_, false, &RescueSession::stateChanged);
    assign(catalog_, std::move(catalog), &RescueSession::catalogChanged);
    // The cover shown was of a track of the catalog that went (another volume's, perhaps).
    requestSelectedCover();
}

// Does nothing, and neither does stopAccessing. useIPodVolume and useDestination still call them
// as a pair, leaving the old path before entering the new one.
void RescueSession::startAccessing(const std::filesystem::path&) {}
void RescueSession::stopAccessing(const std::filesystem::path&) {}

QString RescueSession::ipodVolumeText() const {
    return ipodVolume_ ? QString::fromStdString(ipodVolume_->string()) : QString();
}
QString RescueSession::destinationText() const {
    return destinationFolder_ ? QString::fromStdString(destinationFolder_->string()) : QString();
}
QString RescueSession::profileIDText() const {
    return profileID_ ? QString::fromStdString(*profileID_) : QString();
}

void RescueSession::setPresentingRescueReview(bool presenting) {
    // Worked out before the assignment overwrites the old value: only the change from closed to
    // open starts a measurement, not a repeated call with true.
    const bool opened = presenting && !isPresentingRescueReview_;
    assign(isPresentingRescueReview_, presenting, &RescueSession::isPresentingRescueReviewChanged);
    // Comes after the flag is set, because the measurement's answer is dropped unless the review
    // is open.
    if (opened) measureRescueSpace();
    // Closing the review also forgets the last rescue's result, so the next review opens without
    // it.
    if (!presenting) {
        assign(wholeDeviceRescueResult_, std::optional<RescueCopyResult>{},
               &RescueSession::wholeDeviceRescueResultChanged);
    }
}

void RescueSession::setPresentingExtractReceipt(bool presenting) {
    assign(isPresentingExtractReceipt_, presenting,
           &RescueSession::isPresentingExtractReceiptChanged);
    // The receipt lives only as long as its panel. Opening goes the other way round: extract
    // stores the receipt first and then sets the flag.
    if (!presenting) {
        assign(extractReceipt_, std::optional<RescueCopyResult>{},
               &RescueSession::extractReceiptChanged);
    }
}

void RescueSession::setSelectedTrackIDs(const std::set<std::int64_t>& ids) {
    // Only what shows the selection listens: a click in a long list redraws nothing else.
    if (selectedTrackIDs_ == ids) return;
    selectedTrackIDs_ = ids;
    emit selectedTrackIDsChanged();
    requestSelectedCover();
}

void RescueSession::requestSelectedCover() {
    const qint64 request = ++coverRequest_;
    if (selectedCover_) {
        selectedCover_.reset();
        emit selectedCoverChanged();
    }
    if (selectedTrackIDs_.size() != 1 || !catalog_ || !ipodVolume_) return;
    const auto id = *selectedTrackIDs_.begin();
    const auto found = std::find_if(catalog_->tracks.begin(), catalog_->tracks.end(),
                                    [id](const auto& t) { return t.itunesTrackID == id; });
    if (found == catalog_->tracks.end()) return;
    // The picture is read off the device on the pool, never on the window's thread.
    QtConcurrent::run(&pool_, [volume = *ipodVolume_, image = imageSource_, track = *found, id] {
        return image ? engine::trackPicture(*image, {track}, id)
                     : engine::trackPicture(volume, {track}, id);
    }).then(this, [this, request](const std::optional<artwork::Picture>& picture) {
        if (request != coverRequest_ || !picture) return;
        selectedCover_ = picture;
        emit selectedCoverChanged();
    });
}

std::optional<DeviceProfile> RescueSession::selectedProfile() const {
    if (!profileID_) return std::nullopt;
    return DeviceProfile::supportedProfile(*profileID_);
}

bool RescueSession::canReadCatalog() const {
    return ipodVolume_ && selectedProfile() && !isReadingCatalog_ && !isCopying_;
}

// Offered only after a read has failed and while no catalog is shown, so it never competes with a
// list that was read normally.
bool RescueSession::canReadDamaged() const {
    return canReadCatalog() && lastReadFailed_ && !catalog_;
}

// Asks for no chosen model, unlike canReadCatalog, because startCatalogRead finds a profile for
// this mode by itself. A volume without a database qualifies only if its music folder is there;
// after a failed read that is not asked.
bool RescueSession::canReadFromFiles() const {
    return ipodVolume_ && !catalog_ && !isReadingCatalog_ && !isCopying_ &&
           (lastReadFailed_ || (volumeLacksDatabase_ && volumeHasMusicFolder_));
}

bool RescueSession::canRescue() const {
    // A rescue known not to fit its destination does not start.
    const bool fits = !isPresentingRescueReview_ || !rescueSpace_ || rescueSpace_->fits();
    // The space counts only while the review is open and a measurement has arrived. An unfinished
    // measurement does not hold the rescue back.
    return ipodVolume_ && destinationFolder_ && catalog_ && !isReadingCatalog_ && !isCopying_ &&
           fits && !volumeGone_;
}

void RescueSession::measureRescueSpace() {
    const qint64 request = ++spaceRequest_;
    if (spaceCancel_) *spaceCancel_ = true;
    assign(rescueSpace_, std::optional<engine::CopySpace>{}, &RescueSession::rescueSpaceChanged);
    if (!ipodVolume_ || !destinationFolder_ || !catalog_) return;
    spaceCancel_ = std::make_shared<std::atomic<bool>>(false);
    RescueCopyOptions extras;
    for (const auto& row : engine::kCopyChoices) {
        if (row.keepsake) extras.*row.field = choices_.*row.field;
    }
    QtConcurrent::run(&pool_, [volume = *ipodVolume_, image = imageSource_,
                               destination = *destinationFolder_,
                               tracks = engine::pickTracks(*catalog_, std::nullopt),
                               cancel = spaceCancel_, extras] {
        return image ? engine::copySpace(*image, destination, tracks, cancel.get(), extras)
                     : engine::copySpace(volume, destination, tracks, cancel.get(), extras);
    }).then(this, [this, request](const engine::CopySpace& space) {
        if (request != spaceRequest_ || !isPresentingRescueReview_ || isCopying_) return;
        assign(rescueSpace_, std::optional(space), &RescueSession::rescueSpaceChanged);
    });
}

std::optional<double> RescueSession::copyBytesPerSecond() const {
    if (!isCopying_ || !copyJob_) return std::nullopt;
    return copyJob_->bytesPerSecond();
}

// The share of items done: 30 of 120 gives 0.25. A total of zero gives no answer rather than a
// division by zero, and the clamp keeps a bar within its ends should the completed count pass the
// total.
std::optional<double> RescueSession::progressFraction() const {
    if (!isCopying_ || !copyProgress_ || copyProgress_->total <= 0) return std::nullopt;
    const double fraction =
        static_cast<double>(copyProgress_->completed) / static_cast<double>(copyProgress_->total);
    return std::clamp(fraction, 0.0, 1.0);
}

// The reference points into the cache, which the constructor's catalogChanged handler clears. Use
// it at once and do not keep it across a change of catalog.
const RescueSession::CategoryCounts& RescueSession::categoryCounts() const {
    // Counted once per catalog: every redraw asks, and a catalog can hold 50,000 tracks.
    if (!categoryCounts_) {
        CategoryCounts counts;
        if (catalog_) {
            // Each track once, by the rule the copy files it by.
            for (const auto& track : catalog_->tracks) {
                switch (engine::categoryOf(track)) {
                    case RescueItemCategory::music:
                        ++counts.music;
                        break;
                    case RescueItemCategory::video:
                        ++counts.video;
                        break;
                    case RescueItemCategory::audiobook:
                        ++counts.audiobook;
                        break;
                    case RescueItemCategory::podcast:
                        ++counts.podcast;
                        break;
                }
            }
            for (const auto& playlist : catalog_->playlists) {
                // The master and podcasts playlists are left out: a catalog with both of them and
                // three others shows 3.
                if (!playlist.isMasterPlaylist && !playlist.isPodcastsPlaylist) ++counts.playlists;
            }
        }
        // Stored even without a catalog, as zeros, so that case is not worked out again on every
        // redraw either.
        categoryCounts_ = counts;
    }
    return *categoryCounts_;
}

std::int64_t RescueSession::musicCount() const {
    return categoryCounts().music;
}
std::int64_t RescueSession::videoCount() const {
    return categoryCounts().video;
}
std::int64_t RescueSession::audiobookCount() const {
    return categoryCounts().audiobook;
}
std::int64_t RescueSession::podcastCount() const {
    return categoryCounts().podcast;
}
std::int64_t RescueSession::playlistCount() const {
    return categoryCounts().playlists;
}

// Makes every inspection and read still under way out of date. A caller takes its token after this
// call: if a read started at generation 4 and the user picks another volume, the generation
// becomes 5 and the answer carrying 4 is ignored. The old error's detail goes too, announced
// through the status text's signal.
void RescueSession::bumpReadGeneration() {
    assign(errorDetail_, std::string(), &RescueSession::statusTextChanged);
    assign(readGeneration_, readGeneration_ + 1, &RescueSession::readGenerationChanged);
}

// Finds where the folder panel should open, trying the user's own folders before the general one.
// For a user named "user" the order is /run/media/user, /media/user, /media. The first that exists
// wins; with none, the request carries no starting place.
std::optional<std::filesystem::path> RescueSession::desktopMountFolder() {
    const auto user = qEnvironmentVariable("USER").toStdString();
    std::vector<std::filesystem::path> candidates;
    if (!user.empty()) {
        candidates.push_back(std::filesystem::path("/run/media") / user);
        candidates.push_back(std::filesystem::path("/media") / user);
    }
    candidates.emplace_back("/media");
    for (const auto& folder : candidates) {
        // With an error code the test answers false for a folder that cannot be examined, instead
        // of throwing.
        std::error_code ec;
        if (std::filesystem::is_directory(folder, ec)) return folder;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> RescueSession::musicFolder() {
    const auto music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (music.isEmpty()) return std::nullopt;
    std::error_code ec;
    const std::filesystem::path folder(music.toStdString());
    // A music location can be configured without existing on disk, so the home folder takes its
    // place then.
    if (std::filesystem::is_directory(folder, ec)) return folder;
    return std::filesystem::path(
        QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString());
}

void RescueSession::chooseIPodVolume() {
    if (isCopying_) return;  // a running copy keeps its volume, destination and model
    if (chooser_ == nullptr) return;
    // The request is filled by position: prompt, message, canCreateFolders, startIn. A field added
    // among these in FolderChooser::Request would shift the values here and in chooseDestination.
    const auto chosen = chooser_->chooseFolder(
        {"Choose iPod",
         "Choose the iPod volume. A connected iPod appears as a mounted volume, usually under "
         "/media or /run/media; a folder inside it will do.",
         false, desktopMountFolder()});
    if (chosen) useIPodVolume(*chosen);
}

void RescueSession::useIPodVolume(const std::filesystem::path& chosen) {
    if (isCopying_) return;  // a running copy keeps its volume, destination and model
    if (ipodVolume_) stopAccessing(*ipodVolume_);
    startAccessing(chosen);
    // The chosen folder stands for the volume until the inspection names the volume's root;
    // which iPod it is is not known until then either.
    assign(ipodVolume_, std::optional(chosen), &RescueSession::ipodVolumeChanged);
    assign(volumeIdentity_, std::optional<std::string>{}, &RescueSession::volumeIdentityChanged);
    bumpReadGeneration();
    const qint64 token = readGeneration_;
    setCatalog(std::nullopt);
    assign(selectedTrackIDs_, std::set<std::int64_t>{}, &RescueSession::selectedTrackIDsChanged);
    assign(lastReadFailed_, false, &RescueSession::lastReadFailedChanged);
    // Looking at the volume is the first step of reading it: the device may take its time.
    assign(isReadingCatalog_, true, &RescueSession::isReadingCatalogChanged);
    imageSource_.reset();
    previous_.reset();
    const auto map = chosen == imageOfMap_ ? imageMap_ : std::nullopt;
    QtConcurrent::run(&pool_, [chosen, map]() -> Inspected {
        auto opened = engine::openSource(chosen, map);
        if (!opened || opened->image() == nullptr) return {engine::inspectVolume(chosen), nullptr};
        auto image = std::make_shared<const Volume>(std::move(*opened));
        return {engine::inspectVolume(*image), image};
    }).then(this, [this, token](const Inspected& found) {
        if (token == readGeneration_) imageSource_ = found.image;
        applyInspection(token, found.facts);
    });
}

std::optional<std::string> RescueSession::useDiskImage(
    const std::filesystem::path& image, const std::optional<std::filesystem::path>& map) {
    if (isCopying_) return std::nullopt;
    auto refused = map ? engine::rescueMapRefusal(image, *map) : std::nullopt;
    imageMap_ = map && !refused ? map : std::nullopt;
    imageOfMap_ = image;
    useIPodVolume(image);
    return refused;
}

// Second half of useIPodVolume, back on the session's thread. isReadingCatalog_ is still true
// here, so each way out must either clear it or go on to startCatalogRead.
void RescueSession::applyInspection(qint64 token, const engine::VolumeFacts& facts) {
    if (token != readGeneration_) return;  // superseded by another volume or model
    assign(ipodVolume_, std::optional(facts.root), &RescueSession::ipodVolumeChanged);
    // Set before the detection is announced: the image has no signal here, and detectionText reads
    // both.
    volumeImage_ = facts.ipod ? facts.ipod->image : std::nullopt;
    assign(volumeDetection_, facts.ipod ? std::optional(facts.ipod->detection) : std::nullopt,
           &RescueSession::volumeDetectionChanged);
    // Which iPod this is, across mounts: its serial number, else its volume label.
    std::optional<std::string> identity;
    // The prefix keeps the two kinds of identity apart: a label that happens to read like a serial
    // number does not match that serial. With neither, the identity stays empty.
    if (facts.ipod) {
        if (facts.ipod->serialNumber && !facts.ipod->serialNumber->empty()) {
            identity = "serial:" + *facts.ipod->serialNumber;
        } else if (!facts.ipod->volumeLabel.empty()) {
            identity = "label:" + facts.ipod->volumeLabel;
        }
    }
    assign(volumeIdentity_, identity, &RescueSession::volumeIdentityChanged);
    volumeLacksDatabase_ = !facts.hasDatabase();
    // Only a volume that still holds the music folder can be read by its files' tags.
    volumeHasMusicFolder_ = facts.hasMusicFolder;
    // No read can start without a database. If the music folder is there, canReadFromFiles now
    // offers the files' tags instead.
    if (volumeLacksDatabase_) {
        assign(profileID_, std::optional<std::string>{}, &RescueSession::profileIDChanged);
        assign(isReadingCatalog_, false, &RescueSession::isReadingCatalogChanged);
        assign(statusText_, std::string(kNoDatabase), &RescueSession::statusTextChanged);
        return;
    }
    // A model the engine can tell from the volume replaces the one chosen before. When it cannot
    // tell, the earlier choice stays if its reader is the iTunesDB one, and is cleared otherwise.
    // The reader kind is written with its namespace because plain CatalogReader in this class is
    // the function type the constructor takes.
    if (const auto choice = engine::chooseProfile(facts, "auto", CatalogReadMode::strict)) {
        assign(profileID_, std::optional(choice->profileID), &RescueSession::profileIDChanged);
    } else if (const auto kept = selectedProfile();
               kept && kept->reader != lumenor::CatalogReader::iTunesDB) {
        // A model kept from the last volume reads this one only when it reads the same kind of
        // database: this volume has no nano library.
        assign(profileID_, std::optional<std::string>{}, &RescueSession::profileIDChanged);
    }
    if (!profileID_) {
        // The reading flag was raised for the inspection. It must fall here, or canReadCatalog
        // would stay false after the user picks a model.
        assign(isReadingCatalog_, false, &RescueSession::isReadingCatalogChanged);
        assign(statusText_, kModelNeeded, &RescueSession::statusTextChanged);
        return;
    }
    startCatalogRead();
}

// Joins up to two sentences: one on the disk image the volume comes from, one on how the model was
// recognised. Either can be missing, and with both missing the text is empty.
std::string RescueSession::detectionText() const {
    std::string image;
    if (volumeImage_) {
        static const std::map<std::string, std::string> schemes = {
            {"mbr", "MBR"}, {"apple", "Apple"}, {"gpt", "GPT"}};
        // A partition scheme not in the table is left out. For "gpt" with a map the end reads ",
        // GPT partition map, with its rescue map)".
        const auto scheme = schemes.find(volumeImage_->partitionScheme);
        image = "Read from a disk image (" + volumeImage_->variant +
                (scheme != schemes.end() ? ", " + scheme->second + " partition map" : "") +
                (volumeImage_->map ? ", with its rescue map" : "") + ")";
    }
    // The recognition is told only while it explains the model in use. If the user picks another
    // model by hand, the IDs differ and only the image's part remains.
    if (!volumeDetection_ || !volumeDetection_->isConfident() ||
        volumeDetection_->profileID != profileID_ || !volumeDetection_->evidence) {
        return image;
    }
    auto text = "Recognised from its " + *volumeDetection_->evidence;
    if (const auto hardware = recognisedHardware(*volumeDetection_)) text += " as " + *hardware;
    if (!volumeDetection_->readingVerified) text += "; reading this model is not hardware-verified";
    return image.empty() ? text : image + ". " + text;
}

void RescueSession::useMountedIPod(const DetectedIPod& ipod) {
    useIPodVolume(ipod.mountRoot);
}

namespace {

// Reads the mount table from its start to its end: reading it is what clears the kernel's mark
// of a change.
void readToEnd(int mountTable) {
    // The content is thrown away; only the reading matters. The descriptor stays open between
    // changes and its position is left at the end, hence the rewind before the loop. The loop
    // stops at the end of the table or at an error.
    char buffer[4096];
    ::lseek(mountTable, 0, SEEK_SET);
    while (::read(mountTable, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

// Turns the watch on or off; asking twice for the same state changes nothing. The mount table's
// notifier is used when the table opens, and a timer otherwise.
void RescueSession::watchMountedIPods(bool watch) {
    if (!watch) {
        // Only one of the two watchers exists at a time; deleting a null pointer does nothing, so
        // both can be handled without asking which.
        delete mountWatch_;
        mountWatch_ = nullptr;
        delete mountTableWatch_;
        mountTableWatch_ = nullptr;
        // Closed after its notifier is gone, as that watches this descriptor. The -1 left behind
        // keeps the destructor from closing the same number again.
        if (mountTable_ >= 0) ::close(std::exchange(mountTable_, -1));
        return;
    }
    if (mountWatch_ != nullptr || mountTableWatch_ != nullptr) return;
    // The kernel marks the mount table with POLLPRI whenever a mount comes or goes: the watch
    // wakes then, and only then, rather than polling.
    mountTable_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mountTable_ >= 0) {
        // Qt reports POLLPRI through the Exception kind of notifier; a Read notifier would not
        // wait for that mark.
        mountTableWatch_ = new QSocketNotifier(mountTable_, QSocketNotifier::Exception, this);
        connect(mountTableWatch_, &QSocketNotifier::activated, this, [this] {
            readToEnd(mountTable_);
            refreshMountedIPods();
        });
        // Clears the mark before the first refresh below, so a mount that comes after this point
        // marks the table again and wakes the watch.
        readToEnd(mountTable_);
    } else {
        // Without the mount table there is nothing to wake on, so the mounts are looked at every
        // two seconds.
        mountWatch_ = new QTimer(this);
        mountWatch_->setInterval(2000);
        connect(mountWatch_, &QTimer::timeout, this, &RescueSession::refreshMountedIPods);
        mountWatch_->start();
    }
    // Fills the list now instead of waiting for the first change.
    refreshMountedIPods();
}

template <typename Work, typename Done>
void RescueSession::runDetached(Work work, Done done) {
    // A thread of its own, not the pool: a device that does not answer would otherwise hold up the
    // pool's tasks and the destructor that waits for them. The work must bring copies of what it
    // needs, since the session may be gone before it ends.
    std::thread([work = std::move(work), done = std::move(done), alive = alive_]() mutable {
        auto result = work();
        auto* app = QCoreApplication::instance();
        // The program may already be shutting down, and then there is nobody to tell. The answer
        // is posted to the application object and not to the session, which may no longer exist;
        // only *alive decides whether done may touch it.
        if (app == nullptr) return;
        // Told on the GUI thread, where alive_ is read and cleared.
        QMetaObject::invokeMethod(
            app,
            [alive, done = std::move(done), result = std::move(result)]() mutable {
                if (*alive) done(std::move(result));
            },
            Qt::QueuedConnection);
    }).detach();
}

void RescueSession::noteVolumeGone() {
    assign(volumeGone_, true, &RescueSession::stateChanged);
    // A volume unmounted lazily can still be read through what the copy holds open: the copy goes
    // on, and says so at once.
    assign(statusText_, std::string(isCopying_ ? kUnmountedWhileCopying : kVolumeGone),
           &RescueSession::statusTextChanged);
    if (isCopying_) emit copyProgressChanged();
}

void RescueSession::refreshMountedIPods() {
    // The shown volume, from the mount table first: unmounted, it is gone at once, whatever any
    // volume is doing.
    if (catalog_ && ipodVolume_ && volumeDevice_ && !volumeGone_ && volumeIsMountPoint_ &&
        !engine::isMountedAt(*ipodVolume_, volumeDevice_->device)) {
        noteVolumeGone();
    }
    // Rebuilt from the table on every refresh. The looks that finish later compare against this
    // list to learn whether their mount still exists.
    currentMounts_.clear();
    for (const auto& mount : engine::mountsUnder(kDesktopMountRoots)) {
        currentMounts_.push_back(mount.mountPoint);
        auto& look = mountLooks_[mount.mountPoint];
        // At most one look runs for each mount point. If the table changes three times during a
        // slow look, only the last entry is kept and a single further look follows.
        if (look.running) {
            look.entry = mount;
            look.again = true;
            continue;
        }
        lookAtMount(mount);
    }
    // Entries whose look is still running stay even when their mount is gone, as the answer will
    // come back for them; lookAtMount erases them then.
    std::erase_if(mountLooks_, [this](const auto& entry) {
        return !entry.second.running && std::find(currentMounts_.begin(), currentMounts_.end(),
                                                  entry.first) == currentMounts_.end();
    });
    // Mounts that went leave the list at once, without waiting for the looks just started.
    publishMountedIPods();
    lookAtShownVolume();
}

// Starts a look at one mount on a detached thread. The previous answer stays in the entry
// meanwhile, so an iPod already listed does not vanish from the list while it is looked at again.
void RescueSession::lookAtMount(const MountEntry& mount) {
    auto& started = mountLooks_[mount.mountPoint];
    started.entry = mount;
    started.running = true;
    started.again = false;
    runDetached([mount] { return engine::detectMountedIPod(mount); },
                [this, point = mount.mountPoint](std::optional<DetectedIPod> found) {
                    // Searched for again by its mount point: the map can have changed while the
                    // look was running, so no reference is carried across.
                    const auto look = mountLooks_.find(point);
                    if (look == mountLooks_.end()) return;
                    look->second.running = false;
                    look->second.ipod = std::move(found);
                    const bool mounted = std::find(currentMounts_.begin(), currentMounts_.end(),
                                                   point) != currentMounts_.end();
                    // Unmounted during the look: the answer is thrown away with the entry. If the
                    // mount is still there but changed meanwhile, it is looked at once more with
                    // the newest entry.
                    if (!mounted) {
                        mountLooks_.erase(look);
                    } else if (look->second.again) {
                        lookAtMount(look->second.entry);
                    }
                    publishMountedIPods();
                });
}

void RescueSession::lookAtShownVolume() {
    // Is the shown volume still there, the same volume? Asked of the volume itself, for a
    // folder that is no mount point and for another volume mounted in its place.
    if (!catalog_ || !ipodVolume_ || !volumeDevice_ || volumeGone_) return;
    if (shownLookRunning_) {
        shownLookAgain_ = true;
        return;
    }
    shownLookRunning_ = true;
    const auto shown = *ipodVolume_;
    runDetached(
        [shown, image = imageSource_] {
            return image ? engine::ipodVolumeIdentity(*image) : engine::ipodVolumeIdentity(shown);
        },
        [this, shown](std::optional<Volume::Identity> device) {
            shownLookRunning_ = false;
            if (shown == ipodVolume_ && catalog_ && volumeDevice_ && !volumeGone_ &&
                device != volumeDevice_) {
                noteVolumeGone();
            }
            if (std::exchange(shownLookAgain_, false)) lookAtShownVolume();
        });
}

void RescueSession::publishMountedIPods() {
    std::vector<DetectedIPod> found;
    for (const auto& point : currentMounts_) {
        const auto look = mountLooks_.find(point);
        if (look != mountLooks_.end() && look->second.ipod) found.push_back(*look->second.ipod);
    }
    auto key = [](const std::vector<DetectedIPod>& ipods) {
        std::vector<std::pair<std::string, std::optional<std::string>>> keys;
        for (const auto& ipod : ipods) keys.emplace_back(ipod.mountRoot, ipod.detection.profileID);
        return keys;
    };
    if (key(found) == key(mountedIPods_)) return;
    mountedIPods_ = std::move(found);
    emit mountedIPodsChanged();
    emit stateChanged();
    // The iPod shown went away and the same iPod (by its serial number, else its label) is back:
    // the sentence saying it is gone goes with the cause.
    if (volumeGone_ && volumeIdentity_ && !isCopying_ &&
        (statusText_ == kVolumeGone || statusText_ == kNotConnected)) {
        for (const auto& ipod : mountedIPods_) {
            const auto identity = ipod.serialNumber && !ipod.serialNumber->empty()
                                      ? "serial:" + *ipod.serialNumber
                                      : "label:" + ipod.volumeLabel;
            if (identity != *volumeIdentity_) continue;
            assign(statusText_, std::string(kConnectedAgain), &RescueSession::statusTextChanged);
            break;
        }
    }
}

void RescueSession::chooseDestination() {
    if (isCopying_) return;  // a running copy keeps its volume, destination and model
    if (chooser_ == nullptr) return;
    const auto chosen = chooser_->chooseFolder(
        {"Choose Folder", "Choose the folder that will receive rescued files.", true,
         destinationFolder_ ? destinationFolder_ : musicFolder()});
    if (chosen) useDestination(*chosen);
}

// The catalog does not depend on the destination and is kept. The status changes only when neither
// a catalog nor a volume is there, so it does not cover up a message about the iPod.
void RescueSession::useDestination(const std::filesystem::path& destination) {
    if (isCopying_) return;  // a running copy keeps its volume, destination and model
    if (destinationFolder_) stopAccessing(*destinationFolder_);
    startAccessing(destination);
    assign(destinationFolder_, std::optional(destination),
           &RescueSession::destinationFolderChanged);
    // The room measured was that of the old destination.
    if (isPresentingRescueReview_) measureRescueSpace();
    if (catalog_) return;
    if (!ipodVolume_) {
        assign(statusText_, std::string(kDestinationOnly), &RescueSession::statusTextChanged);
    }
}

void RescueSession::selectProfile(const std::optional<std::string>& id) {
    if (isCopying_) return;  // a running copy keeps its volume, destination and model
    if (id == profileID_) {
        startCatalogRead();
        return;
    }
    bumpReadGeneration();
    assign(isReadingCatalog_, false, &RescueSession::isReadingCatalogChanged);
    previous_.reset();
    if (catalog_ && profileID_ && id && catalogReadMode_ == CatalogReadMode::strict)
        previous_ = Previous{*profileID_, *catalog_,     missingTrackIDs_,
                             statusText_, volumeDevice_, volumeIsMountPoint_};
    assign(profileID_, id, &RescueSession::profileIDChanged);
    setCatalog(std::nullopt);
    assign(selectedTrackIDs_, std::set<std::int64_t>{}, &RescueSession::selectedTrackIDsChanged);
    assign(lastReadFailed_, false, &RescueSession::lastReadFailedChanged);
    startCatalogRead();
}

void RescueSession::startCatalogRead() {
    startCatalogRead(CatalogReadMode::strict);
}

void RescueSession::startCatalogRead(CatalogReadMode mode) {
    auto profile = selectedProfile();
    // The files' own tags are the same whatever the model: a volume whose database is gone can be
    // read that way before a model is chosen.
    const bool fromFiles = mode == CatalogReadMode::fromFiles;
    if (fromFiles && !profile && ipodVolume_) profile = DeviceProfile::supported().front();
    if (!ipodVolume_ || !profile) {
        if (ipodVolume_ && !profileID_) {
            assign(statusText_, kModelNeeded, &RescueSession::statusTextChanged);
        }
        return;
    }
    bumpReadGeneration();
    const qint64 token = readGeneration_;
    assign(isReadingCatalog_, true, &RescueSession::isReadingCatalogChanged);
    assign(lastReadFailed_, false, &RescueSession::lastReadFailedChanged);
    assign(statusText_,
           fromFiles ? std::string("Reading the tags of the iPod's music files\u2026")
                     : "Reading " + profile->displayName + "\u2026",
           &RescueSession::statusTextChanged);

    const auto volume = *ipodVolume_;
    auto reader = reader_;
    // A disk image opened once is read through, unless a test reads through its own reader.
    auto image = customReader_ ? nullptr : imageSource_;
    QtConcurrent::run(&pool_, [reader, volume, image, mode, profile = *profile]() -> ReadDone {
        try {
            if (image) {
                auto outcome =
                    asCatalogResult(engine::readCatalogOfVolume(*image, profile.id, mode));
                std::vector<std::int64_t> missing;
                if (outcome) missing = engine::missingTrackIDs(*outcome, *image);
                const auto keepsakes =
                    outcome ? engine::countKeepsakes(*image) : engine::KeepsakeCounts{};
                return {std::move(outcome), std::move(missing), mode,
                        engine::ipodVolumeIdentity(*image), keepsakes};
            }
            auto outcome = reader(volume, profile, mode);
            std::vector<std::int64_t> missing;
            if (outcome) missing = engine::missingTrackIDs(*outcome, volume);
            const auto keepsakes =
                outcome ? engine::countKeepsakes(volume) : engine::KeepsakeCounts{};
            return {std::move(outcome), std::move(missing), mode,
                    engine::ipodVolumeIdentity(volume), keepsakes};
        } catch (const std::exception& error) {
            // Anything that is not a catalog-read error is reported as one.
            return {
                tl::unexpected(IPodDeviceCatalogReadError::probeFailed(error.what())), {}, mode};
        }
    }).then(this, [this, token, profile = *profile](const ReadDone& done) {
        applyReadOutcome(token, profile, done);
    });
}

void RescueSession::applyReadOutcome(qint64 token, const DeviceProfile& profile,
                                     const ReadDone& done) {
    if (token != readGeneration_) return;  // superseded: a newer volume, model or read
    const auto& outcome = done.outcome;
    assign(isReadingCatalog_, false, &RescueSession::isReadingCatalogChanged);
    // Read again after the iPod left, and still not back: the iPod is not connected, which is
    // no damage. The greyed list stays, to look at.
    if (!outcome && volumeGone_ && catalog_ && !done.device) {
        assign(statusText_, std::string(kNotConnected), &RescueSession::statusTextChanged);
        assign(errorDetail_, outcome.error().description(), &RescueSession::statusTextChanged);
        return;
    }
    auto previous = std::exchange(previous_, std::nullopt);
    // A model whose kind of database the volume does not hold: the catalog read with the model
    // before stays, and so does that model.
    if (!outcome && previous && done.mode == CatalogReadMode::strict &&
        std::holds_alternative<IPodDeviceCatalogReadError::MissingCatalogArtifact>(
            outcome.error().value)) {
        const auto before = DeviceProfile::supportedProfile(previous->profileID);
        assign(profileID_, std::optional(previous->profileID), &RescueSession::profileIDChanged);
        setCatalog(std::move(previous->catalog), std::move(previous->missingTrackIDs));
        volumeDevice_ = previous->device;
        volumeIsMountPoint_ = previous->mountPoint;
        assign(statusText_,
               "This iPod's database is not the kind the " + profile.displayName +
                   " keeps; its catalog stays read as the " +
                   (before ? before->displayName : previous->profileID) + ".",
               &RescueSession::statusTextChanged);
        assign(errorDetail_, outcome.error().description(), &RescueSession::statusTextChanged);
        return;
    }
    if (!outcome) {
        setCatalog(std::nullopt);
        assign(lastReadFailed_, true, &RescueSession::lastReadFailedChanged);
        // A fault deep in the database's structure is said plainly; its technical account is the
        // detail.
        using Error = IPodDeviceCatalogReadError;
        const auto& kind = outcome.error().value;
        const bool structural = std::holds_alternative<Error::ProbeFailed>(kind) ||
                                std::holds_alternative<Error::StructuralCountMismatch>(kind) ||
                                std::holds_alternative<Error::CompressedPayloadInvalid>(kind) ||
                                std::holds_alternative<Error::DatabaseDamaged>(kind);
        // A read the system refused is said in plain words too; its own words are the detail.
        const bool refused = std::holds_alternative<Error::CatalogArtifactReadFailed>(kind) ||
                             std::holds_alternative<Error::MediaFolderUnreadable>(kind);
        assign(statusText_,
               structural ? std::string(kDatabaseDamaged)
               : refused  ? std::string(kDeviceReadFailed)
                          : outcome.error().description(),
               &RescueSession::statusTextChanged);
        assign(errorDetail_, structural || refused ? outcome.error().description() : std::string(),
               &RescueSession::statusTextChanged);
        return;
    }
    const auto count =
        QLocale().toString(static_cast<qint64>(outcome->tracks.size())).toStdString();
    const auto name = done.mode == CatalogReadMode::fromFiles
                          ? std::string("the files' own tags")
                          : outcome->deviceDisplayName.value_or(profile.displayName);
    catalogReadMode_ = done.mode;
    keepsakes_ = done.keepsakes;
    setCatalog(*outcome, done.missingTrackIDs);
    volumeDevice_ = done.device;  // watched from now on, when it is an iPod's
    volumeIsMountPoint_ = done.device && engine::isMountedAt(*ipodVolume_, done.device->device);
    assign(statusText_, "Read " + count + " items from " + name + ".",
           &RescueSession::statusTextChanged);
}

std::string RescueSession::catalogNotes() const {
    if (!catalog_) return {};
    std::string notes;
    for (const auto& note : catalog_->notes) notes += (notes.empty() ? "" : "\n") + note;
    return notes;
}

std::string RescueSession::imagingCommand() const {
    if (!ipodVolume_) return {};
    return engine::imagingCommand(*ipodVolume_).value_or("");
}

std::string RescueSession::imagingDisk() const {
    if (!ipodVolume_ || imageSource_) return {};
    return wholeDiskOf(*ipodVolume_).value_or("");
}

void RescueSession::makeCarefulImage(const std::string& disk, const std::filesystem::path& image) {
    if (disk.empty() || isCopying_ || carefulImaging_.isImaging()) return;
    carefulImaging_.start(disk, image);
}

void RescueSession::reviewWholeDeviceRescue() {
    if (canRescue()) setPresentingRescueReview(true);
}

// Checked again although the review was opened under the same rule: the iPod may have left, or the
// measurement may have shown too little room, while it stood open.
void RescueSession::startWholeDeviceRescue() {
    if (!canRescue()) return;
    // The engine is not asked to insist on room here, since the review has its own measurement.
    // The whole-device flag is what lets photos, recordings and notes come along.
    runCopy(
        engine::pickTracks(*catalog_, std::nullopt), catalog_->userPlaylists(),
        [this](const RescueCopyResult& result) {
            assign(wholeDeviceRescueResult_, std::optional(result),
                   &RescueSession::wholeDeviceRescueResultChanged);
        },
        false, /*wholeDevice=*/true);
}

void RescueSession::setCopyChoice(engine::CopyChoice choice, bool chosen) {
    const auto& row = engine::copyChoiceRow(choice);
    auto& field = choices_.*row.field;
    if (field == chosen) return;
    field = chosen;
    emit copyChoicesChanged();
    emit stateChanged();
    // What the rescue would write changed with it.
    if (row.keepsake && isPresentingRescueReview_) measureRescueSpace();
}

void RescueSession::cancelCopy() {
    if (!isCopying_ || isStopping()) return;
    copyJob_->cancel();
    emit copyProgressChanged();  // the views say "Stopping…" at once
}

void RescueSession::retryUnreadable() {
    if (isCopying_ || !catalog_ || !wholeDeviceRescueResult_ || !ipodVolume_ ||
        !destinationFolder_) {
        return;
    }
    // A set, so a track listed more than once among the unreadable items is asked for once.
    std::set<std::int64_t> ids;
    for (const auto& item : wholeDeviceRescueResult_->unreadableItems)
        ids.insert(item.itunesTrackID);
    auto tracks = engine::pickTracks(*catalog_, std::vector(ids.begin(), ids.end()));
    if (tracks.empty()) return;
    // Cleared only after its items were gathered and something was found to copy; otherwise the
    // earlier result stays. The retry's own result takes its place later.
    assign(wholeDeviceRescueResult_, std::optional<RescueCopyResult>{},
           &RescueSession::wholeDeviceRescueResultChanged);
    runCopy(std::move(tracks), {}, [this](const RescueCopyResult& result) {
        assign(wholeDeviceRescueResult_, std::optional(result),
               &RescueSession::wholeDeviceRescueResultChanged);
    });
}

void RescueSession::extract(const std::set<std::int64_t>& ids) {
    if (isCopying_ || ids.empty() || !catalog_ || !ipodVolume_ || volumeGone_) return;
    // Without a chosen destination there is nowhere to put the files: ask for one first.
    if (!destinationFolder_) {
        // The chooser answers before this returns, so the destination can be tested right after.
        // It is still empty if the user cancelled, and then nothing is copied.
        chooseDestination();
        if (!destinationFolder_) return;
    }
    auto tracks = engine::pickTracks(*catalog_, std::vector(ids.begin(), ids.end()));
    // An extract has no review: the engine measures the room first, and copies nothing that
    // cannot fit.
    runCopy(
        std::move(tracks), catalog_->userPlaylists(),
        [this](const RescueCopyResult& result) {
            // The receipt is stored before the panel is shown, so the panel opens with something
            // in it.
            assign(extractReceipt_, std::optional(result), &RescueSession::extractReceiptChanged);
            assign(isPresentingExtractReceipt_, true,
                   &RescueSession::isPresentingExtractReceiptChanged);
        },
        /*requireRoom=*/true);
}

void RescueSession::applyCopyProgress(const RescueCopyProgress& progress) {
    // A run sends two snapshots per item: these announce only their own signals, which the
    // progress views follow (coalesced), and never stateChanged, which redraws whole screens.
    auto quietly = [this](auto& field, auto value, void (RescueSession::*changed)()) {
        if (field == value) return;
        field = std::move(value);
        emit(this->*changed)();
    };
    quietly(copyProgress_, std::optional(progress), &RescueSession::copyProgressChanged);
    // The two counts are also kept apart, each with its own signal, so a view that shows only the
    // total is not woken for every item.
    quietly(copyCompleted_, static_cast<qint64>(progress.completed),
            &RescueSession::copyCompletedChanged);
    quietly(copyTotal_, static_cast<qint64>(progress.total), &RescueSession::copyTotalChanged);
}

void RescueSession::applyCopyBytes(const RescueByteProgress& bytes) {
    copyBytes_ = bytes;
    emit copyBytesChanged();
}

std::optional<double> RescueSession::copySecondsLeft() const {
    if (!isCopying_ || !copyJob_) return std::nullopt;
    return copyJob_->secondsLeft();
}

const engine::StopAccount& RescueSession::copyStop() const {
    static const engine::StopAccount kNone;
    return copyJob_ && !isCopying_ ? copyJob_->stop() : kNone;
}

void RescueSession::runCopy(std::vector<IPodDeviceCatalogTrack> tracks,
                            std::vector<IPodDeviceCatalogPlaylist> playlists,
                            std::function<void(const RescueCopyResult&)> onSuccess,
                            bool requireRoom, bool wholeDevice) {
    assign(lastReadFailed_, false, &RescueSession::lastReadFailedChanged);
    assign(copyProgress_, std::optional<RescueCopyProgress>{}, &RescueSession::copyProgressChanged);
    copyBytes_.reset();
    const bool stopTold = !copyStopReason().empty();
    copyJob_ = std::make_shared<engine::CopyJob>();
    if (stopTold) emit statusTextChanged();
    if (spaceCancel_) *spaceCancel_ = true;  // the copy plans for itself
    assign(isCopying_, true, &RescueSession::isCopyingChanged);
    RescueCopyOptions options;
    options.source = copySource_;
    for (const auto& row : engine::kCopyChoices) {
        // What else the iPod holds goes with a rescue of all of it.
        options.*row.field = choices_.*row.field && (!row.keepsake || wholeDevice);
    }
    engine::CopyRequest request{*ipodVolume_,
                                *destinationFolder_,
                                std::move(tracks),
                                std::move(playlists),
                                options,
                                catalog_ ? catalog_->playCountsNote : std::nullopt,
                                catalog_ ? catalog_->historyNote : std::nullopt,
                                requireRoom};
    if (catalog_) {
        request.damage = catalog_->damage;
        request.unreadableFolders = catalog_->unreadableFolders;
        if (options.libraryFile) engine::describeLibrary(request, *catalog_);
    }
    // Snapshots cross to the session's thread in batches: the run adds to the batch, and only
    // the snapshot that finds it empty posts the event that applies them all, in order. Of the
    // run's byte counts only the latest matters.
    struct ProgressBatch {
        std::mutex mutex;
        std::vector<RescueCopyProgress> pending;
        std::optional<RescueByteProgress> bytes;
    };
    auto batch = std::make_shared<ProgressBatch>();
    auto apply = [this, batch] {
        std::vector<RescueCopyProgress> taken;
        std::optional<RescueByteProgress> bytes;
        {
            const std::lock_guard lock(batch->mutex);
            taken.swap(batch->pending);
            bytes = std::exchange(batch->bytes, std::nullopt);
        }
        for (const auto& snapshot : taken) applyCopyProgress(snapshot);
        if (bytes) applyCopyBytes(*bytes);
    };
    // Adds to the batch under its lock; posts the batch when it was empty.
    auto add = [this, batch, apply](const auto& change) {
        bool post = false;
        {
            const std::lock_guard lock(batch->mutex);
            post = batch->pending.empty() && !batch->bytes;
            change(*batch);
        }
        if (post) QMetaObject::invokeMethod(this, apply, Qt::QueuedConnection);
    };
    engine::CopyJob::Announcements announce{
        .progress =
            [add](const RescueCopyProgress& progress) {
                add([&progress](ProgressBatch& pending) { pending.pending.push_back(progress); });
            },
        .bytes =
            [add](const RescueByteProgress& bytes) {
                add([&bytes](ProgressBatch& pending) { pending.bytes = bytes; });
            }};
    // The disk image read through, kept open for as long as the copy runs.
    request.volume = imageSource_.get();
    QtConcurrent::run(&pool_, [job = copyJob_, image = imageSource_, request = std::move(request),
                               announce]() mutable {
        return job->run(std::move(request), announce);
    }).then(this, [this, onSuccess](const engine::EngineResult<RescueCopyResult>& result) {
        // Queued behind the progress snapshots the run posted, even when the continuation runs
        // at once because the copy had already finished.
        QMetaObject::invokeMethod(
            this,
            [this, onSuccess, result] {
                assign(isCopying_, false, &RescueSession::isCopyingChanged);
                if (volumeGone_)
                    assign(statusText_, std::string(kVolumeGone),
                           &RescueSession::statusTextChanged);
                if (!result) {
                    assign(statusText_, result.error().description(),
                           &RescueSession::statusTextChanged);
                    // A run that was stopped (cancelled, the iPod gone) still has a receipt of
                    // what it copied.
                    if (const auto* partial = result.error().completedSoFar()) {
                        emit statusTextChanged();  // the stop, said plainly
                        onSuccess(*partial);
                        return;
                    }
                    assign(lastReadFailed_, true, &RescueSession::lastReadFailedChanged);
                    return;
                }
                onSuccess(*result);
            },
            Qt::QueuedConnection);
    });
}

// Keeps handling events while it waits. Outcomes are applied on this same thread, so merely
// blocking here would leave the flags raised for good. Detached looks at mounts are not waited
// for.
void RescueSession::waitForBackgroundWork() {
    while (isReadingCatalog_ || isCopying_ || pool_.activeThreadCount() > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // One more pass for events posted as the last task was ending, after the loop had found
    // nothing left to wait for.
    QCoreApplication::processEvents();
}

}  // namespace lumenor
