// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Mailmain.h"
#include "platform/Application.h"
#include "platform/Forms.h"
#include "platform/Graphics.h"
#include "platform/Timer.h"

#include <QApplication>
#include <QTest>

// Builds the real main window afresh for every test and every data row, then checks its start
// state, its fixed layout, the next-check time text and what Exit does. Qt Test runs init before
// each case and cleanup after it, so a case that terminates the application or changes the form
// leaves nothing for the next. The tables hold plain values, since a _data function runs before
// init, when form is still null.
class TestMailmain : public QObject {
    Q_OBJECT
    TApplication* application = nullptr;
    TForm1* form = nullptr;

private slots:
    void init() {
        application = new TApplication(*qApp);
        application->SetTitle(QStringLiteral("Tarvil"));
        // A value other than 0, set before the form exists: startsAsDesigned then finds 0 only if
        // creating or showing the form resets the count.
        MinuteCount = 42;
        form = application->CreateForm<TForm1>();
        form->show();
        // Waits for the window to be on screen, so that geometry and visibility are read from a
        // shown window.
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }
    void cleanup() {
        delete application;
        application = nullptr;
        // The form is not deleted here, only the pointer dropped, so no case can reach the last
        // one's form.
        form = nullptr;
    }

    void startsAsDesigned() {
        QCOMPARE(Form1, form);
        QCOMPARE(form->windowTitle(), QStringLiteral("Tarvil"));
        QCOMPARE(form->windowIconText(), QStringLiteral("Tarvil"));
        QCOMPARE(application->Title(), QStringLiteral("Tarvil"));
        QCOMPARE(MinuteCount, 0);
        QVERIFY(form->StatusBar->Caption().isEmpty());
        QVERIFY(form->ServerBar->Caption().isEmpty());
        QCOMPARE(form->Timer1->Interval(), 60000);
        QVERIFY(form->Timer1->Enabled());
    }

    void fixedWindowWithMinimiseButNoMaximise() {
        QCOMPARE(form->size(), QSize(Scaled(210), Scaled(79)));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(form->minimumSize(), form->maximumSize());
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowSystemMenuHint);
    }

    // Positions are unscaled design units. Buttons 31 wide start 49 apart, leaving gaps of 18, and
    // the last ends at 163 + 31 = 194, leaving 16 of the 210 on the right, as on the left.
    void buttons_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("left");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("shown");
        QTest::newRow("Get Mail") << "GetMailBtn" << 16 << "Get Mail" << false;
        QTest::newRow("Setup") << "SetupBtn" << 65 << "Setup" << true;
        QTest::newRow("Exit") << "ExitButton" << 114 << "Exit" << true;
        QTest::newRow("About") << "AboutBtn" << 163 << "About" << true;
    }
    void buttons() {
        QFETCH(QString, name);
        QFETCH(int, left);
        QFETCH(QString, hint);
        QFETCH(bool, shown);
        // Turns the row's name into the button of the current form; at() throws for a name missing
        // here.
        const std::map<QString, TSpeedButton*> byName{{"GetMailBtn", form->GetMailBtn},
                                                      {"SetupBtn", form->SetupBtn},
                                                      {"ExitButton", form->ExitButton},
                                                      {"AboutBtn", form->AboutBtn}};
        TSpeedButton* button = byName.at(name);
        QCOMPARE(button->geometry(), ScaledRect(left, 23, 31, 31));
        QCOMPARE(button->Hint(), hint);
        // Get Mail has a hint like the others but must show no tooltip, hence the separate "shown"
        // column.
        QCOMPARE(button->toolTip(), shown ? hint : QString());
        QVERIFY(button->isEnabled());
        QVERIFY(!button->icon().isNull());
        QVERIFY(!button->icon().pixmap(16, QIcon::Disabled).isNull());
    }

    void buttonsReadLeftToRight() {
        QVERIFY(form->GetMailBtn->x() < form->SetupBtn->x());
        QVERIFY(form->SetupBtn->x() < form->ExitButton->x());
        QVERIFY(form->ExitButton->x() < form->AboutBtn->x());
    }

    // The lower panel ends at 59 + 20 = 79, the form's design height, and the buttons, from 23 to
    // 54, fit between the two panels.
    void panels() {
        QCOMPARE(form->ServerBar->geometry(), ScaledRect(0, 0, 210, 19));
        QCOMPARE(form->StatusBar->geometry(), ScaledRect(0, 59, 210, 20));
        QVERIFY(form->ServerBar->alignment() & Qt::AlignHCenter);
        QVERIFY(form->StatusBar->alignment() & Qt::AlignLeft);
        // What the user typed is shown as it stands, never as markup.
        QCOMPARE(form->ServerBar->textFormat(), Qt::PlainText);
        QCOMPARE(form->StatusBar->textFormat(), Qt::PlainText);
    }

    // The sum wraps at midnight and names no day: 23:40 plus 95 minutes is 1515, less 1440 is 75,
    // so "1:15 a". Hours run 1 to 12 without a leading zero, minutes keep two digits, and seconds
    // are dropped, not rounded.
    void nextCheckTimeText_data() {
        QTest::addColumn<QTime>("now");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("text");
        QTest::newRow("past midnight") << QTime(23, 40, 30) << 95 << ":" << "1:15 a";
        QTest::newRow("afternoon") << QTime(14, 20, 35) << 30 << ":" << "2:50 p";
        QTest::newRow("interval 0 is now") << QTime(9, 7, 59) << 0 << ":" << "9:07 a";
        QTest::newRow("five minutes") << QTime(9, 58, 10) << 5 << ":" << "10:03 a";
        QTest::newRow("to midnight") << QTime(23, 50, 0) << 30 << ":" << "12:20 a";
        QTest::newRow("noon") << QTime(12, 5, 0) << 0 << ":" << "12:05 p";
        QTest::newRow("midnight") << QTime(0, 5, 0) << 0 << ":" << "12:05 a";
        QTest::newRow("dot separator") << QTime(14, 5, 0) << 0 << "." << "2.05 p";
        QTest::newRow("one minute") << QTime(10, 0, 0) << 1 << ":" << "10:01 a";
        QTest::newRow("nine minutes") << QTime(10, 0, 0) << 9 << ":" << "10:09 a";
        // 559 minutes are 9 h 19 min, so 10:00 becomes 19:19, written "7:19 p".
        QTest::newRow("559") << QTime(10, 0, 0) << 559 << ":" << "7:19 p";
        QTest::newRow("600 is ten hours") << QTime(10, 0, 0) << 600 << ":" << "8:00 p";
        QTest::newRow("750") << QTime(10, 0, 0) << 750 << ":" << "10:30 p";
        QTest::newRow("a whole day") << QTime(10, 0, 0) << 1440 << ":" << "10:00 a";
        QTest::newRow("seconds dropped") << QTime(11, 59, 59) << 0 << ":" << "11:59 a";
    }
    void nextCheckTimeText() {
        QFETCH(QTime, now);
        QFETCH(int, minutes);
        QFETCH(QString, separator);
        QFETCH(QString, text);
        QCOMPARE(NextCheckTimeText(now, minutes, separator), text);
    }

    // No events are processed after the click, so both effects must be in place when click()
    // returns.
    void exitEndsTheProgram() {
        QVERIFY(!application->Terminated());
        form->ExitButton->click();
        QVERIFY(application->Terminated());
        QVERIFY(!form->isVisible());
    }
};

// Supplies the QApplication that init wraps through qApp.
QTEST_MAIN(TestMailmain)
#include "test_mailmain.moc"
