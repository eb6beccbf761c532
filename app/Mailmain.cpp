// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Mailmain.h"

#include "app/AccountSignIn.h"
#include "app/CertificateTrust.h"
#include "app/MailNotice.h"
#include "app/MailStatus.h"
#include "app/StatusArea.h"

#include "dialogs/About.h"
#include "dialogs/Timedmsg.h"
#include "mail/Pop3.h"
#include "mail/Pop3Text.h"
#include "platform/Application.h"
#include "platform/Forms.h"
#include "platform/Exception.h"
#include "platform/Graphics.h"
#include "platform/Sound.h"
#include "platform/SysUtils.h"
#include "platform/Timer.h"
#include "settings/Pop3su.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLocale>
#include <QScreen>
#include <QShortcut>

TForm1* Form1 = nullptr;
int MinuteCount = 0;
double CheckInterval = 0;
QString NextCheckText;

namespace {
TClockSource& clockSource() {
    static TClockSource source;
    return source;
}

// The character between hours and minutes in the system's short time format.
QString systemTimeSeparator() {
    const QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == QLatin1Char('h') || c == QLatin1Char('H'))
            continue;
        // The first character after the hour field that is not a letter.
        if (i > 0 && !c.isLetter() && c != QLatin1Char('\''))
            return QString(c);
        if (i > 0)
            break;
    }
    return QStringLiteral(":");
}
} // namespace

TClockSource SetClockSource(TClockSource source) { return std::exchange(clockSource(), std::move(source)); }

TLocalClock CurrentClock() {
    if (clockSource())
        return clockSource()();
    return {QTime::currentTime(), systemTimeSeparator()};
}

QString NextCheckTimeText(const QTime& now, int minutes, const QString& separator) {
    constexpr qint64 minutesPerDay = 24 * 60;
    const qint64 nowMinutes = now.hour() * 60 + now.minute();
    // Seconds never carry into the minutes: they are dropped, not rounded.
    qint64 total = (nowMinutes + minutes) % minutesPerDay;
    if (total < 0)
        total += minutesPerDay;
    const int hour = static_cast<int>(total / 60);
    const int minute = static_cast<int>(total % 60);
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    return QStringLiteral("%1%2%3 %4")
        .arg(hour12)
        .arg(separator)
        .arg(minute, 2, 10, QLatin1Char('0'))
        .arg(hour < 12 ? QLatin1Char('a') : QLatin1Char('p'));
}

namespace {
TSpeedButton* speedButton(QWidget* parent, int left, const QString& glyph, const QString& hint, bool showHint) {
    auto* button = new TSpeedButton(parent);
    button->setGeometry(ScaledRect(left, 23, 31, 31));
    button->SetGlyph(glyph);
    button->SetHint(hint, showHint);
    return button;
}

TPanel* panel(QWidget* parent, const QRect& bounds, Qt::Alignment alignment) {
    auto* p = new TPanel(parent);
    p->SetReadsAsStatus(true);
    p->setGeometry(bounds);
    p->setAlignment(alignment | Qt::AlignVCenter);
    p->setFont(GeneralFont(7));
    SetFixedColour(p, QPalette::WindowText, Qt::black);
    return p;
}
} // namespace

TForm1::TForm1() {
    Form1 = this;
    setWindowTitle(QStringLiteral("Tarvil"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(GeneralFont(17));
    setFixedSize(Scaled(210), Scaled(79));

    // Buttons from left to right: Get Mail, Setup, Exit, About. Get Mail keeps
    // its hint but never shows it.
    GetMailBtn = speedButton(this, 16, QStringLiteral(":/glyphs/getmail.xpm"), QStringLiteral("Get Mail"), false);
    ExitButton = speedButton(this, 114, QStringLiteral(":/glyphs/exit.xpm"), QStringLiteral("Exit"), true);
    SetupBtn = speedButton(this, 65, QStringLiteral(":/glyphs/setup.xpm"), QStringLiteral("Setup"), true);
    Timer1 = new TTimer(this);
    Timer1->SetInterval(60000);
    StatusBar = panel(this, ScaledRect(0, 59, 210, 20), Qt::AlignLeft);
    ServerBar = panel(this, ScaledRect(0, 0, 210, 19), Qt::AlignHCenter);
    AboutBtn = speedButton(this, 163, QStringLiteral(":/glyphs/about.xpm"), QStringLiteral("About"), true);
    ServerBar->setAccessibleName(QStringLiteral("Server"));
    ServerBar->setAccessibleDescription(QStringLiteral("The server being checked"));
    StatusBar->setAccessibleName(QStringLiteral("Status"));
    StatusBar->setAccessibleDescription(QStringLiteral("What Tarvil is doing"));

    // The buttons take no focus; the keyboard reaches them through Alt and
    // a letter of the command, and About through F1 as well.
    GetMailBtn->setShortcut(QKeySequence(Qt::ALT | Qt::Key_G));
    SetupBtn->setShortcut(QKeySequence(Qt::ALT | Qt::Key_S));
    ExitButton->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
    AboutBtn->setShortcut(QKeySequence(Qt::ALT | Qt::Key_A));
    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, AboutBtn, &QAbstractButton::animateClick);

    auto route = [this](TSpeedButton* button, void (TForm1::*handler)(QObject*)) {
        connect(button, &QToolButton::clicked, this, [this, button, handler] { Guarded([&] { (this->*handler)(button); }); });
    };
    route(GetMailBtn, &TForm1::GetMailBtnClick);
    route(ExitButton, &TForm1::ExitButtonClick);
    route(SetupBtn, &TForm1::SetupBtnClick);
    route(AboutBtn, &TForm1::AboutBtnClick);
    Timer1->OnTimer = [this](QObject* sender) { Timer1Timer(sender); };
    POP3 = new TPOP3(this);
    POP3->DefaultPort = 110;
    POP3->OnStatusChange = [this](QObject* sender) { POP3StatusChange(sender); };
    // The status area and the desktop's notifications, told about each check.
    MailStatus = new TMailStatus(this);
    StatusArea = new TStatusArea(MailStatus, this, [] { return NextCheckText; });
    // Its menu presses the buttons, so that each entry does exactly what its
    // button does; a click on its icon brings the window forward.
    connect(StatusArea, &TStatusArea::GetMailChosen, GetMailBtn, &QAbstractButton::click);
    connect(StatusArea, &TStatusArea::SetupChosen, SetupBtn, &QAbstractButton::click);
    connect(StatusArea, &TStatusArea::AboutChosen, AboutBtn, &QAbstractButton::click);
    connect(StatusArea, &TStatusArea::ExitChosen, ExitButton, &QAbstractButton::click);
    connect(StatusArea, &TStatusArea::Activated, this, [this] { Guarded([this] { BringForward(); }); });
    MailNotice = new TMailNotice(this);
    connect(MailNotice, &TMailNotice::Clicked, this, [this] { Guarded([this] { BringForward(); }); });
    AccountSignIn = new TAccountSignIn(this);
    // Until the user has signed in, nothing else moves.
    AccountSignIn->BrowserOpening = [this] { showStatus(QStringLiteral("Awaiting browser sign-in...")); };
    // The settings keep each row's refresh token, protected.
    AccountSignIn->StoreRefreshToken = [](int row, const TAccount& account, const QString& token) {
        if (SetupDlg)
            SetupDlg->RecordRefreshToken(row, account, token);
    };

    // Centred on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    Guarded([this] { FormCreate(this); });
}

TForm1::~TForm1() {
    if (Form1 == this)
        Form1 = nullptr;
}

namespace {
const QString LostPasswordText =
    QStringLiteral("The stored password of this account could not be decrypted; type it again in Setup");

// Whether any account row holds a server.
bool anyServer() {
    for (int row = 1; row <= 3; ++row)
        if (!SetupDlg->Account(row).Server.isEmpty())
            return true;
    return false;
}

// The account POP3 is checking, named the same way.
QString checkedAccount(const TPOP3& pop3) {
    return pop3.UserName + QLatin1Char('@') + pop3.Server;
}
} // namespace

void TForm1::FormCreate(QObject*) { MinuteCount = 0; }

void TForm1::AccountEdited(int row) {
    if (row >= 1 && row <= 3) {
        paused_.at(row - 1) = false;
        lostReported_.at(row - 1) = false;
        AccountSignIn->Forget(row);
        // Another account now, or the same one anew.
        seen_.Forget(row);
    }
}

void TForm1::BringForward() {
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TForm1::ExitButtonClick(QObject*) { close(); }

void TForm1::SetupBtnClick(QObject*) {
    SetupDlg->show();
    SetupDlg->raise();
    SetupDlg->activateWindow();
}

void TForm1::AboutBtnClick(QObject*) {
    // Made the first time it is asked for, so that it costs nothing before.
    if (!AboutBox)
        Application->CreateForm<TAboutBox>();
    AboutBox->show();
    AboutBox->raise();
    AboutBox->activateWindow();
}

void TForm1::SetMinuteLength(int milliseconds) { Timer1->SetInterval(milliseconds); }

void TForm1::POP3StatusChange(QObject*) {
    static const char* const texts[] = {"",
                                        "Logging In...",
                                        "Resolving remote host...",
                                        "Connecting to server...",
                                        "Retrieving Message(s)",
                                        "Deleting Message(s)",
                                        "Logging Out...",
                                        "Canceled",
                                        "Timed Out"};
    const auto index = static_cast<std::size_t>(POP3->Status);
    showStatus(index < std::size(texts) ? QString::fromLatin1(texts[index]) : QString());
}

void TForm1::showStatus(const QString& text) {
    Application->SetTitle(text);
    ServerBar->SetCaption(POP3->Server);
    StatusBar->SetCaption(text);
    // Shown at once: the check goes on waiting on the network or the user.
    repaint();
}

void TForm1::updateNextCheck() {
    const int minutes = StrToInt(SetupDlg->CheckTime->text());
    QString title = QStringLiteral("Tarvil");
    QString caption = QStringLiteral("Tarvil");
    if (minutes > 0) {
        CheckInterval = minutes / 1440.0;
        const TLocalClock clock = CurrentClock();
        NextCheckText = Cut255(NextCheckTimeText(clock.Time, minutes, clock.Separator));
        title = Cut255(QStringLiteral("Tarvil - [") + NextCheckText + QLatin1Char(']'));
        caption = Cut255(QStringLiteral("Tarvil-[") + NextCheckText + QLatin1Char(']'));
    } else {
        // No scheduled check: nothing to announce.
        CheckInterval = 0;
        NextCheckText.clear();
    }
    Application->SetTitle(title);
    setWindowTitle(caption);
    repaint();
}

void TForm1::showSetupModal() {
    // Opened from the Setup button already: bring it forward and carry on.
    if (SetupDlg->isVisible()) {
        SetupDlg->raise();
        SetupDlg->activateWindow();
        return;
    }
    ShowModal(SetupDlg);
}

void TForm1::GoGetMail(QObject* Sender) {
    // An account that signs in through its provider has no password.
    const bool byToken = POP3->LoginMethod == lmToken;
    if (POP3->Server.isEmpty() || POP3->UserName.isEmpty() || (!byToken && POP3->Password.isEmpty())) {
        // With settings on disk an empty row is simply unused.
        if (QFileInfo::exists(IniFileName))
            return;
        const int answer = MessageDlg(QStringLiteral("No Server names entered...do you want to enter server "
                                                     "information\r\nin the Setup dialog box?"),
                                      mtInformation, {mbOK, mbCancel});
        if (answer == mrOk)
            showSetupModal();
        else
            close();
        Timer1->SetEnabled(true);
        return;
    }

    std::exception_ptr logoutError;
    try {
        // Only Get Mail may open the browser to sign in.
        if (byToken) {
            AccountSignIn->LogIn(*POP3, checkRow_, checkAccount_, Sender == GetMailBtn);
        } else {
            POP3->Open();
            POP3->Login();
        }
        POP3->Stat();
        // Where the user asked to hear only of mail that arrived since the
        // last check, the messages are told apart by their unique ids (an
        // empty mailbox has none to list).
        const bool onlyArrived = SetupDlg->NewOnlyBox->isChecked();
        if (onlyArrived) {
            POP3->UniqueIds.reset();
            if (POP3->MessageCount > 0)
                POP3->Uidl();
            else
                POP3->UniqueIds.emplace();
        }
        // A server that drops the line on QUIT must not hide waiting mail:
        // its error is reported after the alert.
        try {
            POP3->Logout();
        } catch (const Exception&) {
            logoutError = std::current_exception();
        }
        const int count = onlyArrived ? seen_.Arrived(checkRow_,
                                                      POP3->Server + QLatin1Char('\n') + POP3->UserName +
                                                          QLatin1Char('\n') + QString::number(POP3->Security),
                                                      POP3->MessageCount, POP3->UniqueIds)
                                      : POP3->MessageCount;
        if (count > 0 && !Application->Terminated()) {
            if (SetupDlg->SoundBox->isChecked())
                sndPlaySound(SetupDlg->SoundFileName->text());
            // The alert of a scheduled check comes while the user may be
            // typing elsewhere: it leaves the focus there, so that no key
            // meant for another window closes it unread.
            if (!Application->Terminated())
                MailNotice->Announce(checkedAccount(*POP3),
                                     Cut255(checkedAccount(*POP3) + QStringLiteral(" has ") + QString::number(count) +
                                            QStringLiteral(" new message(s)")),
                                     Sender == Timer1 ? TMsgFocus::Leave : TMsgFocus::Take);
        }
    } catch (...) {
        POP3->Disconnect();
        updateNextCheck();
        throw;
    }
    POP3->Disconnect();
    updateNextCheck();
    if (logoutError)
        std::rethrow_exception(logoutError);
    Timer1->SetEnabled(true);
}

void TForm1::accountStep(QObject* sender, int row, const TAccount& account) {
    // Its password field is empty, but the account is not: it is not
    // checked, and the user is told why.
    if (account.PasswordLost) {
        MailStatus->Failed(row, account.Name(), LostPasswordText);
        reportLostPassword(row, account);
        return;
    }
    checkRow_ = row;
    checkAccount_ = account;
    POP3->SetAccount(account);
    const bool complete = account.Complete();
    // A failure is reported after the check; a certificate refused for a new
    // account may first be trusted, on Get Mail only, and checked again.
    bool retry = true;
    while (retry) {
        retry = false;
        try {
            GoGetMail(sender);
            RecordVerified(*SetupDlg, row, *POP3);
            noteResult(row, complete, std::nullopt);
        } catch (const Exception& e) {
            noteResult(row, complete, e.Message);
            RecordVerified(*SetupDlg, row, *POP3);
            switch (OfferTrust(*SetupDlg, row, *POP3, sender == GetMailBtn)) {
            case TTrustOutcome::Pinned:
                retry = true;
                break;
            case TTrustOutcome::Declined:
                // The user has just seen the certificate and said No: the
                // timer would only refuse it again.
                paused_.at(row - 1) = true;
                break;
            case TTrustOutcome::Refused:
                reportAccountError(row, complete, e.Message);
                break;
            }
        } catch (const std::exception& e) {
            noteResult(row, complete, QString::fromUtf8(e.what()));
            reportAccountError(row, complete, QString::fromUtf8(e.what()));
        }
    }
    StatusBar->SetCaption(QString());
    ServerBar->SetCaption(QString());
    repaint();
}

void TForm1::noteResult(int row, bool complete, const std::optional<QString>& failure) {
    if (!complete)
        MailStatus->Forget(row);
    else if (failure)
        MailStatus->Failed(row, checkedAccount(*POP3), *failure);
    else
        MailStatus->Found(row, checkedAccount(*POP3), POP3->MessageCount);
}

void TForm1::reportAccountError(int row, bool complete, QString message) {
    // Nothing more is shown once the program is ending.
    if (Application->Terminated())
        return;
    // Asking again with the same credentials every few minutes can lock the
    // account, and a certificate refused now is refused at every check: the
    // timer leaves such an account alone until the user acts.
    const bool loginRefused = complete && POP3->LoginRefused;
    const bool certificateRefused = complete && POP3->CertificateFailure;
    // A row that must sign in again through the browser waits for Get Mail,
    // which alone may open one; the message says so itself.
    if (complete && POP3->LoginMethod == lmToken && AccountSignIn->SignInNeeded())
        paused_.at(row - 1) = true;
    if (loginRefused || certificateRefused) {
        paused_.at(row - 1) = true;
        // The refusal, then ours.
        message = Pop3Text::FollowedBy(message, loginRefused ? QStringLiteral("Scheduled checks of this account are "
                                                                              "paused until you change it in Setup or "
                                                                              "press Get Mail")
                                                             : CertificatePausedText);
    }
    if (complete)
        message = checkedAccount(*POP3) + QStringLiteral(": ") + message;
    HandleException(message);
}

void TForm1::reportLostPassword(int row, const TAccount& account) {
    lostReported_.at(row - 1) = true;
    if (Application->Terminated())
        return;
    HandleException(account.Name() + QStringLiteral(": ") + LostPasswordText);
}

void TForm1::runChecks(QObject* sender, const QList<int>& rows) {
    checking_ = true;
    for (int row : rows) {
        if (Application->Terminated())
            break;
        // The row's fields as they stand when its check starts.
        accountStep(sender, row, SetupDlg->Account(row));
    }
    checking_ = false;
    // Whatever happened, the schedule goes on.
    MinuteCount = 0;
    Timer1->SetEnabled(true);
}

bool TForm1::waitForSave(QObject* sender) {
    // The save may wait seconds on the keyring with the event loop running:
    // a check started meanwhile would read settings half saved and keep its
    // alert inside the save's wait.
    if (!SetupDlg || !SetupDlg->Saving())
        return false;
    if (!getMailAfterSave_ && !tickAfterSave_)
        connect(
            SetupDlg, &TSetupDlg::SaveEnded, this, [this] { runAfterSave(); },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    (sender == GetMailBtn ? getMailAfterSave_ : tickAfterSave_) = true;
    return true;
}

void TForm1::runAfterSave() {
    if (std::exchange(getMailAfterSave_, false))
        Guarded([this] { GetMailBtnClick(GetMailBtn); });
    if (std::exchange(tickAfterSave_, false))
        Guarded([this] { Timer1Timer(Timer1); });
}

void TForm1::GetMailBtnClick(QObject* Sender) {
    if (checking_ || waitForSave(Sender))
        return;
    paused_.fill(false);
    runChecks(Sender, {1, 2, 3});
}

void TForm1::Timer1Timer(QObject* Sender) {
    if (checking_) {
        ++MinuteCount;
        return;
    }
    if (waitForSave(Sender))
        return;
    // The tick always leaves the timer running.
    struct EnableAtEnd {
        TTimer* timer;
        ~EnableAtEnd() { timer->SetEnabled(true); }
    } enableAtEnd{Timer1};

    // A new user is brought to the settings; one who has filled any row has
    // set the program up, and the filled rows are checked as Get Mail would.
    if (!anyServer()) {
        Timer1->SetEnabled(false);
        showSetupModal();
        if (Application->Terminated())
            return;
    }
    ++MinuteCount;
    const QString intervalText = SetupDlg->CheckTime->text();
    const std::optional<int> interval = TryStrToInt(intervalText);
    if (!interval) {
        // Reported once, and again only after the text has changed.
        if (reportedInterval_ != intervalText) {
            reportedInterval_ = intervalText;
            StrToInt(intervalText);
        }
        return;
    }
    reportedInterval_.reset();
    // An interval of 0 or less means no scheduled checks.
    if (*interval <= 0 || MinuteCount < *interval)
        return;
    Timer1->SetEnabled(false);
    // Paused rows are passed over, and so is a row whose lost password has
    // been reported once.
    QList<int> rows;
    bool filled = false;
    for (int row = 1; row <= 3; ++row) {
        const TAccount account = SetupDlg->Account(row);
        if (account.Server.isEmpty())
            continue;
        filled = true;
        if (!paused_.at(row - 1) && !(lostReported_.at(row - 1) && account.PasswordLost))
            rows.append(row);
    }
    if (rows.isEmpty() && filled) {
        // Nothing to check this time; the caption names the next time all
        // the same, as a check would have.
        MinuteCount = 0;
        updateNextCheck();
        return;
    }
    runChecks(Sender, rows);
}
