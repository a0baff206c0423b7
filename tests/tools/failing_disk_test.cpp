// The command-line tool rescuing from a failing disk: a real FUSE file system serves a sample
// volume and fails where told (unreadable ranges, files that end early, a folder that cannot be
// looked up, a device that vanishes). Skipped, with the reason, where FUSE cannot be mounted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/faulty_mount.hpp"
#include "tests/support/files.hpp"
#include "tests/support/loop_volume.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"

namespace lumenor::testing {
namespace {

std::string pattern(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + static_cast<char>(i % 23));
    return bytes;
}

class FailingDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "/dev/fuse is not available here";
        // Five tracks in two folders; each file's bytes are its own.
        std::vector<TrackSpec> tracks;
        for (int i = 1; i <= 5; ++i) {
            const auto folder = i <= 3 ? std::string("F00") : std::string("F01");
            const auto name = "T" + std::to_string(i) + ".mp3";
            tracks.push_back({.id = static_cast<std::uint32_t>(i),
                              .title = "Song " + std::to_string(i),
                              .artist = "Artist",
                              .album = "Album",
                              .location = ":iPod_Control:Music:" + folder + ":" + name});
            const auto bytes =
                pattern(20000 + static_cast<std::size_t>(i), static_cast<char>('a' + i));
            writeFile(folder_ / ("iPod_Control/Music/" + folder + "/" + name),
                      Bytes(bytes.begin(), bytes.end()));
        }
        writeFile(folder_ / "iPod_Control/iTunes/iTunesDB",
                  database(tracks, {{.name = "Mix", .items = {{1, 0}, {3, 1}, {5, 2}}}}).bytes());
    }

    // Mounts with the faults and runs `copy` into the destination.
    Outcome copy(const std::vector<std::string>& faults,
                 const std::vector<std::string>& extra = {}) {
        FaultyMount mount(folder_.path(), mountPoint(), faults);
        if (!mount.mounted()) {
            notMounted_ = true;
            ADD_FAILURE() << mount.whyNot();
            return {};
        }
        std::vector<std::string> args = {"copy", mountPoint().string(),
                                         destination_.path().string(), "apple.ipod-a1059"};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProcess(LUMENOR_CLI_PATH, args);
    }
    // Starts `copy` from the mount into the destination without waiting for it, its standard
    // output and error going to "out" and "err" in capture.
    pid_t startCopy(const std::filesystem::path& capture,
                    const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {LUMENOR_CLI_PATH, "copy", mountPoint().string(),
                                         destination_.path().string(), "apple.ipod-a1059"};
        args.insert(args.end(), extra.begin(), extra.end());
        const pid_t child = ::fork();
        if (child == 0) {
            const int out = ::open((capture / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            const int err = ::open((capture / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, 2);
            std::vector<char*> argv;
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return child;
    }
    std::filesystem::path mountPoint() const { return mounts_ / "ipod"; }
    std::filesystem::path copied(int i) const {
        return destination_ / ("Music/Artist/Album/Song " + std::to_string(i) + ".mp3");
    }
    std::string original(int i) const {
        const auto folder = i <= 3 ? std::string("F00") : std::string("F01");
        return contentOf(folder_ /
                         ("iPod_Control/Music/" + folder + "/T" + std::to_string(i) + ".mp3"));
    }
    // Every file below the destination, relative, temporary files included.
    std::vector<std::string> files() const { return regularFilesBelow(destination_.path()); }

    TempFolder folder_;
    // With the sample volume copied into first, a copy into second (the same file system,
    // mounted again) is refused as a copy into the volume, and nothing is written to either.
    void expectRefusedAsTheVolume(const std::filesystem::path& first,
                                  const std::filesystem::path& second) const {
        ASSERT_EQ(LoopVolume::shell("cp -a '" + (folder_ / "iPod_Control").string() + "' '" +
                                    first.string() + "/'"),
                  0);
        const auto outcome =
            runProcess(LUMENOR_CLI_PATH,
                       {"copy", first.string(), (second / "Rescued").string(), "apple.ipod-a1059"});
        EXPECT_EQ(outcome.status, 1) << outcome.out;
        EXPECT_EQ(nlohmann::json::parse(outcome.out)["error"],
                  "Will not write to " + (second / "Rescued").string() +
                      ": it is on the iPod, which is only ever read. Choose a folder outside the "
                      "iPod.");
        EXPECT_FALSE(std::filesystem::exists(first / "Rescued"));
        EXPECT_FALSE(std::filesystem::exists(second / "Rescued"));
    }
    TempFolder mounts_;
    TempFolder destination_;
    bool notMounted_ = false;
};

// A file system that did not mount has failed the test already; what follows has nothing to
// look at.
#define SKIP_UNLESS_MOUNTED() \
    if (notMounted_) return

TEST_F(FailingDiskTest, OneBadFileAmongManyIsReportedAndTheRestIsRescued) {
    const auto first = copy({"--eio", "iPod_Control/Music/F00/T2.mp3:9000-9100"});
    SKIP_UNLESS_MOUNTED();
    EXPECT_EQ(first.status, 3) << first.out << first.err;
    const auto result = nlohmann::json::parse(first.out);
    EXPECT_EQ(result["copiedCount"], 4);
    EXPECT_EQ(result["unreadableCount"], 1);
    const auto& item = result["unreadableItems"][0];
    EXPECT_EQ(item["itunesTrackID"], 2);
    EXPECT_EQ(item["sourceRelativePath"], "iPod_Control/Music/F00/T2.mp3");
    EXPECT_EQ(item["destinationRelativePath"], "Music/Artist/Album/Song 2.mp3");
    EXPECT_EQ(item["error"], "Input/output error");
    for (const int i : {1, 3, 4, 5}) EXPECT_EQ(contentOf(copied(i)), original(i)) << i;
    EXPECT_FALSE(std::filesystem::exists(copied(2)));
    const auto progress = lines(first.err);
    std::vector<std::string> phases;
    for (const auto& line : progress) phases.push_back(nlohmann::json::parse(line)["phase"]);
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "retrying"), 3);
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "unreadable"), 1);
    // The playlist holds what was rescued.
    EXPECT_EQ(contentOf(destination_ / "Playlists/Mix.m3u"),
              "#EXTM3U\n../Music/Artist/Album/Song 1.mp3\n../Music/Artist/Album/Song 3.mp3\n"
              "../Music/Artist/Album/Song 5.mp3\n");

    // Once the disk reads again, the next run copies only the file that failed.
    const auto second = copy({});
    EXPECT_EQ(second.status, 0) << second.out;
    const auto again = nlohmann::json::parse(second.out);
    EXPECT_EQ(again["copiedCount"], 1);
    EXPECT_EQ(again["alreadyPresentCount"], 4);
    EXPECT_FALSE(again.contains("unreadableCount"));
    EXPECT_EQ(contentOf(copied(2)), original(2));
}

TEST_F(FailingDiskTest, SalvageKeepsWhatCanBeReadUnderDamaged) {
    const auto outcome = copy({"--eio", "iPod_Control/Music/F00/T2.mp3:9000-9100"}, {"--salvage"});
    SKIP_UNLESS_MOUNTED();
    EXPECT_EQ(outcome.status, 3) << outcome.out;
    const auto item = nlohmann::json::parse(outcome.out)["unreadableItems"][0];
    EXPECT_EQ(item["salvagedRelativePath"], "Damaged/Music/Artist/Album/Song 2.mp3");
    // The read of the block holding the bad range returns what precedes it; the rest of that
    // block is lost.
    EXPECT_EQ(item["bytesLost"], 3 * 4096 - 9000);
    auto expected = original(2);
    std::fill(expected.begin() + 9000, expected.begin() + 3 * 4096, '\0');
    EXPECT_EQ(contentOf(destination_ / "Damaged/Music/Artist/Album/Song 2.mp3"), expected);
    EXPECT_FALSE(std::filesystem::exists(copied(2)));
}

TEST_F(FailingDiskTest, FilesThatEndEarlyOrFoldersThatCannotBeLookedUpAreNeverMissingOrCopied) {
    const auto outcome = copy({"--short", "iPod_Control/Music/F00/T1.mp3:5000", "--fail-lookup",
                               "iPod_Control/Music/F01"});
    SKIP_UNLESS_MOUNTED();
    EXPECT_EQ(outcome.status, 3) << outcome.out;
    const auto result = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(result["missingCount"], 0);
    EXPECT_EQ(result["copiedCount"], 2);
    EXPECT_EQ(result["unreadableCount"], 3);
    EXPECT_EQ(result["unreadableItems"][0]["error"], "the file ended after 5000 of 20001 bytes");
    EXPECT_EQ(result["unreadableItems"][1]["itunesTrackID"], 4);
    EXPECT_FALSE(std::filesystem::exists(copied(1)));
}

TEST_F(FailingDiskTest, AVanishingDeviceStopsTheRunAndLeavesNoPartialFile) {
    const auto outcome = copy({"--vanish-after", "25000"});
    SKIP_UNLESS_MOUNTED();
    EXPECT_EQ(outcome.status, 1) << outcome.out;
    const auto error = nlohmann::json::parse(outcome.out)["error"].get<std::string>();
    EXPECT_EQ(error.rfind("The iPod stopped responding while reading " + mountPoint().string() +
                              "/iPod_Control/Music/F00/T2.mp3: ",
                          0),
              0u)
        << error;
    // The first file is whole, nothing else is there: no temporary file, no playlist.
    EXPECT_EQ(files(), (std::vector<std::string>{"Music/Artist/Album/Song 1.mp3"}));
    EXPECT_EQ(contentOf(copied(1)), original(1));
}

TEST_F(FailingDiskTest, InterruptingACopyStopsItCleanly) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        FaultyMount mount(folder_.path(), mountPoint(),
                          {"--eio", "iPod_Control/Music/F00/T2.mp3:0-10"});
        ASSERT_TRUE(mount.mounted()) << mount.whyNot();
        TempFolder capture;
        const pid_t child = startCopy(capture.path(), {"--report", (capture / "report").string()});
        // The second file fails and is retried with pauses (3.25 s in all): the signal comes during
        // them, once the first retry is under way, however long a loaded machine takes to get
        // there.
        bool retrying = false;
        for (int i = 0; i < 4800 && !retrying; ++i) {
            retrying = contentOf(capture / "err").find("\"retrying\"") != std::string::npos;
            if (!retrying) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ::kill(child, signal);
        ASSERT_TRUE(retrying) << "the copy never retried the failing file";
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        // The error document says what the copy had done: the first file, copied or (on a second
        // run) already there.
        const auto document = nlohmann::json::parse(contentOf(capture / "out"));
        EXPECT_EQ(document.at("error"), "The rescue was cancelled.");
        const auto& done = document.at("completedSoFar");
        EXPECT_EQ(done.at("copiedCount").get<int>() + done.at("alreadyPresentCount").get<int>(), 1);
        EXPECT_EQ(done.at("destinationPath"), destination_.path().string());
        // The receipt says the same, item by item.
        const auto report = nlohmann::json::parse(contentOf(capture / "report"));
        EXPECT_EQ(report.at("error"), "The rescue was cancelled.");
        ASSERT_EQ(report.at("items").size(), 1u);
        EXPECT_EQ(report.at("items").at(0).at("sourceRelativePath"),
                  "iPod_Control/Music/F00/T1.mp3");
        // The first file, complete before the signal, is kept; nothing else is there.
        EXPECT_EQ(files(), (std::vector<std::string>{"Music/Artist/Album/Song 1.mp3"}));
        EXPECT_EQ(contentOf(copied(1)), original(1));
    }
}

// Ctrl+C while planning waits on a slow disk is answered at the next lookup, not when planning
// ends: the lookup of the second track's file is held until the signal has come, and no later
// track's file is then looked up.
TEST_F(FailingDiskTest, InterruptingWhilePlanningStopsBeforeTheNextLookup) {
    TempFolder control;
    const auto gate = control / "gate";
    const auto log = control / "lookups";
    FaultyMount mount(folder_.path(), mountPoint(),
                      {"--gate", gate.string(), "--gate-below", "iPod_Control/Music/F00/T2.mp3",
                       "--log", log.string()});
    ASSERT_TRUE(mount.mounted()) << mount.whyNot();
    const pid_t child = startCopy(control.path());
    const auto waiting = control / "gate.waiting";
    for (int i = 0; i < 2400 && !std::filesystem::exists(waiting); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(std::filesystem::exists(waiting)) << contentOf(control / "err");
    ::kill(child, SIGINT);
    // The held lookup is let go only once the command has taken the signal (it answers at once,
    // the device still holding the lookup): opening the gate before could let planning go on
    // before the signal is even delivered on a busy machine.
    bool answered = false;
    for (int i = 0; i < 1200 && !answered; ++i) {
        const auto out = contentOf(control / "out");
        answered = !out.empty() && out.back() == '\n';
        if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    writeFile(gate, Bytes{});
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(answered);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_EQ(nlohmann::json::parse(contentOf(control / "out")).at("error"),
              "The rescue was cancelled.");
    const auto lookups = contentOf(log);
    EXPECT_NE(lookups.find("iPod_Control/Music/F00/T2.mp3\n"), std::string::npos);
    for (const auto* later : {"T3.mp3", "T4.mp3", "T5.mp3"}) {
        EXPECT_EQ(lookups.find(later), std::string::npos) << later << " was looked up:\n"
                                                          << lookups;
    }
    EXPECT_TRUE(files().empty());
}

// Ctrl+C while the iPod holds a read that never ends: the command answers without waiting for
// the device (the lookup is held until the test ends), with the cancelled document, exit 130 and
// a word on standard error; nothing is left at a final name.
TEST_F(FailingDiskTest, InterruptingWhileTheDeviceHangsIsAnsweredWithoutIt) {
    TempFolder control;
    const auto gate = control / "gate";
    FaultyMount mount(folder_.path(), mountPoint(),
                      {"--gate", gate.string(), "--gate-below", "iPod_Control/Music/F00/T2.mp3"});
    ASSERT_TRUE(mount.mounted()) << mount.whyNot();
    const auto report = control / "report.json";
    const pid_t child = startCopy(control.path(), {"--report", report.string()});
    const auto waiting = control / "gate.waiting";
    for (int i = 0; i < 2400 && !std::filesystem::exists(waiting); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(std::filesystem::exists(waiting)) << contentOf(control / "err");
    ::kill(child, SIGINT);
    // The gate stays shut: the command must answer while the device still holds the lookup. (The
    // process itself ends only once the device answers: a thread in a read the device holds
    // cannot be taken away before, so the gate opens once the answer is out, or after 30 s so
    // that a command that waits for the device cannot hang the test.)
    bool answered = false;
    for (int i = 0; i < 1200 && !answered; ++i) {
        const auto out = contentOf(control / "out");
        answered = !out.empty() && out.back() == '\n';
        if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    writeFile(gate, Bytes{});
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(answered) << "the command waited for the device";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_EQ(nlohmann::json::parse(contentOf(control / "out")).at("error"),
              "The rescue was cancelled.");
    EXPECT_NE(contentOf(control / "err").find("the iPod did not answer the read under way"),
              std::string::npos)
        << contentOf(control / "err");
    EXPECT_EQ(nlohmann::json::parse(contentOf(report)).at("error"), "The rescue was cancelled.");
    EXPECT_TRUE(files().empty());
}

// Waits (as long as a loaded machine needs) until path exists; whether it came.
bool waitFor(const std::filesystem::path& path) {
    for (int i = 0; i < 2400 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return std::filesystem::exists(path);
}

// Whether the captured standard output holds a whole document, waiting for it while the device
// still holds the command.
bool answeredIn(const std::filesystem::path& capture) {
    for (int i = 0; i < 1200; ++i) {
        const auto out = contentOf(capture / "out");
        if (!out.empty() && out.back() == '\n') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// A stop is answered in every phase, not only while files are copied: here while the iPod holds
// the very first look into its volume (the catalog's read), before anything is copied.
TEST_F(FailingDiskTest, InterruptingWhileTheSourceIsOpenedIsAnsweredWithoutIt) {
    TempFolder control;
    const auto gate = control / "gate";
    FaultyMount mount(folder_.path(), mountPoint(), {"--gate", gate.string()});
    ASSERT_TRUE(mount.mounted()) << mount.whyNot();
    const pid_t child = startCopy(control.path());
    ASSERT_TRUE(waitFor(control / "gate.waiting")) << contentOf(control / "err");
    ::kill(child, SIGTERM);
    const bool answered = answeredIn(control.path());
    writeFile(gate, Bytes{});
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(answered) << "the command waited for the device";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(nlohmann::json::parse(contentOf(control / "out")),
              nlohmann::json::parse(R"({"error":"The rescue was cancelled."})"));
    EXPECT_TRUE(files().empty());
}

// After the tracks are copied, the report's folder stops answering (a stalled share): a stop is
// answered with everything the run did, as a stopped run, and not as a success.
TEST_F(FailingDiskTest, InterruptingWhileTheReportIsHeldIsAStoppedRunWithAllItDid) {
    TempFolder control;
    TempFolder shared;
    const auto gate = control / "gate";
    const auto stall = control / "stall";
    FaultyMount mount(folder_.path(), mountPoint(),
                      {"--gate", gate.string(), "--gate-below", "iPod_Control/Music/F01"});
    FaultyMount share(shared.path(), mounts_ / "share", {"--stall", stall.string()});
    ASSERT_TRUE(mount.mounted()) << mount.whyNot();
    ASSERT_TRUE(share.mounted()) << share.whyNot();
    const pid_t child =
        startCopy(control.path(), {"--report", (mounts_ / "share/report.json").string()});
    // Held at the second folder's tracks: the report's folder was looked at before the copy;
    // from now on it stalls, and the copy goes on to its end.
    ASSERT_TRUE(waitFor(control / "gate.waiting")) << contentOf(control / "err");
    writeFile(stall, Bytes{});
    writeFile(gate, Bytes{});
    ASSERT_TRUE(waitFor(control / "stall.waiting")) << contentOf(control / "err");
    ::kill(child, SIGINT);
    const bool answered = answeredIn(control.path());
    std::filesystem::remove(stall);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(answered) << "the command waited for the report's folder";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    const auto document = nlohmann::json::parse(contentOf(control / "out"));
    EXPECT_EQ(document.at("error"), "The rescue was cancelled.");
    EXPECT_EQ(document.at("completedSoFar").at("copiedCount"), 5) << document.dump();
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(contentOf(copied(i)), original(i)) << i;
}

// A bind mount of the volume, or of one of its folders, is still the volume: the same files under
// another path, and nothing is written there.
TEST_F(FailingDiskTest, ADestinationThatIsTheVolumeReachedAnotherWayIsRefused) {
    for (const std::string bound : {"", "iPod_Control"}) {
        SCOPED_TRACE(bound.empty() ? "the volume" : bound);
        const auto source = bound.empty() ? folder_.path() : folder_ / bound;
        const auto other = mounts_ / (bound.empty() ? "same" : "control");
        std::filesystem::create_directories(other);
        if (::mount(source.c_str(), other.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            GTEST_SKIP() << "bind mounts are not permitted here";
        }
        const auto outcome = runProcess(
            LUMENOR_CLI_PATH,
            {"copy", folder_.path().string(), (other / "Rescued").string(), "apple.ipod-a1059"});
        ::umount2(other.c_str(), MNT_DETACH);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(
            nlohmann::json::parse(outcome.out)["error"],
            "Will not write to " + (other / "Rescued").string() +
                ": it is on the iPod, which is only ever read. Choose a folder outside the iPod.");
        EXPECT_FALSE(std::filesystem::exists(source / "Rescued"));
    }
}

// The volume's image attached to a second loop device and mounted as the destination: another
// device, the same file system; refused, and nothing written to either.
TEST_F(FailingDiskTest, ADestinationOnASecondLoopDeviceOfTheVolumesImageIsRefused) {
    LoopVolume loop;
    const auto first = mounts_ / "first";
    const auto second = mounts_ / "second";
    if (!loop.ready() || !loop.mountAt(first) || !loop.mountSecondDeviceAt(second))
        GTEST_SKIP() << loop.whyNot();
    expectRefusedAsTheVolume(first, second);
}

// A loop-mounted volume whose device is mounted a second time: the second mount is the volume.
TEST_F(FailingDiskTest, ADestinationOnASecondMountOfTheVolumesDeviceIsRefused) {
    LoopVolume loop;
    const auto first = mounts_ / "first";
    const auto second = mounts_ / "second";
    if (!loop.ready() || !loop.mountAt(first) || !loop.mountAt(second))
        GTEST_SKIP() << loop.whyNot();
    expectRefusedAsTheVolume(first, second);
    // Elsewhere the same volume is rescued as usual.
    const auto elsewhere =
        runProcess(LUMENOR_CLI_PATH,
                   {"copy", first.string(), destination_.path().string(), "apple.ipod-a1059"});
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.out;
}

}  // namespace
}  // namespace lumenor::testing
