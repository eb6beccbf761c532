// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window a user would answer next in a test of the check run: the alert
// on screen (the alert of a scheduled check is not modal, so it is found
// among the windows), else the active modal window. Header only: the tests
// that use it link the program's windows, the harness library does not.
#include "dialogs/Timedmsg.h"

#include <QApplication>
#include <QWidget>

inline QWidget* WindowToAnswer() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<TfMsgDlg*>(window) && window->isVisible())
            return window;
    return QApplication::activeModalWidget();
}
