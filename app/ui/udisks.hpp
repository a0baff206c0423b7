// Opening a whole disk read-only through UDisks2, the system's disk service, for one who may not
// open the device itself: polkit asks for the administrator's password (the action
// org.freedesktop.udisks2.open-device), and the program never runs as root.
#pragma once

#include <QDBusConnection>

#include <string>

#include <tl/expected.hpp>

namespace lumenor::ui {

// Whether the disk service answers on bus.
bool udisksAvailable(const QDBusConnection& bus);

// The disk at device ("/dev/sdb") opened read-only (Block.OpenDevice with mode "r", or
// OpenForBackup on an older service; never exclusively, so a mounted iPod can be read): a
// descriptor the caller owns, or the sentence saying why not. Waits while polkit asks.
tl::expected<int, std::string> openDiskThroughUDisks(const QDBusConnection& bus,
                                                     const std::string& device);

}  // namespace lumenor::ui
