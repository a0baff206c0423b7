// The profile table.
#include "core/catalog/device_profile.hpp"

#include "core/catalog/device_profile_table.hpp"

namespace lumenor {
namespace {

constexpr std::string_view kITunesDB = "iPod_Control/iTunes/iTunesDB";
constexpr std::string_view kNanoLibrary = "iPod_Control/iTunes/iTunes Library.itlp";

// Builds one table entry. The database path follows from the reader alone: nano7G gets the library
// folder, any other reader the iTunesDB file. Source and hasArtwork are the same for each row.
DeviceProfile row(std::string_view id, std::string_view displayName, std::string_view shortName,
                  CatalogReader reader, bool verified, std::string_view family, int generation,
                  std::string_view picture) {
    const auto relativePath = reader == CatalogReader::nano7G ? kNanoLibrary : kITunesDB;
    return DeviceProfile{
        .id = std::string(id),
        .displayName = std::string(displayName),
        .shortName = std::string(shortName),
        .catalog = {.source = DeviceCatalogSourceKind::deviceDatabase,
                    .relativePath = std::string(relativePath)},
        .isHardwareVerified = verified,
        .hasArtwork = true,
        .reader = reader,
        .family = std::string(family),
        .generation = generation,
        .picture = std::string(picture),
    };
}

}  // namespace

// The argument is ignored while there is one kind; a second needs its own text here and in
// deviceCatalogSourceKindFromText, which reverses this.
std::string_view textForm(DeviceCatalogSourceKind) {
    return "device_database";
}

// The match is exact, case included; other text gives nullopt.
std::optional<DeviceCatalogSourceKind> deviceCatalogSourceKindFromText(std::string_view text) {
    if (text == "device_database") return DeviceCatalogSourceKind::deviceDatabase;
    return std::nullopt;
}

std::string DeviceProfile::imageName() const {
    return "device." + id;
}

const std::vector<DeviceProfile>& DeviceProfile::supported() {
    // A function-local static: built once, thread-safely, on first use.
#define LUMENOR_PROFILE_ROW(Name, id, displayName, shortName, reader, verified, family, \
                            generation, picture)                                        \
    row(id, displayName, shortName, CatalogReader::reader, verified, family, generation, picture),
    // Each row expands to a row(...) call with a trailing comma, which the initializer list
    // accepts after the last one too. The macro's Name argument is not used here.
    static const std::vector<DeviceProfile> table = {LUMENOR_DEVICE_PROFILES(LUMENOR_PROFILE_ROW)};
#undef LUMENOR_PROFILE_ROW
    return table;
}

// Returns a copy of the first row with this id, so a later duplicate would never be found.
std::optional<DeviceProfile> DeviceProfile::supportedProfile(std::string_view id) {
    for (const auto& profile : supported()) {
        if (profile.id == id) return profile;
    }
    return std::nullopt;
}

// The table's order decides which profile stands for a reader, so moving rows can change the
// result. The reference stays valid because the static table is never altered.
const DeviceProfile& DeviceProfile::firstReading(CatalogReader reader) {
    const auto& table = supported();
    for (const auto& profile : table) {
        if (profile.reader == reader) return profile;
    }
    return table.front();  // every reader serves at least one row of the table
}

}  // namespace lumenor
