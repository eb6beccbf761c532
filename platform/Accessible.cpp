// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Accessible.h"

#include "platform/Forms.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QDialog>

namespace {
// A status bar named by its caption. The label announces every change of
// its text as a change of its name.
class StatusPanelAccessible : public QAccessibleWidget {
  public:
    explicit StatusPanelAccessible(TPanel* panel) : QAccessibleWidget(panel, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const TPanel*>(widget())->Caption();
        return QAccessibleWidget::text(t);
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
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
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
