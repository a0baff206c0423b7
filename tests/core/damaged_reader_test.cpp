// Reading what can be read of damaged databases: zeroed sectors, cut files, wrong counts, the
// iTunesDB/iTunesCDB pair, and a nano whose Locations.itdb is damaged.
#include "core/itunesdb/damaged_reader.hpp"
#include "core/itunesdb/itunesdb_reader.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "core/document/engine_document.hpp"
#include "core/engine/read_operation.hpp"
#include "core/rescue/file_copy.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"
#include "tools/builders/nano_builder.hpp"

namespace lumenor::testing {
namespace {

// The profile is chosen by its position in the supported list, so reordering that list changes
// which device these tests read as. The tests that use this one keep their databases in
// iPod_Control/iTunes.
const DeviceProfile& classic() {
    return DeviceProfile::supported()[2];
}
// Also chosen by position. Its tests lay out an "iTunes Library.itlp" folder of SQLite files
// instead of a single iTunesDB.
const DeviceProfile& nano7G() {
    return DeviceProfile::supported()[6];
}

// Track ids run from 1 to this count. Tests index records directly, up to [19], so a smaller count
// would send them past the end of the list.
constexpr std::uint32_t kTracks = 20;

// The title and location are both built from the id, so a test can work out what a surviving track
// should say from its id alone. Id 7 gives "Track 7" and ":iPod_Control:Music:F00:T7.mp3", which
// the reader is expected to return as iPod_Control/Music/F00/T7.mp3.
std::vector<TrackSpec> twentyTracks() {
    std::vector<TrackSpec> tracks;
    for (std::uint32_t id = 1; id <= kTracks; ++id) {
        tracks.push_back({.id = id,
                          .title = "Track " + std::to_string(id),
                          .artist = "Artist",
                          .album = "Album",
                          .location = ":iPod_Control:Music:F00:T" + std::to_string(id) + ".mp3",
                          .durationMs = 1000 * id});
    }
    return tracks;
}

// Pairs each id with its zero-based position: {1, 0} up to {20, 19}. The ascending ids matter,
// because a later check uses std::includes, which needs sorted ranges.
std::vector<PlaylistItemSpec> everyTrack() {
    std::vector<PlaylistItemSpec> items;
    for (std::uint32_t id = 1; id <= kTracks; ++id) items.push_back({id, id - 1});
    return items;
}

// Both playlists hold all the tracks, so a lost track has to disappear from each of them. The
// order counts too: tests take the second "mhyp" record to be "Mix", and expect the master
// playlist's name as the device's display name.
Bytes healthyImage() {
    return database(twentyTracks(),
                    {{.name = "My iPod", .master = true, .persistentID = 1, .items = everyTrack()},
                     {.name = "Mix", .persistentID = 2, .items = everyTrack()}})
        .bytes();
}

// Where each record of a tag lies in an image: [offset, offset + total length).
struct Record {
    std::int64_t begin, end;
};
// Finds records by searching for the tag's text, not by walking the structure, so a title or path
// containing the tag would count as a record. The total length is the little-endian number 8 bytes
// into the record: 2C 01 00 00 is 300. Call it on an image whose tags and lengths are still whole,
// since a zeroed tag is not found and every later index shifts down by one.
std::vector<Record> recordsTagged(const Bytes& image, std::string_view tag) {
    std::vector<Record> records;
    const std::string_view text(reinterpret_cast<const char*>(image.data()), image.size());
    for (auto at = text.find(tag); at != std::string_view::npos; at = text.find(tag, at + 1)) {
        const auto* p = image.data() + at + 8;
        const std::int64_t total = p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24);
        records.push_back({static_cast<std::int64_t>(at), static_cast<std::int64_t>(at) + total});
    }
    return records;
}

// Keeps the catalog's own order, so comparing the result with an expected list checks the order of
// the tracks as well as which ones were read.
std::vector<std::int64_t> idsOf(const IPodDeviceCatalogReadResult& catalog) {
    std::vector<std::int64_t> ids;
    for (const auto& track : catalog.tracks) ids.push_back(track.itunesTrackID);
    return ids;
}

// The track ids (1-based record order) whose records lie wholly outside [from, to).
std::vector<std::int64_t> untouchedTracks(const Bytes& image, std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> ids;
    const auto records = recordsTagged(image, "mhit");
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Both ranges exclude their end, so touching is not overlapping. For a sector [1000,
        // 1512), a record [700, 1000) is kept and a record [1500, 1900) is lost, although only its
        // first 12 bytes are hit. The id is the record's index plus one, which holds only for
        // images whose ids are numbered in record order, as twentyTracks does.
        if (records[i].end <= from || records[i].begin >= to)
            ids.push_back(static_cast<std::int64_t>(i + 1));
    }
    return ids;
}

// Goes straight to the damaged-mode builder on bytes in memory, so these tests involve neither a
// volume nor the choice between database files.
CatalogResult<IPodDeviceCatalogReadResult> readDamaged(const Bytes& image) {
    return buildDamagedITunesDBCatalog(image, "iTunesDB");
}

// One way of damaging the healthy image. The start is a function, not a number, because it depends
// on where the builder placed the records, which is known only once the image exists.
struct ZeroedSector {
    const char* name;
    // Where the 512 zero bytes start, from the healthy image.
    std::int64_t (*start)(const Bytes& image);
    // What the damaged database still says it holds: nothing, once its track-list header is lost.
    std::int64_t declaredTracks = kTracks;
};

// Holds no state of its own; it exists to carry the parameter to the test body.
class ZeroedSectorTest : public ::testing::TestWithParam<ZeroedSector> {};

TEST_P(ZeroedSectorTest, EveryTrackOutsideTheSectorIsReadAndThePlaylistsKeepThem) {
    auto image = healthyImage();
    const auto from = GetParam().start(image);
    // Near the end of the image fewer than 512 bytes may remain, and without this clamp the fill
    // below would write past the buffer.
    const auto to = std::min<std::int64_t>(from + 512, static_cast<std::int64_t>(image.size()));
    // Has to be worked out before the zeros are written, because the fill can wipe the very tags
    // and lengths that the record search depends on.
    const auto expected = untouchedTracks(image, from, to);
    std::fill(image.begin() + from, image.begin() + to, 0);
    // Shows that the damage matters. If the strict read accepted the image, the checks below would
    // prove nothing about recovery.
    ASSERT_FALSE(buildITunesDBCatalog(image, "iTunesDB")) << "the strict read should refuse it";

    const auto result = readDamaged(image);
    ASSERT_TRUE(result) << result.error().description();
    // Exact equality works both ways: no track outside the sector may be lost, and no half-zeroed
    // record may turn up as a track.
    EXPECT_EQ(idsOf(*result), expected);
    for (const auto& track : result->tracks) {
        EXPECT_EQ(track.title, "Track " + std::to_string(track.itunesTrackID));
        EXPECT_EQ(track.normalizedRelativePath,
                  "iPod_Control/Music/F00/T" + std::to_string(track.itunesTrackID) + ".mp3");
    }
    // Stops here if there is no damage note, since the lines below dereference it.
    ASSERT_TRUE(result->damage);
    EXPECT_EQ(result->damage->declaredTracks, GetParam().declaredTracks);
    // The count in the note must match the tracks that survived, while the declared count stays at
    // what the header claims. With one record hit, that is 19 read against 20 declared.
    EXPECT_EQ(result->damage->readTracks, static_cast<std::int64_t>(expected.size()));
    ASSERT_FALSE(result->damage->skippedRegions.empty());
    // The regions passed over cover the zeroed bytes that lay inside a record.
    for (const auto& region : result->damage->skippedRegions) {
        // Each region must lie inside the image and carry a reason.
        EXPECT_GE(region.offset, 0);
        EXPECT_LE(region.offset + region.length, static_cast<std::int64_t>(image.size()));
        EXPECT_FALSE(region.reason.empty());
    }
    // Playlist entries name only tracks that were read, in their order, numbered afresh.
    for (const auto& playlist : result->playlists) {
        std::vector<std::int64_t> entries;
        for (std::size_t i = 0; i < playlist.items.size(); ++i) {
            entries.push_back(playlist.items[i].itunesTrackID);
            // Positions close up after a loss. If track 5 is gone, track 6 moves from position 5
            // to position 4.
            EXPECT_EQ(playlist.items[i].position, static_cast<std::int64_t>(i));
        }
        // A subset is expected, not equality, because a sector in the playlist section can remove
        // entries whose tracks were read. std::includes needs both ranges sorted, and they are,
        // because the playlists list their tracks by ascending id.
        EXPECT_TRUE(std::includes(expected.begin(), expected.end(), entries.begin(), entries.end()))
            << playlist.name.value_or("?");
    }
}

// Most starts are measured from a record found in the image. The string case adds 284, the
// 244-byte header plus 40. The last-track case begins 8 bytes in, so the tag survives but the
// total length stored there is wiped. The final lambda spells out its return type because a bare 0
// would make it return int, which does not convert to the function pointer in ZeroedSector. The
// names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    All, ZeroedSectorTest,
    ::testing::Values(
        ZeroedSector{
            "InsideATrackRecordHeader",
            [](const Bytes& image) { return recordsTagged(image, "mhit")[4].begin + 100; }},
        ZeroedSector{
            "InsideAStringObject",
            // The tenth record's title text, after its 244-byte header and the
            // string object's own 40.
            [](const Bytes& image) { return recordsTagged(image, "mhit")[9].begin + 284; }},
        ZeroedSector{"OnTheFirstTrack",
                     [](const Bytes& image) { return recordsTagged(image, "mhit")[0].begin; }},
        ZeroedSector{"OnTheLastTrack",
                     [](const Bytes& image) { return recordsTagged(image, "mhit")[19].begin + 8; }},
        ZeroedSector{
            "InsideThePlaylistSection",
            [](const Bytes& image) { return recordsTagged(image, "mhyp")[1].begin + 200; }},
        // The file's first sector: the root, section and track-list headers and the first track.
        ZeroedSector{"OnTheFirstSector", [](const Bytes&) -> std::int64_t { return 0; }, 0}),
    [](const auto& sector) { return std::string(sector.param.name); });

TEST(DamagedReadTest, ADamagedPlaylistKeepsItsOtherEntries) {
    auto image = healthyImage();
    // Zero 100 bytes in the middle of the second playlist's entries: the tracks are untouched.
    const auto mix = recordsTagged(image, "mhyp")[1];
    // The midpoint of the record falls among the entries, well away from the playlist's header and
    // name, which the checks below expect to survive.
    const auto from = mix.begin + (mix.end - mix.begin) / 2;
    std::fill(image.begin() + from, image.begin() + from + 100, 0);
    const auto result = readDamaged(image);
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->tracks.size(), kTracks);
    ASSERT_EQ(result->playlists.size(), 2u);
    EXPECT_EQ(result->playlists[0].items.size(), kTracks);
    EXPECT_EQ(result->deviceDisplayName, "My iPod");
    const auto& kept = result->playlists[1];
    EXPECT_EQ(kept.name, "Mix");
    // Between 17 and 19 entries must remain: the 100 zeroed bytes have to cost at least one entry
    // and at most three.
    EXPECT_GT(kept.items.size(), kTracks - 4);
    EXPECT_LT(kept.items.size(), kTracks);
    // The first and last entries lie on either side of the hole, so the reader must have picked up
    // again after it instead of stopping there.
    EXPECT_EQ(kept.items.front().itunesTrackID, 1);
    EXPECT_EQ(kept.items.back().itunesTrackID, kTracks);
}

// Cuts the same healthy image at several points and expects the tracks whose records end at or
// before each cut, in order.
TEST(DamagedReadTest, ACutDatabaseKeepsWhatLiesBeforeTheCut) {
    const auto healthy = healthyImage();
    const auto tracks = recordsTagged(healthy, "mhit");
    // The cuts run from 3 bytes into the first track, where no track is left but the read must
    // still succeed, through 17 bytes past the tenth, where ten are left, to exactly the end of
    // the last, where all 20 are. The other two fall in the second playlist and one byte short of
    // the whole file, and so cost no track.
    for (const auto cut : {tracks[0].begin + 3, tracks[9].end + 17, tracks[19].end,
                           recordsTagged(healthy, "mhyp")[1].begin + 60,
                           static_cast<std::int64_t>(healthy.size()) - 1}) {
        SCOPED_TRACE(cut);
        // Each round copies from the untouched image, so one cut does not build on another.
        const Bytes image(healthy.begin(), healthy.begin() + cut);
        const auto result = readDamaged(image);
        ASSERT_TRUE(result) << result.error().description();
        std::vector<std::int64_t> before;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            // A record's end is exclusive, so one that ends exactly at the cut is complete and
            // counts.
            if (tracks[i].end <= cut) before.push_back(static_cast<std::int64_t>(i + 1));
        }
        EXPECT_EQ(idsOf(*result), before);
        ASSERT_TRUE(result->damage);
        const auto& regions = result->damage->skippedRegions;
        // The note may come with others about records broken by the cut, so it is looked for
        // anywhere in the list.
        EXPECT_TRUE(std::any_of(regions.begin(), regions.end(), [](const auto& region) {
            return region.reason == "The database ends before its declared length.";
        }));
    }
}

// All the records here are whole and only a number is wrong, so the reader must go by the records
// it finds and not by the count.
TEST(DamagedReadTest, AWrongChildCountReadsEveryTrackAndSaysWhatWasDeclared) {
    auto root =
        database(twentyTracks(), {{.name = "My iPod", .master = true, .items = everyTrack()},
                                  {.name = "Lost", .items = {{99, 0}, {3, 1}}}});
    root.children()[0].children()[0].setU32(8, 25);  // the track list declares 25
    const auto image = root.bytes();
    // The strict read must refuse a count that does not match the records.
    ASSERT_FALSE(buildITunesDBCatalog(image, "iTunesDB"));
    const auto result = readDamaged(image);
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->tracks.size(), kTracks);
    ASSERT_TRUE(result->damage);
    EXPECT_EQ(result->damage->declaredTracks, 25);
    EXPECT_EQ(result->damage->readTracks, kTracks);
    // No bytes were passed over, so the mismatch shows only in the two counts, 25 declared against
    // 20 read.
    EXPECT_TRUE(result->damage->skippedRegions.empty());
    // An entry naming a track that is not there is dropped, the rest renumbered.
    EXPECT_EQ(result->playlists.at(1).items,
              (std::vector<IPodDeviceCatalogPlaylistItem>{{3, 1, 0}}));
}

// Compares the whole text of both documents, so a field added, dropped or reordered by damaged
// mode on a healthy database fails the test.
TEST(DamagedReadTest, AHealthyDatabaseReadsExactlyAsTheStrictReadDoes) {
    TempFolder volume;
    writeFile(volume / "iPod_Control/iTunes/iTunesDB", healthyImage());
    const auto strict = RescueEngineDocument::readCatalog(volume.path().string(), classic().id);
    const auto damaged = RescueEngineDocument::readCatalog(volume.path().string(), classic().id,
                                                           CatalogReadMode::damaged);
    EXPECT_EQ(damaged, strict);
    // The key must be absent altogether; a "damage" entry with a null value would fail here too.
    EXPECT_EQ(strict.find("\"damage\""), std::string::npos);
}

TEST(DamagedReadTest, TheDocumentListsAHundredRegionsThenCountsTheRest) {
    std::vector<TrackSpec> tracks;
    for (std::uint32_t id = 1; id <= 250; ++id) tracks.push_back({.id = id, .title = "T"});
    auto root = database(tracks, {});
    // The section's first child is the list header, then the 250 track records.
    auto& records = root.children()[0].children();
    // Index 0 is the list header, so the loop renames records 1, 3, 5 up to 249, which is 125 of
    // the 250. A whole record stands between any two renamed ones, so each loss makes a region of
    // its own: 100 are listed and 25 only counted.
    for (std::size_t i = 1; i < records.size(); i += 2) records[i].setTag("xxxx");  // 125 lost
    TempFolder volume;
    writeFile(volume / "iPod_Control/iTunes/iTunesDB", root.bytes());
    const auto text = RescueEngineDocument::readCatalog(volume.path().string(), classic().id,
                                                        CatalogReadMode::damaged);
    const auto document = nlohmann::json::parse(text);
    ASSERT_TRUE(document.contains("damage")) << text.substr(0, 300);
    const auto& damage = document.at("damage");
    EXPECT_EQ(damage.at("declaredTracks"), 250);
    EXPECT_EQ(damage.at("readTracks"), 125);
    EXPECT_EQ(damage.at("skippedRegions").size(), 100u);
    EXPECT_EQ(damage.at("skippedRegionsNotListed"), 25);
    const auto& first = damage.at("skippedRegions").at(0);
    EXPECT_EQ(first.at("reason"), "A track record is damaged.");
    // The first region must start exactly at the first renamed record, found in the image by its
    // new tag.
    EXPECT_EQ(first.at("offset"), recordsTagged(root.bytes(), "xxxx")[0].begin);
    // The track list is not capped as the regions are: all 125 surviving tracks are in the
    // document.
    EXPECT_EQ(document.at("tracks").size(), 125u);
}

TEST(DamagedReadTest, ACompressedDatabaseCutShortKeepsWhatExpands) {
    const auto image = healthyImage();
    auto compressed = compressDatabase(image, CompressedBody::zlib, 9);
    // Dropping the last third leaves the start of the compressed stream, from which a leading part
    // of the database can still be expanded.
    compressed.resize(compressed.size() * 2 / 3);
    const auto result = readDamaged(compressed);
    ASSERT_TRUE(result) << result.error().description();
    // How far a cut stream expands depends on the compressor, so the test asks for a range and not
    // an exact number of tracks.
    EXPECT_GT(result->tracks.size(), 0u);
    EXPECT_LE(result->tracks.size(), kTracks);
    ASSERT_TRUE(result->damage);
    const auto& regions = result->damage->skippedRegions;
    EXPECT_TRUE(std::any_of(regions.begin(), regions.end(), [](const auto& region) {
        return region.reason == "The compressed database could not be expanded past this point.";
    }));
}

// One image has no tag at all and the other has a tag with no header after it. Both must give an
// error, not an empty catalog that would look like a device without music.
TEST(DamagedReadTest, NothingToWalkIsStillAnError) {
    EXPECT_FALSE(readDamaged(Bytes(600, 0)));
    EXPECT_FALSE(readDamaged(Bytes{'m', 'h', 'b', 'd'}));
}

// The pair of database files: whichever reads further is used, and the other is named.
TEST(DamagedReadTest, TheOtherFileOfThePairIsUsedWhenItReadsFurther) {
    TempFolder volume;
    const auto folder = volume / "iPod_Control/iTunes";
    auto damaged = healthyImage();
    // The record's offset is looked up while the arguments are evaluated, before any byte is
    // zeroed, so the search still sees a whole image.
    std::fill(damaged.begin() + recordsTagged(damaged, "mhit")[3].begin,
              damaged.begin() + recordsTagged(damaged, "mhit")[3].begin + 512, 0);
    writeFile(folder / "iTunesDB", damaged);
    writeFile(folder / "iTunesCDB", compressDatabase(healthyImage()));

    auto result = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
        volume.path(), classic(), CatalogReadMode::damaged);
    ASSERT_TRUE(result) << result.error().description();
    // The artifact path shows which file the catalog came from: here the compressed one, which
    // holds all 20 tracks while the other has lost at least one.
    EXPECT_EQ(result->catalogArtifactPath, (folder / "iTunesCDB").string());
    EXPECT_EQ(result->tracks.size(), kTracks);
    ASSERT_TRUE(result->damage);
    EXPECT_EQ(result->damage->otherDatabasePath, (folder / "iTunesDB").string());
    // A missing count falls back to 20, and 20 < 20 is false, so the check fails if the other
    // file's count was not recorded.
    EXPECT_LT(result->damage->otherDatabaseReadTracks.value_or(kTracks), kTracks);
    // The regions belong to the file that was used, and that one is whole. The note exists here
    // only to name the other file.
    EXPECT_TRUE(result->damage->skippedRegions.empty());

    // The reverse: a healthy iTunesDB is read as it is, and the damaged iTunesCDB is not looked at.
    writeFile(folder / "iTunesDB", healthyImage());
    // These bytes are no database at all. Had the reader examined them, the damage note checked
    // below would be expected to mention the file.
    writeFile(folder / "iTunesCDB", Bytes(64, 0xEE));
    result = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(volume.path(), classic(),
                                                                      CatalogReadMode::damaged);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->catalogArtifactPath, (folder / "iTunesDB").string());
    // No note at all, although damaged mode was asked for: the mode by itself does not mark a
    // result as damaged.
    EXPECT_FALSE(result->damage);
}

// A nano whose Locations.itdb is cut short: the strict read refuses it, naming the file, rather
// than call the tracks whose places were lost missing; the damaged-mode read marks them unknown,
// and a copy counts them as unreadable.
TEST(DamagedReadTest, ANanoWithADamagedLocationsDatabaseCountsItsTracksUnreadable) {
    TempFolder volume, destination;
    const auto folder = volume / "iPod_Control/iTunes/iTunes Library.itlp";
    NanoLibrarySpec shape;
    for (std::int64_t pid = 1; pid <= 300; ++pid) {
        shape.items.push_back({.pid = pid,
                               .title = "Song " + std::to_string(pid),
                               .physicalOrder = pid,
                               .location = "F00/S" + std::to_string(pid) + ".mp3"});
    }
    shape.containers = {{.pid = 900, .name = "Nano", .entries = {{1, 0}, {2, 1}}}};
    shape.primaryContainer = 900;
    writeNanoLibrary(folder, shape);
    // Only the first song has a file on the volume. Other tracks whose location survives will
    // count as missing, which keeps that count apart from the unreadable one.
    writeFile(volume / "iPod_Control/Music/F00/S1.mp3", Bytes(10, 1));
    const auto locations = contentOf(folder / "Locations.itdb");
    // Keeps the first half of the file. Library.itdb is left alone, so the list of tracks itself
    // is complete.
    writeFile(folder / "Locations.itdb",
              Bytes(locations.begin(),
                    locations.begin() + static_cast<std::ptrdiff_t>(locations.size() / 2)));

    const auto refused =
        IPodDeviceCatalogReadOperation::readBestAvailableCatalog(volume.path(), nano7G());
    ASSERT_FALSE(refused);
    // get_if gives null when the error is of another kind, so the assertion below must come before
    // the pointer is used.
    const auto* damage =
        std::get_if<IPodDeviceCatalogReadError::DatabaseDamaged>(&refused.error().value);
    ASSERT_NE(damage, nullptr) << refused.error().description();
    EXPECT_EQ(damage->path, (folder / "Locations.itdb").string());
    // The finding is taken from the error itself, so the test fixes the sentence around it but not
    // the wording of the finding.
    EXPECT_EQ(refused.error().description(),
              "The device database at " + (folder / "Locations.itdb").string() + " is damaged (" +
                  damage->finding + "): read what can be read of it instead.");

    const auto damaged = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
        volume.path(), nano7G(), CatalogReadMode::damaged);
    ASSERT_TRUE(damaged) << damaged.error().description();
    ASSERT_EQ(damaged->tracks.size(), 300u);
    ASSERT_TRUE(damaged->damage);
    EXPECT_EQ(damaged->damage->declaredTracks, 300);
    // All 300 tracks count as read, because their rows are in Library.itdb. The damage shows in
    // the note and in the locations, not in the counts.
    EXPECT_EQ(damaged->damage->readTracks, 300);
    ASSERT_EQ(damaged->damage->skippedRegions.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a "starts with" check.
    EXPECT_EQ(damaged->damage->skippedRegions[0].reason.rfind("Locations.itdb is damaged", 0), 0u)
        << damaged->damage->skippedRegions[0].reason;
    std::int64_t unknown = 0;
    for (const auto& track : damaged->tracks) {
        // An absent flag means the location is known, so healthy tracks need not set it.
        if (track.locationUnknown.value_or(false)) {
            ++unknown;
            // A track with an unknown location must carry no path, or a copy would go looking for
            // a file that nobody recorded.
            EXPECT_FALSE(track.normalizedRelativePath);
        }
    }
    // Guards the rest of the test: if the cut had cost no location, the comparisons below would
    // pass with nothing to count.
    EXPECT_GT(unknown, 0);

    const auto copied = RescueFileCopy().copy(damaged->tracks, {}, Volume::at(volume.path()),
                                              destination.path(), [](const RescueCopyProgress&) {});
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->unreadableCount(), unknown);
    EXPECT_EQ(copied->unreadableItems.front().error, "unknown location");
    // Every track falls under exactly one outcome. If 120 locations were lost, the other 180 must
    // be split between copied and missing.
    EXPECT_EQ(copied->missingCount + copied->copiedCount + copied->unreadableCount(), 300);
    // Nothing is written for an unreadable track.
    for (const auto& item : copied->unreadableItems) {
        EXPECT_FALSE(std::filesystem::exists(destination / item.destinationRelativePath));
    }

    // A healthy nano reads the same in both modes.
    writeNanoLibrary(folder, shape);
    const auto strict =
        IPodDeviceCatalogReadOperation::readBestAvailableCatalog(volume.path(), nano7G());
    const auto again = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
        volume.path(), nano7G(), CatalogReadMode::damaged);
    ASSERT_TRUE(strict && again);
    // Compares the entire results, after the library has been written afresh over the cut file.
    EXPECT_EQ(*again, *strict);
}

// A damaged Library.itdb is read table by table: the items on their own when the statement that
// joins them to the other tables fails, keeping the rows read before a damaged page.
TEST(DamagedReadTest, ANanoLibraryIsReadTableByTable) {
    TempFolder volume;
    const auto folder = volume / "iPod_Control/iTunes/iTunes Library.itlp";
    NanoLibrarySpec shape;
    // The many rows and long titles make the items take up much of the file. The second half of
    // the test relies on that when it wipes the page in the middle.
    for (std::int64_t pid = 1; pid <= 2000; ++pid) {
        shape.items.push_back({.pid = pid,
                               .title = "A rather long song title, number " + std::to_string(pid),
                               .bitRate = 256,
                               .physicalOrder = pid,
                               .location = "F00/S" + std::to_string(pid) + ".mp3"});
    }
    shape.containers = {{.pid = 900, .name = "Nano", .entries = {{1, 0}, {2, 1}}}};
    shape.primaryContainer = 900;
    writeNanoLibrary(folder, shape);
    // The file remains a valid database with one table fewer, so SQLite opens it without complaint
    // and only the statement that needs the table fails.
    executeSQL(folder / "Library.itdb", "DROP TABLE avformat_info;");
    ASSERT_FALSE(IPodDeviceCatalogReadOperation::readBestAvailableCatalog(volume.path(), nano7G()));
    auto result = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
        volume.path(), nano7G(), CatalogReadMode::damaged);
    ASSERT_TRUE(result) << result.error().description();
    ASSERT_EQ(result->tracks.size(), 2000u);
    // Index 4 is the track with pid 5, so the items read on their own keep their order and still
    // get their paths from Locations.itdb.
    EXPECT_EQ(result->tracks[4].title, "A rather long song title, number 5");
    EXPECT_EQ(result->tracks[4].normalizedRelativePath, "iPod_Control/Music/F00/S5.mp3");
    EXPECT_FALSE(result->tracks[4].bitrateKbps);  // its table is gone
    EXPECT_EQ(result->deviceDisplayName, "Nano");
    ASSERT_TRUE(result->damage);
    ASSERT_EQ(result->damage->skippedRegions.size(), 1u);
    EXPECT_EQ(result->damage->skippedRegions[0].reason,
              "Library.itdb is damaged (no such table: avformat_info).");

    // A zeroed page in the middle of the items: the rows before it are still read.
    writeNanoLibrary(folder, shape);
    auto bytes = contentOf(folder / "Library.itdb");
    // Dividing and multiplying by 4096 rounds down to a page boundary, so exactly one page is
    // wiped. For a file of 1,000,000 bytes, the middle at 500,000 becomes 499,712, which is page
    // boundary 122.
    const auto page = bytes.size() / 2 / 4096 * 4096;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(page),
              bytes.begin() + static_cast<std::ptrdiff_t>(page + 4096), '\0');
    writeFile(folder / "Library.itdb", Bytes(bytes.begin(), bytes.end()));
    // The strict read refuses the damaged library instead of listing what the page held as gone.
    const auto refused =
        IPodDeviceCatalogReadOperation::readBestAvailableCatalog(volume.path(), nano7G());
    ASSERT_FALSE(refused);
    // Checked before std::get, which throws if the error holds another alternative.
    ASSERT_TRUE(
        std::holds_alternative<IPodDeviceCatalogReadError::DatabaseDamaged>(refused.error().value))
        << refused.error().description();
    EXPECT_EQ(std::get<IPodDeviceCatalogReadError::DatabaseDamaged>(refused.error().value).path,
              (folder / "Library.itdb").string());
    result = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(volume.path(), nano7G(),
                                                                      CatalogReadMode::damaged);
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_GT(result->tracks.size(), 0u);
    ASSERT_TRUE(result->damage);
    // How many rows survive depends on where the page lies, so the note is checked against the
    // tracks returned and not against a fixed number.
    EXPECT_EQ(result->damage->readTracks, static_cast<std::int64_t>(result->tracks.size()));
    EXPECT_EQ(result->damage->skippedRegions.back().reason.rfind("Library.itdb is damaged", 0), 0u);
}

// The item table's leaf pages in key order, each with its number of rows, from SQLite's own page
// statistics of a healthy library.
std::vector<std::pair<std::int64_t, std::int64_t>> itemLeafPages(
    const std::filesystem::path& library) {
    sqlite3* db = nullptr;
    std::vector<std::pair<std::int64_t, std::int64_t>> pages;
    // Opened read-only so that taking the statistics cannot change the library under test.
    if (sqlite3_open_v2(library.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        // The dbstat table exists only in SQLite builds that enable it. Without it the prepare
        // fails and leaves the statement null, the loop is skipped and the result is empty, which
        // the caller must check for.
        sqlite3_prepare_v2(
            db,
            "SELECT pageno, ncell FROM dbstat WHERE name = 'item' AND pagetype = 'leaf'"
            " ORDER BY path",
            -1, &statement, nullptr);
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
            pages.emplace_back(sqlite3_column_int64(statement, 0),
                               sqlite3_column_int64(statement, 1));
        }
        // Finalizing a null statement does nothing, so the failed prepare needs no branch of its
        // own.
        sqlite3_finalize(statement);
    }
    // Stands outside the branch because a failed open usually still hands back a handle that has
    // to be released; closing a null one does nothing.
    sqlite3_close(db);
    return pages;
}

// When SQLite cannot walk a damaged library, its pages are read: from a file cut anywhere, every
// track whose row lies before the cut; from a zeroed sector anywhere past the first page, every
// track but the few whose rows the sector held. Each track read is the track the library holds.
TEST(DamagedReadTest, ANanoLibraryIsRecoveredFromItsPages) {
    TempFolder volume;
    const auto folder = volume / "iPod_Control/iTunes/iTunes Library.itlp";
    NanoLibrarySpec shape;
    for (std::int64_t pid = 1; pid <= 2000; ++pid) {
        shape.items.push_back(
            {.pid = pid,
             .title = "Song number " + std::to_string(pid),
             .artist = "Artist",
             .bitRate = 256,
             .physicalOrder = pid,
             .location = "F" + std::to_string(pid % 20) + "/S" + std::to_string(pid) + ".mp3"});
    }
    shape.containers = {{.pid = 900, .name = "Nano", .entries = {{1, 0}, {2, 1}, {3, 2}}}};
    shape.primaryContainer = 900;
    writeNanoLibrary(folder, shape);
    const auto library = folder / "Library.itdb";
    // Read before any damage is done. Its tracks are the truth that every damaged read is compared
    // with.
    const auto reference =
        IPodDeviceCatalogReadOperation::readBestAvailableCatalog(volume.path(), nano7G());
    ASSERT_TRUE(reference);
    const auto original = contentOf(library);
    // The page list has to come from the healthy file too, since the loop at the end overwrites
    // the library again and again.
    const auto leaves = itemLeafPages(library);
    ASSERT_FALSE(leaves.empty()) << "SQLite's page statistics are not available";
    // Must match the page size the library was written with, since page numbers are turned into
    // byte offsets with it.
    constexpr std::size_t kPage = 4096;
    const std::size_t kSector = 512;

    // A damaged copy of the library and the fewest tracks that must be read from it. More is
    // allowed, because rows on a partly damaged page may survive.
    struct Case {
        std::string name;
        std::string bytes;
        std::size_t atLeast;
    };
    std::vector<Case> cases;
    for (const double fraction : {0.2, 0.45, 0.7, 0.95}) {
        const auto cut = static_cast<std::size_t>(static_cast<double>(original.size()) * fraction);
        std::size_t before = 0;
        for (const auto& [page, rows] : leaves) {
            // SQLite numbers pages from 1, so page N ends at byte N * 4096. With a cut at 10,000,
            // page 2 ends at 8,192 and its rows count, while page 3 would end at 12,288 and its
            // rows are not demanded.
            if (static_cast<std::size_t>(page) * kPage <= cut)
                before += static_cast<std::size_t>(rows);
        }
        cases.push_back({"cut at " + std::to_string(cut), original.substr(0, cut), before});
    }
    for (std::size_t sixth = 1; sixth <= 5; ++sixth) {
        // Spreads the sectors over the file at each sixth, rounded down to a multiple of 512: for
        // 600,000 bytes the first lands at 99,840. The lower limit of one page keeps the header
        // and the list of tables intact, since losing those is a case with its own test.
        const auto at = std::max(kPage, original.size() * sixth / 6 / kSector * kSector);
        auto bytes = original;
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + kSector), '\0');
        // A row takes more than 40 bytes: a sector holds at most a dozen.
        cases.push_back({"zeroed at " + std::to_string(at), bytes, 2000 - 12});
    }
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case replaces the whole file from its own copy, so damage from one round does not
        // carry into the next.
        writeFile(library, Bytes(test.bytes.begin(), test.bytes.end()));
        const auto result = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
            volume.path(), nano7G(), CatalogReadMode::damaged);
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_GE(result->tracks.size(), test.atLeast);
        for (const auto& track : result->tracks) {
            // These two must stop the test, not just note a failure, because the id is used as an
            // index below.
            ASSERT_GE(track.itunesTrackID, 1);
            ASSERT_LE(track.itunesTrackID, 2000);
            // Looked up by id and not by position, since every lost row shifts the positions after
            // it. Id 1 sits at index 0.
            const auto& same = reference->tracks[static_cast<std::size_t>(track.itunesTrackID - 1)];
            EXPECT_EQ(track.title, same.title);
            EXPECT_EQ(track.normalizedRelativePath, same.normalizedRelativePath);
        }
        // A sector that held only a page's free space harms nothing.
        if (!result->damage) {
            // With no note, nothing may be missing, so a silent loss of tracks is caught here.
            EXPECT_EQ(result->tracks.size(), 2000u);
            continue;
        }
        EXPECT_EQ(result->damage->readTracks, static_cast<std::int64_t>(result->tracks.size()));
        EXPECT_EQ(result->damage->skippedRegions.front().reason.rfind("Library.itdb is damaged", 0),
                  0u)
            << result->damage->skippedRegions.front().reason;
        // Only the cut cases are shorter than the original; the zeroed ones keep their length. For
        // a cut at 200,000 the last note must contain "ends after 200000 bytes".
        if (test.bytes.size() < original.size()) {
            EXPECT_NE(result->damage->skippedRegions.back().reason.find(
                          "ends after " + std::to_string(test.bytes.size()) + " bytes"),
                      std::string::npos)
                << result->damage->skippedRegions.back().reason;
        }
    }
}

// A library whose first page is gone (its header and list of tables) is recovered by the shapes
// the reader expects of its tables, at any page size: every track, playlist and location whose
// rows lie elsewhere, and a note that says what was lost. A zeroed first page of Locations.itdb
// likewise keeps every track's file.
TEST(DamagedReadTest, ANanoLibraryWithoutItsFirstPageKeepsEveryRowThatLiesElsewhere) {
    TempFolder volume;
    const auto folder = volume / "iPod_Control/iTunes/iTunes Library.itlp";
    NanoLibrarySpec shape;
    for (std::int64_t pid = 1; pid <= 2000; ++pid) {
        // Every hundredth track has a series name and the others have none, so the rows of one
        // table do not all have the same columns filled. Recognising the table by the shape of its
        // rows has to cope with both.
        shape.items.push_back(
            {.pid = pid,
             .title = "Song number " + std::to_string(pid),
             .artist = "Artist",
             .bitRate = 256,
             .seriesName = pid % 100 == 0 ? std::optional<std::string>("Show") : std::nullopt,
             .physicalOrder = pid,
             .location = "F" + std::to_string(pid % 20) + "/S" + std::to_string(pid) + ".mp3"});
    }
    // The second playlist lists track 7 before track 5, so a recovery that ordered the entries by
    // track instead of by position would fail the comparison of playlists.
    shape.containers = {{.pid = 900, .name = "Nano", .entries = {{1, 0}, {2, 1}, {3, 2}}},
                        {.pid = 901, .name = "Mix", .nameOrder = 1, .entries = {{7, 0}, {5, 1}}}};
    shape.primaryContainer = 900;

    // One combination of page size, extent of damage and table layout to recover from.
    struct Case {
        std::string name;
        std::uint32_t pageSize;
        std::size_t zeroed;  // bytes zeroed from the start of Library.itdb
        // Passed on to the library writer, which then lays the containers out in one of two
        // shapes; recovery has to recognise either.
        bool distinguishedKind;
    };
    // The second case zeroes only 512 of the page's 4096 bytes, yet the whole page is expected to
    // be reported as gone. The last two repeat the loss at other page sizes, because the size can
    // no longer be read from the header.
    const std::vector<Case> cases = {
        {"whole first page", 4096, 4096, true},       {"first sector", 4096, 512, true},
        {"older container shape", 4096, 4096, false}, {"1 KiB pages", 1024, 1024, true},
        {"64 KiB pages", 65536, 65536, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Has to be set before the library is written, since the writer takes the layout from it.
        shape.withDistinguishedKind = test.distinguishedKind;
        writeNanoLibrary(folder, shape);
        const auto library = folder / "Library.itdb";
        // On an existing database the new page size takes effect only when VACUUM rebuilds the
        // file, so both statements are needed, and both must run before the reference is read and
        // the bytes are taken.
        executeSQL(library, "PRAGMA page_size = " + std::to_string(test.pageSize) + "; VACUUM;");
        const auto reference =
            IPodDeviceCatalogReadOperation::readBestAvailableCatalog(volume.path(), nano7G());
        ASSERT_TRUE(reference) << reference.error().description();
        auto bytes = contentOf(library);
        // The file's first bytes are the signature by which SQLite knows its own format, so even
        // the 512-byte case makes it refuse the file outright.
        std::fill_n(bytes.begin(), test.zeroed, '\0');
        writeFile(library, Bytes(bytes.begin(), bytes.end()));
        const auto refused =
            IPodDeviceCatalogReadOperation::readBestAvailableCatalog(volume.path(), nano7G());
        ASSERT_FALSE(refused);
        // SQLite's own refusal, in its own words; the damaged read below is the way on.
        EXPECT_EQ(refused.error().description(),
                  "Could not read the device database: file is not a database");

        const auto result = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
            volume.path(), nano7G(), CatalogReadMode::damaged);
        ASSERT_TRUE(result) << result.error().description();
        // Nothing at all may differ from the healthy read, including the order of tracks and
        // entries.
        EXPECT_EQ(result->tracks, reference->tracks);
        EXPECT_EQ(result->playlists, reference->playlists);
        EXPECT_EQ(result->deviceDisplayName, "Nano");
        EXPECT_EQ(result->databaseVersion, reference->databaseVersion);
        ASSERT_TRUE(result->damage);
        const auto& first = result->damage->skippedRegions.front();
        EXPECT_EQ(first.offset, 0);
        // The region is as long as the page, not as the zeroed bytes, which also shows that the
        // reader worked out the page size without the header.
        EXPECT_EQ(first.length, test.pageSize);
        EXPECT_EQ(first.reason,
                  "Library.itdb is damaged (file is not a database). Library.itdb: its first page "
                  "(its header and list of tables) is gone; its tables were recognised by the "
                  "shape of their rows.");
    }

    // Writes a healthy library again, in the layout left by the last case, so that Locations.itdb
    // is the only damaged file from here on.
    writeNanoLibrary(folder, shape);
    const auto reference =
        IPodDeviceCatalogReadOperation::readBestAvailableCatalog(volume.path(), nano7G());
    ASSERT_TRUE(reference);
    auto locations = contentOf(folder / "Locations.itdb");
    // Covers the header and list of tables of Locations.itdb, the same loss as the cases above
    // inflict on Library.itdb.
    std::fill_n(locations.begin(), 4096, '\0');
    writeFile(folder / "Locations.itdb", Bytes(locations.begin(), locations.end()));
    const auto result = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
        volume.path(), nano7G(), CatalogReadMode::damaged);
    ASSERT_TRUE(result) << result.error().description();
    ASSERT_EQ(result->tracks.size(), 2000u);
    for (std::size_t i = 0; i < result->tracks.size(); ++i) {
        // Comparing by index works here because all 2000 tracks are present, as asserted just
        // above.
        EXPECT_EQ(result->tracks[i].normalizedRelativePath,
                  reference->tracks[i].normalizedRelativePath);
        // A location recovered from the pages counts as known, so the track must not be marked as
        // if its place had been lost.
        EXPECT_FALSE(result->tracks[i].locationUnknown.value_or(false));
    }
}

}  // namespace
}  // namespace lumenor::testing
