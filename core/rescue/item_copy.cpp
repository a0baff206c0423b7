// One item's copy off the device, and the destination's safe file operations.
#include "core/rescue/item_copy.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/catalog/locations.hpp"
#include "core/io/destination_file.hpp"
#include "core/io/destination_folder.hpp"
#include "core/io/device_file.hpp"

namespace lumenor {

namespace {

// Pauses before the retries, in seconds: a failing disk often recovers after a moment.
constexpr double kRetryPauses[kRescueReadRetries] = {0.25, 1.0, 2.0};
// Salvage reads the unreadable region in blocks of this size, and gives up reading a file (the
// rest is zero-filled) after this much time spent in failing reads.
constexpr std::int64_t kSalvageBlock = 4096;
// In seconds, and counted over failing reads only: a large file with a few bad blocks is still
// read to its end.
constexpr double kSalvageFailingReadBudget = 60.0;
// How long an item copies before it reports how far it has got, and between such reports.
constexpr double kSlowProgressInterval = 1.0;

// A null flag means that the copy cannot be cancelled.
bool isCancelled(const std::atomic<bool>* cancelled) {
    return cancelled != nullptr && cancelled->load(std::memory_order_relaxed);
}

std::string systemMessage(int code) {
    return std::generic_category().message(code);
}

// Errors that mean the device itself is gone, whatever file was being read.
bool isDeviceGoneError(int code) {
    return code == ENODEV || code == ENXIO
#ifdef ESHUTDOWN
           || code == ESHUTDOWN
#endif
        ;
}

}  // namespace

// --- The device's side, the system's way ---

tl::expected<DeviceFile, int> RescueSourceAccess::open(const Volume& volume,
                                                       const std::string& path) const {
    // Opened without blocking so that a FIFO cannot stall the run; regular files are read as
    // usual.
    return volume.open(path, {.nonBlocking = true});
}

// Returns 0 or the error code; on an error the caller's status is left as it was.
int RescueSourceAccess::status(const DeviceFile& file, RescueSourceStatus& status) const {
    const auto info = file.status();
    if (!info) return info.error();
    status = *info;
    return 0;
}

// Folds the result into one signed number: the count of bytes read, or the error code negated, so
// that EIO comes back as -EIO and callers regain it with -n. They take 0 as the end of the file.
std::int64_t RescueSourceAccess::readAt(const DeviceFile& file, std::uint8_t* buffer,
                                        std::size_t size, std::int64_t offset) const {
    const auto n = file.readAt(std::span(buffer, size), offset);
    if (!n) return -n.error();
    return static_cast<std::int64_t>(*n);
}

int RescueSourceAccess::stillThere(const Volume& volume) const {
    return volume.stillThere();
}

// Sleeps in steps of 20 ms so that a stop request is noticed soon, even in a pause of two seconds.
// The steady clock keeps a change of the system's time from stretching or cutting the pause.
void RescueSourceAccess::pause(double seconds, const std::function<bool()>& stop) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (stop && stop()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Counted from the steady clock's own start, so only the difference between two calls means
// anything.
double RescueSourceAccess::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Built at the first call and kept until the program ends, so a reference to it may be held for as
// long as needed.
const RescueSourceAccess& RescueSourceAccess::system() {
    static const RescueSourceAccess access;
    return access;
}

namespace item_copy {
namespace {

using destination::NewFile;

// The end of a ranged copy.
struct RangeEnd {
    // endedEarly comes without an error code, since a read that returns 0 has none; run()
    // describes it by a message instead.
    enum class Kind { complete, sourceFailed, endedEarly, destinationFailed, cancelled };
    Kind kind = Kind::complete;
    int code = 0;
};

class ItemCopier {
public:
    ItemCopier(const ItemCopyContext& context, const std::string& source,
               const std::filesystem::path& target)
        : context_(context),
          access_(context.access),
          source_(source),
          target_(target),
          operation_("copy " + source + " to") {
        // Without a listener the clock is not asked for reports at all.
        if (context_.onSlowProgress) nextSlowReport_ = access_.now() + kSlowProgressInterval;
    }

    tl::expected<ItemCopyOutcome, RescueCopyError> run() {
        std::int64_t retries = 0;
        while (true) {
            if (isCancelled(context_.cancelled)) return cancelled();
            int code = 0;
            std::string message;
            if (!in_) {
                auto opened = access_.open(context_.volume, source_);
                if (!opened && opened.error() == kOutsideVolume) {
                    // A link that leads off the volume: no retry reads it.
                    return ItemCopyOutcome{.error = deviceErrorText(kOutsideVolume),
                                           .errorCode = kOutsideVolume};
                }
                if (!opened) {
                    code = opened.error();
                } else {
                    in_.emplace(std::move(*opened));
                    if (const int statusCode = access_.status(*in_, status_); statusCode != 0) {
                        code = statusCode;
                        in_.reset();
                    } else if (!status_.regular) {
                        return ItemCopyOutcome{.error = "not a regular file", .errorCode = EISDIR};
                    } else {
                        auto created = NewFile::besideTarget(target_);
                        if (!created) return failure(created.error(), operation_, target_);
                        out_.emplace(std::move(*created));
                    }
                }
            }
            if (code == 0 && out_) {
                const auto end = copyRange();
                switch (end.kind) {
                    case RangeEnd::Kind::complete:
                        return finish();
                    case RangeEnd::Kind::cancelled:
                        return cancelled();
                    case RangeEnd::Kind::destinationFailed:
                        out_.reset();
                        return failure(end.code, operation_, target_);
                    case RangeEnd::Kind::endedEarly:
                        message = "the file ended after " + std::to_string(offset_) + " of " +
                                  std::to_string(status_.size) + " bytes";
                        break;
                    case RangeEnd::Kind::sourceFailed:
                        code = end.code;
                        break;
                }
            }
            if (message.empty()) message = systemMessage(code);
            // A source failure: first, is the device still there?
            if (const auto gone = deviceGone(code)) return *gone;
            // Bytes the disk's image never got come back on no retry (a mounted file system's
            // ENODATA is a failure as any other).
            if (code == kNeverRead && in_ && in_->content() != nullptr) {
                const auto never = in_->neverReadBytes();
                return giveUp(std::to_string(never) + " of its " + std::to_string(status_.size) +
                                  " bytes were never read off the disk (the image's map)",
                              code, never);
            }
            if (code == kChainBroken && in_ && in_->content() != nullptr) {
                return giveUp(
                    "the file system no longer says where part of it lies (its "
                    "allocation chain is broken)",
                    code);
            }
            if (retries == context_.retries) return giveUp(message, code != 0 ? code : EIO);
            ++retries;
            if (context_.onRetry) context_.onRetry(retries);
            access_.pause(kRetryPauses[retries - 1],
                          [this] { return isCancelled(context_.cancelled); });
        }
    }

private:
    tl::unexpected<RescueCopyError> cancelled() {
        out_.reset();
        RescueCopyError error;
        error.reason = RescueCopyError::Reason::cancelled;
        return tl::unexpected(std::move(error));
    }

    // The device-gone error when the failure says so or the volume root changed or vanished.
    std::optional<tl::unexpected<RescueCopyError>> deviceGone(int code) {
        int cause = isDeviceGoneError(code) ? code : 0;
        if (cause == 0) {
            if (const int state = access_.stillThere(context_.volume); state != 0)
                cause = code != 0 ? code : state;
        }
        if (cause == 0) return std::nullopt;
        out_.reset();
        RescueCopyError error{std::error_code(cause, std::generic_category()), "", source_,
                              RescueCopyError::Reason::deviceGone};
        return tl::unexpected(std::move(error));
    }

    // Copies [offset_, size) of the source into the temporary file at the same offsets.
    RangeEnd copyRange() {
        const auto size = status_.size;
        while (offset_ < size) {
            if (isCancelled(context_.cancelled)) return {RangeEnd::Kind::cancelled};
            const auto left = static_cast<std::size_t>(size - offset_);
            if (kernelCopy_ && access_.copiesInKernel() && in_->content() == nullptr) {
                const double started = access_.now();
                const auto n =
                    out_->copyFrom(*in_, offset_, std::min<std::size_t>(left, kernelChunk_));
                if (n > 0) {
                    // A fast device moves larger pieces per call; a slow one keeps them small
                    // enough to report how far it has got each second.
                    if (access_.now() - started < 0.125)
                        kernelChunk_ = std::min(kernelChunk_ * 2, kMaxKernelChunk);
                    advance(n);
                    continue;
                }
                // Whatever went wrong (or an early end), the plain path below tells which side
                // failed; the kernel path is not tried again for this file.
                kernelCopy_ = false;
            }
            buffer_.resize(1 << 20);
            const auto n =
                access_.readAt(*in_, buffer_.data(), std::min(left, buffer_.size()), offset_);
            if (n < 0) return {RangeEnd::Kind::sourceFailed, static_cast<int>(-n)};
            if (n == 0) return {RangeEnd::Kind::endedEarly};
            if (const int code =
                    out_->writeAt(buffer_.data(), static_cast<std::size_t>(n), offset_);
                code != 0) {
                return {RangeEnd::Kind::destinationFailed, code};
            }
            advance(n);
        }
        return {RangeEnd::Kind::complete};
    }

    // Moves the copy on by n bytes and tells whoever follows it.
    void advance(std::int64_t n) {
        offset_ += n;
        if (context_.onBytes) context_.onBytes(n);
        if (!context_.onSlowProgress) return;
        if (const double now = access_.now(); now >= nextSlowReport_) {
            context_.onSlowProgress(offset_, status_.size);
            // Counted from now and not from the time the report was due: after a read that took
            // five seconds there is one report, not five in a row.
            nextSlowReport_ = now + kSlowProgressInterval;
        }
    }

    // Flushes the complete copy, gives it the source's times and moves it into place at path.
    tl::expected<void, RescueCopyError> settle(const std::filesystem::path& path) {
        const int code = out_->settle(path, status_);
        out_.reset();
        if (code != 0) return failure(code, operation_, path);
        return {};
    }

    tl::expected<ItemCopyOutcome, RescueCopyError> finish() {
        if (context_.deferCompletion) {
            // Start writing the data now; completing the copy later waits for the rest. A batch
            // flushed at once leaves that to its one flush.
            if (!context_.flushedInBatch) out_->startWriteback();
            ItemCopyOutcome outcome{.copied = true};
            outcome.pending.emplace(std::move(*out_), target_, status_, operation_);
            out_.reset();
            return outcome;
        }
        if (auto settled = settle(target_); !settled) return tl::unexpected(settled.error());
        return ItemCopyOutcome{.copied = true};
    }

    tl::expected<ItemCopyOutcome, RescueCopyError> giveUp(const std::string& message, int code,
                                                          std::int64_t neverRead = 0) {
        ItemCopyOutcome outcome{.error = message, .errorCode = code};
        if (neverRead > 0) outcome.bytesNeverRead = neverRead;
        if (!context_.salvage || !in_ || !out_ || !context_.claimDamagedTarget) {
            out_.reset();
            return outcome;
        }
        auto lost = salvageRest();
        if (!lost) return tl::unexpected(lost.error());
        const auto damaged = context_.claimDamagedTarget();
        if (!damaged) {
            out_.reset();
            return tl::unexpected(damaged.error());
        }
        if (auto settled = settle(*damaged); !settled) return tl::unexpected(settled.error());
        outcome.salvagedTo = *damaged;
        outcome.bytesLost = *lost;
        return outcome;
    }

    // Reads what can still be read of [offset_, size): each failing 4 KiB block is written as
    // zeros; once failing reads have taken the time budget, or the file ends early, the rest is
    // zero-filled. Returns the number of bytes lost.
    tl::expected<std::int64_t, RescueCopyError> salvageRest() {
        const auto size = status_.size;
        std::int64_t lost = 0;
        double failingTime = 0;
        const std::vector<std::uint8_t> zeros(kSalvageBlock, 0);
        buffer_.resize(kSalvageBlock);
        auto zeroFill = [&](std::int64_t until) -> int {
            if (until == size) {
                // The file is written in order: growing it to its size zero-fills the rest.
                if (const int code = out_->resize(size); code != 0) return code;
                lost += size - offset_;
                advance(size - offset_);
                return 0;
            }
            while (offset_ < until) {
                const auto n = std::min<std::int64_t>(until - offset_, kSalvageBlock);
                if (const int code =
                        out_->writeAt(zeros.data(), static_cast<std::size_t>(n), offset_);
                    code != 0) {
                    return code;
                }
                lost += n;
                advance(n);
            }
            return 0;
        };
        while (offset_ < size) {
            if (isCancelled(context_.cancelled)) return cancelled();
            const auto blockEnd = std::min(size, (offset_ / kSalvageBlock + 1) * kSalvageBlock);
            const double started = access_.now();
            const auto n = access_.readAt(*in_, buffer_.data(),
                                          static_cast<std::size_t>(blockEnd - offset_), offset_);
            if (n > 0) {
                if (const int code =
                        out_->writeAt(buffer_.data(), static_cast<std::size_t>(n), offset_);
                    code != 0) {
                    out_.reset();
                    return failure(code, operation_, target_);
                }
                advance(n);
                continue;
            }
            if (n == -kChainBroken && in_->content() != nullptr) {
                // Where the chain no longer says, the bytes are taken as if the file were stored
                // in one piece from its first cluster, when the file system tells that; they
                // count as lost all the same.
                const auto guessed = in_->readGuessedAt(
                    std::span(buffer_.data(), std::size_t(blockEnd - offset_)), offset_);
                if (guessed && *guessed > 0) {
                    if (const int code = out_->writeAt(buffer_.data(), *guessed, offset_);
                        code != 0) {
                        out_.reset();
                        return failure(code, operation_, target_);
                    }
                    lost += std::int64_t(*guessed);
                    advance(std::int64_t(*guessed));
                    continue;
                }
            }
            if (n == -kNeverRead && in_->content() != nullptr) {
                // The image's map knows where the bytes never read end: exactly those are lost.
                const auto until = std::min(size, in_->neverReadUntil(offset_));
                if (const int code = zeroFill(until > offset_ ? until : blockEnd); code != 0) {
                    out_.reset();
                    return failure(code, operation_, target_);
                }
                continue;
            }
            if (n < 0) {
                if (const auto gone = deviceGone(static_cast<int>(-n))) return *gone;
            }
            failingTime += access_.now() - started;
            const bool giveUpReading = n == 0 || failingTime >= kSalvageFailingReadBudget;
            // Off a block device, the failing block is read again sector by sector past the
            // cache (which fails a whole page around one bad sector): only the sectors that
            // truly fail are lost.
            if (!giveUpReading && n < 0 && in_->sectorSize() > 0) {
                const auto read = salvageBySector(blockEnd, failingTime, zeroFill);
                if (!read) return tl::unexpected(read.error());
                continue;
            }
            if (const int code = zeroFill(giveUpReading ? size : blockEnd); code != 0) {
                out_.reset();
                return failure(code, operation_, target_);
            }
        }
        return lost;
    }

    // Reads [offset_, blockEnd) one device sector at a time, each failing sector zero-filled
    // (zeroFill counts it lost), the time failing reads take added to failingTime.
    template <typename ZeroFill>
    tl::expected<void, RescueCopyError> salvageBySector(std::int64_t blockEnd, double& failingTime,
                                                        ZeroFill& zeroFill) {
        const auto sector = in_->sectorSize();
        while (offset_ < blockEnd) {
            if (isCancelled(context_.cancelled)) return cancelled();
            const auto pieceEnd = std::min(blockEnd, (offset_ / sector + 1) * sector);
            const double started = access_.now();
            const auto n = in_->readSectorAt(
                std::span(buffer_.data(), std::size_t(pieceEnd - offset_)), offset_);
            if (n && *n > 0) {
                if (const int code = out_->writeAt(buffer_.data(), *n, offset_); code != 0) {
                    out_.reset();
                    return failure(code, operation_, target_);
                }
                advance(std::int64_t(*n));
                continue;
            }
            if (!n) {
                if (const auto gone = deviceGone(n.error())) return *gone;
            }
            failingTime += access_.now() - started;
            if (const int code = zeroFill(pieceEnd); code != 0) {
                out_.reset();
                return failure(code, operation_, target_);
            }
        }
        return {};
    }

    const ItemCopyContext& context_;
    const RescueSourceAccess& access_;
    const std::string& source_;
    const std::filesystem::path& target_;
    const std::string operation_;
    std::optional<DeviceFile> in_;
    RescueSourceStatus status_;
    // The copy being written: a temporary file beside the target until it is settled.
    std::optional<NewFile> out_;
    // The bytes below this offset are in the temporary file, as data or, after salvage, as zeros.
    std::int64_t offset_ = 0;
    bool kernelCopy_ = true;
    static constexpr std::size_t kMaxKernelChunk = std::size_t{8} << 20;
    // Starts at 1 MiB and doubles after each quick call: 1, 2, 4, then 8 MiB, where it stays.
    std::size_t kernelChunk_ = std::size_t{1} << 20;
    std::vector<std::uint8_t> buffer_;
    double nextSlowReport_ = 0;
};

}  // namespace

// code is an errno value. The result is already wrapped as unexpected, so functions with different
// value types can return it directly.
tl::unexpected<RescueCopyError> failure(int code, std::string operation,
                                        const std::filesystem::path& path) {
    return tl::unexpected(RescueCopyError{std::error_code(code, std::generic_category()),
                                          std::move(operation), path.string()});
}

PendingCopy::PendingCopy(destination::NewFile file, std::filesystem::path target,
                         RescueSourceStatus times, std::string operation)
    : file_(std::move(file)),
      target_(std::move(target)),
      times_(times),
      operation_(std::move(operation)) {}

PendingCopy::PendingCopy(PendingCopy&& other) noexcept = default;
PendingCopy::~PendingCopy() = default;

tl::expected<void, RescueCopyError> PendingCopy::closeForBatch() {
    if (const int code = file_.closeWithTimes(times_); code != 0)
        return failure(code, operation_, target_);
    return {};
}

tl::expected<void, RescueCopyError> PendingCopy::complete(bool flushed) {
    // Closed for a batch, its times set and its data on the disk, it is only named; else it is
    // flushed (unless the batch's flush did), given its times and named.
    const int code = !file_.isOpen() && flushed ? file_.moveClosed(target_)
                                                : file_.settle(target_, times_, false, flushed);
    if (code != 0) {
        file_.discard();
        return failure(code, operation_, target_);
    }
    return {};
}

tl::unexpected<RescueCopyError> failure(std::error_code code, std::string operation,
                                        const std::filesystem::path& path) {
    return tl::unexpected(RescueCopyError{code, std::move(operation), path.string()});
}

// The copier lives for this one call, so its destructor removes the temporary file on whichever
// way it returns, unless the file was moved into place or handed to a pending copy.
tl::expected<ItemCopyOutcome, RescueCopyError> copyItem(const ItemCopyContext& context,
                                                        const std::string& source,
                                                        const std::filesystem::path& target) {
    return ItemCopier(context, source, target).run();
}

tl::expected<void, RescueCopyError> ensureDestinationFolder(const std::filesystem::path& root,
                                                            const std::filesystem::path& folder,
                                                            bool create) {
    // Compared as text, without asking the disk. For the root /out, the folder /out/History gives
    // "History", while /out/../etc gives "../etc" and is turned down below with EINVAL.
    const auto relative = folder.lexically_normal().lexically_relative(root.lexically_normal());
    // Turns a refusal into the error callers know. A link or a mount on the way gets its own
    // reason; other kinds keep the default reason and are told by their code.
    auto refused = [](const DestinationRefusal& refusal) {
        RescueCopyError error{std::error_code(refusal.code, std::generic_category()),
                              "create the folder", refusal.path.string()};
        if (refusal.kind == DestinationRefusal::Kind::link)
            error.reason = RescueCopyError::Reason::throughLink;
        if (refusal.kind == DestinationRefusal::Kind::mount)
            error.reason = RescueCopyError::Reason::throughMount;
        return tl::unexpected(std::move(error));
    };
    const auto text = relative.generic_string();
    if (relative.empty() || *relative.begin() == "..")
        return failure(EINVAL, "create the folder", folder);
    // When nothing may be created, a root that is missing or no folder is reported as ENOENT
    // before it is opened.
    if (std::error_code ec; !create && !std::filesystem::is_directory(root, ec)) {
        return failure(ENOENT, "open the folder", root);
    }
    auto base = DestinationFolder::openRoot(root);
    if (!base) return refused(base.error());
    // The folder is the root itself, and opening that was all there was to do.
    if (text == ".") return {};
    auto reached = base->folder(text, create);
    if (!reached) return refused(reached.error());
    return {};
}

bool sameBytes(const Volume& volume, const std::filesystem::path& source,
               const std::filesystem::path& destination) {
    const auto& access = RescueSourceAccess::system();
    const auto a = DeviceFile::open(destination, {.nonBlocking = true, .noFollow = true});
    const auto b = access.open(volume, source);
    if (!a || !b) return false;
    std::vector<std::uint8_t> bufferA(1 << 16);
    std::vector<std::uint8_t> bufferB(1 << 16);
    // Fills as much of buffer as the file still has from offset; -1 on a read error.
    auto fill = [&access](const DeviceFile& file, std::vector<std::uint8_t>& buffer,
                          std::int64_t offset) {
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            const auto n = access.readAt(file, buffer.data() + filled, buffer.size() - filled,
                                         offset + static_cast<std::int64_t>(filled));
            if (n < 0) return std::int64_t{-1};
            if (n == 0) break;
            filled += static_cast<std::size_t>(n);
        }
        return static_cast<std::int64_t>(filled);
    };
    for (std::int64_t offset = 0;;) {
        const auto n = fill(*a, bufferA, offset);
        if (n < 0 || fill(*b, bufferB, offset) != n) return false;
        if (!std::equal(bufferA.begin(), bufferA.begin() + n, bufferB.begin())) return false;
        if (n == 0) return true;
        offset += n;
    }
}

tl::expected<bool, RescueCopyError> rewriteThroughTemporary(
    const std::filesystem::path& file, const RescueSourceStatus& times,
    const std::function<bool(const std::filesystem::path&)>& change) {
    const auto in = DeviceFile::open(file, {.noFollow = true});
    if (!in) return failure(in.error(), "read", file);
    auto made = NewFile::besideTarget(file);
    if (!made) return failure(made.error(), "write", file);
    auto& temporary = *made;
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    std::int64_t offset = 0;
    for (;;) {
        const auto got = in->readAt(buffer, offset);
        if (!got) return failure(got.error(), "read", file);
        if (*got == 0) break;
        if (const int code = temporary.writeAt(buffer.data(), *got, offset))
            return failure(code, "write", temporary.temporary());
        offset += static_cast<std::int64_t>(*got);
    }
    if (const int code = temporary.closeForChange(); code != 0)
        return failure(code, "write", temporary.temporary());
    if (!change(temporary.temporary())) return false;
    auto changed = NewFile::reopen(temporary.temporary());
    if (!changed) return failure(changed.error(), "write", temporary.temporary());
    temporary.keep();  // the changed file is settled through its own handle
    // The file is replaced on purpose: it is this rescue's own copy, taking its tags.
    if (const int code = changed->settle(file, times, /*replace=*/true); code != 0)
        return failure(code, "write", file);
    return true;
}

// Differs from writeFileReplacing() only in the last argument, which says whether a file at the
// target may be replaced.
tl::expected<void, RescueCopyError> writeFileNoReplace(const std::filesystem::path& target,
                                                       std::string_view bytes) {
    if (const int code = destination::writeThroughTemporary(target, bytes, false); code != 0)
        return failure(code, "write", target);
    return {};
}

tl::expected<void, RescueCopyError> writeFileReplacing(const std::filesystem::path& target,
                                                       std::string_view bytes) {
    if (const int code = destination::writeThroughTemporary(target, bytes, true); code != 0)
        return failure(code, "write", target);
    return {};
}

namespace {}  // namespace

DestinationSlot textSlotAt(const std::filesystem::path& root, const std::string& relativePath,
                           std::string_view text) {
    return destination::holdingAt(appendingRelativePath(root, relativePath), {.text = text});
}

}  // namespace item_copy
}  // namespace lumenor
