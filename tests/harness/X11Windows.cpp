// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/harness/X11Windows.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

namespace {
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
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    // A tool that is not installed would read as a window that never came.
    if (!p.waitForStarted(5000) && p.error() == QProcess::FailedToStart)
        qWarning("%s cannot be run (%s): scripts/install-deps installs it", qPrintable(program),
                 qPrintable(p.errorString()));
    QElapsedTimer clock;
    clock.start();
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
    return out.isEmpty() ? QStringList{} : out.split(QLatin1Char('\n'));
}

QString WindowName(const QString& id) {
    return xdotool({"getwindowname", id});
}

QSize Size(const QString& id) {
    const QString geometry = xdotool({"getwindowgeometry", "--shell", id});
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
    xdotool({qEnvironmentVariableIsSet("TARVIL_X11_WM") ? "windowactivate" : "windowfocus", "--sync", id});
    if (xdotool({"getwindowfocus"}) != id)
        return false;
    xdotool({"key", "Return"});
    return true;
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
        if (clock.elapsed() >= timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}
} // namespace X11
