// The careful imaging of a disk. A 4 GiB disk image (an MBR and a FAT32 partition of 512-byte
// clusters, as the sample tool writes it) holding 20 tracks of 10 MiB, about 200 MB of music:
//
// - BM_ImageCarefully images it into a new image file each time; its counters say what it read
//   of the disk (readOverOccupied: the bytes read over what the files, the folders and the file
//   system's structures occupy, at most 1.1 is the goal; readOverDisk: over the whole disk).
// - BM_DdrescueSameBytes has GNU ddrescue read exactly the bytes the imaging read (its domain is
//   the imaging's map), in the same run: compare bytes_per_second (the imaging's at least 0.8 of
//   ddrescue's is the goal).
//
// Both read past the page cache (the imaging where the file system allows it, ddrescue with -d),
// as they read a failing disk; the image holds every block, free ones too.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bench/sample_disks.hpp"
#include "core/engine/imager.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/sample_image.hpp"
#include "tools/sample_ipod.hpp"

namespace {

using namespace lumenor;
using namespace lumenor::testing;

constexpr std::size_t kTracks = 20;
constexpr std::int64_t kTrackBytes = 10 << 20;
constexpr std::int64_t kDiskMiB = 4096;
constexpr std::int64_t kCluster = 512;

struct DiskSetup {
    TempFolder work;
    // What the files, the folders and the file system's structures occupy on the disk.
    std::int64_t occupied = 0;

    std::filesystem::path folder() const { return work / "volume"; }
    std::filesystem::path disk() const { return work / "disk.img"; }

    DiskSetup() {
        sample::Options options;
        options.tracks = kTracks;
        options.everything = true;
        sample::writeSampleIPod(folder(), options);
        bench::growTracks(folder(), kTrackBytes, 11);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder())) {
            const auto size = entry.is_regular_file() ? std::int64_t(entry.file_size()) : kCluster;
            occupied += (size + kCluster - 1) / kCluster * kCluster;
        }
        sample::writeDiskImage(folder(), disk(), {.sizeMiB = kDiskMiB});
        bench::fillHoles(disk());
        // The MBR's first MiB, and the boot sector, the reserved sectors and both FATs.
        std::ifstream in(disk(), std::ios::binary);
        std::vector<unsigned char> boot(512);
        in.seekg(1 << 20);
        in.read(reinterpret_cast<char*>(boot.data()), 512);
        const auto little = [&boot](std::size_t at, int size) {
            std::int64_t value = 0;
            for (int i = 0; i < size; ++i)
                value |= std::int64_t(boot[at + std::size_t(i)]) << (8 * i);
            return value;
        };
        occupied += (1 << 20) + (little(14, 2) + little(16, 1) * little(36, 4)) * little(11, 2);
    }
};

DiskSetup& setup() {
    static DiskSetup disk;
    return disk;
}

// The imaging's map of the last run, for ddrescue's domain.
std::filesystem::path lastMap() {
    return setup().work / "careful.map";
}

void BM_ImageCarefully(benchmark::State& state) {
    auto& disk = setup();
    std::int64_t read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(disk.work / "careful.img");
        std::filesystem::remove(lastMap());
        std::filesystem::remove(disk.work / "careful.map.bak");
        state.ResumeTiming();
        engine::ImagingJob job;
        const auto result =
            job.run({.source = disk.disk(), .image = disk.work / "careful.img", .map = lastMap()});
        if (!result || !result->complete()) {
            state.SkipWithError("the imaging did not finish");
            return;
        }
        read = result->bytesRead;
    }
    state.SetBytesProcessed(state.iterations() * read);
    state.counters["bytesRead"] = double(read);
    state.counters["readOverOccupied"] = double(read) / double(disk.occupied);
    state.counters["readOverDisk"] = double(read) / double(kDiskMiB << 20);
}

void BM_DdrescueSameBytes(benchmark::State& state) {
    auto& disk = setup();
    if (!std::filesystem::exists(lastMap())) {
        state.SkipWithError("run after BM_ImageCarefully");
        return;
    }
    std::int64_t read = 0;
    {
        std::ifstream in(lastMap());
        std::string line;
        bool statusLine = false;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            if (!statusLine) {
                statusLine = true;
                continue;
            }
            std::istringstream fields(line);
            std::string start, size, status;
            fields >> start >> size >> status;
            if (status == "+") read += std::stoll(size, nullptr, 0);
        }
    }
    const auto out = disk.work / "ddrescue.img";
    const auto map = disk.work / "ddrescue.map";
    const std::string command = "ddrescue -q -d -m '" + lastMap().string() + "' '" +
                                disk.disk().string() + "' '" + out.string() + "' '" + map.string() +
                                "'";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(out);
        std::filesystem::remove(map);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ddrescue failed (is Debian's gddrescue installed?)");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * read);
}

// Interleaved so that each pair sees the same state of the machine.
BENCHMARK(BM_ImageCarefully)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_DdrescueSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
