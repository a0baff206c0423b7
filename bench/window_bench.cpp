// The window at full scale (offscreen platform): a whole-device rescue of a 20,000-track sample
// volume driven through the session and the window, into an empty folder and again into the same
// folder, each against the engine's own time for the same copy in the same run; and the main
// thread's work for a selection change at 50,000 tracks.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <unistd.h>

#include <chrono>

#include "app/ui/app.hpp"
#include "app/ui/home_view.hpp"
#include "app/ui/review_sheet.hpp"
#include "app/ui/track_table_model.hpp"
#include "core/rescue/file_copy.hpp"
#include "tests/app/prepared_chooser.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/builders/itunesdb_builder.hpp"
#include "tools/sample_ipod.hpp"

namespace {

using namespace lumenor;
using namespace lumenor::testing;

constexpr std::size_t kTracks = 20'000;

struct Volume {
    TempFolder folder;
    std::string profileID;
    Volume() { profileID = sample::writeSampleIPod(folder.path(), {.tracks = kTracks}).profileID; }
};

const Volume& volume() {
    static const Volume sampleVolume;
    return sampleVolume;
}

// Waits, processing events, until done() holds. It sleeps between events as the application's
// own loop does, rather than spin beside the copy for the same two cores.
template <typename Done>
void waitFor(Done done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One whole-device rescue through the window: Rescue pressed in the review, until the receipt.
double rescueThroughWindow(ui::LumenorRescueApp& app) {
    ::sync();  // nothing left to write from before
    auto& session = app.session();
    app.home().rescueAction()->trigger();
    waitFor([&] { return app.home().reviewSheet() != nullptr; });
    // As a person sees it before pressing Rescue: with the size and free space measured.
    waitFor([&] { return session.rescueSpace().has_value(); });
    auto* rescue = app.home().reviewSheet()->findChild<QPushButton*>("rescue");
    const auto start = std::chrono::steady_clock::now();
    rescue->click();
    waitFor([&] { return session.wholeDeviceRescueResult().has_value(); });
    const double elapsed = seconds(start);
    session.setPresentingRescueReview(false);
    return elapsed;
}

// The same copy straight through the engine, with the choices the window's review makes.
double rescueThroughEngine(const RescueSession& session, const std::filesystem::path& destination) {
    ::sync();
    const auto& catalog = *session.catalog();
    const RescueCopyOptions options{.history = session.saveHistory(),
                                    .historyTags = session.writeHistoryTags(),
                                    .covers = session.saveCovers()};
    const auto start = std::chrono::steady_clock::now();
    const auto result = RescueFileCopy().copy(catalog.tracks, catalog.userPlaylists(),
                                              lumenor::Volume::at(volume().folder.path()),
                                              destination, nullptr, options);
    if (!result) std::abort();
    return seconds(start);
}

void BM_WindowRescue(benchmark::State& state) {
    PreparedChooser chooser;
    TempFolder windowDestination, engineDestination, warmUp;
    for (auto _ : state) {
        ui::LumenorRescueApp app(&chooser);
        app.window().show();
        auto& session = app.session();
        chooser.answers = {volume().folder.path(), windowDestination.path()};
        session.selectProfile(volume().profileID);
        session.chooseIPodVolume();
        waitFor([&] { return session.catalog().has_value(); });
        session.chooseDestination();
        // Both timed copies read the volume's files from the page cache.
        rescueThroughEngine(session, warmUp.path());

        const double windowFirst = rescueThroughWindow(app);
        const double engineFirst = rescueThroughEngine(session, engineDestination.path());
        const double windowAgain = rescueThroughWindow(app);
        const double engineAgain = rescueThroughEngine(session, engineDestination.path());
        state.SetIterationTime(windowFirst + windowAgain);
        state.counters["firstOverEngine"] = windowFirst / engineFirst;
        state.counters["againOverEngine"] = windowAgain / engineAgain;
        state.counters["windowFirstS"] = windowFirst;
        state.counters["engineFirstS"] = engineFirst;
        state.counters["windowAgainS"] = windowAgain;
        state.counters["engineAgainS"] = engineAgain;
    }
}

BENCHMARK(BM_WindowRescue)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3);

// The window showing a 50,000-track catalog.
struct LargeWindow {
    TempFolder folder;
    PreparedChooser chooser;
    ui::LumenorRescueApp app{&chooser};

    LargeWindow() {
        writeFile(folder / "iPod_Control/iTunes/iTunesDB", syntheticLibrary(50'000, 4).bytes());
        app.window().show();
        chooser.answers = {folder.path()};
        app.session().selectProfile("apple.ipod-classic-a1238");
        app.session().chooseIPodVolume();
        waitFor([&] { return app.session().catalog().has_value(); });
    }
};

// A click on another row of a 50,000-track list: the selection moves, the session hears of it,
// "Extract (1)" follows and the list repaints. Timed on the main thread, events included; the
// baseline is the same click in a bare table over the same model, without the window or session.
void BM_SelectionChange50k(benchmark::State& state) {
    LargeWindow large;
    auto& app = large.app;
    auto* view = app.home().trackView();
    QTableView bare;
    bare.setModel(app.home().trackModel());
    bare.setSelectionBehavior(QAbstractItemView::SelectRows);
    bare.resize(view->size());
    bare.show();
    QCoreApplication::processEvents();

    auto click = [](QTableView* table, int row) {
        QElapsedTimer timer;
        timer.start();
        table->selectionModel()->setCurrentIndex(
            table->model()->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCoreApplication::processEvents();
        return static_cast<double>(timer.nsecsElapsed()) / 1e6;
    };
    double windowMs = 0, bareMs = 0;
    int changes = 0;
    for (auto _ : state) {
        const int row = 1 + (changes % 20);
        windowMs += click(view, row);
        bareMs += click(&bare, row);
        ++changes;
        state.SetIterationTime(windowMs / 1000.0 / changes);
    }
    if (app.session().selectedTrackIDs().size() != 1) std::abort();
    state.counters["windowMs"] = windowMs / changes;
    state.counters["bareTableMs"] = bareMs / changes;
    state.counters["overBareTable"] = windowMs / bareMs;
}

BENCHMARK(BM_SelectionChange50k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

// Typing a search into a 50,000-track list, a digit at a time ("1", "12", "123", then cleared;
// the first matches most rows): keyMs is the main thread's time to take a key (the digit shows
// when it returns), shownMs the time from the key until the filtered list is in place and
// painted. Side by side in the same run: atOnceMs, the same texts filtered on the main thread as
// the key's own work (what typing waited for before), and one repaint of the unfiltered list.
void BM_Search50k(benchmark::State& state) {
    LargeWindow large;
    auto& app = large.app;
    auto* view = app.home().trackView();
    auto* search = app.window().findChild<QLineEdit*>("trackSearch");
    if (search == nullptr) std::abort();
    auto* filter = dynamic_cast<ui::TrackFilterModel*>(view->model());
    if (filter == nullptr) std::abort();
    search->setFocus();
    QCoreApplication::processEvents();
    // The list shows what the field says.
    auto caughtUp = [&] { return filter->searchText() == search->text().trimmed(); };

    double keyMs = 0, shownMs = 0, atOnceMs = 0, repaintMs = 0;
    int keys = 0, firstRows = 0;
    for (auto _ : state) {
        for (const char digit : {'1', '2', '3'}) {
            QElapsedTimer timer;
            timer.start();
            QTest::keyClick(search, digit);
            keyMs += double(timer.nsecsElapsed()) / 1e6;
            waitFor(caughtUp);
            QCoreApplication::processEvents();
            shownMs += double(timer.nsecsElapsed()) / 1e6;
            if (digit == '1') firstRows = view->model()->rowCount();
            ++keys;
        }
        search->clear();
        waitFor(caughtUp);
        QCoreApplication::processEvents();
        for (const auto* text : {"1", "12", "123"}) {
            QElapsedTimer timer;
            timer.start();
            filter->setSearchText(text);
            QCoreApplication::processEvents();
            atOnceMs += double(timer.nsecsElapsed()) / 1e6;
        }
        filter->setSearchText({});
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        view->viewport()->repaint();
        repaintMs += double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(shownMs / 1000.0 / keys * 3);
    }
    state.counters["keyMs"] = keyMs / keys;
    state.counters["shownMs"] = shownMs / keys;
    state.counters["atOnceMs"] = atOnceMs / keys;
    state.counters["rowsAfterFirstKey"] = firstRows;
    state.counters["unfilteredRepaintMs"] = repaintMs / double(state.iterations());
}

BENCHMARK(BM_Search50k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
