// Unicode text services shared by the whole core, all on ICU: character classes, trimming, case
// mapping, normalization, grapheme clusters, UTF-16 decoding and percent decoding. Text is UTF-8
// in std::string everywhere; functions that take text accept any bytes and treat invalid UTF-8
// sequences as U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumenor::text {

// --- Character classes (one code point each) ---

// The whitespace-and-newlines class: every Unicode separator (Z), U+0009..U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t c);
// The whitespace class without line breaks: space separators (Zs) and tab.
bool isWhitespace(char32_t c);
// The class of the regular expression \s: tab, line feed, form feed, carriage return and Z.
bool isRegexSpace(char32_t c);
// A character Unicode classes as a number (Nd, Nl, No), not only 0 to 9.
bool isNumberCharacter(char32_t c);

// --- UTF-8 helpers ---

bool isValidUTF8(std::string_view s);
// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with U+FFFD.
std::string decodeUTF8Lossy(std::span<const std::uint8_t> bytes);
// The code points of s (invalid sequences as U+FFFD).
std::u32string codePoints(std::string_view s);
std::string fromCodePoints(std::u32string_view s);
void appendCodePoint(std::string& out, char32_t c);

// --- Trimming ---

std::string trimWhitespaceAndNewlines(std::string_view s);
// Spaces and tabs only; line breaks stay.
std::string trimWhitespace(std::string_view s);
// Removes the given ASCII character from both ends.
std::string trimCharacter(std::string_view s, char c);
// Removes U+0000 from both ends.
std::string trimNul(std::string_view s);

// --- Case and normalization (full Unicode mappings, root locale) ---

std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
// Canonical composition (NFC).
std::string canonicallyComposed(std::string_view s);
// Full case folding followed by canonical composition: equal for texts that differ only in letter
// case or in canonically equivalent sequences.
std::string caseFoldedComposed(std::string_view s);
// Byte offset of the first occurrence of an ASCII needle in s, comparing each code point of s by
// its simple case folding; std::nullopt when there is none. The match's length in s is returned
// through matchLength.
std::optional<std::size_t> findIgnoringCase(std::string_view s, std::string_view asciiNeedle,
                                            std::size_t* matchLength);

// --- User-perceived characters (extended grapheme clusters) ---

std::vector<std::string_view> graphemeClusters(std::string_view s);
// s without its first n user-perceived characters (empty when it has fewer).
std::string dropFirstCharacters(std::string_view s, std::size_t n);
// Whether the first user-perceived characters of s spell prefix exactly.
bool hasCharacterPrefix(std::string_view s, std::string_view prefix);
// The longest prefix of s that ends on a user-perceived character boundary and holds at most
// maxBytes bytes.
std::string_view prefixFittingBytes(std::string_view s, std::size_t maxBytes);

// --- Decoding and formatting ---

// UTF-16 little-endian without byte-order-mark handling; fails on an odd byte count or an
// unpaired surrogate.
std::optional<std::string> decodeUTF16LE(std::span<const std::uint8_t> bytes);
// Decodes %XX escapes; fails when an escape is malformed or the decoded bytes are not UTF-8.
std::optional<std::string> percentDecode(std::string_view s);
// Every occurrence of from replaced by to, left to right, in one pass.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);
// The "%02d" format: at least two digits, zero-padded, a minus sign before negative numbers.
std::string zeroPadded2(std::int64_t value);

// --- Paths ---

// Calls visit(component) for each non-empty component of a "/"-separated path, in order, so
// that repeated, leading and trailing separators count for nothing.
template <typename Visit>
void forEachPathComponent(std::string_view path, Visit&& visit) {
    std::size_t start = 0;
    while (start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) visit(path.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace lumenor::text
