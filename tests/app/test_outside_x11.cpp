// SPDX-License-Identifier: GPL-3.0-or-later
// The real program from outside, as its user meets it, under Xvfb with the
// accessibility bus: against servers that misbehave (scripted in this
// process) and a real Dovecot, what its windows show, read over AT-SPI by
// window_texts.py; that Exit ends the process within a second during every
// one of those checks; the modes of the files it leaves; and alerting only
// for mail that arrived since the last check. Runs under tests/x11-session.sh
// and tests/desktop/atspi-session.sh.
#include "tests/harness/Dovecot.h"
#include "tests/harness/FakeServer.h"
#include "tests/harness/Program.h"
#include "tests/harness/X11Windows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include <sys/stat.h>

Q_DECLARE_METATYPE(TFakeScript)

namespace {
using namespace Fake;

QString tool(const QString& program, const QStringList& args) {
    return X11::RunTool(program, args);
}

// The windows on screen and what each shows, as a screen reader reads them.
QMap<QString, QStringList> windowTexts() {
    return X11::WindowTexts(QStringLiteral(TARVIL_SOURCE_DIR "/tests/app/window_texts.py"));
}

// The window whose name matches, once one is on screen.
QString waitForWindow(const QRegularExpression& name, int ms) {
    QElapsedTimer clock;
    clock.start();
    do {
        for (const QString& window : windowTexts().keys())
            if (name.match(window).hasMatch())
                return window;
        QTest::qWait(200);
    } while (clock.elapsed() < ms);
    return {};
}

// Every piece of four characters of the password, in either letter case, in
// its own reading and in the one a Latin-1 decoder gives its UTF-8 bytes;
// a shorter password as it is.
QStringList pieces(const QString& password) {
    QStringList all;
    for (const QString& form : {password, QString::fromLatin1(password.toUtf8())}) {
        if (form.size() < 4) {
            all << form;
            continue;
        }
        for (qsizetype i = 0; i + 4 <= form.size(); ++i)
            all << form.mid(i, 4);
    }
    return all;
}

// A text as the screen shows it alike: without the format characters
// (Unicode category Cf), which show nothing, in NFKC form.
QString screenForm(const QString& text) {
    QString visible;
    for (const char32_t c : text.toUcs4())
        if (QChar::category(c) != QChar::Other_Format)
            visible += QString::fromUcs4(&c, 1);
    return visible.normalized(QString::NormalizationForm_KC);
}

// A format character in any text shown (one could reorder what the screen
// shows), or empty.
QString shownFormatCharacter(const QMap<QString, QStringList>& windows) {
    for (auto it = windows.begin(); it != windows.end(); ++it) {
        const QStringList texts = QStringList(it.value()) << it.key();
        for (const QString& text : texts)
            for (const char32_t c : text.toUcs4())
                if (QChar::category(c) == QChar::Other_Format)
                    return QStringLiteral("U+%1 in %2: %3")
                        .arg(unsigned(c), 4, 16, QLatin1Char('0'))
                        .arg(it.key(), text);
    }
    return {};
}

// A piece of the password in any text shown, as the screen shows it, or
// empty.
QString shownPiece(const QMap<QString, QStringList>& windows, const QString& password) {
    for (auto it = windows.begin(); it != windows.end(); ++it) {
        const QStringList texts = QStringList(it.value()) << it.key();
        for (const QString& shown : texts)
            for (const QString& piece : pieces(password)) {
                const QString text = screenForm(shown);
                const bool word = piece.size() < 4;
                const QRegularExpression found(word ? QStringLiteral("(^|\\W)") + QRegularExpression::escape(piece) +
                                                          QStringLiteral("(\\W|$)")
                                                    : QRegularExpression::escape(piece),
                                               QRegularExpression::CaseInsensitiveOption);
                if (found.match(text).hasMatch())
                    return QStringLiteral("%1 in %2: %3").arg(piece, it.key(), shown);
            }
    }
    return {};
}

TFakeScript login(const QByteArray& password) {
    return {Line("+OK ready"), Expect("USER alice"), Line("+OK"), Expect("PASS " + password)};
}
} // namespace

class TestOutsideX11 : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<TDovecot> dovecot;
    int settingsFiles = 0;

    // A settings file of its own for one start: one account, no sound, a
    // check interval of 30 minutes, passwords in clear (protected by the
    // program as it starts).
    QString settings(const QString& server, const QByteArray& user, const QByteArray& password,
                     const QByteArray& security, bool onlyArrived = false) {
        const QString path = dir.filePath(QStringLiteral("tarvil-%1.ini").arg(++settingsFiles));
        WriteSettings(path, 30,
                      {{server, QString::fromUtf8(user), QString::fromUtf8(password), QString::fromUtf8(security)}},
                      QByteArray("AlertOnlyNew=") + (onlyArrived ? "1" : "0") + "\n");
        return path;
    }

    // Starts the program on a settings file, its windows read by the screen
    // reader, and waits for its main window.
    QString start(QProcess& program, const QString& settingsFile, const QStringList& environment = {}) {
        if (!X11::StartProgram(program, settingsFile, QStringList{X11::ScreenReaderOn} + environment))
            return {};
        return X11::WaitForMainWindow(program, 15000);
    }

    // Clicks a button of the main window: its centre at x of the 210 x 79
    // design, at the buttons' middle line.
    // started: set as the click is made, after the window has been measured.
    void click(const QString& window, int x, QElapsedTimer* started = nullptr) {
        const QSize size = X11::Size(window);
        const int width = size.width(), height = size.height();
        if (started)
            started->start();
        tool(QStringLiteral("xdotool"), {"mousemove", "--window", window, QString::number(x * width / 210),
                                         QString::number(38 * height / 79), "click", "1"});
    }
    void getMail(const QString& window) { click(window, 31); }
    void exitButton(const QString& window, QElapsedTimer* started = nullptr) { click(window, 129, started); }

    // Waits, with the event loop going, for the program to end.
    static bool ended(QProcess& program, int ms) {
        QElapsedTimer clock;
        clock.start();
        while (program.state() != QProcess::NotRunning && clock.elapsed() < ms)
            QTest::qWait(5);
        return program.state() == QProcess::NotRunning;
    }

  private slots:
    void initTestCase() {
        if (const QString missing = X11::ScreenReaderMissing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        QVERIFY(dir.isValid());
        TDovecotOptions options;
        options.Users = {{"dora", "explorer", 3}, {"erin", "ranger", 2}};
        dovecot = std::make_unique<TDovecot>(options);
        QVERIFY2(dovecot->Running(), qPrintable(dovecot->ErrorString()));
    }

    // What each misbehaving server gets shown: the one message of its kind,
    // no alert, and no piece of the password anywhere on screen.
    void misbehavingServers_data() {
        QTest::addColumn<TFakeScript>("script");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("security");
        QTest::addColumn<QString>("shown"); // a regular expression the error box's text matches
        QTest::addColumn<bool>("dovecot");  // the real server's plain port instead of the fake one

        const QByteArray longPassword = "Sup3rSecretPassw0rdLong";
        QTest::newRow("a refusal that echoes the password after 240 characters")
            << login(longPassword) + TFakeScript{Line("-ERR " + QByteArray(240, 'x') + " " + longPassword)}
            << longPassword << QByteArray("none") << "^alice@\\S+: -ERR x+" << false;
        const QByteArray umlauts = QString::fromUtf8("Pässwörd123").toUtf8();
        QTest::newRow("an echo after a byte that is no UTF-8")
            << login(umlauts) + TFakeScript{Line("-ERR \xFF bad " + umlauts)} << umlauts << QByteArray("none")
            << "^alice@\\S+: -ERR .* bad" << false;
        QTest::newRow("an echo in capitals")
            << login("sup3rsecretpw") + TFakeScript{Line("-ERR wrong password SUP3RSECRETPW")}
            << QByteArray("sup3rsecretpw") << QByteArray("none") << "^alice@\\S+: -ERR wrong password" << false;
        // Characters that show nothing between pieces of three, and an
        // override that makes the screen show a reversed echo in order.
        QTest::newRow("an echo with U+200B between pieces of three")
            << login("secret-pw123") + TFakeScript{Line("-ERR wrong password sec\xe2\x80\x8bret\xe2\x80\x8b-pw"
                                                        "\xe2\x80\x8b"
                                                        "123")}
            << QByteArray("secret-pw123") << QByteArray("none") << "^alice@\\S+: -ERR wrong password \\*{4}\\."
            << false;
        QTest::newRow("a reversed echo after U+202E")
            << login("secret-pw123") + TFakeScript{Line("-ERR wrong password \xe2\x80\xae"
                                                        "321wp-terces")}
            << QByteArray("secret-pw123") << QByteArray("none") << "^alice@\\S+: -ERR wrong password 321wp-terces\\."
            << false;
        QTest::newRow("a short password echoed as a word")
            << login("abc") + TFakeScript{Line("-ERR abc is wrong")} << QByteArray("abc") << QByteArray("none")
            << "^alice@\\S+: -ERR .* is wrong" << false;
        QTest::newRow("a count cut off by the close")
            << login("secret1") + TFakeScript{Line("+OK"), Expect("STAT"), Send("+OK 3 64"), Close()}
            << QByteArray("secret1") << QByteArray("none")
            << "The server closed the connection in the middle of a reply\\.$" << false;
        QTest::newRow("an orderly close before STAT")
            << login("secret1") + TFakeScript{Line("+OK"), Close()} << QByteArray("secret1") << QByteArray("none")
            << "The server closed the connection without a reply\\.$" << false;
        QTest::newRow("a line of 10 MiB, then the close")
            << login("secret1") + TFakeScript{Line("+OK"), Expect("STAT"), Flood(10 << 20), Close()}
            << QByteArray("secret1") << QByteArray("none")
            << "The server closed the connection in the middle of a reply\\.$" << false;
        QTest::newRow("SSL/TLS to a port that answers in clear")
            << TFakeScript{} << QByteArray("secret1") << QByteArray("tls")
            << "did not answer in TLS: the port or the Security choice may be wrong \\(STARTTLS on 110, SSL/TLS on "
               "995\\)\\.$"
            << true;
    }
    void misbehavingServers() {
        QFETCH(TFakeScript, script);
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, security);
        QFETCH(QString, shown);
        QFETCH(bool, dovecot);
        TFakeServer fake(script);
        QVERIFY(fake.Listen());
        QProcess program;
        const QString window =
            start(program, settings(dovecot ? this->dovecot->Server() : fake.Server(), "alice", password, security));
        QVERIFY(!window.isEmpty());
        getMail(window);
        const QString box = waitForWindow(QRegularExpression(QStringLiteral("^Tarvil - \\[")), 30000);
        const QMap<QString, QStringList> windows = windowTexts();
        X11::StopProgram(program);
        QVERIFY2(!box.isEmpty(), qPrintable(QStringList(windows.keys()).join(", ")));
        QVERIFY2(!windows.contains(QStringLiteral("Information")), "an alert came up");
        const QStringList texts = windows.value(box);
        qInfo("%s: %s", qPrintable(box), qPrintable(texts.join(" | ")));
        const QRegularExpression expected(shown);
        QVERIFY2(
            std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return expected.match(t).hasMatch(); }),
            qPrintable(texts.join(" | ")));
        const QString piece = shownPiece(windows, QString::fromUtf8(password));
        QVERIFY2(piece.isEmpty(), qPrintable(piece));
        const QString format = shownFormatCharacter(windows);
        QVERIFY2(format.isEmpty(), qPrintable(format));
    }

    // Exit during every one of those checks, and during a name lookup that
    // never answers: the process is gone within a second.
    void exitDuringAnyCheck_data() {
        QTest::addColumn<TFakeScript>("script");
        QTest::addColumn<QString>("server"); // empty: the fake server
        QTest::newRow("waiting for the greeting") << TFakeScript{Sleep(5000), Line("+OK ready")} << QString();
        QTest::newRow("waiting for the reply to PASS")
            << login("secret1") + TFakeScript{Sleep(5000), Line("-ERR secret1")} << QString();
        QTest::newRow("a server that never answers STAT")
            << login("secret1") + TFakeScript{Line("+OK"), Expect("STAT"), Hold()} << QString();
        QTest::newRow("a flood without a line end")
            << login("secret1") + TFakeScript{Line("+OK"), Expect("STAT"), Flood(qint64(4) << 30)} << QString();
        QTest::newRow("a name lookup that never answers") << TFakeScript{} << "never.answers.test:110";
    }
    void exitDuringAnyCheck() {
        QFETCH(TFakeScript, script);
        QFETCH(QString, server);
        TFakeServer fake(script);
        QVERIFY(fake.Listen());
        QProcess program;
        // The resolver that never answers that one name, put in front of the
        // C library's (the sanitizers' runtime then does not come first).
        const QString window =
            start(program, settings(server.isEmpty() ? fake.Server() : server, "alice", "secret1", "none"),
                  {QStringLiteral("LD_PRELOAD=" SLOW_RESOLVER),
                   QStringLiteral("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0")});
        QVERIFY(!window.isEmpty());
        getMail(window);
        QTest::qWait(1000);
        QVERIFY2(program.state() == QProcess::Running, "the program ended before Exit");
        // Timed from the click itself, which takes a tool of its own.
        QElapsedTimer clock;
        exitButton(window, &clock);
        const bool gone = ended(program, 5000);
        const qint64 took = clock.elapsed();
        X11::StopProgram(program);
        QVERIFY2(gone, "still running 5 s after Exit");
        qInfo("gone %lld ms after Exit", static_cast<long long>(took));
        QVERIFY2(took <= 1000, qPrintable(QStringLiteral("%1 ms after Exit").arg(took)));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // The files a session leaves are the user's alone: the settings file,
    // which now holds a protected password, and the key file.
    void theFilesOfASessionAreTheUsersAlone() {
        const QString path = settings(dovecot->Server(), "erin", "ranger", "none");
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        QProcess program;
        const QString window = start(program, path);
        QVERIFY(!window.isEmpty());
        getMail(window);
        QVERIFY(!waitForWindow(QRegularExpression(QStringLiteral("^Information$")), 20000).isEmpty());
        X11::StopProgram(program);
        const QString key = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("tarvil/tarvil.key"));
        for (const QString& file : {path, key}) {
            struct stat st {};
            QVERIFY2(::stat(QFile::encodeName(file).constData(), &st) == 0, qPrintable(file));
            QVERIFY2((st.st_mode & 07777) == 0600,
                     qPrintable(QStringLiteral("%1: %2").arg(file).arg(st.st_mode & 07777, 0, 8)));
        }
        QFile ini(path);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY(!ini.readAll().contains("ranger"));
    }

    // With the choice on: the mailbox of 3 at the first Get Mail, nothing at
    // the second, "1" once one more has been delivered; with it off, the
    // alert every time.
    void alertOnlyForMailThatArrived() {
        auto checkOnce = [&](const QString& window) -> QString {
            const int before = int(dovecot->Log().count(QLatin1String("Logged out")));
            getMail(window);
            QElapsedTimer clock;
            clock.start();
            // Either an alert, or the check's end in the server's log and no
            // alert within a few seconds after it (the alert follows the
            // logout at once, and reaches the screen reader soon after).
            QElapsedTimer sinceLogout;
            while (clock.elapsed() < 20000) {
                const QMap<QString, QStringList> windows = windowTexts();
                if (windows.contains(QStringLiteral("Information"))) {
                    const QStringList texts = windows.value(QStringLiteral("Information"));
                    tool(QStringLiteral("/usr/bin/python3"),
                         {QStringLiteral(TARVIL_SOURCE_DIR "/tests/app/window_texts.py"), "--press", "Information",
                          "OK"});
                    // Gone before the next click, which it would hold up.
                    QElapsedTimer closing;
                    closing.start();
                    while (windowTexts().contains(QStringLiteral("Information")) && closing.elapsed() < 10000)
                        QTest::qWait(100);
                    for (const QString& t : texts)
                        if (t.contains(QLatin1String(" new message(s)")))
                            return t;
                    return texts.join(QLatin1Char('|'));
                }
                if (!sinceLogout.isValid() && int(dovecot->Log().count(QLatin1String("Logged out"))) > before)
                    sinceLogout.start();
                if (sinceLogout.isValid() && sinceLogout.elapsed() > 3000)
                    return QStringLiteral("no alert");
                QTest::qWait(200);
            }
            return QStringLiteral("nothing within 20 s");
        };
        const QString has = "dora@" + dovecot->Server() + " has %1 new message(s)";

        QProcess program;
        QString window = start(program, settings(dovecot->Server(), "dora", "explorer", "none", true));
        QVERIFY(!window.isEmpty());
        QCOMPARE(checkOnce(window), has.arg(3));
        QCOMPARE(checkOnce(window), QStringLiteral("no alert"));
        QVERIFY(dovecot->AddMessages(QStringLiteral("dora"), 1));
        QCOMPARE(checkOnce(window), has.arg(1));
        X11::StopProgram(program);

        QProcess without;
        window = start(without, settings(dovecot->Server(), "dora", "explorer", "none", false));
        QVERIFY(!window.isEmpty());
        QCOMPARE(checkOnce(window), has.arg(4));
        QCOMPARE(checkOnce(window), has.arg(4));
        X11::StopProgram(without);
    }
};

QTEST_GUILESS_MAIN(TestOutsideX11)
#include "test_outside_x11.moc"
