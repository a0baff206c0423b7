// The device-file handle.
#include "core/io/device_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

namespace lumenor {
namespace {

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
    int fd = openRetrying(path.c_str(), flags | O_NOATIME);
    // Only a refusal of O_NOATIME itself is worth a second try; any other error is the answer.
    if (fd < 0 && errno == EPERM) fd = openRetrying(path.c_str(), flags);
    if (fd < 0) return tl::unexpected(errno);
    if (options.nonBlocking) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return DeviceFile(fd);
}

DeviceFile& DeviceFile::operator=(DeviceFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

DeviceFile::~DeviceFile() {
    if (fd_ >= 0) ::close(fd_);
}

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
    return statusOfDescriptor(fd_);
}

tl::expected<std::size_t, int> DeviceFile::read(std::span<std::uint8_t> buffer) const {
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
    return readAtDescriptor(fd_, buffer, offset);
}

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
        const auto want = std::min(sizeof buffer, cap - text.size());
        const auto n = read(std::span(buffer, want));
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) break;
        text.append(reinterpret_cast<const char*>(buffer), *n);
    }
    return text;
}

int forEachDeviceFolderEntry(const std::filesystem::path& folder,
                             const std::function<bool(const DeviceFolderEntry&)>& onEntry) {
    auto opened = DeviceFile::open(folder, {.directory = true});
    if (!opened) return opened.error();
    DIR* listing = ::fdopendir(opened->descriptor());
    if (listing == nullptr) return errno;
    opened->release();  // the listing owns the descriptor now
    const int fd = ::dirfd(listing);
    int code = 0;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            code = errno;
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        DeviceFolderEntry found{std::string(name)};
        switch (entry->d_type) {
            case DT_DIR:
                found.type = std::filesystem::file_type::directory;
                break;
            case DT_REG:
                found.type = std::filesystem::file_type::regular;
                break;
            case DT_FIFO:
                found.type = std::filesystem::file_type::fifo;
                break;
            case DT_CHR:
                found.type = std::filesystem::file_type::character;
                break;
            case DT_BLK:
                found.type = std::filesystem::file_type::block;
                break;
            case DT_SOCK:
                found.type = std::filesystem::file_type::socket;
                break;
            default: {
                // A link, or a file system that does not say: ask, following links.
                struct stat info {};
                if (::fstatat(fd, entry->d_name, &info, 0) != 0) break;
                found.type = S_ISDIR(info.st_mode)   ? std::filesystem::file_type::directory
                             : S_ISREG(info.st_mode) ? std::filesystem::file_type::regular
                                                     : std::filesystem::file_type::unknown;
            }
        }
        if (!onEntry(found)) break;
    }
    ::closedir(listing);
    return code;
}

}  // namespace lumenor
