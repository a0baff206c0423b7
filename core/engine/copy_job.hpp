// One copy as both front ends drive it: its request, its progress in items and bytes, its time
// left, its cancel and the grace a stop gets, its report, and what it came to.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/engine/engine.hpp"

namespace lumenor::engine {

// Where a job reads the time: the steady clock, unless a test sets one of its own.
using JobClock = std::function<std::chrono::steady_clock::time_point()>;

// How a copy ended, for a front end to tell: everything done, done with something left behind
// (an unreadable item, an extra not written, records lost with a damaged database), stopped on
// request, or failed (no result, or a report that could not be written).
enum class CopyVerdict { complete, incomplete, stopped, failed };

// Why a copy stopped part way, said plainly first; the system's words kept for those who ask.
// Empty when the copy did not stop part way.
struct StopAccount {
    std::string sentence;
    std::string detail;
    bool byUser = false;
    bool operator==(const StopAccount&) const = default;
};
StopAccount accountOfStop(const EngineError& error);

// A copy's receipt, written when the copy ends (or is stopped): the file, the source it must not
// be written into, the text of the receipt for an outcome, and who hears why it could not be
// written (on the thread that wrote it).
struct CopyReport {
    std::filesystem::path file;
    std::filesystem::path source;
    // The rescue map the source is read with, which the report may not replace either.
    std::optional<std::filesystem::path> map;
    std::function<std::string(const EngineResult<RescueCopyResult>&)> text;
    std::function<void(const std::string&)> failed;
};

// One run of engine::copy. The owner sets the report (if any) and runs it once on a thread of its
// choosing; any thread may cancel it, read how far it has got and, after a stop was asked, wait
// for its answer. Copies made before a stop stay at their names, whatever stops the run.
class CopyJob {
public:
    // What the run announces, on the thread that runs it.
    struct Announcements {
        RescueProgressHandler progress;
        std::function<void(const RescueByteProgress&)> bytes;
    };

    explicit CopyJob(JobClock clock = {});
    CopyJob(const CopyJob&) = delete;
    CopyJob& operator=(const CopyJob&) = delete;

    // Before run: the receipt to write when the run ends.
    void setReport(CopyReport report) { report_ = std::move(report); }

    // Runs the copy on the calling thread, then writes the report. A cancel asked before the run
    // ends (in its report, say) makes it a stopped run all the same, with everything it did.
    const EngineResult<RescueCopyResult>& run(CopyRequest request,
                                              const Announcements& announce = {});

    // From any thread. The run stops at its next read; a cancel before the run starts stops it
    // before it reads anything.
    void cancel();
    bool cancelRequested() const { return cancelled_.load(); }
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    std::int64_t trackCount() const { return trackCount_.load(); }
    // The run's bytes (copied of planned), once it has planned.
    std::optional<RescueByteProgress> bytes() const;
    // The time left at the rate so far, and that rate, once there is a fair measure of it.
    std::optional<double> secondsLeft() const;
    std::optional<double> bytesPerSecond() const;
    // The time left at the rate so far: nothing within the first three seconds or before a byte
    // is copied.
    static std::optional<double> estimateSecondsLeft(const RescueByteProgress& bytes,
                                                     double elapsedSeconds);

    // The answer to a stop: gives the run grace (on the job's clock) to end by itself and then
    // answers with its outcome; past that the device is holding it, and the answer is the stopped
    // run with what it had done by then, whose report is written aside (waited for reportGrace at
    // most, so a report folder on a hung file system never holds the answer). Ended tells which.
    struct StopAnswer {
        EngineResult<RescueCopyResult> outcome;
        bool ended = false;
    };
    StopAnswer answerStop(std::chrono::milliseconds grace, std::chrono::milliseconds reportGrace);

    // Once ended: what the run came to, how to tell it, and why it stopped part way.
    const EngineResult<RescueCopyResult>& outcome() const { return outcome_; }
    CopyVerdict verdict() const;
    const StopAccount& stop() const;
    // Why the report could not be written; empty when it was, or none was asked for.
    const std::string& reportFailure() const { return reportFailure_; }

private:
    bool waitUntilEnded(std::chrono::milliseconds grace);
    static EngineResult<RescueCopyResult> stoppedWith(std::optional<RescueCopyResult> soFar);

    // The report written aside for a stop and the run's own are written one at a time, and once
    // the run's is there the aside one is not written: the last word is the whole account.
    struct ReportTurn {
        std::mutex mutex;
        bool runWritten = false;
    };

    JobClock clock_;
    std::optional<CopyReport> report_;
    std::shared_ptr<ReportTurn> reportTurn_ = std::make_shared<ReportTurn>();
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> ended_{false};
    std::atomic<std::int64_t> trackCount_{0};

    mutable std::mutex mutex_;  // guards what follows, written by the run
    std::condition_variable endedChanged_;
    std::optional<RescueByteProgress> bytes_;
    std::optional<std::chrono::steady_clock::time_point> bytesSince_;  // planning done
    std::optional<RescueCopyResult> doneSoFar_;  // what the copy did, once it has ended

    // Written by the run before ended_ is set, read after.
    EngineResult<RescueCopyResult> outcome_;
    StopAccount stop_;
    std::string reportFailure_;
};

}  // namespace lumenor::engine
