#include "mail/Pop3.h"

#include "platform/SysUtils.h"

#include <QCoreApplication>
#include <QSslSocket>
#include <QStringDecoder>
#include <algorithm>

namespace {
// The bytes looked at in one go while a reply arrives.
constexpr int ReadChunk = 16 * 1024;

const char* const LineBreakMessage = "The user name or password contains a line break or a NUL character";

bool holdsLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(u'\0'));
}

bool decimalDigits(const QString& text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Whether the bytes are the beginning of a UTF-8 character that lacks its
// last bytes (RFC 3629: no overlong forms, no surrogates, nothing beyond
// U+10FFFF).
bool beginsCharacter(QByteArrayView bytes) {
    const auto lead = static_cast<uchar>(bytes[0]);
    const qsizetype length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
    if (bytes.size() >= length)
        return false;
    // The second byte's range depends on the first; the others are
    // continuation bytes.
    uchar low = 0x80, high = 0xBF;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
    for (qsizetype i = 1; i < bytes.size(); ++i) {
        const auto c = static_cast<uchar>(bytes[i]);
        if (i == 1 ? c < low || c > high : (c & 0xC0) != 0x80)
            return false;
    }
    return true;
}

[[noreturn]] void notAnInteger(const QString& text) {
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

// The count and the size of a STAT reply, as texts: after "+OK ", up to the
// first blank, and from there up to the next blank.
QString statField(const QString& reply, bool size) {
    const QString rest = reply.mid(4);
    const qsizetype blank = rest.indexOf(QLatin1Char(' '));
    if (blank < 0)
        return {};
    if (!size)
        return rest.left(blank);
    QString text = rest.mid(blank + 1);
    if (const qsizetype end = text.indexOf(QLatin1Char(' ')); end >= 0)
        text.truncate(end);
    return text;
}
} // namespace

namespace Pop3Text {

QString DecodeLine(QByteArray bytes, bool cut) {
    // A character split by the cut is dropped rather than spoiling the rest;
    // bytes that could begin no character are kept, and make the line Latin-1.
    if (cut) {
        const qsizetype earliest = std::max<qsizetype>(0, bytes.size() - 3);
        for (qsizetype i = bytes.size() - 1; i >= earliest; --i)
            if ((static_cast<uchar>(bytes[i]) & 0xC0) != 0x80) {
                if (beginsCharacter(QByteArrayView(bytes).sliced(i)))
                    bytes.truncate(i);
                break;
            }
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    return Cut255(text);
}

qsizetype TReplyLine::Take(const char* data, qsizetype size) {
    qsizetype taken = 0;
    while (!complete_ && taken < size) {
        const char byte = data[taken++];
        anyByte_ = true;
        if (byte == '\n')
            complete_ = true;
        else if (byte != '\r') {
            if (bytes_.size() < MaxLineBytes)
                bytes_.append(byte);
            else
                cut_ = true;
        }
    }
    return taken;
}

void TReplyLine::Close() {
    if (!complete_)
        closed_ = true;
    complete_ = true;
}

void TReplyLine::Clear() {
    *this = TReplyLine();
}

int StatCount(const QString& reply) {
    const QString text = statField(reply, false);
    const auto count = decimalDigits(text) ? TryStrToInt(text) : std::nullopt;
    if (!count)
        notAnInteger(text);
    return *count;
}

qint64 StatSize(const QString& reply) {
    const QString text = statField(reply, true);
    bool ok = false;
    const qint64 size = text.toLongLong(&ok);
    if (!decimalDigits(text) || !ok)
        notAnInteger(text);
    return size;
}

QString MaskPassword(const QString& text, const QString& password) {
    if (password.size() < 4)
        return text;
    // A mask beside asterisks can form the password again ("a***" in
    // "aa***" gives "a****"): masked again until none is left. Every round
    // turns at least one character other than an asterisk into one, so this
    // ends; a password of asterisks alone looks the same masked or not.
    const bool asterisks = std::all_of(password.begin(), password.end(), [](QChar c) { return c == QLatin1Char('*'); });
    QString masked = text;
    do
        masked.replace(password, QStringLiteral("****"));
    while (!asterisks && masked.contains(password));
    return masked;
}

} // namespace Pop3Text

TPOP3::TPOP3(QObject* owner, QList<QSslCertificate> extraAuthorities) : TMailBase(owner, std::move(extraAuthorities)) {
    ServiceName = QStringLiteral("pop3");
    DefaultPort = 110;
    TlsServiceName = QStringLiteral("pop3s");
    TlsDefaultPort = 995;
    Security = csTls;
}

TPOP3::~TPOP3() = default;

void TPOP3::Reset() {
    TMailBase::Reset();
    CheckReplies = true;
    LoginRefused = false;
}

void TPOP3::Cancel() {
    TMailBase::Cancel();
    Status = psCanceled;
    NotifyStatus(this);
}

void TPOP3::Open() {
    Reset();
    Status = psConnecting;
    NotifyStatus(this);
    TMailBase::Open();
}

void TPOP3::NotifyStatus(QObject* Sender) {
    if (OnStatusChange)
        OnStatusChange(Sender);
}

QString TPOP3::MaskPassword(const QString& text) const {
    return Pop3Text::MaskPassword(text, Password);
}

void TPOP3::SendLine(const QString& L) {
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
    AddToTranscript(L.startsWith(QLatin1String("PASS ")) ? QStringLiteral("PASS ****") : MaskPassword(L));
}

void TPOP3::ReadReply(QString& R) {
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
        if (result == Winsock::SocketError) {
            const int error = Winsock::WSAGetLastError();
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
    } while (!line.Complete());
    StopTimeOut();
    R = line.Text();

    if (TimedOut)
        throw ESocketError(QStringLiteral("Timed Out"));
    if (Canceled) {
        Disconnect();
        throw EMailError(QStringLiteral("Operation has been canceled"));
    }
    // A line the close cut off is no reply, whatever it begins with: "+OK 3"
    // of "+OK 3 64" would pass for a count.
    if (line.Closed()) {
        Disconnect();
        throw EMailError(line.ClosedEmpty()
                             ? QStringLiteral("The server closed the connection without a reply")
                             : QStringLiteral("The server closed the connection in the middle of a reply"));
    }
    if (CheckReplies && !R.startsWith(QLatin1Char('+'))) {
        QString message;
        if (R.isEmpty())
            message = QStringLiteral("The server sent an empty reply");
        else
            message = MaskPassword(R);
        replyRefused_ = R.startsWith(QLatin1Char('-'));
        Disconnect();
        throw EMailError(message);
    }
    QCoreApplication::processEvents();
    AddToTranscript(MaskPassword(R));
}

void TPOP3::Login() {
    // Refused before anything is sent: such a field could carry extra commands.
    if (holdsLineBreak(UserName) || holdsLineBreak(Password))
        throw EMailError(QString::fromLatin1(LineBreakMessage));
    Reset();
    ConnectSocket();
    Status = psLoggingIn;
    NotifyStatus(this);

    QString R;
    ReadReply(R);
    if (Security == csStartTls)
        UpgradeToTls();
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
    // The count is kept even when the size then fails. The error's whole
    // message is masked, so that not even a password that would take in the
    // quotes around the text shows.
    try {
        MessageCount = Pop3Text::StatCount(R);
        MailboxSize = Pop3Text::StatSize(R);
    } catch (const EConvertError& e) {
        throw EConvertError(MaskPassword(e.Message));
    }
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
