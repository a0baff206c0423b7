// The document writer: the fast record writers give the text of the generic documents.
#include "core/rescue/engine_document.hpp"

#include <gtest/gtest.h>

namespace lumenor {
namespace {

// Checks that the track and playlist writers give exactly the text of the generic JSON route, and
// pins the escaping and the error documents with literal values.
TEST(EngineDocumentTest, RecordWritersMatchTheGenericDocuments) {
    // The first track has little more than an id, which covers unset fields. The second fills many
    // fields and puts a quote, a slash, a backslash, a newline and a non-ASCII letter in its
    // title.
    const std::vector<IPodDeviceCatalogTrack> tracks = {
        {.itunesTrackID = 1},
        {.itunesTrackID = -5, .title = "T/\"\\\n\u00E9", .artist = "A", .album = "B",
         .locationPath = ":a:b", .normalizedRelativePath = "a/b.M4B", .durationMs = 1,
         .trackNumber = 2, .discNumber = 3, .bitrateKbps = 4, .artworkMHIILinkID = 5,
         .mediaTypeRaw = 96, .showName = "S", .seasonNumber = 6, .episodeNumber = 7},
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

TEST(EngineDocumentTest, WriterEscapesAndReplaces) {
    const nlohmann::json value = {{"b", "a/b\x01"}, {"a", std::string("\xFF" "ok")}, {"c", nullptr}};
    EXPECT_EQ(RescueEngineDocument::write(value),
              "{\"a\":\"\xEF\xBF\xBDok\",\"b\":\"a\\/b\\u0001\",\"c\":null}");
    EXPECT_EQ(RescueEngineDocument::fixedErrorText.size(), 49u);
    EXPECT_TRUE(RescueEngineDocument::isErrorDocument(RescueEngineDocument::errorDocument("x")));
    EXPECT_FALSE(RescueEngineDocument::isErrorDocument("[]"));
}

}  // namespace
}  // namespace lumenor
