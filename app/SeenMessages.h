// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What each account's last check found, for alerting only for mail that has
// arrived since. Kept in memory for the life of the program, never on disk.
//
// A message is known by its unique id where the server gives one (a 64-bit
// digest of it is kept: a mailbox of 40,000 messages costs 320 kB); without
// ids, by the count alone: what the count grew by is new, nothing when it
// shrank. The first check of an account counts every message as new, so the
// user learns what waits.
#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>
#include <vector>

class TSeenMessages {
  public:
    // The messages of an account row (1 to 3) that its last check had not
    // found, and remembers this check. account names the account (server,
    // user name and security together): another account in the row counts as
    // a first check. ids: a digest of each message's unique id, in any
    // order, or nothing when the server gives none.
    int Arrived(int row, const QString& account, int count, const std::optional<std::vector<quint64>>& ids);

    // Forgets what the row's last check found.
    void Forget(int row);

  private:
    struct Memory {
        QString account;
        int count = 0;
        std::optional<std::vector<quint64>> ids; // sorted, without repeats
    };
    std::array<std::optional<Memory>, 3> rows_;
};
