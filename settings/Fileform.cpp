#include "settings/Fileform.h"

TFileCtrls* FileCtrls = nullptr;

TFileCtrls::TFileCtrls(QWidget* owner) : QDialog(owner) {
    FileCtrls = this;
    setWindowTitle(QStringLiteral("File Controls "));
}

TFileCtrls::~TFileCtrls() {
    if (FileCtrls == this)
        FileCtrls = nullptr;
}
