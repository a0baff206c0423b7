// Unicode text services on ICU.
#include "core/text/text.hpp"

#include <charconv>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

// ICU's UTF-8/UTF-16 macros expand to C casts and mixed-sign arithmetic.
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wconversion"

namespace lumenor::text {
namespace {

// Classifies code points and trims, changes case, normalizes, searches, splits and decodes text,
// mostly as UTF-8. The byte loops use ICU's U8 macros; where these decode, an ill-formed sequence
// comes out as a negative code point, and the calling function chooses whether to stop, fail or
// put U+FFFD in its place. Case mapping and normalization convert to UTF-16 and back, with a
// shortcut for plain ASCII. The functions that count or cut at characters rely on
// graphemeClusters, whose views point into the caller's text. The only state kept between calls is
// the prototype break iterator.
bool isSeparator(char32_t c) {
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & U_GC_Z_MASK) != 0;
}

// ICU replaces ill-formed sequences with U+FFFD here, so text that goes through toICU and fromICU
// comes out as valid UTF-8 but may differ from its input even where no mapping applied.
icu::UnicodeString toICU(std::string_view s) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
}

std::string fromICU(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Moves begin forward and end backward one whole code point at a time, so a multibyte character is
// removed entirely or kept entirely. Text made up only of trimmable characters leaves begin equal
// to end and gives an empty string.
template <typename Predicate>
std::string trimIf(std::string_view s, Predicate shouldTrim) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    while (begin < end) {
        auto i = static_cast<std::int32_t>(begin);
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // An ill-formed sequence ends the trimming on this side and stays in the result; it is
        // never taken for white space.
        if (c < 0 || !shouldTrim(static_cast<char32_t>(c))) break;
        begin = static_cast<std::size_t>(i);
    }
    while (end > begin) {
        auto i = static_cast<std::int32_t>(end);
        UChar32 c = 0;
        // The lower bound is begin rather than 0, so stepping back cannot enter what the first
        // loop already removed.
        U8_PREV(bytes, static_cast<std::int32_t>(begin), i, c);
        if (c < 0 || !shouldTrim(static_cast<char32_t>(c))) break;
        end = static_cast<std::size_t>(i);
    }
    return std::string(s.substr(begin, end - begin));
}

// The root-locale character break iterator; one per call because ICU iterators are not
// thread-safe, cloned from a shared prototype because creating one from rules is slow.
std::unique_ptr<icu::BreakIterator> characterBreakIterator() {
    // Built on the first call; C++ makes the initialization of a local static thread-safe. A
    // failure is kept as null, so later calls return null too and graphemeClusters takes its code
    // point path.
    static const std::unique_ptr<icu::BreakIterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    if (!prototype) return nullptr;
    return std::unique_ptr<icu::BreakIterator>(prototype->clone());
}

bool isASCII(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

// Tab through carriage return, U+0085 and every separator category, so U+2028 and U+2029 count
// here though isWhitespace refuses them.
bool isWhitespaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || isSeparator(c);
}

// Tab and the space separators (Zs) only: trimWhitespace therefore stops at a line break and keeps
// it.
bool isWhitespace(char32_t c) {
    return c == 0x09 || (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_ZS_MASK) != 0;
}

// Narrower than isWhitespaceOrNewline: vertical tab (0x0B) and U+0085 are left out, so the two
// cannot stand in for each other.
bool isRegexSpace(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || isSeparator(c);
}

// The mask covers decimal digits, letter numbers and other numbers, so "½" and "Ⅷ" pass as well as
// "7".
bool isNumberCharacter(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

bool isValidUTF8(std::string_view s) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT also refuses overlong forms and encoded surrogates, not just stray or cut-off
        // bytes. Empty text never gets here and is valid.
        if (c < 0) return false;
    }
    return true;
}

void appendCodePoint(std::string& out, char32_t c) {
    char buffer[4];
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), length, 4, static_cast<UChar32>(c), error);
    // Set for surrogates and for values above U+10FFFF, which have no UTF-8 form; U+FFFD is
    // written instead, so the output stays well formed whatever c is.
    if (error) {
        out += "\xEF\xBF\xBD";
        return;
    }
    out.append(buffer, static_cast<std::size_t>(length));
}

std::string decodeUTF8Lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Only a first guess: one bad byte becomes the three bytes of U+FFFD, so the result can
    // outgrow its input.
    out.reserve(bytes.size());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes.data(), i, length, c);
        appendCodePoint(out, c < 0 ? 0xFFFD : static_cast<char32_t>(c));
    }
    return out;
}

std::u32string codePoints(std::string_view s) {
    std::u32string out;
    // An upper bound, since each code point takes at least one byte.
    out.reserve(s.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

std::string fromCodePoints(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char32_t c : s) appendCodePoint(out, c);
    return out;
}

std::string trimWhitespaceAndNewlines(std::string_view s) {
    return trimIf(s, isWhitespaceOrNewline);
}

std::string trimWhitespace(std::string_view s) {
    return trimIf(s, isWhitespace);
}

// Compares single bytes. An ASCII c cannot match inside a multibyte character, whose bytes are all
// 0x80 or above.
std::string trimCharacter(std::string_view s, char c) {
    const auto begin = s.find_first_not_of(c);
    // Text that is empty or holds nothing but c ends here, so the search from the end below always
    // finds a byte.
    if (begin == std::string_view::npos) return {};
    const auto end = s.find_last_not_of(c);
    return std::string(s.substr(begin, end - begin + 1));
}

// Strips both ends; a NUL between other characters stays.
std::string trimNul(std::string_view s) {
    return trimCharacter(s, '\0');
}

// The root locale keeps the result the same on every system: "I" becomes "i" even under a Turkish
// locale.
std::string toLower(std::string_view s) {
    if (isASCII(s)) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    auto u = toICU(s);
    u.toLower(icu::Locale::getRoot());
    return fromICU(u);
}

// Outside ASCII the full mapping may lengthen the text: "ß" becomes "SS".
std::string toUpper(std::string_view s) {
    if (isASCII(s)) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    }
    auto u = toICU(s);
    u.toUpper(icu::Locale::getRoot());
    return fromICU(u);
}

// Turns "e" followed by U+0301 into the single U+00E9, so that both spellings compare equal byte
// for byte. ASCII is already composed; if ICU fails, the text comes back unchanged.
std::string canonicallyComposed(std::string_view s) {
    if (isASCII(s)) return std::string(s);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(s);
    const auto composed = nfc->normalize(toICU(s), status);
    return U_SUCCESS(status) ? fromICU(composed) : std::string(s);
}

// Makes a key for comparing, not for display: full folding turns "ß" into "ss", so "Straße" and
// "STRASSE" both give "strasse". For ASCII, folding is the same as lowercasing.
std::string caseFoldedComposed(std::string_view s) {
    if (isASCII(s)) return toLower(s);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(s);
    // Decompose first so that folding sees every base letter, then fold, then compose.
    auto u = nfc->normalize(toICU(s), status);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    // Folding can leave sequences that are no longer composed, so the text is normalized once
    // more.
    const auto composed = nfc->normalize(u, status);
    return U_SUCCESS(status) ? fromICU(composed) : fromICU(u);
}

// Returns the byte offset of the first match. The match may be longer than the needle: the Kelvin
// sign U+212A folds to "k", so the needle "k" matches its three bytes and matchLength is 3. Cut
// the text by matchLength, not by the needle's size.
std::optional<std::size_t> findIgnoringCase(std::string_view s, std::string_view asciiNeedle,
                                            std::size_t* matchLength) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t i = start;
        std::size_t matched = 0;
        while (matched < asciiNeedle.size() && i < length) {
            UChar32 c = 0;
            U8_NEXT(bytes, i, length, c);
            const auto want =
                static_cast<UChar32>(static_cast<unsigned char>(asciiNeedle[matched]));
            if (c < 0 ||
                u_foldCase(c, U_FOLD_CASE_DEFAULT) != u_foldCase(want, U_FOLD_CASE_DEFAULT)) {
                break;
            }
            ++matched;
        }
        // False as well when the text ran out before the needle did.
        if (matched == asciiNeedle.size()) {
            if (matchLength != nullptr) *matchLength = static_cast<std::size_t>(i - start);
            return static_cast<std::size_t>(start);
        }
        // Steps a whole code point, so no attempt starts inside a character.
        U8_FWD_1(bytes, start, length);
    }
    return std::nullopt;
}

// Splits the text into what a reader sees as characters: "e" followed by U+0301 is one cluster of
// three bytes. The clusters follow each other without gaps and add up to s, which must outlive
// them.
std::vector<std::string_view> graphemeClusters(std::string_view s) {
    std::vector<std::string_view> clusters;
    if (s.empty()) return clusters;
    auto it = characterBreakIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, s.data(), static_cast<std::int64_t>(s.size()), &status);
    if (it == nullptr || U_FAILURE(status)) {
        utext_close(ut);
        // Without ICU's data every code point stands alone.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
        const auto length = static_cast<std::int32_t>(s.size());
        std::int32_t i = 0;
        while (i < length) {
            const auto from = i;
            U8_FWD_1(bytes, i, length);
            clusters.push_back(
                s.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(i - from)));
        }
        return clusters;
    }
    // Over a UTF-8 UText the iterator's positions are byte offsets, so they can cut s directly.
    it->setText(ut, status);
    std::int32_t previous = it->first();
    for (std::int32_t next = it->next(); next != icu::BreakIterator::DONE; next = it->next()) {
        clusters.push_back(s.substr(static_cast<std::size_t>(previous),
                                    static_cast<std::size_t>(next - previous)));
        previous = next;
    }
    utext_close(ut);
    return clusters;
}

std::string dropFirstCharacters(std::string_view s, std::size_t n) {
    if (n == 0) return std::string(s);
    // Only the first n + 1 clusters matter; scan a short head when the text is long.
    const auto clusters = graphemeClusters(s);
    // Past this check clusters[n] exists, and its start is the offset of the first character kept.
    if (clusters.size() <= n) return {};
    const auto offset = static_cast<std::size_t>(clusters[n].data() - s.data());
    return std::string(s.substr(offset));
}

// Starts with a plain byte comparison, so a composed and a decomposed spelling of the same prefix
// do not match.
bool hasCharacterPrefix(std::string_view s, std::string_view prefix) {
    if (!s.starts_with(prefix)) return false;
    if (s.size() == prefix.size()) return true;
    // An ASCII character other than LF after an ASCII prefix always starts a new character:
    // every extending mark is outside ASCII, and only CR LF joins two ASCII characters.
    const auto next = static_cast<unsigned char>(s[prefix.size()]);
    if (isASCII(prefix) && next < 0x80 && !(prefix.back() == '\r' && next == '\n')) return true;
    // The prefix must end on a character boundary: "./" does not begin "./\u0301".
    const auto clusters = graphemeClusters(s);
    std::size_t consumed = 0;
    for (const auto cluster : clusters) {
        consumed += cluster.size();
        if (consumed == prefix.size()) return true;
        // The prefix ends inside a cluster: for "e" against "e" followed by U+0301, the first
        // cluster takes 3 bytes, more than 1, and the answer is no.
        if (consumed > prefix.size()) return false;
    }
    return false;
}

// Cuts only between characters: "abé" with a composed "é" takes 4 bytes, so a limit of 3 gives
// "ab". The result is empty when even the first character is too large.
std::string_view prefixFittingBytes(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    std::size_t fitting = 0;
    for (const auto cluster : graphemeClusters(s)) {
        if (fitting + cluster.size() > maxBytes) break;
        fitting += cluster.size();
    }
    return s.substr(0, fitting);
}

// Strict, unlike decodeUTF8Lossy: an odd byte count or an unpaired surrogate gives nullopt. A
// leading byte order mark is kept as U+FEFF.
std::optional<std::string> decodeUTF16LE(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    const std::size_t units = bytes.size() / 2;
    // Each unit takes at most three bytes of UTF-8 (a surrogate pair, two units, takes four).
    std::string out(units * 3, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    auto unitAt = [&](std::size_t k) {
        // Puts the low byte first by arithmetic, so the host's byte order does not matter. The
        // bytes E9 00 give 0x00E9, written below as C3 A9.
        return static_cast<char16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
    };
    for (std::size_t k = 0; k < units; ++k) {
        const char16_t u = unitAt(k);
        if (u < 0x80) {
            *o++ = static_cast<unsigned char>(u);
        } else if (u < 0x800) {
            *o++ = static_cast<unsigned char>(0xC0 | (u >> 6));
            *o++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
        } else if (U16_IS_LEAD(u)) {
            if (k + 1 >= units || !U16_IS_TRAIL(unitAt(k + 1))) return std::nullopt;
            const auto c = static_cast<char32_t>(U16_GET_SUPPLEMENTARY(u, unitAt(k + 1)));
            // The pair used two units; without this step its second half would be read again and
            // refused as unpaired.
            ++k;
            *o++ = static_cast<unsigned char>(0xF0 | (c >> 18));
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (U16_IS_TRAIL(u)) {
            return std::nullopt;
        } else {
            *o++ = static_cast<unsigned char>(0xE0 | (u >> 12));
            *o++ = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
        }
    }
    // Cuts off the unused end of the worst-case buffer.
    out.resize(static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(out.data())));
    return out;
}

// "%41" gives 4 * 16 + 1 = 65, "A". A "+" stays a plus sign.
std::optional<std::string> percentDecode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (s.find('%') == std::string_view::npos) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // Both digits must lie within the text: "%4" has i + 2 equal to its size and is refused.
        if (i + 2 >= s.size()) return std::nullopt;
        const int high = hex(s[i + 1]);
        const int low = hex(s[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Checked on the finished text because a character may span several escapes, as "%C3%A9" does
    // for "é".
    if (!isValidUTF8(out)) return std::nullopt;
    return out;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t position = 0;
    while (true) {
        const auto found = s.find(from, position);
        if (found == std::string_view::npos) break;
        out.append(s.substr(position, found - position));
        out.append(to);
        // Continues behind the match in s, so the inserted text is never searched: replacing "a"
        // with "aa" ends normally.
        position = found + from.size();
    }
    out.append(s.substr(position));
    return out;
}

std::string zeroPadded2(std::int64_t value) {
    // Room for the longest int64 value, 20 characters with its sign, so the conversion cannot
    // fail.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string digits(buffer, result.ptr);
    // Pads to a minimum and never shortens: 7 gives "07", 123 stays "123". A minus sign counts as
    // a character, so -5 stays "-5".
    if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
    return digits;
}

}  // namespace lumenor::text
