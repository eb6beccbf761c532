// SPDX-License-Identifier: GPL-3.0-or-later
// The footprint of the real program under an X server (run through
// xvfb-run): a copy of the program with three accounts configured (a
// private Dovecot, empty mailboxes, passwords protected with a key file),
//  - the time from start to its main window mapped (MapNotify on the root
//    window), over several starts, beside a bare Qt window's;
//  - resident and private memory (USS) after start-up, beside the bare
//    window's;
//  - context switches of each over 60 idle seconds;
//  - resident and private memory after 334 Get Mail runs (1,002 account
//    checks), pressed with the mouse through xdotool.
// Private memory needs /proc/PID/smaps_rollup, which only root may read of a
// program that is not dumpable, as Tarvil makes itself.
// Prints ROW lines for bench/run.sh.
//
//   bench_footprint [--idle SECONDS] [--runs N] [--starts N]
#include "bench/BenchStats.h"
#include "tests/harness/Dovecot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <cstdio>
#include <sys/select.h>

namespace {
struct Switches {
    qint64 MainThread = 0;
    qint64 All = 0;
    int Threads = 0;
};

qint64 residentKb(qint64 pid) {
    return ProcField(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:");
}

Switches switches(qint64 pid) {
    Switches s;
    const QString taskDir = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString status = taskDir + QLatin1Char('/') + task + QStringLiteral("/status");
        const qint64 n =
            ProcField(status, "voluntary_ctxt_switches:") + ProcField(status, "nonvoluntary_ctxt_switches:");
        s.All += n;
        ++s.Threads;
        if (task.toLongLong() == pid)
            s.MainThread = n;
    }
    return s;
}

QString run(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Watches the root window for top-level windows being mapped.
class TMapWatch {
  public:
    TMapWatch() {
        display_ = XOpenDisplay(nullptr);
        if (display_)
            XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    }
    ~TMapWatch() {
        if (display_)
            XCloseDisplay(display_);
    }
    bool Ok() const { return display_ != nullptr; }

    // Waits for a window of this name to be mapped; its id, or 0.
    Window WaitForMapped(const QString& name, int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type != MapNotify)
                    continue;
                char* title = nullptr;
                const Window w = event.xmap.window;
                XFetchName(display_, w, &title);
                const bool match = title && QString::fromUtf8(title) == name;
                if (title)
                    XFree(title);
                if (match)
                    return w;
            }
            const int fd = ConnectionNumber(display_);
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd, &set);
            timeval wait{0, 2000};
            ::select(fd + 1, &set, nullptr, nullptr, &wait);
        }
        return 0;
    }
    void Drain() {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
        }
    }

  private:
    Display* display_ = nullptr;
};

struct Started {
    std::unique_ptr<QProcess> Process;
    double MapMs = -1;
    Window Id = 0;
};

Started start(TMapWatch& watch, const QString& program, const QString& windowName, const QProcessEnvironment& env,
              const QStringList& args = {}) {
    Started s;
    s.Process = std::make_unique<QProcess>();
    s.Process->setProcessEnvironment(env);
    s.Process->setProcessChannelMode(QProcess::ForwardedChannels);
    watch.Drain();
    QElapsedTimer clock;
    clock.start();
    s.Process->start(program, args);
    s.Id = watch.WaitForMapped(windowName, 20000);
    if (s.Id)
        s.MapMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    return s;
}

void stop(Started& s) {
    if (!s.Process)
        return;
    s.Process->terminate();
    if (!s.Process->waitForFinished(5000)) {
        s.Process->kill();
        s.Process->waitForFinished(5000);
    }
}

int intArg(const QStringList& args, const QString& name, int fallback) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
}

// Resident kB per mapping (library, [heap], anonymous ...), from smaps.
QMap<QString, qint64> residentByMapping(qint64 pid) {
    QMap<QString, qint64> out;
    QFile f(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QString current;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        if (line.startsWith("Rss:")) {
            out[current] += line.mid(4).trimmed().split(' ').first().toLongLong();
            continue;
        }
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A mapping's header: "start-end perms offset dev inode [path]".
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':'))
            current = fields.size() >= 6 ? QString::fromUtf8(fields[5]).section(QLatin1Char('/'), -1)
                                         : QStringLiteral("[anonymous]");
    }
    return out;
}

// Where the program's memory goes beyond a reference (the bare window, or the
// program itself earlier): the mappings with the largest difference, as NOTE
// lines.
void printProfile(const QMap<QString, qint64>& ours, const QMap<QString, qint64>& bare, const char* beyond,
                  const char* ourName, const char* bareName) {
    QList<std::pair<qint64, QString>> diff;
    for (auto it = ours.begin(); it != ours.end(); ++it)
        diff.append({it.value() - bare.value(it.key()), it.key()});
    std::sort(diff.begin(), diff.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (qsizetype i = 0; i < std::min<qsizetype>(12, diff.size()); ++i)
        std::printf("NOTE\tresident beyond %s: %+6lld kB  %s (%s %lld kB, %s %lld kB)\n", beyond, diff[i].first,
                    qPrintable(diff[i].second), ourName, ours.value(diff[i].second), bareName,
                    bare.value(diff[i].second));
    std::fflush(stdout);
}

int loggedOut(const TDovecot& dovecot) {
    return static_cast<int>(dovecot.Log().count(QLatin1String("Logged out")));
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int idleSeconds = intArg(args, QStringLiteral("--idle"), 60);
    const int getMailRuns = intArg(args, QStringLiteral("--runs"), 334);
    const int starts = intArg(args, QStringLiteral("--starts"), 6);

    TMapWatch watch;
    if (!watch.Ok()) {
        std::fprintf(stderr, "no X server (run through xvfb-run)\n");
        return 1;
    }
    TDovecotOptions options;
    for (int i = 1; i <= 3; ++i)
        options.Users.append({QStringLiteral("user%1").arg(i), QStringLiteral("password-%1").arg(i), 0});
    options.ReadyProcesses = true;
    TDovecot dovecot(options);
    if (!dovecot.Running()) {
        std::fprintf(stderr, "Dovecot: %s\n", qPrintable(dovecot.ErrorString()));
        return 1;
    }

    // The program in a directory of its own with its settings file: three
    // accounts, an interval of 10 minutes (no scheduled check within the
    // idle minute), no sound. The passwords in clear are protected at the
    // first start, with a key file: no keyring on this bus-less session.
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("tarvil"));
    if (!QFile::copy(QStringLiteral(TARVIL_PROGRAM), exe)) {
        std::fprintf(stderr, "cannot copy %s\n", TARVIL_PROGRAM);
        return 1;
    }
    QFile::copy(QStringLiteral(TARVIL_PROGRAM_DIR "/wserr.txt"), dir.filePath(QStringLiteral("wserr.txt")));
    {
        QByteArray ini = "[Setup]\nInterval=10\nSound=0\nSoundFile=\n";
        for (int i = 1; i <= 3; ++i)
            ini += "Server" + QByteArray::number(i) + "=" + dovecot.Server().toUtf8() + "\n";
        for (int i = 1; i <= 3; ++i)
            ini += "User Name" + QByteArray::number(i) + "=user" + QByteArray::number(i) + "\n";
        for (int i = 1; i <= 3; ++i)
            ini += "Password" + QByteArray::number(i) + "=password-" + QByteArray::number(i) + "\n";
        for (int i = 1; i <= 3; ++i)
            ini += "Security" + QByteArray::number(i) + "=none\n";
        QFile f(dir.filePath(QStringLiteral("tarvil.ini")));
        if (!f.open(QIODevice::WriteOnly) || f.write(ini) != ini.size())
            return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("home/.config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
    QDir().mkpath(dir.filePath(QStringLiteral("home/.config")));
    QDir().mkpath(dir.filePath(QStringLiteral("run")));
    QFile::setPermissions(dir.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    // Start-up to the window mapped; the first start of each makes the key
    // file and the font caches, and is left out.
    TSeries ourStarts, bareStarts;
    for (int i = 0; i < starts; ++i) {
        Started ours = start(watch, exe, QStringLiteral("Tarvil"), env);
        QThread::msleep(300);
        stop(ours);
        Started bare = start(watch, QStringLiteral(BARE_WINDOW), QStringLiteral("Bare"), env);
        QThread::msleep(300);
        stop(bare);
        if (i == 0)
            continue;
        if (ours.MapMs >= 0)
            ourStarts.Values << ours.MapMs;
        if (bare.MapMs >= 0)
            bareStarts.Values << bare.MapMs;
    }
    const bool startMet = !ourStarts.Empty() && ourStarts.Median() <= 100;
    PrintRow({QStringLiteral("footprint"), QStringLiteral("Tarvil start to window mapped (key file)"),
              ourStarts.Summary(), QStringLiteral("bare Qt window %1").arg(Ms(bareStarts.Median())),
              QStringLiteral("-"), QStringLiteral("<= 100 ms"),
              ourStarts.Empty() ? QStringLiteral("FAILED")
              : startMet        ? QStringLiteral("met")
                                : QStringLiteral("MISSED")});

    // Both up side by side: memory after start-up, then an idle minute.
    Started ours = start(watch, exe, QStringLiteral("Tarvil"), env);
    Started bare = start(watch, QStringLiteral(BARE_WINDOW), QStringLiteral("Bare"), env);
    Started bareText = start(watch, QStringLiteral(BARE_WINDOW), QStringLiteral("Bare text"), env,
                             {QStringLiteral("--text")});
    if (!ours.Id || !bare.Id || !bareText.Id) {
        std::fprintf(stderr, "a window did not come up\n");
        return 1;
    }
    QThread::sleep(2);
    const qint64 ourPid = ours.Process->processId(), barePid = bare.Process->processId();
    const qint64 ourRss = residentKb(ourPid), bareRss = residentKb(barePid);
    PrintRow({QStringLiteral("footprint"), QStringLiteral("resident memory after start-up (MB)"),
              Ms(ourRss / 1024.0, 2), QStringLiteral("bare Qt window %1").arg(Ms(bareRss / 1024.0, 2)),
              QStringLiteral("+%1").arg(Ms((ourRss - bareRss) / 1024.0, 2)), QStringLiteral("(for the profile)"),
              QStringLiteral("-")});

    const qint64 ourPrivate = PrivateKb(ourPid), barePrivate = PrivateKb(barePid);
    PrintRow({QStringLiteral("footprint"), QStringLiteral("private memory (USS) after start-up (MB)"),
              Ms(ourPrivate / 1024.0, 2), QStringLiteral("bare Qt window %1").arg(Ms(barePrivate / 1024.0, 2)),
              QStringLiteral("+%1").arg(Ms((ourPrivate - barePrivate) / 1024.0, 2)), QStringLiteral("reported"),
              ourPrivate > 0 ? QStringLiteral("-") : QStringLiteral("FAILED (smaps_rollup unreadable)")});
    const qint64 textRss = residentKb(bareText.Process->processId());
    PrintRow({QStringLiteral("footprint"),
              QStringLiteral("resident memory after start-up beside a bare window showing one line of text (MB)"),
              Ms(ourRss / 1024.0, 2), QStringLiteral("bare window with text %1").arg(Ms(textRss / 1024.0, 2)),
              QStringLiteral("+%1").arg(Ms((ourRss - textRss) / 1024.0, 2)), QStringLiteral("(for the profile)"),
              QStringLiteral("-")});
    const QMap<QString, qint64> ourStartup = residentByMapping(ourPid);
    printProfile(ourStartup, residentByMapping(barePid), "the bare window", "ours", "bare");
    printProfile(ourStartup, residentByMapping(bareText.Process->processId()), "the bare window with text", "ours",
                 "with text");
    stop(bareText);

    const Switches ourBefore = switches(ourPid), bareBefore = switches(barePid);
    QThread::sleep(static_cast<unsigned long>(idleSeconds));
    const Switches ourAfter = switches(ourPid), bareAfter = switches(barePid);
    const qint64 ourMain = ourAfter.MainThread - ourBefore.MainThread;
    const qint64 ourAll = ourAfter.All - ourBefore.All;
    const qint64 bareAll = bareAfter.All - bareBefore.All;
    // The minute timer wakes the main thread once a minute; a wakeup is a
    // switch in and out.
    const qint64 allowed = 2 * ((idleSeconds + 59) / 60) + 2;
    PrintRow({QStringLiteral("footprint"),
              QStringLiteral("context switches over %1 idle s: main thread / all %2 threads")
                  .arg(idleSeconds)
                  .arg(ourAfter.Threads),
              QStringLiteral("%1 / %2").arg(ourMain).arg(ourAll),
              QStringLiteral("bare Qt window %1 (%2 threads)").arg(bareAll).arg(bareAfter.Threads), QStringLiteral("-"),
              QStringLiteral("minute timer only (<= %1)").arg(allowed),
              ourAll <= allowed + bareAll ? QStringLiteral("met") : QStringLiteral("MISSED")});
    stop(bare);
    // Private memory counts the pages no other process maps: with the bare
    // windows gone, library pages they shared with the program are its own
    // alone. The growth over the checks is measured from here.
    QThread::sleep(1);
    const qint64 privateAlone = PrivateKb(ourPid);
    PrintRow({QStringLiteral("footprint"), QStringLiteral("private memory (USS) after start-up, running alone (MB)"),
              Ms(privateAlone / 1024.0, 2), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("reported"),
              privateAlone > 0 ? QStringLiteral("-") : QStringLiteral("FAILED (smaps_rollup unreadable)")});

    // Get Mail, pressed with the mouse, 334 times; each run checks the three
    // accounts, which the server logs as three logouts.
    const QString id = QString::number(ours.Id);
    const QString geometry = run({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
    int width = 0, height = 0;
    for (const QString& line : geometry.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("WIDTH=")))
            width = line.mid(6).toInt();
        if (line.startsWith(QLatin1String("HEIGHT=")))
            height = line.mid(7).toInt();
    }
    int done = 0;
    QString failure;
    QElapsedTimer runsClock;
    runsClock.start();
    for (int i = 0; i < getMailRuns; ++i) {
        const int before = loggedOut(dovecot);
        // Get Mail's centre lies at (31, 38) of the 210 x 79 design.
        run({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QString::number(31 * width / 210),
             QString::number(38 * height / 79), QStringLiteral("click"), QStringLiteral("1")});
        QElapsedTimer clock;
        clock.start();
        while (loggedOut(dovecot) < before + 3 && clock.elapsed() < 15000)
            QThread::msleep(5);
        if (loggedOut(dovecot) < before + 3) {
            failure = QStringLiteral("run %1 did not check three accounts").arg(i + 1);
            break;
        }
        ++done;
        QThread::msleep(20);
    }
    QThread::sleep(1);
    const qint64 rssAfter = residentKb(ourPid);
    const qint64 privateAfter = PrivateKb(ourPid);
    if (!failure.isEmpty())
        std::printf("NOTE\t%s\n", qPrintable(failure));
    PrintRow({QStringLiteral("footprint"),
              QStringLiteral("resident memory after %1 Get Mail runs, %2 checks (MB)").arg(done).arg(done * 3),
              Ms(rssAfter / 1024.0, 2), QStringLiteral("after start-up %1").arg(Ms(ourRss / 1024.0, 2)),
              QStringLiteral("+%1").arg(Ms((rssAfter - ourRss) / 1024.0, 2)), QStringLiteral("-"),
              done == getMailRuns ? QStringLiteral("-") : QStringLiteral("FAILED")});
    PrintRow({QStringLiteral("footprint"),
              QStringLiteral("private memory (USS) after %1 Get Mail runs, %2 checks (MB)").arg(done).arg(done * 3),
              Ms(privateAfter / 1024.0, 2),
              QStringLiteral("after start-up, alone %1").arg(Ms(privateAlone / 1024.0, 2)),
              QStringLiteral("+%1").arg(Ms((privateAfter - privateAlone) / 1024.0, 2)), QStringLiteral("reported"),
              done == getMailRuns && privateAfter > 0 ? QStringLiteral("-") : QStringLiteral("FAILED")});
    std::printf("NOTE\t%d Get Mail runs took %lld ms\n", done, runsClock.elapsed());
    printProfile(residentByMapping(ourPid), ourStartup, "the program after start-up, after the checks", "after",
                 "start-up");
    stop(ours);
    return 0;
}
