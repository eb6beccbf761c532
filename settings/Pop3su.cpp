// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/Pop3su.h"

#include "desktop/Autostart.h"
#include "desktop/Secrets.h"
#include "platform/Dispatch.h"
#include "platform/Exception.h"
#include "platform/FileNames.h"
#include "platform/Forms.h"
#include "platform/Graphics.h"
#include "platform/Identity.h"
#include "platform/IniFiles.h"
#include "platform/SysUtils.h"
#include "settings/Fileform.h"
#include "platform/Application.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>
#include <unistd.h>

QString IniFileName;
QString IniDir;
TSetupDlg* SetupDlg = nullptr;

namespace {
const QString Section = QStringLiteral("Setup");

// The start-at-login box shows what the autostart entry says, without
// writing it again.
void showStartAtLogin(QCheckBox* box) {
    const QSignalBlocker quiet(box);
    box->setChecked(StartsAtLogin());
}

QString& iniFileLocation() {
    static QString location;
    return location;
}

QString passwordKey(int row) {
    return QStringLiteral("Password%1").arg(row);
}
QString serverKey(int row) {
    return QStringLiteral("Server%1").arg(row);
}
QString userKey(int row) {
    return QStringLiteral("User Name%1").arg(row);
}
QString securityKey(int row) {
    return QStringLiteral("Security%1").arg(row);
}
QString certificateKey(int row) {
    return QStringLiteral("Certificate%1").arg(row);
}
QString signInKey(int row) {
    return QStringLiteral("SignIn%1").arg(row);
}
QString tokenKey(int row) {
    return QStringLiteral("Token%1").arg(row);
}
const QString AlertOnlyNewKey = QStringLiteral("AlertOnlyNew");
const QString NotifyKey = QStringLiteral("Notify");

// The values of the SecurityN keys, in the order of TConnectionSecurity.
const std::array<QString, 3> securityValues{QStringLiteral("tls"), QStringLiteral("starttls"), QStringLiteral("none")};

// The values of the SignInN keys, in the order of TSignIn.
const std::array<QString, 2> signInValues{QStringLiteral("Password"), QStringLiteral("OAuth2")};

// A row's sign-in as the file holds it: a missing or unknown value is the
// password, as every row signed in before there was a choice.
TSignIn storedSignIn(const TIniFile& ini, int row) {
    const QString value = ini.ReadString(Section, signInKey(row), QString()).trimmed();
    return value.compare(signInValues.at(siOAuth2), Qt::CaseInsensitive) == 0 ? siOAuth2 : siPassword;
}

// A row's security as the file holds it. A row whose server is filled but
// which has no key comes from before there was a choice: it connected to the
// plain port, which STARTTLS keeps, and never again sends its password in
// clear. An unknown value, and a new row, take TLS from the first byte.
TConnectionSecurity storedSecurity(const TIniFile& ini, int row) {
    if (!ini.ValueExists(Section, securityKey(row)))
        return ini.ReadString(Section, serverKey(row), QString()).isEmpty() ? csTls : csStartTls;
    const QString value = ini.ReadString(Section, securityKey(row), QString()).trimmed().toLower();
    for (std::size_t i = 0; i < securityValues.size(); ++i)
        if (value == securityValues.at(i))
            return static_cast<TConnectionSecurity>(i);
    return csTls;
}

// Password fields show every character as "*".
class StarPasswordStyle : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

bool holdsLineBreakOrNul(const QString& text) {
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

// "1", "1 and 3", "1, 2 and 3"
QString rowList(const QList<int>& rows) {
    QStringList names;
    for (int row : rows)
        names << QString::number(row);
    if (names.size() == 1)
        return names.first();
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// Writes the settings file; one that holds a protected password or token is
// for its owner alone (0600), whatever its mode was.
void saveSettings(TIniFile& ini) {
    bool secrets = false;
    for (int row = 1; row <= 3; ++row)
        for (const QString& key : {passwordKey(row), tokenKey(row)})
            secrets = secrets || TPasswordProtector::IsProtected(ini.ReadWholeString(Section, key, QString()));
    ini.SetOwnerOnly(secrets);
    ini.UpdateFile();
}

// One message naming a settings file and why it cannot be used.
QString cannotUse(const QString& fileName, const QString& why) {
    return QStringLiteral("Tarvil cannot use the settings file %1: %2").arg(fileName, why);
}

// Runs at the end of a scope, however it is left.
template <class F> struct Finally {
    F fn;
    ~Finally() { fn(); }
};
template <class F> Finally(F) -> Finally<F>;
} // namespace

QString ChooseIniFileName(const QString& executablePath, const QString& configDir) {
    // The executable's name with its extension replaced by ".ini", or with
    // ".ini" added when it has none.
    QString beside = executablePath;
    const qsizetype cut = std::max(beside.lastIndexOf(QLatin1Char('.')), beside.lastIndexOf(QLatin1Char('/')));
    if (cut >= 0 && beside.at(cut) == QLatin1Char('.'))
        beside = beside.left(cut);
    beside += QStringLiteral(".ini");
    if (QFileInfo(beside).isFile())
        return beside;
    // The build leaves its cache beside the program; an installed tree has none.
    if (QFileInfo(QDir(QFileInfo(beside).absolutePath()).filePath(QStringLiteral("CMakeCache.txt"))).isFile())
        return beside;
    return QDir(configDir).filePath(ProgramIdentity().Name + QStringLiteral(".ini"));
}

QString SetIniFileLocation(const QString& fileName) {
    return std::exchange(iniFileLocation(), fileName);
}

TSetupDlg::TSetupDlg(QWidget* owner) : QDialog(owner) {
    createControls();
    SetupDlg = this;
    Guarded([this] { FormCreate(this); });
}

TSetupDlg::~TSetupDlg() {
    delete loadNoticeBox_.data();
    if (SetupDlg == this)
        SetupDlg = nullptr;
}

void TSetupDlg::createControls() {
    setWindowTitle(QStringLiteral("Setup"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(GeneralFont(14, true));
    SetFixedColour(this, QPalette::WindowText, Qt::black);
    SetReadableSelection(this);

    auto label = [this](const QString& text) {
        auto* l = new QLabel(text, this);
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    auto edit = [this](const QFont& font, const QColor& colour) {
        auto* e = new QLineEdit(this);
        e->setFont(font);
        SetFixedColour(e, QPalette::Text, colour);
        return e;
    };

    Label9 = label(QStringLiteral("How often do you want to check for new mail?"));
    CheckTime = edit(GeneralFont(14), Qt::black);
    Label10 = label(QStringLiteral("minutes"));
    Label5 = label(QStringLiteral("Play a sound when you get new mail?"));
    SoundBox = new QCheckBox(QStringLiteral("Yes"), this);
    SoundBox->setChecked(true);
    SoundFileName = edit(GeneralFont(14), Qt::black);
    // What a screen reader says for the fields, whose labels stand beside
    // them or above their column.
    CheckTime->setAccessibleName(QStringLiteral("Check interval in minutes"));
    SoundFileName->setAccessibleName(QStringLiteral("Sound file"));
    SoundBox->setAccessibleDescription(QStringLiteral("Play a sound when you get new mail"));
    Button1 = new QPushButton(QStringLiteral("Choose Sound..."), this);

    const QColor purple(0x80, 0x00, 0x80);
    const QColor navy(0x00, 0x00, 0x80);
    Label1 = label(QStringLiteral("POP3 Server"));
    Label2 = label(QStringLiteral("User Name"));
    Label3 = label(QStringLiteral("Password"));
    Label4 = label(QStringLiteral("Security"));
    Label11 = label(QStringLiteral("Sign-in"));
    for (QLabel* heading : {Label1, Label2, Label3, Label4, Label11}) {
        heading->setFont(GeneralFont(17, true));
        SetFixedColour(heading, QPalette::WindowText, purple);
    }
    Label6 = label(QStringLiteral("1"));
    Label7 = label(QStringLiteral("2"));
    Label8 = label(QStringLiteral("3"));

    QLineEdit** servers[] = {&Server1, &Server2, &Server3};
    QLineEdit** users[] = {&UName1, &UName2, &UName3};
    QLineEdit** passwords[] = {&PWord1, &PWord2, &PWord3};
    QComboBox** securities[] = {&Security1, &Security2, &Security3};
    QComboBox** signIns[] = {&SignIn1, &SignIn2, &SignIn3};
    for (int i = 0; i < 3; ++i) {
        auto* box = new TComboBox(this);
        box->addItems({QStringLiteral("SSL/TLS"), QStringLiteral("STARTTLS"), QStringLiteral("None")});
        box->setFont(GeneralFont(14));
        *securities[i] = box;
        *servers[i] = edit(FixedFont(15), navy);
        *users[i] = edit(FixedFont(15), navy);
        *passwords[i] = edit(FixedFont(15), navy);
        const int row = i + 1;
        (*servers[i])->setAccessibleName(QStringLiteral("POP3 Server %1").arg(row));
        (*users[i])->setAccessibleName(QStringLiteral("User Name %1").arg(row));
        (*passwords[i])->setAccessibleName(QStringLiteral("Password %1").arg(row));
        box->SetAccessibleName(QStringLiteral("Security %1").arg(row));
        auto* signIn = new TComboBox(this);
        signIn->addItems({QStringLiteral("Password"), QStringLiteral("Browser (OAuth2)")});
        signIn->setFont(GeneralFont(14));
        signIn->SetAccessibleName(QStringLiteral("Sign-in %1").arg(row));
        *signIns[i] = signIn;
        for (QLineEdit* field : {*servers[i], *users[i], *passwords[i]})
            connect(field, &QLineEdit::textEdited, this, [this, row] { emit RowEdited(row); });
        connect(*passwords[i], &QLineEdit::textChanged, this, [this, i] { stored_.at(i).edited = true; });
        // A new server, or another security, makes the account a new one: what
        // was trusted or verified before was so for the old ones.
        connect(*servers[i], &QLineEdit::textEdited, this, [this, i] { certificates_.at(i).clear(); });
        // A sign-in is the account's: another server, user name or way of
        // signing in forgets it.
        for (QLineEdit* field : {*servers[i], *users[i]})
            connect(field, &QLineEdit::textEdited, this, [this, i] { tokens_.at(i) = {}; });
        connect(signIn, &QComboBox::activated, this, [this, i, row](int index) {
            if (index == signInShown_.at(i))
                return;
            signInShown_.at(i) = index;
            tokens_.at(i) = {};
            showPasswordFor(row);
            emit RowEdited(row);
        });
        connect(box, &QComboBox::activated, this, [this, i, row](int index) {
            if (index == securityShown_.at(i))
                return;
            securityShown_.at(i) = index;
            certificates_.at(i).clear();
            emit RowEdited(row);
        });
    }

    OKBtn = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
    CancelBtn = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Cancel"), this);
    OKBtn->setDefault(true);
    StartAtLogin = new QCheckBox(QStringLiteral("Start Tarvil when I log in"), this);
    StartAtLogin->setChecked(StartsAtLogin());
    NewOnlyBox = new QCheckBox(QStringLiteral("Alert only for mail that arrived since the last check"), this);
    NotifyBox = new QCheckBox(QStringLiteral("Show new mail as a desktop notification"), this);

    // Made after the fields that use it, so that it is destroyed after them.
    auto* stars = new StarPasswordStyle;
    stars->setParent(this);
    for (QLineEdit* field : {PWord1, PWord2, PWord3}) {
        field->setStyle(stars);
        field->setEchoMode(QLineEdit::Password);
    }

    connect(OKBtn, &QPushButton::clicked, this, [this] { Guarded([this] { OKBtnClick(OKBtn); }); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { Guarded([this] { CancelBtnClick(CancelBtn); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(Button1); }); });
    // However the box changes (a click, Space, or a screen reader's toggle,
    // which comes without a click), the entry follows it; the box then shows
    // what the entry says.
    connect(StartAtLogin, &QCheckBox::toggled, this, [this] {
        Guarded([this] { StartAtLoginClick(StartAtLogin); });
        showStartAtLogin(StartAtLogin);
    });

    const QList<QWidget*> order{Server1, UName1,    PWord1,    Security1, Server2,       UName2,
                                PWord2,  Security2, Server3,   UName3,    PWord3,        Security3,
                                OKBtn,   CancelBtn, CheckTime, SoundBox,  SoundFileName, Button1};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    // The sign-in boxes came after the rest of the rows' controls, and so
    // come after them in the Tab order, before the choices added below.
    setTabOrder(Button1, SignIn1);
    setTabOrder(SignIn1, SignIn2);
    setTabOrder(SignIn2, SignIn3);
    setTabOrder(SignIn3, NewOnlyBox);
    setTabOrder(NewOnlyBox, NotifyBox);
    setTabOrder(NotifyBox, StartAtLogin);

    ArrangeControls();
}

void TSetupDlg::ArrangeControls() {
    struct Place {
        QWidget* widget;
        QRect design; // left, top, width, height at 120 pixels per inch
        bool grows;   // a caption that must be read whole
    };
    using Row = QList<Place>;
    auto rect = [](int l, int t, int w, int h) { return QRect(l, t, w, h); };
    const QList<Row> rows{
        {{Label9, rect(23, 18, 311, 16), true},
         {CheckTime, rect(346, 13, 42, 24), false},
         {Label10, rect(393, 18, 54, 16), true}},
        {{Label5, rect(25, 45, 257, 16), true},
         {SoundBox, rect(297, 46, 54, 17), true},
         {SoundFileName, rect(368, 45, 145, 24), false},
         {Button1, rect(534, 39, 129, 30), true}},
        {{Label1, rect(105, 90, 109, 20), true},
         {Label2, rect(368, 90, 94, 20), true},
         {Label3, rect(562, 90, 83, 20), true},
         {Label4, rect(715, 90, 83, 20), true},
         {Label11, rect(861, 90, 83, 20), true}},
        {{Label6, rect(13, 121, 9, 16), true},
         {Server1, rect(32, 117, 260, 27), false},
         {UName1, rect(308, 117, 207, 27), false},
         {PWord1, rect(536, 117, 139, 27), false},
         {Security1, rect(691, 117, 130, 27), true},
         {SignIn1, rect(837, 117, 160, 27), true}},
        {{Label7, rect(13, 162, 9, 16), true},
         {Server2, rect(32, 155, 260, 27), false},
         {UName2, rect(308, 155, 207, 27), false},
         {PWord2, rect(536, 155, 139, 27), false},
         {Security2, rect(691, 155, 130, 27), true},
         {SignIn2, rect(837, 155, 160, 27), true}},
        {{Label8, rect(13, 199, 9, 16), true},
         {Server3, rect(32, 193, 260, 27), false},
         {UName3, rect(308, 193, 207, 27), false},
         {PWord3, rect(536, 193, 139, 27), false},
         {Security3, rect(691, 193, 130, 27), true},
         {SignIn3, rect(837, 193, 160, 27), true}},
        // The check box as tall as the buttons, so that it sits on their
        // middle line and the row grows for them alone.
        {{OKBtn, rect(111, 233, 95, 33), true},
         {CancelBtn, rect(283, 233, 95, 33), true},
         {StartAtLogin, rect(420, 233, 260, 33), true}},
        // The choices added below the buttons, the dialog growing for them.
        {{NewOnlyBox, rect(111, 272, 440, 24), true}, {NotifyBox, rect(566, 272, 255, 24), true}},
    };
    // A control moves right only as far as it must to keep its distance
    // (at most 8 design pixels) from the control before it in its row.
    auto minimumGap = [](int designGap) { return Scaled(std::clamp(designGap, 0, 8)); };

    // The account columns move together, as far as the widest row number asks.
    int columnShift = 0;
    for (int r = 3; r < 6; ++r) {
        const Place& number = rows[r][0];
        const int width = std::max(Scaled(number.design.width()), number.widget->sizeHint().width());
        const int right = Scaled(number.design.left()) + width;
        const int wanted = right + minimumGap(rows[r][1].design.left() - number.design.right() - 1);
        columnShift = std::max(columnShift, wanted - Scaled(rows[r][1].design.left()));
    }

    int shiftDown = 0;
    int widthGrowth = 0;
    for (int r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        const bool columns = r >= 2 && r < 6;
        // Heights: every control tall enough for its text; the row grows by
        // its tallest growth, the others stay centred on it.
        QList<int> heights;
        int rowGrowth = 0;
        for (const Place& p : row) {
            const int h = std::max(Scaled(p.design.height()), p.widget->sizeHint().height());
            heights << h;
            rowGrowth = std::max(rowGrowth, h - Scaled(p.design.height()));
        }
        int previousRight = 0;
        for (qsizetype i = 0; i < row.size(); ++i) {
            const Place& p = row[i];
            int left = Scaled(p.design.left()) + (columns && !(r > 2 && i == 0) ? columnShift : 0);
            if (i > 0)
                left = std::max(left, previousRight + minimumGap(p.design.left() - row[i - 1].design.right() - 1));
            const int width =
                p.grows ? std::max(Scaled(p.design.width()), p.widget->sizeHint().width()) : Scaled(p.design.width());
            const int own = heights[i] - Scaled(p.design.height());
            const int top = Scaled(p.design.top()) + shiftDown + (rowGrowth - own) / 2;
            p.widget->setGeometry(left, top, width, heights[i]);
            previousRight = left + width;
            widthGrowth = std::max(widthGrowth, left + width - Scaled(p.design.left() + p.design.width()));
        }
        shiftDown += rowGrowth;
    }
    // The design's 277 pixels, and the row of added choices below them; the
    // columns added to the right of the design's widen it.
    setFixedSize(Scaled(1014) + std::max(0, widthGrowth), Scaled(277 + 30) + shiftDown);
}

QMessageBox* TSetupDlg::IntervalBox() const {
    return intervalBox_;
}

QMessageBox* TSetupDlg::LoadNoticeBox() const {
    return loadNoticeBox_;
}

QLineEdit* TSetupDlg::passwordField(int row) const {
    const std::array<QLineEdit*, 3> fields{PWord1, PWord2, PWord3};
    return fields.at(static_cast<std::size_t>(row - 1));
}

QLineEdit* TSetupDlg::serverField(int row) const {
    const std::array<QLineEdit*, 3> fields{Server1, Server2, Server3};
    return fields.at(static_cast<std::size_t>(row - 1));
}

QLineEdit* TSetupDlg::userField(int row) const {
    const std::array<QLineEdit*, 3> fields{UName1, UName2, UName3};
    return fields.at(static_cast<std::size_t>(row - 1));
}

QComboBox* TSetupDlg::securityBox(int row) const {
    const std::array<QComboBox*, 3> boxes{Security1, Security2, Security3};
    return boxes.at(static_cast<std::size_t>(row - 1));
}

QComboBox* TSetupDlg::signInBox(int row) const {
    const std::array<QComboBox*, 3> boxes{SignIn1, SignIn2, SignIn3};
    return boxes.at(static_cast<std::size_t>(row - 1));
}

TSignIn TSetupDlg::RowSignIn(int row) const {
    return signInBox(row)->currentIndex() == siOAuth2 ? siOAuth2 : siPassword;
}

void TSetupDlg::SetRowSignIn(int row, TSignIn signIn) {
    signInBox(row)->setCurrentIndex(static_cast<int>(signIn));
    signInShown_.at(static_cast<std::size_t>(row - 1)) = static_cast<int>(signIn);
    showPasswordFor(row);
}

void TSetupDlg::showPasswordFor(int row) {
    // An account that signs in through the browser has no password here:
    // the one the field held is dropped, from the file too at the next save.
    QLineEdit* field = passwordField(row);
    const bool oauth2 = RowSignIn(row) == siOAuth2;
    if (oauth2)
        field->clear();
    field->setEnabled(!oauth2);
}

QString TSetupDlg::RowRefreshToken(int row) const {
    return tokens_.at(static_cast<std::size_t>(row - 1)).plain.value_or(QString());
}

void TSetupDlg::RecordRefreshToken(int row, const TAccount& account, const QString& token) {
    if (row < 1 || row > 3 || serverField(row)->text() != account.Server ||
        userField(row)->text() != account.UserName || RowSignIn(row) != siOAuth2)
        return;
    StoredToken& held = tokens_.at(static_cast<std::size_t>(row - 1));
    // Held first: a file that cannot be written now loses nothing, the next
    // save writes it.
    held.plain = token.isEmpty() ? std::nullopt : std::optional<QString>(token);
    if (token.isEmpty())
        held.value.clear();
    TIniFile ini(IniFileName);
    if (ini.ReadString(Section, serverKey(row), QString()) != account.Server ||
        ini.ReadString(Section, userKey(row), QString()) != account.UserName || storedSignIn(ini, row) != siOAuth2)
        return;
    QString value;
    if (!token.isEmpty()) {
        // Never under a key that is no longer stored, as for a password.
        try {
            protector_->ConfirmKeys();
            value = protector_->Protect(token);
        } catch (const Exception&) {
            protector_->TakeNotices();
            throw;
        }
        for (const QString& notice : protector_->TakeNotices())
            HandleException(notice);
    }
    ini.WriteString(Section, tokenKey(row), value);
    saveSettings(ini);
    held.value = value;
}

TConnectionSecurity TSetupDlg::RowSecurity(int row) const {
    const int index = securityBox(row)->currentIndex();
    return index >= 0 && index < 3 ? static_cast<TConnectionSecurity>(index) : csTls;
}

void TSetupDlg::SetRowSecurity(int row, TConnectionSecurity security) {
    securityBox(row)->setCurrentIndex(static_cast<int>(security));
    securityShown_.at(static_cast<std::size_t>(row - 1)) = static_cast<int>(security);
}

QString TSetupDlg::RowCertificate(int row) const {
    return certificates_.at(static_cast<std::size_t>(row - 1));
}

QString TSetupDlg::RowPin(int row) const {
    return TMailBase::NormalizeFingerprint(RowCertificate(row));
}

TAccount TSetupDlg::Account(int row) const {
    TAccount account;
    account.Server = serverField(row)->text();
    account.UserName = userField(row)->text();
    account.Password = passwordField(row)->text();
    account.Security = RowSecurity(row);
    const QString certificate = RowCertificate(row);
    if (!certificate.trimmed().isEmpty() && certificate.trimmed() != CertificateVerifiedMark)
        account.TrustedCertificate = certificate;
    account.SignIn = RowSignIn(row);
    if (account.SignIn == siOAuth2) {
        account.Password.clear();
        account.RefreshToken = RowRefreshToken(row);
    } else {
        account.PasswordLost = RowPasswordLost(row);
    }
    return account;
}

bool TSetupDlg::RowPasswordLost(int row) const {
    const StoredPassword& s = stored_.at(static_cast<std::size_t>(row - 1));
    return !s.value.isEmpty() && !s.plain && !s.edited;
}

bool TSetupDlg::RowIsNew(int row) const {
    return RowCertificate(row).trimmed().isEmpty();
}

void TSetupDlg::RecordCertificate(int row, const QString& server, TConnectionSecurity security, const QString& value) {
    if (row < 1 || row > 3 || serverField(row)->text() != server || RowSecurity(row) != security)
        return;
    certificates_.at(static_cast<std::size_t>(row - 1)) = value;
    TIniFile ini(IniFileName);
    if (ini.ReadString(Section, serverKey(row), QString()) != server || storedSecurity(ini, row) != security)
        return;
    ini.WriteString(Section, certificateKey(row), value);
    saveSettings(ini);
}

QString SettingsFileName() {
    if (!iniFileLocation().isEmpty())
        return QFileInfo(iniFileLocation()).absoluteFilePath();
    return ChooseIniFileName(QCoreApplication::applicationFilePath(), ProgramConfigDir());
}

QString UnkeptSettingsNameMessage(const QString& fileName) {
    return cannotUse(fileName, QStringLiteral("its name is not UTF-8 text, which Tarvil cannot keep byte for byte, "
                                              "and it would read and write another file instead"));
}

std::optional<QString> SettingsFileProblem() {
    const QString file = SettingsFileName();
    // The parts the name was made of, as the system gave them: a part that
    // is not UTF-8 text has lost bytes in its decoding and names another file.
    const auto unkept = [](const QByteArray& bytes) { return !FileNameFromBytes(bytes); };
    if (iniFileLocation().isEmpty()) {
        char exe[4096];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
        if (n > 0 && static_cast<size_t>(n) < sizeof exe && unkept(QByteArray(exe, n)))
            return QStringLiteral("Tarvil cannot tell where its settings file is: its own path %1 is not UTF-8 text, "
                                  "and a settings file beside it could not be found by its name")
                .arg(PrintableFileName(QByteArray(exe, n)));
        const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
        const QByteArray base = configHome.isEmpty() ? qgetenv("HOME") : configHome;
        if (file.startsWith(ProgramConfigDir() + QLatin1Char('/')) && unkept(base))
            return UnkeptSettingsNameMessage(PrintableFileName(base) + file.mid(QFile::decodeName(base).size()));
    } else if (QFileInfo(iniFileLocation()).isRelative()) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) && unkept(QByteArray(cwd)))
            return UnkeptSettingsNameMessage(PrintableFileName(QByteArray(cwd)) + file.mid(QDir::currentPath().size()));
    }
    if (const auto problem = TIniFile(file).Problem())
        return cannotUse(file, *problem);
    return std::nullopt;
}

void TSetupDlg::FormCreate(QObject*) {
    IniFileName = SettingsFileName();
    TIniFile ini(IniFileName);
    // The start has refused such a file; one that became so since is read
    // as empty, said so, and not replaced by a save.
    if (const auto problem = ini.Problem())
        loadErrors_ << cannotUse(IniFileName, *problem);
    CheckTime->setText(ini.ReadString(Section, QStringLiteral("Interval"), QString()));
    SoundBox->setChecked(ini.ReadBool(Section, QStringLiteral("Sound"), true));
    SoundFileName->setText(ini.ReadString(Section, QStringLiteral("SoundFile"), QString()));
    const std::array<QLineEdit*, 3> servers{Server1, Server2, Server3};
    const std::array<QLineEdit*, 3> users{UName1, UName2, UName3};
    for (int row = 1; row <= 3; ++row)
        servers.at(row - 1)->setText(ini.ReadString(Section, serverKey(row), QString()));
    for (int row = 1; row <= 3; ++row)
        users.at(row - 1)->setText(ini.ReadString(Section, userKey(row), QString()));

    // Passwords: a protected value is read whole and decrypted, the password
    // it gives cut to 255 characters; anything else is the password itself.
    // A row that signs in through the browser has none; it has its refresh
    // token instead, protected the same way.
    std::array<TSignIn, 3> signIns{};
    for (int row = 1; row <= 3; ++row)
        signIns.at(row - 1) = storedSignIn(ini, row);
    QStringList raw, rawTokens;
    for (int row = 1; row <= 3; ++row) {
        const bool oauth2 = signIns.at(row - 1) == siOAuth2;
        raw << (oauth2 ? QString() : ini.ReadWholeString(Section, passwordKey(row), QString()));
        rawTokens << (oauth2 ? ini.ReadWholeString(Section, tokenKey(row), QString()).trimmed() : QString());
    }
    protector_ = std::make_unique<TPasswordProtector>(SecretsOptions());
    protector_->Prepare(raw + rawTokens);
    loadErrors_ << protector_->TakeNotices();
    QList<int> clear, clearTokens;
    undecrypted_.clear();
    for (int row = 1; row <= 3; ++row) {
        const QString& value = rawTokens.at(row - 1);
        StoredToken token;
        if (TPasswordProtector::IsProtected(value)) {
            token.value = value;
            token.plain = protector_->Reveal(value);
        } else if (!value.isEmpty()) {
            token.plain = value;
            clearTokens << row;
        }
        tokens_.at(row - 1) = token;
    }
    for (int row = 1; row <= 3; ++row) {
        const QString& value = raw.at(row - 1);
        StoredPassword stored;
        QString text;
        if (TPasswordProtector::IsProtected(value)) {
            stored.value = value;
            if (const auto password = protector_->Reveal(value)) {
                text = Cut255(*password);
                stored.plain = text;
            } else {
                undecrypted_ << row;
            }
        } else if (!value.isEmpty()) {
            text = Cut255(value);
            clear << row;
        }
        passwordField(row)->setText(text);
        stored_.at(row - 1) = stored;
    }

    // Passwords and tokens found in clear are protected in the file at once,
    // and only those keys are written.
    if (!clear.isEmpty() || !clearTokens.isEmpty()) {
        try {
            std::array<QString, 3> written, writtenTokens;
            for (int row : clear) {
                written.at(row - 1) = protector_->Protect(passwordField(row)->text());
                ini.WriteString(Section, passwordKey(row), written.at(row - 1));
            }
            for (int row : clearTokens) {
                writtenTokens.at(row - 1) = protector_->Protect(*tokens_.at(row - 1).plain);
                ini.WriteString(Section, tokenKey(row), writtenTokens.at(row - 1));
            }
            saveSettings(ini);
            for (int row : clear)
                stored_.at(row - 1) = {written.at(row - 1), passwordField(row)->text(), false};
            for (int row : clearTokens)
                tokens_.at(row - 1).value = writtenTokens.at(row - 1);
            // What protecting them did to the key file or its directory.
            loadErrors_ << protector_->TakeNotices();
        } catch (const Exception& e) {
            // The message names what stood in the way; a notice would say it
            // again.
            protector_->TakeNotices();
            loadErrors_ << e.Message;
        }
    }
    for (StoredPassword& s : stored_)
        s.edited = false;

    for (int row = 1; row <= 3; ++row)
        SetRowSecurity(row, storedSecurity(ini, row));
    for (int row = 1; row <= 3; ++row)
        certificates_.at(row - 1) = ini.ReadString(Section, certificateKey(row), QString());
    for (int row = 1; row <= 3; ++row)
        SetRowSignIn(row, signIns.at(row - 1));
    NewOnlyBox->setChecked(ini.ReadBool(Section, AlertOnlyNewKey, false));
    NotifyBox->setChecked(ini.ReadBool(Section, NotifyKey, false));
}

void TSetupDlg::FormClose(QObject*) {
    Finally setDir{[] { IniDir = IniFileName.left(IniFileName.lastIndexOf(QLatin1Char('/')) + 1); }};
    saving_ = true;
    Finally endSave{[this] {
        saving_ = false;
        emit SaveEnded();
    }};

    // A line break would add lines to the file: such a field is refused, and
    // nothing is written.
    const QList<std::pair<QLineEdit*, QString>> plainFields{
        {CheckTime, QStringLiteral("The check interval")},
        {SoundFileName, QStringLiteral("The sound file name")},
        {Server1, QStringLiteral("The POP3 server of account 1")},
        {Server2, QStringLiteral("The POP3 server of account 2")},
        {Server3, QStringLiteral("The POP3 server of account 3")},
        {UName1, QStringLiteral("The user name of account 1")},
        {UName2, QStringLiteral("The user name of account 2")},
        {UName3, QStringLiteral("The user name of account 3")},
    };
    for (const auto& [field, name] : plainFields)
        if (holdsLineBreakOrNul(field->text()))
            throw Exception(name + QStringLiteral(" holds a line break or a NUL character and cannot be saved"));

    // Each password's stored form: the one in the file while the field still
    // holds its password under a key that is still stored (read back first),
    // or while a value that could not be decrypted has not been touched; a
    // fresh protected form otherwise.
    std::array<QString, 3> passwords, tokens;
    bool keysConfirmed = false;
    try {
        for (int row = 1; row <= 3; ++row) {
            const StoredPassword& s = stored_.at(row - 1);
            const QString text = passwordField(row)->text();
            if (!s.value.isEmpty() && !s.plain && !s.edited) {
                passwords.at(row - 1) = s.value;
                continue;
            }
            if (!text.isEmpty() && !std::exchange(keysConfirmed, true))
                protector_->ConfirmKeys();
            if (!s.value.isEmpty() && s.plain && *s.plain == text && protector_->Stands(s.value))
                passwords.at(row - 1) = s.value;
            else
                passwords.at(row - 1) = protector_->Protect(text);
        }
        // A row's token likewise; one that could not be decrypted is kept as
        // the file holds it until a sign-in replaces it. A row that signs in
        // with its password keeps none.
        for (int row = 1; row <= 3; ++row) {
            const StoredToken& t = tokens_.at(row - 1);
            if (RowSignIn(row) != siOAuth2)
                continue;
            if (!t.plain) {
                tokens.at(row - 1) = t.value;
                continue;
            }
            if (!std::exchange(keysConfirmed, true))
                protector_->ConfirmKeys();
            tokens.at(row - 1) =
                !t.value.isEmpty() && protector_->Stands(t.value) ? t.value : protector_->Protect(*t.plain);
        }
    } catch (const Exception&) {
        // The message names what stood in the way; a notice would say it
        // again.
        protector_->TakeNotices();
        throw;
    }
    // What protecting them did to the key file or its directory (made
    // private to the user) is told once.
    for (const QString& notice : protector_->TakeNotices())
        HandleException(notice);

    const QString dir = QFileInfo(IniFileName).absolutePath();
    if (!QFileInfo::exists(dir))
        QDir().mkpath(dir);
    TIniFile ini(IniFileName);
    ini.WriteString(Section, QStringLiteral("Interval"), CheckTime->text());
    ini.WriteBool(Section, QStringLiteral("Sound"), SoundBox->isChecked());
    ini.WriteString(Section, QStringLiteral("SoundFile"), SoundFileName->text());
    const std::array<QLineEdit*, 3> servers{Server1, Server2, Server3};
    const std::array<QLineEdit*, 3> users{UName1, UName2, UName3};
    for (int row = 1; row <= 3; ++row)
        ini.WriteString(Section, serverKey(row), servers.at(row - 1)->text());
    for (int row = 1; row <= 3; ++row)
        ini.WriteString(Section, userKey(row), users.at(row - 1)->text());
    for (int row = 1; row <= 3; ++row)
        ini.WriteString(Section, passwordKey(row), passwords.at(row - 1));
    for (int row = 1; row <= 3; ++row)
        ini.WriteString(Section, securityKey(row), securityValues.at(static_cast<std::size_t>(RowSecurity(row))));
    for (int row = 1; row <= 3; ++row)
        ini.WriteString(Section, certificateKey(row), certificates_.at(row - 1));
    ini.WriteBool(Section, AlertOnlyNewKey, NewOnlyBox->isChecked());
    ini.WriteBool(Section, NotifyKey, NotifyBox->isChecked());
    for (int row = 1; row <= 3; ++row)
        ini.WriteString(Section, signInKey(row), signInValues.at(RowSignIn(row)));
    // A token key only where a row keeps a token, or kept one.
    for (int row = 1; row <= 3; ++row)
        if (!tokens.at(row - 1).isEmpty() || ini.ValueExists(Section, tokenKey(row)))
            ini.WriteString(Section, tokenKey(row), tokens.at(row - 1));
    saveSettings(ini);

    for (int row = 1; row <= 3; ++row) {
        StoredPassword& s = stored_.at(row - 1);
        if (!s.value.isEmpty() && !s.plain && !s.edited)
            continue; // still the value that could not be decrypted
        s = {passwords.at(row - 1), passwordField(row)->text(), false};
    }
    for (int row = 1; row <= 3; ++row) {
        StoredToken& t = tokens_.at(row - 1);
        t.value = tokens.at(row - 1);
        if (t.value.isEmpty())
            t.plain.reset();
    }
}

void TSetupDlg::OKBtnClick(QObject*) {
    checkAndClose(true);
}

void TSetupDlg::CancelBtnClick(QObject*) {
    checkAndClose(false);
}

void TSetupDlg::Button1Click(QObject*) {
    // The chooser is made the first time it is asked for, as a window of
    // this dialog, so that it stays usable while this dialog runs modally.
    if (!FileCtrls)
        Application->CreateForm<TFileCtrls>(this);
    FileCtrls->show();
    FileCtrls->raise();
    FileCtrls->activateWindow();
}

void TSetupDlg::StartAtLoginClick(QObject*) {
    // Started at login as it runs now: this program, with the settings file
    // it was told to use, into the status area, where a program that starts
    // with the session is looked for.
    QStringList command{ExecProgram(QCoreApplication::applicationFilePath()), QStringLiteral("--in-status-area")};
    if (!iniFileLocation().isEmpty())
        command << QStringLiteral("--settings") << QFileInfo(iniFileLocation()).absoluteFilePath();
    SetStartAtLogin(StartAtLogin->isChecked(),
                    {QStringLiteral("Tarvil"), QStringLiteral("Tells you when mail is waiting in your POP3 mailboxes"),
                     QGuiApplication::desktopFileName(), command});
}

void TSetupDlg::checkAndClose(bool moveFocus) {
    // A text that is no number raises the conversion error, shown by the
    // default exception display; the dialog stays open.
    const int minutes = StrToInt(CheckTime->text());
    if (minutes >= 600) {
        showIntervalBox(moveFocus);
        return;
    }
    closeFromButton(moveFocus ? mrOk : mrCancel);
}

void TSetupDlg::showIntervalBox(bool moveFocus) {
    if (intervalBox_) {
        intervalBox_->raise();
        intervalBox_->activateWindow();
        return;
    }
    // Shown without a nested loop: a check waiting on the network meanwhile
    // is not held up behind it.
    auto* box = new QMessageBox(QMessageBox::Information, MsgDlgCaption(mtInformation),
                                QStringLiteral("Please enter a number less than 600"), QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, moveFocus] {
        Guarded([this, moveFocus] {
            CheckTime->setText(QStringLiteral("599"));
            if (moveFocus)
                CheckTime->setFocus(Qt::OtherFocusReason);
        });
    });
    intervalBox_ = box;
    box->show();
}

void TSetupDlg::closeFromButton(int result) {
    // A save that fails is reported, and the dialog stays open with its values.
    if (!Guarded([this] { FormClose(this); }))
        return;
    closing_ = true;
    done(result);
    closing_ = false;
}

void TSetupDlg::closeEvent(QCloseEvent* event) {
    Guarded([this, event] {
        if (closing_ || !isVisible()) {
            event->accept();
            return;
        }
        // The window's own close command: no check, a save, and the dialog
        // closes even when the save failed (its error is reported and the
        // values stay in the fields), so that no file can hold the user in it.
        Guarded([this] { FormClose(this); });
        closing_ = true;
        done(mrCancel);
        closing_ = false;
        event->accept();
    });
}

void TSetupDlg::reject() {
    Guarded([this] { CancelBtn->click(); });
}

void TSetupDlg::keyPressEvent(QKeyEvent* event) {
    Guarded([this, event] {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            event->accept();
            CancelBtn->click();
            return;
        }
        QDialog::keyPressEvent(event);
    });
}

void TSetupDlg::showEvent(QShowEvent* event) {
    Guarded([this, event] {
        QDialog::showEvent(event);
        // The entry may have been changed since, by the desktop's own
        // settings or by hand.
        showStartAtLogin(StartAtLogin);
        if (!shown_) {
            shown_ = true;
            OKBtn->setFocus(Qt::OtherFocusReason);
        }
    });
}

void TSetupDlg::ShowLoadNotices() {
    for (const QString& message : std::exchange(loadErrors_, {}))
        HandleException(message);
    if (undecrypted_.isEmpty() || loadNoticeBox_)
        return;
    const QList<int> rows = std::exchange(undecrypted_, {});
    const bool one = rows.size() == 1;
    const QString accounts = (one ? QStringLiteral("account ") : QStringLiteral("accounts ")) + rowList(rows);
    const QString text =
        one ? QStringLiteral("The password of %1 could not be decrypted: its key is not at hand (the keyring may be "
                             "locked, or the key was lost), or the settings file was changed. The password field "
                             "of %1 has been left empty, and the stored password is kept until you enter it again "
                             "in the Setup dialog.")
                  .arg(accounts)
            : QStringLiteral("The passwords of %1 could not be decrypted: their key is not at hand (the keyring may "
                             "be locked, or the key was lost), or the settings file was changed. The password "
                             "fields of %1 have been left empty, and the stored passwords are kept until you enter "
                             "them again in the Setup dialog.")
                  .arg(accounts);
    auto* box = new QMessageBox(QMessageBox::Information, MsgDlgCaption(mtInformation), text, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    loadNoticeBox_ = box;
    box->show();
}
