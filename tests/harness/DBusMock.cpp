// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/harness/DBusMock.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimer>

namespace {
// dbusmock belongs to the system's Python, whatever python3 comes first.
const QString Python = QStringLiteral("/usr/bin/python3");

// Runs an event loop for the given time instead of sleeping. QProcess learns of its child's end
// through that loop, so the constructor's check of state() stays current between two polls.
void pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

bool TDBusMock::Installed() {
    // Looks for the interpreter first, so that no process is started where there is none. Exit
    // code 0 means the import worked.
    return QFileInfo::exists(Python) &&
           QProcess::execute(Python, {QStringLiteral("-c"), QStringLiteral("import dbusmock")}) == 0;
}

TDBusMock::TDBusMock(const QString& name, const QString& templateName, const QJsonObject& parameters) : name_(name) {
    QStringList args{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"), templateName};
    // Empty parameters leave out -p altogether.
    if (!parameters.isEmpty())
        args << QStringLiteral("-p") << QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(Python, args);
    if (!process_.waitForStarted(5000))
        return;
    QElapsedTimer clock;
    clock.start();
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // Ends on whichever comes first: the name is on the bus, the process has ended, or 15 seconds
    // have passed. Only the first sets running_.
    while (clock.elapsed() < 15000 && process_.state() == QProcess::Running) {
        if (bus && bus->isServiceRegistered(name_)) {
            running_ = true;
            return;
        }
        pause(50);
    }
}

TDBusMock::~TDBusMock() {
    Stop();
}

void TDBusMock::Stop() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
    running_ = false;
    // Gone from the bus before the test goes on.
    QElapsedTimer clock;
    // The process may be gone a moment before the bus drops its name, so this waits up to 5
    // seconds more. A mock started next under the same name then does not find the old entry.
    clock.start();
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    while (bus && bus->isServiceRegistered(name_) && clock.elapsed() < 5000)
        pause(20);
}
