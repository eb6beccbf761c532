// SPDX-License-Identifier: GPL-3.0-or-later
// Saves a settings file from a separate process, for the tests that need one:
//   ini_saver loop FILE             saves FILE over and over, a long [Setup]
//                                   Value of "A"s and of "B"s in turn, until
//                                   it is killed; prints "saving" first
//   ini_saver once FILE SECTION KEY VALUE [nobody] [limit BYTES]
//                                   one write and one save; with "nobody",
//                                   first gives up root's rights (uid 65534);
//                                   with "limit", under a file-size limit
//                                   (RLIMIT_FSIZE) of BYTES, which kills the
//                                   process (SIGXFSZ) when a write goes past it
// Exit status 0 on success, 1 with the message on standard error otherwise.
#include "platform/Exception.h"
#include "platform/IniFiles.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::strcmp(argv[1], "loop") == 0) {
            const QString file = QString::fromLocal8Bit(argv[2]);
            std::printf("saving\n");
            std::fflush(stdout);
            for (unsigned i = 0;; ++i) {
                TIniFile ini(file);
                ini.WriteString(QStringLiteral("Setup"), QStringLiteral("Value"),
                                QString(200000, QLatin1Char(i % 2 ? 'B' : 'A')));
                ini.UpdateFile();
            }
        }
        if (argc >= 6 && std::strcmp(argv[1], "once") == 0) {
            for (int i = 6; i < argc; ++i) {
                if (std::strcmp(argv[i], "nobody") == 0) {
                    const gid_t none[] = {65534};
                    if (::setgroups(1, none) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
                        std::perror("setuid");
                        return 1;
                    }
                } else if (std::strcmp(argv[i], "limit") == 0 && i + 1 < argc) {
                    rlimit limit{};
                    ::getrlimit(RLIMIT_FSIZE, &limit);
                    limit.rlim_cur = std::strtoul(argv[++i], nullptr, 10);
                    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                        std::perror("setrlimit");
                        return 1;
                    }
                } else {
                    std::fprintf(stderr, "unknown option %s\n", argv[i]);
                    return 2;
                }
            }
            TIniFile ini(QString::fromLocal8Bit(argv[2]));
            ini.WriteString(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                            QString::fromLocal8Bit(argv[5]));
            ini.UpdateFile();
            return 0;
        }
        std::fprintf(stderr, "usage: ini_saver loop FILE | once FILE SECTION KEY VALUE [nobody] [limit BYTES]\n");
        return 2;
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
