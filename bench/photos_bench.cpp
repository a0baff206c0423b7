// The photos of a used iPod: 10,000 pictures, each with its full-resolution original, in the photo
// library and two albums (half the pictures each, linked), written by the rescue against `cp -r`
// of the same originals followed by `sync`, in the same run: compare their items_per_second
// (the goal is at least 0.9 of cp's). The same pictures in the library alone show what the
// albums' extra names cost. The builder's originals are a few kilobytes, which makes the cost of
// each file's name, times and flush everything; the camera-sized pair (10,000 originals of
// 300 kB, library alone, against cp of the same) shows the rescue where the bytes weigh as they
// do on a real iPod.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "core/rescue/photos.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/artwork_builder.hpp"

namespace {

using namespace lumenor;
using namespace lumenor::testing;

constexpr std::uint32_t kPhotos = 10'000;

struct PhotoVolume {
    TempFolder volume;
    TempFolder destinations;

    // With albums, the library and two albums of half the pictures each; without, the library
    // alone (like for like with cp, which makes no albums).
    explicit PhotoVolume(bool albums, std::size_t originalSize = 0) {
        std::vector<ArtworkPictureSpec> pictures;
        PhotoAlbumSpec library{1, 1, "Photo Library", {}}, even{2, 2, "Even", {}},
            odd{3, 2, "Odd", {}};
        for (std::uint32_t i = 0; i < kPhotos; ++i) {
            const auto id = 100 + i;
            ArtworkPictureSpec picture{id, 0, std::nullopt};
            picture.original = ":Full Resolution:2008:" + std::to_string(1 + i % 12) + ":IMG_" +
                               std::to_string(id) + ".JPG";
            pictures.push_back(std::move(picture));
            library.imageIDs.push_back(id);
            (i % 2 == 0 ? even : odd).imageIDs.push_back(id);
        }
        // One small stored size: the originals are what a rescue of these photos copies.
        std::vector<PhotoAlbumSpec> all = {library};
        if (albums) all = {library, even, odd};
        writePhotoDatabase(volume.path(), pictures, {{.formatID = 1066, .width = 16, .height = 16}},
                           all);
        if (originalSize > 0) makeOriginals(originalSize);
    }

    // Each original grown to size bytes that do not compress or share blocks: the JPEG's start
    // the builder wrote, then bytes of its own.
    void makeOriginals(std::size_t size) const {
        std::mt19937_64 random(7);
        std::vector<char> bytes(size);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 volume.path() / "Photos/Full Resolution")) {
            if (!entry.is_regular_file()) continue;
            const auto start = std::filesystem::file_size(entry.path());
            for (auto& byte : bytes) byte = static_cast<char>(random());
            std::ofstream(entry.path(), std::ios::binary | std::ios::app)
                .write(bytes.data(), static_cast<std::streamsize>(size - start));
        }
    }
};

PhotoVolume& photoVolume() {
    static PhotoVolume setup(true);
    return setup;
}

PhotoVolume& libraryOnlyVolume() {
    static PhotoVolume setup(false);
    return setup;
}

PhotoVolume& cameraSizedVolume() {
    static PhotoVolume setup(false, 300'000);
    return setup;
}

void rescuePhotos(benchmark::State& state, PhotoVolume& setup) {
    const auto volume = Volume::at(setup.volume.path());
    const auto destination = setup.destinations / "rescue";
    for (auto _ : state) {
        const auto run = photos::writePhotos(volume, destination);
        if (run.written != kPhotos || run.failure)
            state.SkipWithError("the photos were not written");
        ::sync();
        state.PauseTiming();
        std::filesystem::remove_all(destination);
        ::sync();  // each timed copy starts with nothing left to write
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPhotos);
}

void BM_RescuePhotos(benchmark::State& state) {
    rescuePhotos(state, photoVolume());
}
void BM_RescuePhotosLibraryOnly(benchmark::State& state) {
    rescuePhotos(state, libraryOnlyVolume());
}

void BM_RescueCameraSizedPhotos(benchmark::State& state) {
    rescuePhotos(state, cameraSizedVolume());
}

void cpOriginalsThenSync(benchmark::State& state, PhotoVolume& setup) {
    const auto destination = setup.destinations / "cp";
    const std::string command = "cp -r '" + (setup.volume / "Photos/Full Resolution").string() +
                                "' '" + destination.string() + "' && sync";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
        state.PauseTiming();
        std::filesystem::remove_all(destination);
        ::sync();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPhotos);
}

void BM_CpOriginalsThenSync(benchmark::State& state) {
    cpOriginalsThenSync(state, photoVolume());
}
void BM_CpCameraSizedOriginalsThenSync(benchmark::State& state) {
    cpOriginalsThenSync(state, cameraSizedVolume());
}

// Interleaved so that both see the same state of the machine.
BENCHMARK(BM_CpOriginalsThenSync)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RescuePhotos)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RescuePhotosLibraryOnly)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CpCameraSizedOriginalsThenSync)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RescueCameraSizedPhotos)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
