// One copy as both front ends drive it: a stop answered past its grace with what was done, a
// cancel in the report made a stopped run, the verdicts, and the time left, all on a clock the
// test moves.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include "core/engine/copy_choices.hpp"
#include "core/engine/copy_job.hpp"
#include "tests/support/files.hpp"
#include "tests/support/held_source.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/sample_ipod.hpp"

namespace lumenor::testing {
namespace {

using std::chrono::milliseconds;

// A clock that moves only when the test moves it.
class TestClock {
public:
    engine::JobClock clock() {
        return [this] {
            // Counted once its time is taken: a test that sees the count may move the clock on.
            const auto now = start_ + milliseconds(elapsed_.load());
            ++reads_;
            return now;
        };
    }
    void advance(milliseconds by) { elapsed_ += by.count(); }
    // Returns once the clock has been read more than the given number of times.
    void waitForReadsPast(int reads) const {
        while (reads_.load() <= reads) std::this_thread::yield();
    }
    int reads() const { return reads_.load(); }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> elapsed_{0};
    std::atomic<int> reads_{0};
};

class CopyJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        sample::Options options;
        options.tracks = 8;
        const auto written = sample::writeSampleIPod(volume_.path(), options);
        catalog_ =
            engine::readCatalogOfVolume(volume_.path(), written.profileID, CatalogReadMode::strict);
        ASSERT_TRUE(catalog_) << catalog_.error().description();
    }
    engine::CopyRequest request(const RescueSourceAccess* source = nullptr) const {
        engine::CopyRequest made{volume_.path(), destination_ / "out",
                                 engine::pickTracks(*catalog_, std::nullopt),
                                 catalog_->userPlaylists()};
        made.options.source = source;
        return made;
    }
    static engine::CopyReport reportTo(const std::filesystem::path& file,
                                       const std::filesystem::path& source) {
        return {file, source, std::nullopt,
                [](const engine::EngineResult<RescueCopyResult>& outcome) {
                    if (outcome) return std::to_string(outcome->copiedCount) + " copied";
                    const auto* soFar = outcome.error().completedSoFar();
                    return "stopped, " +
                           (soFar ? std::to_string(soFar->copiedCount) : std::string("none")) +
                           " copied";
                }};
    }

    TempFolder volume_, destination_;
    engine::EngineResult<IPodDeviceCatalogReadResult> catalog_;
};

// The device holds the third file's open: a stop gets its grace on the job's clock, and past it
// the answer is the stopped run with the two files copied before, its report written aside. The
// run itself, let go afterwards, stops at its next read as a stopped run too.
TEST_F(CopyJobTest, AStopPastItsGraceIsAnsweredWithWhatWasDone) {
    TestClock time;
    engine::CopyJob job(time.clock());
    const auto report = destination_ / "report.txt";
    job.setReport(reportTo(report, volume_.path()));
    HeldSource held(3, /*tickingClock=*/true);
    std::thread run([&] { job.run(request(&held)); });
    held.waitUntilHolding();
    job.cancel();
    // Held, the run reads the clock no more: the next read is the answer's start.
    const int before = time.reads();
    auto answered = std::async(
        std::launch::async, [&] { return job.answerStop(milliseconds(300), milliseconds(150)); });
    time.waitForReadsPast(before);
    // The answer waits for the grace, which only the job's clock measures.
    time.advance(milliseconds(299));
    EXPECT_NE(answered.wait_for(milliseconds(0)), std::future_status::ready);
    time.advance(milliseconds(1));
    // Past the grace; the clock stands still, so the report aside is waited for until written.
    const auto stopped = answered.get();
    EXPECT_FALSE(stopped.ended);
    ASSERT_FALSE(stopped.outcome);
    EXPECT_EQ(stopped.outcome.error().description(), "The rescue was cancelled.");
    EXPECT_EQ(contentOf(report), "stopped, none copied");

    held.release();
    run.join();
    ASSERT_TRUE(job.ended());
    ASSERT_FALSE(job.outcome());
    const auto* soFar = job.outcome().error().completedSoFar();
    ASSERT_NE(soFar, nullptr);
    EXPECT_EQ(soFar->copiedCount, 2);
    EXPECT_EQ(job.verdict(), engine::CopyVerdict::stopped);
    EXPECT_EQ(job.stop().sentence, "You stopped the copy. What was copied before is kept.");
    EXPECT_TRUE(job.stop().byUser);
    EXPECT_EQ(contentOf(report), "stopped, 2 copied");
}

// A stop asked while the run can still end by itself is answered with the run's own outcome.
TEST_F(CopyJobTest, AStopWithinItsGraceIsTheRunsOwnAnswer) {
    TestClock time;
    engine::CopyJob job(time.clock());
    HeldSource held(2, /*tickingClock=*/true);
    std::thread run([&] { job.run(request(&held)); });
    held.waitUntilHolding();
    job.cancel();
    held.release();
    // The clock never moves: the answer waits for the run, however long it takes.
    const auto stopped = job.answerStop(milliseconds(300), milliseconds(150));
    run.join();
    EXPECT_TRUE(stopped.ended);
    ASSERT_FALSE(stopped.outcome);
    ASSERT_NE(stopped.outcome.error().completedSoFar(), nullptr);
    EXPECT_EQ(stopped.outcome.error().completedSoFar()->copiedCount, 1);
    EXPECT_EQ(stopped.outcome, job.outcome());
}

// A cancel that comes after the last file, while the report is written, still makes the run a
// stopped one, keeping everything it did; the report tells the finished copy.
TEST_F(CopyJobTest, ACancelDuringTheReportIsAStoppedRunWithEverythingItDid) {
    engine::CopyJob job;
    const auto report = destination_ / "report.txt";
    auto reporting = reportTo(report, volume_.path());
    const auto text = reporting.text;
    reporting.text = [&job, text](const auto& outcome) {
        job.cancel();
        return text(outcome);
    };
    job.setReport(reporting);
    const auto& outcome = job.run(request());
    ASSERT_FALSE(outcome);
    const auto* soFar = outcome.error().completedSoFar();
    ASSERT_NE(soFar, nullptr);
    EXPECT_EQ(contentOf(report), std::to_string(soFar->copiedCount) + " copied");
    EXPECT_GT(soFar->copiedCount, 0);
    EXPECT_EQ(job.verdict(), engine::CopyVerdict::stopped);
}

TEST_F(CopyJobTest, VerdictsAndReportFailures) {
    {  // a whole copy
        engine::CopyJob job;
        ASSERT_TRUE(job.run(request()));
        EXPECT_EQ(job.verdict(), engine::CopyVerdict::complete);
        EXPECT_EQ(job.stop(), engine::StopAccount{});
    }
    {  // a file that cannot be read leaves the copy incomplete
        std::filesystem::permissions(volume_ / *catalog_->tracks.front().normalizedRelativePath,
                                     std::filesystem::perms::none);
        if (::geteuid() != 0) {
            engine::CopyJob job;
            auto made = request();
            made.destination = destination_ / "unreadable";
            ASSERT_TRUE(job.run(made));
            EXPECT_EQ(job.verdict(), engine::CopyVerdict::incomplete);
        }
        std::filesystem::permissions(
            volume_ / *catalog_->tracks.front().normalizedRelativePath,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    {  // a report that cannot be written fails the command, after the copy
        engine::CopyJob job;
        std::string told;
        engine::CopyReport report = reportTo(destination_ / "gone" / "r.txt", volume_.path());
        report.failed = [&told](const std::string& why) { told = why; };
        job.setReport(report);
        auto made = request();
        made.destination = destination_ / "again";
        ASSERT_TRUE(job.run(made));
        EXPECT_EQ(job.verdict(), engine::CopyVerdict::failed);
        EXPECT_FALSE(job.reportFailure().empty());
        EXPECT_EQ(told, job.reportFailure());
    }
    {  // a destination inside the volume is refused: no stop to account for
        engine::CopyJob job;
        auto made = request();
        made.destination = volume_ / "inside";
        ASSERT_FALSE(job.run(made));
        EXPECT_EQ(job.verdict(), engine::CopyVerdict::failed);
        EXPECT_EQ(job.stop(), engine::StopAccount{});
    }
}

// The time left is measured from the end of planning on the job's clock, at the rate so far.
TEST_F(CopyJobTest, TimeLeftIsMeasuredOnTheJobsClock) {
    TestClock time;
    engine::CopyJob job(time.clock());
    HeldSource held(2, /*tickingClock=*/true);
    std::vector<RescueByteProgress> announced;
    std::thread run([&] {
        job.run(request(&held),
                {.bytes = [&announced](const RescueByteProgress& b) { announced.push_back(b); }});
    });
    held.waitUntilHolding();
    const auto bytes = job.bytes();
    ASSERT_TRUE(bytes);
    ASSERT_GT(bytes->copied, 0);
    EXPECT_EQ(job.secondsLeft(), std::nullopt);  // too early to tell
    time.advance(milliseconds(10'000));
    const double rate = static_cast<double>(bytes->copied) / 10.0;
    EXPECT_DOUBLE_EQ(*job.bytesPerSecond(), rate);
    EXPECT_DOUBLE_EQ(*job.secondsLeft(), static_cast<double>(bytes->total - bytes->copied) / rate);
    held.release();
    run.join();
    EXPECT_EQ(job.secondsLeft(), std::nullopt);  // ended
    ASSERT_FALSE(announced.empty());
    EXPECT_EQ(announced.back().copied, announced.back().total);
    EXPECT_EQ(engine::CopyJob::estimateSecondsLeft({25, 100}, 10.0), 30.0);
    EXPECT_EQ(engine::CopyJob::estimateSecondsLeft({0, 100}, 10.0), std::nullopt);
}

// Every choice has one row, and the window starts with the defaults the rows give.
TEST(CopyChoicesTest, EveryChoiceHasOneRowAndItsFlag) {
    std::set<std::string_view> flags;
    for (const auto& row : engine::kCopyChoices) {
        EXPECT_EQ(&engine::copyChoiceRow(row.choice), &row);
        EXPECT_TRUE(flags.insert(row.flag).second) << row.flag;
        EXPECT_TRUE(row.flag.starts_with("--"));
    }
    const auto defaults = engine::windowDefaultChoices();
    EXPECT_FALSE(defaults.salvage);
    EXPECT_TRUE(defaults.covers && defaults.photos && defaults.recordings && defaults.notes);
    EXPECT_FALSE(defaults.history || defaults.historyTags);
}

}  // namespace
}  // namespace lumenor::testing
