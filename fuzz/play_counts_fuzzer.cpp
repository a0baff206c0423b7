// Fuzzes the Play Counts parser and the merge of what it reads into a catalog's tracks: whatever
// the file says, entries stay inside it and every track gets at most one entry.
#include <cstdint>
#include <span>

#include "core/history/play_counts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto counts = lumenor::history::parsePlayCounts(std::span(data, size));
    std::vector<lumenor::IPodDeviceCatalogTrack> tracks(3);
    tracks[1].history = lumenor::TrackHistory{.rating = 40, .playCount = 1};
    std::optional<std::string> note;
    lumenor::history::mergePlayCounts(tracks, counts, note);
    if (counts.entries.size() != tracks.size() && !note) __builtin_trap();
    return 0;
}
