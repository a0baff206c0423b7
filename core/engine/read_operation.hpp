// Per-model read operations, the registry that picks one by profile id, and the single entry
// point callers use. Eighteen models read the iTunesDB; the 7th-generation nano reads SQLite.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/catalog/catalog_model.hpp"
#include "core/catalog/device_profile.hpp"
#include "core/catalog/device_profile_table.hpp"
#include "core/io/volume.hpp"

namespace lumenor {

// A stateless per-model reader. Each concrete type owns one profile id (its static profileID).
class IPodGenerationCatalogReadOperation {
public:
    virtual ~IPodGenerationCatalogReadOperation() = default;
    // The id of the one profile this operation's type serves.
    virtual std::string_view servedProfileID() const = 0;
    // unsupportedProfile, without touching the volume, for a profile that is not its own.
    [[nodiscard]] virtual CatalogResult<IPodDeviceCatalogReadResult> read(
        const Volume& volume, const DeviceProfile& profile, CatalogReadMode mode) const = 0;
};

template <typename Self, CatalogReader reader>
class CatalogReadOperation : public IPodGenerationCatalogReadOperation {
public:
    std::string_view servedProfileID() const override { return Self::profileID; }
    [[nodiscard]] CatalogResult<IPodDeviceCatalogReadResult> read(
        const Volume& volume, const DeviceProfile& profile, CatalogReadMode mode) const override;
};

// One operation type per row of the profile table, e.g. Nano7GCatalogReadOperation.
#define LUMENOR_READ_OPERATION(Name, id, displayName, shortName, reader, verified, family, \
                               generation, picture)                                        \
    struct Name##CatalogReadOperation final                                                \
        : CatalogReadOperation<Name##CatalogReadOperation, CatalogReader::reader> {        \
        static constexpr std::string_view profileID = id;                                  \
    };

LUMENOR_DEVICE_PROFILES(LUMENOR_READ_OPERATION)

#undef LUMENOR_READ_OPERATION

// Maps a profile id to a fresh operation of the type that serves it, comparing the nineteen ids
// in table order, exactly (case-sensitive).
struct IPodGenerationCatalogReadOperationRegistry {
    [[nodiscard]] static tl::expected<std::unique_ptr<IPodGenerationCatalogReadOperation>,
                                      IPodDeviceCatalogReadError>
    operation(std::string_view profileID);
};

struct IPodDeviceCatalogReadOperation {
    IPodGenerationCatalogReadOperationRegistry registry;

    // Finds the profile's operation and runs it on the calling thread; errors pass unchanged.
    // damaged reads what can be read of a damaged database; fromFiles builds the catalog from
    // the tags of the media files under iPod_Control/Music instead of the database.
    [[nodiscard]] static CatalogResult<IPodDeviceCatalogReadResult> readBestAvailableCatalog(
        const Volume& volume, const DeviceProfile& profile,
        CatalogReadMode mode = CatalogReadMode::strict);
    // The same on the volume at mountRoot, opened for the read.
    [[nodiscard]] static CatalogResult<IPodDeviceCatalogReadResult> readBestAvailableCatalog(
        const std::filesystem::path& mountRoot, const DeviceProfile& profile,
        CatalogReadMode mode = CatalogReadMode::strict);
};

}  // namespace lumenor
