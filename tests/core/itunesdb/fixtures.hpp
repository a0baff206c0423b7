// Small helpers shared by the format-analysis tests.
#pragma once

#include <string>
#include <string_view>

#include "core/itunesdb/playlist_report.hpp"
#include "core/itunesdb/structure_probe.hpp"
#include "core/itunesdb/track_metadata.hpp"
#include "tools/builders/itunesdb_builder.hpp"

namespace lumenor::testing {

// Offset of the nth (from 0) occurrence of a four-letter tag in an image.
inline std::int64_t offsetOf(const Bytes& bytes, std::string_view tag, int nth = 0) {
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (std::string_view(reinterpret_cast<const char*>(bytes.data() + i), 4) == tag &&
            nth-- == 0) {
            return static_cast<std::int64_t>(i);
        }
    }
    return -1;
}

inline std::string str(std::int64_t value) {
    return std::to_string(value);
}

// Runs the whole analysis a catalog read runs: probe, playlist report, track ids, metadata.
// Returns the first fault's description, or "ok".
inline std::string analyse(const Bytes& bytes) {
    const ByteView view(bytes);
    auto summary = probeITunesDBStructure(view);
    if (!summary) return summary.error().description();
    if (auto report = buildPlaylistStructureReport(view, *summary); !report) {
        return report.error().description();
    }
    if (auto ids = collectTrackIDs(view, *summary); !ids) return ids.error().description();
    auto tracks = ITunesDBTrackPromotedMetadataProbe::promoteTrackMetadata(view, *summary);
    if (!tracks) return tracks.error().description();
    return "ok";
}

}  // namespace lumenor::testing
