// A read-only FUSE file system for the tests: it serves a folder (a sample iPod volume) and
// behaves like a failing disk where told to.
//
//   lumenor-faulty-fs <folder> <mount-point> [fault...]
//     --eio <path>:<start>-<end>   reads touching [start, end) of the file fail with EIO (bytes
//                                  before start are still returned); given again, for more
//                                  ranges of the file
//     --short <path>:<bytes>       the file ends after that many bytes, though it lists its size
//     --fail-lookup <path>         looking up that file or folder fails with EIO
//     --vanish-after <bytes>       once that many bytes of media files (under
//                                  iPod_Control/Music) have been read, the file system unmounts
//                                  itself, as an unplugged device would vanish
//     --gate <file>                every lookup, open and listing below the root waits until
//                                  that file exists (at most a minute), as a slow disk would;
//                                  while one waits, <file>.waiting exists
//     --gate-below <path>          the gate holds only that file or folder and what is below it
//     --stall <file>               while that file exists, every call waits (the root's too,
//                                  at most a minute), as a stalled network share would; while
//                                  one waits, <file>.waiting exists. Nothing is cached then, so
//                                  each look at the file system reaches it.
//     --stall-reads <path>:<start>-<end>  with --stall, only reads touching [start, end) of the
//                                  file wait while the stall file exists, as a disk struggling
//                                  with one spot would; every other call answers
//     --log <file>                 each lookup's path is appended to the file, a line each
//     --read-log <file>            each read's path, offset and size are appended to the file,
//                                  a line each
//     --slow <path>:<start>-<end>  reads touching [start, end) of the file take a tenth of a
//                                  second each, as a disk struggling with a spot does before it
//                                  answers
//
// Paths are relative to the folder, with "/" between components. The process runs in the
// foreground and unmounts on SIGTERM or SIGINT.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Range {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

struct Faults {
    std::string root;
    std::multimap<std::string, Range> eio;
    std::map<std::string, std::int64_t> shortFiles;
    std::vector<std::string> failedLookups;
    std::int64_t vanishAfter = -1;
    std::string gate;
    std::string gateBelow;  // empty: the whole file system
    std::string stall;
    std::string log;
    std::string readLog;
    std::multimap<std::string, Range> slow;
    std::string stallReadsOf;
    Range stallReads;
    std::atomic<std::int64_t> served{0};
    std::atomic<bool> vanished{false};
};

Faults faults;

std::string relative(const char* path) {
    return path[0] == '/' ? std::string(path + 1) : path;
}
std::string real(const char* path) {
    return faults.root + path;
}

// With a gate, holds the call until the gate file exists; the file system is single-threaded,
// so one call at a time waits.
void waitAtGate(const char* path) {
    if (faults.gate.empty() || std::strcmp(path, "/") == 0) return;
    if (!faults.gateBelow.empty()) {
        const auto name = relative(path);
        if (name.rfind(faults.gateBelow, 0) != 0) return;
        if (name.size() > faults.gateBelow.size() && name[faults.gateBelow.size()] != '/') return;
    }
    const auto waiting = faults.gate + ".waiting";
    bool marked = false;
    for (int i = 0; i < 6000 && ::access(faults.gate.c_str(), F_OK) != 0; ++i) {
        if (!marked) {
            const int fd = ::open(waiting.c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd >= 0) ::close(fd);
            marked = true;
        }
        ::usleep(10'000);
    }
    if (marked) ::unlink(waiting.c_str());
}

void waitWhileStalled(bool aRead = false) {
    if (!faults.stallReadsOf.empty() && !aRead) return;
    if (faults.stall.empty() || ::access(faults.stall.c_str(), F_OK) != 0) return;
    const auto waiting = faults.stall + ".waiting";
    const int fd = ::open(waiting.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) ::close(fd);
    for (int i = 0; i < 6000 && ::access(faults.stall.c_str(), F_OK) == 0; ++i) ::usleep(10'000);
    ::unlink(waiting.c_str());
}

int getattrOp(const char* path, struct stat* info, fuse_file_info*) {
    if (!faults.log.empty()) {
        if (FILE* log = std::fopen(faults.log.c_str(), "a")) {
            std::fprintf(log, "%s\n", relative(path).c_str());
            std::fclose(log);
        }
    }
    waitWhileStalled();
    waitAtGate(path);
    const auto name = relative(path);
    for (const auto& failed : faults.failedLookups) {
        if (name == failed) return -EIO;
    }
    return ::lstat(real(path).c_str(), info) == 0 ? 0 : -errno;
}

int readdirOp(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
              fuse_readdir_flags) {
    waitWhileStalled();
    waitAtGate(path);
    DIR* folder = ::opendir(real(path).c_str());
    if (folder == nullptr) return -errno;
    while (const dirent* entry = ::readdir(folder))
        fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags{});
    ::closedir(folder);
    return 0;
}

int openOp(const char* path, fuse_file_info* info) {
    if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    waitWhileStalled();
    waitAtGate(path);
    for (const auto& failed : faults.failedLookups) {
        if (relative(path) == failed) return -EIO;
    }
    const int fd = ::open(real(path).c_str(), O_RDONLY);
    if (fd < 0) return -errno;
    info->fh = static_cast<std::uint64_t>(fd);
    // Reads reach this process one for one, so a short answer is a short read.
    info->direct_io = 1;
    return 0;
}

int readOp(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
    if (faults.vanished) return -ENODEV;
    const auto name = relative(path);
    std::int64_t end = offset + static_cast<std::int64_t>(size);
    if (!faults.readLog.empty()) {
        if (FILE* log = std::fopen(faults.readLog.c_str(), "a")) {
            std::fprintf(log, "%s %lld %zu\n", name.c_str(), static_cast<long long>(offset), size);
            std::fclose(log);
        }
    }
    if (name == faults.stallReadsOf && offset < faults.stallReads.end &&
        end > faults.stallReads.start) {
        waitWhileStalled(true);
    }
    const auto [slowFirst, slowLast] = faults.slow.equal_range(name);
    for (auto found = slowFirst; found != slowLast; ++found) {
        if (offset < found->second.end && end > found->second.start) ::usleep(100'000);
    }
    const auto [first, last] = faults.eio.equal_range(name);
    for (auto found = first; found != last; ++found) {
        const auto& bad = found->second;
        if (offset < bad.end && end > bad.start) {
            if (offset >= bad.start) return -EIO;
            end = std::min(end, bad.start);
        }
    }
    if (const auto found = faults.shortFiles.find(name); found != faults.shortFiles.end()) {
        if (offset >= found->second) return 0;
        end = std::min(end, found->second);
    }
    const bool media = name.rfind("iPod_Control/Music/", 0) == 0;
    if (media && faults.vanishAfter >= 0) {
        end = std::min(end, offset + (faults.vanishAfter - faults.served));
    }
    const auto n =
        ::pread(static_cast<int>(info->fh), buffer, static_cast<size_t>(end - offset), offset);
    if (n < 0) return -errno;
    if (media && faults.vanishAfter >= 0 && (faults.served += n) >= faults.vanishAfter) {
        faults.vanished = true;
        fuse_exit(fuse_get_context()->fuse);
    }
    return static_cast<int>(n);
}

int releaseOp(const char*, fuse_file_info* info) {
    ::close(static_cast<int>(info->fh));
    return 0;
}

bool splitPathAndValue(const std::string& text, std::string& path, std::string& value) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    path = text.substr(0, colon);
    value = text.substr(colon + 1);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: lumenor-faulty-fs <folder> <mount-point> [fault...]\n");
        return 2;
    }
    faults.root = argv[1];
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        std::string path, rest;
        if (option == "--eio" && splitPathAndValue(value, path, rest)) {
            const auto dash = rest.find('-');
            faults.eio.emplace(
                path, Range{std::stoll(rest.substr(0, dash)), std::stoll(rest.substr(dash + 1))});
        } else if (option == "--slow" && splitPathAndValue(value, path, rest)) {
            const auto dash = rest.find('-');
            faults.slow.emplace(
                path, Range{std::stoll(rest.substr(0, dash)), std::stoll(rest.substr(dash + 1))});
        } else if (option == "--stall-reads" && splitPathAndValue(value, path, rest)) {
            const auto dash = rest.find('-');
            faults.stallReadsOf = path;
            faults.stallReads = {std::stoll(rest.substr(0, dash)),
                                 std::stoll(rest.substr(dash + 1))};
        } else if (option == "--short" && splitPathAndValue(value, path, rest)) {
            faults.shortFiles[path] = std::stoll(rest);
        } else if (option == "--fail-lookup") {
            faults.failedLookups.push_back(value);
        } else if (option == "--vanish-after") {
            faults.vanishAfter = std::stoll(value);
        } else if (option == "--gate") {
            faults.gate = value;
        } else if (option == "--gate-below") {
            faults.gateBelow = value;
        } else if (option == "--stall") {
            faults.stall = value;
        } else if (option == "--log") {
            faults.log = value;
        } else if (option == "--read-log") {
            faults.readLog = value;
        } else {
            std::fprintf(stderr, "lumenor-faulty-fs: unknown fault %s\n", option.c_str());
            return 2;
        }
    }
    fuse_operations operations{};
    operations.getattr = getattrOp;
    operations.readdir = readdirOp;
    operations.open = openOp;
    operations.read = readOp;
    operations.release = releaseOp;
    std::string options = "ro,fsname=faulty";
    if (!faults.stall.empty()) options += ",attr_timeout=0,entry_timeout=0,negative_timeout=0";
    std::vector<char*> arguments = {argv[0],
                                    argv[2],
                                    const_cast<char*>("-f"),
                                    const_cast<char*>("-s"),
                                    const_cast<char*>("-o"),
                                    options.data()};
    return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &operations, nullptr);
}
