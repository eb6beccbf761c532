// SPDX-License-Identifier: GPL-3.0-or-later
// Soak and crash safety.
//  - 10,000 consecutive checks on one TPOP3 against a private Dovecot: the
//    resident memory and the open descriptors of the process stay flat
//    (within 1 MB, and not one descriptor more).
//  - The settings save killed with SIGKILL at a random moment, 1,000 times:
//    the file always parses and holds one whole save, the last one that
//    completed or the one in progress, and every line the saves do not own.
#include "mail/Pop3.h"
#include "platform/IniFiles.h"
#include "tests/harness/Dovecot.h"
#include "tests/harness/MailCheck.h"
#include "tests/harness/ProcStatus.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {
qint64 residentKb() {
    return ProcField(QStringLiteral("/proc/self/status"), "VmRSS:");
}

const char* const Keys[] = {"Interval",  "Sound",      "SoundFile",  "Server1",    "Server2",
                            "Server3",   "User Name1", "User Name2", "User Name3", "Password1",
                            "Password2", "Password3",  "Security1",  "Security2",  "Security3"};

// The generation every key of the file names, or -1 when they differ or a
// key is missing or not of a save's form.
long generationOf(const TIniFile& ini) {
    long generation = -1;
    for (const char* k : Keys) {
        const QString key = QString::fromLatin1(k);
        const QString value = ini.ReadWholeString(QStringLiteral("Setup"), key, QString());
        const auto match =
            QRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::escape(key) + "-(\\d+)-(x*)"))
                .match(value);
        if (!match.hasMatch())
            return -1;
        const long g = match.captured(1).toLong();
        if (match.captured(2).size() != static_cast<int>(g % 7) * 40 || (generation >= 0 && g != generation))
            return -1;
        generation = g;
    }
    return generation;
}
} // namespace

class TestSoak : public QObject {
    Q_OBJECT

  private slots:
    void tenThousandChecksStayFlat() {
        TDovecotOptions options;
        options.Users = {{QStringLiteral("alice"), QStringLiteral("wonderland"), 3}};
        // Ready login and mail processes: the server keeps up with the checks.
        options.ReadyProcesses = true;
        TDovecot dovecot(options);
        QVERIFY2(dovecot.Running(), qPrintable(dovecot.ErrorString()));

        const auto account = DovecotAccount(dovecot, csNone, QStringLiteral("alice"), QStringLiteral("wonderland"));
        TPOP3& pop3 = *account;
        auto check = [&pop3](int i) {
            try {
                pop3.Open();
                pop3.Login();
                pop3.Stat();
                pop3.Logout();
            } catch (const Exception& e) {
                pop3.Disconnect();
                QFAIL(qPrintable(QStringLiteral("check %1: %2").arg(i).arg(e.Message)));
            }
            pop3.Disconnect();
            QCOMPARE(pop3.MessageCount, 3);
        };

        // Warm: the transcript has reached its limit, Qt its caches.
        constexpr int warmup = 300, checks = 10000;
        for (int i = 0; i < warmup; ++i) {
            check(i);
            if (QTest::currentTestFailed())
                return;
        }
        const qint64 rssBefore = residentKb();
        const int fdsBefore = OpenDescriptors();
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < checks; ++i) {
            check(i);
            if (QTest::currentTestFailed())
                return;
        }
        const qint64 ms = clock.elapsed();
        const qint64 rssAfter = residentKb();
        const int fdsAfter = OpenDescriptors();
        qInfo("%d checks in %lld ms (%.2f ms each); resident %lld kB before, %lld kB after; descriptors %d, %d", checks,
              ms, double(ms) / checks, rssBefore, rssAfter, fdsBefore, fdsAfter);
        QCOMPARE(fdsAfter, fdsBefore);
        QCOMPARE(pop3.Transcript.size(), TMailBase::TranscriptLimit);
        // AddressSanitizer keeps freed memory in quarantine: the resident size
        // says nothing there.
        if (!UnderAddressSanitizer)
            QVERIFY2(rssAfter - rssBefore <= 1024, qPrintable(QString::number(rssAfter - rssBefore)));
    }

    void settingsSaveKilledAThousandTimes() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("tarvil.ini"));
        // Lines the saves do not own.
        const QByteArray foreign = "; written by hand\r\n[Other]\r\nkeep=\xe9t\xe9\r\n\r\n";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(foreign);
        }
        long saved = -1; // the last save known to have completed
        long next = 0;   // the first generation of the next saver
        int inside = 0;  // kills that found a save in progress
        for (int i = 0; i < 1000; ++i) {
            QProcess saver;
            saver.start(QStringLiteral(SOAK_SAVER), {path, QString::number(next)});
            QVERIFY(saver.waitForStarted(10000));
            QVERIFY(saver.waitForReadyRead(10000));
            QThread::usleep(QRandomGenerator::global()->bounded(0, 15000));
            saver.kill();
            QVERIFY(saver.waitForFinished(10000));
            long last = -1;
            for (const QByteArray& line : saver.readAllStandardOutput().split('\n'))
                if (line.startsWith("saved "))
                    last = line.mid(6).toLong();
            QCOMPARE(saver.readAllStandardError(), QByteArray());

            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            QVERIFY2(bytes.startsWith(foreign), qPrintable(QStringLiteral("kill %1: lines not ours lost").arg(i)));
            const TIniFile ini(path);
            QCOMPARE(ini.Contents(), bytes);
            const long g = generationOf(ini);
            // Old or new, and complete: the last save that returned, or the
            // one the kill interrupted after its rename.
            const long oldest = last >= 0 ? last : saved;
            QVERIFY2(
                g >= 0 || (saved < 0 && last < 0 && bytes == foreign),
                qPrintable(QStringLiteral("kill %1: not one whole save:\n%2").arg(i).arg(QString::fromUtf8(bytes))));
            if (g >= 0 || oldest >= 0)
                QVERIFY2(g == oldest || g == (last >= 0 ? last + 1 : next),
                         qPrintable(QStringLiteral("kill %1: generation %2, last saved %3").arg(i).arg(g).arg(oldest)));
            if (g > last)
                ++inside;
            saved = std::max(g, oldest);
            next = std::max(saved, last) + 1;
        }
        // A kill inside a save leaves its temporary file behind.
        const QStringList left =
            QDir(dir.path()).entryList({QStringLiteral(".tarvil.ini.*")}, QDir::Files | QDir::Hidden);
        qInfo("1000 kills; %d found a save renamed but not yet reported; %d temporary files left behind", inside,
              int(left.size()));
    }
};

QTEST_GUILESS_MAIN(TestSoak)
#include "test_soak.moc"
