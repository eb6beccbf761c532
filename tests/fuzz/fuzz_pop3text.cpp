// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the POP3 component's text handling directly, without a socket: the
// input is the byte stream a server sends. It is put together into reply
// lines, each line decoded, read as a STAT reply and masked, and everything is
// compared with references written here independently of the component.
//
// What must hold:
// - lines: fed one byte at a time, all at once, or in any other chunks (the
//   component offers what has arrived), the assembler yields the same lines,
//   and they are the stream split at LF with CRs dropped and the first 1020
//   bytes kept; it never takes a byte beyond the LF that ends a line;
// - decoding: the text of a line is its UTF-8 decoding when its bytes are
//   valid UTF-8 (a split last character of a cut line dropped first), else its
//   Latin-1 decoding; at most 255 UTF-16 units, no CR or LF, no lone surrogate;
// - STAT (on a reply that begins with "+", as the component reads it): the
//   count and the size are accepted exactly when a plain reference parse
//   accepts them and then have its values; a refusal names what it found;
// - masking, with the last line's text taken for the password (a server that
//   echoes it) and the text after "USER " on the first line that begins with
//   it for the user name: no line as the component keeps it, no text masked
//   and no STAT refusal (the text it names; its own words stay as they are)
//   holds a piece of the password of four characters or more (asterisks
//   alone are none) other than within the whole user name where it stands,
//   compared in the NFKC_Casefold form with format characters (Unicode Cf)
//   ignored, as it stands or in the other reading of its bytes (its UTF-8 as
//   Latin-1, its Latin-1 as UTF-8); a password of fewer characters never
//   stands there as a word; a text that was cut never ends in the start of
//   the password; no password, no change;
// - what is shown: a line's text and a STAT refusal as the component shows
//   them hold no format character, and lose nothing else.
#include "mail/Pop3Text.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unicode/unorm2.h>
#include <vector>

namespace {

[[noreturn]] void fault(const char* what, const QString& detail = QString()) {
    std::fprintf(stderr, "FAULT: %s: %s\n", what, detail.toUtf8().constData());
    std::abort();
}

struct TLine {
    QByteArray Bytes;
    bool Cut = false;
    bool ClosedEmpty = false;
    bool operator==(const TLine&) const = default;
};

// The lines of a stream as the component reads them, line after line, until
// the end of the connection; chunk(i) gives the size of the next chunk
// offered, i counting the chunks.
template <typename Chunk> std::vector<TLine> assemble(const QByteArray& stream, Chunk chunk) {
    std::vector<TLine> lines;
    Pop3Text::TReplyLine line;
    qsizetype at = 0;
    int chunks = 0;
    for (;;) {
        bool closed = false;
        while (!line.Complete()) {
            if (at >= stream.size()) {
                line.Close();
                closed = true;
                break;
            }
            const qsizetype offered = std::min<qsizetype>(chunk(chunks++), stream.size() - at);
            const qsizetype taken = line.Take(stream.constData() + at, offered);
            if (taken < 0 || taken > offered)
                fault("Take took more than offered");
            if (line.Complete() && (taken == 0 || stream.at(at + taken - 1) != '\n'))
                fault("a line complete without its LF");
            if (!line.Complete() && taken != offered)
                fault("Take left bytes of an unfinished line");
            at += taken;
        }
        if (line.Take("\n", 1) != 0)
            fault("a complete line took more");
        lines.push_back({line.Bytes(), line.Cut(), line.ClosedEmpty()});
        line.Clear();
        if (line.Complete() || line.Cut() || !line.Bytes().isEmpty() || line.ClosedEmpty())
            fault("Clear left something of the line");
        if (closed)
            break;
    }
    return lines;
}

// The same from the stream itself: split at LF, CRs dropped, 1020 bytes kept;
// what follows the last LF (nothing, at the least) is the line the end of the
// connection completes.
std::vector<TLine> referenceLines(const QByteArray& stream) {
    std::vector<TLine> lines;
    const QList<QByteArray> parts = stream.split('\n');
    for (const QByteArray& part : parts) {
        TLine line;
        line.Bytes = QByteArray(part).replace('\r', QByteArray());
        line.Cut = line.Bytes.size() > Pop3Text::MaxLineBytes;
        line.Bytes.truncate(Pop3Text::MaxLineBytes);
        lines.push_back(line);
    }
    lines.back().ClosedEmpty = parts.back().isEmpty();
    return lines;
}

// The first byte of a UTF-8 sequence (RFC 3629): the sequence's length, the
// bits of the code point it carries, and the range of the second byte, which
// rules out overlong forms, surrogates and code points beyond U+10FFFF.
struct TLead {
    int Length = 1;
    char32_t Bits = 0;
    int Low = 0x80, High = 0xBF;
};

std::optional<TLead> lead(unsigned char b) {
    if (b < 0x80)
        return TLead{1, b};
    if (b >= 0xC2 && b <= 0xDF)
        return TLead{2, char32_t(b & 0x1F)};
    if (b >= 0xE0 && b <= 0xEF)
        return TLead{3, char32_t(b & 0x0F), b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF};
    if (b >= 0xF0 && b <= 0xF4)
        return TLead{4, char32_t(b & 0x07), b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF};
    return std::nullopt;
}

// Strict UTF-8: the code points, or nothing when the bytes are not UTF-8.
// With partialEnd set, a last sequence that is the beginning of a valid one
// is dropped.
std::optional<std::vector<char32_t>> utf8(const QByteArray& bytes, bool partialEnd) {
    std::vector<char32_t> points;
    const auto at = [&bytes](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    for (qsizetype i = 0; i < bytes.size();) {
        const std::optional<TLead> first = lead(at(i));
        if (!first)
            return std::nullopt;
        char32_t point = first->Bits;
        for (int k = 1; k < first->Length; ++k) {
            if (i + k >= bytes.size()) {
                if (partialEnd)
                    return points;
                return std::nullopt;
            }
            const unsigned char c = at(i + k);
            if (k == 1 ? c < first->Low || c > first->High : (c & 0xC0) != 0x80)
                return std::nullopt;
            point = (point << 6) | (c & 0x3F);
        }
        points.push_back(point);
        i += first->Length;
    }
    return points;
}

QString referenceText(const QByteArray& bytes, bool cut, bool* longer = nullptr) {
    QString text;
    text.reserve(bytes.size() * 2);
    if (const auto points = utf8(bytes, cut)) {
        // The decoder drops a byte order mark at the very beginning.
        const bool bom = !points->empty() && points->front() == 0xFEFF;
        for (std::size_t k = bom ? 1 : 0; k < points->size(); ++k) {
            const char32_t p = points->at(k);
            if (p < 0x10000) {
                text += QChar(char16_t(p));
            } else {
                text += QChar(char16_t(0xD800 + ((p - 0x10000) >> 10)));
                text += QChar(char16_t(0xDC00 + ((p - 0x10000) & 0x3FF)));
            }
        }
    } else {
        for (const char c : bytes)
            text += QChar(static_cast<unsigned char>(c));
    }
    if (longer)
        *longer = text.size() > 255;
    qsizetype keep = std::min<qsizetype>(text.size(), 255);
    if (keep < text.size() && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep);
}

void checkText(const QString& text, const TLine& line) {
    if (text.size() > 255)
        fault("a reply longer than 255 units", QString::number(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            fault("a line end in a reply", text);
        if (c.isHighSurrogate() && (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate()))
            fault("a high surrogate alone", text);
        if (c.isLowSurrogate() && (i == 0 || !text.at(i - 1).isHighSurrogate()))
            fault("a low surrogate alone", text);
    }
    const QString expected = referenceText(line.Bytes, line.Cut);
    if (text != expected)
        fault("decoding differs from the reference",
              QStringLiteral("got [%1] expected [%2] cut %3").arg(text, expected).arg(line.Cut));
}

// A STAT field by hand: the field's text, and its value when it is decimal
// digits within the limit.
struct TField {
    QString Text;
    std::optional<std::uint64_t> Value;
};

TField field(const QString& reply, int which, std::uint64_t limit) {
    TField f;
    qsizetype i = 4;
    if (reply.size() <= 4)
        return f;
    // The count runs to the first blank; without one there is no field at all.
    const qsizetype blank = reply.indexOf(QLatin1Char(' '), 4);
    if (blank < 0)
        return f;
    qsizetype end = blank;
    if (which == 1) {
        i = blank + 1;
        end = reply.indexOf(QLatin1Char(' '), i);
        if (end < 0)
            end = reply.size();
    }
    f.Text = reply.mid(i, end - i);
    std::uint64_t value = 0;
    if (f.Text.isEmpty())
        return f;
    for (const QChar c : f.Text) {
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return f;
        const unsigned digit = c.unicode() - u'0';
        if (value > (limit - digit) / 10)
            return f;
        value = value * 10 + digit;
    }
    f.Value = value;
    return f;
}

QString notAnInteger(const QString& text) {
    return QLatin1Char('\'') + text + QLatin1String("' is not a valid integer value");
}

bool formatCharacter(char32_t c) {
    return QChar::category(c) == QChar::Other_Format;
}

// The form in which the password is looked for, of the whole text at once:
// the format characters dropped, the rest in ICU's NFKC_Casefold form.
std::u32string compared(const QString& text) {
    std::u16string visible;
    for (const char32_t c : text.toUcs4())
        if (!formatCharacter(c)) {
            const QString unit = QString::fromUcs4(&c, 1);
            visible.append(reinterpret_cast<const char16_t*>(unit.utf16()), std::size_t(unit.size()));
        }
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* form = unorm2_getNFKCCasefoldInstance(&status);
    if (U_FAILURE(status))
        fault("no NFKC_Casefold form");
    const int32_t length = unorm2_normalize(form, visible.data(), int32_t(visible.size()), nullptr, 0, &status);
    std::u16string normal(std::size_t(length), u'\0');
    status = U_ZERO_ERROR;
    unorm2_normalize(form, visible.data(), int32_t(visible.size()), normal.data(), length, &status);
    if (U_FAILURE(status))
        fault("a text ICU cannot normalise", text);
    const QString result = QString::fromUtf16(normal.data(), qsizetype(normal.size()));
    std::u32string points;
    for (const char32_t c : result.toUcs4())
        points.push_back(c);
    return points;
}

bool asterisks(const std::u32string& text) {
    return std::all_of(text.begin(), text.end(), [](char32_t c) { return c == U'*'; });
}

bool wordCharacter(char32_t c) {
    return QChar::isLetterOrNumber(c);
}

// Where the whole user name stands in a text, compared as the password is:
// each stretch as UTF-16 units of the text, and as characters of compared()
// of the text. A stretch is made of whole segments (from one character
// before which the form always has a boundary to the next), since the
// component masks or leaves the characters a segment comes of together.
struct TStretch {
    qsizetype From = 0, To = 0;
    std::size_t FormFrom = 0, FormTo = 0;
};

std::vector<TStretch> userNameStretches(const QString& text, const std::u32string& user) {
    std::vector<TStretch> stretches;
    if (user.empty())
        return stretches;
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* form = unorm2_getNFKCCasefoldInstance(&status);
    // The segments: their units in the text, and where their forms begin.
    std::vector<qsizetype> from, to;
    std::vector<std::size_t> formFrom;
    std::u32string whole;
    QString segment;
    const auto flush = [&] {
        if (segment.isEmpty())
            return;
        formFrom.push_back(whole.size());
        whole += compared(segment);
        segment.clear();
    };
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype width =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        const char32_t c = width == 2 ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        if (!formatCharacter(c)) {
            if (segment.isEmpty() || unorm2_hasBoundaryBefore(form, UChar32(c))) {
                flush();
                from.push_back(i);
                to.push_back(i);
            }
            segment += text.mid(i, width);
            to.back() = i + width;
        }
        i += width;
    }
    flush();
    formFrom.push_back(whole.size());
    // The segments' forms one after another are the form of the whole.
    if (whole != compared(text))
        fault("the form of a text differs from its segments' forms", text);
    const auto segmentOf = [&](std::size_t at) {
        return std::size_t(std::upper_bound(formFrom.begin(), formFrom.end(), at) - formFrom.begin()) - 1;
    };
    for (std::size_t at = whole.find(user); at != std::u32string::npos; at = whole.find(user, at + 1)) {
        const std::size_t first = segmentOf(at), last = segmentOf(at + user.size() - 1);
        stretches.push_back({from[first], to[last], formFrom[first], formFrom[last + 1]});
    }
    return stretches;
}

// Whether characters from..to of compared() of a text lie within one of the
// user name's stretches.
bool withinUserName(const std::vector<TStretch>& stretches, std::size_t from, std::size_t to) {
    return std::any_of(stretches.begin(), stretches.end(),
                       [&](const TStretch& s) { return s.FormFrom <= from && to <= s.FormTo; });
}

// The text with the user name's stretches replaced by a character that is no
// part of the password: what another reading of the text is searched in.
QString withoutUserName(const QString& text, const std::vector<TStretch>& stretches, const std::u32string& secret) {
    // A control character, so that the text stays Latin-1 where it was.
    char16_t other = 1;
    while (secret.find(other) != std::u32string::npos)
        ++other;
    QString rest;
    qsizetype at = 0;
    for (const TStretch& s : stretches) {
        if (s.From < at)
            continue;
        rest += text.mid(at, s.From - at) + QChar(other);
        at = s.To;
    }
    return rest + text.mid(at);
}

// That a text as it is shown holds nothing of the password. The whole user
// name may stand there: where it stands as the text shows it, a piece of
// the password within it is none; the other readings are searched without
// it (a piece that runs on beyond it is then looked for in the text alone).
void checkShown(const QString& shown, const QString& password, const QString& userName, const QString& from) {
    const std::u32string secret = compared(password);
    if (secret.empty() || asterisks(secret))
        return;
    const std::vector<TStretch> stretches = userNameStretches(shown, compared(userName));
    const auto leak = [&](const char* what) {
        fault(what, QStringLiteral("[%1] from [%2] with [%3] user [%4]").arg(shown, from, password, userName));
    };
    const std::u32string text = compared(shown);
    const QString rest = withoutUserName(shown, stretches, secret);
    std::vector<std::u32string> others{compared(QString::fromLatin1(rest.toUtf8()))};
    if (std::all_of(rest.begin(), rest.end(), [](QChar c) { return c.unicode() <= 0xFF; }))
        others.push_back(compared(QString::fromUtf8(rest.toLatin1())));
    if (secret.size() >= 4) {
        // Each longer piece holds one of four that is not asterisks alone.
        for (std::size_t at = 0; at + 4 <= secret.size(); ++at) {
            const std::u32string piece = secret.substr(at, 4);
            if (asterisks(piece))
                continue;
            for (std::size_t found = text.find(piece); found != std::u32string::npos;
                 found = text.find(piece, found + 1))
                if (!withinUserName(stretches, found, found + 4))
                    leak("a piece of the password shown");
            for (const std::u32string& reading : others)
                if (reading.find(piece) != std::u32string::npos)
                    leak("a piece of the password shown in another reading");
        }
        return;
    }
    for (std::size_t at = text.find(secret); at != std::u32string::npos; at = text.find(secret, at + 1)) {
        const std::size_t end = at + secret.size();
        if ((at == 0 || !wordCharacter(text[at - 1])) && (end == text.size() || !wordCharacter(text[end])) &&
            !withinUserName(stretches, at, end))
            leak("a short password shown as a word");
    }
}

// That a text that was cut at its end does not end in the start of the
// password (of a short one: at the start of a word), but for the user name.
void checkCutEnd(const QString& shown, const QString& password, const QString& userName, const QString& from) {
    const std::u32string secret = compared(password);
    const std::u32string text = compared(shown);
    const std::vector<TStretch> stretches = userNameStretches(shown, compared(userName));
    for (std::size_t k = 1; k <= std::min(secret.size(), text.size()); ++k) {
        const std::u32string start = secret.substr(0, k);
        const std::size_t at = text.size() - k;
        if (asterisks(start) || text.compare(at, k, start) != 0 || withinUserName(stretches, at, text.size()))
            continue;
        if (secret.size() >= 4 || at == 0 || !wordCharacter(text[at - 1]))
            fault("a cut text ends in the start of the password",
                  QStringLiteral("[%1] from [%2] with [%3] user [%4]").arg(shown, from, password, userName));
    }
}

// That what is shown of a text is the text without its format characters.
void checkShownText(const QString& text) {
    const QString shown = Pop3Text::ShownText(text);
    QString expected;
    for (const char32_t c : text.toUcs4())
        if (!formatCharacter(c))
            expected += QString::fromUcs4(&c, 1);
    if (shown != expected)
        fault("a text shown with a format character, or without another",
              QStringLiteral("[%1] from [%2]").arg(shown, text));
}

void checkMask(const QString& text, const QString& password, const QString& userName) {
    if (Pop3Text::MaskPassword(text, QString(), false, userName) != text)
        fault("masking without a password changed a text", text);
    // The whole user name is never masked, whatever the password.
    for (const bool cut : {false, true})
        if (Pop3Text::MaskPassword(userName, password, cut, userName) != userName)
            fault("the user name masked", QStringLiteral("[%1] with [%2]").arg(userName, password));
    checkShown(Pop3Text::MaskPassword(text, password, false, userName), password, userName, text);
    const QString cut = Pop3Text::MaskPassword(text, password, true, userName);
    checkShown(cut, password, userName, text);
    checkCutEnd(cut, password, userName, text);
    checkShownText(text);
}

// Each line as the component shows and keeps it.
void checkMaskedLines(const QByteArray& stream, const QString& password, const QString& userName) {
    Pop3Text::TReplyLine line;
    for (qsizetype at = 0; at <= stream.size();) {
        if (at == stream.size())
            line.Close();
        else
            at += line.Take(stream.constData() + at, stream.size() - at);
        if (!line.Complete())
            continue;
        bool longer = false;
        const QString text = referenceText(line.Bytes(), line.Cut(), &longer);
        const QString shown = line.MaskedText(password, userName);
        if (shown.size() > 255)
            fault("a line shown longer than 255 units", shown);
        checkShown(shown, password, userName, text);
        // What is shown was cut where bytes were dropped, or where the text
        // of the masked bytes runs beyond 255 units; a mask can make the text
        // shorter than the reply's, which then is shown to its true end.
        bool shownLonger = false;
        referenceText(Pop3Text::MaskPasswordBytes(line.Bytes(), password, line.Cut(), userName), line.Cut(),
                      &shownLonger);
        if (line.Cut() || shownLonger)
            checkCutEnd(shown, password, userName, text);
        if (line.MaskedText(QString(), userName) != text)
            fault("a line shown without a password differs from its text", text);
        checkShownText(shown);
        if (at == stream.size())
            break;
        line.Clear();
    }
}

// One STAT number as the component reads it, against the reference field:
// the same value, or a refusal naming the same text. The refusal's message,
// or nothing.
template <typename Parse>
QString checkNumber(Parse parse, const QString& reply, const TField& field, const char* what) {
    try {
        const auto value = parse(reply);
        if (!field.Value || value < 0 || std::uint64_t(value) != *field.Value)
            fault(what, reply);
        return {};
    } catch (const EConvertError& e) {
        if (field.Value || e.Message != notAnInteger(field.Text))
            fault(what, e.Message + QStringLiteral(" from ") + reply);
        return e.Message;
    }
}

// STAT as the component reads it (the count first; the size only when the
// count was accepted), and its refusal as the component shows it: the
// message's own words as they are, and in the text between the quotes
// nothing of the password, neither alone nor with the quotes; where the size
// ran to the end of a cut reply, no start of the password at its end.
void checkStat(const QString& reply, const QString& password, const QString& userName, bool cut) {
    const QString error = checkNumber(Pop3Text::StatCount, reply, field(reply, 0, 2147483647u),
                                      "the STAT count differs from the reference");
    const bool size = error.isEmpty();
    if (size && checkNumber(Pop3Text::StatSize, reply, field(reply, 1, 9223372036854775807u),
                            "the STAT size differs from the reference")
                    .isEmpty())
        return;
    const QString shown = Pop3Text::StatError(reply, size, password, cut, userName);
    const QString tail = QStringLiteral("' is not a valid integer value");
    if (!shown.startsWith(QLatin1Char('\'')) || !shown.endsWith(tail))
        fault("a STAT refusal of another form", shown);
    const QString text = shown.mid(1, shown.size() - 1 - tail.size());
    checkShown(text, password, userName, reply);
    if (Pop3Text::ShownText(text) != text)
        fault("a STAT refusal shows a format character", shown);
    const std::u32string secret = compared(password);
    const QString quotedText = QLatin1Char('\'') + text + QLatin1Char('\'');
    const std::u32string quoted = compared(quotedText);
    const std::vector<TStretch> stretches = userNameStretches(quotedText, compared(userName));
    for (std::size_t at = 0; secret.size() >= 4 && at + 4 <= secret.size(); ++at) {
        const std::u32string piece = secret.substr(at, 4);
        for (std::size_t found = quoted.find(piece); !asterisks(piece) && found != std::u32string::npos;
             found = quoted.find(piece, found + 1))
            for (std::size_t k = found; k < found + 4; ++k)
                if (k >= 1 && k + 1 < quoted.size() && quoted[k] != U'*' &&
                    !withinUserName(stretches, found, found + 4))
                    fault("a piece of the password with the quotes of a STAT refusal", shown);
    }
    // Only the size can run to the end of the reply.
    const qsizetype blank = reply.indexOf(QLatin1Char(' '), 4);
    if (cut && size && blank >= 0 && reply.indexOf(QLatin1Char(' '), blank + 1) < 0)
        checkCutEnd(text, password, userName, reply);
}

std::uint32_t hash(const std::uint8_t* data, std::size_t size) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray stream(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::vector<TLine> expected = referenceLines(stream);

    const std::vector<TLine> byByte = assemble(stream, [](int) { return qsizetype(1); });
    if (byByte != expected)
        fault("lines read byte by byte differ from the stream split at LF");
    if (assemble(stream, [&stream](int) { return stream.size() + 1; }) != expected)
        fault("lines read at once differ");
    std::uint32_t state = hash(data, size) | 1u;
    const auto random = [&state](int) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Mostly small chunks, now and then one across the 1020-byte limit.
        return qsizetype(state % 8 == 0 ? state % 1500 + 1 : state % 9 + 1);
    };
    if (assemble(stream, random) != expected)
        fault("lines read in chunks differ");

    std::vector<QString> texts;
    std::vector<bool> cut;
    for (const TLine& line : byByte) {
        bool longer = false;
        referenceText(line.Bytes, line.Cut, &longer);
        texts.push_back(Pop3Text::DecodeLine(line.Bytes, line.Cut));
        cut.push_back(line.Cut || longer);
        checkText(texts.back(), line);
    }
    // A server that echoes the password: the last line's text is taken for
    // it; the first line that begins with "USER " names the user.
    const QString password = texts.back();
    QString userName;
    for (const QString& text : texts)
        if (text.startsWith(QLatin1String("USER "))) {
            userName = text.mid(5);
            break;
        }
    checkMaskedLines(stream, password, userName);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        checkMask(texts[i], password, userName);
        // The component reads a STAT reply only once it begins with "+".
        if (texts[i].startsWith(QLatin1Char('+')))
            checkStat(texts[i], password, userName, cut[i]);
    }
    return 0;
}
