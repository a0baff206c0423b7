// Reading what can be read of a damaged iTunesDB. The strict reader stops at the first structural
// fault; this one keeps every track record whose own chunk and string objects check out, passes
// over a record that does not by looking for the next track-record header inside the same
// section, skips a section it cannot walk, and keeps the playlist items whose track was read.
// Every region it passes over is reported. It reads only inside the image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/catalog/catalog_model.hpp"
#include "core/catalog/device_profile.hpp"
#include "core/io/volume.hpp"

namespace lumenor {

// The strict read when it succeeds (no damage reported, the result exactly the strict one), or
// when only its declared counts disagree with the contents (reported as damage); otherwise what
// the tolerant walk finds, with its damage report. Fails only when nothing of
// the image can be walked at all (no root and no section header anywhere) or a compressed body
// cannot be expanded from its first byte.
[[nodiscard]] CatalogResult<IPodDeviceCatalogReadResult> buildDamagedITunesDBCatalog(
    std::span<const std::uint8_t> bytes, const std::string& artifactPath);

// The damaged-mode read of a volume: the profile's database file and, when one is damaged, the
// other of the iTunesDB/iTunesCDB pair beside it; whichever gives more tracks is used, and its
// damage report names the other.
[[nodiscard]] CatalogResult<IPodDeviceCatalogReadResult> readDamagedITunesDBCatalog(
    const Volume& volume, const DeviceProfile& profile);

}  // namespace lumenor
