// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/Secrets.h"

#include "desktop/SessionBus.h"
#include "platform/Exception.h"
#include "platform/Identity.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>

// GLib's headers name a field "signals", which Qt's keyword would replace.
// The alias is read by its D-Bus path (an interface libsecret marks as open
// to change): the plain lookup by alias takes an unset default for the login
// keyring, where storing would ask the user to make a keyring.
#undef signals
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#define signals Q_SIGNALS

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int KeySize = 32;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;

const QString ServicePrefix = QStringLiteral("enc1k:");
const QString FilePrefix = QStringLiteral("enc1f:");

// The keyring entry's service and key names: the program's own name as
// people read it.
QString keyringService() {
    return ProgramIdentity().DisplayName;
}
const QString KeyringKey = QStringLiteral("settings password key");
QString keyFileName() {
    return ProgramIdentity().Name + QStringLiteral(".key");
}

TSecretsOptions& currentOptions() {
    static TSecretsOptions options;
    return options;
}

void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

QByteArray randomBytes(int count) {
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        throw EOutOfResources(QStringLiteral("No random numbers are available to protect the passwords"));
    return bytes;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytesOf(const QByteArray& a) {
    return reinterpret_cast<const unsigned char*>(a.constData());
}

// nonce | ciphertext | tag
QByteArray encrypt(const QByteArray& key, const QByteArray& aad, const QByteArray& plain) {
    const QByteArray nonce = randomBytes(NonceSize);
    QByteArray out(NonceSize + plain.size() + TagSize, '\0');
    std::copy(nonce.begin(), nonce.end(), out.begin());
    auto* text = reinterpret_cast<unsigned char*>(out.data()) + NonceSize;
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    int total = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(aad), static_cast<int>(aad.size())) == 1 &&
              EVP_EncryptUpdate(ctx.get(), text, &len, bytesOf(plain), static_cast<int>(plain.size())) == 1;
    if (ok) {
        total = len;
        ok = EVP_EncryptFinal_ex(ctx.get(), text + total, &len) == 1;
        total += len;
    }
    ok =
        ok && total == plain.size() && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, text + total) == 1;
    if (!ok)
        throw Exception(QStringLiteral("The passwords could not be protected"));
    return out;
}

std::optional<QByteArray> decrypt(const QByteArray& key, const QByteArray& aad, const QByteArray& sealed) {
    if (key.size() != KeySize || sealed.size() < NonceSize + TagSize)
        return std::nullopt;
    const qsizetype textSize = sealed.size() - NonceSize - TagSize;
    QByteArray tag = sealed.right(TagSize);
    // One byte more than the text, so that even an empty text has room.
    QByteArray plain(textSize + 1, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    int total = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), bytesOf(sealed)) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(aad), static_cast<int>(aad.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), out, &len, bytesOf(sealed) + NonceSize, static_cast<int>(textSize)) == 1;
    if (ok) {
        total = len;
        ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) == 1 &&
             EVP_DecryptFinal_ex(ctx.get(), out + total, &len) > 0;
        total += len;
    }
    if (!ok || total != textSize) {
        wipe(plain);
        return std::nullopt;
    }
    plain.truncate(textSize);
    return plain;
}

// --- The Secret Service through libsecret ---

// The keyring entry, as QtKeychain stored it before: its schema, "user" the
// key's name, "server" the service, "type" base64 (the secret is the key in
// base64). Entries made by earlier versions are found and read alike.
const SecretSchema* keySchema() {
    static const SecretSchema schema = {"org.qt.keychain",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"type", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

template <class T> struct GUnref {
    void operator()(T* p) const { g_object_unref(p); }
};
template <class T> using GOwned = std::unique_ptr<T, GUnref<T>>;
using Attributes = std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)>;
using Value = std::unique_ptr<SecretValue, decltype(&secret_value_unref)>;

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    GError** operator&() { return &error; }
    bool is(GQuark domain, int code) const { return error && g_error_matches(error, domain, code); }
};

Attributes keyAttributes(bool withType) {
    Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free), &g_hash_table_unref);
    g_hash_table_insert(attributes.get(), g_strdup("user"), g_strdup(KeyringKey.toUtf8().constData()));
    g_hash_table_insert(attributes.get(), g_strdup("server"), g_strdup(keyringService().toUtf8().constData()));
    if (withType)
        g_hash_table_insert(attributes.get(), g_strdup("type"), g_strdup("base64"));
    return attributes;
}

// The key held in a secret: base64 text (as stored), or the 32 bytes.
std::optional<QByteArray> keyOf(SecretValue* value) {
    gsize size = 0;
    const gchar* data = secret_value_get(value, &size);
    QByteArray bytes(data, static_cast<qsizetype>(size));
    if (bytes.size() == KeySize)
        return bytes;
    auto decoded = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
    wipe(bytes);
    if (decoded && decoded.decoded.size() == KeySize)
        return decoded.decoded;
    wipe(decoded.decoded);
    return std::nullopt;
}

// One conversation with the keyring, on a thread of its own so that the
// caller can give up on it at any moment. Its stage tells the caller which
// time limit applies: reaching the service and searching (ServiceTimeout),
// or reading, unlocking and storing, which may wait for the user
// (JobTimeout).
struct KeyringCall {
    enum Stage { Reach, Job };
    std::atomic<int> stage{Reach};
    std::atomic<bool> done{false};
    GCancellable* cancellable = g_cancellable_new();
    // In: the key to store where there is none, and whether a locked entry
    // is to be unlocked and read, or only taken as there.
    QByteArray candidate;
    bool unlock = true;
    // Out.
    TSecretServiceState state = TSecretServiceState::NoAnswer;
    std::optional<QByteArray> key; // read, or stored now
    bool lockedThere = false;      // the entry is there, locked, not read

    ~KeyringCall() {
        wipe(candidate);
        if (key)
            wipe(*key);
        g_object_unref(cancellable);
    }
    KeyringCall() = default;
    KeyringCall(const KeyringCall&) = delete;
    KeyringCall& operator=(const KeyringCall&) = delete;

    void run() {
        ErrorHolder error;
        GOwned<SecretService> service(
            secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, &error));
        if (!service) {
            // Nothing on the bus offers or can start the service.
            if (error.is(G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                error.is(G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
                state = TSecretServiceState::NoService;
            return;
        }
        // The entry, locked or not (unlocked ones first); no unlock asked.
        GList* found = secret_service_search_sync(service.get(), nullptr, keyAttributes(false).get(),
                                                  SECRET_SEARCH_NONE, cancellable, &error);
        if (error.error) {
            if (error.is(G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN))
                state = TSecretServiceState::NoService;
            return;
        }
        if (found) {
            GOwned<SecretItem> item(SECRET_ITEM(g_object_ref(found->data)));
            g_list_free_full(found, g_object_unref);
            readKey(service.get(), item.get());
            return;
        }
        // A new entry goes into the default collection. Where there is none,
        // storing would ask the user to make a keyring at start-up; where it
        // is locked, it may hide our entry from the search. No new key then.
        gchar* alias =
            secret_service_read_alias_dbus_path_sync(service.get(), SECRET_COLLECTION_DEFAULT, cancellable, &error);
        if (error.error)
            return;
        if (!alias) {
            state = TSecretServiceState::CannotStore;
            return;
        }
        GOwned<SecretCollection> collection(secret_collection_new_for_dbus_path_sync(
            service.get(), alias, SECRET_COLLECTION_NONE, cancellable, &error));
        g_free(alias);
        if (error.error)
            return;
        if (!collection || secret_collection_get_locked(collection.get())) {
            state = TSecretServiceState::CannotStore;
            return;
        }
        stage = Job;
        QByteArray text = candidate.toBase64();
        Value value(secret_value_new(text.constData(), text.size(), "text/plain"), &secret_value_unref);
        wipe(text);
        const QByteArray keyLabel = (keyringService() + QStringLiteral(" settings password key")).toUtf8();
        GOwned<SecretItem> stored(secret_item_create_sync(collection.get(), keySchema(), keyAttributes(true).get(),
                                                          keyLabel.constData(), value.get(), SECRET_ITEM_CREATE_NONE,
                                                          cancellable, &error));
        if (stored) {
            key = candidate;
            state = TSecretServiceState::Ready;
        } else {
            state = TSecretServiceState::CannotStore;
        }
    }

    // Our key is there. Reading it may ask the user to unlock the keyring;
    // whatever the answer, this key is never replaced by a new one.
    void readKey(SecretService* service, SecretItem* item) {
        state = TSecretServiceState::KeyLocked;
        if (secret_item_get_locked(item)) {
            if (!unlock) {
                lockedThere = true;
                return;
            }
            stage = Job;
            ErrorHolder error;
            GList* objects = g_list_append(nullptr, item);
            GList* unlocked = nullptr;
            const gint count = secret_service_unlock_sync(service, objects, cancellable, &unlocked, &error);
            g_list_free(objects);
            g_list_free_full(unlocked, g_object_unref);
            if (count < 1)
                return;
        }
        stage = Job;
        ErrorHolder error;
        if (!secret_item_load_secret_sync(item, cancellable, &error))
            return;
        Value value(secret_item_get_secret(item), &secret_value_unref);
        if (!value)
            return;
        key = keyOf(value.get());
        if (key)
            state = TSecretServiceState::Ready;
    }
};

// Runs the call on a thread and waits for it, with the event loop running
// (no user input), each stage within its limit. A call that runs over is
// cancelled; one that does not end soon after is left to end on its own,
// holding its own state: nothing waits for it.
std::shared_ptr<KeyringCall> runKeyringCall(std::shared_ptr<KeyringCall> call, const TSecretsOptions& options) {
    std::thread worker([call] {
        call->run();
        call->done = true;
    });
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    int stage = call->stage;
    bool cancelled = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (call->done) {
            loop.quit();
            return;
        }
        if (call->stage != stage) {
            stage = call->stage;
            clock.restart();
        }
        const int limit = stage == KeyringCall::Reach ? options.ServiceTimeout : options.JobTimeout;
        if (!cancelled && clock.elapsed() >= limit) {
            cancelled = true;
            g_cancellable_cancel(call->cancellable);
            clock.restart();
        } else if (cancelled && clock.elapsed() >= 1000) {
            loop.quit();
        }
    });
    poll.start(10);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!call->done) {
        worker.detach();
        return nullptr;
    }
    worker.join();
    return call;
}
// --- The key file ---

// A descriptor, closed when its holder goes.
class TDescriptor {
  public:
    explicit TDescriptor(int fd = -1) : fd_(fd) {}
    ~TDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TDescriptor(TDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TDescriptor& operator=(TDescriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int Fd() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

bool writeAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// A name for a temporary file beside the key file, not yet taken by chance.
QByteArray temporaryName() {
    return "." + QFile::encodeName(keyFileName()) + "." + randomBytes(9).toBase64(QByteArray::Base64UrlEncoding);
}
} // namespace

TSecretsOptions SetSecretsOptions(const TSecretsOptions& options) {
    return std::exchange(currentOptions(), options);
}

TSecretsOptions SecretsOptions() {
    return currentOptions();
}

TPasswordProtector::TPasswordProtector(TSecretsOptions options) : options_(std::move(options)) {
    if (options_.ConfigDir.isEmpty())
        options_.ConfigDir = ProgramConfigDir();
}

TPasswordProtector::~TPasswordProtector() {
    if (serviceKey_)
        wipe(*serviceKey_);
    if (fileKey_)
        wipe(*fileKey_);
}

QString TPasswordProtector::KeyFilePath() const {
    return QDir(options_.ConfigDir).filePath(keyFileName());
}

QStringList TPasswordProtector::TakeNotices() {
    return std::exchange(notices_, {});
}

bool TPasswordProtector::IsProtected(const QString& value) {
    // "enc", one or more digits, any lower-case letters, then ":".
    if (!value.startsWith(QLatin1String("enc")))
        return false;
    qsizetype at = 3;
    const qsizetype digits = at;
    while (at < value.size() && value.at(at) >= QLatin1Char('0') && value.at(at) <= QLatin1Char('9'))
        ++at;
    if (at == digits)
        return false;
    while (at < value.size() && value.at(at) >= QLatin1Char('a') && value.at(at) <= QLatin1Char('z'))
        ++at;
    return at < value.size() && value.at(at) == QLatin1Char(':');
}

void TPasswordProtector::Prepare(const QStringList& storedValues) {
    if (prepared_)
        return;
    prepared_ = true;
    for (const QString& value : storedValues)
        if (value.startsWith(FilePrefix))
            keyFileKey(false);
    if (options_.UseSecretService)
        fetchFromSecretService();
    newStore_ = serviceKey_ ? TKeyStore::SecretService : TKeyStore::KeyFile;
}

void TPasswordProtector::fetchFromSecretService() {
    // Without a session bus, none is started for the keyring: the key file.
    if (!SessionBusAvailable()) {
        state_ = TSecretServiceState::NoBus;
        return;
    }
    auto call = std::make_shared<KeyringCall>();
    call->candidate = randomBytes(KeySize);
    const auto done = runKeyringCall(call, options_);
    state_ = done ? done->state : TSecretServiceState::NoAnswer;
    if (done && done->state == TSecretServiceState::Ready && done->key) {
        serviceKey_ = done->key;
        serviceKeyStored_ = true;
    }
}

void TPasswordProtector::ConfirmKeys() {
    Prepare();
    if (serviceKey_) {
        serviceKeyStored_ = false;
        if (options_.UseSecretService && SessionBusAvailable()) {
            // The entry gone: our key goes back in; another key there: that
            // one is the key now; a locked entry: taken as ours, unasked.
            auto call = std::make_shared<KeyringCall>();
            call->candidate = *serviceKey_;
            call->unlock = false;
            const auto done = runKeyringCall(call, options_);
            if (done && done->state == TSecretServiceState::Ready && done->key) {
                serviceKey_ = done->key;
                serviceKeyStored_ = true;
            } else if (done && done->lockedThere) {
                serviceKeyStored_ = true;
            }
        }
        newStore_ = serviceKeyStored_ ? TKeyStore::SecretService : TKeyStore::KeyFile;
    }
    if (fileKey_) {
        // The file read afresh: gone, it is made again with the key in use.
        QByteArray key = std::move(*fileKey_);
        fileKey_.reset();
        fileKeyLooked_ = false;
        if (!keyFileExists() && writeKeyFile(key)) {
            fileKeyLooked_ = true;
            fileKey_ = std::move(key);
        } else {
            wipe(key);
            keyFileKey(false);
        }
    }
}

int TPasswordProtector::keyDirectory(bool create) {
    const QByteArray dir = QFile::encodeName(options_.ConfigDir);
    TDescriptor fd(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    if (!fd && errno == ENOENT && create) {
        // Made private to the user from the start; the directories above it
        // as the system makes them.
        QDir().mkpath(QFileInfo(options_.ConfigDir).absolutePath());
        ::mkdir(dir.constData(), 0700);
        fd = TDescriptor(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    }
    if (!fd)
        return -1;
    struct stat st {};
    if (::fstat(fd.Fd(), &st) != 0)
        return -1;
    // Whoever can change the directory can remove or replace the key file in
    // it: it must be the user's own, and no one else's to write to.
    bool usable = st.st_uid == ::geteuid();
    if (usable && (st.st_mode & 022) != 0) {
        usable = ::fchmod(fd.Fd(), 0700) == 0;
        if (usable && !keyDirectoryRepaired_) {
            keyDirectoryRepaired_ = true;
            notices_ << QStringLiteral("The directory %1, which holds the key file that protects the saved "
                                       "passwords, could be changed by other users, who could have removed or "
                                       "replaced the key file. It has been made private to you (mode 700)")
                            .arg(options_.ConfigDir);
        }
    }
    if (!usable) {
        if (!keyDirectoryRefused_) {
            keyDirectoryRefused_ = true;
            notices_ << QStringLiteral("The directory %1, which holds the key file, is not a directory of your own "
                                       "that only you can change, so the key file in it has not been used, and the "
                                       "passwords it protects cannot be decrypted. Make the directory yours with "
                                       "mode 700")
                            .arg(options_.ConfigDir);
        }
        return -1;
    }
    return fd.Release();
}

bool TPasswordProtector::keyFileExists() {
    const TDescriptor dir(keyDirectory(false));
    struct stat st {};
    return dir && ::fstatat(dir.Fd(), QFile::encodeName(keyFileName()).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<QByteArray> TPasswordProtector::readKeyFile() {
    const TDescriptor dir(keyDirectory(false));
    if (!dir)
        return std::nullopt;
    const int fd = ::openat(dir.Fd(), QFile::encodeName(keyFileName()).constData(),
                            O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    struct stat st {};
    const bool opened = fd >= 0 && ::fstat(fd, &st) == 0;
    // Only a regular file of the user's own is a key file.
    if (!opened || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        if (fd >= 0)
            ::close(fd);
        if ((fd >= 0 || errno != ENOENT) && !fileKeyRefused_) {
            fileKeyRefused_ = true;
            notices_ << QStringLiteral("The key file %1 is not a file of your own that only you can read, so it "
                                       "has not been used, and the passwords it protects cannot be decrypted. "
                                       "Make it yours with mode 600, or remove it and type the passwords again")
                            .arg(KeyFilePath());
        }
        return std::nullopt;
    }
    if ((st.st_mode & 077) != 0) {
        // Ours, but others could read or change it: made private to us.
        if (::fchmod(fd, 0600) != 0) {
            ::close(fd);
            return std::nullopt;
        }
        notices_ << QStringLiteral("The key file %1, which protects the saved passwords, could be read or changed "
                                   "by other users. It has been made private to you (mode 600); if someone else "
                                   "may have read it, change your mail passwords")
                        .arg(KeyFilePath());
    }
    QByteArray key(KeySize + 1, '\0');
    qsizetype got = 0;
    while (got < key.size()) {
        const ssize_t n = ::read(fd, key.data() + got, static_cast<size_t>(key.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    if (got != KeySize) {
        wipe(key);
        return std::nullopt;
    }
    key.truncate(KeySize);
    return key;
}

bool TPasswordProtector::writeKeyFile(const QByteArray& key) {
    // Written in the directory checked, under a temporary name made
    // exclusively with mode 0600, then linked to its name, which fails if one
    // has appeared meanwhile. The key file is never seen half-written.
    const TDescriptor directory(keyDirectory(true));
    if (!directory)
        return false;
    const int dir = directory.Fd();
    const QByteArray name = QFile::encodeName(keyFileName());
    const QByteArray temp = temporaryName();
    const int fd = ::openat(dir, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, key) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::linkat(dir, temp.constData(), dir, name.constData(), 0) != 0) {
        ok = false;
        if (errno != EEXIST) {
            // A file system without hard links: create the name exclusively.
            const int out = ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (out >= 0) {
                ok = writeAll(out, key) && ::fsync(out) == 0;
                ok = (::close(out) == 0) && ok;
                if (!ok)
                    ::unlinkat(dir, name.constData(), 0);
            }
        }
    }
    ::unlinkat(dir, temp.constData(), 0);
    if (ok)
        ::fsync(dir);
    return ok;
}

const QByteArray* TPasswordProtector::keyFileKey(bool create) {
    if (fileKey_)
        return &*fileKey_;
    if (keyFileExists()) {
        // A key file that cannot be read, or is refused, stays as it is: it
        // may be the only copy of the key to passwords saved before.
        if (!fileKeyLooked_) {
            fileKeyLooked_ = true;
            fileKey_ = readKeyFile();
        }
        return fileKey_ ? &*fileKey_ : nullptr;
    }
    // A directory refused holds no key file of ours, and gets none.
    if (!create || keyDirectoryRefused_)
        return nullptr;
    QByteArray key = randomBytes(KeySize);
    writeKeyFile(key);
    wipe(key);
    // Made by us, or by someone else first (then theirs is the key): either
    // way the key is read back from the file.
    fileKeyLooked_ = true;
    fileKey_ = readKeyFile();
    return fileKey_ ? &*fileKey_ : nullptr;
}

std::optional<QString> TPasswordProtector::reveal(const QString& value, bool storedKeysOnly) {
    if (!IsProtected(value))
        return value;
    const QByteArray* key = nullptr;
    QString prefix;
    if (value.startsWith(ServicePrefix)) {
        prefix = ServicePrefix;
        if (serviceKey_ && (serviceKeyStored_ || !storedKeysOnly))
            key = &*serviceKey_;
    } else if (value.startsWith(FilePrefix)) {
        prefix = FilePrefix;
        key = keyFileKey(false);
    }
    if (!key)
        return std::nullopt;
    const auto sealed =
        QByteArray::fromBase64Encoding(value.mid(prefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!sealed)
        return std::nullopt;
    auto plain = decrypt(*key, prefix.toLatin1(), *sealed);
    if (!plain)
        return std::nullopt;
    const QString password = QString::fromUtf8(*plain);
    wipe(*plain);
    return password;
}

std::optional<QString> TPasswordProtector::Reveal(const QString& value) {
    return reveal(value, false);
}

bool TPasswordProtector::Stands(const QString& storedValue) {
    return IsProtected(storedValue) && reveal(storedValue, true).has_value();
}

QString TPasswordProtector::Protect(const QString& password) {
    if (password.isEmpty())
        return QString();
    Prepare();
    const QByteArray* key = nullptr;
    QString prefix;
    if (newStore_ == TKeyStore::SecretService && serviceKey_ && serviceKeyStored_) {
        key = &*serviceKey_;
        prefix = ServicePrefix;
    } else {
        key = keyFileKey(true);
        prefix = FilePrefix;
    }
    if (!key)
        throw Exception(keyDirectoryRefused_
                            ? QStringLiteral("The passwords cannot be protected: the directory %1, which holds the key "
                                             "file, is not a directory of your own that only you can change. Make it "
                                             "yours with mode 700")
                                  .arg(options_.ConfigDir)
                        : fileKeyRefused_
                            ? QStringLiteral("The passwords cannot be protected: the key file %1 is not a file of your "
                                             "own that only you can read. Make it yours with mode 600, or remove it")
                                  .arg(KeyFilePath())
                            : QStringLiteral("The passwords cannot be protected: no key could be read or made in %1")
                                  .arg(KeyFilePath()));
    QByteArray plain = password.toUtf8();
    const QByteArray sealed = encrypt(*key, prefix.toLatin1(), plain);
    wipe(plain);
    return prefix + QString::fromLatin1(sealed.toBase64());
}
