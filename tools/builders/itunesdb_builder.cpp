// The iTunesDB image writer used by tests, benchmarks, fuzz seeds and the sample-iPod tool.
#include "tools/builders/itunesdb_builder.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <unicode/unistr.h>
#include <zlib.h>

namespace lumenor::testing {
namespace {

// Builds an iTunesDB image as a tree of Chunk objects and turns the tree into bytes, with a play
// counts file and a compressed form besides. The spec functions each make one chunk, the section
// functions and database join them, and Chunk::writeTo walks the result and fills in the lengths.
// Declared lengths and counts can be set apart from the real content, so inconsistent images can
// be built as well. putU32 writes little-endian into bytes that must already exist; the Chunk
// setters grow the header before they call it.
void putU32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace

// The header has at least 12 bytes, since the tag, header length and total length fill that much.
// A smaller request is kept as the declared length only: asking for 8 writes 12 bytes that claim
// to be 8.
Chunk::Chunk(std::string tag, std::uint32_t headerLength, bool isList)
    : header_(headerLength < 12 ? 12 : headerLength, 0), isList_(isList) {
    setTag(tag);
    if (headerLength < 12) headerLengthOverride_ = headerLength;
}

// Writing past the end grows the header, and with it the header length that writeTo declares
// unless that was overridden. Offsets 4 to 7 are pointless to set, as writeTo replaces them.
Chunk& Chunk::setU8(std::size_t offset, std::uint8_t value) {
    if (offset >= header_.size()) header_.resize(offset + 1, 0);
    header_[offset] = value;
    return *this;
}

Chunk& Chunk::setU32(std::size_t offset, std::uint32_t value) {
    if (offset + 4 > header_.size()) header_.resize(offset + 4, 0);
    putU32(header_, offset, value);
    return *this;
}

Chunk& Chunk::setU64(std::size_t offset, std::uint64_t value) {
    // The low half goes first, which keeps the eight bytes little-endian as a whole.
    setU32(offset, static_cast<std::uint32_t>(value));
    return setU32(offset + 4, static_cast<std::uint32_t>(value >> 32));
}

Chunk& Chunk::setTag(const std::string& fourBytes) {
    // A short tag is filled up with zeros and a long one is cut to four bytes, so "mh" is stored
    // as 6D 68 00 00.
    for (std::size_t i = 0; i < 4; ++i) {
        header_[i] = i < fourBytes.size() ? static_cast<std::uint8_t>(fourBytes[i]) : 0;
    }
    return *this;
}

// Changes only the number that is written, not the size of the header. The mhod builders use this
// to declare 24 while 40 bytes are stored.
Chunk& Chunk::setHeaderLength(std::uint32_t value) {
    headerLengthOverride_ = value;
    return *this;
}

// Takes precedence over the computed length, and in a list chunk over the count at 8.
Chunk& Chunk::setTotalLength(std::uint32_t value) {
    totalLengthOverride_ = value;
    return *this;
}

Chunk& Chunk::add(Chunk child) {
    children_.push_back(std::move(child));
    return *this;
}

Chunk& Chunk::addPayload(const Bytes& bytes) {
    payload_.insert(payload_.end(), bytes.begin(), bytes.end());
    return *this;
}

void Chunk::writeTo(Bytes& out) const {
    // Children write into the same buffer, so the chunk's own fields must be addressed from where
    // it began.
    const std::size_t start = out.size();
    out.insert(out.end(), header_.begin(), header_.end());
    putU32(out, start + 4,
           headerLengthOverride_.value_or(static_cast<std::uint32_t>(header_.size())));
    for (const auto& child : children_) child.writeTo(out);
    out.insert(out.end(), payload_.begin(), payload_.end());
    // The total is known only once children and payload are out, and it includes the header. A
    // list keeps whatever was set at 8, which is its entry count.
    if (totalLengthOverride_) {
        putU32(out, start + 8, *totalLengthOverride_);
    } else if (!isList_) {
        putU32(out, start + 8, static_cast<std::uint32_t>(out.size() - start));
    }
}

Bytes Chunk::bytes() const {
    Bytes out;
    writeTo(out);
    return out;
}

Bytes utf16le(const std::string& utf8) {
    // ICU counts in UTF-16 units, so a character beyond U+FFFF yields two units and four bytes.
    // The letter é, two bytes in UTF-8, becomes E9 00.
    const auto text = icu::UnicodeString::fromUTF8(utf8);
    Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(text.length()) * 2);
    for (std::int32_t i = 0; i < text.length(); ++i) {
        const char16_t unit = text.charAt(i);
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

// Takes the text as raw bytes, so it can also hold data that is not valid UTF-16.
Chunk rawStringMhod(std::uint32_t type, const Bytes& textBytes) {
    Chunk chunk("mhod", 24);
    chunk.setU32(12, type);
    chunk.setU32(24, 1);  // encoding field; the readers do not consult it
    chunk.setU32(28, static_cast<std::uint32_t>(textBytes.size()));
    chunk.setU32(32, 0);
    chunk.setU32(36, 0);
    // The four fields above grew the header to 40 bytes, and without this it would be declared as
    // 40. For the text "Rock" the chunk declares a header of 24 and a total of 40 + 8 = 48.
    chunk.setHeaderLength(24);
    chunk.addPayload(textBytes);
    return chunk;
}

Chunk stringMhod(std::uint32_t type, const std::string& utf8) {
    return rawStringMhod(type, utf16le(utf8));
}

Chunk plainMhod(std::uint32_t type, std::uint32_t headerLength) {
    Chunk chunk("mhod", headerLength);
    // With a header length below 16 this write grows the header to 16 bytes.
    chunk.setU32(12, type);
    return chunk;
}

Chunk positionMhod(std::uint32_t position) {
    Chunk chunk("mhod", 24);
    chunk.setU32(12, 100);
    chunk.setU32(24, position);
    chunk.setU32(28, 0);
    chunk.setU32(32, 0);
    chunk.setU32(36, 0);
    // As in rawStringMhod, the 16 bytes from 24 on count as body: header length 24, total length
    // 40.
    chunk.setHeaderLength(24);
    return chunk;
}

Chunk mhit(const TrackSpec& shape) {
    Chunk chunk("mhit", shape.headerLength);
    std::uint32_t strings = 0;
    if (shape.headerLength >= 16) {
        chunk.setU32(16, shape.id);
    }
    // Skips a field that does not fit whole into the requested header, because setU32 would grow
    // the header and undo the short length. A header of 156 bytes has no skip count, which needs
    // 160.
    auto field = [&](std::size_t offset, std::uint32_t value) {
        if (shape.headerLength >= offset + 4) chunk.setU32(offset, value);
    };
    field(40, shape.durationMs);
    field(44, shape.trackNumber);
    field(56, shape.bitrateKbps);
    field(92, shape.discNumber);
    field(208, shape.mediaType);
    field(212, shape.seasonNumber);
    field(216, shape.episodeNumber);
    field(352, shape.artworkLinkID);
    if (shape.headerLength >= 32) chunk.setU8(31, shape.rating);
    field(80, shape.playCount);
    field(88, shape.lastPlayedMac);
    field(104, shape.dateAddedMac);
    field(108, shape.bookmarkMs);
    field(156, shape.skipCount);
    field(160, shape.lastSkippedMac);
    if (shape.headerLength >= 179) chunk.setU8(178, shape.hasBeenPlayed);
    if (shape.headerLength >= 120) chunk.setU64(112, shape.databaseID);
    if (shape.headerLength >= 31) chunk.setU8(30, shape.compilation);
    field(32, shape.dateModifiedMac);
    field(36, shape.fileSize);
    field(48, shape.trackCount);
    field(52, shape.year);
    // The rate sits in the upper 16 bits, so it must be below 65536 to fit. 44100 is 0xAC44 and is
    // stored as 0xAC440000.
    field(60, shape.sampleRate << 16);
    field(96, shape.discCount);
    if (shape.headerLength >= 124) {
        // Two single bytes, low one first: 300 is stored as 2C 01.
        chunk.setU8(122, static_cast<std::uint8_t>(shape.bpm & 0xff));
        chunk.setU8(123, static_cast<std::uint8_t>(shape.bpm >> 8));
    }
    // An absent value adds no child, while an empty string that is present still adds one and is
    // counted.
    auto text = [&](std::uint32_t type, const std::optional<std::string>& value) {
        if (!value) return;
        chunk.add(stringMhod(type, *value));
        ++strings;
    };
    text(1, shape.title);
    text(2, shape.location);
    text(3, shape.album);
    text(4, shape.artist);
    text(19, shape.show);
    text(5, shape.genre);
    text(12, shape.composer);
    text(22, shape.albumArtist);
    text(8, shape.comment);
    text(13, shape.grouping);
    // Must follow the text calls, which do the counting.
    if (shape.headerLength >= 16) chunk.setU32(12, strings);
    return chunk;
}

Bytes playCountsFile(const std::vector<PlayCountsSpec>& entries, std::uint32_t entryLength,
                     std::uint32_t headerLength, std::optional<std::uint32_t> declaredCount) {
    // At least 16 bytes are allocated so that the four header fields can be written whatever
    // length was asked for. The resize further down then cuts or extends the header to
    // headerLength.
    Bytes bytes(std::max<std::uint32_t>(headerLength, 16), 0);
    auto put = [&bytes](std::size_t at, std::uint32_t value) {
        if (bytes.size() < at + 4) bytes.resize(at + 4, 0);
        for (int k = 0; k < 4; ++k)
            bytes[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * k));
    };
    std::copy_n("mhdp", 4, bytes.begin());
    put(4, headerLength);
    put(8, entryLength);
    // A declared count may differ from the number of entries that follow.
    put(12, declaredCount.value_or(static_cast<std::uint32_t>(entries.size())));
    bytes.resize(headerLength, 0);
    for (const auto& entry : entries) {
        // The seven fields take 28 bytes, and each entry is then cut to entryLength or, when that
        // is longer, ends in zeros. An entryLength of 16 keeps plays, last played, bookmark and
        // rating.
        Bytes one(std::max<std::uint32_t>(entryLength, 28), 0);
        const std::uint32_t fields[] = {
            entry.plays, entry.lastPlayedMac, entry.bookmarkMs,    entry.rating,
            0,           entry.skips,         entry.lastSkippedMac};
        for (std::size_t f = 0; f < std::size(fields); ++f) {
            for (int k = 0; k < 4; ++k)
                one[f * 4 + static_cast<std::size_t>(k)] =
                    static_cast<std::uint8_t>(fields[f] >> (8 * k));
        }
        bytes.insert(bytes.end(), one.begin(), one.begin() + entryLength);
    }
    return bytes;
}

Chunk mhip(const PlaylistItemSpec& item) {
    Chunk chunk("mhip", 76);
    // The count of child data objects, which must match the optional child added below.
    chunk.setU32(12, item.position ? 1 : 0);
    chunk.setU32(24, item.trackID);
    if (item.position) chunk.add(positionMhod(*item.position));
    return chunk;
}

Chunk mhyp(const PlaylistSpec& shape) {
    Chunk chunk("mhyp", 108);
    std::uint32_t dataObjects = 0;
    if (shape.name) {
        chunk.add(stringMhod(1, *shape.name));
        ++dataObjects;
    }
    if (shape.smart) {
        Chunk info("mhod", 24);
        info.setU32(12, 50);
        chunk.add(info);
        ++dataObjects;
    }
    // Counts only the name and smart objects; the items have their own count at 16. Both kinds
    // become children, the data objects first, since writeTo keeps the order in which they were
    // added.
    chunk.setU32(12, dataObjects);
    chunk.setU32(16, static_cast<std::uint32_t>(shape.items.size()));
    chunk.setU8(20, shape.master ? 1 : 0);
    chunk.setU64(28, shape.persistentID);
    chunk.setU8(42, shape.podcasts ? 1 : 0);
    for (const auto& item : shape.items) chunk.add(mhip(item));
    return chunk;
}

// The list flag makes writeTo leave the count at 8 alone. The count is the caller's claim and is
// not compared with the entries added later; the same holds for mhlp and mhla.
Chunk mhlt(std::uint32_t declaredCount) {
    return Chunk("mhlt", 92, true).setU32(8, declaredCount);
}
Chunk mhlp(std::uint32_t declaredCount) {
    return Chunk("mhlp", 92, true).setU32(8, declaredCount);
}
Chunk mhla(std::uint32_t declaredCount) {
    return Chunk("mhla", 92, true).setU32(8, declaredCount);
}
Chunk mhia(std::uint32_t declaredStrings) {
    return Chunk("mhia", 88).setU32(12, declaredStrings);
}
Chunk mhsd(std::uint32_t datasetType) {
    return Chunk("mhsd", 96).setU32(12, datasetType);
}

Chunk mhbd(std::uint32_t version) {
    Chunk chunk("mhbd", 104);
    chunk.setU32(12, 1);
    chunk.setU32(16, version);
    chunk.setU32(20, 0);
    return chunk;
}

Chunk trackSection(const std::vector<TrackSpec>& tracks) {
    auto section = mhsd(1);
    // The list header has no children of its own. The tracks are added beside it, so the section's
    // length covers them and the list's does not.
    section.add(mhlt(static_cast<std::uint32_t>(tracks.size())));
    for (const auto& track : tracks) section.add(mhit(track));
    return section;
}

Chunk playlistSection(const std::vector<PlaylistSpec>& playlists, std::uint32_t datasetType) {
    auto section = mhsd(datasetType);
    section.add(mhlp(static_cast<std::uint32_t>(playlists.size())));
    for (const auto& playlist : playlists) section.add(mhyp(playlist));
    return section;
}

Chunk database(const std::vector<TrackSpec>& tracks, const std::vector<PlaylistSpec>& playlists,
               bool withAllDatasets, std::uint32_t version) {
    auto root = mhbd(version);
    root.add(trackSection(tracks));
    root.add(playlistSection(playlists));
    if (withAllDatasets) {
        // An empty playlist set of type 3 and an empty album list complete the four datasets.
        root.add(playlistSection({}, 3));
        root.add(mhsd(4).add(mhla(0)));
    }
    // Taken from the children actually added, 2 or 4, so it has to come after the last add.
    root.setU32(20, static_cast<std::uint32_t>(root.children().size()));
    return root;
}

// Everything is derived from the index, so equal arguments give an identical library.
Chunk syntheticLibrary(std::size_t trackCount, std::size_t playlistCount, bool withHistory) {
    std::vector<TrackSpec> tracks;
    tracks.reserve(trackCount);
    for (std::size_t i = 0; i < trackCount; ++i) {
        const auto n = std::to_string(i);
        TrackSpec track;
        track.id = static_cast<std::uint32_t>(1000 + i);
        track.headerLength = 584;
        track.title = "Song Title Number " + n;
        track.artist = "Artist Name " + std::to_string(i / 200);
        // Twelve tracks share an album, in step with the track numbers 1 to 12 below. Index 13 is
        // track 2 of album 1.
        track.album = "Album Title " + std::to_string(i / 12);
        // The folders run from F00 to F49, with a zero in front of one digit: index 7 lies in
        // ":iPod_Control:Music:F07:TRK7.mp3".
        track.location = ":iPod_Control:Music:F" + std::string(i % 50 < 10 ? "0" : "") +
                         std::to_string(i % 50) + ":TRK" + n + ".mp3";
        track.show = "Composer Or Show " + std::to_string(i / 500);
        track.genre = i % 3 == 0 ? "Alternative Rock" : "Electronic";
        track.durationMs = static_cast<std::uint32_t>(180000 + i % 60000);
        track.trackNumber = static_cast<std::uint32_t>(1 + i % 12);
        track.discNumber = 1;
        track.bitrateKbps = 256;
        track.mediaType = 1;
        if (withHistory) {
            // From 2009-06-01 on, in the device's (Mac) time.
            const auto base = std::uint32_t{1243857600u + 2082844800u};
            // Steps of 20 from 0 to 100.
            track.rating = static_cast<std::uint8_t>(20 * (i % 6));
            track.playCount = static_cast<std::uint32_t>(i % 37);
            if (track.playCount > 0)
                track.lastPlayedMac = base + static_cast<std::uint32_t>(i * 613);
            // Up to 899 days before the base, while plays and skips are dated from the base on, so
            // no track in a library of ordinary size is played before it was added.
            track.dateAddedMac = base - static_cast<std::uint32_t>(86400 * (i % 900));
            track.skipCount = static_cast<std::uint32_t>(i % 5 == 0 ? 1 : 0);
            if (track.skipCount > 0)
                track.lastSkippedMac = base + static_cast<std::uint32_t>(i * 401);
        }
        tracks.push_back(std::move(track));
    }
    std::vector<PlaylistSpec> playlists;
    PlaylistSpec master{.name = "Synthetic iPod", .master = true, .persistentID = 1};
    // The master has to be first: the loop below addresses it as index 0 and the user playlists
    // from index 1.
    playlists.push_back(master);
    for (std::size_t p = 0; p < playlistCount; ++p) {
        playlists.push_back(
            {.name = "Playlist " + std::to_string(p + 1), .persistentID = 0x1000 + p});
    }
    // Every track once among the user playlists; the master lists every track too.
    for (std::size_t i = 0; i < trackCount; ++i) {
        const auto position = static_cast<std::uint32_t>(i);
        playlists[0].items.push_back({tracks[i].id, position});
        // Guards the remainder against a count of zero. Tracks are dealt out in turn: with three
        // playlists, index 4 goes to the second one and gets position 1, its size before the
        // insertion.
        if (playlistCount > 0) {
            auto& playlist = playlists[1 + i % playlistCount];
            playlist.items.push_back(
                {tracks[i].id, static_cast<std::uint32_t>(playlist.items.size())});
        }
    }
    return database(tracks, playlists);
}

Bytes compressDatabase(const Bytes& image, CompressedBody body, int level) {
    // Read from the image itself, which must hold that many bytes. The header has to reach 16, as
    // the field at 12 is rewritten below.
    const std::uint32_t headerLength =
        static_cast<std::uint32_t>(image[4]) | (static_cast<std::uint32_t>(image[5]) << 8) |
        (static_cast<std::uint32_t>(image[6]) << 16) | (static_cast<std::uint32_t>(image[7]) << 24);
    Bytes out(image.begin(), image.begin() + headerLength);
    putU32(out, 12, 2);

    z_stream stream{};
    // A window of 15 adds the zlib header and checksum; the negative value makes zlib write raw
    // deflate data.
    const int windowBits = body == CompressedBody::zlib ? 15 : -15;
    if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH can
    // complete the stream.
    Bytes compressed(deflateBound(&stream, static_cast<uLong>(image.size() - headerLength)));
    stream.next_in = const_cast<Bytef*>(image.data() + headerLength);
    stream.avail_in = static_cast<uInt>(image.size() - headerLength);
    stream.next_out = compressed.data();
    stream.avail_out = static_cast<uInt>(compressed.size());
    const int status = deflate(&stream, Z_FINISH);
    compressed.resize(stream.total_out);
    // Comes before the status check so that the stream's memory is freed even when the exception
    // is thrown.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.insert(out.end(), compressed.begin(), compressed.end());
    // The header stays uncompressed and its total length now describes the compressed image.
    putU32(out, 8, static_cast<std::uint32_t>(out.size()));
    return out;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state as well, so this one check covers opening
    // and writing.
    if (!file) throw std::runtime_error("could not write " + path.string());
}

}  // namespace lumenor::testing
