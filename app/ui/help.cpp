// The help page and its viewer.
#include "app/ui/help.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace lumenor::ui {

// Opens the help page at a topic, in a browser if possible and otherwise in a dialog. openHelp
// copies the bundled page into a temporary folder, adds the topic's anchor to the file's URL and
// hands it to launchExternally; if the folder, the copy or the launch fails, it falls through to
// showHelpViewer. Both ways take the anchor from helpAnchor, where an empty string means the top
// of the page.
QString helpAnchor(HelpTopic topic) {
    switch (topic) {
        case HelpTopic::start:
            return {};
        case HelpTopic::mounting:
            return QStringLiteral("Mounting");
        case HelpTopic::unverifiedModels:
            return QStringLiteral("UnverifiedModels");
    }
    return {};
}

std::function<bool(const QUrl&)> launchExternally = [](const QUrl& url) {
    return QDesktopServices::openUrl(url);
};

QWidget* showHelpViewer(HelpTopic topic, QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName("helpViewer");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QCoreApplication::translate("lumenor::ui::Help", "Lumenor Rescue Help"));
    dialog->resize(640, 560);
    auto* column = new QVBoxLayout(dialog);
    auto* page = new QTextBrowser;
    page->setObjectName("helpPage");
    page->setOpenExternalLinks(true);
    page->setSource(QUrl("qrc:/help/index.html"));
    // The anchor is looked up in the loaded document, so the source has to be set first.
    if (const auto anchor = helpAnchor(topic); !anchor.isEmpty()) page->scrollToAnchor(anchor);
    column->addWidget(page);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    column->addWidget(buttons);
    dialog->show();
    return dialog;
}

std::function<void(HelpTopic)> openHelp = [](HelpTopic topic) {
    // Static, so later calls reuse the folder and the file is still there when the browser reads
    // it after this call has returned.
    static QTemporaryDir folder(QDir::tempPath() + "/lumenor-rescue-help-XXXXXX");
    if (folder.isValid()) {
        const auto file = folder.filePath("index.html");
        if (!QFile::exists(file)) QFile::copy(":/help/index.html", file);
        QUrl url = QUrl::fromLocalFile(file);
        // For mounting the URL ends in "index.html#Mounting".
        if (const auto anchor = helpAnchor(topic); !anchor.isEmpty()) url.setFragment(anchor);
        if (QFile::exists(file) && launchExternally(url)) return;
    }
    showHelpViewer(topic, QApplication::activeWindow());
};

}  // namespace lumenor::ui
