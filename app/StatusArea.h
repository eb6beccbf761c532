// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program in the desktop's status area: an icon that shows what the
// accounts' last checks found (TMailStatus), its tooltip the next check time
// (or what a check in progress is doing) and a line per account; a click on
// it brings the main window forward. Its menu's first entry and default,
// Read Mail, starts the user's mail program (disabled, saying why, where
// there is none); its Get Mail, Setup, About and Exit press the main
// window's buttons, so that each does exactly what its button does (Get Mail
// counts as Get Mail for every question a check asks).
//
// The status area knows the main window only as a window to show: it tells
// the window what the user chose through its signals, which the window
// connects to its buttons and to bringing itself forward, and asks it for
// the next check time through the function it was given.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QMenu;
class QAction;
class QWidget;
class TMailStatus;
class TSetupDlg;
class TStatusIcon;

class TStatusArea : public QObject {
    Q_OBJECT
  public:
    // window: the main window, which owns the status area and is shown by
    // it; nextCheck: the clock time of the next scheduled check as the
    // title shows it, empty when there is none.
    TStatusArea(TMailStatus* status, QWidget* window, std::function<QString()> nextCheck);
    ~TStatusArea() override;

    // How long a program started into the status area waits for one to take
    // its icon before it shows its main window.
    static constexpr int StatusAreaWaitMs = 5000;

    // Names each account of the Setup dialog "not checked yet" until its
    // first check, and again once its row has been edited.
    void FollowAccounts(TSetupDlg* setup);
    // Shows the main window at start, or, started into the status area,
    // leaves it hidden while the icon is in a status area (a click on the
    // icon shows it) and shows it where none has taken the icon within
    // StatusAreaWaitMs.
    void ShowMainWindow(bool intoStatusArea);

    TStatusIcon* Icon() const { return icon_; }
    QMenu* Menu() const { return menu_.get(); }

  signals:
    // The menu's Get Mail, Setup, About and Exit, each once the desktop has
    // had its answer to the menu: the main window presses that button.
    void GetMailChosen();
    void SetupChosen();
    void AboutChosen();
    void ExitChosen();
    // A click on the icon: the main window comes forward.
    void Activated();

  private:
    void update();
    void accountEdited(int row);
    void lookForMailProgram();

    QWidget* window_;
    std::function<QString()> nextCheck_;
    TMailStatus* status_;
    TSetupDlg* setup_ = nullptr;
    TStatusIcon* icon_;
    std::unique_ptr<QMenu> menu_;
    QAction* readMail_ = nullptr;
    // The look last handed to the icon: (state, total).
    std::pair<int, int> shown_{-1, -1};
};
