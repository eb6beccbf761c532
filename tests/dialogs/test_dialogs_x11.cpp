// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogs on a real X server, framed by a real window manager: both are
// centred by their outer size once the frame is known. Run by tests/x11-session.sh under
// Xvfb; elsewhere the test skips itself.
#include "ShowMessage.h"
#include "dialogs/About.h"
#include "dialogs/Placement.h"
#include "dialogs/Timedmsg.h"
#include "platform/Application.h"
#include "tests/harness/X11Windows.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <functional>

namespace {
// Waits, with the event loop running, until the window stands where it
// belongs for its outer size. With a window manager running, that is once
// the frame is known; now and then Qt never learns the frame of a window
// framed while it was asking (it keeps reading the frame window at its
// first 1 x 1 size), and the window is then placed by its client size.
bool waitForPlacement(QWidget* window, bool framed, const std::function<QPoint(const QSize&)>& expected) {
    QElapsedTimer clock;
    clock.start();
    bool hasFrame = false;
    while (clock.elapsed() < 5000) {
        const QRect frame = window->frameGeometry();
        hasFrame = frame.width() >= window->width() && frame.height() > window->height();
        if ((hasFrame || !framed) && frame.topLeft() == expected(frame.size()))
            return true;
        QTest::qWait(20);
    }
    if (hasFrame)
        return false;
    qWarning("the window's frame never became known: placed by its client size");
    return window->frameGeometry().topLeft() == expected(window->size()) || window->pos() == expected(window->size());
}

QPoint centredOn(const QRect& screen, const QSize& frame) {
    return screen.topLeft() + QPoint(screen.width() / 2 - frame.width() / 2, screen.height() / 2 - frame.height() / 2);
}

// Waits until the placer has done with the window (it has stood framed where
// it belongs, or the placer gave up).
void waitForPlacer(QWidget* window) {
    if (const TFramePlacer* placer = window->findChild<TFramePlacer*>())
        QTRY_VERIFY_WITH_TIMEOUT(!placer->Placing(), 8000);
    QTest::qWait(200);
}

// A press of the mouse's first button on the widget's middle, through the X
// server, as a user's click.
void click(QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    X11::RunTool(QStringLiteral("xdotool"),
                 {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

QString artifact(const QString& name) {
    const QString dir = QStringLiteral(TARVIL_BINARY_DIR "/tests/dialogs");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}
} // namespace

class TestDialogsX11 : public QObject {
    Q_OBJECT
    bool framed = false;

  private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server");
        qApp->setQuitOnLastWindowClosed(false);
        framed = qEnvironmentVariableIsSet("TARVIL_X11_WM");
    }

    // The new-mail alert: centred by its frame, captioned and counting down
    // from 60, and closing by itself at 0.
    void alertCentredByItsFrame() {
        TMsgDlgMetrics metrics;
        metrics.TimerInterval = 100;
        SetMsgDlgMetrics(metrics);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const auto expected = [&](const QSize& frame) { return centredOn(screen, frame); };
        QString caption, text, first;
        bool placed = false;
        QRect frame, client;
        const Outcome outcome = showMessage(
            QStringLiteral("alice@127.0.0.1:2110 has 3 new message(s)"), mtInformation, 60, [&](TfMsgDlg* dialog) {
                first = dialog->SexLabel->text();
                caption = dialog->windowTitle();
                text = dialog->MsgLabel->text();
                placed = waitForPlacement(dialog, framed, expected);
                frame = dialog->frameGeometry();
                client = dialog->geometry();
                QGuiApplication::primaryScreen()->grabWindow(0).save(artifact(QStringLiteral("alert-x11.png")));
            });
        SetMsgDlgMetrics({});
        QVERIFY(outcome.shown);
        QVERIFY(!outcome.hung);
        QCOMPARE(caption, QStringLiteral("Information"));
        QCOMPARE(text, QStringLiteral("alice@127.0.0.1:2110 has 3 new message(s)"));
        QCOMPARE(first, QStringLiteral("60"));
        QCOMPARE(outcome.countdownAtClose, QStringLiteral("0"));
        QCOMPARE(outcome.result, mrOk);
        QVERIFY2(placed, qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                        .arg(frame.x())
                                        .arg(frame.y())
                                        .arg(frame.width())
                                        .arg(frame.height())));
    }

    // The alert of Get Mail takes the keyboard focus; that of a scheduled
    // check leaves it with the window that has it, in another program, where
    // what the user goes on typing keeps arriving: Space and Return do not
    // close the alert unread.
    void alertTakesOrLeavesTheFocus_data() {
        QTest::addColumn<bool>("leave");
        QTest::newRow("Get Mail: taken") << false;
        QTest::newRow("scheduled check: left where it was") << true;
    }
    void alertTakesOrLeavesTheFocus() {
        QFETCH(bool, leave);
        if (!framed)
            QSKIP("needs a window manager, which gives the focus");
        X11::TTypingWindow other;
        QVERIFY2(other.Start(QRect(30, 30, 700, 600)),
                 qPrintable("focus on " + X11::Focus() + "; " + X11::WindowList()));
        QString focus, alert;
        bool upAfterTyping = false;
        int keys = 0;
        const Outcome outcome = showMessage(
            QStringLiteral("alice@127.0.0.1:2110 has 3 new message(s)"), mtInformation, 60,
            [&](TfMsgDlg* dialog) {
                waitForPlacer(dialog);
                alert = QString::number(dialog->winId());
                focus = X11::Focus();
                if (leave) {
                    X11::RunTool(QStringLiteral("xdotool"), {"type", "--delay", "30", "x y"});
                    X11::RunTool(QStringLiteral("xdotool"), {"key", "Return"});
                    QTest::qWait(300);
                    upAfterTyping = dialog->isVisible();
                    keys = other.KeyPresses();
                }
                QGuiApplication::primaryScreen()->grabWindow(0).save(artifact(
                    leave ? QStringLiteral("alert-unfocused-x11.png") : QStringLiteral("alert-focused-x11.png")));
                dialog->Button->click();
            },
            20000, leave ? TMsgFocus::Leave : TMsgFocus::Take);
        QVERIFY(outcome.shown);
        QVERIFY(!outcome.hung);
        if (!leave) {
            QCOMPARE(focus, alert);
            return;
        }
        QCOMPARE(focus, other.Id());
        QVERIFY(upAfterTyping);
        // x, Space, y and Return, each reached the other program.
        QVERIFY2(keys >= 4, qPrintable(QString::number(keys)));
    }

    // With an error box on screen (application-modal, as the program shows
    // it, opened without a loop of its own), the alert comes up beside it,
    // covering none of it, and its OK answers a click.
    void alertStandsBesideAnOpenBox_data() {
        QTest::addColumn<bool>("leave");
        QTest::newRow("Get Mail") << false;
        QTest::newRow("scheduled check") << true;
    }
    void alertStandsBesideAnOpenBox() {
        QFETCH(bool, leave);
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Tarvil"),
                        QStringLiteral("alice@127.0.0.1:2995: The certificate of 127.0.0.1:2995 was refused: it is "
                                       "not issued by an authority this computer trusts (SHA-256 fingerprint "
                                       "C8:4B:D0:C9:FC:F2:5E:4E:05:C3:06:4B:AA:76:31:1A:96:AD:D1:50:E7:EF:C2:95:6F:F9:"
                                       "5B:4B:5A:81:09:36). Scheduled checks of this account are paused until you "
                                       "press Get Mail, where you can review the certificate."),
                        QMessageBox::Ok);
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        if (framed)
            QTRY_VERIFY_WITH_TIMEOUT(box.frameGeometry().height() > box.height(), 5000);
        QTest::qWait(300);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QRect alertFrame, boxFrame;
        bool clicked = false;
        const Outcome outcome = showMessage(
            QStringLiteral("dora@127.0.0.1:2110 has 3 new message(s)"), mtInformation, 60,
            [&](TfMsgDlg* dialog) {
                waitForPlacer(dialog);
                alertFrame = dialog->frameGeometry();
                boxFrame = box.frameGeometry();
                QGuiApplication::primaryScreen()->grabWindow(0).save(
                    artifact(leave ? QStringLiteral("alert-beside-box-unfocused-x11.png")
                                   : QStringLiteral("alert-beside-box-x11.png")));
                click(dialog->Button);
                clicked = X11::WaitFor([&] { return !dialog->isVisible(); }, 5000);
            },
            20000, leave ? TMsgFocus::Leave : TMsgFocus::Take);
        QVERIFY(outcome.shown);
        QVERIFY(!outcome.hung);
        const auto text = [](const QRect& r) {
            return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        };
        QVERIFY2(!alertFrame.intersects(boxFrame), qPrintable(text(alertFrame) + " over " + text(boxFrame)));
        QVERIFY2(screen.contains(alertFrame), qPrintable(text(alertFrame)));
        QVERIFY2(clicked, "the alert's OK did not answer the click");
        QCOMPARE(outcome.result, mrOk);
        QVERIFY(box.isVisible());
    }

    // The About box's first showing is centred by its frame; a later one
    // comes up where the box was left.
    void aboutCentredByItsFrameThenWhereLeft() {
        TAboutBox box;
        box.show();
        box.raise();
        box.activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const auto expected = [&](const QSize& frame) {
            return QPoint(std::max(0, (screen.width() - frame.width()) / 2),
                          std::max(0, (screen.height() - frame.height()) / 2));
        };
        const bool placed = waitForPlacement(&box, framed, expected);
        const QRect frame = box.frameGeometry();
        QVERIFY2(placed, qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                        .arg(frame.x())
                                        .arg(frame.y())
                                        .arg(frame.width())
                                        .arg(frame.height())));
        QGuiApplication::primaryScreen()->grabWindow(0).save(artifact(QStringLiteral("about-x11.png")));
        // Moved elsewhere and put away, it comes back where it was left.
        const TFramePlacer* placer = box.findChild<TFramePlacer*>();
        QVERIFY(placer);
        QTRY_VERIFY_WITH_TIMEOUT(!placer->Placing(), 6000);
        box.move(100, 80);
        QTest::qWait(300);
        const QPoint left = box.frameGeometry().topLeft();
        QVERIFY(left != frame.topLeft());
        box.OKButton->click();
        QVERIFY(!box.isVisible());
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QTest::qWait(300);
        QCOMPARE(box.frameGeometry().topLeft(), left);
    }
};

QTEST_MAIN(TestDialogsX11)
#include "test_dialogs_x11.moc"
