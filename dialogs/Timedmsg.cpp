// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/Timedmsg.h"

#include "dialogs/Placement.h"
#include "platform/Application.h"
#include "platform/Dispatch.h"
#include "platform/Exception.h"
#include "platform/Graphics.h"
#include "platform/SysUtils.h"
#include "platform/Timer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWindow>
#include <cmath>
#include <memory>

namespace {
TMsgDlgMetrics& installedMetrics() {
    static TMsgDlgMetrics metrics;
    return metrics;
}

bool isDialogKind(TMsgDlgType kind) {
    return kind == mtWarning || kind == mtError || kind == mtInformation;
}

// The system icon of each kind, indexed by the kind.
constexpr QStyle::StandardPixmap kindIcons[] = {QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical,
                                                QStyle::SP_MessageBoxInformation};

// The message label draws its text with exactly the flags its text was
// measured with, so that it breaks the lines in the same places.
class MessageLabel : public QLabel {
  public:
    using QLabel::QLabel;
    int Flags = Qt::TextWordWrap;

  protected:
    void paintEvent(QPaintEvent*) override {
        Guarded([this] {
            QPainter painter(this);
            style()->drawItemText(&painter, contentsRect(), Qt::AlignLeft | Qt::AlignTop | Flags, palette(),
                                  isEnabled(), text(), foregroundRole());
        });
    }
};

// Where a window whose frame would stand at `wanted` goes so that it covers
// none of the program's other message boxes on screen: where it would, the
// first of right of them, left of them, below and above them that lies on the
// screen, a gap away, the other coordinate kept; where none does, `wanted`.
// The boxes are taken together, as the one rectangle around them.
QPoint besideBoxes(const QRect& screen, const QRect& wanted, int gap, const QWidget* self) {
    QRect boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget != self && widget->isVisible() && qobject_cast<QMessageBox*>(widget))
            boxes = boxes.united(widget->frameGeometry());
    if (boxes.isEmpty() || !boxes.intersects(wanted))
        return wanted.topLeft();
    const QPoint places[] = {
        {boxes.right() + 1 + gap, wanted.y()},
        {boxes.left() - gap - wanted.width(), wanted.y()},
        {wanted.x(), boxes.bottom() + 1 + gap},
        {wanted.x(), boxes.top() - gap - wanted.height()},
    };
    for (const QPoint& place : places)
        if (screen.contains(QRect(place, wanted.size())))
            return place;
    return wanted.topLeft();
}
} // namespace

TMsgDlgMetrics SetMsgDlgMetrics(TMsgDlgMetrics metrics) {
    return std::exchange(installedMetrics(), metrics);
}

TfMsgDlg::TfMsgDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      metrics_(installedMetrics()) {
    setWindowTitle(QStringLiteral("Message"));
    setFont(GeneralFont(14, true));
    SetFixedColour(this, QPalette::WindowText, Qt::black);
    setFixedSize(design(172), design(68));

    Button = new QPushButton(QStringLiteral("OK"), this);
    Button->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton, nullptr, Button));
    Button->setGeometry(design(39), design(30), design(95), design(33));
    Button->setAutoDefault(true);
    Button->setDefault(true);
    connect(Button, &QPushButton::clicked, this, [this] { Guarded([this] { done(mrOk); }); });

    Glyph = new QLabel(this);
    Glyph->setGeometry(0, 0, design(21), design(21));

    Timer = new TTimer(this);
    Timer->SetEnabled(false);
    if (metrics_.TimerInterval)
        Timer->SetInterval(*metrics_.TimerInterval);
    Timer->OnTimer = [this](QObject* sender) { TimerTimer(sender); };

    auto* message = new MessageLabel(QStringLiteral("Message"), this);
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setMargin(0);
    message->setIndent(0);
    message->setGeometry(design(30), design(5), design(80), design(20));
    MsgLabel = message;

    SexLabel = new QLabel(QStringLiteral("##"), this);
    SexLabel->setTextFormat(Qt::PlainText);
    SexLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    SexLabel->setMargin(0);
    SexLabel->setIndent(0);
    SexLabel->setFont(GeneralFont(15));
    SetFixedColour(SexLabel, QPalette::WindowText, Qt::black);
    SexLabel->setGeometry(design(151), design(44), design(16), design(16));
    setCountdownText(SexLabel->text());
    SexLabel->hide();

    Button->setFocus();

    placer_ = new TFramePlacer(this, [this](const QSize& frame) {
        const QSize size = screenSize();
        QPoint origin;
        if (!metrics_.ScreenSize)
            if (const QScreen* primary = QGuiApplication::primaryScreen())
                origin = primary->geometry().topLeft();
        const QRect screen(origin, size);
        const QPoint centred =
            origin + QPoint(size.width() / 2 - frame.width() / 2, size.height() / 2 - frame.height() / 2);
        return besideBoxes(screen, QRect(centred, frame), design(10), this);
    });
}

TfMsgDlg::~TfMsgDlg() = default;

int TfMsgDlg::design(int value) const {
    if (metrics_.Scale)
        return static_cast<int>(std::lround(value * *metrics_.Scale));
    return Scaled(value);
}

QSize TfMsgDlg::screenSize() const {
    if (metrics_.ScreenSize)
        return *metrics_.ScreenSize;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize(640, 480);
}

void TfMsgDlg::FormShow(QObject*) {
    // Half of a value is integer division by 2, each half taken by itself.
    const auto half = [](int value) { return value / 2; };
    // The larger of two values, the first when they are equal.
    const auto larger = [](int a, int b) { return b > a ? b : a; };
    const int margin = design(10);

    // 1. The icon of the kind, at the style's message-box icon size.
    const int iconSize = metrics_.IconSize.value_or(style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this));
    {
        const QIcon icon = style()->standardIcon(kindIcons[MsgKind], nullptr, this);
        Glyph->setPixmap(icon.pixmap(QSize(iconSize, iconSize), devicePixelRatio()));
    }
    Glyph->setGeometry(margin, 0, iconSize, iconSize);
    Glyph->setAccessibleName(MsgDlgCaption(static_cast<TMsgDlgType>(MsgKind)));

    // 2. Measure the text word-wrapped within half the screen width, with the
    // form's font. A word too long for that width is broken where it must be,
    // so the text column never grows wider than half the screen.
    const int limit = half(screenSize().width());
    auto* message = static_cast<MessageLabel*>(MsgLabel);
    message->Flags = Qt::TextWordWrap;
    QSize text;
    if (metrics_.TextSize) {
        text = *metrics_.TextSize;
    } else {
        const QFontMetrics metrics(font(), this);
        QRect measured = metrics.boundingRect(QRect(0, 0, limit, 0), Qt::TextWordWrap, MsgText);
        if (measured.width() > limit) {
            message->Flags = Qt::TextWrapAnywhere;
            measured = metrics.boundingRect(QRect(0, 0, limit, 0), Qt::TextWrapAnywhere, MsgText);
        }
        text = measured.size();
    }
    const int textWidth = text.width();
    const int textHeight = text.height();

    // 3. The text, in a label of the measured size.
    MsgLabel->setText(MsgText);
    MsgLabel->setGeometry(0, 0, textWidth, textHeight);

    // 4. The taller of icon and text sits at the top margin, the other is
    // centred against it; the button goes below the taller one.
    if (textHeight < Glyph->height()) {
        Glyph->move(Glyph->x(), margin);
        MsgLabel->move(MsgLabel->x(), Glyph->y() + half(iconSize) - half(textHeight));
        Button->move(Button->x(), Glyph->y() + Glyph->height() + margin);
    } else {
        MsgLabel->move(MsgLabel->x(), margin);
        Glyph->move(Glyph->x(), MsgLabel->y() + half(textHeight) - half(iconSize));
        Button->move(Button->x(), MsgLabel->y() + MsgLabel->height() + margin);
    }

    // 5. The client area grows to fit, never below its design size.
    setFixedWidth(larger(width(), textWidth + iconSize + design(30)));
    setFixedHeight(larger(height(), Button->y() + Button->height() + design(8)));

    // 6. The caption of the kind.
    setWindowTitle(MsgDlgCaption(static_cast<TMsgDlgType>(MsgKind)));

    // 7. The text to the right of the icon.
    MsgLabel->move(Glyph->x() + Glyph->width() + margin, MsgLabel->y());

    // 8. The button centred below.
    Button->move(half(width() - Button->width()), Button->y());

    // 9. The window in the middle of the screen.
    centre();

    // 10. The countdown, 10 pixels inside the lower right corner.
    if (SecondsLeft > 0) {
        SexLabel->move(SexLabel->x(), height() - SexLabel->height() - margin);
        SexLabel->move(width() - SexLabel->width() - margin, SexLabel->y());
        setCountdownText(QString::number(SecondsLeft));
        SexLabel->show();
        Timer->SetEnabled(true);
    }
}

void TfMsgDlg::TimerTimer(QObject*) {
    if (SecondsLeft == 0)
        return;
    --SecondsLeft;
    setCountdownText(QString::number(SecondsLeft));
    if (SecondsLeft == 0) {
        Timer->SetEnabled(false);
        done(mrOk);
    }
}

void TfMsgDlg::setCountdownText(const QString& text) {
    // The label is right-justified and sizes itself to its text.
    const int right = SexLabel->x() + SexLabel->width();
    SexLabel->setText(text);
    // A screen reader hears what the number means, and hears it change
    // once with each step.
    bool number = false;
    const int seconds = text.toInt(&number);
    const QString name = !number        ? QString()
                         : seconds == 1 ? QStringLiteral("Closes in 1 second")
                                        : QStringLiteral("Closes in %1 seconds").arg(seconds);
    if (SexLabel->accessibleName() != name)
        SexLabel->setAccessibleName(name);
    const QSize size = SexLabel->sizeHint();
    SexLabel->setGeometry(right - size.width(), SexLabel->y(), size.width(), size.height());
}

void TfMsgDlg::centre() {
    // By the outer size, frame and caption included; the placer centres the
    // window again once the window manager has framed it.
    placer_->Place();
}

void TfMsgDlg::showEvent(QShowEvent* event) {
    if (!event->spontaneous())
        Guarded([this] { FormShow(this); });
    QDialog::showEvent(event);
}

void TfMsgDlg::closeEvent(QCloseEvent* event) {
    // The window's close command ends the modal wait with Cancel.
    event->accept();
    if (isVisible())
        Guarded([this] { done(mrCancel); });
}

void TfMsgDlg::keyPressEvent(QKeyEvent* event) {
    // The dialog has no cancel button: Escape does nothing.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    Guarded([this, event] { QDialog::keyPressEvent(event); });
}

void ShowTimedMessage(const QString& text, TMsgDlgType kind, quint16 seconds, TMsgFocus focus) {
    if (!isDialogKind(kind))
        throw EInvalidOperation(QStringLiteral("A timed message is a warning, an error or an information"));
    // Once the program is ending every modal wait returns at once: there is
    // nothing to show.
    if (Application && Application->Terminated())
        return;
    // The dialog lives for this one message and is destroyed on every way out.
    const auto dialog = std::make_unique<TfMsgDlg>();
    dialog->MsgText = Cut255(text);
    dialog->MsgKind = static_cast<quint8>(kind);
    dialog->SecondsLeft = seconds;
    if (focus == TMsgFocus::Take) {
        ShowModal(dialog.get());
        return;
    }
    // Qt asks the window manager to activate every modal window it maps, so
    // a dialog that is to leave the focus is shown without modality, with a
    // user time of 0 (as for a window that no user action brought), and
    // waited for in a loop of its own.
    dialog->setAttribute(Qt::WA_ShowWithoutActivating);
    // A modal box already on screen (an error box waiting for its OK) would
    // hold back the dialog's input: the dialog belongs to that box meanwhile.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        dialog->winId();
        dialog->windowHandle()->setTransientParent(modal->windowHandle());
    }
    QEventLoop loop;
    QObject::connect(dialog.get(), &QDialog::finished, &loop, &QEventLoop::quit);
    dialog->show();
    loop.exec(QEventLoop::DialogExec);
}
