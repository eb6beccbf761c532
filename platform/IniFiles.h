// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The INI file: sections of key=value lines, read into memory when the object
// is made, changed in memory, and written back with one atomic replace.
//
// Sections and keys match without regard to letter case. A key's value is
// what follows its "=", without the blanks (spaces and tabs) around the "="
// and at the end of the line; it is read as UTF-8 where its bytes are valid
// UTF-8 and as Latin-1 otherwise. A write replaces an existing key's value in
// place, keeping the line's key part, adds a missing key at the end of its
// section and a missing section at the end of the file; every other byte of
// the file (comments, unknown keys and sections, blank lines, line endings,
// text in any encoding) is written back exactly as it was read. Values are
// written as UTF-8; a write of the value a key already reads as changes none
// of its bytes.
#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The most an INI file may hold: a file larger than this is not read.
inline constexpr qint64 MaxIniFileSize = 1024 * 1024;

class TIniFile {
  public:
    // Reads the file. A missing file is an empty one. A file that exists but
    // is no regular file, is larger than MaxIniFileSize or cannot be read is
    // empty too, Problem() says why, and UpdateFile() refuses to replace it.
    // Reading never waits: not for a pipe's writer, nor for a device.
    explicit TIniFile(const QString& fileName);

    // Why the file that exists could not be read, as words that follow its
    // name ("it is a named pipe, not a regular file"); nothing when it was
    // read or does not exist.
    std::optional<QString> Problem() const { return problem_; }

    // The file's full path, as given (a symbolic link is not resolved here).
    QString FileName() const { return fileName_; }

    // A text value, cut to its first 255 characters.
    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    // A text value whole, however long.
    QString ReadWholeString(const QString& section, const QString& key, const QString& defaultValue) const;
    // An integer value: "0x" or "0X" in front stands for "$"; a value that does
    // not convert gives the default.
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    // A yes/no value read as an integer: nonzero is true.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;
    bool ValueExists(const QString& section, const QString& key) const;
    // The names of the file's sections in the order they first appear, each
    // once (as first spelt).
    QStringList Sections() const;

    // Changes the value in memory. A section, key or value holding a carriage
    // return, line feed or NUL (or a key holding "=", a section holding "]")
    // raises Exception and changes nothing: it would add lines to the file.
    void WriteString(const QString& section, const QString& key, const QString& value);
    // Writes "1" or "0".
    void WriteBool(const QString& section, const QString& key, bool value);

    // Writes the whole file at once: a temporary file beside it (the target of
    // a symbolic link), locked while it is written, flushed to disk and renamed
    // over it, so that a crash, a full disk or a file-size limit leaves either
    // the old file or the new one, complete. A new file gets mode 0600, an
    // existing one keeps its mode (0600 when SetOwnerOnly() asked for it). A
    // file whose mode allows no writing is not replaced, and where no
    // temporary file can be made beside it there is no save either. Any
    // failure raises Exception "Unable to write to %s" with the full path
    // (and, where the directory cannot be written, words naming it) and
    // leaves the file as it was. A save then removes the temporary files that
    // killed saves left beside the file: only unlocked ones of the form saves
    // make, owned by the user.
    void UpdateFile();

    // Whether the saved file is for its owner alone (mode 0600), whatever
    // mode it had: for a file that holds secrets.
    void SetOwnerOnly(bool ownerOnly) { ownerOnly_ = ownerOnly; }

    // The bytes UpdateFile() would write.
    QByteArray Contents() const;

  private:
    struct Line {
        QByteArray bytes;  // the line without its ending
        QByteArray ending; // "\n", "\r\n"; for the last line also "\r" or nothing
    };
    std::optional<qsizetype> findSection(const QString& section) const;
    std::optional<qsizetype> findKey(const QString& section, const QString& key) const;
    std::optional<QString> value(const QString& section, const QString& key) const;
    static bool openEnded(const Line& line);
    static void closeLine(Line& line, const QByteArray& ending);
    QByteArray newLineEnding() const;
    [[noreturn]] void cannotWrite() const;

    QString fileName_;
    QList<Line> lines_;
    bool unreadable_ = false;
    std::optional<QString> problem_;
    bool ownerOnly_ = false;
};
