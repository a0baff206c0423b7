// The registry, the dispatch, and reading without writing anything to the volume.
#include "core/engine/read_operation.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"
#include "tools/builders/nano_builder.hpp"

namespace lumenor::testing {
namespace {

// Checks how a device profile's id selects a catalog reader, and how that reader finds and reads
// its database. The tests go from lookup by id, through refusal of ids that do not match, to reads
// of small libraries built in temporary folders. Expected failures are compared as whole error
// values or texts, so a changed message fails here as well. The last test brackets its reads with
// two snapshots of the volume and compares them.
TEST(ReadOperationTest, RegistryServesEveryProfileInTableOrder) {
    for (const auto& profile : DeviceProfile::supported()) {
        auto operation = IPodGenerationCatalogReadOperationRegistry::operation(profile.id);
        ASSERT_TRUE(operation) << profile.id;
        EXPECT_EQ((*operation)->servedProfileID(), profile.id);
    }
    EXPECT_EQ(Nano7GCatalogReadOperation::profileID, "apple.ipod-nano-a1446");
    // Lookup is case-sensitive: the capital A is enough to make this id unknown, and the error
    // repeats the id exactly as it was asked for.
    EXPECT_EQ(IPodGenerationCatalogReadOperationRegistry::operation("Apple.ipod-1g").error(),
              IPodDeviceCatalogReadError::unsupportedProfile("Apple.ipod-1g"));
}

TEST(ReadOperationTest, ForeignProfilesAreRefusedWithoutReading) {
    DeviceProfile unknown = DeviceProfile::supported()[0];
    unknown.id = "acme.player";
    // The folder does not exist, so an error about the profile rather than the path shows that the
    // id is checked first.
    EXPECT_EQ(IPodDeviceCatalogReadOperation::readBestAvailableCatalog("/nonexistent", unknown)
                  .error()
                  .description(),
              "No iPod catalog-read operation is registered for device profile acme.player.");
    const auto photo = *DeviceProfile::supportedProfile("apple.ipod-photo");
    // Calling an operation directly bypasses the registry, so the operation itself must refuse a
    // profile it does not serve, even a supported one.
    EXPECT_EQ(Nano7GCatalogReadOperation()
                  .read(Volume::at("/nonexistent"), photo, CatalogReadMode::strict)
                  .error(),
              IPodDeviceCatalogReadError::unsupportedProfile("apple.ipod-photo"));
}

TEST(ReadOperationTest, CatalogLocationComesFromTheGivenProfile) {
    TempFolder volume;
    writeFile(volume / "Elsewhere/db.bin", database({{.id = 4}}, {}).bytes());
    DeviceProfile custom = *DeviceProfile::supportedProfile("apple.ipod-1g");
    custom.displayName = "Changed";
    // The database exists just at this path, so a reader that looked up its own profile by id
    // would miss it. The leading and doubled slashes must still lead to Elsewhere/db.bin below the
    // volume.
    custom.catalog.relativePath = "/Elsewhere//db.bin";
    const auto result = IPod1GCatalogReadOperation().read(Volume::at(volume.path()), custom,
                                                          CatalogReadMode::strict);
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->tracks.at(0).itunesTrackID, 4);
}

// Every file and folder below root with its permissions and content.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    // The map sorts by relative path, so two snapshots compare equal whatever order the directory
    // iterator used. Times are not recorded.
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::ostringstream description;
        description << static_cast<int>(entry.status().permissions()) << ' ';
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            description << in.rdbuf();
        }
        entries[std::filesystem::relative(entry.path(), root).string()] = description.str();
    }
    return entries;
}

void makeReadOnly(const std::filesystem::path& root) {
    using std::filesystem::perms;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // Removing just the write bits leaves the tree readable. The iterator does not visit root
        // itself, which keeps its permissions.
        std::filesystem::permissions(entry.path(),
                                     perms::owner_write | perms::group_write | perms::others_write,
                                     std::filesystem::perm_options::remove);
    }
}

TEST(ReadOperationTest, ReadingChangesNothingOnTheVolume) {
    TempFolder volume;
    writeFile(volume / "iPod_Control/iTunes/iTunesDB",
              database({{.id = 1, .location = ":iPod_Control:Music:F00:A.mp3"}}, {}).bytes());
    NanoLibrarySpec nano;
    nano.items = {{.pid = 1, .title = "A", .location = "F00/A.mp3"}};
    nano.containers = {{.pid = 2, .name = "Nano", .entries = {{1, 0}}}};
    writeNanoLibrary(volume / "iPod_Control/iTunes/iTunes Library.itlp", nano);
    makeReadOnly(volume.path());
    // Taken after makeReadOnly, because the permissions are part of the snapshot and would
    // otherwise differ at the end.
    const auto before = snapshot(volume.path());
    for (const auto* id : {"apple.ipod-a1059", "apple.ipod-nano-a1446"}) {
        const auto result = IPodDeviceCatalogReadOperation::readBestAvailableCatalog(
            volume.path(), *DeviceProfile::supportedProfile(id));
        ASSERT_TRUE(result) << result.error().description();
    }
    EXPECT_EQ(snapshot(volume.path()), before);  // no -journal, -wal or -shm either
}

}  // namespace
}  // namespace lumenor::testing
