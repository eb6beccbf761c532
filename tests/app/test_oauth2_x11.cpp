// SPDX-License-Identifier: GPL-3.0-or-later
// The real program signing in through the provider, as its user meets it:
// a copy of the program under Xvfb framed by openbox, with the accessibility
// bus; a real Dovecot on 127.0.0.2 that takes no login before TLS and only a
// token from tina, beside paul, who logs in with a password; the tests'
// authorization server, named for that server in the user's table of
// providers; the tests' browser as the desktop's. Row 1 signs in through the
// browser over SSL/TLS, row 2 with a password over STARTTLS; the interval is
// one minute, the minutes real ones, and the access tokens live 15 seconds.
//
// Get Mail opens the browser, whose consent brings the alert for row 1 and
// leaves the protected refresh token alone in the settings file; once the
// access token has expired, Get Mail checks again through a refresh, without
// a browser, and the rotated token replaces the stored one; with the refresh
// tokens revoked, the next tick reports once that the row must sign in again
// and pauses it, and the tick after passes it over; Get Mail then signs in
// anew. No token or code appears on screen, in a file of the program's or in
// its output. Runs under tests/x11-session.sh and tests/desktop/atspi-session.sh.
#include "tests/harness/AuthServer.h"
#include "tests/harness/Dovecot.h"
#include "tests/harness/Program.h"
#include "tests/harness/X11Windows.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace {
const QString TokenUser = QStringLiteral("tina@example.test");
const QString PasswordUser = QStringLiteral("paul");
const QString Password = QStringLiteral("paul-pw1");
const QByteArray Key = "the key the test authorization server signs with";
// Dovecot counts a connection from an address to the same one as secure and
// would take a login in clear: the program reaches it from 127.0.0.1.
const QString Address = QStringLiteral("127.0.0.2");
// Seconds an access token is valid; the program drops one a tenth earlier.
constexpr qint64 TokenLifetime = 15;
// A due tick comes a minute after the last check run ended; a loaded machine
// may take a while more.
constexpr int TickWaitMs = 150000;

// The window name of an error box: the program's title, the next check.
const QString ErrorBoxName = QStringLiteral("^Tarvil - \\[");
const QString AlertName = QStringLiteral("^Information$");

// A key's value in the settings file; nothing when the key is not there.
std::optional<QString> settingsValue(const QByteArray& text, const QString& key) {
    for (const QByteArray& line : text.split('\n')) {
        const QString l = QString::fromUtf8(line).trimmed();
        if (l.startsWith(key + QLatin1Char('=')))
            return l.mid(key.size() + 1);
    }
    return std::nullopt;
}

// The prefix of a protected value, "enc1f:" and the like: which key holds it.
QString protectedForm(const QString& value) {
    return QRegularExpression(QStringLiteral("^enc1[a-z]*:")).match(value).captured(0);
}

QString fingerprint(const QSslCertificate& certificate) {
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

// What the user met in the windows while the test answered them.
struct TAnswered {
    // The texts of each error box and each alert, in order.
    QList<QStringList> Boxes;
    QList<QStringList> Alerts;
    bool alerted(const QString& text) const {
        for (const QStringList& alert : Alerts)
            if (alert.contains(text))
                return true;
        return false;
    }
};
} // namespace

class TestOAuth2X11 : public QObject {
    Q_OBJECT
    // The program, its settings file beside it, its home its own.
    TProgramCopy copy;
    QTemporaryDir bin;
    std::unique_ptr<TDovecot> dovecot;
    std::unique_ptr<TAuthServer> auth;
    std::unique_ptr<TTestBrowser> browser;
    QProcess program;
    QByteArray output;
    QString mainWindow;
    // Every text a screen reader read from the program's windows.
    QSet<QString> shown;
    // When the access token the program holds was issued.
    QElapsedTimer tokenIssued;

    QString tokenAccount() const { return TokenUser + QLatin1Char('@') + dovecot->TlsServer(); }
    QString passwordAccount() const { return PasswordUser + QLatin1Char('@') + dovecot->Server(); }
    QString tokenAlert() const { return tokenAccount() + QStringLiteral(" has 3 new message(s)"); }
    QString passwordAlert() const { return passwordAccount() + QStringLiteral(" has 2 new message(s)"); }

    QStringList windows(const QString& pattern) { return X11::Windows(pattern, program.processId()); }

    // The windows on screen and what each shows, as a screen reader reads
    // them; every text is kept for the look for secrets at the end.
    QMap<QString, QStringList> windowTexts() {
        const QMap<QString, QStringList> all =
            X11::WindowTexts(QStringLiteral(TARVIL_SOURCE_DIR "/tests/app/window_texts.py"));
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            shown.insert(it.key());
            for (const QString& text : it.value())
                shown.insert(text);
        }
        shown.insert(X11::WindowList());
        return all;
    }

    QByteArray settingsFile() const {
        QFile file(copy.SettingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void getMail() {
        tool({"windowactivate", "--sync", mainWindow});
        const QSize size = X11::Size(mainWindow);
        tool({"mousemove", "--window", mainWindow, QString::number(31 * size.width() / 210),
              QString::number(38 * size.height() / 79), "click", "1"});
    }
    static QString tool(const QStringList& args) { return X11::RunTool(QStringLiteral("xdotool"), args); }

    // Reads the window's texts until one of them holds the words (the
    // screen reader may see the window before its text), then presses
    // Return in it and waits for it to go. Its texts, empty when it could
    // not be read or closed.
    QStringList readAndClose(const QString& id, const QRegularExpression& name, const QString& words) {
        QStringList texts;
        X11::WaitFor(
            [&] {
                const QMap<QString, QStringList> all = windowTexts();
                for (auto it = all.cbegin(); it != all.cend(); ++it)
                    if (name.match(it.key()).hasMatch() && !it.value().filter(words).isEmpty())
                        texts = it.value();
                return !texts.isEmpty();
            },
            15000);
        if (texts.isEmpty())
            return {};
        if (!X11::PressReturn(id) || !X11::WaitFor([&] { return !X11::Viewable(id); }, 10000))
            return {};
        return texts;
    }

    // Answers every error box and alert as the user does who reads each and
    // puts it away, until done says that enough came, or the time is up.
    TAnswered answerUntil(const std::function<bool(const TAnswered&)>& done, int timeoutMs) {
        TAnswered answered;
        const QRegularExpression boxName(ErrorBoxName), alertName(AlertName);
        X11::WaitFor(
            [&] {
                if (done(answered))
                    return true;
                // The error box first: a check goes on while it is up, and the
                // alert of the next row may come beside it.
                for (const QString& box : windows(ErrorBoxName))
                    answered.Boxes << readAndClose(box, boxName, QStringLiteral(": "));
                for (const QString& alert : windows(AlertName))
                    answered.Alerts << readAndClose(alert, alertName, QStringLiteral(" new message(s)"));
                return done(answered);
            },
            timeoutMs);
        return answered;
    }

    // Answers until both rows' alerts have come, and a little longer, for
    // any box that follows them.
    TAnswered answerBothAlerts(int timeoutMs) {
        TAnswered answered = answerUntil(
            [&](const TAnswered& a) { return a.alerted(tokenAlert()) && a.alerted(passwordAlert()); }, timeoutMs);
        const TAnswered later = answerUntil([](const TAnswered&) { return false; }, 2000);
        answered.Boxes << later.Boxes;
        answered.Alerts << later.Alerts;
        return answered;
    }

    QString browserRuns() const {
        return QStringLiteral("%1 sign-in pages, %2 codes and %3 refreshes asked for")
            .arg(auth->Requests(QStringLiteral("/authorize")).size())
            .arg(auth->TokenRequests(QStringLiteral("authorization_code")))
            .arg(auth->TokenRequests(QStringLiteral("refresh_token")));
    }

    // Where a token or code the authorization server issued appears in the
    // text, whole, percent-encoded or a piece of 16 characters of what is
    // secret in it (of a JWT, the signature; its header is the same for
    // every token): which one; empty when none does.
    QString secretIn(const QString& text) const {
        constexpr int Piece = 16;
        for (const QString& secret : auth->Codes() + auth->AccessTokens() + auth->RefreshTokens()) {
            if (text.contains(secret) || text.contains(QString::fromLatin1(QUrl::toPercentEncoding(secret))))
                return secret;
            const QString secretPart =
                secret.count(QLatin1Char('.')) == 2 ? secret.section(QLatin1Char('.'), 2) : secret;
            for (qsizetype at = 0; at + Piece <= secretPart.size(); ++at)
                if (text.contains(QStringView(secretPart).mid(at, Piece)))
                    return secret;
        }
        return {};
    }

  private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsSet("TARVIL_X11_WM"))
            QSKIP("needs an X server with a window manager (run through tests/x11-session.sh)");
        if (const QString missing = X11::ScreenReaderMissing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        QVERIFY(copy.Ok() && bin.isValid());

        dovecot = std::make_unique<TDovecot>(
            TokenServerOptions({{TokenUser, QString(), 3, true}, {PasswordUser, Password, 2}}, Key, Address));
        QVERIFY2(dovecot->Running(), qPrintable(dovecot->ErrorString()));

        TAuthServerOptions authOptions;
        authOptions.TokenKey = Key;
        authOptions.TokenLifetime = TokenLifetime;
        auth = std::make_unique<TAuthServer>(authOptions);
        QVERIFY(auth->Listen());
        browser = std::make_unique<TTestBrowser>(QStringLiteral("allow"));

        // The user's table of providers sends the server to the test's
        // authorization server.
        const QString config = copy.Environment.value(QStringLiteral("XDG_CONFIG_HOME"));
        QVERIFY(QDir().mkpath(config + QStringLiteral("/tarvil")));
        QFile providers(config + QStringLiteral("/tarvil/oauth2-providers.ini"));
        QVERIFY(providers.open(QIODevice::WriteOnly));
        providers.write(auth->ProviderSection(QStringLiteral("Test"), {Address}));
        providers.close();

        // Both rows trust the server's certificate as the user did, pinned.
        const QString pin = fingerprint(dovecot->Certificate());
        QVERIFY(WriteSettings(copy.SettingsFile(), 1,
                              {{dovecot->TlsServer(), TokenUser, QString(), QStringLiteral("tls")},
                               {dovecot->Server(), PasswordUser, Password, QStringLiteral("starttls")}},
                              "SignIn1=OAuth2\nSignIn2=Password\nCertificate1=" + pin.toUtf8() +
                                  "\nCertificate2=" + pin.toUtf8() + "\n"));

        // The desktop's browser is the test's, whether the desktop opens
        // addresses through xdg-open or $BROWSER.
        QVERIFY(QFile::link(TTestBrowser::Script(), bin.filePath(QStringLiteral("xdg-open"))));
        const QProcessEnvironment browsing = browser->Environment();
        for (const QString& name : browsing.keys())
            if (name == QLatin1String("BROWSER") || name.startsWith(QLatin1String("TARVIL_TEST_BROWSER_")))
                copy.Environment.insert(name, browsing.value(name));
        copy.Environment.insert(QStringLiteral("PATH"),
                                bin.path() + QLatin1Char(':') + copy.Environment.value(QStringLiteral("PATH")));
        // The screen reader's bus, and what it reads.
        copy.Environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        copy.Environment.insert(X11::ScreenReaderOn.section(QLatin1Char('='), 0, 0),
                                X11::ScreenReaderOn.section(QLatin1Char('='), 1));

        // Its output is kept, to be searched for secrets, and shown.
        program.setProcessEnvironment(copy.Environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        connect(&program, &QProcess::readyReadStandardOutput, this, [this] {
            const QByteArray more = program.readAllStandardOutput();
            output += more;
            fputs(more.constData(), stderr);
        });
        program.start(copy.Executable, {});
        QVERIFY(program.waitForStarted(10000));
        mainWindow = X11::WaitForMainWindow(program, 20000);
        QVERIFY2(!mainWindow.isEmpty(), output.constData());
    }

    // Get Mail opens the browser, whose consent gives the token that brings
    // row 1's alert; row 2 logs in with its password as ever. The settings
    // keep the refresh token, protected as row 2's password is, and nothing
    // else of the sign-in.
    void getMailSignsInThroughTheBrowser() {
        QElapsedTimer clock;
        clock.start();
        getMail();
        const TAnswered answered = answerBothAlerts(60000);
        qInfo("Get Mail to both alerts answered, through the browser: %lld ms", clock.elapsed());
        tokenIssued.start();
        QVERIFY2(answered.Boxes.isEmpty(), qPrintable(answered.Boxes.value(0).join(QLatin1Char('|'))));
        QVERIFY2(answered.alerted(tokenAlert()), qPrintable(browserRuns() + "; " + browser->Log()));
        QVERIFY(answered.alerted(passwordAlert()));
        QCOMPARE(answered.Alerts.size(), 2);
        QCOMPARE(auth->Requests(QStringLiteral("/authorize")).size(), 1);
        QCOMPARE(auth->TokenRequests(QStringLiteral("authorization_code")), 1);
        QCOMPARE(auth->TokenRequests(QStringLiteral("refresh_token")), 0);
        QVERIFY2(auth->Failures().isEmpty(), qPrintable(auth->Failures().join(QLatin1Char('\n'))));
        // The browser's last page is the program's own.
        QVERIFY2(browser->Log().contains(QStringLiteral("Tarvil is signed in")), qPrintable(browser->Log()));

        const QByteArray settings = settingsFile();
        const QString token = settingsValue(settings, QStringLiteral("Token1")).value_or(QString());
        QVERIFY2(!protectedForm(token).isEmpty(), settings.constData());
        QCOMPARE(protectedForm(token),
                 protectedForm(settingsValue(settings, QStringLiteral("Password2")).value_or(QString())));
        QCOMPARE(settingsValue(settings, QStringLiteral("Token2")).value_or(QString()), QString());
        QCOMPARE(settingsValue(settings, QStringLiteral("Token3")).value_or(QString()), QString());
        QCOMPARE(settingsValue(settings, QStringLiteral("Password1")).value_or(QString()), QString());
        QCOMPARE(settingsValue(settings, QStringLiteral("SignIn1")), QStringLiteral("OAuth2"));
    }

    // Once the access token has expired, Get Mail checks with a new one from
    // a refresh: no browser opens, and the rotated refresh token takes the
    // old one's place in the settings.
    void afterTheTokenExpiredGetMailRefreshesWithoutABrowser() {
        QVERIFY(tokenIssued.isValid());
        const QString before = settingsValue(settingsFile(), QStringLiteral("Token1")).value_or(QString());
        QTest::qWait(static_cast<int>(std::max<qint64>(0, (TokenLifetime + 1) * 1000 - tokenIssued.elapsed())));
        const int logBefore = browser->Log().size();

        getMail();
        const TAnswered answered = answerBothAlerts(60000);
        tokenIssued.start();
        QVERIFY2(answered.Boxes.isEmpty(), qPrintable(answered.Boxes.value(0).join(QLatin1Char('|'))));
        QVERIFY2(answered.alerted(tokenAlert()), qPrintable(browserRuns()));
        QVERIFY(answered.alerted(passwordAlert()));
        QCOMPARE(answered.Alerts.size(), 2);
        QCOMPARE(auth->Requests(QStringLiteral("/authorize")).size(), 1);
        QCOMPARE(auth->TokenRequests(QStringLiteral("authorization_code")), 1);
        QCOMPARE(auth->TokenRequests(QStringLiteral("refresh_token")), 1);
        QCOMPARE(browser->Log().size(), logBefore);

        const QString after = settingsValue(settingsFile(), QStringLiteral("Token1")).value_or(QString());
        QVERIFY(!protectedForm(after).isEmpty());
        QVERIFY2(after != before, "the rotated refresh token was not saved");
    }

    // With the refresh tokens revoked and the access token expired, the next
    // due tick reports once that the row must sign in again, opening no
    // browser; row 2 is checked as ever. The row's token is gone from the
    // settings.
    void aTickAsksOnceToSignInAgain() {
        auth->RevokeRefreshTokens();
        // Row 1's alert would say that the tick came while the token was
        // still valid: then the test has been too slow to test anything.
        const TAnswered answered = answerUntil(
            [&](const TAnswered& a) {
                return (!a.Boxes.isEmpty() && a.alerted(passwordAlert())) || a.alerted(tokenAlert());
            },
            TickWaitMs);
        qInfo("the tick came %lld s after the last access token was issued", tokenIssued.elapsed() / 1000);
        QVERIFY2(!answered.alerted(tokenAlert()), "the tick came before the access token had expired");
        QVERIFY(tokenIssued.elapsed() > TokenLifetime * 1000);
        QVERIFY2(answered.Boxes.size() == 1, qPrintable(browserRuns() + "; " + X11::WindowList()));
        const QString expected = tokenAccount() + QStringLiteral(": Sign in again: press Get Mail.");
        QVERIFY2(answered.Boxes.first().contains(expected), qPrintable(answered.Boxes.first().join(QLatin1Char('|'))));
        QCOMPARE(answered.Alerts.size(), 1);
        QCOMPARE(auth->Requests(QStringLiteral("/authorize")).size(), 1);
        QCOMPARE(auth->TokenRequests(QStringLiteral("refresh_token")), 2);
        QCOMPARE(settingsValue(settingsFile(), QStringLiteral("Token1")).value_or(QString()), QString());
    }

    // The tick after passes the paused row over: row 2's alert alone, no
    // second box.
    void theNextTickPassesThePausedRowOver() {
        const TAnswered answered =
            answerUntil([&](const TAnswered& a) { return a.alerted(passwordAlert()); }, TickWaitMs);
        const TAnswered later = answerUntil([](const TAnswered&) { return false; }, 3000);
        QVERIFY2(answered.alerted(passwordAlert()), qPrintable(X11::WindowList()));
        QCOMPARE(answered.Alerts.size(), 1);
        QVERIFY2(answered.Boxes.isEmpty() && later.Boxes.isEmpty(),
                 qPrintable((answered.Boxes + later.Boxes).value(0).join(QLatin1Char('|'))));
        QVERIFY(later.Alerts.isEmpty());
        QCOMPARE(auth->Requests(QStringLiteral("/authorize")).size(), 1);
        QCOMPARE(auth->TokenRequests(QStringLiteral("refresh_token")), 2);
    }

    // Get Mail lifts the pause and signs in through the browser again.
    void getMailSignsInAgain() {
        getMail();
        const TAnswered answered = answerBothAlerts(60000);
        QVERIFY2(answered.Boxes.isEmpty(), qPrintable(answered.Boxes.value(0).join(QLatin1Char('|'))));
        QVERIFY2(answered.alerted(tokenAlert()), qPrintable(browserRuns()));
        QCOMPARE(answered.Alerts.size(), 2);
        QCOMPARE(auth->Requests(QStringLiteral("/authorize")).size(), 2);
        QCOMPARE(auth->TokenRequests(QStringLiteral("authorization_code")), 2);
        QVERIFY(!protectedForm(settingsValue(settingsFile(), QStringLiteral("Token1")).value_or(QString())).isEmpty());
        QVERIFY2(auth->Failures().isEmpty(), qPrintable(auth->Failures().join(QLatin1Char('\n'))));
    }

    // No token or code the authorization server issued is on screen, in any
    // file under the program's directory and home, or in its output.
    void noTokenAnywhere() {
        QVERIFY(!auth->AccessTokens().isEmpty() && !auth->RefreshTokens().isEmpty() && !auth->Codes().isEmpty());
        windowTexts();
        X11::StopProgram(program);
        output += program.readAll();
        QVERIFY(shown.size() > 3);
        for (const QString& text : shown)
            QVERIFY2(secretIn(text).isEmpty(), qPrintable("on screen: " + text));
        QVERIFY2(secretIn(QString::fromUtf8(output)).isEmpty(), "in the program's output");
        int files = 0;
        QDirIterator it(copy.Directory(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.fileName() == copy.Executable || !file.open(QIODevice::ReadOnly))
                continue;
            ++files;
            QVERIFY2(secretIn(QString::fromUtf8(file.read(1 << 20))).isEmpty(), qPrintable("in " + file.fileName()));
        }
        QVERIFY(files >= 2); // the settings file, the providers' table
        // The browser's last page, the program's own.
        const QString page = browser->Log().section(QLatin1Char('\n'), -2);
        QVERIFY2(page.contains(QStringLiteral("You can close this tab")), qPrintable(page));
        QVERIFY2(secretIn(page).isEmpty(), qPrintable(page));
    }

    void cleanupTestCase() { X11::StopProgram(program); }
};

QTEST_GUILESS_MAIN(TestOAuth2X11)
#include "test_oauth2_x11.moc"
