// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The component's handling of texts, without a socket: reply lines put
// together from received bytes and decoded, the numbers of a STAT reply, and
// the password mask. TPOP3 does all of its text work through these.
#include "mail/OAuth2Providers.h"
#include "mail/PasswordMask.h"
#include "mail/Utf8.h"
#include "platform/SysUtils.h"

#include <QByteArray>
#include <QString>

namespace Pop3Text {

// Bytes of a reply line kept for decoding: 255 characters of four bytes each.
inline constexpr qsizetype MaxLineBytes = qsizetype(MaxTextLength) * 4;

// The text of a reply line from its bytes (line end and CRs already taken
// out): UTF-8 when the bytes are valid UTF-8, else Latin-1, so that no byte
// sequence fails to decode; at most 255 UTF-16 units, never ending in half a
// surrogate pair. With cut set the line went on beyond these bytes: a
// character split there is dropped before the test for UTF-8.
QString DecodeLine(QByteArray bytes, bool cut);

// One reply line put together from the bytes received, in chunks of any size.
// LF ends the line; CR is dropped wherever it stands; every other byte, NUL
// included, is kept up to MaxLineBytes, and the rest of a longer line is read
// and dropped. Nothing after the LF is taken.
class TReplyLine {
  public:
    // Takes bytes up to and including the LF that completes the line and
    // returns how many it took: all of them when none is an LF, none once the
    // line is complete.
    qsizetype Take(const char* data, qsizetype size);
    // The connection has ended: the line is complete with what it holds.
    void Close();
    // Starts afresh with an empty line.
    void Clear();

    bool Complete() const { return complete_; }
    // Whether the connection ended before the line's LF: what it holds is no
    // reply, only the start of one.
    bool Closed() const { return closed_; }
    // Whether bytes were dropped because the line was longer than
    // MaxLineBytes.
    bool Cut() const { return cut_; }
    // Whether the connection ended before any byte of the line (a CR counts).
    bool ClosedEmpty() const { return closed_ && !anyByte_; }
    // The bytes kept, without CRs and the LF.
    const QByteArray& Bytes() const { return bytes_; }
    // DecodeLine of the bytes kept: what the server said, for the tests that
    // read it, never to be shown or kept.
    QString Text() const { return DecodeLine(bytes_, cut_); }
    // Whether Text() was cut: bytes dropped, or a decoding beyond 255 units.
    bool TextCut() const;
    // Text() as it may be kept: the password masked in the bytes, before the
    // cut and the decoding, and again in the text after them (userName: the
    // account's user name, which stays). ShownText() of it is what may be
    // shown.
    QString MaskedText(const QString& password, const QString& userName = QString()) const;

  private:
    QByteArray bytes_;
    bool cut_ = false;
    bool anyByte_ = false;
    bool closed_ = false;
    bool complete_ = false;
};

// The message count of a STAT reply "+OK count size ...": after the first four
// characters, the decimal digits up to the next blank, in the range of int.
// Anything else raises EConvertError "'TEXT' is not a valid integer value",
// TEXT being what stands there (empty when no blank follows).
int StatCount(const QString& reply);
// The mailbox size of a STAT reply: the decimal digits after that blank up to
// the next blank or the end, in the range of qint64; raises like StatCount.
// Text after the size is allowed.
qint64 StatSize(const QString& reply);

// The initial response of a token login, base64 encoded: for XOAUTH2
// "user=USER^Aauth=Bearer TOKEN^A^A"; for OAUTHBEARER (RFC 7628)
// "n,a=USER,^Ahost=HOST^Aport=PORT^Aauth=Bearer TOKEN^A^A", with "," and "="
// in the user name written "=2C" and "=3D" (^A is the byte 1).
QByteArray TokenResponse(TTokenMechanism mechanism, const QString& user, const QString& token, const QString& host,
                         quint16 port);

// The text with every stretch of it that is a piece of the secret, 16
// characters long or more, replaced by "****" (the whole secret, when it is
// shorter). For a token: a long random text, of which a short piece may
// stand in any text by chance, but a long one only where it was copied.
QString MaskToken(const QString& text, const QString& secret);

// The message of the conversion error that StatCount (size false) or
// StatSize (size true) raises for the reply, with the text it names as the
// masked reply shows it (cut: the reply was cut off at its end; userName
// stays), without format characters.
// A server's refusal and a sentence of ours after it, as two sentences: a
// full stop between them unless the refusal ends one already. (The display
// adds the last full stop.)
QString FollowedBy(QString message, const QString& sentence);

QString StatError(const QString& reply, bool size, const QString& password, bool cut,
                  const QString& userName = QString());

} // namespace Pop3Text
