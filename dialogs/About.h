#pragma once
// The About box: the program's icon, name and version above a scrollable box
// with the help text, and an OK button that puts the box away. One box lives
// for the whole run; it is shown without a modal loop, so the main window
// stays usable while it is open.
#include <QDialog>
#include <QSize>

class QLabel;
class QPlainTextEdit;
class QPushButton;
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
    bool event(QEvent* event) override;

  private:
    // Puts the window's outer frame in the middle of the screen, never
    // beyond its top or left edge.
    void centre();

    bool shownBefore_ = false;
    // While the first showing is placed: the outer size it was centred by.
    bool placing_ = false;
    QSize centredFrame_;
};

// The one About box, created at start-up; shown by the main window with
// show(), raise() and activateWindow().
extern TAboutBox* AboutBox;
