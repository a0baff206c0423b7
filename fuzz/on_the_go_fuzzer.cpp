// Fuzzes the On-The-Go playlist files: the first byte sets how many tracks the database holds,
// the rest is the file; every index read names a track, whatever the file says.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/itunesdb/on_the_go.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::int64_t tracks = data[0];
    const auto list =
        lumenor::parseOnTheGo(std::span(data + 1, size - 1), tracks, "OTGPlaylistInfo");
    for (const auto index : list.indices) {
        if (index < 0 || index >= tracks) std::abort();
    }
    return 0;
}
