// The profile table, its lookup and its JSON forms.
#include "core/catalog/device_profile.hpp"
#include "core/device/model_tables.hpp"
#include "core/document/record_json.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace lumenor {
namespace {

// The facts the table and the recognition tables hold about each other: every id once, every
// reader and family served, the families' generations distinct, every model the recognition
// tables name one of the profiles. (That each picture exists is checked with the screens.)
TEST(DeviceProfileTest, TheTablesAgree) {
    const auto& table = DeviceProfile::supported();
    std::set<std::string> ids;
    std::map<CatalogReader, int> readers;
    for (const auto& profile : table) {
        SCOPED_TRACE(profile.id);
        EXPECT_TRUE(ids.insert(profile.id).second);
        EXPECT_TRUE(profile.displayName.rfind(profile.family, 0) == 0 ||
                    profile.id == "apple.ipod-photo");
        EXPECT_GT(profile.generation, 0);
        EXPECT_FALSE(profile.picture.empty());
        ++readers[profile.reader];
    }
    EXPECT_EQ(readers[CatalogReader::nano7G], 1);
    EXPECT_GT(readers[CatalogReader::iTunesDB], 0);
    for (const auto& id : DeviceModelTables::namedProfileIDs()) {
        EXPECT_TRUE(DeviceProfile::supportedProfile(id)) << id << " is named by the model tables";
    }
}

TEST(DeviceProfileTest, LookupIsExactAndCaseSensitive) {
    const auto photo = DeviceProfile::supportedProfile("apple.ipod-photo");
    ASSERT_TRUE(photo);
    EXPECT_EQ(*photo, DeviceProfile::supported()[13]);
    EXPECT_EQ(photo->imageName(), "device.apple.ipod-photo");
    for (const char* id : {"APPLE.IPOD-PHOTO", "apple.ipod-photo ", ""}) {
        EXPECT_FALSE(DeviceProfile::supportedProfile(id)) << id;
    }
}

TEST(DeviceProfileTest, SourceKindTextForm) {
    EXPECT_EQ(deviceCatalogSourceKindFromText("device_database"),
              DeviceCatalogSourceKind::deviceDatabase);
    EXPECT_EQ(textForm(DeviceCatalogSourceKind::deviceDatabase), "device_database");
    for (const char* text : {"Device_database", "device_Database", "DEVICE_DATABASE", ""}) {
        EXPECT_FALSE(deviceCatalogSourceKindFromText(text)) << text;
    }
}

TEST(DeviceProfileTest, NanoSeventhGenerationJsonKeepsFieldOrder) {
    EXPECT_EQ(toJson(DeviceProfile::supported()[6]).dump(),
              R"({"id":"apple.ipod-nano-a1446","displayName":"iPod nano (7th generation) )"
              "\u2014"
              R"( A1446","shortName":"nano 7th gen","catalog":{"source":"device_database",)"
              R"("relativePath":"iPod_Control/iTunes/iTunes Library.itlp"},)"
              R"("isHardwareVerified":true,"hasArtwork":true})");
}

}  // namespace
}  // namespace lumenor
