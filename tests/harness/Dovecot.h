// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private Dovecot POP3 server for tests: its own configuration, base and
// state directories, log, passwd-file users with plain passwords and Maildir
// mailboxes, all in a temporary directory; listening on loopback (127.0.0.1,
// ::1 or both) on ports it picks. Failed logins are answered without the
// growing penalty delay.
//
// The constructor starts the server and waits until it greets; the
// destructor stops it and waits for it to end. Check Running() (and show
// ErrorString()) before use. If the test process dies, the server is told
// to end as well.
#include "tests/harness/Certificates.h"

#include <QList>
#include <QMap>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

struct TMailUser {
    QString Name;
    QString Password;
    // Messages put into the mailbox before the server starts.
    int Messages = 0;
    // Signs in by token alone (TokenKey): no password logs this user in.
    bool TokenOnly = false;
};

// A further pop3-login listener, on a port of its own.
struct TDovecotListener {
    QString Name;
    // TLS from the first byte (needs the ssl settings in ExtraConfig).
    bool Ssl = false;
};

struct TDovecotOptions {
    QList<TMailUser> Users;
    QList<TDovecotListener> ExtraListeners;
    // Appended to the generated configuration. Later settings win, so this
    // can also replace generated ones (ssl = yes, ssl_cert = <file, ...).
    QString ExtraConfig;
    // How long the start may take, in milliseconds.
    int StartTimeoutMs = 20000;
    // Login and mail processes started before the first connection and kept
    // for every later one: the server keeps up with thousands of checks in a
    // row (a long run, a benchmark).
    bool ReadyProcesses = false;
    // TLS: STLS on the plain port and a listener "pop3s" with TLS from the
    // first byte. The server's certificate is Identity when given, else one
    // made out as Certificate says (localhost, 127.0.0.1 and ::1 unless told)
    // issued by a test authority of the server's own (Authority()), which
    // nothing but the tests that ask for it trusts.
    bool Tls = false;
    std::optional<TTestIdentity> Identity;
    TCertificateOptions Certificate;
    // The loopback addresses every listener listens on, each port the same on
    // all of them.
    QStringList Addresses{QStringLiteral("127.0.0.1")};
    // When set, bearer tokens sign in too (SASL XOAUTH2 and OAUTHBEARER):
    // JWTs signed with this HMAC-SHA256 key (TestJwt), validated offline,
    // whose email claim is the user. Password users keep logging in with
    // USER and PASS.
    QByteArray TokenKey;
    // No login at all, by password or by token, over a connection that is
    // not encrypted. Dovecot counts a connection from an address to the same
    // address as secure: a client must reach it from another one (a server
    // listening on 127.0.0.2 is reached from 127.0.0.1).
    bool RequireTls = false;
};

// The options of a server on the loopback address given alone (another than
// 127.0.0.1, so that a client from there meets it as a remote one), with TLS
// and a certificate made out to that address, taking tokens signed with the
// key (TokenKey) beside the passwords of the users, and no login of either
// kind before TLS (RequireTls).
TDovecotOptions TokenServerOptions(const QList<TMailUser>& users, const QByteArray& key, const QString& address);

class TDovecot {
  public:
    explicit TDovecot(TDovecotOptions options);
    ~TDovecot();
    TDovecot(const TDovecot&) = delete;
    TDovecot& operator=(const TDovecot&) = delete;

    static QString Binary();

    bool Running() const;
    // Why the server is not running.
    QString ErrorString() const { return error_; }

    // The plain POP3 port, and the port of an extra listener.
    quint16 Port() const { return port_; }
    quint16 ListenerPort(const QString& name) const { return extraPorts_.value(name); }
    // "127.0.0.1:PORT" (or "[::1]:PORT") for the first of the addresses, for
    // a client's server field.
    QString Server() const;
    // With Tls: the port with TLS from the first byte, and its server field.
    quint16 TlsPort() const { return ListenerPort(QStringLiteral("pop3s")); }
    QString TlsServer() const;
    // With Tls: the authority that issued the server's certificate (null when
    // Identity was given), and the server's certificate.
    QSslCertificate Authority() const;
    QSslCertificate Certificate() const;

    QString Directory() const { return dir_.path(); }
    QString ConfigFile() const;
    QString Maildir(const QString& user) const;
    // Writes count further messages straight into the user's Maildir (cur/),
    // also while the server runs. Returns false when a file cannot be written.
    bool AddMessages(const QString& user, int count);
    // Deletes the n-th message AddMessages wrote (n from 1) from the user's
    // Maildir, as another mail program would. False when there is none.
    bool RemoveMessage(const QString& user, int n);
    // The server's log so far.
    QString Log() const;

    // The size in octets of the n-th message AddMessages writes (n from 1).
    static qint64 MessageSize(const QString& user, int n);

  private:
    bool prepare();
    bool start();
    QString config() const;
    void stop();

    TDovecotOptions options_;
    QTemporaryDir dir_;
    std::unique_ptr<TTestAuthority> authority_;
    TTestIdentity identity_;
    std::unique_ptr<QProcess> process_;
    QString error_;
    quint16 port_ = 0;
    QMap<QString, quint16> extraPorts_;
    QMap<QString, int> written_;
    QString internalUser_, internalGroup_, loginUser_;
    unsigned mailUid_ = 0, mailGid_ = 0;
    bool root_ = false;
};
