// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the POP3 reply reader and the STAT parsing with arbitrary server
// bytes. The reader is not reachable without a socket, so each input goes
// over a real loopback connection: a server thread accepts, waits for the
// client's "STAT", sends the input and ends its side; the client runs Stat()
// and then reads reply after reply until the end. The input always ends, so
// a read that waits for the watchdog is a fault too.
//
// What must hold: only the mail component's own exceptions come out; every
// reply read is at most 255 characters without CR or LF; an accepted STAT
// reply gives a count and a size of 0 or more, the count being the digits
// that follow "+OK "; a refusal never has an empty message; no message and
// no transcript line holds a piece of the password of four characters or
// more, in any letter case, as it stands or with its UTF-8 read as Latin-1.
#include "mail/Pop3.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
QCoreApplication* app = nullptr;
// Connections closed at this rate leave thousands of TIME_WAIT entries on
// the loopback ports: spread over many listening ports, they never use up the
// local ports a connect can take.
constexpr int Listeners = 64;
int listeners[Listeners];
quint16 ports[Listeners];
unsigned iteration = 0;

std::mutex lock;
std::string input;

// Serves one connection after another, for the life of the process.
void serve() {
    pollfd fds[Listeners];
    for (int i = 0; i < Listeners; ++i)
        fds[i] = {listeners[i], POLLIN, 0};
    for (;;) {
        if (::poll(fds, Listeners, -1) <= 0)
            continue;
        int fd = -1;
        for (int i = 0; i < Listeners && fd < 0; ++i)
            if (fds[i].revents & POLLIN)
                fd = ::accept(listeners[i], nullptr, nullptr);
        if (fd < 0)
            continue;
        const timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        std::string data;
        {
            std::lock_guard<std::mutex> guard(lock);
            data = input;
        }
        // Up to the client's command line.
        std::string got;
        char buffer[256];
        while (got.find('\n') == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    }
}

[[noreturn]] void fault(const char* what, const QString& detail) {
    std::fprintf(stderr, "FAULT: %s: %s\n", what, detail.toUtf8().constData());
    std::abort();
}

const QString Secret = QStringLiteral("fuzz-secret");

// Whether a text holds a piece of the password of four characters or more.
bool showsSecret(const QString& text) {
    const QString secret = Secret.toCaseFolded();
    for (const QString& reading : {text, QString::fromLatin1(text.toUtf8())}) {
        const QString seen = reading.toCaseFolded();
        for (qsizetype at = 0; at + 4 <= secret.size(); ++at)
            if (seen.contains(secret.mid(at, 4)))
                return true;
    }
    return false;
}

void checkReply(const QString& r) {
    if (r.size() > 255)
        fault("reply longer than 255 characters", QString::number(r.size()));
    if (r.contains(QLatin1Char('\r')) || r.contains(QLatin1Char('\n')))
        fault("reply holds a line end", r);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    app = new QCoreApplication(*argc, *argv);
    for (int i = 0; i < Listeners; ++i) {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 16) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("listen");
            std::abort();
        }
        listeners[i] = listener;
        ports[i] = ntohs(address.sin_port);
    }
    std::thread(serve).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::lock_guard<std::mutex> guard(lock);
        input.assign(reinterpret_cast<const char*>(data), size);
    }
    TPOP3 pop3(nullptr);
    pop3.Security = csNone;
    pop3.Server = QStringLiteral("127.0.0.1:%1").arg(ports[iteration++ % Listeners]);
    pop3.Password = Secret;
    pop3.TimeOut = 5;
    try {
        pop3.Open();
        pop3.ConnectSocket();
    } catch (const Exception& e) {
        fault("no connection to the fuzz server", e.Message);
    }
    const int before = pop3.MessageCount;
    try {
        pop3.Stat();
        const QString r = pop3.Transcript.last();
        checkReply(r);
        if (!r.startsWith(QLatin1Char('+')))
            fault("accepted a reply without \"+\"", r);
        if (pop3.MessageCount < 0 || pop3.MailboxSize < 0)
            fault("negative count or size", r);
        const QString rest = r.mid(4);
        bool digits = false;
        const qint64 count = rest.left(rest.indexOf(QLatin1Char(' '))).toLongLong(&digits);
        if (!digits || count != pop3.MessageCount)
            fault("count is not the number after \"+OK \"", r);
        // Whatever follows, reply by reply, until the end of the input.
        for (int i = 0; i < 64; ++i) {
            QString next;
            pop3.ReadReply(next);
            checkReply(next);
        }
    } catch (const EConvertError& e) {
        if (!e.Message.endsWith(QLatin1String("' is not a valid integer value")))
            fault("conversion error text", e.Message);
        if (showsSecret(e.Message))
            fault("password in a message", e.Message);
        (void)before;
    } catch (const ESocketError& e) {
        if (e.Message == QLatin1String("Timed Out"))
            fault("the reader waited for the watchdog on input that had ended", QString::number(size));
    } catch (const EMailError& e) {
        if (e.Message.isEmpty())
            fault("refusal with an empty message", QString());
        if (showsSecret(e.Message))
            fault("password in a message", e.Message);
    } catch (const std::exception& e) {
        fault("unexpected exception", QString::fromUtf8(e.what()));
    }
    pop3.Disconnect();
    // The command line "STAT" is the program's own.
    for (const QString& line : pop3.Transcript)
        if (line != QLatin1String("STAT") && showsSecret(line))
            fault("password in the transcript", line);
    return 0;
}
