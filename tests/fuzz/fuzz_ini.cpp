// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the INI reader and writer. The input is a settings file (its bytes
// taken as they come) and a few writes. What must hold:
//   - read and written back unchanged, the file keeps every byte;
//   - the reads never fail, and a text read is at most 255 characters;
//   - a write that is refused changes nothing;
//   - a write changes only the line it owns: every other line keeps its bytes
//     and its order; a value replaced in place adds no line, a new key adds
//     one line, a new section two; the last line may gain a line end;
//   - a value written to one of the program's keys reads back as written,
//     without the blanks (spaces and tabs) at its ends, also from the file
//     saved and read again; a write of the value a key reads as already
//     changes no byte.
#include "platform/Exception.h"
#include "platform/IniFiles.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

namespace {
QString path;

const char* const ProgramKeys[] = {"Interval",     "Sound",        "SoundFile",   "Server1",    "Server2",
                                   "Server3",      "User Name1",   "User Name2",  "User Name3", "Password1",
                                   "Password2",    "Password3",    "Security1",   "Security2",  "Security3",
                                   "Certificate1", "Certificate2", "Certificate3"};

[[noreturn]] void fault(const char* what, const QByteArray& detail = {}) {
    std::fprintf(stderr, "FAULT: %s\n%s\n", what, detail.toPercentEncoding(" =[];\n").constData());
    std::abort();
}

struct Line {
    QByteArray text, ending;
    bool operator==(const Line&) const = default;
};

QList<Line> lines(const QByteArray& data) {
    QList<Line> out;
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype nl = data.indexOf('\n', start);
        if (nl < 0) {
            // A bare CR at the very end is the start of a line end.
            const QByteArray last = data.mid(start);
            if (last.endsWith('\r'))
                out.append({last.chopped(1), "\r"});
            else
                out.append({last, {}});
            break;
        }
        qsizetype end = nl;
        QByteArray ending("\n");
        if (end > start && data[end - 1] == '\r') {
            --end;
            ending = "\r\n";
        }
        out.append({data.mid(start, end - start), ending});
        start = nl + 1;
    }
    return out;
}

bool blank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// A value as it reads back: without the blanks at its ends.
QString unblanked(const QString& value) {
    qsizetype begin = 0, end = value.size();
    while (begin < end && blank(value[begin]))
        ++begin;
    while (end > begin && blank(value[end - 1]))
        --end;
    return value.mid(begin, end - begin);
}

bool forbidden(const QString& s) {
    return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')) || s.contains(QChar(0));
}

// Line b keeps the bytes of line a; a last line without a whole line end
// may have gained one (a bare CR there becomes the start of a CR LF).
bool sameIgnoringEnding(const Line& a, const Line& b, bool last) {
    if (a == b)
        return true;
    if (!last || a.text != b.text)
        return false;
    if (a.ending.isEmpty())
        return b.ending == "\n" || b.ending == "\r\n";
    return a.ending == "\r" && b.ending == "\r\n";
}

// The write of key=value changed `before` into `after` as a write may.
void checkWrite(const QByteArray& beforeBytes, const QByteArray& afterBytes, const QString& section, const QString& key,
                const QString& value) {
    const QList<Line> before = lines(beforeBytes), after = lines(afterBytes);
    const QByteArray v = value.toUtf8();
    const QByteArray context = "section [" + section.toUtf8() + "] key " + key.toUtf8() + "\n--- value\n" + v +
                               "\n--- before\n" +
                               beforeBytes.left(2000) + "\n--- after\n" + afterBytes.left(2000);
    const qsizetype n = before.size();
    if (after.size() == n) {
        // Replaced in place: one line at most differs, in its value only.
        int differing = 0;
        for (qsizetype i = 0; i < n; ++i) {
            if (after[i] == before[i])
                continue;
            ++differing;
            // The key part stays: everything up to "=" and the blanks after it.
            qsizetype start = before[i].text.indexOf('=');
            if (start >= 0)
                for (++start;
                     start < before[i].text.size() && (before[i].text[start] == ' ' || before[i].text[start] == '\t');)
                    ++start;
            if (start < 0 || after[i].text != before[i].text.left(start) + v || after[i].ending != before[i].ending)
                fault("a replaced line changed more than its value", context);
        }
        if (differing > 1)
            fault("a write changed more than one line", context);
        return;
    }
    if (after.size() == n + 1) {
        // One key line inserted; the line before it may have gained an end.
        for (qsizetype j = 0; j <= n; ++j) {
            if (after[j].text != key.toUtf8() + '=' + v)
                continue;
            bool ok = true;
            for (qsizetype i = 0; i < n && ok; ++i) {
                const Line& a = after[i < j ? i : i + 1];
                ok = i == j - 1 ? sameIgnoringEnding(before[i], a, true) : a == before[i];
            }
            if (ok)
                return;
        }
        fault("a new key changed other lines", context);
    }
    if (after.size() == n + 2) {
        // A new section at the end with its key.
        for (qsizetype i = 0; i < n; ++i)
            if (!(after[i] == before[i] || (i == n - 1 && sameIgnoringEnding(before[i], after[i], true))))
                fault("a new section changed other lines", context);
        if (after[n].text != '[' + section.toUtf8() + ']' || after[n + 1].text != key.toUtf8() + '=' + v)
            fault("a new section is not the section and its key", context);
        return;
    }
    fault("a write added more than two lines", context);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // On a memory file system where there is one: every input is saved.
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    const QString dir = base + QStringLiteral("/tarvil-fuzz-ini-%1").arg(::getpid());
    QDir().mkpath(dir);
    path = dir + QStringLiteral("/tarvil.ini");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    struct Write {
        QString section, key, value;
    };
    QList<Write> writes;
    const int count = fdp.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < count; ++i) {
        Write w;
        const bool ownSection = fdp.ConsumeBool();
        const bool ownKey = fdp.ConsumeBool();
        w.section = ownSection ? QStringLiteral("Setup") : QString::fromStdString(fdp.ConsumeRandomLengthString(16));
        w.key =
            ownKey ? QString::fromLatin1(ProgramKeys[fdp.ConsumeIntegralInRange<size_t>(0, std::size(ProgramKeys) - 1)])
                   : QString::fromStdString(fdp.ConsumeRandomLengthString(16));
        w.value = QString::fromStdString(fdp.ConsumeRandomLengthString(300));
        writes.append(w);
    }
    const std::string rest = fdp.ConsumeRemainingBytesAsString();
    const QByteArray file(rest.data(), static_cast<qsizetype>(rest.size()));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(file) != file.size())
            fault("cannot write the input file");
    }

    TIniFile ini(path);
    if (ini.Contents() != file)
        fault("read and written back, the file changed", file.left(2000));
    for (const char* k : ProgramKeys) {
        const QString key = QString::fromLatin1(k);
        if (ini.ReadString(QStringLiteral("Setup"), key, QString()).size() > 255)
            fault("a text read is longer than 255 characters");
        (void)ini.ReadInteger(QStringLiteral("Setup"), key, 0);
        (void)ini.ReadBool(QStringLiteral("Setup"), key, false);
    }

    for (const Write& w : writes) {
        const QByteArray before = ini.Contents();
        const bool readsSo =
            ini.ValueExists(w.section, w.key) && ini.ReadWholeString(w.section, w.key, QString()) == w.value;
        try {
            ini.WriteString(w.section, w.key, w.value);
        } catch (const Exception&) {
            if (ini.Contents() != before)
                fault("a refused write changed the file");
            if (!forbidden(w.section) && !forbidden(w.key) && !forbidden(w.value) &&
                !w.key.contains(QLatin1Char('=')) && !w.section.contains(QLatin1Char(']')) &&
                !w.key.trimmed().isEmpty())
                fault("a write was refused without cause", w.key.toUtf8() + "=" + w.value.toUtf8());
            continue;
        }
        if (forbidden(w.value))
            fault("a value with a line break or NUL was written", w.value.toUtf8());
        if (readsSo && ini.Contents() != before)
            fault("a write of the value the key reads as changed the file", w.key.toUtf8() + "=" + w.value.toUtf8());
        checkWrite(before, ini.Contents(), w.section, w.key, w.value);
        if (w.section == QLatin1String("Setup") &&
            std::find_if(std::begin(ProgramKeys), std::end(ProgramKeys),
                         [&](const char* k) { return w.key == QLatin1String(k); }) != std::end(ProgramKeys)) {
            // Every value written reads back exactly.
            if (ini.ReadWholeString(w.section, w.key, QStringLiteral("\x01missing")) != unblanked(w.value))
                fault("a value written does not read back", ini.Contents().left(2000));
        }
    }

    try {
        ini.UpdateFile();
    } catch (const Exception& e) {
        fault("the save failed", e.Message.toUtf8());
    }
    TIniFile again(path);
    if (again.Contents() != ini.Contents())
        fault("the saved file reads back differently");
    for (const Write& w : writes)
        if (w.section == QLatin1String("Setup") && !forbidden(w.value) &&
            std::find_if(std::begin(ProgramKeys), std::end(ProgramKeys),
                         [&](const char* k) { return w.key == QLatin1String(k); }) != std::end(ProgramKeys) &&
            again.ReadWholeString(w.section, w.key, QString()) != ini.ReadWholeString(w.section, w.key, QString()))
            fault("a value reads back differently from the saved file",
                  w.key.toUtf8() + "\n--- in memory: " + ini.ReadWholeString(w.section, w.key, QString()).toUtf8() +
                      "\n--- saved: " + again.ReadWholeString(w.section, w.key, QString()).toUtf8() + "\n--- file:\n" +
                      ini.Contents());
    return 0;
}
