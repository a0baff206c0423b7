// The volume handle, and the mounted folder as a volume.
#include "core/io/volume.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/text/text.hpp"

namespace lumenor {
namespace {

// Gives access to a volume's files by paths that are resolved beneath its root folder. Volume
// checks the calling thread in most of its calls, turns a location into a path relative to the
// root with relativeOf, and hands that to its Access. MountedAccess answers from a descriptor of
// the root held open since openMounted, going through openBeneath for its lookups, while
// UnreachableAccess answers with one stored error. Helpers on the descriptor level return a
// descriptor or a negative errno; the public calls turn that into a positive code.
std::atomic<std::thread::id> forbiddenThread{};

// Compiled to nothing when NDEBUG is set. The default thread id matches no running thread, so
// until forbidDeviceAccessOnThisThread is called each thread passes.
void checkThread() {
#ifndef NDEBUG
    if (forbiddenThread.load() == std::this_thread::get_id()) {
        std::fputs("lumenor: the device was read on the GUI thread\n", stderr);
        std::abort();
    }
#endif
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Where the kernel lacks openat2 (before 5.6, or a sandbox that refuses it), each component is
// opened beneath the one before without following links, and ".." may not climb above the root.
// Links are then refused outright, a stricter rule than openat2's beneath-the-root one.
int openByWalking(int root, const std::filesystem::path& relative, int flags) {
    // The folders entered so far, innermost last. Keeping them open lets ".." step back by
    // dropping one, without asking the kernel for a parent that a rename may have moved elsewhere.
    std::vector<Descriptor> trail;
    auto current = [&] { return trail.empty() ? root : trail.back().get(); };
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        const auto name = part.string();
        if (name.empty() || name == ".") continue;
        parts.push_back(name);
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        // For "a/../b" the trail grows to a, shrinks to nothing, and b is opened from the root.
        // For "../b" the trail is already empty, so the walk stops with -kOutsideVolume.
        if (parts[i] == "..") {
            if (trail.empty()) return -kOutsideVolume;
            trail.pop_back();
            continue;
        }
        // O_PATH needs no read permission on the folder, only the right to pass through it.
        // O_NOFOLLOW matters on each step: one followed link could leave the root.
        const int fd =
            ::openat(current(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -errno;
        trail.emplace_back(fd);
    }
    // A path of nothing but "." and empty parts names the root. It is opened anew with the
    // caller's flags, since the caller will own and close the result.
    if (parts.empty()) {
        const int fd = ::openat(root, ".", flags);
        return fd < 0 ? -errno : fd;
    }
    // A final ".." cannot be handed to openat, which would climb for real; the trail steps back
    // and the folder reached is opened as ".".
    if (parts.back() == "..") {
        if (trail.empty()) return -kOutsideVolume;
        trail.pop_back();
        const int fd = ::openat(current(), ".", flags);
        return fd < 0 ? -errno : fd;
    }
    const int fd = ::openat(current(), parts.back().c_str(), flags | O_NOFOLLOW);
    return fd < 0 ? -errno : fd;
}

// A descriptor of relative beneath root, or -errno. Links are followed while they stay beneath
// the root (unless flags hold O_NOFOLLOW, which opens a last link itself with O_PATH).
int openBeneath(int root, const std::filesystem::path& relative, int flags) {
    const std::string name = relative.empty() ? std::string(".") : relative.string();
    open_how how{};
    // Going through unsigned keeps a set top bit of flags from spreading over the upper half of
    // the 64-bit field, where openat2 would reject unknown bits. The mode stays 0, as it must when
    // nothing is created.
    how.flags = static_cast<__u64>(static_cast<unsigned>(flags));
    // RESOLVE_BENEATH makes the kernel refuse absolute links and any ".." that climbs past root,
    // during the lookup itself, so no rename can slip in between a check and the open.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        const auto fd = ::syscall(SYS_openat2, root, name.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // EAGAIN: a rename elsewhere on the volume raced the lookup; it is safe to try again.
        if (errno == EINTR || (errno == EAGAIN && attempt < 8)) continue;
        if (errno == ENOSYS || errno == EPERM) break;
        return -errno;
    }
    return openByWalking(root, relative, flags);
}

// A folder kept open, so that many names can be looked up in it without resolving its path each
// time. It is used apart from Volume, which is why entry checks the thread itself.
class MountedFolder final : public Volume::Folder {
public:
    explicit MountedFolder(int fd) : fd_(fd) {}
    tl::expected<DeviceFileStatus, int> entry(const std::string& name) const override {
        checkThread();
        // With a single plain name fstatat cannot leave the folder. Anything else is reported as
        // missing rather than looked up.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            return tl::unexpected(ENOENT);
        struct stat info {};
        // The link itself is described, unlike in MountedAccess::status, which follows it; this is
        // where DeviceFileStatus::link can come out true.
        if (::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return tl::unexpected(errno);
        return statusOf(info);
    }

private:
    Descriptor fd_;
};

// Fails every call with one errno.
class UnreachableAccess final : public Volume::Access {
public:
    explicit UnreachableAccess(int code) : code_(code) {}
    tl::expected<DeviceFile, int> open(const std::filesystem::path&,
                                       DeviceFile::OpenOptions) const override {
        return tl::unexpected(code_);
    }
    tl::expected<DeviceFileStatus, int> status(const std::filesystem::path&) const override {
        return tl::unexpected(code_);
    }
    bool exists(const std::filesystem::path&) const override { return false; }
    int forEachEntry(const std::filesystem::path&,
                     const std::function<bool(const DeviceFolderEntry&)>&) const override {
        return code_;
    }
    tl::expected<std::unique_ptr<Volume::Folder>, int> folder(
        const std::filesystem::path&) const override {
        return tl::unexpected(code_);
    }
    int stillThere() const override { return code_; }
    std::optional<Volume::Identity> identity() const override { return std::nullopt; }

private:
    int code_;
};

// Owns the root descriptor and remembers the path and identity it was opened with. Lookups start
// at the descriptor, so they stay in the folder first opened even if something else is later
// mounted at the path; only stillThere goes by the path.
class MountedAccess final : public Volume::Access {
public:
    MountedAccess(int root, std::filesystem::path path, struct stat identity)
        : root_(root), path_(std::move(path)), identity_(identity) {}

    tl::expected<DeviceFile, int> open(const std::filesystem::path& relative,
                                       DeviceFile::OpenOptions options) const override {
        int flags = O_RDONLY | O_CLOEXEC;
        if (options.nonBlocking) flags |= O_NONBLOCK;
        if (options.directory) flags |= O_DIRECTORY;
        int fd = openBeneath(root_.get(), relative, flags | O_NOATIME);
        // Only a refusal of O_NOATIME itself (not the file's owner) is worth a second try.
        if (fd == -EPERM) fd = openBeneath(root_.get(), relative, flags);
        if (fd < 0) return tl::unexpected(-fd);
        // O_NONBLOCK stays: it changes nothing for a regular file or a folder, and a FIFO or a
        // device node on the volume then answers EAGAIN rather than stall a read.
        return DeviceFileAccess::adopt(fd);
    }

    tl::expected<DeviceFileStatus, int> status(
        const std::filesystem::path& relative) const override {
        // O_PATH opens without reading: no read permission is needed, and a FIFO or device node is
        // neither waited for nor woken. fstat works on such a descriptor.
        const Descriptor fd(openBeneath(root_.get(), relative, O_PATH | O_CLOEXEC));
        if (fd.get() < 0) return tl::unexpected(-fd.get());
        return statusOfDescriptor(fd.get());
    }

    bool exists(const std::filesystem::path& relative) const override {
        // O_NOFOLLOW makes a last link count as existing even when its target is gone, where
        // status() would fail. Every error reads as false, a refused permission included.
        const Descriptor fd(openBeneath(root_.get(), relative, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        return fd.get() >= 0;
    }

    int forEachEntry(const std::filesystem::path& relative,
                     const std::function<bool(const DeviceFolderEntry&)>& onEntry) const override {
        auto opened = open(relative, {.directory = true});
        if (!opened) return opened.error();
        DIR* listing = ::fdopendir(DeviceFileAccess::descriptor(*opened));
        // On failure fdopendir has not taken the descriptor, so opened still closes it on the way
        // out.
        if (listing == nullptr) return errno;
        DeviceFileAccess::release(*opened);  // the listing owns the descriptor now
        int code = 0;
        while (true) {
            // readdir returns null both at the end and on failure, and only errno tells them
            // apart. It is cleared on each round because status() and the callback may have set it
            // since.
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
                    // A link, or a file system that does not say: ask, following links beneath
                    // the root only (a link leading out of the volume leads nowhere).
                    const auto kind = status(relative / found.name);
                    // This leaves the switch, not the loop: the entry is still reported, with type
                    // none.
                    if (!kind) break;
                    found.type = kind->directory ? std::filesystem::file_type::directory
                                 : kind->regular ? std::filesystem::file_type::regular
                                                 : std::filesystem::file_type::unknown;
                }
            }
            // A callback that returns false ends the listing early with code 0, just as a complete
            // listing does.
            if (!onEntry(found)) break;
        }
        ::closedir(listing);
        return code;
    }

    tl::expected<std::unique_ptr<Volume::Folder>, int> folder(
        const std::filesystem::path& relative) const override {
        const int fd = openBeneath(root_.get(), relative, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return tl::unexpected(-fd);
        return std::make_unique<MountedFolder>(fd);
    }

    int stillThere() const override {
        struct stat now {};
        // The path is resolved afresh and compared with what was opened. After an unmount the bare
        // mount point may still answer, but with another device number, so the result is ENODEV; a
        // path that is gone gives stat's own error.
        if (::stat(path_.c_str(), &now) != 0) return errno;
        return now.st_dev == identity_.st_dev && now.st_ino == identity_.st_ino ? 0 : ENODEV;
    }

    // Answers from the values recorded at opening, without touching the device.
    std::optional<Volume::Identity> identity() const override {
        return Volume::Identity{static_cast<std::uint64_t>(identity_.st_dev),
                                static_cast<std::uint64_t>(identity_.st_ino)};
    }

private:
    Descriptor root_;
    std::filesystem::path path_;
    struct stat identity_;
};

}  // namespace

// The codes shared with ordinary errno values are caught first, because the system's text for them
// would mislead here. Others, kChainBroken among them, get the system's message.
std::string deviceErrorText(int code) {
    if (code == kOutsideVolume) return "The name leads outside the iPod's volume";
    if (code == kNeverRead)
        return "Part of it was never read off the disk (the rescue map says so)";
    if (code == kFolderUnreadable) return "Its folder on the iPod could not be read";
    return std::generic_category().message(code);
}

tl::expected<Volume, int> Volume::openMounted(const std::filesystem::path& root) {
    checkThread();
    std::error_code ec;
    // Made absolute once, so that a later change of the working directory moves neither root_ nor
    // the path stillThere looks at.
    auto absolute = std::filesystem::absolute(root, ec);
    if (ec) return tl::unexpected(ec.value());
    absolute = absolute.lexically_normal();
    // "/media/IPOD/" is "/media/IPOD", as the user's other spellings of it.
    if (!absolute.has_filename() && absolute != absolute.root_path()) {
        absolute = absolute.parent_path();
    }
    Descriptor fd(::open(absolute.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return tl::unexpected(errno);
    struct stat identity {};
    // Taken from the descriptor rather than the path, so the identity belongs to the very folder
    // held open.
    if (::fstat(fd.get(), &identity) != 0) return tl::unexpected(errno);
    auto access = std::make_unique<MountedAccess>(fd.release(), absolute, identity);
    return Volume(std::move(absolute), std::move(access));
}

// For callers that want a volume in any case: when the root cannot be opened, the error is kept in
// the volume and comes back from its later calls.
Volume Volume::at(const std::filesystem::path& root) {
    auto volume = openMounted(root);
    if (volume) return std::move(*volume);
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(root, ec);
    return unreachable(ec ? root : absolute.lexically_normal(), volume.error());
}

Volume Volume::unreachable(const std::filesystem::path& root, int code) {
    return Volume(root, std::make_unique<UnreachableAccess>(code));
}

Volume::Volume(std::filesystem::path root, std::unique_ptr<Access> access)
    : root_(std::move(root)), access_(std::move(access)) {}

Volume::~Volume() = default;

// Relative locations pass as they are, and ".." is not resolved here; openBeneath judges it. The
// result for the root itself is an empty path, which openBeneath takes as ".".
tl::expected<std::filesystem::path, int> Volume::relativeOf(
    const std::filesystem::path& location) const {
    if (location.is_relative()) return location;
    // The common spelling, the root's own text then "/": no walk of the components.
    const auto& text = location.native();
    const auto& root = root_.native();
    // With root "/media/IPOD", "/media/IPOD/Music/a" gives "Music/a". "/media/IPODS/a" has no
    // slash after the root's text, so it falls to the loop below, where IPODS differs from IPOD
    // and kOutsideVolume results.
    if (text.size() > root.size() + 1 && text.compare(0, root.size(), root) == 0 &&
        text[root.size()] == '/' && text[root.size() + 1] != '/') {
        return std::filesystem::path(text.substr(root.size() + 1));
    }
    auto at = location.begin();
    for (const auto& part : root_) {
        while (at != location.end() && (at->empty() || *at == ".") && !part.empty()) ++at;
        if (part.empty()) continue;
        if (at == location.end() || *at != part) return tl::unexpected(kOutsideVolume);
        ++at;
    }
    std::filesystem::path relative;
    // Empty parts come from a trailing slash; appending one would put the slash back.
    for (; at != location.end(); ++at) {
        if (!at->empty()) relative /= *at;
    }
    return relative;
}

tl::expected<DeviceFile, int> Volume::open(const std::filesystem::path& location,
                                           DeviceFile::OpenOptions options) const {
    checkThread();
    const auto relative = relativeOf(location);
    if (!relative) return tl::unexpected(relative.error());
    return access_->open(*relative, options);
}

tl::expected<DeviceFileStatus, int> Volume::status(const std::filesystem::path& location) const {
    checkThread();
    const auto relative = relativeOf(location);
    if (!relative) return tl::unexpected(relative.error());
    return access_->status(*relative);
}

// Links beneath the root are followed, and any failure reads as false, so false does not prove
// that the file is absent.
bool Volume::isRegularFile(const std::filesystem::path& location) const {
    const auto found = status(location);
    return found && found->regular;
}

bool Volume::isDirectory(const std::filesystem::path& location) const {
    const auto found = status(location);
    return found && found->directory;
}

bool Volume::exists(const std::filesystem::path& location) const {
    checkThread();
    const auto relative = relativeOf(location);
    return relative && access_->exists(*relative);
}

int Volume::forEachEntry(const std::filesystem::path& folder,
                         const std::function<bool(const DeviceFolderEntry&)>& onEntry) const {
    checkThread();
    const auto relative = relativeOf(folder);
    if (!relative) return relative.error();
    return access_->forEachEntry(*relative, onEntry);
}

tl::expected<std::unique_ptr<Volume::Folder>, int> Volume::folder(
    const std::filesystem::path& location) const {
    checkThread();
    const auto relative = relativeOf(location);
    if (!relative) return tl::unexpected(relative.error());
    return access_->folder(*relative);
}

std::optional<std::filesystem::path> Volume::childIgnoringCase(const std::filesystem::path& folder,
                                                               const std::string& name) const {
    const auto relative = relativeOf(folder);
    if (!relative) return std::nullopt;
    const auto absolute = relative->empty() ? root_ : root_ / *relative;
    // The exact spelling wins and spares the listing. On a volume that ignores case this also
    // succeeds for a name spelled differently, which is then returned as the caller wrote it.
    if (exists(*relative / name)) return absolute / name;
    const auto wanted = text::toLower(name);
    std::size_t seen = 0;
    std::optional<std::filesystem::path> found;
    forEachEntry(*relative, [&](const DeviceFolderEntry& entry) {
        if (text::toLower(entry.name) == wanted) found = absolute / entry.name;
        // Stops at the first match, or once 4096 entries have gone by without one, so a huge
        // folder cannot hold up the caller. A listing that fails before a match ends as nullopt.
        return !found && ++seen < 4096;
    });
    return found;
}

std::optional<std::vector<DiskRange>> Volume::placeOnDisk(
    const std::filesystem::path& location) const {
    const auto relative = relativeOf(location);
    if (!relative) return std::nullopt;
    return access_->placeOnDisk(*relative);
}

int Volume::stillThere() const {
    checkThread();
    return access_->stillThere();
}

std::optional<Volume::Identity> Volume::identity() const {
    return access_->identity();
}

void Volume::forbidDeviceAccessOnThisThread() {
    // One thread is remembered at a time: a call from another thread replaces the first.
    forbiddenThread.store(std::this_thread::get_id());
}

}  // namespace lumenor
