// The photo database read off the volume.
#include "core/artwork/photo_database.hpp"

namespace lumenor::artwork {
namespace {

// A photo database is a few megabytes; anything past this is no photo database.
constexpr std::size_t kMaximumDatabaseSize = 256u << 20;

}  // namespace

std::optional<std::filesystem::path> photosFolder(const Volume& volume) {
    const auto found = volume.childIgnoringCase("", "Photos");
    if (!found || !volume.isDirectory(*found)) return std::nullopt;
    // The path is made relative because readPhotoDatabase hands it back to childIgnoringCase as
    // the folder to search, where "" stood for the root above.
    return found->lexically_relative(volume.root());
}

tl::expected<std::optional<Database>, std::string> readPhotoDatabase(const Volume& volume) {
    const auto folder = photosFolder(volume);
    if (!folder) return std::optional<Database>{};
    const auto file = volume.childIgnoringCase(*folder, "Photo Database");
    if (!file) return std::optional<Database>{};
    // The file's kind is checked only once it is open, so the open must not block on something
    // like a pipe bearing this name.
    auto opened = volume.open(*file, {.nonBlocking = true});
    if (!opened) {
        return tl::unexpected("The photo database could not be read: " +
                              deviceErrorText(opened.error()));
    }
    const auto status = opened->status();
    // A directory or other special file counts as no database, not as an error.
    if (!status || !status->regular) return std::optional<Database>{};
    auto bytes = opened->readWhole(kMaximumDatabaseSize);
    if (!bytes) {
        return tl::unexpected("The photo database could not be read: " +
                              deviceErrorText(bytes.error()));
    }
    auto database = parseArtworkDB(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
        "Photo Database");
    if (!database) return tl::unexpected(database.error().message);
    return std::optional<Database>(std::move(*database));
}

std::vector<Album> albumsOf(const Database& database) {
    // A copy, since the names filled in below must not touch the caller's database.
    auto albums = database.albums;
    if (albums.empty()) {
        Album library{0, 1, "Photo Library", {}};
        // Database order is kept: images 5 and 9 give one album listing 5, 9. Without images the
        // album is still returned, empty.
        for (const auto& image : database.images) library.imageIDs.push_back(image.imageID);
        albums.push_back(std::move(library));
    }
    for (auto& album : albums) {
        // Names may repeat: two unnamed albums of type 2 both become "Album".
        if (album.name.empty()) album.name = album.type == 1 ? "Photo Library" : "Album";
    }
    return albums;
}

}  // namespace lumenor::artwork
