#pragma once
// The main window: four buttons, the server and status panels, the minute
// timer and the check runs they start.
#include "platform/Dispatch.h"

#include <QString>
#include <QTime>
#include <QWidget>
#include <functional>

class TSpeedButton;
class TPanel;
class TTimer;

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
    TPanel* ServerBar = nullptr;
    TSpeedButton* AboutBtn = nullptr;

    void ExitButtonClick(QObject* Sender);
    void SetupBtnClick(QObject* Sender);
    void GetMailBtnClick(QObject* Sender);
    void FormCreate(QObject* Sender);
    void Timer1Timer(QObject* Sender);
    void AboutBtnClick(QObject* Sender);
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
