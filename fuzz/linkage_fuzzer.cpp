// Fuzzes location path normalization with arbitrary text (any bytes, valid UTF-8 or not).
#include <cstdint>
#include <string_view>

#include "core/itunesdb/location_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto breakdown = lumenor::linkageKeyBreakdown(text);
    if (breakdown.normalizedKey && !breakdown.normalizedKey->starts_with("iPod_Control/")) {
        __builtin_trap();
    }
    return 0;
}
