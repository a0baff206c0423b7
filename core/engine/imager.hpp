// A careful image of a failing iPod's disk: what a rescue needs is read first, each byte once, in
// the order that matters (the partition map, the file system's structures, the database, the
// tracks in the catalog's order, then artwork, photos, voice memos and notes; the rest of the
// disk last when asked), into an image file at the disk's own offsets, with a GNU ddrescue map
// beside it so that a later run, ddrescue itself, or a copy from the image goes on from it.
//
// The disk is only ever read. A first pass skips past a failing spot at once, as ddrescue does;
// what it skipped of the needed bytes is then trimmed from both edges, scraped sector by sector
// and retried. Nothing finished is read again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace lumenor::engine {

enum class ImagingPhase {
    partitionMap,
    fileSystem,
    database,
    tracks,
    keepsakes,
    restOfDisk,
    trimming,
    scraping,
    retrying,
};

// The phase's name in documents ("partitionMap", "fileSystem", ...), and in a person's words.
std::string_view phaseName(ImagingPhase phase);
std::string_view phaseWords(ImagingPhase phase);

struct ImagingRequest {
    std::filesystem::path source;
    std::filesystem::path image;
    std::filesystem::path map;
    // Passes over the bad sectors after scraping.
    int retries = 1;
    // Also the parts of the disk no rescue needs, last.
    bool wholeDisk = false;
    // The command line the map's header records.
    std::string commandLine;
    // The source opened elsewhere (by the system's disk service), read-only; owned by the job
    // from when run is called.
    std::optional<int> sourceDescriptor;
};

struct ImagingProgress {
    ImagingPhase phase = ImagingPhase::partitionMap;
    std::int64_t bytesFinished = 0, bytesNeeded = 0, bytesUnreadable = 0;
    double bytesPerSecond = 0;
    std::optional<std::int64_t> secondsLeft;
};

// Bytes that stay unreadable, and what they belong to: a file of the volume ("path") or a part of
// the disk ("part": "the partition map", "the file system's structures").
struct UnreadablePart {
    std::string path;
    std::string part;
    std::int64_t bytes = 0;
    bool operator==(const UnreadablePart&) const = default;
};

struct ImagingResult {
    std::filesystem::path source, image, map;
    std::int64_t diskSize = 0, sectorSize = 512;
    // Of the bytes a rescue needs: how many, how many are in the image, how many stay unreadable
    // after every pass (the rest, when stopped, were not tried yet).
    std::int64_t bytesNeeded = 0, bytesFinished = 0, bytesUnreadable = 0;
    // What this run asked of the disk, every try counted.
    std::int64_t bytesRead = 0;
    bool resumed = false;
    bool stopped = false;
    std::vector<UnreadablePart> unreadable;
    // What the run could not do as planned, one sentence each.
    std::vector<std::string> notes;
    bool complete() const { return !stopped && bytesFinished == bytesNeeded; }
};

// Why imaging could not start or go on, in one sentence or two.
struct ImagingError {
    std::string message;
};

class ImagingJob {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Progress = std::function<void(const ImagingProgress&)>;

    ImagingJob();
    ~ImagingJob();
    ImagingJob(const ImagingJob&) = delete;
    ImagingJob& operator=(const ImagingJob&) = delete;

    // Progress is given at most once a second (and at each phase); the map is saved at least
    // every 30 seconds. The clock is a seam for tests.
    void setClock(Clock clock);
    // How long between saves of the map.
    void setSaveInterval(std::chrono::milliseconds interval);

    // Images the disk; returns when every pass is done or the job was cancelled (a result with
    // stopped). The map is saved before it returns.
    tl::expected<ImagingResult, ImagingError> run(const ImagingRequest& request,
                                                  const Progress& progress = {});

    // Asks the run to stop at its next read; safe from a signal handler.
    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(); }
    // Saves the map as it stands now, the image flushed first, from any thread (a stop while the
    // disk holds a read): 0, or the errno. Nothing is saved before the run has started.
    int saveNow();
    // Whether run has returned.
    bool ended() const { return ended_.load(); }

    // The state of one run (the job's own).
    struct Run;

private:
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> ended_{false};
    Clock clock_;
    std::chrono::milliseconds saveInterval_{30'000};
    std::shared_ptr<Run> run_;
};

}  // namespace lumenor::engine
