// Destination naming, categories and collision numbering.
#include "core/rescue/naming.hpp"
#include "core/text/text.hpp"

#include <gtest/gtest.h>

#include "tests/support/catalog_track.hpp"
#include "tests/support/temp_folder.hpp"

namespace lumenor {
namespace {

// Checks how a track's catalog fields turn into a relative destination path and a category, and
// how such a path is then made unique. A table of tracks drives one parameterized test, while the
// remaining tests call the naming functions directly. The collision tests pass one
// UsedRelativePaths set through a series of calls, so each expected result depends on the calls
// before it. Shortening and cleaning are checked on single components and again through whole
// paths.
struct NamingCase {
    const char* name;
    IPodDeviceCatalogTrack track;
    const char* path;
    RescueItemCategory category;
    // GoogleTest finds this friend by argument lookup and prints the row's name on failure, not a
    // dump of the struct's bytes.
    friend void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.name; }
};

class CandidatePathTest : public ::testing::TestWithParam<NamingCase> {};

// Path and category are compared separately because they can disagree: a type 2 track ending in
// .m4b is filed under Audiobooks but still counts as video.
TEST_P(CandidatePathTest, PathAndCategory) {
    const auto& c = GetParam();
    EXPECT_EQ(candidateRelativePath(c.track), c.path);
    EXPECT_EQ(itemCategory(c.track), c.category);
}

using C = RescueItemCategory;
// A missing title falls back to a word and the track id, so id 42 gives "Track 42". Track number 3
// becomes "03 - ", while 0 and 100 add no prefix. Season 2 and episode 5 give "Season 02" and
// "S02E05"; season 0 drops both the season folder and the S part. The extension comes from the
// source path, trimmed and lowered, and for types 2 and 4 an .m4b one leads to Audiobooks.
// Initializers must follow the field order of the struct behind them.
const NamingCase kNaming[] = {
    {"MusicWithoutFields", catalogTrack(42, {.trackNumber = 3}, "iPod_Control/Music/F00/ABCD.mp3"),
     "Music/Unknown Artist/Unknown Album/03 - Track 42.mp3", C::music},
    {"ForbiddenCharacters",
     catalogTrack(
         1,
         {.title = "AC/DC: Live?", .artist = "  The   Band ", .album = "A\tB\nC", .trackNumber = 9},
         "x/ABCD.MP3"),
     "Music/The Band/A B C/09 - ACDC Live.mp3", C::music},
    {"DotsAndQuestionMarksFallBack",
     catalogTrack(5, {.title = "...", .artist = ". . .", .album = "???"}),
     "Music/Unknown Artist/Unknown Album/Track 5", C::music},
    {"TrackNumbersOutOfRange", catalogTrack(5, {.title = "T", .trackNumber = 100}, "a.m4a"),
     "Music/Unknown Artist/Unknown Album/T.m4a", C::music},
    {"TrackNumberZero", catalogTrack(5, {.title = "T", .trackNumber = 0}),
     "Music/Unknown Artist/Unknown Album/T", C::music},
    {"ReservedNames", catalogTrack(5, {.title = "Nul", .artist = "com1", .album = "Aux.Live"}),
     "Music/com1_/Aux.Live_/Nul_", C::music},
    {"NotReserved", catalogTrack(5, {.title = "COM10", .artist = "Console"}),
     "Music/Console/Unknown Album/COM10", C::music},
    {"MediaKindsSixAndOneAreMusic", catalogTrack(5, {.title = "T", .mediaTypeRaw = 6}),
     "Music/Unknown Artist/Unknown Album/T", C::music},
    {"TVWithSeason",
     catalogTrack(5,
                  {.title = "Title",
                   .mediaTypeRaw = 96,
                   .showName = "Show",
                   .seasonNumber = 2,
                   .episodeNumber = 5},
                  "f/x.M4V"),
     "Videos/TV Shows/Show/Season 02/Show - S02E05 - Title.m4v", C::video},
    {"TVSeasonZero",
     catalogTrack(5,
                  {.title = "Title",
                   .mediaTypeRaw = 64,
                   .showName = "Show",
                   .seasonNumber = 0,
                   .episodeNumber = 5},
                  "f/x.m4v"),
     "Videos/TV Shows/Show/Show - E05 - Title.m4v", C::video},
    {"TVNegativeEpisodeAndLongSeason",
     catalogTrack(5, {.mediaTypeRaw = 64, .seasonNumber = 123, .episodeNumber = -3}),
     "Videos/TV Shows/Unknown Show/Season 123/Unknown Show - S123E-3 - Episode 5", C::video},
    {"TVWithoutEpisode", catalogTrack(5, {.title = "Pilot", .mediaTypeRaw = 64, .seasonNumber = 1}),
     "Videos/TV Shows/Unknown Show/Season 01/Pilot", C::video},
    {"MusicVideoWithoutArtist", catalogTrack(5, {.title = "Title", .mediaTypeRaw = 32}, "a.m4v"),
     "Videos/Music Videos/Unknown Artist - Title.m4v", C::video},
    {"Movie", catalogTrack(7, {.mediaTypeRaw = 2}, "a.mov"), "Videos/Movies/Video 7.mov", C::video},
    {"PodcastFiledUnderAlbum",
     catalogTrack(5, {.title = "Ep 1", .album = "Talk Feed", .mediaTypeRaw = 4, .showName = "Talk"},
                  "a.mp3"),
     "Podcasts/Talk Feed/Ep 1.mp3", C::podcast},
    {"PodcastInM4BIsAnAudiobook", catalogTrack(5, {.title = "Book", .mediaTypeRaw = 4}, "a.M4B"),
     "Audiobooks/Book.m4b", C::audiobook},
    {"VideoInM4BGoesToAudiobooksCountedAsVideo", catalogTrack(5, {.mediaTypeRaw = 2}, "a.m4b"),
     "Audiobooks/Audiobook 5.m4b", C::video},
    {"ExtensionIsTrimmedAndLowered", catalogTrack(5, {.title = "T"}, " F00/ABCD. MP3 "),
     "Music/Unknown Artist/Unknown Album/T.mp3", C::music},
};

// Row names become part of the test names, so they must be unique and hold nothing but letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, CandidatePathTest, ::testing::ValuesIn(kNaming),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(NamingTest, Collisions) {
    // One set serves the whole test; each call records the path it returns, which is what makes
    // the next equal request collide.
    UsedRelativePaths used;
    // Passing nullopt leaves the destination folder out of it, so the used set alone decides.
    EXPECT_EQ(uniqueRelativePath("Music/A/B/07 - Song.mp3", std::nullopt, used),
              "Music/A/B/07 - Song.mp3");
    // Numbering starts at 2 and goes in front of the extension.
    EXPECT_EQ(uniqueRelativePath("Music/A/B/07 - Song.mp3", std::nullopt, used),
              "Music/A/B/07 - Song (2).mp3");
    EXPECT_EQ(uniqueRelativePath("Music/A/B/07 - Song.mp3", std::nullopt, used),
              "Music/A/B/07 - Song (3).mp3");
    // With no extension the number goes at the very end, and a name without a folder part is
    // treated the same way.
    EXPECT_EQ(uniqueRelativePath("Music/A/B/Name", std::nullopt, used), "Music/A/B/Name");
    EXPECT_EQ(uniqueRelativePath("Music/A/B/Name", std::nullopt, used), "Music/A/B/Name (2)");
    EXPECT_EQ(uniqueRelativePath("Top", std::nullopt, used), "Top");
    EXPECT_EQ(uniqueRelativePath("Top", std::nullopt, used), "Top (2)");
}

TEST(NamingTest, PathsThatDifferOnlyInCaseOrCompositionCollide) {
    UsedRelativePaths used;
    EXPECT_EQ(uniqueRelativePath("Music/ALPHA/x.mp3", std::nullopt, used), "Music/ALPHA/x.mp3");
    // Case is folded for the comparison alone: the returned path keeps the spelling that was asked
    // for.
    EXPECT_EQ(uniqueRelativePath("Music/Alpha/x.mp3", std::nullopt, used), "Music/Alpha/x (2).mp3");
    EXPECT_EQ(uniqueRelativePath("Music/Caf\u00E9/x.mp3", std::nullopt, used),
              "Music/Caf\u00E9/x.mp3");
    // U+00E9 is a single code point, while e followed by U+0301 is the same letter in decomposed
    // form. They differ as bytes but must count as one path.
    EXPECT_EQ(uniqueRelativePath("Music/Cafe\u0301/x.mp3", std::nullopt, used),
              "Music/Cafe\u0301/x (2).mp3");
    // A path that is really different still passes unnumbered, so the folding does not merge
    // everything.
    EXPECT_EQ(uniqueRelativePath("Music/Beta/x.mp3", std::nullopt, used), "Music/Beta/x.mp3");
}

TEST(NamingTest, UsedPathsHoldThroughGrowthAndErasure) {
    UsedRelativePaths used;
    // The same i gives the same path each time, so paths can be rebuilt for the later checks. The
    // 97 artists repeat, but the song number keeps all 5000 paths distinct.
    auto path = [](int i) {
        return "Music/Artist " + std::to_string(i % 97) + "/Song " + std::to_string(i) + ".mp3";
    };
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(used.insertIfAbsent(path(i)));
    EXPECT_EQ(used.size(), 5000u);
    // Removes the even numbers, which leaves the 2500 odd ones.
    for (int i = 0; i < 5000; i += 2) used.erase(path(i));
    EXPECT_EQ(used.size(), 2500u);
    for (int i = 0; i < 5000; ++i) {
        // Every other one is gone; the rest still refuse another spelling of themselves.
        EXPECT_EQ(used.contains(path(i)), i % 2 == 1) << i;
        // Must follow the contains check, since it changes the set. Odd paths refuse their
        // upper-case form; even ones accept it, which brings the size back to 5000.
        EXPECT_EQ(used.insertIfAbsent(text::toUpper(path(i))), i % 2 == 0) << i;
    }
    // Erasing and inserting over and over reuses the table instead of filling it.
    for (int round = 0; round < 20000; ++round) {
        // In the first round the path is not there yet, so erasing an absent path must do no harm.
        used.erase("Music/Churn.mp3");
        ASSERT_TRUE(used.insertIfAbsent("Music/Churn.mp3"));
    }
    // The 5000 songs plus the one churned path, which was inserted last and so remains.
    EXPECT_EQ(used.size(), 5001u);
    EXPECT_FALSE(used.insertIfAbsent("MUSIC/churn.MP3"));
}

TEST(NamingTest, UsedPathsFoldEveryASCIILetterAndNothingElse) {
    // Each printable character at each place of a path a little over two words long.
    for (char c = 0x20; c < 0x7F; ++c) {
        for (std::size_t at = 0; at < 17; ++at) {
            // A string of 17 x characters with one of them replaced, so a fault tied to a certain
            // byte position shows up.
            auto path = [at](char with) {
                std::string text(17, 'x');
                text[at] = with;
                return text;
            };
            // A fresh set for each case, so no earlier path can cause the collision.
            UsedRelativePaths used;
            used.insert(path(c));
            // Flipping bit 0x20 swaps the case of a letter: A (0x41) becomes a (0x61). For other
            // characters it gives an unrelated one, such as @ (0x40) and the backquote (0x60), and
            // folding those together would report false collisions.
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            // Its other case collides; the character 0x20 away from one that is no letter
            // (@ and `, [ and {, digits and controls) does not.
            EXPECT_EQ(used.contains(path(static_cast<char>(c ^ 0x20))), letter)
                << c << " at " << at;
            EXPECT_TRUE(used.contains(path(c))) << c << " at " << at;
        }
    }
}

TEST(NamingTest, DestinationFilesAreAvoidedWhenARootIsGiven) {
    testing::TempFolder root;
    std::filesystem::create_directories(root / "Playlists/Mix.m3u");  // a folder counts too
    // The set starts empty, so the folder on disk is the one thing that can force the number.
    UsedRelativePaths used;
    EXPECT_EQ(uniqueRelativePath("Playlists/Mix.m3u", root.path(), used), "Playlists/Mix (2).m3u");
}

TEST(NamingTest, LongNamesAreShortenedToFitWithSuffixAndExtension) {
    std::string title;
    for (int i = 0; i < 100; ++i) title += "\u00E9t";  // 300 bytes of two-character pairs
    // The same long title is used for artist and title, to test a folder name and a file name that
    // also carries a prefix and an extension.
    const IPodDeviceCatalogTrack track =
        catalogTrack(1, {.title = title, .artist = title, .trackNumber = 1}, "F00/A.mp3");
    const auto path = candidateRelativePath(track);
    // Skips the six characters of "Music/" and takes the text up to the next slash.
    const auto artist = path.substr(6, path.find('/', 6) - 6);
    const auto file = path.substr(path.rfind('/') + 1);
    EXPECT_LE(artist.size(), kMaxComponentBytes);
    // A cut may not split the two-byte letter, so the result can end just short of the limit. The
    // lower bound allows for that but catches a name cut far too short.
    EXPECT_GT(artist.size(), kMaxComponentBytes - 3);
    // The limit covers the whole file name, so the title has to give way to both "01 - " and
    // ".mp3".
    EXPECT_LE(file.size(), kMaxComponentBytes);
    EXPECT_TRUE(file.starts_with("01 - \u00E9t"));
    EXPECT_TRUE(file.ends_with(".mp3"));
    UsedRelativePaths used;
    // Called to record the path; the result is not needed.
    uniqueRelativePath(path, std::nullopt, used);
    // The suffix " (2)" takes four more bytes, so a name already near the limit must lose more of
    // its title.
    const auto second = uniqueRelativePath(path, std::nullopt, used);
    const auto secondFile = second.substr(second.rfind('/') + 1);
    EXPECT_LE(secondFile.size(), kMaxComponentBytes);
    EXPECT_TRUE(secondFile.ends_with(" (2).mp3"));
    // Short names are left alone.
    EXPECT_EQ(fittedComponent("Short", ".mp3"), "Short.mp3");
}

TEST(NamingTest, SanitizedComponent) {
    // Nothing is left once the forbidden characters are gone, so the fallback is used.
    EXPECT_EQ(sanitizedPathComponent("??", "Playlist"), "Playlist");
    EXPECT_EQ(sanitizedPathComponent("Rock/Pop", "Playlist"), "RockPop");
    EXPECT_EQ(sanitizedPathComponent("nul", "Playlist"), "nul_");
    EXPECT_EQ(sanitizedPathComponent(".hidden.", "F"), "hidden");
    // U+3000 is the ideographic space; a run of them shrinks to one ASCII space.
    EXPECT_EQ(sanitizedPathComponent("a\u3000\u3000b", "F"), "a b");
    EXPECT_EQ(sanitizedPathComponent("", "??"), "??");  // the fallback is not sanitized
    // Plain ASCII names that still need a step.
    EXPECT_EQ(sanitizedPathComponent("a  b", "F"), "a b");
    EXPECT_EQ(sanitizedPathComponent(" Name.", "F"), "Name");
    // A reserved word counts even with something after the dot, and the underscore goes at the end
    // of the whole name, not after the word.
    EXPECT_EQ(sanitizedPathComponent("con.txt", "F"), "con.txt_");
    EXPECT_EQ(sanitizedPathComponent("Tab\there", "F"), "Tab here");
    EXPECT_EQ(sanitizedPathComponent("Plain Name (Live)", "F"), "Plain Name (Live)");
    // U+0663 is the Arabic-Indic digit three, so digits outside ASCII count as port numbers too;
    // without a digit the name is free to use.
    EXPECT_TRUE(isReservedDeviceName("LPT\u0663"));
    EXPECT_FALSE(isReservedDeviceName("LPT"));
}

TEST(NamingTest, ControlCharactersNeverReachANameAndLineBreaksBecomeSpaces) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Only the control characters themselves go: the escape byte is dropped but the "[31m" after
    // it stays as text. A CR LF pair leaves one space, and input made of nothing but controls
    // gives the fallback.
    const Case cases[] = {
        {"Bell\aRing", "BellRing"},
        {"\x1B[31mRed\x1B[0m", "[31mRed[0m"},
        {"Two\nLines\r\nHere", "Two Lines Here"},
        {"Tab\tbed", "Tab bed"},
        {"Vertical\vTab", "VerticalTab"},
        {"Del\x7F", "Del"},
        {"Caf\u00E9\u0085Next\u009B", "Caf\u00E9Next"},  // C1 controls, on the non-ASCII path
        {"\x01\x02", "F"},
        // Bidirectional controls, which would make a name show other than it is.
        {"evil\u202Egnp.exe", "evilgnp.exe"},
        {"\u2066Left\u2069 \u200Eand\u200F right\u202A\u202B\u202C\u202D\u2067\u2068",
         "Left and right"},
        {"\u202E", "F"},
    };
    for (const auto& c : cases) {
        // Adds the input to any failure message, since the loop shares one expectation.
        SCOPED_TRACE(c.input);
        EXPECT_EQ(sanitizedPathComponent(c.input, "F"), c.expected);
    }
    // Through a whole destination path.
    const IPodDeviceCatalogTrack track =
        catalogTrack(1, {.title = "Beep\a\x1B", .artist = "A\nB", .album = "X"}, "F/a.mp3");
    EXPECT_EQ(candidateRelativePath(track), "Music/A B/X/Beep.mp3");
    // U+202E makes the text after it display right to left, so "gnp.exe" would appear as
    // "exe.png". The "03 - " belongs to the title, as no track number is set, and the real
    // extension is still added after ".exe".
    const IPodDeviceCatalogTrack spoof = catalogTrack(
        2, {.title = "03 - evil\u202Egnp.exe", .artist = "\u202EA", .album = "X"}, "F/b.mp3");
    EXPECT_EQ(candidateRelativePath(spoof), "Music/A/X/03 - evilgnp.exe.mp3");
}

}  // namespace
}  // namespace lumenor
