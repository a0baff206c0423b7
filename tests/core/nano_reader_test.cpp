// The read-only SQLite layer and the 7th-generation nano reader.
#include "core/nano/nano_reader.hpp"

#include <gtest/gtest.h>

#include "core/catalog/read_operation.hpp"
#include "core/nano/read_only_sqlite.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"
#include "tools/builders/nano_builder.hpp"

namespace lumenor::testing {
namespace {

TEST(ReadOnlySQLiteTest, OpeningFailures) {
    TempFolder folder;
    const auto missing = (folder / "none.db").string();
    EXPECT_EQ(ReadOnlySQLite::open(missing).error(),
              IPodDeviceCatalogReadError::missingCatalogArtifact(missing));
    writeFile(folder / "text.db", Bytes(2048, 'x'));
    auto notADatabase = ReadOnlySQLite::open((folder / "text.db").string());
    const auto error = notADatabase ? notADatabase->query("SELECT * FROM sqlite_master").error()
                                    : notADatabase.error();
    EXPECT_EQ(error.description(),
              "Could not read the device database: file is not a database");
    auto aFolder = ReadOnlySQLite::open(folder.path().string());
    const auto folderError = aFolder ? aFolder->query("SELECT * FROM sqlite_master").error() : aFolder.error();
    EXPECT_TRUE(std::holds_alternative<IPodDeviceCatalogReadError::ProbeFailed>(folderError.value));
}

TEST(ReadOnlySQLiteTest, TypedRowsAndBindings) {
    TempFolder folder;
    const auto path = folder / "t.db";
    executeSQL(path, "CREATE TABLE t (i INTEGER, s TEXT, r REAL, b BLOB, n);"
                     "INSERT INTO t VALUES (7, 'x''y', 1.5, x'00ff', NULL);");
    auto db = ReadOnlySQLite::open(path.string());
    ASSERT_TRUE(db);
    auto rows = db->query("SELECT i, s, r, b, n, s AS i FROM t WHERE s = ?", {"x'y"});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    const auto& columns = rows->front().columns;
    EXPECT_EQ(columns.at("i"), SQLiteValue(std::string("x'y")));  // the later column wins
    EXPECT_EQ(columns.at("r"), SQLiteValue(SQLiteNull{}));
    EXPECT_EQ(columns.at("b"), SQLiteValue(SQLiteNull{}));
    EXPECT_EQ(columns.at("n"), SQLiteValue(SQLiteNull{}));
    // A bound text is data, never SQL.
    auto none = db->query("SELECT i FROM t WHERE s = ?", {"' OR 1=1 --"});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(db->query("SELECT missing_column FROM t").error().description(),
              "Could not read the device database: no such column: missing_column");
    EXPECT_EQ(db->query("").error(), IPodDeviceCatalogReadError::probeFailed("not an error"));
    EXPECT_FALSE(db->query("SELECT ?", {"a", "b"}));  // a bind out of range fails
}

class NanoReaderTest : public ::testing::Test {
protected:
    std::filesystem::path catalog() const {
        return volume_ / "iPod_Control/iTunes/iTunes Library.itlp";
    }
    CatalogResult<IPodDeviceCatalogReadResult> read(const NanoLibrarySpec& shape) const {
        writeNanoLibrary(catalog(), shape);
        return IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
            volume_.path(), DeviceProfile::supported()[6]);
    }
    TempFolder volume_;
};

NanoLibrarySpec sampleLibrary() {
    NanoLibrarySpec shape;
    shape.baseLocations = {{1, "/iPod_Control/Music/"}, {2, "Elsewhere"}};
    shape.items = {
        {.pid = 5, .title = " Song \n", .artist = "Artist", .album = "", .totalTimeMs = 2000,
         .trackNumber = 0, .discNumber = 1, .artworkCacheID = 9, .mediaKind = 1, .bitRate = 256,
         .physicalOrder = 2, .location = "F01/ABCD.mp3"},
        {.pid = 6, .title = "Episode", .mediaKind = 64, .seriesName = "Show", .seasonNumber = 0,
         .episodeSortID = 3, .physicalOrder = 1,
         .location = "/iPod_Control/Music/F02/EP.m4v/", .baseLocationID = 2},
        {.pid = 7, .title = "Odd kind", .mediaKind = 16, .physicalOrder = 3,
         .location = "F03/X.m4a", .baseLocationID = std::nullopt},
        {.pid = 8, .title = "Nowhere", .physicalOrder = 4, .location = "  "},
    };
    shape.containers = {
        {.pid = 100, .name = " Nano \n", .nameOrder = 0, .entries = {{5, 0}, {6, 1}}},
        {.pid = 101, .name = "Hidden", .isHidden = 1, .nameOrder = 1},
        {.pid = 102, .name = "Podcasts", .distinguishedKind = 10, .nameOrder = 2},
        {.pid = 103, .name = "Mix", .nameOrder = 3,
         .entries = {{5, 4}, {7, std::nullopt}, {5, 6}}},
    };
    shape.primaryContainer = 100;
    return shape;
}

TEST_F(NanoReaderTest, ReadsTracksPlaylistsAndVersion) {
    const auto result = read(sampleLibrary());
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->catalogArtifactPath, "iPod_Control/iTunes/iTunes Library.itlp");
    EXPECT_EQ(result->databaseVersion, 112);
    EXPECT_EQ(result->deviceDisplayName, "Nano");
    ASSERT_EQ(result->tracks.size(), 4u);
    const auto& episode = result->tracks[0];  // physical order 1 comes first
    EXPECT_EQ(episode.itunesTrackID, 6);
    EXPECT_EQ(episode.mediaTypeRaw, 96);
    EXPECT_EQ(episode.kindLabel(), "TV Show");
    EXPECT_EQ(episode.showName, "Show");
    EXPECT_FALSE(episode.seasonNumber);
    EXPECT_EQ(episode.episodeNumber, 3);
    EXPECT_EQ(episode.normalizedRelativePath, "iPod_Control/Music/F02/EP.m4v");
    EXPECT_EQ(episode.locationPath, ":iPod_Control:Music:F02:EP.m4v");
    const auto& song = result->tracks[1];
    EXPECT_EQ(song.title, "Song");
    EXPECT_FALSE(song.album);
    EXPECT_EQ(song.trackNumber, 0);
    EXPECT_EQ(song.bitrateKbps, 256);
    EXPECT_EQ(song.artworkMHIILinkID, 9);
    EXPECT_EQ(song.normalizedRelativePath, "iPod_Control/Music/F01/ABCD.mp3");
    const auto& odd = result->tracks[2];
    EXPECT_FALSE(odd.mediaTypeRaw);
    EXPECT_EQ(odd.kindLabel(), "Music");
    EXPECT_EQ(odd.normalizedRelativePath, "iPod_Control/Music/F03/X.m4a");
    EXPECT_FALSE(result->tracks[3].normalizedRelativePath);

    ASSERT_EQ(result->playlists.size(), 2u);  // hidden and special containers dropped
    EXPECT_TRUE(result->playlists[0].isMasterPlaylist);
    const auto& mix = result->playlists[1];
    EXPECT_EQ(mix.persistentPlaylistID, "103");
    EXPECT_EQ(mix.index, 1);
    EXPECT_FALSE(mix.isMasterPlaylist);
    // Ordered by physical order with NULL first; a missing order counts the entries before it.
    EXPECT_EQ(mix.items, (std::vector<IPodDeviceCatalogPlaylistItem>{{7, 0, 0}, {5, 0, 4},
                                                                     {5, 1, 6}}));
}

TEST_F(NanoReaderTest, OptionalTablesAndColumns) {
    auto shape = sampleLibrary();
    shape.withVideoInfo = false;
    shape.withDistinguishedKind = false;
    shape.withDbInfoRow = false;
    const auto result = read(shape);
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_FALSE(result->tracks[0].showName);
    EXPECT_FALSE(result->tracks[0].episodeNumber);
    ASSERT_EQ(result->playlists.size(), 3u);  // only the hidden one is dropped
    EXPECT_TRUE(result->playlists[0].isMasterPlaylist);
    EXPECT_FALSE(result->playlists[1].isMasterPlaylist);
}

TEST_F(NanoReaderTest, MissingFilesAndTables) {
    const auto shape = sampleLibrary();
    writeNanoLibrary(catalog(), shape);
    std::filesystem::remove(catalog() / "Locations.itdb");
    auto result = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
        volume_.path(), DeviceProfile::supported()[6]);
    EXPECT_EQ(result.error(), IPodDeviceCatalogReadError::missingCatalogArtifact(
                                  (catalog() / "Locations.itdb").string()));
    writeNanoLibrary(catalog(), shape);
    executeSQL(catalog() / "Library.itdb", "DROP TABLE avformat_info;");
    result = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
        volume_.path(), DeviceProfile::supported()[6]);
    EXPECT_EQ(result.error().description(),
              "Could not read the device database: no such table: avformat_info");
}

}  // namespace
}  // namespace lumenor::testing
