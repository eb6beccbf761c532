// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The base of the mail component: everything a line-oriented mail client needs
// below its protocol. It starts the sockets layer, turns the server's name
// into its addresses (IPv6 and IPv4), finds the port, creates a TCP socket and
// connects it to whichever address answers first, and closes it again; a
// one-second watchdog gives every blocking socket call a limit of TimeOut
// seconds. Every failure is raised as EMailError or ESocketError.
#include "platform/Dispatch.h"
#include "platform/Exception.h"
#include "platform/Sockets.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

class TTimer;

// How a connection is protected.
enum TConnectionSecurity : std::uint8_t {
    csTls,      // TLS from the first byte, on the protocol's TLS port
    csStartTls, // the protocol's own upgrade to TLS before the login
    csNone,     // no encryption: everything, the password too, in clear
};

// A server certificate that was refused.
struct TCertificateFailure {
    // The server name the certificate was checked against.
    QString Host;
    // Why it was refused, in plain words ("it has expired").
    QString Reason;
    // SHA-256 of the certificate, as upper-case hex pairs joined by ":";
    // empty when the server sent none.
    QString Fingerprint;
    // Whether the certificate failed verification, so that a user setting up
    // the account could choose to trust it (not so when it differs from the
    // one already trusted for the account, or when there was none).
    bool MayPin = false;
};

// Failures above the socket level: a refused reply, the service lookup, an
// unusable host address, a cancelled operation, a name lookup that timed out.
class EMailError : public Exception {
  public:
    using Exception::Exception;
};

// Failed socket calls, and time-outs of connect, send and receive.
class ESocketError : public Exception {
  public:
    using Exception::Exception;
};

// The message text for a socket error number: the line "NUMBER=text" of the
// catalogue wserr.txt (at most 254 characters of it), else "Winsock Error No. "
// and the number; the empty text for 0. The catalogue is read afresh on every
// call, from beside the executable, else from ../share/tarvil/ beside it (the
// installed data directory).
QString WinsockErrorText(int Code);

// Tests only: the directory taken for the executable's when looking for the
// catalogue (empty: the executable's own). Returns the previous setting.
QString SetWinsockErrorTextDir(const QString& directory);

class TMailBase : public QObject {
    Q_OBJECT
  public:
    // Certificates of authorities trusted beside the system's ones, for this
    // component alone (tests use it for their private authority).
    explicit TMailBase(QObject* owner, QList<QSslCertificate> extraAuthorities = {});
    ~TMailBase() override;

    // The server's host name, dotted IPv4 address or IPv6 address, optionally
    // with a port, which then replaces the service lookup: "name:port",
    // "192.0.2.7:port", "[2001:db8::1]:port" (ServerName.h).
    QString Server;
    // Limit in seconds of each guarded socket call; 0 or less: no limit.
    std::int16_t TimeOut = 60;
    // When set, the transcript is written to this file on destruction.
    QString TranscriptFile;
    // Port used when the service lookup finds nothing; 0: no fallback.
    std::uint16_t DefaultPort = 0;

    Winsock::WSADATA WSAData{};
    Winsock::SOCKET Socket = Winsock::InvalidSocket;
    // The server's IPv4 address in network byte order: the address Server
    // gives, or the one in HostAddressText; 0 where that is an IPv6 address.
    std::uint32_t HostAddress = 0;
    // The address of a name: the first the lookup gave, and once connected
    // the one connected to; dotted for IPv4, in the usual short form for IPv6
    // (2001:db8::1). Not touched when Server gives an address.
    QString HostAddressText;
    // Every address to try, IPv6 and IPv4, in the order of the system's
    // resolver: those of the name, or the one address Server gives.
    QList<QHostAddress> HostAddresses;
    // The port to connect to, in host byte order.
    std::uint16_t Port = 0;
    TTimer* TimeOutTimer = nullptr;
    int TimeLeft = 0;
    int StartupCount = 0;
    // The protocol lines sent and received, oldest first, without line ends;
    // the newest TranscriptLimit lines are kept.
    QStringList Transcript;
    bool TimedOut = false;
    bool Canceled = false;
    QString ServiceName;

    // How the connection is protected. csNone here: the base has no protocol
    // and so no TLS port; the protocol component chooses.
    TConnectionSecurity Security = csNone;
    // The service and fallback port for csTls (ServiceName and DefaultPort
    // serve the other two).
    QString TlsServiceName;
    std::uint16_t TlsDefaultPort = 0;
    // The SHA-256 fingerprint of the one certificate accepted for this server
    // whatever its issuer, names or dates (hex, any case, ":" optional);
    // empty: the certificate must pass verification. With a pin any other
    // certificate is refused.
    QString PinnedCertificate;
    // After a TLS handshake: whether the certificate passed verification
    // against the trusted authorities and the server's name (not through the
    // pin). Cleared by Reset.
    bool CertificateVerified = false;
    // The certificate refused by the last handshake. Cleared by Reset.
    std::optional<TCertificateFailure> CertificateFailure;

    static constexpr int TranscriptLimit = 500;

    virtual void Reset();
    // Marks the component cancelled and ends a blocking call in progress.
    virtual void Cancel();
    // Starts the sockets layer, resolves the host, finds the port and creates
    // the socket; does not connect.
    virtual void Open();
    // Closes the socket, if there is one.
    virtual void Disconnect();

    // Connects to the first of HostAddresses that answers (the sockets
    // layer's WSAConnectByList); with csTls the TLS handshake follows at once.
    void ConnectSocket();
    // The TLS handshake on the connected socket, guarded by the watchdog like
    // a connect, with the certificate checks. Every failure closes the socket
    // first: the check of a certificate refused sets CertificateFailure and
    // raises EMailError naming the server, the reason and the fingerprint.
    void StartTls();
    void ResolveHost();
    void LookupPort();
    void CreateSocket();
    void StartTimeOut();
    void StopTimeOut();
    void TimeOutTick(QObject* Sender);

    // Adds a line to the transcript, dropping the oldest beyond the limit.
    void AddToTranscript(const QString& line);

    // The host part of Server (for an IPv6 address the text inside the
    // brackets), and the port given in it. A port or an address that is not
    // valid raises EMailError: "Invalid port in server name", or a message
    // naming the address.
    QString ServerHost() const;
    std::optional<std::uint16_t> ServerPort() const;

    // The SHA-256 fingerprint of a certificate, "AB:CD:...".
    static QString Fingerprint(const QSslCertificate& certificate);
    // A fingerprint written by hand or stored (hex pairs, any case, with or
    // without ":") in the form above; empty when it is none.
    static QString NormalizeFingerprint(const QString& text);

  private:
    const QList<QSslCertificate> extraAuthorities_;
};
