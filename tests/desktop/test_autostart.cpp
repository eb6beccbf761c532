// SPDX-License-Identifier: GPL-3.0-or-later
// The start at login: the autostart entry that the Setup dialog's check box
// writes and removes at once in a private XDG configuration directory, the
// box showing what the entry says, and the entry's Exec line as the desktop
// reads it back.
#include "desktop/Autostart.h"
#include "desktop/Secrets.h"
#include "platform/Application.h"
#include "platform/Graphics.h"
#include "settings/Pop3su.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The arguments of an Exec value as the desktop entry format reads them:
// the string's escapes first, then the quoting of the arguments.
QStringList readExec(const QString& value) {
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value[++i];
            unescaped += next == QLatin1Char('n') ? QChar('\n') : next == QLatin1Char('t') ? QChar('\t') : next;
        } else {
            unescaped += value[i];
        }
    }
    QStringList arguments;
    QString current;
    bool quoted = false, started = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < unescaped.size())
                current += unescaped[++i];
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                current += c;
        } else if (c == QLatin1Char(' ')) {
            if (started)
                arguments << current;
            current.clear();
            started = false;
        } else if (c == QLatin1Char('"')) {
            quoted = started = true;
        } else if (c == QLatin1Char('%') && i + 1 < unescaped.size() && unescaped[i + 1] == QLatin1Char('%')) {
            current += c;
            ++i;
            started = true;
        } else {
            current += c;
            started = true;
        }
    }
    if (started)
        arguments << current;
    return arguments;
}

QString execLine(const QByteArray& entry) {
    for (const QByteArray& line : entry.split('\n'))
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    return {};
}
} // namespace

class TestAutostart : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString entry;
    QString settings;
    std::unique_ptr<TApplication> application;

    void closeExceptionBoxes() {
        while (QMessageBox* box = Application->ExceptionBox()) {
            box->button(QMessageBox::Ok)->click();
            QTRY_VERIFY(Application->ExceptionBox() != box);
        }
    }

  private slots:
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
        QGuiApplication::setDesktopFileName(QStringLiteral("org.tarvil.Tarvil"));
        entry = dir.filePath(QStringLiteral("config/autostart/org.tarvil.Tarvil.desktop"));
        settings = dir.filePath(QStringLiteral("my settings/tarvil.ini"));
        TSecretsOptions secrets;
        secrets.ConfigDir = dir.filePath(QStringLiteral("keys"));
        secrets.UseSecretService = false;
        SetSecretsOptions(secrets);
        SetIniFileLocation(settings);
        application = std::make_unique<TApplication>(*qApp);
        application->SetTitle(QStringLiteral("Tarvil"));
    }
    void cleanupTestCase() { application.reset(); }
    void init() {
        QFile::remove(entry);
        QFile::remove(settings);
    }
    void cleanup() { closeExceptionBoxes(); }

    void theEntryIsInTheXdgAutostartDirectory() { QCOMPARE(AutostartFile(), entry); }

    // Written and read back as the desktop reads it, whatever the path holds.
    void theExecLineStartsThisCommand_data() {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << QStringList{"/usr/bin/tarvil"} << "/usr/bin/tarvil";
        QTest::newRow("with settings") << QStringList{"/usr/bin/tarvil", "--settings", "/home/a/t.ini"}
                                       << "/usr/bin/tarvil --settings /home/a/t.ini";
        QTest::newRow("a blank") << QStringList{"/home/a b/tarvil"} << "\"/home/a b/tarvil\"";
        QTest::newRow("a dollar") << QStringList{"/opt/$x/tarvil"} << "\"/opt/\\\\$x/tarvil\"";
        QTest::newRow("a quote") << QStringList{"/opt/say \"hi\"/tarvil"} << "\"/opt/say \\\\\"hi\\\\\"/tarvil\"";
        QTest::newRow("a backslash") << QStringList{"/opt/a\\b/tarvil"} << "\"/opt/a\\\\\\\\b/tarvil\"";
        QTest::newRow("a percent") << QStringList{"/opt/100%/tarvil"} << "/opt/100%%/tarvil";
        QTest::newRow("non-ASCII") << QStringList{"/home/zoë/tarvil"} << "\"/home/zoë/tarvil\"";
    }
    void theExecLineStartsThisCommand() {
        QFETCH(QStringList, command);
        QFETCH(QString, exec);
        QCOMPARE(DesktopExec(command), exec);
        SetStartAtLogin(true, {QStringLiteral("Tarvil"), QStringLiteral("Checks mail"), QString(), command});
        const QByteArray written = readFile(entry);
        QCOMPARE(execLine(written), exec);
        QCOMPARE(readExec(execLine(written)), command);
        // The desktop's own validator takes it.
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {entry});
        if (!validate.waitForStarted(5000))
            QSKIP("desktop-file-validate is not installed");
        QVERIFY(validate.waitForFinished(10000));
        QVERIFY2(validate.exitCode() == 0, validate.readAllStandardOutput().constData());
    }

    // The entry names the program by its name where the search path leads
    // to this very program, so that it still starts once the program has been
    // moved or reinstalled along the path; by its full path otherwise.
    void theEntryNamesTheProgramByNameOnThePath_data() {
        QTest::addColumn<QString>("path"); // "HERE": the program's directory; "OTHER", "LINK": see below
        QTest::addColumn<bool>("byName");
        QTest::newRow("not on the path") << QStringLiteral("/usr/bin:/bin") << false;
        QTest::newRow("on the path") << QStringLiteral("/usr/bin:HERE") << true;
        QTest::newRow("another program of its name first") << QStringLiteral("OTHER:HERE") << false;
        QTest::newRow("a link to it first") << QStringLiteral("LINK:/usr/bin") << true;
        QTest::newRow("its name, not executable, first") << QStringLiteral("PLAIN:HERE") << true;
    }
    void theEntryNamesTheProgramByNameOnThePath() {
        QFETCH(QString, path);
        QFETCH(bool, byName);
        const QString program = QCoreApplication::applicationFilePath();
        const QString name = QFileInfo(program).fileName();
        QTemporaryDir places;
        for (const QString& place : {QStringLiteral("OTHER"), QStringLiteral("LINK"), QStringLiteral("PLAIN")})
            QVERIFY(QDir(places.path()).mkdir(place));
        const QString other = places.filePath(QStringLiteral("OTHER/") + name);
        writeFile(other, "#!/bin/sh\n");
        QVERIFY(QFile::setPermissions(other, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QFile::link(program, places.filePath(QStringLiteral("LINK/") + name)));
        writeFile(places.filePath(QStringLiteral("PLAIN/") + name), "not a program");
        path.replace(QStringLiteral("HERE"), QFileInfo(program).absolutePath());
        for (const QString& place : {QStringLiteral("OTHER"), QStringLiteral("LINK"), QStringLiteral("PLAIN")})
            path.replace(place, places.filePath(place));
        const QByteArray before = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(path));
        const QString named = ExecProgram(program);
        TSetupDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.StartAtLogin->click();
        qputenv("PATH", before);
        QCOMPARE(named, byName ? name : program);
        QCOMPARE(readExec(execLine(readFile(entry))).value(0), named);
    }

    // What the desktop counts as starting at login.
    void theEntrySaysWhetherTheProgramStarts_data() {
        QTest::addColumn<QByteArray>("contents"); // empty: no entry
        QTest::addColumn<bool>("starts");
        QTest::newRow("no entry") << QByteArray() << false;
        QTest::newRow("an entry") << QByteArray("[Desktop Entry]\nType=Application\nExec=tarvil\n") << true;
        QTest::newRow("an entry without the status area")
            << QByteArray("[Desktop Entry]\nType=Application\nExec=/usr/bin/tarvil --settings /home/a/t.ini\n") << true;
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nExec=tarvil\nHidden=true\n") << false;
        QTest::newRow("not hidden") << QByteArray("[Desktop Entry]\nExec=tarvil\nHidden=false\n") << true;
        QTest::newRow("switched off") << QByteArray("[Desktop Entry]\nExec=tarvil\nX-GNOME-Autostart-enabled=false\n")
                                      << false;
        QTest::newRow("hidden in another group")
            << QByteArray("[Desktop Entry]\nExec=tarvil\n[Desktop Action x]\nHidden=true\n") << true;
    }
    void theEntrySaysWhetherTheProgramStarts() {
        QFETCH(QByteArray, contents);
        QFETCH(bool, starts);
        if (!contents.isEmpty()) {
            QDir().mkpath(QFileInfo(entry).absolutePath());
            writeFile(entry, contents);
        }
        QCOMPARE(StartsAtLogin(), starts);
    }

    // The box beside OK and Cancel, on their middle line, last in the Tab
    // order; they stay where they were.
    void theBoxIsBesideOkAndCancel() {
        TSetupDlg dlg;
        QCOMPARE(dlg.StartAtLogin->text(), QStringLiteral("Start Tarvil when I log in"));
        const QRect box = dlg.StartAtLogin->geometry();
        const QRect ok = dlg.OKBtn->geometry();
        const QRect cancel = dlg.CancelBtn->geometry();
        QCOMPARE(ok.left(), Scaled(111));
        QCOMPARE(cancel.left(), Scaled(283));
        QCOMPARE(ok.top(), cancel.top());
        QVERIFY(box.left() > cancel.right());
        QVERIFY(qAbs(box.center().y() - ok.center().y()) <= 1);
        QVERIFY(dlg.rect().contains(box));
        QVERIFY(box.width() >= dlg.StartAtLogin->sizeHint().width());
        QVERIFY(ok.bottom() < dlg.height());
        // After the last control of the dialog's own order come the added
        // controls, the sign-in boxes then the choices, this box last: Tab
        // then goes round to the first field.
        auto nextTab = [](QWidget* w) {
            do
                w = w->nextInFocusChain();
            while (!(w->focusPolicy() & Qt::TabFocus));
            return w;
        };
        QCOMPARE(nextTab(dlg.Button1), dlg.SignIn1);
        QCOMPARE(nextTab(dlg.SignIn1), dlg.SignIn2);
        QCOMPARE(nextTab(dlg.SignIn2), dlg.SignIn3);
        QCOMPARE(nextTab(dlg.SignIn3), dlg.NewOnlyBox);
        QCOMPARE(nextTab(dlg.NewOnlyBox), dlg.NotifyBox);
        QCOMPARE(nextTab(dlg.NotifyBox), dlg.StartAtLogin);
        QCOMPARE(nextTab(dlg.StartAtLogin), dlg.Server1);
    }

    // A click writes the entry at once, with this program and its settings
    // file; a second click removes it. Neither touches the settings file.
    void theBoxWritesAndRemovesTheEntryAtOnce() {
        TSetupDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY(!dlg.StartAtLogin->isChecked());
        dlg.StartAtLogin->click();
        QVERIFY(dlg.StartAtLogin->isChecked());
        const QByteArray written = readFile(entry);
        QVERIFY2(written.contains("Icon=org.tarvil.Tarvil\n"), written.constData());
        QVERIFY2(written.contains("Name=Tarvil\n"), written.constData());
        // Started at login into the status area, by the program's full path
        // where the search path does not lead to it.
        QCOMPARE(readExec(execLine(written)),
                 QStringList({QCoreApplication::applicationFilePath(), QStringLiteral("--in-status-area"),
                              QStringLiteral("--settings"), settings}));
        QVERIFY(!QFileInfo::exists(settings));
        dlg.StartAtLogin->click();
        QVERIFY(!dlg.StartAtLogin->isChecked());
        QVERIFY(!QFileInfo::exists(entry));
        // The close saves the settings, without a word of the start at login.
        dlg.StartAtLogin->click();
        dlg.CheckTime->setText(QStringLiteral("10"));
        dlg.OKBtn->click();
        QTRY_VERIFY(!dlg.isVisible());
        QVERIFY(QFileInfo::exists(settings));
        QVERIFY(!readFile(settings).toLower().contains("start"));
        QVERIFY(!readFile(settings).toLower().contains("autostart"));
        QVERIFY(QFileInfo::exists(entry));
    }

    // However the box changes, by the mouse, by the keyboard or by a screen
    // reader's action (which toggles the box without a click), the entry
    // follows it.
    void theEntryFollowsTheBoxHoweverItChanges_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("mouse") << QStringLiteral("mouse");
        QTest::newRow("Space") << QStringLiteral("Space");
        QTest::newRow("screen reader's toggle") << QStringLiteral("toggle");
    }
    void theEntryFollowsTheBoxHoweverItChanges() {
        QFETCH(QString, how);
        TSetupDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QCheckBox* box = dlg.StartAtLogin;
        const auto change = [&] {
            if (how == QLatin1String("mouse")) {
                QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
            } else if (how == QLatin1String("Space")) {
                box->setFocus(Qt::TabFocusReason);
                QTest::keyClick(box, Qt::Key_Space);
            } else {
                QAccessibleInterface* face = QAccessible::queryAccessibleInterface(box);
                QVERIFY(face && face->actionInterface());
                const QString toggle = QAccessibleActionInterface::toggleAction();
                QVERIFY(face->actionInterface()->actionNames().contains(toggle));
                face->actionInterface()->doAction(toggle);
            }
        };
        QVERIFY(!box->isChecked());
        change();
        QVERIFY(box->isChecked());
        QVERIFY(StartsAtLogin());
        change();
        QVERIFY(!box->isChecked());
        QVERIFY(!QFileInfo::exists(entry));
    }

    // The box shows what the entry says each time the dialog comes up.
    void theBoxShowsTheEntryAsItIsNow() {
        TSetupDlg dlg;
        QDir().mkpath(QFileInfo(entry).absolutePath());
        writeFile(entry, "[Desktop Entry]\nType=Application\nName=Tarvil\nExec=tarvil\n");
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY(dlg.StartAtLogin->isChecked());
        dlg.hide();
        writeFile(entry, "[Desktop Entry]\nType=Application\nName=Tarvil\nExec=tarvil\nHidden=true\n");
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY(!dlg.StartAtLogin->isChecked());
        // Showing what the entry says leaves the entry as it is.
        QVERIFY(readFile(entry).contains("Hidden=true"));
        // Checked again, the entry is the program's own once more.
        dlg.StartAtLogin->click();
        QVERIFY(StartsAtLogin());
        QVERIFY(!readFile(entry).contains("Hidden"));
    }

    // An entry that cannot be written is reported, and the box stays as the
    // entry is.
    void anEntryThatCannotBeWrittenIsReported() {
        QDir(dir.filePath(QStringLiteral("config"))).removeRecursively();
        QDir().mkpath(dir.filePath(QStringLiteral("config")));
        writeFile(dir.filePath(QStringLiteral("config/autostart")), "a file where the directory belongs");
        TSetupDlg dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.StartAtLogin->click();
        QVERIFY(!dlg.StartAtLogin->isChecked());
        QTRY_VERIFY(Application->ExceptionBox());
        const QString text = Application->ExceptionBox()->text();
        QVERIFY2(text.startsWith(QLatin1String("The start at login could not be switched on: ")), qPrintable(text));
        QVERIFY2(text.contains(dir.filePath(QStringLiteral("config/autostart"))), qPrintable(text));
        QFile::remove(dir.filePath(QStringLiteral("config/autostart")));
    }
};

QTEST_MAIN(TestAutostart)
#include "test_autostart.moc"
