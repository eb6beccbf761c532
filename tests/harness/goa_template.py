# SPDX-License-Identifier: GPL-3.0-or-later
"""GNOME Online Accounts for tests: a python-dbusmock template.

The service org.gnome.OnlineAccounts with an object manager at
/org/gnome/OnlineAccounts and one object a account, as the parameters give:

    {"accounts": [{"provider": "google", "identity": "a@gmail.com",
                   "email": "a@gmail.com", "attention": false,
                   "mail_disabled": false, "not_authorized": false,
                   "tokens": ["first", "second"], "delay": 0}]}

GetAccessToken gives the account's current token; EnsureCredentials, as
when GOA renews what it holds, makes the next one in the list current (the
last one stays). With not_authorized both refuse with
org.gnome.OnlineAccounts.Error.NotAuthorized. GetAccessToken answers after
"delay" seconds. Without "email" the account has no Mail interface.
"""
import dbus
import dbusmock

BUS_NAME = "org.gnome.OnlineAccounts"
MAIN_OBJ = "/org/gnome/OnlineAccounts"
MAIN_IFACE = "org.gnome.OnlineAccounts.Manager"
SYSTEM_BUS = False
IS_OBJECT_MANAGER = True

ACCOUNT = "org.gnome.OnlineAccounts.Account"
MAIL = "org.gnome.OnlineAccounts.Mail"
OAUTH2 = "org.gnome.OnlineAccounts.OAuth2Based"

NOT_AUTHORIZED = ("raise dbus.exceptions.DBusException('The credentials of the account are no longer valid', "
                  "name='org.gnome.OnlineAccounts.Error.NotAuthorized')")


def load(mock, parameters):
    for number, account in enumerate(parameters.get("accounts", [])):
        path = f"/org/gnome/OnlineAccounts/Accounts/account_{1000 + number}"
        refused = account.get("not_authorized", False)
        mock.AddObject(path, ACCOUNT, {
            "ProviderType": dbus.String(account.get("provider", "google")),
            "ProviderName": dbus.String("Google"),
            "Id": dbus.String(f"account_{1000 + number}"),
            "Identity": dbus.String(account.get("identity", "")),
            "PresentationIdentity": dbus.String(account.get("identity", "")),
            "AttentionNeeded": dbus.Boolean(account.get("attention", False)),
            "MailDisabled": dbus.Boolean(account.get("mail_disabled", False)),
            "IsLocked": dbus.Boolean(False),
        }, [("EnsureCredentials", "", "i", NOT_AUTHORIZED if refused else "self.uses += 1\nret = 3600")])
        obj = dbusmock.get_object(path)
        obj.tokens = [str(t) for t in account.get("tokens", [])]
        obj.uses = 0
        if "email" in account:
            obj.AddProperties(MAIL, {
                "EmailAddress": dbus.String(account["email"]),
                "Name": dbus.String("Test User"),
                "ImapSupported": dbus.Boolean(True),
                "ImapHost": dbus.String("imap.gmail.com"),
            })
        obj.AddProperties(OAUTH2, {"ClientId": dbus.String("goa-test"), "ClientSecret": dbus.String("")})
        delay = float(account.get("delay", 0))
        obj.AddMethod(OAUTH2, "GetAccessToken", "", "si",
                      (f"import time\ntime.sleep({delay})\n" if delay > 0 else "") +
                      (NOT_AUTHORIZED if refused else
                       "ret = (self.tokens[min(self.uses, len(self.tokens) - 1)], 3600)"))
