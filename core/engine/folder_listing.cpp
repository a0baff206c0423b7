// Folder listings for a chooser.
#include "core/engine/folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/device/mounts.hpp"
#include "core/engine/engine.hpp"
#include "core/io/destination_folder.hpp"

namespace lumenor::engine {
namespace {

std::string errorText(int code) {
    return std::generic_category().message(code);
}

// Goes by the type readdir already gave, with no stat, so nothing is waited on here. An empty
// result drops the entry from the listing, while unresolved keeps it for resolveEntry to settle.
std::optional<FolderEntry::Kind> kindOf(unsigned char type) {
    switch (type) {
        case DT_DIR:
            return FolderEntry::Kind::folder;
        case DT_REG:
        case DT_BLK:  // a whole disk opens as a disk image
            return FolderEntry::Kind::file;
        case DT_LNK:
        case DT_UNKNOWN:
            return FolderEntry::Kind::unresolved;
        default:  // sockets, pipes, character devices: nothing a chooser offers
            return std::nullopt;
    }
}

}  // namespace

FolderListing listFolder(const std::filesystem::path& folder) {
    FolderListing listing;
    std::error_code ec;
    auto real = std::filesystem::canonical(folder, ec);
    // A folder that does not resolve still gets a path, so that opendir below decides whether it
    // can be read and supplies the errno.
    if (ec) real = folder.lexically_normal();
    // The mount table names the volumes mounted in this folder; they are not looked into here.
    std::vector<std::string> mounted;
    for (const auto& mount : lumenor::mountsUnder({real})) {
        const std::filesystem::path point(mount.mountPoint);
        // Direct children alone count: with real at /mnt, a mount at /mnt/usb gives "usb", while
        // one at /mnt/usb/inner has another parent and is passed over.
        if (point.parent_path() == real) mounted.push_back(point.filename().string());
    }
    DIR* dir = ::opendir(real.c_str());
    if (dir == nullptr) {
        listing.errorCode = errno;
        listing.error = errorText(listing.errorCode);
        return listing;
    }
    for (;;) {
        // readdir returns null both at the end and on a fault, and only a fault sets errno.
        // Without this reset a stale value would pass for one.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            // Entries read before the fault stay in the listing beside the error.
            if (errno != 0) {
                listing.errorCode = errno;
                listing.error = errorText(listing.errorCode);
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name.empty() || name.front() == '.') continue;
        // Tested before the type, because readdir may type a mount point as a plain folder.
        if (std::find(mounted.begin(), mounted.end(), name) != mounted.end()) {
            listing.entries.push_back({name, FolderEntry::Kind::mountPoint});
        } else if (const auto kind = kindOf(entry->d_type)) {
            listing.entries.push_back({name, *kind});
        }
    }
    ::closedir(dir);
    return listing;
}

std::optional<FolderEntry::Kind> resolveEntry(const std::filesystem::path& path) {
    struct stat info {};
    // stat follows links, so a link to a folder gives folder. The result is also empty for a path
    // that is reached but is neither kind, such as a socket.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    if (S_ISDIR(info.st_mode)) return FolderEntry::Kind::folder;
    if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return FolderEntry::Kind::file;
    return std::nullopt;
}

namespace {

// Writes all of bytes to fd; in a child after fork, so system calls alone.
void writeAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const auto n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        size -= std::size_t(n);
    }
}

// What a child does: looks at path and writes its answer to out, ended by a newline. It runs
// after fork in a process of many threads, where another thread may have held the allocator's
// lock: it allocates nothing and makes system calls alone.
using ChildWork = void (*)(int out, const char* path);

// The folder's real path, then each entry's type and name, each ended by a NUL; the errno that
// stopped it, if any, after a final NUL.
void listInChild(int out, const char* path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const char code = char(errno);
        writeAll(out, "\0\0", 2);
        writeAll(out, &code, 1);
        writeAll(out, "\n", 1);
        return;
    }
    char self[64] = "/proc/self/fd/";
    int at = 14;
    char digits[16];
    int count = 0;
    for (int value = fd; value > 0 || count == 0; value /= 10)
        digits[count++] = char('0' + value % 10);
    while (count > 0) self[at++] = digits[--count];
    self[at] = '\0';
    char real[4096];
    const auto length = ::readlink(self, real, sizeof real);
    if (length > 0) writeAll(out, real, std::size_t(length));
    writeAll(out, "\0", 1);
    alignas(8) char buffer[16384];
    char code = 0;
    for (;;) {
        const auto n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) code = char(errno);
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
            const char type = char(entry->d_type);
            writeAll(out, &type, 1);
            writeAll(out, entry->d_name, std::strlen(entry->d_name) + 1);
            offset += entry->d_reclen;
        }
    }
    ::close(fd);
    writeAll(out, "\0", 1);
    writeAll(out, &code, 1);
    writeAll(out, "\n", 1);
}

void resolveInChild(int out, const char* path) {
    struct stat info {};
    const char answer = ::stat(path, &info) != 0                         ? '-'
                        : S_ISDIR(info.st_mode)                          ? 'd'
                        : S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) ? 'f'
                                                                         : '-';
    writeAll(out, &answer, 1);
    writeAll(out, "\n", 1);
}

// Runs work on path in a child process and returns what it answered, written through a pipe;
// absent when the child could not start or ended without a whole answer. The child holds nothing
// of this process's but the pipe (a child held by its file system must keep nothing else open),
// ends as soon as it has answered, and is reaped then; one held by its file system is left to end
// when the file system lets it go.
std::optional<std::string> askChild(ChildWork work, const std::filesystem::path& path) {
    int pipe[2] = {-1, -1};
    if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
    const char* name = path.c_str();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::signal(SIGPIPE, SIG_DFL);  // a reader gone away ends the child quietly
        const int null = ::open("/dev/null", O_RDWR);
        for (int standard = 0; standard < 3; ++standard) ::dup2(null, standard);
        ::dup2(pipe[1], 3);
        ::close_range(4, ~0U, 0);
        work(3, name);
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string answer;
    char buffer[4096];
    for (;;) {
        const auto n = ::read(pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, std::size_t(n));
    }
    ::close(pipe[0]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (answer.empty() || answer.back() != '\n') return std::nullopt;
    answer.pop_back();
    return answer;
}

}  // namespace

FolderListing listFolderAside(const std::filesystem::path& folder) {
    FolderListing listing;
    const auto answer = askChild(listInChild, folder);
    // The real path, the entries, an empty entry, the errno.
    if (!answer || answer->size() < 3) {
        listing.errorCode = EIO;
        listing.error = errorText(EIO);
        return listing;
    }
    listing.errorCode = static_cast<unsigned char>(answer->back());
    if (listing.errorCode != 0) listing.error = errorText(listing.errorCode);
    const auto realEnd = answer->find('\0');
    const std::filesystem::path real = answer->substr(0, realEnd);
    // The mount table names the volumes mounted in this folder; they are not looked into here.
    std::vector<std::string> mounted;
    if (!real.empty()) {
        for (const auto& mount : lumenor::mountsUnder({real})) {
            const std::filesystem::path point(mount.mountPoint);
            if (point.parent_path() == real) mounted.push_back(point.filename().string());
        }
    }
    const auto entriesEnd = answer->size() - 2;  // the empty entry's NUL, then the errno
    for (auto at = realEnd + 1; at < entriesEnd;) {
        const auto end = answer->find('\0', at + 1);
        if (end == std::string::npos || end > entriesEnd) break;
        const auto type = static_cast<unsigned char>((*answer)[at]);
        const std::string name = answer->substr(at + 1, end - at - 1);
        at = end + 1;
        if (name.empty() || name.front() == '.') continue;
        if (std::find(mounted.begin(), mounted.end(), name) != mounted.end()) {
            listing.entries.push_back({name, FolderEntry::Kind::mountPoint});
        } else if (const auto kind = kindOf(type)) {
            listing.entries.push_back({name, *kind});
        }
    }
    return listing;
}

std::optional<FolderEntry::Kind> resolveEntryAside(const std::filesystem::path& path) {
    const auto answer = askChild(resolveInChild, path);
    if (!answer || answer->size() != 1) return std::nullopt;
    if (*answer == "d") return FolderEntry::Kind::folder;
    if (*answer == "f") return FolderEntry::Kind::file;
    return std::nullopt;
}

std::optional<std::string> makeFolder(const std::filesystem::path& parent,
                                      const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return "A folder's name cannot be empty, \u201C.\u201D or \u201C..\u201D, or hold a "
               "\u201C/\u201D.";
    const auto holder = mountHolding(parent);
    if (holder && ipodVolumeIdentity(holder->mountPoint))
        return "Nothing is written to the iPod: choose a folder on another disk.";
    auto root = DestinationFolder::openRoot(parent);
    if (!root) return errorText(root.error().code) + ": " + parent.string();
    if (root->entry(name)) return "\u201C" + name + "\u201D already exists.";
    auto made = root->folder(name, /*create=*/true);
    if (!made) return errorText(made.error().code) + ": " + (parent / name).string();
    return std::nullopt;
}

}  // namespace lumenor::engine
