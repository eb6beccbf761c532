// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QByteArray ShowRequest = "show\n";
const QByteArray ShowAnswer = "ok\n";
// A peer that connects and says nothing is dropped after this long.
constexpr int PeerPatienceMs = 5000;

// The settings file with symbolic links resolved as far as it exists (the
// file, else its directory), so that every name of one file gives one lock.
QString canonicalSettings(const QString& file) {
    const QFileInfo info(file);
    if (info.exists()) {
        const QString canonical = info.canonicalFilePath();
        if (!canonical.isEmpty())
            return canonical;
    }
    QString dir = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (dir.isEmpty())
        dir = info.absolutePath();
    return QDir(dir).filePath(info.fileName());
}

// A directory of ours that nobody else may enter, as the runtime directory
// must be.
bool privateDirectory(const QByteArray& dir) {
    struct stat st {};
    return ::lstat(dir.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

// Whether the other end of a connected local socket runs as this user.
bool peerIsUs(qintptr descriptor) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return descriptor >= 0 &&
           ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::geteuid();
}

int remaining(const QElapsedTimer& clock, int limitMs) {
    return static_cast<int>(std::max<qint64>(0, limitMs - clock.elapsed()));
}
} // namespace

TSingleInstance::TSingleInstance(const QString& settingsFile, QObject* parent) : QObject(parent) {
    const QString settings = canonicalSettings(settingsFile);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && privateDirectory(runtime)) {
        // Named by a hash of the path: one runtime directory serves every
        // settings file of the user.
        const QString name =
            QStringLiteral("tarvil-") +
            QString::fromLatin1(
                QCryptographicHash::hash(QFile::encodeName(settings), QCryptographicHash::Sha256).toHex().left(16));
        const QString dir = QFile::decodeName(runtime);
        lockPath_ = QDir(dir).filePath(name + QStringLiteral(".lock"));
        socketPath_ = QDir(dir).filePath(name + QStringLiteral(".sock"));
    } else {
        const QFileInfo info(settings);
        const QString name = QLatin1Char('.') + info.fileName();
        lockPath_ = QDir(info.absolutePath()).filePath(name + QStringLiteral(".lock"));
        socketPath_ = QDir(info.absolutePath()).filePath(name + QStringLiteral(".sock"));
    }

    lockFd_ = ::open(QFile::encodeName(lockPath_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        // Nowhere to keep a lock (a directory we may not write): there is
        // nothing to coordinate with, and the program runs.
        lockable_ = false;
        return;
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd_);
        lockFd_ = -1;
        return;
    }
    // Ours now: a socket file left by a program that was killed goes.
    QLocalServer::removeServer(socketPath_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) {
        // Still the only program on the file; a later start just cannot
        // reach this one.
        server_.reset();
        return;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &TSingleInstance::accept);
}

TSingleInstance::~TSingleInstance() {
    if (server_) {
        server_->close();
        server_.reset();
    }
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

void TSingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsUs(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine() && socket->bytesAvailable() < ShowRequest.size())
                return;
            const QByteArray request = socket->readLine(ShowRequest.size() + 1);
            if (request == ShowRequest) {
                socket->write(ShowAnswer);
                socket->flush();
                emit ShowRequested();
            }
            socket->disconnectFromServer();
        });
        QTimer::singleShot(PeerPatienceMs, socket, [socket] { socket->abort(); });
    }
}

bool TSingleInstance::AskRunningToShow(int timeoutMs) const {
    QElapsedTimer clock;
    clock.start();
    // The running program may be starting still: its lock comes before its
    // socket.
    do {
        QLocalSocket socket;
        socket.connectToServer(socketPath_);
        if (socket.waitForConnected(remaining(clock, timeoutMs))) {
            if (!peerIsUs(socket.socketDescriptor()))
                return false;
            socket.write(ShowRequest);
            if (!socket.waitForBytesWritten(remaining(clock, timeoutMs)))
                return false;
            while (!socket.canReadLine() && socket.bytesAvailable() < ShowAnswer.size() &&
                   socket.waitForReadyRead(remaining(clock, timeoutMs))) {
            }
            return socket.readLine(ShowAnswer.size() + 1) == ShowAnswer;
        }
        QThread::msleep(50);
    } while (clock.elapsed() < timeoutMs);
    return false;
}
