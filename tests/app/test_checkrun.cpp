// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's check runs end to end: the real window offscreen, the
// real Setup dialog and settings file, a real Dovecot on loopback (and the
// scripted fake server where a real server would not misbehave).
#include "app/AccountSignIn.h"
#include "app/CertificateTrust.h"
#include "app/MailStatus.h"
#include "app/Mailmain.h"
#include "app/StatusArea.h"
#include "desktop/Secrets.h"
#include "dialogs/About.h"
#include "dialogs/Timedmsg.h"
#include "mail/Pop3.h"
#include "platform/Application.h"
#include "platform/Forms.h"
#include "platform/Sound.h"
#include "platform/Timer.h"
#include "settings/Fileform.h"
#include "settings/Pop3su.h"
#include "tests/harness/AuthServer.h"
#include "tests/harness/Certificates.h"
#include "tests/harness/Dovecot.h"
#include "tests/harness/FakeServer.h"
#include "tests/harness/Relay.h"
#include "tests/harness/WindowToAnswer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

Q_DECLARE_METATYPE(TConnectionSecurity)
Q_DECLARE_METATYPE(TMailState)

namespace {
// Answers the windows a run opens and writes down what it saw, in order.
class Watcher {
public:
    QStringList events;
    int promptAnswer = mrOk;
    std::function<void()> duringAlert;

private:
    bool answer(QWidget* modal) {
        if (auto* alert = qobject_cast<TfMsgDlg*>(modal)) {
            events << QStringLiteral("alert:") + alert->MsgLabel->text();
            if (duringAlert)
                duringAlert();
            alert->Button->click();
            return true;
        }
        if (modal == SetupDlg) {
            events << QStringLiteral("setup");
            SetupDlg->close();
            return true;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box || box == Application->ExceptionBox())
            return false;
        events << QStringLiteral("prompt:") + box->text();
        QAbstractButton* answer = box->button(promptAnswer == mrOk ? QMessageBox::Ok : QMessageBox::Cancel);
        if (!answer) // a question with Yes and No
            answer = box->button(promptAnswer == mrOk ? QMessageBox::Yes : QMessageBox::No);
        answer->click();
        return true;
    }
    TWindowAnswerer answerer_{[this](QWidget* modal) { return answer(modal); }};
};

int countLines(const QStringList& lines, const QString& line) { return int(lines.count(line)); }
} // namespace

class TestCheckRun : public QObject {
    Q_OBJECT
    std::unique_ptr<TDovecot> dovecot;
    QTemporaryDir dir;
    TApplication* application = nullptr;
    TForm1* form = nullptr;
    std::unique_ptr<Watcher> watcher;
    QString server;

    void writeSettings(const QString& interval, const QStringList& rows) {
        QFile file(dir.filePath(QStringLiteral("tarvil.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray text = "[Setup]\r\nInterval=" + interval.toUtf8() + "\r\nSound=1\r\nSoundFile=/sounds/ding.wav\r\n";
        for (int i = 0; i < 3; ++i) {
            const QStringList f = i < rows.size() ? rows[i].split(QLatin1Char(' ')) : QStringList{"", "", ""};
            text += QStringLiteral("Server%1=%2\r\nUser Name%1=%3\r\nPassword%1=%4\r\n")
                        .arg(i + 1)
                        .arg(f.value(0), f.value(1), f.value(2))
                        .toUtf8();
        }
        // The test server speaks in clear.
        text += "Security1=none\r\nSecurity2=none\r\nSecurity3=none\r\n";
        file.write(text);
    }

    void start() {
        application = new TApplication(*qApp);
        application->SetTitle(QStringLiteral("Tarvil"));
        form = application->CreateForm<TForm1>();
        TSetupDlg* setup = application->CreateForm<TSetupDlg>();
        connect(setup, &TSetupDlg::RowEdited, form, [this](int row) { form->AccountEdited(row); });
        form->show();
        watcher = std::make_unique<Watcher>();
        SetSoundPlayer([this](const QString& file) { watcher->events << QStringLiteral("sound:") + file; });
    }

    // One minute tick, delivered the way the timer delivers it.
    void tick() {
        Guarded([this] { form->Timer1Timer(form->Timer1); });
    }

    QString errorText() const {
        return Application->ExceptionBox() ? Application->ExceptionBox()->text() : QString();
    }
    void closeErrorBoxes() {
        for (int i = 0; i < 10 && Application->ExceptionBox(); ++i) {
            QPointer<QMessageBox> box = Application->ExceptionBox();
            box->button(QMessageBox::Ok)->click();
            QTRY_VERIFY(!box);
        }
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        TDovecotOptions options;
        options.Users = {{"alice", "wonderland", 3}, {"carol", "secret", 0}, {"bob", "builder", 0},
                         {"dora", "explorer", 3}};
        // STLS on the plain port and TLS on a port of its own, with a
        // certificate from the server's own test authority.
        options.Tls = true;
        dovecot = std::make_unique<TDovecot>(options);
        QVERIFY2(dovecot->Running(), qPrintable(dovecot->ErrorString()));
        server = dovecot->Server();
        SetIniFileLocation(dir.filePath(QStringLiteral("tarvil.ini")));
        // The password key goes to a key file of the test's own, never to a
        // keyring of the desktop the test runs on.
        TSecretsOptions secrets;
        secrets.ConfigDir = dir.filePath(QStringLiteral("config"));
        secrets.UseSecretService = false;
        SetSecretsOptions(secrets);
        SetClockSource([] { return TLocalClock{QTime(14, 20, 35), QStringLiteral(":")}; });
    }
    void cleanup() {
        // A test that ended the program leaves every later event loop
        // returning at once; a main loop that runs and ends clears that.
        if (application && application->Terminated()) {
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            QCoreApplication::exec();
        }
        watcher.reset();
        SetSoundPlayer({});
        delete application;
        application = nullptr;
        form = nullptr;
        QFile::remove(dir.filePath(QStringLiteral("tarvil.ini")));
    }

    void statusDisplay_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("idle") << int(psIdle) << "";
        QTest::newRow("logging in") << int(psLoggingIn) << "Logging In...";
        QTest::newRow("resolving") << int(psResolving) << "Resolving remote host...";
        QTest::newRow("connecting") << int(psConnecting) << "Connecting to server...";
        QTest::newRow("retrieving") << int(psRetrieving) << "Retrieving Message(s)";
        QTest::newRow("deleting") << int(psDeleting) << "Deleting Message(s)";
        QTest::newRow("logging out") << int(psLoggingOut) << "Logging Out...";
        QTest::newRow("canceled") << int(psCanceled) << "Canceled";
        QTest::newRow("timed out") << int(psTimedOut) << "Timed Out";
    }
    void statusDisplay() {
        QFETCH(int, status);
        QFETCH(QString, text);
        writeSettings("30", {});
        start();
        form->POP3->Server = QStringLiteral("<b>mail</b>.example.com:1110");
        form->POP3->Status = TPOP3Status(status);
        form->POP3->NotifyStatus(form->POP3);
        QCOMPARE(Application->Title(), text);
        QCOMPARE(form->StatusBar->text(), text);
        QCOMPARE(form->ServerBar->text(), QStringLiteral("<b>mail</b>.example.com:1110"));
    }

    // The About box and the sound file chooser are made the first time they
    // are opened, kept from then on, and go with the other forms.
    void aboutBoxAndChooserAreMadeWhenFirstOpened() {
        writeSettings("30", {});
        start();
        QVERIFY(!AboutBox);
        QVERIFY(!FileCtrls);
        form->AboutBtn->click();
        QPointer<TAboutBox> about = AboutBox;
        QVERIFY(about);
        QVERIFY(QTest::qWaitForWindowExposed(about));
        about->close();
        form->AboutBtn->click();
        QCOMPARE(AboutBox, about.data());
        QVERIFY(about->isVisible());

        SetupDlg->Button1Click(SetupDlg->Button1);
        QPointer<TFileCtrls> chooser = FileCtrls;
        QVERIFY(chooser);
        QCOMPARE(chooser->parentWidget(), SetupDlg);
        QVERIFY(chooser->isWindow());
        QVERIFY(QTest::qWaitForWindowExposed(chooser));
        chooser->close();
        SetupDlg->Button1Click(SetupDlg->Button1);
        QCOMPARE(FileCtrls, chooser.data());
        // Closing them leaves the program running.
        chooser->close();
        about->close();
        QVERIFY(!application->Terminated());

        delete application;
        application = nullptr;
        QVERIFY(!about);
        QVERIFY(!chooser);
        QVERIFY(!AboutBox);
        QVERIFY(!FileCtrls);
    }

    void getMailChecksEveryRow() {
        writeSettings("30", {server + " alice wonderland", server + " carol wrong", server + " bob builder"});
        start();
        form->GetMailBtn->click();
        QCOMPARE(watcher->events, (QStringList{"sound:/sounds/ding.wav", "alert:alice@" + server + " has 3 new message(s)"}));
        // The refused login is reported in the server's words, named by its
        // account, and row 3 was still checked after it.
        QCOMPARE(errorText(), "carol@" + server + ": -ERR [AUTH] Authentication failed. Scheduled checks of this "
                              "account are paused until you change it in Setup or press Get Mail.");
        const QStringList& transcript = form->POP3->Transcript;
        QVERIFY(transcript.indexOf("USER bob") > transcript.indexOf("USER carol"));
        QCOMPARE(form->windowTitle(), QStringLiteral("Tarvil-[2:50 p]"));
        QCOMPARE(Application->Title(), QStringLiteral("Tarvil - [2:50 p]"));
        QCOMPARE(MinuteCount, 0);
        QVERIFY(form->Timer1->Enabled());
        QVERIFY(form->StatusBar->text().isEmpty());
        QVERIFY(form->ServerBar->text().isEmpty());
        QVERIFY(!form->Paused(1));
        QVERIFY(form->Paused(2));
        QVERIFY(!form->Paused(3));
        QVERIFY(!form->Checking());
        closeErrorBoxes();
    }

    // Each row is read from the Setup dialog when its own check starts: an
    // edit made while an earlier row's alert is up is the account checked.
    void eachRowIsReadWhenItsCheckStarts() {
        writeSettings("30", {server + " alice wonderland", server + " carol secret"});
        start();
        watcher->duringAlert = [] {
            SetupDlg->UName2->setText(QStringLiteral("dora"));
            SetupDlg->PWord2->setText(QStringLiteral("explorer"));
        };
        form->GetMailBtn->click();
        QCOMPARE(watcher->events,
                 (QStringList{"sound:/sounds/ding.wav", "alert:alice@" + server + " has 3 new message(s)",
                              "sound:/sounds/ding.wav", "alert:dora@" + server + " has 3 new message(s)"}));
        QVERIFY(!Application->ExceptionBox());
        QCOMPARE(countLines(form->POP3->Transcript, "USER carol"), 0);
    }

    // What each row's check found reaches the status area, in the rows'
    // order: a count, a refusal in the server's words, a password that could
    // not be decrypted; an empty row has no line.
    void theStatusAreaHearsWhatEachCheckFound_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<TMailState>("state");
        QTest::newRow("mail, a refusal, none")
            << QStringList{"%1 alice wonderland", "%1 carol wrong", "%1 bob builder"}
            << QStringList{"alice@%1: 3 messages", "carol@%1: failed (-ERR [AUTH] Authentication failed.)",
                           "bob@%1: no messages"}
            << TMailState::CheckFailed;
        QTest::newRow("an empty row") << QStringList{"%1 alice wonderland", "  ", "%1 bob builder"}
                                      << QStringList{"alice@%1: 3 messages", "bob@%1: no messages"}
                                      << TMailState::MailWaiting;
        QTest::newRow("a lost password")
            << QStringList{"%1 alice enc1f:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "%1 bob builder"}
            << QStringList{"alice@%1: failed (The stored password of this account could not be decrypted; type it "
                           "again in Setup)",
                           "bob@%1: no messages"}
            << TMailState::CheckFailed;
    }
    void theStatusAreaHearsWhatEachCheckFound() {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, lines);
        QFETCH(TMailState, state);
        for (QString& row : rows)
            row = row.arg(server);
        writeSettings("30", rows);
        start();
        QCOMPARE(form->MailStatus->ToolTip(), QStringLiteral("Tarvil"));
        form->GetMailBtn->click();
        closeErrorBoxes();
        QStringList expected{QStringLiteral("Next check at 2:50 p")};
        for (const QString& line : lines)
            expected << line.arg(server);
        QCOMPARE(form->MailStatus->ToolTip(), expected.join(QLatin1Char('\n')));
        QCOMPARE(form->MailStatus->State(), state);
    }

    // With desktop notifications chosen but no session bus to reach a
    // notification service: the sound, then the alert, as without the choice.
    void withoutANotificationServiceTheAlertComes() {
        writeSettings("30", {server + " alice wonderland"});
        start();
        SetupDlg->NotifyBox->setChecked(true);
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        form->GetMailBtn->click();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QCOMPARE(watcher->events,
                 (QStringList{"sound:/sounds/ding.wav", "alert:alice@" + server + " has 3 new message(s)"}));
    }

    // The status area's Get Mail is the Get Mail button: on a new account it
    // offers to trust the certificate.
    void theStatusAreasGetMailAsksAsGetMailDoes() {
        writeSecureSettings("30", csTls, QString());
        start();
        auto* area = form->findChild<TStatusArea*>();
        QVERIFY(area);
        // After Read Mail.
        QAction* getMail = area->Menu()->actions().value(1);
        QVERIFY(getMail);
        QCOMPARE(getMail->text(), QStringLiteral("Get Mail"));
        getMail->trigger();
        // Pressed once the menu's caller has its answer.
        QVERIFY(watcher->events.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(watcher->events.size(), 2, 20000);
        QVERIFY2(watcher->events.at(0).startsWith("prompt:The certificate of the server " + secureServer(csTls)),
                 qPrintable(watcher->events.at(0)));
        QCOMPARE(watcher->events.at(1), "alert:alice@" + secureServer(csTls) + " has 3 new message(s)");
        QCOMPARE(SetupDlg->RowPin(1), fingerprint());
    }

    void soundOnlyWhenChosen() {
        writeSettings("30", {server + " alice wonderland"});
        start();
        SetupDlg->SoundBox->setChecked(false);
        form->GetMailBtn->click();
        QCOMPARE(watcher->events, (QStringList{"alert:alice@" + server + " has 3 new message(s)"}));
    }

    void scheduledCheckFallsDueOnTheTenthTick() {
        // Rows 1 and 3 filled: both are checked, row 2 is passed over.
        writeSettings("10", {server + " alice wonderland", "", server + " bob builder"});
        start();
        for (int minute = 1; minute <= 9; ++minute)
            tick();
        QCOMPARE(MinuteCount, 9);
        QVERIFY(form->POP3->Transcript.isEmpty());
        tick();
        QCOMPARE(countLines(form->POP3->Transcript, "USER alice"), 1);
        QCOMPARE(countLines(form->POP3->Transcript, "USER bob"), 1);
        QCOMPARE(MinuteCount, 0);
        QVERIFY(form->Timer1->Enabled());
        QVERIFY(!Application->ExceptionBox());
    }

    void theMinuteTimerDrivesTheSchedule() {
        writeSettings("3", {server + " bob builder"});
        start();
        form->SetMinuteLength(30);
        QTRY_COMPARE_WITH_TIMEOUT(countLines(form->POP3->Transcript, "USER bob"), 2, 10000);
        QCOMPARE(form->windowTitle(), QStringLiteral("Tarvil-[2:23 p]"));
    }

    void loweringTheIntervalBelowTheCount() {
        writeSettings("20", {server + " bob builder"});
        start();
        MinuteCount = 15;
        SetupDlg->CheckTime->setText(QStringLiteral("10"));
        tick();
        QCOMPARE(countLines(form->POP3->Transcript, "USER bob"), 1);
        QCOMPARE(MinuteCount, 0);
    }

    void refusedLoginIsPausedForTheTimerOnly() {
        writeSettings("1", {server + " carol wrong", server + " bob builder"});
        start();
        tick();
        QCOMPARE(countLines(form->POP3->Transcript, "USER carol"), 1);
        QVERIFY(form->Paused(1));
        closeErrorBoxes();
        tick();
        QCOMPARE(countLines(form->POP3->Transcript, "USER carol"), 1);
        QCOMPARE(countLines(form->POP3->Transcript, "USER bob"), 2);
        // Get Mail asks again.
        form->GetMailBtn->click();
        QCOMPARE(countLines(form->POP3->Transcript, "USER carol"), 2);
        closeErrorBoxes();
        // So does an edit of the row in the Setup dialog.
        QVERIFY(form->Paused(1));
        SetupDlg->show();
        QTest::keyClicks(SetupDlg->PWord1, QStringLiteral("x"));
        QVERIFY(!form->Paused(1));
        SetupDlg->PWord1->setText(QStringLiteral("secret"));
        SetupDlg->hide();
        tick();
        QCOMPARE(countLines(form->POP3->Transcript, "USER carol"), 3);
        QVERIFY(!Application->ExceptionBox());
    }

    // The server's refusal and the pause read as two sentences with one
    // full stop each, whether or not the server ended its own with one.
    void refusalAndPauseReadAsTwoSentences_data() {
        QTest::addColumn<QByteArray>("refusal");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no full stop") << QByteArray("-ERR [AUTH] Invalid login") << "-ERR [AUTH] Invalid login. ";
        QTest::newRow("full stop") << QByteArray("-ERR Invalid login.") << "-ERR Invalid login. ";
        QTest::newRow("exclamation") << QByteArray("-ERR Go away!") << "-ERR Go away! ";
    }
    void refusalAndPauseReadAsTwoSentences() {
        QFETCH(QByteArray, refusal);
        QFETCH(QString, shown);
        TFakeServer fake({Fake::Line("+OK ready"), Fake::Expect("USER carol"), Fake::Line("+OK"),
                          Fake::Expect("PASS wrong"), Fake::Line(refusal)});
        QVERIFY(fake.Listen());
        writeSettings("30", {fake.Server() + " carol wrong"});
        start();
        form->GetMailBtn->click();
        QCOMPARE(errorText(), "carol@" + fake.Server() + ": " + shown +
                                  "Scheduled checks of this account are paused until you change it in Setup or "
                                  "press Get Mail.");
        closeErrorBoxes();
    }

    // A stored password that cannot be decrypted leaves its field empty; the
    // account is not passed over as an empty row: Get Mail says so at every
    // press, the timer once, and then checks the other rows alone.
    void anUndecryptablePasswordIsReported() {
        writeSettings("1", {server + " alice enc1f:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", server + " bob builder"});
        start();
        QVERIFY(SetupDlg->PWord1->text().isEmpty());
        const QString lost = "alice@" + server +
                             ": The stored password of this account could not be decrypted; type it again in Setup.";
        for (int press = 0; press < 2; ++press) {
            form->GetMailBtn->click();
            QCOMPARE(errorText(), lost);
            QCOMPARE(countLines(form->POP3->Transcript, "USER alice"), 0);
            QCOMPARE(countLines(form->POP3->Transcript, "USER bob"), press + 1);
            closeErrorBoxes();
        }
        // Reported by the Get Mail presses already: the timer checks bob alone.
        tick();
        QVERIFY(!Application->ExceptionBox());
        QCOMPARE(countLines(form->POP3->Transcript, "USER bob"), 3);
        // Once the password is typed again, the account is checked.
        SetupDlg->PWord1->setText(QStringLiteral("wonderland"));
        form->AccountEdited(1);
        tick();
        QCOMPARE(countLines(form->POP3->Transcript, "USER alice"), 1);
    }
    void theTimerReportsAnUndecryptablePasswordOnce() {
        writeSettings("1", {server + " alice enc1f:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"});
        start();
        int minute = 10;
        SetClockSource([&minute] { return TLocalClock{QTime(9, minute, 0), QStringLiteral(":")}; });
        tick();
        QCOMPARE(errorText(), "alice@" + server +
                                  ": The stored password of this account could not be decrypted; type it again in "
                                  "Setup.");
        closeErrorBoxes();
        minute = 11;
        tick();
        QVERIFY(!Application->ExceptionBox());
        QVERIFY(form->POP3->Transcript.isEmpty());
        // Nothing was checked, and the caption names the next check all the same.
        QCOMPARE(form->windowTitle(), QStringLiteral("Tarvil-[9:12 a]"));
        SetClockSource([] { return TLocalClock{QTime(14, 20, 35), QStringLiteral(":")}; });
    }

    // With every filled row paused, a due tick checks nothing, and the caption
    // still moves on to the next check's time.
    void aTickWithEveryRowPausedStillMovesTheCaption() {
        writeSettings("1", {server + " carol wrong"});
        start();
        int minute = 20;
        SetClockSource([&minute] { return TLocalClock{QTime(9, minute, 0), QStringLiteral(":")}; });
        tick();
        QVERIFY(form->Paused(1));
        QCOMPARE(form->windowTitle(), QStringLiteral("Tarvil-[9:21 a]"));
        closeErrorBoxes();
        minute = 21;
        tick();
        QCOMPARE(countLines(form->POP3->Transcript, "USER carol"), 1);
        QCOMPARE(form->windowTitle(), QStringLiteral("Tarvil-[9:22 a]"));
        QCOMPARE(Application->Title(), QStringLiteral("Tarvil - [9:22 a]"));
        QCOMPARE(MinuteCount, 0);
        QVERIFY(form->Timer1->Enabled());
        QVERIFY(!Application->ExceptionBox());
        SetClockSource([] { return TLocalClock{QTime(14, 20, 35), QStringLiteral(":")}; });
    }

    // Without the choice every check alerts for all the mail there; with it,
    // only for what arrived since the last check, told by unique ids: an
    // unchanged mailbox brings no sound and no alert, a delivered message
    // brings "1", a deleted one nothing, one deleted and one delivered "1".
    void alertOnlyForMailThatArrived() {
        writeSettings("30", {server + " dora explorer"});
        start();
        form->GetMailBtn->click();
        form->GetMailBtn->click();
        const QString alert = "alert:dora@" + server + " has %1 new message(s)";
        const QString sound = QStringLiteral("sound:/sounds/ding.wav");
        QCOMPARE(watcher->events, (QStringList{sound, alert.arg(3), sound, alert.arg(3)}));
        QVERIFY(!form->POP3->Transcript.contains(QStringLiteral("UIDL")));

        SetupDlg->NewOnlyBox->setChecked(true);
        watcher->events.clear();
        form->GetMailBtn->click(); // the first check with the choice: all of it
        QCOMPARE(watcher->events, (QStringList{sound, alert.arg(3)}));
        watcher->events.clear();
        form->GetMailBtn->click();
        QCOMPARE(watcher->events, QStringList());
        QVERIFY(dovecot->AddMessages(QStringLiteral("dora"), 1)); // message 4
        form->GetMailBtn->click();
        QCOMPARE(watcher->events, (QStringList{sound, alert.arg(1)}));
        watcher->events.clear();
        QVERIFY(dovecot->RemoveMessage(QStringLiteral("dora"), 1));
        form->GetMailBtn->click();
        QCOMPARE(watcher->events, QStringList());
        QVERIFY(dovecot->RemoveMessage(QStringLiteral("dora"), 2));
        QVERIFY(dovecot->AddMessages(QStringLiteral("dora"), 1)); // message 5
        form->GetMailBtn->click();
        QCOMPARE(watcher->events, (QStringList{sound, alert.arg(1)}));
        QCOMPARE(form->POP3->MessageCount, 3);
        watcher->events.clear();
        // An edit of the row forgets what was seen: all of it again.
        SetupDlg->show();
        QTest::keyClicks(SetupDlg->UName1, QStringLiteral("x"));
        QTest::keyClick(SetupDlg->UName1, Qt::Key_Backspace);
        SetupDlg->hide();
        form->GetMailBtn->click();
        QCOMPARE(watcher->events, (QStringList{sound, alert.arg(3)}));
        QVERIFY(!Application->ExceptionBox());
    }

    // Alerting only for mail that arrived, the status area still counts what
    // the mailbox holds.
    void theStatusAreaCountsTheMailboxWhenOnlyArrivedMailAlerts() {
        writeSettings("30", {server + " alice wonderland"});
        start();
        SetupDlg->NewOnlyBox->setChecked(true);
        form->GetMailBtn->click();
        watcher->events.clear();
        form->GetMailBtn->click();
        QCOMPARE(watcher->events, QStringList());
        QCOMPARE(form->MailStatus->ToolTip(), "Next check at 2:50 p\nalice@" + server + ": 3 messages");
        QCOMPARE(form->MailStatus->Total(), 3);
        QCOMPARE(form->MailStatus->State(), TMailState::MailWaiting);
    }

    // A server that keeps no unique ids: the count alone tells, what it grew
    // by is new.
    void withoutUniqueIdsTheCountTells() {
        auto session = [](const QByteArray& count) {
            return TFakeScript{Fake::Line("+OK ready"),     Fake::Expect("USER alice"), Fake::Line("+OK"),
                               Fake::Expect("PASS wonderland"), Fake::Line("+OK"),      Fake::Expect("STAT"),
                               Fake::Line("+OK " + count + " 100"), Fake::Expect("UIDL"),
                               Fake::Line("-ERR no unique ids here"), Fake::Expect("QUIT"), Fake::Line("+OK"),
                               Fake::Close()};
        };
        TFakeServer fake;
        fake.SetScripts({session("2"), session("2"), session("5"), session("4")});
        QVERIFY(fake.Listen());
        writeSettings("30", {fake.Server() + " alice wonderland"});
        start();
        SetupDlg->SoundBox->setChecked(false);
        SetupDlg->NewOnlyBox->setChecked(true);
        for (int i = 0; i < 4; ++i)
            form->GetMailBtn->click();
        const QString alert = "alert:alice@" + fake.Server() + " has %1 new message(s)";
        QCOMPARE(watcher->events, (QStringList{alert.arg(2), alert.arg(3)}));
        QCOMPARE(fake.Failures(), QStringList());
        QVERIFY(!Application->ExceptionBox());
    }

    void networkFailuresKeepBeingRetried() {
        const QString dead = QStringLiteral("127.0.0.1:%1").arg(UnusedLoopbackPort());
        writeSettings("1", {dead + " alice wonderland"});
        start();
        int minute = 20;
        SetClockSource([&minute] { return TLocalClock{QTime(9, minute, 0), QStringLiteral(":")}; });
        tick();
        QCOMPARE(form->windowTitle(), QStringLiteral("Tarvil-[9:21 a]"));
        const QString first = errorText();
        QVERIFY(first.startsWith("alice@" + dead + ": "));
        minute = 21;
        tick();
        QCOMPARE(form->windowTitle(), QStringLiteral("Tarvil-[9:22 a]"));
        // The same failure again: merged into the box on screen.
        QCOMPARE(errorText(), first);
        QVERIFY(Application->PendingExceptions().isEmpty());
        QVERIFY(!form->Paused(1));
        QVERIFY(form->Timer1->Enabled());
        QCOMPARE(MinuteCount, 0);
        closeErrorBoxes();
        SetClockSource([] { return TLocalClock{QTime(14, 20, 35), QStringLiteral(":")}; });
    }

    void errorAfterAnAlertIsShown() {
        writeSettings("1", {server + " alice wonderland"});
        start();
        form->GetMailBtn->click();
        QCOMPARE(watcher->events.size(), 2);
        SetupDlg->Server1->setText(QStringLiteral("127.0.0.1:%1").arg(UnusedLoopbackPort()));
        tick();
        QVERIFY(Application->ExceptionBox());
        QVERIFY(Application->ExceptionBox()->isVisible());
        closeErrorBoxes();
    }

    // A new user, with no server in any row, is brought to the settings.
    void tickOpensSetupWhileNoRowHoldsAServer() {
        writeSettings("10", {});
        start();
        tick();
        QCOMPARE(watcher->events, QStringList{"setup"});
        QVERIFY(form->Timer1->Enabled());
        QCOMPARE(MinuteCount, 1);
        // Already on screen from the Setup button: brought forward, no error.
        SetupDlg->show();
        tick();
        QVERIFY(!Application->ExceptionBox());
        QCOMPARE(MinuteCount, 2);
    }

    // A user who has filled a row has set the program up: with row 1 empty a
    // tick opens nothing, and the tick that falls due checks the filled rows,
    // as Get Mail does.
    void aTickWithRow1EmptyChecksTheFilledRows() {
        writeSettings("2", {" ", server + " bob builder", server + " alice wonderland"});
        start();
        tick();
        QVERIFY(watcher->events.isEmpty());
        QVERIFY(form->POP3->Transcript.isEmpty());
        QCOMPARE(MinuteCount, 1);
        tick();
        QCOMPARE(watcher->events,
                 (QStringList{"sound:/sounds/ding.wav", "alert:alice@" + server + " has 3 new message(s)"}));
        QCOMPARE(countLines(form->POP3->Transcript, "USER bob"), 1);
        QCOMPARE(countLines(form->POP3->Transcript, "USER alice"), 1);
        QCOMPARE(MinuteCount, 0);
        QVERIFY(form->Timer1->Enabled());
        QVERIFY(!SetupDlg->isVisible());
        QVERIFY(!Application->ExceptionBox());
    }

    void noScheduleForAnIntervalOfZeroOrLess_data() {
        QTest::addColumn<QString>("interval");
        QTest::newRow("0") << "0";
        QTest::newRow("-5") << "-5";
    }
    void noScheduleForAnIntervalOfZeroOrLess() {
        QFETCH(QString, interval);
        writeSettings(interval, {server + " bob builder"});
        start();
        form->GetMailBtn->click();
        QCOMPARE(form->windowTitle(), QStringLiteral("Tarvil"));
        QCOMPARE(Application->Title(), QStringLiteral("Tarvil"));
        for (int i = 0; i < 5; ++i)
            tick();
        QCOMPARE(countLines(form->POP3->Transcript, "USER bob"), 1);
        QVERIFY(!Application->ExceptionBox());
    }

    void badIntervalIsReportedOncePerText() {
        writeSettings("abc", {server + " bob builder"});
        start();
        for (int i = 0; i < 3; ++i)
            tick();
        QCOMPARE(errorText(), QStringLiteral("'abc' is not a valid integer value."));
        closeErrorBoxes();
        tick();
        QVERIFY(!Application->ExceptionBox());
        QVERIFY(form->Timer1->Enabled());
        SetupDlg->CheckTime->setText(QStringLiteral(""));
        tick();
        QCOMPARE(errorText(), QStringLiteral("'' is not a valid integer value."));
        closeErrorBoxes();
        QVERIFY(form->POP3->Transcript.isEmpty());
    }

    void secondRunDuringARunIsIgnored() {
        writeSettings("30", {server + " alice wonderland"});
        start();
        int minutesDuring = -1;
        watcher->duringAlert = [&] {
            QVERIFY(form->Checking());
            form->GetMailBtn->click();
            tick();
            minutesDuring = MinuteCount;
        };
        form->GetMailBtn->click();
        QCOMPARE(countLines(form->POP3->Transcript, "USER alice"), 1);
        QCOMPARE(minutesDuring, 1);
        QCOMPARE(MinuteCount, 0);
        QCOMPARE(watcher->events.size(), 2);
    }

    void missingAccountWithoutSettingsOffersSetup() {
        start();
        QVERIFY(!QFile::exists(IniFileName));
        form->GetMailBtn->click();
        // One prompt: the Setup dialog's close created the file, so rows 2
        // and 3 are passed over in silence.
        QCOMPARE(watcher->events,
                 (QStringList{"prompt:No Server names entered...do you want to enter server information\r\nin the "
                              "Setup dialog box?",
                              "setup"}));
        QVERIFY(QFile::exists(IniFileName));
        QVERIFY(form->Timer1->Enabled());
        QCOMPARE(form->windowTitle(), QStringLiteral("Tarvil"));
    }

    void missingAccountWithSettingsIsSilent() {
        writeSettings("30", {server + " alice"});
        start();
        form->GetMailBtn->click();
        QVERIFY(watcher->events.isEmpty());
        QVERIFY(form->POP3->Transcript.isEmpty());
    }

    void cancelOnThePromptEndsTheProgram() {
        start();
        watcher->promptAnswer = mrCancel;
        form->GetMailBtn->click();
        QCOMPARE(watcher->events.size(), 1);
        QVERIFY(Application->Terminated());
        QVERIFY(!form->isVisible());
    }

    void failedGoodbyeStillAlerts() {
        TFakeServer fake({Fake::Line("+OK ready"), Fake::Expect("USER alice"), Fake::Line("+OK"),
                          Fake::Expect("PASS wonderland"), Fake::Line("+OK"), Fake::Expect("STAT"),
                          Fake::Line("+OK 2 320"), Fake::Expect("QUIT"), Fake::Reset()});
        QVERIFY(fake.Listen());
        writeSettings("30", {fake.Server() + " alice wonderland"});
        start();
        form->GetMailBtn->click();
        QCOMPARE(watcher->events,
                 (QStringList{"sound:/sounds/ding.wav", "alert:alice@" + fake.Server() + " has 2 new message(s)"}));
        QVERIFY2(errorText().startsWith("alice@" + fake.Server() + ": "), qPrintable(errorText()));
        QCOMPARE(form->windowTitle(), QStringLiteral("Tarvil-[2:50 p]"));
        closeErrorBoxes();
    }

    void exitDuringACheckStopsTheRun() {
        TFakeServer fake({Fake::Line("+OK ready"), Fake::Expect("USER alice"), Fake::Hold()});
        QVERIFY(fake.Listen());
        writeSettings("30", {fake.Server() + " alice wonderland", server + " bob builder"});
        start();
        QTimer::singleShot(300, form, [this] { form->ExitButton->click(); });
        QElapsedTimer clock;
        clock.start();
        form->GetMailBtn->click();
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(Application->Terminated());
        QVERIFY(watcher->events.isEmpty());
        QCOMPARE(countLines(form->POP3->Transcript, "USER bob"), 0);
        QVERIFY(!Application->ExceptionBox());
    }

private:
    // Row 1 for alice with a security and what the settings remember of its
    // certificate; the test server's port for that security.
    void writeSecureSettings(const QString& interval, TConnectionSecurity security, const QString& certificate) {
        const QString host = security == csTls ? dovecot->TlsServer() : dovecot->Server();
        const char* const names[] = {"tls", "starttls", "none"};
        QFile file(dir.filePath(QStringLiteral("tarvil.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray text = "[Setup]\r\nInterval=" + interval.toUtf8() + "\r\nSound=0\r\nServer1=" + host.toUtf8() +
                          "\r\nUser Name1=alice\r\nPassword1=wonderland\r\nSecurity1=" + names[security] + "\r\n";
        if (!certificate.isNull())
            text += "Certificate1=" + certificate.toUtf8() + "\r\n";
        file.write(text);
    }
    QString secureServer(TConnectionSecurity security) const {
        return security == csTls ? dovecot->TlsServer() : dovecot->Server();
    }
    QString fingerprint() const { return TMailBase::Fingerprint(dovecot->Certificate()); }
    QByteArray settingsFile() const {
        QFile file(dir.filePath(QStringLiteral("tarvil.ini")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    // Through the program, each mode finds the 3 messages (the test server's
    // certificate pinned, as a user would trust it).
    void eachSecurityModeChecksTheMailbox_data() {
        QTest::addColumn<TConnectionSecurity>("security");
        QTest::newRow("SSL/TLS") << csTls;
        QTest::newRow("STARTTLS") << csStartTls;
        QTest::newRow("None") << csNone;
    }
    void eachSecurityModeChecksTheMailbox() {
        QFETCH(TConnectionSecurity, security);
        writeSecureSettings("30", security, security == csNone ? QString() : fingerprint());
        start();
        form->GetMailBtn->click();
        QCOMPARE(watcher->events, QStringList{"alert:alice@" + secureServer(security) + " has 3 new message(s)"});
        QVERIFY(!Application->ExceptionBox());
        QCOMPARE(form->POP3->Transcript.contains(QStringLiteral("STLS")), security == csStartTls);
    }

    // Get Mail on a new account: the certificate is shown, trusted, pinned at
    // once, alone, and the account is checked again. Edits open in the Setup
    // dialog stay unsaved.
    void getMailOffersToTrustTheCertificateOfANewAccount_data() {
        QTest::addColumn<TConnectionSecurity>("security");
        QTest::newRow("SSL/TLS") << csTls;
        QTest::newRow("STARTTLS") << csStartTls;
    }
    void getMailOffersToTrustTheCertificateOfANewAccount() {
        QFETCH(TConnectionSecurity, security);
        writeSecureSettings("30", security, QString());
        start();
        SetupDlg->show();
        SetupDlg->CheckTime->setText(QStringLiteral("45"));
        const QByteArray before = settingsFile();
        form->GetMailBtn->click();
        const TCertificateFailure failure{QStringLiteral("127.0.0.1"),
                                          QStringLiteral("it is not issued by an authority this computer trusts"),
                                          fingerprint(), true};
        QCOMPARE(watcher->events,
                 (QStringList{"prompt:" + TrustCertificateQuestion(secureServer(security), failure),
                              "alert:alice@" + secureServer(security) + " has 3 new message(s)"}));
        QVERIFY(!Application->ExceptionBox());
        QCOMPARE(SetupDlg->RowPin(1), fingerprint());
        QCOMPARE(settingsFile(), before + "Certificate1=" + fingerprint().toUtf8() + "\r\n");
        QCOMPARE(SetupDlg->CheckTime->text(), QStringLiteral("45"));
        QVERIFY(SetupDlg->isVisible());
        SetupDlg->hide();
    }

    void answeringNoLeavesTheAccountNew() {
        writeSecureSettings("30", csTls, QString());
        start();
        watcher->promptAnswer = mrCancel;
        const QByteArray before = settingsFile();
        form->GetMailBtn->click();
        QCOMPARE(watcher->events.size(), 1);
        QVERIFY(watcher->events.first().startsWith(QLatin1String("prompt:")));
        QVERIFY(!Application->ExceptionBox());
        QVERIFY(SetupDlg->RowIsNew(1));
        QCOMPARE(settingsFile(), before);
    }

    // Scheduled checks never ask, and an account that has a certificate
    // already is never offered another: the refusal is reported.
    void noQuestionOnScheduledChecksNorForAnAccountThatWorkedBefore_data() {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<bool>("scheduled");
        QTest::newRow("scheduled, new account") << QString() << true;
        QTest::newRow("Get Mail, verified before") << CertificateVerifiedMark << false;
        QTest::newRow("Get Mail, another certificate pinned")
            << TMailBase::Fingerprint(SelfSignedIdentity().Certificate()) << false;
    }
    void noQuestionOnScheduledChecksNorForAnAccountThatWorkedBefore() {
        QFETCH(QString, certificate);
        QFETCH(bool, scheduled);
        writeSecureSettings("1", csTls, certificate);
        start();
        const QByteArray before = settingsFile();
        if (scheduled)
            tick();
        else
            form->GetMailBtn->click();
        QVERIFY(watcher->events.isEmpty());
        QVERIFY(Application->ExceptionBox());
        // The server named as the row holds it, as the question to trust the
        // certificate names it.
        QVERIFY2(errorText().startsWith("alice@" + secureServer(csTls) + ": The certificate of " + secureServer(csTls) +
                                        " was refused: "),
                 qPrintable(errorText()));
        QVERIFY(errorText().contains(QStringLiteral("(SHA-256 fingerprint ") + fingerprint() + QLatin1Char(')')));
        QCOMPARE(settingsFile(), before);
        closeErrorBoxes();
    }

    // A certificate refused at a scheduled check is reported once, with the
    // pause, and the timer then passes the row over while it checks the
    // others; Get Mail checks it again, and offers to trust it where it may.
    // A certificate the user has just declined to trust is paused as well.
    void aRefusedCertificatePausesTheRowForTheTimer_data() {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<bool>("declined"); // first on Get Mail, answered No
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("offered");
        const QString untrusted = QStringLiteral("it is not issued by an authority this computer trusts");
        QTest::newRow("new account") << QString() << false << untrusted << true;
        QTest::newRow("another certificate pinned")
            << TMailBase::Fingerprint(SelfSignedIdentity().Certificate()) << false
            << QStringLiteral("it is not the certificate trusted for this account (the server may have a new "
                              "certificate, or someone may be intercepting the connection)")
            << false;
        QTest::newRow("declined on Get Mail") << QString() << true << untrusted << true;
    }
    void aRefusedCertificatePausesTheRowForTheTimer() {
        QFETCH(QString, certificate);
        QFETCH(bool, declined);
        QFETCH(QString, reason);
        QFETCH(bool, offered);
        TRecordingRelay relay(dovecot->TlsPort());
        QVERIFY(relay.Listen());
        QFile file(dir.filePath(QStringLiteral("tarvil.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray text =
            "[Setup]\r\nInterval=1\r\nSound=0\r\nServer1=" + relay.Server().toUtf8() +
            "\r\nUser Name1=alice\r\nPassword1=wonderland\r\nSecurity1=tls\r\nServer2=" + server.toUtf8() +
            "\r\nUser Name2=bob\r\nPassword2=builder\r\nSecurity2=none\r\n";
        if (!certificate.isEmpty())
            text += "Certificate1=" + certificate.toUtf8() + "\r\n";
        file.write(text);
        file.close();
        start();
        const QString refusal = "alice@" + relay.Server() + ": The certificate of " + relay.Server() +
                                " was refused: " + reason + " (SHA-256 fingerprint " + fingerprint() +
                                "). Scheduled checks of this account are paused until you press Get Mail, where "
                                "you can review the certificate.";
        int connections = 0;
        if (declined) {
            watcher->promptAnswer = mrCancel;
            form->GetMailBtn->click();
            QCOMPARE(watcher->events.size(), 1);
            QVERIFY(watcher->events.first().startsWith("prompt:The certificate of the server " + relay.Server()));
            QVERIFY(!Application->ExceptionBox());
            watcher->events.clear();
            watcher->promptAnswer = mrOk;
            connections = 1;
        } else {
            tick();
            QCOMPARE(errorText(), refusal);
            QVERIFY(Application->PendingExceptions().isEmpty());
            QVERIFY(watcher->events.isEmpty());
            closeErrorBoxes();
            connections = 1;
        }
        QVERIFY(form->Paused(1));
        QCOMPARE(relay.Connections(), connections);
        // The next due ticks pass row 1 over and check row 2.
        const int bobBefore = countLines(form->POP3->Transcript, "USER bob");
        tick();
        tick();
        QVERIFY(!Application->ExceptionBox());
        QCOMPARE(relay.Connections(), connections);
        QCOMPARE(countLines(form->POP3->Transcript, "USER bob"), bobBefore + 2);

        // Get Mail checks it again: the question where it may be trusted
        // (answered Yes here, and the mail is then found), the refusal again
        // otherwise.
        form->GetMailBtn->click();
        if (offered) {
            QCOMPARE(watcher->events.size(), 2);
            QVERIFY(watcher->events.at(0).startsWith("prompt:The certificate of the server " + relay.Server()));
            QCOMPARE(watcher->events.at(1), "alert:alice@" + relay.Server() + " has 3 new message(s)");
            QVERIFY(!form->Paused(1));
            QVERIFY(!Application->ExceptionBox());
        } else {
            QVERIFY(watcher->events.isEmpty());
            QCOMPARE(errorText(), refusal);
            QVERIFY(form->Paused(1));
            closeErrorBoxes();
        }
        QVERIFY(relay.Connections() > connections);
    }

    // A trusted-certificate value that is no fingerprint reaches the check
    // as it stands, which refuses it in words; it is never taken for no pin,
    // and pinning is not offered over it.
    void aStoredCertificateThatIsNoFingerprintIsRefused() {
        writeSecureSettings("30", csTls, QStringLiteral("not-a-fingerprint"));
        start();
        form->GetMailBtn->click();
        QVERIFY(watcher->events.isEmpty());
        QCOMPARE(errorText(), "alice@" + secureServer(csTls) +
                                  ": The certificate trusted for this account is not a SHA-256 fingerprint.");
        closeErrorBoxes();
    }

    // A check whose certificate passed verification ends the time in which
    // pinning may be offered: the mark is written alone, at once, also when
    // the login itself then fails. (The program trusts the system's
    // authorities only; here the component is one that also trusts the test
    // server's authority.)
    void aVerifiedCheckMarksTheAccount_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("events");
        QTest::newRow("logged in") << "wonderland" << 1;
        QTest::newRow("password refused") << "wrong" << 0;
    }
    void aVerifiedCheckMarksTheAccount() {
        QFETCH(QString, password);
        QFETCH(int, events);
        writeSecureSettings("30", csStartTls, QString());
        start();
        delete form->POP3;
        form->POP3 = new TPOP3(form, {dovecot->Authority()});
        form->POP3->OnStatusChange = [this](QObject* sender) { form->POP3StatusChange(sender); };
        SetupDlg->PWord1->setText(password);
        const QByteArray before = settingsFile();
        form->GetMailBtn->click();
        QCOMPARE(watcher->events.size(), events);
        QCOMPARE(SetupDlg->RowCertificate(1), CertificateVerifiedMark);
        QCOMPARE(settingsFile(), before + "Certificate1=verified\r\n");
        closeErrorBoxes();
    }

    // --- Signing in through the provider ---
    //
    // A Dovecot on 127.0.0.2 that takes tokens for tina and the password for
    // paul, over TLS only; an authorization server of the test's own, named
    // for 127.0.0.2 in the user's table of providers; the test browser in
    // place of the desktop's.
  private:
    static constexpr const char* TokenUser = "tina@example.test";
    static constexpr const char* TokenKey = "the key of the check run's tokens";
    std::unique_ptr<TDovecot> tokenDovecot;
    std::unique_ptr<TAuthServer> auth;
    std::unique_ptr<TTestBrowser> browser;

    QString tokenServer() const { return tokenDovecot->TlsServer(); }
    QString tokenAccount() const { return QLatin1String(TokenUser) + QLatin1Char('@') + tokenServer(); }
    QString providerTable() const {
        return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/tarvil/oauth2-providers.ini");
    }
    // Row 1 tina by token, row 2 paul by password, both on the token
    // server, its certificate pinned.
    void writeTokenSettings(const QString& interval, const QString& security = QStringLiteral("tls"),
                            const QString& server1 = QString()) {
        const QString pin = TMailBase::Fingerprint(tokenDovecot->Certificate());
        const QString host = server1.isEmpty() ? tokenServer() : server1;
        QFile file(dir.filePath(QStringLiteral("tarvil.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(("[Setup]\r\nInterval=" + interval + "\r\nSound=0\r\nServer1=" + host + "\r\nUser Name1=" +
                    TokenUser + "\r\nPassword1=\r\nSecurity1=" + security + "\r\nCertificate1=" + pin +
                    "\r\nServer2=" + tokenServer() + "\r\nUser Name2=paul\r\nPassword2=paul-pw1\r\nSecurity2=tls" +
                    "\r\nCertificate2=" + pin + "\r\nSignIn1=OAuth2\r\n")
                       .toUtf8());
    }
    // A fresh authorization server and browser, and the user's table of
    // providers naming the server for the token server's address.
    void prepareSignIn(const QByteArray& clientId = "tarvil-test-client") {
        // The token server, started for the first of these tests.
        if (!tokenDovecot) {
            tokenDovecot = std::make_unique<TDovecot>(TokenServerOptions(
                {{TokenUser, QString(), 3, true}, {"paul", "paul-pw1", 2}}, TokenKey, QStringLiteral("127.0.0.2")));
            QVERIFY2(tokenDovecot->Running(), qPrintable(tokenDovecot->ErrorString()));
        }
        TAuthServerOptions options;
        options.TokenKey = TokenKey;
        auth = std::make_unique<TAuthServer>(options);
        QVERIFY(auth->Listen());
        browser = std::make_unique<TTestBrowser>();
        QVERIFY(QDir().mkpath(QFileInfo(providerTable()).path()));
        QFile table(providerTable());
        QVERIFY(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray section = auth->ProviderSection(QStringLiteral("Test"), {QStringLiteral("127.0.0.2")});
        if (clientId.isEmpty())
            section.replace("ClientId=tarvil-test-client", "ClientId=");
        table.write(section);
    }
    // What the panels showed as the browser opened.
    QStringList shownAtBrowser;
    void startWithBrowser() {
        start();
        shownAtBrowser.clear();
        form->AccountSignIn->OpenBrowser = [this](const QUrl& url) {
            shownAtBrowser = QStringList{form->ServerBar->Caption(), form->StatusBar->Caption()};
            return browser->Open(url);
        };
    }
    // Every secret the authorization server handed out.
    QStringList issuedSecrets() const { return auth->AccessTokens() + auth->RefreshTokens() + auth->Codes(); }
    QString storedToken() const {
        const QList<QByteArray> lines = settingsFile().split('\n');
        for (const QByteArray& l : lines)
            if (l.startsWith("Token1="))
                return QString::fromUtf8(l.mid(7)).trimmed();
        return QString();
    }
    // No secret of the sign-in in the settings file but the protected
    // refresh token, in the transcript, in the box shown or in the events.
    void verifyNoSecretShows() {
        const QString everything = QString::fromUtf8(settingsFile()) + form->POP3->Transcript.join('\n') +
                                   watcher->events.join('\n') + errorText();
        for (const QString& secret : issuedSecrets())
            QVERIFY2(!everything.contains(secret), qPrintable(secret.left(12)));
    }

  private slots:
    void tokenGetMailSignsInThroughTheBrowserAndKeepsOnlyTheRefreshToken() {
        prepareSignIn();
        // A set-up that failed has said why.
        if (QTest::currentTestFailed())
            return;
        writeTokenSettings("1");
        startWithBrowser();
        form->GetMailBtn->click();
        QCOMPARE(browser->Opened(), 1);
        // While the browser waits for the user, the window says so.
        QCOMPARE(shownAtBrowser, (QStringList{tokenServer(), QStringLiteral("Awaiting browser sign-in...")}));
        QCOMPARE(watcher->events, (QStringList{"alert:" + tokenAccount() + " has 3 new message(s)",
                                               "alert:paul@" + tokenServer() + " has 2 new message(s)"}));
        QVERIFY2(!Application->ExceptionBox(), qPrintable(errorText()));
        QVERIFY(TPasswordProtector::IsProtected(storedToken()));
        QVERIFY(!settingsFile().contains("Token2=") && !settingsFile().contains("Token3="));
        QVERIFY(form->POP3->Transcript.contains(QStringLiteral("AUTH XOAUTH2")));
        verifyNoSecretShows();

        // The access token is still valid: the next checks take the same
        // round trips as a password check, and ask the provider nothing.
        const int requests = auth->Requests().size();
        watcher->events.clear();
        tick();
        form->GetMailBtn->click();
        QCOMPARE(watcher->events.size(), 4);
        QCOMPARE(auth->Requests().size(), requests);
        QCOMPARE(browser->Opened(), 1);
    }

    // An access token past its time, or one the server refuses while the
    // program still holds it for valid: a refresh, no browser, on a
    // scheduled check too; the rotated refresh token is the one kept.
    void tokenExpiredOrRefusedIsRefreshedWithoutABrowser_data() {
        QTest::addColumn<qint64>("reported"); // the lifetime the provider tells
        QTest::newRow("expired") << qint64(2);
        QTest::newRow("refused by the server") << qint64(3600);
    }
    void tokenExpiredOrRefusedIsRefreshedWithoutABrowser() {
        QFETCH(qint64, reported);
        prepareSignIn();
        // A set-up that failed has said why.
        if (QTest::currentTestFailed())
            return;
        auth->Options().TokenLifetime = 2;
        auth->Options().ReportedLifetime = reported;
        writeTokenSettings("1");
        startWithBrowser();
        form->GetMailBtn->click();
        QCOMPARE(browser->Opened(), 1);
        const QString first = storedToken();
        QVERIFY(TPasswordProtector::IsProtected(first));
        watcher->events.clear();
        QTest::qWait(3000);
        tick();
        QCOMPARE(auth->TokenRequests(QStringLiteral("refresh_token")), 1);
        QCOMPARE(browser->Opened(), 1);
        QVERIFY2(!Application->ExceptionBox(), qPrintable(errorText()));
        QCOMPARE(watcher->events.first(), "alert:" + tokenAccount() + " has 3 new message(s)");
        QVERIFY(TPasswordProtector::IsProtected(storedToken()));
        QVERIFY(storedToken() != first);
        verifyNoSecretShows();
    }

    // A scheduled check of a row that only a new sign-in can mend (none
    // yet, or its refresh token revoked) says so once, opens no browser and
    // pauses the row; the other row goes on; Get Mail signs in.
    void tokenAScheduledCheckThatNeedsASignInSaysSoOnce_data() {
        QTest::addColumn<bool>("signedInBefore");
        QTest::newRow("never signed in") << false;
        QTest::newRow("refresh token revoked") << true;
    }
    void tokenAScheduledCheckThatNeedsASignInSaysSoOnce() {
        QFETCH(bool, signedInBefore);
        prepareSignIn();
        // A set-up that failed has said why.
        if (QTest::currentTestFailed())
            return;
        auth->Options().TokenLifetime = 2;
        writeTokenSettings("1");
        startWithBrowser();
        if (signedInBefore) {
            form->GetMailBtn->click();
            QCOMPARE(browser->Opened(), 1);
            QVERIFY(!storedToken().isEmpty());
            auth->RevokeRefreshTokens();
            QTest::qWait(2500);
        }
        const int opened = browser->Opened();
        watcher->events.clear();
        tick();
        QCOMPARE(errorText(), tokenAccount() + QStringLiteral(": Sign in again: press Get Mail."));
        QCOMPARE(browser->Opened(), opened);
        QVERIFY(form->Paused(1));
        QCOMPARE(watcher->events, QStringList{"alert:paul@" + tokenServer() + " has 2 new message(s)"});
        QVERIFY(storedToken().isEmpty());
        closeErrorBoxes();
        const int requests = auth->Requests().size();
        tick();
        QVERIFY(!Application->ExceptionBox());
        QCOMPARE(auth->Requests().size(), requests);

        form->GetMailBtn->click();
        QCOMPARE(browser->Opened(), opened + 1);
        QVERIFY(!form->Paused(1));
        QVERIFY2(!Application->ExceptionBox(), qPrintable(errorText()));
        QVERIFY(TPasswordProtector::IsProtected(storedToken()));
        verifyNoSecretShows();
    }

    // What stops a token login before anything is asked of the provider or
    // the mail server, in words the user can act on.
    void tokenRefusedBeforeAnythingIsAsked_data() {
        QTest::addColumn<QString>("security");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QByteArray>("clientId");
        QTest::addColumn<QString>("message");
        QTest::newRow("in clear") << "none" << QString() << QByteArray("tarvil-test-client")
                                  << "Sign-in by token needs an encrypted connection: choose SSL/TLS or STARTTLS "
                                     "under Security";
        QTest::newRow("unknown provider") << "tls"
                                          << "localhost:995" << QByteArray("tarvil-test-client")
                                          << "No sign-in through the browser is known for localhost; choose "
                                             "Password, or add the provider to PROVIDERS";
        QTest::newRow("no client id") << "tls" << QString() << QByteArray()
                                      << "No client id is set for Test in PROVIDERS: see the README";
    }
    void tokenRefusedBeforeAnythingIsAsked() {
        QFETCH(QString, security);
        QFETCH(QString, server);
        QFETCH(QByteArray, clientId);
        QFETCH(QString, message);
        prepareSignIn(clientId);
        // A set-up that failed has said why.
        if (QTest::currentTestFailed())
            return;
        writeTokenSettings("30", security, server);
        startWithBrowser();
        form->GetMailBtn->click();
        const QString host = server.isEmpty() ? tokenServer() : server;
        QCOMPARE(errorText(), QLatin1String(TokenUser) + QLatin1Char('@') + host + QStringLiteral(": ") +
                                  QString(message).replace(QStringLiteral("PROVIDERS"), providerTable()) +
                                  QLatin1Char('.'));
        QCOMPARE(browser->Opened(), 0);
        QVERIFY(auth->Requests().isEmpty());
        QVERIFY(!form->Paused(1));
        closeErrorBoxes();
    }

    // Another user name, server or way of signing in in the Setup dialog
    // forgets the row's sign-in: the next Get Mail signs in anew.
    void tokenAnEditedRowSignsInAnew() {
        prepareSignIn();
        // A set-up that failed has said why.
        if (QTest::currentTestFailed())
            return;
        writeTokenSettings("30");
        startWithBrowser();
        form->GetMailBtn->click();
        QCOMPARE(browser->Opened(), 1);
        QVERIFY(!storedToken().isEmpty());
        SetupDlg->show();
        QTest::keyClicks(SetupDlg->UName1, QStringLiteral("x"));
        QTest::keyClick(SetupDlg->UName1, Qt::Key_Backspace);
        QTest::mouseClick(SetupDlg->OKBtn, Qt::LeftButton);
        QVERIFY(!SetupDlg->isVisible());
        QVERIFY(storedToken().isEmpty());
        form->GetMailBtn->click();
        QCOMPARE(browser->Opened(), 2);
        QVERIFY(!storedToken().isEmpty());
        closeErrorBoxes();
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
    TestCheckRun test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_checkrun.moc"
