/*
 * Seals the passwords kept in the settings with AES-256-GCM, under a 32-byte key held either in
 * the desktop keyring or in a key file in the configuration directory. Prepare() settles which key
 * new values get: the keyring's if it could be read or stored within the time limits, else the key
 * file's. Protect() calls it, seals the password and puts the prefix of the store in front.
 * Reveal() picks the key by that prefix but does not call Prepare(), so values under the keyring
 * key open only after Prepare() has run. The destructor wipes the keys the object holds.
 */
#include "platform/Secrets.h"

#include "platform/Exception.h"
#include "platform/SessionBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>

#include <qt6keychain/keychain.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Sizes in bytes: 32 is the AES-256 key, and 12 and 16 are the GCM nonce and tag. They fix the
// layout of stored values and the length of the key file, so changing one makes earlier values
// unreadable.
constexpr int KeySize = 32;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;

// The prefix tells Reveal() which key to use and is also authenticated with the text. Both
// prefixes must keep the form that IsProtected() accepts.
const QString ServicePrefix = QStringLiteral("enc1k:");
const QString FilePrefix = QStringLiteral("enc1f:");

// The keyring entry: QtKeychain's service and key.
const QString KeyringService = QStringLiteral("Tarvil");
// The search in findKeyItems() and the QtKeychain jobs must use the same service and key strings,
// or a stored key would not be found and a second one could be made.
const QString KeyringKey = QStringLiteral("settings password key");
const QString KeyFileName = QStringLiteral("tarvil.key");

const QString SecretsName = QStringLiteral("org.freedesktop.secrets");
const QString SecretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString SecretsInterface = QStringLiteral("org.freedesktop.Secret.Service");

// A static inside the function is built at the first call, so the options do not depend on the
// order in which globals are initialised.
TSecretsOptions& currentOptions() {
    static TSecretsOptions options;
    return options;
}

// OPENSSL_cleanse is not optimised away as a plain memset may be. The non-const data() detaches
// first, so when the bytes are shared with another QByteArray, only this copy is cleared and the
// other stays usable.
void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

// Never returns weak or partial bytes: it throws when the generator fails. Used for both keys and
// nonces.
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
    // A fresh nonce for every call, since GCM loses its protection when a nonce repeats under one
    // key. The same password sealed twice therefore gives two different values.
    const QByteArray nonce = randomBytes(NonceSize);
    // An 8-byte password gives 12 + 8 + 16 = 36 bytes.
    QByteArray out(NonceSize + plain.size() + TagSize, '\0');
    std::copy(nonce.begin(), nonce.end(), out.begin());
    auto* text = reinterpret_cast<unsigned char*>(out.data()) + NonceSize;
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    int total = 0;
    // The order matters: the cipher is chosen first, then the nonce length, then key and nonce are
    // given. The update with a null output only feeds in the aad, which must come before the text.
    // The && chain stops at the first failure, a missing context included.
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
    // GCM does not pad, so the ciphertext is as long as the text, and text + total is exactly
    // where the 16 tag bytes belong. The tag exists only after the final step.
    ok =
        ok && total == plain.size() && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, text + total) == 1;
    if (!ok)
        throw Exception(QStringLiteral("The passwords could not be protected"));
    return out;
}

// Undoes encrypt(). Gives nothing for a key of the wrong size, input too short, or a wrong key,
// aad or altered byte, without telling these cases apart.
std::optional<QByteArray> decrypt(const QByteArray& key, const QByteArray& aad, const QByteArray& sealed) {
    // The shortest input is 12 + 16 = 28 bytes, an empty text; without this check textSize below
    // could be negative.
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
        // The update has already written text that is not yet verified. Only the final step
        // compares the tag, so the tag must be set before it and nothing may be returned until it
        // succeeds.
        total = len;
        ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) == 1 &&
             EVP_DecryptFinal_ex(ctx.get(), out + total, &len) > 0;
        total += len;
    }
    // Unverified text is wiped, not handed out.
    if (!ok || total != textSize) {
        wipe(plain);
        return std::nullopt;
    }
    // Drops the spare byte added above.
    plain.truncate(textSize);
    return plain;
}

// --- The Secret Service over D-Bus: is there one, does it hold our key ---

QDBusMessage busCall(const QDBusConnection& bus, const QString& service, const QString& path, const QString& iface,
                     const QString& method, const QVariantList& args, int timeout) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, iface, method);
    message.setArguments(args);
    return bus.call(message, QDBus::Block, timeout);
}

// An error, or no reply in time, is not a ReplyMessage, so callers treat both as no answer.
bool answered(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage;
}

// Whether the bus has, or can start, a Secret Service.
bool serviceOffered(const QDBusConnection& bus) {
    const QString dbus = QStringLiteral("org.freedesktop.DBus");
    const QString path = QStringLiteral("/org/freedesktop/DBus");
    // First asks whether the service is running, then whether the bus could start it. Each
    // question has its own limit of 2000 ms, so the two can take 4 seconds together.
    const QDBusMessage owner = busCall(bus, dbus, path, dbus, QStringLiteral("NameHasOwner"), {SecretsName}, 2000);
    if (answered(owner) && !owner.arguments().isEmpty() && owner.arguments().first().toBool())
        return true;
    const QDBusMessage activatable = busCall(bus, dbus, path, dbus, QStringLiteral("ListActivatableNames"), {}, 2000);
    return answered(activatable) && !activatable.arguments().isEmpty() &&
           activatable.arguments().first().toStringList().contains(SecretsName);
}

// An array in a reply may arrive still marshalled, as a QDBusArgument, or already converted to the
// list type; both are read here.
QList<QDBusObjectPath> objectPaths(const QVariant& value) {
    QList<QDBusObjectPath> paths;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> paths;
    else
        paths = value.value<QList<QDBusObjectPath>>();
    return paths;
}

// With answered false the other two flags say nothing. any and storable are never both true.
struct KeyItems {
    bool answered = false;
    bool any = false;      // our entry exists, locked or not
    bool storable = false; // no entry, and the default collection is there and unlocked
};

// Makes up to three calls, each with the full timeout, so the worst case is three times that long.
// The two types must be registered before they can be sent or read over D-Bus.
KeyItems findKeyItems(const QDBusConnection& bus, int timeout) {
    qDBusRegisterMetaType<QMap<QString, QString>>();
    qDBusRegisterMetaType<QList<QDBusObjectPath>>();
    KeyItems items;
    // QtKeychain's attributes for its entries: "user" is the key, "server"
    // the service. The call starts a service that is not yet running.
    const QMap<QString, QString> attributes{{QStringLiteral("user"), KeyringKey},
                                            {QStringLiteral("server"), KeyringService}};
    const QDBusMessage reply = busCall(bus, SecretsName, SecretsPath, SecretsInterface, QStringLiteral("SearchItems"),
                                       {QVariant::fromValue(attributes)}, timeout);
    if (!answered(reply) || reply.arguments().size() != 2)
        return items;
    items.answered = true;
    // SearchItems returns two lists, the unlocked items and the locked ones; an entry in either
    // means a key was stored before.
    items.any = !objectPaths(reply.arguments().at(0)).isEmpty() || !objectPaths(reply.arguments().at(1)).isEmpty();
    if (items.any)
        return items;

    // A new entry goes into the default collection. Where there is none,
    // storing would ask the user to make a keyring at start-up; where it is
    // locked, it may hide our entry from the search. No new key then.
    const QDBusMessage alias = busCall(bus, SecretsName, SecretsPath, SecretsInterface, QStringLiteral("ReadAlias"),
                                       {QStringLiteral("default")}, timeout);
    if (!answered(alias) || alias.arguments().isEmpty())
        return items;
    const QString collection = alias.arguments().first().value<QDBusObjectPath>().path();
    // The path "/" is the service's way of saying that no collection has this alias.
    if (collection.isEmpty() || collection == QLatin1String("/"))
        return items;
    const QDBusMessage locked =
        busCall(bus, SecretsName, collection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")}, timeout);
    // Properties.Get wraps the value in a D-Bus variant, hence the two steps to reach the boolean.
    // No answer counts as locked.
    items.storable = answered(locked) && !locked.arguments().isEmpty() &&
                     !locked.arguments().first().value<QDBusVariant>().variant().toBool();
    return items;
}

// --- QtKeychain jobs under a time limit ---

struct JobOutcome {
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray data;
};

// Runs a job and waits for it, at most timeout milliseconds. A job that does
// not finish in time is left to finish (and delete itself) on its own: the
// library may still call back into it.
JobOutcome runJob(QKeychain::Job* job, int timeout) {
    // Shared with the handler, so the result does not hang on the life of this call's stack. Until
    // the job finishes it reads as unfinished with OtherError.
    auto outcome = std::make_shared<JobOutcome>();
    QEventLoop loop;
    QObject guard; // destroyed before the loop: a late finish reaches nothing
    QObject::connect(job, &QKeychain::Job::finished, &guard, [outcome, &loop](QKeychain::Job* done) {
        outcome->finished = true;
        outcome->error = done->error();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done))
            outcome->data = read->binaryData();
        loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The job deletes itself after finishing, so callers must not touch the pointer after this
    // call.
    job->setAutoDelete(true);
    limit.start(timeout);
    job->start();
    // A job that finished inside start() has already called quit() on a loop that was not running,
    // which has no effect; exec() would then wait for the timer. User input is held back
    // meanwhile, but other events still run.
    if (!outcome->finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return *outcome;
}

// --- The key file ---

std::optional<QByteArray> readKeyFile(const QByteArray& path) {
    // O_NOFOLLOW makes the open fail if the name is a symbolic link.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    // One byte more than a key, so that a file that is too long shows: reading 33 bytes fails the
    // size check below, just as 31 would.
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

// write() may take only part of the data, so it goes on from where the last call stopped, and
// repeats a call interrupted by a signal.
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
} // namespace

// Returns the previous options, so that a caller can put them back. A protector already built
// keeps its own copy.
TSecretsOptions SetSecretsOptions(const TSecretsOptions& options) {
    return std::exchange(currentOptions(), options);
}

TSecretsOptions SecretsOptions() {
    return currentOptions();
}

TPasswordProtector::TPasswordProtector(TSecretsOptions options) : options_(std::move(options)) {
    if (options_.ConfigDir.isEmpty())
        options_.ConfigDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

TPasswordProtector::~TPasswordProtector() {
    if (serviceKey_)
        wipe(*serviceKey_);
    if (fileKey_)
        wipe(*fileKey_);
}

QString TPasswordProtector::KeyFilePath() const {
    return QDir(options_.ConfigDir).filePath(KeyFileName);
}

// Tests the form only, not whether a key exists: "enc1k:" and "enc27:" pass, "enc:" and "encore"
// do not. A prefix with an unknown number or letters still counts as protected, so Reveal() gives
// nothing for it instead of returning the sealed text as a password.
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
    // Set before the work: runJob() runs an event loop, and a call arriving from it must not start
    // a second fetch.
    prepared_ = true;
    // Loads the file key for values saved under it, even if new ones will use the keyring. It
    // never makes a key file here.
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
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!serviceOffered(bus)) {
        state_ = TSecretServiceState::NoService;
        return;
    }
    // A service exists: wait for it to answer, within the limit.
    const KeyItems items = findKeyItems(bus, options_.ServiceTimeout);
    if (!items.answered) {
        state_ = TSecretServiceState::NoAnswer;
        return;
    }
    if (items.any) {
        // Our key is there. Reading it may ask the user to unlock the keyring;
        // whatever the answer, this key is never replaced by a new one.
        auto* job = new QKeychain::ReadPasswordJob(KeyringService);
        job->setKey(KeyringKey);
        JobOutcome read = runJob(job, options_.JobTimeout);
        // A refusal, a timeout or data of the wrong length all end as KeyLocked. serviceKey_ stays
        // empty, and new passwords go to the key file.
        if (read.finished && read.error == QKeychain::NoError && read.data.size() == KeySize) {
            serviceKey_ = read.data;
            state_ = TSecretServiceState::Ready;
        } else {
            state_ = TSecretServiceState::KeyLocked;
        }
        wipe(read.data);
        return;
    }
    if (!items.storable) {
        state_ = TSecretServiceState::CannotStore;
        return;
    }
    QByteArray key = randomBytes(KeySize);
    auto* job = new QKeychain::WritePasswordJob(KeyringService);
    job->setKey(KeyringKey);
    job->setBinaryData(key);
    const JobOutcome written = runJob(job, options_.JobTimeout);
    // The key is taken into use only once the keyring confirms it, so no password is sealed with a
    // key that may not have been kept.
    if (written.finished && written.error == QKeychain::NoError) {
        serviceKey_ = key;
        state_ = TSecretServiceState::Ready;
    } else {
        state_ = TSecretServiceState::CannotStore;
    }
    // serviceKey_ keeps its bytes, as wipe() detaches first.
    wipe(key);
}

// Returns a pointer into fileKey_, or null when there is no usable key. With create it makes a key
// file, but only where nothing has that name yet.
const QByteArray* TPasswordProtector::keyFileKey(bool create) {
    if (fileKey_)
        return &*fileKey_;
    const QByteArray path = QFile::encodeName(KeyFilePath());
    struct stat st {};
    // lstat does not follow links, so even a dangling link counts as existing and is not replaced.
    const bool exists = ::lstat(path.constData(), &st) == 0;
    if (exists) {
        // A key file that cannot be read stays as it is: it may be the only
        // copy of the key to passwords saved before.
        if (!fileKeyLooked_) {
            // One attempt only: a file that failed to read is not tried again by this object while
            // it exists.
            fileKeyLooked_ = true;
            fileKey_ = readKeyFile(path);
        }
        return fileKey_ ? &*fileKey_ : nullptr;
    }
    if (!create)
        return nullptr;

    // A new key file: written under a temporary name made exclusively with
    // mode 0600, then linked to its name, which fails if one has appeared
    // meanwhile. The key file is never seen half-written.
    const QByteArray dir = QFile::encodeName(options_.ConfigDir);
    QDir().mkpath(options_.ConfigDir);
    // In the same directory as the key file, because a hard link cannot cross file systems.
    // mkstemp replaces the X's in this buffer.
    QByteArray temp = dir + "/." + QFile::encodeName(KeyFileName) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return nullptr;
    QByteArray key = randomBytes(KeySize);
    // The bytes are synced before the name is linked, so that a crash cannot leave the name on a
    // file with missing contents.
    bool ok = writeAll(fd, key) && ::fsync(fd) == 0;
    // close() stands on the left so that it runs even when writing failed.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::link(temp.constData(), path.constData()) != 0) {
        ok = false;
        if (errno != EEXIST) {
            // A file system without hard links: create the name exclusively.
            const int out = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (out >= 0) {
                ok = writeAll(out, key) && ::fsync(out) == 0;
                ok = (::close(out) == 0) && ok;
                // A partly written file would be taken for the key file from then on and block a
                // new one, so it is removed.
                if (!ok)
                    ::unlink(path.constData());
            }
        }
    }
    ::unlink(temp.constData());
    if (!ok) {
        wipe(key);
        // Someone else made it first: theirs is the key.
        fileKeyLooked_ = true;
        fileKey_ = readKeyFile(path);
        return fileKey_ ? &*fileKey_ : nullptr;
    }
    // Syncing the directory makes the new name itself last through a crash; it is a best effort,
    // and failure is ignored.
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    fileKeyLooked_ = true;
    fileKey_ = key;
    wipe(key);
    return &*fileKey_;
}

// An unprotected value comes back unchanged, so settings with plain passwords still work. Nothing
// is returned when the key is missing or the value is damaged.
std::optional<QString> TPasswordProtector::Reveal(const QString& value) {
    if (!IsProtected(value))
        return value;
    const QByteArray* key = nullptr;
    QString prefix;
    if (value.startsWith(ServicePrefix)) {
        prefix = ServicePrefix;
        key = serviceKey_ ? &*serviceKey_ : nullptr;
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
    // The prefix must match the one used in sealing: changing "enc1k:" to "enc1f:" in a stored
    // value makes the tag check fail.
    auto plain = decrypt(*key, prefix.toLatin1(), *sealed);
    if (!plain)
        return std::nullopt;
    const QString password = QString::fromUtf8(*plain);
    wipe(*plain);
    return password;
}

QString TPasswordProtector::Protect(const QString& password) {
    // An empty password is stored as an empty string, which Reveal() returns as it is.
    if (password.isEmpty())
        return QString();
    Prepare();
    const QByteArray* key = nullptr;
    QString prefix;
    if (newStore_ == TKeyStore::SecretService && serviceKey_) {
        key = &*serviceKey_;
        prefix = ServicePrefix;
    } else {
        key = keyFileKey(true);
        prefix = FilePrefix;
    }
    // Throws, so that a password is never handed back unprotected.
    if (!key)
        throw Exception(
            QStringLiteral("The passwords cannot be protected: no key could be read or made in %1").arg(KeyFilePath()));
    QByteArray plain = password.toUtf8();
    const QByteArray sealed = encrypt(*key, prefix.toLatin1(), plain);
    wipe(plain);
    // An 8-byte password seals to 36 bytes, which is 48 Base64 characters, or 54 with the prefix.
    return prefix + QString::fromLatin1(sealed.toBase64());
}
