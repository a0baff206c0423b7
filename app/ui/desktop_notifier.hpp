// Desktop notifications over D-Bus (org.freedesktop.Notifications), for a copy that ends while
// the window is in the background.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace lumenor::ui {

class DesktopNotifier {
public:
    // The session bus by default; tests hand over a bus of their own.
    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus())
        : bus_(std::move(bus)) {}

    // Sends the notification without waiting for the desktop's answer; nothing happens without a
    // bus or a notification service.
    void notify(const QString& summary, const QString& body) const;

private:
    QDBusConnection bus_;
};

}  // namespace lumenor::ui
