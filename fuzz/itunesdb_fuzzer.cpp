// Fuzzes the whole iTunesDB analysis: the probe, then the playlist report, the track ids and the
// track metadata over the probe's summary.
#include <cstdint>

#include "core/itunesdb/playlist_report.hpp"
#include "core/itunesdb/structure_probe.hpp"
#include "core/itunesdb/track_metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const lumenor::ByteView bytes(data, size);
    auto summary = lumenor::probeITunesDBStructure(bytes);
    if (!summary) return 0;
    (void)lumenor::buildPlaylistStructureReport(bytes, *summary);
    (void)lumenor::collectTrackIDs(bytes, *summary);
    (void)lumenor::ITunesDBTrackPromotedMetadataProbe::promoteTrackMetadata(bytes, *summary);
    return 0;
}
