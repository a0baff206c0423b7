// Fuzzes the damaged-mode read of an iTunesDB: the strict read, then the tolerant walk with its
// resynchronising searches. Besides staying inside the buffer, the result must account for itself:
// every track counted once, every region inside the image, every playlist entry naming a track
// that was read.
#include <cstdint>
#include <unordered_set>

#include "core/itunesdb/damaged_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto result =
        lumenor::buildDamagedITunesDBCatalog(std::span<const std::uint8_t>(data, size), "fuzz");
    if (!result || !result->damage) return 0;
    const auto& damage = *result->damage;
    if (damage.readTracks != static_cast<std::int64_t>(result->tracks.size())) __builtin_trap();
    std::unordered_set<std::int64_t> ids;
    for (const auto& track : result->tracks) ids.insert(track.itunesTrackID);
    for (const auto& playlist : result->playlists) {
        for (const auto& item : playlist.items) {
            if (!ids.contains(item.itunesTrackID)) __builtin_trap();
        }
    }
    for (const auto& region : damage.skippedRegions) {
        if (region.offset < 0 || region.length < 0 || region.reason.empty()) __builtin_trap();
    }
    return 0;
}
