// Rescues from disk images, run as real processes: images the sample tool packs with mkfs.vfat,
// mcopy and sfdisk (no root, no kernel driver), rescue maps it writes, and one map made by GNU
// ddrescue itself from a FUSE device that fails where told to.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/faulty_mount.hpp"
#include "tests/support/loop_volume.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/sample_disks.hpp"
#include "tests/support/temp_folder.hpp"

namespace lumenor::testing {
namespace {

// Runs the built command line tool as its own process, so the tests judge it by exit status,
// stdout and stderr alone.
Outcome cli(const std::vector<std::string>& args) {
    return runProcess(LUMENOR_CLI_PATH, args);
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

// The blocks the sample tool marked never read ("-"), in order: the database's first, then each
// track's.
std::vector<MapBlock> neverReadIn(const std::filesystem::path& file) {
    auto blocks = blocksOf(file);
    std::erase_if(blocks, [](const MapBlock& block) { return block.status != '-'; });
    return blocks;
}

class DiskImageTest : public ::testing::Test {
protected:
    // Runs the sample tool; returns the profile it names.
    std::string sample(const std::filesystem::path& out, std::vector<std::string> options) const {
        int status = -1;
        auto profile = writeSample(LUMENOR_SAMPLE_PATH, out, std::move(options), &status);
        EXPECT_EQ(status, 0) << out;
        return profile;
    }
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

// Disks shaped as real iPods shape them, which our own sample writer does not make: an MBR
// counting 2048-byte sectors (the 80 GB fifth generation), an MBR or Apple partition map gone,
// and the boot sector gone too with its backup intact. Each reads and rescues as its folder does,
// and detect says what it found.
TEST_F(DiskImageTest, RealDiskShapesAreRead) {
    for (const auto* tool : {"/usr/sbin/mkfs.vfat", "/usr/bin/mcopy"}) {
        if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    const auto folder = at("folder");
    const auto profile = sample(folder, {"--tracks", "6", "--serial", "8K1234Y5N"});
    const auto fromFolder = cli({"copy", folder.string(), at("from-folder").string(), profile});
    ASSERT_EQ(fromFolder.status, 0) << fromFolder.err;
    const auto expected = filesBelow(at("from-folder"));

    // 192 MiB with one FAT32 partition from 1 MiB, its MBR counting 2048-byte sectors.
    const auto wide = at("wide.img");
    {
        std::ofstream(wide, std::ios::binary).put('\0');
        std::filesystem::resize_file(wide, std::uintmax_t(192) << 20);
        std::vector<std::uint8_t> mbr(512, 0);
        auto put32 = [&mbr](std::size_t at, std::uint32_t value) {
            for (int k = 0; k < 4; ++k) mbr[at + std::size_t(k)] = std::uint8_t(value >> (8 * k));
        };
        mbr[446 + 4] = 0x0C;
        put32(446 + 8, 512);
        put32(446 + 12, ((192u << 20) - (1u << 20)) / 2048);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        std::fstream disk(wide, std::ios::binary | std::ios::in | std::ios::out);
        disk.write(reinterpret_cast<const char*>(mbr.data()), 512);
    }
    ASSERT_EQ(runProcess("/usr/sbin/mkfs.vfat", {"-F", "32", "-S", "2048", "-s", "1", "--offset",
                                                 "512", "-n", "IPOD", wide.string()})
                  .status,
              0);
    std::vector<std::string> copy = {"-s", "-m", "-i", wide.string() + "@@1048576"};
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        copy.push_back(entry.path().string());
    copy.emplace_back("::/");
    ASSERT_EQ(runProcess("/usr/bin/mcopy", copy).status, 0);

    const auto fat = at("fat.img");
    sample(fat, {"--image", "fat32", "--tracks", "6", "--serial", "8K1234Y5N"});
    const auto hfs = at("hfs.img");
    sample(hfs, {"--image", "hfsplus", "--tracks", "6", "--serial", "8K1234Y5N"});
    auto damaged = [&](const std::filesystem::path& from, const std::string& name,
                       std::vector<std::pair<std::int64_t, std::int64_t>> zeroed) {
        const auto to = at(name);
        std::filesystem::copy_file(from, to);
        std::fstream disk(to, std::ios::binary | std::ios::in | std::ios::out);
        for (const auto& [offset, length] : zeroed) {
            disk.seekp(offset);
            const std::string zeros(std::size_t(length), '\0');
            disk.write(zeros.data(), length);
        }
        return to;
    };
    struct Shape {
        std::filesystem::path image;
        std::string scheme;
        int sectorSize;
        std::vector<std::string> repairs;
    };
    const std::vector<Shape> shapes = {
        {wide, "mbr", 2048, {}},
        {damaged(wide, "wide-no-mbr.img", {{0, 512}}),
         "none",
         2048,
         {"no partition map: a FAT32 file system found at byte 1048576"}},
        {damaged(fat, "no-mbr.img", {{0, 512}}),
         "none",
         512,
         {"no partition map: a FAT32 file system found at byte 1048576"}},
        {damaged(fat, "no-mbr-no-boot.img", {{0, 512}, {1 << 20, 512}}),
         "none",
         512,
         {"no partition map: a FAT32 file system found at byte 1048576", "the backup boot sector"}},
        {damaged(hfs, "no-apple-map.img", {{0, 4096}}),
         "none",
         512,
         {"no partition map: an HFS+ file system found at byte 2097152"}},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.image.filename().string());
        const auto before = contents(shape.image);
        const auto detected = cli({"detect", shape.image.string(), "--json"});
        ASSERT_EQ(detected.status, 0) << detected.err;
        const auto found = nlohmann::json::parse(detected.out);
        ASSERT_EQ(found.size(), 1u) << detected.out;
        EXPECT_EQ(found[0].at("partitionScheme"), shape.scheme);
        EXPECT_EQ(found[0].at("sectorSize"), shape.sectorSize);
        EXPECT_EQ(found[0].value("repairs", std::vector<std::string>{}), shape.repairs);
        const auto out = at(shape.image.stem().string() + "-out");
        const auto copied = cli({"copy", shape.image.string(), out.string(), "auto"});
        EXPECT_EQ(copied.status, 0) << copied.err;
        EXPECT_EQ(filesBelow(out), expected);
        EXPECT_TRUE(contents(shape.image) == before) << "the image was written to";
    }
    // Nothing to find is said plainly, not as a missing iPod_Control folder.
    const auto blank = damaged(fat, "blank.img", {{0, 8 << 20}});
    const auto refused = cli({"read-catalog", blank.string(), "auto", "--json"});
    EXPECT_NE(refused.out.find("no FAT or HFS+ file system was found in it"), std::string::npos)
        << refused.out;
}

// The image is opened once per command and handed on: each opening reads the file system's
// structures again (the whole first FAT, megabytes on a large iPod) off what may be a dying disk.
TEST_F(DiskImageTest, EachCommandOpensTheImageOnce) {
    if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
    const auto image = at("ipod.img");
    sample(image, {"--image", "fat32", "--tracks", "8", "--serial", "8K1234Y5N", "--bad-ranges"});
    const auto map = at("ipod.img.map");
    const auto out = at("out");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"read-catalog", image.string(), "auto", "--damaged", "--map", map.string()},
             {"copy", image.string(), out.string(), "auto", "--damaged", "--map", map.string(),
              "--report", at("report.json").string(), "--covers", "--history", "--everything"},
             {"photos", image.string(), "auto"}}) {
        SCOPED_TRACE(args[0]);
        const auto trace = at("trace-" + args[0]);
        std::vector<std::string> traced = {
            "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", trace.string(), LUMENOR_CLI_PATH};
        traced.insert(traced.end(), args.begin(), args.end());
        const auto run = runProcess("/usr/bin/strace", traced);
        if (run.status != 0 && run.err.find("ptrace") != std::string::npos)
            GTEST_SKIP() << "tracing is not allowed here: " << run.err;
        ASSERT_NE(run.status, 1) << run.err;
        std::istringstream lines(contents(trace));
        int opened = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("\"" + image.string() + "\"") != std::string::npos &&
                line.find("O_DIRECT") == std::string::npos) {
                ++opened;
            }
        }
        EXPECT_EQ(opened, 1) << contents(trace);
    }
}

TEST_F(DiskImageTest, BytesTheMapNeverReadMakeTracksUnreadableAndTheStrictReadRefuse) {
    // The tracks as the same sample's folder gives them, to compare with.
    const auto folder = at("folder");
    const auto profile = sample(folder, {"--tracks", "20"});
    const auto fromFolder =
        cli({"copy", folder.string(), at("whole").string(), profile, "--from-files", "--json"});
    ASSERT_EQ(fromFolder.status, 0) << fromFolder.err;
    const auto whole = filesBelow(at("whole"));

    for (const std::string kind : {"fat32", "hfsplus"}) {
        SCOPED_TRACE(kind);
        const auto image = at("bad." + kind);
        const auto map = at("bad." + kind + ".map");
        sample(image, {"--tracks", "20", "--image", kind, "--bad-ranges"});
        const auto before = contents(image);

        const auto strict = cli({"read-catalog", image.string(), profile, "--map", map.string()});
        EXPECT_EQ(strict.status, 1);
        const auto refusal = nlohmann::json::parse(strict.out);
        EXPECT_NE(
            refusal["error"].get<std::string>().find(
                "the rescue map " + map.string() + " says part of it was never read off the disk"),
            std::string::npos)
            << strict.out;
        EXPECT_NE(refusal["suggestion"].get<std::string>().find("--damaged"), std::string::npos);
        const auto damaged =
            cli({"read-catalog", image.string(), profile, "--map", map.string(), "--damaged"});
        EXPECT_EQ(damaged.status, 0) << damaged.err;
        EXPECT_TRUE(nlohmann::json::parse(damaged.out).contains("damage")) << damaged.out;

        // The tracks themselves, read by their own tags, with salvage.
        const auto out = at("out-" + kind);
        const auto report = at("report-" + kind + ".json");
        const auto copied =
            cli({"copy", image.string(), out.string(), profile, "--from-files", "--salvage",
                 "--map", map.string(), "--report", report.string(), "--json"});
        EXPECT_EQ(copied.status, 3) << copied.err;
        const auto result = nlohmann::json::parse(copied.out);
        ASSERT_EQ(result["unreadableItems"].size(), 3u) << copied.out;
        auto expected = whole;
        auto got = filesBelow(out);
        for (const auto& item : result["unreadableItems"]) {
            EXPECT_EQ(item["bytesNeverRead"], 1024);
            EXPECT_EQ(item["bytesLost"], 1024);
            // The salvaged copy is the track with exactly the KiB never read zeroed.
            auto track = expected[item["destinationRelativePath"].get<std::string>()];
            ASSERT_GT(track.size(), 2048u);
            track.replace(1024, 1024, std::string(1024, '\0'));
            EXPECT_TRUE(got[item["salvagedRelativePath"].get<std::string>()] == track);
            expected.erase(item["destinationRelativePath"].get<std::string>());
            got.erase(item["salvagedRelativePath"].get<std::string>());
        }
        // Every other track is byte for byte what the folder gives.
        EXPECT_EQ(got, expected);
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

TEST_F(DiskImageTest, DamagedFileSystemStructuresAreReadFromTheirCopies) {
    const auto image = at("ok.img");
    const auto profile = sample(image, {"--tracks", "16", "--image", "fat32"});
    const auto good = cli({"copy", image.string(), at("good").string(), profile, "--json"});
    ASSERT_EQ(good.status, 0) << good.err;
    const auto expected = filesBelow(at("good"));

    auto bytes = contents(image);
    const std::size_t partition = 1 << 20;
    auto little = [&bytes](std::size_t at, int size) { return littleEndian(bytes, at, size); };
    const auto sector = little(partition + 11, 2);
    const auto firstFat = partition + little(partition + 14, 2) * sector;
    const auto fatSize = little(partition + 36, 4) * sector;
    struct Case {
        const char* name;
        bool zeroBootSector, zeroSecondFat;
        std::vector<std::string> repairs;
    };
    // With both FATs gone, the folders still say where each file starts and how long it is: the
    // sample writes each file in one piece, as an iPod writes most, so the rescue is whole.
    const std::string fromFolders = "a FAT made from the folders (both FATs are gone)";
    int n = 0;
    for (const auto& c :
         {Case{"first FAT zeroed", false, false, {"the second FAT"}},
          Case{"boot sector zeroed too", true, false, {"the backup boot sector", "the second FAT"}},
          Case{"both FATs zeroed", false, true, {fromFolders}},
          Case{"both FATs and the boot sector zeroed",
               true,
               true,
               {"the backup boot sector", fromFolders}}}) {
        SCOPED_TRACE(c.name);
        auto damaged = bytes;
        std::fill_n(damaged.begin() + std::ptrdiff_t(firstFat), fatSize * (c.zeroSecondFat ? 2 : 1),
                    '\0');
        if (c.zeroBootSector) std::fill_n(damaged.begin() + std::ptrdiff_t(partition), 512, '\0');
        const auto file = at("damaged.img");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
        const auto detected = cli({"detect", file.string(), "--json"});
        ASSERT_EQ(detected.status, 0) << detected.err;
        EXPECT_EQ(nlohmann::json::parse(detected.out).at(0)["repairs"], c.repairs);
        const auto out = at("out-" + std::to_string(++n));
        const auto copied = cli({"copy", file.string(), out.string(), profile, "--json"});
        EXPECT_EQ(copied.status, 0) << copied.err;
        EXPECT_EQ(filesBelow(out), expected);
        // A rescue read without the allocation table says so.
        const auto notes =
            nlohmann::json::parse(copied.out).value("notes", nlohmann::json::array());
        EXPECT_EQ(notes.dump().find("without its allocation table") != std::string::npos,
                  c.zeroSecondFat)
            << copied.out;
    }
}

// With both FATs gone, a file the iPod wrote in pieces is not taken whole: read as one run of
// clusters it holds another file's bytes where its last piece should be, its frames stop there,
// and it is unreadable (as a broken chain is) while every other track is rescued whole.
TEST_F(DiskImageTest, AFileInPiecesIsNotTakenWholeWhenBothFatsAreGone) {
    const auto image = at("pieces.img");
    const auto profile = sample(image, {"--tracks", "8", "--history", "--image", "fat32"});
    auto bytes = contents(image);
    const auto fat = fatGeometryOf(bytes);
    const std::size_t partition = 1 << 20;
    auto little = [&bytes](std::size_t at, int size) { return littleEndian(bytes, at, size); };
    const auto sector = little(partition + 11, 2);
    const auto firstFat = partition + little(partition + 14, 2) * sector;
    const auto fatSize = little(partition + 36, 4) * sector;
    // An MP3 of a few clusters.
    const auto listing =
        runProcess("/bin/sh", {"-c", "MTOOLS_SKIP_CHECK=1 mdir -/ -b -i '" + image.string() +
                                         "@@1048576' ::/iPod_Control/Music"});
    std::string track;
    std::pair<std::int64_t, std::int64_t> run;
    for (const auto& line : lines(listing.out)) {
        if (!line.ends_with(".mp3") && !line.ends_with(".MP3")) continue;
        const auto path = line.substr(line.find("iPod_Control"));
        run = clustersOf(image, path);
        if (run.second - run.first >= 6) {
            track = path;
            break;
        }
    }
    ASSERT_FALSE(track.empty()) << listing.out;
    // Its last three clusters moved far away as its last piece, and junk left in their place,
    // its chain saying so.
    constexpr std::int64_t kPiece = 3;
    const auto moved = run.second - kPiece + 1;
    const std::int64_t far = run.second + 20'000;
    auto entry = [&](std::size_t copy, std::int64_t cluster) {
        return firstFat + copy * fatSize + std::size_t(cluster) * 4;
    };
    auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = char(value >> (8 * i));
    };
    const auto pieceBytes = std::size_t(fat.cluster * kPiece);
    const auto movedAt = std::size_t(fat.offsetOf(moved)), farAt = std::size_t(fat.offsetOf(far));
    bytes.replace(farAt, pieceBytes, bytes.substr(movedAt, pieceBytes));
    bytes.replace(movedAt, pieceBytes, std::string(pieceBytes, 'U'));
    for (std::size_t copy = 0; copy < 2; ++copy) {
        for (std::int64_t c = 0; c < kPiece; ++c) {
            ASSERT_EQ(little(entry(copy, far + c), 4), 0u);
            put(entry(copy, far + c), c + 1 < kPiece ? std::uint32_t(far + c + 1) : 0x0FFFFFFF);
            put(entry(copy, moved + c), 0);
        }
        put(entry(copy, moved - 1), std::uint32_t(far));
    }
    std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
    const auto whole = cli({"copy", image.string(), at("whole").string(), profile, "--json"});
    ASSERT_EQ(whole.status, 0) << whole.out;

    std::fill_n(bytes.begin() + std::ptrdiff_t(firstFat), 2 * fatSize, '\0');
    std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
    const auto copied = cli({"copy", image.string(), at("out").string(), profile, "--json"});
    EXPECT_EQ(copied.status, 3) << copied.out;
    const auto result = nlohmann::json::parse(copied.out);
    ASSERT_EQ(result["unreadableItems"].size(), 1u) << copied.out;
    EXPECT_EQ(result["unreadableItems"][0]["sourceRelativePath"], track);
    // Every other copy is whole (the playlists differ by the track they no longer list).
    auto expected = filesBelow(at("whole"));
    auto got = filesBelow(at("out"));
    for (auto* files : {&expected, &got})
        std::erase_if(*files,
                      [](const auto& file) { return file.first.starts_with("Playlists/"); });
    const auto lost = std::find_if(expected.begin(), expected.end(), [&](const auto& file) {
        return got.find(file.first) == got.end();
    });
    ASSERT_NE(lost, expected.end());
    expected.erase(lost);
    EXPECT_EQ(got, expected);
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
    const AttachedLoop attached({"--read-only", image.string()});
    if (attached.device().empty()) GTEST_SKIP() << attached.whyNot();
    const auto& device = attached.device();

    const auto detected = cli({"detect", device, "--json"});
    ASSERT_EQ(detected.status, 0) << detected.err;
    const auto ipod = nlohmann::json::parse(detected.out).at(0);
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
    std::string pastTheEnd = bytes.substr(0, 1 << 20);
    // The partition entry says the partition runs far beyond the image's end.
    pastTheEnd[446 + 12] = '\xff';
    pastTheEnd[446 + 13] = '\xff';
    pastTheEnd[446 + 14] = '\xff';
    for (const auto& c : {Case{"text", "just some text, no disk at all\n"},
                          Case{"zeros", std::string(1 << 20, '\0')},
                          Case{"cut short", bytes.substr(0, (1 << 20) + 4096)},
                          Case{"partition past the end", pastTheEnd}}) {
        SCOPED_TRACE(c.name);
        const auto file = at("broken.img");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
        const auto detected = cli({"detect", file.string(), "--json"});
        EXPECT_EQ(detected.status, 0) << detected.err;
        EXPECT_EQ(detected.out, "[]\n");
        const auto read = cli({"read-catalog", file.string(), profile, "--json"});
        EXPECT_EQ(read.status, 1) << read.err;
        EXPECT_TRUE(nlohmann::json::parse(read.out).contains("error")) << read.out;
    }

    const auto notAnImage =
        cli({"read-catalog", work_.path().string(), profile, "--map", at("none.map").string()});
    EXPECT_EQ(notAnImage.status, 2);
    EXPECT_NE(notAnImage.err.find("A rescue map goes with a disk image"), std::string::npos);
    std::ofstream(at("bad.map")) << "0x0 + 1\n0x0 0x200 x\n";
    const auto badMap = cli({"read-catalog", image.string(), profile, "--map", at("bad.map")});
    EXPECT_EQ(badMap.status, 2);
    EXPECT_NE(badMap.err.find("line 2 holds a status that is none of"), std::string::npos)
        << badMap.err;
}

// Nothing a run writes may be what it reads: the image, a link to it, its map, or no file at all.
// Each is refused before anything is written, and the refusal says what the path is.
TEST_F(DiskImageTest, NothingTheRunWritesMayBeWhatItReads) {
    for (const std::string kind : {"fat32", "hfsplus"}) {
        SCOPED_TRACE(kind);
        const auto image = at("ipod." + kind);
        const auto profile = sample(image, {"--tracks", "4", "--image", kind});
        const auto map = at("ipod." + kind + ".map");
        std::ofstream(map) << "0x0 + 1\n0x0 " << std::filesystem::file_size(image) << " +\n";
        const auto link = at("link-" + kind);
        std::filesystem::create_symlink(image, link);
        const auto fifo = at("fifo-" + kind);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const auto before = contents(image);
        const auto mapBefore = contents(map);
        const auto out = at("out-" + kind);
        const std::string isImage =
            ": it is the disk image being rescued, which is only ever read. Choose another place.";
        const std::string notAFile =
            ": it is a device, a FIFO or a socket, not a file. Choose a file's name.";
        struct Case {
            std::vector<std::string> args;
            std::string refusal;
        };
        for (const auto& c : {
                 Case{{"--report", image.string()}, image.string() + isImage},
                 Case{{"--report", link.string()}, link.string() + isImage},
                 Case{{"--map", map.string(), "--report", map.string()},
                      map.string() + ": it is the rescue map this run reads. Choose another file."},
                 Case{{"--report", "/dev/null"}, "/dev/null" + notAFile},
                 Case{{"--report", fifo.string()}, fifo.string() + notAFile},
             }) {
            SCOPED_TRACE(c.args.back());
            std::vector<std::string> args{"copy", image.string(), out.string(), profile, "--json"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const auto refused = cli(args);
            EXPECT_EQ(refused.status, 1) << refused.err;
            EXPECT_EQ(nlohmann::json::parse(refused.out).at("error"),
                      "Will not write to " + c.refusal)
                << refused.out;
            EXPECT_FALSE(std::filesystem::exists(out));
        }
        const auto intoImage = cli({"copy", image.string(), image.string(), profile, "--json"});
        EXPECT_EQ(intoImage.status, 1);
        EXPECT_EQ(nlohmann::json::parse(intoImage.out).at("error"),
                  "Will not write to " + image.string() + isImage);
        EXPECT_TRUE(contents(image) == before) << "the image was written to";
        EXPECT_EQ(contents(map), mapBefore);
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));

        // A FIFO named as the map is refused at once: nothing waits for a writer.
        const auto fifoMap = cli({"read-catalog", image.string(), profile, "--map", fifo.string()});
        EXPECT_EQ(fifoMap.status, 2);
        EXPECT_NE(fifoMap.err.find("cannot be used: it is not a regular file"), std::string::npos)
            << fifoMap.err;
    }
}

// The image attached to a loop device and mounted read-write (as a desktop's automounter or a FUSE
// program does) is still the image: nothing is written into that mount, or onto the loop device,
// whether the source is named as the image or as the loop device.
TEST_F(DiskImageTest, ALoopDeviceOfTheImageAndMountsOfItAreTheImage) {
    if (::geteuid() != 0) GTEST_SKIP() << "a loop device needs root";
    if (!std::filesystem::exists("/usr/bin/fusefat")) GTEST_SKIP() << "fusefat is not installed";
    const auto image = at("ipod.img");
    const auto profile = sample(image, {"--tracks", "4", "--image", "fat32"});
    const auto before = contents(image);
    // The partition, which starts 1 MiB into the disk, attached read-write.
    const AttachedLoop attached({"--offset", "1048576", image.string()});
    if (attached.device().empty()) GTEST_SKIP() << attached.whyNot();
    const auto& device = attached.device();
    const auto mounted = at("mounted");
    std::filesystem::create_directories(mounted);
    const auto fuse = runProcess("/usr/bin/fusefat", {"-o", "rw+", device, mounted.string()});
    ASSERT_EQ(fuse.status, 0) << fuse.err;
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { runProcess("/bin/umount", {at.string()}); }
    } unmount{mounted};
    ASSERT_TRUE(std::filesystem::exists(mounted / "iPod_Control")) << "fusefat did not mount";

    const std::string inMount =
        ": it lies inside a mount of the disk image being rescued, which "
        "is only ever read. Choose a place outside it.";
    struct Case {
        std::string source;
        std::vector<std::string> args;
        std::string refusal;
    };
    for (const auto& c : {
             Case{image.string(),
                  {(mounted / "out").string()},
                  (mounted / "out").string() + inMount},
             Case{device, {(mounted / "out").string()}, (mounted / "out").string() + inMount},
             Case{image.string(),
                  {at("out").string(), "--report", (mounted / "report.json").string()},
                  (mounted / "report.json").string() + inMount},
             Case{image.string(),
                  {at("out").string(), "--report", device},
                  device + ": it is the device being rescued, which is only ever read. Choose "
                           "another place."},
         }) {
        SCOPED_TRACE(c.source + " " + c.args.back());
        std::vector<std::string> args{"copy", c.source};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.begin() + 3, profile);
        const auto refused = cli(args);
        EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
        EXPECT_EQ(nlohmann::json::parse(refused.out).at("error"), "Will not write to " + c.refusal)
            << refused.out;
    }
    EXPECT_TRUE(std::filesystem::is_block_file(device));
    runProcess("/bin/umount", {mounted.string()});
    EXPECT_TRUE(contents(image) == before) << "the image was written to";
}

// A map says what ddrescue's own reading says: a gap between blocks is refused as ddrescue refuses
// it, what lies past its last block was never tried, and a map of another size is told.
TEST_F(DiskImageTest, AMapMeansWhatDdrescueMeans) {
    const auto image = at("ipod.img");
    const auto profile = sample(image, {"--tracks", "8", "--image", "fat32", "--bad-ranges"});
    const auto size = std::int64_t(std::filesystem::file_size(image));
    // The sample's map: the database's sectors come first among the unread ones, then each
    // track's. A map that ends where the first track's unread sector starts says nothing of what
    // lies after it.
    const auto unread = neverReadIn(at("ipod.img.map"));
    ASSERT_GE(unread.size(), 4u);
    const auto map = at("short.map");
    auto writeMap = [&map](const std::string& text) { std::ofstream(map) << text; };
    const auto end = unread[2].start;
    writeMap("0x0 + 1\n0x0 " + std::to_string(end) + " +\n");
    const auto copied = cli({"copy", image.string(), at("out").string(), profile, "--from-files",
                             "--map", map.string(), "--json"});
    EXPECT_EQ(copied.status, 3) << copied.err;
    auto result = nlohmann::json::parse(copied.out);
    EXPECT_GE(result["unreadableItems"].size(), 1u) << copied.out;
    // (Folders of the volume that lie past the map's end follow, each told as unreadable.)
    EXPECT_EQ(result["notes"][0], "The rescue map describes only the first " + std::to_string(end) +
                                      " bytes of the image's " + std::to_string(size) +
                                      " bytes: the rest was never read.");

    // A map of a disk eight times the image: the image is shorter than what it was made from.
    writeMap("0x0 + 1\n0x0 " + std::to_string(size * 8) + " +\n");
    const auto longer = cli({"copy", image.string(), at("out-long").string(), profile,
                             "--from-files", "--map", map.string(), "--json"});
    EXPECT_EQ(longer.status, 0) << longer.err;
    result = nlohmann::json::parse(longer.out);
    EXPECT_EQ(result["notes"],
              std::vector<std::string>{
                  "The rescue map describes a disk of " + std::to_string(size * 8) +
                  " bytes, but the image holds " + std::to_string(size) +
                  " bytes: it is shorter than the disk it was made from, and its missing last " +
                  std::to_string(size * 7) + " bytes were never read."});

    writeMap("0x0 + 1\n0x0 0x200 +\n0x400 " + std::to_string(size) + " +\n");
    const auto gap = cli({"read-catalog", image.string(), profile, "--map", map.string()});
    EXPECT_EQ(gap.status, 2);
    EXPECT_NE(gap.err.find("line 3 does not start where the block before it ends"),
              std::string::npos)
        << gap.err;
    // ddrescue itself refuses that map for the same line.
    if (std::filesystem::exists("/usr/bin/ddrescuelog")) {
        const auto theirs = runProcess("/usr/bin/ddrescuelog", {"-t", map.string()});
        EXPECT_NE(theirs.status, 0);
        EXPECT_NE(theirs.err.find("line 3"), std::string::npos) << theirs.err;
    }
}

// An image cut short inside the database is read as far as the cut, as a map that says where the
// cut is would have it read: --damaged reads what lies before it, and the strict read says why not.
TEST_F(DiskImageTest, AnImageCutShortIsReadUpToItsCut) {
    const auto image = at("ipod.img");
    const auto profile = sample(image, {"--tracks", "24", "--image", "fat32"});
    // The database lies in one run of clusters; the cut is a quarter into it.
    const auto [first, last] = clustersOf(image, "iPod_Control/iTunes/iTunesDB");
    ASSERT_GT(first, 0);
    const auto bytes = contents(image);
    const auto fat = fatGeometryOf(bytes);
    const auto cut = fat.offsetOf(first) + (last - first + 1) * fat.cluster / 4;
    const auto cutImage = at("cut.img");
    std::ofstream(cutImage, std::ios::binary) << bytes.substr(0, std::size_t(cut));
    const auto map = at("cut.map");
    std::ofstream(map) << "0x0 + 1\n0x0 " << cut << " +\n"
                       << cut << " " << (std::int64_t(bytes.size()) - cut) << " ?\n";

    const auto strict = cli({"read-catalog", cutImage.string(), profile, "--json"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(nlohmann::json::parse(strict.out)["error"].get<std::string>().find(
                  "the disk image ends before it does (the image was cut short)"),
              std::string::npos)
        << strict.out;
    // What to try is the suggestion's to say, for the command line; the window offers its button.
    EXPECT_NE(nlohmann::json::parse(strict.out)["suggestion"].get<std::string>().find("--damaged"),
              std::string::npos)
        << strict.out;
    const auto fromCut = cli({"read-catalog", cutImage.string(), profile, "--damaged", "--json"});
    ASSERT_EQ(fromCut.status, 0) << fromCut.out;
    const auto told = cli(
        {"read-catalog", image.string(), profile, "--damaged", "--map", map.string(), "--json"});
    ASSERT_EQ(told.status, 0) << told.out;
    EXPECT_EQ(withoutPath(fromCut.out, cutImage, "ROOT"), withoutPath(told.out, image, "ROOT"));
    const auto catalog = nlohmann::json::parse(fromCut.out);
    EXPECT_GT(catalog["tracks"].size(), 0u);
    EXPECT_LT(catalog["tracks"].size(), 24u);

    // A copy of it tells what the read lost and what the image is, and is no plain success.
    const auto copied =
        cli({"copy", cutImage.string(), at("out").string(), profile, "--damaged", "--json"});
    EXPECT_EQ(copied.status, 3) << copied.err;
    const auto result = nlohmann::json::parse(copied.out);
    EXPECT_EQ(result["damage"], catalog["damage"]);
    EXPECT_EQ(result["notes"][0],
              "The image ends at byte " + std::to_string(cut) +
                  ", before its file system does (at byte " + std::to_string(bytes.size()) +
                  "): it was cut short, and what lay past the cut was never read.");
}

// A folder of the volume that cannot be read (its cluster zeroed, or never read by the map) makes
// its tracks missing for that reason, says so, and is no plain success; a read of the files' own
// tags says which folder it could not list.
TEST_F(DiskImageTest, AFolderThatCannotBeReadIsTold) {
    const auto image = at("ipod.img");
    const auto profile = sample(image, {"--tracks", "24", "--image", "fat32"});
    const auto folderCluster = clustersOf(image, "iPod_Control/Music/F03").first;
    ASSERT_GT(folderCluster, 0);
    // The tracks the database places in F03, and those of them whose file is there (the sample
    // leaves some tracks' files out).
    std::set<std::int64_t> inF03;
    const auto read = cli({"read-catalog", image.string(), profile, "--json"});
    const auto catalog = nlohmann::json::parse(read.out);
    for (const auto& track : catalog["tracks"]) {
        if (track["normalizedRelativePath"].get<std::string>().find("/F03/") != std::string::npos)
            inF03.insert(track["itunesTrackID"].get<std::int64_t>());
    }
    const auto inFolder = int(inF03.size());
    ASSERT_GT(inFolder, 0) << read.out << read.err;
    const auto bytes = contents(image);
    const auto fat = fatGeometryOf(bytes);
    const auto cluster = fat.cluster;
    const auto folderAt = fat.offsetOf(folderCluster);

    const auto baselineReport = at("good.json");
    const auto baseline =
        nlohmann::json::parse(cli({"copy", image.string(), at("good").string(), profile, "--report",
                                   baselineReport.string(), "--json"})
                                  .out);
    int missingInF03 = 0;
    const auto baselineItems = nlohmann::json::parse(contents(baselineReport));
    for (const auto& item : baselineItems["items"]) {
        if (inF03.contains(item["itunesTrackID"].get<std::int64_t>()) &&
            item["outcome"] == "missing")
            ++missingInF03;
    }
    const auto baselineFiles = nlohmann::json::parse(
        cli({"copy", image.string(), at("good-files").string(), profile, "--from-files", "--json"})
            .out);
    const auto zeroed = at("zeroed.img");
    auto damaged = bytes;
    std::fill_n(damaged.begin() + folderAt, cluster, '\0');
    std::ofstream(zeroed, std::ios::binary) << damaged;
    const auto neverRead = at("never.map");
    std::ofstream(neverRead) << "0x0 + 1\n0x0 " << folderAt << " +\n"
                             << folderAt << " " << cluster << " -\n"
                             << folderAt + cluster << " "
                             << std::int64_t(bytes.size()) - folderAt - cluster << " +\n";
    struct Case {
        std::string name;
        std::filesystem::path image;
        std::vector<std::string> map;
    };
    for (const auto& c :
         {Case{"zeroed", zeroed, {}}, Case{"never read", image, {"--map", neverRead.string()}}}) {
        SCOPED_TRACE(c.name);
        const auto report = at("report-" + c.name + ".json");
        std::vector<std::string> args{"copy",  c.image.string(), at("out-" + c.name).string(),
                                      profile, "--report",       report.string(),
                                      "--json"};
        args.insert(args.end(), c.map.begin(), c.map.end());
        const auto copied = cli(args);
        EXPECT_EQ(copied.status, 3) << copied.err;
        const auto result = nlohmann::json::parse(copied.out);
        EXPECT_EQ(result["missingCount"],
                  baseline["missingCount"].get<int>() + inFolder - missingInF03)
            << copied.out;
        EXPECT_EQ(result["unreadableFolderCount"], 1);
        EXPECT_EQ(result["notes"],
                  std::vector<std::string>{
                      "The folder iPod_Control/Music/F03 of the iPod could not "
                      "be read: " +
                      std::to_string(inFolder) + " tracks in it are counted as missing."});
        int told = 0;
        const auto receipt = nlohmann::json::parse(contents(report));
        for (const auto& item : receipt["items"]) {
            if (item.value("reason", "") == "its folder on the iPod could not be read") {
                EXPECT_EQ(item["outcome"], "missing");
                ++told;
            }
        }
        EXPECT_EQ(told, inFolder);

        args[2] = at("files-" + c.name).string();
        args.push_back("--from-files");
        const auto files = cli(args);
        EXPECT_EQ(files.status, 3) << files.err;
        const auto fromFiles = nlohmann::json::parse(files.out);
        EXPECT_EQ(fromFiles["unreadableFolderCount"], 1) << files.out;
        EXPECT_NE(fromFiles["notes"][0].get<std::string>().find(
                      "The folder iPod_Control/Music/F03 could not be read"),
                  std::string::npos)
            << files.out;
        EXPECT_EQ(fromFiles["copiedCount"],
                  baselineFiles["copiedCount"].get<int>() - (inFolder - missingInF03));
    }
}

// The sample writer sizes a disk by what it holds (a library of 20,000 tracks does not fit the
// smallest disk), and a run that fails leaves nothing behind.
TEST_F(DiskImageTest, TheSampleWriterSizesItsDiskAndLeavesNothingOnFailure) {
    const auto image = at("large.img");
    const auto profile = sample(image, {"--tracks", "20000", "--image", "fat32"});
    const auto read = cli({"read-catalog", image.string(), profile, "--json"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(nlohmann::json::parse(read.out)["tracks"].size(), 20000u);

    if (::geteuid() != 0) GTEST_SKIP() << "a small tmpfs needs root";
    const auto small = at("small");
    std::filesystem::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    const auto failed = runProcess(
        LUMENOR_SAMPLE_PATH,
        {(small / "ipod.img").string(), "--tracks", "2000", "--image", "fat32", "--bad-ranges"});
    const auto left = std::distance(std::filesystem::directory_iterator(small),
                                    std::filesystem::directory_iterator());
    ::umount2(small.c_str(), MNT_DETACH);
    EXPECT_NE(failed.status, 0) << failed.out;
    EXPECT_EQ(left, 0) << "the failed run left files behind";
}

#ifdef LUMENOR_FAULTY_FS_PATH
// The whole way a failing iPod goes: ddrescue images a device whose reads fail in one track, and
// the rescue from its image and map loses exactly that track's unread part.
TEST_F(DiskImageTest, AnImageAndMapMadeByDdrescueFromAFailingDevice) {
    auto ddrescue = runProcess("/bin/sh", {"-c", "command -v ddrescue"}).out;
    while (!ddrescue.empty() && ddrescue.back() == '\n') ddrescue.pop_back();
    if (ddrescue.empty()) GTEST_SKIP() << "GNU ddrescue (Debian gddrescue) is not installed";
    // The same sample twice: its unread ranges say where a track's bytes lie in the image.
    const auto marked =
        sample(at("marked.img"), {"--tracks", "12", "--image", "fat32", "--bad-ranges"});
    const auto disk = at("device") / "disk.img";
    std::filesystem::create_directories(disk.parent_path());
    const auto profile = sample(disk, {"--tracks", "12", "--image", "fat32"});
    const auto unread = neverReadIn(at("marked.img.map"));
    // The database's two sectors come first, then each track's; the first track's.
    ASSERT_GE(unread.size(), 4u);
    const auto start = unread[2].start, size = unread[2].size;
    const FaultyMount device(
        disk.parent_path(), at("mounted"),
        {"--eio", "disk.img:" + std::to_string(start) + "-" + std::to_string(start + size)});
    ASSERT_TRUE(device.mounted()) << device.whyNot();
    const auto rescued = runProcess(ddrescue, {"-q", "-r1", (at("mounted") / "disk.img").string(),
                                               at("copy.img").string(), at("copy.map").string()});
    ASSERT_EQ(rescued.status, 0) << rescued.err;

    const auto copied = cli({"copy", at("copy.img").string(), at("out").string(), profile, "--map",
                             at("copy.map").string(), "--json"});
    EXPECT_EQ(copied.status, 3) << copied.err;
    const auto result = nlohmann::json::parse(copied.out);
    ASSERT_EQ(result["unreadableItems"].size(), 1u) << copied.out;
    const auto lost = result["unreadableItems"][0]["bytesNeverRead"].get<long long>();
    EXPECT_GE(lost, size);
    EXPECT_LE(lost, 4096);
}

// Salvage from a block device reads around a failing spot at the device's own grain: a 1 KiB bad
// spot inside a track loses that KiB (within a sector), as GNU ddrescue reading the same device
// loses it, not the pages of the cache around it.
TEST_F(DiskImageTest, SalvageFromABlockDeviceLosesOnlyTheSectorsThatFail) {
    if (::geteuid() != 0) GTEST_SKIP() << "a loop device needs root";
    auto ddrescue = runProcess("/bin/sh", {"-c", "command -v ddrescue"}).out;
    while (!ddrescue.empty() && ddrescue.back() == '\n') ddrescue.pop_back();
    if (ddrescue.empty()) GTEST_SKIP() << "GNU ddrescue (Debian gddrescue) is not installed";
    const auto disk = at("device") / "disk.img";
    std::filesystem::create_directories(disk.parent_path());
    const auto profile = sample(disk, {"--tracks", "8", "--image", "fat32"});
    // The first track's bytes, where mtools finds them; the bad spot is 1 KiB from 1.5 KiB into
    // it, and the file does not start on a page of the device, so that a block of 4 KiB counted
    // from the file's start spans two of the cache's pages.
    const auto tracks = cli({"read-catalog", disk.string(), profile, "--json"});
    const auto catalog = nlohmann::json::parse(tracks.out);
    // The last track: its folder's entries lie in pages of their own.
    const auto& last = catalog["tracks"].back();
    const auto track = last["normalizedRelativePath"].get<std::string>();
    const auto first = clustersOf(disk, track).first;
    ASSERT_GT(first, 0);
    const auto fat = fatGeometryOf(contents(disk));
    const auto sector = fat.sector;
    const auto trackAt = fat.offsetOf(first);
    ASSERT_NE(trackAt % 4096, 0) << "the track starts on a page";
    const auto bad = trackAt + 1536;
    const FaultyMount served(
        disk.parent_path(), at("served"),
        {"--eio", "disk.img:" + std::to_string(bad) + "-" + std::to_string(bad + 1024)});
    ASSERT_TRUE(served.mounted()) << served.whyNot();
    const AttachedLoop attached({"--read-only", (at("served") / "disk.img").string()});
    if (attached.device().empty()) GTEST_SKIP() << attached.whyNot();
    const auto& device = attached.device();

    const auto copied = cli({"copy", device, at("out").string(), profile, "--salvage", "--tracks",
                             std::to_string(last["itunesTrackID"].get<std::int64_t>()), "--json"});
    ASSERT_EQ(copied.status, 3) << copied.out << copied.err;
    const auto result = nlohmann::json::parse(copied.out);
    ASSERT_EQ(result.at("unreadableItems").size(), 1u) << copied.out;
    const auto lost = result.at("unreadableItems").at(0).at("bytesLost").get<std::int64_t>();

    const auto rescued = runProcess(
        ddrescue, {"-q", "-d", "-r0", device, at("copy.img").string(), at("copy.map").string()});
    ASSERT_EQ(rescued.status, 0) << rescued.err;
    std::int64_t theirs = 0;
    for (const auto& block : blocksOf(at("copy.map")))
        theirs += block.status == '+' ? 0 : block.size;
    EXPECT_GE(lost, 1024);
    EXPECT_LE(lost, theirs + sector) << "ddrescue lost " << theirs;
}
#endif

}  // namespace
}  // namespace lumenor::testing
