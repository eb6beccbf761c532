// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/harness/Dovecot.h"

#include "tests/harness/FakeServer.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// mkpath also succeeds for a directory that is there already, so a path may be asked for twice.
// The owner is set on the last component alone, which is why callers make each level with a call
// of its own. Without chownIt the ids are ignored.
bool makeDir(const QString& path, unsigned uid, unsigned gid, bool chownIt) {
    if (!QDir().mkpath(path))
        return false;
    return !chownIt || ::chown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

// The text depends on nothing but the user and n, so MessageSize can work out a size without
// reading a file. The number stands in it three times: message 10 is three octets longer than
// message 9.
QByteArray messageText(const QString& user, int n) {
    return QByteArrayLiteral("From: Sender <sender@example.invalid>\r\n") + "To: " + user.toUtf8() +
           "@example.invalid\r\n" + "Subject: Test message " + QByteArray::number(n) + "\r\n" + "Message-ID: <" +
           QByteArray::number(n) + "." + user.toUtf8() + "@example.invalid>\r\n\r\n" + "Body of test message " +
           QByteArray::number(n) + ".\r\n";
}
} // namespace

TDovecotOptions TokenServerOptions(const QList<TMailUser>& users, const QByteArray& key, const QString& address) {
    TDovecotOptions options;
    options.Users = users;
    options.Tls = true;
    // Replaces the default addresses only; the common name and the DNS name stay localhost.
    options.Certificate.IpAddresses = {address};
    options.Addresses = {address};
    options.TokenKey = key;
    options.RequireTls = true;
    return options;
}

TDovecot::TDovecot(TDovecotOptions options) : options_(std::move(options)) {
    // start() builds on the ids, certificate files and listener list that prepare() leaves behind.
    // When prepare() fails, no process is made and error_ holds the reason.
    if (prepare())
        start();
}

TDovecot::~TDovecot() {
    // Runs before the members are destroyed, so the server has been stopped by the time dir_
    // removes the directory it writes to.
    stop();
}

QString TDovecot::Binary() {
    return QStringLiteral("/usr/sbin/dovecot");
}

bool TDovecot::Running() const {
    // process_ is null when prepare() failed. A recorded error also counts as not running,
    // whatever the process does.
    return process_ && process_->state() == QProcess::Running && error_.isEmpty();
}

QString TDovecot::Server() const {
    // value(0) gives an empty string for an empty list, where first() would not be allowed;
    // prepare() refuses such a list, but this can still be called afterwards.
    return ServerField(QHostAddress(options_.Addresses.value(0)), port_);
}

QString TDovecot::TlsServer() const {
    return ServerField(QHostAddress(options_.Addresses.value(0)), TlsPort());
}

QSslCertificate TDovecot::Authority() const {
    // authority_ is made only for TLS without a given Identity; otherwise the result is a null
    // certificate.
    return authority_ ? authority_->Certificate() : QSslCertificate();
}

QSslCertificate TDovecot::Certificate() const {
    return identity_.Certificate();
}

QString TDovecot::ConfigFile() const {
    return dir_.filePath(QStringLiteral("dovecot.conf"));
}

QString TDovecot::Maildir(const QString& user) const {
    // Has to agree with config(): the userdb sets the home to home/USER and mail_location adds
    // Maildir. A change in one place alone would have the server look at a different mailbox from
    // the one AddMessages fills.
    return dir_.filePath(QStringLiteral("home/") + user + QStringLiteral("/Maildir"));
}

qint64 TDovecot::MessageSize(const QString& user, int n) {
    return messageText(user, n).size();
}

QString TDovecot::Log() const {
    QString text;
    // What the process printed comes first, then its log file. A file that cannot be opened, as
    // before the first start, adds nothing.
    for (const char* name : {"dovecot.out", "dovecot.log"}) {
        QFile file(dir_.filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

// Does everything that does not depend on a port number, once; start() picks the ports and writes
// the configuration for each attempt. Each failure sets error_ before it returns false.
bool TDovecot::prepare() {
    if (!dir_.isValid()) {
        error_ = QStringLiteral("cannot make a temporary directory");
        return false;
    }
    // Loopback only: nothing a test does goes beyond this machine.
    for (const QString& address : options_.Addresses) {
        // Text that is not an address parses to a null QHostAddress, which is not loopback either,
        // so a host name such as "localhost" is refused here too.
        if (!QHostAddress(address).isLoopback()) {
            error_ = QStringLiteral("not a loopback address: ") + address;
            return false;
        }
    }
    if (options_.Addresses.isEmpty()) {
        error_ = QStringLiteral("no address to listen on");
        return false;
    }
    if (!QFileInfo(Binary()).isExecutable()) {
        error_ = Binary() + QStringLiteral(" is not installed (Debian packages dovecot-core, dovecot-pop3d)");
        return false;
    }
    // Remembered for later steps: only root can give files to another user, and config() adds
    // service settings for a server without root.
    root_ = ::geteuid() == 0;
    if (root_) {
        // Dovecot's own unprivileged users run its services and own the mail.
        const passwd* internal = ::getpwnam("dovecot");
        const passwd* login = ::getpwnam("dovenull");
        if (!internal || !login) {
            error_ = QStringLiteral("the system users dovecot and dovenull are missing");
            return false;
        }
        const group* internalGroup = ::getgrgid(internal->pw_gid);
        internalUser_ = QString::fromLocal8Bit(internal->pw_name);
        internalGroup_ = internalGroup ? QString::fromLocal8Bit(internalGroup->gr_name) : internalUser_;
        loginUser_ = QString::fromLocal8Bit(login->pw_name);
        mailUid_ = internal->pw_uid;
        mailGid_ = internal->pw_gid;
    } else {
        // Everything runs as the user running the tests.
        const passwd* self = ::getpwuid(::geteuid());
        const group* selfGroup = ::getgrgid(::getegid());
        if (!self || !selfGroup) {
            error_ = QStringLiteral("cannot find the name of the current user");
            return false;
        }
        // A process without root cannot switch to another user, so one name serves for both the
        // internal and the login user.
        internalUser_ = loginUser_ = QString::fromLocal8Bit(self->pw_name);
        internalGroup_ = QString::fromLocal8Bit(selfGroup->gr_name);
        mailUid_ = ::geteuid();
        mailGid_ = ::getegid();
    }
    // The services running as other users must be able to pass through.
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0711);
    // These become base_dir and state_dir in config().
    for (const char* sub : {"run", "state"}) {
        if (!QDir().mkpath(dir_.filePath(QString::fromLatin1(sub)))) {
            error_ = QStringLiteral("cannot make the server's directories");
            return false;
        }
    }

    if (options_.Tls) {
        // A given identity is used as it is and leaves authority_ null, so Authority() then has
        // nothing to return.
        if (options_.Identity) {
            identity_ = *options_.Identity;
        } else {
            authority_ = std::make_unique<TTestAuthority>();
            if (!authority_->Ok()) {
                error_ = QStringLiteral("cannot make the test authority: ") + authority_->ErrorString();
                return false;
            }
            identity_ = authority_->Issue(options_.Certificate);
        }
        if (!identity_.Write(dir_.filePath(QStringLiteral("server.pem")),
                             dir_.filePath(QStringLiteral("server.key")))) {
            error_ = QStringLiteral("cannot make the server's certificate: ") + identity_.Error;
            return false;
        }
        // TlsPort() finds its port under the name "pop3s". The listener is added only when the
        // caller has not listed one, because extraPorts_ holds a single port for each name.
        bool listed = false;
        for (const TDovecotListener& listener : options_.ExtraListeners)
            listed = listed || listener.Name == QLatin1String("pop3s");
        if (!listed)
            options_.ExtraListeners.append({QStringLiteral("pop3s"), true});
    }

    if (!options_.TokenKey.isEmpty()) {
        // The oauth2 passdb takes the key of the tokens' issuer from a dict
        // laid out as DIR/default/ALGORITHM/KEY-ID, base64 encoded.
        const QString keys = dir_.filePath(QStringLiteral("token-keys"));
        const QByteArray settings = "introspection_mode = local\n"
                                    "local_validation_key_dict = fs:posix:prefix=" +
                                    QFile::encodeName(keys) +
                                    "/\n"
                                    "username_attribute = email\n";
        // The path below token-keys follows the layout described above: "default", the algorithm
        // HS256, then the key id, here "default" as well. The file holds the key in base64, not
        // its raw bytes.
        if (!QDir().mkpath(keys + QStringLiteral("/default/HS256")) ||
            !WriteFileWithMode(keys + QStringLiteral("/default/HS256/default"), options_.TokenKey.toBase64(), 0644) ||
            !WriteFileWithMode(dir_.filePath(QStringLiteral("oauth2.conf")), settings, 0644)) {
            error_ = QStringLiteral("cannot write the token settings");
            return false;
        }
    }

    QByteArray passwd;
    for (const TMailUser& user : options_.Users) {
        // Without an entry here no password can match this user. The mailbox is still made in the
        // loop further down.
        if (user.TokenOnly)
            continue;
        // A colon would begin the next field of the entry and a line feed in the password the next
        // entry. The name is also a directory under home/, where "a/b" would become two levels.
        if (user.Name.isEmpty() || user.Name.contains(QLatin1Char(':')) || user.Name.contains(QLatin1Char('/')) ||
            user.Password.contains(QLatin1Char(':')) || user.Password.contains(QLatin1Char('\n'))) {
            error_ = QStringLiteral("a user name or password that a passwd-file cannot hold: ") + user.Name;
            return false;
        }
        // User "ann" with password "pw" gives "ann:{PLAIN}pw::::::". The remaining fields stay
        // empty because the static userdb in config() supplies uid, gid and home.
        passwd += user.Name.toUtf8() + ":{PLAIN}" + user.Password.toUtf8() + "::::::\n";
    }
    const QString passwdPath = dir_.filePath(QStringLiteral("passwd"));
    if (!WriteFileWithMode(passwdPath, passwd, 0600) ||
        (root_ && ::chown(QFile::encodeName(passwdPath).constData(), mailUid_, mailGid_) != 0)) {
        error_ = QStringLiteral("cannot write the passwd-file");
        return false;
    }

    for (const TMailUser& user : options_.Users) {
        const QString home = dir_.filePath(QStringLiteral("home/") + user.Name);
        // Each level gets its own call: a single mkpath for Maildir/cur would leave the
        // directories above it with the owner that made them. The shared home directory needs no
        // change of owner.
        bool ok = makeDir(dir_.filePath(QStringLiteral("home")), 0, 0, false) &&
                  makeDir(home, mailUid_, mailGid_, root_) && makeDir(Maildir(user.Name), mailUid_, mailGid_, root_);
        for (const char* sub : {"/cur", "/new", "/tmp"})
            ok = ok && makeDir(Maildir(user.Name) + QString::fromLatin1(sub), mailUid_, mailGid_, root_);
        if (!ok || !AddMessages(user.Name, user.Messages)) {
            error_ = QStringLiteral("cannot make the mailbox of ") + user.Name;
            return false;
        }
    }
    return true;
}

bool TDovecot::AddMessages(const QString& user, int count) {
    const QByteArray cur = QFile::encodeName(Maildir(user) + QStringLiteral("/cur/"));
    const qint64 stamp = QDateTime::currentSecsSinceEpoch();
    // The reference makes an entry of 0 for a new user, and numbering goes on from there across
    // calls: adding 2 and then 3 messages writes numbers 1 to 2 and 3 to 5. A count of 0 writes
    // nothing and succeeds.
    int& written = written_[user];
    for (int i = 0; i < count; ++i) {
        const int n = written + 1;
        const QByteArray text = messageText(user, n);
        // Size and virtual size in the name spare the server from reading
        // every file; the text has CR LF line ends already, so both agree.
        const QByteArray name = cur + QByteArray::number(stamp) + ".M" + QByteArray::number(n) + "P" +
                                QByteArray::number(::getpid()) + ".tarvil,S=" + QByteArray::number(text.size()) +
                                ",W=" + QByteArray::number(text.size()) + ":2,";
        // O_EXCL makes the open fail if the name exists, so no message is overwritten. Names made
        // in the same second still differ by their number, as in "STAMP.M3P..." and
        // "STAMP.M4P...".
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        // A short write counts as a failure. As root the file is handed to the mail user, since it
        // was created with mode 0600 and the server's mail process could not read it otherwise.
        const bool ok = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size() &&
                        (!root_ || ::fchown(fd, mailUid_, mailGid_) == 0);
        ::close(fd);
        if (!ok)
            return false;
        // Moves on only after the whole message is written, so the count covers complete messages
        // alone.
        written = n;
    }
    return true;
}

bool TDovecot::RemoveMessage(const QString& user, int n) {
    const QDir cur(Maildir(user) + QStringLiteral("/cur"));
    // The dot, M and P around the number keep it exact: ".M1P" is not found in a name with
    // ".M10P". Searching within the name also finds a file whose flags after ":2," have changed.
    // written_ stays as it is, so the number of a removed message is not used again.
    const QString mark = QStringLiteral(".M%1P").arg(n);
    for (const QString& name : cur.entryList(QDir::Files))
        if (name.contains(mark))
            return QFile::remove(cur.filePath(name));
    return false;
}

// Reads port_ and extraPorts_, so start() has to set them before each call. Dovecot lets later
// settings override earlier ones, which fixes the order here: general settings, services, then
// ExtraConfig.
QString TDovecot::config() const {
    const QString d = dir_.path();
    QString c;
    c += QStringLiteral("# A private POP3 server for tests.\n");
    c += QStringLiteral("protocols = pop3\n");
    const QString addresses = options_.Addresses.join(QStringLiteral(", "));
    c += QStringLiteral("listen = %1\n").arg(addresses);
    c += QStringLiteral("base_dir = %1/run\n").arg(d);
    c += QStringLiteral("state_dir = %1/state\n").arg(d);
    // The port sets this instance apart from others running on the machine at the same time.
    c += QStringLiteral("instance_name = tarvil-test-%1\n").arg(port_);
    c += QStringLiteral("log_path = %1/dovecot.log\n").arg(d);
    c += QStringLiteral("info_log_path = %1/dovecot.log\n").arg(d);
    if (options_.Tls) {
        c += QStringLiteral("ssl = yes\n");
        // The "<" tells Dovecot to take the value from the contents of the file.
        c += QStringLiteral("ssl_cert = <%1/server.pem\n").arg(d);
        c += QStringLiteral("ssl_key = <%1/server.key\n").arg(d);
        c += QStringLiteral("ssl_min_protocol = TLSv1.2\n");
    } else {
        c += QStringLiteral("ssl = no\n");
    }
    c += options_.RequireTls ? QStringLiteral("disable_plaintext_auth = yes\n")
                             : QStringLiteral("disable_plaintext_auth = no\n");
    const bool tokens = !options_.TokenKey.isEmpty();
    c += tokens ? QStringLiteral("auth_mechanisms = plain xoauth2 oauthbearer\n")
                : QStringLiteral("auth_mechanisms = plain\n");
    // A failed login is answered at once, and the next ones are not slowed
    // down either (the anvil penalty is off below).
    c += QStringLiteral("auth_failure_delay = 0\n");
    c += QStringLiteral("default_internal_user = %1\n").arg(internalUser_);
    c += QStringLiteral("default_internal_group = %1\n").arg(internalGroup_);
    c += QStringLiteral("default_login_user = %1\n").arg(loginUser_);
    // Dovecot refuses mail users below first_valid_uid, and its default would shut out low system
    // ids. The 0 in the next setting means no upper limit.
    c += QStringLiteral("first_valid_uid = %1\n").arg(mailUid_);
    c += QStringLiteral("last_valid_uid = 0\n");
    // Gives 1 for any ordinary group, such as 1000, and 0 only when the mail group is 0 itself,
    // which would otherwise be below the limit.
    c += QStringLiteral("first_valid_gid = %1\n").arg(std::min(mailGid_, 1u));
    c += QStringLiteral("mail_location = maildir:~/Maildir\n");
    c += QStringLiteral("mail_privileged_group =\n");
    // With tokens, each passdb serves its own mechanisms: a token never meets
    // the passwd-file, nor a password the token check.
    c += QStringLiteral("passdb {\n  driver = passwd-file\n%1  args = scheme=PLAIN username_format=%u %2/passwd\n}\n")
             .arg(tokens ? QStringLiteral("  mechanisms = plain login\n") : QString(), d);
    if (tokens)
        c += QStringLiteral(
                 "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = %1/oauth2.conf\n}\n")
                 .arg(d);
    // Answers for any name without a lookup, so users who sign in by token and have no passwd
    // entry get their ids and home as well.
    c += QStringLiteral("userdb {\n  driver = static\n  args = uid=%1 gid=%2 home=%3/home/%u\n}\n")
             .arg(mailUid_)
             .arg(mailGid_)
             .arg(d);
    // Emptied because chroot(2) needs a privilege that an ordinary user running the tests does not
    // have.
    c += QStringLiteral("service pop3-login {\n  chroot =\n");
    c += QStringLiteral("  inet_listener pop3 {\n    address = %1\n    port = %2\n  }\n").arg(addresses).arg(port_);
    for (const TDovecotListener& listener : options_.ExtraListeners)
        c += QStringLiteral("  inet_listener %1 {\n    address = %2\n    port = %3\n    ssl = %4\n  }\n")
                 .arg(listener.Name, addresses)
                 .arg(extraPorts_.value(listener.Name))
                 .arg(listener.Ssl ? QStringLiteral("yes") : QStringLiteral("no"));
    c += QStringLiteral("}\n");
    // Mode 0 turns this socket off, and with it the count of failed logins that would delay later
    // ones.
    c += QStringLiteral("service anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n");
    if (!root_) {
        // Without root every service runs as the one user there is.
        c += QStringLiteral("service auth-worker {\n  user = $default_internal_user\n}\n");
        c += QStringLiteral("service stats {\n  chroot =\n}\n");
    }
    // service_count = 0 lets one process serve any number of connections, and process_min_avail
    // keeps one waiting. These blocks add to the service sections of the same name and do not
    // replace the listeners above.
    if (options_.ReadyProcesses)
        c += QStringLiteral("service pop3-login {\n  service_count = 0\n  process_min_avail = 1\n}\n"
                            "service pop3 {\n  service_count = 0\n  process_min_avail = 1\n}\n");
    // Comes last so that a test can override whatever was generated. The line feed after it ends a
    // last line that has none.
    c += options_.ExtraConfig;
    c += QLatin1Char('\n');
    return c;
}

bool TDovecot::start() {
    // One deadline covers all attempts together, so a further attempt gets only the time that is
    // left.
    const QDeadlineTimer deadline(options_.StartTimeoutMs);
    // A port picked free can be taken by someone else before the server binds
    // it: then the server ends at once, and another port is tried.
    QList<QHostAddress> addresses;
    for (const QString& address : options_.Addresses)
        addresses << QHostAddress(address);
    for (int attempt = 0; attempt < 5 && !deadline.hasExpired(); ++attempt) {
        // Each listener a port of its own: a port probed free and let go
        // may be the one the next probe finds.
        port_ = UnusedLoopbackPort(addresses);
        extraPorts_.clear();
        QList<quint16> taken{port_};
        for (const TDovecotListener& listener : options_.ExtraListeners) {
            quint16 port = UnusedLoopbackPort(addresses);
            // With port_ at 40001, a second probe that also finds 40001 is repeated, up to 20
            // times, until it gives a port not yet in taken.
            for (int pick = 0; pick < 20 && taken.contains(port); ++pick)
                port = UnusedLoopbackPort(addresses);
            extraPorts_[listener.Name] = port;
            taken << port;
        }
        // Written anew for each attempt, because the ports are part of the text.
        if (!WriteFileWithMode(ConfigFile(), config().toUtf8(), 0644)) {
            error_ = QStringLiteral("cannot write the configuration");
            return false;
        }
        // Log() is searched and shown below, so it must hold the words of this attempt alone. The
        // output file needs no removal, as QProcess truncates it when it starts.
        QFile::remove(dir_.filePath(QStringLiteral("dovecot.log")));

        process_ = std::make_unique<QProcess>();
        process_->setProgram(Binary());
        // -F keeps Dovecot in the foreground. Otherwise it would detach, and process_ would follow
        // a parent that ends at once instead of the server to be stopped later.
        process_->setArguments({QStringLiteral("-F"), QStringLiteral("-c"), ConfigFile()});
        process_->setProcessChannelMode(QProcess::MergedChannels);
        process_->setStandardOutputFile(dir_.filePath(QStringLiteral("dovecot.out")));
        // The server ends with the test process, however that ends.
        process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process_->start();
        if (!process_->waitForStarted(5000)) {
            error_ = QStringLiteral("cannot start ") + Binary() + QStringLiteral(": ") + process_->errorString();
            return false;
        }

        while (!deadline.hasExpired()) {
            if (process_->state() != QProcess::Running)
                break;
            QTcpSocket probe;
            probe.connectToHost(addresses.first(), port_);
            // An accepted connection is not enough, since the port can be open before a login
            // process is able to answer. Only the "+OK" greeting shows that the service works.
            if (probe.waitForConnected(250) && probe.waitForReadyRead(2000) && probe.readLine().startsWith("+OK")) {
                // Every listener answers on every address.
                bool all = true;
                // Two addresses with a plain and a pop3s port make four connections. Here
                // connecting is enough, because a TLS port sends no greeting before the handshake.
                // After the first failure the && skips the remaining waits, and the whole probe is
                // repeated.
                for (const QHostAddress& address : std::as_const(addresses)) {
                    QList<quint16> ports = extraPorts_.values();
                    ports << port_;
                    for (const quint16 port : std::as_const(ports)) {
                        QTcpSocket extra;
                        extra.connectToHost(address, port);
                        all = all && extra.waitForConnected(1000);
                    }
                }
                if (all)
                    return true;
            }
            probe.abort();
            QThread::msleep(50);
        }
        if (process_->state() == QProcess::Running) {
            // The log is read before stop(), so the message shows the state at the timeout and not
            // the lines of the shutdown.
            error_ = QStringLiteral("the server did not greet in time:\n") + Log();
            stop();
            return false;
        }
        process_->waitForFinished(1000);
        if (!Log().contains(QLatin1String("in use"))) {
            error_ = QStringLiteral("the server ended at start:\n") + Log();
            return false;
        }
    }
    error_ = QStringLiteral("the server could not start:\n") + Log();
    return false;
}

void TDovecot::stop() {
    // Makes the call harmless when prepare() failed or the server has been stopped already; both
    // start() and the destructor come here.
    if (!process_ || process_->state() == QProcess::NotRunning)
        return;
    // SIGTERM lets Dovecot end its own child processes. SIGKILL follows only after 10 seconds, as
    // it gives the server no chance to do so.
    process_->terminate();
    if (!process_->waitForFinished(10000)) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}
