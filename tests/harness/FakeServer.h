// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A scripted POP3-style server on loopback, for byte-level behaviour a real
// server never shows. Each accepted connection runs a script: a table of
// steps (send bytes, expect a line, sleep, close, reset, hold ...). It runs
// on the event loop of the test's own thread, so the client under test can
// run on that thread too: the script advances whenever the client's blocking
// calls run their nested loops. Nothing in it blocks.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <functional>
#include <memory>

struct TFakeStep {
    enum Kind { Send, Expect, Sleep, Close, Reset, Hold, Call, Flood, StartTls };
    Kind What = Send;
    QByteArray Bytes;
    int Ms = 0;
    std::function<void()> Action;
    qint64 Count = 0;
};
using TFakeScript = QList<TFakeStep>;

namespace Fake {
// Sends bytes as they are.
TFakeStep Send(const QByteArray& bytes);
// Sends a line and CR LF.
TFakeStep Line(const QByteArray& text);
// Waits for one line from the client; records a failure when it is not this
// line (compared without its line end). An empty text accepts any line.
TFakeStep Expect(const QByteArray& line = {});
// Waits, with the event loop running.
TFakeStep Sleep(int ms);
// Closes the connection in order, after what was sent.
TFakeStep Close();
// Resets the connection (RST): what was not yet read is lost.
TFakeStep Reset();
// Never answers again; the connection stays open.
TFakeStep Hold();
// Runs a function of the test.
TFakeStep Call(std::function<void()> action);
// Sends count bytes of one value as fast as the client takes them, holding
// no more than a few chunks of them at a time.
TFakeStep Flood(qint64 count, char byte = 'A');
// The server's side of a TLS handshake, with the identity SetTls gave; the
// script goes on once the connection is encrypted (as after STLS).
TFakeStep StartTls();
// The same with the bytes sent over and over, count times: a listing of
// lines without end, for instance.
TFakeStep Repeat(const QByteArray& bytes, qint64 count);
} // namespace Fake

class TFakeConnection;
class QSslSocket;

class TFakeServer : public QObject {
    Q_OBJECT
  public:
    explicit TFakeServer(TFakeScript script = {}, QObject* parent = nullptr);
    ~TFakeServer() override;

    // Listens on loopback addresses (127.0.0.1 unless told), all on one port
    // the system picks.
    bool Listen(const QList<QHostAddress>& addresses = {QHostAddress(QHostAddress::LocalHost)});
    quint16 Port() const;
    // "127.0.0.1:PORT" or "[::1]:PORT" for the first address, for a client's
    // server field.
    QString Server() const;

    // TLS with this certificate and key: for the StartTls steps, and from
    // the first byte of every connection accepted from now on when
    // fromFirstByte is set. Call before Listen.
    void SetTls(const QSslCertificate& certificate, const QSslKey& key, bool fromFirstByte);

    // The script for the connections accepted from now on.
    void SetScript(TFakeScript script);
    // One script per connection, in order; the last one serves the rest.
    void SetScripts(QList<TFakeScript> scripts);

    int Connections() const { return connections_; }
    // Every byte the clients sent, all connections in order.
    QByteArray Received() const { return received_; }
    // The lines the clients sent, without line ends.
    QList<QByteArray> ReceivedLines() const;
    // Lines that differed from the expected ones. (A client that stops early
    // fails no expectation: the script simply does not run to its end.)
    QStringList Failures() const { return failures_; }
    // Whether every accepted connection has run its script to the end (a held
    // connection never does).
    bool Done() const;

  private:
    friend class TFakeConnection;
    void accept();
    void configureTls(QSslSocket* socket) const;

    std::vector<std::unique_ptr<QTcpServer>> servers_;
    QList<TFakeScript> scripts_;
    int connections_ = 0;
    int scriptBase_ = 0;
    QByteArray received_;
    QStringList failures_;
    int finished_ = 0;
    QSslCertificate certificate_;
    QSslKey key_;
    bool tlsFromFirstByte_ = false;
};

// A loopback port where nothing listens, on every one of the addresses: a
// connect there is refused.
quint16 UnusedLoopbackPort(const QList<QHostAddress>& addresses = {QHostAddress(QHostAddress::LocalHost)});

// A server field for an address and a port: "127.0.0.1:PORT", "[::1]:PORT".
QString ServerField(const QHostAddress& address, quint16 port);

// How many sockets of the system this process holds open: what a test counts
// to see that none is left behind.
int OpenSockets();

// A loopback port whose connects never complete: its listen queue is full and
// it never accepts, so the system drops new connection requests.
class TStalledListener {
  public:
    TStalledListener();
    ~TStalledListener();
    TStalledListener(const TStalledListener&) = delete;
    TStalledListener& operator=(const TStalledListener&) = delete;
    bool Ok() const { return port_ != 0; }
    quint16 Port() const { return port_; }

  private:
    int listener_ = -1;
    int filler_ = -1;
    quint16 port_ = 0;
};
