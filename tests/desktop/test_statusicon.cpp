// SPDX-License-Identifier: GPL-3.0-or-later
// The status icon on a real X server with a private session bus, and a
// status area of the test's own (status_watcher) that comes up only after the
// icon was made, goes away and comes back: the icon goes into it, shows its
// tooltip, answers a click and its menu, and goes into the next one. Runs
// under tests/x11-session.sh and tests/dbus-session.sh.
#include "desktop/StatusIcon.h"
#include "tests/harness/StatusWatcher.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

class TestStatusIcon : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb") ||
            qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs an X server and a session bus (run through x11-session.sh and dbus-session.sh)");
    }

    void aStatusAreaThatComesLaterIsFollowed() {
        QMenu menu;
        QAction* getMail = menu.addAction(QStringLiteral("Get Mail"));
        menu.addSeparator();
        menu.addAction(QStringLiteral("Exit"));
        QPixmap red(32, 32);
        red.fill(Qt::red);
        TStatusIcon icon;
        icon.SetIcon(QIcon(red));
        icon.SetToolTip(QStringLiteral("Tarvil\nalice@pop.example: 3 messages"));
        icon.SetMenu(&menu);
        QSignalSpy entered(&icon, &TStatusIcon::EnteredStatusArea);

        // No status area yet: the icon waits for one.
        QTest::qWait(1500);
        QVERIFY(!icon.InStatusArea());

        TStatusWatcher watcher;
        QVERIFY(watcher.Running());
        QVERIFY2(watcher.WaitForItems(1, 15000), "the icon did not register with the watcher that came up");
        QVERIFY(icon.InStatusArea());
        QCOMPARE(entered.size(), 1);
        const TStatusItem item = TStatusItem::Of(watcher.Items().first());
        QCOMPARE(item.ToolTipTitle(), QStringLiteral("Tarvil\nalice@pop.example: 3 messages"));
        QCOMPARE(item.Property(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
        QCOMPARE(item.Icon().size(), QSize(32, 32));
        QCOMPARE(item.Icon().pixel(5, 5), qRgb(255, 0, 0));

        icon.SetToolTip(QStringLiteral("Tarvil - [3:45 p]"));
        QTRY_COMPARE_WITH_TIMEOUT(item.ToolTipTitle(), QStringLiteral("Tarvil - [3:45 p]"), 5000);

        QSignalSpy activated(&icon, &TStatusIcon::Activated);
        QVERIFY(item.Activate());
        QTRY_COMPARE_WITH_TIMEOUT(activated.size(), 1, 5000);

        const QList<std::pair<int, QString>> entries = item.MenuEntries();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).second, QStringLiteral("Get Mail"));
        QCOMPARE(entries.at(1).second, QStringLiteral("Exit"));
        QSignalSpy triggered(getMail, &QAction::triggered);
        QVERIFY(item.Click(entries.at(0).first));
        QTRY_COMPARE_WITH_TIMEOUT(triggered.size(), 1, 5000);

        // The panel goes away and another comes up: the icon goes into it.
        watcher.Stop();
        TStatusWatcher next;
        QVERIFY(next.Running());
        QVERIFY2(next.WaitForItems(1, 15000), "the icon did not register with the next watcher");
        QCOMPARE(TStatusItem::Of(next.Items().first()).ToolTipTitle(), QStringLiteral("Tarvil - [3:45 p]"));
    }
};

QTEST_MAIN(TestStatusIcon)
#include "test_statusicon.moc"
