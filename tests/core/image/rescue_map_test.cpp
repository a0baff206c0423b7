// Rescue maps as GNU ddrescue writes them, and what they say of a range of the image.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "core/image/rescue_map.hpp"

namespace lumenor::image {
namespace {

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
        "1120256     512         +\r\n");
    ASSERT_TRUE(map) << map.error();
    // What lies past the last block was never tried either.
    constexpr auto kLargest = std::numeric_limits<std::int64_t>::max();
    const std::vector<RescueMap::Range> unread{
        {0x10000, 0x600}, {0x11600, 0x100200}, {0x111A00, kLargest - 0x111A00}};
    EXPECT_EQ(map->unread(), unread);
    EXPECT_EQ(map->extent(), 0x111A00);
    EXPECT_EQ(map->unreadBytesIn(0x111800, 0x400), 0x200);
    EXPECT_EQ(map->unreadBytesIn(0, 0x10000), 0);
    EXPECT_EQ(map->unreadBytesIn(0xFF00, 0x200), 0x100);
    EXPECT_EQ(map->unreadBytesIn(0x10100, 0x2000), 0x500 + 0xB00);
    EXPECT_EQ(map->unreadUntil(0x10100), 0x10600);
    EXPECT_EQ(map->unreadUntil(0x10600), 0x10600);
    EXPECT_EQ(map->firstUnreadIn(0xF000, 0x2000), 0x10000);
    EXPECT_EQ(map->firstUnreadIn(0x10600, 0x100), 0x10700);
    EXPECT_EQ(map->firstUnreadIn(0x10300, 0x100), 0x10300);
}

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
             Case{"0x0 X 1\n0x0 0x200 +\n", "line 1 is not the status line"},
             // What ddrescue refuses as "Blocks are not contiguous": a gap, an overlap.
             Case{"0x0 + 1\n0x0 0x200 +\n0x400 0x200 +\n",
                  "line 3 does not start where the block before it ends"},
             Case{"0x0 + 1\n0x0 0x400 +\n0x200 0x400 +\n",
                  "line 3 does not start where the block before it ends"},
         }) {
        SCOPED_TRACE(c.text);
        const auto map = RescueMap::parse(c.text);
        ASSERT_FALSE(map);
        EXPECT_NE(map.error().find(c.says), std::string::npos) << map.error();
    }
    // Every phase ddrescue names on its status line is a map's.
    for (const char phase : std::string("?*/-FG+")) {
        const auto map = RescueMap::parse(std::string("0x0 ") + phase + " 1\n0x0 0x200 +\n");
        EXPECT_TRUE(map) << phase;
    }
    const auto missing = RescueMap::read("/nonexistent/ipod.map");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "The rescue map /nonexistent/ipod.map cannot be used: No such file or directory.");
}

// A map whose first block starts past 0 (as ddrescue writes for a domain that starts there) never
// read what lies before it; a map cut to a shorter image never read the image's tail.
TEST(RescueMapTest, WhatNoBlockCoversWasNeverRead) {
    auto map = RescueMap::parse("0x0 + 1\n0x200 0x200 +\n");
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(map->unreadBytesIn(0, 0x600), 0x400);
    EXPECT_EQ(map->firstUnreadIn(0x200, 0x400), 0x400);
    map->endAt(0x300);
    EXPECT_EQ(map->unreadBytesIn(0x200, 0x200), 0x100);
}

// A map is read from a regular file only, and a FIFO named by mistake never waits for a writer.
TEST(RescueMapTest, OnlyARegularFileIsReadAsAMap) {
    const auto fifo = std::filesystem::temp_directory_path() /
                      ("lumenor-map-" + std::to_string(::getpid()) + ".fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto read = RescueMap::read(fifo);
    std::filesystem::remove(fifo);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(),
              "The rescue map " + fifo.string() + " cannot be used: it is not a regular file.");
}

// The imaging's own map: marks split and merge blocks so that neighbours never share a status,
// its text reads back as itself, and what it does not describe of the disk was never tried.
TEST(ImagingMapTest, MarksKeepBlocksContiguousAndTheTextReadsBack) {
    using Status = ImagingMap::Status;
    ImagingMap map(0x10000);
    map.mark(0x1000, 0x1000, Status::finished);
    map.mark(0x2000, 0x200, Status::finished);
    map.mark(0x2200, 0x200, Status::badSector);
    map.mark(0x1800, 0x100, Status::nonTrimmed);
    map.mark(0x1800, 0x100, Status::finished);
    map.mark(0xFF00, 0x1000, Status::finished);  // cut at the disk's end
    const std::vector<ImagingMap::Block> expected = {{0x0, 0x1000, Status::nonTried},
                                                     {0x1000, 0x1200, Status::finished},
                                                     {0x2200, 0x200, Status::badSector},
                                                     {0x2400, 0xDB00, Status::nonTried},
                                                     {0xFF00, 0x100, Status::finished}};
    EXPECT_EQ(map.blocksIn(0, map.size()), expected);
    EXPECT_EQ(map.bytesWith(Status::finished, 0x1800, 0x1000), 0xA00);

    map.phase = ImagingMap::Phase::scraping;
    const auto text = map.text("lumenor-rescue-cli image a b", 0, 0);
    const auto again = ImagingMap::parse(text, 0x10000);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->blocksIn(0, 0x10000), expected);
    EXPECT_EQ(again->phase, ImagingMap::Phase::scraping);
    // ddrescue's own reader takes it too.
    const auto asRead = RescueMap::parse(text);
    ASSERT_TRUE(asRead) << asRead.error();
    EXPECT_EQ(asRead->unreadBytesIn(0, 0x10000), 0x10000 - 0x1200 - 0x100);

    const auto shorter = ImagingMap::parse("0 + 1\n0 0x800 +\n", 0x1000);
    ASSERT_TRUE(shorter);
    EXPECT_EQ(shorter->bytesWith(Status::nonTried), 0x800);
    for (const auto* wrong :
         {"0 + 1\n0 0x800 +\n0x900 0x100 +\n", "0 + 1\n0 0x2000 +\n", "0 + 1\n0 0x800 x\n"}) {
        EXPECT_FALSE(ImagingMap::parse(wrong, 0x1000)) << wrong;
    }
}

}  // namespace
}  // namespace lumenor::image
