// Fuzzes the whole catalog build of an iTunesDB file: expansion of a compressed body, the format
// analysis, the count check and the assembly of tracks and playlists.
#include <cstdint>

#include "core/itunesdb/itunesdb_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)lumenor::buildITunesDBCatalog(std::span<const std::uint8_t>(data, size), "fuzz");
    return 0;
}
