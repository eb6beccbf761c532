// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StatusArea.h"

#include "app/MailStatus.h"
#include "app/Mailmain.h"
#include "platform/Application.h"
#include "platform/Dispatch.h"
#include "platform/Forms.h"
#include "platform/StatusIcon.h"

#include <QMenu>

TStatusArea::TStatusArea(TMailStatus* status, TForm1* form)
    : QObject(form), status_(status), icon_(new TStatusIcon(this)), menu_(std::make_unique<QMenu>()) {
    // Each entry presses its button once the status area has had its answer:
    // the check a Get Mail runs (and the alert it may show) then never holds
    // the desktop's call to the menu.
    auto entry = [this](const QString& text, TSpeedButton* button) {
        QAction* action = menu_->addAction(text);
        connect(action, &QAction::triggered, button, &QAbstractButton::click, Qt::QueuedConnection);
    };
    entry(QStringLiteral("Get Mail"), form->GetMailBtn);
    entry(QStringLiteral("Setup"), form->SetupBtn);
    entry(QStringLiteral("About"), form->AboutBtn);
    menu_->addSeparator();
    entry(QStringLiteral("Exit"), form->ExitButton);
    icon_->SetMenu(menu_.get());
    connect(icon_, &TStatusIcon::Activated, form, [form] { Guarded([form] { form->BringForward(); }); });

    connect(status_, &TMailStatus::Changed, this, &TStatusArea::update);
    if (Application) {
        status_->SetTitle(Application->Title());
        connect(Application, &TApplication::TitleChanged, status_, &TMailStatus::SetTitle);
    }
    update();
}

TStatusArea::~TStatusArea() {
    // The icon goes before the menu it shows.
    delete icon_;
}

void TStatusArea::update() {
    const std::pair<int, int> look{static_cast<int>(status_->State()), status_->Total()};
    if (look != shown_) {
        shown_ = look;
        icon_->SetIcon(MailStateIcon(status_->State(), status_->Total()));
    }
    icon_->SetToolTip(status_->ToolTip());
}
