// SPDX-License-Identifier: GPL-3.0-or-later
// The real program as processes see it: one program per settings file (a
// second start shows the first one's window and ends with 0 at once, however
// it names the file and whatever its environment, a renamed copy included; a
// killed program never blocks a start; another settings file is another
// program), a settings file that cannot be used refused at once, and a
// process whose memory no crash dump and no other process can read.
// Runs under Xvfb (tests/x11-session.sh).
#include "tests/harness/Program.h"
#include "tests/harness/X11Windows.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QStringList windowsOf(qint64 pid) {
    return X11::Windows(QStringLiteral("^Tarvil$"), pid);
}

const QByteArray QuietSettings = "[Setup]\nInterval=30\nSound=0\n";

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// A copy of the program in a directory of its own (TProgramCopy), all of them
// with the one runtime directory, by default named tarvil with a settings file
// beside it (no accounts, no scheduled check within the test).
struct Installed : TProgramCopy {
    explicit Installed(const QString& runtime, const QString& name = QStringLiteral("tarvil"), bool beside = true)
        : TProgramCopy(name, runtime) {
        if (beside)
            writeFile(SettingsFile(), QuietSettings);
    }
};

// Runs the program to its end, at most timeoutMs: its exit status (-1 when
// it had to be killed), its standard error, and how long it took.
struct Ended {
    int status = -1;
    QByteArray errors;
    qint64 tookMs = 0;
};
Ended runToEnd(const QString& exe, const QStringList& arguments, const QProcessEnvironment& env,
               int timeoutMs = 10000) {
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    process.start(exe, arguments);
    Ended ended;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        ended.status = process.exitCode();
    }
    ended.tookMs = clock.elapsed();
    ended.errors = process.readAllStandardError();
    return ended;
}

// Every entry below a directory, hidden ones too, with its kind.
QStringList entriesBelow(const QString& root) {
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries << it.filePath() + (it.fileInfo().isSymLink() ? "@" : it.fileInfo().isDir() ? "/" : "");
    }
    entries.sort();
    return entries;
}

// Starts the program and waits for its main window, minimised where a window
// manager can show it again, so that showing it is seen. The window's id, or
// empty when it did not come up.
QString startAndMinimise(const Installed& installed, QProcess& process, const QStringList& arguments = {}) {
    const QString window = installed.Start(process, arguments) ? X11::WaitForMainWindow(process, 10000) : QString();
    if (window.isEmpty())
        return {};
    if (qEnvironmentVariableIsSet("TARVIL_X11_WM")) {
        X11::Minimise(window);
        if (!X11::WaitFor([&window] { return !X11::Viewable(window); }, 5000))
            return {};
    }
    return window;
}

} // namespace

class TestInstanceX11 : public QObject {
    Q_OBJECT
    QTemporaryDir runtimeParent;
    QString runtime;

  private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (run through xvfb-run)");
        runtime = runtimeParent.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
    }

    void aSecondStartShowsTheFirstAndEnds() {
        Installed installed(runtime);
        QProcess first;
        const QString window = startAndMinimise(installed, first);
        QVERIFY(!window.isEmpty());
        const bool managed = qEnvironmentVariableIsSet("TARVIL_X11_WM");

        QProcess second;
        QElapsedTimer clock;
        clock.start();
        installed.Start(second);
        QVERIFY(second.waitForFinished(5000));
        const qint64 took = clock.elapsed();
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(took < 3000, qPrintable(QString::number(took)));
        if (managed)
            QTRY_VERIFY_WITH_TIMEOUT(X11::Viewable(window), 5000);
        QCOMPARE(windowsOf(first.processId()), QStringList{window});
        QCOMPARE(first.state(), QProcess::Running);

        // Another settings file is another program's: it runs beside.
        Installed other(runtime);
        QProcess beside;
        other.Start(beside);
        QVERIFY(beside.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!windowsOf(beside.processId()).isEmpty(), 10000);
        X11::StopProgram(beside);

        // A program killed on the spot leaves its lock to the kernel: the
        // next start runs.
        first.kill();
        QVERIFY(first.waitForFinished(5000));
        QProcess next;
        installed.Start(next);
        QVERIFY(next.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!windowsOf(next.processId()).isEmpty(), 10000);
        QCOMPARE(next.state(), QProcess::Running);
        X11::StopProgram(next);
    }

    // However the second start is made, it finds the first on the same
    // settings file: it ends at once with 0, and the first one's window comes
    // up. "@" in an argument stands for a directory of the test's.
    void aSecondStartFindsTheFirstHoweverItIsMade_data() {
        QTest::addColumn<QString>("secondName"); // the second start's executable
        QTest::addColumn<bool>("beside");        // a settings file beside the executables
        QTest::addColumn<QStringList>("firstArgs");
        QTest::addColumn<QStringList>("secondArgs");
        QTest::addColumn<bool>("secondHasRuntime"); // XDG_RUNTIME_DIR in the second's environment
        QTest::addColumn<QStringList>("links");     // made first: link, target
        const QString longDir = "@/" + QString(60, QLatin1Char('d')) + "/" + QString(60, QLatin1Char('e'));
        QTest::newRow("the second without XDG_RUNTIME_DIR")
            << "tarvil" << true << QStringList{} << QStringList{} << false << QStringList{};
        QTest::newRow("a renamed copy, settings in the configuration directory")
            << "mailwatch" << false << QStringList{} << QStringList{} << true << QStringList{};
        QTest::newRow("a link to a settings file not made yet")
            << "tarvil" << true << QStringList{"--settings", "@/ahead.ini"} << QStringList{"--settings", "@/later.ini"}
            << true << QStringList{"@/ahead.ini", "later.ini"};
        QTest::newRow("a settings directory path of 130 bytes, not made yet")
            << "tarvil" << true << QStringList{"--settings", longDir + "/x.ini"}
            << QStringList{"--settings", longDir + "/x.ini"} << false << QStringList{};
    }
    void aSecondStartFindsTheFirstHoweverItIsMade() {
        QFETCH(QString, secondName);
        QFETCH(bool, beside);
        QFETCH(QStringList, firstArgs);
        QFETCH(QStringList, secondArgs);
        QFETCH(bool, secondHasRuntime);
        QFETCH(QStringList, links);
        QTemporaryDir place;
        const auto placed = [&place](QStringList args) {
            for (QString& arg : args)
                arg.replace(QLatin1Char('@'), place.path());
            return args;
        };
        for (qsizetype i = 0; i + 1 < links.size(); i += 2)
            QVERIFY(QFile::link(links.at(i + 1), placed({links.at(i)}).first()));
        Installed installed(runtime, QStringLiteral("tarvil"), beside);
        const QString config = installed.Environment.value("XDG_CONFIG_HOME");
        if (!beside)
            writeFile(config + QStringLiteral("/tarvil/tarvil.ini"), QuietSettings);
        // The second start: the same copy, or a renamed one with the same
        // home and configuration.
        std::unique_ptr<Installed> renamed;
        QString secondExe = installed.Executable;
        if (secondName != QLatin1String("tarvil")) {
            renamed = std::make_unique<Installed>(runtime, secondName, beside);
            secondExe = renamed->Executable;
        }
        QProcessEnvironment secondEnv = installed.Environment;
        if (!secondHasRuntime)
            secondEnv.remove("XDG_RUNTIME_DIR");

        QProcess first;
        const QString window = startAndMinimise(installed, first, placed(firstArgs));
        QVERIFY(!window.isEmpty());
        const bool managed = qEnvironmentVariableIsSet("TARVIL_X11_WM");
        const Ended second = runToEnd(secondExe, placed(secondArgs), secondEnv, 8000);
        QVERIFY2(second.status == 0, second.errors.constData());
        QVERIFY2(second.tookMs < 3000, qPrintable(QString::number(second.tookMs)));
        if (managed)
            QTRY_VERIFY_WITH_TIMEOUT(X11::Viewable(window), 5000);
        QCOMPARE(first.state(), QProcess::Running);
        X11::StopProgram(first);
        // The renamed copy looked nowhere else.
        QVERIFY(!QFileInfo::exists(config + QLatin1Char('/') + secondName) || secondName == QLatin1String("tarvil"));
    }

    // A renamed copy is the same program: it reads the settings in
    // ~/.config/tarvil, keeps the key beside them (a password found in clear
    // is protected at once, here with a key file, as there is no session
    // bus), and makes nothing under its own name.
    void aRenamedCopyKeepsTheSettingsAndTheKey() {
        Installed renamed(runtime, QStringLiteral("mailwatch"), false);
        const QString config = renamed.Environment.value("XDG_CONFIG_HOME");
        const QString ini = config + QStringLiteral("/tarvil/tarvil.ini");
        writeFile(ini, QuietSettings + "Password1=not-a-real-one\n");
        QProcess program;
        renamed.Start(program);
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!windowsOf(program.processId()).isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(config + QStringLiteral("/tarvil/tarvil.key")), 10000);
        X11::StopProgram(program);
        QFile file(ini);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        QVERIFY2(!saved.contains("not-a-real-one") && saved.contains("Password1=enc1"), saved.constData());
        QVERIFY(!QFileInfo::exists(config + QStringLiteral("/mailwatch")));
    }

    // A settings file that cannot be used ends the start at once: status 1,
    // one message naming the file and why, no window, nothing changed (no
    // lock left taken: the next start is refused the same way, not told that
    // a program does not answer). The file is named by --settings, or made of
    // the configuration directory (XDG_CONFIG_HOME), or relative to the
    // working directory. "@" stands for a directory of the test's; "\xE9" is
    // a Latin-1 byte.
    void aSettingsFileThatCannotBeUsedIsRefusedAtOnce_data() {
        QTest::addColumn<QByteArray>("settings");   // after --settings; none when empty
        QTest::addColumn<QByteArray>("configHome"); // XDG_CONFIG_HOME when not empty
        QTest::addColumn<QByteArray>("workingDir"); // made and entered when not empty
        QTest::addColumn<QString>("make");          // "pipe", a size in bytes, or nothing
        QTest::addColumn<QString>("message");
        const QString unkept = "its name is not UTF-8 text, which Tarvil cannot keep byte for byte, and it would "
                               "read and write another file instead.";
        QTest::newRow("a named pipe") << QByteArray("@/pipe.ini") << QByteArray() << QByteArray() << "pipe"
                                      << "Tarvil cannot use the settings file @/pipe.ini: it is a named pipe, not a "
                                         "regular file.";
        QTest::newRow("an endless device") << QByteArray("/dev/zero") << QByteArray() << QByteArray() << ""
                                           << "Tarvil cannot use the settings file /dev/zero: it is a character "
                                              "device, not a regular file.";
        QTest::newRow("a file of 1 GiB") << QByteArray("@/big.ini") << QByteArray() << QByteArray() << "1073741824"
                                         << "Tarvil cannot use the settings file @/big.ini: it is larger than 1 MiB "
                                            "(1073741824 bytes).";
        QTest::newRow("a name that is not UTF-8") << QByteArray("@/caf\xE9.ini") << QByteArray() << QByteArray() << ""
                                                  << "Tarvil cannot use the settings file @/caf\\xE9.ini: " + unkept;
        QTest::newRow("a configuration directory that is not UTF-8")
            << QByteArray() << QByteArray("@/caf\xE9") << QByteArray() << ""
            << "Tarvil cannot use the settings file @/caf\\xE9/tarvil/tarvil.ini: " + unkept;
        QTest::newRow("a relative name in a working directory that is not UTF-8")
            << QByteArray("rel.ini") << QByteArray() << QByteArray("@/caf\xE9") << ""
            << "Tarvil cannot use the settings file @/caf\\xE9/rel.ini: " + unkept;
        // The reason in brackets is the system's own, and varies.
        QTest::newRow("a directory that cannot be made, so no lock")
            << QByteArray("/sys/tarvil-none/x.ini") << QByteArray() << QByteArray() << ""
            << "Tarvil cannot take the lock of the settings file /sys/tarvil-none/x.ini: its directory "
               "/sys/tarvil-none cannot be made (";
    }
    void aSettingsFileThatCannotBeUsedIsRefusedAtOnce() {
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, configHome);
        QFETCH(QByteArray, workingDir);
        QFETCH(QString, make);
        QFETCH(QString, message);
        // No settings beside it, and no build directory: the configuration
        // directory is where it looks.
        Installed installed(runtime, QStringLiteral("tarvil"), false);
        QTemporaryDir place;
        for (QByteArray* bytes : {&settings, &configHome, &workingDir})
            bytes->replace('@', QFile::encodeName(place.path()));
        message.replace(QLatin1Char('@'), place.path());
        if (make == QLatin1String("pipe")) {
            QVERIFY(::mkfifo(settings.constData(), 0600) == 0);
        } else if (!make.isEmpty()) {
            QFile big(QFile::decodeName(settings));
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(make.toLongLong()));
        }
        if (!workingDir.isEmpty())
            QVERIFY(::mkdir(workingDir.constData(), 0700) == 0);
        const QStringList before = entriesBelow(place.path()) + entriesBelow(installed.Directory());
        // Names go as bytes, through the shell's printf (octal escapes):
        // QProcess would decode and encode them again.
        const QString wrapper =
            QStringLiteral("s=$(printf '%b' \"$1\"); c=$(printf '%b' \"$2\"); d=$(printf '%b' \"$3\")\n"
                           "if [ -n \"$c\" ]; then XDG_CONFIG_HOME=$c; export XDG_CONFIG_HOME; fi\n"
                           "if [ -n \"$d\" ]; then cd \"$d\" || exit 99; fi\n"
                           "if [ -n \"$s\" ]; then exec \"$0\" --settings \"$s\"; else exec \"$0\"; fi\n");
        const auto escaped = [](const QByteArray& bytes) {
            QByteArray out;
            for (const char c : bytes)
                out += (c >= 0x20 && c < 0x7F && c != '\\')
                           ? QByteArray(1, c)
                           : "\\0" + QByteArray::number(static_cast<unsigned char>(c), 8).rightJustified(3, '0');
            return QString::fromLatin1(out);
        };
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const Ended ended = runToEnd(
                QStringLiteral("sh"),
                {"-c", wrapper, installed.Executable, escaped(settings), escaped(configHome), escaped(workingDir)},
                installed.Environment);
            QCOMPARE(ended.status, 1);
            if (message.endsWith(QLatin1Char('(')))
                QVERIFY2(ended.errors.startsWith(message.toUtf8()) && ended.errors.endsWith(").\n") &&
                             ended.errors.count('\n') == 1,
                         ended.errors.constData());
            else
                QCOMPARE(QString::fromUtf8(ended.errors), message + QLatin1Char('\n'));
            QVERIFY2(ended.tookMs < 3000, qPrintable(QString::number(ended.tookMs)));
        }
        QCOMPARE(entriesBelow(place.path()) + entriesBelow(installed.Directory()), before);
    }

    // Idle, the program sleeps: nothing is polled, and only the minute timer
    // would wake it (not within this test's ten seconds).
    void anIdleProgramSleeps() {
        Installed installed(runtime);
        QProcess program;
        installed.Start(program);
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!windowsOf(program.processId()).isEmpty(), 10000);
        QTest::qWait(2000);
        const QString status = QStringLiteral("/proc/%1/task/%1/status").arg(program.processId());
        auto switches = [&status] {
            QFile file(status);
            qint64 total = 0;
            if (file.open(QIODevice::ReadOnly))
                for (const QByteArray& line : file.readAll().split('\n'))
                    if (line.contains("ctxt_switches:"))
                        total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            return total;
        };
        const qint64 before = switches();
        QTest::qWait(10000);
        const qint64 woken = switches() - before;
        X11::StopProgram(program);
        QVERIFY2(woken <= 4, qPrintable(QStringLiteral("%1 context switches in 10 idle seconds").arg(woken)));
    }

    // No core file and no reading of its memory by the user's other
    // processes: the kernel then gives its /proc entries to root. Seen as
    // another user when the test runs as root.
    void theProgramCannotBeDumped() {
        Installed installed(runtime);
        QStringList command{installed.Executable};
        if (::geteuid() == 0) {
            if (QProcess::execute(QStringLiteral("setpriv"), {"--version"}) != 0)
                QSKIP("needs setpriv to run the program as another user");
            // Everything the program needs, open to that user.
            for (const QString& path : {installed.Directory(), installed.Executable})
                ::chmod(QFile::encodeName(path).constData(), path == installed.Executable ? 0755 : 0777);
            command = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", installed.Executable};
            installed.Environment.insert("XDG_RUNTIME_DIR", installed.Directory() + "/run-nobody");
        }
        installed.Environment.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess program;
        program.setProcessEnvironment(installed.Environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        if (::geteuid() == 0)
            program.start(QStringLiteral("setpriv"), command);
        else
            program.start(command.first(), {});
        QVERIFY(program.waitForStarted());
        const QString proc = QStringLiteral("/proc/%1").arg(program.processId());
        // Running as itself (setpriv has made way for it), then settled.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(proc + "/exe").symLinkTarget().endsWith("/tarvil"), 10000);
        QTest::qWait(500);
        QFile limits(proc + "/limits");
        QVERIFY(limits.open(QIODevice::ReadOnly));
        const QString coreLine =
            QRegularExpression(QStringLiteral("^Max core file size.*$"), QRegularExpression::MultilineOption)
                .match(QString::fromLatin1(limits.readAll()))
                .captured(0);
        QVERIFY2(QRegularExpression(QStringLiteral("^Max core file size\\s+0\\s+0\\s")).match(coreLine).hasMatch(),
                 qPrintable(coreLine));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(proc + "/environ").constData(), &st) == 0);
        QCOMPARE(st.st_uid, uid_t(0));
        QVERIFY(program.state() == QProcess::Running);
        X11::StopProgram(program);
    }
};

QTEST_GUILESS_MAIN(TestInstanceX11)
#include "test_instance_x11.moc"
