// SPDX-License-Identifier: GPL-3.0-or-later
// A check asked for while the Setup dialog saves. The password key is kept in
// a real keyring (gnome-keyring in a private D-Bus session of the test's
// own); the keyring is then stopped, so that the save's confirmation of the
// key waits out its time limit with the event loop running, and the minute
// timer ticks fast, or Get Mail is pressed the way the status area presses
// it. No check starts inside the save; the one asked for runs once the save
// has ended. A real Dovecot on loopback answers the checks.
#include "app/Mailmain.h"
#include "desktop/Secrets.h"
#include "mail/Pop3.h"
#include "platform/Application.h"
#include "platform/Forms.h"
#include "platform/Timer.h"
#include "settings/Pop3su.h"
#include "tests/harness/Dovecot.h"
#include "tests/harness/Program.h"
#include "tests/settings/private_session.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <memory>

namespace {
const QString Secrets = QStringLiteral("org.freedesktop.secrets");

// How long the stopped keyring is waited for: the save then takes about this
// long and one second more.
constexpr int ServiceTimeoutMs = 1500;
} // namespace

class TestSaveWait : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<TDovecot> dovecot;
    TApplication* application = nullptr;
    TForm1* form = nullptr;
    pid_t keyring = 0;
    bool stopped = false;

    void resumeKeyring() {
        if (stopped && keyring > 0)
            ::kill(keyring, SIGCONT);
        stopped = false;
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(Secrets), 10000);
        keyring = static_cast<pid_t>(QDBusConnection::sessionBus().interface()->servicePid(Secrets).value());
        QVERIFY(keyring > 0);
        TDovecotOptions options;
        options.Users = {{"bob", "builder", 0}};
        dovecot = std::make_unique<TDovecot>(options);
        QVERIFY2(dovecot->Running(), qPrintable(dovecot->ErrorString()));
        SetIniFileLocation(dir.filePath(QStringLiteral("tarvil.ini")));
        TSecretsOptions secrets;
        secrets.ConfigDir = dir.filePath(QStringLiteral("config"));
        secrets.UseSecretService = true;
        secrets.ServiceTimeout = ServiceTimeoutMs;
        secrets.JobTimeout = 5000;
        SetSecretsOptions(secrets);
    }

    void init() {
        QVERIFY(WriteSettings(dir.filePath(QStringLiteral("tarvil.ini")), 1,
                              {{dovecot->Server(), QStringLiteral("bob"), QStringLiteral("builder")}}));
        application = new TApplication(*qApp);
        application->SetTitle(QStringLiteral("Tarvil"));
        form = application->CreateForm<TForm1>();
        application->CreateForm<TSetupDlg>();
        form->show();
    }

    void cleanup() {
        resumeKeyring();
        delete application;
        application = nullptr;
        form = nullptr;
    }

    void cleanupTestCase() { resumeKeyring(); }

    // A minute tick and a Get Mail press from the status area, each landing
    // inside the save.
    void aCheckAskedForDuringASaveWaitsForItsEnd_data() {
        QTest::addColumn<bool>("getMail");
        QTest::newRow("minute tick") << false;
        QTest::newRow("Get Mail from the status area") << true;
    }
    void aCheckAskedForDuringASaveWaitsForItsEnd() {
        QFETCH(bool, getMail);
        // The key is in the keyring, so that the save asks it again.
        QCOMPARE(SetupDlg->Protector()->ServiceState(), TSecretServiceState::Ready);
        QVERIFY(SetupDlg->Protector()->NewValueStore() == TKeyStore::SecretService);

        bool inSave = false;
        int askedInSave = 0;
        int statusInSave = 0;
        bool checkingInSave = false;
        const TNotifyEvent tick = form->Timer1->OnTimer;
        form->Timer1->OnTimer = [&](QObject* sender) {
            if (inSave) {
                ++askedInSave;
                checkingInSave = checkingInSave || form->Checking();
            }
            tick(sender);
            checkingInSave = checkingInSave || (inSave && form->Checking());
        };
        const TNotifyEvent status = form->POP3->OnStatusChange;
        form->POP3->OnStatusChange = [&](QObject* sender) {
            if (inSave)
                ++statusInSave;
            status(sender);
        };
        QTimer press;
        press.setSingleShot(true);
        connect(&press, &QTimer::timeout, form, [&] {
            ++askedInSave;
            // As the status area's menu presses it: a call that is no input
            // of the user's, which the save's wait lets through.
            QMetaObject::invokeMethod(
                form->GetMailBtn, [this] { form->GetMailBtn->click(); }, Qt::QueuedConnection);
        });

        SetupDlg->show();
        SetupDlg->PWord1->setText(QStringLiteral("builder"));
        QVERIFY(::kill(keyring, SIGSTOP) == 0);
        stopped = true;
        if (getMail)
            press.start(300);
        else
            form->SetMinuteLength(50);
        inSave = true;
        QElapsedTimer clock;
        clock.start();
        SetupDlg->OKBtn->click();
        const qint64 saveMs = clock.elapsed();
        inSave = false;
        resumeKeyring();
        form->SetMinuteLength(60000);

        qInfo("the save took %lld ms; a check was asked for %d times inside it", saveMs, askedInSave);
        // The save waited on the keyring, and the check was asked for meanwhile.
        QVERIFY2(saveMs >= ServiceTimeoutMs, qPrintable(QString::number(saveMs)));
        QVERIFY(!SetupDlg->isVisible());
        QVERIFY(askedInSave >= 1);
        // No check started inside it.
        QCOMPARE(statusInSave, 0);
        QVERIFY(!checkingInSave);
        QVERIFY(form->POP3->Transcript.isEmpty());
        // The check asked for runs once it has ended, with the settings saved.
        QTRY_COMPARE_WITH_TIMEOUT(form->POP3->Transcript.count(QStringLiteral("USER bob")), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!form->Checking(), 10000);
        QCOMPARE(MinuteCount, 0);
        QVERIFY(form->Timer1->Enabled());
        QVERIFY(!Application->ExceptionBox());
        QTest::qWait(300);
        QCOMPARE(form->POP3->Transcript.count(QStringLiteral("USER bob")), 1);
    }
};

int main(int argc, char** argv) {
    const int outer = RunInPrivateSession(argc, argv, TPrivateSession::Keyring, 240);
    if (outer >= 0)
        return outer;
    QApplication app(argc, argv);
    TestSaveWait test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_savewait.moc"
