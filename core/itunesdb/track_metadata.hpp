// Track metadata of an iTunesDB: one record per track record (mhit) of the track-list sections,
// with the numeric header fields the header is long enough to hold and the text fields that
// decode cleanly to exactly one distinct value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/track_fields.hpp"
#include "core/history/history_time.hpp"
#include "core/itunesdb/chunk_reader.hpp"
#include "core/itunesdb/structure_probe.hpp"

namespace lumenor {

// The shared track fields of one mhit, with the id the mhit stores.
struct ITunesDBTrackPromotedMetadata : TrackFields {
    std::int64_t trackId = 0;
    bool operator==(const ITunesDBTrackPromotedMetadata&) const = default;
};

namespace ITunesDBTrackPromotedMetadataProbe {

// The thirteen metadata fields of one mhit, all absent until found.
using ParsedFields = TrackFields;

// One record per mhit across every dataset-type-1 section, in section and file order; repeated
// ids are kept. Uses only the summary's top-level sections.
[[nodiscard]] ProbeResult<std::vector<ITunesDBTrackPromotedMetadata>> promoteTrackMetadata(
    ByteView buffer, const ITunesDBFormatStructureSummary& summary);

}  // namespace ITunesDBTrackPromotedMetadataProbe

// The fields of the mhit at mhitOffset, its times read with clock. Faults of its mhod walk
// report section 0, dataset type 1.
[[nodiscard]] ProbeResult<ITunesDBTrackPromotedMetadataProbe::ParsedFields> parseTrackFields(
    ByteView buffer, std::int64_t mhitOffset, std::int64_t headerLength, std::int64_t totalLength,
    history::DeviceClock& clock);

// The UTF-16LE text of a string mhod, NULs trimmed from both ends; absent when it does not
// decode cleanly, and then, when undecodable is given and the text is there but not UTF-16 (an
// unpaired surrogate, an odd length, U+FFFD), *undecodable is set. Fails only when the text's
// range leaves the buffer.
[[nodiscard]] ProbeResult<std::optional<std::string>> decodeTrackString(
    ByteView buffer, std::int64_t mhodOffset, std::int64_t mhodTotalLength,
    bool* undecodable = nullptr);

}  // namespace lumenor
