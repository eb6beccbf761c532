// SPDX-License-Identifier: GPL-3.0-or-later
// The Setup dialog offscreen, on real settings files in a temporary directory
// and with the key file as the key store: load and save, protected passwords,
// the interval check, keys, masking, closing and failed saves, the layout.
#include "app/ProgramIdentity.h"
#include "desktop/Secrets.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include "platform/Forms.h"
#include "platform/Graphics.h"
#include "platform/IniFiles.h"
#include "settings/Fileform.h"
#include "settings/Pop3su.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <array>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace {
// Drives the Setup dialog as a user would and compares the settings file byte for byte with what
// should be in it. init gives each test an empty place for the file; a test then writes one if it
// needs it, open() builds a dialog, which loads it, and closing the dialog saves. Calling open()
// again stands for the next start of the program. Errors arrive as message boxes that do not
// block, so the tests read their text and have to close them before going on. The application
// object, the sound chooser and the key directory last for the whole run.
QByteArray readFile(const QString& path) {
    QFile f(path);
    // The marker keeps a file that is not there apart from an empty one, so comparing a missing
    // file with any expected content fails.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // In a helper QVERIFY records the failure but returns from the helper alone, and the calling
    // test goes on. It also is the reason why this returns void.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Every file under a directory, hidden ones included, that holds the text.
QStringList filesHolding(const QString& dir, const QByteArray& text) {
    QStringList found;
    // Hidden and system entries are included so that a temporary file left over from a save is
    // searched too, not just the settings file itself.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (readFile(path).contains(text))
            found << path;
    }
    return found;
}

void closeExceptionBoxes() {
    // Closing one box can bring up the next, hence the loop. The wait inside it is needed because
    // the box may still be reported for a moment after the click, and the loop would then press a
    // button of a box on its way out.
    while (QMessageBox* box = Application->ExceptionBox()) {
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(Application->ExceptionBox() != box);
    }
}

QString exceptionText() {
    // No box gives an empty text, so comparing with an expected message fails plainly instead of
    // following a null pointer.
    return Application->ExceptionBox() ? Application->ExceptionBox()->text() : QString();
}

QByteArray line(const QByteArray& file, const QByteArray& key) {
    for (const QByteArray& l : file.split('\n'))
        if (l.startsWith(key + '='))
            return l.mid(key.size() + 1);
    return "<none>";
}
} // namespace

// The dialog is tested through its public controls and through the globals IniFileName, IniDir and
// Application. Those are shared by all tests, which is why init and cleanup put them back around
// each one.
class TestSetupDlg : public QObject {
    Q_OBJECT
    QTemporaryDir root;
    // The settings file of the running test, below root. It is the same name each time; init
    // removes what the last test left there.
    QString path;
    std::unique_ptr<TApplication> application;
    // The dialog under test. A test may replace it through open(), and cleanup destroys it before
    // the next test begins.
    std::unique_ptr<TSetupDlg> dlg;
    std::unique_ptr<TFileCtrls> chooser;

    TSetupDlg* open(bool show = true) {
        // The new dialog is built, and has loaded the file, before the old one is destroyed.
        // Destroying a dialog saves nothing, so edits not saved by a close are dropped here, as
        // they would be if the program ended.
        dlg = std::make_unique<TSetupDlg>();
        if (show) {
            dlg->show();
            // Without exposure the test goes on with a warning, since many checks work on a window
            // that was never drawn.
            if (!QTest::qWaitForWindowExposed(dlg.get()))
                qWarning("dialog not exposed");
        }
        return dlg.get();
    }
    // The tests' own protectors and the dialog both use these options and therefore the same key
    // file. That is how a test can write a sealed value into the settings file and expect the
    // dialog to open it.
    TSecretsOptions options() const {
        TSecretsOptions o;
        o.ConfigDir = root.filePath(QStringLiteral("config"));
        o.UseSecretService = false;
        return o;
    }

  private slots:
    void initTestCase() {
        // The names the settings file and the key file take, as the program sets them.
        SetProgramIdentity(TarvilIdentity());
        // Wraps the QApplication that QTEST_MAIN has made. It must exist before the first dialog,
        // because errors are shown through Application and the dialogs' message boxes carry its
        // title.
        application = std::make_unique<TApplication>(*qApp);
        application->SetTitle(QStringLiteral("Tarvil"));
        // Set before any dialog is built: the load already reveals passwords, and without these
        // options it would look for the user's own key store.
        SetSecretsOptions(options());
        chooser = std::make_unique<TFileCtrls>();
    }
    void cleanupTestCase() {
        // The windows go first and the application object they were made under goes last.
        chooser.reset();
        dlg.reset();
        application.reset();
    }
    void init() {
        QDir(root.path()).mkpath(QStringLiteral("settings"));
        path = root.filePath(QStringLiteral("settings/tarvil.ini"));
        // Each test, and each row of a test with data, starts without a settings file.
        QFile::remove(path);
        SetIniFileLocation(path);
        // IniDir is filled when a save is attempted. Emptied here, it tells a test whether its own
        // dialog tried to save.
        IniDir.clear();
    }
    void cleanup() {
        // Runs after failed tests too, so a box left open by one of them cannot be mistaken for an
        // error of the next.
        closeExceptionBoxes();
        if (dlg && dlg->IntervalBox())
            dlg->IntervalBox()->button(QMessageBox::Ok)->click();
        dlg.reset();
        chooser->hide();
        ::chmod(QFile::encodeName(path).constData(), 0600);
    }

    // --- Load and save ---

    void withoutAFileTheFirstCloseWritesEveryKeyInOrder() {
        open();
        QCOMPARE(IniFileName, path);
        for (QLineEdit* e : {dlg->CheckTime, dlg->SoundFileName, dlg->Server1, dlg->Server2, dlg->Server3, dlg->UName1,
                             dlg->UName2, dlg->UName3, dlg->PWord1, dlg->PWord2, dlg->PWord3})
            QVERIFY(e->text().isEmpty());
        QVERIFY(dlg->SoundBox->isChecked());
        // The load alone does not set the directory. The close below does, as the check at the end
        // of this test shows.
        QVERIFY(IniDir.isEmpty());
        // The close command: no interval check.
        dlg->close();
        QVERIFY(!dlg->isVisible());
        // Both the keys and their order are fixed: the later additions stand behind the older
        // keys, so that the front part of the file looks as it always did. With no file to go by,
        // a row gets TLS and the password sign-in.
        QCOMPARE(readFile(path), QByteArray("[Setup]\nInterval=\nSound=1\nSoundFile=\nServer1=\nServer2=\nServer3=\n"
                                            "User Name1=\nUser Name2=\nUser Name3=\nPassword1=\nPassword2=\n"
                                            "Password3=\nSecurity1=tls\nSecurity2=tls\nSecurity3=tls\n"
                                            "Certificate1=\nCertificate2=\nCertificate3=\nAlertOnlyNew=0\nNotify=0\n"
                                            "SignIn1=Password\nSignIn2=Password\nSignIn3=Password\n"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0600u);
        QCOMPARE(IniDir, root.filePath(QStringLiteral("settings/")));
        QVERIFY(!Application->ExceptionBox());
    }

    void theLoadFillsTheControls() {
        const QString longServer = QString(300, QLatin1Char('s'));
        // Section and key names are found whatever their case. The interval is taken over as text
        // even if it is no number, since it is judged only when a button is pressed. Of the 300
        // characters of the server name 255 are kept.
        writeFile(path, "[setup]\ninterval=abc\nuser name2=bob\nServer1=" + longServer.toUtf8() +
                            "\nSoundFile=/usr/share/sounds/ding.wav\nSound=0\n");
        open(false);
        QCOMPARE(dlg->CheckTime->text(), QStringLiteral("abc"));
        QCOMPARE(dlg->UName2->text(), QStringLiteral("bob"));
        QCOMPARE(dlg->Server1->text(), longServer.left(255));
        QCOMPARE(dlg->SoundFileName->text(), QStringLiteral("/usr/share/sounds/ding.wav"));
        QVERIFY(!dlg->SoundBox->isChecked());
    }

    // Only a value that reads as the number zero switches the sound off, in decimal or
    // hexadecimal. What is no number ("yes", "0x"), empty or missing counts as on, and so does any
    // other number: "$10" is 16.
    void theSoundValue_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("checked");
        const QByteArray head = "[Setup]\n";
        QTest::newRow("0") << head + "Sound=0\n" << false;
        QTest::newRow("0X0") << head + "Sound=0X0\n" << false;
        QTest::newRow("1") << head + "Sound=1\n" << true;
        QTest::newRow("-1") << head + "Sound=-1\n" << true;
        QTest::newRow("2") << head + "Sound=2\n" << true;
        QTest::newRow("$10") << head + "Sound=$10\n" << true;
        QTest::newRow("0x10") << head + "Sound=0x10\n" << true;
        QTest::newRow("yes") << head + "Sound=yes\n" << true;
        QTest::newRow("0x") << head + "Sound=0x\n" << true;
        QTest::newRow("empty") << head + "Sound=\n" << true;
        QTest::newRow("missing") << head << true;
    }
    void theSoundValue() {
        QFETCH(QByteArray, file);
        QFETCH(bool, checked);
        writeFile(path, file);
        open();
        QCOMPARE(dlg->SoundBox->isChecked(), checked);
        dlg->close();
        // The save writes the state of the box and not the text it came from, so "$10" and "yes"
        // both become "1", and "0X0" becomes "0".
        QCOMPARE(line(readFile(path), "Sound"), QByteArray(checked ? "1" : "0"));
    }

    // The added choices, to alert only for mail that arrived since the last
    // check and to show new mail as a desktop notification: off without
    // their keys, stored after every other key, and placed side by side
    // below OK and Cancel without moving them, in that order.
    void theAddedChoicesLoadAndSave_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value"); // empty: no key
        QTest::addColumn<bool>("checked");
        for (const char* key : {"AlertOnlyNew", "Notify"}) {
            QTest::addRow("%s: no key", key) << QByteArray(key) << QByteArray() << false;
            QTest::addRow("%s: on", key) << QByteArray(key) << QByteArray("1") << true;
            QTest::addRow("%s: off", key) << QByteArray(key) << QByteArray("0") << false;
            // An unreadable value leaves these choices off, the reverse of the sound, where it
            // means on.
            QTest::addRow("%s: unreadable", key) << QByteArray(key) << QByteArray("maybe") << false;
        }
    }
    void theAddedChoicesLoadAndSave() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QFETCH(bool, checked);
        // An empty value in the row stands for a file without the key, and the line is then left
        // out altogether.
        writeFile(path, "[Setup]\nInterval=10\n" + (value.isEmpty() ? QByteArray() : key + "=" + value + "\n"));
        open();
        QCOMPARE(dlg->NewOnlyBox->text(), QStringLiteral("Alert only for mail that arrived since the last check"));
        QCOMPARE(dlg->NotifyBox->text(), QStringLiteral("Show new mail as a desktop notification"));
        // The row names one of the two boxes; the other is followed as well, to catch a mix-up of
        // the two when loading or saving.
        QCheckBox* box = key == "Notify" ? dlg->NotifyBox : dlg->NewOnlyBox;
        QCheckBox* other = key == "Notify" ? dlg->NewOnlyBox : dlg->NotifyBox;
        QCOMPARE(box->isChecked(), checked);
        QVERIFY(!other->isChecked());
        for (QCheckBox* choice : {dlg->NewOnlyBox, dlg->NotifyBox}) {
            QVERIFY(choice->geometry().top() > dlg->OKBtn->geometry().bottom());
            QVERIFY(dlg->rect().contains(choice->geometry()));
            QVERIFY(choice->width() >= choice->sizeHint().width());
        }
        QVERIFY(dlg->NotifyBox->geometry().left() > dlg->NewOnlyBox->geometry().right());
        QVERIFY(qAbs(dlg->NotifyBox->geometry().center().y() - dlg->NewOnlyBox->geometry().center().y()) <= 1);
        // The OK button must sit where it did before the two choices were added below it.
        QCOMPARE(dlg->OKBtn->geometry().left(), Scaled(111));
        // The box is turned over before the save, so the file must change: a row that loads as on
        // has to be saved as "0". A save that only kept the old line would fail here.
        box->setChecked(!checked);
        dlg->close();
        const QByteArray saved = readFile(path);
        QCOMPARE(line(saved, key), QByteArray(checked ? "0" : "1"));
        QCOMPARE(line(saved, key == "Notify" ? "AlertOnlyNew" : "Notify"), QByteArray("0"));
    }

    void handMadePartsOfTheFileSurviveASave() {
        // The file has CRLF line ends, a comment, a foreign section, a section name in capitals, a
        // key in lower case and a key that the dialog does not know. Each of these is something a
        // careless rewrite would lose or normalise.
        const QByteArray before = "; my mail checker\r\n"
                                  "[Other]\r\n"
                                  "Colour=blue\r\n"
                                  "\r\n"
                                  "[SETUP]\r\n"
                                  "interval=10\r\n"
                                  "Window=12,40\r\n";
        writeFile(path, before);
        open();
        dlg->CheckTime->setText(QStringLiteral("15"));
        dlg->Server1->setText(QStringLiteral("pop.example.org"));
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        QVERIFY(!dlg->isVisible());
        // The interval is changed in its own line with its own spelling. Keys that were missing
        // are added at the end of the section, in the usual order and with the line ends of the
        // file.
        QCOMPARE(readFile(path), QByteArray("; my mail checker\r\n"
                                            "[Other]\r\n"
                                            "Colour=blue\r\n"
                                            "\r\n"
                                            "[SETUP]\r\n"
                                            "interval=15\r\n"
                                            "Window=12,40\r\n"
                                            "Sound=1\r\nSoundFile=\r\nServer1=pop.example.org\r\nServer2=\r\n"
                                            "Server3=\r\nUser Name1=\r\nUser Name2=\r\nUser Name3=\r\n"
                                            "Password1=\r\nPassword2=\r\nPassword3=\r\n"
                                            "Security1=tls\r\nSecurity2=tls\r\nSecurity3=tls\r\n"
                                            "Certificate1=\r\nCertificate2=\r\nCertificate3=\r\n"
                                            "AlertOnlyNew=0\r\nNotify=0\r\n"
                                            "SignIn1=Password\r\nSignIn2=Password\r\nSignIn3=Password\r\n"));
    }

    // --- Connection security and certificates ---

    void theSecurityOfEachRowLoads_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<int>>("expected");
        const int tls = csTls, starttls = csStartTls, none = csNone;
        // A filled row from before there was a choice keeps its port and
        // never again sends its password in clear; new rows take TLS.
        QTest::newRow("old file") << QByteArray("[Setup]\nServer1=pop.example.org\nServer3=mail.example.net\n")
                                  << QList<int>{starttls, tls, starttls};
        QTest::newRow("no file") << QByteArray() << QList<int>{tls, tls, tls};
        // The values are matched without regard to case, like the keys, so "STARTTLS" and
        // "security3" are both understood.
        QTest::newRow("keys") << QByteArray("[Setup]\nServer1=a\nSecurity1=none\nSecurity2=STARTTLS\nServer3=c\n"
                                            "security3=tls\n")
                              << QList<int>{none, starttls, tls};
        // An unknown or empty value falls back to TLS. It must not end as an unencrypted
        // connection, and it is not treated like a missing key, which would give the filled row
        // STARTTLS.
        QTest::newRow("unknown values") << QByteArray("[Setup]\nServer1=a\nSecurity1=ssl\nSecurity2=\n")
                                        << QList<int>{tls, tls, tls};
    }
    void theSecurityOfEachRowLoads() {
        QFETCH(QByteArray, file);
        QFETCH(QList<int>, expected);
        // The row without a file leaves the path empty instead of writing an empty file there.
        if (!file.isEmpty())
            writeFile(path, file);
        open(false);
        for (int row = 1; row <= 3; ++row)
            QCOMPARE(int(dlg->RowSecurity(row)), expected.at(row - 1));
        // The box lists its choices in the order of the security values, so the expected number
        // also serves as the index of the caption.
        QCOMPARE(dlg->Security1->currentText(), (QStringList{"SSL/TLS", "STARTTLS", "None"}).at(expected.at(0)));
    }

    void theNewKeysRoundTrip() {
        // Builds 32 pairs of hexadecimal digits: one at the front, 30 in the middle and one at the
        // end, with colons between them.
        const QString pin = QStringLiteral("AB:") + QStringLiteral("CD:").repeated(30) + QStringLiteral("EF");
        writeFile(path, "[Setup]\nServer1=a.example\nServer2=b.example\nServer3=c.example\nSecurity1=tls\n"
                        "Security2=starttls\nSecurity3=none\nCertificate1=" +
                            pin.toUtf8() + "\nCertificate2=verified\nCertificate3=\n");
        open();
        // RowPin gives a stored fingerprint, while RowCertificate gives whatever is stored, the
        // verified mark included. Row 2 therefore has a certificate value but no pin, and row 3,
        // with an empty value, counts as new.
        QCOMPARE(dlg->RowPin(1), pin);
        QCOMPARE(dlg->RowCertificate(2), CertificateVerifiedMark);
        QVERIFY(dlg->RowPin(2).isEmpty());
        QVERIFY(!dlg->RowIsNew(1) && !dlg->RowIsNew(2) && dlg->RowIsNew(3));
        dlg->close();
        const QByteArray saved = readFile(path);
        QCOMPARE(line(saved, "Security1"), QByteArray("tls"));
        QCOMPARE(line(saved, "Security2"), QByteArray("starttls"));
        QCOMPARE(line(saved, "Security3"), QByteArray("none"));
        QCOMPARE(line(saved, "Certificate1"), pin.toUtf8());
        QCOMPARE(line(saved, "Certificate2"), QByteArray("verified"));
        // A second load of the saved file shows that what was written can also be read back, not
        // just that the lines look right.
        open(false);
        QCOMPARE(dlg->RowSecurity(2), csStartTls);
        QCOMPARE(dlg->RowPin(1), pin);
    }

    // --- Signing in through the provider ---

    // Missing or unknown is the password, as every row signed in before
    // there was a choice; a row that signs in through the browser shows its
    // password field disabled and empty, and its account has no password.
    void theSignInOfEachRowLoads_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<int>>("expected");
        const int password = siPassword, oauth2 = siOAuth2;
        QTest::newRow("no keys") << QByteArray("[Setup]\nServer1=a\nPassword1=pw\n")
                                 << QList<int>{password, password, password};
        QTest::newRow("keys") << QByteArray("[Setup]\nServer1=a\nPassword1=pw\nSignIn1=OAuth2\nSignIn2=Password\n"
                                            "signin3=oauth2\n")
                              << QList<int>{oauth2, password, oauth2};
        // A name close to the right one, such as "OAuth", is not guessed at; it means the password
        // as any other unknown text does.
        QTest::newRow("unknown values") << QByteArray("[Setup]\nSignIn1=Browser\nSignIn2=\nSignIn3=OAuth\n")
                                        << QList<int>{password, password, password};
    }
    void theSignInOfEachRowLoads() {
        QFETCH(QByteArray, file);
        QFETCH(QList<int>, expected);
        writeFile(path, file);
        open(false);
        // The captions are picked by the numeric value of the sign-in, so this list has to follow
        // the order of siPassword and siOAuth2.
        const QStringList names{QStringLiteral("Password"), QStringLiteral("Browser (OAuth2)")};
        const std::array<QComboBox*, 3> boxes{dlg->SignIn1, dlg->SignIn2, dlg->SignIn3};
        const std::array<QLineEdit*, 3> passwords{dlg->PWord1, dlg->PWord2, dlg->PWord3};
        for (int row = 1; row <= 3; ++row) {
            const bool oauth2 = expected.at(row - 1) == siOAuth2;
            QCOMPARE(int(dlg->RowSignIn(row)), expected.at(row - 1));
            QCOMPARE(int(dlg->Account(row).SignIn), expected.at(row - 1));
            QCOMPARE(boxes.at(row - 1)->currentText(), names.at(expected.at(row - 1)));
            QCOMPARE(passwords.at(row - 1)->isEnabled(), !oauth2);
            // Account must not carry a password for a row that signs in through the browser, even
            // if the file still has one, as row 1 of the "keys" data does.
            if (oauth2)
                QVERIFY(dlg->Account(row).Password.isEmpty());
        }
    }

    // Choosing the browser empties and disables the row's password field:
    // the save drops the password and writes the choice after the keys
    // that were there before it.
    void choosingTheBrowserDropsThePassword() {
        writeFile(path, "[Setup]\nServer1=pop.example.org\nUser Name1=ann@example.org\nPassword1=secret-pw\n");
        open();
        QCOMPARE(dlg->PWord1->text(), QStringLiteral("secret-pw"));
        QSignalSpy edited(dlg.get(), &TSetupDlg::RowEdited);
        // Setting the index from code does not make a QComboBox emit activated, which it sends for
        // a choice by the user. The test therefore sends it by hand to play that choice.
        dlg->SignIn1->setCurrentIndex(siOAuth2);
        emit dlg->SignIn1->activated(siOAuth2);
        QVERIFY(edited.contains(QVariantList{1}));
        QVERIFY(dlg->PWord1->text().isEmpty());
        QVERIFY(!dlg->PWord1->isEnabled());
        // With the browser sign-in an account needs no password to be complete. Server and user
        // name are there, and a refresh token is not asked for.
        QVERIFY(dlg->Account(1).Complete());
        dlg->close();
        const QByteArray saved = readFile(path);
        QCOMPARE(line(saved, "Password1"), QByteArray(""));
        QCOMPARE(line(saved, "SignIn1"), QByteArray("OAuth2"));
        // The token key is not among those written every time; a row that never had a token gets
        // no line for one.
        QCOMPARE(line(saved, "Token1"), QByteArray("<none>"));
        QVERIFY(saved.indexOf("SignIn1=") > saved.indexOf("Notify="));
        // The password stood in the file in clear. It was sealed at the load and dropped at the
        // save, so no file in the directory may hold it now.
        QVERIFY(filesHolding(root.path(), "secret-pw").isEmpty());
    }

    // The refresh token is protected as a password is, found in clear or
    // given by a sign-in; a new one goes into the file at once and alone,
    // while the row is still the account it was given for.
    void aRefreshTokenIsKeptProtectedAndWrittenAlone() {
        writeFile(path, "[Setup]\nServer1=pop.example.org\nUser Name1=ann@example.org\nSignIn1=OAuth2\n"
                        "Token1=refresh-in-clear\nServer2=b.example\n");
        open();
        QCOMPARE(dlg->Account(1).RefreshToken, QStringLiteral("refresh-in-clear"));
        // A token found in clear is sealed by the load itself, without any save by the user.
        QVERIFY(TPasswordProtector::IsProtected(QString::fromUtf8(line(readFile(path), "Token1"))));
        QVERIFY(filesHolding(root.path(), "refresh-in-clear").isEmpty());
        QFileInfo info(path);
        QCOMPARE(info.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());

        // An unsaved edit of another row stays unsaved.
        QTest::keyClicks(dlg->Server2, QStringLiteral("x"));
        // A copy of the account as it is now. A sign-in takes time, and RecordRefreshToken
        // compares this copy with the row to see whether the token still belongs there.
        const TAccount account = dlg->Account(1);
        dlg->RecordRefreshToken(1, account, QStringLiteral("rotated-token"));
        QCOMPARE(dlg->Account(1).RefreshToken, QStringLiteral("rotated-token"));
        // The edit of row 2 is still open in the dialog, and writing the token must not carry it
        // into the file: the line still reads "b.example" and not "b.examplex".
        QCOMPARE(line(readFile(path), "Server2"), QByteArray("b.example"));
        QVERIFY(filesHolding(root.path(), "rotated-token").isEmpty());
        // The unsaved edit is dropped and the token read anew, which shows that it was stored
        // under a key the next start can use.
        open(false);
        QCOMPARE(dlg->Account(1).RefreshToken, QStringLiteral("rotated-token"));

        // A token for an account the row no longer holds is not kept; the
        // empty token removes the row's.
        TAccount other = account;
        // The user name no longer matches the row, as happens when the account is edited while a
        // sign-in is under way. The token is then ignored and the row keeps its own.
        other.UserName = QStringLiteral("bob@example.org");
        dlg->RecordRefreshToken(1, other, QStringLiteral("someone-elses"));
        QCOMPARE(dlg->Account(1).RefreshToken, QStringLiteral("rotated-token"));
        dlg->RecordRefreshToken(1, account, QString());
        QVERIFY(dlg->Account(1).RefreshToken.isEmpty());
        // Removing the token leaves the key with an empty value; the line itself stays.
        QCOMPARE(line(readFile(path), "Token1"), QByteArray(""));
    }

    // Another server, user name or way of signing in is another account:
    // the row's refresh token is forgotten, in the file at the save.
    void editingTheAccountForgetsItsRefreshToken_data() {
        QTest::addColumn<QString>("edit");
        QTest::newRow("server") << "server";
        QTest::newRow("user name") << "user";
        QTest::newRow("sign-in") << "signin";
        QTest::newRow("security keeps it") << "security";
    }
    void editingTheAccountForgetsItsRefreshToken() {
        QFETCH(QString, edit);
        // Seals with the key file the dialog will use, so the token in the file is one it can
        // open.
        TPasswordProtector protector(options());
        writeFile(path, "[Setup]\nServer1=pop.example.org\nUser Name1=ann@example.org\nSecurity1=tls\n"
                        "SignIn1=OAuth2\nToken1=" +
                            protector.Protect(QStringLiteral("the-refresh")).toUtf8() + "\n");
        open();
        QCOMPARE(dlg->Account(1).RefreshToken, QStringLiteral("the-refresh"));
        if (edit == "server") {
            // Typed through key events, because a change made with setText is not an edit by the
            // user and would not make the row forget anything.
            QTest::keyClicks(dlg->Server1, QStringLiteral("x"));
        } else if (edit == "user") {
            QTest::keyClicks(dlg->UName1, QStringLiteral("x"));
        } else if (edit == "signin") {
            dlg->SignIn1->setCurrentIndex(siPassword);
            emit dlg->SignIn1->activated(siPassword);
            QVERIFY(dlg->PWord1->isEnabled());
        } else {
            // The way the connection is secured does not say whose account it is, so this edit
            // must leave the token alone.
            dlg->Security1->setCurrentIndex(csStartTls);
            emit dlg->Security1->activated(csStartTls);
        }
        const bool kept = edit == "security";
        QCOMPARE(dlg->Account(1).RefreshToken.isEmpty(), !kept);
        dlg->close();
        // An empty line in the file is expected when the token was forgotten. When it was kept,
        // the line still has a value, and the load below must be able to open it.
        QCOMPARE(line(readFile(path), "Token1").isEmpty(), !kept);
        open(false);
        QCOMPARE(dlg->Account(1).RefreshToken.isEmpty(), !kept);
    }

    // A row's account is its fields as they stand, typed and not yet saved
    // included; what it trusts is the stored certificate value unless that
    // is none or the verified mark.
    void theAccountOfARowIsItsFieldsAsTheyStand_data() {
        QTest::addColumn<QByteArray>("certificate");
        QTest::addColumn<QString>("trusted");
        const QString pin = QStringLiteral("ab:") + QStringLiteral("cd:").repeated(30) + QStringLiteral("ef");
        QTest::newRow("new") << QByteArray() << QString();
        QTest::newRow("verified") << QByteArray("verified") << QString();
        QTest::newRow("pinned, as stored") << pin.toUtf8() << pin;
        // A stored text that is no fingerprint is passed on and not treated as missing. Dropping
        // it would turn an account with a certificate on record into a new one.
        QTest::newRow("no fingerprint, kept for the check to refuse")
            << QByteArray("not-a-fingerprint") << QStringLiteral("not-a-fingerprint");
    }
    void theAccountOfARowIsItsFieldsAsTheyStand() {
        QFETCH(QByteArray, certificate);
        QFETCH(QString, trusted);
        TPasswordProtector protector(options());
        const QString good = protector.Protect(QStringLiteral("still-good"));
        // Overwrites the last six base64 characters and with them the end of the tag. The prefix
        // stays whole, so this is a protected value that cannot be opened and not a clear
        // password.
        const QString damaged = good.left(good.size() - 6) + QStringLiteral("AAAAAA");
        writeFile(path, "[Setup]\nServer1=pop.a.example\nUser Name1=ann\nPassword1=" + good.toUtf8() +
                            "\nSecurity1=starttls\nCertificate1=" + certificate +
                            "\nServer2=pop.b.example:1995\nUser Name2=bob\nPassword2=" + damaged.toUtf8() +
                            "\nSecurity2=none\n");
        open(false);
        TAccount first = dlg->Account(1);
        QCOMPARE(first.Server, QStringLiteral("pop.a.example"));
        QCOMPARE(first.UserName, QStringLiteral("ann"));
        QCOMPARE(first.Password, QStringLiteral("still-good"));
        QCOMPARE(first.Security, csStartTls);
        QCOMPARE(first.TrustedCertificate, trusted);
        QVERIFY(!first.PasswordLost);
        QVERIFY(first.Complete());
        // The name is the user name and the server joined by "@", and a port given with the server
        // stays in it, as the second account shows.
        QCOMPARE(first.Name(), QStringLiteral("ann@pop.a.example"));

        const TAccount second = dlg->Account(2);
        QCOMPARE(second.Name(), QStringLiteral("bob@pop.b.example:1995"));
        QCOMPARE(second.Security, csNone);
        QVERIFY(second.Password.isEmpty());
        // PasswordLost tells an empty field whose stored password could not be opened from one
        // that never had a password. Either way the account is not complete.
        QVERIFY(second.PasswordLost);
        QVERIFY(!second.Complete());
        QVERIFY(!dlg->Account(3).Complete());
        QVERIFY(dlg->Account(3).Server.isEmpty());
        // The lost password of row 2 brings up a notice. It is closed here so that no open box
        // stands in the way of the typing below.
        dlg->ShowLoadNotices();
        if (dlg->LoadNoticeBox())
            dlg->LoadNoticeBox()->button(QMessageBox::Ok)->click();

        // Edits count at once, unsaved; a new server makes the account new.
        QTest::keyClicks(dlg->UName1, QStringLiteral("e"));
        // Even a text set from code counts, because the account is read from the field itself and
        // not from the edits that were signalled.
        dlg->PWord1->setText(QStringLiteral("other"));
        QTest::keyClicks(dlg->Server1, QStringLiteral(".org"));
        dlg->SetRowSecurity(1, csTls);
        QTest::keyClicks(dlg->PWord2, QStringLiteral("typed-again"));
        first = dlg->Account(1);
        QCOMPARE(first.Name(), QStringLiteral("anne@pop.a.example.org"));
        QCOMPARE(first.Password, QStringLiteral("other"));
        QCOMPARE(first.Security, csTls);
        // The certificate was on record for the old server, so it must not vouch for the new one.
        QVERIFY(first.TrustedCertificate.isEmpty());
        QCOMPARE(dlg->Account(2).Password, QStringLiteral("typed-again"));
        // Typing a password ends the loss: the account has one again and is complete, although
        // nothing has been saved yet.
        QVERIFY(!dlg->Account(2).PasswordLost);
        QVERIFY(dlg->Account(2).Complete());
    }

    void editingTheServerOrTheSecurityMakesTheAccountNew() {
        writeFile(path, "[Setup]\nServer1=a\nServer2=b\nServer3=c\nSecurity1=tls\nSecurity2=tls\nSecurity3=tls\n"
                        "Certificate1=verified\nCertificate2=verified\nCertificate3=verified\n");
        open();
        QSignalSpy edited(dlg.get(), &TSetupDlg::RowEdited);
        // One added character is enough: the server is now another one, and what was verified for
        // "a" says nothing about "ax".
        QTest::keyClicks(dlg->Server1, QStringLiteral("x"));
        QVERIFY(dlg->RowIsNew(1));
        dlg->Security2->setCurrentIndex(csStartTls);
        emit dlg->Security2->activated(csStartTls);
        QVERIFY(dlg->RowIsNew(2));
        QVERIFY(edited.contains(QVariantList{2}));
        // Choosing what was chosen already changes nothing.
        emit dlg->Security3->activated(csTls);
        QVERIFY(!dlg->RowIsNew(3));
        dlg->close();
        // The forgotten mark is gone from the file too, while row 3 keeps its own.
        QCOMPARE(line(readFile(path), "Certificate1"), QByteArray(""));
        QCOMPARE(line(readFile(path), "Certificate3"), QByteArray("verified"));
    }

    // The pin goes into the file at once and alone; the edits still open in
    // the dialog stay unsaved.
    void thePinIsWrittenAloneWhileEditsStayUnsaved() {
        // There are no certificate keys yet, so the pin must appear as exactly one new line at the
        // end, with the file's CRLF line end.
        const QByteArray before = "[Setup]\r\nInterval=10\r\nServer1=pop.example.org\r\nUser Name1=ann\r\n"
                                  "Server2=old.example.org\r\nSecurity1=tls\r\nSecurity2=starttls\r\n";
        writeFile(path, before);
        open();
        dlg->CheckTime->setText(QStringLiteral("25"));
        // The user name is no part of the match: a certificate belongs to a server and a kind of
        // connection. The unsaved edit of it must therefore not stop the pin of row 1 from being
        // written.
        dlg->UName1->setText(QStringLiteral("bob"));
        QTest::keyClicks(dlg->Server2, QStringLiteral("x"));
        const QString pin = QStringLiteral("01:") + QStringLiteral("23:").repeated(30) + QStringLiteral("45");

        // The server and the security are those the check was made with. The row still has both,
        // and the file holds the same server, so the pin can be stored at once.
        dlg->RecordCertificate(1, QStringLiteral("pop.example.org"), csTls, pin);
        QCOMPARE(readFile(path), before + "Certificate1=" + pin.toUtf8() + "\r\n");
        QVERIFY(dlg->isVisible());
        QCOMPARE(dlg->CheckTime->text(), QStringLiteral("25"));
        QCOMPARE(dlg->UName1->text(), QStringLiteral("bob"));
        QCOMPARE(dlg->RowPin(1), pin);

        // Row 2's server is an unsaved edit: its mark waits for the save that
        // writes the server it belongs to.
        dlg->RecordCertificate(2, QStringLiteral("old.example.orgx"), csStartTls, CertificateVerifiedMark);
        QCOMPARE(readFile(path), before + "Certificate1=" + pin.toUtf8() + "\r\n");
        QCOMPARE(dlg->RowCertificate(2), CertificateVerifiedMark);
        // A row that no longer has the server or security checked is left alone.
        dlg->RecordCertificate(1, QStringLiteral("pop.example.org"), csStartTls, CertificateVerifiedMark);
        dlg->RecordCertificate(3, QStringLiteral("elsewhere"), csTls, CertificateVerifiedMark);
        QCOMPARE(dlg->RowPin(1), pin);
        QVERIFY(dlg->RowIsNew(3));

        dlg->close();
        const QByteArray saved = readFile(path);
        // The expected values end in "\r" because line() leaves the carriage return of a CRLF file
        // in place.
        QCOMPARE(line(saved, "Interval"), QByteArray("25\r"));
        QCOMPARE(line(saved, "Server2"), QByteArray("old.example.orgx\r"));
        QCOMPARE(line(saved, "Certificate2"), QByteArray("verified\r"));
    }

    // --- Protected passwords ---

    void noTypedPasswordIsOnDiskAfterASave() {
        open();
        // An empty interval is not a number and would keep the OK button from closing the dialog,
        // so the save being tested would never happen.
        dlg->CheckTime->setText(QStringLiteral("10"));
        const QStringList typed{QStringLiteral("Sekr3t-first"), QStringLiteral("s\u00E9cond-p\u00E4ss"),
                                QStringLiteral("third-password-here")};
        const std::array<QLineEdit*, 3> fields{dlg->PWord1, dlg->PWord2, dlg->PWord3};
        QTest::keyClicks(fields.at(0), typed.at(0));
        fields.at(1)->setText(typed.at(1)); // not ASCII: no key events for it
        QTest::keyClicks(fields.at(2), typed.at(2));
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        QVERIFY(!dlg->isVisible());
        const QByteArray file = readFile(path);
        for (const QString& password : typed) {
            // The search covers everything below root: the settings, temporary files and the key
            // directory.
            QVERIFY2(filesHolding(root.path(), password.toUtf8()).isEmpty(), qPrintable(password));
            QVERIFY(!file.contains(password.toUtf8()));
        }
        for (const QByteArray key : {"Password1", "Password2", "Password3"})
            QVERIFY(line(file, key).startsWith("enc1f:"));
        // They come back at the next start.
        open(false);
        QCOMPARE(dlg->PWord1->text(), typed.at(0));
        QCOMPARE(dlg->PWord2->text(), typed.at(1));
        QCOMPARE(dlg->PWord3->text(), typed.at(2));
        // An unchanged password is written back as it stands.
        dlg->show();
        dlg->close();
        // Equal bytes prove that the stored values were reused. Sealing the same passwords again
        // would take new nonces and give three different lines.
        QCOMPARE(readFile(path), file);
    }

    void aClearPasswordIsProtectedRightAfterTheLoad() {
        // Row 2 has a key but no password, and a foreign section and a comment stand around the
        // account. None of these may change when the two clear passwords are sealed.
        const QByteArray before = "[Other]\nnote=kept\n[Setup]\nServer1=pop.example.org\nUser Name1=me\n"
                                  "Password1=plain-one\nPassword2=\nPassword3=plain-three\n; end\n";
        writeFile(path, before);
        open(false);
        QCOMPARE(dlg->PWord1->text(), QStringLiteral("plain-one"));
        QCOMPARE(dlg->PWord3->text(), QStringLiteral("plain-three"));
        // Without any close: the file no longer holds them in clear.
        const QByteArray after = readFile(path);
        QVERIFY(filesHolding(root.path(), "plain-one").isEmpty());
        QVERIFY(filesHolding(root.path(), "plain-three").isEmpty());
        QVERIFY(line(after, "Password1").startsWith("enc1f:"));
        QVERIFY(line(after, "Password3").startsWith("enc1f:"));
        // Those two keys alone changed.
        QByteArray expected = before;
        // The sealed values differ from run to run. They are therefore taken from the file itself
        // and put into the old text, and the rest of the two texts must then agree.
        expected.replace("plain-one", line(after, "Password1")).replace("plain-three", line(after, "Password3"));
        QCOMPARE(after, expected);
        // And they still come back as the passwords.
        open(false);
        QCOMPARE(dlg->PWord1->text(), QStringLiteral("plain-one"));
        QCOMPARE(dlg->PWord3->text(), QStringLiteral("plain-three"));
        // The second load finds nothing in clear and so must leave the file untouched.
        QCOMPARE(readFile(path), after);
    }

    // Blanks around "=" and bytes that are not UTF-8 are the file's own: the
    // values read as the user wrote them and a save leaves their lines alone.
    void valuesAsTheFileHoldsThemAreReadAndKept() {
        TPasswordProtector protector(options());
        const QString stored = protector.Protect(QStringLiteral("pw-with-blanks"));
        // The single byte E9 is no valid UTF-8 here; it is read as the character that Latin-1
        // gives it. The password has blanks before and after the "=" and one at the end of the
        // line, none of which belongs to the value.
        const QByteArray head = "[Setup]\nSoundFile=/snd/m\xE9lodie.wav\nPassword1 = " + stored.toUtf8() + " \n";
        writeFile(path, head);
        open();
        QCOMPARE(dlg->PWord1->text(), QStringLiteral("pw-with-blanks"));
        QCOMPARE(dlg->SoundFileName->text(), QStringLiteral("/snd/m\u00E9lodie.wav"));
        // Not taken for a password in clear: not protected a second time.
        QCOMPARE(readFile(path), head);
        dlg->ShowLoadNotices();
        QVERIFY(!Application->ExceptionBox());
        QVERIFY(!dlg->LoadNoticeBox());
        dlg->CheckTime->setText(QStringLiteral("10"));
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        QVERIFY(!dlg->isVisible());
        const QByteArray saved = readFile(path);
        // The lines that were already there stay as they are down to the last byte, and the keys
        // that were missing come after them.
        QVERIFY(saved.startsWith(head));
        open(false);
        QCOMPARE(dlg->PWord1->text(), QStringLiteral("pw-with-blanks"));
    }

    void aDamagedValueGivesAnEmptyFieldAndOneMessage() {
        TPasswordProtector protector(options());
        const QString good = protector.Protect(QStringLiteral("still-good"));
        const QString damaged = good.left(good.size() - 6) + QStringLiteral("AAAAAA");
        // The same sealed bytes under the prefix of the keyring. The dialog is set to use the key
        // file alone, so there is no key for this value and it counts as lost, though nothing in
        // it is damaged.
        const QString otherKey = QStringLiteral("enc1k:") + good.mid(6);
        writeFile(path, "[Setup]\nPassword1=" + good.toUtf8() + "\nPassword2=" + damaged.toUtf8() +
                            "\nPassword3=" + otherKey.toUtf8() + "\n");
        open(false);
        QCOMPARE(dlg->PWord1->text(), QStringLiteral("still-good"));
        QVERIFY(dlg->PWord2->text().isEmpty());
        QVERIFY(dlg->PWord3->text().isEmpty());
        // Nothing shown before the main window is up.
        QVERIFY(!dlg->LoadNoticeBox());
        dlg->ShowLoadNotices();
        QVERIFY(dlg->LoadNoticeBox());
        QVERIFY(dlg->LoadNoticeBox()->isVisible());
        QCOMPARE(dlg->LoadNoticeBox()->windowTitle(), QStringLiteral("Information"));
        // Both lost passwords are named in one message by the numbers of their rows, so the user
        // is not faced with a box for each.
        QVERIFY(dlg->LoadNoticeBox()->text().contains(QLatin1String("accounts 2 and 3")));
        QVERIFY(!dlg->LoadNoticeBox()->text().contains(damaged));
        QVERIFY(!Application->ExceptionBox());
        // A QPointer turns null when the box is deleted, which lets the test wait for its end
        // without touching a dead object. While the box is up, a second call must not open
        // another.
        QPointer<QMessageBox> box = dlg->LoadNoticeBox();
        dlg->ShowLoadNotices();
        QCOMPARE(dlg->LoadNoticeBox(), box.data());
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!box);
        dlg->ShowLoadNotices();
        QVERIFY(!dlg->LoadNoticeBox());

        // Untouched, the stored values are written back as they were.
        dlg->show();
        dlg->close();
        QByteArray file = readFile(path);
        // A value that cannot be opened now may be readable again once the old key is back. A save
        // with the empty field must therefore write the stored text and not an empty password.
        QCOMPARE(line(file, "Password2"), damaged.toUtf8());
        QCOMPARE(line(file, "Password3"), otherKey.toUtf8());
        // Typed again, the password replaces the damaged value.
        dlg->show();
        QTest::keyClicks(dlg->PWord2, QStringLiteral("typed-again"));
        dlg->close();
        file = readFile(path);
        QVERIFY(line(file, "Password2") != damaged.toUtf8());
        // Replacing the password of one row leaves the unreadable value of the other where it is.
        QCOMPARE(line(file, "Password3"), otherKey.toUtf8());
        open(false);
        QCOMPARE(dlg->PWord2->text(), QStringLiteral("typed-again"));
    }

    void aSettingsFileWithAProtectedPasswordIsTheUsersAlone() {
        writeFile(path, "[Setup]\nInterval=10\nServer1=pop.example.org\n");
        // A mode chosen by the user, which others can read. It is kept as long as the file holds
        // nothing secret.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        open();
        // Without a password the file keeps its mode.
        dlg->close();
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0644u);
        dlg->show();
        dlg->PWord1->setText(QStringLiteral("now-a-secret"));
        dlg->close();
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The first sealed password narrows the mode to 0600 in the same save.
        QCOMPARE(st.st_mode & 07777, 0600u);
        // A password found in clear is protected at the load, into a 0600 file.
        writeFile(path, "[Setup]\nPassword2=in-clear\n");
        // Set after writing, because the file already exists with mode 0600 from the save above
        // and writing into it does not change that.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0664) == 0);
        open(false);
        QVERIFY(line(readFile(path), "Password2").startsWith("enc1f:"));
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0600u);
    }

    void aKeyFileOthersCouldReadIsReportedOnceAtStart() {
        TPasswordProtector protector(options());
        const QString stored = protector.Protect(QStringLiteral("pw"));
        // Widened after the key was made and used, so the dialog finds a sound key in a file with
        // the wrong mode.
        QVERIFY(::chmod(QFile::encodeName(protector.KeyFilePath()).constData(), 0644) == 0);
        writeFile(path, "[Setup]\nPassword1=" + stored.toUtf8() + "\n");
        open(false);
        QCOMPARE(dlg->PWord1->text(), QStringLiteral("pw"));
        // The password is revealed at once, but the notice is held back until ShowLoadNotices is
        // called, when there is a main window to show it over.
        QVERIFY(!Application->ExceptionBox());
        dlg->ShowLoadNotices();
        QVERIFY(exceptionText().startsWith(QStringLiteral("The key file ") + protector.KeyFilePath()));
        QVERIFY(exceptionText().contains(QLatin1String("made private to you")));
        closeExceptionBoxes();
        dlg->ShowLoadNotices();
        QVERIFY(!Application->ExceptionBox());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(protector.KeyFilePath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0600u);
    }

    // The same for the key file's directory: others could write to it, so
    // it is made the user's alone and the user told once, whichever use of
    // the key file found it so: the start with a password protected before,
    // the start with a password found in clear, a save of a password typed.
    void aKeyDirectoryOthersCouldChangeIsReportedOnce_data() {
        QTest::addColumn<QString>("when");
        QTest::newRow("a start, a password protected before") << "protected";
        QTest::newRow("a start, a password in clear") << "clear";
        QTest::newRow("a save, a password typed") << "typed";
    }
    void aKeyDirectoryOthersCouldChangeIsReportedOnce() {
        QFETCH(QString, when);
        TSecretsOptions keyDir = options();
        // Each row gets a key directory of its own, so a directory already repaired by one row
        // does not hide the problem from the next.
        keyDir.ConfigDir = root.filePath(QStringLiteral("key-") + when);
        // The options of every other test again at the end, however it ends.
        struct TRestore {
            TSecretsOptions Options;
            ~TRestore() { SetSecretsOptions(Options); }
        } restore{SetSecretsOptions(keyDir)};
        QVERIFY(QDir().mkpath(keyDir.ConfigDir));
        if (when == QLatin1String("protected")) {
            TPasswordProtector protector(keyDir);
            writeFile(path, "[Setup]\nPassword1=" + protector.Protect(QStringLiteral("pw")).toUtf8() + "\n");
        } else if (when == QLatin1String("clear")) {
            writeFile(path, "[Setup]\nPassword1=pw\n");
        }
        const QByteArray dir = QFile::encodeName(keyDir.ConfigDir);
        // The directory is opened to others after the key file has been made in it, where the row
        // needs one; otherwise making the key would already have repaired it.
        QVERIFY(::chmod(dir.constData(), 0777) == 0);
        open(when == QLatin1String("typed"));
        if (when == QLatin1String("typed")) {
            dlg->PWord1->setText(QStringLiteral("pw"));
            // In this row the save is the first use of the key directory, and its notice comes up
            // by itself. The close command is used because the empty interval would stop the OK
            // button.
            dlg->close();
        } else {
            QCOMPARE(dlg->PWord1->text(), QStringLiteral("pw"));
            dlg->ShowLoadNotices();
        }
        QVERIFY2(exceptionText().startsWith(QStringLiteral("The directory ") + keyDir.ConfigDir),
                 qPrintable(exceptionText()));
        QVERIFY(exceptionText().contains(QLatin1String("made private to you")));
        closeExceptionBoxes();
        // A second call shows nothing, whichever of the three ways led to the first notice.
        dlg->ShowLoadNotices();
        QVERIFY(!Application->ExceptionBox());
        struct stat st {};
        QCOMPARE(::stat(dir.constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0700u);
        QVERIFY(line(readFile(path), "Password1").startsWith("enc1f:"));
    }

    // A key file that goes away, or is replaced, while the program runs: the
    // next save stores its passwords under a key that is stored, and they
    // decrypt at the next start.
    void aKeyFileGoneOrReplacedWhileRunningLosesNoPassword_data() {
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<bool>("typed");
        QTest::newRow("gone, passwords unchanged") << false << false;
        QTest::newRow("gone, a password typed") << false << true;
        QTest::newRow("replaced, passwords unchanged") << true << false;
        QTest::newRow("replaced, a password typed") << true << true;
    }
    void aKeyFileGoneOrReplacedWhileRunningLosesNoPassword() {
        QFETCH(bool, replaced);
        QFETCH(bool, typed);
        // A protector made for a moment just to learn the path; asking for it does not create the
        // file.
        const QString keyFile = TPasswordProtector(options()).KeyFilePath();
        QFile::remove(keyFile);
        // The password is in clear, so the load must make a new key file and seal it. The running
        // dialog thereby holds a key whose file the test then takes away.
        writeFile(path, "[Setup]\nInterval=10\nPassword1=first-password\n");
        open();
        const QByteArray before = readFile(path);
        QVERIFY(line(before, "Password1").startsWith("enc1f:"));
        QVERIFY(QFile::remove(keyFile));
        if (replaced) {
            // Another protector finds no key file and makes one with a key of its own. The value
            // that the dialog has in memory was sealed under the old key and cannot be opened with
            // this one.
            TPasswordProtector other(options());
            QVERIFY(!other.Protect(QStringLiteral("x")).isEmpty());
            QVERIFY(QFileInfo::exists(keyFile));
        }
        if (typed)
            dlg->PWord2->setText(QStringLiteral("second-password"));
        dlg->CheckTime->setText(QStringLiteral("15"));
        // Writing the unchanged password back as it stands would be the mistake here: the key for
        // it is stored nowhere any more. The save has to seal it again with a key that is on disk.
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        QVERIFY(!dlg->isVisible());
        QVERIFY(!Application->ExceptionBox());
        QVERIFY(QFileInfo::exists(keyFile));
        open(false);
        // The new dialog knows nothing but the two files, so getting the password back proves that
        // the value and the key in them belong together.
        QCOMPARE(dlg->PWord1->text(), QStringLiteral("first-password"));
        QCOMPARE(dlg->PWord2->text(), typed ? QStringLiteral("second-password") : QString());
        dlg->ShowLoadNotices();
        QVERIFY(!dlg->LoadNoticeBox());
        QVERIFY(!Application->ExceptionBox());
    }

    // --- The interval check ---

    void theIntervalCheck_data() {
        // The bound is 600: 599 passes and 600 does not. There is no lower bound, so 0 and -5
        // pass. Leading blanks and hexadecimal "$1F" are read as numbers, a blank at the end is
        // not. OK and Cancel check alike, and the close command does not check at all.
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("outcome"); // closed, refused (information box), error text
        QTest::addColumn<QString>("saved");   // the file's Interval after it all
        QTest::newRow("559") << "559"
                             << "OK"
                             << "closed"
                             << "559";
        QTest::newRow("560") << "560"
                             << "OK"
                             << "closed"
                             << "560";
        QTest::newRow("599") << "599"
                             << "OK"
                             << "closed"
                             << "599";
        QTest::newRow("600") << "600"
                             << "OK"
                             << "refused"
                             << "";
        QTest::newRow("0") << "0"
                           << "OK"
                           << "closed"
                           << "0";
        QTest::newRow("-5") << "-5"
                            << "OK"
                            << "closed"
                            << "-5";
        QTest::newRow("leading blanks") << "  15"
                                        << "OK"
                                        << "closed"
                                        << "  15";
        QTest::newRow("trailing blank") << "15 "
                                        << "OK"
                                        << "'15 ' is not a valid integer value."
                                        << "";
        QTest::newRow("empty") << ""
                               << "OK"
                               << "'' is not a valid integer value."
                               << "";
        QTest::newRow("$1F") << "$1F"
                             << "OK"
                             << "closed"
                             << "$1F";
        QTest::newRow("700 with Cancel") << "700"
                                         << "Cancel"
                                         << "refused"
                                         << "";
        QTest::newRow("599 with Cancel") << "599"
                                         << "Cancel"
                                         << "closed"
                                         << "599";
        QTest::newRow("600 with Cancel") << "600"
                                         << "Cancel"
                                         << "refused"
                                         << "";
        QTest::newRow("abc with Cancel") << "abc"
                                         << "Cancel"
                                         << "'abc' is not a valid integer value."
                                         << "";
        QTest::newRow("900 with the close command") << "900"
                                                    << "close"
                                                    << "closed"
                                                    << "900";
        QTest::newRow("abc with the close command") << "abc"
                                                    << "close"
                                                    << "closed"
                                                    << "abc";
    }
    void theIntervalCheck() {
        QFETCH(QString, interval);
        QFETCH(QString, button);
        QFETCH(QString, outcome);
        QFETCH(QString, saved);
        open();
        dlg->CheckTime->setText(interval);
        QPushButton* pressed = button == QLatin1String("OK") ? dlg->OKBtn : dlg->CancelBtn;
        if (button == QLatin1String("close"))
            dlg->close();
        else
            QTest::mouseClick(pressed, Qt::LeftButton);

        // The text is stored as it was typed and not as the number read from it, so "  15" keeps
        // its blanks and "$1F" stays hexadecimal.
        if (outcome == QLatin1String("closed")) {
            QVERIFY(!dlg->isVisible());
            QVERIFY(!dlg->IntervalBox());
            QCOMPARE(QString::fromUtf8(line(readFile(path), "Interval")), saved);
            return;
        }
        QVERIFY(dlg->isVisible());
        // Any other outcome is the text of a conversion error. The dialog stays open with the
        // field unchanged, and no file is written.
        if (outcome != QLatin1String("refused")) {
            QCOMPARE(exceptionText(), outcome);
            QCOMPARE(Application->ExceptionBox()->windowTitle(), QStringLiteral("Tarvil"));
            QCOMPARE(dlg->CheckTime->text(), interval);
            QVERIFY(!QFileInfo::exists(path));
            return;
        }
        QMessageBox* box = dlg->IntervalBox();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->text(), QStringLiteral("Please enter a number less than 600"));
        QCOMPARE(box->windowTitle(), QStringLiteral("Information"));
        QCOMPARE(box->icon(), QMessageBox::Information);
        // Opened without a nested loop: we are back here with the box up.
        QCOMPARE(dlg->CheckTime->text(), interval);
        box->button(QMessageBox::Ok)->click();
        // The box does its work when it is closed: only then is the field set to 599. The wait
        // gives the event loop time for it.
        QTRY_VERIFY(!dlg->IntervalBox());
        QCOMPARE(dlg->CheckTime->text(), QStringLiteral("599"));
        QVERIFY(dlg->isVisible());
        // Correcting the field is not a save. The file appears after the second press, which now
        // finds a number it accepts.
        QVERIFY(!QFileInfo::exists(path));
        // OK moves the focus to the interval; Cancel leaves it where it was.
        QWidget* focused = button == QLatin1String("OK") ? static_cast<QWidget*>(dlg->CheckTime) : dlg->CancelBtn;
        // The focus is expected on the interval after OK. After Cancel it is on the Cancel button,
        // because the mouse click put it there.
        QTRY_COMPARE(dlg->focusWidget(), focused);
        // Pressing the same button again closes and saves 559 with the rest.
        dlg->UName1->setText(QStringLiteral("edited"));
        QTest::mouseClick(pressed, Qt::LeftButton);
        QVERIFY(!dlg->isVisible());
        QCOMPARE(line(readFile(path), "Interval"), QByteArray("599"));
        QCOMPARE(line(readFile(path), "User Name1"), QByteArray("edited"));
    }

    void enterActsAsOKAndEscAsCancel() {
        open();
        dlg->CheckTime->setText(QStringLiteral("5"));
        dlg->Server2->setFocus();
        // Return in a line edit is passed on to the dialog, which presses its default button. So
        // this goes through the interval check and the save like a click on OK.
        QTest::keyClick(dlg->Server2, Qt::Key_Return);
        QVERIFY(!dlg->isVisible());
        QCOMPARE(line(readFile(path), "Interval"), QByteArray("5"));

        // Esc runs the Cancel check: a refused interval keeps the dialog open.
        dlg->show();
        // The same dialog is shown a second time, and key events need its window to be up first.
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        dlg->CheckTime->setText(QStringLiteral("700"));
        dlg->UName3->setFocus();
        QTest::keyClick(dlg->UName3, Qt::Key_Escape);
        QVERIFY(dlg->isVisible());
        QVERIFY(dlg->IntervalBox());
        dlg->IntervalBox()->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!dlg->IntervalBox());
        // The focus returns to the field the user was in, as with Cancel and unlike OK, which
        // would move it to the interval.
        QTRY_COMPARE(dlg->focusWidget(), dlg->UName3);
        // The refusal has left 599 in the field, so the second Esc passes the check, and the
        // dialog closes and saves as Cancel does.
        QTest::keyClick(dlg->UName3, Qt::Key_Escape);
        QVERIFY(!dlg->isVisible());
        QCOMPARE(line(readFile(path), "Interval"), QByteArray("599"));

        // Enter on another button presses that button.
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        dlg->Button1->setFocus();
        // The focused button takes the key and not the default one. If OK took it, the dialog
        // would close, so its being visible is checked along with the chooser.
        QTest::keyClick(dlg->Button1, Qt::Key_Return);
        QVERIFY(dlg->isVisible());
        QVERIFY(chooser->isVisible());
    }

    void theChooseSoundButtonShowsTheChooserWithoutAModalLoop() {
        open();
        QTest::mouseClick(dlg->Button1, Qt::LeftButton);
        // Back here at once, with the chooser on screen.
        QVERIFY(chooser->isVisible());
        // A modal chooser would block the dialog, and one run in its own loop would not have let
        // the click return.
        QVERIFY(!QApplication::activeModalWidget());
        QTest::mouseClick(dlg->Button1, Qt::LeftButton);
        QVERIFY(chooser->isVisible());
    }

    void passwordsAreMasked() {
        open();
        QTest::keyClicks(dlg->PWord1, QStringLiteral("abc"));
        QCOMPARE(dlg->PWord1->text(), QStringLiteral("abc"));
        // text() always gives the real password and displayText() what is drawn, one mask
        // character for each typed one, so "abc" shows as three stars.
        QCOMPARE(dlg->PWord1->displayText(), QStringLiteral("***"));
        for (QLineEdit* e : {dlg->PWord2, dlg->PWord3}) {
            e->setText(QStringLiteral("hello"));
            QCOMPARE(e->displayText(), QStringLiteral("*****"));
        }
        QCOMPARE(dlg->UName1->echoMode(), QLineEdit::Normal);
    }

    void editsOfAnAccountRowAreSignalled_data() {
        QTest::addColumn<QString>("field");
        // The row number is the one the signal must carry. The fields are chosen from different
        // columns, so that server, user name and password are each covered.
        QTest::addColumn<int>("row");
        QTest::newRow("server 1") << "Server1" << 1;
        QTest::newRow("user 2") << "UName2" << 2;
        QTest::newRow("password 3") << "PWord3" << 3;
        QTest::newRow("password 1") << "PWord1" << 1;
    }
    void editsOfAnAccountRowAreSignalled() {
        QFETCH(QString, field);
        QFETCH(int, row);
        open();
        QSignalSpy spy(dlg.get(), &TSetupDlg::RowEdited);
        // The row names its field as text because the dialog that owns the controls does not exist
        // yet when the data is made. A name that is missing here makes at() throw.
        const std::map<QString, QLineEdit*> fields{
            {"Server1", dlg->Server1}, {"UName2", dlg->UName2}, {"PWord3", dlg->PWord3}, {"PWord1", dlg->PWord1}};
        QLineEdit* edit = fields.at(field);
        edit->setText(QStringLiteral("set by the program"));
        dlg->CheckTime->setText(QStringLiteral("5"));
        // Neither text set from code nor a change of the interval is an edit of an account row.
        // Without this difference the load itself would signal edits for every filled field.
        QCOMPARE(spy.count(), 0);
        QTest::keyClicks(edit, QStringLiteral("ab"));
        // One signal for each typed character, so two keys give two.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toInt(), row);
    }

    // --- Closing ---

    void aFailedSaveKeepsTheDialogOpenAndTheNextCloseRetries() {
        writeFile(path, "[Setup]\nInterval=10\n");
        // The file can be read but not written, so the load succeeds and the save is what fails.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
        open();
        dlg->Server1->setText(QStringLiteral("pop.example.org"));
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        QVERIFY(dlg->isVisible());
        QCOMPARE(exceptionText(), QStringLiteral("Unable to write to ") + path + QLatin1Char('.'));
        QCOMPARE(readFile(path), QByteArray("[Setup]\nInterval=10\n"));
        QCOMPARE(dlg->Server1->text(), QStringLiteral("pop.example.org"));
        // IniDir is set although the save failed, since the directory is known before the writing
        // begins.
        QCOMPARE(IniDir, root.filePath(QStringLiteral("settings/")));
        closeExceptionBoxes();
        // Cancel too.
        QTest::mouseClick(dlg->CancelBtn, Qt::LeftButton);
        // Cancel also saves when it closes, so it must stay open after a failure in the same way.
        // Closing would lose the typed server name without a word.
        QVERIFY(dlg->isVisible());
        closeExceptionBoxes();
        ::chmod(QFile::encodeName(path).constData(), 0600);
        // With the mode put right, the same dialog saves the edit it has kept all along.
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        QVERIFY(!dlg->isVisible());
        QCOMPARE(line(readFile(path), "Server1"), QByteArray("pop.example.org"));
    }

    // A settings file that has become one the program cannot use since the
    // start (here: larger than 1 MiB) is not read: the fields stay empty, one
    // message names the file once the main window is up, and no save
    // replaces it.
    void aSettingsFileThatCannotBeUsedIsNamedAndNeverReplaced() {
        QByteArray big = "[Setup]\nInterval=10\nServer1=pop.example.org\n;";
        // The blanks follow a ";" and so belong to a comment: the file is well-formed and exceeds
        // the limit by the length of the text before them. Its size is thus the only reason to
        // refuse it.
        big += QByteArray(MaxIniFileSize, ' ');
        writeFile(path, big);
        open();
        QCOMPARE(dlg->Server1->text(), QString());
        dlg->ShowLoadNotices();
        QCOMPARE(exceptionText(), QStringLiteral("Tarvil cannot use the settings file %1: it is larger than 1 MiB "
                                                 "(%2 bytes).")
                                      .arg(path)
                                      .arg(big.size()));
        closeExceptionBoxes();
        dlg->CheckTime->setText(QStringLiteral("10"));
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        QVERIFY(dlg->isVisible());
        // The interval is valid, so OK gets as far as the save. Writing from the empty fields
        // would replace a file that was never read, and it is therefore refused.
        QCOMPARE(exceptionText(), QStringLiteral("Unable to write to ") + path + QLatin1Char('.'));
        QCOMPARE(readFile(path), big);
        closeExceptionBoxes();
    }

    void aLineBreakInAFieldIsRefusedNamingTheField() {
        writeFile(path, "[Setup]\nInterval=10\n");
        open();
        // Written as it stands, this one field would become two lines in the file, and the second
        // would set the server of row 1.
        dlg->SoundFileName->setText(QStringLiteral("/tmp/odd\nServer1=evil.example.org.wav"));
        QTest::mouseClick(dlg->OKBtn, Qt::LeftButton);
        QVERIFY(dlg->isVisible());
        QCOMPARE(exceptionText(),
                 QStringLiteral("The sound file name holds a line break or a NUL character and cannot be saved."));
        QCOMPARE(readFile(path), QByteArray("[Setup]\nInterval=10\n"));
    }

    void underAModalLoopAFailedCheckOrSaveKeepsItOpenButTheCloseCommandEndsIt() {
        writeFile(path, "[Setup]\nInterval=abc\n");
        // Two obstacles at once: the interval is no number, and the file cannot be written. The
        // steps below meet them one after the other.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
        // Not shown here, because ShowModal refuses a dialog that is already visible.
        open(false);
        QStringList steps;
        bool returned = false;
        // ShowModal does not return until the dialog is closed, so the steps have to be queued
        // beforehand and run inside its loop. Results are collected in a list and checked after
        // it, where a failed check can end the test properly.
        QTimer::singleShot(0, dlg.get(), [&] {
            steps << QStringLiteral("shown");
            QTest::mouseClick(dlg->OKBtn, Qt::LeftButton); // 'abc': conversion error
            steps << (dlg->isVisible() && !returned ? QStringLiteral("open after check") : QStringLiteral("closed"));
            closeExceptionBoxes();
            dlg->CheckTime->setText(QStringLiteral("700"));
            QTest::mouseClick(dlg->OKBtn, Qt::LeftButton); // refused
            // Closing the box sets the field to 599, and with that the next press gets past the
            // check to the save.
            if (dlg->IntervalBox())
                dlg->IntervalBox()->button(QMessageBox::Ok)->click();
            QTest::mouseClick(dlg->OKBtn, Qt::LeftButton); // 599: the save fails
            steps << (dlg->isVisible() && !returned ? QStringLiteral("open after save") : QStringLiteral("closed"));
            steps << exceptionText();
            closeExceptionBoxes();
            // The buttons stay open when a save fails, but the close command must end the loop all
            // the same, or the program could not be closed while the file is read-only.
            dlg->close(); // the close command: the save fails again, the dialog closes
        });
        // Whatever goes wrong above, the loop ends.
        QTimer::singleShot(20000, dlg.get(), [&] { dlg->done(0); });
        ShowModal(dlg.get());
        returned = true;
        QCOMPARE(steps, QStringList({QStringLiteral("shown"), QStringLiteral("open after check"),
                                     QStringLiteral("open after save"),
                                     QStringLiteral("Unable to write to ") + path + QLatin1Char('.')}));
        QVERIFY(!dlg->isVisible());
        // The box seen here comes from the last attempt, the one made by the close command; those
        // of the earlier steps were closed inside the loop.
        QCOMPARE(exceptionText(), QStringLiteral("Unable to write to ") + path + QLatin1Char('.'));
        QCOMPARE(readFile(path), QByteArray("[Setup]\nInterval=abc\n"));
        // The values stay in memory.
        QCOMPARE(dlg->CheckTime->text(), QStringLiteral("599"));
    }

    void aModalShowingWhileOnScreenIsRefused() {
        open();
        QVERIFY_THROWS_EXCEPTION(EInvalidOperation, ShowModal(dlg.get()));
        // The macro above checks just the type of the exception. The call is made a second time to
        // read its message.
        try {
            ShowModal(dlg.get());
        } catch (const EInvalidOperation& e) {
            QCOMPARE(e.Message, QStringLiteral("Cannot make a visible window modal"));
        }
        QVERIFY(dlg->isVisible());
    }

    void aHideSavesNothing() {
        open();
        dlg->CheckTime->setText(QStringLiteral("5"));
        dlg->hide();
        QVERIFY(!QFileInfo::exists(path));
        // Minimizing is a hide of another kind and must not count as closing either.
        dlg->showMinimized();
        QVERIFY(!QFileInfo::exists(path));
        // The program ends with the dialog on screen.
        QVERIFY(dlg->isVisible());
        dlg.reset();
        QVERIFY(!QFileInfo::exists(path));
        // An empty IniDir shows that no save was even tried, which a missing file alone would not
        // prove.
        QVERIFY(IniDir.isEmpty());
    }

    // --- Layout ---

    void tabOrderAndFirstFocus() {
        open();
        // The focus starts on OK although the tab order begins with the first server, so Enter
        // works at once after opening.
        QTRY_COMPARE(QApplication::focusWidget(), dlg->OKBtn);
        // Row by row: server, user name, password, security; then the
        // sign-in boxes.
        const QList<QWidget*> order{dlg->Server1,  dlg->UName1,        dlg->PWord1,    dlg->Security1, dlg->Server2,
                                    dlg->UName2,   dlg->PWord2,        dlg->Security2, dlg->Server3,   dlg->UName3,
                                    dlg->PWord3,   dlg->Security3,     dlg->OKBtn,     dlg->CancelBtn, dlg->CheckTime,
                                    dlg->SoundBox, dlg->SoundFileName, dlg->Button1,   dlg->SignIn1,   dlg->SignIn2,
                                    dlg->SignIn3};
        QWidget* w = order.first();
        // Starts from the first server and follows the focus chain. Labels and other widgets that
        // do not take Tab are passed over, so the list holds just what a user reaches with the
        // key.
        for (qsizetype i = 1; i < order.size(); ++i) {
            do
                w = w->nextInFocusChain();
            while (!(w->focusPolicy() & Qt::TabFocus));
            QCOMPARE(w, order[i]);
        }
        QVERIFY(dlg->OKBtn->isDefault());
    }

    void captionsAndFonts() {
        open(false);
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Setup"));
        QCOMPARE(dlg->Label9->text(), QStringLiteral("How often do you want to check for new mail?"));
        QCOMPARE(dlg->Label10->text(), QStringLiteral("minutes"));
        QCOMPARE(dlg->Label5->text(), QStringLiteral("Play a sound when you get new mail?"));
        QCOMPARE(dlg->SoundBox->text(), QStringLiteral("Yes"));
        QCOMPARE(dlg->Button1->text(), QStringLiteral("Choose Sound..."));
        QCOMPARE(dlg->Label1->text(), QStringLiteral("POP3 Server"));
        QCOMPARE(dlg->Label2->text(), QStringLiteral("User Name"));
        QCOMPARE(dlg->Label3->text(), QStringLiteral("Password"));
        QCOMPARE(dlg->Label6->text(), QStringLiteral("1"));
        QCOMPARE(dlg->Label8->text(), QStringLiteral("3"));
        QCOMPARE(dlg->OKBtn->text(), QStringLiteral("OK"));
        QCOMPARE(dlg->CancelBtn->text(), QStringLiteral("Cancel"));
        QVERIFY(!dlg->OKBtn->icon().isNull());
        QVERIFY(!dlg->CancelBtn->icon().isNull());
        QVERIFY(dlg->Label9->font().bold());
        // Sizes are design pixels put through Scaled, so the checks hold at other display scales
        // too.
        QCOMPARE(dlg->Label9->font().pixelSize(), Scaled(14));
        // The headings are bold and the fields are not, so the field must not inherit the font of
        // its surroundings.
        QVERIFY(!dlg->CheckTime->font().bold());
        QCOMPARE(dlg->Label1->font().pixelSize(), Scaled(17));
        QCOMPARE(dlg->Label1->palette().color(QPalette::WindowText), QColor(0x80, 0, 0x80));
        QCOMPARE(dlg->Server1->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        QCOMPARE(dlg->Server1->font().pixelSize(), Scaled(15));
        QCOMPARE(dlg->Server1->palette().color(QPalette::Text), QColor(0, 0, 0x80));
        QVERIFY(dlg->SoundBox->isChecked());
    }

    void everyCaptionCanBeReadWhole_data() {
        QTest::addColumn<int>("fontGrowth"); // percent
        QTest::newRow("design fonts") << 100;
        QTest::newRow("a larger desktop font") << 180;
    }
    void everyCaptionCanBeReadWhole() {
        QFETCH(int, fontGrowth);
        open(false);
        const QList<QWidget*> captioned{dlg->Label9, dlg->Label10, dlg->Label5,   dlg->SoundBox, dlg->Button1,
                                        dlg->Label1, dlg->Label2,  dlg->Label3,   dlg->Label6,   dlg->Label7,
                                        dlg->Label8, dlg->OKBtn,   dlg->CancelBtn};
        // Each widget's font grows by the same factor, 14 pixels becoming 25 with whole-number
        // division. The layout does not follow by itself, so ArrangeControls has to be called
        // before measuring.
        if (fontGrowth != 100) {
            for (QWidget* w : dlg->findChildren<QWidget*>()) {
                QFont f = w->font();
                f.setPixelSize(f.pixelSize() * fontGrowth / 100);
                w->setFont(f);
            }
            dlg->ArrangeControls();
        }
        for (QWidget* w : captioned) {
            // A control narrower or lower than its size hint would cut off its caption. The object
            // name in the message tells which one it was.
            QVERIFY2(w->width() >= w->sizeHint().width(), qPrintable(w->objectName() + w->property("text").toString()));
            QVERIFY2(w->height() >= w->sizeHint().height(), qPrintable(w->property("text").toString()));
        }
        // Direct children have coordinates relative to the dialog, so their geometry can be
        // compared with its rectangle. Children that are windows of their own, such as boxes, use
        // screen coordinates and are left out.
        for (QWidget* w : dlg->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (w->isWindow())
                continue;
            QVERIFY2(dlg->rect().contains(w->geometry()), qPrintable(w->property("text").toString()));
        }
        // The arrangement holds: left to right, top to bottom, no overlaps.
        const QList<QList<QWidget*>> rows{{dlg->Label9, dlg->CheckTime, dlg->Label10},
                                          {dlg->Label5, dlg->SoundBox, dlg->SoundFileName, dlg->Button1},
                                          {dlg->Label1, dlg->Label2, dlg->Label3},
                                          {dlg->Label6, dlg->Server1, dlg->UName1, dlg->PWord1},
                                          {dlg->Label7, dlg->Server2, dlg->UName2, dlg->PWord2},
                                          {dlg->Label8, dlg->Server3, dlg->UName3, dlg->PWord3},
                                          {dlg->OKBtn, dlg->CancelBtn}};
        // Neighbours are compared strictly, so two controls of a row may not even share a column
        // of pixels. Checking neighbours is enough, because the order carries on along the row.
        for (const auto& row : rows)
            for (qsizetype i = 1; i < row.size(); ++i)
                QVERIFY2(row[i - 1]->geometry().right() < row[i]->geometry().left(),
                         qPrintable(row[i]->property("text").toString()));
        // Every control of a row must end above every control of the next, not just the first
        // ones, since they differ in height and a tall button could reach down into the next row.
        for (qsizetype r = 1; r < rows.size(); ++r)
            for (QWidget* above : rows[r - 1])
                for (QWidget* below : rows[r])
                    QVERIFY(above->geometry().bottom() < below->geometry().top());
        // Columns stay under their headings.
        QVERIFY(dlg->Label1->geometry().left() > dlg->Server1->geometry().left());
        QVERIFY(dlg->Label2->geometry().left() >= dlg->UName1->geometry().left());
        QVERIFY(dlg->Label3->geometry().left() >= dlg->PWord1->geometry().left());
        QCOMPARE(dlg->Server1->geometry().left(), dlg->Server3->geometry().left());
        // Equal limits mean that the user cannot resize the dialog; its size comes from the
        // arrangement alone.
        QCOMPARE(dlg->minimumSize(), dlg->maximumSize());
        // At the design fonts the dialog must not fall below its design size of 694 by 277.
        if (fontGrowth == 100)
            QVERIFY(dlg->width() >= Scaled(694) && dlg->height() >= Scaled(277));
    }

    // --- Where the settings file is ---

    // Beside the executable when it is there already or the program runs
    // from its build directory; in the configuration directory otherwise,
    // even where the executable's directory could be written.
    void theSettingsFileIsBesideTheExecutableOrInTheConfigDirectory_data() {
        QTest::addColumn<QString>("executable"); // below a temporary directory
        QTest::addColumn<QStringList>("files");  // that exist there
        QTest::addColumn<QString>("expected");   // "beside" or "config"
        QTest::newRow("installed, nothing yet") << "bin/tarvil" << QStringList{} << "config";
        QTest::newRow("installed, settings in the configuration directory")
            << "bin/tarvil" << QStringList{"config/tarvil.ini"} << "config";
        // One existing file beside the executable is enough, and the next row shows that it also
        // wins over one in the configuration directory.
        QTest::newRow("settings already beside") << "bin/tarvil" << QStringList{"bin/tarvil.ini"} << "beside";
        QTest::newRow("beside wins over the configuration directory")
            << "bin/tarvil" << QStringList{"bin/tarvil.ini", "config/tarvil.ini"} << "beside";
        QTest::newRow("an extension is replaced") << "bin/tarvil.bin" << QStringList{"bin/tarvil.ini"} << "beside";
        // CMakeCache.txt is what marks a build directory. There the file goes beside the
        // executable even before it exists, and even if the configuration directory already has
        // one.
        QTest::newRow("build directory") << "build/tarvil" << QStringList{"build/CMakeCache.txt"} << "beside";
        QTest::newRow("build directory with settings in the configuration directory")
            << "build/tarvil" << QStringList{"build/CMakeCache.txt", "config/tarvil.ini"} << "beside";
        QTest::newRow("a directory that does not exist") << "a.d/tarvil" << QStringList{} << "config";
    }
    void theSettingsFileIsBesideTheExecutableOrInTheConfigDirectory() {
        QFETCH(QString, executable);
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        QTemporaryDir place;
        QDir().mkpath(place.filePath(QStringLiteral("bin")));
        QDir().mkpath(place.filePath(QStringLiteral("build")));
        QDir().mkpath(place.filePath(QStringLiteral("config")));
        // The files are empty, since the choice depends on whether they exist and not on what they
        // hold.
        for (const QString& file : files)
            writeFile(place.filePath(file), "");
        const QString exe = place.filePath(executable);
        const QString config = place.filePath(QStringLiteral("config"));
        // The name is built from the executable's directory and a fixed file name, so
        // "bin/tarvil.bin" leads to "bin/tarvil.ini" and not to "bin/tarvil.bin.ini".
        const QString beside = QFileInfo(exe).absolutePath() + QStringLiteral("/tarvil.ini");
        QCOMPARE(ChooseIniFileName(exe, config),
                 expected == QLatin1String("beside") ? beside : config + QStringLiteral("/tarvil.ini"));
    }
};

// Makes a full QApplication before the test object, which initTestCase relies on when it uses qApp
// and which the widgets need.
QTEST_MAIN(TestSetupDlg)
#include "test_setupdlg.moc"
