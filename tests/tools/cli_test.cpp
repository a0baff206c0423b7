// The command-line tool, run as a real process on sample and damaged volumes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/loop_volume.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"

namespace lumenor::testing {
namespace {

// Runs the tool with stdout and stderr captured (stderr is not a terminal), in the working
// directory given, else in the test's own.
Outcome run(const std::vector<std::string>& args,
            const std::filesystem::path& workingDirectory = {}) {
    // The statuses runProcess makes up itself do not clash with the 0 to 3 that these tests expect
    // of the tool: 127 means it could not be started, 126 that the working directory could not be
    // entered, and -1 that it did not exit normally. An empty workingDirectory means no change of
    // folder at all.
    return runProcess(LUMENOR_CLI_PATH, args, workingDirectory);
}

// GoogleTest builds a new fixture object for each test, so a test starts with its own three
// folders. The device side (volume_, samples_) stays apart from destination_ because the tool
// refuses to write inside the volume it reads; a destination below volume_ would test that refusal
// instead of the copy.
class CliTest : public ::testing::Test {
protected:
    // Writes the database alone. A track it lists has no file until writeMedia makes one at the
    // matching path, and that is how a test gets a missing track: location
    // ":iPod_Control:Music:F00:A.mp3" needs the file "iPod_Control/Music/F00/A.mp3".
    void writeVolume(const Chunk& database) const {
        writeFile(volume_ / "iPod_Control/iTunes/iTunesDB", database.bytes());
    }
    // The content is plain text, not audio; the copies are checked by name and by bytes. Tests
    // that must tell two sources apart once both are copied pass different contents.
    void writeMedia(const std::string& relative, const std::string& content = "mp3") const {
        writeFile(volume_ / relative, Bytes(content.begin(), content.end()));
    }
    std::string volume() const { return volume_.path().string(); }
    // A sample volume written by the sample tool into a folder of the test's own.
    std::string sample(const std::string& name, std::vector<std::string> options) const {
        // The sample tool takes its output folder as the first argument, ahead of the options. The
        // list is taken by value, so the insertion does not touch the caller's own.
        options.insert(options.begin(), (samples_ / name).string());
        const auto written = runProcess(LUMENOR_SAMPLE_PATH, options);
        // An EXPECT, since a fatal ASSERT returns without a value and cannot stand in a function
        // that returns a string. A sample that failed to be written is reported here, and the test
        // then goes on with the path.
        EXPECT_EQ(written.status, 0) << written.err;
        return (samples_ / name).string();
    }
    // Gives a path as the tool's JSON spells it, with a backslash before each slash: "/tmp/a"
    // becomes "\/tmp\/a". It is needed where a document is compared byte for byte; after parsing,
    // the plain path is the one to compare with. Nothing but the slash is escaped, so the
    // temporary folder's path must hold no quotes or backslashes.
    std::string escaped(std::string path) const {
        std::string out;
        for (const char c : path) {
            if (c == '/') out += '\\';
            out += c;
        }
        return out;
    }
    TempFolder volume_;
    TempFolder destination_;
    // Holds one subfolder per sample name, so a test can keep several volumes side by side as long
    // as it names them differently.
    TempFolder samples_;
};

// The first profile is compared as raw bytes, which fixes the key order, the escaped slashes and
// the unescaped dash; the rest of the list is checked through the parser.
TEST_F(CliTest, Profiles) {
    const auto outcome = run({"profiles"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.err.empty());
    ASSERT_FALSE(outcome.out.empty());
    EXPECT_EQ(outcome.out.back(), '\n');
    const std::string first =
        R"([{"catalog":{"relativePath":"iPod_Control\/iTunes\/iTunesDB","source":"device_database"},)"
        R"("catalogRelativePath":"iPod_Control\/iTunes\/iTunesDB","displayName":"iPod (4th generation) )"
        "\u2014"
        R"( A1059","hasArtwork":true,"id":"apple.ipod-a1059","imageName":"device.apple.ipod-a1059",)"
        R"("isHardwareVerified":true,"shortName":"4th gen"},)";
    // Compares just as many bytes as the expected text has, so changes to later profiles do not
    // disturb it.
    EXPECT_EQ(outcome.out.substr(0, first.size()), first);
    const auto json = nlohmann::json::parse(outcome.out);
    // Both the count and the position are fixed: a profile added to the list changes the 19, and
    // one put before position 6 also moves the entry whose catalog is the library folder instead
    // of the iTunesDB file.
    ASSERT_EQ(json.size(), 19u);
    EXPECT_EQ(json[6]["catalogRelativePath"], "iPod_Control/iTunes/iTunes Library.itlp");
}

// The tool runs in the volume's parent folder, where the bare folder name is a valid relative
// path. The expected path comes from the canonical form, so a link on the way to the temporary
// folder does not make the comparison fail.
TEST_F(CliTest, RelativeMountRootGivesAnAbsoluteArtifactPath) {
    writeVolume(database({{.id = 1}}, {}));
    const auto volume = std::filesystem::canonical(volume_.path());
    const auto name = volume.filename().string();
    // The test makes no folder x, and the kernel would need one to resolve "x/../name". That form
    // therefore works when the path is shortened as text before it is opened.
    for (const auto& root : {"./" + name, "x/../" + name, name + "/."}) {
        SCOPED_TRACE(root);
        const auto outcome = run({"read-catalog", root, "apple.ipod-photo"}, volume.parent_path());
        ASSERT_EQ(outcome.status, 0) << outcome.out;
        EXPECT_EQ(nlohmann::json::parse(outcome.out)["catalogArtifactPath"],
                  (volume / "iPod_Control/iTunes/iTunesDB").string());
    }
}

// One track and one playlist, chosen so that each shows a conversion. Media type 4 comes out as
// isPodcast true with the label "Podcast", the colons of the location become slashes in
// normalizedRelativePath, persistentID 9 is written as the string "9", and the playlist item {7,
// 0} becomes track 7 at position 0 with occurrenceIndex 1.
TEST_F(CliTest, SmallCatalogDocument) {
    writeVolume(database({{.id = 7,
                           .title = "Caf\u00E9/Bar",
                           .location = ":iPod_Control:Music:F00:A.mp3",
                           .headerLength = 360,
                           .mediaType = 4}},
                         {{.master = true, .persistentID = 9, .items = {{7, 0}}}}, false, 3));
    const auto outcome = run({"read-catalog", volume(), "apple.ipod-photo"});
    EXPECT_EQ(outcome.status, 0);
    const auto path = escaped(volume() + "/iPod_Control/iTunes/iTunesDB");
    // The same playlist must be in "playlists" and absent from "userPlaylists", because it is the
    // master playlist.
    const std::string playlist =
        R"({"index":0,"isMasterPlaylist":true,"isPodcastsPlaylist":false,)"
        R"("items":[{"itunesTrackID":7,"occurrenceIndex":1,"position":0}],"persistentPlaylistID":"9"})";
    // The whole document is compared, final line feed included. The accented letter is expected as
    // raw UTF-8, while the slash in the title is escaped just as those in paths are.
    EXPECT_EQ(outcome.out,
              R"({"catalogArtifactPath":")" + path +
                  R"(","databaseVersion":3,"deviceDisplayName":null,"playlists":[)" + playlist +
                  R"(],"tracks":[{"discNumber":0,"durationMs":0,"episodeNumber":0,)"
                  R"("isAudiobook":false,"isPodcast":true,"isTVShow":false,)"
                  R"("isVideo":false,"itunesTrackID":7,"kindLabel":"Podcast",)"
                  R"("locationPath":":iPod_Control:Music:F00:A.mp3","mediaTypeRaw":4,)"
                  R"("normalizedRelativePath":"iPod_Control\/Music\/F00\/A.mp3","seasonNumber":0,)"
                  R"("title":"Caf)"
                  "\u00E9"
                  R"(\/Bar","trackNumber":0}],"userPlaylists":[]})"
                  "\n");
}

// Neither track has an artist or album in the database, so their copies go below "Unknown
// Artist/Unknown Album". The names are made from the titles, not from the file names on the
// volume: B.mp3 arrives as Two.mp3.
TEST_F(CliTest, CopyWithProgressLines) {
    writeVolume(database({{.id = 1, .title = "One", .location = ":iPod_Control:Music:F00:A.mp3"},
                          {.id = 2, .title = "Two", .location = ":iPod_Control:Music:F00:B.mp3"}},
                         {{.name = "Mix", .items = {{1, 0}}}}));
    writeMedia("iPod_Control/Music/F00/A.mp3");
    writeMedia("iPod_Control/Music/F00/B.mp3");
    const auto dest = (destination_ / "out").string();
    const auto outcome = run({"copy", volume(), dest, "apple.ipod-a1059", "--no-playlists"});
    EXPECT_EQ(outcome.status, 0);
    // The Mix playlist exists in the database, so a writtenPlaylistCount of 0 comes from
    // --no-playlists. The last run of this test leaves the option out and gets 1.
    EXPECT_EQ(outcome.out, R"({"alreadyPresentCount":0,"copiedAudiobookCount":0,"copiedCount":2,)"
                           R"("copiedMusicCount":2,"copiedPodcastCount":0,"copiedVideoCount":0,)"
                           R"("destinationPath":")" +
                               escaped(dest) +
                               R"(","missingCount":0,"writtenPlaylistCount":0})"
                               "\n");
    const auto progress = lines(outcome.err);
    // One "preparing" event and two for each of the two tracks: 1 + 2 * 2 = 5. The last one
    // carries completed 2 of total 2.
    ASSERT_EQ(progress.size(), 5u);
    EXPECT_EQ(
        progress[0],
        R"({"completed":0,"currentRelativePath":"","currentTitle":"","phase":"preparing","total":2})");
    EXPECT_EQ(
        progress[4],
        R"({"completed":2,"currentRelativePath":"Music\/Unknown Artist\/Unknown Album\/Two.mp3",)"
        R"("currentTitle":"Two","phase":"copying","total":2})");

    // Only the listed ids; an empty list copies nothing.
    const auto some = run({"copy", volume(), dest + "2", "apple.ipod-a1059", "--tracks", "2"});
    EXPECT_EQ(nlohmann::json::parse(some.out)["copiedCount"], 1);
    EXPECT_EQ(nlohmann::json::parse(some.out)["writtenPlaylistCount"], 0);  // Mix holds track 1
    // An empty value is still a value: it selects no track, whereas leaving --tracks out selects
    // the whole catalog. "--tracks" with nothing after it is a usage error, as UsageErrors checks.
    const auto none = run({"copy", volume(), dest + "3", "apple.ipod-a1059", "--tracks", ""});
    EXPECT_EQ(nlohmann::json::parse(none.out)["copiedCount"], 0);
    const auto all = run({"copy", volume(), dest + "4", "apple.ipod-a1059"});
    EXPECT_EQ(nlohmann::json::parse(all.out)["writtenPlaylistCount"], 1);
}

// Both tracks have the same title and so want the same file name. The extract takes track 2 first,
// which gives it "Same.mp3"; the later full copy must recognise that file as track 2 and put track
// 1 beside it as "Same (2).mp3" without overwriting. The contents "first" and "second" show which
// source lies under which name.
TEST_F(CliTest, ExtractThenRescueLosesNothingAndARerunWritesNothing) {
    writeVolume(database({{.id = 1, .title = "Same", .location = ":iPod_Control:Music:F00:A.mp3"},
                          {.id = 2, .title = "Same", .location = ":iPod_Control:Music:F00:B.mp3"}},
                         {{.name = "Mix", .items = {{1, 0}, {2, 1}}}}));
    writeMedia("iPod_Control/Music/F00/A.mp3", "first");
    writeMedia("iPod_Control/Music/F00/B.mp3", "second");
    const auto dest = (destination_ / "out").string();
    const auto extract = run({"copy", volume(), dest, "apple.ipod-a1059", "--tracks", "2"});
    ASSERT_EQ(extract.status, 0);
    const auto rescue = run({"copy", volume(), dest, "apple.ipod-a1059"});
    ASSERT_EQ(rescue.status, 0);
    const auto result = nlohmann::json::parse(rescue.out);
    EXPECT_EQ(result["copiedCount"], 1);
    EXPECT_EQ(result["alreadyPresentCount"], 1);
    // A file that cannot be opened reads as an empty string, so a missing copy shows up as a
    // failed comparison with the expected content.
    auto content = [&](const std::string& relative) {
        std::ifstream in(destination_ / ("out/" + relative));
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string folder = "Music/Unknown Artist/Unknown Album/";
    EXPECT_EQ(content(folder + "Same.mp3"), "second");
    EXPECT_EQ(content(folder + "Same (2).mp3"), "first");
    // The extract wrote Mix with its one track; the whole Mix is a new file beside it.
    EXPECT_EQ(content("Playlists/Mix.m3u"), "#EXTM3U\n../" + folder + "Same.mp3\n");
    // The order follows the playlist's positions, not the file names: track 1 holds position 0 and
    // was copied as "Same (2).mp3", so that line comes first.
    EXPECT_EQ(content("Playlists/Mix (2).m3u"),
              "#EXTM3U\n../" + folder + "Same (2).mp3\n../" + folder + "Same.mp3\n");

    // With both tracks and the full playlist in place, a third run finds 2 present and writes no
    // playlist. Without that, repeated runs would pile up "(3)" and "(4)" files.
    const auto again = run({"copy", volume(), dest, "apple.ipod-a1059"});
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(nlohmann::json::parse(again.out)["alreadyPresentCount"], 2);
    EXPECT_EQ(nlohmann::json::parse(again.out)["writtenPlaylistCount"], 0);
    EXPECT_EQ(lines(again.err).size(), 5u);  // preparing and two events per track, nothing more
}

// The receipt names every track with what became of it and where, and the playlist files; a
// second run's receipt replaces the first's. One that would go into the iPod is refused before
// anything is copied.
TEST_F(CliTest, ReportIsAReceiptOfTheWholeRun) {
    // Track 2 is listed in the database but gets no file, so one receipt shows both outcomes,
    // "copied" and "missing". A missing file does not make the run a failure: the status expected
    // is still 0.
    writeVolume(database({{.id = 1, .title = "One", .location = ":iPod_Control:Music:F00:A.mp3"},
                          {.id = 2, .title = "Gone", .location = ":iPod_Control:Music:F00:B.mp3"}},
                         {{.name = "Mix", .items = {{1, 0}, {2, 1}}}}));
    writeMedia("iPod_Control/Music/F00/A.mp3");
    const auto dest = (destination_ / "out").string();
    const auto report = destination_ / "receipt.json";
    // Opens the file anew at each call, since the second run replaces it. If there is no report,
    // the parser throws on the empty text and the test fails.
    auto readReport = [&] {
        std::ifstream in(report);
        return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    };
    const auto first =
        run({"copy", volume(), dest, "apple.ipod-a1059", "--report", report.string()});
    ASSERT_EQ(first.status, 0) << first.out;
    auto receipt = readReport();
    // The result's own keys are all there, with the same values.
    const auto result = nlohmann::json::parse(first.out);
    // Walks the keys of the result printed on standard output, so a key added there must reach the
    // receipt too. Keys that the receipt has beyond those, such as items, are checked one by one
    // below.
    for (const auto& [key, value] : result.items()) {
        EXPECT_EQ(receipt.at(key), value) << key;
    }
    const std::string folder = "Music/Unknown Artist/Unknown Album/";
    // Items are expected in the order of the catalog. The missing track still carries the
    // destination it would have had, and so can be matched with its entry in a playlist.
    EXPECT_EQ(receipt.at("items"),
              nlohmann::json::parse(R"([
        {"destinationRelativePath": ")" +
                                    folder + R"(One.mp3", "itunesTrackID": 1, "outcome": "copied",
         "sourceRelativePath": "iPod_Control/Music/F00/A.mp3", "title": "One"},
        {"destinationRelativePath": ")" +
                                    folder + R"(Gone.mp3", "itunesTrackID": 2, "outcome": "missing",
         "sourceRelativePath": "iPod_Control/Music/F00/B.mp3", "title": "Gone"}])"));
    EXPECT_EQ(receipt.at("playlistPaths"), nlohmann::json::parse(R"(["Playlists/Mix.m3u"])"));
    EXPECT_FALSE(receipt.contains("error"));

    // The option is given as one word with an equals sign, where the first run gave it as two;
    // both spellings must work.
    const auto second =
        run({"copy", volume(), dest, "apple.ipod-a1059", "--report=" + report.string()});
    ASSERT_EQ(second.status, 0);
    receipt = readReport();
    EXPECT_EQ(receipt.at("items").at(0).at("outcome"), "alreadyPresent");
    // The unchanged playlist is not written again, so the list is present but empty. The key
    // itself stays.
    EXPECT_EQ(receipt.at("playlistPaths"), nlohmann::json::array());

    // Into the iPod, or into a folder that is not there: refused, nothing copied.
    const auto elsewhere = (destination_ / "never").string();
    // Each pair is a report path and the exact error for it. The second path lies in a folder
    // below "never", which does not exist either, so the system's own text for ENOENT is expected
    // at the end.
    for (const auto& [file, error] : std::vector<std::pair<std::string, std::string>>{
             {volume() + "/receipt.json", "Will not write to " + volume() +
                                              ": it is on the iPod, which is only ever read. "
                                              "Choose a folder outside the iPod."},
             {elsewhere + "/none/receipt.json",
              "Could not write the report " + elsewhere +
                  "/none/receipt.json: " + std::strerror(ENOENT)}}) {
        SCOPED_TRACE(file);
        const auto refused =
            run({"copy", volume(), elsewhere, "apple.ipod-a1059", "--report", file});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(nlohmann::json::parse(refused.out).at("error"), error);
        // Neither the report nor the destination's Music folder may exist after a refusal. This
        // shows that the report's place is checked before the copying starts, not after it.
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(std::filesystem::exists(elsewhere + "/Music"));
    }
}

TEST_F(CliTest, DetectNamesTheModelAndAutoReadsWithIt) {
    // The three volumes cover the ways a model can be known: by serial number, by the model number
    // in SysInfo, or not at all.
    const auto classic = sample("classic", {"--serial", "8K1234Y5N"});
    // A nano of the 5th generation whose other software also left a SQLite library folder.
    const auto nano5 = sample("nano5", {"--form", "compressed", "--sysinfo", "C027"});
    std::filesystem::create_directories(std::filesystem::path(nano5) /
                                        "iPod_Control/iTunes/iTunes Library.itlp");
    const auto plain = sample("plain", {});

    // The second argument is a folder inside the volume, and the answer must still name the
    // volume's root. The results come in the order of the arguments, which the indexes below rely
    // on.
    const auto detected = run({"detect", classic, nano5 + "/iPod_Control", plain});
    ASSERT_EQ(detected.status, 0) << detected.out;
    const auto ipods = nlohmann::json::parse(detected.out);
    ASSERT_EQ(ipods.size(), 3u);
    EXPECT_EQ(ipods[0]["mountRoot"], classic);
    EXPECT_EQ(ipods[0]["profileID"], "apple.ipod-classic-a1238");
    EXPECT_EQ(ipods[0]["evidence"], "serial number");
    EXPECT_EQ(ipods[0]["confidence"], "certain");
    EXPECT_EQ(ipods[0]["orderNumber"], "B029");
    EXPECT_EQ(ipods[0]["catalogs"], nlohmann::json::array({"iTunesDB"}));
    EXPECT_EQ(ipods[1]["mountRoot"], nano5);  // found from its iPod_Control
    EXPECT_EQ(ipods[1]["profileID"], "apple.ipod-nano-a1320");
    EXPECT_EQ(ipods[1]["evidence"], "SysInfo model number");
    EXPECT_EQ(ipods[1]["catalogs"],
              nlohmann::json::array({"iTunesDB", "iTunesCDB", "iTunes Library.itlp"}));
    EXPECT_TRUE(ipods[2]["profileID"].is_null());
    EXPECT_EQ(ipods[2]["notes"], nlohmann::json::array({"no SysInfo or SysInfoExtended file"}));

    // The library folder made above is empty, so reading 24 tracks shows that auto went by the
    // model it found and did not settle on that folder just because it is there.
    const auto read = run({"read-catalog", nano5, "auto"});
    EXPECT_EQ(read.status, 0) << read.out;
    EXPECT_EQ(nlohmann::json::parse(read.out)["tracks"].size(), 24u);
    const auto copied = run({"copy", classic, (destination_ / "out").string(), "auto"});
    EXPECT_EQ(copied.status, 0) << copied.out;
    // The sample lists 24 tracks, two of them without a file: 24 - 2 = 22. The same two numbers
    // return in later tests on default samples.
    EXPECT_EQ(nlohmann::json::parse(copied.out)["copiedCount"], 22);

    // An unknown model is an ordinary failure with a JSON error and status 1, not a usage error
    // with status 2. The message repeats the note that detect gives, so both commands must word it
    // alike.
    const auto unknown = run({"read-catalog", plain, "auto"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(
        nlohmann::json::parse(unknown.out)["error"],
        "Could not tell which iPod is mounted at " + plain +
            ": found nothing that names its model (no SysInfo or SysInfoExtended file). Name "
            "its model with one of the ids that \"lumenor-rescue-cli profiles\" lists instead "
            "of auto.");
}

// One rule chooses the reader: what the device says of itself, else the database files there.
TEST_F(CliTest, AutoReadsANanoLibraryByItsFilesAndTheSixthGenerationAsTheSeventh) {
    // This volume says nothing about its model, so auto has just the database files to go by. The
    // second one names its model, and detect must map that to the profile that reads its library.
    const auto bare = sample("bare", {"--form", "nano7g"});
    const auto sixth = sample("sixth", {"--form", "nano7g", "--sysinfo", "C525"});

    const auto detected = run({"detect", sixth});
    ASSERT_EQ(detected.status, 0) << detected.out;
    const auto ipod = nlohmann::json::parse(detected.out).at(0);
    EXPECT_EQ(ipod["profileID"], "apple.ipod-nano-a1446");
    // The name it is read by, as the window and profiles give it, and the hardware it is.
    EXPECT_EQ(ipod["profileName"], "iPod nano (7th generation) \u2014 A1446");
    EXPECT_EQ(ipod["generation"], "iPod nano 6th generation (touch screen)");
    EXPECT_EQ(ipod["capacityGB"], 8);
    EXPECT_EQ(ipod["notes"],
              nlohmann::json::array({"iPod nano 6th generation (touch screen) is read as the iPod "
                                     "nano (7th generation) \u2014 A1446, whose library it shares; "
                                     "reading this model is not hardware-verified"}));

    for (const auto& volume : {bare, sixth}) {
        SCOPED_TRACE(volume);
        const auto read = run({"read-catalog", volume, "auto"});
        EXPECT_EQ(read.status, 0) << read.out;
        // Byte equality with the explicitly named profile shows that auto changes how the reader
        // is chosen and nothing in the document.
        EXPECT_EQ(read.out, run({"read-catalog", volume, "apple.ipod-nano-a1446"}).out);
    }
}

// The two ways forward on sample volumes whose database was damaged or deleted.
TEST_F(CliTest, TheHistoryHasItsOwnDocumentAndACopyKeepsIt) {
    ::setenv("TZ", "UTC", 1);  // the tool reads the device's local times in this zone
    // The zone set above reaches the tool because runProcess replaces a forked child with execv,
    // which keeps the environment. The expected times further down end in +00:00 for that reason.
    const auto used = sample("used", {"--history"});
    const auto plain = sample("plain", {});
    const std::string profile = "apple.ipod-classic-a1238";

    // The catalog document is the same with or without a history on the device.
    auto catalogOf = [&](const std::string& volume) {
        // The two volumes lie in different folders, so the artifact path differs by nature and is
        // dropped before the documents are compared.
        auto json = nlohmann::json::parse(run({"read-catalog", volume, profile}).out);
        json.erase("catalogArtifactPath");
        return json;
    };
    EXPECT_EQ(catalogOf(used), catalogOf(plain));

    const auto history = run({"history", used, profile});
    ASSERT_EQ(history.status, 0) << history.err;
    const auto document = nlohmann::json::parse(history.out);
    EXPECT_EQ(document.size(), 1u);  // "tracks" only: nothing was left unread
    const auto& tracks = document.at("tracks");
    // Searches by track id, because the history's order is not part of what this test fixes.
    const auto found = std::find_if(tracks.begin(), tracks.end(),
                                    [](const auto& t) { return t.at("itunesTrackID") == 101; });
    ASSERT_NE(found, tracks.end());
    EXPECT_EQ(
        *found,
        nlohmann::json::parse(
            R"({"album":"Salt & Cedar","artist":"Static Orchard",)"
            R"("dateAdded":"2008-04-28T12:00:00+00:00",)"
            R"("destinationRelativePath":"Music/Static Orchard/Salt & Cedar/02 - Harbor Echo.mp3",)"
            R"("itunesTrackID":101,"lastPlayed":"2009-07-01T13:00:00+00:00",)"
            R"("playCount":9,"playsSinceSync":2,"rating":1,"title":"Harbor Echo"})"));
    // A device without history is a success with an empty list, while --from-files is a usage
    // error for this command: status 2 instead of 1.
    EXPECT_EQ(run({"history", plain, profile}).out, "{\"tracks\":[]}\n");
    EXPECT_EQ(run({"history", used, profile, "--from-files"}).status, 2);

    const auto out = (destination_ / "kept").string();
    const auto copied = run({"copy", used, out, profile, "--history", "--history-tags"});
    ASSERT_EQ(copied.status, 0) << copied.out;
    const auto result = nlohmann::json::parse(copied.out);
    // Every track was added on some date; the two whose files are missing are not rescued.
    EXPECT_EQ(tracks.size(), 24u);
    // The history lists 24 tracks, but the copy keeps history for what it rescued: 24 less the 2
    // whose files are missing gives 22.
    EXPECT_EQ(result.at("historyTrackCount"), 22);
    EXPECT_GT(result.at("taggedCopyCount"), 0);
    // Every copy is told: tagged, or untagged with why (here only for want of history).
    EXPECT_EQ(result.at("taggedCopyCount").get<int>() + result.at("untaggedCopyCount").get<int>(),
              result.at("copiedCount").get<int>());
    // The reasons are looked at when there is an untagged copy to explain. With none, the test
    // leaves open whether the key is present.
    if (result.at("untaggedCopyCount") != 0) {
        EXPECT_EQ(result.at("untaggedCopyReasons"),
                  nlohmann::json({{"noHistory", result.at("untaggedCopyCount")}}));
    }
    // The destination was new, so no copy could have been tagged by an earlier run, and the key
    // must be left out instead of given as 0.
    EXPECT_FALSE(result.contains("alreadyTaggedCopyCount"));
    EXPECT_TRUE(
        std::filesystem::is_regular_file(destination_ / "kept/History/Listening history.csv"));
    EXPECT_TRUE(std::filesystem::is_regular_file(destination_ / "kept/History/scrobbler.log"));
    // A run without the history options goes to a folder of its own, and its result must have
    // neither key. Options not asked for leave no trace in the document.
    const auto without = nlohmann::json::parse(run({"copy", used, out + "2", profile}).out);
    EXPECT_FALSE(without.contains("historyTrackCount") || without.contains("taggedCopyCount"));
}

// Three things are checked in turn: the export with its index, a repeated export that writes
// nothing, and covers written by a copy. All use the same sample, whose 24 tracks share 6
// pictures.
TEST_F(CliTest, ArtworkIsExportedAndCoversGoBesideTheAlbums) {
    const auto volume = sample("covered", {"--covers"});
    const std::string profile = "apple.ipod-classic-a1238";
    const auto folder = destination_ / "pictures";
    const auto exported = run({"artwork", volume, profile, folder.string()});
    ASSERT_EQ(exported.status, 0) << exported.out;
    const auto result = nlohmann::json::parse(exported.out);
    EXPECT_EQ(result.at("imageCount"), 6);
    EXPECT_EQ(result.at("writtenImageCount"), 6);
    EXPECT_FALSE(result.contains("notes"));
    std::ifstream indexFile(folder / "artwork.json");
    const auto index = nlohmann::json::parse(indexFile);
    // Adds up the track ids listed under each picture. Six pictures must together account for the
    // 24 tracks of the sample.
    std::size_t linked = 0;
    for (const auto& image : index.at("images")) {
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / image.at("file").get<std::string>()));
        EXPECT_EQ(image.at("width"), 320);
        linked += image.at("itunesTrackIDs").size();
    }
    EXPECT_EQ(linked, 24u);  // every track shows a picture
    // Again: every picture is already there. Never into the iPod.
    EXPECT_EQ(nlohmann::json::parse(run({"artwork", volume, profile, folder.string()}).out)
                  .at("writtenImageCount"),
              0);
    // Checked on the file system as well as by status: the refusal must come before the folder is
    // made, or the device would already have been written to.
    const auto inside = run({"artwork", volume, profile, volume + "/Pictures"});
    EXPECT_EQ(inside.status, 1);
    EXPECT_FALSE(std::filesystem::exists(volume + "/Pictures"));

    const auto copied =
        run({"copy", volume, (destination_ / "music").string(), profile, "--covers"});
    ASSERT_EQ(copied.status, 0) << copied.out;
    // More covers than pictures, 10 against 6, because a cover goes beside each album and one
    // picture can serve several of them.
    EXPECT_EQ(nlohmann::json::parse(copied.out).at("writtenCoverCount"), 10);
    EXPECT_TRUE(std::filesystem::is_regular_file(destination_ /
                                                 "music/Podcasts/The Lumenor Podcast/cover.jpg"));

    // Covers asked of an iPod that keeps no artwork: said in a note, never passed over in silence.
    const auto nano = sample("bare-nano", {"--form", "nano7g"});
    // A missing artwork database is no failure of the copy, so the status stays 0. The count is
    // given as 0 and the note carries the reason.
    const auto bare = run({"copy", nano, (destination_ / "nano").string(), "auto", "--covers"});
    ASSERT_EQ(bare.status, 0) << bare.out;
    const auto told = nlohmann::json::parse(bare.out);
    EXPECT_EQ(told.at("writtenCoverCount"), 0);
    EXPECT_EQ(told.at("coverNotes"),
              nlohmann::json::array({"The iPod keeps no album artwork (it has no "
                                     "iPod_Control/Artwork/ArtworkDB), so no cover.jpg "
                                     "was written."}));
}

TEST_F(CliTest, DamagedAndDeletedDatabasesAreRescuedAnyway) {
    const auto zeroed = sample("zeroed", {"--damage", "zeroed-sector"});
    // The strict read must fail on this sample first; otherwise the --damaged read below would
    // prove nothing about damage.
    const auto strict = run({"read-catalog", zeroed, "apple.ipod-classic-a1238"});
    EXPECT_EQ(strict.status, 1);
    const auto damaged = run({"read-catalog", zeroed, "apple.ipod-classic-a1238", "--damaged"});
    ASSERT_EQ(damaged.status, 0) << damaged.out;
    const auto catalog = nlohmann::json::parse(damaged.out);
    // The damage object sets what the database declares against what was read. The test fixes the
    // declared 24 but just an upper bound for the tracks read, so it does not depend on how many
    // records the zeroed sector takes with it.
    const auto& damage = catalog.at("damage");
    EXPECT_EQ(damage.at("declaredTracks"), 24);
    EXPECT_EQ(damage.at("readTracks"), catalog.at("tracks").size());
    EXPECT_LT(catalog.at("tracks").size(), 24u);
    EXPECT_GE(damage.at("skippedRegions").size(), 1u);

    const auto out = (destination_ / "damaged").string();
    // Records lost with the database are lost to the rescue too: the result says what the read
    // passed over, as read-catalog does, and the run is no plain success.
    const auto copied = run({"copy", zeroed, out, "apple.ipod-classic-a1238", "--damaged"});
    // Status 3 stands between success and failure: the copy was made and its result is complete
    // JSON, but something was lost. A caller that treats nonzero as "no result" would miss it.
    ASSERT_EQ(copied.status, 3) << copied.out;
    const auto result = nlohmann::json::parse(copied.out);
    EXPECT_EQ(result.at("damage"), damage);
    // Every track that could be read must end up as copied or missing. The tracks lost with the
    // database do not appear in this sum; they are told by the damage object alone.
    EXPECT_EQ(
        result.at("copiedCount").get<std::size_t>() + result.at("missingCount").get<std::size_t>(),
        catalog.at("tracks").size());

    // The database deleted: the files are named from their own tags, the model need not be known.
    const auto deleted = sample("deleted", {"--damage", "deleted"});
    // With --from-files, auto needs no model, while without it an unidentified volume is refused.
    // The artifact path is then the music folder, relative to the volume, as there is no database
    // to name.
    const auto files = run({"read-catalog", deleted, "auto", "--from-files"});
    ASSERT_EQ(files.status, 0) << files.out;
    const auto scanned = nlohmann::json::parse(files.out);
    EXPECT_EQ(scanned.at("catalogArtifactPath"), "iPod_Control/Music");
    EXPECT_EQ(scanned.at("tracks").size(), 22u);  // two of the sample's files are missing
    EXPECT_FALSE(scanned.contains("damage"));
    const auto rescued =
        run({"copy", deleted, (destination_ / "files").string(), "auto", "--from-files"});
    ASSERT_EQ(rescued.status, 0) << rescued.out;
    const auto counts = nlohmann::json::parse(rescued.out);
    EXPECT_EQ(counts.at("copiedCount"), 22);
    // The database is gone, so the kinds can come from nothing but the files. Counts above 0 for
    // videos, podcasts and audiobooks show that the scan does not take everything for music.
    EXPECT_GT(counts.at("copiedVideoCount"), 0);
    EXPECT_GT(counts.at("copiedPodcastCount"), 0);
    EXPECT_GT(counts.at("copiedAudiobookCount"), 0);

    // A nano library cut short: the strict read refuses it, the damaged read keeps what lies
    // before the cut and says where the file ends.
    const auto cut =
        sample("cut", {"--form", "nano7g", "--tracks", "2000", "--damage", "truncated"});
    EXPECT_EQ(run({"read-catalog", cut, "auto"}).status, 1);
    const auto recovered = run({"read-catalog", cut, "auto", "--damaged"});
    ASSERT_EQ(recovered.status, 0) << recovered.out;
    const auto pages = nlohmann::json::parse(recovered.out);
    EXPECT_GT(pages.at("tracks").size(), 500u);
    EXPECT_LT(pages.at("tracks").size(), 2000u);
    // Looks at the last region, since the end of the file comes after the other damage. The
    // wording is matched from the file name on; the size that follows is left open.
    EXPECT_NE(pages.at("damage")
                  .at("skippedRegions")
                  .back()
                  .at("reason")
                  .get<std::string>()
                  .find("Library.itdb ends after"),
              std::string::npos);

    // A healthy database reads the same with --damaged as without.
    const auto healthy = sample("healthy", {});
    // Equality of the raw output also means that a healthy read has no damage key, not even an
    // empty one.
    EXPECT_EQ(run({"read-catalog", healthy, "apple.ipod-classic-a1238", "--damaged"}).out,
              run({"read-catalog", healthy, "apple.ipod-classic-a1238"}).out);
}

TEST_F(CliTest, ErrorDocuments) {
    // No database has been written yet at this point. The unknown profile must be reported first,
    // before the missing file is noticed; the next command uses a known profile and gets that
    // second error.
    auto unknown = run({"read-catalog", volume(), "acme.player"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(
        unknown.out,
        R"({"error":"No iPod catalog-read operation is registered for device profile acme.player."})"
        "\n");
    auto missing = run({"read-catalog", volume(), "apple.ipod-a1059"});
    EXPECT_EQ(missing.status, 1);
    // The suggestion names --from-files alone. With no database file there is nothing for
    // --damaged to read, unlike the case further down where a file exists and both ways are
    // offered.
    EXPECT_EQ(missing.out,
              R"({"error":"The device database is not present at )" +
                  escaped(volume() + "/iPod_Control/iTunes/iTunesDB") +
                  R"(.","suggestion":"Try --from-files to describe the music files on the iPod )"
                  "by their own tags.\"}\n");
    writeFile(volume_ / "iPod_Control/iTunes/iTunesDB", Bytes(30, 0));
    auto damaged = run({"copy", volume(), destination_.path().string(), "apple.ipod-a1059"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(
        damaged.out,
        R"({"error":"Could not read the device database: Expected root chunk type mhbd, found )"
        R"(\u0000\u0000\u0000\u0000.","suggestion":"Try --damaged to read what can be read of the )"
        R"(database, or --from-files to describe the music files on the iPod by their own tags."})"
        "\n");
    // What can still be tried is said once the other ways have been tried too.
    const auto afterDamaged =
        nlohmann::json::parse(run({"read-catalog", volume(), "apple.ipod-a1059", "--damaged"}).out);
    // The same damaged file with --damaged already given: the suggestion shrinks to the one way
    // not yet tried, so a user is not sent back to the command that just failed.
    EXPECT_EQ(afterDamaged.value("suggestion", ""),
              "Try --from-files to describe the music files on the iPod by their own tags.");
    EXPECT_TRUE(damaged.err.empty());  // nothing is reported while the catalog is read
}

TEST_F(CliTest, FailedCopyEndsWithTheFailingItemsFirstEvent) {
    writeVolume(
        database({{.id = 1, .title = "One", .location = ":iPod_Control:Music:F00:A.mp3"}}, {}));
    writeMedia("iPod_Control/Music/F00/A.mp3");
    const auto blocker = destination_ / "file";
    // A file where a folder is needed fails with ENOTDIR for root too, while a folder without
    // write permission would not stop root. The test therefore gives the same result whoever runs
    // it.
    writeFile(blocker, Bytes{'x'});  // the destination is a file: its folders cannot be made
    const auto outcome = run({"copy", volume(), blocker.string(), "apple.ipod-a1059"});
    EXPECT_EQ(outcome.status, 1);
    const auto error = nlohmann::json::parse(outcome.out)["error"].get<std::string>();
    EXPECT_EQ(error,
              "Could not create the folder " + blocker.string() + ": " + std::strerror(ENOTDIR));
    const auto progress = lines(outcome.err);
    // Two events: "preparing", then the first event of the one track. Its second event is missing
    // because the copy stopped, so completed is still 0.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(progress.back())["completed"], 0);
    EXPECT_EQ(nlohmann::json::parse(progress.back())["phase"], "copying");
}

TEST_F(CliTest, TrackIDsTheCatalogDoesNotHoldAreNamed) {
    const auto volume = sample("ids", {});
    const auto out = (destination_ / "none").string();
    // Each pair is the --tracks value and the start of the message. In "101,999,5,999" the known
    // 101 is left out, 999 is named once although given twice, and the order is that of the
    // argument, not sorted: "999, 5". One unknown id gives the singular sentence.
    for (const auto& [ids, named] : std::vector<std::pair<std::string, std::string>>{
             {"999", "The catalog holds no track with the id 999."},
             {"101,999,5,999", "The catalog holds no tracks with the ids 999, 5."}}) {
        const auto outcome =
            run({"copy", volume, out, "apple.ipod-classic-a1238", "--tracks", ids});
        // The list is well formed, so this differs from the cases in UsageErrors: the status is 2
        // as there, but the error is a JSON document on standard output and not the usage text.
        EXPECT_EQ(outcome.status, 2) << ids;
        EXPECT_EQ(nlohmann::json::parse(outcome.out).at("error"),
                  named + " read-catalog lists the ids of the tracks it holds.");
        // The second list also holds the valid 101, and still no folder is made. The ids are
        // checked as a whole before any copying, so a mistyped list does not leave half a rescue.
        EXPECT_FALSE(std::filesystem::exists(out)) << "nothing is copied";
    }
    EXPECT_EQ(run({"copy", volume, out, "apple.ipod-classic-a1238", "--tracks", "101"}).status, 0);
}

// Without a terminal the documents above; on one, a summary for people, and --json there still
// gives the document byte for byte.
TEST_F(CliTest, OnATerminalItSpeaksToPeople) {
    const auto volume = sample("person", {"--serial", "8K1234Y5N"});
    // The terminal turns each line feed into CR LF. Taking the carriage returns out lets the text
    // be searched with plain "\n" and compared with what the tool writes to a file.
    auto plain = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    };
    const auto catalog = runOnTerminal(LUMENOR_CLI_PATH, {"read-catalog", volume, "auto"});
    EXPECT_EQ(catalog.status, 0) << catalog.err;
    const auto read = plain(catalog.out);
    // A brace anywhere would mean that JSON reached the terminal. The searches that follow look
    // for parts of sentences, so the sizes and names between them may change.
    EXPECT_EQ(read.find('{'), std::string::npos) << read;
    EXPECT_NE(read.find(": 24 tracks ("), std::string::npos) << read;
    EXPECT_NE(read.find("2 tracks' files are not on the iPod:\n  - "), std::string::npos) << read;
    EXPECT_NE(read.find("Next: lumenor-rescue-cli copy " + volume + " <destination> auto"),
              std::string::npos)
        << read;
    const auto json = runOnTerminal(LUMENOR_CLI_PATH, {"read-catalog", volume, "auto", "--json"});
    EXPECT_EQ(plain(json.out), run({"read-catalog", volume, "auto"}).out);

    const auto rescued = (destination_ / "Rescued").string();
    // The last argument sends standard error to the terminal too, so the copy sees a terminal on
    // both streams. This is what makes its live progress line part of the captured text checked
    // below.
    const auto copied = runOnTerminal(LUMENOR_CLI_PATH, {"copy", volume, rescued, "auto"}, true);
    EXPECT_EQ(copied.status, 0);
    const auto told = plain(copied.out);
    EXPECT_NE(told.find("Rescued into " + rescued + ":\n  22 items copied ("), std::string::npos)
        << told;
    EXPECT_NE(told.find(", 2 missing on the iPod\n"), std::string::npos) << told;
    EXPECT_NE(
        told.find(
            "Missing on the iPod (the database lists them, their files are not there):\n  - "),
        std::string::npos)
        << told;
    // The progress must use words for people: the phase's name as the JSON events spell it,
    // "writingPlaylists", must not show through.
    EXPECT_NE(told.find("Writing playlists"), std::string::npos) << told;  // the live line's words
    EXPECT_EQ(told.find("writingPlaylists"), std::string::npos) << told;
    const auto again = runOnTerminal(LUMENOR_CLI_PATH, {"copy", volume, rescued, "auto"});
    // rfind with position 0 can match just at the start, so this asks whether the text begins with
    // the sentence. Standard error goes to a file in this run, and no progress stands in front of
    // it.
    EXPECT_EQ(plain(again.out).rfind("Everything was already in " + rescued + ".\n", 0), 0u)
        << again.out;

    const auto profiles = plain(runOnTerminal(LUMENOR_CLI_PATH, {"profiles"}).out);
    EXPECT_NE(
        profiles.find("  apple.ipod-classic-a1238  iPod classic (7th generation) \u2014 A1238\n"),
        std::string::npos)
        << profiles;
    const auto detected = plain(runOnTerminal(LUMENOR_CLI_PATH, {"detect", volume}).out);
    EXPECT_EQ(detected.rfind("iPod classic (7th generation) \u2014 A1238 at " + volume + "\n", 0),
              0u)
        << detected;
    EXPECT_NE(detected.find("Next: lumenor-rescue-cli read-catalog " + volume + " auto\n"),
              std::string::npos);

    // A damaged database: the error and what to try, on standard error.
    const auto zeroed = sample("zeroed", {"--damage", "zeroed-sector"});
    // Standard error is captured apart from the terminal, which lets the test see that the whole
    // message went there and that the terminal received nothing.
    const auto failed =
        runOnTerminal(LUMENOR_CLI_PATH, {"read-catalog", zeroed, "apple.ipod-classic-a1238"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(failed.out.empty()) << failed.out;
    EXPECT_EQ(failed.err.rfind("lumenor-rescue-cli: Could not read the device database", 0), 0u)
        << failed.err;
    EXPECT_NE(failed.err.find(
                  "\nTry --damaged to read what can be read of the database, or --from-files"),
              std::string::npos)
        << failed.err;
}

// Extras never cost the rescue: covers that cannot be written (their album folder is immutable)
// leave a result and a report that tell every item, with exit status 3 and the reason.
TEST_F(CliTest, CoversThatCannotBeWrittenAreToldAndTheCopyStands) {
    const auto volume = sample("covered", {"--covers"});
    const auto out = destination_ / "music";
    // This first copy, without covers, makes the album folders. One of them must already exist
    // before it can be made immutable, and the second run then has nothing left to copy but the
    // covers.
    ASSERT_EQ(run({"copy", volume, out.string(), "apple.ipod-classic-a1238"}).status, 0);
    const auto album = out / "Podcasts/The Lumenor Podcast";
    ASSERT_TRUE(std::filesystem::is_directory(album));
    // Setting the flag takes root's rights and a file system that knows it. Where chattr cannot be
    // run, runProcess gives 127, which is nonzero as well, so the test is skipped there too.
    if (runProcess("/usr/bin/chattr", {"+i", album.string()}).status != 0) {
        GTEST_SKIP() << "the destination's file system keeps no immutable folders here";
    }
    const auto report = destination_ / "receipt.json";
    const auto copied = run({"copy", volume, out.string(), "apple.ipod-classic-a1238", "--covers",
                             "--report", report.string()});
    // The flag is taken off before anything is checked. An immutable folder cannot be emptied or
    // removed, and a failed ASSERT above this line would leave the test with the folder still
    // locked.
    runProcess("/usr/bin/chattr", {"-i", album.string()});
    EXPECT_EQ(copied.status, 3) << copied.out;
    const auto result = nlohmann::json::parse(copied.out);
    EXPECT_EQ(result.at("alreadyPresentCount"), 22);
    // Exactly one failure: the other albums' covers must still be written after this one is
    // refused. The text expected is that of EPERM, which an immutable folder gives even to root.
    ASSERT_EQ(result.at("extraFailures").size(), 1u);
    EXPECT_EQ(result.at("extraFailures")[0],
              "Could not write " + album.string() + "/cover.jpg: " + std::strerror(EPERM));
    std::ifstream in(report);
    const auto receipt = nlohmann::json::parse(in);
    // The receipt tells 24 items, the 22 already present and the 2 missing on the device, although
    // the run ended with status 3.
    EXPECT_EQ(receipt.at("items").size(), 24u);
    EXPECT_EQ(receipt.at("extraFailures"), result.at("extraFailures"));
}

// The photos command lists the photo database's albums and pictures; copy --everything writes
// them with the voice memos and notes, and tells each count.
TEST_F(CliTest, PhotosAreListedAndEverythingIsCopied) {
    // The expected numbers are those of the sample's --everything option: three albums and six
    // pictures. Album 1 skips id 102, so an album's pictures cannot be taken for a plain range.
    const auto volume = sample("everything", {"--everything"});
    const auto listed = run({"photos", volume, "auto"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto photos = nlohmann::json::parse(listed.out);
    ASSERT_EQ(photos.at("albums").size(), 3u);
    EXPECT_EQ(photos["albums"][1].at("name"), "Holiday");
    EXPECT_EQ(photos["albums"][1].at("imageIDs"), nlohmann::json({100, 101, 103}));
    ASSERT_EQ(photos.at("pictures").size(), 6u);
    EXPECT_EQ(photos["pictures"][0].at("original"), ":Full Resolution:2007:03:15:IMG_0001.JPG");
    // A picture without a full-size original has no such key, instead of an empty one. Code that
    // reads the list must ask whether the key is there.
    EXPECT_FALSE(photos["pictures"][3].contains("original"));
    EXPECT_EQ(run({"photos", volume, "no.such-model"}).status, 1);
    // A folder with no photo database gives two empty lists. An unknown profile id, tried just
    // above, is an error even though the volume does have photos.
    const auto none = run({"photos", destination_.path().string(), "auto"});
    EXPECT_EQ(none.out, R"({"albums":[],"pictures":[]})"
                        "\n");

    const auto out = (destination_ / "out").string();
    const auto copied = run({"copy", volume, out, "apple.ipod-classic-a1238", "--everything"});
    ASSERT_EQ(copied.status, 0) << copied.err;
    // Parses the first line alone, which holds the whole result, so whatever may follow the line
    // feed does not upset the parser.
    const auto result = nlohmann::json::parse(copied.out.substr(0, copied.out.find('\n')));
    EXPECT_EQ(result.at("writtenPhotoCount"), 6);
    EXPECT_EQ(result.at("copiedRecordingCount"), 2);
    EXPECT_EQ(result.at("copiedNoteCount"), 4);
    EXPECT_TRUE(std::filesystem::exists(out + "/Playlists/On-The-Go 1.m3u"));
    // Without the options, the result has none of their keys.
    const auto plain = run({"copy", volume, out, "apple.ipod-classic-a1238"});
    // Searches the raw text for the part that the key names share, such as writtenPhotoCount,
    // which also covers a key of that kind added later. This run uses the same destination, so the
    // files are present and still go unmentioned.
    EXPECT_EQ(plain.out.find("Photo"), std::string::npos);
    EXPECT_EQ(plain.out.find("Recording"), std::string::npos);
}

// A whole read and copy, with history and covers, traced by the kernel's own account of the
// program's file calls: no path below the volume's root reaches the system (the files are opened
// beneath the root held open, by names relative to it), and a track whose name on the volume is a
// link leading off it is missing, without reading what the link points to.
TEST_F(CliTest, EveryDeviceAccessGoesThroughTheVolumeHandle) {
    if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
    const auto volume = sample("traced", {"--history", "--covers", "--serial", "8K1234Y5N"});
    TempFolder outside;
    writeFile(outside / "secret.mp3", Bytes{'s', 'e', 'c', 'r', 'e', 't'});
    std::filesystem::path linked;
    // Takes the first mp3 the listing gives; which one does not matter, because the checks below
    // count tracks and do not name them.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(volume + "/iPod_Control/Music")) {
        if (entry.is_regular_file() && entry.path().extension() == ".mp3") {
            linked = entry.path();
            break;
        }
    }
    ASSERT_FALSE(linked.empty());
    // The name has to be freed first, since creating a link fails where a file already exists. The
    // database goes on listing the track under that name.
    std::filesystem::remove(linked);
    std::filesystem::create_symlink(outside / "secret.mp3", linked);

    const auto trace = destination_ / "trace";
    const auto out = destination_ / "out";
    // The trace goes to its own file through -o, which keeps it out of the tool's captured output,
    // and -f follows its threads and children. getdents64 is added because it works on an open
    // descriptor and is not among the calls that take a file name. strace ends with the status of
    // the program it ran.
    const auto traced =
        runProcess("/usr/bin/strace", {"-f", "-qq", "-e", "trace=%file,getdents64", "-o",
                                       trace.string(), LUMENOR_CLI_PATH, "copy", volume,
                                       out.string(), "auto", "--history", "--covers"});
    if (traced.status != 0 && traced.err.find("ptrace") != std::string::npos) {
        GTEST_SKIP() << "tracing is not allowed here: " << traced.err;
    }
    EXPECT_EQ(traced.status, 0) << traced.err;
    const auto result = nlohmann::json::parse(traced.out);
    EXPECT_FALSE(result.contains("unreadableItems")) << traced.out;
    // The sample's two tracks without a file, and the one behind the link.
    EXPECT_EQ(result.at("missingCount"), 3) << traced.out;
    EXPECT_GT(result.at("copiedCount").get<int>(), 0);

    std::ifstream in(trace);
    std::string line;
    std::size_t beneath = 0;
    while (std::getline(in, line)) {
        // The line that starts the program shows its arguments, the volume's path among them. That
        // is no access to the device and is passed over.
        if (line.find(" execve(") != std::string::npos) continue;
        // RESOLVE_BENEATH makes the kernel refuse a name that would leave the folder it is
        // resolved from, be it by "..", an absolute path or a link. These calls are counted to
        // show that the device is read this way.
        if (line.find("openat2(") != std::string::npos &&
            line.find("RESOLVE_BENEATH") != std::string::npos) {
            ++beneath;
        }
        // The opening quote and the closing slash matter: the root itself may be opened by its
        // full path, as "/x/traced", but a name such as "/x/traced/iPod_Control" must not appear.
        EXPECT_EQ(line.find("\"" + volume + "/"), std::string::npos) << line;
        EXPECT_EQ(line.find(outside.path().string()), std::string::npos) << line;
    }
    // The database, the history files, the artwork and the music were all read beneath the root.
    EXPECT_GT(beneath, 20u);
}

// A link or a mount inside the destination is never written through, wherever it leads: the run
// stops before anything is copied, with a sentence that names it, and the iPod is left as it was.
TEST_F(CliTest, ALinkOrMountInsideTheDestinationIsNeverWrittenThrough) {
    const auto volume = sample("linked", {"--history"});
    const std::string profile = "apple.ipod-classic-a1238";
    // Maps each path on the volume to its size, with 0 for folders. Comparing two such maps finds
    // files that were added, removed, renamed or changed in size.
    auto snapshot = [&] {
        std::map<std::string, std::uintmax_t> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(volume)) {
            files[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
        }
        return files;
    };
    // Leaves out links, because is_regular_file follows them and would count a link to a file as
    // one. The recursive listing does not enter linked folders by default, so files on the volume
    // behind a planted link are not counted either.
    auto regularFiles = [](const std::filesystem::path& folder) {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file() && !entry.is_symlink()) ++count;
        }
        return count;
    };
    const auto before = snapshot();
    struct Case {
        std::string folder;
        std::string leadsTo;
        std::vector<std::string> options;
    };
    // The cases are a link at each folder the copy would write to, one of them a level deeper
    // inside a real Music folder. An empty leadsTo points at the volume's root. History is tried
    // with its option, as the folder is not used without it.
    for (const auto& c : std::vector<Case>{{"Music", "/iPod_Control", {}},
                                           {"Playlists", "", {}},
                                           {"History", "", {"--history"}},
                                           {"Music/Static Orchard", "/iPod_Control/Music", {}}}) {
        SCOPED_TRACE(c.folder);
        // The length of the folder's name keeps the destinations apart: 5, 9, 7 and 20 for the
        // four cases. A new case needs a name of another length, or it would find the link of an
        // earlier one.
        const auto out = destination_ / ("through " + std::to_string(c.folder.size()));
        const auto link = out / c.folder;
        // Makes the parents and not the folder itself, so the name is free for the link.
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_directory_symlink(volume + c.leadsTo, link);
        std::vector<std::string> args = {"copy", volume, out.string(), profile};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto outcome = run(args);
        EXPECT_EQ(outcome.status, 1) << outcome.out;
        EXPECT_EQ(nlohmann::json::parse(outcome.out).at("error"),
                  "Will not write through " + link.string() +
                      ": it is a link inside the destination, and a link can lead anywhere, the "
                      "iPod included. Move it away or choose another destination.");
        // No regular file in the destination and an unchanged volume: the link must be found
        // before the first copy, not when the copying reaches it.
        EXPECT_EQ(regularFiles(out), 0u);
        EXPECT_EQ(snapshot(), before);
    }
    // A bind mount of the iPod's own music folder inside the destination.
    if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
    const auto out = destination_ / "bound";
    const auto point = out / "Music";
    std::filesystem::create_directories(point);
    // Unlike a link, a bind mount looks like an ordinary folder, so the tool has to notice it in
    // another way and words the error differently. The source is the volume's own music, which
    // makes writing through it visible in the snapshot.
    if (::mount((volume + "/iPod_Control/Music").c_str(), point.c_str(), nullptr, MS_BIND,
                nullptr) != 0) {
        GTEST_SKIP() << std::strerror(errno);
    }
    // No check stands between the mount and its removal, so a failed one cannot end the test with
    // the volume's music still mounted inside the destination.
    const auto outcome = run({"copy", volume, out.string(), profile});
    ::umount2(point.c_str(), MNT_DETACH);
    EXPECT_EQ(outcome.status, 1) << outcome.out;
    EXPECT_EQ(nlohmann::json::parse(outcome.out).at("error"),
              "Will not write through " + point.string() +
                  ": another file system is mounted there, inside the destination. Unmount it or "
                  "choose another destination.");
    EXPECT_EQ(snapshot(), before);
}

// History that could not be read is told where the history is kept: in the copy's result and
// its report, not only by the history command.
TEST_F(CliTest, AHistoryThatCannotBeReadIsToldByTheCopyThatKeepsIt) {
    const auto volume = sample("nano-history", {"--form", "nano7g", "--history"});
    // Replaces the history database with text, leaving the library's other files as they were. The
    // tracks can still be read, and the history alone fails.
    std::ofstream(volume + "/iPod_Control/iTunes/iTunes Library.itlp/Dynamic.itdb", std::ios::trunc)
        << "not a database, but long enough to be taken for a file of some kind";
    const auto report = destination_ / "receipt.json";
    const auto copied = run({"copy", volume, (destination_ / "out").string(), "auto", "--history",
                             "--report", report.string()});
    // The music was rescued, so the status stays 0 and the loss is told by a note. A script that
    // must know of it has to look for historyNote.
    ASSERT_EQ(copied.status, 0) << copied.out;
    const auto result = nlohmann::json::parse(copied.out);
    ASSERT_TRUE(result.contains("historyNote")) << result;
    // Matches the start of the sentence and leaves the reason in the brackets open. The report
    // must then carry the same note word for word.
    EXPECT_EQ(result.at("historyNote").get<std::string>().rfind("Dynamic.itdb is damaged (", 0),
              0u);
    std::ifstream in(report);
    EXPECT_EQ(nlohmann::json::parse(in).at("historyNote"), result.at("historyNote"));
    // A copy that keeps no history says nothing of it, as before.
    const auto plain =
        nlohmann::json::parse(run({"copy", volume, (destination_ / "plain").string(), "auto"}).out);
    EXPECT_FALSE(plain.contains("historyNote"));
}

// A destination that fills up part way: the error carries what was done, the report tells every
// item handled, and each copy it counts is whole at its name; no temporary file is left.
TEST_F(CliTest, AFullDestinationStillTellsWhatWasCopied) {
    if (::geteuid() != 0) GTEST_SKIP() << "a small tmpfs needs root";
    const auto volume = sample("many", {"--tracks", "80"});
    const auto out = destination_ / "small";
    std::filesystem::create_directories(out);
    if (::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=160k") != 0)
        GTEST_SKIP() << std::strerror(errno);
    // The report lies outside the small file system. Inside it there would be no room left to
    // write it at the moment it is needed.
    const auto report = destination_ / "receipt.json";
    const auto copied = run(
        {"copy", volume, out.string(), "apple.ipod-classic-a1238", "--report", report.string()});
    // The files are listed with their sizes while the file system is still mounted, because after
    // the unmount they are gone. The checks on the receipt below work from this list.
    std::vector<std::pair<std::filesystem::path, std::uintmax_t>> files;
    bool leftovers = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
        if (entry.is_regular_file()) files.emplace_back(entry.path(), entry.file_size());
        leftovers =
            leftovers || entry.path().filename().string().rfind(".lumenor-partial-", 0) == 0;
    }
    ::umount2(out.c_str(), MNT_DETACH);
    EXPECT_EQ(copied.status, 1) << copied.out;
    const auto document = nlohmann::json::parse(copied.out);
    EXPECT_NE(document.at("error").get<std::string>().find(std::strerror(ENOSPC)),
              std::string::npos)
        << document;
    ASSERT_TRUE(document.contains("completedSoFar")) << document;
    const auto soFar = document.at("completedSoFar");
    EXPECT_GT(soFar.at("copiedCount"), 0);
    // Of the 80 tracks two have no file, so 78 would be a full copy. Fewer than that, and more
    // than 0, shows that the space ran out part way.
    EXPECT_LT(soFar.at("copiedCount"), 78);
    EXPECT_FALSE(leftovers);
    std::ifstream in(report);
    const auto receipt = nlohmann::json::parse(in);
    EXPECT_EQ(receipt.at("copiedCount"), soFar.at("copiedCount"));
    std::size_t copiedItems = 0;
    for (const auto& item : receipt.at("items")) {
        // Items that were not copied, such as missing ones, have no file to compare and are passed
        // over. The counter is held against copiedCount afterwards, so the receipt's list and its
        // number must agree.
        if (item.at("outcome") != "copied") continue;
        ++copiedItems;
        const auto source =
            std::filesystem::path(volume) / item.at("sourceRelativePath").get<std::string>();
        const auto copy = out / item.at("destinationRelativePath").get<std::string>();
        // Looks the copy up in the saved list and compares its size with the source, which tells a
        // whole copy from one cut short by the full disk.
        const auto found = std::find_if(files.begin(), files.end(),
                                        [&](const auto& f) { return f.first == copy; });
        ASSERT_NE(found, files.end()) << copy;
        EXPECT_EQ(found->second, std::filesystem::file_size(source)) << copy;
    }
    EXPECT_EQ(copiedItems, soFar.at("copiedCount").get<std::size_t>());
    EXPECT_EQ(receipt.at("error"), document.at("error"));
}

// Started from a working folder that was deleted, a relative folder names nothing: a clear error.
TEST_F(CliTest, ADeletedWorkingFolderIsAClearError) {
    const auto volume = sample("covered", {"--covers"});
    const auto gone = destination_ / "gone";
    std::filesystem::create_directories(gone);
    // The shell enters the folder, removes it and then turns into the tool with exec, so the tool
    // inherits a working folder that no longer exists and its status comes back directly. The
    // volume's path is absolute; "pictures" alone needs the working folder.
    const auto outcome =
        runProcess("/bin/sh", {"-c", "cd '" + gone.string() + "' && rmdir '" + gone.string() +
                                         "' && exec '" LUMENOR_CLI_PATH "' artwork '" + volume +
                                         "' apple.ipod-classic-a1238 pictures"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(nlohmann::json::parse(outcome.out).at("error"),
              std::string("Could not find the working folder, to place pictures: ") +
                  std::strerror(ENOENT));
    // The folder is made again first, since the run above removed it. Volume and destination are
    // absolute this time, so the relative report path must be what the error names.
    const auto report = runProcess(
        "/bin/sh",
        {"-c", "mkdir '" + gone.string() + "' && cd '" + gone.string() + "' && rmdir '" +
                   gone.string() + "' && exec '" LUMENOR_CLI_PATH "' copy '" + volume + "' '" +
                   (destination_ / "out").string() + "' apple.ipod-classic-a1238 --report r.json"});
    EXPECT_EQ(report.status, 1) << report.err;
    EXPECT_EQ(nlohmann::json::parse(report.out).at("error"),
              std::string("Could not find the working folder, to place r.json: ") +
                  std::strerror(ENOENT));
}

TEST_F(CliTest, UsageErrors) {
    // The names a, b and c stand for no real volume, which is why status 2 also shows that the
    // arguments are judged before a folder is opened. "1,,2" has an empty entry and is refused,
    // while a wholly empty list is allowed. The two exclusive options are given in both orders.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {},
             {"bogus"},
             {"profiles", "extra"},
             {"read-catalog", "only-one"},
             {"copy", "a", "b"},
             {"copy", "a", "b", "c", "--tracks", "1,x"},
             {"copy", "a", "b", "c", "--tracks", "1,,2"},
             {"copy", "a", "b", "c", "--tracks"},
             {"copy", "a", "b", "c", "--unknown"},
             {"copy", "a", "b", "c", "--damaged", "--from-files"},
             {"read-catalog", "a", "b", "--from-files", "--damaged"},
             {"detect", "--damaged"}}) {
        const auto outcome = run(args);
        EXPECT_EQ(outcome.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_TRUE(outcome.out.empty());
        EXPECT_NE(outcome.err.find("usage:"), std::string::npos);
    }
    // Help that was asked for goes to standard output with status 0; the same usage after a
    // mistake goes to standard error with status 2.
    const auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("lumenor-rescue-cli profiles"), std::string::npos);
    EXPECT_NE(help.out.find("--damaged"), std::string::npos);
    EXPECT_NE(help.out.find("--from-files"), std::string::npos);
    EXPECT_EQ(run({"--version"}).out, "lumenor-rescue-cli 0.1.0\n");
}

// The options of each command, as a text names them ("--tracks", "--from-files").
std::set<std::string> optionsIn(const std::string& text) {
    // Collects into a set, so an option named twice counts once and the order does not matter when
    // two texts are compared. In "[--tracks 1,2] [--from-files]" it finds "--tracks", stopping at
    // the space, and "--from-files", stopping at the bracket.
    std::set<std::string> options;
    for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at)) {
        // Starting two characters on steps over the dashes that were found, so the search moves
        // forward even when no letter follows them. The cast is needed because isalnum is
        // undefined for negative values, which a plain char can have.
        auto end = at + 2;
        while (end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '-')) {
            ++end;
        }
        options.insert(text.substr(at, end - at));
        at = end;
    }
    return options;
}

// The usage comes from the command table; the manual page is written by hand. Each command the
// usage lists has its synopsis in the manual, with the same options (besides --json, which every
// command takes, and --map, which the usage says goes with any disk image read), its line in
// --help, and every option it takes explained there.
TEST_F(CliTest, TheManualsSynopsisAndTheHelpAgreeWithTheUsage) {
    const auto help = run({"--help"});
    ASSERT_EQ(help.status, 0);
    // The help is the usage, a blank line, then the explanations. A blank line inside the usage
    // would cut it short here, and the count of commands below would show it.
    const auto usageEnd = help.out.find("\n\n");
    ASSERT_NE(usageEnd, std::string::npos);
    const auto usage = help.out.substr(0, usageEnd);
    const auto explained = help.out.substr(usageEnd);
    EXPECT_EQ(run({"bogus"}).err, "lumenor-rescue-cli: unknown command bogus\n" + usage + "\n");

    std::map<std::string, std::string> usageOf;  // command -> its usage lines
    std::string current;
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) {
        // A command's entry starts with two spaces and the program's name; lines for bare options
        // such as --help are left out. For "  lumenor-rescue-cli copy ..." the rest begins with
        // "copy", which becomes the key. Lines indented by six spaces continue the entry before
        // them.
        constexpr std::string_view kStart = "  lumenor-rescue-cli ";
        if (line.starts_with(kStart) && !line.starts_with("  lumenor-rescue-cli --")) {
            const auto rest = line.substr(kStart.size());
            current = rest.substr(0, rest.find(' '));
            usageOf[current] = rest;
        } else if (line.starts_with("      ") && !current.empty()) {
            usageOf[current] += line;
        } else {
            // Forgets the command at a line that belongs to none, so that a continuation after it
            // is not added to the wrong entry.
            current.clear();
        }
    }
    ASSERT_EQ(usageOf.size(), 8u) << usage;

    // Read from the source tree, not from an installed copy, so the folder named at build time
    // must still be there when the test runs.
    std::ifstream in(std::filesystem::path(LUMENOR_SOURCE_DIR) /
                     "packaging/lumenor-rescue-cli.1.in");
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(page.empty());
    std::string plain;  // the page with its escaped dashes as dashes
    for (std::size_t i = 0; i < page.size(); ++i) {
        // Drops a backslash just when a dash follows it, turning "\-\-tracks" into "--tracks".
        // Other backslashes belong to the page's formatting and stay.
        if (page[i] == '\\' && i + 1 < page.size() && page[i + 1] == '-') continue;
        plain += page[i];
    }
    std::map<std::string, std::string> synopsisOf;
    // A synopsis in the page begins with .SY and the command in bold on the next line, and ends at
    // .YS. The key is the whole text after ".B " on that line, so the command's name must stand
    // there alone to match the one from the usage.
    for (auto at = plain.find(".SY lumenor-rescue-cli\n.B "); at != std::string::npos;
         at = plain.find(".SY lumenor-rescue-cli\n.B ", at + 1)) {
        const auto name = at + std::string_view(".SY lumenor-rescue-cli\n.B ").size();
        const auto end = plain.find(".YS", at);
        synopsisOf[plain.substr(name, plain.find('\n', name) - name)] =
            plain.substr(name, end - name);
    }
    for (const auto& [command, line] : usageOf) {
        ASSERT_TRUE(synopsisOf.contains(command)) << command;
        auto manual = optionsIn(synopsisOf[command]);
        manual.erase("--json");
        // Only the image command lists its map (the one it writes) in the usage.
        if (!optionsIn(line).contains("--map")) manual.erase("--map");
        // The two sets must be equal, so an option missing from the manual fails as does one the
        // usage no longer has.
        EXPECT_EQ(manual, optionsIn(line)) << command;
        // The line break, two spaces and the space after the name tie the match to the start of a
        // line in the explanations, so a command mentioned within a sentence does not count.
        EXPECT_NE(explained.find("\n  " + command + " "), std::string::npos) << command;
        for (const auto& option : optionsIn(line))
            EXPECT_NE(explained.find(option), std::string::npos) << option;
    }
    // The copy's choices are the flags the copy takes.
    for (const auto* flag : {"--salvage", "--covers", "--photos", "--recordings", "--notes",
                             "--history", "--history-tags", "--everything"}) {
        EXPECT_TRUE(optionsIn(usageOf["copy"]).contains(flag)) << flag;
    }
}

// Reading is not writing: on a volume mounted strictatime, where every read of a file or listing
// of a folder would record its access time, no command changes the access time of anything on
// the iPod (an iTunesDB iPod and a nano, read every way there is).
TEST(ReadingTheDevice, ChangesNoAccessTime) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "opening files without updating access times needs root here";
    LoopVolume loop;
    TempFolder mounts, destination;
    const auto volume = mounts / "ipod";
    // Under the kernel's usual relatime rule a read often leaves the access time alone, and a tool
    // that does update it could go unnoticed. With strictatime each such read would show.
    if (!loop.ready() || !loop.mountAt(volume, MS_STRICTATIME)) GTEST_SKIP() << loop.whyNot();
    const auto classic = volume / "classic";
    const auto nano = volume / "nano";
    for (const auto& [folder, options] :
         std::vector<std::pair<std::filesystem::path, std::vector<std::string>>>{
             {classic, {"--tracks", "12", "--serial", "8K1234Y5N"}},
             {nano, {"--form", "nano7g", "--tracks", "12"}}}) {
        auto args = options;
        args.insert(args.begin(), folder.string());
        ASSERT_EQ(runProcess(LUMENOR_SAMPLE_PATH, args).status, 0);
    }
    // Everything on the volume, listed once (listing sets the folders' access times), then
    // their access times, looked up without reading anything.
    std::vector<std::filesystem::path> paths = {volume};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(volume))
        paths.push_back(entry.path());
    // lstat reads the entry's record without opening the file or following a link, so taking the
    // times does not change them. Nanoseconds are kept because the commands run within moments of
    // the listing, and whole seconds could hide a change.
    auto accessTimes = [&] {
        std::map<std::string, std::pair<std::int64_t, std::int64_t>> times;
        for (const auto& path : paths) {
            struct stat info {};
            if (::lstat(path.c_str(), &info) == 0)
                times[path.string()] = {info.st_atim.tv_sec, info.st_atim.tv_nsec};
        }
        return times;
    };
    const auto before = accessTimes();
    // Numbers the destination of the nano's copy. The name hides the helper function run inside
    // this test, which is why the commands go through runProcess directly.
    std::int64_t run = 0;
    // The classic volume is copied twice to the same place on purpose: the second run finds the
    // files already there and takes another path through the copy, which must leave the times
    // alone as well.
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"detect", classic.string(), nano.string()},
             {"read-catalog", classic.string(), "auto"},
             {"read-catalog", classic.string(), "auto", "--damaged"},
             {"read-catalog", classic.string(), "auto", "--from-files"},
             {"read-catalog", nano.string(), "auto"},
             {"copy", classic.string(), (destination / "classic").string(), "auto"},
             {"copy", classic.string(), (destination / "classic").string(), "auto"},
             {"copy", nano.string(), (destination / std::to_string(++run)).string(), "auto",
              "--from-files"}}) {
        SCOPED_TRACE(command[0] + " " + command[1] +
                     (command.size() > 3 ? " " + command.back() : ""));
        const auto outcome = runProcess(LUMENOR_CLI_PATH, command);
        EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
        const auto after = accessTimes();
        // Each command is held against the one listing made before the first of them. After a
        // change the later commands fail too, so the first one named by the trace is the cause.
        for (const auto& [path, time] : before) {
            EXPECT_EQ(after.at(path), time) << path;
        }
    }
}

}  // namespace
}  // namespace lumenor::testing
