// Fuzzes the compressed path with arbitrary database content: the input's root header is kept,
// marked compressed, and the rest of the input is deflated behind it, so the expansion always
// succeeds and the analysis sees whatever the fuzzer wrote.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <zlib.h>

#include "core/itunesdb/itunesdb_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 16) return 0;
    const std::uint32_t declared =
        static_cast<std::uint32_t>(data[4]) | (static_cast<std::uint32_t>(data[5]) << 8) |
        (static_cast<std::uint32_t>(data[6]) << 16) | (static_cast<std::uint32_t>(data[7]) << 24);
    const std::size_t header = std::clamp<std::size_t>(declared, 16, size);
    std::vector<std::uint8_t> file(data, data + header);
    file[0] = 'm';
    file[1] = 'h';
    file[2] = 'b';
    file[3] = 'd';
    file[4] = static_cast<std::uint8_t>(header);
    file[5] = static_cast<std::uint8_t>(header >> 8);
    file[6] = static_cast<std::uint8_t>(header >> 16);
    file[7] = static_cast<std::uint8_t>(header >> 24);
    file[12] = 2;
    file[13] = file[14] = file[15] = 0;
    uLongf bound = compressBound(static_cast<uLong>(size - header));
    std::vector<std::uint8_t> body(bound);
    if (compress2(body.data(), &bound, data + header, static_cast<uLong>(size - header), 1) !=
        Z_OK) {
        return 0;
    }
    file.insert(file.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(bound));
    (void)lumenor::buildITunesDBCatalog(file, "fuzz");
    return 0;
}
