// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One program per settings file. Two programs on one file would each save
// what they hold and lose the other's changes.
//
// The lock is a name in Linux's abstract socket namespace, made of the
// program's name, the user, and the device and inode of the directory that
// holds the settings file with the file's own name, symbolic links followed.
// Every start on one file comes to the same name, whatever path, link or bind
// mount names the file and whatever its environment (no XDG_RUNTIME_DIR
// under su, ssh or cron); a start on another file comes to another. The name
// is a fixed length, whatever the path. A directory that does not exist yet
// is made (0700) first, as the settings file's save will want it.
//
// The first program binds a listening socket to the name. The kernel refuses
// the name to every later bind while that socket is open and frees it with
// the process: a program that was killed never blocks a start, and no file is
// left behind. A later start finds the name taken, connects and asks the
// running program to show its window. Each side believes the other only when
// the kernel says the other runs as the same user: a name another user holds
// is never used, and the start is told so instead of running without a lock.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;

class TSingleInstance : public QObject {
    Q_OBJECT
  public:
    // settingsFile: the settings file the program is about to use (it need
    // not exist yet).
    explicit TSingleInstance(const QString& settingsFile, QObject* parent = nullptr);
    ~TSingleInstance() override;

    // Whether this program holds the lock: no other runs on the settings file.
    bool First() const { return listenFd_ >= 0; }

    // Why no lock could be taken at all (words that follow "the lock cannot
    // be taken:"); empty when this program holds it or another program on
    // the file does.
    QString LockFailure() const { return failure_; }

    enum class Answer {
        Shown,     // the running program answered, and shows its window
        NoAnswer,  // no answer within the time limit
        OtherUser, // the name is held by a process of another user
    };
    // For a later start: asks the running program to show its window and
    // waits for its answer, at most timeoutMs.
    Answer AskRunningToShow(int timeoutMs = 3000) const;

    // The lock's name in the abstract namespace, without its leading NUL.
    QByteArray LockName() const { return name_; }

  signals:
    // A later start asked for the window (emitted on the event loop).
    void ShowRequested();

  private:
    void accept();

    QByteArray name_;
    QString failure_;
    int listenFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};
