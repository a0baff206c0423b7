// The library file for other music players: parsed by Python's strict property-list reader (and
// checked against the property-list DTD by xmllint where it is installed), with hostile names, a
// destination whose path needs escaping, every field a database written here holds, a second run,
// someone else's file at the name, and the nano's fields.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/engine/engine.hpp"
#include "core/rescue/library_file.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"
#include "tools/builders/nano_builder.hpp"

namespace lumenor::testing {
namespace {

// The library file as Python's plistlib reads it, as JSON (dates as ISO text); a parse error
// fails the test with plistlib's words.
nlohmann::json parsedByPlistlib(const std::filesystem::path& file) {
    // plistlib gives dates as datetime objects, which json.dumps refuses, so plain() walks dicts
    // and lists and turns each date into text. The file is opened in binary, as plistlib.load
    // requires.
    static constexpr const char* kScript =
        "import json, plistlib, sys, datetime\n"
        "with open(sys.argv[1], 'rb') as f:\n"
        "    d = plistlib.load(f)\n"
        "def plain(v):\n"
        "    if isinstance(v, datetime.datetime): return v.strftime('%Y-%m-%dT%H:%M:%SZ')\n"
        "    if isinstance(v, dict): return {k: plain(x) for k, x in v.items()}\n"
        "    if isinstance(v, list): return [plain(x) for x in v]\n"
        "    return v\n"
        "print(json.dumps(plain(d)))\n";
    const auto parsed = runProcess("/usr/bin/python3", {"-c", kScript, file.string()});
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    // Returns null and does not parse the output, because json::parse would throw on empty text
    // and hide plistlib's own message. Callers see a value that is not an object.
    if (parsed.status != 0) return {};
    return nlohmann::json::parse(parsed.out);
}

// The property-list DTD, for a validating parser that may not fetch it.
constexpr const char* kPlistDTD =
    "<!ENTITY % plistObject \"(array | data | date | dict | real | integer | string | true | "
    "false )\" >\n"
    "<!ELEMENT plist %plistObject;>\n"
    "<!ATTLIST plist version CDATA \"1.0\" >\n"
    "<!ELEMENT array (%plistObject;)*>\n"
    "<!ELEMENT dict (key, %plistObject;)*>\n"
    "<!ELEMENT key (#PCDATA)>\n<!ELEMENT string (#PCDATA)>\n<!ELEMENT data (#PCDATA)>\n"
    "<!ELEMENT date (#PCDATA)>\n<!ELEMENT true EMPTY>\n<!ELEMENT false EMPTY>\n"
    "<!ELEMENT real (#PCDATA)>\n<!ELEMENT integer (#PCDATA)>\n";

// Undoes a URL's escapes byte by byte: "%23" becomes '#', and a UTF-8 letter escaped as several
// bytes comes back whole. A '%' without two characters after it is kept as it is; two characters
// that are not hex digits make std::stoi throw, which fails the test.
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own step moves past the '%'.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Writes a small database with its music files, rescues it with the library file turned on and
// leaves the result to be read back. Each test has its own volume_ and a work_ folder for
// destinations, so a test can rescue several times into the same place.
class LibraryFileTest : public ::testing::Test {
protected:
    // Puts the database on the volume and a music file at each track's location. A track without a
    // location gets no file.
    void writeVolume(const std::vector<TrackSpec>& tracks,
                     const std::vector<PlaylistSpec>& playlists) const {
        writeFile(volume_ / "iPod_Control/iTunes/iTunesDB", database(tracks, playlists).bytes());
        for (const auto& track : tracks) {
            if (!track.location) continue;
            auto relative = *track.location;
            // The database separates folders with colons: ":iPod_Control:Music:F00:T1.mp3" becomes
            // "/iPod_Control/Music/F00/T1.mp3", and substr(1) drops the leading slash so that the
            // path stays relative to the volume.
            std::replace(relative.begin(), relative.end(), ':', '/');
            // The length is 100 plus the track's id and each byte is the id, so a copy can be told
            // by its size alone: 103 bytes can only be track 3.
            writeFile(volume_ / relative.substr(1),
                      Bytes(100 + track.id, static_cast<std::uint8_t>(track.id)));
        }
    }
    // Reads the volume and copies it with the library file into destination.
    RescueCopyResult rescue(const std::filesystem::path& destination) const {
        const auto catalog = engine::readCatalogOfVolume(volume_.path(), "apple.ipod-classic-a1238",
                                                         CatalogReadMode::strict);
        // EXPECT and not ASSERT, since gtest's fatal assertions work only in functions that return
        // void.
        EXPECT_TRUE(catalog) << catalog.error().description();
        engine::CopyRequest request{volume_.path(), destination,
                                    engine::pickTracks(*catalog, std::nullopt),
                                    catalog->userPlaylists()};
        request.options.libraryFile = true;
        // Comes after the request is filled and before the copy, because the copy works from the
        // request alone and is not given the catalog. It takes from the catalog what the library
        // file has to tell.
        engine::describeLibrary(request, *catalog);
        const auto result = engine::copy(request, {});
        EXPECT_TRUE(result) << result.error().description();
        return *result;
    }
    TempFolder volume_, work_;
};

// Names no importer should stumble on, a destination whose path needs escaping, and every
// Location leading to its copy.
TEST_F(LibraryFileTest, HostileNamesAndPathsAreEscapedAndEveryLocationLeadsToItsCopy) {
    // In turn: characters XML must escape, characters a URL must escape, letters outside ASCII and
    // an emoji, right-to-left text, and control characters. Of the last, XML 1.0 allows the tab
    // but neither 0x07 nor 0x01.
    const std::vector<std::string> titles = {"Rock & Roll <Live> \"quoted\"",
                                             "100% #1 Hit? [Remix]", "Ünïcödé 🎸 ok", "שלום עולם",
                                             "Bell\x07 and\x01 tab\tend"};
    std::vector<TrackSpec> tracks;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const auto id = static_cast<std::uint32_t>(i + 1);
        // The artist's '&' and the album's '#' are there to test names that can end up in the
        // copy's path as well as in the text. The ids stay at one digit, which the check of the
        // persistent ids below relies on.
        tracks.push_back({.id = id,
                          .title = titles[i],
                          .artist = "A&B",
                          .album = "Album #" + std::to_string(i),
                          .location = ":iPod_Control:Music:F00:T" + std::to_string(id) + ".mp3",
                          .databaseID = 0xABCDEF0000000000ULL + id});
    }
    // The second list is out of order and holds track 3 twice, so sorting the items or dropping
    // repeats would show.
    writeVolume(tracks,
                {{.name = "iPod", .master = true, .items = {{1}, {2}, {3}, {4}, {5}}},
                 {.name = "Mix & <Match>", .persistentID = 0x1234, .items = {{3}, {1}, {3}}}});
    // Holds a space, '#', '%' and brackets. A '%' left as it is would be read as the start of an
    // escape, and a '#' would end the path of the URL.
    const auto destination = work_ / "Rescued #1 100% [songs]";
    const auto result = rescue(destination);
    ASSERT_EQ(result.libraryFilePath, std::optional<std::string>("iTunes Library.xml"));
    EXPECT_EQ(result.libraryTrackCount, 5);
    const auto file = destination / "iTunes Library.xml";
    const auto text = contentOf(file);
    // rfind from position 0 can match only at the start, so this asks whether the text begins with
    // the header, byte for byte.
    EXPECT_EQ(
        text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
                   "\"-//Apple Computer//DTD PLIST 1.0//EN\" "
                   "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n",
                   0),
        0u);
    // The control characters are left out, and said once.
    EXPECT_EQ(std::count(result.notes.begin(), result.notes.end(),
                         "Some names held characters an XML file cannot hold; they were left out "
                         "of iTunes Library.xml."),
              1);
    // An extra check where the tool is there; without it the test goes on. The DTD comes from the
    // string above and --nonet keeps xmllint from fetching one, so the result does not depend on a
    // network.
    if (std::filesystem::exists("/usr/bin/xmllint")) {
        writeFile(work_ / "plist.dtd", Bytes(kPlistDTD, kPlistDTD + std::strlen(kPlistDTD)));
        const auto valid = runProcess(
            "/usr/bin/xmllint",
            {"--noout", "--nonet", "--dtdvalid", (work_ / "plist.dtd").string(), file.string()});
        EXPECT_EQ(valid.status, 0) << valid.err;
    }
    const auto library = parsedByPlistlib(file);
    ASSERT_TRUE(library.is_object());
    EXPECT_EQ(library.at("Music Folder"), library_file::fileURL(destination.string() + "/"));
    // The line above compares with fileURL, the library's own function, so a mistake in its
    // escaping would pass there. This one spells the escapes out.
    EXPECT_NE(library.at("Music Folder")
                  .get<std::string>()
                  .find("/Rescued%20%231%20100%25%20%5Bsongs%5D/"),
              std::string::npos);
    const auto& tracksOut = library.at("Tracks");
    ASSERT_EQ(tracksOut.size(), 5u);
    // The keys under Tracks are the track ids as text, here 1 to 5.
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const auto& track = tracksOut.at(std::to_string(i + 1));
        std::string expected = titles[i];
        // Only the two control characters go; the tab must come through.
        std::erase_if(expected, [](char c) { return c == '\x07' || c == '\x01'; });
        EXPECT_EQ(track.at("Name"), expected);
        EXPECT_EQ(track.at("Artist"), "A&B");
        EXPECT_EQ(track.at("Track Type"), "File");
        // 15 fixed digits and the id's single one make the 16 of a 64-bit number in hex: track 1
        // gives ABCDEF0000000001.
        EXPECT_EQ(track.at("Persistent ID"), "ABCDEF000000000" + std::to_string(i + 1));
        const auto location = track.at("Location").get<std::string>();
        ASSERT_EQ(location.rfind("file://localhost/", 0), 0u);
        for (const char c : std::string(" #?[]&\"<>"))
            EXPECT_EQ(location.find(c, 16), std::string::npos) << c;
        // Keeps the slash at position 16, so the decoded text is an absolute path that can be
        // opened directly.
        const std::filesystem::path copy = percentDecoded(location.substr(16));
        // The size tells whose file it is, so this shows that the Location leads to this track's
        // own copy and not just to some file that exists.
        EXPECT_EQ(contentOf(copy).size(), 100u + i + 1) << copy;
        EXPECT_EQ(track.at("Size"), 100 + i + 1);
    }
    const auto& playlists = library.at("Playlists");
    ASSERT_EQ(playlists.size(), 2u);
    // The master list is written as "Library" and marked as hidden; the name the database gives
    // it, "iPod", is not used.
    EXPECT_EQ(playlists[0].at("Name"), "Library");
    EXPECT_EQ(playlists[0].at("Master"), true);
    EXPECT_EQ(playlists[0].at("Visible"), false);
    EXPECT_EQ(playlists[0].at("Playlist Items").size(), 5u);
    EXPECT_EQ(playlists[1].at("Name"), "Mix & <Match>");
    // Padded with zeros to 16 digits, as a track's persistent id is.
    EXPECT_EQ(playlists[1].at("Playlist Persistent ID"), "0000000000001234");
    EXPECT_FALSE(playlists[1].contains("Master"));
    std::vector<int> members;
    for (const auto& item : playlists[1].at("Playlist Items"))
        members.push_back(item.at("Track ID"));
    EXPECT_EQ(members, (std::vector<int>{3, 1, 3}));  // the device's order, repeats kept
    // Playlist ids name nothing else.
    EXPECT_FALSE(tracksOut.contains(std::to_string(playlists[1].at("Playlist ID").get<int>())));
}

// Every field the database holds reaches the file, as the kind of value importers expect; what
// the database does not hold is left out rather than written as 0 or "".
TEST_F(LibraryFileTest, EveryFieldTheDatabaseHoldsIsWrittenAndNothingElse) {
    // 2009-06-01 22:00:00 UTC as the device's clock keeps it (local time; TZ is UTC here).
    const std::uint32_t played = 3326738400;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Sets every field the expected entry below is made from. The three dates are apart by a day
    // and by an hour, so swapping two of them would show.
    TrackSpec full{.id = 7,
                   .title = "Full",
                   .artist = "Artist",
                   .album = "Album",
                   .location = ":iPod_Control:Music:F00:FULL.m4a",
                   .show = "Show",
                   .genre = "Jazz",
                   .composer = "Composer",
                   .albumArtist = "Album Artist",
                   .comment = "A comment",
                   .grouping = "Group",
                   .compilation = 1,
                   .dateModifiedMac = played,
                   .fileSize = 4096,
                   .trackCount = 12,
                   .year = 1999,
                   .sampleRate = 44100,
                   .discCount = 2,
                   .bpm = 128,
                   .durationMs = 200000,
                   .trackNumber = 3,
                   .discNumber = 1,
                   .bitrateKbps = 256,
                   .rating = 80,
                   .playCount = 5,
                   .lastPlayedMac = played,
                   .dateAddedMac = played - 86400,
                   .skipCount = 2,
                   .lastSkippedMac = played - 3600,
                   .databaseID = 0x0123456789ABCDEFULL};
    // Has a title and a location and nothing more, to show which keys are left out when the
    // database has no value for them.
    TrackSpec bare{.id = 8, .title = "Bare", .location = ":iPod_Control:Music:F00:BARE.mp3"};
    // The media type marks it as a television episode. The first track names a show too but has no
    // such type, and its entry must hold no Series or TV Show key.
    TrackSpec episode{.id = 9,
                      .title = "Pilot",
                      .location = ":iPod_Control:Music:F00:TV.m4v",
                      .show = "The Show",
                      .mediaType = 0x40,
                      .seasonNumber = 2,
                      .episodeNumber = 5};
    // An ordinary master list, an empty podcast list and a smart list. The empty one must still be
    // written, and the smart one with the item it holds.
    writeVolume({full, bare, episode}, {{.name = "iPod", .master = true, .items = {{7}, {8}, {9}}},
                                        {.name = "Podcasts", .podcasts = true, .items = {}},
                                        {.name = "Smart", .smart = true, .items = {{8}}}});
    const auto destination = work_ / "out";
    rescue(destination);
    const auto library = parsedByPlistlib(destination / "iTunes Library.xml");
    const auto& t = library.at("Tracks").at("7");
    // Size is 107, the length of the file on the volume (100 + 7), not the 4096 the database
    // claims. Play Date is the device's raw number while Play Date UTC is a real date. Date Added
    // lies 86400 seconds before the play and Skip Date 3600, which gives the day before and 21:00.
    const nlohmann::json expected = {
        {"Track ID", 7},
        {"Name", "Full"},
        {"Artist", "Artist"},
        {"Album Artist", "Album Artist"},
        {"Composer", "Composer"},
        {"Album", "Album"},
        {"Grouping", "Group"},
        {"Genre", "Jazz"},
        {"Kind", "AAC audio file"},
        {"Size", 107},
        {"Total Time", 200000},
        {"Disc Number", 1},
        {"Disc Count", 2},
        {"Track Number", 3},
        {"Track Count", 12},
        {"Year", 1999},
        {"BPM", 128},
        {"Date Modified", "2009-06-01T22:00:00Z"},
        {"Date Added", "2009-05-31T22:00:00Z"},
        {"Bit Rate", 256},
        {"Sample Rate", 44100},
        {"Comments", "A comment"},
        {"Play Count", 5},
        {"Play Date", played},
        {"Play Date UTC", "2009-06-01T22:00:00Z"},
        {"Skip Count", 2},
        {"Skip Date", "2009-06-01T21:00:00Z"},
        {"Rating", 80},
        {"Compilation", true},
        {"Persistent ID", "0123456789ABCDEF"},
        {"Track Type", "File"},
        {"Location",
         library_file::fileURL((destination / "Music/Artist/Album/03 - Full.m4a").string())}};
    // Compares the whole entry, so a key too many fails as well as one that is missing. A new key
    // in the library file has to be added to the expected entry above.
    EXPECT_EQ(t, expected) << t.dump(1);
    const auto& b = library.at("Tracks").at("8");
    // Checked for absence and not for an empty value: a Year of 0 or an empty Genre would reach
    // the other player as if it were known.
    for (const auto* absent : {"Genre", "Year", "Rating", "Play Count", "Compilation", "Artist",
                               "Persistent ID", "BPM", "Sample Rate"})
        EXPECT_FALSE(b.contains(absent)) << absent;
    const auto& tv = library.at("Tracks").at("9");
    EXPECT_EQ(tv.at("TV Show"), true);
    EXPECT_EQ(tv.at("Has Video"), true);
    EXPECT_EQ(tv.at("Series"), "The Show");
    EXPECT_EQ(tv.at("Season"), 2);
    EXPECT_EQ(tv.at("Episode Order"), 5);
    const auto& playlists = library.at("Playlists");
    // The written Library list comes first, so the database's own lists start at index 1.
    ASSERT_EQ(playlists.size(), 3u);
    EXPECT_EQ(playlists[1].at("Name"), "Podcasts");
    EXPECT_EQ(playlists[1].at("Podcasts"), true);
    EXPECT_EQ(playlists[2].at("Name"), "Smart");
    EXPECT_EQ(playlists[2].at("Playlist Items").size(), 1u);
    ::unsetenv("TZ");
    ::tzset();
}

// A second run replaces our own file; a file at the name that is not ours is left alone and
// ours takes the next number, which a later run replaces in turn.
TEST_F(LibraryFileTest, ASecondRunReplacesOursAndLeavesSomeoneElsesAlone) {
    writeVolume({{.id = 1, .title = "One", .location = ":iPod_Control:Music:F00:ONE.mp3"}},
                {{.name = "iPod", .master = true, .items = {{1}}}});
    const auto destination = work_ / "out";
    rescue(destination);
    const auto ours = destination / "iTunes Library.xml";
    const auto first = contentOf(ours);
    // The same name must be used again, with no "(2)" beside it.
    rescue(destination);
    EXPECT_TRUE(std::filesystem::exists(ours));
    EXPECT_FALSE(std::filesystem::exists(destination / "iTunes Library (2).xml"));

    // A well-formed property list that this program did not write. The ending and the format are
    // therefore not enough to tell whose file it is.
    const std::string foreign = "<?xml version=\"1.0\"?><plist><dict/></plist>\n";
    writeFile(ours, Bytes(foreign.begin(), foreign.end()));
    auto result = rescue(destination);
    EXPECT_EQ(contentOf(ours), foreign);
    EXPECT_EQ(result.libraryFilePath, std::optional<std::string>("iTunes Library (2).xml"));
    // Ours now lies at "(2)" while the first name is still taken. The search must recognise it
    // there and replace it; going on to the next free number would leave one more file after each
    // run.
    result = rescue(destination);
    EXPECT_EQ(result.libraryFilePath, std::optional<std::string>("iTunes Library (2).xml"));
    EXPECT_FALSE(std::filesystem::exists(destination / "iTunes Library (3).xml"));
    EXPECT_EQ(contentOf(ours), foreign);
}

// A destination whose root cannot be written: the library file is an extra that could not be
// written, and the copies stand.
TEST_F(LibraryFileTest, ARootThatCannotBeWrittenCostsOnlyTheLibraryFile) {
    writeVolume({{.id = 1, .title = "One", .location = ":iPod_Control:Music:F00:ONE.mp3"}}, {});
    const auto destination = work_ / "out";
    std::filesystem::create_directories(destination);
    bool mounted = false;
    // Root is not held back by permission bits, so taking away the write permission would prove
    // nothing. A small tmpfs that can be made read-only takes its place, and where mounting is
    // refused the test is skipped.
    if (::geteuid() == 0) {
        mounted = ::mount("tmpfs", destination.c_str(), "tmpfs", 0, "size=4m") == 0;
        if (!mounted) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    }
    // Unmounts on every way out, including the early return of a failed ASSERT. As a local object
    // it goes before the fixture's folders do, so work_ is not removed with a file system still
    // mounted inside it.
    struct Unmount {
        std::filesystem::path at;
        bool mounted;
        ~Unmount() {
            // MNT_DETACH takes the mount out of the tree at once, even if something still has a
            // file open there.
            if (mounted) ::umount2(at.c_str(), MNT_DETACH);
        }
    } unmount{destination, mounted};
    // A first rescue without the library file, while the destination can still be written. It puts
    // the track in place, so the second run has nothing to copy and the library file is what it
    // fails on.
    engine::CopyRequest plain{
        volume_.path(),
        destination,
        engine::pickTracks(*engine::readCatalogOfVolume(volume_.path(), "apple.ipod-classic-a1238",
                                                        CatalogReadMode::strict),
                           std::nullopt),
        {}};
    ASSERT_TRUE(engine::copy(plain, {}));
    if (mounted) {
        // A remount changes the flags of the mount that is already there; source and type are not
        // used for it, hence the null pointers.
        ASSERT_EQ(::mount(nullptr, destination.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                  0);
    } else {
        // Read and execute without write: the folder can still be listed and entered, so the copy
        // is found, but no new name can be made in it.
        std::filesystem::permissions(
            destination, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    const auto result = rescue(destination);
    // The run as a whole succeeds, since rescue() expects a result, and the failure is told among
    // the extras together with the file's name.
    EXPECT_EQ(result.alreadyPresentCount, 1);
    EXPECT_EQ(result.libraryFilePath, std::nullopt);
    ASSERT_EQ(result.extraFailures.size(), 1u);
    EXPECT_NE(result.extraFailures[0].find("iTunes Library.xml"), std::string::npos)
        << result.extraFailures[0];
    // The track's copy alone: the failed attempt leaves no partial or temporary file behind.
    EXPECT_EQ(regularFilesBelow(destination).size(), 1u);
    // Write permission comes back so that the folder can be removed afterwards. The mounted case
    // is left to the Unmount object.
    if (!mounted) std::filesystem::permissions(destination, std::filesystem::perms::owner_all);
}

// The 7th-generation nano's library: its item table's fields, and its persistent ids.
TEST_F(LibraryFileTest, TheNanosFieldsAndPersistentIDs) {
    // This model keeps its library in SQLite files inside a folder, not in an iTunesDB, so
    // writeVolume and rescue() do not fit and the test takes the same steps itself.
    const auto folder = volume_ / "iPod_Control/iTunes/iTunes Library.itlp";
    NanoLibrarySpec shape;
    shape.items = {{.pid = 0x1122334455667788LL,
                    .title = "Nano Song",
                    .artist = "Nano Artist",
                    .album = "Nano Album",
                    .totalTimeMs = 1000,
                    .trackNumber = 1,
                    .discNumber = 1,
                    .location = "F00/N1.mp3"}};
    // One container, named as the primary one, holding the item by its pid. The pid must be the
    // same in both places for the entry to lead to the song.
    shape.containers = {{.pid = 900, .name = "Nano", .entries = {{0x1122334455667788LL, 0}}}};
    shape.primaryContainer = 900;
    writeNanoLibrary(folder, shape);
    // Adds the columns to the table the builder made and fills them. SQLite refuses to add a
    // column that exists, so one that the builder comes to create must be taken out of this list.
    // The UPDATE has no WHERE and reaches every row, which is right with a single item.
    executeSQL(folder / "Library.itdb",
               "ALTER TABLE item ADD COLUMN genre TEXT; ALTER TABLE item ADD COLUMN year INTEGER;"
               "ALTER TABLE item ADD COLUMN composer TEXT;"
               "ALTER TABLE item ADD COLUMN album_artist TEXT;"
               "ALTER TABLE item ADD COLUMN is_compilation INTEGER;"
               "ALTER TABLE item ADD COLUMN track_count INTEGER;"
               "UPDATE item SET genre = 'Ambient', year = 2012, composer = 'C', album_artist = "
               "'AA', is_compilation = 1, track_count = 9;");
    // The item's location, F00/N1.mp3, counts from iPod_Control/Music.
    writeFile(volume_ / "iPod_Control/Music/F00/N1.mp3", Bytes(10, 1));
    const auto catalog = engine::readCatalogOfVolume(volume_.path(), "apple.ipod-nano-a1446",
                                                     CatalogReadMode::strict);
    ASSERT_TRUE(catalog) << catalog.error().description();
    ASSERT_EQ(catalog->tracks.size(), 1u);
    // Checks the fields as they were read before anything is written, so a failure shows whether
    // reading the database or writing the library file is at fault.
    const auto& fields = catalog->tracks[0].library;
    EXPECT_EQ(fields.genre, "Ambient");
    EXPECT_EQ(fields.year, 2012);
    EXPECT_EQ(fields.composer, "C");
    EXPECT_EQ(fields.albumArtist, "AA");
    EXPECT_TRUE(fields.compilation);
    EXPECT_EQ(fields.trackCount, 9);
    engine::CopyRequest request{
        volume_.path(), work_ / "out", engine::pickTracks(*catalog, std::nullopt), {}};
    request.options.libraryFile = true;
    // The same order as in rescue(): the option and the description first, then the copy.
    engine::describeLibrary(request, *catalog);
    ASSERT_TRUE(engine::copy(request, {}));
    const auto library = parsedByPlistlib(work_ / "out/iTunes Library.xml");
    // Takes the first entry without asking for its key, since the test does not set the number the
    // track gets. The catalog was found to hold exactly one track.
    const auto& track = library.at("Tracks").begin().value();
    // The pid in hex, 16 digits, just as the other models' database ids are written.
    EXPECT_EQ(track.at("Persistent ID"), "1122334455667788");
    EXPECT_EQ(track.at("Genre"), "Ambient");
    EXPECT_EQ(track.at("Compilation"), true);
}

}  // namespace
}  // namespace lumenor::testing
