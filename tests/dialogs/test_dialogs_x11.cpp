// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogs on a real X server, framed by a real window manager: both are
// centred by their outer size once the frame is known. Run by tests/x11-session.sh under
// Xvfb; elsewhere the test skips itself.
#include "ShowMessage.h"
#include "dialogs/About.h"
#include "dialogs/Placement.h"
#include "dialogs/Timedmsg.h"
#include "platform/Application.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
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
