// SPDX-License-Identifier: GPL-3.0-or-later
// The socket base of the mail component and the error texts, on real
// loopback sockets and real files.
#include "mail/ServerName.h"
#include "mail/mailbase.h"
#include "platform/Sockets.h"
#include "platform/Timer.h"
#include "tests/harness/FakeServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace {
// Creates the parent directories first, so a test can name a path several levels deep. Truncate
// keeps no tail of a longer earlier text, and the file is closed on return, so a caller can have
// it read straight away. A failing QVERIFY by default only leaves this helper: the test is marked
// failed but goes on.
void writeText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// The exception class and message that fn raises ("" when it raises none).
struct Raised {
    // Tells the three handlers of raisedBy apart. It is also the way to tell "nothing raised" from
    // an exception whose message is empty.
    QString Class;
    QString Message;
};
// Turns a raised exception into two strings that QCOMPARE can show, so one test body serves both
// the rows that succeed and those that fail. Anything that is none of the three types passes
// through to the test framework.
Raised raisedBy(const std::function<void()>& fn) {
    try {
        // Handlers are tried from top to bottom, so the one for Exception stands last and takes
        // only what the two before it did not.
        fn();
    } catch (const EMailError& e) {
        return {QStringLiteral("EMailError"), e.Message};
    } catch (const ESocketError& e) {
        return {QStringLiteral("ESocketError"), e.Message};
    } catch (const Exception& e) {
        return {QStringLiteral("Exception"), e.Message};
    }
    // Both strings stay empty, which the callers compare with the empty message of a row that
    // expects success.
    return {};
}
} // namespace

// One object runs all the tests, so dir_ and the files in it last for the whole run, and the tests
// keep apart by using subdirectories of their own. The injected faults, the catalogue directory
// and the start-up count live outside the object and are shared by the tests; init and cleanup
// bring the faults and the directory back to a known state and check the count.
class TestMailBase : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // WSAStartup needs a place to put its answer; no test reads it. It is used where a test calls
    // a single step of the component without Open, which would do the start-up itself.
    Winsock::WSADATA data_;

    // A program directory with the shipped catalogue beside the "executable".
    void useShippedCatalogue() {
        // Runs before each test and each data row, so a test may point the error texts at another
        // directory without having to put it back.
        const QString programDir = dir_.filePath(QStringLiteral("shipped"));
        QDir().mkpath(programDir);
        // QFile::copy does not overwrite an existing file and would return false from the second
        // call on. On the first call there is nothing to remove, so the result is not looked at.
        QFile::remove(programDir + QStringLiteral("/wserr.txt"));
        // TARVIL_SOURCE_DIR has to be a macro that gives a string literal, because the compiler
        // joins it to the path that follows it.
        QVERIFY(QFile::copy(QStringLiteral(TARVIL_SOURCE_DIR "/resources/wserr.txt"),
                            programDir + QStringLiteral("/wserr.txt")));
        SetWinsockErrorTextDir(programDir);
    }

  private slots:
    // When this check fails, Qt Test runs none of the test functions, as they would have no
    // directory to write to.
    void initTestCase() { QVERIFY(dir_.isValid()); }

    // Qt Test calls this before each row of a data-driven test, not just once per function. A row
    // therefore starts without faults and with the shipped texts, which the tests that compare
    // messages such as "Connection refused" rely on.
    void init() {
        Winsock::SetSocketFaults({});
        Winsock::SetAddressFaults({});
        useShippedCatalogue();
    }

    // Also called after a test that failed, when its local objects are already destroyed. Faults
    // set by one test thus do not reach the next.
    void cleanup() {
        Winsock::SetSocketFaults({});
        Winsock::SetAddressFaults({});
        // Each start-up must have been paired with a WSACleanup, either by the test or by the
        // destructor of its TMailBase. A test that stops at a failed check between the two leaves
        // the count above zero, and the failure is then reported here as well.
        QCOMPARE(Winsock::WSAStartupCount(), 0);
    }

    // --- Error texts ---

    void errorText_data() {
        // A row with catalogue false writes no file, and its contents are then not used.
        QTest::addColumn<bool>("catalogue");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        const QByteArray refused = "10060=Timed out\n10061=Connection refused\n";
        QTest::newRow("no catalogue") << false << QByteArray() << 10061 << "Winsock Error No. 10061";
        QTest::newRow("text found") << true << refused << 10061 << "Connection refused";
        // The catalogue exists but has no line for 10054, so the text falls back to the number, as
        // if there were no file.
        QTest::newRow("number missing") << true << refused << 10054 << "Winsock Error No. 10054";
        // Zero gives an empty text even where the catalogue has a line for it; "Nothing" must not
        // appear.
        QTest::newRow("zero") << true << QByteArray("0=Nothing\n") << 0 << "";
        QTest::newRow("zero without catalogue") << false << QByteArray() << 0 << "";
        // A line with nothing after the equals sign counts as missing, so a message is never blank
        // for a number other than zero.
        QTest::newRow("empty text") << true << QByteArray("10061=\n") << 10061 << "Winsock Error No. 10061";
        QTest::newRow("CR LF line ends") << true << QByteArray("10054=Reset\r\n10061=Refused\r\n") << 10061
                                         << "Refused";
        QTest::newRow("last line without end") << true << QByteArray("10061=Refused") << 10061 << "Refused";
        // The whole number before the equals sign has to match. 100610 begins with 10061, and
        // 10061 begins with 1006, so a comparison of beginnings in either direction would find a
        // wrong text.
        QTest::newRow("prefix of another number")
            << true << QByteArray("100610=Wrong\n1006=Wrong too\n") << 10061 << "Winsock Error No. 10061";
        // Only the first equals sign divides number and text; the one in "(a=b)" belongs to the
        // text.
        QTest::newRow("equals sign in the text")
            << true << QByteArray("11001=Host not found (a=b)\n") << 11001 << "Host not found (a=b)";
        // The two bytes c3 a4 are one character in UTF-8. Read as Latin-1 they would give two, and
        // the comparison would fail.
        QTest::newRow("UTF-8 text") << true << QByteArray("10061=Verbindung abgewiesen \xc3\xa4\n") << 10061
                                    << QString::fromUtf8("Verbindung abgewiesen \xc3\xa4");
        // The low 16 bits of -1 are all set, which read without a sign is 65535.
        QTest::newRow("read as unsigned 16 bits") << false << QByteArray() << -1 << "Winsock Error No. 65535";
        // Of the 300 characters after the equals sign the first 254 are kept; the number and the
        // sign do not count towards the limit.
        QTest::newRow("long text cut to 254") << true << QByteArray("10061=") + QByteArray(300, 'x') + "\n"
                                              << 10061 << QString(254, QLatin1Char('x'));
    }
    void errorText() {
        QFETCH(bool, catalogue);
        QFETCH(QByteArray, contents);
        QFETCH(int, code);
        QFETCH(QString, text);
        // The row's name becomes its directory. A row that expects no catalogue therefore cannot
        // find the one an earlier row wrote.
        const QString programDir =
            dir_.filePath(QStringLiteral("rows/") + QString::fromLatin1(QTest::currentDataTag()));
        QDir().mkpath(programDir);
        if (catalogue)
            writeText(programDir + QStringLiteral("/wserr.txt"), contents);
        SetWinsockErrorTextDir(programDir);
        QCOMPARE(WinsockErrorText(code), text);
    }

    // The directory is set once, and then the file appears, changes and vanishes. Each call has to
    // look at the disk again: a text kept from the call before would show as "First" where
    // "Second" is due, or outlive the removal of the file.
    void errorTextIsReadAfresh() {
        const QString programDir = dir_.filePath(QStringLiteral("afresh"));
        // Set before the directory exists, which must do no harm: the setting is a path, and the
        // later calls find what is there by then.
        SetWinsockErrorTextDir(programDir);
        QDir().mkpath(programDir);
        QCOMPARE(WinsockErrorText(10061), QStringLiteral("Winsock Error No. 10061"));
        writeText(programDir + QStringLiteral("/wserr.txt"), "10061=First\n");
        QCOMPARE(WinsockErrorText(10061), QStringLiteral("First"));
        writeText(programDir + QStringLiteral("/wserr.txt"), "10061=Second\n");
        QCOMPARE(WinsockErrorText(10061), QStringLiteral("Second"));
        QFile::remove(programDir + QStringLiteral("/wserr.txt"));
        QCOMPARE(WinsockErrorText(10061), QStringLiteral("Winsock Error No. 10061"));
    }

    void errorTextPlaces() {
        // Installed: <prefix>/bin/tarvil and <prefix>/share/tarvil/wserr.txt.
        const QString prefix = dir_.filePath(QStringLiteral("prefix"));
        // Only the bin directory is made known to the error texts. The installed catalogue has to
        // be found from it, one level up and then down into share/tarvil.
        const QString bin = prefix + QStringLiteral("/bin");
        QDir().mkpath(bin);
        SetWinsockErrorTextDir(bin);
        writeText(prefix + QStringLiteral("/share/tarvil/wserr.txt"), "10061=Installed\n10054=Installed reset\n");
        QCOMPARE(WinsockErrorText(10061), QStringLiteral("Installed"));
        // The catalogue beside the executable comes first, and is the one
        // used even where it lacks a number.
        writeText(bin + QStringLiteral("/wserr.txt"), "10061=Beside\n");
        QCOMPARE(WinsockErrorText(10061), QStringLiteral("Beside"));
        // 10054 has a text in the installed catalogue only. "Installed reset" here would mean that
        // the two files are merged number by number, instead of one being chosen as a whole.
        QCOMPARE(WinsockErrorText(10054), QStringLiteral("Winsock Error No. 10054"));
    }

    void shippedCatalogueNamesEveryNumber() {
        useShippedCatalogue();
        // Ties the list of numbers to the resource file: a number added to ErrorNumbers without a
        // line in wserr.txt fails here, and the number is printed.
        for (const int code : Winsock::ErrorNumbers) {
            const QString text = WinsockErrorText(code);
            // The fallback text is the sign of a missing or empty entry, as the lookup itself
            // reports no failure.
            QVERIFY2(!text.startsWith(QLatin1String("Winsock Error No.")), qPrintable(QString::number(code)));
            QVERIFY(text.size() <= 254);
        }
        QCOMPARE(WinsockErrorText(Winsock::WSAECONNREFUSED), QStringLiteral("Connection refused"));
        QCOMPARE(WinsockErrorText(Winsock::WSAHOST_NOT_FOUND), QStringLiteral("Host not found"));
    }

    // --- The component ---

    void construction() {
        // The values a program gets when it sets nothing. Creating the component must not start
        // Winsock, open a socket or arm the watchdog; that is left to Open and the steps after it.
        TMailBase mail(nullptr);
        QCOMPARE(mail.Socket, Winsock::InvalidSocket);
        QCOMPARE(mail.TimeOut, 60);
        QCOMPARE(mail.DefaultPort, 0);
        QVERIFY(mail.Server.isEmpty());
        QVERIFY(mail.ServiceName.isEmpty());
        QVERIFY(mail.TranscriptFile.isEmpty());
        QVERIFY(mail.Transcript.isEmpty());
        QVERIFY(!mail.TimedOut);
        QVERIFY(!mail.Canceled);
        QCOMPARE(mail.StartupCount, 0);
        QVERIFY(!mail.TimeOutTimer->Enabled());
        // One tick a second, which is why TimeOut and TimeLeft count in seconds.
        QCOMPARE(mail.TimeOutTimer->Interval(), 1000);
        QCOMPARE(mail.TimeOutTimer->parent(), &mail);
        // The owner frees it.
        auto owner = std::make_unique<QObject>();
        // A QPointer turns null when its object is destroyed, so it can still be asked after the
        // owner is gone, where a plain pointer would dangle.
        QPointer<TMailBase> owned = new TMailBase(owner.get());
        owner.reset();
        QVERIFY(owned.isNull());
    }

    void watchdog_data() {
        QTest::addColumn<int>("timeOut");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<bool>("timedOut");
        // With TimeOut 3 the count goes from 3 to 0 in three ticks, and the third one sets
        // TimedOut. After two ticks, as in the next row, the timer must still be running.
        QTest::newRow("fires on the last tick") << 3 << 3 << true;
        QTest::newRow("not before") << 3 << 2 << false;
        // Zero and negative values mean no limit: the timer keeps ticking, but however often it
        // does, TimedOut stays false.
        QTest::newRow("zero never fires") << 0 << 5 << false;
        QTest::newRow("negative never fires") << -2 << 5 << false;
    }
    void watchdog() {
        QFETCH(int, timeOut);
        QFETCH(int, ticks);
        QFETCH(bool, timedOut);
        TMailBase mail(nullptr);
        mail.TimeOut = static_cast<std::int16_t>(timeOut);
        mail.StartTimeOut();
        QVERIFY(mail.TimeOutTimer->Enabled());
        // The count starts at TimeOut as it is, also for 0 and -2; it is the tick that must tell
        // these from a real limit.
        QCOMPARE(mail.TimeLeft, timeOut);
        // The handler is called directly, so three seconds pass in no time. No event loop runs
        // here, so the real timer adds no ticks of its own.
        for (int i = 0; i < ticks; ++i)
            mail.TimeOutTick(mail.TimeOutTimer);
        QCOMPARE(mail.TimedOut, timedOut);
        // The watchdog turns its timer off when it fires, so that it fires once. StopTimeOut
        // afterwards must cope with a timer that is already off.
        QCOMPARE(mail.TimeOutTimer->Enabled(), !timedOut);
        mail.StopTimeOut();
        QVERIFY(!mail.TimeOutTimer->Enabled());
    }

    void addressNeedsNoLookup_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("address");
        QTest::addColumn<quint32>("hostAddress"); // host byte order
        QTest::newRow("dotted") << "10.1.2.3"
                                << "10.1.2.3" << 0x0A010203u;
        QTest::newRow("dotted with port") << "10.1.2.3:2110"
                                          << "10.1.2.3" << 0x0A010203u;
        QTest::newRow("IPv6") << "2001:db8::1"
                              << "2001:db8::1" << 0u;
        // The field differs from the expected address in case and in a written-out zero group. The
        // comparison is between QHostAddress values, so only the address counts, not its spelling.
        QTest::newRow("IPv6 in brackets with port") << "[2001:DB8:0::1]:995"
                                                    << "2001:db8::1" << 0u;
    }
    void addressNeedsNoLookup() {
        QFETCH(QString, server);
        QFETCH(QString, address);
        QFETCH(quint32, hostAddress);
        TMailBase mail(nullptr);
        // A lookup would never answer: an address must not need one, nor arm
        // the watchdog.
        Winsock::SetSocketFaults({0, 0, true, 0});
        // ResolveHost is called without Open, so the test makes the start-up itself and has to
        // give it back at the end.
        QCOMPARE(Winsock::WSAStartup(0x0101, &data_), 0);
        mail.Server = server;
        // Marker values that the step must leave alone. TimeOut is still 60 here, so arming the
        // watchdog would replace -77 by 60.
        mail.HostAddressText = QStringLiteral("kept");
        mail.TimeLeft = -77;
        mail.ResolveHost();
        // HostAddress is held in network byte order, while the table gives host order; htonl
        // bridges the two on any machine.
        QCOMPARE(mail.HostAddress, Winsock::htonl(hostAddress));
        QCOMPARE(mail.HostAddresses, QList<QHostAddress>{QHostAddress(address)});
        QCOMPARE(mail.HostAddressText, QStringLiteral("kept"));
        QCOMPARE(mail.TimeLeft, -77);
        Winsock::WSACleanup();
    }

    // The system's resolver: localhost has 127.0.0.1, and may have ::1 too,
    // first or not, as the machine's hosts file says.
    void hostNameLookup() {
        TMailBase mail(nullptr);
        QCOMPARE(Winsock::WSAStartup(0x0101, &data_), 0);
        // The second form shows that the port is taken off before the name is looked up.
        for (const char* server : {"localhost", "localhost:2110"}) {
            mail.Server = QString::fromLatin1(server);
            // The component is used for both rounds. Without clearing, the second round could pass
            // on the values left by the first.
            mail.HostAddress = 0;
            mail.HostAddressText.clear();
            mail.ResolveHost();
            QVERIFY(mail.HostAddresses.contains(QHostAddress(QHostAddress::LocalHost)));
            QCOMPARE(mail.HostAddressText, mail.HostAddresses.first().toString());
            QCOMPARE(mail.HostAddress,
                     mail.HostAddressText == QLatin1String("127.0.0.1") ? Winsock::htonl(0x7F000001) : 0);
            QVERIFY(!mail.TimeOutTimer->Enabled());
        }
        Winsock::WSACleanup();
    }

    // The forms of a server field, and what the component makes of them. A
    // field that is wrong is refused before any name lookup or connection;
    // those that give a loopback address connect to it.
    void serverField_data() {
        // The fake server's port is known only at run time, so the rows write {port}, and the test
        // puts the number in.
        QTest::addColumn<QString>("server"); // {port}: the fake server's
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("ipv6");
        QTest::addColumn<int>("port"); // 0: none given; -1: the fake server's
        QTest::addColumn<QString>("message");
        // False with an empty message means that the field is well formed but leads to no server
        // here; for such a row only the splitting is checked.
        QTest::addColumn<bool>("connects");
        const QString port = QStringLiteral("Invalid port in server name");
        const QString bad = QStringLiteral("Invalid IPv6 address in server name: ");
        const QString zone = QStringLiteral(" (an address with a zone after \"%\" is not supported)");
        QTest::newRow("name") << "mail.example.com"
                              << "mail.example.com" << false << 0 << "" << false;
        QTest::newRow("name and port") << "mail.example.com:1110"
                                       << "mail.example.com" << false << 1110 << "" << false;
        QTest::newRow("IPv4 and port") << "127.0.0.1:{port}"
                                       << "127.0.0.1" << false << -1 << "" << true;
        QTest::newRow("IPv6") << "2001:db8::1"
                              << "2001:db8::1" << true << 0 << "" << false;
        QTest::newRow("IPv6 loopback, the default port") << "::1"
                                                         << "::1" << true << 0 << "" << true;
        // Without brackets, two or more colons make the whole field an address: 995 is its last
        // group, and no port is given. Brackets are the way to give an IPv6 address a port.
        QTest::newRow("colons beyond the second are the address's") << "::1:995"
                                                                    << "::1:995" << true << 0 << "" << false;
        QTest::newRow("brackets and port") << "[::1]:{port}"
                                           << "::1" << true << -1 << "" << true;
        // Host keeps the spelling of the field, as does the upper-case row below; it is not
        // brought to a standard form.
        QTest::newRow("brackets, another form of the address") << "[0:0:0:0:0:0:0:1]:{port}"
                                                               << "0:0:0:0:0:0:0:1" << true << -1 << "" << true;
        QTest::newRow("brackets, as typed") << "[2001:DB8::1]"
                                            << "2001:DB8::1" << true << 0 << "" << false;
        QTest::newRow("brackets, IPv4 written as IPv6") << "[::ffff:127.0.0.1]:{port}"
                                                        << "::ffff:127.0.0.1" << true << -1 << "" << true;
        // In a refused field Host and IPv6 are still filled in with what could be read; the port
        // of such a row is not compared.
        QTest::newRow("[::1") << "[::1"
                              << "::1" << true << 0
                              << bad + QStringLiteral("[::1 (the \"]\" after the address is missing)") << false;
        // After the closing bracket there may be nothing, or a colon and a port from 1 to 65535.
        // This row and the next four break that rule, each in its own way, and get the port
        // message although the address itself is good.
        QTest::newRow("[::1]x") << "[::1]x"
                                << "::1" << true << 0 << port << false;
        QTest::newRow("[::1]:") << "[::1]:"
                                << "::1" << true << 0 << port << false;
        QTest::newRow("[::1]:70000") << "[::1]:70000"
                                     << "::1" << true << 0 << port << false;
        QTest::newRow("[::1]:0") << "[::1]:0"
                                 << "::1" << true << 0 << port << false;
        QTest::newRow("[::1]:PORTx") << "[::1]:{port}x"
                                     << "::1" << true << 0 << port << false;
        QTest::newRow("[nonsense]") << "[nonsense]"
                                    << "nonsense" << true << 0 << bad + QStringLiteral("[nonsense]") << false;
        // The message quotes the bracketed part only, without the port, while a field with no
        // opening bracket is quoted in full.
        QTest::newRow("[]:PORT") << "[]:{port}"
                                 << "" << true << 0 << bad + QStringLiteral("[]") << false;
        // Brackets are for IPv6 alone. An IPv4 address or a name inside them is refused, not
        // quietly accepted without them.
        QTest::newRow("IPv4 in brackets") << "[127.0.0.1]:{port}"
                                          << "127.0.0.1" << true << 0 << bad + QStringLiteral("[127.0.0.1]") << false;
        QTest::newRow("a name in brackets") << "[localhost]:{port}"
                                            << "localhost" << true << 0 << bad + QStringLiteral("[localhost]") << false;
        QTest::newRow("a blank in brackets") << "[ ::1]:{port}"
                                             << " ::1" << true << 0 << bad + QStringLiteral("[ ::1]") << false;
        QTest::newRow("no opening bracket")
            << "::1]:{port}"
            << "::1]:{port}" << true << 0 << bad + QStringLiteral("::1]:{port}") << false;
        // Two colons are enough to have the field taken for an IPv6 address, so the complaint is
        // about the address and not about the port.
        QTest::newRow("three parts, no address")
            << "localhost:{port}:1"
            << "localhost:{port}:1" << true << 0 << bad + QStringLiteral("localhost:{port}:1") << false;
        QTest::newRow("zone") << "fe80::1%lo"
                              << "fe80::1%lo" << true << 0 << bad + QStringLiteral("fe80::1%lo") + zone << false;
        QTest::newRow("zone in brackets") << "[::1%lo]:{port}"
                                          << "::1%lo" << true << 0 << bad + QStringLiteral("[::1%lo]") + zone << false;
    }
    void serverField() {
        QFETCH(QString, server);
        QFETCH(QString, host);
        QFETCH(bool, ipv6);
        QFETCH(int, port);
        QFETCH(QString, message);
        QFETCH(bool, connects);
        TFakeServer fake({Fake::Line("+OK")});
        // Listens on both loopback families at one port, so the same {port} serves the IPv4 rows
        // and the IPv6 rows.
        QVERIFY(fake.Listen({QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}));
        const QString portText = QString::number(fake.Port());
        // All three texts need the number, because Host and the message quote the field in the
        // rows where the whole of it is taken for an address.
        server.replace(QLatin1String("{port}"), portText);
        host.replace(QLatin1String("{port}"), portText);
        message.replace(QLatin1String("{port}"), portText);

        // The splitting is checked on its own first, then its effect through the component, so a
        // failure shows which of the two is at fault.
        const TServerName name = SplitServerName(server);
        QCOMPARE(name.Host, host);
        QCOMPARE(name.IPv6, ipv6);
        QCOMPARE(name.Error, message);
        // A row's 0 stands for "no port given", which value_or(0) makes of an unset Port; -1
        // stands for the fake server's port.
        if (message.isEmpty())
            QCOMPARE(name.Port.value_or(0), port < 0 ? fake.Port() : port);
        // Well-formed names and addresses that lead elsewhere are left out: opening them would
        // need a real lookup or a real network.
        if (!message.isEmpty() || connects) {
            TMailBase mail(nullptr);
            // Without a port, no service: the fake server's port stands in
            // for the default one.
            mail.ServiceName = QStringLiteral("no-such-service");
            mail.DefaultPort = fake.Port();
            mail.TimeOut = 2;
            mail.Server = server;
            // A lookup would never answer.
            Winsock::SetSocketFaults({0, 0, true, 0});
            // Open and ConnectSocket share one call, so a refusal counts whichever of them raises
            // it. After a refusal in Open the connect is not tried.
            const Raised raised = raisedBy([&] {
                mail.Open();
                mail.ConnectSocket();
            });
            mail.Disconnect();
            QCOMPARE(raised.Message, message);
            if (!message.isEmpty())
                QCOMPARE(raised.Class, QStringLiteral("EMailError"));
            // The text is filled in by a lookup only. For a literal address, as for a refused
            // field, it stays empty.
            QCOMPARE(mail.HostAddressText, QString());
            // Lets the event loop run, so that a connection made by mistake would have time to
            // reach the fake server and be counted.
            QTest::qWait(50);
            QCOMPARE(fake.Connections(), connects ? 1 : 0);
        }
    }

    void resolveFailures_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("neverAnswers");
        QTest::addColumn<int>("timeOut");
        QTest::addColumn<int>("cancelAfter"); // ms, 0: no cancel
        QTest::addColumn<QString>("errorClass");
        QTest::addColumn<QString>("message");
        // The label has 64 characters, one more than DNS allows, and the top-level domain
        // "invalid" is reserved, so the name cannot exist on any network.
        QTest::newRow("unknown host") << QString(QString(64, QLatin1Char('a')) + QStringLiteral(".invalid")) << false
                                      << 60 << 0 << "ESocketError"
                                      << "Host not found";
        // An address that parses but that no server can have. It is refused with a text of its own
        // and needs no lookup.
        QTest::newRow("all-ones address") << "255.255.255.255" << false << 60 << 0 << "EMailError"
                                          << "Error resolving remote host";
        QTest::newRow("watchdog") << "mail.example.com" << true << 1 << 0 << "EMailError"
                                  << "Timed Out";
        QTest::newRow("cancelled") << "mail.example.com" << true << 60 << 200 << "EMailError"
                                   << "Operation canceled.";
        // The lookup is set never to answer, so this row can pass only if the port is checked
        // before the lookup starts, even though ResolveHost has no use for the port.
        QTest::newRow("bad port") << "localhost:abc" << true << 60 << 0 << "EMailError"
                                  << "Invalid port in server name";
    }
    void resolveFailures() {
        QFETCH(QString, server);
        QFETCH(bool, neverAnswers);
        QFETCH(int, timeOut);
        QFETCH(int, cancelAfter);
        QFETCH(QString, errorClass);
        QFETCH(QString, message);
        TMailBase mail(nullptr);
        Winsock::SetSocketFaults({0, 0, neverAnswers, 0});
        QCOMPARE(Winsock::WSAStartup(0x0101, &data_), 0);
        mail.Server = server;
        mail.TimeOut = static_cast<std::int16_t>(timeOut);
        // The shot is delivered while ResolveHost waits, which is possible only because that wait
        // keeps handling events. With the component as context, the shot is dropped if the
        // component goes first.
        if (cancelAfter > 0)
            QTimer::singleShot(cancelAfter, &mail, [&mail] { mail.Cancel(); });
        QElapsedTimer clock;
        clock.start();
        const Raised raised = raisedBy([&] { mail.ResolveHost(); });
        QCOMPARE(raised.Class, errorClass);
        QCOMPARE(raised.Message, message);
        // A failed lookup must leave nothing running: neither the watchdog, which would later mark
        // an idle component as timed out, nor the state of a blocking call.
        QVERIFY(!mail.TimeOutTimer->Enabled());
        QVERIFY(!Winsock::WSAIsBlocking());
        if (message == QLatin1String("Timed Out")) {
            // The limit is one second; 900 ms leaves room for a coarse timer, and the wide upper
            // bound for a slow machine.
            QVERIFY(clock.elapsed() >= 900);
            QVERIFY(clock.elapsed() < 5000);
        }
        Winsock::WSACleanup();
    }

    void lookupPort_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("service");
        QTest::addColumn<int>("defaultPort");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("message");
        // The default port is 0, so 110 can only come from the system's services database, which
        // must list pop3.
        QTest::newRow("services database") << "mail.example.com"
                                           << "pop3" << 0 << 110 << "";
        // An empty service name is an error even with a default port at hand. The default stands
        // in for a service that is named but not found.
        QTest::newRow("service name empty") << "mail.example.com"
                                            << "" << 110 << 0 << "Service name is not specified";
        QTest::newRow("unknown service, default port") << "mail.example.com"
                                                       << "no-such-service" << 110 << 110 << "";
        QTest::newRow("unknown service, no default") << "mail.example.com"
                                                     << "no-such-service" << 0 << 0 << "Error getting service port";
        // A port in the server field wins over both the service and the default, and as the next
        // row shows, the service name is then not needed.
        QTest::newRow("port in the server name") << "mail.example.com:2110"
                                                 << "pop3" << 110 << 2110 << "";
        QTest::newRow("port, service name empty") << "mail.example.com:2110"
                                                  << "" << 0 << 2110 << "";
        QTest::newRow("port 1") << "127.0.0.1:1"
                                << "pop3" << 0 << 1 << "";
        QTest::newRow("port 65535") << "127.0.0.1:65535"
                                    << "pop3" << 0 << 65535 << "";
        // Read as decimal: 0110 is 110, not the octal 72.
        QTest::newRow("leading zero") << "127.0.0.1:0110"
                                      << "pop3" << 0 << 110 << "";
        // Only plain digits from 1 to 65535 pass, so signs, blanks and exponents are refused. The
        // default of 110 must not cover up a bad port, and 70000 must not be cut to 16 bits, which
        // would give 4464.
        for (const char* bad : {"host:", "host:0", "host:70000", "host:abc", "host:+110", "host: 110", "host:110 ",
                                "host:-1", "host:1e3"})
            QTest::newRow(bad) << QString::fromLatin1(bad) << "pop3" << 110 << 0 << "Invalid port in server name";
        // The last colon does not start a port here, so the service decides, as it does for a name
        // without one.
        QTest::newRow("two colons are no port") << "::1"
                                                << "pop3" << 0 << 110 << "";
    }
    void lookupPort() {
        QFETCH(QString, server);
        QFETCH(QString, service);
        QFETCH(int, defaultPort);
        QFETCH(int, port);
        QFETCH(QString, message);
        TMailBase mail(nullptr);
        QCOMPARE(Winsock::WSAStartup(0x0101, &data_), 0);
        mail.Server = server;
        mail.ServiceName = service;
        mail.DefaultPort = static_cast<std::uint16_t>(defaultPort);
        // LookupPort reads only Server, ServiceName and DefaultPort, so neither a resolved address
        // nor a socket is needed.
        const Raised raised = raisedBy([&] { mail.LookupPort(); });
        if (message.isEmpty()) {
            QCOMPARE(raised.Message, QString());
            QCOMPARE(mail.Port, port);
        } else {
            QCOMPARE(raised.Class, QStringLiteral("EMailError"));
            QCOMPARE(raised.Message, message);
        }
        Winsock::WSACleanup();
    }

    void cancelledServiceLookup() {
        TMailBase mail(nullptr);
        mail.Server = QStringLiteral("127.0.0.1");
        mail.ServiceName = QStringLiteral("no-such-service");
        // With this default the lookup would succeed, as the "unknown service, default port" row
        // shows. The exception therefore proves that a cancel is noticed before the default is
        // used.
        mail.DefaultPort = 110;
        QCOMPARE(Winsock::WSAStartup(0x0101, &data_), 0);
        mail.CreateSocket();
        QVERIFY(mail.Socket != Winsock::InvalidSocket);
        // The handle is copied because the component resets its own field; the copy is what lets
        // the test ask whether the socket itself is gone.
        const Winsock::SOCKET socket = mail.Socket;
        // Cancelled before the call: the flag is kept until LookupPort finds it, closes the socket
        // and raises.
        mail.Cancel();
        const Raised raised = raisedBy([&] { mail.LookupPort(); });
        QCOMPARE(raised.Class, QStringLiteral("EMailError"));
        QCOMPARE(raised.Message, QStringLiteral("Operation has been canceled"));
        QCOMPARE(mail.Socket, Winsock::InvalidSocket);
        QVERIFY(!Winsock::WSASocketObject(socket));
        Winsock::WSACleanup();
    }

    void openFailures_data() {
        QTest::addColumn<int>("startupError");
        QTest::addColumn<int>("createError");
        // How many start-ups are still held after the failure: none if the start-up itself failed,
        // one if the socket could not be created after it.
        QTest::addColumn<int>("startups");
        QTest::addColumn<QString>("message");
        QTest::newRow("start-up") << Winsock::WSASYSNOTREADY << 0 << 0 << "Invalid Winsock Version";
        QTest::newRow("socket creation") << 0 << Winsock::WSAEMFILE << 1 << "Too many open sockets";
    }
    void openFailures() {
        QFETCH(int, startupError);
        QFETCH(int, createError);
        QFETCH(int, startups);
        QFETCH(QString, message);
        // The first two values are the errors that start-up and socket creation are to report;
        // zero lets the step go through.
        Winsock::SetSocketFaults({startupError, createError, false, 0});
        {
            TMailBase mail(nullptr);
            mail.Server = QStringLiteral("127.0.0.1");
            mail.ServiceName = QStringLiteral("pop3");
            const Raised raised = raisedBy([&] { mail.Open(); });
            QCOMPARE(raised.Class, QStringLiteral("ESocketError"));
            QCOMPARE(raised.Message, message);
            // The component's own count and the global one have to agree, since the destructor
            // gives back as many as the component counted.
            QCOMPARE(mail.StartupCount, startups);
            QCOMPARE(Winsock::WSAStartupCount(), startups);
            QCOMPARE(mail.Socket, Winsock::InvalidSocket);
        }
        // The component has gone out of scope by now, so a start-up it held after the failed Open
        // must have been returned.
        QCOMPARE(Winsock::WSAStartupCount(), 0);
    }

    void startupsAreBalancedOnDestruction() {
        TFakeServer server({Fake::Line("+OK")});
        QVERIFY(server.Listen());
        {
            TMailBase mail(nullptr);
            mail.ServiceName = QStringLiteral("pop3");
            // Each Open adds a start-up, and Disconnect does not give it back. Two rounds leave
            // two.
            for (int i = 0; i < 2; ++i) {
                mail.Server = server.Server();
                mail.Open();
                mail.ConnectSocket();
                mail.Disconnect();
            }
            // This Open fails in the lookup, after its start-up, which is counted as well: 2 + 1 =
            // 3. The destructor has to return all three, not just one.
            mail.Server = QString(64, QLatin1Char('a')) + QStringLiteral(".invalid");
            QCOMPARE(raisedBy([&] { mail.Open(); }).Message, QStringLiteral("Host not found"));
            QCOMPARE(mail.StartupCount, 3);
            QCOMPARE(Winsock::WSAStartupCount(), 3);
        }
        QCOMPARE(Winsock::WSAStartupCount(), 0);
    }

    void disconnectIsIdempotent() {
        TMailBase mail(nullptr);
        // Before any socket exists there is nothing to close, and no start-up has been made yet;
        // the call must still go through.
        mail.Disconnect();
        QCOMPARE(mail.Socket, Winsock::InvalidSocket);
        QCOMPARE(Winsock::WSAStartup(0x0101, &data_), 0);
        mail.CreateSocket();
        const Winsock::SOCKET socket = mail.Socket;
        mail.Disconnect();
        QCOMPARE(mail.Socket, Winsock::InvalidSocket);
        QVERIFY(!Winsock::WSASocketObject(socket));
        // The second call finds the field already invalid and must not close the old handle again.
        mail.Disconnect();
        QCOMPARE(mail.Socket, Winsock::InvalidSocket);
        Winsock::WSACleanup();
    }

    void cancelWhileIdle() {
        TMailBase mail(nullptr);
        // Without a running call, Cancel only leaves its flag behind. It stays set until Reset, so
        // a later step can still find it, as LookupPort does.
        mail.Cancel();
        QVERIFY(mail.Canceled);
        QVERIFY(!mail.TimeOutTimer->Enabled());
        mail.Reset();
        QVERIFY(!mail.Canceled);
        QVERIFY(!mail.TimedOut);
    }

    void connectRefused() {
        TMailBase mail(nullptr);
        // The port is part of the field, so the service name plays no role in where the connect
        // goes.
        mail.Server = QStringLiteral("127.0.0.1:%1").arg(UnusedLoopbackPort());
        mail.ServiceName = QStringLiteral("pop3");
        mail.Open();
        const Raised raised = raisedBy([&] { mail.ConnectSocket(); });
        QCOMPARE(raised.Class, QStringLiteral("ESocketError"));
        QCOMPARE(raised.Message, QStringLiteral("Connection refused"));
        // The socket is still there, and can connect elsewhere.
        QVERIFY(mail.Socket != Winsock::InvalidSocket);
        TFakeServer server({Fake::Line("+OK")});
        QVERIFY(server.Listen());
        // ConnectSocket reads Port when it is called and goes to the address that Open resolved,
        // so changing this one field is enough to reach the other server.
        mail.Port = server.Port();
        mail.ConnectSocket();
        mail.Disconnect();
    }

    void connectTimesOut() {
        // A listener that leaves the connect pending, so that only the watchdog can end it.
        TStalledListener stalled;
        QVERIFY(stalled.Ok());
        TMailBase mail(nullptr);
        mail.Server = QStringLiteral("127.0.0.1:%1").arg(stalled.Port());
        mail.TimeOut = 1;
        mail.Open();
        QElapsedTimer clock;
        clock.start();
        const Raised raised = raisedBy([&] { mail.ConnectSocket(); });
        // A connect that times out raises ESocketError, while a lookup that times out raises
        // EMailError with the same text. Code that tells them apart has to go by the class.
        QCOMPARE(raised.Class, QStringLiteral("ESocketError"));
        QCOMPARE(raised.Message, QStringLiteral("Timed Out"));
        QVERIFY(mail.TimedOut);
        QVERIFY(clock.elapsed() >= 900);
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(!mail.TimeOutTimer->Enabled());
        mail.Disconnect();
    }

    void noTimeOutWithZero() {
        // With TimeOut 0 the watchdog never ends the connect; Cancel does, and
        // the connect reports the interrupted call.
        TStalledListener stalled;
        QVERIFY(stalled.Ok());
        TMailBase mail(nullptr);
        mail.Server = QStringLiteral("127.0.0.1:%1").arg(stalled.Port());
        mail.TimeOut = 0;
        mail.Open();
        // Later than the first tick at 1000 ms, so the watchdog has run at least once with a
        // TimeOut of 0 before Cancel comes.
        QTimer::singleShot(1500, &mail, [&mail] { mail.Cancel(); });
        QElapsedTimer clock;
        clock.start();
        const Raised raised = raisedBy([&] { mail.ConnectSocket(); });
        QCOMPARE(raised.Class, QStringLiteral("ESocketError"));
        QCOMPARE(raised.Message, WinsockErrorText(Winsock::WSAEINTR));
        QVERIFY(!mail.TimedOut);
        QVERIFY(clock.elapsed() >= 1400);
        mail.Disconnect();
    }

    // A name with addresses of both families (given by the test): the
    // connect goes to the one that answers first, HostAddressText says
    // which; when none answers, the first one's error is the message.
    void connectingToAName_data() {
        QTest::addColumn<QStringList>("given");
        // What the faults make of each address: a held one never finishes connecting, an
        // unreachable one fails at once. An address in neither list behaves as usual and is
        // refused unless the fake server listens on it.
        QTest::addColumn<QStringList>("held");
        QTest::addColumn<QStringList>("unreachable");
        QTest::addColumn<QStringList>("listening");
        QTest::addColumn<QString>("looked");    // HostAddressText after the lookup
        QTest::addColumn<QString>("connected"); // and after the connect
        QTest::addColumn<quint32>("hostAddress");
        QTest::addColumn<QString>("message");
        // The time the connect takes has to lie from fromMs up to, but not including, toMs.
        QTest::addColumn<int>("fromMs");
        QTest::addColumn<int>("toMs");
        const QStringList none, both{"::1", "127.0.0.1"}, v4{"127.0.0.1"}, v6{"::1"};
        QTest::newRow("IPv6 only") << v6 << none << none << v6 << "::1"
                                   << "::1" << 0u << "" << 0 << 250;
        // The second attempt starts after about 250 ms while the first is still pending. The
        // connect can thus not end before 250 ms, and it must not wait for the five seconds of
        // TimeOut.
        QTest::newRow("the first address never connects, the second does")
            << both << v6 << none << v4 << "::1"
            << "127.0.0.1" << 0x7F000001u << "" << 250 << 400;
        QTest::newRow("the same, IPv4 first") << QStringList{"127.0.0.1", "::1"} << v4 << none << v6 << "127.0.0.1"
                                              << "::1" << 0u << "" << 250 << 400;
        // The address is dropped during the lookup already: HostAddressText is ::1 right after
        // Open, and the connect loses no time on the other.
        QTest::newRow("an address no server has is passed over")
            << QStringList{"255.255.255.255", "::1"} << none << none << v6 << "::1"
            << "::1" << 0u << "" << 0 << 250;
        // A failed attempt lets the next one start at once, so both are over before the 250 ms
        // that a pending one would take. The second is refused, but the first error is the one
        // reported, and HostAddressText stays at the first address.
        QTest::newRow("neither connects: the first one's error")
            << both << none << v6 << none << "::1"
            << "::1" << 0u << "The network is unreachable" << 0 << 250;
        QTest::newRow("neither connects, IPv4 first")
            << QStringList{"127.0.0.1", "::1"} << none << v6 << none << "127.0.0.1"
            << "127.0.0.1" << 0x7F000001u << "Connection refused" << 0 << 250;
    }
    void connectingToAName() {
        QFETCH(QStringList, given);
        QFETCH(QStringList, held);
        QFETCH(QStringList, unreachable);
        QFETCH(QStringList, listening);
        QFETCH(QString, looked);
        QFETCH(QString, connected);
        QFETCH(quint32, hostAddress);
        QFETCH(QString, message);
        QFETCH(int, fromMs);
        QFETCH(int, toMs);
        const auto list = [](const QStringList& texts) {
            QList<QHostAddress> addresses;
            for (const QString& text : texts)
                addresses << QHostAddress(text);
            return addresses;
        };
        TFakeServer fake({Fake::Line("+OK")});
        // Unused in both families, so an address without a listener is refused. If the fake server
        // listens, its own port takes the place of this one.
        quint16 port = UnusedLoopbackPort({QHostAddress(QHostAddress::LocalHost), QHostAddress::LocalHostIPv6});
        if (!listening.isEmpty()) {
            QVERIFY(fake.Listen(list(listening)));
            port = fake.Port();
        }
        Winsock::TAddressFaults faults;
        faults.Names.insert("mail.test", list(given));
        faults.Held = list(held);
        for (const QString& text : unreachable)
            faults.Failing.append({QHostAddress(text), Winsock::WSAENETUNREACH});
        Winsock::SetAddressFaults(faults);

        TMailBase mail(nullptr);
        // Written with capitals while the name is registered in lower case: the case of a host
        // name must not matter.
        mail.Server = QStringLiteral("Mail.Test:%1").arg(port);
        mail.TimeOut = 5;
        mail.Open();
        // After Open this is the first usable address; the connect may replace it with the one
        // that answered.
        QCOMPARE(mail.HostAddressText, looked);
        QElapsedTimer clock;
        clock.start();
        const Raised raised = raisedBy([&] { mail.ConnectSocket(); });
        // Taken before the checks, so that their time does not count.
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(raised.Message, message);
        if (!message.isEmpty())
            QCOMPARE(raised.Class, QStringLiteral("ESocketError"));
        QCOMPARE(mail.HostAddressText, connected);
        QCOMPARE(mail.HostAddress, Winsock::htonl(hostAddress));
        QVERIFY2(elapsed >= fromMs && elapsed < toMs, qPrintable(QString::number(elapsed)));
        mail.Disconnect();
        // A connect that succeeds reaches the server once, even if a second address was tried; a
        // failed one does not reach it.
        QCOMPARE(fake.Connections(), message.isEmpty() ? 1 : 0);
    }

    void aNameWithoutAnyAddress() {
        Winsock::TAddressFaults faults;
        // The name is known but its list is empty. That is a different case from an unknown host
        // and has a message of its own.
        faults.Names.insert("nothing.test", {});
        Winsock::SetAddressFaults(faults);
        TMailBase mail(nullptr);
        mail.Server = QStringLiteral("nothing.test:110");
        const Raised raised = raisedBy([&] { mail.Open(); });
        QCOMPARE(raised.Class, QStringLiteral("ESocketError"));
        QCOMPARE(raised.Message, QStringLiteral("The host name has no address"));
    }

    // Cancel and the watchdog each end both attempts of a connect at once:
    // they share the one time limit, and no socket is left behind.
    void everyAttemptEnds_data() {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("fromMs");
        QTest::addColumn<int>("toMs");
        // Cancel comes at 400 ms, so the connect must not end earlier, and it must end soon after.
        QTest::newRow("Cancel") << true << WinsockErrorText(Winsock::WSAEINTR) << 400 << 900;
        // The limit is one second for the whole connect. Two limits one after the other would take
        // 2000 ms and miss the upper bound.
        QTest::newRow("the watchdog") << false << "Timed Out" << 900 << 1700;
    }
    void everyAttemptEnds() {
        QFETCH(bool, cancel);
        QFETCH(QString, message);
        QFETCH(int, fromMs);
        QFETCH(int, toMs);
        Winsock::TAddressFaults faults;
        faults.Names.insert("mail.test",
                            {QHostAddress(QHostAddress::LocalHostIPv6), QHostAddress(QHostAddress::LocalHost)});
        // Both addresses are held, so neither attempt can end by itself.
        faults.Held = faults.Names.value("mail.test");
        Winsock::SetAddressFaults(faults);
        TMailBase mail(nullptr);
        mail.Server = QStringLiteral("mail.test:110");
        // In the Cancel row the watchdog is put out of play, so that nothing but Cancel can end
        // the wait.
        mail.TimeOut = cancel ? 0 : 1;
        // Counted before Open, which creates the component's own socket, so that this one is among
        // the two expected later.
        const int before = OpenSockets();
        mail.Open();
        int waiting = 0;
        if (cancel)
            QTimer::singleShot(400, &mail, [&] {
                // Counted before Cancel, which ends the attempts. At 400 ms the second attempt,
                // due after about 250 ms, has begun.
                waiting = OpenSockets();
                mail.Cancel();
            });
        else
            QTimer::singleShot(400, &mail, [&] { waiting = OpenSockets(); });
        QElapsedTimer clock;
        clock.start();
        const Raised raised = raisedBy([&] { mail.ConnectSocket(); });
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(raised.Class, QStringLiteral("ESocketError"));
        QCOMPARE(raised.Message, message);
        QVERIFY2(elapsed >= fromMs && elapsed < toMs, qPrintable(QString::number(elapsed)));
        QCOMPARE(waiting, before + 2);
        // Both sockets are gone when ConnectSocket has raised, before Disconnect is called.
        QCOMPARE(OpenSockets(), before);
        QVERIFY(!mail.TimeOutTimer->Enabled());
        mail.Disconnect();
    }

    void transcriptIsBounded() {
        TMailBase mail(nullptr);
        for (int i = 0; i < 600; ++i)
            mail.AddToTranscript(QStringLiteral("line %1").arg(i));
        QCOMPARE(mail.Transcript.size(), TMailBase::TranscriptLimit);
        QCOMPARE(mail.Transcript.first(), QStringLiteral("line 100"));
        QCOMPARE(mail.Transcript.last(), QStringLiteral("line 599"));
    }

    void transcriptFile() {
        const QString path = dir_.filePath(QStringLiteral("transcript.txt"));
        // The old text is longer than the 35 bytes that will replace it, so a file that is
        // overwritten without being cut would show a tail.
        writeText(path, "old contents that are longer than the new ones\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
        {
            TMailBase mail(nullptr);
            // The file is written when the component is destroyed, hence the inner block: the
            // check after it reads the finished file.
            mail.TranscriptFile = path;
            mail.AddToTranscript(QStringLiteral("+OK ready"));
            mail.AddToTranscript(QStringLiteral("USER alice"));
            mail.AddToTranscript(QString::fromUtf8("+OK gr\xc3\xbc\xc3\x9f"));
        }
        QFile file(path);
        // Opened without the Text flag, so the CR LF line ends are compared as they are on disk.
        // The last line has one too.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("+OK ready\r\nUSER alice\r\n+OK gr\xc3\xbc\xc3\x9f\r\n"));

        // No file named: nothing written. A file that cannot be written: the
        // destructor goes on quietly.
        {
            TMailBase mail(nullptr);
            mail.AddToTranscript(QStringLiteral("x"));
        }
        {
            TMailBase mail(nullptr);
            mail.TranscriptFile = dir_.filePath(QStringLiteral("no/such/dir/transcript.txt"));
            mail.AddToTranscript(QStringLiteral("x"));
        }
        // The missing directories are not created on the way either.
        QVERIFY(!QFile::exists(dir_.filePath(QStringLiteral("no/such/dir/transcript.txt"))));
    }
};

// Gives the tests an application object without a display. Timers and sockets need its event loop.
QTEST_GUILESS_MAIN(TestMailBase)
#include "test_mailbase.moc"
