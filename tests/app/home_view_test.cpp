// The real window driven through the session's states on the offscreen platform: which regions,
// texts and enabled states show. Also the screen sentences as tables, and screenshots.
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QDBusConnection>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>
#include <QTimeZone>
#include <QToolButton>
#include <QUrl>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/ui/app.hpp"
#include "app/ui/careful_image_dialog.hpp"
#include "app/ui/category_tile.hpp"
#include "app/ui/desktop_notifier.hpp"
#include "app/ui/help.hpp"
#include "app/ui/home_view.hpp"
#include "app/ui/model_chooser.hpp"
#include "app/ui/review_sheet.hpp"
#include "app/ui/style.hpp"
#include "app/ui/texts.hpp"
#include "app/ui/track_browser.hpp"
#include "app/ui/track_table_model.hpp"
#include "core/engine/read_operation.hpp"
#include "tests/app/prepared_chooser.hpp"
#include "tests/support/catalog_track.hpp"
#include "tests/support/files.hpp"
#include "tests/support/held_source.hpp"
#include "tests/support/mount_guards.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"
#include "tools/sample_image.hpp"
#include "tools/sample_ipod.hpp"

using namespace lumenor;
using namespace lumenor::testing;

namespace {

const std::string kClassic = "apple.ipod-classic-a1238";

// Background of a widget as drawn: the nearest ancestor that fills its own (a category tile
// paints the alternate base), else the window's.
QColor backgroundOf(QWidget* widget) {
    for (auto* w = widget; w != nullptr; w = w->parentWidget()) {
        if (qobject_cast<ui::CategoryTile*>(w) != nullptr)
            return w->palette().color(QPalette::AlternateBase);
        if (w->autoFillBackground() || w->isWindow())
            return w->palette().color(w->backgroundRole());
    }
    return QApplication::palette().color(QPalette::Window);
}

// The desktop's font made larger by factor for as long as the object lives, as a user who needs
// larger text sets it.
struct ScaledDesktopFont {
    QFont original = QApplication::font();
    explicit ScaledDesktopFont(double factor) {
        QFont scaled = original;
        scaled.setPointSizeF(scaled.pointSizeF() * factor);
        QApplication::setFont(scaled);
    }
    ~ScaledDesktopFont() { QApplication::setFont(original); }
    ScaledDesktopFont(const ScaledDesktopFont&) = delete;
    ScaledDesktopFont& operator=(const ScaledDesktopFont&) = delete;
};

// Saves a screenshot of a widget once its layout has settled, next to the test binary or where
// LUMENOR_SCREENSHOTS points.
void screenshot(QWidget* widget, const QString& name) {
    const auto folder = qEnvironmentVariableIsSet("LUMENOR_SCREENSHOTS")
                            ? qEnvironmentVariable("LUMENOR_SCREENSHOTS")
                            : QDir::currentPath() + "/screenshots";
    QDir().mkpath(folder);
    QApplication::processEvents();
    widget->grab().save(folder + "/" + name + ".png");
}

// The window with the sample iPod's catalog read and a destination chosen.

// Where a sample window's iPod and destination lie: inside the test's own temporary folders,
// under plain names as a desktop shows a mounted iPod and a folder of the user's. A run that takes
// the documentation's screenshots (LUMENOR_SCREENSHOTS set, one run at a time) puts them where a
// desktop would, so the pictures show no test's folder names; they are removed afterwards.
class SampleFolder {
public:
    SampleFolder(const TempFolder& inside, const char* name, const char* shown) {
        std::error_code ec;
        if (qEnvironmentVariableIsSet("LUMENOR_SCREENSHOTS") &&
            !std::filesystem::exists(shown, ec)) {
            auto top = std::filesystem::path(shown);
            while (top.has_parent_path() && !std::filesystem::exists(top.parent_path(), ec))
                top = top.parent_path();
            if (std::filesystem::create_directories(shown, ec)) {
                path_ = shown;
                created_ = top;
                return;
            }
        }
        path_ = inside / name;
        std::filesystem::create_directories(path_, ec);
    }
    ~SampleFolder() {
        std::error_code ec;
        if (!created_.empty()) std::filesystem::remove_all(created_, ec);
    }
    SampleFolder(const SampleFolder&) = delete;
    SampleFolder& operator=(const SampleFolder&) = delete;
    operator const std::filesystem::path&() const { return path_; }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_, created_;
};

struct SampleWindow {
    PreparedChooser chooser;
    TempFolder volume, destination;
    SampleFolder ipod{volume, "IPOD", "/media/demo/IPOD"};
    SampleFolder rescued{destination, "Rescued", "/home/demo/Music/Rescued"};
    sample::Written written;
    ui::LumenorRescueApp app{&chooser};

    explicit SampleWindow(const sample::Options& options = {})
        : written(sample::writeSampleIPod(ipod, options)) {
        app.window().show();
        app.session().useDestination(rescued);
        chooser.answers = {ipod};
        app.session().selectProfile(kClassic);
        app.session().chooseIPodVolume();
    }
    bool loaded() { return app.session().catalog().has_value(); }
};

// The desktop's notification service, as a test's own bus offers it: keeps what it is told.
class RecordedNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries, bodies, icons;
public slots:
    uint Notify(const QString&, uint, const QString& icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap&, int) {
        icons << icon;
        summaries << summary;
        bodies << body;
        return static_cast<uint>(summaries.size());
    }
};

}  // namespace

class HomeViewTest : public QObject {
    Q_OBJECT

    template <typename T = QWidget>
    T* find(QWidget* root, const char* name) {
        auto* widget = root->findChild<T*>(name);
        if (widget == nullptr) qFatal("no widget named %s", name);
        return widget;
    }
    // Visible within the window (all ancestors shown), whatever the platform does with windows.
    static bool shown(QWidget* widget) { return widget->isVisibleTo(widget->window()); }
    static QString text(QWidget* widget) { return qobject_cast<QLabel*>(widget)->text(); }
    QWidget* page(ui::LumenorRescueApp& app, const char* controls) {
        return find(&app.window(), controls);
    }

private slots:
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ui::installTranslations();
    }

    // The careful image's dialog: asked where the image goes, it shows the run and then what
    // became of it, and a person who cancels the panel starts nothing.
    void theCarefulImageDialogShowsTheRunAndItsOutcome() {
        TempFolder work;
        sample::Options options;
        options.tracks = 4;
        options.sysInfoOrderNumber = "A147";
        sample::writeSampleIPod(work / "volume", options);
        sample::writeDiskImage(work / "volume", work / "disk.img", {});
        RescueSession session(nullptr);
        session.carefulImaging().setOpener(
            [](const std::string& device) -> tl::expected<int, std::string> {
                const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) return tl::unexpected(std::string("no such disk"));
                return fd;
            });
        // The whole disk a mounted iPod would name; here the sample's disk image.
        ui::CarefulImageDialog cancelled(session);
        QVERIFY(!cancelled.start([](QWidget*) { return std::nullopt; }));
        QVERIFY(!session.carefulImaging().isImaging());

        session.useIPodVolume(work / "volume");
        QTRY_VERIFY(session.catalog().has_value());
        ui::CarefulImageDialog dialog(session);
        session.carefulImaging().start((work / "disk.img").string(), work / "careful.img");
        // Until the run's outcome comes back to this thread it shows Stop.
        QVERIFY(shown(find(&dialog, "stopCarefulImage")));
        QTRY_VERIFY(!session.carefulImaging().isImaging());
        QCOMPARE(text(find(&dialog, "carefulImageHeading")), QString("Image made"));
        QVERIFY(text(find(&dialog, "carefulImageDetail")).contains("careful.img"));
        QVERIFY(shown(find(&dialog, "closeCarefulImage")));
        QVERIFY(!shown(find(&dialog, "stopCarefulImage")));
        // The rescue reads the image from now on.
        QTRY_COMPARE(session.ipodVolume(), std::optional(work / "careful.img"));
    }

    void sentences_data() {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        auto result = [](std::int64_t music, std::int64_t video, std::int64_t books,
                         std::int64_t pods, std::int64_t copied = -1) {
            RescueCopyResult r;
            r.copiedMusicCount = music;
            r.copiedVideoCount = video;
            r.copiedAudiobookCount = books;
            r.copiedPodcastCount = pods;
            r.copiedCount = copied >= 0 ? copied : music + video + books + pods;
            return r;
        };
        QTest::newRow("three kinds")
            << ui::summaryText(result(12, 3, 1, 0)) << "12 songs, 3 videos and 1 audiobook";
        QTest::newRow("podcasts only")
            << ui::summaryText(result(0, 0, 0, 2)) << "2 podcast episodes";
        QTest::newRow("song and video")
            << ui::summaryText(result(1, 1, 0, 0)) << "1 song and 1 video";
        QTest::newRow("nothing") << ui::summaryText(result(0, 0, 0, 0)) << "0 items";
        QTest::newRow("one uncategorized") << ui::summaryText(result(0, 0, 0, 0, 1)) << "1 item";
        QTest::newRow("grouping") << ui::summaryText(result(1234, 0, 0, 0)) << "1,234 songs";
        RescueCopyResult detail;
        detail.alreadyPresentCount = 5;
        detail.writtenPlaylistCount = 2;
        QTest::newRow("detail") << ui::receiptDetailText(detail)
                                << "5 already at destination \u00B7 2 playlists written";
        detail.writtenPlaylistCount = 1;
        detail.missingCount = 3;
        QTest::newRow("detail all")
            << ui::receiptDetailText(detail)
            << "5 already at destination \u00B7 3 missing on device \u00B7 1 playlists written";
        QTest::newRow("no detail") << ui::receiptDetailText(RescueCopyResult{}) << "";
        QTest::newRow("preparing")
            << ui::progressLabel({RescueCopyPhase::preparing, 0, 12, "Song", ""})
            << "Preparing \u00B7 0 of 12";
        QTest::newRow("copying") << ui::progressLabel(
                                        {RescueCopyPhase::copying, 4, 12, "Song", "x"})
                                 << "Copying \u00B7 4 of 12 \u00B7 Song";
        QTest::newRow("missing without title")
            << ui::progressLabel({RescueCopyPhase::missing, 1200, 1300, "", "x"})
            << "Missing on device \u00B7 1,200 of 1,300";
        QTest::newRow("playlists")
            << ui::progressLabel({RescueCopyPhase::writingPlaylists, 0, 2, "Mix", "x"})
            << "Writing playlists \u00B7 0 of 2 \u00B7 Mix";
        QTest::newRow("already") << ui::progressLabel(
                                        {RescueCopyPhase::alreadyPresent, 1, 2, "A", "x"})
                                 << "Already at destination \u00B7 1 of 2 \u00B7 A";
        RescueCopyProgress large{RescueCopyPhase::copying, 4, 12, "Film", "x"};
        large.bytesCopied = 450'000'000;
        large.bytesTotal = 1'000'000'000;
        QTest::newRow("large file")
            << ui::progressLabel(large) << "Copying \u00B7 4 of 12 \u00B7 Film (45%)";
        QTest::newRow("bytes") << ui::formattedBytes(512) << "512 bytes";
        QTest::newRow("kilobytes") << ui::formattedBytes(850'000) << "850 kB";
        QTest::newRow("rounds up a unit") << ui::formattedBytes(999'960) << "1 MB";
        QTest::newRow("a decimal") << ui::formattedBytes(12'340'000'000) << "12.3 GB";
        QTest::newRow("whole") << ui::formattedBytes(58'000'000'000) << "58 GB";
        QTest::newRow("estimate") << ui::bytesProgressText({12'300'000'000, 58'000'000'000},
                                                           25 * 60.0 + 10)
                                  << "12.3 GB of 58 GB \u2014 about 25 minutes left";
        QTest::newRow("with the speed")
            << ui::bytesProgressText({12'300'000'000, 58'000'000'000}, 25 * 60.0 + 10, 21'400'000.0)
            << "12.3 GB of 58 GB \u00B7 21.4 MB/s \u2014 about 25 minutes left";
        QTest::newRow("no estimate yet")
            << ui::bytesProgressText({0, 58'000'000'000}, std::nullopt) << "0 bytes of 58 GB";
        QTest::newRow("seconds") << ui::timeLeftText(40) << "less than a minute left";
        QTest::newRow("a minute") << ui::timeLeftText(75) << "about 1 minute left";
        QTest::newRow("hours") << ui::timeLeftText(2 * 3600 + 5 * 60)
                               << "about 2 hours 5 minutes left";
        QTest::newRow("an hour") << ui::timeLeftText(3600) << "about 1 hour left";
        // Counted texts take the singular for one and group thousands.
        QTest::newRow("an hour and a minute")
            << ui::timeLeftText(3600 + 60) << "about 1 hour 1 minute left";
        QTest::newRow("one byte") << ui::formattedBytes(1) << "1 byte";
        RescueCopyResult counted;
        counted.copiedCount = 1235;
        counted.copiedMusicCount = 1;
        counted.copiedVideoCount = 1234;
        QTest::newRow("one song and thousands of videos")
            << ui::summaryText(counted) << "1 song and 1,234 videos";
        counted = {};
        counted.copiedCount = 1;
        QTest::newRow("one item") << ui::summaryText(counted) << "1 item";
        IPodDeviceCatalogReadResult read;
        read.tracks.resize(1);
        QTest::newRow("one file's tags")
            << ui::catalogNoticeText(CatalogReadMode::fromFiles, read, {})
            << "Read from the files' own tags: 1 file.";
        read.damage = CatalogDamage{.declaredTracks = 1, .readTracks = 0};
        QTest::newRow("damaged, of one")
            << ui::catalogNoticeText(CatalogReadMode::damaged, read, {})
            << "The iPod's database is damaged: 0 of 1 track could be read.";
        read.damage = CatalogDamage{.declaredTracks = 2000, .readTracks = 1912};
        QTest::newRow("damaged, thousands")
            << ui::catalogNoticeText(CatalogReadMode::damaged, read, {})
            << "The iPod's database is damaged: 1,912 of 2,000 tracks could be read.";
        QTest::newRow("read whole, the read's notes")
            << ui::catalogNoticeText(CatalogReadMode::strict, read, "A note") << "A note";
        QTest::newRow("extract none") << ui::extractLabel(0) << "Extract";
        QTest::newRow("extract three") << ui::extractLabel(3) << "Extract (3)";
        QTest::newRow("extract many") << ui::extractLabel(50000) << "Extract (50,000)";
    }

    void sentences() {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    // Every sentence is built without a warning (an arg() on a text without its %1 prints one on
    // every progress update).
    void sentencesWarnNothing() {
        QTest::failOnWarning(QRegularExpression(".*"));
        for (const double seconds : {40.0, 75.0, 600.0, 3600.0, 3660.0, 7500.0})
            ui::timeLeftText(seconds);
        ui::bytesProgressText({1, 2}, 75.0, 1.0);
    }

    void trackModelColumns() {
        ui::TrackTableModel model;
        QAbstractItemModelTester tester(&model);
        model.setTracks({catalogTrack(1, {}),
                         catalogTrack(2, {.title = "T",
                                          .album = "Al",
                                          .durationMs = 3'723'000,
                                          .trackNumber = 4,
                                          .discNumber = 2,
                                          .mediaTypeRaw = 64,
                                          .showName = "Show"}),
                         catalogTrack(3, {.durationMs = 187'400, .trackNumber = 0})},
                        {3});
        QCOMPARE(model.rowCount(), 3);
        const QStringList headers = {"Title", "Artist", "Album", "Time", "Track", "Disc", "Kind"};
        for (int c = 0; c < headers.size(); ++c)
            QCOMPARE(model.headerData(c, Qt::Horizontal).toString(), headers[c]);
        const QStringList untitled = {"Untitled", "", "", "", "", "", "Music"};
        const QStringList full = {"T", "Show", "Al", "1:02:03", "4", "2", "TV Show"};
        const QStringList third = {"Untitled", "", "", "3:07", "", "", "Music"};
        for (int c = 0; c < headers.size(); ++c) {
            QCOMPARE(model.index(0, c).data().toString(), untitled[c]);
            QCOMPARE(model.index(1, c).data().toString(), full[c]);
            QCOMPARE(model.index(2, c).data().toString(), third[c]);
        }
        QCOMPARE(model.index(1, 0).data(ui::TrackTableModel::trackIDRole).toLongLong(), 2);
        // The missing track is marked: an icon on its title, a tooltip, italics, dimmed text.
        QVERIFY(model.index(2, 0).data(ui::TrackTableModel::missingRole).toBool());
        const auto originalStyle = QApplication::style()->name();
        for (const auto& style : QStyleFactory::keys()) {
            QApplication::setStyle(style);
            const auto dimmed = model.index(2, 3).data(Qt::ForegroundRole).value<QColor>();
            QVERIFY2(dimmed.isValid() && dimmed != QApplication::palette().color(QPalette::Text),
                     qPrintable(style));
            QVERIFY(ui::style::contrast(dimmed, QApplication::palette().color(QPalette::Base)) >=
                    4.5);
        }
        QApplication::setStyle(originalStyle);
        QVERIFY(model.index(2, 3).data(Qt::FontRole).value<QFont>().italic());
        QVERIFY(!model.index(1, 3).data(Qt::FontRole).isValid());
        QVERIFY(!model.index(1, 0).data(ui::TrackTableModel::missingRole).toBool());
        QVERIFY(!model.index(2, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
        QVERIFY(
            model.index(2, 1).data(Qt::ToolTipRole).toString().startsWith("Missing on the iPod"));
        QVERIFY(model.index(1, 0).data(Qt::DecorationRole).isNull());
        // A track whose place a damaged database lost is marked too, and says so.
        model.setTracks({catalogTrack(4, {}, std::nullopt, true)}, {});
        QVERIFY(model.index(0, 0).data(ui::TrackTableModel::missingRole).toBool());
        QVERIFY(model.index(0, 0).data(Qt::ToolTipRole).toString().startsWith("Unreadable"));
    }

    // The search narrows on title, artist or album, case-insensitively; each column sorts, ties
    // in catalog order, unknown numbers first.
    void searchAndSort_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::newRow("all, catalog order") << "" << -1 << 0 << QList<qint64>{1, 2, 3, 4};
        QTest::newRow("title or album, any case") << "BLUE" << -1 << 0 << QList<qint64>{1, 2, 4};
        QTest::newRow("artist") << "miles" << -1 << 0 << QList<qint64>{2, 4};
        QTest::newRow("album, accented") << "été" << -1 << 0 << QList<qint64>{3};
        QTest::newRow("spaces trimmed") << "  kind  " << -1 << 0 << QList<qint64>{2};
        QTest::newRow("nothing") << "zzz" << -1 << 0 << QList<qint64>{};
        QTest::newRow("by title") << "" << 0 << 0 << QList<qint64>{4, 1, 3, 2};
        QTest::newRow("by title, descending") << "" << 0 << 1 << QList<qint64>{2, 3, 1, 4};
        QTest::newRow("by time, unknown first") << "" << 3 << 0 << QList<qint64>{3, 4, 2, 1};
        QTest::newRow("by disc, ties kept") << "" << 5 << 0 << QList<qint64>{3, 1, 2, 4};
        QTest::newRow("search then sort") << "blue" << 0 << 1 << QList<qint64>{2, 1, 4};
    }
    void searchAndSort() {
        QFETCH(QString, search);
        QFETCH(int, column);
        QFETCH(int, order);
        QFETCH(QList<qint64>, ids);
        ui::TrackTableModel model;
        model.setTracks({
            catalogTrack(1, {.title = "Blue in Green",
                             .artist = "Bill",
                             .durationMs = 337'000,
                             .discNumber = 1}),
            catalogTrack(2, {.title = "So What",
                             .artist = "Miles",
                             .album = "Kind of Blue",
                             .durationMs = 200'000,
                             .discNumber = 1}),
            catalogTrack(3, {.title = "Nuit", .album = "Été"}),
            catalogTrack(
                4, {.title = "blue", .artist = "MILES", .durationMs = 100'000, .discNumber = 2}),
        });
        ui::TrackFilterModel filter(&model);
        QAbstractItemModelTester tester(&filter);
        filter.setSearchText(search);
        filter.sort(column, order == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
        QList<qint64> shown;
        for (int row = 0; row < filter.rowCount(); ++row) {
            shown << filter.index(row, 0).data(ui::TrackTableModel::trackIDRole).toLongLong();
        }
        QCOMPARE(shown, ids);
    }

    // A long list is searched off the GUI thread: the rows shown follow the last text asked
    // for, a search that narrows one shown gives what a search from scratch gives, and one
    // superseded before it is matched is never shown.
    void aLongListIsSearchedAside() {
        std::vector<IPodDeviceCatalogTrack> tracks;
        for (int i = 0; i < ui::TrackFilterModel::kMatchedAsideFrom + 500; ++i) {
            tracks.push_back(catalogTrack(
                i + 1, {.title = (i % 7 == 0 ? "Harbor Lights " : "Song ") + std::to_string(i),
                        .artist = i % 11 == 0 ? "Blue" : "Red"}));
        }
        ui::TrackTableModel model;
        model.setTracks(tracks);
        ui::TrackFilterModel filter(&model);
        QAbstractItemModelTester tester(&filter);
        auto shownIDs = [&filter] {
            QList<qint64> ids;
            for (int row = 0; row < filter.rowCount(); ++row)
                ids << filter.index(row, 0).data(ui::TrackTableModel::trackIDRole).toLongLong();
            return ids;
        };
        auto searchedAtOnce = [&](const QString& text) {
            ui::TrackFilterModel direct(&model);
            direct.setSearchText(text);
            QList<qint64> ids;
            for (int row = 0; row < direct.rowCount(); ++row)
                ids << direct.index(row, 0).data(ui::TrackTableModel::trackIDRole).toLongLong();
            return ids;
        };
        for (const QString text : {"harb", "harbor l", "blue", "BLUE", "nothing like it", ""}) {
            filter.requestSearchText(text);
            QTRY_COMPARE(filter.searchText(), text.trimmed());
            QCOMPARE(shownIDs(), searchedAtOnce(text));
        }
        // A text replaced before it is matched: the later one is shown, and stays.
        filter.requestSearchText("song");
        filter.requestSearchText("harbor");
        QTRY_COMPARE(filter.searchText(), QString("harbor"));
        QCOMPARE(shownIDs(), searchedAtOnce("harbor"));
    }

    void windowThroughTheSetupStates() {
        PreparedChooser chooser;
        TempFolder empty, cdbOnly, destination;
        writeFile(cdbOnly / "iPod_Control/iTunes/iTunesCDB",
                  compressDatabase(database({{.id = 1}}, {}).bytes()));
        ui::LumenorRescueApp app(&chooser);
        auto& window = app.window();
        window.show();
        QCOMPARE(window.minimumSize(), QSize(760, 540));
        // A smaller screen opens it smaller, never below its smallest size.
        QCOMPARE(ui::LumenorRescueApp::openingSize(QSize(1920, 1080)), QSize(1040, 660));
        QCOMPARE(ui::LumenorRescueApp::openingSize(QSize(800, 600)), QSize(784, 552));
        QCOMPARE(ui::LumenorRescueApp::openingSize(QSize(640, 480)), QSize(760, 540));
        QCOMPARE(window.size(), QSize(1040, 660));
        QCOMPARE(window.windowTitle(),
                 QString("Lumenor Rescue \u2014 Copy music and video off an iPod"));
        auto* setup = find(&window, "setupLayout");
        auto* status = find(&window, "setupStatus");
        auto* tiles = find<QComboBox>(setup, "modelChooser");
        auto* read = find<QPushButton>(setup, "readCatalog");
        // Start: no status line, model list and "Read Catalog" disabled, no toolbar action.
        QVERIFY(shown(setup));
        QVERIFY(!shown(status));
        QVERIFY(!tiles->isEnabled());
        QVERIFY(!read->isEnabled());
        QVERIFY(!app.home().rescueAction()->isVisible());
        screenshot(&window, "setup");

        // Destination only.
        chooser.answers = {destination.path()};
        app.session().chooseDestination();
        QVERIFY(shown(status));
        QCOMPARE(text(status),
                 QString("Destination selected. Choose the iPod volume to continue."));
        QVERIFY(!tiles->isEnabled());

        // No database: said under the folder chosen, in the warning colour; tiles enabled, read
        // disabled.
        chooser.answers = {empty.path()};
        app.session().chooseIPodVolume();
        auto* setupControls = find(&window, "setupControls");
        auto* problem = find(setupControls, "volumeProblem");
        QTRY_COMPARE(text(problem), QString("That folder has no iPod database. Choose the iPod's "
                                            "volume: a connected iPod appears as a "
                                            "mounted volume, usually under /media or /run/media."));
        QVERIFY(shown(problem) && !shown(status));
        QCOMPARE(problem->palette().color(QPalette::WindowText), ui::style::error());
        QVERIFY(problem->mapTo(&window, QPoint(0, 0)).y() <
                find(setupControls, "modelChooser")->mapTo(&window, QPoint(0, 0)).y());
        QVERIFY(tiles->isEnabled());
        QVERIFY(!read->isEnabled());

        // Model needed.
        chooser.answers = {cdbOnly.path()};
        app.session().chooseIPodVolume();
        QTRY_COMPARE(text(status), QString("Choose the iPod model. ") +
                                       QString(RescueSession::kModelsShareDatabases));
        QVERIFY(!shown(problem));
        QCOMPARE(status->palette().color(QPalette::WindowText), ui::style::secondary());
        QCOMPARE(tiles->currentIndex(), -1);

        // The model list: grouped by family, every model once under its full name, unverified
        // ones marked, headings not choosable, nothing cut short when open.
        QStringList listed;
        QStringList headings;
        const QFontMetrics metrics(tiles->view()->font());
        for (int row = 0; row < tiles->count(); ++row) {
            const auto id = tiles->itemData(row, ui::ModelChooser::profileIDRole).toString();
            if (id.isEmpty()) {
                headings << tiles->itemText(row);
                QVERIFY(
                    !(tiles->model()->flags(tiles->model()->index(row, 0)) & Qt::ItemIsEnabled));
                continue;
            }
            listed << id;
            const auto profile = *DeviceProfile::supportedProfile(id.toStdString());
            QCOMPARE(tiles->itemText(row), QString::fromStdString(profile.displayName) +
                                               (profile.isHardwareVerified ? "" : " *"));
            QVERIFY(tiles->view()->minimumWidth() >=
                    metrics.horizontalAdvance(tiles->itemText(row)) + tiles->iconSize().width());
        }
        QCOMPARE(headings,
                 (QStringList{"iPod", "iPod classic", "iPod mini", "iPod nano", "iPod shuffle"}));
        QCOMPARE(listed.size(), static_cast<qsizetype>(DeviceProfile::supported().size()));
        QCOMPARE(tiles->itemText(
                     tiles->findData("apple.ipod-a1059", ui::ModelChooser::profileIDRole) - 1),
                 QString("iPod (3rd generation) *"));  // by generation within the family
        // Choosing from the list (keyboard or mouse) selects the model; the list shows it.
        tiles->setFocus();
        QTest::keyClick(tiles, Qt::Key_Down);
        QCOMPARE(app.session().profileID(), std::optional<std::string>("apple.ipod-1g"));
        app.session().selectProfile("apple.ipod-photo");
        QCOMPARE(tiles->currentText(), QString("iPod photo (4th generation) *"));
    }

    void readingFailingAndLoading() {
        PreparedChooser chooser;
        TempFolder damaged, good, destination;
        writeFile(damaged / "iPod_Control/iTunes/iTunesDB", Bytes(10, 0));
        sample::writeSampleIPod(good.path(), {});
        // While held, a read waits until the test has looked at the reading state.
        std::mutex gate;
        std::condition_variable changed;
        bool held = true;
        auto hold = [&](bool on) {
            {
                const std::lock_guard lock(gate);
                held = on;
            }
            changed.notify_all();
        };
        ui::LumenorRescueApp app(&chooser, [&](const std::filesystem::path& root,
                                               const DeviceProfile& p, CatalogReadMode mode) {
            {
                std::unique_lock lock(gate);
                changed.wait(lock, [&] { return !held; });
            }
            return IPodDeviceCatalogReadOperation::readBestAvailableCatalog(root, p, mode);
        });
        struct LetGo {
            std::function<void(bool)> hold;
            ~LetGo() { hold(false); }
        } letGoAtEnd{hold};
        auto& window = app.window();
        window.show();
        auto& session = app.session();
        session.selectProfile(kClassic);
        chooser.answers = {damaged.path()};
        session.chooseIPodVolume();
        // Reading, first read: the indicator replaces the status line; tiles and read disabled.
        auto* setup = find(&window, "setupLayout");
        QVERIFY(shown(find(&window, "setupReading")));
        QVERIFY(!shown(find(&window, "setupStatus")));
        QVERIFY(!find(setup, "modelChooser")->isEnabled());
        QVERIFY(!find(setup, "readCatalog")->isEnabled());
        hold(false);
        QTRY_VERIFY(session.lastReadFailed());
        // Read failed: the error once, in the error colour.
        // The plain sentence first; what exactly went wrong behind Details.
        const QString error =
            "The iPod's database could not be read: it is damaged, or not the kind this model "
            "keeps.";
        QVERIFY(shown(find(setup, "controlsError")));
        QCOMPARE(text(find(setup, "controlsError")), error);
        QVERIFY(!shown(find(setup, "errorDetail")));
        find<QPushButton>(setup, "errorDetailsButton")->click();
        QVERIFY(shown(find(setup, "errorDetail")));
        QCOMPARE(text(find(setup, "errorDetail")),
                 QString("Could not read the device database: File too small for iTunesDB root "
                         "inspection: got 10 bytes, need at least 24."));
        QCOMPARE(find(setup, "controlsError")->palette().color(QPalette::WindowText),
                 ui::style::error());
        int showings = 0;
        for (auto* label : window.findChildren<QLabel*>())
            showings += shown(label) && label->text() == error;
        QCOMPARE(showings, 1);

        chooser.answers = {good.path(), destination.path()};
        session.chooseIPodVolume();
        QTRY_VERIFY(session.catalog().has_value());
        session.chooseDestination();
        auto* browser = find(&window, "browserLayout");
        QVERIFY(shown(browser));
        QCOMPARE(window.windowTitle(), QString("Lumenor Rescue \u2014 Lumenor Sample iPod"));
        QCOMPARE(text(find(browser, "categoryMusicValue")), QString("14"));
        QCOMPARE(text(find(browser, "categoryVideosValue")), QString("6"));
        QCOMPARE(text(find(browser, "categoryPlaylistsValue")), QString("4"));
        QVERIFY(shown(find(browser, "trackView")));
        QVERIFY(app.home().rescueAction()->isVisible());
        QVERIFY(app.home().rescueAction()->isEnabled());
        QVERIFY(shown(find(browser, "deviceCard")));
        QVERIFY(!shown(find(browser, "notHardwareVerified")));  // the classic is verified
        QCOMPARE(text(find(browser, "sidebarStatus")),
                 QString("Read 24 items from Lumenor Sample iPod."));

        // Reading again with the catalog kept: the browser shows the reading panel.
        hold(true);
        session.startCatalogRead();
        QVERIFY(shown(find(browser, "browserReading")));
        QCOMPARE(text(find(browser, "detailLine")), QString("Reading the on-device database."));
        hold(false);
        QTRY_VERIFY(!session.isReadingCatalog());
        QVERIFY(shown(find(browser, "trackList")));

        // Selecting three rows labels and enables the extract button.
        auto* extract = find<QPushButton>(browser, "extract");
        QVERIFY(!extract->isEnabled());
        auto* view = app.home().trackView();
        view->selectRow(0);
        view->selectionModel()->select(view->model()->index(1, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        view->selectionModel()->select(view->model()->index(2, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCOMPARE(session.selectedTrackIDs().size(), 3u);
        QCOMPARE(extract->text(), QString("Extract (3)"));
        QVERIFY(extract->isEnabled());

        // Copying an extract: detail line, progress under the list, controls disabled.
        QString detailWhileCopying;
        bool progressShown = false, extractEnabledWhileCopying = true,
             readEnabledWhileCopying = true;
        // Progress reaches the screen coalesced; the probe brings it up to date at one point.
        auto probe = connect(&session, &RescueSession::copyProgressChanged, this, [&] {
            if (!session.copyProgress() || session.copyProgress()->completed != 1) return;
            app.home().refreshProgress();
            detailWhileCopying = text(find(browser, "detailLine"));
            progressShown = shown(find(browser, "listProgress"));
            extractEnabledWhileCopying = extract->isEnabled();
            readEnabledWhileCopying = find(browser, "readCatalog")->isEnabled();
        });
        QTest::mouseClick(extract, Qt::LeftButton);
        QTRY_VERIFY(session.isPresentingExtractReceipt());
        disconnect(probe);
        QCOMPARE(detailWhileCopying, QString("Copying files into the destination folder."));
        QVERIFY(progressShown);
        QVERIFY(!extractEnabledWhileCopying);
        QVERIFY(!readEnabledWhileCopying);

        // The extract receipt.
        QTRY_VERIFY(app.home().extractReceiptSheet() != nullptr);
        auto* receipt = app.home().extractReceiptSheet();
        QCOMPARE(text(find(receipt, "receiptTitle")), QString("Extract complete"));
        QCOMPARE(text(find(receipt, "receiptSummary")), QString("3 songs rescued"));
        QString opened;
        ui::RescueReceiptView::openFolder = [&opened](const QString& path) { opened = path; };
        QTest::mouseClick(find<QPushButton>(receipt, "showInFiles"), Qt::LeftButton);
        QCOMPARE(opened.toStdString(), destination.path().string());
        QTest::mouseClick(find<QPushButton>(receipt, "done"), Qt::LeftButton);
        QVERIFY(!session.isPresentingExtractReceipt());
        QVERIFY(!session.extractReceipt());
    }

    // A damaged database offers the two ways forward; each read either way says so in a banner.
    void damagedDatabaseWaysForward() {
        PreparedChooser chooser;
        TempFolder volumeTemp, destinationTemp;
        SampleFolder volume{volumeTemp, "IPOD", "/media/demo/IPOD"};
        SampleFolder destination{destinationTemp, "Rescued", "/home/demo/Music/Rescued"};
        // A sector of the database zeroed; the media files are real, tagged files.
        sample::writeSampleIPod(volume.path(), {.damage = sample::Damage::zeroedSector});
        const auto database = volume / "iPod_Control/iTunes/iTunesDB";
        ui::LumenorRescueApp app(&chooser);
        auto& window = app.window();
        window.show();
        auto& session = app.session();
        session.useDestination(destination.path());
        session.selectProfile(kClassic);
        chooser.answers = {volume.path()};
        session.chooseIPodVolume();
        QTRY_VERIFY(session.lastReadFailed());
        auto* setup = find(&window, "setupLayout");
        QVERIFY(shown(find(setup, "readRecovery")));
        QVERIFY(text(find(setup, "readRecoveryText")).startsWith("The iPod's database is damaged"));
        QVERIFY(shown(find(setup, "readDamaged")));
        QVERIFY(shown(find(setup, "readFromFiles")));
        // Below the fold at the default size: the window scrolls them into view.
        auto* viewport = qobject_cast<QScrollArea*>(setup)->viewport();
        auto* lastWay = find(setup, "readFromFiles");
        QTRY_VERIFY(
            viewport->rect().contains(lastWay->mapTo(viewport, QPoint(0, lastWay->height() - 1))));
        screenshot(&window, "damaged");

        QTest::mouseClick(find<QPushButton>(setup, "readDamaged"), Qt::LeftButton);
        QTRY_VERIFY(session.catalog().has_value());
        const auto read = static_cast<qint64>(session.catalog()->tracks.size());
        QVERIFY(read > 0 && read < 24);
        auto* browser = find(&window, "browserLayout");
        QVERIFY(shown(find(browser, "catalogNotice")));
        QCOMPARE(
            text(find(browser, "catalogNotice")),
            QString("The iPod's database is damaged: %1 of 24 tracks could be read.").arg(read));
        QVERIFY(!shown(find(browser, "readRecovery")));
        QVERIFY(app.home().rescueAction()->isEnabled());
        // The receipt of a rescue after the damaged read says what the database lost.
        app.home().rescueAction()->trigger();
        QTRY_VERIFY(app.home().reviewSheet() != nullptr);
        QTest::mouseClick(find<QPushButton>(app.home().reviewSheet(), "rescue"), Qt::LeftButton);
        QTRY_VERIFY(session.wholeDeviceRescueResult().has_value());
        QVERIFY2(
            text(find(app.home().reviewSheet(), "receiptDetail"))
                .contains(QString("%1 tracks were lost with the damaged database").arg(24 - read)),
            qPrintable(text(find(app.home().reviewSheet(), "receiptDetail"))));
        session.setPresentingRescueReview(false);

        // The database gone altogether: only the files' own tags are offered.
        std::filesystem::remove(database);
        chooser.answers = {volume.path()};
        session.chooseIPodVolume();
        QTRY_VERIFY(shown(find(setup, "readRecovery")));
        QVERIFY(!shown(find(setup, "readDamaged")));
        QVERIFY(text(find(setup, "readRecoveryText")).startsWith("The iPod's database is gone"));
        QTest::mouseClick(find<QPushButton>(setup, "readFromFiles"), Qt::LeftButton);
        QTRY_VERIFY(session.catalog().has_value());
        QCOMPARE(session.catalogReadMode(), CatalogReadMode::fromFiles);
        const auto files = static_cast<qint64>(session.catalog()->tracks.size());
        QVERIFY(files > 0);
        QCOMPARE(text(find(browser, "catalogNotice")),
                 QString("Read from the files' own tags: %1 files.").arg(files));
        screenshot(&window, "from-files");
        // Another volume goes back to the plain read, without a banner.
        TempFolder healthy;
        sample::writeSampleIPod(healthy.path(), {});
        chooser.answers = {healthy.path()};
        session.chooseIPodVolume();
        session.selectProfile(kClassic);  // the volume without a database left no model chosen
        QTRY_VERIFY2(session.catalog() && session.catalog()->tracks.size() == 24u,
                     session.statusText().c_str());
        QCOMPARE(session.catalogReadMode(), CatalogReadMode::strict);
        QVERIFY(!shown(find(browser, "catalogNotice")));
    }

    void reviewRescueAndFailure() {
        PreparedChooser chooser;
        TempFolder volumeTemp, destinationTemp, blockerFolder;
        SampleFolder volume{volumeTemp, "IPOD", "/media/demo/IPOD"};
        SampleFolder destination{destinationTemp, "Rescued", "/home/demo/Music/Rescued"};
        sample::writeSampleIPod(volume.path(), {});
        ui::LumenorRescueApp app(&chooser);
        auto& window = app.window();
        window.show();
        auto& session = app.session();
        chooser.answers = {volume.path(), destination.path()};
        session.selectProfile(kClassic);
        session.chooseIPodVolume();
        QTRY_VERIFY(session.catalog().has_value());
        session.chooseDestination();
        app.home().rescueAction()->trigger();
        QVERIFY(session.isPresentingRescueReview());
        QTRY_VERIFY(app.home().reviewSheet() != nullptr);
        auto* sheet = app.home().reviewSheet();
        // The sheet opens on its first control, which a screen reader can name.
        sheet->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        QTRY_VERIFY(QApplication::focusWidget() != nullptr &&
                    QApplication::focusWidget()->window() == sheet);
        const auto* first = QApplication::focusWidget();
        QVERIFY2(sheet->isAncestorOf(first) && qobject_cast<const QScrollArea*>(first) == nullptr,
                 first->metaObject()->className());
        const auto* button = qobject_cast<const QAbstractButton*>(first);
        QVERIFY2(!first->accessibleName().isEmpty() || (button && !button->text().isEmpty()),
                 qPrintable(first->objectName()));
        QCOMPARE(text(find(sheet, "reviewCounts")), QString("24 items, 4 playlists"));
        QCOMPARE(text(find(sheet, "reviewModel")),
                 QString("iPod classic (7th generation) \u2014 A1238"));
        QVERIFY(shown(find(sheet, "deviceRow")));
        QVERIFY(!shown(find(sheet, "reviewProgress")));

        // While the rescue runs: progress shown, Rescue disabled, Close turned into Cancel.
        bool buttonsDisabled = false, progressShown = false, grownOnScreen = false;
        int grownHeight = 0;
        QString label;
        // Progress reaches the screen coalesced; the probe brings it up to date at one point.
        auto probe = connect(&session, &RescueSession::copyProgressChanged, this, [&] {
            if (!session.copyProgress() || session.copyProgress()->completed != 2 ||
                session.copyProgress()->phase == RescueCopyPhase::writingPlaylists ||
                !label.isEmpty()) {
                return;
            }
            sheet->refreshProgress();
            grownHeight = sheet->height();
            grownOnScreen = sheet->screen()->availableGeometry().contains(sheet->frameGeometry());
            buttonsDisabled = find<QPushButton>(sheet, "close")->text() == "Cancel" &&
                              !find(sheet, "rescue")->isEnabled();
            progressShown = shown(find(sheet, "reviewProgress"));
            label = text(find(sheet, "reviewProgressLabel"));
            QTest::keyClick(sheet, Qt::Key_Return);
            screenshot(sheet, "review-copying");
        });
        // Placed at the screen's bottom, the sheet that grows for the progress stays on the
        // screen, its buttons with it.
        const auto area = sheet->screen()->availableGeometry();
        sheet->move(sheet->x(), area.bottom() + 1 - sheet->frameGeometry().height());
        const int reviewHeight = sheet->height();
        QTest::mouseClick(find<QPushButton>(sheet, "rescue"), Qt::LeftButton);
        QTRY_VERIFY(session.wholeDeviceRescueResult().has_value());
        disconnect(probe);
        QVERIFY2(grownHeight > reviewHeight, qPrintable(QString::number(grownHeight)));
        QVERIFY(grownOnScreen);
        QVERIFY(buttonsDisabled);
        QVERIFY(progressShown);
        QVERIFY(label.startsWith("Copying \u00B7 2 of 24 \u00B7 "));
        QVERIFY(session.isPresentingRescueReview());  // Return did not close it

        // The receipt replaces the review.
        QCOMPARE(text(find(sheet, "receiptTitle")), QString("Rescue complete"));
        QCOMPARE(text(find(sheet, "receiptSummary")),
                 QString("12 songs, 6 videos, 2 audiobooks and 2 podcast episodes rescued"));
        QCOMPARE(text(find(sheet, "receiptDetail")),
                 QString("2 missing on device \u00B7 4 playlists written"));
        // Which ones: title, artist and where the database says the file is.
        QCOMPARE(text(find(sheet, "missingHeading")),
                 QString("2 items were missing on the device"));
        auto* missing = find<QListWidget>(sheet, "missingList");
        QCOMPARE(missing->count(), 2);
        for (const auto& item :
             session.wholeDeviceRescueResult()->itemsWith(lumenor::RescueItemOutcome::missing)) {
            const auto& track =
                *std::find_if(session.catalog()->tracks.begin(), session.catalog()->tracks.end(),
                              [&](const auto& t) { return t.itunesTrackID == item.itunesTrackID; });
            const auto line = QString::fromStdString(*track.title) + " \u2014 " +
                              QString::fromStdString(*track.artist) + " (" +
                              QString::fromStdString(*track.normalizedRelativePath) + ")";
            QVERIFY2(!missing->findItems(line, Qt::MatchExactly).isEmpty(), qPrintable(line));
        }
        screenshot(sheet, "receipt");
        QTest::mouseClick(find<QPushButton>(sheet, "done"), Qt::LeftButton);
        QVERIFY(!session.isPresentingRescueReview());
        QVERIFY(!session.wholeDeviceRescueResult());

        // A failed rescue returns to the review with its error in red.
        const auto blocker = blockerFolder / "file";
        writeFile(blocker, Bytes{'x'});
        session.useDestination(blocker);
        app.home().rescueAction()->trigger();
        QTRY_VERIFY(app.home().reviewSheet() != nullptr);
        sheet = app.home().reviewSheet();
        QTest::mouseClick(find<QPushButton>(sheet, "rescue"), Qt::LeftButton);
        QTRY_VERIFY(session.lastReadFailed());
        QVERIFY(shown(find(sheet, "reviewError")));
        QVERIFY(text(find(sheet, "reviewError")).startsWith("Could not create the folder"));
        QTest::mouseClick(find<QPushButton>(sheet, "close"), Qt::LeftButton);
        QVERIFY(!session.isPresentingRescueReview());
        // Copy failed, sheet closed: the error under the list, sidebar status hidden.
        auto* browser = find(&window, "browserLayout");
        QVERIFY(shown(find(browser, "listError")));
        QVERIFY(!shown(find(browser, "sidebarStatus")));
    }

    void aDiskImageOpensWithTheRescueMapBesideIt() {
        PreparedChooser chooser;
        TempFolder work, destination;
        sample::writeSampleIPod(work / "volume", {.tracks = 6, .sysInfoOrderNumber = "A147"});
        // ddrescue's habit: ipod.img with ipod.map beside it; one track never read.
        std::string track;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(work / "volume/iPod_Control/Music")) {
            if (entry.is_regular_file() && entry.file_size() > 2048 &&
                (track.empty() || entry.path().string() < track)) {
                track = entry.path().string();
            }
        }
        QVERIFY(!track.empty());
        const auto relative =
            std::filesystem::path(track).lexically_relative(work / "volume").generic_string();
        sample::writeDiskImage(work / "volume", work / "ipod.img",
                               {.unreadFiles = {relative}, .map = work / "ipod.map"});
        ui::LumenorRescueApp app(&chooser);
        app.window().show();
        auto& session = app.session();
        QString offered;
        const auto asking = ui::LumenorRescueApp::confirmMap;
        const auto restore = qScopeGuard([&asking] { ui::LumenorRescueApp::confirmMap = asking; });
        ui::LumenorRescueApp::confirmMap = [&offered](QWidget*, const QString& name) {
            offered = name;
            return true;
        };
        chooser.answers = {work / "ipod.img", destination.path()};
        app.window().findChild<QAction*>("menuOpenDiskImage")->trigger();
        QVERIFY(chooser.requests.back().file);
        QCOMPARE(offered, QString("ipod.map"));
        QTRY_VERIFY(session.catalog().has_value());
        QCOMPARE(session.catalog()->tracks.size(), std::size_t{6});
        QVERIFY(session.detectionText().starts_with(
            "Read from a disk image (FAT32, MBR partition map, with its rescue map)."));

        // The track the map never read is unreadable, the others are copied.
        session.chooseDestination();
        app.home().rescueAction()->trigger();
        QTRY_VERIFY(app.home().reviewSheet() != nullptr);
        auto* sheet = app.home().reviewSheet();
        QTest::mouseClick(find<QPushButton>(sheet, "rescue"), Qt::LeftButton);
        QTRY_VERIFY(session.wholeDeviceRescueResult().has_value());
        const auto& result = *session.wholeDeviceRescueResult();
        QCOMPARE(result.unreadableItems.size(), std::size_t{1});
        QCOMPARE(result.unreadableItems.front().sourceRelativePath, relative);
        QCOMPARE(result.unreadableItems.front().bytesNeverRead, std::optional<std::int64_t>(1024));
        QVERIFY(
            find<QListWidget>(sheet, "unreadableList")->item(0)->text().contains("1024 of its"));
        // An image needs no imaging.
        QVERIFY(sheet->findChild<QWidget*>("imagingCommand") == nullptr);
    }

    void unreadableItemsTryAgainAndCancel() {
        PreparedChooser chooser;
        TempFolder volume, destination;
        sample::writeSampleIPod(volume.path(), {});
        ui::LumenorRescueApp app(&chooser);
        app.window().show();
        auto& session = app.session();
        chooser.answers = {volume.path(), destination.path()};
        session.selectProfile(kClassic);
        session.chooseIPodVolume();
        QTRY_VERIFY(session.catalog().has_value());
        session.chooseDestination();
        // One track's file is not a regular file: it cannot be read.
        const auto& bad = session.catalog()->tracks.front();
        const auto badFile = volume.path() / *bad.normalizedRelativePath;
        std::filesystem::remove(badFile);
        QVERIFY(::mkfifo(badFile.c_str(), 0644) == 0);

        app.home().rescueAction()->trigger();
        QTRY_VERIFY(app.home().reviewSheet() != nullptr);
        auto* sheet = app.home().reviewSheet();
        QTest::mouseClick(find<QPushButton>(sheet, "rescue"), Qt::LeftButton);
        QTRY_VERIFY(session.wholeDeviceRescueResult().has_value());
        QCOMPARE(text(find(sheet, "receiptTitle")), QString("Rescue complete"));
        QCOMPARE(text(find(sheet, "unreadableHeading")), QString("1 item could not be read"));
        auto* list = find<QListWidget>(sheet, "unreadableList");
        QCOMPARE(list->count(), 1);
        const auto line = QString::fromStdString(*bad.title) + " \u2014 " +
                          QString::fromStdString(*bad.artist) + ": not a regular file";
        QCOMPARE(list->item(0)->text(), line);
        QTest::mouseClick(find<QPushButton>(sheet, "copyList"), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), line + "\n");
        // A folder that is no iPod's mounted disk gets no command to image it.
        QVERIFY(sheet->findChild<QWidget*>("imagingCommand") == nullptr);

        // The file reads again: Try Again copies it, and only it.
        std::filesystem::remove(badFile);
        writeFile(badFile, Bytes{'o', 'k'});
        QTest::mouseClick(find<QPushButton>(sheet, "tryAgain"), Qt::LeftButton);
        QTRY_VERIFY(session.wholeDeviceRescueResult().has_value() && !session.isCopying());
        QCOMPARE(session.wholeDeviceRescueResult()->copiedCount, 1);
        QCOMPARE(session.wholeDeviceRescueResult()->alreadyPresentCount, 0);
        QVERIFY(sheet->findChild<QWidget*>("unreadableHeading") == nullptr);
        QTest::mouseClick(find<QPushButton>(sheet, "done"), Qt::LeftButton);

        // Cancel while copying: the receipt says the rescue stopped, and why. The copy is held at
        // its first file until Cancel is pressed, so that it cannot finish first.
        std::filesystem::remove_all(destination.path() / "Music");
        HeldSource held;
        session.setCopySource(&held);
        app.home().rescueAction()->trigger();
        QTRY_VERIFY(app.home().reviewSheet() != nullptr);
        sheet = app.home().reviewSheet();
        QTest::mouseClick(find<QPushButton>(sheet, "rescue"), Qt::LeftButton);
        QCOMPARE(find<QPushButton>(sheet, "close")->text(), QString("Cancel"));
        held.waitUntilHolding();
        QTest::mouseClick(find<QPushButton>(sheet, "close"), Qt::LeftButton);
        // While the device still holds the read, the sheet says it is stopping.
        QTRY_COMPARE(text(find(sheet, "reviewProgressLabel")), QString("Stopping\u2026"));
        QVERIFY(shown(find(sheet, "reviewProgressLabel")));
        QVERIFY(!find<QPushButton>(sheet, "close")->isEnabled());
        held.release();
        QTRY_VERIFY(session.wholeDeviceRescueResult().has_value());
        session.setCopySource(nullptr);
        QCOMPARE(text(find(sheet, "receiptTitle")), QString("Rescue stopped"));
        // The user's own stop is said plainly, in ordinary text, with nothing behind Details.
        auto* reason = find(sheet, "receiptStopReason");
        QCOMPARE(text(reason), QString("You stopped the copy. What was copied before is kept."));
        QCOMPARE(reason->palette().color(QPalette::WindowText),
                 QApplication::palette().color(QPalette::WindowText));
        QVERIFY(sheet->findChild<QWidget*>("receiptStopDetailsButton") == nullptr);
        QVERIFY(session.isPresentingRescueReview());
    }

    // The list of connected iPods is made again as volumes come and go; the keyboard's place in
    // it stays on the iPod it was on, and moves to a neighbour when that iPod goes.
    void theFocusedIPodKeepsTheFocusAsVolumesComeAndGo() {
        TempFolder first, second;
        sample::writeSampleIPod(first.path(), {});
        sample::writeSampleIPod(second.path(), {});
        const auto mounts = std::filesystem::path("/run/media") / first.path().filename();
        const auto firstPoint = mounts / "FIRST", secondPoint = mounts / "SECOND";
        std::error_code made;
        std::filesystem::create_directories(firstPoint, made);
        std::filesystem::create_directories(secondPoint, made);
        if (made) QSKIP("no folder can be made under /run/media here");
        const RemovedAtEnd removeFolder{mounts};
        if (::mount(first.path().c_str(), firstPoint.c_str(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("mounting is not permitted here, so no volume can be made to appear");
        UnmountedAtEnd unmountFirst{firstPoint};

        PreparedChooser chooser;
        ui::LumenorRescueApp app(&chooser);
        app.window().show();
        app.window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&app.window()));
        // No model is chosen yet: nothing is said of one being unverified.
        QVERIFY(!app.session().profileID());
        QVERIFY(!shown(find(&app.window(), "learnMore")));
        auto* setupPage = find(&app.window(), "setupLayout");
        auto buttonFor = [&](const std::filesystem::path& point) -> QPushButton* {
            for (auto* button : setupPage->findChildren<QPushButton*>("mountedIPod")) {
                if (button->toolTip() == QString::fromStdString(point.string())) return button;
            }
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(buttonFor(firstPoint) != nullptr, 60000);
        buttonFor(firstPoint)->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(buttonFor(firstPoint)->hasFocus());

        if (::mount(second.path().c_str(), secondPoint.c_str(), nullptr, MS_BIND, nullptr) != 0)
            QFAIL("the second volume could not be mounted");
        UnmountedAtEnd unmountSecond{secondPoint};
        QTRY_VERIFY_WITH_TIMEOUT(buttonFor(secondPoint) != nullptr, 60000);
        QVERIFY(buttonFor(firstPoint) != nullptr && buttonFor(firstPoint)->hasFocus());
        // On a 1280 × 800 screen (less a frame and a panel) both are in view without scrolling.
        app.window().resize(1280 - 16, 800 - 48 - 32);
        auto* setup = find<QScrollArea>(&app.window(), "setupLayout");
        auto inView = [setup](QWidget* widget) {
            if (widget == nullptr) return false;
            const QRect at(widget->mapTo(setup->viewport(), QPoint(0, 0)), widget->size());
            return widget->isVisible() && setup->viewport()->rect().contains(at);
        };
        QTRY_VERIFY(inView(buttonFor(firstPoint)) && inView(buttonFor(secondPoint)));
        QCOMPARE(setup->verticalScrollBar()->value(), 0);

        QCOMPARE(::umount2(secondPoint.c_str(), MNT_DETACH), 0);
        unmountSecond.done = true;
        QTRY_VERIFY_WITH_TIMEOUT(buttonFor(secondPoint) == nullptr, 60000);
        QVERIFY(buttonFor(firstPoint) != nullptr && buttonFor(firstPoint)->hasFocus());

        QCOMPARE(::umount2(firstPoint.c_str(), MNT_DETACH), 0);
        unmountFirst.done = true;
        QTRY_VERIFY_WITH_TIMEOUT(buttonFor(firstPoint) == nullptr, 60000);
        auto* focused = QApplication::focusWidget();
        QVERIFY(focused != nullptr);
        QVERIFY2(focused->objectName() == "mountedIPod" || focused->objectName() == "volumeButton",
                 qPrintable(focused->objectName()));
    }

    void mountedIPodsAreListedAndChosenWithTheirModel() {
        // A sample iPod made visible as a mounted volume through a bind mount, where the desktop
        // mounts volumes (the window looks nowhere else).
        TempFolder volume;
        sample::writeSampleIPod(volume.path(), {.serialNumber = "8K1234Y5N"});
        const auto mounts = std::filesystem::path("/run/media") / volume.path().filename();
        const auto point = mounts / "IPOD";
        std::error_code made;
        std::filesystem::create_directories(point, made);
        if (made) QSKIP("no folder can be made under /run/media here");
        const RemovedAtEnd removeFolder{mounts};

        PreparedChooser chooser;
        ui::LumenorRescueApp app(&chooser);
        app.window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&app.window()));
        auto* read = find(find(&app.window(), "setupLayout"), "readCatalog");
        auto* volumeButton = find(find(&app.window(), "setupLayout"), "volumeButton");
        // On a busy machine the window's first layout may still be pending when it is exposed:
        // the places are taken once the controls stay put from one look to the next.
        QPoint readAt, volumeAt;
        QTRY_VERIFY([&] {
            const auto r = read->mapTo(&app.window(), QPoint(0, 0));
            const auto v = volumeButton->mapTo(&app.window(), QPoint(0, 0));
            const bool settled = r == readAt && v == volumeAt;
            readAt = r;
            volumeAt = v;
            return settled;
        }());
        if (::mount(volume.path().c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            QSKIP("mounting is not permitted here, so no volume can be made to appear");
        }
        const UnmountedAtEnd unmount{point};
        auto& session = app.session();
        QPushButton* button = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (auto* candidate : app.window().findChildren<QPushButton*>("mountedIPod")) {
                    if (candidate->toolTip() == QString::fromStdString(point.string()))
                        button = candidate;
                }
                return button != nullptr;
            }(),
            60000);  // the kernel's notice of the mount comes at once; a loaded machine may be slow
        QCOMPARE(button->text(), QString("IPOD"));
        // The list that appeared, once laid out, moved no control.
        auto* listed = find(find(&app.window(), "setupLayout"), "mountedIPod");
        QTRY_VERIFY(listed->isVisible() && listed->geometry().height() > 0);
        // Another run's iPod listed too (two test runs side by side both mount under /run/media)
        // makes another list; the places are compared when this iPod is the only one.
        if (app.window().findChildren<QPushButton*>("mountedIPod").size() == 1) {
            QCOMPARE(read->mapTo(&app.window(), QPoint(0, 0)), readAt);
            QCOMPARE(volumeButton->mapTo(&app.window(), QPoint(0, 0)), volumeAt);
        }
        QCOMPARE(
            qobject_cast<QCommandLinkButton*>(button)->description(),
            QString(
                "iPod classic (7th generation) \u2014 A1238 \u00B7 recognised as iPod classic 6th "
                "generation (2007), 80 GB"));
        // It shows when it has the focus.
        app.window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&app.window()));
        QPointer<QPushButton> kept = button;
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasFocus());
        const auto withFocus = button->grab().toImage();
        volumeButton->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(volumeButton->hasFocus());
        // Unless the list was remade meanwhile, as another volume came or went.
        if (kept != nullptr) QVERIFY(button->grab().toImage() != withFocus);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(session.ipodVolume(), std::optional(point));
        QTRY_VERIFY(session.catalog().has_value());
        QCOMPARE(session.profileID(), std::optional<std::string>(kClassic));
        QCOMPARE(
            text(find(&app.window(), "detectionEvidence")),
            QString(
                "Recognised from its serial number as iPod classic 6th generation (2007), 80 GB"));
        // Recognised, and a verified model: the notes for a choice by hand and for unverified
        // models do not show.
        QVERIFY(!shown(find(&app.window(), "modelChoiceNote")));
        QVERIFY(!shown(find(&app.window(), "learnMore")));

        // Choosing a folder inside the volume chooses the volume.
        session.useIPodVolume(point / "iPod_Control" / "iTunes");
        QTRY_VERIFY(session.catalog().has_value());
        QCOMPARE(session.ipodVolume(), std::optional(point));
    }

    void everyModelHasItsPicture() {
        PreparedChooser chooser;
        ui::LumenorRescueApp app(&chooser);  // the application's images are registered
        for (const auto& profile : DeviceProfile::supported()) {
            const auto picture = ui::style::image(QString::fromStdString(profile.picture), 28, 28);
            QVERIFY2(!picture.isNull(), profile.id.c_str());
        }
    }

    void menuBarActions() {
        PreparedChooser chooser;
        TempFolder volume, destination;
        sample::writeSampleIPod(volume.path(), {});
        ui::LumenorRescueApp app(&chooser);
        app.window().show();
        auto action = [&](const char* name) {
            auto* found = app.window().findChild<QAction*>(name);
            if (found == nullptr) qFatal("no action named %s", name);
            return found;
        };
        chooser.answers = {volume.path(), destination.path()};
        action("menuChooseIPod")->trigger();
        QCOMPARE(app.session().ipodVolume(), std::optional(volume.path()));
        action("menuChooseDestination")->trigger();
        QCOMPARE(app.session().destinationFolder(), std::optional(destination.path()));
        QTRY_VERIFY(!app.session().isReadingCatalog());
        // About names the version, the license and what each library it uses is licensed under.
        const auto about = ui::aboutText();
        QVERIFY(about.contains("Lumenor Rescue " LUMENOR_VERSION));
        QVERIFY(about.contains("GPL-3.0-or-later"));
        for (const auto* library :
             {"Qt ", "ICU", "SQLite", "TagLib", "zlib", "libjpeg-turbo", "The Sleuth Kit"}) {
            QVERIFY2(about.contains("<li>" + QString::fromLatin1(library)), library);
        }
        QCOMPARE(action("menuQuit")->shortcut().toString(), QString("Ctrl+Q"));
        action("menuQuit")->trigger();
        QVERIFY(!app.window().isVisible());
    }

    // A choice or a destination is written as soon as it changes: a window killed outright
    // (never quit, never saved) loses none of it.
    void settingsAreWrittenAsTheyChange() {
        TempFolder destination, config;
        const auto file = QString::fromStdString((config / "settings.ini").string());
        QSettings settings(file, QSettings::IniFormat);
        PreparedChooser chooser;
        ui::LumenorRescueApp app(&chooser);
        app.restoreSettings(settings);
        app.keepSettingsIn(settings);
        app.session().setSavePhotos(false);
        app.session().setSaveHistory(true);
        app.session().useDestination(destination.path());
        const QSettings written(file, QSettings::IniFormat);
        QCOMPARE(written.value("rescue/savePhotos", true).toBool(), false);
        QCOMPARE(written.value("rescue/saveHistory", false).toBool(), true);
        QCOMPARE(written.value("destination").toString(),
                 QString::fromStdString(destination.path().string()));
    }

    void settingsAndDroppedFolders() {
        TempFolder volume, destination, config;
        sample::writeSampleIPod(volume.path(), {});
        QSettings settings(QString::fromStdString((config / "settings.ini").string()),
                           QSettings::IniFormat);
        {
            PreparedChooser chooser;
            ui::LumenorRescueApp app(&chooser);
            app.window().resize(1111, 777);
            app.session().useDestination(destination.path());
            app.home().trackView()->setColumnWidth(1, 211);
            app.home().trackView()->sortByColumn(3, Qt::DescendingOrder);
            app.saveSettings(settings);
        }
        PreparedChooser chooser;
        ui::LumenorRescueApp app(&chooser);
        app.restoreSettings(settings);
        QCOMPARE(app.window().size(), QSize(1111, 777));
        QCOMPARE(app.home().trackView()->columnWidth(1), 211);
        QCOMPARE(app.home().trackView()->horizontalHeader()->sortIndicatorSection(), 3);
        QCOMPARE(app.home().trackView()->horizontalHeader()->sortIndicatorOrder(),
                 Qt::DescendingOrder);
        QCOMPARE(app.session().destinationFolder(), std::optional(destination.path()));

        // A folder of the iPod dropped onto the window chooses its volume.
        app.window().show();
        QMimeData data;
        data.setUrls(
            {QUrl::fromLocalFile(QString::fromStdString((volume / "iPod_Control").string()))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&app.window(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&app.window(), &drop);
        QTRY_VERIFY(!app.session().isReadingCatalog());
        QCOMPARE(app.session().ipodVolume(), std::optional(volume.path()));
    }

    // Each iPod keeps the destination last used with it, across runs; another iPod does not
    // take it over. The folder panels open where volumes are mounted and in the Music folder.
    void eachIPodKeepsItsDestination() {
        TempFolder first, second, forFirst, forSecond, config;
        sample::writeSampleIPod(first.path(), {.serialNumber = "8K1234Y5N"});
        sample::writeSampleIPod(second.path(), {.serialNumber = "8K9999Y5N"});
        QSettings settings(QString::fromStdString((config / "settings.ini").string()),
                           QSettings::IniFormat);
        {
            PreparedChooser chooser;
            ui::LumenorRescueApp app(&chooser);
            auto& session = app.session();
            chooser.answers = {first.path(), forFirst.path(), second.path(), forSecond.path(),
                               first.path()};
            session.chooseIPodVolume();
            QTRY_VERIFY(session.volumeIdentity().has_value());
            QCOMPARE(*session.volumeIdentity(), std::string("serial:8K1234Y5N"));
            session.chooseDestination();
            session.chooseIPodVolume();
            QTRY_VERIFY(session.volumeIdentity() == std::optional<std::string>("serial:8K9999Y5N"));
            session.chooseDestination();
            session.chooseIPodVolume();
            QTRY_VERIFY(session.volumeIdentity() == std::optional<std::string>("serial:8K1234Y5N"));
            QTRY_COMPARE(session.destinationFolder(), std::optional(forFirst.path()));
            QTRY_VERIFY(!session.isReadingCatalog());
            // Where the panels opened.
            QCOMPARE(chooser.requests.at(0).startIn, RescueSession::desktopMountFolder());
            QCOMPARE(chooser.requests.at(1).startIn, RescueSession::musicFolder());
            QCOMPARE(chooser.requests.at(3).startIn, std::optional(forFirst.path()));
            app.saveSettings(settings);
        }
        PreparedChooser chooser;
        ui::LumenorRescueApp app(&chooser);
        app.restoreSettings(settings);
        app.session().useIPodVolume(second.path());
        QTRY_COMPARE(app.session().destinationFolder(), std::optional(forSecond.path()));
        QTRY_VERIFY(!app.session().isReadingCatalog());
    }

    void emptyCatalogAndNamelessDevice() {
        PreparedChooser chooser;
        TempFolder volume;
        writeFile(volume / "iPod_Control/iTunes/iTunesDB",
                  database({}, {{.master = true}}).bytes());
        ui::LumenorRescueApp app(&chooser);
        app.window().show();
        chooser.answers = {volume.path()};
        app.session().selectProfile("apple.ipod-photo");
        app.session().chooseIPodVolume();
        QTRY_VERIFY(app.session().catalog().has_value());
        auto* browser = find(&app.window(), "browserLayout");
        QVERIFY(shown(find(browser, "noItems")));
        QCOMPARE(text(find(browser, "categoryMusicValue")), QString("0"));
        QVERIFY(app.home().rescueAction()->isVisible());
        QCOMPARE(app.window().windowTitle(),
                 QString("Lumenor Rescue \u2014 Copy music and video off an iPod"));
        QVERIFY(shown(find(browser, "notHardwareVerified")));
    }

    void browserSearchSortMenuAndKeyboard() {
        SampleWindow sample;
        auto& app = sample.app;
        const auto& written = sample.written;
        auto& window = app.window();
        auto& session = app.session();
        QTRY_VERIFY(sample.loaded());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* browser = app.home().trackBrowser();
        auto* view = browser->view();
        auto* filter = browser->filter();
        auto idAt = [&](int row) {
            return filter->index(row, 0).data(ui::TrackTableModel::trackIDRole).toLongLong();
        };

        // The tracks whose file is not on the device are marked.
        QCOMPARE(session.missingTrackIDs().size(), written.missingFiles);
        int marked = 0;
        for (int row = 0; row < filter->rowCount(); ++row) {
            const bool missing =
                filter->index(row, 0).data(ui::TrackTableModel::missingRole).toBool();
            marked += missing;
            QCOMPARE(missing, std::binary_search(session.missingTrackIDs().begin(),
                                                 session.missingTrackIDs().end(), idAt(row)));
        }
        QCOMPARE(marked, static_cast<int>(written.missingFiles));

        // Sorting keeps the selection: it is held as track ids.
        view->selectRow(0);
        view->selectionModel()->select(filter->index(3, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const auto selected = session.selectedTrackIDs();
        QCOMPARE(selected, (std::set<std::int64_t>{idAt(0), idAt(3)}));
        QTest::mouseClick(view->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(view->horizontalHeader()->sectionViewportPosition(0) + 20, 5));
        QCOMPARE(view->horizontalHeader()->sortIndicatorSection(), 0);
        std::set<std::int64_t> shownSelected;
        for (const auto& index : view->selectionModel()->selectedRows())
            shownSelected.insert(idAt(index.row()));
        QCOMPARE(shownSelected, selected);
        QCOMPARE(session.selectedTrackIDs(), selected);
        for (int row = 1; row < filter->rowCount(); ++row) {
            QVERIFY(filter->index(row - 1, 0).data().toString().toCaseFolded() <=
                    filter->index(row, 0).data().toString().toCaseFolded());
        }

        // Ctrl+F, then typing, narrows the list; the selection outside it is kept.
        view->setFocus();
        QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), browser->search());
        QTest::keyClicks(browser->search(), "harbor");
        QVERIFY(filter->rowCount() > 0 && filter->rowCount() < 24);
        for (int row = 0; row < filter->rowCount(); ++row) {
            const auto title = filter->index(row, 0).data().toString() +
                               filter->index(row, 1).data().toString() +
                               filter->index(row, 2).data().toString();
            QVERIFY2(title.contains("harbor", Qt::CaseInsensitive), qPrintable(title));
        }
        QCOMPARE(session.selectedTrackIDs(), selected);
        QCOMPARE(text(find(browser, "shownCount")),
                 QString("%1 of 24 shown").arg(filter->rowCount()));
        screenshot(&window, "browser");
        browser->search()->clear();
        QCOMPARE(filter->rowCount(), 24);
        QCOMPARE(static_cast<std::size_t>(view->selectionModel()->selectedRows().size()),
                 selected.size());

        // Typing in the list searches instead of jumping to a title.
        view->setFocus();
        QTest::keyClicks(view, "echo");
        QCOMPARE(browser->search()->text(), QString("echo"));
        browser->search()->clear();

        // Tab leaves the table; Return presses the focused button and nothing else.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != view);
        QTest::keyClick(view, Qt::Key_Return);
        QVERIFY(!session.isPresentingRescueReview());
        auto* read = find<QPushButton>(find(&window, "browserLayout"), "readCatalog");
        read->setFocus();
        // The read may be over before the key's events are: its generation says it started.
        const auto generation = session.readGeneration();
        QTest::keyClick(read, Qt::Key_Return);
        QVERIFY(session.readGeneration() > generation);
        QTRY_VERIFY(!session.isReadingCatalog());
        QCOMPARE(session.selectedTrackIDs(), selected);  // the same catalog read again

        // The Menu key opens the selection's menu at the current row; Extract copies it.
        view->setFocus();
        view->selectionModel()->setCurrentIndex(view->selectionModel()->selectedRows().front(),
                                                QItemSelectionModel::NoUpdate);
        QTest::keyClick(view, Qt::Key_Menu);
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = browser->findChild<QMenu*>("trackMenu")) != nullptr &&
                    menu->isVisible());
        auto* extract = menu->findChild<QAction*>("menuExtract");
        QCOMPARE(extract->text(), QString("Extract 2 Items"));
        extract->trigger();
        menu->close();
        QTRY_VERIFY(session.isPresentingExtractReceipt());
        QCOMPARE(session.extractReceipt()->copiedCount + session.extractReceipt()->missingCount, 2);
        session.setPresentingExtractReceipt(false);

        // Ctrl+R opens the review of the whole device.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(view, Qt::Key_R, Qt::ControlModifier);
        QVERIFY(session.isPresentingRescueReview());
        session.setPresentingRescueReview(false);
    }

    void closingTheWindowWhileCopyingAsksFirst() {
        SampleWindow sample;
        auto& app = sample.app;
        auto& window = app.window();
        auto& session = app.session();
        QTRY_VERIFY(sample.loaded());
        // The device holds the copy's first open until the test lets it go: the copy is running
        // for as long as the test needs, however fast the machine.
        HeldSource held;
        session.setCopySource(&held);
        int asked = 0;
        ui::LumenorRescueApp::confirmStop = [&asked](QWidget*) { return ++asked == 3; };
        app.home().rescueAction()->trigger();
        QTRY_VERIFY(app.home().reviewSheet() != nullptr);
        QTest::mouseClick(find<QPushButton>(app.home().reviewSheet(), "rescue"), Qt::LeftButton);
        QVERIFY(session.isCopying());
        app.home().reviewSheet()->close();  // the sheet asks too: "Keep Copying"
        QVERIFY(session.isCopying());
        QVERIFY(app.home().reviewSheet()->isVisible());
        window.close();  // "Keep Copying"
        QVERIFY(session.isCopying());
        window.close();  // "Stop Copying"
        held.release();
        QTRY_VERIFY(session.wholeDeviceRescueResult().has_value());
        QCOMPARE(asked, 3);
        QVERIFY(window.isVisible());
        QCOMPARE(text(find(app.home().reviewSheet(), "receiptTitle")), QString("Rescue stopped"));
        // With nothing copying, closing does not ask.
        session.setPresentingRescueReview(false);
        window.close();
        QCOMPARE(asked, 3);
        QVERIFY(!window.isVisible());
    }

    // The iPod unplugged after its catalog was read: the rescue does not report success over
    // files that merely look missing; it stops and says why.
    void aRescueAfterTheIPodLeftSaysSo() {
        SampleWindow sample;
        auto& session = sample.app.session();
        QTRY_VERIFY(sample.loaded());
        TempFolder away;
        std::filesystem::rename(sample.ipod / "iPod_Control", away / "iPod_Control");
        sample.app.home().rescueAction()->trigger();
        QTRY_VERIFY(sample.app.home().reviewSheet() != nullptr);
        auto* sheet = sample.app.home().reviewSheet();
        QTest::mouseClick(find<QPushButton>(sheet, "rescue"), Qt::LeftButton);
        QTRY_VERIFY(!session.isCopying() && session.wholeDeviceRescueResult().has_value());
        QCOMPARE(text(find(sheet, "receiptTitle")), QString("Rescue stopped"));
        // One plain sentence first, in the warning colour; the system's words behind Details.
        auto* reason = find(sheet, "receiptStopReason");
        QCOMPARE(text(reason),
                 QString("The iPod was disconnected or stopped responding. What was "
                         "copied before is kept; connect it again to copy the rest."));
        QCOMPARE(reason->palette().color(QPalette::WindowText), ui::style::error());
        QVERIFY2(
            session.copyStopDetail().rfind("The iPod stopped responding while reading", 0) == 0,
            session.copyStopDetail().c_str());
        auto* detail = find(sheet, "receiptStopDetail");
        QVERIFY(!shown(detail));
        QTest::mouseClick(find<QPushButton>(sheet, "receiptStopDetailsButton"), Qt::LeftButton);
        QTRY_VERIFY(shown(detail));
        QCOMPARE(text(detail), QString::fromStdString(session.copyStopDetail()));
        QCOMPARE(session.wholeDeviceRescueResult()->missingCount, 0);
        std::filesystem::rename(away / "iPod_Control", sample.ipod / "iPod_Control");
    }

    // A run that finds every item already at the destination says so rather than "0 rescued".
    void aRunThatFindsEverythingThereSaysSo() {
        SampleWindow sample;
        auto& session = sample.app.session();
        QTRY_VERIFY(sample.loaded());
        std::set<std::int64_t> present;
        for (const auto& track : session.catalog()->tracks) {
            if (std::find(session.missingTrackIDs().begin(), session.missingTrackIDs().end(),
                          track.itunesTrackID) == session.missingTrackIDs().end()) {
                present.insert(track.itunesTrackID);
            }
        }
        for (const auto* expected : {"Extract complete", "Everything was already there"}) {
            session.extract(present);
            QTRY_VERIFY(session.isPresentingExtractReceipt());
            QTRY_VERIFY(sample.app.home().extractReceiptSheet() != nullptr);
            auto* receipt = sample.app.home().extractReceiptSheet();
            QTRY_COMPARE(text(find(receipt, "receiptTitle")), QString(expected));
            if (QString(expected).startsWith("Everything")) {
                QCOMPARE(text(find(receipt, "receiptSummary")),
                         QString("%1 items already at the destination").arg(present.size()));
            }
            session.setPresentingExtractReceipt(false);
        }
        // The whole catalog again, its missing tracks among it: still nothing new, said so.
        std::set<std::int64_t> all;
        for (const auto& track : session.catalog()->tracks) all.insert(track.itunesTrackID);
        session.extract(all);
        QTRY_VERIFY(sample.app.home().extractReceiptSheet() != nullptr);
        QTRY_COMPARE(text(find(sample.app.home().extractReceiptSheet(), "receiptTitle")),
                     QString("Everything was already there"));
        session.setPresentingExtractReceipt(false);
        // A run that read nothing (a Try Again that recovered none) has no check mark.
        RescueCopyResult nothing;
        nothing.unreadableItems.push_back({.itunesTrackID = 1, .title = "Song", .error = "EIO"});
        ui::RescueReceiptView view(nothing, "Rescue complete", [] {});
        QCOMPARE(text(find(&view, "receiptTitle")), QString("Nothing could be read"));
        QCOMPARE(view.findChild<QWidget*>("receiptBadge"), nullptr);
        ui::RescueReceiptView done(RescueCopyResult{.copiedCount = 1}, "Rescue complete", [] {});
        QVERIFY(done.findChild<QWidget*>("receiptBadge") != nullptr);
    }

    // The listening history: columns chosen from the header's menu, sortable; the review
    // sheet's choices, remembered; the receipt says what was kept.
    void listeningHistoryInTheListAndTheReceipt() {
        ::setenv("TZ", "UTC", 1);
        TempFolder config;
        QSettings settings(QString::fromStdString((config / "settings.ini").string()),
                           QSettings::IniFormat);
        SampleWindow sample({.history = true});
        auto& session = sample.app.session();
        QTRY_VERIFY(sample.loaded());
        auto* view = sample.app.home().trackView();
        auto* header = view->horizontalHeader();
        using Model = ui::TrackTableModel;
        for (const int c : {Model::rating, Model::plays, Model::lastPlayed})
            QVERIFY(header->isSectionHidden(c));

        emit header->customContextMenuRequested(QPoint(4, 4));
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = sample.app.window().findChild<QMenu*>("columnMenu")) != nullptr);
        QVERIFY(menu->findChild<QAction*>("column0") == nullptr);  // the title always stays
        for (const int c : {Model::rating, Model::plays}) {
            auto* action = menu->findChild<QAction*>(QStringLiteral("column%1").arg(c));
            QVERIFY(action != nullptr && action->isCheckable() && !action->isChecked());
            action->trigger();
            QVERIFY(!header->isSectionHidden(c));
        }
        menu->close();
        QCOMPARE(view->model()->headerData(Model::plays, Qt::Horizontal).toString(),
                 QString("Plays"));
        // Track 101 has one star and nine plays.
        auto* model = view->model();
        auto cell = [&](std::int64_t id, int column) {
            for (int row = 0; row < model->rowCount(); ++row) {
                if (model->index(row, 0).data(Model::trackIDRole).toLongLong() == id) {
                    return model->index(row, column).data().toString();
                }
            }
            return QString();
        };
        QCOMPARE(cell(101, Model::rating), QString("\u2605\u2606\u2606\u2606\u2606"));
        QCOMPARE(cell(101, Model::plays), QString("9"));
        QCOMPARE(cell(101, Model::lastPlayed),
                 QLocale().toString(
                     QDateTime(QDate(2009, 7, 1), QTime(13, 0), QTimeZone::utc()).toLocalTime(),
                     QLocale::ShortFormat));
        view->sortByColumn(Model::plays, Qt::DescendingOrder);
        std::int64_t most = 0;
        for (const auto& track : session.catalog()->tracks) {
            if (track.history) most = std::max(most, track.history->playCount.value_or(0));
        }
        QCOMPARE(model->index(0, Model::plays).data().toString(), QString::number(most));

        // Both choices from the review sheet, remembered for the next run.
        sample.app.home().rescueAction()->trigger();
        QTRY_VERIFY(sample.app.home().reviewSheet() != nullptr);
        auto* sheet = sample.app.home().reviewSheet();
        find<QCheckBox>(sheet, "saveHistory")->click();
        find<QCheckBox>(sheet, "historyTags")->click();
        QVERIFY(session.saveHistory() && session.writeHistoryTags());
        QTest::mouseClick(find<QPushButton>(sheet, "rescue"), Qt::LeftButton);
        QTRY_VERIFY(session.wholeDeviceRescueResult().has_value());
        const auto& result = *session.wholeDeviceRescueResult();
        QVERIFY(result.historyTrackCount && *result.historyTrackCount > 0);
        QVERIFY(std::filesystem::is_regular_file(sample.rescued / "History/Listening history.csv"));
        QCOMPARE(
            text(find(sheet, "receiptDetail")).split('\n').back(),
            QString(
                "Listening history of %1 tracks saved in History \u00B7 ratings and play counts "
                "written into %2 copies")
                .arg(*result.historyTrackCount)
                .arg(*result.taggedCopyCount));
        sample.app.saveSettings(settings);
        PreparedChooser chooser;
        ui::LumenorRescueApp next(&chooser);
        QVERIFY(!next.session().saveHistory());
        next.restoreSettings(settings);
        QVERIFY(next.session().saveHistory() && next.session().writeHistoryTags());
    }

    // The selected track's cover beside the list, read off the device; a placeholder without
    // one. A rescue saves album covers unless told not to, and its receipt says so.
    void coversBesideTheListAndInTheRescue() {
        SampleWindow sample({.covers = true});
        auto& session = sample.app.session();
        QTRY_VERIFY(sample.loaded());
        // The list's columns have their room first: the cover shows in a wide enough window.
        sample.app.window().resize(1400, 800);
        auto* cover = find<QLabel>(&sample.app.window(), "coverView");
        QTRY_VERIFY(shown(cover));
        QVERIFY(cover->pixmap().isNull());
        session.setSelectedTrackIDs({101});
        QTRY_VERIFY(session.selectedCover().has_value());
        QTRY_VERIFY(!cover->pixmap().isNull());
        QCOMPARE(session.selectedCover()->width, 320);
        // The pixmap fills the label at the screen's density.
        QCOMPARE(cover->pixmap().devicePixelRatio(), cover->devicePixelRatioF());
        QVERIFY(cover->pixmap().width() >= cover->contentsRect().width() - 1);
        screenshot(&sample.app.window(), "cover");
        // Two tracks: no cover, and no placeholder text either.
        session.setSelectedTrackIDs({101, 102});
        QTRY_VERIFY(cover->pixmap().isNull());
        QCOMPARE(cover->text(), QString());
        // Another volume chosen: the cover of this one's track does not stay.
        session.setSelectedTrackIDs({101});
        QTRY_VERIFY(!cover->pixmap().isNull());
        {
            TempFolder other;
            sample::writeSampleIPod(other.path(), {});
            session.useIPodVolume(other.path());
            QVERIFY(!session.selectedCover().has_value());
            QTRY_VERIFY(cover->pixmap().isNull());
            session.useIPodVolume(sample.ipod);
            QTRY_VERIFY(session.catalog().has_value() &&
                        session.ipodVolume() == std::optional<std::filesystem::path>(sample.ipod));
        }

        QVERIFY(session.saveCovers());
        sample.app.home().rescueAction()->trigger();
        QTRY_VERIFY(sample.app.home().reviewSheet() != nullptr);
        auto* sheet = sample.app.home().reviewSheet();
        QVERIFY(find<QCheckBox>(sheet, "saveCovers")->isChecked());
        QTest::mouseClick(find<QPushButton>(sheet, "rescue"), Qt::LeftButton);
        QTRY_VERIFY(session.wholeDeviceRescueResult().has_value());
        const auto& result = *session.wholeDeviceRescueResult();
        QCOMPARE(result.writtenCoverCount, std::optional<std::int64_t>(10));
        QVERIFY(text(find(sheet, "receiptDetail")).endsWith("10 album covers saved"));
        QVERIFY(std::filesystem::is_regular_file(sample.rescued /
                                                 "Podcasts/The Lumenor Podcast/cover.jpg"));
    }

    // An iPod with photos and voice memos shows them in tiles of their own; the review offers
    // them (with the notes), and the rescue keeps what was chosen and says so. A plain iPod has
    // neither tile nor choice.
    void everythingElseIsShownOfferedAndKept() {
        SampleWindow plain;
        QTRY_VERIFY(plain.loaded());
        auto* plainBrowser = find(&plain.app.window(), "browserLayout");
        QVERIFY(!shown(find(plainBrowser, "categoryPhotos")));
        QVERIFY(!shown(find(plainBrowser, "categoryRecordings")));

        SampleWindow sample({.everything = true});
        auto& session = sample.app.session();
        QTRY_VERIFY(sample.loaded());
        auto* browser = find(&sample.app.window(), "browserLayout");
        QTRY_VERIFY(shown(find(browser, "categoryPhotos")));
        QCOMPARE(text(find(browser, "categoryPhotosValue")), QString("6"));
        QVERIFY(shown(find(browser, "categoryRecordings")));
        QCOMPARE(text(find(browser, "categoryRecordingsValue")), QString("2"));
        QCOMPARE(text(find(browser, "categoryPlaylistsValue")), QString("6"));  // 2 On-The-Go

        session.setSaveNotes(false);
        sample.app.home().rescueAction()->trigger();
        QTRY_VERIFY(sample.app.home().reviewSheet() != nullptr);
        auto* sheet = sample.app.home().reviewSheet();
        QVERIFY(shown(find(sheet, "savePhotos")) &&
                find<QCheckBox>(sheet, "savePhotos")->isChecked());
        QVERIFY(find<QCheckBox>(sheet, "saveRecordings")->isChecked());
        QVERIFY(!find<QCheckBox>(sheet, "saveNotes")->isChecked());
        QTest::mouseClick(find<QPushButton>(sheet, "rescue"), Qt::LeftButton);
        QTRY_VERIFY(session.wholeDeviceRescueResult().has_value());
        const auto& result = *session.wholeDeviceRescueResult();
        QCOMPARE(result.writtenPhotoCount, std::optional<std::int64_t>(6));
        QCOMPARE(result.copiedRecordingCount, std::optional<std::int64_t>(2));
        QVERIFY(!result.copiedNoteCount);
        QVERIFY(text(find(sheet, "receiptDetail"))
                    .contains("6 photos saved in Photos \u00B7 2 voice memos saved in Recordings"));
        QVERIFY(std::filesystem::is_regular_file(sample.rescued / "Photos/Holiday/IMG_0001.JPG"));
        QVERIFY(!std::filesystem::exists(sample.rescued / "Notes"));
    }

    // The review says how much the rescue copies and how much room the destination has; one
    // that cannot fit does not start.
    void aRescueThatCannotFitDoesNotStart() {
        SampleWindow sample;
        auto& session = sample.app.session();
        QTRY_VERIFY(sample.loaded());
        TempFolder small;
        if (::mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=48k") != 0) {
            QSKIP("a small file system needs the right to mount one");
        }
        const UnmountedAtEnd unmount{small.path()};
        session.useDestination(small.path());
        sample.app.home().rescueAction()->trigger();
        QTRY_VERIFY(sample.app.home().reviewSheet() != nullptr);
        auto* sheet = sample.app.home().reviewSheet();
        auto* space = find<QLabel>(sheet, "reviewSpace");
        // 22 files of 4 KB or more: more than 48 kB.
        QTRY_VERIFY(shown(space) && space->text().startsWith("This rescue needs about "));
        QVERIFY(space->text().contains("but the destination has only"));
        QVERIFY(!find(sheet, "rescue")->isEnabled());
        QVERIFY(!session.canRescue());
        // An extract has no review: it is measured all the same, and copies nothing that cannot
        // fit.
        std::set<std::int64_t> every;
        for (const auto& track : session.catalog()->tracks) every.insert(track.itunesTrackID);
        session.extract(every);
        QTRY_VERIFY(!session.isCopying());
        QVERIFY2(QString::fromStdString(session.statusText()).startsWith("The items need about "),
                 session.statusText().c_str());
        QVERIFY(QString::fromStdString(session.statusText()).contains(" has only "));
        QVERIFY(std::filesystem::is_empty(small.path()));

        // A destination that fills up while the copy runs (the room was there when it was
        // measured): the extract stops after a few files with a receipt that says so plainly and
        // counts what was copied, the system's words behind Details.
        {
            TempFolder tight;
            if (::mount("tmpfs", tight.path().c_str(), "tmpfs", 0, "size=4m") != 0)
                QSKIP("a small file system needs the right to mount one");
            const UnmountedAtEnd unmountTight{tight.path()};
            session.useDestination(tight.path());
            HeldSource held(5);
            session.setCopySource(&held);
            session.extract(every);
            held.waitUntilHolding();
            {
                struct statvfs room {};
                QCOMPARE(::statvfs(tight.path().c_str(), &room), 0);
                std::ofstream filler(tight.path() / "filler", std::ios::binary);
                const std::string block(4096, 'x');
                for (auto left = room.f_bavail * room.f_frsize; left > 0 && filler;
                     left -= std::min<std::uint64_t>(left, block.size())) {
                    filler.write(block.data(), static_cast<std::streamsize>(block.size()));
                }
            }
            held.release();
            QTRY_VERIFY(!session.isCopying());
            session.setCopySource(nullptr);
            QCOMPARE(session.copyStopReason(),
                     std::string("The destination is full. What was copied before is kept; make "
                                 "room there, or choose another destination, to copy the rest."));
            QVERIFY2(session.copyStopDetail().find("No space left on device") != std::string::npos,
                     session.copyStopDetail().c_str());
            QTRY_VERIFY(sample.app.home().extractReceiptSheet() != nullptr);
            auto* receipt = sample.app.home().extractReceiptSheet();
            QTRY_COMPARE(text(find(receipt, "receiptTitle")), QString("Extract stopped"));
            QCOMPARE(text(find(receipt, "receiptStopReason")),
                     QString::fromStdString(session.copyStopReason()));
            QCOMPARE(session.extractReceipt()->copiedCount, 4);
            session.setPresentingExtractReceipt(false);
        }

        // Another destination with room: the size and the room, and Rescue again.
        session.useDestination(sample.rescued);
        QTRY_VERIFY(space->text().startsWith("About "));
        QVERIFY(space->text().contains(" to copy \u00B7 ") &&
                space->text().endsWith(" free at the destination"));
        QVERIFY(find(sheet, "rescue")->isEnabled());

        // A destination that already holds every file: said so, not as "About 0 bytes".
        TempFolder full;
        // Copied off the GUI thread, as the window itself copies.
        const auto tracks = session.catalog()->tracks;
        QVERIFY(std::async(std::launch::async, [&] {
                    return engine::copy({sample.ipod, full.path(), tracks, {}, {}}, {}).has_value();
                }).get());
        session.useDestination(full.path());
        QTRY_VERIFY(space->text().startsWith("Everything is already at the destination"));
        QVERIFY(find(sheet, "rescue")->isEnabled());
    }

    // A copy that ends while the window is in the background is told by a desktop
    // notification; one that ends in front of the person is not.
    void aCopyThatEndsInTheBackgroundIsNotified() {
        QProcess daemon;
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!daemon.waitForStarted()) QSKIP("dbus-daemon is not installed");
        QString address;
        QTRY_VERIFY((address += QString::fromUtf8(daemon.readAllStandardOutput())).contains('\n'));
        address = address.trimmed();
        auto service = QDBusConnection::connectToBus(address, "notifications-service");
        RecordedNotifications recorded;
        QVERIFY(service.registerService("org.freedesktop.Notifications"));
        QVERIFY(service.registerObject("/org/freedesktop/Notifications", &recorded,
                                       QDBusConnection::ExportAllSlots));

        SampleWindow sample;
        auto& session = sample.app.session();
        sample.app.setNotifier(
            ui::DesktopNotifier(QDBusConnection::connectToBus(address, "notifications-app")));
        QTRY_VERIFY(sample.loaded());
        QWidget elsewhere;
        elsewhere.show();
        elsewhere.activateWindow();
        QTRY_VERIFY(!sample.app.window().isActiveWindow());

        session.extract({101, 102});
        QTRY_COMPARE(recorded.summaries.size(), 1);
        QCOMPARE(recorded.summaries.front(), QString("Extract complete"));
        QCOMPARE(recorded.bodies.front(), QString("2 songs rescued"));
        QCOMPARE(recorded.icons.front(), QString("org.lumenor.Rescue"));
        session.setPresentingExtractReceipt(false);

        // In front: no notice. A rescue in the background after it is the next one told.
        sample.app.window().activateWindow();
        QTRY_VERIFY(sample.app.window().isActiveWindow());
        session.extract({103});
        QTRY_VERIFY(session.isPresentingExtractReceipt());
        QTRY_VERIFY(!session.isCopying());
        session.setPresentingExtractReceipt(false);
        elsewhere.activateWindow();
        QTRY_VERIFY(!sample.app.window().isActiveWindow());
        session.startWholeDeviceRescue();
        QTRY_VERIFY(recorded.summaries.contains("Rescue complete"));
        QCOMPARE(recorded.summaries, QStringList({"Extract complete", "Rescue complete"}));
        daemon.kill();
        daemon.waitForFinished();
    }

    // Unmounting the iPod whose catalog is shown says so at once, greys the list and stops
    // anything from copying off it; reading the catalog again is offered.
    void anIPodThatIsUnmountedIsSaidToBeGone() {
        TempFolder mountPoint, destination;
        if (::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=16m") != 0) {
            QSKIP("an iPod volume of its own needs the right to mount one");
        }
        UnmountedAtEnd unmount{mountPoint.path()};
        sample::writeSampleIPod(mountPoint.path(), {});
        PreparedChooser chooser;
        ui::LumenorRescueApp app(&chooser);
        app.window().show();
        auto& session = app.session();
        session.useDestination(destination.path());
        session.useIPodVolume(mountPoint.path());
        session.selectProfile(kClassic);
        QTRY_VERIFY(session.catalog().has_value());
        QVERIFY(session.canRescue() && !session.volumeGone());

        QCOMPARE(::umount2(mountPoint.path().c_str(), MNT_DETACH), 0);
        unmount.done = true;
        // The next look at the mounts finds it gone (a look already under way may miss it).
        session.refreshMountedIPods();
        QTRY_VERIFY_WITH_TIMEOUT(session.volumeGone(), 60000);
        QVERIFY(
            QString::fromStdString(session.statusText()).startsWith("The iPod was disconnected."));
        QVERIFY(!app.home().trackView()->isEnabled());
        QVERIFY(!session.canRescue());
        QVERIFY(session.canReadCatalog());
        session.extract({101});
        QVERIFY(!session.isCopying());
        QVERIFY(session.catalog().has_value());  // still there to look at
        // Read Catalog while it is away: not connected, never damaged; the list stays.
        session.startCatalogRead();
        QTRY_VERIFY(!session.isReadingCatalog());
        QCOMPARE(
            session.statusText(),
            std::string("The iPod is not connected. Connect it again, then read its catalog to "
                        "copy from it."));
        QVERIFY(session.catalog().has_value());
        QVERIFY(!session.lastReadFailed());
        QVERIFY(!session.canReadDamaged());
    }

    // An extract shows Cancel beside its progress; Escape presses it.
    void anExtractIsStoppedByCancelOrEscape() {
        SampleWindow sample;
        auto& session = sample.app.session();
        auto& window = sample.app.window();
        QTRY_VERIFY(sample.loaded());
        HeldSource held;
        session.setCopySource(&held);
        auto* cancel = find<QPushButton>(&window, "listCancel");
        QVERIFY(!shown(cancel));
        std::set<std::int64_t> ids;
        for (const auto& track : session.catalog()->tracks) ids.insert(track.itunesTrackID);
        session.extract(ids);
        QVERIFY(session.isCopying());
        QTRY_VERIFY(shown(cancel));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* view = sample.app.home().trackView();
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        QTest::keyClick(view, Qt::Key_Escape);
        held.release();
        QTRY_VERIFY(session.isPresentingExtractReceipt());
        QCOMPARE(session.copyStopReason(),
                 std::string("You stopped the copy. What was copied before is kept."));
        QVERIFY(session.extractReceipt()->copiedCount < static_cast<std::int64_t>(ids.size()));
        QVERIFY(!shown(cancel));
        // Its receipt says it stopped, without a check mark, and how much it never reached.
        QTRY_VERIFY(sample.app.home().extractReceiptSheet() != nullptr);
        auto* receipt = sample.app.home().extractReceiptSheet();
        QTRY_COMPARE(text(find(receipt, "receiptTitle")), QString("Extract stopped"));
        QVERIFY2(text(find(receipt, "receiptDetail"))
                     .contains(QString("%1 items not yet copied").arg(ids.size())),
                 qPrintable(text(find(receipt, "receiptDetail"))));
        session.setPresentingExtractReceipt(false);
        // The button does the same.
        HeldSource again;
        session.setCopySource(&again);
        session.extract(ids);
        QTRY_VERIFY(shown(cancel));
        QTest::mouseClick(cancel, Qt::LeftButton);
        again.release();
        QTRY_VERIFY(session.isPresentingExtractReceipt());
        QCOMPARE(session.copyStopReason(),
                 std::string("You stopped the copy. What was copied before is kept."));
    }

    // A running copy keeps its volume, destination and model: every control that would change
    // them is disabled, and the session ignores them if asked anyway.
    void nothingChangesUnderARunningCopy() {
        SampleWindow sample;
        auto& app = sample.app;
        auto& session = app.session();
        QTRY_VERIFY(sample.loaded());
        HeldSource held;
        session.setCopySource(&held);
        auto* window = &app.window();
        auto* controls = find(window, "setupLayout")->isVisibleTo(window)
                             ? find(window, "setupLayout")
                             : find(window, "browserLayout");
        auto chooseButtons = [&] {
            QList<QPushButton*> buttons;
            for (auto* button : controls->findChildren<QPushButton*>()) {
                if (button->text().startsWith("Choose")) buttons << button;
            }
            return buttons;
        };
        QVERIFY(!chooseButtons().isEmpty());
        for (auto* button : chooseButtons()) QVERIFY(button->isEnabled());
        app.home().rescueAction()->trigger();
        QTRY_VERIFY(app.home().reviewSheet() != nullptr);
        QTest::mouseClick(find<QPushButton>(app.home().reviewSheet(), "rescue"), Qt::LeftButton);
        QVERIFY(session.isCopying());
        QTRY_VERIFY(!window->findChild<QAction*>("menuChooseIPod")->isEnabled());
        QVERIFY(!window->findChild<QAction*>("menuChooseDestination")->isEnabled());
        QTRY_VERIFY(!find<QComboBox>(controls, "modelChooser")->isEnabled());
        for (auto* button : chooseButtons())
            QVERIFY2(!button->isEnabled(), qPrintable(button->text()));
        TempFolder elsewhere;
        session.useDestination(elsewhere.path());
        session.useIPodVolume(elsewhere.path());
        session.selectProfile("apple.ipod-a1059");
        QCOMPARE(session.destinationFolder(), std::optional<std::filesystem::path>(sample.rescued));
        QCOMPARE(session.ipodVolume(), std::optional<std::filesystem::path>(sample.ipod));
        QCOMPARE(session.profileID(), std::optional(kClassic));
        held.release();
        QTRY_VERIFY(session.wholeDeviceRescueResult().has_value());
        QTRY_VERIFY(window->findChild<QAction*>("menuChooseIPod")->isEnabled());
        for (auto* button : chooseButtons()) QVERIFY(button->isEnabled());
    }

    // The wheel over the model list changes the model only when the list has the focus.
    void theWheelChangesTheModelOnlyWithFocus() {
        SampleWindow sample;
        QTRY_VERIFY(sample.loaded());
        auto* chooser = sample.app.window().findChild<QComboBox*>("modelChooser");
        QVERIFY(chooser != nullptr);
        const int before = chooser->currentIndex();
        auto turn = [&] {
            const QPointF at(chooser->width() / 2.0, chooser->height() / 2.0);
            QWheelEvent wheel(at, chooser->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(chooser, &wheel);
        };
        sample.app.window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&sample.app.window()));
        chooser->clearFocus();
        QVERIFY(!chooser->hasFocus());
        turn();
        QCOMPARE(chooser->currentIndex(), before);
        QCOMPARE(sample.app.session().profileID(), std::optional(kClassic));
        // Focus from a click, then the list opened and closed with Escape: still no turn.
        chooser->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(chooser->hasFocus());
        chooser->showPopup();
        QTRY_VERIFY(chooser->view()->isVisible());
        QTest::keyClick(chooser->view(), Qt::Key_Escape);
        QTRY_VERIFY(!chooser->view()->isVisible());
        QTRY_VERIFY(chooser->hasFocus());
        turn();
        QCOMPARE(chooser->currentIndex(), before);
        QCOMPARE(sample.app.session().profileID(), std::optional(kClassic));
        // Focus brought by the keyboard: the wheel turns it.
        chooser->clearFocus();
        chooser->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(chooser->hasFocus());
        turn();
        QVERIFY(chooser->currentIndex() != before);
    }

    void helpOpensPrivatelyOrInTheProgramsOwnViewer() {
        PreparedChooser chooser;
        ui::LumenorRescueApp app(&chooser);
        app.window().show();
        auto* help = app.window().findChild<QAction*>("menuHelp");
        QUrl launched;
        ui::launchExternally = [&launched](const QUrl& url) {
            launched = url;
            return true;
        };
        QTest::mouseClick(find<QPushButton>(&app.window(), "learnMore"), Qt::LeftButton);
        QVERIFY(launched.isLocalFile());
        QCOMPARE(launched.fragment(), QString("UnverifiedModels"));
        const QFileInfo page(launched.toLocalFile());
        QVERIFY(page.exists());
        QVERIFY(page.absolutePath() != QDir::tempPath() + "/lumenor-rescue-help");
        QCOMPARE(QFile::permissions(page.absolutePath()) &
                     (QFile::ReadOther | QFile::ReadGroup | QFile::WriteOther),
                 QFileDevice::Permissions());
        // No browser: the page shows in the program's own viewer, mounting explained.
        ui::launchExternally = [](const QUrl&) { return false; };
        help->trigger();
        auto* viewer = QApplication::activeModalWidget() ? nullptr : [] {
            for (auto* top : QApplication::topLevelWidgets()) {
                if (top->objectName() == "helpViewer" && top->isVisible()) return top;
            }
            return static_cast<QWidget*>(nullptr);
        }();
        QVERIFY(viewer != nullptr);
        const auto content = viewer->findChild<QTextBrowser*>("helpPage")->toPlainText();
        QVERIFY(content.contains("/run/media/"));
        QVERIFY(content.contains("HFS+"));
        QVERIFY(content.contains("read-only"));
        // How models and databases relate is said in the same words as in the window.
        QVERIFY(content.simplified().contains(QString(RescueSession::kModelsShareDatabases)));
        QVERIFY(find(&app.window(), "modelChoiceNote")
                    ->property("text")
                    .toString()
                    .contains(QString(RescueSession::kModelsShareDatabases)));
        viewer->close();
        ui::launchExternally = [](const QUrl&) { return true; };
    }

    // Every visible text reads against its background in a light and a dark palette under each
    // style Qt offers here, and in two colour schemes desktops set through qt6ct with Fusion (a
    // dark one whose alternate base is far lighter than its window, and a light one): on the
    // window, the review sheet and the receipt, the list's dimmed rows and the list of an iPod
    // that went away included; and uses only glyphs the font has.
    void legibleInLightAndDarkPalettes_data() {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("style");
        for (const auto& style : QStyleFactory::keys()) {
            QTest::newRow(qPrintable("light " + style)) << "light" << style;
            QTest::newRow(qPrintable("dark " + style)) << "dark" << style;
        }
        // qt6ct's "darker" and "simple" schemes, its colours in the order of QPalette's roles.
        QTest::newRow("qt6ct darker Fusion")
            << "#ffffff #424245 #979797 #5e5c5b #302f2e #4a4947 #ffffff #ffffff #ffffff #3d3d3d "
               "#222020 #e7e4e0 #12608a #f9f9f9 #0986d3 #a70b06 #5c5b5a #ffffff #3f3f36 #ffffff "
               "#ffffff"
            << "Fusion";
        QTest::newRow("high contrast Fusion") << "high contrast"
                                              << "Fusion";
        QTest::newRow("qt6ct simple Fusion")
            << "#000000 #efebe7 #ffffff #cbc7c4 #9f9d9a #b8b5b2 #000000 #ffffff #000000 #ffffff "
               "#efebe7 #b1aeab #308cc6 #ffffff #0000ff #ff0000 #f7f5f3 #000000 #ffffdc #000000 "
               "#000000"
            << "Fusion";
    }
    void legibleInLightAndDarkPalettes() {
        QFETCH(QString, scheme);
        QFETCH(QString, style);
        const bool dark = scheme == "dark";
        struct Restore {
            QPalette palette = QApplication::palette();
            QString style = QApplication::style()->name();
            ~Restore() {
                QApplication::setStyle(style);
                QApplication::setPalette(palette);
            }
        } restore;
        QApplication::setStyle(style);
        if (scheme.startsWith('#')) {
            QPalette palette;
            const auto colours = scheme.split(' ');
            for (int role = 0; role < colours.size(); ++role) {
                if (role == QPalette::NoRole) continue;
                palette.setColor(static_cast<QPalette::ColorRole>(role), QColor(colours[role]));
            }
            QApplication::setPalette(palette);
        } else if (scheme == "high contrast") {
            // White on black, selection in yellow, as desktops' high-contrast themes draw.
            QPalette palette(Qt::white, Qt::black);
            palette.setColor(QPalette::Base, Qt::black);
            palette.setColor(QPalette::AlternateBase, QColor(0x10, 0x10, 0x10));
            palette.setColor(QPalette::Text, Qt::white);
            palette.setColor(QPalette::Button, Qt::black);
            palette.setColor(QPalette::ButtonText, Qt::white);
            palette.setColor(QPalette::Highlight, QColor(0xff, 0xff, 0x00));
            palette.setColor(QPalette::HighlightedText, Qt::black);
            palette.setColor(QPalette::PlaceholderText, QColor(0x60, 0x60, 0x60));
            palette.setColor(QPalette::Mid, QColor(0x40, 0x40, 0x40));
            QApplication::setPalette(palette);
        } else if (dark) {
            QPalette palette;
            palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
            palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
            palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
            palette.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x33));
            palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
            palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
            palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
            palette.setColor(QPalette::Highlight, QColor(0x1d, 0x4e, 0x89));
            palette.setColor(QPalette::HighlightedText, Qt::white);
            palette.setColor(QPalette::PlaceholderText, QColor(0x88, 0x88, 0x88));
            QApplication::setPalette(palette);
        } else {
            QApplication::setPalette(QApplication::style()->standardPalette());
        }
        SampleWindow sample;
        auto& app = sample.app;
        auto& window = app.window();
        QTRY_VERIFY(sample.loaded());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::processEvents();
        // Labels, and the texts of check boxes and radio buttons, which are drawn on the window.
        auto legible = [](QWidget* root) {
            int checked = 0;
            QList<QWidget*> texts;
            for (auto* label : root->findChildren<QLabel*>()) {
                if (label->textFormat() != Qt::RichText && !label->text().isEmpty()) texts << label;
            }
            for (auto* box : root->findChildren<QCheckBox*>()) texts << box;
            for (auto* widget : texts) {
                if (!shown(widget)) continue;
                const auto* label = qobject_cast<QLabel*>(widget);
                const auto words =
                    label ? label->text() : qobject_cast<QAbstractButton*>(widget)->text();
                const auto foreground = widget->palette().color(widget->foregroundRole());
                const auto ratio = ui::style::contrast(foreground, backgroundOf(widget));
                if (ratio < 4.5) {
                    qWarning("%s \"%s\": %.2f", qPrintable(widget->objectName()), qPrintable(words),
                             ratio);
                    return -1;
                }
                const QFontMetrics metrics(widget->font());
                for (const auto ch : words.toUcs4()) {
                    if (!metrics.inFontUcs4(ch)) {
                        qWarning("U+%04X in \"%s\"", ch, qPrintable(words));
                        return -1;
                    }
                }
                ++checked;
            }
            return checked;
        };
        QVERIFY(legible(&window) > 15);
        // An empty field's hint is text too, and the model list's headings, which cannot be
        // chosen, are not greyed out.
        for (auto* hinted : QList<QWidget*>{app.home().trackBrowser()->search(),
                                            window.findChild<QWidget*>("modelChooser")}) {
            QVERIFY(hinted != nullptr);
            const auto hint = hinted->palette().color(QPalette::PlaceholderText);
            for (const auto role : {QPalette::Base, QPalette::Button, QPalette::Window})
                QVERIFY2(ui::style::contrast(hint, QApplication::palette().color(role)) >= 4.5,
                         qPrintable(hinted->objectName() + " " + hint.name()));
        }
        auto* models = window.findChild<QComboBox*>("modelChooser")->model();
        int headings = 0;
        for (int row = 0; row < models->rowCount(); ++row) {
            const auto index = models->index(row, 0);
            if (models->flags(index) != Qt::NoItemFlags) continue;
            const auto colour = index.data(Qt::ForegroundRole).value<QBrush>().color();
            QVERIFY2(
                ui::style::contrast(colour, QApplication::palette().color(QPalette::Base)) >= 4.5,
                qPrintable(index.data().toString()));
            ++headings;
        }
        QVERIFY(headings >= 3);
        // The edges of controls read at 3:1 against what they stand on: a check box's box and a
        // text field's frame, as drawn.
        auto edgePixels = [](QWidget* widget, const QRect& area) {
            const auto image = widget->grab().toImage();
            const auto under = backgroundOf(widget);
            int strong = 0;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    const bool edge = y == area.top() || y == area.bottom() || x == area.left() ||
                                      x == area.right();
                    if (edge && ui::style::contrast(image.pixelColor(x, y), under) >= 3.0) ++strong;
                }
            }
            return strong;
        };
        auto* search = app.home().trackBrowser()->search();
        QVERIFY2(edgePixels(search, search->rect()) >= search->width(),
                 qPrintable(QString::number(edgePixels(search, search->rect()))));
        // The list's rows are painted on base and alternate base: a missing track's dimmed text,
        // and the whole list once its iPod is gone (the view then draws with its disabled text).
        auto* view = app.home().trackView();
        const auto listText = QList<QColor>{
            ui::style::dimmedListText(), view->palette().color(QPalette::Disabled, QPalette::Text)};
        for (const auto& colour : listText) {
            for (const auto role : {QPalette::Base, QPalette::AlternateBase}) {
                QVERIFY2(ui::style::contrast(colour, QApplication::palette().color(role)) >= 4.5,
                         qPrintable(colour.name()));
            }
        }
        if (dark && style == "Fusion") {
            auto* browser = app.home().trackBrowser();
            browser->search()->setText("harbor");
            QApplication::processEvents();
            screenshot(&window, "browser-dark");
            browser->search()->clear();
        }
        // The review sheet, and the receipt that replaces it.
        app.home().rescueAction()->trigger();
        QTRY_VERIFY(app.home().reviewSheet() != nullptr);
        auto* sheet = app.home().reviewSheet();
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QVERIFY(legible(sheet) > 4);
        for (auto* box : sheet->findChildren<QCheckBox*>()) {
            if (!shown(box)) continue;
            QStyleOptionButton option;
            option.initFrom(box);
            const auto indicator =
                box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            const int perimeter = 2 * (indicator.width() + indicator.height()) - 4;
            QVERIFY2(edgePixels(box, indicator) * 4 >= perimeter * 3,
                     qPrintable(box->text() + ": " + QString::number(edgePixels(box, indicator)) +
                                " of " + QString::number(perimeter)));
        }
        QTest::mouseClick(sheet->findChild<QPushButton*>("rescue"), Qt::LeftButton);
        QTRY_VERIFY(app.session().wholeDeviceRescueResult().has_value());
        QTRY_VERIFY(shown(sheet->findChild<QWidget*>("receiptTitle")));
        QVERIFY(legible(sheet) > 3);
        if (dark && style == "Fusion") screenshot(sheet, "receipt-dark");
        QTest::mouseClick(sheet->findChild<QPushButton*>("done"), Qt::LeftButton);
    }

    // A sheet is never taller than the screen: with a very large desktop font the review's
    // content scrolls inside it, and Rescue can still be reached.
    void sheetsFitTheScreen() {
        const ScaledDesktopFont huge(3);
        SampleWindow sample;
        QTRY_VERIFY(sample.loaded());
        sample.app.home().rescueAction()->trigger();
        QTRY_VERIFY(sample.app.home().reviewSheet() != nullptr);
        auto* sheet = sample.app.home().reviewSheet();
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        auto* scroll = find<QScrollArea>(sheet, "sheetScroll");
        const int room = sheet->screen()->availableGeometry().height();
        QTRY_VERIFY2(sheet->height() <= room,
                     qPrintable(QString("%1 > %2").arg(sheet->height()).arg(room)));
        // The content is taller than the sheet: it scrolls, and Rescue comes into view.
        QVERIFY(scroll->widget()->height() > scroll->viewport()->height());
        auto* rescue = find<QPushButton>(sheet, "rescue");
        scroll->ensureWidgetVisible(rescue);
        QTRY_VERIFY(!rescue->visibleRegion().isEmpty());
    }

    // The window fits an 800 × 600 screen and shows Destination and Read Catalog at its default
    // size without scrolling; the list's spare width goes to Title, Artist and Album; a larger
    // font widens the panes instead of clipping their words.
    void sizesFollowTheScreenAndTheFont() {
        {
            PreparedChooser chooser;
            ui::LumenorRescueApp app(&chooser);
            auto& window = app.window();
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // Room left for a frame and a panel.
            QVERIFY(window.minimumWidth() <= 780 && window.minimumHeight() <= 560);
            auto* setup = find<QScrollArea>(&window, "setupLayout");
            auto inView = [setup](const char* name) {
                auto* widget = setup->widget()->findChild<QWidget*>(name);
                const QRect at(widget->mapTo(setup->viewport(), QPoint(0, 0)), widget->size());
                return widget->isVisible() && setup->viewport()->rect().contains(at);
            };
            QTRY_VERIFY(inView("destinationButton"));
            QVERIFY(inView("readCatalog"));
            QCOMPARE(setup->verticalScrollBar()->value(), 0);
        }

        SampleWindow sample;
        QTRY_VERIFY(sample.loaded());
        auto& window = sample.app.window();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* view = find<QTableView>(&window, "trackView");
        auto* header = view->horizontalHeader();
        auto fills = [&] {
            return view->isVisible() && header->length() == view->viewport()->width();
        };
        QTRY_VERIFY2(fills(), qPrintable([&] {
                         QString s =
                             QString("%1 %2:").arg(header->length()).arg(view->viewport()->width());
                         for (int c = 0; c < header->count(); ++c)
                             s += QString(" %1%2")
                                      .arg(header->sectionSize(c))
                                      .arg(header->isSectionHidden(c) ? "h" : "");
                         return s;
                     }()));
        // At the window's opening size the cover shows beside the list, which keeps a title of
        // twenty characters and names of twelve.
        const int character = QFontMetrics(view->font()).averageCharWidth();
        QTRY_VERIFY(find(&window, "coverView")->isVisible());
        // (The widths are given once the list has laid itself out, which a busy machine may do
        // after the header first fills the view.)
        QTRY_VERIFY2(header->sectionSize(ui::TrackTableModel::title) >= 20 * character,
                     qPrintable(QString::number(header->sectionSize(ui::TrackTableModel::title) /
                                                character)));
        for (const int column : {ui::TrackTableModel::artist, ui::TrackTableModel::album}) {
            QTRY_VERIFY2(header->sectionSize(column) >= 12 * character,
                         qPrintable(QString::number(header->sectionSize(column) / character)));
        }
        const int coverAtOpening = find(&window, "coverView")->width();
        QList<int> before;
        for (int c = 0; c < ui::TrackTableModel::columns; ++c) before << header->sectionSize(c);
        window.resize(window.width() + 400, window.height());
        QTRY_VERIFY(fills() && header->sectionSize(ui::TrackTableModel::title) >
                                   before[ui::TrackTableModel::title]);
        const auto grew = [&](int column) { return header->sectionSize(column) - before[column]; };
        // Wider, the cover grows to its full size and the rest goes to the three.
        QVERIFY(find(&window, "coverView")->isVisible());
        QVERIFY(find(&window, "coverView")->width() >= coverAtOpening);
        QVERIFY(grew(ui::TrackTableModel::title) >= 100);
        QVERIFY(grew(ui::TrackTableModel::artist) >= 50);
        QVERIFY(grew(ui::TrackTableModel::album) >= 50);
        for (const int column : {ui::TrackTableModel::duration, ui::TrackTableModel::kind})
            QCOMPARE(grew(column), 0);
        // Back at the smallest size, the three give the width back, and still show a short name.
        window.resize(window.minimumSize());
        QTRY_VERIFY(header->sectionSize(ui::TrackTableModel::title) <
                    before[ui::TrackTableModel::title]);
        for (const int column : {ui::TrackTableModel::title, ui::TrackTableModel::artist,
                                 ui::TrackTableModel::album}) {
            QVERIFY(header->sectionSize(column) >=
                    QFontMetrics(view->font()).averageCharWidth() * 10);
        }
        QCOMPARE(grew(ui::TrackTableModel::kind), 0);
        // The list keeps the cover's room in a narrow window.
        QTRY_VERIFY(!find(&window, "coverView")->isVisible());
        // The list keeps ten rows: the category tiles, short of room, give theirs to it as one
        // line that still holds every count; with room they take rows of three rather than cut
        // their words.
        auto rowsShown = [](QTableView* table) {
            return table->viewport()->height() / table->verticalHeader()->defaultSectionSize();
        };
        QTRY_VERIFY2(rowsShown(view) >= 10, qPrintable(QString::number(rowsShown(view))));
        auto* summary = find<QLabel>(&window, "categorySummary");
        if (shown(summary)) {
            QCOMPARE(summary->text(),
                     QString("14 music \u00B7 6 videos \u00B7 2 audiobooks \u00B7 2 podcasts "
                             "\u00B7 4 playlists"));
        } else {
            for (auto* tile : window.findChildren<ui::CategoryTile*>()) {
                QTRY_VERIFY2(tile->width() >= tile->sizeHint().width(),
                             qPrintable(tile->objectName()));
            }
        }
        // With room again, the tiles are back.
        window.resize(window.width(), window.height() + 400);
        QTRY_VERIFY(!shown(summary) && shown(find(&window, "categoryMusic")));

        // A larger desktop font.
        const int sidebarWidth = find(&window, "sidebar")->width();
        const ScaledDesktopFont large(1.5);
        SampleWindow bigger;
        QTRY_VERIFY(bigger.loaded());
        QVERIFY(QTest::qWaitForWindowExposed(&bigger.app.window()));
        auto* sidebar = find(&bigger.app.window(), "sidebar");
        QTRY_VERIFY(sidebar->width() >= sidebarWidth * 1.4);
        // On an 800 × 600 screen at that font, the list still keeps its ten rows.
        bigger.app.window().resize(800, 600);
        auto* biggerView = find<QTableView>(&bigger.app.window(), "trackView");
        QTest::qWait(200);
        screenshot(&bigger.app.window(), "small-screen-large-font");
        QTRY_VERIFY2(rowsShown(biggerView) >= 10,
                     qPrintable(QString::number(rowsShown(biggerView))));
        for (auto* button : sidebar->findChildren<QPushButton*>()) {
            if (!shown(button)) continue;
            QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
        }
    }

    // Every Tab stop shows where the focus is: the focused widget draws otherwise than it does
    // without the focus.
    void everyTabStopShowsItsFocus() {
        SampleWindow sample;
        QTRY_VERIFY(sample.loaded());
        auto& window = sample.app.window();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QSet<QWidget*> seen;
        QStringList unmarked;
        // The connected iPods are the machine's: other tests mount and unmount volumes meanwhile,
        // and the list is remade when they do. mountedIPodsAreListedAndChosenWithTheirModel
        // checks the focus of one that stays.
        auto* connected = find(&window, "mountedIPods");
        for (int stop = 0; stop < 40; ++stop) {
            auto* from = QApplication::focusWidget();
            QTest::keyClick(from != nullptr ? from : &window, Qt::Key_Tab);
            QPointer<QWidget> focused = QApplication::focusWidget();
            QVERIFY(focused != nullptr);
            if (seen.contains(focused)) break;
            seen << focused;
            if (connected->isAncestorOf(focused)) continue;
            const auto withFocus = focused->grab().toImage();
            // The same widget with the focus parked on a widget outside the chain.
            QWidget parking(&window);
            parking.setFocusPolicy(Qt::StrongFocus);
            parking.show();
            parking.setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(parking.hasFocus());
            const auto without = focused->grab().toImage();
            focused->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(focused->hasFocus());
            // The mark reads against what it is drawn over (3:1): at least a line of pixels as
            // long as the widget's width changes that much.
            int strong = 0;
            if (withFocus.size() == without.size()) {
                for (int y = 0; y < withFocus.height(); ++y) {
                    for (int x = 0; x < withFocus.width(); ++x) {
                        const auto a = withFocus.pixelColor(x, y), b = without.pixelColor(x, y);
                        if (a != b && ui::style::contrast(a, b) >= 3.0) ++strong;
                    }
                }
            }
            if (strong < std::min(focused->width(), 200)) {
                unmarked << QString("%1 (%2): %3 pixels")
                                .arg(focused->objectName(), focused->metaObject()->className())
                                .arg(strong);
            }
        }
        QVERIFY2(unmarked.isEmpty(), qPrintable(unmarked.join(", ")));
        QVERIFY2(seen.size() >= 6, qPrintable(QString::number(seen.size())));
        // The toolbar's main action is reached by Tab like every other control.
        QVERIFY(seen.contains(find(&window, "rescueEntireDeviceButton")));
    }

    void folderOnTheCommandLineChoosesItsVolume() {
        PreparedChooser chooser;
        TempFolder volume;
        sample::writeSampleIPod(volume.path(), {});
        ui::LumenorRescueApp app(&chooser);
        app.session().selectProfile(kClassic);
        const auto cwd = std::filesystem::current_path();
        std::filesystem::current_path(volume.path());
        app.openArguments({"iPod_Control/Music"});
        std::filesystem::current_path(cwd);
        QTRY_VERIFY(app.session().catalog().has_value());
        QCOMPARE(app.session().ipodVolume(), std::optional(volume.path()));
        app.openArguments({});
        QCOMPARE(app.session().ipodVolume(), std::optional(volume.path()));
    }

    void fiftyThousandTracks() {
        PreparedChooser chooser;
        TempFolder volume;
        writeFile(volume / "iPod_Control/iTunes/iTunesDB", syntheticLibrary(50'000, 4).bytes());
        ui::LumenorRescueApp app(&chooser);
        app.window().show();
        chooser.answers = {volume.path()};
        app.session().selectProfile(kClassic);
        app.session().chooseIPodVolume();
        QTRY_VERIFY_WITH_TIMEOUT(app.session().catalog().has_value(), 60000);
        auto* view = app.home().trackView();
        QElapsedTimer timer;
        timer.start();
        view->scrollToBottom();
        QApplication::processEvents();
        view->selectAll();
        QApplication::processEvents();
        qInfo("scrolling to the end and selecting 50,000 rows took %lld ms", timer.elapsed());
        QCOMPARE(app.session().selectedTrackIDs().size(), 50'000u);
        QCOMPARE(find<QPushButton>(&app.window(), "extract")->text(), QString("Extract (50,000)"));
    }
};

QTEST_MAIN(HomeViewTest)
#include "home_view_test.moc"
