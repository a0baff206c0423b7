// The application: owns the one session from the first window until the program quits, and the
// main window that shows the home screen.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QMainWindow>
#include <QSettings>

#include <functional>

#include <memory>

#include "app/model/rescue_session.hpp"
#include "app/ui/desktop_notifier.hpp"

namespace lumenor::ui {

class RescueHomeView;

// Asks for folders (and files) with the program's own chooser, attached to the main window.
class DialogFolderChooser : public FolderChooser {
public:
    explicit DialogFolderChooser(QWidget* parent) : parent_(parent) {}
    std::optional<std::filesystem::path> chooseFolder(const Request& request) override;

private:
    QWidget* parent_;
};

// The About box's text: the version, what the program does, its license, and the licenses of the
// libraries it uses.
QString aboutText();

class LumenorRescueApp {
    Q_DECLARE_TR_FUNCTIONS(LumenorRescueApp)
public:
    // Asked when the window is closed during a copy: whether to stop the rescue. Tests replace it.
    static std::function<bool(QWidget* window)> confirmStop;
    // Asked when a disk image is opened with a rescue map beside it: whether to use the map.
    // Tests replace it.
    static std::function<bool(QWidget* window, const QString& mapName)> confirmMap;

    // chooser: where folders come from; the application's own dialog when null.
    // reader: the catalog reader; the core's own when empty.
    explicit LumenorRescueApp(FolderChooser* chooser = nullptr,
                              RescueSession::CatalogReader reader = {});
    ~LumenorRescueApp();

    // The smallest size the window takes, which fits a screen of 800 × 600 with its frame and
    // panel; the size it opens at on a screen with this much room: its usual size, made smaller
    // on a small screen, never below the smallest.
    static constexpr QSize kMinimumSize{760, 540};
    static QSize openingSize(const QSize& room);

    RescueSession& session() { return *session_; }
    // What must be done before the program ends without waiting for its threads: a careful
    // image under way is stopped and its map saved.
    void prepareToLeave();

    // "lumenor-rescue [<folder>]": a folder given on the command line (the iPod's volume or any
    // folder inside it) is chosen as the volume; a relative one is taken from the working folder.
    void openArguments(const QStringList& folders);

    // The window's size and place, the last destination and the track list's columns (widths,
    // order, sort), as the previous run left them.
    void restoreSettings(QSettings& settings);
    void saveSettings(QSettings& settings) const;
    // From now on the settings are written to settings (which outlives the app) as soon as a
    // choice or the destination changes, so that nothing chosen is lost to a crash or a kill.
    void keepSettingsIn(QSettings& settings);
    QMainWindow& window() { return *window_; }
    // Where the notice of a copy that ended in the background goes.
    void setNotifier(DesktopNotifier notifier) { notifier_ = std::move(notifier); }
    RescueHomeView& home() { return *home_; }

private:
    // File: Choose iPod…, Choose Destination…, Quit (Ctrl+Q); Help: Help, About.
    void installMenus();
    // Asks for a disk image (offering the ddrescue map beside it) and reads it as the iPod.
    void openDiskImage();
    void followIPodDestinations();

    std::unique_ptr<QMainWindow> window_;
    std::unique_ptr<QObject> dropTarget_;
    std::unique_ptr<QObject> closeGuard_;
    std::unique_ptr<DialogFolderChooser> dialogChooser_;
    FolderChooser* chooser_ = nullptr;
    // The destination last used with each iPod, by its identity (see volumeIdentity).
    QHash<QString, QString> destinationsByIPod_;
    std::unique_ptr<RescueSession> session_;
    RescueHomeView* home_ = nullptr;
    DesktopNotifier notifier_;
    void notifyCopyEnded();
};

}  // namespace lumenor::ui
