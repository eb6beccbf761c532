// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include "platform/Application.h"
#include "platform/FileNames.h"
#include "settings/Pop3su.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace {
// Turns the process's raw arguments into a TCommandLine and prints what it holds. ReadCommandLine
// copies argv as bytes, ParseProcessArguments decodes them and hands the texts to
// ParseCommandLine, then goes back to the bytes to see whether the settings name survived
// decoding. Nothing here ends the process: a set ExitStatus tells the caller to do so, and Output
// and Errors carry the text until ReadCommandLine writes it.
const QString programName = QStringLiteral("tarvil");

QString usage(const QCommandLineParser& parser) {
    // Qt's usage line names the program by what started it, or by a
    // placeholder before there is an application object: ours names it.
    QString text = parser.helpText();
    // Only the text before the first line break is replaced, so the break itself and the option
    // list after it stay.
    text.replace(0, text.indexOf(QLatin1Char('\n')), QStringLiteral("Usage: %1 [options]").arg(programName));
    return text + QStringLiteral("\nQt's own options, such as -platform, -display, -style and -geometry,\n"
                                 "are taken as well.\n");
}
} // namespace

TCommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Tarvil tells you when mail is waiting in up to three POP3 mailboxes."));
    // With this mode -settings is read as --settings, not as a cluster of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and ends."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and ends."));
    const QCommandLineOption settings(QStringLiteral("settings"),
                                      QStringLiteral("Keeps the settings in FILE instead of tarvil.ini in the usual "
                                                     "place."),
                                      QStringLiteral("FILE"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(settings);
    const QCommandLineOption inStatusArea(
        QStringLiteral("in-status-area"),
        QStringLiteral("Starts with the main window hidden while the desktop's status area shows Tarvil's icon "
                       "(a click on the icon shows it), as the start at login does. Where no status area takes "
                       "the icon within a few seconds, the window shows as usual."));
    parser.addOption(inStatusArea);

    TCommandLine line;
    const auto mistake = [&](const QString& message) {
        line.ExitStatus = 2;
        line.Errors = programName + QStringLiteral(": ") + message + QLatin1Char('\n') + usage(parser);
    };
    // parse() only reports an error, where process() would print and exit by itself. It comes
    // before the tests for help and version, so an unknown option beside --help still gives status
    // 2.
    if (!parser.parse(TApplication::ProgramArguments(arguments))) {
        mistake(parser.errorText());
        return line;
    }
    if (parser.isSet(help)) {
        line.ExitStatus = 0;
        line.Output = usage(parser);
        return line;
    }
    if (parser.isSet(version)) {
        line.ExitStatus = 0;
        line.Output = QStringLiteral("Tarvil " TARVIL_VERSION "\n");
        return line;
    }
    line.InStatusArea = parser.isSet(inStatusArea);
    if (!parser.positionalArguments().isEmpty()) {
        mistake(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));
        return line;
    }
    // An empty value, as in --settings=, is a mistake, because an empty SettingsFile means that
    // the option was not given.
    if (parser.isSet(settings)) {
        line.SettingsFile = parser.value(settings);
        if (line.SettingsFile.isEmpty())
            mistake(QStringLiteral("--settings needs the name of a file."));
    }
    return line;
}

TCommandLine ParseProcessArguments(const QList<QByteArray>& arguments) {
    QStringList texts;
    // Each argument that did not decode exactly, as its lossy text paired with its original bytes.
    QList<std::pair<QString, QByteArray>> unkept;
    for (const QByteArray& argument : arguments) {
        const auto text = FileNameFromBytes(argument);
        texts << (text ? *text : QFile::decodeName(argument));
        if (!text)
            unkept.append({texts.last(), argument});
    }
    TCommandLine line = ParseCommandLine(texts);
    // Undecodable bytes matter only in the settings name; in another argument they are let
    // through.
    if (line.ExitStatus || line.SettingsFile.isEmpty())
        return line;
    // The settings file's name stands whole in an argument of its own, or
    // after the "=" of --settings=FILE. Where that argument lost bytes in its
    // decoding, the name would be another file's.
    for (const auto& [text, bytes] : unkept) {
        // For --settings=FILE, at is 11 and the character at 10 is the "="; for a separate
        // argument, at is 0. A shorter text makes it negative, but then endsWith fails first.
        const qsizetype at = text.size() - line.SettingsFile.size();
        if (!text.endsWith(line.SettingsFile) || (at > 0 && text.at(at - 1) != QLatin1Char('=')))
            continue;
        // Cutting at the first "=" keeps any later one as part of the name.
        const QByteArray name = at > 0 ? bytes.mid(bytes.indexOf('=') + 1) : bytes;
        line.ExitStatus = 1;
        line.Errors = UnkeptSettingsNameMessage(PrintableFileName(name)) + QStringLiteral(".\n");
        // Cleared so that the caller cannot open the file that the lossy name would mean.
        line.SettingsFile.clear();
        break;
    }
    return line;
}

TCommandLine ReadCommandLine(int argc, char** argv) {
    QList<QByteArray> arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    TCommandLine line = ParseProcessArguments(arguments);
    std::fputs(line.Output.toLocal8Bit().constData(), stdout);
    std::fputs(line.Errors.toLocal8Bit().constData(), stderr);
    std::fflush(stdout);
    return line;
}
