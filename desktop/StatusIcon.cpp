// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/StatusIcon.h"

#include "desktop/SessionBus.h"

#include <QAbstractNativeEventFilter>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>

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

xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t x11Atom(xcb_connection_t* connection, const QByteArray& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_NONE);
    std::free(reply);
    return atom;
}

// Whether an X11 system tray owns the tray selection.
bool x11TrayPresent(xcb_connection_t* connection, xcb_atom_t selection) {
    if (!connection || selection == XCB_NONE)
        return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool present = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return present;
}

// The root window of the screen the program's windows are on.
xcb_window_t x11Root(xcb_connection_t* connection) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int n = x11ScreenNumber(); n > 0 && it.rem > 0; --n)
        xcb_screen_next(&it);
    return it.rem > 0 ? it.data->root : xcb_window_t(XCB_NONE);
}
} // namespace

// An X11 system tray that comes up announces itself to every client with a
// MANAGER message on the root window, sent to those that listen for its
// structure changes; this filter hears it among the events the toolkit
// receives.
class TStatusIcon::TrayAnnouncement : public QAbstractNativeEventFilter {
  public:
    TrayAnnouncement(xcb_atom_t manager, xcb_atom_t selection, std::function<void()> heard)
        : manager_(manager), selection_(selection), heard_(std::move(heard)) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->type == manager_ && client->format == 32 && client->data.data32[1] == selection_)
            heard_();
        return false;
    }

  private:
    xcb_atom_t manager_;
    xcb_atom_t selection_;
    std::function<void()> heard_;
};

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
        if (xcb_connection_t* connection = x11Connection()) {
            traySelection_ = x11Atom(connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(x11ScreenNumber()));
            // Nothing is asked again and again: a tray that comes up later
            // says so, to clients that listen to the root window's structure
            // (the events already chosen there stay chosen).
            const xcb_window_t root = x11Root(connection);
            if (root != XCB_NONE && traySelection_ != XCB_NONE) {
                xcb_get_window_attributes_reply_t* attributes =
                    xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, root), nullptr);
                const uint32_t mask = (attributes ? attributes->your_event_mask : 0u) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                std::free(attributes);
                xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
                xcb_flush(connection);
                announcement_ =
                    std::make_unique<TrayAnnouncement>(x11Atom(connection, "MANAGER"), traySelection_, [this] {
                        QMetaObject::invokeMethod(
                            this, [this] { lookForX11Tray(); }, Qt::QueuedConnection);
                    });
                qGuiApp->installNativeEventFilter(announcement_.get());
            }
        }
        // Looked for once the event loop runs, as the watcher's answer is.
        QTimer::singleShot(0, this, &TStatusIcon::lookForX11Tray);
    }
}

TStatusIcon::~TStatusIcon() {
    if (announcement_ && qGuiApp)
        qGuiApp->removeNativeEventFilter(announcement_.get());
}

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
    if (x11TrayPresent(x11Connection(), traySelection_))
        place();
}

void TStatusIcon::place() {
    if (tray_)
        return;
    if (announcement_ && qGuiApp) {
        qGuiApp->removeNativeEventFilter(announcement_.get());
        announcement_.reset();
    }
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
