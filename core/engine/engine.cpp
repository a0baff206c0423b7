// The engine's operations.
#include "core/engine/engine.hpp"

#include <sys/stat.h>

#include <ctime>
#include <unordered_map>

#include "core/rescue/library_file.hpp"

#include <sys/sysmacros.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "core/catalog/locations.hpp"
#include "core/catalog/media_kind.hpp"
#include "core/engine/read_operation.hpp"
#include "core/image/disk_image.hpp"
#include "core/image/rescue_map.hpp"
#include "core/rescue/covers.hpp"
#include "core/rescue/item_copy.hpp"
#include "core/rescue/keepsakes.hpp"
#include "core/rescue/photos.hpp"
#include "core/text/text.hpp"

namespace lumenor::engine {
namespace {}  // namespace

// The path is standardised before it is opened, and no error comes back: whatever is wrong with
// the source shows only in the Volume that is returned. The overloads below that take a path open
// it here and pass on to the one taking a Volume. No rescue map goes with a volume opened this
// way.
Volume openVolume(const std::filesystem::path& mountRoot) {
    return image::openSource(standardizedLocation(mountRoot));
}

// Only a misplaced or unreadable map is an error. Without a map the result is what openVolume
// would give, and an image that will not open even with its map comes back as an unreachable
// Volume, so callers meet a bad source in one form whether or not a map was given.
tl::expected<Volume, std::string> openSource(const std::filesystem::path& source,
                                             const std::optional<std::filesystem::path>& map) {
    const auto at = standardizedLocation(source);
    if (!map) return image::openSource(at);
    if (!image::isImage(at)) {
        return tl::unexpected("A rescue map goes with a disk image or a block device; " +
                              source.string() + " is neither.");
    }
    auto read = image::RescueMap::read(*map);
    if (!read) return tl::unexpected(read.error());
    auto opened = image::openImage(at, std::move(*read));
    if (opened) return std::move(*opened);
    // If the working folder cannot be found, the path stands as it was given; otherwise the
    // unreachable volume is named by its absolute, normalised path. EIO is the error it carries.
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(at, ec);
    return Volume::unreachable(ec ? at : absolute.lexically_normal(), EIO);
}

// Makes the two checks openSource makes on a map, but leaves the image unopened. The map is parsed
// in full and then dropped; an empty answer means that both checks passed.
std::optional<std::string> rescueMapRefusal(const std::filesystem::path& image,
                                            const std::filesystem::path& map) {
    if (!image::isImage(image)) {
        return "A rescue map goes with a disk image or a block device; " + image.string() +
               " is neither.";
    }
    if (auto read = image::RescueMap::read(map); !read) return read.error();
    return std::nullopt;
}

// Nothing is suggested for a source that is already an image or a block device, nor for a mount
// whose whole disk cannot be found. If the disk found is /dev/sdb, the answer is "sudo
// lumenor-rescue-cli image /dev/sdb ipod.img --map ipod.map".
std::optional<std::string> imagingCommand(const std::filesystem::path& mountRoot) {
    if (image::isImage(mountRoot)) return std::nullopt;
    const auto disk = wholeDiskOf(mountRoot);
    if (!disk) return std::nullopt;
    return "sudo lumenor-rescue-cli image " + *disk + " ipod.img --map ipod.map";
}

std::vector<MountEntry> mountsUnder(const std::vector<std::filesystem::path>& roots) {
    // The namespace has to be spelled out: the bare name would find this very function and call it
    // without end. The same holds in detectMountedIPod below.
    return lumenor::mountsUnder(roots);
}

std::optional<DetectedIPod> detectMountedIPod(const MountEntry& mount) {
    return lumenor::detectMountedIPod(mount);
}

// True only when the path is itself a mount point and the device mounted there has the number
// given. A folder inside a mount fails the first test, and another disk mounted at the same place
// fails the second.
bool isMountedAt(const std::filesystem::path& mountRoot, std::uint64_t device) {
    auto root = mountRoot.lexically_normal();
    // A normalised path keeps its trailing slash, and "/media/ipod/" does not equal "/media/ipod",
    // so the slash is dropped by taking the parent. The root folder "/" has no file name either
    // and is left alone.
    if (!root.has_filename() && root != root.root_path()) root = root.parent_path();
    const auto holder = mountHolding(root);
    return holder && std::filesystem::path(holder->mountPoint) == root &&
           makedev(holder->major, holder->minor) == device;
}

std::optional<Volume::Identity> ipodVolumeIdentity(const std::filesystem::path& mountRoot) {
    return ipodVolumeIdentity(openVolume(mountRoot));
}

// Empty when the volume holds no control folder, so the identity of some other disk is never
// handed out as that of an iPod.
std::optional<Volume::Identity> ipodVolumeIdentity(const Volume& volume) {
    if (!holdsControlFolder(volume)) return std::nullopt;
    return volume.identity();
}

namespace {

// Gathers the call operators of several lambdas in one object, so that std::visit picks the right
// one by ordinary overload resolution.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
// Lets Overloaded{...} work out its base types from the lambdas in the braces.
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

// Builds the sentence from whatever detection did find, the most telling first: a guessed profile,
// else a generation without a profile, else nothing. Every form ends with the way out, which is to
// name the model by hand.
std::string modelUnknownText(const EngineError::ModelUnknown& unknown) {
    const auto& detection = unknown.detection;
    std::string found = "nothing that names its model";
    // A profile that comes with a confidence counts as a guess here, because chooseProfile raises
    // this error only after it has found the detection not confident. Without evidence the text
    // reads "only a guess from its files", and a profile id missing from the table is shown as it
    // stands.
    if (detection.profileID && detection.confidence) {
        const auto profile = DeviceProfile::supportedProfile(*detection.profileID);
        found = "only a guess from its " + detection.evidence.value_or("files") + " (" +
                (profile ? profile->displayName : *detection.profileID) + ")";
    } else if (detection.generation) {
        found = *detection.generation + ", which this tool does not read";
    }
    // The notes are joined by "; " and put in brackets after the finding; with no notes the
    // brackets go as well.
    std::string notes;
    for (const auto& note : detection.notes) notes += (notes.empty() ? "" : "; ") + note;
    return "Could not tell which iPod is mounted at " + unknown.mountRoot.string() + ": found " +
           found + (notes.empty() ? "" : " (" + notes + ")") +
           ". Name its model with one of the ids that \"lumenor-rescue-cli profiles\" lists "
           "instead of auto.";
}

}  // namespace

// One lambda for each kind of error and no catch-all, so a kind added to the variant has to be
// given its text here before this compiles.
std::string EngineError::description() const {
    return std::visit(
        Overloaded{
            [](const NoIPod& none) {
                // The reason an image could not be read says more than a missing folder does, so
                // it takes the place of the usual sentence. chooseProfile leaves it empty for a
                // source that is no image.
                if (!none.unreadableImage.empty()) return none.unreadableImage;
                return "No iPod was found at " + none.folder.string() +
                       ": it holds no iPod_Control folder.";
            },
            [](const ModelUnknown& unknown) { return modelUnknownText(unknown); },
            [](const IPodDeviceCatalogReadError& error) { return error.description(); },
            [](const RescueCopyError& error) { return error.description(); },
        },
        value);
}

// Null for an error that is not a copy error, and for a copy error that carries no result. The
// pointer leads into this error, so it must not be kept longer than the error itself.
const RescueCopyResult* EngineError::completedSoFar() const {
    const auto* stopped = std::get_if<RescueCopyError>(&value);
    if (stopped == nullptr || !stopped->completedSoFar) return nullptr;
    return &*stopped->completedSoFar;
}

// An empty list asks for every iPod mounted now, not for none. Otherwise the folders are looked at
// in the order given and those without an iPod are passed over.
std::vector<DetectedIPod> detect(const std::vector<std::filesystem::path>& folders) {
    if (folders.empty()) return detectMountedIPods();
    std::vector<DetectedIPod> found;
    std::set<std::string> roots;
    for (const auto& folder : folders) {
        auto ipod = detectIPodAt(folder);
        // Two folders inside one iPod lead to the same mount root, and only the first of them adds
        // an entry. The set takes its own copy of the root, so the entry can then be moved away.
        if (ipod && roots.insert(ipod->mountRoot).second) found.push_back(std::move(*ipod));
    }
    return found;
}

namespace {

// What the volume holds that decides how it is read.
void lookForDatabases(const Volume& volume, VolumeFacts& facts) {
    // Any status at all counts as being there: neither the type nor the content of the entry is
    // looked at, so a fact set here does not promise a database that can be read.
    auto isThere = [&volume](const std::filesystem::path& relative) {
        return volume.status(relative).has_value();
    };
    facts.hasITunesDB = isThere("iPod_Control/iTunes/iTunesDB");
    facts.hasITunesCDB = isThere("iPod_Control/iTunes/iTunesCDB");
    // The folder of the nano library comes from the device profile, so the path looked for here
    // follows the profile table when that changes.
    const auto& nano = DeviceProfile::firstReading(CatalogReader::nano7G);
    facts.hasNanoLibrary =
        isThere(std::filesystem::path(nano.catalog.relativePath) / "Library.itdb");
    facts.hasMusicFolder = isThere("iPod_Control/Music");
}

}  // namespace

VolumeFacts inspectVolume(const std::filesystem::path& chosen) {
    VolumeFacts facts;
    // Recognising the volume finds its root on the way: the device is walked up once.
    facts.ipod = detectIPodAt(chosen);
    // When no iPod is recognised the chosen folder stays the root, and the error chooseProfile
    // makes then names the folder that was asked for.
    facts.root = facts.ipod ? std::filesystem::path(facts.ipod->mountRoot) : chosen;
    // The databases are looked for from the root that was found, since their paths are relative to
    // it: from a folder deeper in the iPod none of them would turn up.
    lookForDatabases(openVolume(facts.root), facts);
    return facts;
}

// An image is inspected through the volume already open. Opening it again by its path would go
// through openVolume, which knows nothing of a rescue map the volume may have been opened with.
VolumeFacts inspectVolume(const Volume& volume) {
    // A mounted folder may be one inside the iPod's volume: its root is found from the folder.
    if (volume.image() == nullptr) return inspectVolume(volume.root());
    VolumeFacts facts;
    facts.ipod = detectIPodOn(volume);
    facts.root = volume.root();
    lookForDatabases(volume, facts);
    return facts;
}

std::optional<DetectedIPod> detectOn(const Volume& volume) {
    return detectIPodOn(volume);
}

// Tries the surest ground first: a profile named by the user, then reading by file tags, then a
// confident detection, then a database only one reader can read. A named profile is taken as it
// is, without a look at the volume; whether it exists is checked in readCatalogOn.
EngineResult<ProfileChoice> chooseProfile(const VolumeFacts& volume, std::string_view named,
                                          CatalogReadMode mode) {
    if (named != "auto") return ProfileChoice{std::string(named), ProfileBasis::named};
    // The files' own tags are read the same whatever the model.
    if (mode == CatalogReadMode::fromFiles) {
        // The first supported profile merely fills the place, since a read needs some profile; the
        // basis tells callers that it says nothing about the device.
        return ProfileChoice{DeviceProfile::supported().front().id, ProfileBasis::anyForFileTags};
    }
    if (!volume.ipod) {
        // A disk image that could not be read as one says why, rather than naming a folder.
        std::string why;
        // The image is opened once more only to learn the reason, and the volume itself is thrown
        // away. For a plain folder the reason stays empty, which is how the error text tells the
        // two cases apart.
        if (image::isImage(volume.root)) (void)image::openSource(volume.root, {}, &why);
        return tl::unexpected(EngineError{EngineError::NoIPod{volume.root, why}});
    }
    const auto& detection = volume.ipod->detection;
    // The id is read without a test of its own, so a confident detection has to carry a profile.
    if (detection.isConfident()) return ProfileChoice{*detection.profileID, ProfileBasis::device};
    // A nano library is read by the one reader that reads it, whichever nano wrote it.
    if (volume.hasNanoLibrary) {
        return ProfileChoice{DeviceProfile::firstReading(CatalogReader::nano7G).id,
                             ProfileBasis::databaseFiles};
    }
    // The whole detection goes into the error, so that its text can say what was found and why
    // that was not enough.
    return tl::unexpected(
        EngineError{EngineError::ModelUnknown{volume.ipod->mountRoot, detection}});
}

namespace {

// Flags what the database says that no healthy database would: each kind of finding once, with
// the first few tracks it concerns. Nothing is changed.
void noteSuspectRecords(IPodDeviceCatalogReadResult& catalog) {
    // At most this many tracks are named for each finding, which keeps a note readable when a
    // damaged database has thousands of them. The count itself goes on past it.
    constexpr std::size_t kNamed = 5;
    struct Finding {
        std::string what;
        std::vector<std::string> tracks;
        std::size_t count = 0;
    };
    Finding text{"text that is not valid UTF-8 (a damaged byte in the database)", {}, 0};
    Finding utf16{
        "text that is not valid UTF-16 (a damaged byte in the database), left out", {}, 0};
    Finding silent{"a music track of no length whose file the database names", {}, 0};
    Finding kind{"a media type no table knows (read as music)", {}, 0};
    Finding outside{"a file outside iPod_Control", {}, 0};
    auto flag = [&](Finding& finding, const IPodDeviceCatalogTrack& track,
                    const std::string& detail) {
        // The count is compared before it is raised, so hits one to five are named and later ones
        // only counted. Seven hits give five names, and the note then ends in "and 2 more".
        if (finding.count++ < kNamed) {
            finding.tracks.push_back("track " + std::to_string(track.itunesTrackID) + detail);
        }
    };
    for (const auto& track : catalog.tracks) {
        std::string bad;
        // The fields are reached by pointer, so no text is copied for a check that runs over every
        // track. All the bad fields of one track go into a single entry, such as "track 12 (title,
        // album)".
        for (const auto& [name, value] :
             {std::pair{"title", &track.title}, std::pair{"artist", &track.artist},
              std::pair{"album", &track.album}, std::pair{"show", &track.showName}}) {
            if (*value && !text::isValidUTF8(**value))
                bad += (bad.empty() ? "" : ", ") + std::string(name);
        }
        if (!bad.empty()) flag(text, track, " (" + bad + ")");
        if (!track.undecodedText.empty()) {
            std::string fields;
            for (const auto& field : track.undecodedText)
                fields += (fields.empty() ? "" : ", ") + field;
            flag(utf16, track, " (" + fields + ")");
        }
        // A track of no length that names no file is not flagged: the suspicion lies in a file
        // being there while the database gives it no duration.
        const bool namesFile =
            track.normalizedRelativePath && !track.normalizedRelativePath->empty();
        if (track.mediaKind() == MediaKind::music && track.durationMs == 0 && namesFile) {
            flag(silent, track, "");
        }
        // Only a media type that is recorded and unknown is flagged; a track without one passes.
        // The raw number is shown, because the kind the track was read as no longer tells it.
        if (track.mediaTypeRaw && !isKnownMediaType(*track.mediaTypeRaw)) {
            flag(kind, track, " (" + std::to_string(*track.mediaTypeRaw) + ")");
        }
        if (track.locationPath && !track.locationPath->empty()) {
            // The device's own form, ":iPod_Control:Music:F00:X.mp3"; the leading colon is
            // optional.
            auto location = std::string_view(*track.locationPath);
            // With the leading colon gone, "iPod_Control" and the separator after it make 13
            // characters, which are compared in lower case. ":iPod_Control:Music:F00:X.mp3" gives
            // "ipod_control:" and passes. A shorter path yields a shorter head and is flagged, and
            // a longer name such as "iPod_Control2" fails on the separator.
            if (location.front() == ':') location.remove_prefix(1);
            const auto head = text::toLower(location.substr(0, 13));
            if (head != "ipod_control:" && head != "ipod_control/") {
                flag(outside, track, " (" + *track.locationPath + ")");
            }
        }
    }
    // The findings are told in this fixed order, and one without a hit leaves no note, so a
    // catalog with nothing suspect gains none.
    for (const auto* finding : {&text, &utf16, &silent, &kind, &outside}) {
        if (finding->count == 0) continue;
        std::string named;
        for (const auto& t : finding->tracks) named += (named.empty() ? "" : ", ") + t;
        if (finding->count > finding->tracks.size()) {
            named += " and " + std::to_string(finding->count - finding->tracks.size()) + " more";
        }
        catalog.notes.push_back("Suspect, kept as read: " + finding->what + ": " + named + ".");
    }
}

}  // namespace

namespace {

// The reads by path and by volume all end here. An unknown profile id becomes an error before the
// volume is touched, which is why chooseProfile can pass a named id on unchecked.
EngineResult<IPodDeviceCatalogReadResult> readCatalogOn(const Volume& volume,
                                                        std::string_view profileID,
                                                        CatalogReadMode mode) {
    const auto profile = DeviceProfile::supportedProfile(profileID);
    if (!profile) {
        return tl::unexpected(
            EngineError{IPodDeviceCatalogReadError::unsupportedProfile(std::string(profileID))});
    }
    auto catalog = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(volume, *profile, mode);
    if (!catalog) return tl::unexpected(EngineError{std::move(catalog.error())});
    // The files' own tags are no database: what they say is theirs.
    if (mode != CatalogReadMode::fromFiles) noteSuspectRecords(*catalog);
    // The move is needed: the reader's result has another error type, so returning it converts,
    // and without the move the whole list of tracks would be copied.
    return std::move(*catalog);
}

}  // namespace

EngineResult<IPodDeviceCatalogReadResult> readCatalog(const std::filesystem::path& mountRoot,
                                                      std::string_view profileID,
                                                      CatalogReadMode mode) {
    return readCatalogOn(openVolume(mountRoot), profileID, mode);
}

EngineResult<IPodDeviceCatalogReadResult> readCatalogOfVolume(
    const std::filesystem::path& mountRoot, std::string_view named, CatalogReadMode mode) {
    // Only auto needs to know what the volume holds.
    const auto volume = named == "auto" ? inspectVolume(mountRoot) : VolumeFacts{mountRoot};
    const auto choice = chooseProfile(volume, named, mode);
    if (!choice) return tl::unexpected(choice.error());
    return readCatalog(mountRoot, choice->profileID, mode);
}

EngineResult<IPodDeviceCatalogReadResult> readCatalogOfVolume(const Volume& volume,
                                                              std::string_view named,
                                                              CatalogReadMode mode) {
    const auto facts = named == "auto" ? inspectVolume(volume) : VolumeFacts{volume.root()};
    const auto choice = chooseProfile(facts, named, mode);
    if (!choice) return tl::unexpected(choice.error());
    // A folder inside the iPod's volume stands for the volume above it.
    if (facts.root != volume.root()) return readCatalog(facts.root, choice->profileID, mode);
    return readCatalogOn(volume, choice->profileID, mode);
}

std::vector<std::int64_t> missingTrackIDs(const IPodDeviceCatalogReadResult& catalog,
                                          const std::filesystem::path& mountRoot) {
    return missingTrackIDs(catalog, openVolume(mountRoot));
}

std::vector<std::int64_t> missingTrackIDs(const IPodDeviceCatalogReadResult& catalog,
                                          const Volume& volume) {
    auto missing = tracksMissingOnVolume(catalog.tracks, volume);
    // Sorted by id, so the answer does not depend on the order in which the tracks were checked.
    std::sort(missing.begin(), missing.end());
    return missing;
}

// The namer works one track ahead: the proposal for the first track is made here, and each call of
// next hands out the waiting proposal and prepares the following one. Both strings get room for
// 128 characters, so most paths need no new memory.
RescuePathNamer::RescuePathNamer(const std::vector<IPodDeviceCatalogTrack>& tracks)
    : tracks_(tracks) {
    used_.reserve(tracks.size());
    path_.reserve(128);
    proposed_.reserve(128);
    if (!tracks.empty()) propose(0);
}

void RescuePathNamer::propose(std::size_t index) {
    // The texts of the track after it are scattered over the heap: they are fetched meanwhile.
    if (index + 1 < tracks_.size()) {
        const auto& following = tracks_[index + 1];
        for (const auto* text : {&following.title, &following.artist, &following.album,
                                 &following.normalizedRelativePath}) {
            // A mere hint to the processor, which changes no result. The optional has to be tested
            // first, as an empty one has no text to point at.
            if (*text) __builtin_prefetch((*text)->data());
        }
    }
    // The candidate is appended to whatever the string holds, so the last one must go first. The
    // key is then prepared from the finished text and is good for this proposal alone.
    proposed_.clear();
    appendCandidateRelativePath(proposed_, tracks_[index], &names_);
    used_.prepare(proposed_, proposedKey_);
}

// Call it once for each track, in their order and no more often than there are tracks. The
// reference it returns is to a string the next call overwrites, so a caller who keeps the path has
// to copy it.
const std::string& RescuePathNamer::next() {
    // Swapping hands over the proposal without a copy and leaves the old string's memory for the
    // next one.
    path_.swap(proposed_);
    // Most tracks get their first choice.
    if (!used_.insertIfAbsent(proposedKey_)) path_ = uniqueRelativePath(path_, std::nullopt, used_);
    if (++index_ < tracks_.size()) propose(index_);
    return path_;
}

CopySpace copySpace(const std::filesystem::path& mountRoot,
                    const std::filesystem::path& destination,
                    const std::vector<IPodDeviceCatalogTrack>& tracks,
                    const std::atomic<bool>* cancelled, const RescueCopyOptions& extras) {
    return copySpace(openVolume(mountRoot), destination, tracks, cancelled, extras);
}

// Runs the same kind of plan as a copy would and adds up only the items marked to be copied, so
// whatever the plan skips costs no room. The cancel flag reaches the planning, since that may be
// long on a slow device.
CopySpace copySpace(const Volume& volume, const std::filesystem::path& destination,
                    const std::vector<IPodDeviceCatalogTrack>& tracks,
                    const std::atomic<bool>* cancelled, const RescueCopyOptions& extras) {
    CopySpace space;
    for (const auto& item :
         planItems(tracks, volume, standardizedLocation(destination), cancelled)) {
        if (const auto* copy = std::get_if<Disposition::Copy>(&item.disposition.value))
            space.needed += copy->size;
    }
    // The extras chosen, at most what they write (the voice memos the database lists are among
    // the tracks already, and counted twice here: the estimate errs on the side of room).
    if (extras.photos) space.needed += photos::bytesToWrite(volume);
    if (extras.recordings) space.needed += keepsakes::tallyFiles(volume, "Recordings").bytes;
    if (extras.notes) {
        for (const auto* folder : {"Notes", "Contacts", "Calendars"})
            space.needed += keepsakes::tallyFiles(volume, folder).bytes;
    }
    // When the file system cannot be asked, as for a destination that does not exist yet, the
    // available space stays empty rather than zero, so unknown is not taken for full.
    std::error_code ec;
    const auto info = std::filesystem::space(destination, ec);
    if (!ec) space.available = static_cast<std::int64_t>(info.available);
    return space;
}

RescueItemCategory categoryOf(const IPodDeviceCatalogTrack& track) {
    return itemCategory(track);
}

// Says what a front end can offer after a failed read. An error from anything but the catalog has
// no remedy here, nor has one from reading the files' own tags, as there is no further way to fall
// back on.
ReadRemedy readRemedy(const EngineError& error, CatalogReadMode mode) {
    const auto* read = std::get_if<IPodDeviceCatalogReadError>(&error.value);
    if (read == nullptr || mode == CatalogReadMode::fromFiles) return ReadRemedy::none;
    using E = IPodDeviceCatalogReadError;
    // The named kinds win over the generic lambda, which takes the rest. A new kind of error would
    // land there silently and be offered a remedy, so add a lambda of its own if it has none.
    return std::visit(Overloaded{
                          [](const E::UnsupportedProfile&) { return ReadRemedy::none; },
                          [](const E::MissingCatalogDeclaration&) { return ReadRemedy::none; },
                          [](const E::MediaFolderUnreadable&) { return ReadRemedy::none; },
                          [](const E::MissingCatalogArtifact&) { return ReadRemedy::fromFiles; },
                          [mode](const auto&) {
                              // After a strict read both lesser ways are still open. In the
                              // remaining mode only the files' tags are left to try.
                              return mode == CatalogReadMode::strict
                                         ? ReadRemedy::damagedOrFromFiles
                                         : ReadRemedy::fromFiles;
                          },
                      },
                      read->value);
}

// Gives the ids asked for that the catalog lacks, each once and in the order asked: with only
// track 3 in the catalog, the ids 7, 3, 7 give just 7.
std::vector<std::int64_t> unknownTrackIDs(const IPodDeviceCatalogReadResult& catalog,
                                          const std::vector<std::int64_t>& ids) {
    std::unordered_set<std::int64_t> held;
    held.reserve(catalog.tracks.size());
    for (const auto& track : catalog.tracks) held.insert(track.itunesTrackID);
    std::vector<std::int64_t> unknown;
    std::unordered_set<std::int64_t> told;
    for (const auto id : ids) {
        if (!held.contains(id) && told.insert(id).second) unknown.push_back(id);
    }
    return unknown;
}

// No list means all tracks, while an empty list means none. The tracks come in the catalog's
// order, not in that of the ids, and an id named twice picks nothing twice. Ids the catalog lacks
// are passed over here; unknownTrackIDs tells them.
std::vector<IPodDeviceCatalogTrack> pickTracks(
    const IPodDeviceCatalogReadResult& catalog,
    const std::optional<std::vector<std::int64_t>>& ids) {
    if (!ids) return catalog.tracks;
    const std::unordered_set<std::int64_t> wanted(ids->begin(), ids->end());
    std::vector<IPodDeviceCatalogTrack> tracks;
    for (const auto& track : catalog.tracks) {
        if (wanted.contains(track.itunesTrackID)) tracks.push_back(track);
    }
    return tracks;
}

namespace {

// The rest of what the iPod holds, after the tracks: each part an extra, whose failures are told
// and never cost the rescue.
void copyKeepsakes(const CopyRequest& request, const Volume& volume, RescueCopyResult& result) {
    const auto& options = request.options;
    const std::filesystem::path destination = result.destinationPath;
    // Shared by the recordings and the notes. A failure is added to the list and the next part
    // still runs, so one part that goes wrong does not keep the others from being tried.
    auto told = [&result](keepsakes::FolderCopy& run) {
        result.keepsakeNotes.insert(result.keepsakeNotes.end(), run.notes.begin(), run.notes.end());
        if (run.failure) result.extraFailures.push_back(run.failure->description());
    };
    if (options.photos) {
        // Each part is handed the cancel flag and may end early. That is not acted on here: copy
        // looks at the flag once all parts have returned.
        auto run = photos::writePhotos(volume, destination, options.cancelled);
        result.writtenPhotoCount = run.written;
        result.keepsakeNotes.insert(result.keepsakeNotes.end(), run.notes.begin(), run.notes.end());
        if (run.failure) result.extraFailures.push_back(run.failure->description());
    }
    if (options.recordings) {
        auto run =
            keepsakes::copyRecordings(volume, destination, request.tracks, options.cancelled);
        result.copiedRecordingCount = run.copied;
        told(run);
    }
    if (options.notes) {
        auto run = keepsakes::copyNotes(volume, destination, options.cancelled);
        result.copiedNoteCount = run.copied;
        told(run);
    }
}

}  // namespace

namespace {

// Which iPod the source is, the same on every mount: its serial number, else its volume label,
// else where it is.
std::string deviceIdentity(const Volume& volume) {
    // The prefix keeps the three kinds apart, so a volume labelled like another iPod's serial
    // number is not taken for it. An empty serial number or label counts as missing. The path is
    // the last resort and changes with the place of the mount.
    if (const auto ipod = detectIPodOn(volume)) {
        if (ipod->serialNumber && !ipod->serialNumber->empty())
            return "serial:" + *ipod->serialNumber;
        if (!ipod->volumeLabel.empty()) return "label:" + ipod->volumeLabel;
    }
    return "path:" + volume.root().string();
}

// The library file for other music players, describing the tracks at the destination after the
// run (copied now or there already): an extra, whose failure is told and undoes nothing.
void writeLibrary(const CopyRequest& request, const Volume& volume, RescueCopyResult& result) {
    if (!request.options.libraryFile) return;
    std::unordered_map<std::int64_t, const IPodDeviceCatalogTrack*> byID;
    byID.reserve(request.tracks.size());
    // The map points into the request's own tracks, which stay put for the whole run. If two
    // tracks share an id the first one is kept, and every item with that id is described by it.
    for (const auto& track : request.tracks) byID.try_emplace(track.itunesTrackID, &track);
    library_file::LibraryInput input;
    input.destination = result.destinationPath;
    input.tracks.reserve(result.items.size());
    for (const auto& item : result.items) {
        // Only what is at the destination may be listed; an entry for a failed or skipped item
        // would lead a player to a file that is not there.
        if (item.outcome != RescueItemOutcome::copied &&
            item.outcome != RescueItemOutcome::alreadyPresent) {
            continue;
        }
        const auto found = byID.find(item.itunesTrackID);
        if (found == byID.end()) continue;
        std::optional<std::int64_t> size;
        struct stat info {};
        const auto copy = input.destination / item.destinationRelativePath;
        // The link itself is looked at, not what it points to, so the size is recorded only for a
        // regular file. Otherwise it stays empty, and the track is listed all the same.
        if (::lstat(copy.c_str(), &info) == 0 && S_ISREG(info.st_mode)) size = info.st_size;
        input.tracks.push_back({found->second, item.destinationRelativePath, size});
    }
    input.playlists = &request.libraryPlaylists;
    input.deviceIdentity = deviceIdentity(volume);
    input.idIsPersistent = request.idsArePersistent;
    input.now = static_cast<std::int64_t>(std::time(nullptr));
    auto written = library_file::writeLibraryFile(input);
    // On failure the path and the count in the result are left unset, so they speak only of a
    // library file that was written.
    if (!written) {
        result.extraFailures.push_back(written.error().description());
        return;
    }
    result.libraryFilePath = written->relativePath;
    result.libraryTrackCount = written->trackCount;
    if (written->leftOutCharacters) {
        result.notes.push_back(
            "Some names held characters an XML file cannot hold; they were "
            "left out of " +
            written->relativePath + ".");
    }
}

}  // namespace

// Call it before copy on a request that wants the library file: writeLibrary takes the playlists
// and the meaning of the ids from the request, not from the catalog.
void describeLibrary(CopyRequest& request, const IPodDeviceCatalogReadResult& catalog) {
    request.libraryPlaylists = catalog.playlists;
    // The 7th-generation nano names its tracks by their persistent ids.
    request.idsArePersistent = catalog.catalogArtifactPath.ends_with(".itlp");
}

// Checks the room if asked, copies the tracks, then adds covers, library file and keepsakes. A
// failure of the tracks ends the run with an error and no extras; a failure of an extra is only
// noted in the result. A cancel seen at the end turns a finished result into an error that carries
// it.
EngineResult<RescueCopyResult> copy(const CopyRequest& request,
                                    const RescueProgressHandler& progress) {
    // Holds the volume when the caller gave none, so that the reference below stays good to the
    // end of the run. A volume the caller did give is used as it is, along with any map it was
    // opened with.
    std::optional<Volume> opened;
    if (request.volume == nullptr) opened.emplace(openVolume(request.mountRoot));
    const auto& volume = request.volume != nullptr ? *request.volume : *opened;
    // Done before anything is written, so a refusal for lack of room leaves the destination as it
    // was. It costs a plan of its own, ahead of the one the copy makes.
    if (request.requireRoom) {
        const auto space = copySpace(volume, request.destination, request.tracks,
                                     request.options.cancelled, request.options);
        if (!space.fits()) {
            RescueCopyError refused{std::error_code(ENOSPC, std::generic_category()), "",
                                    standardizedLocation(request.destination).string(),
                                    RescueCopyError::Reason::noRoom};
            refused.needed = space.needed;
            refused.available = space.available.value_or(0);
            return tl::unexpected(EngineError{std::move(refused)});
        }
    }
    auto result = RescueFileCopy().copy(request.tracks, request.playlists, volume,
                                        request.destination, progress, request.options);
    // History that could not be read is lost to the rescue as well: a run that keeps the
    // history says so, finished or stopped.
    const bool keepsHistory = request.options.history || request.options.historyTags;
    // One lambda serves the finished result and the one inside an error, so that a stopped run
    // reports the same losses as a full one.
    auto noteHistory = [&](RescueCopyResult& told) {
        // What the catalog's read lost is lost to the rescue too, finished or stopped.
        told.damage = request.damage;
        // Added to what the copy counted itself: these folders could not be read while the catalog
        // was made, before this run.
        told.unreadableFolderCount += std::int64_t(request.unreadableFolders.size());
        told.notes.insert(told.notes.end(), request.unreadableFolders.begin(),
                          request.unreadableFolders.end());
        if (!keepsHistory) return;
        told.playCountsNote = request.playCountsNote;
        told.historyNote = request.historyNote;
    };
    if (!result) {
        // The partial result has to be completed while it is still in place, as the next line
        // moves the whole error away.
        if (result.error().completedSoFar) noteHistory(*result.error().completedSoFar);
        return tl::unexpected(EngineError{std::move(result.error())});
    }
    noteHistory(*result);
    // Covers come after the tracks because they need the list of items with their outcomes and the
    // final destination path.
    if (request.options.covers) {
        // Covers are an extra: one that cannot be written is told, and the copy stands.
        auto covers =
            covers::writeCovers(volume, result->destinationPath, request.tracks, result->items);
        if (covers) {
            result->writtenCoverCount = covers->written;
            result->writtenCoverPaths = std::move(covers->writtenPaths);
            result->coverNotes = std::move(covers->notes);
            // A failure here came part way, so the covers written before it are still counted. The
            // other branch is for covers that could not be made at all, and there the count is set
            // to zero.
            if (covers->failure) result->extraFailures.push_back(std::move(*covers->failure));
        } else {
            result->writtenCoverCount = 0;
            result->extraFailures.push_back(covers.error().description());
        }
    }
    // Neither the covers nor the library file is given the cancel flag. A cancel that arrives
    // during them is noticed in the keepsakes or by the test that follows, and the library file is
    // written even so.
    writeLibrary(request, volume, *result);
    copyKeepsakes(request, volume, *result);
    // Stopped while the extras were written: a stopped copy, with everything done so far.
    if (request.options.cancelled != nullptr && request.options.cancelled->load()) {
        // A part that was cut short may have put the cancel among the failures. The stop is
        // already told by the error itself, so those lines are removed; they are found by
        // comparing texts, which works only while both are built with the same empty fields.
        std::erase(result->extraFailures,
                   RescueCopyError{{}, "", "", RescueCopyError::Reason::cancelled}.description());
        return tl::unexpected(EngineError{
            RescueCopyError{{}, "", "", RescueCopyError::Reason::cancelled, std::move(*result)}});
    }
    return std::move(*result);
}

namespace {

// Returns the bare unexpected value rather than a full result, so that functions with different
// result types can all return it directly.
tl::unexpected<EngineError> reportFailure(int code, std::string operation,
                                          const std::filesystem::path& path) {
    return tl::unexpected(
        EngineError{item_copy::failure(code, std::move(operation), path).value()});
}

// What a run reads: the source's root and the map read with it.
RunInputs inputsOf(const Volume& source) {
    // The map is listed beside the root because it usually lies outside the source, where a check
    // of the root alone would let a report replace it.
    RunInputs run{source.root(), {}};
    if (const auto* image = source.image(); image != nullptr && image->map)
        run.files.push_back(*image->map);
    return run;
}

// The same for a source known by its path alone, without opening it.
RunInputs inputsAt(const std::filesystem::path& mountRoot) {
    // A path says nothing about a map, so none is guarded here. Callers that read with a map
    // should pass the Volume, or use the saveReport that takes the map's path.
    return RunInputs{standardizedLocation(mountRoot), {}};
}

// Why the run reading the source (and the map read with it) may not write target.
std::optional<OutputConflict> conflictWithSource(const std::filesystem::path& target,
                                                 OutputKind kind, const Volume& source) {
    return outputConflict(target, kind, inputsOf(source));
}

// Declared ahead because the public functions below call them before their definitions. The
// unnamed namespace further down is the same one, so these are the same functions.
EngineResult<void> checkReportTargetFor(const std::filesystem::path& file, const RunInputs& run);
EngineResult<void> saveReportFor(const std::filesystem::path& file, const RunInputs& run,
                                 std::string_view text);

}  // namespace

std::optional<artwork::Picture> trackPicture(const std::filesystem::path& mountRoot,
                                             const std::vector<IPodDeviceCatalogTrack>& tracks,
                                             std::int64_t itunesTrackID) {
    return trackPicture(openVolume(mountRoot), tracks, itunesTrackID);
}

// Empty in every case that yields no picture: an artwork database that is missing or cannot be
// read, an id not among the tracks, a track without a picture, or one that cannot be decoded. The
// caller cannot tell these apart.
std::optional<artwork::Picture> trackPicture(const Volume& volume,
                                             const std::vector<IPodDeviceCatalogTrack>& tracks,
                                             std::int64_t itunesTrackID) {
    auto database = artwork::readArtworkDB(volume);
    // Two tests, since a failed read and a volume without the database are different answers;
    // either one ends the search.
    if (!database || !*database) return std::nullopt;
    const auto found = std::find_if(tracks.begin(), tracks.end(), [itunesTrackID](const auto& t) {
        return t.itunesTrackID == itunesTrackID;
    });
    if (found == tracks.end()) return std::nullopt;
    // Pictures are matched for the one track alone, which spares going through the whole list for
    // a single image.
    const artwork::TrackPictures pictures(**database, {*found});
    const auto* image = pictures.imageOf(itunesTrackID);
    if (image == nullptr) return std::nullopt;
    auto picture = artwork::PictureReader(volume).largest(*image);
    if (!picture) return std::nullopt;
    return std::move(*picture);
}

// Makes the path absolute first and standardises it after, so that a relative one is tied to the
// working folder of this moment: with /data as that folder, "covers" becomes /data/covers. It
// fails only if the working folder cannot be told.
EngineResult<std::filesystem::path> absoluteLocation(const std::filesystem::path& location) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(location, ec);
    if (ec) return reportFailure(ec.value(), "find the working folder, to place", location);
    return standardizedLocation(absolute);
}

EngineResult<covers::PictureExport> exportArtwork(const std::filesystem::path& mountRoot,
                                                  const IPodDeviceCatalogReadResult& catalog,
                                                  const std::filesystem::path& folder) {
    return exportArtwork(openVolume(mountRoot), catalog, folder);
}

EngineResult<covers::PictureExport> exportArtwork(const Volume& volume,
                                                  const IPodDeviceCatalogReadResult& catalog,
                                                  const std::filesystem::path& folder) {
    const auto located = absoluteLocation(folder);
    if (!located) return tl::unexpected(located.error());
    const auto& target = *located;
    // This has to come before the folder is created, or a refused export would already have left a
    // folder on the iPod.
    if (const auto conflict = conflictWithSource(target, OutputKind::folder, volume))
        return tl::unexpected(EngineError{RescueCopyError::refused(target, *conflict)});
    std::error_code ec;
    // A folder that is there already is no error, so an export can be repeated into the same
    // place.
    std::filesystem::create_directories(target, ec);
    if (ec) return reportFailure(ec.value(), "create the folder", target);
    auto exported = covers::exportPictures(volume, catalog.tracks, target);
    if (!exported) return tl::unexpected(EngineError{std::move(exported.error())});
    return std::move(*exported);
}

KeepsakeCounts countKeepsakes(const std::filesystem::path& mountRoot) {
    return countKeepsakes(openVolume(mountRoot));
}

// A photo database that is missing or cannot be read counts as no photos, as this has no way to
// report an error. Use readPhotos where the difference matters.
KeepsakeCounts countKeepsakes(const Volume& volume) {
    KeepsakeCounts counts;
    if (const auto photos = photos::readPhotoDatabase(volume); photos && *photos)
        counts.photos = static_cast<std::int64_t>((*photos)->images.size());
    counts.recordings = keepsakes::tallyFiles(volume, "Recordings").files;
    for (const auto* folder : {"Notes", "Contacts", "Calendars"})
        counts.notes += keepsakes::tallyFiles(volume, folder).files;
    return counts;
}

tl::expected<std::optional<artwork::Database>, std::string> readPhotos(
    const std::filesystem::path& mountRoot) {
    return readPhotos(openVolume(mountRoot));
}

// Keeps two answers apart: an error text when the database is there but cannot be read, and an
// empty optional when the volume has none.
tl::expected<std::optional<artwork::Database>, std::string> readPhotos(const Volume& volume) {
    return photos::readPhotoDatabase(volume);
}

EngineResult<void> checkReportTarget(const std::filesystem::path& file,
                                     const std::filesystem::path& mountRoot) {
    return checkReportTargetFor(file, inputsAt(mountRoot));
}

EngineResult<void> checkReportTarget(const std::filesystem::path& file, const Volume& source) {
    return checkReportTargetFor(file, inputsOf(source));
}

EngineResult<void> saveReport(const std::filesystem::path& file,
                              const std::filesystem::path& mountRoot, std::string_view text) {
    return saveReportFor(file, inputsAt(mountRoot), text);
}

EngineResult<void> saveReport(const std::filesystem::path& file, const Volume& source,
                              std::string_view text) {
    return saveReportFor(file, inputsOf(source), text);
}

// For a caller that has only paths, such as one whose source never opened. The map joins the
// inputs the report may not replace; without a map this is the plain saveReport.
EngineResult<void> saveReport(const std::filesystem::path& file,
                              const std::filesystem::path& source,
                              const std::optional<std::filesystem::path>& map,
                              std::string_view text) {
    if (!map) return saveReport(file, source, text);
    return saveReportFor(file, RunInputs{standardizedLocation(source), {*map}}, text);
}

namespace {

// Writes nothing, so it can be asked before a long copy starts. It tests in turn for a conflict
// with the source or its map, for a parent folder that is missing, and for a folder standing at
// the report's own name.
EngineResult<void> checkReportTargetFor(const std::filesystem::path& file, const RunInputs& run) {
    const auto located = absoluteLocation(file);
    if (!located) return tl::unexpected(located.error());
    const auto& target = *located;
    const auto folder = target.parent_path();
    if (const auto conflict = outputConflict(target, OutputKind::file, run)) {
        // A report on the iPod is refused by its folder, as a destination is.
        return tl::unexpected(EngineError{RescueCopyError::refused(
            *conflict == OutputConflict::onVolume ? folder : target, *conflict)});
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        // If the parent exists but is no folder, the query itself succeeds and leaves no error
        // code, so ENOTDIR stands in for it.
        return reportFailure(ec ? ec.value() : ENOTDIR, "write the report", target);
    }
    // The error code is ignored on purpose: a target that does not exist is the usual case for a
    // new report and must pass.
    if (std::filesystem::is_directory(target, ec)) {
        return reportFailure(EISDIR, "write the report", target);
    }
    return {};
}

// The checks are made again at each save, even if checkReportTarget passed earlier, because
// folders and mounts may have changed while a long copy ran.
EngineResult<void> saveReportFor(const std::filesystem::path& file, const RunInputs& run,
                                 std::string_view text) {
    if (auto fine = checkReportTargetFor(file, run); !fine) return fine;
    const auto target = absoluteLocation(file);
    if (!target) return tl::unexpected(target.error());
    if (auto written = item_copy::writeFileReplacing(*target, text); !written) {
        return tl::unexpected(EngineError{std::move(written.error())});
    }
    return {};
}

}  // namespace

}  // namespace lumenor::engine
