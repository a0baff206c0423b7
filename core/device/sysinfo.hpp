// The identity files an iPod keeps in iPod_Control/Device: SysInfo, plain "Key: value" lines,
// and SysInfoExtended, an XML property list. Both are evidence, not truth: often missing,
// written by hand, or left over from another device. Bad input gives a reason, never a crash.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace lumenor {

// The most of either file that is read; a larger file is read only this far.
inline constexpr std::size_t kSysInfoReadCap = 256 * 1024;

// The keys and values of a SysInfo text: each line split at its first colon, both sides
// trimmed; lines without a colon are skipped. Fails, with the reason, on text that is empty,
// holds NUL bytes or is not UTF-8, or has no key at all.
[[nodiscard]] tl::expected<std::map<std::string, std::string>, std::string> parseSysInfo(
    std::string_view text);

// The string, integer and boolean values of the top-level dictionary of a SysInfoExtended
// property list (integers and booleans as their text; nested values are skipped). Fails, with
// the reason, on text that is not a property list with a top-level dictionary.
[[nodiscard]] tl::expected<std::map<std::string, std::string>, std::string> parseSysInfoExtended(
    std::string_view text);

}  // namespace lumenor
