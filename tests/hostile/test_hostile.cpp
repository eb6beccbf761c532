// SPDX-License-Identifier: GPL-3.0-or-later
// The POP3 client against servers that misbehave. Each case is one server
// behaviour and the one outcome it must get: the exception class and message
// (or success with a count) within the component's TimeOut, no hang, the
// socket closed after Disconnect and the close seen on the server's side, no
// descriptor left open, and the password in no exception text, transcript
// or file.
#include "mail/Pop3.h"
#include "platform/Sockets.h"
#include "tests/harness/Certificates.h"
#include "tests/harness/Dovecot.h"
#include "tests/harness/FakeServer.h"
#include "tests/harness/MailCheck.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// Runs one POP3 check per table row and compares its outcome with the row. hostileServer_data()
// builds the rows, most of them from small script pieces that extend one another, and
// hostileServer() starts the row's server, lets CheckAccount() drive a TPOP3 against it and then
// looks for what was left behind. The nested scopes there set the order: the component goes first,
// so that its transcript can be read from disk, then the servers, so that the descriptors can be
// counted. Declaring the script as a metatype lets it travel as a table column.
Q_DECLARE_METATYPE(TFakeScript)

namespace {
const QByteArray User = "alice";
// The refusal rows echo this whole, in capitals and as the piece "Hostile-s3", which is written
// out there and has to change with it.
const QByteArray Password = "Hostile-s3cret";
// In seconds, as TimeOut takes it. hostileServer() allows 2 * 1000 + 1500 = 3500 ms for the whole
// check.
constexpr int TimeOutSeconds = 2;

using namespace Fake;

TFakeScript greeting() {
    return {Line("+OK hostile POP3 ready")};
}
TFakeScript login() {
    // Ends with the accepted password, so that a row can go on with STAT or break off here.
    return greeting() + TFakeScript{Expect("USER " + User), Line("+OK"), Expect("PASS " + Password), Line("+OK in")};
}
// The login with a password, refused with this line.
TFakeScript refusedLogin(const QByteArray& password, const QByteArray& refusal) {
    // The password is a parameter because the script must expect the same one that the row gives
    // to the component.
    return greeting() + TFakeScript{Expect("USER " + User), Line("+OK"), Expect("PASS " + password), Line(refusal)};
}
// A whole exchange whose STAT reply is this line.
TFakeScript statReply(const QByteArray& reply) {
    // Serves accepted and refused STAT replies alike, so rows built with it differ in this one
    // line alone.
    return login() + TFakeScript{Expect("STAT"), Line(reply), Expect("QUIT"), Line("+OK bye")};
}

// Stored in the table as int. FakeServer plays the row's script; the other three start a Dovecot
// and leave the script empty. WrongName and Expired differ only in the certificate issued.
enum Server { FakeServer, WrongName, Expired, PlainPort };

// Whether a TCP connection with this port at either end is still
// established, as the kernel sees it.
bool establishedOn(quint16 port) {
    // A connection over IPv4 is listed in the tcp6 table when its socket was opened for IPv6, so
    // both are read. A table that cannot be opened, as on a system without IPv6, is passed over.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Starts at 1 because the first line holds the column titles.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> f = lines[i].simplified().split(' ');
            // The fourth field is the state. The empty piece after the last line end has too few
            // fields and is dropped by the size check. States that follow a close, such as
            // TIME_WAIT, do not count as established.
            if (f.size() < 4 || f[3] != "01")
                continue;
            // An address reads as hexadecimal "ADDRESS:PORT", so "0100007F:1F90" gives port 8080.
            const quint16 local = f[1].mid(f[1].indexOf(':') + 1).toUShort(nullptr, 16);
            const quint16 remote = f[2].mid(f[2].indexOf(':') + 1).toUShort(nullptr, 16);
            if (local == port || remote == port)
                return true;
        }
    }
    return false;
}

int openDescriptors() {
    // The entries are links, and those of sockets and pipes lead to no path in the file system;
    // QDir lists such links only with QDir::System. Without it a socket left open would not be
    // counted. Only the difference between two calls has a meaning.
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

QStringList filesHolding(const QString& dir, const QByteArray& needle) {
    QStringList found;
    // Takes in hidden files and subdirectories, so that a file written beside the transcript is
    // searched too.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // Compares byte for byte, so the needle has to be in the encoding of the files. A file
        // that cannot be opened is passed over.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << path;
    }
    return found;
}
} // namespace

class TestHostile : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test finds this function by its name and runs hostileServer() once for each row. Values
    // are streamed into a row by position, so the order of the columns here must be that of add()
    // and of the rows written out below.
    void hostileServer_data() {
        QTest::addColumn<int>("server");
        QTest::addColumn<int>("security");
        QTest::addColumn<TFakeScript>("script");
        QTest::addColumn<QString>("expectedClass");
        QTest::addColumn<QString>("expectedMessage"); // a regular expression, whole message
        // Compared only when expectedClass is empty, that is on success; the other rows hold -1.
        QTest::addColumn<int>("expectedCount");
        QTest::addColumn<QString>("password");

        const QString timedOut = QStringLiteral("Timed Out");
        // Escaped because the column is a regular expression and the system's text may hold
        // characters with a meaning there.
        const QString reset = QRegularExpression::escape(WinsockErrorText(Winsock::WSAECONNRESET));
        // Adds a row for the scripted server. An empty class stands for success, and then the
        // count matters in place of the message.
        auto add = [](const char* name, int security, const TFakeScript& script, const QString& cls,
                      const QString& message, int count = -1, const QByteArray& password = Password) {
            QTest::newRow(name) << int(FakeServer) << security << script << cls << message << count
                                << QString::fromUtf8(password);
        };

        add("silence after connect", csNone, {Hold()}, "ESocketError", timedOut);
        add("silence after USER", csNone, greeting() + TFakeScript{Expect("USER " + User), Hold()}, "ESocketError",
            timedOut);
        {
            // Sends a byte each second for 30 seconds. A limit of 2 seconds that began anew with
            // every byte would never run out, so this row holds only if the limit covers the whole
            // wait for a line.
            TFakeScript trickle{Send("+")};
            for (int i = 0; i < 30; ++i)
                trickle << Sleep(1000) << Send("O");
            add("1 byte per second", csNone, trickle, "ESocketError", timedOut);
        }
        add("10 MB line without line end", csNone, {Send(QByteArray(10 * 1024 * 1024, 'A')), Hold()}, "ESocketError",
            timedOut);
        // The same amount of data as a valid line: it must be read to its end within the time and
        // the check must then succeed.
        add("10 MiB greeting, then its line end", csNone,
            TFakeScript{Send("+OK "), Flood(10 * 1024 * 1024), Send("\r\n"), Expect("USER " + User), Line("+OK"),
                        Expect("PASS " + Password), Line("+OK in"), Expect("STAT"), Line("+OK 3 1200"), Expect("QUIT"),
                        Line("+OK bye")},
            "", "", 3);
        add("10 MiB greeting, then a close", csNone, {Send("+OK "), Flood(10 * 1024 * 1024), Close()}, "EMailError",
            QStringLiteral("The server closed the connection in the middle of a reply"));
        // The lengths are given because a QByteArray made from a plain C string ends at the first
        // NUL. They count the line end: 4 + 1 + 5 + 1 + 2 = 13, and 3 + 1 + 2 = 6.
        add("NUL bytes in replies", csNone,
            TFakeScript{Send(QByteArray("+OK \0ready\0\r\n", 13)), Expect("USER " + User),
                        Send(QByteArray("+OK\0\r\n", 6)), Expect("PASS " + Password), Line("+OK in"), Expect("STAT"),
                        Line("+OK 3 1200"), Expect("QUIT"), Line("+OK bye")},
            "", "", 3);
        // The NULs must come through in the message, neither dropped nor ending it early.
        add("NUL bytes in a refusal", csNone, {Send(QByteArray("-ERR \0no\0\r\n", 11))}, "EMailError",
            QStringLiteral("-ERR \\x{0}no\\x{0}"));
        // A CR alone does not end a line, so the client goes on waiting until its time is up. In
        // the next row an LF alone does end it.
        add("bare CR line ends", csNone, {Send("+OK ready\r"), Expect("USER " + User), Send("+OK\r"), Hold()},
            "ESocketError", timedOut);
        add("LF without CR", csNone,
            {Send("+OK ready\n"), Expect("USER " + User), Send("+OK\n"), Expect("PASS " + Password), Send("+OK\n"),
             Expect("STAT"), Send("+OK 3 1200\n"), Expect("QUIT"), Send("+OK bye\n")},
            "", "", 3);
        add("greeting -ERR", csNone, {Line("-ERR")}, "EMailError", "-ERR");
        add("+OK then a reset", csNone, {Line("+OK"), Reset()}, "ESocketError", reset);
        add("+OK then a reset after USER", csNone, greeting() + TFakeScript{Expect("USER " + User), Reset()},
            "ESocketError", reset);
        // An orderly close after a reply reads as a close, a reset as a reset,
        // at every step.
        const QString closed = QStringLiteral("The server closed the connection without a reply");
        // Each script stops right after the reply to the step it is named for; the loop adds the
        // close or the reset.
        const QList<QPair<const char*, TFakeScript>> steps{
            {"greeting", greeting()},
            {"USER", greeting() + TFakeScript{Expect("USER " + User), Line("+OK")}},
            {"PASS", login()},
            {"STAT", login() + TFakeScript{Expect("STAT"), Line("+OK 3 1200")}},
        };
        for (const auto& [step, script] : steps) {
            add(qPrintable(QStringLiteral("close after the reply to %1").arg(QLatin1String(step))), csNone,
                script + TFakeScript{Close()}, "EMailError", closed);
            // The 20 ms give the client time to take in the reply before the reset comes, so that
            // the reset falls in the next step.
            add(qPrintable(QStringLiteral("reset after the reply to %1").arg(QLatin1String(step))), csNone,
                script + TFakeScript{Sleep(20), Reset()}, "ESocketError", reset);
        }
        // A line the close cuts off is no reply: no count from "+OK 3 64".
        const QString cutOff = QStringLiteral("The server closed the connection in the middle of a reply");
        add("close in the middle of a line", csNone, {Send("+OK hal"), Close()}, "EMailError", cutOff);
        add("close in the middle of the STAT reply", csNone,
            login() + TFakeScript{Expect("STAT"), Send("+OK 3 64"), Close()}, "EMailError", cutOff);

        // STAT replies: only text after the size is allowed.
        add("STAT +OK", csNone, statReply("+OK"), "EConvertError", "'' is not a valid integer value");
        // With two spaces the field after the first one is empty, so the count is '' and not 3.
        add("STAT +OK  3 1", csNone, statReply("+OK  3 1"), "EConvertError", "'' is not a valid integer value");
        // The count alone is not enough: the message quotes the missing size as ''.
        add("STAT +OK 3", csNone, statReply("+OK 3"), "EConvertError", "'' is not a valid integer value");
        add("STAT +OK -1 0", csNone, statReply("+OK -1 0"), "EConvertError", "'-1' is not a valid integer value");
        // One more than 2147483647, the largest signed 32-bit number. It must be refused, not wrap
        // round to a negative count.
        add("STAT +OK 2147483648 0", csNone, statReply("+OK 2147483648 0"), "EConvertError",
            "'2147483648' is not a valid integer value");
        add("STAT +OK 3 1 extra", csNone, statReply("+OK 3 1 extra"), "", "", 3);
        // Only decimal digits count. 0x10, and $10 in the next row, would both be 16 if read as
        // hexadecimal.
        add("STAT +OK 0x10 5", csNone, statReply("+OK 0x10 5"), "EConvertError", "'0x10' is not a valid integer value");
        add("STAT +OK $10 5", csNone, statReply("+OK $10 5"), "EConvertError",
            QStringLiteral("'\\$10' is not a valid integer value"));

        // The mask is four asterisks whatever the length: the 14 characters here and the three of
        // "abc" below look the same, so the message does not tell how long the password is.
        add("refusal echoing the password", csNone,
            greeting() + TFakeScript{Expect("USER " + User), Line("+OK"), Expect("PASS " + Password),
                                     Line("-ERR wrong password " + Password + " for " + User)},
            "EMailError", QStringLiteral("-ERR wrong password \\*\\*\\*\\* for alice"));
        // The password echoed as servers were seen to echo it.
        const QString masked = QStringLiteral("\\*\\*\\*\\*");
        // HOSTILE-S3CRET must be masked as well, so the comparison cannot depend on case.
        add("refusal echoing the password in capitals", csNone,
            refusedLogin(Password, "-ERR wrong password " + Password.toUpper()), "EMailError",
            "-ERR wrong password " + masked);
        // The first 10 of the 14 characters are enough to be masked; the word after them must stay
        // readable.
        add("refusal echoing a piece of the password", csNone, refusedLogin(Password, "-ERR Hostile-s3 refused"),
            "EMailError", "-ERR " + masked + " refused");
        // 5 + 240 + 1 = 246 characters come before the password, which ends at character 260. The
        // dots must all be kept and the password still be masked whole.
        add("refusal echoing the password after 240 characters", csNone,
            refusedLogin(Password, "-ERR " + QByteArray(240, '.') + " " + Password), "EMailError",
            "-ERR \\.{240} " + masked);
        // The byte ff cannot occur in UTF-8, so the line as a whole does not decode as such; the
        // expected text reads the byte as Latin-1. The password must be found all the same, though
        // its umlauts take two bytes each.
        add("refusal echoing a UTF-8 password after an invalid byte", csNone,
            refusedLogin("P\xc3\xa4ssw\xc3\xb6rd123", "-ERR \xff P\xc3\xa4ssw\xc3\xb6rd123"), "EMailError",
            QString::fromLatin1("-ERR \xff ") + masked, -1, "P\xc3\xa4ssw\xc3\xb6rd123");
        add("refusal echoing a password of three characters", csNone, refusedLogin("abc", "-ERR abc: no"), "EMailError",
            "-ERR " + masked + ": no", -1, "abc");
        // The check succeeds here, so there is no message to look at. What counts is that
        // hostileServer() finds the password neither in the transcript nor in the file.
        add("welcome echoing the password", csNone,
            greeting() + TFakeScript{Expect("USER " + User), Line("+OK"), Expect("PASS " + Password),
                                     Line("+OK welcome, " + Password), Expect("STAT"), Line("+OK 2 99"), Expect("QUIT"),
                                     Line("+OK " + Password + " bye")},
            "", "", 2);
        // "+OK " and 506 letters make 510 octets, and the line end makes 512, the longest reply
        // line POP3 allows.
        add("512-octet greeting", csNone,
            TFakeScript{Line("+OK " + QByteArray(506, 'g'))} +
                TFakeScript{Expect("USER " + User), Line("+OK"), Expect("PASS " + Password), Line("+OK"),
                            Expect("STAT"), Line("+OK 3 1200"), Expect("QUIT"), Line("+OK bye")},
            "", "", 3);
        // All five replies arrive at once, before any command. The client must keep those not yet
        // due and use one per step, which gives 4 from the fourth. hostileServer() knows this row
        // by its name, so renaming it would drop the check of the commands there.
        add("next reply before the command", csNone,
            {Send("+OK ready\r\n+OK user\r\n+OK pass\r\n+OK 4 400\r\n+OK bye\r\n"), Expect("USER " + User),
             Expect("PASS " + Password), Expect("STAT"), Expect("QUIT")},
            "", "", 4);

        // TLS.
        add("TLS: accepts and never completes the handshake", csTls, {Hold()}, "ESocketError", timedOut);
        // The reason after the colon comes from the TLS library and its wording may vary, so the
        // pattern takes any text that is not empty.
        add("TLS: garbage instead of a handshake", csTls,
            {Send("* OK this is no TLS server\r\n" + QByteArray(300, '\x17')), Hold()}, "EMailError",
            QStringLiteral("The encrypted connection to 127\\.0\\.0\\.1 could not be set up: .+"));
        add("STLS: +OK but no handshake", csStartTls, greeting() + TFakeScript{Expect("STLS"), Line("+OK go"), Hold()},
            "ESocketError", timedOut);
        // What follows the answer to STLS was sent unencrypted. If it were kept, it would later
        // pass for a reply from inside the encrypted connection, so the client must give up.
        add("STLS: +OK and an injected reply", csStartTls,
            greeting() + TFakeScript{Expect("STLS"), Send("+OK go\r\n+OK injected\r\n"), Hold()}, "EMailError",
            QStringLiteral("The server sent more than its answer to STLS.*"));
        // The client must stop here and not go on to log in unencrypted; hostileServer() checks
        // that neither USER nor PASS arrived.
        add("STLS: refused", csStartTls, greeting() + TFakeScript{Expect("STLS"), Line("-ERR no TLS here"), Hold()},
            "EMailError", QStringLiteral("The server does not offer STLS.*"));
        // Written out because add() always chooses the scripted server. A SHA-256 fingerprint has
        // 32 bytes: 31 pairs of digits with a colon and one without.
        QTest::newRow("TLS: certificate for another name")
            << int(WrongName) << int(csTls) << TFakeScript{} << QStringLiteral("EMailError")
            << QStringLiteral(
                   "The certificate of 127\\.0\\.0\\.1:\\d+ was refused: .*made out for another server name.* "
                   "\\(SHA-256 fingerprint ([0-9A-F]{2}:){31}[0-9A-F]{2}\\)")
            << -1 << QString::fromLatin1(Password);
        // A working server on the wrong port: besides the failure, the message must tell the user
        // which settings to look at.
        QTest::newRow("TLS to the plain port of a real server")
            << int(PlainPort) << int(csTls) << TFakeScript{} << QStringLiteral("EMailError")
            << QStringLiteral(
                   "The encrypted connection to 127\\.0\\.0\\.1 could not be set up: .+\\. The server did not "
                   "answer in TLS: the port or the Security choice may be wrong \\(STARTTLS on 110, "
                   "SSL/TLS on 995\\)")
            << -1 << QString::fromLatin1(Password);
        QTest::newRow("TLS: expired certificate")
            << int(Expired) << int(csTls) << TFakeScript{} << QStringLiteral("EMailError")
            << QStringLiteral("The certificate of 127\\.0\\.0\\.1:\\d+ was refused: .*it has expired.* "
                              "\\(SHA-256 fingerprint ([0-9A-F]{2}:){31}[0-9A-F]{2}\\)")
            << -1 << QString::fromLatin1(Password);
    }

    void hostileServer() {
        QFETCH(int, server);
        QFETCH(int, security);
        QFETCH(TFakeScript, script);
        QFETCH(QString, expectedClass);
        QFETCH(QString, expectedMessage);
        QFETCH(int, expectedCount);
        QFETCH(QString, password);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Taken before any server starts, so that the count at the end also covers what the
        // servers opened in this process.
        const int descriptorsBefore = openDescriptors();
        {
            // Declared outside the component's scope, so the server is still there when the
            // component closes. A failed QVERIFY returns from the function at once, and the
            // pointers then end the server all the same.
            std::unique_ptr<TFakeServer> fake;
            std::unique_ptr<TTestAuthority> authority;
            std::unique_ptr<TDovecot> dovecot;
            QString address;
            quint16 port = 0;
            if (server == FakeServer) {
                fake = std::make_unique<TFakeServer>(script);
                QVERIFY(fake->Listen());
                address = fake->Server();
                port = fake->Port();
            } else if (server == PlainPort) {
                TDovecotOptions options;
                options.Users = {{QString::fromLatin1(User), QString::fromLatin1(Password), 1}};
                dovecot = std::make_unique<TDovecot>(options);
                QVERIFY2(dovecot->Running(), qPrintable(dovecot->ErrorString()));
                address = dovecot->Server();
                port = dovecot->Port();
            } else {
                authority = std::make_unique<TTestAuthority>();
                QVERIFY2(authority->Ok(), qPrintable(authority->ErrorString()));
                TCertificateOptions certificate;
                if (server == WrongName) {
                    certificate =
                        CertificateFor({QStringLiteral("mail.example.invalid")}, {QStringLiteral("192.0.2.7")});
                } else {
                    // Valid from 30 days ago until yesterday.
                    certificate.NotBeforeDays = -30;
                    certificate.NotAfterDays = -1;
                }
                TDovecotOptions options;
                options.Users = {{QString::fromLatin1(User), QString::fromLatin1(Password), 1}};
                options.Tls = true;
                options.Identity = authority->Issue(certificate);
                QVERIFY2(options.Identity->Ok(), qPrintable(options.Identity->Error));
                dovecot = std::make_unique<TDovecot>(options);
                QVERIFY2(dovecot->Running(), qPrintable(dovecot->ErrorString()));
                address = dovecot->TlsServer();
                port = dovecot->TlsPort();
            }

            TCheckOutcome outcome;
            qint64 elapsed = 0;
            {
                QList<QSslCertificate> authorities;
                // The component is given the test's own authority, so the certificate is refused
                // for its name or its date and not for an unknown issuer.
                if (authority)
                    authorities << authority->Certificate();
                TPOP3 pop3(nullptr, authorities);
                pop3.Security = static_cast<TConnectionSecurity>(security);
                pop3.Server = address;
                pop3.UserName = QString::fromLatin1(User);
                pop3.Password = password;
                pop3.TimeOut = TimeOutSeconds;
                pop3.TranscriptFile = dir.filePath(QStringLiteral("transcript.txt"));

                QElapsedTimer clock;
                clock.start();
                // An exception ends up in the outcome as class and message; an empty class means
                // that the check went through.
                outcome = CheckAccount(pop3);
                elapsed = clock.elapsed();

                QVERIFY2(outcome.Class == expectedClass,
                         qPrintable(QStringLiteral("got %1 \"%2\"").arg(outcome.Class, outcome.Message)));
                if (!expectedClass.isEmpty()) {
                    // Anchored to the whole message. Otherwise the rule "-ERR" would accept any
                    // refusal, and a password left standing after the mask would go unnoticed.
                    const QRegularExpression rule(QRegularExpression::anchoredPattern(expectedMessage));
                    QVERIFY2(rule.match(outcome.Message).hasMatch(), qPrintable(outcome.Message));
                } else {
                    QCOMPARE(pop3.MessageCount, expectedCount);
                }
                // Within the time limit of one guarded call, and a little.
                QVERIFY2(elapsed < TimeOutSeconds * 1000 + 1500, qPrintable(QString::number(elapsed)));

                // Closed on our side, and seen closed by the server.
                QCOMPARE(pop3.Socket, Winsock::InvalidSocket);
                // Polled, because the server's side may close a little later than ours. Both ends
                // are on this machine, so either one still established fails the row.
                QTRY_VERIFY_WITH_TIMEOUT(!establishedOn(port), 3000);

                // The password is looked for in what the check reports and in the transcript in
                // memory, here while the component still exists; the file follows below.
                QVERIFY2(!ShowsPassword(ServerText(outcome), password), qPrintable(outcome.Message));
                QVERIFY2(!ShowsPassword(TranscriptText(pop3.Transcript), password),
                         qPrintable(pop3.Transcript.join(QLatin1Char('\n'))));
                // The script's own expectations count too: the outcome could be right although the
                // client sent something else.
                if (fake)
                    QVERIFY2(fake->Failures().isEmpty(), qPrintable(fake->Failures().join(QLatin1Char('\n'))));
            }
            // The component is gone and has written its transcript.
            QVERIFY(QFile::exists(dir.filePath(QStringLiteral("transcript.txt"))));
            // Searches the whole directory for the exact bytes. The check before it makes sure
            // that a transcript was written, since an empty directory would pass without proving
            // anything.
            QCOMPARE(filesHolding(dir.path(), password.toUtf8()), QStringList());
            QFile transcript(dir.filePath(QStringLiteral("transcript.txt")));
            QVERIFY(transcript.open(QIODevice::ReadOnly));
            // The file is cut at CR LF to get back the list of lines that TranscriptText() takes,
            // so that it is judged by the same rule as the transcript in memory.
            const QStringList lines = QString::fromUtf8(transcript.readAll()).split(QStringLiteral("\r\n"));
            QVERIFY(!ShowsPassword(TranscriptText(lines), password));

            // All STLS rows end before a login is due, so any USER or PASS received would have
            // been sent in the clear.
            if (fake && security == csStartTls) {
                // Nothing of the login before an encrypted connection stands.
                QVERIFY(!fake->Received().contains("USER"));
                QVERIFY(!fake->Received().contains("PASS"));
            }
            // With every reply there in advance, a client could skip a command or send one twice
            // and still report 4 messages; only the lines received show it.
            if (fake && QTest::currentDataTag() == QLatin1String("next reply before the command")) {
                // Each command went out once, in order, whatever came early.
                QCOMPARE(fake->ReceivedLines(),
                         QList<QByteArray>({"USER " + User, "PASS " + Password, "STAT", "QUIT"}));
            }
        }
        // Nothing left open: the component's socket and the servers are gone.
        QTRY_COMPARE_WITH_TIMEOUT(openDescriptors(), descriptorsBefore, 3000);
    }
};

// Runs under a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestHostile)
#include "test_hostile.moc"
