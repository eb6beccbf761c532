// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail/Pop3Text.h"

#include "platform/Exception.h"
#include "platform/SysUtils.h"

#include <QStringDecoder>
#include <algorithm>
#include <vector>

namespace {
bool decimalDigits(const QString& text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

[[noreturn]] void notAnInteger(const QString& text) {
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

// Where the count or the size of a STAT reply stands: after "+OK ", up to the
// first blank, and from there up to the next blank. Nothing when no blank
// follows the count.
struct TField {
    qsizetype From = 0, Length = 0;
};
TField statField(const QString& reply, bool size) {
    const qsizetype blank = reply.indexOf(QLatin1Char(' '), 4);
    if (reply.size() <= 4 || blank < 0)
        return {};
    if (!size)
        return {4, blank - 4};
    qsizetype end = reply.indexOf(QLatin1Char(' '), blank + 1);
    if (end < 0)
        end = reply.size();
    return {blank + 1, end - blank - 1};
}

QString fieldText(const QString& reply, bool size) {
    const TField field = statField(reply, size);
    return reply.mid(field.From, field.Length);
}

// The decoding of a line's bytes before the cut at 255 units.
QString decodeWhole(QByteArray bytes, bool cut) {
    // A character split by the cut is dropped rather than spoiling the rest;
    // bytes that could begin no character are kept, and make the line Latin-1.
    if (cut) {
        const qsizetype earliest = std::max<qsizetype>(0, bytes.size() - 3);
        for (qsizetype i = bytes.size() - 1; i >= earliest; --i)
            if ((static_cast<uchar>(bytes[i]) & 0xC0) != 0x80) {
                if (Pop3Text::Utf8Sequence(QByteArrayView(bytes).sliced(i)) < 0)
                    bytes.truncate(i);
                break;
            }
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    return text;
}
} // namespace

namespace Pop3Text {

QString DecodeLine(QByteArray bytes, bool cut) {
    return Cut255(decodeWhole(std::move(bytes), cut));
}

qsizetype TReplyLine::Take(const char* data, qsizetype size) {
    qsizetype taken = 0;
    while (!complete_ && taken < size) {
        const char byte = data[taken++];
        anyByte_ = true;
        if (byte == '\n')
            complete_ = true;
        else if (byte != '\r') {
            if (bytes_.size() < MaxLineBytes)
                bytes_.append(byte);
            else
                cut_ = true;
        }
    }
    return taken;
}

void TReplyLine::Close() {
    if (!complete_)
        closed_ = true;
    complete_ = true;
}

void TReplyLine::Clear() {
    *this = TReplyLine();
}

bool TReplyLine::TextCut() const {
    return cut_ || decodeWhole(bytes_, cut_).size() > MaxTextLength;
}

QString TReplyLine::MaskedText(const QString& password, const QString& userName) const {
    // Before the cut and the decoding, so that the whole password is seen
    // in whichever reading; then again on the text, whose cut may have left
    // the start of the password at its end.
    const QByteArray masked = MaskPasswordBytes(bytes_, password, cut_, userName);
    const QString whole = decodeWhole(masked, cut_);
    const bool cut = cut_ || whole.size() > MaxTextLength;
    QString text = Cut255(whole);
    // A mask can be longer than what it stands for; what is cut again never
    // ends in the start of the password but in asterisks.
    for (int round = 0; round < 4; ++round) {
        text = MaskPassword(text, password, cut, userName);
        if (text.size() <= MaxTextLength)
            return text;
        text = Cut255(text);
    }
    return Cut255(text);
}

int StatCount(const QString& reply) {
    const QString text = fieldText(reply, false);
    const auto count = decimalDigits(text) ? TryStrToInt(text) : std::nullopt;
    if (!count)
        notAnInteger(text);
    return *count;
}

qint64 StatSize(const QString& reply) {
    const QString text = fieldText(reply, true);
    bool ok = false;
    const qint64 size = text.toLongLong(&ok);
    if (!decimalDigits(text) || !ok)
        notAnInteger(text);
    return size;
}

QByteArray TokenResponse(TTokenMechanism mechanism, const QString& user, const QString& token, const QString& host,
                         quint16 port) {
    QByteArray response;
    if (mechanism == tmOAuthBearer) {
        // The GS2 header: no channel binding, the user as the authorization
        // identity, its "," and "=" escaped.
        QByteArray name = user.toUtf8();
        name.replace("=", "=3D").replace(",", "=2C");
        response = "n,a=" + name + ",\x01host=" + host.toUtf8() + "\x01port=" + QByteArray::number(port) +
                   "\x01"
                   "auth=Bearer " +
                   token.toUtf8() + "\x01\x01";
    } else {
        response = "user=" + user.toUtf8() +
                   "\x01"
                   "auth=Bearer " +
                   token.toUtf8() + "\x01\x01";
    }
    return response.toBase64();
}

QString MaskToken(const QString& text, const QString& secret) {
    if (secret.isEmpty())
        return text;
    const qsizetype piece = std::min<qsizetype>(16, secret.size());
    std::vector<bool> masked(static_cast<std::size_t>(text.size()), false);
    for (qsizetype i = 0; i + piece <= text.size(); ++i)
        if (secret.contains(QStringView(text).sliced(i, piece)))
            std::fill_n(masked.begin() + i, piece, true);
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!masked[static_cast<std::size_t>(i)])
            result += text[i];
        else if (i == 0 || !masked[static_cast<std::size_t>(i - 1)])
            result += QStringLiteral("****");
    }
    return result;
}

QString FollowedBy(QString message, const QString& sentence) {
    if (!message.endsWith(QLatin1Char('.')) && !message.endsWith(QLatin1Char('!')) &&
        !message.endsWith(QLatin1Char('?')))
        message += QLatin1Char('.');
    return message + QLatin1Char(' ') + sentence;
}

QString StatError(const QString& reply, bool size, const QString& password, bool cut, const QString& userName) {
    const TField field = statField(reply, size);
    // The text as the masked reply shows it, and again between the quotes,
    // which a password may take in; the message's own words stay.
    const QString masked = MaskPart(reply, field.From, field.Length, password, cut, userName);
    const QString text = ShownText(masked.mid(field.From, field.Length + masked.size() - reply.size()));
    const QString message = QStringLiteral("'%1' is not a valid integer value").arg(text);
    return MaskPart(message, 1, text.size(), password, false, userName);
}

} // namespace Pop3Text
