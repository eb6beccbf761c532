// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The table of mail providers whose accounts sign in through the browser
// (OAuth 2.0): which servers belong to a provider, its two endpoints, the
// scope to ask for, the SASL mechanism its servers take, and the program's
// client id with that provider.
//
// The table is a file in the program's INI dialect, oauth2-providers.ini, one
// section a provider:
//
//   [Microsoft]
//   Servers=outlook.office365.com pop-mail.outlook.com
//   AuthorizeUrl=https://login.microsoftonline.com/common/oauth2/v2.0/authorize
//   TokenUrl=https://login.microsoftonline.com/common/oauth2/v2.0/token
//   Scope=https://outlook.office.com/POP.AccessAsUser.All offline_access
//   Mechanism=XOAUTH2
//   ClientId=
//   ClientSecret=
//
// It is read afresh on every lookup, from two places in turn: the program's
// table, the first of oauth2-providers.ini beside the executable and
// ../share/tarvil/oauth2-providers.ini beside it (the installed data
// directory), as the error-text catalogue is found; then the user's own,
// $XDG_CONFIG_HOME/tarvil/oauth2-providers.ini (~/.config/...), whose
// sections add providers and whose keys replace those of the program's
// section of the same name (sections match without regard to case).
//
// Servers are host names without ports, separated by blanks; a server field
// matches by its host part (its port left out), without regard to case. A
// section of the user's own that the program's table does not have is looked
// at first, so that a provider the user adds can take over a server. Only the
// provider that matches is checked: its endpoints must be https addresses, or
// http ones to a loopback address (127.0.0.0/8, ::1); its Mechanism XOAUTH2
// (the default) or OAUTHBEARER; its Scope and ClientId set.
#include "mail/mailbase.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>

// The SASL mechanisms that carry a bearer token.
enum TTokenMechanism : std::uint8_t {
    tmXOAuth2,     // Google's and Microsoft's XOAUTH2
    tmOAuthBearer, // OAUTHBEARER, RFC 7628
};

// The mechanism's name as the protocol writes it: "XOAUTH2", "OAUTHBEARER".
QString TokenMechanismName(TTokenMechanism mechanism);

struct TOAuth2Provider {
    // The section's name, as the table spells it: "Microsoft".
    QString Name;
    QStringList Servers;
    QUrl AuthorizeUrl;
    QUrl TokenUrl;
    QString Scope;
    TTokenMechanism Mechanism = tmXOAuth2;
    QString ClientId;
    // Sent only when set: a public client has none.
    QString ClientSecret;
};

namespace OAuth2Providers {

inline constexpr const char* FileName = "oauth2-providers.ini";
// A table larger than this is no table of providers: it is not read.
inline constexpr qint64 MaxFileBytes = 256 * 1024;

// The user's table: $XDG_CONFIG_HOME/tarvil/oauth2-providers.ini.
QString UserFile();
// The program's table: the first of the two places that holds the file, or
// empty when neither does.
QString ProgramFile();

// The provider of a server field, checked as above. Raises EMailError:
// "No sign-in through the browser is known for SERVER; choose Password, or
// add the provider to PATH" (PATH the user's table), "No client id is set for
// PROVIDER in PATH: see the README", or a message naming the key, the
// provider and the file of a value that cannot be used.
TOAuth2Provider ForServer(const QString& server);
// The same, but a provider without a client id is given as it is, ClientId
// empty: for a token that needs none of the program's own (one that GNOME
// Online Accounts holds for the account).
TOAuth2Provider FindForServer(const QString& server);
// Raises the message of ForServer for a provider without a client id.
void RequireClientId(const TOAuth2Provider& provider);

// Tests only: the directory taken for the executable's when looking for the
// program's table (empty: the executable's own). Returns the previous one.
QString SetProgramDir(const QString& directory);

} // namespace OAuth2Providers
