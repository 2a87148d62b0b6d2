// The native tray menu as pictures for a person to look at, in a light and a dark palette, on a private X
// display: the top-level menu with a connected and a signed-out account, and the connected account's submenu with
// its server notifications and recent activity from the test server. Grabbed, never popped up.
#include "accountmanager.h"
#include "configfile.h"
#include "nativetraymenu.h"
#include "user.h"
#include "usermodel.h"

#include "accountstatetestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "davjobtestutils.h"
#include "faketrayhost.h"
#include "traymenutestutils.h"
#include "virtualdisplay.h"
#include "fakesyncfolders.h"

#include <QJsonArray>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace DavJobTest;

namespace {
// Draws the native tray menu from the data of a local test server and checks that its entries fit.
// initTestCase() puts notifications and activities on the server, registers a connected and a
// signed-out account, builds the user model over them and waits until both lists have arrived.
// menu() then builds the menu from _host, which points to that model, once per palette row. The
// constant bounds the waits for the server, in milliseconds.
constexpr int waitMs = 10000;

} // namespace

class TestNativeTrayMenuScreens : public QObject
{
    Q_OBJECT

    // The program's sync folders: none unless a test adds some.
    FakeSyncFolders _syncFolders;
    // Takes the address of _syncFolders, so it has to stay declared after it.
    FakeFolderCommands _folderCommands { &_syncFolders };

    QTemporaryDir _config;
    std::unique_ptr<BrelmontTestServer> _server;
    std::unique_ptr<UserModel> _model;
    // Its model pointer is borrowed from _model and is set and cleared by the setup and cleanup
    // methods.
    FakeTrayHost _host;

    // Dereferences _server, so it can be called once initTestCase() has created it.
    void control(const QString &what, const QJsonObject &payload) { postControl(*_server, what, payload); }

    // A menu that was never shown has no final style or size yet. Polishing it and resizing it to
    // its size hint does what popping up would otherwise do, so the grab holds the whole menu.
    static QImage picture(QMenu *menu)
    {
        menu->ensurePolished();
        menu->resize(menu->sizeHint());
        return menu->grab().toImage();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_config.isValid());
        // Comes before the accounts and the model are made, so that settings they read or write
        // belong to the temporary directory.
        ConfigFile::setConfDir(_config.path());
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _host.windowOpen = true;
        _host.syncState = TrayHost::SyncControlState::PauseAndResume;

        // Has to be on the server before connectNow(), because the fetch of the navigation apps is
        // awaited right after it.
        QVERIFY(_server->setConfig({ { u"navigation_apps"_s,
            QJsonArray { QJsonObject { { u"id"_s, u"files"_s }, { u"href"_s, u"/apps/files/"_s },
                { u"icon"_s, u"/index.php/apps/theming/img/core/filetypes/file.svg"_s }, { u"name"_s, u"Files"_s } } } } }));
        // One notification has an action and the other has none, so the submenu is drawn with both
        // kinds. The wait at the end of this method expects these two.
        control(u"notifications"_s,
            { { u"user"_s, u"alice"_s },
                { u"notifications"_s,
                    QJsonArray { QJsonObject { { u"notification_id"_s, 1 }, { u"app"_s, u"files_sharing"_s },
                                     { u"subject"_s, u"Bob shared \"Quarterly report.odt\" with you"_s },
                                     { u"object_type"_s, u"share"_s }, { u"object_id"_s, u"1"_s },
                                     { u"actions"_s,
                                         QJsonArray { QJsonObject { { u"label"_s, u"Accept"_s }, { u"type"_s, u"POST"_s },
                                             { u"primary"_s, true } } } } },
                        QJsonObject { { u"notification_id"_s, 2 }, { u"app"_s, u"updatenotification"_s },
                            { u"subject"_s, u"An update is available"_s }, { u"object_type"_s, u"update"_s },
                            { u"object_id"_s, u"2"_s } } } } });
        control(u"activities"_s,
            { { u"user"_s, u"alice"_s },
                { u"activities"_s,
                    QJsonArray { QJsonObject { { u"type"_s, u"file_changed"_s }, { u"subject"_s, u"You changed notes.txt"_s },
                                     { u"object_type"_s, u"files"_s }, { u"object_name"_s, u"/notes.txt"_s } },
                        QJsonObject { { u"type"_s, u"file_created"_s }, { u"subject"_s, u"You created Photos"_s },
                            { u"object_type"_s, u"files"_s }, { u"object_name"_s, u"/Photos"_s } } } } });

        auto connected = makeAccount(_server->url());
        // The ids are given by hand and have to differ: 0 here, 1 for the signed-out account.
        connected->setProperty("id", u"0"_s);
        connected->setCapabilities({
            { u"notifications"_s, QVariantMap { { u"ocs-endpoints"_s, QStringList { u"list"_s } } } },
            { u"activity"_s, QVariantMap { { u"apiv2"_s, QStringList { u"filters"_s } } } },
            { u"user_status"_s, QVariantMap { { u"enabled"_s, true } } },
        });
        auto *state = new ConnectableAccountState(connected);
        AccountManager::instance()->addAccountState(state);
        // The spy is in place before the connection starts, and the wait looks at what it has
        // recorded, so an early signal is not missed.
        QSignalSpy fetched(state, &AccountState::hasFetchedNavigationApps);
        state->connectNow();
        QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty(), waitMs);
        auto signedOut = makeAccount(_server->url(), u"bob"_s, u"pw"_s);
        signedOut->setProperty("id", u"1"_s);
        auto *offline = new ManualAccountState(signedOut);
        AccountManager::instance()->addAccountState(offline);
        offline->set(AccountState::SignedOut);

        // Built after both accounts are registered. The connected account was added first, so the
        // calls below and menu() address it as row 0.
        _model = std::make_unique<UserModel>(&_syncFolders, &_folderCommands, &_host);
        _host.model = _model.get();
        _model->userAt(0)->slotRefresh();
        _model->fetchActivityPreview(0);
        // Both fetches run in the background; polling the model's roles shows when their results
        // can be drawn.
        QTRY_COMPARE_WITH_TIMEOUT(_model->index(0).data(UserModel::TrayNotificationsRole).toList().size(), 2, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(_model->index(0).data(UserModel::RecentActivitiesRole).toList().size(), 2, waitMs);
    }

    void cleanupTestCase()
    {
        // The host lets go of the model before the model is destroyed, and the model goes before
        // the account states are removed.
        _host.model = nullptr;
        _model.reset();
        for (const auto &state : AccountManager::instance()->accounts()) {
            AccountManager::instance()->removeAccountState(state.data());
        }
    }

    void menu_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void menu()
    {
        QFETCH(bool, dark);
        // Set before the menu is built, so that it is created and painted in this row's colours.
        QApplication::setPalette(dark ? darkPalette() : lightPalette());
        QMenu menu;
        NativeTrayMenu::buildNativeTrayMenu(&menu, &_host);
        const auto top = picture(&menu);
        // The picture is measured in device pixels and menuWidth in logical ones: at a ratio of 2
        // the picture has to be twice menuWidth wide.
        QCOMPARE(top.width(), NativeTrayMenu::menuWidth * top.devicePixelRatio());
        QVERIFY(distinctColors(top) > 10);
        const auto tag = QLatin1String(QTest::currentDataTag());
        QVERIFY(top.save(screenshotPath(u"nativemenu-"_s + tag)));

        // The first action belongs to the first account. menu() gives null for an action without a
        // submenu, so the pointer is tested before its entries are counted.
        auto *account = menu.actions().at(0)->menu();
        QVERIFY(account && account->actions().size() > 10);
        const auto submenu = picture(account);
        QVERIFY(distinctColors(submenu) > 10);
        QVERIFY(submenu.save(screenshotPath(u"nativemenu-account-"_s + tag)));

        // Every entry, its text and its submenu arrow, lies inside its menu.
        for (auto *shown : { &menu, account }) {
            for (auto *action : shown->actions()) {
                // picture() has already given both menus their final size. Edges may touch: if the
                // contents end at x = 298, an entry whose right edge is 298 passes and one at 299
                // fails.
                const auto entry = shown->actionGeometry(action);
                QVERIFY2(shown->contentsRect().contains(entry),
                    qPrintable(action->text() + u": right edge "_s + QString::number(entry.right()) + u" of "_s
                        + QString::number(shown->contentsRect().right())));
            }
        }
    }
};

int main(int argc, char **argv)
{
    // A fixed style keeps the desktop's own theme out of the pictures and of the measured entry
    // sizes.
    return execOnVirtualDisplay<TestNativeTrayMenuScreens>(
        argc, argv, {}, [] { QApplication::setStyle(QStringLiteral("Fusion")); });
}

#include "testnativetraymenuscreens.moc"
