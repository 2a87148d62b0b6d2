// The native tray menu as the user meets it, walked through QMenu::actions() without being popped up: the
// global entries for no account and each pause state, a signed-out and a public-share account, a connected
// account whose notifications, recent activity and apps come from the test server, what each entry hands over
// to the tray, the apps' icons with their credentials and cache, and where the menu goes on the screen.
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "nativetraymenu.h"
#include "nativetraymenuicons.h"
#include "trayaccountappsmodel.h"
#include "user.h"
#include "usermodel.h"

#include "accountstatetestutils.h"
#include "davjobtestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "faketrayhost.h"
#include "servicestestutils.h"
#include "traymenutestutils.h"
#include "openedurls.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QJsonArray>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace DavJobTest;

namespace {
constexpr int waitMs = 10000;
qint64 fakeNow = 0;

// A style that names no small icon size.
class NoIconSizeStyle : public QProxyStyle
{
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        return metric == PM_SmallIconSize ? 0 : QProxyStyle::pixelMetric(metric, option, widget);
    }
};

QJsonObject app(const QString &id, const QString &name)
{
    return { { u"id"_s, id }, { u"href"_s, u"/apps/%1/"_s.arg(id) }, { u"icon"_s, u"/apps/%1/img/app.svg"_s.arg(id) },
        { u"name"_s, name } };
}

QStringList appNames(const QAbstractItemModel &model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row) {
        names << model.index(row, 0).data(TrayAccountAppsModel::NameRole).toString();
    }
    return names;
}

// What the user reads, entry by entry: "---" for a separator, a submenu's title followed by " >", a disabled
// entry in parentheses.
QStringList walk(const QMenu *menu)
{
    QStringList result;
    for (const auto *action : menu->actions()) {
        if (action->isSeparator()) {
            result << u"---"_s;
            continue;
        }
        auto text = action->text();
        if (action->menu()) {
            text += u" >"_s;
        }
        result << (action->isEnabled() ? text : u"(%1)"_s.arg(text));
    }
    return result;
}

QAction *entry(const QMenu *menu, const QString &text)
{
    for (auto *action : menu->actions()) {
        if (action->text() == text || action->text().startsWith(text + u" - "_s)) {
            return action;
        }
    }
    return nullptr;
}

QMenu *submenu(const QMenu *menu, int position)
{
    const auto actions = menu->actions();
    return position < actions.size() ? actions.at(position)->menu() : nullptr;
}

void removeAllAccounts()
{
    for (const auto &state : AccountManager::instance()->accounts()) {
        AccountManager::instance()->removeAccountState(state.data());
    }
}

QVariantMap serverCapabilities()
{
    return {
        { u"notifications"_s, QVariantMap { { u"ocs-endpoints"_s, QStringList { u"list"_s } } } },
        { u"activity"_s, QVariantMap { { u"apiv2"_s, QStringList { u"filters"_s } } } },
    };
}
} // namespace

class TestNativeTrayMenu : public QObject
{
    Q_OBJECT

    // The program's sync folders: none unless a test adds some.
    FakeSyncFolders _syncFolders;
    FakeFolderCommands _folderCommands { &_syncFolders };

    QTemporaryDir _config;
    std::unique_ptr<BrelmontTestServer> _server;
    // Another server, on another port: another origin.
    std::unique_ptr<BrelmontTestServer> _other;
    // The tray: the accounts of the test's user model, and a record of what the menu asked for.
    FakeTrayHost _host;

    // An account in the registry; a connected one has fetched its navigation apps.
    ConnectableAccountState *addAccount(
        const QUrl &url, AccountState::State state, const QVariantMap &capabilities = serverCapabilities())
    {
        auto account = makeAccount(url);
        account->setProperty("id", QString::number(AccountManager::instance()->accounts().size()));
        account->setCapabilities(capabilities);
        auto *accountState = new ConnectableAccountState(account);
        AccountManager::instance()->addAccountState(accountState);
        if (state == AccountState::Connected) {
            QSignalSpy fetched(accountState, &AccountState::hasFetchedNavigationApps);
            accountState->connectNow();
            [&] { QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty(), waitMs); }();
        } else {
            accountState->set(state);
        }
        return accountState;
    }

    void setApps(const QJsonArray &apps) { QVERIFY(_server->setConfig({ { u"navigation_apps"_s, apps } })); }

    void control(const QString &what, const QJsonObject &payload) { postControl(*_server, what, payload); }

    // The account's menu once its notifications and activities have come from the server.
    void fetchPreviews(UserModel &model, int notifications, int activities)
    {
        auto *user = model.userAt(0);
        user->slotRefresh();
        model.fetchActivityPreview(0);
        QTRY_COMPARE_WITH_TIMEOUT(
            model.index(0).data(UserModel::TrayNotificationsRole).toList().size(), notifications, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(
            model.index(0).data(UserModel::RecentActivitiesRole).toList().size(), activities, waitMs);
    }

    static QString dated(const QVariant &previewEntry, const QString &text)
    {
        return text + u" - "_s + previewEntry.toMap().value(u"dateTime"_s).toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(_config.isValid());
        ConfigFile::setConfDir(_config.path());
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _other = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_other->start(), qPrintable(_other->errorString()));
        User::setClock([] { return fakeNow; });
        // The previews are fetched while a tray window is open.
        _host.windowOpen = true;
    }

    void cleanupTestCase()
    {
        removeAllAccounts();
        User::setClock({});
    }

    void init()
    {
        QVERIFY(_server->reset());
        QVERIFY(_other->reset());
        removeAllAccounts();
        _host.calls.clear();
        _host.syncState = TrayHost::SyncControlState::Unavailable;
        fakeNow += 100'000;
    }

    void cleanup()
    {
        _host.model = nullptr;
        removeAllAccounts();
    }

    // Without accounts: adding one, the settings and quitting, nothing else; each hands over to the tray.
    void withoutAccounts()
    {
        UserModel model(&_syncFolders, &_folderCommands, &_host);
        _host.model = &model;
        QMenu menu;
        NativeTrayMenu::buildNativeTrayMenu(&menu, &_host);
        QCOMPARE(walk(&menu), (QStringList { u"Add account"_s, u"Settings"_s, u"Quit"_s }));
        QCOMPARE(menu.width(), NativeTrayMenu::menuWidth);
        QVERIFY(!menu.actions().at(0)->icon().isNull());

        QSignalSpy wizard(&_host, &FakeTrayHost::openAccountWizard);
        QSignalSpy settings(&_host, &FakeTrayHost::openSettings);
        QSignalSpy shutdown(&_host, &FakeTrayHost::shutdown);
        menu.actions().at(0)->trigger();
        QCOMPARE(wizard.size(), 1);
        // The settings open from the event loop, once the menu is gone.
        menu.actions().at(1)->trigger();
        QCOMPARE(settings.size(), 0);
        QTRY_COMPARE(settings.size(), 1);
        menu.actions().at(2)->trigger();
        QCOMPARE(shutdown.size(), 1);
        QCOMPARE(_host.calls, QStringList());
    }

    void syncControl_data()
    {
        QTest::addColumn<TrayHost::SyncControlState>("state");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("calls");
        using State = TrayHost::SyncControlState;
        QTest::newRow("no folders") << State::Unavailable << QStringList() << QStringList();
        QTest::newRow("all running") << State::Pause << QStringList { u"trayPauseSyncAction"_s }
                                     << QStringList { u"pause"_s };
        QTest::newRow("all paused") << State::Resume << QStringList { u"trayResumeSyncAction"_s }
                                    << QStringList { u"resume"_s };
        QTest::newRow("some paused") << State::PauseAndResume
                                     << QStringList { u"trayPauseSyncAction"_s, u"trayResumeSyncAction"_s }
                                     << QStringList { u"pause"_s, u"resume"_s };
    }

    // With an account and folders, pause and resume stand between the accounts and the settings.
    void syncControl()
    {
        QFETCH(TrayHost::SyncControlState, state);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, calls);
        addAccount(_server->url(), AccountState::Disconnected);
        UserModel model(&_syncFolders, &_folderCommands, &_host);
        _host.model = &model;
        _host.syncState = state;
        QMenu menu;
        NativeTrayMenu::buildNativeTrayMenu(&menu, &_host);
        const auto actions = menu.actions();
        // The account, a separator, "Add account" (another one), the sync entries, "Settings", "Quit".
        QCOMPARE(actions.size(), 5 + entries.size());
        QVERIFY(actions.at(0)->menu());
        QVERIFY(actions.at(1)->isSeparator());
        QCOMPARE(actions.at(2)->text(), u"Add account"_s);
        QStringList names;
        for (int i = 0; i < entries.size(); ++i) {
            names << actions.at(3 + i)->objectName();
            actions.at(3 + i)->trigger();
        }
        QCOMPARE(names, entries);
        QCOMPARE(_host.calls, calls);
        QCOMPARE(actions.at(3 + entries.size())->text(), u"Settings"_s);
    }

    void offlineAccount_data()
    {
        QTest::addColumn<bool>("publicShareLink");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("signed out") << false << QStringList { u"Local folder"_s, u"---"_s, u"Log in"_s };
        QTest::newRow("public share link") << true << QStringList { u"Local folder"_s };
    }

    // An account that is not connected offers its folder and, unless it is a public share, to log in; opening its
    // submenu again and again shows the same entries.
    void offlineAccount()
    {
        QFETCH(bool, publicShareLink);
        QFETCH(QStringList, entries);
        auto *state
            = addAccount(publicShareLink ? _server->url(u"/s/AbCdEf"_s) : _server->url(), AccountState::SignedOut);
        UserModel model(&_syncFolders, &_folderCommands, &_host);
        _host.model = &model;
        QMenu menu;
        NativeTrayMenu::buildNativeTrayMenu(&menu, &_host);
        const auto server = model.index(0).data(UserModel::ServerRole).toString();
        QVERIFY(!server.contains(u"://"_s));
        QCOMPARE(walk(&menu).at(0), u"%1 (%2) >"_s.arg(model.index(0).data(UserModel::NameRole).toString(), server));
        auto *account = submenu(&menu, 0);
        QCOMPARE(account->width(), NativeTrayMenu::menuWidth);
        QCOMPARE(walk(account), entries);
        for (int i = 0; i < 3; ++i) {
            Q_EMIT account->aboutToShow();
        }
        QCOMPARE(walk(account), entries);

        // Once connected, the next opening shows the connected account's entries, not the stale offline ones.
        state->set(AccountState::Disconnected);
        state->connectNow();
        Q_EMIT account->aboutToShow();
        QVERIFY(walk(account).contains(u"Search"_s));
        QVERIFY(!walk(account).contains(u"Log in"_s));
    }

    // A connected account without alert or online status: its folder, search, apps, its server notifications
    // (a plain one and one with actions) and its recent activity, each handing over to the tray or the server.
    void connectedAccount()
    {
        setApps({});
        addAccount(_server->url(), AccountState::Connected);
        control(u"notifications"_s,
            { { u"user"_s, u"alice"_s },
                { u"notifications"_s,
                    QJsonArray { QJsonObject { { u"notification_id"_s, 1 }, { u"app"_s, u"files_sharing"_s },
                                     { u"subject"_s, u"Bob shared <b>a</b> & b"_s }, { u"object_type"_s, u"share"_s },
                                     { u"object_id"_s, u"1"_s } },
                        QJsonObject { { u"notification_id"_s, 2 }, { u"app"_s, u"files_sharing"_s },
                            { u"subject"_s, u"Accept the share?"_s }, { u"object_type"_s, u"share"_s },
                            { u"object_id"_s, u"2"_s },
                            { u"actions"_s,
                                QJsonArray { QJsonObject { { u"label"_s, u"Accept"_s }, { u"type"_s, u"POST"_s },
                                    { u"primary"_s, true } } } } } } } });
        control(u"activities"_s,
            { { u"user"_s, u"alice"_s },
                { u"activities"_s,
                    QJsonArray {
                        QJsonObject { { u"type"_s, u"file_changed"_s }, { u"subject"_s, u"You changed f.txt"_s },
                            { u"object_type"_s, u"files"_s }, { u"object_name"_s, u"/f.txt"_s } } } } });
        UserModel model(&_syncFolders, &_folderCommands, &_host);
        _host.model = &model;
        fetchPreviews(model, 2, 1);
        const auto notifications = model.index(0).data(UserModel::TrayNotificationsRole).toList();
        const auto recent = model.index(0).data(UserModel::RecentActivitiesRole).toList();
        // The entries in the order of the previews, each with actions (at least its dismissal) a submenu; a server
        // text keeps its ampersand (not a mnemonic), and its markup is shown as written.
        QStringList notificationEntries;
        int accept = -1;
        for (int i = 0; i < notifications.size(); ++i) {
            const auto preview = notifications.at(i).toMap();
            const auto title = preview.value(u"title"_s).toString();
            accept = title == u"Accept the share?"_s ? 6 + i : accept;
            notificationEntries << dated(preview, title).replace(u"&"_s, u"&&"_s) + u" >"_s;
        }
        QVERIFY(accept >= 0);
        QVERIFY(notificationEntries.contains(u"Bob shared <b>a</b> && b - "_s
            + notifications.at(7 - accept).toMap().value(u"dateTime"_s).toString() + u" >"_s));

        QMenu menu;
        NativeTrayMenu::buildNativeTrayMenu(&menu, &_host);
        auto *account = submenu(&menu, 0);
        const auto change = dated(recent.at(0), recent.at(0).toMap().value(u"subtitle"_s).toString());
        QCOMPARE(walk(account),
            QStringList({ u"---"_s, u"Local folder"_s, u"Search"_s, u"(Apps >)"_s, u"---"_s, u"(Notifications)"_s })
                + notificationEntries + QStringList({ u"---"_s, u"(Recent activity)"_s, change, u"More activity…"_s }));
        QCOMPARE(walk(submenu(account, 3)), QStringList { u"(No apps available)"_s });
        auto *actions = submenu(account, accept);
        QCOMPARE(walk(actions), (QStringList { u"Open"_s, u"---"_s, u"Accept"_s, u"Dismiss"_s }));

        // What the entries hand over to.
        entry(account, u"Search"_s)->trigger();
        entry(actions, u"Open"_s)->trigger();
        entry(account, u"More activity…"_s)->trigger();
        account->actions().at(10)->trigger();
        QCOMPARE(_host.calls, (QStringList { u"search 0"_s, u"activities 0"_s, u"activities 0"_s, u"activities 0"_s }));

        // The notification's own action and its dismissal reach the server.
        entry(actions, u"Accept"_s)->trigger();
        const auto actionCalls = [this] {
            const auto reply = _server->request("GET", _server->url(u"/__control/notifications"_s));
            return QJsonDocument::fromJson(reply.body)[u"alice"_s][u"calls"_s].toArray().size();
        };
        QTRY_COMPARE_WITH_TIMEOUT(actionCalls(), 1, waitMs);
        // Done on the server, the notification leaves the account's list.
        QTRY_COMPARE_WITH_TIMEOUT(model.index(0).data(UserModel::TrayNotificationsRole).toList().size(), 1, waitMs);
    }

    // An online status and an assistant add their entries; the apps are the account's navigation apps.
    void statusAssistantAndApps()
    {
        auto capabilities = serverCapabilities();
        capabilities.insert(u"user_status"_s, QVariantMap { { u"enabled"_s, true } });
        capabilities.insert(u"assistant"_s, QVariantMap { { u"enabled"_s, true }, { u"version"_s, u"1.1.0"_s } });
        setApps(QJsonArray {
            QJsonObject { { u"id"_s, u"files"_s }, { u"order"_s, 0 }, { u"href"_s, u"/apps/files/"_s },
                { u"icon"_s, u"/index.php/apps/theming/img/core/filetypes/file.svg"_s }, { u"name"_s, u"Files"_s } },
            QJsonObject { { u"id"_s, u"mail"_s }, { u"order"_s, 1 }, { u"href"_s, u"/apps/mail/"_s },
                { u"icon"_s, u"/apps/mail/img/app.svg"_s }, { u"name"_s, u"Mail & Chat"_s } } });
        addAccount(_server->url(), AccountState::Connected, capabilities);
        UserModel model(&_syncFolders, &_folderCommands, &_host);
        _host.model = &model;
        QMenu menu;
        NativeTrayMenu::buildNativeTrayMenu(&menu, &_host);
        auto *account = submenu(&menu, 0);
        QCOMPARE(walk(account).mid(0, 7),
            (QStringList { u"(User status)"_s, u"Online"_s, u"---"_s, u"Local folder"_s, u"Assistant"_s, u"Search"_s,
                u"Apps >"_s }));
        QCOMPARE(walk(submenu(account, 6)), (QStringList { u"Files"_s, u"Mail && Chat"_s }));
        QCOMPARE(TrayAccountAppsModel::instance()->count(), 2);
        entry(account, u"Online"_s)->trigger();
        entry(account, u"Assistant"_s)->trigger();
        QCOMPARE(_host.calls, (QStringList { u"status 0"_s, u"assistant 0"_s }));
    }

    // The apps' icons come from the server with the account's credentials only under its URL: another server
    // sees none, also behind a redirect from the account's own server. Fetched icons are kept per palette.
    void appIcons()
    {
        const auto iconPath = u"/index.php/apps/theming/img/core/filetypes/image.svg"_s;
        QVERIFY(_server->addFault(statusRule(
            u"GET"_s, u"^/moved/icon.svg$"_s, 302, {}, { { u"Location"_s, _other->url(iconPath).toString() } }, -1)));
        setApps(QJsonArray { QJsonObject { { u"id"_s, u"own"_s }, { u"href"_s, u"/apps/own/"_s },
                                 { u"icon"_s, _server->url(iconPath).toString() }, { u"name"_s, u"Own"_s } },
            QJsonObject { { u"id"_s, u"other"_s }, { u"href"_s, u"/apps/other/"_s },
                { u"icon"_s, _other->url(u"/index.php/apps/theming/img/core/filetypes/text.svg"_s).toString() },
                { u"name"_s, u"Other"_s } },
            QJsonObject { { u"id"_s, u"moved"_s }, { u"href"_s, u"/apps/moved/"_s },
                { u"icon"_s, _server->url(u"/moved/icon.svg"_s).toString() }, { u"name"_s, u"Moved"_s } },
            QJsonObject { { u"id"_s, u"huge"_s }, { u"href"_s, u"/apps/huge/"_s },
                { u"icon"_s, _server->url(u"/huge/icon.png"_s).toString() }, { u"name"_s, u"Huge"_s } } });
        // An icon of the account's own server far over the size of any picture: refused as it comes in.
        constexpr qint64 block = 1024 * 1024;
        constexpr int blocks = 200;
        QVERIFY(_server->addFault(QJsonObject { { u"method"_s, u"GET"_s }, { u"path"_s, u"^/huge/icon.png$"_s },
            { u"action"_s, u"raw"_s }, { u"count"_s, -1 },
            { u"raw"_s,
                QJsonArray { QJsonObject { { u"text"_s,
                                 u"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: %1\r\n\r\n"_s.arg(
                                     block * blocks) } },
                    QJsonObject { { u"fill"_s, block }, { u"repeat"_s, blocks } } } } }));
        auto *state = addAccount(_server->url(), AccountState::Connected);
        UserModel model(&_syncFolders, &_folderCommands, &_host);
        _host.model = &model;
        QVERIFY(_server->clearRequests());

        QMenu apps;
        QVERIFY(NativeTrayMenu::buildAppsMenu(&apps, &_host, 0));
        QCOMPARE(walk(&apps), (QStringList { u"Own"_s, u"Other"_s, u"Moved"_s, u"Huge"_s }));
        const auto key = [&](const QString &url) {
            return TrayMenuIcons::remoteIconCacheKey(AccountStatePtr(state), QUrl(url),
                TrayMenuIcons::menuIconSize(&apps), TrayMenuIcons::menuPalette(&apps));
        };
        const QStringList urls { _server->url(iconPath).toString(),
            _other->url(u"/index.php/apps/theming/img/core/filetypes/text.svg"_s).toString(),
            _server->url(u"/moved/icon.svg"_s).toString() };
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(urls.cbegin(), urls.cend(),
                                     [&](const QString &url) { return TrayMenuIcons::hasCachedRemoteIcon(key(url)); }),
            waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(requestsTo(*_server, u"/huge/icon.png"_s).value(0).contains(u"raw_sent"_s), waitMs);
        const auto hugeSent = requestsTo(*_server, u"/huge/icon.png"_s).at(0).value(u"raw_sent"_s).toDouble();
        QVERIFY2(hugeSent < 32 * block, qPrintable(QString::number(hugeSent)));
        QVERIFY(!TrayMenuIcons::hasCachedRemoteIcon(key(_server->url(u"/huge/icon.png"_s).toString())));

        const auto own = requestsTo(*_server, iconPath);
        QCOMPARE(own.size(), 1);
        QVERIFY(header(own.at(0), u"Authorization"_s).startsWith("Basic "));
        const auto other = requestsTo(*_other, u"/filetypes/"_s);
        QCOMPARE(other.size(), 2);
        for (const auto &request : other) {
            QVERIFY2(header(request, u"Authorization"_s).isNull(), qPrintable(request.value(u"path"_s).toString()));
        }

        // Opening the apps again fetches nothing: the icons come from the cache.
        QVERIFY(_server->clearRequests());
        QVERIFY(_other->clearRequests());
        QMenu again;
        NativeTrayMenu::buildAppsMenu(&again, &_host, 0);
        QCOMPARE(again.actions().at(0)->icon().pixmap(16).toImage(), apps.actions().at(0)->icon().pixmap(16).toImage());
        // Only the refused icon, which left nothing to cache, is asked for again.
        for (const auto &request : requestsTo(*_server, u"/"_s)) {
            QCOMPARE(request.value(u"path"_s).toString(), u"/huge/icon.png"_s);
        }
        QVERIFY(requestsTo(*_other, u"/"_s).isEmpty());

        // Another palette (light to dark) is another key: fetched anew.
        QMenu dark;
        auto palette = dark.palette();
        palette.setColor(QPalette::Active, QPalette::Text, Qt::white);
        dark.setPalette(palette);
        NativeTrayMenu::buildAppsMenu(&dark, &_host, 0);
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(*_server, iconPath).size(), 1, waitMs);
    }

    // An account with no apps, and an index outside the accounts.
    void appsMenuWithoutApps()
    {
        setApps({});
        addAccount(_server->url(), AccountState::Connected);
        UserModel model(&_syncFolders, &_folderCommands, &_host);
        _host.model = &model;
        QMenu apps;
        QVERIFY(!NativeTrayMenu::buildAppsMenu(&apps, &_host, 0));
        QCOMPARE(walk(&apps), QStringList { u"(No apps available)"_s });
        QMenu outside;
        NativeTrayMenu::buildAccountMenu(&outside, &_host, 5, false);
        QVERIFY(outside.actions().isEmpty());
    }

    // Long texts are elided to the menu's width; a dated entry keeps its date whole, and its tool tip shows the
    // full text as plain text, also when the server wrote markup.
    void longTexts()
    {
        setApps({});
        addAccount(_server->url(), AccountState::Connected);
        const auto longSubject = u"<img src=x> "_s + QString(u"very long subject "_s).repeated(12);
        control(u"notifications"_s,
            { { u"user"_s, u"alice"_s },
                { u"notifications"_s,
                    QJsonArray { QJsonObject { { u"notification_id"_s, 1 }, { u"app"_s, u"files_sharing"_s },
                        { u"subject"_s, longSubject }, { u"object_type"_s, u"share"_s },
                        { u"object_id"_s, u"1"_s } } } } });
        UserModel model(&_syncFolders, &_folderCommands, &_host);
        _host.model = &model;
        fetchPreviews(model, 1, 0);
        const auto preview = model.index(0).data(UserModel::TrayNotificationsRole).toList().at(0).toMap();
        QMenu menu;
        NativeTrayMenu::buildNativeTrayMenu(&menu, &_host);
        auto *account = submenu(&menu, 0);
        auto *shown = account->actions().at(6);
        const auto suffix = u" - "_s + preview.value(u"dateTime"_s).toString();
        QVERIFY2(shown->text().endsWith(suffix), qPrintable(shown->text()));
        QVERIFY(shown->text().contains(u"…"_s));
        QVERIFY(QFontMetrics(account->font()).horizontalAdvance(shown->text()) <= NativeTrayMenu::entryTextWidth);
        QVERIFY(Qt::mightBeRichText(shown->toolTip()));
        QTextDocument tip;
        tip.setHtml(shown->toolTip());
        QCOMPARE(tip.toPlainText().simplified(), (preview.value(u"title"_s).toString() + suffix).simplified());
        // An empty recent-activity list still offers the header and the way to the activities.
        QCOMPARE(walk(account).mid(8),
            (QStringList { u"(Recent activity)"_s, u"(No recent activity)"_s, u"More activity…"_s }));
    }

    // Showing and closing: no host shows nothing; a new showing replaces the menu shown; once hidden the tray is
    // closed and the menu goes.
    void showAndClose()
    {
        closeNativeTrayMenu();
        QVERIFY(!showNativeTrayMenu(nullptr, {}));
        UserModel model(&_syncFolders, &_folderCommands, &_host);
        _host.model = &model;
        QVERIFY(showNativeTrayMenu(&_host, QRect(600, 0, 24, 24)));
        QPointer<QMenu> first = NativeTrayMenu::currentMenu();
        QVERIFY(first);
        QVERIFY(showNativeTrayMenu(&_host, QRect(600, 0, 24, 24), TrayHost::WindowPosition::Center));
        QVERIFY(NativeTrayMenu::currentMenu() != first.data());
        QTRY_VERIFY(!first);
        QCOMPARE(_host.calls, QStringList { u"open 0"_s });
        // Quitting from the menu closes it first.
        entry(NativeTrayMenu::currentMenu(), u"Quit"_s)->trigger();
        QCOMPARE(NativeTrayMenu::currentMenu(), nullptr);
        QCOMPARE(_host.calls, (QStringList { u"open 0"_s, u"open 0"_s }));
        closeNativeTrayMenu();
        QCOMPARE(_host.calls.size(), 2);
    }

    // An account removed while the menu is open leaves it at once; one added joins it.
    void openMenuFollowsTheAccounts()
    {
        closeNativeTrayMenu();
        auto *kept = addAccount(_server->url(), AccountState::Disconnected);
        auto *removed = addAccount(_other->url(), AccountState::Disconnected);
        UserModel model(&_syncFolders, &_folderCommands, &_host);
        _host.model = &model;
        QVERIFY(showNativeTrayMenu(&_host, QRect(600, 0, 24, 24)));
        QPointer<QMenu> menu = NativeTrayMenu::currentMenu();
        QVERIFY(menu);
        const auto accountEntries = [&] {
            QStringList titles;
            for (auto *action : menu->actions()) {
                if (action->menu()) {
                    titles << action->text();
                }
            }
            return titles;
        };
        QCOMPARE(accountEntries().size(), 2);
        AccountManager::instance()->removeAccountState(removed);
        QTRY_COMPARE(accountEntries().size(), 1);
        // The entry left is the kept account's, on its own server.
        const auto port = [](const AccountState *state) { return QString::number(state->account()->url().port()); };
        QVERIFY2(accountEntries().constFirst().contains(port(kept)), qPrintable(accountEntries().join(u", "_s)));
        QVERIFY(!accountEntries().constFirst().contains(u':' + QString::number(_other->url().port())));
        addAccount(_other->url(), AccountState::Disconnected);
        QTRY_COMPARE(accountEntries().size(), 2);
        closeNativeTrayMenu();
        QTRY_VERIFY(!menu);
    }

    // The apps of the account at an index of the registry, following it only when asked to, and kept valid
    // while the account fetches a new list.
    void accountApps()
    {
        QVERIFY(
            _server->setConfig({ { u"navigation_apps"_s, QJsonArray { app(u"a"_s, u"A"_s), app(u"b"_s, u"B"_s) } } }));
        QVERIFY(
            _other->setConfig({ { u"navigation_apps"_s, QJsonArray { app(u"c"_s, u"C"_s), app(u"d"_s, u"D"_s) } } }));
        auto *first = addAccount(_server->url(), AccountState::Connected);
        addAccount(_other->url(), AccountState::Connected);
        TrayAccountAppsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy count(&model, &TrayAccountAppsModel::countChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QCOMPARE(model.count(), 0);
        QCOMPARE(model.roleNames(),
            (QHash<int, QByteArray> { { TrayAccountAppsModel::NameRole, "appName" },
                { TrayAccountAppsModel::UrlRole, "appUrl" }, { TrayAccountAppsModel::IconUrlRole, "appIconUrl" } }));

        model.setUserId(0);
        QCOMPARE(appNames(model), (QStringList { u"A"_s, u"B"_s }));
        QCOMPARE(model.index(0).data(TrayAccountAppsModel::UrlRole).toUrl(), _server->url(u"/apps/a/"_s));
        QCOMPARE(model.index(0).data(TrayAccountAppsModel::IconUrlRole).toString(),
            _server->url(u"/apps/a/img/app.svg"_s).toString());
        QCOMPARE(model.index(0).data(Qt::DisplayRole), QVariant());
        QCOMPARE(model.index(5).data(TrayAccountAppsModel::NameRole), QVariant());
        QCOMPARE(count.size(), 1);
        // The same account with the same apps: nothing happens.
        model.setUserId(0);
        QCOMPARE(inserted.size() + removed.size() + count.size(), 2);
        // Another account with as many apps: every row replaced, the count unchanged.
        model.setUserId(1);
        QCOMPARE(appNames(model), (QStringList { u"C"_s, u"D"_s }));
        QCOMPARE(
            (QList<int> { int(removed.size()), int(inserted.size()), int(count.size()) }), (QList<int> { 1, 2, 1 }));
        // An index outside the registry empties the model.
        model.setUserId(7);
        QCOMPARE(model.count(), 0);
        QCOMPARE(count.size(), 2);

        // A new list on the server replaces the account's app objects; the model keeps what it shows until asked.
        model.setUserId(0);
        QVERIFY(_server->setConfig({ { u"navigation_apps"_s, QJsonArray { app(u"e"_s, u"E"_s) } } }));
        QSignalSpy fetched(first, &AccountState::hasFetchedNavigationApps);
        first->fetchNavigationApps();
        QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty(), waitMs);
        QCOMPARE(first->appList().size(), 1);
        QCOMPARE(appNames(model), (QStringList { u"A"_s, u"B"_s }));
        model.setUserId(0);
        QCOMPARE(appNames(model), QStringList { u"E"_s });
    }

    // Only web addresses go to the browser.
    void openAppUrl()
    {
        OpenedUrls browser({ u"https"_s, u"http"_s, u"ftp"_s, u"file"_s });
        TrayAccountAppsModel model;
        model.openAppUrl(QUrl(u"ftp://127.0.0.1/apps/x"_s));
        model.openAppUrl(QUrl(u"file:///etc/passwd"_s));
        model.openAppUrl(QUrl(u"https://127.0.0.1/apps/mail/"_s));
        browser.release();
        QCOMPARE(browser.urls, QList<QUrl> { QUrl(u"https://127.0.0.1/apps/mail/"_s) });
    }

    // The menu's icons: theme pictures at the menu's size in the palette's colours, downloaded data decoded into
    // the size, URLs that name local pictures.
    void menuIcons()
    {
        QTemporaryDir folder;
        const auto wide = folder.filePath(u"wide.svg"_s);
        QFile svg(wide);
        QVERIFY(svg.open(QIODevice::WriteOnly));
        svg.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"10\"><rect width=\"20\" "
                  "height=\"10\"/></svg>");
        svg.close();
        // A 2:1 picture fills the width and sits in the middle, transparent above and below.
        const auto drawn = TrayMenuIcons::renderSvgImage(wide, QSize(16, 16));
        QCOMPARE(drawn.size(), QSize(16, 16));
        QCOMPARE((QList<int> { qAlpha(drawn.pixel(0, 2)), qAlpha(drawn.pixel(0, 8)), qAlpha(drawn.pixel(15, 8)),
                     qAlpha(drawn.pixel(8, 13)) }),
            (QList<int> { 0, 255, 255, 0 }));
        QVERIFY(TrayMenuIcons::renderSvgImage(folder.filePath(u"missing.svg"_s), QSize(16, 16)).isNull());

        // Only the shape stays: every mode in its palette colour.
        QPalette palette;
        palette.setColor(QPalette::Active, QPalette::Text, QColor(1, 2, 3));
        palette.setColor(QPalette::Active, QPalette::HighlightedText, QColor(200, 0, 0));
        palette.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 130, 140));
        QImage opaque(8, 8, QImage::Format_ARGB32);
        opaque.fill(QColor(50, 200, 50));
        const auto icon = TrayMenuIcons::paletteTintedIcon(opaque, palette);
        QCOMPARE(icon.pixmap(8, QIcon::Disabled).toImage().pixelColor(3, 3), QColor(120, 130, 140));
        QCOMPARE(icon.pixmap(8, QIcon::Selected).toImage().pixelColor(3, 3), QColor(200, 0, 0));
        QCOMPARE(icon.pixmap(8, QIcon::Normal).toImage().pixelColor(3, 3), QColor(1, 2, 3));
        QCOMPARE(TrayMenuIcons::tintImage(opaque, QColor()), opaque);
        QVERIFY(TrayMenuIcons::paletteTintedIcon(QImage(), palette).isNull());

        // Downloaded icons: a 64 x 32 PNG at 16 becomes 16 x 8; an SVG fills the size; anything else is nothing.
        QImage png(64, 32, QImage::Format_ARGB32);
        png.fill(Qt::blue);
        QByteArray pngData;
        QBuffer buffer(&pngData);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && png.save(&buffer, "PNG"));
        QCOMPARE(TrayMenuIcons::decodeIconData(pngData, QSize(16, 16)).size(), QSize(16, 8));
        svg.open(QIODevice::ReadOnly);
        QCOMPARE(TrayMenuIcons::decodeIconData(svg.readAll(), QSize(16, 16)).size(), QSize(16, 16));
        QVERIFY(TrayMenuIcons::decodeIconData("[]", QSize(16, 16)).isNull());
        QVERIFY(TrayMenuIcons::decodeIconData("<svg", QSize(16, 16)).isNull());

        QVERIFY(!TrayMenuIcons::iconFromUrl(QUrl(u"qrc:/client/theme/black/user.svg"_s)).isNull());
        QVERIFY(!TrayMenuIcons::iconFromUrl(QUrl::fromLocalFile(wide)).isNull());
        QVERIFY(TrayMenuIcons::iconFromUrl(QUrl(u"https://127.0.0.1/x.svg"_s)).isNull());
        QVERIFY(TrayMenuIcons::iconFromUrl(QUrl()).isNull());

        QMenu menu;
        NoIconSizeStyle style;
        menu.setStyle(&style);
        QCOMPARE(TrayMenuIcons::menuIconSize(&menu), QSize(16, 16));
    }

    void position_data()
    {
        QTest::addColumn<QPoint>("anchor");
        QTest::addColumn<TrayHost::WindowPosition>("position");
        QTest::addColumn<QPoint>("expected");
        using Position = TrayHost::WindowPosition;
        // A 1280 x 1000 area starting at (0, 24) (a top panel), a menu of 320 x 400.
        QTest::newRow("tray at the top") << QPoint(1000, 10) << Position::Default << QPoint(840, 24);
        QTest::newRow("tray at the bottom") << QPoint(1000, 1010) << Position::Default << QPoint(840, 624);
        QTest::newRow("top right corner") << QPoint(1275, 10) << Position::Default << QPoint(960, 24);
        QTest::newRow("bottom left corner") << QPoint(3, 1010) << Position::Default << QPoint(0, 624);
        QTest::newRow("centred") << QPoint(1275, 10) << Position::Center << QPoint(479, 323);
    }

    // The menu hangs from the top for a tray at the top, stands on the bottom for one at the bottom, or sits in
    // the middle; never outside the available area.
    void position()
    {
        QFETCH(QPoint, anchor);
        QFETCH(TrayHost::WindowPosition, position);
        QFETCH(QPoint, expected);
        const QRect area(0, 24, 1280, 1000);
        const QSize size(320, 400);
        const auto topLeft = NativeTrayMenu::menuPosition(area, size, anchor, position);
        QCOMPARE(topLeft, expected);
        QVERIFY(area.contains(QRect(topLeft, size)));
    }

    void userStatusText_data()
    {
        QTest::addColumn<UserStatus::OnlineStatus>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        using Status = UserStatus::OnlineStatus;
        QTest::newRow("message wins") << Status::Away << u"  In a meeting \n"_s << u"In a meeting"_s;
        QTest::newRow("blank message") << Status::DoNotDisturb << u"   "_s << u"Do not disturb"_s;
        QTest::newRow("online") << Status::Online << QString() << u"Online"_s;
        QTest::newRow("away") << Status::Away << QString() << u"Away"_s;
        QTest::newRow("busy") << Status::Busy << QString() << u"Busy"_s;
        QTest::newRow("offline") << Status::Offline << QString() << u"Offline"_s;
        QTest::newRow("invisible") << Status::Invisible << QString() << u"Invisible"_s;
        QTest::newRow("unknown value") << static_cast<Status>(42) << QString() << u"Online"_s;
    }

    void userStatusText()
    {
        QFETCH(UserStatus::OnlineStatus, status);
        QFETCH(QString, message);
        QFETCH(QString, text);
        QCOMPARE(NativeTrayMenu::userStatusText(status, message), text);
    }
};

QTEST_MAIN(TestNativeTrayMenu)
#include "testnativetraymenu.moc"
