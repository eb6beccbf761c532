// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs a timed message while a test looks at the dialog inside its modal wait.
#include "dialogs/Timedmsg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <functional>

// What one call of ShowTimedMessage did.
struct Outcome {
    bool shown = false;
    bool hung = false;        // the test's own time limit had to close it
    int result = -1;          // the modal result it closed with
    QString countdownAtClose; // the countdown's text as it closed
    qint64 elapsedMs = 0;
    QPointer<TfMsgDlg> dialog;
};

// The timed message dialog on screen, modal or not.
inline TfMsgDlg* shownMessage() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<TfMsgDlg*>(window); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Calls ShowTimedMessage and runs onShown against the dialog once it is up,
// inside its wait. A dialog still up after limitMs is closed, and the
// outcome says so.
inline Outcome showMessage(const QString& text, TMsgDlgType kind, quint16 seconds,
                           const std::function<void(TfMsgDlg*)>& onShown, int limitMs = 10000,
                           TMsgFocus focus = TMsgFocus::Take) {
    Outcome outcome;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = shownMessage();
        if (!dialog || outcome.shown)
            return;
        poll.stop();
        outcome.shown = true;
        outcome.dialog = dialog;
        QObject::connect(dialog, &QDialog::finished, dialog, [&outcome, dialog](int result) {
            outcome.result = result;
            outcome.countdownAtClose = dialog->SexLabel->text();
        });
        if (onShown)
            onShown(dialog);
    });
    poll.start();
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        outcome.hung = true;
        if (auto* dialog = shownMessage())
            dialog->done(mrNone);
    });
    limit.start(limitMs);
    QElapsedTimer clock;
    clock.start();
    ShowTimedMessage(text, kind, seconds, focus);
    outcome.elapsedMs = clock.elapsed();
    return outcome;
}
