// The two ways forward when the database cannot be read, at scale.
//
// Damaged-mode read of the 50,000-track database (in memory, no file I/O): BM_StrictRead is the
// strict read alone; each BM_DamagedRead_* runs the strict read of the healthy database beside its
// own in every iteration (timed apart, so that both see the same load) and reports "overStrict",
// its total time over the strict reads' total. Healthy: damaged mode on an undamaged database.
// ZeroedSector: 512 zero bytes in the middle of the track list. FirstSector: the file's first 512
// bytes zeroed (no root, section or list header left). WrongCount: the track list declares one
// track too many, so the strict read walks everything before it refuses.
//
// BM_FromFiles: the catalog from the files' own tags over 5,000 small tagged files (MP3 with
// ID3v2, MP4 audio with atoms) in 50 folders, page cache warm; items_per_second is files per
// second. BM_OpenAndReadFiles is the baseline every tag reader pays: list the folders, open each
// file and read its first 4 KiB; "overBaseline" is the tag read's time over it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/filetags/file_tag_catalog.hpp"
#include "core/itunesdb/damaged_reader.hpp"
#include "core/itunesdb/itunesdb_reader.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"
#include "tools/builders/media_builder.hpp"

namespace {

using namespace lumenor;
using namespace lumenor::testing;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTracks = 50'000;
constexpr std::size_t kFiles = 5'000;

const Bytes& healthyImage() {
    static const Bytes image = syntheticLibrary(kTracks, 36).bytes();
    return image;
}

// Times each iteration of a benchmark loop; the mean in seconds.
template <typename Body>
double timedLoop(benchmark::State& state, Body body) {
    double total = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        body();
        total += std::chrono::duration<double>(Clock::now() - start).count();
        ++runs;
    }
    return runs == 0 ? 0 : total / static_cast<double>(runs);
}

void strictRead(benchmark::State& state) {
    auto result = buildITunesDBCatalog(healthyImage(), "iTunesDB");
    if (!result) state.SkipWithError("strict read failed");
    benchmark::DoNotOptimize(result);
}

void BM_StrictRead(benchmark::State& state) {
    timedLoop(state, [&] { strictRead(state); });
}

void damagedRead(benchmark::State& state, const Bytes& image, std::size_t minimumTracks) {
    double strict = 0, damaged = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        strictRead(state);
        strict += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        {
            auto result = buildDamagedITunesDBCatalog(image, "iTunesDB");
            if (!result || result->tracks.size() < minimumTracks)
                state.SkipWithError("damaged read failed");
            benchmark::DoNotOptimize(result);
        }
        damaged += std::chrono::duration<double>(Clock::now() - start).count();
    }
    if (strict > 0) state.counters["overStrict"] = damaged / strict;
}

void BM_DamagedRead_Healthy(benchmark::State& state) {
    damagedRead(state, healthyImage(), kTracks);
}

void BM_DamagedRead_ZeroedSector(benchmark::State& state) {
    auto image = healthyImage();
    const auto middle = image.size() / 3;
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(middle),
              image.begin() + static_cast<std::ptrdiff_t>(middle + 512), 0);
    damagedRead(state, image, kTracks - 2);
}

void BM_DamagedRead_FirstSector(benchmark::State& state) {
    auto image = healthyImage();
    std::fill(image.begin(), image.begin() + 512, 0);
    damagedRead(state, image, kTracks - 2);
}

void BM_DamagedRead_WrongCount(benchmark::State& state) {
    auto root = syntheticLibrary(kTracks, 36);
    root.children()[0].children()[0].setU32(8, kTracks + 1);
    damagedRead(state, root.bytes(), kTracks);
}

void writeTaggedFiles(const TempFolder& folder) {
    for (std::size_t i = 0; i < kFiles; ++i) {
        const auto name = "F" + std::string(i % 50 < 10 ? "0" : "") + std::to_string(i % 50) +
                          "/T" + std::to_string(i) + (i % 4 == 0 ? ".m4a" : ".mp3");
        writeMediaFile(folder / "iPod_Control/Music" / name,
                       i % 4 == 0 ? MediaContainer::mp4Audio : MediaContainer::mp3,
                       MediaTags{.title = "Song Title Number " + std::to_string(i),
                                 .artist = "Artist " + std::to_string(i / 200),
                                 .album = "Album " + std::to_string(i / 12),
                                 .trackNumber = static_cast<unsigned>(1 + i % 12)});
    }
}

const TempFolder& taggedVolume() {
    static const TempFolder volume;
    static const bool written = (writeTaggedFiles(volume), true);
    (void)written;
    return volume;
}

double openAndReadMean = 0;

void BM_OpenAndReadFiles(benchmark::State& state) {
    const auto music = taggedVolume() / "iPod_Control/Music";
    std::vector<char> buffer(4096);
    openAndReadMean = timedLoop(state, [&] {
        std::size_t files = 0;
        for (const auto& folder : std::filesystem::directory_iterator(music)) {
            for (const auto& file : std::filesystem::directory_iterator(folder.path())) {
                const int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                benchmark::DoNotOptimize(::read(fd, buffer.data(), buffer.size()));
                ::close(fd);
                ++files;
            }
        }
        if (files != kFiles) state.SkipWithError("files missing");
    });
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFiles));
}

void BM_FromFiles(benchmark::State& state) {
    const auto& volume = taggedVolume();
    (void)readCatalogFromFileTags(Volume::at(volume.path()));  // warm the page cache
    const auto mean = timedLoop(state, [&] {
        auto result = readCatalogFromFileTags(Volume::at(volume.path()));
        if (!result || result->tracks.size() != kFiles) state.SkipWithError("scan failed");
        benchmark::DoNotOptimize(result);
    });
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFiles));
    if (openAndReadMean > 0) state.counters["overBaseline"] = mean / openAndReadMean;
}

}  // namespace

BENCHMARK(BM_StrictRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DamagedRead_Healthy)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DamagedRead_ZeroedSector)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DamagedRead_FirstSector)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DamagedRead_WrongCount)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenAndReadFiles)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FromFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
