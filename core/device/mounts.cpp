// Mounted volumes and the iPods among them.
#include "core/device/mounts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <set>

#include "core/catalog/locations.hpp"
#include "core/device/sysinfo.hpp"
#include "core/image/disk_image.hpp"
#include "core/io/volume.hpp"
#include "core/text/text.hpp"

namespace lumenor {
namespace {

// Turns the mount table's octal escapes back into bytes, so "/media/MY\040IPOD" becomes "/media/MY
// IPOD". A backslash without three octal digits after it is kept as it stands.
std::string unescapeOctal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const auto digits = text.substr(i + 1, 3);
            if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(),
                                                  [](char c) { return c >= '0' && c <= '7'; })) {
                // Each digit holds three bits: "040" gives (0 << 6) | (4 << 3) | 0 = 32, a space.
                out += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) |
                                         (digits[2] - '0'));
                // Passes the three digits; the loop's own step passes the backslash.
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Splits at runs of spaces and yields no empty parts. The parts are views into line, so the text
// behind it must outlive them. Escapes must still be in place here: an unescaped space inside a
// mount point would split it in two and shift every later field.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> parts;
    while (!line.empty()) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const auto end = line.find(' ');
        parts.push_back(line.substr(0, end));
        if (end == std::string_view::npos) break;
        line.remove_prefix(end);
    }
    return parts;
}

// A small file's text, read without touching its access time where allowed, at most cap bytes;
// nullopt when it cannot be read.
std::optional<std::string> readCapped(const std::filesystem::path& path, std::size_t cap) {
    const auto file = DeviceFile::open(path, {.nonBlocking = true});
    if (!file) return std::nullopt;
    auto text = file->readWhole(cap);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The same of a file on the volume.
std::optional<std::string> readCapped(const Volume& volume, const std::filesystem::path& path,
                                      std::size_t cap) {
    const auto file = volume.open(path, {.nonBlocking = true});
    if (!file) return std::nullopt;
    auto text = file->readWhole(cap);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// Trims the line as well, so an attribute file holding "05ac\n" compares equal to "05ac". Text
// without a newline is taken whole, since find then gives npos.
std::optional<std::string> firstLine(const std::filesystem::path& path) {
    auto text = readCapped(path, 256);
    if (!text) return std::nullopt;
    return text::trimWhitespaceAndNewlines(text->substr(0, text->find('\n')));
}

// The label the system gives the device (from the by-label links, whose names escape bytes as
// \xNN), or nothing.
std::optional<std::string> labelOf(const std::string& source, const std::filesystem::path& labels) {
    // The source and the links are both resolved to the real device node, because either may reach
    // it under another name.
    std::error_code ec;
    const auto device = std::filesystem::canonical(source, ec);
    if (ec) return std::nullopt;
    for (auto it = std::filesystem::directory_iterator(labels, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code linkError;
        // A link that does not resolve is passed over and the search goes on.
        if (std::filesystem::canonical(it->path(), linkError) != device || linkError) continue;
        const auto name = it->path().filename().string();
        std::string label;
        auto hexDigit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        for (std::size_t i = 0; i < name.size(); ++i) {
            // An escape needs four characters, the last at i + 3. With "MY\x20IPOD" the digits 2
            // and 0 give 2 * 16 + 0 = 32, a space. If either digit is not hexadecimal, the
            // backslash is copied alone and the rest is read as ordinary text.
            const int high = i + 3 < name.size() && name[i] == '\\' && name[i + 1] == 'x'
                                 ? hexDigit(name[i + 2])
                                 : -1;
            const int low = high >= 0 ? hexDigit(name[i + 3]) : -1;
            if (low >= 0) {
                label += static_cast<char>(high * 16 + low);
                i += 3;
            } else {
                label += name[i];
            }
        }
        return label;
    }
    return std::nullopt;
}

// Gathers everything known of one volume. The mount may be null (a disk image, or no mount table);
// the file system, system label and USB id are then not filled in here, and the model is judged
// from the files on the volume alone.
DetectedIPod describe(const Volume& volume, const std::filesystem::path& root,
                      const MountEntry* mount, const SystemPaths& paths) {
    DetectedIPod ipod;
    ipod.mountRoot = root.string();
    auto evidence = evidenceOfVolume(volume, &ipod.catalogs);
    if (mount != nullptr) {
        ipod.fileSystem = mount->fileSystem;
        ipod.readOnly = mount->readOnly;
        ipod.volumeLabel = labelOf(mount->source, paths.labels).value_or("");
        // Device 0:0 names no block device to look up. The USB id has to be in the evidence before
        // detectModel runs below, or it could not count towards the model.
        if (mount->major != 0 || mount->minor != 0) {
            evidence.usbProductID = usbProductIDOf(mount->major, mount->minor, paths.sys);
        }
    }
    // Without a label from the system, the last component of the root serves: "/media/IPOD" gives
    // "IPOD".
    if (ipod.volumeLabel.empty()) ipod.volumeLabel = root.filename().string();
    ipod.detection = detectModel(evidence);
    ipod.serialNumber = evidence.serialNumber;
    return ipod;
}

}  // namespace

// Reads the text of Linux's mountinfo, one mount per line, keeping the table's order, which
// holdingMount relies on. A line that does not have the expected form is skipped and the others
// are still read.
std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const auto parts = fields(line);
        // The number of optional fields varies, so the type and source can only be found from the
        // lone "-". In "36 35 8:17 / /media/IPOD rw,nosuid shared:1 - vfat /dev/sdb1 rw" it is
        // part 7, the type is part 8 and the source part 9.
        const auto separator = std::find(parts.begin(), parts.end(), "-");
        // Guards the accesses below: parts 2 to 5 by index, and the two parts after the separator.
        if (parts.size() < 7 || separator == parts.end() ||
            std::distance(separator, parts.end()) < 3) {
            continue;
        }
        MountEntry mount;
        const auto device = parts[2];
        const auto colon = device.find(':');
        if (colon == std::string_view::npos) continue;
        // std::stoul throws on text that is no number or is out of range; such a line is dropped
        // like any other malformed one.
        try {
            mount.major = static_cast<unsigned>(std::stoul(std::string(device.substr(0, colon))));
            mount.minor = static_cast<unsigned>(std::stoul(std::string(device.substr(colon + 1))));
        } catch (...) {
            continue;
        }
        // For a bind mount of a subfolder this is that subfolder's path inside its file system,
        // otherwise usually "/". placeOf builds on it.
        mount.root = unescapeOctal(parts[3]);
        mount.mountPoint = unescapeOctal(parts[4]);
        const auto options = std::string(parts[5]);
        // Compares the whole first option, so an option that merely begins with the letters "ro"
        // does not count. These are the options of this mount, not those of the file system after
        // the separator.
        mount.readOnly = options == "ro" || options.starts_with("ro,");
        mount.fileSystem = unescapeOctal(*(separator + 1));
        mount.source = unescapeOctal(*(separator + 2));
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

// Picks the longest mount point at or above the path: for "/media/IPOD/Music", "/media/IPOD" wins
// over "/". Expects a resolved path. The result points into mounts, so it is valid only while that
// vector lives unchanged; null when nothing holds the path.
const MountEntry* holdingMount(const std::filesystem::path& resolved,
                               const std::vector<MountEntry>& mounts) {
    const MountEntry* holder = nullptr;
    for (const auto& mount : mounts) {
        if (!isAtOrBelow(resolved, mount.mountPoint)) continue;
        // On equal length the later entry wins, because a volume mounted over another at the same
        // place hides the earlier one.
        if (holder == nullptr || mount.mountPoint.size() >= holder->mountPoint.size())
            holder = &mount;
    }
    return holder;
}

// An unreadable table gives an empty list, the same as a table without usable lines.
std::vector<MountEntry> readMountTable(const SystemPaths& paths) {
    const auto table = readCapped(paths.mountInfo, 4 << 20);
    if (!table) return {};
    return parseMountInfo(*table);
}

// Climbs until a path resolves, so a destination folder that is yet to be created is judged by the
// closest parent that exists. With only "/media/IPOD" present, "/media/IPOD/new/sub" gives
// "/media/IPOD".
std::optional<std::filesystem::path> nearestExisting(std::filesystem::path path) {
    std::error_code ec;
    path = std::filesystem::absolute(path, ec).lexically_normal();
    while (true) {
        auto resolved = std::filesystem::canonical(path, ec);
        if (!ec) return resolved;
        // The root is its own parent; without this test the loop would not end when even the root
        // fails to resolve.
        if (path == path.parent_path()) return std::nullopt;
        path = path.parent_path();
    }
}

// Finds the image file behind a loop device and the byte at which the device starts in it. Gives
// nothing for a device that is not a loop device or a partition of one, or whose image file can no
// longer be reached by its recorded path.
std::optional<LoopBacking> loopBackingOf(unsigned major, unsigned minor,
                                         const std::filesystem::path& sys) {
    std::error_code ec;
    auto node = std::filesystem::canonical(
        sys / "dev/block" / (std::to_string(major) + ":" + std::to_string(minor)), ec);
    if (ec) return std::nullopt;
    std::uint64_t partitionStart = 0;
    // A partition's folder lies inside its disk's, and says where it starts (in 512-byte sectors).
    if (!std::filesystem::exists(node / "loop", ec)) {
        // A whole disk has no "start" file, so a disk that is not a loop device ends here. A
        // partition of an ordinary disk ends further down, at the missing backing file.
        const auto start = readCapped(node / "start", 64);
        if (!start) return std::nullopt;
        // A partition at sector 2048 starts at 2048 * 512 = 1048576 bytes.
        partitionStart = std::strtoull(start->c_str(), nullptr, 10) * 512;
        node = node.parent_path();
    }
    auto backing = readCapped(node / "loop/backing_file", 4096);
    if (!backing) return std::nullopt;
    while (!backing->empty() && backing->back() == '\n') backing->pop_back();
    struct stat info {};
    // The file is identified by device and inode rather than by its path, so two names of one
    // image compare equal.
    if (backing->empty() || ::stat(backing->c_str(), &info) != 0) return std::nullopt;
    const auto offset = readCapped(node / "loop/offset", 64);
    // Both starts add up: the loop device's offset in the file, and the partition's within the
    // loop device. A missing offset counts as 0.
    return LoopBacking{static_cast<std::uint64_t>(info.st_dev),
                       static_cast<std::uint64_t>(info.st_ino),
                       (offset ? std::strtoull(offset->c_str(), nullptr, 10) : 0) + partitionStart};
}

namespace {

// Whether an existing folder at or above folder is the volume root itself by device and inode
// (a bind mount of the whole volume, a link to it), which needs no mount table.
bool reachesVolumeRoot(const std::filesystem::path& folder, const std::filesystem::path& volume) {
    struct stat root {};
    if (::stat(volume.c_str(), &root) != 0) return false;
    // Climbs the path as the caller gave it. Components that do not exist fail in stat and are
    // passed over; a relative path ends when its parent becomes empty, an absolute one at the
    // root.
    for (auto current = folder; !current.empty(); current = current.parent_path()) {
        struct stat info {};
        if (::stat(current.c_str(), &info) == 0 && info.st_dev == root.st_dev &&
            info.st_ino == root.st_ino) {
            return true;
        }
        if (current == current.parent_path()) break;
    }
    return false;
}

// Where a resolved path lies as a file system sees it: the device of the mount that holds it
// (the last mounted of those with the longest mount point) and the path inside that file system.
struct FileSystemPlace {
    unsigned major = 0, minor = 0;
    std::filesystem::path inside;
};

// Translates a path into the terms of its file system. If "/Music" of a volume is bind-mounted at
// "/mnt/m", then "/mnt/m/A" becomes "/Music/A" on that device, which can be compared with paths
// reached through other mounts.
std::optional<FileSystemPlace> placeOf(const std::filesystem::path& resolved,
                                       const std::vector<MountEntry>& mounts) {
    const auto* holder = holdingMount(resolved, mounts);
    if (holder == nullptr) return std::nullopt;
    const auto relative = resolved.lexically_relative(holder->mountPoint);
    auto inside = std::filesystem::path(holder->root);
    // For the mount point itself the relative path is "."; appending it would leave a trailing
    // separator after normalising.
    if (!relative.empty() && relative != ".") inside /= relative;
    return FileSystemPlace{holder->major, holder->minor, inside.lexically_normal()};
}

// Whether two devices are the same file system: the same device, or two loop devices that read
// the same image file from the same place.
bool sameFileSystem(unsigned majorA, unsigned minorA, unsigned majorB, unsigned minorB,
                    const std::filesystem::path& sys) {
    if (majorA == majorB && minorA == minorB) return true;
    const auto a = loopBackingOf(majorA, minorA, sys);
    // The second lookup is needed only if the first device has a backing file.
    const auto b = a ? loopBackingOf(majorB, minorB, sys) : std::nullopt;
    // Both must be present: two absent backings would compare equal and make any two ordinary
    // disks look like one file system.
    return a && b && *a == *b;
}

}  // namespace

// Tells whether writing to folder would land on the volume, even through a link, a bind mount or a
// second loop device on the same image. The direct comparisons come first; the mount table is read
// only when they find nothing. False also when a path cannot be resolved or placed in the table.
bool isInsideVolume(const std::filesystem::path& folder, const std::filesystem::path& volumeRoot,
                    const SystemPaths& paths) {
    const auto target = nearestExisting(folder);
    std::error_code ec;
    const auto volume = std::filesystem::canonical(volumeRoot, ec);
    if (!target || ec) return false;
    // The first test sees links resolved in target; the second finds the volume's root under
    // another mount point.
    if (isAtOrBelow(*target, volume) || reachesVolumeRoot(folder, volume)) return true;
    const auto mounts = readMountTable(paths);
    const auto targetPlace = placeOf(*target, mounts);
    const auto volumePlace = placeOf(volume, mounts);
    if (!targetPlace || !volumePlace) return false;
    // Paths inside a file system mean something only against the same file system, so both
    // conditions are needed.
    return sameFileSystem(targetPlace->major, targetPlace->minor, volumePlace->major,
                          volumePlace->minor, paths.sys) &&
           isAtOrBelow(targetPlace->inside, volumePlace->inside);
}

// Compares the type exactly. mountsUnder leaves these types out of its listing; detectIPodAt does
// not ask, so a folder on one of them can still be examined when named directly.
bool isPseudoFileSystem(std::string_view type) {
    static const std::set<std::string_view> pseudo = {
        "proc",       "sysfs",       "cgroup",   "cgroup2", "devpts",   "mqueue",   "debugfs",
        "tracefs",    "securityfs",  "pstore",   "bpf",     "configfs", "fusectl",  "hugetlbfs",
        "autofs",     "binfmt_misc", "devtmpfs", "tmpfs",   "nsfs",     "efivarfs", "ramfs",
        "rpc_pipefs", "selinuxfs",   "overlay",  "squashfs"};
    return pseudo.contains(type);
}

// The mark by which this code knows an iPod volume. The name may be in any case, but it must be a
// folder: a plain file called "iPod_Control" does not count.
bool holdsControlFolder(const Volume& volume) {
    const auto control = volume.childIgnoringCase("", "iPod_Control");
    return control && volume.isDirectory(*control);
}

// For an image, the root of the volume inside it; otherwise the nearest folder at or above the
// given one that holds the control folder. "/media/IPOD/iPod_Control/Music" leads to
// "/media/IPOD".
std::optional<std::filesystem::path> iPodVolumeRoot(const std::filesystem::path& folder) {
    if (image::isImage(folder)) {
        const auto volume = image::openImage(folder, std::optional<image::RescueMap>());
        if (volume && holdsControlFolder(*volume)) return volume->root();
        return std::nullopt;
    }
    std::error_code ec;
    // Resolves what exists and keeps the rest, so a folder that is not there yet can still lead up
    // to its volume.
    auto current = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    while (!current.empty()) {
        if (const auto volume = Volume::openMounted(current); volume && holdsControlFolder(*volume))
            return current;
        if (current == current.parent_path()) break;
        current = current.parent_path();
    }
    return std::nullopt;
}

// Climbs from the block device's folder in sysfs towards the USB device it hangs from. Nothing for
// a disk that is not on USB or not of Apple's vendor id.
std::optional<std::string> usbProductIDOf(unsigned major, unsigned minor,
                                          const std::filesystem::path& sys) {
    std::error_code ec;
    auto node = std::filesystem::canonical(
        sys / "dev/block" / (std::to_string(major) + ":" + std::to_string(minor)), ec);
    if (ec) return std::nullopt;
    for (; !node.empty() && node != node.parent_path(); node = node.parent_path()) {
        const auto vendor = firstLine(node / "idVendor");
        if (!vendor) continue;
        // The first folder with an idVendor decides. Climbing on would reach the hub above, which
        // has ids of its own, and could report that as the iPod.
        if (text::toLower(*vendor) != "05ac") return std::nullopt;
        const auto product = firstLine(node / "idProduct");
        if (!product || product->empty()) return std::nullopt;
        // The form the USB product table is keyed by: "1267" becomes "0x1267".
        return "0x" + text::toLower(*product);
    }
    return std::nullopt;
}

// Gives the disk rather than the partition: for a volume mounted from sdb1 the result is
// "/dev/sdb". Folder must be the mount point itself.
std::optional<std::string> wholeDiskOf(const std::filesystem::path& folder,
                                       const SystemPaths& paths) {
    const auto table = readCapped(paths.mountInfo, 4 << 20);
    if (!table) return std::nullopt;
    const auto mounts = parseMountInfo(*table);
    std::error_code ec;
    const auto resolved =
        std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    const auto* mount = holdingMount(ec ? folder : resolved, mounts);
    // Only a volume mounted there: a folder that merely lies on some disk (the system's own,
    // say) is not an iPod's disk.
    if (mount == nullptr || mount->major == 0 || mount->mountPoint != (ec ? folder : resolved))
        return std::nullopt;
    auto node = std::filesystem::canonical(
        paths.sys / "dev/block" /
            (std::to_string(mount->major) + ":" + std::to_string(mount->minor)),
        ec);
    if (ec) return std::nullopt;
    // A partition's node lies inside its disk's.
    if (std::filesystem::exists(node / "partition", ec)) node = node.parent_path();
    // The folder's name in sysfs is the disk's name under /dev.
    return "/dev/" + node.filename().string();
}

// Collects only what the files on the volume say; the USB id is added by describe. Catalogs may be
// null; otherwise the names found are appended, and what it already holds is kept.
DeviceEvidence evidenceOfVolume(const Volume& volume, std::vector<std::string>* catalogs) {
    DeviceEvidence evidence;
    auto childIgnoringCase = [&volume](const std::filesystem::path& folder,
                                       const std::string& name) {
        return volume.childIgnoringCase(folder, name);
    };
    const auto control = childIgnoringCase(volume.root(), "iPod_Control");
    // Without the control folder the evidence is empty, with no problem noted and catalogs
    // untouched.
    if (!control) return evidence;
    const auto device = childIgnoringCase(*control, "Device");
    const auto sysInfo = device ? childIgnoringCase(*device, "SysInfo") : std::nullopt;
    const auto sysInfoExtended =
        device ? childIgnoringCase(*device, "SysInfoExtended") : std::nullopt;
    // One missing file is no problem as long as the other exists.
    if (!sysInfo && !sysInfoExtended)
        evidence.problems.push_back("no SysInfo or SysInfoExtended file");
    if (device) {
        if (const auto& file = sysInfo) {
            if (const auto text = readCapped(volume, *file, kSysInfoReadCap)) {
                if (auto values = parseSysInfo(*text)) {
                    if (const auto found = values->find("ModelNumStr"); found != values->end()) {
                        evidence.modelNumber = found->second;
                    }
                } else {
                    // A file that does not parse is noted and the search goes on, so the other
                    // file can still name the model.
                    evidence.problems.push_back(values.error());
                }
            }
        }
        if (const auto& file = sysInfoExtended) {
            if (const auto text = readCapped(volume, *file, kSysInfoReadCap + 1)) {
                if (auto values = parseSysInfoExtended(*text)) {
                    if (const auto found = values->find("SerialNumber"); found != values->end()) {
                        evidence.serialNumber = found->second;
                    }
                } else {
                    evidence.problems.push_back(values.error());
                }
            }
        }
    }
    // Only the presence of each catalog is recorded here; none is opened.
    if (const auto itunes = childIgnoringCase(*control, "iTunes")) {
        evidence.hasITunesDB = childIgnoringCase(*itunes, "iTunesDB").has_value();
        evidence.hasITunesCDB = childIgnoringCase(*itunes, "iTunesCDB").has_value();
        evidence.hasNanoLibrary = childIgnoringCase(*itunes, "iTunes Library.itlp").has_value();
    }
    if (catalogs != nullptr) {
        if (evidence.hasITunesDB) catalogs->push_back("iTunesDB");
        if (evidence.hasITunesCDB) catalogs->push_back("iTunesCDB");
        if (evidence.hasNanoLibrary) catalogs->push_back("iTunes Library.itlp");
    }
    return evidence;
}

// Lists mounts in table order without pseudo file systems. An empty under means no restriction.
std::vector<MountEntry> mountsUnder(const std::vector<std::filesystem::path>& under,
                                    const SystemPaths& paths) {
    std::vector<MountEntry> found;
    const auto table = readCapped(paths.mountInfo, 4 << 20);
    if (!table) return found;
    for (auto& mount : parseMountInfo(*table)) {
        if (isPseudoFileSystem(mount.fileSystem)) continue;
        // A mount must lie strictly below one of the folders: with "/media" given, "/media/IPOD"
        // is kept, but a file system mounted at "/media" itself is not.
        if (!under.empty() && std::none_of(under.begin(), under.end(), [&](const auto& root) {
                return mount.mountPoint != root && isAtOrBelow(mount.mountPoint, root);
            })) {
            continue;
        }
        found.push_back(std::move(mount));
    }
    return found;
}

// The path is normalised as text only, so links in it are not followed; a caller that needs them
// followed resolves the path first.
std::optional<MountEntry> mountHolding(const std::filesystem::path& path,
                                       const SystemPaths& paths) {
    const auto table = readCapped(paths.mountInfo, 4 << 20);
    if (!table) return std::nullopt;
    const auto mounts = parseMountInfo(*table);
    const auto* holder = holdingMount(path.lexically_normal(), mounts);
    if (holder == nullptr) return std::nullopt;
    // Returned as a copy, because holder points into mounts, which ends with this function.
    return *holder;
}

// Looks at the mount point alone and does not climb, unlike detectIPodAt, so each mount is judged
// by its own root.
std::optional<DetectedIPod> detectMountedIPod(const MountEntry& mount, const SystemPaths& paths) {
    const auto volume = Volume::openMounted(mount.mountPoint);
    if (!volume || !holdsControlFolder(*volume)) return std::nullopt;
    return describe(*volume, mount.mountPoint, &mount, paths);
}

// Keeps the table's order. A volume mounted at two places appears twice, once for each mount.
std::vector<DetectedIPod> detectMountedIPods(const SystemPaths& paths,
                                             const std::vector<std::filesystem::path>& under) {
    std::vector<DetectedIPod> found;
    for (const auto& mount : mountsUnder(under, paths)) {
        if (auto ipod = detectMountedIPod(mount, paths)) found.push_back(std::move(*ipod));
    }
    return found;
}

namespace {

// A disk image or block device: its own partition and file system say what it is.
std::optional<DetectedIPod> describeImage(const Volume& volume, const SystemPaths& paths) {
    if (!holdsControlFolder(volume)) return std::nullopt;
    // No mount is passed, so the file system and label come from the image's own facts below.
    auto ipod = describe(volume, volume.root(), nullptr, paths);
    // Callers must pass a volume opened from an image; the pointer is used without a test.
    const auto& facts = *volume.image();
    ipod.fileSystem = facts.fileSystem;
    ipod.readOnly = true;
    // An image without a label keeps the name describe took from the root.
    if (!facts.label.empty()) ipod.volumeLabel = facts.label;
    ipod.image = facts;
    return ipod;
}

}  // namespace

// Uses the volume already open when it is an image, rather than opening the image a second time. A
// mounted volume goes through detectIPodAt, which opens it again by its root.
std::optional<DetectedIPod> detectIPodOn(const Volume& volume, const SystemPaths& paths) {
    if (volume.image() != nullptr) return describeImage(volume, paths);
    if (image::isImage(volume.root())) return std::nullopt;  // an image that could not be read
    return detectIPodAt(volume.root(), paths);
}

// Accepts an image or any folder on the iPod, since iPodVolumeRoot climbs to the root.
std::optional<DetectedIPod> detectIPodAt(const std::filesystem::path& folder,
                                         const SystemPaths& paths) {
    if (image::isImage(folder)) {
        const auto volume = image::openImage(folder, std::optional<image::RescueMap>());
        if (!volume) return std::nullopt;
        return describeImage(*volume, paths);
    }
    const auto root = iPodVolumeRoot(folder);
    if (!root) return std::nullopt;
    const auto volume = Volume::openMounted(*root);
    if (!volume) return std::nullopt;
    // Declared outside the if below because holdingMount returns a pointer into it that describe
    // still reads. If the table cannot be read it stays empty, and describe gets null.
    std::vector<MountEntry> mounts;
    if (const auto table = readCapped(paths.mountInfo, 4 << 20)) mounts = parseMountInfo(*table);
    return describe(*volume, *root, holdingMount(*root, mounts), paths);
}

}  // namespace lumenor
