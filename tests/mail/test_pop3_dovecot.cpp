// SPDX-License-Identifier: GPL-3.0-or-later
// The POP3 client against a real Dovecot, started privately by the harness.
#include "mail/Pop3.h"
#include "platform/Sockets.h"
#include "tests/harness/Dovecot.h"
#include "tests/harness/MailCheck.h"
#include "tests/harness/ProcStatus.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

#include <sys/resource.h>

namespace {
// Our own CPU time reading 40,000 unique ids may cost, and whether the
// memory in use says anything: the sanitizers check every access, and keep
// freed memory aside.
constexpr double CpuLimitForUniqueIds = UnderAddressSanitizer ? 1.0 : 0.05;
constexpr bool MemoryTellsTheUse = !UnderAddressSanitizer;

// User and system time of this process, all threads together; Dovecot runs in processes of its own
// and is not counted. Each part is summed as integers first, so the microseconds may pass a
// million: 1 s + 0 s and 600000 + 700000 µs give 2.3. Tests use the difference of two calls.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The high-water mark of resident memory, in kB.
qint64 peakResidentKb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux reports this in kB. A peak never falls, so the difference of two readings is 0 as long
    // as memory stays below an earlier high.
    return usage.ru_maxrss;
}

// The expected size is added up from the harness's message sizes, numbered from 1, so it owes
// nothing to what the server reports. A count of 0 gives 0.
qint64 mailboxSize(const QString& user, int count) {
    qint64 size = 0;
    for (int n = 1; n <= count; ++n)
        size += TDovecot::MessageSize(user, n);
    return size;
}
} // namespace

// All tests share one server, and changes to a mailbox last for the rest of the run. Tests that
// deliver or delete therefore have an account of their own ("later", "uids"); the counts expected
// of "alice", "empty" and "bulk" hold only while no test changes those mailboxes.
class TestPop3Dovecot : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<TDovecot> dovecot_;

    // Gives each test a fresh client for the running server. It dereferences dovecot_, so it may
    // be called only after initTestCase() has created it.
    std::unique_ptr<TPOP3> component(const QString& user, const QString& password) {
        return DovecotAccount(*dovecot_, csNone, user, password);
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(UseErrorTexts(dir_.path()));
        QElapsedTimer clock;
        clock.start();
        TDovecotOptions options;
        // Name, password and number of messages at the start. Each password begins with its user
        // name, which lets a test see that masking the password leaves the name readable.
        options.Users = {{QStringLiteral("alice"), QStringLiteral("alice-pw1"), 3},
                         {QStringLiteral("empty"), QStringLiteral("empty-pw2"), 0},
                         {QStringLiteral("bulk"), QStringLiteral("bulk-pw3"), 40000},
                         {QStringLiteral("later"), QStringLiteral("later-pw4"), 0},
                         {QStringLiteral("uids"), QStringLiteral("uids-pw5"), 3}};
        dovecot_ = std::make_unique<TDovecot>(options);
        // Constructing the object does not prove that the server came up; this does. A failure
        // here makes Qt Test skip the test functions, so none runs without a server.
        QVERIFY2(dovecot_->Running(), qPrintable(dovecot_->ErrorString()));
        qInfo("Dovecot with 40003 messages ready after %lld ms", static_cast<long long>(clock.elapsed()));
    }

    void cleanupTestCase() { dovecot_.reset(); }

    // Qt Test calls this after each test function, when the function's local client has already
    // been destroyed, also where a failed check returned early.
    void cleanup() { VerifySocketsAtRest(); }

    void threeMessages() {
        auto pop3 = component(QStringLiteral("alice"), QStringLiteral("alice-pw1"));
        QList<TPOP3Status> statuses;
        // Recording has to begin before the check, or the first change, psConnecting, would be
        // missed.
        RecordStatuses(*pop3, statuses);
        const TCheckOutcome outcome = CheckAccount(*pop3);
        QCOMPARE(outcome.Message, QString());
        QCOMPARE(pop3->MessageCount, 3);
        QCOMPARE(pop3->MailboxSize, mailboxSize(QStringLiteral("alice"), 3));
        QCOMPARE(pop3->Status, psIdle);
        QCOMPARE(statuses, (QList<TPOP3Status>{psConnecting, psLoggingIn, psLoggingOut, psIdle}));

        // greeting, USER alice, +OK, PASS ****, +OK, STAT, +OK 3 ..., QUIT,
        // +OK ...; the user name is a piece of this password, and stays.
        const QStringList& t = pop3->Transcript;
        // Checked first because a failed comparison leaves the function: the at() calls below then
        // stay within 0 to 8.
        QCOMPARE(t.size(), 9);
        QVERIFY2(t.at(0).startsWith(QLatin1String("+OK")), qPrintable(t.at(0)));
        QCOMPARE(t.at(1), QStringLiteral("USER alice"));
        QVERIFY(t.at(2).startsWith(QLatin1String("+OK")));
        QCOMPARE(t.at(3), QStringLiteral("PASS ****"));
        QVERIFY(t.at(4).startsWith(QLatin1String("+OK")));
        QCOMPARE(t.at(5), QStringLiteral("STAT"));
        QCOMPARE(t.at(6), QStringLiteral("+OK 3 %1").arg(mailboxSize(QStringLiteral("alice"), 3)));
        QCOMPARE(t.at(7), QStringLiteral("QUIT"));
        QVERIFY(t.at(8).startsWith(QLatin1String("+OK")));
        QVERIFY(!t.join(QLatin1Char('\n')).contains(QLatin1String("alice-pw1")));
    }

    void emptyMailbox() {
        auto pop3 = component(QStringLiteral("empty"), QStringLiteral("empty-pw2"));
        // A stale value, so that the 0 below must come from the server's reply and not from a
        // fresh component.
        pop3->MessageCount = 99;
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        QCOMPARE(pop3->MessageCount, 0);
        QCOMPARE(pop3->MailboxSize, 0);
    }

    void fortyThousandMessages() {
        auto pop3 = component(QStringLiteral("bulk"), QStringLiteral("bulk-pw3"));
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        qInfo("40000 messages counted in %lld ms", static_cast<long long>(clock.elapsed()));
        QCOMPARE(pop3->MessageCount, 40000);
        QCOMPARE(pop3->MailboxSize, mailboxSize(QStringLiteral("bulk"), 40000));
    }

    // The unique ids follow the mailbox: a message delivered adds one, a
    // message deleted takes its own away, the others stay as they were.
    void uniqueIdsFollowTheMailbox() {
        auto pop3 = component(QStringLiteral("uids"), QStringLiteral("uids-pw5"));
        // Runs a whole session and returns a sorted copy, as adjacent_find and includes below need
        // equal ids side by side and ordered ranges. An error or absent ids give an empty vector,
        // which the size checks then report.
        auto ids = [&pop3]() -> std::vector<quint64> {
            const TCheckOutcome outcome = CheckWithIds(*pop3);
            if (!outcome.Message.isEmpty() || !pop3->UniqueIds)
                return {};
            std::vector<quint64> sorted = *pop3->UniqueIds;
            std::sort(sorted.begin(), sorted.end());
            return sorted;
        };
        const std::vector<quint64> three = ids();
        QCOMPARE(three.size(), std::size_t(3));
        QCOMPARE(pop3->MessageCount, 3);
        QVERIFY(std::adjacent_find(three.begin(), three.end()) == three.end());
        // A second session on the unchanged mailbox must yield the same ids.
        QCOMPARE(ids(), three);

        QVERIFY(dovecot_->AddMessages(QStringLiteral("uids"), 1));
        const std::vector<quint64> four = ids();
        QCOMPARE(four.size(), std::size_t(4));
        QVERIFY(std::includes(four.begin(), four.end(), three.begin(), three.end()));

        QVERIFY(dovecot_->RemoveMessage(QStringLiteral("uids"), 2));
        const std::vector<quint64> after = ids();
        QCOMPARE(after.size(), std::size_t(3));
        QVERIFY(std::includes(four.begin(), four.end(), after.begin(), after.end()));
        // With ids a, b, c, then d delivered and b deleted, a, c, d must remain. Size and
        // inclusion alone would also accept a, b, c, the loss of the new message.
        QVERIFY(after != three);
    }

    // 40,000 unique ids: their digests are kept in 320 kB, and reading them
    // costs little of our own time; the listing's bytes are never all held.
    void fortyThousandUniqueIds() {
        auto pop3 = component(QStringLiteral("bulk"), QStringLiteral("bulk-pw3"));
        // The steps are called one by one so that the measurement encloses Uidl() alone, without
        // connecting and logging in.
        pop3->Open();
        pop3->Login();
        pop3->Stat();
        QCOMPARE(pop3->MessageCount, 40000);
        const double before = cpuSeconds();
        const qint64 peakBefore = peakResidentKb();
        QElapsedTimer clock;
        clock.start();
        pop3->Uidl();
        const double cpu = cpuSeconds() - before;
        const qint64 grown = peakResidentKb() - peakBefore;
        pop3->Logout();
        pop3->Disconnect();
        // The checks wait until the session is closed, and the copy and the sort stay outside the
        // measured span.
        QVERIFY(pop3->UniqueIds);
        QCOMPARE(pop3->UniqueIds->size(), std::size_t(40000));
        std::vector<quint64> sorted = *pop3->UniqueIds;
        std::sort(sorted.begin(), sorted.end());
        QVERIFY(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
        qInfo("40000 unique ids in %lld ms, %.1f ms of our CPU, peak memory +%lld kB",
              static_cast<long long>(clock.elapsed()), cpu * 1000, static_cast<long long>(grown));
        // The usual limit of 0.05 s allows 1.25 µs for each of the 40,000 ids.
        QVERIFY2(cpu < CpuLimitForUniqueIds, qPrintable(QString::number(cpu)));
        if (MemoryTellsTheUse)
            QVERIFY2(grown < 5 * 1024, qPrintable(QString::number(grown)));
    }

    void wrongPassword() {
        auto pop3 = component(QStringLiteral("alice"), QStringLiteral("not-her-password"));
        const TCheckOutcome outcome = CheckAccount(*pop3);
        QCOMPARE(outcome.Class, QStringLiteral("EMailError"));
        // The server's reply line, verbatim.
        QCOMPARE(outcome.Message, QStringLiteral("-ERR [AUTH] Authentication failed."));
        // The status stays at the step that failed and does not return to psIdle.
        QCOMPARE(pop3->Status, psLoggingIn);
        QVERIFY(pop3->LoginRefused);
        // The refusal ends the session: neither the error reply nor a QUIT follows in the
        // transcript, and the socket is closed.
        QCOMPARE(pop3->Transcript.last(), QStringLiteral("PASS ****"));
        QCOMPARE(pop3->Socket, Winsock::InvalidSocket);
    }

    void threeConnectionsInARow() {
        auto pop3 = component(QStringLiteral("alice"), QStringLiteral("alice-pw1"));
        const QList<std::pair<QString, QString>> accounts{{QStringLiteral("alice"), QStringLiteral("alice-pw1")},
                                                          {QStringLiteral("empty"), QStringLiteral("empty-pw2")},
                                                          {QStringLiteral("alice"), QStringLiteral("alice-pw1")}};
        QList<int> counts;
        for (const auto& [user, password] : accounts) {
            pop3->UserName = user;
            pop3->Password = password;
            QCOMPARE(CheckAccount(*pop3).Message, QString());
            counts << pop3->MessageCount;
            QCOMPARE(pop3->Status, psIdle);
        }
        QCOMPARE(counts, (QList<int>{3, 0, 3}));
        QCOMPARE(pop3->StartupCount, 3);
        // The transcript grows across sessions: three times the nine lines of one successful
        // check.
        QCOMPARE(pop3->Transcript.size(), 27);
        // A failure between them does not spoil the next one.
        pop3->Password = QStringLiteral("wrong");
        QCOMPARE(CheckAccount(*pop3).Message, QStringLiteral("-ERR [AUTH] Authentication failed."));
        pop3->Password = QStringLiteral("alice-pw1");
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        QCOMPARE(pop3->MessageCount, 3);
        // The refusal of the check before must not outlast a successful login.
        QVERIFY(!pop3->LoginRefused);
    }

    void hostNameAndPort() {
        auto pop3 = component(QStringLiteral("alice"), QStringLiteral("alice-pw1"));
        // Name and port travel in one string here; the checks below look at the parts the
        // component made of it.
        pop3->Server = QStringLiteral("localhost:%1").arg(dovecot_->Port());
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        QCOMPARE(pop3->MessageCount, 3);
        QCOMPARE(pop3->HostAddressText, QStringLiteral("127.0.0.1"));
        QCOMPARE(pop3->Port, dovecot_->Port());
    }

    void newMailIsSeen() {
        auto pop3 = component(QStringLiteral("later"), QStringLiteral("later-pw4"));
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        QCOMPARE(pop3->MessageCount, 0);
        // The same component checks twice, so the second count must replace the first. The mailbox
        // starts empty, which makes the delivered messages numbers 1 and 2, as mailboxSize()
        // counts them.
        QVERIFY(dovecot_->AddMessages(QStringLiteral("later"), 2));
        QCOMPARE(CheckAccount(*pop3).Message, QString());
        QCOMPARE(pop3->MessageCount, 2);
        QCOMPARE(pop3->MailboxSize, mailboxSize(QStringLiteral("later"), 2));
    }
};

// Runs the tests with a core application, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPop3Dovecot)
#include "test_pop3_dovecot.moc"
