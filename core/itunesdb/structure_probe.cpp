// The structure probe and the nested dataset summaries.
#include "core/itunesdb/structure_probe.hpp"

#include <algorithm>
#include <map>

#include "core/itunesdb/walk.hpp"

namespace lumenor {

namespace itunesdb_text {
// The strings in this namespace are output, not internal notes: the probe copies them into its
// result, so editing one changes what callers receive.
const std::string_view primaryReferenceURL = "https://web.archive.org/web/2/ipodlinux.org/ITunesDB";
const std::string_view firstLevelSectionDefinition =
    "Direct MHSD children of the root MHBD object only.";
// This text states the rules the code follows: openList reads the declared count at +8, and
// countDirectChildren supplies the other figure. Change the walk and this wording together.
const std::string_view datasetType1SectionDefinition =
    "Only mhsd(dataset_type=1) sections whose payload begins with mhlt are summarized; "
    "mhltDeclaredSongCount comes from mhlt header offset +8; mhitDirectChildCount is a structural "
    "count of direct mhit children from immediately after the mhlt header to the end of the "
    "enclosing mhsd payload; countsMatch means only equality of those two bounded facts.";
const std::string_view datasetType2SectionDefinition =
    "Only mhsd(dataset_type=2) sections whose payload begins with mhlp are summarized; "
    "mhlpDeclaredPlaylistCount comes from mhlp header offset +8; mhypDirectChildCount is a "
    "structural count of direct mhyp children from immediately after the mhlp header to the end "
    "of the enclosing mhsd payload; countsMatch means only equality between "
    "mhlpDeclaredPlaylistCount and mhypDirectChildCount. This slice does not validate playlist "
    "contents, titles, membership, or higher-level playlist correctness.";
// The type-3 loop in validateNestedFormat keeps to this limit: it opens the mhlp header and stops
// there, so it has no child count to compare.
const std::string_view datasetType3SectionDefinition =
    "Only mhsd(dataset_type=3) sections whose payload begins with mhlp are summarized; "
    "mhlpDeclaredPlaylistCount comes from mhlp header offset +8. This slice does not validate "
    "nested mhyp or mhip entry count.";
// Much of this text describes summarizeMHIAChildren and summarizeMHODChildren: declared counts are
// compared with what was found but do not steer the loops, and a mismatch is returned as data
// while a broken layout ends the probe.
const std::string_view datasetType4SectionDefinition =
    "Only top-level mhsd(dataset_type=4) sections whose payload begins with mhla are summarized; "
    "mhlaDeclaredAlbumItemCount comes from mhla header offset +8; mhiaDirectChildCount is a "
    "structural count of direct mhia children from immediately after the mhla header to the end "
    "of the enclosing mhsd payload; mhiaDeclaredStringCount is read from each direct mhia header "
    "at offset +12; direct child mhod chunks are traversed only within each enclosing mhia "
    "payload using child totalLength; mhodDirectChildCount is the count of those direct mhod "
    "children already structurally traversed; mhodTypeRaw is read from each direct mhod header "
    "at offset +12; countsMatch means only equality between mhlaDeclaredAlbumItemCount and "
    "mhiaDirectChildCount; countsMatchStrings means only equality between "
    "mhiaDeclaredStringCount and mhodDirectChildCount, and does not validate string contents, "
    "encoding, or semantic meaning. A mismatch between mhiaDeclaredStringCount and "
    "mhodDirectChildCount is reported as a bounded structural inconsistency, not as a command "
    "failure; only malformed or truncated child layout remains fail-closed. Any additive "
    "diagnostic report for this slice remains limited to raw structural observations under "
    "mhsd(dataset_type=4) -> mhla -> direct mhia -> direct mhod and must not assign semantic "
    "labels to mhodTypeRaw values. This slice does not use mhia declared child counts as "
    "traversal authority, does not parse child mhod payloads, and does not validate album "
    "titles, album artists, podcast URLs, TV show fields, track-to-album relationships, or "
    "broader catalog correctness.";
// Copied only into the diagnostic report, so it appears in results built with ProbeDetail::full.
const std::string_view datasetType4ValidatedPath =
    "mhsd(dataset_type=4) -> mhla -> direct mhia -> direct mhod";
}  // namespace itunesdb_text

namespace walk {

// Opens the list chunk at the start of a section's payload and works out the bounds its children
// must stay within. For a section at offset 100 with a 96-byte header and 500 bytes in total,
// start is 196, available is 404 and end is 600. The section's own lengths are taken as given, so
// they should already have been checked, as probeITunesDBStructure does.
ProbeResult<ListHeader> openList(ByteView buffer, const ITunesDBTopLevelSection& section,
                                 std::string_view expectedTag, Place place) {
    ListHeader list;
    list.start = section.offset + section.headerLength;
    list.available = section.totalLength - section.headerLength;
    list.end = section.offset + section.totalLength;
    // Twelve bytes cover the tag, the header length at +4 and the count at +8. This tests the
    // section's payload, while the requireRange call below tests the buffer itself; both must pass
    // before the fields are read.
    if (list.available < 12) {
        return fail(ITunesDBFormatProbeError::TruncatedNestedChunk{
            place.sectionIndex, place.datasetTypeRaw, list.start, list.available, 12});
    }
    if (auto range = requireRange(buffer, list.start, 12); !range) return Failure(range.error());
    if (!chunk::tagIs(buffer, list.start, expectedTag)) {
        return fail(ITunesDBFormatProbeError::InvalidNestedChunkType{
            place.sectionIndex, place.datasetTypeRaw, std::string(expectedTag),
            chunk::tagText(buffer, list.start)});
    }
    list.headerLength = chunk::u32At(buffer, list.start + 4);
    list.declaredCount = chunk::u32At(buffer, list.start + 8);
    // A header shorter than 12 would place the first child on top of the fields just read, and one
    // longer than the payload would start it past the section. A header that exactly fills the
    // payload is accepted and leaves an empty list.
    if (list.headerLength < 12 || list.headerLength > list.available) {
        return fail(ITunesDBFormatProbeError::InvalidNestedChunkLayout{
            place.sectionIndex, place.datasetTypeRaw, std::string(expectedTag), list.start,
            list.headerLength, list.available});
    }
    return list;
}

// The failure builders here only package positions and lengths with the place, so that a nested
// fault names the section index and dataset type it came from.
Failure truncatedChild(std::int64_t cursor, std::int64_t remaining, std::int64_t minimumBytes,
                       Place place) {
    return fail(ITunesDBFormatProbeError::TruncatedNestedChildChunk{
        place.sectionIndex, place.datasetTypeRaw, cursor, remaining, minimumBytes});
}

// Carries both the expected tag and the text found at cursor, so the two can be compared in the
// error.
Failure wrongChildTag(ByteView buffer, std::int64_t cursor, std::string_view expectedTag,
                      Place place) {
    return fail(ITunesDBFormatProbeError::InvalidNestedChildChunkType{
        place.sectionIndex, place.datasetTypeRaw, std::string(expectedTag),
        chunk::tagText(buffer, cursor)});
}

// Unlike wrongChildTag, this reports the tag read from the buffer, not an expected one. The header
// length, total length and remaining bytes must already be set in child.
Failure badChildLayout(ByteView buffer, std::int64_t cursor, const Child& child, Place place) {
    return fail(ITunesDBFormatProbeError::InvalidNestedChildChunkLayout{
        place.sectionIndex, place.datasetTypeRaw, chunk::tagText(buffer, cursor), cursor,
        child.headerLength, child.totalLength, child.remaining});
}

}  // namespace walk

namespace {

using walk::fail;
using walk::Failure;

// Counts the direct children of a type-1 or type-2 list: only their layout is checked.
ProbeResult<std::int64_t> countDirectChildren(ByteView buffer, const walk::ListHeader& list,
                                              std::string_view childTag, walk::Place place) {
    // The count comes from stepping over children by their total length; the list's declared count
    // plays no part, so the caller can compare the two. A list with nothing after its header
    // yields 0 without opening a child.
    std::int64_t count = 0;
    std::int64_t cursor = list.start + list.headerLength;
    while (cursor < list.end) {
        auto child = walk::openChild(buffer, cursor, list.end, childTag, 12, 12, place);
        if (!child) return Failure(child.error());
        ++count;
        // A child's total length includes its header, so this lands on the next sibling. The loop
        // relies on that length being above zero to make progress.
        cursor += child->totalLength;
    }
    return count;
}

}  // namespace

// Checks the root header, walks the sections it declares, then hands them to validateNestedFormat
// for the list chunks inside. The first fault at any stage is returned in place of a summary, so a
// caller never gets a partial one. The detail argument is only passed through and does not alter
// the root or section checks.
ProbeResult<ITunesDBFormatStructureSummary> probeITunesDBStructure(ByteView buffer,
                                                                   ProbeDetail detail) {
    using E = ITunesDBFormatProbeError;
    // The size is held as a signed 64-bit value, like the lengths and the cursor, so comparisons
    // do not mix signedness and sums such as cursor + t are not formed in 32 bits.
    const auto size = static_cast<std::int64_t>(buffer.size());
    // The last root field read is the four-byte child count at offset 20, which ends at byte 24.
    if (size < 24) return fail(E::FileTooSmall{size, 24});
    if (!chunk::tagIs(buffer, 0, "mhbd")) {
        return fail(E::InvalidRootChunkType{chunk::tagText(buffer, 0)});
    }
    const std::string rootTag = "mhbd";
    const std::int64_t rootHeaderLength = chunk::u32At(buffer, 4);
    const std::int64_t rootTotalLength = chunk::u32At(buffer, 8);
    const std::int64_t databaseVersion = chunk::u32At(buffer, 16);
    const std::int64_t declaredChildCount = chunk::u32At(buffer, 20);
    // The root header must contain the fields read above, and the total includes the header, so it
    // cannot be smaller.
    if (rootHeaderLength < 24 || rootTotalLength < rootHeaderLength) {
        return fail(E::InvalidChunkLayout{rootTag, 0, rootHeaderLength, rootTotalLength});
    }
    // Only a file shorter than the declared total fails. A longer one is accepted, and the surplus
    // is reported in the opaque figures at the end.
    if (size < rootTotalLength) {
        return fail(E::ChunkExceedsAvailableBytes{rootTag, 0, rootTotalLength, size});
    }

    // From here on cursor is the offset of the next section and nested sums the section payload
    // bytes, without section headers.
    std::int64_t cursor = rootHeaderLength;
    std::int64_t nested = 0;
    std::vector<ITunesDBTopLevelSection> sections;
    // Each section is at least 16 bytes, so the loop ends within rootTotalLength / 16 rounds
    // whatever the declared count says.
    for (std::int64_t index = 0; index < declaredChildCount; ++index) {
        // Sixteen bytes reach the end of the dataset type at +12. The test must come before the
        // tag and field reads; since the root total was found to fit the file, passing it also
        // keeps those reads inside the buffer.
        if (cursor + 16 > rootTotalLength) {
            return fail(E::TruncatedTopLevelSection{index, cursor, rootTotalLength});
        }
        if (!chunk::tagIs(buffer, cursor, "mhsd")) {
            return fail(E::InvalidTopLevelChunkType{index, chunk::tagText(buffer, cursor)});
        }
        const std::string tag = "mhsd";
        const std::int64_t h = chunk::u32At(buffer, cursor + 4);
        const std::int64_t t = chunk::u32At(buffer, cursor + 8);
        const std::int64_t datasetType = chunk::u32At(buffer, cursor + 12);
        // A total of at least the header, itself at least 16, guarantees that cursor moves forward
        // and that the payload length t - h is not negative.
        if (h < 16 || t < h) return fail(E::InvalidChunkLayout{tag, cursor, h, t});
        // With a root total of 1000, a section at 900 claiming 120 bytes would end at 1020, so it
        // fails and the error gives 100 bytes as available. Ending exactly at 1000 is allowed.
        if (cursor + t > rootTotalLength || cursor + t > size) {
            return fail(E::ChunkExceedsAvailableBytes{tag, cursor, t,
                                                      std::min(size, rootTotalLength) - cursor});
        }
        sections.push_back({index, cursor, tag, h, t, datasetType, t - h});
        nested += t - h;
        cursor += t;
    }

    // This has to run before the sections are moved into the summary below, because it reads the
    // same vector.
    auto validatedNested = validateNestedFormat(buffer, sections, detail);
    if (!validatedNested) return Failure(validatedNested.error());

    ITunesDBFormatStructureSummary summary;
    summary.primaryReferenceURL = std::string(itunesdb_text::primaryReferenceURL);
    summary.firstLevelSectionDefinition = std::string(itunesdb_text::firstLevelSectionDefinition);
    summary.fileSizeBytes = size;
    // The braces evaluate left to right, so the section count is taken before the vector is moved.
    // Keep the count ahead of the move if these fields are reordered.
    summary.validated = {rootTag,
                         rootHeaderLength,
                         rootTotalLength,
                         databaseVersion,
                         static_cast<std::int64_t>(sections.size()),
                         std::move(sections)};
    summary.validatedNested = std::move(*validatedNested);
    // The three figures are section payload bytes, bytes left inside the root after the last
    // declared section, and bytes after the root. For an 1100-byte file with a root total of 1000,
    // a 100-byte root header and two sections of 400 and 450 bytes with 96-byte headers, they are
    // 658, 50 and 100.
    summary.opaque = {nested, rootTotalLength - cursor, size - rootTotalLength};
    return summary;
}

// Sections of types other than 1 to 4 are passed over without an error and get no summary here.
// Several sections of one type each get their own entry, in file order.
ProbeResult<ITunesDBValidatedNestedFormat> validateNestedFormat(
    ByteView buffer, const std::vector<ITunesDBTopLevelSection>& sections, ProbeDetail detail) {
    ITunesDBValidatedNestedFormat nested;
    nested.datasetType1SectionDefinition =
        std::string(itunesdb_text::datasetType1SectionDefinition);
    nested.datasetType2SectionDefinition =
        std::string(itunesdb_text::datasetType2SectionDefinition);
    nested.datasetType3SectionDefinition =
        std::string(itunesdb_text::datasetType3SectionDefinition);
    nested.datasetType4SectionDefinition =
        std::string(itunesdb_text::datasetType4SectionDefinition);

    // Every type-1 section first, then type 2, type 3 and type 4: the first fault in that order
    // is the one reported.
    for (const auto& section : sections) {
        if (section.datasetTypeRaw != 1) continue;
        const walk::Place place{section.index, section.datasetTypeRaw};
        auto list = walk::openList(buffer, section, "mhlt", place);
        if (!list) return Failure(list.error());
        auto count = countDirectChildren(buffer, *list, "mhit", place);
        if (!count) return Failure(count.error());
        // A difference between the declared and the found count is recorded as a false match flag
        // and does not fail the probe. The last value is every byte after the list header,
        // children included.
        nested.datasetType1Summaries.push_back(
            {section.index, section.offset, section.datasetTypeRaw, "mhlt", list->headerLength,
             list->declaredCount, *count, list->declaredCount == *count,
             list->available - list->headerLength});
    }
    for (const auto& section : sections) {
        if (section.datasetTypeRaw != 2) continue;
        const walk::Place place{section.index, section.datasetTypeRaw};
        auto list = walk::openList(buffer, section, "mhlp", place);
        if (!list) return Failure(list.error());
        auto count = countDirectChildren(buffer, *list, "mhyp", place);
        if (!count) return Failure(count.error());
        nested.datasetType2Summaries.push_back(
            {section.index, section.offset, section.datasetTypeRaw, "mhlp", list->headerLength,
             list->declaredCount, *count, list->declaredCount == *count,
             list->available - list->headerLength});
    }
    for (const auto& section : sections) {
        if (section.datasetTypeRaw != 3) continue;
        auto list =
            walk::openList(buffer, section, "mhlp", {section.index, section.datasetTypeRaw});
        if (!list) return Failure(list.error());
        // No children are opened for this type, so damage after the list header goes unreported
        // and the entry has no found count or match flag.
        nested.datasetType3Summaries.push_back(
            {section.index, section.offset, section.datasetTypeRaw, "mhlp", list->headerLength,
             list->declaredCount, list->available - list->headerLength});
    }
    for (const auto& section : sections) {
        if (section.datasetTypeRaw != 4) continue;
        auto summary = summarizeDatasetType4Section(buffer, section, detail);
        if (!summary) return Failure(summary.error());
        nested.datasetType4Summaries.push_back(std::move(*summary));
    }
    return nested;
}

// Combines the mhla header with the walk over its mhia children. Both counts and the match flag
// are filled at either detail level; full only adds the diagnostic report.
ProbeResult<ITunesDBValidatedDatasetType4Summary> summarizeDatasetType4Section(
    ByteView buffer, const ITunesDBTopLevelSection& section, ProbeDetail detail) {
    auto list = walk::openList(buffer, section, "mhla", {section.index, section.datasetTypeRaw});
    if (!list) return Failure(list.error());
    auto mhias = summarizeMHIAChildren(buffer, section, list->start + list->headerLength,
                                       list->available - list->headerLength);
    if (!mhias) return Failure(mhias.error());

    ITunesDBValidatedDatasetType4Summary summary;
    summary.topLevelSectionIndex = section.index;
    summary.topLevelSectionOffset = section.offset;
    summary.datasetTypeRaw = section.datasetTypeRaw;
    summary.nestedChunkType = "mhla";
    summary.nestedHeaderLength = list->headerLength;
    summary.mhlaDeclaredAlbumItemCount = list->declaredCount;
    summary.mhiaDirectChildCount = static_cast<std::int64_t>(mhias->size());
    // The report reads the mhia entries, so it must be built before they are moved into the
    // summary just below.
    if (detail == ProbeDetail::full) {
        summary.diagnosticStructuralReport = buildDatasetType4DiagnosticReport(*mhias);
    }
    summary.mhiaStringCountSummaries = std::move(*mhias);
    summary.countsMatch = summary.mhlaDeclaredAlbumItemCount == summary.mhiaDirectChildCount;
    summary.opaqueBytesAfterNestedHeader = list->available - list->headerLength;
    return summary;
}

// Walks the mhia children and, inside each, its mhod children. A fault in an inner stream discards
// the entries gathered so far and fails the whole section.
ProbeResult<std::vector<ITunesDBValidatedDatasetType4MHIAStringCountSummary>> summarizeMHIAChildren(
    ByteView buffer, const ITunesDBTopLevelSection& section, std::int64_t payloadStart,
    std::int64_t payloadLength) {
    const walk::Place place{section.index, section.datasetTypeRaw};
    std::vector<ITunesDBValidatedDatasetType4MHIAStringCountSummary> mhias;
    const std::int64_t end = payloadStart + payloadLength;
    std::int64_t cursor = payloadStart;
    while (cursor < end) {
        // The minimum is 16 here, against 12 for the type-1 and type-2 lists, because the field at
        // +12 is read as well.
        auto child = walk::openChild(buffer, cursor, end, "mhia", 16, 16, place);
        if (!child) return Failure(child.error());
        const std::int64_t declaredStrings = chunk::u32At(buffer, cursor + 12);
        // The inner walk gets only this child's payload: for one at 1000 with a 60-byte header and
        // 200 bytes in total, that is 140 bytes from 1060. Its mhods therefore cannot be counted
        // against a neighbour.
        auto mhods = summarizeMHODChildren(buffer, section, cursor + child->headerLength,
                                           child->totalLength - child->headerLength);
        if (!mhods) return Failure(mhods.error());
        const auto found = static_cast<std::int64_t>(mhods->size());
        // The index is the vector's size before the insertion, so it starts at 0 and follows file
        // order. The found count was saved above, before mhods is moved.
        mhias.push_back({static_cast<std::int64_t>(mhias.size()), cursor, declaredStrings, found,
                         declaredStrings == found, std::move(*mhods)});
        cursor += child->totalLength;
    }
    return mhias;
}

// Records the position and raw type of each direct mhod, leaving its payload unread. An empty
// stream succeeds with an empty vector, which matches a declared string count of 0.
ProbeResult<std::vector<ITunesDBValidatedDatasetType4MHIAMHODTypeSummary>> summarizeMHODChildren(
    ByteView buffer, const ITunesDBTopLevelSection& section, std::int64_t streamStart,
    std::int64_t streamLength) {
    const walk::Place place{section.index, section.datasetTypeRaw};
    std::vector<ITunesDBValidatedDatasetType4MHIAMHODTypeSummary> mhods;
    const std::int64_t end = streamStart + streamLength;
    std::int64_t cursor = streamStart;
    while (cursor < end) {
        auto child = walk::openChild(buffer, cursor, end, "mhod", 16, 16, place);
        if (!child) return Failure(child.error());
        mhods.push_back(
            {static_cast<std::int64_t>(mhods.size()), cursor, chunk::u32At(buffer, cursor + 12)});
        cursor += child->totalLength;
    }
    // The loop ends once cursor reaches or passes end, so inequality here means the last child
    // overran the stream. The error carries both bounds and the final cursor.
    if (cursor != end) {
        return fail(ITunesDBFormatProbeError::MhiaMhodChildStreamMisaligned{
            place.sectionIndex, place.datasetTypeRaw, streamStart, end, cursor});
    }
    return mhods;
}

// Derives everything from entries already walked, so it needs no buffer and cannot fail. One pass
// collects each mhia's type sequence, the type totals over all of them, and the tally of declared
// counts.
ITunesDBValidatedDatasetType4DiagnosticStructuralReport buildDatasetType4DiagnosticReport(
    const std::vector<ITunesDBValidatedDatasetType4MHIAStringCountSummary>& mhias) {
    ITunesDBValidatedDatasetType4DiagnosticStructuralReport report;
    report.validatedPath = std::string(itunesdb_text::datasetType4ValidatedPath);
    std::map<std::int64_t, std::int64_t> frequency;
    auto& shape = report.declaredStringCountShapeSummary;
    for (const auto& mhia : mhias) {
        ITunesDBValidatedDatasetType4MHIARawTypeSequenceSummary sequence{
            mhia.mhiaIndex, mhia.mhiaOffset, {}};
        for (const auto& mhod : mhia.mhodTypeSummaries) {
            // A type not seen before starts at 0. Sequences 5, 7 and 5 in two mhias give 5 a total
            // of 2 and 7 a total of 1, while each sequence keeps its own order and repeats.
            ++frequency[mhod.mhodTypeRaw];
            sequence.rawTypeSequence.push_back(mhod.mhodTypeRaw);
        }
        // The tally uses the declared count, not the number of mhods found: an mhia declaring 3
        // but holding 2 goes under three. Declared counts of 4 or more enter no bucket, so the
        // four tallies can add up to less than the number of mhias.
        switch (mhia.mhiaDeclaredStringCount) {
            case 0:
                ++shape.zeroStringMHIACount;
                break;
            case 1:
                ++shape.oneStringMHIACount;
                break;
            case 2:
                ++shape.twoStringMHIACount;
                break;
            case 3:
                ++shape.threeStringMHIACount;
                break;
            default:
                break;
        }
        report.mhiaRawTypeSequenceSummaries.push_back(std::move(sequence));
    }
    // The map iterates in ascending key order, so the frequencies come out sorted by raw type
    // whatever order the file had.
    for (const auto& [type, count] : frequency) {
        report.rawTypeFrequencySummaries.push_back({type, count});
    }
    return report;
}

}  // namespace lumenor
