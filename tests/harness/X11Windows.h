// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The windows of an X server as a user sees them, read through xdotool and
// xwininfo (x11-utils), for tests that run the real program under Xvfb.
#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>

namespace X11 {
// Runs a tool to its end, at most timeoutMs, with the event loop going, so
// that servers in the test's own process keep answering meanwhile; its
// standard output, trimmed, and its exit status in status when given.
QString RunTool(const QString& program, const QStringList& args, int timeoutMs = 20000, int* status = nullptr);

// The ids of the visible windows whose name matches the pattern, of the
// process pid alone when it is given.
QStringList Windows(const QString& namePattern, qint64 pid = 0);
QString WindowName(const QString& id);
// The window's size; empty when the window is gone.
QSize Size(const QString& id);
// Whether the window is mapped and viewable (not minimised or hidden).
bool Viewable(const QString& id);
void Minimise(const QString& id);
// Gives the window the keyboard focus and presses and releases Return in it.
// Both go through the X server's test extension to the focused window:
// "xdotool key --window" chooses its way of sending afresh for each event, so
// when the press closes the window the release goes to the closed window by
// another way and never reaches the server, which then holds the key down and
// repeats it into whatever window comes next. Returns whether the window had
// the focus.
bool PressReturn(const QString& id);
// Where the window lies on the screen, when it is mapped and viewable there
// (empty otherwise): its client area, and with its frame, the window
// manager's frame around it.
QRect ViewableBounds(const QString& id);
QRect FrameBounds(const QString& id);
// The window that has the keyboard focus.
QString Focus();
// The windows on screen of the program named "tarvil" and what each shows, as
// a screen reader reads them over AT-SPI, through the script window_texts.py
// at the given path.
QMap<QString, QStringList> WindowTexts(const QString& script);
// Why a screen reader cannot read the windows in this session, in a test's
// words for skipping: no X server or no session bus (the test is to run
// through x11-session.sh and atspi-session.sh), or no python3-pyatspi; empty
// when it can.
QString ScreenReaderMissing();
// The window's tree of children, as xwininfo -tree prints it.
QString Tree(const QString& id);
// Every visible window, "id: name", for messages.
QString WindowList();
// Waits with the event loop running until the condition holds or the time
// is up by the clock (each look runs programs, which a loaded machine makes
// slow).
bool WaitFor(const std::function<bool()>& condition, int timeoutMs);

// Another program's window, which the user types in: xev, which prints every
// key it is sent. Ends with the object.
class TTypingWindow {
  public:
    ~TTypingWindow();
    // Starts it with a window of the given bounds and gives that window the
    // focus, through the window manager; false when it does not come up so.
    bool Start(const QRect& bounds);
    QString Id() const { return id_; }
    // How many key presses it has received so far.
    int KeyPresses();

  private:
    QProcess xev_;
    QString id_;
    QByteArray output_;
};
} // namespace X11
