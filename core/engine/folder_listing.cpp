// Folder listings for a chooser.
#include "core/engine/folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/device/mounts.hpp"
#include "core/engine/engine.hpp"
#include "core/io/destination_folder.hpp"

namespace lumenor::engine {
namespace {

std::string errorText(int code) {
    return std::generic_category().message(code);
}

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
    if (ec) real = folder.lexically_normal();
    // The mount table names the volumes mounted in this folder; they are not looked into here.
    std::vector<std::string> mounted;
    for (const auto& mount : lumenor::mountsUnder({real})) {
        const std::filesystem::path point(mount.mountPoint);
        if (point.parent_path() == real) mounted.push_back(point.filename().string());
    }
    DIR* dir = ::opendir(real.c_str());
    if (dir == nullptr) {
        listing.errorCode = errno;
        listing.error = errorText(listing.errorCode);
        return listing;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                listing.errorCode = errno;
                listing.error = errorText(listing.errorCode);
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name.empty() || name.front() == '.') continue;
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
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    if (S_ISDIR(info.st_mode)) return FolderEntry::Kind::folder;
    if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return FolderEntry::Kind::file;
    return std::nullopt;
}

namespace {

// Runs work in a child process and returns what it answered, written through a pipe; absent when
// the child could not start or ended without a whole answer. The child ends as soon as it has
// answered (nothing of this process's is torn down there), and is reaped then; one held by its
// file system is left to end when the file system lets it go.
template <typename Work>
std::optional<std::string> askChild(Work work) {
    int pipe[2] = {-1, -1};
    if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(pipe[0]);
        // A reader gone away ends the child quietly.
        ::signal(SIGPIPE, SIG_DFL);
        std::string answer = work();
        answer.push_back('\n');  // a whole answer ends so
        std::size_t done = 0;
        while (done < answer.size()) {
            const auto n = ::write(pipe[1], answer.data() + done, answer.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += std::size_t(n);
        }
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

char letterOf(FolderEntry::Kind kind) {
    switch (kind) {
        case FolderEntry::Kind::folder:
            return 'd';
        case FolderEntry::Kind::file:
            return 'f';
        case FolderEntry::Kind::mountPoint:
            return 'm';
        case FolderEntry::Kind::unresolved:
            break;
    }
    return 'u';
}

FolderEntry::Kind kindOfLetter(char letter) {
    switch (letter) {
        case 'd':
            return FolderEntry::Kind::folder;
        case 'f':
            return FolderEntry::Kind::file;
        case 'm':
            return FolderEntry::Kind::mountPoint;
        default:
            return FolderEntry::Kind::unresolved;
    }
}

}  // namespace

FolderListing listFolderAside(const std::filesystem::path& folder) {
    // The answer: the errno, then each entry as its kind's letter and its name, each ended by a
    // NUL (no name holds one).
    const auto answer = askChild([&folder] {
        const auto listing = listFolder(folder);
        std::string out = std::to_string(listing.errorCode);
        out.push_back('\0');
        for (const auto& entry : listing.entries) {
            out.push_back(letterOf(entry.kind));
            out += entry.name;
            out.push_back('\0');
        }
        return out;
    });
    FolderListing listing;
    if (!answer) {
        listing.errorCode = EIO;
        listing.error = errorText(EIO);
        return listing;
    }
    std::size_t at = answer->find('\0');
    if (at == std::string::npos) at = answer->size();
    listing.errorCode = std::atoi(answer->substr(0, at).c_str());
    if (listing.errorCode != 0) listing.error = errorText(listing.errorCode);
    for (++at; at < answer->size();) {
        auto end = answer->find('\0', at);
        if (end == std::string::npos) end = answer->size();
        if (end > at + 1)
            listing.entries.push_back(
                {answer->substr(at + 1, end - at - 1), kindOfLetter((*answer)[at])});
        at = end + 1;
    }
    return listing;
}

std::optional<FolderEntry::Kind> resolveEntryAside(const std::filesystem::path& path) {
    const auto answer = askChild([&path] {
        const auto kind = resolveEntry(path);
        return kind ? std::string(1, letterOf(*kind)) : std::string("-");
    });
    if (!answer || answer->size() != 1 || *answer == "-") return std::nullopt;
    return kindOfLetter((*answer)[0]);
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
