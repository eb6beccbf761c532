// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A crash must not leave the passwords and the key on disk: the process
// memory holds both while the program runs.

// Makes the process not dumpable (no core file, and no other process of the
// user may read its memory through ptrace or /proc) and sets its core file
// limit to 0. Call first thing, before any secret is read. Returns whether
// both took effect.
bool ForbidCoreDumps();
