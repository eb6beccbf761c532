// SPDX-License-Identifier: GPL-3.0-or-later
// The POP3 component's text handling without a socket: what the fake-server
// sessions cannot show, because the chunks the component gets depend on how
// the bytes arrive and its replies pass the test for "+" first (chunks, the
// limits of the line and of the numbers, the cut of a long line, the password
// mask itself).
#include "mail/Pop3Text.h"

#include <QElapsedTimer>
#include <QTest>

namespace {
const QString NotAnInteger = QStringLiteral("'%1' is not a valid integer value");
}

class TestPop3Text : public QObject {
    Q_OBJECT

  private slots:
    // A chunk that holds more than the line: only the line is taken, so the
    // next reply (or bytes someone slipped in after it) stays on the socket.
    void takesNothingBeyondTheLineEnd() {
        const QByteArray received = "+OK a\r\n+OK b";
        Pop3Text::TReplyLine line;
        QCOMPARE(line.Take(received.constData(), received.size()), 7);
        QVERIFY(line.Complete());
        QCOMPARE(line.Text(), QStringLiteral("+OK a"));
        QCOMPARE(line.Take(received.constData() + 7, 5), 0);

        line.Clear();
        QCOMPARE(line.Take(received.constData() + 7, 5), 5);
        QVERIFY(!line.Complete());
        line.Close();
        QVERIFY(line.Complete());
        QVERIFY(!line.ClosedEmpty());
        QCOMPARE(line.Text(), QStringLiteral("+OK b"));
    }

    // The end of the connection with nothing at all, or with a lone CR: the
    // component tells the two apart in its message.
    void closedEmptyOnlyWithoutAnyByte() {
        Pop3Text::TReplyLine nothing;
        nothing.Close();
        QVERIFY(nothing.Complete());
        QVERIFY(nothing.ClosedEmpty());

        Pop3Text::TReplyLine carriageReturn;
        QCOMPARE(carriageReturn.Take("\r", 1), 1);
        carriageReturn.Close();
        QVERIFY(!carriageReturn.ClosedEmpty());
        QVERIFY(carriageReturn.Bytes().isEmpty());

        // An empty line ended by LF is not the end of the connection.
        Pop3Text::TReplyLine empty;
        QCOMPARE(empty.Take("\n", 1), 1);
        QVERIFY(!empty.ClosedEmpty());
    }

    // 1020 bytes are kept whole; one more is dropped, and the line is cut.
    void theLimitOfALine_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("cut");
        QTest::newRow("1020 bytes") << 1020 << false;
        QTest::newRow("1021 bytes") << 1021 << true;
        QTest::newRow("5000 bytes") << 5000 << true;
    }
    void theLimitOfALine() {
        QFETCH(int, length);
        QFETCH(bool, cut);
        const QByteArray received = QByteArray(length, 'x') + "\r\n+OK";
        Pop3Text::TReplyLine line;
        QCOMPARE(line.Take(received.constData(), received.size()), length + 2);
        QCOMPARE(line.Cut(), cut);
        QCOMPARE(line.Bytes(), QByteArray(std::min(length, 1020), 'x'));
        QCOMPARE(line.Text(), QString(255, QLatin1Char('x')));
    }

    void decoding_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QString>("text");
        const QString grin = QString::fromUtf8("\xf0\x9f\x98\x80");
        const QString e = QString::fromUtf8("\xc3\xa9");
        QTest::newRow("NUL kept") << QByteArray("+OK a\0b", 7) << false
                                  << QStringLiteral("+OK a") + QChar(u'\0') + QStringLiteral("b");
        QTest::newRow("a character beyond U+FFFF at the 255th unit is dropped whole")
            << "+" + QByteArray(253, 'a') + "\xf0\x9f\x98\x80" << false << "+" + QString(253, QLatin1Char('a'));
        QTest::newRow("a character beyond U+FFFF ending at the 255th unit is kept")
            << "+" + QByteArray(252, 'a') + "\xf0\x9f\x98\x80" << false << "+" + QString(252, QLatin1Char('a')) + grin;
        QTest::newRow("a character split by the cut is dropped")
            << "+\xc3\xa9" + QByteArray(1015, 'a') + "\xe2\x82" << true << "+" + e + QString(253, QLatin1Char('a'));
        QTest::newRow("cut after bytes that begin no character: Latin-1")
            << "+\xc3\xa9" + QByteArray(1015, 'a') + "\xed\xa0" << true
            << "+" + QString::fromLatin1("\xc3\xa9") + QString(252, QLatin1Char('a'));
        QTest::newRow("a split character where nothing was cut: Latin-1")
            << QByteArray("+OK \xc3") << false << QString::fromLatin1("+OK \xc3");
    }
    void decoding() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, cut);
        QFETCH(QString, text);
        QCOMPARE(Pop3Text::DecodeLine(bytes, cut), text);
    }

    // The numbers of a STAT reply at the edges of their ranges and of the
    // reply's form: each number, or the text its refusal names.
    void statNumbers_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("count");
        QTest::addColumn<bool>("countRefused");
        QTest::addColumn<QString>("size");
        QTest::addColumn<bool>("sizeRefused");
        QTest::newRow("+OK alone") << "+OK"
                                   << "" << true << "" << true;
        QTest::newRow("two blanks") << "+OK  3 1"
                                    << "" << true << "3" << false;
        QTest::newRow("largest count") << "+OK 2147483647 0"
                                       << "2147483647" << false << "0" << false;
        QTest::newRow("count beyond int") << "+OK 2147483648 0"
                                          << "2147483648" << true << "0" << false;
        QTest::newRow("leading zeros") << "+OK 007 0010"
                                       << "7" << false << "10" << false;
        QTest::newRow("largest size") << "+OK 1 9223372036854775807"
                                      << "1" << false << "9223372036854775807" << false;
        QTest::newRow("size beyond 64 bits") << "+OK 1 9223372036854775808"
                                             << "1" << false << "9223372036854775808" << true;
        QTest::newRow("text after the size") << "+OK 3 1 extra"
                                             << "3" << false << "1" << false;
        QTest::newRow("a blank after the count alone") << "+OK 3 "
                                                       << "3" << false << "" << true;
        QTest::newRow("other digits") << QString::fromUtf8("+OK \xd9\xa3 1") << QString::fromUtf8("\xd9\xa3") << true
                                      << "1" << false;
    }
    void statNumbers() {
        QFETCH(QString, reply);
        QFETCH(QString, count);
        QFETCH(bool, countRefused);
        QFETCH(QString, size);
        QFETCH(bool, sizeRefused);
        try {
            QCOMPARE(QString::number(Pop3Text::StatCount(reply)), count);
            QVERIFY(!countRefused);
        } catch (const EConvertError& e) {
            QVERIFY(countRefused);
            QCOMPARE(e.Message, NotAnInteger.arg(count));
        }
        try {
            QCOMPARE(QString::number(Pop3Text::StatSize(reply)), size);
            QVERIFY(!sizeRefused);
        } catch (const EConvertError& e) {
            QVERIFY(sizeRefused);
            QCOMPARE(e.Message, NotAnInteger.arg(size));
        }
    }

    // The mask of a text: every piece of the password of four characters or
    // more, in any case and in both readings of the bytes behind the text; a
    // shorter password where it stands as a word; the start of the password
    // at the end of a cut text.
    void masking_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QString>("masked");
        const QString e = QString();
        QTest::newRow("every occurrence") << "+OK pw-1234 and pw-1234"
                                          << "pw-1234" << false << "+OK **** and ****";
        QTest::newRow("a mask that forms the password again") << "+OK aa***"
                                                              << "a***" << false << "+OK *****";
        QTest::newRow("overlapping occurrences") << "ababab"
                                                 << "abab" << false << "****";
        QTest::newRow("a password of asterisks is left alone") << "+OK ********"
                                                               << "*****" << false << "+OK ********";
        QTest::newRow("a piece of four characters or more") << "-ERR no mailbox cret1 here"
                                                            << "secret1" << false << "-ERR no mailbox **** here";
        QTest::newRow("pieces of three characters stay") << "+OK ret sec"
                                                         << "secret1" << false << "+OK ret sec";
        QTest::newRow("capitals") << "-ERR SUP3RSECRETPW is wrong"
                                  << "Sup3rSecretPw" << false << "-ERR **** is wrong";
        QTest::newRow("mixed case, a piece") << "+OK sEcReT"
                                             << "secret1" << false << "+OK ****";
        QTest::newRow("a short password as a word") << "+OK abc, ABC."
                                                    << "abc" << false << "+OK ****, ****.";
        QTest::newRow("a short password inside a word stays") << "+OK abcd xabc"
                                                              << "abc" << false << "+OK abcd xabc";
        QTest::newRow("cut, ending in the start of the password") << "+OK Sup"
                                                                  << "Sup3rSecretPw" << true << "+OK ****";
        QTest::newRow("not cut, ending in the start of the password") << "+OK Sup"
                                                                      << "Sup3rSecretPw" << false << "+OK Sup";
        QTest::newRow("cut, ending in the start of a short password") << "+OK ab"
                                                                      << "abc" << true << "+OK ****";
        QTest::newRow("cut, a short password's start inside a word") << "+OK xab"
                                                                     << "abc" << true << "+OK xab";
        // "Pässwörd123" sent as UTF-8 and shown as Latin-1, and the other way.
        const QString passwort = QString::fromUtf8("P\xc3\xa4ssw\xc3\xb6rd123");
        QTest::newRow("UTF-8 of the password read as Latin-1")
            << "-ERR \xff " + QString::fromLatin1(passwort.toUtf8()) << passwort << false << "-ERR \xff ****";
        // U+FEFF is EF BB BF in UTF-8, read as Latin-1 "ï»¿": also where it
        // stands first in what is read, where a decoder would take it for a
        // byte order mark.
        QTest::newRow("a U+FEFF whose UTF-8 reads as part of the password")
            << QString::fromUtf8("+PK \xef\xbb\xbf") << QString::fromLatin1("+OK \xef\xbbo") << false
            << "+P****";
        QTest::newRow("Latin-1 of the password read as UTF-8")
            << QString::fromUtf8("+OK \xc3\xa9t\xc3\xa9") << QString::fromLatin1("\xc3\xa9t\xc3\xa9") << false
            << "+OK ****";
        QTest::newRow("no password") << "+OK text"
                                     << "" << true << "+OK text";
        // Characters that show nothing between pieces of three: the screen
        // shows the password whole.
        for (const char16_t invisible : {u'\u200B', u'\u00AD', u'\u200D', u'\u2060', u'\uFE0F'}) {
            const QString nothing(QChar{invisible});
            QTest::addRow("U+%04X between pieces of three", unsigned(invisible))
                << "-ERR sec" + nothing + "ret" + nothing + "-pw" + nothing + "123 wrong"
                << "secret-pw123" << false << "-ERR **** wrong";
        }
        // Forms the screen shows alike.
        QString fullWidth;
        for (const char c : QByteArray("SECRET-pw123"))
            fullWidth += QChar(char16_t(0xFF01 + (c - 0x21)));
        QTest::newRow("full-width letters") << "-ERR " + fullWidth + " wrong"
                                            << "secret-pw123" << false << "-ERR **** wrong";
        QTest::newRow("letters of another plane")
            << QStringLiteral("+OK \U0001D41A\U0001D41B\U0001D41C\U0001D41D1234 ok") << "abcd1234" << false
            << "+OK **** ok";
        QTest::newRow("the password's ß echoed as SS")
            << "-ERR STRASSE99 refused" << QStringLiteral("stra\u00DFe99") << false << "-ERR **** refused";
        QTest::newRow("the password's SS echoed as ß")
            << QStringLiteral("-ERR stra\u00DFe99") << "STRASSE99" << false << "-ERR ****";
        QTest::newRow("a ligature") << QStringLiteral("+OK o\uFB03ce-24 ok") << "office-24" << false << "+OK **** ok";
        QTest::newRow("a password with a character that shows nothing")
            << "+OK secret-1" << QStringLiteral("sec\u200Bret-1") << false << "+OK ****";
        QTest::newRow("a short password in full width as a word")
            << QStringLiteral("+OK \uFF21\uFF22\uFF23.") << "abc" << false << "+OK ****.";
        QTest::newRow("cut, ending in the start of the password in full width")
            << QStringLiteral("+OK \uFF53\uFF55\uFF50") << "Sup3rSecretPw" << true << "+OK ****";
        QTest::newRow("a password of characters that show nothing masks nothing")
            << QStringLiteral("+OK a\u200Bb") << QStringLiteral("\u200B\u200B") << true
            << QStringLiteral("+OK a\u200Bb");
        // What is masked is the characters the piece is made of: a letter
        // with its accent, a ß of which one s begins the piece; no more.
        QTest::newRow("a letter and its combining accent are masked together")
            << QStringLiteral("+OK cafe\u0301-2024 ok") << QStringLiteral("caf\u00E9-2024") << false << "+OK **** ok";
        QTest::newRow("a piece that begins inside a ß")
            << QStringLiteral("+OK stra\u00DFe99-pw") << "se99-pw" << false << "+OK stra****";
        QTest::newRow("an accented letter is no part of a piece without the accent")
            << QStringLiteral("+OK abcd\u00E9") << "abcde" << false << QStringLiteral("+OK ****\u00E9");
    }
    void masking() {
        QFETCH(QString, text);
        QFETCH(QString, password);
        QFETCH(bool, cut);
        QFETCH(QString, masked);
        QCOMPARE(Pop3Text::MaskPassword(text, password, cut), masked);
    }

    // The whole user name stays wherever it stands, compared as the
    // password is: every message names the account by it already. Every
    // other piece of the password is masked, one that runs on beyond the
    // user name whole.
    void theUserNameStays_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QString>("masked");
        QTest::newRow("a user name that is a piece of the password") << "-ERR alice is locked"
                                                                     << "alice"
                                                                     << "alice-pw1" << false << "-ERR alice is locked";
        QTest::newRow("in capitals") << "-ERR ALICE is locked"
                                     << "alice"
                                     << "alice-pw1" << false << "-ERR ALICE is locked";
        // Its UTF-8 read as Latin-1 ("jÃ¼rgen") shows a piece ("rgen"), but
        // the screen shows the user name.
        QTest::newRow("a user name with a letter beyond ASCII")
            << QString::fromUtf8("-ERR j\xc3\xbcrgen is locked") << QString::fromUtf8("j\xc3\xbcrgen")
            << QString::fromUtf8("j\xc3\xbcrgen2024") << false << QString::fromUtf8("-ERR j\xc3\xbcrgen is locked");
        QTest::newRow("a piece that runs on beyond it") << "-ERR alice-pw1 is wrong"
                                                        << "alice"
                                                        << "alice-pw1" << false << "-ERR **** is wrong";
        QTest::newRow("a part of it alone") << "-ERR alic is locked"
                                            << "alice"
                                            << "alice-pw1" << false << "-ERR **** is locked";
        QTest::newRow("cut, ending in the user name") << "+OK welcome alice"
                                                      << "alice"
                                                      << "alice-pw1" << true << "+OK welcome alice";
        QTest::newRow("cut, ending in the start of the password beyond it")
            << "+OK welcome alice-p"
            << "alice"
            << "alice-pw1" << true << "+OK welcome ****";
        QTest::newRow("a user name that is the password") << "-ERR bob unknown"
                                                          << "bob"
                                                          << "bob" << false << "-ERR bob unknown";
    }
    void theUserNameStays() {
        QFETCH(QString, text);
        QFETCH(QString, userName);
        QFETCH(QString, password);
        QFETCH(bool, cut);
        QFETCH(QString, masked);
        QCOMPARE(Pop3Text::MaskPassword(text, password, cut, userName), masked);
        // The same for the bytes of a reply, and for a command's argument.
        QCOMPARE(Pop3Text::MaskPasswordBytes(text.toUtf8(), password, cut, userName), masked.toUtf8());
        QCOMPARE(Pop3Text::MaskPart("USER " + text, 5, text.size(), password, cut, userName), "USER " + masked);
    }

    // What is shown of a text from outside: no format character, which
    // could hide a piece of it or make the screen show it in another order;
    // every other character as it is.
    void shownText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("an override before a reversed echo")
            << QStringLiteral("-ERR \u202E321wp-terces") << "-ERR 321wp-terces";
        QTest::newRow("every bidirectional control")
            << QStringLiteral("a\u202Ab\u202Bc\u202Cd\u202De\u202Ef\u2066g\u2067h\u2068i\u2069j\u200Ek\u200Fl\u061Cm")
            << "abcdefghijklm";
        QTest::newRow("zero-width characters, the soft hyphen, a byte order mark")
            << QStringLiteral("a\u200Bb\u200Cc\u200Dd\u2060e\u00ADf\uFEFFg") << "abcdefg";
        QTest::newRow("beyond U+FFFF") << QStringLiteral("a\U000E0041b\U0001D173c") << "abc";
        const QString others =
            QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b\tc\u0301\uFE0F\u2028\U0001F600 \u05D0\u0628 \xFF");
        QTest::newRow("everything else stays") << others << others;
    }
    void shownText() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(Pop3Text::ShownText(text), shown);
    }

    // A reply line as the component shows and keeps it: masked in its bytes
    // before the cut at 255 and the decoding, and again in its text.
    void maskedLine_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("masked");
        const QByteArray filler(240, 'x');
        const QString longPassword = QStringLiteral("Sup3rSecretPassword-1234");
        QTest::newRow("a long password after 240 characters, cut at 255")
            << "-ERR " + filler + " " + longPassword.toUtf8() << longPassword
            << "-ERR " + QString::fromLatin1(filler) + " ****";
        QTest::newRow("an invalid byte before a UTF-8 password")
            << QByteArray("-ERR \xff P\xc3\xa4ssw\xc3\xb6rd123 wrong") << QString::fromUtf8("P\xc3\xa4ssw\xc3\xb6rd123")
            << QString::fromLatin1("-ERR \xff **** wrong");
        QTest::newRow("the password in capitals") << QByteArray("-ERR SUP3RSECRETPW") << "Sup3rSecretPw"
                                                  << "-ERR ****";
        QTest::newRow("a password of three characters") << QByteArray("-ERR bad password abc") << "abc"
                                                        << "-ERR bad password ****";
        // The line goes on beyond the bytes kept; where the text is cut, no
        // start of the password is left.
        QTest::newRow("zero-width spaces in UTF-8")
            << QByteArray("-ERR sec\xe2\x80\x8bret\xe2\x80\x8b-pw wrong") << "secret-pw"
            << "-ERR **** wrong";
        QTest::newRow("zero-width spaces in UTF-8 after an invalid byte")
            << QByteArray("-ERR \xff sec\xe2\x80\x8bret\xe2\x80\x8b-pw") << "secret-pw"
            << QString::fromLatin1("-ERR \xff ****");
        QTest::newRow("cut in the middle of the password") << "+OK " + QByteArray(248, 'y') + "Sup3rSecretPw and more"
                                                           << "Sup3rSecretPw"
                                                           << "+OK " + QString(248, QLatin1Char('y')) + "***";
    }
    void maskedLine() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, password);
        QFETCH(QString, masked);
        Pop3Text::TReplyLine line;
        const QByteArray received = bytes + "\r\n";
        QCOMPARE(line.Take(received.constData(), received.size()), received.size());
        QCOMPARE(line.MaskedText(password), masked);
        QVERIFY(line.Text() != masked);
    }

    // The mask of the bytes of a line: in the Latin-1 and in the UTF-8
    // reading, and at the end of bytes that were cut.
    void maskedBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QByteArray>("masked");
        const QString accents = QString::fromUtf8("\xc3\xa9t\xc3\xa9-2024");
        QTest::newRow("UTF-8") << accents.toUtf8() + " ok" << accents << false << QByteArray("**** ok");
        QTest::newRow("Latin-1") << accents.toLatin1() + " ok" << accents << false << QByteArray("**** ok");
        QTest::newRow("UTF-8 among bytes that are not UTF-8")
            << "\xff" + accents.toUtf8() + "\xff" << accents << false << QByteArray("\xff****\xff");
        QTest::newRow("cut in the middle") << QByteArray("+OK \xc3\xa9t") << accents << true << QByteArray("+OK ****");
    }
    void maskedBytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, password);
        QFETCH(bool, cut);
        QFETCH(QByteArray, masked);
        QCOMPARE(Pop3Text::MaskPasswordBytes(bytes, password, cut), masked);
    }

    // The conversion error of a STAT reply names its text as the masked
    // reply shows it.
    void statErrors_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("size");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QString>("message");
        QTest::newRow("the password in the count")
            << "+OK Secret-1 5" << false << "secret-1" << false << NotAnInteger.arg(QStringLiteral("****"));
        QTest::newRow("a password that takes in the quote")
            << "+OK x'abc 5" << false << "abc'" << false << "'x'****' is not a valid integer value";
        QTest::newRow("a piece beyond the size's end")
            << "+OK 3 xab cd" << true << "ab cd" << false << NotAnInteger.arg(QStringLiteral("x****"));
        QTest::newRow("the message's own words stay")
            << "+OK 3 a" << true << "a" << false << NotAnInteger.arg(QStringLiteral("****"));
        QTest::newRow("the password with zero-width spaces")
            << QStringLiteral("+OK Sec\u200Bret\u200B-1 5") << false << "secret-1" << false
            << NotAnInteger.arg(QStringLiteral("****"));
        QTest::newRow("a format character is not shown")
            << QStringLiteral("+OK 3\u202E 5") << false << "secret-1" << false << NotAnInteger.arg(QStringLiteral("3"));
        QTest::newRow("the start of the password where the reply was cut")
            << "+OK 3 " + QString(246, QLatin1Char('z')) + "Sup" << true << "Sup3rSecret" << true
            << NotAnInteger.arg(QString(246, QLatin1Char('z')) + "****");
    }
    void statErrors() {
        QFETCH(QString, reply);
        QFETCH(bool, size);
        QFETCH(QString, password);
        QFETCH(bool, cut);
        QFETCH(QString, message);
        QCOMPARE(Pop3Text::StatError(reply, size, password, cut), message);
    }

    // Long texts and passwords stay fast: a reply line of the most bytes kept
    // against a password of 255 characters that matches it almost everywhere.
    void maskingIsFast() {
        const QString password = QString(254, QLatin1Char('a')) + QLatin1Char('b');
        Pop3Text::TReplyLine line;
        const QByteArray received = QByteArray(5000, 'a') + "\r\n";
        QCOMPARE(line.Take(received.constData(), received.size()), received.size());
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(line.MaskedText(password), QStringLiteral("****"));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestPop3Text)
#include "test_pop3text.moc"
