// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/harness/OnlineAccountsService.h"

#include "tests/harness/StatusWatcher.h"

#include <QDBusMessage>
#include <QJsonObject>

namespace {
// Runs a mocked accounts service on the session bus and counts the calls that a single account
// object received.
const QString Service = QStringLiteral("org.gnome.OnlineAccounts");
} // namespace

TOnlineAccountsService::TOnlineAccountsService(const QJsonArray& accounts)
    : mock_(Service, QStringLiteral(TARVIL_SOURCE_DIR "/tests/harness/goa_template.py"),
            {{QStringLiteral("accounts"), accounts}}) {}

TOnlineAccountsService::~TOnlineAccountsService() = default;

QString TOnlineAccountsService::AccountPath(int n) {
    // Account 0 is account_1000 and account 2 is account_1002; the template's object paths must
    // follow the same numbering.
    return QStringLiteral("/org/gnome/OnlineAccounts/Accounts/account_%1").arg(1000 + n);
}

int TOnlineAccountsService::Calls(int account, const QString& method) const {
    // The question goes to the account's own object, so calls to other accounts are not counted.
    QDBusMessage call = QDBusMessage::createMethodCall(
        Service, AccountPath(account), QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
    call << method;
    const QDBusMessage reply = CallWaiting(call);
    // -1 tells a failed query from a method that was never called, which gives 0.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    return static_cast<int>(PlainDBusValue(reply.arguments().first()).toList().size());
}

void TOnlineAccountsService::Stop() {
    mock_.Stop();
}
