// The reader of the 7th-generation nano, whose catalog is a folder of SQLite databases:
// "Locations.itdb" says where each item's file lies, "Library.itdb" holds the tracks, the
// playlists and the version. It produces the same catalog model as the iTunesDB reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/catalog/catalog_model.hpp"
#include "core/catalog/device_profile.hpp"
#include "core/io/volume.hpp"

namespace lumenor {

// Reads private copies of the volume's databases; nothing on the volume is created or changed.
// With damaged, each database is checked page by page and read table by table, keeping what
// reads: tracks whose place a damaged Locations.itdb lost are marked locationUnknown, and the
// result's damage says what was passed over.
[[nodiscard]] CatalogResult<IPodDeviceCatalogReadResult> readNano7GCatalog(
    const Volume& volume, const DeviceProfile& profile, bool damaged = false);

// readLocations and readLibrary open a database the reader owns (a private copy, see
// private_copy.hpp), which SQLite may bring up to date; never a file on the device.

// Item id to "/"-separated file path relative to the volume root.
[[nodiscard]] CatalogResult<std::unordered_map<std::int64_t, std::string>> readLocations(
    const std::filesystem::path& locationsDatabase);

struct NanoLibrary {
    std::int64_t databaseVersion = 0;
    std::vector<IPodDeviceCatalogTrack> tracks;
    std::vector<IPodDeviceCatalogPlaylist> playlists;
    std::optional<std::string> deviceDisplayName;
};

[[nodiscard]] CatalogResult<NanoLibrary> readLibrary(
    const std::filesystem::path& libraryDatabase,
    const std::unordered_map<std::int64_t, std::string>& locations);

// Library.itdb's tables as the device lays them out ("CREATE TABLE ..."), by which recovery
// recognises their rows when the file's first page is gone.
[[nodiscard]] std::span<const std::string_view> libraryTableShapes();

}  // namespace lumenor
