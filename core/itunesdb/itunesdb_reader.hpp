// The reader behind every model whose catalog is the binary iTunesDB: it loads the file whole,
// expands a compressed body, has the format analysis validate and take it apart, refuses
// mismatched declared counts, and assembles the catalog model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/catalog/catalog_model.hpp"
#include "core/catalog/device_profile.hpp"
#include "core/catalog/locations.hpp"
#include "core/itunesdb/byte_buffer.hpp"

namespace lumenor {

// Reads profile.catalog.relativePath under the volume root. When that file is missing or empty
// and an "iTunesCDB" stands beside it, that file is read instead (devices that keep a compressed
// database leave the plain name empty or absent); catalogArtifactPath names the file read.
[[nodiscard]] CatalogResult<IPodDeviceCatalogReadResult> readITunesDBCatalog(
    const std::filesystem::path& mountRootURL, const DeviceProfile& profile);

// The whole file, read only: missingCatalogArtifact when it does not exist (or vanishes while
// read), catalogArtifactReadFailed with the system's message for any other failure.
[[nodiscard]] CatalogResult<ByteBuffer> loadCatalogArtifact(
    const std::filesystem::path& location);

[[nodiscard]] CatalogResult<IPodDeviceCatalogReadResult> buildITunesDBCatalog(
    std::span<const std::uint8_t> bytes, const std::string& artifactPath);

// The same read, except that declared track or playlist counts that disagree with what the
// sections hold are accepted: the result then carries a damage report of the declared and read
// track counts instead of the read failing.
[[nodiscard]] CatalogResult<IPodDeviceCatalogReadResult> buildITunesDBCatalogAcceptingCounts(
    std::span<const std::uint8_t> bytes, const std::string& artifactPath);

// The device's name as its master playlist's title holds it, trimmed; absent when empty.
[[nodiscard]] std::optional<std::string> deviceNameOfPlaylists(
    const std::vector<IPodDeviceCatalogPlaylist>& playlists);

}  // namespace lumenor
