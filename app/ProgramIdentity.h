// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Tarvil's names and ids. The program's entry sets them once, before anything
// else runs (SetProgramIdentity); tests that run the program's parts as the
// program does set the same.
#include "platform/Identity.h"

inline TProgramIdentity TarvilIdentity() {
    return {QStringLiteral("tarvil"), QStringLiteral("Tarvil"), QStringLiteral("tarvil.org"),
            QStringLiteral("org.tarvil.Tarvil")};
}
