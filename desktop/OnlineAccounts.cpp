// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/OnlineAccounts.h"

#include "desktop/SessionBus.h"
#include "platform/Exception.h"
#include "platform/Sockets.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QTimer>
#include <QVariantMap>

namespace {
// The interface names serve twice: as the target of method calls and as the keys under which the
// object manager's answer files each account's properties.
const QString Service = QStringLiteral("org.gnome.OnlineAccounts");
const QString ManagerPath = QStringLiteral("/org/gnome/OnlineAccounts");
const QString AccountInterface = QStringLiteral("org.gnome.OnlineAccounts.Account");
const QString MailInterface = QStringLiteral("org.gnome.OnlineAccounts.Mail");
const QString OAuth2Interface = QStringLiteral("org.gnome.OnlineAccounts.OAuth2Based");

// A property value as it came over the bus: a variant inside a variant.
QVariant plain(const QVariant& value) {
    // A value that is not wrapped passes through unchanged. A missing property arrives as an
    // invalid QVariant, which callers then read as an empty string or false.
    if (value.canConvert<QDBusVariant>())
        return value.value<QDBusVariant>().variant();
    return value;
}

// a{oa{sa{sv}}}: object path, then interface, then property, then value.
using TInterfaces = QMap<QString, QVariantMap>;
QMap<QString, TInterfaces> managedObjects(const QDBusMessage& reply) {
    QMap<QString, TInterfaces> objects;
    if (reply.arguments().isEmpty())
        return objects;
    // Const matters here: it selects the reading overloads of endMapEntry and endMap, while the
    // non-const ones are for writing. The begin and end calls below must mirror the nesting of the
    // signature exactly.
    const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
    argument.beginMap();
    while (!argument.atEnd()) {
        QDBusObjectPath path;
        TInterfaces interfaces;
        argument.beginMapEntry();
        argument >> path;
        argument.beginMap();
        while (!argument.atEnd()) {
            QString interface;
            QVariantMap properties;
            argument.beginMapEntry();
            argument >> interface >> properties;
            argument.endMapEntry();
            interfaces.insert(interface, properties);
        }
        argument.endMap();
        argument.endMapEntry();
        objects.insert(path.path(), interfaces);
    }
    argument.endMap();
    return objects;
}
} // namespace

// Sends the message asynchronously, then blocks this caller in WSABlockingWait until the answer or
// the fallback timer sets done. Errors and timeouts both come back as nothing, so callers cannot
// tell them apart; only a cancelled wait throws.
std::optional<QDBusMessage> TOnlineAccounts::call(const QDBusMessage& message) const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, TimeOutMs));
    bool done = watcher.isFinished();
    // The flag is set before the wake, so that the wait finds it true when it looks again. The
    // lambdas may hold it by reference because watcher and timer both end with this function.
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &watcher, [&done] {
        done = true;
        Winsock::WSAWakeBlockingCall();
    });
    // The bus's own limit ends the call with an error; this one is for a bus
    // that does not even say that.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &limit, [&done] {
        done = true;
        Winsock::WSAWakeBlockingCall();
    });
    // With the default of 5000 ms this fires at 6000 ms, leaving the bus a second to deliver its
    // own timeout error first.
    limit.start(TimeOutMs + 1000);
    if (Winsock::WSABlockingWait([&done] { return done; }) != 0) {
        if (Winsock::WSAGetLastError() == Winsock::WSAEINTR)
            throw Exception(QStringLiteral("Operation has been canceled"));
        // Inside another blocking call: no answer can be waited for.
        return std::nullopt;
    }
    // A watcher still unfinished here means the fallback timer ended the wait, and there is no
    // reply to read.
    if (!watcher.isFinished() || watcher.isError())
        return std::nullopt;
    return watcher.reply();
}

std::optional<QString> TOnlineAccounts::FindGoogleAccount(const QString& email) const {
    // An empty address would otherwise equal that of an account with neither EmailAddress nor
    // Identity.
    if (email.isEmpty() || !SessionBusAvailable())
        return std::nullopt;
    // Only a service that runs: a call to its name would start it.
    QDBusMessage owner =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    owner << Service;
    const auto running = call(owner);
    if (!running || running->arguments().isEmpty() || !running->arguments().first().toBool())
        return std::nullopt;
    const auto reply =
        call(QDBusMessage::createMethodCall(Service, ManagerPath, QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                            QStringLiteral("GetManagedObjects")));
    if (!reply)
        return std::nullopt;
    const QMap<QString, TInterfaces> objects = managedObjects(*reply);
    // The map is ordered by object path, so among several accounts with the same address the first
    // path decides.
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const TInterfaces& interfaces = it.value();
        // The OAuth2Based interface is required because token() calls it on the path returned. The
        // Mail interface is not: without it the address lookup yields an empty string and Identity
        // is used.
        if (!interfaces.contains(AccountInterface) || !interfaces.contains(OAuth2Interface))
            continue;
        const QVariantMap account = interfaces.value(AccountInterface);
        if (plain(account.value(QStringLiteral("ProviderType"))).toString() != QLatin1String("google"))
            continue;
        QString address = plain(interfaces.value(MailInterface).value(QStringLiteral("EmailAddress"))).toString();
        if (address.isEmpty())
            address = plain(account.value(QStringLiteral("Identity"))).toString();
        if (address.compare(email.trimmed(), Qt::CaseInsensitive) != 0)
            continue;
        // A match that cannot be used ends the search instead of moving on to another account with
        // the same address. A property the service left out counts as false.
        if (plain(account.value(QStringLiteral("MailDisabled"))).toBool() ||
            plain(account.value(QStringLiteral("AttentionNeeded"))).toBool())
            return std::nullopt;
        return it.key();
    }
    return std::nullopt;
}

std::optional<QString> TOnlineAccounts::token(const QString& path) const {
    const auto reply =
        call(QDBusMessage::createMethodCall(Service, path, OAuth2Interface, QStringLiteral("GetAccessToken")));
    if (!reply || reply->arguments().isEmpty())
        return std::nullopt;
    // Only the first value of the reply is read. An empty one counts as no token, so the caller
    // never gets an empty string to log in with.
    const QString token = reply->arguments().first().toString();
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

// Nothing is cached: each request looks the account up again, so one disabled or removed since the
// last login is noticed.
std::optional<QString> TOnlineAccounts::AccessToken(const QString& email) const {
    const auto path = FindGoogleAccount(email);
    return path ? token(*path) : std::nullopt;
}

// In the longest case this makes six calls one after another: two for each lookup,
// EnsureCredentials and GetAccessToken. Each has its own limit, so at the default 5000 ms answers
// that all come just in time add up to about 30 seconds.
std::optional<QString> TOnlineAccounts::RenewedAccessToken(const QString& email) const {
    const auto path = FindGoogleAccount(email);
    if (!path)
        return std::nullopt;
    if (!call(QDBusMessage::createMethodCall(Service, *path, AccountInterface, QStringLiteral("EnsureCredentials"))))
        return std::nullopt;
    // EnsureCredentials may find the account needs the user's attention.
    return FindGoogleAccount(email) ? token(*path) : std::nullopt;
}
