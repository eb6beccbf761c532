#pragma once
// The main window: four buttons, the server and status panels, the minute
// timer and the check runs they start.
#include "platform/Dispatch.h"

#include <QWidget>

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

// Minutes counted by the minute timer since the last check run.
extern int MinuteCount;
