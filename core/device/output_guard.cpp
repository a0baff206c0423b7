// The guard on what a run writes.
#include "core/device/output_guard.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>

namespace lumenor {
namespace {

struct FileID {
    std::uint64_t device = 0, inode = 0;
    bool operator==(const FileID&) const = default;
};

FileID idOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// The whole disk a block device belongs to, as its folder under sys (a partition's folder lies
// inside its disk's); absent for a device the system does not describe.
std::optional<std::filesystem::path> diskOf(unsigned major, unsigned minor,
                                            const std::filesystem::path& sys) {
    std::error_code ec;
    auto node = std::filesystem::canonical(
        sys / "dev/block" / (std::to_string(major) + ":" + std::to_string(minor)), ec);
    if (ec) return std::nullopt;
    if (std::filesystem::exists(node / "partition", ec)) node = node.parent_path();
    return node;
}

// What the run's source and inputs are, as files and devices.
struct Sources {
    std::vector<FileID> images;                   // image files the source is read from
    std::vector<std::filesystem::path> disks;     // whole disks the source is read from
    std::optional<std::filesystem::path> folder;  // a mounted folder named as the source
    std::vector<FileID> inputs;

    bool isImage(const FileID& id) const {
        return std::find(images.begin(), images.end(), id) != images.end();
    }
    bool isDisk(unsigned major, unsigned minor, const std::filesystem::path& sys) const {
        const auto disk = diskOf(major, minor, sys);
        return disk && std::find(disks.begin(), disks.end(), *disk) != disks.end();
    }
    // Whether the block device reads one of the source's images (a loop device of it).
    bool readsImage(unsigned major, unsigned minor, const std::filesystem::path& sys) const {
        const auto backing = loopBackingOf(major, minor, sys);
        return backing && isImage({backing->device, backing->inode});
    }
    // What a file system read off the block device is to the source: inside a mount of its
    // image, of its device, or neither.
    std::optional<OutputConflict> mountedFrom(unsigned major, unsigned minor,
                                              const std::filesystem::path& sys) const {
        if (readsImage(major, minor, sys)) return OutputConflict::inSourceImage;
        if (isDisk(major, minor, sys)) return OutputConflict::onSourceDevice;
        return std::nullopt;
    }
};

Sources sourcesOf(const RunInputs& run, const std::vector<MountEntry>& mounts,
                  const SystemPaths& paths) {
    Sources sources;
    struct stat info {};
    if (::stat(run.source.c_str(), &info) == 0) {
        if (S_ISREG(info.st_mode)) sources.images.push_back(idOf(info));
        if (S_ISBLK(info.st_mode)) {
            const auto major = ::major(info.st_rdev), minor = ::minor(info.st_rdev);
            if (const auto disk = diskOf(major, minor, paths.sys)) sources.disks.push_back(*disk);
            if (const auto backing = loopBackingOf(major, minor, paths.sys))
                sources.images.push_back({backing->device, backing->inode});
        }
        if (S_ISDIR(info.st_mode)) {
            sources.folder = run.source;
            // A volume mounted from an image (through a loop device, or by a FUSE program that
            // reads the file itself) is that image: writing to the file rewrites the volume.
            std::error_code ec;
            const auto resolved = std::filesystem::canonical(run.source, ec);
            const auto* mount = ec ? nullptr : holdingMount(resolved, mounts);
            if (mount != nullptr) {
                if (const auto backing = loopBackingOf(mount->major, mount->minor, paths.sys))
                    sources.images.push_back({backing->device, backing->inode});
                struct stat from {};
                if (mount->source.starts_with('/') && ::stat(mount->source.c_str(), &from) == 0 &&
                    S_ISREG(from.st_mode)) {
                    sources.images.push_back(idOf(from));
                }
            }
        }
    }
    for (const auto& file : run.files) {
        struct stat input {};
        if (::stat(file.c_str(), &input) == 0) sources.inputs.push_back(idOf(input));
    }
    return sources;
}

// What the thing standing at target is, when it is part of the run's source or input.
std::optional<OutputConflict> conflictOfExisting(const struct stat& info, OutputKind kind,
                                                 const Sources& sources, const SystemPaths& paths) {
    if (sources.isImage(idOf(info))) return OutputConflict::sourceImage;
    if (std::find(sources.inputs.begin(), sources.inputs.end(), idOf(info)) !=
        sources.inputs.end()) {
        return OutputConflict::runInput;
    }
    if (S_ISBLK(info.st_mode)) {
        const auto major = ::major(info.st_rdev), minor = ::minor(info.st_rdev);
        if (sources.isDisk(major, minor, paths.sys) || sources.readsImage(major, minor, paths.sys))
            return OutputConflict::sourceDevice;
    }
    if (kind == OutputKind::file && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return OutputConflict::notAFile;
    return std::nullopt;
}

// What an open file or device of a process is, when it is part of the source.
std::optional<OutputConflict> conflictOfOpenFile(const std::filesystem::path& link,
                                                 const Sources& sources, const SystemPaths& paths) {
    struct stat info {};
    if (::stat(link.c_str(), &info) != 0) return std::nullopt;
    if (S_ISREG(info.st_mode) && sources.isImage(idOf(info))) return OutputConflict::inSourceImage;
    if (!S_ISBLK(info.st_mode)) return std::nullopt;
    return sources.mountedFrom(::major(info.st_rdev), ::minor(info.st_rdev), paths.sys);
}

// Whether a process names mountPoint among its arguments: the program that serves a FUSE mount
// does. It may have named it relative to a working folder it has left since (a program that goes
// into the background moves to "/"), so a relative argument that ends the mount point counts.
bool namesMountPoint(const std::filesystem::path& process, const std::string& mountPoint) {
    const auto file = DeviceFile::open(process / "cmdline", {.nonBlocking = true});
    if (!file) return false;
    const auto text = file->readWhole(64 << 10);
    if (!text) return false;
    const std::filesystem::path point(mountPoint);
    std::string_view rest(*text);
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        const auto argument = std::filesystem::path(rest.substr(0, end)).lexically_normal();
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (argument.empty() || argument == ".") continue;
        if (argument.is_absolute()
                ? argument == point
                : point.generic_string().ends_with("/" + argument.generic_string())) {
            return true;
        }
    }
    return false;
}

// What a FUSE file system mounted at mountPoint reads, when it is part of the source: the mount
// table names no device for it, but the program serving it names its mount point and holds what
// it reads open.
std::optional<OutputConflict> conflictOfFuseMount(const std::string& mountPoint,
                                                  const Sources& sources,
                                                  const SystemPaths& paths) {
    std::error_code ec;
    for (auto process = std::filesystem::directory_iterator(paths.proc, ec);
         !ec && process != std::filesystem::directory_iterator(); process.increment(ec)) {
        const auto name = process->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!namesMountPoint(process->path(), mountPoint)) continue;
        std::error_code listing;
        for (auto fd = std::filesystem::directory_iterator(process->path() / "fd", listing);
             !listing && fd != std::filesystem::directory_iterator(); fd.increment(listing)) {
            if (const auto found = conflictOfOpenFile(fd->path(), sources, paths)) return found;
        }
    }
    return std::nullopt;
}

// What the file system holding the resolved folder is, when it is the source's.
std::optional<OutputConflict> conflictOfMount(const std::filesystem::path& resolved,
                                              const Sources& sources,
                                              const std::vector<MountEntry>& mounts,
                                              const SystemPaths& paths) {
    // A source that is no image and no device (a mounted folder of a disk) has no mounts of its
    // own to find here: the volume rule covers it.
    if (sources.images.empty() && sources.disks.empty()) return std::nullopt;
    const auto* mount = holdingMount(resolved, mounts);
    if (mount == nullptr) return std::nullopt;
    if (const auto found = sources.mountedFrom(mount->major, mount->minor, paths.sys)) return found;
    // A FUSE file system may name what it reads as its source: an image file, or a device.
    if (mount->source.starts_with('/')) {
        if (const auto found = conflictOfOpenFile(mount->source, sources, paths)) return found;
    }
    if (mount->fileSystem.starts_with("fuse"))
        return conflictOfFuseMount(mount->mountPoint, sources, paths);
    return std::nullopt;
}

}  // namespace

std::optional<OutputConflict> outputConflict(const std::filesystem::path& target, OutputKind kind,
                                             const RunInputs& run, const SystemPaths& paths) {
    const auto mounts = readMountTable(paths);
    const auto sources = sourcesOf(run, mounts, paths);
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
        if (const auto found = conflictOfExisting(info, kind, sources, paths)) return found;
    }
    // The folder the run writes in: the target folder itself, or the folder of the file.
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(target, ec).lexically_normal();
    const auto folder = kind == OutputKind::file ? absolute.parent_path() : absolute;
    if (sources.folder && isInsideVolume(folder, *sources.folder, paths))
        return OutputConflict::onVolume;
    const auto resolved = nearestExisting(folder);
    if (!resolved) return std::nullopt;
    return conflictOfMount(*resolved, sources, mounts, paths);
}

}  // namespace lumenor
