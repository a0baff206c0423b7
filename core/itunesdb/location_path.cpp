// Location path normalization.
#include "core/itunesdb/location_path.hpp"

#include <algorithm>

#include "core/text/text.hpp"

namespace lumenor {
namespace {

// Removes prefix from the front of text as often as it stands there as whole characters.
std::string dropLeading(std::string text, std::string_view prefix, bool repeat) {
    while (text::hasCharacterPrefix(text, prefix)) {
        text.erase(0, prefix.size());
        if (!repeat) break;
    }
    return text;
}

std::string collapseDoubleSlashes(std::string text) {
    while (text.find("//") != std::string::npos) text = text::replaceAll(text, "//", "/");
    return text;
}

bool isPlainASCIIHead(std::string_view tail) {
    if (tail.size() < 3) return false;
    const std::size_t n = std::min<std::size_t>(tail.size(), 4);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(tail[i]);
        if (c >= 0x80 || c == '\r' || c == '\n') return false;
    }
    return true;
}

bool isSingleNumberCharacter(std::string_view cluster) {
    const auto points = text::codePoints(cluster);
    return points.size() == 1 && text::isNumberCharacter(points[0]);
}

}  // namespace

std::string canonicalMusicFolder(std::string_view path) {
    std::size_t matchLength = 0;
    const auto found = text::findIgnoringCase(path, "iPod_Control/Music/", &matchLength);
    if (!found) return std::string(path);
    const std::string_view head = path.substr(0, *found + matchLength);
    const std::string_view tail = path.substr(*found + matchLength);
    std::string_view first, second, third;
    if (isPlainASCIIHead(tail)) {
        // Four ASCII bytes other than CR LF: each of the first three is a character of its own.
        first = tail.substr(0, 1);
        second = tail.substr(1, 1);
        third = tail.substr(2, 1);
    } else {
        // Only the first three characters matter; 64 bytes hold them unless they carry long runs
        // of combining marks, which disqualify them either way.
        const auto clusters =
            text::graphemeClusters(tail.substr(0, std::min<std::size_t>(tail.size(), 64)));
        if (clusters.size() < 3) return std::string(path);
        first = clusters[0];
        second = clusters[1];
        third = clusters[2];
    }
    if (text::toLower(first) != "f" || !isSingleNumberCharacter(second) ||
        !isSingleNumberCharacter(third)) {
        return std::string(path);
    }
    std::string result(head);
    result += 'F';
    result += tail.substr(first.size());
    return result;
}

LinkageKeyBreakdown linkageKeyBreakdown(std::string_view locationPath) {
    LinkageKeyBreakdown breakdown;
    breakdown.rawLocationPath = std::string(locationPath);

    std::string text = text::percentDecode(locationPath).value_or(std::string(locationPath));
    text = text::replaceAll(text, "\\", "/");
    text = dropLeading(std::move(text), "./", true);
    text = collapseDoubleSlashes(std::move(text));
    text = dropLeading(std::move(text), "/", false);
    text = text::trimWhitespace(text);
    breakdown.afterBasics = text;

    text = text::replaceAll(text, ":", "/");
    text = dropLeading(std::move(text), "/", true);
    text = collapseDoubleSlashes(std::move(text));
    breakdown.afterColonConversion = text;

    text = canonicalMusicFolder(text);
    if (text.starts_with("iPod_Control/")) breakdown.normalizedKey = std::move(text);
    return breakdown;
}

}  // namespace lumenor
