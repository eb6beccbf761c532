// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop's applications, found and started the freedesktop way.
//
// The default application for a MIME type or URI scheme
// ("x-scheme-handler/mailto") comes from the mimeapps.list files, in their
// order of precedence: $XDG_CONFIG_HOME, each of $XDG_CONFIG_DIRS,
// $XDG_DATA_HOME/applications, each of $XDG_DATA_DIRS/applications; in each
// directory the file of every name of $XDG_CURRENT_DESKTOP (lower case,
// "xfce-mimeapps.list") before mimeapps.list. The first [Default
// Applications] entry for the type whose desktop file is installed and can be
// started wins. Where there is none, the most preferred application that is
// associated with the type is taken: the [Added Associations] in the same
// order, then every desktop file whose MimeType lists the type, less those
// that a [Removed Associations] entry of higher precedence took away.
//
// A desktop file is found by its id ("thunderbird.desktop") in
// $XDG_DATA_HOME/applications, then in each of $XDG_DATA_DIRS/applications;
// a "-" in the id may stand for a subdirectory ("kde-kmail.desktop" in
// kde/kmail.desktop), and the first file found under an id hides the others.
// One is hidden (Hidden=true), or cannot be started, when it is no
// application, its TryExec or its program is not found, or its Exec line is
// not one the desktop entry format allows. Every file is read within a limit
// of size, and a directory within a limit of files.
//
// Started, an application runs on its own, without a shell, from its Exec
// line alone: the field codes that would hand it files or URLs are dropped,
// so that nothing from outside becomes one of its arguments.
#include <QString>
#include <QStringList>
#include <optional>

struct TDesktopApplication {
    // The desktop file id, "thunderbird.desktop", and the file's path.
    QString Id;
    QString File;
    QString Name;
    // The program, with its path as the search path (PATH) finds it, then its
    // arguments; an application that wants a terminal is run in the
    // desktop's terminal (x-terminal-emulator -e).
    QStringList Command;
};

// The desktop's default application for the type, when one is installed
// that can be started.
std::optional<TDesktopApplication> DefaultApplication(const QString& mimeType);

// The arguments of an Exec value, its string escapes (\s, \n, \t, \r, \\)
// already read: split as the desktop entry format quotes them, with %f %F %u
// %U (and the old %d %D %n %N %v %m) dropped, %% read as %, %c as the name,
// %i as "--icon" and the icon (nothing without one), %k as the file. None
// for a line the format does not allow (a quote left open, a field code it
// does not know, no program).
std::optional<QStringList> ExecArguments(const QString& exec, const QString& name, const QString& icon,
                                         const QString& file);

// Starts the application on its own, in the user's home directory. Raises
// Exception, naming it, when it cannot be started.
void StartApplication(const TDesktopApplication& application);
