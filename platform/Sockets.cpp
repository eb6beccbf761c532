#include "platform/Sockets.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace Winsock {
namespace {

// The services database lookup: the port in network byte order. Defined at
// the end of this file, after the system header it needs, whose macros would
// otherwise clash with the names above.
std::optional<std::uint16_t> systemServicePort(const char* name, const char* proto);

int lastError = 0;
int startups = 0;
bool postRoutineAdded = false;
TSocketFaults faults;

// Records a failure. A failure always has a number: 0 would read as success.
int fail(int error) {
    lastError = error != 0 ? error : WSAECONNABORTED;
    return SocketError;
}

enum class Phase {
    Created,    // not connected (also after a failed connect)
    Connecting, // connect in progress
    Connected,  // connected
    PeerClosed, // the peer closed its side; what it sent can still be read
    Broken,     // a connect failed, or the connection broke with `error`
};

struct Record {
    std::unique_ptr<QSslSocket> socket;
    Phase phase = Phase::Created;
    int error = 0;

    ~Record() {
        if (socket) {
            // No signal reaches this record while it goes away.
            QObject::disconnect(socket.get(), nullptr, nullptr, nullptr);
            socket->abort();
        }
    }
};

std::map<SOCKET, std::shared_ptr<Record>> sockets;
SOCKET nextHandle = 1;
constexpr SOCKET MaxHandle = 0x7FFF;

// The blocking call in progress: its nested loop and what it waits for.
struct Wait {
    QEventLoop loop;
    std::function<bool()> done;
    SOCKET socket = InvalidSocket;
    bool woken = false;
    bool canceled = false;
};
Wait* current = nullptr;

void wake() {
    if (current && !current->woken && !current->canceled && current->done()) {
        current->woken = true;
        current->loop.exit(0);
    }
}

void cancelCurrent() {
    current->canceled = true;
    current->loop.exit(0);
}

// Runs the nested loop until done() holds. The loop also returns when the
// call is cancelled, and at once, without having waited, once the
// application has been told to exit: both end the call with WSAEINTR.
int blockingWait(const std::function<bool()>& done, SOCKET socket) {
    if (current)
        return fail(WSAEINPROGRESS);
    if (done())
        return 0;
    Wait wait;
    wait.done = done;
    wait.socket = socket;
    current = &wait;
    int result = 0;
    for (;;) {
        wait.woken = false;
        wait.loop.exec();
        if (wait.canceled || !wait.woken) {
            result = fail(WSAEINTR);
            break;
        }
        if (done())
            break;
    }
    current = nullptr;
    return result;
}

void closeAll() {
    sockets.clear();
    postRoutineAdded = false;
}

std::shared_ptr<Record> find(SOCKET s) {
    const auto it = sockets.find(s);
    return it == sockets.end() ? nullptr : it->second;
}

// The checks every socket call starts with. Null with the error recorded.
std::shared_ptr<Record> usable(SOCKET s, bool blocking) {
    if (startups <= 0) {
        fail(WSANOTINITIALISED);
        return nullptr;
    }
    auto record = find(s);
    if (!record) {
        fail(WSAENOTSOCK);
        return nullptr;
    }
    if (blocking && current) {
        fail(WSAEINPROGRESS);
        return nullptr;
    }
    return record;
}

void watch(Record* record) {
    QSslSocket* socket = record->socket.get();
    QObject::connect(socket, &QAbstractSocket::connected, socket, [record] {
        if (record->phase == Phase::Connecting)
            record->phase = Phase::Connected;
        wake();
    });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                     [record, socket](QAbstractSocket::SocketError error) {
                         if (record->phase == Phase::Connecting) {
                             record->phase = Phase::Broken;
                             record->error = WSAErrorFromSocket(error, socket->errorString());
                         } else if (record->phase == Phase::Connected) {
                             if (error == QAbstractSocket::RemoteHostClosedError) {
                                 record->phase = Phase::PeerClosed;
                             } else {
                                 record->phase = Phase::Broken;
                                 record->error = WSAErrorFromSocket(error, socket->errorString());
                             }
                         }
                         wake();
                     });
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, [record] {
        if (record->phase == Phase::Connected)
            record->phase = Phase::PeerClosed;
        wake();
    });
    QObject::connect(socket, &QIODevice::readyRead, socket, [] { wake(); });
    QObject::connect(socket, &QIODevice::bytesWritten, socket, [] { wake(); });
    QObject::connect(socket, &QAbstractSocket::stateChanged, socket, [] { wake(); });
    QObject::connect(socket, &QSslSocket::encrypted, socket, [] { wake(); });
    QObject::connect(socket, &QSslSocket::sslErrors, socket, [] { wake(); });
    QObject::connect(socket, &QSslSocket::modeChanged, socket, [] { wake(); });
}

} // namespace

int WSAStartup(std::uint16_t versionRequested, WSADATA* data) {
    if (faults.StartupError != 0)
        return faults.StartupError;
    const int major = versionRequested & 0xFF;
    const int minor = versionRequested >> 8;
    if (major < 1 || (major == 1 && minor < 1))
        return WSAVERNOTSUPPORTED;
    if (!data)
        return WSAEFAULT;
    *data = WSADATA{};
    data->wVersion = 0x0101;
    data->wHighVersion = 0x0101;
    std::strncpy(data->szDescription, "Stream sockets over QtNetwork", sizeof data->szDescription - 1);
    std::strncpy(data->szSystemStatus, "Running", sizeof data->szSystemStatus - 1);
    data->iMaxSockets = MaxHandle;
    data->iMaxUdpDg = 0;
    if (!postRoutineAdded) {
        // Sockets are Qt objects: they go before the application object does.
        qAddPostRoutine(closeAll);
        postRoutineAdded = true;
    }
    ++startups;
    return 0;
}

int WSACleanup() {
    if (startups <= 0)
        return fail(WSANOTINITIALISED);
    if (current)
        return fail(WSAEINPROGRESS);
    if (--startups == 0)
        sockets.clear();
    return 0;
}

std::uint32_t inet_addr(const char* text) {
    if (!text)
        return InaddrNone;
    std::uint32_t address = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*p != '.')
                return InaddrNone;
            ++p;
        }
        int digits = 0;
        int value = 0;
        while (*p >= '0' && *p <= '9' && digits < 4) {
            value = value * 10 + (*p - '0');
            ++p;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return InaddrNone;
        address = (address << 8) | static_cast<std::uint32_t>(value);
    }
    if (*p != '\0')
        return InaddrNone;
    return htonl(address);
}

std::optional<HOSTENT> gethostbyname(const char* name) {
    if (startups <= 0) {
        fail(WSANOTINITIALISED);
        return std::nullopt;
    }
    if (current) {
        fail(WSAEINPROGRESS);
        return std::nullopt;
    }
    if (!name) {
        fail(WSAEFAULT);
        return std::nullopt;
    }
    if (faults.LookupNeverAnswers) {
        blockingWait([] { return false; }, InvalidSocket);
        return std::nullopt;
    }
    // The answer arrives through the event loop; the context object makes sure
    // that an answer to an abandoned lookup finds nobody waiting.
    QObject context;
    std::optional<QHostInfo> answer;
    const int id = QHostInfo::lookupHost(QString::fromUtf8(name), &context, [&answer](const QHostInfo& info) {
        answer = info;
        wake();
    });
    if (blockingWait([&answer] { return answer.has_value(); }, InvalidSocket) != 0) {
        QHostInfo::abortHostLookup(id);
        return std::nullopt;
    }
    switch (answer->error()) {
    case QHostInfo::NoError:
        break;
    case QHostInfo::HostNotFound:
        fail(WSAHOST_NOT_FOUND);
        return std::nullopt;
    default:
        // The resolver could not answer (no name server reachable, ...).
        fail(WSATRY_AGAIN);
        return std::nullopt;
    }
    HOSTENT entry;
    entry.h_name = answer->hostName().toUtf8();
    for (const QHostAddress& address : answer->addresses()) {
        bool isIPv4 = false;
        const std::uint32_t value = address.toIPv4Address(&isIPv4);
        if (isIPv4)
            entry.h_addr_list.push_back({static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                         static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
    }
    if (entry.h_addr_list.empty()) {
        // The name exists but has no IPv4 address.
        fail(WSANO_DATA);
        return std::nullopt;
    }
    return entry;
}

std::optional<SERVENT> getservbyname(const char* name, const char* proto) {
    if (startups <= 0) {
        fail(WSANOTINITIALISED);
        return std::nullopt;
    }
    if (current) {
        fail(WSAEINPROGRESS);
        return std::nullopt;
    }
    if (!name || !proto) {
        fail(WSAEFAULT);
        return std::nullopt;
    }
    const auto port = systemServicePort(name, proto);
    if (!port) {
        fail(WSANO_DATA);
        return std::nullopt;
    }
    return SERVENT{QByteArray(name), *port, QByteArray(proto)};
}

std::uint16_t htons(std::uint16_t value) {
    return qToBigEndian(value);
}
std::uint16_t ntohs(std::uint16_t value) {
    return qFromBigEndian(value);
}
std::uint32_t htonl(std::uint32_t value) {
    return qToBigEndian(value);
}
std::uint32_t ntohl(std::uint32_t value) {
    return qFromBigEndian(value);
}

SOCKET socket(int af, int type, int protocol) {
    if (startups <= 0)
        return fail(WSANOTINITIALISED);
    if (current)
        return fail(WSAEINPROGRESS);
    if (af != AfInet)
        return fail(WSAEAFNOSUPPORT);
    if (type != SockStream)
        return fail(WSAESOCKTNOSUPPORT);
    if (protocol != 0 && protocol != IpprotoTcp)
        return fail(WSAEPROTONOSUPPORT);
    if (faults.CreateError != 0)
        return fail(faults.CreateError);
    if (sockets.size() >= static_cast<std::size_t>(MaxHandle))
        return fail(WSAEMFILE);
    while (sockets.count(nextHandle))
        nextHandle = nextHandle >= MaxHandle ? 1 : nextHandle + 1;
    const SOCKET handle = nextHandle;
    nextHandle = nextHandle >= MaxHandle ? 1 : nextHandle + 1;

    auto record = std::make_shared<Record>();
    record->socket = std::make_unique<QSslSocket>();
    // A plain TCP connection to the address given, never through a proxy.
    record->socket->setProxy(QNetworkProxy::NoProxy);
    watch(record.get());
    sockets.emplace(handle, std::move(record));
    return handle;
}

int connect(SOCKET s, const SOCKADDR_IN* name, int namelen) {
    auto record = usable(s, true);
    if (!record)
        return SocketError;
    if (!name || namelen < static_cast<int>(sizeof(SOCKADDR_IN)))
        return fail(WSAEFAULT);
    if (name->sin_family != AfInet)
        return fail(WSAEAFNOSUPPORT);
    if (record->phase != Phase::Created)
        return fail(WSAEISCONN);
    const std::uint32_t address = ntohl(name->sin_addr);
    const std::uint16_t port = ntohs(name->sin_port);
    if (address == 0 || port == 0)
        return fail(WSAEADDRNOTAVAIL);

    record->phase = Phase::Connecting;
    record->error = 0;
    record->socket->connectToHost(QHostAddress(address), port);
    Record* r = record.get();
    if (blockingWait([r] { return r->phase != Phase::Connecting; }, s) != 0) {
        const int error = lastError;
        r->socket->abort();
        r->phase = Phase::Created;
        return fail(error);
    }
    if (r->phase == Phase::Connected || r->phase == Phase::PeerClosed)
        return 0;
    // The connect failed: the socket can be connected again.
    const int error = r->error;
    r->socket->abort();
    r->phase = Phase::Created;
    r->error = 0;
    return fail(error);
}

int send(SOCKET s, const char* buf, int len, int flags) {
    auto record = usable(s, true);
    if (!record)
        return SocketError;
    if (!buf && len > 0)
        return fail(WSAEFAULT);
    if (len < 0)
        return fail(WSAEINVAL);
    if (flags != 0)
        return fail(WSAEOPNOTSUPP);
    switch (record->phase) {
    case Phase::Created:
    case Phase::Connecting:
        return fail(WSAENOTCONN);
    case Phase::PeerClosed:
        return fail(WSAECONNRESET);
    case Phase::Broken:
        return fail(record->error);
    case Phase::Connected:
        break;
    }
    if (len == 0)
        return 0;
    const int count = faults.SendLimit > 0 ? std::min(len, faults.SendLimit) : len;
    Record* r = record.get();
    if (r->socket->write(buf, count) != count)
        return fail(WSAErrorFromSocket(r->socket->error(), r->socket->errorString()));
    if (blockingWait([r] { return r->socket->bytesToWrite() == 0 || r->phase != Phase::Connected; }, s) != 0)
        return SocketError;
    if (r->socket->bytesToWrite() > 0)
        return fail(r->phase == Phase::Broken ? r->error : WSAECONNRESET);
    return count;
}

int recv(SOCKET s, char* buf, int len, int flags) {
    auto record = usable(s, true);
    if (!record)
        return SocketError;
    if (!buf && len > 0)
        return fail(WSAEFAULT);
    if (len < 0)
        return fail(WSAEINVAL);
    if (flags != 0)
        return fail(WSAEOPNOTSUPP);
    if (record->phase == Phase::Created || record->phase == Phase::Connecting)
        return fail(WSAENOTCONN);
    if (len == 0)
        return 0;
    Record* r = record.get();
    if (blockingWait([r] { return r->socket->bytesAvailable() > 0 || r->phase != Phase::Connected; }, s) != 0)
        return SocketError;
    if (r->socket->bytesAvailable() > 0) {
        const qint64 count = r->socket->read(buf, len);
        if (count < 0)
            return fail(WSAErrorFromSocket(r->socket->error(), r->socket->errorString()));
        return static_cast<int>(count);
    }
    if (r->phase == Phase::PeerClosed)
        return 0;
    return fail(r->error);
}

int closesocket(SOCKET s) {
    auto record = usable(s, false);
    if (!record)
        return SocketError;
    // A call waiting on this socket ends now; it keeps the record alive until
    // it has returned.
    if (current && current->socket == s)
        cancelCurrent();
    sockets.erase(s);
    return 0;
}

int WSAGetLastError() {
    return lastError;
}
void WSASetLastError(int error) {
    lastError = error;
}
bool WSAIsBlocking() {
    return current != nullptr;
}

int WSACancelBlockingCall() {
    if (!current)
        return fail(WSAEINVAL);
    cancelCurrent();
    return 0;
}

int WSAStartupCount() {
    return startups;
}

QSslSocket* WSASocketObject(SOCKET s) {
    const auto record = find(s);
    return record ? record->socket.get() : nullptr;
}

int WSABlockingWait(const std::function<bool()>& done) {
    return blockingWait(done, InvalidSocket);
}

void WSAWakeBlockingCall() {
    wake();
}

int WSAErrorFromSocket(QAbstractSocket::SocketError error, const QString& errorString) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return WSAECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError:
        return WSAECONNRESET;
    case QAbstractSocket::HostNotFoundError:
        return WSAHOST_NOT_FOUND;
    case QAbstractSocket::SocketAccessError:
        return WSAEACCES;
    case QAbstractSocket::SocketResourceError:
        return WSAENOBUFS;
    case QAbstractSocket::SocketTimeoutError:
        return WSAETIMEDOUT;
    case QAbstractSocket::AddressInUseError:
        return WSAEADDRINUSE;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return WSAEADDRNOTAVAIL;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return WSAEAFNOSUPPORT;
    case QAbstractSocket::UnfinishedSocketOperationError:
        return WSAEINPROGRESS;
    case QAbstractSocket::OperationError:
        return WSAEINVAL;
    case QAbstractSocket::TemporaryError:
        return WSAEWOULDBLOCK;
    case QAbstractSocket::NetworkError:
        // QtNetwork puts several system errors under this one; its text tells
        // them apart.
        if (errorString.contains(QLatin1String("network unreachable"), Qt::CaseInsensitive))
            return WSAENETUNREACH;
        if (errorString.contains(QLatin1String("host unreachable"), Qt::CaseInsensitive))
            return WSAEHOSTUNREACH;
        if (errorString.contains(QLatin1String("timed out"), Qt::CaseInsensitive))
            return WSAETIMEDOUT;
        return WSAENETDOWN;
    default:
        return WSAECONNABORTED;
    }
}

TSocketFaults SetSocketFaults(const TSocketFaults& newFaults) {
    return std::exchange(faults, newFaults);
}

} // namespace Winsock

// The services database. Last in the file: <netdb.h> defines macros (htons,
// AF_INET ...) that must not meet the names above.
#include <netdb.h>

namespace Winsock {
namespace {
std::optional<std::uint16_t> systemServicePort(const char* name, const char* proto) {
    const servent* entry = ::getservbyname(name, proto);
    if (!entry)
        return std::nullopt;
    // s_port holds the 16-bit port in network byte order.
    return static_cast<std::uint16_t>(entry->s_port);
}
} // namespace
} // namespace Winsock
