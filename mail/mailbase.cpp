// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail/mailbase.h"

#include "mail/ServerName.h"
#include "platform/SysUtils.h"
#include "platform/Timer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>

#include <algorithm>
#include <array>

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

// What is wrong with a certificate, in plain words: "it has expired and it is
// made out for another server name".
QString certificateReason(const QList<QSslError>& errors) {
    // Said in a fixed order whatever order the checks came in: who issued it,
    // its dates, its name, the rest.
    std::array<QStringList, 4> byRank;
    for (const QSslError& error : errors) {
        QString reason;
        int rank = 3;
        switch (error.error()) {
        case QSslError::SelfSignedCertificate:
            reason = QStringLiteral("it is self-signed, not issued by an authority this computer trusts");
            rank = 0;
            break;
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
        case QSslError::InvalidCaCertificate:
        case QSslError::PathLengthExceeded:
        case QSslError::InvalidPurpose:
        case QSslError::CertificateRejected:
        case QSslError::AuthorityIssuerSerialNumberMismatch:
        case QSslError::SubjectIssuerMismatch:
            reason = QStringLiteral("it is not issued by an authority this computer trusts");
            rank = 0;
            break;
        case QSslError::CertificateExpired:
            reason = QStringLiteral("it has expired");
            rank = 1;
            break;
        case QSslError::CertificateNotYetValid:
            reason = QStringLiteral("it is not valid yet");
            rank = 1;
            break;
        case QSslError::InvalidNotBeforeField:
        case QSslError::InvalidNotAfterField:
            reason = QStringLiteral("its dates cannot be read");
            rank = 1;
            break;
        case QSslError::HostNameMismatch:
            reason = QStringLiteral("it is made out for another server name");
            rank = 2;
            break;
        case QSslError::CertificateRevoked:
            reason = QStringLiteral("it has been revoked");
            break;
        case QSslError::CertificateSignatureFailed:
        case QSslError::UnableToDecryptCertificateSignature:
        case QSslError::UnableToDecodeIssuerPublicKey:
            reason = QStringLiteral("its signature is not valid");
            break;
        case QSslError::NoPeerCertificate:
            reason = QStringLiteral("the server sent no certificate");
            break;
        default:
            reason = error.errorString();
            break;
        }
        QStringList& list = byRank.at(static_cast<std::size_t>(rank));
        if (!list.contains(reason))
            list << reason;
    }
    QStringList reasons;
    for (const QStringList& list : byRank)
        reasons << list;
    // A self-signed certificate is also one whose issuer is unknown: saying
    // both would say the same twice.
    if (reasons.contains(QStringLiteral("it is self-signed, not issued by an authority this computer trusts")))
        reasons.removeAll(QStringLiteral("it is not issued by an authority this computer trusts"));
    if (reasons.isEmpty())
        return QStringLiteral("it could not be verified");
    const QString last = reasons.takeLast();
    return reasons.isEmpty() ? last : reasons.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// Whether a failed handshake failed because what came back was no TLS at all,
// as from a port that speaks POP3 in clear: the OpenSSL reason in the error
// text ("error:0A00010B:SSL routines::wrong version number"). The code packs
// the library (SSL is 20) above bit 23 and the reason below it.
bool answeredWithoutTls(const QString& failure) {
    static const QRegularExpression code(QStringLiteral("error:([0-9A-Fa-f]{8}):"));
    const QRegularExpressionMatch match = code.match(failure);
    if (!match.hasMatch())
        return false;
    const quint32 packed = match.captured(1).toUInt(nullptr, 16);
    constexpr quint32 SslLibrary = 20;
    // Wrong version number, packet length too long, an HTTP request, an HTTPS
    // proxy request, unknown protocol: each the first bytes of something else.
    constexpr std::array<quint32, 5> notTls{267, 198, 156, 155, 252};
    return packed >> 23 == SslLibrary && std::find(notTls.begin(), notTls.end(), packed & 0x7FFFFF) != notTls.end();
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

TMailBase::TMailBase(QObject* owner, QList<QSslCertificate> extraAuthorities)
    : QObject(owner), extraAuthorities_(std::move(extraAuthorities)) {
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
    CertificateVerified = false;
    CertificateFailure.reset();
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
    return SplitServerName(Server).Host;
}

std::optional<std::uint16_t> TMailBase::ServerPort() const {
    const TServerName name = SplitServerName(Server);
    if (!name.Error.isEmpty())
        throw EMailError(name.Error);
    return name.Port;
}

namespace {
// HostAddress for an address: its IPv4 value in network byte order, 0 for an
// IPv6 one.
std::uint32_t ipv4Value(const QHostAddress& address) {
    return address.protocol() == QAbstractSocket::IPv4Protocol ? Winsock::htonl(address.toIPv4Address()) : 0;
}
} // namespace

void TMailBase::ResolveHost() {
    // A bad port or address is refused before anything goes on the network.
    ServerPort();
    const TServerName name = SplitServerName(Server);
    if (name.IPv6) {
        const QHostAddress address(name.Host);
        HostAddresses = {address};
        HostAddress = 0;
        return;
    }
    const QByteArray host = name.Host.toUtf8();
    HostAddress = Winsock::inet_addr(host.constData());
    if (HostAddress != Winsock::InaddrNone) {
        HostAddresses = {QHostAddress(Winsock::ntohl(HostAddress))};
        return;
    }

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
    // The all-ones IPv4 address is none a server could have.
    HostAddresses.clear();
    for (const QHostAddress& address : std::as_const(entry->h_addresses))
        if (!address.isEqual(QHostAddress::Broadcast))
            HostAddresses.append(address);
    if (HostAddresses.isEmpty())
        throw EMailError(QStringLiteral("Error resolving remote host"));
    HostAddressText = HostAddresses.first().toString();
    HostAddress = ipv4Value(HostAddresses.first());
}

void TMailBase::LookupPort() {
    // A port in the server name replaces the service lookup, in every mode.
    if (const auto port = ServerPort()) {
        Port = *port;
        return;
    }
    // TLS from the first byte has a service and a port of its own.
    const QString& serviceName = Security == csTls ? TlsServiceName : ServiceName;
    const std::uint16_t defaultPort = Security == csTls ? TlsDefaultPort : DefaultPort;
    if (serviceName.isEmpty())
        throw EMailError(QStringLiteral("Service name is not specified"));
    const auto entry = Winsock::getservbyname(serviceName.toUtf8().constData(), "tcp");
    if (entry) {
        Port = Winsock::ntohs(entry->s_port);
        return;
    }
    if (Canceled) {
        Disconnect();
        throw EMailError(QStringLiteral("Operation has been canceled"));
    }
    if (defaultPort != 0) {
        Port = defaultPort;
        return;
    }
    throw EMailError(QStringLiteral("Error getting service port"));
}

void TMailBase::CreateSocket() {
    // A socket of the IPv6 family connects to both families.
    const bool ipv6 = std::any_of(HostAddresses.begin(), HostAddresses.end(), [](const QHostAddress& address) {
        return address.protocol() == QAbstractSocket::IPv6Protocol;
    });
    Socket = Winsock::socket(ipv6 ? Winsock::AfInet6 : Winsock::AfInet, Winsock::SockStream, 0);
    if (Socket == Winsock::InvalidSocket)
        throw ESocketError(WinsockErrorText(Winsock::WSAGetLastError()));
}

void TMailBase::ConnectSocket() {
    // One watchdog for the whole connect, however many addresses it tries.
    const QList<QHostAddress> addresses =
        HostAddresses.isEmpty() ? QList<QHostAddress>{QHostAddress(Winsock::ntohl(HostAddress))} : HostAddresses;
    QHostAddress connected;
    StartTimeOut();
    const int result = Winsock::WSAConnectByList(Socket, addresses, Port, &connected);
    const int error = Winsock::WSAGetLastError();
    StopTimeOut();
    if (result == Winsock::SocketError) {
        if (TimedOut)
            throw ESocketError(QStringLiteral("Timed Out"));
        throw ESocketError(WinsockErrorText(error));
    }
    // Another address of the name than its first answered.
    if (!connected.isEqual(addresses.first(), QHostAddress::ConvertV4MappedToIPv4)) {
        HostAddressText = connected.toString();
        HostAddress = ipv4Value(connected);
    }
    if (Security == csTls)
        StartTls();
}

void TMailBase::StartTls() {
    QSslSocket* socket = Winsock::WSASocketObject(Socket);
    if (!socket) {
        Winsock::WSASetLastError(Winsock::WSAENOTSOCK);
        throw ESocketError(WinsockErrorText(Winsock::WSAENOTSOCK));
    }
    const QString host = ServerHost();
    const QString pin = NormalizeFingerprint(PinnedCertificate);
    // A pin that cannot be read pins nothing: nothing but verification would
    // be left, and a pin means that verification alone is not enough.
    if (!PinnedCertificate.trimmed().isEmpty() && pin.isEmpty())
        throw EMailError(QStringLiteral("The certificate trusted for this account is not a SHA-256 fingerprint"));

    // The system's trusted authorities (and those this component was made
    // with), the server's name, and no protocol older than TLS 1.2.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!extraAuthorities_.isEmpty())
        configuration.addCaCertificates(extraAuthorities_);
    socket->setSslConfiguration(configuration);
    socket->setPeerVerifyName(host);

    // What the handshake reports, taken while it happens: once it has failed
    // the socket forgets the certificate.
    QList<QSslError> errors;
    QSslCertificate presented;
    bool failed = false;
    QString failure;
    QObject context;
    QObject::connect(socket, &QSslSocket::sslErrors, &context, [&](const QList<QSslError>& list) {
        errors = list;
        presented = socket->peerCertificate();
        // The pinned certificate stands in for verification; nothing else does.
        if (!pin.isEmpty() && !presented.isNull() && Fingerprint(presented) == pin)
            socket->ignoreSslErrors();
        Winsock::WSAWakeBlockingCall();
    });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &context, [&](QAbstractSocket::SocketError) {
        failed = true;
        failure = socket->errorString();
        Winsock::WSAWakeBlockingCall();
    });

    socket->startClientEncryption();
    StartTimeOut();
    const int result = Winsock::WSABlockingWait(
        [&] { return socket->isEncrypted() || failed || socket->state() != QAbstractSocket::ConnectedState; });
    const int error = Winsock::WSAGetLastError();
    StopTimeOut();
    const bool encrypted = result == 0 && socket->isEncrypted();
    if (encrypted && presented.isNull())
        presented = socket->peerCertificate();
    QObject::disconnect(&context, nullptr, nullptr, nullptr);

    auto refuse = [&](const QString& reason, bool mayPin) {
        const QString fingerprint = presented.isNull() ? QString() : Fingerprint(presented);
        CertificateFailure = TCertificateFailure{host, reason, fingerprint, mayPin};
        Disconnect();
        // The server as the account names it, as the question to trust the
        // certificate names it.
        QString message = QStringLiteral("The certificate of %1 was refused: %2").arg(Server, reason);
        if (!fingerprint.isEmpty())
            message += QStringLiteral(" (SHA-256 fingerprint %1)").arg(fingerprint);
        throw EMailError(message);
    };
    const QString changed = QStringLiteral("it is not the certificate trusted for this account (the server may have "
                                           "a new certificate, or someone may be intercepting the connection)");

    if (!encrypted) {
        Disconnect();
        if (result != 0) {
            if (TimedOut)
                throw ESocketError(QStringLiteral("Timed Out"));
            if (Canceled)
                throw EMailError(QStringLiteral("Operation has been canceled"));
            throw ESocketError(WinsockErrorText(error));
        }
        if (!errors.isEmpty()) {
            if (!pin.isEmpty() && !presented.isNull())
                refuse(changed, false);
            const bool none = presented.isNull();
            refuse(none ? QStringLiteral("the server sent no certificate") : certificateReason(errors), !none);
        }
        QString message =
            QStringLiteral("The encrypted connection to %1 could not be set up: %2")
                .arg(host, failure.isEmpty() ? QStringLiteral("the server ended the handshake") : failure);
        if (answeredWithoutTls(failure))
            message += QStringLiteral(". The server did not answer in TLS: the port or the Security choice may be "
                                      "wrong (STARTTLS on 110, SSL/TLS on 995)");
        throw EMailError(message);
    }
    if (!pin.isEmpty()) {
        // Verification passed or not, only the pinned certificate will do.
        if (presented.isNull() || Fingerprint(presented) != pin)
            refuse(changed, false);
        return;
    }
    CertificateVerified = true;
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

QString TMailBase::Fingerprint(const QSslCertificate& certificate) {
    const QByteArray hex = certificate.digest(QCryptographicHash::Sha256).toHex().toUpper();
    QStringList pairs;
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2)
        pairs << QString::fromLatin1(hex.mid(i, 2));
    return pairs.join(QLatin1Char(':'));
}

QString TMailBase::NormalizeFingerprint(const QString& text) {
    QString hex;
    for (const QChar c : text.trimmed()) {
        if (c == QLatin1Char(':'))
            continue;
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return QString();
        hex += c.toUpper();
    }
    if (hex.size() != 64)
        return QString();
    QStringList pairs;
    for (qsizetype i = 0; i < hex.size(); i += 2)
        pairs << hex.mid(i, 2);
    return pairs.join(QLatin1Char(':'));
}

void TMailBase::AddToTranscript(const QString& line) {
    Transcript.append(line);
    if (Transcript.size() > TranscriptLimit)
        Transcript.erase(Transcript.begin(), Transcript.begin() + (Transcript.size() - TranscriptLimit));
}
