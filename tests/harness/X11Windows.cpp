#include "tests/harness/X11Windows.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

namespace {
QString tool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString xdotool(const QStringList& args) {
    return tool(QStringLiteral("xdotool"), args);
}
} // namespace

namespace X11 {
QStringList Windows(const QString& namePattern) {
    const QString out = xdotool({"search", "--onlyvisible", "--name", namePattern});
    return out.isEmpty() ? QStringList{} : out.split(QLatin1Char('\n'));
}

QString WindowName(const QString& id) {
    return xdotool({"getwindowname", id});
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
