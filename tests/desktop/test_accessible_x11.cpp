// SPDX-License-Identifier: GPL-3.0-or-later
// The real program as a screen reader meets it: a private Dovecot mailbox of
// 3 messages, the program in a private session with the accessibility bus,
// and accessible_tree.py reading its windows over AT-SPI, pressing Get Mail
// by name, hearing the alert's countdown and pressing Exit. Runs under
// tests/x11-session.sh and tests/desktop/atspi-session.sh.
#include "tests/harness/Dovecot.h"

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
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs an X server and a session bus (run through x11-session.sh and atspi-session.sh)");
        if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {"-c", "import pyatspi"}) != 0)
            QSKIP("python3-pyatspi is not installed");
        TDovecotOptions options;
        options.Users = {{"alice", "wonderland", 3}};
        dovecot = std::make_unique<TDovecot>(options);
        QVERIFY2(dovecot->Running(), qPrintable(dovecot->ErrorString()));
        // No scheduled checks: Get Mail alone starts one.
        QFile ini(dir.filePath(QStringLiteral("tarvil.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Setup]\nInterval=0\nSound=0\nServer1=" + dovecot->Server().toUtf8() +
                  "\nUser Name1=alice\nPassword1=wonderland\nSecurity1=none\n");
        ini.close();
    }

    void aScreenReaderReadsAndPressesEveryWindow() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(TARVIL_BINARY_DIR "/tarvil"),
                      {QStringLiteral("--settings"), dir.filePath(QStringLiteral("tarvil.ini"))});
        QVERIFY(program.waitForStarted());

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

    void cleanupTestCase() {
        if (program.state() == QProcess::Running) {
            program.terminate();
            if (!program.waitForFinished(5000))
                program.kill();
        }
    }
};

QTEST_GUILESS_MAIN(TestAccessibleX11)
#include "test_accessible_x11.moc"
