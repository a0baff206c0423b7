// Every structural fault reached through the real walkers, with its exact description, and the
// precedence rules that decide which fault a damaged file reports.
#include <gtest/gtest.h>

#include "tests/core/itunesdb/fixtures.hpp"

namespace lumenor::testing {
namespace {

// The image comes from a function, so it is built when its test runs and not while the static
// table is set up.
struct FaultCase {
    const char* name;
    std::function<std::pair<Bytes, std::string>()> make;  // the image and its expected text
    // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of
    // the object's raw bytes.
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

// Writes the value in little-endian order, lowest byte first: 400 is 0x190 and becomes 90 01 00
// 00. The bytes are taken by value, so the caller's image stays as it was. Patching the finished
// image reaches fields by their absolute offset; the root's header length is at 4 and its total
// length at 8.
Bytes withU32(Bytes bytes, std::int64_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(offset + i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return bytes;
}

// The intact image that several cases damage in one place. Its playlist item refers to track 7,
// which exists.
Chunk oneTrackDatabase() {
    return database({{.id = 7, .title = "Song", .location = ":iPod_Control:Music:F00:A.mp3"}},
                    {{.name = "iPod", .master = true, .items = {{7, 0}}}});
}

// Sets the root's section count from the sections really added, so that a case fails for its own
// damage and not for a wrong count.
Chunk rootWith(std::vector<Chunk> sections) {
    auto root = mhbd();
    for (auto& s : sections) root.add(std::move(s));
    root.setU32(20, static_cast<std::uint32_t>(root.children().size()));
    return root;
}

class ProbeErrorTest : public ::testing::TestWithParam<FaultCase> {};

// The analysis returns at the first fault, so comparing the whole text also checks that nothing
// else was reported before it.
TEST_P(ProbeErrorTest, Rejects) {
    const auto [bytes, expected] = GetParam().make();
    EXPECT_EQ(analyse(bytes), expected);
}

const FaultCase kFaults[] = {
    {"FileTooSmall",
     [] {
         // One byte short of the 24 the root inspection needs.
         return std::pair{Bytes(23, 0),
                          std::string("File too small for iTunesDB root inspection: got 23 "
                                      "bytes, need at least 24.")};
     }},
    {"InvalidRootChunkType",
     [] {
         auto bytes = oneTrackDatabase().bytes();
         // 0xFF cannot occur in valid UTF-8, so the message shows the replacement character in its
         // place.
         bytes[0] = 0xFF;
         bytes = withU32(bytes, 4, 3);  // a bad header length too: the tag is reported first
         return std::pair{bytes, std::string("Expected root chunk type mhbd, found \uFFFDhbd.")};
     }},
    {"InvalidTopLevelChunkType",
     [] {
         // Children are numbered from 0, so the renamed second section is child 1.
         auto bytes = rootWith({mhsd(1).add(mhlt(0)), mhsd(2).add(mhlp(0)).setTag("mhxx")}).bytes();
         return std::pair{bytes, std::string("Expected top-level child 1 to be mhsd, found mhxx.")};
     }},
    {"InvalidRootLayout",
     [] {
         // The total length is left correct, and the header length is one below the 24-byte
         // minimum.
         auto bytes = withU32(oneTrackDatabase().bytes(), 4, 23);
         return std::pair{bytes, "Invalid mhbd layout at offset 0: headerLength=23, totalLength=" +
                                     str(static_cast<std::int64_t>(bytes.size())) + "."};
     }},
    {"InvalidSectionLayout",
     [] {
         // The section starts behind the root's 104-byte header. Its total stays at the true 188,
         // 96 for its own header and 92 for the list, which leaves the header length as the fault.
         auto root = rootWith({mhsd(1).add(mhlt(0)).setHeaderLength(15)});
         const auto bytes = root.bytes();
         return std::pair{bytes, std::string("Invalid mhsd layout at offset 104: headerLength=15, "
                                             "totalLength=188.")};
     }},
    {"RootExceedsFile",
     [] {
         auto bytes = oneTrackDatabase().bytes();
         const auto size = static_cast<std::int64_t>(bytes.size());
         // The root now claims 100 bytes more than the file holds.
         bytes = withU32(bytes, 8, static_cast<std::uint32_t>(size + 100));
         return std::pair{bytes, "Declared mhbd length " + str(size + 100) +
                                     " at offset 0 exceeds available bytes " + str(size) + "."};
     }},
    {"SectionExceedsRoot",
     [] {
         auto root = rootWith({mhsd(1).add(mhlt(0)).setTotalLength(400)});
         // The extra bytes lie inside the root but outside the section. They show that the limit
         // is the root's end: 188 + 100 = 288 bytes are available, still fewer than the declared
         // 400.
         root.addPayload(Bytes(100, 0));
         return std::pair{root.bytes(), std::string("Declared mhsd length 400 at offset 104 "
                                                    "exceeds available bytes 288.")};
     }},
    {"TruncatedTopLevelSection",
     [] {
         auto root = rootWith({mhsd(1).add(mhlt(0)), mhsd(3).add(mhlp(0))});
         // The count promises a third section where 15 bytes are left. It would start at 104 + 188
         // + 188 = 480, and the root ends at 495.
         root.setU32(20, 3);
         root.addPayload(Bytes(15, 0));
         return std::pair{root.bytes(), std::string("Top-level section 2 starting at offset 480 "
                                                    "is truncated within mhbd total length 495.")};
     }},
    {"TruncatedNestedChunk",
     [] {
         // The nested chunk would start at 104 + 96 = 200, where 11 bytes remain, one fewer than
         // the minimum.
         return std::pair{rootWith({mhsd(1).addPayload(Bytes(11, 0))}).bytes(),
                          std::string("Top-level section 0 dataset_type=1 has a truncated nested "
                                      "chunk at offset 200: availableBytes=11, minimumBytes=12.")};
     }},
    {"InvalidNestedChunkType",
     [] {
         // A type 1 section must hold a track list, and this one holds a playlist list.
         return std::pair{rootWith({mhsd(1).add(mhlp(0))}).bytes(),
                          std::string("Top-level section 0 dataset_type=1 expected nested chunk "
                                      "type mhlt, found mhlp.")};
     }},
    {"InvalidNestedChunkLayout",
     [] {
         // The list is 92 bytes long and ends its section, so a header of 93 runs past it by one.
         return std::pair{rootWith({mhsd(4).add(mhla(0).setHeaderLength(93))}).bytes(),
                          std::string("Invalid nested mhla layout in top-level section 0 "
                                      "dataset_type=4 at offset 200: headerLength=93, "
                                      "availableBytes=92.")};
     }},
    {"TruncatedNestedChildChunk",
     [] {
         auto section = playlistSection({{.name = "A"}});
         // Children are walked to the end of the section, not just up to the number the list
         // declares, so leftover bytes after the last playlist are taken for another child.
         section.addPayload(Bytes(10, 0));
         const auto bytes = rootWith({std::move(section)}).bytes();
         // The section ends the file, so the leftover starts 10 bytes before the end.
         const auto at = static_cast<std::int64_t>(bytes.size()) - 10;
         return std::pair{bytes,
                          "Top-level section 0 dataset_type=2 has a truncated direct child "
                          "chunk at offset " +
                              str(at) + ": availableBytes=10, minimumBytes=12."};
     }},
    {"InvalidNestedChildChunkType",
     [] {
         auto section = trackSection({{.id = 1}});
         // Child 0 is the list header, and child 1 is the first track.
         section.children()[1].setTag("mhix");
         return std::pair{rootWith({std::move(section)}).bytes(),
                          std::string("Top-level section 0 dataset_type=1 expected direct child "
                                      "chunk type mhit, found mhix.")};
     }},
    {"InvalidNestedChildChunkLayout",
     [] {
         auto section = trackSection({{.id = 1}});
         // The track starts at 200 + 92 = 292 and has 244 bytes to the section's end, so 245 is
         // one too many.
         section.children()[1].setTotalLength(245);
         return std::pair{rootWith({std::move(section)}).bytes(),
                          std::string("Invalid direct child mhit layout in top-level section 0 "
                                      "dataset_type=1 at offset 292: headerLength=244, "
                                      "totalLength=245, availableBytes=244.")};
     }},
    {"ByteRangeOutOfBounds",
     [] {
         // A 12-byte mhod ends the file: its type field at +12 lies beyond the last byte.
         auto track = mhit({.id = 1, .headerLength = 20});
         // Twelve bytes are enough to pass as a chunk, so the fault surfaces later, when the type
         // field is read.
         track.add(Chunk("mhod", 12));
         const auto bytes = rootWith({mhsd(1).add(mhlt(1)).add(std::move(track))}).bytes();
         const auto size = static_cast<std::int64_t>(bytes.size());
         return std::pair{bytes, "Requested byte range offset=" + str(size) +
                                     " length=4 exceeds available bytes " + str(size) + "."};
     }},
};

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(All, ProbeErrorTest, ::testing::ValuesIn(kFaults),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ProbeErrorPrecedenceTest, ShortFileIsTooSmallBeforeItsTagIsRead) {
    // The tag is wrong as well, but the size is checked first.
    EXPECT_EQ(analyse(Bytes{'x', 'h', 'b', 'd', 0, 0}),
              "File too small for iTunesDB root inspection: got 6 bytes, need at least 24.");
}

// Both sections hold the wrong list, so either could be reported. The index in the message is
// still the place in the file, which is why the first fault reported is in section 1.
TEST(ProbeErrorPrecedenceTest, TypeOneFaultsComeBeforeTypeTwoFaults) {
    // The playlist section comes first in the file, but the broken track section is reported.
    auto root = rootWith({mhsd(2).add(mhlt(0)), mhsd(1).add(mhlp(0))});
    EXPECT_EQ(analyse(root.bytes()),
              "Top-level section 1 dataset_type=1 expected nested chunk "
              "type mhlt, found mhlp.");
}

// The track section is really section 1 here. The message names section 0 all the same, since a
// fault below a track does not carry its section's place.
TEST(ProbeErrorPrecedenceTest, MhodFaultUnderMhitReportsSectionZeroTypeOne) {
    auto track = mhit({.id = 1, .title = "A"});
    // A total of 11 is smaller than the object's own 24-byte header, so the layout cannot hold.
    track.children()[0].setTotalLength(11);
    auto root = rootWith({playlistSection({}), mhsd(1).add(mhlt(1)).add(std::move(track))});
    const auto bytes = root.bytes();
    // The playlist section in front has no playlists and so no mhod, which makes the first match
    // the track's title.
    const auto mhod = offsetOf(bytes, "mhod");
    const auto left = static_cast<std::int64_t>(bytes.size()) - mhod;  // the mhit ends the file
    EXPECT_EQ(analyse(bytes),
              "Invalid direct child mhod layout in top-level section 0 "
              "dataset_type=1 at offset " +
                  str(mhod) + ": headerLength=24, totalLength=11, availableBytes=" + str(left) +
                  ".");
}

// The number in the message is the playlist's and not the section's: B is playlist 1, counted from
// 0, although its section is the third in the file.
TEST(ProbeErrorPrecedenceTest, PlaylistChildFaultReportsPlaylistIndexAndTypeTwo) {
    auto section = playlistSection({{.name = "A"}, {.name = "B", .items = {{1, 0}}}});
    // Section child 0 is the list header, 1 is A and 2 is B; within B the title comes first and
    // the item second.
    section.children()[2].children()[1].setTag("mhxx");  // B's item
    auto root = rootWith({trackSection({{.id = 1}}), mhsd(3).add(mhlp(0)), std::move(section)});
    EXPECT_EQ(analyse(root.bytes()),
              "Top-level section 1 dataset_type=2 expected direct child "
              "chunk type mhod or mhip, found mhxx.");
}

TEST(ProbeErrorTextTest, MisalignedMhodStreamWords) {
    // A walk bounded by each child's checked length always ends on the stream's end, so this
    // case is never raised by a walker; its text is still part of the product.
    using E = ITunesDBFormatProbeError;
    // The values are section, type, start, end and cursor. The cursor at 100 falls short of the
    // end at 120, while the 130 below passes it, and that comparison picks the word in brackets.
    EXPECT_EQ((E{E::MhiaMhodChildStreamMisaligned{3, 4, 90, 120, 100}}.description()),
              "Top-level section 3 dataset_type=4: direct mhod child stream under mhia [90, 120) "
              "ended at cursor 100 (underrun); expected cursor == 120.");
    const E overrun{E::MhiaMhodChildStreamMisaligned{3, 4, 90, 120, 130}};
    EXPECT_NE(overrun.description().find("(overrun)"), std::string::npos);
}

TEST(ChunkPrimitiveTest, RangesAndValues) {
    const Bytes bytes{0x01, 0x00, 0x00, 0x80, 'm', 'h', 'b', 'd', 0xFF, 'h', 'b', 'd'};
    const ByteView view(bytes);
    // The bytes 01 00 00 80 read as 0x80000001, above the signed 32-bit maximum, so the value must
    // not come out negative.
    EXPECT_EQ(readUInt32LE(view, 0), 2147483649);
    EXPECT_EQ(readUInt32LE(view, 8).value(), 0x646268FF);
    using E = ITunesDBFormatProbeError;
    // Four bytes from offset 9 would end at 13, one past the 12 there are.
    EXPECT_EQ(readUInt32LE(view, 9).error(), (E{E::ByteRangeOutOfBounds{9, 4, 12}}));
    // A negative offset is refused with its value kept in the error, and does not wrap round to a
    // huge one.
    EXPECT_EQ(readUInt32LE(view, -1).error(), (E{E::ByteRangeOutOfBounds{-1, 4, 12}}));
    // An empty range at the very end is allowed, since it touches no byte.
    EXPECT_TRUE(requireRange(view, 12, 0));
    // Here and in the next line offset plus length would overflow a signed 64-bit sum, and the
    // check must still refuse the range.
    EXPECT_FALSE(requireRange(view, INT64_MAX, 1));
    EXPECT_FALSE(requireRange(view, 4, INT64_MAX));
    EXPECT_EQ(readChunkTag(view, 4), "mhbd");
    // The undecodable byte is replaced on its own, and the three letters after it are kept.
    EXPECT_EQ(readChunkTag(view, 8), "\uFFFDhbd");
    EXPECT_EQ(readUInt32LE(view, 9).error().description(),
              "Requested byte range offset=9 length=4 exceeds available bytes 12.");
}

}  // namespace
}  // namespace lumenor::testing
