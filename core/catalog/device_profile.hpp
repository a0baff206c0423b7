// The supported iPod models and where each keeps its catalog on the mounted volume.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenor {

// The kinds of catalog a profile can declare; there is exactly one.
enum class DeviceCatalogSourceKind { deviceDatabase };

std::string_view textForm(DeviceCatalogSourceKind kind);
// Accepts exactly "device_database" (case-sensitive).
std::optional<DeviceCatalogSourceKind> deviceCatalogSourceKindFromText(std::string_view text);

// The reader a profile's catalog needs: the binary iTunesDB family, or the nano's SQLite library.
enum class CatalogReader { iTunesDB, nano7G };

// Where a profile's catalog lives: a "/"-separated path relative to the volume root.
struct DeviceCatalogDeclaration {
    DeviceCatalogSourceKind source = DeviceCatalogSourceKind::deviceDatabase;
    std::string relativePath;

    bool operator==(const DeviceCatalogDeclaration&) const = default;
};

// One supported model. The table of supported models is a program constant built once, on first
// use, and shared read-only by every thread.
struct DeviceProfile {
    std::string id;
    std::string displayName;
    std::string shortName;
    DeviceCatalogDeclaration catalog;
    bool isHardwareVerified = false;
    bool hasArtwork = false;
    CatalogReader reader = CatalogReader::iTunesDB;
    // The product line it is listed under ("iPod nano"), its generation there, and the file name
    // of its picture among the application's images.
    std::string family;
    int generation = 0;
    std::string picture;

    bool operator==(const DeviceProfile&) const = default;

    // The name of the model's picture among the application's images: "device." + id.
    std::string imageName() const;

    // The nineteen supported models, in their fixed order.
    static const std::vector<DeviceProfile>& supported();
    // The first supported profile whose id equals the text exactly.
    static std::optional<DeviceProfile> supportedProfile(std::string_view id);
    // The first supported profile whose catalog needs the reader.
    static const DeviceProfile& firstReading(CatalogReader reader);
};

}  // namespace lumenor
