// SPDX-License-Identifier: GPL-3.0-or-later
// The real program in the desktop's status area and with its notifications:
// a real X server framed by openbox, a private session bus, a status area of
// the test's own (status_watcher), a Dovecot holding mailboxes of 3 and 0
// messages and refusing a wrong password, and python3-dbusmock's
// notification service. Through the watcher the test reads the program's
// item (tooltip, icon, status), clicks it and its menu, and reads what the
// notification service was sent. Runs under tests/x11-session.sh and
// tests/dbus-session.sh.
#include "app/MailStatus.h"
#include "app/StatusArea.h"
#include "platform/Graphics.h"
#include "tests/harness/Dovecot.h"
#include "tests/harness/NotificationService.h"
#include "tests/harness/Program.h"
#include "tests/harness/StatusWatcher.h"
#include "tests/harness/X11Windows.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

Q_DECLARE_METATYPE(TMailState)

namespace {
struct Account {
    QString User;
    QString Password;
};

// The status icon of a state as the status area is sent it: ARGB32 at the
// item's size.
QImage expectedIcon(TMailState state, int total, const QSize& size) {
    return MailStateIcon(state, total).pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
}
} // namespace

class TestStatusAreaX11 : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<TDovecot> dovecot;
    std::unique_ptr<TStatusWatcher> watcher;
    QString server;
    QProcess program;
    TStatusItem item;
    QString mainWindow;

    // Starts the program on a settings file for the accounts, waits for its
    // item in the status area and its main window.
    // more: variables set in its environment ("NAME=value").
    void start(const QList<Account>& accounts, bool notify, const QStringList& more = {}) {
        QList<TSettingsRow> rows;
        for (int row = 1; row <= 3; ++row) {
            const Account a = accounts.value(row - 1);
            rows.append({a.User.isEmpty() ? QString() : server, a.User, a.Password});
        }
        const QString file = dir.filePath(QStringLiteral("tarvil.ini"));
        QVERIFY(WriteSettings(file, 5, rows, notify ? "Notify=1\n" : "Notify=0\n"));

        const int before = watcher->Items().size();
        QVERIFY(X11::StartProgram(program, file, more));
        QVERIFY2(watcher->WaitForItems(before + 1, 20000), "the program's icon did not come into the status area");
        item = TStatusItem::Of(watcher->Items().last());
        mainWindow = X11::WaitForMainWindow(program, 20000);
        QVERIFY(!mainWindow.isEmpty());
    }

    void stop() { X11::StopProgram(program, 10000); }

    int menuEntry(const QString& label) {
        for (const auto& [id, text] : item.MenuEntries())
            if (text == label)
                return id;
        return -1;
    }

    // Get Mail from the status area's menu; the alert, when one comes, is
    // closed with Return. Waits until the tooltip holds every line.
    void getMail(const QStringList& lines, bool alert) {
        const int id = menuEntry(QStringLiteral("Get Mail"));
        QVERIFY(id >= 0);
        QVERIFY(item.Click(id));
        if (alert) {
            QVERIFY2(X11::WaitFor([] { return !X11::Windows(QStringLiteral("^Information$")).isEmpty(); }, 20000),
                     qPrintable(X11::WindowList()));
            QVERIFY(X11::PressReturn(X11::Windows(QStringLiteral("^Information$")).first()));
        }
        const bool done = X11::WaitFor(
            [&] {
                const QString tip = item.ToolTipTitle();
                if (!tip.startsWith(QLatin1String("Next check at ")))
                    return false;
                for (const QString& line : lines)
                    if (!tip.split(QLatin1Char('\n')).contains(line))
                        return false;
                return true;
            },
            30000);
        QVERIFY2(done, qPrintable(item.ToolTipTitle()));
    }

    QString account(const QString& user) const { return user + QLatin1Char('@') + server; }

  private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs an X server and a session bus (run through x11-session.sh and dbus-session.sh)");
        TDovecotOptions options;
        options.Users = {{"alice", "wonderland", 3}, {"carol", "secret", 0}, {"bob", "builder", 0}};
        dovecot = std::make_unique<TDovecot>(options);
        QVERIFY2(dovecot->Running(), qPrintable(dovecot->ErrorString()));
        server = dovecot->Server();
        watcher = std::make_unique<TStatusWatcher>();
        QVERIFY(watcher->Running());
    }

    void cleanup() { stop(); }

    // The item names each account with what its check found, and its icon
    // shows the state and the total.
    void theItemShowsEachAccountAfterGetMail_data() {
        QTest::addColumn<QList<Account>>("accounts");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("alert");
        QTest::addColumn<TMailState>("state");
        QTest::addColumn<int>("total");
        const Account alice{"alice", "wonderland"}, carol{"carol", "secret"}, bob{"bob", "wrong"};
        QTest::newRow("3 messages") << QList<Account>{alice} << QStringList{"alice@%1: 3 messages"} << true
                                    << TMailState::MailWaiting << 3;
        QTest::newRow("no messages") << QList<Account>{carol} << QStringList{"carol@%1: no messages"} << false
                                     << TMailState::NoMail << 0;
        QTest::newRow("refused password") << QList<Account>{bob}
                                          << QStringList{"bob@%1: failed (-ERR [AUTH] "
                                                         "Authentication failed.)"}
                                          << false << TMailState::CheckFailed << 0;
        QTest::newRow("three accounts") << QList<Account>{alice, carol, bob}
                                        << QStringList{"alice@%1: 3 messages", "carol@%1: no messages",
                                                       "bob@%1: failed (-ERR [AUTH] Authentication failed.)"}
                                        << true << TMailState::CheckFailed << 3;
    }
    void theItemShowsEachAccountAfterGetMail() {
        QFETCH(QList<Account>, accounts);
        QFETCH(QStringList, lines);
        QFETCH(bool, alert);
        QFETCH(TMailState, state);
        QFETCH(int, total);
        for (QString& line : lines)
            line = line.arg(server);
        start(accounts, false);
        // Before the first check nothing is known of the mail: each account
        // says so, and the icon is the program's own.
        QStringList before{QStringLiteral("Tarvil")};
        for (const Account& a : accounts)
            before << account(a.User) + QStringLiteral(": not checked yet");
        QCOMPARE(item.ToolTipTitle(), before.join(QLatin1Char('\n')));
        QCOMPARE(item.Property(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
        QCOMPARE(item.Icon(), expectedIcon(TMailState::NotChecked, 0, item.Icon().size()));
        getMail(lines, alert);
        // The first line says that its time is the next check's.
        QVERIFY2(QRegularExpression(QStringLiteral("^Next check at \\d{1,2}:\\d\\d [ap]\n"))
                     .match(item.ToolTipTitle())
                     .hasMatch(),
                 qPrintable(item.ToolTipTitle()));
        QCOMPARE(item.ToolTipTitle().split(QLatin1Char('\n')).size(), lines.size() + 1);
        QTRY_COMPARE_WITH_TIMEOUT(item.Icon(), expectedIcon(state, total, item.Icon().size()), 5000);
        QVERIFY(item.Icon().width() >= 32);
    }

    // A click on the icon brings the minimised main window back; the menu's
    // entries do what the buttons do, and Exit ends the program.
    void theIconAndItsMenuDoWhatTheWindowDoes() {
        start({{"carol", "secret"}}, false);
        X11::Minimise(mainWindow);
        QVERIFY(X11::WaitFor([&] { return !X11::Viewable(mainWindow); }, 10000));
        QVERIFY(item.Activate());
        QVERIFY2(X11::WaitFor([&] { return X11::Viewable(mainWindow); }, 10000), qPrintable(X11::WindowList()));

        QStringList labels;
        for (const auto& entry : item.MenuEntries())
            labels << entry.second;
        QCOMPARE(labels, (QStringList{"Read Mail", "Get Mail", "Setup", "About", "Exit"}));
        QVERIFY(item.Click(menuEntry(QStringLiteral("Setup"))));
        QVERIFY2(X11::WaitFor([] { return !X11::Windows(QStringLiteral("^Setup$")).isEmpty(); }, 10000),
                 qPrintable(X11::WindowList()));
        QVERIFY(item.Click(menuEntry(QStringLiteral("About"))));
        QVERIFY2(X11::WaitFor([] { return !X11::Windows(QStringLiteral("^About$")).isEmpty(); }, 10000),
                 qPrintable(X11::WindowList()));
        QVERIFY(item.Click(menuEntry(QStringLiteral("Exit"))));
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // Read Mail, first in the menu, and the notification's action of that
    // name start the application the desktop has for mailto: links, with
    // no argument; without one the entry is disabled, until one is
    // registered. The desktop's directories are the test's own.
    void readMailStartsTheMailProgram() {
        if (!TNotificationService::Installed())
            QSKIP("python3-dbusmock is not installed");
        const QString xdg = dir.filePath(QStringLiteral("xdg"));
        QDir(xdg).removeRecursively();
        for (const char* sub : {"config", "etc", "home", "data/applications", "programs"})
            QVERIFY(QDir().mkpath(xdg + QLatin1Char('/') + QLatin1String(sub)));
        const QStringList more{"XDG_CONFIG_HOME=" + xdg + "/config", "XDG_CONFIG_DIRS=" + xdg + "/etc",
                               "XDG_DATA_HOME=" + xdg + "/home", "XDG_DATA_DIRS=" + xdg + "/data"};
        // The mail program says how many arguments it was given, once a run.
        const QString record = xdg + QStringLiteral("/runs");
        const QString mua = xdg + QStringLiteral("/programs/test-mail");
        QFile script(mua);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$#\" >> '" + QFile::encodeName(record) + "'\n");
        script.close();
        QVERIFY(QFile::setPermissions(mua, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const auto runs = [&] {
            QFile f(record);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };

        TNotificationService notifications({"body", "actions"});
        QVERIFY(notifications.Running());
        start({{"alice", "wonderland"}}, true, more);
        auto readMail = [&] {
            const QList<std::pair<int, QVariantMap>> items = item.MenuItems();
            return items.isEmpty() ? std::pair<int, QVariantMap>{-1, {}} : items.first();
        };
        QCOMPARE(readMail().second.value(QStringLiteral("label")).toString(), QStringLiteral("Read Mail"));
        QCOMPARE(readMail().second.value(QStringLiteral("enabled"), true).toBool(), false);

        // Registered as the user's program for mailto: links.
        QFile desktop(xdg + QStringLiteral("/data/applications/test-mail.desktop"));
        QVERIFY(desktop.open(QIODevice::WriteOnly));
        desktop.write("[Desktop Entry]\nType=Application\nName=Test Mail\nExec=" + QFile::encodeName(mua) +
                      " %u\nMimeType=x-scheme-handler/mailto;\n");
        desktop.close();
        QFile list(xdg + QStringLiteral("/config/mimeapps.list"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write("[Default Applications]\nx-scheme-handler/mailto=test-mail.desktop\n");
        list.close();
        QVERIFY(item.AboutToShow(0));
        QVERIFY(X11::WaitFor([&] { return readMail().second.value(QStringLiteral("enabled"), true).toBool(); }, 10000));
        QVERIFY(item.Click(readMail().first));
        QVERIFY(X11::WaitFor([&] { return runs() == "0\n"; }, 10000));

        // The notification offers it too.
        getMail({account(QStringLiteral("alice")) + QStringLiteral(": 3 messages")}, false);
        QVERIFY(X11::WaitFor([&] { return notifications.Notifies().size() == 1; }, 10000));
        QCOMPARE(notifications.Notifies().first().Actions,
                 (QStringList{"default", "Show Tarvil", "read-mail", "Read Mail"}));
        QVERIFY(notifications.Emit(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                                   {1u, QStringLiteral("read-mail")}));
        QVERIFY(X11::WaitFor([&] { return runs() == "0\n0\n"; }, 10000));
        QVERIFY2(X11::Windows(QStringLiteral("^Information$")).isEmpty(), qPrintable(X11::WindowList()));
    }

    // With the box checked and a service that takes it, new mail is one
    // notification per account, replaced by the next, with no alert window;
    // its click brings the main window forward. Otherwise, the alert.
    void newMailAsADesktopNotification_data() {
        QTest::addColumn<bool>("notify");
        QTest::addColumn<QString>("service"); // "", "running", "refusing"
        QTest::addColumn<bool>("notified");
        QTest::newRow("box checked, service running") << true << QStringLiteral("running") << true;
        QTest::newRow("box checked, no service") << true << QString() << false;
        QTest::newRow("box checked, service refusing") << true << QStringLiteral("refusing") << false;
        QTest::newRow("box checked, service answering late") << true << QStringLiteral("late") << false;
        QTest::newRow("box clear, service running") << false << QStringLiteral("running") << false;
    }
    void newMailAsADesktopNotification() {
        QFETCH(bool, notify);
        QFETCH(QString, service);
        QFETCH(bool, notified);
        if (!TNotificationService::Installed())
            QSKIP("python3-dbusmock is not installed");
        std::unique_ptr<TNotificationService> notifications;
        if (!service.isEmpty()) {
            notifications = std::make_unique<TNotificationService>();
            QVERIFY(notifications->Running());
            if (service == QLatin1String("refusing"))
                QVERIFY(notifications->SetNotifyCode(QStringLiteral(
                    "raise dbus.exceptions.DBusException('full', name='org.freedesktop.DBus.Error.Failed')")));
            if (service == QLatin1String("late"))
                QVERIFY(notifications->SetNotifyCode(QStringLiteral("time.sleep(3)\nret = 7")));
        }
        start({{"alice", "wonderland"}}, notify);
        const QString text = account(QStringLiteral("alice")) + QStringLiteral(" has 3 new message(s)");
        if (service == QLatin1String("late")) {
            // The alert tells the user; the notification the service takes
            // after it is closed at once, while the alert is still up.
            QVERIFY(item.Click(menuEntry(QStringLiteral("Get Mail"))));
            QVERIFY2(X11::WaitFor([] { return !X11::Windows(QStringLiteral("^Information$")).isEmpty(); }, 20000),
                     qPrintable(X11::WindowList()));
            QVERIFY(X11::WaitFor([&] { return notifications->Closes() == QList<quint32>{7u}; }, 15000));
            QCOMPARE(notifications->Notifies().size(), 1);
            QVERIFY2(!X11::Windows(QStringLiteral("^Information$")).isEmpty(), qPrintable(X11::WindowList()));
            QVERIFY(X11::PressReturn(X11::Windows(QStringLiteral("^Information$")).first()));
            return;
        }
        getMail({account(QStringLiteral("alice")) + QStringLiteral(": 3 messages")}, !notified);
        if (!notified) {
            if (notifications && service == QLatin1String("running"))
                QVERIFY(notifications->Notifies().isEmpty());
            return;
        }
        // No alert, then or a moment later.
        QTest::qWait(1500);
        QVERIFY2(X11::Windows(QStringLiteral("^Information$")).isEmpty(), qPrintable(X11::WindowList()));
        QList<TNotifyCall> calls = notifications->Notifies();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().AppName, QStringLiteral("Tarvil"));
        QCOMPARE(calls.first().Summary, QStringLiteral("Tarvil"));
        QCOMPARE(calls.first().Body, text);
        QCOMPARE(calls.first().Icon, QStringLiteral("org.tarvil.Tarvil"));
        QCOMPARE(calls.first().ReplacesId, 0u);
        QCOMPARE(calls.first().Actions.value(0), QStringLiteral("default"));
        QCOMPARE(calls.first().Hints.value(QStringLiteral("category")).toString(), QStringLiteral("email.arrived"));
        QCOMPARE(calls.first().Hints.value(QStringLiteral("suppress-sound")).toBool(), true);
        QCOMPARE(calls.first().Hints.value(QStringLiteral("desktop-entry")).toString(),
                 QStringLiteral("org.tarvil.Tarvil"));
        QCOMPARE(calls.first().ExpireMs, 60000);
        // The program's icon itself goes with its name.
        QCOMPARE(calls.first().Image(),
                 ApplicationIcon().pixmap(QSize(64, 64), 1.0).toImage().convertToFormat(QImage::Format_ARGB32));

        // The next check's notice replaces this one.
        QVERIFY(item.Click(menuEntry(QStringLiteral("Get Mail"))));
        QVERIFY(X11::WaitFor([&] { return notifications->Notifies().size() == 2; }, 20000));
        calls = notifications->Notifies();
        QCOMPARE(calls.at(1).Body, text);
        QCOMPARE(calls.at(1).ReplacesId, 1u); // the template's first id
        QVERIFY2(X11::Windows(QStringLiteral("^Information$")).isEmpty(), qPrintable(X11::WindowList()));

        // A click on the notification brings the main window forward.
        X11::Minimise(mainWindow);
        QVERIFY(X11::WaitFor([&] { return !X11::Viewable(mainWindow); }, 10000));
        QVERIFY(notifications->Emit(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
                                    {1u, QStringLiteral("default")}));
        QVERIFY2(X11::WaitFor([&] { return X11::Viewable(mainWindow); }, 10000), qPrintable(X11::WindowList()));
    }

    // Started as the start at login starts it, the program keeps its main
    // window unmapped while a status area holds its icon, until the icon is
    // clicked; with no status area, the window shows after a few seconds.
    void startedIntoTheStatusArea_data() {
        QTest::addColumn<QString>("area"); // "watcher", "tray", "none"
        QTest::newRow("a StatusNotifierItem host") << QStringLiteral("watcher");
        QTest::newRow("an X11 system tray") << QStringLiteral("tray");
        QTest::newRow("no status area") << QStringLiteral("none");
    }
    void startedIntoTheStatusArea() {
        QFETCH(QString, area);
        const QString file = dir.filePath(QStringLiteral("tarvil.ini"));
        QVERIFY(WriteSettings(file, 0, {{server, QStringLiteral("alice"), QStringLiteral("wonderland")}}));
        QProcess trayer;
        QString panel;
        if (area == QLatin1String("tray")) {
            if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
                QSKIP("trayer is not installed");
            trayer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            trayer.setStandardOutputFile(QProcess::nullDevice());
            trayer.start(QStringLiteral("trayer"), {"--edge", "top", "--widthtype", "pixel", "--width", "200",
                                                    "--height", "30", "--SetDockType", "false"});
            QVERIFY(trayer.waitForStarted());
            QVERIFY(X11::WaitFor(
                [&] {
                    panel = X11::Windows(QStringLiteral("^panel$")).value(0);
                    return !panel.isEmpty();
                },
                10000));
        }
        QStringList environment;
        if (area != QLatin1String("watcher"))
            environment << QStringLiteral("DBUS_SESSION_BUS_ADDRESS=disabled:");
        const int before = watcher->Items().size();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(X11::StartProgram(program, file, environment, {QStringLiteral("--in-status-area")}));
        const auto mainWindows = [&] { return X11::Windows(QStringLiteral("^Tarvil$"), program.processId()); };

        if (area == QLatin1String("none")) {
            QVERIFY2(X11::WaitFor([&] { return !mainWindows().isEmpty(); }, 30000), qPrintable(X11::WindowList()));
            // Not before the wait for a status area was over.
            QVERIFY2(clock.elapsed() >= 4500, qPrintable(QString::number(clock.elapsed())));
            return;
        }
        QString icon;
        if (area == QLatin1String("watcher")) {
            QVERIFY2(watcher->WaitForItems(before + 1, 20000), "the program's icon did not come into the status area");
        } else {
            // The icon's window, embedded in the tray: a line of xwininfo's tree.
            QVERIFY(X11::WaitFor(
                [&] {
                    const QRegularExpressionMatch m =
                        QRegularExpression(QStringLiteral("^\\s*(0x[0-9a-f]+) \"tarvil\""),
                                           QRegularExpression::MultilineOption)
                            .match(X11::Tree(panel));
                    icon = m.captured(1);
                    return !icon.isEmpty();
                },
                20000));
        }
        // Well past the wait for a status area: still no main window.
        while (clock.elapsed() < TStatusArea::StatusAreaWaitMs + 2000) {
            QVERIFY2(mainWindows().isEmpty(), qPrintable(X11::WindowList()));
            QTest::qWait(200);
        }
        // Get Mail from the menu shows the alert, and the alert alone.
        if (area == QLatin1String("watcher")) {
            item = TStatusItem::Of(watcher->Items().last());
            QVERIFY(item.Click(menuEntry(QStringLiteral("Get Mail"))));
            QVERIFY2(X11::WaitFor([] { return !X11::Windows(QStringLiteral("^Information$")).isEmpty(); }, 20000),
                     qPrintable(X11::WindowList()));
            QVERIFY2(mainWindows().isEmpty(), qPrintable(X11::WindowList()));
            QVERIFY(X11::PressReturn(X11::Windows(QStringLiteral("^Information$")).first()));
            QVERIFY(X11::WaitFor([] { return X11::Windows(QStringLiteral("^Information$")).isEmpty(); }, 10000));
            QVERIFY2(mainWindows().isEmpty(), qPrintable(X11::WindowList()));
        }
        // The icon's click shows the main window.
        if (area == QLatin1String("watcher"))
            QVERIFY(item.Activate());
        else
            X11::RunTool(QStringLiteral("xdotool"), {"mousemove", "--window", icon, "5", "5", "click", "1"});
        QVERIFY2(X11::WaitFor([&] { return !mainWindows().isEmpty(); }, 10000), qPrintable(X11::WindowList()));
        QVERIFY(X11::Viewable(mainWindows().first()));
        if (trayer.state() != QProcess::NotRunning) {
            trayer.terminate();
            QVERIFY(trayer.waitForFinished(5000));
        }
    }

    // Without a session bus, an X11 system tray that comes up after the
    // program takes its icon, and so does the next one when it is replaced.
    void anX11SystemTrayTakesTheIcon() {
        if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
            QSKIP("trayer is not installed");
        const QString file = dir.filePath(QStringLiteral("tarvil.ini"));
        QVERIFY(WriteSettings(file, 0, {}));
        QVERIFY(X11::StartProgram(program, file, {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=disabled:")}));
        QVERIFY(!X11::WaitForMainWindow(program, 20000).isEmpty());

        for (int tray = 1; tray <= 2; ++tray) {
            QProcess trayer;
            trayer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            trayer.setStandardOutputFile(QProcess::nullDevice());
            trayer.start(QStringLiteral("trayer"), {"--edge", "top", "--widthtype", "pixel", "--width", "200",
                                                    "--height", "30", "--SetDockType", "false"});
            QVERIFY(trayer.waitForStarted());
            QString panel;
            QVERIFY(X11::WaitFor(
                [&] {
                    const QStringList panels = X11::Windows(QStringLiteral("^panel$"));
                    panel = panels.value(0);
                    return !panel.isEmpty();
                },
                10000));
            QVERIFY2(X11::WaitFor([&] { return X11::Tree(panel).contains(QLatin1String("\"tarvil\"")); }, 10000),
                     qPrintable(QStringLiteral("tray %1: ").arg(tray) + X11::Tree(panel)));
            trayer.terminate();
            QVERIFY(trayer.waitForFinished(5000));
        }
        QVERIFY(program.state() == QProcess::Running);
    }

    void cleanupTestCase() { stop(); }
};

QTEST_MAIN(TestStatusAreaX11)
#include "test_statusarea_x11.moc"
