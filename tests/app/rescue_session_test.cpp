// The session model's transitions, texts and change signals, on real volumes in temporary folders.
#include "app/model/rescue_session.hpp"

#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/mount.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/engine/read_operation.hpp"
#include "tests/app/prepared_chooser.hpp"
#include "tests/support/faulty_mount.hpp"
#include "tests/support/held_source.hpp"
#include "tests/support/mount_guards.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"
#include "tools/builders/nano_builder.hpp"
#include "tools/sample_image.hpp"
#include "tools/sample_ipod.hpp"

using namespace lumenor;
using namespace lumenor::testing;

namespace {

// Writes an iTunesDB with ids 1 to tracks and two playlists: the master, which carries deviceName,
// and "Mix". The status line takes the device's name from the master; with std::nullopt it falls
// back to the model's name, as in "Read 4 items from iPod classic (7th generation)". Tests rely on
// the exact ids, names and counts made here, so a change to the pattern changes their expected
// numbers.
void writeITunesDB(const std::filesystem::path& volume, std::size_t tracks,
                   std::optional<std::string> deviceName = "Test iPod") {
    std::vector<TrackSpec> specs;
    std::vector<PlaylistItemSpec> items;
    for (std::size_t i = 0; i < tracks; ++i) {
        const auto id = static_cast<std::uint32_t>(i + 1);
        // The same file is named in two ways: with slashes for the path on disk, and with a
        // leading colon and colons between the parts for the location stored in the database. Both
        // must lead to the same name, or the copy tests would look for files that were never
        // written.
        const auto file = "iPod_Control/Music/F00/T" + std::to_string(id) + ".mp3";
        // Every fourth track gets media type 4 and the others type 1. Four tracks therefore give
        // ids 1 to 3 as music and id 4 as a podcast, which is where the counts 3 and 1 in the
        // kept-model test come from.
        specs.push_back({.id = id,
                         .title = "Song " + std::to_string(id),
                         .location = ":iPod_Control:Music:F00:T" + std::to_string(id) + ".mp3",
                         .mediaType = id % 4 == 0 ? 4u : 1u});
        items.push_back({id, static_cast<std::uint32_t>(i)});
        // Only the first 20 tracks get a file, which keeps the 1,234-track volume quick to make.
        // The tests that copy from these volumes use three tracks or fewer, so each of their
        // tracks has its three bytes on disk; a copy test with more than 20 would meet missing
        // files.
        if (i < 20) writeFile(volume / file, Bytes{'m', 'p', '3'});
    }
    // "Mix" takes the first two items at most. The std::min keeps the end iterator inside the
    // vector on small volumes: with 0 tracks it is begin() + 0, an empty playlist, and with 1
    // track begin() + 1.
    writeFile(
        volume / "iPod_Control/iTunes/iTunesDB",
        database(specs,
                 {{.name = deviceName, .master = true, .items = items},
                  {.name = "Mix",
                   .items = {items.begin(),
                             items.begin() + std::min<std::ptrdiff_t>(
                                                 2, static_cast<std::ptrdiff_t>(items.size()))}}})
            .bytes());
}

// Writes the nano's library folder with one item and one container. It leaves any iTunesDB in the
// same volume alone, so a test can call it after writeITunesDB to get a volume that holds both
// kinds.
void writeNano(const std::filesystem::path& volume) {
    NanoLibrarySpec shape;
    shape.items = {{.pid = 1, .title = "Nano Song", .mediaKind = 1, .location = "F00/N.mp3"}};
    shape.containers = {{.pid = 5, .name = "My nano", .entries = {{1, 0}}}};
    // Must equal the pid of the container above: the name of that container, "My nano", is the one
    // expected in "Read 1 items from My nano."
    shape.primaryContainer = 5;
    writeNanoLibrary(volume / "iPod_Control/iTunes/iTunes Library.itlp", shape);
}

// Profile IDs in the form selectProfile takes and profileID returns. The two stand for the two
// kinds of database used here: the iTunesDB for the classic and the SQLite library for the nano.
const std::string kClassic = "apple.ipod-classic-a1238";
const std::string kNano = "apple.ipod-nano-a1446";

}  // namespace

// Each test builds its own session, so the default locale is the one setting they share. Reads,
// imaging and copies finish in the background: their outcome is awaited with the QTRY_ macros,
// which keep the event loop running while they poll. A plain QCOMPARE or QVERIFY right after a
// call checks what that call has set before it returns, so swapping one form for the other changes
// what is tested.
class RescueSessionTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before the other slots. The status line groups digits by the default
    // locale, and "Read 1,234 items" expects the comma of US English; under another locale of the
    // machine the comparison could fail.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void startsWithTheInitialState() {
        PreparedChooser chooser;
        RescueSession session(&chooser);
        QCOMPARE(session.statusText(), std::string(RescueSession::kInitialStatus));
        QVERIFY(!session.canReadCatalog());
        QVERIFY(!session.canRescue());
        QVERIFY(!session.progressFraction());
        QCOMPARE(session.musicCount(), 0);
        QCOMPARE(session.readGeneration(), 0);
    }

    // A destination can be chosen before any iPod. The status then asks for the volume, which is
    // the step still open.
    void destinationOnly() {
        PreparedChooser chooser;
        TempFolder destination;
        // The chooser hands these out from the front, so the first request is cancelled and the
        // second gets the folder.
        chooser.answers = {std::nullopt, destination.path()};
        RescueSession session(&chooser);
        session.chooseDestination();  // cancelled: nothing changes
        QVERIFY(!session.destinationFolder());
        session.chooseDestination();
        QCOMPARE(*session.destinationFolder(), destination.path());
        QCOMPARE(session.statusText(),
                 std::string("Destination selected. Choose the iPod volume to continue."));
        // Index 1 is the second request: the chooser records a request before it looks for an
        // answer, so the cancelled one is kept at index 0.
        QCOMPARE(chooser.requests.at(1).prompt, std::string("Choose Folder"));
        QVERIFY(chooser.requests.at(1).canCreateFolders);
    }

    // An empty folder is turned down after a look that ends in the background, hence the wait for
    // the text. No read is started.
    void volumeWithoutDatabase() {
        PreparedChooser chooser;
        TempFolder empty;
        chooser.answers = {empty.path()};
        RescueSession session(&chooser);
        session.selectProfile(kClassic);
        session.chooseIPodVolume();
        QTRY_COMPARE(
            session.statusText(),
            std::string("That folder has no iPod database. Choose the iPod's volume: a connected "
                        "iPod appears as a mounted volume, usually under /media or /run/media."));
        // The classic was selected before the folder was chosen; turning the folder down clears
        // that choice too.
        QVERIFY(!session.profileID());
        QVERIFY(!session.isReadingCatalog());
        QCOMPARE(chooser.requests.at(0).prompt, std::string("Choose iPod"));
    }

    void modelNeededThenRead() {
        PreparedChooser chooser;
        TempFolder volume;
        writeITunesDB(volume.path(), 3);
        const auto db = volume / "iPod_Control/iTunes/iTunesDB";
        // After the rename the volume holds its database under the name iTunesCDB alone. It must
        // still pass as an iPod volume, ask for the model and then be read in full.
        std::filesystem::rename(db, volume / "iPod_Control/iTunes/iTunesCDB");  // only a CDB
        chooser.answers = {volume.path()};
        RescueSession session(&chooser);
        session.chooseIPodVolume();
        QTRY_COMPARE(session.statusText(),
                     std::string("Choose the iPod model. ") + RescueSession::kModelsShareDatabases);
        // A database of this kind does not tell which model it belongs to, so without a choice the
        // session stops at the question and starts no read.
        QVERIFY(!session.isReadingCatalog());
        // The read may start and end at any moment after the choice: every state it passes
        // through is recorded, never sampled.
        std::vector<std::string> statuses;
        // Connected before the model is selected, so that the short-lived "Reading…" text is
        // caught even if the read is over before the test next looks.
        connect(&session, &RescueSession::statusTextChanged,
                [&] { statuses.push_back(session.statusText()); });
        QSignalSpy reading(&session, &RescueSession::isReadingCatalogChanged);
        session.selectProfile(kClassic);
        QTRY_VERIFY(session.catalog().has_value());
        // The flag's signal fires at each change: once when reading becomes true and once when it
        // becomes false. The lower bound of two leaves room for further changes and depends on no
        // timing.
        QVERIFY(reading.count() >= 2);  // it started and ended
        QVERIFY(std::find(statuses.begin(), statuses.end(),
                          "Reading iPod classic (7th generation) \u2014 A1238\u2026") !=
                statuses.end());
        QCOMPARE(session.statusText(), std::string("Read 3 items from Test iPod."));
        QCOMPARE(session.catalog()->tracks.size(), 3u);
    }

    void aDiskImageIsReadAsTheIPodAndSaysSo() {
        TempFolder work;
        sample::Options options;
        options.tracks = 6;
        // The order number is written so that the model can be recognised: no model is selected in
        // this test, and the read must start without one being asked for.
        options.sysInfoOrderNumber = "A147";
        const auto written = sample::writeSampleIPod(work / "volume", options);
        sample::writeDiskImage(work / "volume", work / "ipod.img", {});
        // No chooser is needed, because the image is handed over by useIPodVolume and no folder is
        // asked for.
        RescueSession session(nullptr);

        session.useIPodVolume(work / "ipod.img");
        QTRY_VERIFY(session.catalog().has_value());
        QCOMPARE(session.catalog()->tracks.size(), written.trackCount);
        // The text joins two findings: how the image is laid out, and how the model was recognised
        // from the files inside it.
        QCOMPARE(session.detectionText(),
                 std::string("Read from a disk image (FAT32, MBR partition map). Recognised from "
                             "its SysInfo model number as iPod 5th generation (video), 60 GB"));
    }

    // A careful image made from the window: the disk opened by the stand-in for the system's
    // disk service (read-only, as UDisks2 hands it), imaged, and then read as the iPod with its
    // map; a disk the service will not open says why and leaves the iPod as it was.
    void aCarefulImageIsMadeAndThenReadAsTheIPod() {
        TempFolder work;
        sample::Options options;
        options.tracks = 6;
        options.sysInfoOrderNumber = "A147";
        const auto written = sample::writeSampleIPod(work / "volume", options);
        sample::writeDiskImage(work / "volume", work / "disk.img", {});
        RescueSession session(nullptr);
        std::vector<std::string> asked;
        // The opener gets the device's name and returns either an open descriptor or the sentence
        // to show. This one notes each name it is asked for, refuses names that end in "refused",
        // and opens anything else read-only, so an ordinary image file can play the part of the
        // disk.
        session.carefulImaging().setOpener(
            [&asked](const std::string& device) -> tl::expected<int, std::string> {
                asked.push_back(device);
                if (device.ends_with("refused"))
                    return tl::unexpected(std::string("Not authorized."));
                const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) return tl::unexpected(std::string("no such disk"));
                return fd;
            });
        // Having an opener is what makes disks openable here; the window can ask this before
        // offering to make an image.
        QVERIFY(session.carefulImaging().canOpenDisks());

        // The refused disk comes first, while the session has no iPod. That way the checks below
        // show that a failure creates no image file and sets no volume.
        session.makeCarefulImage((work / "refused").string(), work / "never.img");
        QTRY_VERIFY(!session.carefulImaging().isImaging());
        QCOMPARE(session.carefulImaging().error(), std::string("Not authorized."));
        QVERIFY(!std::filesystem::exists(work / "never.img"));
        QVERIFY(!session.ipodVolume().has_value());

        // Created after the refused attempt, so that its count holds only the signals of the run
        // that succeeds.
        QSignalSpy progressed(&session.carefulImaging(), &CarefulImaging::progressChanged);
        session.makeCarefulImage((work / "disk.img").string(), work / "careful.img");
        // The flag is already set when makeCarefulImage returns. Without that, the wait on the
        // next line could be met before the work had begun.
        QVERIFY(session.carefulImaging().isImaging());
        QTRY_VERIFY(!session.carefulImaging().isImaging());
        QVERIFY(progressed.count() > 1);
        const auto& result = session.carefulImaging().result();
        // On failure the message is the imaging's own error, which tells more than the bare
        // condition.
        QVERIFY2(result.has_value(), session.carefulImaging().error().c_str());
        QVERIFY(result->complete());
        QCOMPARE(asked.back(), (work / "disk.img").string());
        // The test never calls useIPodVolume here: the finished image becomes the session's volume
        // and is read without a further step.
        QTRY_VERIFY(session.catalog().has_value());
        QCOMPARE(session.ipodVolume(), std::optional(work / "careful.img"));
        QCOMPARE(session.catalog()->tracks.size(), written.trackCount);
        QVERIFY(session.detectionText().find("with its rescue map") != std::string::npos);
    }

    void nanoIsChosenByItselfAndAKeptModelReadsAtOnce() {
        PreparedChooser chooser;
        // Three volumes for three choices in a row: one with both kinds of database, one with an
        // iTunesDB alone, and one with an iTunesDB of four tracks and no device name.
        TempFolder both, classic, second;
        writeITunesDB(both.path(), 2);
        writeNano(both.path());
        writeITunesDB(classic.path(), 2);
        writeITunesDB(second.path(), 4, std::nullopt);
        chooser.answers = {both.path(), classic.path(), second.path()};
        RescueSession session(&chooser);
        session.chooseIPodVolume();
        QTRY_VERIFY(session.catalog().has_value());
        // No model was selected. With both databases present the nano's library decides, and its
        // single item is read, not the two tracks of the iTunesDB.
        QCOMPARE(session.profileID(), std::optional(kNano));
        QCOMPARE(session.statusText(), std::string("Read 1 items from My nano."));

        session.chooseIPodVolume();  // an iTunesDB volume clears the nano model
        // The old catalog is dropped before chooseIPodVolume returns, so the later waits for a
        // catalog cannot be met by the nano's.
        QVERIFY(!session.catalog());
        QTRY_COMPARE(session.statusText(),
                     std::string("Choose the iPod model. ") + RescueSession::kModelsShareDatabases);
        QVERIFY(!session.profileID());
        session.selectProfile(kClassic);
        QTRY_VERIFY(session.catalog().has_value());

        QSignalSpy readingNext(&session, &RescueSession::isReadingCatalogChanged);
        session.chooseIPodVolume();  // a kept classic model reads the next volume at once
        // Unlike the nano model above, the classic fits an iTunesDB volume, so it stays chosen and
        // the question about the model is not asked again.
        QCOMPARE(session.profileID(), std::optional(kClassic));
        // The size is part of the condition so that only the new volume's four tracks can end the
        // wait; the volume before it had two.
        QTRY_VERIFY(session.catalog().has_value() && session.catalog()->tracks.size() == 4u);
        QVERIFY(readingNext.count() >= 2);  // read without another choice: it started and ended
        QCOMPARE(session.statusText(),
                 std::string("Read 4 items from iPod classic (7th generation) \u2014 A1238."));
        QCOMPARE(session.musicCount(), 3);
        QCOMPARE(session.podcastCount(), 1);
        // The volume holds two playlists, the master and "Mix"; the count of 1 shows that the
        // master is left out.
        QCOMPARE(session.playlistCount(), 1);
    }

    // Each track counts once, in the category the copy files it under: a movie kept as an .m4b
    // file is not an audiobook as well.
    void categoriesCountEachTrackOnceAsTheCopyFilesIt() {
        TempFolder volume;
        // Three of the four tracks are .m4b files with different media types, so the file's ending
        // and the type disagree on where they belong. For the film the type wins; for the episode
        // the ending wins. The expected counts 1, 2, 0 and 1 add up to the four tracks, so none is
        // counted twice.
        writeFile(volume / "iPod_Control/iTunes/iTunesDB",
                  database({{.id = 1,
                             .title = "Film",
                             .location = ":iPod_Control:Music:F00:FILM.m4b",
                             .durationMs = 1000,
                             .mediaType = 2},
                            {.id = 2,
                             .title = "Episode",
                             .location = ":iPod_Control:Music:F00:EP.m4b",
                             .durationMs = 1000,
                             .mediaType = 4},
                            {.id = 3,
                             .title = "Book",
                             .location = ":iPod_Control:Music:F00:BOOK.m4b",
                             .durationMs = 1000,
                             .mediaType = 1},
                            {.id = 4,
                             .title = "Song",
                             .location = ":iPod_Control:Music:F00:SONG.mp3",
                             .durationMs = 1000,
                             .mediaType = 1}},
                           {})
                      .bytes());
        PreparedChooser chooser;
        chooser.answers = {volume.path()};
        RescueSession session(&chooser);
        session.selectProfile(kClassic);
        session.chooseIPodVolume();
        QTRY_VERIFY(session.catalog().has_value());
        // As the copy files them: the film under Videos; the episode and the book, both .m4b
        // files, under Audiobooks; the song under Music.
        QCOMPARE(session.videoCount(), 1);
        QCOMPARE(session.audiobookCount(), 2);
        QCOMPARE(session.podcastCount(), 0);
        QCOMPARE(session.musicCount(), 1);
        // Tallies the same tracks with the engine's own categoryOf, to tie the session's numbers
        // to the rule the copy uses and not only to the constants above. A category first met
        // through operator[] starts at zero.
        std::map<RescueItemCategory, std::int64_t> filed;
        for (const auto& track : session.catalog()->tracks) ++filed[engine::categoryOf(track)];
        QCOMPARE(filed[RescueItemCategory::video], session.videoCount());
        QCOMPARE(filed[RescueItemCategory::audiobook], session.audiobookCount());
    }

    // The window's rule is the command line's: what the device says, then the database files.
    void theDeviceAndThenItsFilesChooseTheReader() {
        // Both volumes hold the same nano library. Only the first has a SysInfo file with a model
        // number, so any difference in the results comes from that file.
        TempFolder sixth, bare;
        writeNano(sixth.path());
        writeFile(sixth / "iPod_Control/Device/SysInfo",
                  Bytes{std::string_view("ModelNumStr: MC525\n").begin(),
                        std::string_view("ModelNumStr: MC525\n").end()});
        writeNano(bare.path());
        RescueSession session(nullptr);

        session.useIPodVolume(sixth.path());
        QTRY_VERIFY(session.catalog().has_value());
        QCOMPARE(session.profileID(), std::optional(kNano));
        // The recognised device is an iPod nano 6th generation, and the text adds that reading it
        // is not hardware-verified. The reader's profile is the same as for the volume without
        // SysInfo.
        QCOMPARE(session.detectionText(),
                 std::string("Recognised from its SysInfo model number as iPod nano 6th generation "
                             "(touch screen), 8 GB; reading this model is not hardware-verified"));

        session.useIPodVolume(bare.path());
        QTRY_VERIFY(session.catalog().has_value());
        QCOMPARE(session.profileID(), std::optional(kNano));
        QCOMPARE(session.detectionText(), std::string());  // only a guess from its files
    }

    void failedReadShowsItsText() {
        PreparedChooser chooser;
        TempFolder volume;
        // Ten zero bytes. The file is there, so the folder is accepted as an iPod's volume and the
        // failure comes from the read itself. Ten is below the 24 bytes needed to inspect the
        // root, which gives the two numbers in the expected detail.
        writeFile(volume / "iPod_Control/iTunes/iTunesDB", Bytes(10, 0));
        chooser.answers = {volume.path()};
        RescueSession session(&chooser);
        session.selectProfile(kClassic);
        session.chooseIPodVolume();
        QTRY_VERIFY(session.lastReadFailed());
        QVERIFY(!session.catalog());
        QVERIFY(!session.isReadingCatalog());
        // A plain sentence, and the exact account behind it.
        QCOMPARE(
            session.statusText(),
            std::string("The iPod's database could not be read: it is damaged, or not the kind "
                        "this model keeps."));
        QCOMPARE(session.errorDetail(),
                 std::string("Could not read the device database: File too small for iTunesDB root "
                             "inspection: got 10 bytes, need at least 24."));
    }

    // Two reads overlap, and the older one ends last. Its result must neither replace the newer
    // catalog nor raise a signal.
    void staleReadChangesNothing() {
        PreparedChooser chooser;
        TempFolder slow, fast;
        writeITunesDB(slow.path(), 2, "Slow");
        writeITunesDB(fast.path(), 3, "Fast");
        chooser.answers = {slow.path(), fast.path()};
        // The first read is held until the test lets it go, after the second has been shown.
        std::atomic<int> calls{0};
        std::mutex gate;
        std::condition_variable opened;
        bool open = false;
        std::atomic<bool> slowReturned{false};
        // The second argument replaces the function that reads a catalog. Only the first call is
        // held at the gate; after that it does the real read, so what comes back late is a valid
        // catalog and not an error.
        RescueSession session(&chooser, [&](const std::filesystem::path& root,
                                            const DeviceProfile& profile, CatalogReadMode mode) {
            // The increment yields the old value: the first call sees 0 and goes on to the gate,
            // the second sees 1 and reads at once.
            if (calls++ != 0)
                return IPodDeviceCatalogReadOperation::readBestAvailableCatalog(root, profile,
                                                                                mode);
            {
                // The inner block ends the lock before the read starts. The predicate covers a
                // gate opened before the wait began, and spurious wake-ups.
                std::unique_lock lock(gate);
                opened.wait(lock, [&] { return open; });
            }
            auto read =
                IPodDeviceCatalogReadOperation::readBestAvailableCatalog(root, profile, mode);
            // Set just before the function returns, so at this moment the session has not yet
            // received the result. That is why the test also waits for the background work before
            // it counts signals.
            slowReturned = true;
            return read;
        });
        // The flag is changed under the same mutex the waiting read checks it with, so the wake-up
        // cannot be lost. A second call only sets it to true again, which lets both the test body
        // and the guard call it.
        auto letGo = [&] {
            {
                const std::lock_guard lock(gate);
                open = true;
            }
            opened.notify_all();
        };
        // However the test ends, the held read is let go before the session waits for it.
        struct LetGo {
            // The guard is declared after the session and is therefore destroyed before it, also
            // when a failed check returns early. In the other order the session would wait for a
            // read that nothing lets go.
            std::function<void()> release;
            ~LetGo() { release(); }
        } releaseAtEnd{letGo};
        session.selectProfile(kClassic);
        session.chooseIPodVolume();
        // The second volume may be chosen only once the slow read has begun. Otherwise the fast
        // volume's read could be the first call and be the one held.
        QTRY_COMPARE(calls.load(), 1);  // the slow read has started
        session.chooseIPodVolume();
        QTRY_VERIFY(session.catalog().has_value());
        QCOMPARE(session.statusText(), std::string("Read 3 items from Fast."));
        // Created once the second catalog is shown, so anything it counts could come only from the
        // stale read.
        QSignalSpy anything(&session, &RescueSession::stateChanged);
        QTRY_COMPARE(calls.load(), 2);
        letGo();
        QTRY_VERIFY(slowReturned.load());
        // Waiting here makes the zero below mean something: without it the count could be taken
        // before the stale result arrived.
        session.waitForBackgroundWork();  // its result has come back, and was dropped
        QCOMPARE(anything.count(), 0);
        QCOMPARE(session.statusText(), std::string("Read 3 items from Fast."));
    }

    // A model whose kind of database the iPod does not hold (the nano's SQLite library on an
    // iTunesDB iPod) keeps the catalog shown and the model it was read with, and says why; no
    // damage is blamed.
    void aWrongModelKeepsTheCatalog() {
        PreparedChooser chooser;
        TempFolder volume;
        writeITunesDB(volume.path(), 12, std::nullopt);
        chooser.answers = {volume.path()};
        RescueSession session(&chooser);
        session.selectProfile(kClassic);
        session.chooseIPodVolume();
        QTRY_VERIFY_WITH_TIMEOUT(session.catalog().has_value(), 20000);
        // Kept to compare with after the refused model, since the catalog must stay as it was and
        // not merely be present.
        const auto tracks = session.catalog()->tracks.size();
        session.selectProfile("apple.ipod-nano-a1446");
        QTRY_VERIFY_WITH_TIMEOUT(!session.isReadingCatalog(), 20000);
        QVERIFY(session.catalog().has_value());
        QCOMPARE(session.catalog()->tracks.size(), tracks);
        // The choice goes back from the nano to the classic, so the model shown still matches the
        // catalog shown.
        QCOMPARE(session.profileID(), std::optional<std::string>(kClassic));
        // A mismatch of model and database is not treated as a failed read, and so reading it as a
        // damaged database is not offered either.
        QVERIFY(!session.lastReadFailed());
        // rfind with position 0 tests for a prefix: the rest of the sentence is left open, and the
        // message prints the full text on a mismatch.
        QVERIFY2(session.statusText().rfind("This iPod's database is not the kind the iPod nano",
                                            0) == 0,
                 session.statusText().c_str());
        QVERIFY(!session.canReadDamaged());
    }

    // A read the system refuses (a share that dropped its connection) is said in plain words;
    // the system's own words are behind Details, never in the status line.
    void aReadTheSystemRefusesIsSaidPlainly() {
        PreparedChooser chooser;
        TempFolder volume;
        writeITunesDB(volume.path(), 3, std::nullopt);
        chooser.answers = {volume.path()};
        // This reader fails without touching the disk, so the system's refusal is the same on each
        // machine. The volume still needs a real iTunesDB, because the look that accepts it comes
        // before the read.
        RescueSession session(
            &chooser,
            [](const std::filesystem::path& root, const DeviceProfile&,
               CatalogReadMode) -> CatalogResult<IPodDeviceCatalogReadResult> {
                return tl::unexpected(IPodDeviceCatalogReadError::catalogArtifactReadFailed(
                    (root / "iPod_Control/iTunes/iTunesDB").string(),
                    "Software caused connection abort"));
            });
        session.selectProfile(kClassic);
        session.chooseIPodVolume();
        QTRY_VERIFY_WITH_TIMEOUT(session.lastReadFailed(), 20000);
        QCOMPARE(session.statusText(),
                 std::string("The iPod could not be read: the system could not read its database "
                             "or music folder. Check that it is still connected, then read its "
                             "catalog again."));
        QVERIFY(session.errorDetail().find("Software caused connection abort") !=
                std::string::npos);
    }

    void sameModelAgainKeepsCatalogAndSelection() {
        PreparedChooser chooser;
        TempFolder volume;
        // More than a thousand tracks, so that the count in the status line needs its thousands
        // separator.
        writeITunesDB(volume.path(), 1234, std::nullopt);
        chooser.answers = {volume.path()};
        RescueSession session(&chooser);
        session.selectProfile(kClassic);
        session.chooseIPodVolume();
        QTRY_VERIFY_WITH_TIMEOUT(session.catalog().has_value(), 20000);
        QCOMPARE(session.statusText(),
                 std::string("Read 1,234 items from iPod classic (7th generation) \u2014 A1238."));
        session.setSelectedTrackIDs({1, 2});
        const auto generation = session.readGeneration();
        // Selecting the model already chosen is a request to read again, not a no-op. The flag and
        // the generation have changed when the call returns, yet the old catalog stays in view
        // during the read, unlike after a change of volume.
        session.selectProfile(kClassic);
        QVERIFY(session.isReadingCatalog());
        QVERIFY(session.catalog().has_value());
        // One step in all: with the volume already known, the choice and the read it starts raise
        // the generation once.
        QCOMPARE(session.readGeneration(), generation + 1);
        QTRY_VERIFY_WITH_TIMEOUT(!session.isReadingCatalog(), 20000);
        QCOMPARE(session.selectedTrackIDs(), (std::set<std::int64_t>{1, 2}));
    }

    // Follows one session through a whole-device rescue and then a copy of single tracks into the
    // same destination; the second part depends on the files the first has left there.
    void copiesReportProgressAndResults() {
        PreparedChooser chooser;
        TempFolder volume, destination;
        writeITunesDB(volume.path(), 3);
        chooser.answers = {volume.path(), destination.path()};
        RescueSession session(&chooser);
        session.selectProfile(kClassic);
        session.chooseIPodVolume();
        QTRY_VERIFY(session.catalog().has_value());
        // The review opens only when both a catalog and a destination are there; here the call
        // changes nothing.
        session.reviewWholeDeviceRescue();
        QVERIFY(!session.isPresentingRescueReview());  // no destination yet
        session.chooseDestination();
        QVERIFY(session.canRescue());
        session.reviewWholeDeviceRescue();
        QVERIFY(session.isPresentingRescueReview());

        std::vector<std::optional<double>> fractions;
        connect(&session, &RescueSession::copyProgressChanged,
                [&] { fractions.push_back(session.progressFraction()); });
        std::vector<RescueByteProgress> bytes;
        // The count is dereferenced inside the handler, so copyBytes must hold a value whenever
        // this signal fires.
        connect(&session, &RescueSession::copyBytesChanged,
                [&] { bytes.push_back(*session.copyBytes()); });
        session.startWholeDeviceRescue();
        QVERIFY(session.isCopying());
        QVERIFY(!session.canRescue());
        QTRY_VERIFY(session.wholeDeviceRescueResult().has_value());
        QVERIFY(!session.isCopying());
        QCOMPARE(session.wholeDeviceRescueResult()->copiedCount, 3);
        // Nine signals in all: one at the start, two for each of the three tracks, and two more
        // after them. The tracks take indexes 1 to 6, which is why the fraction is 0.0 at index 1
        // and already 1.0 at index 6.
        QCOMPARE(fractions.size(), 1u + 2 * 3 + 2 * 1);
        QCOMPARE(fractions.at(1), std::optional(0.0));
        QCOMPARE(fractions.at(6), std::optional(1.0));
        QVERIFY(!session.progressFraction());  // only while copying
        // The run's bytes (only the latest count when they come faster than the session takes
        // them): all of them copied at the end.
        QVERIFY(!bytes.empty());
        // Without this check the comparison below would also pass for a run that counted nothing,
        // as 0 equals 0.
        QVERIFY(bytes.back().total > 0);
        QCOMPARE(bytes.back().copied, bytes.back().total);

        // Closing the review also discards the result shown in it; the receipt further down
        // behaves the same way.
        session.setPresentingRescueReview(false);
        QVERIFY(!session.wholeDeviceRescueResult());

        // An empty selection starts no copy.
        session.extract({});
        QVERIFY(!session.isCopying());
        // Track 2 was copied by the rescue above, and the catalog has no track 99. The unknown ID
        // does not stop the run, and the receipt counts just the one file as already present.
        session.extract({2, 99});
        QTRY_VERIFY(session.isPresentingExtractReceipt());
        QCOMPARE(session.extractReceipt()->alreadyPresentCount, 1);
        session.setPresentingExtractReceipt(false);
        QVERIFY(!session.extractReceipt());
    }

    void timeLeftIsEstimatedFromTheRateSoFar() {
        using Estimate = std::optional<double>;
        // 25 of 100 in 10 seconds is 2.5 a second, and the 75 still to go at that rate take 30
        // seconds.
        QCOMPARE(RescueSession::estimateSecondsLeft({25, 100}, 10.0), Estimate(30.0));
        QCOMPARE(RescueSession::estimateSecondsLeft({100, 100}, 10.0), Estimate(0.0));
        QCOMPARE(RescueSession::estimateSecondsLeft({0, 100}, 10.0), Estimate());  // no rate yet
        // The sum could be done, 50 left at 25 a second being 2 seconds, but after only 2 seconds
        // no estimate is given. An empty optional means no estimate, whereas 0.0 means that
        // nothing is left.
        QCOMPARE(RescueSession::estimateSecondsLeft({50, 100}, 2.0), Estimate());  // too early
    }

    void emptyRunHasNoFractionAndFailedCopyShowsItsError() {
        PreparedChooser chooser;
        TempFolder volume, destination;
        // No tracks, and so an empty "Mix" as well: the run has nothing to copy but must still end
        // with a result.
        writeITunesDB(volume.path(), 0);
        chooser.answers = {volume.path(), destination.path()};
        RescueSession session(&chooser);
        session.selectProfile(kClassic);
        session.chooseIPodVolume();
        QTRY_VERIFY(session.catalog().has_value());
        session.chooseDestination();
        std::vector<std::optional<double>> fractions;
        connect(&session, &RescueSession::copyProgressChanged,
                [&] { fractions.push_back(session.progressFraction()); });
        std::vector<RescueByteProgress> bytes;
        connect(&session, &RescueSession::copyBytesChanged,
                [&] { bytes.push_back(*session.copyBytes()); });
        session.startWholeDeviceRescue();
        QTRY_VERIFY(session.wholeDeviceRescueResult().has_value());
        // One signal, and it carries no fraction: with nothing to copy there is no share to work
        // out, and neither 0 nor 1 is reported in its place.
        QCOMPARE(fractions, (std::vector<std::optional<double>>{std::nullopt}));

        TempFolder failing;
        writeITunesDB(failing.path(), 2);
        TempFolder blockerFolder;
        // An ordinary file stands where the destination folder should be, so creating the folder
        // must fail whatever rights the test runs with.
        const auto blocker = blockerFolder / "file";
        writeFile(blocker, Bytes{'x'});
        session.useIPodVolume(failing.path());
        QTRY_VERIFY(session.catalog().has_value());
        session.useDestination(blocker);
        session.extract({1});
        // The flag is raised by a failed copy as well as by a failed read. The catalog stays, so
        // the user can pick another destination without reading again.
        QTRY_VERIFY(session.lastReadFailed());
        QVERIFY(!session.isCopying());
        QVERIFY(session.catalog().has_value());
        // Only the beginning is compared, up to the path; what follows it in the text is left
        // open.
        QVERIFY(session.statusText().rfind("Could not create the folder " + blocker.string(), 0) ==
                0);
        QVERIFY(!session.isPresentingExtractReceipt());
    }

    // A volume whose every lookup takes its time (a failing disk) is looked at off the session's
    // thread: while the device holds a call, events are still handled.
    void aSlowVolumeNeverHoldsTheEventLoop() {
#ifndef LUMENOR_FAULTY_FS_PATH
        QSKIP("the tests' FUSE file system is not built here (no libfuse3)");
#else
        // The mount needs read and write access to the FUSE device. Where that is missing the test
        // is skipped, not failed.
        if (::access("/dev/fuse", R_OK | W_OK) != 0) QSKIP("/dev/fuse is not available here");
        TempFolder volume, mounts, gates;
        writeITunesDB(volume.path(), 3);
        const auto gate = gates / "open";
        // Mounts the prepared volume again through a file system that holds calls until the gate
        // file exists. The file "open.waiting" beside the gate shows that a call is being held.
        FaultyMount mount(volume.path(), mounts / "ipod", {"--gate", gate.string()});
        QVERIFY2(mount.mounted(), mount.whyNot().c_str());
        RescueSession session(nullptr);
        session.selectProfile(kClassic);
        session.useIPodVolume(mounts / "ipod");
        QVERIFY(session.isReadingCatalog());
        // The device answers nothing until the gate opens: a lookup is waiting in it...
        QTRY_VERIFY(std::filesystem::exists(gates / "open.waiting"));
        // ...and the session's thread still handles what it is sent.
        bool answered = false;
        // A zero timer fires only when the event loop runs, so it can set the flag only if the
        // session's thread is free.
        QTimer::singleShot(0, &session, [&answered] { answered = true; });
        QTRY_VERIFY(answered);
        // Checked again after the timer has fired: the call is still held, so the event was
        // handled during the wait and not after it.
        QVERIFY(std::filesystem::exists(gates / "open.waiting"));
        QVERIFY(!session.catalog());
        // Creating the gate file, even an empty one, lets the held calls go on; the read then ends
        // with the three tracks.
        writeFile(gate, Bytes{});
        QTRY_VERIFY_WITH_TIMEOUT(session.catalog().has_value(), 30000);
        QCOMPARE(session.catalog()->tracks.size(), 3u);
        QCOMPARE(session.ipodVolume(), std::optional(mounts / "ipod"));
#endif
    }

    // A volume under the desktop's mount folders that hangs (a stalled FUSE file system) delays
    // nothing else: an iPod mounted beside it is listed and read, its unmounting is noticed at
    // once from the mount table, and the session ends without waiting for the hung look.
    void aHungVolumeDelaysNoOtherAndNeverTheEnd() {
#ifndef LUMENOR_FAULTY_FS_PATH
        QSKIP("the tests' FUSE file system is not built here (no libfuse3)");
#else
        if (::access("/dev/fuse", R_OK | W_OK) != 0) QSKIP("/dev/fuse is not available here");
        TempFolder hungFolder, ipodFolder, gates;
        sample::writeSampleIPod(ipodFolder.path(), {.serialNumber = "8K1234Y5N"});
        // The temporary folder's name is borrowed for the folder under /run/media, which keeps
        // runs apart from each other and from real volumes.
        const auto mounts = std::filesystem::path("/run/media") / gates.path().filename();
        std::error_code made;
        std::filesystem::create_directories(mounts / "IPOD", made);
        if (made) QSKIP("no folder can be made under /run/media here");
        // Declared before the mounts, so it is destroyed after them: the folder is cleared only
        // when the mounts inside it have been taken down.
        const RemovedAtEnd removeFolder{mounts};
        const auto gate = gates / "open";
        // Opened at the end, so that the hung look and the file system can finish.
        struct OpenGate {
            std::filesystem::path gate;
            ~OpenGate() { writeFile(gate, Bytes{}); }
        };
        FaultyMount hung(hungFolder.path(), mounts / "HUNG", {"--gate", gate.string()});
        // Declared after the hung mount and so destroyed before it. The gate is thus opened while
        // that file system still exists, also when a check fails and the test returns early.
        const OpenGate openGate{gate};
        QVERIFY2(hung.mounted(), hung.whyNot().c_str());
        const auto point = mounts / "IPOD";
        // A bind mount gives the sample folder an entry of its own in the mount table, which is
        // what the session watches. It needs rights an ordinary user often lacks, hence the skip.
        if (::mount(ipodFolder.path().c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("mounting is not permitted here");
        UnmountedAtEnd unmount{point};

        {
            // The inner scope ends the session while the gate is still shut. If its destructor
            // waited for the hung look, the test would never leave this block.
            RescueSession session(nullptr);
            session.watchMountedIPods(true);
            // Looks for this mount point alone, since the machine running the test may have other
            // iPods or volumes mounted.
            auto listed = [&] {
                return std::any_of(
                    session.mountedIPods().begin(), session.mountedIPods().end(),
                    [&](const DetectedIPod& ipod) { return ipod.mountRoot == point.string(); });
            };
            // The look at the hung volume waits at the gate while the iPod is listed and read.
            QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(gates / "open.waiting"), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(listed(), 30000);
            session.selectProfile(kClassic);
            session.useIPodVolume(point);
            QTRY_VERIFY_WITH_TIMEOUT(session.catalog().has_value(), 30000);
            QVERIFY(!session.volumeGone());

            // MNT_DETACH takes the mount out of the tree at once even if it is in use, so the
            // session must learn of it from the mount table and not from a failing read.
            QCOMPARE(::umount2(point.c_str(), MNT_DETACH), 0);
            // Tells the guard that its unmount has been done already.
            unmount.done = true;
            QTRY_VERIFY_WITH_TIMEOUT(session.volumeGone(), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(!listed(), 30000);
            QVERIFY(std::filesystem::exists(gates / "open.waiting"));
        }
        // The session is gone and the look at the hung volume is still held at the gate.
        QVERIFY(std::filesystem::exists(gates / "open.waiting"));
#endif
    }

    // An iPod unmounted lazily while a copy runs: the window says so at once, the copy goes on
    // while the files can still be read, and when it ends the iPod is said to be gone.
    void aLazyUnmountDuringACopyIsToldAtOnce() {
        TempFolder ipodFolder, gates, destination;
        sample::writeSampleIPod(ipodFolder.path(), {.serialNumber = "8K1234Y5N"});
        const auto mounts = std::filesystem::path("/run/media") / gates.path().filename();
        std::error_code made;
        std::filesystem::create_directories(mounts / "IPOD", made);
        if (made) QSKIP("no folder can be made under /run/media here");
        const RemovedAtEnd removeFolder{mounts};
        const auto point = mounts / "IPOD";
        if (::mount(ipodFolder.path().c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("mounting is not permitted here");
        UnmountedAtEnd unmount{point};

        RescueSession session(nullptr);
        session.watchMountedIPods(true);
        session.selectProfile(kClassic);
        session.useIPodVolume(point);
        session.useDestination(destination.path());
        QTRY_VERIFY_WITH_TIMEOUT(session.catalog().has_value(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!session.isReadingCatalog(), 30000);
        // Holds the copy part-way, so that the unmount below falls in the middle of it on fast and
        // slow machines alike.
        HeldSource held(3);
        // The session is given a pointer, so the source has to outlive the copy. It is taken back
        // with nullptr once the copy has ended.
        session.setCopySource(&held);
        session.startWholeDeviceRescue();
        // Without this wait the unmount could come before the copy had opened anything, and a
        // different case would be tested.
        held.waitUntilHolding();
        // A lazy unmount succeeds while files are in use, and files already open stay readable.
        // That is what lets the copy go on.
        QCOMPARE(::umount2(point.c_str(), MNT_DETACH), 0);
        unmount.done = true;
        QTRY_VERIFY_WITH_TIMEOUT(session.volumeGone(), 30000);
        QVERIFY(session.isCopying());
        QCOMPARE(session.statusText(),
                 std::string("The iPod was unmounted. The copy goes on while its files can still "
                             "be read; what it copies is kept."));
        held.release();
        QTRY_VERIFY_WITH_TIMEOUT(!session.isCopying(), 30000);
        session.setCopySource(nullptr);
        QVERIFY(session.wholeDeviceRescueResult().has_value());
        QVERIFY(session.wholeDeviceRescueResult()->copiedCount > 2);
        QVERIFY2(session.statusText().rfind("The iPod was disconnected.", 0) == 0,
                 session.statusText().c_str());
        // Connected again: the sentence that it is gone goes with it.
        QCOMPARE(::mount(ipodFolder.path().c_str(), point.c_str(), nullptr, MS_BIND, nullptr), 0);
        // The folder is mounted again, so the guard is armed once more and will unmount it at the
        // end.
        unmount.done = false;
        QTRY_COMPARE_WITH_TIMEOUT(
            session.statusText(),
            std::string("The iPod is connected again. Read its catalog again to copy from it."),
            30000);
    }

    // Counts signals on one session from its construction on. The counts add up over the whole
    // test, so a step inserted in the middle shifts the numbers expected after it.
    void changeSignalsFireOncePerRealChange() {
        PreparedChooser chooser;
        TempFolder volume;
        writeITunesDB(volume.path(), 2);
        RescueSession session(&chooser);
        QSignalSpy selection(&session, &RescueSession::selectedTrackIDsChanged);
        QSignalSpy review(&session, &RescueSession::isPresentingRescueReviewChanged);
        QSignalSpy receipt(&session, &RescueSession::isPresentingExtractReceiptChanged);
        QSignalSpy destination(&session, &RescueSession::destinationFolderChanged);
        QSignalSpy status(&session, &RescueSession::statusTextChanged);
        QSignalSpy profile(&session, &RescueSession::profileIDChanged);
        QSignalSpy catalog(&session, &RescueSession::catalogChanged);
        QSignalSpy reading(&session, &RescueSession::isReadingCatalogChanged);
        QSignalSpy volumeSpy(&session, &RescueSession::ipodVolumeChanged);
        QSignalSpy generation(&session, &RescueSession::readGenerationChanged);
        session.setSelectedTrackIDs({1});
        session.setSelectedTrackIDs({1});
        QCOMPARE(selection.count(), 1);
        // Both are closed already, so setting them to false is no change and raises nothing.
        session.setPresentingRescueReview(false);
        session.setPresentingExtractReceipt(false);
        QCOMPARE(review.count(), 0);
        QCOMPARE(receipt.count(), 0);
        session.useDestination("/tmp/a");
        session.useDestination("/tmp/a");
        QCOMPARE(destination.count(), 1);
        QCOMPARE(status.count(), 1);  // "Destination selected…" once
        session.selectProfile(kClassic);
        QCOMPARE(profile.count(), 1);
        session.useIPodVolume(volume.path());
        QTRY_VERIFY(session.catalog().has_value());
        QCOMPARE(volumeSpy.count(), 1);
        // The first volume gives one signal only, since there was no earlier catalog to clear. The
        // second read below adds two, one for clearing and one for the new catalog, which makes
        // three.
        QCOMPARE(catalog.count(), 1);
        QCOMPARE(reading.count(), 2);          // true, then false
        QCOMPARE(generation.count(), 3);       // model choice, volume choice, read start
        session.useIPodVolume(volume.path());  // the same volume again: a new read, same value
        QCOMPARE(volumeSpy.count(), 1);
        QTRY_VERIFY(session.catalog().has_value());
        QCOMPARE(catalog.count(), 3);  // cleared, then read again
    }
};

// Runs the tests with a QCoreApplication: there is an event loop for timers and queued signals,
// but no display is needed. The .moc file is included below because the Q_OBJECT class is defined
// in this source file and not in a header.
QTEST_GUILESS_MAIN(RescueSessionTest)
#include "rescue_session_test.moc"
