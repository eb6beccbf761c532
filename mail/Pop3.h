#pragma once
// The POP3 client component: logs in with USER and PASS, reads the mailbox
// status with STAT and logs out with QUIT (RFC 1939). It never lists,
// retrieves or deletes a message.
#include "mail/mailbase.h"

#include <cstdint>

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
    // Whether the last Login failed because the server answered USER or PASS
    // with a refusal ("-ERR ..."), as for a wrong password. Cleared by Reset.
    bool LoginRefused = false;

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
    void Logout();

    // The text with every occurrence of the password (four characters or
    // more) replaced by "****".
    QString MaskPassword(const QString& text) const;

  private:
    // STLS, its reply, and the TLS handshake.
    void UpgradeToTls();
    // Set by ReadReply just before it raises a reply that was refused.
    bool replyRefused_ = false;
};
