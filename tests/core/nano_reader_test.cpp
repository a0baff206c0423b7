// The read-only SQLite layer and the 7th-generation nano reader.
#include "core/nano/nano_reader.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/engine/engine.hpp"
#include "core/engine/read_operation.hpp"
#include "core/nano/read_only_sqlite.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"
#include "tools/builders/nano_builder.hpp"

namespace lumenor::testing {
namespace {

// Tests the SQLite layer on small databases of its own, then the nano reader on whole library
// folders written into a temporary volume. Most reader tests start from sampleLibrary, change the
// spec or run SQL on the written files, and read the volume through the dispatch entry point or
// the engine. The recovery test builds a library with unfinished writes, takes the expected titles
// from a scratch copy that SQLite recovers, and compares snapshots of the volume from before and
// after the read. The order of those steps matters, since reading or opening the files can itself
// change what is compared.
TEST(ReadOnlySQLiteTest, OpeningFailures) {
    TempFolder folder;
    const auto missing = (folder / "none.db").string();
    EXPECT_EQ(ReadOnlySQLite::open(missing).error(),
              IPodDeviceCatalogReadError::missingCatalogArtifact(missing));
    writeFile(folder / "text.db", Bytes(2048, 'x'));
    // SQLite may open a file without looking at its content and notice only at the first statement
    // that it is no database. The error is therefore taken from whichever step reports it.
    auto notADatabase = ReadOnlySQLite::open((folder / "text.db").string());
    const auto error = notADatabase ? notADatabase->query("SELECT * FROM sqlite_master").error()
                                    : notADatabase.error();
    EXPECT_EQ(error.description(), "Could not read the device database: file is not a database");
    // A folder may fail at either step as well. Only the kind of error is pinned here, not its
    // text.
    auto aFolder = ReadOnlySQLite::open(folder.path().string());
    const auto folderError =
        aFolder ? aFolder->query("SELECT * FROM sqlite_master").error() : aFolder.error();
    EXPECT_TRUE(std::holds_alternative<IPodDeviceCatalogReadError::ProbeFailed>(folderError.value));
}

TEST(ReadOnlySQLiteTest, TypedRowsAndBindings) {
    TempFolder folder;
    const auto path = folder / "t.db";
    executeSQL(path,
               "CREATE TABLE t (i INTEGER, s TEXT, r REAL, b BLOB, n);"
               "INSERT INTO t VALUES (7, 'x''y', 1.5, x'00ff', NULL);");
    auto db = ReadOnlySQLite::open(path.string());
    ASSERT_TRUE(db);
    // The bound text has a single quote, as the doubled quote in the INSERT stands for one. The
    // alias gives two result columns the name "i", which a map by name can hold only once.
    auto rows = db->query("SELECT i, s, r, b, n, s AS i FROM t WHERE s = ?", {"x'y"});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    const auto& columns = rows->front().columns;
    EXPECT_EQ(columns.at("i"), SQLiteValue(std::string("x'y")));  // the later column wins
    // Only integers and texts keep their values. A real and a blob read as null, just like the
    // column that really is NULL, so a caller cannot tell them apart.
    EXPECT_EQ(columns.at("r"), SQLiteValue(SQLiteNull{}));
    EXPECT_EQ(columns.at("b"), SQLiteValue(SQLiteNull{}));
    EXPECT_EQ(columns.at("n"), SQLiteValue(SQLiteNull{}));
    // A bound text is data, never SQL.
    auto none = db->query("SELECT i FROM t WHERE s = ?", {"' OR 1=1 --"});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(db->query("SELECT missing_column FROM t").error().description(),
              "Could not read the device database: no such column: missing_column");
    // SQLite compiles an empty text without error but yields no statement to run. "not an error"
    // is its own message for the success code, passed on inside a probe failure.
    EXPECT_EQ(db->query("").error(), IPodDeviceCatalogReadError::probeFailed("not an error"));
    EXPECT_FALSE(db->query("SELECT ?", {"a", "b"}));  // a bind out of range fails
}

class NanoReaderTest : public ::testing::Test {
protected:
    std::filesystem::path catalog() const {
        return volume_ / "iPod_Control/iTunes/iTunes Library.itlp";
    }
    // Writes the library anew and then reads it, so damage done to the files beforehand would be
    // lost. Tests that alter the files call writeNanoLibrary and the entry point themselves.
    CatalogResult<IPodDeviceCatalogReadResult> read(const NanoLibrarySpec& shape) const {
        writeNanoLibrary(catalog(), shape);
        return IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
            volume_.path(), DeviceProfile::supported()[6]);
    }
    TempFolder volume_;
};

// The base library for most reader tests; each record carries its own edge cases. Items are listed
// out of physical order (2, 1, 3, 4), and their locations cover a relative path, a full path with
// a trailing slash, a missing base and a blank. Changing a value here shifts expectations in
// several tests.
NanoLibrarySpec sampleLibrary() {
    NanoLibrarySpec shape;
    // Item 6 points to the second base, but its location already starts at the music folder, so
    // "Elsewhere" must not appear in its path.
    shape.baseLocations = {{1, "/iPod_Control/Music/"}, {2, "Elsewhere"}};
    shape.items = {
        {.pid = 5,
         .title = " Song \n",
         .artist = "Artist",
         .album = "",
         .totalTimeMs = 2000,
         .trackNumber = 0,
         .discNumber = 1,
         .artworkCacheID = 9,
         .mediaKind = 1,
         .bitRate = 256,
         .physicalOrder = 2,
         .location = "F01/ABCD.mp3"},
        {.pid = 6,
         .title = "Episode",
         .mediaKind = 64,
         .seriesName = "Show",
         .seasonNumber = 0,
         .episodeSortID = 3,
         .physicalOrder = 1,
         .location = "/iPod_Control/Music/F02/EP.m4v/",
         .baseLocationID = 2},
        {.pid = 7,
         .title = "Odd kind",
         .mediaKind = 16,
         .physicalOrder = 3,
         .location = "F03/X.m4a",
         .baseLocationID = std::nullopt},
        {.pid = 8, .title = "Nowhere", .physicalOrder = 4, .location = "  "},
    };
    // One container of each sort: the primary one, a hidden one, one with a distinguished kind,
    // and a plain one that holds track 5 twice and has an entry without an order.
    shape.containers = {
        {.pid = 100, .name = " Nano \n", .nameOrder = 0, .entries = {{5, 0}, {6, 1}}},
        {.pid = 101, .name = "Hidden", .isHidden = 1, .nameOrder = 1},
        {.pid = 102, .name = "Podcasts", .distinguishedKind = 10, .nameOrder = 2},
        {.pid = 103, .name = "Mix", .nameOrder = 3, .entries = {{5, 4}, {7, std::nullopt}, {5, 6}}},
    };
    shape.primaryContainer = 100;
    return shape;
}

TEST_F(NanoReaderTest, ReadsTracksPlaylistsAndVersion) {
    const auto result = read(sampleLibrary());
    ASSERT_TRUE(result) << result.error().description();
    // This reader reports the library folder relative to the volume, whereas the iTunesDB reader
    // reports the full path of the file.
    EXPECT_EQ(result->catalogArtifactPath, "iPod_Control/iTunes/iTunes Library.itlp");
    EXPECT_EQ(result->databaseVersion, 112);
    EXPECT_EQ(result->deviceDisplayName, "Nano");
    ASSERT_EQ(result->tracks.size(), 4u);
    const auto& episode = result->tracks[0];  // physical order 1 comes first
    EXPECT_EQ(episode.itunesTrackID, 6);
    // The stored kind 64 comes out as media type 96, the value behind the "TV Show" label.
    EXPECT_EQ(episode.mediaTypeRaw, 96);
    EXPECT_EQ(episode.kindLabel(), "TV Show");
    EXPECT_EQ(episode.showName, "Show");
    // A season of 0 counts as absent, while a track number of 0 is kept as a value further down.
    EXPECT_FALSE(episode.seasonNumber);
    EXPECT_EQ(episode.episodeNumber, 3);
    // The stored path is already complete, so the base is not put in front of it, and the trailing
    // slash goes. The colon form below names the same file in the iTunesDB's style.
    EXPECT_EQ(episode.normalizedRelativePath, "iPod_Control/Music/F02/EP.m4v");
    EXPECT_EQ(episode.locationPath, ":iPod_Control:Music:F02:EP.m4v");
    const auto& song = result->tracks[1];
    EXPECT_EQ(song.title, "Song");
    // An empty text is treated as no value, so the album is absent rather than "".
    EXPECT_FALSE(song.album);
    EXPECT_EQ(song.trackNumber, 0);
    EXPECT_EQ(song.bitrateKbps, 256);
    EXPECT_EQ(song.artworkMHIILinkID, 9);
    EXPECT_EQ(song.normalizedRelativePath, "iPod_Control/Music/F01/ABCD.mp3");
    const auto& odd = result->tracks[2];
    // Kind 16 has no media type here. The field stays absent, and the label falls back to "Music".
    EXPECT_FALSE(odd.mediaTypeRaw);
    EXPECT_EQ(odd.kindLabel(), "Music");
    // The item has no base location, so its relative path is taken from the music folder.
    EXPECT_EQ(odd.normalizedRelativePath, "iPod_Control/Music/F03/X.m4a");
    EXPECT_FALSE(result->tracks[3].normalizedRelativePath);

    ASSERT_EQ(result->playlists.size(), 2u);  // hidden and special containers dropped
    EXPECT_TRUE(result->playlists[0].isMasterPlaylist);
    // Track 5 occurs twice in this playlist. The middle number of its items is 0 and then 1, so
    // occurrences count from 0 here and from 1 in the iTunesDB reader.
    const auto& mix = result->playlists[1];
    EXPECT_EQ(mix.persistentPlaylistID, "103");
    // The index is the place among the playlists kept. Mix is the fourth container, but with two
    // dropped before it, it becomes number 1.
    EXPECT_EQ(mix.index, 1);
    EXPECT_FALSE(mix.isMasterPlaylist);
    // Ordered by physical order with NULL first; a missing order counts the entries before it.
    EXPECT_EQ(mix.items,
              (std::vector<IPodDeviceCatalogPlaylistItem>{{7, 0, 0}, {5, 0, 4}, {5, 1, 6}}));
}

// A flipped byte in a text and records no healthy database holds are flagged in the strict read,
// naming the tracks, and kept as they were read.
TEST_F(NanoReaderTest, SuspectRecordsAreFlaggedNeverFixed) {
    auto shape = sampleLibrary();
    // The byte 0xFF cannot occur in UTF-8 at all. The 0xC3 in the next line opens a two-byte
    // sequence that never gets its second byte.
    shape.items[0].title = std::string("So\xffng");
    shape.items[2].artist = std::string("\xc3");
    writeNanoLibrary(catalog(), shape);
    const auto read = engine::readCatalog(volume_.path(), DeviceProfile::supported()[6].id);
    ASSERT_TRUE(read) << read.error().description();
    // Findings of one kind share a single note, which names each track with the field concerned,
    // here tracks 5 and 7.
    EXPECT_EQ(read->notes,
              std::vector<std::string>{"Suspect, kept as read: text that is not valid UTF-8 (a "
                                       "damaged byte in the database): track 5 (title), track 7 "
                                       "(artist)."});
    EXPECT_EQ(read->tracks.size(), 4u);

    // The iTunesDB: a music track of no length, a media type no table knows, a file elsewhere.
    TempFolder classic;
    writeFile(classic / "iPod_Control/iTunes/iTunesDB",
              database({{.id = 1,
                         .title = "Silent",
                         .location = ":iPod_Control:Music:F00:A.mp3",
                         .durationMs = 0,
                         .mediaType = 1},
                        {.id = 2,
                         .title = "Odd",
                         .location = ":iPod_Control:Music:F00:B.mp3",
                         .durationMs = 1000,
                         .mediaType = 12345},
                        {.id = 3,
                         .title = "Away",
                         .location = ":Elsewhere:C.mp3",
                         .durationMs = 1000,
                         .mediaType = 1},
                        {.id = 4,
                         .title = "Fine",
                         .location = ":iPod_Control:Music:F00:D.mp3",
                         .durationMs = 1000,
                         .mediaType = 1}},
                       {})
                  .bytes());
    // And a title whose first UTF-16 unit became a lone surrogate: left out, and said so.
    const auto text = contentOf(classic / "iPod_Control/iTunes/iTunesDB");
    Bytes bytes(text.begin(), text.end());
    // "Fine" as little-endian UTF-16, the form the title has in the file. Only track 4 bears that
    // title, so the first match is the right one.
    const Bytes fine = {'F', 0, 'i', 0, 'n', 0, 'e', 0};
    const auto at = std::search(bytes.begin(), bytes.end(), fine.begin(), fine.end());
    // A failed search returns the end of the buffer, so this must hold before anything is written
    // through the iterator.
    ASSERT_NE(at, bytes.end());
    // These two bytes replace the "F" with the unit 0xD800, a high surrogate. The "i" after it is
    // no low surrogate, so the text no longer decodes. Its length stays the same, which keeps the
    // structure valid.
    at[0] = 0x00;
    at[1] = 0xD8;
    writeFile(classic / "iPod_Control/iTunes/iTunesDB", bytes);
    const auto flagged = engine::readCatalog(classic.path(), "apple.ipod-classic-a1238");
    ASSERT_TRUE(flagged) << flagged.error().description();
    // A title that is not valid UTF-16 is left out of the track, while the track itself stays in
    // the list.
    EXPECT_FALSE(flagged->tracks.at(3).title);
    EXPECT_EQ(
        flagged->notes,
        (std::vector<std::string>{
            "Suspect, kept as read: text that is not valid UTF-16 (a damaged byte in the "
            "database), left out: track 4 (title).",
            "Suspect, kept as read: a music track of no length whose file the database names: "
            "track 1.",
            "Suspect, kept as read: a media type no table knows (read as music): track 2 (12345).",
            "Suspect, kept as read: a file outside iPod_Control: track 3 (:Elsewhere:C.mp3)."}));
    EXPECT_EQ(flagged->tracks.size(), 4u);
    // The healthy sample has nothing to flag, and its document is as it was.
    TempFolder healthy;
    writeFile(healthy / "iPod_Control/iTunes/iTunesDB",
              database({{.id = 4,
                         .title = "Fine",
                         .location = ":iPod_Control:Music:F00:D.mp3",
                         .durationMs = 1000,
                         .mediaType = 1}},
                       {})
                  .bytes());
    const auto plain = engine::readCatalog(healthy.path(), "apple.ipod-classic-a1238");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->notes.empty());
}

TEST_F(NanoReaderTest, OptionalTablesAndColumns) {
    auto shape = sampleLibrary();
    // Leaves out the video table, the distinguished kind column and the row of database
    // information. The read must still succeed, with less detail.
    shape.withVideoInfo = false;
    shape.withDistinguishedKind = false;
    shape.withDbInfoRow = false;
    const auto result = read(shape);
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_FALSE(result->tracks[0].showName);
    EXPECT_FALSE(result->tracks[0].episodeNumber);
    // Without the distinguished kind nothing marks the Podcasts container as special, so it stays
    // in the list: 100, 102 and 103 remain.
    ASSERT_EQ(result->playlists.size(), 3u);  // only the hidden one is dropped
    // The master flag still falls on the first playlist, and only there, although the information
    // row is missing.
    EXPECT_TRUE(result->playlists[0].isMasterPlaylist);
    EXPECT_FALSE(result->playlists[1].isMasterPlaylist);
}

TEST_F(NanoReaderTest, MissingFilesAndTables) {
    const auto shape = sampleLibrary();
    writeNanoLibrary(catalog(), shape);
    // The library was written whole first, so this one file is the only thing missing, and the
    // error must name it by its full path.
    std::filesystem::remove(catalog() / "Locations.itdb");
    auto result = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
        volume_.path(), DeviceProfile::supported()[6]);
    EXPECT_EQ(result.error(), IPodDeviceCatalogReadError::missingCatalogArtifact(
                                  (catalog() / "Locations.itdb").string()));
    // Writes the library again to bring Locations.itdb back. Otherwise the missing file would be
    // reported instead of the missing table.
    writeNanoLibrary(catalog(), shape);
    // Unlike the video table, this one is required: the read fails with SQLite's own message
    // instead of leaving the bitrates out.
    executeSQL(catalog() / "Library.itdb", "DROP TABLE avformat_info;");
    result = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
        volume_.path(), DeviceProfile::supported()[6]);
    EXPECT_EQ(result.error().description(),
              "Could not read the device database: no such table: avformat_info");
}

TEST(ReadOnlySQLiteTest, AStatementBeyondItsWorkBudgetFailsFast) {
    TempFolder folder;
    const auto path = folder / "t.db";
    executeSQL(path, "CREATE TABLE t (i INTEGER);");
    auto db = ReadOnlySQLite::open(path.string());
    ASSERT_TRUE(db);
    db->setStepBudget(1'000'000);
    // The recursion has no end condition, and count(*) gives no row until its input ends. Waiting
    // for a first row would therefore never return; only a limit inside the running statement can
    // stop it.
    const auto endless = db->query(
        "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT count(*) FROM r");
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().description(),
              "Could not read the device database: A query of the database took more work than any "
              "real iPod database needs.");
    EXPECT_TRUE(db->query("SELECT count(*) FROM t"));  // the next statement has its own budget
}

// Every entry below root with its mode, modification time and, for files, the access time and
// a digest of the content. (Listing a folder to take the snapshot moves the folder's own access
// time, so folders are compared by their other times.)
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    // Keyed by relative path, so the order in which folders are listed does not matter. A file
    // added or removed, such as a journal left behind by a reader, makes two snapshots differ as
    // surely as a changed one.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // lstat describes a symbolic link itself rather than its target. It runs before the
        // content is read, so the times recorded are those from before this function opened the
        // file.
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        std::ostringstream record;
        record << info.st_mode << " modified " << info.st_mtim.tv_sec << "."
               << info.st_mtim.tv_nsec;
        if (entry.is_regular_file()) {
            // Read without moving the access time, which is part of what is compared.
            std::string content;
            // O_NOATIME is a Linux flag that leaves the access time alone, and it is granted to
            // the owner of a file, which the test is for the files it has written. Without it,
            // taking the first snapshot could alter the second.
            const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOATIME);
            char buffer[65536];
            ssize_t n = 0;
            // read returns 0 at the end of the file and -1 on an error, and either ends the loop.
            // Each pass appends only the n bytes it received, as the buffer may be partly filled.
            while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0) {
                content.append(buffer, static_cast<std::size_t>(n));
            }
            if (fd >= 0) ::close(fd);
            // std::hash need not give the same result in another run of the program, so the digest
            // serves only to compare snapshots within one run.
            record << " accessed " << info.st_atim.tv_sec << "." << info.st_atim.tv_nsec << " size "
                   << content.size() << " digest " << std::hash<std::string>{}(content);
        }
        files[std::filesystem::relative(entry.path(), root).string()] = record.str();
    }
    return files;
}

// The titles SQLite itself reads from a recovered copy of the library, in track order.
std::vector<std::optional<std::string>> titlesOfRecoveredCopy(const std::filesystem::path& folder) {
    // Opening a database with a journal or a log makes SQLite recover it and write to the files.
    // That must happen in a scratch copy, never in the folder under test.
    TempFolder scratch;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // The file names are kept because SQLite finds a journal or log by the name of its
        // database plus a suffix. Renamed companions would be ignored and the changes in them
        // missed.
        std::filesystem::copy_file(entry.path(), scratch / entry.path().filename().string());
    }
    sqlite3* db = nullptr;
    sqlite3_open((scratch / "Library.itdb").c_str(), &db);
    sqlite3_stmt* statement = nullptr;
    // The order has to match that of the reader, since the two title lists are compared place by
    // place.
    sqlite3_prepare_v2(db, "SELECT title FROM item ORDER BY physical_order, pid", -1, &statement,
                       nullptr);
    std::vector<std::optional<std::string>> titles;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        // The text belongs to SQLite and lasts only until the next step, so it is copied into a
        // string at once. A NULL title becomes an empty optional.
        titles.push_back(text ? std::optional<std::string>(reinterpret_cast<const char*>(text))
                              : std::nullopt);
    }
    // The statement must go first: sqlite3_close refuses to close a connection that still has one.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return titles;
}

NanoLibrarySpec largeLibrary() {
    NanoLibrarySpec shape;
    NanoContainer all{.pid = 1, .name = "Nano"};
    // 400 titles of more than 200 characters spread the table over many database pages. The hot
    // journal case needs that, as changed pages have to overflow a one-page cache.
    for (std::int64_t i = 0; i < 400; ++i) {
        // Ids and physical order rise together, so the expected order is plain: item 0 has pid
        // 1000 and the title "Original 0" followed by 200 times "x".
        shape.items.push_back({.pid = 1000 + i,
                               .title = "Original " + std::to_string(i) + std::string(200, 'x'),
                               .mediaKind = 1,
                               .physicalOrder = i,
                               .location = "F00/T" + std::to_string(i) + ".mp3"});
        all.entries.push_back({1000 + i, i});
    }
    shape.containers = {all};
    shape.primaryContainer = 1;
    return shape;
}

// Leaves the library as an interrupted sync would: changes written in the database's journal
// mode (a hot rollback journal, or a write-ahead log not yet checkpointed) whose files are
// copied into the catalog folder while the writer still holds them.
void leaveUnfinishedWrites(const std::filesystem::path& staging,
                           const std::filesystem::path& catalog, bool writeAheadLog) {
    sqlite3* db = nullptr;
    // ASSERT macros return from the function they stand in, which is why this helper and the
    // lambda below return nothing.
    ASSERT_EQ(sqlite3_open((staging / "Library.itdb").c_str(), &db), SQLITE_OK);
    auto run = [db](const char* sql) {
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    };
    if (writeAheadLog) {
        // With automatic checkpoints off, the changes stay in the log and are not carried over
        // into the database file.
        run("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
        // No BEGIN here, so the update commits at once. It counts as finished, and a reader that
        // opens only the main file would miss it. Every second item is changed, beginning with pid
        // 1000.
        run("UPDATE item SET title = 'From the log' WHERE pid % 2 = 0;");
    } else {
        // A one-page cache spills changed pages into the database before the commit, which never
        // comes: the journal holds the originals and is hot for anyone who opens the copy.
        run("PRAGMA journal_mode = DELETE; PRAGMA cache_size = 1;");
        run("BEGIN; UPDATE item SET title = 'Never committed';");
    }
    std::filesystem::create_directories(catalog);
    // Copied while the connection is still open. Closing it first would fold the log into the
    // database or roll the transaction back and delete the journal, and nothing unfinished would
    // be left to recover.
    for (const auto& entry : std::filesystem::directory_iterator(staging)) {
        std::filesystem::copy_file(entry.path(), catalog / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // The copies are already in place, so whatever SQLite tidies up on closing affects the staging
    // folder only.
    sqlite3_close(db);
}

TEST_F(NanoReaderTest, UnfinishedWritesAreRecoveredInAPrivateCopyAndTheVolumeIsUntouched) {
    struct Row {
        const char* name;
        bool writeAheadLog;
        bool readOnlyVolume;
        const char* companion;
    };
    const Row rows[] = {
        {"write-ahead log", true, false, "Library.itdb-wal"},
        {"write-ahead log, read-only volume", true, true, "Library.itdb-wal"},
        {"hot journal", false, false, "Library.itdb-journal"},
        {"hot journal, read-only volume", false, true, "Library.itdb-journal"},
    };
    // Each row gets its own volume and staging folder, because the steps below leave journals and
    // changed permissions behind.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder volume;
        TempFolder staging;
        const auto folder = volume / "iPod_Control/iTunes/iTunes Library.itlp";
        writeNanoLibrary(staging.path(), largeLibrary());
        leaveUnfinishedWrites(staging.path(), folder, row.writeAheadLog);
        // Without the companion file the library would be an ordinary one, and the test would pass
        // without any recovery taking place.
        ASSERT_TRUE(std::filesystem::exists(folder / row.companion));
        // Taken before the snapshot, as copying the files reads them and may move their access
        // times.
        const auto expected = titlesOfRecoveredCopy(folder);
        // Confirms that the expected titles are the recovered ones. A committed log must show its
        // new title for pid 1000, while an uncommitted change must be rolled back to the original.
        if (row.writeAheadLog) {
            ASSERT_EQ(expected[0], "From the log");
        } else {
            ASSERT_EQ(expected[0], "Original 0" + std::string(200, 'x'));
        }
        // Removes the write bits from everything below the volume's root. This also comes before
        // the snapshot, because the mode is part of what it records.
        if (row.readOnlyVolume) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(volume.path())) {
                std::filesystem::permissions(entry.path(),
                                             std::filesystem::perms::owner_write |
                                                 std::filesystem::perms::group_write |
                                                 std::filesystem::perms::others_write,
                                             std::filesystem::perm_options::remove);
            }
        }
        const auto before = snapshot(volume.path());

        const auto result = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
            volume.path(), DeviceProfile::firstReading(CatalogReader::nano7G));
        ASSERT_TRUE(result) << result.error().description();
        std::vector<std::optional<std::string>> titles;
        for (const auto& track : result->tracks) titles.push_back(track.title);
        EXPECT_EQ(titles, expected);
        // Covers content, modes and modification times, and for files the access times too. The
        // reader must therefore leave no new file in the volume and must not even mark a file as
        // read.
        EXPECT_EQ(snapshot(volume.path()), before);
    }
}

TEST_F(NanoReaderTest, LibrariesOfTheOlderShapeFollowTheMasterPlaylistAndListEachTrackOnce) {
    auto shape = sampleLibrary();
    // Repeats the value from the sample so that it stands beside the 64 of the second format row,
    // which is the one expected further down.
    shape.items[0].bitRate = 256;
    writeNanoLibrary(catalog(), shape);
    // No item.physical_order, and two format rows for one item (the first by sub_id counts).
    executeSQL(catalog() / "Library.itdb",
               "ALTER TABLE item DROP COLUMN physical_order;"
               "ALTER TABLE avformat_info ADD COLUMN sub_id INTEGER;"
               "UPDATE avformat_info SET sub_id = 1;"
               "INSERT INTO avformat_info VALUES (5, 64, 0);");
    // An iTunesDB beside it, as other software writes for a nano of the 5th generation.
    writeFile(volume_ / "iPod_Control/iTunes/iTunesDB",
              database({{.id = 77, .title = "From the iTunesDB"}}, {}).bytes());

    // Both libraries now lie in the same volume, so the profile alone decides which of them is
    // read.
    const auto nano = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
        volume_.path(), DeviceProfile::firstReading(CatalogReader::nano7G));
    ASSERT_TRUE(nano) << nano.error().description();
    std::vector<std::int64_t> ids;
    // Tracks 7 and 8 are not in the master playlist and come first, ordered by pid; 5 and 6 follow
    // in playlist order. Comparing the whole list also shows that the second format row does not
    // list track 5 twice.
    for (const auto& track : nano->tracks) ids.push_back(track.itunesTrackID);
    // The master playlist holds 5 then 6; the others follow by pid.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{7, 8, 5, 6}));
    // Place 2 is track 5. Its rows have sub_id 1 with 256 and sub_id 0 with 64, and the lower
    // sub_id wins although it was inserted later.
    EXPECT_EQ(nano->tracks[2].bitrateKbps, 64);

    // The fifth-generation profile reads the iTunesDB even though the library folder is present,
    // so just the one track from that file comes back.
    const auto fifth = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
        volume_.path(), *DeviceProfile::supportedProfile("apple.ipod-nano-a1320"));
    ASSERT_TRUE(fifth) << fifth.error().description();
    ASSERT_EQ(fifth->tracks.size(), 1u);
    EXPECT_EQ(fifth->tracks[0].title, "From the iTunesDB");
}

TEST_F(NanoReaderTest, ARequiredTableThatIsAViewIsRefused) {
    writeNanoLibrary(catalog(), sampleLibrary());
    // The view offers the same columns under the expected name, so queries on it would compile.
    // Its recursion never ends, though, so reading rows from it would run without limit.
    executeSQL(
        catalog() / "Library.itdb",
        "ALTER TABLE item RENAME TO item_rows;"
        "CREATE VIEW item AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
        "SELECT item_rows.* FROM item_rows, r;");
    const auto result = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
        volume_.path(), DeviceProfile::firstReading(CatalogReader::nano7G));
    ASSERT_FALSE(result);
    // The message names the view, not the work limit, so the kind of object is checked before any
    // costly query runs on it.
    EXPECT_EQ(result.error().description(),
              "Could not read the device database: The database's item is a view, not a table.");
}

}  // namespace
}  // namespace lumenor::testing
