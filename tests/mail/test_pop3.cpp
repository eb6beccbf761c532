// SPDX-License-Identifier: GPL-3.0-or-later
// The POP3 client against a scripted fake server on loopback: the byte-level
// behaviour a real server never shows.
#include "mail/Pop3.h"
#include "platform/Sockets.h"
#include "platform/Timer.h"
#include "tests/harness/FakeServer.h"
#include "tests/harness/MailCheck.h"
#include "tests/harness/ProcStatus.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <ctime>

// Runs the POP3 client through scripted conversations on loopback and compares the error class and
// message, status, counts, transcript and timing that come out. Where a slot has a partner named
// with _data, Qt Test fills a table from the partner and runs the slot once for each row. A
// typical test builds a script, starts a fake server with it, takes an account that points at that
// server, runs a check or a login and then looks at both sides. Socket faults and the hook after
// socket calls are shared by the whole process, so cleanup takes them away after every run. The
// metatype lets a script be a column of such a table.
Q_DECLARE_METATYPE(TFakeScript)

namespace {
// Has no line end, because both uses differ: Fake::Line gets it as it is, sessionScript gets it
// with CR LF added, and the transcript is expected to show it bare.
const QByteArray Greeting = "+OK POP3 server ready";

// The CPU time a line of 10 MiB may cost; the sanitizers' checks of every
// memory access slow the same work down several times. And the sanitizer
// keeps freed memory aside for a while to catch late uses, so that the memory
// in use grows with everything that passes through: it says nothing there.
constexpr double CpuLimitForLongLine = UnderAddressSanitizer ? 3.0 : 0.5;
constexpr bool MemoryTellsTheUse = !UnderAddressSanitizer;

// A whole session, each reply given as the bytes the server sends.
TFakeScript sessionScript(const QByteArray& greeting, const QByteArray& userReply, const QByteArray& passReply,
                          const QByteArray& statReply, const QByteArray& quitReply,
                          const QByteArray& password = "secret1") {
    // The replies go out exactly as given, so a caller must put the line end into each one. That
    // is what lets a row send a bare LF or a last reply with no end at all. Each Expect stands
    // before the answer to its command, which keeps client and server in step.
    return {Fake::Send(greeting),  Fake::Expect("USER alice"),
            Fake::Send(userReply), Fake::Expect("PASS " + password),
            Fake::Send(passReply), Fake::Expect("STAT"),
            Fake::Send(statReply), Fake::Expect("QUIT"),
            Fake::Send(quitReply), Fake::Close()};
}

// Greeting to the reply to PASS, each reply a line.
TFakeScript upToPass(const QByteArray& passReply, const QByteArray& password = "secret1") {
    // Stops after the reply to PASS without closing, so that callers can append what comes next: a
    // held connection, a STAT exchange, a UIDL listing or a close.
    return {Fake::Line(Greeting), Fake::Expect("USER alice"), Fake::Line("+OK"), Fake::Expect("PASS " + password),
            Fake::Line(passReply)};
}

// A session that goes well in all but the STAT reply, which is given without its line end: CR LF
// is added here.
TFakeScript withStat(const QByteArray& statReply) {
    return sessionScript(Greeting + "\r\n", "+OK\r\n", "+OK Logged in.\r\n", statReply + "\r\n", "+OK Bye\r\n");
}

// The peak of the process's resident memory in KiB (VmHWM), after setting it
// back to what is resident now when asked; -1 when that cannot be done.
qint64 peakResidentKb(bool reset) {
    // The file object lives only inside this block. Its end closes the file and passes the
    // buffered write on to the kernel, so the reset has happened before the peak is read below.
    if (reset) {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
            return -1;
    }
    return ProcField(QStringLiteral("/proc/self/status"), "VmHWM:");
}

// Nine lines for one whole session; tests count on that number, as in 4 checks giving 36 lines.
// The reply to USER must be a plain "+OK" and the one to QUIT "+OK Bye", or the list does not fit
// the script.
QStringList fullTranscript(const QString& greeting, const QString& passReply, const QString& statReply) {
    return {greeting,
            QStringLiteral("USER alice"),
            QStringLiteral("+OK"),
            QStringLiteral("PASS ****"),
            passReply,
            QStringLiteral("STAT"),
            statReply,
            QStringLiteral("QUIT"),
            QStringLiteral("+OK Bye")};
}
} // namespace

class TestPop3 : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

  private slots:
    // A failure here makes Qt Test skip all the tests, which is right: the messages they compare
    // depend on the error texts set up in this directory. The directory is a member so that it
    // lasts for the whole run.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(UseErrorTexts(dir_.path()));
    }

    // Qt Test calls this after each test and each data row, failed ones included. The hooks go
    // first: they may hold references to locals of a test that has returned, and a fault left in
    // place would change the next row. Then the sockets are checked.
    void cleanup() {
        Winsock::SetSocketFaults({});
        Winsock::SetAfterSocketCall({});
        VerifySocketsAtRest();
    }

    // Pins the defaults of a component that nobody has set up; nothing connects.
    void construction() {
        TPOP3 pop3(nullptr);
        QCOMPARE(pop3.ServiceName, QStringLiteral("pop3"));
        QCOMPARE(pop3.DefaultPort, 110);
        // Encrypted from the first byte unless told otherwise.
        QCOMPARE(pop3.Security, csTls);
        QCOMPARE(pop3.TlsServiceName, QStringLiteral("pop3s"));
        QCOMPARE(pop3.TlsDefaultPort, 995);
        // With no certificate pinned and no handlers set, a new component needs nothing from its
        // owner before use.
        QVERIFY(pop3.PinnedCertificate.isEmpty());
        QCOMPARE(pop3.Status, psIdle);
        QCOMPARE(pop3.MessageCount, 0);
        QCOMPARE(pop3.MailboxSize, 0);
        QVERIFY(!pop3.CheckReplies);
        QVERIFY(!pop3.OnStatusChange);
        QVERIFY(!pop3.OnProgress);
        QCOMPARE(pop3.TimeOut, 60);
        // The first and last status numbers and the one-byte size are fixed here, so that a value
        // added or moved in the enumeration shows up as a failure.
        QCOMPARE(int(psIdle), 0);
        QCOMPARE(int(psTimedOut), 8);
        QCOMPARE(sizeof(TPOP3Status), 1u);
    }

    // Each row gives its values in the order of the columns below. An empty transcript means that
    // the row does not compare it. A count of -7 or a size of -9 in the expectations means that
    // the check never stored one.
    void session_data() {
        QTest::addColumn<TFakeScript>("script");
        // The placeholders are needed because the port is known only once the fake server listens;
        // session() fills them in.
        QTest::addColumn<QString>("server"); // "": the fake server; {port}: its port
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("errorClass");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("count");   // MessageCount before the check is -7
        QTest::addColumn<qint64>("size"); // MailboxSize before the check is -9
        QTest::addColumn<QStringList>("transcript");
        // True only where the server answers USER or PASS with a complete refusal. A refused
        // greeting, a refused QUIT or a refusal cut short leaves it false.
        QTest::addColumn<bool>("refused"); // LoginRefused afterwards
        // Stands for "nothing" in three columns: no server of the row's own, no error class, no
        // message.
        const QString e = QString();
        const QString greeting = QString::fromLatin1(Greeting);
        const QString loggedIn = QStringLiteral("+OK Logged in.");

        // The plain case: from "+OK 2 320" the check takes 2 messages and 320 bytes, goes on to
        // QUIT and ends idle.
        QTest::newRow("STAT +OK 2 320") << withStat("+OK 2 320") << e << "secret1" << e << e << int(psIdle) << 2
                                        << qint64(320) << fullTranscript(greeting, loggedIn, "+OK 2 320") << false;
        QTest::newRow("STAT +OK 0 0") << withStat("+OK 0 0") << e << "secret1" << e << e << int(psIdle) << 0
                                      << qint64(0) << fullTranscript(greeting, loggedIn, "+OK 0 0") << false;
        // Words after the size are ignored: 3 and 1200 are taken although "octets" follows.
        QTest::newRow("STAT +OK 3 1200 octets")
            << withStat("+OK 3 1200 octets") << e << "secret1" << e << e << int(psIdle) << 3 << qint64(1200)
            << fullTranscript(greeting, loggedIn, "+OK 3 1200 octets") << false;
        // 40000 is above 32767, so a count kept in a signed 16-bit number would come out wrong.
        QTest::newRow("STAT 40000 messages") << withStat("+OK 40000 1240000") << e << "secret1" << e << e << int(psIdle)
                                             << 40000 << qint64(1240000) << QStringList() << false;
        // 3000000000 is above 2147483647, the most a signed 32-bit number holds, so the size needs
        // 64 bits; the literal carries LL and the column is qint64 for the same reason.
        QTest::newRow("STAT over 2 GB") << withStat("+OK 70000 3000000000") << e << "secret1" << e << e << int(psIdle)
                                        << 70000 << qint64(3000000000LL) << QStringList() << false;
        // A failed STAT leaves the connection to the caller's Disconnect.
        const QStringList uptoStat = {greeting, "USER alice", "+OK", "PASS ****", loggedIn, "STAT"};
        // The count is read up to the blank behind it. "+OK 5" has no such blank, so the text to
        // convert is empty, the message shows '' instead of '5', and -7 stays in place. The reply
        // itself is complete and does enter the transcript.
        QTest::newRow("STAT +OK 5") << withStat("+OK 5") << e << "secret1"
                                    << "EConvertError"
                                    << "'' is not a valid integer value" << int(psLoggingIn) << -7 << qint64(-9)
                                    << (QStringList(uptoStat) << "+OK 5") << false;
        QTest::newRow("STAT +OK abc 1") << withStat("+OK abc 1") << e << "secret1"
                                        << "EConvertError"
                                        << "'abc' is not a valid integer value" << int(psLoggingIn) << -7 << qint64(-9)
                                        << QStringList() << false;
        // 99999999999 does not fit the 32-bit count. It has to fail like any other bad number and
        // must not wrap round to a smaller one.
        QTest::newRow("STAT +OK 99999999999 1") << withStat("+OK 99999999999 1") << e << "secret1"
                                                << "EConvertError"
                                                << "'99999999999' is not a valid integer value" << int(psLoggingIn)
                                                << -7 << qint64(-9) << QStringList() << false;
        // Only plain decimal digits count as a number: hexadecimal in either spelling is refused,
        // and so is a sign, even a plus. The whole text goes into the message unchanged.
        for (const char* bad : {"$10", "0x10", "-1", "+5"})
            QTest::newRow(qPrintable(QStringLiteral("STAT count %1").arg(QLatin1String(bad))))
                << withStat(QByteArray("+OK ") + bad + " 100") << e << "secret1"
                << "EConvertError" << QStringLiteral("'%1' is not a valid integer value").arg(QLatin1String(bad))
                << int(psLoggingIn) << -7 << qint64(-9) << QStringList() << false;
        // The count is stored before the size is converted.
        QTest::newRow("STAT size $10") << withStat("+OK 3 $10") << e << "secret1"
                                       << "EConvertError"
                                       << "'$10' is not a valid integer value" << int(psLoggingIn) << 3 << qint64(-9)
                                       << QStringList() << false;
        // Unlike "+OK 5", there is a blank after the count here, so 3 is stored before the empty
        // size fails; the size keeps its -9.
        QTest::newRow("STAT size empty") << withStat("+OK 3 ") << e << "secret1"
                                         << "EConvertError"
                                         << "'' is not a valid integer value" << int(psLoggingIn) << 3 << qint64(-9)
                                         << QStringList() << false;

        // A CR that is not followed by LF neither ends the line nor stays in it: "a", CR, "b" is
        // recorded as "ab".
        QTest::newRow("CR inside a line")
            << sessionScript("+OK a\rb\r\n", "+OK\r\n", "+OK Logged in.\r\n", "+OK 1 10\r\n", "+OK Bye\r\n") << e
            << "secret1" << e << e << int(psIdle) << 1 << qint64(10) << fullTranscript("+OK ab", loggedIn, "+OK 1 10")
            << false;
        // A plus sign and 299 letters make 300 characters. The transcript keeps the first 255, and
        // the session goes on as if nothing were special.
        const QByteArray longGreeting = "+" + QByteArray(299, 'g');
        QTest::newRow("300-character greeting")
            << sessionScript(longGreeting + "\r\n", "+OK\r\n", "+OK Logged in.\r\n", "+OK 1 10\r\n", "+OK Bye\r\n") << e
            << "secret1" << e << e << int(psIdle) << 1 << qint64(10)
            << fullTranscript(QString::fromLatin1(longGreeting.left(255)), loggedIn, "+OK 1 10") << false;
        // One plus sign and 300 letters of two bytes each, 601 bytes in all. The expected line is
        // the plus sign and 254 letters: 255 characters, though 509 bytes. The limit therefore
        // counts characters after decoding; counted in bytes, only 127 of the letters would be
        // left.
        const QByteArray umlauts = QByteArray("+") + QByteArray("\xc3\xbc").repeated(300);
        QTest::newRow("long UTF-8 greeting cut between characters")
            << sessionScript(umlauts + "\r\n", "+OK\r\n", "+OK Logged in.\r\n", "+OK 1 10\r\n", "+OK Bye\r\n") << e
            << "secret1" << e << e << int(psIdle) << 1 << qint64(10)
            << fullTranscript(QStringLiteral("+") + QString(254, QChar(0xFC)), loggedIn, "+OK 1 10") << false;
        QTest::newRow("UTF-8 reply") << sessionScript("+OK Gr\xc3\xbc\xc3\x9f Gott\r\n", "+OK\r\n",
                                                      "+OK Logged in.\r\n", "+OK 1 10\r\n", "+OK Bye\r\n")
                                     << e << "secret1" << e << e << int(psIdle) << 1 << qint64(10)
                                     << fullTranscript(QString::fromUtf8("+OK Gr\xc3\xbc\xc3\x9f Gott"), loggedIn,
                                                       "+OK 1 10")
                                     << false;
        // The bytes fc and df are not valid UTF-8, so the line is read as Latin-1 and gives the
        // same text as the UTF-8 row before it.
        QTest::newRow("Latin-1 reply") << sessionScript("+OK Gr\xfc\xdf Gott\r\n", "+OK\r\n", "+OK Logged in.\r\n",
                                                        "+OK 1 10\r\n", "+OK Bye\r\n")
                                       << e << "secret1" << e << e << int(psIdle) << 1 << qint64(10)
                                       << fullTranscript(QString::fromUtf8("+OK Gr\xc3\xbc\xc3\x9f Gott"), loggedIn,
                                                         "+OK 1 10")
                                       << false;
        // A line may end in LF alone, in every reply of the session.
        QTest::newRow("bare LF line ends")
            << sessionScript("+OK ready\n", "+OK\n", "+OK Logged in.\n", "+OK 4 40\n", "+OK Bye\n") << e << "secret1"
            << e << e << int(psIdle) << 4 << qint64(40) << fullTranscript("+OK ready", loggedIn, "+OK 4 40") << false;
        // A line that the close cuts off is no reply, whatever it begins with;
        // a STAT reply cut off takes no count.
        const QString cutOff = QStringLiteral("The server closed the connection in the middle of a reply");
        // Only the reply to QUIT is cut off, so count and size are already stored and stay. mid(0,
        // 8) drops the ninth line of the full transcript, since the unfinished reply is not
        // recorded.
        QTest::newRow("close after +OK without line end")
            << sessionScript(Greeting + "\r\n", "+OK\r\n", "+OK Logged in.\r\n", "+OK 1 10\r\n", "+OK") << e
            << "secret1"
            << "EMailError" << cutOff << int(psLoggingOut) << 1 << qint64(10)
            << (fullTranscript(greeting, loggedIn, "+OK 1 10").mid(0, 8)) << false;
        // "+OK 3 64" would convert without error, which is the danger: the size could have been
        // 640. With no line end the reply is dropped as a whole, and count and size keep their -7
        // and -9.
        QTest::newRow("STAT reply cut off by the close")
            << upToPass("+OK Logged in.") + TFakeScript{Fake::Expect("STAT"), Fake::Send("+OK 3 64"), Fake::Close()}
            << e << "secret1"
            << "EMailError" << cutOff << int(psLoggingIn) << -7 << qint64(-9) << uptoStat << false;
        // The error is the broken connection, not the refusal, and LoginRefused stays false: half
        // a line says nothing certain about the login.
        QTest::newRow("refusal cut off by the close") << TFakeScript{Fake::Line(Greeting), Fake::Expect("USER alice"),
                                                                     Fake::Send("-ERR no such us"), Fake::Close()}
                                                      << e << "secret1"
                                                      << "EMailError" << cutOff << int(psLoggingIn) << -7 << qint64(-9)
                                                      << QStringList{greeting, "USER alice"} << false;
        // The CR is no text, but it is a byte that arrived. So the close counts as one in the
        // middle of a reply, unlike the next row, where nothing came at all.
        QTest::newRow("close after a lone CR")
            << TFakeScript{Fake::Send("\r"), Fake::Close()} << e << "secret1"
            << "EMailError" << cutOff << int(psLoggingIn) << -7 << qint64(-9) << QStringList() << false;

        QTest::newRow("close before anything") << TFakeScript{Fake::Close()} << e << "secret1"
                                               << "EMailError"
                                               << "The server closed the connection without a reply" << int(psLoggingIn)
                                               << -7 << qint64(-9) << QStringList() << false;
        // The connection is held open after the empty line, so the error must come from the line
        // itself and not from a close or a time limit.
        QTest::newRow("empty line") << TFakeScript{Fake::Send("\r\n"), Fake::Hold()} << e << "secret1"
                                    << "EMailError"
                                    << "The server sent an empty reply" << int(psLoggingIn) << -7 << qint64(-9)
                                    << QStringList() << false;
        // The server's own line becomes the message. No user name has been sent yet, so this is
        // not a refused login.
        QTest::newRow("-ERR greeting") << TFakeScript{Fake::Line("-ERR go away"), Fake::Hold()} << e << "secret1"
                                       << "EMailError"
                                       << "-ERR go away" << int(psLoggingIn) << -7 << qint64(-9) << QStringList()
                                       << false;
        // The pause lets the first bytes arrive before the reset. A reset is reported as
        // ESocketError even in the middle of a reply, while an orderly close at the same point is
        // an EMailError.
        QTest::newRow("reset in the greeting")
            << TFakeScript{Fake::Send("+OK rea"), Fake::Sleep(100), Fake::Reset()} << e << "secret1"
            << "ESocketError"
            << "The connection was reset by the server" << int(psLoggingIn) << -7 << qint64(-9) << QStringList()
            << false;
        // The refusal goes into the message and LoginRefused is set. The transcript ends with the
        // command: the refusing line is not added to it.
        QTest::newRow("USER refused") << TFakeScript{Fake::Line(Greeting), Fake::Expect("USER alice"),
                                                     Fake::Line("-ERR no such user"), Fake::Hold()}
                                      << e << "secret1"
                                      << "EMailError"
                                      << "-ERR no such user" << int(psLoggingIn) << -7 << qint64(-9)
                                      << QStringList{greeting, "USER alice"} << true;
        // A refused password is reported like a refused user name. The PASS line is recorded with
        // its mask even though the login fails.
        QTest::newRow("wrong password") << upToPass("-ERR [AUTH] Authentication failed.") + TFakeScript{Fake::Hold()}
                                        << e << "secret1"
                                        << "EMailError"
                                        << "-ERR [AUTH] Authentication failed." << int(psLoggingIn) << -7 << qint64(-9)
                                        << QStringList{greeting, "USER alice", "+OK", "PASS ****"} << true;
        // All copies are masked, two in one line and one in a later reply. The numbers in the STAT
        // reply are still found in front of the mask.
        QTest::newRow("password echoed") << sessionScript(Greeting + "\r\n", "+OK\r\n",
                                                          "+OK welcome, s3cret-pw, s3cret-pw!\r\n",
                                                          "+OK 1 10 s3cret-pw\r\n", "+OK Bye\r\n", "s3cret-pw")
                                         << e << "s3cret-pw" << e << e << int(psIdle) << 1 << qint64(10)
                                         << fullTranscript(greeting, "+OK welcome, ****, ****!", "+OK 1 10 ****")
                                         << false;
        // The message shown to the user needs the mask as much as the transcript does, since it
        // carries the server's words.
        QTest::newRow("password echoed in a refusal")
            << upToPass("-ERR s3cret-pw is wrong", "s3cret-pw") + TFakeScript{Fake::Hold()} << e << "s3cret-pw"
            << "EMailError"
            << "-ERR **** is wrong" << int(psLoggingIn) << -7 << qint64(-9) << QStringList() << true;
        // The text is masked with the quotes around it, so that a password
        // that takes in a quote does not show either; the message's own words
        // stay as they are.
        QTest::newRow("password in a STAT error") << sessionScript(Greeting + "\r\n", "+OK\r\n", "+OK Logged in.\r\n",
                                                                   "+OK x'abc 5\r\n", "+OK Bye\r\n", "abc'")
                                                  << e << "abc'"
                                                  << "EConvertError"
                                                  << "'x'****' is not a valid integer value" << int(psLoggingIn) << -7
                                                  << qint64(-9) << QStringList() << false;
        // Three letters are enough to be masked when they stand as a word of their own: "+OK abc"
        // becomes "+OK ****".
        QTest::newRow("short password masked as a word")
            << sessionScript(Greeting + "\r\n", "+OK\r\n", "+OK abc\r\n", "+OK 1 10\r\n", "+OK Bye\r\n", "abc") << e
            << "abc" << e << e << int(psIdle) << 1 << qint64(10) << fullTranscript(greeting, "+OK ****", "+OK 1 10")
            << false;
        // Refusals that echo the password as servers were seen to.
        const QByteArray filler(240, 'x');
        // The order of masking and cutting matters here. "-ERR ", the filler and a blank take 246
        // characters, and the password has 24. Cut to 255 first, the line would keep the
        // password's first 9 characters, which no longer match it and would show. Masked first,
        // the line is 250 characters long.
        QTest::newRow("a long password echoed after 240 characters")
            << upToPass("-ERR " + filler + " Sup3rSecretPassword-1234", "Sup3rSecretPassword-1234") +
                   TFakeScript{Fake::Hold()}
            << e << "Sup3rSecretPassword-1234"
            << "EMailError"
            << "-ERR " + QString::fromLatin1(filler) + " ****" << int(psLoggingIn) << -7 << qint64(-9) << QStringList()
            << true;
        // The ff makes the line invalid as UTF-8, so it is read as Latin-1 and each umlaut of the
        // password turns into two other characters. The echo has to be found all the same; only
        // the invalid byte itself stays in the message.
        QTest::newRow("a UTF-8 password echoed after an invalid byte")
            << upToPass("-ERR \xff P\xc3\xa4ssw\xc3\xb6rd123 is wrong", "P\xc3\xa4ssw\xc3\xb6rd123") +
                   TFakeScript{Fake::Hold()}
            << e << QString::fromUtf8("P\xc3\xa4ssw\xc3\xb6rd123") << "EMailError"
            << QString::fromLatin1("-ERR \xff **** is wrong") << int(psLoggingIn) << -7 << qint64(-9) << QStringList()
            << true;
        // Upper and lower case are treated as equal when the echo is looked for.
        QTest::newRow("the password echoed in capitals")
            << upToPass("-ERR SUP3RSECRETPW", "Sup3rSecretPw") + TFakeScript{Fake::Hold()} << e << "Sup3rSecretPw"
            << "EMailError"
            << "-ERR ****" << int(psLoggingIn) << -7 << qint64(-9) << QStringList() << true;
        // A password of one letter. The quoted server text is masked, but the "a" in "is not a
        // valid integer value" stays, because the client's own words are not searched.
        QTest::newRow("a short password in a STAT error")
            << sessionScript(Greeting + "\r\n", "+OK\r\n", "+OK Logged in.\r\n", "+OK a 5\r\n", "+OK Bye\r\n", "a") << e
            << "a"
            << "EConvertError"
            << "'****' is not a valid integer value" << int(psLoggingIn) << -7 << qint64(-9) << QStringList() << false;
        // The same length as in the row with "+OK abc", but in a refusal, so that it is the
        // message and not the transcript that needs the mask.
        QTest::newRow("a password of three characters echoed")
            << upToPass("-ERR abc is wrong", "abc") + TFakeScript{Fake::Hold()} << e << "abc"
            << "EMailError"
            << "-ERR **** is wrong" << int(psLoggingIn) << -7 << qint64(-9) << QStringList() << true;
        // Echoes in forms the screen shows alike, and a bidirectional
        // control: the message shows no piece, and no format character.
        QTest::newRow("an echo with zero-width spaces between pieces of three")
            << upToPass("-ERR sec\xe2\x80\x8bret\xe2\x80\x8b-pw is wrong", "secret-pw") + TFakeScript{Fake::Hold()} << e
            << "secret-pw"
            << "EMailError"
            << "-ERR **** is wrong" << int(psLoggingIn) << -7 << qint64(-9) << QStringList() << true;
        // The override would make a screen show the reversed text as the password. Once the
        // control character is removed, "wp-terces" reads as it is written, so it can stay without
        // a mask.
        QTest::newRow("a reversed echo after a right-to-left override")
            << upToPass("-ERR \xe2\x80\xaewp-terces si", "secret-pw") + TFakeScript{Fake::Hold()} << e << "secret-pw"
            << "EMailError"
            << "-ERR wp-terces si" << int(psLoggingIn) << -7 << qint64(-9) << QStringList() << true;
        // Written in octal because a hexadecimal escape takes in all hex digits that follow: after
        // \x9f the "e99" would be read as part of the number. An octal escape ends after three
        // digits.
        const QByteArray strasse("stra\303\237e99"); // "straße99"
        // In capitals the sharp s becomes two letters, so the echo has 9 characters where the
        // password has 8. Comparing character by character would miss it.
        QTest::newRow("the password's sharp s echoed as SS")
            << upToPass("-ERR STRASSE99 refused", strasse) + TFakeScript{Fake::Hold()} << e
            << QString::fromUtf8(strasse) << "EMailError"
            << "-ERR **** refused" << int(psLoggingIn) << -7 << qint64(-9) << QStringList() << true;
        // The six letters are the full-width forms, three bytes each in UTF-8, and "-pw" is plain
        // ASCII. The match must treat both forms as the same letters.
        QTest::newRow("an echo in full-width letters")
            << upToPass("-ERR \xef\xbd\x93\xef\xbd\x85\xef\xbd\x83\xef\xbd\x92\xef\xbd\x85\xef\xbd\x94-pw",
                        "secret-pw") +
                   TFakeScript{Fake::Hold()}
            << e << "secret-pw"
            << "EMailError"
            << "-ERR ****" << int(psLoggingIn) << -7 << qint64(-9) << QStringList() << true;
        // A zero-width space, a soft hyphen and a right-to-left override. With these removed
        // nothing is left to show, so the reply counts as empty instead of giving a blank message.
        QTest::newRow("a refusal of characters that show nothing")
            << upToPass("\xe2\x80\x8b\xc2\xad\xe2\x80\xae") + TFakeScript{Fake::Hold()} << e << "secret1"
            << "EMailError"
            << "The server sent an empty reply" << int(psLoggingIn) << -7 << qint64(-9) << QStringList() << false;
        // The user name stays, in the transcript and in what the server
        // says; every other piece of the password is masked.
        QTest::newRow("the user name beside a masked echo")
            << sessionScript(Greeting + "\r\n", "+OK alice\r\n", "+OK alice-pw1 for alice\r\n", "+OK 1 10\r\n",
                             "+OK Bye\r\n", "alice-pw1")
            << e << "alice-pw1" << e << e << int(psIdle) << 1 << qint64(10)
            << QStringList{greeting, "USER alice", "+OK alice", "PASS ****", "+OK **** for alice",
                           "STAT",   "+OK 1 10",   "QUIT",      "+OK Bye"}
            << false;
        // Too late to spoil the result: count and size are stored already. The check still reports
        // the error, with the status of logging out, and it is no refused login.
        QTest::newRow("-ERR to QUIT") << sessionScript(Greeting + "\r\n", "+OK\r\n", "+OK Logged in.\r\n",
                                                       "+OK 1 10\r\n", "-ERR not now\r\n")
                                      << e << "secret1"
                                      << "EMailError"
                                      << "-ERR not now" << int(psLoggingOut) << 1 << qint64(10) << QStringList()
                                      << false;

        // The other rows take the server from the account; this one gives a name that has to be
        // resolved first.
        QTest::newRow("host name with port")
            << withStat("+OK 2 320") << "localhost:{port}"
            << "secret1" << e << e << int(psIdle) << 2 << qint64(320) << QStringList() << false;
        // The script is empty because the client goes to a port on which nobody listens. The
        // status shows that the check never got beyond connecting.
        QTest::newRow("refused connection")
            << TFakeScript{} << "127.0.0.1:{unused}"
            << "secret1"
            << "ESocketError"
            << "Connection refused" << int(psConnecting) << -7 << qint64(-9) << QStringList() << false;
        // A label of 64 characters is one more than DNS allows, and .invalid is reserved for names
        // that do not exist, so the outcome does not depend on the network the test runs in.
        QTest::newRow("unknown host name")
            << TFakeScript{} << QString(64, QLatin1Char('h')) + QStringLiteral(".invalid:{port}") << "secret1"
            << "ESocketError"
            << "Host not found" << int(psConnecting) << -7 << qint64(-9) << QStringList() << false;
        // An empty port, zero, a number above 65535 and letters. They must be refused before a
        // socket is opened; session() checks for this message that no connection arrived.
        for (const char* bad : {"127.0.0.1:", "127.0.0.1:0", "127.0.0.1:70000", "127.0.0.1:abc"})
            QTest::newRow(bad) << TFakeScript{} << QString::fromLatin1(bad) << "secret1"
                               << "EMailError"
                               << "Invalid port in server name" << int(psConnecting) << -7 << qint64(-9)
                               << QStringList() << false;
    }
    // The one body for all the rows above. It prepares the account, runs a whole check, compares
    // the result and then checks what must hold after any outcome: socket closed, timer stopped,
    // script followed, password hidden.
    void session() {
        QFETCH(TFakeScript, script);
        QFETCH(QString, server);
        QFETCH(QString, password);
        QFETCH(QString, errorClass);
        QFETCH(QString, message);
        QFETCH(int, status);
        QFETCH(int, count);
        QFETCH(qint64, size);
        QFETCH(QStringList, transcript);
        QFETCH(bool, refused);

        TFakeServer fake(script);
        QVERIFY(fake.Listen());
        // Declared after the server and therefore destroyed before it, so the client is gone
        // before the other end of its connection.
        auto pop3 = FakeServerAccount(fake);
        // An empty column keeps the address of the fake server that the account already has.
        if (!server.isEmpty())
            pop3->Server = QString(server)
                               .replace(QLatin1String("{port}"), QString::number(fake.Port()))
                               .replace(QLatin1String("{unused}"), QString::number(UnusedLoopbackPort()));
        pop3->Password = password;
        // Two different negative values that no accepted reply can give, so a row can tell "never
        // stored" from a stored 0.
        pop3->MessageCount = -7;
        pop3->MailboxSize = -9;

        const TCheckOutcome outcome = CheckAccount(*pop3);
        QCOMPARE(outcome.Class, errorClass);
        QCOMPARE(outcome.Message, message);
        QCOMPARE(int(pop3->Status), status);
        QCOMPARE(pop3->MessageCount, count);
        QCOMPARE(pop3->MailboxSize, size);
        // Empty stands for "not compared" and not for "must be empty".
        if (!transcript.isEmpty())
            QCOMPARE(pop3->Transcript, transcript);
        QCOMPARE(pop3->LoginRefused, refused);
        // Holds for failed rows too: when STAT fails, the client leaves the connection open, and
        // the check must have closed it by now.
        QCOMPARE(pop3->Socket, Winsock::InvalidSocket);
        QVERIFY(!pop3->TimeOutTimer->Enabled());
        // An empty list means that the client's commands were the ones the script expects.
        QCOMPARE(fake.Failures(), QStringList());
        // The password never shows in the transcript or a message.
        QVERIFY(!ShowsPassword(TranscriptText(pop3->Transcript), password, pop3->UserName));
        // Given the user name as well, because that may show even where it shares text with the
        // password, as with "alice" and "alice-pw1".
        QVERIFY(!ShowsPassword(ServerText(outcome), password, pop3->UserName));
        if (message == QLatin1String("Invalid port in server name"))
            QCOMPARE(fake.Connections(), 0);
    }

    // A server that ends the connection after one of its replies, before
    // the next command: an orderly close always reads as a close, only a
    // reset as a reset, however soon after the reply it comes.
    void closeOrReset_data() {
        // Four points in the session with three endings each make 12 rows. Every script stops just
        // after a reply, so the client learns of the end only when it goes on to its next step.
        QTest::addColumn<TFakeScript>("script");
        QTest::addColumn<QString>("message");
        const QString closed = QStringLiteral("The server closed the connection without a reply");
        const QString reset = QStringLiteral("The connection was reset by the server");
        const QList<QPair<const char*, TFakeScript>> steps{
            {"the greeting", {Fake::Line(Greeting)}},
            {"USER", {Fake::Line(Greeting), Fake::Expect("USER alice"), Fake::Line("+OK")}},
            {"PASS", upToPass("+OK Logged in.")},
            {"STAT", upToPass("+OK Logged in.") + TFakeScript{Fake::Expect("STAT"), Fake::Line("+OK 2 320")}},
        };
        for (const auto& [step, script] : steps) {
            // With no pause the close can arrive together with the reply; with the 20 ms of the
            // next two rows it comes apart from it, at about the time the client sends again.
            QTest::addRow("close with the reply to %s", step) << script + TFakeScript{Fake::Close()} << closed;
            QTest::addRow("close soon after the reply to %s", step)
                << script + TFakeScript{Fake::Sleep(20), Fake::Close()} << closed;
            // The counterpart that keeps the test honest: a real reset must still be reported as
            // one, not turned into a close.
            QTest::addRow("reset soon after the reply to %s", step)
                << script + TFakeScript{Fake::Sleep(20), Fake::Reset()} << reset;
        }
    }
    void closeOrReset() {
        QFETCH(TFakeScript, script);
        QFETCH(QString, message);
        // Which side is quicker differs from run to run, so one pass proves little. Each round has
        // its own server and account, and nothing carries over from the round before.
        for (int round = 0; round < 10; ++round) {
            TFakeServer fake(script);
            QVERIFY(fake.Listen());
            auto pop3 = FakeServerAccount(fake);
            const TCheckOutcome outcome = CheckAccount(*pop3);
            // Used in place of QCOMPARE to name the round in the failure.
            QVERIFY2(outcome.Message == message,
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(outcome.Message)));
        }
    }

    // The server's orderly close has reached this side, but nothing has read
    // it yet when the next command goes out: the close is reported, never a
    // reset (the peer answers what it can no longer read with one). The
    // server runs on a thread of its own, so that it closes while this thread
    // handles no events.
    void aCloseNotReadYetIsStillAClose() {
        // Both values are written on one thread and read on the other, hence atomic. A port of 0
        // means that the server does not listen yet.
        std::atomic<bool> loggedIn{false};
        std::atomic<quint16> port{0};
        QThread server;
        // Connected without a context object, so the lambda runs on the thread that emits started,
        // which is the new one. The listener and its socket are created there and so belong to
        // that thread.
        QObject::connect(&server, &QThread::started, [&] {
            QTcpServer listener;
            // On failure the port stays 0, and the wait for it on the test's thread runs out and
            // fails the test.
            if (!listener.listen(QHostAddress::LocalHost))
                return;
            port = listener.serverPort();
            if (!listener.waitForNewConnection(10000))
                return;
            // The socket is a child of the listener. Declared after it, the pointer is destroyed
            // first and takes the socket out of its parent, so it is not deleted twice.
            std::unique_ptr<QTcpSocket> peer(listener.nextPendingConnection());
            // Waits for a whole line but does not look at it: this server only needs to know that
            // the next command is there. Everything the client sent is read before the close.
            auto line = [&peer] {
                while (!peer->canReadLine() && peer->waitForReadyRead(10000)) {
                }
                return peer->readLine();
            };
            peer->write("+OK ready\r\n");
            line();
            peer->write("+OK\r\n");
            line();
            peer->write("+OK in\r\n");
            // No event loop runs while the lambda does, so the last reply has to be pushed out by
            // hand before the thread goes to sleep.
            peer->waitForBytesWritten(10000);
            // At most 1000 times 10 ms, that is 10 s, so that a login that fails does not keep the
            // thread for ever.
            for (int i = 0; i < 1000 && !loggedIn; ++i)
                QThread::msleep(10);
            peer->disconnectFromHost();
            // The disconnect may already be complete when the call returns, and then there is
            // nothing to wait for.
            if (peer->state() != QAbstractSocket::UnconnectedState)
                peer->waitForDisconnected(10000);
        });
        server.start();
        QTRY_VERIFY(port != 0);
        TPOP3 pop3(nullptr);
        // Set by hand because the default is TLS and this server speaks plain text.
        pop3.Security = csNone;
        pop3.Server = QStringLiteral("127.0.0.1:%1").arg(port);
        pop3.UserName = QStringLiteral("alice");
        pop3.Password = QStringLiteral("secret1");
        pop3.TimeOut = 10;
        // Must leave the connection open: the test needs it for the STAT that follows.
        const TCheckOutcome login = LoginOutcome(pop3);
        QCOMPARE(login.Message, QString());
        // Set only now, so that the close cannot disturb the login.
        loggedIn = true;
        server.quit();
        // Once the thread has ended, the server has finished its side of the close. Going on
        // without this could send STAT while the connection is still whole.
        QVERIFY(server.wait(10000));
        // The close travels to this side; nothing here reads it meanwhile.
        QThread::msleep(200);
        // The first use of the connection since the close. Sending works on a connection closed
        // from the other side, so the close has to be noticed around the send or in the read after
        // it.
        const TCheckOutcome outcome = Outcome([&pop3] { pop3.Stat(); });
        pop3.Disconnect();
        QCOMPARE(outcome.Message, QStringLiteral("The server closed the connection without a reply"));
    }

    void statusChanges() {
        TFakeServer fake(withStat("+OK 2 320"));
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake);
        QList<TPOP3Status> statuses;
        QStringList servers;
        TPOP3* raw = pop3.get();
        // The handler gets a plain pointer because the object it points to also holds the handler.
        // It reads Status inside the call, which shows that the new value is set before the
        // handler runs.
        pop3->OnStatusChange = [&statuses, &servers, raw](QObject* sender) {
            QCOMPARE(sender, raw);
            statuses << raw->Status;
            servers << raw->Server;
        };
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        // A check that succeeds changes the status exactly four times; the return to idle is
        // reported like the others.
        QCOMPARE(statuses, (QList<TPOP3Status>{psConnecting, psLoggingIn, psLoggingOut, psIdle}));
        // One entry for each of the four calls: the server's name stays the same throughout.
        QCOMPARE(servers, QStringList(4, fake.Server()));
    }

    void serverThatNeverAnswers() {
        TFakeServer fake({Fake::Hold()});
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake);
        // Counted in seconds, as the bounds below show.
        pop3->TimeOut = 2;
        QElapsedTimer clock;
        clock.start();
        const TCheckOutcome outcome = LoginOutcome(*pop3);
        QCOMPARE(outcome.Class, QStringLiteral("ESocketError"));
        QCOMPARE(outcome.Message, QStringLiteral("Timed Out"));
        // A tenth of a second less than the limit allows for a timer that fires a little early;
        // the upper bound leaves room for a busy machine.
        QVERIFY(clock.elapsed() >= 1900);
        QVERIFY(clock.elapsed() < 6000);
        // A login that times out sets TimedOut but leaves the status where it was, so a caller has
        // to ask for the flag.
        QCOMPARE(pop3->Status, psLoggingIn);
        QVERIFY(pop3->TimedOut);
        // A time-out leaves the socket to the caller's Disconnect.
        QVERIFY(pop3->Socket != Winsock::InvalidSocket);
        pop3->Disconnect();
    }

    void watchdogBetweenTwoBytes() {
        // The watchdog's tick runs in the message handling between two
        // receives: the loop ends on it, and the socket stays open.
        TFakeServer fake({Fake::Line(Greeting), Fake::Hold()});
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake);
        // With a limit of 1 a single tick is enough to reach the end, and the handler below calls
        // exactly one.
        pop3->TimeOut = 1;
        TPOP3* raw = pop3.get();
        bool tickedIdle = false;
        // The timer of 0 ms does not run in the handler itself but in the next event handling,
        // which comes when the login waits for the greeting.
        pop3->OnStatusChange = [raw, &tickedIdle](QObject*) {
            if (raw->Status == psLoggingIn)
                QTimer::singleShot(0, raw, [raw, &tickedIdle] {
                    // Records that no blocking call was in progress. Without this the test could
                    // pass by way of an ordinary interrupted receive and prove nothing about the
                    // gap between two of them.
                    tickedIdle = !Winsock::WSAIsBlocking();
                    raw->TimeOutTick(raw->TimeOutTimer);
                });
        };
        const TCheckOutcome outcome = LoginOutcome(*pop3);
        QCOMPARE(outcome.Class, QStringLiteral("ESocketError"));
        QVERIFY(tickedIdle);
        QCOMPARE(outcome.Message, QStringLiteral("Timed Out"));
        QVERIFY(pop3->TimedOut);
        QVERIFY(pop3->Socket != Winsock::InvalidSocket);
        // The server did send its greeting, but the client ended before it had taken a whole line.
        QVERIFY(pop3->Transcript.isEmpty());
        pop3->Disconnect();
    }

    // The watchdog's last tick, or Cancel, handled in the event handling
    // that comes before a receive (here the first one of the reply to USER):
    // no receive starts after it, even where nothing has arrived and no
    // watchdog would end the wait.
    void noReceiveAfterTheEnd_data() {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("errorClass");
        QTest::addColumn<QString>("message");
        // The two ends differ in class as well as in text: the time limit is a socket error, a
        // cancel is a mail error.
        QTest::newRow("watchdog") << false << "ESocketError"
                                  << "Timed Out";
        QTest::newRow("Cancel") << true << "EMailError"
                                << "Operation has been canceled";
    }
    void noReceiveAfterTheEnd() {
        QFETCH(bool, cancel);
        QFETCH(QString, errorClass);
        QFETCH(QString, message);
        TFakeServer fake({Fake::Line(Greeting), Fake::Expect("USER alice"), Fake::Hold()});
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake);
        // Well above the 1500 ms allowed below, so the real watchdog cannot be what ends the login
        // in time.
        pop3->TimeOut = 5;
        TPOP3* raw = pop3.get();
        // Posted when the send of "USER alice" returns (the greeting is in the
        // transcript, the command not yet), so that it runs in the first event
        // handling of the reply's read.
        bool posted = false;
        // Called after every socket call, so it picks its moment by the transcript: one line means
        // that the greeting is in and the USER command is not. The flag makes it act once only.
        Winsock::SetAfterSocketCall([raw, cancel, &posted] {
            if (posted || raw->Transcript.size() != 1)
                return;
            posted = true;
            // Posted instead of called, because the end must come in the event handling before the
            // receive and not inside the send that has just returned.
            QTimer::singleShot(0, raw, [raw, cancel] {
                if (cancel) {
                    raw->Cancel();
                    return;
                }
                // The limit is 5, so one tick does not suffice. The loop runs all of them at once
                // until the component calls itself timed out.
                while (!raw->TimedOut)
                    raw->TimeOutTick(raw->TimeOutTimer);
            });
        });
        // Were a receive to wait after all, this ends it, late.
        QTimer::singleShot(3000, raw, [] { Winsock::WSACancelBlockingCall(); });
        QElapsedTimer clock;
        clock.start();
        const TCheckOutcome outcome = LoginOutcome(*pop3);
        QVERIFY(posted);
        QCOMPARE(outcome.Class, errorClass);
        QCOMPARE(outcome.Message, message);
        // Below both the 3000 ms of the timer that would break off a stuck receive and the 5 s
        // limit, so a receive that starts after all fails here.
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(pop3->Transcript, QStringList({QString::fromLatin1(Greeting), QStringLiteral("USER alice")}));
        pop3->Disconnect();
    }

    // A line of 10 MiB costs little CPU time and little memory, however it
    // ends; and what follows its LF stays for the next reply.
    void aVeryLongLine_data() {
        QTest::addColumn<TFakeScript>("script");
        QTest::addColumn<QString>("message");
        // 10485760 bytes after "+OK " and no line end among them; the rows add the ending.
        const TFakeScript flood{Fake::Send("+OK "), Fake::Flood(10 * 1024 * 1024)};
        // The full session after the long line shows that none of the bytes after its LF are lost:
        // the client must still match each reply to its command.
        QTest::newRow("then LF") << flood + TFakeScript{Fake::Send("\r\n"),      Fake::Expect("USER alice"),
                                                        Fake::Line("+OK"),       Fake::Expect("PASS secret1"),
                                                        Fake::Line("+OK"),       Fake::Expect("STAT"),
                                                        Fake::Line("+OK 2 320"), Fake::Expect("QUIT"),
                                                        Fake::Line("+OK Bye")}
                                 << QString();
        QTest::newRow("then a close") << flood + TFakeScript{Fake::Close()}
                                      << "The server closed the connection in the middle of a reply";
    }
    void aVeryLongLine() {
        QFETCH(TFakeScript, script);
        QFETCH(QString, message);
        // The first connection of a process loads the TLS library: one before
        // the measure.
        TFakeServer first(withStat("+OK 0 0"));
        // Run to the end and checked, so that one-time costs fall before the first measurement and
        // not into it.
        QVERIFY(first.Listen());
        QCOMPARE(CheckAccount(*FakeServerAccount(first)).Message, QString());

        TFakeServer fake(script);
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake);
        // The memory in use, looked at now and then while the line comes in.
        const auto resident = [] {
            // The second field is the number of resident pages; times 4096 it gives bytes on a
            // system with 4 KiB pages. A file that cannot be opened gives 0.
            QFile statm(QStringLiteral("/proc/self/statm"));
            if (!statm.open(QIODevice::ReadOnly))
                return qint64(0);
            return statm.readAll().split(' ').value(1).toLongLong() * 4096;
        };
        const qint64 before = resident();
        qint64 most = before;
        int calls = 0;
        // Only every 64th call looks, since reading the file costs CPU time that would count
        // against the limit measured here.
        Winsock::SetAfterSocketCall([&] {
            if (++calls % 64 == 0)
                most = std::max(most, resident());
        });
        timespec start{}, end{};
        // CPU time and not time on the clock: waiting for data and other programs on the machine
        // must not count.
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
        const TCheckOutcome outcome = CheckAccount(*pop3);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
        // The nanoseconds may go down while the seconds go up, and the sum still comes out right:
        // from 1 s 900000000 ns to 2 s 100000000 ns is 1 - 0.8 = 0.2 s.
        const double seconds = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
        QCOMPARE(outcome.Message, message);
        if (message.isEmpty()) {
            QCOMPARE(pop3->MessageCount, 2);
            // "+OK " and 251 letters are 255 characters, the same limit as for any other line in
            // the transcript.
            QCOMPARE(pop3->Transcript.first(), QStringLiteral("+OK ") + QString(251, QLatin1Char('A')));
        }
        QCOMPARE(fake.Failures(), QStringList());
        qInfo("CPU %.3f s, memory %+lld KiB at the most", seconds, (most - before) / 1024);
        // The text of a failure gives the figure measured, which tells a slow machine from a
        // change in how the line is handled.
        QVERIFY2(seconds < CpuLimitForLongLine, qPrintable(QString::number(seconds)));
        if (MemoryTellsTheUse)
            QVERIFY2(most - before < 4 * 1024 * 1024, qPrintable(QString::number(most - before)));
    }

    void cancelBetweenTwoBytes() {
        // Cancel runs from a timer while the reply has begun to arrive and the
        // rest is still on its way.
        TFakeServer fake({Fake::Send("+O"), Fake::Sleep(600), Fake::Line("K ready"), Fake::Hold()});
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake);
        // Cancel comes 250 ms after the login begins, between the first two bytes sent at the
        // start and the rest, which follows after 600 ms.
        QList<TPOP3Status> statuses;
        TPOP3* raw = pop3.get();
        pop3->OnStatusChange = [&statuses, raw](QObject*) {
            statuses << raw->Status;
            if (raw->Status == psLoggingIn)
                QTimer::singleShot(250, raw, [raw] { raw->Cancel(); });
        };
        const TCheckOutcome outcome = LoginOutcome(*pop3);
        QCOMPARE(outcome.Class, QStringLiteral("EMailError"));
        QCOMPARE(outcome.Message, QStringLiteral("Operation has been canceled"));
        QCOMPARE(pop3->Status, psCanceled);
        // Cancel reports its own status change, once. The handler gets that call too, but it
        // starts a timer only when the login begins.
        QCOMPARE(statuses, (QList<TPOP3Status>{psConnecting, psLoggingIn, psCanceled}));
        // Unlike a time-out, a cancel closes the socket by itself; no Disconnect is needed here.
        QCOMPARE(pop3->Socket, Winsock::InvalidSocket);
        // The "+O" that had arrived is dropped: only complete replies are recorded.
        QVERIFY(pop3->Transcript.isEmpty());
        QVERIFY(!pop3->TimeOutTimer->Enabled());
    }

    void cancelEndsTheReceiveLoop() {
        // Cancelled while no call blocks: the loop ends after the receive in
        // progress.
        TFakeServer fake({Fake::Line(Greeting), Fake::Hold()});
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake);
        TPOP3* raw = pop3.get();
        // Cancel runs directly in the handler, before the greeting is read. It changes the status
        // and so calls this handler again, and the condition keeps that second call from
        // cancelling once more.
        pop3->OnStatusChange = [raw](QObject*) {
            if (raw->Status == psLoggingIn)
                raw->Cancel();
        };
        const TCheckOutcome outcome = LoginOutcome(*pop3);
        QCOMPARE(outcome.Class, QStringLiteral("EMailError"));
        QCOMPARE(outcome.Message, QStringLiteral("Operation has been canceled"));
        QCOMPARE(pop3->Status, psCanceled);
        QCOMPARE(pop3->Socket, Winsock::InvalidSocket);
        QVERIFY(pop3->Transcript.isEmpty());
    }

    void cancelledWhenTheNextCheckBegins() {
        // Open and Login start afresh: a cancel of an earlier check is gone.
        TFakeServer fake(withStat("+OK 2 320"));
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake);
        // Cancel works on a component that is doing nothing, too, and leaves the cancelled status
        // behind.
        pop3->Cancel();
        QCOMPARE(pop3->Status, psCanceled);
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        QCOMPARE(pop3->MessageCount, 2);
    }

    // UIDL after a STAT of 3: the digests of the ids listed, in their order,
    // or none where the server keeps none or its listing breaks the rules;
    // either way the session goes on to QUIT, unless the listing cannot end.
    void uniqueIds_data() {
        // Each listing answers a mailbox of three messages. The columns tell an empty list apart
        // from no list: "none" is true when the ids cannot be used at all.
        QTest::addColumn<QByteArray>("listing"); // the server's answer to UIDL
        QTest::addColumn<QList<QByteArray>>("ids");
        QTest::addColumn<bool>("none");
        QTest::addColumn<QString>("message"); // the check's error, "" for none
        const QString e;
        const QList<QByteArray> abc{"id-a", "id-b", "id-c"};
        // The id is what follows the number and the blank; a line with a single dot ends the
        // listing.
        QTest::newRow("listed") << QByteArray("+OK\r\n1 id-a\r\n2 id-b\r\n3 id-c\r\n.\r\n") << abc << false << e;
        QTest::newRow("bare LF line ends") << QByteArray("+OK\n1 id-a\n2 id-b\n3 id-c\n.\n") << abc << false << e;
        QTest::newRow("refused: no ids") << QByteArray("-ERR not supported\r\n") << QList<QByteArray>{} << true << e;
        // 70 characters is the longest id accepted; the next row has one more and loses the whole
        // listing, not just that id.
        QTest::newRow("70 characters") << QByteArray("+OK\r\n1 " + QByteArray(70, 'x') + "\r\n.\r\n")
                                       << QList<QByteArray>{QByteArray(70, 'x')} << false << e;
        QTest::newRow("71 characters: no ids")
            << QByteArray("+OK\r\n1 " + QByteArray(71, 'x') + "\r\n.\r\n") << QList<QByteArray>{} << true << e;
        // One bad line makes all the ids unusable, even the good one before it, but it is no error
        // of the check: message stays empty and QUIT follows.
        QTest::newRow("a line without an id: no ids")
            << QByteArray("+OK\r\n1 id-a\r\n2\r\n.\r\n") << QList<QByteArray>{} << true << e;
        QTest::newRow("a blank in an id: no ids")
            << QByteArray("+OK\r\n1 id a\r\n.\r\n") << QList<QByteArray>{} << true << e;
        // The listing is refused but must still be read up to its dot. What was left over would
        // otherwise be taken for the reply to QUIT.
        QTest::newRow("a line of 100 kB: no ids, read to its end")
            << QByteArray("+OK\r\n1 " + QByteArray(100000, 'x') + "\r\n.\r\n") << QList<QByteArray>{} << true << e;
        // A listing without lines is valid even though STAT spoke of three messages: the result is
        // a list of no ids, not a missing list.
        QTest::newRow("an empty listing") << QByteArray("+OK\r\n.\r\n") << QList<QByteArray>{} << false << e;
        // The fourth line is one more than STAT promised. This is an error that ends the check,
        // since nothing says how much more would come.
        QTest::newRow("more lines than messages")
            << QByteArray("+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n.\r\n") << QList<QByteArray>{} << true
            << "The server listed more messages than its mailbox holds";
        QTest::newRow("closed in the listing") << QByteArray("+OK\r\n1 id-a\r\n2 id") << QList<QByteArray>{} << true
                                               << "The server closed the connection in the middle of a reply";
        QTest::newRow("an empty first line") << QByteArray("\r\n") << QList<QByteArray>{} << true
                                             << "The server sent an empty reply";
    }
    void uniqueIds() {
        QFETCH(QByteArray, listing);
        QFETCH(QList<QByteArray>, ids);
        QFETCH(bool, none);
        QFETCH(QString, message);
        // A row without an error must go on to a proper QUIT; a row with one ends at the listing,
        // and its script asks for nothing further.
        const bool ends = message.isEmpty();
        TFakeScript script = upToPass("+OK");
        script += TFakeScript{Fake::Expect("STAT"), Fake::Line("+OK 3 300"), Fake::Expect("UIDL"), Fake::Send(listing)};
        if (ends)
            script += TFakeScript{Fake::Expect("QUIT"), Fake::Line("+OK bye"), Fake::Close()};
        else if (!listing.endsWith('\n'))
            script += TFakeScript{Fake::Close()};
        TFakeServer fake(script);
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake);
        const TCheckOutcome outcome = CheckWithIds(*pop3);
        QCOMPARE(outcome.Message, message);
        QCOMPARE(fake.Failures(), QStringList());
        // Tells whether a list exists at all; its length is looked at only if it does.
        QCOMPARE(pop3->UniqueIds.has_value(), !none);
        if (!none) {
            // Digests of the ids: one each, in order, the same id the same.
            QCOMPARE(pop3->UniqueIds->size(), std::size_t(ids.size()));
            // Compares all pairs and not fixed values: two digests are equal exactly where the two
            // ids are. That leaves open how a digest is computed.
            for (qsizetype i = 0; i < ids.size(); ++i)
                for (qsizetype j = 0; j < ids.size(); ++j)
                    QCOMPARE(pop3->UniqueIds->at(std::size_t(i)) == pop3->UniqueIds->at(std::size_t(j)),
                             ids[i] == ids[j]);
        }
        // The command and its first reply line, not the listing.
        const QStringList& t = pop3->Transcript;
        // For the refused row this reads "UIDL", "-ERR not supported", "QUIT", "+OK bye". The
        // first line is cut out of the listing at its LF, and trimmed() removes the CR.
        if (ends) {
            QCOMPARE(t.mid(t.indexOf(QStringLiteral("UIDL"))),
                     (QStringList{"UIDL", QString::fromLatin1(listing.left(listing.indexOf('\n'))).trimmed(), "QUIT",
                                  "+OK bye"}));
        }
        QCOMPARE(pop3->Socket, Winsock::InvalidSocket);
    }

    // The same id is the same digest in another session; another id another.
    void uniqueIdsAreTheSameAcrossSessions() {
        // The id "two" is second in this session and first in the next, so a digest that depended
        // on the position or the message number would be found out.
        const TFakeScript one = upToPass("+OK") + TFakeScript{Fake::Expect("STAT"), Fake::Line("+OK 2 20"),
                                                              Fake::Expect("UIDL"),
                                                              Fake::Send("+OK\r\n1 one\r\n2 two\r\n.\r\n")};
        const TFakeScript two = upToPass("+OK") + TFakeScript{Fake::Expect("STAT"), Fake::Line("+OK 2 20"),
                                                              Fake::Expect("UIDL"),
                                                              Fake::Send("+OK\r\n1 two\r\n2 three\r\n.\r\n")};
        TFakeServer fake;
        fake.SetScripts({one, two});
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake);
        std::vector<quint64> first;
        for (int session = 0; session < 2; ++session) {
            // The scripts stop after the listing and expect no QUIT, hence the false. The same
            // component is used for both sessions.
            const TCheckOutcome outcome = CheckWithIds(*pop3, false);
            QCOMPARE(outcome.Message, QString());
            QVERIFY(pop3->UniqueIds);
            if (session == 0) {
                // A copy, since the second check gives the component a new list.
                first = *pop3->UniqueIds;
                continue;
            }
            // "two" in both sessions: second place in the first, first place in the second. The
            // line after it checks that "three" is neither of the two earlier ids.
            QCOMPARE(pop3->UniqueIds->at(0), first.at(1));
            QVERIFY(pop3->UniqueIds->at(1) != first.at(0) && pop3->UniqueIds->at(1) != first.at(1));
        }
    }

    // A listing that keeps coming ends with the mailbox's count, not with
    // the server's patience: a slow trickle is cut off there.
    void aListingThatNeverEnds() {
        TFakeScript script = upToPass("+OK");
        // The mailbox holds 2 messages, so the third line of the listing has to end it.
        script += TFakeScript{Fake::Expect("STAT"), Fake::Line("+OK 2 20"), Fake::Expect("UIDL"), Fake::Line("+OK")};
        // The third line goes out after two pauses of 20 ms. There is no dot at the end, so the
        // count is the only thing in the listing that can stop the client.
        for (int i = 1; i <= 50; ++i)
            script += TFakeScript{Fake::Line(QByteArray::number(i) + " id" + QByteArray::number(i)), Fake::Sleep(20)};
        TFakeServer fake(script);
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake);
        QElapsedTimer clock;
        clock.start();
        const TCheckOutcome outcome = CheckWithIds(*pop3, false);
        QCOMPARE(outcome.Message, QStringLiteral("The server listed more messages than its mailbox holds"));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    }

    // What a listing may cost, whatever the server says. The time limit
    // counts from the last complete line, and the listing as a whole has one
    // too; beyond 100,000 messages the ids are not asked for and the count
    // decides; the memory of a check stays within 16 MB in every case. A
    // check that went wrong is cancelled after 8 s.
    void aListingIsBounded_data() {
        // The time a row may take is at least fromMs and less than toMs, which shows that a limit
        // was reached neither too early nor too late.
        QTest::addColumn<QByteArray>("stat");       // the STAT reply
        QTest::addColumn<TFakeScript>("afterStat"); // what the server does next
        QTest::addColumn<int>("timeOut");
        QTest::addColumn<bool>("asked");      // whether UIDL goes out
        QTest::addColumn<int>("ids");         // how many ids are kept; -1: none
        QTest::addColumn<QString>("message"); // the check's error, "" for none
        QTest::addColumn<int>("fromMs");
        QTest::addColumn<int>("toMs");
        const QString timedOut = QStringLiteral("Timed Out");
        const TFakeScript quit{Fake::Expect("QUIT"), Fake::Line("+OK bye")};
        // At 5 bytes each these lines do not run out within a test. The 1 is made 64 bits wide
        // first, because a shift by 40 is not defined for an int.
        const TFakeStep endless = Fake::Repeat("1 a\r\n", qint64(1) << 40);

        // The bytes would go on for 40 times 500 ms, that is 20 s. With a limit of 2 s the check
        // must end after about 2 s: a byte that does not complete a line gives no more time.
        TFakeScript trickle{Fake::Expect("UIDL"), Fake::Line("+OK"), Fake::Send("1")};
        for (int i = 0; i < 40; ++i)
            trickle << Fake::Sleep(500) << Fake::Send("x");
        QTest::newRow("a byte every half second, never a line end")
            << QByteArray("+OK 3 300") << trickle + TFakeScript{Fake::Hold()} << 2 << true << -1 << timedOut << 1000
            << 3000;
        // Three pauses of 1200 ms make 3600 ms, more than the limit of 3 s, yet each line comes
        // within it and the listing is accepted. The whole also stays under twice the limit, 6 s.
        QTest::newRow("complete lines, each within the time limit")
            << QByteArray("+OK 2 20")
            << TFakeScript{Fake::Expect("UIDL"), Fake::Line("+OK"), Fake::Sleep(1200), Fake::Line("1 a"),
                           Fake::Sleep(1200),    Fake::Line("2 b"), Fake::Sleep(1200), Fake::Line(".")} +
                   quit
            << 3 << true << 2 << QString() << 3600 << 5000;
        // Twice the time limit for a listing of up to 10,000 lines.
        TFakeScript slowly{Fake::Expect("UIDL"), Fake::Line("+OK")};
        // A line every 300 ms never reaches the limit of 2 s for one line, and 5000 messages are
        // far from listed. So the limit for the whole listing decides: 2 times 2 s, about 4 s,
        // which is between the bounds of 3500 and 5500 ms.
        for (int i = 0; i < 100; ++i)
            slowly << Fake::Sleep(300) << Fake::Line("1 a");
        QTest::newRow("complete lines without end, slowly")
            << QByteArray("+OK 5000 1") << slowly + TFakeScript{Fake::Hold()} << 2 << true << -1 << timedOut << 3500
            << 5500;
        // UIDL must not go out, so the command after STAT is QUIT. Its reply is followed by lines
        // without end, and the client has to finish without reading on.
        QTest::newRow("2,000,000,000 messages and a listing without end")
            << QByteArray("+OK 2000000000 1") << TFakeScript{Fake::Expect(), Fake::Line("+OK"), endless} << 2 << false
            << -1 << QString() << 0 << 1000;
        // With the next row this marks the border: at 100001 the client goes straight to QUIT, at
        // 100000 it still asks.
        QTest::newRow("one more than 100,000: the count decides")
            << QByteArray("+OK 100001 1") << quit << 2 << false << -1 << QString() << 0 << 1000;
        QTest::newRow("100,000 messages and a listing without end")
            << QByteArray("+OK 100000 1") << TFakeScript{Fake::Expect("UIDL"), Fake::Line("+OK"), endless} << 2 << true
            << -1 << QStringLiteral("The server listed more messages than its mailbox holds") << 0 << 3000;
        QByteArray listing = "+OK\r\n";
        for (int i = 1; i <= 100000; ++i)
            listing += QByteArray::number(i) + " id-" + QByteArray::number(i) + "\r\n";
        listing += ".\r\n";
        // The largest listing that is accepted, about 1.6 MB of text. Kept as digests of 8 bytes,
        // the ids take 800 kB, well inside the memory allowed.
        QTest::newRow("100,000 messages listed: their ids")
            << QByteArray("+OK 100000 1") << TFakeScript{Fake::Expect("UIDL"), Fake::Send(listing)} + quit << 2 << true
            << 100000 << QString() << 0 << 3000;
    }
    void aListingIsBounded() {
        QFETCH(QByteArray, stat);
        QFETCH(TFakeScript, afterStat);
        QFETCH(int, timeOut);
        QFETCH(bool, asked);
        QFETCH(int, ids);
        QFETCH(QString, message);
        QFETCH(int, fromMs);
        QFETCH(int, toMs);
        // The first connection of a process loads the TLS library: one before
        // the measure.
        TFakeServer first(withStat("+OK 0 0"));
        QVERIFY(first.Listen());
        // Also brings the one-time memory into the process before the peak is set back.
        QCOMPARE(CheckAccount(*FakeServerAccount(first)).Message, QString());

        TFakeServer fake(upToPass("+OK") + TFakeScript{Fake::Expect("STAT"), Fake::Line(stat)} + afterStat);
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake);
        // The table holds an int, the component a 16-bit number; the cast makes the narrowing
        // explicit.
        pop3->TimeOut = static_cast<std::int16_t>(timeOut);
        TPOP3* raw = pop3.get();
        QTimer limit;
        limit.setSingleShot(true);
        // A check that reaches this ends with the message of a cancel and so fails the comparison,
        // instead of holding up the whole run.
        connect(&limit, &QTimer::timeout, raw, [raw] { raw->Cancel(); });
        limit.start(8000);
        // The peak of the resident memory, from here.
        const qint64 before = peakResidentKb(true);
        QElapsedTimer clock;
        clock.start();
        const TCheckOutcome outcome = CheckWithIds(*pop3);
        // Read before the memory is looked at, so that this does not add to the time.
        const qint64 elapsed = clock.elapsed();
        const qint64 peak = peakResidentKb(false);
        qInfo("%lld ms; resident memory at the most %+lld KiB", elapsed, peak - before);
        QCOMPARE(outcome.Message, message);
        QVERIFY2(elapsed >= fromMs && elapsed < toMs, qPrintable(QString::number(elapsed)));
        QCOMPARE(fake.ReceivedLines().contains("UIDL"), asked);
        QCOMPARE(fake.Failures(), QStringList());
        // -1 stands for no list, which keeps it apart from a list of 0 ids.
        QCOMPARE(pop3->UniqueIds ? int(pop3->UniqueIds->size()) : -1, ids);
        // Where the peak could not be set back, before is -1 and there is nothing to compare with.
        if (MemoryTellsTheUse && before > 0)
            QVERIFY2(peak - before < 16 * 1024, qPrintable(QString::number(peak - before)));
    }

    void wholeLinesGoOut() {
        // A password of 250 characters: the whole PASS line and its CR LF go
        // out, even when every send takes only a few bytes.
        const QByteArray password(250, 'p');
        TFakeServer fake(
            sessionScript(Greeting + "\r\n", "+OK\r\n", "+OK Logged in.\r\n", "+OK 1 10\r\n", "+OK Bye\r\n", password));
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake);
        pop3->Password = QString::fromLatin1(password);
        // "PASS ", 250 characters and CR LF are 257 bytes. At seven bytes a send that takes 37
        // sends, the last one with 5 bytes, so the client has to go on from where each send
        // stopped.
        Winsock::SetSocketFaults({0, 0, false, 7});
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        QCOMPARE(fake.Failures(), QStringList());
        // STAT directly after the line end shows that no byte was lost or sent twice. The line is
        // also longer than the 255 characters kept of a reply: that limit does not apply to what
        // goes out.
        QVERIFY(fake.Received().contains("PASS " + password + "\r\nSTAT\r\n"));
        QCOMPARE(pop3->Transcript.at(3), QStringLiteral("PASS ****"));
        QCOMPARE(pop3->MessageCount, 1);
    }

    void textOnTheWireIsUtf8() {
        TFakeServer fake({Fake::Line(Greeting), Fake::Expect("USER j\xc3\xbcrgen"), Fake::Line("+OK"),
                          Fake::Expect("PASS gr\xc3\xbc\xc3\x9f"), Fake::Line("+OK"), Fake::Hold()});
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake);
        pop3->UserName = QString::fromUtf8("j\xc3\xbcrgen");
        pop3->Password = QString::fromUtf8("gr\xc3\xbc\xc3\x9f");
        // Called step by step and without QUIT, because the script ends with the login. An
        // exception from either call fails the test.
        pop3->Open();
        pop3->Login();
        pop3->Disconnect();
        QCOMPARE(fake.Failures(), QStringList());
        // The user name comes back out of the transcript as the same text, not as the bytes that
        // were sent.
        QCOMPARE(pop3->Transcript.at(1), QString::fromUtf8("USER j\xc3\xbcrgen"));
    }

    void lineBreaksInFieldsAreRefused_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        // Sent as it is, this name would end the USER line early, and "DELE 1" would reach the
        // server as a command of its own, one that deletes a message.
        QTest::newRow("CR LF in the user name") << "alice\r\nDELE 1"
                                                << "secret1";
        // LF alone and CR alone have to be refused as well, since a server may take either for the
        // end of a line.
        QTest::newRow("LF in the password") << "alice"
                                            << "secret1\nDELE 1";
        QTest::newRow("CR in the password") << "alice"
                                            << "secret1\rDELE 1";
        // Put together from parts, because a text made from a plain C string would end at the NUL.
        QTest::newRow("NUL in the user name")
            << QStringLiteral("alice") + QChar(u'\0') + QStringLiteral("x") << "secret1";
    }
    void lineBreaksInFieldsAreRefused() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        TFakeServer fake(withStat("+OK 2 320"));
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake);
        pop3->UserName = user;
        pop3->Password = password;
        const TCheckOutcome outcome = CheckAccount(*pop3);
        QCOMPARE(outcome.Class, QStringLiteral("EMailError"));
        QCOMPARE(outcome.Message, QStringLiteral("The user name or password contains a line break or a NUL character"));
        // Handles events for a moment, so that a connection on its way would be counted before the
        // test says there was none.
        QTest::qWait(50);
        QCOMPARE(fake.Connections(), 0);
        QVERIFY(fake.Received().isEmpty());
        // Not even the greeting was read: the fields are checked before anything is opened.
        QVERIFY(pop3->Transcript.isEmpty());
    }

    void severalChecksOnOneComponent() {
        TFakeServer fake(withStat("+OK 2 320"));
        // Three scripts for four connections. The last one serves the fourth check too, which is
        // why the list of counts ends in two zeros.
        fake.SetScripts({withStat("+OK 2 320"), withStat("+OK 5 500"), withStat("+OK 0 0")});
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake);
        const QList<int> counts{2, 5, 0, 0};
        for (int i = 0; i < counts.size(); ++i) {
            QCOMPARE(CheckAccount(*pop3).Message, QString());
            // Going from 5 to 0 shows that the count is replaced each time and not left over or
            // added up.
            QCOMPARE(pop3->MessageCount, counts.at(i));
            QCOMPARE(pop3->Status, psIdle);
        }
        QCOMPARE(pop3->StartupCount, 4);
        // Four sessions of nine lines: the transcript goes on from one check to the next.
        QCOMPARE(pop3->Transcript.size(), 36);
        QCOMPARE(fake.Connections(), 4);
    }

    void transcriptKeepsTheNewest500Lines() {
        TFakeServer fake(withStat("+OK 2 320"));
        QVERIFY(fake.Listen());
        auto pop3 = FakeServerAccount(fake);
        // 60 sessions of nine lines are 540, so the 40 oldest lines must have been dropped.
        for (int i = 0; i < 60; ++i)
            QCOMPARE(CheckAccount(*pop3).Message, QString());
        QCOMPARE(pop3->Transcript.size(), 500);
        QCOMPARE(pop3->Transcript.last(), QStringLiteral("+OK Bye"));
        // The last nine of 500 lines begin at index 491, and they form one whole session: the
        // cutting happens at the old end only.
        QCOMPARE(pop3->Transcript.mid(491),
                 fullTranscript(QString::fromLatin1(Greeting), "+OK Logged in.", "+OK 2 320"));
    }

    void transcriptFileHasCrLf() {
        TFakeServer fake(withStat("+OK 2 320"));
        QVERIFY(fake.Listen());
        const QString path = dir_.filePath(QStringLiteral("transcript.txt"));
        {
            // The block ends the account's life before the file is opened for reading.
            auto pop3 = FakeServerAccount(fake);
            pop3->TranscriptFile = path;
            QCOMPARE(CheckAccount(*pop3).Message, QString());
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // join() puts CR LF between the lines only, so one more is added: the last line has its
        // line end, too. Read without text mode, the file shows its bytes unchanged.
        QCOMPARE(
            file.readAll(),
            (fullTranscript(QString::fromLatin1(Greeting), "+OK Logged in.", "+OK 2 320").join(QStringLiteral("\r\n")) +
             QStringLiteral("\r\n"))
                .toUtf8());
    }
};

// Gives the tests an application object for timers and sockets without needing a display. The
// generated source is included below because the class with Q_OBJECT is defined here and not in a
// header.
QTEST_GUILESS_MAIN(TestPop3)
#include "test_pop3.moc"
