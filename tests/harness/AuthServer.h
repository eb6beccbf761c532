// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An OAuth 2.0 authorization server of the tests' own (RFC 6749), on a
// loopback port it picks, over http or over TLS with a test identity. It runs
// on the event loop of the test's thread, as the fake server does, so that a
// client waiting in a nested loop on the same thread is answered.
//
//   GET  /authorize  checks the request (client id, loopback redirect, scope,
//                    PKCE with S256, a state) and answers with a consent page
//                    holding two links, "allow" and "deny", for a browser to
//                    follow: tests/harness/test_browser.py follows one.
//   GET  /consent    redirects (302) to the client's loopback redirect with a
//                    code and the state, or with error=access_denied.
//   POST /token      the authorization code (its verifier checked against the
//                    challenge) or a refresh token, for an access token: a JWT
//                    (HS256, claims sub, email, iat, exp) that a Dovecot with
//                    the same key validates offline. Refresh tokens are
//                    rotated: each refresh gives a new one and revokes the old.
//
// Errors come on demand: a refused code verifier, revoked refresh tokens
// (invalid_grant), a token endpoint that answers late, never, with HTTP 500
// or with what is no JSON, a redirect carrying another state. Whatever a
// client does against the rules (a PKCE method other than S256, an empty
// client_secret, a redirect_uri in a refresh) is recorded in Failures().
#include "tests/harness/Certificates.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

// A compact JWT signed with HMAC-SHA256: {"alg":"HS256","typ":"JWT"} and
// the claims sub and email (both the address), iat (now) and exp (now plus
// the lifetime, which may be negative).
QByteArray TestJwt(const QByteArray& key, const QString& email, qint64 lifetimeSeconds);

// What the token endpoint does instead of answering.
enum class TTokenFault {
    None,
    Slow,      // answers after TokenDelayMs
    Hold,      // never answers; the connection stays open
    Status500, // "500 Internal Server Error" with an HTML page
    NotJson,   // "200 OK" with an HTML page
};

struct TAuthRequest {
    QByteArray Method;
    QString Path;
    // The query's parameters (GET) or the form's (POST), decoded.
    QMap<QString, QString> Parameters;
};

struct TAuthServerOptions {
    QString ClientId = QStringLiteral("tarvil-test-client");
    // When set, the token endpoint wants it; when empty, none may be sent.
    QString ClientSecret;
    QString Scope = QStringLiteral("mail offline_access");
    // The key of the access tokens (a Dovecot with the same key takes them).
    QByteArray TokenKey;
    // Seconds the access tokens are valid for (negative: expired when issued),
    // and the expires_in the answer reports (by default the same).
    qint64 TokenLifetime = 3600;
    std::optional<qint64> ReportedLifetime;
    // Whether a refresh gives a new refresh token and revokes the old one.
    bool RotateRefreshTokens = true;
    // TLS with this identity instead of http.
    std::optional<TTestIdentity> Tls;
    QHostAddress Address = QHostAddress(QHostAddress::LocalHost);
};

class TAuthServer : public QObject {
    Q_OBJECT
  public:
    explicit TAuthServer(TAuthServerOptions options = {}, QObject* parent = nullptr);
    ~TAuthServer() override;

    // Listens on the loopback address of the options; false when it cannot.
    bool Listen();
    quint16 Port() const;
    QUrl AuthorizeUrl() const;
    QUrl TokenUrl() const;
    // A section for a table of providers that sends the servers to this one:
    // "[NAME]\nServers=...\nAuthorizeUrl=...\n...".
    QByteArray ProviderSection(const QString& name, const QStringList& servers,
                               const QString& mechanism = QStringLiteral("XOAUTH2")) const;

    TAuthServerOptions& Options() { return options_; }

    // Faults on demand.
    TTokenFault TokenFault = TTokenFault::None;
    int TokenDelayMs = 0;
    // The redirect after consent carries a state other than the client's.
    bool WrongState = false;
    // Every code verifier is taken for one that does not match its challenge.
    bool RefuseVerifier = false;
    // A refusal of the token endpoint repeats, in its description, the
    // secrets of the request: code, verifier, refresh token, client secret.
    bool EchoSecrets = false;
    // The account that consents (the e-mail of the tokens); empty: the
    // login_hint of the request.
    QString Account;
    // Every refresh token issued so far stops working.
    void RevokeRefreshTokens();

    // Every request received, in order, and those of one path.
    QList<TAuthRequest> Requests() const { return requests_; }
    QList<TAuthRequest> Requests(const QString& path) const;
    // Token requests of a grant type ("authorization_code", "refresh_token").
    int TokenRequests(const QString& grantType) const;
    // What clients did against the rules.
    QStringList Failures() const { return failures_; }
    // The tokens issued, in order: every access token, every refresh token.
    QStringList AccessTokens() const { return accessTokens_; }
    QStringList RefreshTokens() const { return refreshTokens_; }
    // The codes handed out with a redirect.
    QStringList Codes() const;
    // Connections open now (a held token request keeps one).
    int OpenConnections() const;

  private:
    struct TPending {
        QString RedirectUri, State, Challenge, Account;
    };
    struct TCode {
        QString RedirectUri, Challenge, Account;
        bool Used = false;
    };
    struct TConnection;
    void accept();
    void received(TConnection* connection);
    void answer(TConnection* connection, const QByteArray& method, const QString& path,
                const QMap<QString, QString>& parameters);
    void token(TConnection* connection, const QMap<QString, QString>& form);
    void tokenAnswer(TConnection* connection, const QMap<QString, QString>& form);
    QByteArray issue(const QString& account, bool withRefresh);
    void fail(const QString& text) { failures_ << text; }
    static void respond(TConnection* connection, const QByteArray& status, const QByteArray& type,
                        const QByteArray& body, const QByteArray& extraHeaders = {});

    TAuthServerOptions options_;
    std::unique_ptr<QTcpServer> server_;
    QList<TConnection*> connections_;
    QList<TAuthRequest> requests_;
    QStringList failures_;
    QMap<QString, TPending> pending_;
    QMap<QString, TCode> codes_;
    QMap<QString, QString> refreshAccounts_; // live refresh token -> account
    QStringList accessTokens_, refreshTokens_;
};

// The test browser, tests/harness/test_browser.py, as a process of the test:
// it fetches the sign-in page, answers it as told ("allow", "deny", or
// "none": it only fetches the page) and follows the redirects to the
// client's loopback listener; what it saw goes to its log. It goes nowhere
// but to loopback addresses, and trusts the authority when given one.
class TTestBrowser {
  public:
    explicit TTestBrowser(QString answer = QStringLiteral("allow"), QSslCertificate authority = QSslCertificate());
    ~TTestBrowser();
    TTestBrowser(const TTestBrowser&) = delete;
    TTestBrowser& operator=(const TTestBrowser&) = delete;

    static QString Script();
    // For a program that opens the browser itself: $BROWSER and the rest of
    // the environment the script reads.
    QProcessEnvironment Environment() const;

    // Opens the address, as a desktop's browser would: returns at once.
    bool Open(const QUrl& url);
    int Opened() const { return opened_; }
    // Waits (with the event loop running) until the last one started has
    // ended; false when it has not within the time.
    bool WaitForEnd(int ms);
    // What the browser saw: one line "STATUS URL" a page, then the text of
    // the last page.
    QString Log() const;

  private:
    QString answer_;
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    int opened_ = 0;
};
