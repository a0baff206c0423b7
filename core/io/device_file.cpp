// The device-file handle.
#include "core/io/device_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string_view>
#include <utility>

namespace lumenor {
namespace {

// Opens files read-only and reads them either through a kernel descriptor or through a content
// reader working in user space. A DeviceFile holds one of the two, and its calls look at content_
// first and fall back to fd_. readFully builds on readAt and leaves the sequential position alone,
// while readWhole builds on read and advances it. Opens and reads that a signal interrupts are
// repeated.
int openRetrying(const char* path, int flags) {
    while (true) {
        const int fd = ::open(path, flags);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

}  // namespace

tl::expected<DeviceFile, int> DeviceFile::open(const std::filesystem::path& path,
                                               OpenOptions options) {
    int flags = O_RDONLY | O_CLOEXEC;
    if (options.nonBlocking) flags |= O_NONBLOCK;
    if (options.directory) flags |= O_DIRECTORY;
    if (options.noFollow) flags |= O_NOFOLLOW;
    int fd = openRetrying(path.c_str(), flags | O_NOATIME);
    // Only a refusal of O_NOATIME itself is worth a second try; any other error is the answer.
    if (fd < 0 && errno == EPERM) fd = openRetrying(path.c_str(), flags);
    if (fd < 0) return tl::unexpected(errno);
    if (options.nonBlocking) {
        const int status = ::fcntl(fd, F_GETFL);
        // F_SETFL replaces the whole set of status flags, so the current ones are fetched first
        // and only O_NONBLOCK is taken out.
        if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return DeviceFile(fd);
}

// Takes ownership of fd, -1 meaning none. The counter is atomic, so files opened on several
// threads get distinct ids, starting at 1; a move carries the id along.
DeviceFile::DeviceFile(int fd) : fd_(fd) {
    static std::atomic<std::uint64_t> opened{0};
    id_ = ++opened;
}

DeviceFile DeviceFile::adopt(std::unique_ptr<DeviceFileContent> content) {
    DeviceFile file(-1);
    file.content_ = std::move(content);
    return file;
}

DeviceFile& DeviceFile::operator=(DeviceFile&& other) noexcept {
    // Moving a file onto itself would close the descriptor and then keep its dead number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
        id_ = other.id_;
        content_ = std::move(other.content_);
        position_ = std::exchange(other.position_, 0);
    }
    return *this;
}

DeviceFile::~DeviceFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The caller must close the result; the -1 left behind keeps the destructor from closing it as
// well.
int DeviceFile::release() {
    return std::exchange(fd_, -1);
}

tl::expected<DeviceFileStatus, int> statusOfDescriptor(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return tl::unexpected(errno);
    return statusOf(info);
}

DeviceFileStatus statusOf(const struct stat& info) {
    DeviceFileStatus status;
    status.regular = S_ISREG(info.st_mode);
    status.directory = S_ISDIR(info.st_mode);
    status.link = S_ISLNK(info.st_mode);
    status.size = static_cast<std::int64_t>(info.st_size);
    status.accessedSeconds = info.st_atim.tv_sec;
    status.accessedNanoseconds = info.st_atim.tv_nsec;
    status.modifiedSeconds = info.st_mtim.tv_sec;
    status.modifiedNanoseconds = info.st_mtim.tv_nsec;
    return status;
}

tl::expected<DeviceFileStatus, int> DeviceFile::status() const {
    if (content_) return content_->status();
    return statusOfDescriptor(fd_);
}

tl::expected<std::size_t, int> DeviceFile::read(std::span<std::uint8_t> buffer) const {
    if (content_) {
        const auto n = content_->readAt(buffer, position_);
        // For a descriptor the kernel keeps the sequential offset; for a content position_ does,
        // and a failed read leaves it unmoved.
        if (n) position_ += static_cast<std::int64_t>(*n);
        return n;
    }
    while (true) {
        const auto n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return tl::unexpected(errno);
    }
}

tl::expected<std::size_t, int> readAtDescriptor(int fd, std::span<std::uint8_t> buffer,
                                                std::int64_t offset) {
    while (true) {
        const auto n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return tl::unexpected(errno);
    }
}

tl::expected<std::size_t, int> DeviceFile::readAt(std::span<std::uint8_t> buffer,
                                                  std::int64_t offset) const {
    if (content_) return content_->readAt(buffer, offset);
    return readAtDescriptor(fd_, buffer, offset);
}

// Reading 16 bytes from offset 4 of a 10-byte file, the first pass brings 6 and the next 0, so 6
// is returned. An error part-way discards the count: a content that stops short before bytes never
// read fails the whole call with kNeverRead on the next pass.
tl::expected<std::size_t, int> DeviceFile::readFully(std::span<std::uint8_t> buffer,
                                                     std::int64_t offset) const {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const auto n = readAt(buffer.subspan(filled), offset + static_cast<std::int64_t>(filled));
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) break;
        filled += *n;
    }
    return filled;
}

tl::expected<std::string, int> DeviceFile::readWhole(std::size_t cap) const {
    std::string text;
    std::uint8_t buffer[8192];
    while (text.size() < cap) {
        // With cap 10000 and full reads this asks for 8192 bytes, then 1808. Reaching cap is no
        // error, so a longer file comes back cut.
        const auto want = std::min(sizeof buffer, cap - text.size());
        const auto n = read(std::span(buffer, want));
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) break;
        text.append(reinterpret_cast<const char*>(buffer), *n);
    }
    return text;
}

}  // namespace lumenor
