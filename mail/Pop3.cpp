// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail/Pop3.h"

#include "platform/SysUtils.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSslSocket>
#include <algorithm>
#include <vector>

namespace {
// The bytes looked at in one go while a reply arrives.
constexpr int ReadChunk = 16 * 1024;

const char* const LineBreakMessage = "The user name or password contains a line break or a NUL character";

bool holdsLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(u'\0'));
}
} // namespace

TPOP3::TPOP3(QObject* owner, QList<QSslCertificate> extraAuthorities) : TMailBase(owner, std::move(extraAuthorities)) {
    ServiceName = QStringLiteral("pop3");
    DefaultPort = 110;
    TlsServiceName = QStringLiteral("pop3s");
    TlsDefaultPort = 995;
    Security = csTls;
}

TPOP3::~TPOP3() = default;

void TPOP3::SetAccount(const TAccount& account) {
    Server = account.Server;
    UserName = account.UserName;
    Password = account.Password;
    Security = account.Security;
    // The token itself is the caller's to get, for each login.
    LoginMethod = account.SignIn == siOAuth2 ? lmToken : lmPassword;
    AccessToken.clear();
    // Passed as the settings hold it: a value that is no fingerprint is
    // refused by the check, not taken for no pin.
    PinnedCertificate = account.TrustedCertificate;
    // What the last handshake found belongs to the account it was made for.
    CertificateVerified = false;
    CertificateFailure.reset();
}

void TPOP3::Reset() {
    TMailBase::Reset();
    CheckReplies = true;
    LoginRefused = false;
    TokenRefused = false;
    tokenResponse_.clear();
}

void TPOP3::Cancel() {
    TMailBase::Cancel();
    Status = psCanceled;
    NotifyStatus(this);
}

void TPOP3::Open() {
    Reset();
    RefuseTokenInClear();
    Status = psConnecting;
    NotifyStatus(this);
    TMailBase::Open();
}

void TPOP3::NotifyStatus(QObject* Sender) {
    if (OnStatusChange)
        OnStatusChange(Sender);
}

QString TPOP3::MaskPassword(const QString& text) const {
    return Pop3Text::MaskPassword(text, Password, false, UserName);
}

void TPOP3::SendLine(const QString& L) {
    sendWhole(L);
    // The command word is the program's own: only what follows it can hold
    // the password (and for PASS, is it).
    const qsizetype blank = L.indexOf(QLatin1Char(' '));
    if (L.startsWith(QLatin1String("PASS ")))
        AddToTranscript(QStringLiteral("PASS ****"));
    else
        AddToTranscript(blank < 0 ? L
                                  : Pop3Text::MaskPart(L, blank + 1, L.size() - blank - 1, Password, false, UserName));
}

void TPOP3::sendSecretLine(const QString& L) {
    sendWhole(L);
    AddToTranscript(QStringLiteral("****"));
}

void TPOP3::sendWhole(const QString& L) {
    // A line break inside a line would smuggle further commands to the server.
    if (holdsLineBreak(L))
        throw EMailError(QString::fromLatin1(LineBreakMessage));
    const QByteArray text = L.toUtf8() + "\r\n";

    // The whole line goes out: a send that takes only part of it is continued
    // with the rest.
    StartTimeOut();
    qsizetype sent = 0;
    int error = 0;
    while (sent < text.size()) {
        const int result = Winsock::send(Socket, text.constData() + sent, static_cast<int>(text.size() - sent), 0);
        if (result == Winsock::SocketError || result == 0) {
            error = result == 0 ? Winsock::WSAECONNABORTED : Winsock::WSAGetLastError();
            break;
        }
        sent += result;
    }
    StopTimeOut();
    if (sent < text.size()) {
        if (TimedOut)
            throw ESocketError(QStringLiteral("Timed Out"));
        throw ESocketError(WinsockErrorText(error));
    }
    if (Canceled) {
        Disconnect();
        throw EMailError(QStringLiteral("Operation has been canceled"));
    }
}

void TPOP3::ReadReply(QString& R) {
    readReply(R, false);
}

void TPOP3::failedReceive(int error) {
    StopTimeOut();
    // A receive that the watchdog or Cancel interrupted says so.
    if (TimedOut)
        throw ESocketError(QStringLiteral("Timed Out"));
    if (Canceled) {
        Disconnect();
        throw EMailError(QStringLiteral("Operation has been canceled"));
    }
    throw ESocketError(WinsockErrorText(error));
}

void TPOP3::endedReceive() {
    StopTimeOut();
    if (TimedOut)
        throw ESocketError(QStringLiteral("Timed Out"));
    if (Canceled) {
        Disconnect();
        throw EMailError(QStringLiteral("Operation has been canceled"));
    }
}

void TPOP3::closedInReply(bool beforeAnyByte) {
    StopTimeOut();
    Disconnect();
    throw EMailError(beforeAnyByte ? QStringLiteral("The server closed the connection without a reply")
                                   : QStringLiteral("The server closed the connection in the middle of a reply"));
}

void TPOP3::readReply(QString& R, bool refusalIsAnswer) {
    R.clear();
    replyRefused_ = false;
    Pop3Text::TReplyLine line;
    StartTimeOut();
    do {
        // Once for every chunk: the window repaints, clicks and the watchdog's
        // tick arrive while a long line comes in.
        QCoreApplication::processEvents();
        // The watchdog's last tick or Cancel may have run just now: a receive
        // started after them would wait with no time limit.
        if (Canceled || TimedOut)
            break;
        // A look at what has arrived, then exactly the bytes up to the line's
        // LF are taken: nothing beyond the end of the line leaves the socket.
        // 0: the server closed the connection.
        char chunk[ReadChunk];
        int result = Winsock::recv(Socket, chunk, sizeof chunk, Winsock::MsgPeek);
        if (result > 0)
            result = Winsock::recv(Socket, chunk, static_cast<int>(line.Take(chunk, result)), 0);
        else if (result == 0)
            line.Close();
        if (result == Winsock::SocketError)
            failedReceive(Winsock::WSAGetLastError());
    } while (!line.Complete());
    endedReceive();
    // R is what the server said, for the tests of the reply and the STAT
    // numbers; what is shown or kept of it is the masked text.
    R = line.Text();
    replyCut_ = line.TextCut();

    // A line the close cut off is no reply, whatever it begins with: "+OK 3"
    // of "+OK 3 64" would pass for a count.
    if (line.Closed())
        closedInReply(line.ClosedEmpty());
    const bool answer = R.startsWith(QLatin1Char('+')) || (refusalIsAnswer && R.startsWith(QLatin1Char('-')));
    if (CheckReplies && !answer) {
        // A reply of characters that show nothing is as empty as none.
        QString message = R.isEmpty() ? QString() : Pop3Text::ShownText(maskedText(line));
        if (message.isEmpty())
            message = QStringLiteral("The server sent an empty reply");
        replyRefused_ = R.startsWith(QLatin1Char('-'));
        Disconnect();
        throw EMailError(message);
    }
    QCoreApplication::processEvents();
    AddToTranscript(maskedText(line));
}

int TPOP3::ListingTimeOuts(int count) {
    return 2 + std::max(0, count) / 10000;
}

void TPOP3::readListing(qsizetype maxLines, const std::function<void(const QByteArray&, bool)>& take) {
    Pop3Text::TReplyLine line;
    qsizetype lines = 0;
    bool ended = false;
    // The watchdog ticks once a second from here: the listing as a whole ends
    // at its last tick, whatever comes. Counted in the watchdog's own ticks
    // (those since TimeLeft was last set), which a clock would only guess.
    int ticksLeft = std::max<int>(0, TimeOut) * ListingTimeOuts(static_cast<int>(maxLines));
    int setTo = TimeOut;
    StartTimeOut();
    while (!ended) {
        QCoreApplication::processEvents();
        if (Canceled || TimedOut)
            break;
        // As for one line, but many lines to a chunk: what has arrived is
        // looked at, the lines in it are taken up to the one that ends the
        // listing, and exactly those bytes leave the socket.
        char chunk[ReadChunk];
        int result = Winsock::recv(Socket, chunk, sizeof chunk, Winsock::MsgPeek);
        if (result == 0)
            closedInReply(false);
        if (result > 0) {
            qsizetype used = 0;
            bool lineCame = false;
            while (used < result && !ended) {
                used += line.Take(chunk + used, result - used);
                if (!line.Complete())
                    break;
                lineCame = true;
                QByteArray bytes = line.Bytes();
                if (bytes == ".") {
                    ended = true;
                } else {
                    // A listing longer than the mailbox is no listing of it,
                    // and would never have to end.
                    if (++lines > maxLines) {
                        StopTimeOut();
                        Disconnect();
                        throw EMailError(
                            QStringLiteral("The server listed more messages than its mailbox holds"));
                    }
                    // A line that begins with "." has one put in front of it.
                    if (bytes.startsWith('.'))
                        bytes.remove(0, 1);
                    take(bytes, line.Cut());
                }
                line.Clear();
            }
            result = Winsock::recv(Socket, chunk, static_cast<int>(used), 0);
            // The time limit counts from the last complete line: a long
            // listing that keeps coming is no server that stopped answering,
            // but bytes that never end a line tell nothing. Never beyond the
            // listing's own last tick.
            if (result > 0 && lineCame && TimeOut > 0) {
                ticksLeft -= setTo - TimeLeft;
                setTo = std::clamp<int>(ticksLeft, 1, TimeOut);
                TimeLeft = setTo;
            }
        }
        if (result == Winsock::SocketError)
            failedReceive(Winsock::WSAGetLastError());
    }
    endedReceive();
}

QString TPOP3::maskedText(const Pop3Text::TReplyLine& line) const {
    return maskSecrets(line.MaskedText(Password, UserName));
}

QString TPOP3::maskSecrets(const QString& text) const {
    if (LoginMethod != lmToken)
        return text;
    return Pop3Text::MaskToken(Pop3Text::MaskToken(text, AccessToken), tokenResponse_);
}

void TPOP3::RefuseTokenInClear() const {
    if (LoginMethod == lmToken && Security == csNone)
        throw EMailError(QStringLiteral("Sign-in by token needs an encrypted connection: choose SSL/TLS or STARTTLS "
                                        "under Security"));
}

void TPOP3::Login() {
    RefuseTokenInClear();
    // Refused before anything is sent: such a field could carry extra commands.
    if (holdsLineBreak(UserName) || holdsLineBreak(Password))
        throw EMailError(QString::fromLatin1(LineBreakMessage));
    // The byte 1 separates the parts of a token's initial response.
    if (LoginMethod == lmToken && UserName.contains(QChar(1)))
        throw EMailError(QStringLiteral("The user name contains a control character"));
    Reset();
    ConnectSocket();
    Status = psLoggingIn;
    NotifyStatus(this);

    QString R;
    ReadReply(R);
    if (Security == csStartTls)
        UpgradeToTls();
    if (LoginMethod == lmToken) {
        tokenLogin();
        return;
    }
    auto loginReply = [this, &R] {
        try {
            ReadReply(R);
        } catch (const EMailError&) {
            if (replyRefused_)
                LoginRefused = true;
            throw;
        }
    };
    SendLine(QStringLiteral("USER ") + UserName);
    loginReply();
    SendLine(QStringLiteral("PASS ") + Password);
    loginReply();
}

QStringList TPOP3::saslMechanisms() {
    // Asked only now, over TLS: what a server lists before it is worth nothing.
    SendLine(QStringLiteral("CAPA"));
    QString R;
    readReply(R, true);
    if (R.startsWith(QLatin1Char('-')))
        return {};
    // One capability a line, up to the line "."; they begin with anything.
    constexpr int MaxCapabilities = 100;
    QStringList mechanisms;
    const bool checkReplies = CheckReplies;
    CheckReplies = false;
    try {
        for (int lines = 0;; ++lines) {
            if (lines > MaxCapabilities) {
                Disconnect();
                throw EMailError(QStringLiteral("The server's list of capabilities does not end"));
            }
            ReadReply(R);
            if (R == QLatin1String("."))
                break;
            const QStringList words = R.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (!words.isEmpty() && words.first().compare(QLatin1String("SASL"), Qt::CaseInsensitive) == 0)
                for (const QString& word : words.mid(1))
                    mechanisms << word.toUpper();
        }
    } catch (...) {
        CheckReplies = checkReplies;
        throw;
    }
    CheckReplies = checkReplies;
    return mechanisms;
}

void TPOP3::tokenLogin() {
    if (AccessToken.isEmpty() || holdsLineBreak(AccessToken)) {
        Disconnect();
        throw EMailError(QStringLiteral("There is no token to sign in with"));
    }
    // A server's mechanisms are asked for once a run: a check with a token
    // then takes the round trips of one with a password, AUTH and the
    // response for USER and PASS. A refused AUTH makes the next check ask
    // again.
    const QString server = QStringLiteral("%1 %2 %3").arg(ServerHost().toLower()).arg(Port).arg(int(Security));
    const bool remembered = knownMechanisms_.contains(server);
    const QStringList offered = remembered ? knownMechanisms_.value(server) : saslMechanisms();
    TTokenMechanism mechanism = Mechanism;
    if (!offered.contains(TokenMechanismName(mechanism))) {
        // The other token mechanism does as well.
        const TTokenMechanism other = mechanism == tmXOAuth2 ? tmOAuthBearer : tmXOAuth2;
        if (!offered.contains(TokenMechanismName(other))) {
            Disconnect();
            throw EMailError(
                QStringLiteral("The server does not offer sign-in by token (%1)").arg(TokenMechanismName(Mechanism)));
        }
        mechanism = other;
    }
    if (!remembered) {
        if (knownMechanisms_.size() >= 16)
            knownMechanisms_.clear();
        knownMechanisms_.insert(server, offered);
    }
    tokenResponse_ = QString::fromLatin1(Pop3Text::TokenResponse(mechanism, UserName, AccessToken, ServerHost(), Port));

    // The initial response on a line of its own, after the server's "+": a
    // token is longer than a command line may be, and Microsoft's servers
    // take no other form.
    SendLine(QStringLiteral("AUTH ") + TokenMechanismName(mechanism));
    QString R;
    try {
        ReadReply(R);
    } catch (const EMailError&) {
        knownMechanisms_.remove(server);
        throw;
    }
    if (R != QLatin1String("+") && !R.startsWith(QLatin1String("+ "))) {
        knownMechanisms_.remove(server);
        Disconnect();
        throw EMailError(QStringLiteral("The server did not ask for the token: ") + Pop3Text::ShownText(maskSecrets(R)));
    }
    auto tokenReply = [this, &R] {
        try {
            ReadReply(R);
        } catch (const EMailError&) {
            if (replyRefused_)
                TokenRefused = true;
            throw;
        }
    };
    sendSecretLine(tokenResponse_);
    tokenReply();
    if (R == QLatin1String("+") || R.startsWith(QLatin1String("+ "))) {
        // A challenge: the token was refused, the reason in base64 JSON. The
        // exchange ends with an empty response (XOAUTH2) or the byte 1
        // (OAUTHBEARER), and the server's refusal comes.
        SendLine(mechanism == tmXOAuth2 ? QString() : QStringLiteral("AQ=="));
        tokenReply();
    }
    if (!R.startsWith(QLatin1String("+OK"))) {
        TokenRefused = true;
        Disconnect();
        throw EMailError(QStringLiteral("The server did not take the token: ") + Pop3Text::ShownText(maskSecrets(R)));
    }
}

void TPOP3::UpgradeToTls() {
    SendLine(QStringLiteral("STLS"));
    QString R;
    try {
        ReadReply(R);
    } catch (const EMailError&) {
        // Refused ("-ERR ..."): never a fall-back to a login in clear.
        if (replyRefused_)
            throw EMailError(QStringLiteral("The server does not offer STLS (encrypted login); choose None under "
                                            "Security to log in unencrypted"));
        throw;
    }
    // Nothing may follow the "+OK" before the handshake: such bytes could only
    // have been put there by someone between us and the server, to be taken
    // later for the server's answers.
    const QSslSocket* socket = Winsock::WSASocketObject(Socket);
    if (socket && socket->bytesAvailable() > 0) {
        Disconnect();
        throw EMailError(QStringLiteral("The server sent more than its answer to STLS; someone may be tampering "
                                        "with the connection"));
    }
    StartTls();
}

void TPOP3::Stat() {
    SendLine(QStringLiteral("STAT"));
    QString R;
    ReadReply(R);
    // The count is kept even when the size then fails. The error names the
    // text as the masked reply shows it.
    try {
        MessageCount = Pop3Text::StatCount(R);
    } catch (const EConvertError&) {
        throw EConvertError(Pop3Text::StatError(R, false, Password, replyCut_, UserName));
    }
    try {
        MailboxSize = Pop3Text::StatSize(R);
    } catch (const EConvertError&) {
        throw EConvertError(Pop3Text::StatError(R, true, Password, replyCut_, UserName));
    }
}

void TPOP3::Uidl() {
    UniqueIds.reset();
    // What the server says of its mailbox bounds what the listing may cost:
    // a count beyond the limit decides alone.
    if (MessageCount > MaxListedMessages)
        return;
    SendLine(QStringLiteral("UIDL"));
    QString R;
    readReply(R, true);
    // "-ERR": the server keeps no unique ids; the count has to do.
    if (R.startsWith(QLatin1Char('-')))
        return;
    static const std::size_t key = QRandomGenerator::system()->generate64();
    std::vector<quint64> digests;
    digests.reserve(static_cast<std::size_t>(std::clamp(MessageCount, 0, MaxListedMessages)));
    bool usable = true;
    readListing(std::max(0, MessageCount), [&](const QByteArray& bytes, bool cut) {
        // "number id": the id 1 to 70 characters from "!" to "~".
        const qsizetype blank = bytes.indexOf(' ');
        const QByteArrayView number(bytes.constData(), std::max<qsizetype>(0, blank));
        const QByteArrayView id =
            blank < 0 ? QByteArrayView() : QByteArrayView(bytes.constData() + blank + 1, bytes.size() - blank - 1);
        const bool digits = !number.isEmpty() && std::all_of(number.begin(), number.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        const bool printable = !id.isEmpty() && id.size() <= 70 && std::all_of(id.begin(), id.end(), [](char c) {
            return c >= '!' && c <= '~';
        });
        if (cut || !digits || !printable) {
            usable = false;
            return;
        }
        if (usable)
            digests.push_back(qHash(id, key));
    });
    if (usable)
        UniqueIds = std::move(digests);
}

void TPOP3::Logout() {
    Status = psLoggingOut;
    NotifyStatus(this);
    SendLine(QStringLiteral("QUIT"));
    QString R;
    ReadReply(R);
    Status = psIdle;
    NotifyStatus(this);
}
