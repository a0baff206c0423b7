// The careful imaging of a failing disk, run as real processes: sample disks the sample tool
// packs, served by the tests' FUSE file system where they must fail (a bad spot in the database,
// in a track and in a folder), a stop while the disk holds a read, and GNU ddrescue going on from
// the map the imaging wrote.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/faulty_mount.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/sample_disks.hpp"
#include "tests/support/temp_folder.hpp"

namespace lumenor::testing {
namespace {

Outcome cli(const std::vector<std::string>& args) {
    return runProcess(LUMENOR_CLI_PATH, args);
}

std::string installed(const std::string& tool) {
    auto path = runProcess("/bin/sh", {"-c", "command -v " + tool}).out;
    while (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
}

// The reads the FUSE file system logged: offset and size of each read of the disk.
std::vector<std::pair<long long, long long>> readsIn(const std::filesystem::path& log) {
    std::vector<std::pair<long long, long long>> reads;
    std::istringstream lines(contents(log));
    std::string name;
    long long offset = 0, size = 0;
    while (lines >> name >> offset >> size) reads.emplace_back(offset, size);
    return reads;
}

bool overlaps(const std::pair<long long, long long>& read, const MapBlock& block) {
    return read.first < block.start + block.size && block.start < read.first + read.second;
}

class CarefulImageTest : public ::testing::Test {
protected:
    // Runs the sample tool; returns the profile it names.
    std::string sample(const std::filesystem::path& out, std::vector<std::string> options) const {
        int status = -1;
        auto profile = writeSample(LUMENOR_SAMPLE_PATH, out, std::move(options), &status);
        EXPECT_EQ(status, 0) << out;
        return profile;
    }
    std::filesystem::path at(const std::string& name) const { return work_.path() / name; }
    // Where on the sample disk the bytes of a file lie: its first cluster on.
    std::int64_t offsetOf(const std::filesystem::path& disk, const std::string& path) const {
        const auto clusters = clustersOf(disk, path);
        EXPECT_GT(clusters.first, 0) << path;
        return fatGeometryOf(contents(disk)).offsetOf(clusters.first);
    }
    TempFolder work_;
};

// A healthy disk is imaged reading each byte it needs once, far less than the disk; the image
// and map rescue exactly what the disk does, the map is one ddrescue takes, and a second run
// reads nothing.
TEST_F(CarefulImageTest, AHealthyDiskIsReadOnceAndItsImageRescuesAsTheDiskDoes) {
    for (const std::string kind : {"fat32", "hfsplus"}) {
        SCOPED_TRACE(kind);
        const auto disk = at(kind + ".img");
        const auto profile =
            sample(disk, {"--tracks", "12", "--image", kind, "--everything", "--covers"});
        const auto image = at(kind + "-copy.img");
        const auto imaged = cli({"image", disk.string(), image.string(), "--json"});
        ASSERT_EQ(imaged.status, 0) << imaged.out << imaged.err;
        const auto result = nlohmann::json::parse(imaged.out);
        EXPECT_TRUE(result["complete"].get<bool>());
        EXPECT_EQ(result["bytesUnreadable"], 0);
        EXPECT_EQ(result["bytesRead"], result["bytesFinished"]);
        EXPECT_EQ(result["bytesFinished"], result["bytesNeeded"]);
        EXPECT_LT(result["bytesNeeded"].get<long long>(), result["diskSize"].get<long long>() / 2);
        EXPECT_EQ(result["map"], image.string() + ".map");
        // Every progress event is one JSON object on standard error.
        for (const auto& line : lines(imaged.err)) {
            const auto event = nlohmann::json::parse(line);
            EXPECT_TRUE(event.contains("phase") && event.contains("bytesNeeded")) << line;
        }
        if (const auto ddrescuelog = installed("ddrescuelog"); !ddrescuelog.empty()) {
            const auto checked = runProcess(ddrescuelog, {"-t", image.string() + ".map"});
            EXPECT_EQ(checked.status, 0) << checked.err;
        }

        const auto fromImage = cli({"copy", image.string(), at(kind + "-a").string(), profile,
                                    "--map", image.string() + ".map", "--everything", "--covers"});
        const auto fromDisk = cli(
            {"copy", disk.string(), at(kind + "-b").string(), profile, "--everything", "--covers"});
        ASSERT_EQ(fromImage.status, 0) << fromImage.out;
        ASSERT_EQ(fromDisk.status, 0) << fromDisk.out;
        EXPECT_EQ(filesBelow(at(kind + "-a")), filesBelow(at(kind + "-b")));

        const auto again = cli({"image", disk.string(), image.string(), "--json"});
        ASSERT_EQ(again.status, 0) << again.out;
        const auto second = nlohmann::json::parse(again.out);
        EXPECT_TRUE(second["resumed"].get<bool>());
        EXPECT_EQ(second["bytesRead"], 0);
        EXPECT_EQ(second["bytesFinished"], result["bytesFinished"]);
    }
}

#ifdef LUMENOR_FAULTY_FS_PATH
// Bad spots inside the database, a track and a folder's cluster: the map marks exactly their
// sectors bad and everything else needed read, the result names what each belongs to, a copy
// from the image loses only that track, GNU ddrescue goes on from the map without reading
// anything finished again, and a second run tries only the bad sectors.
TEST_F(CarefulImageTest, BadSpotsAreNarrowedToTheirSectorsAndNamed) {
    const auto disk = at("device") / "disk.img";
    std::filesystem::create_directories(disk.parent_path());
    const auto profile = sample(disk, {"--tracks", "12", "--image", "fat32"});
    const std::string track = "iPod_Control/Music/F00/TBHP0.m4a";
    const std::vector<MapBlock> bad = {
        {offsetOf(disk, "iPod_Control/iTunes/iTunesDB") + 4096, 1024, '-'},
        {offsetOf(disk, track) + 1024, 1024, '-'},
        {offsetOf(disk, "iPod_Control/Music/F01"), 512, '-'},
    };
    // A slow spot too, inside another track: it is read, however long it takes.
    const std::string slowTrack = "iPod_Control/Music/F01/WLZO1.mp3";
    const auto slowAt = offsetOf(disk, slowTrack);
    std::vector<std::string> faults = {
        "--read-log", at("reads").string(), "--slow",
        "disk.img:" + std::to_string(slowAt) + "-" + std::to_string(slowAt + 4096)};
    for (const auto& block : bad) {
        faults.push_back("--eio");
        faults.push_back("disk.img:" + std::to_string(block.start) + "-" +
                         std::to_string(block.start + block.size));
    }
    const FaultyMount device(disk.parent_path(), at("mounted"), faults);
    ASSERT_TRUE(device.mounted()) << device.whyNot();
    const auto source = (at("mounted") / "disk.img").string();
    const auto image = at("copy.img"), map = at("copy.map");

    const auto imaged =
        cli({"image", source, image.string(), "--map", map.string(), "--retries", "2", "--json"});
    ASSERT_EQ(imaged.status, 3) << imaged.out << imaged.err;
    const auto result = nlohmann::json::parse(imaged.out);
    EXPECT_EQ(result["bytesUnreadable"], 1024 + 1024 + 512);
    EXPECT_FALSE(result["complete"].get<bool>());
    std::set<std::string> named;
    for (const auto& part : result["unreadable"])
        named.insert(part.contains("path") ? part["path"].get<std::string>()
                                           : part["part"].get<std::string>());
    EXPECT_EQ(named, (std::set<std::string>{"iPod_Control/iTunes/iTunesDB", track,
                                            "the file system's structures"}))
        << imaged.out;
    EXPECT_FALSE(named.contains(slowTrack));
    auto blocks = blocksOf(map);
    std::vector<MapBlock> marked;
    for (const auto& block : blocks) {
        EXPECT_TRUE(block.status == '+' || block.status == '?' || block.status == '-')
            << block.start;
        if (block.status == '-') marked.push_back(block);
    }
    for (const auto& block : blocks) {
        if (block.start <= slowAt && slowAt < block.start + block.size) {
            EXPECT_EQ(block.status, '+');
        }
    }
    ASSERT_EQ(marked.size(), bad.size());
    std::sort(marked.begin(), marked.end(),
              [](const MapBlock& a, const MapBlock& b) { return a.start < b.start; });
    auto sortedBad = bad;
    std::sort(sortedBad.begin(), sortedBad.end(),
              [](const MapBlock& a, const MapBlock& b) { return a.start < b.start; });
    for (std::size_t i = 0; i < bad.size(); ++i) {
        EXPECT_EQ(marked[i].start, sortedBad[i].start);
        EXPECT_EQ(marked[i].size, sortedBad[i].size);
    }

    const auto copied = cli({"copy", image.string(), at("out").string(), profile, "--map",
                             map.string(), "--damaged", "--json"});
    EXPECT_EQ(copied.status, 3) << copied.out;
    const auto copy = nlohmann::json::parse(copied.out);
    ASSERT_FALSE(copy["unreadableItems"].empty()) << copied.out;

    // ddrescue goes on from the map: it reads the rest of the disk, and nothing finished.
    const auto ddrescue = installed("ddrescue");
    if (!ddrescue.empty()) {
        std::filesystem::remove(at("reads"));
        const auto rescued =
            runProcess(ddrescue, {"-q", "-r0", source, image.string(), map.string()});
        ASSERT_EQ(rescued.status, 0) << rescued.err;
        EXPECT_FALSE(readsIn(at("reads")).empty());
        for (const auto& read : readsIn(at("reads"))) {
            for (const auto& block : blocks) {
                if (block.status == '+') {
                    EXPECT_FALSE(overlaps(read, block))
                        << "ddrescue read " << read.first << " again";
                }
            }
        }
        blocks = blocksOf(map);
        for (const auto& block : blocks) EXPECT_NE(block.status, '?') << block.start;
    }
    // A second run of ours retries the bad sectors alone.
    std::filesystem::remove(at("reads"));
    const auto again = cli({"image", source, image.string(), "--map", map.string(), "--json"});
    EXPECT_EQ(again.status, 3) << again.out;
    for (const auto& read : readsIn(at("reads"))) {
        const bool ofABadSpot = std::any_of(
            bad.begin(), bad.end(), [&](const MapBlock& block) { return overlaps(read, block); });
        EXPECT_TRUE(ofABadSpot) << "read " << read.first << " again";
    }
}

// SIGINT while the disk holds a read: the command ends without waiting for the disk, saying how
// to go on, with a map ddrescue reads that holds what was finished before; the next run goes on
// from it.
TEST_F(CarefulImageTest, AStopWhileTheDiskHoldsAReadSavesTheMapAndTheNextRunGoesOn) {
    const auto disk = at("device") / "disk.img";
    std::filesystem::create_directories(disk.parent_path());
    sample(disk, {"--tracks", "12", "--image", "fat32"});
    const auto trackAt = offsetOf(disk, "iPod_Control/Music/F00/TBHP0.m4a");
    const auto stall = at("stall");
    { std::ofstream mark(stall); }
    const FaultyMount device(
        disk.parent_path(), at("mounted"),
        {"--stall", stall.string(), "--stall-reads",
         "disk.img:" + std::to_string(trackAt) + "-" + std::to_string(trackAt + 512)});
    ASSERT_TRUE(device.mounted()) << device.whyNot();
    const auto source = (at("mounted") / "disk.img").string();
    const auto image = at("copy.img");
    const pid_t child = ::fork();
    if (child == 0) {
        const int err = ::open(at("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        const int out = ::open(at("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::execl(LUMENOR_CLI_PATH, LUMENOR_CLI_PATH, "image", source.c_str(), image.c_str(),
                "--json", nullptr);
        ::_exit(127);
    }
    const auto waiting = at("stall.waiting");
    for (int i = 0; i < 2400 && !std::filesystem::exists(waiting); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(std::filesystem::exists(waiting)) << contents(at("err"));
    ::kill(child, SIGINT);
    // The held read is let go only once the command has answered: the process itself ends when
    // the disk lets go of it, as it would on a real disk.
    const std::string answer = "Running the same command again goes on from there.";
    for (int i = 0; i < 2400 && contents(at("err")).find(answer) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::filesystem::remove(stall);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_NE(contents(at("err")).find(answer), std::string::npos) << contents(at("err"));
    const auto map = image.string() + ".map";
    if (const auto ddrescuelog = installed("ddrescuelog"); !ddrescuelog.empty()) {
        EXPECT_EQ(runProcess(ddrescuelog, {"-t", map}).status, 0);
    }
    long long finished = 0;
    for (const auto& block : blocksOf(map)) {
        if (block.status == '+') finished += block.size;
        // The track's held sector was never finished.
        if (block.start <= trackAt && trackAt < block.start + block.size) {
            EXPECT_NE(block.status, '+');
        }
    }
    EXPECT_GT(finished, 0);

    const auto again = cli({"image", source, image.string(), "--json"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    const auto result = nlohmann::json::parse(again.out);
    EXPECT_TRUE(result["resumed"].get<bool>());
    EXPECT_LT(result["bytesRead"].get<long long>(), result["bytesFinished"].get<long long>());
}

#endif

// What a run cannot go on from, or may not write, is refused before anything is written.
TEST_F(CarefulImageTest, WhatCannotBeGoneOnFromOrWrittenIsRefused) {
    const auto disk = at("disk.img");
    sample(disk, {"--tracks", "2", "--image", "fat32"});
    {
        std::ofstream(at("lonely.img")) << "x";
        std::ofstream(at("orphan.map")) << "0 + 1\n";
    }
    struct Case {
        std::vector<std::string> args;
        std::string says;
        int status = 1;
    };
    const std::vector<Case> cases = {
        {{at("lonely.img").string()}, "without the map made with it"},
        {{at("fresh.img").string(), "--map", at("orphan.map").string()}, "the image it describes"},
        {{disk.string()}, "it is the disk image being rescued"},
        {{at("new.img").string(), "--map", disk.string()}, "it is the disk image being rescued"},
        {{at("new.img").string(), "--retries", "many"}, "--retries takes a number", 2},
        {{at("new.img").string(), "--fast"}, "unknown option --fast", 2},
    };
    const auto before = contents(disk);
    for (const auto& each : cases) {
        std::vector<std::string> args = {"image", disk.string()};
        args.insert(args.end(), each.args.begin(), each.args.end());
        const auto refused = cli(args);
        EXPECT_EQ(refused.status, each.status) << each.says;
        EXPECT_NE((refused.out + refused.err).find(each.says), std::string::npos)
            << refused.out << refused.err;
    }
    EXPECT_FALSE(std::filesystem::exists(at("fresh.img")));
    EXPECT_FALSE(std::filesystem::exists(at("new.img")));
    EXPECT_EQ(contents(at("lonely.img")), "x");
    EXPECT_EQ(contents(disk), before);
}

}  // namespace
}  // namespace lumenor::testing
