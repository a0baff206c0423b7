// A small ext4 image on a loop device for the tests that need a real block-device file system.
#pragma once

#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace lumenor::testing {

// A file attached to a loop device (losetup's options first, then the file) for as long as the
// object lives; device() is empty, and whyNot() says why, when it could not be attached.
class AttachedLoop {
public:
    explicit AttachedLoop(std::vector<std::string> args) {
        args.insert(args.begin(), {"--find", "--show"});
        const auto attached = runProcess("/usr/sbin/losetup", args);
        if (attached.status == 0) device_ = attached.out.substr(0, attached.out.find('\n'));
        if (device_.empty()) whyNot_ = "no loop device here: " + attached.err;
    }
    ~AttachedLoop() {
        if (!device_.empty()) runProcess("/usr/sbin/losetup", {"-d", device_});
    }
    AttachedLoop(const AttachedLoop&) = delete;
    AttachedLoop& operator=(const AttachedLoop&) = delete;
    const std::string& device() const { return device_; }
    const std::string& whyNot() const { return whyNot_; }

private:
    std::string device_, whyNot_;
};

// A small ext4 image on a loop device, mounted where asked, undone when the object goes. Needs
// root (or the rights to loop devices and mounts); ready() says whether it could be made, and
// why not.
class LoopVolume {
public:
    LoopVolume() {
        const auto image = images_ / "ipod.img";
        if (shell("truncate -s 32M '" + image.string() + "' && mkfs.ext4 -q -F '" + image.string() +
                  "'") != 0) {
            whyNot_ = "mkfs.ext4 is not available here";
            return;
        }
        const auto loop = runProcess("/usr/sbin/losetup", {"--find", "--show", image.string()});
        device_ = loop.out.substr(0, loop.out.find('\n'));
        if (loop.status != 0 || device_.empty()) whyNot_ = "loop devices are not available here";
    }
    ~LoopVolume() {
        for (auto point = points_.rbegin(); point != points_.rend(); ++point)
            ::umount2(point->c_str(), MNT_DETACH);
        if (!device_.empty()) shell("losetup -d '" + device_ + "'");
        if (!second_.empty()) shell("losetup -d '" + second_ + "'");
    }
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;

    bool ready() const { return whyNot_.empty(); }
    const std::string& whyNot() const { return whyNot_; }
    // Mounts the image at point with the mount flags given; false (with whyNot) when it cannot.
    bool mountAt(const std::filesystem::path& point, unsigned long flags = 0) {
        std::filesystem::create_directories(point);
        if (::mount(device_.c_str(), point.c_str(), "ext4", flags, nullptr) != 0) {
            whyNot_ = "the loop device cannot be mounted here";
            return false;
        }
        points_.push_back(point);
        return true;
    }
    // The same image attached to a second loop device and mounted at point: two devices, one
    // file system, as a disk image attached twice would be.
    bool mountSecondDeviceAt(const std::filesystem::path& point) {
        const auto loop =
            runProcess("/usr/sbin/losetup", {"--find", "--show", (images_ / "ipod.img").string()});
        second_ = loop.out.substr(0, loop.out.find('\n'));
        std::filesystem::create_directories(point);
        if (loop.status != 0 || second_.empty() ||
            ::mount(second_.c_str(), point.c_str(), "ext4", 0, nullptr) != 0) {
            whyNot_ = "a second loop device cannot be mounted here";
            return false;
        }
        points_.push_back(point);
        return true;
    }
    static int shell(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str());
    }

private:
    TempFolder images_;
    std::string device_, second_;
    std::string whyNot_;
    std::vector<std::filesystem::path> points_;
};

}  // namespace lumenor::testing
