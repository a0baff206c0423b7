// The playlist structure report: counts, occurrences, stored order, titles and totals.
#include <gtest/gtest.h>

#include "tests/core/itunesdb/fixtures.hpp"
#include "tests/support/analysis_json.hpp"

namespace lumenor::testing {
namespace {

// The view does not own its data, so the bytes are kept in a local until the report is built. If
// building the report fails, the failure is recorded and an empty report returned, on which a
// caller's playlists.at(0) throws.
ITunesDBPlaylistStructureReport reportOf(const Chunk& root) {
    const auto bytes = root.bytes();
    const ByteView view(bytes);
    auto summary = probeITunesDBStructure(view);
    EXPECT_TRUE(summary) << (summary ? "" : summary.error().description());
    auto report = buildPlaylistStructureReport(view, *summary);
    EXPECT_TRUE(report) << (report ? "" : report.error().description());
    return report.value_or(ITunesDBPlaylistStructureReport{});
}

// With no playlist section, zero playlists declared and zero found still count as a match.
TEST(PlaylistReportTest, NoPlaylistSection) {
    auto root = mhbd(7);
    root.add(trackSection({{.id = 1}}));
    // Offset 20 of the root holds its section count. It has to be set by hand when sections are
    // added one by one.
    root.setU32(20, 1);
    const auto report = reportOf(root);
    EXPECT_EQ(report.dbVersion, 7);
    EXPECT_EQ(report.datasetTypesPresent, (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(report.playlistDatasetTypesObserved.empty());
    EXPECT_EQ(report.playlistList.actualPlaylistCount, 0);
    EXPECT_TRUE(report.playlistList.countsMatch);
    EXPECT_TRUE(report.trackList.countsMatch);
}

// A playlist without items satisfies the checks on its items trivially: positionsSequential holds
// true and is not left empty, as it is when an item lacks a position.
TEST(PlaylistReportTest, EmptyPlaylist) {
    const auto report = reportOf(database({}, {{}}));
    const auto& p = report.playlistList.playlists.at(0);
    EXPECT_TRUE(p.allTrackIdsResolve);
    EXPECT_TRUE(p.hasStoredOrderForAllItems);
    EXPECT_EQ(p.positionsSequential, true);
    EXPECT_FALSE(p.hasDuplicateTrackReferences);
    EXPECT_FALSE(p.name);
    // The database has sections of types 1 to 4, yet type 2 alone is listed as an observed
    // playlist type.
    EXPECT_EQ(report.playlistDatasetTypesObserved, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(report.datasetTypesPresent, (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST(PlaylistReportTest, OccurrencesDuplicatesAndResolution) {
    const auto report =
        reportOf(database({{.id = 7}, {.id = 9}}, {{.name = "Mix",
                                                    .persistentID = 0xFFFFFFFFFFFFFFFFULL,
                                                    .items = {{7, 0}, {9, 1}, {7, 2}, {11, 3}}}}));
    const auto& p = report.playlistList.playlists.at(0);
    // The ID is 2^64 - 1, which a signed 64-bit number would show as -1, so the report carries it
    // as unsigned decimal text.
    EXPECT_EQ(p.persistentPlaylistId, "18446744073709551615");
    EXPECT_EQ(p.isMasterPlaylist, false);
    EXPECT_EQ(p.isPodcastsPlaylist, false);
    ASSERT_EQ(p.items.size(), 4u);
    // Occurrences are counted per track ID and from 1: track 7 stands at items 0 and 2, which get
    // 1 and 2.
    EXPECT_EQ(p.items[0].trackOccurrenceIndex, 1);
    EXPECT_EQ(p.items[2].trackOccurrenceIndex, 2);
    // The first use of a repeated track is marked as a duplicate too, which is why the count below
    // is 2 and not 1.
    EXPECT_TRUE(p.items[0].isDuplicateTrackReference);
    EXPECT_FALSE(p.items[1].isDuplicateTrackReference);
    EXPECT_EQ(p.duplicateTrackReferenceCount, 2);
    EXPECT_FALSE(p.items[3].trackIdResolves);
    // Items are counted, not distinct tracks: 7, 9 and 7 resolve, and 11 is in no track list.
    EXPECT_EQ(p.resolvedTrackIdCount, 3);
    EXPECT_EQ(p.unresolvedTrackIdCount, 1);
    EXPECT_FALSE(p.allTrackIdsResolve);
    // The title is the one leading object; position objects belong to their items and are not
    // counted here.
    EXPECT_EQ(p.actualLeadingDataObjectCount, 1);
    EXPECT_EQ(p.declaredPlaylistItemCount, 4);
}

TEST(PlaylistReportTest, StoredPositions) {
    struct Case {
        std::vector<std::optional<std::uint32_t>> positions;
        // Empty means that no verdict is possible because an item has no stored position.
        std::optional<bool> sequential;
    };
    // Sequential means steps of one from whatever start, so 5, 6 passes and 1, 2, 4 does not.
    const std::vector<Case> cases = {
        {{0, 1, 2}, true}, {{1, 2, 4}, false}, {{5, 6}, true}, {{0, std::nullopt}, std::nullopt}};
    for (const auto& c : cases) {
        PlaylistSpec shape;
        for (const auto& pos : c.positions) shape.items.push_back({1, pos});
        // The playlist is copied because the report it comes from is a temporary that ends with
        // this statement.
        const auto p = reportOf(database({{.id = 1}}, {shape})).playlistList.playlists.at(0);
        EXPECT_EQ(p.positionsSequential, c.sequential);
        // Stored order asks just for a position on every item, so 1, 2, 4 has it although it is
        // not sequential.
        EXPECT_EQ(p.hasStoredOrderForAllItems, c.sequential.has_value());
    }
    // The first position object counts; one shorter than 28 bytes is ignored.
    auto item = mhip({1, std::nullopt});
    item.add(Chunk("mhod", 16).setU32(12, 100).addPayload(Bytes(11, 0)));  // 27 bytes
    // Expecting 4 proves both halves of the rule: the short object before it is skipped, and the 8
    // after it does not replace it.
    item.add(positionMhod(4)).add(positionMhod(8));
    auto playlist = mhyp({});
    playlist.add(std::move(item));
    auto root = mhbd();
    root.add(trackSection({{.id = 1}}));
    // The list header and its playlists are siblings inside the section, so the playlist is added
    // after mhlp and not into it.
    root.add(mhsd(2).add(mhlp(1)).add(std::move(playlist)));
    root.setU32(20, 2);
    EXPECT_EQ(reportOf(root).playlistList.playlists.at(0).items.at(0).storedPosition, 4);
}

TEST(PlaylistReportTest, TitlesAndSmartObjects) {
    auto playlist = mhyp({.podcasts = true});
    // Two titles that agree give a name, whereas the differing pair in the next playlist gives
    // none.
    playlist.add(stringMhod(1, "Same")).add(stringMhod(1, "Same")).add(plainMhod(50));
    // Type 51 would mark smart rules, but leading objects end at the first item. The leading count
    // is therefore 3, and the rules are reported as absent.
    playlist.add(mhip({1, 0})).add(plainMhod(51));  // after the first item: not leading
    auto differing = mhyp({.master = true});
    differing.add(stringMhod(1, "A")).add(stringMhod(1, "B"));
    auto ascii = mhyp({});
    ascii.add(rawStringMhod(1, {'R', 'o', 'c', 'k', '\t', '!', '!'}));  // odd: UTF-8 fallback
    auto binary = mhyp({});
    // Its three bytes are also too odd in number for UTF-16, but the control byte 0x01 makes the
    // title unusable, while the tab above is accepted.
    binary.add(rawStringMhod(1, {'R', 0x01, 'x'}));
    auto root = mhbd();
    root.add(trackSection({{.id = 1}}));
    // This list declares 4 playlists and holds 2. The next one declares 2 and holds 2, so the sums
    // are 6 declared against 4 found and the counts do not match.
    root.add(mhsd(2).add(mhlp(4)).add(std::move(playlist)).add(std::move(differing)));
    root.add(mhsd(2).add(mhlp(2)).add(std::move(ascii)).add(std::move(binary)));
    root.setU32(20, 3);
    const auto report = reportOf(root);
    const auto& p = report.playlistList.playlists;
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].name, "Same");
    EXPECT_EQ(p[0].isPodcastsPlaylist, true);
    EXPECT_TRUE(p[0].smartPlaylistInfoPresent);
    EXPECT_FALSE(p[0].smartPlaylistRulesPresent);
    EXPECT_EQ(p[0].actualLeadingDataObjectCount, 3);
    EXPECT_FALSE(p[1].name);
    EXPECT_EQ(p[1].isMasterPlaylist, true);
    EXPECT_EQ(p[2].name, "Rock\t!!");
    EXPECT_EQ(p[2].index, 2);  // numbering continues across sections
    EXPECT_FALSE(p[3].name);
    EXPECT_EQ(report.playlistList.declaredPlaylistCount, 6);
    EXPECT_FALSE(report.playlistList.countsMatch);
}

TEST(PlaylistReportTest, JsonLeavesAbsentOptionalsOut) {
    const auto report = reportOf(database({{.id = 1}}, {{.items = {{1, std::nullopt}}}}));
    // Comparing the dumped text fixes the order of the keys as well, and shows that a missing
    // storedPosition leaves no key, not even a null.
    EXPECT_EQ(toJson(report.playlistList.playlists.at(0).items.at(0)).dump(),
              R"({"index":0,"trackId":1,"trackIdResolves":true,"isDuplicateTrackReference":false,)"
              R"("trackOccurrenceIndex":1})");
    const auto json = toJson(report);
    EXPECT_EQ(json["trackList"].dump(),
              R"({"declaredSongCount":1,"actualTrackCount":1,"countsMatch":true})");
    // The single item has no position, so there is no verdict on the order to write out.
    EXPECT_FALSE(json["playlistList"]["playlists"][0].contains("positionsSequential"));
    EXPECT_FALSE(json["playlistList"]["playlists"][0].contains("name"));
}

}  // namespace
}  // namespace lumenor::testing
