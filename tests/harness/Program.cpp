// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/harness/Program.h"

#include "tests/harness/X11Windows.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <sys/stat.h>

// Writes settings files for the program under test and runs the real binary as a child process,
// either the built one or a private copy. The settings text is made first, written to a path, and
// that file is then found by the program through --settings or its place beside the copy. The
// caller owns the QProcess and hands the same object to the start, the wait for the window and the
// stop.
QByteArray SettingsText(int interval, const QList<TSettingsRow>& rows, const QByteArray& more) {
    QByteArray text = "[Setup]\nInterval=" + QByteArray::number(interval) + "\nSound=0\n";
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const TSettingsRow& row = rows.at(i);
        // The first arg() puts the row number, counted from 1, into each %1. The four values then
        // go in through one call, so that a "%2" inside a password stays as it is and is not
        // filled by a later value.
        text += QStringLiteral("Server%1=%2\nUser Name%1=%3\nPassword%1=%4\nSecurity%1=%5\n")
                    .arg(i + 1)
                    .arg(row.Server, row.User, row.Password, row.Security)
                    .toUtf8();
    }
    return text + more;
}

bool WriteSettings(const QString& path, int interval, const QList<TSettingsRow>& rows, const QByteArray& more) {
    const QByteArray text = SettingsText(interval, rows, more);
    QFile file(path);
    // A short write counts as a failure too.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

TProgramCopy::TProgramCopy(const QString& name, const QString& runtimeDir) {
    Executable = dir_.filePath(name);
    const QString runtime = runtimeDir.isEmpty() ? dir_.filePath(QStringLiteral("run")) : runtimeDir;
    // Without a valid temporary directory no copy is tried. QFile::copy keeps the permissions, so
    // the copy can be executed.
    ok_ = dir_.isValid() && QFile::copy(QStringLiteral(TARVIL_BINARY_DIR "/tarvil"), Executable);
    // Only the object's own runtime directory is made and set to 0700; one given by the caller is
    // used as it is.
    if (runtimeDir.isEmpty())
        ok_ = ok_ && QDir().mkpath(runtime) && ::chmod(QFile::encodeName(runtime).constData(), 0700) == 0;
    Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("HOME"), dir_.filePath(QStringLiteral("home")));
    Environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("home/.config")));
    Environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    Environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    Environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
}

bool TProgramCopy::Start(QProcess& program, const QStringList& arguments) const {
    program.setProcessEnvironment(Environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(Executable, arguments);
    return program.waitForStarted();
}

namespace X11 {
bool StartProgram(QProcess& program, const QString& settingsFile, const QStringList& environment,
                  const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Only the first "=" splits the pair: "A=b=c" sets A to "b=c".
    for (const QString& pair : environment)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(TARVIL_BINARY_DIR "/tarvil"),
                  QStringList(arguments) << QStringLiteral("--settings") << settingsFile);
    return program.waitForStarted();
}

QString WaitForMainWindow(const QProcess& program, int timeoutMs) {
    QString window;
    WaitFor(
        [&] {
            // A program that has ended shows no window; and a process id of 0
            // would look at every program's windows.
            if (program.state() != QProcess::Running)
                return true;
            window = Windows(QStringLiteral("^Tarvil$"), program.processId()).value(0);
            return !window.isEmpty();
        },
        timeoutMs);
    // Empty both after a timeout and when the program ended before it showed a window.
    return window;
}

void StopProgram(QProcess& program, int timeoutMs) {
    if (program.state() == QProcess::NotRunning)
        return;
    // The program can handle the request to terminate and shut down in order; kill() gives it no
    // such chance. The wait after it lets QProcess notice the end.
    program.terminate();
    if (!program.waitForFinished(timeoutMs)) {
        program.kill();
        program.waitForFinished(5000);
    }
}
} // namespace X11
