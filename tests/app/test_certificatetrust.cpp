// SPDX-License-Identifier: GPL-3.0-or-later
// Trust in a server's certificate: who is asked, what the answer records, and
// the question itself. The real Setup dialog on a real settings file, and the
// mail component left as a check leaves it (its certificate verified or
// refused), without a connection: the whole run, with a real server, is
// the check run's test.
#include "app/CertificateTrust.h"
#include "mail/Pop3.h"
#include "platform/Application.h"
#include "settings/Pop3su.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

Q_DECLARE_METATYPE(TTrustOutcome)

namespace {
const QString Server = QStringLiteral("pop.example.org:995");
// Another certificate's fingerprint, pinned before.
const QString OtherPin = QStringLiteral("01:") + QStringLiteral("23:").repeated(30) + QStringLiteral("45");
const QString RefusedFingerprint = QStringLiteral("AB:") + QStringLiteral("CD:").repeated(30) + QStringLiteral("EF");

// Answers every question box that comes up, and writes down its text.
class Answerer : public QObject {
  public:
    bool yes = false;
    QStringList asked;

    Answerer() {
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->button(QMessageBox::Yes))
                return;
            asked << box->text();
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        timer_.start();
    }

  private:
    QTimer timer_;
};

// What an edit made while the check ran changed in the row.
void edit(TSetupDlg& dialog, const QString& what) {
    if (what == QLatin1String("server")) {
        QTest::keyClicks(dialog.Server1, QStringLiteral("x"));
    } else if (what == QLatin1String("security")) {
        dialog.Security1->setCurrentIndex(csStartTls);
        emit dialog.Security1->activated(csStartTls);
    }
}
} // namespace

class TestCertificateTrust : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<TApplication> application;
    std::unique_ptr<TSetupDlg> dialog;
    std::unique_ptr<TPOP3> mail;

    QString path() const { return dir.filePath(QStringLiteral("tarvil.ini")); }
    QByteArray settingsFile() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Row 1 with what the settings remember of its certificate; the dialog
    // loads it, and the component holds the row's account as a check does.
    void setUp(const QString& certificate) {
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray text = "[Setup]\r\nInterval=30\r\nServer1=" + Server.toUtf8() +
                          "\r\nUser Name1=alice\r\nPassword1=wonderland\r\nSecurity1=tls\r\n";
        if (!certificate.isEmpty())
            text += "Certificate1=" + certificate.toUtf8() + "\r\n";
        file.write(text);
        file.close();
        dialog = std::make_unique<TSetupDlg>();
        mail = std::make_unique<TPOP3>(nullptr);
        mail->SetAccount(dialog->Account(1));
    }
    // What the settings file holds for the row's certificate, "<none>" for no key.
    QString storedCertificate() const {
        for (const QByteArray& line : settingsFile().split('\n'))
            if (line.startsWith("Certificate1="))
                return QString::fromUtf8(line.mid(13)).trimmed();
        return QStringLiteral("<none>");
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        application = std::make_unique<TApplication>(*qApp);
        application->SetTitle(QStringLiteral("Tarvil"));
        SetIniFileLocation(path());
    }
    void cleanup() {
        mail.reset();
        dialog.reset();
    }
    void cleanupTestCase() { application.reset(); }

    // A refused certificate may be trusted on Get Mail, for a new account,
    // where it failed verification, while the row still holds the server
    // and the security checked. The question names the server as the row
    // holds it; Yes pins the fingerprint at once, No leaves the account new.
    void whoIsAskedAndWhatTheAnswerRecords_data() {
        QTest::addColumn<bool>("getMail");
        QTest::addColumn<QString>("certificate"); // what the settings remember
        QTest::addColumn<bool>("refused");        // a certificate was refused
        QTest::addColumn<bool>("mayPin");
        QTest::addColumn<QString>("edited"); // the row changed during the check
        QTest::addColumn<bool>("yes");
        QTest::addColumn<TTrustOutcome>("outcome");
        QTest::addColumn<QString>("stored"); // the file's key afterwards
        const QString none = QStringLiteral("<none>");
        const QString verified = CertificateVerifiedMark;
        QTest::newRow("Get Mail, new account, Yes")
            << true << QString() << true << true << QString() << true << TTrustOutcome::Pinned << RefusedFingerprint;
        QTest::newRow("Get Mail, new account, No")
            << true << QString() << true << true << QString() << false << TTrustOutcome::Declined << none;
        QTest::newRow("scheduled, new account")
            << false << QString() << true << true << QString() << true << TTrustOutcome::Refused << none;
        QTest::newRow("Get Mail, verified before")
            << true << verified << true << true << QString() << true << TTrustOutcome::Refused << verified;
        QTest::newRow("Get Mail, another certificate pinned")
            << true << OtherPin << true << false << QString() << true << TTrustOutcome::Refused << OtherPin;
        QTest::newRow("Get Mail, new account, no pin can mend it")
            << true << QString() << true << false << QString() << true << TTrustOutcome::Refused << none;
        QTest::newRow("Get Mail, no certificate refused")
            << true << QString() << false << false << QString() << true << TTrustOutcome::Refused << none;
        QTest::newRow("Get Mail, server edited during the check")
            << true << QString() << true << true << QStringLiteral("server") << true << TTrustOutcome::Refused << none;
        QTest::newRow("Get Mail, security changed during the check")
            << true << QString() << true << true << QStringLiteral("security") << true << TTrustOutcome::Refused
            << none;
    }
    void whoIsAskedAndWhatTheAnswerRecords() {
        QFETCH(bool, getMail);
        QFETCH(QString, certificate);
        QFETCH(bool, refused);
        QFETCH(bool, mayPin);
        QFETCH(QString, edited);
        QFETCH(bool, yes);
        QFETCH(TTrustOutcome, outcome);
        QFETCH(QString, stored);
        setUp(certificate);
        // The component checked the certificate against the address it
        // reached; the question names the server as the row holds it.
        const TCertificateFailure failure{QStringLiteral("127.0.0.1"), QStringLiteral("it has expired"),
                                          RefusedFingerprint, mayPin};
        if (refused)
            mail->CertificateFailure = failure;
        edit(*dialog, edited);
        Answerer answerer;
        answerer.yes = yes;

        QCOMPARE(OfferTrust(*dialog, 1, *mail, getMail), outcome);
        const bool asked = outcome != TTrustOutcome::Refused;
        QCOMPARE(answerer.asked, asked ? QStringList{TrustCertificateQuestion(Server, failure)} : QStringList{});
        QCOMPARE(storedCertificate(), stored);
        QCOMPARE(mail->PinnedCertificate,
                 outcome == TTrustOutcome::Pinned ? RefusedFingerprint : dialog->Account(1).TrustedCertificate);
        if (outcome == TTrustOutcome::Declined)
            QVERIFY(dialog->RowIsNew(1));
    }

    // A check whose certificate passed verification marks a new account, in
    // the file at once; an account that has a pin keeps it, and a row edited
    // during the check is another account.
    void aVerifiedCheckMarksANewAccount_data() {
        QTest::addColumn<bool>("verifiedNow");
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("edited");
        QTest::addColumn<QString>("stored");
        const QString none = QStringLiteral("<none>");
        QTest::newRow("verified, new account") << true << QString() << QString() << CertificateVerifiedMark;
        QTest::newRow("not verified") << false << QString() << QString() << none;
        QTest::newRow("verified, pinned before") << true << OtherPin << QString() << OtherPin;
        QTest::newRow("verified, server edited during the check")
            << true << QString() << QStringLiteral("server") << none;
        QTest::newRow("verified, security changed during the check")
            << true << QString() << QStringLiteral("security") << none;
    }
    void aVerifiedCheckMarksANewAccount() {
        QFETCH(bool, verifiedNow);
        QFETCH(QString, certificate);
        QFETCH(QString, edited);
        QFETCH(QString, stored);
        setUp(certificate);
        mail->CertificateVerified = verifiedNow;
        edit(*dialog, edited);
        RecordVerified(*dialog, 1, *mail);
        QCOMPARE(storedCertificate(), stored);
        QCOMPARE(dialog->RowIsNew(1), stored == QLatin1String("<none>"));
        QVERIFY(!Application->ExceptionBox());
    }

    void theTrustQuestion() {
        const TCertificateFailure failure{QStringLiteral("mail.example.org"), QStringLiteral("it has expired"),
                                          QStringLiteral("AA:BB"), true};
        QCOMPARE(TrustCertificateQuestion(QStringLiteral("mail.example.org:995"), failure),
                 QStringLiteral("The certificate of the server mail.example.org:995 could not be verified: it has "
                                "expired.\n\nSHA-256 fingerprint:\nAA:BB\n\nDo you want to trust this certificate "
                                "for this account? Answer Yes only if this fingerprint is the one your mail provider "
                                "gives for the server. The account will then accept this certificate, and no other."));
        // Plain text, No unless the user says Yes.
        QTimer::singleShot(0, [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            QCOMPARE(box->textFormat(), Qt::PlainText);
            QCOMPARE(box->windowTitle(), QStringLiteral("Confirmation"));
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
            box->button(QMessageBox::No)->click();
        });
        QVERIFY(!AskTrustCertificate(QStringLiteral("<b>x</b>"), failure));
    }
};

int main(int argc, char** argv) {
    // A private configuration and no session bus: the password key goes to a
    // key file of the test's own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);
    TestCertificateTrust test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_certificatetrust.moc"
