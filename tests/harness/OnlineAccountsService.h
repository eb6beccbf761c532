// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// GNOME Online Accounts for tests: python3-dbusmock with the template
// tests/harness/goa_template.py on the session bus, as a process of its own,
// holding the accounts the test gives. The test can read how often each
// account was asked for a token or to renew its credentials.
#include "tests/harness/DBusMock.h"

#include <QJsonArray>
#include <QString>

class TOnlineAccountsService {
  public:
    // Starts the service with the accounts (the template's "accounts"
    // parameter) and waits until it owns its name (Running()).
    explicit TOnlineAccountsService(const QJsonArray& accounts);
    ~TOnlineAccountsService();
    TOnlineAccountsService(const TOnlineAccountsService&) = delete;
    TOnlineAccountsService& operator=(const TOnlineAccountsService&) = delete;

    bool Running() const { return mock_.Running(); }
    // The object path of the n-th account given (from 0).
    static QString AccountPath(int n);
    // How often a method of the account's was called so far.
    int Calls(int account, const QString& method) const;
    void Stop();

  private:
    TDBusMock mock_;
};
