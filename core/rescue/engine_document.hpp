// The core's operations as JSON documents: text in, one compact JSON document out, keys sorted
// at every level, "/" written as "\/". No operation fails to its caller: every error becomes an
// error document {"error": "<description>"}.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/catalog/catalog_model.hpp"
#include "core/rescue/rescue_model.hpp"

namespace lumenor::RescueEngineDocument {

// Returned when the JSON machinery itself fails: {"error":"Could not encode the rescue document."}
extern const std::string_view fixedErrorText;

// Every supported profile with its own keys plus "imageName" and "catalogRelativePath".
std::string profiles();

// The catalog document: "catalogArtifactPath", "databaseVersion", "deviceDisplayName" (null when
// absent), "tracks", "playlists" and "userPlaylists".
std::string readCatalog(const std::string& mountRootPath, const std::string& profileID);

// Runs a copy; progress receives one JSON text per progress event, on the calling thread. Without
// trackIDs every catalog track is copied; otherwise the catalog tracks whose ids are listed, in
// catalog order (unknown ids are ignored).
std::string copy(const std::string& mountRootPath, const std::string& destinationPath,
                 const std::string& profileID, const std::optional<std::vector<std::int64_t>>& trackIDs,
                 bool writePlaylists, const std::function<void(const std::string&)>& progress);

std::string errorDocument(const std::string& description);
std::string progressDocument(const RescueCopyProgress& progress);
// A track's own keys plus "kindLabel", "isVideo", "isTVShow", "isAudiobook" and "isPodcast".
nlohmann::json trackDocument(const IPodDeviceCatalogTrack& track);

// The texts of a track document and of a playlist object inside the catalog document.
std::string trackDocumentText(const IPodDeviceCatalogTrack& track);
std::string playlistDocumentText(const IPodDeviceCatalogPlaylist& playlist);

// Whether a document is an error document (or the fixed error text).
bool isErrorDocument(std::string_view document);

// Compact, keys in code-point order, "/" as "\/", non-ASCII as UTF-8 (invalid bytes replaced).
// Throws what nlohmann::json throws.
std::string write(const nlohmann::json& document);

}  // namespace lumenor::RescueEngineDocument
