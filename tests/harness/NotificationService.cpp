// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/harness/NotificationService.h"

#include "tests/harness/StatusWatcher.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QJsonObject>

namespace {
// Reads and steers a mocked notification daemon over the session bus. Each read fetches the mock's
// call log anew with GetCalls, picks the entries of one method and turns their arguments into
// typed values, so nothing is cached here. The steering methods send AddMethod or EmitSignal to
// the same object and report only whether a proper reply came. These calls go through CallWaiting,
// which runs the event loop while it waits, so other events of the test may be handled in the
// middle.
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString MockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

// A failed call comes back as an error message, so callers check type() before they use the
// arguments.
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
    // With no capabilities the parameter is left out altogether, not sent as an empty string.
    if (capabilities.isEmpty())
        return {};
    // The list {"body", "actions"} travels as the one string "body actions", so a name must not
    // hold a space.
    return {{QStringLiteral("capabilities"), capabilities.join(QLatin1Char(' '))}};
}
} // namespace

TNotificationService::TNotificationService(const QStringList& capabilities)
    : mock_(Service, QStringLiteral("notification_daemon"), parametersOf(capabilities)) {}

TNotificationService::~TNotificationService() = default;

void TNotificationService::Stop() {
    mock_.Stop();
}

namespace {
// The arguments of each call of the method the service received, in order.
QList<QVariantList> callsOf(const QString& method) {
    QList<QVariantList> calls;
    // A failed query and a log without matching calls both give an empty list.
    const QDBusMessage reply = mockCall(QStringLiteral("GetCalls"), {});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return calls;
    // a(tsav): time, method, arguments
    for (const QVariant& entry : PlainDBusValue(reply.arguments().first()).toList()) {
        // value() yields an invalid variant for a missing field, so a short entry matches no
        // method instead of reading out of bounds.
        const QVariantList call = entry.toList();
        if (call.value(1).toString() == method)
            calls << call.value(2).toList();
    }
    return calls;
}
} // namespace

QImage TNotifyCall::Image() const {
    // (iiibiiay): width, height, bytes per row, alpha, bits per sample,
    // channels, the rows of RGB(A) samples
    const QVariantList image = Hints.value(QStringLiteral("image-data")).toList();
    if (image.size() != 7)
        return {};
    const int width = image.at(0).toInt(), height = image.at(1).toInt(), stride = image.at(2).toInt();
    const bool alpha = image.at(3).toBool();
    const int channels = image.at(5).toInt();
    const QByteArray data = image.at(6).toByteArray();
    // The last row need not be padded to the full stride: 2x2 RGB pixels with a stride of 8 need 8
    // * 1 + 2 * 3 = 14 bytes, not 16.
    if (width <= 0 || height <= 0 || image.at(4).toInt() != 8 || channels != (alpha ? 4 : 3) ||
        stride < width * channels || data.size() < qsizetype(stride) * (height - 1) + width * channels)
        return {};
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows start at multiples of the stride, which skips any padding; without an alpha
            // channel the pixel is made opaque.
            const auto* p = reinterpret_cast<const uchar*>(data.constData()) + y * stride + x * channels;
            picture.setPixel(x, y, qRgba(p[0], p[1], p[2], alpha ? p[3] : 255));
        }
    return picture;
}

QList<quint32> TNotificationService::Closes() const {
    QList<quint32> ids;
    for (const QVariantList& a : callsOf(QStringLiteral("CloseNotification")))
        ids << a.value(0).toUInt();
    return ids;
}

QList<TNotifyCall> TNotificationService::Notifies() const {
    QList<TNotifyCall> calls;
    for (const QVariantList& a : callsOf(QStringLiteral("Notify"))) {
        TNotifyCall notify;
        // The positions follow Notify's signature, susssasa{sv}i; a missing argument becomes an
        // empty value or 0.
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
    // Notify returns a "u", so the code has to set ret to a number that fits one. True means that
    // the mock answered AddMethod, not that the code will run without error.
    return mockCall(QStringLiteral("AddMethod"),
                    {QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"),
                     QStringLiteral("susssasa{sv}i"), QStringLiteral("u"), code})
               .type() == QDBusMessage::ReplyMessage;
}

bool TNotificationService::Emit(const QString& name, const QString& signature, const QVariantList& arguments) const {
    // The signature gives the types for the arguments and must match them in order, such as "us"
    // for a number and a string.
    return mockCall(QStringLiteral("EmitSignal"),
                    {QStringLiteral("org.freedesktop.Notifications"), name, signature, arguments})
               .type() == QDBusMessage::ReplyMessage;
}
