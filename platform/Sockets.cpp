// SPDX-License-Identifier: GPL-3.0-or-later
// The socket calls of the layer; the name lookup is in NameLookup.cpp, the
// connect race in ConnectRace.cpp, and what they share in SocketsInternal.h.
#include "platform/Sockets.h"
#include "platform/SocketsInternal.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QSslSocket>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace Winsock {
namespace Internal {
// The state shared by the calls below. lastError keeps the number of the latest failure and no
// call resets it on success, so it means something only after a call has reported failure.
int lastError = 0;
int startups = 0;
// Set by WSAProgramEnding and cleared when the application emits aboutToQuit. While it is set,
// blockingWait refuses to wait and usable() refuses the blocking calls.
bool ending = false;
TSocketFaults faults;
TAddressFaults addressFaults;
QMap<QByteArray, int> flakyLookups;
// Points at the Wait on blockingWait's stack while a call waits, and is null otherwise. It doubles
// as the "one blocking call at a time" flag.
Wait* current = nullptr;

// Records the error and returns -1, so a caller can fail in one statement. That value is
// SocketError and InvalidSocket alike, which is why socket() can return it too. A zero becomes
// WSAECONNABORTED, since a failure must leave a nonzero number behind.
int fail(int error) {
    lastError = error != 0 ? error : WSAECONNABORTED;
    return SocketError;
}

// Ends the nested loop only when the waiting call's own condition holds; other signals leave it
// running. Setting woken first lets blockingWait tell this exit from one forced from outside, such
// as QCoreApplication::exit().
void wake() {
    if (current && !current->woken && !current->canceled && current->done()) {
        current->woken = true;
        current->loop.exit(0);
    }
}

// Runs a nested event loop until done() holds, and returns 0 or SocketError. The socket is noted
// in the Wait so that closesocket can find and cancel the call waiting on it. Handlers run during
// the wait, so a caller must keep alive whatever done() refers to.
int blockingWait(const std::function<bool()>& done, SOCKET socket) {
    if (current)
        return fail(WSAEINPROGRESS);
    if (ending)
        return fail(WSAEINTR);
    // A condition that already holds returns without running the loop, so a recv with bytes in the
    // buffer lets no handler run.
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
        // Cancellation wins even if the condition had been met as well. A loop that returned with
        // woken still false was ended by somebody else, and waiting again could hold up the end of
        // the program, so this too counts as an interruption.
        if (wait.canceled || !wait.woken) {
            result = fail(WSAEINTR);
            break;
        }
        // Tested once more, because other handlers may have run between wake() and the return of
        // the loop and undone the condition. If so, the loop starts again with woken reset.
        if (done())
            break;
    }
    // Must be cleared on each way out of the loop: the Wait it points at dies with this function,
    // and a leftover value would make later blocking calls fail with WSAEINPROGRESS.
    current = nullptr;
    return result;
}

// The opening checks for lookups, which have no socket handle to test. The order decides which
// error is reported: a missing WSAStartup comes before a running call, and that before a null
// argument.
bool lookupMayStart(bool argumentsGiven) {
    if (startups <= 0) {
        fail(WSANOTINITIALISED);
        return false;
    }
    if (current) {
        fail(WSAEINPROGRESS);
        return false;
    }
    if (!argumentsGiven) {
        fail(WSAEFAULT);
        return false;
    }
    return true;
}
} // namespace Internal

using namespace Internal;

namespace {
constexpr qint64 ReadBufferSize = 64 * 1024;
// Whether closeAll is registered with the present application object, so that repeated WSAStartup
// calls add it once.
bool postRoutineAdded = false;
std::function<void()> afterSocketCall;

// Shared ownership lets a send or recv hold its record while it waits, even if a handler closes
// the socket and erases the entry here.
std::map<SOCKET, std::shared_ptr<Record>> sockets;
SOCKET nextHandle = 1;
constexpr SOCKET MaxHandle = 0x7FFF;

// The caller must have checked that current is set. This only asks the loop to end: current stays
// set, and WSAIsBlocking true, until control has returned to blockingWait.
void cancelCurrent() {
    current->canceled = true;
    current->loop.exit(0);
}

// Qt runs a post routine once, as the application object is destroyed. Resetting the flag makes
// the next WSAStartup register again for a later application object.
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
    // The order of the tests fixes the error reported. Calls that pass blocking as false skip the
    // last two tests, which is how closesocket works during a wait and while the program is
    // ending.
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
    if (blocking && ending) {
        fail(WSAEINTR);
        return nullptr;
    }
    return record;
}

// Ties the socket's signals to the record's phase and to wake(). The handlers capture a raw Record
// pointer: a shared_ptr here would make the record, which owns the socket, keep itself alive. The
// socket is the context object, so the connections end with it.
void watch(Record* record) {
    QSslSocket* socket = record->socket.get();
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                     [record, socket](QAbstractSocket::SocketError error) {
                         // Errors in other phases leave phase and error untouched, so a connection
                         // the peer has closed in order is not turned into a broken one by a later
                         // error.
                         if (record->phase == Phase::Connected) {
                             if (error == QAbstractSocket::RemoteHostClosedError) {
                                 record->peerEnded();
                             } else {
                                 record->phase = Phase::Broken;
                                 record->error = WSAErrorFromSocket(error, socket->errorString());
                             }
                         }
                         wake();
                     });
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, [record] {
        record->peerEnded();
        wake();
    });
    // These signals change no state of the record. They only have the waiting call test its
    // condition again, whichever socket that call is waiting on.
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
    // The major version is in the low byte and the minor in the high one: 0x0101 is 1.1 and 0x0202
    // is 2.2. A request for 1.0 (0x0001) is refused; anything from 1.1 up is accepted and answered
    // with 1.1.
    const int major = versionRequested & 0xFF;
    const int minor = versionRequested >> 8;
    if (major < 1 || (major == 1 && minor < 1))
        return WSAVERNOTSUPPORTED;
    if (!data)
        return WSAEFAULT;
    *data = WSADATA{};
    data->wVersion = 0x0101;
    data->wHighVersion = 0x0101;
    // The block was zeroed just above, so copying at most size - 1 characters leaves a terminating
    // zero in place.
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
    // Refused during a wait, so the layer is not taken down beneath a call that has yet to return.
    if (current)
        return fail(WSAEINPROGRESS);
    // With two startups, the first cleanup only lowers the count to 1 and the sockets stay open;
    // the second closes them.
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
        // Taking up to four digits lets a part such as "1234" be recognised as too long, while
        // value stays at 9999 or less and cannot overflow.
        while (*p >= '0' && *p <= '9' && digits < 4) {
            value = value * 10 + (*p - '0');
            ++p;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return InaddrNone;
        address = (address << 8) | static_cast<std::uint32_t>(value);
    }
    // Text after the fourth part, even a space, makes the whole address invalid.
    if (*p != '\0')
        return InaddrNone;
    return htonl(address);
}

std::optional<SERVENT> getservbyname(const char* name, const char* proto) {
    if (!lookupMayStart(name && proto))
        return std::nullopt;
    const auto port = systemServicePort(name, proto);
    if (!port) {
        fail(WSANO_DATA);
        return std::nullopt;
    }
    // The port is already in network byte order and must not go through htons again. The name is
    // the one asked for, not the database's main name for the service.
    return SERVENT{QByteArray(name), *port, QByteArray(proto)};
}

// Swaps the bytes on a little-endian machine, so 80 (0x0050) becomes 0x5000, and changes nothing
// on a big-endian one. The three functions below work the same way.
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
    if (af != AfInet && af != AfInet6)
        return fail(WSAEAFNOSUPPORT);
    if (type != SockStream)
        return fail(WSAESOCKTNOSUPPORT);
    if (protocol != 0 && protocol != IpprotoTcp)
        return fail(WSAEPROTONOSUPPORT);
    if (faults.CreateError != 0)
        return fail(faults.CreateError);
    // This limit also guarantees that the search below ends: with fewer than 32767 sockets open,
    // at least one number from 1 to 32767 is free.
    if (sockets.size() >= static_cast<std::size_t>(MaxHandle))
        return fail(WSAEMFILE);
    while (sockets.count(nextHandle))
        nextHandle = nextHandle >= MaxHandle ? 1 : nextHandle + 1;
    const SOCKET handle = nextHandle;
    // Moves on past the number just given, so a closed handle is not handed out again at once:
    // after 5 comes 6, even if 5 has been closed. After 32767 the count returns to 1.
    nextHandle = nextHandle >= MaxHandle ? 1 : nextHandle + 1;

    auto record = std::make_shared<Record>();
    record->family = af;
    record->socket = std::make_unique<QSslSocket>();
    // A plain TCP connection to the address given, never through a proxy.
    record->socket->setProxy(QNetworkProxy::NoProxy);
    // What has arrived and not been received waits in a buffer of this size;
    // beyond it the system's flow control holds the sender back, so a flood
    // never piles up here.
    record->socket->setReadBufferSize(ReadBufferSize);
    // The raw pointer given to the handlers stays good after the move below, which transfers
    // ownership and leaves the Record where it is.
    watch(record.get());
    sockets.emplace(handle, std::move(record));
    return handle;
}

int connect(SOCKET s, const SOCKADDR_IN* name, int namelen) {
    auto record = usable(s, true);
    if (!record)
        return SocketError;
    // The name is read only after this test, so a null pointer or a length below 16 never leads to
    // a read of the address.
    if (!name || namelen < static_cast<int>(sizeof(SOCKADDR_IN)))
        return fail(WSAEFAULT);
    if (name->sin_family != AfInet)
        return fail(WSAEAFNOSUPPORT);
    // Only a socket in the phase Created can start a connect. One whose connection has ended is
    // refused as well; the caller needs a new socket.
    if (record->phase != Phase::Created)
        return fail(WSAEISCONN);
    // Address and port arrive in network byte order, while QHostAddress and connectToAny take host
    // order.
    const std::uint32_t address = ntohl(name->sin_addr);
    const std::uint16_t port = ntohs(name->sin_port);
    if (address == 0 || port == 0)
        return fail(WSAEADDRNOTAVAIL);
    // A single connect is a list with one address, so both connect calls share one path.
    return connectToAny(s, record, {QHostAddress(address)}, port, nullptr);
}

int WSAConnectByList(SOCKET s, const QList<QHostAddress>& addresses, std::uint16_t port, QHostAddress* connected) {
    auto record = usable(s, true);
    if (!record)
        return SocketError;
    if (addresses.isEmpty())
        return fail(WSAEINVAL);
    // A single IPv6 address makes an AfInet socket refuse the whole list; it is not skipped in
    // favour of the IPv4 ones.
    if (record->family == AfInet && std::any_of(addresses.begin(), addresses.end(), isIPv6))
        return fail(WSAEAFNOSUPPORT);
    if (record->phase != Phase::Created)
        return fail(WSAEISCONN);
    if (port == 0)
        return fail(WSAEADDRNOTAVAIL);
    return connectToAny(s, record, addresses, port, connected);
}

namespace {
// What is wrong with the buffer and flags of a send or receive: 0 for nothing.
int bufferError(const char* buf, int len, int flags, int allowedFlags) {
    // A null buffer is accepted with length 0. With a negative length it passes on to the next
    // test and gives WSAEINVAL.
    if (!buf && len > 0)
        return WSAEFAULT;
    if (len < 0)
        return WSAEINVAL;
    // Any bit outside the allowed set is refused. With MsgPeek (2) allowed, flags 3 leaves 3 & ~2
    // = 1 and fails.
    if ((flags & ~allowedFlags) != 0)
        return WSAEOPNOTSUPP;
    return 0;
}

// A call's result, after the test's hook for that moment has run.
int afterCall(int result) {
    if (afterSocketCall) {
        // The hook may make socket calls of its own, so the number belonging to this call is put
        // back after it has run.
        const int error = lastError;
        afterSocketCall();
        lastError = error;
    }
    return result;
}

// Hands the bytes to the socket and waits until its write buffer is empty or the connection has
// left the phase Connected. The local shared_ptr keeps the record alive for the lambda if the
// socket is closed during the wait.
int sendOnce(SOCKET s, const char* buf, int len, int flags) {
    auto record = usable(s, true);
    if (!record)
        return SocketError;
    if (const int error = bufferError(buf, len, flags, 0))
        return fail(error);
    switch (record->phase) {
    case Phase::Created:
    case Phase::Connecting:
        return fail(WSAENOTCONN);
    case Phase::PeerClosed:
        // The peer has closed its side in order; as on any stack the send is
        // taken, and the next receive reports the close. (Nobody reads there
        // any more, and a reset this layer would see is none the peer made.)
        return faults.SendLimit > 0 ? std::min(len, faults.SendLimit) : len;
    case Phase::Broken:
        return fail(record->error);
    case Phase::Connected:
        break;
    }
    if (len == 0)
        return 0;
    // With a SendLimit of 5, a send of 12 bytes takes the first 5 and returns 5; the caller has to
    // send the rest.
    const int count = faults.SendLimit > 0 ? std::min(len, faults.SendLimit) : len;
    Record* r = record.get();
    // QtNetwork queues the bytes and write() returns before they have gone out, hence the wait
    // that follows.
    if (r->socket->write(buf, count) != count)
        return fail(WSAErrorFromSocket(r->socket->error(), r->socket->errorString()));
    if (blockingWait([r] { return r->socket->bytesToWrite() == 0 || r->phase != Phase::Connected; }, s) != 0)
        return SocketError;
    // What counts is whether bytes are left over. If the buffer has emptied the send succeeded,
    // even when the connection broke just afterwards; the next call reports that. Bytes left after
    // an orderly close by the peer count as taken, like a send begun after the close.
    if (r->socket->bytesToWrite() > 0 && r->phase != Phase::PeerClosed)
        return fail(r->phase == Phase::Broken ? r->error : WSAECONNRESET);
    return count;
}

int recvOnce(SOCKET s, char* buf, int len, int flags) {
    auto record = usable(s, true);
    if (!record)
        return SocketError;
    if (const int error = bufferError(buf, len, flags, MsgPeek))
        return fail(error);
    // Broken and PeerClosed go on from here, because bytes that arrived before the end may still
    // be waiting to be read.
    if (record->phase == Phase::Created || record->phase == Phase::Connecting)
        return fail(WSAENOTCONN);
    // Returns without waiting. A caller that passes length 0 cannot read this 0 as a close by the
    // peer.
    if (len == 0)
        return 0;
    Record* r = record.get();
    if (blockingWait([r] { return r->socket->bytesAvailable() > 0 || r->phase != Phase::Connected; }, s) != 0)
        return SocketError;
    // Buffered bytes come before the end of the connection. If 10 bytes and then a close have
    // arrived, receives of 4 return 4, 4, 2 and then 0.
    if (r->socket->bytesAvailable() > 0) {
        const qint64 count = (flags & MsgPeek) ? r->socket->peek(buf, len) : r->socket->read(buf, len);
        if (count < 0)
            return fail(WSAErrorFromSocket(r->socket->error(), r->socket->errorString()));
        return static_cast<int>(count);
    }
    if (r->phase == Phase::PeerClosed)
        return 0;
    // Reached with nothing left to read and no orderly close, so the error stored when the
    // connection broke is reported, again on each later receive.
    return fail(r->error);
}
} // namespace

int send(SOCKET s, const char* buf, int len, int flags) {
    return afterCall(sendOnce(s, buf, len, flags));
}

int recv(SOCKET s, char* buf, int len, int flags) {
    return afterCall(recvOnce(s, buf, len, flags));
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

// Returns 0 as soon as the cancellation has been asked for. The cancelled call itself returns
// WSAEINTR later, when the handler that called this has gone back to the nested loop.
int WSACancelBlockingCall() {
    if (!current)
        return fail(WSAEINVAL);
    cancelCurrent();
    return 0;
}

int WSAStartupCount() {
    return startups;
}

// The flag is set before the cancellation, so a blocking call started while the cancelled one
// unwinds is refused too.
void WSAProgramEnding() {
    ending = true;
    if (current)
        cancelCurrent();
    // The end lasts until the main loop has returned, as the end that
    // QCoreApplication::exit() puts on every event loop does; a main loop that
    // runs after that starts the program afresh.
    static QPointer<QCoreApplication> watched;
    // The connection is made once per application object. QPointer turns null when that object is
    // destroyed, so a new application gets its own even if it has the same address.
    if (QCoreApplication* app = QCoreApplication::instance(); app && watched != app) {
        watched = app;
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { ending = false; });
    }
}

// The record keeps ownership: the pointer dies with the socket's record, so it must not be deleted
// or kept past closesocket.
QSslSocket* WSASocketObject(SOCKET s) {
    const auto record = find(s);
    return record ? record->socket.get() : nullptr;
}

int WSABlockingWait(const std::function<bool()>& done) {
    // No handle equals InvalidSocket, so closing a socket does not end this wait by itself.
    // WSACancelBlockingCall and WSAProgramEnding do.
    return blockingWait(done, InvalidSocket);
}

void WSAWakeBlockingCall() {
    wake();
}

// Turns a QtNetwork error into a Windows Sockets number. The text is consulted only for
// NetworkError; unlisted errors give WSAECONNABORTED, so the result is never 0.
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
        // A network error whose text matches none of the three phrases.
        return WSAENETDOWN;
    default:
        return WSAECONNABORTED;
    }
}

TSocketFaults SetSocketFaults(const TSocketFaults& newFaults) {
    return std::exchange(faults, newFaults);
}

TAddressFaults SetAddressFaults(const TAddressFaults& newFaults) {
    // Restarts the counting, so the first lookup of a flaky name after this call is again number
    // one, which is answered.
    flakyLookups.clear();
    return std::exchange(addressFaults, newFaults);
}

std::function<void()> SetAfterSocketCall(std::function<void()> hook) {
    return std::exchange(afterSocketCall, std::move(hook));
}

} // namespace Winsock

// The system calls. Last in the file: the system headers define macros
// (htons, AF_INET ...) that must not meet the names above.
#include <netdb.h>

#include <cerrno>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Winsock::Internal {
std::optional<std::uint16_t> systemServicePort(const char* name, const char* proto) {
    // The C library may reuse the entry on its next call, so the port is copied out and the
    // pointer is not kept.
    const servent* entry = ::getservbyname(name, proto);
    if (!entry)
        return std::nullopt;
    // s_port holds the 16-bit port in network byte order.
    return static_cast<std::uint16_t>(entry->s_port);
}

// The descriptor is non-blocking, so that nativeConnect can return while the connection is still
// being made, and close-on-exec, so that programs started from this one do not inherit it. *error
// is written only when the result is negative.
int nativeSocket(bool ipv6, int* error) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        *error = errno;
    return fd;
}

// Starts a connect: 0 means connected at once, 1 that it is under way, and -1 that it failed, with
// the system's number in *error. The port is in host byte order. For an attempt under way, the
// outcome is read later with nativeConnectError.
int nativeConnect(int fd, const QHostAddress& address, std::uint16_t port, int* error) {
    // Large enough for either family, and zeroed, so the fields not set below, such as the IPv6
    // flow information, are 0.
    sockaddr_storage target{};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* six = reinterpret_cast<sockaddr_in6*>(&target);
        six->sin6_family = AF_INET6;
        six->sin6_port = qToBigEndian(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&six->sin6_addr, bytes.c, sizeof six->sin6_addr);
        // A link-local address names the interface it is reached through.
        const QString scope = address.scopeId();
        if (!scope.isEmpty()) {
            bool numeric = false;
            const uint index = scope.toUInt(&numeric);
            // A scope of "3" is used as index 3, while a name such as "eth0" is looked up. An
            // unknown name gives 0, which means no interface.
            six->sin6_scope_id = numeric ? index : ::if_nametoindex(scope.toLocal8Bit().constData());
        }
        length = sizeof(sockaddr_in6);
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&target);
        four->sin_family = AF_INET;
        four->sin_port = qToBigEndian(port);
        four->sin_addr.s_addr = qToBigEndian(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    }
    int result = 0;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), length);
    } while (result < 0 && errno == EINTR);
    if (result == 0)
        return 0;
    if (errno == EINPROGRESS)
        return 1;
    *error = errno;
    return -1;
}

// Gives the system's error number for a finished connect, or 0 when it succeeded. Reading SO_ERROR
// also clears it, so a second call does not return the same failure again.
int nativeConnectError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

void nativeClose(int fd) {
    ::close(fd);
}

// The new descriptor refers to the same connection, which lasts until both are closed. The result
// is -1 on failure.
int nativeDuplicate(int fd) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool nativeWasReset(int fd) {
    // After an orderly close by the peer the connection waits for our close;
    // after a reset it is gone. But a peer that has closed in order answers
    // what we send after its close with a reset, and then the connection is
    // gone too: the system marks that reset with EPIPE rather than
    // ECONNRESET, and the close it followed was an orderly one.
    tcp_info info{};
    socklen_t length = sizeof info;
    // A failed query, or a connection not yet in the closed state, does not count as a reset.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_state != TCP_CLOSE)
        return false;
    int error = 0;
    // getsockopt writes the size it returned into length, so it must be set again for the smaller
    // int.
    length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return true;
    // In the closed state, ECONNRESET counts as a reset, and so does 0, as when the error has
    // already been read and cleared; only EPIPE does not. This read clears the pending error as
    // well.
    return error != EPIPE;
}

// Turns an errno value from the native calls into a Windows Sockets number. Some share one, such
// as EMFILE and ENFILE; a value not listed, 0 included, gives WSAECONNABORTED, so the result is
// never 0.
int winsockError(int systemError) {
    switch (systemError) {
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case ECONNRESET:
        return WSAECONNRESET;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return WSAEHOSTUNREACH;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETDOWN:
        return WSAENETDOWN;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EINVAL:
        return WSAEINVAL;
    case EISCONN:
        return WSAEISCONN;
    default:
        return WSAECONNABORTED;
    }
}
} // namespace Winsock::Internal
