// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A desktop notification service for tests: python3-dbusmock's
// notification-daemon template on the session bus, as a process of its own.
// The test reads the calls it received and can make it refuse or answer
// late, and send its signals (ActionInvoked, NotificationClosed).
#include "tests/harness/DBusMock.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QVariant>

struct TNotifyCall {
    QString AppName;
    quint32 ReplacesId = 0;
    QString Icon;
    QString Summary;
    QString Body;
    QStringList Actions;
    QVariantMap Hints;
    int ExpireMs = 0;

    // The picture of the "image-data" hint; null when there is none or it
    // does not hold what its sizes say.
    QImage Image() const;
};

class TNotificationService {
  public:
    // Starts the service and waits until it owns its name (Running()).
    // capabilities: what GetCapabilities answers; empty: the template's own.
    explicit TNotificationService(const QStringList& capabilities = {});
    ~TNotificationService();
    TNotificationService(const TNotificationService&) = delete;
    TNotificationService& operator=(const TNotificationService&) = delete;

    static bool Installed();
    bool Running() const { return mock_.Running(); }

    // The Notify calls received so far, in order.
    QList<TNotifyCall> Notifies() const;
    // The ids of the CloseNotification calls received so far, in order.
    QList<quint32> Closes() const;
    // Replaces what Notify does with Python code (dbusmock's AddMethod):
    // "time.sleep(3); ret = 7", "raise dbus.exceptions.DBusException(...)".
    bool SetNotifyCode(const QString& code) const;
    // Sends one of the service's signals.
    bool Emit(const QString& name, const QString& signature, const QVariantList& arguments) const;
    void Stop();

  private:
    TDBusMock mock_;
};
