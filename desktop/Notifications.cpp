// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/Notifications.h"

#include "desktop/SessionBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QVariantMap>

namespace {
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
// How long a notice's answer is still taken after the wait for it is over.
constexpr int LateAnswerMs = 60000;

// Waits, the event loop running, until the call has its answer or the
// deadline has passed. True when the answer came.
bool awaitAnswer(const QDBusPendingCall& call, const QDeadlineTimer& deadline) {
    if (call.isFinished())
        return true;
    QDBusPendingCallWatcher watcher(call);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // To the millisecond: a coarse timer may run 5 % over the limit.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
    loop.exec();
    return call.isFinished();
}

// A picture as the "image-data" hint carries it: (iiibiiay), width,
// height, bytes per row, alpha, bits per sample, channels, then the rows of
// R, G, B and A bytes, not premultiplied.
QDBusArgument imageData(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    QDBusArgument argument;
    argument.beginStructure();
    argument << rgba.width() << rgba.height() << static_cast<int>(rgba.bytesPerLine()) << true << 8 << 4
             << QByteArray(reinterpret_cast<const char*>(rgba.constBits()), rgba.sizeInBytes());
    argument.endStructure();
    return argument;
}

int remainingMs(const QDeadlineTimer& deadline) {
    return static_cast<int>(std::max<qint64>(1, deadline.remainingTime()));
}
} // namespace

TNotifications::TNotifications(QObject* parent) : QObject(parent) {}

TNotifications::~TNotifications() = default;

QString TNotifications::BodyText(const QString& body, const QStringList& capabilities) {
    if (!capabilities.contains(QStringLiteral("body-markup")))
        return body;
    QString text;
    text.reserve(body.size());
    for (const QChar c : body) {
        if (c == QLatin1Char('&'))
            text += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            text += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            text += QStringLiteral("&gt;");
        else
            text += c;
    }
    return text;
}

void TNotifications::connectService() {
    if (connected_)
        return;
    connected_ = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
    // Another service, or the same one started again, knows neither our
    // notices nor what it could show of them before.
    auto* owner = new QDBusServiceWatcher(Service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this, &TNotifications::forgetService);
}

void TNotifications::forgetService() {
    capabilities_.reset();
    ids_.clear();
}

bool TNotifications::Show(const QString& key, const TNotice& notice, int limitMs) {
    if (!SessionBusAvailable())
        return false;
    connectService();
    const QDeadlineTimer deadline(limitMs);
    QDBusConnection bus = QDBusConnection::sessionBus();

    if (!capabilities_) {
        const QDBusPendingCall call =
            bus.asyncCall(QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("GetCapabilities")),
                          remainingMs(deadline));
        if (!awaitAnswer(call, deadline))
            return false;
        const QDBusPendingReply<QStringList> reply = call;
        if (reply.isError())
            return false;
        capabilities_ = reply.value();
    }
    // A service that shows the summary alone would leave out what the
    // notice says.
    if (!capabilities_->contains(QStringLiteral("body")))
        return false;

    QStringList actions;
    if (!notice.DefaultAction.isEmpty())
        actions << QStringLiteral("default") << notice.DefaultAction;
    if (capabilities_->contains(QStringLiteral("actions")))
        for (const auto& [action, label] : notice.Actions)
            actions << action << label;
    QVariantMap hints;
    if (!notice.Category.isEmpty())
        hints.insert(QStringLiteral("category"), notice.Category);
    if (!notice.DesktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), notice.DesktopEntry);
    if (notice.SuppressSound)
        hints.insert(QStringLiteral("suppress-sound"), true);
    if (!notice.Image.isNull())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(imageData(notice.Image)));

    QDBusMessage notify = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    notify << notice.AppName << ids_.value(key, 0) << notice.Icon << notice.Summary
           << BodyText(notice.Body, *capabilities_) << actions << hints << notice.ExpireMs;
    // The call itself may take longer than the wait: an answer that comes
    // late still names the notice.
    const QDBusPendingCall call = bus.asyncCall(notify, LateAnswerMs);
    const bool answered = awaitAnswer(call, deadline);
    if (!answered) {
        // Not shown, as far as the caller knows: it tells the user another
        // way. A notice the service takes late would tell them twice, so it
        // is closed as soon as its answer comes.
        auto* late = new QDBusPendingCallWatcher(call, this);
        connect(late, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusPendingReply<uint> reply = *finished;
            if (reply.isError())
                return;
            const quint32 id = reply.value();
            // It may have taken the place of the key's last notice.
            if (ids_.value(key) == id)
                ids_.remove(key);
            QDBusMessage close =
                QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("CloseNotification"));
            close << id;
            QDBusConnection::sessionBus().send(close);
        });
        return false;
    }
    const QDBusPendingReply<uint> reply = call;
    if (reply.isError())
        return false;
    ids_.insert(key, reply.value());
    return true;
}

std::optional<quint32> TNotifications::IdOf(const QString& key) const {
    const auto it = ids_.constFind(key);
    if (it == ids_.constEnd())
        return std::nullopt;
    return *it;
}

void TNotifications::actionInvoked(uint id, const QString& action) {
    for (auto it = ids_.constBegin(); it != ids_.constEnd(); ++it)
        if (*it == id) {
            if (action == QLatin1String("default"))
                emit DefaultActionInvoked(it.key());
            else
                emit ActionInvoked(it.key(), action);
            return;
        }
}

void TNotifications::notificationClosed(uint id, uint) {
    for (auto it = ids_.begin(); it != ids_.end(); ++it)
        if (*it == id) {
            ids_.erase(it);
            return;
        }
}
