// SPDX-License-Identifier: GPL-3.0-or-later
// The real program in a real X server: a settings file for a Dovecot mailbox
// of 3 messages, Get Mail pressed with the mouse, the alert, the next-check
// caption; then, with the server gone, the error box of the failing scheduled
// check, which stays on screen through the next failing check until OK is
// pressed. Runs under Xvfb.
#include "tests/harness/Dovecot.h"
#include "tests/harness/Program.h"
#include "tests/harness/X11Windows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <memory>

namespace {
QString tool(const QString& program, const QStringList& args) {
    return X11::RunTool(program, args);
}

QString run(const QStringList& args) {
    return tool(QStringLiteral("xdotool"), args);
}

// The window's WM_NAME as the X server holds it.
QString wmName(const QString& id) {
    const QString out = tool(QStringLiteral("xprop"), {"-id", id, "WM_NAME"});
    return QRegularExpression(QStringLiteral("^WM_NAME\\([^)]*\\) = \"(.*)\"$")).match(out).captured(1);
}

QRect screenBounds() {
    const QString info = tool(QStringLiteral("xwininfo"), {"-root"});
    const auto value = [&info](const char* field) {
        return QRegularExpression(QStringLiteral("%1:\\s+(\\d+)").arg(QLatin1String(field)))
            .match(info)
            .captured(1)
            .toInt();
    };
    return {0, 0, value("Width"), value("Height")};
}

// "h:nn a/p" for now plus the given minutes.
QString clockText(const QTime& t) {
    const int h = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    return QStringLiteral("%1:%2 %3").arg(h).arg(t.minute(), 2, 10, QLatin1Char('0')).arg(t.hour() < 12 ? "a" : "p");
}

} // namespace

class TestProgramX11 : public QObject {
    Q_OBJECT
    // A copy of the program in a directory of its own, its settings file
    // beside it.
    TProgramCopy copy;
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

        // The settings file beside the copy: interval 1, no sound.
        QVERIFY(copy.Ok());
        QFile ini(copy.SettingsFile());
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Setup]\nInterval=1\nSound=0\nSoundFile=\nServer1=" + dovecot->Server().toUtf8() +
                  "\nServer2=\nServer3=\nUser Name1=alice\nUser Name2=\nUser Name3=\nPassword1=wonderland\n"
                  "Password2=\nPassword3=\nSecurity1=none\n");
        ini.close();

        QVERIFY(copy.Start(program));
        mainWindow = X11::WaitForMainWindow(program, 10000);
        QVERIFY(!mainWindow.isEmpty());
    }

    void getMailShowsTheAlertAndTheNextCheck() {
        // Get Mail is the first button: its centre lies at (31, 38) of the
        // 210 x 79 design.
        const QSize size = X11::Size(mainWindow);
        const int width = size.width(), height = size.height();
        QVERIFY(width > 0);
        run({"mousemove", "--window", mainWindow, QString::number(31 * width / 210), QString::number(38 * height / 79),
             "click", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(!X11::Windows("^Information$").isEmpty(), 15000);
        const QString alert = X11::Windows("^Information$").first();
        QProcess::execute("import",
                          {"-window", "root", QStringLiteral(TARVIL_BINARY_DIR "/tests/app/program-alert.png")});
        const QTime closedAt = QTime::currentTime();
        QVERIFY2(X11::PressReturn(alert), qPrintable("focus on " + run({"getwindowfocus"})));
        QTRY_VERIFY_WITH_TIMEOUT(X11::Windows("^Information$").isEmpty(), 10000);
        // Now plus the interval of one minute.
        QTRY_VERIFY_WITH_TIMEOUT(X11::WindowName(mainWindow).startsWith("Tarvil-["), 5000);
        const QString caption = X11::WindowName(mainWindow);
        QVERIFY2(caption == "Tarvil-[" + clockText(closedAt.addSecs(60)) + "]" ||
                     caption == "Tarvil-[" + clockText(closedAt.addSecs(120)) + "]",
                 qPrintable(caption));
    }

    void scheduledCheckErrorStaysUntilOk() {
        dovecot.reset();
        // The next due tick fails: its error box comes up on screen, captioned
        // with the program's title, the next check as the main window's
        // caption shows it. A loaded machine may take a while.
        const QString error = QStringLiteral("^Tarvil - \\[");
        QVERIFY2(X11::WaitFor([&] { return !X11::Windows(error).isEmpty(); }, 130000), qPrintable(X11::WindowList()));
        const QStringList boxes = X11::Windows(error);
        QVERIFY2(boxes.size() == 1, qPrintable(X11::WindowList()));
        const QString box = boxes.first();
        const QString caption = X11::WindowName(mainWindow);
        QVERIFY2(caption.startsWith("Tarvil-["), qPrintable(caption));
        QCOMPARE(wmName(box), "Tarvil - [" + caption.mid(8));
        const QRect screen = screenBounds();
        QVERIFY(!screen.isEmpty());
        QVERIFY2(screen.contains(X11::ViewableBounds(box)), qPrintable(X11::WindowList()));

        // It stays, alone, through the next failing check, whose report is
        // the same message and is not shown again; the schedule goes on.
        QElapsedTimer waited;
        waited.start();
        const bool movedOn = X11::WaitFor(
            [&] {
                const QRect bounds = X11::ViewableBounds(box);
                if (bounds.isEmpty() || !screen.contains(bounds))
                    return true;
                return X11::WindowName(mainWindow) != caption;
            },
            130000);
        QVERIFY2(screen.contains(X11::ViewableBounds(box)),
                 qPrintable(QStringLiteral("error box gone after %1 ms; windows: %2")
                                .arg(waited.elapsed())
                                .arg(X11::WindowList())));
        QVERIFY2(movedOn, qPrintable(X11::WindowName(mainWindow)));
        QVERIFY(X11::WindowName(mainWindow).startsWith("Tarvil-["));
        QVERIFY2(X11::Windows(error) == QStringList{box}, qPrintable(X11::WindowList()));

        // OK closes it, and the program goes on.
        QVERIFY2(X11::PressReturn(box), qPrintable("focus on " + run({"getwindowfocus"})));
        QTRY_VERIFY_WITH_TIMEOUT(X11::Windows(error).isEmpty(), 10000);
        QVERIFY(program.state() == QProcess::Running);
        QVERIFY(!X11::ViewableBounds(mainWindow).isEmpty());
    }

    void cleanupTestCase() { X11::StopProgram(program); }
};

QTEST_GUILESS_MAIN(TestProgramX11)
#include "test_program_x11.moc"
