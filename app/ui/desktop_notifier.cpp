/*
 * Packs a summary and a body into one Notify method call and puts it on the bus held by the
 * notifier, dropping it when that bus is not connected.
 */
#include "app/ui/desktop_notifier.hpp"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

namespace lumenor::ui {

void DesktopNotifier::notify(const QString& summary, const QString& body) const {
    if (!bus_.isConnected()) return;
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                  QStringLiteral("/org/freedesktop/Notifications"),
                                                  QStringLiteral("org.freedesktop.Notifications"),
                                                  QStringLiteral("Notify"));
    // The launcher's icon; the desktop shows it with the application's name.
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QStringLiteral("org.lumenor.Rescue")}};
    // The order and types must match Notify's signature: 0u replaces no earlier notification, the
    // empty list offers no actions, and -1 leaves the expiry time to the desktop.
    message << QStringLiteral("Lumenor Rescue") << 0u << QStringLiteral("org.lumenor.Rescue")
            << summary << body << QStringList() << hints << -1;
    bus_.asyncCall(message);
}

}  // namespace lumenor::ui
