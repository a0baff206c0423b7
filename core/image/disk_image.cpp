// The disk image as a volume.
#include "core/image/disk_image.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tsk/libtsk.h>

#include "core/image/rescue_map.hpp"
#include "core/io/byte_reader.hpp"
#include "core/text/text.hpp"

// Exported by libtsk for images of the caller's own, though not declared in its headers.
extern "C" {
void* tsk_img_malloc(size_t length);
void tsk_img_free(void* image);
}

// The Sleuth Kit loses small allocations of its own on some damaged file systems (a lookup that
// fails part way); a leak-checking build of any program reading images is told to pass over them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libtsk.so\n";
}

namespace lumenor::image {
namespace {

constexpr std::int64_t kSector = 512;

// The image's bytes: the file or device read with pread, with the repairs laid over them (a
// damaged structure read from its copy), and the rescue map that says what was never read.
class ImageBytes {
public:
    ImageBytes(int fd, std::int64_t size, std::optional<RescueMap> map)
        : fd_(fd), size_(size), map_(std::move(map)) {}
    ImageBytes(const ImageBytes&) = delete;
    ImageBytes& operator=(const ImageBytes&) = delete;
    ~ImageBytes() {
        ::close(fd_);
        if (directFd_ >= 0) ::close(directFd_);
    }

    // A block device is also read sector by sector past the cache (a salvage around a failing
    // spot), through a descriptor of its own opened for direct reads.
    void readsSectorsThrough(int directFd, std::int64_t sectorSize) {
        directFd_ = directFd;
        sectorSize_ = sectorSize;
    }
    std::int64_t sectorSize() const { return directFd_ >= 0 ? sectorSize_ : 0; }

    // Reads [offset, offset + length), which lies within one sector, off the device itself:
    // -errno on a failure, else the count.
    std::int64_t readSector(std::int64_t offset, std::uint8_t* into, std::size_t length) const {
        if (directFd_ < 0) return -ENOTSUP;
        const auto start = offset / sectorSize_ * sectorSize_;
        if (offset + std::int64_t(length) > start + sectorSize_) return -EINVAL;
        const std::unique_ptr<void, decltype(&std::free)> sector(
            std::aligned_alloc(std::size_t(sectorSize_), std::size_t(sectorSize_)), &std::free);
        if (!sector) return -ENOMEM;
        ssize_t n = -1;
        do {
            n = ::pread(directFd_, sector.get(), std::size_t(sectorSize_), off_t(start));
        } while (n < 0 && errno == EINTR);
        if (n < 0) return -errno;
        const auto have = std::min<std::int64_t>(std::int64_t(length), n - (offset - start));
        if (have <= 0) return 0;
        std::memcpy(into, static_cast<const std::uint8_t*>(sector.get()) + (offset - start),
                    std::size_t(have));
        return have;
    }

    std::int64_t size() const { return size_; }
    int descriptor() const { return fd_; }
    const RescueMap* map() const { return map_ ? &*map_ : nullptr; }

    // From now on every read first has fetch bring its bytes into the image.
    void fetchesThrough(Fetch fetch) { fetch_ = std::move(fetch); }

    // Reads [offset, offset + length) as stored: -errno on a failure, else the count.
    std::int64_t readRaw(std::int64_t offset, std::uint8_t* into, std::size_t length) const {
        if (fetch_ && length > 0 && offset < size_) {
            const auto wanted = std::min<std::int64_t>(std::int64_t(length), size_ - offset);
            if (const int code = fetch_(offset, wanted); code != 0) return -code;
        }
        std::size_t done = 0;
        while (done < length) {
            const auto n = ::pread(fd_, into + done, length - done,
                                   static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -errno;
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return static_cast<std::int64_t>(done);
    }

    // As readRaw, with the repairs laid over what was read.
    std::int64_t read(std::int64_t offset, std::uint8_t* into, std::size_t length) const {
        const auto n = readRaw(offset, into, length);
        if (n <= 0) return n;
        for (const auto& patch : patches_) {
            const auto start = std::max(offset, patch.at);
            const auto end = std::min(offset + n, patch.at + std::int64_t(patch.bytes.size()));
            if (start >= end) continue;
            std::memcpy(into + (start - offset), patch.bytes.data() + (start - patch.at),
                        static_cast<std::size_t>(end - start));
        }
        return n;
    }

    // From now on, [at, at + bytes.size()) reads as bytes.
    void patch(std::int64_t at, std::vector<std::uint8_t> bytes) {
        patches_.push_back({at, std::move(bytes)});
    }

    bool unread(std::int64_t start, std::int64_t size) const {
        return map_ && map_->unreadBytesIn(start, size) > 0;
    }

    // From now on nothing from end on counts as read: the image ends there, before what it
    // describes does.
    void endsAt(std::int64_t end) {
        if (!map_) map_.emplace();
        map_->endAt(end);
    }

private:
    struct Patch {
        std::int64_t at;
        std::vector<std::uint8_t> bytes;
    };
    int fd_;
    std::int64_t size_;
    int directFd_ = -1;
    std::int64_t sectorSize_ = 0;
    std::optional<RescueMap> map_;
    std::vector<Patch> patches_;
    Fetch fetch_;
};

// The Sleuth Kit's image of ours: its TSK_IMG_INFO first, then our bytes.
struct ExternalImage {
    TSK_IMG_INFO info;
    const ImageBytes* bytes;
};

ssize_t readExternal(TSK_IMG_INFO* image, TSK_OFF_T offset, char* into, size_t length) {
    const auto* bytes = reinterpret_cast<ExternalImage*>(image)->bytes;
    if (offset < 0 || offset >= bytes->size()) return 0;
    const auto n = bytes->read(offset, reinterpret_cast<std::uint8_t*>(into), length);
    if (n < 0) {
        tsk_error_reset();
        tsk_error_set_errno(TSK_ERR_IMG_READ);
        tsk_error_set_errstr("%s", std::strerror(static_cast<int>(-n)));
        return -1;
    }
    return static_cast<ssize_t>(n);
}

void closeExternal(TSK_IMG_INFO* image) {
    tsk_img_free(image);
}

void statExternal(TSK_IMG_INFO*, FILE*) {}

// The cache TSK keeps of what it read before a repair was laid over it (no other thread reads
// the image while it is being opened).
void forgetCachedReads(TSK_IMG_INFO* image) {
    for (auto& length : image->cache_len) length = 0;
}

struct CloseImage {
    void operator()(TSK_IMG_INFO* image) const { tsk_img_close(image); }
};
struct CloseVolumeSystem {
    void operator()(TSK_VS_INFO* vs) const { tsk_vs_close(vs); }
};
struct CloseFileSystem {
    void operator()(TSK_FS_INFO* fs) const { tsk_fs_close(fs); }
};
struct CloseFile {
    void operator()(TSK_FS_FILE* file) const { tsk_fs_file_close(file); }
};
struct CloseFolder {
    void operator()(TSK_FS_DIR* dir) const { tsk_fs_dir_close(dir); }
};
using FileHandle = std::unique_ptr<TSK_FS_FILE, CloseFile>;
using FolderHandle = std::unique_ptr<TSK_FS_DIR, CloseFolder>;

// --- Damaged structures read from their copies ---

struct FatLayout {
    std::int64_t bytesPerSector = 0, reservedSectors = 0, fatCount = 0, sectorsPerFat = 0;
    std::int64_t sectorsPerCluster = 0, rootEntries = 0;
    std::int64_t rootCluster = 0;
    std::uint8_t media = 0;
    bool fat32 = false;
};

std::optional<FatLayout> fatLayoutOf(std::span<const std::uint8_t> sector) {
    if (sector.size() < 512 || sector[510] != 0x55 || sector[511] != 0xAA) return std::nullopt;
    if (sector[0] != 0xEB && sector[0] != 0xE9) return std::nullopt;
    FatLayout fat;
    fat.bytesPerSector = bytes::uint16LE(sector.data() + 11);
    const auto sectorsPerCluster = sector[13];
    fat.sectorsPerCluster = sectorsPerCluster;
    fat.rootEntries = bytes::uint16LE(sector.data() + 17);
    fat.reservedSectors = bytes::uint16LE(sector.data() + 14);
    fat.fatCount = sector[16];
    fat.media = sector[21];
    const auto small = bytes::uint16LE(sector.data() + 22);
    fat.fat32 = small == 0;
    fat.sectorsPerFat = small != 0 ? small : bytes::uint32LE(sector.data() + 36);
    fat.rootCluster = fat.fat32 ? bytes::uint32LE(sector.data() + 44) : 0;
    const bool sane = (fat.bytesPerSector == 512 || fat.bytesPerSector == 1024 ||
                       fat.bytesPerSector == 2048 || fat.bytesPerSector == 4096) &&
                      sectorsPerCluster != 0 &&
                      (sectorsPerCluster & (sectorsPerCluster - 1)) == 0 &&
                      fat.reservedSectors > 0 && fat.fatCount >= 1 && fat.fatCount <= 4 &&
                      fat.sectorsPerFat > 0 && fat.media >= 0xF0;
    if (!sane) return std::nullopt;
    return fat;
}

bool isHfsHeader(std::span<const std::uint8_t> header) {
    if (header.size() < 4) return false;
    const auto signature = bytes::uint16BE(header.data() + 0);
    const auto version = bytes::uint16BE(header.data() + 2);
    return (signature == 0x482B && version == 4) || (signature == 0x4858 && version == 5);
}

std::vector<std::uint8_t> readBlock(const ImageBytes& image, std::int64_t at, std::size_t size) {
    std::vector<std::uint8_t> block(size);
    const auto n = image.readRaw(at, block.data(), size);
    if (n < static_cast<std::int64_t>(size) || image.unread(at, std::int64_t(size))) return {};
    return block;
}

// A FAT is sound when it could be read and its first entry carries the media byte (the entry of
// the FAT32 root folder's first cluster in use as well).
bool fatIsSound(const ImageBytes& image, std::int64_t at, std::int64_t size,
                const FatLayout& layout) {
    if (image.unread(at, size)) return false;
    std::array<std::uint8_t, 4096> head{};
    const auto headSize = std::min<std::int64_t>(size, head.size());
    if (image.readRaw(at, head.data(), std::size_t(headSize)) != headSize) return false;
    // A whole FAT read on a failing device: any failing part makes it unsound.
    std::vector<std::uint8_t> rest(1 << 20);
    for (std::int64_t offset = headSize; offset < size;) {
        const auto n = std::min<std::int64_t>(size - offset, std::int64_t(rest.size()));
        if (image.readRaw(at + offset, rest.data(), std::size_t(n)) != n) return false;
        offset += n;
    }
    if (head[0] != layout.media) return false;
    if (!layout.fat32) return head[1] == 0xFF;
    if (head[1] != 0xFF || head[2] != 0xFF || (head[3] & 0x0F) != 0x0F) return false;
    const auto entry = layout.rootCluster * 4;
    if (entry + 4 > headSize) return true;
    return (bytes::uint32LE(head.data() + entry) & 0x0FFFFFFF) != 0;
}

// The repair of a FAT made again from the folders, and what a rescue from it says.
constexpr std::string_view kFatFromFolders = "a FAT made from the folders (both FATs are gone)";
constexpr std::string_view kReadWithoutFat =
    "Both FATs of the disk are gone: each file was read as one run of clusters from its first, as "
    "iPods write most files, without its allocation table; a file the iPod wrote in pieces reads "
    "wrong, so listen to the copies.";

// --- Whether a file read as one run of clusters holds one whole file ---

// An MP4 file (its boxes) or an MP3 file (its frames) read from at: whether its structure runs
// whole through size bytes. A file written in pieces, read as one run, takes in another file's
// bytes where its next piece should be, and its boxes or frames stop adding up there. A file that
// does not begin as its kind does cannot be told, and passes.
bool boxesRunWhole(const ImageBytes& image, std::int64_t at, std::int64_t size) {
    std::array<std::uint8_t, 16> header{};
    std::int64_t offset = 0;
    for (int boxes = 0; offset < size && boxes < 100'000; ++boxes) {
        if (size - offset < 8) return false;
        if (image.readRaw(at + offset, header.data(), 16) < 8) return false;
        std::int64_t length = bytes::uint32BE(header.data());
        for (int i = 4; i < 8; ++i) {
            if (header[std::size_t(i)] < 0x20 || header[std::size_t(i)] > 0x7E) {
                if (header[std::size_t(i)] != 0xA9) return false;  // "©nam" and its kin
            }
        }
        if (length == 1) {
            length = std::int64_t((std::uint64_t(bytes::uint32BE(header.data() + 8)) << 32) |
                                  bytes::uint32BE(header.data() + 12));
        } else if (length == 0) {
            length = size - offset;
        }
        if (length < 8 || length > size - offset) return false;
        offset += length;
    }
    return offset == size;
}

// The length of the MPEG audio frame whose header is h, or 0 when h is none.
std::int64_t frameLength(const std::uint8_t* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
    const int version = (h[1] >> 3) & 3;  // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
    const int layer = (h[1] >> 1) & 3;    // 1: layer III
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    static constexpr int kBitrates1[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                         112, 128, 160, 192, 224, 256, 320};
    static constexpr int kBitrates2[] = {0,  8,  16, 24,  32,  40,  48, 56,
                                         64, 80, 96, 112, 128, 144, 160};
    static constexpr int kRates[] = {44100, 48000, 32000};
    const bool one = version == 3;
    const int bitrate = (one ? kBitrates1 : kBitrates2)[bitrateIndex] * 1000;
    const int rate = kRates[rateIndex] / (version == 3 ? 1 : version == 2 ? 2 : 4);
    return (one ? 144 : 72) * std::int64_t(bitrate) / rate + ((h[2] >> 1) & 1);
}

// Whether frames follow each other, one after the other, through a few windows of the audio: at
// its start, at each quarter and at its end (a file's tags aside). A misread piece, another
// file's bytes, breaks the run where it begins.
bool framesRunWhole(const ImageBytes& image, std::int64_t at, std::int64_t size) {
    std::array<std::uint8_t, 10> id3{};
    std::int64_t audio = 0;
    if (image.readRaw(at, id3.data(), id3.size()) == 10 && id3[0] == 'I' && id3[1] == 'D' &&
        id3[2] == '3') {
        audio = 10 + ((std::int64_t(id3[6] & 0x7F) << 21) | (std::int64_t(id3[7] & 0x7F) << 14) |
                      (std::int64_t(id3[8] & 0x7F) << 7) | std::int64_t(id3[9] & 0x7F));
    }
    // The last frames may be followed by a tag (ID3v1's 128 bytes, an APE tag): not looked at.
    const auto audioEnd = size - 256;
    if (audio >= audioEnd) return true;
    constexpr std::int64_t kWindow = 16384;
    std::vector<std::uint8_t> window(std::size_t(kWindow) + 8);
    // The run of frames through the window at from; false when it breaks, absent when no frame
    // is found there at all.
    auto runFrom = [&](std::int64_t from) -> std::optional<bool> {
        const auto n = image.readRaw(at + from, window.data(), window.size());
        std::int64_t i = 0;
        for (; i + 4 <= n; ++i) {
            const auto length = frameLength(window.data() + i);
            if (length > 0 && i + length + 4 <= n && frameLength(window.data() + i + length) > 0)
                break;
        }
        if (i + 4 > n) return std::nullopt;
        while (i + 4 <= n && from + i < audioEnd) {
            const auto length = frameLength(window.data() + i);
            if (length == 0) return false;
            i += length;
        }
        return true;
    };
    // A file that does not begin with frames (after its tag) is not told apart.
    const auto first = runFrom(audio);
    if (!first) return true;
    if (!*first) return false;
    for (const int quarter : {1, 2, 3, 4}) {
        const auto from = std::min(audio + (audioEnd - audio) * quarter / 4, audioEnd - kWindow);
        if (from <= audio) continue;
        const auto run = runFrom(from);
        if (!run || !*run) return false;
    }
    return true;
}

bool holdsOneWholeFile(const ImageBytes& image, std::int64_t at, std::int64_t size,
                       const std::string& name) {
    const auto dot = name.rfind('.');
    const auto extension =
        dot == std::string::npos ? std::string() : text::toLower(name.substr(dot));
    if (extension == ".mp3") return framesRunWhole(image, at, size);
    if (extension == ".m4a" || extension == ".m4b" || extension == ".m4p" || extension == ".m4v" ||
        extension == ".mp4" || extension == ".mov") {
        std::array<std::uint8_t, 8> first{};
        if (image.readRaw(at, first.data(), first.size()) != 8) return false;
        if (std::memcmp(first.data() + 4, "ftyp", 4) != 0) return true;
        return boxesRunWhole(image, at, size);
    }
    return true;
}

// The 8.3 name of a folder entry, "NAME.EXT", for telling a file's kind.
std::string shortNameOf(const std::uint8_t* entry) {
    std::string base(reinterpret_cast<const char*>(entry), 8);
    std::string extension(reinterpret_cast<const char*>(entry + 8), 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!extension.empty() && extension.back() == ' ') extension.pop_back();
    return extension.empty() ? base : base + "." + extension;
}

// A FAT made again from the folders, for a file system whose FATs are both gone: the folders
// still name each file's first cluster and size, and each file is taken to lie in one run of
// clusters from its first, as an iPod writes most files (a folder likewise, for as long as its
// clusters hold entries). Empty when the root folder cannot be read.
std::vector<std::uint8_t> fatFromFolders(const ImageBytes& image, std::int64_t start,
                                         const FatLayout& layout) {
    const auto sector = layout.bytesPerSector;
    const auto clusterSize = layout.sectorsPerCluster * sector;
    const auto rootSectors = (layout.rootEntries * 32 + sector - 1) / sector;
    const auto dataStart =
        start +
        (layout.reservedSectors + layout.fatCount * layout.sectorsPerFat + rootSectors) * sector;
    const auto entryBytes = layout.fat32 ? 4 : 2;
    const auto fatBytes = layout.sectorsPerFat * sector;
    const auto clusters =
        std::min<std::int64_t>(fatBytes / entryBytes, (image.size() - dataStart) / clusterSize + 2);
    if (clusters < 3) return {};
    std::vector<std::uint32_t> table(std::size_t(clusters), 0);
    const std::uint32_t end = layout.fat32 ? 0x0FFFFFFF : 0xFFFF;
    table[0] = layout.fat32 ? (0x0FFFFF00u | layout.media) : (0xFF00u | layout.media);
    table[1] = end;
    // Claims count clusters from first as one chain; false when any is out of range or taken.
    auto claim = [&](std::int64_t first, std::int64_t count) {
        if (first < 2 || count < 1 || first + count > clusters) return false;
        for (auto c = first; c < first + count; ++c) {
            if (table[std::size_t(c)] != 0) return false;
        }
        for (auto c = first; c + 1 < first + count; ++c)
            table[std::size_t(c)] = std::uint32_t(c + 1);
        table[std::size_t(first + count - 1)] = end;
        return true;
    };
    auto offsetOf = [&](std::int64_t cluster) { return dataStart + (cluster - 2) * clusterSize; };
    // The folders to walk: their first cluster (0: the FAT16 root, in its own area).
    std::vector<std::int64_t> folders = {layout.fat32 ? layout.rootCluster : 0};
    std::vector<std::uint8_t> bytes(std::size_t(std::max(clusterSize, rootSectors * sector)));
    bool rootRead = false;
    for (std::size_t walked = 0; !folders.empty() && walked < 100'000; ++walked) {
        const auto folder = folders.back();
        folders.pop_back();
        const bool fixedRoot = folder == 0;
        std::int64_t count = 0;
        bool ended = false;
        while (!ended && count < 4096) {
            const auto at =
                fixedRoot
                    ? start +
                          (layout.reservedSectors + layout.fatCount * layout.sectorsPerFat) * sector
                    : offsetOf(folder + count);
            const auto length = fixedRoot ? rootSectors * sector : clusterSize;
            if (!fixedRoot && folder + count >= clusters) break;
            if (image.readRaw(at, bytes.data(), std::size_t(length)) != length ||
                image.unread(at, length))
                break;
            if (fixedRoot || folder == layout.rootCluster) rootRead = true;
            ++count;
            for (std::int64_t e = 0; e + 32 <= length; e += 32) {
                const auto* entry = bytes.data() + e;
                if (entry[0] == 0x00) {
                    ended = true;
                    break;
                }
                const auto attributes = entry[11];
                if (entry[0] == 0xE5 || entry[0] == '.' || (attributes & 0x0F) == 0x0F ||
                    (attributes & 0x08) != 0)
                    continue;
                const auto first =
                    std::int64_t(bytes::uint16LE(entry + 26)) |
                    (layout.fat32 ? std::int64_t(bytes::uint16LE(entry + 20)) << 16 : 0);
                if (attributes & 0x10) {
                    if (first >= 2 && first < clusters && table[std::size_t(first)] == 0)
                        folders.push_back(first);
                    continue;
                }
                const auto size = std::int64_t(bytes::uint32LE(entry + 28));
                const auto clustersOfFile = (size + clusterSize - 1) / clusterSize;
                // A file that does not hold together in one run keeps no chain: it reads as one
                // whose chain is broken (a salvage reads on from its first cluster).
                if (size > 0 && first >= 2 && first < clusters &&
                    (clustersOfFile == 1 ||
                     holdsOneWholeFile(image, offsetOf(first), size, shortNameOf(entry))))
                    claim(first, clustersOfFile);
            }
            if (fixedRoot) break;
        }
        if (!fixedRoot && count > 0) claim(folder, count);
    }
    if (!rootRead) return {};
    std::vector<std::uint8_t> fat(std::size_t(fatBytes), 0);
    for (std::size_t c = 0; c < table.size(); ++c) {
        for (int b = 0; b < entryBytes; ++b)
            fat[c * std::size_t(entryBytes) + std::size_t(b)] = std::uint8_t(table[c] >> (8 * b));
    }
    return fat;
}

// Lays the copies of damaged structures of the file system at [start, start + length) over
// their places: what was repaired, in the user's words.
std::vector<std::string> repairFileSystem(ImageBytes& image, std::int64_t start,
                                          std::int64_t length) {
    std::vector<std::string> repairs;
    const auto boot = readBlock(image, start, kSector);
    const auto hfsHeader = readBlock(image, start + 1024, kSector);
    if (!hfsHeader.empty() && isHfsHeader(hfsHeader)) return repairs;
    auto layout = boot.empty() ? std::nullopt : fatLayoutOf(boot);
    if (!layout) {
        // FAT32 keeps a copy of its boot sector in sector 6, of whatever size its sectors are.
        for (const std::int64_t sector : {512, 2048, 4096, 1024}) {
            const auto backup = readBlock(image, start + 6 * sector, kSector);
            if (!backup.empty()) layout = fatLayoutOf(backup);
            if (layout && layout->fat32 && layout->bytesPerSector == sector) {
                image.patch(start, backup);
                repairs.emplace_back("the backup boot sector");
                break;
            }
            layout.reset();
        }
    }
    if (layout) {
        const auto fatSize = layout->sectorsPerFat * layout->bytesPerSector;
        const auto first = start + layout->reservedSectors * layout->bytesPerSector;
        if (fatSize > (64 << 20) || fatIsSound(image, first, fatSize, *layout)) return repairs;
        if (layout->fatCount >= 2 && fatIsSound(image, first + fatSize, fatSize, *layout)) {
            auto copy = readBlock(image, first + fatSize, std::size_t(fatSize));
            if (!copy.empty()) {
                image.patch(first, std::move(copy));
                repairs.emplace_back("the second FAT");
            }
            return repairs;
        }
        if (auto rebuilt = fatFromFolders(image, start, *layout); !rebuilt.empty()) {
            image.patch(first, std::move(rebuilt));
            repairs.emplace_back(std::string(kFatFromFolders));
        }
        return repairs;
    }
    // HFS+ keeps its alternate volume header 1024 bytes before the volume's end.
    if (length >= 4096) {
        const auto alternate = readBlock(image, start + length - 1024, kSector);
        if (!alternate.empty() && isHfsHeader(alternate)) {
            image.patch(start + 1024, alternate);
            repairs.emplace_back("the alternate volume header");
        }
    }
    return repairs;
}

// --- The volume ---

// The components of a path beneath the root, ".." taken lexically; absent when it climbs above
// the root.
std::optional<std::vector<std::string>> componentsOf(const std::filesystem::path& relative) {
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        const auto name = part.string();
        if (name.empty() || name == "." || name == "/") continue;
        if (name == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.push_back(name);
    }
    return parts;
}

// A name as the file system compares it: FAT folds ASCII letters, HFS+ folds case, HFSX keeps
// it.
std::string comparedForm(const std::string& name, const ImageFacts& facts) {
    if (facts.variant == "HFSX") return name;
    if (facts.fileSystem == "hfsplus") return text::toLower(name);
    std::string folded = name;
    for (auto& c : folded) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return folded;
}

// What tells two folders apart on the disk: a FAT folder by its first cluster (two entries
// naming the same cluster are the same folder, whatever TSK numbers them), any other by its
// address.
std::uint64_t identityOf(const TSK_FS_INFO* fs, const TSK_FS_FILE* file, TSK_INUM_T address) {
    const auto* meta = file != nullptr ? file->meta : nullptr;
    if (TSK_FS_TYPE_ISFAT(fs->ftype) && meta != nullptr && meta->content_ptr != nullptr &&
        meta->content_len >= sizeof(TSK_DADDR_T)) {
        const auto cluster = static_cast<const TSK_DADDR_T*>(meta->content_ptr)[0];
        if (cluster >= 2) return (std::uint64_t{1} << 63) | cluster;
    }
    return address;
}

// One folder's entries, in the folder's order, found by their spelling or as the file system
// compares names.
struct Listing {
    struct Entry {
        std::string name;
        TSK_INUM_T address = 0;
        std::filesystem::file_type type = std::filesystem::file_type::unknown;
        // What tells two folders apart on the disk (see identityOf).
        std::uint64_t identity = 0;
    };
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t> bySpelling, byComparedForm;

    const Entry* find(const std::string& name, const ImageFacts& facts) const {
        if (const auto at = bySpelling.find(name); at != bySpelling.end())
            return &entries[at->second];
        if (const auto at = byComparedForm.find(comparedForm(name, facts));
            at != byComparedForm.end()) {
            return &entries[at->second];
        }
        return nullptr;
    }
};

// Everything of one opened image; TSK's calls are made under the lock, the files' bytes are read
// with pread alone.
struct OpenedImage {
    std::shared_ptr<ImageBytes> bytes;
    std::unique_ptr<TSK_IMG_INFO, CloseImage> tsk;
    std::unique_ptr<TSK_VS_INFO, CloseVolumeSystem> vs;
    std::unique_ptr<TSK_FS_INFO, CloseFileSystem> fs;
    ImageFacts facts;
    Volume::Identity identity;
    std::filesystem::path path;
    mutable std::mutex lock;
    // The folders listed so far, by their address: a path is looked up through them, each folder
    // read once rather than on every lookup (a rescue opens thousands of files in a few dozen
    // folders).
    mutable std::map<TSK_INUM_T, std::shared_ptr<const Listing>> listings;
    // For FAT: where cluster 2, the first of the data area, starts in the image, and a cluster's
    // size; 0 elsewhere.
    std::int64_t firstClusterAt = 0, clusterSize = 0;
    // The disk's logical sector size, which its partition map counts in.
    std::int64_t sectorSize = 512;
    // Where the file system's own structures lie.
    std::vector<DiskRange> structures;

    ~OpenedImage() {
        // The file system and volume system before the image they read.
        fs.reset();
        vs.reset();
        tsk.reset();
    }
};

// One piece of a file: bytes of the image, zeros, or bytes whose place is lost.
struct Extent {
    enum class Kind { data, zeros, lost };
    std::int64_t fileOffset = 0, length = 0, imageOffset = 0;
    Kind kind = Kind::data;
};

class ImageFileContent final : public DeviceFileContent {
public:
    ImageFileContent(std::shared_ptr<const ImageBytes> bytes, DeviceFileStatus status,
                     std::vector<Extent> extents, std::string resident,
                     std::optional<std::int64_t> guessedStart = std::nullopt)
        : bytes_(std::move(bytes)),
          status_(status),
          extents_(std::move(extents)),
          resident_(std::move(resident)),
          guessedStart_(guessedStart) {}

    tl::expected<std::size_t, int> readGuessedAt(std::span<std::uint8_t> buffer,
                                                 std::int64_t offset) const override {
        if (!guessedStart_) return tl::unexpected(ENOTSUP);
        if (offset < 0) return tl::unexpected(EINVAL);
        if (offset >= status_.size) return std::size_t{0};
        const auto length =
            std::min<std::int64_t>(std::int64_t(buffer.size()), status_.size - offset);
        const auto at = *guessedStart_ + offset;
        if (const auto* map = bytes_->map(); map != nullptr && map->firstUnreadIn(at, length) == at)
            return tl::unexpected(kNeverRead);
        const auto n = bytes_->read(at, buffer.data(), std::size_t(length));
        if (n < 0) return tl::unexpected(int(-n));
        if (n == 0) return tl::unexpected(EIO);
        return std::size_t(n);
    }

    DeviceFileStatus status() const override { return status_; }

    tl::expected<std::size_t, int> readAt(std::span<std::uint8_t> buffer,
                                          std::int64_t offset) const override {
        if (status_.directory) return tl::unexpected(EISDIR);
        if (offset < 0) return tl::unexpected(EINVAL);
        if (offset >= status_.size || buffer.empty()) return std::size_t{0};
        auto length = std::min<std::int64_t>(std::int64_t(buffer.size()), status_.size - offset);
        if (!resident_.empty() || extents_.empty()) {
            const auto have =
                std::min<std::int64_t>(length, std::int64_t(resident_.size()) - offset);
            if (have <= 0) return tl::unexpected(EIO);
            std::memcpy(buffer.data(), resident_.data() + offset, std::size_t(have));
            return std::size_t(have);
        }
        const auto* extent = extentAt(offset);
        if (extent == nullptr) return tl::unexpected(EIO);
        const auto within = offset - extent->fileOffset;
        length = std::min(length, extent->length - within);
        switch (extent->kind) {
            case Extent::Kind::lost:
                return tl::unexpected(kChainBroken);
            case Extent::Kind::zeros:
                std::memset(buffer.data(), 0, std::size_t(length));
                return std::size_t(length);
            case Extent::Kind::data:
                break;
        }
        const auto at = extent->imageOffset + within;
        if (const auto* map = bytes_->map()) {
            const auto firstUnread = map->firstUnreadIn(at, length);
            if (firstUnread == at) return tl::unexpected(kNeverRead);
            length = firstUnread - at;
        }
        const auto n = bytes_->read(at, buffer.data(), std::size_t(length));
        if (n < 0) return tl::unexpected(int(-n));
        // The image ends before the file does: an image cut short.
        if (n == 0) return tl::unexpected(EIO);
        return std::size_t(n);
    }

    std::int64_t sectorSize() const override { return bytes_->sectorSize(); }

    tl::expected<std::size_t, int> readSectorAt(std::span<std::uint8_t> buffer,
                                                std::int64_t offset) const override {
        const auto sector = bytes_->sectorSize();
        if (sector == 0) return tl::unexpected(ENOTSUP);
        if (offset < 0) return tl::unexpected(EINVAL);
        if (offset >= status_.size || buffer.empty()) return std::size_t{0};
        const auto* extent = extentAt(offset);
        if (extent == nullptr || extent->kind != Extent::Kind::data || !resident_.empty())
            return readAt(buffer, offset);
        const auto at = extent->imageOffset + (offset - extent->fileOffset);
        const auto length = std::min({std::int64_t(buffer.size()), status_.size - offset,
                                      extent->fileOffset + extent->length - offset,
                                      (at / sector + 1) * sector - at});
        if (bytes_->unread(at, length)) return tl::unexpected(kNeverRead);
        const auto n = bytes_->readSector(at, buffer.data(), std::size_t(length));
        if (n < 0) return tl::unexpected(int(-n));
        if (n == 0) return tl::unexpected(EIO);
        return std::size_t(n);
    }

    std::int64_t neverReadUntil(std::int64_t offset) const override {
        const auto* map = bytes_->map();
        const auto* extent = map != nullptr ? extentAt(offset) : nullptr;
        if (extent == nullptr || extent->kind != Extent::Kind::data) return offset;
        const auto at = extent->imageOffset + (offset - extent->fileOffset);
        const auto until = std::min(map->unreadUntil(at), extent->imageOffset + extent->length);
        return offset + (until - at);
    }

    std::int64_t neverReadBytes() const override {
        const auto* map = bytes_->map();
        if (map == nullptr) return 0;
        std::int64_t count = 0;
        for (const auto& extent : extents_) {
            if (extent.kind == Extent::Kind::data)
                count += map->unreadBytesIn(extent.imageOffset, extent.length);
        }
        return count;
    }

private:
    const Extent* extentAt(std::int64_t offset) const {
        auto found = std::upper_bound(
            extents_.begin(), extents_.end(), offset,
            [](std::int64_t value, const Extent& extent) { return value < extent.fileOffset; });
        if (found == extents_.begin()) return nullptr;
        --found;
        return offset < found->fileOffset + found->length ? &*found : nullptr;
    }

    std::shared_ptr<const ImageBytes> bytes_;
    DeviceFileStatus status_;
    std::vector<Extent> extents_;
    std::string resident_;
    std::optional<std::int64_t> guessedStart_;
};

DeviceFileStatus statusOfMeta(const TSK_FS_META* meta) {
    DeviceFileStatus status;
    status.regular = meta->type == TSK_FS_META_TYPE_REG;
    status.directory = TSK_FS_IS_DIR_META(meta->type);
    status.size = status.regular ? meta->size : 0;
    status.modifiedSeconds = meta->mtime;
    status.modifiedNanoseconds = meta->mtime_nano;
    status.accessedSeconds = meta->atime;
    status.accessedNanoseconds = meta->atime_nano;
    return status;
}

// Where the file's bytes lie in the image. A chain that stops short of the file's size, or a
// piece TSK could not place, is lost: reads there fail rather than guess.
std::vector<Extent> extentsOf(const TSK_FS_INFO* fs, const TSK_FS_ATTR* attribute,
                              std::int64_t size) {
    std::vector<Extent> extents;
    const auto blockSize = std::int64_t(fs->block_size);
    std::int64_t covered = 0;
    for (auto* run = attribute->nrd.run; run != nullptr && covered < size; run = run->next) {
        if (run->len == 0) continue;
        Extent extent;
        extent.fileOffset = std::int64_t(run->offset) * blockSize;
        extent.length = std::int64_t(run->len) * blockSize;
        extent.imageOffset = fs->offset + std::int64_t(run->addr) * blockSize;
        if (run->flags & TSK_FS_ATTR_RUN_FLAG_SPARSE) extent.kind = Extent::Kind::zeros;
        if (run->flags & TSK_FS_ATTR_RUN_FLAG_FILLER) extent.kind = Extent::Kind::lost;
        if (extent.fileOffset != covered) {
            extents.push_back({covered, extent.fileOffset - covered, 0, Extent::Kind::lost});
        }
        if (extent.kind == Extent::Kind::data &&
            std::int64_t(run->addr + run->len) > std::int64_t(fs->last_block + 1)) {
            extent.kind = Extent::Kind::lost;
        }
        extents.push_back(extent);
        covered = extent.fileOffset + extent.length;
    }
    if (covered < size) extents.push_back({covered, size - covered, 0, Extent::Kind::lost});
    return extents;
}

// The names TSK adds of its own (the FAT volume label's entry, $MBR, $FAT1, $OrphanFiles, HFS+'s
// special files): never entries of the device's folders.
bool isVirtual(const TSK_FS_INFO* fs, const TSK_FS_FILE* file) {
    const auto* name = file->name;
    if (name->type == TSK_FS_NAME_TYPE_VIRT || name->type == TSK_FS_NAME_TYPE_VIRT_DIR) return true;
    // The FAT volume label's entry, which TSK lists under the label and this suffix.
    if (TSK_FS_TYPE_ISFAT(fs->ftype) && name->name != nullptr &&
        std::string_view(name->name).ends_with(" (Volume Label Entry)") &&
        (file->meta == nullptr || file->meta->size == 0)) {
        return true;
    }
    if (name->name == nullptr || name->name[0] != '$') return false;
    if (TSK_FS_TYPE_ISFAT(fs->ftype)) return name->meta_addr + 4 > fs->last_inum;
    if (TSK_FS_TYPE_ISHFS(fs->ftype))
        return name->meta_addr < 16 || name->meta_addr == fs->last_inum;
    return false;
}

// Where a file's bytes lie on the disk, each piece cut to the file's size rounded up to a
// sector. A FAT file whose chain is broken is taken to lie in one piece from its first cluster,
// as a file written at once usually does.
std::vector<DiskRange> placeOf(TSK_FS_INFO* fs, TSK_FS_FILE& file, std::int64_t firstClusterAt,
                               std::int64_t clusterSize) {
    std::vector<DiskRange> place;
    const auto* meta = file.meta;
    if (meta == nullptr || meta->type != TSK_FS_META_TYPE_REG || meta->size <= 0) return place;
    const auto size = std::int64_t(meta->size);
    const auto* attribute = tsk_fs_file_attr_get(&file);
    if (attribute == nullptr) tsk_error_reset();
    if (attribute != nullptr && (attribute->flags & TSK_FS_ATTR_RES)) return place;
    const auto extents = attribute != nullptr
                             ? extentsOf(fs, attribute, size)
                             : std::vector<Extent>{{0, size, 0, Extent::Kind::lost}};
    bool lost = false;
    for (const auto& extent : extents) {
        if (extent.kind == Extent::Kind::lost) lost = true;
        if (extent.kind != Extent::Kind::data || extent.fileOffset >= size) continue;
        const auto wanted = std::min(extent.length, size - extent.fileOffset);
        place.push_back({extent.imageOffset, (wanted + kSector - 1) / kSector * kSector});
    }
    if (lost && clusterSize > 0 && meta->content_ptr != nullptr &&
        meta->content_len >= sizeof(TSK_DADDR_T)) {
        const auto cluster = std::int64_t(static_cast<const TSK_DADDR_T*>(meta->content_ptr)[0]);
        if (cluster >= 2) {
            place = {{firstClusterAt + (cluster - 2) * clusterSize,
                      (size + kSector - 1) / kSector * kSector}};
        }
    }
    return place;
}

class ImageAccess final : public Volume::Access {
public:
    explicit ImageAccess(std::shared_ptr<OpenedImage> image) : image_(std::move(image)) {}

    tl::expected<DeviceFile, int> open(const std::filesystem::path& relative,
                                       DeviceFile::OpenOptions options) const override {
        const std::lock_guard hold(image_->lock);
        auto file = lookUp(relative);
        if (!file) return tl::unexpected(file.error());
        const auto* meta = (*file)->meta;
        const auto status = statusOfMeta(meta);
        if (options.directory && !status.directory) return tl::unexpected(ENOTDIR);
        if (meta->type == TSK_FS_META_TYPE_LNK) return tl::unexpected(ELOOP);
        std::vector<Extent> extents;
        std::string resident;
        if (status.regular && status.size > 0) {
            const auto* attribute = tsk_fs_file_attr_get(file->get());
            if (attribute == nullptr) {
                // Its entry is there but its chain could not be followed: every read fails.
                tsk_error_reset();
                extents.push_back({0, status.size, 0, Extent::Kind::lost});
            } else if (attribute->flags & TSK_FS_ATTR_RES) {
                resident.assign(
                    reinterpret_cast<const char*>(attribute->rd.buf),
                    std::min<std::size_t>(attribute->rd.buf_size, std::size_t(attribute->size)));
            } else {
                extents = extentsOf(image_->fs.get(), attribute, status.size);
            }
        }
        // A FAT entry names its first cluster even when its chain is broken: a salvage may read
        // on from there as if the file were stored in one piece, as a file written at once
        // usually is.
        std::optional<std::int64_t> guessedStart;
        const bool chainBroken = std::any_of(extents.begin(), extents.end(), [](const Extent& e) {
            return e.kind == Extent::Kind::lost;
        });
        if (chainBroken && image_->clusterSize > 0 && meta->content_ptr != nullptr &&
            meta->content_len >= sizeof(TSK_DADDR_T)) {
            const auto cluster =
                std::int64_t(static_cast<const TSK_DADDR_T*>(meta->content_ptr)[0]);
            if (cluster >= 2)
                guessedStart = image_->firstClusterAt + (cluster - 2) * image_->clusterSize;
        }
        return DeviceFile::adopt(std::make_unique<ImageFileContent>(
            image_->bytes, status, std::move(extents), std::move(resident), guessedStart));
    }

    tl::expected<DeviceFileStatus, int> status(
        const std::filesystem::path& relative) const override {
        const std::lock_guard hold(image_->lock);
        auto file = lookUp(relative);
        if (!file) return tl::unexpected(file.error());
        return statusOfMeta((*file)->meta);
    }

    bool exists(const std::filesystem::path& relative) const override {
        const std::lock_guard hold(image_->lock);
        return lookUp(relative).has_value();
    }

    int forEachEntry(const std::filesystem::path& relative,
                     const std::function<bool(const DeviceFolderEntry&)>& onEntry) const override {
        std::vector<DeviceFolderEntry> entries;
        {
            const std::lock_guard hold(image_->lock);
            std::vector<std::uint64_t> trail;
            const auto address = addressOf(relative, &trail);
            if (!address) return address.error();
            const auto listing = listingOf(*address);
            if (!listing) return listing.error();
            for (const auto& entry : (*listing)->entries) {
                // A damaged tree may hold a folder that is its own ancestor: it is not listed, so
                // that no walk of the tree goes round for ever.
                if (entry.type == std::filesystem::file_type::directory &&
                    std::find(trail.begin(), trail.end(), entry.identity) != trail.end()) {
                    continue;
                }
                entries.push_back({entry.name, entry.type});
            }
            tsk_error_reset();
        }
        for (const auto& entry : entries) {
            if (!onEntry(entry)) break;
        }
        return 0;
    }

    tl::expected<std::unique_ptr<Volume::Folder>, int> folder(
        const std::filesystem::path& relative) const override {
        const auto found = status(relative);
        if (!found) return tl::unexpected(found.error());
        if (!found->directory) return tl::unexpected(ENOTDIR);
        return std::make_unique<ImageFolder>(*this, relative);
    }

    int stillThere() const override {
        struct stat now {};
        if (::fstat(image_->bytes->descriptor(), &now) != 0) return errno;
        return 0;
    }

    std::optional<Volume::Identity> identity() const override { return image_->identity; }
    const ImageFacts* image() const override { return &image_->facts; }

    std::optional<std::vector<DiskRange>> placeOnDisk(
        const std::filesystem::path& relative) const override {
        const std::lock_guard hold(image_->lock);
        auto file = lookUp(relative);
        if (!file) return std::nullopt;
        return placeOf(image_->fs.get(), **file, image_->firstClusterAt, image_->clusterSize);
    }

    std::vector<DiskRange> structuresOnDisk() const override { return image_->structures; }

private:
    class ImageFolder final : public Volume::Folder {
    public:
        ImageFolder(const ImageAccess& access, std::filesystem::path relative)
            : access_(access), relative_(std::move(relative)) {}
        tl::expected<DeviceFileStatus, int> entry(const std::string& name) const override {
            if (name.empty() || name == "." || name == ".." ||
                name.find('/') != std::string::npos) {
                return tl::unexpected(ENOENT);
            }
            const std::lock_guard hold(access_.image_->lock);
            auto file = access_.lookUp(relative_ / name);
            if (!file) return tl::unexpected(file.error());
            auto status = statusOfMeta((*file)->meta);
            status.link = (*file)->meta->type == TSK_FS_META_TYPE_LNK;
            return status;
        }

    private:
        const ImageAccess& access_;
        std::filesystem::path relative_;
    };

    // Whether the bytes of the folder at address can be trusted: none of them lies where the
    // image was never read (its map, or past its end), and a FAT folder other than the root
    // begins with its "." and ".." entries, which a zeroed or overwritten cluster does not.
    // HFS+ keeps its folders in the catalog file, which TSK checks itself.
    bool folderIsSound(TSK_INUM_T address) const {
        auto* fs = image_->fs.get();
        const FileHandle file(tsk_fs_file_open_meta(fs, nullptr, address));
        const auto* attribute = file ? tsk_fs_file_attr_get(file.get()) : nullptr;
        tsk_error_reset();
        if (attribute == nullptr || (attribute->flags & TSK_FS_ATTR_RES)) return true;
        const auto blockSize = std::int64_t(fs->block_size);
        std::optional<std::int64_t> firstAt;
        for (auto* run = attribute->nrd.run; run != nullptr; run = run->next) {
            if (run->len == 0 ||
                (run->flags & (TSK_FS_ATTR_RUN_FLAG_SPARSE | TSK_FS_ATTR_RUN_FLAG_FILLER))) {
                continue;
            }
            const auto at = std::int64_t(fs->offset) + std::int64_t(run->addr) * blockSize;
            if (image_->bytes->unread(at, std::int64_t(run->len) * blockSize)) return false;
            if (!firstAt) firstAt = at;
        }
        if (!TSK_FS_TYPE_ISFAT(fs->ftype) || address == fs->root_inum || !firstAt) return true;
        std::array<std::uint8_t, 64> entries{};
        if (image_->bytes->read(*firstAt, entries.data(), entries.size()) != 64) return false;
        const std::string_view dot(reinterpret_cast<const char*>(entries.data()), 11);
        const std::string_view dotDot(reinterpret_cast<const char*>(entries.data() + 32), 11);
        return dot == ".          " && dotDot == "..         ";
    }

    // The folder at address listed (once); ENOTDIR when it is no folder TSK can list,
    // kFolderUnreadable when its own bytes are damaged. The caller holds the lock.
    tl::expected<std::shared_ptr<const Listing>, int> listingOf(TSK_INUM_T address) const {
        auto& cache = image_->listings;
        if (const auto found = cache.find(address); found != cache.end()) return found->second;
        auto* fs = image_->fs.get();
        const FolderHandle folder(tsk_fs_dir_open_meta(fs, address));
        if (!folder) {
            tsk_error_reset();
            // A folder TSK cannot list (its entries could not be read) is a damaged folder, not
            // something else standing at its name.
            const FileHandle file(tsk_fs_file_open_meta(fs, nullptr, address));
            tsk_error_reset();
            const bool isFolder =
                file && file->meta != nullptr && TSK_FS_IS_DIR_META(file->meta->type);
            return tl::unexpected(isFolder ? kFolderUnreadable : ENOTDIR);
        }
        if (!folderIsSound(address)) return tl::unexpected(kFolderUnreadable);
        auto listing = std::make_shared<Listing>();
        const auto count = tsk_fs_dir_getsize(folder.get());
        for (std::size_t i = 0; i < count; ++i) {
            const FileHandle file(tsk_fs_dir_get(folder.get(), i));
            if (!file || file->name == nullptr || file->name->name == nullptr) continue;
            const auto* name = file->name;
            if (!(name->flags & TSK_FS_NAME_FLAG_ALLOC) || TSK_FS_ISDOT(name->name) ||
                isVirtual(fs, file.get())) {
                continue;
            }
            Listing::Entry entry{name->name, name->meta_addr};
            entry.identity = identityOf(fs, file.get(), name->meta_addr);
            if (TSK_FS_IS_DIR_NAME(name->type)) {
                entry.type = std::filesystem::file_type::directory;
            } else if (name->type == TSK_FS_NAME_TYPE_REG) {
                entry.type = std::filesystem::file_type::regular;
            } else if (name->type == TSK_FS_NAME_TYPE_LNK) {
                entry.type = std::filesystem::file_type::none;
            }
            const auto index = listing->entries.size();
            listing->bySpelling.emplace(entry.name, index);
            listing->byComparedForm.emplace(comparedForm(entry.name, image_->facts), index);
            listing->entries.push_back(std::move(entry));
        }
        tsk_error_reset();
        // A damaged tree may hold folders without end: the cache stays bounded.
        if (cache.size() >= 4096) cache.clear();
        cache.emplace(address, listing);
        return listing;
    }

    // The address of what stands at relative, found folder by folder (with trail, the identities
    // of the folders on the way and its own); the caller holds the lock.
    tl::expected<TSK_INUM_T, int> addressOf(const std::filesystem::path& relative,
                                            std::vector<std::uint64_t>* trail = nullptr) const {
        const auto parts = componentsOf(relative);
        if (!parts) return tl::unexpected(kOutsideVolume);
        auto address = image_->fs->root_inum;
        if (trail != nullptr) {
            const FileHandle root(tsk_fs_file_open_meta(image_->fs.get(), nullptr, address));
            tsk_error_reset();
            trail->push_back(identityOf(image_->fs.get(), root.get(), address));
        }
        for (const auto& part : *parts) {
            const auto listing = listingOf(address);
            if (!listing) return tl::unexpected(listing.error());
            const auto* entry = (*listing)->find(part, image_->facts);
            if (entry == nullptr) return tl::unexpected(ENOENT);
            address = entry->address;
            if (trail != nullptr) trail->push_back(entry->identity);
        }
        return address;
    }

    // The file at relative, with its metadata; the caller holds the lock.
    tl::expected<FileHandle, int> lookUp(const std::filesystem::path& relative) const {
        const auto address = addressOf(relative);
        if (!address) return tl::unexpected(address.error());
        FileHandle file(tsk_fs_file_open_meta(image_->fs.get(), nullptr, *address));
        tsk_error_reset();
        if (!file || file->meta == nullptr) return tl::unexpected(ENOENT);
        if (!(file->meta->flags & TSK_FS_META_FLAG_ALLOC) &&
            file->meta->addr != image_->fs->root_inum)
            return tl::unexpected(ENOENT);
        return file;
    }

    std::shared_ptr<OpenedImage> image_;
};

std::string withoutTrailingSpaces(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// A FAT volume's label: the root folder's label entry, as systems that rename a volume write it,
// else the boot sector's copy ("NO NAME" being none). TSK's own account of a FAT volume walks its
// whole FAT, which costs more than reading a catalog.
std::string fatLabelOf(TSK_FS_INFO* fs, const ImageBytes& bytes) {
    constexpr std::string_view kLabelEntry = " (Volume Label Entry)";
    if (const FolderHandle root{tsk_fs_dir_open_meta(fs, fs->root_inum)}) {
        for (std::size_t i = 0; i < tsk_fs_dir_getsize(root.get()); ++i) {
            const FileHandle file(tsk_fs_dir_get(root.get(), i));
            if (!file || file->name == nullptr || file->name->name == nullptr) continue;
            const std::string_view name(file->name->name);
            if ((file->name->flags & TSK_FS_NAME_FLAG_ALLOC) && name.ends_with(kLabelEntry)) {
                tsk_error_reset();
                return withoutTrailingSpaces(
                    std::string(name.substr(0, name.size() - kLabelEntry.size())));
            }
        }
    }
    tsk_error_reset();
    std::array<std::uint8_t, 11> label{};
    const auto at = fs->offset + (fs->ftype == TSK_FS_TYPE_FAT32 ? 71 : 43);
    if (bytes.read(at, label.data(), label.size()) != std::int64_t(label.size())) return {};
    auto text = withoutTrailingSpaces(std::string(label.begin(), label.end()));
    return text == "NO NAME" ? std::string() : text;
}

// The label the file system keeps, from TSK's own account of it.
std::string labelOf(TSK_FS_INFO* fs) {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    if (out == nullptr) return {};
    fs->fsstat(fs, out);
    std::fclose(out);
    tsk_error_reset();
    const std::string report(text != nullptr ? text : "", size);
    std::free(text);
    std::string bootLabel, rootLabel, hfsName;
    std::size_t at = 0;
    while (at < report.size()) {
        const auto end = std::min(report.find('\n', at), report.size());
        const auto line = report.substr(at, end - at);
        at = end + 1;
        auto after = [&line](std::string_view prefix) -> std::optional<std::string> {
            if (line.rfind(prefix, 0) != 0) return std::nullopt;
            auto value = line.substr(prefix.size());
            while (!value.empty() && (value.back() == ' ' || value.back() == '\r'))
                value.pop_back();
            return value;
        };
        if (auto v = after("Volume Label (Boot Sector): ")) bootLabel = *v;
        if (auto v = after("Volume Label (Root Directory): ")) rootLabel = *v;
        if (auto v = after("Volume Name: ")) hfsName = *v;
    }
    if (!hfsName.empty()) return hfsName;
    if (!rootLabel.empty()) return rootLabel;
    return bootLabel == "NO NAME" ? std::string() : bootLabel;
}

bool holdsControlFolder(TSK_FS_INFO* fs) {
    TSK_INUM_T inum = 0;
    const bool found = tsk_fs_path2inum(fs, "/iPod_Control", &inum, nullptr) == 0;
    tsk_error_reset();
    return found;
}

std::string bytesText(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// An image that ends before its file system does was cut short, and a map that describes a disk
// of another size was made of another image: what lies past the image's end, or past the map's,
// was never read, and the facts say so.
void noteWhereTheImageEnds(const TSK_FS_INFO& fs, ImageBytes& bytes, ImageFacts& facts) {
    const auto size = bytes.size();
    const auto* map = bytes.map();
    if (map != nullptr && map->extent() > size) {
        facts.notes.push_back("The rescue map describes a disk of " + bytesText(map->extent()) +
                              ", but the image holds " + bytesText(size) +
                              ": it is shorter than the disk it was made from, and its missing "
                              "last " +
                              bytesText(map->extent() - size) + " were never read.");
    } else if (map != nullptr && map->extent() < size) {
        facts.notes.push_back("The rescue map describes only the first " +
                              bytesText(map->extent()) + " of the image's " + bytesText(size) +
                              ": the rest was never read.");
    }
    const auto fileSystemEnd =
        std::int64_t(fs.offset) + (std::int64_t(fs.last_block) + 1) * std::int64_t(fs.block_size);
    if (fileSystemEnd > size && (map == nullptr || map->extent() <= size)) {
        facts.cutShort = true;
        facts.notes.push_back("The image ends at byte " + std::to_string(size) +
                              ", before its file system does (at byte " +
                              std::to_string(fileSystemEnd) +
                              "): it was cut short, and what lay past the cut was never read.");
    }
    if (fileSystemEnd > size || (map != nullptr && map->extent() > size)) bytes.endsAt(size);
}

}  // namespace

bool isImage(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    return S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
}

tl::expected<Volume, std::string> openImage(const std::filesystem::path& path,
                                            const std::optional<std::filesystem::path>& mapFile) {
    if (!mapFile) return openImage(path, std::optional<RescueMap>());
    auto read = RescueMap::read(*mapFile);
    if (!read) return tl::unexpected(read.error());
    return openImage(path, std::move(*read));
}

namespace {

// Whether a FAT or HFS+ file system starts at offset (a boot sector, its backup six sectors on,
// or an HFS+ header 1024 bytes in), and which.
std::optional<std::string> fileSystemAt(const ImageBytes& image, std::int64_t offset) {
    const auto boot = readBlock(image, offset, kSector);
    if (!boot.empty()) {
        if (const auto layout = fatLayoutOf(boot)) return layout->fat32 ? "FAT32" : "FAT16";
    }
    const auto header = readBlock(image, offset + 1024, kSector);
    if (!header.empty() && isHfsHeader(header)) return header[1] == 'X' ? "HFSX" : "HFS+";
    return std::nullopt;
}

// The size of the disk's logical sectors, which its partition map counts in: a block device's
// own; else the Apple map's block size, or the size at which an MBR's partitions start where a
// file system does (a fifth-generation iPod of 80 GB counts in 2048-byte sectors); else 512.
std::int64_t sectorSizeOf(const ImageBytes& image, int fd, bool blockDevice) {
    if (blockDevice) {
        int logical = 0;
        if (::ioctl(fd, BLKSSZGET, &logical) == 0 && logical >= 512 &&
            (logical & (logical - 1)) == 0) {
            return logical;
        }
    }
    const auto first = readBlock(image, 0, kSector);
    if (first.size() < 512) return kSector;
    if (first[0] == 'E' && first[1] == 'R') {
        const auto block = bytes::uint16BE(first.data() + 2);
        if (block == 512 || block == 1024 || block == 2048 || block == 4096) return block;
    }
    if (first[510] != 0x55 || first[511] != 0xAA) return kSector;
    for (const std::int64_t sector : {512, 2048, 4096, 1024}) {
        for (int entry = 0; entry < 4; ++entry) {
            const auto* e = first.data() + 446 + 16 * entry;
            const auto start = std::int64_t(bytes::uint32LE(e + 8));
            if (e[4] == 0 || start == 0 || start * sector >= image.size()) continue;
            if (fileSystemAt(image, start * sector)) return sector;
        }
    }
    return kSector;
}

// Where a file system starts when no partition map says: every 512 bytes of the first 256 MiB
// looked at for a FAT boot sector (or its backup) or an HFS+ header, read a MiB at a time.
struct FoundFileSystem {
    std::int64_t offset = 0;
    std::string kind;
};
std::optional<FoundFileSystem> searchForFileSystem(const ImageBytes& image) {
    constexpr std::int64_t kSearched = std::int64_t{256} << 20;
    constexpr std::int64_t kPiece = std::int64_t{1} << 20;
    const auto end = std::min(image.size(), kSearched);
    std::vector<std::uint8_t> piece(std::size_t(kPiece + 2048));
    for (std::int64_t at = 0; at < end; at += kPiece) {
        const auto n = image.readRaw(at, piece.data(), piece.size());
        if (n <= 0) continue;
        for (std::int64_t k = 0; k + 512 <= n && at + k < end; k += 512) {
            const auto* p = piece.data() + k;
            const bool bootLike =
                p[510] == 0x55 && p[511] == 0xAA && (p[0] == 0xEB || p[0] == 0xE9);
            const bool hfsLike =
                k + 1024 + 4 <= n && ((p[1024] == 'H' && (p[1025] == '+' || p[1025] == 'X')));
            if (!bootLike && !hfsLike) continue;
            if (bootLike) {
                const auto layout = fatLayoutOf(std::span(p, 512));
                if (layout) {
                    // A FAT32 backup boot sector lies six sectors into its file system: where the
                    // FAT lies says which of the two this is.
                    const auto here = at + k;
                    const auto fatSize = layout->sectorsPerFat * layout->bytesPerSector;
                    const auto fatFrom = [&](std::int64_t start) {
                        return start + layout->reservedSectors * layout->bytesPerSector;
                    };
                    const auto backupOf = here - 6 * layout->bytesPerSector;
                    if (layout->fat32 && backupOf >= 0 &&
                        !fatIsSound(image, fatFrom(here), fatSize, *layout) &&
                        fatIsSound(image, fatFrom(backupOf), fatSize, *layout)) {
                        return FoundFileSystem{backupOf, "FAT32"};
                    }
                    return FoundFileSystem{here, layout->fat32 ? "FAT32" : "FAT16"};
                }
            }
            if (hfsLike && fileSystemAt(image, at + k)) {
                return FoundFileSystem{at + k, p[1025] == 'X' ? "HFSX" : "HFS+"};
            }
        }
    }
    return std::nullopt;
}

// The image's bytes opened read-only (a block device also through its sectors, past the cache):
// a sentence saying why not.
tl::expected<std::shared_ptr<OpenedImage>, std::string> openBytes(const std::filesystem::path& path,
                                                                  std::optional<RescueMap> map,
                                                                  Fetch fetch) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(std::generic_category().message(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))) {
        ::close(fd);
        return tl::unexpected(std::string("it is neither a file nor a block device"));
    }
    std::int64_t size = info.st_size;
    if (S_ISBLK(info.st_mode)) {
        std::uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
            const int code = errno;
            ::close(fd);
            return tl::unexpected(std::generic_category().message(code));
        }
        size = static_cast<std::int64_t>(bytes);
    }
    auto opened = std::make_shared<OpenedImage>();
    opened->bytes = std::make_shared<ImageBytes>(fd, size, std::move(map));
    if (fetch) opened->bytes->fetchesThrough(std::move(fetch));
    int logicalSector = 0;
    if (S_ISBLK(info.st_mode) && ::ioctl(fd, BLKSSZGET, &logicalSector) == 0 &&
        logicalSector >= 512 && (logicalSector & (logicalSector - 1)) == 0) {
        const int direct = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
        if (direct >= 0) opened->bytes->readsSectorsThrough(direct, logicalSector);
    }
    opened->identity = {static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
    opened->path = path;
    if (size < 4 * kSector)
        return tl::unexpected(std::string("it is too small to hold a file system"));
    auto* external = static_cast<ExternalImage*>(tsk_img_malloc(sizeof(ExternalImage)));
    if (external == nullptr) return tl::unexpected(std::string("out of memory"));
    external->bytes = opened->bytes.get();
    opened->sectorSize = sectorSizeOf(*opened->bytes, fd, S_ISBLK(info.st_mode));
    opened->tsk.reset(tsk_img_open_external(external, size, unsigned(opened->sectorSize),
                                            readExternal, closeExternal, statExternal));
    if (!opened->tsk) {
        tsk_img_free(external);
        tsk_error_reset();
        return tl::unexpected(std::string("the image reader could not start"));
    }
    return opened;
}

// Where file systems may start: each partition of the map, or the image itself (last).
struct Candidate {
    std::int64_t start, length;
};

std::vector<Candidate> partitionCandidates(OpenedImage& opened, std::int64_t size,
                                           std::string& scheme) {
    std::vector<Candidate> candidates;
    scheme = "none";
    opened.vs.reset(tsk_vs_open(opened.tsk.get(), 0, TSK_VS_TYPE_DETECT));
    tsk_error_reset();
    if (opened.vs) {
        switch (opened.vs->vstype) {
            case TSK_VS_TYPE_DOS:
                scheme = "mbr";
                break;
            case TSK_VS_TYPE_MAC:
                scheme = "apple";
                break;
            case TSK_VS_TYPE_GPT:
                scheme = "gpt";
                break;
            default:
                scheme = "other";
        }
        const auto block = std::int64_t(opened.vs->block_size);
        for (auto* part = opened.vs->part_list; part != nullptr; part = part->next) {
            if (!(part->flags & TSK_VS_PART_FLAG_ALLOC)) continue;
            const auto start = std::int64_t(opened.vs->offset) + std::int64_t(part->start) * block;
            const auto length = std::int64_t(part->len) * block;
            if (start < 0 || start >= size || length <= 0) continue;
            candidates.push_back({start, std::min(length, size - start)});
        }
    }
    candidates.push_back({0, size});
    return candidates;
}

// The data partition's file system: the one holding an iPod control folder, else the largest
// with a FAT or HFS+ file system; the image as a whole only when no partition holds one.
struct ChosenFileSystem {
    std::unique_ptr<TSK_FS_INFO, CloseFileSystem> fs;
    std::vector<std::string> repairs;
    bool fromPartition = false;
};

ChosenFileSystem chooseFileSystem(OpenedImage& opened, const std::vector<Candidate>& candidates) {
    ChosenFileSystem best;
    std::pair<bool, std::int64_t> bestScore{false, -1};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& candidate = candidates[i];
        const bool wholeImage = i + 1 == candidates.size();
        if (wholeImage && best.fs) break;
        auto repairs = repairFileSystem(*opened.bytes, candidate.start, candidate.length);
        forgetCachedReads(opened.tsk.get());
        std::unique_ptr<TSK_FS_INFO, CloseFileSystem> fs(
            tsk_fs_open_img(opened.tsk.get(), candidate.start, TSK_FS_TYPE_DETECT));
        tsk_error_reset();
        if (!fs || (!TSK_FS_TYPE_ISFAT(fs->ftype) && !TSK_FS_TYPE_ISHFS(fs->ftype))) continue;
        const std::pair score{holdsControlFolder(fs.get()), candidate.length};
        if (best.fs && score <= bestScore) continue;
        best = {std::move(fs), std::move(repairs), !wholeImage};
        bestScore = score;
    }
    return best;
}

// What the chosen file system is: its kind, variant and label, and for FAT where its clusters
// start.
void describeFileSystem(OpenedImage& opened, TSK_FS_INFO& fs) {
    auto& facts = opened.facts;
    if (TSK_FS_TYPE_ISFAT(fs.ftype)) {
        facts.fileSystem = "vfat";
        // The boot sector as read, its repairs laid over it.
        std::array<std::uint8_t, 512> boot{};
        if (opened.bytes->read(fs.offset, boot.data(), boot.size()) == 512) {
            if (const auto layout = fatLayoutOf(boot)) {
                const auto sector = layout->bytesPerSector;
                const auto rootSectors = (layout->rootEntries * 32 + sector - 1) / sector;
                // Without a partition map to count in them, the FAT's own sectors are the disk's.
                if (facts.partitionScheme == "none") opened.sectorSize = layout->bytesPerSector;
                opened.firstClusterAt =
                    fs.offset + (layout->reservedSectors +
                                 layout->fatCount * layout->sectorsPerFat + rootSectors) *
                                    sector;
                opened.clusterSize = layout->sectorsPerCluster * sector;
                // The boot sector and the reserved ones, both FATs and a FAT16 root folder.
                opened.structures.push_back(
                    {std::int64_t(fs.offset), opened.firstClusterAt - std::int64_t(fs.offset)});
            }
        }
        facts.variant = fs.ftype == TSK_FS_TYPE_FAT32   ? "FAT32"
                        : fs.ftype == TSK_FS_TYPE_FAT16 ? "FAT16"
                                                        : "FAT12";
        facts.label = fatLabelOf(&fs, *opened.bytes);
        return;
    }
    facts.fileSystem = "hfsplus";
    std::array<std::uint8_t, 2> signature{};
    opened.bytes->read(fs.offset + 1024, signature.data(), signature.size());
    facts.variant = signature[0] == 'H' && signature[1] == 'X' ? "HFSX" : "HFS+";
    facts.label = labelOf(&fs);
    // Both volume headers, and the extents, catalog and attributes B-trees.
    const auto volumeEnd = std::int64_t(fs.offset) + std::int64_t(fs.block_count) * fs.block_size;
    opened.structures.push_back({std::int64_t(fs.offset), 4096});
    if (volumeEnd - 4096 > std::int64_t(fs.offset) + 4096)
        opened.structures.push_back({volumeEnd - 4096, 4096});
    for (const TSK_INUM_T special : {TSK_INUM_T{4}, TSK_INUM_T{3}, TSK_INUM_T{8}}) {
        const FileHandle file(tsk_fs_file_open_meta(&fs, nullptr, special));
        if (!file) {
            tsk_error_reset();
            continue;
        }
        for (const auto& piece : placeOf(&fs, *file, 0, 0)) opened.structures.push_back(piece);
    }
}

tl::expected<Volume, std::string> openImageWith(const std::filesystem::path& path,
                                                std::optional<RescueMap> map, Fetch fetch);

}  // namespace

tl::expected<Volume, std::string> openImage(const std::filesystem::path& path,
                                            std::optional<RescueMap> map) {
    return openImageWith(path, std::move(map), Fetch{});
}

tl::expected<Volume, std::string> openImageFetching(const std::filesystem::path& path,
                                                    Fetch fetch) {
    return openImageWith(path, std::nullopt, std::move(fetch));
}

namespace {

tl::expected<Volume, std::string> openImageWith(const std::filesystem::path& path,
                                                std::optional<RescueMap> map, Fetch fetch) {
    auto refuse = [&path](const std::string& why) {
        return tl::unexpected("Cannot read " + path.string() + " as a disk image: " + why + ".");
    };
    std::optional<std::filesystem::path> mapFile;
    if (map) mapFile = map->file();
    auto opened = openBytes(path, std::move(map), std::move(fetch));
    if (!opened) return refuse(opened.error());
    auto& image = **opened;
    std::string scheme;
    const auto candidates = partitionCandidates(image, image.bytes->size(), scheme);
    auto best = chooseFileSystem(image, candidates);
    std::optional<std::string> searched;
    if (!best.fs || !holdsControlFolder(best.fs.get())) {
        // A map gone or unreadable (zeroed, say): the file system is looked for where it may
        // start, as the iPod's own partitions do.
        if (const auto found = searchForFileSystem(*image.bytes)) {
            auto again =
                chooseFileSystem(image, {{found->offset, image.bytes->size() - found->offset}});
            if (again.fs && (!best.fs || holdsControlFolder(again.fs.get()))) {
                best = std::move(again);
                best.fromPartition = false;
                searched = "no partition map: " +
                           std::string(found->kind.starts_with("H") ? "an " : "a ") + found->kind +
                           " file system found at byte " + std::to_string(found->offset);
            }
        }
    }
    if (!best.fs) {
        return refuse("no FAT or HFS+ file system was found in it");
    }
    auto& facts = image.facts;
    facts.partitionScheme = best.fromPartition ? scheme : "none";
    describeFileSystem(image, *best.fs);
    facts.sectorSize = image.sectorSize;
    facts.map = mapFile;
    facts.repairs = std::move(best.repairs);
    if (searched) facts.repairs.insert(facts.repairs.begin(), *searched);
    if (std::find(facts.repairs.begin(), facts.repairs.end(), kFatFromFolders) !=
        facts.repairs.end())
        facts.notes.emplace_back(kReadWithoutFat);
    noteWhereTheImageEnds(*best.fs, *image.bytes, facts);
    image.fs = std::move(best.fs);
    std::error_code ec;
    auto root = std::filesystem::absolute(path, ec).lexically_normal();
    return Volume(ec ? path : root, std::make_unique<ImageAccess>(std::move(*opened)));
}

}  // namespace

Volume openSource(const std::filesystem::path& source, std::optional<RescueMap> map,
                  std::string* why) {
    if (!isImage(source)) return Volume::at(source);
    auto volume = openImage(source, std::move(map));
    if (volume) return std::move(*volume);
    if (why != nullptr) *why = volume.error();
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(source, ec);
    return Volume::unreachable(ec ? source : absolute.lexically_normal(), EIO);
}

}  // namespace lumenor::image
