// The photos of a used iPod: 10,000 pictures, each with its full-resolution original, in the photo
// library and two albums (half the pictures each, linked), written by the rescue against `cp -r`
// of the same originals followed by `sync`, in the same run: compare their items_per_second
// (the goal is at least 0.9 of cp's). The same pictures in the library alone show what the
// albums' extra names cost.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>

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
    explicit PhotoVolume(bool albums) {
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

void BM_CpOriginalsThenSync(benchmark::State& state) {
    auto& setup = photoVolume();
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

}  // namespace

BENCHMARK_MAIN();
