// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A python3-dbusmock service on the session bus, as a process of its own:
// started with a template and its parameters, ready once it owns its name,
// and gone from the bus again when stopped.
#include <QJsonObject>
#include <QProcess>
#include <QString>

class TDBusMock {
  public:
    // Starts "python3 -m dbusmock --template TEMPLATE [-p PARAMETERS]" and
    // waits until the service owns its name (Running()).
    TDBusMock(const QString& name, const QString& templateName, const QJsonObject& parameters = {});
    ~TDBusMock();
    TDBusMock(const TDBusMock&) = delete;
    TDBusMock& operator=(const TDBusMock&) = delete;

    // Whether the system's Python has dbusmock.
    static bool Installed();
    bool Running() const { return running_; }
    void Stop();

  private:
    const QString name_;
    QProcess process_;
    bool running_ = false;
};
