// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window a user would answer next in a test of the check run: the alert
// on screen (the alert of a scheduled check is not modal, so it is found
// among the windows), else the active modal window; and a user who answers
// each such window once, as it comes. Header only: the tests that use it link
// the program's windows, the harness library does not.
#include "dialogs/Timedmsg.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>

inline QWidget* WindowToAnswer() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<TfMsgDlg*>(window) && window->isVisible())
            return window;
    return QApplication::activeModalWidget();
}

// Looks for the window to answer every 20 ms, while the event loop runs (in
// the nested loops of a check too), and hands each new one to the answer: a
// function that answers it (clicks one of its buttons) and returns true, or
// returns false to leave it alone. A window answered is never handed over
// again; one left alone is, at the next look. It counts as answered from the
// moment it is handed over, so that a look made while the answer runs (an
// answer that runs the event loop) passes it by. Looks no more once the
// object is gone.
class TWindowAnswerer {
  public:
    explicit TWindowAnswerer(std::function<bool(QWidget*)> answer) : answer_(std::move(answer)) {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { look(); });
        timer_.start();
    }
    TWindowAnswerer(const TWindowAnswerer&) = delete;
    TWindowAnswerer& operator=(const TWindowAnswerer&) = delete;

  private:
    void look() {
        QWidget* window = WindowToAnswer();
        if (!window || window == answered_)
            return;
        const QPointer<QWidget> before = answered_;
        answered_ = window;
        if (!answer_(window))
            answered_ = before;
    }

    std::function<bool(QWidget*)> answer_;
    QTimer timer_;
    QPointer<QWidget> answered_;
};
