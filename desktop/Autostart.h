// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Starting the program when the user logs in, the freedesktop way: a desktop
// entry in the user's autostart directory, $XDG_CONFIG_HOME/autostart, named
// after the application's desktop file. The entry is the only record of the
// choice: whether the program starts at login is read from it every time,
// and kept nowhere else.
#include <QString>
#include <QStringList>

struct TAutostartEntry {
    QString Name;
    QString Comment;
    QString Icon;
    // The program and its arguments, as it is to be started.
    QStringList Command;
};

// The entry's path: $XDG_CONFIG_HOME/autostart/<desktop file name>.desktop
// (~/.config when XDG_CONFIG_HOME is not set).
QString AutostartFile();

// Whether the desktop starts the program at login: the entry is there, and
// it is neither hidden (Hidden=true, which counts as removed) nor switched
// off (X-GNOME-Autostart-enabled=false).
bool StartsAtLogin();

// Writes the entry, replacing any that is there in one step, or removes it.
// Raises Exception, in plain words, when that cannot be done.
void SetStartAtLogin(bool start, const TAutostartEntry& entry);

// The program as an Exec key names it: by its file name alone where the
// search path (PATH) leads to this very program under that name, so that the
// entry still starts it once it has been moved or reinstalled along the
// path; by its absolute path otherwise.
QString ExecProgram(const QString& program);

// The value of an Exec key that starts this command: each argument that
// holds more than letters, digits and "/._-+,:@" in double quotes, with the
// escapes the desktop entry format asks for (and "%" doubled).
QString DesktopExec(const QStringList& command);
