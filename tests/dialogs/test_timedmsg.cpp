// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShowMessage.h"
#include "dialogs/Timedmsg.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include "platform/Forms.h"
#include "platform/Timer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <functional>

namespace {
// Counts the timed message dialogs that are shown.
class ShowCounter : public QObject {
  public:
    // Set back to 0 before each test by init().
    int Count = 0;

  protected:
    // Installed on the application object, so it sees the events of every widget. It catches even
    // a dialog shown for an instant, which the polling in showMessage() could miss. Returning
    // false lets the event go on to its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<TfMsgDlg*>(watched))
            ++Count;
        return false;
    }
};

// After QCoreApplication::exit() every later event loop returns at once until
// the main loop has run again: run it once, briefly.
void clearProgramEnd() {
    // Queued before exec() starts, so the loop has something to end it; otherwise exec() would not
    // return.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// Fixes the scale and the screen size, so the expected pixels do not depend on the display the
// test runs on. The other metrics keep their defaults until a test sets them.
TMsgDlgMetrics designScale(std::optional<QSize> screen = QSize(1024, 768)) {
    TMsgDlgMetrics metrics;
    metrics.Scale = 1.0;
    metrics.ScreenSize = screen;
    return metrics;
}
} // namespace

// Most tests follow one path: set the metrics, which are global, call showMessage(), and look at
// the dialog in the callback that runs inside its modal wait. The callback copies what it sees
// into local variables, and the checks come after the call, because the dialog no longer exists
// then and a failing QVERIFY inside a lambda would leave only the lambda. The callback must also
// end the wait, usually by clicking the button, unless the countdown or the end of the program is
// to do so.
class TestTimedmsg : public QObject {
    Q_OBJECT
    ShowCounter shows;

  private slots:
    // The dialog is often the only window. Without the first line, closing it would ask the
    // application to quit, and the event loops of later tests could return at once.
    void initTestCase() {
        qApp->setQuitOnLastWindowClosed(false);
        qApp->installEventFilter(&shows);
    }
    void init() { shows.Count = 0; }
    // Puts the default metrics back even when a test has failed halfway, since they outlive the
    // call that set them.
    void cleanup() { SetMsgDlgMetrics({}); }

    // The layout over known metrics, at the design scale, with a countdown.
    void layout_data() {
        // The expected values follow from margins of 10. In the first row the label starts at 10 +
        // 32 + 10 = 52, the client is 52 + 200 + 10 = 262 wide, the button stands at (262 - 95) /
        // 2 = 83, and the height is 10 + 32 + 10 + 33 + 8 = 93.
        QTest::addColumn<int>("icon");
        QTest::addColumn<QSize>("text");
        QTest::addColumn<QRect>("glyph");
        QTest::addColumn<QRect>("label");
        QTest::addColumn<QRect>("button");
        QTest::addColumn<QSize>("client");
        QTest::newRow("one line beside a 32-pixel icon")
            << 32 << QSize(200, 16) << QRect(10, 10, 32, 32) << QRect(52, 18, 200, 16) << QRect(83, 52, 95, 33)
            << QSize(262, 93);
        // The label's top is 10 + 32 / 2 - 15 / 2 = 10 + 16 - 7 = 19. Halving the difference
        // instead, (32 - 15) / 2 = 8, would give 18.
        QTest::newRow("15-pixel text: the halves are taken separately")
            << 32 << QSize(200, 15) << QRect(10, 10, 32, 32) << QRect(52, 19, 200, 15) << QRect(83, 52, 95, 33)
            << QSize(262, 93);
        // Now the icon is the one centred, at 10 + 25 - 16 = 19, and the text's height pushes the
        // button down to 10 + 51 + 10 = 71.
        QTest::newRow("text taller than the icon")
            << 32 << QSize(200, 51) << QRect(10, 19, 32, 32) << QRect(52, 10, 200, 51) << QRect(83, 71, 95, 33)
            << QSize(262, 112);
        QTest::newRow("text as tall as the icon counts as the taller")
            << 32 << QSize(120, 32) << QRect(10, 10, 32, 32) << QRect(52, 10, 120, 32) << QRect(43, 52, 95, 33)
            << QSize(182, 93);
        // The contents need only 52 + 40 + 10 = 102 pixels, so the minimum width of 172 applies
        // and the button is centred in that: (172 - 95) / 2 = 38.
        QTest::newRow("short text keeps the design width")
            << 32 << QSize(40, 16) << QRect(10, 10, 32, 32) << QRect(52, 18, 40, 16) << QRect(38, 52, 95, 33)
            << QSize(172, 93);
        // Both minimums apply: the contents would need a width of 24 + 6 + 10 = 40 and a height of
        // 24 + 33 + 8 = 65, and the client stays at 172 x 68.
        QTest::newRow("tiny metrics keep the design size")
            << 4 << QSize(6, 4) << QRect(10, 10, 4, 4) << QRect(24, 10, 6, 4) << QRect(38, 24, 95, 33)
            << QSize(172, 68);
    }
    void layout() {
        QFETCH(int, icon);
        QFETCH(QSize, text);
        QFETCH(QRect, glyph);
        QFETCH(QRect, label);
        QFETCH(QRect, button);
        QFETCH(QSize, client);
        TMsgDlgMetrics metrics = designScale();
        // Given sizes replace the measured ones, so neither the font nor the style affects the
        // layout.
        metrics.IconSize = icon;
        metrics.TextSize = text;
        SetMsgDlgMetrics(metrics);

        QRect glyphAt, labelAt, buttonAt, countdownAt;
        QSize clientSize, minimum, maximum;
        QRect frame;
        QString countdown;
        bool countdownShown = false;
        const Outcome outcome = showMessage(QStringLiteral("alice@127.0.0.1:2110 has 3 new message(s)"), mtInformation,
                                            60, [&](TfMsgDlg* dialog) {
                                                glyphAt = dialog->Glyph->geometry();
                                                labelAt = dialog->MsgLabel->geometry();
                                                buttonAt = dialog->Button->geometry();
                                                countdownAt = dialog->SexLabel->geometry();
                                                countdown = dialog->SexLabel->text();
                                                countdownShown = dialog->SexLabel->isVisible();
                                                clientSize = dialog->size();
                                                minimum = dialog->minimumSize();
                                                maximum = dialog->maximumSize();
                                                frame = dialog->frameGeometry();
                                                // Ends the modal wait, so it comes after everything
                                                // has been read.
                                                dialog->Button->click();
                                            });
        QVERIFY(outcome.shown);
        QVERIFY(!outcome.hung);
        QCOMPARE(glyphAt, glyph);
        QCOMPARE(labelAt, label);
        QCOMPARE(buttonAt, button);
        QCOMPARE(clientSize, client);
        // Minimum and maximum both equal the client size: the dialog cannot be resized.
        QCOMPARE(minimum, client);
        QCOMPARE(maximum, client);
        // Centred on the 1024 x 768 screen by its outer size, frame included.
        QVERIFY(frame.width() >= client.width());
        // Each half is rounded down before the subtraction. A frame 93 high starts at 384 - 46 =
        // 338, where (768 - 93) / 2 would give 337.
        QCOMPARE(frame.topLeft(), QPoint(512 - frame.width() / 2, 384 - frame.height() / 2));
        // The countdown sits 10 pixels inside the lower right corner.
        QVERIFY(countdownShown);
        QCOMPARE(countdown, QStringLiteral("60"));
        // In a client of 262 x 93 the label's right edge is at 252 and its lower edge at 83,
        // however wide the digits are.
        QCOMPARE(countdownAt.x() + countdownAt.width(), client.width() - 10);
        QCOMPARE(countdownAt.y() + countdownAt.height(), client.height() - 10);
    }

    // A long text, measured for real, wraps within half the screen width.
    void longTextWrapsAtHalfTheScreen_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("words") << QStringLiteral(
            "alice@mail.example.com has 3 new message(s), and this line goes on for much longer than "
            "half of a small screen so that it has to wrap onto several lines");
        // There is no space to wrap at, so the word itself has to be broken to stay within the
        // column.
        QTest::newRow("one word longer than the column") << QString(120, QLatin1Char('w'));
    }
    void longTextWrapsAtHalfTheScreen() {
        QFETCH(QString, text);
        // Half of a 400-pixel screen gives the 200-pixel column that the checks below count on. No
        // text size is set, so the text is really measured.
        SetMsgDlgMetrics(designScale(QSize(400, 300)));
        QRect labelAt, buttonAt;
        QSize clientSize;
        QFont font;
        const Outcome outcome = showMessage(text, mtWarning, 0, [&](TfMsgDlg* dialog) {
            labelAt = dialog->MsgLabel->geometry();
            buttonAt = dialog->Button->geometry();
            clientSize = dialog->size();
            font = dialog->font();
            // The line height checked below is worked out from the dialog's font, which says
            // something about the label only if the label uses the same font.
            QCOMPARE(dialog->MsgLabel->font(), dialog->font());
            dialog->Button->click();
        });
        QVERIFY(outcome.shown);
        const QFontMetrics metrics(font);
        QVERIFY2(labelAt.width() <= 200, qPrintable(QString::number(labelAt.width())));
        // The lower bound catches text wrapped into a column much narrower than the one allowed.
        QVERIFY(labelAt.width() > 150);
        QVERIFY(labelAt.height() >= 2 * metrics.lineSpacing());
        // The wrapped text is the taller part, so it starts at the top margin and the icon is
        // centred against it.
        QCOMPARE(labelAt.y(), 10);
        // The dialog grows in height, not beyond the wrapped column's width.
        QVERIFY(clientSize.width() <= 200 + 30 + qApp->style()->pixelMetric(QStyle::PM_MessageBoxIconSize));
        // The button follows 10 below the text; its height of 33 and a margin of 8 beneath it
        // complete the client height. In the width limit above, 30 is the three margins of 10
        // around the icon and the text.
        QCOMPARE(buttonAt.y(), labelAt.y() + labelAt.height() + 10);
        QCOMPARE(clientSize.height(), buttonAt.y() + 33 + 8);
    }

    // Caption and icon of each kind, at the style's message-box icon size.
    void kinds_data() {
        // The kinds and the style's pixmaps travel as plain int, which test data columns take
        // without registering a type, and are cast back in kinds().
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("icon");
        QTest::newRow("warning") << int(mtWarning) << "Warning" << int(QStyle::SP_MessageBoxWarning);
        QTest::newRow("error") << int(mtError) << "Error" << int(QStyle::SP_MessageBoxCritical);
        QTest::newRow("information") << int(mtInformation) << "Information" << int(QStyle::SP_MessageBoxInformation);
    }
    void kinds() {
        QFETCH(int, kind);
        QFETCH(QString, caption);
        QFETCH(int, icon);
        QString title;
        QImage glyph;
        QSize glyphSize;
        const Outcome outcome = showMessage(QStringLiteral("text"), TMsgDlgType(kind), 0, [&](TfMsgDlg* dialog) {
            title = dialog->windowTitle();
            glyph = dialog->Glyph->pixmap().toImage();
            glyphSize = dialog->Glyph->size();
            dialog->Button->click();
        });
        QVERIFY(outcome.shown);
        QCOMPARE(title, caption);
        QStyle* style = qApp->style();
        const int edge = style->pixelMetric(QStyle::PM_MessageBoxIconSize);
        QCOMPARE(glyphSize, QSize(edge, edge));
        // Asks for the icon at the pixel ratio of the dialog's own picture. At a ratio of 2 a
        // 32-pixel icon holds 64 x 64 pixels, and images of different sizes would never compare
        // equal.
        const QImage expected = style->standardIcon(QStyle::StandardPixmap(icon))
                                    .pixmap(QSize(edge, edge), glyph.devicePixelRatio())
                                    .toImage();
        QCOMPARE(glyph, expected);
    }

    // The text is shown as plain text, cut to 255 characters.
    void plainTextCutTo255() {
        // One repetition has 23 characters, so the text has 460. Eleven repetitions make 253, and
        // the cut at 255 falls two characters into the next one, in the middle of a tag: the
        // markup counts as ordinary characters.
        const QString text = QStringLiteral("<b>bob</b>@<i>host</i> ").repeated(20);
        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        const Outcome outcome = showMessage(text, mtInformation, 0, [&](TfMsgDlg* dialog) {
            shown = dialog->MsgLabel->text();
            format = dialog->MsgLabel->textFormat();
            dialog->Button->click();
        });
        QVERIFY(outcome.shown);
        QCOMPARE(shown, text.left(255));
        QCOMPARE(format, Qt::PlainText);
    }

    // The countdown shows the full count and closes on the step that writes 0.
    void countdown_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("interval");
        // An interval of 0 leaves the metrics alone, so this row runs with the default step, taken
        // as 1000 ms in countdown().
        QTest::newRow("1 second") << 1 << 0;
        QTest::newRow("3 short steps") << 3 << 100;
    }
    void countdown() {
        QFETCH(int, seconds);
        QFETCH(int, interval);
        const int period = interval ? interval : 1000;
        if (interval) {
            TMsgDlgMetrics metrics;
            metrics.TimerInterval = interval;
            SetMsgDlgMetrics(metrics);
        }
        QString first;
        bool running = false;
        bool labelShown = false;
        // Only looks and clicks nothing, so the countdown alone can close the dialog. The poll in
        // showMessage() runs every 5 ms, well within the first step of 100 ms or more, so the full
        // count is still there to be read.
        const Outcome outcome = showMessage(QStringLiteral("text"), mtInformation, quint16(seconds), [&](TfMsgDlg* d) {
            first = d->SexLabel->text();
            labelShown = d->SexLabel->isVisible();
            running = d->Timer->Enabled();
        });
        QVERIFY(outcome.shown);
        QVERIFY(!outcome.hung);
        QCOMPARE(first, QString::number(seconds));
        QVERIFY(labelShown);
        QVERIFY(running);
        QCOMPARE(outcome.result, mrOk);
        QCOMPARE(outcome.countdownAtClose, QStringLiteral("0"));
        // For three steps of 100 ms the call must take at least 250 ms and less than 2300 ms. The
        // lower bound catches a dialog that closes a step early; the upper one leaves room for a
        // slow machine.
        QVERIFY2(outcome.elapsedMs >= seconds * period - 50, qPrintable(QString::number(outcome.elapsedMs)));
        QVERIFY2(outcome.elapsedMs < seconds * period + 2000, qPrintable(QString::number(outcome.elapsedMs)));
        // The call returns only after the dialog is gone.
        QVERIFY(outcome.dialog.isNull());
    }

    void zeroSecondsWaitsForTheUser() {
        // Each starts at the value that fails, so the checks cannot pass if the callbacks never
        // ran.
        bool labelShown = true, running = true, stillUp = false;
        const Outcome outcome = showMessage(QStringLiteral("text"), mtInformation, 0, [&](TfMsgDlg* dialog) {
            labelShown = dialog->SexLabel->isVisible();
            running = dialog->Timer->Enabled();
            // 1300 ms is longer than the default step of one second, so a countdown started by
            // mistake would have ticked by then. With the dialog as context, the timer is dropped
            // if the dialog goes first.
            QTimer::singleShot(1300, dialog, [&, dialog] {
                stillUp = dialog->isVisible();
                // Keeps an earlier true, so a timer found running at either look fails the test.
                running = running || dialog->Timer->Enabled();
                dialog->Button->click();
            });
        });
        QVERIFY(outcome.shown);
        QVERIFY(!outcome.hung);
        QVERIFY(!labelShown);
        QVERIFY(!running);
        QVERIFY(stillUp);
        QCOMPARE(outcome.result, mrOk);
    }

    // Every way out ends the call, whether the dialog took the focus or left
    // it where it was; Escape is not one of them. The countdown is the other
    // way out (countdown()).
    void waysOut_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("leaveFocus");
        // Gives ten rows, each way out with both settings of the focus. Only the close command
        // yields mrCancel; the others count as OK.
        for (const bool leave : {false, true}) {
            const char* const focus = leave ? "leaving the focus" : "taking the focus";
            QTest::addRow("OK clicked, %s", focus) << "click" << mrOk << leave;
            QTest::addRow("Enter, %s", focus) << "enter" << mrOk << leave;
            QTest::addRow("Return, %s", focus) << "return" << mrOk << leave;
            QTest::addRow("close command, %s", focus) << "close" << mrCancel << leave;
            QTest::addRow("countdown, %s", focus) << "countdown" << mrOk << leave;
        }
    }
    void waysOut() {
        QFETCH(QString, how);
        QFETCH(int, result);
        QFETCH(bool, leaveFocus);
        TMsgDlgMetrics metrics;
        // With steps of 20 ms the countdown row ends after 3 x 20 = 60 ms. The other rows count
        // from 600, which takes 12 seconds, longer than both the 10-second limit and the 5 seconds
        // checked below, so their countdown cannot pass for the way under test.
        metrics.TimerInterval = 20;
        SetMsgDlgMetrics(metrics);
        bool survivedEscape = false;
        const Outcome outcome = showMessage(
            QStringLiteral("text"), mtInformation, how == "countdown" ? 3 : 600,
            [&](TfMsgDlg* dialog) {
                QTest::keyClick(dialog, Qt::Key_Escape);
                survivedEscape = dialog->isVisible();
                // The countdown row matches none of these branches and simply lets the time run
                // out.
                if (how == QLatin1String("click"))
                    QTest::mouseClick(dialog->Button, Qt::LeftButton);
                else if (how == QLatin1String("enter"))
                    QTest::keyClick(dialog, Qt::Key_Enter);
                else if (how == QLatin1String("return"))
                    QTest::keyClick(dialog, Qt::Key_Return);
                else if (how == QLatin1String("close"))
                    dialog->windowHandle()->close();
            },
            10000, leaveFocus ? TMsgFocus::Leave : TMsgFocus::Take);
        QVERIFY(outcome.shown);
        QVERIFY(!outcome.hung);
        QVERIFY(survivedEscape);
        QCOMPARE(outcome.result, result);
        QVERIFY(outcome.elapsedMs < 5000);
        QVERIFY(outcome.dialog.isNull());
    }

    void refusedKinds_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("confirmation") << int(mtConfirmation);
        QTest::newRow("custom") << int(mtCustom);
        // This and the next row are outside the enumeration and must be refused like the kinds
        // that exist but are not supported.
        QTest::newRow("negative") << -1;
        QTest::newRow("beyond the enumeration") << 200;
    }
    void refusedKinds() {
        QFETCH(int, kind);
        // Calls ShowTimedMessage() directly, as no dialog is expected for showMessage() to find.
        // The event filter's count then proves that the exception came before anything was shown.
        QVERIFY_THROWS_EXCEPTION(EInvalidOperation,
                                 ShowTimedMessage(QStringLiteral("text"), static_cast<TMsgDlgType>(kind), 5));
        QCOMPARE(shows.Count, 0);
        QVERIFY(!QApplication::activeModalWidget());
    }

    // Exit pressed while the alert is up: the modal wait returns at once and
    // the call comes back promptly, the dialog gone.
    void programEndingWhileUp_data() {
        QTest::addColumn<bool>("leaveFocus");
        QTest::newRow("taking the focus") << false;
        QTest::newRow("leaving the focus") << true;
    }
    void programEndingWhileUp() {
        QFETCH(bool, leaveFocus);
        // exit() is called from inside the modal wait and makes that loop return too. The
        // countdown of 60 seconds is far longer than the 2 seconds allowed, so it cannot be what
        // ended the call.
        const Outcome outcome = showMessage(
            QStringLiteral("text"), mtInformation, 60, [](TfMsgDlg*) { QCoreApplication::exit(0); }, 10000,
            leaveFocus ? TMsgFocus::Leave : TMsgFocus::Take);
        QVERIFY(outcome.shown);
        QVERIFY(!outcome.hung);
        QVERIFY(outcome.elapsedMs < 2000);
        QVERIFY(outcome.dialog.isNull());
        // A later alert, with the program still ending, returns at once too.
        QElapsedTimer clock;
        clock.start();
        // Called without showMessage(), whose timers would not fire in a loop that returns at
        // once.
        ShowTimedMessage(QStringLiteral("text"), mtInformation, 60, leaveFocus ? TMsgFocus::Leave : TMsgFocus::Take);
        QVERIFY(clock.elapsed() < 2000);
        // Must come after the second alert, which needs the program still ending, and before
        // anything that waits in an event loop again.
        clearProgramEnd();
        QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().cbegin(), QApplication::topLevelWidgets().cend(),
                             [](QWidget* w) { return qobject_cast<TfMsgDlg*>(w); }));
    }

    // Once the program has been told to end, nothing is shown at all.
    void programEndedShowsNothing() {
        // The other tests here run without a TApplication; this one needs it for Terminate().
        auto* application = new TApplication(*qApp);
        application->Terminate();
        QElapsedTimer clock;
        clock.start();
        ShowTimedMessage(QStringLiteral("text"), mtInformation, 60);
        QVERIFY(clock.elapsed() < 1000);
        // The short time alone would not tell a dialog that flashed up from none at all; the count
        // does.
        QCOMPARE(shows.Count, 0);
        delete application;
        clearProgramEnd();
        // Sets again what initTestCase() set for the whole run, whatever the TApplication did to
        // it in the meantime.
        qApp->setQuitOnLastWindowClosed(false);
    }
};

QTEST_MAIN(TestTimedmsg)
#include "test_timedmsg.moc"
