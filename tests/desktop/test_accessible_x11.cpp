// SPDX-License-Identifier: GPL-3.0-or-later
// The real program as a screen reader meets it: a private Dovecot mailbox of
// 3 messages, the program in a private session with the accessibility bus,
// and accessible_tree.py reading its windows over AT-SPI, pressing Get Mail
// by name, hearing the alert's countdown and pressing Exit. Runs under
// tests/x11-session.sh and tests/desktop/atspi-session.sh.
#include "tests/harness/Dovecot.h"
#include "tests/harness/Program.h"
#include "tests/harness/X11Windows.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

class TestAccessibleX11 : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<TDovecot> dovecot;
    QProcess program;

  private slots:
    void initTestCase() {
        if (const QString missing = X11::ScreenReaderMissing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        TDovecotOptions options;
        options.Users = {{"alice", "wonderland", 3}};
        dovecot = std::make_unique<TDovecot>(options);
        QVERIFY2(dovecot->Running(), qPrintable(dovecot->ErrorString()));
        // No scheduled checks: Get Mail alone starts one.
        QVERIFY(WriteSettings(dir.filePath(QStringLiteral("tarvil.ini")), 0,
                              {{dovecot->Server(), QStringLiteral("alice"), QStringLiteral("wonderland")}}));
    }

    void aScreenReaderReadsAndPressesEveryWindow() {
        QVERIFY(X11::StartProgram(program, dir.filePath(QStringLiteral("tarvil.ini")), {X11::ScreenReaderOn}));

        QProcess reader;
        reader.setProcessChannelMode(QProcess::MergedChannels);
        reader.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(TARVIL_SOURCE_DIR "/tests/desktop/accessible_tree.py")});
        QVERIFY(reader.waitForStarted());
        const bool finished = reader.waitForFinished(150000);
        const QByteArray said = reader.readAll();
        qInfo("%s", said.constData());
        if (!finished)
            reader.kill();
        QVERIFY2(finished, "the reader did not finish within 150 s");
        QCOMPARE(reader.exitCode(), 0);

        // Exit, pressed by the reader, ended the program with 0.
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    void cleanupTestCase() { X11::StopProgram(program); }
};

QTEST_GUILESS_MAIN(TestAccessibleX11)
#include "test_accessible_x11.moc"
