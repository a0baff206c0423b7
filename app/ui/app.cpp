// The application type and its main window.
#include "app/ui/app.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>

#include "app/ui/home_view.hpp"

// The images and the help page live in the library's resources, which a static library must
// register itself.
static void registerResources() { Q_INIT_RESOURCE(resources); }

namespace lumenor::ui {

std::optional<std::filesystem::path> DialogFolderChooser::chooseFolder(const Request& request) {
    QFileDialog dialog(parent_, QString::fromStdString(request.message));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

LumenorRescueApp::LumenorRescueApp(FolderChooser* chooser, RescueSession::CatalogReader reader)
    : window_(std::make_unique<QMainWindow>()),
      dialogChooser_(std::make_unique<DialogFolderChooser>(window_.get())),
      session_(std::make_unique<RescueSession>(chooser ? chooser : dialogChooser_.get(),
                                               std::move(reader))) {
    registerResources();
    window_->setObjectName("mainWindow");
    window_->setWindowTitle("Lumenor Rescue");
    window_->setMinimumSize(880, 560);
    window_->resize(980, 640);
    home_ = new RescueHomeView(*session_, window_.get());
    window_->setCentralWidget(home_);
    home_->installToolbar(window_.get());
    installMenus();
    session_->watchMountedIPods(true);
}

void LumenorRescueApp::installMenus() {
    auto* file = window_->menuBar()->addMenu("&File");
    auto* chooseIPod = file->addAction("Choose &iPod\u2026", [this] { session_->chooseIPodVolume(); });
    chooseIPod->setObjectName("menuChooseIPod");
    chooseIPod->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    auto* chooseDestination =
        file->addAction("Choose &Destination\u2026", [this] { session_->chooseDestination(); });
    chooseDestination->setObjectName("menuChooseDestination");
    file->addSeparator();
    auto* quit = file->addAction("&Quit", [this] { window_->close(); });
    quit->setObjectName("menuQuit");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);

    auto* help = window_->menuBar()->addMenu("&Help");
    auto* helpPage = help->addAction("&Help", [] { RescueHomeView::openHelpTopic(); });
    helpPage->setObjectName("menuHelp");
    helpPage->setShortcut(QKeySequence(Qt::Key_F1));
    auto* about = help->addAction("&About Lumenor Rescue", [this] {
        QMessageBox::about(window_.get(), "About Lumenor Rescue",
                           "Lumenor Rescue copies music, video, audiobooks and podcasts off an old "
                           "iPod, reading the device's own database. The iPod is only ever read.");
    });
    about->setObjectName("menuAbout");
}

LumenorRescueApp::~LumenorRescueApp() {
    session_->waitForBackgroundWork();
    window_.reset();
}

}  // namespace lumenor::ui
