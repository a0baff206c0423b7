// Rescues from disk images, run as real processes: images the sample tool packs with mkfs.vfat,
// mcopy and sfdisk (no root, no kernel driver), rescue maps it writes, and one map made by GNU
// ddrescue itself from a FUSE device that fails where told to.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/faulty_mount.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace lumenor::testing {
namespace {

// Runs the built command line tool as its own process, so the tests judge it by exit status,
// stdout and stderr alone.
Outcome cli(const std::vector<std::string>& args) {
    return runProcess(LUMENOR_CLI_PATH, args);
}

// Reads in binary so that images and tracks keep every byte. A file that cannot be opened gives an
// empty string, not an error.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file below root by its relative path, with its bytes.
std::map<std::string, std::string> filesBelow(const std::filesystem::path& root) {
    // The map sorts by path, so two trees compare equal whatever order the directories were walked
    // in. Empty folders leave no trace in it, and a root that does not exist makes the iterator
    // throw.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(root).generic_string()] = contents(entry.path());
    }
    return files;
}

// A document with the folder's path (as JSON escapes it) replaced by a word.
std::string withoutPath(std::string document, const std::filesystem::path& path,
                        const std::string& word) {
    // Only slashes are escaped, as the tool's JSON writes them: /tmp/a is searched for as
    // \/tmp\/a.
    std::string escaped;
    for (const char c : path.string()) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    // The search goes on after the inserted word, so a word that held the path itself could not
    // keep the loop running for ever.
    for (auto at = document.find(escaped); at != std::string::npos;
         at = document.find(escaped, at + word.size())) {
        document.replace(at, escaped.size(), word);
    }
    return document;
}

// The little-endian number of size bytes at at: a FAT boot sector's fields.
std::size_t littleEndian(const std::string& bytes, std::size_t at, int size) {
    // The first byte is the lowest: 00 02 gives 0x0200, which is 512. Each byte goes through
    // unsigned char first, because a signed char such as 0xF8 would otherwise fill all the higher
    // bits with ones.
    std::size_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= std::size_t(static_cast<unsigned char>(bytes[at + std::size_t(i)])) << (8 * i);
    return value;
}

// GoogleTest builds a new fixture for each test, so each has its own work folder and names such as
// ok.img or good can be used again without meeting another test's files.
class DiskImageTest : public ::testing::Test {
protected:
    // Runs the sample tool; returns the profile it names.
    std::string sample(const std::filesystem::path& out, std::vector<std::string> options) const {
        // The sample tool takes the output path as its first argument. The options were passed by
        // value, so the caller's list stays as it was and can be used for the next sample.
        options.insert(options.begin(), out.string());
        const auto written = runProcess(LUMENOR_SAMPLE_PATH, options);
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_EQ(written.status, 0) << written.err;
        std::smatch found;
        // The profile is whatever stands between these words and the next colon. If the tool names
        // none, "auto" is passed on to the commands in its place.
        const std::regex profile("with the profile ([^:]+):");
        if (!std::regex_search(written.out, found, profile)) return "auto";
        return found[1];
    }
    // Only builds the path; nothing is created on disk.
    std::filesystem::path at(const std::string& name) const { return work_.path() / name; }
    TempFolder work_;
};

// How each kind of image the sample tool writes is recognised.
struct ImageKind {
    // The name is both the value of --image and the file's extension; the other three are what
    // detect must report.
    std::string name, partitionScheme, fileSystem, variant;
};
// The two HFS kinds share their partition scheme and file system, so only the variant tells them
// apart.
const ImageKind kKinds[] = {{"fat32", "mbr", "vfat", "FAT32"},
                            {"hfsplus", "apple", "hfsplus", "HFS+"},
                            {"hfsx", "apple", "hfsplus", "HFSX"}};

TEST_F(DiskImageTest, AnImageRescuesExactlyAsTheMountedFolderDoesInEveryDatabaseForm) {
    for (const std::string form : {"itunesdb", "compressed", "nano7g"}) {
        // Folder and images are made from the same options, so any difference in the results comes
        // from how the files are reached.
        const std::vector<std::string> options{"--form", form, "--tracks", "16", "--everything"};
        const auto folder = at(form);
        const auto profile = sample(folder, options);
        // The rescue from the plain folder is the reference that each image of this form is held
        // against.
        const auto fromFolder = cli({"copy", folder.string(), at(form + "-a").string(), profile,
                                     "--everything", "--covers", "--history", "--json"});
        const auto copied = filesBelow(at(form + "-a"));
        // Without this, two rescues that both copied nothing would count as equal below.
        EXPECT_GT(copied.size(), 20u);
        for (const auto& kind : kKinds) {
            SCOPED_TRACE(form + " on " + kind.name);
            const auto image = at(form + "." + kind.name);
            auto imageOptions = options;
            imageOptions.insert(imageOptions.end(), {"--image", kind.name});
            // The profile returned here is dropped: the folder's is used for both sides, so the
            // commands differ only in their source.
            sample(image, imageOptions);
            // Taken before any command opens the image, and compared after the last one to show
            // that reading left it unchanged.
            const auto before = contents(image);

            const auto detected = cli({"detect", image.string(), "--json"});
            // ASSERT, because parsing the output of a failed run would throw instead of showing
            // its error text.
            ASSERT_EQ(detected.status, 0) << detected.err;
            const auto ipod = nlohmann::json::parse(detected.out).at(0);
            EXPECT_EQ(ipod["source"], "image");
            EXPECT_EQ(ipod["partitionScheme"], kind.partitionScheme);
            EXPECT_EQ(ipod["fileSystem"], kind.fileSystem);
            EXPECT_EQ(ipod["fileSystemVariant"], kind.variant);
            EXPECT_EQ(ipod["volumeLabel"], "IPOD");
            EXPECT_EQ(ipod["readOnly"], true);
            // An undamaged image must have no repairs key at all, not an empty list.
            EXPECT_FALSE(ipod.contains("repairs"));

            for (const std::string command : {"read-catalog", "history", "photos"}) {
                const auto fromFolderRead = cli({command, folder.string(), profile, "--json"});
                const auto fromImage = cli({command, image.string(), profile, "--json"});
                // The status is compared with the folder's rather than with 0, so a command that
                // ends otherwise on the folder has to end the same way on the image.
                EXPECT_EQ(fromImage.status, fromFolderRead.status) << command << fromImage.err;
                // The outputs name their source, which differs by design, so both paths become
                // ROOT before the texts are compared.
                EXPECT_EQ(withoutPath(fromImage.out, image, "ROOT"),
                          withoutPath(fromFolderRead.out, folder, "ROOT"))
                    << command;
            }
            const auto out = at(form + "-" + kind.name);
            const auto fromImage = cli({"copy", image.string(), out.string(), profile,
                                        "--everything", "--covers", "--history", "--json"});
            EXPECT_EQ(fromImage.status, fromFolder.status) << fromImage.err;
            // Only the destination is masked here, so the rest of the copy's output has to be the
            // same whether it came from a folder or an image.
            EXPECT_EQ(withoutPath(fromImage.out, out, "DEST"),
                      withoutPath(fromFolder.out, at(form + "-a"), "DEST"));
            EXPECT_EQ(filesBelow(out), copied);
            // Compared inside EXPECT_TRUE so that a failure prints the message and not two whole
            // images.
            EXPECT_TRUE(contents(image) == before) << "the image was written to";
        }
    }
}

TEST_F(DiskImageTest, BytesTheMapNeverReadMakeTracksUnreadableAndTheStrictReadRefuse) {
    // The tracks as the same sample's folder gives them, to compare with.
    const auto folder = at("folder");
    const auto profile = sample(folder, {"--tracks", "20"});
    // Both this copy and the ones from the images use --from-files, so their destination paths can
    // be matched one to one.
    const auto fromFolder =
        cli({"copy", folder.string(), at("whole").string(), profile, "--from-files", "--json"});
    ASSERT_EQ(fromFolder.status, 0) << fromFolder.err;
    const auto whole = filesBelow(at("whole"));

    for (const std::string kind : {"fat32", "hfsplus"}) {
        SCOPED_TRACE(kind);
        const auto image = at("bad." + kind);
        // With --bad-ranges the sample tool writes the map beside the image, under the image's
        // name with .map added.
        const auto map = at("bad." + kind + ".map");
        sample(image, {"--tracks", "20", "--image", kind, "--bad-ranges"});
        const auto before = contents(image);

        // Without --damaged the read must stop with status 1, and its refusal comes as JSON on
        // stdout even though --json is not given.
        const auto strict = cli({"read-catalog", image.string(), profile, "--map", map.string()});
        EXPECT_EQ(strict.status, 1);
        const auto refusal = nlohmann::json::parse(strict.out);
        EXPECT_NE(refusal["error"].get<std::string>().find(
                      "the rescue map " + map.string() +
                      " says part of it was never read off the disk; --damaged reads what the "
                      "rest of it holds"),
                  std::string::npos)
            << strict.out;
        EXPECT_NE(refusal["suggestion"].get<std::string>().find("--damaged"), std::string::npos);
        const auto damaged =
            cli({"read-catalog", image.string(), profile, "--map", map.string(), "--damaged"});
        // The same read with --damaged succeeds, but the result must own up to the loss under the
        // damage key.
        EXPECT_EQ(damaged.status, 0) << damaged.err;
        EXPECT_TRUE(nlohmann::json::parse(damaged.out).contains("damage")) << damaged.out;

        // The tracks themselves, read by their own tags, with salvage.
        const auto out = at("out-" + kind);
        const auto report = at("report-" + kind + ".json");
        const auto copied =
            cli({"copy", image.string(), out.string(), profile, "--from-files", "--salvage",
                 "--map", map.string(), "--report", report.string(), "--json"});
        // Status 3 means that the copy ran to its end but some items could not be read whole; a
        // copy without such items ends with 0.
        EXPECT_EQ(copied.status, 3) << copied.err;
        const auto result = nlohmann::json::parse(copied.out);
        ASSERT_EQ(result["unreadableItems"].size(), 3u) << copied.out;
        // Both maps are used up in the loop: each unreadable track leaves expected under its
        // normal path and got under its salvaged path. A damaged track also written to its normal
        // place would stay in got and fail the final comparison.
        auto expected = whole;
        auto got = filesBelow(out);
        for (const auto& item : result["unreadableItems"]) {
            EXPECT_EQ(item["bytesNeverRead"], 1024);
            EXPECT_EQ(item["bytesLost"], 1024);
            // The salvaged copy is the track with exactly the KiB never read zeroed.
            auto track = expected[item["destinationRelativePath"].get<std::string>()];
            // A path that is not in the map gives an empty string here, which this check catches.
            // It also keeps the replace below within the track, since a start past the end would
            // throw.
            ASSERT_GT(track.size(), 2048u);
            // Bytes 1024 to 2047 become zeros; what lies before and after them must have come
            // through unchanged.
            track.replace(1024, 1024, std::string(1024, '\0'));
            EXPECT_TRUE(got[item["salvagedRelativePath"].get<std::string>()] == track);
            expected.erase(item["destinationRelativePath"].get<std::string>());
            got.erase(item["salvagedRelativePath"].get<std::string>());
        }
        // Every other track is byte for byte what the folder gives.
        EXPECT_EQ(got, expected);
        // The report file must agree with the printed result: bytesNeverRead stands on the three
        // damaged tracks and is absent from the other items.
        const auto receipt = nlohmann::json::parse(contents(report));
        int neverRead = 0;
        for (const auto& item : receipt["items"])
            neverRead += item.contains("bytesNeverRead") ? 1 : 0;
        EXPECT_EQ(neverRead, 3);

        // Without the map, the image's zeros pass for the tracks' bytes: nothing is unreadable.
        const auto blind = cli({"copy", image.string(), at("blind-" + kind).string(), profile,
                                "--from-files", "--json"});
        EXPECT_EQ(blind.status, 0) << blind.err;
        EXPECT_TRUE(contents(image) == before) << "the image was written to";
    }
}

// A FAT32 volume keeps a second FAT and a backup boot sector. The test wipes the first of each and
// expects the same files as from the intact image, with detect naming the copies it used.
TEST_F(DiskImageTest, DamagedFileSystemStructuresAreReadFromTheirCopies) {
    const auto image = at("ok.img");
    const auto profile = sample(image, {"--tracks", "16", "--image", "fat32"});
    const auto good = cli({"copy", image.string(), at("good").string(), profile, "--json"});
    ASSERT_EQ(good.status, 0) << good.err;
    const auto expected = filesBelow(at("good"));

    auto bytes = contents(image);
    // The partition in the sample's FAT32 images starts at 1 MiB, byte 1048576.
    const std::size_t partition = 1 << 20;
    auto little = [&bytes](std::size_t at, int size) { return littleEndian(bytes, at, size); };
    // These fields are read from the intact image, so the FAT's place is known even in the case
    // that wipes the boot sector. With 512-byte sectors and 32 reserved ones, for example, the
    // first FAT starts 16384 bytes into the partition.
    const auto sector = little(partition + 11, 2);
    const auto firstFat = partition + little(partition + 14, 2) * sector;
    const auto fatSize = little(partition + 36, 4) * sector;
    struct Case {
        const char* name;
        bool zeroBootSector;
        std::vector<std::string> repairs;
    };
    // The second case adds to the first: the FAT is wiped in both, and the expected repairs are
    // compared in order, boot sector before FAT.
    for (const auto& c :
         {Case{"first FAT zeroed", false, {"the second FAT"}},
          Case{"boot sector zeroed too", true, {"the backup boot sector", "the second FAT"}}}) {
        SCOPED_TRACE(c.name);
        // Each case starts from the intact bytes, so no damage carries over from the one before.
        auto damaged = bytes;
        std::fill_n(damaged.begin() + std::ptrdiff_t(firstFat), fatSize, '\0');
        if (c.zeroBootSector) std::fill_n(damaged.begin() + std::ptrdiff_t(partition), 512, '\0');
        const auto file = at("damaged.img");
        // The temporary stream is closed at the end of this statement, so the whole image is on
        // disk before the tool opens it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
        const auto detected = cli({"detect", file.string(), "--json"});
        ASSERT_EQ(detected.status, 0) << detected.err;
        EXPECT_EQ(nlohmann::json::parse(detected.out).at(0)["repairs"], c.repairs);
        // Each case gets its own output folder; files left by the first could otherwise hide ones
        // missing from the second.
        const auto out = at(std::string("out-") + (c.zeroBootSector ? "boot" : "fat"));
        const auto copied = cli({"copy", file.string(), out.string(), profile, "--json"});
        EXPECT_EQ(copied.status, 0) << copied.err;
        EXPECT_EQ(filesBelow(out), expected);
    }
}

TEST_F(DiskImageTest, ADamagedHfsPlusVolumeHeaderIsReadFromTheAlternate) {
    const auto image = at("ok.hfsplus");
    const auto profile = sample(image, {"--tracks", "16", "--image", "hfsplus"});
    const auto good = cli({"copy", image.string(), at("good").string(), profile, "--json"});
    ASSERT_EQ(good.status, 0) << good.err;

    // The volume starts at 2 MiB, after the partition map and the firmware partition.
    auto bytes = contents(image);
    // The volume header is the 512 bytes that start 1024 bytes into the volume, here 2098176 to
    // 2098687. The alternate near the volume's end is left alone.
    std::fill_n(bytes.begin() + (2 << 20) + 1024, 512, '\0');
    const auto damaged = at("damaged.hfsplus");
    std::ofstream(damaged, std::ios::binary) << bytes;
    const auto detected = cli({"detect", damaged.string(), "--json"});
    ASSERT_EQ(detected.status, 0) << detected.err;
    EXPECT_EQ(nlohmann::json::parse(detected.out).at(0)["repairs"],
              std::vector<std::string>{"the alternate volume header"});
    const auto copied = cli({"copy", damaged.string(), at("out").string(), profile, "--json"});
    EXPECT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(filesBelow(at("out")), filesBelow(at("good")));
}

TEST_F(DiskImageTest, ABrokenAllocationChainIsReportedAndGuessedAtOnlyBySalvage) {
    const auto image = at("cut.img");
    const auto profile = sample(image, {"--tracks", "8", "--image", "fat32"});
    const auto folder = at("folder");
    // The same options make the same tracks, so a path found in the folder also names the track
    // inside the image.
    sample(folder, {"--tracks", "8"});
    std::string track;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(folder / "iPod_Control/Music")) {
        const auto relative = entry.path().lexically_relative(folder).generic_string();
        // The walk has no fixed order, so the smallest path is taken to pick the same track on
        // each run. Small files are passed over, since one that fits in a single cluster has no
        // chain to cut.
        if (entry.is_regular_file() && entry.file_size() > 2048 &&
            (track.empty() || relative < track))
            track = relative;
    }
    ASSERT_FALSE(track.empty());
    const auto original = contents(folder / track);

    // The track's first cluster, as mtools finds it, is marked the end of its chain in both FATs.
    const auto chain =
        runProcess("/bin/sh", {"-c", "MTOOLS_SKIP_CHECK=1 mshowfat -i '" + image.string() +
                                         "@@1048576' '::/" + track + "'"});
    ASSERT_EQ(chain.status, 0) << chain.err;
    // mshowfat prints cluster ranges in angle brackets, and stoul stops at the first character
    // that is no digit: <5-20> gives 5.
    const auto first = std::stoul(chain.out.substr(chain.out.find('<') + 1));
    auto bytes = contents(image);
    const std::size_t partition = 1 << 20;
    auto little = [&bytes](std::size_t at, int size) { return littleEndian(bytes, at, size); };
    const auto sector = little(partition + 11, 2);
    const auto cluster = sector * little(partition + 13, 1);
    const auto fatSize = little(partition + 36, 4) * sector;
    // Both FATs are changed, since an intact second one would still hold the whole chain.
    for (std::size_t fat = 0; fat < 2; ++fat) {
        // A FAT32 entry takes 4 bytes, so the entry of cluster 5 lies 20 bytes into each FAT.
        const auto entry =
            partition + little(partition + 14, 2) * sector + fat * fatSize + first * 4;
        bytes.replace(entry, 4, std::string("\xff\xff\xff\x0f", 4));
    }
    std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;

    const auto copied =
        cli({"copy", image.string(), at("out").string(), profile, "--salvage", "--json"});
    EXPECT_EQ(copied.status, 3) << copied.err;
    const auto result = nlohmann::json::parse(copied.out);
    ASSERT_EQ(result["unreadableItems"].size(), 1u) << copied.out;
    const auto& item = result["unreadableItems"][0];
    EXPECT_EQ(item["sourceRelativePath"], track);
    EXPECT_EQ(item["error"],
              "the file system no longer says where part of it lies (its allocation chain is "
              "broken)");
    // Only the salvage reads on from the first cluster as if the file were in one piece (as mcopy
    // wrote it): the copy under Damaged/ is whole, and what the chain did not say counts as lost.
    EXPECT_EQ(item["bytesLost"], std::int64_t(original.size() - cluster));
    const auto salvaged = contents(at("out") / item["salvagedRelativePath"].get<std::string>());
    EXPECT_TRUE(salvaged == original);
    // A guessed copy must not stand where a sound one would, so nothing may be at the normal
    // destination.
    EXPECT_FALSE(
        std::filesystem::exists(at("out") / item["destinationRelativePath"].get<std::string>()));
}

TEST_F(DiskImageTest, AFolderThatIsItsOwnAncestorIsNotWalkedRound) {
    const auto image = at("loop.img");
    const auto profile = sample(image, {"--tracks", "4", "--image", "fat32", "--everything"});
    const std::string inside = image.string() + "@@1048576";
    auto mtools = [&](const std::string& command) {
        return runProcess("/bin/sh", {"-c", "MTOOLS_SKIP_CHECK=1 " + command});
    };
    // A folder Notes/LOOP whose entry names Notes's own first cluster.
    ASSERT_EQ(mtools("mmd -i '" + inside + "' ::/Notes/LOOP").status, 0);
    const auto notes = mtools("mshowfat -i '" + inside + "' ::/Notes");
    ASSERT_EQ(notes.status, 0) << notes.err;
    const auto cluster = std::stoul(notes.out.substr(notes.out.find('<') + 1));
    auto bytes = contents(image);
    // A short directory entry starts with the name padded to 11 bytes, then the attribute byte,
    // 0x10 for a folder. Searching for all 12 bytes keeps other text with LOOP in it from
    // matching.
    const auto entry = bytes.find(std::string("LOOP       \x10", 12));
    ASSERT_NE(entry, std::string::npos);
    // The entry holds the cluster number in two halves, the high one at bytes 20 and 21 and the
    // low one at 26 and 27, each lowest byte first. Cluster 0x00012345 is written as 01 00 and 45
    // 23.
    bytes[entry + 20] = char((cluster >> 16) & 0xFF);
    bytes[entry + 21] = char((cluster >> 24) & 0xFF);
    bytes[entry + 26] = char(cluster & 0xFF);
    bytes[entry + 27] = char((cluster >> 8) & 0xFF);
    std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;

    const auto copied =
        cli({"copy", image.string(), at("out").string(), profile, "--notes", "--json"});
    EXPECT_EQ(copied.status, 0) << copied.err;
    // Following LOOP would find the same notes again below Notes/LOOP, so both the count and the
    // paths below show whether it was entered.
    EXPECT_EQ(nlohmann::json::parse(copied.out)["copiedNoteCount"], 4) << copied.out;
    for (const auto& [path, written] : filesBelow(at("out")))
        EXPECT_EQ(path.find("LOOP"), std::string::npos) << path;
}

// A block device is read as its image is: here the image attached read-only to a loop device.
TEST_F(DiskImageTest, ABlockDeviceIsReadAsItsImageIs) {
    const auto image = at("ipod.img");
    const auto profile = sample(image, {"--tracks", "8", "--image", "fat32"});
    const auto attached =
        runProcess("/usr/sbin/losetup", {"--find", "--show", "--read-only", image.string()});
    // Attaching a loop device usually needs rights that a test run lacks, so a failure here skips
    // the test.
    if (attached.status != 0) GTEST_SKIP() << "no loop device here: " << attached.err;
    const auto device = attached.out.substr(0, attached.out.find('\n'));
    // The destructor detaches the device on each way out, including the early return of a failed
    // ASSERT, and runs before the fixture's work folder goes away.
    struct Detach {
        std::string device;
        ~Detach() { runProcess("/usr/sbin/losetup", {"-d", device}); }
    } detach{device};

    const auto detected = cli({"detect", device, "--json"});
    ASSERT_EQ(detected.status, 0) << detected.err;
    const auto ipod = nlohmann::json::parse(detected.out).at(0);
    // A device is reported with the same source as an image file.
    EXPECT_EQ(ipod["source"], "image");
    EXPECT_EQ(ipod["fileSystemVariant"], "FAT32");
    const auto fromDevice = cli({"copy", device, at("a").string(), profile, "--json"});
    const auto fromImage = cli({"copy", image.string(), at("b").string(), profile, "--json"});
    EXPECT_EQ(fromDevice.status, 0) << fromDevice.err;
    EXPECT_EQ(withoutPath(fromDevice.out, at("a"), "DEST"),
              withoutPath(fromImage.out, at("b"), "DEST"));
    EXPECT_EQ(filesBelow(at("a")), filesBelow(at("b")));
}

TEST_F(DiskImageTest, WhatIsNoDiskImageIsAClearError) {
    const auto image = at("ok.img");
    const auto profile = sample(image, {"--tracks", "8", "--image", "fat32"});
    const auto bytes = contents(image);
    struct Case {
        const char* name;
        std::string content;
    };
    // The first MiB holds the partition table but nothing of the partition. The first table entry
    // is at byte 446 and its sector count at 12 within it; setting the three low bytes to 0xFF
    // claims at least 16777215 sectors, almost 8 GiB.
    std::string pastTheEnd = bytes.substr(0, 1 << 20);
    // The partition entry says the partition runs far beyond the image's end.
    pastTheEnd[446 + 12] = '\xff';
    pastTheEnd[446 + 13] = '\xff';
    pastTheEnd[446 + 14] = '\xff';
    // The cut short case keeps the partition's first 4096 bytes, so a file system seems to begin
    // but its contents are gone.
    for (const auto& c : {Case{"text", "just some text, no disk at all\n"},
                          Case{"zeros", std::string(1 << 20, '\0')},
                          Case{"cut short", bytes.substr(0, (1 << 20) + 4096)},
                          Case{"partition past the end", pastTheEnd}}) {
        SCOPED_TRACE(c.name);
        const auto file = at("broken.img");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
        const auto detected = cli({"detect", file.string(), "--json"});
        // For detect, finding nothing is a normal answer: status 0 and an empty list. A command
        // told to read that same file must fail with status 1 and a JSON error.
        EXPECT_EQ(detected.status, 0) << detected.err;
        EXPECT_EQ(detected.out, "[]\n");
        const auto read = cli({"read-catalog", file.string(), profile, "--json"});
        EXPECT_EQ(read.status, 1) << read.err;
        EXPECT_TRUE(nlohmann::json::parse(read.out).contains("error")) << read.out;
    }

    const auto notAnImage =
        cli({"read-catalog", work_.path().string(), profile, "--map", at("none.map").string()});
    // Wrong use of the options ends with status 2 and plain text on stderr, unlike the status 1
    // and JSON of a source that cannot be read.
    EXPECT_EQ(notAnImage.status, 2);
    EXPECT_NE(notAnImage.err.find("A rescue map goes with a disk image"), std::string::npos);
    // The first line is a valid status line; the second describes a block with the unknown status
    // x, and the message must name that line.
    std::ofstream(at("bad.map")) << "0x0 + 1\n0x0 0x200 x\n";
    const auto badMap = cli({"read-catalog", image.string(), profile, "--map", at("bad.map")});
    EXPECT_EQ(badMap.status, 2);
    EXPECT_NE(badMap.err.find("line 2 holds a status that is none of"), std::string::npos)
        << badMap.err;
}

#ifdef LUMENOR_FAULTY_FS_PATH
// The whole way a failing iPod goes: ddrescue images a device whose reads fail in one track, and
// the rescue from its image and map loses exactly that track's unread part.
TEST_F(DiskImageTest, AnImageAndMapMadeByDdrescueFromAFailingDevice) {
    // The shell prints the program's path, or nothing if it is not installed. The line end has to
    // go before the path can be run.
    auto ddrescue = runProcess("/bin/sh", {"-c", "command -v ddrescue"}).out;
    while (!ddrescue.empty() && ddrescue.back() == '\n') ddrescue.pop_back();
    if (ddrescue.empty()) GTEST_SKIP() << "GNU ddrescue (Debian gddrescue) is not installed";
    // The same sample twice: its unread ranges say where a track's bytes lie in the image.
    const auto marked =
        sample(at("marked.img"), {"--tracks", "12", "--image", "fat32", "--bad-ranges"});
    // The image gets a folder of its own because the faulty mount serves that whole folder.
    const auto disk = at("device") / "disk.img";
    std::filesystem::create_directories(disk.parent_path());
    const auto profile = sample(disk, {"--tracks", "12", "--image", "fat32"});
    std::vector<std::pair<long long, long long>> unread;
    std::istringstream map(contents(at("marked.img.map")));
    for (std::string line; std::getline(map, line);) {
        std::istringstream fields(line);
        std::string start, size, status;
        // A minus is ddrescue's mark for a bad sector. Base 16 lets stoll accept the 0x before the
        // numbers.
        if (fields >> start >> size >> status && status == "-")
            unread.emplace_back(std::stoll(start, nullptr, 16), std::stoll(size, nullptr, 16));
    }
    // The database's two sectors come first, then each track's; the first track's.
    ASSERT_GE(unread.size(), 4u);
    // Index 2 skips the two database ranges, so the database stays readable and only a track is
    // hit.
    const auto [start, size] = unread[2];
    // The range is given in decimal as start and end, not start and size: 1024 bytes at 0x200000
    // become 2097152-2098176.
    const FaultyMount device(
        disk.parent_path(), at("mounted"),
        {"--eio", "disk.img:" + std::to_string(start) + "-" + std::to_string(start + size)});
    ASSERT_TRUE(device.mounted());
    // With -r1 ddrescue tries the bad areas once more. It ends with status 0 even when some
    // remain, so the check below asks only that it ran through.
    const auto rescued = runProcess(ddrescue, {"-q", "-r1", (at("mounted") / "disk.img").string(),
                                               at("copy.img").string(), at("copy.map").string()});
    ASSERT_EQ(rescued.status, 0) << rescued.err;

    const auto copied = cli({"copy", at("copy.img").string(), at("out").string(), profile, "--map",
                             at("copy.map").string(), "--json"});
    EXPECT_EQ(copied.status, 3) << copied.err;
    const auto result = nlohmann::json::parse(copied.out);
    ASSERT_EQ(result["unreadableItems"].size(), 1u) << copied.out;
    const auto lost = result["unreadableItems"][0]["bytesNeverRead"].get<long long>();
    // The loss may be larger than the failing range, as reads can fail in bigger blocks than the
    // range itself, but it has to stay within 4096 bytes.
    EXPECT_GE(lost, size);
    EXPECT_LE(lost, 4096);
}
#endif

}  // namespace
}  // namespace lumenor::testing
