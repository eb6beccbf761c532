// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Sockets.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace Winsock {
namespace {

// The system calls below QtNetwork, defined at the end of this file after the
// system headers they need, whose macros would clash with the names above.
//
// The services database: the port in network byte order.
std::optional<std::uint16_t> systemServicePort(const char* name, const char* proto);
// A non-blocking TCP socket, over IPv6 or IPv4; -1 and the system's error
// number on failure.
int nativeSocket(bool ipv6, int* error);
// Starts a connect to an address of the socket's family (port in host byte
// order): 0 connected, 1 in progress, -1 failed with the system's error
// number.
int nativeConnect(int fd, const QHostAddress& address, std::uint16_t port, int* error);
// The outcome of a connect in progress: 0, or the system's error number.
int nativeConnectError(int fd);
void nativeClose(int fd);
// A second descriptor of the same socket, or -1.
int nativeDuplicate(int fd);
// Whether the connection ended with a reset rather than an orderly close.
bool nativeWasReset(int fd);
// A system error number in Winsock numbering; never 0.
int winsockError(int systemError);
// The system's name lookup (getaddrinfo) of an ASCII name: 0 and every
// address it gives, of both families, in its order (sorted by the address
// selection rules of RFC 6724); or WSAHOST_NOT_FOUND, WSANO_DATA or
// WSATRY_AGAIN. It may take as long as the resolver takes.
int nativeLookup(const QByteArray& name, QList<QHostAddress>* addresses);

// A descriptor of the system and its one owner, which closes it: a handle
// given another descriptor, or moved onto, closes the one it held, so that
// no descriptor is ever dropped unclosed. Release hands it to an owner that
// closes it itself.
class TDescriptor {
  public:
    TDescriptor() = default;
    explicit TDescriptor(int fd) : fd_(fd) {}
    TDescriptor(TDescriptor&& other) noexcept : fd_(other.Release()) {}
    TDescriptor& operator=(TDescriptor&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    ~TDescriptor() { Reset(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) {
        if (fd_ >= 0 && fd_ != fd)
            nativeClose(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

int lastError = 0;
int startups = 0;
// Set while the program is ending: every blocking call fails at once.
bool ending = false;
constexpr qint64 ReadBufferSize = 64 * 1024;
bool postRoutineAdded = false;
TSocketFaults faults;
TAddressFaults addressFaults;
// The lookups of each flaky name so far.
QMap<QByteArray, int> flakyLookups;
std::function<void()> afterSocketCall;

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
    Broken,     // the connection broke with `error`
};

// The connect itself is made on sockets of the system, one for each address
// tried, each made when its attempt starts and of that address's family; the
// one that connected is handed to the QSslSocket: QtNetwork takes a reset
// during the connect for a reason to connect again, and again, and reports
// most failures of a connect as one error. From then on everything goes
// through the QSslSocket, which owns that descriptor.
struct Record {
    std::unique_ptr<QSslSocket> socket;
    int family = AfInet;
    // A second descriptor kept after the hand-over: QtNetwork reports a reset
    // connection like a closed one, and this one still shows the difference.
    TDescriptor watch;
    Phase phase = Phase::Created;
    int error = 0;

    // The peer ended the connection: closed, or reset.
    void peerEnded() {
        if (phase != Phase::Connected)
            return;
        if (watch.Valid() && nativeWasReset(watch.Get())) {
            phase = Phase::Broken;
            error = WSAECONNRESET;
        } else {
            phase = Phase::PeerClosed;
        }
    }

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

// A name lookup in flight on its own thread. The receiver, on the thread that
// asked, is there while someone waits for the answer; the lookup's thread
// tells it under the lock, and never after it is gone.
struct Lookup {
    std::mutex mutex;
    QObject* receiver = nullptr;
    bool answered = false;
    int error = 0;
    QList<QHostAddress> addresses;
};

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
    if (ending)
        return fail(WSAEINTR);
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
    if (blocking && ending) {
        fail(WSAEINTR);
        return nullptr;
    }
    return record;
}

void watch(Record* record) {
    QSslSocket* socket = record->socket.get();
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                     [record, socket](QAbstractSocket::SocketError error) {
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

namespace {
// The system's lookup of an ASCII name, on a thread of its own that nothing
// ever waits for: a resolver that never answers keeps that thread, never a
// call or the end of the program. Its answer comes back through the event
// loop; a lookup that was given up finds nobody to tell. 0 and the
// addresses, or the error number of the lookup; SocketError when the wait
// failed (cancelled, or the program ending), with the error recorded.
int systemLookup(const QByteArray& ace, QList<QHostAddress>* addresses) {
    QObject receiver;
    const auto lookup = std::make_shared<Lookup>();
    lookup->receiver = &receiver;
    try {
        std::thread([lookup, ace] {
            QList<QHostAddress> found;
            const int error = nativeLookup(ace, &found);
            const std::lock_guard<std::mutex> guard(lookup->mutex);
            if (!lookup->receiver)
                return;
            lookup->error = error;
            lookup->addresses = std::move(found);
            lookup->answered = true;
            QMetaObject::invokeMethod(
                lookup->receiver, [] { wake(); }, Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error&) {
        return fail(WSAENOBUFS);
    }
    const int waited = blockingWait(
        [&lookup] {
            const std::lock_guard<std::mutex> guard(lookup->mutex);
            return lookup->answered;
        },
        InvalidSocket);
    {
        const std::lock_guard<std::mutex> guard(lookup->mutex);
        lookup->receiver = nullptr;
    }
    if (waited != 0)
        return SocketError;
    *addresses = lookup->addresses;
    return lookup->error;
}

// An IPv4 address written as IPv6 (::ffff:a.b.c.d) as the IPv4 address it is.
QHostAddress plainAddress(const QHostAddress& address) {
    bool isIPv4 = false;
    const std::uint32_t value = address.toIPv4Address(&isIPv4);
    return isIPv4 && address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(value) : address;
}

bool isIPv6(const QHostAddress& address) {
    return plainAddress(address).protocol() == QAbstractSocket::IPv6Protocol;
}
} // namespace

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
    if (ending) {
        fail(WSAEINTR);
        return std::nullopt;
    }
    if (faults.LookupNeverAnswers) {
        blockingWait([] { return false; }, InvalidSocket);
        return std::nullopt;
    }
    const QByteArray ace = QUrl::toAce(QString::fromUtf8(name));
    if (ace.isEmpty()) {
        // No name the resolver could be asked for (an empty label, one too
        // long ...).
        fail(WSAHOST_NOT_FOUND);
        return std::nullopt;
    }
    if (addressFaults.Flaky.contains(ace.toLower()) && ++flakyLookups[ace.toLower()] % 2 == 0) {
        fail(WSATRY_AGAIN);
        return std::nullopt;
    }
    QList<QHostAddress> addresses;
    int error = 0;
    if (const auto given = addressFaults.Names.constFind(ace.toLower()); given != addressFaults.Names.constEnd())
        addresses = *given;
    else if ((error = systemLookup(ace, &addresses)) == SocketError)
        return std::nullopt;
    if (error != 0) {
        fail(error);
        return std::nullopt;
    }
    HOSTENT entry;
    entry.h_name = name;
    for (const QHostAddress& found : std::as_const(addresses)) {
        const QHostAddress address = plainAddress(found);
        if (address.isNull() || entry.h_addresses.contains(address))
            continue;
        entry.h_addresses.append(address);
        bool isIPv4 = false;
        const std::uint32_t value = address.toIPv4Address(&isIPv4);
        if (isIPv4)
            entry.h_addr_list.push_back({static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                         static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
    }
    if (entry.h_addresses.isEmpty()) {
        // The name exists but has no address of either family.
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
    if (af != AfInet && af != AfInet6)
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
    record->family = af;
    record->socket = std::make_unique<QSslSocket>();
    // A plain TCP connection to the address given, never through a proxy.
    record->socket->setProxy(QNetworkProxy::NoProxy);
    // What has arrived and not been received waits in a buffer of this size;
    // beyond it the system's flow control holds the sender back, so a flood
    // never piles up here.
    record->socket->setReadBufferSize(ReadBufferSize);
    watch(record.get());
    sockets.emplace(handle, std::move(record));
    return handle;
}

namespace {
// One attempt of a connect, on a system socket of its own.
struct Attempt {
    enum class State { Waiting, Connecting, Connected, Failed };
    QHostAddress address;
    // Made when the attempt starts; the notifier on it goes first.
    TDescriptor fd;
    std::unique_ptr<QSocketNotifier> notifier;
    State state = State::Waiting;
    int error = 0;

    explicit Attempt(QHostAddress a) : address(std::move(a)) {}
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt() { close(); }
    void close() {
        notifier.reset();
        fd.Reset();
    }
    void failed(int winsockNumber) {
        close();
        state = State::Failed;
        error = winsockNumber;
    }
};

bool listed(const QList<QHostAddress>& list, const QHostAddress& address) {
    return std::any_of(list.begin(), list.end(),
                       [&address](const QHostAddress& entry) { return plainAddress(entry) == address; });
}

// The addresses in the order they are tried: by turns of family, the first
// address's family first, each family in the order given.
std::vector<QHostAddress> attemptOrder(const QList<QHostAddress>& addresses) {
    std::vector<QHostAddress> first, other, order;
    for (const QHostAddress& address : addresses)
        (isIPv6(address) == isIPv6(addresses.first()) ? first : other).push_back(plainAddress(address));
    for (std::size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
        if (i < first.size())
            order.push_back(first[i]);
        if (i < other.size())
            order.push_back(other[i]);
    }
    return order;
}

// Starts one attempt; it leaves it connecting, connected or failed.
void startAttempt(Attempt& attempt, std::uint16_t port, const std::function<void(Attempt&)>& settled) {
    const bool ipv6 = isIPv6(attempt.address);
    if (attempt.address.isNull() || attempt.address.isEqual(QHostAddress::AnyIPv4) ||
        attempt.address.isEqual(QHostAddress::AnyIPv6)) {
        attempt.failed(WSAEADDRNOTAVAIL);
        return;
    }
    int error = 0;
    // A socket of the address's family, for this attempt alone.
    attempt.fd.Reset(nativeSocket(ipv6, &error));
    if (!attempt.fd.Valid()) {
        attempt.failed(winsockError(error));
        return;
    }
    for (const auto& [address, number] : std::as_const(addressFaults.Failing)) {
        if (plainAddress(address) == attempt.address) {
            attempt.failed(number);
            return;
        }
    }
    attempt.state = Attempt::State::Connecting;
    if (listed(addressFaults.Held, attempt.address))
        return;
    const int started = nativeConnect(attempt.fd.Get(), attempt.address, port, &error);
    if (started < 0) {
        attempt.failed(winsockError(error));
        return;
    }
    if (started == 0) {
        attempt.state = Attempt::State::Connected;
        return;
    }
    attempt.notifier = std::make_unique<QSocketNotifier>(attempt.fd.Get(), QSocketNotifier::Write);
    Attempt* a = &attempt;
    QObject::connect(a->notifier.get(), &QSocketNotifier::activated, a->notifier.get(), [a, settled] {
        // Disabled, not destroyed: it is the sender of this call. Its socket
        // stays open until the connect returns, so that no later attempt
        // gets the same descriptor number meanwhile.
        a->notifier->setEnabled(false);
        const int outcome = nativeConnectError(a->fd.Get());
        a->state = outcome == 0 ? Attempt::State::Connected : Attempt::State::Failed;
        a->error = outcome == 0 ? 0 : winsockError(outcome);
        settled(*a);
    });
}

// The connect of a socket to the first of the addresses that answers, as
// WSAConnectByList describes it; the socket is connected when it returns 0.
int connectToAny(SOCKET s, const std::shared_ptr<Record>& record, const QList<QHostAddress>& addresses,
                 std::uint16_t port, QHostAddress* connected) {
    Record* r = record.get();
    if (r->phase != Phase::Created)
        return fail(WSAEISCONN);
    std::vector<std::unique_ptr<Attempt>> attempts;
    for (const QHostAddress& address : attemptOrder(addresses))
        attempts.push_back(std::make_unique<Attempt>(address));

    Attempt* winner = nullptr;
    std::size_t started = 0;
    QTimer delay;
    delay.setSingleShot(true);
    delay.setTimerType(Qt::PreciseTimer);
    delay.setInterval(ConnectAttemptDelayMs);
    std::function<void()> startNext;
    // An attempt has connected or failed: the first to connect wins; a
    // failure brings the next attempt forward.
    const std::function<void(Attempt&)> settled = [&](Attempt& attempt) {
        if (attempt.state == Attempt::State::Connected) {
            if (!winner)
                winner = &attempt;
        } else {
            startNext();
        }
        wake();
    };
    startNext = [&] {
        while (!winner && started < attempts.size()) {
            Attempt& attempt = *attempts[started++];
            startAttempt(attempt, port, settled);
            if (attempt.state == Attempt::State::Connected) {
                winner = &attempt;
                return;
            }
            if (attempt.state == Attempt::State::Connecting) {
                delay.start();
                return;
            }
        }
    };
    QObject::connect(&delay, &QTimer::timeout, &delay, [&] {
        startNext();
        wake();
    });

    r->phase = Phase::Connecting;
    startNext();
    const auto done = [&] {
        return winner || (started == attempts.size() &&
                          std::all_of(attempts.begin(), attempts.end(), [](const std::unique_ptr<Attempt>& a) {
                              return a->state == Attempt::State::Failed;
                          }));
    };
    const int waited = blockingWait(done, s);
    delay.stop();
    r->phase = Phase::Created;
    // Whatever happened, no attempt but the winner's outlives the call.
    if (waited != 0)
        return SocketError;
    if (!winner)
        return fail(attempts.front()->error);
    const QHostAddress address = winner->address;
    winner->notifier.reset();
    TDescriptor fd = std::move(winner->fd);
    winner = nullptr;
    attempts.clear();
    if (!r->socket->setSocketDescriptor(fd.Get(), QAbstractSocket::ConnectedState, QIODevice::ReadWrite))
        return fail(WSAErrorFromSocket(r->socket->error(), r->socket->errorString()));
    r->watch = TDescriptor(nativeDuplicate(fd.Get()));
    // The QSslSocket closes it from now on.
    fd.Release();
    r->phase = Phase::Connected;
    if (connected)
        *connected = address;
    return 0;
}
} // namespace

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
    return connectToAny(s, record, {QHostAddress(address)}, port, nullptr);
}

int WSAConnectByList(SOCKET s, const QList<QHostAddress>& addresses, std::uint16_t port, QHostAddress* connected) {
    auto record = usable(s, true);
    if (!record)
        return SocketError;
    if (addresses.isEmpty())
        return fail(WSAEINVAL);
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
    if (!buf && len > 0)
        return WSAEFAULT;
    if (len < 0)
        return WSAEINVAL;
    if ((flags & ~allowedFlags) != 0)
        return WSAEOPNOTSUPP;
    return 0;
}

// A call's result, after the test's hook for that moment has run.
int afterCall(int result) {
    if (afterSocketCall) {
        const int error = lastError;
        afterSocketCall();
        lastError = error;
    }
    return result;
}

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
    const int count = faults.SendLimit > 0 ? std::min(len, faults.SendLimit) : len;
    Record* r = record.get();
    if (r->socket->write(buf, count) != count)
        return fail(WSAErrorFromSocket(r->socket->error(), r->socket->errorString()));
    if (blockingWait([r] { return r->socket->bytesToWrite() == 0 || r->phase != Phase::Connected; }, s) != 0)
        return SocketError;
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
    if (record->phase == Phase::Created || record->phase == Phase::Connecting)
        return fail(WSAENOTCONN);
    if (len == 0)
        return 0;
    Record* r = record.get();
    if (blockingWait([r] { return r->socket->bytesAvailable() > 0 || r->phase != Phase::Connected; }, s) != 0)
        return SocketError;
    if (r->socket->bytesAvailable() > 0) {
        const qint64 count = (flags & MsgPeek) ? r->socket->peek(buf, len) : r->socket->read(buf, len);
        if (count < 0)
            return fail(WSAErrorFromSocket(r->socket->error(), r->socket->errorString()));
        return static_cast<int>(count);
    }
    if (r->phase == Phase::PeerClosed)
        return 0;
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

int WSACancelBlockingCall() {
    if (!current)
        return fail(WSAEINVAL);
    cancelCurrent();
    return 0;
}

int WSAStartupCount() {
    return startups;
}

void WSAProgramEnding() {
    ending = true;
    if (current)
        cancelCurrent();
    // The end lasts until the main loop has returned, as the end that
    // QCoreApplication::exit() puts on every event loop does; a main loop that
    // runs after that starts the program afresh.
    static QPointer<QCoreApplication> watched;
    if (QCoreApplication* app = QCoreApplication::instance(); app && watched != app) {
        watched = app;
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { ending = false; });
    }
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

TAddressFaults SetAddressFaults(const TAddressFaults& newFaults) {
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

namespace Winsock {
namespace {
std::optional<std::uint16_t> systemServicePort(const char* name, const char* proto) {
    const servent* entry = ::getservbyname(name, proto);
    if (!entry)
        return std::nullopt;
    // s_port holds the 16-bit port in network byte order.
    return static_cast<std::uint16_t>(entry->s_port);
}

int nativeSocket(bool ipv6, int* error) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        *error = errno;
    return fd;
}

int nativeConnect(int fd, const QHostAddress& address, std::uint16_t port, int* error) {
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
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_state != TCP_CLOSE)
        return false;
    int error = 0;
    length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return true;
    return error != EPIPE;
}

int nativeLookup(const QByteArray& name, QList<QHostAddress>* addresses) {
    addrinfo hints{};
    // Both families; the order of the answer is the resolver's choice of
    // which address is best to try first.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int result = ::getaddrinfo(name.constData(), nullptr, &hints, &list);
    if (result != 0) {
        // A name without any address; no such name; anything else is a
        // resolver that could not answer (no name server reachable, ...).
        if (result == EAI_NODATA)
            return WSANO_DATA;
        if (result == EAI_NONAME || result == EAI_FAIL)
            return WSAHOST_NOT_FOUND;
        return WSATRY_AGAIN;
    }
    for (const addrinfo* entry = list; entry; entry = entry->ai_next)
        if (entry->ai_addr)
            addresses->append(QHostAddress(entry->ai_addr));
    ::freeaddrinfo(list);
    return 0;
}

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
} // namespace
} // namespace Winsock
