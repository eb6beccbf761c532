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
// - masking: with a password of four characters or more (the last line's
//   text), no masked text contains it, unless it is all asterisks; a shorter
//   one leaves every text as it is.
#include "mail/Pop3.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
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

QString referenceText(const QByteArray& bytes, bool cut) {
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

void checkMask(const QString& text, const QString& password) {
    const QString masked = Pop3Text::MaskPassword(text, password);
    if (password.size() < 4 || !text.contains(password)) {
        if (masked != text)
            fault("masking changed a text without the password", text);
        return;
    }
    if (masked.size() > text.size())
        fault("masking made a text longer", text);
    bool asterisks = true;
    for (const QChar c : password)
        asterisks = asterisks && c == QLatin1Char('*');
    if (!asterisks && masked.contains(password))
        fault("the password in a masked text", QStringLiteral("[%1] from [%2]").arg(masked, text));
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
// count was accepted), its refusal masked as the component masks it.
void checkStat(const QString& reply, const QString& password) {
    QString error = checkNumber(Pop3Text::StatCount, reply, field(reply, 0, 2147483647u),
                                "the STAT count differs from the reference");
    if (error.isEmpty())
        error = checkNumber(Pop3Text::StatSize, reply, field(reply, 1, 9223372036854775807u),
                            "the STAT size differs from the reference");
    if (!error.isEmpty())
        checkMask(error, password);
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
    for (const TLine& line : byByte) {
        texts.push_back(Pop3Text::DecodeLine(line.Bytes, line.Cut));
        checkText(texts.back(), line);
    }
    // A server that echoes the password: the last line's text is taken for it.
    const QString password = texts.back();
    for (const QString& text : texts) {
        checkMask(text, password);
        // The component reads a STAT reply only once it begins with "+".
        if (text.startsWith(QLatin1Char('+')))
            checkStat(text, password);
    }
    return 0;
}
