// SPDX-License-Identifier: GPL-3.0-or-later
// Once the program is ending (QCoreApplication::exit() has been called), every
// wait of the mail component ends at once as an interrupted call, and so does
// every later one: nothing hangs, nothing spins. A program of its own, since
// after exit() no nested event loop of this process waits again; and before
// that, a helper process ended by Exit in the middle of a check.
#include "mail/Pop3.h"
#include "platform/Sockets.h"
#include "tests/harness/FakeServer.h"
#include "tests/harness/MailCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestExit : public QObject {
    Q_OBJECT

  private slots:
    // The program ended by Exit in the middle of a check: the process is gone
    // within a second of it, whatever the server does. First, while the
    // event loops of this process still run.
    void theProcessEndsSoonAfterExit_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("message"); // empty: the text of an interrupted call
        QTest::newRow("a reply line without end") << "flood" << QString();
        QTest::newRow("a name lookup that never answers") << "lookup" << QString();
        const QString canceled = QStringLiteral("Operation has been canceled");
        QTest::newRow("a sign-in the browser never answers") << "signin" << canceled;
        QTest::newRow("a refresh the token endpoint never answers") << "refresh" << canceled;
        QTest::newRow("a refresh whose token endpoint's name never resolves") << "tokenlookup" << canceled;
    }
    void theProcessEndsSoonAfterExit() {
        QFETCH(QString, mode);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(UseErrorTexts(dir.path()));
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        helper.setProcessEnvironment(environment);
        helper.start(QStringLiteral(EXIT_HELPER), {mode, dir.path()});
        QVERIFY(helper.waitForStarted(5000));
        QByteArray output;
        QElapsedTimer sinceEnding;
        while (!sinceEnding.isValid() && helper.waitForReadyRead(10000)) {
            output += helper.readAll();
            if (output.contains("ending\n"))
                sinceEnding.start();
        }
        QVERIFY2(sinceEnding.isValid(), output.constData());
        const bool finished = helper.waitForFinished(5000);
        const qint64 elapsed = sinceEnding.elapsed();
        if (!finished) {
            helper.kill();
            helper.waitForFinished(5000);
        }
        output += helper.readAll();
        QVERIFY2(finished, output.constData());
        qInfo("the process ended %lld ms after Exit", elapsed);
        QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
        const QString expected = message.isEmpty() ? WinsockErrorText(Winsock::WSAEINTR) : message;
        QVERIFY2(output.contains("message: " + expected.toUtf8() + "\n"), output.constData());
    }

    void waitsEndWhenTheProgramEnds() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(UseErrorTexts(dir.path()));
        const QString interrupted = WinsockErrorText(Winsock::WSAEINTR);

        // The server greets and logs in, then never answers STAT.
        TFakeServer fake({Fake::Line("+OK ready"), Fake::Expect("USER alice"), Fake::Line("+OK"),
                          Fake::Expect("PASS secret1"), Fake::Line("+OK"), Fake::Hold()});
        QVERIFY(fake.Listen());
        TPOP3 pop3(nullptr);
        pop3.Security = csNone;
        pop3.Server = fake.Server();
        pop3.UserName = QStringLiteral("alice");
        pop3.Password = QStringLiteral("secret1");
        pop3.Open();
        pop3.Login();

        QElapsedTimer sinceExit;
        QTimer::singleShot(200, [&sinceExit] {
            sinceExit.start();
            QCoreApplication::exit(0);
        });
        QString message;
        try {
            pop3.Stat();
        } catch (const ESocketError& e) {
            message = e.Message;
        }
        QCOMPARE(message, interrupted);
        QVERIFY(sinceExit.isValid());
        QVERIFY(sinceExit.elapsed() < 1000);
        pop3.Disconnect();

        // A whole check started afterwards fails at its first wait, at once.
        QElapsedTimer clock;
        clock.start();
        message.clear();
        try {
            pop3.Open();
            pop3.Login();
        } catch (const ESocketError& e) {
            message = e.Message;
        }
        pop3.Disconnect();
        QCOMPARE(message, interrupted);
        QVERIFY(clock.elapsed() < 1000);

        // So does a name lookup.
        pop3.Server = QStringLiteral("localhost");
        clock.restart();
        message.clear();
        try {
            pop3.Open();
        } catch (const ESocketError& e) {
            message = e.Message;
        }
        pop3.Disconnect();
        QCOMPARE(message, interrupted);
        QVERIFY(clock.elapsed() < 1000);
    }
};

QTEST_GUILESS_MAIN(TestExit)
#include "test_exit.moc"
