#pragma once
// One account check as the main window runs it, for the mail tests: Open,
// Login, Stat, Logout, and Disconnect whatever happened; the exception it
// raised, by class and message, or nothing.
#include "mail/Pop3.h"
#include "platform/Exception.h"

#include <QString>

struct TCheckOutcome {
    QString Class;
    QString Message;
};

inline TCheckOutcome CheckAccount(TPOP3& pop3) {
    TCheckOutcome outcome;
    try {
        pop3.Open();
        pop3.Login();
        pop3.Stat();
        pop3.Logout();
    } catch (const EMailError& e) {
        outcome = {QStringLiteral("EMailError"), e.Message};
    } catch (const ESocketError& e) {
        outcome = {QStringLiteral("ESocketError"), e.Message};
    } catch (const EConvertError& e) {
        outcome = {QStringLiteral("EConvertError"), e.Message};
    } catch (const Exception& e) {
        outcome = {QStringLiteral("Exception"), e.Message};
    }
    pop3.Disconnect();
    return outcome;
}
