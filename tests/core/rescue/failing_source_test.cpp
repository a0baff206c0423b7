// Copy runs off a failing device, through the source seam: classification of read failures,
// retries that resume where the read failed, salvage, its time budget, cancel, leftovers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "core/io/destination_file.hpp"
#include "core/rescue/file_copy.hpp"
#include "tests/support/catalog_track.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"

namespace lumenor::testing {
namespace {

// The system's calls with faults injected: reads of a file (matched by the end of its path)
// that touch [start, end) fail with an errno, a chosen number of times or for ever; a file can
// end early; the volume can change under the run; pauses and a clock are simulated.
class FaultyAccess : public RescueSourceAccess {
public:
    // A fault is met by overlap, and [start, end) is half-open. With 100 to 200, a read of 5000
    // bytes at offset 0 fails as a whole, handing over none of its good bytes, while a read
    // starting at 200 succeeds.
    struct Fault {
        std::string file;
        std::int64_t start = 0;
        std::int64_t end = 0;
        int error = EIO;
        int times = -1;  // failing reads before it recovers; -1: never recovers
    };
    // Mutable because readAt is const, yet has to count down a fault's remaining failures.
    mutable std::vector<Fault> faults;
    std::map<std::string, std::int64_t> endsEarlyAt;  // file -> bytes it really has
    std::map<std::string, int> openErrors;
    double secondsPerFailingRead = 0.01;
    bool volumeChangesAfterAFailure = false;
    std::function<void(std::int64_t offset)> onRead;  // called before each read

    mutable std::vector<double> pauses;
    mutable std::vector<std::pair<std::string, std::int64_t>> reads;  // file, offset
    // Moves only when a failing read or an onRead hook advances it; pauses leave it alone. Time
    // limits therefore depend on the reads a run makes and not on the speed of the machine.
    mutable double clock = 0;

    tl::expected<DeviceFile, int> open(const Volume& volume,
                                       const std::string& path) const override {
        // A chosen open error comes back before the real open is tried, so no file is opened and
        // no path is remembered.
        for (const auto& [file, error] : openErrors) {
            if (path.ends_with(file)) return tl::unexpected(error);
        }
        auto opened = RescueSourceAccess::open(volume, path);
        // readAt gets only the opened file, so its path is kept here under the file's id; without
        // it no fault could be matched by name.
        if (opened) paths_[opened->id()] = path;
        return opened;
    }
    std::int64_t readAt(const DeviceFile& opened, std::uint8_t* buffer, std::size_t size,
                        std::int64_t offset) const override {
        const auto& path = paths_[opened.id()];
        // Noted before any fault is applied, so failed attempts and retries show up in the list of
        // offsets as well as reads that succeed.
        reads.emplace_back(path, offset);
        // Runs before the fault and length checks, so a hook can move the clock or set a cancel
        // flag even for a read that then fails.
        if (onRead) onRead(offset);
        for (auto& fault : faults) {
            // A fault whose count has reached 0 has recovered and is passed over; -1 is never
            // counted down, so it lasts.
            if (!path.ends_with(fault.file) || fault.times == 0) continue;
            // For a fault from 5000 to 9000 and blocks of 4096, the blocks at 4096 and 8192
            // overlap it and fail. The block at 0 ends at 4096, before the start, and the one at
            // 12288 begins after the end, so both are read.
            if (offset < fault.end && offset + static_cast<std::int64_t>(size) > fault.start) {
                if (fault.times > 0) --fault.times;
                clock += secondsPerFailingRead;
                failed_ = true;
                // Failures are returned as a negated errno, which keeps 0 free to mean the end of
                // the file.
                return -fault.error;
            }
        }
        for (const auto& [file, length] : endsEarlyAt) {
            if (!path.ends_with(file)) continue;
            // With a length of 150, a large read at 0 is cut to 150 bytes and the next one, at
            // 150, returns 0. The file on disk keeps its full size, so only the reads reveal that
            // it is short.
            if (offset >= length) return 0;
            size = std::min<std::size_t>(size, static_cast<std::size_t>(length - offset));
        }
        return RescueSourceAccess::readAt(opened, buffer, size, offset);
    }
    // The real check comes first and its error wins. ENODEV is made up only after an injected read
    // failure, so the volume still passes a check made before the first failing read.
    int stillThere(const Volume& volume) const override {
        const int code = RescueSourceAccess::stillThere(volume);
        return code == 0 && volumeChangesAfterAFailure && failed_ ? ENODEV : code;
    }
    // Records the wait and returns at once without asking stop, so retry tests take no real time.
    // The cancel test overrides this to look at stop.
    void pause(double seconds, const std::function<bool()>& stop) const override {
        pauses.push_back(seconds);
        (void)stop;
    }
    double now() const override { return clock; }
    // The faults live in readAt, so the data has to come through it; a copy made inside the kernel
    // would pass them by.
    bool copiesInKernel() const override { return false; }

private:
    mutable std::map<std::uint64_t, std::string> paths_;  // by DeviceFile::id()
    // Once set it stays set for the life of the object. A test that needs a fresh start assigns a
    // new FaultyAccess.
    mutable bool failed_ = false;
};

class FailingSourceTest : public ::testing::Test {
protected:
    // Writes the source file as well as building its catalog entry. The name ends in T<id>.mp3,
    // which is what faults and early ends are matched against.
    IPodDeviceCatalogTrack track(std::int64_t id, const std::string& content) {
        const auto relative = "iPod_Control/Music/F00/T" + std::to_string(id) + ".mp3";
        writeFile(volume_ / relative, Bytes(content.begin(), content.end()));
        return catalogTrack(
            id, {.title = "Song " + std::to_string(id), .artist = "Artist", .album = "Album"},
            relative);
    }
    // Lowercase letters only, so a zero-filled stretch can't be mistaken for content. The sequence
    // repeats every 169 bytes, and no power of two is a multiple of 169, so a 4096-byte block or a
    // MiB written at the wrong place shows up in a comparison. The first letters are a, h, o.
    static std::string pattern(std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
        return bytes;
    }
    std::filesystem::path copied(std::int64_t id) const {
        return destination_ / ("Music/Artist/Album/Song " + std::to_string(id) + ".mp3");
    }
    tl::expected<RescueCopyResult, RescueCopyError> run(
        const std::vector<IPodDeviceCatalogTrack>& tracks, RescueCopyOptions options = {}) {
        events_.clear();
        // Replaces whatever source the caller's options hold, so each run made through this helper
        // meets the faults set on access_.
        options.source = &access_;
        return RescueFileCopy().copy(
            tracks, {}, Volume::at(volume_.path()), destination_.path(),
            [this](const RescueCopyProgress& p) { events_.push_back(p); }, options);
    }
    // Every file below the destination, relative, temporary files included.
    std::vector<std::string> files() const { return regularFilesBelow(destination_.path()); }

    TempFolder volume_;
    TempFolder destination_;
    FaultyAccess access_;
    std::vector<RescueCopyProgress> events_;
};

// Two outcomes are told apart. Most errors cost only their own item: it is retried, listed as
// unreadable, and the run goes on to track 3. The three device errors end the run at once, with
// what was finished so far attached to the error.
TEST_F(FailingSourceTest, EachFailureIsClassified) {
    struct Row {
        const char* name;
        int error;  // 0: the file ends early instead
        bool deviceGone;
    };
    const Row rows[] = {
        {"EIO", EIO, false},         {"ENODATA", ENODATA, false},     {"EBADMSG", EBADMSG, false},
        {"EUCLEAN", EUCLEAN, false}, {"ETIMEDOUT", ETIMEDOUT, false}, {"EACCES", EACCES, false},
        {"EPERM", EPERM, false},     {"a short read", 0, false},      {"ENODEV", ENODEV, true},
        {"ENXIO", ENXIO, true},      {"ESHUTDOWN", ESHUTDOWN, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this, Song 1 from the previous row would be found already present and the copied
        // counts would not hold.
        for (const auto& entry : std::filesystem::directory_iterator(destination_.path())) {
            std::filesystem::remove_all(entry.path());
        }
        // Drops the pauses, reads, faults and failure flag of the previous row together.
        access_ = FaultyAccess();
        if (row.error != 0) {
            access_.faults = {{"T2.mp3", 100, 200, row.error}};
        } else {
            // The file is still written with 5000 bytes, so the run expects 5000 and gets 150,
            // which is how the message comes to name both numbers.
            access_.endsEarlyAt["T2.mp3"] = 150;
        }
        const auto result = run({track(1, "one"), track(2, pattern(5000)), track(3, "three")});
        const auto source = (volume_ / "iPod_Control/Music/F00/T2.mp3").string();
        if (row.deviceGone) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().description(), "The iPod stopped responding while reading " +
                                                        source + ": " + std::strerror(row.error));
            ASSERT_TRUE(result.error().completedSoFar);
            EXPECT_EQ(result.error().completedSoFar->copiedCount, 1);
            EXPECT_TRUE(access_.pauses.empty());  // no retries: the device is gone
            // Song 3 is absent because the run ended at track 2, and track 2 itself left no
            // temporary file.
            EXPECT_EQ(files(), (std::vector<std::string>{"Music/Artist/Album/Song 1.mp3"}));
            continue;
        }
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ(result->copiedCount, 2);
        EXPECT_EQ(result->missingCount, 0);
        ASSERT_EQ(result->unreadableItems.size(), 1u);
        const auto& item = result->unreadableItems[0];
        EXPECT_EQ(item.itunesTrackID, 2);
        EXPECT_EQ(item.sourceRelativePath, "iPod_Control/Music/F00/T2.mp3");
        EXPECT_EQ(item.destinationRelativePath, "Music/Artist/Album/Song 2.mp3");
        EXPECT_EQ(item.error, row.error != 0 ? std::string(std::strerror(row.error))
                                             : "the file ended after 150 of 5000 bytes");
        EXPECT_FALSE(item.salvagedRelativePath);
        // One wait before each of three retries, so the failing read is tried four times in all
        // before the item is given up.
        EXPECT_EQ(access_.pauses, (std::vector<double>{0.25, 1.0, 2.0}));
        // Nothing of the unreadable file is left, not even a temporary file.
        EXPECT_EQ(files(), (std::vector<std::string>{"Music/Artist/Album/Song 1.mp3",
                                                     "Music/Artist/Album/Song 3.mp3"}));
        // Its events: copying, three retries at the same count, then unreadable.
        ASSERT_EQ(events_.size(), 1u + 2 + 5 + 2);
        // Event 0 is preparing, 1 and 2 belong to Song 1, and 3 starts Song 2. The retries are
        // therefore events 4 to 6, with attempts numbered from 1 and the completed count still at
        // 1.
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(events_[4 + static_cast<std::size_t>(k)],
                      (RescueCopyProgress{RescueCopyPhase::retrying, 1, 3, "Song 2",
                                          "Music/Artist/Album/Song 2.mp3", k + 1}));
        }
        // An unreadable item counts as completed: the count moves from 1 to 2 although nothing was
        // copied.
        EXPECT_EQ(events_[7], (RescueCopyProgress{RescueCopyPhase::unreadable, 2, 3, "Song 2",
                                                  "Music/Artist/Album/Song 2.mp3"}));
    }
}

// A file that takes longer than a second says how far it has got, at most once a second; a
// quick one adds nothing to the events. The run's bytes add up to what it planned.
TEST_F(FailingSourceTest, ASlowItemReportsHowFarItHasGot) {
    const auto content = pattern(5 << 20);  // five reads of a MiB
    // The hook moves the clock for the quick file too, but its single read takes 0.6 seconds,
    // which stays below the one-second limit.
    access_.onRead = [this](std::int64_t) { access_.clock += 0.6; };
    std::vector<RescueByteProgress> bytes;
    const auto result = run({track(1, content), track(2, "quick")},
                            {.bytes = [&](const RescueByteProgress& b) { bytes.push_back(b); }});
    ASSERT_TRUE(result) << result.error().description();
    const std::string path = "Music/Artist/Album/Song 1.mp3";
    auto slow = [&](std::int64_t copied) {
        RescueCopyProgress event{RescueCopyPhase::copying, 0, 2, "Song 1", path};
        event.bytesCopied = copied;
        event.bytesTotal = 5 << 20;
        return event;
    };
    // Reads end at 0.6, 1.2, 1.8, 2.4 and 3.0 seconds: the second and the fourth are reported.
    ASSERT_EQ(events_.size(), 1u + 4 + 2);
    EXPECT_EQ(events_[1], (RescueCopyProgress{RescueCopyPhase::copying, 0, 2, "Song 1", path}));
    // At 0.6 seconds nothing is due. At 1.2 a report goes out with 2 MiB done; 1.8 is only 0.6
    // later, so the next comes at 2.4 with 4 MiB. The end at 3.0 is covered by the ordinary
    // completion event.
    EXPECT_EQ(events_[2], slow(2 << 20));
    EXPECT_EQ(events_[3], slow(4 << 20));
    EXPECT_EQ(events_[4], (RescueCopyProgress{RescueCopyPhase::copying, 1, 2, "Song 1", path}));
    EXPECT_FALSE(events_[6].bytesCopied);
    // The 5 is the length of "quick"; both files count towards the planned bytes.
    const std::int64_t planned = (5 << 20) + 5;
    // Only the first and the last report are fixed. How many lie between them is left open.
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.front(), (RescueByteProgress{0, planned}));
    EXPECT_EQ(bytes.back(), (RescueByteProgress{planned, planned}));
}

TEST_F(FailingSourceTest, AVolumeThatChangedUnderTheRunIsADeviceGone) {
    // On its own EIO would be retried and then cost one item. Here the volume check that follows
    // the failure reports ENODEV, which turns it into the end of the run, so track 2 is not copied
    // either.
    access_.faults = {{"T1.mp3", 0, 10, EIO}};
    access_.volumeChangesAfterAFailure = true;
    const auto result = run({track(1, "data"), track(2, "more")});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().reason, RescueCopyError::Reason::deviceGone);
    EXPECT_TRUE(files().empty());
}

TEST_F(FailingSourceTest, ARetryResumesWhereTheReadFailed) {
    const auto content = pattern(3 << 20);  // three reads of a MiB
    // The range lies inside the second MiB and fails twice, so the third attempt at that MiB gets
    // through.
    access_.faults = {{"T1.mp3", (1 << 20) + 10, (1 << 20) + 20, EIO, 2}};
    const auto result = run({track(1, content)});
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->copiedCount, 1);
    EXPECT_TRUE(result->unreadableItems.empty());
    EXPECT_EQ(contentOf(copied(1)), content);
    std::vector<std::int64_t> offsets;
    for (const auto& [file, offset] : access_.reads) offsets.push_back(offset);
    // The first MiB is read once: a retry repeats the failed read only, and does not start the
    // file again. Comparing the content shows that nothing was doubled or skipped at the seam.
    EXPECT_EQ(offsets, (std::vector<std::int64_t>{0, 1 << 20, 1 << 20, 1 << 20, 2 << 20}));
    EXPECT_EQ(access_.pauses, (std::vector<double>{0.25, 1.0}));
    ASSERT_EQ(events_.size(), 5u);  // preparing, copying, two retries, copying
    EXPECT_EQ(events_[2].retryAttempt, 1);
    EXPECT_EQ(events_[3].retryAttempt, 2);
    EXPECT_EQ(events_[4].phase, RescueCopyPhase::copying);
}

TEST_F(FailingSourceTest, SalvageZeroFillsExactlyTheFailingBlocks) {
    const auto content = pattern(20000);
    // The bad range is 4000 bytes long but touches two blocks of 4096, from 4096 to 8192 and from
    // 8192 to 12288. Both are lost whole, which gives the 8192 bytes below.
    access_.faults = {{"T1.mp3", 5000, 9000, EIO}};
    const auto result = run({track(1, content)}, {.salvage = true});
    ASSERT_TRUE(result) << result.error().description();
    ASSERT_EQ(result->unreadableItems.size(), 1u);
    const auto& item = result->unreadableItems[0];
    EXPECT_EQ(item.salvagedRelativePath, "Damaged/Music/Artist/Album/Song 1.mp3");
    EXPECT_EQ(item.bytesLost, 8192);
    auto expected = content;
    std::fill(expected.begin() + 4096, expected.begin() + 12288, '\0');
    EXPECT_EQ(contentOf(destination_ / "Damaged/Music/Artist/Album/Song 1.mp3"), expected);
    // Never at the item's own name, so that a later run tries the real file again.
    EXPECT_EQ(files(), (std::vector<std::string>{"Damaged/Music/Artist/Album/Song 1.mp3"}));
    // A salvaged file is reported only as unreadable and does not raise the copied count.
    EXPECT_EQ(result->copiedCount, 0);

    // A second salvage of the same file goes beside the first.
    const auto again = run({track(1, content)}, {.salvage = true});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->unreadableItems.at(0).salvagedRelativePath,
              "Damaged/Music/Artist/Album/Song 1 (2).mp3");
}

TEST_F(FailingSourceTest, SalvageStopsReadingOnceFailingReadsTookItsTime) {
    const auto content = pattern(100 * 4096);
    access_.faults = {{"T1.mp3", 2 * 4096, 100 * 4096, EIO}};
    // The first read and its three retries already move the clock by 100 seconds, yet salvage
    // still starts, so that time is not charged to it. Its own failing blocks bring it to 25, 50
    // and then 75 seconds, where it stops.
    access_.secondsPerFailingRead = 25;  // the third failing block ends the budget
    const auto result = run({track(1, content)}, {.salvage = true});
    ASSERT_TRUE(result) << result.error().description();
    const auto& item = result->unreadableItems.at(0);
    // Blocks 2, 3 and 4 were tried and failed; the remaining 95 were never read. All 98 are
    // zero-filled, so the salvaged file keeps its full length.
    EXPECT_EQ(item.bytesLost, 98 * 4096);
    auto expected = content;
    std::fill(expected.begin() + 2 * 4096, expected.end(), '\0');
    EXPECT_EQ(contentOf(destination_ / *item.salvagedRelativePath), expected);
    // The first read and its three retries, then block by block: two that read and three that
    // fail. Nothing is read once the budget has run out.
    std::vector<std::int64_t> offsets;
    for (const auto& [file, offset] : access_.reads) offsets.push_back(offset);
    EXPECT_EQ(offsets, (std::vector<std::int64_t>{0, 0, 0, 0, 0, 4096, 8192, 12288, 16384}));
}

TEST_F(FailingSourceTest, CancelStopsAtEachPhaseAndLeavesNoPartialFile) {
    std::atomic<bool> cancel{false};
    // The sizes matter: track 1 fits in one read at offset 0, while track 2 needs three. A hook
    // that waits for an offset of 1 MiB can thus fire only inside track 2.
    const auto tracks =
        std::vector<IPodDeviceCatalogTrack>{track(1, pattern(100)), track(2, pattern(3 << 20))};
    // Before anything is copied.
    cancel = true;
    auto result = run(tracks, {.cancelled = &cancel});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description(), "The rescue was cancelled.");
    // Even a run stopped before its first copy carries a result, with zero counts.
    EXPECT_EQ(result.error().completedSoFar->copiedCount, 0);
    EXPECT_TRUE(files().empty());

    // Inside the second item's copy: the first stays, the second leaves nothing.
    cancel = false;
    access_.onRead = [&](std::int64_t offset) {
        if (offset >= (1 << 20)) cancel = true;
    };
    result = run(tracks, {.cancelled = &cancel});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().reason, RescueCopyError::Reason::cancelled);
    EXPECT_EQ(result.error().completedSoFar->copiedCount, 1);
    EXPECT_EQ(files(), (std::vector<std::string>{"Music/Artist/Album/Song 1.mp3"}));

    // During a retry's pause.
    cancel = false;
    access_.onRead = nullptr;
    access_.faults = {{"T2.mp3", 0, 10, EIO}};
    // The helper run() would put access_ in as the source, so this variant is passed to copy()
    // directly. It sets the flag from within the pause, and stop() must then report it, which is
    // what lets a real wait end early.
    struct CancellingAccess : FaultyAccess {
        std::atomic<bool>* flag = nullptr;
        void pause(double, const std::function<bool()>& stop) const override {
            *flag = true;
            EXPECT_TRUE(stop());
        }
    } cancelling;
    cancelling.faults = access_.faults;
    cancelling.flag = &cancel;
    events_.clear();
    result = RescueFileCopy().copy(tracks, {}, Volume::at(volume_.path()), destination_.path(),
                                   nullptr, {.cancelled = &cancel, .source = &cancelling});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().reason, RescueCopyError::Reason::cancelled);
    // Song 1 was left by the run before and survives this one; the cancelled retry adds nothing
    // beside it.
    EXPECT_EQ(files(), (std::vector<std::string>{"Music/Artist/Album/Song 1.mp3"}));
}

TEST_F(FailingSourceTest, LeftoverTemporaryFilesOfDeadRunsAreRemovedAndNothingElse) {
    // A process that has ended: its id names the leftovers of a run killed outright.
    const pid_t child = ::fork();
    // _exit leaves at once, so the child neither goes on through the tests nor flushes output
    // buffers copied from its parent. Waiting for it matters too: until then its process id still
    // exists.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const auto folder = destination_ / "Music/Artist/Album";
    std::filesystem::create_directories(folder);
    const auto dead = ".lumenor-partial-" + std::to_string(child) + "-3";
    // The parent of the test process is still running, so a temporary file under its id may be in
    // use and has to stay.
    const auto alive = ".lumenor-partial-" + std::to_string(::getppid()) + "-1";
    // The other three don't fit the pattern: a letter where the process id belongs, an extension
    // after the last number, and an ordinary file.
    for (const auto& name : {dead, alive, std::string(".lumenor-partial-x-1"),
                             std::string(".lumenor-partial-12-3.mp3"), std::string("notes.txt")}) {
        writeFile(folder / name, Bytes{'x'});
    }
    ASSERT_TRUE(run({track(1, "one")}));
    EXPECT_FALSE(std::filesystem::exists(folder / dead));
    for (const auto& kept : {alive, std::string(".lumenor-partial-x-1"),
                             std::string(".lumenor-partial-12-3.mp3"), std::string("notes.txt")}) {
        EXPECT_TRUE(std::filesystem::exists(folder / kept)) << kept;
    }
    // A later run that finds its file already there still clears the folder it planned into.
    writeFile(folder / dead, Bytes{'x'});
    const auto again = run({track(1, "one")});
    ASSERT_TRUE(again);
    // Nothing is copied this time, so the removal can't depend on a file being written into the
    // folder.
    EXPECT_EQ(again->alreadyPresentCount, 1);
    EXPECT_FALSE(std::filesystem::exists(folder / dead));
    // Both numbers have to be there. The check looks at the name alone and does not ask whether
    // the process lives.
    EXPECT_TRUE(destination::isTemporaryName(".lumenor-partial-1-2"));
    EXPECT_FALSE(destination::isTemporaryName(".lumenor-partial--2"));
    EXPECT_FALSE(destination::isTemporaryName(".lumenor-partial-1-"));
}

TEST_F(FailingSourceTest, ASourceThatIsNotARegularFileIsUnreadableAndNeverStallsTheRun) {
    // mkfifo does not create parent folders, and track() has not made them yet.
    std::filesystem::create_directories(volume_ / "iPod_Control/Music/F00");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes. A run that
    // opened it like a plain file would hang here.
    ASSERT_EQ(::mkfifo((volume_ / "iPod_Control/Music/F00/T1.mp3").c_str(), 0644), 0);
    const IPodDeviceCatalogTrack fifo =
        catalogTrack(1, {.title = "Song 1", .artist = "Artist", .album = "Album"},
                     "iPod_Control/Music/F00/T1.mp3");
    // No source is given, so this goes through the system's own calls and not through the fault
    // layer.
    const auto result = RescueFileCopy().copy(
        {fifo, track(2, "two")}, {}, Volume::at(volume_.path()), destination_.path(), nullptr);
    ASSERT_TRUE(result) << result.error().description();
    ASSERT_EQ(result->unreadableItems.size(), 1u);
    EXPECT_EQ(result->unreadableItems[0].error, "not a regular file");
    EXPECT_EQ(result->copiedCount, 1);
}

}  // namespace
}  // namespace lumenor::testing
