// The iTunesDB analysis (probe, track metadata, playlist report) over synthetic libraries of
// 5,000 and 50,000 tracks: 584-byte track headers, six strings a track, a few dozen playlists
// holding every track once. The analysis borrows the image; nothing copies it.
#include <benchmark/benchmark.h>

#include <map>

#include "core/itunesdb/playlist_report.hpp"
#include "core/itunesdb/structure_probe.hpp"
#include "core/itunesdb/track_metadata.hpp"
#include "tools/builders/itunesdb_builder.hpp"

namespace {

const lumenor::testing::Bytes& library(std::size_t tracks) {
    static std::map<std::size_t, lumenor::testing::Bytes> cache;
    auto it = cache.find(tracks);
    if (it == cache.end()) {
        it = cache.emplace(tracks, lumenor::testing::syntheticLibrary(tracks, 36).bytes()).first;
    }
    return it->second;
}

void BM_AnalyseITunesDB(benchmark::State& state) {
    const auto& bytes = library(static_cast<std::size_t>(state.range(0)));
    const lumenor::ByteView view(bytes);
    for (auto _ : state) {
        auto summary = lumenor::probeITunesDBStructure(view);
        auto tracks =
            lumenor::ITunesDBTrackPromotedMetadataProbe::promoteTrackMetadata(view, *summary);
        auto report = lumenor::buildPlaylistStructureReport(view, *summary);
        if (!tracks || !report) state.SkipWithError("analysis failed");
        benchmark::DoNotOptimize(tracks);
        benchmark::DoNotOptimize(report);
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_AnalyseITunesDB)
    ->Arg(5'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
