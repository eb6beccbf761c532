// SPDX-License-Identifier: GPL-3.0-or-later
// The check benchmark: one full account check through TPOP3 (Open, Login,
// Stat, Logout, Disconnect) against a private Dovecot, in each security mode,
// directly on loopback and through the latency proxy, interleaved run for
// run with `fetchmail --check` against the same mailbox; the same over IPv6,
// to [::1] directly and through the proxy on ::1; the check of an account
// that signs in by token (SASL XOAUTH2 with a token still valid) beside the
// password check, through the proxy, in both modes with TLS; then the check
// time for
// mailboxes of 0, 3 and 40,000 messages, and the check of 40,000 with their
// unique ids. Prints ROW lines for the table script (bench/run.sh) and a few
// notes.
//
//   bench_check [--runs N] [--warmup N] [--delay MS] [--scale-runs N]
//   bench_check --serve     starts the server alone and prints its ports
#include "app/SeenMessages.h"
#include "bench/BenchStats.h"
#include "mail/Pop3.h"
#include "tests/harness/AuthServer.h"
#include "tests/harness/Dovecot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <map>
#include <memory>
#include <sys/resource.h>

namespace {
enum class Mode { None, StartTls, Tls };

QString modeName(Mode mode) {
    switch (mode) {
    case Mode::None:
        return QStringLiteral("None");
    case Mode::StartTls:
        return QStringLiteral("STARTTLS");
    case Mode::Tls:
        return QStringLiteral("SSL/TLS");
    }
    return {};
}

// The one-way delays an exchange must wait for through a proxy that holds
// every chunk d in each direction and cannot delay the TCP handshake.
//   None:     greeting (d), then USER, PASS, STAT, QUIT (2d each)       =  9d
//   SSL/TLS:  ClientHello and the server's flight (2d), the client's
//             Finished and the greeting after it (2d), the four commands =  12d
//   STARTTLS: greeting (d), STLS (2d), ClientHello and the server's
//             flight (2d), USER travelling with the client's Finished,
//             then the four commands                                     = 13d
int boundDelays(Mode mode) {
    switch (mode) {
    case Mode::None:
        return 9;
    case Mode::Tls:
        return 12;
    case Mode::StartTls:
        return 13;
    }
    return 0;
}

double cpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// A field of /proc/self/status, in kB.
qint64 statusKb(const QByteArray& field) {
    return ProcField(QStringLiteral("/proc/self/status"), field);
}

// Makes the peak of resident memory (VmHWM) start again from what is
// resident now.
void resetPeakResident() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

struct Outcome {
    bool Ok = false;
    double Ms = 0;
    double CpuMs = 0;
    int Count = -1;
    QString Error;
};

Outcome tarvilCheck(TPOP3& pop3) {
    Outcome outcome;
    QElapsedTimer clock;
    const double cpu = cpuMs();
    clock.start();
    try {
        pop3.Open();
        pop3.Login();
        pop3.Stat();
        pop3.Logout();
        outcome.Ok = true;
        outcome.Count = pop3.MessageCount;
    } catch (const Exception& e) {
        outcome.Error = e.Message;
    }
    pop3.Disconnect();
    outcome.Ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    outcome.CpuMs = cpuMs() - cpu;
    return outcome;
}

// The times of the checks after the warm-up that found the 3 messages; what
// went wrong with any check goes to error.
TSeries timedChecks(TPOP3& pop3, int warmup, int runs, QString& error) {
    TSeries series;
    for (int i = 0; i < warmup + runs; ++i) {
        const Outcome a = tarvilCheck(pop3);
        if (!a.Ok || a.Count != 3)
            error = a.Ok ? QStringLiteral("count %1, not 3").arg(a.Count) : a.Error;
        else if (i >= warmup)
            series.Values << a.Ms;
    }
    return series;
}

// A latency proxy in a process of its own, forwarding to one port of a
// loopback address (127.0.0.1 or ::1), on which it listens too.
class TProxy {
  public:
    TProxy(double delayMs, quint16 upstream, const QString& address = QStringLiteral("127.0.0.1")) {
        process_.setProgram(QStringLiteral(LATENCY_PROXY));
        process_.setArguments({QString::number(delayMs), QString::number(upstream), address});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (process_.waitForStarted(5000) && process_.waitForReadyRead(5000))
            port_ = static_cast<quint16>(process_.readLine().trimmed().toUInt());
    }
    ~TProxy() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    quint16 Port() const { return port_; }

  private:
    QProcess process_;
    quint16 port_ = 0;
};

// fetchmail --check with a home and an rc file of its own (mode 0600: it
// refuses anything looser), no daemon, no syslog.
class TFetchmail {
  public:
    TFetchmail(const QString& dir, const QString& user, const QString& password, const QString& authorityFile)
        : dir_(dir), user_(user), authorityFile_(authorityFile) {
        QDir().mkpath(dir_);
        rc_ = dir_ + QStringLiteral("/fetchmailrc");
        QFile rc(rc_);
        if (rc.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            // The same account under both names the checks use.
            for (const char* host : {"127.0.0.1", "localhost"})
                rc.write("poll " + QByteArray(host) + " protocol POP3 user \"" + user.toUtf8() + "\" password \"" +
                         password.toUtf8() + "\"\n");
            rc.close();
        }
        QFile::setPermissions(rc_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    Outcome Check(Mode mode, quint16 port) {
        QStringList args{QStringLiteral("--check"),
                         QStringLiteral("--nosyslog"),
                         QStringLiteral("--fetchmailrc"),
                         rc_,
                         QStringLiteral("--pidfile"),
                         dir_ + QStringLiteral("/fetchmail.pid"),
                         QStringLiteral("-p"),
                         QStringLiteral("POP3"),
                         QStringLiteral("--service"),
                         QString::number(port),
                         QStringLiteral("--auth"),
                         QStringLiteral("password"),
                         QStringLiteral("--user"),
                         user_};
        switch (mode) {
        case Mode::None:
            // No opportunistic STLS: the server offers it.
            args << QStringLiteral("--sslproto") << QString();
            break;
        case Mode::StartTls:
            args << QStringLiteral("--sslproto") << QStringLiteral("TLS1.2+") << QStringLiteral("--sslcertck")
                 << QStringLiteral("--sslcertfile") << authorityFile_;
            break;
        case Mode::Tls:
            args << QStringLiteral("--ssl") << QStringLiteral("--sslproto") << QStringLiteral("TLS1.2+")
                 << QStringLiteral("--sslcertck") << QStringLiteral("--sslcertfile") << authorityFile_;
            break;
        }
        // fetchmail checks a certificate's names but not its IP addresses: it
        // reaches the same loopback server as "localhost".
        args << (mode == Mode::None ? QStringLiteral("127.0.0.1") : QStringLiteral("localhost"));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir_);
        env.insert(QStringLiteral("FETCHMAILHOME"), dir_);
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        Outcome outcome;
        QElapsedTimer clock;
        clock.start();
        process.start(QStringLiteral("fetchmail"), args);
        const bool finished = process.waitForStarted(5000) && process.waitForFinished(30000);
        outcome.Ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        const QString output = QString::fromUtf8(process.readAll());
        if (!finished) {
            process.kill();
            process.waitForFinished(3000);
            outcome.Error = QStringLiteral("fetchmail did not finish: ") + output;
            return outcome;
        }
        // --check: 0 when messages are waiting, 1 when there are none.
        const auto match = QRegularExpression(QStringLiteral("(\\d+) messages? for")).match(output);
        if ((process.exitCode() == 0 || process.exitCode() == 1) && match.hasMatch()) {
            outcome.Ok = true;
            outcome.Count = match.captured(1).toInt();
        } else if (process.exitCode() == 1 && output.contains(QLatin1String("No mail"))) {
            outcome.Ok = true;
            outcome.Count = 0;
        } else {
            outcome.Error = QStringLiteral("exit %1: %2").arg(process.exitCode()).arg(output.simplified());
        }
        return outcome;
    }

  private:
    QString dir_, user_, rc_, authorityFile_;
};

int intArg(const QStringList& args, const QString& name, int fallback) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
}

QString verdict(bool met) {
    return met ? QStringLiteral("met") : QStringLiteral("MISSED");
}

// The component for the account on a server field, in a mode.
void setUp(TPOP3& pop3, Mode mode, const QString& server, const QString& user, const QString& password) {
    pop3.Security = mode == Mode::None ? csNone : mode == Mode::StartTls ? csStartTls : csTls;
    pop3.Server = server;
    pop3.UserName = user;
    pop3.Password = password;
    pop3.TimeOut = 20;
}

// The row of Tarvil's check times: through the proxy held to the bound of
// its delays, directly beside loopback's.
void printCheckRow(const QString& group, const QString& what, const TSeries& ours, Mode mode, double delay,
                   bool proxied) {
    if (proxied) {
        const double bound = boundDelays(mode) * delay;
        const double ratio = ours.Empty() ? 0 : ours.Median() / bound;
        PrintRow({group, what, ours.Summary(), QStringLiteral("%1 (%2d)").arg(Ms(bound, 0)).arg(boundDelays(mode)),
                  ours.Empty() ? QStringLiteral("-") : Ms(ratio, 3), QStringLiteral("<= 1.05"),
                  ours.Empty() ? QStringLiteral("FAILED") : verdict(ratio <= 1.05)});
    } else {
        PrintRow({group, what, ours.Summary(), QStringLiteral("~0 (loopback)"), QStringLiteral("-"),
                  QStringLiteral("-"), ours.Empty() ? QStringLiteral("FAILED") : QStringLiteral("-")});
    }
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int runs = intArg(args, QStringLiteral("--runs"), 30);
    const int warmup = intArg(args, QStringLiteral("--warmup"), 3);
    const double delay = intArg(args, QStringLiteral("--delay"), 25);
    const int scaleRuns = intArg(args, QStringLiteral("--scale-runs"), 15);

    const QString user = QStringLiteral("alice"), password = QStringLiteral("wonderland");
    TDovecotOptions options;
    const QString tokenUser = QStringLiteral("tina@example.test");
    const QByteArray tokenKey = "the key the benchmark signs its tokens with";
    options.Users = {{user, password, 3},
                     {QStringLiteral("empty"), QStringLiteral("emptybox"), 0},
                     {QStringLiteral("big"), QStringLiteral("bigmailbox"), 40000},
                     {tokenUser, QString(), 3, true}};
    // Bearer tokens too, validated by the server offline.
    options.TokenKey = tokenKey;
    options.Tls = true;
    options.Addresses = {QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    // Dovecot's high-performance mode: login and mail processes wait ready
    // and serve one connection after another, instead of being started for
    // each connection (some 10 ms of the server's own per check).
    options.ReadyProcesses = !args.contains(QStringLiteral("--server-default"));
    options.StartTimeoutMs = 120000;
    std::printf("starting Dovecot (writing 40,000 messages first)...\n");
    std::fflush(stdout);
    TDovecot dovecot(options);
    if (!dovecot.Running()) {
        std::fprintf(stderr, "Dovecot: %s\n", qPrintable(dovecot.ErrorString()));
        return 1;
    }
    QTemporaryDir work;
    const QString authorityFile = work.filePath(QStringLiteral("authority.pem"));
    {
        QFile f(authorityFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(dovecot.Authority().toPem()) <= 0) {
            std::fprintf(stderr, "cannot write the test authority\n");
            return 1;
        }
    }
    if (args.contains(QStringLiteral("--serve"))) {
        // For profiling by hand: the same server, its ports, until killed.
        std::printf("plain %u tls %u authority %s\n", dovecot.Port(), dovecot.TlsPort(), qPrintable(authorityFile));
        std::fflush(stdout);
        for (;;)
            QThread::sleep(60);
    }
    TProxy plainProxy(delay, dovecot.Port());
    TProxy tlsProxy(delay, dovecot.TlsPort());
    TProxy plainProxy6(delay, dovecot.Port(), QStringLiteral("::1"));
    TProxy tlsProxy6(delay, dovecot.TlsPort(), QStringLiteral("::1"));
    if (plainProxy.Port() == 0 || tlsProxy.Port() == 0 || plainProxy6.Port() == 0 || tlsProxy6.Port() == 0) {
        std::fprintf(stderr, "the latency proxy did not start\n");
        return 1;
    }
    TFetchmail fetchmail(work.filePath(QStringLiteral("fetchmail")), user, password, authorityFile);
    const bool haveFetchmail =
        QProcess::execute(QStringLiteral("sh"),
                          {QStringLiteral("-c"), QStringLiteral("command -v fetchmail >/dev/null")}) == 0;
    std::printf("runs %d after %d warm-up, proxy delay %.0f ms each way\n", runs, warmup, delay);
    std::fflush(stdout);
    // The password checks through the proxy, for the token checks' ratio.
    std::map<Mode, TSeries> proxiedPassword;

    for (const Mode mode : {Mode::None, Mode::StartTls, Mode::Tls}) {
        for (const bool proxied : {false, true}) {
            const quint16 port = mode == Mode::Tls ? (proxied ? tlsProxy.Port() : dovecot.TlsPort())
                                                   : (proxied ? plainProxy.Port() : dovecot.Port());
            TPOP3 pop3(nullptr, {dovecot.Authority()});
            setUp(pop3, mode, QStringLiteral("127.0.0.1:%1").arg(port), user, password);

            TSeries ours, theirs, ratios;
            QString ourError, theirError;
            for (int i = 0; i < warmup + runs; ++i) {
                // Alternate who goes first, so that neither always meets a
                // server just woken by the other.
                Outcome a, b;
                if (i % 2 == 0) {
                    a = tarvilCheck(pop3);
                    if (haveFetchmail)
                        b = fetchmail.Check(mode, port);
                } else {
                    if (haveFetchmail)
                        b = fetchmail.Check(mode, port);
                    a = tarvilCheck(pop3);
                }
                if (!a.Ok || a.Count != 3)
                    ourError = a.Ok ? QStringLiteral("count %1, not 3").arg(a.Count) : a.Error;
                if (haveFetchmail && (!b.Ok || b.Count != 3))
                    theirError = b.Ok ? QStringLiteral("count %1, not 3").arg(b.Count) : b.Error;
                if (i < warmup)
                    continue;
                if (a.Ok)
                    ours.Values << a.Ms;
                if (b.Ok)
                    theirs.Values << b.Ms;
                if (a.Ok && b.Ok)
                    ratios.Values << a.Ms / b.Ms;
            }
            const QString path = proxied ? QStringLiteral("proxy %1 ms").arg(delay) : QStringLiteral("direct");
            const QString what = QStringLiteral("%1, %2").arg(modeName(mode), path);
            if (!ourError.isEmpty())
                std::printf("NOTE\tTarvil %s: %s\n", qPrintable(what), qPrintable(ourError));
            if (!theirError.isEmpty())
                std::printf("NOTE\tfetchmail %s: %s\n", qPrintable(what), qPrintable(theirError));
            printCheckRow(QStringLiteral("check"), QStringLiteral("Tarvil ") + what, ours, mode, delay, proxied);
            if (proxied)
                proxiedPassword[mode] = ours;
            if (haveFetchmail) {
                PrintRow({QStringLiteral("check"), QStringLiteral("fetchmail ") + what, theirs.Summary(),
                          QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"),
                          theirs.Empty() ? QStringLiteral("FAILED") : QStringLiteral("-")});
                PrintRow({QStringLiteral("check"), QStringLiteral("Tarvil/fetchmail ") + what,
                          ratios.Empty() ? QStringLiteral("-")
                                         : QStringLiteral("%1 (IQR %2-%3)")
                                               .arg(Ms(ratios.Median(), 3), Ms(ratios.Quantile(0.25), 3),
                                                    Ms(ratios.Quantile(0.75), 3)),
                          QStringLiteral("per pair"), ratios.Empty() ? QStringLiteral("-") : Ms(ratios.Median(), 3),
                          QStringLiteral("<= 1.00"),
                          ratios.Empty() ? QStringLiteral("FAILED") : verdict(ratios.Median() <= 1.0)});
            } else {
                PrintRow({QStringLiteral("check"), QStringLiteral("fetchmail ") + what, QStringLiteral("-"),
                          QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"),
                          QStringLiteral("fetchmail not installed")});
            }
        }
    }

    // Sign-in by token: the same check through the proxy with SASL XOAUTH2
    // and an access token still valid, held to the password check's bound,
    // and its ratio to the password check's median. One component for all
    // the runs, as the program keeps one: the capabilities are asked at the
    // first check of a server alone, which the warm-up takes.
    for (const Mode mode : {Mode::StartTls, Mode::Tls}) {
        const quint16 port = mode == Mode::Tls ? tlsProxy.Port() : plainProxy.Port();
        TPOP3 pop3(nullptr, {dovecot.Authority()});
        setUp(pop3, mode, QStringLiteral("127.0.0.1:%1").arg(port), tokenUser, QString());
        pop3.LoginMethod = lmToken;
        pop3.Mechanism = tmXOAuth2;
        pop3.AccessToken = QString::fromLatin1(TestJwt(tokenKey, tokenUser, 3600));
        QString ourError;
        const TSeries ours = timedChecks(pop3, warmup, runs, ourError);
        const QString what = QStringLiteral("Tarvil %1 by token, proxy %2 ms").arg(modeName(mode)).arg(delay);
        if (!ourError.isEmpty())
            std::printf("NOTE\t%s: %s\n", qPrintable(what), qPrintable(ourError));
        printCheckRow(QStringLiteral("OAuth2"), what, ours, mode, delay, true);
        const TSeries& byPassword = proxiedPassword[mode];
        const bool both = !ours.Empty() && !byPassword.Empty();
        const double ratio = both ? ours.Median() / byPassword.Median() : 0;
        PrintRow({QStringLiteral("OAuth2"), QStringLiteral("Tarvil %1 by token/by password, proxy").arg(modeName(mode)),
                  both ? Ms(ratio, 3) : QStringLiteral("-"), QStringLiteral("medians"),
                  both ? Ms(ratio, 3) : QStringLiteral("-"), QStringLiteral("<= 1.05"),
                  both ? verdict(ratio <= 1.05) : QStringLiteral("FAILED")});
    }

    // IPv6: the same check to [::1], directly and through the proxy on ::1,
    // held to the same bound.
    for (const Mode mode : {Mode::None, Mode::StartTls, Mode::Tls}) {
        for (const bool proxied : {false, true}) {
            const quint16 port = mode == Mode::Tls ? (proxied ? tlsProxy6.Port() : dovecot.TlsPort())
                                                   : (proxied ? plainProxy6.Port() : dovecot.Port());
            TPOP3 pop3(nullptr, {dovecot.Authority()});
            setUp(pop3, mode, QStringLiteral("[::1]:%1").arg(port), user, password);
            QString ourError;
            const TSeries ours = timedChecks(pop3, warmup, runs, ourError);
            const QString what =
                QStringLiteral("Tarvil %1, [::1], %2")
                    .arg(modeName(mode), proxied ? QStringLiteral("proxy %1 ms").arg(delay) : QStringLiteral("direct"));
            if (!ourError.isEmpty())
                std::printf("NOTE\t%s: %s\n", qPrintable(what), qPrintable(ourError));
            printCheckRow(QStringLiteral("IPv6"), what, ours, mode, delay, proxied);
        }
    }

    // Scale: the same check, unencrypted and direct, for 0, 3 and 40,000
    // messages. The wall time includes the server's work; the CPU time is
    // ours alone, and must not grow with the mailbox.
    struct Box {
        QString User, Password;
        int Messages;
    };
    const QList<Box> boxes{{QStringLiteral("empty"), QStringLiteral("emptybox"), 0},
                           {user, password, 3},
                           {QStringLiteral("big"), QStringLiteral("bigmailbox"), 40000}};
    QList<double> cpuMedians;
    for (const Box& box : boxes) {
        TPOP3 pop3(nullptr);
        pop3.Security = csNone;
        pop3.Server = dovecot.Server();
        pop3.UserName = box.User;
        pop3.Password = box.Password;
        pop3.TimeOut = 60;
        TSeries wall, cpu;
        QString error;
        for (int i = 0; i < 2 + scaleRuns; ++i) {
            const Outcome o = tarvilCheck(pop3);
            if (!o.Ok || o.Count != box.Messages)
                error = o.Ok ? QStringLiteral("count %1").arg(o.Count) : o.Error;
            if (i >= 2 && o.Ok) {
                wall.Values << o.Ms;
                cpu.Values << o.CpuMs;
            }
        }
        if (!error.isEmpty())
            std::printf("NOTE\tscale %d: %s\n", box.Messages, qPrintable(error));
        cpuMedians << cpu.Median();
        PrintRow({QStringLiteral("scale"), QStringLiteral("Tarvil None, direct, %1 messages: wall").arg(box.Messages),
                  wall.Summary(), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"),
                  wall.Empty() ? QStringLiteral("FAILED") : QStringLiteral("-")});
        const bool flat = cpuMedians.size() == 1 || cpu.Median() <= cpuMedians.first() * 1.5 + 0.5;
        PrintRow({QStringLiteral("scale"),
                  QStringLiteral("Tarvil None, direct, %1 messages: our CPU").arg(box.Messages), cpu.Summary(2),
                  QStringLiteral("%1 (0 messages)").arg(Ms(cpuMedians.first(), 2)),
                  cpuMedians.first() > 0 ? Ms(cpu.Median() / cpuMedians.first(), 2) : QStringLiteral("-"),
                  QStringLiteral("flat"), cpu.Empty() ? QStringLiteral("FAILED") : verdict(flat)});
    }

    // Alerting only for mail that arrived: the check of 40,000 messages with
    // their unique ids (UIDL), remembered as the main window remembers them.
    // Our CPU per check, the memory at its peak while the check runs, and
    // what stays held after the first one, each against its bound.
    {
        TPOP3 pop3(nullptr);
        pop3.Security = csNone;
        pop3.Server = dovecot.Server();
        pop3.UserName = QStringLiteral("big");
        pop3.Password = QStringLiteral("bigmailbox");
        pop3.TimeOut = 60;
        TSeenMessages seen;
        TSeries cpu;
        qint64 peakKb = 0, heldKb = -1;
        QString error;
        for (int i = 0; i < 2 + scaleRuns; ++i) {
            const qint64 before = statusKb("VmRSS:");
            resetPeakResident();
            const double start = cpuMs();
            try {
                pop3.Open();
                pop3.Login();
                pop3.Stat();
                pop3.Uidl();
                pop3.Logout();
                if (!pop3.UniqueIds || pop3.UniqueIds->size() != 40000)
                    error = QStringLiteral("no 40,000 unique ids");
                seen.Arrived(1, QStringLiteral("big"), pop3.MessageCount, pop3.UniqueIds);
            } catch (const Exception& e) {
                error = e.Message;
            }
            pop3.Disconnect();
            const double used = cpuMs() - start;
            peakKb = std::max(peakKb, statusKb("VmHWM:") - before);
            if (heldKb < 0)
                heldKb = statusKb("VmRSS:") - before;
            if (i >= 2)
                cpu.Values << used;
        }
        if (!error.isEmpty())
            std::printf("NOTE\tunique ids of 40,000 messages: %s\n", qPrintable(error));
        const bool failed = cpu.Empty() || !error.isEmpty();
        PrintRow({QStringLiteral("new mail"), QStringLiteral("40,000 messages with unique ids: our CPU per check"),
                  cpu.Summary(2), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("<= 50 ms"),
                  failed ? QStringLiteral("FAILED") : verdict(cpu.Median() <= 50)});
        PrintRow({QStringLiteral("new mail"),
                  QStringLiteral("40,000 messages with unique ids: memory at the peak / held after (MB)"),
                  QStringLiteral("%1 / %2").arg(Ms(peakKb / 1024.0, 2), Ms(heldKb / 1024.0, 2)), QStringLiteral("-"),
                  QStringLiteral("-"), QStringLiteral("<= 5 MB"),
                  failed ? QStringLiteral("FAILED") : verdict(peakKb <= 5 * 1024 && heldKb <= 5 * 1024)});
    }
    return 0;
}
