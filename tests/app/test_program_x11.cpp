// The real program in a real X server: a settings file for a Dovecot mailbox
// of 3 messages, Get Mail pressed with the mouse, the alert, the next-check
// caption; then, with the server gone, scheduled checks that go on after the
// error. Runs under Xvfb.
#include "tests/harness/Dovecot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <memory>

namespace {
QString run(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QStringList windows(const QString& namePattern) {
    const QString out = run({"search", "--onlyvisible", "--name", namePattern});
    return out.isEmpty() ? QStringList{} : out.split(QLatin1Char('\n'));
}

QString windowName(const QString& id) { return run({"getwindowname", id}); }

// "h:nn a/p" for now plus the given minutes.
QString clockText(const QTime& t) {
    const int h = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    return QStringLiteral("%1:%2 %3").arg(h).arg(t.minute(), 2, 10, QLatin1Char('0')).arg(t.hour() < 12 ? "a" : "p");
}
} // namespace

class TestProgramX11 : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<TDovecot> dovecot;
    QProcess program;
    QString mainWindow;

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (run through xvfb-run)");
        TDovecotOptions options;
        options.Users = {{"alice", "wonderland", 3}};
        dovecot = std::make_unique<TDovecot>(options);
        QVERIFY2(dovecot->Running(), qPrintable(dovecot->ErrorString()));

        // A copy of the program in a directory of its own, its settings
        // file beside it: interval 1, no sound.
        const QString exe = dir.filePath(QStringLiteral("tarvil"));
        QVERIFY(QFile::copy(QStringLiteral(TARVIL_BINARY_DIR "/tarvil"), exe));
        QFile ini(dir.filePath(QStringLiteral("tarvil.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Setup]\nInterval=1\nSound=0\nSoundFile=\nServer1=" + dovecot->Server().toUtf8() +
                  "\nServer2=\nServer3=\nUser Name1=alice\nUser Name2=\nUser Name3=\nPassword1=wonderland\n"
                  "Password2=\nPassword3=\nSecurity1=none\n");
        ini.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir.filePath("home"));
        env.insert("XDG_CONFIG_HOME", dir.filePath("home/.config"));
        env.insert("XDG_RUNTIME_DIR", dir.filePath("run"));
        QDir().mkpath(dir.filePath("run"));
        QFile::setPermissions(dir.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.remove("QT_QPA_PLATFORM");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(exe, {});
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!windows("^Tarvil$").isEmpty(), 10000);
        mainWindow = windows("^Tarvil$").first();
    }

    void getMailShowsTheAlertAndTheNextCheck() {
        // Get Mail is the first button: its centre lies at (31, 38) of the
        // 210 x 79 design.
        const QString geometry = run({"getwindowgeometry", "--shell", mainWindow});
        const int width = QRegularExpression("WIDTH=(\\d+)").match(geometry).captured(1).toInt();
        const int height = QRegularExpression("HEIGHT=(\\d+)").match(geometry).captured(1).toInt();
        QVERIFY(width > 0);
        run({"mousemove", "--window", mainWindow, QString::number(31 * width / 210), QString::number(38 * height / 79),
             "click", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(!windows("^Information$").isEmpty(), 15000);
        const QString alert = windows("^Information$").first();
        QProcess::execute("import", {"-window", "root", QStringLiteral(TARVIL_BINARY_DIR "/tests/app/program-alert.png")});
        const QTime closedAt = QTime::currentTime();
        run({"windowactivate", "--sync", alert});
        run({"key", "--window", alert, "Return"});
        QTRY_VERIFY_WITH_TIMEOUT(windows("^Information$").isEmpty(), 10000);
        // Now plus the interval of one minute.
        QTRY_VERIFY_WITH_TIMEOUT(windowName(mainWindow).startsWith("Tarvil-["), 5000);
        const QString caption = windowName(mainWindow);
        QVERIFY2(caption == "Tarvil-[" + clockText(closedAt.addSecs(60)) + "]" ||
                     caption == "Tarvil-[" + clockText(closedAt.addSecs(120)) + "]",
                 qPrintable(caption));
    }

    void scheduledChecksGoOnAfterAnError() {
        dovecot.reset();
        // Two due ticks fail, and the caption moves on with each: the
        // schedule goes on after the error. (How their reports merge into one
        // box is asserted offscreen, where the box's text can be read.)
        const QString before = windowName(mainWindow);
        QTRY_VERIFY_WITH_TIMEOUT(windowName(mainWindow) != before, 130000);
        const QString first = windowName(mainWindow);
        QTRY_VERIFY_WITH_TIMEOUT(windowName(mainWindow) != first, 130000);
        QVERIFY(windowName(mainWindow).startsWith("Tarvil-["));
        QVERIFY(program.state() == QProcess::Running);
        QStringList seen;
        for (const QString& id : windows("."))
            seen << id + ": " + windowName(id);
        qInfo("windows after two failed checks: %s", qPrintable(seen.join(", ")));
    }

    void cleanupTestCase() {
        if (program.state() == QProcess::Running) {
            program.terminate();
            if (!program.waitForFinished(5000))
                program.kill();
        }
    }
};

QTEST_GUILESS_MAIN(TestProgramX11)
#include "test_program_x11.moc"
