// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Accessible.h"

#include "platform/Forms.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QDialog>
#include <algorithm>

namespace {
// A status bar named for what it shows (its accessible name; its caption
// where it has none), its caption its text, read only, without a caret. The
// panel announces each new caption as a change of its text.
class StatusPanelAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit StatusPanelAccessible(TPanel* panel) : QAccessibleWidget(panel, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return caption();
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(int startOffset, int endOffset) const override {
        return caption().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(caption().size()); }
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

  private:
    QString caption() const { return static_cast<const TPanel*>(widget())->Caption(); }
};

// A form of our own that is a window, not a dialog: read as a window, its
// controls in the order they are seen, row by row from the top and each row
// from the left (controls of a row share their top edge), whatever the
// order they were made in.
class FormWindowAccessible : public QAccessibleWidget {
  public:
    explicit FormWindowAccessible(QWidget* form) : QAccessibleWidget(form, QAccessible::Window) {}

    QAccessibleInterface* child(int index) const override { return seenOrder().value(index); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return static_cast<int>(seenOrder().indexOf(const_cast<QAccessibleInterface*>(child)));
    }

  private:
    QList<QAccessibleInterface*> seenOrder() const {
        QList<QAccessibleInterface*> children;
        for (int i = 0; i < QAccessibleWidget::childCount(); ++i)
            if (QAccessibleInterface* child = QAccessibleWidget::child(i))
                children << child;
        std::stable_sort(children.begin(), children.end(), [](QAccessibleInterface* a, QAccessibleInterface* b) {
            const QRect ra = a->rect(), rb = b->rect();
            return ra.top() != rb.top() ? ra.top() < rb.top() : ra.left() < rb.left();
        });
        return children;
    }
};

// A combo box read by its name, its choice as its value; its list of choices
// is its one child, and it opens and closes that list by its actions.
class NamedComboAccessible : public QAccessibleWidget {
  public:
    explicit NamedComboAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value || (t == QAccessible::Name && widget()->accessibleName().isEmpty()))
            return combo()->currentText();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = combo()->view()->isVisible();
        return s;
    }

    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child->object() == combo()->view() ? 0 : -1;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction())
            return;
        if (combo()->view()->isVisible())
            combo()->hidePopup();
        else
            combo()->showPopup();
    }

  private:
    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
};

// A speed button pressed by a screen reader is pressed once the reader has
// had its answer: a button that opens a modal window (Get Mail's alert)
// would otherwise hold the reader's call, and the reader with it, until that
// window closes.
class SpeedButtonAccessible : public QAccessibleWidget {
  public:
    explicit SpeedButtonAccessible(TSpeedButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Accelerator)
            return button()->shortcut().toString(QKeySequence::NativeText);
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString& action) const override {
        if (action != pressAction() || button()->shortcut().isEmpty())
            return {};
        return {button()->shortcut().toString(QKeySequence::NativeText)};
    }
    void doAction(const QString& action) override {
        if (action == pressAction())
            QMetaObject::invokeMethod(button(), &QAbstractButton::click, Qt::QueuedConnection);
    }

  private:
    TSpeedButton* button() const { return static_cast<TSpeedButton*>(widget()); }
};

// A form of our own that is a window, not a dialog: read as a window.
bool isFormWindow(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    return widget && widget->isWindow() && !qobject_cast<QDialog*>(widget) &&
           className == QLatin1String(object->metaObject()->className()) && !className.startsWith(QLatin1Char('Q'));
}

QAccessibleInterface* controlFactory(const QString& className, QObject* object) {
    if (isFormWindow(className, object))
        return new FormWindowAccessible(static_cast<QWidget*>(object));
    if (auto* button = qobject_cast<TSpeedButton*>(object))
        return new SpeedButtonAccessible(button);
    if (auto* panel = qobject_cast<TPanel*>(object); panel && panel->ReadsAsStatus())
        return new StatusPanelAccessible(panel);
    // Asked for as soon as the box is made, before it has its name: a box
    // still without a name is read by its choice, as Qt reads it.
    if (auto* box = qobject_cast<TComboBox*>(object); box && !box->isEditable())
        return new NamedComboAccessible(box);
    return nullptr;
}
} // namespace

void InstallAccessibleControls() {
    static const bool installed = [] {
        QAccessible::installFactory(controlFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
