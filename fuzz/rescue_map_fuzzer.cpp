// Fuzzes the rescue map reader and what its answers say of ranges of the image.
#include <cstdint>
#include <limits>
#include <string_view>

#include "core/image/rescue_map.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto map = lumenor::image::RescueMap::parse(text);
    if (!map) return 0;
    const auto end = map->extent();
    (void)map->unreadBytesIn(0, end);
    (void)map->unreadUntil(end / 2);
    (void)map->firstUnreadIn(end / 3, end - end / 3);
    map->endAt(end / 2);
    (void)map->unreadBytesIn(end / 4, end / 2);
    return 0;
}
