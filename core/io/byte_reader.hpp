// Records read out of borrowed bytes: the one bounds rule and the one set of decoders every format
// the core takes apart uses (the iTunesDB chunks, the artwork database, Play Counts, the pages of
// an SQLite file, MP4 boxes). A range is checked once, by subtraction, so that no stored length or
// offset can make the check itself overflow; the fields inside a checked range are then decoded
// without further checks.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace lumenor::bytes {

// Whether [offset, offset + length) lies inside size bytes. offset <= size is checked first so
// that size - offset cannot overflow.
constexpr bool fits(std::int64_t size, std::int64_t offset, std::int64_t length) {
    return offset >= 0 && length >= 0 && offset <= size && length <= size - offset;
}

// Decoders of bytes a fits() check has covered; each names its width and byte order.
inline std::uint16_t uint16LE(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t uint32LE(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t uint64LE(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(uint32LE(p)) |
           (static_cast<std::uint64_t>(uint32LE(p + 4)) << 32);
}
inline std::uint16_t uint16BE(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t uint32BE(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline std::uint64_t uint64BE(const std::uint8_t* p) {
    return (static_cast<std::uint64_t>(uint32BE(p)) << 32) | uint32BE(p + 4);
}

// Little-endian records of a borrowed image (which outlives the reader), addressed by offset.
// fits() first; the reads after it are unchecked.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }
    bool fits(std::int64_t at, std::int64_t length) const {
        return bytes::fits(size(), at, length);
    }
    std::uint8_t uint8(std::int64_t at) const { return *pointer(at); }
    std::uint64_t uint64LE(std::int64_t at) const { return bytes::uint64LE(pointer(at)); }
    // Widened without sign extension.
    std::int64_t uint32LE(std::int64_t at) const { return bytes::uint32LE(pointer(at)); }
    std::int64_t uint16LE(std::int64_t at) const { return bytes::uint16LE(pointer(at)); }
    std::int64_t int16LE(std::int64_t at) const {
        return static_cast<std::int16_t>(bytes::uint16LE(pointer(at)));
    }
    // Checked: false where the four bytes do not fit.
    bool tagIs(std::int64_t at, std::string_view tag) const {
        return tag.size() == 4 && fits(at, 4) && std::memcmp(pointer(at), tag.data(), 4) == 0;
    }
    std::span<const std::uint8_t> slice(std::int64_t at, std::int64_t length) const {
        return bytes_.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
    }

private:
    const std::uint8_t* pointer(std::int64_t at) const {
        return bytes_.data() + static_cast<std::size_t>(at);
    }
    std::span<const std::uint8_t> bytes_;
};

}  // namespace lumenor::bytes
