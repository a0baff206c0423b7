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
    std::int64_t start = 0;         // offset of the list chunk
    std::int64_t end = 0;           // end of the enclosing section
    std::int64_t available = 0;     // section payload length
    std::int64_t headerLength = 0;  // list header length (u32 at +4)
    std::int64_t declaredCount = 0; // u32 at +8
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

// remaining < minimumBytes fails as truncated, then the tag must be expectedTag, then
// minimumHeader <= header length <= total length <= remaining.
[[nodiscard]] ProbeResult<Child> openChild(ByteView buffer, std::int64_t cursor, std::int64_t end,
                                           std::string_view expectedTag, std::int64_t minimumBytes,
                                           std::int64_t minimumHeader, Place place);

// The header and total length at cursor, and the layout check of a child whose tag has been
// matched already: minimumHeader <= header length <= total length <= remaining.
[[nodiscard]] ProbeResult<Child> childLayout(ByteView buffer, std::int64_t cursor,
                                             std::int64_t remaining, std::int64_t minimumHeader,
                                             Place place);

}  // namespace lumenor::walk
