// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// No exception ever crosses Qt's event loop. Every entry point from Qt (a
// connected slot, an overridden event handler, a library callback handed back
// to the main thread) runs its body through Guarded(), which hands whatever it
// throws to the exception handler: in the program, the default exception
// display; in a program without windows, a warning on standard error.
#include <QString>
#include <functional>
#include <utility>

using TExceptionHandler = std::function<void(const QString& message)>;

// Installs the handler; returns the previous one.
TExceptionHandler SetExceptionHandler(TExceptionHandler handler);

// Reports an exception's message through the installed handler.
void HandleException(const QString& message);

// Runs fn and reports anything it throws. Returns true when fn completed.
bool GuardedCall(const std::function<void()>& fn) noexcept;

template <class F> bool Guarded(F&& fn) noexcept { return GuardedCall(std::function<void()>(std::forward<F>(fn))); }

// The event type of the program's components: one argument, the sender.
class QObject;
using TNotifyEvent = std::function<void(QObject* sender)>;
