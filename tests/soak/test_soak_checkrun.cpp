// SPDX-License-Identifier: GPL-3.0-or-later
// A long run of the real check run: the main window offscreen, with the real
// Setup dialog and settings file, the minute made 1 ms long and the interval
// one minute, checking three accounts of a private Dovecot with alerts only
// for mail that arrived:
//  - alice at a name with an IPv6 and an IPv4 address, the IPv4 one first as
//    the resolver orders them where IPv6 has no route, answering on IPv4 (the
//    IPv6 address is never reached); a message arrives every 100 checks and
//    an older one goes, and each arrival is alerted;
//  - bob at localhost, looked up by the system's resolver on its thread,
//    whose password the server refuses: the timer then leaves the account
//    alone, and Get Mail, pressed every 100 checks, takes it up again (the
//    server takes half a second to refuse);
//  - carol at a name whose lookup fails every other time.
// The user answers every alert and error box. After the first 100 checks and
// at the end the process holds as many descriptors and threads, and the
// memory it holds has not grown: less than 512 kB more on the heap, less
// than 2 MB more pages written (private dirty pages, which the allocator and
// the threads' stacks move by some hundred kB); that is not measured under
// AddressSanitizer, whose quarantine keeps freed memory. Before each measure
// Qt's pixmap cache is emptied and the allocator gives its free pages back:
// the cache keeps the pixmaps of every alert and box up to its own limit
// (10 MB), and what the program frees is no growth. The unique set size is
// reported beside them: it moves as other processes map and unmap the same
// libraries. 10,000 checks, or TARVIL_SOAK_CHECKS; the figures are printed as
// rows for bench/run.sh.
#include "app/Mailmain.h"
#include "bench/BenchStats.h"
#include "desktop/Secrets.h"
#include "dialogs/Timedmsg.h"
#include "mail/Pop3.h"
#include "platform/Application.h"
#include "platform/Sockets.h"
#include "platform/Sound.h"
#include "platform/Timer.h"
#include "settings/Pop3su.h"
#include "tests/harness/Dovecot.h"
#include "tests/harness/ProcStatus.h"
#include "tests/harness/Program.h"
#include "tests/harness/WindowToAnswer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPixmapCache>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <malloc.h>

namespace {
struct TFigures {
    int Checks = 0;
    int Descriptors = 0;
    int Threads = 0;
    qint64 DirtyKb = 0;
    qint64 PrivateKb = 0;
    qint64 HeapKb = 0;
};

// Answers the alerts and the error boxes as a user would, and notes their
// texts (each once).
class TUser {
  public:
    int AlertCount = 0, ErrorCount = 0;
    QSet<QString> Alerts, Errors;

  private:
    bool answer(QWidget* modal) {
        if (auto* alert = qobject_cast<TfMsgDlg*>(modal)) {
            ++AlertCount;
            Alerts << alert->MsgLabel->text();
            alert->Button->click();
            return true;
        }
        if (modal != Application->ExceptionBox())
            return false;
        ++ErrorCount;
        Errors << Application->ExceptionBox()->text();
        Application->ExceptionBox()->button(QMessageBox::Ok)->click();
        return true;
    }
    TWindowAnswerer answerer_{[this](QWidget* modal) { return answer(modal); }};
};
} // namespace

class TestSoakCheckRun : public QObject {
    Q_OBJECT

  private slots:
    void tenThousandChecksStayFlat() {
        const int checks = qEnvironmentVariableIsSet("TARVIL_SOAK_CHECKS")
                               ? qEnvironmentVariableIntValue("TARVIL_SOAK_CHECKS")
                               : 10000;
        QVERIFY(checks > 100);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TDovecotOptions options;
        options.Users = {{QStringLiteral("alice"), QStringLiteral("wonderland"), 3},
                         {QStringLiteral("bob"), QStringLiteral("builder"), 0},
                         {QStringLiteral("carol"), QStringLiteral("explorer"), 2}};
        // Ready login and mail processes: the server keeps up with the checks.
        options.ReadyProcesses = true;
        TDovecot dovecot(options);
        QVERIFY2(dovecot.Running(), qPrintable(dovecot.ErrorString()));

        const QHostAddress v4(QStringLiteral("127.0.0.1")), v6(QStringLiteral("2001:db8::1"));
        Winsock::TAddressFaults faults;
        faults.Names.insert("dual.test", {v4, v6});
        faults.Held = {v6};
        faults.Names.insert("flaky.test", {v4});
        faults.Flaky = {"flaky.test"};
        Winsock::SetAddressFaults(faults);

        const QString port = QString::number(dovecot.Port());
        const QString settings = dir.filePath(QStringLiteral("tarvil.ini"));
        QVERIFY(WriteSettings(settings, 1,
                              {{"dual.test:" + port, QStringLiteral("alice"), QStringLiteral("wonderland")},
                               {"localhost:" + port, QStringLiteral("bob"), QStringLiteral("not-the-password")},
                               {"flaky.test:" + port, QStringLiteral("carol"), QStringLiteral("explorer")}},
                              "AlertOnlyNew=1\nNotify=0\n"));
        SetIniFileLocation(settings);
        TSecretsOptions secrets;
        secrets.ConfigDir = dir.filePath(QStringLiteral("config"));
        secrets.UseSecretService = false;
        SetSecretsOptions(secrets);
        SetSoundPlayer([](const QString&) {});

        auto application = std::make_unique<TApplication>(*qApp);
        application->SetTitle(QStringLiteral("Tarvil"));
        TForm1* form = application->CreateForm<TForm1>();
        application->CreateForm<TSetupDlg>();
        form->show();
        TUser user;

        // A check begins with the status "Connecting to server...".
        int done = 0;
        QEventLoop running;
        int until = 0;
        const TNotifyEvent shown = form->POP3->OnStatusChange;
        form->POP3->OnStatusChange = [&](QObject* sender) {
            if (form->POP3->Status == psConnecting && ++done >= until)
                running.quit();
            shown(sender);
        };
        // Between runs: Get Mail now and then, and new mail; each once
        // before the first measure.
        int pressedAt = -50, deliveredAt = -50, delivered = 0;
        QTimer between;
        between.setInterval(1);
        connect(&between, &QTimer::timeout, [&] {
            if (form->Checking())
                return;
            if (done - pressedAt >= 100 && form->Paused(2)) {
                pressedAt = done;
                form->GetMailBtn->click();
            } else if (done - deliveredAt >= 100) {
                deliveredAt = done;
                QVERIFY(dovecot.AddMessages(QStringLiteral("alice"), 1));
                if (++delivered > 1)
                    QVERIFY(dovecot.RemoveMessage(QStringLiteral("alice"), delivered - 1));
            }
        });
        // Runs the checks until done reaches the count, then lets the
        // program settle and measures it.
        QElapsedTimer clock;
        clock.start();
        const auto runTo = [&](int count) {
            until = count;
            form->SetMinuteLength(1);
            form->Timer1->SetEnabled(true);
            between.start();
            QTimer limit;
            limit.setSingleShot(true);
            connect(&limit, &QTimer::timeout, &running, &QEventLoop::quit);
            limit.start(800 * 1000);
            running.exec();
            between.stop();
            form->Timer1->SetEnabled(false);
            QTest::qWait(300);
            QPixmapCache::clear();
            malloc_trim(0);
            const struct mallinfo2 heap = mallinfo2();
            return TFigures{done,        OpenDescriptors(),
                            Threads(),   PrivateDirtyKb(),
                            PrivateKb(), qint64((heap.uordblks + heap.hblkhd) / 1024)};
        };
        const TFigures first = runTo(100);
        const TFigures last = runTo(checks);
        const qint64 ms = clock.elapsed();
        form->POP3->OnStatusChange = shown;
        Winsock::SetAddressFaults({});

        // What the program holds on the heap says a leak to the byte; the
        // pages it has written say it too, less finely (the allocator's and
        // the threads' stacks' pages come and go).
        const qint64 heapGrown = last.HeapKb - first.HeapKb, dirtyGrown = last.DirtyKb - first.DirtyKb;
        const bool memoryFlat = heapGrown < 512 && dirtyGrown < 2048;
        const auto verdict = [](bool met) { return met ? QStringLiteral("met") : QStringLiteral("MISSED"); };
        const auto mb = [](qint64 kb) { return Ms(double(kb) / 1024.0, 2); };
        const auto change = [&mb](qint64 kb) { return (kb >= 0 ? QStringLiteral("+") : QString()) + mb(kb); };
        const QString ends = QStringLiteral("after %1 / %2 checks").arg(first.Checks).arg(last.Checks);
        PrintRow({QStringLiteral("soak"), QStringLiteral("open descriptors ") + ends,
                  QStringLiteral("%1 / %2").arg(first.Descriptors).arg(last.Descriptors), QStringLiteral("-"),
                  QStringLiteral("-"), QStringLiteral("the same"), verdict(first.Descriptors == last.Descriptors)});
        PrintRow({QStringLiteral("soak"), QStringLiteral("threads ") + ends,
                  QStringLiteral("%1 / %2").arg(first.Threads).arg(last.Threads), QStringLiteral("-"),
                  QStringLiteral("-"), QStringLiteral("the same"), verdict(first.Threads == last.Threads)});
        const QString unmeasured = QStringLiteral("- (AddressSanitizer)");
        PrintRow({QStringLiteral("soak"), QStringLiteral("heap in use (kB) ") + ends,
                  QStringLiteral("%1 / %2").arg(first.HeapKb).arg(last.HeapKb), QStringLiteral("-"),
                  QStringLiteral("%1%2").arg(heapGrown >= 0 ? "+" : "").arg(heapGrown), QStringLiteral("< +512 kB"),
                  UnderAddressSanitizer ? unmeasured : verdict(heapGrown < 512)});
        PrintRow({QStringLiteral("soak"), QStringLiteral("private dirty memory (MB) ") + ends,
                  QStringLiteral("%1 / %2").arg(mb(first.DirtyKb), mb(last.DirtyKb)), QStringLiteral("-"),
                  change(dirtyGrown), QStringLiteral("< +2 MB"),
                  UnderAddressSanitizer ? unmeasured : verdict(dirtyGrown < 2048)});
        PrintRow({QStringLiteral("soak"), QStringLiteral("private memory (USS, MB) ") + ends,
                  QStringLiteral("%1 / %2").arg(mb(first.PrivateKb), mb(last.PrivateKb)), QStringLiteral("-"),
                  change(last.PrivateKb - first.PrivateKb), QStringLiteral("reported"), QStringLiteral("-")});
        std::printf("NOTE\tthe soak's %d checks took %lld ms (%.2f ms each); %d alerts, %d error boxes\n", last.Checks,
                    ms, double(ms) / last.Checks, user.AlertCount, user.ErrorCount);
        std::fflush(stdout);

        QVERIFY2(last.Checks >= checks, qPrintable(QStringLiteral("%1 checks in %2 ms").arg(last.Checks).arg(ms)));
        QCOMPARE(last.Descriptors, first.Descriptors);
        QCOMPARE(last.Threads, first.Threads);
        if (!UnderAddressSanitizer)
            QVERIFY2(memoryFlat,
                     qPrintable(QStringLiteral("heap %1 kB, dirty pages %2 kB").arg(heapGrown).arg(dirtyGrown)));
        // Each account was checked as it was meant to be: every arrival
        // alerted (and the first check of the two mailboxes), the refusal
        // and the failed lookup each shown.
        QVERIFY2(user.AlertCount >= delivered, qPrintable(QStringList(user.Alerts.values()).join(QLatin1Char('\n'))));
        QVERIFY(user.Alerts.contains(QStringLiteral("alice@dual.test:%1 has 1 new message(s)").arg(dovecot.Port())));
        const auto shownOnce = [&user](const QString& start) {
            return std::any_of(user.Errors.begin(), user.Errors.end(),
                               [&start](const QString& text) { return text.startsWith(start); });
        };
        QVERIFY(shownOnce(QStringLiteral("bob@localhost:%1: -ERR").arg(dovecot.Port())));
        QVERIFY(shownOnce(QStringLiteral("carol@flaky.test:%1: ").arg(dovecot.Port())));
        application.reset();
        SetSoundPlayer({});
    }
};

QTEST_MAIN(TestSoakCheckRun)
#include "test_soak_checkrun.moc"
