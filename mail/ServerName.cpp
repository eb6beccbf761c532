// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail/ServerName.h"

#include <QHostAddress>
#include <algorithm>

namespace {
// Splits the text of a server field into a host and an optional port, telling a bracketed IPv6
// address, a bare one and a plain name apart by a leading "[" and the number of colons.
// SplitServerName picks the form and leaves the checks to parsePort and addressError. A problem is
// not thrown but returned in Error, with Host still filled from the text, so Error has to be read
// before Host is used.
const char* const InvalidPort = "Invalid port in server name";

// A port text of decimal digits only, 1 to 65535.
std::optional<std::uint16_t> parsePort(const QString& text) {
    // Five digits keep value at 99999 or less, so the int cannot overflow; "00110" gives 110,
    // "000110" is refused.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// What is wrong with an IPv6 address as written (shown: as the field has it);
// empty when nothing is. QHostAddress alone would take blanks around it.
QString addressError(const QString& address, const QString& shown) {
    // Tested before the parse, since QHostAddress accepts a zone, as in "fe80::1%eth0".
    if (address.contains(QLatin1Char('%')))
        return QStringLiteral("Invalid IPv6 address in server name: %1 (an address with a zone after \"%\" is not "
                              "supported)")
            .arg(shown);
    QHostAddress parsed;
    const bool blank = std::any_of(address.begin(), address.end(), [](QChar c) { return c.isSpace(); });
    if (blank || !parsed.setAddress(address) || parsed.protocol() != QAbstractSocket::IPv6Protocol)
        return QStringLiteral("Invalid IPv6 address in server name: %1").arg(shown);
    return QString();
}
} // namespace

TServerName SplitServerName(const QString& server) {
    TServerName name;
    if (server.startsWith(QLatin1Char('['))) {
        name.IPv6 = true;
        const qsizetype close = server.indexOf(QLatin1Char(']'));
        if (close < 0) {
            name.Host = server.mid(1);
            name.Error = QStringLiteral("Invalid IPv6 address in server name: %1 (the \"]\" after the address is "
                                        "missing)")
                             .arg(server);
            return name;
        }
        name.Host = server.mid(1, close - 1);
        name.Error = addressError(name.Host, server.left(close + 1));
        const QString rest = server.mid(close + 1);
        if (!name.Error.isEmpty() || rest.isEmpty())
            return name;
        // "[::1]:995" leaves ":995" and gives 995; "[::1]995" and "[::1]:" both end in
        // InvalidPort.
        name.Port = rest.startsWith(QLatin1Char(':')) ? parsePort(rest.mid(1)) : std::nullopt;
        if (!name.Port)
            name.Error = QString::fromLatin1(InvalidPort);
        return name;
    }
    const qsizetype colons = server.count(QLatin1Char(':'));
    // With two colons the last group could be a port or part of the address, so "::1:995" is all
    // address; a port needs the brackets.
    if (colons >= 2) {
        name.Host = server;
        name.IPv6 = true;
        name.Error = addressError(server, server);
        return name;
    }
    if (colons == 0) {
        name.Host = server;
        return name;
    }
    const qsizetype colon = server.indexOf(QLatin1Char(':'));
    name.Host = server.left(colon);
    // "host:" hands over an empty text, which is an error, not a missing port.
    name.Port = parsePort(server.mid(colon + 1));
    if (!name.Port)
        name.Error = QString::fromLatin1(InvalidPort);
    return name;
}
