// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StatusArea.h"

#include "app/MailProgram.h"
#include "app/MailStatus.h"
#include "desktop/StatusIcon.h"
#include "platform/Application.h"
#include "platform/Dispatch.h"

#include "settings/Pop3su.h"

#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <utility>

namespace {
// The tooltip's first line for the application title: the title after a
// check ("Tarvil - [2:50 p]") says what its time is.
QString firstLine(const QString& title, const QString& nextCheck) {
    if (!nextCheck.isEmpty() && title.endsWith(QLatin1Char('[') + nextCheck + QLatin1Char(']')))
        return QStringLiteral("Next check at ") + nextCheck;
    return title;
}
} // namespace

TStatusArea::TStatusArea(TMailStatus* status, QWidget* window, std::function<QString()> nextCheck)
    : QObject(window), window_(window), nextCheck_(std::move(nextCheck)), status_(status), icon_(new TStatusIcon(this)),
      menu_(std::make_unique<QMenu>()) {
    // Each entry presses its button once the status area has had its answer:
    // the check a Get Mail runs (and the alert it may show) then never holds
    // the desktop's call to the menu.
    auto entry = [this](const QString& text, void (TStatusArea::*chosen)()) {
        QAction* action = menu_->addAction(text);
        connect(action, &QAction::triggered, this, chosen, Qt::QueuedConnection);
    };
    // First, and the menu's default: from the news of mail to the mail.
    readMail_ = menu_->addAction(ReadMailText);
    connect(
        readMail_, &QAction::triggered, this, [] { Guarded([] { StartMailProgram(); }); }, Qt::QueuedConnection);
    menu_->setDefaultAction(readMail_);
    menu_->setToolTipsVisible(true);
    // The mail program may have been installed or chosen since.
    connect(menu_.get(), &QMenu::aboutToShow, this, &TStatusArea::lookForMailProgram);
    lookForMailProgram();
    entry(QStringLiteral("Get Mail"), &TStatusArea::GetMailChosen);
    entry(QStringLiteral("Setup"), &TStatusArea::SetupChosen);
    entry(QStringLiteral("About"), &TStatusArea::AboutChosen);
    menu_->addSeparator();
    entry(QStringLiteral("Exit"), &TStatusArea::ExitChosen);
    icon_->SetMenu(menu_.get());
    connect(icon_, &TStatusIcon::Activated, this, &TStatusArea::Activated);

    connect(status_, &TMailStatus::Changed, this, &TStatusArea::update);
    if (Application) {
        status_->SetTitle(firstLine(Application->Title(), nextCheck_()));
        connect(Application, &TApplication::TitleChanged, status_,
                [this](const QString& title) { status_->SetTitle(firstLine(title, nextCheck_())); });
    }
    update();
}

void TStatusArea::lookForMailProgram() {
    const std::optional<TDesktopApplication> program = MailProgram();
    readMail_->setEnabled(program.has_value());
    readMail_->setToolTip(program ? QStringLiteral("Starts %1").arg(program->Name) : NoMailProgramText);
}

void TStatusArea::FollowAccounts(TSetupDlg* setup) {
    setup_ = setup;
    connect(setup, &TSetupDlg::RowEdited, this, &TStatusArea::accountEdited);
    for (int row = 1; row <= 3; ++row)
        accountEdited(row);
}

void TStatusArea::accountEdited(int row) {
    if (!setup_ || row < 1 || row > 3)
        return;
    const TAccount account = setup_->Account(row);
    // A row the check run checks: all three fields, or a stored password it
    // will report as lost. Any other row has no line, as after its check.
    if (account.Complete() || (!account.Server.isEmpty() && !account.UserName.isEmpty() && account.PasswordLost))
        status_->Expect(row, account.Name());
    else
        status_->Forget(row);
}

void TStatusArea::ShowMainWindow(bool intoStatusArea) {
    if (!intoStatusArea) {
        window_->show();
        return;
    }
    // A status area comes up with the session, perhaps after the program:
    // the window waits for it a while, and shows where none has come.
    QTimer::singleShot(StatusAreaWaitMs, this, [this] {
        if (!icon_->InStatusArea() && !window_->isVisible())
            Guarded([this] { window_->show(); });
    });
}

TStatusArea::~TStatusArea() {
    // The icon goes before the menu it shows.
    delete icon_;
}

void TStatusArea::update() {
    const std::pair<int, int> look{static_cast<int>(status_->State()), status_->Total()};
    if (look != shown_) {
        shown_ = look;
        icon_->SetIcon(MailStateIcon(status_->State(), status_->Total()));
    }
    icon_->SetToolTip(status_->ToolTip());
}
