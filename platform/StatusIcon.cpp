#include "platform/StatusIcon.h"

#include "platform/SessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {
const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
// A call to the watcher that does not come back within this time is taken
// as no status area; the watcher's signals bring it back later.
constexpr int WatcherTimeoutMs = 5000;

// The screen the program's windows are on, as the X display name gives it
// (":0" and ":0.0" are screen 0, ":0.1" screen 1): the system tray
// selection is named after it.
int x11ScreenNumber() {
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.indexOf('.', colon < 0 ? 0 : colon);
    if (dot < 0)
        return 0;
    bool ok = false;
    const int screen = display.mid(dot + 1).toInt(&ok);
    return ok && screen >= 0 ? screen : 0;
}

// Whether an X11 system tray owns the screen's tray selection.
bool x11TrayPresent() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(x11ScreenNumber());
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    const bool present = owner && owner->owner != XCB_NONE;
    std::free(owner);
    std::free(atom);
    return present;
}
} // namespace

TStatusIcon::TStatusIcon(QObject* parent) : QObject(parent) {
    // A window system without a desktop (offscreen, a frame buffer) has no
    // status area: nothing is looked for, on the bus or elsewhere.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland")))
        return;
    if (SessionBusAvailable()) {
        dbus_ = true;
        QDBusConnection bus = QDBusConnection::sessionBus();
        auto* watcher = new QDBusServiceWatcher(WatcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &TStatusIcon::askWatcher);
        // A watcher may come up before its host, the panel that draws the
        // icons: Qt would take it for no status area at all.
        bus.connect(WatcherService, WatcherPath, WatcherService, QStringLiteral("StatusNotifierHostRegistered"), this,
                    SLOT(askWatcher()));
        askWatcher();
    }
    if (platform == QLatin1String("xcb")) {
        x11Poll_.setInterval(1000);
        connect(&x11Poll_, &QTimer::timeout, this, &TStatusIcon::lookForX11Tray);
        x11Poll_.start();
        // Looked for once the event loop runs, as the watcher's answer is.
        QTimer::singleShot(0, this, &TStatusIcon::lookForX11Tray);
    }
}

TStatusIcon::~TStatusIcon() = default;

void TStatusIcon::askWatcher() {
    if (tray_ || !dbus_)
        return;
    QDBusMessage get = QDBusMessage::createMethodCall(
        WatcherService, WatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << WatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get, WatcherTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        if (!reply.isError() && reply.value().variant().toBool())
            place();
    });
}

void TStatusIcon::lookForX11Tray() {
    if (tray_)
        return;
    if (x11TrayPresent())
        place();
}

void TStatusIcon::place() {
    if (tray_)
        return;
    x11Poll_.stop();
    tray_ = std::make_unique<QSystemTrayIcon>(icon_);
    tray_->setToolTip(toolTip_);
    if (menu_)
        tray_->setContextMenu(menu_);
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit Activated();
    });
    tray_->show();
    emit EnteredStatusArea();
}

void TStatusIcon::SetIcon(const QIcon& icon) {
    icon_ = icon;
    if (tray_)
        tray_->setIcon(icon_);
}

void TStatusIcon::SetToolTip(const QString& text) {
    if (text == toolTip_)
        return;
    toolTip_ = text;
    if (tray_)
        tray_->setToolTip(toolTip_);
}

void TStatusIcon::SetMenu(QMenu* menu) {
    menu_ = menu;
    if (tray_)
        tray_->setContextMenu(menu_);
}
