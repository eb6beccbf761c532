// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MailNotice.h"

#include "app/MailProgram.h"

#include "desktop/Notifications.h"
#include "dialogs/Timedmsg.h"
#include "platform/Dispatch.h"
#include "platform/Graphics.h"
#include "settings/Pop3su.h"

#include <QCheckBox>

namespace {
// The service's answer is awaited this long, no longer: the alert it stands
// in for would have been on screen by then.
constexpr int AnswerLimitMs = 1000;
} // namespace

namespace {
const QString ReadMailAction = QStringLiteral("read-mail");
} // namespace

TMailNotice::TMailNotice(QObject* parent) : QObject(parent), notifications_(new TNotifications(this)) {
    connect(notifications_, &TNotifications::DefaultActionInvoked, this, &TMailNotice::Clicked);
    connect(notifications_, &TNotifications::ActionInvoked, this, [](const QString&, const QString& action) {
        if (action == ReadMailAction)
            Guarded([] { StartMailProgram(); });
    });
}

void TMailNotice::Announce(const QString& account, const QString& text, TMsgFocus focus) {
    if (SetupDlg && SetupDlg->NotifyBox->isChecked()) {
        TNotice notice;
        notice.AppName = QStringLiteral("Tarvil");
        notice.Icon = QStringLiteral("org.tarvil.Tarvil");
        notice.Summary = QStringLiteral("Tarvil");
        notice.Body = text;
        notice.Category = QStringLiteral("email.arrived");
        notice.DesktopEntry = QStringLiteral("org.tarvil.Tarvil");
        // The alert's sound has been played already, as the user chose it.
        notice.SuppressSound = true;
        notice.ExpireMs = 60000;
        notice.DefaultAction = QStringLiteral("Show Tarvil");
        // Offered only where there is a mail program to start.
        if (MailProgram())
            notice.Actions = {{ReadMailAction, ReadMailText}};
        // At the size notifications show icons, whatever the screen's scale.
        notice.Image = ApplicationIcon().pixmap(QSize(64, 64), 1.0).toImage();
        if (notifications_->Show(account, notice, AnswerLimitMs))
            return;
    }
    ShowTimedMessage(text, mtInformation, 60, focus);
}
