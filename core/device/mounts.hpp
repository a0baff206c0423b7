// Finding iPods among the mounted volumes: the system's mount table (on Linux
// /proc/self/mountinfo), the iPod control folder at a volume's root (iPod_Control, in any letter
// case, as FAT volumes may spell it), the volume's label, the catalogs it holds and the model
// detection from what the volume and the system say.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/device/detection.hpp"
#include "core/io/volume.hpp"

namespace lumenor {

struct MountEntry {
    std::string mountPoint;
    std::string fileSystem;
    std::string source;  // the device, e.g. "/dev/sdb1"
    unsigned major = 0;
    unsigned minor = 0;
    bool readOnly = false;
    // The folder of the file system that is mounted there: "/" for a whole volume, the folder's
    // path inside the file system for a bind mount of a folder.
    std::string root = "/";
    bool operator==(const MountEntry&) const = default;
};

// The mounts of a mountinfo text, with the octal escapes of its paths ("\040" for a space)
// undone. Lines that do not have the format are skipped.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// File systems that never hold an iPod (proc, sysfs, cgroup, tmpfs, ...): skipped unexamined.
bool isPseudoFileSystem(std::string_view fileSystem);

// Where the system's facts are read; tests point these at fixture trees.
struct SystemPaths {
    std::filesystem::path mountInfo = "/proc/self/mountinfo";
    std::filesystem::path sys = "/sys";
    std::filesystem::path labels = "/dev/disk/by-label";
    std::filesystem::path proc = "/proc";
};

struct DetectedIPod {
    std::string mountRoot;
    std::string volumeLabel;
    std::string fileSystem;
    bool readOnly = false;
    // "iTunesDB", "iTunesCDB" and "iTunes Library.itlp", those present, in that order.
    std::vector<std::string> catalogs;
    ModelDetection detection;
    // What the device says its serial number is, when it says (not part of the documents).
    std::optional<std::string> serialNumber;
    // Read from a disk image or block device rather than a mounted folder: what it is.
    std::optional<ImageFacts> image;

    bool operator==(const DetectedIPod&) const = default;
};

// The folder at or above folder that holds an iPod control folder: a volume chosen by one of
// its subfolders (its iPod_Control, say) resolves to the volume root.
std::optional<std::filesystem::path> iPodVolumeRoot(const std::filesystem::path& folder);

// The USB product id ("0x1267") of an Apple device behind a block device, found by walking up
// from the block device's node under sys/dev/block/<major>:<minor>.
std::optional<std::string> usbProductIDOf(unsigned major, unsigned minor,
                                          const std::filesystem::path& sys);

// The whole disk ("/dev/sdb") whose partition is mounted at folder, from the mount table and
// sys/dev/block; absent for a folder that is no mount point, what no block device holds (tmpfs,
// FUSE) or an unknown folder.
std::optional<std::string> wholeDiskOf(const std::filesystem::path& folder,
                                       const SystemPaths& paths = {});

// What a volume offers as evidence of its model, and its catalogs.
DeviceEvidence evidenceOfVolume(const Volume& volume, std::vector<std::string>* catalogs = nullptr);

// Whether the volume's root holds an iPod control folder (any letter case).
bool holdsControlFolder(const Volume& volume);

// The mount table as the system gives it now; empty when it cannot be read.
std::vector<MountEntry> readMountTable(const SystemPaths& paths = {});

// The mount that holds a resolved path: of those whose mount point lies at or above it, the one
// with the longest mount point, the last mounted when several share it; null when none does.
const MountEntry* holdingMount(const std::filesystem::path& resolved,
                               const std::vector<MountEntry>& mounts);

// The nearest existing folder (or file) at or above path, with links and "." and ".." resolved.
std::optional<std::filesystem::path> nearestExisting(std::filesystem::path path);

// The file a loop device (or a partition of one) reads, with where its data starts in that file:
// the backing file's device and inode, and the loop's offset plus the partition's start, in
// bytes. Absent for any other block device.
struct LoopBacking {
    std::uint64_t device = 0, inode = 0, offset = 0;
    bool operator==(const LoopBacking&) const = default;
};
std::optional<LoopBacking> loopBackingOf(unsigned major, unsigned minor,
                                         const std::filesystem::path& sys);

// Whether folder is the volume at volumeRoot or lies inside it, however either is reached: their
// nearest existing folders are compared through the mount table as file systems (the device and
// the path inside it), so that a bind mount of a folder of the volume, a second mount of the same
// device or a link all count. A folder the table does not explain is compared by its path alone.
bool isInsideVolume(const std::filesystem::path& folder, const std::filesystem::path& volumeRoot,
                    const SystemPaths& paths = {});

// The volumes mounted below one of the folders (pseudo file systems left out), in mount-table
// order, from the table alone: nothing mounted is touched, so a hung volume delays nothing.
std::vector<MountEntry> mountsUnder(const std::vector<std::filesystem::path>& under,
                                    const SystemPaths& paths = {});

// The mount that holds path (the longest mount point at or above it, the last mounted of
// several), from the table alone; path is taken as written, not resolved.
std::optional<MountEntry> mountHolding(const std::filesystem::path& path,
                                       const SystemPaths& paths = {});

// The iPod mounted at mount, when the volume there is one. Its volume is read: a hung one hangs
// the caller.
std::optional<DetectedIPod> detectMountedIPod(const MountEntry& mount,
                                              const SystemPaths& paths = {});

// The iPods mounted now, in mount-table order; with under, only those mounted below one of
// those folders (the rest of the table is never looked into).
std::vector<DetectedIPod> detectMountedIPods(const SystemPaths& paths = {},
                                             const std::vector<std::filesystem::path>& under = {});

// Where the desktop mounts removable volumes: what a window watches, so that a hung mount
// elsewhere (a network share, a stalled file system) is never looked at.
inline const std::vector<std::filesystem::path> kDesktopMountRoots = {"/media", "/run/media"};

// The iPod at or above folder, described with what the mount table says of its volume.
std::optional<DetectedIPod> detectIPodAt(const std::filesystem::path& folder,
                                         const SystemPaths& paths = {});
// The same for a volume already open: a disk image or block device is described by its own
// partition and file system without being opened again; a mounted folder as detectIPodAt does.
std::optional<DetectedIPod> detectIPodOn(const Volume& volume, const SystemPaths& paths = {});

}  // namespace lumenor
