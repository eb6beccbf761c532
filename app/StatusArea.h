// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program in the desktop's status area: an icon that shows what the
// accounts' last checks found (TMailStatus), its tooltip the title and a line
// per account; a click on it brings the main window forward, and its menu's
// Get Mail, Setup, About and Exit press the main window's buttons, so that
// each does exactly what its button does (Get Mail counts as Get Mail for
// every question a check asks).
#include <QObject>
#include <memory>

class QMenu;
class QAction;
class TForm1;
class TMailStatus;
class TStatusIcon;

class TStatusArea : public QObject {
    Q_OBJECT
  public:
    TStatusArea(TMailStatus* status, TForm1* form);
    ~TStatusArea() override;

    TStatusIcon* Icon() const { return icon_; }
    QMenu* Menu() const { return menu_.get(); }

  private:
    void update();

    TMailStatus* status_;
    TStatusIcon* icon_;
    std::unique_ptr<QMenu> menu_;
    // The look last handed to the icon: (state, total).
    std::pair<int, int> shown_{-1, -1};
};
