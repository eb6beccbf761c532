// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/SingleInstance.h"

#include "platform/FileNames.h"
#include "platform/Identity.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
const QByteArray ShowRequest = "show\n";
const QByteArray ShowAnswer = "ok\n";
// A peer that connects and says nothing is dropped after this long.
constexpr int PeerPatienceMs = 5000;
// Between two tries to reach a program that holds the name but does not
// listen yet, or whose queue of connections is full.
constexpr int RetryMs = 50;
// The program's name in the lock's name is cut to this many bytes, so that
// the name always fits the address (108 bytes with its leading NUL).
constexpr qsizetype NamePrefixBytes = 32;

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The kernel's word on the user the other end of a connected socket runs as.
std::optional<uid_t> peerUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

bool peerIsUs(int fd) {
    return peerUser(fd) == ::geteuid();
}

int remaining(const QElapsedTimer& clock, int limitMs) {
    return static_cast<int>(std::max<qint64>(0, limitMs - clock.elapsed()));
}

// An address in the abstract namespace: a NUL, then the name, the address
// as long as the two (no NUL padding, which would make it another name).
struct AbstractAddress {
    sockaddr_un address{};
    socklen_t length = 0;

    explicit AbstractAddress(const QByteArray& name) {
        address.sun_family = AF_UNIX;
        const auto size = std::min<std::size_t>(static_cast<std::size_t>(name.size()), sizeof address.sun_path - 1);
        std::memcpy(address.sun_path + 1, name.constData(), size);
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// Makes the directories of a path that do not exist yet, each for its owner
// alone. Empty, or why one could not be made.
QString makeDirectories(const QString& dir) {
    const QByteArray path = QFile::encodeName(QDir::cleanPath(dir));
    for (qsizetype end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '/')
            continue;
        const QByteArray part = path.left(end);
        struct stat st {};
        if (::stat(part.constData(), &st) == 0)
            continue;
        int error = errno;
        if (error == ENOENT) {
            if (::mkdir(part.constData(), 0700) == 0 || errno == EEXIST)
                continue;
            error = errno;
        }
        return QStringLiteral("its directory %1 cannot be made (%2)").arg(QFile::decodeName(part), systemError(error));
    }
    return {};
}

// Sends the request on a connected socket and reads the answer, at most its
// length, until the time is up.
TSingleInstance::Answer ask(int fd, const QElapsedTimer& clock, int timeoutMs) {
    if (!peerIsUs(fd))
        return TSingleInstance::Answer::OtherUser;
    if (::send(fd, ShowRequest.constData(), static_cast<std::size_t>(ShowRequest.size()), MSG_NOSIGNAL) !=
        ShowRequest.size())
        return TSingleInstance::Answer::NoAnswer;
    QByteArray reply;
    while (reply.size() < ShowAnswer.size()) {
        pollfd ready{fd, POLLIN, 0};
        const int events = ::poll(&ready, 1, remaining(clock, timeoutMs));
        if (events < 0 && errno == EINTR)
            continue;
        if (events <= 0)
            break;
        char buffer[8];
        const ssize_t n = ::recv(fd, buffer, static_cast<std::size_t>(ShowAnswer.size() - reply.size()), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        reply.append(buffer, n);
    }
    return reply == ShowAnswer ? TSingleInstance::Answer::Shown : TSingleInstance::Answer::NoAnswer;
}
} // namespace

TSingleInstance::TSingleInstance(const QString& settingsFile, QObject* parent) : QObject(parent) {
    // The file a save would write: a link, even one to a file not made yet,
    // is the file it points to.
    const auto target = FinalFileName(settingsFile);
    if (!target) {
        failure_ = QStringLiteral("the symbolic links of %1 do not end").arg(settingsFile);
        return;
    }
    const QFileInfo file(*target);
    failure_ = makeDirectories(file.absolutePath());
    if (!failure_.isEmpty())
        return;
    struct stat dir {};
    if (::stat(QFile::encodeName(file.absolutePath()).constData(), &dir) != 0) {
        failure_ = QStringLiteral("its directory %1 cannot be found (%2)").arg(file.absolutePath(), systemError(errno));
        return;
    }
    if (!S_ISDIR(dir.st_mode)) {
        failure_ = QStringLiteral("%1 is not a directory").arg(file.absolutePath());
        return;
    }

    const QByteArray identity = QByteArray::number(static_cast<quint64>(dir.st_dev)) + '/' +
                                QByteArray::number(static_cast<quint64>(dir.st_ino)) + '/' +
                                QFile::encodeName(file.fileName());
    name_ = ProgramIdentity().Name.toUtf8().left(NamePrefixBytes) + '-' + QByteArray::number(::geteuid()) + '-' +
            QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(32);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        failure_ = QStringLiteral("no socket can be made (%1)").arg(systemError(errno));
        return;
    }
    const AbstractAddress address(name_);
    if (::bind(fd, address.get(), address.length) != 0) {
        const int error = errno;
        ::close(fd);
        // In use: another program holds the lock (AskRunningToShow says whose).
        if (error != EADDRINUSE)
            failure_ = QStringLiteral("its name cannot be bound (%1)").arg(systemError(error));
        return;
    }
    if (::listen(fd, 16) != 0) {
        failure_ = QStringLiteral("its socket cannot listen (%1)").arg(systemError(errno));
        ::close(fd);
        return;
    }
    listenFd_ = fd;
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TSingleInstance::accept);
}

TSingleInstance::~TSingleInstance() {
    notifier_.reset();
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

void TSingleInstance::accept() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors, say: the waiting peer would wake the
                // notifier at once again, so it rests for a second.
                notifier_->setEnabled(false);
                QTimer::singleShot(1000, this, [this] { notifier_->setEnabled(true); });
            }
            return;
        }
        if (!peerIsUs(fd)) {
            ::close(fd);
            continue;
        }
        auto* socket = new QLocalSocket(this);
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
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

TSingleInstance::Answer TSingleInstance::AskRunningToShow(int timeoutMs) const {
    if (name_.isEmpty())
        return Answer::NoAnswer;
    const AbstractAddress address(name_);
    QElapsedTimer clock;
    clock.start();
    do {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return Answer::NoAnswer;
        if (::connect(fd, address.get(), address.length) == 0) {
            const Answer answer = ask(fd, clock, timeoutMs);
            ::close(fd);
            return answer;
        }
        ::close(fd);
        QThread::msleep(static_cast<unsigned long>(std::min(RetryMs, remaining(clock, timeoutMs))));
    } while (clock.elapsed() < timeoutMs);
    return Answer::NoAnswer;
}
