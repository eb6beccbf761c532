// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's default application for a type, found in real mimeapps.list
// and desktop files in private XDG directories, each case compared with what
// GLib's `gio mime` and xdg-utils' `xdg-mime query default` find there where
// they are installed; the Exec line's arguments as a table; and a registered
// application started, with no argument, in the home directory.
#include "desktop/DesktopApplications.h"
#include "platform/Exception.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {
// The same type is written out again in defaults() and in the table's MimeType and association
// lines, so a change here has to be made there too.
const QString Mailto = QStringLiteral("x-scheme-handler/mailto");

// A desktop file of an application that can be started; extra lines after.
QByteArray app(const QByteArray& name, const QByteArray& extra = {}) {
    // The program is "true" because it has to be found on the PATH for the application to count,
    // and the test compares the command with its full path. The extra lines join the same group
    // and must each end in a newline.
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true %u\n" + extra;
}

// The ids go in as given: "a.desktop" alone, or a list such as "gone.desktop;mail-b.desktop;"
// parted by semicolons.
QByteArray defaults(const QByteArray& ids) {
    return "[Default Applications]\nx-scheme-handler/mailto=" + ids + "\n";
}
} // namespace

using Files = QMap<QString, QByteArray>;

// Each test first has lay() build the XDG directories and set the environment, then calls the code
// under test within this process. reference() asks the installed tools about the same files from
// child processes. The temporary directory is shared by all the tests, so lay() clears what an
// earlier row left in the five directories.
class TestDesktopApplications : public QObject {
    Q_OBJECT
    QTemporaryDir root;
    // The environment for the reference tools, filled by lay(); reference() must therefore come
    // after it.
    QProcessEnvironment env;

    // The private directories: config (XDG_CONFIG_HOME), etc (XDG_CONFIG_DIRS),
    // home (XDG_DATA_HOME), data1 and data2 (XDG_DATA_DIRS).
    void lay(const Files& files, const QString& desktop) {
        // Removed and made anew for every call, so that no list or desktop file of the row before
        // can answer. Anything else below root, such as the script in bin, is left alone.
        for (const char* dir : {"config", "etc", "home", "data1", "data2"}) {
            QDir(root.filePath(QLatin1String(dir))).removeRecursively();
            // A failing QVERIFY returns from lay() alone, not from the test that called it.
            QVERIFY(QDir().mkpath(root.filePath(QLatin1String(dir))));
        }
        // The keys are paths relative to root, and their parent directories are made as needed.
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString path = root.filePath(it.key());
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            // The content "FIFO" is a marker and is not written. Opening a FIFO for writing would
            // wait for a reader, so the loop goes on to the next entry before the file is opened.
            if (it.value() == "FIFO") {
                QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
                continue;
            }
            // The file is closed at the end of each turn, so its content is on disk before
            // update-desktop-database or a lookup reads it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(it.value());
        }
        // data1 stands before data2, so it has precedence where both could answer.
        const std::pair<const char*, QString> vars[] = {
            {"XDG_CONFIG_HOME", root.filePath(QStringLiteral("config"))},
            {"XDG_CONFIG_DIRS", root.filePath(QStringLiteral("etc"))},
            {"XDG_DATA_HOME", root.filePath(QStringLiteral("home"))},
            {"XDG_DATA_DIRS", root.filePath(QStringLiteral("data1")) + QLatin1Char(':') + root.filePath("data2")},
            {"XDG_CURRENT_DESKTOP", desktop}};
        // Taken before the variables are set below, so the copy still holds the older values; each
        // of the five has to be inserted into it as well.
        env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : vars) {
            // For DefaultApplication(), which runs in this process. An empty desktop is set too,
            // and so replaces the value of the session the tests run in.
            qputenv(name, value.toUtf8());
            env.insert(QLatin1String(name), value);
        }
        // Keeps gio to GLib's own local file access, without a gvfs service.
        env.insert(QStringLiteral("GIO_USE_VFS"), QStringLiteral("local"));
        // As a package's install leaves it: the cache of the types each
        // directory's desktop files list, which GLib reads in their place.
        for (const char* dir : {"home", "data1", "data2"})
            if (QFileInfo(root.filePath(QLatin1String(dir) + QStringLiteral("/applications"))).isDir())
                QProcess::execute(QStringLiteral("update-desktop-database"),
                                  {root.filePath(QLatin1String(dir) + QStringLiteral("/applications"))});
    }

    // What a reference tool says is the default: its id, "" for none;
    // nullopt where the tool is not installed.
    std::optional<QString> reference(const QString& tool) {
        // The answer has three kinds the caller tells apart: no value for a tool that did not
        // start, an empty id for no default, and otherwise the id or a text no row expects.
        QProcess p;
        p.setProcessEnvironment(env);
        if (tool == QLatin1String("gio"))
            p.start(QStringLiteral("gio"), {QStringLiteral("mime"), Mailto});
        else
            p.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), Mailto});
        if (!p.waitForStarted(5000))
            return std::nullopt;
        // The process is killed and waited for, so that it is gone before the QProcess is
        // destroyed. The text returned equals no id, so a row that compares this tool fails.
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(1000);
            return QStringLiteral("<no answer>");
        }
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        // xdg-mime prints the bare id and a newline.
        if (tool != QLatin1String("gio"))
            return out.trimmed();
        // gio prints a sentence, with further lists after it, so the pattern has to match at line
        // ends and not just at the end of the output. From a line ending in ": mail-a.desktop" it
        // takes "mail-a.desktop"; without a match the capture is empty, which stands for no
        // default.
        return QRegularExpression(QStringLiteral("^Default application for .*: (\\S+)$"),
                                  QRegularExpression::MultilineOption)
            .match(out)
            .captured(1);
    }

  private slots:
    // Qt Test runs this first, then calls theDefaultApplication() once for each row.
    void theDefaultApplication_data() {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("desktop"); // XDG_CURRENT_DESKTOP
        QTest::addColumn<QString>("id");      // empty: none
        // The reference tools to compare with; each is known to answer
        // otherwise where it is left out. xdg-mime (xdg-utils 1.1.3) takes
        // the first id of a default list alone, and reads no TryExec and no
        // [Added Associations] or [Removed Associations]. Both take a desktop
        // file the user has hidden for the default, where Hidden=true means
        // that the user deleted it at their level.
        QTest::addColumn<QStringList>("compare");
        // mail-a lies in the directory searched first, so a row that expects mail-b cannot pass by
        // directory order alone.
        const QString a = QStringLiteral("data1/applications/mail-a.desktop");
        const QString b = QStringLiteral("data2/applications/mail-b.desktop");
        const QString user = QStringLiteral("config/mimeapps.list");
        const QByteArray listing = "MimeType=x-scheme-handler/mailto;\n";
        const QStringList both{"gio", "xdg-mime"}, gio{"gio"};
        // An installed application that neither lists the type nor is named in a list must not be
        // chosen.
        QTest::newRow("nothing registered") << Files{{a, app("A")}} << ""
                                            << "" << both;
        QTest::newRow("the user's default") << Files{{a, app("A")}, {user, defaults("mail-a.desktop")}} << ""
                                            << "mail-a.desktop" << both;
        QTest::newRow("the user's over the system's") << Files{{a, app("A")},
                                                               {b, app("B")},
                                                               {user, defaults("mail-a.desktop")},
                                                               {"etc/mimeapps.list", defaults("mail-b.desktop")}}
                                                      << ""
                                                      << "mail-a.desktop" << both;
        // gone.desktop has no desktop file in any directory, so the search must pass on to the
        // second id. The semicolon at the end must not count as one more id.
        QTest::newRow("the next of a list")
            << Files{{a, app("A")}, {b, app("B")}, {user, defaults("gone.desktop;mail-b.desktop;")}} << ""
            << "mail-b.desktop" << gio;
        // Here the first list is used up without a usable id, and the search must go on to the
        // list in XDG_CONFIG_DIRS.
        QTest::newRow("the next list") << Files{{a, app("A")},
                                                {b, app("B")},
                                                {user, defaults("gone.desktop")},
                                                {"etc/mimeapps.list", defaults("mail-b.desktop")}}
                                       << ""
                                       << "mail-b.desktop" << both;
        // This list lies beside the desktop files in a data directory, and no config directory has
        // one.
        QTest::newRow("the distribution's default")
            << Files{{a, app("A")}, {b, app("B")}, {"data2/applications/mimeapps.list", defaults("mail-b.desktop")}}
            << ""
            << "mail-b.desktop" << both;
        // XDG_CURRENT_DESKTOP is a list parted by colons, and the names are lower-cased for the
        // file name. There is no list for X-Cinnamon, so XFCE gives xfce-mimeapps.list, which goes
        // before the plain mimeapps.list in the same directory.
        QTest::newRow("the desktop's own list first")
            << Files{{a, app("A")},
                     {b, app("B")},
                     {user, defaults("mail-a.desktop")},
                     {"config/xfce-mimeapps.list", defaults("mail-b.desktop")}}
            << "X-Cinnamon:XFCE"
            << "mail-b.desktop" << both;
        // The same files as in the row above under another desktop: the xfce list must now be
        // passed over.
        QTest::newRow("another desktop's list") << Files{{a, app("A")},
                                                         {b, app("B")},
                                                         {user, defaults("mail-a.desktop")},
                                                         {"config/xfce-mimeapps.list", defaults("mail-b.desktop")}}
                                                << "GNOME"
                                                << "mail-a.desktop" << both;
        // The file in home has the same id as the one in data1 and comes first. Its Hidden=true
        // must do away with the id altogether, not uncover the copy in data1, so the next id is
        // taken.
        QTest::newRow("hidden by the user") << Files{{a, app("A")},
                                                     {b, app("B")},
                                                     {"home/applications/mail-a.desktop", app("A", "Hidden=true\n")},
                                                     {user, defaults("mail-a.desktop;mail-b.desktop")}}
                                            << ""
                                            << "mail-b.desktop" << QStringList{};
        // The Exec program of mail-a does exist, so TryExec alone rules it out.
        QTest::newRow("its TryExec not found") << Files{{a, app("A", "TryExec=no-such-program-here\n")},
                                                        {b, app("B")},
                                                        {user, defaults("mail-a.desktop;mail-b.desktop")}}
                                               << ""
                                               << "mail-b.desktop" << gio;
        // Written out because app() always gives a program that exists. There is no TryExec here,
        // so the program of the Exec line itself has to be looked for.
        QTest::newRow("its program not found")
            << Files{{a, "[Desktop Entry]\nType=Application\nName=A\nExec=no-such-program-here %u\n"},
                     {b, app("B")},
                     {user, defaults("mail-a.desktop;mail-b.desktop")}}
            << ""
            << "mail-b.desktop" << gio;
        // The id is found, but its file is a link and not an application; with nothing else
        // registered the answer is none.
        QTest::newRow("no application") << Files{{a, "[Desktop Entry]\nType=Link\nName=A\nURL=mailto:\n"},
                                                 {user, defaults("mail-a.desktop")}}
                                        << ""
                                        << "" << both;
        // A desktop file's id is its path below applications with each slash turned into a dash:
        // vendor/mail.desktop becomes vendor-mail.desktop.
        QTest::newRow("in a subdirectory")
            << Files{{"data1/applications/vendor/mail.desktop", app("V")}, {user, defaults("vendor-mail.desktop")}}
            << ""
            << "vendor-mail.desktop" << both;
        // Neither desktop file lists the type, so the added association is the one thing that can
        // lead to mail-b.
        QTest::newRow("no default: the added association")
            << Files{{a, app("A")},
                     {b, app("B")},
                     {user, "[Added Associations]\nx-scheme-handler/mailto=mail-b.desktop;\n"}}
            << ""
            << "mail-b.desktop" << gio;
        QTest::newRow("no default: the one listing the type") << Files{{a, app("A")}, {b, app("B", listing)}} << ""
                                                              << "mail-b.desktop" << both;
        // Both list the type and mail-a lies in the earlier directory, so it would be the likely
        // answer if the removal were not heeded.
        QTest::newRow("no default: an association removed")
            << Files{{a, app("A", listing)},
                     {b, app("B", listing)},
                     {user, "[Removed Associations]\nx-scheme-handler/mailto=mail-a.desktop;\n"}}
            << ""
            << "mail-b.desktop" << gio;
        // Ours alone: GLib waits on the FIFO, and both would start a terminal
        // application without a terminal.
        QTest::newRow("a FIFO for a list")
            << Files{{a, app("A")}, {user, "FIFO"}, {"etc/mimeapps.list", defaults("mail-a.desktop")}} << ""
            << "mail-a.desktop" << QStringList{};
        QTest::newRow("a terminal application without a terminal")
            << Files{{a, app("A", "Terminal=true\n")}, {user, defaults("mail-a.desktop")}} << ""
            << "" << QStringList{};
    }
    void theDefaultApplication() {
        QFETCH(Files, files);
        QFETCH(QString, desktop);
        QFETCH(QString, id);
        QFETCH(QStringList, compare);
        lay(files, desktop);
        // A failed check in lay() does not end this function, and a lookup in half-made
        // directories would say nothing.
        if (QTest::currentTestFailed())
            return;
        QElapsedTimer clock;
        clock.start();
        const std::optional<TDesktopApplication> found = DefaultApplication(Mailto);
        // The clock starts after lay(), so it measures the lookup alone. A right answer still
        // fails if it took two seconds or more, as it might by waiting on the FIFO.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        // No application is compared as an empty id, the way the table writes it.
        QCOMPARE(found ? found->Id : QString(), id);
        if (found) {
            // Every application a row expects has "true %u" for its Exec line, so the command must
            // be one element, the program's full path, with nothing left of the %u.
            QCOMPARE(found->Command, QStringList{QStandardPaths::findExecutable(QStringLiteral("true"))});
            QVERIFY(found->File.endsWith(QLatin1String(".desktop")));
        }
        // GLib would wait on a FIFO until its limit here.
        if (files.values().contains("FIFO"))
            return;
        // Both tools are asked in every row that gets here. One that the row does not compare just
        // has a differing answer logged, and one that is missing gives a warning, not a failure.
        for (const QString& tool : {QStringLiteral("gio"), QStringLiteral("xdg-mime")}) {
            const std::optional<QString> says = reference(tool);
            if (!says)
                qWarning("%s is not installed: not compared", qPrintable(tool));
            else if (compare.contains(tool))
                QVERIFY2(*says == id, qPrintable(tool + QStringLiteral(" says ") + *says));
            else if (*says != id)
                qInfo("%s says %s", qPrintable(tool), qPrintable(*says));
        }
    }

    void theExecLinesArguments_data() {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("arguments"); // {"INVALID"}: refused
        const QStringList invalid{QStringLiteral("INVALID")};
        // An argument that is nothing but a file or URL code goes away altogether and does not
        // leave an empty string.
        QTest::newRow("a URL dropped") << "thunderbird %u" << QStringList{"thunderbird"};
        QTest::newRow("files dropped") << "evolution %U %f %F" << QStringList{"evolution"};
        QTest::newRow("old codes dropped") << "mua %d %D %n %N %v %m" << QStringList{"mua"};
        // Within a longer argument just the code goes: "--compose=%u" stays as "--compose=".
        QTest::newRow("a URL within an argument") << "mua --compose=%u -x" << QStringList{"mua", "--compose=", "-x"};
        // The name contains a blank but must remain one argument, so codes are filled in without
        // splitting the result again.
        QTest::newRow("the name") << "kmail -caption %c" << QStringList{"kmail", "-caption", "K Mail"};
        // %i is the one code here that becomes two arguments, "--icon" and the icon's name.
        QTest::newRow("the icon") << "mua %i" << QStringList{"mua", "--icon", "mua-icon"};
        QTest::newRow("the file") << "mua --desktop %k" << QStringList{"mua", "--desktop", "/a/mua.desktop"};
        QTest::newRow("a percent") << "mua 100%%" << QStringList{"mua", "100%"};
        QTest::newRow("quoted") << "\"/opt/my mail/mua\" \"a b\"" << QStringList{"/opt/my mail/mua", "a b"};
        // Without the C++ escapes the line reads: mua "\$HOME \"q\" \`x\` \\". Within quotes the
        // backslash goes and the character after it stays, and $HOME is not expanded, as no shell
        // is involved.
        QTest::newRow("escapes within quotes")
            << "mua \"\\$HOME \\\"q\\\" \\`x\\` \\\\\"" << QStringList{"mua", "$HOME \"q\" `x` \\"};
        // Quotes with nothing between them are an argument, unlike a lone %u, which is dropped.
        QTest::newRow("an empty argument") << "mua \"\"" << QStringList{"mua", ""};
        QTest::newRow("blanks between") << "  mua\t -a   -b " << QStringList{"mua", "-a", "-b"};
        QTest::newRow("a quote left open") << "mua \"a b" << invalid;
        QTest::newRow("an unknown code") << "mua %z" << invalid;
        QTest::newRow("a percent at the end") << "mua %" << invalid;
        QTest::newRow("nothing") << "" << invalid;
        // Dropping the code leaves no program to run, so the line is refused just like an empty
        // one.
        QTest::newRow("a URL alone") << "%u" << invalid;
    }
    void theExecLinesArguments() {
        QFETCH(QString, exec);
        QFETCH(QStringList, arguments);
        const std::optional<QStringList> read =
            ExecArguments(exec, QStringLiteral("K Mail"), QStringLiteral("mua-icon"), QStringLiteral("/a/mua.desktop"));
        // A refused line comes back without a value and is turned into the table's INVALID list
        // for the comparison.
        QCOMPARE(read.value_or(QStringList{QStringLiteral("INVALID")}), arguments);
    }

    // The registered application runs with no argument, in the home
    // directory, on its own.
    void theApplicationIsStarted() {
        const QString record = root.filePath(QStringLiteral("record"));
        // The blank in the name shows that the path survives as one word from the Exec line to the
        // start.
        const QString program = root.filePath(QStringLiteral("bin/mail program"));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("bin"))));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script writes its argument count and working directory to a second name and then
        // renames it. The test waits for the record to exist, so it must never appear half
        // written.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$PWD\" > \"" + QFile::encodeName(record) + ".new\"\nmv \"" +
                     QFile::encodeName(record) + ".new\" \"" + QFile::encodeName(record) + "\"\n");
        // Closed before it is run: the content has to be flushed, and a file still open for
        // writing cannot be executed on Linux.
        script.close();
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The quotes around the program are needed for its blank. lay() does not clear bin, so the
        // script written before is still there.
        lay({{"data1/applications/my-mail.desktop",
              "[Desktop Entry]\nType=Application\nName=My Mail\nExec=\"" + QFile::encodeName(program) + "\" %u\n"},
             {"config/mimeapps.list", defaults("my-mail.desktop")}},
            QString());
        const std::optional<TDesktopApplication> found = DefaultApplication(Mailto);
        QVERIFY(found);
        QCOMPARE(found->Name, QStringLiteral("My Mail"));
        StartApplication(*found);
        // StartApplication() does not hand back a result of the program, so the record is polled
        // for, up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 10000);
        QFile result(record);
        QVERIFY(result.open(QIODevice::ReadOnly));
        // The count is 0, where an empty argument left over from %u would give 1; the second line
        // is the home directory.
        QCOMPARE(result.readAll(), "0\n" + QFile::encodeName(QDir::homePath()) + "\n");

        // One that cannot be started says so, by its name.
        TDesktopApplication gone{QStringLiteral("gone.desktop"),
                                 QString(),
                                 QStringLiteral("Gone Mail"),
                                 {root.filePath(QStringLiteral("bin/gone"))}};
        // The program is missing from bin, so the start must throw. The message has to begin with
        // the application's Name, not its id; what follows is left open.
        try {
            StartApplication(gone);
            QFAIL("no exception");
        } catch (const Exception& e) {
            QVERIFY2(e.Message.startsWith(QLatin1String("Gone Mail could not be started")), qPrintable(e.Message));
        }
    }
};

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestDesktopApplications)
#include "test_desktopapplications.moc"
