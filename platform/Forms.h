// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Modal showing, the standard message dialog, and the panel control.
#include <QLabel>
#include <QString>
#include <initializer_list>

class QDialog;

// Modal results.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;

// Shows a hidden dialog modally and returns its modal result once it has
// closed. A dialog already on screen raises EInvalidOperation
// "Cannot make a visible window modal".
int ShowModal(QDialog* dialog);

// The standard message dialog's kinds.
enum TMsgDlgType { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3, mtCustom = 4 };
enum TMsgDlgBtn { mbOK, mbCancel };

// The caption of a kind: "Warning", "Error", "Information", "Confirmation";
// empty for the custom kind.
QString MsgDlgCaption(TMsgDlgType type);

// A modal box with the caption and icon of its kind, the text as plain text
// and the given buttons. Returns mrOk or mrCancel; closing the box without a
// button gives mrCancel.
int MessageDlg(const QString& text, TMsgDlgType type, std::initializer_list<TMsgDlgBtn> buttons);

// A panel: a raised bevel with a caption of plain text.
class TPanel : public QLabel {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent = nullptr);
    QString Caption() const { return text(); }
    // A panel that reads as status text tells a screen reader of the change.
    void SetCaption(const QString& caption);

    // Whether a screen reader reads the caption as status text, the way it
    // reads a status bar. Set it right after making the panel, before a
    // screen reader first asks about it.
    bool ReadsAsStatus() const { return readsAsStatus_; }
    void SetReadsAsStatus(bool status) { readsAsStatus_ = status; }

  private:
    bool readsAsStatus_ = false;
};

#include <QComboBox>
#include <QToolButton>

// A combo box of choices that a screen reader reads by its accessible name,
// its choice as its value (see platform/Accessible.h).
class TComboBox : public QComboBox {
    Q_OBJECT
  public:
    using QComboBox::QComboBox;
    // Names the box, and the list of its choices, for a screen reader.
    void SetAccessibleName(const QString& name);
};

// A flat button with a glyph, outside the Tab order. Its hint shows as a
// tool tip only when ShowHint is set; it is always the name a screen reader
// reads for the button. Its glyph is drawn to be seen on its face, and
// drawn again when the palette changes (see GlyphIcon).
class TSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget* parent = nullptr);
    QString Hint() const { return hint_; }
    void SetHint(const QString& hint, bool showHint);
    // The glyph image: two pictures side by side, normal and disabled, each
    // drawn at its size in design pixels.
    void SetGlyph(const QString& resource);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void drawGlyph();

    QString hint_;
    QString glyph_;
};
