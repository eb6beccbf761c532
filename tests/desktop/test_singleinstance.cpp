// SPDX-License-Identifier: GPL-3.0-or-later
// One program per settings file: the lock and the request to show the window,
// between real processes (this test program run again as the other start):
// every name of one file is one lock, whatever the environment; a killed or
// hung program; another user's process on the lock's name; where no lock can
// be taken.
#include "app/ProgramIdentity.h"
#include "desktop/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Run as another start: "--second FILE" asks the first to show and prints
// what happened; "--hold FILE" takes the lock, answers, and waits to be
// killed.
int otherStart(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SetProgramIdentity(TarvilIdentity());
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
    if (!instance.LockFailure().isEmpty()) {
        std::printf("no lock: %s\n", qPrintable(instance.LockFailure()));
        return 0;
    }
    switch (instance.AskRunningToShow(3000)) {
    case TSingleInstance::Answer::Shown:
        std::printf("answered\n");
        break;
    case TSingleInstance::Answer::NoAnswer:
        std::printf("no answer\n");
        break;
    case TSingleInstance::Answer::OtherUser:
        std::printf("other user\n");
        break;
    }
    return 0;
}

// Waits, with the event loop running so that this process can answer, for
// the first line of a process.
QString firstLine(QProcess& process) {
    if (!process.waitForStarted(5000))
        return QStringLiteral("did not start");
    QElapsedTimer clock;
    clock.start();
    while (!process.canReadLine() && process.state() != QProcess::NotRunning && clock.elapsed() < 10000)
        QTest::qWait(10);
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

QString startOther(QProcess& process, const char* mode, const QString& file) {
    process.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(mode), file});
    return firstLine(process);
}

// A start to its end: this program as the other start, or a command that
// runs it.
QString runToEnd(const QString& program, const QStringList& arguments,
                 const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    const QString line = firstLine(process);
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 10000)
        QTest::qWait(10);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    return line;
}

QString secondStart(const QString& file,
                    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    return runToEnd(QCoreApplication::applicationFilePath(), {QStringLiteral("--second"), file}, environment);
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Whether a program runs and ends with 0, its output dropped.
bool runs(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool canRunAsAnotherUser() {
    return ::geteuid() == 0 && runs(QStringLiteral("setpriv"), {QStringLiteral("--version")}) &&
           runs(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("pass")});
}

// Runs the system's python3 as the user nobody.
void startAsNobody(QProcess& process, const QString& script, const QStringList& arguments) {
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("setpriv"),
                  QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", script} +
                      arguments);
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
        QVERIFY(first.LockFailure().isEmpty());
        QSignalSpy shown(&first, &TSingleInstance::ShowRequested);
        QCOMPARE(secondStart(settings(QStringLiteral("tarvil.ini"))), QStringLiteral("answered"));
        QCOMPARE(shown.count(), 1);
        // Another settings file is another program's.
        QCOMPARE(secondStart(settings(QStringLiteral("other.ini"))), QStringLiteral("first"));
        QCOMPARE(shown.count(), 1);
        // The lock is a name, not a file: nothing was made beside the
        // settings or in the runtime directory.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("run")});
        QVERIFY(QDir(runtime).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    // Every way of naming one file, and every environment a start may have,
    // comes to one lock. first, second: the names each start is given;
    // links: symbolic links made first (name, target); environment: what the
    // second start's environment lacks or holds instead.
    void everyNameOfOneFileIsOneLock_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QStringList>("environment");
        const QString longPath = QString(60, QLatin1Char('d')) + QLatin1Char('/') + QString(60, QLatin1Char('e'));
        QTest::newRow("the same name without XDG_RUNTIME_DIR")
            << "a/plain.ini"
            << "a/plain.ini" << QStringList{} << QStringList{"-XDG_RUNTIME_DIR"};
        QTest::newRow("the same name with another XDG_RUNTIME_DIR")
            << "a/plain.ini"
            << "a/plain.ini" << QStringList{} << QStringList{"XDG_RUNTIME_DIR=/nonexistent"};
        QTest::newRow("a link to the file") << "a/link.ini"
                                            << "a/real.ini" << QStringList{"a/link.ini", "real.ini"} << QStringList{};
        QTest::newRow("a link to a file not made yet")
            << "a/ahead.ini"
            << "a/later.ini" << QStringList{"a/ahead.ini", "later.ini"} << QStringList{};
        QTest::newRow("a link to its directory")
            << "b/x.ini"
            << "a/x.ini" << QStringList{"b", "a"} << QStringList{"-XDG_RUNTIME_DIR"};
        QTest::newRow("a directory not made yet") << "new/one/x.ini"
                                                  << "new/one/x.ini" << QStringList{} << QStringList{};
        QTest::newRow("a directory path of 130 bytes and more")
            << longPath + "/x.ini" << longPath + "/x.ini" << QStringList{} << QStringList{};
    }
    void everyNameOfOneFileIsOneLock() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QStringList, links);
        QFETCH(QStringList, environment);
        QTemporaryDir place;
        QVERIFY(QDir().mkpath(place.filePath(QStringLiteral("a"))));
        for (qsizetype i = 0; i + 1 < links.size(); i += 2)
            QVERIFY(QFile::link(links.at(i + 1), place.filePath(links.at(i))));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& change : environment) {
            if (change.startsWith(QLatin1Char('-')))
                env.remove(change.mid(1));
            else
                env.insert(change.section(QLatin1Char('='), 0, 0), change.section(QLatin1Char('='), 1));
        }

        TSingleInstance instance(place.filePath(first));
        QVERIFY2(instance.First(), qPrintable(instance.LockFailure()));
        QSignalSpy shown(&instance, &TSingleInstance::ShowRequested);
        QCOMPARE(secondStart(place.filePath(second), env), QStringLiteral("answered"));
        QCOMPARE(shown.count(), 1);
        // A directory the lock had to make is its owner's alone, as the
        // settings' save will want it.
        if (first.startsWith(QLatin1String("new/")) || first.startsWith(QLatin1Char('d'))) {
            const QString top = place.filePath(first.section(QLatin1Char('/'), 0, 0));
            QCOMPARE(modeOf(top), mode_t(0700));
            QCOMPARE(modeOf(QFileInfo(place.filePath(first)).absolutePath()), mode_t(0700));
        }
    }

    // A bind mount shows the directory under another path; it is the same
    // directory, and the same lock. The second start runs in a mount
    // namespace of its own that has the bind mount.
    void aBindMountOfTheDirectoryIsTheSameLock() {
        if (::geteuid() != 0 || !runs(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")}))
            QSKIP("needs root and unshare --mount to make a bind mount");
        QTemporaryDir place;
        QVERIFY(QDir().mkpath(place.filePath(QStringLiteral("real"))));
        QVERIFY(QDir().mkpath(place.filePath(QStringLiteral("bound"))));
        TSingleInstance instance(place.filePath(QStringLiteral("real/x.ini")));
        QVERIFY(instance.First());
        QSignalSpy shown(&instance, &TSingleInstance::ShowRequested);
        const QString line = runToEnd(QStringLiteral("unshare"),
                                      {"--mount", "--propagation", "private", "sh", "-c",
                                       "mount --bind \"$1\" \"$2\" && exec \"$3\" --second \"$2/x.ini\"", "sh",
                                       place.filePath(QStringLiteral("real")), place.filePath(QStringLiteral("bound")),
                                       QCoreApplication::applicationFilePath()});
        QCOMPARE(line, QStringLiteral("answered"));
        QCOMPARE(shown.count(), 1);
    }

    // The kernel frees the name of a killed program: the next start runs,
    // and nothing was left behind.
    void aKilledProgramNeverBlocksAStart() {
        QTemporaryDir place;
        const QString file = place.filePath(QStringLiteral("killed.ini"));
        QProcess holder;
        QCOMPARE(startOther(holder, "--hold", file), QStringLiteral("holding"));
        {
            TSingleInstance meanwhile(file);
            QVERIFY(!meanwhile.First());
            QVERIFY(meanwhile.LockFailure().isEmpty());
        }
        holder.kill();
        QVERIFY(holder.waitForFinished(5000));
        QVERIFY(QDir(place.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        TSingleInstance next(file);
        QVERIFY(next.First());
        QSignalSpy shown(&next, &TSingleInstance::ShowRequested);
        QCOMPARE(secondStart(file), QStringLiteral("answered"));
        QCOMPARE(shown.count(), 1);
    }

    // A first program that holds the lock and does not answer (here:
    // stopped) is no answer within the later start's time limit.
    void aFirstProgramThatDoesNotAnswerIsNoAnswer() {
        QTemporaryDir place;
        const QString file = place.filePath(QStringLiteral("deaf.ini"));
        QProcess holder;
        QCOMPARE(startOther(holder, "--hold", file), QStringLiteral("holding"));
        QVERIFY(::kill(static_cast<pid_t>(holder.processId()), SIGSTOP) == 0);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(secondStart(file), QStringLiteral("no answer"));
        QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
        ::kill(static_cast<pid_t>(holder.processId()), SIGCONT);
        holder.kill();
        QVERIFY(holder.waitForFinished(5000));
    }

    // The lock's name held by another user's process is never taken for a
    // running program of ours: the start is told, and shows nothing. And a
    // process of another user that reaches our program is not listened to.
    void anotherUsersProcessIsNeverBelieved() {
        if (!canRunAsAnotherUser())
            QSKIP("needs root, setpriv and python3 to run a process as the user nobody");
        QTemporaryDir place;
        const QString file = place.filePath(QStringLiteral("x.ini"));
        QByteArray name;
        {
            TSingleInstance probe(file);
            QVERIFY(probe.First());
            name = probe.LockName();
        }
        const QString squat = QStringLiteral("import socket, sys, time\n"
                                             "s = socket.socket(socket.AF_UNIX)\n"
                                             "s.bind(b'\\0' + sys.argv[1].encode())\n"
                                             "s.listen()\n"
                                             "print('bound', flush=True)\n"
                                             "time.sleep(30)\n");
        QProcess squatter;
        startAsNobody(squatter, squat, {QString::fromLatin1(name)});
        QCOMPARE(firstLine(squatter), QStringLiteral("bound"));
        {
            TSingleInstance instance(file);
            QVERIFY(!instance.First());
            QVERIFY(instance.LockFailure().isEmpty());
            QElapsedTimer clock;
            clock.start();
            QCOMPARE(instance.AskRunningToShow(3000), TSingleInstance::Answer::OtherUser);
            QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        }
        squatter.kill();
        QVERIFY(squatter.waitForFinished(5000));

        // Ours again; nobody asks it to show, and gets no answer.
        TSingleInstance first(file);
        QVERIFY(first.First());
        QSignalSpy shown(&first, &TSingleInstance::ShowRequested);
        const QString ask = QStringLiteral("import socket, sys\n"
                                           "s = socket.socket(socket.AF_UNIX)\n"
                                           "s.settimeout(5)\n"
                                           "s.connect(b'\\0' + sys.argv[1].encode())\n"
                                           "s.sendall(b'show\\n')\n"
                                           "try:\n"
                                           "    print('answer ' + repr(s.recv(16)), flush=True)\n"
                                           "except OSError as e:\n"
                                           "    print('answer none', flush=True)\n");
        QProcess asker;
        startAsNobody(asker, ask, {QString::fromLatin1(name)});
        const QString answer = firstLine(asker);
        QVERIFY2(answer == QLatin1String("answer b''") || answer == QLatin1String("answer none"), qPrintable(answer));
        QTRY_COMPARE_WITH_TIMEOUT(asker.state(), QProcess::NotRunning, 5000);
        QCOMPARE(shown.count(), 0);
    }

    // Where no lock can be taken the start is told why.
    void whereNoLockCanBeTakenTheStartIsToldWhy_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("why");
        QTest::newRow("a file where its directory would be") << "plain/x.ini"
                                                             << "plain is not a directory";
        QTest::newRow("a directory that cannot be made") << "plain/sub/x.ini"
                                                         << "plain/sub cannot be made (Not a directory)";
        QTest::newRow("links that never end") << "loop.ini"
                                              << "do not end";
    }
    void whereNoLockCanBeTakenTheStartIsToldWhy() {
        QFETCH(QString, file);
        QFETCH(QString, why);
        QTemporaryDir place;
        QFile plain(place.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QVERIFY(QFile::link(QStringLiteral("loop.ini"), place.filePath(QStringLiteral("loop.ini"))));
        TSingleInstance instance(place.filePath(file));
        QVERIFY(!instance.First());
        QVERIFY2(instance.LockFailure().contains(why), qPrintable(instance.LockFailure()));
        QCOMPARE(secondStart(place.filePath(file)).left(8), QStringLiteral("no lock:"));
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && (std::strcmp(argv[1], "--second") == 0 || std::strcmp(argv[1], "--hold") == 0))
        return otherStart(argc, argv);
    QCoreApplication app(argc, argv);
    SetProgramIdentity(TarvilIdentity());
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_singleinstance.moc"
