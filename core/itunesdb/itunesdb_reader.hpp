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
#include "core/io/volume.hpp"
#include "core/itunesdb/byte_buffer.hpp"
#include "core/itunesdb/track_metadata.hpp"

namespace lumenor {

// Reads profile.catalog.relativePath under the volume root. When that file is missing or empty
// and an "iTunesCDB" stands beside it, that file is read instead (devices that keep a compressed
// database leave the plain name empty or absent); catalogArtifactPath names the file read.
[[nodiscard]] CatalogResult<IPodDeviceCatalogReadResult> readITunesDBCatalog(
    const Volume& volume, const DeviceProfile& profile);

// The whole file, read only: missingCatalogArtifact when it does not exist (or vanishes while
// read), catalogArtifactReadFailed with the system's message for any other failure. Bytes a disk
// image's rescue map says were never read fail the read, or with keepNeverRead read as zeros.
[[nodiscard]] CatalogResult<ByteBuffer> loadCatalogArtifact(const Volume& volume,
                                                            const std::filesystem::path& location,
                                                            bool keepNeverRead = false);

[[nodiscard]] CatalogResult<IPodDeviceCatalogReadResult> buildITunesDBCatalog(
    std::span<const std::uint8_t> bytes, const std::string& artifactPath);

// The same read, except that declared track or playlist counts that disagree with what the
// sections hold are accepted: the result then carries a damage report of the declared and read
// track counts instead of the read failing.
[[nodiscard]] CatalogResult<IPodDeviceCatalogReadResult> buildITunesDBCatalogAcceptingCounts(
    std::span<const std::uint8_t> bytes, const std::string& artifactPath);

// The catalog tracks of the track records, one per id in order; when two records share an id, the
// first one's fields serve both. The records' texts are moved out when every id is unique.
[[nodiscard]] std::vector<IPodDeviceCatalogTrack> catalogTracks(
    const std::vector<std::int64_t>& ids, std::vector<ITunesDBTrackPromotedMetadata>& metadata);

// The two database files an iTunesDB profile may have, in the order a read takes them: the
// profile's file, or the "iTunesCDB" beside it when the profile's file is missing or empty (devices
// that keep a compressed database leave the plain name so) and that one is a file; other is the
// remaining one of the two.
struct ITunesDBFiles {
    std::filesystem::path first, other;
};
[[nodiscard]] ITunesDBFiles iTunesDBFiles(const Volume& volume, const DeviceProfile& profile);

// The size of a regular file on the volume; 0 for anything else, or when it cannot be looked up.
[[nodiscard]] std::uintmax_t regularFileSize(const Volume& volume,
                                             const std::filesystem::path& location);

// The device's name as its master playlist's title holds it, trimmed; absent when empty.
[[nodiscard]] std::optional<std::string> deviceNameOfPlaylists(
    const std::vector<IPodDeviceCatalogPlaylist>& playlists);

}  // namespace lumenor
