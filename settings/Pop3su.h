// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Setup dialog: the three mail accounts, the check interval and the alert
// sound. Its controls are the program's settings in memory: the settings file
// is loaded into them when the dialog is made and saved from them at every
// close (OK, Cancel or the window's close command), never on a hide.
#include "mail/Account.h"
#include "mail/mailbase.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
#include <QMessageBox>
class QPushButton;
class TPasswordProtector;

// The full path of the settings file; set by the load, before the file is
// opened, and never changed afterwards.
extern QString IniFileName;
// The settings file's directory with its trailing "/"; set at the end of every
// save, and only there, so it is empty until the dialog has closed once.
extern QString IniDir;

// Where the settings file is, for an executable and a configuration directory:
// beside the executable (its extension, if any, replaced by ".ini") when that
// file exists, or when the executable runs from its build directory (the one
// that holds the build's CMakeCache.txt); else NAME.ini in the configuration
// directory, NAME being the program's name as its entry set it ("tarvil").
// An installed program never keeps its settings beside itself, whoever runs
// it and whatever it may write.
QString ChooseIniFileName(const QString& executablePath, const QString& configDir);

// Makes the load use this settings file instead of the one the rule above
// chooses (empty: the rule). Returns the previous choice.
QString SetIniFileLocation(const QString& fileName);

// The settings file the load will use: the one set with SetIniFileLocation,
// else the one the rule above chooses for this program and the program's
// configuration directory ($XDG_CONFIG_HOME/tarvil).
QString SettingsFileName();

// Why the program cannot start on the settings file the load will use, in one
// message naming it: its name, or a part it was made of (the executable's
// path, the configuration directory, the working directory for a relative
// name), is not UTF-8 text and so names another file; or it exists and is no
// regular file, is larger than 1 MiB, or cannot be read. Nothing when it can
// be used; a file that does not exist yet can.
std::optional<QString> SettingsFileProblem();

// The message that refuses a settings file whose name is not UTF-8 text,
// named as given (undecodable bytes as \xHH).
QString UnkeptSettingsNameMessage(const QString& fileName);

// The value of a CertificateN key for an account that has passed a check with
// its certificate verified.
inline const QString CertificateVerifiedMark = QStringLiteral("verified");

class TSetupDlg : public QDialog {
    Q_OBJECT
  public:
    explicit TSetupDlg(QWidget* owner = nullptr);
    ~TSetupDlg() override;

    QLabel* Label9 = nullptr;
    QLineEdit* CheckTime = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label5 = nullptr;
    QCheckBox* SoundBox = nullptr;
    QLineEdit* SoundFileName = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLineEdit* Server1 = nullptr;
    QLineEdit* Server2 = nullptr;
    QLineEdit* Server3 = nullptr;
    QLineEdit* UName1 = nullptr;
    QLineEdit* UName2 = nullptr;
    QLineEdit* UName3 = nullptr;
    QLineEdit* PWord1 = nullptr;
    QLineEdit* PWord2 = nullptr;
    QLineEdit* PWord3 = nullptr;
    // The heading "Security" and each row's choice: "SSL/TLS", "STARTTLS",
    // "None", in the order of TConnectionSecurity.
    QLabel* Label4 = nullptr;
    QComboBox* Security1 = nullptr;
    QComboBox* Security2 = nullptr;
    QComboBox* Security3 = nullptr;
    // The heading "Sign-in", right of Security, and each row's choice:
    // "Password" and "Browser (OAuth2)", in the order of TSignIn; the keys
    // SignIn1..3 ("Password", "OAuth2"). With OAuth2 the row's password
    // field is disabled and empty, and the row keeps the refresh token of
    // its sign-in, protected as passwords are, in Token1..3.
    QLabel* Label11 = nullptr;
    QComboBox* SignIn1 = nullptr;
    QComboBox* SignIn2 = nullptr;
    QComboBox* SignIn3 = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    // "Start Tarvil when I log in", beside OK and Cancel and last in the Tab
    // order. It shows and sets the desktop's autostart entry at once and is
    // not part of the settings file.
    QCheckBox* StartAtLogin = nullptr;
    // "Alert only for mail that arrived since the last check", below OK and
    // Cancel; the key AlertOnlyNew, after the others. Off by default: every
    // check then alerts for all the mail on the server.
    QCheckBox* NewOnlyBox = nullptr;
    // "Show new mail as a desktop notification", to the right of NewOnlyBox
    // and after it in the Tab order; the key Notify, after AlertOnlyNew. Off
    // by default: new mail is then announced by the timed alert.
    QCheckBox* NotifyBox = nullptr;

    // Sets IniFileName and loads the settings file into the controls.
    void FormCreate(QObject* Sender);
    // Saves the controls into the settings file, in one atomic replace, and
    // sets IniDir. Raises Exception when the save cannot be made; the file is
    // then as it was. The save may wait on the keyring for some seconds, with
    // the event loop running (see Saving).
    void FormClose(QObject* Sender);
    // Whether a save is in progress. SaveEnded follows its end, whether or
    // not it was made.
    bool Saving() const { return saving_; }
    // The interval check, then the close (and so the save).
    void OKBtnClick(QObject* Sender);
    void CancelBtnClick(QObject* Sender);
    // Shows the sound file chooser and brings it to the front.
    void Button1Click(QObject* Sender);
    // Writes or removes the autostart entry as the box now says; the box then
    // shows what the entry says.
    void StartAtLoginClick(QObject* Sender);

    // Reports what the load found, once the main window is up: passwords that
    // could not be decrypted (one information box naming the account rows),
    // and a failed rewrite of passwords found in clear. Opens no nested loop.
    void ShowLoadNotices();

    // Places the controls at their design bounds, scaled to the screen, and
    // widens (or heightens) any control whose caption would be cut with the
    // fonts in use, moving its neighbours on so that the arrangement holds.
    void ArrangeControls();

    // The account of a row (1 to 3) as its fields stand now, in one value:
    // what a check of the row takes, asked for at the moment of use.
    TAccount Account(int row) const;
    // The connection security chosen in an account row (1 to 3).
    TConnectionSecurity RowSecurity(int row) const;
    void SetRowSecurity(int row, TConnectionSecurity security);
    // How an account row (1 to 3) signs in. Setting it shows the choice and
    // enables or disables (and empties) the password field; it forgets
    // nothing, as the user's choice of another one does.
    TSignIn RowSignIn(int row) const;
    void SetRowSignIn(int row, TSignIn signIn);
    // The refresh token an OAuth2 row keeps, decrypted; empty when it keeps
    // none, or none that could be decrypted (the stored value then waits,
    // kept in the file, until a new one replaces it).
    QString RowRefreshToken(int row) const;
    // Keeps a new refresh token for a row (the empty text: none) while the
    // row is still this account (its server, user name and sign-in;
    // otherwise nothing happens), and writes that one key, protected, into
    // the settings file at once, in place, in one atomic replace, leaving
    // every other key and the other edits open in the dialog as they are.
    // While the file holds another account for the row, the key waits for
    // the next save. Editing the row's server, user name or sign-in forgets
    // the token. Raises Exception when the token cannot be protected or the
    // file cannot be written; the token is then kept for the next save.
    void RecordRefreshToken(int row, const TAccount& account, const QString& token);
    // What the settings remember of a row's certificate: a pinned SHA-256
    // fingerprint, CertificateVerifiedMark, or nothing while the account is
    // new (from the moment its server or security is entered until its first
    // verified check). Editing the row's server or security clears it.
    QString RowCertificate(int row) const;
    // The row's pinned fingerprint, or empty.
    QString RowPin(int row) const;
    // Whether the row's stored password could not be decrypted and no new
    // one has been typed: its field is empty while the stored value waits.
    bool RowPasswordLost(int row) const;
    // Whether the row's account is new, so that pinning may be offered.
    bool RowIsNew(int row) const;
    // Records a pin or the verified mark for a row that still has this
    // server and security (otherwise nothing happens), and writes that one
    // key into the settings file at once, in place, leaving every other key
    // and the other edits open in the dialog as they are. While the file
    // holds another server or security for the row, the key waits for the
    // next save, to go in beside the ones it belongs to. Raises Exception
    // when the file cannot be written.
    void RecordCertificate(int row, const QString& server, TConnectionSecurity security, const QString& value);

    // The information box of a refused interval, while it is up.
    QMessageBox* IntervalBox() const;
    // The box about passwords that could not be decrypted, while it is up.
    QMessageBox* LoadNoticeBox() const;
    // The protection of the passwords (its key store).
    const TPasswordProtector* Protector() const { return protector_.get(); }

    // An interval check that fails runs no close; Esc comes here too.
    void reject() override;

  signals:
    // The user edited the server, user name or password of an account row (1 to 3).
    void RowEdited(int row);
    // A save has ended.
    void SaveEnded();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // The stored form of a row's password as the file holds it.
    struct StoredPassword {
        QString value;                // protected form in the file (empty: none)
        std::optional<QString> plain; // its password, when it could be decrypted
        bool edited = false;          // the field changed since it was loaded
    };
    // A row's refresh token: the one held, and its protected form as the
    // file holds it.
    struct StoredToken {
        QString value;                // protected form in the file (empty: none)
        std::optional<QString> plain; // the token (none: none held, or one that cannot be decrypted)
    };

    void createControls();
    void checkAndClose(bool moveFocus);
    void closeFromButton(int result);
    void showIntervalBox(bool moveFocus);
    QLineEdit* passwordField(int row) const;
    QLineEdit* serverField(int row) const;
    QLineEdit* userField(int row) const;
    QComboBox* securityBox(int row) const;
    QComboBox* signInBox(int row) const;
    // Shows the password field as the row's sign-in wants it.
    void showPasswordFor(int row);

    std::unique_ptr<TPasswordProtector> protector_;
    std::array<StoredPassword, 3> stored_;
    std::array<QString, 3> certificates_;
    std::array<int, 3> securityShown_{};
    std::array<int, 3> signInShown_{};
    std::array<StoredToken, 3> tokens_;
    QList<int> undecrypted_;
    QStringList loadErrors_;
    QPointer<QMessageBox> intervalBox_;
    QPointer<QMessageBox> loadNoticeBox_;
    bool closing_ = false;
    bool shown_ = false;
    bool saving_ = false;
};

extern TSetupDlg* SetupDlg;
