// Rescuing from a disk image. A 2 GiB FAT32 image (an MBR, a partition of 512-byte clusters as
// the sample tool writes it) holding 160 tracks of 10 MiB: reading every track's bytes through
// the image volume against `dd` reading the whole image sequentially, in the same run (compare
// bytes_per_second: the goal is at least 0.8 of dd's); the whole rescue from the image against
// the same rescue from the folder the image was made of. Reading a 5,000-track catalog from an
// image against reading it from the folder (the goal is at most 1.2 times the folder's time).
// The image holds every block (no holes); everything is read from the page cache once the first
// repetition has run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "bench/sample_disks.hpp"
#include "core/engine/engine.hpp"
#include "core/image/disk_image.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/sample_image.hpp"
#include "tools/sample_ipod.hpp"

namespace {

using namespace lumenor;
using namespace lumenor::testing;

constexpr std::size_t kTracks = 160;
constexpr std::int64_t kTrackBytes = 10 << 20;

struct ImageSetup {
    TempFolder work;
    std::string profile;
    std::int64_t trackBytes = 0;

    std::filesystem::path folder() const { return work / "volume"; }
    std::filesystem::path image() const { return work / "ipod.img"; }
    std::filesystem::path destination() const { return work / "rescue"; }

    ImageSetup(std::size_t tracks, std::int64_t bytesPerTrack, std::int64_t imageMiB) {
        sample::Options options;
        options.tracks = tracks;
        const auto written = sample::writeSampleIPod(folder(), options);
        profile = written.profileID;
        // Tracks of a realistic size: the sample's media files grown with noise.
        if (bytesPerTrack > 0) {
            bench::growTracks(folder(), bytesPerTrack, 7);
            for (const auto& entry :
                 std::filesystem::recursive_directory_iterator(folder() / "iPod_Control/Music")) {
                if (entry.is_regular_file()) trackBytes += std::int64_t(entry.file_size());
            }
        }
        sample::writeDiskImage(folder(), image(), {.sizeMiB = imageMiB});
        bench::fillHoles(image());
    }
};

ImageSetup& largeImage() {
    static ImageSetup setup(kTracks, kTrackBytes, 2048);
    return setup;
}

ImageSetup& largeCatalog() {
    static ImageSetup setup(5000, 0, 256);
    return setup;
}

void BM_DdWholeImage(benchmark::State& state) {
    const auto& setup = largeImage();
    const std::string command =
        "dd if='" + setup.image().string() + "' of=/dev/null bs=1M status=none";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("dd failed");
    }
    state.SetBytesProcessed(state.iterations() *
                            std::int64_t(std::filesystem::file_size(setup.image())));
}

void BM_ReadTracksFromImage(benchmark::State& state) {
    const auto& setup = largeImage();
    const auto catalog = engine::readCatalog(setup.image(), setup.profile);
    if (!catalog) {
        state.SkipWithError("the catalog could not be read");
        return;
    }
    std::vector<std::uint8_t> buffer(1 << 20);
    for (auto _ : state) {
        // As the copy reads: the volume opened once, each file in 1 MiB reads.
        const auto volume = engine::openVolume(setup.image());
        std::int64_t total = 0;
        for (const auto& track : catalog->tracks) {
            if (!track.normalizedRelativePath) continue;
            auto file = volume.open(*track.normalizedRelativePath);
            if (!file) continue;
            for (std::int64_t offset = 0;;) {
                const auto n = file->readAt(buffer, offset);
                if (!n || *n == 0) break;
                offset += std::int64_t(*n);
            }
            total += file->status()->size;
        }
        if (total != setup.trackBytes) state.SkipWithError("not every track was read");
    }
    state.SetBytesProcessed(state.iterations() * setup.trackBytes);
}

void rescue(benchmark::State& state, const std::filesystem::path& source) {
    const auto& setup = largeImage();
    const auto catalog = engine::readCatalog(source, setup.profile);
    if (!catalog) {
        state.SkipWithError("the catalog could not be read");
        return;
    }
    for (auto _ : state) {
        const auto result = RescueFileCopy().copy(catalog->tracks, {}, engine::openVolume(source),
                                                  setup.destination(), nullptr);
        if (!result) state.SkipWithError("the rescue failed");
        state.PauseTiming();
        std::filesystem::remove_all(setup.destination());
        ::sync();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * setup.trackBytes);
}

void BM_RescueFromFolder(benchmark::State& state) {
    rescue(state, largeImage().folder());
}
void BM_RescueFromImage(benchmark::State& state) {
    rescue(state, largeImage().image());
}

void readCatalog(benchmark::State& state, const std::filesystem::path& source) {
    const auto& setup = largeCatalog();
    for (auto _ : state) {
        const auto catalog = engine::readCatalog(source, setup.profile);
        if (!catalog || catalog->tracks.size() != 5000) state.SkipWithError("not read");
        benchmark::DoNotOptimize(catalog);
    }
}

void BM_ReadCatalogFromFolder(benchmark::State& state) {
    readCatalog(state, largeCatalog().folder());
}
void BM_ReadCatalogFromImage(benchmark::State& state) {
    readCatalog(state, largeCatalog().image());
}

// Interleaved so that each pair sees the same state of the machine.
BENCHMARK(BM_DdWholeImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_ReadTracksFromImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_RescueFromFolder)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Repetitions(3);
BENCHMARK(BM_RescueFromImage)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Repetitions(3);
BENCHMARK(BM_ReadCatalogFromFolder)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_ReadCatalogFromImage)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
