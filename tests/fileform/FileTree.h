// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers of the file-list tests: files made in a temporary tree, and what a
// list shows.
#include <QFile>
#include <QListWidget>
#include <QString>
#include <QStringList>

// Makes a one-byte file, executable when asked.
inline bool touch(const QString& path, bool executable = false) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write("x") != 1)
        return false;
    f.close();
    return !executable || f.setPermissions(f.permissions() | QFile::ExeOwner);
}

// The texts of a list's rows, in order.
inline QStringList texts(const QListWidget* list) {
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result << list->item(i)->text();
    return result;
}
