// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line. Tarvil takes the options below; Qt's own (-platform,
// -display, -style, -geometry, ...) are left to the QApplication. --help and
// --version print and end the program before any window is made and before
// the settings are read, so they need no display.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct TCommandLine {
    // Set when the program is to end at once with this status: 0 after
    // --help or --version, 2 after a mistake on the command line, 1 for a
    // settings file name the program cannot keep.
    std::optional<int> ExitStatus;
    // What goes to the standard output and to the standard error.
    QString Output;
    QString Errors;
    // The settings file named by --settings FILE; empty when none was.
    QString SettingsFile;
    // --in-status-area: the main window stays hidden while the desktop's
    // status area shows the program's icon (the start at login asks for it).
    bool InStatusArea = false;
};

// Reads the program's own options from its arguments (the first being the
// program's name); Qt's own options and their values are passed over.
TCommandLine ParseCommandLine(const QStringList& arguments);

// The same for the process's arguments as the system gives them, bytes. A
// settings file named by an argument that is not UTF-8 text (and so would
// name another file once decoded) is refused: status 1 and a message naming
// it, its other bytes as \xHH.
TCommandLine ParseProcessArguments(const QList<QByteArray>& arguments);

// Reads the command line of the process and prints what it asks for.
TCommandLine ReadCommandLine(int argc, char** argv);
