// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/Placement.h"

#include "platform/Dispatch.h"

#include <QEvent>
#include <QWidget>

namespace {
// How often and for how long the window is looked at after showing: until
// it has stood framed where it belongs for half a second, for at most five
// seconds, and with at most ten moves of its own.
constexpr int tickMs = 50;
constexpr int maxTicks = 100;
constexpr int settledTicks = 10;
constexpr int maxMoves = 10;
} // namespace

TFramePlacer::TFramePlacer(QWidget* window, Position position)
    : QObject(window), window_(window), position_(std::move(position)) {
    timer_.setInterval(tickMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        Guarded([this] {
            check();
            if (++ticks_ >= maxTicks || settled_ >= settledTicks)
                Stop();
        });
    });
    window_->installEventFilter(this);
}

QSize TFramePlacer::outerSize() const {
    const QSize frame = window_->frameGeometry().size();
    const QSize client = window_->size();
    // While the window manager reparents the window, the frame can read as
    // smaller than the window itself: that is no frame yet.
    if (frame.width() < client.width() || frame.height() < client.height())
        return client;
    return frame;
}

void TFramePlacer::Place() {
    ticks_ = 0;
    settled_ = 0;
    moves_ = 0;
    placedFrame_ = outerSize();
    window_->move(position_(placedFrame_));
    timer_.start();
}

void TFramePlacer::Stop() {
    timer_.stop();
}

void TFramePlacer::check() {
    if (!window_->isVisible())
        return;
    const QSize frame = outerSize();
    const QPoint wanted = position_(frame);
    if (frame == placedFrame_ && window_->frameGeometry().topLeft() == wanted) {
        // Framed, and where it belongs.
        if (frame != window_->size())
            ++settled_;
        return;
    }
    // The frame has come or changed, or the window manager has put the
    // window elsewhere than asked (a move asked for before the frame was
    // known places the window's client area, not its frame).
    settled_ = 0;
    if (moves_ >= maxMoves)
        return;
    ++moves_;
    placedFrame_ = frame;
    window_->move(wanted);
}

bool TFramePlacer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && timer_.isActive()) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate:
            Guarded([this] { check(); });
            break;
        case QEvent::Hide:
            Stop();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
