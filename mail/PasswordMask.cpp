// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail/PasswordMask.h"

#include "mail/Utf8.h"

#include <QChar>
#include <algorithm>
#include <string>
#include <vector>

#include <unicode/unorm2.h>
#include <unicode/utf16.h>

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

bool formatCharacter(char32_t code) {
    return QChar::category(code) == QChar::Other_Format;
}

// ICU's NFKC_Casefold: NFKC, full case folding, and the characters Unicode
// marks as default-ignorable removed. Null where ICU has no data for it.
const UNormalizer2* caseFoldedForm() {
    static const UNormalizer2* const form = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* found = unorm2_getNFKCCasefoldInstance(&status);
        return U_SUCCESS(status) ? found : nullptr;
    }();
    return form;
}

// A reading as the mask compares it: format characters dropped, the rest in
// its NFKC_Casefold form. Normalisation joins a character with the marks
// after it and can make several characters of one: the reading is cut where
// the form always has a boundary, each such segment is normalised alone (the
// whole comes out the same), and every character that comes of a segment
// stands for the whole of it. Without ICU's data, nothing (and then no text
// is shown at all: TKey::Blind).
TReading normalised(const TReading& reading) {
    TReading result;
    const UNormalizer2* form = caseFoldedForm();
    if (!form)
        return result;
    std::u16string segment, normal;
    qsizetype from = 0, to = 0;
    const auto flush = [&] {
        if (segment.empty())
            return;
        UErrorCode status = U_ZERO_ERROR;
        normal.resize(segment.size() * 4 + 8);
        int32_t length = unorm2_normalize(form, segment.data(), int32_t(segment.size()), normal.data(),
                                          int32_t(normal.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            status = U_ZERO_ERROR;
            normal.resize(std::size_t(length));
            length = unorm2_normalize(form, segment.data(), int32_t(segment.size()), normal.data(),
                                      int32_t(normal.size()), &status);
        }
        // What ICU cannot normalise is compared as it stands.
        if (U_FAILURE(status)) {
            normal = segment;
            length = int32_t(segment.size());
        }
        for (int32_t i = 0; i < length;) {
            UChar32 code = 0;
            U16_NEXT(normal.data(), i, length, code);
            result.add(char32_t(code), from, to);
        }
        segment.clear();
    };
    for (qsizetype i = 0; i < reading.size(); ++i) {
        const char32_t code = reading.Codes[i];
        if (formatCharacter(code))
            continue;
        if (segment.empty() || unorm2_hasBoundaryBefore(form, UChar32(code))) {
            flush();
            from = reading.From[i];
        }
        if (code > 0xFFFF) {
            segment.push_back(char16_t(U16_LEAD(code)));
            segment.push_back(char16_t(U16_TRAIL(code)));
        } else {
            segment.push_back(char16_t(code));
        }
        to = reading.To[i];
    }
    flush();
    return result;
}

bool wordCharacter(char32_t code) {
    return QChar::isLetterOrNumber(code);
}

// What the mask looks for, in the form it compares: the password, and the
// user name that stays.
struct TKey {
    std::vector<char32_t> Password, UserName;
    // No form to compare in: where the password stands cannot be told.
    bool Blind = false;
};

TKey maskKey(const QString& password, const QString& userName) {
    TKey key;
    key.Blind = !password.isEmpty() && !caseFoldedForm();
    key.Password = normalised(codePoints(password)).Codes;
    key.UserName = normalised(codePoints(userName)).Codes;
    return key;
}

// No password, or one that looks the same masked or not.
bool nothingToMask(const TKey& key) {
    return !key.Blind && std::all_of(key.Password.begin(), key.Password.end(), [](char32_t c) { return c == U'*'; });
}

// Where the whole user name stands in the source as one reading shows it:
// reach[i] becomes the furthest end of such a stretch that takes in unit i of
// the source. The reading is in the compared form.
void markUserName(const TReading& reading, const TKey& key, std::vector<qsizetype>& reach) {
    const std::vector<char32_t>& text = reading.Codes;
    const qsizetype u = qsizetype(key.UserName.size());
    for (qsizetype at = 0; u > 0 && at + u <= reading.size(); ++at)
        if (std::equal(key.UserName.begin(), key.UserName.end(), text.begin() + at))
            for (qsizetype k = reading.From[at]; k < reading.To[at + u - 1]; ++k)
                reach[std::size_t(k)] = std::max(reach[std::size_t(k)], reading.To[at + u - 1]);
}

// What of the source one reading shows of the password: marks set for every
// unit of the source it stands in, but where the source is the whole user
// name (reach, from markUserName). The reading is in the compared form.
void markReading(const TReading& reading, const TKey& key, bool cut, const std::vector<qsizetype>& reach,
                 std::vector<char>& marks) {
    const std::vector<char32_t>& text = reading.Codes;
    const std::vector<char32_t>& password = key.Password;
    const qsizetype n = reading.size();
    const qsizetype m = qsizetype(password.size());
    if (n == 0 || m == 0)
        return;
    const auto asterisks = [&text](qsizetype from, qsizetype to) {
        return std::all_of(text.begin() + from, text.begin() + to, [](char32_t c) { return c == U'*'; });
    };
    // Characters from..to of the reading, unless they are asterisks alone or
    // stand for a part of the source that lies within the user name.
    const auto mark = [&](qsizetype from, qsizetype to) {
        const qsizetype first = reading.From[from], last = reading.To[to - 1];
        if (asterisks(from, to) || last <= reach[std::size_t(first)])
            return;
        std::fill(marks.begin() + first, marks.begin() + last, 1);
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

// The user name stays where the text shows it: as its characters stand,
// whatever another reading of them shows.
std::vector<char> textMarks(const QString& text, const TKey& key, bool cut) {
    std::vector<char> marks(std::size_t(text.size()), 0);
    std::vector<qsizetype> reach(std::size_t(text.size()), 0);
    const TReading points = codePoints(text);
    const TReading shown = normalised(points);
    markUserName(shown, key, reach);
    markReading(shown, key, cut, reach, marks);
    markReading(normalised(asUtf8(points)), key, cut, reach, marks);
    markReading(normalised(utf8BytesAsLatin1(points)), key, cut, reach, marks);
    return marks;
}

// Bytes are shown in one of their two readings: the user name stays where
// either shows it.
std::vector<char> byteMarks(const QByteArray& bytes, const TKey& key, bool cut) {
    std::vector<char> marks(std::size_t(bytes.size()), 0);
    std::vector<qsizetype> reach(std::size_t(bytes.size()), 0);
    const TReading bytesRead = latin1(bytes);
    const TReading latin = normalised(bytesRead), utf8 = normalised(asUtf8(bytesRead));
    markUserName(latin, key, reach);
    markUserName(utf8, key, reach);
    markReading(latin, key, cut, reach, marks);
    markReading(utf8, key, cut, reach, marks);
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
Text maskInRounds(Text source, const QString& password, bool cut, const QString& userName, Marks marksOf) {
    const TKey key = maskKey(password, userName);
    if (nothingToMask(key))
        return source;
    for (int round = 0; !key.Blind && round < MaxRounds; ++round) {
        const std::vector<char> marks = marksOf(source, key, cut);
        if (std::find(marks.begin(), marks.end(), 1) == marks.end())
            return source;
        source = replaceMarked(source, marks, 0, source.size());
    }
    return Text(Mask);
}
} // namespace

namespace Pop3Text {

QString MaskPassword(const QString& text, const QString& password, bool cut, const QString& userName) {
    return maskInRounds(text, password, cut, userName, textMarks);
}

QByteArray MaskPasswordBytes(const QByteArray& bytes, const QString& password, bool cut, const QString& userName) {
    return maskInRounds(bytes, password, cut, userName, byteMarks);
}

QString MaskPart(const QString& text, qsizetype from, qsizetype length, const QString& password, bool cut,
                 const QString& userName) {
    from = std::clamp<qsizetype>(from, 0, text.size());
    qsizetype to = std::clamp<qsizetype>(from + length, from, text.size());
    const TKey key = maskKey(password, userName);
    if (nothingToMask(key))
        return text;
    QString result = text;
    for (int round = 0; !key.Blind && round < MaxRounds; ++round) {
        std::vector<char> marks = textMarks(result, key, cut);
        if (std::find(marks.begin() + from, marks.begin() + to, 1) == marks.begin() + to)
            return result;
        const QString part = replaceMarked(result, marks, from, to);
        result = result.left(from) + part + result.mid(to);
        to = from + part.size();
    }
    return result.left(from) + QLatin1String(Mask) + result.mid(to);
}

QString ShownText(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    const TReading points = codePoints(text);
    for (qsizetype i = 0; i < points.size(); ++i)
        if (!formatCharacter(points.Codes[i]))
            shown.append(text.mid(points.From[i], points.To[i] - points.From[i]));
    return shown;
}

} // namespace Pop3Text
