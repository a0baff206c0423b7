// The raw disk reader.
#include "core/io/disk_reader.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace lumenor {
namespace {

// What a direct read's buffer is aligned to: the page, which every device accepts.
constexpr std::size_t kBufferAlignment = 4096;

int openRetrying(const char* path, int flags) {
    while (true) {
        const int fd = ::open(path, flags);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Repeats short reads until length bytes are in or the end is met. Failures come back as -errno,
// and the bytes gathered before one are not counted, so the caller cannot tell how far it got.
std::int64_t preadAll(int fd, std::uint8_t* into, std::size_t length, std::int64_t offset) {
    std::size_t done = 0;
    while (done < length) {
        const auto n = ::pread(fd, into + done, length - done, off_t(offset + std::int64_t(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        if (n == 0) break;
        done += std::size_t(n);
    }
    return std::int64_t(done);
}

}  // namespace

DiskReader::Descriptor& DiskReader::Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

DiskReader::Descriptor::~Descriptor() {
    if (fd >= 0) ::close(fd);
}

DiskReader::~DiskReader() = default;

tl::expected<DiskReader, int> DiskReader::open(const std::filesystem::path& path) {
    DiskReader reader;
    reader.name_ = path;
    reader.fd_ = Descriptor(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (reader.fd_.fd < 0) return tl::unexpected(errno);
    // A second descriptor past the cache; a file system that has no direct reads (FUSE, tmpfs)
    // is read through the cache alone.
    reader.direct_ = Descriptor(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT));
    // A refused direct open is no error: the -1 stored here is what sends read() to the cached
    // descriptor.
    reader.directFd_ = reader.direct_.fd;
    return describe(std::move(reader));
}

tl::expected<DiskReader, int> DiskReader::adopt(int fd, const std::filesystem::path& name) {
    DiskReader reader;
    reader.name_ = name;
    // Ownership is taken before the checks, so each failing return below closes the caller's
    // descriptor too.
    reader.fd_ = Descriptor(fd);
    if (fd < 0) return tl::unexpected(EBADF);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return tl::unexpected(errno);
    // A descriptor that could also write is refused, which keeps the reader read-only whoever
    // opened it.
    if ((flags & O_ACCMODE) != O_RDONLY) return tl::unexpected(EACCES);
    // Reopened through /proc for direct reads, still read-only; where that is refused the
    // descriptor is read as it came.
    const auto self = "/proc/self/fd/" + std::to_string(fd);
    reader.direct_ = Descriptor(openRetrying(self.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT));
    reader.directFd_ = reader.direct_.fd;
    return describe(std::move(reader));
}

tl::expected<DiskReader, int> DiskReader::describe(DiskReader reader) {
    struct stat info {};
    if (::fstat(reader.fd_.fd, &info) != 0) return tl::unexpected(errno);
    reader.device_ = info.st_dev;
    reader.inode_ = info.st_ino;
    if (S_ISBLK(info.st_mode)) {
        reader.blockDevice_ = true;
        // For a device node st_dev names the file system holding the node; st_rdev names the disk
        // itself.
        reader.device_ = info.st_rdev;
        std::uint64_t bytes = 0;
        if (::ioctl(reader.fd_.fd, BLKGETSIZE64, &bytes) != 0) return tl::unexpected(errno);
        reader.size_ = std::int64_t(bytes);
        int sector = 0;
        // A refused query or a size out of range leaves the default of 512 in place, so read()
        // never divides by zero.
        if (::ioctl(reader.fd_.fd, BLKSSZGET, &sector) == 0 && sector >= 512 && sector <= 65536)
            reader.sectorSize_ = sector;
    } else if (S_ISREG(info.st_mode)) {
        reader.size_ = info.st_size;
    } else {
        return tl::unexpected(ENODEV);
    }
    return reader;
}

std::int64_t DiskReader::read(std::int64_t offset, std::uint8_t* into, std::size_t length) const {
    if (offset < 0) return -EINVAL;
    if (offset >= size_ || length == 0) return 0;
    length = std::size_t(std::min<std::int64_t>(std::int64_t(length), size_ - offset));
    // Offsets and lengths in whole sectors: a bad sector costs its neighbours nothing.
    const auto alignment = sectorSize_;
    if (directFd_ >= 0) {
        // Reading 100 bytes at offset 1000 with 512-byte sectors gives start 512 and end 1536, so
        // 1024 bytes are requested in one piece and the wanted ones lie 488 bytes into the buffer.
        const auto start = offset / alignment * alignment;
        const auto end =
            std::min((offset + std::int64_t(length) + alignment - 1) / alignment * alignment,
                     (size_ + alignment - 1) / alignment * alignment);
        const auto span = std::size_t(end - start);
        if (span > bufferSize_) {
            const auto rounded =
                (span + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
            // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding.
            // If it fails, bufferSize_ returns to 0 and the read goes through the cache.
            buffer_.reset(
                static_cast<std::uint8_t*>(std::aligned_alloc(kBufferAlignment, rounded)));
            bufferSize_ = buffer_ ? rounded : 0;
        }
        if (buffer_) {
            const auto n = preadAll(directFd_, buffer_.get(), span, start);
            // A file system that takes direct opens but not reads of this alignment: read through
            // the cache.
            if (n != -EINVAL) {
                // Other errors are final: a second try through the cache would widen the request
                // to whole pages and blur which sectors failed.
                if (n < 0) return n;
                // An image of 1000 bytes ends inside a sector, so n can fall short of span; the
                // bytes ahead of offset are subtracted before counting what the caller gets.
                const auto have =
                    std::min<std::int64_t>(std::int64_t(length), n - (offset - start));
                if (have <= 0) return 0;
                std::memcpy(into, buffer_.get() + (offset - start), std::size_t(have));
                return have;
            }
        }
    }
    return preadAll(fd_.fd, into, length, offset);
}

}  // namespace lumenor
