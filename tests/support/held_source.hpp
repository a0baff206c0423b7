// The system's device side for a copy, but its holdAt-th file waits to be opened until the test
// lets it go: a copy started on it is still running when the test acts on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/rescue/file_copy.hpp"

namespace lumenor::testing {

class HeldSource : public RescueSourceAccess {
public:
    // Holds the copy at its holdAt-th file (the first by default). With a ticking clock a second
    // passes at every look at the clock, so that the run tells its bytes after every file.
    explicit HeldSource(int holdAt = 1, bool tickingClock = false)
        : holdAt_(holdAt), ticking_(tickingClock) {}
    tl::expected<DeviceFile, int> open(const Volume& volume,
                                       const std::string& path) const override {
        std::unique_lock lock(mutex_);
        if (++opened_ >= holdAt_ && !released_) {
            holding_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
        return RescueSourceAccess::open(volume, path);
    }
    double now() const override {
        return ticking_ ? static_cast<double>(++seconds_) : RescueSourceAccess::now();
    }
    // Returns once the copy has asked for the file it is held at (or the source was let go).
    void waitUntilHolding() const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return holding_ || released_; });
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    ~HeldSource() override { release(); }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool holding_ = false;
    bool released_ = false;
    const int holdAt_;
    const bool ticking_;
    mutable int opened_ = 0;
    mutable std::atomic<std::int64_t> seconds_{0};
};

}  // namespace lumenor::testing
