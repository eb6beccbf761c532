// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sound file chooser: browses volumes, directories and files and puts the
// chosen file's path into the Setup dialog's sound field.
#include <QChar>
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class TDirectoryListBox;
class TDriveComboBox;
class TFileListBox;
class TFilterComboBox;

class TFileCtrls : public QDialog {
    Q_OBJECT
  public:
    // A window of its owner (the Setup dialog), so that it stays usable while
    // the owner runs modally.
    explicit TFileCtrls(QWidget* owner = nullptr);
    ~TFileCtrls() override;

    QLabel* Label5 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* FileEdit = nullptr;
    TFileListBox* FileListBox1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* PathLabel = nullptr;
    TDirectoryListBox* DirectoryListBox1 = nullptr;
    QLabel* Label1 = nullptr;
    TFilterComboBox* FilterComboBox1 = nullptr;
    QLabel* Label4 = nullptr;
    TDriveComboBox* DriveComboBox1 = nullptr;

    // The directory and the file name text taken at the last press of OK.
    QString ChosenDir;
    QString ChosenName;

    // A key typed in FileEdit. Enter (character 13) hands the field's text to
    // the file list's path handling and is swallowed (Key becomes 0); any
    // other key passes through. Raises the file list's error.
    void FileEditKeyPress(QObject* Sender, QChar& Key);
    // Joins the directory and the field's text into the Setup dialog's
    // SoundFileName, unchecked, and hides the chooser.
    void BitBtn1Click(QObject* Sender);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    bool shownBefore_ = false;
};

extern TFileCtrls* FileCtrls;
