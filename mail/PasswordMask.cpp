// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail/PasswordMask.h"

#include "mail/Pop3.h"

#include <QChar>
#include <algorithm>
#include <vector>

namespace {
const char* const Mask = "****";
// Rounds of masking before the whole text is taken for the password: only a
// password with asterisks can need more than two.
constexpr int MaxRounds = 8;

// One reading of a text or of bytes: its code points, each with the stretch
// of the source (bytes, or UTF-16 units) that it stands for.
struct TReading {
    std::vector<char32_t> Codes;
    std::vector<qsizetype> From, To;

    void add(char32_t code, qsizetype from, qsizetype to) {
        Codes.push_back(code);
        From.push_back(from);
        To.push_back(to);
    }
    qsizetype size() const { return qsizetype(Codes.size()); }
};

// The code points of a text (a lone surrogate stands for itself).
TReading codePoints(const QString& text) {
    TReading reading;
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            reading.add(QChar::surrogateToUcs4(c, text.at(i + 1)), i, i + 2);
            i += 2;
        } else {
            reading.add(c.unicode(), i, i + 1);
            ++i;
        }
    }
    return reading;
}

// Bytes, one code point each: their Latin-1 reading.
TReading latin1(const QByteArray& bytes) {
    TReading reading;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        reading.add(static_cast<uchar>(bytes.at(i)), i, i + 1);
    return reading;
}

// A reading whose code points up to U+00FF are taken for bytes and read as
// UTF-8: each whole UTF-8 character becomes one code point; a byte that
// begins none stays as it is, and so does every code point beyond U+00FF.
TReading asUtf8(const TReading& units) {
    TReading reading;
    for (qsizetype i = 0; i < units.size();) {
        char bytes[4];
        qsizetype count = 0;
        while (count < 4 && i + count < units.size() && units.Codes[i + count] <= 0xFF) {
            bytes[count] = static_cast<char>(units.Codes[i + count]);
            ++count;
        }
        char32_t code = 0;
        const int length = count > 0 ? Pop3Text::Utf8Sequence(QByteArrayView(bytes, count), &code) : 0;
        if (length > 1) {
            reading.add(code, units.From[i], units.To[i + length - 1]);
            i += length;
        } else {
            reading.add(units.Codes[i], units.From[i], units.To[i]);
            ++i;
        }
    }
    return reading;
}

// The UTF-8 bytes of a code point. Written out here: the toolkit's UTF-32
// decoder takes a U+FEFF at the start for a byte order mark and drops it.
int utf8Bytes(char32_t code, uchar out[4]) {
    if (code < 0x80) {
        out[0] = uchar(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = uchar(0xC0 | (code >> 6));
        out[1] = uchar(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = uchar(0xE0 | (code >> 12));
        out[1] = uchar(0x80 | ((code >> 6) & 0x3F));
        out[2] = uchar(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = uchar(0xF0 | (code >> 18));
    out[1] = uchar(0x80 | ((code >> 12) & 0x3F));
    out[2] = uchar(0x80 | ((code >> 6) & 0x3F));
    out[3] = uchar(0x80 | (code & 0x3F));
    return 4;
}

// The UTF-8 bytes of each code point, each byte read as Latin-1.
TReading utf8BytesAsLatin1(const TReading& points) {
    TReading reading;
    for (qsizetype i = 0; i < points.size(); ++i) {
        uchar bytes[4];
        const int count = utf8Bytes(points.Codes[i], bytes);
        for (int k = 0; k < count; ++k)
            reading.add(bytes[k], points.From[i], points.To[i]);
    }
    return reading;
}

bool wordCharacter(char32_t code) {
    return QChar::isLetterOrNumber(code);
}

// What of the source one reading shows of the password: marks set for every
// unit of the source it stands in. password: folded code points.
void markReading(const TReading& reading, const std::vector<char32_t>& password, bool cut, std::vector<char>& marks) {
    const qsizetype n = reading.size();
    const qsizetype m = qsizetype(password.size());
    if (n == 0 || m == 0)
        return;
    std::vector<char32_t> text(n);
    std::transform(reading.Codes.begin(), reading.Codes.end(), text.begin(),
                   [](char32_t c) { return QChar::toCaseFolded(c); });
    const auto asterisks = [&text](qsizetype from, qsizetype to) {
        return std::all_of(text.begin() + from, text.begin() + to, [](char32_t c) { return c == U'*'; });
    };
    // Characters from..to of the reading, unless they are asterisks alone.
    const auto mark = [&](qsizetype from, qsizetype to) {
        if (asterisks(from, to))
            return;
        std::fill(marks.begin() + reading.From[from], marks.begin() + reading.To[to - 1], 1);
    };
    const auto matches = [&](qsizetype at, qsizetype from, qsizetype count) {
        return std::equal(text.begin() + at, text.begin() + at + count, password.begin() + from);
    };

    if (m >= 4) {
        // For each position, the longest stretch from there that stands
        // somewhere in the password: common[p] is the length of the match
        // of the text at i with the password at p, from the one at i + 1.
        std::vector<int> common(m + 1, 0), next(m + 1, 0);
        for (qsizetype i = n - 1; i >= 0; --i) {
            int longest = 0;
            for (qsizetype p = 0; p < m; ++p) {
                common[p] = text[i] == password[p] ? next[p + 1] + 1 : 0;
                longest = std::max(longest, common[p]);
            }
            if (longest >= 4)
                mark(i, i + longest);
            std::swap(common, next);
        }
    } else {
        for (qsizetype i = 0; i + m <= n; ++i)
            if (matches(i, 0, m) && (i == 0 || !wordCharacter(text[i - 1])) &&
                (i + m == n || !wordCharacter(text[i + m])))
                mark(i, i + m);
    }
    if (cut) {
        // The longest last part that is the start of the password (for a
        // short one, the start of a word).
        for (qsizetype k = std::min(m, n); k >= 1; --k)
            if (matches(n - k, 0, k) && (m >= 4 || n - k == 0 || !wordCharacter(text[n - k - 1]))) {
                mark(n - k, n);
                break;
            }
    }
}

std::vector<char32_t> foldedPassword(const QString& password) {
    std::vector<char32_t> folded = codePoints(password).Codes;
    for (char32_t& c : folded)
        c = QChar::toCaseFolded(c);
    return folded;
}

bool onlyAsterisks(const QString& password) {
    return std::all_of(password.begin(), password.end(), [](QChar c) { return c == QLatin1Char('*'); });
}

std::vector<char> textMarks(const QString& text, const std::vector<char32_t>& password, bool cut) {
    std::vector<char> marks(std::size_t(text.size()), 0);
    const TReading points = codePoints(text);
    markReading(points, password, cut, marks);
    markReading(asUtf8(points), password, cut, marks);
    markReading(utf8BytesAsLatin1(points), password, cut, marks);
    return marks;
}

std::vector<char> byteMarks(const QByteArray& bytes, const std::vector<char32_t>& password, bool cut) {
    std::vector<char> marks(std::size_t(bytes.size()), 0);
    const TReading bytesRead = latin1(bytes);
    markReading(bytesRead, password, cut, marks);
    markReading(asUtf8(bytesRead), password, cut, marks);
    return marks;
}

// The units from..to of the source with each marked stretch as one mask.
template <typename Text>
Text replaceMarked(const Text& source, const std::vector<char>& marks, qsizetype from, qsizetype to) {
    Text result;
    for (qsizetype i = from; i < to; ++i) {
        if (!marks[std::size_t(i)])
            result.append(source.at(i));
        else if (i == from || !marks[std::size_t(i - 1)])
            result.append(Mask);
    }
    return result;
}

// Marks and masks until nothing is left to mask.
template <typename Text, typename Marks>
Text maskInRounds(Text source, const QString& password, bool cut, Marks marksOf) {
    if (password.isEmpty() || onlyAsterisks(password))
        return source;
    const std::vector<char32_t> folded = foldedPassword(password);
    for (int round = 0; round < MaxRounds; ++round) {
        const std::vector<char> marks = marksOf(source, folded, cut);
        if (std::find(marks.begin(), marks.end(), 1) == marks.end())
            return source;
        source = replaceMarked(source, marks, 0, source.size());
    }
    return Text(Mask);
}
} // namespace

namespace Pop3Text {

QString MaskPassword(const QString& text, const QString& password, bool cut) {
    return maskInRounds(text, password, cut, textMarks);
}

QByteArray MaskPasswordBytes(const QByteArray& bytes, const QString& password, bool cut) {
    return maskInRounds(bytes, password, cut, byteMarks);
}

QString MaskPart(const QString& text, qsizetype from, qsizetype length, const QString& password, bool cut) {
    from = std::clamp<qsizetype>(from, 0, text.size());
    qsizetype to = std::clamp<qsizetype>(from + length, from, text.size());
    if (password.isEmpty() || onlyAsterisks(password))
        return text;
    const std::vector<char32_t> folded = foldedPassword(password);
    QString result = text;
    for (int round = 0; round < MaxRounds; ++round) {
        std::vector<char> marks = textMarks(result, folded, cut);
        if (std::find(marks.begin() + from, marks.begin() + to, 1) == marks.begin() + to)
            return result;
        const QString part = replaceMarked(result, marks, from, to);
        result = result.left(from) + part + result.mid(to);
        to = from + part.size();
    }
    return result.left(from) + QLatin1String(Mask) + result.mid(to);
}

} // namespace Pop3Text
