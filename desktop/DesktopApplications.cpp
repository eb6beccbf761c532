// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/DesktopApplications.h"

#include "platform/Exception.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// No desktop file or mimeapps.list is larger; a larger file is taken for none.
constexpr qint64 MaxFileBytes = 256 * 1024;
// The desktop files looked through in one applications directory.
constexpr int MaxDirectoryFiles = 5000;
// An id with more dashes is looked for as it is, and with its first dashes
// read as subdirectories.
constexpr int MaxIdDashes = 8;

using Group = QHash<QString, QString>;
using KeyFile = QHash<QString, Group>;

// The groups of a desktop entry file, their keys with their values as they
// stand (escapes unread); the first of a key counts. Empty for a file that
// cannot be read, is no regular file or is too large: it is opened without
// waiting, so that a FIFO cannot hold the program.
KeyFile readKeyFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxFileBytes) {
        ::close(fd);
        return {};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    const QByteArray bytes = file.read(MaxFileBytes + 1);
    if (bytes.size() > MaxFileBytes)
        return {};
    KeyFile groups;
    QString group;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        Group& keys = groups[group];
        const QString key = line.left(equals).trimmed();
        if (!keys.contains(key))
            keys.insert(key, line.mid(equals + 1).trimmed());
    }
    return groups;
}

// A string value with its escapes read; a backslash before anything else
// stays, for the Exec line's own quoting to read.
QString unescaped(const QString& value) {
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            text += c;
            continue;
        }
        const QChar next = value[++i];
        if (next == QLatin1Char('s'))
            text += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            text += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            text += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            text += QLatin1Char('\r');
        else if (next == QLatin1Char('\\'))
            text += QLatin1Char('\\');
        else
            text += QLatin1Char('\\') + QString(next);
    }
    return text;
}

// The entries of a list value ("a.desktop;b.desktop;"), "\;" standing for a
// semicolon within one.
QStringList listValue(const QString& value) {
    QStringList entries;
    QString entry;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size() && value[i + 1] == QLatin1Char(';')) {
            entry += QLatin1Char(';');
            ++i;
        } else if (value[i] == QLatin1Char(';')) {
            entries << unescaped(entry).trimmed();
            entry.clear();
        } else {
            entry += value[i];
        }
    }
    entries << unescaped(entry).trimmed();
    entries.removeAll(QString());
    return entries;
}

QStringList dataDirs() {
    return QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
}

// The names the current desktop is known by, lower case, most specific first.
QStringList desktopNames() {
    QStringList names;
    for (const QString& name : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        names << name.toLower();
    return names;
}

struct TMimeAppsList {
    Group defaults;
    Group added;
    Group removed;
};

// Every mimeapps.list, in the order of precedence; a desktop's own file
// names default applications alone.
QList<TMimeAppsList> mimeAppsLists() {
    QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    for (const QString& data : dataDirs())
        dirs << data + QStringLiteral("/applications");
    QList<TMimeAppsList> lists;
    for (const QString& dir : dirs) {
        for (const QString& desktop : desktopNames())
            lists.append({readKeyFile(dir + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list"))
                              .value(QStringLiteral("Default Applications")),
                          {},
                          {}});
        const KeyFile file = readKeyFile(dir + QStringLiteral("/mimeapps.list"));
        lists.append({file.value(QStringLiteral("Default Applications")),
                      file.value(QStringLiteral("Added Associations")),
                      file.value(QStringLiteral("Removed Associations"))});
    }
    return lists;
}

// The paths under which an applications directory may hold the id: as it
// is, then with its dashes read as subdirectories, the first ones first.
QStringList idPaths(const QString& id) {
    const QStringList parts = id.split(QLatin1Char('-'));
    QStringList paths{id};
    if (parts.size() < 2)
        return paths;
    const int dashes = std::min<int>(static_cast<int>(parts.size()) - 1, MaxIdDashes);
    for (unsigned mask = 1; mask < (1u << dashes); ++mask) {
        QString path = parts.first();
        for (int i = 1; i < parts.size(); ++i)
            path += (i <= dashes && (mask >> (i - 1)) & 1u ? QLatin1Char('/') : QLatin1Char('-')) + parts[i];
        paths << path;
    }
    return paths;
}

// The desktop file of an id: the first found, in the order of precedence.
QString desktopFile(const QString& id) {
    if (!id.endsWith(QLatin1String(".desktop")) || id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.')))
        return {};
    for (const QString& data : dataDirs())
        for (const QString& path : idPaths(id)) {
            const QString file = data + QStringLiteral("/applications/") + path;
            if (QFileInfo(file).isFile())
                return file;
        }
    return {};
}

// A program as the desktop starts it: an absolute path, or a name on PATH.
QString programPath(const QString& program) {
    if (QFileInfo(program).isAbsolute()) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable() ? program : QString();
    }
    return program.contains(QLatin1Char('/')) ? QString() : QStandardPaths::findExecutable(program);
}

// The application of an id, where its desktop file says one that can be
// started.
std::optional<TDesktopApplication> application(const QString& id) {
    const QString file = desktopFile(id);
    if (file.isEmpty())
        return std::nullopt;
    const Group entry = readKeyFile(file).value(QStringLiteral("Desktop Entry"));
    const auto value = [&](const char* key) { return unescaped(entry.value(QLatin1String(key))); };
    if (value("Type") != QLatin1String("Application") || value("Hidden") == QLatin1String("true"))
        return std::nullopt;
    if (!value("TryExec").isEmpty() && programPath(value("TryExec")).isEmpty())
        return std::nullopt;
    TDesktopApplication found{id, file, value("Name"), {}};
    const std::optional<QStringList> arguments = ExecArguments(value("Exec"), found.Name, value("Icon"), file);
    if (!arguments)
        return std::nullopt;
    const QString program = programPath(arguments->first());
    if (program.isEmpty())
        return std::nullopt;
    found.Command = QStringList{program} + arguments->mid(1);
    if (value("Terminal") == QLatin1String("true")) {
        const QString terminal = QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
        if (terminal.isEmpty())
            return std::nullopt;
        found.Command = QStringList{terminal, QStringLiteral("-e")} + found.Command;
    }
    return found;
}

// The first application of the desktop files, in the order of precedence,
// whose MimeType lists the type, less those taken away.
std::optional<TDesktopApplication> listingApplication(const QString& type, const QSet<QString>& removed) {
    QSet<QString> seen;
    for (const QString& data : dataDirs()) {
        const QString dir = data + QStringLiteral("/applications");
        QStringList files;
        QDirIterator it(dir, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext() && files.size() < MaxDirectoryFiles)
            files << it.next();
        files.sort();
        for (const QString& file : files) {
            const QString id = QDir(dir).relativeFilePath(file).replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id))
                continue;
            seen.insert(id);
            if (removed.contains(id))
                continue;
            const Group entry = readKeyFile(file).value(QStringLiteral("Desktop Entry"));
            if (listValue(entry.value(QStringLiteral("MimeType"))).contains(type))
                if (std::optional<TDesktopApplication> found = application(id))
                    return found;
        }
    }
    return std::nullopt;
}
} // namespace

std::optional<QStringList> ExecArguments(const QString& exec, const QString& name, const QString& icon,
                                         const QString& file) {
    // The arguments as quoted: blanks apart, double quotes around one that
    // holds them, where a backslash takes the next of " ` $ \ as it is.
    QStringList words;
    QString word;
    bool quoted = false, started = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size() && QStringLiteral("\"`$\\").contains(exec[i + 1]))
                word += exec[++i];
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                word += c;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (started)
                words << word;
            word.clear();
            started = false;
        } else if (c == QLatin1Char('"')) {
            quoted = started = true;
        } else {
            word += c;
            started = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (started)
        words << word;

    QStringList arguments;
    for (const QString& w : words) {
        if (w == QLatin1String("%i")) {
            if (!icon.isEmpty())
                arguments << QStringLiteral("--icon") << icon;
            continue;
        }
        QString expanded;
        for (qsizetype i = 0; i < w.size(); ++i) {
            if (w[i] != QLatin1Char('%')) {
                expanded += w[i];
                continue;
            }
            if (i + 1 == w.size())
                return std::nullopt;
            const QChar code = w[++i];
            if (code == QLatin1Char('%'))
                expanded += QLatin1Char('%');
            else if (code == QLatin1Char('c'))
                expanded += name;
            else if (code == QLatin1Char('k'))
                expanded += file;
            else if (!QStringLiteral("fFuUdDnNvm").contains(code))
                return std::nullopt;
        }
        // An argument that was a file or URL alone goes with it.
        if (!expanded.isEmpty() || w.isEmpty())
            arguments << expanded;
    }
    if (arguments.isEmpty() || arguments.first().isEmpty())
        return std::nullopt;
    return arguments;
}

std::optional<TDesktopApplication> DefaultApplication(const QString& mimeType) {
    const QList<TMimeAppsList> lists = mimeAppsLists();
    for (const TMimeAppsList& list : lists)
        for (const QString& id : listValue(list.defaults.value(mimeType)))
            if (std::optional<TDesktopApplication> found = application(id))
                return found;
    // No default: the associations, each list taking away from those after it.
    QSet<QString> removed;
    for (const TMimeAppsList& list : lists) {
        for (const QString& id : listValue(list.added.value(mimeType)))
            if (!removed.contains(id))
                if (std::optional<TDesktopApplication> found = application(id))
                    return found;
        for (const QString& id : listValue(list.removed.value(mimeType)))
            removed.insert(id);
    }
    return listingApplication(mimeType, removed);
}

void StartApplication(const TDesktopApplication& application) {
    const QString name = application.Name.isEmpty() ? application.Id : application.Name;
    if (application.Command.isEmpty())
        throw Exception(QStringLiteral("%1 could not be started: its desktop file names no program").arg(name));
    QProcess process;
    process.setProgram(application.Command.first());
    process.setArguments(application.Command.mid(1));
    process.setWorkingDirectory(QDir::homePath());
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached())
        throw Exception(QStringLiteral("%1 could not be started (%2)").arg(name, process.errorString()));
}
