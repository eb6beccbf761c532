// SPDX-License-Identifier: GPL-3.0-or-later
// Protected passwords with the key in a real Secret Service: gnome-keyring in
// a private D-Bus session with its own HOME, started by the test. The key is
// made once and found again; a locked keyring is never taken for one without
// a key, and no new key is made over the old one.
#include "app/ProgramIdentity.h"
#include "desktop/Secrets.h"
#include "private_session.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString Secrets = QStringLiteral("org.freedesktop.secrets");
const QString ServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString ServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");

QDBusMessage call(const QString& path, const QString& iface, const QString& method, const QVariantList& args) {
    QDBusMessage message = QDBusMessage::createMethodCall(Secrets, path, iface, method);
    message.setArguments(args);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
}

QList<QDBusObjectPath> paths(const QVariant& value) {
    QList<QDBusObjectPath> list;
    value.value<QDBusArgument>() >> list;
    return list;
}

// Our key's entries in the keyring: unlocked ones, locked ones.
QPair<QList<QDBusObjectPath>, QList<QDBusObjectPath>> keyEntries() {
    const QMap<QString, QString> attributes{{QStringLiteral("server"), QStringLiteral("Tarvil")},
                                            {QStringLiteral("user"), QStringLiteral("settings password key")}};
    const QDBusMessage reply =
        call(ServicePath, ServiceInterface, QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)});
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return {paths(reply.arguments().at(0)), paths(reply.arguments().at(1))};
}

QString defaultCollection() {
    const QDBusMessage reply =
        call(ServicePath, ServiceInterface, QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    return reply.arguments().value(0).value<QDBusObjectPath>().path();
}

bool defaultLocked() {
    const QDBusMessage reply =
        call(defaultCollection(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
             {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
    return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

bool lockKeyring() {
    const QList<QDBusObjectPath> objects{QDBusObjectPath(defaultCollection())};
    const QDBusMessage reply =
        call(ServicePath, ServiceInterface, QStringLiteral("Lock"), {QVariant::fromValue(objects)});
    return reply.type() == QDBusMessage::ReplyMessage && defaultLocked();
}

// Unlocks the login keyring with its password, through the daemon's own
// interface for that (what the desktop's login does), in the same daemon, so
// that its clients keep their sessions.
bool unlockKeyring() {
    const QDBusMessage opened = call(ServicePath, ServiceInterface, QStringLiteral("OpenSession"),
                                     {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
        return false;
    const QDBusObjectPath session = opened.arguments().at(1).value<QDBusObjectPath>();
    QDBusArgument secret;
    secret.beginStructure();
    secret << session << QByteArray() << QByteArray(TestKeyringPassword) << QStringLiteral("text/plain");
    secret.endStructure();
    const QDBusMessage unlocked =
        call(ServicePath, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
             QStringLiteral("UnlockWithMasterPassword"),
             {QVariant::fromValue(QDBusObjectPath(defaultCollection())), QVariant::fromValue(secret)});
    if (unlocked.type() != QDBusMessage::ReplyMessage)
        qWarning() << unlocked.errorName() << unlocked.errorMessage();
    return unlocked.type() == QDBusMessage::ReplyMessage && !defaultLocked();
}

TSecretsOptions keyringOptions(const QString& configDir, int jobTimeout = 10000) {
    TSecretsOptions options;
    options.ConfigDir = configDir;
    options.UseSecretService = true;
    options.ServiceTimeout = 5000;
    options.JobTimeout = jobTimeout;
    return options;
}
} // namespace

class TestKeyring : public QObject {
    Q_OBJECT
    QTemporaryDir config;
    QString stored; // a password protected under the keyring's key

  private slots:
    void initTestCase() {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        // This test runs against the real service, or fails: it is never skipped.
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        // The daemon has gone to the background; it takes a moment to appear.
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(Secrets), 10000);
        QVERIFY(!defaultCollection().isEmpty());
        QVERIFY(!defaultLocked());
        QCOMPARE(keyEntries().first.size() + keyEntries().second.size(), 0);
    }

    void theKeyIsMadeOnceAndFoundAgain() {
        TPasswordProtector first(keyringOptions(config.path()));
        first.Prepare();
        QCOMPARE(first.ServiceState(), TSecretServiceState::Ready);
        QCOMPARE(first.NewValueStore(), TKeyStore::SecretService);
        stored = first.Protect(QStringLiteral("hunter2"));
        QVERIFY(stored.startsWith(QLatin1String("enc1k:")));
        QCOMPARE(keyEntries().first.size(), 1);
        // No key file where the keyring holds the key.
        QVERIFY(!QFileInfo::exists(first.KeyFilePath()));

        TPasswordProtector later(keyringOptions(config.path()));
        QElapsedTimer clock;
        clock.start();
        later.Prepare({stored});
        QCOMPARE(later.ServiceState(), TSecretServiceState::Ready);
        QCOMPARE(later.Reveal(stored), std::optional<QString>(QStringLiteral("hunter2")));
        QCOMPARE(keyEntries().first.size(), 1);
        // Fetched once: protecting and revealing never ask the keyring again.
        clock.restart();
        for (int i = 0; i < 50; ++i)
            QCOMPARE(later.Reveal(later.Protect(QStringLiteral("x"))), std::optional<QString>(QStringLiteral("x")));
        QVERIFY(clock.elapsed() < 500);
    }

    void aLockedKeyringIsNeverTakenForOneWithoutAKey() {
        QVERIFY(!stored.isEmpty());
        QVERIFY(lockKeyring());
        QCOMPARE(keyEntries().second.size(), 1);

        TPasswordProtector locked(keyringOptions(config.path(), 3000));
        QElapsedTimer clock;
        clock.start();
        locked.Prepare({stored});
        // Bounded, whatever the unlock prompt does.
        QVERIFY2(clock.elapsed() < 3000 + 5000 + 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(locked.ServiceState(), TSecretServiceState::KeyLocked);
        QCOMPARE(locked.Reveal(stored), std::nullopt);
        // New values go under the key file; the keyring's key is untouched.
        QCOMPARE(locked.NewValueStore(), TKeyStore::KeyFile);
        const QString fallback = locked.Protect(QStringLiteral("typed while locked"));
        QVERIFY(fallback.startsWith(QLatin1String("enc1f:")));
        QCOMPARE(keyEntries().first.size() + keyEntries().second.size(), 1);

        QVERIFY(unlockKeyring());
        TPasswordProtector unlocked(keyringOptions(config.path()));
        unlocked.Prepare({stored, fallback});
        QCOMPARE(unlocked.ServiceState(), TSecretServiceState::Ready);
        QCOMPARE(unlocked.Reveal(stored), std::optional<QString>(QStringLiteral("hunter2")));
        QCOMPARE(unlocked.Reveal(fallback), std::optional<QString>(QStringLiteral("typed while locked")));
        QCOMPARE(keyEntries().first.size(), 1);
    }

    void aLockedKeyringWithoutOurKeyGetsNoNewOneEither() {
        // Take our key away, then lock: a locked keyring may hide entries, so
        // no key is made into it.
        const auto entries = keyEntries().first;
        QCOMPARE(entries.size(), 1);
        const QDBusMessage deleted =
            call(entries.first().path(), QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Delete"), {});
        QCOMPARE(deleted.type(), QDBusMessage::ReplyMessage);
        QVERIFY(lockKeyring());

        TPasswordProtector locked(keyringOptions(config.path(), 3000));
        locked.Prepare();
        QCOMPARE(locked.ServiceState(), TSecretServiceState::CannotStore);
        QCOMPARE(locked.NewValueStore(), TKeyStore::KeyFile);
        QCOMPARE(keyEntries().first.size() + keyEntries().second.size(), 0);

        QVERIFY(unlockKeyring());
        TPasswordProtector unlocked(keyringOptions(config.path()));
        unlocked.Prepare();
        QCOMPARE(unlocked.ServiceState(), TSecretServiceState::Ready);
        QCOMPARE(keyEntries().first.size(), 1);
    }

    void aKeyringWithoutADefaultAliasAsksNoQuestion() {
        // gnome-keyring takes its login keyring for the default again as soon
        // as a client opens a session, so the key goes there, unasked. (A
        // service that really has no default collection gets no key: see the
        // key-file tests.)
        for (const QDBusObjectPath& entry : keyEntries().first)
            call(entry.path(), QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Delete"), {});
        const QString login = defaultCollection();
        QCOMPARE(call(ServicePath, ServiceInterface, QStringLiteral("SetAlias"),
                      {QStringLiteral("default"), QVariant::fromValue(QDBusObjectPath("/"))})
                     .type(),
                 QDBusMessage::ReplyMessage);
        QCOMPARE(defaultCollection(), QStringLiteral("/"));

        TPasswordProtector protector(keyringOptions(config.path()));
        QElapsedTimer clock;
        clock.start();
        protector.Prepare();
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(defaultCollection(), login);
        QCOMPARE(protector.ServiceState(), TSecretServiceState::Ready);
        QCOMPARE(keyEntries().first.size(), 1);
        QVERIFY(keyEntries().first.first().path().startsWith(login + QLatin1Char('/')));
    }

    void anEntryDeletedWhileRunningIsStoredAgainBeforeASave() {
        TPasswordProtector running(keyringOptions(config.path()));
        running.Prepare();
        QCOMPARE(running.ServiceState(), TSecretServiceState::Ready);
        const QString stored = running.Protect(QStringLiteral("saved before"));
        QVERIFY(stored.startsWith(QLatin1String("enc1k:")));
        auto deleteEntries = [] {
            for (const QDBusObjectPath& entry : keyEntries().first)
                call(entry.path(), QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Delete"), {});
            return keyEntries().first.size() + keyEntries().second.size() == 0;
        };
        QVERIFY(deleteEntries());
        // Before the save: the key goes back, and the value stands.
        running.ConfirmKeys();
        QCOMPARE(keyEntries().first.size(), 1);
        QVERIFY(running.Stands(stored));
        TPasswordProtector next(keyringOptions(config.path()));
        next.Prepare({stored});
        QCOMPARE(next.Reveal(stored), std::optional<QString>(QStringLiteral("saved before")));

        // Deleted, and the keyring locked so that the key cannot go back:
        // the value no longer stands, and what is saved goes under the key file.
        QVERIFY(deleteEntries());
        QVERIFY(lockKeyring());
        running.ConfirmKeys();
        QVERIFY(!running.Stands(stored));
        QCOMPARE(running.NewValueStore(), TKeyStore::KeyFile);
        const QString again = running.Protect(QStringLiteral("saved before"));
        QVERIFY(again.startsWith(QLatin1String("enc1f:")));
        QCOMPARE(keyEntries().first.size() + keyEntries().second.size(), 0);
        QVERIFY(unlockKeyring());
        TPasswordProtector after(keyringOptions(config.path()));
        after.Prepare({again});
        QCOMPARE(after.Reveal(again), std::optional<QString>(QStringLiteral("saved before")));
    }

    void aKWalletOnTheSameBusChangesNothing() {
        // A KDE Plasma 5 session with KWallet beside the Secret Service: the
        // key made at the first start is the one found at the second, and the
        // passwords saved at the first decrypt at the second.
        for (const QDBusObjectPath& entry : keyEntries().first)
            call(entry.path(), QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Delete"), {});
        QCOMPARE(keyEntries().first.size() + keyEntries().second.size(), 0);
        QProcess wallet;
        wallet.start(QStringLiteral(SECRETS_HELPER), {QStringLiteral("kwallet")});
        QVERIFY(wallet.waitForReadyRead(10000));
        QCOMPARE(wallet.readLine(), QByteArray("ready\n"));
        QTemporaryDir run;
        const QString values = run.filePath(QStringLiteral("values"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        env.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));
        env.insert(QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true"));
        const QString ready = QString::number(int(TSecretServiceState::Ready)) + QLatin1Char(' ') +
                              QString::number(int(TKeyStore::SecretService));
        for (int start = 0; start < 3; ++start) {
            QProcess program;
            program.setProcessEnvironment(env);
            program.start(QStringLiteral(SECRETS_HELPER), {QStringLiteral("start"), run.path(), values});
            QVERIFY(program.waitForFinished(30000));
            QCOMPARE(program.exitCode(), 0);
            QCOMPARE(QString::fromLatin1(program.readAllStandardOutput().trimmed()),
                     QStringLiteral("revealed %1 of %1; ").arg(start) + ready);
            QCOMPARE(keyEntries().first.size(), 1);
        }
        wallet.kill();
        wallet.waitForFinished(5000);
        // No key file: the keyring holds the key.
        QVERIFY(!QFileInfo::exists(run.filePath(QStringLiteral("tarvil.key"))));
    }
};

int main(int argc, char** argv) {
    const int outer = RunInPrivateSession(argc, argv, TPrivateSession::Keyring, 240);
    if (outer >= 0)
        return outer;
    QCoreApplication app(argc, argv);
    // The names the key file and the keyring entry take, as the program sets them.
    SetProgramIdentity(TarvilIdentity());
    TestKeyring test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_keyring.moc"
