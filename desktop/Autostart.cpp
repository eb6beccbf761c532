// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/Autostart.h"

#include "platform/Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
// Keeps the start-at-login choice as a desktop entry, which one function writes or removes and
// another reads back. Both take the path from the same function, so the application's names must
// be set before either is called and stay the same afterwards. Text passes through two layers on
// its way into the entry: each command argument is quoted for the Exec key, then the joined line,
// like the name, comment and icon, is escaped as a string value.
bool plain(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || QStringLiteral("/._-+,:@").contains(c);
}

// One argument as the Exec key's own quoting writes it.
QString quoted(const QString& argument) {
    // An empty argument has to be written as "", or it would vanish between the blanks of the
    // joined line.
    bool needsQuotes = argument.isEmpty();
    for (QChar c : argument)
        if (!plain(c) && c != QLatin1Char('%'))
            needsQuotes = true;
    QString text;
    for (QChar c : argument) {
        // Doubled with or without quotes, since a single % would be read as a field code: 50%
        // becomes 50%% and stays unquoted.
        if (c == QLatin1Char('%'))
            text += QStringLiteral("%%");
        else if (needsQuotes && QStringLiteral("\"`$\\").contains(c))
            text += QLatin1Char('\\') + c;
        else
            text += c;
    }
    return needsQuotes ? QLatin1Char('"') + text + QLatin1Char('"') : text;
}

// A value as a desktop entry's string holds it.
QString escaped(const QString& value) {
    QString text;
    for (QChar c : value) {
        if (c == QLatin1Char('\\'))
            text += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            text += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            text += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            text += QStringLiteral("\\r");
        else
            text += c;
    }
    return text;
}

// The value of a key in the entry's [Desktop Entry] group, or empty.
QString entryValue(const QByteArray& contents, const QByteArray& key) {
    bool inEntry = false;
    for (QByteArray line : contents.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('['))
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && line.startsWith(key)) {
            // What follows the key must be an equals sign, blanks aside, so that asking for Name
            // passes over Name[de]=... and NameX=...; the first match wins, its escapes left
            // unread.
            const QByteArray rest = line.mid(key.size()).trimmed();
            if (rest.startsWith('='))
                return QString::fromUtf8(rest.mid(1).trimmed());
        }
    }
    return {};
}
} // namespace

QString DesktopExec(const QStringList& command) {
    QStringList parts;
    for (const QString& argument : command)
        parts << quoted(argument);
    // Escaping comes last because a reader undoes it first: a$b is quoted as "a\$b" and then
    // stored as "a\\$b".
    return escaped(parts.join(QLatin1Char(' ')));
}

QString ExecProgram(const QString& program) {
    const QFileInfo info(program);
    const QString found = QStandardPaths::findExecutable(info.fileName());
    // Canonical paths resolve symbolic links, so a link on PATH to this program counts as the same
    // one. A program that does not exist has an empty canonical path and falls through to its
    // absolute path.
    if (!found.isEmpty() && QFileInfo(found).canonicalFilePath() == info.canonicalFilePath())
        return info.fileName();
    return info.absoluteFilePath();
}

QString AutostartFile() {
    QString name = QGuiApplication::desktopFileName();
    if (name.isEmpty())
        name = QCoreApplication::applicationName();
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/") +
           name + QStringLiteral(".desktop");
}

bool StartsAtLogin() {
    QFile file(AutostartFile());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray contents = file.readAll();
    // A missing key reads as empty, which matches neither word, so an entry without these keys
    // counts as on.
    return entryValue(contents, "Hidden").compare(QLatin1String("true"), Qt::CaseInsensitive) != 0 &&
           entryValue(contents, "X-GNOME-Autostart-enabled").compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

void SetStartAtLogin(bool start, const TAutostartEntry& entry) {
    const QString path = AutostartFile();
    if (!start) {
        QFile file(path);
        // Switching off what is already off succeeds without an error.
        if (file.exists() && !file.remove())
            throw Exception(QStringLiteral("The start at login could not be switched off: %1 could not be removed (%2)")
                                .arg(path, file.errorString()));
        return;
    }
    // All three values are filled in by one call, so a "%2" inside the name is kept as text;
    // chained calls would replace it.
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nComment=%2\nExec=%3\n")
                       .arg(escaped(entry.Name), escaped(entry.Comment), DesktopExec(entry.Command));
    if (!entry.Icon.isEmpty())
        text += QStringLiteral("Icon=%1\n").arg(escaped(entry.Icon));
    text += QStringLiteral("Terminal=false\nX-GNOME-Autostart-enabled=true\n");
    const QString dir = QFileInfo(path).absolutePath();
    const QString failed = QStringLiteral("The start at login could not be switched on: ");
    if (!QDir().mkpath(dir))
        throw Exception(failed + QStringLiteral("the directory %1 could not be made").arg(dir));
    QSaveFile file(path);
    // The text goes to a temporary file that takes the entry's place only on commit, so a failure
    // leaves an earlier entry as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        throw Exception(failed + QStringLiteral("%1 could not be written (%2)").arg(path, file.errorString()));
}
