// The profile table, its lookup and its JSON forms.
#include "core/catalog/device_profile.hpp"
#include "core/document/record_json.hpp"

#include <gtest/gtest.h>

namespace lumenor {
namespace {

TEST(DeviceProfileTest, TableHasNineteenModelsInOrder) {
    const auto& table = DeviceProfile::supported();
    ASSERT_EQ(table.size(), 19u);
    const std::vector<std::string> ids = {
        "apple.ipod-a1059",      "apple.ipod-a1136",      "apple.ipod-classic-a1238",
        "apple.ipod-nano-a1199", "apple.ipod-nano-a1236", "apple.ipod-nano-a1285",
        "apple.ipod-nano-a1446", "apple.ipod-shuffle-1g", "apple.ipod-1g",
        "apple.ipod-2g",         "apple.ipod-3g",         "apple.ipod-mini-1g",
        "apple.ipod-mini-2g",    "apple.ipod-photo",      "apple.ipod-nano-a1137",
        "apple.ipod-nano-a1320", "apple.ipod-shuffle-2g", "apple.ipod-shuffle-3g",
        "apple.ipod-shuffle-4g"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(table[i].id, ids[i]);
        EXPECT_EQ(table[i].isHardwareVerified, i < 8) << ids[i];
        EXPECT_TRUE(table[i].hasArtwork);
        EXPECT_EQ(table[i].catalog.relativePath, i == 6 ? "iPod_Control/iTunes/iTunes Library.itlp"
                                                        : "iPod_Control/iTunes/iTunesDB");
    }
    EXPECT_EQ(table[1].displayName, "iPod (5th generation with video) \u2014 A1136");
    EXPECT_EQ(table[16].displayName, "iPod shuffle (2nd generation)");
    EXPECT_EQ(table[16].shortName, "shuffle 2nd gen");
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
