// Reading iTunesDB-family volumes end to end through the dispatch entry point.
#include "core/itunesdb/itunesdb_reader.hpp"

#include <gtest/gtest.h>

#include "core/engine/read_operation.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"

namespace lumenor::testing {
namespace {

// Writes iTunesDB and iTunesCDB images into a temporary volume, reads them through
// readBestAvailableCatalog and checks the catalog or the exact error text. classic() picks the
// device profile by its place in the supported list, so reordering that list changes what these
// tests run with. Each read() or failure() reads the volume afresh, which lets a test change the
// files between calls. Such changes add up within a test, and later cases build on what earlier
// ones left on disk.
const DeviceProfile& classic() {
    return DeviceProfile::supported()[2];
}

std::vector<TrackSpec> sampleTracks() {
    // One fully described track and one with only an id and a title, so that an absent location is
    // covered too.
    return {{.id = 10,
             .title = "One",
             .artist = "A",
             .album = "B",
             .location = ":iPod_Control:Music:f01:ONE.mp3",
             .durationMs = 1000,
             .trackNumber = 1,
             .mediaType = 1},
            {.id = 11, .title = "No location"}};
}

class ITunesDBReaderTest : public ::testing::Test {
protected:
    std::filesystem::path dbPath() const { return volume_ / "iPod_Control/iTunes/iTunesDB"; }
    void write(const Bytes& bytes) const { writeFile(dbPath(), bytes); }
    CatalogResult<IPodDeviceCatalogReadResult> read() const {
        return IPodDeviceCatalogReadOperation::readBestAvailableCatalog(volume_.path(), classic());
    }
    std::string failure() const {
        auto result = read();
        // Success turns into "ok", so a read that should have failed shows up as a plain text
        // mismatch.
        return result ? std::string("ok") : result.error().description();
    }
    // GoogleTest builds a new fixture object for each test, so files do not carry over from one
    // test to the next.
    TempFolder volume_;
};

TEST_F(ITunesDBReaderTest, ReadsTracksPlaylistsAndDeviceName) {
    write(database(sampleTracks(),
                   {{.name = "  My iPod\n",
                     .master = true,
                     .persistentID = 77,
                     .items = {{10, 0}, {11, 1}}},
                    {.name = "Mix", .persistentID = 78, .items = {{10, 9}, {99, 3}, {10, 1}}},
                    {.name = "Podcasts", .podcasts = true, .persistentID = 79}},
                   true, 0x30)
              .bytes());
    const auto result = read();
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->catalogArtifactPath, dbPath().string());
    EXPECT_EQ(result->databaseVersion, 0x30);
    EXPECT_EQ(result->deviceDisplayName, "My iPod");
    ASSERT_EQ(result->tracks.size(), 2u);
    const auto& one = result->tracks[0];
    EXPECT_EQ(one.locationPath, ":iPod_Control:Music:f01:ONE.mp3");
    EXPECT_EQ(one.normalizedRelativePath, "iPod_Control/Music/F01/ONE.mp3");
    EXPECT_EQ(one.trackNumber, 1);
    EXPECT_EQ(one.mediaTypeRaw, 1);
    EXPECT_FALSE(result->tracks[1].locationPath);
    EXPECT_FALSE(result->tracks[1].normalizedRelativePath);
    const auto& mix = result->playlists.at(1);
    EXPECT_EQ(mix.persistentPlaylistID, "78");
    // The middle number counts how often the track has come up so far, from 1, so track 10 gets 1
    // and then 2. The last is the place in stored order; the stored positions 9, 3 and 1 do not
    // reorder anything. Item 99 stays although the database has no such track.
    EXPECT_EQ(mix.items,
              (std::vector<IPodDeviceCatalogPlaylistItem>{{10, 1, 0}, {99, 1, 1}, {10, 2, 2}}));
    EXPECT_TRUE(result->playlists.at(2).isPodcastsPlaylist);
    // The master and the podcasts playlist do not count as the user's, which leaves Mix.
    EXPECT_EQ(result->userPlaylists().size(), 1u);
}

TEST_F(ITunesDBReaderTest, DeviceNameComesFromTheFirstMasterPlaylistOnly) {
    // The first master has no name, and the name of the second is not used in its place.
    write(database({}, {{.master = true}, {.name = "Later", .master = true}}).bytes());
    EXPECT_FALSE(read()->deviceDisplayName);
    // A name of spaces alone trims to nothing and counts as absent.
    write(database({}, {{.name = "   ", .master = true}}).bytes());
    EXPECT_FALSE(read()->deviceDisplayName);
}

TEST_F(ITunesDBReaderTest, CompressedDatabaseUnderEitherName) {
    const auto image = database(sampleTracks(), {{.name = "Nano", .master = true}}).bytes();
    write(compressDatabase(image, CompressedBody::rawDeflate));
    ASSERT_TRUE(read());
    EXPECT_EQ(read()->deviceDisplayName, "Nano");

    // The device's own layout: an empty iTunesDB beside a zlib-wrapped iTunesCDB.
    write({});
    const auto cdb = volume_ / "iPod_Control/iTunes/iTunesCDB";
    writeFile(cdb, compressDatabase(image, CompressedBody::zlib));
    auto result = read();
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->catalogArtifactPath, cdb.string());
    EXPECT_EQ(result->tracks.size(), 2u);
    std::filesystem::remove(dbPath());
    EXPECT_EQ(read()->catalogArtifactPath, cdb.string());
}

TEST_F(ITunesDBReaderTest, FailureRows) {
    const auto path = dbPath().string();
    EXPECT_EQ(failure(), "The device database is not present at " + path + ".");

    // Creates a folder under the database's own name, parents included, so the path exists but
    // cannot be read as a file. It has to be removed again before the next case can write a file
    // there.
    std::filesystem::create_directories(dbPath());
    EXPECT_EQ(failure(), "Could not open the device database at " + path + ": Is a directory");
    std::filesystem::remove(dbPath());

    auto badBody = compressDatabase(database({}, {}).bytes());
    badBody[110] ^= 0x55;
    write(badBody);
    EXPECT_EQ(failure(),
              "Could not decompress the iTunesCDB device database: iTunesCDB zlib "
              "payload is invalid.");

    write(Bytes(10, 0));
    EXPECT_EQ(failure(),
              "Could not read the device database: File too small for iTunesDB root "
              "inspection: got 10 bytes, need at least 24.");

    auto miscounted = database(sampleTracks(), {});
    // Child 0 of the section is the list header, with its count at offset 8. The structure probe
    // only flags a wrong count; the reader turns it into a failure.
    miscounted.children()[0].children()[0].setU32(8, 5);  // the list declares five tracks
    write(miscounted.bytes());
    EXPECT_EQ(failure(),
              "The device database's declared and observed counts disagree (tracks "
              "match: false, playlists match: true).");

    // A wrong playlist count and a track list broken beyond reading: the fault wins.
    auto both = database(sampleTracks(), {});
    both.children()[1].children()[0].setU32(8, 3);
    // Child 1 of the section is the first track, as child 0 is the list header, and the track's
    // own child 0 is its first mhod.
    both.children()[0].children()[1].children()[0].setHeaderLength(8);
    write(both.bytes());
    // rfind limited to position 0 tests for a prefix, so the offset and lengths later in the
    // message are not pinned.
    EXPECT_EQ(failure().rfind("Could not read the device database: Invalid direct child mhod", 0),
              0u);
}

TEST_F(ITunesDBReaderTest, EmptyDatabaseWithoutCompressedSiblingIsAStructuralFault) {
    // The same empty file as in the compressed case, but with no iTunesCDB to turn to, so its zero
    // bytes are judged as a database.
    write({});
    EXPECT_EQ(failure(),
              "Could not read the device database: File too small for iTunesDB root "
              "inspection: got 0 bytes, need at least 24.");
}

TEST_F(ITunesDBReaderTest, StandardizesTheVolumeLocation) {
    write(database(sampleTracks(), {}).bytes());
    // The folder "sub" is never created, so the system could not resolve this path as written. The
    // path has to be normalized as text before the files are opened.
    const auto result = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
        volume_.path() / "sub" / "..", classic());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->catalogArtifactPath, dbPath().string());
}

}  // namespace
}  // namespace lumenor::testing
