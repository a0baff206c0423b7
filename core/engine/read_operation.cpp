// The read operations, their registry and the dispatch entry point.
#include "core/engine/read_operation.hpp"

#include "core/image/disk_image.hpp"

#include "core/catalog/locations.hpp"
#include "core/filetags/file_tag_catalog.hpp"
#include "core/history/play_counts.hpp"
#include "core/itunesdb/damaged_reader.hpp"
#include "core/itunesdb/itunesdb_reader.hpp"
#include "core/itunesdb/on_the_go.hpp"
#include "core/nano/nano_reader.hpp"

namespace lumenor {

// Reads in two stages: one reader builds the catalog from the database, then the files kept beside
// the database are applied to that result. An error from the reader skips the second stage and is
// returned as it came.
template <typename Self, CatalogReader reader>
CatalogResult<IPodDeviceCatalogReadResult> CatalogReadOperation<Self, reader>::read(
    const Volume& volume, const DeviceProfile& profile, CatalogReadMode mode) const {
    if (profile.id != Self::profileID) {
        return tl::unexpected(IPodDeviceCatalogReadError::unsupportedProfile(profile.id));
    }
    // Returns before the second stage, so a catalog built from tags gets neither the play counts
    // nor the on-the-go playlists.
    if (mode == CatalogReadMode::fromFiles) return readCatalogFromFileTags(volume);
    const bool damaged = mode == CatalogReadMode::damaged;
    // The reader is a template argument, so each operation type compiles one branch alone. The
    // nano reader takes damaged as a flag, while the iTunesDB has a separate reader for it.
    auto read = [&] {
        if constexpr (reader == CatalogReader::nano7G) {
            return readNano7GCatalog(volume, profile, damaged);
        } else {
            return damaged ? readDamagedITunesDBCatalog(volume, profile)
                           : readITunesDBCatalog(volume, profile);
        }
    }();
    // The plays since the last sync lie in a file of their own beside either database, and so
    // do the playlists made on the device.
    if (read) history::applyPlayCounts(*read, volume);
    if (read) {
        if constexpr (reader == CatalogReader::nano7G) {
            // The file's presence adds a note and nothing more: the read still succeeds and its
            // playlists are unchanged.
            if (!onTheGoFiles(volume).empty()) {
                read->notes.push_back(
                    "The iTunes folder holds an OTGPlaylistInfo file, which a nano of the 7th "
                    "generation does not use; it was not read.");
            }
        } else {
            addOnTheGoPlaylists(*read, volume);
        }
    }
    return read;
}

tl::expected<std::unique_ptr<IPodGenerationCatalogReadOperation>, IPodDeviceCatalogReadError>
IPodGenerationCatalogReadOperationRegistry::operation(std::string_view profileID) {
    // In table order, stopping at the first match.
#define LUMENOR_SERVING(Name, id, displayName, shortName, reader, verified, family, generation, \
                        picture)                                                                \
    if (profileID == Name##CatalogReadOperation::profileID) {                                   \
        return std::make_unique<Name##CatalogReadOperation>();                                  \
    }
    // Each table row expands to one if with its own return, so a row named Nano7G constructs
    // Nano7GCatalogReadOperation. An id that matches no row runs past them all to the error below.
    LUMENOR_DEVICE_PROFILES(LUMENOR_SERVING)
#undef LUMENOR_SERVING
    return tl::unexpected(IPodDeviceCatalogReadError::unsupportedProfile(std::string(profileID)));
}

CatalogResult<IPodDeviceCatalogReadResult> IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
    const Volume& volume, const DeviceProfile& profile, CatalogReadMode mode) {
    // The operation is owned here and destroyed on return, which is fine because the result is
    // handed back by value and operations keep no state.
    auto operation = IPodGenerationCatalogReadOperationRegistry::operation(profile.id);
    if (!operation) return tl::unexpected(operation.error());
    return (*operation)->read(volume, profile, mode);
}

}  // namespace lumenor

namespace lumenor {

CatalogResult<IPodDeviceCatalogReadResult> IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
    const std::filesystem::path& mountRoot, const DeviceProfile& profile, CatalogReadMode mode) {
    // The location is standardized before it is opened, and the overload above then does the rest,
    // so both entry points choose the operation in the same way.
    return readBestAvailableCatalog(image::openSource(standardizedLocation(mountRoot)), profile,
                                    mode);
}

}  // namespace lumenor
