// SPDX-License-Identifier: GPL-3.0-or-later
// The real program's schedule as its user meets it, under Xvfb framed by
// openbox, with the accessibility bus, while the user types in another
// program's window (xev, which prints the keys it gets). Row 1 is empty, row
// 2 a mailbox of 3 messages on a real Dovecot, row 3 the same Dovecot's TLS
// port behind a recording relay, with a certificate from an authority the
// program does not trust; the interval is one minute, the minutes real ones.
// A tick opens no Setup dialog and checks rows 2 and 3; the alert it brings
// leaves the focus with the other program; the refused certificate is
// reported once, with the pause, and the next tick passes its row over while
// its alert comes up beside the error box still open; Get Mail checks the row
// again and offers to trust the certificate. Runs under tests/x11-session.sh
// and tests/desktop/atspi-session.sh.
#include "tests/harness/Dovecot.h"
#include "tests/harness/Program.h"
#include "tests/harness/Relay.h"
#include "tests/harness/X11Windows.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
QString tool(const QString& program, const QStringList& args) {
    return X11::RunTool(program, args);
}

// The windows on screen and what each shows, as a screen reader reads them.
QMap<QString, QStringList> windowTexts() {
    return X11::WindowTexts(QStringLiteral(TARVIL_SOURCE_DIR "/tests/app/window_texts.py"));
}

QString text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class TestScheduleX11 : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<TDovecot> dovecot;
    std::unique_ptr<TRecordingRelay> relay;
    QProcess program;
    X11::TTypingWindow other;
    QString mainWindow;
    QString errorBox;
    QString refusal;

    QStringList windows(const QString& pattern) { return X11::Windows(pattern, program.processId()); }

  private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsSet("TARVIL_X11_WM"))
            QSKIP("needs an X server with a window manager (run through tests/x11-session.sh)");
        TDovecotOptions options;
        options.Users = {{"alice", "wonderland", 3}};
        options.Tls = true;
        dovecot = std::make_unique<TDovecot>(options);
        QVERIFY2(dovecot->Running(), qPrintable(dovecot->ErrorString()));
        relay = std::make_unique<TRecordingRelay>(dovecot->TlsPort());
        QVERIFY(relay->Listen());
        refusal = "alice@" + relay->Server() + ": The certificate of " + relay->Server() +
                  " was refused: it is not issued by an authority this computer trusts (SHA-256 fingerprint " +
                  QString::fromLatin1(dovecot->Certificate().digest(QCryptographicHash::Sha256).toHex(':').toUpper()) +
                  "). Scheduled checks of this account are paused until you press Get Mail, where you can review "
                  "the certificate.";

        const QString ini = dir.filePath(QStringLiteral("tarvil.ini"));
        const QString alice = QStringLiteral("alice"), password = QStringLiteral("wonderland");
        QVERIFY(WriteSettings(ini, 1,
                              {{}, {dovecot->Server(), alice, password}, {relay->Server(), alice, password, "tls"}}));
        // What a screen reader reads: the texts of the boxes.
        QVERIFY(X11::StartProgram(program, ini, {X11::ScreenReaderOn}));
        mainWindow = X11::WaitForMainWindow(program, 20000);
        QVERIFY(!mainWindow.isEmpty());

        // The user works in another program, whose window covers the middle
        // of the screen.
        QVERIFY2(other.Start(QRect(20, 20, 900, 800)), qPrintable(X11::WindowList()));
    }

    // The first due tick: no Setup dialog, rows 2 and 3 checked; the alert
    // leaves the focus with the other program, where Space and Return still
    // go; then the refusal of row 3's certificate, with the pause.
    void aTickChecksTheFilledRowsAndItsAlertLeavesTheFocus() {
        bool sawSetup = false;
        QStringList alerts;
        QVERIFY2(X11::WaitFor(
                     [&] {
                         sawSetup = sawSetup || !windows(QStringLiteral("^Setup$")).isEmpty();
                         return !(alerts = windows(QStringLiteral("^Information$"))).isEmpty();
                     },
                     130000),
                 qPrintable(X11::WindowList()));
        QVERIFY(!sawSetup);
        const QString alert = alerts.first();
        QTest::qWait(1000);
        QCOMPARE(X11::Focus(), other.Id());
        const int before = other.KeyPresses();
        tool(QStringLiteral("xdotool"), {"type", "--delay", "50", "x y"});
        tool(QStringLiteral("xdotool"), {"key", "Return"});
        QTest::qWait(500);
        qInfo("%d key presses reached the other program while the alert was up", other.KeyPresses() - before);
        QVERIFY2(other.KeyPresses() >= before + 4, qPrintable(QString::number(other.KeyPresses() - before)));
        QVERIFY(X11::Viewable(alert));
        QCOMPARE(X11::Focus(), other.Id());
        QProcess::execute("import",
                          {"-window", "root", QStringLiteral(TARVIL_BINARY_DIR "/tests/app/schedule-alert.png")});
        QVERIFY(windows(QStringLiteral("^Setup$")).isEmpty());

        // Read and put away, as the user does: the check goes on to row 3.
        QVERIFY(X11::PressReturn(alert));
        const QRegularExpression boxName(QStringLiteral("^Tarvil - \\["));
        QVERIFY2(X11::WaitFor([&] { return !windows(boxName.pattern()).isEmpty(); }, 30000),
                 qPrintable(X11::WindowList()));
        errorBox = windows(boxName.pattern()).first();
        QStringList shown;
        QVERIFY2(X11::WaitFor(
                     [&] {
                         const QMap<QString, QStringList> all = windowTexts();
                         for (auto it = all.cbegin(); it != all.cend(); ++it)
                             if (boxName.match(it.key()).hasMatch())
                                 shown = it.value();
                         return shown.contains(refusal);
                     },
                     15000),
                 qPrintable(shown.join(QLatin1Char('|'))));
        QCOMPARE(relay->Connections(), 1);
    }

    // The error box stays; the next due tick checks row 2 and passes row 3
    // over; its alert comes up beside the box, covering none of it, and
    // answers the keyboard while the box waits.
    void theNextTickPassesTheRowOverAndItsAlertComesBesideTheBox() {
        QVERIFY(!errorBox.isEmpty());
        const QString focusBefore = X11::Focus();
        QStringList alerts;
        QVERIFY2(X11::WaitFor([&] { return !(alerts = windows(QStringLiteral("^Information$"))).isEmpty(); }, 130000),
                 qPrintable(X11::WindowList()));
        const QString alert = alerts.first();
        QTest::qWait(1500);
        const QRect alertFrame = X11::FrameBounds(alert);
        const QRect boxFrame = X11::FrameBounds(errorBox);
        QProcess::execute("import",
                          {"-window", "root", QStringLiteral(TARVIL_BINARY_DIR "/tests/app/schedule-beside.png")});
        qInfo("alert %s, error box %s", qPrintable(text(alertFrame)), qPrintable(text(boxFrame)));
        QVERIFY2(!alertFrame.isEmpty() && !boxFrame.isEmpty(), qPrintable(X11::WindowList()));
        QVERIFY2(!alertFrame.intersects(boxFrame), qPrintable(text(alertFrame) + " over " + text(boxFrame)));
        QCOMPARE(X11::Focus(), focusBefore);
        QCOMPARE(relay->Connections(), 1);
        QCOMPARE(windows(QStringLiteral("^Tarvil - \\[")), QStringList{errorBox});

        // Return in the alert closes the alert, not the box.
        QVERIFY(X11::PressReturn(alert));
        QVERIFY(X11::WaitFor([&] { return !X11::Viewable(alert); }, 10000));
        QVERIFY(X11::Viewable(errorBox));
        QVERIFY(X11::PressReturn(errorBox));
        QVERIFY(X11::WaitFor([&] { return !X11::Viewable(errorBox); }, 10000));
    }

    // Get Mail checks row 3 again and asks whether to trust its certificate,
    // naming the server as the refusal did.
    void getMailChecksTheRowAgainAndOffersToTrustIt() {
        // The user brings the main window up from under the other program's.
        tool(QStringLiteral("xdotool"), {"windowactivate", "--sync", mainWindow});
        const QSize size = X11::Size(mainWindow);
        QVERIFY(size.width() > 0);
        tool(QStringLiteral("xdotool"), {"mousemove", "--window", mainWindow, QString::number(31 * size.width() / 210),
                                         QString::number(38 * size.height() / 79), "click", "1"});
        // Row 2's alert first, taking the focus as Get Mail's does.
        QStringList alerts;
        QVERIFY2(X11::WaitFor([&] { return !(alerts = windows(QStringLiteral("^Information$"))).isEmpty(); }, 20000),
                 qPrintable(X11::WindowList()));
        QVERIFY(X11::WaitFor([&] { return X11::Focus() == alerts.first(); }, 5000));
        QVERIFY(X11::PressReturn(alerts.first()));
        QStringList questions;
        QVERIFY2(
            X11::WaitFor([&] { return !(questions = windows(QStringLiteral("^Confirmation$"))).isEmpty(); }, 20000),
            qPrintable(X11::WindowList()));
        QCOMPARE(relay->Connections(), 2);
        QStringList shown;
        QVERIFY(X11::WaitFor(
            [&] {
                shown = windowTexts().value(QStringLiteral("Confirmation"));
                return !shown.filter("The certificate of the server " + relay->Server() + " could not be verified")
                            .isEmpty();
            },
            15000));
        // No is the default answer; the account stays new, and nothing else is said.
        QVERIFY(X11::PressReturn(questions.first()));
        QVERIFY(X11::WaitFor([&] { return windows(QStringLiteral("^Confirmation$")).isEmpty(); }, 10000));
        QTest::qWait(1000);
        QVERIFY(windows(QStringLiteral("^Tarvil - \\[")).isEmpty());
        QCOMPARE(program.state(), QProcess::Running);
    }

    void cleanupTestCase() { X11::StopProgram(program); }
};

QTEST_GUILESS_MAIN(TestScheduleX11)
#include "test_schedule_x11.moc"
