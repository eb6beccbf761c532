// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Forms.h"

#include <QAccessible>

#include "platform/Exception.h"
#include "platform/Graphics.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

// Runs dialogs modally and gives the panel, combo box and glyph button their behaviour. MessageDlg
// takes caption and icon from the message's kind, runs a QMessageBox subclass that records a close
// command, and reduces the outcome to mrOk or mrCancel. The button keeps its glyph's resource
// name, so a palette change can redraw the icon against the new face colour.
int ShowModal(QDialog* dialog) {
    if (dialog->isVisible())
        throw EInvalidOperation(QStringLiteral("Cannot make a visible window modal"));
    return dialog->exec();
}

QString MsgDlgCaption(TMsgDlgType type) {
    switch (type) {
    case mtWarning:
        return QStringLiteral("Warning");
    case mtError:
        return QStringLiteral("Error");
    case mtInformation:
        return QStringLiteral("Information");
    case mtConfirmation:
        return QStringLiteral("Confirmation");
    case mtCustom:
        break;
    }
    return {};
}

namespace {
// Remembers whether the window's own close command ended the box, which
// counts as Cancel whatever buttons it has.
class MessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;
    bool closedByCommand = false;

protected:
    // QMessageBox ignores a close when it has no escape button, so the event is accepted after the
    // base handler has run, and done() ends the modal loop.
    void closeEvent(QCloseEvent* event) override {
        closedByCommand = true;
        QMessageBox::closeEvent(event);
        event->accept();
        done(QMessageBox::Cancel);
    }
};

QMessageBox::Icon iconOf(TMsgDlgType type) {
    switch (type) {
    case mtWarning:
        return QMessageBox::Warning;
    case mtError:
        return QMessageBox::Critical;
    case mtInformation:
        return QMessageBox::Information;
    case mtConfirmation:
        return QMessageBox::Question;
    case mtCustom:
        break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

int MessageDlg(const QString& text, TMsgDlgType type, std::initializer_list<TMsgDlgBtn> buttons) {
    MessageBox box(iconOf(type), MsgDlgCaption(type), text);
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = nullptr;
    for (TMsgDlgBtn b : buttons) {
        if (b == mbOK)
            ok = box.addButton(QMessageBox::Ok);
        else
            box.addButton(QMessageBox::Cancel);
    }
    box.exec();
    // With OK as the only button, QMessageBox takes it as the escape button and a close can count
    // as a click on it; the flag turns that into mrCancel. Without mbOK in the list, every outcome
    // is mrCancel.
    if (box.closedByCommand || !ok || box.clickedButton() != ok)
        return mrCancel;
    return mrOk;
}

TPanel::TPanel(QWidget* parent) : QLabel(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setTextFormat(Qt::PlainText);
}

void TPanel::SetCaption(const QString& caption) {
    // Taken before setText replaces it, since the accessibility event carries both the old and the
    // new text.
    const QString before = text();
    setText(caption);
    // A panel named for what it shows keeps its name: the change is one of
    // its text.
    if (readsAsStatus_ && caption != before) {
        QAccessibleTextUpdateEvent event(this, 0, before, caption);
        QAccessible::updateAccessibility(&event);
    }
}

void TComboBox::SetAccessibleName(const QString& name) {
    setAccessibleName(name);
    view()->setAccessibleName(name);
}

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(false);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void TSpeedButton::SetHint(const QString& hint, bool showHint) {
    hint_ = hint;
    setToolTip(showHint ? hint : QString());
    setAccessibleName(hint);
}

void TSpeedButton::SetGlyph(const QString& resource) {
    glyph_ = resource;
    const QSize size = GlyphSize(resource);
    // GlyphSize counts one picture plus a one-pixel border on each side: a 32 by 16 image gives 18
    // by 18, which Scaled makes 14 by 14 at 96 dots per inch.
    setIconSize(QSize(Scaled(size.width()), Scaled(size.height())));
    drawGlyph();
}

void TSpeedButton::drawGlyph() {
    // A palette change can arrive before SetGlyph has named an image; nothing is drawn then.
    if (!glyph_.isEmpty())
        setIcon(GlyphIcon(glyph_, palette().color(QPalette::Button)));
}

void TSpeedButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        drawGlyph();
    QToolButton::changeEvent(event);
}
