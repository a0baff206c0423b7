// The copy run: plans every track's destination and disposition, copies the files that are on
// the device and not yet at the destination, reports progress event by event, and writes the
// playlist files. Only the destination is ever written.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "core/catalog/catalog_model.hpp"
#include "core/rescue/naming.hpp"
#include "core/rescue/rescue_model.hpp"

namespace lumenor {

// The file-system failure that stopped a run: the system's error and the path it concerns.
struct RescueCopyError {
    std::error_code code;
    std::string operation;  // e.g. "copy", "create the folder", "write"
    std::string path;
    bool operator==(const RescueCopyError&) const = default;

    // "Could not <operation> <path>: <system message>"
    std::string description() const;
};

using RescueProgressHandler = std::function<void(const RescueCopyProgress&)>;

// Stateless: each run keeps its bookkeeping to itself.
class RescueFileCopy {
public:
    // Called synchronously on the calling thread; progress is called before each step and after
    // it. A failed run returns the error after the failing item's first event; files copied
    // before it stay, nothing is rolled back.
    [[nodiscard]] tl::expected<RescueCopyResult, RescueCopyError> copy(
        const std::vector<IPodDeviceCatalogTrack>& tracks,
        const std::vector<IPodDeviceCatalogPlaylist>& playlists,
        const std::filesystem::path& mountRootURL,
        const std::filesystem::path& destinationRootURL,
        const RescueProgressHandler& progress) const;
};

// One PlannedItem per track, in track order. A file already at a track's path counts as its
// copy only when it is a regular file of the source's size with the source's modification time
// or the same bytes; anything else there makes the track take the next numbered name.
std::vector<PlannedItem> planItems(const std::vector<IPodDeviceCatalogTrack>& tracks,
                                   const std::filesystem::path& volumeRoot,
                                   const std::filesystem::path& destinationRoot);

// Copies source to target through a temporary file in the target's folder, keeping the source's
// modification time; the target name appears only once the copy is complete, and never replaces
// anything (EEXIST when something appeared there meanwhile).
tl::expected<void, RescueCopyError> copyFileNoReplace(const std::filesystem::path& source,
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
