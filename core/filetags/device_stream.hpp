// A TagLib stream over a file on the device: TagLib reads a media file's tags through it, so the
// read is the device file's own (no access time written where the system allows, a FIFO never
// stalls the reader) and nothing can be written back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <taglib/tiostream.h>

#include "core/io/volume.hpp"

namespace lumenor {

class DeviceTagStream : public TagLib::IOStream {
public:
    DeviceTagStream(const Volume& volume, const std::filesystem::path& path);

    TagLib::FileName name() const override { return name_.c_str(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    // Read-only: writes are ignored.
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    void truncate(long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return file_.has_value(); }
    void seek(long offset, Position p = Beginning) override;
    long tell() const override { return position_; }
    long length() override { return length_; }

private:
    std::string name_;
    std::optional<DeviceFile> file_;
    long position_ = 0;
    long length_ = 0;
};

}  // namespace lumenor
