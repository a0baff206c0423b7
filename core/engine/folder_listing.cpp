// Folder listings for a chooser.
#include "core/engine/folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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
