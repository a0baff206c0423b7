// Lumenor Rescue: the window application. "lumenor-rescue [<folder>]" opens with that folder (an
// iPod's volume, or any folder inside it) chosen.
// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QSettings>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
        "folder",
        QCoreApplication::translate("main", "The iPod's volume (or a folder inside it) to open."),
        "[folder]");
}

// Whether the arguments only ask for the usage or the version, which need no display.
bool onlyAsksForText(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "-h" || arg == "--help" || arg == "--help-all" || arg == "-v" ||
            arg == "--version") {
            return true;
        }
    }
    return false;
}

constexpr const char* kNoDisplay =
    "No display found: lumenor-rescue needs a graphical session; lumenor-rescue-cli works "
    "without one.\n";

// Whether a window system is there to be reached: a platform the caller named (offscreen, a
// test's), else an X11 or Wayland display. Without one, Qt would abort with advice about
// reinstalling the application.
bool displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0') return true;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

// A display that is named but cannot be reached fails inside Qt: that one fatal message is told
// in the same plain sentence, with exit status 1 rather than an abort.
void answerUnreachableDisplay(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
        std::fputs(kNoDisplay, stderr);
        std::_Exit(1);
    }
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (type == QtFatalMsg) std::abort();
}

// SIGTERM (a desktop's logout, a service manager) ends the window as closing it does, with its
// settings saved: the handler only writes a byte, which the event loop reads.
int terminationPipe[2] = {-1, -1};

extern "C" void noteTermination(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(terminationPipe[1], &byte, 1);
}

// Takes SIGTERM from the start, so that one that comes early is not lost.
void catchTermination() {
    if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction term {};
    term.sa_handler = noteTermination;
    ::sigemptyset(&term.sa_mask);
    ::sigaction(SIGTERM, &term, nullptr);
}

// Ends the event loop once SIGTERM has come. No question is asked: a copy under way is stopped
// (the files it finished stay).
void endOnTermination(QObject* owner, lumenor::ui::LumenorRescueApp& app) {
    if (terminationPipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [&app] {
        app.session().cancelCopy();
        QCoreApplication::exit(0);
    });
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
    if (!displayAvailable()) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }
    catchTermination();
    const auto previousHandler = qInstallMessageHandler(answerUnreachableDisplay);
    QApplication application(argc, argv);
    qInstallMessageHandler(previousHandler);
    nameTheApplication();
    // Docks and the Wayland compositor match the window to its launcher by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.lumenor.Rescue"));
    QApplication::setWindowIcon(QIcon(lumenor::ui::style::image("AppLogo", 128, 128)));

    QCommandLineParser parser;
    describeCommandLine(parser);
    parser.process(application);

    lumenor::ui::LumenorRescueApp app;
    endOnTermination(&application, app);
    QSettings settings;
    app.restoreSettings(settings);
    app.keepSettingsIn(settings);
    app.window().show();
    app.openArguments(parser.positionalArguments());
    const int status = QApplication::exec();
    app.saveSettings(settings);
    settings.sync();
    // Nothing of ours may hold the exit: a look at a share that stopped answering, or a read the
    // iPod holds, stays in the kernel until it answers (or for ever), so the process ends without
    // waiting for those threads or tearing down what the system takes back anyway. A copy's
    // partial file left behind is removed by the next run into that folder.
    app.prepareToLeave();
    std::fflush(nullptr);
    std::_Exit(status);
}
