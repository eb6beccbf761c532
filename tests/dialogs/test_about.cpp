// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/About.h"
#include "dialogs/Placement.h"
#include "platform/Application.h"
#include "platform/Forms.h"
#include "platform/Graphics.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

namespace {
// A stand-in for the main window: one button, and the About button's effect.
class MainWindow : public QWidget {
  public:
    // The button is a child of the window, so Qt deletes it along with the window.
    MainWindow() {
        Button = new QPushButton(QStringLiteral("Get Mail"), this);
        Button->setGeometry(10, 10, 100, 30);
        resize(200, 60);
    }
    QPushButton* Button;
    // Works on the global AboutBox, so init() must have created the box first. On a box already
    // showing, show() changes nothing and the other two calls bring it to the front; on a hidden
    // one, show() brings it back.
    static void AboutBtnClick() {
        AboutBox->show();
        AboutBox->raise();
        AboutBox->activateWindow();
    }
};

// Goes through the top-level widgets whether visible or not, so a second box created but never
// shown would be counted too.
int aboutBoxes() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<TAboutBox*>(widget))
            ++count;
    return count;
}
} // namespace

// Every test function, and every data row, gets a new TApplication with its own main window and
// About box from init(), and cleanup() deletes only the application. The count of 1 in
// secondClickOnlyRaisesTheOneBox() therefore also requires that the boxes of earlier tests are
// gone by then.
class TestAbout : public QObject {
    Q_OBJECT
    TApplication* application = nullptr;
    MainWindow* mainWindow = nullptr;
    TAboutBox* box = nullptr;

  private slots:
    void init() {
        application = new TApplication(*qApp);
        application->SetTitle(QStringLiteral("Tarvil"));
        mainWindow = application->CreateForm<MainWindow>();
        box = application->CreateForm<TAboutBox>();
        mainWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(mainWindow));
    }
    // Qt Test calls this after a failed test as well, so one test's application does not live on
    // into the next.
    void cleanup() {
        delete application;
        application = nullptr;
    }

    void createdHiddenAsDesigned() {
        QCOMPARE(AboutBox, box);
        QVERIFY(!box->isVisible());
        QCOMPARE(box->windowTitle(), QStringLiteral("About"));
        // Positions and sizes are given in design units and pass through Scaled() or ScaledRect(),
        // so the checks hold at other display scales.
        QCOMPARE(box->size(), QSize(Scaled(546), Scaled(341)));
        // Equal minimum and maximum sizes are what keep the user from resizing the box.
        QCOMPARE(box->minimumSize(), box->maximumSize());
        const Qt::WindowFlags flags = box->windowFlags();
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!box->isModal());
        QCOMPARE(box->Panel1->geometry(), ScaledRect(13, 6, 519, 285));
        QCOMPARE(box->OKButton->geometry(), ScaledRect(209, 301, 96, 33));
        QCOMPARE(box->Memo1->geometry(), ScaledRect(10, 81, 500, 193));
        QCOMPARE(box->ProgramIcon->geometry(), ScaledRect(28, 13, 33, 33));
        QVERIFY(box->ProgramIcon->hasScaledContents());
        // The picture stays 32 x 32 while its label is 33 x 33 design units; the scaled contents
        // checked above stretch it to fit.
        QCOMPARE(box->ProgramIcon->pixmap().size(), QSize(32, 32));
        QCOMPARE(box->ProductName->text(), QStringLiteral("Tarvil"));
        QCOMPARE(box->Version->text(), QStringLiteral("v" TARVIL_VERSION));
        QVERIFY(!box->Notice->text().isEmpty());
        QVERIFY(!box->Notice->text().contains(QLatin1Char('\n')));
        QVERIFY(box->OKButton->isDefault());
        QCOMPARE(box->OKButton->text(), QStringLiteral("OK"));
        QVERIFY(!box->OKButton->icon().isNull());
    }

    void helpTextReadOnlyAndScrolled() {
        QVERIFY(box->Memo1->isReadOnly());
        // Sideways only when a line is wider than the box.
        QCOMPARE(box->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(box->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        const QString text = box->Memo1->toPlainText();
        QCOMPARE(text, TAboutBox::HelpText());
        // The topics, in their order.
        const QStringList topics{QStringLiteral("Tarvil\nVersion " TARVIL_VERSION),
                                 QStringLiteral("What Tarvil does"),
                                 QStringLiteral("What you need"),
                                 QStringLiteral("Installation and first use"),
                                 QStringLiteral("Getting mail"),
                                 QStringLiteral("Reporting problems"),
                                 QStringLiteral("Requests for features"),
                                 QStringLiteral("Legal notice")};
        // Starts at -1 so that a topic at position 0 passes. A topic that is absent gives -1,
        // which is never greater than the last position, so the same comparison catches both a
        // missing topic and one out of order. indexOf() finds the first occurrence, so a heading's
        // words must not appear in the text of an earlier topic.
        qsizetype at = -1;
        for (const QString& topic : topics) {
            const qsizetype found = text.indexOf(topic);
            QVERIFY2(found > at, qPrintable(topic));
            at = found;
        }
        // These may stand anywhere in the text and in any order; a failure names the one that is
        // missing.
        for (const char* fact : {"make run", "tarvil.ini", "build/tarvil.ini", "~/.config/tarvil/", "X11", "XWayland",
                                 "POP3", "No warranty", "Limitation of liability", "Terms of use"})
            QVERIFY2(text.contains(QLatin1String(fact)), fact);
    }

    void firstShowingCentredLaterWhereLeft() {
        MainWindow::AboutBtnClick();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect frame = box->frameGeometry();
        // Half of what the frame leaves free, rounded down, and never negative, so a frame larger
        // than the screen starts at 0. On a screen 800 wide, a frame of 546 starts at (800 - 546)
        // / 2 = 127.
        QCOMPARE(frame.topLeft(), QPoint(std::max(0, (screen.width() - frame.width()) / 2),
                                         std::max(0, (screen.height() - frame.height()) / 2)));
        const TFramePlacer* placer = box->findChild<TFramePlacer*>();
        QVERIFY(placer);
        // The box is moved only once the placer has finished, so that its centring cannot mix with
        // the position set here.
        QTRY_VERIFY_WITH_TIMEOUT(!placer->Placing(), 6000);
        box->move(20, 30);
        // For a top-level window move() sets the corner of the frame, not of the client area. The
        // window system may report the move late, hence the retry.
        QTRY_COMPARE(box->frameGeometry().topLeft(), QPoint(20, 30));
        box->OKButton->click();
        QVERIFY(!box->isVisible());
        MainWindow::AboutBtnClick();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->frameGeometry().topLeft(), QPoint(20, 30));
    }

    void secondClickOnlyRaisesTheOneBox() {
        MainWindow::AboutBtnClick();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        const TFramePlacer* placer = box->findChild<TFramePlacer*>();
        QVERIFY(placer);
        QTRY_VERIFY_WITH_TIMEOUT(!placer->Placing(), 6000);
        box->move(40, 50);
        QTRY_COMPARE(box->pos(), QPoint(40, 50));
        // The native window exists only after the first showing, so the spy is attached here.
        // Hiding and showing the box again would give two signals; a count of 0 proves it stayed
        // up throughout.
        QSignalSpy shown(box->windowHandle(), &QWindow::visibleChanged);
        MainWindow::AboutBtnClick();
        QTest::qWait(50);
        QVERIFY(box->isVisible());
        QCOMPARE(aboutBoxes(), 1);
        QCOMPARE(AboutBox, box);
        QCOMPARE(box->pos(), QPoint(40, 50));
        QCOMPARE(shown.count(), 0);
    }

    // The spy on the main window's button shows that its click still arrives while the box is up,
    // which a modal box would prevent.
    void mainWindowStaysUsable() {
        MainWindow::AboutBtnClick();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QVERIFY(!QApplication::activeModalWidget());
        QSignalSpy clicked(mainWindow->Button, &QPushButton::clicked);
        QTest::mouseClick(mainWindow->Button, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        QVERIFY(box->isVisible());
    }

    // Each way of putting the box away hides it; the box stays, and the
    // program goes on.
    void waysToHide_data() {
        // The text selects the branch in waysToHide(); whatever is not click, enter or return
        // falls through to closing the native window.
        QTest::addColumn<QString>("how");
        QTest::newRow("OK clicked") << "click";
        QTest::newRow("Enter, with the focus on OK") << "enter";
        QTest::newRow("Return, with the focus on OK") << "return";
        QTest::newRow("close command") << "close";
    }
    void waysToHide() {
        QFETCH(QString, how);
        MainWindow::AboutBtnClick();
        // Being exposed is not enough here: focusWidget() is null until the window is active, and
        // the keys below are sent to it.
        QVERIFY(QTest::qWaitForWindowActive(box));
        QCOMPARE(QApplication::focusWidget(), box->OKButton);
        // Escape comes first and must leave the box up, so that what hides it afterwards is the
        // way under test.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(box->isVisible());
        if (how == QLatin1String("click"))
            QTest::mouseClick(box->OKButton, Qt::LeftButton);
        else if (how == QLatin1String("enter"))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
        else if (how == QLatin1String("return"))
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        else
            box->windowHandle()->close();
        QTRY_VERIFY(!box->isVisible());
        // The same pointer as before: the box was hidden, not destroyed and created anew.
        QCOMPARE(AboutBox, box);
        QVERIFY(!application->Terminated());
        QVERIFY(mainWindow->isVisible());
        // And it comes back.
        MainWindow::AboutBtnClick();
        QVERIFY(QTest::qWaitForWindowExposed(box));
    }
};

QTEST_MAIN(TestAbout)
#include "test_about.moc"
