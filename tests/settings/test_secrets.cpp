// SPDX-License-Identifier: GPL-3.0-or-later
// Protected passwords with the key file, in a private session bus that offers
// no Secret Service: the protected form, values that cannot be decrypted, the
// key file made once and never replaced, and telling "no service" from "slow
// to answer" and from "no session bus".
#include "app/ProgramIdentity.h"
#include "desktop/Secrets.h"
#include "platform/Exception.h"
#include "private_session.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

namespace {
TSecretsOptions keyFileIn(const QString& dir) {
    TSecretsOptions options;
    options.ConfigDir = dir;
    options.UseSecretService = false;
    return options;
}

// The Secret Service first, with these time limits.
TSecretsOptions serviceFirst(const QString& dir, int serviceTimeout, int jobTimeout) {
    // ConfigDir stays set although the service is asked first, because a test that gets no key
    // from the service goes on to use the key file in that directory.
    TSecretsOptions options = keyFileIn(dir);
    options.UseSecretService = true;
    options.ServiceTimeout = serviceTimeout;
    options.JobTimeout = jobTimeout;
    return options;
}

// A missing or unreadable file gives an empty array, just as an empty file does. A test that must
// know the key file is there has to check the size as well, as theKeyFileIsMadeOnceWithMode0600
// does with its 32 bytes.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A fake service of the helper's, once it owns its name on the bus.
std::unique_ptr<QProcess> startFake(const QString& mode) {
    // The caller owns the process. If the function gives up, the unique_ptr destroys the QProcess,
    // and that kills a helper that is still running.
    auto fake = std::make_unique<QProcess>();
    fake->start(QStringLiteral(SECRETS_HELPER), {mode});
    // The helper prints "ready" when its name is taken. Without this wait a protector could look
    // at the bus too early, find no service and make the test pass or fail by chance. After 10
    // seconds without the line the result is null, which the tests check with QVERIFY.
    if (!fake->waitForReadyRead(10000) || fake->readLine() != "ready\n")
        return nullptr;
    return fake;
}

// Waiting for the end matters as much as the kill: the bus gives up the helper's name when its
// connection is gone, and the next test may count on there being no service. The pointer itself
// stays set and is freed by its owner.
void stop(std::unique_ptr<QProcess>& process) {
    process->kill();
    process->waitForFinished(5000);
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky:
// 0100600 becomes 0600, and a directory with 041777 gives 1777. A failed stat gives 0, which none
// of the expected modes equals.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}
} // namespace

// QtTest runs the private slots in the order they stand, and one whose name ends in _data first
// supplies the rows for its partner. The key file in dir is made by the first Protect that needs
// it and then serves the later tests, so no test may change or remove it there.
class TestSecrets : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

  private slots:
    // If this fails, QtTest runs none of the tests. Without a bus, the tests that tell one kind of
    // silent service from another would all end in the same state.
    void initTestCase() { QVERIFY(QDBusConnection::sessionBus().isConnected()); }

    void passwordsComeBackWhole_data() {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << "hunter2";
        QTest::newRow("one character") << "x";
        QTest::newRow("not ASCII") << QStringLiteral("p\u00E4ssw\u00F6rd \u2713");
        QTest::newRow("300 characters") << QString(300, QLatin1Char('z'));
        QTest::newRow("line break") << "two\nlines";
        // A password that itself has the protected form must still be sealed. If Protect passed it
        // through as already done, Reveal would later fail on it and the password would be lost.
        QTest::newRow("looks protected") << "enc1f:AAAA";
    }
    void passwordsComeBackWhole() {
        QFETCH(QString, password);
        TPasswordProtector protector(keyFileIn(dir.path()));
        const QString stored = protector.Protect(password);
        QVERIFY(stored.startsWith(QLatin1String("enc1f:")));
        // A short password can turn up in the base64 text by chance: "x" is itself a base64
        // character. From six characters on, as with "hunter2", such a chance match is no longer a
        // concern.
        if (password.size() >= 6)
            QVERIFY(!stored.contains(password));
        QVERIFY(TPasswordProtector::IsProtected(stored));
        QCOMPARE(protector.Reveal(stored), std::optional<QString>(password));
        // A later run, with the key read from the file.
        TPasswordProtector later(keyFileIn(dir.path()));
        // This protector has sealed nothing itself. It is given the stored value as a start of the
        // program would find it, so the password can come back only through the key in the file.
        later.Prepare({stored});
        QCOMPARE(later.Reveal(stored), std::optional<QString>(password));
    }

    // The same text sealed twice must give two different values, or the settings file would show
    // which accounts share a password. mid(6) cuts off "enc1f:", and the first 12 bytes of the
    // decoded rest are the nonce.
    void everyValueHasItsOwnNonce() {
        TPasswordProtector protector(keyFileIn(dir.path()));
        const QString a = protector.Protect(QStringLiteral("same"));
        const QString b = protector.Protect(QStringLiteral("same"));
        QVERIFY(a != b);
        // The size is checked first because left(12) of a shorter array returns what there is, and
        // the comparison after it would then be about something other than two whole nonces.
        QCOMPARE(QByteArray::fromBase64(a.mid(6).toLatin1()).left(12).size(), 12);
        QVERIFY(QByteArray::fromBase64(a.mid(6).toLatin1()).left(12) !=
                QByteArray::fromBase64(b.mid(6).toLatin1()).left(12));
        // No password stays no password: an empty field is stored as an empty value and not as a
        // sealed empty text.
        QCOMPARE(protector.Protect(QString()), QString());
    }

    // The rows pin down the prefix: "enc" at the very start, at least one digit, then lower-case
    // letters or none, then a colon. So "enc12:abcd" is protected, while "enc:abcd" has no digit
    // and "enc1" has no colon.
    void protectedIsToldFromClear_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("isProtected");
        QTest::newRow("key file form") << "enc1f:abcd" << true;
        QTest::newRow("keyring form") << "enc1k:abcd" << true;
        // A form with another number still counts as protected. Taken for clear text it would be
        // sealed a second time, and the original value could not be got back from the file by a
        // program that knows the form.
        QTest::newRow("a later form") << "enc2x:abcd" << true;
        QTest::newRow("clear") << "hunter2" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no colon") << "enc1fabcd" << false;
        QTest::newRow("capitals") << "ENC1F:abcd" << false;
        QTest::newRow("not at the start") << " enc1f:abcd" << false;
        QTest::newRow("no digits") << "enc:abcd" << false;
        QTest::newRow("letters before digits") << "encf1:abcd" << false;
        QTest::newRow("capital letter after the digits") << "enc1F:abcd" << false;
        QTest::newRow("several digits, no letters") << "enc12:abcd" << true;
        QTest::newRow("nothing after the prefix") << "enc1" << false;
    }
    void protectedIsToldFromClear() {
        QFETCH(QString, value);
        QFETCH(bool, isProtected);
        QCOMPARE(TPasswordProtector::IsProtected(value), isProtected);
        // A clear value is the password itself.
        if (!isProtected) {
            // For a clear value, the empty one included, Reveal answers with the value itself and
            // not with nullopt. nullopt is kept for protected values that cannot be opened.
            TPasswordProtector protector(keyFileIn(dir.path()));
            QCOMPARE(protector.Reveal(value), std::optional<QString>(value));
        }
    }

    void aChangedValueRevealsNothing_data() {
        QTest::addColumn<int>("damage");
        // The numbers are the case labels of the switch in the test. A new case needs the bound
        // raised as well, or it never runs.
        for (int i = 0; i < 9; ++i)
            QTest::newRow(QByteArray::number(i).constData()) << i;
    }
    void aChangedValueRevealsNothing() {
        QFETCH(int, damage);
        TPasswordProtector protector(keyFileIn(dir.path()));
        const QString good = protector.Protect(QStringLiteral("secret password"));
        // The decoded bytes are a 12-byte nonce, the ciphertext and the tag, in that order. Index
        // 0 therefore lies in the nonce, index 14 is the third byte of the ciphertext, and the
        // last index lies in the tag.
        QByteArray sealed = QByteArray::fromBase64(good.mid(6).toLatin1());
        QString bad;
        switch (damage) {
        case 0: // a bit of the nonce
            sealed[0] = char(sealed[0] ^ 1);
            bad = QStringLiteral("enc1f:") + QString::fromLatin1(sealed.toBase64());
            break;
        case 1: // a bit of the ciphertext
            sealed[14] = char(sealed[14] ^ 0x80);
            bad = QStringLiteral("enc1f:") + QString::fromLatin1(sealed.toBase64());
            break;
        case 2: // a bit of the tag
            sealed[sealed.size() - 1] = char(sealed[sealed.size() - 1] ^ 1);
            bad = QStringLiteral("enc1f:") + QString::fromLatin1(sealed.toBase64());
            break;
        case 3: // cut short
            // Eight base64 characters carry up to six bytes, so the end of the tag is gone while
            // the prefix and the nonce are whole.
            bad = good.left(good.size() - 8);
            break;
        case 4: // not base64
            // The length stays as it was: characters 10 and 11, which lie behind the six of the
            // prefix, become two that the base64 alphabet does not have.
            bad = good.left(10) + QStringLiteral("!!") + good.mid(12);
            break;
        case 5: // told it lives in the other store
            bad = QStringLiteral("enc1k:") + good.mid(6);
            break;
        case 6: // a form this program does not know
            bad = QStringLiteral("enc2f:") + good.mid(6);
            break;
        case 7: // nothing after the tag
            bad = QStringLiteral("enc1f:");
            break;
        case 8: // shorter than nonce and tag
            // Of the 20 bytes the nonce takes 12, and the 8 left over are too few for a tag, so
            // this must be noticed before anything is split off or decrypted.
            bad = QStringLiteral("enc1f:") + QString::fromLatin1(QByteArray(20, 'a').toBase64());
            break;
        }
        // Each damaged value still has a protected prefix. That is why Reveal has to answer
        // nullopt: handing back the text would send it to the server as if it were a clear
        // password.
        QVERIFY(TPasswordProtector::IsProtected(bad));
        QCOMPARE(protector.Reveal(bad), std::nullopt);
        // The undamaged value is revealed last, to show that a failed attempt leaves the protector
        // and its key usable.
        QCOMPARE(protector.Reveal(good), std::optional<QString>(QStringLiteral("secret password")));
    }

    void anotherKeyRevealsNothing() {
        QTemporaryDir other;
        TPasswordProtector mine(keyFileIn(dir.path()));
        TPasswordProtector theirs(keyFileIn(other.path()));
        // The second directory holds no key file at all, so this also covers a settings file
        // copied without its key.
        QCOMPARE(theirs.Reveal(mine.Protect(QStringLiteral("pw"))), std::nullopt);
        // Looking does not make a key file.
        QVERIFY(!QFileInfo::exists(theirs.KeyFilePath()));
    }

    void theKeyFileIsMadeOnceWithMode0600() {
        QTemporaryDir base;
        // Neither "config" nor "tarvil" exists yet, so Protect has to make the directories as well
        // as the file.
        const QString config = base.filePath(QStringLiteral("config/tarvil"));
        TPasswordProtector first(keyFileIn(config));
        first.Prepare();
        QVERIFY(!QFileInfo::exists(first.KeyFilePath())); // only when a value needs it
        const QString stored = first.Protect(QStringLiteral("pw"));
        QCOMPARE(first.KeyFilePath(), config + QStringLiteral("/tarvil.key"));
        QCOMPARE(modeOf(first.KeyFilePath()), mode_t(0600));
        // Its directory, made for it, is the user's alone from the start.
        QCOMPARE(modeOf(config), mode_t(0700));
        const QByteArray key = readFile(first.KeyFilePath());
        QCOMPARE(key.size(), 32);
        QVERIFY(!key.contains("pw"));
        // A second protector on the same directory must take the key it finds. A new key would
        // leave everything sealed before it unreadable, so both the bytes of the file and the old
        // value are checked.
        TPasswordProtector second(keyFileIn(config));
        QVERIFY(second.Protect(QStringLiteral("other")).startsWith(QLatin1String("enc1f:")));
        QCOMPARE(readFile(first.KeyFilePath()), key);
        QCOMPARE(second.Reveal(stored), std::optional<QString>(QStringLiteral("pw")));
        // Nothing else was left in the directory.
        QCOMPARE(QDir(config).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("tarvil.key")});
    }

    void aDamagedKeyFileIsNeverReplaced() {
        QTemporaryDir config;
        const QString path = config.filePath(QStringLiteral("tarvil.key"));
        {
            // The block closes the file, and so writes its 9 bytes out, before the protector looks
            // at it. A usable key has 32.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("too short");
        }
        TPasswordProtector protector(keyFileIn(config.path()));
        // Failing loudly is the point: a fresh key written over the damaged file would take away
        // the last chance to restore the old one and the passwords sealed under it.
        QVERIFY_THROWS_EXCEPTION(Exception, protector.Protect(QStringLiteral("pw")));
        QCOMPARE(readFile(path), QByteArray("too short"));
    }

    // A key file others could read is made private; one that is not a
    // regular file of the user's own is refused: not read, not used, not
    // replaced. Either way the user is told once, with the file named.
    void aKeyFileOthersCouldReachIsRepairedOrRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("used");
        QTest::newRow("mode 0644") << "0644" << true;
        QTest::newRow("mode 0660") << "0660" << true;
        QTest::newRow("mode 0602") << "0602" << true;
        QTest::newRow("mode 0600") << "0600" << true;
        QTest::newRow("another user's") << "foreign" << false;
        QTest::newRow("a symbolic link") << "link" << false;
        QTest::newRow("a directory") << "directory" << false;
        QTest::newRow("a FIFO") << "fifo" << false;
    }
    void aKeyFileOthersCouldReachIsRepairedOrRefused() {
        QFETCH(QString, kind);
        QFETCH(bool, used);
        // Giving a file to another user takes root, so for an ordinary user this row is skipped
        // and the others still run.
        if (kind == QLatin1String("foreign") && ::geteuid() != 0)
            QSKIP("another user's file needs root to make");
        QTemporaryDir config;
        TPasswordProtector first(keyFileIn(config.path()));
        const QString stored = first.Protect(QStringLiteral("pw"));
        const QString path = first.KeyFilePath();
        const QByteArray native = QFile::encodeName(path);
        const QByteArray key = readFile(path);
        const QString elsewhere = config.filePath(QStringLiteral("elsewhere.key"));
        if (kind.startsWith(QLatin1Char('0'))) {
            // The row's text is read as octal, so "0644" gives the mode 0644 and not the decimal
            // number 644.
            QVERIFY(::chmod(native.constData(), kind.toUInt(nullptr, 8)) == 0);
        } else if (kind == QLatin1String("foreign")) {
            QVERIFY(::chown(native.constData(), 65534, 65534) == 0);
        } else {
            // The real key is moved aside and not deleted. The link then leads to a perfectly good
            // key, which proves that it is refused for being a link. The FIFO has no writer, so a
            // plain blocking open for reading would hang the test.
            QVERIFY(QFile::rename(path, elsewhere));
            if (kind == QLatin1String("link"))
                QVERIFY(QFile::link(elsewhere, path));
            else if (kind == QLatin1String("directory"))
                QVERIFY(QDir().mkdir(path));
            else
                QVERIFY(::mkfifo(native.constData(), 0600) == 0);
        }
        // lstat looks at the entry itself, where stat would follow the link. The inode number,
        // taken before and after, shows whether the entry was replaced by a new one of the same
        // name.
        struct stat before {};
        QCOMPARE(::lstat(native.constData(), &before), 0);

        TPasswordProtector later(keyFileIn(config.path()));
        later.Prepare({stored});
        const QStringList notices = later.TakeNotices();
        QCOMPARE(later.Reveal(stored).has_value(), used);
        struct stat after {};
        QCOMPARE(::lstat(native.constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_uid, before.st_uid);
        if (used) {
            QCOMPARE(after.st_mode & 07777, mode_t(0600));
            QCOMPARE(readFile(path), key);
            // A mode of 0600 needs no repair and gives no notice; the three wider modes give one
            // each.
            QCOMPARE(notices.size(), kind == QLatin1String("0600") ? 0 : 1);
            if (!notices.isEmpty())
                QVERIFY2(notices.first().contains(path) && notices.first().contains(QLatin1String("private to you")),
                         qPrintable(notices.first()));
            QVERIFY(later.Protect(QStringLiteral("more")).startsWith(QLatin1String("enc1f:")));
            return;
        }
        // The whole mode is compared here, file type included: what is refused must not be
        // repaired either.
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().contains(path) && notices.first().contains(QLatin1String("has not been used")),
                 qPrintable(notices.first()));
        // Nothing is protected under it, and nothing replaces it.
        QVERIFY_THROWS_EXCEPTION(Exception, later.Protect(QStringLiteral("more")));
        QCOMPARE(::lstat(native.constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        // TakeNotices hands over what has gathered and empties the list, so an empty answer here
        // means that the failed Protect did not report the same file a second time.
        QVERIFY(later.TakeNotices().isEmpty());
        if (kind == QLatin1String("foreign"))
            QCOMPARE(readFile(path), key);
    }

    // Whoever can change the key file's directory can remove or replace the
    // key file: the directory is checked as the key file is. One others could
    // write to is made 0700, with one notice naming it; one of another user's
    // is refused, with one notice: its key file is not read, and no key file
    // is made there.
    void theKeyFilesDirectoryIsRepairedOrRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("keyFileBefore"); // a value was protected under a key file there
        QTest::addColumn<bool>("used");
        QTest::addColumn<int>("modeAfter");
        QTest::addColumn<QString>("notice"); // a part of the one notice, or empty: none
        // Each of the eight kinds runs twice, with a key file already in the directory and without
        // one, which makes 16 rows. Mode 0755 is left as it is because others can read there but
        // not write; 0702 is repaired because of its last digit.
        for (const bool before : {true, false}) {
            const char* const what = before ? "" : ", no key file yet";
            QTest::addRow("mode 0777%s", what) << "0777" << before << true << 0700 << "made private to you";
            QTest::addRow("mode 1777%s", what) << "1777" << before << true << 0700 << "made private to you";
            QTest::addRow("mode 0770%s", what) << "0770" << before << true << 0700 << "made private to you";
            QTest::addRow("mode 0702%s", what) << "0702" << before << true << 0700 << "made private to you";
            QTest::addRow("mode 0755%s", what) << "0755" << before << true << 0755 << "";
            QTest::addRow("mode 0700%s", what) << "0700" << before << true << 0700 << "";
            QTest::addRow("another user's%s", what) << "foreign" << before << false << 0755 << "has not been used";
            QTest::addRow("another user's, open to all%s", what)
                << "foreign 0777" << before << false << 0777 << "has not been used";
        }
    }
    void theKeyFilesDirectoryIsRepairedOrRefused() {
        QFETCH(QString, kind);
        QFETCH(bool, keyFileBefore);
        QFETCH(bool, used);
        QFETCH(int, modeAfter);
        QFETCH(QString, notice);
        if (kind.startsWith(QLatin1String("foreign")) && ::geteuid() != 0)
            QSKIP("another user's directory needs root to make");
        QTemporaryDir base;
        const QString config = base.filePath(QStringLiteral("tarvil"));
        QVERIFY(QDir().mkdir(config));
        const QByteArray native = QFile::encodeName(config);
        QString stored;
        QByteArray key;
        if (keyFileBefore) {
            // The key file and the value are made while the directory is still in order, so that
            // what happens later is due to the changed owner or mode.
            TPasswordProtector first(keyFileIn(config));
            stored = first.Protect(QStringLiteral("pw"));
            key = readFile(first.KeyFilePath());
        }
        if (kind.startsWith(QLatin1String("foreign")))
            QVERIFY(::chown(native.constData(), 65534, 65534) == 0);
        // The last word of the kind is the mode: "foreign 0777" gives "0777". Plain "foreign" has
        // no digits in it, and the directory then gets 0755.
        const QString mode = kind.section(QLatin1Char(' '), -1);
        QVERIFY(::chmod(native.constData(), mode.startsWith(QLatin1Char('0')) || mode.startsWith(QLatin1Char('1'))
                                                ? mode.toUInt(nullptr, 8)
                                                : 0755) == 0);
        // The listing is taken after the directory has been changed and before the protector sees
        // it. Comparing it at the end also catches a temporary file left behind.
        const QStringList entriesBefore = QDir(config).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);

        TPasswordProtector later(keyFileIn(config));
        later.Prepare(keyFileBefore ? QStringList{stored} : QStringList{});
        QString more;
        try {
            // Where the directory is refused, this throws and "more" stays empty. The handler
            // fails the test if the row expected success, and otherwise wants the directory named
            // in the message.
            more = later.Protect(QStringLiteral("more"));
        } catch (const Exception& e) {
            QVERIFY2(!used, qPrintable(e.Message));
            QVERIFY2(e.Message.contains(config), qPrintable(e.Message));
        }
        // Notices are taken after both Prepare and Protect. If each of the two reported the
        // directory, there would be two here and the count would fail.
        const QStringList notices = later.TakeNotices();
        QCOMPARE(modeOf(config), mode_t(modeAfter));
        QCOMPARE(notices.size(), notice.isEmpty() ? 0 : 1);
        if (!notice.isEmpty())
            QVERIFY2(notices.first().contains(config) && notices.first().contains(notice), qPrintable(notices.first()));
        if (used) {
            QVERIFY(more.startsWith(QLatin1String("enc1f:")));
            QCOMPARE(later.Reveal(more), std::optional<QString>(QStringLiteral("more")));
            if (keyFileBefore) {
                QCOMPARE(later.Reveal(stored), std::optional<QString>(QStringLiteral("pw")));
                QCOMPARE(readFile(later.KeyFilePath()), key);
            }
            return;
        }
        // Refused: nothing read, nothing made or changed there, and told once.
        QVERIFY(more.isEmpty());
        // The row runs as root, who could read the key file in spite of its owner. nullopt
        // therefore shows a decision not to use it, and not a failed open.
        if (keyFileBefore)
            QCOMPARE(later.Reveal(stored), std::nullopt);
        QCOMPARE(QDir(config).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), entriesBefore);
        QVERIFY_THROWS_EXCEPTION(Exception, later.Protect(QStringLiteral("again")));
        QVERIFY(later.TakeNotices().isEmpty());
        if (keyFileBefore)
            QCOMPARE(readFile(later.KeyFilePath()), key);
    }

    void withNoServiceOnTheBusTheKeyFileIsChosenAtOnce() {
        TSecretsOptions options = keyFileIn(dir.path());
        options.UseSecretService = true;
        TPasswordProtector protector(options);
        QElapsedTimer clock;
        clock.start();
        protector.Prepare();
        // The time limits are the defaults here. An answer in under a second shows that a bus
        // without the service is recognised as such and not waited out.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(protector.ServiceState(), TSecretServiceState::NoService);
        QCOMPARE(protector.NewValueStore(), TKeyStore::KeyFile);
        QVERIFY(protector.Protect(QStringLiteral("pw")).startsWith(QLatin1String("enc1f:")));
    }

    void aServiceSlowToAnswerIsWaitedForWithinTheLimit() {
        auto holder = startFake(QStringLiteral("hold-name"));
        QVERIFY(holder);

        const TSecretsOptions options = serviceFirst(dir.path(), 1500, 1500);
        TPasswordProtector protector(options);
        QElapsedTimer clock;
        clock.start();
        protector.Prepare({QStringLiteral("enc1k:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")});
        const qint64 waited = clock.elapsed();
        // Stopped before the checks, since a failed check leaves the function at once.
        stop(holder);
        // It waited for the service, and not for ever.
        QVERIFY2(waited >= 1400 && waited < 6000, qPrintable(QString::number(waited)));
        QCOMPARE(protector.ServiceState(), TSecretServiceState::NoAnswer);
        QCOMPARE(protector.NewValueStore(), TKeyStore::KeyFile);
        QCOMPARE(protector.Reveal(QStringLiteral("enc1k:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")), std::nullopt);
        // Saves go on, with the key file, without waiting.
        clock.restart();
        QVERIFY(protector.Protect(QStringLiteral("pw")).startsWith(QLatin1String("enc1f:")));
        // The service is not asked again for each value: another wait would take about 1500 ms and
        // break this bound.
        QVERIFY(clock.elapsed() < 500);
    }

    void aKeyringReadThatNeverEndsIsCutOffAtTheLimit() {
        auto keyring = startFake(QStringLiteral("answer-search"));
        QVERIFY(keyring);
        const QString stored = QStringLiteral("enc1k:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        // The read limit of 1500 ms lies below the service limit of 3000 ms. The lower bound of
        // 1400 leaves the timers a little play, and the upper one only tells a limited wait from
        // an endless one.
        const TSecretsOptions options = serviceFirst(dir.path(), 3000, 1500);
        // Twice: a read left unfinished does not hold up the next one beyond
        // its own limit.
        for (int run = 0; run < 2; ++run) {
            TPasswordProtector protector(options);
            QElapsedTimer clock;
            clock.start();
            protector.Prepare({stored});
            const qint64 waited = clock.elapsed();
            QVERIFY2(waited >= 1400 && waited < 6000, qPrintable(QString::number(waited)));
            // The key is there but could not be read: no new one is made.
            QCOMPARE(protector.ServiceState(), TSecretServiceState::KeyLocked);
            QCOMPARE(protector.NewValueStore(), TKeyStore::KeyFile);
            QCOMPARE(protector.Reveal(stored), std::nullopt);
        }
        // The service goes away; the reads left behind end on their own.
        stop(keyring);
        // Runs the event loop so that the unfinished reads can end here and not in the middle of
        // the next test.
        QTest::qWait(500);
    }

    void aServiceWithoutADefaultCollectionGetsNoKey() {
        // Storing would ask the user to make a keyring at start-up.
        auto keyring = startFake(QStringLiteral("no-default"));
        QVERIFY(keyring);
        const TSecretsOptions options = serviceFirst(dir.path(), 3000, 3000);
        TPasswordProtector protector(options);
        QElapsedTimer clock;
        clock.start();
        protector.Prepare();
        const qint64 waited = clock.elapsed();
        stop(keyring);
        // Both limits are 3000 ms, so finishing in under 2000 ms means that the service's answer
        // settled the matter and not a timeout.
        QVERIFY2(waited < 2000, qPrintable(QString::number(waited)));
        QCOMPARE(protector.ServiceState(), TSecretServiceState::CannotStore);
        QCOMPARE(protector.NewValueStore(), TKeyStore::KeyFile);
    }

    void withoutASessionBusTheKeyFileIsChosen() {
        // A process of its own is needed because QtDBus keeps one session connection per process,
        // and initTestCase has already opened this one's. The changed address goes into the
        // child's environment alone.
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(SECRETS_HELPER), {QStringLiteral("probe"), dir.path()});
        QVERIFY(probe.waitForFinished(10000));
        QCOMPARE(probe.exitCode(), 0);
        // The helper prints the state and the store as two numbers with a blank between them, so
        // both sides have to be built from the same enumerations.
        QCOMPARE(probe.readAllStandardOutput().trimmed(), QByteArray::number(int(TSecretServiceState::NoBus)) + ' ' +
                                                              QByteArray::number(int(TKeyStore::KeyFile)));
    }
};

int main(int argc, char** argv) {
    // A result of 0 or more is the exit code of a run that is already over, and this process ends
    // with it. A negative one means that the tests are to run here.
    const int outer = RunInPrivateSession(argc, argv, TPrivateSession::Bare, 240);
    if (outer >= 0)
        return outer;
    // Made after that decision, and before the first use of D-Bus, which needs an application
    // object.
    QCoreApplication app(argc, argv);
    // The names the key file and the keyring entry take, as the program sets them.
    SetProgramIdentity(TarvilIdentity());
    TestSecrets test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_secrets.moc"
