// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Timer.h"

TTimer::TTimer(QObject* owner) : QObject(owner) {
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (enabled_ && OnTimer)
            Guarded([this] { OnTimer(this); });
    });
    // Like the component it stands in for, a new timer is enabled; it starts
    // ticking once control returns to the event loop.
    update();
}

void TTimer::SetInterval(int milliseconds) {
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    // A new interval starts a fresh period.
    if (enabled_)
        update();
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    update();
}

void TTimer::update() {
    timer_.stop();
    if (enabled_ && interval_ > 0)
        timer_.start(interval_);
}
