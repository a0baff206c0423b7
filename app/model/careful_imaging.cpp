// The careful imaging's model.
#include "app/model/careful_imaging.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumenor {

// Runs one disk imaging at a time on a detached thread and brings its progress and outcome back to
// the owner's thread. The thread never touches the CarefulImaging directly: it holds the shared
// Relay, which queues each change as an event while the owner still exists. The job is shared too,
// so stop and saveNow reach a run from outside its thread.
struct CarefulImaging::Relay {
    std::mutex lock;
    std::condition_variable ended;
    CarefulImaging* owner = nullptr;
    bool running = false;

    // Runs apply on the owner's thread, while there is an owner.
    template <typename Apply>
    void post(Apply apply) {
        // Held across both the check and the queuing, so the destructor cannot clear the owner
        // between them.
        const std::lock_guard hold(lock);
        if (owner == nullptr) return;
        QMetaObject::invokeMethod(
            owner, [owner = owner, apply] { apply(*owner); }, Qt::QueuedConnection);
    }
};

CarefulImaging::CarefulImaging(QObject* parent)
    : QObject(parent), relay_(std::make_shared<Relay>()) {
    relay_->owner = this;
}

CarefulImaging::~CarefulImaging() {
    {
        // Waits out a post in progress; later ones find no owner and drop their change.
        const std::lock_guard hold(relay_->lock);
        relay_->owner = nullptr;
    }
    // A run under way stops at its next read; what it read is in its map now.
    if (imaging_) {
        stop();
        saveNow();
    }
}

void CarefulImaging::start(const std::string& device, const std::filesystem::path& image) {
    if (imaging_) return;
    imaging_ = true;
    progress_.reset();
    result_.reset();
    error_.clear();
    emit isImagingChanged();
    emit progressChanged();
    auto job = std::make_shared<engine::ImagingJob>();
    job_ = job;
    {
        const std::lock_guard hold(relay_->lock);
        // Set before the thread exists, so a waitForFinished called right after start cannot
        // return early.
        relay_->running = true;
    }
    // Captures copies and shared pointers, never this, since the run may outlive the object.
    std::thread([relay = relay_, job, opener = opener_, device, image] {
        tl::expected<engine::ImagingResult, engine::ImagingError> outcome;
        const auto fd = opener ? opener(device)
                               : tl::expected<int, std::string>(tl::unexpected(
                                     std::string("The disk cannot be opened from here.")));
        if (!fd) {
            outcome = tl::unexpected(engine::ImagingError{fd.error()});
        } else if (job->cancelled()) {
            ::close(*fd);
            outcome = tl::unexpected(engine::ImagingError{"The image was not started."});
        } else {
            engine::ImagingRequest request;
            request.source = device;
            request.image = image;
            request.map = std::filesystem::path(image.string() + ".map");
            request.sourceDescriptor = *fd;
            request.commandLine = "lumenor-rescue " + device + " " + image.string();
            outcome = job->run(request, [&relay](const engine::ImagingProgress& progress) {
                relay->post([progress](CarefulImaging& self) {
                    self.progress_ = progress;
                    emit self.progressChanged();
                });
            });
        }
        relay->post([outcome](CarefulImaging& self) {
            // Cleared before the signals, so their slots already see isImaging() as false.
            self.imaging_ = false;
            if (outcome) {
                self.result_ = *outcome;
            } else {
                self.error_ = outcome.error().message;
            }
            emit self.isImagingChanged();
            emit self.finished();
        });
        // Comes after the outcome is queued, so a woken waiter is sure to find it among the posted
        // events.
        const std::lock_guard hold(relay->lock);
        relay->running = false;
        relay->ended.notify_all();
    }).detach();
}

void CarefulImaging::stop() {
    // A stop made while the opener still waits takes effect once it returns: the descriptor is
    // closed and the run ends with an error.
    if (job_) job_->cancel();
}

void CarefulImaging::saveNow() {
    // The job stays set after its run, so imaging_ tells whether one is under way.
    if (job_ && imaging_) job_->saveNow();
}

void CarefulImaging::waitForFinished() {
    {
        std::unique_lock hold(relay_->lock);
        relay_->ended.wait(hold, [this] { return !relay_->running; });
    }
    // Delivers the queued outcome without an event loop. The lock is released first, because a
    // slot that calls start() takes it again.
    QCoreApplication::sendPostedEvents(this);
}

}  // namespace lumenor
