// The compressed database form: the root mhbd header stays as it is, the marker at +12 reads 2,
// and everything after the header is one DEFLATE stream (raw, or with a zlib wrapper as devices
// write it). expandIfCompressed turns such a file back into an ordinary iTunesDB image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tl/expected.hpp>

#include "core/catalog/catalog_model.hpp"
#include "core/itunesdb/byte_buffer.hpp"

namespace lumenor {

// std::nullopt when the bytes are not a compressed database and stand as they are; otherwise the
// expanded image (the same header followed by the expanded body). Fails with
// compressedPayloadInvalid. The input is borrowed for the call only.
[[nodiscard]] tl::expected<std::optional<ByteBuffer>, IPodDeviceCatalogReadError>
expandIfCompressed(std::span<const std::uint8_t> bytes);

// For reading a damaged database: like expandIfCompressed, but a body that turns invalid part
// way keeps what was expanded before the fault (cutShort says so). It still fails when the
// header itself cannot be read or the body would expand past any real database's size.
struct PartialExpansion {
    ByteBuffer image;
    bool cutShort = false;
};
[[nodiscard]] tl::expected<std::optional<PartialExpansion>, IPodDeviceCatalogReadError>
expandWhatCanBeExpanded(std::span<const std::uint8_t> bytes);

}  // namespace lumenor
