// Helps the key-store tests from a separate process:
//   secrets_helper hold-name   owns org.freedesktop.secrets on the session bus
//                              and never answers a call (a service that is
//                              slow to answer); prints "ready" once it owns it
//   secrets_helper answer-search
//                              owns org.freedesktop.secrets, answers a search
//                              with one entry and never answers anything else
//                              (a keyring whose read never ends)
//   secrets_helper probe DIR   prepares a protector with the key file in DIR
//                              and prints the state of the Secret Service and
//                              the store chosen for new values
#include "platform/Secrets.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
class SearchOnly : public QDBusVirtualObject {
  public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QLatin1String("SearchItems")) {
            const QList<QDBusObjectPath> unlocked{QDBusObjectPath("/org/freedesktop/secrets/collection/login/1")};
            connection.send(
                message.createReply({QVariant::fromValue(unlocked), QVariant::fromValue(QList<QDBusObjectPath>{})}));
        }
        // Everything else is taken and never answered.
        return true;
    }
};
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "hold-name") == 0) {
        if (!QDBusConnection::sessionBus().registerService(QStringLiteral("org.freedesktop.secrets")))
            return 1;
        std::printf("ready\n");
        std::fflush(stdout);
        // The event loop never runs: calls queue up unanswered.
        for (;;)
            ::pause();
    }
    if (argc == 2 && std::strcmp(argv[1], "answer-search") == 0) {
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        SearchOnly service;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &service,
                                       QDBusConnection::SubPath) ||
            !bus.registerService(QStringLiteral("org.freedesktop.secrets")))
            return 1;
        std::printf("ready\n");
        std::fflush(stdout);
        return app.exec();
    }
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
    std::fprintf(stderr, "usage: secrets_helper hold-name | answer-search | probe DIR\n");
    return 2;
}
