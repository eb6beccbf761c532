// SPDX-License-Identifier: GPL-3.0-or-later
// GNOME Online Accounts against a mock of the service (python3-dbusmock with
// a template of the tests' own) on a private session bus, its tokens taken by
// a real Dovecot that validates them: which account is found, what falls back
// to the browser, and the one renewal of a token the server refused.
#include "desktop/OnlineAccounts.h"
#include "mail/Pop3.h"
#include "platform/Exception.h"
#include "platform/Sockets.h"
#include "tests/harness/AuthServer.h"
#include "tests/harness/Dovecot.h"
#include "tests/harness/MailCheck.h"
#include "tests/harness/OnlineAccountsService.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {
const QString User = QStringLiteral("alice.test@gmail.com");
const QByteArray Key = "the key the mock's tokens are signed with";

QJsonObject googleAccount(const QString& email, const QStringList& tokens) {
    return {{QStringLiteral("provider"), QStringLiteral("google")},
            {QStringLiteral("identity"), email},
            {QStringLiteral("email"), email},
            {QStringLiteral("tokens"), QJsonArray::fromStringList(tokens)}};
}
} // namespace

class TestOnlineAccounts : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<TDovecot> dovecot_;

    // A check of the mailbox with the token, as the check run makes it.
    TCheckOutcome check(const QString& token, bool* refused = nullptr) {
        const auto account = DovecotAccount(*dovecot_, csTls, User);
        TPOP3& pop3 = *account;
        pop3.LoginMethod = lmToken;
        pop3.AccessToken = token;
        const TCheckOutcome outcome = CheckAccount(pop3);
        if (refused)
            *refused = pop3.TokenRefused;
        if (outcome.Message.isEmpty() && pop3.MessageCount != 3)
            return {QStringLiteral("count"), QString::number(pop3.MessageCount)};
        return outcome;
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(UseErrorTexts(dir_.path()));
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"), "run under tests/dbus-session.sh");
        TDovecotOptions options;
        options.Users = {{User, QString(), 3, true}};
        options.Tls = true;
        options.TokenKey = Key;
        dovecot_ = std::make_unique<TDovecot>(options);
        QVERIFY2(dovecot_->Running(), qPrintable(dovecot_->ErrorString()));
    }

    void cleanupTestCase() { dovecot_.reset(); }

    void cleanup() { QVERIFY(!Winsock::WSAIsBlocking()); }

    // Which accounts give a token, and what a refused one leads to. "valid"
    // and "expired" stand for tokens the server takes or refuses.
    void theCases_data() {
        QTest::addColumn<QJsonObject>("account");
        QTest::addColumn<bool>("found");     // a first token comes
        QTest::addColumn<bool>("renewed");   // the server refused it, and a renewed one came
        QTest::addColumn<int>("ensures");    // EnsureCredentials calls
        QTest::addColumn<int>("tokenCalls"); // GetAccessToken calls
        const QStringList valid{QStringLiteral("valid")};
        QTest::newRow("ok") << googleAccount(User, valid) << true << false << 0 << 1;
        QTest::newRow("ok, the address in another case")
            << googleAccount(QStringLiteral("Alice.Test@Gmail.COM"), valid) << true << false << 0 << 1;
        QTest::newRow("expired once") << googleAccount(User, {QStringLiteral("expired"), QStringLiteral("valid")})
                                      << true << true << 1 << 2;
        QJsonObject identityOnly = googleAccount(User, valid);
        identityOnly.remove(QStringLiteral("email"));
        QTest::newRow("the address from the identity") << identityOnly << true << false << 0 << 1;
        QJsonObject attention = googleAccount(User, valid);
        attention.insert(QStringLiteral("attention"), true);
        QTest::newRow("attention needed") << attention << false << false << 0 << 0;
        QJsonObject refused = googleAccount(User, valid);
        refused.insert(QStringLiteral("not_authorized"), true);
        QTest::newRow("not authorized") << refused << false << false << 0 << 1;
        QJsonObject disabled = googleAccount(User, valid);
        disabled.insert(QStringLiteral("mail_disabled"), true);
        QTest::newRow("mail disabled") << disabled << false << false << 0 << 0;
        QTest::newRow("absent: another address")
            << googleAccount(QStringLiteral("bob@gmail.com"), valid) << false << false << 0 << 0;
        QJsonObject microsoft = googleAccount(User, valid);
        microsoft.insert(QStringLiteral("provider"), QStringLiteral("ms_graph"));
        QTest::newRow("absent: another provider") << microsoft << false << false << 0 << 0;
    }
    void theCases() {
        QFETCH(QJsonObject, account);
        QFETCH(bool, found);
        QFETCH(bool, renewed);
        QFETCH(int, ensures);
        QFETCH(int, tokenCalls);
        // The tokens, made now: valid for five minutes, or expired a minute ago.
        QJsonArray tokens;
        for (const QJsonValue& name : account.value(QStringLiteral("tokens")).toArray())
            tokens << QString::fromLatin1(TestJwt(Key, User, name.toString() == QLatin1String("valid") ? 300 : -60));
        account.insert(QStringLiteral("tokens"), tokens);
        // Another account first, which must not stand in the way.
        TOnlineAccountsService service(
            QJsonArray{googleAccount(QStringLiteral("other@gmail.com"), {QStringLiteral("x")}), account});
        QVERIFY(service.Running());

        const TOnlineAccounts goa;
        const std::optional<QString> token = goa.AccessToken(User);
        QCOMPARE(token.has_value(), found);
        if (found) {
            bool refused = false;
            const TCheckOutcome first = check(*token, &refused);
            QCOMPARE(refused, renewed);
            if (renewed) {
                QCOMPARE(first.Message, QStringLiteral("-ERR [AUTH] Authentication failed."));
                const std::optional<QString> again = goa.RenewedAccessToken(User);
                QVERIFY(again);
                QVERIFY(*again != *token);
                QCOMPARE(check(*again).Message, QString());
            } else {
                QCOMPARE(first.Message, QString());
            }
        }
        QCOMPARE(service.Calls(1, QStringLiteral("EnsureCredentials")), ensures);
        QCOMPARE(service.Calls(1, QStringLiteral("GetAccessToken")), tokenCalls);
        QCOMPARE(service.Calls(0, QStringLiteral("GetAccessToken")), 0);
    }

    // Without GOA on the bus nothing is found, at once, and nothing starts it.
    void noServiceNoToken() {
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!TOnlineAccounts().AccessToken(User));
        QVERIFY(!TOnlineAccounts().RenewedAccessToken(User));
        QVERIFY(clock.elapsed() < 1000);
    }

    // A service that does not answer in time gives nothing after the time
    // limit; a cancel, or the end of the program, ends the wait at once.
    void everyWaitIsBounded() {
        QJsonObject slow = googleAccount(User, {QStringLiteral("x")});
        slow.insert(QStringLiteral("delay"), 4);
        TOnlineAccountsService service(QJsonArray{slow});
        QVERIFY(service.Running());
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!TOnlineAccounts(500).AccessToken(User));
        QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));

        QTimer::singleShot(200, [] { Winsock::WSACancelBlockingCall(); });
        clock.restart();
        QString message;
        try {
            TOnlineAccounts(10000).AccessToken(User);
        } catch (const Exception& e) {
            message = e.Message;
        }
        QCOMPARE(message, QStringLiteral("Operation has been canceled"));
        QVERIFY(clock.elapsed() < 1500);
    }
};

QTEST_MAIN(TestOnlineAccounts)
#include "test_onlineaccounts.moc"
