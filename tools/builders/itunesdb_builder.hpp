// Writes iTunesDB images for tests, benchmarks, fuzz seeds and the sample-iPod tool. A Chunk is
// one node of the tree: its header bytes, its children and any raw payload. Lengths are filled in
// when the image is written, unless a test overrides them to break the file on purpose:
//
//     auto track = mhit({.id = 7, .title = "Song"});
//     track.setTotalLength(10);   // a layout fault in one line
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumenor::testing {

using Bytes = std::vector<std::uint8_t>;

class Chunk {
public:
    // A chunk whose header is headerLength bytes. List chunks (mhlt, mhlp, mhla) keep their
    // element count at +8; the others their total length.
    Chunk(std::string tag, std::uint32_t headerLength, bool isList = false);

    Chunk& setU8(std::size_t offset, std::uint8_t value);
    Chunk& setU32(std::size_t offset, std::uint32_t value);
    Chunk& setU64(std::size_t offset, std::uint64_t value);
    Chunk& setTag(const std::string& fourBytes);
    Chunk& setHeaderLength(std::uint32_t value);
    Chunk& setTotalLength(std::uint32_t value);
    Chunk& add(Chunk child);
    Chunk& addPayload(const Bytes& bytes);

    std::vector<Chunk>& children() { return children_; }
    Bytes bytes() const;
    void writeTo(Bytes& out) const;

private:
    Bytes header_;
    std::vector<Chunk> children_;
    Bytes payload_;
    bool isList_;
    std::optional<std::uint32_t> headerLengthOverride_;
    std::optional<std::uint32_t> totalLengthOverride_;
};

Bytes utf16le(const std::string& utf8);

// A string data object (types 1 title, 2 location, 3 album, 4 artist, 19 show, 1 playlist title)
// holding the text as UTF-16LE, or holding the given raw bytes.
Chunk stringMhod(std::uint32_t type, const std::string& utf8);
Chunk rawStringMhod(std::uint32_t type, const Bytes& textBytes);
// A data object of any type with no payload (16-byte header).
Chunk plainMhod(std::uint32_t type, std::uint32_t headerLength = 24);
// A playlist position object (type 100).
Chunk positionMhod(std::uint32_t position);

struct TrackSpec {
    std::uint32_t id = 0;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> location;
    std::optional<std::string> show;
    std::optional<std::string> genre;  // type 5: not promoted; read for the library file
    // The library file's text fields: types 12, 22, 8 and 13.
    std::optional<std::string> composer;
    std::optional<std::string> albumArtist;
    std::optional<std::string> comment;
    std::optional<std::string> grouping;
    // The library file's numbers, each written where the header reaches it.
    std::uint8_t compilation = 0;       // +30
    std::uint32_t dateModifiedMac = 0;  // +32
    std::uint32_t fileSize = 0;         // +36
    std::uint32_t trackCount = 0;       // +48
    std::uint32_t year = 0;             // +52
    std::uint32_t sampleRate = 0;       // +60, in hertz (stored as 16.16)
    std::uint32_t discCount = 0;        // +96
    std::uint16_t bpm = 0;              // +122
    std::uint32_t headerLength = 244;
    std::uint32_t durationMs = 0;
    std::uint32_t trackNumber = 0;
    std::uint32_t discNumber = 0;
    std::uint32_t bitrateKbps = 0;
    std::uint32_t mediaType = 0;
    std::uint32_t seasonNumber = 0;
    std::uint32_t episodeNumber = 0;
    std::uint32_t artworkLinkID = 0;  // written at +352 when the header reaches it
    // Listening history, each written where the header reaches it. Times are the device's
    // (local seconds since 1904-01-01).
    std::uint8_t rating = 0;           // +31, stars × 20
    std::uint32_t playCount = 0;       // +80
    std::uint32_t lastPlayedMac = 0;   // +88
    std::uint32_t dateAddedMac = 0;    // +104
    std::uint32_t bookmarkMs = 0;      // +108
    std::uint32_t skipCount = 0;       // +156
    std::uint32_t lastSkippedMac = 0;  // +160
    std::uint8_t hasBeenPlayed = 0;    // +178: 1 played, 2 unplayed
    std::uint64_t databaseID = 0;      // +112, the id the artwork database names tracks by
};
Chunk mhit(const TrackSpec& shape);

// One entry of a Play Counts file: the plays since the last sync of the track at its position.
struct PlayCountsSpec {
    std::uint32_t plays = 0;
    std::uint32_t lastPlayedMac = 0;
    std::uint32_t bookmarkMs = 0;
    std::uint32_t rating = 0;  // entries of 16 bytes or more
    std::uint32_t skips = 0;   // entries of 28 bytes or more, with the last skip
    std::uint32_t lastSkippedMac = 0;
};
// "mhdp", the header length at +4, the entry length at +8 and the count at +12 (declaredCount
// when given), then the entries, each cut or padded to entryLength.
Bytes playCountsFile(const std::vector<PlayCountsSpec>& entries, std::uint32_t entryLength = 28,
                     std::uint32_t headerLength = 96,
                     std::optional<std::uint32_t> declaredCount = std::nullopt);

struct PlaylistItemSpec {
    std::uint32_t trackID = 0;
    std::optional<std::uint32_t> position;
};
struct PlaylistSpec {
    std::optional<std::string> name;
    bool master = false;
    bool podcasts = false;
    // A smart playlist: a type-50 data object (its rules' summary) before the items.
    bool smart = false;
    std::uint64_t persistentID = 0;
    std::vector<PlaylistItemSpec> items;
};
Chunk mhip(const PlaylistItemSpec& item);
Chunk mhyp(const PlaylistSpec& shape);

Chunk mhlt(std::uint32_t declaredCount);
Chunk mhlp(std::uint32_t declaredCount);
Chunk mhla(std::uint32_t declaredCount);
Chunk mhia(std::uint32_t declaredStrings);
Chunk mhsd(std::uint32_t datasetType);
Chunk mhbd(std::uint32_t version = 0x19);

// A track-list section holding the tracks, its count declared correctly.
Chunk trackSection(const std::vector<TrackSpec>& tracks);
// A playlist section (type 2, or 3 for the podcast list) holding the playlists.
Chunk playlistSection(const std::vector<PlaylistSpec>& playlists, std::uint32_t datasetType = 2);

// A complete, well-formed database: the root, a track list, a playlist list (and an empty
// podcast list and album list when withAllDatasets).
Chunk database(const std::vector<TrackSpec>& tracks, const std::vector<PlaylistSpec>& playlists,
               bool withAllDatasets = true, std::uint32_t version = 0x19);

// A realistic library of n tracks: 584-byte track headers, six strings each, locations under
// iPod_Control/Music/Fxx, a master playlist and playlistCount playlists holding every track once.
// withHistory: each track also rated, played, skipped and dated as a used iPod's are.
Chunk syntheticLibrary(std::size_t trackCount, std::size_t playlistCount, bool withHistory = false);

enum class CompressedBody { rawDeflate, zlib };
// The compressed-database form of an image: the root header kept, marker 2 at +12, the body
// compressed; the total length at +8 set to the compressed file's length, as devices write it.
// level: zlib's compression level, 1 (fastest) to 9 (smallest).
Bytes compressDatabase(const Bytes& image, CompressedBody body = CompressedBody::zlib,
                       int level = 1);

void writeFile(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace lumenor::testing
