// A catalog built without the iPod's database: every media file under iPod_Control/Music (the
// F00, F01, ... folders, names matched case-insensitively) becomes one track, described by the
// file's own tags. It is named and copied like a catalog read from the database.
#pragma once

#include <filesystem>

#include "core/catalog/catalog_model.hpp"
#include "core/catalog/track_fields.hpp"
#include "core/io/volume.hpp"

namespace lumenor {

// Tracks in path order with ids 1, 2, ...; no playlists; catalogArtifactPath
// "iPod_Control/Music". A file whose tags cannot be read is kept with its file name as title.
// Fails with mediaFolderUnreadable when the volume has no readable iPod_Control/Music folder.
[[nodiscard]] CatalogResult<IPodDeviceCatalogReadResult> readCatalogFromFileTags(
    const Volume& volume);

// The track fields one media file's tags give (title, artist, album, track and disc number,
// duration, bit rate, media type, show, season, episode); the title falls back to the file name
// without its extension.
[[nodiscard]] TrackFields trackFieldsFromTags(const Volume& volume,
                                              const std::filesystem::path& file);

}  // namespace lumenor
