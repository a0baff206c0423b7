// A whole disk (or a disk image) read as raw bytes, for imaging it: opened read-only and never
// written, read past the page cache where the device allows it (a failing sector is then asked of
// the disk itself, each time, and a read of it is not widened to the cache's pages). Errors are
// errno values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include <tl/expected.hpp>

namespace lumenor {

class DiskReader {
public:
    // The disk or image at path.
    [[nodiscard]] static tl::expected<DiskReader, int> open(const std::filesystem::path& path);
    // A descriptor opened read-only elsewhere (by the system's disk service, for one who may not
    // open the device itself), owned from now on; name is what messages call it.
    [[nodiscard]] static tl::expected<DiskReader, int> adopt(int fd,
                                                             const std::filesystem::path& name);

    DiskReader(DiskReader&&) noexcept = default;
    DiskReader& operator=(DiskReader&&) noexcept = default;
    ~DiskReader();

    const std::filesystem::path& name() const { return name_; }
    std::int64_t size() const { return size_; }
    // The disk's logical sector: what a read of one bad spot costs at least (512 for a file).
    std::int64_t sectorSize() const { return sectorSize_; }
    bool isBlockDevice() const { return blockDevice_; }
    bool readsDirectly() const { return directFd_ >= 0; }
    // The device and inode of what is read, for telling where an output would land.
    std::uint64_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }

    // Reads [offset, offset + length) into: the count (short only at the disk's end), or -errno
    // for the first part that failed. A read is made in one request, so that a failure belongs to
    // the range asked for.
    std::int64_t read(std::int64_t offset, std::uint8_t* into, std::size_t length) const;

private:
    DiskReader() = default;
    [[nodiscard]] static tl::expected<DiskReader, int> describe(DiskReader reader);

    struct Descriptor {
        int fd = -1;
        Descriptor() = default;
        explicit Descriptor(int value) : fd(value) {}
        Descriptor(Descriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
        Descriptor& operator=(Descriptor&& other) noexcept;
        ~Descriptor();
    };
    std::filesystem::path name_;
    Descriptor fd_, direct_;
    int directFd_ = -1;
    std::int64_t size_ = 0, sectorSize_ = 512;
    bool blockDevice_ = false;
    std::uint64_t device_ = 0, inode_ = 0;
    // One aligned buffer for direct reads, grown as needed (reads are made one at a time).
    struct FreeAligned {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    mutable std::unique_ptr<std::uint8_t, FreeAligned> buffer_;
    mutable std::size_t bufferSize_ = 0;
};

}  // namespace lumenor
