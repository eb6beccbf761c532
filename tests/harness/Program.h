// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real program as the tests run it, in a process of its own: a settings
// file of the test's own holding the rows of the Setup dialog it is to check;
// the program built in this tree started on that file in the X server the
// test runs in (tests/x11-session.sh), or a copy of it installed apart with a
// home of its own; its main window once it is on screen; and its end. Every
// wait is bounded.
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A row of the Setup dialog as the settings file holds it.
struct TSettingsRow {
    QString Server;
    QString User;
    QString Password;
    // The file's word for the security: "tls", "starttls" or "none".
    QString Security = QStringLiteral("none");
};

// The text of a settings file: [Setup] with the check interval in minutes and
// no sound, then the rows given, from row 1 on (the Server, User Name,
// Password and Security lines of each; an empty row as empty fields), then
// further lines as they stand ("Notify=1\n"). The passwords stand in clear:
// the program protects them as it loads the file.
QByteArray SettingsText(int interval, const QList<TSettingsRow>& rows, const QByteArray& more = {});
// Writes that text to a file, replacing what it held; false when the file
// cannot be written.
bool WriteSettings(const QString& path, int interval, const QList<TSettingsRow>& rows, const QByteArray& more = {});

// A copy of the program built in this tree, under the name given, in a
// temporary directory of its own that goes with the object: the portable case,
// where a settings file named after the copy beside it (SettingsFile()) is the
// one it uses. Its environment is a private one: HOME and XDG_CONFIG_HOME in
// that directory ("home", "home/.config", neither made), XDG_RUNTIME_DIR the
// directory given or else one of its own there (0700), no session bus address,
// and no QT_QPA_PLATFORM (the X server the test's DISPLAY names).
class TProgramCopy {
  public:
    explicit TProgramCopy(const QString& name = QStringLiteral("tarvil"), const QString& runtimeDir = QString());
    TProgramCopy(const TProgramCopy&) = delete;
    TProgramCopy& operator=(const TProgramCopy&) = delete;

    // Whether the copy and the runtime directory were made.
    bool Ok() const { return ok_; }
    QString Directory() const { return dir_.path(); }
    QString SettingsFile() const { return Executable + QStringLiteral(".ini"); }

    QString Executable;
    // What a start gives the program; a test may change it first.
    QProcessEnvironment Environment;

    // Starts the copy with the environment and the arguments, its output
    // going to the test's; whether it started.
    bool Start(QProcess& program, const QStringList& arguments = {}) const;

  private:
    QTemporaryDir dir_;
    bool ok_ = false;
};

namespace X11 {
// For StartProgram's environment: Qt's accessibility bridge on whatever the
// desktop says, so that a screen reader's view of the windows (AT-SPI, read
// by window_texts.py and accessible_tree.py) is there.
inline const QString ScreenReaderOn = QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");

// Starts the program built in this tree on a settings file: the further
// arguments, then --settings FILE. Its environment is the test's with the
// variables given ("NAME=value") set, but without QT_QPA_PLATFORM, so that the
// program takes the X server the test's DISPLAY names; its output goes to the
// test's. Returns whether it started.
bool StartProgram(QProcess& program, const QString& settingsFile, const QStringList& environment = {},
                  const QStringList& arguments = {});
// The program's main window ("Tarvil", of its process) once one is on screen
// within timeoutMs: its id, or empty.
QString WaitForMainWindow(const QProcess& program, int timeoutMs = 20000);
// Ends the program if it runs: asked to end, then killed when it has not
// ended within timeoutMs.
void StopProgram(QProcess& program, int timeoutMs = 5000);
} // namespace X11
