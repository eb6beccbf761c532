// SPDX-License-Identifier: GPL-3.0-or-later
// The connect of the sockets layer to whichever address of a list answers
// first (WSAConnectByList, and connect to one address), each attempt on a
// system socket of its own.
#include "platform/Sockets.h"
#include "platform/SocketsInternal.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace Winsock {
using namespace Internal;

namespace {
// One attempt of a connect, on a system socket of its own.
struct Attempt {
    enum class State { Waiting, Connecting, Connected, Failed };
    QHostAddress address;
    // Made when the attempt starts; the notifier on it goes first.
    TDescriptor fd;
    std::unique_ptr<QSocketNotifier> notifier;
    State state = State::Waiting;
    int error = 0;

    explicit Attempt(QHostAddress a) : address(std::move(a)) {}
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt() { close(); }
    void close() {
        notifier.reset();
        fd.Reset();
    }
    void failed(int winsockNumber) {
        close();
        state = State::Failed;
        error = winsockNumber;
    }
};

bool listed(const QList<QHostAddress>& list, const QHostAddress& address) {
    return std::any_of(list.begin(), list.end(),
                       [&address](const QHostAddress& entry) { return plainAddress(entry) == address; });
}

// The addresses in the order they are tried: by turns of family, the first
// address's family first, each family in the order given.
std::vector<QHostAddress> attemptOrder(const QList<QHostAddress>& addresses) {
    std::vector<QHostAddress> first, other, order;
    for (const QHostAddress& address : addresses)
        (isIPv6(address) == isIPv6(addresses.first()) ? first : other).push_back(plainAddress(address));
    for (std::size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
        if (i < first.size())
            order.push_back(first[i]);
        if (i < other.size())
            order.push_back(other[i]);
    }
    return order;
}

// Starts one attempt; it leaves it connecting, connected or failed.
void startAttempt(Attempt& attempt, std::uint16_t port, const std::function<void(Attempt&)>& settled) {
    const bool ipv6 = isIPv6(attempt.address);
    if (attempt.address.isNull() || attempt.address.isEqual(QHostAddress::AnyIPv4) ||
        attempt.address.isEqual(QHostAddress::AnyIPv6)) {
        attempt.failed(WSAEADDRNOTAVAIL);
        return;
    }
    int error = 0;
    // A socket of the address's family, for this attempt alone.
    attempt.fd.Reset(nativeSocket(ipv6, &error));
    if (!attempt.fd.Valid()) {
        attempt.failed(winsockError(error));
        return;
    }
    for (const auto& [address, number] : std::as_const(addressFaults.Failing)) {
        if (plainAddress(address) == attempt.address) {
            attempt.failed(number);
            return;
        }
    }
    attempt.state = Attempt::State::Connecting;
    if (listed(addressFaults.Held, attempt.address))
        return;
    const int started = nativeConnect(attempt.fd.Get(), attempt.address, port, &error);
    if (started < 0) {
        attempt.failed(winsockError(error));
        return;
    }
    if (started == 0) {
        attempt.state = Attempt::State::Connected;
        return;
    }
    attempt.notifier = std::make_unique<QSocketNotifier>(attempt.fd.Get(), QSocketNotifier::Write);
    Attempt* a = &attempt;
    QObject::connect(a->notifier.get(), &QSocketNotifier::activated, a->notifier.get(), [a, settled] {
        // Disabled, not destroyed: it is the sender of this call. Its socket
        // stays open until the connect returns, so that no later attempt
        // gets the same descriptor number meanwhile.
        a->notifier->setEnabled(false);
        const int outcome = nativeConnectError(a->fd.Get());
        a->state = outcome == 0 ? Attempt::State::Connected : Attempt::State::Failed;
        a->error = outcome == 0 ? 0 : winsockError(outcome);
        settled(*a);
    });
}

} // namespace

namespace Internal {
int connectToAny(SOCKET s, const std::shared_ptr<Record>& record, const QList<QHostAddress>& addresses,
                 std::uint16_t port, QHostAddress* connected) {
    Record* r = record.get();
    if (r->phase != Phase::Created)
        return fail(WSAEISCONN);
    std::vector<std::unique_ptr<Attempt>> attempts;
    for (const QHostAddress& address : attemptOrder(addresses))
        attempts.push_back(std::make_unique<Attempt>(address));

    Attempt* winner = nullptr;
    std::size_t started = 0;
    QTimer delay;
    delay.setSingleShot(true);
    delay.setTimerType(Qt::PreciseTimer);
    delay.setInterval(ConnectAttemptDelayMs);
    std::function<void()> startNext;
    // An attempt has connected or failed: the first to connect wins; a
    // failure brings the next attempt forward.
    const std::function<void(Attempt&)> settled = [&](Attempt& attempt) {
        if (attempt.state == Attempt::State::Connected) {
            if (!winner)
                winner = &attempt;
        } else {
            startNext();
        }
        wake();
    };
    startNext = [&] {
        while (!winner && started < attempts.size()) {
            Attempt& attempt = *attempts[started++];
            startAttempt(attempt, port, settled);
            if (attempt.state == Attempt::State::Connected) {
                winner = &attempt;
                return;
            }
            if (attempt.state == Attempt::State::Connecting) {
                delay.start();
                return;
            }
        }
    };
    QObject::connect(&delay, &QTimer::timeout, &delay, [&] {
        startNext();
        wake();
    });

    r->phase = Phase::Connecting;
    startNext();
    const auto done = [&] {
        return winner || (started == attempts.size() &&
                          std::all_of(attempts.begin(), attempts.end(), [](const std::unique_ptr<Attempt>& a) {
                              return a->state == Attempt::State::Failed;
                          }));
    };
    const int waited = blockingWait(done, s);
    delay.stop();
    r->phase = Phase::Created;
    // Whatever happened, no attempt but the winner's outlives the call.
    if (waited != 0)
        return SocketError;
    if (!winner)
        return fail(attempts.front()->error);
    const QHostAddress address = winner->address;
    winner->notifier.reset();
    TDescriptor fd = std::move(winner->fd);
    winner = nullptr;
    attempts.clear();
    if (!r->socket->setSocketDescriptor(fd.Get(), QAbstractSocket::ConnectedState, QIODevice::ReadWrite))
        return fail(WSAErrorFromSocket(r->socket->error(), r->socket->errorString()));
    r->watch = TDescriptor(nativeDuplicate(fd.Get()));
    // The QSslSocket closes it from now on.
    fd.Release();
    r->phase = Phase::Connected;
    if (connected)
        *connected = address;
    return 0;
}
} // namespace Internal
} // namespace Winsock
