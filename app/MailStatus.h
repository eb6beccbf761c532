// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the status area tells of the checks at a glance: a first line (the
// next check time, or what a check in progress is doing), one line per
// account with what its last check found, or that it has not been checked
// yet, and which look the icon takes. Only the last check of each account
// row counts; nothing of it is kept on disk.
//
//   Next check at 3:45 p
//   alice@mail.example.com: 3 messages
//   carol@mail.example.com: no messages
//   bob@mail.example.com: failed (-ERR [AUTH] Authentication failed.)
//   dave@pop.example.org: not checked yet
#include <QIcon>
#include <QObject>
#include <QString>
#include <array>
#include <optional>

enum class TMailState {
    NotChecked,  // nothing is known of the mail: no account has been checked, or
                 // some has not been yet and none of the others holds mail
    NoMail,      // every account was checked and found no messages
    MailWaiting, // some account holds messages
    CheckFailed, // the last check of some account failed; comes before mail waiting
};

class TMailStatus : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // The tooltip's first line; the program's name while it is empty.
    void SetTitle(const QString& title);
    // The row (1 to 3) holds this account, not checked since it was loaded
    // or edited: its line says so, in place of what an earlier check found.
    void Expect(int row, const QString& account);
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
        bool checked = true;
    };
    QString title_;
    std::array<std::optional<Result>, 3> rows_;
};

// The desktop icon theme's name for the look of a state; NotChecked is the
// program's own icon.
QString MailStateIconName(TMailState state);

// The status icon for a state: the icon theme's own where the desktop's theme
// has one under MailStateIconName(), else the one drawn for the program and
// compiled in (NotChecked: the program's icon, as its windows have it). A
// total above 0 is drawn on it as a badge in its lower right corner.
QIcon MailStateIcon(TMailState state, int total);

// The badge's text for a total: the number, and "99+" above 99.
QString BadgeText(int total);
