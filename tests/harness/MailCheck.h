// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Account checks for the mail tests: one check as the main window runs it
// (Open, Login, Stat, Logout, and Disconnect whatever happened), or a login
// alone, with the exception raised, by class and message, or nothing; the
// account the fake-server tests log in to, and a component for an account on
// the harness's Dovecot in a security mode; the error texts of the sockets
// layer, and the sockets layer at rest after each test; whether a text shows
// a password.
#include "mail/Pop3.h"
#include "platform/Exception.h"
#include "platform/Sockets.h"
#include "tests/harness/Dovecot.h"
#include "tests/harness/FakeServer.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>
#include <algorithm>
#include <memory>

struct TCheckOutcome {
    QString Class;
    QString Message;
};

// What the steps raised: the class among the mail component's and the
// platform's, and the message; empty when they completed.
template <typename Steps> TCheckOutcome Outcome(Steps steps) {
    TCheckOutcome outcome;
    try {
        steps();
    } catch (const EMailError& e) {
        outcome = {QStringLiteral("EMailError"), e.Message};
    } catch (const ESocketError& e) {
        outcome = {QStringLiteral("ESocketError"), e.Message};
    } catch (const EConvertError& e) {
        outcome = {QStringLiteral("EConvertError"), e.Message};
    } catch (const Exception& e) {
        outcome = {QStringLiteral("Exception"), e.Message};
    }
    return outcome;
}

inline TCheckOutcome CheckAccount(TPOP3& pop3) {
    const TCheckOutcome outcome = Outcome([&pop3] {
        pop3.Open();
        pop3.Login();
        pop3.Stat();
        pop3.Logout();
    });
    pop3.Disconnect();
    return outcome;
}

// A check that also asks for the unique ids after STAT; without the logout
// the connection is dropped once the listing is read.
inline TCheckOutcome CheckWithIds(TPOP3& pop3, bool logout = true) {
    const TCheckOutcome outcome = Outcome([&pop3, logout] {
        pop3.Open();
        pop3.Login();
        pop3.Stat();
        pop3.Uidl();
        if (logout)
            pop3.Logout();
    });
    pop3.Disconnect();
    return outcome;
}

// Open and Login alone; the connection is left as they leave it.
inline TCheckOutcome LoginOutcome(TPOP3& pop3) {
    return Outcome([&pop3] {
        pop3.Open();
        pop3.Login();
    });
}

// A component for the account alice with the password "secret1" on the fake
// server, with a limit of 10 s on each socket call.
inline std::unique_ptr<TPOP3> FakeServerAccount(const TFakeServer& server, TConnectionSecurity security = csNone) {
    auto pop3 = std::make_unique<TPOP3>(nullptr);
    pop3->Security = security;
    pop3->Server = server.Server();
    pop3->UserName = QStringLiteral("alice");
    pop3->Password = QStringLiteral("secret1");
    pop3->TimeOut = 10;
    return pop3;
}

// The port of a security mode on a Dovecot started with Tls: the one with TLS
// from the first byte for SSL/TLS, the plain one (where STLS is offered) for
// STARTTLS and None.
inline quint16 PortOf(const TDovecot& dovecot, TConnectionSecurity security) {
    return security == csTls ? dovecot.TlsPort() : dovecot.Port();
}

// "HOST:PORT" of that port, for a client's server field; the host as the
// field would name it (an IPv6 address in brackets).
inline QString ServerOf(const TDovecot& dovecot, TConnectionSecurity security,
                        const QString& host = QStringLiteral("127.0.0.1")) {
    return QStringLiteral("%1:%2").arg(host).arg(PortOf(dovecot, security));
}

// Points a component at a Dovecot in a security mode: its Security, and its
// server field (ServerOf).
inline void PointAt(TPOP3& pop3, const TDovecot& dovecot, TConnectionSecurity security,
                    const QString& host = QStringLiteral("127.0.0.1")) {
    pop3.Security = security;
    pop3.Server = ServerOf(dovecot, security, host);
}

// A component for a user's account on a Dovecot, pointed at it in a security
// mode (PointAt), with a limit of 20 s on each socket call. It trusts the
// authority that issued the server's certificate (Authority()) beside the
// system's ones, unless trustAuthority is false; a server without one (no
// Tls, or an Identity of the test's own) adds nothing to trust.
inline std::unique_ptr<TPOP3> DovecotAccount(const TDovecot& dovecot, TConnectionSecurity security, const QString& user,
                                             const QString& password = QString(), bool trustAuthority = true,
                                             const QString& host = QStringLiteral("127.0.0.1")) {
    QList<QSslCertificate> authorities;
    if (trustAuthority && !dovecot.Authority().isNull())
        authorities << dovecot.Authority();
    auto pop3 = std::make_unique<TPOP3>(nullptr, authorities);
    PointAt(*pop3, dovecot, security, host);
    pop3->UserName = user;
    pop3->Password = password;
    pop3->TimeOut = 20;
    return pop3;
}

// Records each status the component reports from now on, in order, in the
// list (through its OnStatusChange), which must outlive the component's use.
inline void RecordStatuses(TPOP3& pop3, QList<TPOP3Status>& statuses) {
    TPOP3* raw = &pop3;
    pop3.OnStatusChange = [&statuses, raw](QObject*) { statuses << raw->Status; };
}

// After each test of the mail component (its cleanup()): no blocking socket
// call left in progress, and every start-up of the sockets layer balanced by
// its clean-up. A failure is recorded for the test that just ran.
inline void VerifySocketsAtRest() {
    QVERIFY(!Winsock::WSAIsBlocking());
    QCOMPARE(Winsock::WSAStartupCount(), 0);
}

// The form in which a text is searched for the password: without the format
// characters (Unicode category Cf), which show nothing, in NFKC form and
// folded to one letter case.
inline QString ComparedForm(const QString& text) {
    QString visible;
    for (const char32_t c : text.toUcs4())
        if (QChar::category(c) != QChar::Other_Format)
            visible += QString::fromUcs4(&c, 1);
    return visible.normalized(QString::NormalizationForm_KC).toCaseFolded();
}

// Whether a text shows the password: a piece of it of four characters or more
// (a shorter password: itself as a word), compared in ComparedForm, as the
// text stands or in the other reading of the bytes behind it (its UTF-8 read
// as Latin-1, its Latin-1 read as UTF-8). Asterisks alone are no piece, and
// neither is the whole user name where it stands (every message names it).
inline bool ShowsPassword(const QString& text, const QString& password, const QString& userName = QString()) {
    if (password.isEmpty())
        return false;
    QStringList readings{text, QString::fromLatin1(text.toUtf8())};
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; }))
        readings << QString::fromUtf8(text.toLatin1());
    const QString folded = ComparedForm(password);
    const QString user = ComparedForm(userName);
    for (const QString& reading : readings) {
        const QString seen = ComparedForm(reading);
        // Whether from..to lies within the user name where it stands.
        const auto userNameAt = [&](qsizetype from, qsizetype to) {
            for (qsizetype at = user.isEmpty() ? -1 : seen.indexOf(user); at >= 0; at = seen.indexOf(user, at + 1))
                if (at <= from && to <= at + user.size())
                    return true;
            return false;
        };
        if (folded.size() < 4) {
            for (qsizetype at = seen.indexOf(folded); at >= 0; at = seen.indexOf(folded, at + 1)) {
                const qsizetype end = at + folded.size();
                if ((at == 0 || !seen.at(at - 1).isLetterOrNumber()) &&
                    (end == seen.size() || !seen.at(end).isLetterOrNumber()) && !userNameAt(at, end))
                    return true;
            }
            continue;
        }
        // Every longer piece holds one of four that is not asterisks alone.
        for (qsizetype from = 0; from + 4 <= folded.size(); ++from) {
            const QString piece = folded.mid(from, 4);
            if (piece == QLatin1String("****"))
                continue;
            for (qsizetype at = seen.indexOf(piece); at >= 0; at = seen.indexOf(piece, at + 1))
                if (!userNameAt(at, at + 4))
                    return true;
        }
    }
    return false;
}

// The part of a check's message that the server gave: the whole of a reply
// line, the text a conversion error names; nothing of the program's own words
// (which show nothing of the password, whatever it is).
inline QString ServerText(const TCheckOutcome& outcome) {
    const QString tail = QStringLiteral("' is not a valid integer value");
    if (outcome.Class == QLatin1String("EConvertError") && outcome.Message.startsWith(QLatin1Char('\'')) &&
        outcome.Message.endsWith(tail))
        return outcome.Message.mid(1, outcome.Message.size() - 1 - tail.size());
    if (outcome.Message.startsWith(QLatin1Char('+')) || outcome.Message.startsWith(QLatin1Char('-')))
        return outcome.Message;
    return QString();
}

// The transcript as far as it holds what the server or the user gave: each
// command line without its command word (the program's own), each reply.
inline QString TranscriptText(const QStringList& transcript) {
    QStringList lines;
    for (const QString& line : transcript) {
        const bool command = !line.startsWith(QLatin1Char('+')) && !line.startsWith(QLatin1Char('-'));
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        lines << (!command ? line : blank < 0 ? QString() : line.mid(blank + 1));
    }
    return lines.join(QLatin1Char('\n'));
}

// Makes the sockets layer take its error texts from a copy of the program's
// catalogue in the directory; false when the copy could not be made.
inline bool UseErrorTexts(const QString& directory) {
    if (!QFile::copy(QStringLiteral(TARVIL_SOURCE_DIR "/resources/wserr.txt"),
                     directory + QStringLiteral("/wserr.txt")))
        return false;
    SetWinsockErrorTextDir(directory);
    return true;
}
