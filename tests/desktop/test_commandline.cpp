// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: the program's own options, Qt's own options passed over,
// and what is printed with which exit status. The real program, started
// without a display, is run by the install test.
#include "app/CommandLine.h"

#include <QTest>

// Checks what a command line comes to, without starting the program. Argument lists go to
// ParseCommandLine, raw bytes to ParseProcessArguments, and the returned TCommandLine is compared
// by exit status, printed text, settings file and status area flag. Qt Test runs each function
// ending in _data first and then the test of the same name once for each row, so a new case is
// usually just a new row. An ExitStatus without a value means that the program goes on to run,
// which the rows write as -1.
class TestCommandLine : public QObject {
    Q_OBJECT

  private slots:
    // The columns are compared differently: output must begin with the given text, errors must
    // contain it, and settings must match exactly. An empty output or errors means that nothing
    // may be printed there.
    void options_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status"); // -1: the program runs
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("errors");
        QTest::addColumn<QString>("settings");
        const QString usage = QStringLiteral("Usage: tarvil [options]");
        QTest::newRow("nothing") << QStringList{} << -1 << ""
                                 << ""
                                 << "";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "Tarvil " TARVIL_VERSION "\n"
                                   << ""
                                   << "";
        QTest::newRow("-v") << QStringList{"-v"} << 0 << "Tarvil " TARVIL_VERSION "\n"
                            << ""
                            << "";
        QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << ""
                                << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << ""
                            << "";
        // Help wins over the rest of the line: a.ini is given, yet the expected settings file is
        // empty. The value offscreen must be taken with -platform, or it would count as an
        // unexpected argument.
        QTest::newRow("help after other options")
            << QStringList{"-platform", "offscreen", "--settings", "a.ini", "--help"} << 0 << usage << ""
            << "";
        // The message and the usage are joined into one text, so this row also fixes their order:
        // the usage follows directly on the line after the message.
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << ""
                                        << "tarvil: Unknown option 'frobnicate'.\n" + usage << "";
        QTest::newRow("unknown short option") << QStringList{"-q"} << 2 << ""
                                              << "Unknown option 'q'"
                                              << "";
        QTest::newRow("an argument") << QStringList{"mail.example.com"} << 2 << ""
                                     << "Unexpected argument 'mail.example.com'."
                                     << "";
        QTest::newRow("--settings without a file") << QStringList{"--settings"} << 2 << ""
                                                   << "Missing value after '--settings'."
                                                   << "";
        // Here a value is present but empty, so the message differs from that of the row above,
        // where the value is missing.
        QTest::newRow("--settings= empty") << QStringList{"--settings="} << 2 << ""
                                           << "--settings needs the name of a file."
                                           << "";
        QTest::newRow("--settings FILE") << QStringList{"--settings", "/tmp/my.ini"} << -1 << ""
                                         << ""
                                         << "/tmp/my.ini";
        QTest::newRow("--settings=FILE") << QStringList{"--settings=my.ini"} << -1 << ""
                                         << ""
                                         << "my.ini";
        // Mixes the forms to be passed over: a value as the next argument (xcb, :1), a value after
        // = (fusion) and no value at all (-reverse). A value left behind would be refused as
        // mail.example.com is above.
        QTest::newRow("Qt's options around it")
            << QStringList{"-platform", "xcb", "-style=fusion", "--settings", "b.ini", "-reverse", "-display", ":1"}
            << -1 << ""
            << ""
            << "b.ini";
        QTest::newRow("Qt's options with two dashes")
            << QStringList{"--platform", "offscreen", "--style", "fusion", "--sync"} << -1 << ""
            << ""
            << "";
        QTest::newRow("window options")
            << QStringList{"-geometry", "210x79+10+10", "-qwindowgeometry", "210x79", "-qwindowtitle",
                           "T",         "-name",        "tarvil",           "-title", "T",
                           "-session",  "s1",           "-widgetcount",     "-nograb"}
            << -1 << ""
            << ""
            << "";
        // What follows an option that takes a value is its value, even with a dash in front:
        // --help is the style here, so no help is printed, and -x.ini is the settings file.
        QTest::newRow("a value that looks like an option")
            << QStringList{"-style", "--help", "--settings", "-x.ini"} << -1 << ""
            << ""
            << "-x.ini";
    }
    void options() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, output);
        QFETCH(QString, errors);
        QFETCH(QString, settings);
        // The program's own name comes first, as in argv; without it the first argument of the row
        // would stand in that place.
        arguments.prepend(QStringLiteral("/usr/local/bin/tarvil"));
        const TCommandLine line = ParseCommandLine(arguments);
        QCOMPARE(line.ExitStatus.value_or(-1), status);
        // The empty case needs its own branch, because any string starts with and contains the
        // empty string: a row expecting nothing would otherwise pass whatever was printed.
        if (output.isEmpty())
            QVERIFY2(line.Output.isEmpty(), qPrintable(line.Output));
        else
            QVERIFY2(line.Output.startsWith(output), qPrintable(line.Output));
        if (errors.isEmpty())
            QVERIFY2(line.Errors.isEmpty(), qPrintable(line.Errors));
        else
            QVERIFY2(line.Errors.contains(errors), qPrintable(line.Errors));
        // Each misuse must show the usage too, including the rows that name only a part of the
        // message.
        if (status == 2)
            QVERIFY2(line.Errors.contains(QLatin1String("Usage: tarvil [options]")), qPrintable(line.Errors));
        QCOMPARE(line.SettingsFile, settings);
    }

    // The arguments as the system gives them, bytes: a settings file whose
    // name is not UTF-8 text would be another file once decoded, and is
    // refused, named with its other bytes as \xHH; a name that is UTF-8 is
    // kept, and so are Qt's own options whatever their bytes.
    void settingsFileNamesAreKeptByteForByte_data() {
        // The rows hold bytes, since a QString would already have been decoded and the difference
        // under test lost.
        QTest::addColumn<QList<QByteArray>>("arguments");
        QTest::addColumn<int>("status");    // -1: the program runs
        QTest::addColumn<QString>("named"); // in the message
        QTest::addColumn<QString>("settings");
        QTest::newRow("Latin-1") << QList<QByteArray>{"--settings", "/tmp/caf\xE9.ini"} << 1 << "/tmp/caf\\xE9.ini"
                                 << "";
        QTest::newRow("Latin-1 after =") << QList<QByteArray>{"--settings=/tmp/caf\xE9.ini"} << 1 << "/tmp/caf\\xE9.ini"
                                         << "";
        // C0 AF spells the slash (2F) in two bytes where one is enough, which UTF-8 forbids, so
        // both bytes are named.
        QTest::newRow("an overlong slash")
            << QList<QByteArray>{"--settings", "/tmp/a\xC0\xAF.ini"} << 1 << "/tmp/a\\xC0\\xAF.ini"
            << "";
        // E2 82 opens a sequence of three bytes that the dash cuts short. Only these two are
        // written as \xHH; the valid C3 A9 on either side stays a letter.
        QTest::newRow("a cut sequence between valid ones")
            << QList<QByteArray>{"--settings", "/tmp/\xC3\xA9\xE2\x82-\xC3\xA9"} << 1
            << QString::fromUtf8("/tmp/\xC3\xA9\\xE2\\x82-\xC3\xA9") << "";
        QTest::newRow("UTF-8") << QList<QByteArray>{"--settings", "/tmp/caf\xC3\xA9.ini"} << -1 << ""
                               << QString::fromUtf8("/tmp/caf\xC3\xA9.ini");
        // EF BF BD is valid UTF-8 for U+FFFD, the character decoders put in place of bad bytes.
        // Finding it in the decoded name therefore does not prove the name invalid.
        QTest::newRow("a replacement character that stands in the name")
            << QList<QByteArray>{"--settings", "/tmp/a\xEF\xBF\xBD.ini"} << -1 << ""
            << QString::fromUtf8("/tmp/a\xEF\xBF\xBD.ini");
        QTest::newRow("Latin-1 in a value of Qt's own")
            << QList<QByteArray>{"-title", "caf\xE9", "--settings", "a.ini"} << -1 << ""
            << "a.ini";
    }
    void settingsFileNamesAreKeptByteForByte() {
        QFETCH(QList<QByteArray>, arguments);
        QFETCH(int, status);
        QFETCH(QString, named);
        QFETCH(QString, settings);
        arguments.prepend("/usr/bin/tarvil");
        const TCommandLine line = ParseProcessArguments(arguments);
        QCOMPARE(line.ExitStatus.value_or(-1), status);
        QCOMPARE(line.SettingsFile, settings);
        if (status == 1) {
            // Compared whole, so no usage may follow: this is status 1, not the misuse of status
            // 2.
            QCOMPARE(line.Errors, QStringLiteral("Tarvil cannot use the settings file %1: its name is not UTF-8 text, "
                                                 "which Tarvil cannot keep byte for byte, and it would read and write "
                                                 "another file instead.\n")
                                      .arg(named));
            QVERIFY(line.Output.isEmpty());
        } else {
            QVERIFY2(line.Errors.isEmpty(), qPrintable(line.Errors));
        }
    }

    // The help names every option and how Qt's own are taken.
    void theHelpText() {
        const TCommandLine line = ParseCommandLine({QStringLiteral("tarvil"), QStringLiteral("--help")});
        // The part is also the failure message, so the log tells which one the help lacks.
        for (const char* part : {"-h, --help", "-v, --version", "--settings <FILE>", "-platform", "POP3"})
            QVERIFY2(line.Output.contains(QLatin1String(part)), part);
    }

    // --in-status-area, as the autostart entry starts the program: with the
    // other options, in any order; it takes no value.
    void theStatusAreaOption_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status"); // -1: the program runs
        QTest::addColumn<bool>("inStatusArea");
        QTest::newRow("without it") << QStringList{"--settings", "a.ini"} << -1 << false;
        QTest::newRow("alone") << QStringList{"--in-status-area"} << -1 << true;
        // Shows that the option does not swallow what follows: were --settings taken as its value,
        // a.ini would be left over and the status would be 2.
        QTest::newRow("before --settings") << QStringList{"--in-status-area", "--settings", "a.ini"} << -1 << true;
        QTest::newRow("after Qt's options") << QStringList{"-platform", "xcb", "--in-status-area"} << -1 << true;
        QTest::newRow("with a value") << QStringList{"--in-status-area=yes"} << 2 << false;
    }
    void theStatusAreaOption() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(bool, inStatusArea);
        arguments.prepend(QStringLiteral("tarvil"));
        const TCommandLine line = ParseCommandLine(arguments);
        QCOMPARE(line.ExitStatus.value_or(-1), status);
        QCOMPARE(line.InStatusArea, inStatusArea);
        const QString help = ParseCommandLine({QStringLiteral("tarvil"), QStringLiteral("--help")}).Output;
        QVERIFY2(help.contains(QLatin1String("--in-status-area")), qPrintable(help));
    }
};

// Guiless gives the test a QCoreApplication, so it needs no display.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
