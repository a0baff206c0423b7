// Copy runs into real temporary folders.
#include "core/rescue/file_copy.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>

#include "core/document/record_json.hpp"
#include "tests/support/catalog_track.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"

namespace lumenor::testing {
namespace {

// Every entry below root, relative, with its content (folders as "<dir>").
std::map<std::string, std::string> listing(const std::filesystem::path& root) {
    // A sorted map makes two listings comparable whatever order the file system returns its
    // entries in.
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // is_directory follows links, so a link to a folder is listed as "<dir>"; the iterator
        // itself does not descend into it.
        entries[std::filesystem::relative(entry.path(), root).string()] =
            entry.is_directory() ? "<dir>" : contentOf(entry.path());
    }
    return entries;
}

class CopyRunTest : public ::testing::Test {
protected:
    // A track whose file exists on the volume with the given content.
    IPodDeviceCatalogTrack track(std::int64_t id, const std::string& title,
                                 const std::string& content = "audio") {
        const auto relative = "iPod_Control/Music/F00/T" + std::to_string(id) + ".mp3";
        writeFile(volume_ / relative, Bytes(content.begin(), content.end()));
        return catalogTrack(id, {.title = title, .artist = "Artist", .album = "Album"}, relative);
    }

    tl::expected<RescueCopyResult, RescueCopyError> run(
        const std::vector<IPodDeviceCatalogTrack>& tracks,
        const std::vector<IPodDeviceCatalogPlaylist>& playlists = {}) {
        // Events are cleared per run, so a test that runs twice sees only the latest sequence.
        events_.clear();
        return RescueFileCopy().copy(tracks, playlists, Volume::at(volume_.path()),
                                     destination_.path(),
                                     [this](const RescueCopyProgress& p) { events_.push_back(p); });
    }

    TempFolder volume_;
    TempFolder destination_;
    std::vector<RescueCopyProgress> events_;
};

TEST_F(CopyRunTest, EventSequenceAndResult) {
    // The location is nothing but spaces and no file is written for it. With only a title, its
    // planned path falls back to the unknown artist and album folders, and has no extension.
    auto missing = catalogTrack(3, {.title = "Gone"}, "   ");
    const std::vector<IPodDeviceCatalogTrack> tracks = {track(1, "One"), track(2, "One"), missing};
    // The master playlist is not written. The other has no name and is called after its index plus
    // one, hence "Playlist 4". Its positions are 5, 1, 3 and 1, which gives track 1 twice, then
    // the missing track 3, which is dropped, then track 2.
    const std::vector<IPodDeviceCatalogPlaylist> playlists = {
        {.index = 0, .name = "iPod", .isMasterPlaylist = true, .items = {{1, 1, 0}}},
        {.index = 3, .items = {{2, 1, 5}, {1, 1, 1}, {3, 1, 3}, {1, 2, 1}}},
    };
    const auto result = run(tracks, playlists);
    ASSERT_TRUE(result) << result.error().description();
    using P = RescueCopyPhase;
    using O = RescueItemOutcome;
    const std::string one = "Music/Artist/Album/One.mp3";
    // Both tracks have the same artist, album and title, so the second one gets a number instead
    // of sharing the path.
    const std::string two = "Music/Artist/Album/One (2).mp3";
    const std::string gone = "Music/Unknown Artist/Unknown Album/Gone";
    // The receipts name where each file was read from, or where the database says it lies.
    EXPECT_EQ(*result,
              (RescueCopyResult{2,
                                0,
                                1,
                                1,
                                destination_.path().string(),
                                2,
                                0,
                                0,
                                0,
                                {},
                                {{1, "One", O::copied, "iPod_Control/Music/F00/T1.mp3", one},
                                 {2, "One", O::copied, "iPod_Control/Music/F00/T2.mp3", two},
                                 {3, "Gone", O::missing, "   ", gone}},
                                {"Playlists/Playlist 4.m3u"}}));
    // Each item sends a pair of events, one before the work and one after it with the count
    // raised, and a missing item does so too. Playlists start a count of their own, so completed
    // goes back to 0 and total becomes 1.
    const std::vector<RescueCopyProgress> expected = {
        {P::preparing, 0, 3, "", ""},
        {P::copying, 0, 3, "One", one},
        {P::copying, 1, 3, "One", one},
        {P::copying, 1, 3, "One", two},
        {P::copying, 2, 3, "One", two},
        {P::missing, 2, 3, "Gone", gone},
        {P::missing, 3, 3, "Gone", gone},
        {P::writingPlaylists, 0, 1, "Playlist 4", "Playlists/Playlist 4.m3u"},
        {P::writingPlaylists, 1, 1, "Playlist 4", "Playlists/Playlist 4.m3u"},
    };
    EXPECT_EQ(events_, expected);
    // Sorted by position, stable for equal positions; missing tracks left out.
    EXPECT_EQ(contentOf(destination_ / "Playlists/Playlist 4.m3u"),
              "#EXTM3U\n../" + one + "\n../" + one + "\n../" + two + "\n");
    EXPECT_EQ(contentOf(destination_ / one), "audio");
}

TEST_F(CopyRunTest, SecondRunWritesNothingAndAChangedPlaylistGetsANumberedFile) {
    const std::vector<IPodDeviceCatalogTrack> tracks = {track(1, "A"), track(2, "B")};
    // The second name is trimmed before use and so collides with the first, which gives "Mix (2)".
    std::vector<IPodDeviceCatalogPlaylist> playlists = {
        {.index = 0, .name = "Mix", .items = {{1, 1, 0}}},
        {.index = 1, .name = " Mix ", .items = {{2, 1, 0}}},
        {.index = 2, .name = "Pods", .isPodcastsPlaylist = true, .items = {{2, 1, 0}}},
        {.index = 3, .name = "Nothing here", .items = {{99, 1, 0}}},
    };
    ASSERT_TRUE(run(tracks, playlists));
    const auto afterFirst = listing(destination_.path());
    EXPECT_EQ(afterFirst.at("Playlists/Mix.m3u"), "#EXTM3U\n../Music/Artist/Album/A.mp3\n");
    EXPECT_EQ(afterFirst.at("Playlists/Mix (2).m3u"), "#EXTM3U\n../Music/Artist/Album/B.mp3\n");

    const auto second = run(tracks, playlists);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->alreadyPresentCount, 2);
    // Counts are not negative, so a sum of zero means each of the three is zero.
    EXPECT_EQ(second->copiedCount + second->missingCount + second->writtenPlaylistCount, 0);
    EXPECT_EQ(second->itemsWith(RescueItemOutcome::alreadyPresent).size(), 2u);
    EXPECT_TRUE(second->writtenPlaylistPaths.empty());
    // Compares names and contents of everything below the destination, so a stray extra copy or a
    // rewritten playlist would be noticed.
    EXPECT_EQ(listing(destination_.path()), afterFirst);
    EXPECT_EQ(events_.size(), 5u);  // preparing and two per track: no playlist events
    EXPECT_EQ(events_.back().phase, RescueCopyPhase::alreadyPresent);

    // The second "Mix" now holds both tracks: it gets the next free name, the first stays.
    playlists[1].items = {{2, 1, 0}, {1, 1, 1}};
    const auto third = run(tracks, playlists);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->writtenPlaylistCount, 1);
    EXPECT_EQ(events_.back().currentRelativePath, "Playlists/Mix (3).m3u");
    EXPECT_EQ(contentOf(destination_ / "Playlists/Mix (3).m3u"),
              "#EXTM3U\n../Music/Artist/Album/B.mp3\n../Music/Artist/Album/A.mp3\n");
}

TEST_F(CopyRunTest, NoTracksGivesOneEventAndAnEmptyResult) {
    // The playlist refers to track 1, which is not part of the run. With no tracks the run ends
    // after its first event and leaves the playlist unwritten.
    const auto result = run({}, {{.index = 0, .name = "Mix", .items = {{1, 1, 0}}}});
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (RescueCopyResult{.destinationPath = destination_.path().string()}));
    EXPECT_EQ(events_,
              (std::vector<RescueCopyProgress>{{RescueCopyPhase::preparing, 0, 0, "", ""}}));
}

TEST_F(CopyRunTest, FailureStopsTheRunAndLeavesNoPartialFile) {
    std::vector<IPodDeviceCatalogTrack> tracks;
    // Ids start at 0 so that they match the completed count: five files are done when item 5
    // starts.
    for (int i = 0; i < 10; ++i) {
        tracks.push_back(
            track(i, "Song " + std::to_string(i), i == 5 ? std::string(8192, 'x') : "a"));
    }
    // Files may not grow past 4 KiB: item 5's copy fails halfway, as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
    // process. The old limit is kept because this one applies to the whole test process.
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be put back
    // without special rights.
    limit.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    const auto result = run(tracks, {{.index = 0, .name = "Mix", .items = {{0, 1, 0}}}});
    // Restored before any check runs, so that a failing check can't leave the limit in place for
    // later tests or their output.
    setrlimit(RLIMIT_FSIZE, &saved);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, std::errc::file_too_large);
    EXPECT_EQ(result.error().description(),
              "Could not copy " + (volume_ / "iPod_Control/Music/F00/T5.mp3").string() + " to " +
                  (destination_ / "Music/Artist/Album/Song 5.mp3").string() + ": " +
                  std::make_error_code(std::errc::file_too_large).message());
    ASSERT_FALSE(events_.empty());
    // The last event is the start of item 5. No closing event follows a failed copy; the error
    // carries the news.
    EXPECT_EQ(events_.back(), (RescueCopyProgress{RescueCopyPhase::copying, 5, 10, "Song 5",
                                                  "Music/Artist/Album/Song 5.mp3"}));
    std::map<std::string, std::string> expected = {
        {"Music", "<dir>"}, {"Music/Artist", "<dir>"}, {"Music/Artist/Album", "<dir>"}};
    for (int i = 0; i < 5; ++i) {
        expected["Music/Artist/Album/Song " + std::to_string(i) + ".mp3"] = "a";
    }
    // The playlist held track 0, which was copied, but playlists come after the tracks and the run
    // never got that far.
    EXPECT_EQ(listing(destination_.path()), expected);  // no temporary file, no playlist
}

TEST_F(CopyRunTest, OnlyTheSameFileCountsAsPresent) {
    // Each row: what stands at the track's path before the run, and whether the track counts as
    // already present there; otherwise it is copied to the next numbered name and what stood
    // there is left alone.
    enum class Prepare {
        copyOfSource,
        sameBytesOtherTime,
        sameSizeOtherBytes,
        otherFile,
        folder,
        link
    };
    struct Row {
        const char* name;
        Prepare prepare;
        bool present;
    };
    const Row rows[] = {
        {"copy with the source's time", Prepare::copyOfSource, true},
        {"same bytes, another time", Prepare::sameBytesOtherTime, true},
        {"same size, other bytes", Prepare::sameSizeOtherBytes, false},
        {"another file", Prepare::otherFile, false},
        {"a folder", Prepare::folder, false},
        {"a link to the same bytes", Prepare::link, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs an empty destination, otherwise what the previous row left would take the
        // names.
        for (const auto& entry : std::filesystem::directory_iterator(destination_.path())) {
            std::filesystem::remove_all(entry.path());
        }
        const auto song = track(1, "Song", "source bytes");
        const auto source = volume_ / *song.normalizedRelativePath;
        const auto path = destination_ / "Music/Artist/Album/Song.mp3";
        std::filesystem::create_directories(path.parent_path());
        switch (row.prepare) {
            case Prepare::copyOfSource:
                // The copy function keeps the source's modification time, so this file agrees with
                // the source in size, time and content.
                ASSERT_TRUE(copyFileNoReplace(Volume::at(volume_.path()), source, path));
                break;
            case Prepare::sameBytesOtherTime:
                writeFile(path, Bytes{'s', 'o', 'u', 'r', 'c', 'e', ' ', 'b', 'y', 't', 'e', 's'});
                // Moved three hours back, so size and time together can't settle it; only the
                // bytes show that it is the same file.
                std::filesystem::last_write_time(
                    path, std::filesystem::last_write_time(source) - std::chrono::hours(3));
                break;
            case Prepare::sameSizeOtherBytes:
                // Twelve bytes, as many as "source bytes", so a check of the size alone would
                // wrongly accept it.
                writeFile(path, Bytes{'o', 't', 'h', 'e', 'r', ' ', 'b', 'y', 't', 'e', 's', '!'});
                std::filesystem::last_write_time(
                    path, std::filesystem::last_write_time(source) - std::chrono::hours(3));
                break;
            case Prepare::otherFile:
                writeFile(path, Bytes{'o', 'l', 'd'});
                break;
            case Prepare::folder:
                std::filesystem::create_directories(path);
                break;
            case Prepare::link:
                // Reading through the link gives the right bytes, but it points back into the
                // volume. Counting it as present would leave the destination without a copy of its
                // own.
                std::filesystem::create_symlink(source, path);
                break;
        }
        const auto before = listing(destination_.path());
        const auto result = run({song});
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ(result->alreadyPresentCount, row.present ? 1 : 0);
        EXPECT_EQ(result->copiedCount, row.present ? 0 : 1);
        auto expected = before;
        // What stood there stays in the expected listing, so the test also shows that it was not
        // replaced or altered.
        if (!row.present) expected["Music/Artist/Album/Song (2).mp3"] = "source bytes";
        EXPECT_EQ(listing(destination_.path()), expected);
    }
}

TEST_F(CopyRunTest, ExtractThenRescueCopiesBothTracksWhoseNamesCollide) {
    // Two tracks with the same readable name and different contents.
    const auto first = track(1, "Same", "first");
    const auto second = track(2, "Same", "second");
    // Copying track 2 alone gives it the unnumbered name, which track 1 would take if both were
    // planned into an empty destination.
    const auto extracted = run({second});
    ASSERT_TRUE(extracted);
    EXPECT_EQ(contentOf(destination_ / "Music/Artist/Album/Same.mp3"), "second");

    const auto rescued = run({first, second});
    ASSERT_TRUE(rescued);
    // "Same.mp3" holds the bytes of track 2, so track 1 can't claim it and goes to "Same (2).mp3",
    // while track 2 is recognised where it is. Going by list order alone would have copied track 2
    // again.
    EXPECT_EQ(rescued->copiedCount, 1);
    EXPECT_EQ(rescued->alreadyPresentCount, 1);
    EXPECT_EQ(contentOf(destination_ / "Music/Artist/Album/Same.mp3"), "second");
    EXPECT_EQ(contentOf(destination_ / "Music/Artist/Album/Same (2).mp3"), "first");

    // And a third run finds both where they are.
    const auto again = run({first, second});
    ASSERT_TRUE(again);
    // Track 1 is now found under its numbered name, so presence is looked for beyond the first
    // candidate.
    EXPECT_EQ(again->alreadyPresentCount, 2);
}

TEST_F(CopyRunTest, AFileThatAppearsAfterPlanningIsNeverReplaced) {
    // Called only to write the source file; the catalog entry it returns is not needed.
    track(1, "A");
    // A file that appears after planning makes the copy fail instead of being replaced.
    const auto target = destination_ / "late.mp3";
    writeFile(target, Bytes{'n', 'e', 'w'});
    // The copy function is called directly because a whole run would see the existing file while
    // planning and choose another name.
    const auto copied = copyFileNoReplace(Volume::at(volume_.path()),
                                          volume_ / "iPod_Control/Music/F00/T1.mp3", target);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().code, std::errc::file_exists);
    EXPECT_EQ(contentOf(target), "new");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(destination_.path()),
                            std::filesystem::directory_iterator()),
              1);  // only late.mp3: the temporary file is gone
}

TEST_F(CopyRunTest, OnlyTheVolumeIsRead) {
    TempFolder outside;
    writeFile(outside / "secret.mp3", Bytes{'s'});
    std::filesystem::create_directories(volume_ / "iPod_Control/Music/F01");
    std::filesystem::create_symlink(outside / "secret.mp3",
                                    volume_ / "iPod_Control/Music/F01/L.mp3");
    // A path that climbs out of the volume with ".." steps and leads to a file that really exists,
    // so being reported missing can't be put down to a file that isn't there.
    const auto escape = std::filesystem::relative(outside / "secret.mp3", volume_.path()).string();
    // Four kinds of location: a climb out of the volume, an absolute path, a link on the volume
    // that points outside, and a path with ".." in its middle.
    const std::vector<IPodDeviceCatalogTrack> tracks = {
        catalogTrack(1, {}, escape),
        catalogTrack(2, {}, (outside / "secret.mp3").string()),
        catalogTrack(3, {}, "iPod_Control/Music/F01/L.mp3"),
        catalogTrack(4, {}, "iPod_Control/../iPod_Control/Music/x"),
    };
    const auto result = run(tracks);
    ASSERT_TRUE(result);
    // The link on the volume that leads out of it has no file of the iPod behind it: missing,
    // with the reason in the receipt, and never read.
    EXPECT_EQ(result->missingCount, 4);
    EXPECT_TRUE(result->unreadableItems.empty());
    ASSERT_EQ(result->items.size(), 4u);
    EXPECT_EQ(result->items[2].outcome, RescueItemOutcome::missing);
    EXPECT_EQ(result->items[2].missingReason,
              "its name on the iPod is a link that leads outside the iPod's volume or to nothing");
    // Only the link carries a reason; a location that leads out by its own text is plainly
    // missing.
    EXPECT_EQ(result->items[0].missingReason, std::nullopt);
    EXPECT_TRUE(regularFilesBelow(destination_.path()).empty());

    // The lookup the window marks missing items with agrees with the copy.
    auto withPresent = tracks;
    withPresent.push_back(track(5, "Here"));
    withPresent.push_back(catalogTrack(6, {}));
    // Track 5 has a file and is left out. Track 6 was given no location at all and counts as
    // missing.
    EXPECT_EQ(tracksMissingOnVolume(withPresent, Volume::at(volume_.path())),
              (std::vector<std::int64_t>{1, 2, 3, 4, 6}));
    // Track 7 does exist in the fixture's volume, but the lookup is pointed at a folder that
    // doesn't exist, so the track is reported missing.
    EXPECT_EQ(tracksMissingOnVolume({track(7, "A")}, Volume::at(volume_ / "gone")),
              std::vector<std::int64_t>{7});
}

TEST_F(CopyRunTest, KeepsModificationTimeAndLeavesAReadOnlyVolumeUntouched) {
    const auto t = track(1, "A");
    const auto source = volume_ / *t.normalizedRelativePath;
    // About 400 days back, far enough that a copy stamped with the time of the run could not pass
    // by chance.
    const auto stamp = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    std::filesystem::last_write_time(source, stamp);
    using std::filesystem::perms;
    // Done after the time is set. Read and search rights stay, so the walk and the later copy
    // still work; the volume's top folder is not among the entries and keeps its rights.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(volume_.path())) {
        std::filesystem::permissions(entry.path(),
                                     perms::owner_write | perms::group_write | perms::others_write,
                                     std::filesystem::perm_options::remove);
    }
    const auto before = listing(volume_.path());
    ASSERT_TRUE(run({t}));
    EXPECT_EQ(std::filesystem::last_write_time(destination_ / "Music/Artist/Album/A.mp3"), stamp);
    // The listing compares names and contents, so this also holds when the tests run as a user
    // whom permissions do not stop.
    EXPECT_EQ(listing(volume_.path()), before);
}

// A volume unmounted since its catalog was read: its mount point is left empty (or is gone), and
// its files would all look missing. The run stops as for a device that went away, writing nothing.
TEST_F(CopyRunTest, AVolumeUnmountedSinceItWasReadIsGoneNotMissing) {
    const auto tracks = std::vector{track(1, "One"), track(2, "Two")};
    // Moving the folder away leaves the volume's root in place but empty, as an unmounted device
    // leaves its mount point. It is parked in the destination so that it can be moved back below.
    std::filesystem::rename(volume_ / "iPod_Control", destination_ / "elsewhere");
    const auto result = run(tracks);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().reason, RescueCopyError::Reason::deviceGone);
    EXPECT_EQ(result.error().description(), "The iPod stopped responding while reading " +
                                                volume_.path().string() + ": " +
                                                std::strerror(ENODEV));
    // The parked folder is the only entry, so the run stopped before it created even "Music".
    EXPECT_EQ(std::vector<std::string>{"elsewhere"}, [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(destination_.path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }());
    // Its folder in another letter case is still the volume.
    std::filesystem::rename(destination_ / "elsewhere", volume_ / "IPOD_CONTROL");
    // The file written for track 1 is now reached through the renamed folder. What counts here is
    // that the run is not stopped as if the device were gone.
    EXPECT_TRUE(run({catalogTrack(3, {.title = "Three"}, "IPOD_CONTROL/Music/F00/T1.mp3")}));
}

TEST_F(CopyRunTest, DestinationInsideTheVolumeIsRefused) {
    const auto result = RescueFileCopy().copy({track(1, "A")}, {}, Volume::at(volume_.path()),
                                              volume_ / "Rescued", nullptr);
    ASSERT_FALSE(result);
    // Refused for what it is, not for a read-only file system the volume need not be.
    EXPECT_EQ(result.error().reason, RescueCopyError::Reason::insideVolume);
    EXPECT_EQ(
        result.error().description(),
        "Will not write to " + (volume_ / "Rescued").string() +
            ": it is on the iPod, which is only ever read. Choose a folder outside the iPod.");
    // The refusal comes before any folder is created, so not even an empty one is left on the
    // iPod.
    EXPECT_FALSE(std::filesystem::exists(volume_ / "Rescued"));
}

TEST_F(CopyRunTest, DestinationPathIsStandardized) {
    // "sub" is never created, so the path has to be shortened as text: "sub/.." cancels out and
    // "out" remains. The result then names the folder in its short form.
    const auto result = RescueFileCopy().copy({}, {}, Volume::at(volume_.path()),
                                              destination_ / "sub" / ".." / "out", nullptr);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->destinationPath, (destination_ / "out").string());
}

TEST(RescueModelTest, PhasesAndJson) {
    EXPECT_EQ(rescueCopyPhaseFromText("copying"), RescueCopyPhase::copying);
    // Text is matched with its exact letter case.
    EXPECT_FALSE(rescueCopyPhaseFromText("Copying"));
    // Comparing the dumped text fixes the order of the keys as well as their values. Empty strings
    // are still written, while the retry attempt and byte counts, unset here, are left out.
    EXPECT_EQ(toJson(RescueCopyProgress{}).dump(),
              R"({"phase":"preparing","completed":0,"total":0,"currentTitle":"",)"
              R"("currentRelativePath":""})");
    // The receipts, the unreadable items and the playlist paths are empty here and do not appear
    // in the output, whereas counts of zero do.
    EXPECT_EQ(toJson(RescueCopyResult{.copiedCount = 1, .destinationPath = "/d"}).dump(),
              R"({"copiedCount":1,"alreadyPresentCount":0,"missingCount":0,)"
              R"("writtenPlaylistCount":0,"destinationPath":"/d","copiedMusicCount":0,)"
              R"("copiedVideoCount":0,"copiedAudiobookCount":0,"copiedPodcastCount":0})");
}

}  // namespace
}  // namespace lumenor::testing
