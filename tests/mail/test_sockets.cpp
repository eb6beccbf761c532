// SPDX-License-Identifier: GPL-3.0-or-later
// The blocking sockets layer on real loopback sockets.
#include "platform/Sockets.h"
#include "tests/harness/FakeServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace Winsock;

namespace {
SOCKADDR_IN loopback(quint16 port) {
    SOCKADDR_IN address;
    address.sin_family = AfInet;
    address.sin_port = htons(port);
    address.sin_addr = inet_addr("127.0.0.1");
    return address;
}

// What the peer has received once it holds count bytes, or after 5 s.
QByteArray readFrom(QTcpSocket* peer, int count) {
    // TCP may deliver the bytes in pieces, so each poll appends what has come so far. The result
    // of the wait is dropped on purpose: after a timeout the caller gets the short array, and its
    // comparison shows what is missing. More than count bytes can come back if they arrived
    // together.
    QByteArray bytes;
    (void)QTest::qWaitFor(
        [&] {
            bytes += peer->readAll();
            return bytes.size() >= count;
        },
        5000);
    return bytes;
}

// Runs fn from the event loop after ms milliseconds, that is, inside the
// blocking call the test makes next.
void during(int ms, std::function<void()> fn) {
    // The timer fires only while an event loop runs, which is what a blocking call does as it
    // waits. Locals that fn captures by reference must therefore live until that call has
    // returned, and the call must still be waiting after ms milliseconds for fn to run inside it.
    QTimer::singleShot(ms, std::move(fn));
}

// Order and duplicates are kept, because the tests on order and on repeated addresses depend on
// both. Comparison is by value: "0:0::1" and "::1" become equal addresses.
QList<QHostAddress> addresses(const QStringList& texts) {
    QList<QHostAddress> list;
    for (const QString& text : texts)
        list << QHostAddress(text);
    return list;
}

const QHostAddress V4(QHostAddress::LocalHost);
const QHostAddress V6(QHostAddress::LocalHostIPv6);
} // namespace

Q_DECLARE_METATYPE(QList<QHostAddress>)

class TestSockets : public QObject {
    Q_OBJECT

    WSADATA data_;
    // Shared by all tests and bound to the IPv4 loopback alone. The sockets it hands out are its
    // children, so a test need not delete the peer it got from connected().
    QTcpServer server_;

    // A connected socket, and the server's end of it.
    SOCKET connected(QTcpSocket** peer) {
        // The connect can finish before the server object has accepted anything, since the system
        // completes the handshake for a listening socket. Client and server can therefore share
        // one thread: first the connect, then the event loop to fetch the server's end.
        const SOCKET s = socket(AfInet, SockStream, 0);
        const SOCKADDR_IN address = loopback(server_.serverPort());
        // The qualifier is needed: inside a QObject class a plain connect finds QObject::connect.
        if (Winsock::connect(s, &address, sizeof address) != 0)
            return InvalidSocket;
        // Connections left over from earlier tests are passed over.
        const quint16 local = WSASocketObject(s)->localPort();
        *peer = nullptr;
        const bool found = QTest::qWaitFor(
            [&] {
                while (!*peer && server_.hasPendingConnections()) {
                    QTcpSocket* next = server_.nextPendingConnection();
                    // The client's local port is the peer port at the server's end, which tells
                    // this connection from leftovers. Deleting the others also closes them.
                    if (next->peerPort() == local)
                        *peer = next;
                    else
                        delete next;
                }
                return *peer != nullptr;
            },
            5000);
        if (!found)
            return InvalidSocket;
        return s;
    }

  private slots:
    // Port 0 lets the system choose a free one; the tests ask serverPort() for it.
    void initTestCase() { QVERIFY(server_.listen(QHostAddress::LocalHost, 0)); }

    // Faults are cleared before WSAStartup because one of them makes the startup itself fail. Each
    // test begins with a startup count of exactly 1, on which the counting tests rely.
    void init() {
        SetSocketFaults({});
        SetAddressFaults({});
        QCOMPARE(WSAStartup(0x0101, &data_), 0);
    }

    void cleanup() {
        SetSocketFaults({});
        SetAddressFaults({});
        // Tests leave different counts behind, from 0 to 2, so this goes on until none is left.
        // The last cleanup also closes every socket of the layer, which is why most tests do not
        // close their own.
        while (WSAStartupCount() > 0)
            WSACleanup();
        while (server_.hasPendingConnections())
            delete server_.nextPendingConnection();
    }

    void startupIsCounted() {
        // The low byte is the major version and the high byte the minor one: 0x0101 asks for 1.1,
        // 0x0202 for 2.2, and 0x0001 for 1.0.
        QCOMPARE(data_.wVersion, 0x0101);
        QCOMPARE(WSAStartupCount(), 1);
        WSADATA more;
        QCOMPARE(WSAStartup(0x0202, &more), 0);
        QCOMPARE(WSAStartupCount(), 2);
        // Version 1.0 is older than anything this layer offers.
        QCOMPARE(WSAStartup(0x0001, &more), WSAVERNOTSUPPORTED);
        QCOMPARE(WSAStartupCount(), 2);
        // The count goes from 2 to 1 to 0, and the third call has nothing to give back. From there
        // on sockets and lookups both fail with WSANOTINITIALISED, until the next test's init()
        // starts the layer again.
        QCOMPARE(WSACleanup(), 0);
        QCOMPARE(WSACleanup(), 0);
        QCOMPARE(WSACleanup(), SocketError);
        QCOMPARE(WSAGetLastError(), WSANOTINITIALISED);
        QCOMPARE(socket(AfInet, SockStream, 0), InvalidSocket);
        QCOMPARE(WSAGetLastError(), WSANOTINITIALISED);
        QVERIFY(!gethostbyname("localhost"));
        QCOMPARE(WSAGetLastError(), WSANOTINITIALISED);
    }

    void startupFault() {
        // The four fields are, in order, the error of a startup, the error of a socket's creation,
        // whether lookups never answer, and the most bytes one send takes. Zero or false leaves
        // that part working normally.
        SetSocketFaults({WSASYSNOTREADY, 0, false, 0});
        WSADATA more;
        QCOMPARE(WSAStartup(0x0101, &more), WSASYSNOTREADY);
        // Still the 1 from init(), which ran before the fault was set: a startup that fails is not
        // counted.
        QCOMPARE(WSAStartupCount(), 1);
    }

    void inetAddr_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<quint32>("address"); // host byte order
        const quint32 none = InaddrNone;
        QTest::newRow("loopback") << QByteArray("127.0.0.1") << 0x7F000001u;
        QTest::newRow("private") << QByteArray("10.1.2.3") << 0x0A010203u;
        QTest::newRow("zeros") << QByteArray("0.0.0.0") << 0u;
        // A well-formed address whose value is the same as InaddrNone, so the result cannot be
        // told from that of a bad text.
        QTest::newRow("all ones") << QByteArray("255.255.255.255") << none;
        QTest::newRow("part too big") << QByteArray("256.1.1.1") << none;
        // The classic inet_addr takes shortened forms such as this one; here exactly four parts
        // are required.
        QTest::newRow("three parts") << QByteArray("1.2.3") << none;
        QTest::newRow("five parts") << QByteArray("1.2.3.4.5") << none;
        QTest::newRow("trailing dot") << QByteArray("1.2.3.4.") << none;
        QTest::newRow("empty part") << QByteArray("1..3.4") << none;
        // The value 4 would fit into a byte, so it is the length of the part that is refused.
        QTest::newRow("four digits") << QByteArray("1.2.3.0004") << none;
        QTest::newRow("blank") << QByteArray("1.2.3.4 ") << none;
        QTest::newRow("host name") << QByteArray("localhost") << none;
        QTest::newRow("empty") << QByteArray("") << none;
        QTest::newRow("with port") << QByteArray("1.2.3.4:110") << none;
    }
    void inetAddr() {
        QFETCH(QByteArray, text);
        QFETCH(quint32, address);
        const quint32 result = inet_addr(text.constData());
        QCOMPARE(result, address == InaddrNone ? InaddrNone : htonl(address));
    }

    void byteOrder() {
        const std::uint16_t port = htons(0x1234);
        // The bytes are looked at in memory, since a round trip alone would also pass if both
        // functions did nothing. Network order puts the high byte first, 0x12 before 0x34,
        // whatever the machine's own order is.
        const auto* bytes = reinterpret_cast<const unsigned char*>(&port);
        QCOMPARE(bytes[0], 0x12);
        QCOMPARE(bytes[1], 0x34);
        QCOMPARE(ntohs(port), 0x1234);
        QCOMPARE(ntohl(htonl(0x01020304u)), 0x01020304u);
    }

    void socketArguments_data() {
        QTest::addColumn<int>("af");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("protocol");
        // Zero means that the socket is made; any other number is the error expected.
        QTest::addColumn<int>("error");
        QTest::newRow("tcp") << AfInet << SockStream << 0 << 0;
        QTest::newRow("tcp by number") << AfInet << SockStream << IpprotoTcp << 0;
        QTest::newRow("ipv6") << AfInet6 << SockStream << 0 << 0;
        QTest::newRow("another family") << 6 << SockStream << 0 << WSAEAFNOSUPPORT;
        QTest::newRow("datagram") << AfInet << 2 << 0 << WSAESOCKTNOSUPPORT;
        QTest::newRow("udp") << AfInet << SockStream << 17 << WSAEPROTONOSUPPORT;
    }
    void socketArguments() {
        QFETCH(int, af);
        QFETCH(int, type);
        QFETCH(int, protocol);
        QFETCH(int, error);
        const SOCKET s = socket(af, type, protocol);
        if (error == 0) {
            QVERIFY(s != InvalidSocket);
            QCOMPARE(closesocket(s), 0);
            // The first close gives the handle up, so a second one meets an unknown number and not
            // a closed socket.
            QCOMPARE(closesocket(s), SocketError);
            QCOMPARE(WSAGetLastError(), WSAENOTSOCK);
        } else {
            QCOMPARE(s, InvalidSocket);
            QCOMPARE(WSAGetLastError(), error);
        }
    }

    void socketCreationFault() {
        // The second field fails the creation alone; the startup in init() has already succeeded.
        SetSocketFaults({0, WSAEMFILE, false, 0});
        QCOMPARE(socket(AfInet, SockStream, 0), InvalidSocket);
        QCOMPARE(WSAGetLastError(), WSAEMFILE);
    }

    void connectRefused() {
        const SOCKET s = socket(AfInet, SockStream, 0);
        // A port on which nothing listens, so that the refusal comes from the system and not from
        // a fault that was set.
        const SOCKADDR_IN address = loopback(UnusedLoopbackPort());
        QCOMPARE(Winsock::connect(s, &address, sizeof address), SocketError);
        QCOMPARE(WSAGetLastError(), WSAECONNREFUSED);
        // A failed connect leaves a socket that can be connected again.
        const SOCKADDR_IN good = loopback(server_.serverPort());
        QCOMPARE(Winsock::connect(s, &good, sizeof good), 0);
        // Now the socket is connected, and a further connect is an error even to the same address.
        QCOMPARE(Winsock::connect(s, &good, sizeof good), SocketError);
        QCOMPARE(WSAGetLastError(), WSAEISCONN);
    }

    void connectArguments() {
        const SOCKET s = socket(AfInet, SockStream, 0);
        SOCKADDR_IN address = loopback(server_.serverPort());
        // The address itself is good, so the length of 8 is the only reason for WSAEFAULT.
        QCOMPARE(Winsock::connect(s, &address, 8), SocketError);
        QCOMPARE(WSAGetLastError(), WSAEFAULT);
        address.sin_port = 0;
        QCOMPARE(Winsock::connect(s, &address, sizeof address), SocketError);
        QCOMPARE(WSAGetLastError(), WSAEADDRNOTAVAIL);
        // Filled anew because the port was set to 0 above; otherwise the family would not be the
        // only thing wrong with it.
        address = loopback(server_.serverPort());
        address.sin_family = 23;
        QCOMPARE(Winsock::connect(s, &address, sizeof address), SocketError);
        QCOMPARE(WSAGetLastError(), WSAEAFNOSUPPORT);
        char byte = 0;
        // None of the refused connects left the socket half connected: receiving and sending both
        // still report that there is no connection.
        QCOMPARE(recv(s, &byte, 1, 0), SocketError);
        QCOMPARE(WSAGetLastError(), WSAENOTCONN);
        QCOMPARE(send(s, "x", 1, 0), SocketError);
        QCOMPARE(WSAGetLastError(), WSAENOTCONN);
    }

    void exchange() {
        QTcpSocket* peer = nullptr;
        const SOCKET s = connected(&peer);
        QVERIFY(s != InvalidSocket);
        QCOMPARE(send(s, "USER alice\r\n", 12, 0), 12);
        QCOMPARE(readFrom(peer, 12), QByteArray("USER alice\r\n"));

        // A receive waits for the bytes, and takes no more than asked for.
        during(50, [peer] { peer->write("+OK hi\r\n"); });
        char buffer[16] = {};
        // Of the 8 bytes in "+OK hi\r\n" this takes 3. The next call asks for 16 and returns with
        // the 5 that are left, without waiting for the buffer to fill.
        QCOMPARE(recv(s, buffer, 3, 0), 3);
        QCOMPARE(QByteArray(buffer, 3), QByteArray("+OK"));
        QCOMPARE(recv(s, buffer, sizeof buffer, 0), 5);
        QCOMPARE(QByteArray(buffer, 5), QByteArray(" hi\r\n"));

        // What was sent before the close can still be read; then 0.
        peer->write("bye");
        peer->disconnectFromHost();
        int total = 0;
        int result = 0;
        // One byte at a time, so the loop ends only on 0, the orderly close, or on SocketError.
        // The check of result after it tells the two apart.
        while ((result = recv(s, buffer + total, 1, 0)) == 1)
            ++total;
        QCOMPARE(result, 0);
        QCOMPARE(QByteArray(buffer, total), QByteArray("bye"));
        // The end stays the end: a later receive gives 0 again and does not block.
        QCOMPARE(recv(s, buffer, 1, 0), 0);
        QCOMPARE(closesocket(s), 0);
    }

    void peekLeavesTheBytes() {
        QTcpSocket* peer = nullptr;
        const SOCKET s = connected(&peer);
        QVERIFY(s != InvalidSocket);
        peer->write("+OK a\r\n+OK b");
        char buffer[32] = {};
        int peeked = 0;
        // The twelve bytes may arrive in two pieces. Peeking takes nothing, so each try sees
        // everything from the first byte on, and repeating it until all 12 are there loses none.
        QVERIFY(QTest::qWaitFor([&] { return (peeked = recv(s, buffer, sizeof buffer, MsgPeek)) == 12; }, 5000));
        QCOMPARE(QByteArray(buffer, peeked), QByteArray("+OK a\r\n+OK b"));
        // Taken: exactly as many as asked for; the rest stays.
        QCOMPARE(recv(s, buffer, 7, 0), 7);
        QCOMPARE(QByteArray(buffer, 7), QByteArray("+OK a\r\n"));
        // After the 7 bytes of the first line, 5 remain. The peek and the receive below it both
        // report 5, which shows that the peek left them in place.
        QCOMPARE(recv(s, buffer, sizeof buffer, MsgPeek), 5);
        QCOMPARE(recv(s, buffer, sizeof buffer, 0), 5);
        QCOMPARE(QByteArray(buffer, 5), QByteArray("+OK b"));
        // Other flags are not offered, and a send takes none.
        QCOMPARE(recv(s, buffer, 1, 1), SocketError);
        QCOMPARE(WSAGetLastError(), WSAEOPNOTSUPP);
        QCOMPARE(send(s, "x", 1, MsgPeek), SocketError);
        QCOMPARE(WSAGetLastError(), WSAEOPNOTSUPP);
    }

    // Once the program is ending, a call fails at once even where its bytes
    // are there, until a main loop has run and returned.
    void theEndOfTheProgram() {
        QTcpSocket* peer = nullptr;
        const SOCKET s = connected(&peer);
        QVERIFY(s != InvalidSocket);
        peer->write("x");
        char byte = 0;
        // Makes sure that the byte has arrived before the program is said to be ending. The
        // failure below then comes from the ending and not from a lack of data.
        QVERIFY(QTest::qWaitFor([&] { return recv(s, &byte, 1, MsgPeek) == 1; }, 5000));
        WSAProgramEnding();
        QCOMPARE(recv(s, &byte, 1, 0), SocketError);
        QCOMPARE(WSAGetLastError(), WSAEINTR);
        QCOMPARE(send(s, "y", 1, 0), SocketError);
        QCOMPARE(WSAGetLastError(), WSAEINTR);
        QVERIFY(!gethostbyname("localhost"));
        QCOMPARE(WSAGetLastError(), WSAEINTR);
        // Making a socket is still allowed, as it does not block; the connect on it is what fails.
        const SOCKET other = socket(AfInet, SockStream, 0);
        const SOCKADDR_IN address = loopback(server_.serverPort());
        QCOMPARE(Winsock::connect(other, &address, sizeof address), SocketError);
        QCOMPARE(WSAGetLastError(), WSAEINTR);
        // Nothing of the send went out.
        QTest::qWait(100);
        QCOMPARE(peer->readAll(), QByteArray());

        // An exit asked for before exec() would have no effect, so a timer of 0 ms asks for it
        // from inside the loop. The loop having run and returned is what makes calls work again.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        // The failed receive above did not take the byte: it is still there to be read.
        QCOMPARE(recv(s, &byte, 1, 0), 1);
        QCOMPARE(byte, 'x');
    }

    void resetByPeer() {
        // The line is 5 bytes with its CR LF. The pause lets them arrive before the reset, because
        // a system may throw away unread data when a reset comes in.
        TFakeServer fake({Fake::Line("+OK"), Fake::Sleep(100), Fake::Reset()});
        QVERIFY(fake.Listen());
        const SOCKET s = socket(AfInet, SockStream, 0);
        const SOCKADDR_IN address = loopback(fake.Port());
        QCOMPARE(Winsock::connect(s, &address, sizeof address), 0);
        // The whole script, reset included, is over before the first receive. The test thus shows
        // that bytes already here outlive the reset.
        QVERIFY(QTest::qWaitFor([&] { return fake.Done(); }, 5000));
        char byte = 0;
        int result = 0;
        int received = 0;
        while ((result = recv(s, &byte, 1, 0)) == 1)
            ++received;
        // What arrived before the reset is read first, then the reset is
        // reported as such, not as an orderly close.
        QCOMPARE(received, 5);
        QCOMPARE(result, SocketError);
        QCOMPARE(WSAGetLastError(), WSAECONNRESET);
        // Sending on a connection the peer has dropped fails, with a number.
        QCOMPARE(send(s, "QUIT\r\n", 6, 0), SocketError);
        QCOMPARE(WSAGetLastError(), WSAECONNRESET);
    }

    // The peer closes in order while much of what it sent is still unread
    // here, so that this side has not seen the close yet; a send then goes
    // out, and the peer's system answers it with a reset. That is still the
    // peer's orderly close: what it sent is read, then 0. Where it is sent
    // after the close has been seen, a send is taken the same way.
    void closeThatASendAnswersWithAReset() {
        QTcpSocket* peer = nullptr;
        const SOCKET s = connected(&peer);
        QVERIFY(s != InvalidSocket);
        // 102400 bytes, so many that they are not all taken in before the send below.
        const QByteArray sent(100 * 1024, 'x');
        peer->write(sent);
        peer->disconnectFromHost();
        // The disconnect may already be complete, and then the signal would not come any more. So
        // the state is asked first, and the spy waits only if there is still something to wait
        // for.
        QVERIFY(peer->state() == QAbstractSocket::UnconnectedState ||
                QSignalSpy(peer, &QTcpSocket::disconnected).wait(5000));
        QTest::qWait(100);
        // The peer's close has not been noticed here yet, so the send is taken in full. The pause
        // after it gives the reset time to come back before the reading starts.
        QCOMPARE(send(s, "QUIT\r\n", 6, 0), 6);
        QTest::qWait(100);
        QByteArray received;
        char buffer[4096];
        int result = 0;
        while ((result = recv(s, buffer, sizeof buffer, 0)) > 0)
            received.append(buffer, result);
        QCOMPARE(result, 0);
        // Every byte sent before the close has to be there, although the reset came in between; a
        // shorter result would mean that the reset had cost some of them.
        QCOMPARE(received.size(), sent.size());
        // By now the close has been reported, and the send is still taken as 6 bytes. The receive
        // after it stays at 0 and does not turn into a reset.
        QCOMPARE(send(s, "QUIT\r\n", 6, 0), 6);
        QCOMPARE(recv(s, buffer, sizeof buffer, 0), 0);
    }

    void resetDuringConnect() {
        // A server that resets every connection at once: the connect either
        // completes just before the reset or fails with it, and is never
        // tried again behind the caller's back.
        TFakeServer fake({Fake::Reset()});
        QVERIFY(fake.Listen());
        const SOCKET s = socket(AfInet, SockStream, 0);
        const SOCKADDR_IN address = loopback(fake.Port());
        const int result = Winsock::connect(s, &address, sizeof address);
        if (result == SocketError)
            QCOMPARE(WSAGetLastError(), WSAECONNRESET);
        else
            QCOMPARE(result, 0);
        // Time for a second, hidden attempt to reach the server, where it would raise the count
        // above 1.
        QTest::qWait(100);
        QCOMPARE(fake.Connections(), 1);
    }

    void cancelEndsTheBlockingCall() {
        QTcpSocket* peer = nullptr;
        const SOCKET s = connected(&peer);
        QVERIFY(s != InvalidSocket);
        QVERIFY(!WSAIsBlocking());
        // With no call waiting there is nothing to cancel, and that is an error with a number of
        // its own.
        QCOMPARE(WSACancelBlockingCall(), SocketError);
        QCOMPARE(WSAGetLastError(), WSAEINVAL);

        bool blockingSeen = false;
        // Runs inside the recv below. A failed QCOMPARE leaves only this function and not the
        // test, so what was seen is kept in blockingSeen and checked again outside.
        during(100, [&] {
            blockingSeen = WSAIsBlocking();
            QCOMPARE(WSACancelBlockingCall(), 0);
        });
        QElapsedTimer clock;
        clock.start();
        char byte = 0;
        // The peer sends nothing, so only the cancel at 100 ms can end this call. The limit of
        // 3000 ms leaves room for a slow machine.
        QCOMPARE(recv(s, &byte, 1, 0), SocketError);
        QCOMPARE(WSAGetLastError(), WSAEINTR);
        QVERIFY(blockingSeen);
        QVERIFY(!WSAIsBlocking());
        QVERIFY(clock.elapsed() < 3000);

        // The socket still works afterwards.
        during(20, [peer] { peer->write("x"); });
        QCOMPARE(recv(s, &byte, 1, 0), 1);
        QCOMPARE(byte, 'x');
    }

    void oneBlockingCallAtATime() {
        QTcpSocket* peer = nullptr;
        const SOCKET s = connected(&peer);
        QTcpSocket* peer2 = nullptr;
        const SOCKET s2 = connected(&peer2);
        QVERIFY(s != InvalidSocket && s2 != InvalidSocket);
        // They start at 0, which none of the comparisons below accepts, so the test also fails if
        // the function inside the blocking call never ran.
        int nestedRecv = 0, nestedRecvError = 0, nestedSendError = 0, nestedLookupError = 0;
        during(50, [&] {
            char byte = 0;
            nestedRecv = recv(s2, &byte, 1, 0);
            // Read after each call, because the next one that fails overwrites the number.
            nestedRecvError = WSAGetLastError();
            send(s2, "x", 1, 0);
            nestedSendError = WSAGetLastError();
            gethostbyname("localhost");
            nestedLookupError = WSAGetLastError();
            // Ends the outer recv, which must still be waiting: the refused calls inside it have
            // not disturbed it.
            WSACancelBlockingCall();
        });
        char byte = 0;
        QCOMPARE(recv(s, &byte, 1, 0), SocketError);
        QCOMPARE(WSAGetLastError(), WSAEINTR);
        QCOMPARE(nestedRecv, SocketError);
        QCOMPARE(nestedRecvError, WSAEINPROGRESS);
        QCOMPARE(nestedSendError, WSAEINPROGRESS);
        QCOMPARE(nestedLookupError, WSAEINPROGRESS);
    }

    void closeWhileBlocked() {
        QTcpSocket* peer = nullptr;
        const SOCKET s = connected(&peer);
        QVERIFY(s != InvalidSocket);
        // Set up before the receive, whose event loop may already bring the peer's disconnect.
        QSignalSpy closed(peer, &QTcpSocket::disconnected);
        during(50, [s] { QCOMPARE(closesocket(s), 0); });
        char byte = 0;
        // The call that was waiting ends as if cancelled, with WSAEINTR. Only calls made after it
        // find the handle unknown.
        QCOMPARE(recv(s, &byte, 1, 0), SocketError);
        QCOMPARE(WSAGetLastError(), WSAEINTR);
        QCOMPARE(recv(s, &byte, 1, 0), SocketError);
        QCOMPARE(WSAGetLastError(), WSAENOTSOCK);
        QVERIFY(closed.wait(5000));
    }

    void stalledConnectCanBeCancelled() {
        TStalledListener stalled;
        QVERIFY(stalled.Ok());
        const SOCKET s = socket(AfInet, SockStream, 0);
        const SOCKADDR_IN address = loopback(stalled.Port());
        during(300, [] { WSACancelBlockingCall(); });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(Winsock::connect(s, &address, sizeof address), SocketError);
        QCOMPARE(WSAGetLastError(), WSAEINTR);
        // The lower limit shows that the connect was really waiting when the cancel came at 300
        // ms, and had not failed by itself before.
        QVERIFY(clock.elapsed() >= 250);
        QVERIFY(clock.elapsed() < 5000);
    }

    void sendLimitSplitsASend() {
        QTcpSocket* peer = nullptr;
        const SOCKET s = connected(&peer);
        QVERIFY(s != InvalidSocket);
        SetSocketFaults({0, 0, false, 4});
        // The result is the number of bytes taken, and the rest is the caller's to send again. Of
        // 13 bytes "PASS" goes out, then "secr" of the 8 in the next call, so the peer holds
        // "PASSsecr".
        QCOMPARE(send(s, "PASS secret\r\n", 13, 0), 4);
        QCOMPARE(send(s, "secret\r\n", 8, 0), 4);
        QCOMPARE(readFrom(peer, 8), QByteArray("PASSsecr"));
    }

    void lookups() {
        const auto local = gethostbyname("localhost");
        QVERIFY(local);
        QVERIFY(!local->h_addr_list.empty());
        QCOMPARE(local->h_addr_list.front(), (std::array<std::uint8_t, 4>{127, 0, 0, 1}));

        // A name that cannot exist is refused without asking a name server.
        const QByteArray invalid = QByteArray(64, 'a') + ".invalid";
        QVERIFY(!gethostbyname(invalid.constData()));
        QCOMPARE(WSAGetLastError(), WSAHOST_NOT_FOUND);
        QVERIFY(!gethostbyname("bad..name"));
        QCOMPARE(WSAGetLastError(), WSAHOST_NOT_FOUND);
    }

    void lookupThatNeverAnswersCanBeCancelled() {
        // The third field keeps every lookup from answering, so only the cancel at 200 ms can end
        // this one.
        SetSocketFaults({0, 0, true, 0});
        during(200, [] { WSACancelBlockingCall(); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!gethostbyname("localhost"));
        QCOMPARE(WSAGetLastError(), WSAEINTR);
        QVERIFY(clock.elapsed() >= 150);
    }

    // A lookup given up (cancelled, or ended by the watchdog) whose answer
    // comes afterwards (from slow_resolver.cpp): nobody is told, and the next
    // lookup gets its own.
    void lateAnswerToALookupGivenUp() {
        // Gives the first lookup up while its answer is still on the way. The 500 ms after it let
        // that answer arrive when no call is waiting for it.
        during(50, [] { WSACancelBlockingCall(); });
        QVERIFY(!gethostbyname("late.answer.test"));
        QCOMPARE(WSAGetLastError(), WSAEINTR);
        QTest::qWait(500);
        QElapsedTimer clock;
        clock.start();
        const auto entry = gethostbyname("late.answer.test");
        QVERIFY(entry);
        // The answer takes its time again, which shows that the second lookup waited for its own
        // and was not served with the late one.
        QVERIFY(clock.elapsed() >= 250);
        QCOMPARE(entry->h_name, QByteArray("late.answer.test"));
        QCOMPARE(entry->h_addr_list.front(), (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
    }

    // Every address of a name, of both families, in the resolver's order and
    // each once: from the system's resolver (slow_resolver.cpp stands in front
    // of it for the .test names) and from the tests' own names.
    void lookupGivesEveryAddress_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QStringList>("given"); // the tests' own addresses; empty: the system's resolver
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("error");
        QTest::newRow("IPv6 only, by the system's resolver")
            << QByteArray("ipv6.only.test") << QStringList() << QStringList{"::1"} << 0;
        QTest::newRow("no address, by the system's resolver")
            << QByteArray("no.address.test") << QStringList() << QStringList() << WSANO_DATA;
        // "0:0::1" is "::1" written differently. Three addresses are given and two expected, the
        // repeated one being dropped in favour of its first place.
        QTest::newRow("both families, in order, each once")
            << QByteArray("both.test") << QStringList{"::1", "127.0.0.1", "0:0::1"} << QStringList{"::1", "127.0.0.1"}
            << 0;
        // The capitals are deliberate: the name is stored in lower case by the test and looked up
        // as written here, so the lookup has to ignore case.
        QTest::newRow("IPv4 first") << QByteArray("Four.First.Test") << QStringList{"127.0.0.1", "::1"}
                                    << QStringList{"127.0.0.1", "::1"} << 0;
        QTest::newRow("an IPv4 address written as IPv6")
            << QByteArray("mapped.test") << QStringList{"::ffff:127.0.0.1"} << QStringList{"127.0.0.1"} << 0;
    }
    void lookupGivesEveryAddress() {
        QFETCH(QByteArray, name);
        QFETCH(QStringList, given);
        QFETCH(QStringList, expected);
        QFETCH(int, error);
        // With nothing given no fault is set, and the name goes to the system's resolver.
        if (!given.isEmpty()) {
            TAddressFaults faults;
            faults.Names.insert(name.toLower(), addresses(given));
            SetAddressFaults(faults);
        }
        const auto entry = gethostbyname(name.constData());
        if (error != 0) {
            QVERIFY(!entry);
            QCOMPARE(WSAGetLastError(), error);
            return;
        }
        QVERIFY(entry);
        QCOMPARE(entry->h_addresses, addresses(expected));
        // The older field holds the IPv4 ones alone.
        std::vector<std::array<std::uint8_t, 4>> ipv4;
        for (const QString& text : expected)
            if (QHostAddress(text).protocol() == QAbstractSocket::IPv4Protocol)
                ipv4.push_back({127, 0, 0, 1});
        QVERIFY(entry->h_addr_list == ipv4);
    }

    void aNameOfTheTestsWithNoAddress() {
        TAddressFaults faults;
        // The name is known but its list is empty. That is WSANO_DATA, unlike a name that does not
        // exist, which gives WSAHOST_NOT_FOUND.
        faults.Names.insert("nothing.test", {});
        SetAddressFaults(faults);
        QVERIFY(!gethostbyname("nothing.test"));
        QCOMPARE(WSAGetLastError(), WSANO_DATA);
    }

    // What a connect to a list asks of its socket and its addresses, and the
    // address it reports.
    void connectByList_data() {
        QTest::addColumn<int>("family");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("connected");
        QTest::newRow("IPv6 socket, ::1") << AfInet6 << QStringList{"::1"} << 0 << "::1";
        // A socket made for IPv6 takes both families, and the address reported is the plain IPv4
        // one. An IPv4 socket takes only its own family.
        QTest::newRow("IPv6 socket, 127.0.0.1") << AfInet6 << QStringList{"127.0.0.1"} << 0 << "127.0.0.1";
        QTest::newRow("IPv6 socket, IPv4 written as IPv6")
            << AfInet6 << QStringList{"::ffff:127.0.0.1"} << 0 << "127.0.0.1";
        QTest::newRow("IPv4 socket, 127.0.0.1") << AfInet << QStringList{"127.0.0.1"} << 0 << "127.0.0.1";
        // The first address could be reached, yet the connect fails and the server sees no
        // connection: one address of the wrong family refuses the whole list.
        QTest::newRow("IPv4 socket, an IPv6 address")
            << AfInet << QStringList{"127.0.0.1", "::1"} << WSAEAFNOSUPPORT << "";
        QTest::newRow("no address") << AfInet6 << QStringList() << WSAEINVAL << "";
        QTest::newRow("the unspecified address") << AfInet6 << QStringList{"::"} << WSAEADDRNOTAVAIL << "";
    }
    void connectByList() {
        QFETCH(int, family);
        QFETCH(QStringList, list);
        QFETCH(int, error);
        QFETCH(QString, connected);
        TFakeServer fake({Fake::Line("+OK hello"), Fake::Expect("QUIT"), Fake::Close()});
        // One port on both loopback addresses, so that every row can use the same server.
        QVERIFY(fake.Listen({V4, V6}));
        const SOCKET s = socket(family, SockStream, 0);
        QVERIFY(s != InvalidSocket);
        QHostAddress address;
        const int result = WSAConnectByList(s, addresses(list), fake.Port(), &address);
        if (error != 0) {
            QCOMPARE(result, SocketError);
            QCOMPARE(WSAGetLastError(), error);
            QCOMPARE(fake.Connections(), 0);
            return;
        }
        QCOMPARE(result, 0);
        QCOMPARE(address, QHostAddress(connected));
        // A connection like any other: both ways, to the end.
        char buffer[32] = {};
        int total = 0;
        int got = 0;
        while (total < 10 && (got = recv(s, buffer + total, sizeof buffer - total, 0)) > 0)
            total += got;
        QCOMPARE(QByteArray(buffer, total), QByteArray("+OK hello\r\n"));
        QCOMPARE(send(s, "QUIT\r\n", 6, 0), 6);
        QCOMPARE(recv(s, buffer, sizeof buffer, 0), 0);
        QVERIFY(QTest::qWaitFor([&] { return fake.Done(); }, 5000));
        QCOMPARE(fake.Failures(), QStringList());
        // A connection that has run to its end still counts as made: the socket is not free for
        // another connect.
        QCOMPARE(WSAConnectByList(s, addresses(list), fake.Port(), &address), SocketError);
        QCOMPARE(WSAGetLastError(), WSAEISCONN);
    }

    // Connecting to a list: the first address; the next beside it when the
    // first has not connected within 250 ms, or at once when it failed; by
    // turns of family; the first connection made wins and no other attempt
    // is left open; when every one fails, the first one's error. Held
    // connects never complete, failing ones fail as an unreachable network
    // would; the others meet a real server, or a real refusal.
    void connectRace_data() {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QStringList>("held");
        QTest::addColumn<QStringList>("unreachable");
        QTest::addColumn<QStringList>("listening");
        QTest::addColumn<QString>("connected"); // empty: every attempt fails
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("fromMs");
        QTest::addColumn<int>("toMs");
        const QStringList both{"::1", "127.0.0.1"};
        const QStringList none;
        // Below 250 ms the second address has not been tried yet, so this limit also shows that
        // the first one won alone.
        QTest::newRow("the first answers") << both << none << none << both << "::1" << 0 << 0 << 250;
        QTest::newRow("IPv4 first, answering at once")
            << QStringList{"127.0.0.1", "::1"} << none << none << both << "127.0.0.1" << 0 << 0 << 250;
        // The second attempt starts at 250 ms and connects at once on loopback, so the result must
        // fall between 250 and 400 ms.
        QTest::newRow("a first address that never connects is overtaken")
            << both << QStringList{"::1"} << none << QStringList{"127.0.0.1"} << "127.0.0.1" << 0 << 250 << 400;
        QTest::newRow("the same, IPv4 first") << QStringList{"127.0.0.1", "::1"} << QStringList{"127.0.0.1"} << none
                                              << QStringList{"::1"} << "::1" << 0 << 250 << 400;
        // Taking turns, the IPv4 address is second and starts at 250 ms. In the order of the list
        // it would be third and start only at 500 ms, beyond the limit of 400.
        QTest::newRow("the families by turns") << QStringList{"::1", "::1", "127.0.0.1"} << QStringList{"::1"} << none
                                               << QStringList{"127.0.0.1"} << "127.0.0.1" << 0 << 250 << 400;
        QTest::newRow("a failure starts the next at once")
            << both << none << QStringList{"::1"} << QStringList{"127.0.0.1"} << "127.0.0.1" << 0 << 0 << 250;
        // No fault is set here: nothing listens on ::1 at this port, and the system itself
        // refuses.
        QTest::newRow("a refusal starts the next at once")
            << both << none << none << QStringList{"127.0.0.1"} << "127.0.0.1" << 0 << 0 << 250;
        // The second attempt fails with a real refusal, so the two errors differ and the result
        // shows whose was kept. The next row turns the order round and expects the refusal.
        QTest::newRow("all fail: the first one's error")
            << both << none << QStringList{"::1"} << none << "" << WSAENETUNREACH << 0 << 250;
        QTest::newRow("all fail, IPv4 first: the first one's error")
            << QStringList{"127.0.0.1", "::1"} << none << QStringList{"::1"} << none << "" << WSAECONNREFUSED << 0
            << 250;
    }
    void connectRace() {
        QFETCH(QStringList, list);
        QFETCH(QStringList, held);
        QFETCH(QStringList, unreachable);
        QFETCH(QStringList, listening);
        QFETCH(QString, connected);
        QFETCH(int, error);
        QFETCH(int, fromMs);
        QFETCH(int, toMs);
        TFakeServer fake({Fake::Hold()});
        quint16 port = 0;
        if (listening.isEmpty()) {
            // The port has to be free in both families, or an attempt meant to be refused could
            // meet some other server.
            port = UnusedLoopbackPort({V4, V6});
        } else {
            QVERIFY(fake.Listen(addresses(listening)));
            port = fake.Port();
        }
        QVERIFY(port != 0);
        TAddressFaults faults;
        faults.Held = addresses(held);
        for (const QString& text : unreachable)
            faults.Failing.append({QHostAddress(text), WSAENETUNREACH});
        SetAddressFaults(faults);

        // Counted before the socket is made but after the server listens, so the listeners do not
        // show in the differences below.
        const int before = OpenSockets();
        const SOCKET s = socket(AfInet6, SockStream, 0);
        QVERIFY(s != InvalidSocket);
        // A connect that went wrong ends all the same.
        QTimer limit;
        limit.setSingleShot(true);
        // Without this a connect that never ends would hang the whole run. Cancelled after 5 s, it
        // fails on the limits of time instead.
        connect(&limit, &QTimer::timeout, [] { WSACancelBlockingCall(); });
        limit.start(5000);
        QHostAddress address;
        QElapsedTimer clock;
        clock.start();
        const int result = WSAConnectByList(s, addresses(list), port, &address);
        const qint64 elapsed = clock.elapsed();
        // Kept at once, before any later call can change it.
        const int lastError = WSAGetLastError();
        QVERIFY2(elapsed >= fromMs && elapsed < toMs, qPrintable(QString::number(elapsed)));
        if (connected.isEmpty()) {
            QCOMPARE(result, SocketError);
            QCOMPARE(lastError, error);
            // Nothing is left open, not even the socket's first one.
            QCOMPARE(OpenSockets(), before);
            return;
        }
        QCOMPARE(result, 0);
        QCOMPARE(address, QHostAddress(connected));
        // The server's end counts among the open sockets only once it has been accepted, so the
        // count below has to wait for it.
        QVERIFY(QTest::qWaitFor([&] { return fake.Connections() == 1; }, 5000));
        // Left open: the connection (and the copy of it that tells a reset
        // from a close) and the server's end of it; no other attempt.
        QCOMPARE(OpenSockets(), before + 3);
        QCOMPARE(WSASocketObject(s)->peerAddress(), QHostAddress(connected));
    }

    // Cancel, the socket's close and the end of the program each end every
    // attempt at once, while two of them wait.
    void everyAttemptEnds_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("the socket closed") << "close";
        QTest::newRow("the end of the program") << "end";
    }
    void everyAttemptEnds() {
        QFETCH(QString, how);
        TAddressFaults faults;
        // Neither attempt can complete or fail by itself, so only the timer's action ends the
        // call.
        faults.Held = {V6, V4};
        SetAddressFaults(faults);
        const int before = OpenSockets();
        const SOCKET s = socket(AfInet6, SockStream, 0);
        QVERIFY(s != InvalidSocket);
        int waiting = 0;
        // The first attempt starts at 0 ms and the second at 250, so at 400 both are waiting.
        // Earlier than 250 ms only one socket would be counted.
        QTimer::singleShot(400, [&] {
            waiting = OpenSockets();
            if (how == QLatin1String("cancel"))
                WSACancelBlockingCall();
            else if (how == QLatin1String("close"))
                closesocket(s);
            else
                WSAProgramEnding();
        });
        QElapsedTimer clock;
        clock.start();
        // The port does not matter, since both addresses are held; nullptr is allowed where the
        // address reached is not wanted.
        QCOMPARE(WSAConnectByList(s, {V6, V4}, 110, nullptr), SocketError);
        QCOMPARE(WSAGetLastError(), WSAEINTR);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        // Both attempts had their own socket, and neither is left.
        QCOMPARE(waiting, before + 2);
        QCOMPARE(OpenSockets(), before);
        // Calls go on failing with WSAEINTR until a main loop has run and returned, so one is run
        // here before the socket is tried again.
        if (how == QLatin1String("end")) {
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            QCoreApplication::exec();
        }
        // The socket connects again afterwards.
        if (how != QLatin1String("close")) {
            SetAddressFaults({});
            QCOMPARE(WSAConnectByList(s, {V4}, server_.serverPort(), nullptr), 0);
        }
    }

    void services() {
        const auto pop3 = getservbyname("pop3", "tcp");
        QVERIFY2(pop3, "the services database has no pop3 entry");
        // The port comes in network order, as in a SOCKADDR_IN, and has to be turned before it is
        // compared.
        QCOMPARE(ntohs(pop3->s_port), 110);
        QVERIFY(!getservbyname("no-such-service", "tcp"));
        QVERIFY(WSAGetLastError() != 0);
    }

    void lastCleanupClosesEverySocket() {
        QTcpSocket* peer = nullptr;
        const SOCKET s = connected(&peer);
        QVERIFY(s != InvalidSocket);
        QSignalSpy closed(peer, &QTcpSocket::disconnected);
        WSADATA more;
        // Raises the count to 2, so that the first cleanup leaves the socket alone and only the
        // second, which brings it to 0, closes it.
        QCOMPARE(WSAStartup(0x0101, &more), 0);
        QCOMPARE(WSACleanup(), 0);
        QVERIFY(WSASocketObject(s));
        QCOMPARE(WSACleanup(), 0);
        QVERIFY(!WSASocketObject(s));
        // The peer learns of it too: the connection is really ended, not only the handle
        // forgotten.
        QVERIFY(closed.wait(5000));
    }

    void errorNumbers_data() {
        QTest::addColumn<int>("qtError");
        // Qt has one code, NetworkError, for several causes, so for that one the text of the error
        // decides. With a text that says nothing the number is WSAENETDOWN.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("error");
        QTest::newRow("refused") << int(QAbstractSocket::ConnectionRefusedError) << "Connection refused"
                                 << WSAECONNREFUSED;
        QTest::newRow("closed") << int(QAbstractSocket::RemoteHostClosedError) << "" << WSAECONNRESET;
        QTest::newRow("not found") << int(QAbstractSocket::HostNotFoundError) << "" << WSAHOST_NOT_FOUND;
        QTest::newRow("timed out") << int(QAbstractSocket::SocketTimeoutError) << "" << WSAETIMEDOUT;
        QTest::newRow("network unreachable")
            << int(QAbstractSocket::NetworkError) << "Network unreachable" << WSAENETUNREACH;
        QTest::newRow("host unreachable")
            << int(QAbstractSocket::NetworkError) << "Host unreachable" << WSAEHOSTUNREACH;
        QTest::newRow("connect timed out")
            << int(QAbstractSocket::NetworkError) << "Connection timed out" << WSAETIMEDOUT;
        QTest::newRow("other network error") << int(QAbstractSocket::NetworkError) << "" << WSAENETDOWN;
        QTest::newRow("access") << int(QAbstractSocket::SocketAccessError) << "" << WSAEACCES;
        QTest::newRow("resources") << int(QAbstractSocket::SocketResourceError) << "" << WSAENOBUFS;
        QTest::newRow("in use") << int(QAbstractSocket::AddressInUseError) << "" << WSAEADDRINUSE;
        QTest::newRow("unknown") << int(QAbstractSocket::UnknownSocketError) << "" << WSAECONNABORTED;
    }
    void errorNumbers() {
        // The table holds the code as an int, which needs no metatype declared for the enum; it is
        // cast back for the call.
        QFETCH(int, qtError);
        QFETCH(QString, text);
        QFETCH(int, error);
        QCOMPARE(WSAErrorFromSocket(QAbstractSocket::SocketError(qtError), text), error);
    }

    void everyQtErrorHasANumber() {
        // Counts through the codes by number, beginning at UnknownSocketError, which is -1. The
        // text is empty, so each code has to find its number without help from it.
        for (int e = QAbstractSocket::UnknownSocketError; e <= QAbstractSocket::OperationError; ++e) {
            const int error = WSAErrorFromSocket(QAbstractSocket::SocketError(e), QString());
            // The number must be one that ErrorNumbers lists, whichever it is; on failure the
            // message names the Qt code that has none.
            QVERIFY2(std::find(ErrorNumbers.begin(), ErrorNumbers.end(), error) != ErrorNumbers.end(),
                     qPrintable(QString::number(e)));
        }
    }
};

QTEST_GUILESS_MAIN(TestSockets)
#include "test_sockets.moc"
