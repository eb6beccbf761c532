#pragma once
// Account checks for the mail tests: one check as the main window runs it
// (Open, Login, Stat, Logout, and Disconnect whatever happened), or a login
// alone, with the exception raised, by class and message, or nothing; the
// account the fake-server tests log in to; the error texts of the sockets
// layer.
#include "mail/Pop3.h"
#include "platform/Exception.h"
#include "tests/harness/FakeServer.h"

#include <QFile>
#include <QString>
#include <memory>

struct TCheckOutcome {
    QString Class;
    QString Message;
};

// What the steps raised: the class among the mail component's and the
// platform's, and the message; empty when they completed.
template <typename Steps> TCheckOutcome Outcome(Steps steps) {
    TCheckOutcome outcome;
    try {
        steps();
    } catch (const EMailError& e) {
        outcome = {QStringLiteral("EMailError"), e.Message};
    } catch (const ESocketError& e) {
        outcome = {QStringLiteral("ESocketError"), e.Message};
    } catch (const EConvertError& e) {
        outcome = {QStringLiteral("EConvertError"), e.Message};
    } catch (const Exception& e) {
        outcome = {QStringLiteral("Exception"), e.Message};
    }
    return outcome;
}

inline TCheckOutcome CheckAccount(TPOP3& pop3) {
    const TCheckOutcome outcome = Outcome([&pop3] {
        pop3.Open();
        pop3.Login();
        pop3.Stat();
        pop3.Logout();
    });
    pop3.Disconnect();
    return outcome;
}

// Open and Login alone; the connection is left as they leave it.
inline TCheckOutcome LoginOutcome(TPOP3& pop3) {
    return Outcome([&pop3] {
        pop3.Open();
        pop3.Login();
    });
}

// A component for the account alice with the password "secret1" on the fake
// server, with a limit of 10 s on each socket call.
inline std::unique_ptr<TPOP3> FakeServerAccount(const TFakeServer& server, TConnectionSecurity security = csNone) {
    auto pop3 = std::make_unique<TPOP3>(nullptr);
    pop3->Security = security;
    pop3->Server = server.Server();
    pop3->UserName = QStringLiteral("alice");
    pop3->Password = QStringLiteral("secret1");
    pop3->TimeOut = 10;
    return pop3;
}

// Makes the sockets layer take its error texts from a copy of the program's
// catalogue in the directory; false when the copy could not be made.
inline bool UseErrorTexts(const QString& directory) {
    if (!QFile::copy(QStringLiteral(TARVIL_SOURCE_DIR "/resources/wserr.txt"),
                     directory + QStringLiteral("/wserr.txt")))
        return false;
    SetWinsockErrorTextDir(directory);
    return true;
}
