// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The test's status area: runs status_watcher (a StatusNotifierWatcher with a
// host) on the session bus as a process of its own, so that it answers
// whatever the process under test does, and reads what registers with it.
// Items are read and driven over D-Bus with calls that wait with the event
// loop running, so that an item in the test's own process answers too.
#include <QDBusMessage>
#include <QDBusVariant>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QString>
#include <QVariant>

class TStatusWatcher {
  public:
    // Starts the watcher and waits until it owns its name (Running()).
    TStatusWatcher();
    ~TStatusWatcher();
    TStatusWatcher(const TStatusWatcher&) = delete;
    TStatusWatcher& operator=(const TStatusWatcher&) = delete;

    bool Running() const { return running_; }
    // The items registered so far, as "SERVICE PATH", in order.
    QStringList Items();
    // Waits until at least count items have registered.
    bool WaitForItems(int count, int timeoutMs);
    // Ends the watcher, as a panel that goes away.
    void Stop();

  private:
    QProcess process_;
    QStringList items_;
    bool running_ = false;
};

// One registered item, "SERVICE PATH" as Items() gives it.
struct TStatusItem {
    QString Service;
    QString Path;
    static TStatusItem Of(const QString& registered);

    // A property of org.kde.StatusNotifierItem; invalid when unread.
    QVariant Property(const QString& name) const;
    // The ToolTip's title and text.
    QString ToolTipTitle() const;
    QString ToolTipText() const;
    // The largest picture of IconPixmap.
    QImage Icon() const;
    // Calls Activate(0, 0); true when it was answered.
    bool Activate() const;
    // The labels of the item's menu, in order, with their ids (separators
    // are left out).
    QList<std::pair<int, QString>> MenuEntries() const;
    // The same entries with all their properties ("label", "enabled" where
    // it is not true, ...).
    QList<std::pair<int, QVariantMap>> MenuItems() const;
    // Tells the menu that the entry (0: the menu itself) is about to be
    // shown, as a host does before it opens it; true when it was answered.
    bool AboutToShow(int id) const;
    // Sends the menu entry's "clicked" event; true when it was answered.
    bool Click(int id) const;
};

// A call's answer, waited for with the event loop running, at most the time.
QDBusMessage CallWaiting(const QDBusMessage& call, int timeoutMs = 5000);

// A D-Bus value with its marshalled parts (arrays, maps, structures,
// variants) turned into QVariantList and QVariantMap, recursively.
QVariant PlainDBusValue(const QVariant& value);
