// An iPod's volume as the core reads it: the one way to the device. Every read of a database, a
// media file, a picture or a fact the device keeps of itself goes through a Volume opened once
// for the volume chosen, and names below its root are resolved beneath the root held open, so
// that no link or ".." on the device leads a read outside it. Errors are errno values; a name that
// would lead outside the volume fails with kOutsideVolume.
//
// A Volume owns its access (moves, never copies). The kind of volume lies behind Access: a
// mounted folder today; a disk image read in user space implements the same calls.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/io/device_file.hpp"

namespace lumenor {

// The errno a name leading outside its volume is refused with (what the kernel answers
// RESOLVE_BENEATH with).
inline constexpr int kOutsideVolume = EXDEV;

// The text of a device error: the system's, but a name leading outside the volume says so.
std::string deviceErrorText(int code);

// What a volume read from a disk image (or a block device) in user space is.
struct ImageFacts {
    std::string partitionScheme;  // "mbr", "apple", "gpt", or "none" for one partition's image
    std::string fileSystem;       // as a mount names it: "vfat" or "hfsplus"
    std::string variant;          // "FAT16", "FAT32", "HFS+" or "HFSX"
    std::string label;
    // The disk's logical sector size, which its partition map counts in.
    std::int64_t sectorSize = 512;
    // The rescue map read with the image, if any.
    std::optional<std::filesystem::path> map;
    // What was damaged and read from its copy instead ("the backup boot sector", ...).
    std::vector<std::string> repairs;
    // The image ends before its file system does; what lay past its end counts as never read.
    bool cutShort = false;
    // What a rescue from the image should tell: a map describing a disk of another size, an
    // image cut short. One sentence each.
    std::vector<std::string> notes;
    bool operator==(const ImageFacts&) const = default;
};

// Bytes of a disk: where a volume read from a disk image keeps something.
struct DiskRange {
    std::int64_t offset = 0, length = 0;
    std::int64_t end() const { return offset + length; }
    bool operator==(const DiskRange&) const = default;
};

class Volume {
public:
    // What tells two openings of a root apart: the same folder of the same file system, or not.
    struct Identity {
        std::uint64_t device = 0, inode = 0;
        bool operator==(const Identity&) const = default;
    };

    // A folder of the volume held open, whose entries are then looked up by their name alone:
    // planning a copy of thousands of files costs one call per file, not a walk of each path.
    class Folder {
    public:
        virtual ~Folder() = default;
        // The entry's status, a last link not followed (status.link).
        [[nodiscard]] virtual tl::expected<DeviceFileStatus, int> entry(
            const std::string& name) const = 0;
    };

    // One kind of volume. Relative names have components separated by "/", "" being the root;
    // ".." is allowed only while it stays beneath the root.
    class Access {
    public:
        virtual ~Access() = default;
        [[nodiscard]] virtual tl::expected<DeviceFile, int> open(
            const std::filesystem::path& relative, DeviceFile::OpenOptions options) const = 0;
        // Links followed (beneath the root).
        [[nodiscard]] virtual tl::expected<DeviceFileStatus, int> status(
            const std::filesystem::path& relative) const = 0;
        // Whether anything (a link too) stands at relative; its folder is resolved beneath the
        // root.
        virtual bool exists(const std::filesystem::path& relative) const = 0;
        virtual int forEachEntry(
            const std::filesystem::path& relative,
            const std::function<bool(const DeviceFolderEntry&)>& onEntry) const = 0;
        [[nodiscard]] virtual tl::expected<std::unique_ptr<Folder>, int> folder(
            const std::filesystem::path& relative) const = 0;
        // 0 while the volume is the one opened; else ENODEV (something else stands at its
        // place) or the errno of asking.
        virtual int stillThere() const = 0;
        // Which file system and folder the root is; absent for a volume never reached.
        virtual std::optional<Identity> identity() const = 0;
        // What the disk image read is; null for a mounted folder.
        virtual const ImageFacts* image() const { return nullptr; }
        // Where on the disk the file's bytes lie, in the file's order (its last piece cut at
        // its size, to the sector); absent for a mounted folder.
        virtual std::optional<std::vector<DiskRange>> placeOnDisk(
            const std::filesystem::path&) const {
            return std::nullopt;
        }
        // Where the file system keeps its own structures: its boot sectors and FATs, or its
        // volume headers and B-trees (its folders are found by listing them).
        virtual std::vector<DiskRange> structuresOnDisk() const { return {}; }
    };

    // The folder at root as a volume: held open from now on, reached through links as the user
    // named it.
    [[nodiscard]] static tl::expected<Volume, int> openMounted(const std::filesystem::path& root);

    Volume(std::filesystem::path root, std::unique_ptr<Access> access);
    Volume(Volume&&) noexcept = default;
    Volume& operator=(Volume&&) noexcept = default;
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;
    ~Volume();

    // Where the volume is, as given (absolute and standardized): for messages and for building
    // locations.
    const std::filesystem::path& root() const { return root_; }

    // The calls below take a location either relative to the root or absolute below root() as
    // spelled there; an absolute location elsewhere fails with kOutsideVolume.
    [[nodiscard]] tl::expected<DeviceFile, int> open(const std::filesystem::path& location,
                                                     DeviceFile::OpenOptions options) const;
    [[nodiscard]] tl::expected<DeviceFile, int> open(const std::filesystem::path& location) const {
        return open(location, DeviceFile::OpenOptions{});
    }
    [[nodiscard]] tl::expected<DeviceFileStatus, int> status(
        const std::filesystem::path& location) const;
    bool isRegularFile(const std::filesystem::path& location) const;
    bool isDirectory(const std::filesystem::path& location) const;
    bool exists(const std::filesystem::path& location) const;
    // Calls onEntry for every entry of the folder but "." and ".." until it returns false,
    // through a descriptor of the folder's own (opened as files are, so that the listing leaves
    // the folder's access time alone where the system allows): 0, or the errno that stopped the
    // listing (after the entries listed before it).
    int forEachEntry(const std::filesystem::path& folder,
                     const std::function<bool(const DeviceFolderEntry&)>& onEntry) const;
    [[nodiscard]] tl::expected<std::unique_ptr<Folder>, int> folder(
        const std::filesystem::path& location) const;
    // The entry of folder whose name equals name in any letter case, as the device's own file
    // system finds it (the exact spelling first), as an absolute location; looks at no more than
    // a few thousand entries.
    std::optional<std::filesystem::path> childIgnoringCase(const std::filesystem::path& folder,
                                                           const std::string& name) const;
    // The one rule for "gone": 0 while the volume is the one opened, else ENODEV or the errno of
    // asking.
    int stillThere() const;
    std::optional<Identity> identity() const;
    // What the disk image read is; null for a mounted folder.
    const ImageFacts* image() const { return access_->image(); }
    // For a volume read from a disk image: where a file's bytes lie on the disk, and where the
    // file system's own structures do.
    std::optional<std::vector<DiskRange>> placeOnDisk(const std::filesystem::path& location) const;
    std::vector<DiskRange> structuresOnDisk() const { return access_->structuresOnDisk(); }

    // The folder at root as a volume, or, when it cannot be opened, an unreachable one that
    // fails each call with the reason.
    static Volume at(const std::filesystem::path& root);

    // A volume that cannot be reached (its folder is missing, say): every call fails with code,
    // as each file on it would, so that readers tell it as they tell a missing file.
    static Volume unreachable(const std::filesystem::path& root, int code);

    // Reads of the device made on the calling thread abort a debug build once the thread has
    // been named here (the window's GUI thread): what touches the device runs elsewhere.
    static void forbidDeviceAccessOnThisThread();

private:
    tl::expected<std::filesystem::path, int> relativeOf(
        const std::filesystem::path& location) const;

    std::filesystem::path root_;
    std::unique_ptr<Access> access_;
};

}  // namespace lumenor
