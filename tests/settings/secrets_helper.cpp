// SPDX-License-Identifier: GPL-3.0-or-later
// Helps the key-store tests from a separate process:
//   secrets_helper hold-name   owns org.freedesktop.secrets on the session bus
//                              and never answers a call (a service that is
//                              slow to answer); prints "ready" once it owns it
//   secrets_helper answer-search
//                              owns org.freedesktop.secrets, answers a search
//                              with one entry and never answers a read (a
//                              keyring whose read never ends)
//   secrets_helper no-default  the same with no entry and no default
//                              collection (its alias is "/")
//   secrets_helper kwallet     owns org.kde.kwalletd5 and keeps what is written
//                              to its wallet (a KDE Plasma 5 session's KWallet)
//   secrets_helper start DIR FILE
//                              a start of the program: reveals the values of
//                              FILE, protects one more and adds it
//   secrets_helper probe DIR   prepares a protector with the key file in DIR
//                              and prints the state of the Secret Service and
//                              the store chosen for new values
#include "app/ProgramIdentity.h"
#include "desktop/Secrets.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QFile>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
// Just enough of a Secret Service for libsecret to reach it and search: the
// properties (none), a plain session, the search, the found entry's
// properties and the default alias. Everything else is taken and never
// answered (a keyring whose read never ends).
class FakeService : public QDBusVirtualObject {
  public:
    explicit FakeService(bool holdsKey) : holdsKey_(holdsKey) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        const QString entry = QStringLiteral("/org/freedesktop/secrets/collection/login/1");
        if (member == QLatin1String("GetAll")) {
            QVariantMap properties;
            if (message.path() == entry) {
                properties.insert(QStringLiteral("Locked"), false);
                properties.insert(QStringLiteral("Label"), QStringLiteral("key"));
                properties.insert(QStringLiteral("Created"), QVariant::fromValue(quint64(0)));
                properties.insert(QStringLiteral("Modified"), QVariant::fromValue(quint64(0)));
                properties.insert(QStringLiteral("Attributes"),
                                  QVariant::fromValue(QMap<QString, QString>{
                                      {QStringLiteral("user"), QStringLiteral("settings password key")},
                                      {QStringLiteral("server"), QStringLiteral("Tarvil")}}));
            }
            connection.send(message.createReply(QVariant::fromValue(properties)));
        } else if (member == QLatin1String("OpenSession")) {
            if (message.arguments().value(0).toString() == QLatin1String("plain"))
                connection.send(
                    message.createReply({QVariant::fromValue(QDBusVariant(QString())),
                                         QVariant::fromValue(QDBusObjectPath("/org/freedesktop/secrets/session/1"))}));
            else
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                                         QStringLiteral("plain only")));
        } else if (member == QLatin1String("SearchItems")) {
            const QList<QDBusObjectPath> unlocked =
                holdsKey_ ? QList<QDBusObjectPath>{QDBusObjectPath(entry)} : QList<QDBusObjectPath>{};
            connection.send(
                message.createReply({QVariant::fromValue(unlocked), QVariant::fromValue(QList<QDBusObjectPath>{})}));
        } else if (member == QLatin1String("ReadAlias")) {
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath("/"))));
        }
        return true;
    }

  private:
    bool holdsKey_;
};

// A KWallet on the bus (org.kde.kwalletd5), as a KDE Plasma 5 session has
// one: it opens its wallet and keeps what is written to it, in memory.
class FakeWallet : public QDBusVirtualObject {
  public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        const QVariantList args = message.arguments();
        const auto entry = [&args] { return args.value(1).toString() + QLatin1Char('/') + args.value(2).toString(); };
        QVariant reply;
        if (member == QLatin1String("networkWallet") || member == QLatin1String("localWallet"))
            reply = QStringLiteral("kdewallet");
        else if (member == QLatin1String("open") || member == QLatin1String("openPath"))
            reply = 1;
        else if (member == QLatin1String("isEnabled") || member == QLatin1String("isOpen") ||
                 member == QLatin1String("hasFolder") || member == QLatin1String("createFolder"))
            reply = true;
        else if (member == QLatin1String("hasEntry"))
            reply = entries_.contains(entry());
        else if (member == QLatin1String("entryType"))
            reply = entries_.contains(entry()) ? 2 : 0;
        else if (member == QLatin1String("readEntry"))
            reply = entries_.value(entry());
        else if (member == QLatin1String("readPassword"))
            reply = QString::fromUtf8(entries_.value(entry()));
        else if (member == QLatin1String("writeEntry")) {
            entries_.insert(entry(), args.value(3).toByteArray());
            reply = 0;
        } else if (member == QLatin1String("writePassword")) {
            entries_.insert(entry(), args.value(3).toString().toUtf8());
            reply = 0;
        } else if (member == QLatin1String("removeEntry") || member == QLatin1String("close"))
            reply = 0;
        if (reply.isValid())
            connection.send(message.createReply(reply));
        else
            connection.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
        return true;
    }

  private:
    QMap<QString, QByteArray> entries_;
};

// A start of the program, as the key store sees it: the values of FILE
// (one a line) revealed, then one more password protected and added.
// Prints "revealed R of N", the state of the Secret Service and the store
// of new values.
int start(const QString& dir, const QString& file) {
    QStringList values;
    QFile in(file);
    if (in.open(QIODevice::ReadOnly))
        values = QString::fromLatin1(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    in.close();
    TSecretsOptions options;
    options.ConfigDir = dir;
    TPasswordProtector protector(options);
    protector.Prepare(values);
    int revealed = 0;
    for (qsizetype i = 0; i < values.size(); ++i)
        if (protector.Reveal(values.at(i)) == std::optional<QString>(QStringLiteral("password-%1").arg(i)))
            ++revealed;
    values << protector.Protect(QStringLiteral("password-%1").arg(values.size()));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    out.write(values.join(QLatin1Char('\n')).toLatin1());
    std::printf("revealed %d of %d; %d %d\n", revealed, int(values.size() - 1), int(protector.ServiceState()),
                int(protector.NewValueStore()));
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The names the key file and the keyring entry take, as the program sets them.
    SetProgramIdentity(TarvilIdentity());
    if (argc == 2 && std::strcmp(argv[1], "hold-name") == 0) {
        if (!QDBusConnection::sessionBus().registerService(QStringLiteral("org.freedesktop.secrets")))
            return 1;
        std::printf("ready\n");
        std::fflush(stdout);
        // The event loop never runs: calls queue up unanswered.
        for (;;)
            ::pause();
    }
    if (argc == 2 && (std::strcmp(argv[1], "answer-search") == 0 || std::strcmp(argv[1], "no-default") == 0)) {
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        FakeService service(std::strcmp(argv[1], "answer-search") == 0);
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &service,
                                       QDBusConnection::SubPath) ||
            !bus.registerService(QStringLiteral("org.freedesktop.secrets")))
            return 1;
        std::printf("ready\n");
        std::fflush(stdout);
        return app.exec();
    }
    if (argc == 2 && std::strcmp(argv[1], "kwallet") == 0) {
        FakeWallet wallet;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.registerVirtualObject(QStringLiteral("/modules/kwalletd5"), &wallet, QDBusConnection::SubPath) ||
            !bus.registerService(QStringLiteral("org.kde.kwalletd5")))
            return 1;
        std::printf("ready\n");
        std::fflush(stdout);
        return app.exec();
    }
    if (argc == 4 && std::strcmp(argv[1], "start") == 0)
        return start(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "probe") == 0) {
        TSecretsOptions options;
        options.ConfigDir = QString::fromLocal8Bit(argv[2]);
        options.ServiceTimeout = 2000;
        options.JobTimeout = 2000;
        TPasswordProtector protector(options);
        protector.Prepare();
        std::printf("%d %d\n", static_cast<int>(protector.ServiceState()), static_cast<int>(protector.NewValueStore()));
        return 0;
    }
    std::fprintf(
        stderr,
        "usage: secrets_helper hold-name | answer-search | no-default | kwallet | start DIR FILE | probe DIR\n");
    return 2;
}
