// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the desktop's status area on the session bus: it owns
// org.kde.StatusNotifierWatcher, says that a host (a panel) is registered,
// and writes one line to standard output for each item that registers:
//   registered SERVICE PATH
// It ends when its standard input closes or after the seconds given as its
// first argument (60 by default), whichever comes first.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

class Watcher : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host)
    Q_PROPERTY(int ProtocolVersion READ version)
  public:
    explicit Watcher(QObject* object) : QDBusAbstractAdaptor(object) {}
    QStringList items() const { return items_; }
    bool host() const { return true; }
    int version() const { return 0; }

  public slots:
    // SERVICE is a bus name (the object then at /StatusNotifierItem) or an
    // object path on the caller's own connection.
    void RegisterStatusNotifierItem(const QString& item, const QDBusMessage& message) {
        const bool path = item.startsWith(QLatin1Char('/'));
        const QString service = path ? message.service() : item;
        const QString object = path ? item : QStringLiteral("/StatusNotifierItem");
        items_ << service + object;
        std::printf("registered %s %s\n", qPrintable(service), qPrintable(object));
        std::fflush(stdout);
        emit StatusNotifierItemRegistered(service + object);
    }
    void RegisterStatusNotifierHost(const QString&) {}

  signals:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

  private:
    QStringList items_;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QObject root;
    new Watcher(&root);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &root) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "status_watcher: cannot take org.kde.StatusNotifierWatcher\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    QTimer::singleShot((argc > 1 ? std::atoi(argv[1]) : 60) * 1000, &app, &QCoreApplication::quit);
    return app.exec();
}

#include "status_watcher.moc"
