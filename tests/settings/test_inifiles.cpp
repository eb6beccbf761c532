// SPDX-License-Identifier: GPL-3.0-or-later
// The INI file on real files in a temporary directory: byte-for-byte round
// trips, case-insensitive names, the 255-character cut, the integer rule, and
// the atomic replace (mode, symbolic links, read-only files, kill -9).
#include "platform/Exception.h"
#include "platform/IniFiles.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// QVERIFY and QCOMPARE return from this helper alone, so after a failure here the calling test is
// marked as failed but runs on. The bytes are surely on disk only once the QFile is destroyed at
// the end, because write() may still hold them in its buffer; readers must open the path after
// this function has returned.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A file that cannot be opened gives a marker text and not an empty array, so a comparison tells
// "missing" from "present but empty" and shows the marker in its failure message.
QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll();
}

// stat() follows symbolic links, so for a link this is the mode of its target. The mask drops the
// file type and keeps the permission, set-id and sticky bits; a failed stat() gives 0, which
// matches none of the modes the tests expect.
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Tells a replaced file from one written in place: a rename puts another inode at the name, while
// writing into the old file keeps its number. The structure is zeroed first, so a failed stat()
// yields 0 and not stray memory.
ino_t inodeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}

// Turns the exception of a failed save into its message and a successful save into an empty
// string. Tests compare the result with QString(), so an unexpected failure shows its reason in
// the test log; other exception types pass through.
QString updateError(TIniFile& ini) {
    try {
        ini.UpdateFile();
    } catch (const Exception& e) {
        return e.Message;
    }
    return {};
}
} // namespace

class TestIniFiles : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // The settings file under test, set by init(). It does not exist when a test function or a
    // data row begins.
    QString path;

  private slots:
    // Qt Test calls this before each test function and before each row of a data-driven one.
    // QFile::remove deletes a symbolic link itself and not its target, but it does not delete a
    // directory, so a test that makes one at this name has to take it away.
    void init() {
        path = dir.filePath(QStringLiteral("tarvil.ini"));
        QFile::remove(path);
    }

    // Two writes touch one section: Interval is changed in its line and Server1 is new. The new
    // key belongs after Legacy, the last key of the section, and before the closing comment, which
    // stays at the end. The header "[ setup ]" has to match "Setup" in spite of its blanks and
    // case, or a second section would be appended. The last line has no line break and must not
    // gain one.
    void everyOtherByteSurvivesASave() {
        // CRLF endings, a byte-order mark, a comment, an unknown section and
        // key, a value that is not UTF-8, blanks around names.
        const QByteArray before = "\xEF\xBB\xBF; written by hand\r\n"
                                  "[Other]\r\n"
                                  "  colour = dark  \r\n"
                                  "\r\n"
                                  "[ setup ]\r\n"
                                  "Interval=5\r\n"
                                  "Legacy=\xE9t\xE9\r\n"
                                  "; the end of setup\r\n"
                                  "\r\n"
                                  "[Last]\r\n"
                                  "k=v";
        writeFile(path, before);
        TIniFile ini(path);
        // Before any write the contents are the raw bytes of the file, so loading alone normalises
        // nothing: neither the mark at the start nor the byte \xE9, which is not valid UTF-8 here.
        QCOMPARE(ini.Contents(), before);
        ini.WriteString(QStringLiteral("Setup"), QStringLiteral("Interval"), QStringLiteral("10"));
        ini.WriteString(QStringLiteral("Setup"), QStringLiteral("Server1"), QStringLiteral("pop.example.org"));
        QCOMPARE(updateError(ini), QString());
        const QByteArray after = "\xEF\xBB\xBF; written by hand\r\n"
                                 "[Other]\r\n"
                                 "  colour = dark  \r\n"
                                 "\r\n"
                                 "[ setup ]\r\n"
                                 "Interval=10\r\n"
                                 "Legacy=\xE9t\xE9\r\n"
                                 "Server1=pop.example.org\r\n"
                                 "; the end of setup\r\n"
                                 "\r\n"
                                 "[Last]\r\n"
                                 "k=v";
        QCOMPARE(readFile(path), after);
    }

    void namesMatchWithoutRegardToCase_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lower-case key") << QByteArray("[Setup]\nuser name2=bob\n") << "Setup"
                                        << "User Name2"
                                        << "bob";
        QTest::newRow("upper-case section") << QByteArray("[SETUP]\nServer1=a\n") << "Setup"
                                            << "Server1"
                                            << "a";
        QTest::newRow("blanks around the key") << QByteArray("[Setup]\n  Sound\t=1\n") << "Setup"
                                               << "Sound"
                                               << "1";
        // Of two equal keys the first one counts. The write must go to that same line as well: had
        // it changed the second, the read after it would still give "1".
        QTest::newRow("first of two") << QByteArray("[Setup]\nA=1\nA=2\n") << "Setup"
                                      << "a"
                                      << "1";
        QTest::newRow("other section's key") << QByteArray("[Other]\nA=1\n[Setup]\n") << "Setup"
                                             << "A"
                                             << "<none>";
        QTest::newRow("comment is no key") << QByteArray("[Setup]\n;A=1\n") << "Setup"
                                           << "A"
                                           << "<none>";
        // Blanks (spaces and tabs) around "=" and at the end of the line are
        // no part of the value.
        QTest::newRow("blanks around the value") << QByteArray("[Setup]\nInterval=  15 \n") << "Setup"
                                                 << "Interval"
                                                 << "15";
        QTest::newRow("blanks around = of a protected value")
            << QByteArray("[Setup]\nPassword1 = enc1f:AAAA\n") << "Setup"
            << "Password1"
            << "enc1f:AAAA";
        QTest::newRow("tabs and a CR LF") << QByteArray("[Setup]\r\nServer1\t=\tpop.example.org \t\r\n") << "Setup"
                                          << "Server1"
                                          << "pop.example.org";
        QTest::newRow("blanks inside the value") << QByteArray("[Setup]\nSoundFile= /a b/c d.wav \n") << "Setup"
                                                 << "SoundFile"
                                                 << "/a b/c d.wav";
        QTest::newRow("only blanks") << QByteArray("[Setup]\nServer2= \t \n") << "Setup"
                                     << "Server2"
                                     << "";
        QTest::newRow("UTF-8 value") << QByteArray("[Setup]\nName=J\xC3\xB6rg\n") << "Setup"
                                     << "Name" << QStringLiteral("J\u00F6rg");
        // Bytes that are not UTF-8 are read as Latin-1: none is replaced.
        QTest::newRow("Latin-1 value") << QByteArray("[Setup]\nSoundFile=/snd/m\xE9lodie.wav\n") << "Setup"
                                       << "SoundFile" << QStringLiteral("/snd/m\u00E9lodie.wav");
        // One bad sequence makes the whole value Latin-1, not just its bad byte: the lone lead
        // byte \xC3 has no second byte, so "ab\xC3" reads as three characters, the last being
        // U+00C3.
        QTest::newRow("UTF-8 cut short at the end") << QByteArray("[Setup]\nName=ab\xC3\n") << "Setup"
                                                    << "Name" << QStringLiteral("ab\u00C3");
        // ED A0 80 has the shape of a three-byte UTF-8 sequence but would encode the surrogate
        // U+D800, which UTF-8 forbids. It is therefore read as three Latin-1 characters, one for
        // each byte.
        QTest::newRow("an encoded surrogate") << QByteArray("[Setup]\nName=\xED\xA0\x80\n") << "Setup"
                                              << "Name" << QStringLiteral("\u00ED\u00A0\u0080");
    }
    // Reads the value and then writes and reads the same name, so that lookup and write are held
    // to the same matching rule.
    void namesMatchWithoutRegardToCase() {
        QFETCH(QByteArray, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        writeFile(path, file);
        TIniFile ini(path);
        QCOMPARE(ini.ReadString(section, key, QStringLiteral("<none>")), expected);
        // A write lands on the same line, with the file's own spelling kept.
        ini.WriteString(section, key, QStringLiteral("new"));
        QCOMPARE(ini.ReadString(section, key, QString()), QStringLiteral("new"));
        if (expected != QLatin1String("<none>"))
            QCOMPARE(ini.Contents().count('\n'), file.count('\n'));
    }

    // The sections in the order they first appear, each once however spelt,
    // and none from a comment or a key's value.
    void sectionsAreListedOnceInFileOrder() {
        // The blanks around "[ Microsoft ]" and inside it are dropped, and "[google]" is the same
        // section as "[Google]", listed in its first spelling. "[Third" counts as a header
        // although its closing bracket is missing. The mark before the first header must not hide
        // it, and "[x]" is only the value of a key.
        writeFile(path, "\xEF\xBB\xBF[Google]\nScope=[x]\n; [Comment]\n  [ Microsoft ]  \nA=1\n[google]\n[Third\n");
        TIniFile ini(path);
        QCOMPARE(ini.Sections(), QStringList({"Google", "Microsoft", "Third"}));
        // A file that does not exist is read as an empty one and raises no error, so its list of
        // sections is empty.
        QVERIFY(TIniFile(dir.filePath(QStringLiteral("missing.ini"))).Sections().isEmpty());
    }

    // A save of values nobody changed leaves every byte of their lines.
    void aValueWrittenAsItReadsKeepsItsBytes_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("key");
        QTest::newRow("Latin-1") << QByteArray("[Setup]\nSoundFile=/snd/m\xE9lodie.wav\n") << "SoundFile";
        QTest::newRow("blanks around =") << QByteArray("[Setup]\r\nPassword1 = enc1f:AAAA\r\n") << "Password1";
        QTest::newRow("trailing tab") << QByteArray("[Setup]\nServer1=pop.example.org\t\n") << "Server1";
        QTest::newRow("cut UTF-8 on a last line") << QByteArray("[Setup]\nUser Name1=j\xC3") << "User Name1";
    }
    void aValueWrittenAsItReadsKeepsItsBytes() {
        QFETCH(QByteArray, file);
        QFETCH(QString, key);
        writeFile(path, file);
        TIniFile ini(path);
        // The whole value is read because ReadString stops at 255 characters. Writing back a cut
        // value would be a real change and not the unchanged save meant here.
        const QString value = ini.ReadWholeString(QStringLiteral("Setup"), key, QString());
        ini.WriteString(QStringLiteral("Setup"), key, value);
        // The contents are checked before the save and the file after it, so a failure shows
        // whether the write or the save altered the bytes.
        QCOMPARE(ini.Contents(), file);
        QCOMPARE(updateError(ini), QString());
        QCOMPARE(readFile(path), file);
    }

    // What stands before the value, here "Password1 = " with its blanks, stays as it was, while
    // the blanks after the old value go with it. A changed value is written as UTF-8 even where
    // the old one was Latin-1: each \xE9 of the new name becomes \xC3\xA9.
    void aChangedValueKeepsTheKeyPartOfItsLine() {
        writeFile(path, "[Setup]\nPassword1 = enc1f:AAAA  \nSoundFile=/snd/m\xE9lodie.wav\n");
        TIniFile ini(path);
        ini.WriteString(QStringLiteral("Setup"), QStringLiteral("Password1"), QStringLiteral("enc1f:BBBB"));
        ini.WriteString(QStringLiteral("Setup"), QStringLiteral("SoundFile"), QStringLiteral("/snd/\u00E9t\u00E9.wav"));
        QCOMPARE(ini.Contents(), QByteArray("[Setup]\nPassword1 = enc1f:BBBB\nSoundFile=/snd/\xC3\xA9t\xC3\xA9.wav\n"));

        // A bare CR that ends the file stays after the new value.
        writeFile(path, "[Setup]\nInterval=$1p\r");
        // The CR counts as the line's end although no LF follows, so only "$1p" is replaced by
        // "7". Taking the CR as part of the value would lose it.
        TIniFile cr(path);
        cr.WriteString(QStringLiteral("Setup"), QStringLiteral("Interval"), QStringLiteral("7"));
        QCOMPARE(cr.Contents(), QByteArray("[Setup]\nInterval=7\r"));
    }

    void longValuesAreCutToTheirFirst255Characters() {
        // The value has 300 characters, and the change of letter at 200 makes the cut visible:
        // ReadString gives the 200 x and the first 55 y, ReadWholeString all 300.
        const QString value = QString(200, QLatin1Char('x')) + QString(100, QLatin1Char('y'));
        writeFile(path, "[Setup]\nSoundFile=" + value.toUtf8() + "\n");
        TIniFile ini(path);
        QCOMPARE(ini.ReadString(QStringLiteral("Setup"), QStringLiteral("SoundFile"), QString()), value.left(255));
        QCOMPARE(ini.ReadWholeString(QStringLiteral("Setup"), QStringLiteral("SoundFile"), QString()), value);
    }

    // The default in this test is true, so false can only come from a value that was read as the
    // number zero. Text that is no integer, such as "yes", a bare "0x" or "0 0", falls back to the
    // default, and every other integer, negative ones included, counts as true.
    void yesNoValuesGoThroughTheIntegerRule_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("expected");
        QTest::newRow("0") << QByteArray("Sound=0") << false;
        QTest::newRow("0X0") << QByteArray("Sound=0X0") << false;
        QTest::newRow("1") << QByteArray("Sound=1") << true;
        QTest::newRow("-1") << QByteArray("Sound=-1") << true;
        QTest::newRow("2") << QByteArray("Sound=2") << true;
        QTest::newRow("$10") << QByteArray("Sound=$10") << true;
        QTest::newRow("0x10") << QByteArray("Sound=0x10") << true;
        QTest::newRow("yes: default") << QByteArray("Sound=yes") << true;
        QTest::newRow("0x: default") << QByteArray("Sound=0x") << true;
        QTest::newRow("empty: default") << QByteArray("Sound=") << true;
        QTest::newRow("missing: default") << QByteArray("Other=0") << true;
        // The blanks at the end of the line are no part of the value.
        QTest::newRow("trailing blank") << QByteArray("Sound=0 ") << false;
        QTest::newRow("blank inside: default") << QByteArray("Sound=0 0") << true;
    }
    void yesNoValuesGoThroughTheIntegerRule() {
        QFETCH(QByteArray, line);
        QFETCH(bool, expected);
        writeFile(path, "[Setup]\n" + line + "\n");
        // The object is const: reading a value needs no change to it.
        const TIniFile ini(path);
        QCOMPARE(ini.ReadBool(QStringLiteral("Setup"), QStringLiteral("Sound"), true), expected);
    }

    // Starts without a file, so the first write also makes the section header. Booleans are stored
    // as 1 and 0, and an empty value still gets its line, "User Name1=", so the key exists
    // afterwards. Mode 0600 keeps a new file readable by its owner only.
    void aNewFileHoldsTheSectionAndTheKeysInWriteOrder() {
        TIniFile ini(path);
        ini.WriteString(QStringLiteral("Setup"), QStringLiteral("Interval"), QStringLiteral("10"));
        ini.WriteBool(QStringLiteral("Setup"), QStringLiteral("Sound"), true);
        ini.WriteBool(QStringLiteral("Setup"), QStringLiteral("Other"), false);
        ini.WriteString(QStringLiteral("Setup"), QStringLiteral("User Name1"), QString());
        QCOMPARE(updateError(ini), QString());
        QCOMPARE(readFile(path), QByteArray("[Setup]\nInterval=10\nSound=1\nOther=0\nUser Name1=\n"));
        QCOMPARE(modeOf(path), mode_t(0600));
    }

    // Each row shows where "K=v" goes when Setup has no such key. It follows the last key of the
    // section, or its header when there is none, so that comments and blank lines before the next
    // section stay with that section. A missing section is added at the end of the file.
    void missingKeysAndSectionsAreAdded_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("key after the section's last key") << QByteArray("[Setup]\nA=1\n\n; next\n[Other]\nB=2\n")
                                                          << QByteArray("[Setup]\nA=1\nK=v\n\n; next\n[Other]\nB=2\n");
        QTest::newRow("key right after an empty section's header")
            << QByteArray("[Setup]\n; nothing yet\n[Other]\n") << QByteArray("[Setup]\nK=v\n; nothing yet\n[Other]\n");
        // The last line is first given the line break it lacks; without that the new header would
        // run on as "x=1[Setup]" and become part of the value.
        QTest::newRow("section after a last line without line break")
            << QByteArray("[Other]\nx=1") << QByteArray("[Other]\nx=1\n[Setup]\nK=v\n");
        QTest::newRow("key after a last line without line break")
            << QByteArray("[Setup]\nx=1") << QByteArray("[Setup]\nx=1\nK=v\n");
        // Both added lines end in CR LF because the file's existing lines do; a bare LF would
        // leave the file with mixed endings.
        QTest::newRow("the file's own line endings")
            << QByteArray("[Other]\r\nx=1\r\n") << QByteArray("[Other]\r\nx=1\r\n[Setup]\r\nK=v\r\n");
        // The CR at the end is completed to one CR LF by adding the LF alone. Adding a full CR LF
        // would leave a stray CR behind the old value.
        QTest::newRow("key after a last line ending in a bare CR")
            << QByteArray("[Setup]\r\nx=1\r") << QByteArray("[Setup]\r\nx=1\r\nK=v\r\n");
        // A CR without an LF does not set the style of new lines: this file has no CR LF pair, so
        // the added lines end in LF. Only the last CR is completed, and the one after "[Other]"
        // stays bare.
        QTest::newRow("section after a last line ending in a bare CR")
            << QByteArray("[Other]\rx=1\r") << QByteArray("[Other]\rx=1\r\n[Setup]\nK=v\n");
    }
    void missingKeysAndSectionsAreAdded() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        writeFile(path, before);
        TIniFile ini(path);
        ini.WriteString(QStringLiteral("Setup"), QStringLiteral("K"), QStringLiteral("v"));
        QCOMPARE(updateError(ini), QString());
        QCOMPARE(readFile(path), after);
    }

    void valuesReadBackExactly_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("value");
        // A value's own leading U+FEFF is no byte-order mark.
        QTest::newRow("leading U+FEFF") << QByteArray("[Setup]\n") << QString::fromUtf8("\uFEFFabc");
        QTest::newRow("U+FEFF after the file's mark")
            << QByteArray("\xEF\xBB\xBF[Setup]\n") << QString::fromUtf8("\uFEFF");
        // The CR of a last line is the start of its line end, not its value.
        QTest::newRow("last line ending in a bare CR") << QByteArray("[Setup]\nServer1=old\r") << QStringLiteral("abc");
    }
    // The value is read back twice, first from the object that wrote it and then from a second one
    // that loads the saved file. The key written after it shows that the first value did not
    // disturb the line that follows.
    void valuesReadBackExactly() {
        QFETCH(QByteArray, file);
        QFETCH(QString, value);
        writeFile(path, file);
        TIniFile ini(path);
        ini.WriteString(QStringLiteral("Setup"), QStringLiteral("Server1"), value);
        ini.WriteString(QStringLiteral("Setup"), QStringLiteral("Server2"), QStringLiteral("x"));
        QCOMPARE(ini.ReadWholeString(QStringLiteral("Setup"), QStringLiteral("Server1"), QString()), value);
        QCOMPARE(updateError(ini), QString());
        const TIniFile again(path);
        QCOMPARE(again.Contents(), ini.Contents());
        QCOMPARE(again.ReadWholeString(QStringLiteral("Setup"), QStringLiteral("Server1"), QString()), value);
        QCOMPARE(again.ReadWholeString(QStringLiteral("Setup"), QStringLiteral("Server2"), QString()),
                 QStringLiteral("x"));
    }

    // Each text would change its meaning in the file. A line break in the value would turn
    // "Server1=evil" into a key of its own, and a key "Sound=File" with value "x" would read back
    // as the key Sound with the value "File=x", since the first "=" ends the key.
    void lineBreaksAndNulAreNeverWritten_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("LF in value") << "SoundFile"
                                     << "/tmp/a\nServer1=evil";
        QTest::newRow("CR in value") << "SoundFile"
                                     << "a\rb";
        QTest::newRow("NUL in value") << "SoundFile" << QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b");
        QTest::newRow("LF in key") << "Sound\nFile"
                                   << "x";
        QTest::newRow("= in key") << "Sound=File"
                                  << "x";
    }
    void lineBreaksAndNulAreNeverWritten() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QByteArray before = "[Setup]\nSoundFile=old\n";
        writeFile(path, before);
        TIniFile ini(path);
        // The refusal comes from the write itself and not from the save, and it must come before
        // anything is changed: the comparison below finds the contents untouched.
        QVERIFY_THROWS_EXCEPTION(Exception, ini.WriteString(QStringLiteral("Setup"), key, value));
        QCOMPARE(ini.Contents(), before);
    }

    void anExistingFilesModeIsKeptAndItIsReplacedWhole() {
        writeFile(path, "[Setup]\nA=1\n");
        // 0640 differs from the 0600 that a new file gets, so the check below can tell a kept mode
        // from the default of a new file.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
        // The old file still stands at its name while its replacement is written beside it, so the
        // two inode numbers cannot be equal by reuse.
        const ino_t inode = inodeOf(path);
        TIniFile ini(path);
        ini.WriteString(QStringLiteral("Setup"), QStringLiteral("A"), QStringLiteral("2"));
        QCOMPARE(updateError(ini), QString());
        QCOMPARE(readFile(path), QByteArray("[Setup]\nA=2\n"));
        QCOMPARE(modeOf(path), mode_t(0640));
        // Renamed over, never rewritten in place.
        QVERIFY(inodeOf(path) != inode);
        // Nothing left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("tarvil.ini")});
    }

    // The target lies in another directory. Renaming the new file over the name that was opened
    // would put a regular file in place of the link and leave the target with the old contents, so
    // the save has to resolve the link first.
    void aSymbolicLinkIsFollowedToItsTarget() {
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("real.ini"));
        writeFile(target, "[Setup]\nA=1\n");
        QVERIFY(QFile::link(target, path));
        TIniFile ini(path);
        QCOMPARE(ini.ReadString(QStringLiteral("Setup"), QStringLiteral("A"), QString()), QStringLiteral("1"));
        ini.WriteString(QStringLiteral("Setup"), QStringLiteral("A"), QStringLiteral("2"));
        QCOMPARE(updateError(ini), QString());
        QVERIFY(QFileInfo(path).isSymLink());
        QCOMPARE(readFile(target), QByteArray("[Setup]\nA=2\n"));
        QFile::remove(path);
    }

    // The name exists as a link but leads nowhere, so reading finds nothing. The save has to
    // create the file at the far end, with the mode of a new file, and keep the link.
    void aDanglingSymbolicLinkGetsItsTargetMade() {
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("new.ini"));
        QVERIFY(QFile::link(target, path));
        TIniFile ini(path);
        ini.WriteString(QStringLiteral("Setup"), QStringLiteral("A"), QStringLiteral("1"));
        QCOMPARE(updateError(ini), QString());
        QVERIFY(QFileInfo(path).isSymLink());
        QCOMPARE(readFile(target), QByteArray("[Setup]\nA=1\n"));
        QCOMPARE(modeOf(target), mode_t(0600));
        QFile::remove(path);
    }

    // A save removes what a killed one left behind. A name belongs to such a temporary if it is a
    // dot, the exact file name, ".tarvil-save." and exactly six letters or digits. The rows vary
    // one part at a time: the case, the length (five and seven), a hyphen and the name of another
    // settings file.
    void onlyUnlockedTemporariesOfTheSavesOwnFormAreRemoved() {
        writeFile(path, "[Setup]\nServer1=a\n");
        // One thing placed beside the settings file: its name, what stands there, and whether a
        // save is expected to remove it.
        struct Entry {
            QString name;
            enum { Plain, Locked, Link, Directory, Foreign } kind;
            bool removed;
        };
        const QList<Entry> entries{
            {QStringLiteral(".tarvil.ini.tarvil-save.Ab12Cd"), Entry::Plain, true},
            {QStringLiteral(".tarvil.ini.tarvil-save.zz99ZZ"), Entry::Plain, true},
            // A save in progress holds its file locked, however old it looks.
            {QStringLiteral(".tarvil.ini.tarvil-save.Ef34Gh"), Entry::Locked, false},
            // The user's files, and names of another form.
            {QStringLiteral(".tarvil.ini.backup"), Entry::Plain, false},
            {QStringLiteral(".tarvil.ini.Ab12Cd"), Entry::Plain, false},
            {QStringLiteral(".TARVIL.INI.tarvil-save.Ab12Cd"), Entry::Plain, false},
            {QStringLiteral(".tarvil.ini.TARVIL-SAVE.Ab12Cd"), Entry::Plain, false},
            {QStringLiteral(".tarvil.ini.tarvil-save.Ab12C"), Entry::Plain, false},
            {QStringLiteral(".tarvil.ini.tarvil-save.Ab12Cde"), Entry::Plain, false},
            {QStringLiteral(".tarvil.ini.tarvil-save.Ab-2Cd"), Entry::Plain, false},
            {QStringLiteral(".other.ini.tarvil-save.Ij56Kl"), Entry::Plain, false},
            // Only regular files of the user's own.
            {QStringLiteral(".tarvil.ini.tarvil-save.Li12Nk"), Entry::Link, false},
            {QStringLiteral(".tarvil.ini.tarvil-save.Di12Rr"), Entry::Directory, false},
            {QStringLiteral(".tarvil.ini.tarvil-save.No12Bd"), Entry::Foreign, false},
        };
        // The target of the Link entry. Its contents are checked after the save, so that neither
        // the link is removed nor the file behind it touched.
        const QString linked = dir.filePath(QStringLiteral("linked"));
        writeFile(linked, "not ours to remove");
        // Keeps the locked files open until the checks are done. flock() gives up its lock when
        // the last descriptor of the open file is closed, so without this list the lock would end
        // with its loop turn and the file would count as a leftover.
        QList<std::shared_ptr<QFile>> held;
        // Two days ago, as a clock put forward would see a save in progress.
        const QDateTime old = QDateTime::currentDateTime().addDays(-2);
        for (const Entry& e : entries) {
            const QString f = dir.filePath(e.name);
            if (e.kind == Entry::Link) {
                QVERIFY(QFile::link(linked, f));
                continue;
            }
            if (e.kind == Entry::Directory) {
                QVERIFY(QDir().mkdir(f));
                continue;
            }
            writeFile(f, "[Setup]\n");
            auto file = std::make_shared<QFile>(f);
            QVERIFY(file->open(QIODevice::ReadWrite));
            QVERIFY(file->setFileTime(old, QFileDevice::FileModificationTime));
            if (e.kind == Entry::Locked) {
                // The lock belongs to this open file and not to the process, so it also stands
                // against another open of the same file by the save in this test. LOCK_NB makes a
                // lock that is already taken fail at once instead of hanging the test.
                QCOMPARE(::flock(file->handle(), LOCK_EX | LOCK_NB), 0);
                held << file;
            }
            // Only root may give a file away. For other users the file stays their own and fits
            // the form of a leftover, so a save may rightly remove it, and the loop of checks
            // below passes it over.
            if (e.kind == Entry::Foreign && ::geteuid() == 0)
                QCOMPARE(::chown(QFile::encodeName(f).constData(), 65534, 65534), 0);
        }
        TIniFile ini(path);
        ini.WriteString(QStringLiteral("Setup"), QStringLiteral("Server1"), QStringLiteral("b"));
        QCOMPARE(updateError(ini), QString());
        for (const Entry& e : entries) {
            // A file of another user is only such as root.
            if (e.kind == Entry::Foreign && ::geteuid() != 0)
                continue;
            const QFileInfo f(dir.filePath(e.name));
            // exists() follows a link and is false when the target is missing, so a link counts as
            // gone only if it is no longer there as a link either.
            const bool gone = !f.exists() && !f.isSymLink();
            QVERIFY2(gone == e.removed, qPrintable(e.name));
        }
        QCOMPARE(readFile(linked), QByteArray("not ours to remove"));
        held.clear();
        // Clears the shared directory for the tests that list it. Each name is tried both as a
        // directory and as a file; the call that does not fit fails without effect.
        for (const Entry& e : entries) {
            QDir(dir.path()).rmdir(e.name);
            QFile::remove(dir.filePath(e.name));
        }
        QFile::remove(linked);
    }

    void aSaveInProgressIsNeverTakenForALeftover() {
        // Another program saving the same file all the while: neither save
        // ever loses its temporary file to the other's clean-up.
        writeFile(path, "[Setup]\nMine=0\n");
        QProcess other;
        // INI_SAVER is the path of the helper program, set when the test is built. Its first
        // output is the sign that it is running, so the saves below really compete with it.
        other.start(QStringLiteral(INI_SAVER), {QStringLiteral("loop"), path});
        QVERIFY(other.waitForReadyRead(10000));
        for (int i = 0; i < 300; ++i) {
            TIniFile ini(path);
            ini.WriteString(QStringLiteral("Setup"), QStringLiteral("Mine"), QString::number(i));
            QCOMPARE(updateError(ini), QString());
        }
        // The helper must still be going after the 300 saves: if one of its own had failed and
        // ended it, these would have met no rival. Its error output is checked after the kill for
        // the same reason.
        QCOMPARE(other.state(), QProcess::Running);
        other.kill();
        QVERIFY(other.waitForFinished(10000));
        QCOMPARE(other.readAllStandardError(), QByteArray());
        // The kill may have left a temporary file behind. This save is made without any write, so
        // the clean-up must not depend on a changed value.
        TIniFile last(path);
        QCOMPARE(updateError(last), QString());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("tarvil.ini")});
    }

    void anOwnerOnlyFileIsSavedWithMode0600() {
        writeFile(path, "[Setup]\nA=1\n");
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        TIniFile ini(path);
        // Overrides the rule that an existing file keeps its mode: 0644 becomes 0600 with the
        // save, where it would otherwise stay 0644.
        ini.SetOwnerOnly(true);
        ini.WriteString(QStringLiteral("Setup"), QStringLiteral("A"), QStringLiteral("2"));
        QCOMPARE(updateError(ini), QString());
        QCOMPARE(modeOf(path), mode_t(0600));
        QCOMPARE(readFile(path), QByteArray("[Setup]\nA=2\n"));
    }

    // The directory can still be written, so a rename over the file would succeed. The save
    // therefore has to respect the mode of the file itself, and it must leave no temporary file
    // when it refuses.
    void aReadOnlyFileIsLeftAsItWas() {
        const QByteArray before = "[Setup]\nA=1\n";
        writeFile(path, before);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
        TIniFile ini(path);
        ini.WriteString(QStringLiteral("Setup"), QStringLiteral("A"), QStringLiteral("2"));
        QCOMPARE(updateError(ini), QStringLiteral("Unable to write to ") + QFileInfo(path).absoluteFilePath());
        QCOMPARE(readFile(path), before);
        QCOMPARE(modeOf(path), mode_t(0444));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("tarvil.ini")});
        ::chmod(QFile::encodeName(path).constData(), 0600);
    }

    void somethingThatIsNoFileIsNotReplaced() {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("tarvil.ini")));
        TIniFile ini(path);
        ini.WriteString(QStringLiteral("Setup"), QStringLiteral("A"), QStringLiteral("2"));
        QCOMPARE(updateError(ini), QStringLiteral("Unable to write to ") + path);
        QVERIFY(QFileInfo(path).isDir());
        // init() removes files only, so the directory has to go here or the next test would find
        // it at the settings file's name.
        QDir(dir.path()).rmdir(QStringLiteral("tarvil.ini"));
    }

    // What stands at the name is no regular file, or is larger than 1 MiB:
    // it is not read and nothing waits for it (a pipe for its writer, an
    // endless device for its end). The file reads as empty, says why, and is
    // never replaced.
    void anOddFileIsNotReadAndNeverWaitedFor_data() {
        QTest::addColumn<QString>("kind");    // what stands at the name
        QTest::addColumn<QString>("problem"); // empty: it is read
        QTest::newRow("a named pipe without a writer") << "pipe"
                                                       << "it is a named pipe, not a regular file";
        QTest::newRow("a link to a named pipe") << "link to pipe"
                                                << "it is a named pipe, not a regular file";
        QTest::newRow("an endless device") << "/dev/zero"
                                           << "it is a character device, not a regular file";
        QTest::newRow("a directory") << "directory"
                                     << "it is a directory, not a regular file";
        QTest::newRow("one byte over 1 MiB") << "1048577"
                                             << "it is larger than 1 MiB (1048577 bytes)";
        QTest::newRow("1 GiB") << "1073741824"
                               << "it is larger than 1 MiB (1073741824 bytes)";
        QTest::newRow("exactly 1 MiB") << "1048576"
                                       << "";
    }
    // Makes the odd thing, times the reading of it and then tries a save. It works in a directory
    // of its own so that the listings before and after the save can be compared.
    void anOddFileIsNotReadAndNeverWaitedFor() {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        QTemporaryDir place;
        QString file = place.filePath(QStringLiteral("odd.ini"));
        if (kind.endsWith(QLatin1String("pipe"))) {
            const QString pipe = place.filePath(QStringLiteral("pipe"));
            QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
            if (kind == QLatin1String("pipe"))
                file = pipe;
            else
                QVERIFY(QFile::link(pipe, file));
        } else if (kind.startsWith(QLatin1Char('/'))) {
            file = kind;
        } else if (kind == QLatin1String("directory")) {
            QVERIFY(QDir().mkdir(file));
        } else {
            // A settings line, then blanks up to the size; sparse where large.
            const qint64 size = kind.toLongLong();
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The trailing ";" puts all the filler into a comment line, so the value A stays "1"
            // at any size. The head has 13 bytes, which leaves 1048563 blanks for the row of
            // exactly 1 MiB.
            const QByteArray head = "[Setup]\nA=1\n;";
            QVERIFY(f.write(head) == head.size());
            if (size <= 2 * MaxIniFileSize)
                QVERIFY(f.write(QByteArray(size - head.size(), ' ')) == size - head.size());
            // Brings the 1 GiB file to its size without writing its data; smaller files already
            // have theirs, so nothing changes for them.
            QVERIFY(f.resize(size));
            f.close();
        }
        const QStringList before = QDir(place.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        // Should a read wait for the pipe's writer after all, a writer comes
        // after three seconds and goes at once, so that the test ends.
        std::atomic<bool> done{false};
        // Opening a pipe for reading blocks until a writer opens it. The thread first waits 100
        // times 30 ms, about three seconds, and stops early once done is set. In rows without a
        // pipe its open fails because the name is missing, and it ends.
        std::thread writer([&done, pipe = QFile::encodeName(place.filePath(QStringLiteral("pipe")))] {
            for (int i = 0; i < 100 && !done; ++i)
                QThread::msleep(30);
            while (!done) {
                // With O_NONBLOCK, opening a pipe for writing fails with ENXIO while nobody has it
                // open for reading, so the thread cannot get stuck itself. When it succeeds a
                // reader is waiting, and closing at once gives that reader the end of the file.
                const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                    return;
                }
                // ENXIO means only that no reader is there yet, so it is tried again; any other
                // error will not pass by waiting.
                if (errno != ENXIO)
                    return;
                QThread::msleep(30);
            }
        });
        QElapsedTimer clock;
        clock.start();
        // The constructor does the reading, so the clock covers just this line.
        TIniFile ini(file);
        const qint64 took = clock.elapsed();
        // The thread is stopped and joined before the first check. A failed check returns from the
        // test, and destroying a std::thread that was not joined ends the whole program.
        done = true;
        writer.join();
        // One second lies well below the three that a blocked read would have to wait for its
        // writer, so a slow machine still passes and a waiting read does not.
        QVERIFY2(took < 1000, qPrintable(QStringLiteral("%1 ms").arg(took)));
        if (problem.isEmpty()) {
            QVERIFY2(!ini.Problem(), qPrintable(ini.Problem().value_or(QString())));
            QCOMPARE(ini.ReadString(QStringLiteral("Setup"), QStringLiteral("A"), QString()), QStringLiteral("1"));
            return;
        }
        // The problem is kept with the object and not thrown, so a program can start with empty
        // settings and report the reason. Writing a value is still accepted in memory; it is the
        // save that refuses.
        QCOMPARE(ini.Problem().value_or(QString()), problem);
        QCOMPARE(ini.Contents(), QByteArray());
        ini.WriteString(QStringLiteral("Setup"), QStringLiteral("A"), QStringLiteral("2"));
        // For the link the message names the link and not the pipe behind it, since
        // absoluteFilePath() does not resolve links.
        QCOMPARE(updateError(ini), QStringLiteral("Unable to write to ") + QFileInfo(file).absoluteFilePath());
        QCOMPARE(QDir(place.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
        // The listing above leaves out pipes, as QDir shows them only with QDir::System, so the
        // pipe is looked for by its name.
        if (kind.endsWith(QLatin1String("pipe")))
            QVERIFY(QFileInfo(place.filePath(QStringLiteral("pipe"))).exists());
    }

    // The file is only ever replaced whole: a directory that cannot be
    // written, or a file-size limit hit in the middle of the save, leaves it
    // as it was.
    void aSaveReplacesTheFileWholeOrNotAtAll_data() {
        QTest::addColumn<bool>("closed"); // the directory cannot be written
        QTest::addColumn<int>("limit");   // file-size limit in bytes, 0: none
        QTest::addColumn<bool>("saved");
        QTest::newRow("closed directory") << true << 0 << false;
        QTest::newRow("closed directory, size limit") << true << 2000 << false;
        QTest::newRow("size limit") << false << 2000 << false;
        QTest::newRow("size limit above the new file") << false << 100000 << true;
    }
    void aSaveReplacesTheFileWholeOrNotAtAll() {
        QFETCH(bool, closed);
        QFETCH(int, limit);
        QFETCH(bool, saved);
        QTemporaryDir place;
        const QString file = place.filePath(QStringLiteral("tarvil.ini"));
        QByteArray before = "; keep me\n[Setup]\nA=1\n[Other]\n";
        for (int i = 0; i < 100; ++i)
            before += "key" + QByteArray::number(i) + "=" + QByteArray(30, 'o') + "\n";
        writeFile(file, before);
        // Taken before the helper runs: equal bytes alone would not rule out that the file was
        // replaced by a copy of itself.
        const ino_t inode = inodeOf(file);
        const QString value(8000, QLatin1Char('n'));
        QStringList args{QStringLiteral("once"), file, QStringLiteral("Setup"), QStringLiteral("A"), value};
        if (limit > 0)
            args << QStringLiteral("limit") << QString::number(limit);
        // As root the helper gives up its rights first, so that the directory
        // really is closed to it.
        const QByteArray dirPath = QFile::encodeName(place.path());
        // The directory mode does not stop root, so the helper runs as another user. It is given
        // the file but not the directory, which lets others only read and enter it: the file could
        // be written, yet no temporary can be made beside it.
        if (closed && ::geteuid() == 0) {
            QVERIFY(::chown(QFile::encodeName(file).constData(), 65534, 65534) == 0);
            QVERIFY(::chmod(dirPath.constData(), 0755) == 0);
            args << QStringLiteral("nobody");
        } else if (closed) {
            // Without root, taking away the write permission is enough. It is given back right
            // after the run, because the temporary directory could not be emptied otherwise.
            QVERIFY(::chmod(dirPath.constData(), 0555) == 0);
        }
        QProcess saver;
        saver.start(QStringLiteral(INI_SAVER), args);
        QVERIFY(saver.waitForFinished(10000));
        ::chmod(dirPath.constData(), 0700);
        const QByteArray error = saver.readAllStandardError();
        if (saved) {
            QCOMPARE(error, QByteArray());
            QCOMPARE(saver.exitCode(), 0);
            // The whole value is read, since ReadString would give only 255 of its 8000
            // characters.
            QCOMPARE(TIniFile(file).ReadWholeString(QStringLiteral("Setup"), QStringLiteral("A"), QString()), value);
            return;
        }
        // The same bytes under the same inode show that the file was neither written in place nor
        // replaced. A save that fell back to writing into the old file when the directory is
        // closed would fail here.
        QCOMPARE(readFile(file), before);
        QCOMPARE(inodeOf(file), inode);
        if (closed) {
            QCOMPARE(saver.exitStatus(), QProcess::NormalExit);
            QCOMPARE(saver.exitCode(), 1);
            // Only the start of the message is compared, because the reason in brackets depends on
            // the system.
            QVERIFY2(error.startsWith("Unable to write to " + QFile::encodeName(file) + ": the directory " + dirPath +
                                      " cannot be written ("),
                     error.constData());
            return;
        }
        // Killed by the limit in the middle of its temporary file: the next
        // save removes what it left.
        QCOMPARE(saver.exitStatus(), QProcess::CrashExit);
        // Two entries are expected: the untouched settings file and the unfinished temporary one.
        // Hidden names are included because the temporary begins with a dot.
        QCOMPARE(QDir(place.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
        // The same helper runs again without the limit and with a short value, which shows both
        // that the earlier failure does not block later saves and that the leftover is removed.
        saver.start(QStringLiteral(INI_SAVER),
                    {QStringLiteral("once"), file, QStringLiteral("Setup"), QStringLiteral("A"), QStringLiteral("2")});
        QVERIFY(saver.waitForFinished(10000));
        QCOMPARE(saver.exitCode(), 0);
        QCOMPARE(QDir(place.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("tarvil.ini")});
    }

    // Starts a program that saves in a loop, kills it at a random moment and compares the file
    // with every state it may be in. This is repeated 200 times, and the file is not put back in
    // between, so each run goes on from what the last one left.
    void killedDuringASaveTheFileIsTheOldOrTheNewOneComplete() {
        // A big file so that a save takes long enough to be interrupted.
        QByteArray initial = "; hand-made\n[Other]\n";
        for (int i = 0; i < 2000; ++i)
            initial += "key" + QByteArray::number(i) + "=" + QByteArray(40, 'o') + "\n";
        initial += "[Setup]\nValue=initial\n";
        writeFile(path, initial);
        // The permitted contents: index 0 is the file as first written, 1 and 2 are the results
        // with a value of 200000 times A or B. Anything else, such as a part of one of them,
        // counts as a broken file.
        QList<QByteArray> complete{initial};
        for (const char c : {'A', 'B'}) {
            // Works out the expected bytes in memory and is not saved, so the second model also
            // starts from the initial file. The letters and the length must agree with what the
            // helper writes in its loop.
            TIniFile model(path);
            model.WriteString(QStringLiteral("Setup"), QStringLiteral("Value"), QString(200000, QLatin1Char(c)));
            complete.append(model.Contents());
        }
        // Counts how often each of the permitted contents was found, by its index in the list.
        QMap<int, int> seen;
        int inside = 0;
        for (int i = 0; i < 200; ++i) {
            QProcess saver;
            saver.start(QStringLiteral(INI_SAVER), {QStringLiteral("loop"), path});
            // Killed at a random moment of its saving, however slow its start.
            QVERIFY(saver.waitForReadyRead(10000));
            // Waits between 0 and just under 20 ms, so that the kills fall at different points of
            // a save and also between two saves.
            QThread::usleep(QRandomGenerator::global()->bounded(0, 20000));
            saver.kill();
            QVERIFY(saver.waitForFinished(10000));
            const QByteArray now = readFile(path);
            // indexOf gives -1 for contents that are not in the list; the message then names the
            // round and the size, as the bytes themselves would be too long to print.
            const int which = static_cast<int>(complete.indexOf(now));
            QVERIFY2(which >= 0,
                     qPrintable(QStringLiteral("iteration %1: %2 bytes, not a complete file").arg(i).arg(now.size())));
            ++seen[which];
            // A kill in the middle of a save leaves its temporary file behind
            // (the next save removes it).
            if (!QDir(dir.path())
                     .entryList({QStringLiteral(".tarvil.ini.tarvil-save.*")}, QDir::Files | QDir::Hidden)
                     .isEmpty())
                ++inside;
        }
        // Some kills did land inside a save, and the file was still complete.
        qInfo() << inside << "kills landed inside a save;" << seen.value(0) << "before the first one";
        // If no kill had landed inside a save, the checks above would have passed without testing
        // anything, so that counts as a failure.
        QVERIFY(inside > 0);
        // What they left is no save's in progress: the next save removes it.
        TIniFile ini(path);
        ini.WriteString(QStringLiteral("Setup"), QStringLiteral("Value"), QStringLiteral("last"));
        QCOMPARE(updateError(ini), QString());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("tarvil.ini")});
    }
};

// Makes a main() with a QCoreApplication and no GUI, so the tests run without a display. The moc
// file is included after it because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestIniFiles)
#include "test_inifiles.moc"
