// SPDX-License-Identifier: GPL-3.0-or-later
// Ends the program the way Exit does, in the middle of a check, for the tests
// that time how soon the process is gone:
//   exit_helper flood DIR   the server sends a reply line that has no end
//   exit_helper lookup DIR  the server's name is looked up, and the resolver
//                           swallows the query (slow_resolver.cpp): the
//                           system's lookup does not return for 20 s
//   exit_helper signin DIR  a sign-in through the browser waits for an
//                           answer that never comes
//   exit_helper refresh DIR a refresh of the sign-in waits for a token
//                           endpoint that never answers
//   exit_helper tokenlookup DIR
//                           a refresh looks up the token endpoint's name,
//                           which the resolver swallows
// DIR holds the error-text catalogue. The check starts as soon as the main
// loop runs; 300 ms later the helper prints "ending" and calls the
// application's Terminate. It prints "message: " and the check's message when
// the check has ended, and returns from main.
#include "mail/OAuth2SignIn.h"
#include "mail/Pop3.h"
#include "platform/Application.h"
#include "tests/harness/AuthServer.h"
#include "tests/harness/FakeServer.h"
#include "tests/harness/MailCheck.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

namespace {
void say(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QByteArray mode = argc == 3 ? QByteArray(argv[1]) : QByteArray();
    const bool flood = mode == "flood";
    const bool signIn = mode == "signin" || mode == "refresh" || mode == "tokenlookup";
    if (!flood && !signIn && mode != "lookup") {
        say(QStringLiteral("usage: exit_helper flood|lookup|signin|refresh|tokenlookup DIR"));
        return 2;
    }
    SetWinsockErrorTextDir(QString::fromLocal8Bit(argv[2]));
    TApplication application(app);

    // A provider whose token endpoint never answers.
    TAuthServer authorization;
    authorization.TokenFault = TTokenFault::Hold;
    if (!authorization.Listen())
        return 3;
    TOAuth2SignIn account(nullptr);
    account.Provider.Name = QStringLiteral("Test");
    account.Provider.AuthorizeUrl = authorization.AuthorizeUrl();
    account.Provider.TokenUrl =
        mode == "tokenlookup" ? QUrl(QStringLiteral("https://never.answers.test/token")) : authorization.TokenUrl();
    account.Provider.ClientId = authorization.Options().ClientId;
    account.Provider.Scope = authorization.Options().Scope;
    account.RefreshToken = mode == "signin" ? QString() : QStringLiteral("a refresh token");
    // A browser that never answers.
    account.OpenBrowser = [](const QUrl&) { return true; };
    if (signIn) {
        QTimer::singleShot(0, &app, [&account] {
            try {
                account.AccessToken(true);
                say(QStringLiteral("message: "));
            } catch (const EMailError& e) {
                say(QStringLiteral("message: ") + e.Message);
            }
        });
        QTimer::singleShot(300, &app, [&application] {
            say(QStringLiteral("ending"));
            application.Terminate();
        });
        return application.Run();
    }

    // A reply line of 1 GiB: far longer than the test waits.
    TFakeServer fake({Fake::Send("+OK "), Fake::Flood(qint64(1) << 30)});
    if (!fake.Listen())
        return 3;
    TPOP3 pop3(nullptr);
    pop3.Security = csNone;
    pop3.Server = flood ? fake.Server() : QStringLiteral("never.answers.test:%1").arg(fake.Port());
    pop3.UserName = QStringLiteral("alice");
    pop3.Password = QStringLiteral("secret1");

    QTimer::singleShot(0, &app, [&pop3] { say(QStringLiteral("message: ") + CheckAccount(pop3).Message); });
    QTimer::singleShot(300, &app, [&application] {
        say(QStringLiteral("ending"));
        application.Terminate();
    });
    return application.Run();
}
