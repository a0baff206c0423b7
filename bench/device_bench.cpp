// Finding the mounted iPods: a mount table of 40 mounts (18 pseudo file systems, 20 ordinary
// volumes, 2 sample iPods with their identity files), against the bare read of the table.
#include <benchmark/benchmark.h>

#include <fstream>

#include "core/device/mounts.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/sample_ipod.hpp"

namespace {

using namespace lumenor;
using namespace lumenor::testing;

// Times the search for mounted iPods beside a plain read and parse of the same mount table. A
// fixture writes the table and the folders it names under one temporary folder, and both
// benchmarks share that fixture through a function-local static. Each fetches it before its timed
// loop, so building it is never measured.
struct Mounts {
    TempFolder root;
    SystemPaths paths;

    Mounts() {
        std::ofstream table(root / "mountinfo");
        const char* pseudo[] = {"proc", "sysfs", "cgroup2", "devpts", "mqueue", "tmpfs"};
        // Mount IDs run 30 to 47 here, 60 to 79 for the volumes and 90 to 91 for the iPods, so no
        // two lines share one.
        for (int i = 0; i < 18; ++i) {
            table << 30 + i << " 1 0:" << i << " / /pseudo" << i << " rw - " << pseudo[i % 6]
                  << " none rw\n";
        }
        for (int i = 0; i < 20; ++i) {
            const auto folder = root / ("volume" + std::to_string(i));
            std::filesystem::create_directories(folder / "Documents");
            table << 60 + i << " 1 8:" << i << " / " << folder.string() << " rw - ext4 /dev/sd" << i
                  << " rw\n";
        }
        for (int i = 0; i < 2; ++i) {
            const auto folder = root / ("ipod" + std::to_string(i));
            sample::writeSampleIPod(
                folder, {.tracks = 24, .sysInfoOrderNumber = "B147", .serialNumber = "8K1234Y5N"});
            table << 90 + i << " 1 8:" << 40 + i << " / " << folder.string()
                  << " ro - vfat /dev/sdz" << i << " ro\n";
        }
        // All three paths lie under root, so the fixture names none of the machine's own. The
        // table's stream is flushed when the constructor returns, before a benchmark can read it.
        paths = {root / "mountinfo", root / "sys", root / "labels"};
    }
};

const Mounts& mounts() {
    static const Mounts fixture;
    return fixture;
}

void BM_DetectMountedIPods(benchmark::State& state) {
    const auto& fixture = mounts();
    for (auto _ : state) {
        const auto found = detectMountedIPods(fixture.paths);
        if (found.size() != 2) state.SkipWithError("expected two iPods");
        benchmark::DoNotOptimize(found);
    }
}

// The baseline: reading and parsing the mount table, nothing examined.
void BM_ReadMountTableOnly(benchmark::State& state) {
    const auto& fixture = mounts();
    for (auto _ : state) {
        // Reopened in each iteration, so the baseline includes opening the file.
        std::ifstream in(fixture.paths.mountInfo);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        auto parsed = parseMountInfo(text);
        benchmark::DoNotOptimize(parsed);
    }
}

BENCHMARK(BM_ReadMountTableOnly)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DetectMountedIPods)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
