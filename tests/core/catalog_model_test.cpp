// Derived values, identities, error texts and JSON forms of the catalog model.
#include "core/catalog/catalog_model.hpp"
#include "core/document/record_json.hpp"
#include "tests/support/catalog_track.hpp"

#include <gtest/gtest.h>

namespace lumenor {
namespace {

struct KindCase {
    // This becomes part of the test's name through the lambda at the end of the suite, so it must
    // be unique and hold only letters, digits and underscores.
    const char* name;
    std::optional<std::int64_t> mediaType;
    std::optional<std::string> path;
    const char* label;
    // The flags are independent of each other and of the label: one track can be both audiobook
    // and podcast.
    bool video, tv, audiobook, podcast;
    // GoogleTest finds this by argument lookup and prints the name where it would otherwise dump
    // the object's bytes.
    friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
};

class KindLabelTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(KindLabelTest, LabelAndFlags) {
    const auto& c = GetParam();
    // The track starts with nothing but an id, so the label and flags can rest only on the two
    // fields set below.
    IPodDeviceCatalogTrack track = catalogTrack(1, {});
    track.mediaTypeRaw = c.mediaType;
    track.normalizedRelativePath = c.path;
    EXPECT_EQ(track.kindLabel(), c.label);
    EXPECT_EQ(track.isVideo(), c.video);
    EXPECT_EQ(track.isTVShow(), c.tv);
    EXPECT_EQ(track.isAudiobook(), c.audiobook);
    EXPECT_EQ(track.isPodcast(), c.podcast);
}

// An .m4b ending, in either case, makes a track an audiobook. That label wins over podcast but not
// over movie, which keeps "Movie" while isAudiobook is still true. Media types match as whole
// values: 6 is 2 + 4, yet it is neither movie nor podcast and falls back to "Music".
INSTANTIATE_TEST_SUITE_P(
    All, KindLabelTest,
    ::testing::Values(
        KindCase{"PodcastInCapitalM4B", 4, "iPod_Control/Music/F00/A.M4B", "Audiobook", false,
                 false, true, true},
        KindCase{"Kind16IsMusic", 16, "iPod_Control/Music/F00/A.mp3", "Music", false, false, false,
                 false},
        KindCase{"NoKindWithM4B", std::nullopt, "a.m4b", "Audiobook", false, false, true, false},
        KindCase{"MovieInM4BStaysMovie", 2, "a.m4b", "Movie", true, false, true, false},
        KindCase{"TVShow64", 64, std::nullopt, "TV Show", true, true, false, false},
        KindCase{"TVShow96", 96, std::nullopt, "TV Show", true, true, false, false},
        KindCase{"MusicVideo", 32, std::nullopt, "Music Video", true, false, false, false},
        KindCase{"Audiobook8", 8, std::nullopt, "Audiobook", false, false, true, false},
        KindCase{"NothingIsMusic", std::nullopt, std::nullopt, "Music", false, false, false, false},
        KindCase{"BitsDoNotCount", 6, std::nullopt, "Music", false, false, false, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CatalogModelTest, PlaylistIdentity) {
    IPodDeviceCatalogPlaylist unnamed{.index = 0};
    EXPECT_EQ(unnamed.identity(), "index-0");
    // Once there is a persistent id the index plays no part, so the identity survives a change of
    // position.
    IPodDeviceCatalogPlaylist persistent{.persistentPlaylistID = "1234567890123", .index = 3};
    EXPECT_EQ(persistent.identity(), "1234567890123");
}

TEST(CatalogModelTest, UserPlaylistsDropMasterAndPodcasts) {
    IPodDeviceCatalogReadResult result;
    result.playlists = {{.index = 0, .isMasterPlaylist = true},
                        {.index = 1, .isPodcastsPlaylist = true}};
    EXPECT_TRUE(result.userPlaylists().empty());
    result.playlists.push_back({.index = 2, .name = "Mix"});
    result.playlists.push_back({.index = 3, .name = "Road"});
    const auto user = result.userPlaylists();
    ASSERT_EQ(user.size(), 2u);
    // The playlists that remain keep their order from the full list.
    EXPECT_EQ(user[0].name, "Mix");
    EXPECT_EQ(user[1].name, "Road");
}

TEST(CatalogModelTest, ErrorDescriptions) {
    using E = IPodDeviceCatalogReadError;
    const std::vector<std::pair<E, std::string>> cases = {
        {E::unsupportedProfile("x.y"),
         "No iPod catalog-read operation is registered for device profile x.y."},
        {E::missingCatalogDeclaration("x.y"),
         "Device profile x.y does not declare a device-database catalog."},
        {E::missingCatalogArtifact("/v/iPod_Control/iTunes/iTunesDB"),
         "The device database is not present at /v/iPod_Control/iTunes/iTunesDB."},
        {E::catalogArtifactReadFailed("/v/db", "Permission denied"),
         "Could not open the device database at /v/db: Permission denied"},
        {E::compressedPayloadInvalid("iTunesCDB header is truncated."),
         "Could not decompress the iTunesCDB device database: iTunesCDB header is truncated."},
        {E::structuralCountMismatch(true, false),
         "The device database's declared and observed counts disagree (tracks match: true, "
         "playlists match: false)."},
        {E::probeFailed("boom."), "Could not read the device database: boom."},
    };
    // The texts are compared whole, so a change of wording or punctuation has to be made here too.
    // The count mismatch writes its flags as the words true and false.
    for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
    EXPECT_EQ(E::probeFailed("a"), E::probeFailed("a"));
    // Two errors with the same detail still differ when their kinds differ.
    EXPECT_NE(E::probeFailed("a"), E::compressedPayloadInvalid("a"));
}

TEST(CatalogModelTest, TrackJsonLeavesAbsentFieldsOut) {
    EXPECT_EQ(toJson(catalogTrack(42, {})).dump(), R"({"itunesTrackID":42})");
    // A track number of 0 is present and must be written; only a field without a value is left
    // out. Comparing the dumped text also fixes the order of the fields.
    IPodDeviceCatalogTrack full = catalogTrack(
        7, {.title = "T", .album = "Al", .trackNumber = 0, .mediaTypeRaw = 1, .episodeNumber = 3});
    EXPECT_EQ(toJson(full).dump(), R"({"itunesTrackID":7,"title":"T","album":"Al","trackNumber":0,)"
                                   R"("mediaTypeRaw":1,"episodeNumber":3})");
}

TEST(CatalogModelTest, PlaylistJsonKeepsFieldOrder) {
    // The item's three values are itunesTrackID, occurrenceIndex and position. The two flags are
    // written even when false, whereas the missing name and persistent id leave no key.
    IPodDeviceCatalogPlaylist playlist{.index = 2, .items = {{5, 1, 0}}};
    EXPECT_EQ(toJson(playlist).dump(),
              R"({"index":2,"isMasterPlaylist":false,"isPodcastsPlaylist":false,)"
              R"("items":[{"itunesTrackID":5,"occurrenceIndex":1,"position":0}]})");
    playlist.persistentPlaylistID = "99";
    playlist.name = "Mix";
    // The first 46 characters end right after the colon of "name", which shows the id placed
    // before the index and the name after it. The number changes with the length of any key or
    // value before that point.
    EXPECT_EQ(toJson(playlist).dump().substr(0, 46),
              R"({"persistentPlaylistID":"99","index":2,"name":)");
}

}  // namespace
}  // namespace lumenor
