// The profile table and its JSON forms.
#include "core/catalog/device_profile.hpp"

namespace lumenor {
namespace {

constexpr std::string_view kITunesDB = "iPod_Control/iTunes/iTunesDB";
constexpr std::string_view kNanoLibrary = "iPod_Control/iTunes/iTunes Library.itlp";

DeviceProfile row(std::string_view id, std::string_view displayName, std::string_view shortName,
                  std::string_view relativePath, bool verified) {
    return DeviceProfile{
        .id = std::string(id),
        .displayName = std::string(displayName),
        .shortName = std::string(shortName),
        .catalog = {.source = DeviceCatalogSourceKind::deviceDatabase,
                    .relativePath = std::string(relativePath)},
        .isHardwareVerified = verified,
        .hasArtwork = true,
    };
}

}  // namespace

std::string_view textForm(DeviceCatalogSourceKind) { return "device_database"; }

std::optional<DeviceCatalogSourceKind> deviceCatalogSourceKindFromText(std::string_view text) {
    if (text == "device_database") return DeviceCatalogSourceKind::deviceDatabase;
    return std::nullopt;
}

std::string DeviceProfile::imageName() const { return "device." + id; }

const std::vector<DeviceProfile>& DeviceProfile::supported() {
    // A function-local static: built once, thread-safely, on first use.
    static const std::vector<DeviceProfile> table = {
        row("apple.ipod-a1059", "iPod (4th generation) \u2014 A1059", "4th gen", kITunesDB, true),
        row("apple.ipod-a1136", "iPod (5th generation with video) \u2014 A1136", "5th gen",
            kITunesDB, true),
        row("apple.ipod-classic-a1238", "iPod classic (7th generation) \u2014 A1238", "classic",
            kITunesDB, true),
        row("apple.ipod-nano-a1199", "iPod nano (2nd generation) \u2014 A1199", "nano 2nd gen",
            kITunesDB, true),
        row("apple.ipod-nano-a1236", "iPod nano (3rd generation) \u2014 A1236", "nano 3rd gen",
            kITunesDB, true),
        row("apple.ipod-nano-a1285", "iPod nano (4th generation) \u2014 A1285", "nano 4th gen",
            kITunesDB, true),
        row("apple.ipod-nano-a1446", "iPod nano (7th generation) \u2014 A1446", "nano 7th gen",
            kNanoLibrary, true),
        row("apple.ipod-shuffle-1g", "iPod shuffle (1st generation)", "shuffle 1st gen",
            kITunesDB, true),
        row("apple.ipod-1g", "iPod (1st generation)", "1st gen", kITunesDB, false),
        row("apple.ipod-2g", "iPod (2nd generation)", "2nd gen", kITunesDB, false),
        row("apple.ipod-3g", "iPod (3rd generation)", "3rd gen", kITunesDB, false),
        row("apple.ipod-mini-1g", "iPod mini (1st generation)", "mini 1st gen", kITunesDB, false),
        row("apple.ipod-mini-2g", "iPod mini (2nd generation)", "mini 2nd gen", kITunesDB, false),
        row("apple.ipod-photo", "iPod photo (4th generation)", "photo", kITunesDB, false),
        row("apple.ipod-nano-a1137", "iPod nano (1st generation) \u2014 A1137", "nano 1st gen",
            kITunesDB, false),
        row("apple.ipod-nano-a1320", "iPod nano (5th generation) \u2014 A1320", "nano 5th gen",
            kITunesDB, false),
        row("apple.ipod-shuffle-2g", "iPod shuffle (2nd generation)", "shuffle 2nd gen",
            kITunesDB, false),
        row("apple.ipod-shuffle-3g", "iPod shuffle (3rd generation)", "shuffle 3rd gen",
            kITunesDB, false),
        row("apple.ipod-shuffle-4g", "iPod shuffle (4th generation)", "shuffle 4th gen",
            kITunesDB, false),
    };
    return table;
}

std::optional<DeviceProfile> DeviceProfile::supportedProfile(std::string_view id) {
    for (const auto& profile : supported()) {
        if (profile.id == id) return profile;
    }
    return std::nullopt;
}

nlohmann::ordered_json toJson(DeviceCatalogSourceKind kind) { return std::string(textForm(kind)); }

nlohmann::ordered_json toJson(const DeviceCatalogDeclaration& declaration) {
    nlohmann::ordered_json json;
    json["source"] = toJson(declaration.source);
    json["relativePath"] = declaration.relativePath;
    return json;
}

nlohmann::ordered_json toJson(const DeviceProfile& profile) {
    nlohmann::ordered_json json;
    json["id"] = profile.id;
    json["displayName"] = profile.displayName;
    json["shortName"] = profile.shortName;
    json["catalog"] = toJson(profile.catalog);
    json["isHardwareVerified"] = profile.isHardwareVerified;
    json["hasArtwork"] = profile.hasArtwork;
    return json;
}

}  // namespace lumenor
