// The core's operations as JSON documents: text in, one compact JSON document out, keys sorted
// at every level, "/" written as "\/". No operation fails to its caller: every error becomes an
// error document {"error": "<description>"}. Callers that act on an outcome (the command-line
// tool) call the engine for the typed value and have it written here; nothing reads its own
// output back. One writer produces every text: the generic values of the records' JSON forms
// and, for speed, the catalog's tracks and playlists written straight from the records, through
// the same string and number writers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/catalog/catalog_model.hpp"
#include "core/device/mounts.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/imager.hpp"
#include "core/rescue/rescue_model.hpp"

namespace lumenor::RescueEngineDocument {

// Returned when the JSON machinery itself fails: {"error":"Could not encode the rescue document."}
extern const std::string_view fixedErrorText;

// A document, or fixedErrorText when it could not be encoded: the caller tells the two apart by
// the result, never by comparing texts.
using EncodedDocument = tl::expected<std::string, std::string>;

// Receives a document's text in pieces, in order; the pieces joined are the document.
using DocumentSink = std::function<void(std::string_view)>;

// Every supported profile with its own keys plus "imageName" and "catalogRelativePath".
EncodedDocument profiles();

// The catalog document: "catalogArtifactPath", "databaseVersion", "deviceDisplayName" (null when
// absent), "tracks", "playlists" and "userPlaylists"; from a damaged-mode read that passed
// something over also "damage": {"declaredTracks", "readTracks", "skippedRegions" (the first 100,
// each {"length", "offset", "reason"}), "skippedRegionsNotListed" (when more), "otherDatabase"
// ({"path", "readTracks"}, when the other file of an iTunesDB/iTunesCDB pair was set aside)}.
std::string readCatalog(const std::string& mountRootPath, const std::string& profileID,
                        CatalogReadMode mode = CatalogReadMode::strict);
// The same document for a catalog already read, handed to the sink in pieces of about 64 KiB as
// it is written, so that no second copy of a large catalog's text is held.
void writeCatalogDocument(const IPodDeviceCatalogReadResult& catalog, const DocumentSink& sink);

// The copy-result document of an outcome: the result's counts, or the error document; a copy
// that stopped part way after handling some item adds "completedSoFar", the result so far.
EncodedDocument copyOutcomeDocument(const engine::EngineResult<RescueCopyResult>& outcome);

// The receipt of a whole run: the result's keys (those of the run so far when it stopped) plus
// "items", every track handled in track order ({"itunesTrackID", "title", "outcome" (copied,
// alreadyPresent, missing or unreadable), "sourceRelativePath" (on the device, where the database
// names the file; empty when it names none), "destinationRelativePath", and for an unreadable one
// "error", "salvagedRelativePath" and "bytesLost" as the result has them}) and "playlistPaths",
// the playlist files written; a run that did not finish adds "error".
std::string copyReportDocument(const engine::EngineResult<RescueCopyResult>& outcome);

// The listening history document: {"tracks": [...]} with, per track that has any history,
// "itunesTrackID", "title", "artist", "album", "destinationRelativePath" (where a rescue into an
// empty folder puts it) and what the device remembers: "rating" (stars, 1–5), "playCount" (the
// database's count plus the plays since the sync), "playsSinceSync", "skipCount", "lastPlayed",
// "lastSkipped", "dateAdded" (RFC 3339 in the computer's time zone) and "bookmarkMs"; each key
// only when it carries a value. "playCountsNote" and "historyNote" say what could not be read.
void writeHistoryDocument(const IPodDeviceCatalogReadResult& catalog, const DocumentSink& sink);
std::string historyDocument(const IPodDeviceCatalogReadResult& catalog);

// The index written beside exported pictures: {"images": [{"file", "height", "imageID",
// "itunesTrackIDs", "width"}], "notes" (only when some picture could not be read)}.
std::string artworkIndexDocument(const covers::PictureExport& exported);
// The artwork command's result: {"folder", "imageCount", "writtenImageCount", "notes" (when any)}.
std::string artworkResultDocument(const std::string& folder, const covers::PictureExport& exported);

// The photos command's document: {"albums": [{"albumID", "imageIDs", "name", "type"}] (as a
// rescue writes them: the database's own, or one "Photo Library"), "pictures": [{"imageID",
// "original" (when the iPod keeps one), "thumbnails": [{"file", "formatID", "height",
// "width"}]}], "notes" (when something was passed over)}; both lists empty without a photo
// database.
std::string photosDocument(const std::optional<artwork::Database>& database);

// The iPods found, as an array of objects with "mountRoot", "volumeLabel", "fileSystem",
// "readOnly", "catalogs", "profileID", "evidence", "confidence", "orderNumber", "generation" (null
// when not known) and "notes" (only when there are some).
EncodedDocument detectDocument(const std::vector<DetectedIPod>& ipods);

std::string errorDocument(const std::string& description);
// The same with "suggestion", a sentence saying what to try next, when there is one.
std::string errorDocument(const std::string& description,
                          const std::optional<std::string>& suggestion);
std::string progressDocument(const RescueCopyProgress& progress);

// A careful imaging's progress: "phase" (partitionMap, fileSystem, database, tracks, keepsakes,
// restOfDisk, trimming, scraping, retrying), "bytesFinished", "bytesNeeded", "bytesUnreadable",
// "bytesPerSecond" and, once a rate is known, "secondsLeft".
std::string imagingProgressDocument(const engine::ImagingProgress& progress);
// Its result: "image", "map", "diskSize", "sectorSize", "bytesNeeded", "bytesFinished",
// "bytesUnreadable", "bytesRead", "complete"; "resumed" and "stopped" when true, "unreadable"
// (each with "path" or "part", and "bytes") and "notes" when there are some.
std::string imagingResultDocument(const engine::ImagingResult& result);
// A track's own keys plus "kindLabel", "isVideo", "isTVShow", "isAudiobook" and "isPodcast".
nlohmann::json trackDocument(const IPodDeviceCatalogTrack& track);

// The texts of a track document and of a playlist object inside the catalog document.
std::string trackDocumentText(const IPodDeviceCatalogTrack& track);
std::string playlistDocumentText(const IPodDeviceCatalogPlaylist& playlist);

// Compact, keys in code-point order, "/" as "\/", non-ASCII as UTF-8 (each maximal invalid
// sequence replaced by U+FFFD, as the text services do). Throws what nlohmann::json throws.
std::string write(const nlohmann::json& document);

}  // namespace lumenor::RescueEngineDocument
