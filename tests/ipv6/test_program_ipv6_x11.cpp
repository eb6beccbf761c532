// SPDX-License-Identifier: GPL-3.0-or-later
// The real program in a real X server against a Dovecot that listens on ::1
// alone: Get Mail brings the alert for a mailbox of 3 messages reached as
// [::1]:PORT and by a name that resolves to ::1 alone, with SSL/TLS and with
// None. The program runs in a private mount namespace (we are root in CI) with
// a hosts file of the test's own, which gives that name, and with the test
// authority as the one trusted authority, so that the program verifies the
// server's certificate by its IPv6 address and by its name as it would any
// other. Where no such namespace can be made, the name is ip6-localhost when
// the system's hosts file gives it ::1 alone, and the certificate is pinned in
// the settings instead of verified. Runs under Xvfb (tests/x11-session.sh).
#include "mail/mailbase.h"
#include "tests/harness/Dovecot.h"
#include "tests/harness/Program.h"
#include "tests/harness/X11Windows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
// The name the test's own hosts file gives ::1 alone.
const QString OwnName = QStringLiteral("tarvil-v6.test");

// Runs a program to its end (at most 10 s); its exit code, or -1.
int execute(const QString& program, const QStringList& args, QString* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(p.readAll()).trimmed();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Whether the system's resolver gives the name ::1 and nothing else.
bool onlyIPv6Loopback(const QString& output) {
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return !lines.isEmpty() &&
           std::all_of(lines.begin(), lines.end(), [](const QString& line) { return line.startsWith("::1 "); });
}
} // namespace

class TestProgramIpv6X11 : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<TDovecot> dovecot;
    // Whether the program runs in a mount namespace of its own.
    bool privateNamespace = false;
    // The name that resolves to ::1 alone; empty when there is none.
    QString name;
    QString hostsFile, authorities;

    // Starts the program on a settings file, in the private namespace when
    // there is one.
    void start(QProcess& program, const QString& settings) {
        const QString exe = QStringLiteral(TARVIL_BINARY_DIR "/tarvil");
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        if (privateNamespace)
            program.start(QStringLiteral("unshare"),
                          {"-m", "sh", "-c",
                           "mount --bind \"$1\" /etc/hosts && mount --bind \"$2\" /etc/ssl/certs && shift 2 && "
                           "exec \"$@\"",
                           "sh", hostsFile, authorities, exe, "--settings", settings});
        else
            program.start(exe, {"--settings", settings});
    }

  private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (run through tests/x11-session.sh)");
        QVERIFY(dir.isValid());
        TDovecotOptions options;
        options.Users = {{"alice", "wonderland", 3}};
        options.Tls = true;
        options.Addresses = {QStringLiteral("::1")};
        options.Certificate = CertificateFor({OwnName, QStringLiteral("ip6-localhost")}, {QStringLiteral("::1")});
        dovecot = std::make_unique<TDovecot>(options);
        QVERIFY2(dovecot->Running(), qPrintable(dovecot->ErrorString()));

        // The hosts file and the one trusted authority, under the name
        // OpenSSL looks an issuer up by (its subject's hash).
        hostsFile = dir.filePath(QStringLiteral("hosts"));
        QFile hosts(hostsFile);
        QVERIFY(hosts.open(QIODevice::WriteOnly));
        hosts.write("127.0.0.1 localhost\n::1 " + OwnName.toUtf8() + "\n");
        hosts.close();
        authorities = dir.filePath(QStringLiteral("certs"));
        QVERIFY(QDir().mkpath(authorities));
        const QString authority = dir.filePath(QStringLiteral("authority.pem"));
        QFile pem(authority);
        QVERIFY(pem.open(QIODevice::WriteOnly));
        pem.write(dovecot->Authority().toPem());
        pem.close();
        QString hash;
        QCOMPARE(execute(QStringLiteral("openssl"), {"x509", "-hash", "-noout", "-in", authority}, &hash), 0);
        QVERIFY(QFile::copy(authority, authorities + QLatin1Char('/') + hash + QStringLiteral(".0")));

        QString resolved;
        privateNamespace = execute(QStringLiteral("unshare"),
                                   {"-m", "sh", "-c",
                                    "mount --bind \"$1\" /etc/hosts && mount --bind \"$2\" /etc/ssl/certs && "
                                    "getent ahosts \"$3\"",
                                    "sh", hostsFile, authorities, OwnName},
                                   &resolved) == 0 &&
                           onlyIPv6Loopback(resolved);
        if (privateNamespace) {
            name = OwnName;
        } else {
            qInfo("no private mount namespace (unshare -m, as root): %s", qPrintable(resolved));
            if (execute(QStringLiteral("getent"), {"ahosts", "ip6-localhost"}, &resolved) == 0 &&
                onlyIPv6Loopback(resolved))
                name = QStringLiteral("ip6-localhost");
        }
        qInfo("the name with ::1 alone: %s; the certificate %s", qPrintable(name.isEmpty() ? "none" : name),
              privateNamespace ? "verified against the test authority" : "pinned");
    }

    void getMailBringsTheAlert_data() {
        QTest::addColumn<QString>("security");
        QTest::addColumn<bool>("byName");
        QTest::newRow("SSL/TLS, [::1]:PORT") << "tls" << false;
        QTest::newRow("None, [::1]:PORT") << "none" << false;
        QTest::newRow("SSL/TLS, a name with ::1 alone") << "tls" << true;
        QTest::newRow("None, a name with ::1 alone") << "none" << true;
    }
    void getMailBringsTheAlert() {
        QFETCH(QString, security);
        QFETCH(bool, byName);
        if (byName && name.isEmpty())
            QSKIP("no name resolves to ::1 alone: the system's hosts file does not give ip6-localhost ::1 alone, "
                  "and no private mount namespace with a hosts file of the test's own can be made (unshare -m "
                  "needs root)");
        const bool tls = security == QLatin1String("tls");
        const quint16 port = tls ? dovecot->TlsPort() : dovecot->Port();
        const QString server = (byName ? name : QStringLiteral("[::1]")) + QStringLiteral(":%1").arg(port);

        const QString tag =
            QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^A-Za-z0-9]+"), "-");
        const QString settings = dir.filePath(tag + QStringLiteral(".ini"));
        const QByteArray pinned = tls && !privateNamespace
                                      ? "Certificate1=" + TMailBase::Fingerprint(dovecot->Certificate()).toUtf8() + "\n"
                                      : QByteArray();
        QVERIFY(WriteSettings(settings, 0, {{server, QStringLiteral("alice"), QStringLiteral("wonderland"), security}},
                              pinned));

        QProcess program;
        start(program, settings);
        QVERIFY(program.waitForStarted(10000));
        const qint64 pid = program.processId();
        // The main window once it is up and has a size, looked for afresh
        // each time, so that a window made again is followed.
        QString main;
        QSize size;
        X11::WaitFor(
            [&] {
                for (const QString& id : X11::Windows(QStringLiteral("^Tarvil$"), pid)) {
                    size = X11::Size(id);
                    if (!size.isEmpty()) {
                        main = id;
                        return true;
                    }
                }
                return program.state() != QProcess::Running;
            },
            15000);
        QVERIFY2(!main.isEmpty(),
                 qPrintable("the main window did not come up with a size; windows: " + X11::WindowList()));

        // Get Mail is the first button: its centre lies at (31, 38) of the
        // 210 x 79 design.
        X11::RunTool(QStringLiteral("xdotool"),
                     {"mousemove", "--window", main, QString::number(31 * size.width() / 210),
                      QString::number(38 * size.height() / 79), "click", "1"});
        QStringList alert;
        X11::WaitFor([&] { return !(alert = X11::Windows(QStringLiteral("^Information$"), pid)).isEmpty(); }, 20000);
        const QString screenshot = QStringLiteral(TARVIL_BINARY_DIR "/tests/ipv6/program-ipv6-%1.png").arg(tag);
        execute(QStringLiteral("import"), {"-window", "root", screenshot});
        const QString seen = X11::WindowList();
        // Verified, not pinned: once the alert has closed, the program records
        // that for a new account.
        bool verified = !tls || !privateNamespace;
        if (!alert.isEmpty() && !verified && X11::PressReturn(alert.first()))
            X11::WaitFor(
                [&] {
                    QFile saved(settings);
                    return verified =
                               saved.open(QIODevice::ReadOnly) && saved.readAll().contains("\nCertificate1=verified");
                },
                10000);
        X11::StopProgram(program);
        QVERIFY2(!alert.isEmpty(), qPrintable("no alert; windows: " + seen + " (screenshot " + screenshot + ")"));
        QVERIFY2(verified, "the certificate was not recorded as verified");
    }
};

QTEST_GUILESS_MAIN(TestProgramIpv6X11)
#include "test_program_ipv6_x11.moc"
