// What lumenor-rescue-cli says to a person at a terminal: a short summary of each command's
// outcome (what was read or copied, what is missing, where it went, what to do next) in place of
// the JSON document a program reads through a pipe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/artwork/artwork_db.hpp"
#include "core/catalog/catalog_model.hpp"
#include "core/device/mounts.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/imager.hpp"
#include "core/rescue/covers.hpp"
#include "core/rescue/rescue_model.hpp"

namespace lumenor::cli {

// What --help says after the usage: every command and option, the exit statuses.
const char* helpText();

// The text with control bytes written as \xNN, for a terminal.
std::string printable(std::string_view text);

std::string profilesText();
std::string detectText(const std::vector<DetectedIPod>& ipods, bool foldersGiven);
// missingIDs: the tracks whose file is not on the iPod (engine::missingTrackIDs).
std::string catalogText(const IPodDeviceCatalogReadResult& catalog, const std::string& mountRoot,
                        const std::string& profileArgument,
                        const std::vector<std::int64_t>& missingIDs);
std::string historyText(const IPodDeviceCatalogReadResult& catalog);
// The photos command's summary: the albums with their counts.
std::string photosText(const std::optional<artwork::Database>& database);
std::string artworkText(const std::string& folder, const covers::PictureExport& exported);
// A finished copy, or one that stopped part way with what it had done.
std::string copyText(const RescueCopyResult& result);
std::string copyStoppedText(const engine::EngineError& error);

// A careful imaging's outcome: how much of what a rescue needs is in the image, what stays
// unreadable, and the copy that reads from it; and its live line ("Reading the tracks 120 MB of
// 1.2 GB, 25 MB/s, 1 min left").
std::string imagingText(const engine::ImagingResult& result);
std::string imagingProgressLine(const engine::ImagingProgress& progress);
// A size in decimal units: "512 bytes", "977 kB", "1.2 GB".
std::string sizeText(std::int64_t bytes);

// The sentence that says what to try after a failed read, for the error document's "suggestion"
// and the terminal alike.
std::optional<std::string> suggestion(engine::ReadRemedy remedy);

// The words the live progress line shows for a phase ("Writing playlists").
std::string phaseWords(RescueCopyPhase phase);

}  // namespace lumenor::cli
