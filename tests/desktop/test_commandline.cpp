// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: the program's own options, Qt's own options passed over,
// and what is printed with which exit status. The real program, started
// without a display, is run by the install test.
#include "app/CommandLine.h"

#include <QTest>

class TestCommandLine : public QObject {
    Q_OBJECT

  private slots:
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
        QTest::newRow("help after other options")
            << QStringList{"-platform", "offscreen", "--settings", "a.ini", "--help"} << 0 << usage << ""
            << "";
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
        QTest::newRow("--settings= empty") << QStringList{"--settings="} << 2 << ""
                                           << "--settings needs the name of a file."
                                           << "";
        QTest::newRow("--settings FILE") << QStringList{"--settings", "/tmp/my.ini"} << -1 << ""
                                         << ""
                                         << "/tmp/my.ini";
        QTest::newRow("--settings=FILE") << QStringList{"--settings=my.ini"} << -1 << ""
                                         << ""
                                         << "my.ini";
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
        arguments.prepend(QStringLiteral("/usr/local/bin/tarvil"));
        const TCommandLine line = ParseCommandLine(arguments);
        QCOMPARE(line.ExitStatus.value_or(-1), status);
        if (output.isEmpty())
            QVERIFY2(line.Output.isEmpty(), qPrintable(line.Output));
        else
            QVERIFY2(line.Output.startsWith(output), qPrintable(line.Output));
        if (errors.isEmpty())
            QVERIFY2(line.Errors.isEmpty(), qPrintable(line.Errors));
        else
            QVERIFY2(line.Errors.contains(errors), qPrintable(line.Errors));
        if (status == 2)
            QVERIFY2(line.Errors.contains(QLatin1String("Usage: tarvil [options]")), qPrintable(line.Errors));
        QCOMPARE(line.SettingsFile, settings);
    }

    // The help names every option and how Qt's own are taken.
    void theHelpText() {
        const TCommandLine line = ParseCommandLine({QStringLiteral("tarvil"), QStringLiteral("--help")});
        for (const char* part : {"-h, --help", "-v, --version", "--settings <FILE>", "-platform", "POP3"})
            QVERIFY2(line.Output.contains(QLatin1String(part)), part);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
