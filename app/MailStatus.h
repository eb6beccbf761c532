// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the status area tells of the checks at a glance: the application
// title (the next check time, or what a check in progress is doing), one line
// per account with what its last check found, and which of three looks the
// icon takes. Only the last check of each account row counts; nothing of it
// is kept on disk.
//
//   Tarvil - [3:45 p]
//   alice@mail.example.com: 3 messages
//   carol@mail.example.com: no messages
//   bob@mail.example.com: failed (-ERR [AUTH] Authentication failed.)
#include <QIcon>
#include <QObject>
#include <QString>
#include <array>
#include <optional>

enum class TMailState {
    NoMail,      // every account checked found no messages (or none was checked yet)
    MailWaiting, // some account holds messages
    CheckFailed, // the last check of some account failed; comes before mail waiting
};

class TMailStatus : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // The application title as the task bar shows it; the program's name
    // while it is empty.
    void SetTitle(const QString& title);
    // The last check of an account row (1 to 3) found count messages (a
    // count of 0 or less: none). account names it as the alert does.
    void Found(int row, const QString& account, int count);
    // The last check of an account row failed with this message; the line
    // shows its first line.
    void Failed(int row, const QString& account, const QString& message);
    // The row holds no account that was checked: it has no line.
    void Forget(int row);

    QString ToolTip() const;
    TMailState State() const;
    // The messages the accounts' last checks found, together.
    int Total() const;

  signals:
    // The tooltip, the state or the total may have changed.
    void Changed();

  private:
    struct Result {
        QString account;
        int count = 0;
        std::optional<QString> failure;
    };
    QString title_;
    std::array<std::optional<Result>, 3> rows_;
};

// The desktop icon theme's name for the look of a state.
QString MailStateIconName(TMailState state);

// The status icon for a state: the icon theme's own where the desktop's theme
// has one under MailStateIconName(), else the one drawn for the program and
// compiled in. A total above 0 is drawn on it as a badge in its lower right
// corner.
QIcon MailStateIcon(TMailState state, int total);

// The badge's text for a total: the number, and "99+" above 99.
QString BadgeText(int total);
