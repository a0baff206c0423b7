// Covers beside the rescued music, and the artwork export.
#include "core/rescue/covers.hpp"

#include <map>
#include <unordered_map>

#include "core/artwork/artwork_db.hpp"
#include "core/artwork/picture.hpp"
#include "core/catalog/locations.hpp"
#include "core/rescue/item_copy.hpp"

namespace lumenor::covers {

using artwork::Database;
using artwork::Image;
using artwork::PictureReader;
using artwork::TrackPictures;
namespace {

// The folder a cover belongs in: an album's, a podcast's or a TV show's (season) folder; empty
// for the flat folders (audiobooks, movies, music videos).
std::string coverFolderOf(const std::string& relativePath) {
    const bool perAlbum = relativePath.starts_with("Music/") ||
                          relativePath.starts_with("Podcasts/") ||
                          relativePath.starts_with("Videos/TV Shows/");
    const auto slash = relativePath.rfind('/');
    if (!perAlbum || slash == std::string::npos) return {};
    return relativePath.substr(0, slash);
}

bool anythingAt(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The volume's artwork database with its notes added to notes; absent without one, and when it
// cannot be read at all (which is noted).
std::optional<Database> databaseNoting(const Volume& volume, std::vector<std::string>& notes) {
    auto database = artwork::readArtworkDB(volume);
    if (!database) {
        notes.push_back(database.error().message);
        return std::nullopt;
    }
    if (*database) notes.insert(notes.end(), (*database)->notes.begin(), (*database)->notes.end());
    return std::move(*database);
}

}  // namespace

tl::expected<CoverRun, RescueCopyError> writeCovers(
    const Volume& volume, const std::filesystem::path& destination,
    const std::vector<IPodDeviceCatalogTrack>& tracks,
    const std::vector<RescueItemReceipt>& items) {
    CoverRun run;
    const auto database = databaseNoting(volume, run.notes);
    if (!database) {
        // Covers were asked for: an iPod without artwork is said, not passed over in silence.
        if (run.notes.empty()) {
            run.notes.push_back(
                "The iPod keeps no album artwork (it has no iPod_Control/Artwork/ArtworkDB), "
                "so no cover.jpg was written.");
        }
        return run;
    }
    const TrackPictures pictures(*database, tracks);

    // Per folder, in the order folders are first met: how many of its tracks show each picture.
    std::vector<std::string> folders;
    std::unordered_map<std::string, std::map<std::int64_t, std::int64_t>> votes;
    std::unordered_map<std::int64_t, const Image*> imageByID;
    for (std::size_t i = 0; i < items.size() && i < tracks.size(); ++i) {
        const auto& item = items[i];
        if (item.outcome != RescueItemOutcome::copied &&
            item.outcome != RescueItemOutcome::alreadyPresent)
            continue;
        const auto folder = coverFolderOf(item.destinationRelativePath);
        const auto* image = pictures.imageOf(tracks[i].itunesTrackID);
        if (folder.empty() || image == nullptr) continue;
        auto [at, added] = votes.try_emplace(folder);
        if (added) folders.push_back(folder);
        ++at->second[image->imageID];
        imageByID.try_emplace(image->imageID, image);
    }

    PictureReader reader(volume);
    for (const auto& folder : folders) {
        const auto target = appendingRelativePath(destination, folder);
        if (anythingAt(target / "cover.jpg") || anythingAt(target / "folder.jpg")) continue;
        // The picture most tracks show; among equals, the lowest id.
        const auto& counts = votes[folder];
        auto chosen = counts.begin();
        for (auto it = counts.begin(); it != counts.end(); ++it) {
            if (it->second > chosen->second) chosen = it;
        }
        auto picture = reader.largest(*imageByID[chosen->first]);
        if (!picture) {
            run.notes.push_back(picture.error());
            continue;
        }
        const auto jpeg = artwork::encodeJPEG(*picture);
        if (jpeg.empty()) {
            run.notes.push_back("Picture " + std::to_string(chosen->first) +
                                " could not be encoded.");
            continue;
        }
        // The album folder is written into only when reached from the destination without a link
        // or a mount on the way.
        auto done = item_copy::ensureDestinationFolder(destination, target, false);
        if (done) done = item_copy::writeFileNoReplace(target / "cover.jpg", jpeg);
        if (!done) {
            run.failure = done.error().description();
            return run;
        }
        ++run.written;
        run.writtenPaths.push_back(folder + "/cover.jpg");
    }
    return run;
}

tl::expected<PictureExport, RescueCopyError> exportPictures(
    const Volume& volume, const std::vector<IPodDeviceCatalogTrack>& tracks,
    const std::filesystem::path& folder) {
    PictureExport out;
    const auto database = databaseNoting(volume, out.notes);
    if (!database) return out;
    const TrackPictures pictures(*database, tracks);
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> tracksByImage;
    for (const auto& track : tracks) {
        if (const auto* image = pictures.imageOf(track.itunesTrackID)) {
            tracksByImage[image->imageID].push_back(track.itunesTrackID);
        }
    }
    PictureReader reader(volume);
    std::unordered_map<std::int64_t, bool> done;
    for (const auto& image : database->images) {
        if (!done.emplace(image.imageID, true).second) continue;  // an id the database repeats
        auto picture = reader.largest(image);
        if (!picture) {
            out.notes.push_back(picture.error());
            continue;
        }
        const auto jpeg = artwork::encodeJPEG(*picture);
        if (jpeg.empty()) {
            out.notes.push_back("Picture " + std::to_string(image.imageID) +
                                " could not be encoded.");
            continue;
        }
        ExportedPicture exported{image.imageID, std::to_string(image.imageID) + ".jpg",
                                 picture->width, picture->height, tracksByImage[image.imageID]};
        const auto target = folder / exported.file;
        if (item_copy::textSlotAt(folder, exported.file, jpeg) != DestinationSlot::alreadyHolds) {
            if (auto written = item_copy::writeFileReplacing(target, jpeg); !written) {
                return tl::unexpected(written.error());
            }
            ++out.written;
        }
        out.pictures.push_back(std::move(exported));
    }
    return out;
}

}  // namespace lumenor::covers
