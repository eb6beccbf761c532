// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/harness/NotificationService.h"

#include "tests/harness/StatusWatcher.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QJsonObject>

namespace {
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString MockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

QDBusMessage mockCall(const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, MockInterface, method);
    call.setArguments(arguments);
    return CallWaiting(call);
}
} // namespace

bool TNotificationService::Installed() {
    return TDBusMock::Installed();
}

namespace {
QJsonObject parametersOf(const QStringList& capabilities) {
    if (capabilities.isEmpty())
        return {};
    return {{QStringLiteral("capabilities"), capabilities.join(QLatin1Char(' '))}};
}
} // namespace

TNotificationService::TNotificationService(const QStringList& capabilities)
    : mock_(Service, QStringLiteral("notification_daemon"), parametersOf(capabilities)) {}

TNotificationService::~TNotificationService() = default;

void TNotificationService::Stop() {
    mock_.Stop();
}

QList<TNotifyCall> TNotificationService::Notifies() const {
    QList<TNotifyCall> calls;
    const QDBusMessage reply = mockCall(QStringLiteral("GetCalls"), {});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return calls;
    // a(tsav): time, method, arguments
    for (const QVariant& entry : PlainDBusValue(reply.arguments().first()).toList()) {
        const QVariantList call = entry.toList();
        if (call.value(1).toString() != QLatin1String("Notify"))
            continue;
        const QVariantList a = call.value(2).toList();
        TNotifyCall notify;
        notify.AppName = a.value(0).toString();
        notify.ReplacesId = a.value(1).toUInt();
        notify.Icon = a.value(2).toString();
        notify.Summary = a.value(3).toString();
        notify.Body = a.value(4).toString();
        notify.Actions = a.value(5).toStringList();
        notify.Hints = a.value(6).toMap();
        notify.ExpireMs = a.value(7).toInt();
        calls << notify;
    }
    return calls;
}

bool TNotificationService::SetNotifyCode(const QString& code) const {
    return mockCall(QStringLiteral("AddMethod"),
                    {QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"),
                     QStringLiteral("susssasa{sv}i"), QStringLiteral("u"), code})
               .type() == QDBusMessage::ReplyMessage;
}

bool TNotificationService::Emit(const QString& name, const QString& signature, const QVariantList& arguments) const {
    return mockCall(QStringLiteral("EmitSignal"),
                    {QStringLiteral("org.freedesktop.Notifications"), name, signature, arguments})
               .type() == QDBusMessage::ReplyMessage;
}
