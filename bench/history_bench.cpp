// The listening history's costs, each against a baseline timed in the same iterations (so that
// both see the same load): reading a 50,000-track library's history (its records and a Play
// Counts file) and writing the history document, against reading the same library without any
// history ("overCatalogRead", target at most 1.2); and a copy of 5,000 files that writes rating and
// play count into every copy's tags, against the plain copy of the same files
// ("throughputOverPlain", target at least 0.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "core/document/engine_document.hpp"
#include "core/engine/engine.hpp"
#include "tests/support/catalog_track.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"
#include "tools/builders/media_builder.hpp"

namespace {

using namespace lumenor;
using namespace lumenor::testing;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLibraryTracks = 50'000;
constexpr std::size_t kTaggedFiles = 5'000;
constexpr const char* kProfile = "apple.ipod-classic-a1238";

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Libraries {
    TempFolder plain, used;
    Libraries() {
        writeFile(plain / "iPod_Control/iTunes/iTunesDB",
                  syntheticLibrary(kLibraryTracks, 36).bytes());
        writeFile(used / "iPod_Control/iTunes/iTunesDB",
                  syntheticLibrary(kLibraryTracks, 36, /*withHistory=*/true).bytes());
        std::vector<PlayCountsSpec> entries(kLibraryTracks);
        for (std::size_t i = 0; i < kLibraryTracks; i += 7) {
            entries[i] = {.plays = 2,
                          .lastPlayedMac = 3'400'000'000u + static_cast<std::uint32_t>(i)};
        }
        writeFile(used / "iPod_Control/iTunes/Play Counts", playCountsFile(entries, 28));
    }
};

void BM_HistoryReadAndDocument(benchmark::State& state) {
    static const Libraries libraries;
    double plain = 0, read = 0, document = 0, paths = 0, catalogDocument = 0;
    std::size_t documentBytes = 0;
    auto readPlain = [&] {
        auto start = Clock::now();
        auto catalog = engine::readCatalog(libraries.plain.path(), kProfile);
        if (!catalog) {
            state.SkipWithError("plain read failed");
            return;
        }
        benchmark::DoNotOptimize(catalog);
        plain += since(start);
        // What read-catalog adds: the catalog's own document.
        start = Clock::now();
        std::size_t bytes = 0;
        RescueEngineDocument::writeCatalogDocument(
            *catalog, [&bytes](std::string_view piece) { bytes += piece.size(); });
        benchmark::DoNotOptimize(bytes);
        catalogDocument += since(start);
    };
    auto readHistory = [&] {
        auto start = Clock::now();
        auto catalog = engine::readCatalog(libraries.used.path(), kProfile);
        if (!catalog) {
            state.SkipWithError("history read failed");
            return;
        }
        read += since(start);
        start = Clock::now();
        documentBytes = 0;
        RescueEngineDocument::writeHistoryDocument(
            *catalog, [&documentBytes](std::string_view piece) { documentBytes += piece.size(); });
        document += since(start);
        // The part of the document that names each track's place in a rescue.
        start = Clock::now();
        engine::RescuePathNamer namer(catalog->tracks);
        for (std::size_t i = 0; i < catalog->tracks.size(); ++i)
            benchmark::DoNotOptimize(namer.next().size());
        paths += since(start);
    };
    // Each goes first in every other iteration, so that neither gains from running after the
    // other (warm caches, memory just freed).
    bool plainFirst = true;
    for (auto _ : state) {
        if (plainFirst) {
            readPlain();
            readHistory();
        } else {
            readHistory();
            readPlain();
        }
        plainFirst = !plainFirst;
    }
    if (plain > 0) {
        // The history read and its document against the read of the same library without history.
        state.counters["overCatalogRead"] = (read + document) / plain;
        // The read of the library with its history, against the plain read: what reading the
        // history costs by itself.
        state.counters["readOverPlain"] = read / plain;
        // The destination paths, against the plain read.
        state.counters["pathsOverPlain"] = paths / plain;
        // The history read and its document against read-catalog's work: the plain read and the
        // catalog document.
        state.counters["overReadCatalog"] = (read + document) / (plain + catalogDocument);
    }
    state.counters["documentMB"] = static_cast<double>(documentBytes) / 1e6;
}

// 5,000 tagged media files on a volume (three MP3 to one M4A), each with a rating and plays.
struct TaggableVolume {
    TempFolder volume;
    std::vector<IPodDeviceCatalogTrack> tracks;
    TaggableVolume() {
        TempFolder models;
        const MediaTags tags{.title = "Song", .artist = "Artist", .album = "Album"};
        writeMediaFile(models / "model.mp3", MediaContainer::mp3, tags);
        writeMediaFile(models / "model.m4a", MediaContainer::mp4Audio, tags);
        for (std::size_t i = 0; i < kTaggedFiles; ++i) {
            const auto extension = i % 4 == 0 ? ".m4a" : ".mp3";
            const auto relative = "iPod_Control/Music/F" + std::to_string(10 + i % 50) + "/T" +
                                  std::to_string(i) + extension;
            std::filesystem::create_directories((volume / relative).parent_path());
            std::filesystem::copy_file(models / (std::string("model") + extension),
                                       volume / relative);
            auto track = catalogTrack(static_cast<std::int64_t>(i),
                                      {.title = "Song " + std::to_string(i),
                                       .artist = "Artist " + std::to_string(i / 100),
                                       .album = "Album " + std::to_string(i / 12),
                                       .mediaTypeRaw = 1},
                                      relative);
            track.history = TrackHistory{.rating = static_cast<std::int64_t>(20 * (1 + i % 5)),
                                         .playCount = static_cast<std::int64_t>(1 + i % 40)};
            tracks.push_back(std::move(track));
        }
    }
};

void BM_HistoryTagsCopy(benchmark::State& state) {
    static const TaggableVolume source;
    double plain = 0, tagged = 0;
    for (auto _ : state) {
        TempFolder plainDestination, taggedDestination;
        auto start = Clock::now();
        auto plainRun = engine::copy(
            {source.volume.path(), plainDestination.path(), source.tracks, {}, {}}, {});
        plain += since(start);
        start = Clock::now();
        auto taggedRun = engine::copy({source.volume.path(),
                                       taggedDestination.path(),
                                       source.tracks,
                                       {},
                                       {.historyTags = true}},
                                      {});
        tagged += since(start);
        if (!plainRun || !taggedRun ||
            taggedRun->taggedCopyCount != static_cast<std::int64_t>(kTaggedFiles)) {
            state.SkipWithError("a copy failed");
        }
    }
    if (tagged > 0) state.counters["throughputOverPlain"] = plain / tagged;
}

}  // namespace

BENCHMARK(BM_HistoryReadAndDocument)->Unit(benchmark::kMillisecond)->Iterations(16);
BENCHMARK(BM_HistoryTagsCopy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
