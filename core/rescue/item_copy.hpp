// Inside the copy run: the safe file operations at the destination, and the copy of one item off
// a device that may be failing (classification of read failures, retries, salvage).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/io/destination_file.hpp"
#include "core/rescue/file_copy.hpp"

namespace lumenor::item_copy {

tl::unexpected<RescueCopyError> failure(int code, std::string operation,
                                        const std::filesystem::path& path);
tl::unexpected<RescueCopyError> failure(std::error_code code, std::string operation,
                                        const std::filesystem::path& path);

// Writes bytes to a new file at target through a temporary file, flushed before it is moved into
// place; never replaces anything.
tl::expected<void, RescueCopyError> writeFileNoReplace(const std::filesystem::path& target,
                                                       std::string_view bytes);
// The same, replacing what stands at target (a file of the tool's own, such as a report) only
// once the new bytes are complete on the disk.
tl::expected<void, RescueCopyError> writeFileReplacing(const std::filesystem::path& target,
                                                       std::string_view bytes);

// What stands at root/relativePath for a file of the tool's own (a playlist, a history file)
// that is to hold exactly text: nothing, that text, or anything else.
DestinationSlot textSlotAt(const std::filesystem::path& root, const std::string& relativePath,
                           std::string_view text);

// Makes sure folder (at or below root, the destination) is a folder reached from root without a
// link or a mount on the way, creating what is missing: the one way the run makes a folder at the
// destination. A link or mount on the way is refused (RescueCopyError's throughLink and
// throughMount) before anything is written through it.
// Without create, a folder that is not there is an error with ENOENT.
tl::expected<void, RescueCopyError> ensureDestinationFolder(const std::filesystem::path& root,
                                                            const std::filesystem::path& folder,
                                                            bool create = true);

// Whether the file at destination holds the same bytes as source on the volume, read side by
// side; false when either cannot be read.
bool sameBytes(const Volume& volume, const std::filesystem::path& source,
               const std::filesystem::path& destination);

// Rewrites file through a temporary copy beside it: change is called with the copy's path and,
// when it returns true, the copy is flushed, given the times asked for and moved over file;
// otherwise it goes and file stays as it was. Returns whether file was replaced.
tl::expected<bool, RescueCopyError> rewriteThroughTemporary(
    const std::filesystem::path& file, const RescueSourceStatus& times,
    const std::function<bool(const std::filesystem::path&)>& change);

// What one copy needs to know of its run.
struct ItemCopyContext {
    const RescueSourceAccess& access;
    const Volume& volume;
    const std::atomic<bool>* cancelled = nullptr;
    bool salvage = false;
    std::int64_t retries = kRescueReadRetries;
    // Hand a complete copy back as pending instead of waiting for the disk: the caller completes
    // it a few copies later, so that the disk writes earlier files while the next are read and
    // one flush commits several files' names and sizes at once.
    bool deferCompletion = false;
    // With deferCompletion: the caller writes a whole batch to the disk with one flush of the
    // file system (many small files), so no copy starts its own writeback.
    bool flushedInBatch = false;
    // Told before each retry, with its number (1 to kRescueReadRetries).
    std::function<void(std::int64_t attempt)> onRetry;
    // Told the bytes copied and the file's size once the copy has taken a second, then at most
    // once a second until it ends.
    std::function<void(std::int64_t copied, std::int64_t size)> onSlowProgress;
    // Told the bytes copied since it was last told, after every piece read.
    std::function<void(std::int64_t bytes)> onBytes;
    // Hands out the absolute path a salvaged copy goes to, when one is made, its folder made.
    std::function<tl::expected<std::filesystem::path, RescueCopyError>()> claimDamagedTarget;
};

// A copy whose bytes are all in its temporary file, being written to the disk: completing it
// waits for the data to be on the disk, gives the copy the source's times and moves it to its
// name. Letting it go without completing it removes the temporary file. Move-only.
class PendingCopy {
public:
    PendingCopy(destination::NewFile file, std::filesystem::path target, RescueSourceStatus times,
                std::string operation);
    PendingCopy(PendingCopy&& other) noexcept;
    PendingCopy& operator=(PendingCopy&&) = delete;
    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;
    ~PendingCopy();

    // flushed: the data is on the disk already (destination::syncFileSystem since it was
    // written), so only the times and the name are left.
    [[nodiscard]] tl::expected<void, RescueCopyError> complete(bool flushed = false);
    // For a large batch flushed at once: gives the copy its times and closes it now, so that
    // the batch holds no descriptors; complete(true) after the flush only names it.
    [[nodiscard]] tl::expected<void, RescueCopyError> closeForBatch();
    const std::filesystem::path& target() const { return target_; }
    // Where the bytes are until the copy is complete.
    const std::filesystem::path& temporary() const { return file_.temporary(); }
    std::int64_t size() const { return times_.size; }
    // The source's size and times, which the copy gets.
    const RescueSourceStatus& times() const { return times_; }

private:
    destination::NewFile file_;
    std::filesystem::path target_;
    RescueSourceStatus times_;
    std::string operation_;
};

struct ItemCopyOutcome {
    bool copied = false;
    // With deferCompletion, a copied item's copy still to be completed.
    std::optional<PendingCopy> pending;
    std::string error;  // when not copied: the system's message
    int errorCode = 0;  // and its errno
    std::optional<std::filesystem::path> salvagedTo;
    std::optional<std::int64_t> bytesLost;
    // Of a file of a disk image whose map says some of it never came off the disk.
    std::optional<std::int64_t> bytesNeverRead;
};

// Copies the file at source (on the device) to target. A source that cannot be read is tried
// again and then reported in the outcome; a failure at the destination, the device going away
// or a cancel is the error. No temporary file outlives the call, whatever its result.
tl::expected<ItemCopyOutcome, RescueCopyError> copyItem(const ItemCopyContext& context,
                                                        const std::string& source,
                                                        const std::filesystem::path& target);

}  // namespace lumenor::item_copy
