// The document writer: the fast record writers give the text of the generic documents.
#include "core/document/engine_document.hpp"

#include <gtest/gtest.h>

#include "core/document/record_json.hpp"
#include "core/history/history_time.hpp"
#include "core/rescue/naming.hpp"
#include "core/text/text.hpp"
#include "tests/support/catalog_track.hpp"

namespace lumenor {
namespace {

// Checks the JSON text that RescueEngineDocument produces. The fast writers for tracks, playlists,
// the catalog and the history are compared, character by character, with what the general write
// gives for an nlohmann document of the same data, so a difference in key order, escaping or
// omitted fields shows up. The catalog and history writers hand out their text through a callback,
// and the tests join the pieces before comparing. Smaller tests pin write itself with literal
// text, since the other comparisons use it as their reference.
TEST(EngineDocumentTest, RecordWritersMatchTheGenericDocuments) {
    // Two extremes: a track with no tags at all, and one with many fields set, a negative id, and
    // a title holding a slash, quote, backslash, line end and non-ASCII letter.
    const std::vector<IPodDeviceCatalogTrack> tracks = {
        catalogTrack(1, {}),
        catalogTrack(-5,
                     {.title = "T/\"\\\n\u00E9",
                      .artist = "A",
                      .album = "B",
                      .locationPath = ":a:b",
                      .durationMs = 1,
                      .trackNumber = 2,
                      .discNumber = 3,
                      .bitrateKbps = 4,
                      .artworkMHIILinkID = 5,
                      .mediaTypeRaw = 96,
                      .showName = "S",
                      .seasonNumber = 6,
                      .episodeNumber = 7},
                     "a/b.M4B"),
    };
    for (const auto& track : tracks) {
        EXPECT_EQ(RescueEngineDocument::trackDocumentText(track),
                  RescueEngineDocument::write(RescueEngineDocument::trackDocument(track)));
    }
    const IPodDeviceCatalogPlaylist playlist{.persistentPlaylistID = "9",
                                             .index = 2,
                                             .name = "M/x",
                                             .isPodcastsPlaylist = true,
                                             .items = {{1, 1, 0}, {2, 1, 4}}};
    // Parsing the dumped text into a plain nlohmann::json sorts the keys by name, so whatever
    // order toJson used, the fast writer has to give its keys sorted.
    EXPECT_EQ(RescueEngineDocument::playlistDocumentText(playlist),
              RescueEngineDocument::write(nlohmann::json::parse(toJson(playlist).dump())));
}

TEST(EngineDocumentTest, InvalidUTF8IsRepairedAsTheTextServicesDo) {
    // A sequence cut short is one maximal invalid subsequence: one U+FFFD, not one per byte.
    for (const std::string bad : {"a\xE2\x82z", "\xF0\x9F\x98", "\xC0\xAF", "\xED\xA0\x80x"}) {
        const auto repaired = text::decodeUTF8Lossy(
            std::span(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()));
        // The expected text comes from the project's own decoder, so this shows only that the two
        // agree. The literal check after the loop fixes what they agree on.
        EXPECT_EQ(RescueEngineDocument::write(nlohmann::json(bad)), "\"" + repaired + "\"");
    }
    EXPECT_EQ(RescueEngineDocument::write(nlohmann::json("a\xE2\x82z")), "\"a\xEF\xBF\xBDz\"");
}

TEST(EngineDocumentTest, CatalogDocumentArrivesInPiecesThatJoinToTheWholeText) {
    IPodDeviceCatalogReadResult catalog{.catalogArtifactPath = "/v/iPod_Control/iTunes/iTunesDB",
                                        .databaseVersion = 3};
    // Two thousand tracks make the text long enough to leave the writer in more than one piece.
    for (std::int64_t id = 1; id <= 2000; ++id) {
        catalog.tracks.push_back(catalogTrack(id,
                                              {.title = "Title " + std::to_string(id),
                                               .artist = "Artist",
                                               .locationPath = ":iPod_Control:Music:F00:A.mp3",
                                               .mediaTypeRaw = 1},
                                              "iPod_Control/Music/F00/A.mp3"));
    }
    catalog.playlists = {{.index = 0, .name = "iPod", .isMasterPlaylist = true},
                         {.index = 1, .name = "Mix", .items = {{1, 1, 0}}}};
    std::vector<std::string> pieces;
    // A piece is only a view and does not keep its text alive, so the callback copies each one
    // into a string of its own before returning.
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
    // Playlist 0 is the master playlist and is left out of this second list, so only Mix appears
    // in it, as a full copy of its entry under playlists.
    expected["userPlaylists"] = {expected["playlists"][1]};
    EXPECT_EQ(joined, RescueEngineDocument::write(expected));
}

TEST(EngineDocumentTest, WriterEscapesAndReplaces) {
    const nlohmann::json value = {{"b", "a/b\x01"},
                                  {"a", std::string("\xFF"
                                                    "ok")},
                                  {"c", nullptr}};
    // The keys were given as b, a, c and come out sorted. The slash is escaped as well, which JSON
    // allows but does not require, so text from another JSON writer would not compare equal.
    EXPECT_EQ(RescueEngineDocument::write(value),
              "{\"a\":\"\xEF\xBF\xBDok\",\"b\":\"a\\/b\\u0001\",\"c\":null}");
    // Pins the length in bytes; an edit to the text has to change this number too.
    EXPECT_EQ(RescueEngineDocument::fixedErrorText.size(), 49u);
    EXPECT_EQ(RescueEngineDocument::errorDocument("x"), R"({"error":"x"})");
    EXPECT_EQ(RescueEngineDocument::write(nlohmann::json::array({1.5, -2, 0.1})), "[1.5,-2,0.1]");
}

TEST(EngineDocumentTest, HistoryDocumentArrivesInPiecesWithTheGenericText) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    IPodDeviceCatalogReadResult catalog;
    // The quotes and the slash make sure that the notes go through the same escaping as the tags.
    catalog.historyNote = "Dynamic.itdb is \"damaged\"/cut";
    catalog.playCountsNote = "Play Counts ends early";
    // Every character that needs care, at each place in and around an eight-byte word.
    const std::vector<std::string> special = {
        "\"", "\\", "/", "\n", "\x01", "\x1F", "\x7F", "\u00E9", "\xFF", "\xE2\x82", "\U0001F600"};
    std::int64_t id = 1;
    for (const auto& mark : special) {
        // The title always has 17 filler letters, and the mark moves from offset 0 to 17, so it
        // starts at every position of two eight-byte words and just beyond them. Eleven marks at
        // 18 places give 198 tracks.
        for (std::size_t before = 0; before <= 17; ++before) {
            auto track = catalogTrack(
                id,
                {.title = std::string(before, 'a') + mark + std::string(17 - before, 'B'),
                 .artist = mark + std::string(before, 'c'),
                 .album = "Same Album",
                 .trackNumber = 3,
                 .mediaTypeRaw = 1},
                "iPod_Control/Music/F00/T.MP3");
            // The id shifts the date by whole days, so each of these tracks has its own: id 1
            // gives 1,243,944,000, one day after the base. A date written for the wrong track
            // would therefore show.
            track.history = TrackHistory{
                .rating = 60, .playCount = id, .dateAdded = 1'243'857'600 + id * 86'400};
            catalog.tracks.push_back(std::move(track));
            ++id;
        }
    }
    // Tracks that share their whole path, with and without history: each takes its own name, and
    // the ones without history are named all the same but not listed.
    for (int copy = 0; copy < 300; ++copy) {
        auto track = catalogTrack(id++,
                                  {.title = "Intro",
                                   .artist = copy % 2 ? "Band" : "band",
                                   .album = "Live",
                                   .mediaTypeRaw = 1},
                                  "iPod_Control/Music/F01/I.m4a");
        // Copies 0, 3, 6 and so on, 100 of the 300, stay without history. Copy 0 is among them, so
        // the plain name Intro.m4a is taken by a track that is not listed.
        if (copy % 3 != 0) {
            track.history = TrackHistory{.playCount = copy,
                                         .playsSinceSync = 1,
                                         .skipCount = 2,
                                         .lastPlayed = 1'300'000'000,
                                         .lastSkipped = 1'300'000'001,
                                         .bookmarkMs = 5};
        }
        catalog.tracks.push_back(std::move(track));
    }
    // A name longer than the writer's own buffer, and a track without any tags.
    auto longest =
        catalogTrack(id++, {.title = std::string(300'000, '\x02')}, "iPod_Control/Music/F02/L.mp3");
    // Each of the 300,000 control characters goes out as a six-character escape, so this title
    // alone takes 1,800,000 characters.
    longest.history = TrackHistory{.playCount = 1};
    catalog.tracks.push_back(std::move(longest));
    auto untagged = catalogTrack(id++, {});
    untagged.history = TrackHistory{.rating = 100};
    catalog.tracks.push_back(std::move(untagged));

    std::vector<std::string> pieces;
    RescueEngineDocument::writeHistoryDocument(
        catalog, [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
    ASSERT_GT(pieces.size(), 2u);
    std::string joined;
    for (const auto& piece : pieces) joined += piece;

    // The same text as the generic document, with the paths a one-by-one run names.
    nlohmann::json expected = {{"historyNote", *catalog.historyNote},
                               {"playCountsNote", *catalog.playCountsNote}};
    expected["tracks"] = nlohmann::json::array();
    UsedRelativePaths used;
    for (const auto& track : catalog.tracks) {
        // The name has to be claimed before the history check below. Skipping first would leave
        // the names of unlisted tracks free, and later copies would get lower numbers than they
        // should. The order of the tracks matters for the same reason, as used grows with each
        // call.
        const auto path = uniqueRelativePath(candidateRelativePath(track), std::nullopt, used);
        if (!track.history) continue;
        const auto& h = *track.history;
        nlohmann::json item = {{"destinationRelativePath", path},
                               {"itunesTrackID", track.itunesTrackID}};
        // A tag or count without a value gets no key at all. A zero still does, because the test
        // is whether the optional is set and not what it holds.
        auto put = [&item](const char* key, const auto& value) {
            if (value) item[key] = *value;
        };
        // Times are stored as seconds but written as RFC 3339 text, so they cannot go through put.
        auto time = [&item](const char* key, const std::optional<std::int64_t>& value) {
            if (value) item[key] = history::rfc3339(*value);
        };
        put("album", track.album);
        put("artist", track.artist);
        put("title", track.title);
        put("bookmarkMs", h.bookmarkMs);
        put("playCount", h.playCount);
        put("playsSinceSync", h.playsSinceSync);
        // The rating is written as stars() and not as the stored number, such as 60.
        put("rating", h.stars());
        put("skipCount", h.skipCount);
        time("dateAdded", h.dateAdded);
        time("lastPlayed", h.lastPlayed);
        time("lastSkipped", h.lastSkipped);
        expected["tracks"].push_back(std::move(item));
    }
    EXPECT_EQ(joined, RescueEngineDocument::write(expected));
    // Copy 0 is by band and copy 1 by Band. Names are compared without regard to case, so copy 1
    // becomes Intro (2) while its folder keeps its own spelling. Were case to count, the second
    // Band track would be copy 3, which has no history, and this path would not be listed.
    EXPECT_NE(joined.find(R"("destinationRelativePath":"Music\/Band\/Live\/Intro (2).m4a")"),
              std::string::npos);
}

}  // namespace
}  // namespace lumenor
