// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SysUtils.h"

#include "platform/Exception.h"

#include <cstdint>

// Cuts text to a length limit and reads 32-bit integers from text, decimal or, after a dollar
// sign, hexadecimal. TryStrToInt does the parsing and gives an empty result on bad input; StrToInt
// wraps it and throws EConvertError instead.
QString Cut255(const QString& text) {
    if (text.size() <= MaxTextLength)
        return text;
    // A character beyond U+FFFF split by the cut goes whole: half of it is no
    // character at all.
    const bool split = text.at(MaxTextLength - 1).isHighSurrogate();
    return text.left(split ? MaxTextLength - 1 : MaxTextLength);
}

namespace {
// Gives -1 for any other character, which the caller tests before adding the digit.
int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}
} // namespace

// Spaces may lead but not follow, and the sign comes before the dollar sign: "  -12" gives -12,
// "12 " fails.
std::optional<int> TryStrToInt(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i < n && text[i] == QLatin1Char('$')) {
        ++i;
        if (i == n)
            return std::nullopt;
        std::uint64_t value = 0;
        for (; i < n; ++i) {
            const int digit = hexDigit(text[i].unicode());
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + static_cast<std::uint64_t>(digit);
            // Tested after each digit, so the 64-bit value cannot overflow however long the text;
            // leading zeros do no harm.
            if (value > 0xFFFFFFFFu)
                return std::nullopt;
        }
        // Hexadecimal digits stand for a 32-bit pattern.
        auto pattern = static_cast<std::uint32_t>(value);
        // Negates modulo 2^32: "$FFFFFFFF" gives -1, "-$FFFFFFFF" gives 1.
        if (negative)
            pattern = 0u - pattern;
        return static_cast<std::int32_t>(pattern);
    }
    if (i == n)
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // Lets 2147483648 through because the sign is applied later: "-2147483648" is valid, and
        // the range check below refuses it without the minus.
        if (value > std::int64_t{2147483648})
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<int>(value);
}

int StrToInt(const QString& text) {
    if (auto value = TryStrToInt(text))
        return *value;
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}
