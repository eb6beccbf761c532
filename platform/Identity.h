// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's names and ids. The program's entry sets them once, before
// anything else runs; the layers below take them from here, and never from
// the executable's file name, so that a renamed or wrapped program keeps its
// settings, its key and its lock.
#include <QString>

struct TProgramIdentity {
    QString Name;               // "tarvil": the configuration directory, the files in it, the lock
    QString DisplayName;        // "Tarvil": what people read; the keyring entry, the sound's application
    QString OrganisationDomain; // "tarvil.org"
    QString DesktopId;          // "org.tarvil.Tarvil": the desktop entry, its icon, the start at login
};

// Sets the identity, and Qt's application name and organisation domain from
// it. No organisation name is set: Qt would put it into the configuration
// directory's path.
void SetProgramIdentity(const TProgramIdentity& identity);

// The identity set; empty names while none has been.
const TProgramIdentity& ProgramIdentity();

// The program's configuration directory: $XDG_CONFIG_HOME/NAME
// (~/.config/NAME).
QString ProgramConfigDir();
