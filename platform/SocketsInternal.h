// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the files of the sockets layer share, and nothing for its callers, who
// include platform/Sockets.h: Sockets.cpp holds the socket calls and the
// system calls below QtNetwork, NameLookup.cpp the name lookup on its thread
// of its own, ConnectRace.cpp the connect to whichever address of a list
// answers first; the descriptor handle below is the one owner of every
// system socket they make.
#include "platform/Sockets.h"

#include <QByteArray>
#include <QEventLoop>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QSslSocket>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace Winsock::Internal {

// The system calls below QtNetwork, defined after the system headers they
// need, whose macros would clash with the names of the layer: at the end of
// Sockets.cpp, and the name lookup at the end of NameLookup.cpp.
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

// The state of the layer.
extern int lastError;
extern int startups;
// Set while the program is ending: every blocking call fails at once.
extern bool ending;
extern TSocketFaults faults;
extern TAddressFaults addressFaults;
// The lookups of each flaky name so far.
extern QMap<QByteArray, int> flakyLookups;

// Records a failure. A failure always has a number: 0 would read as success.
int fail(int error);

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

// The blocking call in progress: its nested loop and what it waits for.
struct Wait {
    QEventLoop loop;
    std::function<bool()> done;
    SOCKET socket = InvalidSocket;
    bool woken = false;
    bool canceled = false;
};
extern Wait* current;

// Ends the blocking call in progress once what it waits for has come.
void wake();
// Runs the nested loop until done() holds. The loop also returns when the
// call is cancelled, and at once, without having waited, once the
// application has been told to exit: both end the call with WSAEINTR.
int blockingWait(const std::function<bool()>& done, SOCKET socket);

// The checks a look-up in one of the system's databases (names, services)
// starts with; false with the error recorded.
bool lookupMayStart(bool argumentsGiven);

// An IPv4 address written as IPv6 (::ffff:a.b.c.d) as the IPv4 address it is.
QHostAddress plainAddress(const QHostAddress& address);
bool isIPv6(const QHostAddress& address);

// The connect of a socket to the first of the addresses that answers, as
// WSAConnectByList describes it; the socket is connected when it returns 0.
int connectToAny(SOCKET s, const std::shared_ptr<Record>& record, const QList<QHostAddress>& addresses,
                 std::uint16_t port, QHostAddress* connected);

} // namespace Winsock::Internal
