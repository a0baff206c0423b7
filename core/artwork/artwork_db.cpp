/*
 * Reads an iPod's artwork database into pictures and albums and matches the pictures to catalog
 * tracks. The format nests tagged chunks, and the parsers follow that nesting: sections, then
 * lists, then pictures or albums, then their children, each held within the end of the chunk
 * around it. Damage met on the way costs only what can't be reached, and much of it is told in the
 * database's notes rather than returned as an error. readArtworkDB fetches the file and hands its
 * bytes to parseArtworkDB. TrackPictures then indexes the result, keeping pointers into it.
 */
#include "core/artwork/artwork_db.hpp"

#include <cstring>

#include "core/io/byte_reader.hpp"
#include "core/io/volume.hpp"
#include "core/text/text.hpp"

namespace lumenor::artwork {
namespace {

// 256 × 1,048,576 = 268,435,456 bytes, the limit given to readWhole, since the parser needs the
// whole file in memory.
constexpr std::size_t kMaximumDatabaseSize = 256u << 20;

using Reader = bytes::ByteReader;

// A chunk whose header and total length lie inside [at, end): its header length and end.
struct Chunk {
    std::int64_t headerLength = 0;
    // An absolute position, while headerLength counts from the chunk's start. A chunk at 200 with
    // a header of 24 and a total of 100 has its children from 224 and ends at 300.
    std::int64_t end = 0;
};

// The minimum header is the caller's guarantee that the fixed fields it reads next lie inside the
// chunk. As the total can't be smaller than the header, a chunk's end always lies past its start,
// so loops that move the cursor there can't stand still.
std::optional<Chunk> openChunk(const Reader& r, std::int64_t at, std::int64_t end, const char* tag,
                               std::int64_t minimumHeader) {
    if (!r.fits(at, 12) || at + 12 > end || !r.tagIs(at, tag)) return std::nullopt;
    const auto header = r.uint32LE(at + 4);
    const auto total = r.uint32LE(at + 8);
    if (header < minimumHeader || total < header || total > end - at) return std::nullopt;
    return Chunk{header, at + total};
}

// A list chunk (mhli, mhla, mhlf): its header length, with the count of its elements.
std::optional<std::pair<std::int64_t, std::int64_t>> openList(const Reader& r, std::int64_t at,
                                                              std::int64_t end, const char* tag) {
    // The third field is a count here, not a total length, so a list has no end of its own and its
    // elements are bounded by the end passed in.
    if (!r.fits(at, 12) || at + 12 > end || !r.tagIs(at, tag)) return std::nullopt;
    const auto header = r.uint32LE(at + 4);
    if (header < 12 || header > end - at) return std::nullopt;
    return std::pair{header, r.uint32LE(at + 8)};
}

// Album names are read here too. The text starts 36 bytes from the chunk's start, whatever its
// header length says, so a chunk of 60 bytes has room for 24 at most; an empty or longer text
// yields nothing.
std::optional<std::string> fileName(const Reader& r, std::int64_t at, const Chunk& mhod) {
    if (mhod.end - at < 36) return std::nullopt;
    const auto length = r.uint32LE(at + 24);
    const auto encoding = r.uint8(at + 28);
    if (length <= 0 || length > mhod.end - (at + 36)) return std::nullopt;
    const auto bytes = r.slice(at + 36, length);
    // Encoding 2 is UTF-16LE and fails if it can't be decoded; with any other value the bytes are
    // taken as they are.
    if (encoding == 2) {
        auto decoded = text::decodeUTF16LE(bytes);
        if (!decoded) return std::nullopt;
        return text::trimNul(*decoded);
    }
    return text::trimNul(std::string(bytes.begin(), bytes.end()));
}

// The header minimum of 36 covers the last field read, two bytes at 34. If several children carry
// a name, the last readable one stays.
std::optional<Thumbnail> parseThumbnail(const Reader& r, std::int64_t at, std::int64_t end) {
    const auto mhni = openChunk(r, at, end, "mhni", 36);
    if (!mhni) return std::nullopt;
    Thumbnail thumbnail;
    thumbnail.formatID = r.uint32LE(at + 16);
    thumbnail.offset = r.uint32LE(at + 20);
    thumbnail.size = r.uint32LE(at + 24);
    thumbnail.verticalPadding = r.int16LE(at + 28);
    thumbnail.horizontalPadding = r.int16LE(at + 30);
    thumbnail.height = r.uint16LE(at + 32);
    thumbnail.width = r.uint16LE(at + 34);
    // Its child: the file's name, an mhod of type 3.
    for (std::int64_t cursor = at + mhni->headerLength; cursor < mhni->end;) {
        const auto mhod = openChunk(r, cursor, mhni->end, "mhod", 24);
        if (!mhod) break;
        if (r.uint16LE(cursor + 12) == 3) {
            if (auto name = fileName(r, cursor, *mhod)) thumbnail.file = std::move(*name);
        }
        cursor = mhod->end;
    }
    // Without a file name the entry is dropped, even if its sizes were read.
    if (thumbnail.file.empty()) return std::nullopt;
    return thumbnail;
}

std::optional<Image> parseImage(const Reader& r, std::int64_t at, const Chunk& mhii) {
    // The list accepts headers from 20 bytes, but the size at 48 needs 52. A shorter one loses
    // only this picture, without a note, and the list goes on.
    if (mhii.headerLength < 52) return std::nullopt;
    Image image;
    image.imageID = r.uint32LE(at + 16);
    image.songID = r.uint64LE(at + 20);
    image.originalSize = r.uint32LE(at + 48);
    for (std::int64_t cursor = at + mhii.headerLength; cursor < mhii.end;) {
        const auto mhod = openChunk(r, cursor, mhii.end, "mhod", 24);
        if (!mhod) break;
        const auto kind = r.uint16LE(cursor + 12);
        if (kind == 2) {
            if (auto thumbnail = parseThumbnail(r, cursor + mhod->headerLength, mhod->end)) {
                image.thumbnails.push_back(std::move(*thumbnail));
            }
        } else if (kind == 5) {
            if (auto original = parseThumbnail(r, cursor + mhod->headerLength, mhod->end)) {
                // Kind 5 wraps the same structure as kind 2, but only its file name is kept.
                image.original = std::move(original->file);
            }
        }
        cursor = mhod->end;
    }
    return image;
}

void parseImageList(const Reader& r, std::int64_t at, std::int64_t end, Database& db) {
    const auto list = openList(r, at, end, "mhli");
    if (!list) {
        db.notes.push_back("The list of pictures is damaged; no picture could be read.");
        return;
    }
    std::int64_t cursor = at + list->first;
    // Both the count and the end limit the loop: a count too high for the space stops at the end
    // without a note.
    for (std::int64_t i = 0; i < list->second && cursor < end; ++i) {
        const auto mhii = openChunk(r, cursor, end, "mhii", 20);
        if (!mhii) {
            // If the third of 10 chunks can't be opened, i is 2 and the note says "after 2 of its
            // 10"; those two stay in the database.
            db.notes.push_back("The picture list is damaged after " + std::to_string(i) +
                               " of its " + std::to_string(list->second) +
                               " pictures; the rest were passed over.");
            return;
        }
        if (auto image = parseImage(r, cursor, *mhii)) db.images.push_back(std::move(*image));
        cursor = mhii->end;
    }
}

std::optional<Album> parseAlbum(const Reader& r, std::int64_t at, const Chunk& mhba) {
    // The type byte at 30 lies beyond the 20 bytes the list asks for, hence this second test.
    if (mhba.headerLength < 32) return std::nullopt;
    Album album;
    album.albumID = r.uint32LE(at + 20);
    album.type = r.uint8(at + 30);
    for (std::int64_t cursor = at + mhba.headerLength; cursor < mhba.end;) {
        // Names and picture references may come in any order, so each child is tried as one and
        // then as the other; a child that is neither ends the album with what it has so far.
        if (const auto mhod = openChunk(r, cursor, mhba.end, "mhod", 24)) {
            if (r.uint16LE(cursor + 12) == 1) {
                if (auto name = fileName(r, cursor, *mhod)) album.name = std::move(*name);
            }
            cursor = mhod->end;
        } else if (const auto mhia = openChunk(r, cursor, mhba.end, "mhia", 20)) {
            album.imageIDs.push_back(r.uint32LE(cursor + 16));
            cursor = mhia->end;
        } else {
            break;
        }
    }
    return album;
}

void parseAlbumList(const Reader& r, std::int64_t at, std::int64_t end, Database& db,
                    const std::string& name) {
    const auto list = openList(r, at, end, "mhla");
    if (!list) {
        db.notes.push_back(name + ": the list of albums is damaged; no album could be read.");
        return;
    }
    std::int64_t cursor = at + list->first;
    for (std::int64_t i = 0; i < list->second && cursor < end; ++i) {
        const auto mhba = openChunk(r, cursor, end, "mhba", 20);
        if (!mhba) {
            db.notes.push_back(name + ": the album list is damaged after " + std::to_string(i) +
                               " of its " + std::to_string(list->second) +
                               " albums; the rest were passed over.");
            return;
        }
        if (auto album = parseAlbum(r, cursor, *mhba)) db.albums.push_back(std::move(*album));
        cursor = mhba->end;
    }
}

void parseFileList(const Reader& r, std::int64_t at, std::int64_t end, Database& db) {
    const auto list = openList(r, at, end, "mhlf");
    // Unlike the other two lists, this one leaves no note when damaged; formats already read are
    // kept.
    if (!list) return;
    std::int64_t cursor = at + list->first;
    for (std::int64_t i = 0; i < list->second && cursor < end; ++i) {
        const auto mhif = openChunk(r, cursor, end, "mhif", 24);
        if (!mhif) return;
        db.formats.push_back({r.uint32LE(cursor + 16), r.uint32LE(cursor + 20)});
        cursor = mhif->end;
    }
}

}  // namespace

// Fails only when the tag or the main header is unusable. Later damage still gives a database, so
// callers must look at its notes to learn that something is missing.
tl::expected<Database, ArtworkError> parseArtworkDB(std::span<const std::uint8_t> bytes,
                                                    const std::string& name) {
    const Reader r(bytes);
    if (!r.tagIs(0, "mhfd") || !r.fits(0, 24)) {
        return tl::unexpected(ArtworkError{name + " is not an artwork database."});
    }
    const auto header = r.uint32LE(4);
    if (header < 24 || header > r.size()) {
        return tl::unexpected(ArtworkError{name + "'s header is damaged."});
    }
    // A total length past the end is a file cut short: what lies inside it is read.
    const auto end = std::min(r.uint32LE(8) < header ? r.size() : r.uint32LE(8), r.size());
    // A total smaller than the header is treated as not given: with a header of 132 and a total of
    // 0, the file's whole size serves as the end.
    Database db;
    if (r.uint32LE(8) > r.size()) {
        db.notes.push_back(name + " is shorter than it says (" + std::to_string(r.size()) + " of " +
                           std::to_string(r.uint32LE(8)) + " bytes).");
    }
    const auto sections = r.uint32LE(20);
    std::int64_t cursor = header;
    for (std::int64_t s = 0; s < sections && cursor < end; ++s) {
        auto mhsd = openChunk(r, cursor, end, "mhsd", 16);
        // A section the file's end cuts short is read as far as it goes.
        if (!mhsd && r.fits(cursor, 16) && r.tagIs(cursor, "mhsd") &&
            r.uint32LE(cursor + 4) >= 16 && r.uint32LE(cursor + 8) > end - cursor &&
            r.uint32LE(cursor + 4) <= end - cursor) {
            // With the cursor at 1,000, the end at 4,000 and a stated total of 5,000, the section
            // is taken to end at 4,000. The elements wholly inside it can still be read, and the
            // loop stops after it.
            mhsd = Chunk{r.uint32LE(cursor + 4), end};
        }
        if (!mhsd) {
            db.notes.push_back(name + " is damaged after its section " + std::to_string(s) + ".");
            break;
        }
        // Sections of other kinds are stepped over by their length.
        const auto kind = r.uint16LE(cursor + 12);
        if (kind == 1) parseImageList(r, cursor + mhsd->headerLength, mhsd->end, db);
        if (kind == 2) parseAlbumList(r, cursor + mhsd->headerLength, mhsd->end, db, name);
        if (kind == 3) parseFileList(r, cursor + mhsd->headerLength, mhsd->end, db);
        cursor = mhsd->end;
    }
    return db;
}

// An empty optional means there is no artwork database to read, which is not an error; an
// unexpected value means that there was one but it couldn't be read or parsed.
tl::expected<std::optional<Database>, ArtworkError> readArtworkDB(const Volume& volume) {
    // The file's type is known only after opening, and a plain open of a FIFO would wait for a
    // writer.
    auto file = volume.open("iPod_Control/Artwork/ArtworkDB", {.nonBlocking = true});
    if (!file) {
        if (file.error() == ENOENT || file.error() == ENOTDIR) return std::optional<Database>{};
        return tl::unexpected(
            ArtworkError{"ArtworkDB could not be read: " + deviceErrorText(file.error())});
    }
    auto status = file->status();
    if (!status || !status->regular) return std::optional<Database>{};
    auto bytes = file->readWhole(kMaximumDatabaseSize);
    if (!bytes) {
        return tl::unexpected(
            ArtworkError{"ArtworkDB could not be read: " + deviceErrorText(bytes.error())});
    }
    auto db = parseArtworkDB(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!db) return tl::unexpected(db.error());
    return std::optional<Database>(std::move(*db));
}

// The stored pointers lead into the database's images, so it must outlive this object and its
// images must not be added to or removed meanwhile.
TrackPictures::TrackPictures(const Database& database,
                             const std::vector<IPodDeviceCatalogTrack>& tracks) {
    std::unordered_map<std::int64_t, const Image*> byImageID;
    std::unordered_map<std::uint64_t, const Image*> bySongID;
    for (const auto& image : database.images) {
        // The first picture with a given ID wins. A song ID of 0 is left out, or a track whose
        // database ID is 0 would be given an unrelated picture.
        byImageID.try_emplace(image.imageID, &image);
        if (image.songID != 0) bySongID.try_emplace(image.songID, &image);
    }
    for (const auto& track : tracks) {
        const Image* image = nullptr;
        // The direct link goes first. One that leads to no picture falls through to the database
        // ID, just as a missing link does.
        if (track.artworkMHIILinkID) {
            if (auto found = byImageID.find(*track.artworkMHIILinkID); found != byImageID.end()) {
                image = found->second;
            }
        }
        if (image == nullptr && track.databaseID) {
            if (auto found = bySongID.find(*track.databaseID); found != bySongID.end())
                image = found->second;
        }
        if (image != nullptr) byTrack_.emplace(track.itunesTrackID, image);
    }
}

// Null means that neither ID led to a picture, or that the track wasn't in the list given to the
// constructor.
const Image* TrackPictures::imageOf(std::int64_t itunesTrackID) const {
    const auto found = byTrack_.find(itunesTrackID);
    return found == byTrack_.end() ? nullptr : found->second;
}

}  // namespace lumenor::artwork
