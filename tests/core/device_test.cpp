// Recognising a mounted iPod: the identity files, the evidence order, the mount table, the USB
// id behind a block device, and whole volumes.
#include <gtest/gtest.h>

#include <fstream>

#include "core/device/detection.hpp"
#include "core/device/model_tables.hpp"
#include "core/device/mounts.hpp"
#include "core/device/sysinfo.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"

namespace lumenor::testing {
namespace {

// Feeds hand-written identity files, evidence records, mount tables and /sys trees to the device
// recognition code and compares what comes back. The earlier tests take one layer at a time: text
// parsed into key and value maps, evidence weighed by detectModel, mount lines read, and a USB id
// or whole disk found from a device number. The last test lays out volumes on disk and runs the
// layers together through detectMountedIPods and detectIPodAt. Every call that reads a mount table
// is given its path inside a TempFolder, so the machine's own mounts play no part.
void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the next line of a test
    // can read the file. Opening it truncates, which lets a test write the same path again to
    // change the scene, and binary mode keeps line ends as given.
    std::ofstream(path, std::ios::binary) << text;
}

// Wraps the body in the header and the top-level dictionary. The body goes in unchanged, so it
// must hold whole key and value pairs with its own XML escapes, such as &amp; for an ampersand.
std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD "
           "PLIST "
           "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist "
           "version=\"1.0\">\n"
           "<dict>\n" +
           body + "</dict>\n</plist>\n";
}

TEST(SysInfoTest, KeysAndValues) {
    // The input mixes a CRLF line end, padding on both sides of a value, and plain lines. None of
    // the surrounding whitespace may reach the values, since the model number is later matched as
    // text.
    const auto values = parseSysInfo(
        "BoardHwName: iPod Q98\r\nModelNumStr:   MA147 \n"
        "FirewireGuid: 0x000A27001C2D3E4F\nno colon here\n: empty key\n");
    ASSERT_TRUE(values) << values.error();
    EXPECT_EQ(values->at("ModelNumStr"), "MA147");
    EXPECT_EQ(values->at("FirewireGuid"), "0x000A27001C2D3E4F");
    EXPECT_EQ(values->at("BoardHwName"), "iPod Q98");
    // Five lines go in. The one without a colon and the one with nothing before its colon are
    // skipped without failing the parse, which leaves three.
    EXPECT_EQ(values->size(), 3u);
}

TEST(SysInfoTest, BadFilesGiveAReason) {
    struct Row {
        std::string text;
        const char* reason;
    };
    // The explicit length in the third row carries the text past its embedded zero: 18 characters
    // of a good line, the \0, the \x01, and the literal's own terminator make 21. The good line
    // does not save the file; a control byte anywhere in it is enough to refuse the whole.
    const Row rows[] = {
        {"", "SysInfo is empty"},
        {" \n\t\n", "SysInfo is empty"},
        {std::string("ModelNumStr: MA147\0\x01", 21), "SysInfo is not text"},
        {"ModelNumStr: \xFF\xFE", "SysInfo is not UTF-8 text"},
        {"just some words\nand more", "SysInfo holds no \"Key: value\" line"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        const auto values = parseSysInfo(row.text);
        ASSERT_FALSE(values);
        EXPECT_EQ(values.error(), row.reason);
    }
    // A huge file is read only as far as the cap.
    std::string huge = "ModelNumStr: MA147\n" + std::string(kSysInfoReadCap * 2, 'x');
    // The first line lies well inside the cap, so its value survives the cut, and the run of x has
    // no colon and is skipped. An oversized SysInfoExtended, by contrast, is refused whole.
    EXPECT_EQ(parseSysInfo(huge)->at("ModelNumStr"), "MA147");
}

TEST(SysInfoExtendedTest, TopLevelValues) {
    // Nested has its own SerialNumber, and After comes behind both containers. The parser
    // therefore has to step over a nested dictionary or array as one unit: reading into it would
    // overwrite the outer serial number, and stopping at it would lose After.
    const auto values = parseSysInfoExtended(
        plist("<key>SerialNumber</key><string>8K7TXL&amp;X</string>\n"
              "<key>FamilyID</key>\n<integer>6</integer>\n"
              "<key>SQLiteDB</key><true/>\n"
              "<key>Nested</key><dict><key>SerialNumber</key><string>inner</string></dict>\n"
              "<!-- a comment --><key>Empty</key><string/>\n"
              "<key>List</key><array><string>a</string></array>\n"
              "<key>After</key><string>&#x41;&#66;</string>\n"));
    ASSERT_TRUE(values) << values.error();
    EXPECT_EQ(values->at("SerialNumber"), "8K7TXL&X");
    EXPECT_EQ(values->at("FamilyID"), "6");
    // The true element has no text of its own, so its name becomes the value.
    EXPECT_EQ(values->at("SQLiteDB"), "true");
    // A self-closing string is a key with an empty value, which differs from a key that is absent;
    // at() would throw if it had been dropped.
    EXPECT_EQ(values->at("Empty"), "");
    // Both numeric forms are decoded: hexadecimal 41 is 65, the letter A, and decimal 66 is B.
    EXPECT_EQ(values->at("After"), "AB");
    EXPECT_FALSE(values->contains("Nested"));
    EXPECT_FALSE(values->contains("List"));
}

TEST(SysInfoExtendedTest, BadFilesGiveAReason) {
    struct Row {
        std::string text;
        const char* reason;
    };
    // In the row with the zero byte, 7 characters of opening tag, the zero and 8 of closing tag
    // make the length 16. The last row is a single byte over the cap, so it pins the exact limit:
    // the file is refused for its size before its lack of a dictionary is reported.
    const Row rows[] = {
        {"", "SysInfoExtended has no property list dictionary"},
        {"<plist><array/></plist>", "SysInfoExtended has no property list dictionary"},
        {"<plist><dict><key>A</key", "SysInfoExtended is not XML"},
        {"<plist><dict><key>A<string>x</string></dict></plist>",
         "SysInfoExtended has a malformed key"},
        {"<plist><dict><key>A</key><string>x</dict></plist>",
         "SysInfoExtended has a malformed value"},
        {std::string("<plist>\0</plist>", 16), "SysInfoExtended is not text"},
        {std::string(kSysInfoReadCap + 1, ' '), "SysInfoExtended is larger than any real one"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        const auto values = parseSysInfoExtended(row.text);
        ASSERT_FALSE(values);
        EXPECT_EQ(values.error(), row.reason);
    }
}

// The rows fix the ranking: serial number first, then the SysInfo model number, then the USB
// product id, then the catalog files. The strongest source that is present picks the model, and a
// weaker one that disagrees adds a note but never changes the choice.
TEST(DetectionTest, EvidenceOrder) {
    struct Row {
        const char* name;
        DeviceEvidence evidence;
        std::optional<std::string> profileID;
        // Can be set while profileID is empty: MA623 is recognised by its model number, yet
        // belongs to a device without a profile.
        std::optional<std::string> decidedBy;
        std::optional<DetectionConfidence> confidence;
        std::vector<std::string> notes;
    };
    using C = DetectionConfidence;
    const std::string classic = "apple.ipod-classic-a1238";
    // Only a serial number reaches certain; a model number or USB id alone gives likely, and
    // catalog files alone give guessed. A contradiction costs one step: serial 8K1234Y5N with
    // model MA147 drops from certain to likely, and model MC027 with USB id 0x1267 drops from
    // likely to guessed. Fields a row does not name keep their defaults, meaning that evidence was
    // not found.
    const Row rows[] = {
        {"serial number alone",
         {.serialNumber = "8K1234Y5N"},
         classic,
         "serial number",
         C::certain,
         {}},
        {"serial and model number agree",
         {.serialNumber = "8k1234y5n", .modelNumber = "MB147"},
         classic,
         "serial number",
         C::certain,
         {}},
        {"serial and model number disagree",
         {.serialNumber = "8K1234Y5N", .modelNumber = "MA147"},
         classic,
         "serial number",
         C::likely,
         {"SysInfo model number says iPod 5th generation (video)"}},
        {"model number with its letter",
         {.modelNumber = "MA147"},
         "apple.ipod-a1136",
         "SysInfo model number",
         C::likely,
         {}},
        {"model number as written",
         {.modelNumber = "A147"},
         "apple.ipod-a1136",
         "SysInfo model number",
         C::likely,
         {}},
        {"four-digit model number",
         {.modelNumber = "M9282"},
         "apple.ipod-a1059",
         "SysInfo model number",
         C::likely,
         {}},
        {"unknown order number",
         {.modelNumber = "MZ999"},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {"unknown SysInfo model number MZ999"}},
        {"nano 7th generation known only by its USB id",
         {.usbProductID = "0x1267", .hasNanoLibrary = true},
         "apple.ipod-nano-a1446",
         "USB product id",
         C::likely,
         {}},
        {"SysInfo says nano 5th generation beside a nano library",
         {.modelNumber = "MC027", .hasITunesDB = true, .hasNanoLibrary = true},
         "apple.ipod-nano-a1320",
         "SysInfo model number",
         C::likely,
         {}},
        {"model number and USB id disagree",
         {.modelNumber = "MC027", .usbProductID = "0x1267"},
         "apple.ipod-nano-a1320",
         "SysInfo model number",
         C::guessed,
         {"USB product id says iPod nano 7th generation"}},
        {"catalog files only",
         {.hasNanoLibrary = true},
         "apple.ipod-nano-a1446",
         "catalog files",
         C::guessed,
         {}},
        {"a database alone names nothing",
         {.hasITunesDB = true},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {}},
        {"a model read by another's profile, unverified",
         {.modelNumber = "MC525"},
         "apple.ipod-nano-a1446",
         "SysInfo model number",
         C::likely,
         {"iPod nano 6th generation (touch screen) is read as the iPod nano (7th generation) "
          "\u2014 "
          "A1446, whose library it shares; reading this model is not hardware-verified"}},
        {"the same by its USB id",
         {.usbProductID = "0x1266"},
         "apple.ipod-nano-a1446",
         "USB product id",
         C::likely,
         {"iPod nano 6th generation (touch screen) is read as the iPod nano (7th generation) "
          "\u2014 "
          "A1446, whose library it shares; reading this model is not hardware-verified"}},
        {"a model this tool does not read",
         {.modelNumber = "MA623"},
         std::nullopt,
         "SysInfo model number",
         std::nullopt,
         {"iPod touch 1st generation is not a model this tool reads"}},
        {"unreadable files are noted",
         {.problems = {"SysInfo is empty"}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {"SysInfo is empty"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto detection = detectModel(row.evidence);
        EXPECT_EQ(detection.profileID, row.profileID);
        EXPECT_EQ(detection.evidence, row.decidedBy);
        EXPECT_EQ(detection.confidence, row.confidence);
        // Notes are compared as a whole list, so an extra note fails a row just as a missing or
        // reworded one does.
        EXPECT_EQ(detection.notes, row.notes);
    }
    // Five characters of serial are enough for a match. The order number comes back as A147,
    // without the leading M that SysInfo writes; the rows above accept a model number in either
    // form.
    const auto certain = detectModel({.serialNumber = "XXTXL"});
    EXPECT_EQ(certain.orderNumber, "A147");
    EXPECT_EQ(certain.generation, "iPod 5th generation (video)");
    EXPECT_EQ(certain.capacityGB, "60");
    EXPECT_EQ(recognisedHardware(certain), "iPod 5th generation (video), 60 GB");
    // A USB id names a family, not a size.
    const auto byUSB = detectModel({.usbProductID = "0x1261"});
    EXPECT_EQ(recognisedHardware(byUSB), "iPod classic (6th, 6.5th and 7th generation)");
    // With no evidence there is no generation to describe, and the result is empty, not an empty
    // string.
    EXPECT_EQ(recognisedHardware(detectModel({})), std::nullopt);
    EXPECT_TRUE(certain.isConfident());
    EXPECT_FALSE(detectModel({.hasNanoLibrary = true}).isConfident());
    EXPECT_TRUE(certain.readingVerified);
    // Confidence and verification are separate answers. MC525 is recognised as likely, but it is
    // read through another model's profile, so readingVerified is false.
    EXPECT_FALSE(detectModel({.modelNumber = "MC525"}).readingVerified);
}

TEST(MountInfoTest, EntriesWithEscapedPathsAndTheirFileSystems) {
    // Between the mount options and the lone dash there may be no optional field or some, such as
    // shared:60 or master:7, so the file system type has to be found from the dash and not by
    // counting fields. Escapes in paths are octal: \040 is 32, a space, and \011 is 9, a tab.
    const auto mounts = parseMountInfo(
        "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "25 22 0:5 / /proc rw,nosuid - proc proc rw\n"
        "90 22 8:17 / /media/me/MY\\040IPOD ro,nosuid,nodev shared:60 - vfat /dev/sdb1 "
        "ro,fmask=0022\n"
        "91 22 8:33 / /run/media/me/Tab\\011Name rw master:7 - hfsplus /dev/sdc1 rw\n"
        "not a mount line\n"
        "92 22 x:y / /broken rw - ext4 /dev/x rw\n");
    // Of six lines, the one that is not a mount line and the one whose device number is x:y are
    // dropped, and the rest keep their order. This has to be an ASSERT because the lines below
    // index into the result.
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[2], (MountEntry{"/media/me/MY IPOD", "vfat", "/dev/sdb1", 8, 17, true, "/"}));
    EXPECT_EQ(mounts[3].mountPoint, "/run/media/me/Tab\tName");
    EXPECT_FALSE(mounts[3].readOnly);
    EXPECT_TRUE(isPseudoFileSystem(mounts[1].fileSystem));
    EXPECT_FALSE(isPseudoFileSystem("vfat"));
}

// The mount table decides, not the paths: a folder is inside the volume when it lies, in the same
// file system, at or below the volume's own folder.
TEST(MountInfoTest, AFolderReachedThroughAnotherMountIsInsideTheVolume) {
    TempFolder root;
    // Resolving links in the temporary path first makes the mount points written to the table real
    // paths, the form in which the system lists them.
    const auto volume = std::filesystem::canonical(root.path()) / "media/IPOD";
    const auto bound = std::filesystem::canonical(root.path()) / "elsewhere/control";
    const auto again = std::filesystem::canonical(root.path()) / "again";
    const auto apart = std::filesystem::canonical(root.path()) / "apart";
    for (const auto& folder : {volume / "iPod_Control/Music", bound, again, apart}) {
        std::filesystem::create_directories(folder);
    }
    // The volume is device 8:17; "elsewhere/control" binds its iPod_Control, "again" mounts the
    // same device a second time, "apart" is another device.
    const auto table = root / "mountinfo";
    // The fourth field of each line is the folder of the file system that is mounted there. It is
    // / for a whole volume and /iPod_Control for the bind mount, and it is what lets a path be
    // translated back to its place on the device.
    writeText(table,
              "22 1 254:0 / / rw - ext4 /dev/vda rw\n"
              "90 22 8:17 / " +
                  volume.string() +
                  " rw - vfat /dev/sdb1 rw\n"
                  "91 22 8:17 /iPod_Control " +
                  bound.string() +
                  " rw - vfat /dev/sdb1 rw\n"
                  "92 22 8:17 / " +
                  again.string() +
                  " rw - vfat /dev/sdb1 rw\n"
                  "93 22 8:33 / " +
                  apart.string() + " rw - ext4 /dev/sdc1 rw\n");
    const SystemPaths paths{.mountInfo = table};
    // Rescued does not exist here: the question has to be answered for a folder that is yet to be
    // made.
    EXPECT_TRUE(isInsideVolume(volume / "Rescued", volume, paths));
    // The bind mount turns this path into /iPod_Control/Rescued/Music on device 8:17, which lies
    // below the volume's / on the same device.
    EXPECT_TRUE(isInsideVolume(bound / "Rescued/Music", volume, paths));
    EXPECT_TRUE(isInsideVolume(again / "x", volume, paths));
    // The two parent steps lead back to the volume's own folder, which counts as inside.
    EXPECT_TRUE(isInsideVolume(volume / "iPod_Control/Music/../..", volume, paths));
    EXPECT_FALSE(isInsideVolume(apart / "Rescued", volume, paths));
    // This is the folder above the bind mount, so it belongs to the root file system on 254:0,
    // although a folder below it is on the iPod.
    EXPECT_FALSE(isInsideVolume(root / "elsewhere", volume, paths));
    // Without a table that explains them, paths alone decide.
    const SystemPaths none{.mountInfo = root / "missing"};
    EXPECT_FALSE(isInsideVolume(bound / "Rescued", volume, none));
    EXPECT_TRUE(isInsideVolume(volume / "Rescued", volume, none));
}

TEST(MountInfoTest, TheUSBIdBehindABlockDeviceIsFoundUnderSys) {
    TempFolder sys;
    const auto usb = sys / "devices/pci0000:00/usb1/1-1";
    // The partition sits many folders below the USB device that holds the id files, so the search
    // has to climb from the block device through its parents.
    const auto block = usb / "1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb/sdb1";
    std::filesystem::create_directories(block);
    writeText(usb / "idVendor", "05ac\n");
    writeText(usb / "idProduct", "1261\n");
    std::filesystem::create_directories(sys / "dev/block");
    // Mirrors the link the kernel keeps for each block device, named by its major and minor
    // numbers. It is the only way in from the 8:17 of a mount line.
    std::filesystem::create_directory_symlink(block, sys / "dev/block/8:17");
    // The line end is trimmed and 0x put in front, which gives the form that DeviceEvidence takes
    // as usbProductID.
    EXPECT_EQ(usbProductIDOf(8, 17, sys.path()), "0x1261");
    EXPECT_EQ(usbProductIDOf(8, 18, sys.path()), std::nullopt);
    writeText(usb / "idVendor", "0781\n");  // another maker's device
    // Only the vendor file changed and the product is still 1261, so a product id counts only
    // together with the right vendor.
    EXPECT_EQ(usbProductIDOf(8, 17, sys.path()), std::nullopt);
}

TEST(MountInfoTest, TheWholeDiskOfAMountedPartitionIsFoundUnderSys) {
    TempFolder root;
    const auto sys = root / "sys";
    const auto disk = sys / "devices/pci0000:00/usb1/1-1/host6/block/sdb";
    std::filesystem::create_directories(disk / "sdb1");
    // This file marks sdb1 as a partition, so its parent folder is the whole disk. The sdb folder
    // has no such file and is itself the disk.
    writeText(disk / "sdb1/partition", "1\n");
    std::filesystem::create_directories(sys / "dev/block");
    std::filesystem::create_directory_symlink(disk / "sdb1", sys / "dev/block/8:17");
    std::filesystem::create_directory_symlink(disk, sys / "dev/block/8:16");
    const auto ipod = root / "media/me/IPOD", whole = root / "media/me/WHOLE",
               memory = root / "run/memory";
    for (const auto& folder : {ipod, whole, memory}) std::filesystem::create_directories(folder);
    const auto table = root / "mountinfo";
    writeText(table, "90 22 8:17 / " + ipod.string() + " rw - vfat /dev/sdb1 rw\n" +
                         "91 22 8:16 / " + whole.string() + " rw - vfat /dev/sdb rw\n" +
                         "92 22 0:45 / " + memory.string() + " rw - tmpfs tmpfs rw\n");
    const SystemPaths paths{.mountInfo = table, .sys = sys};
    EXPECT_EQ(wholeDiskOf(ipod, paths), "/dev/sdb");
    EXPECT_EQ(wholeDiskOf(ipod / "iPod_Control", paths), std::nullopt);  // not the volume
    EXPECT_EQ(wholeDiskOf(whole, paths), "/dev/sdb");  // formatted without a partition map
    // A memory file system has a device number, 0:45, but no entry under dev/block, so there is no
    // disk to name.
    EXPECT_EQ(wholeDiskOf(memory, paths), std::nullopt);
    EXPECT_EQ(wholeDiskOf(root / "elsewhere", SystemPaths{.mountInfo = root / "missing"}),
              std::nullopt);
}

TEST(MountInfoTest, MountedIPodsAreFoundAndDescribed) {
    TempFolder root;
    const auto ipod = root / "media/me/MY IPOD";
    const auto other = root / "media/me/USB STICK";
    // The folders are in lower case here, unlike iPod_Control elsewhere, and must still be found.
    // MB147 agrees with the serial number below, which is what keeps the confidence at certain.
    writeText(ipod / "ipod_control/device/SysInfo", "ModelNumStr: MB147\n");
    writeText(ipod / "ipod_control/device/SysInfoExtended",
              plist("<key>SerialNumber</key><string>8K1234Y5N</string>"));
    writeFile(ipod / "ipod_control/itunes/iTunesDB", database({}, {}).bytes());
    std::filesystem::create_directories(other / "Documents");
    // Writes spaces as mountinfo does; left bare, a space would end the path field early.
    const auto escaped = [](std::string path) {
        std::string out;
        for (const char c : path) out += c == ' ' ? std::string("\\040") : std::string(1, c);
        return out;
    };
    writeText(root / "mountinfo",
              "25 1 0:5 / /proc rw - proc proc rw\n"
              "90 1 8:17 / " +
                  escaped(ipod.string()) +
                  " ro,nosuid - vfat /dev/sdb1 ro\n"
                  "91 1 8:33 / " +
                  escaped(other.string()) + " rw - vfat /dev/sdc1 rw\n");
    // The system's label for the device, its bytes escaped as by-label names have them.
    writeText(root / "dev/sdb1", "");
    std::filesystem::create_directories(root / "labels");
    // \x20 is a well-formed escape and becomes a space, while \xZZ has no hex digits and is kept.
    std::filesystem::create_symlink(root / "dev/sdb1", root / "labels/MY\\x20IPOD\\xZZ");
    // Replaces the table above. The device is now the very file the label link points to, which
    // ties the volume to its label.
    writeText(root / "mountinfo", "90 1 8:17 / " + escaped(ipod.string()) + " ro,nosuid - vfat " +
                                      (root / "dev/sdb1").string() + " ro\n" + "91 1 8:33 / " +
                                      escaped(other.string()) + " rw - vfat /dev/sdc1 rw\n");
    // No sys folder was made, so no USB id can be found and the identity files alone decide.
    const auto found = detectMountedIPods({root / "mountinfo", root / "sys", root / "labels"});
    ASSERT_EQ(found.size(), 1u);
    const auto& detected = found[0];
    EXPECT_EQ(detected.mountRoot, ipod.string());
    EXPECT_EQ(detected.volumeLabel, "MY IPOD\\xZZ");  // a malformed escape stays as written
    EXPECT_EQ(detected.fileSystem, "vfat");
    EXPECT_TRUE(detected.readOnly);
    EXPECT_EQ(detected.catalogs, (std::vector<std::string>{"iTunesDB"}));
    EXPECT_EQ(detected.detection.profileID, "apple.ipod-classic-a1238");
    EXPECT_EQ(detected.detection.confidence, DetectionConfidence::certain);
    // Asked only below some folders (as the window asks, below where the desktop mounts), an
    // iPod mounted elsewhere is not looked at.
    EXPECT_TRUE(detectMountedIPods({root / "mountinfo", root / "sys", root / "labels"},
                                   {root / "run/media", root / "mnt"})
                    .empty());
    // One matching folder in the list is enough; run/media holds nothing here.
    EXPECT_EQ(detectMountedIPods({root / "mountinfo", root / "sys", root / "labels"},
                                 {root / "run/media", root / "media"})
                  .size(),
              1u);

    // Chosen by a subfolder, the volume root is found.
    const auto at = detectIPodAt(ipod / "ipod_control/itunes",
                                 {root / "mountinfo", root / "sys", root / "labels"});
    ASSERT_TRUE(at);
    EXPECT_EQ(at->mountRoot, ipod.string());
    EXPECT_EQ(at->fileSystem, "vfat");
    // The stick is a mounted volume too, but nothing on it marks an iPod, so the result is empty.
    EXPECT_FALSE(detectIPodAt(other / "Documents", {root / "mountinfo"}));
}

}  // namespace
}  // namespace lumenor::testing
