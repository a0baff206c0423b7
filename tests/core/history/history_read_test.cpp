// What the readers find of the listening history: the device's clocks, the track records, the
// nano's Dynamic.itdb, the Play Counts file and how it merges, and the history document.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>

#include "core/document/engine_document.hpp"
#include "core/engine/engine.hpp"
#include "core/history/history_time.hpp"
#include "core/history/play_counts.hpp"
#include "core/itunesdb/itunesdb_reader.hpp"
#include "tests/support/catalog_track.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"
#include "tools/sample_ipod.hpp"

namespace lumenor::testing {
namespace {

// 2009-06-01 12:00 and 2009-01-15 12:00 as wall-clock seconds since 1970.
constexpr std::int64_t kSummerNoon = 1243857600;
// Both constants are noon counted as if the wall clock were UTC, so a test for another zone gets
// the true Unix time by subtracting that zone's offset on the date.
constexpr std::int64_t kWinterNoon = 1232020800;

// Moves a wall-clock count to the Mac epoch, the form in which a library record or Play Counts
// entry stores a date. The cast keeps the low 32 bits only, so the shifted sum has to fit in them.
std::uint32_t mac(std::int64_t wall) {
    return static_cast<std::uint32_t>(wall + history::kMacEpochOffset);
}

// Every test reads the device's clock in a zone it sets.
class HistoryReadTest : public ::testing::Test {
protected:
    // The zone is state of the whole process. Setting UTC both before and after each test keeps
    // one test's zone from leaking into the next; the zone the process started with is not put
    // back.
    void SetUp() override { useZone("UTC"); }
    void TearDown() override { useZone("UTC"); }
    // Takes effect for the whole process at once. The tzset call makes the C library take up the
    // new TZ value; the named zone has to exist in the system's zone data for the offsets below to
    // hold.
    static void useZone(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
};

TEST_F(HistoryReadTest, DeviceTimesAreLocalWallClockReadInTheComputersZone) {
    // In UTC the wall clock and Unix time are the same number, so this checks the epoch shift
    // alone, before any zone offset comes in.
    EXPECT_EQ(history::unixTimeFromMacTime(mac(kSummerNoon)), kSummerNoon);
    // A stored zero means that no date was set. It has to come back as no value, not as the first
    // moment of the device's epoch.
    EXPECT_EQ(history::unixTimeFromMacTime(0), std::nullopt);
    EXPECT_EQ(history::unixTimeFromNanoTime(0), std::nullopt);
    EXPECT_EQ(history::rfc3339(kSummerNoon), "2009-06-01T12:00:00+00:00");
    // A nano's 64-bit time past the year 9999 is no date; the last day before it still is.
    EXPECT_EQ(history::unixTimeFromNanoTime(INT64_MAX), std::nullopt);
    // The subtraction turns Unix seconds into the nano's own count, which is what
    // unixTimeFromNanoTime takes.
    const std::int64_t lastDay = 253402128000 - history::kNanoEpochOffset;  // 9999-12-30T00:00
    ASSERT_TRUE(history::unixTimeFromNanoTime(lastDay));
    EXPECT_EQ(history::rfc3339(*history::unixTimeFromNanoTime(lastDay)),
              "9999-12-30T00:00:00+00:00");
    // One day on is 9999-12-31 00:00, still in the year 9999 but already refused. Ending a day
    // early leaves room for a zone offset, which could otherwise carry the written year to five
    // digits.
    EXPECT_EQ(history::unixTimeFromNanoTime(lastDay + 86400), std::nullopt);
    // Any other time is written within the years RFC 3339 holds, never past its room.
    EXPECT_EQ(history::rfc3339(INT64_MAX), "9999-12-30T23:59:59+00:00");
    // Out-of-range times are clamped, not refused, and here too the limits lie a day inside the
    // years 1 and 9999, so adding an offset stays within four-digit years.
    EXPECT_EQ(history::rfc3339(INT64_MIN), "0001-01-02T00:00:00+00:00");

    useZone("Europe/Berlin");
    // The offset has to be the one in force on the date being read, not today's: Berlin is two
    // hours ahead of UTC in June and one in January. June noon, 1243857600, therefore becomes
    // 1243850400.
    const auto summer = history::unixTimeFromMacTime(mac(kSummerNoon));
    const auto winter = history::unixTimeFromNanoTime(kWinterNoon - history::kNanoEpochOffset);
    ASSERT_TRUE(summer && winter);
    EXPECT_EQ(*summer, kSummerNoon - 7200);
    EXPECT_EQ(*winter, kWinterNoon - 3600);
    EXPECT_EQ(history::rfc3339(*summer), "2009-06-01T12:00:00+02:00");
    EXPECT_EQ(history::rfc3339(*winter), "2009-01-15T12:00:00+01:00");
    // Around the clock changes of 2009, on the days themselves and the days beside them.
    const struct {
        // The wall time is counted as if in UTC, and offsetHours is what Berlin is ahead by at
        // that moment. Across the March change, 01:30 becomes 1238286600 and 03:30 becomes
        // 1238290200: two hours apart on the wall, one hour apart in fact. The rows keep clear of
        // the times from 02:00 to 03:00 on the change days, which do not exist in March and come
        // twice in October.
        std::int64_t wall;
        const char* text;
        int offsetHours;
    } nearChanges[] = {
        {1238241600, "2009-03-28T12:00:00", 1}, {1238290200, "2009-03-29T01:30:00", 1},
        {1238297400, "2009-03-29T03:30:00", 2}, {1238414400, "2009-03-30T12:00:00", 2},
        {1256425200, "2009-10-24T23:00:00", 2}, {1256443200, "2009-10-25T04:00:00", 1},
        {1256517000, "2009-10-26T00:30:00", 1},
    };
    // Made only after the zone is set to Berlin, and used for all the rows, so a single clock has
    // to give summer and winter offsets in turn.
    history::DeviceClock berlin;
    for (const auto& near : nearChanges) {
        const auto unix = history::unixTimeFromMacTime(mac(near.wall));
        ASSERT_TRUE(unix) << near.text;
        EXPECT_EQ(*unix, near.wall - near.offsetHours * 3600) << near.text;
        // And back, as a library file writes a play's date.
        EXPECT_EQ(berlin.toMacTime(*unix), mac(near.wall)) << near.text;
        // The offset text is built from one digit, so a row can hold only whole offsets from 0 to
        // 9 hours.
        EXPECT_EQ(history::rfc3339(*unix),
                  std::string(near.text) + "+0" + std::to_string(near.offsetHours) + ":00");
    }
    // Noon at 3:30 behind UTC is 15:30 UTC. Coming back, the half hour has to be written as
    // minutes under the minus sign, which no whole-hour zone would show.
    useZone("America/St_Johns");  // a zone half an hour off the hour
    EXPECT_EQ(history::rfc3339(*history::unixTimeFromMacTime(mac(kWinterNoon))),
              "2009-01-15T12:00:00-03:30");
}

TEST_F(HistoryReadTest, TrackRecordsCarryTheHistoryTheirHeaderHolds) {
    // A 244-byte header has room for every history field, so this record is the measure for the
    // shortened one.
    TrackSpec full{.id = 1,
                   .title = "Full",
                   .headerLength = 244,
                   .rating = 80,
                   .playCount = 12,
                   .lastPlayedMac = mac(kSummerNoon),
                   .dateAddedMac = mac(kWinterNoon),
                   .bookmarkMs = 4321,
                   .skipCount = 3,
                   .lastSkippedMac = mac(kSummerNoon + 60)};
    // The same values in a 156-byte header: the reader has to go by the header length the record
    // declares and must not take bytes past it for skip counts.
    TrackSpec shortHeader = full;  // too short for the skips
    shortHeader.id = 2;
    shortHeader.headerLength = 156;
    TrackSpec none{.id = 3, .title = "Never played", .headerLength = 244};
    // The rating is the only thing this track has that could count as history, so dropping it has
    // to leave no history at all.
    TrackSpec badRating = none;  // a rating byte beyond 100 is no rating
    badRating.id = 4;
    badRating.rating = 200;
    const auto image = database({full, shortHeader, none, badRating}, {}).bytes();
    const auto catalog = buildITunesDBCatalog(image, "iTunesDB");
    ASSERT_TRUE(catalog) << catalog.error().description();
    ASSERT_EQ(catalog->tracks.size(), 4u);

    const TrackHistory expected{.rating = 80,
                                .playCount = 12,
                                .skipCount = 3,
                                .lastPlayed = kSummerNoon,
                                .lastSkipped = kSummerNoon + 60,
                                .dateAdded = kWinterNoon,
                                .bookmarkMs = 4321};
    EXPECT_EQ(catalog->tracks[0].history, expected);
    // Fields the header has no room for come back without a value. A zero would claim that the
    // device counted and found no skips.
    auto withoutSkips = expected;
    withoutSkips.skipCount.reset();
    withoutSkips.lastSkipped.reset();
    EXPECT_EQ(catalog->tracks[1].history, withoutSkips);
    // A track with nothing to tell has no history object, not an empty one, so callers can test
    // for its presence alone.
    EXPECT_EQ(catalog->tracks[2].history, std::nullopt);
    EXPECT_EQ(catalog->tracks[3].history, std::nullopt);
    // Ratings are stored in steps of 20 for each star, so 80 gives 4.
    EXPECT_EQ(expected.stars(), 4);
}

TEST_F(HistoryReadTest, PlayCountsEntriesAreReadAsFarAsTheFileGoes) {
    const PlayCountsSpec entry{.plays = 3,
                               .lastPlayedMac = mac(kSummerNoon),
                               .bookmarkMs = 90,
                               .rating = 60,
                               .skips = 2,
                               .lastSkippedMac = mac(kWinterNoon)};
    // Plays, last play and bookmark fit in 12 bytes, the rating needs 16 and the skips need 28.
    // Length 20 adds nothing that is checked, and 40 is longer than the fields read here, so the
    // reader has to step by the declared length. The second entry would come out wrong if it did
    // not.
    for (const std::uint32_t length : {12u, 16u, 20u, 28u, 40u}) {
        SCOPED_TRACE(length);
        const auto bytes = playCountsFile({entry, {}}, length);
        const auto counts = history::parsePlayCounts(bytes);
        EXPECT_EQ(counts.note, std::nullopt);
        ASSERT_EQ(counts.entries.size(), 2u);
        const auto& read = counts.entries[0];
        EXPECT_EQ(read.plays, 3);
        EXPECT_EQ(read.lastPlayed, kSummerNoon);
        EXPECT_EQ(read.bookmarkMs, 90);
        // A field beyond the entry's length is absent, not zero: for a rating the merge treats the
        // two alike, but a reader of the entry can tell them apart.
        EXPECT_EQ(read.rating, length >= 16 ? std::optional<std::int64_t>(60) : std::nullopt);
        EXPECT_EQ(read.skips, length >= 28 ? std::optional<std::int64_t>(2) : std::nullopt);
        EXPECT_EQ(read.lastSkipped, length >= 28 ? std::optional(kWinterNoon) : std::nullopt);
        // An all-zero entry still counts as an entry and gives 0 plays, while its zero date gives
        // no date. Dropping it would shift all later entries to the wrong tracks.
        EXPECT_EQ(counts.entries[1].plays, 0);
        EXPECT_EQ(counts.entries[1].lastPlayed, std::nullopt);
    }

    struct Broken {
        const char* what;
        Bytes bytes;
        std::size_t entries;
        const char* note;
    };
    auto cut = playCountsFile({entry, entry, entry}, 16);
    // The whole file is 96 + 3 × 16 = 144 bytes. Cut to 124 it keeps 28 bytes of entries: one
    // whole entry and 12 bytes of the second, which is dropped because it is not complete.
    cut.resize(cut.size() - 20);  // the third entry and part of the second gone
    auto notMine = playCountsFile({entry});
    notMine[0] = 'x';
    auto headerCut = playCountsFile({entry}, 16);
    // At 50 bytes the file ends inside the 96-byte header it declares, so there is no place where
    // entries could begin.
    headerCut.resize(50);
    const Broken cases[] = {
        {"shorter than its header says", cut, 1, "Play Counts ends after 1 of its 3 entries"},
        {"entries under 12 bytes", playCountsFile({entry}, 8), 0, "entries of 8 bytes"},
        {"header under 96 bytes", playCountsFile({entry}, 16, 40), 0, "a header of 40 bytes"},
        {"header past the end", headerCut, 0, "a header of 96 bytes in a file of 50"},
        {"another file", notMine, 0, "not a play-count file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto counts = history::parsePlayCounts(c.bytes);
        // Damage is told in the note and never costs the entries read whole before it; only the
        // cut file has any.
        EXPECT_EQ(counts.entries.size(), c.entries);
        ASSERT_TRUE(counts.note);
        EXPECT_NE(counts.note->find(c.note), std::string::npos) << *counts.note;
    }
}

TEST_F(HistoryReadTest, PlaysSinceTheSyncMergeWithTheRecord) {
    auto track = [](std::int64_t id, std::optional<TrackHistory> history) {
        auto t = catalogTrack(id, {.title = "T" + std::to_string(id)});
        t.history = history;
        return t;
    };
    std::vector<IPodDeviceCatalogTrack> tracks = {
        track(1, TrackHistory{.rating = 60,
                              .playCount = 5,
                              .skipCount = 1,
                              .lastPlayed = kSummerNoon,
                              .bookmarkMs = 100}),
        track(2, TrackHistory{.rating = 60, .lastPlayed = kSummerNoon}),
        track(3, std::nullopt),
    };
    history::PlayCounts counts;
    // Entries carry no track id: the first belongs to the first track, the second to the second,
    // and so on. Hence the empty third entry, which holds the third track's place.
    counts.entries = {
        // Newer plays, a skip, a bookmark; rating 0 keeps the record's.
        {.plays = 2, .lastPlayed = kSummerNoon + 10, .bookmarkMs = 200, .rating = 0, .skips = 1},
        // An older last play keeps the record's; a rating of 100 replaces.
        {.plays = 1, .lastPlayed = kSummerNoon - 10, .rating = 100},
        {},
        {.plays = 9},  // no track at this position
    };
    std::optional<std::string> note;
    // The tracks are changed in place. For the first, counts add up (5 + 2 plays, 1 + 1 skips),
    // while the later date and the new bookmark replace the old ones.
    history::mergePlayCounts(tracks, counts, note);
    EXPECT_EQ(tracks[0].history, (TrackHistory{.rating = 60,
                                               .playCount = 7,
                                               .playsSinceSync = 2,
                                               .skipCount = 2,
                                               .lastPlayed = kSummerNoon + 10,
                                               .bookmarkMs = 200}));
    // This record had no play count, so the merge starts from nothing and gives 1. Skips stay
    // without a value, as neither side has one.
    EXPECT_EQ(tracks[1].history,
              (TrackHistory{
                  .rating = 100, .playCount = 1, .playsSinceSync = 1, .lastPlayed = kSummerNoon}));
    // Merging an empty entry must not give a track a history it did not have.
    EXPECT_EQ(tracks[2].history, std::nullopt);
    ASSERT_TRUE(note);
    EXPECT_EQ(*note,
              "Play Counts has 4 entries for 3 tracks; the entries beyond the last track "
              "were ignored.");

    // The tracks already carry the first merge, so this second one is checked for its note alone,
    // which replaces the earlier text.
    counts.entries.resize(1);
    history::mergePlayCounts(tracks, counts, note);
    EXPECT_EQ(*note,
              "Play Counts has 1 entry for 3 tracks; the tracks beyond its last entry have "
              "no plays since the last sync.");
}

// The histories of a catalog by track id.
std::map<std::int64_t, TrackHistory> histories(const IPodDeviceCatalogReadResult& catalog,
                                               bool withDateAdded = true) {
    std::map<std::int64_t, TrackHistory> byID;
    for (const auto& track : catalog.tracks) {
        if (!track.history) continue;
        auto history = *track.history;
        // Removing the date can leave a history with nothing in it. The check for empty that
        // follows then drops the track, so that forms with and without this date can be compared.
        if (!withDateAdded) history.dateAdded.reset();
        if (!history.empty()) byID[track.itunesTrackID] = history;
    }
    return byID;
}

TEST_F(HistoryReadTest, EveryDatabaseFormGivesTheSameHistory) {
    std::map<sample::Form, std::map<std::int64_t, TrackHistory>> read;
    for (const auto form :
         {sample::Form::iTunesDB, sample::Form::compressed, sample::Form::nano7G}) {
        TempFolder volume;
        const auto written =
            sample::writeSampleIPod(volume.path(), {.form = form, .history = true});
        for (const auto mode : {CatalogReadMode::strict, CatalogReadMode::damaged}) {
            const auto catalog = engine::readCatalog(volume.path(), written.profileID, mode);
            ASSERT_TRUE(catalog) << catalog.error().description();
            EXPECT_EQ(catalog->playCountsNote, std::nullopt);
            EXPECT_EQ(catalog->historyNote, std::nullopt);
            // The nano keeps no date added.
            read[form] = histories(*catalog, form != sample::Form::nano7G);
        }
    }
    const auto& classic = read[sample::Form::iTunesDB];
    // Track 101 was played 7 times before the sync and twice since, the last time on 2009-07-01
    // at 13:00; it has one star.
    ASSERT_TRUE(classic.contains(101));
    // The count is the sum of both sources, 7 + 2, while playsSinceSync keeps the Play Counts
    // share by itself.
    EXPECT_EQ(classic.at(101).playCount, 9);
    EXPECT_EQ(classic.at(101).playsSinceSync, 2);
    EXPECT_EQ(classic.at(101).lastPlayed, kSummerNoon + 86400 * 30 + 3600);
    EXPECT_EQ(classic.at(101).stars(), 1);
    EXPECT_EQ(read[sample::Form::compressed], classic);
    auto withoutDates = classic;
    for (auto& [id, history] : withoutDates) history.dateAdded.reset();
    // Does to the classic histories what the helper does for the nano: tracks that had only a date
    // added are now empty and have to go, or the maps would differ in their keys.
    std::erase_if(withoutDates, [](const auto& entry) { return entry.second.empty(); });
    EXPECT_EQ(read[sample::Form::nano7G], withoutDates);
}

TEST_F(HistoryReadTest, ABrokenHistoryNeverFailsTheRead) {
    {  // the nano's history database is not a database
        TempFolder volume;
        const auto written =
            sample::writeSampleIPod(volume.path(), {.form = sample::Form::nano7G, .history = true});
        // Overwrites the database at the path where the reader looks for it, so the file is found
        // and opened but cannot be read as a database.
        std::ofstream(volume / "iPod_Control/iTunes/iTunes Library.itlp/Dynamic.itdb",
                      std::ios::trunc)
            << "not a database, but long enough to be taken for a file of some kind";
        const auto catalog = engine::readCatalog(volume.path(), written.profileID);
        ASSERT_TRUE(catalog) << catalog.error().description();
        ASSERT_TRUE(catalog->historyNote);
        EXPECT_EQ(catalog->historyNote->rfind("Dynamic.itdb is damaged (", 0), 0u)
            << *catalog->historyNote;
        // What Play Counts holds is still read.
        EXPECT_TRUE(std::any_of(catalog->tracks.begin(), catalog->tracks.end(), [](const auto& t) {
            // A value here can only have come from Play Counts, which shows that the failed
            // database did not stop the later merge.
            return t.history && t.history->playsSinceSync;
        }));
        EXPECT_TRUE(std::none_of(catalog->tracks.begin(), catalog->tracks.end(), [](const auto& t) {
            return t.history && t.history->rating && t.history->rating != 100;
        }));
    }
    {  // a damaged read that lost track records cannot place the plays since the sync
        TempFolder volume;
        writeFile(volume / history::kPlayCountsRelativePath,
                  playCountsFile({{.plays = 4}, {.plays = 1}}));
        IPodDeviceCatalogReadResult catalog;
        catalog.tracks = {catalogTrack(1, {}), catalogTrack(2, {})};
        // One of three declared records is missing and nothing tells which. If it was the first,
        // entry 0 would belong to the lost track and every play would land on the wrong one, so no
        // entry is applied.
        catalog.damage = CatalogDamage{.declaredTracks = 3, .readTracks = 2};
        history::applyPlayCounts(catalog, Volume::at(volume.path()));
        EXPECT_EQ(histories(catalog).size(), 0u);
        ASSERT_TRUE(catalog.playCountsNote);
        EXPECT_NE(catalog.playCountsNote->find("cannot be matched to tracks"), std::string::npos);
        // Without the loss they are placed by position.
        catalog.damage->declaredTracks = 2;
        // Cleared so that the check after the second call shows that this call set no note, not
        // that an old one remained.
        catalog.playCountsNote.reset();
        history::applyPlayCounts(catalog, Volume::at(volume.path()));
        EXPECT_EQ(catalog.playCountsNote, std::nullopt);
        EXPECT_EQ(catalog.tracks[0].history->playCount, 4);
    }
}

TEST_F(HistoryReadTest, TheHistoryDocumentHoldsOnlyWhatCarriesSomething) {
    IPodDeviceCatalogReadResult catalog;
    auto played = catalogTrack(7, {.title = "Tide/Line", .artist = "A", .mediaTypeRaw = 1},
                               "iPod_Control/Music/F00/X.mp3");
    // The date is written with the offset of the process's zone, so the +00:00 expected below
    // rests on the UTC set in SetUp.
    played.history =
        TrackHistory{.rating = 100, .playCount = 3, .playsSinceSync = 1, .lastPlayed = kSummerNoon};
    // The first track has no history and must be missing from the document, though it is in the
    // catalog.
    catalog.tracks = {catalogTrack(6, {.title = "Untouched"}), played};
    catalog.playCountsNote = "Play Counts has 1 entry for 2 tracks; …";
    // The rating is written in stars, so 100 becomes 5, and fields without a value are left out.
    // The slash in the title is dropped from the destination path, where it would start a new
    // folder, but stays in the title itself, escaped as JSON allows.
    EXPECT_EQ(RescueEngineDocument::historyDocument(catalog),
              R"({"playCountsNote":"Play Counts has 1 entry for 2 tracks; …","tracks":[)"
              R"({"artist":"A","destinationRelativePath":"Music\/A\/Unknown Album\/TideLine.mp3",)"
              R"("itunesTrackID":7,"lastPlayed":"2009-06-01T12:00:00+00:00","playCount":3,)"
              R"("playsSinceSync":1,"rating":5,"title":"Tide\/Line"}]})");
}

}  // namespace
}  // namespace lumenor::testing
