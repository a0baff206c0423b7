// Album covers beside the rescued music: one cover.jpg per album folder (and per show's folder of
// podcasts and TV shows), the picture most of its rescued tracks show, never over a cover.jpg or
// folder.jpg that is already there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/catalog/catalog_model.hpp"
#include "core/io/volume.hpp"
#include "core/rescue/file_copy.hpp"

namespace lumenor::covers {

struct CoverRun {
    std::int64_t written = 0;
    std::vector<std::string> writtenPaths;  // relative to the destination
    // The pictures that could not be read, and an artwork database that could not be read.
    std::vector<std::string> notes;
    // Why the covers stopped before the last folder, when a cover could not be written (the
    // covers written before it stay).
    std::optional<std::string> failure;
};

// tracks and items as the copy run handled them (item i is track i); the covers go where the
// copied and already present items are.
[[nodiscard]] tl::expected<CoverRun, RescueCopyError> writeCovers(
    const Volume& volume, const std::filesystem::path& destination,
    const std::vector<IPodDeviceCatalogTrack>& tracks, const std::vector<RescueItemReceipt>& items);

// One picture written by exportPictures.
struct ExportedPicture {
    std::int64_t imageID = 0;
    std::string file;  // e.g. "200.jpg"
    std::int64_t width = 0, height = 0;
    std::vector<std::int64_t> itunesTrackIDs;  // the tracks that show it, in catalog order
};

struct PictureExport {
    std::vector<ExportedPicture> pictures;  // in the database's order
    std::int64_t written = 0;               // files written this time (the rest were there)
    std::vector<std::string> notes;
};

// Every picture of the volume's artwork database once, at its largest, as "<image id>.jpg" in
// folder (which exists); a file already holding the same bytes is left as it is.
[[nodiscard]] tl::expected<PictureExport, RescueCopyError> exportPictures(
    const Volume& volume, const std::vector<IPodDeviceCatalogTrack>& tracks,
    const std::filesystem::path& folder);

}  // namespace lumenor::covers
