// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The POP3 client component: logs in with USER and PASS, or with a bearer
// token over SASL (RFC 5034: XOAUTH2, OAUTHBEARER), reads the mailbox status
// with STAT and logs out with QUIT (RFC 1939). It never lists, retrieves or
// deletes a message.
#include "mail/Account.h"
#include "mail/OAuth2Providers.h"
#include "mail/Pop3Text.h"
#include "mail/mailbase.h"
#include "platform/SysUtils.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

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

    // Takes the account to check: its server, user name, password, security,
    // trusted certificate and way of signing in (siOAuth2: lmToken, with no
    // token yet); what the last handshake found is forgotten.
    void SetAccount(const TAccount& account);
    // Raises the refusal of a token login with Security None, the one Open
    // and Login raise; nothing otherwise. For a caller that must not even
    // get a token for a login that would be refused.
    void RefuseTokenInClear() const;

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
