// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// File names as the system holds them: bytes. A QString keeps a name only
// where its bytes are UTF-8 text; other bytes are replaced when they are
// decoded, and the name then encodes to another file's. Code that takes a
// name from outside (the command line, the environment) checks it here
// before it uses it.
#include <QByteArray>
#include <QString>
#include <optional>

// The name as text, when encoding the text gives back exactly these bytes;
// nothing when it would not.
std::optional<QString> FileNameFromBytes(const QByteArray& bytes);

// The name for a message: UTF-8 text as it is, every other byte, and every
// control character, as \xHH.
QString PrintableFileName(const QByteArray& bytes);

// The file a path finally names, symbolic links followed; a dangling link
// names the file it would point to, which a save would make. Nothing when
// the links do not end (a loop, or more than 40 of them). A path that cannot
// be followed further (a part that is no directory, or may not be searched)
// is given as it is, for its use to fail.
std::optional<QString> FinalFileName(const QString& fileName);
