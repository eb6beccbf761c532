// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Blocking stream sockets with the calls, contracts and error numbers of
// Windows Sockets 1.1, built over QtNetwork.
//
// A call that has to wait (name lookup, connect, send, recv) runs a nested
// QEventLoop until it completes: that loop is the blocking hook, so timers,
// repaints and clicks keep arriving while the call waits. One blocking call
// runs at a time; a second one started from a handler during the wait fails
// with WSAEINPROGRESS. WSACancelBlockingCall ends the call in progress with
// WSAEINTR, and so does the end of the program: once QCoreApplication::exit()
// has been called every nested loop returns at once, and a call waiting in
// one (or starting one later) fails with WSAEINTR instead of waiting; once
// WSAProgramEnding() has been called, every blocking call fails at once with
// WSAEINTR, even one whose bytes are already there, until the main loop has
// returned.
//
// Every failure returns SocketError (or InvalidSocket, or no entry) and leaves
// a nonzero error number for WSAGetLastError.
//
// IPv6 comes in beside IPv4 the way later versions of Windows Sockets brought
// it: a name lookup gives every address of the name, of both families; a
// socket of the family AfInet6 connects to IPv6 and IPv4 addresses alike; and
// WSAConnectByList connects to whichever address of a list answers first.
//
// The names live in the namespace Winsock so that they never meet the C
// library's socket functions. Include this header before, or instead of, the
// system's socket headers: those define some of these words as macros.
#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QSslSocket;

namespace Winsock {

using SOCKET = int;
inline constexpr SOCKET InvalidSocket = -1;
inline constexpr int SocketError = -1;

inline constexpr int AfInet = 2;     // address family: IPv4
inline constexpr int AfInet6 = 23;   // address family: IPv6 (and IPv4)
inline constexpr int SockStream = 1; // socket type: stream
inline constexpr int IpprotoTcp = 6; // protocol: TCP (0 chooses it too)
inline constexpr std::uint32_t InaddrNone = 0xFFFFFFFFu;
inline constexpr int MsgPeek = 2; // recv: look at the bytes, leave them there

// Error numbers, in Windows Sockets numbering.
inline constexpr int WSAEINTR = 10004;           // the blocking call was cancelled
inline constexpr int WSAEACCES = 10013;          // permission denied
inline constexpr int WSAEFAULT = 10014;          // bad pointer or length
inline constexpr int WSAEINVAL = 10022;          // invalid argument, or no call to cancel
inline constexpr int WSAEMFILE = 10024;          // no more socket handles
inline constexpr int WSAEWOULDBLOCK = 10035;     // resource temporarily unavailable
inline constexpr int WSAEINPROGRESS = 10036;     // another blocking call is in progress
inline constexpr int WSAENOTSOCK = 10038;        // not a socket handle
inline constexpr int WSAEPROTONOSUPPORT = 10043; // protocol not supported
inline constexpr int WSAESOCKTNOSUPPORT = 10044; // socket type not supported
inline constexpr int WSAEOPNOTSUPP = 10045;      // flags not supported
inline constexpr int WSAEAFNOSUPPORT = 10047;    // address family not supported
inline constexpr int WSAEADDRINUSE = 10048;      // address in use
inline constexpr int WSAEADDRNOTAVAIL = 10049;   // address not available
inline constexpr int WSAENETDOWN = 10050;        // network is down
inline constexpr int WSAENETUNREACH = 10051;     // network unreachable
inline constexpr int WSAECONNABORTED = 10053;    // connection aborted
inline constexpr int WSAECONNRESET = 10054;      // connection reset by the peer
inline constexpr int WSAENOBUFS = 10055;         // out of buffer space
inline constexpr int WSAEISCONN = 10056;         // already connected
inline constexpr int WSAENOTCONN = 10057;        // not connected
inline constexpr int WSAETIMEDOUT = 10060;       // connection timed out
inline constexpr int WSAECONNREFUSED = 10061;    // connection refused
inline constexpr int WSAEHOSTUNREACH = 10065;    // no route to host
inline constexpr int WSASYSNOTREADY = 10091;     // network subsystem unavailable
inline constexpr int WSAVERNOTSUPPORTED = 10092; // requested version not supported
inline constexpr int WSANOTINITIALISED = 10093;  // WSAStartup has not been called
inline constexpr int WSAHOST_NOT_FOUND = 11001;  // no such host
inline constexpr int WSATRY_AGAIN = 11002;       // name lookup failed for now
inline constexpr int WSANO_RECOVERY = 11003;     // name lookup failed for good
inline constexpr int WSANO_DATA = 11004;         // the name has no address

// Every error number this layer can report.
inline constexpr std::array<int, 31> ErrorNumbers{
    WSAEINTR,       WSAEACCES,          WSAEFAULT,          WSAEINVAL,          WSAEMFILE,       WSAEWOULDBLOCK,
    WSAEINPROGRESS, WSAENOTSOCK,        WSAEPROTONOSUPPORT, WSAESOCKTNOSUPPORT, WSAEOPNOTSUPP,   WSAEAFNOSUPPORT,
    WSAEADDRINUSE,  WSAEADDRNOTAVAIL,   WSAENETDOWN,        WSAENETUNREACH,     WSAECONNABORTED, WSAECONNRESET,
    WSAENOBUFS,     WSAEISCONN,         WSAENOTCONN,        WSAETIMEDOUT,       WSAECONNREFUSED, WSAEHOSTUNREACH,
    WSASYSNOTREADY, WSAVERNOTSUPPORTED, WSANOTINITIALISED,  WSAHOST_NOT_FOUND,  WSATRY_AGAIN,    WSANO_RECOVERY,
    WSANO_DATA};

// The start-up data block.
struct WSADATA {
    std::uint16_t wVersion = 0;
    std::uint16_t wHighVersion = 0;
    char szDescription[257] = {};
    char szSystemStatus[129] = {};
    std::uint16_t iMaxSockets = 0;
    std::uint16_t iMaxUdpDg = 0;
};

// An IPv4 socket address: 16 bytes, port and address in network byte order.
struct SOCKADDR_IN {
    std::int16_t sin_family = 0;
    std::uint16_t sin_port = 0;
    std::uint32_t sin_addr = 0;
    char sin_zero[8] = {};
};
static_assert(sizeof(SOCKADDR_IN) == 16);

// A host entry: every address of the host, IPv6 and IPv4, in the order the
// system's resolver gives them (it sorts them by the address selection rules
// of RFC 6724, best first), each once; and among them the IPv4 addresses,
// four bytes each in network order, as the older calls know them.
struct HOSTENT {
    QByteArray h_name;
    int h_addrtype = AfInet;
    int h_length = 4;
    std::vector<std::array<std::uint8_t, 4>> h_addr_list;
    QList<QHostAddress> h_addresses;
};

// A service entry: the port in network byte order.
struct SERVENT {
    QByteArray s_name;
    std::uint16_t s_port = 0;
    QByteArray s_proto;
};

// Starts the sockets layer; counted, so every success wants one WSACleanup.
// 0 on success, else the error number (nothing for WSAGetLastError).
int WSAStartup(std::uint16_t versionRequested, WSADATA* data);
// Balances one WSAStartup. The last one closes every socket still open.
int WSACleanup();

// "a.b.c.d" (four decimal parts, 0 to 255) in network byte order, or
// InaddrNone for any other text.
std::uint32_t inet_addr(const char* text);
// Name to addresses (an international name in its ASCII form) through the
// system's resolver, on a thread of its own that nothing waits for: the call
// can be cancelled like any other, and a lookup given up never holds the end
// of the program, whatever the resolver does. A name that exists but has no
// address at all, of either family, fails with WSANO_DATA.
std::optional<HOSTENT> gethostbyname(const char* name);
// The system's services database.
std::optional<SERVENT> getservbyname(const char* name, const char* proto);

std::uint16_t htons(std::uint16_t value);
std::uint16_t ntohs(std::uint16_t value);
std::uint32_t htonl(std::uint32_t value);
std::uint32_t ntohl(std::uint32_t value);

// A TCP socket: AfInet (IPv4 only) or AfInet6 (IPv6 and IPv4), SockStream,
// protocol 0 or IpprotoTcp. The system's sockets behind it are made by its
// connect, one for each address tried, of that address's family.
SOCKET socket(int af, int type, int protocol);
// Connects to an IPv4 address; blocks until connected or failed. namelen
// must be 16. A reset during the connect is a failure, never a reason to try
// again.
int connect(SOCKET s, const SOCKADDR_IN* name, int namelen);
// How long an attempt of WSAConnectByList has to connect before the next
// address is tried beside it.
inline constexpr int ConnectAttemptDelayMs = 250;
// Connects to one of the addresses, all on the same port (host byte order),
// as RFC 8305 ("Happy Eyeballs") has it, in one blocking call: the addresses
// are taken by turns of family, beginning with the family of the first one
// and keeping the given order within each family. The first is tried; when an
// attempt has not connected within ConnectAttemptDelayMs the next one starts
// beside it, and when one fails the next one starts at once. The first
// connection made is kept and every other attempt is closed. Cancelling the
// call, closing the socket and the end of the program end every attempt at
// once (WSAEINTR). When every attempt fails, the error is that of the first
// one, an address of the first family. *connected (when given) receives the
// address connected to. An AfInet socket takes IPv4 addresses only
// (WSAEAFNOSUPPORT for a list with another), and an empty list is WSAEINVAL.
int WSAConnectByList(SOCKET s, const QList<QHostAddress>& addresses, std::uint16_t port,
                     QHostAddress* connected = nullptr);
// Sends; blocks until the bytes have been handed to the system. Returns how
// many bytes went out (all of them, unless a test limits it), or SocketError.
// After the peer's orderly close a send is taken as well, and the next
// receive reports the close: only a reset the peer made reads as a reset.
int send(SOCKET s, const char* buf, int len, int flags);
// Receives what has arrived, at most len bytes; blocks while nothing has.
// 0 when the peer has closed the connection and nothing is left to read.
// flags 0 or MsgPeek: with MsgPeek the bytes stay to be received again, and a
// receive right after it of at most that many bytes takes exactly those.
// At most 64 KiB that have arrived wait to be received; beyond that the
// system's flow control holds the sender back.
int recv(SOCKET s, char* buf, int len, int flags);
// Closes a socket; a blocking call waiting on it ends with WSAEINTR.
int closesocket(SOCKET s);

int WSAGetLastError();
void WSASetLastError(int error);
// Whether a blocking call is in progress.
bool WSAIsBlocking();
// Ends the blocking call in progress with WSAEINTR. SocketError with
// WSAEINVAL when none is in progress.
int WSACancelBlockingCall();
// How many WSAStartup calls are not balanced yet.
int WSAStartupCount();
// The program is ending: the blocking call in progress ends with WSAEINTR,
// and from now on every blocking call fails at once with WSAEINTR, also one
// whose bytes have already arrived, so that no server can keep a call alive
// by sending without end; until the application's main loop has returned.
void WSAProgramEnding();

// For layers built on top of a connected socket (TLS), which need the same
// blocking behaviour for their own waits:
// The socket object behind a handle, or nullptr.
QSslSocket* WSASocketObject(SOCKET s);
// Waits like a blocking call until done() holds. done() is tested again
// whenever one of the sockets signals something or WSAWakeBlockingCall() is
// called. 0, or SocketError with WSAEINTR / WSAEINPROGRESS.
int WSABlockingWait(const std::function<bool()>& done);
void WSAWakeBlockingCall();
// The error number for a failure that QtNetwork reports; never 0.
int WSAErrorFromSocket(QAbstractSocket::SocketError error, const QString& errorString);

// Faults that loopback cannot produce honestly, for tests. All off unless a
// test turns them on.
struct TSocketFaults {
    // WSAStartup fails with this error number (0: it works).
    int StartupError = 0;
    // socket() fails with this error number (0: it works).
    int CreateError = 0;
    // A name lookup never answers; it ends only when cancelled.
    bool LookupNeverAnswers = false;
    // send() takes at most this many bytes per call (0: no limit).
    int SendLimit = 0;
};
// Installs faults; returns the previous ones.
TSocketFaults SetSocketFaults(const TSocketFaults& faults);

// Names and connects of the tests' own, for what loopback cannot show: a name
// with addresses a test chooses (one with IPv6 addresses only, one with none),
// a connect that never completes, one that fails as over a network that
// cannot be reached. Empty unless a test fills it. Addresses match whatever
// their text form.
struct TAddressFaults {
    // Names, in lower case, answered with these addresses (in this order)
    // instead of by the system's resolver; an empty list: the name exists but
    // has no address.
    QMap<QByteArray, QList<QHostAddress>> Names;
    // A connect to one of these addresses never completes: it ends only when
    // cancelled or closed.
    QList<QHostAddress> Held;
    // A connect to one of these addresses fails at once with the error number.
    QList<std::pair<QHostAddress, int>> Failing;
    // Names, in lower case, whose every second lookup (the second, the
    // fourth ...) fails with WSATRY_AGAIN, as when the name server does not
    // always answer; the others are answered as they would be without it.
    QList<QByteArray> Flaky;
};
// Installs them, with no lookup of a flaky name made yet; returns the
// previous ones.
TAddressFaults SetAddressFaults(const TAddressFaults& faults);
// For tests that need an event at an exact moment: runs whenever a send() or
// recv() returns, before its caller goes on (the call's error number stays
// for WSAGetLastError). Returns the previous one; an empty one runs nothing.
std::function<void()> SetAfterSocketCall(std::function<void()> hook);

} // namespace Winsock
