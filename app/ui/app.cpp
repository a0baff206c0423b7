// The application type and its main window.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/app.hpp"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QtConcurrent/QtConcurrent>

#include "app/ui/folder_picker.hpp"
#include "app/ui/help.hpp"
#include "app/ui/home_view.hpp"
#include "app/ui/style.hpp"
#include "app/ui/texts.hpp"
#include "app/ui/udisks.hpp"

// The images and the help page live in the library's resources, which a static library must
// register itself.
static void registerResources() {
    // The macro declares an external function, so it can't be used inside a namespace; that is why
    // this wrapper stands at global scope and is called from the constructor in lumenor::ui.
    Q_INIT_RESOURCE(resources);
}

namespace lumenor::ui {
namespace {

// The first local item among dropped ones, if any. It is not looked at here: it may lie on the
// device, which may take its time to answer; the session looks at it in the background (a file
// that is no iPod's folder holds no database).
std::optional<std::filesystem::path> droppedFolder(const QMimeData* data) {
    if (data == nullptr) return std::nullopt;
    for (const auto& url : data->urls()) {
        if (url.isLocalFile()) return std::filesystem::path(url.toLocalFile().toStdString());
    }
    return std::nullopt;
}

// An iPod's folder dropped onto the window is chosen as the volume.
class FolderDrop : public QObject {
public:
    // The session is held by reference and must outlive the filter.
    explicit FolderDrop(RescueSession& session) : session_(session) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::DragEnter) {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            // The drag is accepted only when a drop could be used, so the cursor tells the user
            // beforehand. Returning true in either case ends the event here, and the window's own
            // handler never sees it.
            if (droppedFolder(drag->mimeData()) && !session_.isCopying())
                drag->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            // The session is asked again because a copy may have started between the drag entering
            // the window and the drop.
            if (const auto folder = droppedFolder(drop->mimeData());
                folder && !session_.isCopying()) {
                drop->acceptProposedAction();
                session_.useIPodVolume(*folder);
            }
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    RescueSession& session_;
};

// Closing the window during a copy asks first; stopping shows the receipt of what was copied
// and keeps the window open. Escape, which no control in the window took, stops an extract (a
// rescue is stopped from its sheet).
class CloseGuard : public QObject {
public:
    explicit CloseGuard(RescueSession& session) : session_(session) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && session_.isCopying()) {
            // A close event arrives already accepted, and returning true only keeps it from the
            // window's handler. Without ignore() the window would still close. It stays open for
            // either answer, so after stopping the copy the user closes it a second time.
            event->ignore();
            if (LumenorRescueApp::confirmStop(qobject_cast<QWidget*>(watched)))
                session_.cancelCopy();
            return true;
        }
        if (event->type() == QEvent::KeyPress && session_.isCopying() &&
            !session_.isPresentingRescueReview() &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            session_.cancelCopy();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    RescueSession& session_;
};

}  // namespace

// Builds the rich text of the About box. The translation context is named in each call because a
// free function has no tr() of its own; the names and licenses in the table below are left
// untranslated.
QString aboutText() {
    QString text = "<p><b>" +
                   QCoreApplication::translate("lumenor::ui::About", "Lumenor Rescue %1")
                       .arg(QString::fromLatin1(LUMENOR_VERSION)) +
                   "</b></p><p>" +
                   QCoreApplication::translate(
                       "lumenor::ui::About",
                       "Copies music, video, audiobooks and podcasts off an old iPod, reading the "
                       "device's own database. The iPod is only ever read.") +
                   "</p><p>" +
                   QCoreApplication::translate(
                       "lumenor::ui::About",
                       "Free software under the GNU General Public License, version 3 or later "
                       "(GPL-3.0-or-later).") +
                   "</p><p><b>" + QCoreApplication::translate("lumenor::ui::About", "Licenses") +
                   "</b></p><ul>";
    // qVersion() gives the version of the Qt library loaded at run time, which can differ from the
    // one the program was built against.
    const std::pair<QString, const char*> libraries[] = {
        {"Qt " + QString::fromLatin1(qVersion()), "GNU LGPL 3 (LGPL-3.0-only)"},
        {"ICU", "Unicode License (Unicode-3.0)"},
        {"SQLite", "public domain"},
        {"TagLib", "GNU LGPL 2.1 or Mozilla Public License 1.1"},
        {"zlib", "zlib License (Zlib)"},
        {"libjpeg-turbo", "IJG License and BSD-3-Clause"},
        {"The Sleuth Kit", "Common Public License 1.0 and IBM Public License 1.0"},
        {"nlohmann/json", "MIT License"},
        {"tl::expected", "CC0 1.0"},
    };
    for (const auto& [name, license] : libraries) {
        // Only the name is escaped. A license text goes in as it stands, so one containing "<" or
        // "&" would be read as markup.
        text += "<li>" + name.toHtmlEscaped() + " \u2014 " + QString::fromLatin1(license) + "</li>";
    }
    return text + "</ul>";
}

// Held in a replaceable std::function, as confirmStop is, so the question can be answered without
// a dialog. Only an explicit Yes returns true; Escape counts as No.
std::function<bool(QWidget*, const QString&)> LumenorRescueApp::confirmMap =
    [](QWidget* window, const QString& mapName) {
        return QMessageBox::question(
                   window, tr("Use the Rescue Map?"),
                   tr("%1 lies beside the image. If ddrescue wrote it, it says which parts of the "
                      "disk were never read: tracks touching them are then reported as unreadable "
                      "instead of being copied with zeros.")
                       .arg(mapName),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
    };

std::function<bool(QWidget*)> LumenorRescueApp::confirmStop = [](QWidget* window) {
    QMessageBox box(QMessageBox::Question, tr("Lumenor Rescue"), tr("Stop copying?"),
                    QMessageBox::NoButton, window);
    box.setInformativeText(tr("The files copied so far are kept, and the receipt lists them."));
    auto* stop = box.addButton(tr("Stop Copying"), QMessageBox::DestructiveRole);
    // Going on is what a stray Return or Escape does.
    auto* keep = box.addButton(tr("Keep Copying"), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    // The buttons are custom ones, for which the value exec() returns isn't a standard button, so
    // the one clicked is compared directly.
    return box.clickedButton() == static_cast<QAbstractButton*>(stop);
};

// Blocks until the picker is closed and gives nullopt when it is cancelled, which callers take as
// "change nothing".
std::optional<std::filesystem::path> DialogFolderChooser::chooseFolder(const Request& request) {
    // The program's own chooser rather than the toolkit's: that one looks at every entry of the
    // folder it shows on a thread it waits for as it closes, so one hung mount beside the folder
    // freezes it.
    FolderPicker picker(request, parent_);
    // Set before exec(), which would otherwise make the dialog modal to the whole application and
    // not just to its parent window.
    picker.setWindowModality(Qt::WindowModal);
    if (picker.exec() != QDialog::Accepted) return std::nullopt;
    return picker.chosen();
}

QSize LumenorRescueApp::openingSize(const QSize& room) {
    // What a window manager's frame takes, roughly: the size is the window's inside.
    const QSize frame(16, 48);
    // The order of the two limits matters. With 1920x1080 of room, 1904x1032 is left inside the
    // frame and the preferred 1040x660 fits. With 1000x600 the result shrinks to 984x552, and then
    // grows again in any direction where that is below kMinimumSize. The minimum wins even if the
    // window then exceeds the screen.
    return QSize(1040, 660).boundedTo(room - frame).expandedTo(kMinimumSize);
}

// A null chooser selects the built-in dialog. One passed in isn't owned here and must outlive the
// application object. Members are initialised in the order the class declares them, whatever the
// order written here, so window_ must be declared before dialogChooser_, and that before chooser_
// and session_.
LumenorRescueApp::LumenorRescueApp(FolderChooser* chooser, RescueSession::CatalogReader reader)
    : window_(std::make_unique<QMainWindow>()),
      dialogChooser_(std::make_unique<DialogFolderChooser>(window_.get())),
      chooser_(chooser ? chooser : dialogChooser_.get()),
      session_(std::make_unique<RescueSession>(chooser ? chooser : dialogChooser_.get(),
                                               std::move(reader))) {
    // These steps come before any widget is built: tr() looks a text up at the moment it is
    // called, so menus made before the translations are installed would stay untranslated.
    registerResources();
    installTranslations();
    style::FocusRingStyle::install();
    window_->setObjectName("mainWindow");
    window_->setWindowTitle(QStringLiteral("Lumenor Rescue"));
    window_->setMinimumSize(kMinimumSize);
    const auto* screen = QGuiApplication::primaryScreen();
    window_->resize(
        openingSize(screen != nullptr ? screen->availableGeometry().size() : QSize(1920, 1080)));
    // The window is the parent and deletes the view, so home_ is a plain pointer that is valid
    // only as long as window_. installMenus() uses it and must come later.
    home_ = new RescueHomeView(*session_, window_.get());
    window_->setCentralWidget(home_);
    home_->installToolbar(window_.get());
    installMenus();
    followIPodDestinations();
    dropTarget_ = std::make_unique<FolderDrop>(*session_);
    window_->setAcceptDrops(true);
    window_->installEventFilter(dropTarget_.get());
    closeGuard_ = std::make_unique<CloseGuard>(*session_);
    // Qt asks the filter installed last first, so CloseGuard sees each event before FolderDrop.
    // They act on different event types, and each passes on what it doesn't handle.
    window_->installEventFilter(closeGuard_.get());
    // A failing iPod's disk is opened for a careful image through the system's disk service,
    // which asks for the administrator's password itself; without it the receipt shows the
    // command instead. Whether the service answers is asked aside: a slow system bus never
    // holds the window's start.
    auto asked = QtConcurrent::run([] { return udisksAvailable(QDBusConnection::systemBus()); });
    // With the session as context, the continuation runs in the session's thread and is dropped if
    // the session is destroyed first, so the captured pointer isn't used after its object is gone.
    asked.then(session_.get(), [session = session_.get()](bool available) {
        if (!available) return;
        session->carefulImaging().setOpener([](const std::string& device) {
            return openDiskThroughUDisks(QDBusConnection::systemBus(), device);
        });
    });
    session_->watchMountedIPods(true);
    // Someone looking at the window when the copy ends sees the receipt; the desktop tells the
    // others, once the run's result is in (the session sets it right after the copy stops).
    QObject::connect(session_.get(), &RescueSession::isCopyingChanged, window_.get(), [this] {
        // The signal is also raised when a copy starts; isCopying() is then true and nothing is
        // announced.
        if (session_->isCopying() || window_->isActiveWindow()) return;
        QMetaObject::invokeMethod(
            window_.get(), [this] { notifyCopyEnded(); }, Qt::QueuedConnection);
    });
}

// Picks the text from whichever result the session holds, a whole rescue before an extract. A
// non-empty stop reason changes the title from complete to stopped and is added as a second line
// of the body.
void LumenorRescueApp::notifyCopyEnded() {
    const bool stopped = !session_->copyStopReason().empty();
    const RescueCopyResult* result = nullptr;
    QString summary;
    if (const auto& rescue = session_->wholeDeviceRescueResult()) {
        result = &*rescue;
        summary = stopped ? tr("Rescue stopped") : tr("Rescue complete");
    } else if (const auto& extract = session_->extractReceipt()) {
        result = &*extract;
        summary = stopped ? tr("Extract stopped") : tr("Extract complete");
    } else {
        // The copy ended with neither result, so there are no counts to sum up and the session's
        // status text serves as the body.
        notifier_.notify(tr("Copying stopped"), QString::fromStdString(session_->statusText()));
        return;
    }
    auto body = tr("%1 rescued").arg(summaryText(*result));
    if (stopped) body += '\n' + QString::fromStdString(session_->copyStopReason());
    notifier_.notify(summary, body);
}

void LumenorRescueApp::openArguments(const QStringList& folders) {
    if (folders.isEmpty()) return;
    // Only the first argument is used. A relative path is resolved against the working directory
    // now, so a later change of that directory doesn't alter its meaning.
    session_->useIPodVolume(std::filesystem::absolute(folders.front().toStdString()));
}

// Call this before keepSettingsIn(). Once that is connected, a change made here would save all
// choices at once, overwriting stored values of rows this loop has not yet read.
void LumenorRescueApp::restoreSettings(QSettings& settings) {
    if (const auto geometry = settings.value("window/geometry").toByteArray();
        !geometry.isEmpty()) {
        window_->restoreGeometry(geometry);
    }
    if (const auto header = settings.value("trackList/header").toByteArray(); !header.isEmpty()) {
        home_->trackView()->horizontalHeader()->restoreState(header);
    }
    for (const auto& row : engine::kCopyChoices) {
        // A row without a key is a choice that isn't remembered between runs; saveSettings() skips
        // the same rows.
        if (row.settingsKey.empty()) continue;
        const auto key = QString::fromUtf8(row.settingsKey.data(),
                                           static_cast<qsizetype>(row.settingsKey.size()));
        session_->setCopyChoice(row.choice, settings.value(key, row.windowDefault).toBool());
    }
    const auto destination = settings.value("destination").toString();
    std::error_code ec;
    // The error_code form gives false where the other would throw. A stored folder that is gone,
    // such as one on an unplugged drive, is left alone and the session keeps its current
    // destination.
    if (!destination.isEmpty() && std::filesystem::is_directory(destination.toStdString(), ec)) {
        session_->useDestination(destination.toStdString());
    }
    settings.beginGroup("destinations");
    for (const auto& key : settings.childKeys()) {
        // Undoes the encoding made in saveSettings(). Folders aren't checked here, so an entry
        // whose drive is absent today stays in the map; followIPodDestinations() checks it when
        // that iPod appears.
        destinationsByIPod_[QByteArray::fromPercentEncoding(key.toLatin1())] =
            settings.value(key).toString();
    }
    settings.endGroup();
}

// The settings object is captured by reference and must live as long as the session, whose
// destruction ends these connections. Moving or resizing the window doesn't trigger a write by
// itself; the geometry goes along with the next one.
void LumenorRescueApp::keepSettingsIn(QSettings& settings) {
    auto write = [this, &settings] {
        saveSettings(settings);
        settings.sync();
    };
    for (const auto signal :
         {&RescueSession::copyChoicesChanged, &RescueSession::destinationFolderChanged}) {
        QObject::connect(session_.get(), signal, session_.get(), write);
    }
}

void LumenorRescueApp::saveSettings(QSettings& settings) const {
    settings.setValue("window/geometry", window_->saveGeometry());
    settings.setValue("trackList/header", home_->trackView()->horizontalHeader()->saveState());
    for (const auto& row : engine::kCopyChoices) {
        if (row.settingsKey.empty()) continue;
        settings.setValue(QString::fromUtf8(row.settingsKey.data(),
                                            static_cast<qsizetype>(row.settingsKey.size())),
                          session_->copyChoice(row.choice));
    }
    // With no destination set, the stored value is left as it is, so a folder that could not be
    // restored this time is tried again at the next start.
    if (const auto& destination = session_->destinationFolder()) {
        settings.setValue("destination", QString::fromStdString(destination->string()));
    }
    settings.beginGroup("destinations");
    for (auto it = destinationsByIPod_.cbegin(); it != destinationsByIPod_.cend(); ++it) {
        // A slash in a settings key would open a subgroup, which childKeys() doesn't list when
        // reading. The identity "a/b" is therefore stored as "a%2Fb" and decoded back to "a/b".
        settings.setValue(QString::fromLatin1(it.key().toUtf8().toPercentEncoding()), it.value());
    }
    settings.endGroup();
}

void LumenorRescueApp::followIPodDestinations() {
    // Each iPod keeps the destination last used with it; another iPod does not inherit it.
    QObject::connect(session_.get(), &RescueSession::volumeIdentityChanged, window_.get(), [this] {
        const auto& identity = session_->volumeIdentity();
        if (!identity) return;
        const auto found = destinationsByIPod_.constFind(QString::fromStdString(*identity));
        std::error_code ec;
        // An iPod with no entry, or whose folder no longer exists, leaves the current destination
        // unchanged.
        if (found != destinationsByIPod_.cend() &&
            std::filesystem::is_directory(found->toStdString(), ec)) {
            session_->useDestination(found->toStdString());
        }
    });
    // Connected during construction, so ahead of the write in keepSettingsIn(). Slots run in the
    // order they were connected, so the map already holds the new folder when it is saved.
    QObject::connect(session_.get(), &RescueSession::destinationFolderChanged, window_.get(),
                     [this] {
                         const auto& identity = session_->volumeIdentity();
                         const auto& destination = session_->destinationFolder();
                         // A destination picked while no iPod is identified is filed under none.
                         if (identity && destination) {
                             destinationsByIPod_[QString::fromStdString(*identity)] =
                                 QString::fromStdString(destination->string());
                         }
                     });
}

void LumenorRescueApp::openDiskImage() {
    if (session_->isCopying()) return;
    const auto chosen = chooser_->chooseFolder(
        {"Open",
         "Open a disk image of an iPod (made with ddrescue or dd) or its block device",
         false,
         std::nullopt,
         /*file=*/true,
         {"Disk images (*.img *.dd *.raw *.bin *.iso)", "All files (*)"},
         "Open Disk Image"});
    if (!chosen) return;
    const auto& image = *chosen;
    // ddrescue's map beside the image, by its habit's names, is offered: ipod.img.map, ipod.map,
    // or .log for either.
    std::vector<std::filesystem::path> candidates;
    // For /d/ipod.img the order is ipod.img.map, ipod.map, ipod.img.log, ipod.log. An image
    // without an extension gets only the appended names, since replacing would yield the same ones
    // again.
    for (const char* suffix : {".map", ".log"}) {
        candidates.push_back(std::filesystem::path(image) += suffix);
        if (image.has_extension())
            candidates.push_back(std::filesystem::path(image).replace_extension(suffix));
    }
    std::optional<std::filesystem::path> chosenMap;
    for (const auto& map : candidates) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(map, ec)) continue;
        if (confirmMap(window_.get(), QString::fromStdString(map.filename().string())))
            chosenMap = map;
        // Only the first file found is offered. Answering No means no map at all, not a question
        // about the next candidate.
        break;
    }
    // A returned text is the reason the map was refused, and is shown as it is.
    if (const auto refused = session_->useDiskImage(image, chosenMap)) {
        QMessageBox::warning(window_.get(), tr("Rescue Map Not Used"),
                             QString::fromStdString(*refused));
    }
}

void LumenorRescueApp::installMenus() {
    auto* file = window_->menuBar()->addMenu(tr("&File"));
    auto* chooseIPod =
        file->addAction(tr("Choose &iPod\u2026"), [this] { session_->chooseIPodVolume(); });
    chooseIPod->setObjectName("menuChooseIPod");
    chooseIPod->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    auto* openImage = file->addAction(tr("Open Disk &Image\u2026"), [this] { openDiskImage(); });
    openImage->setObjectName("menuOpenDiskImage");
    auto* chooseDestination =
        file->addAction(tr("Choose &Destination\u2026"), [this] { session_->chooseDestination(); });
    chooseDestination->setObjectName("menuChooseDestination");
    // A running copy keeps its volume and destination.
    QObject::connect(session_.get(), &RescueSession::isCopyingChanged, chooseIPod,
                     [this, chooseIPod, openImage, chooseDestination] {
                         chooseIPod->setEnabled(!session_->isCopying());
                         openImage->setEnabled(!session_->isCopying());
                         chooseDestination->setEnabled(!session_->isCopying());
                     });
    // This is the home view's own action, not a second one, so its enabled state and text are the
    // same in both places.
    file->addAction(home_->rescueAction());
    file->addSeparator();
    // Quit closes the window and doesn't end the application directly, so CloseGuard gets to ask
    // first while a copy is running.
    auto* quit = file->addAction(tr("&Quit"), [this] { window_->close(); });
    quit->setObjectName("menuQuit");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The shortcut also works while another window of the program has the focus.
    quit->setShortcutContext(Qt::ApplicationShortcut);

    auto* help = window_->menuBar()->addMenu(tr("&Help"));
    auto* helpPage = help->addAction(tr("&Help"), [] { openHelp(HelpTopic::start); });
    helpPage->setObjectName("menuHelp");
    helpPage->setShortcut(QKeySequence(Qt::Key_F1));
    auto* about = help->addAction(tr("&About Lumenor Rescue"), [this] {
        QMessageBox::about(window_.get(), tr("About Lumenor Rescue"), aboutText());
    });
    about->setObjectName("menuAbout");
}

void LumenorRescueApp::prepareToLeave() {
    // Stopping comes first so that the state saved is the one after the stop.
    session_->carefulImaging().stop();
    session_->carefulImaging().saveNow();
}

LumenorRescueApp::~LumenorRescueApp() {
    // Background work is waited for while the window and session both still exist, as its results
    // may be reported to either.
    session_->waitForBackgroundWork();
    if (window_) {
        // The filters are taken off so that events sent while the window is torn down no longer
        // reach them.
        window_->removeEventFilter(dropTarget_.get());
        window_->removeEventFilter(closeGuard_.get());
    }
    // The window is destroyed here by hand, while the session is still alive, because the home
    // view it owns was built with a reference to that session.
    window_.reset();
}

}  // namespace lumenor::ui
