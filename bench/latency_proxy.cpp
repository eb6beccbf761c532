// SPDX-License-Identifier: GPL-3.0-or-later
// A TCP proxy on loopback that holds every chunk it reads for a fixed time
// before passing it on, in each direction, to stand in for a slow link:
//
//   latency_proxy DELAY_MS UPSTREAM_PORT [ADDRESS]
//
// It listens on the loopback ADDRESS (127.0.0.1 unless given; ::1 for IPv6)
// on a port the system picks, prints that port on a line of its own, and
// forwards every connection to ADDRESS:UPSTREAM_PORT.
// A chunk read at time t is written on at t + DELAY_MS, in order; an end of
// stream is passed on the same way, after the data before it. The TCP
// handshake itself cannot be delayed from user space: a client's connect
// completes at once, and the upstream connection is made when the client's
// is accepted. It serves until its standard input closes or it is killed.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
using Nanos = long long;

Nanos now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct Chunk {
    Nanos due = 0;
    std::string bytes; // empty: the end of the stream
};

// One direction of a connection: what was read from `from` and waits to be
// written to `to`.
struct Pipe {
    int from = -1;
    int to = -1;
    std::deque<Chunk> queue;
    bool readEnded = false;  // `from` reached its end (or failed)
    bool writeEnded = false; // the end has been passed on to `to`
};

struct Connection {
    int client = -1;
    int upstream = -1;
    Pipe up;   // client to upstream
    Pipe down; // upstream to client
    bool Done() const { return up.writeEnded && down.writeEnded; }
    ~Connection() {
        if (client >= 0)
            ::close(client);
        if (upstream >= 0)
            ::close(upstream);
    }
};

void noDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 1000);
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads what `from` has, queued for delivery after the delay.
void readInto(Pipe& pipe, Nanos delay) {
    char buffer[65536];
    const ssize_t n = ::recv(pipe.from, buffer, sizeof buffer, 0);
    if (n > 0) {
        pipe.queue.push_back({now() + delay, std::string(buffer, static_cast<size_t>(n))});
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    pipe.readEnded = true;
    pipe.queue.push_back({now() + delay, std::string()});
}

// Writes every chunk that is due; returns the time of the next one (0: none).
Nanos deliver(Pipe& pipe) {
    while (!pipe.queue.empty() && pipe.queue.front().due <= now()) {
        Chunk chunk = std::move(pipe.queue.front());
        pipe.queue.pop_front();
        if (pipe.writeEnded)
            continue;
        if (chunk.bytes.empty()) {
            ::shutdown(pipe.to, SHUT_WR);
            pipe.writeEnded = true;
        } else if (!writeAll(pipe.to, chunk.bytes)) {
            pipe.writeEnded = true;
        }
    }
    return pipe.queue.empty() ? 0 : pipe.queue.front().due;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: latency_proxy DELAY_MS UPSTREAM_PORT [ADDRESS]\n");
        return 2;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::signal(SIGPIPE, SIG_IGN);
    const Nanos delay = static_cast<Nanos>(std::atof(argv[1]) * 1e6);
    const int upstreamPort = std::atoi(argv[2]);
    if (delay < 0 || upstreamPort <= 0 || upstreamPort > 65535) {
        std::fprintf(stderr, "latency_proxy: bad arguments\n");
        return 2;
    }

    // The one loopback address, of either family, listened on and forwarded to.
    sockaddr_storage address{};
    socklen_t length = 0;
    const char* text = argc == 4 ? argv[3] : "127.0.0.1";
    auto* four = reinterpret_cast<sockaddr_in*>(&address);
    auto* six = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, text, &four->sin_addr) == 1 && (ntohl(four->sin_addr.s_addr) >> 24) == 127) {
        four->sin_family = AF_INET;
        length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, text, &six->sin6_addr) == 1 && IN6_IS_ADDR_LOOPBACK(&six->sin6_addr)) {
        six->sin6_family = AF_INET6;
        length = sizeof(sockaddr_in6);
    } else {
        std::fprintf(stderr, "latency_proxy: %s is no loopback address\n", text);
        return 2;
    }
    const int family = address.ss_family;
    const int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage bound = address;
    socklen_t boundLength = length;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
        std::perror("latency_proxy: listen");
        return 1;
    }
    std::printf("%u\n", ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                 : reinterpret_cast<sockaddr_in*>(&bound)->sin_port));
    std::fflush(stdout);

    sockaddr_storage upstream = address;
    if (family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&upstream)->sin6_port = htons(static_cast<uint16_t>(upstreamPort));
    else
        reinterpret_cast<sockaddr_in*>(&upstream)->sin_port = htons(static_cast<uint16_t>(upstreamPort));

    std::vector<std::unique_ptr<Connection>> connections;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({STDIN_FILENO, POLLIN, 0});
        fds.push_back({listener, POLLIN, 0});
        Nanos next = 0;
        for (auto& c : connections) {
            for (Pipe* p : {&c->up, &c->down}) {
                if (!p->readEnded)
                    fds.push_back({p->from, POLLIN, 0});
                if (!p->queue.empty() && (next == 0 || p->queue.front().due < next))
                    next = p->queue.front().due;
            }
        }
        timespec timeout{};
        timespec* wait = nullptr;
        if (next != 0) {
            const Nanos left = std::max<Nanos>(0, next - now());
            timeout.tv_sec = static_cast<time_t>(left / 1000000000LL);
            timeout.tv_nsec = static_cast<long>(left % 1000000000LL);
            wait = &timeout;
        }
        if (::ppoll(fds.data(), fds.size(), wait, nullptr) < 0 && errno != EINTR) {
            std::perror("latency_proxy: poll");
            return 1;
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char byte;
            if (::read(STDIN_FILENO, &byte, 1) <= 0)
                return 0;
        }
        if (fds[1].revents & POLLIN) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                auto c = std::make_unique<Connection>();
                c->client = client;
                c->upstream = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (c->upstream >= 0 && ::connect(c->upstream, reinterpret_cast<sockaddr*>(&upstream), length) == 0) {
                    noDelay(client);
                    noDelay(c->upstream);
                    c->up = {client, c->upstream, {}, false, false};
                    c->down = {c->upstream, client, {}, false, false};
                    connections.push_back(std::move(c));
                }
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            for (auto& c : connections)
                for (Pipe* p : {&c->up, &c->down})
                    if (p->from == fds[i].fd && !p->readEnded)
                        readInto(*p, delay);
        }
        for (auto& c : connections) {
            deliver(c->up);
            deliver(c->down);
        }
        std::erase_if(connections, [](const std::unique_ptr<Connection>& c) { return c->Done(); });
    }
}
