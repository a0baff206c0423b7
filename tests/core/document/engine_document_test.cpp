// The document writer: the fast record writers give the text of the generic documents.
#include "core/document/engine_document.hpp"

#include <gtest/gtest.h>

#include "core/document/record_json.hpp"
#include "core/text/text.hpp"
#include "tests/support/catalog_track.hpp"

namespace lumenor {
namespace {

TEST(EngineDocumentTest, RecordWritersMatchTheGenericDocuments) {
    const std::vector<IPodDeviceCatalogTrack> tracks = {
        catalogTrack(1, {}),
        catalogTrack(-5, {.title = "T/\"\\\n\u00E9", .artist = "A", .album = "B", .locationPath = ":a:b", .durationMs = 1, .trackNumber = 2, .discNumber = 3, .bitrateKbps = 4, .artworkMHIILinkID = 5, .mediaTypeRaw = 96, .showName = "S", .seasonNumber = 6, .episodeNumber = 7}, "a/b.M4B"),
    };
    for (const auto& track : tracks) {
        EXPECT_EQ(RescueEngineDocument::trackDocumentText(track),
                  RescueEngineDocument::write(RescueEngineDocument::trackDocument(track)));
    }
    const IPodDeviceCatalogPlaylist playlist{.persistentPlaylistID = "9", .index = 2, .name = "M/x",
                                            .isPodcastsPlaylist = true,
                                            .items = {{1, 1, 0}, {2, 1, 4}}};
    EXPECT_EQ(RescueEngineDocument::playlistDocumentText(playlist),
              RescueEngineDocument::write(nlohmann::json::parse(toJson(playlist).dump())));
}

TEST(EngineDocumentTest, InvalidUTF8IsRepairedAsTheTextServicesDo) {
    // A sequence cut short is one maximal invalid subsequence: one U+FFFD, not one per byte.
    for (const std::string bad : {"a\xE2\x82z", "\xF0\x9F\x98", "\xC0\xAF", "\xED\xA0\x80x"}) {
        const auto repaired = text::decodeUTF8Lossy(
            std::span(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()));
        EXPECT_EQ(RescueEngineDocument::write(nlohmann::json(bad)), "\"" + repaired + "\"");
    }
    EXPECT_EQ(RescueEngineDocument::write(nlohmann::json("a\xE2\x82z")), "\"a\xEF\xBF\xBDz\"");
}

TEST(EngineDocumentTest, CatalogDocumentArrivesInPiecesThatJoinToTheWholeText) {
    IPodDeviceCatalogReadResult catalog{.catalogArtifactPath = "/v/iPod_Control/iTunes/iTunesDB",
                                        .databaseVersion = 3};
    for (std::int64_t id = 1; id <= 2000; ++id) {
        catalog.tracks.push_back(catalogTrack(id, {.title = "Title " + std::to_string(id), .artist = "Artist", .locationPath = ":iPod_Control:Music:F00:A.mp3", .mediaTypeRaw = 1}, "iPod_Control/Music/F00/A.mp3"));
    }
    catalog.playlists = {{.index = 0, .name = "iPod", .isMasterPlaylist = true},
                         {.index = 1, .name = "Mix", .items = {{1, 1, 0}}}};
    std::vector<std::string> pieces;
    RescueEngineDocument::writeCatalogDocument(
        catalog, [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
    ASSERT_GT(pieces.size(), 1u);
    std::string joined;
    for (const auto& piece : pieces) joined += piece;

    // The same text as the generic document built from the records' own JSON forms.
    nlohmann::json expected = {{"catalogArtifactPath", catalog.catalogArtifactPath},
                               {"databaseVersion", 3},
                               {"deviceDisplayName", nullptr}};
    for (const auto& track : catalog.tracks) {
        expected["tracks"].push_back(RescueEngineDocument::trackDocument(track));
    }
    for (const auto& playlist : catalog.playlists) {
        expected["playlists"].push_back(nlohmann::json::parse(toJson(playlist).dump()));
    }
    expected["userPlaylists"] = {expected["playlists"][1]};
    EXPECT_EQ(joined, RescueEngineDocument::write(expected));
}

TEST(EngineDocumentTest, WriterEscapesAndReplaces) {
    const nlohmann::json value = {{"b", "a/b\x01"}, {"a", std::string("\xFF" "ok")}, {"c", nullptr}};
    EXPECT_EQ(RescueEngineDocument::write(value),
              "{\"a\":\"\xEF\xBF\xBDok\",\"b\":\"a\\/b\\u0001\",\"c\":null}");
    EXPECT_EQ(RescueEngineDocument::fixedErrorText.size(), 49u);
    EXPECT_EQ(RescueEngineDocument::errorDocument("x"), R"({"error":"x"})");
    EXPECT_EQ(RescueEngineDocument::write(nlohmann::json::array({1.5, -2, 0.1})), "[1.5,-2,0.1]");
}

}  // namespace
}  // namespace lumenor
