// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MailProgram.h"

#include "platform/Exception.h"

// Asks the desktop for its mailto: handler; StartMailProgram takes one such answer, throws if it
// is empty and otherwise launches it.
std::optional<TDesktopApplication> MailProgram() {
    return DefaultApplication(QStringLiteral("x-scheme-handler/mailto"));
}

void StartMailProgram() {
    const std::optional<TDesktopApplication> program = MailProgram();
    if (!program)
        throw Exception(NoMailProgramText);
    StartApplication(*program);
}
