// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The About box: the program's icon, name and version above a scrollable box
// with the help text, and an OK button that puts the box away. One box lives
// for the whole run; it is shown without a modal loop, so the main window
// stays usable while it is open.
#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class TFramePlacer;
class TPanel;

class TAboutBox : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutBox(QWidget* parent = nullptr);
    ~TAboutBox() override;

    TPanel* Panel1 = nullptr;
    QPushButton* OKButton = nullptr;
    QLabel* ProgramIcon = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QLabel* Notice = nullptr;
    QPlainTextEdit* Memo1 = nullptr;

    // Puts the box away; it stays for the next time.
    void OKButtonClick(QObject* Sender);

    // The help text shown in Memo1.
    static QString HelpText();

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    bool shownBefore_ = false;
    TFramePlacer* placer_ = nullptr;
};

// The one About box, made the first time it is asked for and kept until the
// end; shown by the main window with show(), raise() and activateWindow().
extern TAboutBox* AboutBox;
