// Lumenor Rescue: the window application. "lumenor-rescue [<folder>]" opens with that folder (an
// iPod's volume, or any folder inside it) chosen.
// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QSettings>

#include <string_view>

#include "app/ui/app.hpp"
#include "app/ui/style.hpp"

namespace {

void describeCommandLine(QCommandLineParser& parser) {
    parser.setApplicationDescription(QCoreApplication::translate(
        "main", "Copies music, video, audiobooks and podcasts off an iPod."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        "folder", QCoreApplication::translate("main", "The iPod's volume (or a folder inside it) to open."),
        "[folder]");
}

// Whether the arguments only ask for the usage or the version, which need no display.
bool onlyAsksForText(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "-h" || arg == "--help" || arg == "--help-all" || arg == "-v" || arg == "--version") {
            return true;
        }
    }
    return false;
}

void nameTheApplication() {
    QCoreApplication::setApplicationName("Lumenor Rescue");
    QCoreApplication::setOrganizationName("Lumenor");
    QCoreApplication::setApplicationVersion(LUMENOR_VERSION);
}

}  // namespace

int main(int argc, char** argv) {
    if (onlyAsksForText(argc, argv)) {
        // Printed without a window system: the parser exits once it has answered.
        QCoreApplication application(argc, argv);
        nameTheApplication();
        QCoreApplication::setApplicationName("lumenor-rescue");
        QCommandLineParser parser;
        describeCommandLine(parser);
        parser.process(application);
        return 0;
    }
    QApplication application(argc, argv);
    nameTheApplication();
    QApplication::setWindowIcon(QIcon(lumenor::ui::style::image("AppLogo", 128, 128)));

    QCommandLineParser parser;
    describeCommandLine(parser);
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
