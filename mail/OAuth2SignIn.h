// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Signing in to a mail provider through the desktop's browser, and keeping
// the sign-in: OAuth 2.0's authorization code for programs on the user's own
// computer (RFC 6749, RFC 8252) with PKCE (RFC 7636, method S256).
//
// SignIn makes a code verifier of 256 random bits and a state of 192, listens
// on 127.0.0.1 alone, on a port the system chooses, and has the caller's
// OpenBrowser open the provider's sign-in page; the provider sends the
// browser back to http://127.0.0.1:PORT with a code, or with an error. The
// listener is open only while the sign-in waits (at most SignInTimeLimit
// seconds) and closes after its one valid answer, the one that carries the
// state; any other request is answered with a page saying it is none and
// changes nothing. The code goes to the token endpoint with the verifier; only
// then is the browser answered, with a page that says the program is signed
// in and the tab can be closed, or why it is not, in the provider's words.
//
// The access token lives in memory only, until it expires. The refresh token
// is the caller's to keep, protected: RefreshToken holds the one stored, and
// a new one (from a sign-in, or from a refresh that rotated it) goes to
// OnNewRefreshToken before the old one is given up. A refresh the provider
// refuses as invalid_grant drops the stored one (OnNewRefreshToken with the
// empty text): the account needs a new sign-in.
//
// Every wait runs a nested event loop as a blocking socket call does
// (platform/Sockets.h), so timers, repaints and clicks go on: the browser's
// answer (SignInTimeLimit), and each request to the token endpoint, its name
// lookup included (TimeOut seconds). WSACancelBlockingCall (the mail
// component's Cancel) and the end of the program end any of them at once with
// "Operation has been canceled". Names are looked up by the sockets layer,
// whose lookups never hold the end of the program, and the request goes to
// the address found, with the name for the Host header and the certificate.
//
// Every failure raises EMailError. No message, page or request line of this
// unit shows a token, the code, the verifier or the client secret.
#include "mail/OAuth2Providers.h"
#include "mail/mailbase.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

class QNetworkAccessManager;
class TRedirectListener;

namespace OAuth2Text {
// application/x-www-form-urlencoded: each name and value percent-encoded
// but for the unreserved characters (so "+" is "%2B" and a blank "%20"),
// joined by "=" and "&".
QByteArray FormEncode(const QList<std::pair<QString, QString>>& fields);
// The reverse, for a query or a form: "+" read as a blank, then the percent
// escapes, then UTF-8. The first of a name that comes twice counts.
QList<std::pair<QString, QString>> FormDecode(const QByteArray& encoded);
// The S256 challenge of a verifier: base64url of its SHA-256, unpadded.
QByteArray CodeChallenge(const QByteArray& verifier);
} // namespace OAuth2Text

class TOAuth2SignIn : public QObject {
    Q_OBJECT
  public:
    // extraAuthorities: certificates of authorities trusted beside the
    // system's ones for the token endpoint (tests use their own).
    explicit TOAuth2SignIn(QObject* owner, QList<QSslCertificate> extraAuthorities = {});
    ~TOAuth2SignIn() override;

    TOAuth2Provider Provider;
    // The account's address, given to the provider as the login hint.
    QString UserName;
    // Limit in seconds of each request to the token endpoint; 0 or less: 60.
    std::int16_t TimeOut = 60;
    // Limit in seconds of the wait for the browser's answer.
    int SignInTimeLimit = 300;
    // Opens the address in the desktop's browser (the program passes
    // QDesktopServices::openUrl); false when none could be opened.
    std::function<bool(const QUrl&)> OpenBrowser;
    // The refresh token stored for the account; empty when there is none.
    QString RefreshToken;
    // Stores a new refresh token in place of the old one, or forgets the old
    // one (the empty text). An exception it raises ends the operation; the
    // new token is kept in RefreshToken and offered again by the next
    // AccessToken.
    std::function<void(const QString&)> OnNewRefreshToken;

    // A token to log in with: the one in memory while it is valid, else one
    // from a refresh, else, when interactive, one from signing in through the
    // browser. Without a refresh token that works and not interactive: raises
    // "Sign in again: press Get Mail" with SignInNeeded set.
    QString AccessToken(bool interactive);
    // Signs in through the browser now.
    void SignIn();
    // The mail server refused the token: it is dropped, and the next
    // AccessToken asks for a new one.
    void TokenRefused();
    // The mail server refused a token just renewed: only a new sign-in can
    // mend that. Both tokens are dropped (OnNewRefreshToken with the empty
    // text) and SignInNeeded is set.
    void SignInAgain();
    // Drops both tokens without a word to OnNewRefreshToken: for an account
    // whose server, user name or way of signing in changed.
    void Forget();

    // Whether an access token is held that has not expired.
    bool HasAccessToken() const;
    // Set by AccessToken or SignInAgain when only a new sign-in mends the
    // failure; cleared when AccessToken begins.
    bool SignInNeeded = false;
    // While a sign-in waits: the loopback port it listens on, else 0.
    quint16 ListenerPort() const;

  private:
    struct TAnswer;
    // One request to the token endpoint; its answer, whatever its status.
    TAnswer post(const QList<std::pair<QString, QString>>& form);
    // Takes the tokens of an answer of status 200, or raises.
    void takeTokens(const TAnswer& answer, const QString& failureStart);
    // A refresh; false when the provider refused the refresh token.
    bool refresh();
    void newRefreshToken(const QString& token);
    // What the provider said, for a message: its description and its code,
    // cleaned of control characters and of every secret.
    QString providersWords(const QString& error, const QString& description) const;
    [[noreturn]] void fail(const QString& message) const;
    QString withoutSecrets(QString text) const;
    void closeListener();

    const QList<QSslCertificate> extraAuthorities_;
    std::unique_ptr<QNetworkAccessManager> network_;
    std::unique_ptr<TRedirectListener> listener_;
    QString accessToken_;
    QDeadlineTimer accessExpiry_;
    bool unsaved_ = false;
    // The secrets of the sign-in under way, kept out of every message.
    QString code_, verifier_;
};
