// Lumenor Rescue: the window application.
#include <QApplication>
#include <QIcon>

#include "app/ui/app.hpp"
#include "app/ui/style.hpp"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Lumenor Rescue");
    QApplication::setApplicationVersion(LUMENOR_VERSION);
    QApplication::setWindowIcon(QIcon(lumenor::ui::style::image("AppLogo", 128, 128)));
    lumenor::ui::LumenorRescueApp app;
    app.window().show();
    return QApplication::exec();
}
