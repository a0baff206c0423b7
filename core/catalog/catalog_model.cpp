// Derived values, identities, error texts and JSON forms of the catalog model.
#include "core/catalog/catalog_model.hpp"

#include "core/text/text.hpp"

namespace lumenor {
namespace {

bool mediaTypeIs(const std::optional<std::int64_t>& raw, std::initializer_list<std::int64_t> values) {
    if (!raw) return false;
    for (const auto v : values) {
        if (*raw == v) return true;
    }
    return false;
}

template <typename T>
void putIfPresent(nlohmann::ordered_json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

}  // namespace

bool IPodDeviceCatalogTrack::hasAudiobookFile() const {
    return normalizedRelativePath && text::toLower(*normalizedRelativePath).ends_with(".m4b");
}

std::string IPodDeviceCatalogTrack::kindLabel() const {
    if (mediaTypeIs(mediaTypeRaw, {64, 96})) return "TV Show";
    if (mediaTypeIs(mediaTypeRaw, {32})) return "Music Video";
    if (mediaTypeIs(mediaTypeRaw, {2})) return "Movie";
    if (mediaTypeIs(mediaTypeRaw, {8})) return "Audiobook";
    if (hasAudiobookFile()) return "Audiobook";
    if (mediaTypeIs(mediaTypeRaw, {4})) return "Podcast";
    return "Music";
}

bool IPodDeviceCatalogTrack::isVideo() const { return mediaTypeIs(mediaTypeRaw, {2, 32, 64, 96}); }
bool IPodDeviceCatalogTrack::isTVShow() const { return mediaTypeIs(mediaTypeRaw, {64, 96}); }
bool IPodDeviceCatalogTrack::isAudiobook() const {
    return mediaTypeIs(mediaTypeRaw, {8}) || hasAudiobookFile();
}
bool IPodDeviceCatalogTrack::isPodcast() const { return mediaTypeIs(mediaTypeRaw, {4}); }

std::string IPodDeviceCatalogPlaylist::identity() const {
    if (persistentPlaylistID) return *persistentPlaylistID;
    return "index-" + std::to_string(index);
}

std::vector<IPodDeviceCatalogPlaylist> IPodDeviceCatalogReadResult::userPlaylists() const {
    std::vector<IPodDeviceCatalogPlaylist> user;
    for (const auto& playlist : playlists) {
        if (!playlist.isMasterPlaylist && !playlist.isPodcastsPlaylist) user.push_back(playlist);
    }
    return user;
}

std::string IPodDeviceCatalogReadError::description() const {
    struct Describe {
        std::string operator()(const UnsupportedProfile& e) const {
            return "No iPod catalog-read operation is registered for device profile " +
                   e.profileID + ".";
        }
        std::string operator()(const MissingCatalogDeclaration& e) const {
            return "Device profile " + e.profileID + " does not declare a device-database catalog.";
        }
        std::string operator()(const MissingCatalogArtifact& e) const {
            return "The device database is not present at " + e.path + ".";
        }
        std::string operator()(const CatalogArtifactReadFailed& e) const {
            return "Could not open the device database at " + e.path + ": " + e.message;
        }
        std::string operator()(const CompressedPayloadInvalid& e) const {
            return "Could not decompress the iTunesCDB device database: " + e.message;
        }
        std::string operator()(const StructuralCountMismatch& e) const {
            return std::string("The device database's declared and observed counts disagree "
                               "(tracks match: ") +
                   (e.trackCountsMatch ? "true" : "false") +
                   ", playlists match: " + (e.playlistCountsMatch ? "true" : "false") + ").";
        }
        std::string operator()(const ProbeFailed& e) const {
            return "Could not read the device database: " + e.message;
        }
    };
    return std::visit(Describe{}, value);
}

IPodDeviceCatalogReadError IPodDeviceCatalogReadError::unsupportedProfile(std::string profileID) {
    return {UnsupportedProfile{std::move(profileID)}};
}
IPodDeviceCatalogReadError IPodDeviceCatalogReadError::missingCatalogDeclaration(
    std::string profileID) {
    return {MissingCatalogDeclaration{std::move(profileID)}};
}
IPodDeviceCatalogReadError IPodDeviceCatalogReadError::missingCatalogArtifact(std::string path) {
    return {MissingCatalogArtifact{std::move(path)}};
}
IPodDeviceCatalogReadError IPodDeviceCatalogReadError::catalogArtifactReadFailed(
    std::string path, std::string message) {
    return {CatalogArtifactReadFailed{std::move(path), std::move(message)}};
}
IPodDeviceCatalogReadError IPodDeviceCatalogReadError::compressedPayloadInvalid(
    std::string message) {
    return {CompressedPayloadInvalid{std::move(message)}};
}
IPodDeviceCatalogReadError IPodDeviceCatalogReadError::structuralCountMismatch(
    bool trackCountsMatch, bool playlistCountsMatch) {
    return {StructuralCountMismatch{trackCountsMatch, playlistCountsMatch}};
}
IPodDeviceCatalogReadError IPodDeviceCatalogReadError::probeFailed(std::string message) {
    return {ProbeFailed{std::move(message)}};
}

nlohmann::ordered_json toJson(const IPodDeviceCatalogTrack& track) {
    nlohmann::ordered_json json;
    json["itunesTrackID"] = track.itunesTrackID;
    putIfPresent(json, "title", track.title);
    putIfPresent(json, "artist", track.artist);
    putIfPresent(json, "album", track.album);
    putIfPresent(json, "locationPath", track.locationPath);
    putIfPresent(json, "normalizedRelativePath", track.normalizedRelativePath);
    putIfPresent(json, "durationMs", track.durationMs);
    putIfPresent(json, "trackNumber", track.trackNumber);
    putIfPresent(json, "discNumber", track.discNumber);
    putIfPresent(json, "bitrateKbps", track.bitrateKbps);
    putIfPresent(json, "artworkMHIILinkID", track.artworkMHIILinkID);
    putIfPresent(json, "mediaTypeRaw", track.mediaTypeRaw);
    putIfPresent(json, "showName", track.showName);
    putIfPresent(json, "seasonNumber", track.seasonNumber);
    putIfPresent(json, "episodeNumber", track.episodeNumber);
    return json;
}

nlohmann::ordered_json toJson(const IPodDeviceCatalogPlaylistItem& item) {
    nlohmann::ordered_json json;
    json["itunesTrackID"] = item.itunesTrackID;
    json["occurrenceIndex"] = item.occurrenceIndex;
    json["position"] = item.position;
    return json;
}

nlohmann::ordered_json toJson(const IPodDeviceCatalogPlaylist& playlist) {
    nlohmann::ordered_json json;
    putIfPresent(json, "persistentPlaylistID", playlist.persistentPlaylistID);
    json["index"] = playlist.index;
    putIfPresent(json, "name", playlist.name);
    json["isMasterPlaylist"] = playlist.isMasterPlaylist;
    json["isPodcastsPlaylist"] = playlist.isPodcastsPlaylist;
    auto items = nlohmann::ordered_json::array();
    for (const auto& item : playlist.items) items.push_back(toJson(item));
    json["items"] = std::move(items);
    return json;
}

}  // namespace lumenor
