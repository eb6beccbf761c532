// SPDX-License-Identifier: GPL-3.0-or-later
// One program per settings file: the lock, the socket and the request to
// show the window, between real processes (this test program run again as
// the other start).
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>

namespace {
// Run as another start: "--second FILE" asks the first to show and prints
// what happened; "--hold FILE" takes the lock and waits to be killed.
int otherStart(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString file = QString::fromLocal8Bit(argv[2]);
    TSingleInstance instance(file);
    if (std::strcmp(argv[1], "--hold") == 0) {
        std::printf("%s\n", instance.First() ? "holding" : "not first");
        std::fflush(stdout);
        return instance.First() ? app.exec() : 1;
    }
    if (instance.First()) {
        std::printf("first\n");
        return 0;
    }
    std::printf("%s\n", instance.AskRunningToShow(3000) ? "answered" : "no answer");
    return 0;
}

// Starts this program as another start and waits for its first line.
QString startOther(QProcess& process, const char* mode, const QString& file) {
    process.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(mode), file});
    if (!process.waitForStarted(5000))
        return QStringLiteral("did not start");
    QElapsedTimer clock;
    clock.start();
    while (!process.canReadLine() && clock.elapsed() < 10000)
        QTest::qWait(10);
    return QString::fromLatin1(process.readLine()).trimmed();
}

// Another start to its end, with the event loop running so that this
// process can answer it.
QString secondStart(const QString& file) {
    QProcess process;
    const QString line = startOther(process, "--second", file);
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 10000)
        QTest::qWait(10);
    return line;
}
} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString runtime;

    QString settings(const QString& name) const { return dir.filePath(name); }

  private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        runtime = dir.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(
            QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    }

    void aSecondStartAsksTheFirstToShow() {
        TSingleInstance first(settings(QStringLiteral("tarvil.ini")));
        QVERIFY(first.First());
        QVERIFY(first.LockPath().startsWith(runtime));
        QSignalSpy shown(&first, &TSingleInstance::ShowRequested);
        QCOMPARE(secondStart(settings(QStringLiteral("tarvil.ini"))), QStringLiteral("answered"));
        QCOMPARE(shown.count(), 1);
        // Another settings file is another program's.
        QCOMPARE(secondStart(settings(QStringLiteral("other.ini"))), QStringLiteral("first"));
        QCOMPARE(shown.count(), 1);
    }

    // Two names of one file are one file.
    void aLinkToTheSettingsFileIsTheSameFile() {
        QFile file(settings(QStringLiteral("real.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(settings(QStringLiteral("real.ini")), settings(QStringLiteral("link.ini"))));
        TSingleInstance first(settings(QStringLiteral("link.ini")));
        QVERIFY(first.First());
        QCOMPARE(secondStart(settings(QStringLiteral("real.ini"))), QStringLiteral("answered"));
    }

    // The kernel drops the lock of a killed program; its socket file stays
    // behind and is taken over.
    void aKilledProgramNeverBlocksAStart() {
        const QString file = settings(QStringLiteral("killed.ini"));
        QProcess holder;
        QCOMPARE(startOther(holder, "--hold", file), QStringLiteral("holding"));
        {
            TSingleInstance meanwhile(file);
            QVERIFY(!meanwhile.First());
        }
        holder.kill();
        QVERIFY(holder.waitForFinished(5000));
        TSingleInstance next(file);
        QVERIFY(next.First());
        QVERIFY(QFile::exists(next.SocketPath()));
        QSignalSpy shown(&next, &TSingleInstance::ShowRequested);
        QCOMPARE(secondStart(file), QStringLiteral("answered"));
        QCOMPARE(shown.count(), 1);
    }

    // A first program whose socket is gone cannot be reached: the later start
    // says so within its time limit instead of waiting for ever.
    void anUnreachableFirstProgramIsNoAnswer() {
        const QString file = settings(QStringLiteral("deaf.ini"));
        TSingleInstance first(file);
        QVERIFY(first.First());
        QVERIFY(QFile::remove(first.SocketPath()));
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(secondStart(file), QStringLiteral("no answer"));
        QVERIFY(clock.elapsed() < 8000);
    }

    // Without a runtime directory of its own the lock lies beside the
    // settings file.
    void withoutARuntimeDirectoryTheLockIsBesideTheSettings() {
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_RUNTIME_DIR");
        {
            TSingleInstance first(settings(QStringLiteral("beside.ini")));
            QVERIFY(first.First());
            QCOMPARE(first.LockPath(), settings(QStringLiteral(".beside.ini.lock")));
            TSingleInstance second(settings(QStringLiteral("beside.ini")));
            QVERIFY(!second.First());
        }
        // A runtime directory that others may enter is not used.
        QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner | QFileDevice::ExeOther));
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        {
            TSingleInstance first(settings(QStringLiteral("beside.ini")));
            QCOMPARE(first.LockPath(), settings(QStringLiteral(".beside.ini.lock")));
        }
        QVERIFY(
            QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", saved);
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && (std::strcmp(argv[1], "--second") == 0 || std::strcmp(argv[1], "--hold") == 0))
        return otherStart(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_singleinstance.moc"
