// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/harness/X11Windows.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

namespace {
// The helpers below go through here with RunTool's defaults: at most 20 seconds and no exit
// status. A tool that fails is therefore seen only by output that is empty or does not match, and
// each caller has to give that case a meaning.
QString tool(const QString& program, const QStringList& args) {
    return X11::RunTool(program, args);
}

QString xdotool(const QStringList& args) {
    return tool(QStringLiteral("xdotool"), args);
}
} // namespace

namespace X11 {
QString RunTool(const QString& program, const QStringList& args, int timeoutMs, int* status) {
    QProcess p;
    // The tool's error output goes to the test's own, so only standard output is read as the
    // answer.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    // A tool that is not installed would read as a window that never came.
    if (!p.waitForStarted(5000) && p.error() == QProcess::FailedToStart)
        qWarning("%s cannot be run (%s): scripts/install-deps installs it", qPrintable(program),
                 qPrintable(p.errorString()));
    QElapsedTimer clock;
    clock.start();
    // Each round runs the event loop for about 10 ms, or less when the process finishes first. The
    // timer is what brings the loop back to the clock while a tool hangs without a signal.
    while (p.state() != QProcess::NotRunning && clock.elapsed() < timeoutMs) {
        QEventLoop wait;
        QTimer::singleShot(10, &wait, &QEventLoop::quit);
        QObject::connect(&p, &QProcess::finished, &wait, &QEventLoop::quit);
        wait.exec();
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(1000);
    }
    // A process killed above did not exit normally, so it gives -1, which no exit code of a tool
    // that ended by itself equals.
    if (status)
        *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QStringList Windows(const QString& namePattern, qint64 pid) {
    // xdotool takes a window that meets any one of the conditions unless
    // told to require them all.
    QStringList args{"search", "--onlyvisible"};
    if (pid > 0)
        args << "--all"
             << "--pid" << QString::number(pid);
    const QString out = xdotool(args << "--name" << namePattern);
    // Splitting an empty string gives a list with one empty string, which callers would take for a
    // window with an empty id.
    return out.isEmpty() ? QStringList{} : out.split(QLatin1Char('\n'));
}

QString WindowName(const QString& id) {
    return xdotool({"getwindowname", id});
}

QSize Size(const QString& id) {
    const QString geometry = xdotool({"getwindowgeometry", "--shell", id});
    // Each field stands on a line of its own, such as WIDTH=640, which gives 640. With no match
    // the captured text is empty and toInt() gives 0, so a window that is gone ends as the empty
    // size 0 x 0.
    const auto field = [&](const char* name) {
        return QRegularExpression(QStringLiteral("^%1=(\\d+)$").arg(QLatin1String(name)),
                                  QRegularExpression::MultilineOption)
            .match(geometry)
            .captured(1)
            .toInt();
    };
    return QSize(field("WIDTH"), field("HEIGHT"));
}

bool Viewable(const QString& id) {
    return tool(QStringLiteral("xwininfo"), {"-id", id}).contains(QLatin1String("Map State: IsViewable"));
}

void Minimise(const QString& id) {
    xdotool({"windowminimize", "--sync", id});
}

bool PressReturn(const QString& id) {
    // windowactivate asks the window manager and needs one that runs; windowfocus sets the focus
    // at the X server directly.
    xdotool({qEnvironmentVariableIsSet("TARVIL_X11_WM") ? "windowactivate" : "windowfocus", "--sync", id});
    // The key goes to whichever window has the focus, so without this check Return could answer
    // another window.
    if (xdotool({"getwindowfocus"}) != id)
        return false;
    xdotool({"key", "Return"});
    return true;
}

QRect ViewableBounds(const QString& id) {
    const QString info = tool(QStringLiteral("xwininfo"), {"-id", id});
    if (!info.contains(QLatin1String("Map State: IsViewable")))
        return {};
    // The sign is allowed because a window may begin left of the screen or above it.
    const auto value = [&info](const char* field) {
        return QRegularExpression(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(field)))
            .match(info)
            .captured(1)
            .toInt();
    };
    return {value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")};
}

QRect FrameBounds(const QString& id) {
    QRect bounds = ViewableBounds(id);
    // _NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom
    const QRegularExpressionMatch extents =
        QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"))
            .match(tool(QStringLiteral("xprop"), {"-id", id, "_NET_FRAME_EXTENTS"}));
    // The property's order differs from adjust(), which takes left, top, right, bottom. A client
    // area of 200 x 50 at (100, 100) with extents 1, 1, 20, 1 becomes 202 x 71 at (99, 80).
    // Without the property the client area is returned as it is.
    if (!bounds.isEmpty() && extents.hasMatch())
        bounds.adjust(-extents.captured(1).toInt(), -extents.captured(3).toInt(), extents.captured(2).toInt(),
                      extents.captured(4).toInt());
    return bounds;
}

QString Focus() {
    return xdotool({"getwindowfocus"});
}

QMap<QString, QStringList> WindowTexts(const QString& script) {
    QMap<QString, QStringList> windows;
    QString current;
    for (const QString& line : tool(QStringLiteral("/usr/bin/python3"), {script}).split(QLatin1Char('\n'))) {
        // The lookup creates the entry, so a window without any text is still in the result.
        // Windows of the same name share one entry. 7 and 5 are the lengths of the tags with their
        // tab.
        if (line.startsWith(QLatin1String("WINDOW\t")))
            windows[current = line.mid(7)];
        else if (line.startsWith(QLatin1String("TEXT\t")))
            windows[current] << line.mid(5);
    }
    return windows;
}

QString ScreenReaderMissing() {
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return QStringLiteral("needs an X server and a session bus (run through x11-session.sh and atspi-session.sh)");
    // A python3 that cannot be started gives a negative code and so counts as missing too.
    if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {"-c", "import pyatspi"}) != 0)
        return QStringLiteral("python3-pyatspi is not installed");
    return {};
}

QString Tree(const QString& id) {
    return tool(QStringLiteral("xwininfo"), {"-tree", "-id", id});
}

QString WindowList() {
    QStringList seen;
    for (const QString& id : Windows(QStringLiteral(".")))
        seen << id + ": " + WindowName(id);
    return seen.join(QStringLiteral(", "));
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        // The condition is looked at before the clock, so it is tried at least once, even with a
        // time of 0, and once more after the last pause.
        if (clock.elapsed() >= timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

TTypingWindow::~TTypingWindow() {
    if (xev_.state() != QProcess::NotRunning) {
        xev_.kill();
        xev_.waitForFinished(3000);
    }
}

bool TTypingWindow::Start(const QRect& bounds) {
    const QString name = QStringLiteral("typing");
    xev_.start(
        QStringLiteral("xev"),
        {"-name", name, "-event", "keyboard", "-geometry",
         QStringLiteral("%1x%2+%3+%4").arg(bounds.width()).arg(bounds.height()).arg(bounds.x()).arg(bounds.y())});
    if (!xev_.waitForStarted(5000))
        return false;
    // A started process has no window yet, so its visible window is waited for. The anchors keep
    // out windows that merely have "typing" in their name.
    if (!WaitFor([&] { return !(id_ = Windows("^" + name + "$").value(0)).isEmpty(); }, 10000))
        return false;
    xdotool({"windowactivate", "--sync", id_});
    // The focus may follow the activation later, so it is polled; keys sent earlier could go
    // elsewhere.
    return WaitFor([this] { return Focus() == id_; }, 5000);
}

int TTypingWindow::KeyPresses() {
    // Reading empties the process's buffer, so the output is kept and counted whole each time. An
    // event whose text is split between two reads is still counted once.
    output_ += xev_.readAllStandardOutput();
    return int(output_.count("KeyPress event"));
}
} // namespace X11
