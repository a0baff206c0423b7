// Fuzzes the MP4 box walk that finds each track's handler type in a moov box's payload.
#include <cstdint>

#include "core/filetags/mp4_handlers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& handler : lumenor::mp4TrackHandlers(std::span<const std::uint8_t>(data, size))) {
        if (handler.size() != 4) __builtin_trap();
    }
    return 0;
}
