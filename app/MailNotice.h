// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How new mail is announced: as a desktop notification when the Setup
// dialog's NotifyBox is checked and the session's notification service takes
// it within a second, and otherwise (the box clear, no service, an error, no
// answer in time) as the timed alert, as if the box were clear. One
// notification per account, replaced by that account's next one; a click on
// it brings the main window forward (Clicked), and its Read Mail, where the
// service shows actions and there is a mail program, starts that program.
#include "dialogs/Timedmsg.h"

#include <QObject>
#include <QString>

class TNotifications;

class TMailNotice : public QObject {
    Q_OBJECT
  public:
    explicit TMailNotice(QObject* parent = nullptr);

    // Announces the text of new mail for the account (as the alert names it).
    // Returns once the notification has been taken, or the alert has closed.
    // The alert takes the keyboard focus or leaves it where it is, as told.
    void Announce(const QString& account, const QString& text, TMsgFocus focus = TMsgFocus::Take);

    TNotifications* Notifications() const { return notifications_; }

  signals:
    // The user clicked a notification of new mail.
    void Clicked();

  private:
    TNotifications* notifications_;
};
