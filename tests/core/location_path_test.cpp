// Location path normalization.
#include "core/itunesdb/location_path.hpp"

#include <gtest/gtest.h>

namespace lumenor {
namespace {

struct KeyCase {
    const char* raw;
    std::optional<std::string> key;
};

TEST(LocationPathTest, NormalizedKeys) {
    const KeyCase cases[] = {
        {":iPod_Control:Music:F00:ABCD.mp3", "iPod_Control/Music/F00/ABCD.mp3"},
        {":iPod_Control:Music:f12:ABCD.mp3", "iPod_Control/Music/F12/ABCD.mp3"},
        {"iPod_Control/Music/F03/A%20B.m4a", "iPod_Control/Music/F03/A B.m4a"},
        {":ipod_control:music:F00:ABCD.mp3", std::nullopt},
        {":Music:F00:ABCD.mp3", std::nullopt},
        {"", std::nullopt},
        {"././iPod_Control/Music/F01/x.mp3", "iPod_Control/Music/F01/x.mp3"},
        {"  :iPod_Control:Music:F01:x.mp3\t", "iPod_Control/Music/F01/x.mp3"},
        {"\\iPod_Control\\Music\\f07\\x.mp3", "iPod_Control/Music/F07/x.mp3"},
        {"::iPod_Control::Music:F01:x.mp3", "iPod_Control/Music/F01/x.mp3"},
        {":iPod_Control:Music:fA1:x.mp3", "iPod_Control/Music/fA1/x.mp3"},  // letter, digit
        {":iPod_Control:Music:f1:x.mp3", "iPod_Control/Music/f1/x.mp3"},    // one digit, "/"
        {":iPod_Control:Music:f1", "iPod_Control/Music/f1"},                // short tail
        {":iPod_Control:Music:f\u0661\u0662:x", "iPod_Control/Music/F\u0661\u0662/x"},  // Nd
        {"100%:iPod_Control:Music:f01:x.mp3", std::nullopt},  // kept undecoded
        {"x/iPOD_CONTROL/MUSIC/f01/y", std::nullopt},  // found ignoring case, not at the front
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linkageKeyBreakdown(c.raw).normalizedKey, c.key) << c.raw;
    }
}

TEST(LocationPathTest, Stages) {
    const auto b = linkageKeyBreakdown("%zz :a:b");
    EXPECT_EQ(b.rawLocationPath, "%zz :a:b");
    EXPECT_EQ(b.afterBasics, "%zz :a:b");  // undecodable escape: the raw text goes on
    EXPECT_EQ(b.afterColonConversion, "%zz /a/b");
    const auto spaces = linkageKeyBreakdown("  :iPod_Control:x");
    EXPECT_EQ(spaces.afterBasics, ":iPod_Control:x");
    EXPECT_EQ(spaces.afterColonConversion, "iPod_Control/x");
    // Line breaks are not trimmed, so the key does not begin with the music folder.
    const auto lineBreak = linkageKeyBreakdown("\n:iPod_Control:Music:F00:a");
    EXPECT_EQ(lineBreak.afterBasics, "\n:iPod_Control:Music:F00:a");
    EXPECT_FALSE(lineBreak.normalizedKey);
    EXPECT_EQ(linkageKeyBreakdown("").afterBasics, "");
    // The head keeps the case it was found in.
    EXPECT_EQ(canonicalMusicFolder("iPod_Control/MUSIC/f01/a"), "iPod_Control/MUSIC/F01/a");
}

}  // namespace
}  // namespace lumenor
