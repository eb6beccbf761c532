// SPDX-License-Identifier: GPL-3.0-or-later
// The login of an account that signs in through its provider, as the check
// run makes it, for a Gmail account: GNOME Online Accounts (a mock on a
// private session bus) asked first, its token renewed once when the server
// refuses it, the row's own sign-in through the browser where it has none,
// and a scheduled check that opens no browser. A real Dovecot validates the
// tokens; the authorization server and the browser are the tests' own.
#include "app/AccountSignIn.h"
#include "mail/Account.h"
#include "mail/OAuth2SignIn.h"
#include "mail/Pop3.h"
#include "platform/Exception.h"
#include "tests/harness/AuthServer.h"
#include "tests/harness/Dovecot.h"
#include "tests/harness/MailCheck.h"
#include "tests/harness/OnlineAccountsService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
const QString User = QStringLiteral("alice.test@gmail.com");
const QByteArray Key = "the key of the sign-in test's tokens";

QJsonObject googleAccount(const QStringList& tokens, const QString& flag = QString()) {
    QJsonArray made;
    // Valid for five minutes, or expired a minute ago.
    for (const QString& name : tokens)
        made << QString::fromLatin1(TestJwt(Key, User, name == QLatin1String("valid") ? 300 : -60));
    QJsonObject account{{QStringLiteral("provider"), QStringLiteral("google")},
                        {QStringLiteral("identity"), User},
                        {QStringLiteral("email"), User},
                        {QStringLiteral("tokens"), made}};
    if (!flag.isEmpty())
        account.insert(flag, true);
    return account;
}
} // namespace

class TestAccountSignIn : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<TDovecot> dovecot_;

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(UseErrorTexts(dir_.path()));
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "run under tests/dbus-session.sh");
        qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toUtf8());
        TDovecotOptions options;
        options.Users = {{User, QString(), 3, true}};
        options.Tls = true;
        options.TokenKey = Key;
        dovecot_ = std::make_unique<TDovecot>(options);
        QVERIFY2(dovecot_->Running(), qPrintable(dovecot_->ErrorString()));
    }
    void cleanupTestCase() { dovecot_.reset(); }

    // What GNOME Online Accounts holds for the address decides where the
    // token comes from. "valid" and "expired" stand for tokens the server
    // takes or refuses.
    void whereTheTokenComesFrom_data() {
        QTest::addColumn<QJsonArray>("accounts");
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<QString>("failure"); // empty: the login succeeds
        QTest::addColumn<int>("browsers");
        QTest::addColumn<int>("ensures"); // EnsureCredentials calls
        const QString again = QStringLiteral("Sign in again: press Get Mail");
        QTest::newRow("GOA: its token, no browser")
            << QJsonArray{googleAccount({"valid"})} << false << QString() << 0 << 0;
        QTest::newRow("GOA: refused once, renewed")
            << QJsonArray{googleAccount({"expired", "valid"})} << false << QString() << 0 << 1;
        QTest::newRow("GOA: refused after its renewal")
            << QJsonArray{googleAccount({"expired", "expired"})} << true
            << "-ERR [AUTH] Authentication failed. Sign in again in GNOME Online Accounts" << 0 << 1;
        QTest::newRow("GOA wants attention: the browser")
            << QJsonArray{googleAccount({"valid"}, QStringLiteral("attention"))} << true << QString() << 1 << 0;
        QTest::newRow("GOA not authorized, scheduled: no browser")
            << QJsonArray{googleAccount({"valid"}, QStringLiteral("not_authorized"))} << false << again << 0 << 0;
        QTest::newRow("no account in GOA: the browser") << QJsonArray{} << true << QString() << 1 << 0;
        QTest::newRow("no account in GOA, scheduled: no browser") << QJsonArray{} << false << again << 0 << 0;
    }
    void whereTheTokenComesFrom() {
        QFETCH(QJsonArray, accounts);
        QFETCH(bool, interactive);
        QFETCH(QString, failure);
        QFETCH(int, browsers);
        QFETCH(int, ensures);

        TAuthServerOptions authOptions;
        authOptions.TokenKey = Key;
        TAuthServer auth(authOptions);
        QVERIFY(auth.Listen());
        // The user's table sends the test server's address to Google.
        const QString table = dir_.filePath(QStringLiteral("config/tarvil/oauth2-providers.ini"));
        QVERIFY(QDir().mkpath(QFileInfo(table).path()));
        QFile file(table);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(auth.ProviderSection(QStringLiteral("Google"), {QStringLiteral("127.0.0.1")}));
        file.close();
        std::unique_ptr<TOnlineAccountsService> service;
        if (!accounts.isEmpty()) {
            service = std::make_unique<TOnlineAccountsService>(accounts);
            QVERIFY(service->Running());
        }

        TTestBrowser browser;
        TAccountSignIn signIn(nullptr);
        signIn.OpenBrowser = [&browser](const QUrl& url) { return browser.Open(url); };
        QStringList stored;
        signIn.StoreRefreshToken = [&stored](int, const TAccount&, const QString& token) { stored << token; };
        TAccount account;
        account.Server = dovecot_->TlsServer();
        account.UserName = User;
        account.Security = csTls;
        account.SignIn = siOAuth2;
        const auto pop3 = DovecotAccount(*dovecot_, csTls, User);
        pop3->SetAccount(account);
        const TCheckOutcome outcome = Outcome([&] {
            signIn.LogIn(*pop3, 1, account, interactive);
            pop3->Stat();
            pop3->Logout();
        });
        pop3->Disconnect();
        QCOMPARE(outcome.Message, failure);
        if (failure.isEmpty())
            QCOMPARE(pop3->MessageCount, 3);
        QCOMPARE(signIn.SignInNeeded(), !failure.isEmpty());
        QCOMPARE(browser.Opened(), browsers);
        // The browser's sign-in alone asks the provider, and keeps a
        // refresh token.
        QCOMPARE(auth.TokenRequests(QStringLiteral("authorization_code")), browsers);
        QCOMPARE(stored.size(), browsers);
        if (service)
            QCOMPARE(service->Calls(0, QStringLiteral("EnsureCredentials")), ensures);
        for (const QString& secret : auth.AccessTokens() + auth.RefreshTokens())
            QVERIFY(!pop3->Transcript.join('\n').contains(secret));
    }
};

QTEST_MAIN(TestAccountSignIn)
#include "test_accountsignin.moc"
