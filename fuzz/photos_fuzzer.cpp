// Fuzzes the photo database's parser (the artwork format with albums), the albums a rescue makes
// of it, and the decoding of every picture it finds against bytes of the size it names: nothing
// read outside either, whatever the database says.
#include <cstdint>
#include <span>
#include <vector>

#include "core/artwork/picture.hpp"
#include "core/rescue/photos.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto db = lumenor::artwork::parseArtworkDB(std::span(data, size), "Photo Database");
    if (!db) return 0;
    (void)lumenor::photos::albumsOf(*db);
    for (const auto& image : db->images) {
        for (const auto& thumbnail : image.thumbnails) {
            if (thumbnail.size <= 0 || thumbnail.size > (1 << 20)) continue;
            const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(thumbnail.size), 0x5a);
            (void)lumenor::artwork::decode(pixels, thumbnail);
        }
    }
    return 0;
}
