// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/CoreDump.h"

#include <sys/prctl.h>
#include <sys/resource.h>

bool ForbidCoreDumps() {
    // Both: the kernel does not apply the core limit to dumps piped to a
    // program (core_pattern "|..."), while no dump is made of a process that
    // is not dumpable.
    const rlimit none{0, 0};
    const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
    const bool undumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return limited && undumpable;
}
