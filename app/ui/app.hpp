// The application: owns the one session from the first window until the program quits, and the
// main window that shows the home screen.
#pragma once

#include <QMainWindow>
#include <QSettings>

#include <memory>

#include "app/model/rescue_session.hpp"

namespace lumenor::ui {

class RescueHomeView;

// Asks for folders with the platform's folder dialog, attached to the main window.
class DialogFolderChooser : public FolderChooser {
public:
    explicit DialogFolderChooser(QWidget* parent) : parent_(parent) {}
    std::optional<std::filesystem::path> chooseFolder(const Request& request) override;

private:
    QWidget* parent_;
};

class LumenorRescueApp {
public:
    // chooser: where folders come from; the application's own dialog when null.
    // reader: the catalog reader; the core's own when empty.
    explicit LumenorRescueApp(FolderChooser* chooser = nullptr,
                              RescueSession::CatalogReader reader = {});
    ~LumenorRescueApp();

    RescueSession& session() { return *session_; }

    // The window's size and place and the last destination, as the previous run left them.
    void restoreSettings(QSettings& settings);
    void saveSettings(QSettings& settings) const;
    QMainWindow& window() { return *window_; }
    RescueHomeView& home() { return *home_; }

private:
    // File: Choose iPod…, Choose Destination…, Quit (Ctrl+Q); Help: Help, About.
    void installMenus();

    std::unique_ptr<QMainWindow> window_;
    std::unique_ptr<QObject> dropTarget_;
    std::unique_ptr<DialogFolderChooser> dialogChooser_;
    std::unique_ptr<RescueSession> session_;
    RescueHomeView* home_ = nullptr;
};

}  // namespace lumenor::ui
