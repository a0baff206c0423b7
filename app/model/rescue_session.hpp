// The one model object behind the window: the chosen volume, model and destination, the catalog
// read in the background, the selection, the copy state and its results, the status line and the
// flags that open the two sheets. Screens only read it and call its operations.
//
// Every field is a property whose change signal fires only when the value really changes;
// stateChanged() follows every change but the copy's progress (copyProgressChanged and its
// siblings) and the selection (selectedTrackIDsChanged), for views that redraw from the whole
// state. All fields
// are written on the thread that owns the session (the main thread); reads and copies run on the
// session's own thread pool and hand their outcomes back to it.
#pragma once

#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/model/careful_imaging.hpp"
#include "app/model/folder_chooser.hpp"
#include "core/catalog/catalog_model.hpp"
#include "core/catalog/device_profile.hpp"
#include "core/engine/copy_choices.hpp"
#include "core/engine/copy_job.hpp"
#include "core/engine/engine.hpp"
#include "core/rescue/rescue_model.hpp"

class QSocketNotifier;

namespace lumenor {

class RescueSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString ipodVolume READ ipodVolumeText NOTIFY ipodVolumeChanged)
    Q_PROPERTY(QString destinationFolder READ destinationText NOTIFY destinationFolderChanged)
    Q_PROPERTY(QString profileID READ profileIDText NOTIFY profileIDChanged)
    Q_PROPERTY(bool hasCatalog READ hasCatalog NOTIFY catalogChanged)
    Q_PROPERTY(bool isReadingCatalog READ isReadingCatalog NOTIFY isReadingCatalogChanged)
    Q_PROPERTY(bool isCopying READ isCopying NOTIFY isCopyingChanged)
    Q_PROPERTY(qint64 copyCompleted READ copyCompleted NOTIFY copyCompletedChanged)
    Q_PROPERTY(qint64 copyTotal READ copyTotal NOTIFY copyTotalChanged)
    Q_PROPERTY(bool isPresentingExtractReceipt READ isPresentingExtractReceipt WRITE
                   setPresentingExtractReceipt NOTIFY isPresentingExtractReceiptChanged)
    Q_PROPERTY(bool lastReadFailed READ lastReadFailed NOTIFY lastReadFailedChanged)
    Q_PROPERTY(QString statusText READ statusQText NOTIFY statusTextChanged)
    Q_PROPERTY(bool isPresentingRescueReview READ isPresentingRescueReview WRITE
                   setPresentingRescueReview NOTIFY isPresentingRescueReviewChanged)
    Q_PROPERTY(qint64 readGeneration READ readGeneration NOTIFY readGenerationChanged)

public:
    using CatalogReader = std::function<CatalogResult<IPodDeviceCatalogReadResult>(
        const std::filesystem::path& mountRoot, const DeviceProfile& profile,
        CatalogReadMode mode)>;

    // The chooser is borrowed and must outlive the session. The reader defaults to the core's
    // engine::readCatalog; tests may wrap it (to slow a read down, say).
    explicit RescueSession(FolderChooser* chooser, CatalogReader reader = {},
                           QObject* parent = nullptr);
    ~RescueSession() override;

    static const char* const kInitialStatus;
    // How models and databases relate, said alike in the window, its help and the manual: why
    // a model must be chosen when the iPod does not name itself.
    static const char* const kModelsShareDatabases;

    // --- Stored fields ---
    const std::optional<std::filesystem::path>& ipodVolume() const { return ipodVolume_; }
    const std::optional<std::filesystem::path>& destinationFolder() const {
        return destinationFolder_;
    }
    const std::optional<std::string>& profileID() const { return profileID_; }
    const std::optional<IPodDeviceCatalogReadResult>& catalog() const { return catalog_; }
    bool isReadingCatalog() const { return isReadingCatalog_; }
    bool isCopying() const { return isCopying_; }
    qint64 copyCompleted() const { return copyCompleted_; }
    qint64 copyTotal() const { return copyTotal_; }
    // How many tracks the last copy was handed.
    std::int64_t copyTrackCount() const { return copyJob_ ? copyJob_->trackCount() : 0; }
    const std::optional<RescueCopyProgress>& copyProgress() const { return copyProgress_; }
    // The running copy's bytes (copied and planned), once it has planned.
    const std::optional<RescueByteProgress>& copyBytes() const { return copyBytes_; }
    // An estimate of the running copy's time left, once it has copied long enough to tell.
    std::optional<double> copySecondsLeft() const;
    // The time left at the rate so far: nothing within the first three seconds or before a byte
    // is copied.
    static std::optional<double> estimateSecondsLeft(const RescueByteProgress& bytes,
                                                     double elapsedSeconds) {
        return engine::CopyJob::estimateSecondsLeft(bytes, elapsedSeconds);
    }
    const std::optional<RescueCopyResult>& wholeDeviceRescueResult() const {
        return wholeDeviceRescueResult_;
    }
    const std::optional<RescueCopyResult>& extractReceipt() const { return extractReceipt_; }
    // For an iPod mounted from a disk that failed reads: the command that makes a careful image of
    // its whole disk, to rescue from the image instead; empty for a disk image or no block device.
    std::string imagingCommand() const;
    // The whole disk of the iPod's volume ("/dev/sdb"), which a careful image reads; empty for a
    // disk image or what no block device holds.
    std::string imagingDisk() const;
    // The careful imaging of that disk: when it ends with an image, the image is opened with its
    // map as the iPod, and its catalog read.
    CarefulImaging& carefulImaging() { return carefulImaging_; }
    const CarefulImaging& carefulImaging() const { return carefulImaging_; }
    void makeCarefulImage(const std::filesystem::path& image) {
        makeCarefulImage(imagingDisk(), image);
    }
    void makeCarefulImage(const std::string& disk, const std::filesystem::path& image);
    bool isPresentingExtractReceipt() const { return isPresentingExtractReceipt_; }
    bool lastReadFailed() const { return lastReadFailed_; }
    // The two ways forward when no catalog can be read: what can be read of the damaged database
    // (after a failed read), and the files' own tags (after a failed read, or on a volume whose
    // database is gone).
    bool canReadDamaged() const;
    bool canReadFromFiles() const;
    // How the catalog held now was read (strict until one of the two ways forward is taken).
    CatalogReadMode catalogReadMode() const { return catalogReadMode_; }
    // What the read kept but found suspect, one record a line; empty when it found nothing. (How
    // a damaged or tag-read catalog came about the screens say from catalogReadMode and the
    // catalog's damage.)
    std::string catalogNotes() const;
    // The chosen volume holds no iPod database (the status line says so).
    bool volumeLacksDatabase() const { return volumeLacksDatabase_; }
    const std::set<std::int64_t>& selectedTrackIDs() const { return selectedTrackIDs_; }
    // The catalog's tracks whose file a copy would find missing on the device, sorted; looked up
    // with the catalog and announced with it.
    const std::vector<std::int64_t>& missingTrackIDs() const { return missingTrackIDs_; }
    const std::string& statusText() const { return statusText_; }
    // Behind a failed read's plain sentence (the status text), what exactly went wrong, for those
    // who ask; empty when the sentence says it all.
    const std::string& errorDetail() const { return errorDetail_; }
    bool isPresentingRescueReview() const { return isPresentingRescueReview_; }
    qint64 readGeneration() const { return readGeneration_; }
    // The copy's choices (engine::kCopyChoices), which a copy takes when it starts.
    bool copyChoice(engine::CopyChoice choice) const {
        return choices_.*engine::copyChoiceRow(choice).field;
    }
    bool keepDamagedCopies() const { return copyChoice(engine::CopyChoice::salvage); }
    bool saveHistory() const { return copyChoice(engine::CopyChoice::history); }
    // The volume whose catalog is shown went away (unmounted, or another volume now at its
    // place): the catalog stays for reading, nothing copies from it until it is read again.
    bool volumeGone() const { return volumeGone_; }
    bool saveCovers() const { return copyChoice(engine::CopyChoice::covers); }
    bool savePhotos() const { return copyChoice(engine::CopyChoice::photos); }
    bool saveRecordings() const { return copyChoice(engine::CopyChoice::recordings); }
    bool saveNotes() const { return copyChoice(engine::CopyChoice::notes); }
    // The picture of the one selected track, once read off the device; absent while it is read,
    // with no track or several selected, and for a track without one.
    const std::optional<artwork::Picture>& selectedCover() const { return selectedCover_; }
    // While the rescue's review is shown: what the whole rescue would copy and the destination's
    // free space, once worked out (off the window's thread).
    const std::optional<engine::CopySpace>& rescueSpace() const { return rescueSpace_; }
    // The copy's speed so far in bytes a second, once there is a fair measure of it.
    std::optional<double> copyBytesPerSecond() const;
    bool writeHistoryTags() const { return copyChoice(engine::CopyChoice::historyTags); }
    // The iPods mounted now, while watching (see watchMountedIPods).
    const std::vector<DetectedIPod>& mountedIPods() const { return mountedIPods_; }
    // What recognising the chosen volume found, absent before a volume is chosen.
    const std::optional<ModelDetection>& volumeDetection() const { return volumeDetection_; }
    // Which iPod the chosen volume is, the same on every mount: "serial:<its serial number>", or
    // "label:<its volume label>" when it gives none; absent before recognition or without either.
    const std::optional<std::string>& volumeIdentity() const { return volumeIdentity_; }
    // "Recognised from its serial number" when the chosen model is the one recognised, else
    // empty; a disk image read as the iPod says so first ("Read from a disk image (FAT32, MBR
    // partition map)").
    std::string detectionText() const;
    // Why the last copy stopped before its end, in one plain sentence ("You stopped the copy.",
    // "The iPod was disconnected.", "The destination is full."); empty when it did not.
    const std::string& copyStopReason() const { return copyStop().sentence; }
    // The system's account of that stop (the call, the file, the error), for Details; empty when
    // the sentence says it all.
    const std::string& copyStopDetail() const { return copyStop().detail; }
    // Whether the last copy stopped because the user asked it to.
    bool copyStoppedByUser() const { return copyStop().byUser; }
    // A stop was asked for and the copy has not yet stopped (the device may be holding a read).
    bool isStopping() const { return isCopying_ && copyJob_ && copyJob_->cancelRequested(); }

    // Written by the views: a sheet closing, the track list's selection. Closing the review
    // clears its result, closing the receipt clears the receipt.
    void setPresentingRescueReview(bool presenting);
    void setPresentingExtractReceipt(bool presenting);
    void setSelectedTrackIDs(const std::set<std::int64_t>& ids);
    // One of the copy's choices; copyChoicesChanged follows a real change.
    void setCopyChoice(engine::CopyChoice choice, bool chosen);
    void setKeepDamagedCopies(bool keep) { setCopyChoice(engine::CopyChoice::salvage, keep); }
    void setSaveHistory(bool save) { setCopyChoice(engine::CopyChoice::history, save); }
    void setWriteHistoryTags(bool write) { setCopyChoice(engine::CopyChoice::historyTags, write); }
    void setSaveCovers(bool save) { setCopyChoice(engine::CopyChoice::covers, save); }
    void setSavePhotos(bool save) { setCopyChoice(engine::CopyChoice::photos, save); }
    void setSaveRecordings(bool save) { setCopyChoice(engine::CopyChoice::recordings, save); }
    void setSaveNotes(bool save) { setCopyChoice(engine::CopyChoice::notes, save); }
    // The device's side of every copy: the system's when null. Borrowed; tests put one that
    // holds or fails reads, so that a copy is still running when they act on it.
    void setCopySource(const RescueSourceAccess* source) { copySource_ = source; }

    // --- Derived values ---
    bool canReadCatalog() const;
    bool canRescue() const;
    std::optional<double> progressFraction() const;
    std::int64_t musicCount() const;
    std::int64_t videoCount() const;
    std::int64_t audiobookCount() const;
    std::int64_t podcastCount() const;
    std::int64_t playlistCount() const;
    struct CategoryCounts {
        std::int64_t music = 0, video = 0, audiobook = 0, podcast = 0, playlists = 0;
    };
    const CategoryCounts& categoryCounts() const;
    // What else the volume whose catalog is shown holds (photos, voice memos, notes).
    const engine::KeepsakeCounts& keepsakeCounts() const { return keepsakes_; }
    std::optional<DeviceProfile> selectedProfile() const;

    // Where the folder panels open: the folder the desktop mounts this user's volumes in
    // (/run/media/$USER, /media/$USER, else /media) and the user's Music folder (else home).
    static std::optional<std::filesystem::path> desktopMountFolder();
    static std::optional<std::filesystem::path> musicFolder();

    // --- Operations ---
    // While a copy runs, choosing or using another volume, destination or model does nothing:
    // the copy keeps what it started with, and the screens keep showing it.
    void chooseIPodVolume();
    void chooseDestination();
    void selectProfile(const std::optional<std::string>& id);
    void startCatalogRead();
    // Reads the chosen volume again in another mode: what can be read of a damaged database, or
    // the files' own tags. A change of volume or model goes back to the strict read.
    void startCatalogRead(CatalogReadMode mode);
    void reviewWholeDeviceRescue();
    void startWholeDeviceRescue();
    void extract(const std::set<std::int64_t>& ids);
    // Asks the running copy to stop at its next read; its receipt then shows what was copied.
    void cancelCopy();
    // Copies again, without playlists, only the items the last whole-device rescue could not read.
    void retryUnreadable();

    // Stores a chosen volume or destination as the panels do (after the panel answered).
    // A folder inside the volume (its iPod_Control, say) stands for the volume root.
    void useIPodVolume(const std::filesystem::path& volume);
    // Stores a disk image (or block device) as the volume, read with the GNU ddrescue map given
    // (none: read without one); a sentence saying why the map cannot be used, in which case the
    // image is read without it.
    std::optional<std::string> useDiskImage(const std::filesystem::path& image,
                                            const std::optional<std::filesystem::path>& map);
    // Chooses a mounted iPod as listed, with the model it was recognised as.
    void useMountedIPod(const DetectedIPod& ipod);
    // Looks at the mount table now and again whenever the kernel says it changed (POLLPRI on
    // /proc/self/mountinfo; every two seconds where that cannot be watched), or stops looking,
    // announcing mountedIPodsChanged when the iPods mounted change.
    void watchMountedIPods(bool watch);
    // Looks now (the watch calls it; tests may too).
    void refreshMountedIPods();
    void useDestination(const std::filesystem::path& destination);

    // Waits (processing events) until no read or copy of this session runs; for tests and
    // orderly shutdown.
    void waitForBackgroundWork();

    // Text forms of the properties, for Qt's property system.
    QString ipodVolumeText() const;
    QString destinationText() const;
    QString profileIDText() const;
    QString statusQText() const { return QString::fromStdString(statusText_); }
    bool hasCatalog() const { return catalog_.has_value(); }

signals:
    void ipodVolumeChanged();
    void destinationFolderChanged();
    void profileIDChanged();
    void catalogChanged();
    void isReadingCatalogChanged();
    void isCopyingChanged();
    void copyCompletedChanged();
    void copyTotalChanged();
    void copyProgressChanged();
    void copyBytesChanged();
    void wholeDeviceRescueResultChanged();
    void extractReceiptChanged();
    void copyChoicesChanged();
    void selectedCoverChanged();
    void rescueSpaceChanged();
    void mountedIPodsChanged();
    void volumeDetectionChanged();
    void volumeIdentityChanged();
    void isPresentingExtractReceiptChanged();
    void lastReadFailedChanged();
    void selectedTrackIDsChanged();
    void statusTextChanged();
    void isPresentingRescueReviewChanged();
    void readGenerationChanged();
    // After any of the above.
    void stateChanged();

private:
    using ReadOutcome = CatalogResult<IPodDeviceCatalogReadResult>;
    struct ReadDone {
        ReadOutcome outcome;
        std::vector<std::int64_t> missingTrackIDs;
        CatalogReadMode mode = CatalogReadMode::strict;
        // The volume's device number when it holds an iPod control folder, as read.
        std::optional<Volume::Identity> device;
        engine::KeepsakeCounts keepsakes;
    };

    // Compare, store, announce: the one way every field is written.
    template <typename T>
    void assign(T& field, T value, void (RescueSession::*changed)());

    // What looking at a chosen volume found (off the GUI thread): its root, its model and how
    // to read it.
    void applyInspection(qint64 token, const engine::VolumeFacts& facts);
    void applyReadOutcome(qint64 token, const DeviceProfile& profile, const ReadDone& done);
    // The catalog and the tracks of it missing on the device, announced as one change.
    void setCatalog(std::optional<IPodDeviceCatalogReadResult> catalog,
                    std::vector<std::int64_t> missingTrackIDs = {});
    void runCopy(std::vector<IPodDeviceCatalogTrack> tracks,
                 std::vector<IPodDeviceCatalogPlaylist> playlists,
                 std::function<void(const RescueCopyResult&)> onSuccess, bool requireRoom = false,
                 bool wholeDevice = false);
    void applyCopyProgress(const RescueCopyProgress& progress);
    void applyCopyBytes(const RescueByteProgress& bytes);
    // The last copy's stop, said plainly; empty before a copy and while one runs.
    const engine::StopAccount& copyStop() const;
    void bumpReadGeneration();

    // The platform's safe access to user-chosen folders; nothing to do on this platform.
    static void startAccessing(const std::filesystem::path& location);
    static void stopAccessing(const std::filesystem::path& location);

    FolderChooser* chooser_;
    CarefulImaging carefulImaging_;
    bool customReader_ = false;  // a test's: every read goes through it
    CatalogReader reader_;
    // A disk image or block device chosen as the volume, opened once for every read of it (its
    // file system's structures are read once, not at every look). A mounted folder is not held
    // open: that would keep its volume from being unmounted.
    std::shared_ptr<const Volume> imageSource_;
    // The catalog shown when another model was chosen, and the model it was read with: a model
    // whose kind of database the volume does not hold gives it back rather than dropping it.
    struct Previous {
        std::string profileID;
        IPodDeviceCatalogReadResult catalog;
        std::vector<std::int64_t> missingTrackIDs;
        std::string statusText;
        std::optional<Volume::Identity> device;
        bool mountPoint = false;
    };
    std::optional<Previous> previous_;
    // The rescue map chosen for a disk image, and the image it goes with: it travels with the
    // volume opened from that image, and with nothing else.
    std::optional<std::filesystem::path> imageMap_;
    std::filesystem::path imageOfMap_;
    QThreadPool pool_;

    std::optional<std::filesystem::path> ipodVolume_;
    std::optional<std::filesystem::path> destinationFolder_;
    std::optional<std::string> profileID_;
    std::optional<IPodDeviceCatalogReadResult> catalog_;
    bool isReadingCatalog_ = false;
    bool isCopying_ = false;
    qint64 copyCompleted_ = 0;
    qint64 copyTotal_ = 0;
    // The running copy, or the last one; shared with the pool's thread that runs it. The fields
    // beside it are what the session has shown of its progress, in the order announced.
    std::shared_ptr<engine::CopyJob> copyJob_;
    std::optional<RescueCopyProgress> copyProgress_;
    std::optional<RescueByteProgress> copyBytes_;
    std::optional<RescueCopyResult> wholeDeviceRescueResult_;
    std::optional<RescueCopyResult> extractReceipt_;
    bool isPresentingExtractReceipt_ = false;
    bool lastReadFailed_ = false;
    CatalogReadMode catalogReadMode_ = CatalogReadMode::strict;
    bool volumeLacksDatabase_ = false;
    bool volumeHasMusicFolder_ = false;
    std::set<std::int64_t> selectedTrackIDs_;
    std::vector<std::int64_t> missingTrackIDs_;
    std::string statusText_;
    std::string errorDetail_;
    bool isPresentingRescueReview_ = false;
    qint64 readGeneration_ = 0;
    RescueCopyOptions choices_ = engine::windowDefaultChoices();
    engine::KeepsakeCounts keepsakes_;
    bool volumeGone_ = false;
    // The device number of the volume the catalog was read from, once the mount watch has seen it.
    std::optional<Volume::Identity> volumeDevice_;
    std::optional<artwork::Picture> selectedCover_;
    std::optional<engine::CopySpace> rescueSpace_;
    qint64 spaceRequest_ = 0;
    // Set when a copy starts: a measurement still under way stops rather than compete with it.
    std::shared_ptr<std::atomic<bool>> spaceCancel_;
    void measureRescueSpace();
    qint64 coverRequest_ = 0;  // the latest request; older answers are dropped
    void requestSelectedCover();
    std::vector<DetectedIPod> mountedIPods_;
    mutable std::optional<CategoryCounts> categoryCounts_;
    std::optional<ModelDetection> volumeDetection_;
    std::optional<ImageFacts> volumeImage_;
    std::optional<std::string> volumeIdentity_;
    QTimer* mountWatch_ = nullptr;  // only where the mount table cannot be watched
    QSocketNotifier* mountTableWatch_ = nullptr;
    int mountTable_ = -1;  // /proc/self/mountinfo, open while watched
    // The watch looks at each volume below the desktop's mount folders in a task of its own, on
    // a thread nobody waits for: a hung volume delays no other and never holds up quitting. What
    // each look found is kept by mount point; a change noticed while a look runs is looked at
    // again once it ends.
    struct MountLook {
        MountEntry entry;
        std::optional<DetectedIPod> ipod;
        bool running = false;
        bool again = false;
    };
    std::map<std::string, MountLook> mountLooks_;
    std::vector<std::string> currentMounts_;  // the table's order
    bool shownLookRunning_ = false;
    bool shownLookAgain_ = false;
    // The shown volume was a mount point of its device when read: the mount table alone then
    // says when it goes, without touching it.
    bool volumeIsMountPoint_ = false;
    // False once the session is gone: answers of looks still running are then dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    void lookAtMount(const MountEntry& mount);
    void lookAtShownVolume();
    void publishMountedIPods();
    void noteVolumeGone();
    template <typename Work, typename Done>
    void runDetached(Work work, Done done);
    const RescueSourceAccess* copySource_ = nullptr;
};

}  // namespace lumenor
