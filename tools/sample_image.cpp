// The sample disk image writer.
#include "tools/sample_image.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tools/builders/hfsplus_builder.hpp"

// Builds a disk image of an iPod from a folder of files and, when asked, marks stretches of chosen
// files as unread in the manner of ddrescue. writeDiskImage makes a zero-filled file, then takes
// one of two routes: the FAT32 one drives sfdisk, mkfs.vfat and mcopy through run, the HFS+ one
// writes a partition map and a volume built in memory. Both routes leave placesOf and cluster
// behind, which tell the shared last part where each file's bytes lie. That part zeroes the
// stretches and writes the mapfile, so it has to come after the volume is in place.
extern char** environ;

namespace lumenor::sample {
namespace {

// In bytes, and equal to 2048 sectors of 512. The sfdisk and mkfs.vfat calls give the same place
// in sectors, so all three must change together.
constexpr std::int64_t kPartitionStart = 1 << 20;

// Runs the program with its arguments (no shell) and returns what it printed; throws when it
// cannot start or fails.
std::string run(const std::vector<std::string>& command, const std::string& input = {}) {
    // The pointers borrow from command, which outlives the spawn; the list ends with a null
    // pointer as exec requires.
    std::vector<char*> argv;
    for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    std::array<int, 2> out{}, in{};
    if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(in.data(), O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Duplicating onto stdin and stdout clears close-on-exec for those two only. The child's other
    // copies of the pipe ends vanish at exec; if it kept the write end of its own input, it would
    // never see that input end.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // mtools checks a FAT's geometry against a floppy's unless told not to.
    std::vector<std::string> environment{"MTOOLS_SKIP_CHECK=1", "LC_ALL=C"};
    // The inherited settings are copied except the two fixed above, so neither name appears twice
    // with different values.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (entry.rfind("MTOOLS_SKIP_CHECK=", 0) != 0 && entry.rfind("LC_ALL=", 0) != 0)
            environment.emplace_back(entry);
    }
    // Pointers are taken only once environment is complete, because growing the vector could move
    // its strings.
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    const int started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    // posix_spawnp returns the error number itself. Nothing was started here, so there is no child
    // to wait for and just the parent's two remaining pipe ends to close.
    if (started != 0) {
        ::close(out[0]);
        ::close(in[1]);
        throw std::runtime_error("cannot run " + command[0] +
                                 " (Debian: dosfstools, mtools, fdisk)");
    }
    if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) {
        // The program's own status says what went wrong.
    }
    ::close(in[1]);
    std::string printed;
    std::array<char, 4096> buffer{};
    // A read of 0 means every write end is closed. That is why the parent closed its own out[1]
    // beforehand: holding it open would keep this loop waiting for ever.
    for (ssize_t n; (n = ::read(out[0], buffer.data(), buffer.size())) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        printed.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal counts as a failure too, since it has no exit status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(command[0] + " failed");
    return printed;
}

// Reads size bytes, at most 4, lowest byte first: 00 02 gives 0x0200, or 512. The caller makes
// sure that at + size stays within bytes.
std::uint32_t little(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= std::uint32_t(bytes[at + i]) << (8 * i);
    return value;
}

// The clusters of a file in order, as mshowfat prints them: "::/path <3-5> <9> <12-13>".
std::vector<std::int64_t> clustersOf(const std::string& image, const std::string& file) {
    const auto printed = run({"mshowfat", "-i", image, "::/" + file});
    std::vector<std::int64_t> clusters;
    std::size_t at = printed.find(" <");
    // Each turn takes one bracketed range and goes on from its closing bracket. "<3-5> <9>" yields
    // 3, 4, 5, 9; output without a range yields an empty list.
    while (at != std::string::npos && (at = printed.find('<', at)) != std::string::npos) {
        const auto end = printed.find('>', at);
        if (end == std::string::npos) break;
        const auto run = printed.substr(at + 1, end - at - 1);
        const auto dash = run.find('-');
        const auto first = std::stoll(run.substr(0, dash));
        const auto last = dash == std::string::npos ? first : std::stoll(run.substr(dash + 1));
        for (auto c = first; c <= last; ++c) clusters.push_back(c);
        at = end;
    }
    return clusters;
}

// An Apple partition map as a Mac formats an iPod: the driver descriptor in block 0, then the
// map's own entry, the firmware partition and the data partition.
std::vector<std::uint8_t> applePartitionMap(std::int64_t diskBlocks, std::int64_t dataStart) {
    // One block for the driver descriptor and one for each of the three entries. Both arguments
    // count 512-byte blocks, and fields left alone stay zero.
    std::vector<std::uint8_t> map(4 * 512, 0);
    auto be16 = [&map](std::size_t at, std::uint32_t v) {
        map[at] = std::uint8_t(v >> 8);
        map[at + 1] = std::uint8_t(v);
    };
    // Apple's map is big-endian, so the high half goes first.
    auto be32 = [&](std::size_t at, std::uint32_t v) {
        be16(at, v >> 16);
        be16(at + 2, v & 0xFFFF);
    };
    be16(0, 0x4552);  // "ER"
    be16(2, 512);
    be32(4, std::uint32_t(diskBlocks));
    struct Entry {
        const char* name;
        const char* type;
        std::int64_t start, count;
    };
    // The entries follow one another without a gap: the map from block 1 up to 64, the firmware up
    // to dataStart, the data to the end of the disk.
    const Entry entries[] = {{"Apple", "Apple_partition_map", 1, 63},
                             {"firmware", "Apple_MDFW", 64, dataStart - 64},
                             {"disk", "Apple_HFS", dataStart, diskBlocks - dataStart}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto at = 512 * (i + 1);
        be16(at, 0x504D);  // "PM"
        // Every entry repeats the number of entries in the map, so this must match the array and
        // the loop.
        be32(at + 4, 3);
        be32(at + 8, std::uint32_t(entries[i].start));
        be32(at + 12, std::uint32_t(entries[i].count));
        // The name and type are copied without a terminator; the zeros already in the block end
        // them.
        std::copy_n(entries[i].name, std::strlen(entries[i].name),
                    map.begin() + std::ptrdiff_t(at + 16));
        std::copy_n(entries[i].type, std::strlen(entries[i].type),
                    map.begin() + std::ptrdiff_t(at + 48));
        be32(at + 84, std::uint32_t(entries[i].count));
        be32(at + 88, 0x33);  // valid, allocated, readable, writable
    }
    return map;
}

}  // namespace

// Returns MiB, not bytes. Each file is rounded up to whole 32 KiB clusters plus one spare, and a
// folder counts as one: a 40000-byte file takes 98304 bytes. An eighth more, the partition start
// and 8 MiB are added, so 800 MiB of clusters gives 909. An empty folder gives the minimum of 64.
std::int64_t diskSizeFor(const std::filesystem::path& volume) {
    constexpr std::int64_t kCluster = 32 << 10;
    std::int64_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(volume)) {
        const auto size = entry.is_regular_file() ? std::int64_t(entry.file_size()) : 0;
        bytes += (size + kCluster - 1) / kCluster * kCluster + kCluster;
    }
    const auto needed = (bytes + bytes / 8 + kPartitionStart + (8 << 20) + (1 << 20) - 1) >> 20;
    return std::max<std::int64_t>(64, needed);
}

void writeDiskImage(const std::filesystem::path& volume, const std::filesystem::path& image,
                    const ImageOptions& options) {
    std::filesystem::remove(image);
    {
        std::ofstream create(image, std::ios::binary);
        if (!create) throw std::runtime_error("cannot create " + image.string());
    }
    const auto diskSize = options.sizeMiB << 20;
    // Extending the file fills it with zeros, so whatever no later step writes reads as zero.
    std::filesystem::resize_file(image, std::uintmax_t(diskSize));
    // Where each file marked never read starts in the image.
    std::map<std::string, std::vector<std::int64_t>> placesOf;  // file -> image offset per cluster
    std::int64_t cluster = 0;
    if (options.kind == ImageKind::fat32) {
        // One FAT32 partition (type 0x0C, FAT32 with LBA) at 1 MiB, as Windows formats an iPod.
        run({"sfdisk", "--quiet", image.string()}, "label: dos\nstart=2048, type=c\n");
        run({"mkfs.vfat", "-F", "32", "-S", "512", "--offset", "2048", "-n", "IPOD",
             image.string()});
        // mtools takes a byte offset after "@@", while mkfs.vfat above counts sectors.
        const auto inside = image.string() + "@@" + std::to_string(kPartitionStart);
        std::vector<std::string> copy{"mcopy", "-s", "-m", "-i", inside};
        // No shell expands a wildcard here, so the top entries are named one by one. That puts
        // them at the root of the volume instead of inside a folder named after it.
        for (const auto& entry : std::filesystem::directory_iterator(volume))
            copy.push_back(entry.path().string());
        copy.emplace_back("::/");
        run(copy);
        if (options.map.empty()) return;
        // Where the files' bytes lie: the boot sector's geometry, then each file's clusters.
        std::vector<std::uint8_t> boot(512);
        std::ifstream disk(image, std::ios::binary);
        disk.seekg(kPartitionStart);
        disk.read(reinterpret_cast<char*>(boot.data()), std::streamsize(boot.size()));
        const std::int64_t sector = little(boot, 11, 2), perCluster = boot[13];
        const std::int64_t reserved = little(boot, 14, 2), fats = boot[16];
        const std::int64_t perFat = little(boot, 36, 4);
        cluster = sector * perCluster;
        // The clusters begin after the reserved sectors and all copies of the FAT. With 32
        // reserved sectors and 2 FATs of 1000 sectors, that is 1048576 + 2032 * 512 = 2088960.
        const auto data = kPartitionStart + (reserved + fats * perFat) * sector;
        for (const auto& file : options.unreadFiles) {
            // FAT numbers its data clusters from 2, so cluster 2 lies exactly at data. The order
            // of the list is the order within the file, which the lookup by index below relies on.
            for (const auto c : clustersOf(inside, file))
                placesOf[file].push_back(data + (c - 2) * cluster);
        }
    } else {
        // The Apple partition map, a firmware partition of 1 MiB, and the volume from 2 MiB on.
        constexpr std::int64_t dataStart = 2 << 20;
        builders::HfsPlusOptions hfs;
        hfs.caseSensitive = options.kind == ImageKind::hfsx;
        // The volume gets all the space behind dataStart, matching the length the partition map
        // gives its last entry.
        const auto built = builders::buildHfsPlusVolume(volume, diskSize - dataStart, hfs);
        std::fstream disk(image, std::ios::binary | std::ios::in | std::ios::out);
        const auto map = applePartitionMap(diskSize / 512, dataStart / 512);
        disk.write(reinterpret_cast<const char*>(map.data()), std::streamsize(map.size()));
        disk.seekp(dataStart);
        disk.write(reinterpret_cast<const char*>(built.bytes.data()),
                   std::streamsize(built.bytes.size()));
        if (!disk) throw std::runtime_error("cannot write " + image.string());
        if (options.map.empty()) return;
        cluster = 1 << 20;  // the files are contiguous
        for (const auto& file : options.unreadFiles) {
            const auto found = built.fileOffsets.find(file);
            if (found == built.fileOffsets.end()) throw std::runtime_error(file + " is not there");
            placesOf[file] = {dataStart + found->second};
        }
    }

    std::fstream disk(image, std::ios::binary | std::ios::in | std::ios::out);
    // Sorted by image offset, because the mapfile must list its stretches in rising order even
    // when a file's clusters are scattered.
    std::map<std::int64_t, std::int64_t> unread;  // image offset -> size
    for (const auto& [file, places] : placesOf) {
        // Splits the range at cluster borders, as neighbouring clusters of a file may lie apart in
        // the image. With 4096-byte clusters, offset 6000 and length 5000 give 2192 bytes from
        // 1904 within the second cluster, then 2808 from the start of the third.
        for (auto offset = options.unreadOffset;
             offset < options.unreadOffset + options.unreadLength;) {
            const auto index = std::size_t(offset / cluster);
            if (index >= places.size()) throw std::runtime_error(file + " is too short");
            const auto within = offset % cluster;
            const auto length =
                std::min(cluster - within, options.unreadOffset + options.unreadLength - offset);
            unread[places[index] + within] = length;
            offset += length;
        }
    }
    // What ddrescue never read holds zeros in its image.
    const std::vector<char> zeros(std::size_t(options.unreadLength), 0);
    // No piece is longer than unreadLength, so the one buffer of zeros serves them all.
    for (const auto& [at, size] : unread) {
        disk.seekp(at);
        disk.write(zeros.data(), std::streamsize(size));
    }
    disk.close();
    std::ofstream map(options.map);
    map << "# Mapfile. Created by the sample iPod writer\n"
        << "# current_pos  current_status  current_pass\n0x00000000     +               1\n"
        << "#      pos        size  status\n";
    std::int64_t at = 0;
    const auto size = diskSize;
    auto line = [&map](std::int64_t start, std::int64_t length, char status) {
        // Stretches that touch, or one at the very start, leave a gap of zero length, which gets
        // no line.
        if (length <= 0) return;
        std::ostringstream text;
        text << "0x" << std::hex << start << "  0x" << length << "  " << status << "\n";
        map << text.str();
    };
    // at is the end of what the map already covers. In a 64 MiB image with 512 bytes unread at
    // 4096, the lines are 0x0 0x1000 +, 0x1000 0x200 - and, after the loop, 0x1200 0x3ffee00 +.
    for (const auto& [start, length] : unread) {
        line(at, start - at, '+');
        line(start, length, '-');
        at = start + length;
    }
    line(at, size - at, '+');
    if (!map) throw std::runtime_error("cannot write " + options.map.string());
}

}  // namespace lumenor::sample
