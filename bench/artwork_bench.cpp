// Album covers for a 20,000-track library of 2,000 albums: every album's picture read off the
// volume (320 × 320, the largest of the classic's three sizes), decoded and written as cover.jpg,
// against the copy of the same library's files, timed in the same iterations ("overCopy", target
// at most 0.25). The library's files are 256 KiB each, so that the copy moves about 5 GB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>

#include "core/engine/engine.hpp"
#include "core/rescue/covers.hpp"
#include "tests/support/catalog_track.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/artwork_builder.hpp"

namespace {

using namespace lumenor;
using namespace lumenor::testing;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTracks = 20'000;
constexpr std::size_t kAlbums = 2'000;
// 256 << 10 is 262,144 bytes; times 20,000 tracks that is about 5.2 GB for each copy.
constexpr std::size_t kFileBytes = 256 << 10;

struct Library {
    TempFolder volume;
    std::vector<IPodDeviceCatalogTrack> tracks;
    // Writes the pictures first, then the tracks' files, and records each track under the same
    // relative path as its file.
    Library() {
        const std::string content(kFileBytes, 'a');
        std::vector<ArtworkPictureSpec> pictures;
        for (std::size_t a = 0; a < kAlbums; ++a)
            pictures.push_back({.imageID = static_cast<std::uint32_t>(1 + a)});
        writeArtwork(volume.path(), pictures, classicFormats());
        for (std::size_t i = 0; i < kTracks; ++i) {
            // Albums are dealt out in turn, so each gets ten tracks spread over the library:
            // tracks 5, 2005, 4005 and so on belong to album 5 and link to picture 6.
            const auto album = i % kAlbums;
            const auto relative = "iPod_Control/Music/F" + std::to_string(10 + i % 50) + "/T" +
                                  std::to_string(i) + ".mp3";
            // The folder number repeats every 50 tracks, so the first 50 create all the folders,
            // F10 to F59.
            if (i < 50) std::filesystem::create_directories((volume / relative).parent_path());
            std::ofstream(volume / relative, std::ios::binary) << content;
            tracks.push_back(
                catalogTrack(static_cast<std::int64_t>(i),
                             {.title = "Song " + std::to_string(i),
                              .artist = "Artist " + std::to_string(album / 10),
                              .album = "Album " + std::to_string(album),
                              .artworkMHIILinkID = static_cast<std::int64_t>(1 + album),
                              .mediaTypeRaw = 1},
                             relative));
        }
    }
};

void BM_CoversAgainstTheCopy(benchmark::State& state) {
    // Built once, on the first call, and outside both clocks; the iterations only read it.
    static const Library library;
    double copy = 0, covers = 0;
    for (auto _ : state) {
        // A new folder for each iteration, so neither step meets the output of an earlier one.
        TempFolder destination;
        auto start = Clock::now();
        auto run =
            engine::copy({library.volume.path(), destination.path(), library.tracks, {}, {}}, {});
        copy += std::chrono::duration<double>(Clock::now() - start).count();
        if (!run) {
            state.SkipWithError("the copy failed");
            break;
        }
        // The clock restarts after the copy is checked, because the covers step needs the items of
        // a successful run.
        start = Clock::now();
        auto written = covers::writeCovers(Volume::at(library.volume.path()), destination.path(),
                                           library.tracks, run->items);
        covers += std::chrono::duration<double>(Clock::now() - start).count();
        // One cover per album is required, so a run that skips some cannot pass as a fast one.
        if (!written || written->written != static_cast<std::int64_t>(kAlbums))
            state.SkipWithError("covers failed");
    }
    // A ratio of the summed times: 3 s of covers against 12 s of copying gives 0.25. The test
    // avoids dividing by zero when nothing was timed.
    if (copy > 0) state.counters["overCopy"] = covers / copy;
}

}  // namespace

// The reported time covers both steps together; their relation shows only in the counter. The
// count is fixed at three because each iteration copies the whole library.
BENCHMARK(BM_CoversAgainstTheCopy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
