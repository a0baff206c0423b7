// The careful imaging of an iPod's failing disk, for the window: the whole disk opened read-only
// by whoever may (the system's disk service asks for the administrator's password; the program
// itself never runs as root), imaged into a file on another disk by the core's imaging job on a
// thread of its own, its progress and outcome handed back to the thread that owns this object.
#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "core/engine/imager.hpp"

namespace lumenor {

class CarefulImaging : public QObject {
    Q_OBJECT

public:
    // Opens the whole disk at device read-only: a descriptor the imaging then owns, or the
    // sentence saying why not. Called on the imaging's thread; it may wait for a password.
    using OpenDisk = std::function<tl::expected<int, std::string>(const std::string& device)>;

    explicit CarefulImaging(QObject* parent = nullptr);
    ~CarefulImaging() override;

    // Without an opener (no disk service on this system) nothing can be imaged from here.
    void setOpener(OpenDisk opener) { opener_ = std::move(opener); }
    bool canOpenDisks() const { return static_cast<bool>(opener_); }

    bool isImaging() const { return imaging_; }
    const std::optional<engine::ImagingProgress>& progress() const { return progress_; }
    // The last run's outcome: its result, or why it could not start or go on.
    const std::optional<engine::ImagingResult>& result() const { return result_; }
    const std::string& error() const { return error_; }

    // Images device into image, with its map beside it (image + ".map"): a run given an image and
    // map an earlier run left goes on from them.
    void start(const std::string& device, const std::filesystem::path& image);
    // Asks the run to stop at its next read; it ends with what it has, its map saved.
    void stop();
    // Saves the run's map as it stands now, for a program that ends without waiting for the run
    // (the disk may hold its read for long).
    void saveNow();
    // Waits for the run under way to end, and for its outcome to be taken (tests).
    void waitForFinished();

signals:
    void isImagingChanged();
    void progressChanged();
    // The run ended: result() or error() says how.
    void finished();

private:
    OpenDisk opener_;
    bool imaging_ = false;
    std::optional<engine::ImagingProgress> progress_;
    std::optional<engine::ImagingResult> result_;
    std::string error_;
    std::shared_ptr<engine::ImagingJob> job_;
    // What the run's thread reaches this object through: never joined, so that a disk holding a
    // read never holds the window; let go when this object goes.
    struct Relay;
    std::shared_ptr<Relay> relay_;
};

}  // namespace lumenor
