// Writing a file at the destination.
#include "core/io/destination_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <system_error>
#include <utility>

namespace lumenor::destination {
namespace {

// Puts files at the destination under temporary names and moves each to its own name once its
// bytes are complete. A NewFile goes through createTemporary, writeAllAt or copyFrom, then
// settleFile and moveIntoPlace; it owns a descriptor and a temporary name, and the name left in it
// decides whether letting it go removes a file. A batch calls closeWithTimes on each file,
// syncFileSystem once, then moveClosed on each. ImageFile shares writeAllAt but works directly at
// its final name. holding tells a writer whether a name is free, already right or taken, and
// removeLeftoverTemporaries recognizes stale files by the process id in their names.
bool anythingAt(const std::filesystem::path& path) {
    std::error_code ec;
    // A link that leads nowhere still counts as something there, since symlink_status looks at the
    // link itself.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

// A name for a temporary file that no other run picks: the process id, then a counter.
std::string temporaryName() {
    static std::atomic<unsigned long> counter{0};
    // Asked of the system once: a run writes thousands of these.
    static const auto pid = std::to_string(static_cast<unsigned long>(::getpid()));
    // The counter is atomic, so two threads never get the same number. In process 4021 the first
    // name ends in "4021-1", the second in "4021-2".
    return std::string(kTemporaryPrefix) + pid + "-" + std::to_string(++counter);
}

bool isTemporaryName(std::string_view name) {
    if (!name.starts_with(kTemporaryPrefix)) return false;
    name.remove_prefix(kTemporaryPrefix.size());
    const auto dash = name.find('-');
    // What follows the prefix must be two non-empty parts: "4021-7" passes, while "-7", "4021" and
    // "4021-" stop here. In "4021-7-2" the first dash splits, and "7-2" then fails the digit test.
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return false;
    auto digits = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(name.substr(0, dash)) && digits(name.substr(dash + 1));
}

namespace {

// The raw steps of writing a new file, on the descriptor its handle owns.

// Creates a fresh temporary file beside target.
int createTemporary(const std::filesystem::path& target, std::filesystem::path& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = target.parent_path() / temporaryName();
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // O_EXCL makes a name already in use fail with EEXIST, as when a dead run had the same
        // process id, and the next count is tried. Any other error ends the loop at once, with
        // errno left for the caller.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Writes all of bytes at offset; 0, or errno.
int writeAllAt(int fd, const std::uint8_t* bytes, std::size_t size, std::int64_t offset) {
    std::size_t written = 0;
    while (written < size) {
        // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped: with
        // size 10 at offset 100 and 4 bytes taken, the next call writes 6 bytes at 104. The
        // descriptor's own position is not used, so blocks may come in any order.
        const auto w = ::pwrite(fd, bytes + written, size - written,
                                static_cast<off_t>(offset + static_cast<std::int64_t>(written)));
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        written += static_cast<std::size_t>(w);
    }
    return 0;
}

// Moves the complete temporary file to target without replacing anything there.
int moveIntoPlace(const std::filesystem::path& temporary, const std::filesystem::path& target) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // These codes mean that the kernel or the file system does not know the flag, so another way
    // is tried. Anything else is the answer, EEXIST for a taken target among them.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
#endif
    // A hard link fails when the name is taken; some file systems have no hard links.
    if (::link(temporary.c_str(), target.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) return errno;
    // A plain rename would replace the target, so this last way looks at the name first and
    // reports EEXIST as the other ways do.
    if (anythingAt(target)) return EEXIST;
    return ::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// Waits for the file's data to be on the disk, gives it the source's times, closes it and moves
// it to target (replacing what is there only when asked); 0, or the errno of the step that failed
// (the descriptor is closed either way).
int settleFile(int fd, const std::filesystem::path& temporary, const std::filesystem::path& target,
               const DeviceFileStatus& times, bool replace, bool flushed) {
    // errno is read as the argument, before close can change it.
    auto fail = [fd](int code) {
        ::close(fd);
        return code;
    };
    // The data is flushed before the rename, or a power cut could leave the final name on a file
    // whose bytes never reached the disk.
    if (!flushed && ::fdatasync(fd) != 0) return fail(errno);
    // Keep the source's times on the copy, as a platform file copy does.
    const struct timespec stamps[2] = {
        {static_cast<time_t>(times.accessedSeconds), static_cast<long>(times.accessedNanoseconds)},
        {static_cast<time_t>(times.modifiedSeconds), static_cast<long>(times.modifiedNanoseconds)}};
    // The times are set after the last write, because a write would set the modification time
    // anew.
    if (::futimens(fd, stamps) != 0) return fail(errno);
    // A plain return and not fail: Linux gives up the descriptor even when close reports an error,
    // and closing it again could hit a file opened since.
    if (::close(fd) != 0) return errno;
    if (replace) return ::rename(temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
    return moveIntoPlace(temporary, target);
}

}  // namespace

tl::expected<NewFile, int> NewFile::besideTarget(const std::filesystem::path& target) {
    std::filesystem::path temporary;
    const int fd = createTemporary(target, temporary);
    // A NewFile exists only when the open succeeded, so a failure leaves nothing to remove.
    if (fd < 0) return tl::unexpected(errno != 0 ? errno : EEXIST);
    return NewFile(fd, std::move(temporary));
}

tl::expected<NewFile, int> NewFile::privateAt(const std::filesystem::path& path) {
    // A file or link already at path gives EEXIST and is left alone. On success path itself is
    // stored as the temporary name, so the destructor removes the file unless keep clears that
    // name first.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return tl::unexpected(errno);
    return NewFile(fd, path);
}

tl::expected<NewFile, int> NewFile::reopen(const std::filesystem::path& temporary) {
    // Without O_CREAT and O_TRUNC the file must still be there and keeps its bytes. The object
    // that closed it still holds the same name and removes the file if it is let go before the new
    // one settles it.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return tl::unexpected(errno);
    return NewFile(fd, temporary);
}

// The name is exchanged for an empty one, as a moved-from path has no promised value and the
// source's destructor would unlink whatever it still named.
NewFile::NewFile(NewFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), temporary_(std::exchange(other.temporary_, {})) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        // The file held until now is removed, not settled, before the other one is taken over.
        discard();
        fd_ = std::exchange(other.fd_, -1);
        temporary_ = std::exchange(other.temporary_, {});
    }
    return *this;
}

NewFile::~NewFile() {
    discard();
}

void NewFile::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// Does nothing the second time: the descriptor is -1 and the name empty. The name counts apart
// from the descriptor, so a file closed by closeForChange is still removed.
void NewFile::discard() {
    close();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

int NewFile::writeAt(const std::uint8_t* bytes, std::size_t size, std::int64_t offset) {
    return writeAllAt(fd_, bytes, size, offset);
}

std::int64_t NewFile::copyFrom(const DeviceFile& source, std::int64_t offset, std::size_t size) {
    if (source.fd_ < 0) return -EINVAL;
    auto in = static_cast<loff_t>(offset);
    auto out = static_cast<loff_t>(offset);
    while (true) {
        // With both offsets passed in, neither descriptor's position moves, so this mixes freely
        // with writeAt. The kernel may copy less than size, so the caller advances by the count
        // returned.
        const auto n = ::copy_file_range(source.fd_, &in, fd_, &out, size, 0);
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
    }
}

int NewFile::resize(std::int64_t size) {
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

void NewFile::startWriteback() {
    // A length of 0 means up to the file's end. This only starts the writing and promises nothing
    // about the disk, so its result is not looked at; the wait remains with settle or
    // syncFileSystem.
    if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int NewFile::closeForChange() {
    // The temporary name stays, so the object still removes the file later. On a file already
    // closed this returns 0.
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

int NewFile::settle(const std::filesystem::path& target, const DeviceFileStatus& times,
                    bool replace, bool flushed) {
    const int code =
        settleFile(std::exchange(fd_, -1), temporary_, target, times, replace, flushed);
    if (code != 0) {
        discard();
        return code;
    }
    // The file now stands at target; an empty name tells the destructor that nothing is left to
    // remove.
    temporary_.clear();
    return 0;
}

int NewFile::closeWithTimes(const DeviceFileStatus& times) {
    const struct timespec stamps[2] = {
        {static_cast<time_t>(times.accessedSeconds), static_cast<long>(times.accessedNanoseconds)},
        {static_cast<time_t>(times.modifiedSeconds), static_cast<long>(times.modifiedNanoseconds)}};
    // On failure the file stays open and named, and the destructor closes and removes it.
    if (::futimens(fd_, stamps) != 0) return errno;
    return closeForChange();
}

int NewFile::moveClosed(const std::filesystem::path& target) {
    // On failure the temporary name is kept, so the caller can try another target or let the
    // object go, which removes the file.
    if (const int code = moveIntoPlace(temporary_, target); code != 0) return code;
    temporary_.clear();
    return 0;
}

Holding holding(const DeviceFileStatus* entry, const std::filesystem::path& target,
                const Expected& expected) {
    if (entry == nullptr) return Holding::free;
    if (!entry->regular) return Holding::taken;
    if (expected.text) {
        // A different size settles the question without opening the file.
        if (entry->size != static_cast<std::int64_t>(expected.text->size())) return Holding::taken;
        // The entry may have been swapped since it was looked at: noFollow turns a link away, and
        // nonBlocking keeps the open from waiting on a pipe.
        auto file = DeviceFile::open(target, {.nonBlocking = true, .noFollow = true});
        if (!file) return Holding::taken;
        std::string bytes(expected.text->size(), '\0');
        const auto read = file->readFully(
            std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()), 0);
        return read && *read == bytes.size() && bytes == *expected.text ? Holding::alreadyHolds
                                                                        : Holding::taken;
    }
    if (expected.copyOf) {
        const auto& source = *expected.copyOf;
        if (!source.regular || entry->size != source.size) return Holding::taken;
        if (entry->modifiedSeconds == source.modifiedSeconds &&
            entry->modifiedNanoseconds == source.modifiedNanoseconds) {
            return Holding::alreadyHolds;
        }
        // Reached only when the sizes agree and the times differ, so the costly comparison is
        // rare. Without a sameBytes function the name counts as taken.
        return expected.sameBytes && expected.sameBytes(target) ? Holding::alreadyHolds
                                                                : Holding::taken;
    }
    return Holding::taken;
}

Holding holdingAt(const std::filesystem::path& target, const Expected& expected) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) return Holding::free;
    const auto entry = statusOf(info);
    return holding(&entry, target, expected);
}

int appendLine(const std::filesystem::path& path, std::string_view line) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return errno;
    // O_APPEND puts the write at the file's current end, and a single call keeps another
    // appender's line from landing in the middle.
    const auto written = ::write(fd, line.data(), line.size());
    const int code = written < 0 ? errno : 0;
    ::close(fd);
    return code;
}

tl::expected<ImageFile, int> ImageFile::create(const std::filesystem::path& path,
                                               std::int64_t size) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return tl::unexpected(errno);
    ImageFile image(fd, path);
    if (::ftruncate(fd, off_t(size)) != 0) {
        // errno is saved before unlink can change it; the descriptor is closed by image's
        // destructor.
        const int code = errno;
        ::unlink(path.c_str());
        return tl::unexpected(code);
    }
    return image;
}

tl::expected<ImageFile, int> ImageFile::resume(const std::filesystem::path& path,
                                               std::int64_t size) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return tl::unexpected(errno);
    ImageFile image(fd, path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return tl::unexpected(errno);
    // O_NONBLOCK above keeps the open from waiting on a special file, which is turned away here.
    // Unlike create, no failure removes what stands at path, as it may hold an earlier run's work.
    if (!S_ISREG(info.st_mode)) return tl::unexpected(EINVAL);
    // A shorter image grows with zeros; a longer one keeps its length and its bytes.
    if (info.st_size < size && ::ftruncate(fd, off_t(size)) != 0) return tl::unexpected(errno);
    return image;
}

// Only the descriptor needs resetting, since the destructor closes and never unlinks.
ImageFile::ImageFile(ImageFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

ImageFile::~ImageFile() {
    if (fd_ >= 0) ::close(fd_);
}

int ImageFile::writeAt(const std::uint8_t* bytes, std::size_t size, std::int64_t offset) {
    return writeAllAt(fd_, bytes, size, offset);
}

int ImageFile::flush() {
    return ::fdatasync(fd_) == 0 ? 0 : errno;
}

int writeThroughTemporary(const std::filesystem::path& target, std::string_view bytes,
                          bool replace) {
    std::filesystem::path temporary;
    const int fd = createTemporary(target, temporary);
    if (fd < 0) return errno;
    // Every failure once the temporary exists goes through here, so that it is removed; the code
    // is taken before unlink can change errno.
    auto fail = [&](int code) {
        ::unlink(temporary.c_str());
        return code;
    };
    if (const int code =
            writeAllAt(fd, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0);
        code != 0) {
        ::close(fd);
        return fail(code);
    }
    if (::fdatasync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(code);
    }
    if (::close(fd) != 0) return fail(errno);
    if (replace) {
        if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
    } else if (const int code = moveIntoPlace(temporary, target); code != 0) {
        return fail(code);
    }
    return 0;
}

int syncFileSystem(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // Files closed by closeWithTimes are covered too, as syncfs works on the whole file system and
    // needs no descriptor of theirs.
    const int code = ::syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    return code;
}

// Flushing a file covers its bytes, but its name belongs to the folder. Call this after the moves,
// so that the new names survive a power cut as well.
void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void removeLeftoverTemporaries(const std::filesystem::path& folder) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    const auto self = ::getpid();
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (!isTemporaryName(name)) continue;
        // The name carries the process that made it; a run still going on keeps its files.
        const auto digits = name.substr(kTemporaryPrefix.size());
        long pid = 0;
        // from_chars stops at the dash, so "4021-7" gives 4021. A number too large for a process
        // id belongs to no process, and its file goes on to be removed.
        const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        if (parsed.ec == std::errc() && pid > 0 && pid <= INT32_MAX) {
            // Signal 0 sends nothing and only asks whether the process exists; EPERM means that it
            // does, under another user. The check that pid is above 0 matters, as kill takes 0 and
            // negative numbers for process groups.
            if (pid == static_cast<long>(self) || ::kill(static_cast<pid_t>(pid), 0) == 0 ||
                errno == EPERM)
                continue;
        }
        struct stat info {};
        const auto path = folder / std::string(name);
        // lstat keeps a link or folder with such a name from being removed.
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
    }
    ::closedir(listing);
}

}  // namespace lumenor::destination
