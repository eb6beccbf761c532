// SPDX-License-Identifier: GPL-3.0-or-later
// The name lookup of the sockets layer (gethostbyname), on a thread of its
// own for every lookup.
#include "platform/Sockets.h"
#include "platform/SocketsInternal.h"

#include <QHostAddress>
#include <QObject>
#include <QUrl>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace Winsock {
using namespace Internal;

namespace {
// A name lookup in flight on its own thread. The receiver, on the thread that
// asked, is there while someone waits for the answer; the lookup's thread
// tells it under the lock, and never after it is gone.
struct Lookup {
    std::mutex mutex;
    QObject* receiver = nullptr;
    bool answered = false;
    int error = 0;
    QList<QHostAddress> addresses;
};

// The system's lookup of an ASCII name, on a thread of its own that nothing
// ever waits for: a resolver that never answers keeps that thread, never a
// call or the end of the program. Its answer comes back through the event
// loop; a lookup that was given up finds nobody to tell. 0 and the
// addresses, or the error number of the lookup; SocketError when the wait
// failed (cancelled, or the program ending), with the error recorded.
int systemLookup(const QByteArray& ace, QList<QHostAddress>* addresses) {
    QObject receiver;
    const auto lookup = std::make_shared<Lookup>();
    lookup->receiver = &receiver;
    try {
        std::thread([lookup, ace] {
            QList<QHostAddress> found;
            const int error = nativeLookup(ace, &found);
            const std::lock_guard<std::mutex> guard(lookup->mutex);
            if (!lookup->receiver)
                return;
            lookup->error = error;
            lookup->addresses = std::move(found);
            lookup->answered = true;
            QMetaObject::invokeMethod(
                lookup->receiver, [] { wake(); }, Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error&) {
        return fail(WSAENOBUFS);
    }
    const int waited = blockingWait(
        [&lookup] {
            const std::lock_guard<std::mutex> guard(lookup->mutex);
            return lookup->answered;
        },
        InvalidSocket);
    {
        const std::lock_guard<std::mutex> guard(lookup->mutex);
        lookup->receiver = nullptr;
    }
    if (waited != 0)
        return SocketError;
    *addresses = lookup->addresses;
    return lookup->error;
}

} // namespace

namespace Internal {
QHostAddress plainAddress(const QHostAddress& address) {
    bool isIPv4 = false;
    const std::uint32_t value = address.toIPv4Address(&isIPv4);
    return isIPv4 && address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(value) : address;
}

bool isIPv6(const QHostAddress& address) {
    return plainAddress(address).protocol() == QAbstractSocket::IPv6Protocol;
}
} // namespace Internal

std::optional<HOSTENT> gethostbyname(const char* name) {
    if (!lookupMayStart(name != nullptr))
        return std::nullopt;
    if (ending) {
        fail(WSAEINTR);
        return std::nullopt;
    }
    if (faults.LookupNeverAnswers) {
        blockingWait([] { return false; }, InvalidSocket);
        return std::nullopt;
    }
    const QByteArray ace = QUrl::toAce(QString::fromUtf8(name));
    if (ace.isEmpty()) {
        // No name the resolver could be asked for (an empty label, one too
        // long ...).
        fail(WSAHOST_NOT_FOUND);
        return std::nullopt;
    }
    if (addressFaults.Flaky.contains(ace.toLower()) && ++flakyLookups[ace.toLower()] % 2 == 0) {
        fail(WSATRY_AGAIN);
        return std::nullopt;
    }
    QList<QHostAddress> addresses;
    int error = 0;
    if (const auto given = addressFaults.Names.constFind(ace.toLower()); given != addressFaults.Names.constEnd())
        addresses = *given;
    else if ((error = systemLookup(ace, &addresses)) == SocketError)
        return std::nullopt;
    if (error != 0) {
        fail(error);
        return std::nullopt;
    }
    HOSTENT entry;
    entry.h_name = name;
    for (const QHostAddress& found : std::as_const(addresses)) {
        const QHostAddress address = plainAddress(found);
        if (address.isNull() || entry.h_addresses.contains(address))
            continue;
        entry.h_addresses.append(address);
        bool isIPv4 = false;
        const std::uint32_t value = address.toIPv4Address(&isIPv4);
        if (isIPv4)
            entry.h_addr_list.push_back({static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                         static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
    }
    if (entry.h_addresses.isEmpty()) {
        // The name exists but has no address of either family.
        fail(WSANO_DATA);
        return std::nullopt;
    }
    return entry;
}

} // namespace Winsock

// The system's lookup. Last in the file: the system headers define macros
// (htons, AF_INET ...) that must not meet the names above.
#include <netdb.h>
#include <sys/socket.h>

namespace Winsock::Internal {
int nativeLookup(const QByteArray& name, QList<QHostAddress>* addresses) {
    addrinfo hints{};
    // Both families; the order of the answer is the resolver's choice of
    // which address is best to try first.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int result = ::getaddrinfo(name.constData(), nullptr, &hints, &list);
    if (result != 0) {
        // A name without any address; no such name; anything else is a
        // resolver that could not answer (no name server reachable, ...).
        if (result == EAI_NODATA)
            return WSANO_DATA;
        if (result == EAI_NONAME || result == EAI_FAIL)
            return WSAHOST_NOT_FOUND;
        return WSATRY_AGAIN;
    }
    for (const addrinfo* entry = list; entry; entry = entry->ai_next)
        if (entry->ai_addr)
            addresses->append(QHostAddress(entry->ai_addr));
    ::freeaddrinfo(list);
    return 0;
}

} // namespace Winsock::Internal
