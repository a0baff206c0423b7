// The iPod's own artwork database (iPod_Control/Artwork/ArtworkDB): which pictures there are,
// where each size of each is stored in the .ithmb files, and which track each belongs to. A chunk
// tree like the iTunesDB, every read bounds-checked; a damaged part is passed over with a note.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "core/catalog/catalog_model.hpp"
#include "core/io/volume.hpp"

namespace lumenor::artwork {

// One stored size of a picture (an mhni): its pixel format, where its bytes are in which file,
// and its size as shown.
struct Thumbnail {
    std::int64_t formatID = 0;
    std::int64_t offset = 0;
    std::int64_t size = 0;
    std::int64_t verticalPadding = 0, horizontalPadding = 0;
    std::int64_t height = 0, width = 0;
    // The file as the database names it, e.g. ":F1028_1.ithmb" (relative to iPod_Control/Artwork).
    std::string file;
    bool operator==(const Thumbnail&) const = default;
};

// One picture (an mhii): its id, the track database id it was made for, and its stored sizes.
struct Image {
    std::int64_t imageID = 0;
    std::uint64_t songID = 0;
    std::int64_t originalSize = 0;
    std::vector<Thumbnail> thumbnails;
    // In the photo database: the full-resolution original the picture was made from, as the
    // database names it (":Full Resolution:2007:03:15:IMG_0001.JPG", relative to Photos), from
    // an mhod of type 5 holding an mhni like a stored size's. Not confirmed on a device.
    std::optional<std::string> original;
    bool operator==(const Image&) const = default;
};

// A picture format the device keeps (an mhif).
struct Format {
    std::int64_t formatID = 0;
    std::int64_t imageSize = 0;
    bool operator==(const Format&) const = default;
};

// An album of the photo database (an mhba): its id, its kind (1 the whole library, 2 the user's
// own), its name (an mhod of type 1) and its pictures (mhia), in order.
struct Album {
    std::int64_t albumID = 0;
    std::int64_t type = 0;
    std::string name;
    std::vector<std::int64_t> imageIDs;
    bool operator==(const Album&) const = default;
};

struct Database {
    std::vector<Image> images;
    std::vector<Album> albums;
    std::vector<Format> formats;
    // What was passed over, one sentence each.
    std::vector<std::string> notes;
    bool operator==(const Database&) const = default;
};

// Why a database could not be read at all (not an artwork database, or its root is damaged).
struct ArtworkError {
    std::string message;
    bool operator==(const ArtworkError&) const = default;
};

// The artwork database, or the photo database (which shares its format and adds albums); name
// is the file's name in the notes and errors.
[[nodiscard]] tl::expected<Database, ArtworkError> parseArtworkDB(
    std::span<const std::uint8_t> bytes, const std::string& name = "ArtworkDB");

// The volume's artwork database: absent without the file; an error only when it cannot be read.
[[nodiscard]] tl::expected<std::optional<Database>, ArtworkError> readArtworkDB(
    const Volume& volume);

// Which picture each track shows: the image whose id is the track's artwork link, else the one
// made for the track's database id. Built once per catalog.
class TrackPictures {
public:
    TrackPictures(const Database& database, const std::vector<IPodDeviceCatalogTrack>& tracks);
    // The image of a track, or null.
    const Image* imageOf(std::int64_t itunesTrackID) const;

private:
    std::unordered_map<std::int64_t, const Image*> byTrack_;
};

}  // namespace lumenor::artwork
