// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user's mail program, to read the mail a check found: the desktop's
// default application for mailto: links (x-scheme-handler/mailto), which
// every mail program registers, started on its own without a message to
// compose. Looked up afresh each time, so that a program installed or chosen
// since counts.
#include "desktop/DesktopApplications.h"

#include <QString>
#include <optional>

// "Read Mail", as the status area's menu and the notification name it.
inline const QString ReadMailText = QStringLiteral("Read Mail");
// Why Read Mail can do nothing.
inline const QString NoMailProgramText =
    QStringLiteral("No mail program is set up on this desktop: none is registered for e-mail (mailto:) links");

std::optional<TDesktopApplication> MailProgram();

// Starts the mail program. Raises Exception, in plain words, where there is
// none or it cannot be started.
void StartMailProgram();
