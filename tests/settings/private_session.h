// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs a test program again inside a private D-Bus session of its own, with
// HOME and the XDG directories in a temporary directory and no display:
//   Bare     a session bus that offers no services at all
//   Keyring  the standard session bus with gnome-keyring's Secret Service
//            started and its login keyring unlocked
// The outer run waits (bounded) for the inner one and returns its exit status;
// the inner run, marked by TARVIL_TEST_SESSION, gets -1 and runs the tests.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/stat.h>

enum class TPrivateSession { Bare, Keyring };

// The password of the throw-away login keyring the tests make.
inline const char* const TestKeyringPassword = "tarvil-test-keyring";

inline int RunInPrivateSession(int argc, char** argv, TPrivateSession kind, int timeoutSeconds) {
    if (qEnvironmentVariableIsSet("TARVIL_TEST_SESSION"))
        return -1;
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = root.filePath(QStringLiteral("home"));
    const QString runtime = root.filePath(QStringLiteral("run"));
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("TARVIL_TEST_SESSION"), QStringLiteral("1"));
    // No desktop: no unlock prompt on anybody's screen, no other bus.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP",
                             "DESKTOP_SESSION", "GNOME_KEYRING_CONTROL"})
        env.remove(QString::fromLatin1(name));

    QStringList args;
    if (kind == TPrivateSession::Bare) {
        const QString config = root.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        args << QStringLiteral("--config-file=") + config << QStringLiteral("--");
        for (int i = 0; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
    } else {
        args << QStringLiteral("--") << QStringLiteral("sh") << QStringLiteral("-c")
             << QStringLiteral("printf %s \"$TARVIL_TEST_KEYRING\" | gnome-keyring-daemon --unlock "
                               "--components=secrets >/dev/null || exit 99; exec \"$@\"")
             << QStringLiteral("sh");
        for (int i = 0; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        env.insert(QStringLiteral("TARVIL_TEST_KEYRING"), QString::fromLatin1(TestKeyringPassword));
    }
    QProcess inner;
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::ForwardedChannels);
    inner.start(QStringLiteral("dbus-run-session"), args);
    if (!inner.waitForStarted(10000)) {
        std::fprintf(stderr, "cannot start dbus-run-session\n");
        return 1;
    }
    if (!inner.waitForFinished(timeoutSeconds * 1000)) {
        std::fprintf(stderr, "the tests did not end within %d seconds\n", timeoutSeconds);
        inner.kill();
        inner.waitForFinished(5000);
        return 1;
    }
    return inner.exitStatus() == QProcess::NormalExit ? inner.exitCode() : 1;
}
