// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogs/About.h"

#include "dialogs/Placement.h"
#include "platform/Dispatch.h"
#include "platform/Forms.h"
#include "platform/Graphics.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

// Fills a fixed-size dialog with headings, help text and an OK button, each placed by hand from
// design coordinates, and hides it on closing so that it can be shown again. The constructor
// publishes the box through this pointer and the destructor withdraws it. The first show() starts
// the frame placer, which then calls the position function made in the constructor each time it
// checks the window. Keys reach the dialog's own handler last, where a plain Escape is dropped and
// the others go on to QDialog.
TAboutBox* AboutBox = nullptr;

namespace {
// A one-line label at its design bounds. A text wider than the bounds in
// this desktop's font widens the label about the same centre line.
QLabel* headingLabel(QWidget* parent, const QString& text, const QFont& font, const QColor& colour, int left, int top,
                     int width, int height) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps QLabel from guessing whether the string is rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setMargin(0);
    label->setIndent(0);
    // The font has to be set before sizeHint() is read below, since the hint measures the text in
    // the label's current font. Margin and indent count in the hint too, which is why they are
    // cleared first.
    label->setFont(font);
    SetFixedColour(label, QPalette::WindowText, colour);
    QRect bounds = ScaledRect(left, top, width, height);
    const QSize hint = label->sizeHint();
    if (hint.width() > bounds.width()) {
        // Twice the centre, so that an odd width loses no half pixel before the division. It must
        // be taken before setWidth() changes the bounds. At a scale of 1, bounds of x 225 and
        // width 29 give 479; a text 40 wide then starts at (479 - 40) / 2 = 219 and reaches 259,
        // still about the centre 239.5.
        const int centre2 = 2 * bounds.x() + bounds.width();
        bounds.setWidth(hint.width());
        bounds.moveLeft((centre2 - hint.width()) / 2);
    }
    // Extra height grows downwards only: the top edge stays, and the text is aligned to it.
    if (hint.height() > bounds.height())
        bounds.setHeight(hint.height());
    label->setGeometry(bounds);
    return label;
}
} // namespace

// Joins ordinary and raw literals at compile time, so TARVIL_VERSION must be a string literal, not
// a number or a variable. In the raw part line breaks count as typed, and a closing parenthesis
// directly followed by a double quote would end the text. Lines are broken by hand because Memo1
// does not wrap them. Ports, times and key names in the text are plain words: a change of
// behaviour elsewhere does not update them.
QString TAboutBox::HelpText() {
    // The version is the build's (TARVIL_VERSION, set in CMake).
    return QStringLiteral("Tarvil\nVersion " TARVIL_VERSION R"(

------------------------------------------------------------
What Tarvil does
------------------------------------------------------------
Tarvil tells you when mail is waiting in your POP3 mailboxes.
It checks up to three accounts in one go, so you never have
to type a server, a user name or a password again, and it
checks them again at the interval you choose while it runs.
When a mailbox holds messages it plays a sound of your
choice and shows a small alert that names the account and
the number of messages.

Tarvil only counts: for each account it logs in, asks the
server how many messages wait, and logs out again. It never
downloads, reads or deletes a message, so your mail stays on
the server for your mail program. It works with POP3 servers
only; it does not speak IMAP. It is small and keeps out of
your way: leave it running, minimised if you like.

------------------------------------------------------------
What you need
------------------------------------------------------------
- A Linux desktop with X11, or a Wayland session with
  XWayland (Tarvil then runs through XWayland).
- A network connection that reaches your mail servers.
- A mail account on a POP3 server: the server's name, your
  user name and your password.

Your settings live in the file tarvil.ini. An installed
Tarvil keeps it in ~/.config/tarvil/tarvil.ini; started
with "make run" in its sources, it keeps it beside itself,
in build/tarvil.ini. A tarvil.ini that already lies beside
the program is used where it is, and the command
"tarvil --settings FILE" uses FILE. Passwords are never
stored there in clear text.

------------------------------------------------------------
Installation and first use
------------------------------------------------------------
1. On a Debian 12 machine, in the directory of the sources,
   type:  make run
   This installs the packages Tarvil needs (asking for your
   password through sudo when you are not root), builds the
   program and starts it.
2. Press the Setup button (the cogwheels).
3. For each account enter the POP3 server, your user name,
   your password and the connection security. A server may
   carry its port, as in mail.example.com:1110; without one
   Tarvil uses the port of the security you chose.
4. Enter how often to check, in minutes (0: only when you
   press Get Mail), and choose whether to play a sound when
   mail is found; "Choose Sound..." picks a WAV file.
5. Press OK. The settings are saved whenever the Setup
   dialog closes.
6. To have Tarvil start whenever you log in, check "Start
   Tarvil when I log in" in the Setup dialog; clear it to
   stop that. It takes effect at once.

Security: "SSL/TLS" (the default, port 995) encrypts the
connection from its first byte; "STARTTLS" (port 110) starts
plain and turns encryption on before the user name is sent;
"None" sends your user name and password unencrypted, for
servers that offer nothing else. Tarvil checks the server's
certificate and name every time. When a new account's
certificate is not trusted (a server with a certificate of
its own making), Get Mail shows its fingerprint and offers
to trust that one certificate for that account.

------------------------------------------------------------
Getting mail
------------------------------------------------------------
Press Get Mail (the mailbox) to check every account now.
While a check runs, the top panel names the server and the
bottom panel says what Tarvil is doing. When a mailbox holds
messages an alert such as

   alice@mail.example.com has 3 new message(s)

comes up; it closes by itself after 60 seconds, or when you
press OK. By itself Tarvil remembers nothing between checks,
so the alert comes again at every check for as long as the
mailbox holds mail. If you leave your mail on the server,
check "Alert only for mail that arrived since the last
check" in the Setup dialog: the sound and the alert then
come only for messages the mailbox did not hold at its last
check, and the alert counts those. The first check after
Tarvil starts counts every message as new, so that you learn
what waits. What Tarvil saw is kept only while it runs, and
forgotten when you change the account in the Setup dialog.
After each check the window's caption shows the time of the
next scheduled check. Exit ends the program.

------------------------------------------------------------
Keys
------------------------------------------------------------
In the main window:
   Alt+G   Get Mail
   Alt+S   Setup
   Alt+X   Exit
   Alt+A   About (F1 too)
In the Setup dialog, Tab goes from field to field, Enter
presses OK and Esc presses Cancel.

------------------------------------------------------------
Reporting problems
------------------------------------------------------------
If something goes wrong, please tell the people who gave you
Tarvil (the project's issue tracker, where you got the
sources). Describe:
- the steps that lead to the problem,
- what happened, and what you expected instead,
- every error message, word for word,
- your computer, your Linux distribution and its version,
  and your desktop (X11 or Wayland).
Never send your password.

------------------------------------------------------------
Requests for features
------------------------------------------------------------
Ideas are welcome in the same place: say what you would like
Tarvil to do and why it would help you.

------------------------------------------------------------
Legal notice
------------------------------------------------------------
Terms of use: you may use Tarvil, and copy it for others to
use, at your own risk.

No warranty: Tarvil is provided "as is", without warranty of
any kind, express or implied, including the warranties of
merchantability and fitness for a particular purpose.

Limitation of liability: in no event shall the authors be
liable for any claim, damages or other liability, whether in
contract, tort or otherwise, arising from, out of or in
connection with Tarvil or its use. Checking mail depends on
your servers and your network: Tarvil may miss mail or
report it late, and it is no substitute for reading your
mail.
)");
}

// CustomizeWindowHint switches off the default title bar hints, so the ones wanted are listed:
// title, system menu and close button, with no minimise or maximise button.
TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    AboutBox = this;
    setWindowTitle(QStringLiteral("About"));
    setFont(GeneralFont(16));
    SetReadableSelection(this);
    // There is no layout to move the controls when the size changes, so the size is fixed and goes
    // through the same scaling as their bounds.
    setFixedSize(Scaled(546), Scaled(341));

    Panel1 = new TPanel(this);
    // Lowered outside, raised inside: an etched frame.
    Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setMidLineWidth(0);
    Panel1->setGeometry(ScaledRect(13, 6, 519, 285));

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton, nullptr, OKButton));
    OKButton->setFont(GeneralFont(15, true));
    SetFixedColour(OKButton, QPalette::WindowText, Qt::black);
    SetFixedColour(OKButton, QPalette::ButtonText, Qt::black);
    OKButton->setGeometry(ScaledRect(209, 301, 96, 33));
    OKButton->setAutoDefault(true);
    // Enter presses the default button, also while the focus is on a control that does not use the
    // key itself.
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, [this] { Guarded([this] { OKButtonClick(OKButton); }); });

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setPixmap(ApplicationIcon().pixmap(32, 32));
    // The 32 by 32 pixmap is stretched to the label, whose size follows the design scale.
    ProgramIcon->setScaledContents(true);
    ProgramIcon->setAccessibleName(QStringLiteral("Tarvil icon"));
    ProgramIcon->setGeometry(ScaledRect(28, 13, 33, 33));

    // The three headings share one centre line in the panel: 2 * 197 + 85, 2 * 225 + 29 and 2 *
    // 145 + 189 all give 479, that is x = 239.5. headingLabel() widens about that line, so they
    // stay aligned with a wide font or a long version. Change a left edge and its width together
    // to keep this.
    ProductName =
        headingLabel(Panel1, QStringLiteral("Tarvil"), GeneralFont(23, true), QColor(0, 0, 0x80), 197, 5, 85, 29);
    Version =
        headingLabel(Panel1, QStringLiteral("v" TARVIL_VERSION), GeneralFont(15, true), Qt::black, 225, 34, 29, 16);
    // The design leaves 7 units between the bottom of this line (58 + 16 = 74) and the top of
    // Memo1 (81); a label grown taller than that reaches under the text box.
    Notice = headingLabel(Panel1, QStringLiteral("Free to use, without any warranty"), GeneralFont(15), Qt::black, 145,
                          58, 189, 16);

    Memo1 = new QPlainTextEdit(Panel1);
    Memo1->setFont(GeneralFont(7));
    // Read-only text can still be selected and copied.
    Memo1->setReadOnly(true);
    // Without wrapping, the hand-made line breaks, indents and dashed rules of the help text keep
    // their shape.
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Scrolled sideways only where a line is wider than the box.
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setGeometry(ScaledRect(10, 81, 500, 193));
    Memo1->setPlainText(HelpText());
    Memo1->setAccessibleName(QStringLiteral("Help text"));

    // The panel's controls come first, then OK; OK has the focus when the
    // box comes up.
    setTabOrder(Memo1, OKButton);
    OKButton->setFocus();

    // Centred by the outer size, never beyond the screen's top or left edge.
    placer_ = new TFramePlacer(this, [](const QSize& frame) {
        // TFramePlacer compares the window's place with this result at every check, so the same
        // frame size has to give the same point; otherwise it would keep moving the window until
        // its limit of moves.
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->geometry() : QRect(0, 0, 640, 480);
        // On a 1920 by 1080 screen at (0, 0) a frame of 560 by 370 goes to (680, 355). A frame 700
        // wide on a screen 640 wide would give -30, which the max turns into 0, so the title bar's
        // left end stays reachable. Adding the area's corner keeps this right for a screen that
        // does not start at (0, 0).
        return area.topLeft() + QPoint(std::max(0, (area.width() - frame.width()) / 2),
                                       std::max(0, (area.height() - frame.height()) / 2));
    });
}

TAboutBox::~TAboutBox() {
    // Cleared only if it still points here, so that destroying one box does not drop the pointer
    // to another made after it. The controls and the placer are child objects, which Qt deletes
    // with the dialog.
    if (AboutBox == this)
        AboutBox = nullptr;
}

void TAboutBox::OKButtonClick(QObject*) {
    // The constructor does not set WA_DeleteOnClose, so closing hides the box and AboutBox stays
    // valid.
    close();
}

void TAboutBox::showEvent(QShowEvent* event) {
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored, and must not count as the first showing.
    if (!event->spontaneous() && !shownBefore_) {
        // The first showing is centred; later ones come up where the box
        // was left.
        shownBefore_ = true;
        // The window may have no frame yet, so this first position can rest on the client size;
        // the placer's timer corrects it once the frame is known.
        Guarded([this] { placer_->Place(); });
    }
    // QDialog positions a dialog that has not been moved explicitly. Place() has moved it by now,
    // so the base class leaves the position alone.
    QDialog::showEvent(event);
}

void TAboutBox::keyPressEvent(QKeyEvent* event) {
    // The box has no cancel button: Escape does nothing.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Returning before the base class is what matters: QDialog would answer Escape with
        // reject() and hide the box.
        event->accept();
        return;
    }
    // Enter is handled here: QDialog clicks the default button, which leads to OKButtonClick().
    Guarded([this, event] { QDialog::keyPressEvent(event); });
}
