// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/IniFiles.h"

#include "platform/Exception.h"
#include "platform/FileNames.h"
#include "platform/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArray trimmed(const QByteArray& bytes) {
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && isBlank(bytes[begin]))
        ++begin;
    while (end > begin && isBlank(bytes[end - 1]))
        --end;
    return bytes.mid(begin, end - begin);
}

// The line as the parser sees it: a byte-order mark in front of the first
// line is not part of its text.
QByteArray parsed(const QByteArray& bytes, bool first) {
    if (first && bytes.startsWith("\xEF\xBB\xBF"))
        return bytes.mid(3);
    return bytes;
}

bool isComment(const QByteArray& text) {
    const QByteArray t = trimmed(text);
    return t.startsWith(';') || t.startsWith('#');
}

// The section a header line opens, if it is one.
std::optional<QString> sectionOf(const QByteArray& text) {
    const QByteArray t = trimmed(text);
    if (!t.startsWith('['))
        return std::nullopt;
    qsizetype close = t.indexOf(']');
    if (close < 0)
        close = t.size();
    return QString::fromUtf8(trimmed(t.mid(1, close - 1)));
}

struct KeyLine {
    QString key;
    qsizetype valueStart; // offset of the value in the line's bytes
    qsizetype valueEnd;   // offset of the blanks that end the line, if any
};

// A key line: the key and the value without the blanks (spaces and tabs)
// around "=" and at the end of the line.
std::optional<KeyLine> keyOf(const QByteArray& text) {
    if (isComment(text) || sectionOf(text))
        return std::nullopt;
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return std::nullopt;
    const QByteArray key = trimmed(text.left(equals));
    if (key.isEmpty())
        return std::nullopt;
    qsizetype start = equals + 1;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return KeyLine{QString::fromUtf8(key), start, end};
}

// A value's bytes as text: UTF-8 where they are valid UTF-8, Latin-1
// otherwise, so that no byte is lost or replaced.
QString decodeValue(const QByteArray& bytes) {
    // A value's own leading U+FEFF is part of it: only the file's byte-order
    // mark, on its first line, is not.
    QStringDecoder utf8(QStringConverter::Utf8,
                        QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        text = QString::fromLatin1(bytes);
    return text;
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool holdsLineBreakOrNul(const QString& text) {
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

bool writeAll(int fd, const QByteArray& data, off_t offset) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.constData() + done, static_cast<size_t>(data.size() - done),
                                   offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

// The temporary files of a save: ".NAME.tarvil-save." and six letters or
// digits, a form only our saves make.
QByteArray temporaryPrefix(const QString& fileName) {
    return '.' + QFile::encodeName(fileName) + ".tarvil-save.";
}

bool isTemporaryName(const char* name, const QByteArray& prefix) {
    const QByteArrayView n(name);
    if (n.size() != prefix.size() + 6 || !n.startsWith(prefix))
        return false;
    for (const char c : n.sliced(prefix.size()))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct Temporary {
    int fd = -1;
    QByteArray path;
};

// A new temporary file beside the file, made exclusively with mode 0600 and
// locked (flock) for as long as the save holds it open: the lock tells a
// save in progress from the leftover of one that was killed. A clean-up may
// take the file in the moment before it is locked; then another is made.
// Fails (fd -1, errno set) where no file can be made in the directory.
Temporary makeTemporary(const QByteArray& dir, const QByteArray& prefix) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        QByteArray path = dir + '/' + prefix + "XXXXXX";
        const int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0)
            return {};
        // Where the file system has no locks, no clean-up can lock the file
        // either, and so none removes it.
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::lstat(path.constData(), &named) == 0 && sameFile(held, named))
            return {fd, path};
        ::close(fd);
    }
    errno = EAGAIN;
    return {};
}

// Removes what killed saves left behind: files of the temporary form, regular
// and the user's own, that no save holds locked.
void removeStaleTemporaries(const QByteArray& dir, const QByteArray& prefix) {
    DIR* listing = ::opendir(dir.constData());
    if (!listing)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        if (!isTemporaryName(entry->d_name, prefix))
            continue;
        const QByteArray path = dir + '/' + entry->d_name;
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.constData(), &named) == 0 && sameFile(held, named))
            ::unlink(path.constData());
        ::close(fd);
    }
    ::closedir(listing);
}

void syncDirectory(const QByteArray& dir) {
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
} // namespace

namespace {
// What kind of file a mode is, for a message.
QString fileKind(mode_t mode) {
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("something else");
}

QString notRegular(mode_t mode) {
    return QStringLiteral("it is %1, not a regular file").arg(fileKind(mode));
}

QString cannotRead(int error) {
    return QStringLiteral("it cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
}

QString tooLarge(qint64 size) {
    return QStringLiteral("it is larger than 1 MiB (%1 bytes)").arg(size);
}

// Reads a whole regular file of at most MaxIniFileSize bytes, or says why
// not; a file that does not exist reads as empty. Nothing is opened that is
// not a regular file (opening a pipe waits for a writer, a device may act on
// being opened), the open itself never waits, and no more than the limit and
// one read's worth is ever read, whatever the file says of its size or does
// while it is read.
std::optional<QString> readBounded(const QByteArray& path, QByteArray& data) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return errno == ENOENT ? std::nullopt : std::optional<QString>(cannotRead(errno));
    if (!S_ISREG(st.st_mode))
        return notRegular(st.st_mode);
    if (st.st_size > MaxIniFileSize)
        return tooLarge(st.st_size);
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return cannotRead(errno);
    std::optional<QString> problem;
    // The name may have been given to another file since the stat.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        problem = notRegular(st.st_mode);
    else if (st.st_size > MaxIniFileSize)
        problem = tooLarge(st.st_size);
    char chunk[65536];
    while (!problem) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            problem = cannotRead(errno);
        else if (n == 0)
            break;
        else if (data.size() + n > MaxIniFileSize)
            problem = QStringLiteral("it is larger than 1 MiB");
        else
            data.append(chunk, n);
    }
    ::close(fd);
    if (problem)
        data.clear();
    return problem;
}
} // namespace

TIniFile::TIniFile(const QString& fileName) : fileName_(QFileInfo(fileName).absoluteFilePath()) {
    // A missing file, or a symbolic link to one, is an empty file.
    QByteArray data;
    problem_ = readBounded(QFile::encodeName(fileName_), data);
    if (problem_) {
        unreadable_ = true;
        return;
    }
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype newline = data.indexOf('\n', start);
        if (newline < 0) {
            // A last line may end in a bare CR: that is the start of its line
            // end, not part of its value.
            QByteArray last = data.mid(start);
            if (last.endsWith('\r'))
                lines_.append({last.chopped(1), QByteArray("\r")});
            else
                lines_.append({last, QByteArray()});
            break;
        }
        qsizetype end = newline;
        QByteArray ending("\n");
        if (end > start && data[end - 1] == '\r') {
            --end;
            ending = "\r\n";
        }
        lines_.append({data.mid(start, end - start), ending});
        start = newline + 1;
    }
}

QByteArray TIniFile::Contents() const {
    QByteArray out;
    for (const Line& line : lines_)
        out += line.bytes + line.ending;
    return out;
}

std::optional<qsizetype> TIniFile::findSection(const QString& section) const {
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        const auto name = sectionOf(parsed(lines_[i].bytes, i == 0));
        if (name && sameName(*name, section))
            return i;
    }
    return std::nullopt;
}

std::optional<qsizetype> TIniFile::findKey(const QString& section, const QString& key) const {
    const auto header = findSection(section);
    if (!header)
        return std::nullopt;
    for (qsizetype i = *header + 1; i < lines_.size(); ++i) {
        const QByteArray& text = lines_[i].bytes;
        if (sectionOf(text))
            break;
        const auto k = keyOf(text);
        if (k && sameName(k->key, key))
            return i;
    }
    return std::nullopt;
}

std::optional<QString> TIniFile::value(const QString& section, const QString& key) const {
    const auto i = findKey(section, key);
    if (!i)
        return std::nullopt;
    const QByteArray& text = lines_[*i].bytes;
    const auto k = keyOf(text);
    return decodeValue(text.mid(k->valueStart, k->valueEnd - k->valueStart));
}

QString TIniFile::ReadWholeString(const QString& section, const QString& key, const QString& defaultValue) const {
    return value(section, key).value_or(defaultValue);
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
    return Cut255(ReadWholeString(section, key, defaultValue));
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    const auto text = value(section, key);
    if (!text)
        return defaultValue;
    QString number = Cut255(*text);
    if (number.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        number.replace(0, 2, QLatin1String("$"));
    return TryStrToInt(number).value_or(defaultValue);
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    return findKey(section, key).has_value();
}

QStringList TIniFile::Sections() const {
    QStringList names;
    for (qsizetype i = 0; i < lines_.size(); ++i) {
        const auto name = sectionOf(parsed(lines_[i].bytes, i == 0));
        if (name && !names.contains(*name, Qt::CaseInsensitive))
            names << *name;
    }
    return names;
}

bool TIniFile::openEnded(const Line& line) {
    // The last line of a file may have no line end, or only the CR of one.
    return line.ending.isEmpty() || line.ending == "\r";
}

void TIniFile::closeLine(Line& line, const QByteArray& ending) {
    // A line about to get a successor needs a whole line end; a CR already
    // there becomes the start of it, so every byte of the line stays.
    if (line.ending.isEmpty())
        line.ending = ending;
    else if (line.ending == "\r")
        line.ending = "\r\n";
}

QByteArray TIniFile::newLineEnding() const {
    for (const Line& line : lines_)
        if (!openEnded(line))
            return line.ending;
    return "\n";
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    if (holdsLineBreakOrNul(section) || holdsLineBreakOrNul(key) || holdsLineBreakOrNul(value))
        throw Exception(QStringLiteral("The value of %1 holds a line break or a NUL character and cannot be written")
                            .arg(key.simplified()));
    if (key.trimmed().isEmpty() || key.contains(QLatin1Char('=')) || section.contains(QLatin1Char(']')))
        throw Exception(QStringLiteral("Invalid key name %1").arg(key));

    const QByteArray bytes = value.toUtf8();
    if (const auto i = findKey(section, key)) {
        // The value the key reads as already: its bytes stay as they are (a
        // value in Latin-1, blanks around it), so that a save of values nobody
        // changed changes nothing.
        if (this->value(section, key) == value)
            return;
        Line& line = lines_[*i];
        const auto k = keyOf(line.bytes);
        line.bytes = line.bytes.left(k->valueStart) + bytes;
        return;
    }
    const QByteArray ending = newLineEnding();
    const Line added{key.toUtf8() + '=' + bytes, ending};
    qsizetype at;
    if (const auto header = findSection(section)) {
        // After the section's last key, or right after its header.
        at = *header + 1;
        for (qsizetype i = *header + 1; i < lines_.size(); ++i) {
            if (sectionOf(lines_[i].bytes))
                break;
            if (keyOf(lines_[i].bytes))
                at = i + 1;
        }
    } else {
        // A last line without a line break gets one before the new section.
        if (!lines_.isEmpty())
            closeLine(lines_.last(), ending);
        lines_.append({'[' + section.toUtf8() + ']', ending});
        at = lines_.size();
    }
    if (at > 0)
        closeLine(lines_[at - 1], ending);
    lines_.insert(at, added);
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::cannotWrite() const {
    throw Exception(QStringLiteral("Unable to write to %1").arg(fileName_));
}

void TIniFile::UpdateFile() {
    // A file we could not read would lose everything we did not see.
    if (unreadable_)
        cannotWrite();
    const auto target = FinalFileName(fileName_);
    if (!target)
        cannotWrite();
    const QByteArray path = QFile::encodeName(*target);
    const QByteArray data = Contents();

    struct stat old {};
    const bool exists = ::stat(path.constData(), &old) == 0;
    if (exists) {
        // A file marked read-only stays as it is, whoever we are.
        if (!S_ISREG(old.st_mode) || (old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
            ::access(path.constData(), W_OK) != 0)
            cannotWrite();
    } else if (errno != ENOENT) {
        cannotWrite();
    }

    const QFileInfo info(*target);
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    const QByteArray prefix = temporaryPrefix(info.fileName());
    const auto [fd, temp] = makeTemporary(dir, prefix);
    if (fd < 0) {
        // The file is only ever replaced whole: without a new file beside it
        // there is no save, and the file stays as it was.
        const int error = errno;
        throw Exception(QStringLiteral("Unable to write to %1: the directory %2 cannot be written (%3), and a save "
                                       "must make the new file there before it replaces the old one")
                            .arg(fileName_, info.absolutePath(), QString::fromLocal8Bit(std::strerror(error))));
    }

    bool ok = writeAll(fd, data, 0);
    mode_t mode = 0600;
    if (exists && !ownerOnly_)
        mode = old.st_mode & 07777;
    ok = ok && ::fchmod(fd, mode) == 0;
    // Keep the owner where we may (a file edited with another user's rights);
    // where we may not, the file is ours.
    if (ok && exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // A (void) cast does not quiet glibc's warn_unused_result.
        [[maybe_unused]] const int kept = ::fchown(fd, old.st_uid, old.st_gid);
    }
    ok = ok && ::fsync(fd) == 0;
    // Renamed while still locked, so that no clean-up takes it for a
    // leftover of a save that was killed.
    ok = ok && ::rename(temp.constData(), path.constData()) == 0;
    if (!ok)
        ::unlink(temp.constData());
    ::close(fd);
    if (!ok)
        cannotWrite();
    syncDirectory(dir);
    removeStaleTemporaries(dir, prefix);
}
