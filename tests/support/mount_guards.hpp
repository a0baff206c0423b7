// What a test that mounts volumes leaves behind it, undone when the guard goes away: a folder it
// made (removed with all in it) and a mount (detached lazily, unless the test unmounted it).
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <system_error>

namespace lumenor::testing {

struct RemovedAtEnd {
    std::filesystem::path folder;
    ~RemovedAtEnd() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

struct UnmountedAtEnd {
    std::filesystem::path point;
    bool done = false;
    ~UnmountedAtEnd() {
        if (!done) ::umount2(point.c_str(), MNT_DETACH);
    }
};

}  // namespace lumenor::testing
