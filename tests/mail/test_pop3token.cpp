// SPDX-License-Identifier: GPL-3.0-or-later
// The login by token (SASL XOAUTH2 and OAUTHBEARER) against a scripted fake
// server speaking TLS with a test authority: the lines on the wire byte for
// byte, what each refusal leaves, and that a token goes nowhere but into its
// one line over TLS.
#include "mail/Pop3.h"
#include "platform/Sockets.h"
#include "tests/harness/Certificates.h"
#include "tests/harness/FakeServer.h"
#include "tests/harness/MailCheck.h"

#include <QTemporaryDir>
#include <QTest>

// Runs the POP3 client through token logins against a fake server that plays a fixed script, then
// compares what the server received, what the check returned and what the client kept. The QtTest
// object holds one test authority and one certificate for the whole run, while each test builds
// its own server and client. A test scripts the server, gives it the certificate where TLS is
// spoken, calls Listen(), and only then builds the client from the server's address. Expected
// payloads are built here independently of the client, so a change to the wire format shows up as
// a byte difference.
Q_DECLARE_METATYPE(TConnectionSecurity)
Q_DECLARE_METATYPE(TFakeScript)
Q_DECLARE_METATYPE(TTokenMechanism)

namespace {
const QString User = QStringLiteral("alice@example.com");
// 78 characters, well above the 16 from which the mask takes effect, with a varied head and a
// uniform tail so that pieces can be cut from either end.
const QString Token = QStringLiteral("ya29.a0AfB_byC-the-token-of-this-test-") + QString(40, QLatin1Char('x'));
// Dovecot's challenge for a refused token: {"status":"401","schemes":"bearer","scope":"mail"}.
const QByteArray Challenge = "+ eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJtYWlsIn0=";
// A whole multi-line reply with its closing dot and its own line ends, so it goes out through Send
// rather than Line. It offers both token mechanisms, which leaves the choice to the client's
// preference.
const QByteArray Capabilities = "+OK\r\nTOP\r\nUIDL\r\nUSER\r\nSASL PLAIN XOAUTH2 OAUTHBEARER\r\n.\r\n";

// The literal is split after \x01 because a hex escape takes in every hex digit that follows:
// "\x01auth" would read the "a" as part of the escape.
QByteArray xoauth2(const QString& token = Token) {
    return ("user=" + User.toUtf8() + "\x01" + "auth=Bearer " + token.toUtf8() + "\x01\x01").toBase64();
}
// This response names the port, so it can be built only for a server that is already listening.
// That is why the data rows carry a placeholder instead of the response itself.
QByteArray oauthbearer(quint16 port) {
    return ("n,a=" + User.toUtf8() + ",\x01host=127.0.0.1\x01port=" + QByteArray::number(port) + "\x01" +
            "auth=Bearer " + Token.toUtf8() + "\x01\x01")
        .toBase64();
}

// The rest of a check after a login that worked.
TFakeScript checked() {
    // The 3 in the STAT reply is the number theLinesOnTheWire later expects in MessageCount.
    return {Fake::Expect("STAT"), Fake::Line("+OK 3 300"), Fake::Expect("QUIT"), Fake::Line("+OK Bye"), Fake::Close()};
}
} // namespace

class TestPop3Token : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Its certificate is handed to each client as a certificate to trust, which is how the fake
    // server's identity passes verification.
    TTestAuthority authority_;
    // Issued once in initTestCase and reused by each server that speaks TLS.
    TTestIdentity identity_;

    // Call it after fake.Listen(), as the tests here do. Mechanism keeps its default, and the
    // tests that leave it so expect XOAUTH2 from a server offering both. Tests that need another
    // token, mechanism or security change the returned object before the check.
    std::unique_ptr<TPOP3> account(const TFakeServer& fake, TConnectionSecurity security) {
        auto pop3 = std::make_unique<TPOP3>(nullptr, QList<QSslCertificate>{authority_.Certificate()});
        pop3->Security = security;
        pop3->Server = fake.Server();
        pop3->UserName = User;
        pop3->LoginMethod = lmToken;
        pop3->AccessToken = Token;
        pop3->TimeOut = 10;
        return pop3;
    }

  private slots:
    // A failed QVERIFY here makes QtTest skip the test functions, so they can rely on identity_
    // and the error texts. The authority is checked before it issues, so a failure points at the
    // right step.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(UseErrorTexts(dir_.path()));
        QVERIFY(authority_.Ok());
        identity_ = authority_.Issue();
        QVERIFY(identity_.Ok());
    }

    // QtTest calls this after each test function and each data row, when the client and server
    // local to it have been destroyed, so it looks at what they left behind.
    void cleanup() { VerifySocketsAtRest(); }

    // Every line the client sends, byte for byte, for each way a token login
    // goes. "RESPONSE" in the lines stands for the initial response of the
    // mechanism used.
    void theLinesOnTheWire_data() {
        // The values streamed into each row below must follow the order and the exact types of
        // these columns.
        QTest::addColumn<TConnectionSecurity>("security");
        QTest::addColumn<TTokenMechanism>("preferred");
        QTest::addColumn<TFakeScript>("script"); // after the greeting (and STLS)
        // Selects which response replaces "RESPONSE". It differs from preferred only in the row
        // where the server offers XOAUTH2 alone.
        QTest::addColumn<TTokenMechanism>("used");
        QTest::addColumn<QList<QByteArray>>("lines");
        // Empty means the check worked, and then the message count is compared too.
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("refused"); // TokenRefused afterwards
        const QByteArray r = "RESPONSE";
        // Expect() without a text leaves the response line open, since its content depends on the
        // mechanism and perhaps the port. The comparison of all received bytes in the test settles
        // it.
        auto login = [](const QByteArray& mechanism) {
            return TFakeScript{Fake::Expect("CAPA"), Fake::Send(Capabilities), Fake::Expect("AUTH " + mechanism),
                               Fake::Line("+ "),     Fake::Expect(),           Fake::Line("+OK Logged in.")};
        };
        QTest::newRow("XOAUTH2, SSL/TLS")
            << csTls << tmXOAuth2 << (login("XOAUTH2") + checked()) << tmXOAuth2
            << QList<QByteArray>{"CAPA", "AUTH XOAUTH2", r, "STAT", "QUIT"} << QString() << false;
        QTest::newRow("XOAUTH2, STARTTLS: CAPA only after TLS")
            << csStartTls << tmXOAuth2 << (login("XOAUTH2") + checked()) << tmXOAuth2
            << QList<QByteArray>{"STLS", "CAPA", "AUTH XOAUTH2", r, "STAT", "QUIT"} << QString() << false;
        QTest::newRow("OAUTHBEARER where preferred")
            << csTls << tmOAuthBearer << (login("OAUTHBEARER") + checked()) << tmOAuthBearer
            << QList<QByteArray>{"CAPA", "AUTH OAUTHBEARER", r, "STAT", "QUIT"} << QString() << false;
        // Also covers looser server replies: the mechanism in lower case, a continuation "+"
        // without the blank, and a bare "+OK". The client must still send the name in capitals.
        QTest::newRow("OAUTHBEARER preferred, XOAUTH2 alone offered")
            << csTls << tmOAuthBearer
            << (TFakeScript{Fake::Expect("CAPA"), Fake::Send("+OK\r\nSASL xoauth2\r\n.\r\n"),
                            Fake::Expect("AUTH XOAUTH2"), Fake::Line("+"), Fake::Expect(), Fake::Line("+OK")} +
                checked())
            << tmXOAuth2 << QList<QByteArray>{"CAPA", "AUTH XOAUTH2", r, "STAT", "QUIT"} << QString() << false;

        // Three rows share this text: no SASL line, a SASL line without a token mechanism, and a
        // refused CAPA. In each the client stops after CAPA, sending neither AUTH nor QUIT.
        const QString noToken = QStringLiteral("The server does not offer sign-in by token (XOAUTH2)");
        QTest::newRow("no SASL") << csTls << tmXOAuth2
                                 << TFakeScript{Fake::Expect("CAPA"), Fake::Send("+OK\r\nUSER\r\n.\r\n"), Fake::Hold()}
                                 << tmXOAuth2 << QList<QByteArray>{"CAPA"} << noToken << false;
        QTest::newRow("SASL without a token mechanism")
            << csTls << tmXOAuth2
            << TFakeScript{Fake::Expect("CAPA"), Fake::Send("+OK\r\nSASL PLAIN LOGIN\r\n.\r\n"), Fake::Hold()}
            << tmXOAuth2 << QList<QByteArray>{"CAPA"} << noToken << false;
        QTest::newRow("CAPA refused") << csTls << tmXOAuth2
                                      << TFakeScript{Fake::Expect("CAPA"), Fake::Line("-ERR no"), Fake::Hold()}
                                      << tmXOAuth2 << QList<QByteArray>{"CAPA"} << noToken << false;

        const QString failed = QStringLiteral("-ERR [AUTH] Authentication failed.");
        // After a challenge the server gives its -ERR only once the client has answered, so the
        // client must send one more line. Expect("") demands an empty line, unlike Expect(). The
        // message is the final -ERR, not the challenge.
        QTest::newRow("refused after a challenge, XOAUTH2: an empty line")
            << csTls << tmXOAuth2 << TFakeScript{Fake::Expect("CAPA"),
                                                 Fake::Send(Capabilities),
                                                 Fake::Expect("AUTH XOAUTH2"),
                                                 Fake::Line("+ "),
                                                 Fake::Expect(),
                                                 Fake::Line(Challenge),
                                                 Fake::Expect(""),
                                                 Fake::Line(failed.toUtf8()),
                                                 Fake::Hold()}
            << tmXOAuth2 << QList<QByteArray>{"CAPA", "AUTH XOAUTH2", r, ""} << failed << true;
        // The same exchange over STARTTLS, but this mechanism answers the challenge with a fixed
        // text instead of an empty line.
        QTest::newRow("refused after a challenge, OAUTHBEARER: AQ==")
            << csStartTls << tmOAuthBearer << TFakeScript{Fake::Expect("CAPA"),
                                                          Fake::Send(Capabilities),
                                                          Fake::Expect("AUTH OAUTHBEARER"),
                                                          Fake::Line("+ "),
                                                          Fake::Expect(),
                                                          Fake::Line(Challenge),
                                                          Fake::Expect("AQ=="),
                                                          Fake::Line(failed.toUtf8()),
                                                          Fake::Hold()}
            << tmOAuthBearer << QList<QByteArray>{"STLS", "CAPA", "AUTH OAUTHBEARER", r, "AQ=="} << failed << true;
        const QByteArray microsoft = "-ERR Authentication failure: unknown user name or bad password.";
        // With no challenge there is nothing to answer, so the response is the last line sent. The
        // -ERR follows the token and therefore counts as a refusal of it.
        QTest::newRow("refused at once")
            << csTls << tmXOAuth2
            << TFakeScript{Fake::Expect("CAPA"), Fake::Send(Capabilities), Fake::Expect("AUTH XOAUTH2"),
                           Fake::Line("+ "),     Fake::Expect(),           Fake::Line(microsoft),
                           Fake::Hold()}
            << tmXOAuth2 << QList<QByteArray>{"CAPA", "AUTH XOAUTH2", r} << QString::fromLatin1(microsoft) << true;
        // TokenRefused stays false: the server turned down the command before it saw a token, so
        // this says nothing about whether the token is good.
        QTest::newRow("AUTH refused: no token is sent")
            << csTls << tmXOAuth2
            << TFakeScript{Fake::Expect("CAPA"), Fake::Send(Capabilities), Fake::Expect("AUTH XOAUTH2"),
                           Fake::Line("-ERR [AUTH] Plaintext authentication disallowed"), Fake::Hold()}
            << tmXOAuth2 << QList<QByteArray>{"CAPA", "AUTH XOAUTH2"}
            << "-ERR [AUTH] Plaintext authentication disallowed" << false;
        // The second piece is cut from the base64 response. Its characters 8 to 47 encode bytes 6
        // to 35, which hold most of the user name, "auth=Bearer " and just the first character of
        // the token. Masking the token alone would miss it, so the client has to mask the response
        // as well.
        QTest::newRow("a refusal that shows the token is masked")
            << csTls << tmXOAuth2
            << TFakeScript{Fake::Expect("CAPA"),
                           Fake::Send(Capabilities),
                           Fake::Expect("AUTH XOAUTH2"),
                           Fake::Line("+ "),
                           Fake::Expect(),
                           Fake::Line("-ERR no such token: " + Token.toUtf8() + " or " + xoauth2().mid(8, 40)),
                           Fake::Hold()}
            << tmXOAuth2 << QList<QByteArray>{"CAPA", "AUTH XOAUTH2", r} << "-ERR no such token: **** or ****" << true;
        // The script is only Hold() because the test itself adds the STLS exchange and its
        // refusal. The client must give up here instead of going on unencrypted.
        QTest::newRow("STLS refused: neither CAPA nor a token")
            << csStartTls << tmXOAuth2 << TFakeScript{Fake::Hold()} << tmXOAuth2 << QList<QByteArray>{"STLS"}
            << "The server does not offer STLS (encrypted login); choose None under Security to log in unencrypted"
            << false;
    }
    // Plays one row: puts the greeting and any STLS exchange before the row's script, runs the
    // check, then compares outcome, flags, received bytes and transcript.
    void theLinesOnTheWire() {
        QFETCH(TConnectionSecurity, security);
        QFETCH(TTokenMechanism, preferred);
        QFETCH(TFakeScript, script);
        QFETCH(TTokenMechanism, used);
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QString, message);
        QFETCH(bool, refused);

        TFakeScript whole{Fake::Line("+OK ready")};
        // A STARTTLS row that expects a single line is taken to be the one where STLS is refused.
        // A new STARTTLS row with only one line would get this refusal too.
        if (security == csStartTls && lines.size() == 1)
            whole << Fake::Expect("STLS") << Fake::Line("-ERR not here");
        else if (security == csStartTls)
            whole << Fake::Expect("STLS") << Fake::Line("+OK Begin TLS") << Fake::StartTls();
        whole << script;
        TFakeServer fake(whole);
        // The last argument is true for SSL/TLS, where the connection starts encrypted. With
        // STARTTLS it is false, and the StartTls() step in the script makes the switch.
        fake.SetTls(identity_.Certificate(), identity_.Key(), security == csTls);
        QVERIFY(fake.Listen());
        auto pop3 = account(fake, security);
        pop3->Mechanism = preferred;
        const TCheckOutcome outcome = CheckAccount(*pop3);
        QCOMPARE(outcome.Message, message);
        QCOMPARE(pop3->TokenRefused, refused);
        // LoginRefused stays false in every row: a refused token is reported through TokenRefused
        // alone.
        QVERIFY(!pop3->LoginRefused);
        if (message.isEmpty())
            QCOMPARE(pop3->MessageCount, 3);

        // Built only now because the OAUTHBEARER response needs the port of the listening server.
        const QByteArray response = used == tmXOAuth2 ? xoauth2() : oauthbearer(fake.Port());
        QByteArray expected;
        for (QByteArray line : lines)
            expected += (line == "RESPONSE" ? response : line) + "\r\n";
        // The last bytes may still be on their way when the check returns, so this waits for them.
        // It passes the moment the bytes match, so the pause and second comparison below are
        // needed to catch a line sent too many.
        QTRY_COMPARE(fake.Received(), expected);
        QTest::qWait(50);
        QCOMPARE(fake.Received(), expected);
        QVERIFY2(fake.Failures().isEmpty(), qPrintable(fake.Failures().join('\n')));

        // The token, and its response, in no transcript line and no message.
        const QString transcript = pop3->Transcript.join(QLatin1Char('\n'));
        // The mask serves as a detector: if masking leaves the text unchanged, it held no piece
        // long enough to be covered.
        for (const QString& shown : {transcript, outcome.Message}) {
            QVERIFY2(Pop3Text::MaskToken(shown, Token) == shown, qPrintable(shown));
            QVERIFY2(Pop3Text::MaskToken(shown, QString::fromLatin1(response)) == shown, qPrintable(shown));
        }
        if (lines.contains("RESPONSE")) {
            // The transcript holds both directions, so the entry after AUTH is the server's "+"
            // and the one after that is the response, which must appear as "****".
            const qsizetype auth = pop3->Transcript.indexOf(QStringLiteral("AUTH ") + TokenMechanismName(used));
            QVERIFY(auth >= 0);
            QCOMPARE(pop3->Transcript.value(auth + 2), QStringLiteral("****"));
        }
    }

    // The whole transcript of a token login.
    void theTranscript() {
        TFakeScript script{Fake::Line("+OK ready"),      Fake::Expect("CAPA"), Fake::Send(Capabilities),
                           Fake::Expect("AUTH XOAUTH2"), Fake::Line("+ "),     Fake::Expect(),
                           Fake::Line("+OK Logged in.")};
        TFakeServer fake(script + checked());
        fake.SetTls(identity_.Certificate(), identity_.Key(), true);
        QVERIFY(fake.Listen());
        auto pop3 = account(fake, csTls);
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        // The server's lines are kept as received, including the closing dot of the CAPA reply and
        // the blank in "+ ". Only the response is replaced.
        QCOMPARE(pop3->Transcript,
                 (QStringList{"+OK ready", "CAPA", "+OK", "TOP", "UIDL", "USER", "SASL PLAIN XOAUTH2 OAUTHBEARER", ".",
                              "AUTH XOAUTH2", "+ ", "****", "+OK Logged in.", "STAT", "+OK 3 300", "QUIT", "+OK Bye"}));
    }

    // A server's mechanisms are asked for once: the next check of it sends
    // as many commands as a check with a password (AUTH and the response for
    // USER and PASS). An AUTH it refuses makes the check after ask again.
    void theMechanismsAreAskedForOnce() {
        // The response can be scripted exactly here, because the XOAUTH2 form does not contain the
        // port.
        const TFakeScript login{Fake::Expect("AUTH XOAUTH2"), Fake::Line("+ "), Fake::Expect(xoauth2()),
                                Fake::Line("+OK Logged in.")};
        const TFakeScript asked =
            TFakeScript{Fake::Line("+OK ready"), Fake::Expect("CAPA"), Fake::Send(Capabilities)} + login + checked();
        TFakeServer fake;
        // One script for each connection, in order: mechanisms asked for, mechanisms remembered,
        // AUTH refused, asked for again. A CAPA too many or too few would not fit the script of
        // its connection.
        fake.SetScripts(
            {asked,
             TFakeScript{Fake::Line("+OK ready")} + login + checked(),
             {Fake::Line("+OK ready"), Fake::Expect("AUTH XOAUTH2"), Fake::Line("-ERR not any more"), Fake::Hold()},
             asked});
        fake.SetTls(identity_.Certificate(), identity_.Key(), true);
        QVERIFY(fake.Listen());
        auto pop3 = account(fake, csTls);
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        // Received() keeps growing across connections, so its size after the first check marks
        // where the second one starts.
        const QByteArray first = fake.Received();
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        // Four lines (AUTH, response, STAT, QUIT) split at the line feed give five parts, the last
        // one empty, hence the minus one. Each part keeps its carriage return, as the next
        // comparison shows.
        const QList<QByteArray> second = fake.Received().mid(first.size()).split('\n');
        QCOMPARE(second.size() - 1, 4);
        QCOMPARE(second.first(), QByteArray("AUTH XOAUTH2\r"));
        QCOMPARE(CheckAccount(*pop3).Message, QStringLiteral("-ERR not any more"));
        QVERIFY(!pop3->TokenRefused);
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        QCOMPARE(fake.Connections(), 4);
        QVERIFY2(fake.Failures().isEmpty(), qPrintable(fake.Failures().join('\n')));
        // Four checks but two CAPA commands: one in the first check and one in the fourth, after
        // the refusal in the third.
        QCOMPARE(fake.Received().count("CAPA\r\n"), 2);
    }

    // A token is much longer than a command line of the old limit: it goes
    // whole, on its line.
    void aLongTokenGoesWhole() {
        // With user name and framing this makes 4037 bytes, or 5384 characters in base64, all
        // expected as a single line.
        const QString token = QString(4000, QLatin1Char('T'));
        TFakeServer fake({Fake::Line("+OK ready"), Fake::Expect("CAPA"), Fake::Send(Capabilities),
                          Fake::Expect("AUTH XOAUTH2"), Fake::Line("+ "), Fake::Expect(xoauth2(token)),
                          Fake::Line("+OK"), Fake::Expect("STAT"), Fake::Line("+OK 0 0"), Fake::Expect("QUIT"),
                          Fake::Line("+OK"), Fake::Close()});
        fake.SetTls(identity_.Certificate(), identity_.Key(), true);
        QVERIFY(fake.Listen());
        auto pop3 = account(fake, csTls);
        // Replaces the token set by account(), and must come before the check.
        pop3->AccessToken = token;
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        QVERIFY2(fake.Failures().isEmpty(), qPrintable(fake.Failures().join('\n')));
    }

    // With Security None a token login is refused before anything goes on
    // the network, and so is one without a token.
    void neverATokenInClear() {
        TFakeServer fake({Fake::Line("+OK ready"), Fake::Hold()});
        QVERIFY(fake.Listen());
        auto pop3 = account(fake, csNone);
        // What a check before left says nothing of this one.
        pop3->TokenRefused = true;
        // Both flags are set beforehand to show that the check clears them even when it stops
        // before connecting.
        pop3->LoginRefused = true;
        const TCheckOutcome outcome = CheckAccount(*pop3);
        QVERIFY(!pop3->TokenRefused);
        QVERIFY(!pop3->LoginRefused);
        QCOMPARE(outcome.Class, QStringLiteral("EMailError"));
        QCOMPARE(outcome.Message, QStringLiteral("Sign-in by token needs an encrypted connection: choose SSL/TLS or "
                                                 "STARTTLS under Security"));
        QCOMPARE(pop3->Status, psIdle);
        // Login alone, after an Open with another mode, refuses as well.
        pop3->Security = csTls;
        // Open with SSL/TLS passes the security test, and the connection count below shows that it
        // does not connect yet. Changing Security afterwards means Login has to test the mode
        // itself instead of relying on Open.
        pop3->Open();
        pop3->Security = csNone;
        QCOMPARE(Outcome([&] { pop3->Login(); }).Message, outcome.Message);
        pop3->Disconnect();
        // Gives a connection attempt time to reach the server, since a count taken at once could
        // be zero merely because it had not been noticed yet.
        QTest::qWait(100);
        QCOMPARE(fake.Connections(), 0);

        // This server could carry a token login as far as CAPA, so the empty Received() below is
        // the client's own doing: it stops for lack of a token before sending a command.
        TFakeServer tls({Fake::Line("+OK ready"), Fake::Expect("CAPA"), Fake::Send(Capabilities), Fake::Hold()});
        tls.SetTls(identity_.Certificate(), identity_.Key(), true);
        QVERIFY(tls.Listen());
        auto empty = account(tls, csTls);
        empty->AccessToken.clear();
        QCOMPARE(CheckAccount(*empty).Message, QStringLiteral("There is no token to sign in with"));
        QCOMPARE(tls.Received(), QByteArray());
    }

    // The piece of a token that the mask covers: long ones, not the short
    // pieces any text may hold by chance.
    void theTokenMask_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("masked");
        QTest::newRow("the whole token") << "-ERR " + Token + " is unknown"
                                         << "-ERR **** is unknown";
        // 16 characters is the shortest piece that is masked, and the next row, one character
        // shorter, must come back unchanged. Moving the limit breaks one of the two.
        QTest::newRow("16 characters of it") << "-ERR " + Token.mid(10, 16) << "-ERR ****";
        QTest::newRow("15 characters of it") << "-ERR " + Token.mid(10, 15) << "-ERR " + Token.mid(10, 15);
        // Takes one piece from each end of the token, so the mask has to find pieces anywhere in
        // it and replace each one separately.
        QTest::newRow("two pieces") << Token.left(20) + " and " + Token.right(20) << "**** and ****";
        // "Authentication" and the token both contain "the", which is far too short to be masked.
        QTest::newRow("words it shares") << "-ERR [AUTH] Authentication failed."
                                         << "-ERR [AUTH] Authentication failed.";
    }
    void theTokenMask() {
        QFETCH(QString, text);
        QFETCH(QString, masked);
        // Calls the mask directly with neither server nor client, so a failure here lies in the
        // mask itself and not in how the login uses it.
        QCOMPARE(Pop3Text::MaskToken(text, Token), masked);
    }
};

// Runs the tests under a QCoreApplication: event loop and sockets work, and no display is needed.
QTEST_GUILESS_MAIN(TestPop3Token)
#include "test_pop3token.moc"
