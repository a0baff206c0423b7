// Fuzzes the rescue map readers (the one a copy reads with, and the one an imaging goes on from)
// and what their answers say of ranges of the image.
#include <cstdint>
#include <limits>
#include <string_view>

#include "core/image/rescue_map.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The imaging's reader, for a disk of a few sizes: its blocks stay within the disk and
    // contiguous, and its text reads back as the same map.
    for (const std::int64_t disk : {std::int64_t{0}, std::int64_t{4096}, std::int64_t{1} << 40}) {
        auto imaging = lumenor::image::ImagingMap::parse(text, disk);
        if (!imaging) continue;
        std::int64_t at = 0;
        for (const auto& block : imaging->blocksIn(0, disk)) {
            if (block.start != at || block.size <= 0) __builtin_trap();
            at = block.end();
        }
        if (at != disk) __builtin_trap();
        imaging->mark(disk / 3, disk / 5, lumenor::image::ImagingMap::Status::badSector);
        const auto again = lumenor::image::ImagingMap::parse(imaging->text("fuzz", 0, 0), disk);
        if (!again || again->blocksIn(0, disk) != imaging->blocksIn(0, disk)) __builtin_trap();
    }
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
