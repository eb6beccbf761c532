// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The timed message dialog: a small window that shows one message with
// the icon and caption of its kind, an OK button and, when it is given a
// number of seconds, a countdown in its lower right corner that closes it by
// itself. It lays itself out around its text each time it is shown.
#include "platform/Forms.h"

#include <QDialog>
#include <QSize>
#include <QString>
#include <optional>

class QLabel;
class QPushButton;
class TFramePlacer;
class TTimer;

// Shows text in a new timed message dialog and returns once the dialog has
// closed and is gone: after OK (or Enter), the window's close command, or the
// countdown of the given seconds (0: no countdown, the dialog waits for the
// user). The text is cut to 255 characters. Only warning, error and
// information are kinds of this dialog; any other kind raises
// EInvalidOperation before anything is shown. When the program is ending the
// call returns at once.
//
// The dialog comes up in the middle of the screen, or beside the program's
// message boxes on screen where it would cover one (an error box waiting for
// its OK), so that each can be read. With TMsgFocus::Take it is modal and
// takes the keyboard focus. With TMsgFocus::Leave it is shown without taking
// the focus from the window that has it and, where the window manager allows,
// without rising above that window, and it is not modal: for a message nobody
// asked for just then, which keys meant for another window must not answer.
enum class TMsgFocus { Take, Leave };
void ShowTimedMessage(const QString& text, TMsgDlgType kind, quint16 seconds, TMsgFocus focus = TMsgFocus::Take);

// What the dialog's layout would otherwise ask the display for, so that it
// can be laid out over known values. Each value left empty is measured.
struct TMsgDlgMetrics {
    std::optional<int> IconSize;      // edge of the square system icon, pixels
    std::optional<QSize> TextSize;    // the measured, wrapped text
    std::optional<QSize> ScreenSize;  // the full display resolution
    std::optional<double> Scale;      // screen pixels per 120-ppi design pixel
    std::optional<int> TimerInterval; // milliseconds per countdown step
};
// Installs the values the next dialogs use; returns the previous ones.
TMsgDlgMetrics SetMsgDlgMetrics(TMsgDlgMetrics metrics);

class TfMsgDlg : public QDialog {
    Q_OBJECT
  public:
    explicit TfMsgDlg(QWidget* parent = nullptr);
    ~TfMsgDlg() override;

    QPushButton* Button = nullptr;
    QLabel* Glyph = nullptr;
    TTimer* Timer = nullptr;
    QLabel* MsgLabel = nullptr;
    QLabel* SexLabel = nullptr;

    // Lays the dialog out around its text and starts the countdown; runs as
    // the dialog is shown, before it becomes visible.
    void FormShow(QObject* Sender);
    // One step of the countdown; the step that reaches 0 closes the dialog.
    void TimerTimer(QObject* Sender);

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    friend void ShowTimedMessage(const QString& text, TMsgDlgType kind, quint16 seconds, TMsgFocus focus);

    // A design value at 120 pixels per inch, in pixels of this screen.
    int design(int value) const;
    QSize screenSize() const;
    // Puts the window's outer frame in the middle of the screen, or beside the
    // message boxes it would cover there.
    void centre();
    // Sets the countdown's text; the label keeps its right edge.
    void setCountdownText(const QString& text);

    quint16 SecondsLeft = 0;
    QString MsgText;
    quint8 MsgKind = 0;

    TMsgDlgMetrics metrics_;
    TFramePlacer* placer_ = nullptr;
};
