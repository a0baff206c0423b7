// Lumenor Rescue: the window application. "lumenor-rescue [<folder>]" opens with that folder (an
// iPod's volume, or any folder inside it) chosen.
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QSettings>

#include "app/ui/app.hpp"
#include "app/ui/style.hpp"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Lumenor Rescue");
    QApplication::setOrganizationName("Lumenor");
    QApplication::setApplicationVersion(LUMENOR_VERSION);
    QApplication::setWindowIcon(QIcon(lumenor::ui::style::image("AppLogo", 128, 128)));

    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "main", "Copies music, video, audiobooks and podcasts off an iPod."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        "folder", QCoreApplication::translate("main", "The iPod's volume (or a folder inside it) to open."),
        "[folder]");
    parser.process(application);

    lumenor::ui::LumenorRescueApp app;
    QSettings settings;
    app.restoreSettings(settings);
    app.window().show();
    app.openArguments(parser.positionalArguments());
    const int status = QApplication::exec();
    app.saveSettings(settings);
    return status;
}
