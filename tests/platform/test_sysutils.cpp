// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Exception.h"
#include "platform/SysUtils.h"

#include <QTest>

// Pins down which texts TryStrToInt and StrToInt accept as an int, and where Cut255 shortens a
// string. Each table row goes through both conversions, which must agree: a refused text gives an
// empty optional from the one and an EConvertError from the other. Cut255 is checked below, at and
// above its limit, and around a character that takes two QChars.
class TestSysUtils : public QObject {
    Q_OBJECT
private slots:
    void strToInt_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "15" << true << 15;
        // Blanks are skipped before the number but refused after it. A tab does not count as such
        // a blank, as a later row shows.
        QTest::newRow("leading blanks") << "  15" << true << 15;
        QTest::newRow("trailing blank") << "15 " << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("blanks only") << "   " << false << 0;
        QTest::newRow("lone plus") << "+" << false << 0;
        QTest::newRow("lone minus") << "-" << false << 0;
        QTest::newRow("plus sign") << "+7" << true << 7;
        QTest::newRow("minus sign") << "-5" << true << -5;
        QTest::newRow("blank after sign") << "- 5" << false << 0;
        QTest::newRow("hex") << "$1F" << true << 31;
        QTest::newRow("hex lower case") << "$1f" << true << 31;
        // Hex digits fill a 32-bit pattern, so the top bit makes the result negative: $ffffffff is
        // -1.
        QTest::newRow("hex all ones") << "$ffffffff" << true << -1;
        QTest::newRow("hex top bit") << "$80000000" << true << int(0x80000000u);
        QTest::newRow("hex nine digits") << "$100000000" << false << 0;
        // Nine digits as in the row above, but the value fits in 32 bits; leading zeros do not
        // count against the limit.
        QTest::newRow("hex leading zeros") << "$000000001" << true << 1;
        QTest::newRow("negative hex") << "-$10" << true << -16;
        QTest::newRow("lone dollar") << "$" << false << 0;
        QTest::newRow("bad hex digit") << "$1G" << false << 0;
        QTest::newRow("max") << "2147483647" << true << 2147483647;
        QTest::newRow("max + 1") << "2147483648" << false << 0;
        // Written as a subtraction because 2147483648 does not fit an int, so negating that
        // literal would give a wider type.
        QTest::newRow("min") << "-2147483648" << true << int(-2147483647 - 1);
        QTest::newRow("min - 1") << "-2147483649" << false << 0;
        QTest::newRow("huge") << "99999999999999999999" << false << 0;
        QTest::newRow("C hex") << "0x10" << false << 0;
        QTest::newRow("exponent") << "1e3" << false << 0;
        QTest::newRow("leading zeros") << "007" << true << 7;
        QTest::newRow("tab") << "\t5" << false << 0;
        // Unicode classes this character as a decimal digit, yet it is refused.
        QTest::newRow("arabic-indic digit") << QString::fromUtf8("\u0665") << false << 0;
    }
    void strToInt() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, value);
        const auto parsed = TryStrToInt(text);
        QCOMPARE(parsed.has_value(), ok);
        // The 0 in the refused rows is a filler and is not compared.
        if (ok) {
            QCOMPARE(*parsed, value);
            QCOMPARE(StrToInt(text), value);
        } else {
            try {
                StrToInt(text);
                QFAIL("no error raised");
            } catch (const EConvertError& e) {
                // The message quotes the text unchanged, blanks included: "15 " appears as '15 '.
                QCOMPARE(e.Message, QStringLiteral("'%1' is not a valid integer value").arg(text));
            }
        }
    }

    void cut255() {
        QCOMPARE(Cut255(QString(300, QLatin1Char('x'))).size(), 255);
        QCOMPARE(Cut255(QStringLiteral("short")), QStringLiteral("short"));
        QCOMPARE(Cut255(QString(255, QLatin1Char('y'))), QString(255, QLatin1Char('y')));
        // A character beyond U+FFFF across the cut goes whole; one that ends
        // at the cut stays.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x93\xA7");
        // The emoji is two QChars, a surrogate pair. 254 + 2 passes 255, so both halves go and 254
        // remain.
        QCOMPARE(Cut255(QString(254, QLatin1Char('z')) + emoji + QStringLiteral("tail")), QString(254, QLatin1Char('z')));
        // 253 + 2 is exactly 255, so the pair stays and only the tail is cut.
        QCOMPARE(Cut255(QString(253, QLatin1Char('z')) + emoji + QStringLiteral("tail")),
                 QString(253, QLatin1Char('z')) + emoji);
    }
};

// These functions are tested without an application object or event loop.
QTEST_APPLESS_MAIN(TestSysUtils)
#include "test_sysutils.moc"
