// Promoted track metadata: header fields by header length, string selection and decoding.
#include <gtest/gtest.h>

#include "tests/core/itunesdb/fixtures.hpp"

namespace lumenor::testing {
namespace {

// Checks which track fields are promoted from mhit headers and string objects, and when a field
// stays absent instead. promote serializes a root, probes its structure, then hands the same view
// and the resulting summary to the promoter, so the two stages run over the same bytes.
// rootWithTracks wraps ready-made tracks in one section whose declared count agrees with them. The
// cases vary the header length, the text bytes or a chunk's length field and compare the optional
// fields that come out.
std::vector<ITunesDBTrackPromotedMetadata> promote(const Chunk& root) {
    const auto bytes = root.bytes();
    const ByteView view(bytes);
    auto summary = probeITunesDBStructure(view);
    EXPECT_TRUE(summary);
    auto tracks = ITunesDBTrackPromotedMetadataProbe::promoteTrackMetadata(view, *summary);
    EXPECT_TRUE(tracks) << (tracks ? "" : tracks.error().description());
    return tracks.value_or(std::vector<ITunesDBTrackPromotedMetadata>{});
}

Chunk rootWithTracks(std::vector<Chunk> tracks) {
    auto section = mhsd(1).add(mhlt(static_cast<std::uint32_t>(tracks.size())));
    for (auto& t : tracks) section.add(std::move(t));
    auto root = mhbd();
    root.add(std::move(section));
    root.setU32(20, 1);
    return root;
}

TEST(TrackMetadataTest, HeaderFieldsFollowHeaderLength) {
    const TrackSpec all{.id = 9,
                        .durationMs = 1000,
                        .trackNumber = 0,
                        .discNumber = 2,
                        .bitrateKbps = 128,
                        .mediaType = 0,
                        .seasonNumber = 3,
                        .episodeNumber = 4};
    // Each header length cuts the same spec at another place: 20 bytes keep only the id, 100 add
    // duration, track, disc and bitrate, and 244 add media type, season and episode.
    auto spec20 = all;
    spec20.headerLength = 20;
    auto spec100 = all;
    spec100.headerLength = 100;
    auto spec244 = all;
    spec244.headerLength = 244;
    const auto tracks = promote(rootWithTracks({mhit(spec20), mhit(spec100), mhit(spec244)}));
    ASSERT_EQ(tracks.size(), 3u);
    // Fields other than the id stay at their defaults, so the comparison also fails if one beyond
    // the 20-byte header is filled.
    ITunesDBTrackPromotedMetadata idOnly;
    idOnly.trackId = 9;
    EXPECT_EQ(tracks[0], idOnly);
    EXPECT_EQ(tracks[1].durationMs, 1000);
    // A stored zero is a value for the track number and the media type. For the bitrate it means
    // absent.
    EXPECT_EQ(tracks[1].trackNumber, 0);
    EXPECT_EQ(tracks[1].discNumber, 2);
    EXPECT_EQ(tracks[1].bitrateKbps, 128);
    EXPECT_FALSE(tracks[1].mediaTypeRaw);
    EXPECT_EQ(tracks[2].mediaTypeRaw, 0);
    EXPECT_EQ(tracks[2].seasonNumber, 3);
    EXPECT_EQ(tracks[2].episodeNumber, 4);
    EXPECT_FALSE(tracks[2].artworkMHIILinkID);  // total length 244 < 356

    // With a 244-byte header the artwork link at +352 lies inside the first data object.
    Bytes text(120, 0);
    text[68] = 0x2A;  // 244 + 40 + 68 = 352
    // The mhod brings the track to 244 + 40 + 120 = 404 bytes, past the 356 that the link needs.
    // The track's total length decides here, not its header length.
    auto withArtwork = mhit({.id = 5}).add(rawStringMhod(5, text));
    EXPECT_EQ(promote(rootWithTracks({std::move(withArtwork)})).at(0).artworkMHIILinkID, 0x2A);
    const TrackSpec zeroBitrate{.id = 1, .bitrateKbps = 0};
    EXPECT_FALSE(promote(rootWithTracks({mhit(zeroBitrate)})).at(0).bitrateKbps);
}

TEST(TrackMetadataTest, TextFieldsNeedOneDistinctCleanValue) {
    auto track = mhit({.id = 1});
    track.add(stringMhod(1, "Same")).add(stringMhod(1, "Same"));  // duplicates count once
    track.add(stringMhod(4, "One")).add(stringMhod(4, "Two"));    // conflict: absent
    // The bytes 0x00 0xD8 are a lone surrogate in little-endian UTF-16. A text that does not
    // decode is dropped before the values are compared, so it does not conflict with the good one.
    track.add(rawStringMhod(3, {0x00, 0xD8, 'a', 0})).add(stringMhod(3, "Album"));  // bad + good
    track.add(stringMhod(2, ":iPod_Control:Music:F01:X.mp3"));
    track.add(stringMhod(19, "Show"));
    track.add(stringMhod(5, "Genre"));  // other types are skipped
    const auto t = promote(rootWithTracks({std::move(track)})).at(0);
    EXPECT_EQ(t.title, "Same");
    EXPECT_FALSE(t.artist);
    EXPECT_EQ(t.album, "Album");
    EXPECT_EQ(t.locationPath, ":iPod_Control:Music:F01:X.mp3");
    EXPECT_EQ(t.showName, "Show");
}

TEST(TrackMetadataTest, StringDecodingRules) {
    struct Case {
        Bytes text;
        std::optional<std::string> expected;
    };
    // The texts are little-endian UTF-16, two bytes a unit. A text that breaks a rule is left out
    // whole: "ab" with a stray fifth byte gives no title, not "ab".
    const std::vector<Case> cases = {
        {{'a', 0, 'b', 0, 'c'}, std::nullopt},                // odd length
        {{0, 0, 0, 0}, std::nullopt},                         // only NULs
        {{'a', 0, 'b', 0, 'c', 0, 0, 0, 0, 0, 0, 0}, "abc"},  // trailing NULs trimmed
        {{'a', 0, 0, 0, 'b', 0}, std::nullopt},               // NUL inside
        {{0xFD, 0xFF, 'a', 0}, std::nullopt},                 // U+FFFD itself
        {{' ', 0, 'a', 0, ' ', 0}, " a "},                    // other spaces stay
        {{}, std::nullopt},                                   // zero length
    };
    for (const auto& c : cases) {
        auto track = mhit({.id = 1});
        track.add(rawStringMhod(1, c.text));
        EXPECT_EQ(promote(rootWithTracks({std::move(track)})).at(0).title, c.expected);
    }
    // A text running past its mhod is ignored, not a fault.
    auto longText = mhit({.id = 1});
    // Offset 28 holds the length of the text. It claims 40 bytes, but only 2 follow the first 40
    // of the mhod, so the text would end at 80 in a 42-byte object.
    longText.add(rawStringMhod(1, {'a', 0}).setU32(28, 40));
    EXPECT_FALSE(promote(rootWithTracks({std::move(longText)})).at(0).title);
}

TEST(TrackMetadataTest, SectionsContributeInOrderAndEmptyListsContributeNothing) {
    auto root = mhbd();
    // The empty section stands first to show that it neither stops the walk nor takes a place in
    // the result.
    root.add(mhsd(1).add(mhlt(0)));
    root.add(trackSection({{.id = 3}, {.id = 3}}));
    root.setU32(20, 2);
    const auto tracks = promote(root);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[1].trackId, 3);  // repeated ids are kept
}

TEST(TrackMetadataTest, WalkerFaultsCarryTheirPlace) {
    auto track = mhit({.id = 1}).add(stringMhod(1, "A"));
    // The structure probe accepts this root because it does not descend into the children of a
    // track. The bad header length comes to light only when the promoter walks the mhit.
    track.children()[0].setHeaderLength(11);
    auto root = mhbd();
    root.add(playlistSection({}));
    root.add(mhsd(1).add(mhlt(1)).add(std::move(track)));
    root.setU32(20, 2);
    const auto bytes = root.bytes();
    const ByteView view(bytes);
    auto result = ITunesDBTrackPromotedMetadataProbe::promoteTrackMetadata(
        view, *probeITunesDBStructure(view));
    ASSERT_FALSE(result);
    // The number in the message counts track sections: this one is the root's second child, yet it
    // is section 0, as the playlist section before it is not counted.
    EXPECT_EQ(result.error().description(),
              "Invalid direct child mhod layout in top-level section 0 dataset_type=1 at offset " +
                  str(offsetOf(bytes, "mhod")) +
                  ": headerLength=11, totalLength=42, "
                  "availableBytes=42.");
}

}  // namespace
}  // namespace lumenor::testing
