// The application type and its main window.
#include "app/ui/app.hpp"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QMenuBar>
#include <QMessageBox>

#include "app/ui/home_view.hpp"

// The images and the help page live in the library's resources, which a static library must
// register itself.
static void registerResources() { Q_INIT_RESOURCE(resources); }

namespace lumenor::ui {
namespace {

// The first local folder among dropped items, if any.
std::optional<std::filesystem::path> droppedFolder(const QMimeData* data) {
    if (data == nullptr) return std::nullopt;
    for (const auto& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const std::filesystem::path path(url.toLocalFile().toStdString());
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) return path;
    }
    return std::nullopt;
}

// An iPod's folder dropped onto the window is chosen as the volume.
class FolderDrop : public QObject {
public:
    explicit FolderDrop(RescueSession& session) : session_(session) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::DragEnter) {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            if (droppedFolder(drag->mimeData()) && !session_.isCopying()) drag->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            if (const auto folder = droppedFolder(drop->mimeData()); folder && !session_.isCopying()) {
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

}  // namespace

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
    dropTarget_ = std::make_unique<FolderDrop>(*session_);
    window_->setAcceptDrops(true);
    window_->installEventFilter(dropTarget_.get());
    session_->watchMountedIPods(true);
}

void LumenorRescueApp::restoreSettings(QSettings& settings) {
    if (const auto geometry = settings.value("window/geometry").toByteArray(); !geometry.isEmpty()) {
        window_->restoreGeometry(geometry);
    }
    const auto destination = settings.value("destination").toString();
    std::error_code ec;
    if (!destination.isEmpty() && std::filesystem::is_directory(destination.toStdString(), ec)) {
        session_->useDestination(destination.toStdString());
    }
}

void LumenorRescueApp::saveSettings(QSettings& settings) const {
    settings.setValue("window/geometry", window_->saveGeometry());
    if (const auto& destination = session_->destinationURL()) {
        settings.setValue("destination", QString::fromStdString(destination->string()));
    }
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
    if (window_) window_->removeEventFilter(dropTarget_.get());
    window_.reset();
}

}  // namespace lumenor::ui
