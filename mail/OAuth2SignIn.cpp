// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail/OAuth2SignIn.h"

#include "mail/Pop3Text.h"
#include "platform/Sockets.h"
#include "platform/SysUtils.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace {
// What the browser may send, and for how long a connection that sends
// nothing is kept; how many connections are kept at once (a browser opens
// some ahead of need).
constexpr qsizetype MaxRequestHead = 8 * 1024;
constexpr int IdleConnectionMs = 30000;
constexpr int MaxConnections = 16;
// The largest answer of the token endpoint taken: its tokens are a few
// kilobytes.
constexpr qint64 MaxTokenAnswer = 64 * 1024;
// An access token counts as expired a little before the provider says, so
// that it does not run out between the check and the login.
constexpr qint64 MaxExpiryMarginSeconds = 60;
// What is assumed when the provider says nothing of the lifetime.
constexpr qint64 DefaultLifetimeSeconds = 3600;

const char* const Canceled = "Operation has been canceled";

// The length must be a multiple of 4, because the generator fills whole 32-bit words and the array
// starts uninitialised: any odd bytes at the end would keep whatever the memory held. 32 bytes
// become 43 characters of unpadded base64url, 24 bytes become 32.
QByteArray randomBase64Url(int bytes) {
    QByteArray random(bytes, Qt::Uninitialized);
    // The system's generator draws from the kernel's: fit for secrets.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), static_cast<qsizetype>(bytes / 4));
    return random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// A missing name and a name with an empty value both give an empty string, so a caller that must
// tell them apart asks hasField first.
QString lookupValue(const QList<std::pair<QString, QString>>& fields, const QString& name) {
    for (const auto& [key, value] : fields)
        if (key == name)
            return value;
    return QString();
}

bool hasField(const QList<std::pair<QString, QString>>& fields, const QString& name) {
    return std::any_of(fields.begin(), fields.end(), [&](const auto& field) { return field.first == name; });
}

// Whole minutes are told as minutes and the rest stays in seconds: 300 gives "5 minutes", 60 gives
// "1 minute", 90 gives "90 seconds".
QString duration(int seconds) {
    if (seconds >= 60 && seconds % 60 == 0)
        return seconds == 60 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(seconds / 60);
    return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

// The local page the browser shows at the end: a text of the program's own
// and, escaped, what came from outside.
QByteArray httpPage(const QByteArray& status, const QString& title, const QString& text) {
    const QByteArray body = ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title.toHtmlEscaped() +
                             "</title></head>\n<body style=\"font-family: sans-serif; margin: 3em\"><h1>" +
                             title.toHtmlEscaped() + "</h1>\n<p>" + text.toHtmlEscaped() + "</p>\n</body></html>\n")
                                .toUtf8();
    // Content-Length counts the bytes of the body after its conversion to UTF-8, not the
    // characters, so a name with accents in the text does not cut the page short. The policy has
    // to allow inline styles because the body element carries one.
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/html; charset=utf-8\r\n"
           "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
           "Referrer-Policy: no-referrer\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Writes the page and lets the connection end once it has gone out, whatever
// becomes of the one that wrote it; a browser that does not read is dropped.
void answerAndClose(QTcpSocket* socket, const QByteArray& response) {
    // The caller must have taken the socket out of its own bookkeeping first, since from here on
    // the socket deletes itself: on disconnection, or after five seconds. The timer has the socket
    // as its context, so it does not fire for one already gone.
    socket->setParent(nullptr);
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(5000, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->write(response);
    // Closing waits until the written bytes have gone out, so the page queued just above is not
    // lost.
    socket->disconnectFromHost();
}

// The sockets layer for one request: started for its name lookup, balanced
// when the request ends.
class TSocketsStarted {
  public:
    TSocketsStarted() : ok_(Winsock::WSAStartup(0x0101, &data_) == 0) {}
    ~TSocketsStarted() {
        if (ok_)
            Winsock::WSACleanup();
    }
    // A copy would run the cleanup a second time for a single startup.
    TSocketsStarted(const TSocketsStarted&) = delete;
    TSocketsStarted& operator=(const TSocketsStarted&) = delete;

  private:
    // Has to stand before ok_: members are initialised in this order, and the startup call in the
    // initialiser of ok_ writes into it. The other way round, the braces would wipe what the call
    // filled in.
    Winsock::WSADATA data_{};
    bool ok_;
};
} // namespace

namespace OAuth2Text {

QByteArray FormEncode(const QList<std::pair<QString, QString>>& fields) {
    QByteArray encoded;
    for (const auto& [name, value] : fields) {
        if (!encoded.isEmpty())
            encoded += '&';
        // The separators are added after the encoding, so an "&" or "=" inside a value cannot be
        // mistaken for one: the pair "a b" and "c+d" gives "a%20b=c%2Bd". An empty value still
        // leaves "name=".
        encoded += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return encoded;
}

QList<std::pair<QString, QString>> FormDecode(const QByteArray& encoded) {
    QList<std::pair<QString, QString>> fields;
    for (QByteArray part : encoded.split('&')) {
        if (part.isEmpty())
            continue;
        // Done before the percent escapes are resolved, so that an escaped plus survives:
        // "a+b%2Bc" becomes "a b+c". In the other order both would end up as blanks.
        part.replace('+', ' ');
        // Only the first "=" divides, so "a=b=c" is the name "a" with the value "b=c". A part
        // without any is a name with an empty value.
        const qsizetype equals = part.indexOf('=');
        const QByteArray name = equals < 0 ? part : part.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : part.mid(equals + 1);
        const QString decodedName = QString::fromUtf8(QByteArray::fromPercentEncoding(name));
        // Names are compared once decoded, so "st%61te" and "state" count as the same name and the
        // later one is ignored.
        if (!hasField(fields, decodedName))
            fields.append({decodedName, QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return fields;
}

// Hashes the characters of the verifier as they are later sent in code_verifier, not the random
// bytes they stand for; the provider can only repeat the calculation on that text. The 32 bytes of
// the digest give 43 characters.
QByteArray CodeChallenge(const QByteArray& verifier) {
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace OAuth2Text

// The loopback listener of one sign-in: takes the browser's requests, and
// keeps the one that carries the state.
class TRedirectListener : public QObject {
  public:
    explicit TRedirectListener(QString state) : state_(std::move(state)) {
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
    }
    // The sockets in the map have no parent, so they must be deleted here. keys() returns a list
    // of its own, which lets drop, reached through the signal of a closing socket, change the map
    // while the loop runs.
    ~TRedirectListener() override {
        for (QTcpSocket* socket : buffers_.keys())
            delete socket;
    }

    bool Listen() { return server_.listen(QHostAddress(QHostAddress::LocalHost), 0); }
    QString ErrorString() const { return server_.errorString(); }
    quint16 Port() const { return server_.isListening() ? server_.serverPort() : 0; }
    bool Answered() const { return answered_; }
    const QList<std::pair<QString, QString>>& Answer() const { return answer_; }

    // Stops listening and drops every connection but the answer's.
    void Close() {
        server_.close();
        for (QTcpSocket* socket : buffers_.keys())
            if (socket != answerSocket_)
                drop(socket);
    }
    // Answers the browser that brought the answer.
    void Reply(const QByteArray& response) {
        // Afterwards the map holds no connection at all: Close dropped the others, and the
        // answer's socket is removed before it is handed over, or the destructor would delete it
        // before the page had gone out. With the pointer cleared, a second call writes nothing.
        Close();
        if (answerSocket_) {
            buffers_.remove(answerSocket_);
            answerAndClose(answerSocket_, response);
            answerSocket_ = nullptr;
        }
    }

  private:
    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            // Deleting a socket closes its connection. This happens to the ones still queued when
            // the answer is in, and to a seventeenth while sixteen are held.
            if (answered_ || buffers_.size() >= MaxConnections) {
                delete socket;
                continue;
            }
            // The server is the parent of the sockets it hands out; from here the entry in
            // buffers_ stands for their ownership instead.
            socket->setParent(nullptr);
            buffers_.insert(socket, QByteArray());
            QObject::connect(socket, &QIODevice::readyRead, this, [this, socket] { read(socket); });
            QObject::connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
                // The socket of the answer stays even when the browser hangs up early, because
                // Reply still uses the pointer. In that case the timer of answerAndClose deletes
                // it.
                if (socket != answerSocket_)
                    drop(socket);
            });
            // The time runs from the accept and is not restarted by data that arrives. The guarded
            // pointer turns null when the socket is deleted, so a later socket at the same address
            // is not dropped in its place.
            QTimer::singleShot(IdleConnectionMs, this, [this, idle = QPointer<QTcpSocket>(socket)] {
                if (idle && idle != answerSocket_)
                    drop(idle);
            });
        }
    }

    void drop(QTcpSocket* socket) {
        // Leaving the map comes first and doubles as the guard: a second call for the same socket
        // finds nothing and returns.
        if (buffers_.remove(socket) == 0)
            return;
        // Aborting emits disconnected, which would lead back here, so the signals are cut before
        // it. The deletion is deferred because drop may be running inside a signal of this very
        // socket.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }

    void read(QTcpSocket* socket) {
        // Signals may still come from a socket that has been answered and left the map, or from
        // the one that already brought the answer; whatever they send is ignored.
        if (!buffers_.contains(socket) || socket == answerSocket_)
            return;
        QByteArray& buffer = buffers_[socket];
        // Reads at most one byte beyond the limit, which is enough to recognise an oversized head:
        // with 8000 bytes held, no more than 193 are taken. The reference ends with the map entry,
        // so nothing may touch buffer after the remove calls below.
        buffer += socket->read(MaxRequestHead + 1 - buffer.size());
        qsizetype end = buffer.indexOf("\r\n\r\n");
        // Bare line feeds are accepted as the end of the head too. Only whether an end was found
        // matters; its position is not used.
        if (end < 0)
            end = buffer.indexOf("\n\n");
        if (end < 0) {
            if (buffer.size() > MaxRequestHead) {
                buffers_.remove(socket);
                answerAndClose(socket, httpPage("431 Request Header Fields Too Large", QStringLiteral("Too large"),
                                                QStringLiteral("The request was too large.")));
            }
            return;
        }
        // "GET /?code=...&state=... HTTP/1.1"
        const QList<QByteArray> words = buffer.left(buffer.indexOf('\n')).trimmed().split(' ');
        // value() gives an empty array when the line has too few words, so a malformed request
        // fails the test below and gets the 400 page instead of an access out of range.
        const QByteArray target = words.value(1);
        const qsizetype question = target.indexOf('?');
        const QByteArray path = question < 0 ? target : target.left(question);
        const auto fields = OAuth2Text::FormDecode(question < 0 ? QByteArray() : target.mid(question + 1));
        // Method, exact path and state must all match. For "GET /?code=abc&state=S HTTP/1.1" the
        // path is "/" and the fields are code and state, so it is taken when S equals state_. An
        // "error" in place of "code" is taken as well; SignIn tells them apart.
        const bool ours = words.value(0) == "GET" && path == "/" && hasField(fields, QStringLiteral("state")) &&
                          lookupValue(fields, QStringLiteral("state")) == state_;
        if (!ours) {
            buffers_.remove(socket);
            answerAndClose(socket, path == "/favicon.ico"
                                       ? QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: "
                                                    "close\r\n\r\n")
                                       : httpPage("400 Bad Request", QStringLiteral("Not a sign-in"),
                                                  QStringLiteral("This is no answer to the sign-in that Tarvil is "
                                                                 "waiting for.")));
            return;
        }
        // No page is written yet: the connection stays open until SignIn knows how the token
        // request ended. The wake comes last, so that the wait testing Answered() finds the fields
        // and the socket in place.
        answered_ = true;
        answer_ = fields;
        answerSocket_ = socket;
        server_.close();
        Winsock::WSAWakeBlockingCall();
    }

    const QString state_;
    QTcpServer server_;
    // The connections held, each with what it has sent so far. Being in this map means that the
    // listener must delete the socket; answerSocket_ points to one of its keys.
    QMap<QTcpSocket*, QByteArray> buffers_;
    QTcpSocket* answerSocket_ = nullptr;
    bool answered_ = false;
    QList<std::pair<QString, QString>> answer_;
};

// What the token endpoint said. post returns it with a status other than 0 and leaves Json empty
// for anything but a JSON object, so callers test Json before using it.
struct TOAuth2SignIn::TAnswer {
    int Status = 0;
    QByteArray Reason;
    // The answer as JSON, when it is a JSON object.
    std::optional<QJsonObject> Json;
};

TOAuth2SignIn::TOAuth2SignIn(QObject* owner, QList<QSslCertificate> extraAuthorities)
    : QObject(owner), extraAuthorities_(std::move(extraAuthorities)) {}

// Defined here and not in the header because the two unique_ptr members need the complete types to
// delete them.
TOAuth2SignIn::~TOAuth2SignIn() {
    closeListener();
}

quint16 TOAuth2SignIn::ListenerPort() const {
    return listener_ ? listener_->Port() : 0;
}

// The expiry already includes the margin. A token that came with a lifetime of 0 is held but
// expired at once: AccessToken still returns it from the call that fetched it, and the next call
// renews it.
bool TOAuth2SignIn::HasAccessToken() const {
    return !accessToken_.isEmpty() && !accessExpiry_.hasExpired();
}

void TOAuth2SignIn::closeListener() {
    if (listener_)
        listener_->Close();
    // Deletes the connection of an answer that has not been replied to, so the page has to be sent
    // before this is called.
    listener_.reset();
}

QString TOAuth2SignIn::withoutSecrets(QString text) const {
    // Long random texts all: a long piece of one can only be a copy of it,
    // while a short one may stand in any words by chance.
    for (const QString& secret : {code_, verifier_, RefreshToken, accessToken_, Provider.ClientSecret})
        text = Pop3Text::MaskToken(text, secret);
    return text;
}

void TOAuth2SignIn::fail(const QString& message) const {
    // Masks first and cuts afterwards, so that the cut cannot shorten a secret before it is looked
    // for.
    throw EMailError(Cut255(withoutSecrets(message)));
}

// Puts the code in brackets behind the description unless the description contains it already:
// "access_denied" with "User said no" gives "User said no (access_denied)". Line breaks collapse
// into blanks. Secrets are still in the result; fail and tellBrowser mask them later.
QString TOAuth2SignIn::providersWords(const QString& error, const QString& description) const {
    const QString e = error.simplified();
    const QString d = description.simplified();
    if (d.isEmpty())
        return e.isEmpty() ? QStringLiteral("no reason given") : e;
    return e.isEmpty() || d.contains(e) ? d : QStringLiteral("%1 (%2)").arg(d, e);
}

QString TOAuth2SignIn::AccessToken(bool interactive) {
    SignInNeeded = false;
    // A new refresh token that could not be stored last time is offered again.
    if (unsaved_)
        newRefreshToken(RefreshToken);
    if (HasAccessToken())
        return accessToken_;
    accessToken_.clear();
    // refresh returns false only when the refresh token itself was refused. Every other failure is
    // raised, so a server that cannot be reached does not send the user to the browser.
    if (!RefreshToken.isEmpty() && refresh())
        return accessToken_;
    if (!interactive) {
        // Must be set before fail, which does not return.
        SignInNeeded = true;
        fail(QStringLiteral("Sign in again: press Get Mail"));
    }
    SignIn();
    return accessToken_;
}

void TOAuth2SignIn::TokenRefused() {
    accessToken_.clear();
}

void TOAuth2SignIn::SignInAgain() {
    accessToken_.clear();
    SignInNeeded = true;
    // An empty RefreshToken with unsaved_ set means that the store could not forget the old token
    // last time, so the empty text is offered again. With nothing held and nothing pending the
    // store is left alone.
    if (!RefreshToken.isEmpty() || unsaved_)
        newRefreshToken(QString());
}

void TOAuth2SignIn::Forget() {
    accessToken_.clear();
    RefreshToken.clear();
    // Without this the next AccessToken would offer the empty text to OnNewRefreshToken after all.
    unsaved_ = false;
}

void TOAuth2SignIn::newRefreshToken(const QString& token) {
    // Held before it is offered: with rotation the old one may already be
    // dead, and a store that fails must not lose the new one.
    RefreshToken = token;
    // Stays set when the callback raises, since the last line is then skipped; that is how the
    // next AccessToken knows to offer the token again. Without a callback the token counts as
    // stored.
    unsaved_ = true;
    if (OnNewRefreshToken)
        OnNewRefreshToken(token);
    unsaved_ = false;
}

void TOAuth2SignIn::SignIn() {
    // The secrets of this sign-in go with it, however it ends.
    struct TForget {
        QString& code;
        QString& verifier;
        ~TForget() {
            code.clear();
            verifier.clear();
        }
    } forget{code_, verifier_};
    verifier_ = QString::fromLatin1(randomBase64Url(32));
    const QString state = QString::fromLatin1(randomBase64Url(24));

    closeListener();
    // Listening comes before the address is built, which needs the port, and before the browser
    // opens, which could otherwise be sent back to a port nobody listens on.
    listener_ = std::make_unique<TRedirectListener>(state);
    if (!listener_->Listen()) {
        // Copied first, because closing destroys the listener that holds the text.
        const QString why = listener_->ErrorString();
        closeListener();
        fail(QStringLiteral("The sign-in cannot wait for the browser's answer on 127.0.0.1: %1").arg(why));
    }
    // The same text goes into the token request further down, as the provider requires both to be
    // identical. It has no path, so the browser asks for "/", the one path the listener takes.
    const QString redirect = QStringLiteral("http://127.0.0.1:%1").arg(listener_->Port());

    QList<std::pair<QString, QString>> fields{
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("client_id"), Provider.ClientId},
        {QStringLiteral("redirect_uri"), redirect},
        {QStringLiteral("scope"), Provider.Scope},
        {QStringLiteral("state"), state},
        {QStringLiteral("code_challenge"), QString::fromLatin1(OAuth2Text::CodeChallenge(verifier_.toLatin1()))},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}};
    if (!UserName.isEmpty())
        fields.append({QStringLiteral("login_hint"), UserName});
    QUrl address = Provider.AuthorizeUrl;
    // A query already in the configured address is kept: "x=1" becomes
    // "x=1&response_type=code&...". The fields are encoded by now, so strict mode is used to take
    // the text as it is and not encode its percent signs again.
    QByteArray query = address.query(QUrl::FullyEncoded).toLatin1();
    query += (query.isEmpty() ? "" : "&") + OAuth2Text::FormEncode(fields);
    address.setQuery(QString::fromLatin1(query), QUrl::StrictMode);

    bool expired = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &limit, [&expired] {
        expired = true;
        Winsock::WSAWakeBlockingCall();
    });
    // A limit of 0 or less becomes one second. The time starts before OpenBrowser is called, so
    // what that call takes counts too.
    limit.start(std::max(1, SignInTimeLimit) * 1000);
    if (!OpenBrowser || !OpenBrowser(address)) {
        closeListener();
        fail(QStringLiteral("No browser could be opened to sign in to %1").arg(Provider.Name));
    }
    // The wait and tellBrowser use this plain pointer, so listener_ must not be replaced while the
    // sign-in is under way.
    TRedirectListener* listener = listener_.get();
    const int result = Winsock::WSABlockingWait([&] { return expired || listener->Answered(); });
    // Read directly after the wait, before closing sockets can change it.
    const int error = Winsock::WSAGetLastError();
    limit.stop();
    // Only Answered() is asked, not expired: an answer that arrives together with the limit still
    // counts. A cancel wins over both.
    if (result != 0 || !listener->Answered()) {
        closeListener();
        if (result != 0)
            fail(error == Winsock::WSAEINTR ? QString::fromLatin1(Canceled) : WinsockErrorText(error));
        fail(QStringLiteral("The sign-in to %1 was not completed within %2")
                 .arg(Provider.Name, duration(std::max(1, SignInTimeLimit))));
    }
    listener->Close();
    const auto answer = listener->Answer();

    // Whatever happens now, the browser is told.
    auto tellBrowser = [&](bool signedIn, const QString& text) {
        // Runs once on each path, since closing deletes the listener it points to. Reply must come
        // first: it frees the answer's socket from the listener, which would otherwise take the
        // connection down with it.
        listener->Reply(httpPage(
            "200 OK", signedIn ? QStringLiteral("Tarvil is signed in") : QStringLiteral("Tarvil is not signed in"),
            withoutSecrets(text) + QStringLiteral(" You can close this tab.")));
        closeListener();
    };
    // An error outweighs a code sent along with it. An answer with neither is a refusal as well,
    // worded "no reason given".
    if (hasField(answer, QStringLiteral("error")) || !hasField(answer, QStringLiteral("code"))) {
        const QString message =
            QStringLiteral("%1 refused the sign-in: %2")
                .arg(Provider.Name, providersWords(lookupValue(answer, QStringLiteral("error")),
                                                   lookupValue(answer, QStringLiteral("error_description"))));
        tellBrowser(false, Cut255(message) + QLatin1Char('.'));
        fail(message);
    }
    code_ = lookupValue(answer, QStringLiteral("code"));
    try {
        QList<std::pair<QString, QString>> form{{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                                {QStringLiteral("code"), code_},
                                                {QStringLiteral("redirect_uri"), redirect},
                                                {QStringLiteral("client_id"), Provider.ClientId},
                                                {QStringLiteral("code_verifier"), verifier_}};
        if (!Provider.ClientSecret.isEmpty())
            form.append({QStringLiteral("client_secret"), Provider.ClientSecret});
        const TAnswer tokens = post(form);
        if (tokens.Status != 200 && tokens.Json && tokens.Json->contains(QStringLiteral("error")))
            fail(QStringLiteral("%1 refused the sign-in: %2")
                     .arg(Provider.Name,
                          providersWords(tokens.Json->value(QStringLiteral("error")).toString(),
                                         tokens.Json->value(QStringLiteral("error_description")).toString())));
        takeTokens(tokens, QStringLiteral("The sign-in server of %1").arg(Provider.Name));
    } catch (const EMailError& e) {
        tellBrowser(false, e.Message + QLatin1Char('.'));
        throw;
    }
    tellBrowser(true, UserName.isEmpty()
                          ? QStringLiteral("Tarvil is signed in to %1.").arg(Provider.Name)
                          : QStringLiteral("Tarvil is signed in to %1 as %2.").arg(Provider.Name, UserName));
    // The browser has been told by now, so a store that raises does not undo the sign-in: both
    // tokens are held, and the next AccessToken offers the refresh token again.
    if (unsaved_)
        newRefreshToken(RefreshToken);
}

bool TOAuth2SignIn::refresh() {
    QList<std::pair<QString, QString>> form{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                            {QStringLiteral("refresh_token"), RefreshToken},
                                            {QStringLiteral("client_id"), Provider.ClientId},
                                            {QStringLiteral("scope"), Provider.Scope}};
    if (!Provider.ClientSecret.isEmpty())
        form.append({QStringLiteral("client_secret"), Provider.ClientSecret});
    const TAnswer answer = post(form);
    if (answer.Status != 200 && answer.Json && answer.Json->contains(QStringLiteral("error"))) {
        const QString error = answer.Json->value(QStringLiteral("error")).toString();
        // The refresh token is dead (revoked, expired, the password changed):
        // only the user can sign in again.
        if (error == QLatin1String("invalid_grant")) {
            newRefreshToken(QString());
            return false;
        }
        fail(QStringLiteral("%1 refused to renew the sign-in: %2")
                 .arg(Provider.Name,
                      providersWords(error, answer.Json->value(QStringLiteral("error_description")).toString())));
    }
    takeTokens(answer, QStringLiteral("The sign-in server of %1").arg(Provider.Name));
    if (unsaved_)
        newRefreshToken(RefreshToken);
    return true;
}

// All checks come before the first assignment, so a rejected answer leaves the tokens held
// untouched. A new refresh token is only marked as unsaved; the callers offer it, which lets
// SignIn finish with the browser first.
void TOAuth2SignIn::takeTokens(const TAnswer& answer, const QString& server) {
    if (answer.Status != 200)
        fail(
            QStringLiteral("%1 answered %2 %3").arg(server).arg(answer.Status).arg(QString::fromLatin1(answer.Reason)));
    if (!answer.Json)
        fail(QStringLiteral("%1 sent an answer that is no token").arg(server));
    const QJsonObject& json = *answer.Json;
    const QString access = json.value(QStringLiteral("access_token")).toString();
    if (access.isEmpty())
        fail(QStringLiteral("%1 sent no access token").arg(server));
    const QString type = json.value(QStringLiteral("token_type")).toString();
    if (!type.isEmpty() && type.compare(QLatin1String("Bearer"), Qt::CaseInsensitive) != 0)
        fail(QStringLiteral("%1 sent a token of the type %2, not Bearer").arg(server, type.left(40)));
    // Taken as a number or as digits in a string. A string that is no number counts as 0, which
    // makes the token expire at once; a missing value gives the default.
    const QJsonValue expires = json.value(QStringLiteral("expires_in"));
    qint64 lifetime = DefaultLifetimeSeconds;
    if (expires.isDouble())
        lifetime = static_cast<qint64>(expires.toDouble());
    else if (expires.isString() && !expires.toString().isEmpty())
        lifetime = expires.toString().toLongLong();
    lifetime = std::clamp<qint64>(lifetime, 0, 366LL * 24 * 3600);
    // The margin is at most a tenth of the lifetime, so that short ones remain usable: 3600
    // seconds count as 3540, 300 as 270, and 5 as the full 5.
    const qint64 margin = std::min(MaxExpiryMarginSeconds, lifetime / 10);
    accessToken_ = access;
    accessExpiry_ = QDeadlineTimer((lifetime - margin) * 1000);
    // A new refresh token replaces the old one; none means the old one stays.
    const QString refresh = json.value(QStringLiteral("refresh_token")).toString();
    // A provider that repeats the token in use causes no write to the store.
    if (!refresh.isEmpty() && refresh != RefreshToken) {
        RefreshToken = refresh;
        unsaved_ = true;
    }
}

TOAuth2SignIn::TAnswer TOAuth2SignIn::post(const QList<std::pair<QString, QString>>& form) {
    const QUrl url = Provider.TokenUrl;
    const QString host = url.host();
    const QString server = QStringLiteral("The sign-in server of %1").arg(Provider.Name);
    const int seconds = TimeOut > 0 ? TimeOut : 60;

    // One limit for the whole request, its name lookup included; it ends the
    // wait in progress as a cancel does, and says so.
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &limit, [&timedOut] {
        // Set before the cancel, because the wait then ends with the same error as one cancelled
        // by the user; interrupted tells the two apart by this flag.
        timedOut = true;
        if (Winsock::WSAIsBlocking())
            Winsock::WSACancelBlockingCall();
    });
    limit.start(seconds * 1000);
    // Never returns, as each branch ends in fail. The code after its calls relies on that, such as
    // the use of entry below a test for null.
    auto interrupted = [&](int error) {
        if (timedOut)
            fail(QStringLiteral("%1 did not answer within %2").arg(server, duration(seconds)));
        if (error == Winsock::WSAEINTR)
            fail(QString::fromLatin1(Canceled));
        fail(QStringLiteral("%1 could not be reached: %2").arg(server, WinsockErrorText(error)));
    };

    QList<QHostAddress> addresses;
    if (const QHostAddress literal(host); !literal.isNull()) {
        addresses << literal;
    } else {
        const TSocketsStarted started;
        const auto entry = Winsock::gethostbyname(QUrl::toAce(host).constData());
        const int error = Winsock::WSAGetLastError();
        // A lookup that succeeds without an address leaves no error to report, so one is supplied.
        if (!entry || entry->h_addresses.isEmpty())
            interrupted(entry ? Winsock::WSANO_DATA : error);
        addresses = entry->h_addresses;
    }

    if (!network_) {
        network_ = std::make_unique<QNetworkAccessManager>();
        network_->setProxy(QNetworkProxy::NoProxy);
        // A redirect is not followed, so the code, the refresh token and the client secret are not
        // passed on to another address. It comes back as an ordinary status, which takeTokens
        // reports.
        network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!extraAuthorities_.isEmpty())
        tls.addCaCertificates(extraAuthorities_);
    const QByteArray body = OAuth2Text::FormEncode(form);

    for (qsizetype i = 0; i < addresses.size(); ++i) {
        // To the address found, under the server's name: the name is what the
        // Host header says and what the certificate must be made out for.
        QUrl target = url;
        target.setHost(addresses[i].toString());
        QNetworkRequest request(target);
        // When the URL holds a literal address, the target is unchanged and needs no name. For a
        // host name the right side is a null address, which differs from any address found.
        if (addresses[i] != QHostAddress(host)) {
            QByteArray hostHeader = QUrl::toAce(host);
            if (url.port() > 0)
                hostHeader += ':' + QByteArray::number(url.port());
            request.setRawHeader("Host", hostHeader);
            request.setPeerVerifyName(host);
        }
        request.setSslConfiguration(tls);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        request.setRawHeader("Accept", "application/json");
        request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("Tarvil"));
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

        std::unique_ptr<QNetworkReply> reply(network_->post(request, body));
        QByteArray received;
        bool tooLarge = false;
        bool finished = false;
        QObject::connect(reply.get(), &QIODevice::readyRead, reply.get(), [&] {
            received += reply->read(MaxTokenAnswer + 1 - received.size());
            if (received.size() > MaxTokenAnswer && !tooLarge) {
                // Set before the abort, which ends the request: the wait then finishes normally,
                // and the size is reported instead of a network error.
                tooLarge = true;
                reply->abort();
            }
        });
        QObject::connect(reply.get(), &QNetworkReply::finished, reply.get(), [&] {
            finished = true;
            Winsock::WSAWakeBlockingCall();
        });
        const int result = Winsock::WSABlockingWait([&] { return finished; });
        const int error = Winsock::WSAGetLastError();
        if (result != 0) {
            // Cuts the signals first, so that the abort does not call back into the handlers
            // above. interrupted then raises.
            reply->disconnect();
            reply->abort();
            interrupted(error);
        }
        if (tooLarge)
            fail(QStringLiteral("%1 sent an answer larger than %2 KiB").arg(server).arg(MaxTokenAnswer / 1024));
        received += reply->read(MaxTokenAnswer + 1 - received.size());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 0) {
            // No answer at all: the next address, if there is one, else the
            // reason of this one.
            const auto failure = reply->error();
            // Only these errors lead to the next address. A failed TLS handshake is none of them
            // and is raised at once. The time limit is not restarted for a further address.
            const bool unreachable = failure == QNetworkReply::ConnectionRefusedError ||
                                     failure == QNetworkReply::HostNotFoundError ||
                                     failure == QNetworkReply::UnknownNetworkError;
            if (unreachable && i + 1 < addresses.size())
                continue;
            fail(QStringLiteral("%1 could not be reached: %2").arg(server, reply->errorString()));
        }
        TAnswer answer;
        answer.Status = status;
        answer.Reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray().left(80);
        QJsonParseError parsed{};
        const QJsonDocument document = QJsonDocument::fromJson(received, &parsed);
        if (parsed.error == QJsonParseError::NoError && document.isObject())
            answer.Json = document.object();
        return answer;
    }
    // No pass of the loop leads here: it returns, raises, or continues while another address
    // remains. As fail does not return, the function needs no value at its end.
    fail(QStringLiteral("%1 could not be reached").arg(server));
}
