// SPDX-License-Identifier: GPL-3.0-or-later
// The table of providers that sign in through the browser: where it is found,
// how the user's own table adds to it and overrides it, which server belongs
// to which provider, and what a provider must hold to be used.
#include "mail/OAuth2Providers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString Shipped = QStringLiteral(TARVIL_SOURCE_DIR "/resources/oauth2-providers.ini");

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString failure(const QString& server) {
    try {
        OAuth2Providers::ForServer(server);
    } catch (const EMailError& e) {
        return e.Message;
    }
    return QString();
}

// A provider of the user's own on a loopback test server.
const QByteArray Example = "[Example]\n"
                           "Servers=pop.example.test mail.example.test\n"
                           "AuthorizeUrl=http://127.0.0.1:8080/authorize\n"
                           "TokenUrl=http://[::1]:8080/token\n"
                           "Scope=mail offline\n"
                           "Mechanism=OAUTHBEARER\n"
                           "ClientId=example-client\n";
} // namespace

class TestOAuth2Providers : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString programDir_, configHome_, userFile_;

    // The program in bin/ of a prefix, its table in share/tarvil/ there.
    void installShippedTable() {
        QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("prefix/share/tarvil"))));
        QFile::remove(dir_.filePath(QStringLiteral("prefix/share/tarvil/oauth2-providers.ini")));
        QVERIFY(QFile::copy(Shipped, dir_.filePath(QStringLiteral("prefix/share/tarvil/oauth2-providers.ini"))));
    }
    void writeUserTable(const QByteArray& text) { QVERIFY(writeFile(userFile_, text)); }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        programDir_ = dir_.filePath(QStringLiteral("prefix/bin"));
        QVERIFY(QDir().mkpath(programDir_));
        OAuth2Providers::SetProgramDir(programDir_);
        configHome_ = dir_.filePath(QStringLiteral("config"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome_));
        userFile_ = configHome_ + QStringLiteral("/tarvil/oauth2-providers.ini");
        QCOMPARE(OAuth2Providers::UserFile(), userFile_);
    }

    void init() {
        QFile::remove(userFile_);
        QFile::remove(programDir_ + QStringLiteral("/oauth2-providers.ini"));
        installShippedTable();
    }

    // The shipped table knows the four servers and holds no client id; the
    // user's table gives one, and its keys win over the shipped ones.
    void shippedProviders_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("authorize");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("scope");
        const QString ms = QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/");
        const QString msScope = QStringLiteral("https://outlook.office.com/POP.AccessAsUser.All offline_access");
        QTest::newRow("Microsoft 365") << "outlook.office365.com"
                                       << "Microsoft" << ms + "authorize" << ms + "token" << msScope;
        QTest::newRow("Outlook.com, other case, with a port")
            << "POP-Mail.Outlook.COM:995"
            << "Microsoft" << ms + "authorize" << ms + "token" << msScope;
        QTest::newRow("Gmail") << "pop.gmail.com"
                               << "Google"
                               << "https://accounts.google.com/o/oauth2/v2/auth"
                               << "https://oauth2.googleapis.com/token"
                               << "https://mail.google.com/";
        QTest::newRow("Googlemail, name ending in a dot") << "pop.googlemail.com."
                                                          << "Google"
                                                          << "https://accounts.google.com/o/oauth2/v2/auth"
                                                          << "https://oauth2.googleapis.com/token"
                                                          << "https://mail.google.com/";
    }
    void shippedProviders() {
        QFETCH(QString, server);
        QFETCH(QString, provider);
        QFETCH(QString, authorize);
        QFETCH(QString, token);
        QFETCH(QString, scope);
        QCOMPARE(failure(server),
                 QStringLiteral("No client id is set for %1 in %2: see the README").arg(provider, userFile_));

        writeUserTable("[" + provider.toLower().toUtf8() + "]\nClientId = my-client-id \n");
        const TOAuth2Provider p = OAuth2Providers::ForServer(server);
        QCOMPARE(p.Name, provider);
        QCOMPARE(p.AuthorizeUrl, QUrl(authorize));
        QCOMPARE(p.TokenUrl, QUrl(token));
        QCOMPARE(p.Scope, scope);
        QCOMPARE(p.Mechanism, tmXOAuth2);
        QCOMPARE(p.ClientId, QStringLiteral("my-client-id"));
        QVERIFY(p.ClientSecret.isEmpty());

        // A key of the user's replaces the program's; an empty one too.
        writeUserTable("[" + provider.toUtf8() + "]\nClientId=mine\nClientSecret=shh\nScope=\n");
        QCOMPARE(failure(server), QStringLiteral("No Scope is set for %1 in %2").arg(provider, userFile_));
        writeUserTable("[" + provider.toUtf8() +
                       "]\nClientId=mine\nClientSecret=shh\nTokenUrl=http://127.0.0.1:9/t\nMechanism=oauthbearer\n");
        const TOAuth2Provider changed = OAuth2Providers::ForServer(server);
        QCOMPARE(changed.TokenUrl, QUrl(QStringLiteral("http://127.0.0.1:9/t")));
        QCOMPARE(changed.AuthorizeUrl, QUrl(authorize));
        QCOMPARE(changed.ClientSecret, QStringLiteral("shh"));
        QCOMPARE(changed.Mechanism, tmOAuthBearer);
    }

    void unknownServer_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("named");
        QTest::newRow("a name") << "mail.example.com"
                                << "mail.example.com";
        QTest::newRow("a name and a port") << "mail.example.com:995"
                                           << "mail.example.com";
        QTest::newRow("a part of a known name") << "gmail.com"
                                                << "gmail.com";
        QTest::newRow("an address") << "[2001:db8::1]:995"
                                    << "2001:db8::1";
    }
    void unknownServer() {
        QFETCH(QString, server);
        QFETCH(QString, named);
        QCOMPARE(failure(server), QStringLiteral("No sign-in through the browser is known for %1; choose Password, "
                                                 "or add the provider to %2")
                                      .arg(named, userFile_));
    }

    // Where the program's table is found: beside the executable first, then
    // in the installed data directory; with neither, the user's alone.
    void programTableLookup() {
        QCOMPARE(OAuth2Providers::ProgramFile(),
                 QDir::cleanPath(programDir_ + QStringLiteral("/../share/tarvil/oauth2-providers.ini")));
        QVERIFY(writeFile(programDir_ + QStringLiteral("/oauth2-providers.ini"),
                          "[Beside]\nServers=pop.gmail.com\nAuthorizeUrl=https://a.test/a\nTokenUrl=https://a.test/t\n"
                          "Scope=s\nClientId=beside\n"));
        QCOMPARE(OAuth2Providers::ProgramFile(), programDir_ + QStringLiteral("/oauth2-providers.ini"));
        QCOMPARE(OAuth2Providers::ForServer(QStringLiteral("pop.gmail.com")).Name, QStringLiteral("Beside"));
        // The table beside the executable replaces the installed one whole.
        QVERIFY(failure(QStringLiteral("outlook.office365.com")).startsWith(QLatin1String("No sign-in")));

        QVERIFY(QFile::remove(programDir_ + QStringLiteral("/oauth2-providers.ini")));
        QVERIFY(QFile::remove(dir_.filePath(QStringLiteral("prefix/share/tarvil/oauth2-providers.ini"))));
        QVERIFY(OAuth2Providers::ProgramFile().isEmpty());
        QVERIFY(failure(QStringLiteral("pop.gmail.com")).startsWith(QLatin1String("No sign-in")));
        writeUserTable(Example);
        const TOAuth2Provider p = OAuth2Providers::ForServer(QStringLiteral("Mail.Example.Test"));
        QCOMPARE(p.Name, QStringLiteral("Example"));
        QCOMPARE(p.AuthorizeUrl, QUrl(QStringLiteral("http://127.0.0.1:8080/authorize")));
        QCOMPARE(p.TokenUrl, QUrl(QStringLiteral("http://[::1]:8080/token")));
        QCOMPARE(p.Scope, QStringLiteral("mail offline"));
        QCOMPARE(p.Mechanism, tmOAuthBearer);
        QCOMPARE(p.ClientId, QStringLiteral("example-client"));
        QCOMPARE(p.Servers, QStringList({"pop.example.test", "mail.example.test"}));
    }

    // A provider the user adds comes before the program's: it can take over
    // one of their servers.
    void userProviderTakesOverAServer() {
        writeUserTable(QByteArray(Example).replace("pop.example.test", "pop.example.test pop.GMAIL.com"));
        QCOMPARE(OAuth2Providers::ForServer(QStringLiteral("pop.gmail.com")).Name, QStringLiteral("Example"));
        QVERIFY(
            failure(QStringLiteral("pop.googlemail.com")).startsWith(QLatin1String("No client id is set for Google")));
    }

    // Only the provider in use is checked; what it holds must be usable, and
    // the message names the key, the provider and the file it came from.
    void unusableValues_data() {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QString>("message"); // %1: the user's table
        const QString notHttps = QStringLiteral("The %2 of Example in %1 is not an https address (http is taken only "
                                                "to a loopback address such as 127.0.0.1)");
        QTest::newRow("http to another computer")
            << QByteArray("http://127.0.0.1:8080/authorize") << QByteArray("http://192.0.2.1/authorize")
            << notHttps.arg("%1", "AuthorizeUrl");
        QTest::newRow("http to a name, even localhost")
            << QByteArray("http://[::1]:8080/token") << QByteArray("http://localhost:8080/token")
            << notHttps.arg("%1", "TokenUrl");
        QTest::newRow("another scheme") << QByteArray("http://[::1]:8080/token") << QByteArray("ftp://a.test/token")
                                        << notHttps.arg("%1", "TokenUrl");
        QTest::newRow("a password in the address")
            << QByteArray("http://[::1]:8080/token") << QByteArray("https://me:secret@a.test/token")
            << notHttps.arg("%1", "TokenUrl");
        QTest::newRow("no address") << QByteArray("TokenUrl=http://[::1]:8080/token") << QByteArray("TokenUrl=")
                                    << QStringLiteral("No TokenUrl is set for Example in %1");
        QTest::newRow("no scope") << QByteArray("Scope=mail offline") << QByteArray("")
                                  << QStringLiteral("No Scope is set for Example in %1");
        QTest::newRow("another mechanism")
            << QByteArray("OAUTHBEARER") << QByteArray("PLAIN")
            << QStringLiteral("The Mechanism of Example in %1 is neither XOAUTH2 nor OAUTHBEARER");
        QTest::newRow("no client id") << QByteArray("ClientId=example-client") << QByteArray("ClientId=")
                                      << QStringLiteral("No client id is set for Example in %1: see the README");
    }
    void unusableValues() {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QString, message);
        writeUserTable(QByteArray(Example).replace(from, to) + "[Other]\nServers=pop.other.test\nTokenUrl=ftp://x\n");
        QCOMPARE(failure(QStringLiteral("pop.example.test")), message.arg(userFile_));
        // The broken provider stands in no other provider's way.
        QVERIFY(failure(QStringLiteral("pop.gmail.com")).startsWith(QLatin1String("No client id is set for Google")));
    }

    // A value that came from the program's table is named with that file.
    void messageNamesTheFileOfTheValue() {
        const QString installed = dir_.filePath(QStringLiteral("prefix/share/tarvil/oauth2-providers.ini"));
        QFile file(installed);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        QVERIFY(writeFile(installed, text.replace("https://oauth2.googleapis.com/token", "http://oauth2.test/")));
        writeUserTable("[Google]\nClientId=mine\n");
        QCOMPARE(failure(QStringLiteral("pop.gmail.com")),
                 QStringLiteral("The TokenUrl of Google in %1 is not an https address (http is taken only to a "
                                "loopback address such as 127.0.0.1)")
                     .arg(installed));
    }

    // A table far larger than any table of providers is not read at all.
    void oversizedTable() {
        writeUserTable(Example + QByteArray(OAuth2Providers::MaxFileBytes, ';'));
        QCOMPARE(failure(QStringLiteral("pop.example.test")),
                 QStringLiteral("%1 is larger than 256 KiB: it is not read as a table of providers").arg(userFile_));
    }
};

QTEST_GUILESS_MAIN(TestOAuth2Providers)
#include "test_oauth2providers.moc"
