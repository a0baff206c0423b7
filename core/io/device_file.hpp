// An open file on the device: the one place the core opens what it reads off an iPod. Read-only,
// closed on exec, without updating the access time where the system lets us (O_NOATIME needs the
// file's owner or CAP_FOWNER; refused, the file is opened without it), every call retried when a
// signal interrupts it. A file of a volume read in user space (a disk image) carries its content
// reader instead of a descriptor. Errors are errno values.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <tl/expected.hpp>

struct stat;

namespace lumenor {

struct DeviceFileStatus {
    bool regular = false;
    bool directory = false;
    bool link = false;  // only where links are not followed
    std::int64_t size = 0;
    std::int64_t accessedSeconds = 0, accessedNanoseconds = 0;
    std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
};

// The errno of a read that touches bytes the disk's image never got (its map says so): not a
// failure a retry cures.
inline constexpr int kNeverRead = ENODATA;
// The errno of a read of a file read in user space whose file system no longer says where that
// part of it lies (a broken allocation chain): no retry cures it either.
inline constexpr int kChainBroken = EUCLEAN;
// The errno of a look into a folder read in user space whose own entries are damaged (its bytes
// were never read, or they are not a folder's): what it held cannot be told.
inline constexpr int kFolderUnreadable = EBADMSG;

// The bytes of a file a volume reads in user space.
class DeviceFileContent {
public:
    virtual ~DeviceFileContent() = default;
    virtual DeviceFileStatus status() const = 0;
    // Up to buffer.size() bytes at offset: the count (short before bytes never read), 0 at the
    // end; kNeverRead when the first byte was never read.
    [[nodiscard]] virtual tl::expected<std::size_t, int> readAt(std::span<std::uint8_t> buffer,
                                                                std::int64_t offset) const = 0;
    // Where the run of bytes never read that starts at offset ends (offset itself when the byte
    // at offset was read).
    virtual std::int64_t neverReadUntil(std::int64_t offset) const { return offset; }
    // How many of the file's bytes were never read.
    virtual std::int64_t neverReadBytes() const { return 0; }
    // For a file whose allocation chain is broken: up to buffer.size() bytes at offset as they
    // would lie were the file stored in one piece from its first cluster on (a guess, offered to
    // a salvage only); ENOTSUP where the file system keeps no such start.
    [[nodiscard]] virtual tl::expected<std::size_t, int> readGuessedAt(
        std::span<std::uint8_t> buffer, std::int64_t offset) const {
        (void)buffer;
        (void)offset;
        return tl::unexpected(ENOTSUP);
    }
    // The device's own grain, where the file is read off a block device: its logical sector
    // size; 0 where reads have no finer grain than readAt's.
    virtual std::int64_t sectorSize() const { return 0; }
    // Up to buffer.size() bytes at offset, all within one device sector, read off the device
    // itself past any cache (a failing sector fails alone, not the page of the cache around it);
    // ENOTSUP without a sector size.
    [[nodiscard]] virtual tl::expected<std::size_t, int> readSectorAt(
        std::span<std::uint8_t> buffer, std::int64_t offset) const {
        (void)buffer;
        (void)offset;
        return tl::unexpected(ENOTSUP);
    }
};

namespace destination {
class NewFile;
}  // namespace destination

// Owns one descriptor, or one content; moves, never copies. Its descriptor never leaves core/io:
// the rooms there reach it through DeviceFileAccess.
class DeviceFile {
public:
    struct OpenOptions {
        // Opened without blocking, so that a FIFO or device node cannot stall the caller. A file
        // opened by path is switched back to blocking reads once open; one a volume opens keeps
        // O_NONBLOCK, which changes nothing for a regular file and makes a FIFO answer EAGAIN.
        bool nonBlocking = false;
        // Only a folder opens (O_DIRECTORY).
        bool directory = false;
        // A link at the path itself is not followed (O_NOFOLLOW): for a file at the destination,
        // which must be the one the run left there.
        bool noFollow = false;
    };

    // Opens a file by its path: for the system's own files (the mount table, /sys) and for reading
    // back a file at the destination. The device's files are opened through their Volume, which
    // resolves them beneath its root.
    [[nodiscard]] static tl::expected<DeviceFile, int> open(const std::filesystem::path& path,
                                                            OpenOptions options);
    [[nodiscard]] static tl::expected<DeviceFile, int> open(const std::filesystem::path& path) {
        return open(path, OpenOptions{});
    }

    // A file whose bytes content reads.
    static DeviceFile adopt(std::unique_ptr<DeviceFileContent> content);

    DeviceFile(DeviceFile&& other) noexcept
        : fd_(other.release()),
          id_(other.id_),
          content_(std::move(other.content_)),
          position_(std::exchange(other.position_, 0)) {}
    DeviceFile& operator=(DeviceFile&& other) noexcept;
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;
    ~DeviceFile();

    // Tells open files apart (a test's seam keys what it knows of each by it); not a descriptor.
    std::uint64_t id() const { return id_; }
    // The reader of a file read in user space; null for a descriptor.
    const DeviceFileContent* content() const { return content_.get(); }

    [[nodiscard]] tl::expected<DeviceFileStatus, int> status() const;
    // Up to buffer.size() bytes from the current position: the count, 0 at the end.
    [[nodiscard]] tl::expected<std::size_t, int> read(std::span<std::uint8_t> buffer) const;
    // Up to buffer.size() bytes at offset: the count, 0 at the end.
    [[nodiscard]] tl::expected<std::size_t, int> readAt(std::span<std::uint8_t> buffer,
                                                        std::int64_t offset) const;
    // Fills buffer from offset until it is full or the file ends: how much was filled.
    [[nodiscard]] tl::expected<std::size_t, int> readFully(std::span<std::uint8_t> buffer,
                                                           std::int64_t offset) const;
    // The rest of the file from the current position (sequential reads, so that files of the
    // system's own, which may not seek, read too), at most cap bytes.
    [[nodiscard]] tl::expected<std::string, int> readWhole(std::size_t cap) const;

    // Where the run of bytes never read that starts at offset ends (offset when it was read).
    std::int64_t neverReadUntil(std::int64_t offset) const {
        return content_ ? content_->neverReadUntil(offset) : offset;
    }
    // The device's sector size and a read within one sector past any cache, for a file read
    // off a block device in user space (see DeviceFileContent); 0 and ENOTSUP otherwise.
    std::int64_t sectorSize() const { return content_ ? content_->sectorSize() : 0; }
    [[nodiscard]] tl::expected<std::size_t, int> readSectorAt(std::span<std::uint8_t> buffer,
                                                              std::int64_t offset) const {
        if (!content_) return tl::unexpected(ENOTSUP);
        return content_->readSectorAt(buffer, offset);
    }
    // How many of the file's bytes the disk's image never got.
    std::int64_t neverReadBytes() const { return content_ ? content_->neverReadBytes() : 0; }
    // A broken chain's bytes as they would lie were the file in one piece (see
    // DeviceFileContent::readGuessedAt); ENOTSUP for a descriptor.
    [[nodiscard]] tl::expected<std::size_t, int> readGuessedAt(std::span<std::uint8_t> buffer,
                                                               std::int64_t offset) const {
        if (!content_) return tl::unexpected(ENOTSUP);
        return content_->readGuessedAt(buffer, offset);
    }

private:
    friend struct DeviceFileAccess;
    friend class destination::NewFile;
    explicit DeviceFile(int fd);
    int release();
    int fd_ = -1;
    std::uint64_t id_ = 0;
    std::unique_ptr<DeviceFileContent> content_;
    mutable std::int64_t position_ = 0;  // of sequential reads of a content
};

// The rooms of core/io that open and list files by descriptor (the volume handle).
struct DeviceFileAccess {
    static DeviceFile adopt(int fd) { return DeviceFile(fd); }
    static int descriptor(const DeviceFile& file) { return file.fd_; }
    static int release(DeviceFile& file) { return file.release(); }
};

// The status record of what stat() told.
DeviceFileStatus statusOf(const struct stat& info);

// The same reads on a descriptor the caller owns (the copy's source hands descriptors through a
// seam tests replace).
[[nodiscard]] tl::expected<std::size_t, int> readAtDescriptor(int fd,
                                                              std::span<std::uint8_t> buffer,
                                                              std::int64_t offset);
[[nodiscard]] tl::expected<DeviceFileStatus, int> statusOfDescriptor(int fd);

// One entry of a folder on the device, as Volume::forEachEntry lists it: its name and its type,
// links followed beneath the volume's root (none when a link leads nowhere, off the volume, or
// the entry vanished).
struct DeviceFolderEntry {
    std::string name;
    std::filesystem::file_type type = std::filesystem::file_type::none;
};

}  // namespace lumenor
