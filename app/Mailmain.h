// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: four buttons, the server and status panels, the minute
// timer and the check runs they start.
#include "app/SeenMessages.h"
#include "mail/Account.h"
#include "platform/Dispatch.h"

#include <QString>
#include <QTime>
#include <QWidget>
#include <array>
#include <optional>
#include <functional>

class TAccountSignIn;
class TSpeedButton;
class TPanel;
class TTimer;
class TPOP3;
class TMailStatus;
class TMailNotice;
class TStatusArea;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    TForm1();
    ~TForm1() override;

    TSpeedButton* GetMailBtn = nullptr;
    TSpeedButton* ExitButton = nullptr;
    TSpeedButton* SetupBtn = nullptr;
    TTimer* Timer1 = nullptr;
    TPanel* StatusBar = nullptr;
    TPOP3* POP3 = nullptr;
    TPanel* ServerBar = nullptr;
    TSpeedButton* AboutBtn = nullptr;
    // What the accounts' last checks found, as the status area shows it.
    TMailStatus* MailStatus = nullptr;
    // The alert, or the desktop notification in its place.
    TMailNotice* MailNotice = nullptr;
    // The icon in the desktop's status area.
    TStatusArea* StatusArea = nullptr;
    // The sign-in of the rows that sign in through their provider.
    TAccountSignIn* AccountSignIn = nullptr;

    void ExitButtonClick(QObject* Sender);
    void SetupBtnClick(QObject* Sender);
    void POP3StatusChange(QObject* Sender);
    void GetMailBtnClick(QObject* Sender);
    void FormCreate(QObject* Sender);
    void Timer1Timer(QObject* Sender);
    // Checks the account last copied into POP3, from login to alert.
    void GoGetMail(QObject* Sender);
    void AboutBtnClick(QObject* Sender);

    // Whether a check run is in progress.
    bool Checking() const { return checking_; }
    // Whether scheduled checks pass over an account row (1 to 3) because its
    // server refused the login or its certificate was refused, or because it
    // must sign in again through the browser.
    bool Paused(int row) const { return paused_.at(row - 1); }
    // An account row was edited in the Setup dialog: scheduled checks take
    // it up again.
    void AccountEdited(int row);
    // Makes the minute timer tick at another interval (tests only).
    void SetMinuteLength(int milliseconds);
    // Shows the window, restored when minimised, in front, with the focus.
    void BringForward();

private:
    void runChecks(QObject* sender, const QList<int>& rows);
    // Checks one account row, the account as its fields stood when the
    // check started, and reports what it found.
    void accountStep(QObject* sender, int row, const TAccount& account);
    void reportAccountError(int row, bool complete, QString message);
    // Tells the status area what a row's check found: its count, or its
    // failure; an incomplete row was not checked.
    void noteResult(int row, bool complete, const std::optional<QString>& failure);
    // Reports that the row's stored password could not be decrypted.
    void reportLostPassword(int row, const TAccount& account);
    void updateNextCheck();
    // Shows what the check is doing: in the bottom panel and the program's
    // title, the server in the top panel.
    void showStatus(const QString& text);
    void showSetupModal();
    // While the Setup dialog is saving, a check asked for by the sender
    // (Get Mail or the minute timer) waits for the save's end and is then
    // run once; true when it has been put off so.
    bool waitForSave(QObject* sender);
    void runAfterSave();

    bool checking_ = false;
    // A Get Mail press and a minute tick that wait for a save's end.
    bool getMailAfterSave_ = false;
    bool tickAfterSave_ = false;
    std::array<bool, 3> paused_{};
    // A row whose password could not be decrypted has been reported.
    std::array<bool, 3> lostReported_{};
    // What each row's last check found, for alerting only for mail that
    // arrived since; and the row being checked.
    TSeenMessages seen_;
    int checkRow_ = 0;
    TAccount checkAccount_;
    // The interval text whose conversion error the minute timer last reported.
    std::optional<QString> reportedInterval_;
};

extern TForm1* Form1;

// The time of day and the system's time separator, read through one seam that
// tests can replace.
struct TLocalClock {
    QTime Time;
    QString Separator;
};
using TClockSource = std::function<TLocalClock()>;
TClockSource SetClockSource(TClockSource source);
TLocalClock CurrentClock();

// The clock time of "now" plus a number of minutes, as "h:nn a/p": the hour on
// the 12-hour clock without a leading zero, the separator, two-digit minutes, a
// blank and "a" or "p". Seconds are dropped; the time of day wraps at midnight.
QString NextCheckTimeText(const QTime& now, int minutes, const QString& separator);

// Minutes counted by the minute timer since the last check run.
extern int MinuteCount;
// The check interval as a time span in days (one minute is 1/1440), and the
// clock time of the next scheduled check; set after every account check.
extern double CheckInterval;
extern QString NextCheckText;
