// The copy engine: planning 50,000 tracks (naming, uniqueness and both existence tests against a
// volume that holds the files), a copy of 5,000 small files, a copy of about 1 GB in 500 files
// measured against `cp -r` of the same tree followed by `sync`, in the same run (compare their
// bytes_per_second), and the cost of flushing each file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/rescue/file_copy.hpp"
#include "tests/support/catalog_track.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using namespace lumenor;
using namespace lumenor::testing;

constexpr std::size_t kPlannedTracks = 50'000;
constexpr std::size_t kCopiedFiles = 500;
constexpr std::size_t kFileBytes = 2 << 20;

// A volume with one empty file per track and the catalog tracks that name them.
struct PlanningVolume {
    TempFolder volume;
    TempFolder destination;
    std::vector<IPodDeviceCatalogTrack> tracks;

    PlanningVolume() {
        for (std::size_t i = 0; i < kPlannedTracks; ++i) {
            const auto relative = "iPod_Control/Music/F" + std::to_string(10 + i % 50) + "/T" +
                                  std::to_string(i) + ".mp3";
            if (i < 50) std::filesystem::create_directories((volume / relative).parent_path());
            std::ofstream(volume / relative).put('x');
            tracks.push_back(catalogTrack(static_cast<std::int64_t>(i),
                                          {.title = "Song Title Number " + std::to_string(i % 9000),
                                           .artist = "Artist Name " + std::to_string(i / 200),
                                           .album = "Album Title " + std::to_string(i / 12),
                                           .trackNumber = static_cast<std::int64_t>(1 + i % 12),
                                           .mediaTypeRaw = 1},
                                          relative));
        }
    }
};

PlanningVolume& planningVolume() {
    static PlanningVolume setup;
    return setup;
}

void BM_PlanItems(benchmark::State& state) {
    static PlanningVolume& setup = planningVolume();
    for (auto _ : state) {
        auto items =
            planItems(setup.tracks, Volume::at(setup.volume.path()), setup.destination.path());
        benchmark::DoNotOptimize(items);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPlannedTracks));
}
// The baseline for planning: only the two existence tests per track, on whole paths, with
// nothing named, numbered or recorded.
void BM_ExistenceTestsOnly(benchmark::State& state) {
    static PlanningVolume& setup = planningVolume();
    for (auto _ : state) {
        std::size_t found = 0;
        for (const auto& track : setup.tracks) {
            std::error_code ec;
            found += std::filesystem::exists(
                std::filesystem::symlink_status(setup.volume / *track.normalizedRelativePath, ec));
            found += std::filesystem::exists(std::filesystem::symlink_status(
                setup.destination /
                    ("Music/" + *track.artist + "/" + *track.album + "/" + *track.title),
                ec));
        }
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(BM_ExistenceTestsOnly)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PlanItems)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

struct CopyVolume {
    TempFolder volume;
    TempFolder destinations;
    std::vector<IPodDeviceCatalogTrack> tracks;

    explicit CopyVolume(std::size_t files = kCopiedFiles, std::size_t bytes = kFileBytes) {
        std::string block(bytes, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 7 + i / 4096);
        for (std::size_t i = 0; i < files; ++i) {
            const auto relative = "iPod_Control/Music/F" + std::to_string(10 + i % 20) + "/T" +
                                  std::to_string(i) + ".m4a";
            std::filesystem::create_directories((volume / relative).parent_path());
            std::ofstream(volume / relative, std::ios::binary)
                .write(block.data(), static_cast<std::streamsize>(block.size()));
            tracks.push_back(catalogTrack(static_cast<std::int64_t>(i),
                                          {.title = "Track " + std::to_string(i),
                                           .artist = "Artist " + std::to_string(i / 50)},
                                          relative));
        }
    }
};

CopyVolume& copyVolume() {
    static CopyVolume setup;
    return setup;
}

void BM_EngineCopy(benchmark::State& state) {
    auto& setup = copyVolume();
    const auto destination = setup.destinations / "engine";
    for (auto _ : state) {
        const auto result = RescueFileCopy().copy(setup.tracks, {}, Volume::at(setup.volume.path()),
                                                  destination, nullptr);
        if (!result || result->copiedCount != static_cast<std::int64_t>(kCopiedFiles)) {
            state.SkipWithError("copy failed");
        }
        state.PauseTiming();
        std::filesystem::remove_all(destination);
        ::sync();  // each timed copy starts with nothing left to write
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(kCopiedFiles * kFileBytes));
}

// 5,000 small files, where what each file costs besides its bytes (opened beneath the volume's
// root, its temporary file, its flush and its name) decides the time.
constexpr std::size_t kManyFiles = 5'000;
constexpr std::size_t kSmallFileBytes = 16 << 10;

void BM_EngineCopyManyFiles(benchmark::State& state) {
    static CopyVolume setup(kManyFiles, kSmallFileBytes);
    const auto destination = setup.destinations / "many";
    for (auto _ : state) {
        const auto result = RescueFileCopy().copy(setup.tracks, {}, Volume::at(setup.volume.path()),
                                                  destination, nullptr);
        if (!result || result->copiedCount != static_cast<std::int64_t>(kManyFiles)) {
            state.SkipWithError("copy failed");
        }
        state.PauseTiming();
        std::filesystem::remove_all(destination);
        ::sync();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kManyFiles));
}

// The baseline: cp -r, then sync, so that both copies are on the disk when the time is taken
// (the engine flushes each file before it names it, and each folder at the end).
void BM_CpRecursiveThenSync(benchmark::State& state) {
    auto& setup = copyVolume();
    const auto destination = setup.destinations / "cp";
    const std::string command = "cp -r '" + (setup.volume / "iPod_Control").string() + "' '" +
                                destination.string() + "' && sync";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
        state.PauseTiming();
        std::filesystem::remove_all(destination);
        ::sync();  // each timed copy starts with nothing left to write
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(kCopiedFiles * kFileBytes));
}

// What flushing costs per file: writing the benchmark's files with and without fdatasync before
// closing each.
void writeFiles(benchmark::State& state, bool flush) {
    auto& setup = copyVolume();
    const auto folder = setup.destinations / (flush ? "flushed" : "plain");
    const std::string block(kFileBytes, 'x');
    for (auto _ : state) {
        std::filesystem::create_directories(folder);
        for (std::size_t i = 0; i < kCopiedFiles; ++i) {
            const int fd =
                ::open((folder / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
                state.SkipWithError("write failed");
            }
            if (flush) ::fdatasync(fd);
            ::close(fd);
        }
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        ::sync();
        state.ResumeTiming();
    }
    state.counters["perFile"] = benchmark::Counter(
        static_cast<double>(kCopiedFiles),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_WriteFilesPlain(benchmark::State& state) {
    writeFiles(state, false);
}
void BM_WriteFilesFlushed(benchmark::State& state) {
    writeFiles(state, true);
}

// Interleaved so that both see the same state of the machine.
BENCHMARK(BM_WriteFilesPlain)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteFilesFlushed)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CpRecursiveThenSync)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EngineCopyManyFiles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EngineCopy)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
