// The FUSE file system of faulty_fs.cpp mounted over a folder for as long as the object lives.
// The executable's path comes from the test's LUMENOR_FAULTY_FS_PATH.
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace lumenor::testing {

inline std::uint64_t deviceOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_dev) : 0;
}

#ifdef LUMENOR_FAULTY_FS_PATH
class FaultyMount {
public:
    FaultyMount(const std::filesystem::path& folder, const std::filesystem::path& mountPoint,
                const std::vector<std::string>& faults)
        : mountPoint_(mountPoint) {
        std::filesystem::create_directories(mountPoint);
        const auto before = deviceOf(mountPoint);
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<std::string> args = {LUMENOR_FAULTY_FS_PATH, folder.string(),
                                             mountPoint.string()};
            args.insert(args.end(), faults.begin(), faults.end());
            std::vector<char*> argv;
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Waits for the mount to appear (the root's device changes) for as long as the file
        // system runs: one that gives up says why, and only a file system that neither mounts
        // nor ends within a minute is given up on (a test then fails, it never skips).
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!mounted_ && pid_ > 0) {
            if (deviceOf(mountPoint) != before) {
                mounted_ = true;
                break;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                whyNot_ = "the FUSE file system ended without mounting (status " +
                          std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
                pid_ = -1;
                break;
            }
            if (std::chrono::steady_clock::now() > giveUp) {
                whyNot_ = "the FUSE file system neither mounted nor ended within a minute";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid_ < 0 && whyNot_.empty()) whyNot_ = "the FUSE file system could not be started";
    }
    ~FaultyMount() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }
    FaultyMount(const FaultyMount&) = delete;
    FaultyMount& operator=(const FaultyMount&) = delete;
    bool mounted() const { return mounted_; }
    // Why it did not mount; empty once mounted.
    const std::string& whyNot() const { return whyNot_; }

private:
    std::filesystem::path mountPoint_;
    pid_t pid_ = -1;
    bool mounted_ = false;
    std::string whyNot_;
};
#endif

}  // namespace lumenor::testing
