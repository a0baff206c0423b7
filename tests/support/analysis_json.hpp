// The JSON forms of the iTunesDB analysis records (structure summary, dataset summaries, playlist
// report): keys are the field names, in field order. Only the tests use them, to compare and to
// show a whole analysis; nothing the program writes includes them.
#pragma once

#include <nlohmann/json.hpp>

#include "core/itunesdb/playlist_report.hpp"
#include "core/itunesdb/structure_probe.hpp"

namespace lumenor {

nlohmann::ordered_json toJson(const ITunesDBTopLevelSection& value);
nlohmann::ordered_json toJson(const ITunesDBValidatedFormatStructure& value);
nlohmann::ordered_json toJson(const ITunesDBOpaqueFormatContent& value);
nlohmann::ordered_json toJson(const ITunesDBValidatedDatasetType1Summary& value);
nlohmann::ordered_json toJson(const ITunesDBValidatedDatasetType2Summary& value);
nlohmann::ordered_json toJson(const ITunesDBValidatedDatasetType3Summary& value);
nlohmann::ordered_json toJson(const ITunesDBValidatedDatasetType4MHIAMHODTypeSummary& value);
nlohmann::ordered_json toJson(const ITunesDBValidatedDatasetType4MHIAStringCountSummary& value);
nlohmann::ordered_json toJson(const ITunesDBValidatedDatasetType4RawTypeFrequencySummary& value);
nlohmann::ordered_json toJson(
    const ITunesDBValidatedDatasetType4MHIADeclaredStringCountShapeSummary& value);
nlohmann::ordered_json toJson(const ITunesDBValidatedDatasetType4MHIARawTypeSequenceSummary& value);
nlohmann::ordered_json toJson(const ITunesDBValidatedDatasetType4DiagnosticStructuralReport& value);
nlohmann::ordered_json toJson(const ITunesDBValidatedDatasetType4Summary& value);
nlohmann::ordered_json toJson(const ITunesDBValidatedNestedFormat& value);
nlohmann::ordered_json toJson(const ITunesDBFormatStructureSummary& value);

nlohmann::ordered_json toJson(const ITunesDBPlaylistStructureItemReport& value);
nlohmann::ordered_json toJson(const ITunesDBPlaylistStructurePlaylistReport& value);
nlohmann::ordered_json toJson(const ITunesDBPlaylistTrackListReport& value);
nlohmann::ordered_json toJson(const ITunesDBPlaylistListReport& value);
nlohmann::ordered_json toJson(const ITunesDBPlaylistStructureReport& value);

}  // namespace lumenor
