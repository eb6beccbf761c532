// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Google accounts the user signed in to in GNOME Online Accounts
// (org.gnome.OnlineAccounts on the session bus): a mailbox whose user name is
// the e-mail address of one of them logs in with the token GOA keeps for it,
// and no browser opens.
//
// An account is found through the service's object manager
// (GetManagedObjects): one with the Account interface whose ProviderType is
// "google", whose address (the Mail interface's EmailAddress, else the
// Account's Identity) is the user name without regard to case, and whose mail
// is not disabled. Its token comes from the OAuth2Based interface's
// GetAccessToken. An account that needs attention (AttentionNeeded), a token
// GOA refuses to give (NotAuthorized, or any other error), and no account at
// all (no session bus, no GOA running, no such account) give nothing: the
// caller signs in through the browser instead. The service is asked only
// when it runs: a desktop without GOA does not get it started.
//
// Each call waits at most TimeOutMs, in a nested event loop as a socket call
// waits (platform/Sockets.h), so timers and clicks go on; WSACancelBlockingCall
// and the end of the program end the wait at once, raising Exception
// "Operation has been canceled".
#include <QString>
#include <optional>

class QDBusMessage;

class TOnlineAccounts {
  public:
    static constexpr int DefaultTimeOutMs = 5000;
    explicit TOnlineAccounts(int timeOutMs = DefaultTimeOutMs) : TimeOutMs(timeOutMs) {}

    int TimeOutMs;

    // The object path of the Google account with this address, usable now
    // (its mail on, no attention needed); nothing when there is none.
    std::optional<QString> FindGoogleAccount(const QString& email) const;
    // A token for the account with this address; nothing as above.
    std::optional<QString> AccessToken(const QString& email) const;
    // After the mail server refused the token AccessToken gave:
    // EnsureCredentials, which has GOA renew what it holds, and then a token
    // once more; nothing when that fails.
    std::optional<QString> RenewedAccessToken(const QString& email) const;

  private:
    // The reply to a call, or nothing when it failed or timed out.
    std::optional<QDBusMessage> call(const QDBusMessage& message) const;
    std::optional<QString> token(const QString& path) const;
};
