// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An icon in the desktop's status area (the "system tray"), with a tooltip, a
// menu and a click that activates it, over QSystemTrayIcon. Qt speaks the
// StatusNotifierItem protocol over D-Bus where a watcher
// (org.kde.StatusNotifierWatcher) with a registered host runs, and the X11
// system tray protocol (XEmbed) elsewhere.
//
// Qt 6.4 decides between the two once per program, the first time a tray icon
// is made, and keeps that decision: an icon made while no status area is up
// (a program started at login before the panel) would take XEmbed for good and
// never reach a watcher that comes up later. So the icon is made only once a
// status area is there: a watcher with its host on the session bus (followed
// through D-Bus signals and asked with calls that do not wait), or, on X11,
// the owner of the system tray selection (looked for at start, and again
// when a tray announces itself on the root window; nothing is polled, so
// that an idle program stays asleep). Making the icon, once, Qt asks the
// watcher itself, with a call that waits for the answer. From then on Qt
// follows the status area: a watcher that goes away and comes back is told
// about the icon again, and an X11 tray that is replaced takes the icon
// again. Without a status area nothing is shown and
// nothing else changes. No D-Bus is touched when the session has no bus, and
// nothing at all on a window system without a desktop (offscreen).
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QMenu;
class QSystemTrayIcon;

class TStatusIcon : public QObject {
    Q_OBJECT
  public:
    explicit TStatusIcon(QObject* parent = nullptr);
    ~TStatusIcon() override;

    // What the icon shows; kept, and handed to the icon whenever it is made.
    // Updating sends no D-Bus call that waits for an answer.
    void SetIcon(const QIcon& icon);
    void SetToolTip(const QString& text);
    // The menu the status area opens on the icon; it stays the caller's.
    void SetMenu(QMenu* menu);

    QString ToolTip() const { return toolTip_; }
    QIcon Icon() const { return icon_; }
    // Whether the icon has been handed to a status area.
    bool InStatusArea() const { return tray_ != nullptr; }

  signals:
    // The user clicked (or double-clicked) the icon.
    void Activated();
    // The icon has just been handed to a status area.
    void EnteredStatusArea();

  private:
    Q_SLOT void askWatcher();
    void lookForX11Tray();
    void place();

    std::unique_ptr<QSystemTrayIcon> tray_;
    QIcon icon_;
    QString toolTip_;
    QPointer<QMenu> menu_;
    class TrayAnnouncement;
    std::unique_ptr<TrayAnnouncement> announcement_;
    quint32 traySelection_ = 0;
    bool dbus_ = false;
};
