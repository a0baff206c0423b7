// One copy as both front ends drive it.
#include "core/engine/copy_job.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>
#include <utility>

namespace lumenor::engine {
namespace {

// How often a wait for the run's end looks at the job's clock: a test's clock moves when the test
// moves it, never while the job sleeps.
constexpr auto kClockLook = std::chrono::milliseconds(5);

// Keeps fractions: 1500 ms gives 1.5.
double secondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// Gives the sentence for the person, the error's own wording where that sentence replaces it, and
// whether the stop was asked for. An error that carries no result so far gives an empty account.
StopAccount accountOfStop(const EngineError& error) {
    if (error.completedSoFar() == nullptr) return {};
    const auto* copy = std::get_if<RescueCopyError>(&error.value);
    if (copy == nullptr) return {error.description(), {}, false};
    switch (copy->reason) {
        case RescueCopyError::Reason::cancelled:
            return {"You stopped the copy. What was copied before is kept.", {}, true};
        case RescueCopyError::Reason::deviceGone:
            return {
                "The iPod was disconnected or stopped responding. What was copied before is "
                "kept; connect it again to copy the rest.",
                copy->description(), false};
        case RescueCopyError::Reason::destination:
            // The quota error has no std::errc name, so it is compared by its raw number; a full
            // disk goes through the portable condition.
            if (copy->code == std::errc::no_space_on_device || copy->code.value() == EDQUOT) {
                return {
                    "The destination is full. What was copied before is kept; make room "
                    "there, or choose another destination, to copy the rest.",
                    copy->description(), false};
            }
            return {"The destination could not be written to. What was copied before is kept.",
                    copy->description(), false};
        // The description is the sentence itself here, so the second text stays empty and nothing
        // is said twice.
        default:
            return {copy->description(), {}, false};
    }
}

// An empty clock falls back to the steady clock, so clock_ can be called without a test everywhere
// else.
CopyJob::CopyJob(JobClock clock)
    : clock_(clock ? std::move(clock) : JobClock([] { return std::chrono::steady_clock::now(); })) {
}

// Only raises the flag that run handed to the copy, and returns at once; answerStop does the
// waiting.
void CopyJob::cancel() {
    cancelled_.store(true);
}

// Copies, notes what was done, writes the receipt, settles the outcome and only then marks the job
// ended. The announcements are captured by reference and have to live until it returns; the result
// refers to the job's own outcome_.
const EngineResult<RescueCopyResult>& CopyJob::run(CopyRequest request,
                                                   const Announcements& announce) {
    trackCount_.store(static_cast<std::int64_t>(request.tracks.size()));
    request.options.cancelled = &cancelled_;
    // The lock covers only the stored values. The listener is called after it is released, so that
    // it may ask the job for bytes() or secondsLeft(), which take the same lock.
    request.options.bytes = [this, &announce](const RescueByteProgress& bytes) {
        {
            const std::lock_guard lock(mutex_);
            // The clock starts when planning is done and the first byte is still to come.
            if (!bytes_ || bytes.copied == 0) bytesSince_ = clock_();
            // Stored after the test above, which reads bytes_ to recognise the first report.
            // Reports of 0 copied at 10 s and 40 s leave the start at 40 s, so 5 MB reported at 45
            // s count as five seconds' work.
            bytes_ = bytes;
        }
        if (announce.bytes) announce.bytes(bytes);
    };
    auto result = copy(
        request, announce.progress ? announce.progress : RescueProgressHandler([](const auto&) {}));
    {
        // Noted before the receipt is written, so that an answerStop during a slow receipt can
        // already say what was copied.
        const std::lock_guard lock(mutex_);
        if (result) {
            doneSoFar_ = *result;
        } else if (const auto* done = result.error().completedSoFar()) {
            doneSoFar_ = *done;
        }
    }
    // The receipt goes out whatever became of the run.
    if (report_) {
        // Takes turns with the receipt answerStop writes aside. The mark is set under the lock,
        // before saving, so a late aside writer stays silent; an earlier one is followed by this
        // receipt. The failure callback below runs outside the lock.
        const auto saved = [&] {
            const std::lock_guard turn(reportTurn_->mutex);
            reportTurn_->runWritten = true;
            return saveReport(report_->file, report_->source, report_->map, report_->text(result));
        }();
        if (!saved) {
            reportFailure_ = saved.error().description();
            if (report_->failed) report_->failed(reportFailure_);
        }
    }
    // A run stopped after its copy (in its report) is a stopped run all the same.
    if (result && cancelRequested()) result = stoppedWith(*result);
    outcome_ = std::move(result);
    if (!outcome_) stop_ = accountOfStop(outcome_.error());
    {
        // Set under the lock so that a waiter cannot miss it between its test and its sleep. It
        // comes after outcome_ and stop_ are filled, and the release order publishes both to a
        // thread that reads the flag with acquire.
        const std::lock_guard lock(mutex_);
        ended_.store(true, std::memory_order_release);
    }
    endedChanged_.notify_all();
    return outcome_;
}

std::optional<RescueByteProgress> CopyJob::bytes() const {
    const std::lock_guard lock(mutex_);
    return bytes_;
}

// Assumes the average rate so far goes on: 200 MB of 800 MB in 10 s leaves 600 × 10 / 200 = 30 s.
std::optional<double> CopyJob::estimateSecondsLeft(const RescueByteProgress& bytes,
                                                   double elapsedSeconds) {
    // Too early, or nothing copied yet: no rate to go by.
    if (elapsedSeconds < 3.0 || bytes.copied <= 0 || bytes.total <= 0) return std::nullopt;
    // More copied than the total foresaw counts as nothing left, not as a negative time.
    const auto left = std::max<std::int64_t>(bytes.total - bytes.copied, 0);
    return static_cast<double>(left) * elapsedSeconds / static_cast<double>(bytes.copied);
}

std::optional<double> CopyJob::secondsLeft() const {
    const std::lock_guard lock(mutex_);
    if (ended() || !bytes_ || !bytesSince_) return std::nullopt;
    return estimateSecondsLeft(*bytes_, secondsBetween(*bytesSince_, clock_()));
}

// The average since the byte clock started, not the speed of the moment: 300 MB in 60 s is 5 MB a
// second. It keeps the estimate's three-second threshold.
std::optional<double> CopyJob::bytesPerSecond() const {
    const std::lock_guard lock(mutex_);
    if (ended() || !bytes_ || !bytesSince_) return std::nullopt;
    const double elapsed = secondsBetween(*bytesSince_, clock_());
    if (elapsed < 3.0 || bytes_->copied <= 0) return std::nullopt;
    return static_cast<double>(bytes_->copied) / elapsed;
}

// The grace runs on the job's clock; with a grace of 0 it just tells the present state. The lock
// is given up during each short sleep, which lets run store its progress and its end.
bool CopyJob::waitUntilEnded(std::chrono::milliseconds grace) {
    const auto asked = clock_();
    std::unique_lock lock(mutex_);
    while (!ended() && clock_() - asked < grace) endedChanged_.wait_for(lock, kClockLook);
    return ended();
}

// Used by run and answerStop alike, so a stop is the same cancelled error whichever of them
// reports it.
EngineResult<RescueCopyResult> CopyJob::stoppedWith(std::optional<RescueCopyResult> soFar) {
    return tl::unexpected(EngineError{
        RescueCopyError{{}, "", "", RescueCopyError::Reason::cancelled, std::move(soFar)}});
}

// Does not raise the cancel flag itself. True beside the outcome means the run has ended; false
// means the answer is provisional and the run may still be going.
CopyJob::StopAnswer CopyJob::answerStop(std::chrono::milliseconds grace,
                                        std::chrono::milliseconds reportGrace) {
    if (waitUntilEnded(grace)) return {outcome_, true};
    // Every file copied so far is complete at its name; the one being read is only a temporary
    // file, which the next run removes.
    std::optional<RescueCopyResult> soFar;
    {
        const std::lock_guard lock(mutex_);
        soFar = doneSoFar_;
    }
    auto stopped = stoppedWith(std::move(soFar));
    if (report_) {
        // The receipt says so too, written aside: the thread may outlive the wait, so it owns
        // everything it uses.
        struct Aside {
            std::mutex mutex;
            std::condition_variable done;
            bool written = false;
        };
        auto aside = std::make_shared<Aside>();
        // The receipt's text is made here, on the calling thread, so the new thread needs neither
        // the job nor the local outcome.
        std::thread([aside, turn = reportTurn_, file = report_->file, source = report_->source,
                     map = report_->map, text = report_->text(stopped), failed = report_->failed] {
            {
                const std::lock_guard lock(turn->mutex);
                // The run ended meanwhile and told everything itself.
                if (!turn->runWritten) {
                    if (const auto saved = saveReport(file, source, map, text); !saved && failed)
                        failed(saved.error().description());
                }
            }
            {
                // Says that the thread is through, not that a receipt was saved: it is also set
                // when saving failed or was skipped.
                const std::lock_guard lock(aside->mutex);
                aside->written = true;
            }
            aside->done.notify_all();
        }).detach();
        const auto asked = clock_();
        std::unique_lock lock(aside->mutex);
        // A save that hangs holds the caller no longer than reportGrace; the detached thread
        // carries on with its own copies.
        while (!aside->written && clock_() - asked < reportGrace)
            aside->done.wait_for(lock, kClockLook);
    }
    return {std::move(stopped), false};
}

// A requested stop is looked at first, so a cancelled run whose receipt also failed counts as
// stopped. A copy that succeeded but could not save its receipt counts as failed.
CopyVerdict CopyJob::verdict() const {
    if (!outcome_ && cancelRequested()) return CopyVerdict::stopped;
    if (!outcome_ || !reportFailure_.empty()) return CopyVerdict::failed;
    if (outcome_->unreadableItems.empty() && outcome_->extraFailures.empty() &&
        !outcome_->lostRecords()) {
        return CopyVerdict::complete;
    }
    return CopyVerdict::incomplete;
}

// Until the run has ended, a shared empty account is returned, so stop_ is not read while run may
// be filling it.
const StopAccount& CopyJob::stop() const {
    static const StopAccount kNone;
    return ended() ? stop_ : kNone;
}

}  // namespace lumenor::engine
