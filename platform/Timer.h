// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's timer: Interval in milliseconds (1000 by default), Enabled,
// and OnTimer, which runs through the dispatcher. Enabling a disabled timer
// starts a fresh period; enabling an enabled one changes nothing.
#include "platform/Dispatch.h"

#include <QObject>
#include <QTimer>

class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* owner = nullptr);

    int Interval() const { return interval_; }
    void SetInterval(int milliseconds);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    TNotifyEvent OnTimer;

private:
    void update();
    QTimer timer_;
    int interval_ = 1000;
    bool enabled_ = true;
};
