// Turns a track location as an iTunesDB states it (":iPod_Control:Music:F00:ABCD.mp3") into the
// "/"-separated path relative to the volume root by which the copy engine finds the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumenor {

// The stages of one normalization, kept for diagnosis.
struct LinkageKeyBreakdown {
    std::string rawLocationPath;
    std::string afterBasics;           // percent decoding, "\" to "/", leading "./" and "/", "//"
    std::string afterColonConversion;  // ":" to "/", separators cleaned again
    std::optional<std::string> normalizedKey;  // present only when it begins "iPod_Control/"
    bool operator==(const LinkageKeyBreakdown&) const = default;
};

// Never fails; a location that leads nowhere usable has no normalizedKey.
LinkageKeyBreakdown linkageKeyBreakdown(std::string_view locationPath);

// The music-folder step: an "f" directly after "iPod_Control/Music/" (found ignoring case)
// becomes "F" when two number characters follow it; nothing else changes.
std::string canonicalMusicFolder(std::string_view path);

}  // namespace lumenor
