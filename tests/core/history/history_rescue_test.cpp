// What a rescue keeps of the listening history: the History folder's table and scrobbler log,
// and copies that carry their rating and play count in their tags with the device's audio.
#include <gtest/gtest.h>

#include <sstream>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/textidentificationframe.h>

#include "core/engine/engine.hpp"
#include "core/history/history_files.hpp"
#include "core/rescue/history_output.hpp"
#include "tests/support/catalog_track.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"
#include "tools/builders/media_builder.hpp"
#include "tools/sample_ipod.hpp"

namespace lumenor::testing {
namespace {

Bytes bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The file after its ID3v2 tag (all of it without one).
Bytes afterID3v2(const Bytes& bytes) {
    if (bytes.size() < 10 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return bytes;
    std::size_t size = 10;
    // The tag's size is held in bytes 6 to 9, seven bits in each with the top bit unused, highest
    // first. Bytes 0, 0, 2, 1 give 2 x 128 + 1 = 257, which with the 10 header bytes puts the
    // audio at 267.
    for (int k = 6; k < 10; ++k)
        size += static_cast<std::size_t>(bytes[static_cast<std::size_t>(k)] & 0x7f)
                << (7 * (9 - k));
    // This flag marks a footer of ten more bytes, which the stored size does not count.
    if ((bytes[5] & 0x10) != 0) size += 10;
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(size), bytes.end());
}

// The payload of the first top-level MP4 box of that type.
Bytes mp4Box(const Bytes& bytes, std::string_view type) {
    std::size_t at = 0;
    while (at + 8 <= bytes.size()) {
        std::size_t size = 0;
        for (int k = 0; k < 4; ++k) size = size << 8 | bytes[at + static_cast<std::size_t>(k)];
        // A size below 8 could not even cover the box's own header, and a size of 0 would keep the
        // walk in place for ever. A box that runs past the end stops the walk as well.
        if (size < 8 || at + size > bytes.size()) break;
        if (std::string_view(reinterpret_cast<const char*>(&bytes[at + 4]), 4) == type) {
            return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        }
        at += size;
    }
    // An absent box and an empty one look alike to the caller, which is why the tagging test
    // checks for content before it compares.
    return {};
}

// A failed stat leaves the zeroed structure, so the result is then time zero. The full timespec is
// returned because the tests compare nanoseconds as well as seconds.
struct timespec modifiedTime(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mtim;
}

class HistoryRescueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        const auto written = sample::writeSampleIPod(volume_.path(), {.history = true});
        auto catalog = engine::readCatalog(volume_.path(), written.profileID);
        ASSERT_TRUE(catalog) << catalog.error().description();
        // The list is moved out so that tests can alter it between runs, as the changed rating
        // does, while the device itself stays as it was written.
        tracks_ = std::move(catalog->tracks);
    }

    // Repeated calls write to the same destination, so a second call in a test is a rerun over the
    // first one's results. No playlists are passed and the progress callback is empty.
    engine::EngineResult<RescueCopyResult> copy(RescueCopyOptions options) {
        return engine::copy({volume_.path(), destination_.path(), tracks_, {}, std::move(options)},
                            {});
    }

    const IPodDeviceCatalogTrack& track(std::int64_t id) const {
        return *std::find_if(tracks_.begin(), tracks_.end(),
                             [id](const auto& t) { return t.itunesTrackID == id; });
    }
    static std::string pathOf(const RescueCopyResult& result, std::int64_t id) {
        for (const auto& item : result.items) {
            if (item.itunesTrackID == id) return item.destinationRelativePath;
        }
        return {};
    }

    TempFolder volume_, destination_;
    std::vector<IPodDeviceCatalogTrack> tracks_;
};

TEST_F(HistoryRescueTest, TheHistoryFolderHoldsATableAndTheScrobblerLog) {
    const auto first = copy({.history = true});
    ASSERT_TRUE(first) << first.error().description();
    EXPECT_EQ(first->writtenHistoryPaths,
              (std::vector<std::string>{"History/Listening history.csv", "History/scrobbler.log"}));
    std::int64_t withHistory = 0, playsSinceSync = 0;
    for (const auto& item : first->items) {
        if (item.outcome != RescueItemOutcome::copied) continue;
        const auto& history = track(item.itunesTrackID).history;
        withHistory += history ? 1 : 0;
        if (history::isListen(track(item.itunesTrackID))) {
            playsSinceSync += history ? history->playsSinceSync.value_or(0) : 0;
        }
    }
    EXPECT_EQ(first->historyTrackCount, withHistory);

    const auto table = contentOf(destination_ / "History/Listening history.csv");
    EXPECT_EQ(
        table.rfind("Path,Title,Artist,Album,Stars,Plays,Skips,Last Played,Date Added\r\n", 0), 0u);
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), withHistory + 1);
    const auto harborEcho = pathOf(*first, 101) + ",Harbor Echo,Static Orchard,Salt & Cedar,1,9,," +
                            "2009-07-01T13:00:00+00:00,2008-04-28T12:00:00+00:00\r\n";
    EXPECT_NE(table.find(harborEcho), std::string::npos) << table;

    // Track 101 was played twice since the sync, last at 13:00 on 2009-07-01; it lasts 281 s.
    const auto log = contentOf(destination_ / "History/scrobbler.log");
    EXPECT_EQ(log.rfind("#AUDIOSCROBBLER/1.1\n#TZ/UTC\n#CLIENT/Lumenor Rescue ", 0), 0u);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), playsSinceSync + 3);
    const std::int64_t last = 1246453200;
    for (const auto at : {last - 281, last}) {
        const auto line =
            "Static Orchard\tSalt & Cedar\tHarbor Echo\t2\t281\tL\t" + std::to_string(at) + "\t\n";
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }

    // Again: nothing new. A changed rating changes the track's row of the same table, and no
    // play is logged twice.
    const auto again = copy({.history = true});
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->writtenHistoryPaths.empty());
    EXPECT_EQ(contentOf(destination_ / "History/Listening history.csv"), table);
    tracks_[1].history->rating = 100;
    const auto changed = copy({.history = true});
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->writtenHistoryPaths,
              (std::vector<std::string>{"History/Listening history.csv"}));
    const auto updated = contentOf(destination_ / "History/Listening history.csv");
    EXPECT_EQ(std::count(updated.begin(), updated.end(), '\n'), withHistory + 1);
    EXPECT_NE(updated, table);
    EXPECT_EQ(contentOf(destination_ / "History/scrobbler.log"), log);
    EXPECT_FALSE(std::filesystem::exists(destination_ / "History/Listening history (2).csv"));
    // Without the option nothing of the history is written or counted.
    const auto plain = copy({});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->historyTrackCount, std::nullopt);
    EXPECT_EQ(plain->taggedCopyCount, std::nullopt);
}

// Extracting some of the tracks already rescued, then rescuing into a folder that already has
// history: one table and one log, every track once and every play once; a file of someone
// else's at the name is left alone.
TEST_F(HistoryRescueTest, ExtractsAndRerunsNeverLogAPlayTwice) {
    auto all = tracks_;
    tracks_.resize(tracks_.size() / 2);
    ASSERT_TRUE(copy({.history = true}));  // an extract of half the tracks
    tracks_ = all;
    const auto whole = copy({.history = true});  // then the whole rescue
    ASSERT_TRUE(whole);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(destination_ / "History"))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Listening history.csv", "scrobbler.log"}));
    // The same as a single rescue of every track writes, but for the order of its records.
    TempFolder single;
    ASSERT_TRUE(engine::copy({volume_.path(), single.path(), tracks_, {}, {.history = true}}, {}));
    for (const auto* name : {"History/Listening history.csv", "History/scrobbler.log"}) {
        auto lines = [](std::string text) {
            std::vector<std::string> out;
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) out.push_back(line);
            std::sort(out.begin(), out.end());
            return out;
        };
        EXPECT_EQ(lines(contentOf(destination_ / name)), lines(contentOf(single / name))) << name;
    }
    // Someone else's log at the name keeps it; ours takes the next number.
    writeFile(destination_ / "History/scrobbler.log", Bytes{'m', 'i', 'n', 'e', '\n'});
    const auto again = copy({.history = true});
    ASSERT_TRUE(again);
    EXPECT_EQ(contentOf(destination_ / "History/scrobbler.log"), "mine\n");
    EXPECT_TRUE(std::filesystem::exists(destination_ / "History/scrobbler (2).log"));
}

TEST_F(HistoryRescueTest, TableFieldsAreQuotedAsTheyNeed) {
    auto odd = catalogTrack(1, {.title = "He said \"hi\", twice", .artist = "Line\nBreak"});
    odd.history = TrackHistory{.playCount = 2};
    const auto table = history::historyTable({{&odd, "Music/x.mp3"}});
    EXPECT_EQ(table,
              "Path,Title,Artist,Album,Stars,Plays,Skips,Last Played,Date Added\r\n"
              "Music/x.mp3,\"He said \"\"hi\"\", twice\",\"Line\nBreak\",,,2,,,\r\n");
    // Cells a spreadsheet would run as formulas stay text.
    std::vector<IPodDeviceCatalogTrack> formulas;
    for (const auto* title : {"=HYPERLINK(\"http://x\",\"y\")", "+cmd|' /C calc'!A0", "@SUM(1)",
                              "-2+3", "\tTab", "\rReturn", "Plain = fine"}) {
        formulas.push_back(
            catalogTrack(static_cast<std::int64_t>(formulas.size() + 10), {.title = title}));
        formulas.back().history = TrackHistory{.playCount = 1};
    }
    // The pointers are taken in a second loop, once the vector of tracks has its final size, since
    // push_back can move the elements and leave earlier pointers dangling.
    std::vector<history::RescuedTrack> rescued;
    for (const auto& track : formulas) rescued.push_back({&track, "Music/x.mp3"});
    // The apostrophe goes inside the quotes and before the first character. Quoting is decided
    // separately: the commas and quotes in the first title and the carriage return call for it,
    // the tab does not. An equals sign further in, as in the last title, changes nothing.
    EXPECT_EQ(history::historyTable(rescued),
              "Path,Title,Artist,Album,Stars,Plays,Skips,Last Played,Date Added\r\n"
              "Music/x.mp3,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",,,,1,,,\r\n"
              "Music/x.mp3,'+cmd|' /C calc'!A0,,,,1,,,\r\n"
              "Music/x.mp3,'@SUM(1),,,,1,,,\r\n"
              "Music/x.mp3,'-2+3,,,,1,,,\r\n"
              "Music/x.mp3,'\tTab,,,,1,,,\r\n"
              "Music/x.mp3,\"'\rReturn\",,,,1,,,\r\n"
              "Music/x.mp3,Plain = fine,,,,1,,,\r\n");
    // With no track to list there is no header row either, just an empty text. The log is empty
    // too for the track with 2 plays, because none of them is known to date from after the sync.
    auto never = catalogTrack(2, {.title = "Never"});
    EXPECT_EQ(history::historyTable({{&never, "Music/y.mp3"}}), "");
    EXPECT_EQ(history::scrobblerLog({{&odd, "Music/x.mp3"}}, "x"), "");
}

TEST_F(HistoryRescueTest, TheScrobblerLogHoldsListensOnlyWhileTheTableKeepsEveryKind) {
    // Media types as the iTunesDB writes them: a video podcast carries the podcast and movie bits.
    const std::vector<std::pair<std::optional<std::int64_t>, bool>> kinds = {
        {std::nullopt, true}, {1, true},   {4, true},   {8, true}, {2, false},
        {32, false},          {64, false}, {96, false}, {6, false}};
    std::vector<IPodDeviceCatalogTrack> played;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        auto track =
            catalogTrack(static_cast<std::int64_t>(i + 1), {.title = "T" + std::to_string(i),
                                                            .artist = "A",
                                                            .durationMs = 60000,
                                                            .mediaTypeRaw = kinds[i].first});
        track.history = TrackHistory{.playCount = 1, .playsSinceSync = 1, .lastPlayed = 1246453200};
        played.push_back(std::move(track));
    }
    std::vector<history::RescuedTrack> rescued;
    for (const auto& track : played) rescued.push_back({&track, "x/" + *track.title});
    const auto log = history::scrobblerLog(rescued, "x");
    const auto table = history::historyTable(rescued);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const auto title = *played[i].title;
        // One video bit is enough to rule a track out: 6 is 4 + 2 and fails, though 4 alone
        // passes, and 96 is 32 + 64, which fail singly as well. A track with no media type counts
        // as a listen.
        EXPECT_EQ(history::isListen(played[i]), kinds[i].second) << title;
        EXPECT_EQ(log.find("\t" + title + "\t") != std::string::npos, kinds[i].second) << title;
        EXPECT_NE(table.find("x/" + title + "," + title), std::string::npos) << title;
    }
}

TEST_F(HistoryRescueTest, TaggedCopiesCarryRatingAndPlayCountOverTheDevicesAudio) {
    const auto first = copy({.historyTags = true});
    ASSERT_TRUE(first) << first.error().description();
    // A copy can take tags just when its track has a rating or a play count; skips, dates or a
    // bookmark alone give nothing to write.
    std::int64_t taggable = 0;
    for (const auto& item : first->items) {
        const auto& history = track(item.itunesTrackID).history;
        if (item.outcome == RescueItemOutcome::copied && history &&
            (history->rating || history->playCount))
            ++taggable;
    }
    EXPECT_EQ(first->taggedCopyCount, taggable);
    // Every other copy is told with why: here, only that it has no history to carry.
    EXPECT_EQ(first->untaggedCopyCount, first->copiedCount - taggable);
    // The reasons not named stay at zero, so this also checks that no copy was passed over for its
    // format or for unreadable tags.
    EXPECT_EQ(first->untaggedReasons,
              (RescueCopyResult::UntaggedReasons{.noHistory = first->copiedCount - taggable}));

    // MP3: one star and 9 plays in POPM and the FMPS frames; the audio after the tag unchanged.
    const auto mp3Copy = destination_ / pathOf(*first, 101);
    const auto mp3Source = volume_ / *track(101).normalizedRelativePath;
    {
        TagLib::MPEG::File file(mp3Copy.c_str());
        ASSERT_TRUE(file.isValid() && file.hasID3v2Tag());
        auto* tag = file.ID3v2Tag();
        const auto popm = tag->frameList("POPM");
        ASSERT_EQ(popm.size(), 1u);
        auto* frame = dynamic_cast<TagLib::ID3v2::PopularimeterFrame*>(popm.front());
        ASSERT_NE(frame, nullptr);
        // One star is written as 1 on this frame's own byte scale, while the FMPS text below is a
        // share of five stars: 1 / 5 = 0.2.
        EXPECT_EQ(frame->rating(), 1);
        EXPECT_EQ(frame->counter(), 9u);
        auto* rating = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, "FMPS_Rating");
        auto* plays = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, "FMPS_Playcount");
        ASSERT_TRUE(rating && plays);
        EXPECT_EQ(rating->fieldList().back().to8Bit(true), "0.2");
        EXPECT_EQ(plays->fieldList().back().to8Bit(true), "9");
        EXPECT_EQ(file.tag()->title().to8Bit(true), "Harbor Echo");  // the device's tags stay
    }
    // The whole files differ by the new frames, while what follows the tag must be equal byte for
    // byte. The modification time is also carried over, to the nanosecond, although writing the
    // tag changes the file.
    EXPECT_NE(bytesOf(mp3Copy), bytesOf(mp3Source));
    EXPECT_EQ(afterID3v2(bytesOf(mp3Copy)), afterID3v2(bytesOf(mp3Source)));
    EXPECT_EQ(modifiedTime(mp3Copy).tv_sec, modifiedTime(mp3Source).tv_sec);
    EXPECT_EQ(modifiedTime(mp3Copy).tv_nsec, modifiedTime(mp3Source).tv_nsec);

    // M4A: three stars and 21 plays as freeform atoms; the media data unchanged.
    const auto mp4Copy = destination_ / pathOf(*first, 103);
    const auto mp4Source = volume_ / *track(103).normalizedRelativePath;
    {
        TagLib::MP4::File file(mp4Copy.c_str());
        ASSERT_TRUE(file.isValid());
        const auto items = file.tag()->itemMap();
        ASSERT_TRUE(items.contains("----:com.apple.iTunes:FMPS_Rating"));
        EXPECT_EQ(items["----:com.apple.iTunes:FMPS_Rating"].toStringList().front().to8Bit(true),
                  "0.6");
        EXPECT_EQ(items["----:com.apple.iTunes:FMPS_Playcount"].toStringList().front().to8Bit(true),
                  "21");
    }
    // The mdat box holds the audio and may move within the file when the tags grow, so its content
    // is compared and not its place.
    const auto media = mp4Box(bytesOf(mp4Source), "mdat");
    ASSERT_FALSE(media.empty());
    EXPECT_EQ(mp4Box(bytesOf(mp4Copy), "mdat"), media);
    EXPECT_EQ(modifiedTime(mp4Copy).tv_sec, modifiedTime(mp4Source).tv_sec);

    // A second run knows its tagged copies: nothing is copied or tagged again.
    const auto again = copy({.historyTags = true});
    ASSERT_TRUE(again);
    // The tagged copies no longer match the device's files byte for byte, so a plain comparison
    // could not recognise them; the record of tagged copies, tested further down, holds what was
    // written.
    EXPECT_EQ(again->copiedCount, 0);
    EXPECT_EQ(again->alreadyPresentCount, first->copiedCount);
    EXPECT_EQ(again->taggedCopyCount, 0);
    EXPECT_EQ(again->alreadyTaggedCopyCount, taggable);
    EXPECT_EQ(*again->untaggedCopyCount + again->alreadyTaggedCopyCount,
              again->alreadyPresentCount);

    // A file of someone else's at a tagged copy's name is not taken for it.
    std::filesystem::remove(mp3Copy);
    // Four bytes now lie where a tagged copy was, which shows that the path alone does not make a
    // file the run's own. The track is copied again under another name and this file is left as it
    // is.
    writeFile(mp3Copy, Bytes{'m', 'i', 'n', 'e'});
    const auto third = copy({.historyTags = true});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->copiedCount, 1);
    EXPECT_NE(pathOf(*third, 101), pathOf(*first, 101));
    EXPECT_EQ(contentOf(mp3Copy), "mine");
}

// An earlier plain rescue is tagged in place by a later run with tags: each copy it knows as its
// own gets the tags through a temporary copy that takes its place with the device file's times;
// nothing is copied again, and a third run finds them all tagged.
TEST_F(HistoryRescueTest, AnEarlierPlainRescueIsTaggedInPlace) {
    const auto plain = copy({});
    ASSERT_TRUE(plain) << plain.error().description();
    const auto mp3Copy = destination_ / pathOf(*plain, 101);
    const auto mp3Source = volume_ / *track(101).normalizedRelativePath;
    // The starting point of the test: without tags the copy is the device's file byte for byte, so
    // differences found later come from the tagging.
    ASSERT_EQ(bytesOf(mp3Copy), bytesOf(mp3Source));

    const auto tagging = copy({.historyTags = true});
    ASSERT_TRUE(tagging) << tagging.error().description();
    EXPECT_EQ(tagging->copiedCount, 0);
    EXPECT_EQ(tagging->alreadyPresentCount, plain->copiedCount);
    std::int64_t taggable = 0;
    for (const auto& item : tagging->items) {
        const auto& history = track(item.itunesTrackID).history;
        if (item.outcome == RescueItemOutcome::alreadyPresent && history &&
            (history->rating || history->playCount)) {
            ++taggable;
        }
    }
    // Guards against a sample with nothing to tag, with which the counts below would agree as 0 =
    // 0.
    EXPECT_GT(taggable, 0);
    EXPECT_EQ(tagging->taggedCopyCount, taggable);
    EXPECT_EQ(*tagging->taggedCopyCount + *tagging->untaggedCopyCount,
              tagging->alreadyPresentCount);
    EXPECT_EQ(tagging->alreadyTaggedCopyCount, 0);
    {
        TagLib::MPEG::File file(mp3Copy.c_str());
        ASSERT_TRUE(file.isValid() && file.hasID3v2Tag());
        EXPECT_EQ(file.ID3v2Tag()->frameList("POPM").size(), 1u);
    }
    EXPECT_EQ(afterID3v2(bytesOf(mp3Copy)), afterID3v2(bytesOf(mp3Source)));
    EXPECT_EQ(modifiedTime(mp3Copy).tv_sec, modifiedTime(mp3Source).tv_sec);
    EXPECT_EQ(modifiedTime(mp3Copy).tv_nsec, modifiedTime(mp3Source).tv_nsec);
    for (const auto& entry : std::filesystem::directory_iterator(mp3Copy.parent_path())) {
        EXPECT_EQ(entry.path().filename().string().rfind(".lumenor-partial-", 0),
                  std::string::npos);
    }

    const auto third = copy({.historyTags = true});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->copiedCount, 0);
    EXPECT_EQ(third->taggedCopyCount, 0);
    EXPECT_EQ(third->alreadyTaggedCopyCount, taggable);
    // A plain run afterwards takes the tagged copies for its own and copies nothing.
    const auto after = copy({});
    // The tagged copies differ from the device's files, yet with tags off no second, untagged copy
    // may appear beside them.
    ASSERT_TRUE(after);
    EXPECT_EQ(after->copiedCount, 0);
    EXPECT_EQ(after->alreadyPresentCount, plain->copiedCount);
}

// The record of tagged copies loses no line to a run killed outright: each line is on the disk as
// soon as its copy is tagged, before the run's end writes the whole record anew.
TEST_F(HistoryRescueTest, TheRecordOfTaggedCopiesKeepsEveryLineWithoutTheRunsEnd) {
    auto record = history_output::TaggedCopies::load(destination_.path());
    record.record("Music/A/B/1.mp3", {100, 5, 6, 140});
    record.record("Music/A/B/2.mp3", {200, 7, 8, 240});
    record.record("Music/A/B/1.mp3", {100, 5, 6, 150});  // tagged again: the later line wins
    // No save: what a run killed here leaves.
    const auto kept = history_output::TaggedCopies::load(destination_.path());
    ASSERT_NE(kept.find("Music/A/B/1.mp3"), nullptr);
    EXPECT_EQ(*kept.find("Music/A/B/1.mp3"), (history_output::TaggedCopy{100, 5, 6, 150}));
    ASSERT_NE(kept.find("Music/A/B/2.mp3"), nullptr);
    EXPECT_EQ(kept.find("Music/A/B/2.mp3")->copySize, 240);
    // The run's end writes it whole, once per copy.
    ASSERT_TRUE(record.save(destination_.path()));
    // The path comes first and the four numbers follow, set apart by tabs. The superseded line
    // ending in 140 is gone: saving replaces the lines added one by one with a single line for
    // each copy.
    EXPECT_EQ(contentOf(destination_ / ".lumenor-tagged-copies"),
              "Music/A/B/1.mp3\t100\t5\t6\t150\nMusic/A/B/2.mp3\t200\t7\t8\t240\n");
}

TEST_F(HistoryRescueTest, FilesWhoseTagsCannotBeWrittenAreCopiedAsTheyAre) {
    TempFolder volume, destination;
    writeFile(volume / "iPod_Control/Music/F00/JUNK.mp3", Bytes(3000, 0x5a));
    writeMediaFile(volume / "iPod_Control/Music/F00/WAVE.wav", MediaContainer::wav, std::nullopt);
    auto junk = catalogTrack(1, {.title = "Junk"}, "iPod_Control/Music/F00/JUNK.mp3");
    auto wave = catalogTrack(2, {.title = "Wave"}, "iPod_Control/Music/F00/WAVE.wav");
    // Both tracks have something to write, so a lack of history cannot be the reason they go
    // untagged.
    for (auto* t : {&junk, &wave}) t->history = TrackHistory{.rating = 40, .playCount = 3};
    const auto result = engine::copy(
        {volume.path(), destination.path(), {junk, wave}, {}, {.historyTags = true}}, {});
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->copiedCount, 2);
    EXPECT_EQ(result->taggedCopyCount, 0);
    EXPECT_EQ(result->untaggedCopyCount, 2);
    // The WAV is turned away by its format, while the .mp3 file has a name of a kind that can be
    // tagged but holds nothing that reads as MP3, so the two count under different reasons.
    EXPECT_EQ(result->untaggedReasons,
              (RescueCopyResult::UntaggedReasons{.otherFormat = 1, .unreadableTags = 1}));
    for (const auto& item : result->items) {
        EXPECT_EQ(bytesOf(destination / item.destinationRelativePath),
                  bytesOf(volume / (item.itunesTrackID == 1 ? "iPod_Control/Music/F00/JUNK.mp3"
                                                            : "iPod_Control/Music/F00/WAVE.wav")));
    }
}

}  // namespace
}  // namespace lumenor::testing
