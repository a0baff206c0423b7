// The iTunesDB analysis records' JSON forms.
#include "tests/support/analysis_json.hpp"

#include <type_traits>
#include <vector>

namespace lumenor {

namespace {
// Turns the analysis records into JSON trees, with one toJson overload for each record type. An
// overload writes its plain fields directly, calls toJson for a nested record and uses arrayOf or
// a loop for a list of records, so a call on a top record walks down the whole tree. The ordered
// JSON type keeps insertion order, so the order of the entries here is the order of the output.
// Optional fields without a value are left out instead of being written as null.
template <typename T>
nlohmann::ordered_json arrayOf(const std::vector<T>& values) {
    // Starting from an explicit array makes an empty vector come out as [] and not as null.
    auto array = nlohmann::ordered_json::array();
    for (const auto& value : values) {
        // The branch not taken is discarded at compile time, so numbers need no toJson overload.
        // Any other element type, strings included, does need one.
        if constexpr (std::is_arithmetic_v<T>) {
            array.push_back(value);
        } else {
            array.push_back(toJson(value));
        }
    }
    return array;
}
}  // namespace

nlohmann::ordered_json toJson(const ITunesDBTopLevelSection& v) {
    // The library reads a braced list as an object when each entry is a pair starting with a
    // string. An entry that breaks this pattern would turn the whole result into an array.
    return {{"index", v.index},
            {"offset", v.offset},
            {"chunkType", v.chunkType},
            {"headerLength", v.headerLength},
            {"totalLength", v.totalLength},
            {"datasetTypeRaw", v.datasetTypeRaw},
            {"opaquePayloadBytes", v.opaquePayloadBytes}};
}

// The child count is written from its own field, not taken from the length of the section array,
// so a difference between the two stays visible in the output.
nlohmann::ordered_json toJson(const ITunesDBValidatedFormatStructure& v) {
    return {{"rootChunkType", v.rootChunkType},
            {"rootHeaderLength", v.rootHeaderLength},
            {"rootTotalLength", v.rootTotalLength},
            {"databaseVersion", v.databaseVersion},
            {"topLevelChildCount", v.topLevelChildCount},
            {"topLevelSections", arrayOf(v.topLevelSections)}};
}

nlohmann::ordered_json toJson(const ITunesDBOpaqueFormatContent& v) {
    return {
        {"nestedPayloadBytesInsideTopLevelSections", v.nestedPayloadBytesInsideTopLevelSections},
        {"trailingBytesInsideRootAfterEnumeratedChildren",
         v.trailingBytesInsideRootAfterEnumeratedChildren},
        {"trailingBytesAfterRoot", v.trailingBytesAfterRoot}};
}

// Both counts are written beside countsMatch, which is copied from the record and not worked out
// again here.
nlohmann::ordered_json toJson(const ITunesDBValidatedDatasetType1Summary& v) {
    return {{"topLevelSectionIndex", v.topLevelSectionIndex},
            {"topLevelSectionOffset", v.topLevelSectionOffset},
            {"datasetTypeRaw", v.datasetTypeRaw},
            {"nestedChunkType", v.nestedChunkType},
            {"nestedHeaderLength", v.nestedHeaderLength},
            {"mhltDeclaredSongCount", v.mhltDeclaredSongCount},
            {"mhitDirectChildCount", v.mhitDirectChildCount},
            {"countsMatch", v.countsMatch},
            {"opaqueBytesAfterNestedHeader", v.opaqueBytesAfterNestedHeader}};
}

// Same layout as the type 1 form, but the two count keys carry the mhlp and mhyp names, so code
// reading the JSON cannot share one set of keys for both.
nlohmann::ordered_json toJson(const ITunesDBValidatedDatasetType2Summary& v) {
    return {{"topLevelSectionIndex", v.topLevelSectionIndex},
            {"topLevelSectionOffset", v.topLevelSectionOffset},
            {"datasetTypeRaw", v.datasetTypeRaw},
            {"nestedChunkType", v.nestedChunkType},
            {"nestedHeaderLength", v.nestedHeaderLength},
            {"mhlpDeclaredPlaylistCount", v.mhlpDeclaredPlaylistCount},
            {"mhypDirectChildCount", v.mhypDirectChildCount},
            {"countsMatch", v.countsMatch},
            {"opaqueBytesAfterNestedHeader", v.opaqueBytesAfterNestedHeader}};
}

// Unlike types 1 and 2 this form has a declared count but no child count and no countsMatch key,
// so a reader must not expect them.
nlohmann::ordered_json toJson(const ITunesDBValidatedDatasetType3Summary& v) {
    return {{"topLevelSectionIndex", v.topLevelSectionIndex},
            {"topLevelSectionOffset", v.topLevelSectionOffset},
            {"datasetTypeRaw", v.datasetTypeRaw},
            {"nestedChunkType", v.nestedChunkType},
            {"nestedHeaderLength", v.nestedHeaderLength},
            {"mhlpDeclaredPlaylistCount", v.mhlpDeclaredPlaylistCount},
            {"opaqueBytesAfterNestedHeader", v.opaqueBytesAfterNestedHeader}};
}

nlohmann::ordered_json toJson(const ITunesDBValidatedDatasetType4MHIAMHODTypeSummary& v) {
    return {
        {"mhodIndex", v.mhodIndex}, {"mhodOffset", v.mhodOffset}, {"mhodTypeRaw", v.mhodTypeRaw}};
}

// The match flag is called countsMatchStrings here, not countsMatch as in the dataset summaries.
nlohmann::ordered_json toJson(const ITunesDBValidatedDatasetType4MHIAStringCountSummary& v) {
    return {{"mhiaIndex", v.mhiaIndex},
            {"mhiaOffset", v.mhiaOffset},
            {"mhiaDeclaredStringCount", v.mhiaDeclaredStringCount},
            {"mhodDirectChildCount", v.mhodDirectChildCount},
            {"countsMatchStrings", v.countsMatchStrings},
            {"mhodTypeSummaries", arrayOf(v.mhodTypeSummaries)}};
}

// One object for each entry; the caller's vector sets their order, and entries with the same raw
// type are not merged.
nlohmann::ordered_json toJson(const ITunesDBValidatedDatasetType4RawTypeFrequencySummary& v) {
    return {{"mhodTypeRaw", v.mhodTypeRaw}, {"frequency", v.frequency}};
}

// Four fixed counters, for zero to three strings; each is written even when it is 0.
nlohmann::ordered_json toJson(
    const ITunesDBValidatedDatasetType4MHIADeclaredStringCountShapeSummary& v) {
    return {{"zeroStringMHIACount", v.zeroStringMHIACount},
            {"oneStringMHIACount", v.oneStringMHIACount},
            {"twoStringMHIACount", v.twoStringMHIACount},
            {"threeStringMHIACount", v.threeStringMHIACount}};
}

nlohmann::ordered_json toJson(const ITunesDBValidatedDatasetType4MHIARawTypeSequenceSummary& v) {
    return {{"mhiaIndex", v.mhiaIndex},
            {"mhiaOffset", v.mhiaOffset},
            {"rawTypeSequence", arrayOf(v.rawTypeSequence)}};
}

// The shape summary is a single record and goes through toJson, while the two lists around it go
// through arrayOf.
nlohmann::ordered_json toJson(const ITunesDBValidatedDatasetType4DiagnosticStructuralReport& v) {
    return {{"validatedPath", v.validatedPath},
            {"rawTypeFrequencySummaries", arrayOf(v.rawTypeFrequencySummaries)},
            {"declaredStringCountShapeSummary", toJson(v.declaredStringCountShapeSummary)},
            {"mhiaRawTypeSequenceSummaries", arrayOf(v.mhiaRawTypeSequenceSummaries)}};
}

// The deepest of the dataset forms: each string count summary holds its own array of type
// summaries, and the diagnostic report adds further arrays beside them.
nlohmann::ordered_json toJson(const ITunesDBValidatedDatasetType4Summary& v) {
    return {{"topLevelSectionIndex", v.topLevelSectionIndex},
            {"topLevelSectionOffset", v.topLevelSectionOffset},
            {"datasetTypeRaw", v.datasetTypeRaw},
            {"nestedChunkType", v.nestedChunkType},
            {"nestedHeaderLength", v.nestedHeaderLength},
            {"mhlaDeclaredAlbumItemCount", v.mhlaDeclaredAlbumItemCount},
            {"mhiaDirectChildCount", v.mhiaDirectChildCount},
            {"diagnosticStructuralReport", toJson(v.diagnosticStructuralReport)},
            {"mhiaStringCountSummaries", arrayOf(v.mhiaStringCountSummaries)},
            {"countsMatch", v.countsMatch},
            {"opaqueBytesAfterNestedHeader", v.opaqueBytesAfterNestedHeader}};
}

// Each dataset type has its definition followed by its list. A type with no summaries still gets
// its key, with an empty array.
nlohmann::ordered_json toJson(const ITunesDBValidatedNestedFormat& v) {
    return {{"datasetType1SectionDefinition", v.datasetType1SectionDefinition},
            {"datasetType1Summaries", arrayOf(v.datasetType1Summaries)},
            {"datasetType2SectionDefinition", v.datasetType2SectionDefinition},
            {"datasetType2Summaries", arrayOf(v.datasetType2Summaries)},
            {"datasetType3SectionDefinition", v.datasetType3SectionDefinition},
            {"datasetType3Summaries", arrayOf(v.datasetType3Summaries)},
            {"datasetType4SectionDefinition", v.datasetType4SectionDefinition},
            {"datasetType4Summaries", arrayOf(v.datasetType4Summaries)}};
}

nlohmann::ordered_json toJson(const ITunesDBFormatStructureSummary& v) {
    // Built in steps instead of one braced return, because validatedNested may be missing and a
    // braced list cannot skip an entry.
    nlohmann::ordered_json json = {{"primaryReferenceURL", v.primaryReferenceURL},
                                   {"firstLevelSectionDefinition", v.firstLevelSectionDefinition},
                                   {"fileSizeBytes", v.fileSizeBytes},
                                   {"validated", toJson(v.validated)}};
    // Tested before it is dereferenced; without a value the key is absent.
    if (v.validatedNested) json["validatedNested"] = toJson(*v.validatedNested);
    // Added after the optional part so that opaque stays the last key whether or not
    // validatedNested is there.
    json["opaque"] = toJson(v.opaque);
    return json;
}

nlohmann::ordered_json toJson(const ITunesDBPlaylistStructureItemReport& v) {
    nlohmann::ordered_json json = {{"index", v.index},
                                   {"trackId", v.trackId},
                                   {"trackIdResolves", v.trackIdResolves},
                                   {"isDuplicateTrackReference", v.isDuplicateTrackReference},
                                   {"trackOccurrenceIndex", v.trackOccurrenceIndex}};
    // The test is for presence, not for the number, so a stored position of 0 is still written.
    if (v.storedPosition) json["storedPosition"] = *v.storedPosition;
    return json;
}

nlohmann::ordered_json toJson(const ITunesDBPlaylistStructurePlaylistReport& v) {
    // Starts out as null and becomes an object with the first keyed assignment.
    nlohmann::ordered_json json;
    json["index"] = v.index;
    // A name that is present but empty is still written, which keeps it apart from a playlist with
    // no name.
    if (v.name) json["name"] = *v.name;
    if (v.persistentPlaylistId) json["persistentPlaylistId"] = *v.persistentPlaylistId;
    // Checks that a value exists, not that it is true: a known false is written as false, and an
    // unknown one leaves the key out. The same holds for isPodcastsPlaylist and
    // positionsSequential.
    if (v.isMasterPlaylist) json["isMasterPlaylist"] = *v.isMasterPlaylist;
    if (v.isPodcastsPlaylist) json["isPodcastsPlaylist"] = *v.isPodcastsPlaylist;
    json["declaredDataObjectCount"] = v.declaredDataObjectCount;
    json["actualLeadingDataObjectCount"] = v.actualLeadingDataObjectCount;
    json["declaredPlaylistItemCount"] = v.declaredPlaylistItemCount;
    json["actualPlaylistItemCount"] = v.actualPlaylistItemCount;
    json["resolvedTrackIdCount"] = v.resolvedTrackIdCount;
    json["unresolvedTrackIdCount"] = v.unresolvedTrackIdCount;
    json["allTrackIdsResolve"] = v.allTrackIdsResolve;
    json["hasDuplicateTrackReferences"] = v.hasDuplicateTrackReferences;
    json["duplicateTrackReferenceCount"] = v.duplicateTrackReferenceCount;
    json["storedOrderEntryCount"] = v.storedOrderEntryCount;
    json["hasStoredOrderForAllItems"] = v.hasStoredOrderForAllItems;
    if (v.positionsSequential) json["positionsSequential"] = *v.positionsSequential;
    json["smartPlaylistInfoPresent"] = v.smartPlaylistInfoPresent;
    json["smartPlaylistRulesPresent"] = v.smartPlaylistRulesPresent;
    // Created as an array up front so that a playlist without items gives [] here.
    auto items = nlohmann::ordered_json::array();
    for (const auto& item : v.items) items.push_back(toJson(item));
    // Set last, so the long item list follows the summary fields. The local array is not used
    // again after the move.
    json["items"] = std::move(items);
    return json;
}

nlohmann::ordered_json toJson(const ITunesDBPlaylistTrackListReport& v) {
    return {{"declaredSongCount", v.declaredSongCount},
            {"actualTrackCount", v.actualTrackCount},
            {"countsMatch", v.countsMatch}};
}

nlohmann::ordered_json toJson(const ITunesDBPlaylistListReport& v) {
    auto playlists = nlohmann::ordered_json::array();
    // Keeps the order of the record's vector, and each call brings in that playlist's items too.
    for (const auto& playlist : v.playlists) playlists.push_back(toJson(playlist));
    // The declared and actual counts come from the record; neither is taken from the array just
    // built.
    return {{"declaredPlaylistCount", v.declaredPlaylistCount},
            {"actualPlaylistCount", v.actualPlaylistCount},
            {"countsMatch", v.countsMatch},
            {"playlists", std::move(playlists)}};
}

// Top of the playlist report: playlistList leads down to the playlists and their items. The two
// dataset type fields are handed over as they are, so the JSON library itself must be able to
// convert them.
nlohmann::ordered_json toJson(const ITunesDBPlaylistStructureReport& v) {
    return {{"dbVersion", v.dbVersion},
            {"datasetTypesPresent", v.datasetTypesPresent},
            {"playlistDatasetTypesObserved", v.playlistDatasetTypesObserved},
            {"trackList", toJson(v.trackList)},
            {"playlistList", toJson(v.playlistList)}};
}

}  // namespace lumenor
