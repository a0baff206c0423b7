// The read operations, their registry and the dispatch entry point.
#include "core/catalog/read_operation.hpp"

#include "core/catalog/nano_reader.hpp"

namespace lumenor {

// Finds the read operation that serves a profile and runs it. readBestAvailableCatalog passes the
// profile's id to the registry, which compares it with the profileID of each listed type and
// creates the one that matches. That operation checks the id once more, then hands the volume to
// the iTunesDB or the nano reader. An id that nothing serves comes back as unsupportedProfile.
template <typename Self, CatalogReader reader>
CatalogResult<IPodDeviceCatalogReadResult> CatalogReadOperation<Self, reader>::read(
    const std::filesystem::path& mountRootURL, const DeviceProfile& profile) const {
    if (profile.id != Self::profileID) {
        return tl::unexpected(IPodDeviceCatalogReadError::unsupportedProfile(profile.id));
    }
    // The template argument picks the reader, not profile.reader, and each instantiation compiles
    // just its own call.
    if constexpr (reader == CatalogReader::nano7G) {
        return readNano7GCatalog(mountRootURL, profile);
    } else {
        return readITunesDBCatalog(mountRootURL, profile);
    }
}

namespace {

// Each operand of the fold assigns found and yields true through the comma operator only when its
// id matches, so no other operation is constructed.
template <typename... Operations>
tl::expected<std::unique_ptr<IPodGenerationCatalogReadOperation>, IPodDeviceCatalogReadError>
firstServing(std::string_view profileID) {
    std::unique_ptr<IPodGenerationCatalogReadOperation> found;
    // Left to right, stopping at the first match.
    (void)((profileID == Operations::profileID ? (found = std::make_unique<Operations>(), true)
                                               : false) ||
           ...);
    if (!found) {
        return tl::unexpected(IPodDeviceCatalogReadError::unsupportedProfile(std::string(profileID)));
    }
    return found;
}

}  // namespace

tl::expected<std::unique_ptr<IPodGenerationCatalogReadOperation>, IPodDeviceCatalogReadError>
IPodGenerationCatalogReadOperationRegistry::operation(std::string_view profileID) {
    // An operation type missing from this list cannot be found by its id, even if it is declared.
    return firstServing<
        IPodA1059CatalogReadOperation, IPod5GCatalogReadOperation,
        IPodClassicA1238CatalogReadOperation, Nano2GCatalogReadOperation,
        Nano3GCatalogReadOperation, Nano4GCatalogReadOperation, Nano7GCatalogReadOperation,
        Shuffle1GCatalogReadOperation, IPod1GCatalogReadOperation, IPod2GCatalogReadOperation,
        IPod3GCatalogReadOperation, Mini1GCatalogReadOperation, Mini2GCatalogReadOperation,
        PhotoCatalogReadOperation, Nano1GCatalogReadOperation, Nano5GCatalogReadOperation,
        Shuffle2GCatalogReadOperation, Shuffle3GCatalogReadOperation,
        Shuffle4GCatalogReadOperation>(profileID);
}

CatalogResult<IPodDeviceCatalogReadResult> IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
    const std::filesystem::path& mountRootURL, const DeviceProfile& profile) {
    auto operation = IPodGenerationCatalogReadOperationRegistry::operation(profile.id);
    if (!operation) return tl::unexpected(operation.error());
    // The operation lives until this statement ends, so it outlasts the read.
    return (*operation)->read(mountRootURL, profile);
}

}  // namespace lumenor
