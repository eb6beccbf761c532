// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One mail account, as a value: what a check of it needs to know. The Setup
// dialog gives an account row as one (TSetupDlg::Account), read from its
// fields at the moment a check starts, so that the check takes the fields as
// they then stand; the check run carries it; the mail component is filled
// from it in one call (TPOP3::SetAccount). It holds nothing of the dialog or
// of the settings file: what the account is, not where or how it is kept.
#include "mail/mailbase.h"

#include <QLatin1Char>
#include <QString>

#include <cstdint>

// How an account signs in: with its password (USER and PASS), or through the
// provider's sign-in in the browser, logging in with the token it gives
// (OAuth 2.0; see app/AccountSignIn.h).
enum TSignIn : std::uint8_t {
    siPassword,
    siOAuth2,
};

struct TAccount {
    // The server as entered: host name or address, optionally with a port
    // (TMailBase::Server).
    QString Server;
    QString UserName;
    QString Password;
    TConnectionSecurity Security = csTls;
    // What the account trusts beyond verification, as the settings hold it:
    // the pinned fingerprint, or whatever else stands there (which the mail
    // component refuses rather than taking for no pin); empty when nothing
    // is pinned (a new account, or the verified mark).
    QString TrustedCertificate;
    // Whether the stored password could not be decrypted and no new one has
    // been typed: Password is then empty while the stored value waits.
    bool PasswordLost = false;
    // How the account signs in; with siOAuth2, Password is empty and
    // PasswordLost false.
    TSignIn SignIn = siPassword;
    // With siOAuth2: the refresh token kept for the account, empty while it
    // holds none (it has not signed in yet, or must sign in again).
    QString RefreshToken;

    // The account's name as the user reads it: user name, "@", server.
    QString Name() const { return UserName + QLatin1Char('@') + Server; }
    // Whether there is an account to check: server and user name filled, and
    // the password too where the account signs in with one.
    bool Complete() const {
        return !Server.isEmpty() && !UserName.isEmpty() && (SignIn == siOAuth2 || !Password.isEmpty());
    }
};
