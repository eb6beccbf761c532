// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What /proc tells of a process, for the tests and benchmarks that measure
// one: a field of its status files, its open descriptors, its threads, its
// private memory; and whether such a measure means anything here. A pid of 0
// is this process.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

// Whether this program runs under AddressSanitizer, whose quarantine keeps
// freed memory for a while: the memory a process holds says nothing there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool UnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool UnderAddressSanitizer = true;
#else
inline constexpr bool UnderAddressSanitizer = false;
#endif
#else
inline constexpr bool UnderAddressSanitizer = false;
#endif

inline QString ProcDir(qint64 pid) {
    return pid == 0 ? QStringLiteral("/proc/self") : QStringLiteral("/proc/%1").arg(pid);
}

// The number after a "Name:" field of a /proc status-like file (status,
// smaps_rollup), in kB where the file counts in kB; -1 when it is missing.
inline qint64 ProcField(const QString& file, const QByteArray& field) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The descriptors the process holds open, of every kind.
inline int OpenDescriptors(qint64 pid = 0) {
    return static_cast<int>(QDir(ProcDir(pid) + QStringLiteral("/fd")).entryList(QDir::Files | QDir::System).size());
}

// The process's threads, the main one included.
inline int Threads(qint64 pid = 0) {
    return static_cast<int>(
        QDir(ProcDir(pid) + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The memory the process alone holds (unique set size), in kB: its private
// pages, clean and dirty, without the library pages it shares with others.
// Of a program that is not dumpable, only root may read it. It moves as other
// processes map and unmap the same libraries.
inline qint64 PrivateKb(qint64 pid = 0) {
    const QString rollup = ProcDir(pid) + QStringLiteral("/smaps_rollup");
    return ProcField(rollup, "Private_Clean:") + ProcField(rollup, "Private_Dirty:");
}

// The pages the process has written, in kB (its heap, stacks and data): no
// other process shares them, so that they move only with what the process
// itself holds.
inline qint64 PrivateDirtyKb(qint64 pid = 0) {
    return ProcField(ProcDir(pid) + QStringLiteral("/smaps_rollup"), "Private_Dirty:");
}
