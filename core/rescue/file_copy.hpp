// The copy run: plans every track's destination and disposition, copies the files that are on
// the device and not yet at the destination, reports progress event by event, and writes the
// playlist files. Only the destination is ever written.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "core/catalog/catalog_model.hpp"
#include "core/device/output_guard.hpp"
#include "core/io/volume.hpp"
#include "core/rescue/naming.hpp"
#include "core/rescue/rescue_model.hpp"

namespace lumenor {

// What stopped a run: a failure at the destination (the system's error and the path it
// concerns), the device going away, or the caller cancelling.
struct RescueCopyError {
    // throughLink, throughMount: a folder at the destination is reached through a link, or is
    // another file system mounted inside it; path names it, and nothing is written through it.
    enum class Reason {
        destination,
        deviceGone,
        cancelled,
        insideVolume,
        throughLink,
        throughMount,
        // The items need more room than the destination has (needed and available bytes);
        // nothing was copied.
        noRoom,
        // path is part of what the run reads, or no file (conflict says which); nothing was
        // written.
        refusedOutput
    };

    std::error_code code;
    std::string operation;  // e.g. "copy", "create the folder", "write"
    std::string path;
    Reason reason = Reason::destination;
    // For deviceGone and cancelled: what the run had done before it stopped.
    std::optional<RescueCopyResult> completedSoFar;
    std::int64_t needed = 0, available = 0;              // for noRoom
    OutputConflict conflict = OutputConflict::onVolume;  // for refusedOutput
    bool operator==(const RescueCopyError&) const = default;

    // destination: "Could not <operation> <path>: <system message>"; deviceGone: "The iPod
    // stopped responding while reading <path>: <system message>"; cancelled: "The rescue was
    // cancelled."; insideVolume: the refusal to write anything at <path>, which lies on the iPod.
    std::string description() const;
    static RescueCopyError insideVolume(const std::filesystem::path& path) {
        return {{}, "", path.string(), Reason::insideVolume, std::nullopt};
    }
    // The refusal of a path the run may not write; a path on the mounted iPod volume is
    // insideVolume.
    static RescueCopyError refused(const std::filesystem::path& path, OutputConflict conflict);

private:
    std::string refusalText() const;
};

// The one check of a path the run writes against what it reads (source, whose image's map is
// read too): the refusal, or nothing when it may be written.
std::optional<RescueCopyError> refuseOutput(const std::filesystem::path& path, OutputKind kind,
                                            const Volume& source);

using RescueProgressHandler = std::function<void(const RescueCopyProgress&)>;

// The state of a file on the device as the copy run needs it: the device's one status record.
using RescueSourceStatus = DeviceFileStatus;

// Every call the copy run makes on the device's side: the system's by default, replaced by tests
// that inject the faults of a failing disk. Errors are errno values.
class RescueSourceAccess {
public:
    virtual ~RescueSourceAccess() = default;
    // Opens the file on the volume read-only without blocking (a FIFO or device node never
    // stalls the run) and without updating its access time where allowed; closed when dropped.
    [[nodiscard]] virtual tl::expected<DeviceFile, int> open(const Volume& volume,
                                                             const std::string& path) const;
    // 0, or errno.
    virtual int status(const DeviceFile& file, RescueSourceStatus& status) const;
    // Reads up to size bytes at offset: the count (0 at the end of the file), or -errno.
    virtual std::int64_t readAt(const DeviceFile& file, std::uint8_t* buffer, std::size_t size,
                                std::int64_t offset) const;
    // Whether the volume is still the one the run started on: 0, ENODEV, or the errno of asking.
    virtual int stillThere(const Volume& volume) const;
    // Waits about seconds, returning early once stop() says so.
    virtual void pause(double seconds, const std::function<bool()>& stop) const;
    // A monotonic clock, in seconds.
    virtual double now() const;
    // Whether whole ranges may be copied inside the kernel instead of through readAt; only the
    // system's own access may.
    virtual bool copiesInKernel() const { return true; }

    static const RescueSourceAccess& system();
};

struct RescueCopyOptions {
    // Keep what can be read of a file that stays unreadable, zero-filled where it is not, under
    // "Damaged/".
    bool salvage = false;
    // Set (from another thread or a signal handler) to stop the run at the next read.
    const std::atomic<bool>* cancelled = nullptr;
    // The device's side of the run; the system's when null.
    const RescueSourceAccess* source = nullptr;
    // Told the whole run's bytes once planning is done, then as they are copied (at most four
    // times a second), and once when the last file is copied.
    std::function<void(const RescueByteProgress&)> bytes;
    // Also save the rescued tracks' listening history in "History/" (a table of every track's,
    // and the plays since the last sync as a scrobbler log), after the playlists.
    bool history = false;
    // Write each copy's rating and play count into its own tags before it gets its name (MP3
    // and MP4 files; others are copied as they are and counted).
    bool historyTags = false;
    // Write a cover.jpg from the device's artwork into each album folder of the rescue (left to
    // the engine, which reads the artwork database).
    bool covers = false;
    // What else the iPod holds, after the tracks (left to the engine): the photos of its photo
    // database in "Photos/<album>/", the voice memos in "Recordings/", and the notes, contacts
    // and calendars in "Notes/", "Contacts/" and "Calendars/".
    bool photos = false;
    bool recordings = false;
    bool notes = false;
    // Also write a library file for other music players at the destination's root, describing
    // the tracks there (left to the engine).
    bool libraryFile = false;
};

// Stateless: each run keeps its bookkeeping to itself.
class RescueFileCopy {
public:
    // Called synchronously on the calling thread; progress is called before each step and after
    // it. A file that cannot be read off the device is tried again (kRescueReadRetries times,
    // with growing pauses, from where its read failed) and then skipped as unreadable: the run
    // goes on and reports it. A failure at the destination, the device going away or a cancel
    // stops the run after the current item's first event; files copied before it stay, nothing
    // is rolled back, and no partial file is left at a final name.
    [[nodiscard]] tl::expected<RescueCopyResult, RescueCopyError> copy(
        const std::vector<IPodDeviceCatalogTrack>& tracks,
        const std::vector<IPodDeviceCatalogPlaylist>& playlists, const Volume& volume,
        const std::filesystem::path& destinationRoot, const RescueProgressHandler& progress,
        const RescueCopyOptions& options = {}) const;
};

// The ids of the tracks a copy would find missing on the volume (no usable path in the database,
// or no file there), in track order. Looks up the files as planItems does, copies nothing.
std::vector<std::int64_t> tracksMissingOnVolume(const std::vector<IPodDeviceCatalogTrack>& tracks,
                                                const Volume& volume);

namespace history_output {
class TaggedCopies;
}

// One PlannedItem per track, in track order. A file already at a track's path counts as its
// copy only when it is a regular file of the source's size with the source's modification time
// or the same bytes; anything else there makes the track take the next numbered name.
// Planning stops early, with the items planned so far, once cancelled says so (checked before
// each track's lookups). A copy an earlier run tagged counts as the track's when the record of
// tagged copies names it with the source's size and time and the file still has its size and
// that time.
std::vector<PlannedItem> planItems(const std::vector<IPodDeviceCatalogTrack>& tracks,
                                   const Volume& volume,
                                   const std::filesystem::path& destinationRoot,
                                   const std::atomic<bool>* cancelled = nullptr,
                                   const history_output::TaggedCopies* tagged = nullptr);

// Copies source to target through a temporary file in the target's folder, keeping the source's
// modification time and flushing the data to the disk; the target name appears only once the
// copy is complete, and never replaces anything (EEXIST when something appeared there
// meanwhile). A source that cannot be read fails like a destination would, without retries.
tl::expected<void, RescueCopyError> copyFileNoReplace(const Volume& volume,
                                                      const std::filesystem::path& source,
                                                      const std::filesystem::path& target);

// Playlist export: the files to write, collected once before any is written. A playlist whose
// exact text already stands at its name or a numbered name is left out.
std::vector<PlaylistWrite> collectPlaylistWrites(
    const std::vector<IPodDeviceCatalogPlaylist>& playlists,
    const std::unordered_map<std::int64_t, std::string>& destinationPathByTrackID,
    const std::filesystem::path& destinationRoot, UsedRelativePaths& used);

// "#EXTM3U" and one "../"-prefixed line per entry, every line ending in one line feed, UTF-8
// without a byte-order mark.
std::string playlistText(const PlaylistWrite& entry);

tl::expected<void, RescueCopyError> writePlaylist(const PlaylistWrite& entry,
                                                  const std::filesystem::path& destinationRoot);

}  // namespace lumenor
