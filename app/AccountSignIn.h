// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sign-in of the account rows that sign in through their provider
// (OAuth 2.0) instead of with a password, and the login of the mail
// component with their token, as the check run asks for it.
//
// Each row keeps its sign-in (TOAuth2SignIn) for the program's life: the
// access token in memory until it expires, the refresh token with the row's
// settings (given to StoreRefreshToken whenever it changes, the new one
// before the old one is dropped). A login of such a row, in this order:
//  - with Security None it is refused before anything goes on the network:
//    no token is got for a login that would travel in clear;
//  - the provider is the one the table of providers gives for the server
//    (OAuth2Providers), read afresh at every check;
//  - for Google, GNOME Online Accounts is asked first for the token of its
//    account whose address is the user name; with one, no browser opens;
//  - else the row's own token: the one in memory while it is valid, else one
//    from a refresh, else, on Get Mail alone (interactive), one from a
//    sign-in through the desktop's browser. A scheduled check never opens a
//    browser: where only a sign-in would do, it raises "Sign in again: press
//    Get Mail" and SignInNeeded() tells so;
//  - the login (Open and Login). A token the server refuses is renewed once
//    per check (GNOME Online Accounts' EnsureCredentials, else a refresh; an
//    account GOA can no longer renew goes on with the row's own sign-in) and
//    the login made again. Refused once more, only a new sign-in mends it:
//    the row's tokens are dropped, SignInNeeded() is set and the server's
//    refusal is raised with "Sign in again: press Get Mail".
// Every wait is one of the mail component's kind: its time limit, Cancel
// and the end of the program end it.
#include "mail/Account.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <array>
#include <functional>

class TOAuth2SignIn;
class TPOP3;

class TAccountSignIn : public QObject {
    Q_OBJECT
  public:
    explicit TAccountSignIn(QObject* owner);
    ~TAccountSignIn() override;

    // Keeps a row's new refresh token (the empty text: none) for the account
    // the check took; raises Exception when it cannot. The sign-in then
    // holds the token and offers it again at the next check.
    std::function<void(int row, const TAccount& account, const QString& token)> StoreRefreshToken;
    // Opens an address in the desktop's browser; QDesktopServices::openUrl
    // unless replaced.
    std::function<bool(const QUrl&)> OpenBrowser;
    // Told just before the browser opens for a sign-in: the check then waits
    // for the user there, up to the sign-in's time limit.
    std::function<void()> BrowserOpening;
    // The limit of each call to GNOME Online Accounts, in milliseconds.
    int OnlineAccountsTimeOutMs;

    // Logs pop3 in for the account of a row (1 to 3) that signs in through
    // its provider, as above; interactive: the user asked for the check (Get
    // Mail). pop3 holds the account (TPOP3::SetAccount) and its time limit.
    // Raises what the sign-in or the login raised.
    void LogIn(TPOP3& pop3, int row, const TAccount& account, bool interactive);
    // Whether the last LogIn failed because only a new sign-in through the
    // browser can mend it.
    bool SignInNeeded() const { return signInNeeded_; }
    // Forgets what a row's sign-in holds in memory: for a row edited in the
    // Setup dialog. Its refresh token comes from the account again.
    void Forget(int row);
    // A row's sign-in.
    TOAuth2SignIn& RowSignIn(int row) const;

  private:
    struct TRow {
        TOAuth2SignIn* SignIn = nullptr;
        // The account the sign-in was made for: server and user name.
        QString Account;
    };
    std::array<TRow, 3> rows_;
    bool signInNeeded_ = false;
};
