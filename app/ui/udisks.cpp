// The disk service's calls.
#include "app/ui/udisks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>

#include <filesystem>

namespace lumenor::ui {
namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
// A password typed into polkit's dialog takes its time.
constexpr int kAskingTimeout = 10 * 60 * 1000;

// The service's object of a block device: /org/freedesktop/UDisks2/block_devices/<name>, each
// byte of the name that is no letter or digit written _xx, as the service names them.
QString objectOf(const std::string& device) {
    // Only the last part of the path counts: "/dev/sdb" gives "sdb".
    const auto name = std::filesystem::path(device).filename().string();
    QString path = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");
    for (const char letter : name) {
        // Through unsigned char, a byte above 127 stays within two hex digits instead of turning
        // negative.
        const auto c = static_cast<unsigned char>(letter);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            path += QChar(c);
        } else {
            // Two lower-case hex digits, zero-filled: "dm-0" becomes "dm_2d0". An underscore is
            // itself written "_5f".
            path += QStringLiteral("_%1").arg(unsigned(c), 2, 16, QChar('0'));
        }
    }
    return path;
}

// Turns a reply into a descriptor the caller must close, or into the service's own error message.
tl::expected<int, std::string> descriptorOf(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return tl::unexpected(reply.errorMessage().toStdString());
    const auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().at(0));
    if (!fd.isValid()) return tl::unexpected(std::string("the disk service sent no descriptor"));
    // The Qt object closes its descriptor when it goes, so a duplicate is kept. It is numbered 3
    // or higher, clear of the standard streams, and is closed on exec.
    const int own = ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    if (own < 0) return tl::unexpected(std::string("the disk's descriptor could not be kept"));
    return own;
}

}  // namespace

bool udisksAvailable(const QDBusConnection& bus) {
    if (!bus.isConnected() || bus.interface() == nullptr) return false;
    const auto registered = bus.interface()->isServiceRegistered(kService);
    // A failed query is not taken as a no: the list of startable services is still asked.
    if (registered.isValid() && registered.value()) return true;
    // Started on demand by the bus.
    const auto activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(kService);
}

tl::expected<int, std::string> openDiskThroughUDisks(const QDBusConnection& bus,
                                                     const std::string& device) {
    const auto object = objectOf(device);
    auto open =
        QDBusMessage::createMethodCall(kService, object, kBlock, QStringLiteral("OpenDevice"));
    open << QStringLiteral("r") << QVariantMap{};
    // Without this flag the service may refuse outright instead of letting polkit ask.
    open.setInteractiveAuthorizationAllowed(true);
    // Blocks the calling thread until the answer comes, for up to ten minutes.
    auto reply = bus.call(open, QDBus::Block, kAskingTimeout);
    // Only a method the service does not know leads to the older call. A refusal stands, so nobody
    // is asked for the password twice.
    if (reply.type() == QDBusMessage::ErrorMessage &&
        reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")) {
        auto backup = QDBusMessage::createMethodCall(kService, object, kBlock,
                                                     QStringLiteral("OpenForBackup"));
        backup << QVariantMap{};
        backup.setInteractiveAuthorizationAllowed(true);
        reply = bus.call(backup, QDBus::Block, kAskingTimeout);
    }
    auto fd = descriptorOf(reply);
    if (!fd) return tl::unexpected("The disk " + device + " could not be opened: " + fd.error());
    // Only ever read: a descriptor that could write is not kept.
    const int flags = ::fcntl(*fd, F_GETFL);
    // O_RDONLY is 0 on Linux and cannot be tested as a bit, so the access mode is masked out and
    // compared.
    if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY) {
        ::close(*fd);
        return tl::unexpected("The disk " + device + " was not opened read-only.");
    }
    return fd;
}

}  // namespace lumenor::ui
