// Rescue maps as GNU ddrescue writes them, and what they say of a range of the image.
#include <gtest/gtest.h>

#include "core/image/rescue_map.hpp"

namespace lumenor::image {
namespace {

// Four statuses other than "+" count as unread. The "-" and "/" rows touch and become one range of
// 0x200 + 0x400 = 0x600 bytes; "*" and "?" likewise give 0x200 + 0x100000. The last row checks
// decimal numbers and a CRLF ending, and the hole before it is not reported as unread.
TEST(RescueMapTest, ReadsWhatDdrescueWritesAndMergesWhatWasNeverRead) {
    const auto map = RescueMap::parse(
        "# Mapfile. Created by GNU ddrescue version 1.27\n"
        "# Command line: ddrescue -d /dev/sdb ipod.img ipod.map\n"
        "# current_pos  current_status  current_pass\n"
        "0x00120000     +               1\n"
        "#      pos        size  status\n"
        "0x00000000  0x00010000  +\n"
        "0x00010000  0x00000200  -\n"
        "0x00010200  0x00000400  /\n"
        "0x00010600  0x00001000  +\n"
        "0x00011600  0x00000200  *\n"
        "0x00011800  0x00100000  ?  # never tried\n"
        "4591616     512         +\r\n");
    ASSERT_TRUE(map) << map.error();
    const std::vector<RescueMap::Range> unread{{0x10000, 0x600}, {0x11600, 0x100200}};
    EXPECT_EQ(map->unread(), unread);
    EXPECT_EQ(map->unreadBytesIn(0, 0x10000), 0);
    // The range ends at 0x10100, so it overlaps the first gap by 0x100 bytes.
    EXPECT_EQ(map->unreadBytesIn(0xFF00, 0x200), 0x100);
    // The range runs to 0x12100: 0x500 bytes are left of the first gap, and 0xB00 fall in the
    // second.
    EXPECT_EQ(map->unreadBytesIn(0x10100, 0x2000), 0x500 + 0xB00);
    EXPECT_EQ(map->unreadUntil(0x10100), 0x10600);
    // Ends are exclusive, so 0x10600 is already readable and is returned as it is.
    EXPECT_EQ(map->unreadUntil(0x10600), 0x10600);
    EXPECT_EQ(map->firstUnreadIn(0xF000, 0x2000), 0x10000);
    // With nothing unread in the range, the answer is the range's end, 0x10600 + 0x100.
    EXPECT_EQ(map->firstUnreadIn(0x10600, 0x100), 0x10700);
    EXPECT_EQ(map->firstUnreadIn(0x10300, 0x100), 0x10300);
}

// A number too large to hold gets the same message as one with a stray letter, while a position
// that fits but overflows once its size is added has a message of its own.
TEST(RescueMapTest, RefusesWhatIsNoRescueMapByItsLine) {
    struct Case {
        const char* text;
        const char* says;
    };
    for (const auto& c : {
             Case{"", "it holds no status line"},
             Case{"hello world\n", "line 1 is not the status line"},
             Case{"0x0 + 1\n0x0 0x200\n", "line 2 does not hold a position, a size and a status"},
             Case{"0x0 + 1\n0x0 0x2g0 -\n", "line 2 holds a position or size that is not a number"},
             Case{"0x0 + 1\n0x0 0x200 x\n", "line 2 holds a status that is none of"},
             Case{"0x0 + 1\n0x7fffffffffffffff 0x10 -\n", "line 2 runs past the largest"},
             Case{"0x0 + 1\n0xffffffffffffffffff 0x10 -\n", "line 2 holds a position or size"},
         }) {
        SCOPED_TRACE(c.text);
        const auto map = RescueMap::parse(c.text);
        ASSERT_FALSE(map);
        // The expected texts are fragments, so they are searched for and not compared whole.
        EXPECT_NE(map.error().find(c.says), std::string::npos) << map.error();
    }
    // A file that cannot be opened is reported with its path and the system's reason, and no line
    // number.
    const auto missing = RescueMap::read("/nonexistent/ipod.map");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "The rescue map /nonexistent/ipod.map cannot be used: No such file or directory.");
}

}  // namespace
}  // namespace lumenor::image
