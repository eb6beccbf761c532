// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/harness/AuthServer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace {
// Bounds of what a request may hold.
constexpr qsizetype MaxHead = 16 * 1024;
// Compared with the declared Content-Length, so a request that announces more is refused with 413
// before its body has arrived. A body of exactly 65536 bytes still passes.
constexpr qsizetype MaxBody = 64 * 1024;

// The alphabet uses "-" and "_", so the result can stand in a URL or a JWT unescaped. Without
// padding, the 32 bytes of a SHA-256 digest become 43 characters, the length answer() demands of a
// code challenge.
QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The number of bytes must be a multiple of 4: the generator fills whole 32-bit words and the
// array starts uninitialized, so a remainder would keep whatever was in memory. The callers pass
// 12, 24 and 32; 12 bytes give 16 characters.
QString randomText(int bytes) {
    QByteArray random(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), bytes / 4);
    return QString::fromLatin1(base64Url(random));
}

// Form and query parameters: "+" stands for a blank, the rest is
// percent-encoded.
QMap<QString, QString> parameters(QByteArray encoded) {
    // This has to come before the decoding, while a literal plus is still "%2B" and cannot be
    // mistaken for a blank: "a+b%2Bc" becomes "a%20b%2Bc" and then "a b+c".
    encoded.replace('+', "%20");
    QMap<QString, QString> map;
    const QUrlQuery query(QString::fromLatin1(encoded));
    // A parameter given twice keeps its last value, since insert() replaces the earlier one.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
        map.insert(key, value);
    return map;
}

// Escapes everything but letters, digits and "-._~", so a value cannot end its parameter early:
// "a&b" becomes "a%26b". A blank becomes "%20", not "+".
QByteArray formValue(const QString& text) {
    return QUrl::toPercentEncoding(text);
}

// The title is escaped here but the body is inserted as HTML, so a caller must escape any request
// text it puts into the body.
QByteArray page(const QString& title, const QString& body) {
    return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title.toHtmlEscaped() +
            "</title></head><body>" + body + "</body></html>")
        .toUtf8();
}

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
} // namespace

QByteArray TestJwt(const QByteArray& key, const QString& email, qint64 lifetimeSeconds) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QByteArray header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    // The random jti keeps two tokens apart that are issued to one account within the same second;
    // their other claims would be equal. With a lifetime of -60, exp lies a minute before iat.
    const QJsonObject claims{{QStringLiteral("sub"), email},
                             {QStringLiteral("email"), email},
                             {QStringLiteral("iat"), now},
                             {QStringLiteral("exp"), now + lifetimeSeconds},
                             {QStringLiteral("jti"), randomText(12)}};
    // The signature covers the encoded text, dot included, so the same bytes must be hashed and
    // sent; serializing the claims a second time is avoided by keeping them here.
    const QByteArray signedPart = header + "." + base64Url(json(claims));
    return signedPart + "." + base64Url(QMessageAuthenticationCode::hash(signedPart, key, QCryptographicHash::Sha256));
}

// One record per accepted socket. The records stay in connections_ until the server is destroyed,
// which is why slots and timers may hold raw pointers to them. The socket goes earlier, on
// disconnect, and the QPointer then turns null.
struct TAuthServer::TConnection {
    QPointer<QTcpSocket> Socket;
    // All that has been read so far, since a request may come in several pieces; received() parses
    // it from the start each time.
    QByteArray Buffer;
    // Set by respond(). From then on received() ignores further bytes, so a connection gets one
    // answer.
    bool Answered = false;
};

TAuthServer::TAuthServer(TAuthServerOptions options, QObject* parent) : QObject(parent), options_(std::move(options)) {}

TAuthServer::~TAuthServer() {
    // The records are plain structs and must be deleted by hand; the sockets are children of this
    // object and go with it. abort() closes at once, which also ends a token request that is being
    // held.
    for (TConnection* connection : std::as_const(connections_)) {
        if (connection->Socket)
            connection->Socket->abort();
        delete connection;
    }
}

bool TAuthServer::Listen() {
    // Loopback only: nothing a test does goes beyond this machine.
    if (!options_.Address.isLoopback())
        return false;
    if (options_.Tls) {
        // Kept as a QSslServer until it is configured, because setSslConfiguration() is not part
        // of the QTcpServer that server_ points to.
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(options_.Tls->Certificate());
        configuration.setPrivateKey(options_.Tls->Key());
        // The server asks the client for no certificate; checking the server's own is up to the
        // client.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(configuration);
        server_ = std::move(server);
    } else {
        server_ = std::make_unique<QTcpServer>();
    }
    // A TLS server queues a connection once its handshake is done, which
    // newConnection does not tell.
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] { accept(); });
    // Port 0 lets the system pick a free port, so servers running side by side do not collide.
    // Port() tells which one it was.
    return server_->listen(options_.Address, 0);
}

// 0 until Listen() has succeeded, so the URLs and the provider section built from it are of use
// only after that.
quint16 TAuthServer::Port() const {
    return server_ ? server_->serverPort() : 0;
}

QUrl TAuthServer::AuthorizeUrl() const {
    QUrl url;
    url.setScheme(options_.Tls ? QStringLiteral("https") : QStringLiteral("http"));
    // The host is the numeric address, so under TLS a client that checks the host name needs this
    // address among the certificate's IP names.
    url.setHost(options_.Address.toString());
    url.setPort(Port());
    url.setPath(QStringLiteral("/authorize"));
    return url;
}

QUrl TAuthServer::TokenUrl() const {
    // Derived from the other URL so that scheme, address and port agree.
    QUrl url = AuthorizeUrl();
    url.setPath(QStringLiteral("/token"));
    return url;
}

// Call it after Listen(), as both URLs carry the port. Values are written as they are, without
// quoting: the name "test" with servers "a" and "b" begins "[test]\nServers=a b\n". An empty
// client secret still gets its line, with nothing after the "=".
QByteArray TAuthServer::ProviderSection(const QString& name, const QStringList& servers,
                                        const QString& mechanism) const {
    QByteArray section = "[" + name.toUtf8() + "]\n";
    section += "Servers=" + servers.join(QLatin1Char(' ')).toUtf8() + "\n";
    section += "AuthorizeUrl=" + AuthorizeUrl().toEncoded() + "\n";
    section += "TokenUrl=" + TokenUrl().toEncoded() + "\n";
    section += "Scope=" + options_.Scope.toUtf8() + "\n";
    section += "Mechanism=" + mechanism.toUtf8() + "\n";
    section += "ClientId=" + options_.ClientId.toUtf8() + "\n";
    section += "ClientSecret=" + options_.ClientSecret.toUtf8() + "\n";
    return section;
}

// Empties only the map of live tokens, so the next refresh gets invalid_grant. RefreshTokens()
// still lists the revoked ones, and access tokens already issued are not touched.
void TAuthServer::RevokeRefreshTokens() {
    refreshAccounts_.clear();
}

// The path is compared whole and without its query, as received() stores it: "/authorize", not
// "/authorize?state=...".
QList<TAuthRequest> TAuthServer::Requests(const QString& path) const {
    QList<TAuthRequest> list;
    for (const TAuthRequest& request : requests_)
        if (request.Path == path)
            list << request;
    return list;
}

// Counts requests as they arrived, whatever became of them: refused, delayed and held ones are
// included, because received() records a request before it is answered.
int TAuthServer::TokenRequests(const QString& grantType) const {
    int count = 0;
    for (const TAuthRequest& request : requests_)
        if (request.Path == QLatin1String("/token") &&
            request.Parameters.value(QStringLiteral("grant_type")) == grantType)
            ++count;
    return count;
}

// Sorted by the text of the code, as a QMap keeps its keys, not by time of issue. Codes already
// redeemed stay in the list.
QStringList TAuthServer::Codes() const {
    return codes_.keys();
}

// A socket that has been deleted, or is closing after its answer, does not count.
int TAuthServer::OpenConnections() const {
    int count = 0;
    for (const TConnection* connection : connections_)
        if (connection->Socket && connection->Socket->state() == QAbstractSocket::ConnectedState)
            ++count;
    return count;
}

void TAuthServer::accept() {
    // Takes all that is queued, since several connections may be waiting by the time the signal is
    // handled.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        auto* connection = new TConnection{socket, {}, false};
        // A pending socket starts as a child of the listening server; here it moves to this
        // object, so its life no longer depends on server_.
        socket->setParent(this);
        connections_ << connection;
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { received(connection); });
        // Deletion waits for the event loop because the signal comes from the socket itself.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that came before readyRead was connected might raise no further signal, so they
        // are read now. When there are none, received() simply waits for more.
        received(connection);
    }
}

// Each line in extraHeaders must bring its own "\r\n", because the blank line that ends the head
// follows it directly. The connection counts as answered even when the client has already gone.
void TAuthServer::respond(TConnection* connection, const QByteArray& status, const QByteArray& type,
                          const QByteArray& body, const QByteArray& extraHeaders) {
    connection->Answered = true;
    if (!connection->Socket)
        return;
    QByteArray response = "HTTP/1.1 " + status + "\r\n";
    if (!type.isEmpty())
        response += "Content-Type: " + type + "\r\n";
    // The size is in bytes, which is right because the body is already encoded: an "é" in UTF-8
    // counts as 2.
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += "Cache-Control: no-store\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
    connection->Socket->write(response);
    // Closes only after the written bytes have been sent, unlike abort(), which would drop them.
    connection->Socket->disconnectFromHost();
}

// Runs for each piece that arrives. While the head or the body is incomplete it returns and leaves
// the buffer for the next call; once both are there, the request is recorded and passed to
// answer().
void TAuthServer::received(TConnection* connection) {
    if (connection->Answered || !connection->Socket)
        return;
    connection->Buffer += connection->Socket->readAll();
    const qsizetype headEnd = connection->Buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        // Tested only while the end of the head is missing, so a client that sends no blank line
        // cannot grow the buffer without end.
        if (connection->Buffer.size() > MaxHead)
            respond(connection, "431 Request Header Fields Too Large", "text/plain", "too large");
        return;
    }
    // Splitting at "\n" leaves a "\r" at the end of the lines; the trimmed() calls below remove
    // it.
    const QList<QByteArray> lines = connection->Buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    qsizetype length = 0;
    // Header names are compared in lower case, as HTTP does not distinguish case. Without the
    // header, or with a value that is no number, the length is 0; of several, the last counts.
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            length = line.mid(colon + 1).trimmed().toLongLong();
    }
    if (length > MaxBody) {
        respond(connection, "413 Content Too Large", "text/plain", "too large");
        return;
    }
    // The 4 is the blank line "\r\n\r\n" itself. With headEnd at 100 and a body of 20 bytes, the
    // request is complete at 124.
    if (connection->Buffer.size() < headEnd + 4 + length)
        return;
    // value() gives an empty array for a part that is missing, so a malformed request line matches
    // no route and ends in the 404.
    const QByteArray method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    const qsizetype question = target.indexOf('?');
    const QString path = QString::fromLatin1(question < 0 ? target : target.left(question));
    // The "::" is needed because the variable being declared already hides the function of the
    // same name. A POST is read from its body alone; a query in its target is ignored.
    const QMap<QString, QString> parameters =
        method == "POST" ? ::parameters(connection->Buffer.mid(headEnd + 4, length))
                         : ::parameters(question < 0 ? QByteArray() : target.mid(question + 1));
    // Recorded before it is answered, so that requests which are refused, held or sent to an
    // unknown path show up in Requests() too.
    requests_ << TAuthRequest{method, path, parameters};
    answer(connection, method, path, parameters);
}

// Sign-in passes through three requests: /authorize stores a TPending under a random id, /consent
// trades it for a TCode, and /token redeems that code. A path with the wrong method falls through
// to the 404 at the end.
void TAuthServer::answer(TConnection* connection, const QByteArray& method, const QString& path,
                         const QMap<QString, QString>& p) {
    if (path == QLatin1String("/authorize") && method == "GET") {
        // All problems are collected before refusing, so one bad request reports everything wrong
        // with it in Failures() and on the page.
        QStringList problems;
        if (p.value(QStringLiteral("response_type")) != QLatin1String("code"))
            problems << QStringLiteral("response_type is not code");
        if (p.value(QStringLiteral("client_id")) != options_.ClientId)
            problems << QStringLiteral("another client id");
        const QUrl redirect(p.value(QStringLiteral("redirect_uri")));
        if (redirect.scheme() != QLatin1String("http") || redirect.host() != QLatin1String("127.0.0.1") ||
            redirect.port() <= 0)
            problems << QStringLiteral("the redirect is not to a port of 127.0.0.1: ") + redirect.toString();
        if (p.value(QStringLiteral("scope")) != options_.Scope)
            problems << QStringLiteral("another scope: ") + p.value(QStringLiteral("scope"));
        if (p.value(QStringLiteral("code_challenge_method")) != QLatin1String("S256"))
            problems << QStringLiteral("the PKCE method is not S256");
        // A SHA-256 digest has 256 bits; at 6 bits a character that takes 43 characters without
        // padding.
        if (p.value(QStringLiteral("code_challenge")).size() != 43)
            problems << QStringLiteral("no SHA-256 code challenge");
        // Counts base64 characters of 6 bits: 22 of them hold 132 bits, 21 only 126. The length is
        // all that is checked, not how random the state is.
        if (p.value(QStringLiteral("state")).size() < 22)
            problems << QStringLiteral("a state of fewer than 128 bits");
        if (!problems.isEmpty()) {
            for (const QString& problem : problems)
                fail(QStringLiteral("authorize: ") + problem);
            respond(connection, "400 Bad Request", "text/html",
                    page(QStringLiteral("Bad request"), problems.join(QStringLiteral("; ")).toHtmlEscaped()));
            return;
        }
        const QString id = randomText(12);
        // An account set by the test wins over the login_hint of the client.
        const QString account = Account.isEmpty() ? p.value(QStringLiteral("login_hint")) : Account;
        // Redirect and challenge are kept because the token endpoint has to compare them later.
        // The redirect is stored as QUrl writes it, and tokenAnswer() compares that text exactly.
        pending_.insert(id, {redirect.toString(), p.value(QStringLiteral("state")),
                             p.value(QStringLiteral("code_challenge")), account});
        const QString consent = QStringLiteral("/consent?request=") + id;
        // Both values go into one arg() call, so a "%2" inside the account is not taken for a
        // placeholder. The "&amp;" is HTML for "&": the link followed is
        // "/consent?request=ID&answer=allow".
        respond(connection, "200 OK", "text/html; charset=utf-8",
                page(QStringLiteral("Sign in"), QStringLiteral("<p>Allow the test client to read %1's mail?</p>"
                                                               "<a id=\"allow\" href=\"%2&amp;answer=allow\">Allow</a> "
                                                               "<a id=\"deny\" href=\"%2&amp;answer=deny\">Deny</a>")
                                                    .arg(account.toHtmlEscaped(), consent)));
        return;
    }
    if (path == QLatin1String("/consent") && method == "GET") {
        const QString id = p.value(QStringLiteral("request"));
        if (!pending_.contains(id)) {
            respond(connection, "404 Not Found", "text/plain", "no such request");
            return;
        }
        // take() removes the entry, so a consent page can be answered once; following a link of it
        // again gives the 404 above.
        const TPending pending = pending_.take(id);
        const QString state = WrongState ? pending.State + QStringLiteral("x") : pending.State;
        QByteArray location = pending.RedirectUri.toUtf8() + "?";
        // Any answer other than "allow", a missing one included, is a denial.
        if (p.value(QStringLiteral("answer")) == QLatin1String("allow")) {
            // A code with the characters a double encoding or a decoding of
            // "+" as a blank would spoil, as Google's hold "/".
            const QString code = QStringLiteral("4/0") + randomText(24) + QStringLiteral("+a/b%c=");
            codes_.insert(code, {pending.RedirectUri, pending.Challenge, pending.Account, false});
            // Percent-encoding carries the special characters through the redirect: "4/0" goes out
            // as "4%2F0", and the ending "+a/b%c=" as "%2Ba%2Fb%25c%3D".
            location +=
                "code=" + formValue(code) + "&state=" + formValue(state) + "&scope=" + formValue(options_.Scope);
        } else {
            // Blanks written as "+", as an HTML form writes them.
            location +=
                "error=access_denied&error_description=" +
                formValue(QStringLiteral("The user said no & closed the door (100% sure)")).replace("%20", "+") +
                "&state=" + formValue(state);
        }
        respond(connection, "302 Found", "text/plain", "redirecting", "Location: " + location + "\r\n");
        return;
    }
    if (path == QLatin1String("/token") && method == "POST") {
        token(connection, p);
        return;
    }
    respond(connection, "404 Not Found", "text/plain", "not found");
}

void TAuthServer::token(TConnection* connection, const QMap<QString, QString>& form) {
    switch (TokenFault) {
    case TTokenFault::Hold:
        // Returns without an answer, so the connection stays open until the client closes it or
        // the server is destroyed.
        return;
    case TTokenFault::Slow: {
        QPointer<QTcpSocket> socket = connection->Socket;
        // The form is captured by value because the caller's map is gone when the timer fires. The
        // captured socket shows whether the client is still there, and with this object as context
        // the timer does not fire after the server's destruction. The delayed answer goes straight
        // to tokenAnswer(), so a TokenFault changed meanwhile does not affect it.
        QTimer::singleShot(TokenDelayMs, this, [this, connection, form, socket] {
            if (socket && connections_.contains(connection))
                tokenAnswer(connection, form);
        });
        return;
    }
    case TTokenFault::Status500:
        respond(connection, "500 Internal Server Error", "text/html", page(QStringLiteral("Error"), "It broke."));
        return;
    case TTokenFault::NotJson:
        respond(connection, "200 OK", "text/html", page(QStringLiteral("Welcome"), "Not a token."));
        return;
    case TTokenFault::None:
        break;
    }
    tokenAnswer(connection, form);
}

// The client is checked first, then its secret, then the grant. Each refusal returns at once, so a
// request gets exactly one answer.
void TAuthServer::tokenAnswer(TConnection* connection, const QMap<QString, QString>& form) {
    auto refuse = [this, connection, &form](const QString& error, QString description) {
        // The description is taken by value to be extended here. A field the request lacks appears
        // with nothing after its "=".
        if (EchoSecrets)
            for (const char* name : {"code", "code_verifier", "refresh_token", "client_secret"})
                description += QStringLiteral(" %1=%2").arg(QLatin1String(name), form.value(QLatin1String(name)));
        respond(connection, "400 Bad Request", "application/json",
                json({{QStringLiteral("error"), error}, {QStringLiteral("error_description"), description}}));
    };
    if (form.value(QStringLiteral("client_id")) != options_.ClientId) {
        refuse(QStringLiteral("invalid_client"), QStringLiteral("Unknown client"));
        return;
    }
    // Recorded as a failure, but the request goes on. contains() also catches a client_secret that
    // is sent empty.
    if (options_.ClientSecret.isEmpty() && form.contains(QStringLiteral("client_secret")))
        fail(QStringLiteral("token: a client_secret from a public client"));
    if (!options_.ClientSecret.isEmpty() && form.value(QStringLiteral("client_secret")) != options_.ClientSecret) {
        refuse(QStringLiteral("invalid_client"), QStringLiteral("The client secret is wrong"));
        return;
    }
    const QString grant = form.value(QStringLiteral("grant_type"));
    if (grant == QLatin1String("authorization_code")) {
        const QString code = form.value(QStringLiteral("code"));
        auto found = codes_.find(code);
        if (found == codes_.end() || found->Used) {
            refuse(QStringLiteral("invalid_grant"), QStringLiteral("The code is unknown or used"));
            return;
        }
        // Marked before the remaining checks, so an attempt with a wrong redirect or verifier uses
        // up the code too, and a second try with the right values is refused.
        found->Used = true;
        if (form.value(QStringLiteral("redirect_uri")) != found->RedirectUri) {
            refuse(QStringLiteral("invalid_grant"), QStringLiteral("The redirect_uri differs"));
            return;
        }
        const QByteArray verifier = form.value(QStringLiteral("code_verifier")).toLatin1();
        // The S256 rule of PKCE: the challenge seen at /authorize must equal the unpadded
        // base64url of the verifier's SHA-256. The digest is encoded, not its hexadecimal text.
        if (RefuseVerifier ||
            base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)) != found->Challenge.toLatin1()) {
            refuse(QStringLiteral("invalid_grant"), QStringLiteral("The code verifier does not match the challenge"));
            return;
        }
        respond(connection, "200 OK", "application/json;charset=UTF-8", issue(found->Account, true));
        return;
    }
    if (grant == QLatin1String("refresh_token")) {
        if (form.contains(QStringLiteral("redirect_uri")))
            fail(QStringLiteral("token: a redirect_uri in a refresh"));
        const QString refresh = form.value(QStringLiteral("refresh_token"));
        if (!refreshAccounts_.contains(refresh)) {
            refuse(QStringLiteral("invalid_grant"), QStringLiteral("The refresh token has expired or been revoked"));
            return;
        }
        // Read before the removal below, which would lose the account. With rotation, using the
        // same token again gets invalid_grant; without it the token stays live and the answer
        // carries no new one.
        const QString account = refreshAccounts_.value(refresh);
        if (options_.RotateRefreshTokens)
            refreshAccounts_.remove(refresh);
        respond(connection, "200 OK", "application/json", issue(account, options_.RotateRefreshTokens));
        return;
    }
    // The description is the grant type as sent, empty when there was none.
    refuse(QStringLiteral("unsupported_grant_type"), grant);
}

QByteArray TAuthServer::issue(const QString& account, bool withRefresh) {
    const QString access = QString::fromLatin1(TestJwt(options_.TokenKey, account, options_.TokenLifetime));
    accessTokens_ << access;
    // expires_in may differ from the exp inside the token: with a TokenLifetime of 3600 and a
    // ReportedLifetime of 10, the client is told 10 seconds while the token is valid for an hour.
    QJsonObject answer{{QStringLiteral("access_token"), access},
                       {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                       {QStringLiteral("expires_in"), options_.ReportedLifetime.value_or(options_.TokenLifetime)},
                       {QStringLiteral("scope"), options_.Scope}};
    if (withRefresh) {
        const QString refresh = QStringLiteral("1//") + randomText(32);
        // Kept in two places: refreshTokens_ is the history, in order of issue, and
        // refreshAccounts_ holds those that still work. Rotation and revocation touch only the
        // second.
        refreshTokens_ << refresh;
        refreshAccounts_.insert(refresh, account);
        answer.insert(QStringLiteral("refresh_token"), refresh);
    }
    return json(answer);
}

TTestBrowser::TTestBrowser(QString answer, QSslCertificate authority) : answer_(std::move(answer)) {
    // The file is written only when there is an authority; Environment() later goes by its
    // existence to decide whether to name it.
    if (!authority.isNull()) {
        QFile file(dir_.filePath(QStringLiteral("authority.pem")));
        if (file.open(QIODevice::WriteOnly))
            file.write(authority.toPem());
    }
}

// The process is ended here, before the members are destroyed, so the browser no longer runs when
// the temporary directory with its log is removed.
TTestBrowser::~TTestBrowser() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

QString TTestBrowser::Script() {
    // The macro must be a string literal, as it is joined to the path at compile time. The script
    // is found in the source tree whatever the working directory.
    return QStringLiteral(TARVIL_SOURCE_DIR "/tests/harness/test_browser.py");
}

QProcessEnvironment TTestBrowser::Environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BROWSER"), Script());
    environment.insert(QStringLiteral("TARVIL_TEST_BROWSER_ANSWER"), answer_);
    environment.insert(QStringLiteral("TARVIL_TEST_BROWSER_LOG"), dir_.filePath(QStringLiteral("browser.log")));
    const QString authority = dir_.filePath(QStringLiteral("authority.pem"));
    if (QFile::exists(authority))
        environment.insert(QStringLiteral("TARVIL_TEST_BROWSER_CA"), authority);
    return environment;
}

bool TTestBrowser::Open(const QUrl& url) {
    // The system's Python, whatever python3 comes first on PATH.
    if (process_ && process_->state() != QProcess::NotRunning)
        return false;
    // Reached only when no browser is running; the finished process of an earlier call is
    // replaced.
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(Environment());
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    process_->start(QStringLiteral("/usr/bin/python3"), {Script(), url.toString(QUrl::FullyEncoded)});
    // Counts attempts, so a process that then fails to start is included.
    ++opened_;
    // Waits for the start, not the end; that is what WaitForEnd() is for.
    return process_->waitForStarted(5000);
}

bool TTestBrowser::WaitForEnd(int ms) {
    if (!process_)
        return true;
    const QDeadlineTimer deadline(ms);
    // Runs a nested event loop in slices of 20 ms instead of blocking in waitForFinished(): the
    // authorization server answers on this thread, and a browser waiting for it could not finish
    // otherwise.
    while (process_->state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return process_->state() == QProcess::NotRunning;
}

// Empty both when nothing has been logged and when the file does not exist yet.
QString TTestBrowser::Log() const {
    QFile file(dir_.filePath(QStringLiteral("browser.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
