// SPDX-License-Identifier: GPL-3.0-or-later
// The sound file chooser, offscreen, beside a real Setup dialog, over a
// temporary directory tree.
#include "FileTree.h"
#include "platform/Application.h"
#include "platform/FileCtrl.h"
#include "platform/Forms.h"
#include "platform/Graphics.h"
#include "settings/Fileform.h"
#include "settings/Pop3su.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <memory>

namespace {

// Gives the first row whose text is exactly the one asked for, letter case included, or -1 when
// the list has none.
int rowOf(const QListWidget* list, const QString& text) {
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text)
            return i;
    return -1;
}

// A click at the middle of a control, delivered through its window as the
// window system delivers it: a window blocked by a modal one never gets it.
void clickThroughWindow(QWidget* w) {
    // A native window handle exists only once the window has been created, normally by showing it,
    // so callers show it first. The click is given in the window's coordinates, hence the mapping
    // from the control. A click sent to the widget itself would go past the check for modal
    // windows.
    QWindow* window = w->window()->windowHandle();
    QTest::mouseClick(window, Qt::LeftButton, {}, w->mapTo(w->window(), w->rect().center()));
}

// Counts the times a window is blocked by a modal one.
class BlockedCounter : public QObject {
  public:
    int blocked = 0;
    // Returning false passes each event on, so the watched window behaves as it would without the
    // counter.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::WindowBlocked)
            ++blocked;
        return false;
    }
};

// A click at the middle of a list's row, as the user makes it.
void clickRow(QListWidget* list, int row, bool twice = false) {
    // The rectangle is in the coordinates of the viewport, the inner widget that draws the rows,
    // so the clicks below go to the viewport and not to the list.
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    if (twice)
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

} // namespace

// Drives one chooser and one Setup dialog, both built in initTestCase and shared by all the tests.
// What a test leaves in the lists, the field or the dialog is still there for the next one. Some
// tests build on that, so their order matters; others first call fresh() to get a known state.
class TestFileform : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QString tree;      // the tree's top: the directory the program starts in
    QString startedIn; // the test's own working directory before
    // The chooser is a child of the Setup dialog, and a Qt parent deletes its children. The
    // chooser is declared last so that it is destroyed first; the other way round it would be
    // deleted once by its parent and again by its own pointer.
    std::unique_ptr<TApplication> application;
    std::unique_ptr<TSetupDlg> setup;
    std::unique_ptr<TFileCtrls> chooser;

    // The separator is always added, so an empty name would give the top with "/" at its end. Code
    // that means the top itself uses tree.
    QString at(const QString& rel) const { return tree + QLatin1Char('/') + rel; }

    // Shows the chooser in a directory with the first filter entry.
    void fresh(const QString& dir) {
        chooser->show();
        // Setting an index that is already current signals no change, so a mask typed by an
        // earlier test would survive this line. That is why the mask is set on its own afterwards.
        chooser->FilterComboBox1->setCurrentIndex(0);
        chooser->FileListBox1->SetMask(QStringLiteral("*.wav"));
        chooser->DirectoryListBox1->SetDirectory(dir);
    }

    void typeAndEnter(const QString& text) {
        chooser->FileEdit->setFocus();
        // The chooser keeps its text from one test to the next. Selecting all of it makes the
        // first key replace the old text instead of adding to it.
        chooser->FileEdit->selectAll();
        QTest::keyClicks(chooser->FileEdit, text);
        QTest::keyClick(chooser->FileEdit, Qt::Key_Return);
    }

    void closeBox() {
        if (QMessageBox* box = application->ExceptionBox())
            box->button(QMessageBox::Ok)->click();
        // The box may go away only after the click has returned, so this lets events run until it
        // is gone. With no box open it passes at once.
        QTRY_VERIFY(!application->ExceptionBox());
    }

  private slots:
    void initTestCase() {
        QVERIFY(tmp.isValid());
        // The tree is one level below the temporary directory, so the settings file made beside it
        // does not turn up in the lists.
        tree = QDir::cleanPath(tmp.filePath(QStringLiteral("tree")));
        for (const char* dir : {"sounds/deep", "other", "home/.config", "home/.local/share"})
            QVERIFY(QDir().mkpath(tree + QLatin1Char('/') + QString::fromLatin1(dir)));
        for (const char* file : {"chimes.wav", "notes.txt", "run.exe", "sounds/ding.wav", "sounds/bell.wav"})
            QVERIFY(touch(at(QString::fromLatin1(file))));
        QVERIFY(touch(at(QStringLiteral("sounds/play.exe")), true));
        // The settings and their key stay inside the test's directory.
        qputenv("HOME", at(QStringLiteral("home")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", at(QStringLiteral("home/.config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", at(QStringLiteral("home/.local/share")).toLocal8Bit());
        // The address names a socket that the test does not make, so the session bus of the
        // desktop is not reached. Like the variables above, it has to be set before the
        // application and the dialogs are built.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + QFile::encodeName(tmp.filePath("no-bus")));
        SetIniFileLocation(tmp.filePath(QStringLiteral("tarvil.ini")));

        application = std::make_unique<TApplication>(*qApp);
        application->SetTitle(QStringLiteral("Tarvil"));
        // The program is started in the tree: the chooser's first directory.
        startedIn = QDir::currentPath();
        // The chooser takes its first directory from the working directory when it is built. The
        // process is therefore in the tree only while the two dialogs are made and goes back right
        // after, so that cleanup() can check it stays there.
        QVERIFY(QDir::setCurrent(tree));
        setup = std::make_unique<TSetupDlg>();
        chooser = std::make_unique<TFileCtrls>(setup.get());
        QVERIFY(QDir::setCurrent(startedIn));
        // A path that no chooser action in these tests gives. Where a test still finds it in the
        // field, OK has written nothing.
        setup->SoundFileName->setText(QStringLiteral("/before.wav"));
    }

    void cleanupTestCase() {
        chooser.reset();
        setup.reset();
        application.reset();
    }

    // Runs after every test and every data row. An error box left open by a test that failed
    // halfway is closed here, so it cannot disturb the next one.
    void cleanup() {
        // Every test leaves the working directory alone.
        QCOMPARE(QDir::currentPath(), startedIn);
        if (application->ExceptionBox())
            closeBox();
    }

    // First: the first showing.
    void firstShowing() {
        QCOMPARE(FileCtrls, chooser.get());
        QCOMPARE(chooser->windowTitle(), QStringLiteral("File Controls "));
        QVERIFY(chooser->isWindow());
        QCOMPARE(chooser->parentWidget(), setup.get());
        QVERIFY(!chooser->isVisible());
        // The handler is called directly, since the Setup dialog is not shown yet and the button
        // needs no real click to open the chooser.
        setup->Button1Click(setup->Button1);
        QVERIFY(QTest::qWaitForWindowExposed(chooser.get()));
        QCOMPARE(chooser->DirectoryListBox1->Directory(), tree);
        QCOMPARE(chooser->FileListBox1->Directory(), tree);
        QCOMPARE(chooser->PathLabel->toolTip(), tree);
        QCOMPARE(chooser->FileListBox1->Mask(), QStringLiteral("*.wav"));
        QCOMPARE(chooser->FileEdit->text(), QStringLiteral("*.wav"));
        QCOMPARE(texts(chooser->FileListBox1), QStringList{QStringLiteral("chimes.wav")});
        QCOMPARE(chooser->FilterComboBox1->currentText(), QStringLiteral("Sound Files (*.wav)"));
        QCOMPARE(chooser->focusWidget(), chooser->FileEdit);
        // The Setup dialog's field is not read.
        QCOMPARE(setup->SoundFileName->text(), QStringLiteral("/before.wav"));
    }

    void layout() {
        QCOMPARE(chooser->size(), QSize(Scaled(518), Scaled(361)));
        // Equal minimum and maximum sizes mean that the user cannot resize the window, so the
        // positions checked below hold for as long as it is open.
        QCOMPARE(chooser->minimumSize(), chooser->maximumSize());
        const QRect client = chooser->rect();
        const QList<QLabel*> captions{chooser->Label5, chooser->Label2, chooser->Label3, chooser->Label1,
                                      chooser->Label4};
        const QStringList expected{QStringLiteral("Please locate the sound you want to play:"),
                                   QStringLiteral("File &Name:"), QStringLiteral("&Directories:"),
                                   QStringLiteral("List Files of &Type:"), QStringLiteral("Dri&ves:")};
        for (int i = 0; i < captions.size(); ++i) {
            // The "&" marks the letter that works with Alt. A label passes that key on to its
            // buddy, so the text and the buddies checked below belong together.
            QCOMPARE(captions[i]->text(), expected[i]);
            // Whole in the desktop's font, and inside the window.
            QVERIFY2(captions[i]->width() >= captions[i]->sizeHint().width(), qPrintable(expected[i]));
            QVERIFY2(captions[i]->height() >= captions[i]->sizeHint().height(), qPrintable(expected[i]));
            QVERIFY2(client.contains(captions[i]->geometry()), qPrintable(expected[i]));
        }
        QCOMPARE(chooser->Label2->buddy(), chooser->FileEdit);
        QCOMPARE(chooser->Label3->buddy(), chooser->DirectoryListBox1);
        QCOMPARE(chooser->Label1->buddy(), chooser->FilterComboBox1);
        QCOMPARE(chooser->Label4->buddy(), chooser->DriveComboBox1);
        QCOMPARE(chooser->BitBtn1->text(), QStringLiteral("OK"));
        // A default button would be pressed by Enter in the file name field, where Enter has to
        // apply the typed text instead.
        QVERIFY(!chooser->BitBtn1->isDefault());
        QVERIFY(!chooser->BitBtn1->autoDefault());
        QVERIFY(chooser->BitBtn1->width() >= chooser->BitBtn1->sizeHint().width());
        const QList<QWidget*> controls{chooser->FileEdit,        chooser->FileListBox1,   chooser->DirectoryListBox1,
                                       chooser->FilterComboBox1, chooser->DriveComboBox1, chooser->BitBtn1};
        for (QWidget* w : controls)
            QVERIFY2(client.contains(w->geometry()), w->metaObject()->className());
        // No two controls overlap.
        QList<QWidget*> all = controls;
        for (QLabel* l : captions)
            all << l;
        all << chooser->PathLabel;
        // Compares each pair once: 12 widgets make 66 pairs. Two controls that only touch at an
        // edge do not count as overlapping.
        for (int i = 0; i < all.size(); ++i)
            for (int j = i + 1; j < all.size(); ++j)
                QVERIFY2(!all[i]->geometry().intersects(all[j]->geometry()),
                         qPrintable(all[i]->objectName() + all[i]->metaObject()->className() + QLatin1Char('/') +
                                    all[j]->metaObject()->className()));
        // Tab order.
        QWidget* w = chooser->FileEdit;
        // The focus chain also holds labels and the inner widgets of lists and combo boxes, so the
        // walk passes over what takes no focus, is hidden or is not a direct child. The chooser
        // must be visible here, as firstShowing leaves it. The field at the end of the list proves
        // that the chain closes.
        for (QWidget* next :
             {static_cast<QWidget*>(chooser->FileListBox1), static_cast<QWidget*>(chooser->DirectoryListBox1),
              static_cast<QWidget*>(chooser->FilterComboBox1), static_cast<QWidget*>(chooser->DriveComboBox1),
              static_cast<QWidget*>(chooser->BitBtn1), static_cast<QWidget*>(chooser->FileEdit)}) {
            do
                w = w->nextInFocusChain();
            while (w->focusPolicy() == Qt::NoFocus || !w->isVisible() || w->parentWidget() != chooser.get());
            QCOMPARE(w, next);
        }
    }

    void altAcceleratorsMoveTheFocus_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("control");
        QTest::newRow("Alt+D") << int(Qt::Key_D) << "DirectoryListBox1";
        QTest::newRow("Alt+T") << int(Qt::Key_T) << "FilterComboBox1";
        QTest::newRow("Alt+V") << int(Qt::Key_V) << "DriveComboBox1";
        QTest::newRow("Alt+N") << int(Qt::Key_N) << "FileEdit";
    }
    void altAcceleratorsMoveTheFocus() {
        QFETCH(int, key);
        QFETCH(QString, control);
        chooser->show();
        // Shortcuts work only in the active window, so the test waits for the chooser to be active
        // before it sends the key.
        chooser->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(chooser.get()));
        QTest::keyClick(chooser.get(), Qt::Key(key), Qt::AltModifier);
        // The rows name their controls as text, and this table turns the names into widgets. A
        // name not in it would give a null pointer.
        const QHash<QString, QWidget*> byName{{"DirectoryListBox1", chooser->DirectoryListBox1},
                                              {"FilterComboBox1", chooser->FilterComboBox1},
                                              {"DriveComboBox1", chooser->DriveComboBox1},
                                              {"FileEdit", chooser->FileEdit}};
        QTRY_COMPARE(QApplication::focusWidget(), byName.value(control));
    }

    void pickAFileInASubdirectoryAndOk() {
        fresh(tree);
        // Into "sounds" with a double click, then a click on ding.wav.
        const int sounds = rowOf(chooser->DirectoryListBox1, QStringLiteral("sounds"));
        QVERIFY(sounds >= 0);
        // A single click would only select the row; the double click enters the directory.
        clickRow(chooser->DirectoryListBox1, sounds, true);
        QCOMPARE(chooser->DirectoryListBox1->Directory(), at(QStringLiteral("sounds")));
        QCOMPARE(texts(chooser->FileListBox1), (QStringList{QStringLiteral("bell.wav"), QStringLiteral("ding.wav")}));
        clickRow(chooser->FileListBox1, rowOf(chooser->FileListBox1, QStringLiteral("ding.wav")));
        QCOMPARE(chooser->FileEdit->text(), QStringLiteral("ding.wav"));
        QTest::mouseClick(chooser->BitBtn1, Qt::LeftButton);
        // OK joins the list's directory with the text of the field and writes the full path to the
        // Setup dialog. The two parts also stay in ChosenDir and ChosenName.
        QCOMPARE(setup->SoundFileName->text(), at(QStringLiteral("sounds/ding.wav")));
        QCOMPARE(chooser->ChosenDir, at(QStringLiteral("sounds")));
        QCOMPARE(chooser->ChosenName, QStringLiteral("ding.wav"));
        QVERIFY(!chooser->isVisible());
    }

    // Follows the test before: the chooser shows again as it was left.
    void stateCarriesOverToTheNextShowing() {
        // Differs from what the chooser holds, so the checks below show that opening it neither
        // reads this field nor writes to it.
        setup->SoundFileName->setText(QStringLiteral("/typed/by/hand.wav"));
        setup->Button1Click(setup->Button1);
        QVERIFY(chooser->isVisible());
        QCOMPARE(chooser->DirectoryListBox1->Directory(), at(QStringLiteral("sounds")));
        QCOMPARE(chooser->FileEdit->text(), QStringLiteral("ding.wav"));
        QCOMPARE(chooser->FileListBox1->FileName(), at(QStringLiteral("sounds/ding.wav")));
        // Shown again while visible: only brought to the front.
        setup->Button1Click(setup->Button1);
        QVERIFY(chooser->isVisible());
        QCOMPARE(chooser->DirectoryListBox1->Directory(), at(QStringLiteral("sounds")));
        QCOMPARE(setup->SoundFileName->text(), QStringLiteral("/typed/by/hand.wav"));
    }

    void okWithTheMaskStillInTheField() {
        fresh(at(QStringLiteral("other")));
        QCOMPARE(chooser->FileEdit->text(), QStringLiteral("*.wav"));
        QTest::mouseClick(chooser->BitBtn1, Qt::LeftButton);
        QCOMPARE(setup->SoundFileName->text(), at(QStringLiteral("other/*.wav")));
        QCOMPARE(chooser->ChosenName, QStringLiteral("*.wav"));
    }

    void okTakesANameTypedWithoutEnter() {
        fresh(at(QStringLiteral("sounds")));
        chooser->FileEdit->selectAll();
        QTest::keyClicks(chooser->FileEdit, QStringLiteral("not-there.wav"));
        // Enter was not pressed, so the lists know nothing of the typed name. OK reads the field
        // and not the selected row, and does not check that the file exists.
        QTest::mouseClick(chooser->BitBtn1, Qt::LeftButton);
        QCOMPARE(setup->SoundFileName->text(), at(QStringLiteral("sounds/not-there.wav")));
    }

    void rootJoinHasOneSeparator() {
        fresh(tree);
        typeAndEnter(QStringLiteral("/"));
        QCOMPARE(chooser->DirectoryListBox1->Directory(), QStringLiteral("/"));
        chooser->FileEdit->setText(QStringLiteral("ding.wav"));
        QTest::mouseClick(chooser->BitBtn1, Qt::LeftButton);
        QCOMPARE(chooser->ChosenDir, QStringLiteral("/"));
        // The directory "/" already ends with a separator, so the join adds none; "//ding.wav"
        // would be the sign of a plain concatenation.
        QCOMPARE(setup->SoundFileName->text(), QStringLiteral("/ding.wav"));
    }

    void maskAndEnterKeepsTheField() {
        setup->SoundFileName->setText(QStringLiteral("/before.wav"));
        fresh(at(QStringLiteral("sounds")));
        typeAndEnter(QStringLiteral("*.exe"));
        QCOMPARE(chooser->FileListBox1->Mask(), QStringLiteral("*.exe"));
        QCOMPARE(texts(chooser->FileListBox1), QStringList{QStringLiteral("play.exe")});
        QCOMPARE(chooser->FileEdit->text(), QStringLiteral("*.exe"));
        // Enter never presses OK.
        QVERIFY(chooser->isVisible());
        QCOMPARE(setup->SoundFileName->text(), QStringLiteral("/before.wav"));
    }

    void directoryAndEnterMovesBothLists_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("dir");
        QTest::newRow("absolute") << at(QStringLiteral("sounds/deep")) << "sounds/deep";
        QTest::newRow("relative") << "deep"
                                  << "sounds/deep";
        // From "sounds" the parent is the top of the tree, written here as an empty name. The test
        // turns that into tree, because at() would leave a separator at the end.
        QTest::newRow("parent") << ".."
                                << "";
    }
    void directoryAndEnterMovesBothLists() {
        QFETCH(QString, typed);
        QFETCH(QString, dir);
        fresh(at(QStringLiteral("sounds")));
        typeAndEnter(typed);
        const QString expected = dir.isEmpty() ? tree : at(dir);
        QCOMPARE(chooser->DirectoryListBox1->Directory(), expected);
        QCOMPARE(chooser->FileListBox1->Directory(), expected);
        QCOMPARE(chooser->PathLabel->toolTip(), expected);
        QCOMPARE(chooser->FileEdit->text(), QStringLiteral("*.wav"));
        QVERIFY(chooser->isVisible());
        QVERIFY(!application->ExceptionBox());
    }

    void fileAndEnterSelectsIt() {
        fresh(tree);
        typeAndEnter(QStringLiteral("sounds/bell.wav"));
        QCOMPARE(chooser->DirectoryListBox1->Directory(), at(QStringLiteral("sounds")));
        QCOMPARE(chooser->FileListBox1->FileName(), at(QStringLiteral("sounds/bell.wav")));
        QCOMPARE(chooser->FileEdit->text(), QStringLiteral("bell.wav"));
        QVERIFY(chooser->isVisible());
    }

    void nameOfNothingAndEnterGivesTheFileError() {
        setup->SoundFileName->setText(QStringLiteral("/before.wav"));
        fresh(at(QStringLiteral("sounds")));
        // Gives the list a selection of its own, so the test can tell that the failed name leaves
        // it alone.
        clickRow(chooser->FileListBox1, rowOf(chooser->FileListBox1, QStringLiteral("bell.wav")));
        typeAndEnter(QStringLiteral("missing.wav"));
        // Typing Enter has returned although the box is open, so the box does not block its
        // caller. The pointer is not used after closeBox(), as the box may be deleted by then.
        QMessageBox* box = application->ExceptionBox();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Cannot find the file or directory \"missing.wav\"."));
        QCOMPARE(box->windowTitle(), QStringLiteral("Tarvil"));
        closeBox();
        // Nothing changed: lists, selection, field, and the Setup dialog.
        QVERIFY(chooser->isVisible());
        QCOMPARE(chooser->DirectoryListBox1->Directory(), at(QStringLiteral("sounds")));
        QCOMPARE(chooser->FileListBox1->Mask(), QStringLiteral("*.wav"));
        QCOMPARE(chooser->FileListBox1->FileName(), at(QStringLiteral("sounds/bell.wav")));
        // The field keeps the wrong name so that the user can correct it, while bell.wav stays
        // selected in the list. The two differ on purpose after an error.
        QCOMPARE(chooser->FileEdit->text(), QStringLiteral("missing.wav"));
        QCOMPARE(setup->SoundFileName->text(), QStringLiteral("/before.wav"));
    }

    void secondFilterEntryListsPrograms() {
        fresh(at(QStringLiteral("sounds")));
        // Chosen with the keyboard, as the user would.
        chooser->FilterComboBox1->setFocus();
        // On a closed combo box the arrow key moves straight to the next entry, which must set the
        // mask just as a choice from the open list does.
        QTest::keyClick(chooser->FilterComboBox1, Qt::Key_Down);
        QCOMPARE(chooser->FilterComboBox1->currentText(), QStringLiteral("Executable files (*.*)"));
        QCOMPARE(chooser->FileListBox1->Mask(), QStringLiteral("*.exe"));
        QCOMPARE(texts(chooser->FileListBox1), QStringList{QStringLiteral("play.exe")});
        QCOMPARE(chooser->FileEdit->text(), QStringLiteral("*.exe"));
        QTest::keyClick(chooser->FilterComboBox1, Qt::Key_Up);
        QCOMPARE(chooser->FileListBox1->Mask(), QStringLiteral("*.wav"));
    }

    void closeCommandLeavesTheSoundFieldAlone() {
        setup->SoundFileName->setText(QStringLiteral("/before.wav"));
        chooser->show();
        chooser->FileEdit->setText(QStringLiteral("ding.wav"));
        // Esc is no close: the chooser has no cancel button.
        QTest::keyClick(chooser->FileEdit, Qt::Key_Escape);
        QVERIFY(chooser->isVisible());
        // close() hides the chooser without going through OK, so the Setup dialog's field is
        // untouched. The object lives on with its text, as the last check shows.
        QVERIFY(chooser->close());
        QVERIFY(!chooser->isVisible());
        QCOMPARE(setup->SoundFileName->text(), QStringLiteral("/before.wav"));
        QCOMPARE(chooser->FileEdit->text(), QStringLiteral("ding.wav"));
    }

    void enterElsewhereNeverPressesOk() {
        setup->SoundFileName->setText(QStringLiteral("/before.wav"));
        chooser->show();
        for (QWidget* w :
             {static_cast<QWidget*>(chooser->FileListBox1), static_cast<QWidget*>(chooser->FilterComboBox1),
              static_cast<QWidget*>(chooser->DriveComboBox1)}) {
            w->setFocus();
            QTest::keyClick(w, Qt::Key_Return);
        }
        QVERIFY(chooser->isVisible());
        QCOMPARE(setup->SoundFileName->text(), QStringLiteral("/before.wav"));
        // A focused OK button takes Enter.
        chooser->BitBtn1->setFocus();
        QTest::keyClick(chooser->BitBtn1, Qt::Key_Return);
        QVERIFY(!chooser->isVisible());
        // Only a change is checked, because the written path depends on the directory and the text
        // that earlier tests left in the chooser.
        QVERIFY(setup->SoundFileName->text() != QStringLiteral("/before.wav"));
    }

    // The Setup dialog shown modally: the chooser, its window, still takes
    // clicks and keys from the window system; a window of no owner does not.
    void usableWhileTheSetupDialogIsModal() {
        // The state is set by hand and not with fresh(), since that would show the chooser. It has
        // to be hidden here, so that only the click on the Setup dialog's button can open it.
        chooser->hide();
        chooser->FilterComboBox1->setCurrentIndex(0);
        chooser->FileListBox1->SetMask(QStringLiteral("*.wav"));
        chooser->DirectoryListBox1->SetDirectory(at(QStringLiteral("sounds")));
        // Selects a file other than the one typed later. If the keys failed to reach the field,
        // the result would end in bell.wav and not in ding.wav.
        chooser->FileListBox1->SelectName(QStringLiteral("bell.wav"));
        setup->SoundFileName->setText(QStringLiteral("/before.wav"));
        QDialog stray;
        auto* strayButton = new QPushButton(QStringLiteral("stray"), &stray);
        strayButton->resize(100, 30);
        bool strayClicked = false;
        connect(strayButton, &QPushButton::clicked, [&] { strayClicked = true; });
        stray.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stray));
        BlockedCounter strayBlocked, chooserBlocked;
        stray.installEventFilter(&strayBlocked);
        chooser->installEventFilter(&chooserBlocked);

        bool ran = false;
        QString during;
        // ShowModal does not return until the dialog is closed, so everything done meanwhile sits
        // in this callback, which runs as soon as the modal loop handles events. It only records
        // results: a failed QVERIFY would leave just the callback and skip the close at its end.
        QTimer::singleShot(0, [&] {
            ran = true;
            clickThroughWindow(setup->Button1);
            if (chooser->isVisible() && QTest::qWaitForWindowExposed(chooser.get())) {
                clickThroughWindow(strayButton);
                QWindow* window = chooser->windowHandle();
                chooser->FileEdit->setFocus();
                chooser->FileEdit->selectAll();
                // The keys go to the window and not to the field, so they pass the same modal
                // check as the clicks and reach the field only because it has the focus.
                for (const char c : QByteArray("ding.wav"))
                    QTest::keyClick(window, c);
                QTest::keyClick(window, Qt::Key_Return);
                clickThroughWindow(chooser->BitBtn1);
                // Read before the dialog closes, which shows that OK writes at once and not when
                // the modal loop ends.
                during = setup->SoundFileName->text();
            }
            // Stands outside the condition, so the modal loop ends even if the chooser did not
            // open.
            setup->close();
        });
        QTimer guard; // the modal loop never outlives the test
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [&] { setup->close(); });
        // After 10 seconds the dialog is closed from here if the callback has not done it. The
        // timer is a local object and stops when the test returns.
        guard.start(10000);
        ShowModal(setup.get());
        chooser->removeEventFilter(&chooserBlocked);
        QVERIFY(ran);
        // Proves that the modal state was in force. Without it, a stray button that was not
        // clicked would say nothing.
        QVERIFY(strayBlocked.blocked > 0);
        QVERIFY(!strayClicked);
        QCOMPARE(chooserBlocked.blocked, 0);
        QCOMPARE(during, at(QStringLiteral("sounds/ding.wav")));
        QVERIFY(!chooser->isVisible());
        // The path stays for the Setup dialog's next save.
        QCOMPARE(setup->SoundFileName->text(), at(QStringLiteral("sounds/ding.wav")));
    }

    void okWritesAlsoWhenTheSetupDialogHasClosed() {
        // The test before has closed the dialog. It is hidden but not destroyed, so its field can
        // still be written to and read.
        QVERIFY(!setup->isVisible());
        fresh(at(QStringLiteral("sounds")));
        chooser->FileListBox1->SelectName(QStringLiteral("bell.wav"));
        QTest::mouseClick(chooser->BitBtn1, Qt::LeftButton);
        QCOMPARE(setup->SoundFileName->text(), at(QStringLiteral("sounds/bell.wav")));
    }
};

// Qt Test runs the slots in the order in which they are declared, which the tests that follow on
// from one another need. A new test put between two such tests must leave the chooser as it found
// it.
QTEST_MAIN(TestFileform)
#include "test_fileform.moc"
