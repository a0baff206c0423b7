// Folders at the destination, resolved beneath its root.
#include "core/io/destination_folder.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace lumenor {
namespace {

// One folder beneath parent, without following a link or leaving parent's mount: openat2 where
// the kernel has it (5.6 and later), else O_NOFOLLOW and a comparison of the file systems.
int openBeneath(int parent, const std::string& name, std::uint64_t parentDevice) {
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    // The kernel applies these rules while it resolves the name, leaving no gap between check and
    // open. A link then fails with ELOOP and a mount with EXDEV, which folder turns into its
    // refusal kinds.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    while (true) {
        const auto fd = ::syscall(SYS_openat2, parent, name.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // Both are passing conditions, so the same call is made again.
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno != ENOSYS && errno != EPERM) return -1;  // EPERM: a filter that refuses the call
        break;
    }
    int fd = -1;
    do {
        fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_dev) != parentDevice) {
        ::close(fd);
        // Set after close, which could change errno, and the same code as openat2 gives for a
        // mount, so folder needs no second case.
        errno = EXDEV;
        return -1;
    }
    return fd;
}

tl::unexpected<DestinationRefusal> refusal(DestinationRefusal::Kind kind, int code,
                                           std::filesystem::path path) {
    return tl::unexpected(DestinationRefusal{kind, code, std::move(path)});
}

}  // namespace

tl::expected<DestinationFolder, DestinationRefusal> DestinationFolder::openRoot(
    const std::filesystem::path& root) {
    std::error_code ec;
    // A folder that already exists is no error here.
    std::filesystem::create_directories(root, ec);
    if (ec) return refusal(DestinationRefusal::Kind::system, ec.value(), root);
    int fd = -1;
    do {
        // O_NOFOLLOW is left out on purpose only here at the root; every step beneath it goes
        // through openBeneath.
        fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return refusal(DestinationRefusal::Kind::system, errno, root);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        return refusal(DestinationRefusal::Kind::system, code, root);
    }
    // This device number is handed on to every folder reached from the root, and openBeneath
    // compares against it.
    return DestinationFolder(fd, root, static_cast<std::uint64_t>(info.st_dev));
}

tl::expected<DestinationFolder, DestinationRefusal> DestinationFolder::folder(
    std::string_view relative, bool create) const {
    // The walk closes each folder as it leaves it, so it starts on a duplicate and fd_ stays open.
    // For "" the duplicate itself becomes the result.
    int current = ::dup(fd_);
    if (current < 0) return refusal(DestinationRefusal::Kind::system, errno, path_);
    std::filesystem::path where = path_;
    std::size_t start = 0;
    // Empty components are skipped, so "a//b/" gives a, nothing, b, then an empty end that stops
    // the loop. A leading "/" is skipped likewise and never makes the path absolute.
    while (start <= relative.size()) {
        const auto slash = relative.find('/', start);
        const auto end = slash == std::string_view::npos ? relative.size() : slash;
        const std::string name(relative.substr(start, end - start));
        start = end + 1;
        if (name.empty()) {
            if (slash == std::string_view::npos) break;
            continue;
        }
        where /= name;
        auto fail = [&](DestinationRefusal::Kind kind, int code) {
            ::close(current);
            return refusal(kind, code, where);
        };
        // Refused before mkdirat, so nothing is made for this component; folders created earlier
        // in the walk remain.
        if (name == "." || name == "..") return fail(DestinationRefusal::Kind::system, EINVAL);
        // EEXIST is fine, as the folder may be old or just made by another writer. Whether it
        // really is a folder, and no link, is decided by openBeneath.
        if (create && ::mkdirat(current, name.c_str(), 0755) != 0 && errno != EEXIST) {
            return fail(DestinationRefusal::Kind::system, errno);
        }
        const int next = openBeneath(current, name, device_);
        if (next < 0) {
            // Saved first, because fstatat below may overwrite errno.
            const int code = errno;
            struct stat info {};
            // The code alone is not enough: with O_DIRECTORY and O_NOFOLLOW together, openat
            // reports a link as ENOTDIR, like a plain file. Looking at the entry itself tells the
            // two apart.
            const bool isLink = ::fstatat(current, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                                S_ISLNK(info.st_mode);
            if (isLink || code == ELOOP) return fail(DestinationRefusal::Kind::link, code);
            if (code == EXDEV) return fail(DestinationRefusal::Kind::mount, code);
            return fail(DestinationRefusal::Kind::system, code);
        }
        ::close(current);
        // The child's descriptor is held before the parent's is closed, so the next step starts
        // from the folder just checked, even if its path is renamed meanwhile.
        current = next;
        if (slash == std::string_view::npos) break;
    }
    return DestinationFolder(current, std::move(where), device_);
}

DestinationFolder::DestinationFolder(DestinationFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), device_(other.device_) {}

DestinationFolder& DestinationFolder::operator=(DestinationFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        device_ = other.device_;
    }
    return *this;
}

tl::expected<DestinationFolder, int> DestinationFolder::openExisting(
    const std::filesystem::path& folder) {
    // Unlike openRoot, this creates nothing.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        return tl::unexpected(code);
    }
    return DestinationFolder(fd, folder, static_cast<std::uint64_t>(info.st_dev));
}

tl::expected<DeviceFileStatus, int> DestinationFolder::entry(const std::string& name) const {
    struct stat info {};
    // The name is looked up from the open descriptor, not from path_, so the answer is about this
    // very folder even after it was renamed.
    if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return tl::unexpected(errno);
    return statusOf(info);
}

DestinationFolder::~DestinationFolder() {
    // A moved-from folder holds -1 and closes nothing.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace lumenor
