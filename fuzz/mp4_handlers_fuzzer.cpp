// Fuzzes the MP4 box walks over a moov box's payload: each track's handler type, and the movie's
// duration.
#include <cstdint>

#include "core/filetags/mp4_handlers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& handler :
         lumenor::mp4TrackHandlers(std::span<const std::uint8_t>(data, size))) {
        if (handler.size() != 4) __builtin_trap();
    }
    const auto duration = lumenor::mp4MovieDurationMs(std::span<const std::uint8_t>(data, size));
    if (duration && *duration < 0) __builtin_trap();
    return 0;
}
