// SPDX-License-Identifier: GPL-3.0-or-later
// What the status area says of the checks: the tooltip, the icon's state and
// the total, after a sequence of results, as one table; the accounts of the
// Setup dialog named before their first check and after an edit; and the
// icons drawn for each state, from the icon theme where it has them and
// compiled in where it has not.
#include "app/MailStatus.h"
#include "app/Mailmain.h"
#include "app/StatusArea.h"
#include "desktop/Secrets.h"
#include "platform/Application.h"
#include "settings/Pop3su.h"
#include "tests/harness/ProcStatus.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <malloc.h>
#include <utility>

Q_DECLARE_METATYPE(TMailState)

namespace {
// "title:TEXT", "expect:ROW:ACCOUNT", "found:ROW:ACCOUNT:COUNT",
// "failed:ROW:ACCOUNT:MESSAGE", "forget:ROW"; a message's "|" stands for a
// line break.
void apply(TMailStatus& status, const QString& event) {
    const QStringList f = event.split(QLatin1Char(':'));
    const QString kind = f.value(0);
    if (kind == QLatin1String("title"))
        status.SetTitle(event.mid(6));
    else if (kind == QLatin1String("found"))
        status.Found(f.value(1).toInt(), f.value(2), f.value(3).toInt());
    else if (kind == QLatin1String("failed"))
        status.Failed(f.value(1).toInt(), f.value(2),
                      f.mid(3).join(QLatin1Char(':')).replace(QLatin1Char('|'), QStringLiteral("\r\n")));
    else if (kind == QLatin1String("expect"))
        status.Expect(f.value(1).toInt(), f.value(2));
    else if (kind == QLatin1String("forget"))
        status.Forget(f.value(1).toInt());
}

QImage picture(const QIcon& icon, int size) {
    return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
} // namespace

class TestMailStatus : public QObject {
    Q_OBJECT

  private slots:
    void whatTheStatusAreaSays_data() {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<TMailState>("state");
        QTest::addColumn<int>("total");
        const QString title = QStringLiteral("title:Tarvil - [3:45 p]");
        const QString alice = QStringLiteral("alice@mail.example.com");
        const QString carol = QStringLiteral("carol@mail.example.com");
        const QString bob = QStringLiteral("bob@pop.example.org");
        // Nothing is known of the mail before a check: the program's own
        // icon, and each account "not checked yet".
        QTest::newRow("before any check") << QStringList{} << QStringLiteral("Tarvil") << TMailState::NotChecked << 0;
        QTest::newRow("an empty title") << QStringList{"title:"} << QStringLiteral("Tarvil") << TMailState::NotChecked
                                        << 0;
        QTest::newRow("accounts before their first check")
            << QStringList{"expect:1:" + alice, "expect:3:" + bob}
            << "Tarvil\n" + alice + ": not checked yet\n" + bob + ": not checked yet" << TMailState::NotChecked << 0;
        QTest::newRow("one checked, one not yet")
            << QStringList{"expect:1:" + alice, "expect:2:" + carol, "found:1:" + alice + ":0"}
            << "Tarvil\n" + alice + ": no messages\n" + carol + ": not checked yet" << TMailState::NotChecked << 0;
        QTest::newRow("mail found before the next is checked")
            << QStringList{"expect:1:" + alice, "expect:2:" + carol, "found:1:" + alice + ":3"}
            << "Tarvil\n" + alice + ": 3 messages\n" + carol + ": not checked yet" << TMailState::MailWaiting << 3;
        QTest::newRow("a failure before the next is checked")
            << QStringList{"expect:1:" + bob, "expect:2:" + carol, "failed:1:" + bob + ":Timed out"}
            << "Tarvil\n" + bob + ": failed (Timed out)\n" + carol + ": not checked yet" << TMailState::CheckFailed
            << 0;
        QTest::newRow("every account checked")
            << QStringList{"expect:1:" + alice, "expect:2:" + carol, "found:2:" + carol + ":0",
                           "found:1:" + alice + ":0"}
            << "Tarvil\n" + alice + ": no messages\n" + carol + ": no messages" << TMailState::NoMail << 0;
        // Edited in Setup, the row holds an account not checked since.
        QTest::newRow("an account edited after its check")
            << QStringList{title, "found:1:" + alice + ":3", "expect:1:" + carol}
            << "Tarvil - [3:45 p]\n" + carol + ": not checked yet" << TMailState::NotChecked << 0;
        QTest::newRow("3 messages") << QStringList{title, "found:1:" + alice + ":3"}
                                    << "Tarvil - [3:45 p]\n" + alice + ": 3 messages" << TMailState::MailWaiting << 3;
        QTest::newRow("one message") << QStringList{title, "found:1:" + alice + ":1"}
                                     << "Tarvil - [3:45 p]\n" + alice + ": 1 message" << TMailState::MailWaiting << 1;
        QTest::newRow("no messages") << QStringList{title, "found:1:" + alice + ":0"}
                                     << "Tarvil - [3:45 p]\n" + alice + ": no messages" << TMailState::NoMail << 0;
        QTest::newRow("a count below 0") << QStringList{title, "found:1:" + alice + ":-5"}
                                         << "Tarvil - [3:45 p]\n" + alice + ": no messages" << TMailState::NoMail << 0;
        QTest::newRow("a refused password")
            << QStringList{title, "failed:1:" + bob + ":-ERR [AUTH] Authentication failed.|Scheduled checks paused"}
            << "Tarvil - [3:45 p]\n" + bob + ": failed (-ERR [AUTH] Authentication failed.)" << TMailState::CheckFailed
            << 0;
        QTest::newRow("a failure without words")
            << QStringList{title, "failed:2:" + bob + ":"} << "Tarvil - [3:45 p]\n" + bob + ": failed"
            << TMailState::CheckFailed << 0;
        // Lines in the order of the rows, whatever the order of the checks;
        // a failure shows before the mail, which still counts.
        QTest::newRow("three accounts") << QStringList{"failed:3:" + bob + ":Connection refused",
                                                       "found:2:" + carol + ":0", "found:1:" + alice + ":3", title}
                                        << "Tarvil - [3:45 p]\n" + alice + ": 3 messages\n" + carol +
                                               ": no messages\n" + bob + ": failed (Connection refused)"
                                        << TMailState::CheckFailed << 3;
        QTest::newRow("the last check counts")
            << QStringList{title, "found:1:" + alice + ":3", "found:1:" + alice + ":0"}
            << "Tarvil - [3:45 p]\n" + alice + ": no messages" << TMailState::NoMail << 0;
        QTest::newRow("a failure mended")
            << QStringList{title, "failed:1:" + alice + ":Timed out", "found:1:" + alice + ":2"}
            << "Tarvil - [3:45 p]\n" + alice + ": 2 messages" << TMailState::MailWaiting << 2;
        QTest::newRow("another account in the row")
            << QStringList{title, "found:1:" + alice + ":2", "found:1:" + carol + ":4"}
            << "Tarvil - [3:45 p]\n" + carol + ": 4 messages" << TMailState::MailWaiting << 4;
        QTest::newRow("a row left empty")
            << QStringList{title, "found:1:" + alice + ":2", "found:2:" + carol + ":4", "forget:2"}
            << "Tarvil - [3:45 p]\n" + alice + ": 2 messages" << TMailState::MailWaiting << 2;
        QTest::newRow("a check in progress")
            << QStringList{title, "found:1:" + alice + ":2", "title:Logging In..."}
            << "Logging In...\n" + alice + ": 2 messages" << TMailState::MailWaiting << 2;
        QTest::newRow("rows out of range")
            << QStringList{"found:0:" + alice + ":2", "failed:4:" + bob + ":x", "forget:9", "expect:-1:" + bob}
            << QStringLiteral("Tarvil") << TMailState::NotChecked << 0;
    }
    void whatTheStatusAreaSays() {
        QFETCH(QStringList, events);
        QFETCH(QString, toolTip);
        QFETCH(TMailState, state);
        QFETCH(int, total);
        TMailStatus status;
        for (const QString& event : events)
            apply(status, event);
        QCOMPARE(status.ToolTip(), toolTip);
        QCOMPARE(status.State(), state);
        QCOMPARE(status.Total(), total);
        // The same title again changes nothing, and says so by silence.
        QSignalSpy changed(&status, &TMailStatus::Changed);
        status.SetTitle(status.ToolTip().section(QLatin1Char('\n'), 0, 0));
        if (status.ToolTip().section(QLatin1Char('\n'), 0, 0) != QLatin1String("Tarvil"))
            QCOMPARE(changed.size(), 0);
    }

    // The status area of the program as it starts: the Setup dialog's
    // accounts "not checked yet" until their check, and again after an edit;
    // a row the check run passes over has no line. The title after a check
    // says what its time is.
    void theStatusAreaFollowsTheSetupAccounts() {
        QTemporaryDir dir;
        QFile ini(dir.filePath(QStringLiteral("tarvil.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Setup]\nInterval=0\nServer1=pop.a.example\nUser Name1=alice\nPassword1=x\n"
                  "Server2=pop.b.example\nUser Name2=carol\nServer3=pop.c.example\nUser Name3=bob\nPassword3=y\n");
        ini.close();
        const QString before = SetIniFileLocation(ini.fileName());
        TSecretsOptions secrets;
        secrets.ConfigDir = dir.filePath(QStringLiteral("config"));
        secrets.UseSecretService = false;
        SetSecretsOptions(secrets);
        {
            TApplication application(*qApp);
            application.SetTitle(QStringLiteral("Tarvil"));
            TForm1* form = application.CreateForm<TForm1>();
            TSetupDlg* setup = application.CreateForm<TSetupDlg>();
            form->StatusArea->FollowAccounts(setup);
            TMailStatus* status = form->MailStatus;
            QCOMPARE(status->ToolTip(), QStringLiteral("Tarvil\nalice@pop.a.example: not checked yet\n"
                                                       "bob@pop.c.example: not checked yet"));
            QCOMPARE(status->State(), TMailState::NotChecked);

            status->Found(1, QStringLiteral("alice@pop.a.example"), 0);
            status->Found(3, QStringLiteral("bob@pop.c.example"), 0);
            NextCheckText = QStringLiteral("2:50 p");
            application.SetTitle(QStringLiteral("Tarvil - [2:50 p]"));
            QCOMPARE(status->ToolTip(), QStringLiteral("Next check at 2:50 p\nalice@pop.a.example: no messages\n"
                                                       "bob@pop.c.example: no messages"));
            QCOMPARE(status->State(), TMailState::NoMail);
            application.SetTitle(QStringLiteral("Logging In..."));
            QCOMPARE(status->ToolTip().section(QLatin1Char('\n'), 0, 0), QStringLiteral("Logging In..."));
            application.SetTitle(QStringLiteral("Tarvil - [2:50 p]"));

            // Typed into: another account, not checked yet; emptied: no line.
            QTest::keyClicks(setup->Server1, QStringLiteral(".org"));
            setup->Server3->selectAll();
            QTest::keyClick(setup->Server3, Qt::Key_Delete);
            QTest::keyClicks(setup->PWord2, QStringLiteral("z"));
            QCOMPARE(status->ToolTip(),
                     QStringLiteral("Next check at 2:50 p\nalice@pop.a.example.org: not checked yet\n"
                                    "carol@pop.b.example: not checked yet"));
            QCOMPARE(status->State(), TMailState::NotChecked);
            NextCheckText.clear();
            application.DestroyForms();
        }
        SetIniFileLocation(before);
    }

    void theBadgeText_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("1") << 1 << QStringLiteral("1");
        QTest::newRow("99") << 99 << QStringLiteral("99");
        QTest::newRow("100") << 100 << QStringLiteral("99+");
        QTest::newRow("32767") << 32767 << QStringLiteral("99+");
    }
    void theBadgeText() {
        QFETCH(int, total);
        QFETCH(QString, text);
        QCOMPARE(BadgeText(total), text);
    }

    // Without the theme's icons: our own, compiled in, at every size; the
    // three looks differ, and so do badges of different totals.
    void theCompiledInIcons() {
        QIcon::setThemeName(QStringLiteral("no-such-theme"));
        const QList<TMailState> states{TMailState::NoMail, TMailState::MailWaiting, TMailState::CheckFailed};
        QList<QImage> looks;
        for (TMailState state : states) {
            const QIcon icon = MailStateIcon(state, 0);
            for (int size : {16, 22, 24, 32, 48, 64}) {
                const QImage drawn(QStringLiteral(":/status-icon/%1/%2.png").arg(MailStateIconName(state)).arg(size));
                QVERIFY2(!drawn.isNull(), qPrintable(MailStateIconName(state)));
                QVERIFY2(picture(icon, size) == drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                         qPrintable(QStringLiteral("%1 at %2").arg(MailStateIconName(state)).arg(size)));
            }
            looks << picture(icon, 32);
        }
        QVERIFY(looks[0] != looks[1] && looks[1] != looks[2] && looks[0] != looks[2]);
        // Before a check, the program's own icon.
        for (int size : {16, 22, 24, 32, 48, 64})
            QCOMPARE(picture(MailStateIcon(TMailState::NotChecked, 0), size),
                     QImage(QStringLiteral(":/program-icon/%1.png").arg(size))
                         .convertToFormat(QImage::Format_ARGB32_Premultiplied));

        const QImage plain = picture(MailStateIcon(TMailState::MailWaiting, 0), 32);
        const QImage three = picture(MailStateIcon(TMailState::MailWaiting, 3), 32);
        const QImage twelve = picture(MailStateIcon(TMailState::MailWaiting, 12), 32);
        QVERIFY(three != plain && twelve != three);
        // The badge sits in the lower right corner: the upper left is the icon's.
        QCOMPARE(three.copy(0, 0, 12, 12), plain.copy(0, 0, 12, 12));
        QVERIFY(three.copy(20, 20, 12, 12) != plain.copy(20, 20, 12, 12));
        // Every size is drawn with its badge.
        for (int size : {16, 22, 24, 32, 48, 64})
            QVERIFY(picture(MailStateIcon(TMailState::MailWaiting, 3), size) !=
                    picture(MailStateIcon(TMailState::MailWaiting, 0), size));
    }

    // The looks come again and again for months (an account whose check
    // fails every other time changes the look at every check): once a look
    // has been shown, showing it again, drawn as a status area draws it,
    // holds no more memory.
    void aLookShownAgainHoldsNoMore() {
        if (UnderAddressSanitizer)
            QSKIP("AddressSanitizer keeps freed memory in quarantine: the heap in use says nothing there");
        const auto showBoth = [] {
            for (const auto& [state, total] : {std::pair{TMailState::MailWaiting, 5}, {TMailState::CheckFailed, 3}})
                (void)MailStateIcon(state, total).pixmap(22, 22);
        };
        for (int i = 0; i < 10; ++i)
            showBoth();
        const auto before = static_cast<qint64>(mallinfo2().uordblks);
        for (int i = 0; i < 1000; ++i)
            showBoth();
        const qint64 grownKb = (static_cast<qint64>(mallinfo2().uordblks) - before) / 1024;
        QVERIFY2(grownKb < 256, qPrintable(QString::number(grownKb)));
    }

    // An icon theme that has our names: its icons are taken, by name, so that
    // a status area can draw them at its own size.
    void theThemesIconsComeFirst() {
        QTemporaryDir dir;
        const QString theme = dir.filePath(QStringLiteral("mine"));
        QVERIFY(QDir().mkpath(theme + QStringLiteral("/32x32/status")));
        QFile index(theme + QStringLiteral("/index.theme"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=mine\nDirectories=32x32/status\n\n[32x32/status]\nSize=32\nContext=Status\n"
                    "Type=Fixed\n");
        index.close();
        QImage green(32, 32, QImage::Format_ARGB32_Premultiplied);
        green.fill(Qt::green);
        QVERIFY(green.save(theme + QStringLiteral("/32x32/status/org.tarvil.Tarvil-no-mail.png")));
        QIcon::setThemeSearchPaths({dir.path()});
        QIcon::setThemeName(QStringLiteral("mine"));

        const QIcon themed = MailStateIcon(TMailState::NoMail, 0);
        QCOMPARE(themed.name(), QStringLiteral("org.tarvil.Tarvil-no-mail"));
        QCOMPARE(picture(themed, 32).pixel(4, 4), qRgb(0, 255, 0));
        // Not in the theme: ours.
        QCOMPARE(picture(MailStateIcon(TMailState::CheckFailed, 0), 32),
                 QImage(QStringLiteral(":/status-icon/org.tarvil.Tarvil-check-failed/32.png"))
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied));
        QIcon::setThemeName(QStringLiteral("no-such-theme"));
    }
};

QTEST_MAIN(TestMailStatus)
#include "test_mailstatus.moc"
