// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/SessionBus.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// Tells from the environment and the user's own socket whether a session bus exists; the guard's
// marker in the environment later makes the check answer false.
const char* const AddressVariable = "DBUS_SESSION_BUS_ADDRESS";
const QByteArray Disabled = "disabled:";

// The socket libdbus and GLib use when no address is given: the user's own.
bool userBusSocket() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // An empty value would make the path below "/bus", at the file system's root.
    if (runtime.isEmpty())
        return false;
    struct stat st {};
    return ::stat((runtime + "/bus").constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}
} // namespace

void KeepSessionBusFromStarting() {
    // An address already set is kept, even if nothing listens there.
    if (qEnvironmentVariableIsEmpty(AddressVariable) && !userBusSocket())
        qputenv(AddressVariable, Disabled);
}

bool SessionBusAvailable() {
    const QByteArray address = qgetenv(AddressVariable);
    // The marker is not empty, so it needs its own test before the connection.
    if (address == Disabled || (address.isEmpty() && !userBusSocket()))
        return false;
    return QDBusConnection::sessionBus().isConnected();
}
