// The shared Unicode text services.
#include "core/text/text.hpp"

#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>

namespace lumenor::text {
namespace {

// Checks the text helpers on small inputs with known answers: trimming, case mapping, decoding,
// and prefix and search functions. Decoders are expected to give a result that tests false on
// malformed input, not a partial string. One test compares a whole range of code points against
// ICU instead.
TEST(TextTest, TrimmingClasses) {
    // U+3000 is a separator, U+0085 a newline, U+200B (zero width space) is neither.
    EXPECT_EQ(trimWhitespaceAndNewlines("\u3000\t\n Name \r\u0085\u2028"), "Name");
    EXPECT_EQ(trimWhitespaceAndNewlines("\u200BName"), "\u200BName");
    // The newline is outside this class, so trimming from the right stops at it.
    EXPECT_EQ(trimWhitespace(" \tName\n "), "Name\n");
    EXPECT_EQ(trimWhitespaceAndNewlines("   "), "");
    // The explicit length keeps the embedded NULs in the input; the one between b and c must
    // survive.
    EXPECT_EQ(trimNul(std::string("\0ab\0c\0\0", 7)), std::string("ab\0c", 4));
}

TEST(TextTest, RegexSpaceClassAgreesWithICU) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RegexPattern* pattern = icu::RegexPattern::compile(u"\\s", 0, status);
    ASSERT_TRUE(U_SUCCESS(status));
    for (UChar32 c = 0; c <= 0x3000; ++c) {
        const icu::UnicodeString one(c);
        // The matcher refers to both the pattern and the string, so both must outlive it.
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(one, status));
        const bool icuMatches = matcher->matches(status);
        // ICU's \s also covers U+000B and U+0085, which the rule's class leaves out.
        if (c == 0x0B || c == 0x85) continue;
        EXPECT_EQ(isRegexSpace(static_cast<char32_t>(c)), icuMatches) << c;
    }
    // The caller owns the compiled pattern, and by now every matcher using it is gone.
    delete pattern;
}

TEST(TextTest, FullCaseMapping) {
    EXPECT_EQ(toUpper("stra\u00DFe"), "STRASSE");
    EXPECT_EQ(toLower("\u0130"), "i\u0307");
    EXPECT_EQ(toLower("ABC.M4B"), "abc.m4b");
    EXPECT_EQ(caseFoldedComposed("Stra\u00DFe"), caseFoldedComposed("STRASSE"));
    EXPECT_EQ(caseFoldedComposed("Cafe\u0301"), caseFoldedComposed("CAF\u00C9"));
}

TEST(TextTest, UTF16LittleEndian) {
    // The last four bytes are the surrogate pair D83D DE00, low byte first, which encodes U+1F600.
    const std::vector<std::uint8_t> hello = {'H', 0, 'i', 0, 0x3D, 0xD8, 0x00, 0xDE};
    EXPECT_EQ(decodeUTF16LE(hello), "Hi\U0001F600");
    const std::vector<std::uint8_t> lone = {0x3D, 0xD8, 'a', 0};
    EXPECT_FALSE(decodeUTF16LE(lone));
    const std::vector<std::uint8_t> odd = {'a', 0, 'b'};
    EXPECT_FALSE(decodeUTF16LE(odd));
}

TEST(TextTest, PercentDecoding) {
    EXPECT_EQ(percentDecode("A%20B%C3%A9"), "A B\u00E9");
    EXPECT_FALSE(percentDecode("100%"));
    EXPECT_FALSE(percentDecode("%zz"));
    EXPECT_FALSE(percentDecode("%FF"));  // not UTF-8
}

TEST(TextTest, CharactersAndFormatting) {
    EXPECT_EQ(dropFirstCharacters("e\u0301xyz", 1), "xyz");
    EXPECT_TRUE(hasCharacterPrefix("./a", "./"));
    // The accent joins the slash into one character, so the text no longer begins with "./".
    EXPECT_FALSE(hasCharacterPrefix("./\u0301a", "./"));
    // The accented letter needs two bytes, and only one is left.
    EXPECT_EQ(prefixFittingBytes("ab\u00E9", 3), "ab");
    EXPECT_EQ(zeroPadded2(7), "07");
    EXPECT_EQ(zeroPadded2(123), "123");
    EXPECT_EQ(zeroPadded2(-3), "-3");
    EXPECT_EQ(zeroPadded2(0), "00");
    std::size_t length = 0;
    EXPECT_EQ(findIgnoringCase("x/IPOD_control/music/F", "iPod_Control/Music/", &length), 2u);
    EXPECT_EQ(length, 19u);
    EXPECT_FALSE(findIgnoringCase("iPod_Control/Musi", "iPod_Control/Music/", &length));
}

}  // namespace
}  // namespace lumenor::text
