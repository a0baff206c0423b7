// The TagLib stream over a device file.
#include "core/filetags/device_stream.hpp"

#include <algorithm>
#include <span>

namespace lumenor {

// On a failed open, a failed status or anything but a regular file, file_ stays empty and length_
// stays 0. isOpen then says false and readBlock gives empty blocks.
DeviceTagStream::DeviceTagStream(const Volume& volume, const std::filesystem::path& path)
    : name_(path.string()) {
    auto opened = volume.open(path, {.nonBlocking = true});
    if (!opened) return;
    const auto status = opened->status();
    if (!status || !status->regular) return;
    length_ = static_cast<long>(status->size);
    file_.emplace(std::move(*opened));
}

TagLib::ByteVector DeviceTagStream::readBlock(unsigned long length) {
    if (!file_ || position_ >= length_) return {};
    // The check above keeps this difference positive. With length_ 1000 and position_ 900, a
    // request for 1024 bytes is cut to 100.
    const auto wanted = static_cast<unsigned int>(
        std::min<unsigned long>(length, static_cast<unsigned long>(length_ - position_)));
    TagLib::ByteVector block(wanted, '\0');
    const auto read = file_->readFully(
        std::span(reinterpret_cast<std::uint8_t*>(block.data()), wanted), position_);
    // A read that fails reads as the end of the file: TagLib then finds the tags incomplete.
    const auto count = read ? static_cast<unsigned int>(*read) : 0u;
    block.resize(count);
    position_ += static_cast<long>(count);
    return block;
}

void DeviceTagStream::seek(long offset, Position p) {
    switch (p) {
        case Beginning:
            position_ = offset;
            break;
        case Current:
            position_ += offset;
            break;
        case End:
            // Offsets from the end are normally negative: -128 in a file of 1000 bytes gives 872.
            position_ = length_ + offset;
            break;
    }
    // A position past the end is kept, and readBlock answers it with an empty block.
    position_ = std::max(position_, 0L);
}

}  // namespace lumenor
