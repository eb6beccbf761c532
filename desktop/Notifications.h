// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Desktop notifications through the session's notification service
// (org.freedesktop.Notifications, over QtDBus).
//
// Each notice is shown under a key of the caller's: a notice shown under a
// key replaces the one last shown under it (the service is asked to replace
// that notification rather than stack a new one), for as long as that one is
// open and the service is the same. The service's answer is awaited for a
// bounded time with the event loop running; an answer that does not come in
// time, an error, no service and no session bus all count as not shown, so
// that the caller can tell the user another way. No D-Bus is touched before
// the first notice, nor ever when the session has no bus.
//
// Body text is always plain: where the service reads markup in it, the
// characters markup gives meaning to are written as entities.
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

struct TNotice {
    QString AppName;
    // An icon name of the desktop's icon theme, or a file:// URI.
    QString Icon;
    QString Summary;
    QString Body;
    // The notice's category ("email.arrived" ...); empty: none.
    QString Category;
    // The application's desktop file name, without ".desktop"; empty: none.
    QString DesktopEntry;
    // The program plays a sound of its own: the service is asked for none.
    bool SuppressSound = false;
    // How long the notice stays up, in milliseconds (-1: as the service
    // chooses, 0: until the user closes it).
    int ExpireMs = -1;
    // The label of the default action (a click on the notice); empty: none.
    QString DefaultAction;
    // Further actions, each a key and its label, offered where the service
    // lists the "actions" capability.
    QList<std::pair<QString, QString>> Actions;
    // The icon's picture, sent beside its name for a service that finds no
    // icon of that name (dunst's defaults find none outside the icon
    // theme's few sizes); null: the name alone.
    QImage Image;
};

class TNotifications : public QObject {
    Q_OBJECT
  public:
    explicit TNotifications(QObject* parent = nullptr);
    ~TNotifications() override;

    // Shows the notice under the key, in place of the one last shown under
    // it. Returns once the service has taken it (true), or has refused it,
    // is not there, shows no body text or has not answered within limitMs
    // (false). The event loop runs meanwhile; an event loop told to end
    // ends the wait too (false). A notice the service takes after the time
    // limit is closed as soon as its answer comes: the caller, told false,
    // has shown it another way.
    bool Show(const QString& key, const TNotice& notice, int limitMs = 1000);

    // The id the service gave the notice last shown under the key, while it
    // is open (tests).
    std::optional<quint32> IdOf(const QString& key) const;

    // The body as it is sent: markup's characters as entities when the
    // service reads markup.
    static QString BodyText(const QString& body, const QStringList& capabilities);

  signals:
    // The user clicked the notice shown under the key (its default action).
    void DefaultActionInvoked(const QString& key);
    // The user chose one of the further actions of the notice shown under
    // the key.
    void ActionInvoked(const QString& key, const QString& action);

  private:
    Q_SLOT void actionInvoked(uint id, const QString& action);
    Q_SLOT void notificationClosed(uint id, uint reason);
    void connectService();
    void forgetService();

    bool connected_ = false;
    std::optional<QStringList> capabilities_;
    QHash<QString, quint32> ids_;
};
