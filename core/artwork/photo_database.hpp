// The iPod's photo database ("Photos/Photo Database" at the volume's root, in the artwork
// database's format, with albums), read off the volume, and the albums a rescue writes of it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/artwork/artwork_db.hpp"
#include "core/io/volume.hpp"

namespace lumenor::artwork {

// The volume's photo folder as its file system spells it, relative to its root; absent without
// one.
std::optional<std::filesystem::path> photosFolder(const Volume& volume);

// The volume's photo database: absent without one; an error (a sentence) only when it cannot be
// read at all.
tl::expected<std::optional<Database>, std::string> readPhotoDatabase(const Volume& volume);

// The albums a rescue writes: the database's own, or, when it lists none, every picture in one
// "Photo Library". An album without a name is called after its kind.
std::vector<Album> albumsOf(const Database& database);

}  // namespace lumenor::artwork
