// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/harness/StatusWatcher.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {
// Starts a status watcher process, learns from its output which tray items registered, and
// questions those items over the session bus. A registered line becomes a service and a path
// through TStatusItem::Of, and the property, menu and click calls go there. The calls pass through
// CallWaiting, and PlainDBusValue unpacks answers into plain lists, maps and values. Waiting for
// an answer or an output line runs the event loop, so the test's own timers and sockets keep
// working and their handlers may run in the middle of a call.
const QString ItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// Runs the event loop for about the given time.
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Unpacks one value and moves the argument past it, calling itself for nested ones. Each begin
// call needs its matching end, or the values after it would be read at the wrong level.
QVariant demarshal(const QDBusArgument& argument) {
    // Byte arrays are taken whole, before the general array case would make a list with one
    // variant for each byte; picture data is read with toByteArray().
    if (argument.currentSignature() == QLatin1String("ay")) {
        QByteArray bytes;
        argument >> bytes;
        return bytes;
    }
    switch (argument.currentType()) {
    case QDBusArgument::ArrayType: {
        QVariantList list;
        argument.beginArray();
        while (!argument.atEnd())
            list << demarshal(argument);
        argument.endArray();
        return list;
    }
    // A structure becomes a list, so its fields are later found by position.
    case QDBusArgument::StructureType: {
        QVariantList list;
        argument.beginStructure();
        while (!argument.atEnd())
            list << demarshal(argument);
        argument.endStructure();
        return list;
    }
    case QDBusArgument::MapType: {
        QVariantMap map;
        argument.beginMap();
        while (!argument.atEnd()) {
            argument.beginMapEntry();
            // The key has to be read before the value, as they lie in that order. Keys become
            // strings: a number 5 is found under "5".
            const QVariant key = demarshal(argument);
            const QVariant value = demarshal(argument);
            argument.endMapEntry();
            map.insert(key.toString(), value);
        }
        argument.endMap();
        return map;
    }
    case QDBusArgument::BasicType:
    case QDBusArgument::VariantType:
        // A variant may hold another container, so what comes out goes through PlainDBusValue
        // again.
        return PlainDBusValue(argument.asVariant());
    default:
        return {};
    }
}

QDBusMessage itemCall(const TStatusItem& item, const QString& interface, const QString& method,
                      const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(item.Service, item.Path, interface, method);
    call.setArguments(arguments);
    return call;
}

QString menuPath(const TStatusItem& item) {
    // Asks the item anew on each use, which costs a further bus call; a failed query gives an
    // empty path.
    return item.Property(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
}

void collectEntries(const QVariantList& node, QList<std::pair<int, QVariantMap>>& entries) {
    // (ia{sv}av): id, properties, children
    if (node.size() < 3)
        return;
    const QVariantMap properties = node.at(1).toMap();
    // Id 0 is the root, which only holds the entries. Separators are left out as well, though the
    // children of every node are still visited.
    if (node.at(0).toInt() != 0 && properties.value(QStringLiteral("type")).toString() != QLatin1String("separator"))
        entries.append({node.at(0).toInt(), properties});
    // Children are added right after their parent, so a submenu's entries come before the parent's
    // next sibling.
    for (const QVariant& child : node.at(2).toList())
        collectEntries(child.toList(), entries);
}
} // namespace

QVariant PlainDBusValue(const QVariant& value) {
    // Unwraps until neither a variant nor a marshalled argument is left; any other value is
    // returned unchanged.
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return PlainDBusValue(value.value<QDBusVariant>().variant());
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return demarshal(value.value<QDBusArgument>());
    return value;
}

QDBusMessage CallWaiting(const QDBusMessage& call, int timeoutMs) {
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call, timeoutMs));
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        // A second limit in case the call's own timeout brings no answer. It comes a second later,
        // at 6000 ms for a timeout of 5000, so that the bus error normally arrives first.
        QTimer::singleShot(timeoutMs + 1000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // A missing answer is turned into an error message, so that callers need only check the
    // reply's type.
    if (!watcher.isFinished())
        return QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
                                         QStringLiteral("no answer"));
    return watcher.reply();
}

TStatusWatcher::TStatusWatcher() {
    // Only the error output goes to the test's; standard output is kept, as it carries the lines
    // read below.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(TARVIL_BINARY_DIR "/status_watcher"), {QStringLiteral("600")});
    if (!process_.waitForStarted(5000))
        return;
    QElapsedTimer clock;
    clock.start();
    // Ends early when the watcher exits; running_ then stays false, as it does after the 10
    // seconds.
    while (clock.elapsed() < 10000 && process_.state() == QProcess::Running) {
        // readLine() is called only once a full line is there, so a half-written "ready" is not
        // taken apart. Other lines before it are dropped.
        if (process_.canReadLine() && process_.readLine().trimmed() == "ready") {
            running_ = true;
            return;
        }
        spin(20);
    }
}

TStatusWatcher::~TStatusWatcher() {
    Stop();
}

QStringList TStatusWatcher::Items() {
    // Takes in the lines that have come since the last call. The list only grows: an item that
    // goes away is not removed from it here.
    while (process_.canReadLine()) {
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        // The prefix is 11 characters long: "registered :1.5 /Item" is kept as ":1.5 /Item".
        if (line.startsWith(QLatin1String("registered ")))
            items_ << line.mid(11);
    }
    return items_;
}

bool TStatusWatcher::WaitForItems(int count, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The count is of all items since the start, not of new ones. Items() is asked before the
    // clock, so a timeout of 0 still makes one check.
    while (Items().size() < count) {
        if (clock.elapsed() >= timeoutMs)
            return false;
        spin(20);
    }
    return true;
}

void TStatusWatcher::Stop() {
    // Makes a second call harmless, such as the destructor's after a test has stopped the watcher
    // itself.
    if (process_.state() == QProcess::NotRunning)
        return;
    // Closing its input is the only request to end made here; a watcher still running after 5
    // seconds is killed.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
    running_ = false;
}

TStatusItem TStatusItem::Of(const QString& registered) {
    // Without a space the path stays empty; parts after the second are ignored.
    const QStringList parts = registered.split(QLatin1Char(' '));
    return {parts.value(0), parts.value(1)};
}

QVariant TStatusItem::Property(const QString& name) const {
    const QDBusMessage reply = CallWaiting(itemCall(*this, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"), {ItemInterface, name}));
    // An invalid variant stands for every failure, and callers read it as an empty list, string or
    // path.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return PlainDBusValue(reply.arguments().first());
}

// The ToolTip property is a structure of icon name, icon pictures, title and text, so the title is
// at 2 and the text at 3.
QString TStatusItem::ToolTipTitle() const {
    return Property(QStringLiteral("ToolTip")).toList().value(2).toString();
}

QString TStatusItem::ToolTipText() const {
    return Property(QStringLiteral("ToolTip")).toList().value(3).toString();
}

QImage TStatusItem::Icon() const {
    QImage best;
    for (const QVariant& entry : Property(QStringLiteral("IconPixmap")).toList()) {
        const QVariantList picture = entry.toList();
        const int width = picture.value(0).toInt();
        const int height = picture.value(1).toInt();
        const QByteArray argb = picture.value(2).toByteArray();
        // Keeps the widest picture whose data fits its size exactly: of widths 16, 32 and 24 it
        // returns the one of 32. A 16x16 picture must hold 16 * 16 * 4 = 1024 bytes.
        if (width <= best.width() || argb.size() != width * height * 4)
            continue;
        QImage image(width, height, QImage::Format_ARGB32);
        const auto* p = reinterpret_cast<const uchar*>(argb.constData());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x, p += 4)
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
        best = image;
    }
    return best;
}

bool TStatusItem::Activate() const {
    return CallWaiting(itemCall(*this, ItemInterface, QStringLiteral("Activate"), {0, 0})).type() ==
           QDBusMessage::ReplyMessage;
}

QList<std::pair<int, QVariantMap>> TStatusItem::MenuItems() const {
    QDBusMessage call = QDBusMessage::createMethodCall(
        Service, menuPath(*this), QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
    // From the root (0), to any depth (-1), with all properties (an empty list).
    call << 0 << -1 << QStringList{};
    const QDBusMessage reply = CallWaiting(call);
    QList<std::pair<int, QVariantMap>> entries;
    // The answer holds the layout's revision first and the root node second.
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2)
        collectEntries(PlainDBusValue(reply.arguments().at(1)).toList(), entries);
    return entries;
}

QList<std::pair<int, QString>> TStatusItem::MenuEntries() const {
    QList<std::pair<int, QString>> entries;
    // An entry without a label is kept, with an empty text.
    for (const auto& [id, properties] : MenuItems())
        entries.append({id, properties.value(QStringLiteral("label")).toString()});
    return entries;
}

bool TStatusItem::AboutToShow(int id) const {
    QDBusMessage call = QDBusMessage::createMethodCall(
        Service, menuPath(*this), QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("AboutToShow"));
    call << id;
    // True means that the item answered; whether it says the menu needs an update is not looked
    // at.
    return CallWaiting(call).type() == QDBusMessage::ReplyMessage;
}

bool TStatusItem::Click(int id) const {
    QDBusMessage call = QDBusMessage::createMethodCall(
        Service, menuPath(*this), QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
    // The event's data must travel as a D-Bus variant, hence the QDBusVariant wrapper; a bare 0
    // would go out as an integer and not fit the method's signature. The last argument is the
    // timestamp, an unsigned number.
    call << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    return CallWaiting(call).type() == QDBusMessage::ReplyMessage;
}
