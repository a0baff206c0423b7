// Per-model read operations, the registry that picks one by profile id, and the single entry
// point callers use. Eighteen models read the iTunesDB; the 7th-generation nano reads SQLite.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/catalog/catalog_model.hpp"
#include "core/catalog/device_profile.hpp"
#include "core/catalog/itunesdb_reader.hpp"

namespace lumenor {

// A stateless per-model reader. Each concrete type owns one profile id (its static profileID).
class IPodGenerationCatalogReadOperation {
public:
    virtual ~IPodGenerationCatalogReadOperation() = default;
    // The id of the one profile this operation's type serves.
    virtual std::string_view servedProfileID() const = 0;
    // unsupportedProfile, without touching the volume, for a profile that is not its own.
    [[nodiscard]] virtual CatalogResult<IPodDeviceCatalogReadResult> read(
        const std::filesystem::path& mountRootURL, const DeviceProfile& profile) const = 0;
};

enum class CatalogReader { iTunesDB, nano7G };

template <typename Self, CatalogReader reader>
class CatalogReadOperation : public IPodGenerationCatalogReadOperation {
public:
    std::string_view servedProfileID() const override { return Self::profileID; }
    [[nodiscard]] CatalogResult<IPodDeviceCatalogReadResult> read(
        const std::filesystem::path& mountRootURL, const DeviceProfile& profile) const override;
};

#define LUMENOR_READ_OPERATION(Name, id, kind)                             \
    struct Name final : CatalogReadOperation<Name, CatalogReader::kind> { \
        static constexpr std::string_view profileID = id;                 \
    }

LUMENOR_READ_OPERATION(IPodA1059CatalogReadOperation, "apple.ipod-a1059", iTunesDB);
LUMENOR_READ_OPERATION(IPod5GCatalogReadOperation, "apple.ipod-a1136", iTunesDB);
LUMENOR_READ_OPERATION(IPodClassicA1238CatalogReadOperation, "apple.ipod-classic-a1238", iTunesDB);
LUMENOR_READ_OPERATION(Nano2GCatalogReadOperation, "apple.ipod-nano-a1199", iTunesDB);
LUMENOR_READ_OPERATION(Nano3GCatalogReadOperation, "apple.ipod-nano-a1236", iTunesDB);
LUMENOR_READ_OPERATION(Nano4GCatalogReadOperation, "apple.ipod-nano-a1285", iTunesDB);
LUMENOR_READ_OPERATION(Nano7GCatalogReadOperation, "apple.ipod-nano-a1446", nano7G);
LUMENOR_READ_OPERATION(Shuffle1GCatalogReadOperation, "apple.ipod-shuffle-1g", iTunesDB);
LUMENOR_READ_OPERATION(IPod1GCatalogReadOperation, "apple.ipod-1g", iTunesDB);
LUMENOR_READ_OPERATION(IPod2GCatalogReadOperation, "apple.ipod-2g", iTunesDB);
LUMENOR_READ_OPERATION(IPod3GCatalogReadOperation, "apple.ipod-3g", iTunesDB);
LUMENOR_READ_OPERATION(Mini1GCatalogReadOperation, "apple.ipod-mini-1g", iTunesDB);
LUMENOR_READ_OPERATION(Mini2GCatalogReadOperation, "apple.ipod-mini-2g", iTunesDB);
LUMENOR_READ_OPERATION(PhotoCatalogReadOperation, "apple.ipod-photo", iTunesDB);
LUMENOR_READ_OPERATION(Nano1GCatalogReadOperation, "apple.ipod-nano-a1137", iTunesDB);
LUMENOR_READ_OPERATION(Nano5GCatalogReadOperation, "apple.ipod-nano-a1320", iTunesDB);
LUMENOR_READ_OPERATION(Shuffle2GCatalogReadOperation, "apple.ipod-shuffle-2g", iTunesDB);
LUMENOR_READ_OPERATION(Shuffle3GCatalogReadOperation, "apple.ipod-shuffle-3g", iTunesDB);
LUMENOR_READ_OPERATION(Shuffle4GCatalogReadOperation, "apple.ipod-shuffle-4g", iTunesDB);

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
    [[nodiscard]] static CatalogResult<IPodDeviceCatalogReadResult> readBestAvailableCatalog(
        const std::filesystem::path& mountRootURL, const DeviceProfile& profile);
};

}  // namespace lumenor
