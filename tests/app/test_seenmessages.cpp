// SPDX-License-Identifier: GPL-3.0-or-later
// What arrived since an account's last check: by unique ids where the server
// gives them, by the count where it does not.
#include "app/SeenMessages.h"

#include <QElapsedTimer>
#include <QTest>

Q_DECLARE_METATYPE(std::optional<std::vector<quint64>>)

// The time 40,000 ids may take; the sanitizers' checks of every memory access
// slow the same work down several times.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 LargeMailboxMs = 500;
#else
constexpr qint64 LargeMailboxMs = 50;
#endif

namespace {
using Ids = std::optional<std::vector<quint64>>;
struct Check {
    int count;
    Ids ids;
};
} // namespace
Q_DECLARE_METATYPE(QList<Check>)

class TestSeenMessages : public QObject {
    Q_OBJECT

  private slots:
    // Checks of one account in a row, and what each one reports as arrived.
    void arrivedSinceTheLastCheck_data() {
        QTest::addColumn<QList<Check>>("checks");
        QTest::addColumn<QList<int>>("arrived");
        const Ids none;
        QTest::newRow("the first check counts every message") << QList<Check>{{3, Ids{{1, 2, 3}}}} << QList<int>{3};
        QTest::newRow("an unchanged mailbox")
            << QList<Check>{{3, Ids{{1, 2, 3}}}, {3, Ids{{3, 2, 1}}}} << QList<int>{3, 0};
        QTest::newRow("one delivered") << QList<Check>{{3, Ids{{1, 2, 3}}}, {4, Ids{{1, 2, 3, 4}}}} << QList<int>{3, 1};
        QTest::newRow("one deleted") << QList<Check>{{3, Ids{{1, 2, 3}}}, {2, Ids{{1, 3}}}} << QList<int>{3, 0};
        QTest::newRow("one deleted, one delivered: by ids")
            << QList<Check>{{3, Ids{{1, 2, 3}}}, {3, Ids{{1, 3, 4}}}} << QList<int>{3, 1};
        QTest::newRow("one deleted, one delivered: by counts")
            << QList<Check>{{3, none}, {3, none}} << QList<int>{3, 0};
        QTest::newRow("counts: grown by two") << QList<Check>{{3, none}, {5, none}} << QList<int>{3, 2};
        QTest::newRow("counts: shrunk") << QList<Check>{{3, none}, {1, none}, {2, none}} << QList<int>{3, 0, 1};
        QTest::newRow("ids one time, none the next: by counts")
            << QList<Check>{{3, Ids{{1, 2, 3}}}, {4, none}} << QList<int>{3, 1};
        QTest::newRow("an empty mailbox, then mail")
            << QList<Check>{{0, Ids{std::vector<quint64>{}}}, {1, Ids{{7}}}} << QList<int>{0, 1};
        QTest::newRow("a repeated id counts once")
            << QList<Check>{{2, Ids{{5, 5}}}, {3, Ids{{5, 5, 6}}}} << QList<int>{2, 1};
    }
    void arrivedSinceTheLastCheck() {
        QFETCH(QList<Check>, checks);
        QFETCH(QList<int>, arrived);
        TSeenMessages seen;
        QList<int> got;
        for (const Check& check : checks)
            got << seen.Arrived(1, QStringLiteral("alice@mail:tls"), check.count, check.ids);
        QCOMPARE(got, arrived);
    }

    // Another account in the row, or an edit of the row, starts afresh; the
    // rows are apart.
    void anotherAccountOrAnEditStartsAfresh() {
        TSeenMessages seen;
        const Ids ids{{1, 2}};
        QCOMPARE(seen.Arrived(1, QStringLiteral("a"), 2, ids), 2);
        QCOMPARE(seen.Arrived(2, QStringLiteral("b"), 2, ids), 2);
        QCOMPARE(seen.Arrived(1, QStringLiteral("a"), 2, ids), 0);
        QCOMPARE(seen.Arrived(1, QStringLiteral("a (other security)"), 2, ids), 2);
        seen.Forget(1);
        QCOMPARE(seen.Arrived(1, QStringLiteral("a (other security)"), 2, ids), 2);
        QCOMPARE(seen.Arrived(2, QStringLiteral("b"), 2, ids), 0);
    }

    // 40,000 messages: a few milliseconds, not more.
    void aLargeMailboxIsCheap() {
        std::vector<quint64> ids;
        for (quint64 i = 0; i < 40000; ++i)
            ids.push_back(i * 0x9E3779B97F4A7C15ull);
        TSeenMessages seen;
        QCOMPARE(seen.Arrived(1, QStringLiteral("a"), 40000, ids), 40000);
        ids.erase(ids.begin());
        ids.push_back(42);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(seen.Arrived(1, QStringLiteral("a"), 40000, ids), 1);
        QVERIFY2(clock.elapsed() < LargeMailboxMs, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_APPLESS_MAIN(TestSeenMessages)
#include "test_seenmessages.moc"
