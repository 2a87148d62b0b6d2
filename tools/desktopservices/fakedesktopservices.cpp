// Stand-ins for the desktop's tray and notification services on a private session bus: a status notifier
// watcher that declares a tray host, and a notification server. The tests and `make demo` run the program
// against them. Every item that registers and every notification is written to the standard output, one line
// each, tab-separated:
//   REGISTERED <bus name> <object path>
//   TOOLTIP <title> <text>            (the item's ToolTip property, read after the item announced a new one)
//   NOTIFY <app name> <summary> <body> <timeout>
// Lines on the standard input act as the desktop's user would, on the last registered item:
//   tooltip                           reads its ToolTip property again
//   activate                          clicks it (ACTIVATED once the click is sent, or ERROR activate <message>)
//   menu <text>                       chooses the entry of its menu that reads <text> (CHOSEN <text> once sent, or
//                                     ERROR menu <text> <why>, with the entries there are)
//   grab <file>                       saves a picture of the whole screen as PNG (GRABBED <file>, or ERROR grab ...);
//                                     only when started with --screen, which needs a display
//   capabilities <name> ...           what the notification server announces from now on (CAPABILITIES <names>);
//                                     "body actions" at the start

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <memory>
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

    void activate()
    {
        if (itemService.isEmpty()) {
            print({ QStringLiteral("ERROR"), QStringLiteral("activate"), QStringLiteral("no item") });
            return;
        }
        auto call = QDBusMessage::createMethodCall(
            itemService, itemPath, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        call << 0 << 0;
        // The item answers nothing: a panel sends the click and carries on.
        if (QDBusConnection::sessionBus().send(call)) {
            print({ QStringLiteral("ACTIVATED") });
        } else {
            print({ QStringLiteral("ERROR"), QStringLiteral("activate"), QStringLiteral("cannot send") });
        }
    }

    void choose(const QString &text)
    {
        const auto failed = [&](const QString &why) {
            print({ QStringLiteral("ERROR"), QStringLiteral("menu"), text, why });
        };
        if (itemService.isEmpty()) {
            return failed(QStringLiteral("no item"));
        }
        auto bus = QDBusConnection::sessionBus();
        auto get = QDBusMessage::createMethodCall(
            itemService, itemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
        const auto menuReply = bus.call(get);
        if (menuReply.type() != QDBusMessage::ReplyMessage || menuReply.arguments().isEmpty()) {
            return failed(menuReply.errorMessage());
        }
        const auto menuPath
            = menuReply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
        if (menuPath.isEmpty() || menuPath == QLatin1String("/")) {
            return failed(QStringLiteral("the item has no menu"));
        }
        const auto menuCall = [&](const QString &method) {
            return QDBusMessage::createMethodCall(itemService, menuPath, QStringLiteral("com.canonical.dbusmenu"), method);
        };
        // The program may fill its menu as it opens, as it would on the panel.
        auto aboutToShow = menuCall(QStringLiteral("AboutToShow"));
        aboutToShow << 0;
        bus.call(aboutToShow);
        auto layoutCall = menuCall(QStringLiteral("GetLayout"));
        layoutCall << 0 << -1 << QStringList { QStringLiteral("label"), QStringLiteral("visible"), QStringLiteral("enabled") };
        const auto layout = bus.call(layoutCall);
        if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() < 2) {
            return failed(layout.errorMessage());
        }
        QStringList labels;
        const int id = findEntry(layout.arguments().at(1).value<QDBusArgument>(), text, labels);
        if (id < 0) {
            return failed(QStringLiteral("entries: ") + labels.join(QLatin1String(", ")));
        }
        auto event = menuCall(QStringLiteral("Event"));
        event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        if (!bus.send(event)) {
            return failed(QStringLiteral("cannot send"));
        }
        print({ QStringLiteral("CHOSEN"), text });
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

private:
    // A menu layout node is (id, properties, children); the id of the first entry the user can choose (shown and
    // enabled) whose label, without its mnemonic marks, reads the text, or -1. Every such label met is added to the
    // list.
    static int findEntry(const QDBusArgument &node, const QString &text, QStringList &labels)
    {
        int id = 0;
        QVariantMap properties;
        node.beginStructure();
        node >> id >> properties;
        const auto label = properties.value(QStringLiteral("label")).toString().remove(QLatin1Char('_'));
        const bool choosable = properties.value(QStringLiteral("visible"), true).toBool()
            && properties.value(QStringLiteral("enabled"), true).toBool();
        int found = -1;
        if (!label.isEmpty() && choosable) {
            labels << label;
            if (label == text) {
                found = id;
            }
        }
        node.beginArray();
        while (!node.atEnd()) {
            QDBusVariant child;
            node >> child;
            if (found < 0) {
                found = findEntry(child.variant().value<QDBusArgument>(), text, labels);
            }
        }
        node.endArray();
        node.endStructure();
        return found;
    }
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

    QStringList capabilities { QStringLiteral("body"), QStringLiteral("actions") };

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities; }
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

// Saves the whole screen; the windows on it are the program's own when it runs on a display of its own.
void grab(const QString &file)
{
    auto *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        print({ QStringLiteral("ERROR"), QStringLiteral("grab"), file, QStringLiteral("no screen") });
        return;
    }
    if (!screen->grabWindow(0).save(file, "PNG")) {
        print({ QStringLiteral("ERROR"), QStringLiteral("grab"), file, QStringLiteral("cannot save") });
        return;
    }
    print({ QStringLiteral("GRABBED"), file });
}

int main(int argc, char **argv)
{
    bool withScreen = false;
    for (int i = 1; i < argc; ++i) {
        withScreen = withScreen || std::strcmp(argv[i], "--screen") == 0;
    }
    std::unique_ptr<QCoreApplication> app;
    if (withScreen) {
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fputs("no session bus\n", stderr);
        return 1;
    }
    Watcher watcher;
    new WatcherAdaptor(&watcher);
    Notifications notifications;
    auto *notificationServer = new NotificationsAdaptor(&notifications);
    const auto options = QDBusConnection::ExportAdaptors;
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher, options)
        || !bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications, options)
        || !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))
        || !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fputs("cannot register the services\n", stderr);
        return 1;
    }
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, app.get(), [&] {
        char chunk[4096];
        const auto got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            // Whoever drove the desktop has gone.
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(chunk, got);
        for (auto end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const auto line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            const auto space = line.indexOf(QLatin1Char(' '));
            const auto command = line.left(space);
            const auto argument = space < 0 ? QString() : line.mid(space + 1);
            if (command == QLatin1String("tooltip")) {
                watcher.readToolTip();
            } else if (command == QLatin1String("activate")) {
                watcher.activate();
            } else if (command == QLatin1String("menu")) {
                watcher.choose(argument);
            } else if (command == QLatin1String("capabilities")) {
                notificationServer->capabilities = argument.split(QLatin1Char(' '), Qt::SkipEmptyParts);
                print({ QStringLiteral("CAPABILITIES"), notificationServer->capabilities.join(QLatin1Char(' ')) });
            } else if (command == QLatin1String("grab") && withScreen) {
                grab(argument);
            } else if (!command.isEmpty()) {
                print({ QStringLiteral("ERROR"), command, QStringLiteral("unknown command") });
            }
        }
    });
    print({ QStringLiteral("READY") });
    return app->exec();
}

#include "fakedesktopservices.moc"
