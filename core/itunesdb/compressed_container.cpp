// Expansion of compressed databases on zlib's streaming inflate.
#include "core/itunesdb/compressed_container.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <zlib.h>

namespace lumenor {
namespace {

constexpr std::size_t kOutputChunk = 65'536;
// The largest real databases expand about 30 times; a body that expands beyond 400 times the
// file's size, or beyond 1 GiB, is refused before it takes more memory.
constexpr std::size_t kMaxExpansionRatio = 400;
constexpr std::size_t kMaxImage = std::size_t{1} << 30;
constexpr const char* kTooLarge =
    "iTunesCDB zlib payload expands beyond the size of any real database.";

std::size_t expansionLimit(std::size_t fileSize, std::size_t headerLength) {
    const auto byRatio =
        fileSize > kMaxImage / kMaxExpansionRatio ? kMaxImage : fileSize * kMaxExpansionRatio;
    return std::max(std::min(byRatio, kMaxImage), headerLength);
}

tl::unexpected<IPodDeviceCatalogReadError> invalid(const char* message) {
    return tl::unexpected(IPodDeviceCatalogReadError::compressedPayloadInvalid(message));
}

tl::expected<std::uint32_t, IPodDeviceCatalogReadError> fieldAt(std::span<const std::uint8_t> b,
                                                                std::size_t offset) {
    if (offset > b.size() || b.size() - offset < 4)
        return invalid("iTunesCDB header is truncated.");
    return static_cast<std::uint32_t>(b[offset]) |
           (static_cast<std::uint32_t>(b[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(b[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(b[offset + 3]) << 24);
}

// An RFC 1950 header: deflate method, a window of at most 32 KiB, no preset dictionary, and the
// check bits that make the first two bytes a multiple of 31.
bool beginsWithZlibHeader(std::span<const std::uint8_t> body) {
    if (body.size() < 2) return false;
    const unsigned cmf = body[0];
    const unsigned flg = body[1];
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (flg & 0x20) == 0 && (cmf * 256 + flg) % 31 == 0;
}

struct InflateEnd {
    void operator()(z_stream* stream) const {
        inflateEnd(stream);
        delete stream;
    }
};

// With keepPartial, a body that turns invalid part way keeps what was expanded before the
// fault and sets cutShort instead of failing.
tl::expected<void, IPodDeviceCatalogReadError> inflateBody(std::span<const std::uint8_t> body,
                                                           ByteBuffer& out, bool keepPartial,
                                                           bool& cutShort) {
    std::unique_ptr<z_stream, InflateEnd> stream;
    {
        auto fresh = std::make_unique<z_stream>();
        // A zlib-wrapped body has its header parsed and its checksum verified; any other body is
        // taken as raw DEFLATE from its first byte.
        const int windowBits = beginsWithZlibHeader(body) ? MAX_WBITS : -MAX_WBITS;
        if (inflateInit2(fresh.get(), windowBits) != Z_OK) {
            return invalid("Could not initialize zlib decoder.");
        }
        stream.reset(fresh.release());
    }
    std::vector<std::uint8_t> buffer(kOutputChunk);
    // zlib counts input in uInt; feed the body in pieces that fit.
    std::size_t consumed = 0;
    while (true) {
        if (stream->avail_in == 0 && consumed < body.size()) {
            const std::size_t piece = std::min<std::size_t>(body.size() - consumed, 1U << 30);
            stream->next_in = const_cast<Bytef*>(body.data() + consumed);
            stream->avail_in = static_cast<uInt>(piece);
            consumed += piece;
        }
        stream->next_out = buffer.data();
        stream->avail_out = static_cast<uInt>(buffer.size());
        const int status = inflate(stream.get(), Z_NO_FLUSH);
        // Z_BUF_ERROR means no progress was possible: with a fresh output buffer that is a body
        // that ended before its final block, so the loop ends there instead of spinning.
        if (status != Z_OK && status != Z_STREAM_END) {
            if (!keepPartial) return invalid("iTunesCDB zlib payload is invalid.");
            // What the stream produced before the fault is still good data.
            const std::size_t produced = buffer.size() - stream->avail_out;
            cutShort = true;
            if (produced <= out.capacity() - out.size()) {
                (void)out.append(std::span(buffer.data(), produced));
            }
            return {};
        }
        const std::size_t produced = buffer.size() - stream->avail_out;
        // The buffer's capacity is the expansion limit.
        if (produced > out.capacity() - out.size()) return invalid(kTooLarge);
        if (!out.append(std::span(buffer.data(), produced))) {
            return invalid("iTunesCDB zlib payload is invalid.");
        }
        if (status == Z_STREAM_END) return {};
    }
}

}  // namespace

namespace {

tl::expected<std::optional<ByteBuffer>, IPodDeviceCatalogReadError> expand(
    std::span<const std::uint8_t> bytes, bool keepPartial, bool& cutShort) {
    using Unchanged = std::optional<ByteBuffer>;
    if (bytes.size() < 16) return Unchanged{};
    if (!(bytes[0] == 'm' && bytes[1] == 'h' && bytes[2] == 'b' && bytes[3] == 'd')) {
        return Unchanged{};
    }
    auto headerLength = fieldAt(bytes, 4);
    if (!headerLength) return tl::unexpected(headerLength.error());
    auto marker = fieldAt(bytes, 12);
    if (!marker) return tl::unexpected(marker.error());
    if (*marker != 2) return Unchanged{};
    if (bytes.size() < *headerLength) return invalid("iTunesCDB header exceeds file length.");

    const auto body = bytes.subspan(*headerLength);
    auto image = ByteBuffer::withCapacity(expansionLimit(bytes.size(), *headerLength));
    if (!image.append(bytes.first(*headerLength))) {
        return invalid("Could not initialize zlib decoder.");
    }
    if (!body.empty()) {
        if (auto expanded = inflateBody(body, image, keepPartial, cutShort); !expanded) {
            return tl::unexpected(expanded.error());
        }
    }
    // Devices store the compressed file's length at +8; the expanded image must declare its own
    // length there or the structure probe would stop at the compressed size.
    if (image.size() >= 12 && image.size() <= UINT32_MAX) {
        auto storedTotal = fieldAt(bytes, 8);
        if (storedTotal && *storedTotal < image.size()) {
            const auto total = static_cast<std::uint32_t>(image.size());
            for (std::size_t i = 0; i < 4; ++i) {
                image.data()[8 + i] = static_cast<std::uint8_t>(total >> (8 * i));
            }
        }
    }
    return Unchanged{std::move(image)};
}

}  // namespace

tl::expected<std::optional<ByteBuffer>, IPodDeviceCatalogReadError> expandIfCompressed(
    std::span<const std::uint8_t> bytes) {
    bool cutShort = false;
    return expand(bytes, /*keepPartial=*/false, cutShort);
}

tl::expected<std::optional<PartialExpansion>, IPodDeviceCatalogReadError> expandWhatCanBeExpanded(
    std::span<const std::uint8_t> bytes) {
    bool cutShort = false;
    auto expanded = expand(bytes, /*keepPartial=*/true, cutShort);
    if (!expanded) return tl::unexpected(expanded.error());
    if (!*expanded) return std::optional<PartialExpansion>{};
    return std::optional<PartialExpansion>{PartialExpansion{std::move(**expanded), cutShort}};
}

}  // namespace lumenor
