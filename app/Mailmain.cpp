#include "app/Mailmain.h"

#include "platform/Application.h"
#include "platform/Forms.h"
#include "platform/Graphics.h"
#include "platform/Timer.h"

#include <QGuiApplication>
#include <QLocale>
#include <QScreen>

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
    button->setIcon(GlyphIcon(glyph));
    const QPixmap image(glyph);
    button->setIconSize(QSize(Scaled(image.width() / 2), Scaled(image.height())));
    button->SetHint(hint, showHint);
    return button;
}

TPanel* panel(QWidget* parent, const QRect& bounds, Qt::Alignment alignment) {
    auto* p = new TPanel(parent);
    p->setGeometry(bounds);
    p->setAlignment(alignment | Qt::AlignVCenter);
    p->setFont(GeneralFont(7));
    return p;
}
} // namespace

TForm1::TForm1() {
    Form1 = this;
    setWindowTitle(QStringLiteral("Tarvil"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/glyphs/tarvil.xpm")));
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

    auto route = [this](TSpeedButton* button, void (TForm1::*handler)(QObject*)) {
        connect(button, &QToolButton::clicked, this, [this, button, handler] { Guarded([&] { (this->*handler)(button); }); });
    };
    route(GetMailBtn, &TForm1::GetMailBtnClick);
    route(ExitButton, &TForm1::ExitButtonClick);
    route(SetupBtn, &TForm1::SetupBtnClick);
    route(AboutBtn, &TForm1::AboutBtnClick);
    Timer1->OnTimer = [this](QObject* sender) { Timer1Timer(sender); };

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

void TForm1::FormCreate(QObject*) { MinuteCount = 0; }

void TForm1::ExitButtonClick(QObject*) { close(); }

void TForm1::SetupBtnClick(QObject*) {}

void TForm1::GetMailBtnClick(QObject*) {}

void TForm1::Timer1Timer(QObject*) {}

void TForm1::AboutBtnClick(QObject*) {}
