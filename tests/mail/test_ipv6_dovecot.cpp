// SPDX-License-Identifier: GPL-3.0-or-later
// The POP3 client over IPv6 against a real Dovecot that listens on ::1 as well
// as on 127.0.0.1, with a certificate from the harness's test authority: the
// server reached by its IPv6 address bare and in brackets, by a name that has
// ::1 alone, and by localhost, in each security mode; and a certificate made
// out for an address checked against the address the server was reached by.
#include "mail/Pop3.h"
#include "platform/Sockets.h"
#include "tests/harness/Certificates.h"
#include "tests/harness/Dovecot.h"
#include "tests/harness/MailCheck.h"

#include <QTemporaryDir>
#include <QTest>
#include <memory>

Q_DECLARE_METATYPE(TConnectionSecurity)

namespace {
const QString User = QStringLiteral("alice");
const QString Password = QStringLiteral("alice-Secret-42");
// A name with the address ::1 alone (the sockets layer's names for tests).
const QString OnlyV6 = QStringLiteral("only-v6.test");

std::unique_ptr<TDovecot> startDovecot(const QStringList& dnsNames, const QStringList& ipAddresses) {
    TDovecotOptions options;
    options.Users = {{User, Password, 3}};
    options.Tls = true;
    options.Addresses = {QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    options.Certificate = CertificateFor(dnsNames, ipAddresses);
    return std::make_unique<TDovecot>(options);
}
} // namespace

class TestIpv6Dovecot : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Its certificate: localhost, only-v6.test, 127.0.0.1 and ::1.
    std::unique_ptr<TDovecot> dovecot_;
    // Certificates for one address each, and (the first) the name.
    std::unique_ptr<TDovecot> forV6_;
    std::unique_ptr<TDovecot> forV4_;

    // A component for alice on the server; a host without a port takes the
    // server's port for the mode as the one the service lookup falls back on.
    static std::unique_ptr<TPOP3> component(const TDovecot& dovecot, TConnectionSecurity security,
                                            const QString& server) {
        auto pop3 = DovecotAccount(dovecot, security, User, Password);
        pop3->Server = QString(server).replace(QLatin1String("{port}"), QString::number(PortOf(dovecot, security)));
        pop3->ServiceName = pop3->TlsServiceName = QStringLiteral("no-such-service");
        pop3->DefaultPort = dovecot.Port();
        pop3->TlsDefaultPort = dovecot.TlsPort();
        return pop3;
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(UseErrorTexts(dir_.path()));
        dovecot_ =
            startDovecot({QStringLiteral("localhost"), OnlyV6}, {QStringLiteral("127.0.0.1"), QStringLiteral("::1")});
        QVERIFY2(dovecot_->Running(), qPrintable(dovecot_->ErrorString()));
        forV6_ = startDovecot({OnlyV6}, {QStringLiteral("::1")});
        QVERIFY2(forV6_->Running(), qPrintable(forV6_->ErrorString()));
        forV4_ = startDovecot({}, {QStringLiteral("127.0.0.1")});
        QVERIFY2(forV4_->Running(), qPrintable(forV4_->ErrorString()));
    }

    void cleanupTestCase() {
        forV4_.reset();
        forV6_.reset();
        dovecot_.reset();
    }

    void init() {
        Winsock::TAddressFaults faults;
        faults.Names.insert(OnlyV6.toUtf8(), {QHostAddress(QHostAddress::LocalHostIPv6)});
        Winsock::SetAddressFaults(faults);
    }

    void cleanup() {
        Winsock::SetAddressFaults({});
        VerifySocketsAtRest();
    }

    void eachWayInEachMode_data() {
        QTest::addColumn<TConnectionSecurity>("security");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("addressText"); // HostAddressText; "*": either loopback address
        const QList<std::pair<const char*, TConnectionSecurity>> modes{
            {"SSL/TLS", csTls}, {"STARTTLS", csStartTls}, {"None", csNone}};
        for (const auto& [mode, security] : modes) {
            QTest::addRow("%s, ::1", mode) << security << "::1"
                                           << "";
            QTest::addRow("%s, [::1]:PORT", mode) << security << "[::1]:{port}"
                                                  << "";
            QTest::addRow("%s, a name with ::1 alone", mode) << security << OnlyV6 + QStringLiteral(":{port}") << "::1";
            QTest::addRow("%s, localhost", mode) << security << "localhost:{port}"
                                                 << "*";
        }
    }
    void eachWayInEachMode() {
        QFETCH(TConnectionSecurity, security);
        QFETCH(QString, server);
        QFETCH(QString, addressText);
        auto pop3 = component(*dovecot_, security, server);
        QList<TPOP3Status> statuses;
        RecordStatuses(*pop3, statuses);
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        QCOMPARE(pop3->MessageCount, 3);
        QCOMPARE(statuses, (QList<TPOP3Status>{psConnecting, psLoggingIn, psLoggingOut, psIdle}));
        QCOMPARE(pop3->CertificateVerified, security != csNone);
        if (addressText == QLatin1String("*"))
            QVERIFY2(QHostAddress(pop3->HostAddressText).isLoopback(), qPrintable(pop3->HostAddressText));
        else
            QCOMPARE(pop3->HostAddressText, addressText);
    }

    // The certificate is checked against the address the server was reached
    // by, compared as an address, whatever its text form; and against the
    // name where a name was given.
    void theCertificateIsCheckedByAddress_data() {
        QTest::addColumn<bool>("forV6");
        QTest::addColumn<TConnectionSecurity>("security");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("refusedFor"); // empty: verified
        QTest::newRow("made out for ::1, reached at [::1]") << true << csTls << "[::1]:{port}"
                                                            << "";
        QTest::newRow("made out for ::1, reached at ::1 with STLS") << true << csStartTls << "::1"
                                                                    << "";
        QTest::newRow("made out for ::1, another form of it") << true << csTls << "[0:0:0:0:0:0:0:1]:{port}"
                                                              << "";
        QTest::newRow("made out for ::1, reached by its name")
            << true << csTls << OnlyV6 + QStringLiteral(":{port}") << "";
        QTest::newRow("made out for ::1, reached at 127.0.0.1") << true << csTls << "127.0.0.1:{port}"
                                                                << "127.0.0.1";
        QTest::newRow("made out for ::1, reached as localhost") << true << csTls << "localhost:{port}"
                                                                << "localhost";
        QTest::newRow("made out for 127.0.0.1, reached at [::1]") << false << csTls << "[::1]:{port}"
                                                                  << "::1";
        QTest::newRow("made out for 127.0.0.1, reached at ::1 with STLS") << false << csStartTls << "::1"
                                                                          << "::1";
        QTest::newRow("made out for 127.0.0.1, reached at 127.0.0.1") << false << csTls << "127.0.0.1:{port}"
                                                                      << "";
    }
    void theCertificateIsCheckedByAddress() {
        QFETCH(bool, forV6);
        QFETCH(TConnectionSecurity, security);
        QFETCH(QString, server);
        QFETCH(QString, refusedFor);
        const TDovecot& dovecot = forV6 ? *forV6_ : *forV4_;
        auto pop3 = component(dovecot, security, server);
        const TCheckOutcome outcome = CheckAccount(*pop3);
        if (refusedFor.isEmpty()) {
            QCOMPARE(outcome.Message, QString());
            QCOMPARE(pop3->MessageCount, 3);
            QVERIFY(pop3->CertificateVerified);
            return;
        }
        QCOMPARE(outcome.Class, QStringLiteral("EMailError"));
        QCOMPARE(outcome.Message,
                 QStringLiteral("The certificate of %1 was refused: it is made out for another server name "
                                "(SHA-256 fingerprint %2)")
                     .arg(pop3->Server, TMailBase::Fingerprint(dovecot.Certificate())));
        QVERIFY(pop3->CertificateFailure);
        QCOMPARE(pop3->CertificateFailure->Host, refusedFor);
        QVERIFY(!pop3->CertificateVerified);
        QVERIFY(!pop3->Transcript.join(QLatin1Char('\n')).contains(QLatin1String("USER")));
    }
};

QTEST_GUILESS_MAIN(TestIpv6Dovecot)
#include "test_ipv6_dovecot.moc"
