// The root and top-level structure probe of an iTunesDB, with the nested summaries of the dataset
// sections of types 1 to 4. The probe validates the root mhbd, enumerates its mhsd children and
// walks the first nested level of each known dataset; the track and playlist walkers take their
// sections from its summary instead of walking the root again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/itunesdb/chunk_reader.hpp"

namespace lumenor {

// One mhsd child of the root, kept as plain numbers and a tag. It holds no view of the file, so it
// means something only together with the buffer it was read from; functions that take a section
// take that buffer beside it.
struct ITunesDBTopLevelSection {
    std::int64_t index = 0;
    std::int64_t offset = 0;
    std::string chunkType;
    std::int64_t headerLength = 0;
    std::int64_t totalLength = 0;
    // The number that selects the walker: walk::forEachTrackRecord takes the sections where this
    // is 1 and passes over the others. It is a raw integer rather than an enum, so a type outside
    // 1 to 4 can still be held.
    std::int64_t datasetTypeRaw = 0;
    std::int64_t opaquePayloadBytes = 0;
    // Defaulted, so a member added later takes part in equality without any edit here. The
    // summaries below rely on the same rule down through their nested vectors.
    bool operator==(const ITunesDBTopLevelSection&) const = default;
};

struct ITunesDBValidatedFormatStructure {
    std::string rootChunkType;
    std::int64_t rootHeaderLength = 0;
    std::int64_t rootTotalLength = 0;
    std::int64_t databaseVersion = 0;
    std::int64_t topLevelChildCount = 0;
    // Order matters here: the track walk goes through this vector from front to back, so its order
    // becomes the order of the tracks.
    std::vector<ITunesDBTopLevelSection> topLevelSections;
    bool operator==(const ITunesDBValidatedFormatStructure&) const = default;
};

struct ITunesDBOpaqueFormatContent {
    std::int64_t nestedPayloadBytesInsideTopLevelSections = 0;
    std::int64_t trailingBytesInsideRootAfterEnumeratedChildren = 0;
    std::int64_t trailingBytesAfterRoot = 0;
    bool operator==(const ITunesDBOpaqueFormatContent&) const = default;
};

// The declared count, the counted children and countsMatch are separate members that nothing in
// the struct ties together. Code that changes one of the counts has to set the flag again itself.
struct ITunesDBValidatedDatasetType1Summary {
    std::int64_t topLevelSectionIndex = 0;
    std::int64_t topLevelSectionOffset = 0;
    std::int64_t datasetTypeRaw = 0;
    std::string nestedChunkType;
    std::int64_t nestedHeaderLength = 0;
    std::int64_t mhltDeclaredSongCount = 0;
    std::int64_t mhitDirectChildCount = 0;
    // Starts false, so a default summary with 0 declared and 0 counted still says "no match" until
    // the flag is set.
    bool countsMatch = false;
    std::int64_t opaqueBytesAfterNestedHeader = 0;
    bool operator==(const ITunesDBValidatedDatasetType1Summary&) const = default;
};

// The same shape as the type 1 summary, with playlists (mhyp under mhlp) in place of songs. The
// two stay distinct types, so one cannot be passed for the other.
struct ITunesDBValidatedDatasetType2Summary {
    std::int64_t topLevelSectionIndex = 0;
    std::int64_t topLevelSectionOffset = 0;
    std::int64_t datasetTypeRaw = 0;
    std::string nestedChunkType;
    std::int64_t nestedHeaderLength = 0;
    std::int64_t mhlpDeclaredPlaylistCount = 0;
    std::int64_t mhypDirectChildCount = 0;
    bool countsMatch = false;
    std::int64_t opaqueBytesAfterNestedHeader = 0;
    bool operator==(const ITunesDBValidatedDatasetType2Summary&) const = default;
};

// Carries the declared count alone. With no counted children and no match flag, a reader of this
// summary cannot tell whether the declared number agrees with the section's contents.
struct ITunesDBValidatedDatasetType3Summary {
    std::int64_t topLevelSectionIndex = 0;
    std::int64_t topLevelSectionOffset = 0;
    std::int64_t datasetTypeRaw = 0;
    std::string nestedChunkType;
    std::int64_t nestedHeaderLength = 0;
    std::int64_t mhlpDeclaredPlaylistCount = 0;
    std::int64_t opaqueBytesAfterNestedHeader = 0;
    bool operator==(const ITunesDBValidatedDatasetType3Summary&) const = default;
};

struct ITunesDBValidatedDatasetType4MHIAMHODTypeSummary {
    std::int64_t mhodIndex = 0;
    std::int64_t mhodOffset = 0;
    std::int64_t mhodTypeRaw = 0;
    bool operator==(const ITunesDBValidatedDatasetType4MHIAMHODTypeSummary&) const = default;
};

// Summary of one mhia. The types of its mhod children are kept one by one, in the element type
// summarizeMHODChildren returns, so buildDatasetType4DiagnosticReport can work from these
// summaries without the buffer.
struct ITunesDBValidatedDatasetType4MHIAStringCountSummary {
    std::int64_t mhiaIndex = 0;
    std::int64_t mhiaOffset = 0;
    std::int64_t mhiaDeclaredStringCount = 0;
    std::int64_t mhodDirectChildCount = 0;
    bool countsMatchStrings = false;
    std::vector<ITunesDBValidatedDatasetType4MHIAMHODTypeSummary> mhodTypeSummaries;
    bool operator==(const ITunesDBValidatedDatasetType4MHIAStringCountSummary&) const = default;
};

// Pairs held in a vector rather than a map, so the order of the pairs counts when two reports are
// compared.
struct ITunesDBValidatedDatasetType4RawTypeFrequencySummary {
    std::int64_t mhodTypeRaw = 0;
    std::int64_t frequency = 0;
    bool operator==(const ITunesDBValidatedDatasetType4RawTypeFrequencySummary&) const = default;
};

// There are buckets for zero to three declared strings only. An mhia declaring four has no bucket
// here, so the four numbers need not add up to the number of mhia chunks.
struct ITunesDBValidatedDatasetType4MHIADeclaredStringCountShapeSummary {
    std::int64_t zeroStringMHIACount = 0;
    std::int64_t oneStringMHIACount = 0;
    std::int64_t twoStringMHIACount = 0;
    std::int64_t threeStringMHIACount = 0;
    bool operator==(const ITunesDBValidatedDatasetType4MHIADeclaredStringCountShapeSummary&) const =
        default;
};

// Keeps order and repeats, which the frequency table loses: the sequences 1, 2, 1 and 1, 1, 2 give
// equal frequencies but differ here.
struct ITunesDBValidatedDatasetType4MHIARawTypeSequenceSummary {
    std::int64_t mhiaIndex = 0;
    std::int64_t mhiaOffset = 0;
    std::vector<std::int64_t> rawTypeSequence;
    bool operator==(const ITunesDBValidatedDatasetType4MHIARawTypeSequenceSummary&) const = default;
};

struct ITunesDBValidatedDatasetType4DiagnosticStructuralReport {
    std::string validatedPath;
    std::vector<ITunesDBValidatedDatasetType4RawTypeFrequencySummary> rawTypeFrequencySummaries;
    ITunesDBValidatedDatasetType4MHIADeclaredStringCountShapeSummary
        declaredStringCountShapeSummary;
    std::vector<ITunesDBValidatedDatasetType4MHIARawTypeSequenceSummary>
        mhiaRawTypeSequenceSummaries;
    bool operator==(const ITunesDBValidatedDatasetType4DiagnosticStructuralReport&) const = default;
};

struct ITunesDBValidatedDatasetType4Summary {
    std::int64_t topLevelSectionIndex = 0;
    std::int64_t topLevelSectionOffset = 0;
    std::int64_t datasetTypeRaw = 0;
    std::string nestedChunkType;
    std::int64_t nestedHeaderLength = 0;
    std::int64_t mhlaDeclaredAlbumItemCount = 0;
    std::int64_t mhiaDirectChildCount = 0;
    // Left out under ProbeDetail::forCatalog. Equality includes it, so a full and a forCatalog
    // summary of the same bytes can compare unequal although the structure checked is the same.
    ITunesDBValidatedDatasetType4DiagnosticStructuralReport diagnosticStructuralReport;
    std::vector<ITunesDBValidatedDatasetType4MHIAStringCountSummary> mhiaStringCountSummaries;
    bool countsMatch = false;
    std::int64_t opaqueBytesAfterNestedHeader = 0;
    bool operator==(const ITunesDBValidatedDatasetType4Summary&) const = default;
};

// One vector per dataset type, because a file may hold several sections of the same type. Each
// summary carries its section's index and offset, which lead back to the entry in
// topLevelSections.
struct ITunesDBValidatedNestedFormat {
    std::string datasetType1SectionDefinition;
    std::vector<ITunesDBValidatedDatasetType1Summary> datasetType1Summaries;
    std::string datasetType2SectionDefinition;
    std::vector<ITunesDBValidatedDatasetType2Summary> datasetType2Summaries;
    std::string datasetType3SectionDefinition;
    std::vector<ITunesDBValidatedDatasetType3Summary> datasetType3Summaries;
    std::string datasetType4SectionDefinition;
    std::vector<ITunesDBValidatedDatasetType4Summary> datasetType4Summaries;
    bool operator==(const ITunesDBValidatedNestedFormat&) const = default;
};

struct ITunesDBFormatStructureSummary {
    std::string primaryReferenceURL;
    std::string firstLevelSectionDefinition;
    std::int64_t fileSizeBytes = 0;
    ITunesDBValidatedFormatStructure validated;
    // Optional, and the track walk does not need it: walk::forEachTrackRecord uses only
    // validated.topLevelSections and opens each list header again itself.
    std::optional<ITunesDBValidatedNestedFormat> validatedNested;
    ITunesDBOpaqueFormatContent opaque;
    bool operator==(const ITunesDBFormatStructureSummary&) const = default;
};

namespace itunesdb_text {
// A public page documenting the iTunesDB format.
extern const std::string_view primaryReferenceURL;
extern const std::string_view firstLevelSectionDefinition;
extern const std::string_view datasetType1SectionDefinition;
extern const std::string_view datasetType2SectionDefinition;
extern const std::string_view datasetType3SectionDefinition;
extern const std::string_view datasetType4SectionDefinition;
extern const std::string_view datasetType4ValidatedPath;
}  // namespace itunesdb_text

// How much a probe describes: everything (the analysis a person or a test reads), or only what a
// catalog read needs, leaving out the album list's diagnostic report (type frequencies and
// sequences), which validates nothing. Both check exactly the same structure.
enum class ProbeDetail { full, forCatalog };

// Validates the root and its declared mhsd children, then the nested level of every section of
// dataset types 1 to 4. The first fault, in the documented order of checks, is the result.
[[nodiscard]] ProbeResult<ITunesDBFormatStructureSummary> probeITunesDBStructure(
    ByteView buffer, ProbeDetail detail = ProbeDetail::full);

// Works from sections already enumerated instead of walking the root. They have to come from the
// same buffer, since their offsets and lengths say where the nested chunks are looked for.
[[nodiscard]] ProbeResult<ITunesDBValidatedNestedFormat> validateNestedFormat(
    ByteView buffer, const std::vector<ITunesDBTopLevelSection>& sections,
    ProbeDetail detail = ProbeDetail::full);

[[nodiscard]] ProbeResult<ITunesDBValidatedDatasetType4Summary> summarizeDatasetType4Section(
    ByteView buffer, const ITunesDBTopLevelSection& section,
    ProbeDetail detail = ProbeDetail::full);
// The region is given as a start and a length, whereas walk::openChild takes an end offset. A
// caller that holds an end has to subtract the start first.
[[nodiscard]] ProbeResult<std::vector<ITunesDBValidatedDatasetType4MHIAStringCountSummary>>
summarizeMHIAChildren(ByteView buffer, const ITunesDBTopLevelSection& section,
                      std::int64_t payloadStart, std::int64_t payloadLength);
[[nodiscard]] ProbeResult<std::vector<ITunesDBValidatedDatasetType4MHIAMHODTypeSummary>>
summarizeMHODChildren(ByteView buffer, const ITunesDBTopLevelSection& section,
                      std::int64_t streamStart, std::int64_t streamLength);
// Takes neither the buffer nor a ProbeResult: the report is derived from the summaries alone, so
// it has no way to report a fault in the file.
ITunesDBValidatedDatasetType4DiagnosticStructuralReport buildDatasetType4DiagnosticReport(
    const std::vector<ITunesDBValidatedDatasetType4MHIAStringCountSummary>& mhias);

}  // namespace lumenor
