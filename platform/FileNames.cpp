// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FileNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace {
QString escaped(const QByteArray& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += QLatin1String("\\x") + QLatin1Char(digits[byte >> 4]) + QLatin1Char(digits[byte & 0xF]);
    }
    return text;
}

// The length of the UTF-8 sequence a byte starts, or 0 for a byte that
// starts none.
int sequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// A character a terminal or a label would act on or hide rather than show.
bool unshowable(const QString& character) {
    const char32_t code = character.toUcs4().value(0);
    const auto category = QChar::category(code);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}
} // namespace

std::optional<QString> FileNameFromBytes(const QByteArray& bytes) {
    QString text = QFile::decodeName(bytes);
    if (QFile::encodeName(text) != bytes)
        return std::nullopt;
    return text;
}

QString PrintableFileName(const QByteArray& bytes) {
    QString out;
    qsizetype i = 0;
    while (i < bytes.size()) {
        const int length = sequenceLength(static_cast<unsigned char>(bytes[i]));
        if (length > 0 && i + length <= bytes.size()) {
            const QByteArray sequence = bytes.mid(i, length);
            // Decoding replaces what is no character (an overlong form, a
            // surrogate, a cut sequence), and the bytes then differ.
            const auto character = FileNameFromBytes(sequence);
            if (character && !unshowable(*character)) {
                out += *character;
                i += length;
                continue;
            }
            if (character) {
                out += escaped(sequence);
                i += length;
                continue;
            }
        }
        out += escaped(bytes.mid(i, 1));
        ++i;
    }
    return out;
}

std::optional<QString> FinalFileName(const QString& fileName) {
    QString path = QFileInfo(fileName).absoluteFilePath();
    for (int hops = 0; hops < 40; ++hops) {
        const QByteArray native = QFile::encodeName(path);
        char buffer[4096];
        const ssize_t n = ::readlink(native.constData(), buffer, sizeof buffer);
        // No link (EINVAL), nothing there yet, or what the system will say
        // itself of the path once it is used; only a loop has no end.
        if (n < 0)
            return errno == ELOOP ? std::nullopt : std::optional<QString>(path);
        if (static_cast<size_t>(n) >= sizeof buffer)
            return std::nullopt;
        const QString link = QFile::decodeName(QByteArray(buffer, n));
        path = QDir::cleanPath(QFileInfo(path).absoluteDir().absoluteFilePath(link));
    }
    return std::nullopt;
}
