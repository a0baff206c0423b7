// What else the iPod holds: On-The-Go lists, voice memos, notes and photos, read and rescued.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>

#include "core/engine/engine.hpp"
#include "core/itunesdb/on_the_go.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/artwork_builder.hpp"
#include "tools/builders/itunesdb_builder.hpp"
#include "tools/sample_ipod.hpp"

namespace lumenor::testing {
namespace {

// Builds an On-The-Go file by hand: the magic, three little-endian 32-bit fields, zeros up to
// headerLength, then the entries. Magic and fields take 16 bytes, so a header length of 0x14 adds
// 4 zeros. The declared count and the entry length are written as given and not checked against
// entries, which lets a test make a file that contradicts itself.
Bytes onTheGoFile(std::uint32_t headerLength, std::uint32_t entryLength, std::uint32_t declared,
                  const std::vector<std::uint32_t>& entries) {
    Bytes bytes = {'m', 'h', 'p', 'o'};
    auto put32 = [&bytes](std::uint32_t value) {
        // Lowest byte first: 0x14 becomes 14 00 00 00. The shift keeps the result the same
        // whatever the byte order of the machine running the test.
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
    };
    put32(headerLength);
    put32(entryLength);
    put32(declared);
    while (bytes.size() < headerLength) bytes.push_back(0);
    for (const auto entry : entries) put32(entry);
    return bytes;
}

// Goes by way of contentOf so that files compare as Bytes, the type the builders and originalBytes
// are compared in.
Bytes bytesOf(const std::filesystem::path& file) {
    const auto text = contentOf(file);
    return Bytes(text.begin(), text.end());
}

// One row of the table below: the file's bytes, then the indices and the notes parseOnTheGo must
// give for them. Both are compared whole, so an extra note fails a case as surely as a missing
// one.
struct OnTheGoCase {
    const char* name;
    Bytes bytes;
    std::vector<std::int64_t> indices;
    std::vector<std::string> notes;
};

// The parser is given 4 tracks and the name "F", which is why each expected note starts with F.
// Damage inside the list keeps the entries that can still be used; damage to the header or the
// entry size gives no indices at all.
TEST(OnTheGoTest, ReadsWhatCanBeReadAndSaysWhatNot) {
    Bytes notAList = onTheGoFile(0x14, 4, 1, {0});
    notAList[0] = 'x';
    // 20 bytes of header and 16 of entries make 36; taking 6 away leaves 10 bytes of entries,
    // which is two whole ones (3 and 1) and half of a third. The half entry must not turn into an
    // index.
    Bytes cut = onTheGoFile(0x14, 4, 4, {3, 1, 2, 0});
    cut.resize(cut.size() - 6);
    // In "past the tracks" the index 4 is left out along with 9: indices count from 0, so with 4
    // tracks the last good one is 3. In "entry size" the two values fill the single 8-byte entry
    // the header declares, so the size of the entries is the one thing wrong.
    const std::vector<OnTheGoCase> cases = {
        {"healthy", onTheGoFile(0x14, 4, 3, {2, 0, 2}), {2, 0, 2}, {}},
        {"empty", onTheGoFile(0x14, 4, 0, {}), {}, {}},
        {"cut short",
         cut,
         {3, 1},
         {"F ends after 2 of its 4 entries; the rest of the list is not known."}},
        {"past the tracks",
         onTheGoFile(0x14, 4, 3, {1, 9, 4}),
         {1},
         {"F has 2 entries past the database's 4 tracks; they were left out."}},
        {"entry size",
         onTheGoFile(0x14, 8, 1, {1, 0}),
         {},
         {"F has entries of 8 bytes where 4 are expected; it was not read."}},
        {"not a list", notAList, {}, {"F is not an On-The-Go playlist file; it was not read."}},
        {"too short",
         Bytes{'m', 'h', 'p', 'o'},
         {},
         {"F is not an On-The-Go playlist file; it was not read."}},
    };
    for (const auto& c : cases) {
        // Names the case in a failure's output, since all of them run through the same two
        // expectations.
        SCOPED_TRACE(c.name);
        const auto list = parseOnTheGo(c.bytes, 4, "F");
        EXPECT_EQ(list.indices, c.indices);
        EXPECT_EQ(list.notes, c.notes);
    }
    auto longHeader = onTheGoFile(0x14, 4, 0, {});
    // Byte 4 is the lowest byte of the header length, so 0x14 becomes 0xF0, or 240, while the file
    // stays at 20 bytes. Passing 0xF0 to onTheGoFile would not do: it would pad the file to 240
    // bytes and make the header true.
    longHeader[4] = 0xF0;
    EXPECT_EQ(
        parseOnTheGo(longHeader, 4, "F").notes,
        std::vector<std::string>{"F has a header of 240 bytes in a file of 20; it was not read."});
}

// The lists become playlists in the device's order (the plain name, then by number), each naming
// the tracks at its indices of the database's own track list; an empty list is no playlist.
TEST(OnTheGoTest, EveryFileIsAPlaylistOfTheTracksAtItsIndices) {
    TempFolder volume;
    sample::writeSampleIPod(volume.path(), {});
    const auto itunes = volume / "iPod_Control/iTunes";
    // Five files, three playlists. _10 must come after _2, which sorting the names as text would
    // not give; the lower-case name counts as well; _1 is empty and _x has no number, so neither
    // becomes a list.
    writeFile(itunes / "OTGPlaylistInfo", onTheGoFile(0x14, 4, 2, {3, 0}));
    writeFile(itunes / "OTGPlaylistInfo_10", onTheGoFile(0x14, 4, 1, {7}));
    writeFile(itunes / "otgplaylistinfo_2", onTheGoFile(0x14, 4, 2, {1, 99}));
    writeFile(itunes / "OTGPlaylistInfo_1", onTheGoFile(0x14, 4, 0, {}));
    writeFile(itunes / "OTGPlaylistInfo_x", onTheGoFile(0x14, 4, 1, {1}));
    const auto catalog = engine::readCatalog(volume.path(), "apple.ipod-classic-a1238");
    ASSERT_TRUE(catalog);
    // Pointers into catalog->playlists, good for as long as the catalog is not changed. They keep
    // the catalog's order, which is what the checks by position below depend on.
    std::vector<const IPodDeviceCatalogPlaylist*> lists;
    for (const auto& playlist : catalog->playlists) {
        if (playlist.isOnTheGo) lists.push_back(&playlist);
    }
    ASSERT_EQ(lists.size(), 3u);
    auto idsOf = [](const IPodDeviceCatalogPlaylist& playlist) {
        std::vector<std::int64_t> ids;
        for (const auto& item : playlist.items) ids.push_back(item.itunesTrackID);
        return ids;
    };
    const auto& tracks = catalog->tracks;
    // The numbers in the names count the lists that are kept and are not the files' suffixes: the
    // plain file gives 1, _2 gives 2 and _10 gives 3, with no gap for the empty _1.
    EXPECT_EQ(lists[0]->name, "On-The-Go 1");
    EXPECT_EQ(idsOf(*lists[0]), (std::vector{tracks[3].itunesTrackID, tracks[0].itunesTrackID}));
    EXPECT_EQ(lists[1]->name, "On-The-Go 2");
    // Index 99 lies past the 24 tracks, so this list keeps its other entry and the loss is told in
    // the note checked below.
    EXPECT_EQ(idsOf(*lists[1]), std::vector{tracks[1].itunesTrackID});
    EXPECT_EQ(lists[2]->name, "On-The-Go 3");
    EXPECT_EQ(idsOf(*lists[2]), std::vector{tracks[7].itunesTrackID});
    EXPECT_EQ(catalog->notes,
              std::vector<std::string>{"otgplaylistinfo_2 has 1 entry past the database's 24 "
                                       "tracks; they were left out."});
    // They are the user's own: the rescue writes them with the other playlists.
    EXPECT_EQ(catalog->userPlaylists().size(), 4u + 3u);
}

// Every regular file below root, with its size and modification time.
std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> filesBelow(
    const std::filesystem::path& root) {
    // Keyed by the path relative to root and timed to the nanosecond, so a file rewritten with the
    // same bytes still shows up as a difference between two of these maps. Folders are left out.
    std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        struct stat info {};
        ::stat(entry.path().c_str(), &info);
        files[entry.path().lexically_relative(root).string()] = {
            entry.file_size(), info.st_mtim.tv_sec * 1'000'000'000 + info.st_mtim.tv_nsec};
    }
    return files;
}

// Gives each test a fresh sample iPod with everything on it, an empty destination and the catalog
// read from the volume. Tests may damage the volume or change catalog_ before calling copy(),
// which takes both as they stand at that moment.
class KeepsakesTest : public ::testing::Test {
protected:
    void SetUp() override {
        written_ = sample::writeSampleIPod(volume_.path(), {.everything = true});
        catalog_ = *engine::readCatalog(volume_.path(), written_.profileID);
    }
    // Rescues all of the catalog's tracks and user playlists with the chosen extras. The result is
    // returned unchecked, so each test asserts it before looking inside.
    engine::EngineResult<RescueCopyResult> copy(bool photos = true, bool recordings = true,
                                                bool notes = true) {
        engine::CopyRequest request{
            volume_.path(), destination_.path(), catalog_.tracks, catalog_.userPlaylists(), {}};
        request.options.photos = photos;
        request.options.recordings = recordings;
        request.options.notes = notes;
        return engine::copy(request, {});
    }
    TempFolder volume_, destination_;
    sample::Written written_;
    IPodDeviceCatalogReadResult catalog_;
};

TEST_F(KeepsakesTest, EverythingIsRescuedOnceAndASecondRunWritesNothing) {
    const auto first = copy();
    ASSERT_TRUE(first) << first.error().description();
    EXPECT_EQ(first->writtenPhotoCount, 6);
    EXPECT_EQ(first->copiedRecordingCount, 2);
    EXPECT_EQ(first->copiedNoteCount, 4);
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(first->keepsakeNotes.empty()) << first->keepsakeNotes.front();
    EXPECT_TRUE(first->extraFailures.empty());
    const auto& out = destination_;

    // The originals byte for byte, the others as JPEG; a picture in three albums is one file.
    EXPECT_EQ(bytesOf(out / "Photos/Photo Library/IMG_0001.JPG"), originalBytes(100));
    EXPECT_EQ(bytesOf(out / "Photos/Holiday/IMG_0002.JPG"), originalBytes(101));
    const auto jpeg = bytesOf(out / "Photos/Photo Library/Photo 103.jpg");
    ASSERT_GE(jpeg.size(), 2u);
    // FF D8 is the marker every JPEG starts with. The picture is encoded during the rescue, so its
    // exact bytes are not compared.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    struct stat a {
    }, b{}, c{};
    ASSERT_EQ(::stat((out / "Photos/Photo Library/IMG_0002.JPG").c_str(), &a), 0);
    ASSERT_EQ(::stat((out / "Photos/Holiday/IMG_0002.JPG").c_str(), &b), 0);
    ASSERT_EQ(::stat((out / "Photos/Family/IMG_0002.JPG").c_str(), &c), 0);
    // One inode under three names means hard links: the picture takes its room once. The link
    // count of 3 also shows that no further name, such as a leftover temporary one, points at it.
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_ino, c.st_ino);
    EXPECT_EQ(a.st_nlink, 3u);

    // The voice memos and notes as they are, with the device's times.
    for (const auto* file : {"Recordings/20070315 143015.wav", "Notes/Ideas/Song ideas.txt",
                             "Contacts/Ada Lovelace.vcf", "Calendars/Birthdays.ics"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(bytesOf(out / file), bytesOf(volume_ / file));
        EXPECT_EQ(std::filesystem::last_write_time(out / file),
                  std::filesystem::last_write_time(volume_ / file));
    }
    // The On-The-Go lists are among the playlists.
    EXPECT_TRUE(std::filesystem::exists(out / "Playlists/On-The-Go 1.m3u"));
    EXPECT_TRUE(std::filesystem::exists(out / "Playlists/On-The-Go 2.m3u"));

    // Taken before the second run. Counts of 0 alone would not show that a file had been
    // rewritten; the equal maps do.
    const auto before = filesBelow(out.path());
    const auto second = copy();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->writtenPhotoCount, 0);
    EXPECT_EQ(second->copiedRecordingCount, 0);
    EXPECT_EQ(second->copiedNoteCount, 0);
    EXPECT_EQ(second->writtenPlaylistCount, 0);
    EXPECT_EQ(filesBelow(out.path()), before);
}

// A file of someone else's at a name keeps it; a voice memo the database lists is copied with
// the tracks only; the parts not asked for are not written, and their counts are absent.
// The room a rescue asks for counts the extras chosen, never less than they write.
TEST_F(KeepsakesTest, TheRoomNeededCountsTheExtrasChosen) {
    // Adds up sizes name by name, so a picture linked into three albums counts three times.
    auto bytesBelow = [](const std::filesystem::path& folder) {
        std::int64_t bytes = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) bytes += std::int64_t(entry.file_size());
        return bytes;
    };
    auto needed = [this](bool photos, bool recordings, bool notes) {
        RescueCopyOptions extras;
        extras.photos = photos;
        extras.recordings = recordings;
        extras.notes = notes;
        return engine::copySpace(volume_.path(), destination_.path(), catalog_.tracks, nullptr,
                                 extras)
            .needed;
    };
    // The room for the tracks alone. Subtracting it from the later figures leaves what each extra
    // adds.
    const auto tracks = needed(false, false, false);
    EXPECT_EQ(needed(false, true, false) - tracks, bytesBelow(volume_ / "Recordings"));
    // The notes option covers contacts and calendars too, so all three folders count towards it.
    EXPECT_EQ(needed(false, false, true) - tracks, bytesBelow(volume_ / "Notes") +
                                                       bytesBelow(volume_ / "Contacts") +
                                                       bytesBelow(volume_ / "Calendars"));
    // Recordings and notes are copied as they are and can be foretold to the byte; pictures may be
    // encoded anew, so their figure is checked as an upper bound against what the rescue then
    // writes.
    const auto photos = needed(true, false, false) - tracks;
    ASSERT_TRUE(copy(true, false, false));
    EXPECT_GE(photos, bytesBelow(destination_ / "Photos"));
    EXPECT_GT(photos, 0);
}

TEST_F(KeepsakesTest, OnlyWhatIsAskedForAndNothingOverwritten) {
    // Put there before the rescue, so the note of the same name has to go elsewhere. It lands at
    // "Shopping list (2).txt" and still counts among the 4.
    writeFile(destination_ / "Notes/Shopping list.txt", Bytes{'m', 'i', 'n', 'e'});
    const auto run = copy(false, false, true);
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->writtenPhotoCount);
    EXPECT_FALSE(run->copiedRecordingCount);
    EXPECT_EQ(run->copiedNoteCount, 4);
    EXPECT_EQ(bytesOf(destination_ / "Notes/Shopping list.txt"), (Bytes{'m', 'i', 'n', 'e'}));
    EXPECT_EQ(bytesOf(destination_ / "Notes/Shopping list (2).txt"),
              bytesOf(volume_ / "Notes/Shopping list.txt"));
    EXPECT_FALSE(std::filesystem::exists(destination_ / "Photos"));
    EXPECT_FALSE(std::filesystem::exists(destination_ / "Recordings"));

    // Makes the catalog list one of the two voice memos as a track. The recordings step must then
    // skip it, which leaves a count of 1 and no file of that name under Recordings.
    IPodDeviceCatalogTrack memo;
    memo.itunesTrackID = 9999;
    memo.normalizedRelativePath = "Recordings/20070315 143015.wav";
    catalog_.tracks.push_back(memo);
    const auto memos = copy(false, true, false);
    ASSERT_TRUE(memos);
    EXPECT_EQ(memos->copiedRecordingCount, 1);
    EXPECT_FALSE(std::filesystem::exists(destination_ / "Recordings/20070315 143015.wav"));
}

// A damaged photo database or picture file costs the photos it holds, told in a note, and never
// the rest of the rescue.
TEST_F(KeepsakesTest, DamagedPhotosCostOnlyThemselves) {
    // Emptied, not removed: the photo database still points into these files, and each read must
    // find that its picture lies past the end.
    for (const auto* sizeFile : {"F1009_1.ithmb", "F1024_1.ithmb", "F1067_1.ithmb"})
        std::filesystem::resize_file(volume_ / "Photos/Thumbs" / sizeFile, 0);
    std::filesystem::remove(volume_ / "Photos/Full Resolution/2007/04/02/IMG_0107.JPG");
    const auto run = copy();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->copiedCount, 22);
    // Six pictures less 102 to 105.
    EXPECT_EQ(run->writtenPhotoCount, 2);  // the two originals still there
    // Each told by its largest size, the television's frame.
    std::vector<std::string> expected = {
        "The original of picture 102 (:Full Resolution:2007:04:02:IMG_0107.JPG) could not be "
        "read."};
    // Picture 102 is told twice, first for its missing original and then for the stored picture
    // tried in its place. Offsets step by one picture's size from picture 100: 102 lies at 2 *
    // 518400 = 1036800 and 105 at 2592000. The notes are compared in order.
    for (int picture = 102; picture <= 105; ++picture) {
        expected.push_back("Picture " + std::to_string(picture) +
                           " could not be read: the picture at " +
                           std::to_string((picture - 100) * 518400) +
                           " in :Thumbs:F1067_1.ithmb (518400 bytes) lies past its end.");
    }
    EXPECT_EQ(run->keepsakeNotes, expected);
    EXPECT_EQ(run->copiedNoteCount, 4);

    // Cuts into the database itself, so no picture can be listed and the count falls to 0, while
    // the 22 tracks are copied as before.
    std::filesystem::resize_file(volume_ / "Photos/Photo Database", 40);
    // A fresh destination, since in the first one the tracks are already present and would not
    // count as copied.
    TempFolder other;
    engine::CopyRequest request{volume_.path(), other.path(), catalog_.tracks, {}, {}};
    request.options.photos = true;
    const auto damaged = engine::copy(request, {});
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->copiedCount, 22);
    EXPECT_EQ(damaged->writtenPhotoCount, 0);
    ASSERT_FALSE(damaged->keepsakeNotes.empty());
    EXPECT_EQ(damaged->keepsakeNotes.front(), "Photo Database's header is damaged.");
}

}  // namespace
}  // namespace lumenor::testing
