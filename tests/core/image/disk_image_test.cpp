// A disk image as a volume: names found as the iPod's own file system finds them, nothing outside
// the volume reachable, and a rescue map's unread bytes failing exactly the reads that touch them.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/image/disk_image.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/sample_image.hpp"
#include "tools/sample_ipod.hpp"

namespace lumenor::image {
namespace {

using testing::TempFolder;

// Each kind of image is written from one source folder and goes through the same checks, so a
// difference between the file systems shows up as a difference in case handling and nothing else.
TEST(DiskImageVolumeTest, NamesAreFoundAsTheIPodsOwnFileSystemFindsThem) {
    TempFolder work;
    sample::writeSampleIPod(work / "volume", {.tracks = 4});
    // The variant doubles as the trace label, and caseSensitive decides whether the upper-case
    // path below has to fail.
    struct Case {
        sample::ImageKind kind;
        const char* variant;
        bool caseSensitive;
    };
    for (const auto& c : {Case{sample::ImageKind::fat32, "FAT32", false},
                          Case{sample::ImageKind::hfsplus, "HFS+", false},
                          Case{sample::ImageKind::hfsx, "HFSX", true}}) {
        SCOPED_TRACE(c.variant);
        // One path serves the three passes; the volume opened in the pass before has already gone
        // out of scope when the image is written again.
        const auto file = work / "ipod.img";
        sample::writeDiskImage(work / "volume", file, {.kind = c.kind});
        const auto volume = openImage(file);
        // This has to be an ASSERT, because the lines after it dereference the volume.
        ASSERT_TRUE(volume) << volume.error();
        EXPECT_EQ(volume->image()->variant, c.variant);
        EXPECT_TRUE(volume->open("iPod_Control/iTunes/iTunesDB"));
        // Folder and file names both differ in case from those written. FAT32 and HFS+ must still
        // open the file, while HFSX must answer ENOENT, the plain error for a missing name.
        const auto otherCase = volume->open("IPOD_CONTROL/itunes/ITUNESDB");
        EXPECT_EQ(otherCase.has_value(), !c.caseSensitive);
        if (!otherCase) {
            EXPECT_EQ(otherCase.error(), ENOENT);
        }
        // This lookup ignores case on HFSX too, where open has just refused the same spelling. The
        // empty path stands for the root.
        EXPECT_TRUE(volume->childIgnoringCase("", "IPOD_CONTROL").has_value());

        // Nothing above the root, and none of the reader's own names, is reachable.
        EXPECT_EQ(volume->open("../iPod_Control/iTunes/iTunesDB").error(), kOutsideVolume);
        // A ".." that stays below the root is resolved as usual, so the refusal above comes from
        // leaving the volume and not from the dots themselves.
        EXPECT_TRUE(volume->open("iPod_Control/../iPod_Control/iTunes/iTunesDB"));
        // A path that starts with the volume's own root is accepted as well, and the size must
        // match the source file on the host.
        EXPECT_EQ(
            volume->open(volume->root() / "iPod_Control/iTunes/iTunesDB")->status()->size,
            std::int64_t(std::filesystem::file_size(work / "volume/iPod_Control/iTunes/iTunesDB")));
        std::vector<std::string> names;
        EXPECT_EQ(volume->forEachEntry("",
                                       [&](const DeviceFolderEntry& entry) {
                                           names.push_back(entry.name);
                                           return true;
                                       }),
                  0);
        // The whole list is compared, so one extra name in the root would fail here.
        EXPECT_EQ(names, std::vector<std::string>{"iPod_Control"});
        EXPECT_TRUE(volume->isDirectory("iPod_Control/Music"));
        // Opening a folder as a folder works, and the error comes with the read, even one of no
        // bytes. The opposite mistake, a file opened as a folder, already fails at the open.
        EXPECT_EQ(volume->open("iPod_Control/Music", {.directory = true})->readAt({}, 0).error(),
                  EISDIR);
        EXPECT_EQ(volume->open("iPod_Control/iTunes/iTunesDB", {.directory = true}).error(),
                  ENOTDIR);
    }
}

TEST(DiskImageVolumeTest, ReadsStopExactlyAtTheBytesTheMapNeverRead) {
    TempFolder work;
    sample::writeSampleIPod(work / "volume", {.tracks = 4});
    const std::string database = "iPod_Control/iTunes/iTunesDB";
    for (const auto kind : {sample::ImageKind::fat32, sample::ImageKind::hfsplus}) {
        const auto file = work / "ipod.img";
        // The map written beside the image marks one KiB of the database, file offsets 1024 to
        // 2047, as unread.
        sample::writeDiskImage(work / "volume", file,
                               {.kind = kind, .unreadFiles = {database}, .map = work / "ipod.map"});
        const auto volume = openImage(file, work / "ipod.map");
        ASSERT_TRUE(volume) << volume.error();
        const auto opened = volume->open(database);
        ASSERT_TRUE(opened);
        std::vector<std::uint8_t> buffer(4096);
        EXPECT_EQ(opened->readAt(buffer, 0), 1024u);  // stops short of the unread KiB
        // A read that starts inside the gap is an error, where one that starts before it is merely
        // short.
        EXPECT_EQ(opened->readAt(buffer, 1500).error(), kNeverRead);
        // The answer is the end of the gap that holds the offset. An offset outside a gap, such as
        // 2048, comes back unchanged.
        EXPECT_EQ(opened->neverReadUntil(1500), 2048);
        EXPECT_EQ(opened->neverReadUntil(2048), 2048);
        // An error turns into 0 here and so fails the comparison.
        EXPECT_GT(opened->readAt(buffer, 2048).value_or(0), 0u);
        EXPECT_EQ(opened->neverReadBytes(), 1024);
        // Without the map, the image's zeros are read as they are.
        const auto blind = openImage(file);
        ASSERT_TRUE(blind);
        // With no map there is no gap to stop at, so the read fills the whole buffer, and its
        // first 1024 bytes are the zeros standing in the gap.
        EXPECT_EQ(blind->open(database)->readAt(buffer, 1024), 4096u);
        EXPECT_TRUE(
            std::all_of(buffer.begin(), buffer.begin() + 1024, [](auto b) { return b == 0; }));
    }
}

}  // namespace
}  // namespace lumenor::image
