// Stand-ins for the desktop's tray and notification services on a private session bus: a status notifier
// watcher that declares a tray host, and a notification server. Every item that registers and every
// notification is written to the standard output, one line each, tab-separated:
//   REGISTERED <bus name> <object path>
//   TOOLTIP <title> <text>            (the item's ToolTip property, read after the item announced a new one)
//   NOTIFY <app name> <summary> <body> <timeout>
// A line "tooltip" on the standard input reads the ToolTip property of the last registered item again.

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace {

QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1String("\\n")).replace(QLatin1Char('\t'), QLatin1String("\\t"));
}

void print(const QStringList &fields)
{
    QStringList cleaned;
    for (const auto &field : fields) {
        cleaned << oneLine(field);
    }
    std::fputs(qPrintable(cleaned.join(QLatin1Char('\t')) + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

class Watcher : public QObject
{
    Q_OBJECT
public:
    QString itemService;
    QString itemPath;

    void readToolTip()
    {
        if (itemService.isEmpty()) {
            return;
        }
        auto call = QDBusMessage::createMethodCall(
            itemService, itemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("ToolTip");
        QDBusConnection::sessionBus().callWithCallback(call, this, SLOT(toolTipRead(QDBusMessage)));
    }

public Q_SLOTS:
    void toolTipRead(const QDBusMessage &reply)
    {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            print({ QStringLiteral("TOOLTIP-ERROR"), reply.errorMessage() });
            return;
        }
        // (s icon name, a(iiay) icon pixmaps, s title, s text)
        const auto argument = reply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusArgument>();
        QString iconName;
        QString title;
        QString text;
        argument.beginStructure();
        argument >> iconName;
        argument.beginArray();
        while (!argument.atEnd()) {
            int width = 0;
            int height = 0;
            QByteArray bytes;
            argument.beginStructure();
            argument >> width >> height >> bytes;
            argument.endStructure();
        }
        argument.endArray();
        argument >> title >> text;
        argument.endStructure();
        print({ QStringLiteral("TOOLTIP"), title, text });
    }

    void itemChanged() { readToolTip(); }
};

class WatcherAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    explicit WatcherAdaptor(Watcher *watcher)
        : QDBusAbstractAdaptor(watcher)
        , _watcher(watcher)
    {
    }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return _items; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
    {
        // A path names an object of the caller; otherwise the bus name carries the item's standard path.
        const bool isPath = service.startsWith(QLatin1Char('/'));
        _watcher->itemService = isPath ? message.service() : service;
        _watcher->itemPath = isPath ? service : QStringLiteral("/StatusNotifierItem");
        _items << _watcher->itemService + _watcher->itemPath;
        print({ QStringLiteral("REGISTERED"), _watcher->itemService, _watcher->itemPath });
        auto bus = QDBusConnection::sessionBus();
        bus.connect(_watcher->itemService, _watcher->itemPath, QStringLiteral("org.kde.StatusNotifierItem"),
            QStringLiteral("NewToolTip"), _watcher, SLOT(itemChanged()));
        Q_EMIT StatusNotifierItemRegistered(service);
        _watcher->readToolTip();
    }
    void RegisterStatusNotifierHost(const QString &) { }

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    Watcher *_watcher;
    QStringList _items;
};

class Notifications : public QObject
{
    Q_OBJECT
};

class NotificationsAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationsAdaptor(QObject *parent)
        : QDBusAbstractAdaptor(parent)
    {
    }

public Q_SLOTS:
    QStringList GetCapabilities() { return { QStringLiteral("body"), QStringLiteral("actions") }; }
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake notifications");
    }
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
        const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(replacesId)
        Q_UNUSED(appIcon)
        Q_UNUSED(actions)
        Q_UNUSED(hints)
        print({ QStringLiteral("NOTIFY"), appName, summary, body, QString::number(timeout) });
        return ++_lastId;
    }
    void CloseNotification(uint) { }

Q_SIGNALS:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString &actionKey);

private:
    uint _lastId = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fputs("no session bus\n", stderr);
        return 1;
    }
    Watcher watcher;
    new WatcherAdaptor(&watcher);
    Notifications notifications;
    new NotificationsAdaptor(&notifications);
    const auto options = QDBusConnection::ExportAdaptors;
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher, options)
        || !bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications, options)
        || !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))
        || !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fputs("cannot register the services\n", stderr);
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[256];
        const auto got = read(STDIN_FILENO, line, sizeof line);
        if (got <= 0) {
            // The test has gone.
            app.quit();
            return;
        }
        if (QByteArray(line, int(got)).contains("tooltip")) {
            watcher.readToolTip();
        }
    });
    print({ QStringLiteral("READY") });
    return app.exec();
}

#include "fakedesktopservices.moc"
