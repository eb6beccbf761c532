// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail/OAuth2Providers.h"

#include "mail/ServerName.h"
#include "platform/IniFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>

#include <array>
#include <utility>

namespace {
// Turns a mail server's name into the settings for signing in there. Each lookup reads the
// program's table and the user's from disk, merges them, takes the first section that lists the
// host, and only then checks that section's values, raising EMailError at the first one it cannot
// use. No table is kept between lookups; the one lasting state is the directory override held
// here, which SetProgramDir swaps and ProgramFile reads. The result is built from copies, so it
// outlives the table it was found in.
QString& programDirForTests() {
    static QString dir;
    return dir;
}

// The keys of a provider's section.
const std::array<const char*, 7> Keys{"Servers",   "AuthorizeUrl", "TokenUrl",    "Scope",
                                      "Mechanism", "ClientId",     "ClientSecret"};

// A value and the file it came from.
struct TValue {
    // Each value carries its own file because a merged section can mix keys from both tables, and
    // an error must name the file that holds the bad one.
    QString Text;
    QString File;
};

struct TSection {
    QString Name;
    QMap<QString, TValue> Values; // by the key as Keys spells it
};

// The sections of one table, in the file's order. A missing file is an empty
// table; one that cannot be used raises.
QList<TSection> readTable(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    // Read whole into memory: a file of any size would be.
    if (info.size() > OAuth2Providers::MaxFileBytes)
        throw EMailError(QStringLiteral("%1 is larger than %2 KiB: it is not read as a table of providers")
                             .arg(path)
                             .arg(OAuth2Providers::MaxFileBytes / 1024));
    // A directory of this name exists but is no file, so it raises here instead of passing for an
    // empty table.
    if (!info.isFile() || !info.isReadable())
        throw EMailError(QStringLiteral("%1 cannot be read").arg(path));
    const TIniFile ini(path);
    QList<TSection> sections;
    for (const QString& name : ini.Sections()) {
        TSection section{name, {}};
        // Only the names in Keys are looked for, so any other key in a section is ignored. A key
        // that does not exist gets no entry, which lets the merge leave the program's value for it
        // in place.
        for (const char* key : Keys) {
            const QString k = QString::fromLatin1(key);
            if (ini.ValueExists(name, k))
                section.Values.insert(k, {ini.ReadWholeString(name, k, QString()), path});
        }
        sections << section;
    }
    return sections;
}

// Gives the first match, or -1 when no section has the name.
qsizetype indexOf(const QList<TSection>& sections, const QString& name) {
    for (qsizetype i = 0; i < sections.size(); ++i)
        if (sections[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// The merged table: the user's own new sections first, then the program's
// with the user's keys laid over them.
QList<TSection> mergedTable() {
    const QString programFile = OAuth2Providers::ProgramFile();
    QList<TSection> program = programFile.isEmpty() ? QList<TSection>() : readTable(programFile);
    const QList<TSection> user = readTable(OAuth2Providers::UserFile());
    QList<TSection> added;
    for (const TSection& section : user) {
        const qsizetype at = indexOf(program, section.Name);
        if (at < 0) {
            added << section;
            continue;
        }
        // The program's section keeps its place and the spelling of its name; only values change.
        // With program sections A, B and user sections b, C, the result is C, A, B, where B
        // carries the keys of b.
        for (auto it = section.Values.begin(); it != section.Values.end(); ++it)
            program[at].Values.insert(it.key(), it.value());
    }
    // The order decides the outcome, since FindForServer stops at the first section that serves
    // the host.
    return added + program;
}

// A section without the key yields an empty list, and so matches no host.
QStringList servers(const TSection& section) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return section.Values.value(QStringLiteral("Servers")).Text.split(blanks, Qt::SkipEmptyParts);
}

bool servesHost(const TSection& section, const QString& host) {
    for (QString server : servers(section)) {
        // One trailing dot is dropped here and from the host in FindForServer, so
        // "pop.example.org." and "pop.example.org" match. The whole name must be equal: a
        // subdomain does not match.
        if (server.endsWith(QLatin1Char('.')))
            server.chop(1);
        if (server.compare(host, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// An endpoint: https, or http to a loopback address, which only tests and
// a provider on this computer have; no user name or password in it.
QUrl endpoint(const TSection& section, const QString& key, const QString& userFile) {
    // A missing key gives an empty value with no file, which is why the next message names the
    // user's file instead.
    const TValue value = section.Values.value(key);
    if (value.Text.trimmed().isEmpty())
        throw EMailError(QStringLiteral("No %1 is set for %2 in %3").arg(key, section.Name, userFile));
    const QUrl url(value.Text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QHostAddress address(url.host());
    const bool usable = url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() &&
                        url.fragment().isEmpty() &&
                        (scheme == QLatin1String("https") ||
                         (scheme == QLatin1String("http") && !address.isNull() && address.isLoopback()));
    if (!usable)
        throw EMailError(QStringLiteral("The %1 of %2 in %3 is not an https address (http is taken only to a "
                                        "loopback address such as 127.0.0.1)")
                             .arg(key, section.Name, value.File));
    return url;
}
} // namespace

QString TokenMechanismName(TTokenMechanism mechanism) {
    return mechanism == tmOAuthBearer ? QStringLiteral("OAUTHBEARER") : QStringLiteral("XOAUTH2");
}

namespace OAuth2Providers {

QString SetProgramDir(const QString& directory) {
    return std::exchange(programDirForTests(), directory);
}

QString UserFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/tarvil/") +
           QLatin1String(FileName);
}

QString ProgramFile() {
    QString programDir = programDirForTests();
    // Qt knows the executable's directory only once an application object exists; without one, and
    // with no override, there is no program table.
    if (programDir.isEmpty() && QCoreApplication::instance())
        programDir = QCoreApplication::applicationDirPath();
    if (programDir.isEmpty())
        return QString();
    // The first place that holds the file is the one used, as for wserr.txt.
    for (const QString& dir : {programDir, QDir::cleanPath(programDir + QStringLiteral("/../share/tarvil"))}) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(FileName);
        if (QFileInfo::exists(path))
            return path;
    }
    return QString();
}

TOAuth2Provider FindForServer(const QString& server) {
    const QString userFile = UserFile();
    QString host = SplitServerName(server).Host.trimmed();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    // The table must stay alive and unchanged to the end of the function, because found points
    // into it.
    const QList<TSection> table = mergedTable();
    const TSection* found = nullptr;
    for (const TSection& section : table)
        if (servesHost(section, host)) {
            found = &section;
            break;
        }
    // The empty host is tested as well, since a Servers entry of a lone dot is also reduced to
    // nothing and would match it.
    if (!found || host.isEmpty())
        throw EMailError(QStringLiteral("No sign-in through the browser is known for %1; choose Password, or add "
                                        "the provider to %2")
                             .arg(host, userFile));

    const TSection& section = *found;
    TOAuth2Provider provider;
    provider.Name = section.Name;
    provider.Servers = servers(section);
    provider.AuthorizeUrl = endpoint(section, QStringLiteral("AuthorizeUrl"), userFile);
    provider.TokenUrl = endpoint(section, QStringLiteral("TokenUrl"), userFile);
    // Runs of blanks become single spaces, so scopes may be spaced freely in the file.
    provider.Scope = section.Values.value(QStringLiteral("Scope")).Text.simplified();
    if (provider.Scope.isEmpty())
        throw EMailError(QStringLiteral("No Scope is set for %1 in %2").arg(section.Name, userFile));
    const TValue mechanism = section.Values.value(QStringLiteral("Mechanism"));
    const QString name = mechanism.Text.trimmed();
    if (name.isEmpty() || name.compare(QLatin1String("XOAUTH2"), Qt::CaseInsensitive) == 0)
        provider.Mechanism = tmXOAuth2;
    else if (name.compare(QLatin1String("OAUTHBEARER"), Qt::CaseInsensitive) == 0)
        provider.Mechanism = tmOAuthBearer;
    else
        throw EMailError(QStringLiteral("The Mechanism of %1 in %2 is neither XOAUTH2 nor OAUTHBEARER")
                             .arg(section.Name, mechanism.File));
    // An empty client id passes here; callers that need one go through RequireClientId.
    provider.ClientId = section.Values.value(QStringLiteral("ClientId")).Text.trimmed();
    provider.ClientSecret = section.Values.value(QStringLiteral("ClientSecret")).Text.trimmed();
    return provider;
}

void RequireClientId(const TOAuth2Provider& provider) {
    if (provider.ClientId.isEmpty())
        throw EMailError(
            QStringLiteral("No client id is set for %1 in %2: see the README").arg(provider.Name, UserFile()));
}

// The endpoints, scope and mechanism are checked first, so a fault in those is reported before a
// missing client id.
TOAuth2Provider ForServer(const QString& server) {
    TOAuth2Provider provider = FindForServer(server);
    RequireClientId(provider);
    return provider;
}

} // namespace OAuth2Providers
