// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A loopback relay that sits between a client and a server and records every
// byte each side sends, so that a test can see what crossed the wire. Like
// the fake server it runs on the event loop of the test's own thread.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

class TRecordingRelay : public QObject {
    Q_OBJECT
  public:
    // Relays every connection to 127.0.0.1:targetPort.
    explicit TRecordingRelay(quint16 targetPort, QObject* parent = nullptr);
    ~TRecordingRelay() override;

    // Listens on a loopback address (127.0.0.1 unless told), on a port the
    // system picks.
    bool Listen(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost));
    quint16 Port() const { return server_.serverPort(); }
    // "ADDRESS:PORT" ("[ADDRESS]:PORT" for IPv6), for a client's server field.
    QString Server() const;
    // "localhost:PORT".
    QString LocalhostServer() const;

    int Connections() const { return connections_; }
    // Everything the clients sent, and everything the server sent back, all
    // connections in order.
    QByteArray FromClient() const { return fromClient_; }
    QByteArray FromServer() const { return fromServer_; }

    // The bytes one side sent before its first TLS handshake record (a record
    // of type 22 with protocol version 3.x); all of them when it sent none.
    static QByteArray BeforeTls(const QByteArray& bytes);

  private:
    void accept();

    QTcpServer server_;
    quint16 target_;
    int connections_ = 0;
    QByteArray fromClient_;
    QByteArray fromServer_;
};
