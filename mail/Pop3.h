// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The POP3 client component: logs in with USER and PASS, or with a bearer
// token over SASL (RFC 5034: XOAUTH2, OAUTHBEARER), reads the mailbox status
// with STAT and logs out with QUIT (RFC 1939). It never lists, retrieves or
// deletes a message.
#include "mail/OAuth2Providers.h"
#include "mail/PasswordMask.h"
#include "mail/mailbase.h"
#include "platform/SysUtils.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The component's handling of texts, without a socket: reply lines put
// together from received bytes and decoded, the numbers of a STAT reply, and
// the password mask. TPOP3 does all of its text work through these.
namespace Pop3Text {

// Bytes of a reply line kept for decoding: 255 characters of four bytes each.
inline constexpr qsizetype MaxLineBytes = qsizetype(MaxTextLength) * 4;

// The UTF-8 character at the start of the bytes (RFC 3629: no overlong forms,
// no surrogates, nothing beyond U+10FFFF): its length in bytes when they hold
// all of it, with its code point in *code; minus that length when they hold
// only a valid beginning of it; 0 when they begin none.
int Utf8Sequence(QByteArrayView bytes, char32_t* code = nullptr);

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
QString StatError(const QString& reply, bool size, const QString& password, bool cut,
                  const QString& userName = QString());

} // namespace Pop3Text

// The component's current step.
enum TPOP3Status : std::uint8_t {
    psIdle,
    psLoggingIn,
    psResolving,
    psConnecting,
    psRetrieving,
    psDeleting,
    psLoggingOut,
    psCanceled,
    psTimedOut,
};

// How the component logs in.
enum TLoginMethod : std::uint8_t {
    lmPassword, // USER and PASS
    lmToken,    // SASL with a bearer token (AccessToken), over TLS only
};

class TPOP3 : public TMailBase {
    Q_OBJECT
  public:
    // extraAuthorities: certificates of authorities trusted beside the
    // system's ones, for this component alone.
    explicit TPOP3(QObject* owner, QList<QSslCertificate> extraAuthorities = {});
    ~TPOP3() override;

    QString UserName;
    QString Password;
    // Messages and octets in the mailbox, from the last STAT reply.
    int MessageCount = 0;
    qint64 MailboxSize = 0;
    TPOP3Status Status = psIdle;
    // Called after every change of Status, with the component as sender.
    TNotifyEvent OnStatusChange;
    // Published for the forms that set it; nothing calls it.
    TNotifyEvent OnProgress;
    // When set, a reply must begin with "+".
    bool CheckReplies = false;
    // From the last Uidl: a 64-bit digest of every message's unique id, in
    // the order the server listed them (8 bytes a message, whatever the ids'
    // length); nothing when the server keeps no unique ids. Digests are
    // keyed afresh for every run of the program and never leave it.
    std::optional<std::vector<quint64>> UniqueIds;
    // Whether the last Login failed because the server answered USER or PASS
    // with a refusal ("-ERR ..."), as for a wrong password. Cleared by Reset.
    bool LoginRefused = false;

    // lmToken: the login is SASL with AccessToken instead of USER and PASS,
    // and only over TLS (SSL/TLS, or STARTTLS before the login): Open and
    // Login refuse it with Security None before anything goes on the
    // network. After TLS, CAPA must list SASL with the mechanism (Mechanism,
    // else the other one), else "The server does not offer sign-in by token
    // (XOAUTH2)"; what a server listed is kept for the component's life, and
    // asked for again after a refused AUTH. Then "AUTH XOAUTH2", the server's "+", and the initial
    // response on a line of its own. A "+ " challenge after it (an error in
    // base64 JSON) is answered with an empty line (XOAUTH2) or "AQ=="
    // (OAUTHBEARER), and the refusal that follows is raised.
    TLoginMethod LoginMethod = lmPassword;
    TTokenMechanism Mechanism = tmXOAuth2;
    // The access token; the caller's to get (TOAuth2SignIn) and to renew.
    QString AccessToken;
    // Whether the last Login failed because the server refused the token
    // (its refusal after the initial response): the caller may renew the
    // token once and log in again. Cleared by Reset. LoginRefused is not set
    // for a token: a refused token is no wrong password.
    bool TokenRefused = false;

    void Reset() override;
    void Cancel() override;
    void Open() override;

    void NotifyStatus(QObject* Sender);
    // Sends one command line, without line end; the whole line and CR LF go
    // out. The transcript gets it with the password masked.
    void SendLine(const QString& L);
    // Reads one reply line into R (at most 255 characters; CR dropped).
    void ReadReply(QString& R);

    // Connects and logs in. With csTls the connection is encrypted from the
    // first byte; with csStartTls the greeting is followed by STLS and the
    // TLS handshake before USER is sent, and a server that refuses STLS ends
    // the login before anything else is sent.
    void Login();
    void Stat();
    // After Stat: asks for the messages' unique ids (UIDL, RFC 1939) into
    // UniqueIds. A refusal ("-ERR ...") is an answer: the server keeps none.
    // A listing that breaks the rules (a line that is no "number id" with an
    // id of 1 to 70 printable characters) is read to its end and gives no
    // ids either; one with more lines than the mailbox has messages ends the
    // check. Only the command and its first reply line go to the transcript.
    // The time limit counts from the last complete line of the listing, and
    // the whole listing has ListingTimeOuts(count) time limits at the most;
    // either ends the check with "Timed Out". A mailbox of more than
    // MaxListedMessages is not asked: no ids, as from a server that keeps
    // none.
    void Uidl();
    // Beyond this many messages the ids would cost more than they tell: the
    // count decides. (A digest is 8 bytes: 800 kB for the ids of a check.)
    static constexpr int MaxListedMessages = 100000;
    // How many time limits a listing of a mailbox of count messages may take
    // as a whole: two, and one more for every 10,000 messages. That asks a
    // server for some 170 lines a second at the time limit of 60 s.
    static int ListingTimeOuts(int count);
    void Logout();

    // The text with the password masked, the user name left
    // (Pop3Text::MaskPassword).
    QString MaskPassword(const QString& text) const;

  private:
    // STLS, its reply, and the TLS handshake.
    void UpgradeToTls();
    // The SASL login with the token, after the greeting and TLS.
    void tokenLogin();
    // The mechanisms CAPA lists under SASL, in upper case.
    QStringList saslMechanisms();
    // A token login over a connection that is not encrypted is refused.
    void refuseTokenInClear() const;
    // Sends the line; the transcript gets "****" in its place.
    void sendSecretLine(const QString& L);
    // Sends the line, whole, with CR LF.
    void sendWhole(const QString& L);
    // A reply line as it may be shown or kept: the password masked, and for a
    // token login the token and the response that carries it.
    QString maskedText(const Pop3Text::TReplyLine& line) const;
    // For a token login: the text with the token and the response masked.
    QString maskSecrets(const QString& text) const;
    // The SASL mechanisms each server listed ("host port security"), for the
    // rest of the run.
    QHash<QString, QStringList> knownMechanisms_;
    // The initial response of the token login of this connection, kept out
    // of the transcript and of every message. Cleared by Reset.
    QString tokenResponse_;
    // ReadReply; with refusalIsAnswer a reply beginning with "-" is returned
    // like one beginning with "+".
    void readReply(QString& R, bool refusalIsAnswer);
    // The lines of a listing after its first reply line, up to the line
    // ".", each handed to take() with its bytes (the byte-stuffing dot
    // removed) and whether it was too long to keep whole; at most maxLines
    // of them.
    void readListing(qsizetype maxLines, const std::function<void(const QByteArray&, bool cut)>& take);
    // The ends of a receive: a failed call, the watchdog or Cancel, a close
    // in the middle of a reply.
    [[noreturn]] void failedReceive(int error);
    void endedReceive();
    [[noreturn]] void closedInReply(bool beforeAnyByte);
    // Set by ReadReply just before it raises a reply that was refused.
    bool replyRefused_ = false;
    // Whether the last reply read was cut off at its end.
    bool replyCut_ = false;
};
