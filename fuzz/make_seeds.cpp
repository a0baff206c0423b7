// Writes the seed corpora of the fuzz targets from the chunk builder.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "tools/builders/artwork_builder.hpp"
#include "tools/builders/hfsplus_builder.hpp"
#include "tools/builders/itunesdb_builder.hpp"
#include "tools/builders/nano_builder.hpp"

using namespace lumenor::testing;

// Turns small hand-written descriptions of libraries, artwork, play counts and disk volumes into
// files below the corpus root given as the single argument, with a folder for each kind of input.
// Each section builds a healthy sample, then derives variants from it by cutting, zeroing or
// altering a copy, so a variant differs from its healthy sample in a known way. The tracks and
// playlists defined first are used again for the disk images at the end, and the small nano
// library is the base of the later nano seeds. SQLite databases and the HFS+ source tree need real
// files, so they pass through temporary folders that are emptied before use and removed
// afterwards. A wrong argument count returns 2 before a file is touched.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_seeds <corpus-root>\n";
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    const std::vector<TrackSpec> tracks = {
        {.id = 1,
         .title = "One",
         .artist = "A",
         .album = "B",
         .location = ":iPod_Control:Music:F00:ONE.mp3",
         .trackNumber = 1,
         .mediaType = 1},
        {.id = 2, .title = "Two", .location = ":iPod_Control:Music:f01:TWO.m4b", .mediaType = 8},
        {.id = 3,
         .title = "Ep",
         .location = ":iPod_Control:Music:F02:EP.m4v",
         .show = "Show",
         .mediaType = 64,
         .seasonNumber = 1,
         .episodeNumber = 2},
    };
    // Items name tracks by id. "Mix" covers the awkward cases: track 3 appears twice, and id 9
    // belongs to no track and has no second value. The podcast list has no name.
    const std::vector<PlaylistSpec> playlists = {
        {.name = "iPod", .master = true, .persistentID = 1, .items = {{1, 0}, {2, 1}, {3, 2}}},
        {.name = "Mix", .persistentID = 2, .items = {{3, 0}, {1, 1}, {3, 2}, {9, std::nullopt}}},
        {.podcasts = true, .persistentID = 3, .items = {{2, 0}}},
    };
    auto full = database(tracks, playlists);
    // The count given to the list has to match what is added: mhla(2) is followed by two mhia
    // records, and mhia(2) carries two mhods where mhia(1) carries one.
    auto albums = mhsd(4).add(mhla(2));
    albums.add(mhia(2).add(plainMhod(200)).add(plainMhod(201)));
    albums.add(mhia(1).add(plainMhod(200)));
    // Replaces the fourth child instead of appending, so this relies on database() having produced
    // at least four children for these arguments.
    full.children()[3] = albums;

    const std::vector<std::pair<std::string, Bytes>> itunesdb = {
        {"full", full.bytes()},
        {"empty", database({}, {}).bytes()},
        {"tracks_only", database(tracks, {}, false).bytes()},
        {"library_20", syntheticLibrary(20, 2).bytes()},
    };
    // The same plain images serve three targets. The compressed_catalog target deflates everything
    // behind the root header itself, so its seeds must not be compressed here.
    for (const auto& [name, bytes] : itunesdb) {
        writeFile(root / "itunesdb" / name, bytes);
        writeFile(root / "catalog" / name, bytes);
        writeFile(root / "compressed_catalog" / name, bytes);
    }
    // The damaged-mode read: the healthy images, and the same with a zeroed stretch, a cut, or a
    // record's tag changed.
    const auto healthy = syntheticLibrary(20, 2).bytes();
    auto zeroed = healthy;
    // Overwrites 512 bytes in place, offsets 3000 to 3511, so everything behind the hole keeps its
    // offset. The image must be at least 3512 bytes long.
    std::fill(zeroed.begin() + 3000, zeroed.begin() + 3512, 0);
    // Built a second time because healthy is already flat bytes; a tag is changed in the tree,
    // before it is serialized.
    auto renamed = syntheticLibrary(20, 2);
    renamed.children()[0].children()[3].setTag("mhiX");
    const std::vector<std::pair<std::string, Bytes>> damaged = {
        {"full", full.bytes()},
        {"library_20", healthy},
        {"zeroed", zeroed},
        {"cut",
         Bytes(healthy.begin(), healthy.begin() + static_cast<std::ptrdiff_t>(healthy.size() / 2))},
        {"renamed", renamed.bytes()},
    };
    for (const auto& [name, bytes] : damaged) writeFile(root / "damaged_catalog" / name, bytes);
    // Starts again from healthy, not from zeroed, so the lost first 512 bytes, root tag included,
    // are the only damage.
    auto withFirstSectorZeroed = healthy;
    std::fill(withFirstSectorZeroed.begin(), withFirstSectorZeroed.begin() + 512, 0);
    writeFile(root / "damaged_catalog" / "first_sector", withFirstSectorZeroed);

    // moov payloads: an audio track, and a video track beside one with a 64-bit box length.
    const auto box = [](const std::string& type, const Bytes& payload) {
        Bytes out;
        // The length of an MP4 box counts its own 8 header bytes: a 24-byte payload gives 32,
        // stored as 00 00 00 20. This holds only for a type of exactly four characters.
        const auto size = static_cast<std::uint32_t>(payload.size() + 8);
        // Most significant byte first, as MP4 requires; the cast keeps the low 8 bits of each
        // shifted value.
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(size >> shift));
        out.insert(out.end(), type.begin(), type.end());
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    };
    const auto handler = [&](const std::string& kind) {
        // In an hdlr box the handler type follows 8 bytes of other fields, so kind lands at
        // payload offsets 8 to 11 and zeros fill the rest up to 24. With the three nested headers
        // the trak box comes to 48 bytes.
        Bytes payload(8, 0);
        payload.insert(payload.end(), kind.begin(), kind.end());
        payload.resize(24, 0);
        return box("trak", box("mdia", box("hdlr", payload)));
    };
    writeFile(root / "mp4_handlers" / "audio", handler("soun"));
    auto video = handler("vide");
    // A 32-bit length of 1 means that the real length follows the type as a 64-bit number. Here it
    // is 16, the size of this header alone, so the second track is empty.
    Bytes large = {0, 0, 0, 1, 't', 'r', 'a', 'k', 0, 0, 0, 0, 0, 0, 0, 16};
    video.insert(video.end(), large.begin(), large.end());
    writeFile(root / "mp4_handlers" / "video", video);

    // These go only to the catalog target, which expands a compressed body itself. Both hold the
    // same database and differ in how the deflated data is wrapped.
    writeFile(root / "catalog" / "full_zlib", compressDatabase(full.bytes(), CompressedBody::zlib));
    writeFile(root / "catalog" / "full_raw",
              compressDatabase(full.bytes(), CompressedBody::rawDeflate));

    // Varies one aspect of a location at a time: colons, slashes or backslashes as separators, the
    // case of folder names, a percent escape and an incomplete one, Arabic-Indic digits in the
    // folder number, surrounding blanks, and an accent stored as a separate code point.
    const std::vector<std::string> locations = {":iPod_Control:Music:F00:ABCD.mp3",
                                                ":iPod_Control:Music:f12:ABCD.mp3",
                                                "iPod_Control/Music/F03/A%20B.m4a",
                                                ":ipod_control:music:F00:ABCD.mp3",
                                                "././/\\iPod_Control\\Music\\f\u0661\u0662\\x",
                                                "  :iPod_Control:Music:F01:x.mp3\t",
                                                "100%",
                                                "e\u0301:/:f",
                                                ""};
    for (std::size_t i = 0; i < locations.size(); ++i) {
        const auto& text = locations[i];
        // Named by index, location_0 to location_8, since the texts hold separators that cannot
        // stand in a file name. Inserting a text in the middle shifts the names behind it.
        writeFile(root / "linkage" / ("location_" + std::to_string(i)),
                  Bytes(text.begin(), text.end()));
    }
    // Nano databases: a small library, one of the older shape, and one whose item table is a
    // view over an endless recursion.
    const auto scratch = std::filesystem::temp_directory_path() / "lumenor-seeds-nano";
    // Clears what an interrupted run may have left, so that the databases below are created anew.
    std::filesystem::remove_all(scratch);
    NanoLibrarySpec library;
    library.items = {
        {.pid = 1, .title = "A", .artist = "B", .mediaKind = 1, .location = "F00/A.mp3"},
        {.pid = 2,
         .title = "Ep",
         .mediaKind = 64,
         .seriesName = "S",
         .seasonNumber = 1,
         .episodeSortID = 2,
         .physicalOrder = 1,
         .location = "F01/E.m4v"}};
    library.containers = {
        {.pid = 10, .name = "Nano", .entries = {{1, 0}, {2, 1}}},
        {.pid = 11, .name = "Mix", .nameOrder = 1, .entries = {{2, std::nullopt}}}};
    // Refers to a container by its pid, here "Nano", so the two must change together.
    library.primaryContainer = 10;
    // Copied once the items and containers are complete, so the older shape has the same content
    // and differs only in the three switches below.
    auto older = library;
    older.withVideoInfo = false;
    older.withDistinguishedKind = false;
    older.withDbInfoRow = false;
    const std::vector<std::pair<std::string, NanoLibrarySpec>> nanos = {{"library", library},
                                                                        {"older", older}};
    // copy_file does not create missing folders, so the target folder has to exist first.
    std::filesystem::create_directories(root / "nano");
    for (const auto& [name, shape] : nanos) {
        writeNanoLibrary(scratch / name, shape);
        // Both files of a library land in one folder, told apart by a prefix, as in
        // older_Locations.itdb. The nano target takes one file per input and reads it in both
        // roles.
        for (const auto* file : {"Library.itdb", "Locations.itdb"}) {
            std::filesystem::copy_file(scratch / name / file, root / "nano" / (name + "_" + file),
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    writeNanoLibrary(scratch / "view", library);
    // The table must give up its name before a view can take it. The view offers the same columns,
    // but r counts up from 1 with no end condition and is joined to the rows without a filter, so
    // reading it to the end never finishes; a reader has to set its own limit.
    executeSQL(
        scratch / "view" / "Library.itdb",
        "ALTER TABLE item RENAME TO item_rows; CREATE VIEW item AS WITH RECURSIVE "
        "r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT item_rows.* FROM item_rows, r;");
    std::filesystem::copy_file(scratch / "view" / "Library.itdb",
                               root / "nano" / "view_Library.itdb",
                               std::filesystem::copy_options::overwrite_existing);
    // Page recovery: a library of a few pages whole, cut short, with its item table's root page
    // zeroed, and with its first page (header and list of tables) zeroed.
    NanoLibrarySpec larger = library;
    // Starts at 3 because pids 1 and 2 are taken, giving 200 items in all, which spreads the item
    // table over more pages than the two-item library needs.
    for (std::int64_t pid = 3; pid <= 200; ++pid) {
        larger.items.push_back({.pid = pid,
                                .title = "Song " + std::to_string(pid),
                                .bitRate = 128,
                                .physicalOrder = pid,
                                .location = "F02/S" + std::to_string(pid) + ".mp3"});
    }
    writeNanoLibrary(scratch / "pages", larger);
    std::ifstream in(scratch / "pages" / "Library.itdb", std::ios::binary);
    const Bytes whole{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::create_directories(root / "nano_pages");
    writeFile(root / "nano_pages" / "whole", whole);
    // Multiplies before dividing to keep precision: 20480 bytes would be cut to 12288. The header
    // still describes the whole database.
    writeFile(
        root / "nano_pages" / "cut",
        Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 3 / 5)));
    auto zeroedRoot = whole;
    // Zeroes the fourth 4096-byte page, offsets 12288 to 16383. The size check keeps the fill
    // inside the buffer; a smaller database would be written unchanged.
    if (zeroedRoot.size() >= 4 * 4096)
        std::fill(zeroedRoot.begin() + 3 * 4096, zeroedRoot.begin() + 4 * 4096, std::uint8_t{0});
    writeFile(root / "nano_pages" / "zeroed", zeroedRoot);
    auto headless = whole;
    // Has no size check, so it relies on the database holding at least one page of 4096 bytes.
    std::fill(headless.begin(), headless.begin() + 4096, std::uint8_t{0});
    writeFile(root / "nano_pages" / "first_page_zeroed", headless);
    std::filesystem::remove_all(scratch);

    // Artwork databases of the classic, the video and a nano, and every other layout.
    std::filesystem::create_directories(root / "artwork");
    // One picture is tied to a song and one is not. The same pair goes into each artwork seed, so
    // these differ only in their formats.
    const std::vector<ArtworkPictureSpec> covers = {{.imageID = 100, .songID = 7},
                                                    {.imageID = 101}};
    writeFile(root / "artwork" / "classic", artworkImages(covers, classicFormats()).database);
    writeFile(root / "artwork" / "video", artworkImages(covers, videoFormats()).database);
    writeFile(root / "artwork" / "nano", artworkImages(covers, nanoFormats()).database);
    writeFile(
        root / "artwork" / "layouts",
        artworkImages(
            covers,
            {{.formatID = 1023, .width = 20, .height = 10, .layout = StoredLayout::rgb565BE},
             {.formatID = 1019, .width = 16, .height = 8, .layout = StoredLayout::uyvyInterlaced},
             {.formatID = 1067, .width = 16, .height = 8, .layout = StoredLayout::i420}})
            .database);

    // Photo databases with albums and originals, in the classic's and a nano's formats.
    std::filesystem::create_directories(root / "photos");
    std::vector<ArtworkPictureSpec> photos = {{.imageID = 100}, {.imageID = 101}, {.imageID = 102}};
    // Only the first photo names an original, so both cases occur in one database.
    photos[0].original = ":Full Resolution:2007:03:15:IMG_0001.JPG";
    // The second album repeats photos 100 and 102 of the first, so pictures are shared between
    // albums.
    const std::vector<PhotoAlbumSpec> photoAlbums = {{1, 1, "Photo Library", {100, 101, 102}},
                                                     {2, 2, "Holiday", {100, 102}}};
    writeFile(root / "photos" / "classic",
              artworkImages(photos, classicFormats(), photoAlbums, ":Thumbs:").database);
    writeFile(root / "photos" / "nano",
              artworkImages(photos, nanoFormats(), photoAlbums, ":Thumbs:").database);

    // On-The-Go files (the first byte is the database's number of tracks): healthy, cut short,
    // with an index past the tracks, and with entries of another size.
    std::filesystem::create_directories(root / "on_the_go");
    auto onTheGo = [](std::uint8_t trackCount, std::uint32_t entrySize, std::uint32_t count,
                      const std::vector<std::uint32_t>& entries) {
        // The size and count fields are written as passed and never checked against entries, which
        // is what lets the calls below describe files that contradict themselves.
        Bytes bytes = {trackCount, 'm', 'h', 'p', 'o'};
        for (const auto value : {0x14u, entrySize, count, 0u, 0u}) {
            // Least significant byte first, the reverse of the MP4 boxes above: 0x14 becomes 14 00
            // 00 00.
            for (int k = 0; k < 4; ++k)
                bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
        }
        // The loop has brought the file to 25 bytes: the leading byte, the tag and five words.
        // Cutting it to 21 leaves a header of 0x14 bytes and drops the last zero word, so entries
        // start at offset 21.
        bytes.resize(1 + 0x14);
        for (const auto value : entries) {
            for (int k = 0; k < 4; ++k)
                bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
        }
        return bytes;
    };
    writeFile(root / "on_the_go" / "healthy", onTheGo(24, 4, 3, {2, 0, 5}));
    // Announces five entries, 20 bytes, but carries only two, 8 bytes.
    writeFile(root / "on_the_go" / "cut", onTheGo(24, 4, 5, {2, 0}));
    writeFile(root / "on_the_go" / "past", onTheGo(3, 4, 2, {1, 7}));
    // The two words together form the single 8-byte entry announced here.
    writeFile(root / "on_the_go" / "wide", onTheGo(24, 8, 1, {1, 0}));

    // Play Counts files of each known entry length, and one cut inside its second entry.
    std::filesystem::create_directories(root / "play_counts");
    // The middle entry keeps its defaults, a track without recorded activity between two that have
    // some.
    const std::vector<PlayCountsSpec> plays = {
        {.plays = 3,
         .lastPlayedMac = 3'300'000'000u,
         .bookmarkMs = 1000,
         .rating = 80,
         .skips = 1,
         .lastSkippedMac = 3'300'000'100u},
        {},
        {.plays = 1, .lastPlayedMac = 3'310'000'000u, .rating = 100},
    };
    for (const std::uint32_t length : {12u, 16u, 20u, 28u, 40u}) {
        writeFile(root / "play_counts" / ("entries_" + std::to_string(length)),
                  playCountsFile(plays, length));
    }
    auto cut = playCountsFile(plays, 40);
    // Keeps the 96-byte header, the first 40-byte entry and 17 bytes of the second, 153 bytes in
    // all; the third is gone, while the header is still the one written for three.
    cut.resize(96 + 40 + 17);
    writeFile(root / "play_counts" / "cut", cut);
    // Disk images: HFS+ and HFSX volumes of a few small files in 512-byte blocks (the FAT seeds
    // come from mkfs.vfat and mcopy).
    {
        const auto folder = std::filesystem::temp_directory_path() / "lumenor-hfs-seed";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "iPod_Control/iTunes");
        std::filesystem::create_directories(folder / "iPod_Control/Music/F00");
        std::filesystem::create_directories(folder / "iPod_Control/Device");
        writeFile(folder / "iPod_Control/iTunes/iTunesDB", database(tracks, playlists).bytes());
        // In 512-byte blocks, 1500 bytes take three blocks with the last partly filled, so a
        // reader must stop at the file's length and not at the block's end.
        writeFile(folder / "iPod_Control/Music/F00/ONE.mp3", Bytes(1500, 0x5a));
        const std::string sysInfo = "ModelNumStr: MA147\n";
        writeFile(folder / "iPod_Control/Device/SysInfo", Bytes(sysInfo.begin(), sysInfo.end()));
        // Both volumes are built from the same folder, so case sensitivity is their only intended
        // difference; the folder must stay until both are done.
        for (const bool caseSensitive : {false, true}) {
            const auto volume = lumenor::builders::buildHfsPlusVolume(
                folder, 96 * 1024, {.caseSensitive = caseSensitive, .blockSize = 512});
            writeFile(root / "image" / (caseSensitive ? "hfsx-volume.img" : "hfsplus-volume.img"),
                      volume.bytes);
        }
        std::filesystem::remove_all(folder);
    }
    return 0;
}
