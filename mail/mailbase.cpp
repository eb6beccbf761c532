#include "mail/mailbase.h"

#include "platform/SysUtils.h"
#include "platform/Timer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {
QString& errorTextDir() {
    static QString dir;
    return dir;
}

// The text for Code in one catalogue file: nothing when the file is missing,
// the empty text when it has no text for the number.
std::optional<QString> catalogueText(const QString& path, quint16 code) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray key = QByteArray::number(code);
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0 || line.left(eq).trimmed() != key)
            continue;
        return QString::fromUtf8(line.mid(eq + 1)).left(MaxTextLength - 1);
    }
    return QString();
}

// A port text of decimal digits only, 1 to 65535.
std::optional<std::uint16_t> parsePort(const QString& text) {
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}
} // namespace

QString SetWinsockErrorTextDir(const QString& directory) {
    return std::exchange(errorTextDir(), directory);
}

QString WinsockErrorText(int Code) {
    const auto code = static_cast<quint16>(Code);
    if (code == 0)
        return QString();
    QString programDir = errorTextDir();
    if (programDir.isEmpty() && QCoreApplication::instance())
        programDir = QCoreApplication::applicationDirPath();
    QStringList places;
    if (!programDir.isEmpty())
        places << programDir << QDir::cleanPath(programDir + QStringLiteral("/../share/tarvil"));
    QString result;
    // The first catalogue found is the one used, as a library found by name.
    for (const QString& dir : places) {
        if (const auto text = catalogueText(dir + QStringLiteral("/wserr.txt"), code)) {
            result = *text;
            break;
        }
    }
    if (result.isEmpty())
        result = QStringLiteral("Winsock Error No. ") + QString::number(code);
    return result;
}

TMailBase::TMailBase(QObject* owner) : QObject(owner) {
    TimeOutTimer = new TTimer(this);
    TimeOutTimer->SetEnabled(false);
    TimeOutTimer->OnTimer = [this](QObject* sender) { TimeOutTick(sender); };
}

TMailBase::~TMailBase() {
    for (int i = 0; i < StartupCount; ++i)
        Winsock::WSACleanup();
    if (!TranscriptFile.isEmpty()) {
        // Nothing may escape a destructor: a file that cannot be written is
        // simply not written.
        try {
            QFile file(TranscriptFile);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                for (const QString& line : Transcript)
                    file.write(line.toUtf8() + "\r\n");
            }
        } catch (...) {
        }
    }
}

void TMailBase::Reset() {
    Canceled = false;
    TimedOut = false;
}

void TMailBase::Cancel() {
    Canceled = true;
    if (Winsock::WSAIsBlocking())
        Winsock::WSACancelBlockingCall();
}

void TMailBase::Open() {
    if (Winsock::WSAStartup(0x0101, &WSAData) != 0)
        throw ESocketError(QStringLiteral("Invalid Winsock Version"));
    ++StartupCount;
    ResolveHost();
    LookupPort();
    CreateSocket();
}

void TMailBase::Disconnect() {
    if (Socket != Winsock::InvalidSocket) {
        Winsock::closesocket(Socket);
        Socket = Winsock::InvalidSocket;
    }
}

QString TMailBase::ServerHost() const {
    if (Server.count(QLatin1Char(':')) == 1)
        return Server.left(Server.indexOf(QLatin1Char(':')));
    return Server;
}

std::optional<std::uint16_t> TMailBase::ServerPort() const {
    if (Server.count(QLatin1Char(':')) != 1)
        return std::nullopt;
    const auto port = parsePort(Server.mid(Server.indexOf(QLatin1Char(':')) + 1));
    if (!port)
        throw EMailError(QStringLiteral("Invalid port in server name"));
    return port;
}

void TMailBase::ResolveHost() {
    // A bad port is refused before anything goes on the network.
    ServerPort();
    const QByteArray host = ServerHost().toUtf8();
    HostAddress = Winsock::inet_addr(host.constData());
    if (HostAddress != Winsock::InaddrNone)
        return;

    StartTimeOut();
    const auto entry = Winsock::gethostbyname(host.constData());
    const int error = Winsock::WSAGetLastError();
    StopTimeOut();
    if (!entry) {
        if (TimedOut)
            throw EMailError(QStringLiteral("Timed Out"));
        if (Canceled)
            throw EMailError(QStringLiteral("Operation canceled."));
        throw ESocketError(WinsockErrorText(error));
    }
    if (entry->h_addr_list.empty())
        throw EMailError(QStringLiteral("Error resolving remote host"));
    const auto& b = entry->h_addr_list.front();
    HostAddressText = QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
    HostAddress = Winsock::inet_addr(HostAddressText.toLatin1().constData());
    if (HostAddress == Winsock::InaddrNone)
        throw EMailError(QStringLiteral("Error resolving remote host"));
}

void TMailBase::LookupPort() {
    // A port in the server name replaces the service lookup.
    if (const auto port = ServerPort()) {
        Port = *port;
        return;
    }
    if (ServiceName.isEmpty())
        throw EMailError(QStringLiteral("Service name is not specified"));
    const auto entry = Winsock::getservbyname(ServiceName.toUtf8().constData(), "tcp");
    if (entry) {
        Port = Winsock::ntohs(entry->s_port);
        return;
    }
    if (Canceled) {
        Disconnect();
        throw EMailError(QStringLiteral("Operation has been canceled"));
    }
    if (DefaultPort != 0) {
        Port = DefaultPort;
        return;
    }
    throw EMailError(QStringLiteral("Error getting service port"));
}

void TMailBase::CreateSocket() {
    Socket = Winsock::socket(Winsock::AfInet, Winsock::SockStream, 0);
    if (Socket == Winsock::InvalidSocket)
        throw ESocketError(WinsockErrorText(Winsock::WSAGetLastError()));
}

void TMailBase::ConnectSocket() {
    Winsock::SOCKADDR_IN address;
    address.sin_family = Winsock::AfInet;
    address.sin_port = Winsock::htons(Port);
    address.sin_addr = HostAddress;
    StartTimeOut();
    const int result = Winsock::connect(Socket, &address, sizeof address);
    const int error = Winsock::WSAGetLastError();
    StopTimeOut();
    if (result == Winsock::SocketError) {
        if (TimedOut)
            throw ESocketError(QStringLiteral("Timed Out"));
        throw ESocketError(WinsockErrorText(error));
    }
}

void TMailBase::StartTimeOut() {
    TimeOutTimer->SetEnabled(true);
    TimeLeft = TimeOut;
}

void TMailBase::StopTimeOut() {
    TimeOutTimer->SetEnabled(false);
}

void TMailBase::TimeOutTick(QObject*) {
    --TimeLeft;
    if (TimeLeft == 0) {
        if (Winsock::WSAIsBlocking())
            Winsock::WSACancelBlockingCall();
        StopTimeOut();
        TimedOut = true;
    }
}

void TMailBase::AddToTranscript(const QString& line) {
    Transcript.append(line);
    if (Transcript.size() > TranscriptLimit)
        Transcript.erase(Transcript.begin(), Transcript.begin() + (Transcript.size() - TranscriptLimit));
}
