// The POP3 component's text handling without a socket: what the fake-server
// sessions cannot show, because the chunks the component gets depend on how
// the bytes arrive and its replies pass the test for "+" first (chunks, the
// limits of the line and of the numbers, the cut of a long line, the password
// mask itself).
#include "mail/Pop3.h"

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

    void masking_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("masked");
        QTest::newRow("every occurrence") << "+OK pw-1234 and pw-1234"
                                          << "pw-1234"
                                          << "+OK **** and ****";
        QTest::newRow("a mask that forms the password again") << "+OK aa***"
                                                              << "a***"
                                                              << "+OK *****";
        QTest::newRow("overlapping occurrences") << "ababab"
                                                 << "abab"
                                                 << "****ab";
        QTest::newRow("a password of asterisks") << "+OK ********"
                                                 << "*****"
                                                 << "+OK *******";
        QTest::newRow("three characters are never masked") << "+OK abc"
                                                           << "abc"
                                                           << "+OK abc";
        QTest::newRow("upper case is another text") << "+OK SECRET1"
                                                    << "secret1"
                                                    << "+OK SECRET1";
    }
    void masking() {
        QFETCH(QString, text);
        QFETCH(QString, password);
        QFETCH(QString, masked);
        QCOMPARE(Pop3Text::MaskPassword(text, password), masked);
    }
};

QTEST_GUILESS_MAIN(TestPop3Text)
#include "test_pop3text.moc"
