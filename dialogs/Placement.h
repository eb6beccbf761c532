// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Places a top-level window by its outer size, frame and caption included.
// The window manager puts its frame around a window only some time after the
// window is shown, and the frame's size can change without any event saying
// so; the placer therefore looks again for a while after showing and moves
// the window once more whenever the frame it sees has changed.
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QTimer>
#include <functional>

class QWidget;

class TFramePlacer : public QObject {
    Q_OBJECT
  public:
    // Where the window's outer top-left corner goes for a given outer size.
    using Position = std::function<QPoint(const QSize& frame)>;

    TFramePlacer(QWidget* window, Position position);

    // Places the window now, by the frame known so far, and keeps it placed
    // while its frame settles.
    void Place();
    // Stops looking: the window keeps where it is.
    void Stop();
    // Whether the placer is still looking.
    bool Placing() const { return timer_.isActive(); }

  private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The window's outer size, or its client size while the frame reported
    // is not yet a real one.
    QSize outerSize() const;
    void check();

    QWidget* window_;
    Position position_;
    QTimer timer_;
    QSize placedFrame_;
    int ticks_ = 0;
    int settled_ = 0;
    int moves_ = 0;
};
