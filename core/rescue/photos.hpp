// The iPod's photos: its photo database ("Photos/Photo Database" at the volume's root, the
// artwork database's format with albums; its pictures in "Photos/Thumbs/*.ithmb" and, where the
// iPod keeps them, the full-resolution originals under "Photos/Full Resolution") written into the
// rescue as "Photos/<album>/". Each picture is written once, in the first album that holds it, and
// hard-linked into the others where the destination allows it (copied otherwise): the original
// byte for byte when there is one, else its largest stored size as JPEG (quality 92, as covers).
// A damaged database or picture file costs the pictures it holds, told in notes, never the rescue;
// a second run writes nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/artwork/artwork_db.hpp"
#include "core/artwork/photo_database.hpp"
#include "core/io/volume.hpp"
#include "core/rescue/file_copy.hpp"

namespace lumenor::photos {

// The reader of the photo database and its album rule live with the other artwork readers.
using artwork::albumsOf;
using artwork::readPhotoDatabase;

struct PhotoRun {
    std::int64_t written = 0;               // pictures written this time, each once
    std::int64_t alreadyPresent = 0;        // pictures an earlier run wrote
    std::int64_t linked = 0;                // names given to a picture already written
    std::vector<std::string> writtenPaths;  // relative to the destination, links too
    std::vector<std::string> notes;
    std::optional<RescueCopyError> failure;  // the destination failed; what was written stays
};

PhotoRun writePhotos(const Volume& volume, const std::filesystem::path& destination,
                     const std::atomic<bool>* cancelled = nullptr);

// At most how many bytes writePhotos writes: each picture's original where the iPod keeps it,
// else its largest stored size's bytes (its JPEG is smaller); 0 without a readable database.
std::int64_t bytesToWrite(const Volume& volume);

}  // namespace lumenor::photos
