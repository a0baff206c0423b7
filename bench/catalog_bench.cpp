// readBestAvailableCatalog over 50,000-track volumes: a plain iTunesDB (about 65 MB with
// realistic records), the same database compressed, and a nano library of 50,000 items.
// Each benchmark also reports "peakExtraMB": the peak resident size of a fresh process that
// performs one read (this program re-run with --peak), less that of one that does not read;
// "fileMB" is the database's size on the volume.
// BM_CLIReadCatalogProcess runs the built command-line tool's read-catalog as a whole process on
// the plain volume (output to /dev/null); its counters give its peak resident size and, measured
// in the same run, its time over the in-process read, over the in-process read and document, and
// over the bare file load.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "core/document/engine_document.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/read_operation.hpp"
#include "core/itunesdb/itunesdb_reader.hpp"
#include "core/nano/nano_reader.hpp"
#include "core/nano/private_copy.hpp"
#include "core/rescue/library_file.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"
#include "tools/builders/nano_builder.hpp"

namespace {

using namespace lumenor;
using namespace lumenor::testing;

constexpr std::size_t kTracks = 50'000;
std::string selfPath;

// A volume in a temporary folder; make writes it and returns the database's size in MB.
struct Volume {
    template <typename Make>
    explicit Volume(Make make) : fileMB(make(folder.path())) {}
    TempFolder folder;
    double fileMB = 0;
};

const Volume& plainVolume() {
    static const Volume volume([](const std::filesystem::path& root) {
        const auto image = syntheticLibrary(kTracks, 36).bytes();
        writeFile(root / "iPod_Control/iTunes/iTunesDB", image);
        return static_cast<double>(image.size()) / 1e6;
    });
    return volume;
}

const Volume& compressedVolume() {
    static const Volume volume([](const std::filesystem::path& root) {
        const auto packed = compressDatabase(syntheticLibrary(kTracks, 36).bytes());
        writeFile(root / "iPod_Control/iTunes/iTunesCDB", packed);
        return static_cast<double>(packed.size()) / 1e6;
    });
    return volume;
}

const Volume& nanoVolume() {
    static const Volume volume([](const std::filesystem::path& root) {
        NanoLibrarySpec shape;
        NanoContainer all{.pid = 1, .name = "Nano"};
        for (std::size_t i = 0; i < kTracks; ++i) {
            const auto n = static_cast<std::int64_t>(i);
            shape.items.push_back({.pid = 1000 + n,
                                   .title = "Song Title Number " + std::to_string(i),
                                   .artist = "Artist Name " + std::to_string(i / 200),
                                   .album = "Album Title " + std::to_string(i / 12),
                                   .totalTimeMs = 180000,
                                   .trackNumber = 1 + n % 12,
                                   .discNumber = 1,
                                   .mediaKind = 1,
                                   .bitRate = 256,
                                   .physicalOrder = n,
                                   .location = "F" + std::to_string(10 + i % 50) + "/T" +
                                               std::to_string(i) + ".mp3"});
            all.entries.push_back({1000 + n, n});
        }
        shape.containers = {all};
        shape.primaryContainer = 1;
        const auto folder = root / "iPod_Control/iTunes/iTunes Library.itlp";
        writeNanoLibrary(folder, shape);
        return static_cast<double>(std::filesystem::file_size(folder / "Library.itdb") +
                                   std::filesystem::file_size(folder / "Locations.itdb")) /
               1e6;
    });
    return volume;
}

double peakKB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
    }
    return -1;
}

// The peak resident size, in kB, of this program re-run as "--peak <volume> <profile>".
double peakOfFreshProcess(const std::string& volume, const std::string& profileID) {
    const std::string command = "'" + selfPath + "' --peak '" + volume + "' " + profileID;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    double kb = -1;
    if (std::fscanf(pipe, "%lf", &kb) != 1) kb = -1;
    pclose(pipe);
    return kb;
}

void readVolume(benchmark::State& state, const Volume& volume, const char* profileID) {
    const auto profile = *DeviceProfile::supportedProfile(profileID);
    for (auto _ : state) {
        auto result =
            IPodDeviceCatalogReadOperation::readBestAvailableCatalog(volume.folder.path(), profile);
        if (!result || result->tracks.size() != kTracks) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(result);
    }
    state.counters["fileMB"] = volume.fileMB;
    const auto folder = volume.folder.path().string();
    state.counters["peakExtraMB"] =
        (peakOfFreshProcess(folder, profileID) - peakOfFreshProcess(folder, "none")) / 1024.0;
}

void BM_ReadPlainITunesDB(benchmark::State& state) {
    readVolume(state, plainVolume(), "apple.ipod-classic-a1238");
}
void BM_ReadCompressedITunesDB(benchmark::State& state) {
    readVolume(state, compressedVolume(), "apple.ipod-nano-a1320");
}
void BM_ReadNano7G(benchmark::State& state) {
    readVolume(state, nanoVolume(), "apple.ipod-nano-a1446");
}

// The nano's read without the page check the strict read runs on each database first: the same
// private copies, locations and library. BM_ReadNano7G over this is the check's cost.
void BM_ReadNano7GUnchecked(benchmark::State& state) {
    const auto folder = nanoVolume().folder / "iPod_Control/iTunes/iTunes Library.itlp";
    const auto device = lumenor::Volume::at(nanoVolume().folder.path());
    for (auto _ : state) {
        auto copies = PrivateDatabaseCopy::create();
        if (!copies) state.SkipWithError("no private folder");
        auto locationsCopy = copies->copyIn(device, folder / "Locations.itdb");
        auto libraryCopy = copies->copyIn(device, folder / "Library.itdb");
        if (!locationsCopy || !libraryCopy) state.SkipWithError("copy failed");
        auto locations = readLocations(*locationsCopy);
        if (!locations) state.SkipWithError("read failed");
        auto library = readLibrary(*libraryCopy, *locations);
        if (!library) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(library);
    }
}

// The document interface on the plain volume: read plus the whole catalog document's text.
void BM_ReadCatalogDocument(benchmark::State& state) {
    const auto folder = plainVolume().folder.path().string();
    for (auto _ : state) {
        auto document = RescueEngineDocument::readCatalog(folder, "apple.ipod-classic-a1238");
        if (document.size() < kTracks * 100) state.SkipWithError("document too short");
        benchmark::DoNotOptimize(document);
    }
}

// The baseline for the plain read: the file's bytes into a fresh buffer, nothing interpreted.
void BM_LoadFileOnly(benchmark::State& state) {
    const auto file = plainVolume().folder / "iPod_Control/iTunes/iTunesDB";
    for (auto _ : state) {
        auto bytes = loadCatalogArtifact(lumenor::Volume::at(file.parent_path()), file);
        if (!bytes) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(bytes);
    }
}

// Wall time of one operation, the best of three runs.
template <typename Run>
double bestSeconds(Run run) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Runs a program with stdout and stderr on /dev/null; its peak resident size in kB, or -1. The
// peak of a child forked from a large process counts the pages it shared before exec, so the
// peak is exact only when the caller is small (see measuredPeakKB).
long runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

// The tool's peak resident size in kB, measured by a fresh, small copy of this program
// ("--measure <program> <args...>") that runs it.
double measuredPeakKB(const std::vector<std::string>& args) {
    std::string command = "'" + selfPath + "' --measure";
    for (const auto& arg : args) command += " '" + arg + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    double kb = -1;
    if (std::fscanf(pipe, "%lf", &kb) != 1) kb = -1;
    pclose(pipe);
    return kb;
}

// The library file for other players of the plain volume's 50,000 tracks, written to a folder
// (through its temporary file, flushed), against the catalog read it describes, both measured in
// this run: "overCatalogRead" is the file's time over the read's (the goal is at most 0.2).
void BM_LibraryFile(benchmark::State& state) {
    const auto& volume = plainVolume();
    const auto profile = *DeviceProfile::supportedProfile("apple.ipod-classic-a1238");
    const auto catalog =
        IPodDeviceCatalogReadOperation::readBestAvailableCatalog(volume.folder.path(), profile);
    if (!catalog) {
        state.SkipWithError("the catalog could not be read");
        return;
    }
    TempFolder destination;
    library_file::LibraryInput input;
    input.destination = destination.path();
    input.playlists = &catalog->playlists;
    input.deviceIdentity = "serial:BENCH";
    engine::RescuePathNamer names(catalog->tracks);
    for (const auto& track : catalog->tracks) input.tracks.push_back({&track, names.next(), 4096});
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const auto written = library_file::writeLibraryFile(input);
        if (!written) state.SkipWithError("the library file could not be written");
        bytes = static_cast<std::int64_t>(
            std::filesystem::file_size(destination / std::string(library_file::kFileName)));
    }
    const double file = bestSeconds([&] { (void)library_file::writeLibraryFile(input); });
    const double text = bestSeconds([&] {
        auto made = library_file::libraryText(input);
        benchmark::DoNotOptimize(made);
    });
    const double read = bestSeconds([&] {
        auto again =
            IPodDeviceCatalogReadOperation::readBestAvailableCatalog(volume.folder.path(), profile);
        benchmark::DoNotOptimize(again);
    });
    state.counters["overCatalogRead"] = file / read;
    // The text alone, without the write and the flush that makes the file safe at its name.
    state.counters["textOverCatalogRead"] = text / read;
    state.counters["fileMB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_LibraryFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CLIReadCatalogProcess(benchmark::State& state) {
    const auto& volume = plainVolume();
    const std::vector<std::string> args = {LUMENOR_CLI_PATH, "read-catalog",
                                           volume.folder.path().string(),
                                           "apple.ipod-classic-a1238"};
    for (auto _ : state) {
        if (runProgram(args) < 0) state.SkipWithError("the tool failed");
    }
    const auto profile = *DeviceProfile::supportedProfile("apple.ipod-classic-a1238");
    const auto file = volume.folder / "iPod_Control/iTunes/iTunesDB";
    const double process = bestSeconds([&] { runProgram(args); });
    const double inProcess = bestSeconds([&] {
        auto result =
            IPodDeviceCatalogReadOperation::readBestAvailableCatalog(volume.folder.path(), profile);
        benchmark::DoNotOptimize(result);
    });
    const double inProcessDocument = bestSeconds([&] {
        auto document =
            RescueEngineDocument::readCatalog(volume.folder.path().string(), profile.id);
        benchmark::DoNotOptimize(document);
    });
    const double load = bestSeconds([&] {
        auto bytes = loadCatalogArtifact(lumenor::Volume::at(file.parent_path()), file);
        benchmark::DoNotOptimize(bytes);
    });
    state.counters["overInProcessRead"] = process / inProcess;
    // The whole tool against the same read and document written in this process.
    state.counters["overInProcessDocument"] = process / inProcessDocument;
    state.counters["overFileLoad"] = process / load;
    state.counters["peakMB"] = measuredPeakKB(args) / 1024.0;
    state.counters["fileMB"] = volume.fileMB;
}

BENCHMARK(BM_LoadFileOnly)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadPlainITunesDB)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadCompressedITunesDB)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadNano7G)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadNano7GUnchecked)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadCatalogDocument)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CLIReadCatalogProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    selfPath = std::filesystem::canonical("/proc/self/exe").string();
    if (argc >= 3 && std::strcmp(argv[1], "--measure") == 0) {
        std::printf("%ld\n", runProgram(std::vector<std::string>(argv + 2, argv + argc)));
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
        // One read in a fresh process (profile "none" reads nothing: the baseline).
        if (const auto profile = DeviceProfile::supportedProfile(argv[3])) {
            const auto result =
                IPodDeviceCatalogReadOperation::readBestAvailableCatalog(argv[2], *profile);
            if (!result) return 1;
        }
        std::printf("%.0f\n", peakKB());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
