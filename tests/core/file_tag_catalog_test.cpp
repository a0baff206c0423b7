// A catalog from the media files' own tags: the files a test writes and tags, in folders of every
// case, some untagged or unreadable, then named and copied like a database catalog.
#include "core/filetags/file_tag_catalog.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine/engine.hpp"
#include "core/engine/read_operation.hpp"
#include "core/filetags/mp4_handlers.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"
#include "tools/builders/media_builder.hpp"

namespace lumenor::testing {
namespace {

// Picks the profile by its place in the supported list, so a reordering of that list changes the
// device these tests read as. The copy test passes just this profile's id.
const DeviceProfile& classic() {
    return DeviceProfile::supported()[2];
}

// SetUp lays out sixteen files, of which thirteen should become tracks and three should be left
// out. A file added here shifts the expected tables, the positions checked by index and the copy
// counts in the tests below.
class FileTagCatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto music = volume_ / "iPod_Control/Music";
        writeMediaFile(music / "F00/AAAA.mp3", MediaContainer::mp3,
                       MediaTags{.title = "Café ☕",
                                 .artist = "Zoë",
                                 .album = "Ünïcode",
                                 .trackNumber = 3,
                                 .discNumber = 2});
        // The lower-case folder name sorts after F05 by byte value ('f' is 0x66, 'F' is 0x46),
        // which puts its two files at the end of the track list. The ID3v1 tag tries accented text
        // and a track number in that form's short fixed fields.
        writeMediaFile(music / "f01/BBBB.mp3", MediaContainer::mp3,
                       MediaTags{.title = "Mañana",
                                 .artist = "Señor",
                                 .album = "Olé",
                                 .trackNumber = 7,
                                 .id3 = ID3Version::v1Only});
        writeMediaFile(
            music / "f01/CCCC.mp3", MediaContainer::mp3,
            MediaTags{.title = "日本語の歌", .artist = "Артист", .id3 = ID3Version::v23Utf16});
        writeMediaFile(music / "F02/DDDD.m4a", MediaContainer::mp4Audio,
                       MediaTags{.title = "In a Box",
                                 .artist = "MP4",
                                 .album = "Atoms",
                                 .trackNumber = 1,
                                 .discNumber = 1});
        // From here on the files reach their kind by different clues: the video track alone makes
        // this one a movie, further down the .m4b extension or a media kind of 2 makes an
        // audiobook, the podcast frame a podcast, and a media kind of 6 turns a video into a music
        // video.
        writeMediaFile(music / "F02/EEEE.m4v", MediaContainer::mp4Video,
                       MediaTags{.title = "Home Movie"});
        writeMediaFile(music / "F03/FFFF.m4b", MediaContainer::mp4Audio,
                       MediaTags{.title = "Long Book", .artist = "Author"});
        writeMediaFile(music / "F03/GGGG.m4a", MediaContainer::mp4Audio,
                       MediaTags{.title = "Chapter", .mp4MediaKind = 2});
        writeMediaFile(music / "F03/HHHH.mp3", MediaContainer::mp3,
                       MediaTags{.title = "Episode 4", .album = "The Show", .podcastFrame = true});
        // Without a tag the title comes from the file name less its extension, here IIII.
        writeMediaFile(music / "F04/IIII.mp3", MediaContainer::mp3, std::nullopt);
        writeMediaFile(music / "F04/JJJJ.wav", MediaContainer::wav, MediaTags{.title = "Wave"});
        writeMediaFile(music / "F04/KKKK.aif", MediaContainer::aiff, MediaTags{.title = "Aiff"});
        writeMediaFile(music / "F04/LLLL.m4v", MediaContainer::mp4Video,
                       MediaTags{.title = "Clip", .mp4MediaKind = 6});
        writeFile(music / "F05/junk.mp3", Bytes(300, 0x5A));  // not a media file at all
        // The system's own files and folders other than F00... are left out.
        writeFile(music / "F00/._AAAA.mp3", Bytes(10, 0));
        writeFile(music / "F00/.DS_Store", Bytes(10, 0));
        // A well-formed, tagged MP3, so the folder's name is the one thing that can keep it out of
        // the catalog.
        writeMediaFile(music / "Other/ZZZZ.mp3", MediaContainer::mp3, MediaTags{.title = "No"});
    }

    CatalogResult<IPodDeviceCatalogReadResult> read() const {
        return IPodDeviceCatalogReadOperation::readBestAvailableCatalog(volume_.path(), classic(),
                                                                        CatalogReadMode::fromFiles);
    }

    TempFolder volume_;
};

TEST_F(FileTagCatalogTest, EveryFileBecomesATrackDescribedByItsTags) {
    const auto result = read();
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->catalogArtifactPath, "iPod_Control/Music");
    EXPECT_TRUE(result->playlists.empty());
    EXPECT_FALSE(result->damage);

    struct Expected {
        const char* path;
        std::optional<std::string> title, artist, album;
        std::string kind;
    };
    // The rows are in the order the tracks must come: by path in byte order, so F05/junk.mp3
    // precedes f01/BBBB.mp3. The position also gives the track id checked below, so F00/AAAA.mp3
    // is 1 and f01/CCCC.mp3 is 13.
    const std::vector<Expected> expected = {
        {"F00/AAAA.mp3", "Café ☕", "Zoë", "Ünïcode", "Music"},
        {"F02/DDDD.m4a", "In a Box", "MP4", "Atoms", "Music"},
        {"F02/EEEE.m4v", "Home Movie", {}, {}, "Movie"},
        {"F03/FFFF.m4b", "Long Book", "Author", {}, "Audiobook"},
        {"F03/GGGG.m4a", "Chapter", {}, {}, "Audiobook"},
        {"F03/HHHH.mp3", "Episode 4", {}, "The Show", "Podcast"},
        {"F04/IIII.mp3", "IIII", {}, {}, "Music"},
        {"F04/JJJJ.wav", "Wave", {}, {}, "Music"},
        {"F04/KKKK.aif", "Aiff", {}, {}, "Music"},
        {"F04/LLLL.m4v", "Clip", {}, {}, "Music Video"},
        {"F05/junk.mp3", "junk", {}, {}, "Music"},
        {"f01/BBBB.mp3", "Mañana", "Señor", "Olé", "Music"},
        {"f01/CCCC.mp3", "日本語の歌", "Артист", {}, "Music"},
    };
    ASSERT_EQ(result->tracks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& track = result->tracks[i];
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(track.itunesTrackID, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(track.normalizedRelativePath,
                  std::string("iPod_Control/Music/") + expected[i].path);
        EXPECT_EQ(track.title, expected[i].title);
        EXPECT_EQ(track.artist, expected[i].artist);
        EXPECT_EQ(track.album, expected[i].album);
        EXPECT_EQ(track.kindLabel(), expected[i].kind);
    }
    const auto& tagged = result->tracks[0];
    EXPECT_EQ(tagged.locationPath, ":iPod_Control:Music:F00:AAAA.mp3");
    EXPECT_EQ(tagged.trackNumber, 3);
    EXPECT_EQ(tagged.discNumber, 2);
    EXPECT_EQ(tagged.bitrateKbps, 128);
    ASSERT_TRUE(tagged.durationMs);
    // An MP3 is made of whole frames, so its length need not be exactly a second; anything from
    // 940 to 1060 ms passes.
    EXPECT_NEAR(static_cast<double>(*tagged.durationMs), 1000.0, 60.0);
    EXPECT_EQ(result->tracks[1].discNumber, 1);
    EXPECT_EQ(result->tracks[2].durationMs, 1000);  // a video, timed by its movie header
    EXPECT_EQ(result->tracks[11].trackNumber, 7);
}

TEST_F(FileTagCatalogTest, FoldersAreFoundWhateverTheirCase) {
    TempFolder other;
    writeMediaFile(other / "IPOD_CONTROL/music/f00/ABCD.mp3", MediaContainer::mp3,
                   MediaTags{.title = "Shouting"});
    // Reads a volume of its own, not the one SetUp filled. The folders are matched without regard
    // to case, yet the path in the catalog keeps the spelling on the disk, which a case-sensitive
    // file system needs to open the file.
    const auto result = readCatalogFromFileTags(Volume::at(other.path()));
    ASSERT_TRUE(result) << result.error().description();
    ASSERT_EQ(result->tracks.size(), 1u);
    EXPECT_EQ(result->tracks[0].normalizedRelativePath, "IPOD_CONTROL/music/f00/ABCD.mp3");
    EXPECT_EQ(result->tracks[0].title, "Shouting");

    TempFolder empty;
    const auto missing = readCatalogFromFileTags(Volume::at(empty.path()));
    ASSERT_FALSE(missing);
    // The message names iPod_Control, the first folder missing on the way, and not the Music
    // folder beneath it.
    EXPECT_EQ(missing.error().description(), "Could not read the iPod's music folder at " +
                                                 (empty / "iPod_Control").string() +
                                                 ": No such file or directory");
}

// Named and copied exactly as a database catalog would be; nothing on the volume changes.
TEST_F(FileTagCatalogTest, TheFilesAreCopiedUnderTheirTagNames) {
    TempFolder destination;
    // Listed before the catalog is read, so a file left behind by the read or by the copy would
    // show in the last comparison.
    const auto before = regularFilesBelow(volume_.path());
    const auto catalog =
        engine::readCatalog(volume_.path(), classic().id, CatalogReadMode::fromFiles);
    ASSERT_TRUE(catalog) << catalog.error().description();
    const auto outcome = engine::copy(
        {volume_.path(), destination.path(), catalog->tracks, catalog->userPlaylists(), {}},
        [](const RescueCopyProgress&) {});
    ASSERT_TRUE(outcome) << outcome.error().description();
    // The thirteen split into two videos, two audiobooks, one podcast and eight music files. This
    // catalog has no playlists, hence none are written.
    EXPECT_EQ(outcome->copiedCount, 13);
    EXPECT_EQ(outcome->copiedVideoCount, 2);
    EXPECT_EQ(outcome->copiedAudiobookCount, 2);
    EXPECT_EQ(outcome->copiedPodcastCount, 1);
    EXPECT_EQ(outcome->writtenPlaylistCount, 0);
    // Track numbers are padded to two digits and left out when absent; the disc number 2 of the
    // first file does not show in its name. A missing artist or album becomes Unknown Artist or
    // Unknown Album, while the podcast is filed by its album and the audiobooks lie flat.
    const std::vector<std::string> expected = {
        "Audiobooks/Chapter.m4a",
        "Audiobooks/Long Book.m4b",
        "Music/MP4/Atoms/01 - In a Box.m4a",
        "Music/Señor/Olé/07 - Mañana.mp3",
        "Music/Unknown Artist/Unknown Album/Aiff.aif",
        "Music/Unknown Artist/Unknown Album/IIII.mp3",
        "Music/Unknown Artist/Unknown Album/Wave.wav",
        "Music/Unknown Artist/Unknown Album/junk.mp3",
        "Music/Zoë/Ünïcode/03 - Café ☕.mp3",
        "Music/Артист/Unknown Album/日本語の歌.mp3",
        "Podcasts/The Show/Episode 4.mp3",
        "Videos/Movies/Home Movie.m4v",
        "Videos/Music Videos/Unknown Artist - Clip.m4v",
    };
    EXPECT_EQ(regularFilesBelow(destination.path()), expected);
    EXPECT_EQ(regularFilesBelow(volume_.path()), before);
}

TEST(MP4HandlersTest, TheTrackKindsComeFromEachTracksHandler) {
    TempFolder folder;
    writeMediaFile(folder / "a.m4a", MediaContainer::mp4Audio, std::nullopt);
    writeMediaFile(folder / "v.m4v", MediaContainer::mp4Video, MediaTags{.title = "tagged"});
    // Six bytes cannot hold the eight-byte header of a box, so there is no complete size and type
    // to go by and no video track is reported.
    writeFile(folder / "short.m4v", Bytes{0, 0, 0, 8, 'f', 't'});
    const auto folderVolume = Volume::at(folder.path());
    EXPECT_FALSE(mp4Layout(folderVolume, folder / "a.m4a").hasVideoTrack);
    EXPECT_TRUE(mp4Layout(folderVolume, folder / "v.m4v").hasVideoTrack);
    EXPECT_EQ(mp4Layout(folderVolume, folder / "v.m4v").durationMs,
              1000);  // tagging kept the boxes intact
    EXPECT_FALSE(mp4Layout(folderVolume, folder / "short.m4v").hasVideoTrack);
    EXPECT_FALSE(mp4Layout(folderVolume, folder / "absent.m4v").durationMs);
    // A box longer than its parent ends the walk of that parent.
    const Bytes lying = {0, 0, 0, 200, 't', 'r', 'a', 'k', 0, 0, 0, 0};
    // The header claims 200 bytes where 12 exist, so the trak box is not entered and no handler is
    // reported.
    EXPECT_TRUE(mp4TrackHandlers(lying).empty());
}

}  // namespace
}  // namespace lumenor::testing
