// Walking steps shared by the structure probe, the track walker and the playlist walker: opening
// a section's list header and stepping over one direct child, with the checks in the order that
// decides which fault a damaged file reports.
#pragma once

#include <string_view>

#include "core/itunesdb/chunk_reader.hpp"
#include "core/itunesdb/structure_probe.hpp"

namespace lumenor::walk {

using Failure = tl::unexpected<ITunesDBFormatProbeError>;

template <typename Case>
Failure fail(Case c) {
    return Failure(ITunesDBFormatProbeError{std::move(c)});
}

// Where errors of a walk say they are.
struct Place {
    std::int64_t sectionIndex;
    std::int64_t datasetTypeRaw;
};

// A section's nested list header (mhlt, mhlp or mhla) and the region after it.
struct ListHeader {
    std::int64_t start = 0;          // offset of the list chunk
    std::int64_t end = 0;            // end of the enclosing section
    std::int64_t available = 0;      // section payload length
    std::int64_t headerLength = 0;   // list header length (u32 at +4)
    std::int64_t declaredCount = 0;  // u32 at +8
};

// Payload shorter than 12 bytes, then the tag, then 12 <= header length <= payload.
[[nodiscard]] ProbeResult<ListHeader> openList(ByteView buffer,
                                               const ITunesDBTopLevelSection& section,
                                               std::string_view expectedTag, Place place);

// One direct child chunk at cursor, whose region ends at end.
struct Child {
    std::int64_t headerLength = 0;
    std::int64_t totalLength = 0;
    std::int64_t remaining = 0;
};

[[gnu::cold]] Failure truncatedChild(std::int64_t cursor, std::int64_t remaining,
                                     std::int64_t minimumBytes, Place place);
[[gnu::cold]] Failure wrongChildTag(ByteView buffer, std::int64_t cursor,
                                    std::string_view expectedTag, Place place);
[[gnu::cold]] Failure badChildLayout(ByteView buffer, std::int64_t cursor, const Child& child,
                                     Place place);

// The header and total length at cursor, and the layout check of a child whose tag has been
// matched already: minimumHeader <= header length <= total length <= remaining.
[[nodiscard]] inline ProbeResult<Child> childLayout(ByteView buffer, std::int64_t cursor,
                                                    std::int64_t remaining,
                                                    std::int64_t minimumHeader, Place place) {
    if (auto range = requireRange(buffer, cursor, 12); !range) return Failure(range.error());
    Child child;
    child.remaining = remaining;
    child.headerLength = chunk::u32At(buffer, cursor + 4);
    child.totalLength = chunk::u32At(buffer, cursor + 8);
    if (child.headerLength < minimumHeader || child.totalLength < child.headerLength ||
        child.totalLength > remaining) {
        return badChildLayout(buffer, cursor, child, place);
    }
    return child;
}

// remaining < minimumBytes fails as truncated, then the tag must be expectedTag, then
// minimumHeader <= header length <= total length <= remaining.
[[nodiscard]] inline ProbeResult<Child> openChild(ByteView buffer, std::int64_t cursor,
                                                  std::int64_t end, std::string_view expectedTag,
                                                  std::int64_t minimumBytes,
                                                  std::int64_t minimumHeader, Place place) {
    const std::int64_t remaining = end - cursor;
    if (remaining < minimumBytes) return truncatedChild(cursor, remaining, minimumBytes, place);
    if (auto range = requireRange(buffer, cursor, minimumBytes); !range) {
        return Failure(range.error());
    }
    if (!chunk::tagIs(buffer, cursor, expectedTag)) {
        return wrongChildTag(buffer, cursor, expectedTag, place);
    }
    return childLayout(buffer, cursor, remaining, minimumHeader, place);
}

// Calls onTrack(offset, child) for every mhit of every dataset-type-1 section, in section and
// file order, with the checks the track walkers share; onTrack returns ProbeResult<void>.
template <typename OnTrack>
[[nodiscard]] ProbeResult<void> forEachTrackRecord(ByteView buffer,
                                                   const ITunesDBFormatStructureSummary& summary,
                                                   OnTrack onTrack) {
    for (const auto& section : summary.validated.topLevelSections) {
        if (section.datasetTypeRaw != 1) continue;
        const Place place{section.index, 1};
        auto list = openList(buffer, section, "mhlt", place);
        if (!list) return Failure(list.error());
        std::int64_t cursor = list->start + list->headerLength;
        while (cursor < list->end) {
            auto child = openChild(buffer, cursor, list->end, "mhit", 20, 20, place);
            if (!child) return Failure(child.error());
            if (auto done = onTrack(cursor, *child); !done) return Failure(done.error());
            cursor += child->totalLength;
        }
    }
    return {};
}

}  // namespace lumenor::walk
