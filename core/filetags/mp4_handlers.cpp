// The MP4 box walks behind mp4Layout.
#include "core/filetags/mp4_handlers.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

#include "core/io/byte_reader.hpp"
#include "core/io/volume.hpp"

namespace lumenor {
namespace {

constexpr std::uint64_t kLargestMoov = std::uint64_t{64} << 20;

using bytes::uint32BE;
using bytes::uint64BE;

struct Box {
    std::string_view type;
    std::span<const std::uint8_t> payload;
};

// Calls onBox for each box of a payload, in order; stops at the first box that does not fit.
template <typename OnBox>
void forEachBox(std::span<const std::uint8_t> bytes, OnBox onBox) {
    std::size_t at = 0;
    while (bytes.size() - at >= 8) {
        std::uint64_t size = uint32BE(bytes.data() + at);
        std::size_t header = 8;
        if (size == 1) {
            if (bytes.size() - at < 16) return;
            size = uint64BE(bytes.data() + at + 8);
            header = 16;
        } else if (size == 0) {
            size = bytes.size() - at;  // to the end of the parent
        }
        if (size < header || size > bytes.size() - at) return;
        const std::string_view type(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
        onBox(Box{type, bytes.subspan(at + header, static_cast<std::size_t>(size) - header)});
        at += static_cast<std::size_t>(size);
    }
}

}  // namespace

std::vector<std::string> mp4TrackHandlers(std::span<const std::uint8_t> moovPayload) {
    std::vector<std::string> handlers;
    forEachBox(moovPayload, [&](const Box& trak) {
        if (trak.type != "trak") return;
        forEachBox(trak.payload, [&](const Box& mdia) {
            if (mdia.type != "mdia") return;
            forEachBox(mdia.payload, [&](const Box& hdlr) {
                // version and flags (4), pre-defined (4), then the handler type.
                if (hdlr.type != "hdlr" || hdlr.payload.size() < 12) return;
                handlers.emplace_back(reinterpret_cast<const char*>(hdlr.payload.data() + 8), 4);
            });
        });
    });
    return handlers;
}

std::optional<std::int64_t> mp4MovieDurationMs(std::span<const std::uint8_t> moovPayload) {
    std::optional<std::int64_t> duration;
    forEachBox(moovPayload, [&](const Box& mvhd) {
        if (mvhd.type != "mvhd" || duration || mvhd.payload.empty()) return;
        const auto* p = mvhd.payload.data();
        // Version 1 has 64-bit times: creation, modification, then the time scale and duration.
        const bool wide = p[0] == 1;
        if (mvhd.payload.size() < (wide ? 32u : 20u)) return;
        const std::uint64_t scale = wide ? uint32BE(p + 20) : uint32BE(p + 12);
        const std::uint64_t units = wide ? uint64BE(p + 24) : uint32BE(p + 16);
        if (scale == 0 || units > (std::uint64_t{1} << 52)) return;
        duration = static_cast<std::int64_t>(units * 1000 / scale);
    });
    return duration;
}

MP4Layout mp4Layout(const Volume& volume, const std::filesystem::path& path) {
    const auto file = volume.open(path, {.nonBlocking = true});
    if (!file) return {};
    // Exactly count bytes at offset, or nothing.
    auto readExactly = [&file](std::uint8_t* into, std::size_t count, std::uint64_t at) {
        const auto n = file->readFully(std::span(into, count), static_cast<std::int64_t>(at));
        return n && *n == count;
    };
    std::uint64_t offset = 0;
    // A file has a handful of top-level boxes; the bound keeps a crafted one from looping long.
    for (int boxes = 0; boxes < 64; ++boxes) {
        std::uint8_t header[16];
        if (!readExactly(header, 8, offset)) return {};
        std::uint64_t size = uint32BE(header);
        std::uint64_t headerLength = 8;
        if (size == 1) {
            if (!readExactly(header + 8, 8, offset + 8)) return {};
            size = uint64BE(header + 8);
            headerLength = 16;
        }
        if (size < headerLength) return {};  // 0 (to the end of the file) ends the walk too
        if (std::string_view(reinterpret_cast<const char*>(header + 4), 4) == "moov") {
            const auto length = size - headerLength;
            if (length > kLargestMoov) return {};
            std::vector<std::uint8_t> moov(static_cast<std::size_t>(length));
            if (!readExactly(moov.data(), moov.size(), offset + headerLength)) return {};
            const auto handlers = mp4TrackHandlers(moov);
            return {std::find(handlers.begin(), handlers.end(), "vide") != handlers.end(),
                    mp4MovieDurationMs(moov)};
        }
        offset += size;
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return {};
    }
    return {};
}

}  // namespace lumenor
