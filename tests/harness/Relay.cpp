// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/harness/Relay.h"

#include "tests/harness/FakeServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>

#include <memory>

// Accepts clients on a loopback port, opens one upstream socket for each and copies bytes both
// ways while appending them to two logs. The logs are shared by all connections, so bytes of
// connections open at once are mixed in order of arrival. The work happens in signal handlers on
// the thread's event loop, so a test that blocks this thread also stops the relay. An end on
// either side closes the client, whose disconnected handler then releases both sockets.
TRecordingRelay::TRecordingRelay(quint16 targetPort, QObject* parent) : QObject(parent), target_(targetPort) {
    connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

TRecordingRelay::~TRecordingRelay() {
    // Sockets going away emit their last signals: none may reach this relay.
    for (QTcpSocket* socket : server_.findChildren<QTcpSocket*>())
        QObject::disconnect(socket, nullptr, this, nullptr);
    // Accepted clients are children of server_, upstream sockets children of the relay itself,
    // hence the two searches. The upstream ones are deleted here, while the relay's members still
    // exist.
    for (QTcpSocket* socket : findChildren<QTcpSocket*>())
        QObject::disconnect(socket, nullptr, this, nullptr);
    qDeleteAll(findChildren<QTcpSocket*>());
}

bool TRecordingRelay::Listen(const QHostAddress& address) {
    // Loopback only: nothing a test does goes beyond this machine.
    if (!address.isLoopback())
        return false;
    // Port 0 lets the system choose, so Port() and the server strings are of use only after this
    // succeeds.
    return server_.listen(address, 0);
}

QString TRecordingRelay::Server() const {
    return ServerField(server_.serverAddress(), Port());
}

QString TRecordingRelay::LocalhostServer() const {
    return QStringLiteral("localhost:%1").arg(Port());
}

QByteArray TRecordingRelay::BeforeTls(const QByteArray& bytes) {
    // The bytes "hi" followed by 16 03 01 give "hi". The bound keeps all three bytes looked at
    // inside the data.
    for (qsizetype i = 0; i + 2 < bytes.size(); ++i)
        if (bytes[i] == 0x16 && bytes[i + 1] == 0x03 && static_cast<uchar>(bytes[i + 2]) <= 0x04)
            return bytes.left(i);
    return bytes;
}

void TRecordingRelay::accept() {
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket* client = server_.nextPendingConnection()) {
        ++connections_;
        auto* upstream = new QTcpSocket(this);
        // What the client sends before the server is reached waits here.
        auto pending = std::make_shared<QByteArray>();
        // These become null when a socket is deleted, which the handlers test before they write to
        // the other side.
        QPointer<QTcpSocket> c = client;
        QPointer<QTcpSocket> u = upstream;
        connect(client, &QTcpSocket::readyRead, this, [this, c, u, pending] {
            const QByteArray bytes = c->readAll();
            // Recorded before it is forwarded, so the log also holds bytes the server never
            // received.
            fromClient_ += bytes;
            if (u && u->state() == QAbstractSocket::ConnectedState)
                u->write(bytes);
            else
                *pending += bytes;
        });
        connect(upstream, &QTcpSocket::connected, this, [u, pending] {
            if (!pending->isEmpty())
                u->write(*pending);
            pending->clear();
        });
        connect(upstream, &QTcpSocket::readyRead, this, [this, c, u] {
            const QByteArray bytes = u->readAll();
            fromServer_ += bytes;
            if (c)
                c->write(bytes);
        });
        // An end on either side ends the other, after what was sent.
        connect(upstream, &QTcpSocket::disconnected, this, [c] {
            if (c)
                c->disconnectFromHost();
        });
        // A refused connection emits an error but no disconnected signal; without this the client
        // would be left waiting.
        connect(upstream, &QTcpSocket::errorOccurred, this, [c](QAbstractSocket::SocketError) {
            if (c)
                c->disconnectFromHost();
        });
        connect(client, &QTcpSocket::disconnected, this, [this, c, u] {
            // Both go, and nothing they emit on the way reaches the relay.
            for (QTcpSocket* socket : {c.data(), u.data()}) {
                if (!socket)
                    continue;
                QObject::disconnect(socket, nullptr, this, nullptr);
                socket->disconnectFromHost();
                // The deletion is deferred because this handler runs inside a signal of the client
                // socket.
                socket->deleteLater();
            }
        });
        upstream->connectToHost(QHostAddress::LocalHost, target_);
    }
}
