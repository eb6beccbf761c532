// SPDX-License-Identifier: GPL-3.0-or-later
// The login by token against a real Dovecot whose oauth2 passdb validates
// JWTs offline, beside password users on the same server: a token it takes
// gives the mailbox's count, one it does not is refused as a token, and no
// login of either kind happens before TLS. The server listens on 127.0.0.2:
// Dovecot counts a connection from an address to the same one as secure, so
// a client from 127.0.0.1 meets it as it meets a server over a network.
#include "mail/OAuth2SignIn.h"
#include "mail/Pop3.h"
#include "platform/Sockets.h"
#include "tests/harness/AuthServer.h"
#include "tests/harness/Dovecot.h"
#include "tests/harness/MailCheck.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(TConnectionSecurity)
Q_DECLARE_METATYPE(TTokenMechanism)

namespace {
const QString TokenUser = QStringLiteral("tina@example.test");
const QString PasswordUser = QStringLiteral("paul");
const QString Password = QStringLiteral("paul-pw1");
const QByteArray Key = "the HS256 key the tests sign with";
const QString Address = QStringLiteral("127.0.0.2");

// What a plain connection to the server hears when it tries a token before
// TLS: the server's own refusal.
QByteArray plainTokenAttempt(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(Address), port);
    if (!socket.waitForConnected(5000) || !socket.waitForReadyRead(5000))
        return "no connection";
    socket.readAll();
    socket.write("AUTH XOAUTH2\r\n");
    if (!socket.waitForReadyRead(5000))
        return "no answer";
    return socket.readLine().trimmed();
}
} // namespace

class TestPop3TokenDovecot : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<TDovecot> dovecot_;

    std::unique_ptr<TPOP3> tokenAccount(TConnectionSecurity security, const QString& token) {
        auto pop3 = DovecotAccount(*dovecot_, security, TokenUser, QString(), true, Address);
        pop3->LoginMethod = lmToken;
        pop3->AccessToken = token;
        return pop3;
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(UseErrorTexts(dir_.path()));
        dovecot_ = std::make_unique<TDovecot>(
            TokenServerOptions({{TokenUser, QString(), 3, true}, {PasswordUser, Password, 2}}, Key, Address));
        QVERIFY2(dovecot_->Running(), qPrintable(dovecot_->ErrorString()));
        // The server refuses a token in clear from here: what the client
        // does over TLS below it could not do before.
        QCOMPARE(plainTokenAttempt(dovecot_->Port()), QByteArray("-ERR [AUTH] Plaintext authentication disabled."));
    }

    void cleanupTestCase() { dovecot_.reset(); }

    void cleanup() { VerifySocketsAtRest(); }

    // Each mode and mechanism counts the token user's mailbox.
    void aTokenItTakesCountsTheMailbox_data() {
        QTest::addColumn<TConnectionSecurity>("security");
        QTest::addColumn<TTokenMechanism>("mechanism");
        QTest::newRow("SSL/TLS, XOAUTH2") << csTls << tmXOAuth2;
        QTest::newRow("STARTTLS, XOAUTH2") << csStartTls << tmXOAuth2;
        QTest::newRow("SSL/TLS, OAUTHBEARER") << csTls << tmOAuthBearer;
        QTest::newRow("STARTTLS, OAUTHBEARER") << csStartTls << tmOAuthBearer;
    }
    void aTokenItTakesCountsTheMailbox() {
        QFETCH(TConnectionSecurity, security);
        QFETCH(TTokenMechanism, mechanism);
        auto pop3 = tokenAccount(security, QString::fromLatin1(TestJwt(Key, TokenUser, 300)));
        pop3->Mechanism = mechanism;
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        QCOMPARE(pop3->MessageCount, 3);
        QVERIFY(pop3->CertificateVerified);
        QVERIFY(pop3->Transcript.contains(QStringLiteral("AUTH ") + TokenMechanismName(mechanism)));
    }

    // A token it does not take is refused as a token, in the server's words,
    // after the exchange the challenge asks for.
    void aTokenItRefuses_data() {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<TTokenMechanism>("mechanism");
        QTest::newRow("expired") << TestJwt(Key, TokenUser, -60) << tmXOAuth2;
        QTest::newRow("expired, OAUTHBEARER") << TestJwt(Key, TokenUser, -60) << tmOAuthBearer;
        QTest::newRow("another user's") << TestJwt(Key, PasswordUser, 300) << tmXOAuth2;
        QTest::newRow("signed with another key") << TestJwt("another key", TokenUser, 300) << tmXOAuth2;
    }
    void aTokenItRefuses() {
        QFETCH(QByteArray, token);
        QFETCH(TTokenMechanism, mechanism);
        auto pop3 = tokenAccount(csTls, QString::fromLatin1(token));
        pop3->Mechanism = mechanism;
        const TCheckOutcome outcome = CheckAccount(*pop3);
        QCOMPARE(outcome.Class, QStringLiteral("EMailError"));
        QCOMPARE(outcome.Message, QStringLiteral("-ERR [AUTH] Authentication failed."));
        QVERIFY(pop3->TokenRefused);
        QVERIFY(!pop3->LoginRefused);
        QCOMPARE(pop3->Socket, Winsock::InvalidSocket);
        const QStringList& t = pop3->Transcript;
        const qsizetype auth = t.indexOf(QStringLiteral("AUTH ") + TokenMechanismName(mechanism));
        QVERIFY(auth >= 0);
        // The server's "+", the response masked, the challenge, the answer to it.
        QCOMPARE(t.size(), auth + 5);
        QCOMPARE(t.mid(auth + 1, 2), (QStringList{"+ ", "****"}));
        QVERIFY2(t.at(auth + 3).startsWith(QLatin1String("+ eyJ")), qPrintable(t.at(auth + 3)));
        QCOMPARE(t.at(auth + 4), mechanism == tmXOAuth2 ? QString() : QStringLiteral("AQ=="));
    }

    // The password user of the same server logs in as before, and the token
    // user has no password.
    void passwordUsersBeside() {
        auto pop3 = DovecotAccount(*dovecot_, csStartTls, PasswordUser, Password, true, Address);
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        QCOMPARE(pop3->MessageCount, 2);

        pop3->UserName = TokenUser;
        pop3->Password = QString::fromLatin1(TestJwt(Key, TokenUser, 300));
        QCOMPARE(CheckAccount(*pop3).Message, QStringLiteral("-ERR [AUTH] Authentication failed."));
        QVERIFY(pop3->LoginRefused);
    }

    // With Security None the token login is refused before the server hears
    // of it.
    void neverBeforeTls() {
        // The server logs a connection some time after it ended: the log of
        // the earlier ones first has to come to rest.
        QString before = dovecot_->Log();
        for (int quiet = 0, round = 0; quiet < 10 && round < 100; ++round) {
            QTest::qWait(100);
            const QString now = dovecot_->Log();
            quiet = now == before ? quiet + 1 : 0;
            before = now;
        }
        auto pop3 = tokenAccount(csNone, QString::fromLatin1(TestJwt(Key, TokenUser, 300)));
        pop3->Server = QStringLiteral("%1:%2").arg(Address).arg(dovecot_->Port());
        const TCheckOutcome outcome = CheckAccount(*pop3);
        QVERIFY(outcome.Message.startsWith(QLatin1String("Sign-in by token needs an encrypted connection")));
        QTest::qWait(1000);
        QCOMPARE(dovecot_->Log(), before);
    }

    // The whole way: a sign-in through the browser at a test authorization
    // server whose tokens the same server takes; a token that the server
    // refuses though the provider said it was valid is renewed once by
    // refresh, and the second login counts the mailbox.
    void signedInThroughTheBrowser() {
        TAuthServerOptions options;
        options.TokenKey = Key;
        TAuthServer authorization(options);
        QVERIFY(authorization.Listen());
        TTestBrowser browser;
        TOAuth2SignIn account(nullptr);
        account.Provider.Name = QStringLiteral("Test");
        account.Provider.AuthorizeUrl = authorization.AuthorizeUrl();
        account.Provider.TokenUrl = authorization.TokenUrl();
        account.Provider.Scope = options.Scope;
        account.Provider.ClientId = options.ClientId;
        account.UserName = TokenUser;
        account.OpenBrowser = [&browser](const QUrl& url) { return browser.Open(url); };
        QStringList stored;
        account.OnNewRefreshToken = [&stored](const QString& token) { stored << token; };

        auto pop3 = tokenAccount(csTls, account.AccessToken(true));
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        QCOMPARE(pop3->MessageCount, 3);
        QVERIFY(browser.WaitForEnd(10000));
        QVERIFY(browser.Log().contains(QLatin1String("Tarvil is signed in to Test as ") + TokenUser));

        // Tokens that have run out while the provider still calls them valid.
        authorization.Options().TokenLifetime = -60;
        authorization.Options().ReportedLifetime = 3600;
        account.TokenRefused();
        pop3->AccessToken = account.AccessToken(false);
        QCOMPARE(CheckAccount(*pop3).Message, QStringLiteral("-ERR [AUTH] Authentication failed."));
        QVERIFY(pop3->TokenRefused);
        authorization.Options().TokenLifetime = 3600;
        account.TokenRefused();
        pop3->AccessToken = account.AccessToken(false);
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        QCOMPARE(pop3->MessageCount, 3);
        QCOMPARE(browser.Opened(), 1);
        QCOMPARE(authorization.TokenRequests(QStringLiteral("refresh_token")), 2);
        QCOMPARE(stored, QStringList(authorization.RefreshTokens()));
        QVERIFY(authorization.Failures().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPop3TokenDovecot)
#include "test_pop3token_dovecot.moc"
