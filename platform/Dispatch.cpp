// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Dispatch.h"

#include "platform/Exception.h"

#include <QDebug>

namespace {
// Holds the one handler that every report goes through, made on first use so that other static
// objects may call it while they are being set up.
TExceptionHandler& handler() {
    static TExceptionHandler h;
    return h;
}
} // namespace

TExceptionHandler SetExceptionHandler(TExceptionHandler newHandler) {
    return std::exchange(handler(), std::move(newHandler));
}

void HandleException(const QString& message) {
    if (handler())
        handler()(message);
    else
        qWarning().noquote() << message + QLatin1Char('.');
}

// The handler must not throw: its exception would leave this noexcept function and end the
// program.
bool GuardedCall(const std::function<void()>& fn) noexcept {
    try {
        fn();
        return true;
    } catch (const Exception& e) {
        HandleException(e.Message);
    } catch (const std::exception& e) {
        HandleException(QString::fromUtf8(e.what()));
    } catch (...) {
        HandleException(QStringLiteral("Unknown error"));
    }
    return false;
}
