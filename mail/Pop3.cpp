#include "mail/Pop3.h"

#include "platform/SysUtils.h"

#include <QCoreApplication>
#include <QSslSocket>
#include <QStringDecoder>

namespace {
const char* const LineBreakMessage = "The user name or password contains a line break or a NUL character";

// A reply keeps at most 255 characters; a character takes up to four bytes.
constexpr qsizetype MaxReplyBytes = MaxTextLength * 4;

bool holdsLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(u'\0'));
}

// A reply is UTF-8 when it is valid UTF-8, else Latin-1, so that no byte
// sequence fails to decode. When the line was cut, a character split by the
// cut is dropped rather than spoiling the rest.
QString decodeReply(QByteArray bytes, bool cut) {
    if (cut) {
        qsizetype i = bytes.size();
        int continuation = 0;
        while (i > 0 && continuation < 3 && (static_cast<uchar>(bytes[i - 1]) & 0xC0) == 0x80) {
            --i;
            ++continuation;
        }
        if (i > 0) {
            const auto lead = static_cast<uchar>(bytes[i - 1]);
            const int needed = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
            if (lead >= 0xC0 && needed > continuation)
                bytes.truncate(i - 1);
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    return text.left(MaxTextLength);
}

bool decimalDigits(const QString& text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

[[noreturn]] void notAnInteger(const QString& text) {
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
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
    if (Password.size() < 4)
        return text;
    QString masked = text;
    masked.replace(Password, QStringLiteral("****"));
    return masked;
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
    QByteArray bytes;
    bool cut = false;
    bool anyByte = false;
    bool closedEmpty = false;
    bool complete = false;
    StartTimeOut();
    do {
        QCoreApplication::processEvents();
        char byte = 0;
        const int result = Winsock::recv(Socket, &byte, 1, 0);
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
        if (result != 1) {
            // The server closed the connection.
            complete = true;
            closedEmpty = !anyByte;
        } else {
            anyByte = true;
            if (byte == '\n')
                complete = true;
            else if (byte != '\r') {
                if (bytes.size() < MaxReplyBytes)
                    bytes.append(byte);
                else
                    cut = true;
            }
        }
        QCoreApplication::processEvents();
    } while (!complete && !Canceled && !TimedOut);
    StopTimeOut();
    R = decodeReply(bytes, cut);

    if (TimedOut)
        throw ESocketError(QStringLiteral("Timed Out"));
    if (Canceled) {
        Disconnect();
        throw EMailError(QStringLiteral("Operation has been canceled"));
    }
    if (CheckReplies && !R.startsWith(QLatin1Char('+'))) {
        QString message;
        if (closedEmpty)
            message = QStringLiteral("The server closed the connection without a reply");
        else if (R.isEmpty())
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
    // "+OK count size", possibly followed by more text.
    R.remove(0, 4);
    const qsizetype blank = R.indexOf(QLatin1Char(' '));
    const QString countText = blank < 0 ? QString() : R.left(blank);
    const auto count = decimalDigits(countText) ? TryStrToInt(countText) : std::nullopt;
    if (!count)
        notAnInteger(MaskPassword(countText));
    MessageCount = *count;

    QString sizeText = blank < 0 ? QString() : R.mid(blank + 1);
    if (const qsizetype end = sizeText.indexOf(QLatin1Char(' ')); end >= 0)
        sizeText.truncate(end);
    bool ok = false;
    const qint64 size = sizeText.toLongLong(&ok);
    if (!decimalDigits(sizeText) || !ok)
        notAnInteger(MaskPassword(sizeText));
    MailboxSize = size;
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
