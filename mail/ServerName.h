// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The parts of a server field: the host, written as a name or an address,
// and the port when the field gives one.
//
//   mail.example.com          a host name
//   mail.example.com:1110     a host name and a port (one ":")
//   192.0.2.7   192.0.2.7:995
//   2001:db8::1               an IPv6 address (two or more ":" and no
//                             brackets): there is no port in it
//   [2001:db8::1]:995         an IPv6 address and a port
//   [2001:db8::1]             an IPv6 address
//
// An IPv6 address with a zone (fe80::1%eth0) is refused: such an address
// reaches a server only on one link of this computer, which a mailbox
// setting cannot name for good.
#include <QString>
#include <cstdint>
#include <optional>

struct TServerName {
    // The host as written; for an IPv6 address the text inside the brackets.
    QString Host;
    // Whether Host is an IPv6 address.
    bool IPv6 = false;
    // The port the field gives.
    std::optional<std::uint16_t> Port;
    // What is wrong with the field, as the message of the error it raises:
    // "Invalid port in server name", or one naming the bad address; empty
    // when nothing is.
    QString Error;
};

// The parts of a server field. Never raises: a field that is wrong says so in
// Error, and Host is then the best reading of it there is.
TServerName SplitServerName(const QString& server);
