// SPDX-License-Identifier: GPL-3.0-or-later
// Encrypted connections against a real Dovecot started by the harness with a
// certificate from a test authority of its own: TLS from the first byte on one
// port, STLS on the plain one. The tests trust that authority either through
// the component's constructor or by pinning the server's certificate; a
// recording relay between client and server shows what crossed the wire.
#include "mail/Pop3.h"
#include "platform/Sockets.h"
#include "tests/harness/Certificates.h"
#include "tests/harness/Dovecot.h"
#include "tests/harness/MailCheck.h"
#include "tests/harness/Relay.h"

#include <QTemporaryDir>
#include <QTest>
#include <memory>

Q_DECLARE_METATYPE(TConnectionSecurity)

namespace {
const QString User = QStringLiteral("alice");
const QString Password = QStringLiteral("alice-Secret-42");

QString refusal(const QString& host, const QString& reason, const QString& fingerprint) {
    return QStringLiteral("The certificate of %1 was refused: %2 (SHA-256 fingerprint %3)")
        .arg(host, reason, fingerprint);
}
const QString Untrusted = QStringLiteral("it is not issued by an authority this computer trusts");
const QString Changed = QStringLiteral("it is not the certificate trusted for this account (the server may have a new "
                                       "certificate, or someone may be intercepting the connection)");
} // namespace

class TestTlsDovecot : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<TDovecot> dovecot_;
    // A second server whose certificate is self-signed, expired and made out
    // for another name.
    std::unique_ptr<TDovecot> odd_;

    // A component for alice; trusting the server's authority when asked.
    std::unique_ptr<TPOP3> component(TConnectionSecurity security, bool trustAuthority,
                                     const QString& host = QStringLiteral("127.0.0.1")) {
        return DovecotAccount(*dovecot_, security, User, Password, trustAuthority, host);
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(UseErrorTexts(dir_.path()));
        TDovecotOptions options;
        options.Users = {{User, Password, 3}};
        options.Tls = true;
        dovecot_ = std::make_unique<TDovecot>(options);
        QVERIFY2(dovecot_->Running(), qPrintable(dovecot_->ErrorString()));
        QVERIFY(!dovecot_->Authority().isNull());

        TCertificateOptions oddOptions = CertificateFor({QStringLiteral("mail.other.invalid")}, {});
        oddOptions.NotBeforeDays = -60;
        oddOptions.NotAfterDays = -30;
        TDovecotOptions odd;
        odd.Users = {{User, Password, 3}};
        odd.Tls = true;
        odd.Identity = SelfSignedIdentity(oddOptions);
        QVERIFY2(odd.Identity->Ok(), qPrintable(odd.Identity->Error));
        odd_ = std::make_unique<TDovecot>(odd);
        QVERIFY2(odd_->Running(), qPrintable(odd_->ErrorString()));
    }

    void cleanupTestCase() {
        odd_.reset();
        dovecot_.reset();
    }

    void cleanup() { VerifySocketsAtRest(); }

    void eachModeCountsTheMailbox_data() {
        QTest::addColumn<TConnectionSecurity>("security");
        QTest::addColumn<QString>("host");
        QTest::newRow("SSL/TLS, address") << csTls << "127.0.0.1";
        QTest::newRow("SSL/TLS, name") << csTls << "localhost";
        QTest::newRow("STARTTLS, address") << csStartTls << "127.0.0.1";
        QTest::newRow("STARTTLS, name") << csStartTls << "localhost";
        QTest::newRow("None") << csNone << "127.0.0.1";
    }
    void eachModeCountsTheMailbox() {
        QFETCH(TConnectionSecurity, security);
        QFETCH(QString, host);
        auto pop3 = component(security, true, host);
        QList<TPOP3Status> statuses;
        RecordStatuses(*pop3, statuses);
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        QCOMPARE(pop3->MessageCount, 3);
        QCOMPARE(statuses, (QList<TPOP3Status>{psConnecting, psLoggingIn, psLoggingOut, psIdle}));
        QCOMPARE(pop3->CertificateVerified, security != csNone);
        QVERIFY(!pop3->CertificateFailure);

        // The transcript is the same in every mode, but for STLS and its reply.
        QStringList t = pop3->Transcript;
        QVERIFY(t.at(0).startsWith(QLatin1String("+OK")));
        if (security == csStartTls) {
            QCOMPARE(t.at(1), QStringLiteral("STLS"));
            QVERIFY2(t.at(2).startsWith(QLatin1String("+OK")), qPrintable(t.at(2)));
            t.remove(1, 2);
        }
        QCOMPARE(t.size(), 9);
        // The user name is a piece of the password, and stays.
        QCOMPARE(t.at(1), QStringLiteral("USER alice"));
        QCOMPARE(t.at(3), QStringLiteral("PASS ****"));
        QCOMPARE(t.at(5), QStringLiteral("STAT"));
        QVERIFY(t.at(6).startsWith(QLatin1String("+OK 3 ")));
        QCOMPARE(t.at(7), QStringLiteral("QUIT"));
    }

    // What crosses the wire: in STARTTLS mode nothing but the greeting, STLS
    // and its "+OK" before the handshake, and neither the login nor the
    // password ever in clear. Without encryption the same relay does see the
    // password, so it would see it in the other modes too.
    void theWire_data() {
        QTest::addColumn<TConnectionSecurity>("security");
        QTest::newRow("SSL/TLS") << csTls;
        QTest::newRow("STARTTLS") << csStartTls;
        QTest::newRow("None") << csNone;
    }
    void theWire() {
        QFETCH(TConnectionSecurity, security);
        TRecordingRelay relay(PortOf(*dovecot_, security));
        QVERIFY(relay.Listen());
        auto pop3 = component(security, true);
        pop3->Server = relay.Server();
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        QCOMPARE(pop3->MessageCount, 3);
        QCOMPARE(relay.Connections(), 1);

        const QByteArray client = relay.FromClient();
        const QByteArray server = relay.FromServer();
        if (security == csNone) {
            QVERIFY(client.contains("PASS " + Password.toUtf8() + "\r\n"));
            return;
        }
        for (const QByteArray& secret : {QByteArray("PASS"), QByteArray("USER"), Password.toUtf8(), User.toUtf8()})
            QVERIFY2(!client.contains(secret), secret.constData());
        const QByteArray clientClear = TRecordingRelay::BeforeTls(client);
        const QByteArray serverClear = TRecordingRelay::BeforeTls(server);
        QVERIFY(clientClear.size() < client.size());
        QVERIFY(serverClear.size() < server.size());
        if (security == csTls) {
            // TLS from the very first byte, both ways.
            QCOMPARE(clientClear, QByteArray());
            QCOMPARE(serverClear, QByteArray());
            return;
        }
        QCOMPARE(clientClear, QByteArray("STLS\r\n"));
        const QList<QByteArray> lines = serverClear.split('\n');
        QCOMPARE(lines.size(), 3); // greeting, reply to STLS, nothing after the last line end
        QVERIFY2(lines.at(0).startsWith("+OK"), lines.at(0).constData());
        QVERIFY2(lines.at(1).startsWith("+OK"), lines.at(1).constData());
        QCOMPARE(lines.at(2), QByteArray());
    }

    void anUntrustedCertificateIsRefusedWithItsFingerprint_data() {
        QTest::addColumn<TConnectionSecurity>("security");
        QTest::newRow("SSL/TLS") << csTls;
        QTest::newRow("STARTTLS") << csStartTls;
    }
    void anUntrustedCertificateIsRefusedWithItsFingerprint() {
        QFETCH(TConnectionSecurity, security);
        TRecordingRelay relay(PortOf(*dovecot_, security));
        QVERIFY(relay.Listen());
        auto pop3 = component(security, false);
        pop3->Server = relay.Server();
        const TCheckOutcome outcome = CheckAccount(*pop3);
        const QString fingerprint = TMailBase::Fingerprint(dovecot_->Certificate());
        QCOMPARE(fingerprint.size(), 95);
        QCOMPARE(outcome.Class, QStringLiteral("EMailError"));
        // Named as the account names the server, its port too.
        QCOMPARE(outcome.Message, refusal(relay.Server(), Untrusted, fingerprint));
        QVERIFY(pop3->CertificateFailure);
        QCOMPARE(pop3->CertificateFailure->Host, QStringLiteral("127.0.0.1"));
        QCOMPARE(pop3->CertificateFailure->Reason, Untrusted);
        QCOMPARE(pop3->CertificateFailure->Fingerprint, fingerprint);
        QVERIFY(pop3->CertificateFailure->MayPin);
        QVERIFY(!pop3->CertificateVerified);
        QCOMPARE(pop3->Socket, Winsock::InvalidSocket);
        QVERIFY(!pop3->Transcript.join(QLatin1Char('\n')).contains(QLatin1String("USER")));
        QVERIFY(!relay.FromClient().contains("USER"));
        QVERIFY(!relay.FromClient().contains(Password.toUtf8()));
        // Status stays at the step that failed.
        QCOMPARE(pop3->Status, security == csTls ? psConnecting : psLoggingIn);
    }

    void aPinnedCertificateIsAccepted_data() {
        QTest::addColumn<TConnectionSecurity>("security");
        QTest::addColumn<bool>("plainHex");
        QTest::newRow("SSL/TLS") << csTls << false;
        QTest::newRow("STARTTLS") << csStartTls << false;
        QTest::newRow("SSL/TLS, lower-case hex without colons") << csTls << true;
    }
    void aPinnedCertificateIsAccepted() {
        QFETCH(TConnectionSecurity, security);
        QFETCH(bool, plainHex);
        auto pop3 = component(security, false);
        QString pin = TMailBase::Fingerprint(dovecot_->Certificate());
        if (plainHex)
            pin = pin.remove(QLatin1Char(':')).toLower();
        pop3->PinnedCertificate = pin;
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        QCOMPARE(pop3->MessageCount, 3);
        // Accepted by the pin, not verified.
        QVERIFY(!pop3->CertificateVerified);
    }

    // Pinned: whatever its issuer, name or dates.
    void aPinnedCertificateIsAcceptedWhateverItsIssuerNameOrDates_data() {
        QTest::addColumn<TConnectionSecurity>("security");
        QTest::newRow("SSL/TLS") << csTls;
        QTest::newRow("STARTTLS") << csStartTls;
    }
    void aPinnedCertificateIsAcceptedWhateverItsIssuerNameOrDates() {
        QFETCH(TConnectionSecurity, security);
        const auto account = DovecotAccount(*odd_, security, User, Password, false, QStringLiteral("localhost"));
        TPOP3& pop3 = *account;
        const QString fingerprint = TMailBase::Fingerprint(odd_->Certificate());

        const TCheckOutcome refused = CheckAccount(pop3);
        QCOMPARE(refused.Message,
                 refusal(pop3.Server,
                         QStringLiteral("it is self-signed, not issued by an authority this computer trusts, it has "
                                        "expired and it is made out for another server name"),
                         fingerprint));
        QVERIFY(pop3.CertificateFailure && pop3.CertificateFailure->MayPin);

        pop3.PinnedCertificate = fingerprint;
        QCOMPARE(CheckAccount(pop3).Message, QString());
        QCOMPARE(pop3.MessageCount, 3);
        QVERIFY(!pop3.CertificateFailure);
    }

    // A pin that does not match is refused, even where the certificate would
    // pass verification; the failure offers no pinning.
    void aPinnedCertificateThatChangedIsRefused_data() {
        QTest::addColumn<TConnectionSecurity>("security");
        QTest::addColumn<bool>("trustAuthority");
        QTest::newRow("SSL/TLS") << csTls << false;
        QTest::newRow("STARTTLS") << csStartTls << false;
        QTest::newRow("SSL/TLS, authority trusted") << csTls << true;
        QTest::newRow("STARTTLS, authority trusted") << csStartTls << true;
    }
    void aPinnedCertificateThatChangedIsRefused() {
        QFETCH(TConnectionSecurity, security);
        QFETCH(bool, trustAuthority);
        // The pin of the certificate the server had before.
        const TTestIdentity before = SelfSignedIdentity();
        QVERIFY(before.Ok());
        auto pop3 = component(security, trustAuthority);
        pop3->PinnedCertificate = TMailBase::Fingerprint(before.Certificate());
        const QString now = TMailBase::Fingerprint(dovecot_->Certificate());
        const TCheckOutcome outcome = CheckAccount(*pop3);
        QCOMPARE(outcome.Class, QStringLiteral("EMailError"));
        QCOMPARE(outcome.Message, refusal(pop3->Server, Changed, now));
        QVERIFY(pop3->CertificateFailure);
        QCOMPARE(pop3->CertificateFailure->Fingerprint, now);
        QVERIFY(!pop3->CertificateFailure->MayPin);
        QVERIFY(!pop3->Transcript.join(QLatin1Char('\n')).contains(QLatin1String("USER")));
        QCOMPARE(pop3->Socket, Winsock::InvalidSocket);
    }

    // The name is checked even with the authority trusted: the same server
    // reached as 127.0.0.2, a name its certificate does not carry.
    void theServerNameIsChecked() {
        TRecordingRelay relay(dovecot_->TlsPort());
        if (!relay.Listen(QHostAddress(QStringLiteral("127.0.0.2"))))
            QSKIP("127.0.0.2 is not available on this machine's loopback");
        auto pop3 = component(csTls, true);
        pop3->Server = relay.Server();
        const TCheckOutcome outcome = CheckAccount(*pop3);
        QCOMPARE(outcome.Message, refusal(relay.Server(), QStringLiteral("it is made out for another server name"),
                                          TMailBase::Fingerprint(dovecot_->Certificate())));
        QVERIFY(!relay.FromClient().contains("USER"));
    }

    // SSL/TLS against the plain port: the server answers in clear. The reason
    // stays, and the user reads what to change.
    void tlsToThePlainPort() {
        auto pop3 = component(csTls, true);
        pop3->Server = ServerOf(*dovecot_, csNone);
        const TCheckOutcome outcome = CheckAccount(*pop3);
        QCOMPARE(outcome.Class, QStringLiteral("EMailError"));
        QCOMPARE(
            outcome.Message,
            QStringLiteral("The encrypted connection to 127.0.0.1 could not be set up: Error during SSL handshake: "
                           "error:0A00010B:SSL routines::wrong version number. The server did not answer in TLS: "
                           "the port or the Security choice may be wrong (STARTTLS on 110, SSL/TLS on 995)"));
        QCOMPARE(pop3->Socket, Winsock::InvalidSocket);
        QVERIFY(!pop3->CertificateFailure);
    }

    // One component, one mode after another, as the main window uses it.
    void modesInARowOnOneComponent() {
        TPOP3 pop3(nullptr, {dovecot_->Authority()});
        pop3.UserName = User;
        pop3.Password = Password;
        for (TConnectionSecurity security : {csTls, csNone, csStartTls, csTls}) {
            PointAt(pop3, *dovecot_, security);
            QCOMPARE(CheckAccount(pop3).Message, QString());
            QCOMPARE(pop3.MessageCount, 3);
        }
        // A refused certificate between them spoils nothing.
        pop3.PinnedCertificate = TMailBase::Fingerprint(SelfSignedIdentity().Certificate());
        QVERIFY(!CheckAccount(pop3).Message.isEmpty());
        pop3.PinnedCertificate.clear();
        QCOMPARE(CheckAccount(pop3).Message, QString());
        QVERIFY(pop3.CertificateVerified);
        QCOMPARE(pop3.StartupCount, 6);
    }
};

QTEST_GUILESS_MAIN(TestTlsDovecot)
#include "test_tls_dovecot.moc"
