// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/harness/FakeServer.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Fake {
// Builds the steps of a script and plays them to clients over real loopback sockets. Listen opens
// one listener per address, accept gives each new connection its own copy of a script, and Next
// runs that script step by step until one has to wait. Socket signals and timers then call Next
// again, so everything runs on the event loop. The connections report into their server: the bytes
// received, the failures and the number finished. The helpers at the end find refused ports, stall
// connects and count open sockets.
TFakeStep Send(const QByteArray& bytes) {
    return {TFakeStep::Send, bytes, 0, {}, 0};
}
TFakeStep Line(const QByteArray& text) {
    return {TFakeStep::Send, text + "\r\n", 0, {}, 0};
}
TFakeStep Expect(const QByteArray& line) {
    return {TFakeStep::Expect, line, 0, {}, 0};
}
TFakeStep Sleep(int ms) {
    return {TFakeStep::Sleep, {}, ms, {}, 0};
}
TFakeStep Close() {
    return {TFakeStep::Close, {}, 0, {}, 0};
}
TFakeStep Reset() {
    return {TFakeStep::Reset, {}, 0, {}, 0};
}
TFakeStep Hold() {
    return {TFakeStep::Hold, {}, 0, {}, 0};
}
TFakeStep Call(std::function<void()> action) {
    return {TFakeStep::Call, {}, 0, std::move(action), 0};
}
// Count is the total number of bytes to send, not a number of copies; here the pattern is a single
// byte.
TFakeStep Flood(qint64 count, char byte) {
    return {TFakeStep::Flood, QByteArray(1, byte), 0, {}, count};
}
TFakeStep StartTls() {
    return {TFakeStep::StartTls, {}, 0, {}, 0};
}
// Shares the Flood step, so the copies become a byte total: 4 bytes sent 1000 times give a Count
// of 4000. The bytes must not be empty, since flood() divides by their length.
TFakeStep Repeat(const QByteArray& bytes, qint64 count) {
    return {TFakeStep::Flood, bytes, 0, {}, count * bytes.size()};
}
} // namespace Fake

namespace {
// Makes every connection a QSslSocket, so that a script can start TLS on it.
class TSslCapableServer : public QTcpServer {
  protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};
} // namespace

// One accepted connection running its script.
class TFakeConnection : public QObject {
  public:
    TFakeConnection(TFakeServer* server, QTcpSocket* socket, TFakeScript script)
        : QObject(server), server_(server), socket_(socket), script_(std::move(script)) {
        // The listener is the socket's first parent and is destroyed before the server's child
        // objects. Owned by the connection, the socket lives as long as socket_ is used.
        socket_->setParent(this);
        connect(socket_, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(socket_, &QTcpSocket::disconnected, this, [this] { closed_ = true; });
        // Only a flood goes on from here. Earlier sends also report written bytes, and an ungated
        // call would cut a Sleep short.
        connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
            if (flooding_)
                Next();
        });
    }

    bool Finished() const { return finished_; }

    // Runs steps until one has to wait.
    void Next() {
        // step_ is the only record of where to resume. Sleep moves it on before waiting; Expect,
        // StartTls and Flood leave it, so that the next call tries the same step again.
        while (!finished_ && step_ < script_.size()) {
            const TFakeStep& step = script_.at(step_);
            switch (step.What) {
            case TFakeStep::Send:
                ++step_;
                if (!closed_)
                    socket_->write(step.Bytes);
                break;
            case TFakeStep::Expect:
                // A line that arrived before this step is already in the buffer and is taken
                // without waiting.
                if (!takeLine(step.Bytes)) {
                    waitingForLine_ = true;
                    return;
                }
                waitingForLine_ = false;
                ++step_;
                break;
            case TFakeStep::Sleep:
                // The timer calls Next again, so the step must be passed first or the script would
                // sleep over and over. With this object as context, the timer does nothing once
                // the connection is deleted.
                ++step_;
                QTimer::singleShot(step.Ms, this, [this] { Next(); });
                return;
            case TFakeStep::Close:
                // What was sent goes out now, and the close right after it,
                // as a server's system sends them: a client in another process
                // that is quick to send its next command must find the close
                // there, not a connection still open that a moment later
                // resets, its command unread.
                socket_->flush();
                if (socket_->socketDescriptor() >= 0)
                    ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
                socket_->disconnectFromHost();
                // Steps after a Close are not run: finish() ends the script here.
                finish();
                return;
            case TFakeStep::Reset:
                // abort() throws away what Qt still buffers, so earlier output is handed to the
                // system first.
                socket_->flush();
                if (socket_->socketDescriptor() >= 0) {
                    // A zero linger time makes the close an abortive one.
                    const linger abortive{1, 0};
                    ::setsockopt(static_cast<int>(socket_->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                                 sizeof abortive);
                }
                socket_->abort();
                finish();
                return;
            case TFakeStep::Hold:
                // Reads on, never answers.
                return;
            case TFakeStep::Call:
                ++step_;
                // Calling an empty std::function would throw, so such a step does nothing.
                if (step.Action)
                    step.Action();
                break;
            case TFakeStep::StartTls:
                // This step is passed twice. The first pass starts the handshake and returns with
                // step_ unchanged; the encrypted signal brings the second, which moves on. If the
                // handshake fails, the script stays here and Done() remains false.
                if (!encrypting_) {
                    encrypting_ = true;
                    auto* ssl = qobject_cast<QSslSocket*>(socket_);
                    if (!ssl) {
                        fail(QStringLiteral("StartTls on a connection that cannot encrypt"));
                        finish();
                        return;
                    }
                    // The certificate and key must be set before the handshake starts, as it uses
                    // the configuration it finds then.
                    server_->configureTls(ssl);
                    connect(ssl, &QSslSocket::encrypted, this, [this] { Next(); });
                    ssl->startServerEncryption();
                    return;
                }
                if (!qobject_cast<QSslSocket*>(socket_)->isEncrypted())
                    return;
                encrypting_ = false;
                ++step_;
                break;
            case TFakeStep::Flood:
                if (!flood(step)) {
                    flooding_ = true;
                    return;
                }
                flooding_ = false;
                ++step_;
                break;
            }
        }
        // An empty script ends here as soon as it is accepted, with its connection left open.
        if (step_ >= script_.size())
            finish();
    }

  private:
    // The server's received_ keeps everything from all connections, while buffer_ holds only what
    // this connection's Expect steps have not taken yet.
    void onReadyRead() {
        const QByteArray bytes = socket_->readAll();
        server_->received_ += bytes;
        buffer_ += bytes;
        if (waitingForLine_)
            Next();
    }

    // Tops up what waits to be written, chunk by chunk; true once the whole
    // flood has been handed over (or the client has gone).
    bool flood(const TFakeStep& step) {
        // A 100-byte pattern gives 655 copies, a chunk of 65500 bytes. Writing pauses once 128 KiB
        // are waiting in the socket, and bytesWritten resumes it.
        constexpr qint64 Chunk = 64 * 1024;
        // Whole copies of the bytes to a chunk, so that every write ends where
        // a copy ends.
        if (flooded_ == 0 && !closed_)
            chunk_ = step.Bytes.repeated(std::max<qint64>(1, Chunk / step.Bytes.size()));
        while (!closed_ && flooded_ < step.Count && socket_->bytesToWrite() < 2 * Chunk) {
            // The last write may be shorter: a count of 70000 single bytes goes out as 65536 and
            // then 4464.
            const qint64 size = std::min<qint64>(chunk_.size(), step.Count - flooded_);
            socket_->write(chunk_.constData(), size);
            flooded_ += size;
        }
        // Clearing both lets a later Flood step start afresh with its own pattern. A client that
        // has gone counts as done, since no bytesWritten would come to resume the flood.
        if (closed_ || flooded_ >= step.Count) {
            flooded_ = 0;
            chunk_.clear();
            return true;
        }
        return false;
    }

    // Takes one line from what arrived; false when no whole line is there yet.
    bool takeLine(const QByteArray& expected) {
        // From "USER a\r\nPA" this takes "USER a" and leaves "PA" in the buffer for a later call.
        const qsizetype end = buffer_.indexOf('\n');
        if (end < 0)
            return false;
        QByteArray line = buffer_.left(end);
        buffer_.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        // A wrong line is recorded but still used up, and the script goes on as if it had matched.
        if (!expected.isEmpty() && line != expected)
            fail(QStringLiteral("expected \"%1\", received \"%2\"")
                     .arg(QString::fromLatin1(expected), QString::fromLatin1(line)));
        return true;
    }

    void fail(const QString& text) { server_->failures_.append(text); }

    void finish() {
        // Counts a connection once at most, so that Done() can compare the two totals.
        if (!finished_) {
            finished_ = true;
            ++server_->finished_;
        }
    }

    TFakeServer* server_;
    QTcpSocket* socket_;
    TFakeScript script_;
    qsizetype step_ = 0;
    QByteArray buffer_;
    bool waitingForLine_ = false;
    bool flooding_ = false;
    bool encrypting_ = false;
    // Bytes of the current flood already given to the socket; zero means that chunk_ has still to
    // be built.
    qint64 flooded_ = 0;
    QByteArray chunk_;
    bool closed_ = false;
    bool finished_ = false;
};

// The list holds at least one script from the start, which accept() relies on when it picks the
// last one.
TFakeServer::TFakeServer(TFakeScript script, QObject* parent) : QObject(parent) {
    scripts_.append(std::move(script));
}

TFakeServer::~TFakeServer() = default;

bool TFakeServer::Listen(const QList<QHostAddress>& addresses) {
    // Loopback only: nothing a test does goes beyond this machine.
    if (addresses.isEmpty() || !std::all_of(addresses.begin(), addresses.end(),
                                            [](const QHostAddress& address) { return address.isLoopback(); }))
        return false;
    // A port the system picks for the first address may be taken on another:
    // then another one is tried.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Drops the listeners of a failed attempt or an earlier Listen, and port 0 below asks the
        // system for a new choice.
        servers_.clear();
        quint16 port = 0;
        bool all = true;
        for (const QHostAddress& address : addresses) {
            std::unique_ptr<QTcpServer> server = std::make_unique<TSslCapableServer>();
            if (!server->listen(address, port)) {
                all = false;
                break;
            }
            // The first address settles the port; the others must get the same number or the whole
            // attempt is given up.
            port = server->serverPort();
            connect(server.get(), &QTcpServer::newConnection, this, [this] { accept(); });
            servers_.push_back(std::move(server));
        }
        if (all)
            return true;
    }
    servers_.clear();
    return false;
}

quint16 TFakeServer::Port() const {
    return servers_.empty() ? 0 : servers_.front()->serverPort();
}

QString TFakeServer::Server() const {
    return servers_.empty() ? QString() : ServerField(servers_.front()->serverAddress(), Port());
}

void TFakeServer::SetTls(const QSslCertificate& certificate, const QSslKey& key, bool fromFirstByte) {
    certificate_ = certificate;
    key_ = key;
    tlsFromFirstByte_ = fromFirstByte;
}

void TFakeServer::configureTls(QSslSocket* socket) const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate_);
    configuration.setPrivateKey(key_);
    // As a server, this asks the client for no certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(configuration);
}

void TFakeServer::SetScript(TFakeScript script) {
    SetScripts({std::move(script)});
}

void TFakeServer::SetScripts(QList<TFakeScript> scripts) {
    scripts_ = std::move(scripts);
    if (scripts_.isEmpty())
        scripts_.append(TFakeScript{});
    // Connections already accepted keep theirs; the next one takes the first.
    scriptBase_ = connections_;
}

// "A\r\nB\r\n" gives A and B: the empty piece after the last line end is dropped, while an
// unfinished last line is kept.
QList<QByteArray> TFakeServer::ReceivedLines() const {
    QList<QByteArray> lines = received_.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

// Also true before the first connection, when both counts are 0.
bool TFakeServer::Done() const {
    return finished_ == connections_;
}

// One call empties the queues of all listeners, so a later signal may find nothing left, which
// does no harm.
void TFakeServer::accept() {
    for (const auto& server : servers_) {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            // With 3 connections accepted before two scripts were set, the fourth gets index 0,
            // the fifth index 1, and the sixth index 1 again.
            const qsizetype index = std::min<qsizetype>(connections_ - scriptBase_, scripts_.size() - 1);
            // Counted before the script runs, because a Call step may run at once: scripts it sets
            // then start with the following connection.
            ++connections_;
            TFakeScript script = scripts_.at(index);
            // TLS from the first byte: the handshake is the first step.
            if (tlsFromFirstByte_)
                script.prepend(Fake::StartTls());
            auto* connection = new TFakeConnection(this, socket, script);
            connection->Next();
        }
    }
}

// Listens on every address with one port, then returns that port; the probes close as they go out
// of scope. Gives 0 for an empty list or after 20 failed attempts.
quint16 UnusedLoopbackPort(const QList<QHostAddress>& addresses) {
    for (int attempt = 0; attempt < 20 && !addresses.isEmpty(); ++attempt) {
        std::vector<std::unique_ptr<QTcpServer>> probes;
        quint16 port = 0;
        for (const QHostAddress& address : addresses) {
            auto probe = std::make_unique<QTcpServer>();
            if (!probe->listen(address, port))
                break;
            port = probe->serverPort();
            probes.push_back(std::move(probe));
        }
        if (probes.size() == static_cast<std::size_t>(addresses.size()))
            return port;
    }
    return 0;
}

QString ServerField(const QHostAddress& address, quint16 port) {
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

// Any call that fails leaves port_ at 0, so Ok() is false, and the destructor closes whatever was
// opened.
TStalledListener::TStalledListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // getsockname writes the port the system picked into address, which the filler then connects
    // to.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    // With a backlog of 0 the queue holds one connection: this one fills it.
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return;
    // Set last, so that a port is reported only once the queue is filled.
    port_ = ntohs(address.sin_port);
}

TStalledListener::~TStalledListener() {
    if (filler_ >= 0)
        ::close(filler_);
    if (listener_ >= 0)
        ::close(listener_);
}

int OpenSockets() {
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The links lead to no real path, and QDir lists such broken links only with the System
    // filter.
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray path = QFile::encodeName(fds.filePath(fd));
        // A socket's link reads like "socket:[12345]". readlink adds no terminator, so the last
        // byte of the zeroed buffer is kept free; a descriptor closed since the listing gives -1
        // and is not counted.
        if (::readlink(path.constData(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0)
            ++count;
    }
    return count;
}
