// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AccountSignIn.h"

#include "desktop/OnlineAccounts.h"
#include "mail/OAuth2Providers.h"
#include "mail/OAuth2SignIn.h"
#include "mail/Pop3.h"
#include "mail/Pop3Text.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"

#include <QDesktopServices>
#include <optional>

namespace {
const QString SignInAgainText = QStringLiteral("Sign in again: press Get Mail");
} // namespace

TAccountSignIn::TAccountSignIn(QObject* owner)
    : QObject(owner), OpenBrowser([](const QUrl& address) { return QDesktopServices::openUrl(address); }),
      OnlineAccountsTimeOutMs(TOnlineAccounts::DefaultTimeOutMs) {
    for (TRow& row : rows_)
        row.SignIn = new TOAuth2SignIn(this);
}

TAccountSignIn::~TAccountSignIn() = default;

TOAuth2SignIn& TAccountSignIn::RowSignIn(int row) const {
    return *rows_.at(static_cast<std::size_t>(row - 1)).SignIn;
}

void TAccountSignIn::Forget(int row) {
    if (row >= 1 && row <= 3)
        RowSignIn(row).Forget();
}

void TAccountSignIn::LogIn(TPOP3& pop3, int row, const TAccount& account, bool interactive) {
    signInNeeded_ = false;
    TRow& kept = rows_.at(static_cast<std::size_t>(row - 1));
    TOAuth2SignIn& signIn = *kept.SignIn;
    signIn.SignInNeeded = false;
    try {
        pop3.RefuseTokenInClear();
        // The table may have changed since the last check.
        const TOAuth2Provider provider = OAuth2Providers::FindForServer(account.Server);
        // Another account in the row: what was signed in was the other one's.
        const QString name = account.Server + QLatin1Char('\n') + account.UserName;
        if (kept.Account != name) {
            signIn.Forget();
            kept.Account = name;
        }
        signIn.Provider = provider;
        signIn.UserName = account.UserName;
        signIn.TimeOut = pop3.TimeOut;
        signIn.OpenBrowser = [this](const QUrl& address) {
            if (BrowserOpening)
                BrowserOpening();
            return OpenBrowser(address);
        };
        // The settings keep the refresh token, the newest one included.
        signIn.RefreshToken = account.RefreshToken;
        signIn.OnNewRefreshToken = [this, row, account](const QString& token) {
            if (StoreRefreshToken)
                StoreRefreshToken(row, account, token);
        };

        const TOnlineAccounts onlineAccounts(OnlineAccountsTimeOutMs);
        bool fromOnlineAccounts = false;
        QString token;
        if (provider.Name.compare(QLatin1String("Google"), Qt::CaseInsensitive) == 0) {
            if (const auto goaToken = onlineAccounts.AccessToken(account.UserName)) {
                token = *goaToken;
                fromOnlineAccounts = true;
            }
        }
        // The row's own sign-in needs the program's client id with the
        // provider; GNOME Online Accounts uses its own.
        const auto ownToken = [&] {
            OAuth2Providers::RequireClientId(provider);
            return signIn.AccessToken(interactive);
        };
        if (!fromOnlineAccounts)
            token = ownToken();

        pop3.Mechanism = provider.Mechanism;
        pop3.AccessToken = token;
        try {
            pop3.Open();
            pop3.Login();
            return;
        } catch (const Exception&) {
            if (!pop3.TokenRefused)
                throw;
        }
        pop3.Disconnect();

        // Once per check: a token renewed, and the login again.
        std::optional<QString> renewed;
        if (fromOnlineAccounts)
            renewed = onlineAccounts.RenewedAccessToken(account.UserName);
        if (renewed) {
            token = *renewed;
        } else {
            if (!fromOnlineAccounts)
                signIn.TokenRefused();
            fromOnlineAccounts = false;
            token = ownToken();
        }
        pop3.AccessToken = token;
        try {
            pop3.Open();
            pop3.Login();
        } catch (const EMailError& e) {
            if (!pop3.TokenRefused)
                throw;
            // A token just renewed and still refused: only a new sign-in can
            // mend that, where the token came from.
            signInNeeded_ = true;
            if (fromOnlineAccounts)
                throw EMailError(
                    Cut255(Pop3Text::FollowedBy(e.Message, QStringLiteral("Sign in again in GNOME Online Accounts"))));
            signIn.SignInAgain();
            throw EMailError(Cut255(Pop3Text::FollowedBy(e.Message, SignInAgainText)));
        }
    } catch (const Exception&) {
        signInNeeded_ = signInNeeded_ || signIn.SignInNeeded;
        throw;
    }
}
