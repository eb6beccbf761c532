// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Protected passwords. A password is stored as AES-256-GCM ciphertext under a
// 32-byte key made once per user. The key lives in the Secret Service (the
// desktop's keyring, reached through libsecret: the one service that is asked
// whether the key exists, and where it is read and written), or, where the
// session offers none, in a key file in the user's configuration directory.
// The key file is used only as a regular file of the user's own that no one
// else may read or change: one that others may read is made 0600, any other
// is refused (not read, not used, not replaced). Whoever can change its
// directory can remove or replace it: the directory is used only as one of
// the user's own that no one else may write to; one that others may write to
// is made 0700, one of another user's is refused (its key file not read, none
// made there).
//
// The protected form is text: a tag naming the store that holds the key, then
// base64 of the 12-byte nonce, the ciphertext and the 16-byte tag:
//   enc1k:<base64>   key in the Secret Service
//   enc1f:<base64>   key in the key file
// Any value beginning with "enc", digits, lower-case letters and ":" counts as
// protected (a later form included), so a protected value is never taken for
// a password typed in clear.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// Where the key for new values is kept.
enum class TKeyStore { SecretService, KeyFile };

// What the session's Secret Service did for us.
enum class TSecretServiceState {
    NotAsked,    // not looked for: the key file alone was chosen
    NoBus,       // no session bus
    NoService,   // nothing on the bus offers or can start org.freedesktop.secrets
    NoAnswer,    // a service exists but did not answer within the time limit
    KeyLocked,   // the key is there but could not be read: a locked keyring,
                 // an unlock refused or not answered in time
    CannotStore, // no key found, and none is made: the keyring has no default
                 // collection, or it is locked (and may hide the key), or it
                 // would not store one
    Ready,       // the key was read, or made and stored
};

struct TSecretsOptions {
    // Where the key file lives; empty: the user's configuration directory.
    QString ConfigDir;
    // Whether to use the Secret Service at all; false: the key file alone.
    bool UseSecretService = true;
    // How long to wait for a Secret Service that exists to answer (one that is
    // still starting, at login), in milliseconds.
    int ServiceTimeout = 5000;
    // The time limit of every keyring read or write (an unlock prompt can wait
    // for ever), in milliseconds.
    int JobTimeout = 15000;
};

// The options new protectors take; returns the previous ones.
TSecretsOptions SetSecretsOptions(const TSecretsOptions& options);
TSecretsOptions SecretsOptions();

class TPasswordProtector {
  public:
    explicit TPasswordProtector(TSecretsOptions options = SecretsOptions());
    ~TPasswordProtector();
    TPasswordProtector(const TPasswordProtector&) = delete;
    TPasswordProtector& operator=(const TPasswordProtector&) = delete;

    // Fetches, once, the keys that the stored values need and the key for new
    // values, waiting on the keyring within the time limits. Later calls, and
    // Protect() and Reveal(), never wait on the keyring. A key found in a
    // store is never replaced: a locked keyring is never taken for one that
    // holds no key yet.
    void Prepare(const QStringList& storedValues = {});

    // Before a save: reads each key in use back from where it is kept, so
    // that no value is saved under a key that is no longer stored. A key that
    // is gone is written there again; one that was changed there is taken from
    // there; a keyring that can no longer be reached gives way to the key file.
    // Waits on the keyring within the time limits (a locked keyring that holds
    // the key is not asked to unlock). Stands() then tells which stored values
    // may be saved again as they are.
    void ConfirmKeys();

    // Whether a protected value decrypts under a key that is stored where it
    // is kept (as last read or confirmed).
    bool Stands(const QString& storedValue);

    // Whether a stored value is in a protected form (rather than a password
    // written in clear).
    static bool IsProtected(const QString& value);

    // The password of a protected value; nothing when it cannot be decrypted
    // (its key is not at hand, or the value was changed).
    std::optional<QString> Reveal(const QString& value);

    // The protected form of a password, under a fresh random nonce; an empty
    // password stays empty. Raises Exception when no key can be had.
    QString Protect(const QString& password);

    TKeyStore NewValueStore() const { return newStore_; }
    TSecretServiceState ServiceState() const { return state_; }
    QString KeyFilePath() const;

    // What was done about the key file or its directory that the user should
    // know (it was made private, or it was refused), in plain words, each
    // said once.
    QStringList TakeNotices();

  private:
    const QByteArray* keyFileKey(bool create);
    // The key file's directory, opened for the caller to close, when it may
    // hold the key file: made private first where others could write to it;
    // -1 where it is refused or cannot be opened (create: where it does not
    // exist, it is made, mode 0700).
    int keyDirectory(bool create);
    bool keyFileExists();
    std::optional<QByteArray> readKeyFile();
    bool writeKeyFile(const QByteArray& key);
    void fetchFromSecretService();
    std::optional<QString> reveal(const QString& value, bool storedKeysOnly);

    TSecretsOptions options_;
    bool prepared_ = false;
    TSecretServiceState state_ = TSecretServiceState::NotAsked;
    TKeyStore newStore_ = TKeyStore::KeyFile;
    std::optional<QByteArray> serviceKey_;
    bool serviceKeyStored_ = false; // the keyring holds serviceKey_
    std::optional<QByteArray> fileKey_;
    bool fileKeyLooked_ = false;
    bool fileKeyRefused_ = false;
    bool keyDirectoryRepaired_ = false;
    bool keyDirectoryRefused_ = false;
    QStringList notices_;
};
