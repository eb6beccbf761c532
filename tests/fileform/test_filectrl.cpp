// SPDX-License-Identifier: GPL-3.0-or-later
// The linked drive, directory, file and filter lists over a real directory
// tree in a temporary directory.
#include "FileTree.h"
#include "platform/Exception.h"
#include "platform/FileCtrl.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// The controls of a chooser, linked as the chooser links them.
struct Linked {
    // The window is declared first because members are built in the order of declaration and the
    // controls below take its address as their parent. As the parent it also deletes them, so the
    // plain pointers need no clean-up.
    QWidget window;
    QLineEdit* edit = new QLineEdit(&window);
    QLabel* label = new QLabel(&window);
    TFileListBox* files = new TFileListBox(&window);
    TDirectoryListBox* dirs = new TDirectoryListBox(&window);
    TFilterComboBox* filter = new TFilterComboBox(&window);
    TDriveComboBox* drives = new TDriveComboBox(&window);

    // The links are made first and the directory is set last, so that one call to SetDirectory has
    // the label, the file list and the drive list to carry the new directory to. The tests rely on
    // all of them agreeing once this returns.
    explicit Linked(const QString& start) {
        // At 2000 pixels the label has room for the temporary path in full, which lets a test
        // compare its text with the whole path. The test of shortening narrows it again.
        label->setGeometry(0, 0, 2000, 20);
        files->SetFileEdit(edit);
        // The text holds pairs of caption and mask, split by "|", so these four parts make two
        // entries. The second caption says "*.*" while its mask is "*.exe", which shows whether
        // the mask is taken from the right half of the pair.
        filter->SetFilter(QStringLiteral("Sound Files (*.wav)|*.wav|Executable files (*.*)|*.exe"));
        filter->SetFileList(files);
        dirs->SetDirLabel(label);
        dirs->SetFileList(files);
        drives->SetDirList(dirs);
        dirs->SetDirectory(start);
    }
};

} // namespace

// Checks the path helper and the linked lists against one small tree that initTestCase makes once.
// The tests only read the tree, and each one that needs the linked controls builds its own Linked,
// so none depends on what another left selected. A function ending in _data fills a table, and the
// function of the same name runs once for each row of it.
class TestFileCtrl : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QString root;      // the tree's top
    QString startedIn; // the process's working directory

    // An empty name gives the top itself with no separator after it, so the result equals what
    // Directory() returns there. With a top of /tmp/t, "" gives /tmp/t and "sounds" gives
    // /tmp/t/sounds.
    QString at(const QString& rel) const { return rel.isEmpty() ? root : root + QLatin1Char('/') + rel; }

  private slots:
    // Runs once before the tests and before their data functions, so at() already works in those.
    // If a check fails here, Qt Test runs none of the tests.
    void initTestCase() {
        QVERIFY(tmp.isValid());
        root = QDir::cleanPath(tmp.path());
        // mkpath makes missing parents too, so "sounds/deep" also makes "sounds". The directories
        // have to come before the files, since opening a file for writing makes no directory.
        for (const char* dir : {"sounds/deep", "Alpha", "beta", ".secret"})
            QVERIFY(QDir().mkpath(at(QString::fromLatin1(dir))));
        // The names are picked for the edges of matching: an upper-case extension, a hidden file
        // that would fit "*.wav", and a ding.wav both at the top and in "sounds", which only the
        // directory tells apart.
        for (const char* file : {"ding.wav", "CHIMES.WAV", "notes.txt", "run.exe", ".hidden.wav", "sounds/ding.wav",
                                 "sounds/bell.wav", "sounds/readme.txt"})
            QVERIFY(touch(at(QString::fromLatin1(file))));
        // This file is a program by its permission alone, having no extension, while run.exe above
        // is one by its name alone.
        QVERIFY(touch(at(QStringLiteral("tool")), true));
        startedIn = QDir::currentPath();
    }

    void joinNeverDoublesTheSeparator_data() {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("joined");
        QTest::newRow("root") << "/"
                              << "ding.wav"
                              << "/ding.wav";
        QTest::newRow("subdirectory") << "/usr/share/sounds"
                                      << "ding.wav"
                                      << "/usr/share/sounds/ding.wav";
        QTest::newRow("directory with its separator") << "/tmp/"
                                                      << "ding.wav"
                                                      << "/tmp/ding.wav";
        QTest::newRow("mask") << "/tmp/a"
                              << "*.wav"
                              << "/tmp/a/*.wav";
        // Here the separator comes from the name: "/tmp" and "/x.wav" give "/tmp/x.wav", so an
        // absolute name is still placed below the directory and does not replace it.
        QTest::newRow("name with a separator of its own") << "/tmp"
                                                          << "/x.wav"
                                                          << "/tmp/x.wav";
        QTest::newRow("root and an absolute name") << "/"
                                                   << "/x.wav"
                                                   << "/x.wav";
        // An empty name still gets the separator, so the result is "/tmp/" and not "/tmp".
        QTest::newRow("empty name") << "/tmp"
                                    << ""
                                    << "/tmp/";
    }
    void joinNeverDoublesTheSeparator() {
        QFETCH(QString, dir);
        QFETCH(QString, name);
        QFETCH(QString, joined);
        QCOMPARE(JoinPath(dir, name), joined);
    }

    void directoryListShowsParentsAndSubdirectories() {
        Linked c(at(QStringLiteral("")));
        QCOMPARE(c.dirs->Directory(), root);
        // The path starts with a separator, so a plain split would give an empty first part;
        // skipping it leaves one part for each directory below "/". For /tmp/t the rows are "/",
        // "tmp", "t", "Alpha", "beta", "sounds".
        const QStringList parts = root.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QStringList expected{QStringLiteral("/")};
        expected << parts;
        // Subdirectories in name order regardless of letter case; hidden
        // ones left out.
        expected << QStringLiteral("Alpha") << QStringLiteral("beta") << QStringLiteral("sounds");
        QCOMPARE(texts(c.dirs), expected);
        // Row 0 is "/", so the row of the current directory has the number of parts as its index:
        // 2 for /tmp/t. The subdirectories follow it, which puts "sounds" three rows further down,
        // at 5.
        QCOMPARE(c.dirs->currentRow(), int(parts.size()));
        QCOMPARE(c.dirs->PathOfRow(0), QStringLiteral("/"));
        QCOMPARE(c.dirs->PathOfRow(int(parts.size())), root);
        QCOMPARE(c.dirs->PathOfRow(int(parts.size()) + 3), at(QStringLiteral("sounds")));
        QCOMPARE(c.label->toolTip(), root);
        QCOMPARE(c.label->text(), root);

        // Activating a subdirectory enters it: label, file list and field
        // follow.
        c.dirs->setCurrentRow(int(parts.size()) + 3);
        // Making a row current does not enter the directory by itself; the list acts on the
        // activation signal, which is therefore sent by hand here.
        emit c.dirs->itemActivated(c.dirs->currentItem());
        QCOMPARE(c.dirs->Directory(), at(QStringLiteral("sounds")));
        QCOMPARE(c.label->toolTip(), at(QStringLiteral("sounds")));
        QCOMPARE(c.files->Directory(), at(QStringLiteral("sounds")));
        QCOMPARE(texts(c.files), (QStringList{QStringLiteral("bell.wav"), QStringLiteral("ding.wav")}));
        QCOMPARE(c.edit->text(), QStringLiteral("*.wav"));
        // And a parent.
        c.dirs->setCurrentRow(0);
        emit c.dirs->itemActivated(c.dirs->currentItem());
        QCOMPARE(c.dirs->Directory(), QStringLiteral("/"));
        // The lists keep a directory of their own. Moving them must leave the working directory of
        // the process as it was, or relative paths elsewhere in the program would change their
        // meaning.
        QCOMPARE(QDir::currentPath(), startedIn);
    }

    void longPathIsShortenedInTheLabelOnly() {
        Linked c(at(QStringLiteral("sounds/deep")));
        c.label->resize(60, 20);
        // The directory is the same as before, but it was first shown in a label 2000 pixels wide.
        // Setting it again after the resize has the text fitted to 60 pixels, while the tool tip
        // keeps the full path.
        c.dirs->SetDirectory(at(QStringLiteral("sounds/deep")));
        QVERIFY(c.label->text() != c.dirs->Directory());
        QVERIFY(c.label->fontMetrics().horizontalAdvance(c.label->text()) <= 60);
        QCOMPARE(c.label->toolTip(), at(QStringLiteral("sounds/deep")));
    }

    void fileListShowsMatchingFiles_data() {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("sounds, either letter case") << "*.wav" << QStringList{"CHIMES.WAV", "ding.wav"};
        // The mask goes by the name alone: run.exe has no execute permission and is listed, while
        // "tool" has the permission and is not.
        QTest::newRow("programs by name") << "*.exe" << QStringList{"run.exe"};
        // "*.*" stands for every file, with or without a dot in its name, so "tool" is listed as
        // well. The hidden .hidden.wav stays out even here.
        QTest::newRow("every file") << "*.*" << QStringList{"CHIMES.WAV", "ding.wav", "notes.txt", "run.exe", "tool"};
        QTest::newRow("two masks") << "*.wav;*.txt" << QStringList{"CHIMES.WAV", "ding.wav", "notes.txt"};
        QTest::newRow("one character") << "?ing.wav" << QStringList{"ding.wav"};
        QTest::newRow("nothing matches") << "*.mid" << QStringList{};
    }
    void fileListShowsMatchingFiles() {
        QFETCH(QString, mask);
        QFETCH(QStringList, listed);
        Linked c(root);
        c.files->SetMask(mask);
        QCOMPARE(texts(c.files), listed);
        QCOMPARE(c.edit->text(), mask);
        QCOMPARE(c.files->FileName(), QString());
    }

    void programsHaveTheirOwnPicture() {
        Linked c(root);
        c.files->SetMask(QStringLiteral("*"));
        // A missing row gives a null icon, which the first two checks would catch. They matter
        // because null icons share one cache key, so the comparisons below would pass for two
        // files that are both absent.
        auto icon = [&](const QString& name) {
            const auto found = c.files->findItems(name, Qt::MatchExactly);
            return found.isEmpty() ? QIcon() : found.first()->icon();
        };
        QVERIFY(!icon(QStringLiteral("ding.wav")).isNull());
        QVERIFY(!icon(QStringLiteral("run.exe")).isNull());
        // Copies of one icon have the same cache key, so equal keys mean the same picture. The
        // pair covers both ways to count as a program, by the name and by the permission.
        QCOMPARE(icon(QStringLiteral("run.exe")).cacheKey(), icon(QStringLiteral("tool")).cacheKey());
        QCOMPARE(icon(QStringLiteral("ding.wav")).cacheKey(), icon(QStringLiteral("notes.txt")).cacheKey());
        QVERIFY(icon(QStringLiteral("run.exe")).cacheKey() != icon(QStringLiteral("ding.wav")).cacheKey());
    }

    void selectingPutsTheBareNameIntoTheField() {
        Linked c(root);
        QVERIFY(c.files->SelectName(QStringLiteral("ding.wav")));
        QCOMPARE(c.edit->text(), QStringLiteral("ding.wav"));
        QCOMPARE(c.files->FileName(), at(QStringLiteral("ding.wav")));
        // Another mask leaves nothing selected: the mask goes into the field.
        c.files->SetMask(QStringLiteral("*.exe"));
        QCOMPARE(c.edit->text(), QStringLiteral("*.exe"));
        // SelectName looks among the listed rows, not on the disk: ding.wav still exists, but
        // "*.exe" does not list it, so the call returns false.
        QVERIFY(!c.files->SelectName(QStringLiteral("ding.wav")));
    }

    void filterEntrySetsTheMask() {
        Linked c(root);
        QCOMPARE(c.filter->count(), 2);
        QCOMPARE(c.filter->itemText(0), QStringLiteral("Sound Files (*.wav)"));
        QCOMPARE(c.filter->itemText(1), QStringLiteral("Executable files (*.*)"));
        // No test code has set a mask yet. It comes from the first filter entry, through the link
        // made in Linked.
        QCOMPARE(c.files->Mask(), QStringLiteral("*.wav"));
        c.filter->setCurrentIndex(1);
        QCOMPARE(c.filter->Mask(), QStringLiteral("*.exe"));
        QCOMPARE(c.files->Mask(), QStringLiteral("*.exe"));
        QCOMPARE(texts(c.files), QStringList{QStringLiteral("run.exe")});
        QCOMPARE(c.edit->text(), QStringLiteral("*.exe"));
    }

    void typedPath_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("dir"); // relative to the tree's top
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("selected"); // full path, or empty
        // The data function runs after initTestCase, so the tree's top is known and absolute paths
        // can be built here.
        const QString sounds = at(QStringLiteral("sounds"));
        QTest::newRow("mask") << "*.exe"
                              << ""
                              << "*.exe"
                              << "*.exe"
                              << "";
        QTest::newRow("mask with one character") << "d?ng.*"
                                                 << ""
                                                 << "d?ng.*"
                                                 << "d?ng.*"
                                                 << "";
        QTest::newRow("relative directory") << "sounds"
                                            << "sounds"
                                            << "*.wav"
                                            << "*.wav"
                                            << "";
        QTest::newRow("directory with its separator") << "sounds/"
                                                      << "sounds"
                                                      << "*.wav"
                                                      << "*.wav"
                                                      << "";
        QTest::newRow("absolute directory") << at(QStringLiteral("sounds/deep")) << "sounds/deep"
                                            << "*.wav"
                                            << "*.wav"
                                            << "";
        QTest::newRow("file in a directory") << "sounds/bell.wav"
                                             << "sounds"
                                             << "*.wav"
                                             << "bell.wav" << at(QStringLiteral("sounds/bell.wav"));
        QTest::newRow("absolute file") << sounds + "/ding.wav"
                                       << "sounds"
                                       << "*.wav"
                                       << "ding.wav" << sounds + "/ding.wav";
        QTest::newRow("file here") << "ding.wav"
                                   << ""
                                   << "*.wav"
                                   << "ding.wav" << at(QStringLiteral("ding.wav"));
        // One text can change both things: the part before the last separator becomes the
        // directory and the rest becomes the mask.
        QTest::newRow("mask in a directory") << "sounds/*.txt"
                                             << "sounds"
                                             << "*.txt"
                                             << "*.txt"
                                             << "";
        // The file exists but "*.wav" does not list it. The name stays in the field, no row is
        // selected and no error is raised, unlike for a name that does not exist.
        QTest::newRow("file the mask leaves out") << "notes.txt"
                                                  << ""
                                                  << "*.wav"
                                                  << "notes.txt"
                                                  << "";
        QTest::newRow("parent") << "sounds/.."
                                << ""
                                << "*.wav"
                                << "*.wav"
                                << "";
        QTest::newRow("this directory") << "."
                                        << ""
                                        << "*.wav"
                                        << "*.wav"
                                        << "";
        QTest::newRow("empty text") << ""
                                    << ""
                                    << "*.wav"
                                    << "*.wav"
                                    << "";
    }
    void typedPath() {
        QFETCH(QString, typed);
        QFETCH(QString, dir);
        QFETCH(QString, mask);
        QFETCH(QString, field);
        QFETCH(QString, selected);
        Linked c(root);
        // The text is passed straight to the file list and not put into the field first, so
        // whatever the field shows afterwards was written by this call.
        c.files->ApplyFilePath(typed);
        QCOMPARE(c.dirs->Directory(), at(dir));
        QCOMPARE(c.files->Directory(), at(dir));
        QCOMPARE(c.label->toolTip(), at(dir));
        QCOMPARE(c.files->Mask(), mask);
        QCOMPARE(c.edit->text(), field);
        QCOMPARE(c.files->FileName(), selected);
        QCOMPARE(QDir::currentPath(), startedIn);
    }

    void rootByTyping() {
        Linked c(root);
        c.files->ApplyFilePath(QStringLiteral("/"));
        QCOMPARE(c.dirs->Directory(), QStringLiteral("/"));
        QCOMPARE(c.drives->Drive(), QStringLiteral("/"));
    }

    void typedPathNamingNothing_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing file") << "nothing.wav"
                                      << "Cannot find the file or directory \"nothing.wav\"";
        // When the directory part is at fault, the message names that part and not the whole text.
        // A separator at its end is dropped, as the last row shows.
        QTest::newRow("missing directory") << "nowhere/ding.wav"
                                           << "Cannot find the directory \"nowhere\"";
        QTest::newRow("file used as a directory") << "ding.wav/x.wav"
                                                  << "Cannot find the directory \"ding.wav\"";
        QTest::newRow("missing absolute directory") << "/no/such/dir/"
                                                    << "Cannot find the directory \"/no/such/dir\"";
    }
    void typedPathNamingNothing() {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        Linked c(root);
        // A file is selected first so that there is a selection to lose. This also writes the
        // field, which is why the typed text is set only after it.
        QVERIFY(c.files->SelectName(QStringLiteral("ding.wav")));
        c.edit->setText(typed);
        // Stays empty when nothing is thrown, so the comparison with the message fails in that
        // case too.
        QString raised;
        try {
            c.files->ApplyFilePath(typed);
        } catch (const EInOutError& e) {
            raised = e.Message;
        }
        QCOMPARE(raised, message);
        // Nothing changed.
        QCOMPARE(c.dirs->Directory(), root);
        QCOMPARE(c.files->Mask(), QStringLiteral("*.wav"));
        QCOMPARE(c.files->FileName(), at(QStringLiteral("ding.wav")));
        QCOMPARE(c.edit->text(), typed);
    }

    void driveListFollowsTheDirectory() {
        // The volume the directory is on; "/" where the mount table knows no
        // volume for it (as inside a chroot).
        QString volume = QStorageInfo(root).rootPath();
        if (volume.isEmpty())
            volume = QStringLiteral("/");
        Linked c(root);
        QStringList roots;
        for (int i = 0; i < c.drives->count(); ++i)
            roots << c.drives->itemData(i).toString();
        QVERIFY(roots.contains(QStringLiteral("/")));
        QCOMPARE(c.drives->Drive(), volume);
        // Choosing a volume moves the directory list to its root.
        c.drives->SetDrive(QStringLiteral("/"));
        QCOMPARE(c.dirs->Directory(), QStringLiteral("/"));
        QCOMPARE(c.files->Directory(), QStringLiteral("/"));
        QCOMPARE(c.drives->Drive(), QStringLiteral("/"));
        c.dirs->SetDirectory(root);
        QCOMPARE(c.drives->Drive(), volume);
        QCOMPARE(QDir::currentPath(), startedIn);
    }

    void listsHoldWholeRows() {
        TFileListBox list;
        list.SetItemHeight(16);
        list.SetBounds(QRect(0, 0, 200, 178));
        QVERIFY(list.height() <= 178);
        // What is left inside the frame must be a whole number of rows. With 16-pixel rows and a
        // frame of 2, 178 leaves 174, which holds 10 rows, so the height becomes 164. The row
        // height is read back because a taller font may raise it above 16.
        QCOMPARE((list.height() - 2 * list.frameWidth()) % list.ItemHeight(), 0);
        QVERIFY(list.ItemHeight() >= list.fontMetrics().height());
    }
};

// Makes the QApplication that widgets need and runs the private slots. The .moc file has to be
// included below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestFileCtrl)
#include "test_filectrl.moc"
