// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Application.h"
#include "platform/Dispatch.h"
#include "platform/Exception.h"
#include "platform/Forms.h"
#include "platform/Timer.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// Runs a TApplication and the platform's timers, modal dialogs and forms against the live Qt event
// loop. init() builds a new TApplication for each test and cleanup() deletes it, so a title set by
// one test does not reach the next. Errors come in through Guarded, a timer handler or
// ShowException and come out as a message box, which the tests read through ExceptionBox() and
// dismiss with a click on OK. Tests that depend on the box being gone must let the event loop run
// before they look again.
class TestApplication : public QObject {
    Q_OBJECT
    TApplication* application = nullptr;

    // Goes through the OK button as a user would. The box must exist and have an OK button, since
    // button() returns null for one that is absent.
    static void closeBox(QMessageBox* box) { box->button(QMessageBox::Ok)->click(); }

private slots:
    void init() {
        application = new TApplication(*qApp);
        application->SetTitle(QStringLiteral("Tarvil"));
    }
    void cleanup() {
        delete application;
        application = nullptr;
    }

    void exceptionFromHandlerReachesTheDisplay() {
        // Guarded keeps the exception from leaving the call and reports it by returning false.
        const bool completed = Guarded([] { throw EConvertError(QStringLiteral("'x' is not a valid integer value")); });
        QVERIFY(!completed);
        QMessageBox* box = application->ExceptionBox();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        // The display adds the full stop; the thrown message has none.
        QCOMPARE(box->text(), QStringLiteral("'x' is not a valid integer value."));
        QCOMPARE(box->windowTitle(), QStringLiteral("Tarvil"));
        QCOMPARE(box->icon(), QMessageBox::Critical);
        // Plain text keeps anything resembling markup in an error message from being rendered.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->windowModality(), Qt::ApplicationModal);
        // Opened without a nested loop: we are back here with the box up.
        closeBox(box);
        // The pointer may clear only after the click has returned, so this polls while events are
        // processed.
        QTRY_VERIFY(!application->ExceptionBox());
    }

    void standardExceptionsAreReportedToo() {
        // An exception thrown as a plain std::runtime_error takes the same route, with its what()
        // text shown and the full stop added.
        Guarded([] { throw std::runtime_error("plain failure"); });
        QVERIFY(application->ExceptionBox());
        QCOMPARE(application->ExceptionBox()->text(), QStringLiteral("plain failure."));
        closeBox(application->ExceptionBox());
    }

    void captionIsTheFirst63CharactersOfTheTitle() {
        // 70 characters go in and 63 are expected in the caption, so the title is long enough to
        // reach the cut.
        application->SetTitle(QString(70, QLatin1Char('T')));
        application->ShowException(QStringLiteral("boom"));
        QCOMPARE(application->ExceptionBox()->windowTitle(), QString(63, QLatin1Char('T')));
        closeBox(application->ExceptionBox());
    }

    void burstOfIdenticalErrorsOpensOneBox() {
        // The first call opens the box; the other 19 carry the text already on display and are
        // dropped, which leaves the pending list empty.
        for (int i = 0; i < 20; ++i)
            application->ShowException(QStringLiteral("Connection refused"));
        QVERIFY(application->ExceptionBox());
        QVERIFY(application->PendingExceptions().isEmpty());
        // QPointer turns null when the box is destroyed, so the wait below is for its deletion and
        // not merely for it to be hidden.
        QPointer<QMessageBox> first = application->ExceptionBox();
        closeBox(first);
        QTRY_VERIFY(!first);
        QVERIFY(!application->ExceptionBox());
        // Once the box has gone, the same message shows again.
        application->ShowException(QStringLiteral("Connection refused"));
        QVERIFY(application->ExceptionBox());
        closeBox(application->ExceptionBox());
    }

    void differentErrorsShowOneAfterAnother() {
        const QStringList messages{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
        for (const QString& m : messages)
            application->ShowException(m);
        application->ShowException(QStringLiteral("two")); // waiting already: dropped
        // "one" is on display and so not in the list. The second "two" matches a waiting message,
        // which leaves two entries in order of arrival.
        QCOMPARE(application->PendingExceptions(), (QStringList{QStringLiteral("two"), QStringLiteral("three")}));
        for (const QString& m : messages) {
            QPointer<QMessageBox> box = application->ExceptionBox();
            // There is no wait here: by the time the previous box has been destroyed, the next
            // message must already have its own.
            QVERIFY(box);
            QCOMPARE(box->text(), m + QLatin1Char('.'));
            closeBox(box);
            QTRY_VERIFY(!box);
        }
        QVERIFY(!application->ExceptionBox());
    }

    void timerSemantics() {
        TTimer timer;
        QVERIFY(timer.Enabled());
        QCOMPARE(timer.Interval(), 1000);
        int ticks = 0;
        timer.OnTimer = [&](QObject* sender) {
            // A mismatch returns from the lambda before the count goes up, so the wait on ticks
            // then fails as well.
            QCOMPARE(sender, &timer);
            ++ticks;
        };
        timer.SetInterval(200);
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 1, 2000);
        // The interval is 200 ms; the lower bound of 150 leaves room for timer inaccuracy, and the
        // 2000 ms limit above for a slow machine.
        QVERIFY(clock.elapsed() >= 150);

        // Enabling an enabled timer changes nothing: the period goes on.
        ticks = 0;
        // After 120 ms of a 200 ms period about 80 ms remain. A restarted period would need about
        // 200 ms and miss the 150 ms limit below.
        QTest::qWait(120);
        clock.restart();
        timer.SetEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 1, 2000);
        QVERIFY2(clock.elapsed() < 150, "the period was restarted");

        // A disabled timer never ticks; enabling it starts a fresh period.
        timer.SetEnabled(false);
        ticks = 0;
        // Two full periods, so a timer still running would have ticked.
        QTest::qWait(400);
        QCOMPARE(ticks, 0);
        clock.restart();
        timer.SetEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 1, 2000);
        QVERIFY(clock.elapsed() >= 150);
    }

    void timerHandlerErrorsGoToTheDisplay() {
        TTimer timer;
        timer.SetInterval(50);
        timer.OnTimer = [&](QObject*) {
            // Disabled before the throw, so that the handler fails once and not again every 50 ms.
            timer.SetEnabled(false);
            throw EInvalidOperation(QStringLiteral("tick failed"));
        };
        QTRY_VERIFY(application->ExceptionBox());
        QCOMPARE(application->ExceptionBox()->text(), QStringLiteral("tick failed."));
        closeBox(application->ExceptionBox());
    }

    void showModalRefusesAVisibleWindow() {
        QDialog dialog;
        dialog.show();
        try {
            ShowModal(&dialog);
            QFAIL("no error raised");
        } catch (const EInvalidOperation& e) {
            QCOMPARE(e.Message, QStringLiteral("Cannot make a visible window modal"));
        }
        dialog.hide();
        // ShowModal does not return until the dialog ends, so the answer is queued first and fires
        // inside its loop. The dialog is hidden by now, as a visible one is refused.
        QTimer::singleShot(0, &dialog, [&] { dialog.done(mrOk); });
        QCOMPARE(ShowModal(&dialog), mrOk);
    }

    void messageDialog_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("result");
        QTest::newRow("information OK") << int(mtInformation) << "Information" << "ok" << mrOk;
        QTest::newRow("information Cancel") << int(mtInformation) << "Information" << "cancel" << mrCancel;
        // Closing the window without pressing a button gives the same result as Cancel.
        QTest::newRow("information closed") << int(mtInformation) << "Information" << "close" << mrCancel;
        QTest::newRow("warning OK") << int(mtWarning) << "Warning" << "ok" << mrOk;
        QTest::newRow("error OK") << int(mtError) << "Error" << "ok" << mrOk;
        QTest::newRow("confirmation OK") << int(mtConfirmation) << "Confirmation" << "ok" << mrOk;
    }
    void messageDialog() {
        QFETCH(int, kind);
        QFETCH(QString, caption);
        QFETCH(QString, action);
        QFETCH(int, result);
        QString seenCaption, seenText;
        // Queued before MessageDlg blocks, this plays the user from inside its loop. Caption and
        // text are only stored here and compared after the call, because a failed QCOMPARE would
        // leave just the lambda.
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            seenCaption = box->windowTitle();
            seenText = box->text();
            if (action == QLatin1String("ok"))
                box->button(QMessageBox::Ok)->click();
            else if (action == QLatin1String("cancel"))
                box->button(QMessageBox::Cancel)->click();
            else
                box->close();
        });
        const int got = MessageDlg(QStringLiteral("line one\r\nline two"), TMsgDlgType(kind), {mbOK, mbCancel});
        QCOMPARE(got, result);
        QCOMPARE(seenCaption, caption);
        QCOMPARE(seenText, QStringLiteral("line one\r\nline two"));
    }

    void closingTheMainFormEndsTheProgram() {
        // The first form created becomes the main form; closing the second leaves the program
        // running.
        QWidget* main = application->CreateForm<QWidget>();
        QWidget* other = application->CreateForm<QWidget>();
        QCOMPARE(application->MainForm(), main);
        other->show();
        other->close();
        QVERIFY(!application->Terminated());
        main->show();
        main->close();
        QVERIFY(application->Terminated());
        // Every later loop returns at once.
        QEventLoop loop;
        // Exit code 7 means the loop ran the full five seconds; any other code means that it ended
        // early.
        QTimer::singleShot(5000, &loop, [&] { loop.exit(7); });
        QCOMPARE_NE(loop.exec(), 7);
    }
};

// Creates the QApplication that init() passes on as *qApp.
QTEST_MAIN(TestApplication)
#include "test_application.moc"
