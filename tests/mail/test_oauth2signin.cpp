// SPDX-License-Identifier: GPL-3.0-or-later
// Signing in through the browser against an authorization server of the
// tests' own on loopback, with a test browser that follows the sign-in page
// to the program's listener: the sign-in's outcomes, the refresh of an
// expired token, a revoked refresh token, the rotated one stored, the limits
// of every wait, and the listener's doors.
#include "mail/OAuth2SignIn.h"
#include "platform/Sockets.h"
#include "tests/harness/AuthServer.h"
#include "tests/harness/Certificates.h"
#include "tests/harness/MailCheck.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

Q_DECLARE_METATYPE(TTokenFault)

namespace {
const QString User = QStringLiteral("alice@example.test");

TOAuth2Provider providerOf(TAuthServer& server) {
    TOAuth2Provider provider;
    provider.Name = QStringLiteral("Test");
    provider.Servers = {QStringLiteral("pop.example.test")};
    provider.AuthorizeUrl = server.AuthorizeUrl();
    provider.TokenUrl = server.TokenUrl();
    provider.Scope = server.Options().Scope;
    provider.ClientId = server.Options().ClientId;
    provider.ClientSecret = server.Options().ClientSecret;
    return provider;
}

// A connect to the port is refused (nothing listens there), tried with the
// event loop running.
bool refuses(const QHostAddress& address, quint16 port) {
    QTcpSocket socket;
    QSignalSpy failed(&socket, &QAbstractSocket::errorOccurred);
    QSignalSpy connected(&socket, &QAbstractSocket::connected);
    socket.connectToHost(address, port);
    for (int i = 0; i < 100 && failed.isEmpty() && connected.isEmpty(); ++i)
        QTest::qWait(20);
    return !failed.isEmpty() && socket.error() == QAbstractSocket::ConnectionRefusedError;
}

// What a sign-in or a request for a token left behind.
struct TOutcome {
    QString Message;
    bool Raised = false;
};
template <typename Steps> TOutcome outcome(Steps steps) {
    try {
        steps();
    } catch (const EMailError& e) {
        return {e.Message, true};
    }
    return {};
}

// Whether a text holds one of the secrets the server gave out.
bool showsASecret(const QString& text, const TAuthServer& server) {
    QStringList secrets = server.Codes() + server.AccessTokens() + server.RefreshTokens();
    for (const QString& secret : secrets)
        if (text.contains(secret) || text.contains(QUrl::toPercentEncoding(secret)))
            return true;
    return false;
}
} // namespace

class TestOAuth2SignIn : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    const QByteArray key_ = QByteArray("a key of the tests' own, 32 byte");

    TAuthServerOptions options(const QString& secret = {}, qint64 lifetime = 3600) const {
        TAuthServerOptions o;
        o.ClientSecret = secret;
        o.TokenKey = key_;
        o.TokenLifetime = lifetime;
        return o;
    }

    // A sign-in for the server, with the stores it made recorded.
    struct TAccount {
        std::unique_ptr<TOAuth2SignIn> SignIn;
        std::shared_ptr<QStringList> Stored = std::make_shared<QStringList>();
    };
    TAccount account(TAuthServer& server, TTestBrowser& browser, QList<QSslCertificate> authorities = {}) {
        TAccount a;
        a.SignIn = std::make_unique<TOAuth2SignIn>(nullptr, std::move(authorities));
        a.SignIn->Provider = providerOf(server);
        a.SignIn->UserName = User;
        a.SignIn->TimeOut = 10;
        a.SignIn->SignInTimeLimit = 30;
        a.SignIn->OpenBrowser = [&browser](const QUrl& url) { return browser.Open(url); };
        a.SignIn->OnNewRefreshToken = [stored = a.Stored](const QString& token) { stored->append(token); };
        return a;
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(QFile::exists(TTestBrowser::Script()));
    }

    void cleanup() { VerifySocketsAtRest(); }

    // The outcomes of a sign-in. Only a granted one stores anything; every
    // one ends with the listener closed and the browser told; no message
    // and no page shows a secret.
    void signIn_data() {
        QTest::addColumn<QString>("answer");     // the test browser's
        QTest::addColumn<bool>("wrongState");    // the redirect carries another state
        QTest::addColumn<bool>("wrongVerifier"); // the server refuses the verifier
        QTest::addColumn<TTokenFault>("fault");
        QTest::addColumn<int>("timeOut"); // of the token request, seconds
        QTest::addColumn<int>("limit");   // of the wait for the browser, seconds
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("page");  // the end of the browser's last page; empty: none came
        QTest::addColumn<int>("exchanges"); // code exchanges at the token endpoint
        const QString closeTab = QStringLiteral(" You can close this tab.");
        QTest::newRow("granted") << "allow" << false << false << TTokenFault::None << 10 << 30 << QString()
                                 << "Tarvil is signed in Tarvil is signed in to Test as " + User + "." + closeTab << 1;
        const QString denied = QStringLiteral("Test refused the sign-in: The user said no & closed the door (100% "
                                              "sure) (access_denied)");
        QTest::newRow("denied") << "deny" << false << false << TTokenFault::None << 10 << 30 << denied
                                << "Tarvil is not signed in " + denied + "." + closeTab << 0;
        QTest::newRow("state mismatch") << "allow" << true << false << TTokenFault::None << 10 << 2
                                        << "The sign-in to Test was not completed within 2 seconds"
                                        << "Not a sign-in This is no answer to the sign-in that Tarvil is waiting for."
                                        << 0;
        const QString verifier = QStringLiteral("Test refused the sign-in: The code verifier does not match the "
                                                "challenge (invalid_grant)");
        QTest::newRow("wrong verifier") << "allow" << false << true << TTokenFault::None << 10 << 30 << verifier
                                        << "Tarvil is not signed in " + verifier + "." + closeTab << 1;
        QTest::newRow("listener never reached")
            << "none" << false << false << TTokenFault::None << 10 << 2
            << "The sign-in to Test was not completed within 2 seconds" << QString() << 0;
        const QString broken = QStringLiteral("The sign-in server of Test answered 500 Internal Server Error");
        QTest::newRow("token endpoint failing") << "allow" << false << false << TTokenFault::Status500 << 10 << 30
                                                << broken << "Tarvil is not signed in " + broken + "." + closeTab << 1;
        const QString late = QStringLiteral("The sign-in server of Test did not answer within 1 second");
        QTest::newRow("token endpoint slow") << "allow" << false << false << TTokenFault::Slow << 1 << 30 << late
                                             << "Tarvil is not signed in " + late + "." + closeTab << 1;
        QTest::newRow("token endpoint silent") << "allow" << false << false << TTokenFault::Hold << 1 << 30 << late
                                               << "Tarvil is not signed in " + late + "." + closeTab << 1;
        const QString html = QStringLiteral("The sign-in server of Test sent an answer that is no token");
        QTest::newRow("token endpoint not JSON") << "allow" << false << false << TTokenFault::NotJson << 10 << 30
                                                 << html << "Tarvil is not signed in " + html + "." + closeTab << 1;
    }
    void signIn() {
        QFETCH(QString, answer);
        QFETCH(bool, wrongState);
        QFETCH(bool, wrongVerifier);
        QFETCH(TTokenFault, fault);
        QFETCH(int, timeOut);
        QFETCH(int, limit);
        QFETCH(QString, message);
        QFETCH(QString, page);
        QFETCH(int, exchanges);

        TAuthServer server(options());
        QVERIFY(server.Listen());
        server.WrongState = wrongState;
        server.RefuseVerifier = wrongVerifier;
        server.TokenFault = fault;
        server.TokenDelayMs = 3000;
        TTestBrowser browser(answer);
        TAccount a = account(server, browser);
        a.SignIn->TimeOut = static_cast<std::int16_t>(timeOut);
        a.SignIn->SignInTimeLimit = limit;
        quint16 port = 0;
        const auto open = a.SignIn->OpenBrowser;
        a.SignIn->OpenBrowser = [&](const QUrl& url) {
            port = a.SignIn->ListenerPort();
            return open(url);
        };

        QElapsedTimer clock;
        clock.start();
        const TOutcome result = outcome([&] { a.SignIn->SignIn(); });
        const qint64 elapsed = clock.elapsed();
        QVERIFY(browser.WaitForEnd(20000));
        const QString log = browser.Log();

        QCOMPARE(result.Message, message);
        QCOMPARE(browser.Opened(), 1);
        if (page.isEmpty())
            QVERIFY2(!log.contains(QLatin1String(":%1").arg(port)), qPrintable(log));
        else
            QVERIFY2(log.trimmed().endsWith(page), qPrintable(log));
        QCOMPARE(server.TokenRequests(QStringLiteral("authorization_code")), exchanges);
        QVERIFY2(server.Failures().isEmpty(), qPrintable(server.Failures().join('\n')));
        // The limit of the wait it ended on, not more.
        if (message.contains(QLatin1String("within")))
            QVERIFY2(elapsed >= 900 &&
                         elapsed < (message.contains(QLatin1String("server")) ? timeOut : limit) * 1000 + 3000,
                     qPrintable(QString::number(elapsed)));

        // The request the browser took to the provider: the loopback redirect
        // without a path, S256, a state of 192 bits, the account as the hint.
        const QList<TAuthRequest> authorize = server.Requests(QStringLiteral("/authorize"));
        QCOMPARE(authorize.size(), 1);
        const auto& p = authorize.first().Parameters;
        QCOMPARE(p.value("redirect_uri"), QStringLiteral("http://127.0.0.1:%1").arg(port));
        QCOMPARE(p.value("code_challenge_method"), QStringLiteral("S256"));
        QCOMPARE(p.value("state").size(), 32);
        QCOMPARE(p.value("login_hint"), User);
        QCOMPARE(p.value("scope"), QStringLiteral("mail offline_access"));

        if (message.isEmpty()) {
            QVERIFY(a.SignIn->HasAccessToken());
            QCOMPARE(a.SignIn->AccessToken(false), server.AccessTokens().last());
            QCOMPARE(*a.Stored, QStringList{server.RefreshTokens().last()});
            QCOMPARE(a.SignIn->RefreshToken, server.RefreshTokens().last());
        } else {
            QVERIFY(!a.SignIn->HasAccessToken());
            QVERIFY(a.Stored->isEmpty());
            QVERIFY(a.SignIn->RefreshToken.isEmpty());
        }
        // Open only while the sign-in waited.
        QCOMPARE(a.SignIn->ListenerPort(), quint16(0));
        QVERIFY(port != 0);
        QVERIFY(refuses(QHostAddress::LocalHost, port));
        QVERIFY(!showsASecret(result.Message, server));
        QVERIFY(!showsASecret(log.section(QLatin1Char('\n'), -2), server));
    }

    // While the sign-in waits, the listener is there on 127.0.0.1 alone; a
    // request with another state or path, or one too large, is answered and
    // changes nothing, and the browser's real answer still counts.
    void strayRequestsChangeNothing() {
        TAuthServer server(options());
        QVERIFY(server.Listen());
        TTestBrowser browser;
        TAccount a = account(server, browser);
        QList<QByteArray> answers;
        bool otherAddressesRefused = false;
        const auto open = a.SignIn->OpenBrowser;
        a.SignIn->OpenBrowser = [&](const QUrl& url) {
            const quint16 port = a.SignIn->ListenerPort();
            QTimer::singleShot(0, [&, url, port] {
                otherAddressesRefused = refuses(QHostAddress(QStringLiteral("127.0.0.2")), port) &&
                                        refuses(QHostAddress::LocalHostIPv6, port);
                for (const QByteArray& request :
                     {QByteArray("GET /?code=forged&state=forged HTTP/1.1\r\nHost: x\r\n\r\n"),
                      QByteArray("GET /favicon.ico HTTP/1.1\r\n\r\n"), QByteArray("GET /?code=forged HTTP/1.1\r\n\r\n"),
                      "GET /?" + QByteArray(9000, 'a') + " HTTP/1.1\r\n\r\n"}) {
                    QTcpSocket socket;
                    socket.connectToHost(QHostAddress::LocalHost, port);
                    QVERIFY(socket.waitForConnected(2000));
                    socket.write(request);
                    QByteArray reply;
                    for (int i = 0; i < 100 && socket.state() == QAbstractSocket::ConnectedState; ++i) {
                        QTest::qWait(10);
                        reply += socket.readAll();
                    }
                    answers << reply.left(reply.indexOf("\r\n"));
                }
                open(url);
            });
            return true;
        };
        const TOutcome result = outcome([&] { a.SignIn->SignIn(); });
        QVERIFY(browser.WaitForEnd(20000));
        QCOMPARE(result.Message, QString());
        QVERIFY(otherAddressesRefused);
        QCOMPARE(answers,
                 QList<QByteArray>({"HTTP/1.1 400 Bad Request", "HTTP/1.1 404 Not Found", "HTTP/1.1 400 Bad Request",
                                    "HTTP/1.1 431 Request Header Fields Too Large"}));
        QCOMPARE(server.TokenRequests(QStringLiteral("authorization_code")), 1);
        QCOMPARE(a.SignIn->AccessToken(false), server.AccessTokens().last());
    }

    // An access token is used until it expires, then renewed with the
    // refresh token without a browser; the rotated refresh token is stored
    // in place of the old one, which the server no longer takes.
    void expiredTokenIsRefreshedAndTheRotatedOneStored() {
        TAuthServer server(options(QStringLiteral("not so secret"), 2));
        QVERIFY(server.Listen());
        TTestBrowser browser;
        TAccount a = account(server, browser);
        QVERIFY(!outcome([&] { a.SignIn->AccessToken(true); }).Raised);
        QCOMPARE(browser.Opened(), 1);
        const QString first = server.AccessTokens().last();
        const QString firstRefresh = a.SignIn->RefreshToken;
        QCOMPARE(a.SignIn->AccessToken(false), first);
        QCOMPARE(server.TokenRequests(QStringLiteral("refresh_token")), 0);

        QTRY_VERIFY_WITH_TIMEOUT(!a.SignIn->HasAccessToken(), 5000);
        const QString second = a.SignIn->AccessToken(false);
        QCOMPARE(browser.Opened(), 1);
        QCOMPARE(server.TokenRequests(QStringLiteral("refresh_token")), 1);
        QCOMPARE(second, server.AccessTokens().last());
        QVERIFY(second != first);
        QCOMPARE(*a.Stored, QStringList({firstRefresh, server.RefreshTokens().last()}));
        QVERIFY(a.SignIn->RefreshToken != firstRefresh);
        const TAuthRequest refresh = server.Requests(QStringLiteral("/token")).last();
        QCOMPARE(refresh.Parameters.value("refresh_token"), firstRefresh);
        QCOMPARE(refresh.Parameters.value("client_secret"), QStringLiteral("not so secret"));
        QVERIFY(server.Failures().isEmpty());

        // The old refresh token is dead now; the stored one works.
        TTestBrowser none(QStringLiteral("none"));
        TAccount old = account(server, none);
        old.SignIn->RefreshToken = firstRefresh;
        QCOMPARE(outcome([&] { old.SignIn->AccessToken(false); }).Message,
                 QStringLiteral("Sign in again: press Get Mail"));
        TAccount stored = account(server, none);
        stored.SignIn->RefreshToken = a.Stored->last();
        const QString renewed = stored.SignIn->AccessToken(false);
        QCOMPARE(renewed, server.AccessTokens().last());
        QCOMPARE(none.Opened(), 0);
    }

    // A refresh token the provider refuses (invalid_grant): forgotten, and
    // the account needs a sign-in, which only Get Mail may start.
    void revokedRefreshTokenMeansSignInAgain() {
        TAuthServer server(options());
        QVERIFY(server.Listen());
        TTestBrowser browser;
        TAccount a = account(server, browser);
        a.SignIn->SignIn();
        const QString access = server.AccessTokens().last();
        server.RevokeRefreshTokens();
        a.SignIn->TokenRefused();
        QCOMPARE(outcome([&] { a.SignIn->AccessToken(false); }).Message,
                 QStringLiteral("Sign in again: press Get Mail"));
        QVERIFY(a.SignIn->SignInNeeded);
        QVERIFY(a.SignIn->RefreshToken.isEmpty());
        QCOMPARE(a.Stored->size(), 2);
        QCOMPARE(a.Stored->last(), QString());
        QCOMPARE(browser.Opened(), 1);
        // Again, without asking the provider again.
        QCOMPARE(outcome([&] { a.SignIn->AccessToken(false); }).Message,
                 QStringLiteral("Sign in again: press Get Mail"));
        QCOMPARE(server.TokenRequests(QStringLiteral("refresh_token")), 1);

        // Get Mail signs in anew.
        QVERIFY(browser.WaitForEnd(10000));
        const QString renewed = a.SignIn->AccessToken(true);
        QVERIFY(!a.SignIn->SignInNeeded);
        QCOMPARE(browser.Opened(), 2);
        QCOMPARE(renewed, server.AccessTokens().last());
        QVERIFY(renewed != access);
        QCOMPARE(a.Stored->last(), server.RefreshTokens().last());
    }

    // A refresh that fails otherwise keeps the refresh token: the provider
    // did not say it is dead.
    void failedRefreshKeepsTheRefreshToken_data() {
        QTest::addColumn<TTokenFault>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("500") << TTokenFault::Status500
                             << "The sign-in server of Test answered 500 Internal Server Error";
        QTest::newRow("silent") << TTokenFault::Hold << "The sign-in server of Test did not answer within 1 second";
        QTest::newRow("not JSON") << TTokenFault::NotJson
                                  << "The sign-in server of Test sent an answer that is no token";
    }
    void failedRefreshKeepsTheRefreshToken() {
        QFETCH(TTokenFault, fault);
        QFETCH(QString, message);
        TAuthServer server(options());
        QVERIFY(server.Listen());
        TTestBrowser browser;
        TAccount a = account(server, browser);
        a.SignIn->SignIn();
        const QString refresh = a.SignIn->RefreshToken;
        server.TokenFault = fault;
        a.SignIn->TimeOut = 1;
        a.SignIn->TokenRefused();
        QCOMPARE(outcome([&] { a.SignIn->AccessToken(true); }).Message, message);
        QVERIFY(!a.SignIn->SignInNeeded);
        QCOMPARE(a.SignIn->RefreshToken, refresh);
        QCOMPARE(a.Stored->size(), 1);
        QCOMPARE(browser.Opened(), 1);
    }

    // A store of the new refresh token that fails loses nothing: the token
    // is kept and offered again before the next use.
    void aStoreThatFailsLosesNoToken() {
        TAuthServer server(options());
        QVERIFY(server.Listen());
        TTestBrowser browser;
        TAccount a = account(server, browser);
        a.SignIn->SignIn();
        QStringList stored;
        bool full = true;
        a.SignIn->OnNewRefreshToken = [&](const QString& token) {
            if (full)
                throw EMailError(QStringLiteral("Unable to write to tarvil.ini"));
            stored << token;
        };
        a.SignIn->TokenRefused();
        QCOMPARE(outcome([&] { a.SignIn->AccessToken(false); }).Message,
                 QStringLiteral("Unable to write to tarvil.ini"));
        const QString rotated = server.RefreshTokens().last();
        QCOMPARE(a.SignIn->RefreshToken, rotated);
        full = false;
        QCOMPARE(a.SignIn->AccessToken(false), server.AccessTokens().last());
        QCOMPARE(stored, QStringList{rotated});
        QCOMPARE(server.TokenRequests(QStringLiteral("refresh_token")), 1);
    }

    // Cancel ends the wait for the browser at once; so does a cancel during
    // the token request.
    void cancelEndsEveryWait() {
        TAuthServer server(options());
        QVERIFY(server.Listen());
        TTestBrowser browser(QStringLiteral("none"));
        TAccount a = account(server, browser);
        QTimer::singleShot(300, [] { Winsock::WSACancelBlockingCall(); });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(outcome([&] { a.SignIn->SignIn(); }).Message, QStringLiteral("Operation has been canceled"));
        QVERIFY(clock.elapsed() < 2000);
        QCOMPARE(a.SignIn->ListenerPort(), quint16(0));

        TTestBrowser allow;
        TAccount b = account(server, allow);
        server.TokenFault = TTokenFault::Hold;
        // Once the code has reached the token endpoint, which holds it.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
            if (server.TokenRequests(QStringLiteral("authorization_code")) > 0) {
                watch.stop();
                Winsock::WSACancelBlockingCall();
            }
        });
        watch.start(50);
        clock.restart();
        const TOutcome held = outcome([&] { b.SignIn->SignIn(); });
        QVERIFY(clock.elapsed() < 8000);
        QCOMPARE(server.TokenRequests(QStringLiteral("authorization_code")), 1);
        QCOMPARE(held.Message, QStringLiteral("Operation has been canceled"));
        QVERIFY(b.Stored->isEmpty());
    }

    // A provider that repeats the request's secrets in its refusal: they are
    // masked in the message and on the page, the provider's words stay.
    void secretsRepeatedByTheProviderAreMasked() {
        TAuthServer server(options(QStringLiteral("a client secret of the test")));
        QVERIFY(server.Listen());
        server.EchoSecrets = true;
        server.RefuseVerifier = true;
        TTestBrowser browser;
        TAccount a = account(server, browser);
        const QString message = outcome([&] { a.SignIn->SignIn(); }).Message;
        QVERIFY(browser.WaitForEnd(20000));
        const TAuthRequest exchange = server.Requests(QStringLiteral("/token")).last();
        QCOMPARE(message, QStringLiteral("Test refused the sign-in: The code verifier does not match the challenge "
                                         "code=**** code_verifier=**** refresh_token= client_secret=**** "
                                         "(invalid_grant)"));
        const QString page = browser.Log().section(QLatin1Char('\n'), -2);
        QVERIFY2(page.contains(QLatin1String("code=**** code_verifier=****")), qPrintable(page));
        for (const char* name : {"code", "code_verifier", "client_secret"}) {
            const QString secret = exchange.Parameters.value(QLatin1String(name));
            QVERIFY(!secret.isEmpty());
            QVERIFY(!message.contains(secret) && !page.contains(secret));
        }

        // And in a refusal of a refresh.
        server.RefuseVerifier = false;
        a.SignIn->SignIn();
        const QString refresh = a.SignIn->RefreshToken;
        a.SignIn->Provider.ClientId = QStringLiteral("another client");
        a.SignIn->TokenRefused();
        const QString renewal = outcome([&] { a.SignIn->AccessToken(false); }).Message;
        QCOMPARE(renewal, QStringLiteral("Test refused to renew the sign-in: Unknown client code= code_verifier= "
                                         "refresh_token=**** client_secret=**** (invalid_client)"));
        QVERIFY(!renewal.contains(refresh));
    }

    // No browser to open: the sign-in says so at once, and listens no more.
    void noBrowser() {
        TAuthServer server(options());
        QVERIFY(server.Listen());
        TTestBrowser browser;
        TAccount a = account(server, browser);
        quint16 port = 0;
        a.SignIn->OpenBrowser = [&](const QUrl&) {
            port = a.SignIn->ListenerPort();
            return false;
        };
        QCOMPARE(outcome([&] { a.SignIn->SignIn(); }).Message,
                 QStringLiteral("No browser could be opened to sign in to Test"));
        QVERIFY(refuses(QHostAddress::LocalHost, port));
        a.SignIn->OpenBrowser = nullptr;
        QCOMPARE(outcome([&] { a.SignIn->SignIn(); }).Message,
                 QStringLiteral("No browser could be opened to sign in to Test"));
    }

    // Over TLS, by name and by address: the certificate is checked against
    // the name in the table, whatever address the name was reached at.
    void tokenEndpointOverTls_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("message");
        QTest::newRow("by name") << "localhost" << true << QString();
        QTest::newRow("by address") << "127.0.0.1" << true << QString();
        QTest::newRow("an authority not trusted")
            << "localhost" << false
            << "The sign-in server of Test could not be reached: SSL handshake failed: The issuer certificate of a "
               "locally looked up certificate could not be found";
    }
    void tokenEndpointOverTls() {
        QFETCH(QString, host);
        QFETCH(bool, trusted);
        QFETCH(QString, message);
        TTestAuthority authority;
        QVERIFY(authority.Ok());
        TCertificateOptions names;
        names.IpAddresses = {QStringLiteral("127.0.0.1")};
        TAuthServerOptions tls = options();
        tls.Tls = authority.Issue(names);
        TAuthServer server(tls);
        QVERIFY(server.Listen());
        TTestBrowser browser(QStringLiteral("allow"), authority.Certificate());
        TAccount a = account(server, browser,
                             trusted ? QList<QSslCertificate>{authority.Certificate()} : QList<QSslCertificate>{});
        QUrl token = server.TokenUrl();
        token.setHost(host);
        a.SignIn->Provider.TokenUrl = token;
        a.SignIn->SignInTimeLimit = 10;
        const TOutcome result = outcome([&] { a.SignIn->SignIn(); });
        QVERIFY(browser.WaitForEnd(20000));
        QVERIFY2(result.Message == message, qPrintable(result.Message + "\n" + browser.Log()));
        QCOMPARE(a.SignIn->HasAccessToken(), message.isEmpty());
    }

    // The form encoding of the requests, and the decoding of the redirect.
    void formEncoding_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("blank and plus") << "a b+c" << QByteArray("a%20b%2Bc");
        QTest::newRow("reserved characters") << "4/0A&b=c%d?#" << QByteArray("4%2F0A%26b%3Dc%25d%3F%23");
        QTest::newRow("unreserved stay") << "Az09-._~" << QByteArray("Az09-._~");
        QTest::newRow("UTF-8") << QStringLiteral("Gr\u00fc\u00df") << QByteArray("Gr%C3%BC%C3%9F");
    }
    void formEncoding() {
        QFETCH(QString, value);
        QFETCH(QByteArray, encoded);
        QCOMPARE(OAuth2Text::FormEncode({{QStringLiteral("k"), value}}), "k=" + encoded);
        QCOMPARE(OAuth2Text::FormDecode("k=" + encoded + "&k=second"),
                 (QList<std::pair<QString, QString>>{{QStringLiteral("k"), value}}));
        // A "+" in a query is a blank, as a form writes one.
        QCOMPARE(OAuth2Text::FormDecode("error_description=no+way%2B").value(0).second, QStringLiteral("no way+"));
    }
};

QTEST_GUILESS_MAIN(TestOAuth2SignIn)
#include "test_oauth2signin.moc"
