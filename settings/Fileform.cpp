// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/Fileform.h"

#include "platform/Dispatch.h"
#include "platform/Exception.h"
#include "platform/FileCtrl.h"
#include "platform/Graphics.h"
#include "platform/SysUtils.h"
#include "settings/Pop3su.h"

#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

TFileCtrls* FileCtrls = nullptr;

namespace {

constexpr int kClientWidth = 518;
constexpr int kClientHeight = 361;
const QLatin1String kFilter("Sound Files (*.wav)|*.wav|Executable files (*.*)|*.exe");

// Places a control at its design bounds, grown where the desktop's font needs
// more room: a caption (label, button) to its whole width, and every control
// to the height of its text. A grown caption is kept inside the window.
void place(QWidget* control, int left, int top, int width, int height) {
    QRect r = ScaledRect(left, top, width, height);
    const QSize needed = control->sizeHint();
    if (qobject_cast<QLabel*>(control) || qobject_cast<QPushButton*>(control))
        r.setWidth(std::max(r.width(), needed.width()));
    r.setHeight(std::max(r.height(), needed.height()));
    const int clientWidth = Scaled(kClientWidth);
    if (r.right() >= clientWidth)
        r.moveLeft(std::max(0, clientWidth - r.width()));
    control->setGeometry(r);
}

QLabel* label(QWidget* parent, const QString& caption, QWidget* buddy) {
    auto* l = new QLabel(caption, parent);
    l->setTextFormat(Qt::PlainText);
    if (buddy)
        l->setBuddy(buddy);
    return l;
}

} // namespace

TFileCtrls::TFileCtrls(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
    FileCtrls = this;
    setWindowTitle(QStringLiteral("File Controls "));
    setFont(GeneralFont(14, true));
    SetFixedColour(this, QPalette::WindowText, Qt::black);
    SetReadableSelection(this);
    setFixedSize(Scaled(kClientWidth), Scaled(kClientHeight));

    // Created in tab order; the labels take no focus.
    FileEdit = new QLineEdit(this);
    FileEdit->setMaxLength(MaxTextLength);
    FileListBox1 = new TFileListBox(this);
    DirectoryListBox1 = new TDirectoryListBox(this);
    FilterComboBox1 = new TFilterComboBox(this);
    DriveComboBox1 = new TDriveComboBox(this);
    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    // Neither default nor cancel button: Enter in the field never presses it.
    BitBtn1->setAutoDefault(false);
    BitBtn1->setDefault(false);

    Label5 = label(this, QStringLiteral("Please locate the sound you want to play:"), nullptr);
    Label5->setFont(GeneralFont(17, true));
    SetFixedColour(Label5, QPalette::WindowText, QColor(0, 0, 128));
    Label2 = label(this, QStringLiteral("File &Name:"), FileEdit);
    Label3 = label(this, QStringLiteral("&Directories:"), DirectoryListBox1);
    PathLabel = label(this, QString(), nullptr);
    Label1 = label(this, QStringLiteral("List Files of &Type:"), FilterComboBox1);
    Label4 = label(this, QStringLiteral("Dri&ves:"), DriveComboBox1);

    place(Label5, 69, 9, 344, 20);
    place(BitBtn1, 410, 33, 89, 33);
    place(Label2, 12, 59, 93, 20);
    place(FileEdit, 12, 80, 232, 24);
    FileListBox1->SetItemHeight(Scaled(16));
    FileListBox1->SetBounds(ScaledRect(12, 113, 232, 178));
    place(Label3, 260, 59, 100, 20);
    // As wide as the directory list below it, so that a path rarely needs
    // shortening.
    QRect path = ScaledRect(259, 87, 240, 16);
    path.setHeight(std::max(path.height(), PathLabel->fontMetrics().height()));
    PathLabel->setGeometry(path);
    DirectoryListBox1->SetItemHeight(Scaled(16));
    DirectoryListBox1->SetBounds(ScaledRect(258, 113, 240, 178));
    place(Label1, 12, 306, 152, 20);
    place(FilterComboBox1, 12, 327, 232, 24);
    place(Label4, 258, 306, 61, 20);
    place(DriveComboBox1, 258, 327, 242, 22);

    setTabOrder(FileEdit, FileListBox1);
    setTabOrder(FileListBox1, DirectoryListBox1);
    setTabOrder(DirectoryListBox1, FilterComboBox1);
    setTabOrder(FilterComboBox1, DriveComboBox1);
    setTabOrder(DriveComboBox1, BitBtn1);

    // The lists, linked: volume -> directory -> files <- filter; the file
    // list fills the field.
    FileListBox1->SetFileEdit(FileEdit);
    FilterComboBox1->SetFilter(kFilter);
    FilterComboBox1->SetFileList(FileListBox1);
    DirectoryListBox1->SetDirLabel(PathLabel);
    DirectoryListBox1->SetFileList(FileListBox1);
    DriveComboBox1->SetDirList(DirectoryListBox1);
    // The directory the program was started in; its home, or the root, when
    // that cannot be read any more.
    for (const QString& start : {QDir::currentPath(), QDir::homePath(), QStringLiteral("/")}) {
        try {
            DirectoryListBox1->SetDirectory(start);
            break;
        } catch (const Exception&) {
        }
    }
    FileEdit->setText(FileListBox1->Mask());

    // The names a screen reader says, from the captions of the labels.
    FileEdit->setAccessibleName(QStringLiteral("File Name"));
    FileListBox1->setAccessibleName(QStringLiteral("Files"));
    DirectoryListBox1->setAccessibleName(QStringLiteral("Directories"));
    FilterComboBox1->SetAccessibleName(QStringLiteral("List Files of Type"));
    DriveComboBox1->SetAccessibleName(QStringLiteral("Drives"));

    FileEdit->installEventFilter(this);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { Guarded([&] { BitBtn1Click(BitBtn1); }); });
}

TFileCtrls::~TFileCtrls() {
    if (FileCtrls == this)
        FileCtrls = nullptr;
}

void TFileCtrls::FileEditKeyPress(QObject*, QChar& Key) {
    if (Key != QChar(13))
        return;
    Key = QChar(0);
    FileListBox1->ApplyFilePath(FileEdit->text());
}

void TFileCtrls::BitBtn1Click(QObject*) {
    ChosenDir = Cut255(DirectoryListBox1->Directory());
    ChosenName = Cut255(FileEdit->text());
    if (SetupDlg)
        SetupDlg->SoundFileName->setText(Cut255(JoinPath(ChosenDir, ChosenName)));
    hide();
}

bool TFileCtrls::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FileEdit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter || !key->text().isEmpty()) {
            QChar typed = enter ? QChar(13) : key->text().at(0);
            Guarded([&] { FileEditKeyPress(FileEdit, typed); });
            // Enter never reaches the field, nor the window, failed or not.
            if (enter || typed.isNull())
                return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFileCtrls::showEvent(QShowEvent* event) {
    Guarded([&] {
        if (!shownBefore_) {
            shownBefore_ = true;
            // Centred on the screen, the field ready for typing.
            if (const QScreen* s = screen())
                move(s->availableGeometry().center() - rect().center());
            FileEdit->setFocus();
        }
    });
    QDialog::showEvent(event);
}

void TFileCtrls::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        // No cancel button: Esc does not close the window.
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // No default button either; Enter presses only a button that has
        // the focus.
        if (focusWidget() == BitBtn1)
            BitBtn1->click();
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
