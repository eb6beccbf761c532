// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications against a real notification service on a private
// session bus: python3-dbusmock's notification-daemon template, which the
// test asks what it received. Runs under tests/dbus-session.sh.
#include "desktop/Notifications.h"
#include "tests/harness/NotificationService.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {
// A picture that shows which way round its rows, columns and channels go:
// every pixel differs, and so does its transparency.
QImage icon() {
    QImage image(13, 7, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 19, y * 36, 200 - x * 7 - y * 11, 255 - x * 3 - y * 5));
    return image;
}

TNotice mailNotice(const QString& body) {
    TNotice notice;
    notice.AppName = QStringLiteral("Tarvil");
    notice.Icon = QStringLiteral("org.tarvil.Tarvil");
    notice.Summary = QStringLiteral("Tarvil");
    notice.Body = body;
    notice.Category = QStringLiteral("email.arrived");
    notice.DesktopEntry = QStringLiteral("org.tarvil.Tarvil");
    notice.SuppressSound = true;
    notice.ExpireMs = 60000;
    notice.DefaultAction = QStringLiteral("Show Tarvil");
    notice.Image = icon();
    return notice;
}
} // namespace

class TestNotifications : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs a private session bus (run through tests/dbus-session.sh)");
        if (!TNotificationService::Installed())
            QSKIP("python3-dbusmock is not installed");
    }

    // With no session bus nothing is sent, and the answer is at once.
    void withoutABusNothingIsSent() {
        TNotificationService service;
        QVERIFY(service.Running());
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        TNotifications notifications;
        QElapsedTimer clock;
        clock.start();
        const bool shown = notifications.Show(QStringLiteral("alice"), mailNotice(QStringLiteral("text")));
        const qint64 took = clock.elapsed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY(!shown);
        QVERIFY2(took < 200, qPrintable(QString::number(took)));
        QVERIFY(service.Notifies().isEmpty());
    }

    void aNoticeReachesTheServiceAsSent() {
        TNotificationService service;
        QVERIFY(service.Running());
        TNotifications notifications;
        QVERIFY(notifications.Show(QStringLiteral("alice"),
                                   mailNotice(QStringLiteral("alice@127.0.0.1 has 3 new message(s)"))));
        const QList<TNotifyCall> calls = service.Notifies();
        QCOMPARE(calls.size(), 1);
        const TNotifyCall& call = calls.first();
        QCOMPARE(call.AppName, QStringLiteral("Tarvil"));
        QCOMPARE(call.ReplacesId, 0u);
        QCOMPARE(call.Icon, QStringLiteral("org.tarvil.Tarvil"));
        QCOMPARE(call.Summary, QStringLiteral("Tarvil"));
        QCOMPARE(call.Body, QStringLiteral("alice@127.0.0.1 has 3 new message(s)"));
        QCOMPARE(call.Actions, (QStringList{QStringLiteral("default"), QStringLiteral("Show Tarvil")}));
        QCOMPARE(call.Hints.value(QStringLiteral("category")).toString(), QStringLiteral("email.arrived"));
        QCOMPARE(call.Hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.tarvil.Tarvil"));
        QCOMPARE(call.Hints.value(QStringLiteral("suppress-sound")).userType(), QMetaType::Bool);
        QCOMPARE(call.Hints.value(QStringLiteral("suppress-sound")).toBool(), true);
        QCOMPARE(call.ExpireMs, 60000);
        // The picture goes with its name, for a service that finds no icon
        // of that name.
        QCOMPARE(call.Image(), icon());
        QVERIFY(notifications.IdOf(QStringLiteral("alice")).has_value());
    }

    // One notice per key: the next replaces it while it is open; a closed
    // one is not asked for again.
    void aKeysNextNoticeReplacesItsLast() {
        TNotificationService service;
        QVERIFY(service.Running());
        TNotifications notifications;
        const QString alice = QStringLiteral("alice@a.example"), bob = QStringLiteral("bob@b.example");
        QVERIFY(notifications.Show(alice, mailNotice(QStringLiteral("one"))));
        const quint32 first = *notifications.IdOf(alice);
        QVERIFY(notifications.Show(bob, mailNotice(QStringLiteral("two"))));
        QVERIFY(notifications.Show(alice, mailNotice(QStringLiteral("three"))));
        QCOMPARE(*notifications.IdOf(alice), first);
        QVERIFY(service.Emit(QStringLiteral("NotificationClosed"), QStringLiteral("uu"), {first, 2u}));
        QTRY_VERIFY_WITH_TIMEOUT(!notifications.IdOf(alice).has_value(), 5000);
        QVERIFY(notifications.Show(alice, mailNotice(QStringLiteral("four"))));

        const QList<TNotifyCall> calls = service.Notifies();
        QCOMPARE(calls.size(), 4);
        QCOMPARE(calls.at(0).ReplacesId, 0u);
        QCOMPARE(calls.at(1).ReplacesId, 0u);
        QCOMPARE(calls.at(2).ReplacesId, first);
        QCOMPARE(calls.at(2).Body, QStringLiteral("three"));
        QCOMPARE(calls.at(3).ReplacesId, 0u);
    }

    // What the service can show decides what is sent: markup's characters as
    // entities where it reads markup, and no notice where it shows no body.
    void theBodyIsPlainText_data() {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("sent");
        const QString body = QStringLiteral("<b>x&y</b>@pop.example has 3 new message(s)");
        QTest::newRow("markup") << QStringList{"body", "body-markup", "actions"} << true
                                << QStringLiteral("&lt;b&gt;x&amp;y&lt;/b&gt;@pop.example has 3 new message(s)");
        QTest::newRow("plain") << QStringList{"body", "actions"} << true << body;
        QTest::newRow("no body") << QStringList{"actions"} << false << QString();
    }
    void theBodyIsPlainText() {
        QFETCH(QStringList, capabilities);
        QFETCH(bool, shown);
        QFETCH(QString, sent);
        TNotificationService service(capabilities);
        QVERIFY(service.Running());
        TNotifications notifications;
        QCOMPARE(notifications.Show(QStringLiteral("x"),
                                    mailNotice(QStringLiteral("<b>x&y</b>@pop.example has 3 new message(s)"))),
                 shown);
        const QList<TNotifyCall> calls = service.Notifies();
        QCOMPARE(calls.size(), shown ? 1 : 0);
        if (shown)
            QCOMPARE(calls.first().Body, sent);
    }

    // Further actions are offered where the service says it shows actions;
    // the default one, as before, always.
    void furtherActionsWhereTheServiceShowsActions_data() {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QStringList>("actions");
        QTest::newRow("actions") << QStringList{"body", "actions"}
                                 << QStringList{"default", "Show Tarvil", "read-mail", "Read Mail"};
        QTest::newRow("no actions") << QStringList{"body"} << QStringList{"default", "Show Tarvil"};
    }
    void furtherActionsWhereTheServiceShowsActions() {
        QFETCH(QStringList, capabilities);
        QFETCH(QStringList, actions);
        TNotificationService service(capabilities);
        QVERIFY(service.Running());
        TNotifications notifications;
        QSignalSpy chosen(&notifications, &TNotifications::ActionInvoked);
        TNotice notice = mailNotice(QStringLiteral("one"));
        notice.Actions = {{QStringLiteral("read-mail"), QStringLiteral("Read Mail")}};
        QVERIFY(notifications.Show(QStringLiteral("alice"), notice));
        QCOMPARE(service.Notifies().value(0).Actions, actions);
        const quint32 id = *notifications.IdOf(QStringLiteral("alice"));
        QVERIFY(service.Emit(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {id, QStringLiteral("read-mail")}));
        QTRY_COMPARE_WITH_TIMEOUT(chosen.size(), 1, 5000);
        QCOMPARE(chosen.first(), (QVariantList{QStringLiteral("alice"), QStringLiteral("read-mail")}));
    }

    void aClickOnTheNoticeIsReported() {
        TNotificationService service;
        QVERIFY(service.Running());
        TNotifications notifications;
        QSignalSpy clicked(&notifications, &TNotifications::DefaultActionInvoked);
        QVERIFY(notifications.Show(QStringLiteral("alice"), mailNotice(QStringLiteral("one"))));
        const quint32 id = *notifications.IdOf(QStringLiteral("alice"));
        // Another action, and the default action of a notice of someone else's.
        QVERIFY(service.Emit(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {id, QStringLiteral("other")}));
        QVERIFY(
            service.Emit(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {id + 100, QStringLiteral("default")}));
        QVERIFY(service.Emit(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {id, QStringLiteral("default")}));
        QTRY_COMPARE_WITH_TIMEOUT(clicked.size(), 1, 5000);
        QCOMPARE(clicked.first().first().toString(), QStringLiteral("alice"));
        QTest::qWait(300);
        QCOMPARE(clicked.size(), 1);
    }

    // No service, a refusal, an answer later than the limit: not shown, and
    // the caller knows within about the limit.
    void aServiceThatFailsShowsNothing_data() {
        QTest::addColumn<QString>("notify"); // empty: no service
        QTest::addColumn<int>("atMostMs");
        QTest::addColumn<bool>("late");
        QTest::newRow("no service") << QString() << 900 << false;
        QTest::newRow("refused") << QStringLiteral("raise dbus.exceptions.DBusException('full', "
                                                   "name='org.freedesktop.DBus.Error.Failed')")
                                 << 900 << false;
        QTest::newRow("late") << QStringLiteral("time.sleep(3)\nret = 42") << 2500 << true;
    }
    void aServiceThatFailsShowsNothing() {
        QFETCH(QString, notify);
        QFETCH(int, atMostMs);
        QFETCH(bool, late);
        std::unique_ptr<TNotificationService> service;
        if (!notify.isEmpty()) {
            service = std::make_unique<TNotificationService>();
            QVERIFY(service->Running());
            QVERIFY(service->SetNotifyCode(notify));
        }
        TNotifications notifications;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!notifications.Show(QStringLiteral("alice"), mailNotice(QStringLiteral("one")), 1000));
        const qint64 took = clock.elapsed();
        QVERIFY2(took <= atMostMs, qPrintable(QString::number(took)));
        if (late) {
            QVERIFY2(took >= 900, qPrintable(QString::number(took)));
            // Taken after all, when the user has been told another way: it
            // is closed as soon as its answer comes, and is no notice the
            // next one replaces.
            QTRY_COMPARE_WITH_TIMEOUT(service->Closes(), QList<quint32>{42u}, 8000);
            QVERIFY(!notifications.IdOf(QStringLiteral("alice")).has_value());
        }
    }
};

QTEST_GUILESS_MAIN(TestNotifications)
#include "test_notifications.moc"
