// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One program per settings file. Two programs on one file would each save
// what they hold and lose the other's changes.
//
// The first program on a settings file takes an advisory lock on a file
// named after it, in the user's runtime directory ($XDG_RUNTIME_DIR) or,
// where there is none, beside the settings file; the kernel drops the lock
// with the process, so a program that was killed never blocks a start. The
// first program also listens on a local socket of the same name. A later
// start on the same file finds the lock taken, asks the running program
// through the socket to show its window, and ends. Only a peer of the same
// user is listened to, or believed.
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <memory>

class TSingleInstance : public QObject {
    Q_OBJECT
  public:
    // settingsFile: the settings file the program is about to use (it need
    // not exist yet).
    explicit TSingleInstance(const QString& settingsFile, QObject* parent = nullptr);
    ~TSingleInstance() override;

    // Whether this program holds the lock: no other runs on the settings file.
    // Also true when no lock can be made at all (nothing to coordinate with).
    bool First() const { return lockFd_ >= 0 || !lockable_; }

    // For a later start: asks the running program to show its window and
    // waits for its answer, at most timeoutMs. True when it answered.
    bool AskRunningToShow(int timeoutMs = 3000) const;

    // Where the lock and the socket are.
    QString LockPath() const { return lockPath_; }
    QString SocketPath() const { return socketPath_; }

  signals:
    // A later start asked for the window (emitted on the event loop).
    void ShowRequested();

  private:
    void accept();

    QString lockPath_;
    QString socketPath_;
    int lockFd_ = -1;
    bool lockable_ = true;
    std::unique_ptr<QLocalServer> server_;
};
