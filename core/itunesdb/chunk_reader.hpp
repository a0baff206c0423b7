// Bounds-checked primitives over an iTunesDB byte buffer, and the one error type of the format
// analysis. Every walker reads the buffer only through these (or directly after one requireRange
// that covers the bytes), so no stored value can make a walker read outside the buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <tl/expected.hpp>

#include "core/io/byte_reader.hpp"

namespace lumenor {

// A borrowed, immutable database image; the caller keeps it alive for the whole analysis.
using ByteView = std::span<const std::uint8_t>;

// A structural fault of an iTunesDB. Offsets are absolute buffer offsets; "available" counts the
// bytes from the offset to the end of the region the chunk had to fit in.
struct ITunesDBFormatProbeError {
    struct FileTooSmall {
        std::int64_t actual, minimum;
        bool operator==(const FileTooSmall&) const = default;
    };
    struct InvalidRootChunkType {
        std::string found;
        bool operator==(const InvalidRootChunkType&) const = default;
    };
    struct InvalidTopLevelChunkType {
        std::int64_t index;
        std::string found;
        bool operator==(const InvalidTopLevelChunkType&) const = default;
    };
    struct InvalidChunkLayout {
        std::string chunkType;
        std::int64_t offset, headerLength, totalLength;
        bool operator==(const InvalidChunkLayout&) const = default;
    };
    struct ChunkExceedsAvailableBytes {
        std::string chunkType;
        std::int64_t offset, declaredLength, availableBytes;
        bool operator==(const ChunkExceedsAvailableBytes&) const = default;
    };
    struct TruncatedTopLevelSection {
        std::int64_t index, offset, rootTotalLength;
        bool operator==(const TruncatedTopLevelSection&) const = default;
    };
    struct TruncatedNestedChunk {
        std::int64_t sectionIndex, datasetTypeRaw, offset, availableBytes, minimumBytes;
        bool operator==(const TruncatedNestedChunk&) const = default;
    };
    struct InvalidNestedChunkType {
        std::int64_t sectionIndex, datasetTypeRaw;
        std::string expected, found;
        bool operator==(const InvalidNestedChunkType&) const = default;
    };
    struct InvalidNestedChunkLayout {
        std::int64_t sectionIndex, datasetTypeRaw;
        std::string chunkType;
        std::int64_t offset, headerLength, availableBytes;
        bool operator==(const InvalidNestedChunkLayout&) const = default;
    };
    struct TruncatedNestedChildChunk {
        std::int64_t sectionIndex, datasetTypeRaw, offset, availableBytes, minimumBytes;
        bool operator==(const TruncatedNestedChildChunk&) const = default;
    };
    struct InvalidNestedChildChunkType {
        std::int64_t sectionIndex, datasetTypeRaw;
        std::string expected, found;
        bool operator==(const InvalidNestedChildChunkType&) const = default;
    };
    struct InvalidNestedChildChunkLayout {
        std::int64_t sectionIndex, datasetTypeRaw;
        std::string chunkType;
        std::int64_t offset, headerLength, totalLength, availableBytes;
        bool operator==(const InvalidNestedChildChunkLayout&) const = default;
    };
    struct MhiaMhodChildStreamMisaligned {
        std::int64_t sectionIndex, datasetTypeRaw, streamStartOffset, streamEndOffset, cursorOffset;
        bool operator==(const MhiaMhodChildStreamMisaligned&) const = default;
    };
    struct ByteRangeOutOfBounds {
        std::int64_t offset, length, availableBytes;
        bool operator==(const ByteRangeOutOfBounds&) const = default;
    };

    using Case =
        std::variant<FileTooSmall, InvalidRootChunkType, InvalidTopLevelChunkType,
                     InvalidChunkLayout, ChunkExceedsAvailableBytes, TruncatedTopLevelSection,
                     TruncatedNestedChunk, InvalidNestedChunkType, InvalidNestedChunkLayout,
                     TruncatedNestedChildChunk, InvalidNestedChildChunkType,
                     InvalidNestedChildChunkLayout, MhiaMhodChildStreamMisaligned,
                     ByteRangeOutOfBounds>;
    Case value;

    bool operator==(const ITunesDBFormatProbeError&) const = default;

    // The sentence the user reads; integers in plain decimal, ending with a full stop.
    std::string description() const;
};

template <typename T>
using ProbeResult = tl::expected<T, ITunesDBFormatProbeError>;

namespace chunk {
[[gnu::cold]] tl::unexpected<ITunesDBFormatProbeError> outOfBounds(std::int64_t offset,
                                                                   std::int64_t length,
                                                                   std::int64_t size);
}  // namespace chunk

// Succeeds when 0 <= offset, 0 <= length and offset + length <= buffer size.
[[nodiscard]] inline ProbeResult<void> requireRange(ByteView buffer, std::int64_t offset,
                                                    std::int64_t length) {
    const auto size = static_cast<std::int64_t>(buffer.size());
    if (!bytes::fits(size, offset, length)) return chunk::outOfBounds(offset, length, size);
    return {};
}
// The unsigned little-endian 32-bit value at offset, widened without sign extension.
[[nodiscard]] ProbeResult<std::int64_t> readUInt32LE(ByteView buffer, std::int64_t offset);
// The four bytes at offset decoded as UTF-8, invalid sequences as U+FFFD; never fails on content.
[[nodiscard]] ProbeResult<std::string> readChunkTag(ByteView buffer, std::int64_t offset);

namespace chunk {

// Unchecked helpers for walkers that have already covered the bytes with requireRange.
inline std::int64_t u32At(ByteView buffer, std::int64_t offset) {
    return bytes::uint32LE(buffer.data() + offset);
}

inline bool tagIs(ByteView buffer, std::int64_t offset, std::string_view tag) {
    const auto* p = buffer.data() + offset;
    return p[0] == static_cast<std::uint8_t>(tag[0]) && p[1] == static_cast<std::uint8_t>(tag[1]) &&
           p[2] == static_cast<std::uint8_t>(tag[2]) && p[3] == static_cast<std::uint8_t>(tag[3]);
}

// The tag text as readChunkTag gives it; the bytes must be in range.
std::string tagText(ByteView buffer, std::int64_t offset);

}  // namespace chunk
}  // namespace lumenor
