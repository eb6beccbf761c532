#pragma once
// The sound file chooser: browses drives, directories and files and puts the
// chosen file's path into the Setup dialog's sound field.
#include <QDialog>

class TFileCtrls : public QDialog {
    Q_OBJECT
public:
    explicit TFileCtrls(QWidget* owner = nullptr);
    ~TFileCtrls() override;
};

extern TFileCtrls* FileCtrls;
