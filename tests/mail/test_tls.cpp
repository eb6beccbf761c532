// SPDX-License-Identifier: GPL-3.0-or-later
// Encrypted connections against a scripted fake server: the faults a real
// server never shows (a refused or answered-twice STLS, a handshake answered
// with garbage, one that never completes), and the port of each mode.
#include "mail/Pop3.h"
#include "platform/Sockets.h"
#include "platform/Timer.h"
#include "tests/harness/FakeServer.h"
#include "tests/harness/MailCheck.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Drives the POP3 client through its connection setup, mostly against a scripted server, and
// checks how each attempt ends. Tests with a data function run once per row, which supplies the
// security mode, the script or reply, and the expected result. In the fake-server tests the script
// is fixed first, the server listens, an account is built for it, and CheckAccount runs the whole
// check and hands back the error class and message. After that the tests look at what the client
// left behind, such as its status and socket, and often at the bytes the server received. The
// metatype declarations let the security mode and the script travel as test data columns.
Q_DECLARE_METATYPE(TConnectionSecurity)
Q_DECLARE_METATYPE(TFakeScript)

namespace {
// A TLS record of type handshake, as a ClientHello begins.
bool beginsTls(const QByteArray& bytes) {
    // The size test comes first so that neither index reads past the end of a short or empty
    // array. A record starting 0x15 0x03 gives false.
    return bytes.size() >= 3 && bytes[0] == 0x16 && bytes[1] == 0x03;
}
} // namespace

class TestTls : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

  private slots:
    void initTestCase() {
        // The directory has to exist before its path is handed on. A failure here in initTestCase
        // keeps Qt Test from running the test functions at all.
        QVERIFY(dir_.isValid());
        QVERIFY(UseErrorTexts(dir_.path()));
    }

    // Qt Test calls this after every row, even one that a failed check ended early. The client and
    // fake server are locals of the test function, so they are already destroyed by then.
    void cleanup() { VerifySocketsAtRest(); }

    // The port of each mode, and a port in the server field before them all.
    void thePortOfEachMode_data() {
        QTest::addColumn<TConnectionSecurity>("security");
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("port");
        // The first three rows give no port, so the expected number comes from the mode: 995 for
        // SSL/TLS, 110 for the other two.
        QTest::newRow("SSL/TLS") << csTls << "127.0.0.1" << 995;
        QTest::newRow("STARTTLS") << csStartTls << "127.0.0.1" << 110;
        QTest::newRow("None") << csNone << "127.0.0.1" << 110;
        QTest::newRow("SSL/TLS, port given") << csTls << "127.0.0.1:1234" << 1234;
        // 995 is the default of the other encrypted mode, so this row shows that a given port wins
        // and does not switch the mode's expectation.
        QTest::newRow("STARTTLS, port given") << csStartTls << "127.0.0.1:995" << 995;
        QTest::newRow("None, port given") << csNone << "127.0.0.1:2110" << 2110;
    }
    void thePortOfEachMode() {
        QFETCH(TConnectionSecurity, security);
        QFETCH(QString, server);
        QFETCH(int, port);
        TPOP3 pop3(nullptr);
        pop3.Security = security;
        pop3.Server = server;
        pop3.Open();
        // The port is compared straight after Open, with no fake server listening, so it must be
        // settled by the time Open returns, whether or not a connection follows.
        QCOMPARE(int(pop3.Port), port);
        pop3.Disconnect();
        // No service entry at all: the fallback of the mode.
        pop3.TlsServiceName = QStringLiteral("no-such-service-tarvil");
        pop3.ServiceName = QStringLiteral("no-such-service-tarvil");
        pop3.Open();
        if (!server.contains(QLatin1Char(':')))
            QCOMPARE(int(pop3.Port), security == csTls ? 995 : 110);
        pop3.Disconnect();
    }

    // A server that refuses STLS ends the check: neither USER nor PASS, and no
    // fall-back to a login in clear.
    void aRefusedStlsEndsTheCheck_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("-ERR") << QByteArray("-ERR Command not permitted");
        QTest::newRow("bare -ERR") << QByteArray("-ERR");
    }
    void aRefusedStlsEndsTheCheck() {
        QFETCH(QByteArray, reply);
        // The script goes on answering "+OK" after the refusal. A client that wrongly continued
        // with a login would be served, and its commands would show up in Received.
        TFakeServer fake({Fake::Line("+OK ready"), Fake::Expect("STLS"), Fake::Line(reply), Fake::Expect(),
                          Fake::Line("+OK"), Fake::Expect(), Fake::Line("+OK")});
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake, csStartTls);
        const TCheckOutcome outcome = CheckAccount(*pop3);
        QCOMPARE(outcome.Class, QStringLiteral("EMailError"));
        QCOMPARE(outcome.Message, QStringLiteral("The server does not offer STLS (encrypted login); choose None under "
                                                 "Security to log in unencrypted"));
        // The bytes reach the server asynchronously, so the first comparison retries until they
        // are there. The wait and second comparison then catch anything sent late, which the first
        // one alone would miss.
        QTRY_COMPARE(fake.Received(), QByteArray("STLS\r\n"));
        QTest::qWait(100);
        QCOMPARE(fake.Received(), QByteArray("STLS\r\n"));
        // The transcript ends at the command: the refusing reply is not recorded in it.
        QCOMPARE(pop3->Transcript, (QStringList{"+OK ready", "STLS"}));
        QCOMPARE(pop3->Socket, Winsock::InvalidSocket);
        // A refused STLS must not count as refused credentials, since no user name or password was
        // sent.
        QVERIFY(!pop3->LoginRefused);
    }

    // Bytes after the "+OK" to STLS and before the handshake could only come
    // from someone in the middle: the check ends before the handshake.
    void bytesAfterTheStlsReplyEndTheCheck_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("a second reply") << QByteArray("+OK Begin TLS negotiation\r\n+OK\r\n");
        // A single byte with no line end is enough; the check must not depend on a second complete
        // line.
        QTest::newRow("one byte") << QByteArray("+OK\r\nX");
    }
    void bytesAfterTheStlsReplyEndTheCheck() {
        QFETCH(QByteArray, reply);
        // Send is used for the reply because the rows carry their own line ends, and both pieces
        // go out in one step.
        TFakeServer fake({Fake::Line("+OK ready"), Fake::Expect("STLS"), Fake::Send(reply), Fake::Hold()});
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake, csStartTls);
        const TCheckOutcome outcome = CheckAccount(*pop3);
        QCOMPARE(outcome.Class, QStringLiteral("EMailError"));
        QCOMPARE(outcome.Message, QStringLiteral("The server sent more than its answer to STLS; someone may be "
                                                 "tampering with the connection"));
        QTest::qWait(100);
        // Not even a ClientHello went out after STLS.
        QCOMPARE(fake.Received(), QByteArray("STLS\r\n"));
        QCOMPARE(pop3->Socket, Winsock::InvalidSocket);
    }

    // A handshake answered with bytes that are no TLS fails; nothing of the
    // login follows.
    void aHandshakeAnsweredWithGarbage_data() {
        QTest::addColumn<TConnectionSecurity>("security");
        QTest::addColumn<TFakeScript>("script");
        QTest::addColumn<int>("status");
        // The expected status depends on when the handshake runs: in SSL/TLS it is still part of
        // connecting, in STARTTLS the greeting has been read and the login stage has begun.
        QTest::newRow("SSL/TLS: a greeting in clear")
            << csTls << TFakeScript{Fake::Line("+OK POP3 ready"), Fake::Hold()} << int(psConnecting);
        QTest::newRow("SSL/TLS: garbage after the ClientHello")
            << csTls << TFakeScript{Fake::Sleep(200), Fake::Send(QByteArray(300, '\xAB')), Fake::Hold()}
            << int(psConnecting);
        // The pause separates the garbage from the "+OK". Arriving together with it, the bytes
        // would end the check before the handshake, with the other message about more than the
        // answer to STLS.
        QTest::newRow("STARTTLS: garbage after the ClientHello") << csStartTls
                                                                 << TFakeScript{Fake::Line("+OK ready"),
                                                                                Fake::Expect("STLS"),
                                                                                Fake::Line("+OK"),
                                                                                Fake::Sleep(300),
                                                                                Fake::Send(QByteArray(300, '\xAB')),
                                                                                Fake::Hold()}
                                                                 << int(psLoggingIn);
        // The length 7 is passed explicitly because the data holds a zero byte; without it the
        // array would stop after three bytes.
        QTest::newRow("STARTTLS: a fatal alert")
            << csStartTls
            << TFakeScript{Fake::Line("+OK ready"),
                           Fake::Expect("STLS"),
                           Fake::Line("+OK"),
                           Fake::Sleep(300),
                           Fake::Send(QByteArray("\x15\x03\x03\x00\x02\x02\x28", 7)),
                           Fake::Hold()}
            << int(psLoggingIn);
        QTest::newRow("SSL/TLS: a fatal alert")
            << csTls
            << TFakeScript{Fake::Sleep(200), Fake::Send(QByteArray("\x15\x03\x03\x00\x02\x02\x28", 7)), Fake::Hold()}
            << int(psConnecting);
        QTest::newRow("STARTTLS: closed during the handshake")
            << csStartTls
            << TFakeScript{Fake::Line("+OK ready"), Fake::Expect("STLS"), Fake::Line("+OK"), Fake::Sleep(300),
                           Fake::Close()}
            << int(psLoggingIn);
    }
    void aHandshakeAnsweredWithGarbage() {
        QFETCH(TConnectionSecurity, security);
        QFETCH(TFakeScript, script);
        QFETCH(int, status);
        TFakeServer fake(script);
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake, security);
        QElapsedTimer clock;
        clock.start();
        const TCheckOutcome outcome = CheckAccount(*pop3);
        QVERIFY2(outcome.Class == QStringLiteral("EMailError"), qPrintable(outcome.Class + ": " + outcome.Message));
        // Only the beginning is compared, as the reason that follows differs from row to row.
        QVERIFY2(
            outcome.Message.startsWith(QLatin1String("The encrypted connection to 127.0.0.1 could not be set up: ")),
            qPrintable(outcome.Message));
        // The longest scripted pause is 300 ms, so five seconds leaves room for a slow machine.
        QVERIFY2(clock.elapsed() < 5000, "the failure is not left to the watchdog");
        QCOMPARE(int(pop3->Status), status);
        QVERIFY(!pop3->CertificateFailure);
        QCOMPARE(pop3->Socket, Winsock::InvalidSocket);
        const QByteArray received = fake.Received();
        // "STLS\r\n" is six bytes long, so what remains should start with the ClientHello. In
        // SSL/TLS mode nothing precedes it.
        const QByteArray afterStls = security == csStartTls ? received.mid(6) : received;
        if (security == csStartTls)
            QVERIFY(received.startsWith("STLS\r\n"));
        QVERIFY(beginsTls(afterStls));
        QVERIFY(!received.contains("USER"));
        QVERIFY(!received.contains("secret1"));
    }

    // A handshake that never completes ends by the watchdog, like a connect.
    void aHandshakeThatNeverCompletesTimesOut_data() {
        QTest::addColumn<TConnectionSecurity>("security");
        QTest::addColumn<TFakeScript>("script");
        QTest::newRow("SSL/TLS") << csTls << TFakeScript{Fake::Hold()};
        QTest::newRow("STARTTLS") << csStartTls
                                  << TFakeScript{Fake::Line("+OK ready"), Fake::Expect("STLS"), Fake::Line("+OK"),
                                                 Fake::Hold()};
    }
    void aHandshakeThatNeverCompletesTimesOut() {
        QFETCH(TConnectionSecurity, security);
        QFETCH(TFakeScript, script);
        TFakeServer fake(script);
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake, security);
        // The limit counts in seconds: the elapsed time is expected between 1500 and 6000 ms,
        // which allows for a coarse timer and a slow machine.
        pop3->TimeOut = 2;
        QElapsedTimer clock;
        clock.start();
        const TCheckOutcome outcome = CheckAccount(*pop3);
        QCOMPARE(outcome.Class, QStringLiteral("ESocketError"));
        QCOMPARE(outcome.Message, QStringLiteral("Timed Out"));
        QVERIFY2(clock.elapsed() >= 1500 && clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(pop3->TimedOut);
        // The timer must be off after it has fired, or it could strike again on a component that
        // is idle.
        QVERIFY(!pop3->TimeOutTimer->Enabled());
        QCOMPARE(pop3->Socket, Winsock::InvalidSocket);
        QVERIFY(!fake.Received().contains("USER"));
    }

    // Cancel during the handshake ends it at once.
    void cancelDuringTheHandshake() {
        TFakeServer fake({Fake::Hold()});
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake, csTls);
        TPOP3* raw = pop3.get();
        // Scheduled before CheckAccount, which returns only when the check is over. With the
        // component as context object, the call is dropped if the component is destroyed first.
        QTimer::singleShot(300, raw, [raw] { raw->Cancel(); });
        const TCheckOutcome outcome = CheckAccount(*pop3);
        QCOMPARE(outcome.Message, QStringLiteral("Operation has been canceled"));
        QCOMPARE(pop3->Status, psCanceled);
        QCOMPARE(pop3->Socket, Winsock::InvalidSocket);
    }

    // A pin that is no fingerprint pins nothing and is refused before the
    // handshake, rather than leaving verification alone to stand in for it.
    void aPinThatIsNoFingerprintIsRefused() {
        TFakeServer fake({Fake::Hold()});
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake, csTls);
        // The same text gives an empty result in fingerprintsAreNormalized.
        pop3->PinnedCertificate = QStringLiteral("verified");
        const TCheckOutcome outcome = CheckAccount(*pop3);
        QCOMPARE(outcome.Message,
                 QStringLiteral("The certificate trusted for this account is not a SHA-256 fingerprint"));
    }

    void fingerprintsAreNormalized_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // 32 pairs of hex digits: 1 + 30 + 1, joined by 31 colons, 95 characters in all.
        const QString canonical = QStringLiteral("0A:") + QStringLiteral("BC:").repeated(30) + QStringLiteral("DE");
        QTest::newRow("canonical") << canonical << canonical;
        // The copy is needed because remove changes the string in place and canonical is const.
        QTest::newRow("lower case, no colons") << QString(canonical).remove(QLatin1Char(':')).toLower() << canonical;
        QTest::newRow("blanks around") << QStringLiteral("  ") + canonical + QStringLiteral(" ") << canonical;
        // 92 characters are exactly 31 whole pairs, so the text is well formed and only one byte
        // short.
        QTest::newRow("too short") << canonical.left(92) << QString();
        QTest::newRow("not hex") << QString(canonical).replace(0, 1, QLatin1Char('g')) << QString();
        QTest::newRow("the verified mark") << QStringLiteral("verified") << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void fingerprintsAreNormalized() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(TMailBase::NormalizeFingerprint(text), expected);
    }
};

// The client and fake server need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(TestTls)
#include "test_tls.moc"
