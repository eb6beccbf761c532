// SPDX-License-Identifier: GPL-3.0-or-later
// Saves the settings over and over until it is killed:
//   soak_saver FILE FIRST
// Generation g (from FIRST on) writes every key of [Setup] with a value that
// names g, as one save of the whole settings, and prints "saved g" once the
// save has returned. Prints "saving" before the first one.
#include "platform/Exception.h"
#include "platform/IniFiles.h"

#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

namespace {
const char* const Keys[] = {"Interval",  "Sound",      "SoundFile",  "Server1",    "Server2",
                            "Server3",   "User Name1", "User Name2", "User Name3", "Password1",
                            "Password2", "Password3",  "Security1",  "Security2",  "Security3"};
} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: soak_saver FILE FIRST\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    std::printf("saving\n");
    std::fflush(stdout);
    try {
        for (long g = std::atol(argv[2]);; ++g) {
            TIniFile ini(file);
            for (const char* key : Keys)
                ini.WriteString(QStringLiteral("Setup"), QString::fromLatin1(key),
                                QStringLiteral("%1-%2-").arg(QLatin1String(key)).arg(g) +
                                    QString(static_cast<int>(g % 7) * 40, QLatin1Char('x')));
            ini.UpdateFile();
            std::printf("saved %ld\n", g);
            std::fflush(stdout);
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
