// The one front door of the core, called alike by the command line and the window: recognise the
// volume, choose the reader, read the catalog, pick tracks, copy. Each rule (which reader, which
// tracks, what a stopped copy returns) exists here once, so both front ends agree by
// construction. Stateless; every function touches the device, so a window calls them off its
// GUI thread. No function throws: failures are one EngineError.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "core/artwork/picture.hpp"
#include "core/catalog/catalog_model.hpp"
#include "core/catalog/device_profile.hpp"
#include "core/device/mounts.hpp"
#include "core/rescue/covers.hpp"
#include "core/rescue/file_copy.hpp"
#include "core/rescue/naming.hpp"
#include "core/rescue/rescue_model.hpp"

namespace lumenor::engine {

// Every way the engine's operations fail; description() is the text the user reads.
struct EngineError {
    // "auto" found no iPod control folder at or above the folder.
    struct NoIPod {
        std::filesystem::path folder;
        // For a disk image that holds no file system to read: why, in a sentence of its own.
        std::string unreadableImage;
        bool operator==(const NoIPod&) const = default;
    };
    // "auto" could not tell the model from what the device says or from its database files.
    struct ModelUnknown {
        std::filesystem::path mountRoot;
        ModelDetection detection;
        bool operator==(const ModelUnknown&) const = default;
    };
    using Case = std::variant<NoIPod, ModelUnknown, IPodDeviceCatalogReadError, RescueCopyError>;
    Case value;

    bool operator==(const EngineError&) const = default;
    std::string description() const;
    // What a copy that stopped part way had done (cancelled, the iPod gone), or null.
    const RescueCopyResult* completedSoFar() const;
};

template <typename T>
using EngineResult = tl::expected<T, EngineError>;

// The volume at mountRoot, opened once for the operations on it: every read of the device goes
// through it. A volume that cannot be opened fails each read as a missing file does.
Volume openVolume(const std::filesystem::path& mountRoot);

// The source a command names, opened once and handed to each operation on it: a mounted folder,
// or a disk image or block device read with the GNU ddrescue map given (the map travels with the
// volume it belongs to). A sentence saying why the map cannot be used (it is no map, or the
// source is no disk image). An image that cannot be read opens as a volume whose every read
// fails, as openVolume does.
[[nodiscard]] tl::expected<Volume, std::string> openSource(
    const std::filesystem::path& source, const std::optional<std::filesystem::path>& map);

// Why the GNU ddrescue map at map cannot be used with the disk image at image (no image, no map
// as ddrescue writes one); nothing when it can. The map is read with the image by openSource.
std::optional<std::string> rescueMapRefusal(const std::filesystem::path& image,
                                            const std::filesystem::path& map);

// The command that makes a careful image of the whole disk of the iPod mounted at mountRoot, for
// a disk that failed reads: "sudo lumenor-rescue-cli image /dev/sdb ipod.img --map ipod.map"
// (its map is GNU ddrescue's); absent for a disk
// image or what no block device holds.
std::optional<std::string> imagingCommand(const std::filesystem::path& mountRoot);

// Which volume stands at mountRoot while it holds an iPod control folder; absent otherwise. A
// window that shows a volume's catalog compares this with what it was when read: the one rule
// for "the iPod is gone" when no volume is held open (an open volume would keep it from being
// ejected).
std::optional<Volume::Identity> ipodVolumeIdentity(const std::filesystem::path& mountRoot);
std::optional<Volume::Identity> ipodVolumeIdentity(const Volume& volume);

// The iPods found: those mounted now without folders, else those at (or above) the folders given,
// each volume once.
std::vector<DetectedIPod> detect(const std::vector<std::filesystem::path>& folders);

// The iPods mounted below one of roots (a window watches kDesktopMountRoots), in two steps, for a
// watch that looks at each volume on its own: the volumes mounted there, from the mount table
// alone (never waits on a volume, and mounts elsewhere are never looked into), and the iPod one
// of them holds (reads it, and so waits on it).
std::vector<MountEntry> mountsUnder(const std::vector<std::filesystem::path>& roots);
std::optional<DetectedIPod> detectMountedIPod(const MountEntry& mount);
// Whether the mount table has device mounted at exactly mountRoot (the topmost mount there). It
// never touches the volume, so it answers even when the volume hangs: a window that read an
// iPod's catalog from a mount point knows at once when the iPod is unmounted or replaced.
bool isMountedAt(const std::filesystem::path& mountRoot, std::uint64_t device);

// What a chosen folder's volume holds that decides how it is read.
struct VolumeFacts {
    // The volume root: the chosen folder, or the iPod volume above it.
    std::filesystem::path root;
    // What recognising the volume found; absent without an iPod control folder.
    std::optional<DetectedIPod> ipod;
    bool hasITunesDB = false;
    bool hasITunesCDB = false;
    bool hasNanoLibrary = false;  // the nano's Library.itdb
    bool hasMusicFolder = false;  // iPod_Control/Music, which the files' own tags are read from

    bool operator==(const VolumeFacts&) const = default;
    bool hasDatabase() const { return hasITunesDB || hasITunesCDB || hasNanoLibrary; }
};

VolumeFacts inspectVolume(const std::filesystem::path& chosen);
// The same for a source already open (a disk image is not opened again).
VolumeFacts inspectVolume(const Volume& volume);
// The iPod an open source is (detect's record of it), when it holds one.
std::optional<DetectedIPod> detectOn(const Volume& volume);

// How a profile was chosen.
enum class ProfileBasis { named, device, databaseFiles, anyForFileTags };

struct ProfileChoice {
    std::string profileID;
    ProfileBasis basis = ProfileBasis::named;
    bool operator==(const ProfileChoice&) const = default;
};

// The one rule for choosing the reader: the profile named (any text but "auto", looked up when
// read); else what the device says of itself, when at least likely; else the database files
// present (a nano library is read by the nano's reader). Reading the files' own tags needs no
// model: there "auto" is any profile.
[[nodiscard]] EngineResult<ProfileChoice> chooseProfile(const VolumeFacts& volume,
                                                        std::string_view named,
                                                        CatalogReadMode mode);

// Reads the catalog with the profile of that id (looked up exactly) in the given mode.
[[nodiscard]] EngineResult<IPodDeviceCatalogReadResult> readCatalog(
    const std::filesystem::path& mountRoot, std::string_view profileID,
    CatalogReadMode mode = CatalogReadMode::strict);

// What the command line reads: the volume's catalog with the profile named, or for "auto" the
// one chooseProfile picks after looking at the volume.
[[nodiscard]] EngineResult<IPodDeviceCatalogReadResult> readCatalogOfVolume(
    const std::filesystem::path& mountRoot, std::string_view named, CatalogReadMode mode);
// The same on a source already open.
[[nodiscard]] EngineResult<IPodDeviceCatalogReadResult> readCatalogOfVolume(const Volume& volume,
                                                                            std::string_view named,
                                                                            CatalogReadMode mode);

// The catalog's tracks whose file a copy would find missing on the volume, sorted by id.
std::vector<std::int64_t> missingTrackIDs(const IPodDeviceCatalogReadResult& catalog,
                                          const std::filesystem::path& mountRoot);
std::vector<std::int64_t> missingTrackIDs(const IPodDeviceCatalogReadResult& catalog,
                                          const Volume& volume);

// The category a rescue files the track under (Music, Videos, Audiobooks or Podcasts): one for
// each track, the same that counts it on a screen.
RescueItemCategory categoryOf(const IPodDeviceCatalogTrack& track);

// What may still read a volume whose catalog read failed with that error in that mode: nothing
// (a wrong model id, a device gone), the files' own tags (the database is missing, or even what
// can be read of it failed), or also what can be read of the damaged database.
enum class ReadRemedy { none, fromFiles, damagedOrFromFiles };
ReadRemedy readRemedy(const EngineError& error, CatalogReadMode mode);

// The ids asked for that the catalog holds no track with, in the order asked, each once.
std::vector<std::int64_t> unknownTrackIDs(const IPodDeviceCatalogReadResult& catalog,
                                          const std::vector<std::int64_t>& ids);

// Without ids every track; otherwise the tracks whose ids are listed, in catalog order (ids the
// catalog does not hold are ignored).
std::vector<IPodDeviceCatalogTrack> pickTracks(const IPodDeviceCatalogReadResult& catalog,
                                               const std::optional<std::vector<std::int64_t>>& ids);

// Where a rescue into an empty folder puts each track, relative to it, one track at a time in
// track order, for a writer that uses each path once. Each path is valid until the next is asked
// for; the one after it is made meanwhile, so that its place in the table of used paths is
// already in the processor's caches when it is claimed.
class RescuePathNamer {
public:
    explicit RescuePathNamer(const std::vector<IPodDeviceCatalogTrack>& tracks);
    // The next track's path, in track order; there is one per track.
    const std::string& next();

private:
    void propose(std::size_t index);

    const std::vector<IPodDeviceCatalogTrack>& tracks_;
    std::size_t index_ = 0;
    UsedRelativePaths used_;
    PathComponentCache names_;
    std::string path_, proposed_;
    UsedRelativePaths::PreparedKey proposedKey_;
};

// What a rescue of these tracks into the destination would copy, in bytes (the files not yet
// there), and how many bytes the destination's file system has free for it; absent when the
// destination cannot be asked.
struct CopySpace {
    std::int64_t needed = 0;
    std::optional<std::int64_t> available;
    bool operator==(const CopySpace&) const = default;
    bool fits() const { return !available || needed <= *available; }
};
// Stops early (with what it counted so far) once cancelled says so. The extras extras chooses
// (photos, recordings, notes) are counted too, at most what they would write.
CopySpace copySpace(const std::filesystem::path& mountRoot,
                    const std::filesystem::path& destination,
                    const std::vector<IPodDeviceCatalogTrack>& tracks,
                    const std::atomic<bool>* cancelled = nullptr,
                    const RescueCopyOptions& extras = {});
CopySpace copySpace(const Volume& volume, const std::filesystem::path& destination,
                    const std::vector<IPodDeviceCatalogTrack>& tracks,
                    const std::atomic<bool>* cancelled = nullptr,
                    const RescueCopyOptions& extras = {});

struct CopyRequest {
    std::filesystem::path mountRoot;
    std::filesystem::path destination;
    std::vector<IPodDeviceCatalogTrack> tracks;
    std::vector<IPodDeviceCatalogPlaylist> playlists;  // user playlists to write, or none
    RescueCopyOptions options;
    // What the catalog's read could not read of the listening history; a run that keeps the
    // history (in files or in tags) tells it in its result.
    std::optional<std::string> playCountsNote;
    std::optional<std::string> historyNote;
    // Measure first and copy nothing when the files not yet there need more room than the
    // destination has (RescueCopyError noRoom).
    bool requireRoom = false;
    // What the catalog's read lost: the damage of the database (a damaged-mode read) and the
    // folders a read of the files' own tags could not list. The result tells both.
    std::optional<CatalogDamage> damage;
    std::vector<std::string> unreadableFolders;
    // The source opened once by the caller, which outlives the copy; mountRoot's when null.
    const Volume* volume = nullptr;
    // For the library file: every playlist of the catalog (its master and podcasts lists
    // among them), and whether the catalog's track ids are the device's persistent ids (the
    // 7th-generation nano's).
    std::vector<IPodDeviceCatalogPlaylist> libraryPlaylists;
    bool idsArePersistent = false;
};

// What the library file needs of the catalog a request's tracks come from: its playlists, and
// whether its track ids are the device's persistent ids.
void describeLibrary(CopyRequest& request, const IPodDeviceCatalogReadResult& catalog);

// Runs the copy on the calling thread; progress receives every snapshot there. A copy that
// stops part way fails with its RescueCopyError, which carries what was done.
[[nodiscard]] EngineResult<RescueCopyResult> copy(const CopyRequest& request,
                                                  const RescueProgressHandler& progress);

// The location made absolute against the working folder, standardized; an error that says so when
// the working folder is gone (a relative location then names nothing).
[[nodiscard]] EngineResult<std::filesystem::path> absoluteLocation(
    const std::filesystem::path& location);

// Writes every picture of the volume's artwork database into folder (created when missing, never
// inside the volume), as covers::exportPictures does.
[[nodiscard]] EngineResult<covers::PictureExport> exportArtwork(
    const std::filesystem::path& mountRoot, const IPodDeviceCatalogReadResult& catalog,
    const std::filesystem::path& folder);
[[nodiscard]] EngineResult<covers::PictureExport> exportArtwork(
    const Volume& volume, const IPodDeviceCatalogReadResult& catalog,
    const std::filesystem::path& folder);

// The picture the track shows, at the largest size the device keeps; absent when it has none or
// none can be read (the artwork never fails anything else).
std::optional<artwork::Picture> trackPicture(const std::filesystem::path& mountRoot,
                                             const std::vector<IPodDeviceCatalogTrack>& tracks,
                                             std::int64_t itunesTrackID);
std::optional<artwork::Picture> trackPicture(const Volume& volume,
                                             const std::vector<IPodDeviceCatalogTrack>& tracks,
                                             std::int64_t itunesTrackID);

// What else the volume holds besides its library, counted for a screen: the pictures of its
// photo database, its voice memos, and its notes, contacts and calendar files.
struct KeepsakeCounts {
    std::int64_t photos = 0;
    std::int64_t recordings = 0;
    std::int64_t notes = 0;
    bool operator==(const KeepsakeCounts&) const = default;
};
KeepsakeCounts countKeepsakes(const std::filesystem::path& mountRoot);
KeepsakeCounts countKeepsakes(const Volume& volume);

// The volume's photo database (its pictures and albums); absent when it has none, an error (a
// sentence) only when it cannot be read at all.
[[nodiscard]] tl::expected<std::optional<artwork::Database>, std::string> readPhotos(
    const std::filesystem::path& mountRoot);
[[nodiscard]] tl::expected<std::optional<artwork::Database>, std::string> readPhotos(
    const Volume& volume);

// Whether a copy's report can go to file: its folder exists and is outside the volume, however
// reached (the same rule as the destination's).
[[nodiscard]] EngineResult<void> checkReportTarget(const std::filesystem::path& file,
                                                   const std::filesystem::path& mountRoot);
[[nodiscard]] EngineResult<void> checkReportTarget(const std::filesystem::path& file,
                                                   const Volume& source);

// Writes a report's text to file after the same check, replacing an earlier report there only
// once the new one is complete on the disk.
[[nodiscard]] EngineResult<void> saveReport(const std::filesystem::path& file,
                                            const std::filesystem::path& mountRoot,
                                            std::string_view text);
[[nodiscard]] EngineResult<void> saveReport(const std::filesystem::path& file, const Volume& source,
                                            std::string_view text);
// The same for a source known by its path and the map it is read with, for a report written
// where the source's volume may no longer be at hand.
[[nodiscard]] EngineResult<void> saveReport(const std::filesystem::path& file,
                                            const std::filesystem::path& source,
                                            const std::optional<std::filesystem::path>& map,
                                            std::string_view text);

}  // namespace lumenor::engine
