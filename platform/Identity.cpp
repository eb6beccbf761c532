// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace {
// Keeps one identity for the whole process in a function-local static, which the setter overwrites
// and the getters read.
TProgramIdentity& current() {
    static TProgramIdentity identity;
    return identity;
}
} // namespace

void SetProgramIdentity(const TProgramIdentity& identity) {
    current() = identity;
    QCoreApplication::setApplicationName(identity.Name);
    QCoreApplication::setOrganizationDomain(identity.OrganisationDomain);
}

const TProgramIdentity& ProgramIdentity() {
    return current();
}

// Built afresh on each call, so a path taken before SetProgramIdentity lacks the program's name.
QString ProgramConfigDir() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(current().Name);
}
