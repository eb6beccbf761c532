// SPDX-License-Identifier: GPL-3.0-or-later
// Without a session bus: the real program under Xvfb, started with no bus
// address and no user bus socket, starts no bus of its own (no dbus-launch,
// dbus-daemon or keyring daemon outlives it) and protects the passwords with
// the key file. The bus query, asked in such a session, answers at once.
#include "desktop/SessionBus.h"
#include "tests/harness/Program.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <sys/stat.h>

namespace {
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every process whose environment holds the mark, and its name.
QMap<qint64, QString> processesMarked(const QByteArray& mark) {
    QMap<qint64, QString> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == QCoreApplication::applicationPid())
            continue;
        const QString base = QStringLiteral("/proc/") + entry;
        if (readFile(base + QStringLiteral("/environ")).split('\0').contains(mark))
            found.insert(pid, QString::fromUtf8(readFile(base + QStringLiteral("/comm")).trimmed()));
    }
    return found;
}

QString findFile(const QString& dir, const QString& name) {
    QDirIterator it(dir, {name}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}
} // namespace

class TestNoBus : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (run through x11-session.sh)");
    }

    void theBusQueryAnswersAtOnceWithoutABus() {
        QTemporaryDir runtime;
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        QVERIFY(!SessionBusAvailable());
        KeepSessionBusFromStarting();
        QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray("disabled:"));
        QVERIFY(!SessionBusAvailable());
        // An address of the user's own is left alone.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        KeepSessionBusFromStarting();
        QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray("unix:path=/nonexistent/bus"));
        QVERIFY(!SessionBusAvailable());
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    void theProgramStartsNoBusAndUsesTheKeyFile() {
        // A copy of its own, with no bus address and a private runtime
        // directory, where no user bus socket lies.
        TProgramCopy copy;
        QVERIFY(copy.Ok());
        const QString ini = copy.SettingsFile();
        {
            QFile file(ini);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // A password in clear is protected right after the load.
            file.write("[Setup]\nInterval=5\nSound=0\nServer1=pop.example.org\nUser Name1=ann\n"
                       "Password1=typed-in-clear\n");
        }
        const QString home = copy.Environment.value(QStringLiteral("HOME"));
        QDir().mkpath(home);
        // Whatever the program starts carries the mark in its environment.
        const QByteArray mark = "TARVIL_NOBUS_MARK=" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        copy.Environment.insert(QString::fromLatin1(mark.split('=').first()),
                                QString::fromLatin1(mark.split('=').last()));
        // The accessibility bridge always on: it asks for the bus at start.
        copy.Environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        QProcess program;
        QVERIFY(copy.Start(program));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(ini).contains("Password1=enc1f:"), 15000);
        const QString keyFile = findFile(home, QStringLiteral("tarvil.key"));
        QVERIFY(!keyFile.isEmpty());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0600u);
        QCOMPARE(st.st_size, 32);
        // Up for a while with its window, then ended.
        QTest::qWait(1500);
        QCOMPARE(program.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(10000));

        // Nothing it started is left: daemons go to the background, so look
        // for a while.
        QMap<qint64, QString> left;
        for (int i = 0; i < 10 && left.isEmpty(); ++i) {
            QTest::qWait(200);
            left = processesMarked(mark);
        }
        QStringList names;
        for (auto it = left.cbegin(); it != left.cend(); ++it) {
            names << QStringLiteral("%1 (%2)").arg(it.value()).arg(it.key());
            ::kill(static_cast<pid_t>(it.key()), SIGKILL);
        }
        QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("left running: ") + names.join(QStringLiteral(", "))));
    }
};

QTEST_GUILESS_MAIN(TestNoBus)
#include "test_nobus_x11.moc"
