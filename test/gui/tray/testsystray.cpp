// The tray icon object with real accounts and folders of the folder manager against the test server: the icon's
// right-click menu as accounts and folders come and go, pausing and resuming every folder, where notification
// windows go, the per-account windows and their registries, the file dialogs raised or replaced, one call dialog
// per notification, the progress dialogs, the tray's QML engine and the hosts it gives the rest of the program.
#include "accountmanager.h"
#include "activity/activitylistmodel.h"
#include "caseclashfilenamedialog.h"
#include "configfile.h"
#include "conflictdialog.h"
#include "conflictnames.h"
#include "folderman.h"
#include "invalidfilenamedialog.h"
#include "qmlregistration.h"
#include "registrystore.h"
#include "search/unifiedsearchresultslistmodel.h"
#include "syncengine.h"
#include "theme.h"
#include "tray/accountavatarimageprovider.h"
#include "tray/imageprovider.h"
#include "tray/nativetraymenu.h"
#include "tray/pendingimageresponses.h"
#include "tray/syncstatussummary.h"
#include "tray/systray.h"
#include "tray/trayimageprovider.h"
#include "tray/usermodel.h"
#include "userprompt.h"

#include "trayhost.h"

#include "activitieswindowtestutils.h"
#include "davjobtestutils.h"
#include "foldermantestutils.h"
#include "installedusermodel.h"
#include "sharetestutils.h"
#include "socketapi/socketapi.h"
#include "openedurls.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QMenu>
#include <QNetworkDiskCache>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlApplicationEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using ShareTest::sharingCapabilities;

namespace {

constexpr int waitMs = 60000;

// Windows that other parts of the program provide, loaded in their place while the test says so.
class Redirects : public QQmlAbstractUrlInterceptor
{
public:
    QHash<QUrl, QUrl> to;
    QUrl intercept(const QUrl &url, DataType) override { return to.value(url, url); }
};

const QUrl activitiesWindowUrl(u"qrc:/qml/src/gui/activity/qml/ActivitiesWindow.qml"_s);
const QUrl callDialogUrl(u"qrc:/qml/src/gui/tray/CallNotificationDialog.qml"_s);

// A stand-in that declares what the tray hands over, and nothing else.
const QByteArray callDialogStandIn = R"(import QtQuick.Window
Window {
    objectName: "callStandIn"
    property var accountState
    property var confloNotificationData
    property var links
    property string subject
    property url link
    visible: true
})";
const QByteArray brokenWindow = "import QtQuick.Window\nWindow { noSuchProperty: 1 }\n";

// What the user sees of the right-click menu.
QStringList visibleTexts(QMenu *menu)
{
    Q_EMIT menu->aboutToShow();
    QStringList texts;
    for (auto *action : menu->actions()) {
        if (action->isVisible() && !action->isSeparator()) {
            texts << action->text();
        }
    }
    return texts;
}

QAction *actionNamed(QMenu *menu, const QString &text)
{
    Q_EMIT menu->aboutToShow();
    for (auto *action : menu->actions()) {
        if (action->text() == text && action->isVisible() && action->isEnabled()) {
            return action;
        }
    }
    return nullptr;
}

// The windows on the desktop made from a QML file that declares the property.
QList<QQuickWindow *> windowsWith(const char *property)
{
    QList<QQuickWindow *> found;
    for (auto *window : QGuiApplication::topLevelWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (quick && quick->metaObject()->indexOfProperty(property) >= 0) {
            found << quick;
        }
    }
    return found;
}

QList<QQuickWindow *> windowsNamed(const QString &objectName)
{
    QList<QQuickWindow *> found;
    for (auto *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->objectName() == objectName) {
            found << quick;
        }
    }
    return found;
}

template<typename Predicate>
QQuickItem *findItem(QQuickItem *root, Predicate accept)
{
    if (accept(root)) {
        return root;
    }
    for (auto *child : root->childItems()) {
        if (auto *found = findItem(child, accept)) {
            return found;
        }
    }
    return nullptr;
}

template<typename Widget>
QList<Widget *> topLevel()
{
    QList<Widget *> found;
    for (auto *widget : QApplication::topLevelWidgets()) {
        if (auto *typed = qobject_cast<Widget *>(widget); typed && typed->isVisible()) {
            found << typed;
        }
    }
    return found;
}

// Whether a visible text item of the window reads text.
bool textShown(QQuickWindow *window, const QString &text)
{
    return findItem(window->contentItem(), [&text](QQuickItem *i) {
        return i->isVisible() && i->property("text").toString() == text;
    }) != nullptr;
}

// How many of the program's threads bear the name (as the system shows it, at most 15 characters).
int threadsNamed(const QByteArray &name)
{
    int count = 0;
    const auto tasks = QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const auto &task : tasks) {
        QFile comm(u"/proc/self/task/"_s + task + u"/comm"_s);
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) {
            ++count;
        }
    }
    return count;
}

// Whether every picture the engine's providers were asked for came and was let go of, within the wait: an
// engine torn down before would keep those on their way.
bool picturesSettled(QQmlEngine *engine)
{
    return QTest::qWaitFor(
        [engine] {
            for (const auto &name : { u"avatars"_s, u"tray-image-provider"_s }) {
                const auto *provider = dynamic_cast<PendingImageResponses *>(engine->imageProvider(name));
                if (provider && provider->pendingResponses() > 0) {
                    return false;
                }
            }
            return true;
        },
        waitMs);
}

int swipeIndex(QQuickWindow *window)
{
    auto *swipe = findItem(window->contentItem(), [](QQuickItem *i) { return i->objectName() == u"fileDetailsSwipeView"_s; });
    return swipe ? swipe->property("currentIndex").toInt() : -1;
}

// Deletes what deleteLater left.
void flushDeletes()
{
    // Twice: what goes may take more with it later.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestSystray : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    QTemporaryDir _local;
    QTemporaryDir _fixtures;
    QTemporaryDir _runtime;
    std::unique_ptr<BrelmontTestServer> _server;
    FolderManTest::Accounts _accounts;
    QList<ManualAccountState *> _states;
    FolderMan *_fm = nullptr;
    Systray *_tray = nullptr;
    // The tray's accounts model over the folder manager, made before the tray as the GUI root makes it.
    std::unique_ptr<InstalledUserModel> _users;
    QQmlApplicationEngine _rootEngine;
    Redirects _redirects;

    const QMap<QString, QString> passwords { { u"alice"_s, u"secret"_s }, { u"bob"_s, u"pw"_s } };

    // Loads the window of url from target from now on.
    void redirect(const QUrl &url, const QUrl &target)
    {
        _redirects.to.insert(url, target);
        _tray->trayEngine()->clearComponentCache();
    }

    QUrl fixture(const QString &name, const QByteArray &content)
    {
        QFile file(_fixtures.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            qWarning() << "cannot write" << file.fileName();
        }
        return QUrl::fromLocalFile(file.fileName());
    }

    // Exactly the first count accounts in the registry (alice, bob).
    void useAccounts(int count)
    {
        auto *registry = AccountManager::instance();
        for (int i = 0; i < _states.size(); ++i) {
            const auto registered = registry->accounts().contains(AccountStatePtr(_states.at(i)));
            if (i < count && !registered) {
                registry->addAccountState(_states.at(i));
            } else if (i >= count && registered) {
                registry->removeAccountState(_states.at(i));
            }
        }
    }

    Folder *addFolder(AccountState *state, const QString &alias, const QString &remote)
    {
        const auto user = state->account()->davUser();
        _server->request("MKCOL", _server->davUrl(user).resolved(QUrl(remote.mid(1))), {}, {}, user, passwords.value(user));
        FolderDefinition def;
        def.alias = alias;
        def.localPath = FolderDefinition::prepareLocalPath(_local.filePath(alias));
        def.targetPath = FolderDefinition::prepareTargetPath(remote);
        QDir().mkpath(def.localPath);
        return _fm->addFolder(state, def);
    }

    bool putRemote(const QString &user, const QString &path, const QByteArray &content)
    {
        const auto reply = _server->request("PUT", _server->davUrl(user).resolved(QUrl(path)), content, {}, user,
            passwords.value(user));
        return reply.status == 201 || reply.status == 204;
    }

    bool syncOnce(Folder *folder)
    {
        QSignalSpy finished(folder, &Folder::syncFinished);
        _fm->setSyncEnabled(true);
        _fm->scheduleFolderForImmediateSync(folder);
        const auto done = finished.wait(waitMs) || !finished.isEmpty();
        _fm->setSyncEnabled(false);
        return done;
    }

    void unloadFolders()
    {
        FolderManTest::unloadAllFolders(_fm, waitMs);
    }

    // An account whose server has an online status: the user-status window opens for it.
    void connectWithUserStatus(ManualAccountState *state, bool userStatus)
    {
        auto caps = sharingCapabilities();
        if (userStatus) {
            caps.insert(u"user_status"_s, QVariantMap { { u"enabled"_s, true } });
        }
        state->account()->setCapabilities(caps);
        QVERIFY(QMetaObject::invokeMethod(state, "slotConnectionValidatorResult",
            Q_ARG(Quarn::ConnectionValidator::Status, ConnectionValidator::Connected), Q_ARG(QStringList, QStringList())));
    }

    // The tray's index of the account of alice (0) or bob (1).
    int row(int account) const { return UserModel::instance()->findUserIdForAccount(_states.at(account)); }
    QString accountId(int account) const { return _states.at(account)->account()->id(); }
    User *user(int account) const { return UserModel::instance()->userAt(row(account)); }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_config.isValid() && _local.isValid() && _fixtures.isValid() && _runtime.isValid());
        // The socket the file manager talks to, apart from other runs on the machine.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_runtime.path()));
        QVERIFY(ConfigFile::setConfDir(_config.path()));
        RegistryStore::setFileName(_config.filePath(u"registry.ini"_s));
        SyncEngine::minimumFileAgeForUpload = 0ms;
        Folder::setTimings({ 50ms, 300ms });
        BrelmontTestServer::Options options;
        options.users = { u"alice:secret"_s, u"bob:pw"_s };
        _server = std::make_unique<BrelmontTestServer>(options);
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        UserPrompt::setAnswerer([](const UserPrompt::Question &) { return QMessageBox::Ok; });

        // The accounts come before the tray, so that its account list is built from them.
        for (const auto &user : { u"alice"_s, u"bob"_s }) {
            auto *state = _accounts.add(_server->url(), user, passwords.value(user));
            state->account()->setCapabilities(sharingCapabilities());
            _states << state;
        }
        registerActivitiesWindowTestTypes();
        _fm = FolderMan::createInstance();
        _fm->setSyncEnabled(false);
        _tray = Systray::createInstance(_fm);
        _users = std::make_unique<InstalledUserModel>(_fm, _fm, _tray);
        // As the GUI root does: the file manager's requests open the tray's file dialogs.
        auto *socketApi = _fm->socketApi();
        connect(socketApi, &SocketApi::shareCommandReceived, _tray, &Systray::createShareDialogInFolder);
        connect(socketApi, &SocketApi::fileActivityCommandReceived, _tray, &Systray::createFileActivityDialog);
        connect(socketApi, &SocketApi::fileActionsCommandReceived, _tray, &Systray::showFileActionsDialog);
        connect(socketApi, &SocketApi::governanceLabelsCommandReceived, _tray, &Systray::createGovernanceLabelsDialog);
        // The singleton the windows call back through.
        qmlRegisterSingletonInstance(desktopClientQmlModule, 1, 0, "Systray", _tray);
        _tray->setTrayEngine(&_rootEngine);
        setUpQmlEngine(_tray->trayEngine());
        QVERIFY(_tray->trayEngine());
        _tray->trayEngine()->addUrlInterceptor(&_redirects);
        _redirects.to.insert(callDialogUrl, fixture(u"CallStandIn.qml"_s, callDialogStandIn));

    }

    void init()
    {
        useAccounts(2);
        for (auto *state : std::as_const(_states)) {
            state->set(AccountState::Connected);
        }
    }

    void cleanup()
    {
        // What a failed test left open.
        for (auto *window : QGuiApplication::topLevelWindows()) {
            if (qobject_cast<QQuickWindow *>(window)) {
                delete window;
            }
        }
        unloadFolders();
        flushDeletes();
    }

    void cleanupTestCase()
    {
        UserPrompt::setAnswerer({});
        delete _fm;
    }

    // --- the right-click menu and the sync control ----------------------------------------------------------

    void contextMenu_data()
    {
        QTest::addColumn<int>("accounts");
        // One letter per folder, of the accounts in turn: r running, p paused.
        QTest::addColumn<QString>("folders");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<Systray::SyncControlState>("state");

        const auto exit = u"Quit"_s;
        const auto open = u"Open Vorlan Desktop"_s;
        using S = Systray::SyncControlState;
        QTest::newRow("no account") << 0 << u""_s << QStringList { u"Add account"_s, u"Settings"_s, u"Help"_s, exit }
                                    << S::Unavailable;
        QTest::newRow("account without folder")
            << 1 << u""_s << QStringList { open, u"Add account"_s, u"Settings"_s, u"Help"_s, exit } << S::Unavailable;
        QTest::newRow("one folder") << 1 << u"r"_s
                                    << QStringList { open, u"Add account"_s, u"Pause sync"_s, u"Settings"_s, u"Help"_s, exit } << S::Pause;
        QTest::newRow("one folder, paused")
            << 1 << u"p"_s << QStringList { open, u"Add account"_s, u"Resume sync"_s, u"Settings"_s, u"Help"_s, exit } << S::Resume;
        QTest::newRow("two folders, one paused")
            << 2 << u"rp"_s
            << QStringList { open, u"Add account"_s, u"Pause sync for all"_s, u"Resume sync for all"_s, u"Settings"_s, u"Help"_s, exit }
            << S::PauseAndResume;
        QTest::newRow("two folders, both paused")
            << 2 << u"pp"_s << QStringList { open, u"Add account"_s, u"Resume sync for all"_s, u"Settings"_s, u"Help"_s, exit } << S::Resume;
        QTest::newRow("two folders of one account")
            << 1 << u"rr"_s << QStringList { open, u"Add account"_s, u"Pause sync for all"_s, u"Settings"_s, u"Help"_s, exit } << S::Pause;
    }

    // The menu follows the accounts as they come and go, and its pause and resume entries the folders each time
    // it opens.
    void contextMenu()
    {
        QFETCH(int, accounts);
        QFETCH(QString, folders);
        QFETCH(QStringList, texts);
        QFETCH(Systray::SyncControlState, state);

        useAccounts(accounts);
        for (int i = 0; i < folders.size(); ++i) {
            auto *folder = addFolder(_states.at(i % std::max(accounts, 1)), u"f%1"_s.arg(i), u"/F%1"_s.arg(i));
            QVERIFY(folder);
            folder->setSyncPaused(folders.at(i) == u'p');
        }
        QVERIFY(_tray->contextMenuForTests());
        QCOMPARE(visibleTexts(_tray->contextMenuForTests()), texts);
        QCOMPARE(_tray->syncControlState(), state);
        QCOMPARE(_tray->enableAddAccount(), accounts == 0);

        // The native menu names the commands it shares with this one the same: its entries after the accounts'
        // are this menu's but "Open" and "Help".
        QMenu native;
        NativeTrayMenu::buildNativeTrayMenu(&native, _tray);
        QStringList nativeTexts;
        for (auto *action : native.actions()) {
            if (!action->isSeparator() && !action->menu()) {
                nativeTexts << action->text();
            }
        }
        auto shared = texts;
        shared.removeAll(u"Open Vorlan Desktop"_s);
        shared.removeAll(u"Help"_s);
        QCOMPARE(nativeTexts, shared);
    }

    // The menu's first entry: adding an account from an empty tray, opening the current account's window later.
    void contextMenuFirstEntry()
    {
        useAccounts(0);
        QSignalSpy wizard(_tray, &Systray::openAccountWizard);
        _tray->contextMenuForTests()->actions().first()->trigger();
        QCOMPARE(wizard.size(), 1);

        // A new account opens nothing by itself: neither the tray's menu nor, without a system tray, the settings.
        QSignalSpy settings(_tray, &Systray::openSettings);
        useAccounts(1);
        QCoreApplication::processEvents();
        QCOMPARE(settings.size(), 0);
        QVERIFY(!_tray->isOpen());
        _tray->contextMenuForTests()->actions().first()->trigger();
        const auto current = UserModel::instance()->currentUser()->account()->id();
        QVERIFY(_tray->activitiesWindow(current));
        QVERIFY(_tray->activitiesWindow(current)->isVisible());
        QCOMPARE(wizard.size(), 1);
        // Another account can be added from the second entry.
        _tray->contextMenuForTests()->actions().at(1)->trigger();
        QCOMPARE(wizard.size(), 2);
    }

    // The native tray menu is built from the tray's state and hands its entries back to it.
    void nativeMenuHandsOverToTheTray()
    {
        auto *a = addFolder(_states.at(0), u"a"_s, u"/A"_s);
        auto *b = addFolder(_states.at(1), u"b"_s, u"/B"_s);
        b->setSyncPaused(true);
        QMenu menu;
        NativeTrayMenu::buildNativeTrayMenu(&menu, _tray);
        auto *pause = menu.findChild<QAction *>(u"trayPauseSyncAction"_s);
        auto *resume = menu.findChild<QAction *>(u"trayResumeSyncAction"_s);
        QVERIFY(pause && resume);
        pause->trigger();
        QVERIFY(a->syncPaused() && b->syncPaused());
        resume->trigger();
        QVERIFY(!a->syncPaused() && !b->syncPaused());

        QSignalSpy settings(_tray, &Systray::openSettings);
        QSignalSpy quit(_tray, &Systray::shutdown);
        for (auto *action : menu.actions()) {
            if (action->text() == u"Settings"_s || action->text() == u"Quit"_s) {
                action->trigger();
            }
        }
        QTRY_COMPARE(settings.size(), 1);
        QCOMPARE(quit.size(), 1);
        // The menu marks the tray open and closed through it.
        TrayHost::instance()->setIsOpen(true);
        QVERIFY(_tray->isOpen());
        TrayHost::instance()->setIsOpen(false);
        QVERIFY(!_tray->isOpen());
    }

    // End to end: "Pause sync for all" stops the running sync and keeps the other from starting; "Resume sync
    // for all" lets both folders sync what the server has.
    void pauseAndResumeEveryFolder()
    {
        auto *a = addFolder(_states.at(0), u"a"_s, u"/A"_s);
        auto *b = addFolder(_states.at(1), u"b"_s, u"/B"_s);
        QVERIFY(putRemote(u"alice"_s, u"A/a.txt"_s, "from alice"));
        QVERIFY(putRemote(u"bob"_s, u"B/b.txt"_s, "from bob"));
        QVERIFY(a && b);

        // The user chooses the entry while the first run is under way.
        Folder *running = nullptr;
        QEventLoop started;
        for (auto *folder : { a, b }) {
            connect(&folder->syncEngine(), &SyncEngine::started, &started, [&running, &started, folder] {
                running = running ? running : folder;
                started.quit();
            });
        }
        QTimer::singleShot(waitMs, &started, &QEventLoop::quit);
        _fm->setSyncEnabled(true);
        _fm->scheduleFolderForImmediateSync(a);
        _fm->scheduleFolderForImmediateSync(b);
        started.exec();
        QVERIFY(running);
        QVERIFY(running->isSyncRunning());

        auto *menu = _tray->contextMenuForTests();
        auto *pause = actionNamed(menu, u"Pause sync for all"_s);
        QVERIFY(pause);
        pause->trigger();
        QVERIFY(a->syncPaused() && b->syncPaused());
        QTRY_VERIFY_WITH_TIMEOUT(!running->isSyncRunning(), waitMs);
        QVERIFY(!a->isSyncRunning() && !b->isSyncRunning());
        QVERIFY(!QFile::exists(a->path() + u"a.txt"_s) || !QFile::exists(b->path() + u"b.txt"_s));
        QCOMPARE(_tray->syncControlState(), Systray::SyncControlState::Resume);
        QCOMPARE(visibleTexts(menu).mid(2, 1), QStringList { u"Resume sync for all"_s });

        auto *resume = actionNamed(menu, u"Resume sync for all"_s);
        QVERIFY(resume);
        resume->trigger();
        QVERIFY(!a->syncPaused() && !b->syncPaused());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(a->path() + u"a.txt"_s) && QFile::exists(b->path() + u"b.txt"_s), waitMs);
        QCOMPARE(_tray->syncControlState(), Systray::SyncControlState::Pause);
    }

    // Every folder paused in the moment a run begins, before its engine has started: that run ends without
    // transferring anything, and the manager goes on with nothing.
    void pauseAsARunBegins()
    {
        _fm->setSyncEnabled(false);
        auto *a = addFolder(_states.at(0), u"early"_s, u"/Early"_s);
        QVERIFY(a);
        QVERIFY(putRemote(u"alice"_s, u"Early/a.txt"_s, "from alice"));
        QSignalSpy engineStarted(&a->syncEngine(), &SyncEngine::started);
        QSignalSpy finished(a, &Folder::syncFinished);
        connect(a, &Folder::syncStarted, this, [this] { _tray->setPauseOnAllFolders(true); }, Qt::DirectConnection);
        _fm->setSyncEnabled(true);
        _fm->scheduleFolderForImmediateSync(a);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, waitMs);
        QVERIFY(a->syncPaused());
        QVERIFY(!a->isSyncRunning());
        QCoreApplication::processEvents();
        QCOMPARE(engineStarted.size(), 0);
        QVERIFY(!QFile::exists(a->path() + u"a.txt"_s));
        QVERIFY(!_fm->isAnySyncRunning());
        disconnect(a, &Folder::syncStarted, this, nullptr);
    }

    // --- placement ------------------------------------------------------------------------------------------

    void notificationPlacement_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("icon");
        QTest::addColumn<Systray::TaskBarPosition>("edge");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<Systray::NotificationPosition>("position");
        QTest::addColumn<QPoint>("reference");
        QTest::addColumn<QPoint>("topLeft");

        using E = Systray::TaskBarPosition;
        using P = Systray::NotificationPosition;
        const QRect fullHd(0, 0, 1920, 1080);
        QTest::newRow("taskbar at the bottom, icon on the right")
            << fullHd << QRect(0, 0, 1920, 1040) << QPoint(1800, 1060) << E::Bottom << QSize(400, 300) << 20
            << P::Default << QPoint(1899, 1019) << QPoint(1499, 719);
        QTest::newRow("taskbar at the bottom, icon on the left")
            << fullHd << QRect(0, 0, 1920, 1040) << QPoint(40, 1060) << E::Bottom << QSize(400, 300) << 20 << P::Default
            << QPoint(20, 1019) << QPoint(20, 719);
        QTest::newRow("taskbar on the right, icon low: bottom-right corner at the reference")
            << fullHd << QRect(0, 0, 1880, 1080) << QPoint(1900, 1000) << E::Right << QSize(400, 300) << 20
            << P::Default << QPoint(1859, 1059) << QPoint(1459, 759);
        QTest::newRow("taskbar on the left, icon high")
            << fullHd << QRect(60, 0, 1860, 1080) << QPoint(30, 100) << E::Left << QSize(400, 300) << 20 << P::Default
            << QPoint(80, 20) << QPoint(80, 20);
        QTest::newRow("taskbar at the top, icon on the right")
            << fullHd << QRect(0, 40, 1920, 1040) << QPoint(1900, 20) << E::Top << QSize(400, 300) << 20 << P::Default
            << QPoint(1899, 60) << QPoint(1499, 60);
        QTest::newRow("bottom-left asked for, whatever the taskbar")
            << fullHd << QRect(0, 0, 1880, 1080) << QPoint(1900, 100) << E::Right << QSize(200, 100) << 10
            << P::BottomLeft << QPoint(10, 1069) << QPoint(10, 969);
        QTest::newRow("top-right without margin, as on a desktop without icon rectangle")
            << fullHd << QRect(0, 32, 1920, 1048) << QPoint(10, 10) << E::Bottom << QSize(240, 120) << 0
            << P::TopRight << QPoint(1919, 32) << QPoint(1679, 32);
        // A second screen right of the first: the corner asked for is that screen's own.
        QTest::newRow("top-right of a second screen")
            << QRect(1920, 0, 1920, 1080) << QRect(1920, 32, 1920, 1048) << QPoint(2000, 500) << E::Bottom
            << QSize(240, 120) << 0 << P::TopRight << QPoint(3839, 32) << QPoint(3599, 32);
        QTest::newRow("bottom-right of a second screen")
            << QRect(1920, 0, 1920, 1080) << QRect(1920, 0, 1920, 1040) << QPoint(2000, 500) << E::Bottom
            << QSize(200, 100) << 20 << P::BottomRight << QPoint(3819, 1019) << QPoint(3619, 919);
        // Too wide for the screen: the left edge is brought in, the right one stays out.
        QTest::newRow("wider than the screen")
            << QRect(0, 0, 800, 600) << QRect(0, 0, 800, 560) << QPoint(780, 580) << E::Bottom << QSize(1000, 100)
            << 20 << P::Default << QPoint(779, 539) << QPoint(20, 439);
    }

    void notificationPlacement()
    {
        QFETCH(QRect, screen);
        QFETCH(QRect, available);
        QFETCH(QPoint, icon);
        QFETCH(Systray::TaskBarPosition, edge);
        QFETCH(QSize, size);
        QFETCH(int, spacing);
        QFETCH(Systray::NotificationPosition, position);
        QFETCH(QPoint, reference);
        QFETCH(QPoint, topLeft);

        const Systray::PlacementInput input { screen, available, icon, edge };
        QCOMPARE(Systray::notificationReferencePoint(input, spacing, position), reference);
        const auto placed = Systray::notificationPosition(input, size.width(), size.height(), spacing, position);
        QCOMPARE(placed, topLeft);
    }

    // Without the icon's rectangle (the desktop's D-Bus tray gives none): GNOME's top-right corner, else the
    // middle of the screen.
    void placementWithoutIconRectangle_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("corner");
        QTest::newRow("GNOME") << u"GNOME"_s << true;
        QTest::newRow("GNOME after other words") << u"ubuntu:GNOME"_s << true;
        QTest::newRow("lower case") << u"gnome"_s << false;
        QTest::newRow("another desktop") << u"KDE"_s << false;
        QTest::newRow("none") << QString() << false;
    }

    void placementWithoutIconRectangle()
    {
        QFETCH(QString, desktop);
        QFETCH(bool, corner);
        QCOMPARE(Systray::placesAtGnomeCorner(desktop), corner);
    }

    // A normal window (there is no system tray here) is left where it is by both placements.
    void normalWindowsStayWhereTheyAre()
    {
        QVERIFY(_tray->useNormalWindow());
        QQuickWindow window;
        window.setGeometry(7, 9, 200, 100);
        _tray->positionWindowAtScreenCenter(&window);
        _tray->positionNotificationWindow(&window);
        QCOMPARE(window.position(), QPoint(7, 9));
    }

    void taskbarEdgeFromRegistry_data()
    {
        QTest::addColumn<QString>("key");
        // The settings' byte at index 12; negative: no "Settings" value.
        QTest::addColumn<int>("edgeByte");
        QTest::addColumn<Systray::TaskBarPosition>("edge");
        using E = Systray::TaskBarPosition;
        QTest::newRow("no key") << QString() << 0 << E::Bottom;
        QTest::newRow("left") << u"StuckRects3"_s << 0 << E::Left;
        QTest::newRow("top") << u"StuckRects3"_s << 1 << E::Top;
        QTest::newRow("right") << u"StuckRects3"_s << 2 << E::Right;
        QTest::newRow("bottom") << u"StuckRects3"_s << 3 << E::Bottom;
        QTest::newRow("beyond") << u"StuckRects3"_s << 7 << E::Bottom;
        QTest::newRow("older key") << u"StuckRects2"_s << 2 << E::Right;
        QTest::newRow("key without settings") << u"StuckRects3"_s << -1 << E::Left;
    }

    void taskbarEdgeFromRegistry()
    {
        QFETCH(QString, key);
        QFETCH(int, edgeByte);
        QFETCH(Systray::TaskBarPosition, edge);
        const auto base = uR"(SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer)"_s;
        RegistryStore::deleteContents(Utility::HKEY_CURRENT_USER, base);
        if (!key.isEmpty()) {
            const auto path = base + u'\\' + key;
            QCOMPARE(RegistryStore::createKey(Utility::HKEY_CURRENT_USER, path), long(RegistryStore::Success));
            if (edgeByte >= 0) {
                QByteArray settings(48, '\0');
                settings[12] = char(edgeByte);
                QCOMPARE(RegistryStore::setValue(Utility::HKEY_CURRENT_USER, path, u"Settings"_s, Utility::REG_BINARY, settings),
                    long(RegistryStore::Success));
            }
        }
        QCOMPARE(_tray->taskbarOrientation(), edge);
        RegistryStore::deleteContents(Utility::HKEY_CURRENT_USER, base);
    }

    // --- per-account windows --------------------------------------------------------------------------------

    void windowAvatarsNeedNoLoaderThread_data()
    {
        QTest::addColumn<bool>("ownPicture");
        QTest::newRow("the account's avatar") << true;
        QTest::newRow("the fallback picture") << false;
    }

    // The activities window shows the account's avatar, or the fallback picture, as it opens: the engine needs
    // no image loader thread for it.
    void windowAvatarsNeedNoLoaderThread()
    {
        QFETCH(bool, ownPicture);
        // A new engine, which has no loader thread yet.
        QQmlApplicationEngine root;
        _tray->setTrayEngine(&root);
        setUpQmlEngine(_tray->trayEngine());
        const auto account = _states.at(1)->account();
        auto restore = qScopeGuard([this, account] {
            // Pictures that the window's rows asked for arrive first: a picture whose item went while it was on
            // its way, or whose engine went, is never let go of by the engine.
            picturesSettled(_tray->trayEngine());
            delete _tray->activitiesWindow(accountId(1));
            account->setAvatar({});
            _tray->setTrayEngine(&_rootEngine);
            setUpQmlEngine(_tray->trayEngine());
            _tray->trayEngine()->addUrlInterceptor(&_redirects);
        });
        QImage picture(40, 40, QImage::Format_ARGB32);
        picture.fill(Qt::darkGreen);
        account->setAvatar(ownPicture ? picture : QImage());

        _tray->showActivitiesWindow(row(1));
        auto *window = _tray->activitiesWindow(accountId(1));
        QVERIFY(window && window->isVisible());
        auto *avatar = findItem(
            window->contentItem(), [](QQuickItem *i) { return i->objectName() == u"windowAccountHeaderAvatar"_s; });
        QVERIFY(avatar);
        QCOMPARE(avatar->property("status").toInt(), 1); // Image.Ready, before the window was drawn once
        QVERIFY(avatar->property("implicitWidth").toReal() > 0);
        const auto source = avatar->property("source").toUrl();
        QCOMPARE(source.host(), u"account-avatars"_s);
        QCOMPARE(source.path() == u"/"_s + accountId(1), ownPicture);
    }

    // An account that goes (a remote wipe deletes it) takes its windows along: the registry hands its id to the
    // account added next, whose window shows its own list, not the removed account's "Remote wipe failed".
    void removedAccountTakesItsWindows()
    {
        auto *registry = AccountManager::instance();
        const auto id = accountId(1);
        Activity failed;
        failed.type = Activity::SyncFileItemType;
        failed.syncFileItemStatus = SyncFileItem::NormalError;
        failed.accountName = _states.at(1)->account()->displayName();
        failed.subject = u"Remote wipe failed"_s;
        failed.message = u"Files remain in \"/home/bob/Vorlan\""_s;
        failed.dateTime = QDateTime::currentDateTime();
        failed.id = 4711;
        user(1)->getActivityModel()->addErrorToActivityList(failed, ActivityListModel::SyncError);
        const auto showsTheFailure = [](QQuickWindow *window) {
            return findItem(window->contentItem(), [](QQuickItem *item) {
                return item->property("text").toString().contains(u"Files remain in"_s);
            }) != nullptr;
        };
        _tray->showActivitiesWindow(row(1));
        QPointer<QQuickWindow> old = _tray->activitiesWindow(id);
        QVERIFY(old);
        QTRY_VERIFY(showsTheFailure(old));

        registry->removeAccountState(_states.at(1));
        QTRY_VERIFY(!old);
        QVERIFY(!_tray->activitiesWindow(id));

        // The same user added again, under the id that is free again.
        auto account = AccountManager::createAccount();
        account->setUrl(_server->url());
        account->setCredentials(new QuietCredentials(u"bob"_s, u"pw"_s));
        account->setDavUser(u"bob"_s);
        account->setProperty("id", id);
        QExplicitlySharedDataPointer<ManualAccountState> again(new ManualAccountState(account));
        registry->addAccountState(again.data());
        again->set(AccountState::Connected);
        const auto cleanup = qScopeGuard([&] {
            delete _tray->activitiesWindow(id);
            registry->removeAccountState(again.data());
        });
        const auto newRow = UserModel::instance()->findUserIdForAccount(again.data());
        QVERIFY(newRow >= 0);
        _tray->showActivitiesWindow(newRow);
        QPointer<QQuickWindow> window = _tray->activitiesWindow(id);
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->property("activityModel").value<QObject *>(),
            static_cast<QObject *>(UserModel::instance()->userAt(newRow)->getActivityModel()));
        QVERIFY(!showsTheFailure(window));
    }

    // A picture that needs the engine's image loader thread (a row's thumbnail through the tray's picture
    // provider) starts it; the engine keeps that one thread while it lives: hidden windows keep their pictures,
    // and every later picture of any opening comes through the same thread, none is made beside it.
    void imageLoaderMadeOnceAndKept()
    {
        QQmlApplicationEngine root;
        _tray->setTrayEngine(&root);
        setUpQmlEngine(_tray->trayEngine());
        auto *model = user(1)->getActivityModel();
        auto restore = qScopeGuard([this, model] {
            picturesSettled(_tray->trayEngine());
            delete _tray->activitiesWindow(accountId(1));
            for (auto row = model->activityList().size() - 1; row >= 0; --row) {
                if (model->activityList().at(row).subject.startsWith(u"picture "_s)) {
                    model->removeActivityFromActivityList(int(row));
                }
            }
            picturesSettled(_tray->trayEngine());
            _tray->setTrayEngine(&_rootEngine);
            setUpQmlEngine(_tray->trayEngine());
            _tray->trayEngine()->addUrlInterceptor(&_redirects);
        });
        // A row with a thumbnail; its source, whose colour of its own (which a picture of the program does not
        // take) makes the address new to the picture cache that the engines of a program share.
        const auto addRow = [this, model](const QString &name, const QString &picture) {
            static quint32 colour = 0;
            const auto source = picture + u"/#"_s + QString::number(++colour, 16).rightJustified(8, u'0');
            Activity activity;
            activity.type = Activity::SyncFileItemType;
            activity.accountName = _states.at(1)->account()->displayName();
            activity.subject = u"picture "_s + name;
            activity.file = name;
            activity.dateTime = QDateTime::currentDateTime();
            activity.previews << PreviewData { source, {}, {}, 0, {}, false, name };
            model->addSyncFileItemToActivityList(activity);
            return source;
        };
        const auto thumbnail = [](QQuickWindow *window, const QString &source) {
            return findItem(window->contentItem(), [&source](QQuickItem *item) {
                return item->objectName() == u"thumbnailImage"_s
                    && item->property("source").toUrl().toString().endsWith(source);
            });
        };
        const QByteArray loaderName("QQuickPixmapRea");
        const auto loaders = threadsNamed(loaderName);
        const auto a = addRow(u"a.txt"_s, u":/client/theme/black/user.svg"_s);

        _tray->showActivitiesWindow(row(1));
        QPointer<QQuickWindow> window = _tray->activitiesWindow(accountId(1));
        QVERIFY(window);
        QTRY_VERIFY(thumbnail(window, a));
        QPointer<QQuickItem> first = thumbnail(window, a);
        QTRY_COMPARE_WITH_TIMEOUT(first->property("status").toInt(), 1, waitMs); // Image.Ready
        QCOMPARE(threadsNamed(loaderName), loaders + 1);

        window->close();
        QVERIFY(first);
        QCOMPARE(first->property("status").toInt(), 1);

        // Open again, a few times: the same window with its picture; each opening's new row has its picture
        // through the loader there is.
        const QStringList pictures { u":/client/theme/white/user.svg"_s, u":/client/theme/black/user.svg"_s,
            u":/client/theme/white/user.svg"_s };
        for (qsizetype i = 0; i < pictures.size(); ++i) {
            _tray->showActivitiesWindow(row(1));
            QCOMPARE(_tray->activitiesWindow(accountId(1)), window.data());
            QTRY_VERIFY(thumbnail(window, a));
            QCOMPARE(thumbnail(window, a)->property("status").toInt(), 1);
            const auto next = addRow(u"next%1.txt"_s.arg(i), pictures.at(i));
            QTRY_VERIFY(thumbnail(window, next));
            QTRY_COMPARE_WITH_TIMEOUT(thumbnail(window, next)->property("status").toInt(), 1, waitMs);
            QCOMPARE(threadsNamed(loaderName), loaders + 1);
            window->close();
            QCOMPARE(threadsNamed(loaderName), loaders + 1);
        }
    }

    // One activities window per account: asked for again it comes back, closed it is shown again, destroyed a
    // new one is made; each gets its user, that user's activities and the sync summary of that account, which
    // its status row shows.
    void activitiesWindows()
    {
        auto *users = UserModel::instance();
        auto *paused = addFolder(_states.at(0), u"a"_s, u"/A"_s);
        paused->setSyncPaused(true);
        addFolder(_states.at(1), u"b"_s, u"/B"_s);

        _tray->showActivitiesWindow(row(0));
        QPointer<QQuickWindow> alice = _tray->activitiesWindow(accountId(0));
        QVERIFY(alice);
        QVERIFY(alice->isVisible());
        QVERIFY(_tray->isAnyWindowOpen());
        QCOMPARE(alice->property("activityUser").value<QObject *>(), static_cast<QObject *>(user(0)));
        QCOMPARE(alice->property("activityModel").value<QObject *>(), static_cast<QObject *>(user(0)->getActivityModel()));
        const auto account = alice->property("account").toMap();
        QCOMPARE(account.value(u"name"_s).toString(), user(0)->name());
        QCOMPARE(account.value(u"server"_s).toString(), user(0)->serverShortened());
        QPointer<SyncStatusSummary> aliceSummary =
            qobject_cast<SyncStatusSummary *>(alice->property("syncStatusModel").value<QObject *>());
        QVERIFY(aliceSummary);
        QCOMPARE(aliceSummary->parent(), static_cast<QObject *>(_tray));
        QCOMPARE(aliceSummary->syncStatusString(), u"Sync paused"_s);
        QVERIFY(textShown(alice, u"Sync paused"_s));

        // Again, and again after closing: the same window and summary.
        _tray->showActivitiesWindow(row(0));
        QCOMPARE(_tray->activitiesWindow(accountId(0)), alice.data());
        alice->close();
        QVERIFY(!alice->isVisible());
        QVERIFY(!_tray->isAnyWindowOpen());
        paused->setSyncPaused(false);
        _tray->showActivitiesWindow(row(0));
        QCOMPARE(_tray->activitiesWindow(accountId(0)), alice.data());
        QVERIFY(alice->isVisible());
        QCOMPARE(alice->property("syncStatusModel").value<QObject *>(), static_cast<QObject *>(aliceSummary.data()));
        QVERIFY(aliceSummary->syncStatusString() != u"Sync paused"_s);

        // Another account, another window and summary; -1 is the current account's.
        _tray->showActivitiesWindow(row(1));
        QPointer<QQuickWindow> bob = _tray->activitiesWindow(accountId(1));
        QVERIFY(bob && bob != alice);
        QVERIFY(bob->property("syncStatusModel").value<QObject *>() != aliceSummary.data());
        QCOMPARE(bob->property("activityUser").value<QObject *>(), static_cast<QObject *>(user(1)));
        users->setCurrentUserId(row(1));
        _tray->showActivitiesWindow(-1);
        QCOMPARE(_tray->activitiesWindow(accountId(1)), bob.data());

        // Destroyed as its own QML does it: the entry and the summary go, the next call makes a new window.
        _tray->destroyDialog(alice);
        flushDeletes();
        QVERIFY(!alice);
        QVERIFY(!aliceSummary);
        QVERIFY(!_tray->activitiesWindow(accountId(0)));
        _tray->showActivitiesWindow(row(0));
        QVERIFY(_tray->activitiesWindow(accountId(0)));

        QTest::ignoreMessage(QtWarningMsg, "Invalid user index for activities window: 99");
        _tray->showActivitiesWindow(99);

        users->setCurrentUserId(row(0));

        // An account that goes takes its open window with it at once; the other account's stays.
        QVERIFY(bob->isVisible());
        const auto bobId = accountId(1);
        QPointer<QQuickWindow> aliceAgain = _tray->activitiesWindow(accountId(0));
        useAccounts(1);
        QVERIFY(!_tray->activitiesWindow(bobId));
        QVERIFY(!bob || !bob->isVisible());
        flushDeletes();
        QVERIFY(!bob);
        QVERIFY(aliceAgain && aliceAgain->isVisible());
    }

    // A window that does not load leaves nothing behind, and the next call tries again.
    void activitiesWindowThatDoesNotLoad()
    {
        redirect(activitiesWindowUrl, fixture(u"Broken.qml"_s, brokenWindow));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"noSuchProperty"_s));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"noSuchProperty"_s));
        _tray->showActivitiesWindow(row(0));
        QVERIFY(!_tray->activitiesWindow(accountId(0)));
        redirect(activitiesWindowUrl, activitiesWindowUrl);
        _tray->showActivitiesWindow(row(0));
        QVERIFY(_tray->activitiesWindow(accountId(0)));
        delete _tray->activitiesWindow(accountId(0));
    }

    // One online-status window for every account, pointed at the account asked for last; accounts whose server
    // has no online status get none, and the tray's menu stays open for them.
    void userStatusWindowShared()
    {
        connectWithUserStatus(_states.at(0), true);
        connectWithUserStatus(_states.at(1), true);

        _tray->setIsOpen(true);
        _tray->showUserStatusWindow(row(0));
        QPointer<QQuickWindow> window = _tray->userStatusWindow();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QVERIFY(!_tray->isOpen());
        QCOMPARE(window->property("userIndex").toInt(), row(0));
        window->close();

        _tray->showUserStatusWindow(row(1));
        QCOMPARE(_tray->userStatusWindow(), window.data());
        QVERIFY(window->isVisible());
        QCOMPARE(window->property("userIndex").toInt(), row(1));

        QTest::ignoreMessage(QtWarningMsg, "Invalid user index for user status window: -1");
        _tray->showUserStatusWindow(-1);
        connectWithUserStatus(_states.at(1), false);
        _tray->setIsOpen(true);
        window->close();
        _tray->showUserStatusWindow(row(1));
        QVERIFY(_tray->isOpen());
        QVERIFY(!window->isVisible());
        _tray->setIsOpen(false);

        delete window.data();
        QVERIFY(!_tray->userStatusWindow());
    }

    // The search window lives while it is shown: hidden, it goes with its search model; the next one is new.
    void searchWindowEndsWhenHidden()
    {
        _tray->showSearchWindow(row(0));
        QPointer<QQuickWindow> window = _tray->searchWindow(accountId(0));
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QPointer<QObject> model = window->property("searchModel").value<QObject *>();
        QVERIFY(qobject_cast<UnifiedSearchResultsListModel *>(model));
        QCOMPARE(model->parent(), static_cast<QObject *>(_states.at(0)));
        QCOMPARE(window->property("account").toMap().value(u"name"_s).toString(), user(0)->name());

        _tray->showSearchWindow(row(0));
        QCOMPARE(_tray->searchWindow(accountId(0)), window.data());

        window->close();
        flushDeletes();
        QVERIFY(!window);
        QVERIFY(!model);
        QVERIFY(!_tray->searchWindow(accountId(0)));

        _tray->showSearchWindow(row(0));
        QVERIFY(_tray->searchWindow(accountId(0)));
        QVERIFY(_tray->searchWindow(accountId(0))->property("searchModel").value<QObject *>());
        _tray->searchWindow(accountId(0))->close();
        flushDeletes();
    }

    // One assistant window per account whose server offers the assistant; none for the others.
    void assistantOnlyWhereOffered()
    {
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(u"Not opening assistant window for account without assistant support: %1"_s.arg(row(0))));
        _tray->showAssistantWindow(row(0));
        QVERIFY(!_tray->assistantWindow(accountId(0)));

        auto caps = sharingCapabilities();
        caps.insert(u"assistant"_s, QVariantMap { { u"enabled"_s, true }, { u"version"_s, u"1.0.9"_s } });
        _states.at(1)->account()->setCapabilities(caps);
        _tray->showAssistantWindow(row(1));
        QPointer<QQuickWindow> window = _tray->assistantWindow(accountId(1));
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->property("userIndex").toInt(), row(1));
        QCOMPARE(window->property("currentUser").value<QObject *>(), static_cast<QObject *>(user(1)));
        window->close();
        _tray->showAssistantWindow(row(1));
        QCOMPARE(_tray->assistantWindow(accountId(1)), window.data());
        QVERIFY(window->isVisible());
        _states.at(1)->account()->setCapabilities(sharingCapabilities());
        delete window.data();
        QVERIFY(!_tray->assistantWindow(accountId(1)));
    }

    // --- file dialogs ---------------------------------------------------------------------------------------

    // The file details windows of synced files: one per path, on the page asked for; a request for another path
    // leaves the first window open but out of the list; closed windows go on the next pass.
    void fileDetailsRaisedOrReplaced()
    {
        auto *docs = addFolder(_states.at(0), u"docs"_s, u"/Docs"_s);
        auto *plans = addFolder(_states.at(1), u"plans"_s, u"/Private"_s);
        QVERIFY(putRemote(u"alice"_s, u"Docs/report.txt"_s, "report"));
        QVERIFY(putRemote(u"alice"_s, u"Docs/notes.txt"_s, "notes"));
        QVERIFY(putRemote(u"bob"_s, u"Private/plan.txt"_s, "plan"));
        QVERIFY(syncOnce(docs));
        QVERIFY(syncOnce(plans));
        const auto report = docs->path() + u"report.txt"_s;
        const auto notes = docs->path() + u"notes.txt"_s;
        QVERIFY(QFile::exists(report) && QFile::exists(notes));

        // The file manager asks for the sharing of the file.
        QVERIFY(_fm->socketApi()->isListening());
        QLocalSocket fileManager;
        fileManager.connectToServer(_fm->socketApi()->serverPath());
        QVERIFY(fileManager.waitForConnected());
        const auto ask = [&fileManager](const QString &line) {
            fileManager.write(line.toUtf8() + '\n');
            fileManager.flush();
        };
        ask(u"SHARE:"_s + report);
        // The answer, after the folder announcements that come to every new client.
        QString answer;
        QTRY_VERIFY_WITH_TIMEOUT(([&fileManager, &answer] {
            while (fileManager.canReadLine() && !answer.startsWith(u"SHARE:"_s)) {
                answer = QString::fromUtf8(fileManager.readLine()).trimmed();
            }
            return answer.startsWith(u"SHARE:"_s);
        }()),
            waitMs);
        QCOMPARE(answer, u"SHARE:OK:"_s + report);
        QTRY_COMPARE_WITH_TIMEOUT(_tray->fileDetailsWindows().size(), 1, waitMs);
        QPointer<QQuickWindow> first = _tray->fileDetailsWindows().first();
        QVERIFY(first->isVisible());
        QCOMPARE(first->property("localPath").toString(), report);
        // The folder the socket API found comes with the request.
        QCOMPARE(first->property("folderAlias").toString(), docs->alias());
        QTRY_COMPARE(swipeIndex(first), 1);
        ask(u"ACTIVITY:"_s + report);
        QTRY_COMPARE_WITH_TIMEOUT(swipeIndex(first), 0, waitMs);
        QCOMPARE(_tray->fileDetailsWindows(), QList<QQuickWindow *> { first.data() });
        _tray->createShareDialog(report);
        QCOMPARE(_tray->fileDetailsWindows(), QList<QQuickWindow *> { first.data() });
        QCOMPARE(swipeIndex(first), 1);

        // Another file: its own window; the first stays open but leaves the list.
        _tray->createFileActivityDialog(notes);
        QCOMPARE(_tray->fileDetailsWindows().size(), 1);
        QPointer<QQuickWindow> second = _tray->fileDetailsWindows().first();
        QVERIFY(second != first);
        QVERIFY(first->isVisible());
        QCOMPARE(swipeIndex(second), 0);
        _tray->createShareDialog(report);
        QCOMPARE(_tray->fileDetailsWindows().size(), 1);
        QPointer<QQuickWindow> third = _tray->fileDetailsWindows().first();
        QVERIFY(third != first && third != second);
        QVERIFY(first && second);

        // A tray click raises what is listed; once that is closed, it goes.
        QVERIFY(_tray->raiseDialogs());
        third->close();
        QVERIFY(!_tray->raiseDialogs());
        flushDeletes();
        QVERIFY(!third);
        QVERIFY(_tray->fileDetailsWindows().isEmpty());

        // A closed window of the path asked for is replaced by a fresh one.
        _tray->createFileActivityDialog(notes);
        QPointer<QQuickWindow> fourth = _tray->fileDetailsWindows().first();
        fourth->close();
        _tray->createFileActivityDialog(notes);
        flushDeletes();
        QVERIFY(!fourth);
        QCOMPARE(_tray->fileDetailsWindows().size(), 1);

        // Bob's server shares nothing: the sharing page is not offered, the window stays on the activities.
        _states.at(1)->account()->setCapabilities(
            { { u"files_sharing"_s, QVariantMap { { u"api_enabled"_s, false } } } });
        const auto plan = plans->path() + u"plan.txt"_s;
        _tray->createFileActivityDialog(plan);
        _tray->createShareDialog(plan);
        QCOMPARE(_tray->fileDetailsWindows().size(), 1);
        QPointer<QQuickWindow> planWindow = _tray->fileDetailsWindows().first();
        QCOMPARE(swipeIndex(planWindow), 0);
        _states.at(1)->account()->setCapabilities(sharingCapabilities());

        // Outside every folder: nothing opens (and the open window leaves the list).
        const auto outside = _local.filePath(u"elsewhere.txt"_s);
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(u"Could not open file details dialog for \"%1\" no responsible folder found"_s.arg(outside)));
        _tray->createShareDialog(outside);
        QVERIFY(_tray->fileDetailsWindows().isEmpty());
        QVERIFY(planWindow && planWindow->isVisible());

        for (auto *window : windowsWith("pageRequests")) {
            delete window;
        }
        flushDeletes();
        QVERIFY(!first && !second);
    }

    // Every file actions request opens a window of its own, titled after the file's name.
    void fileActionsWindows()
    {
        auto *docs = addFolder(_states.at(0), u"docs"_s, u"/Docs"_s);
        const auto report = docs->path() + u"report.txt"_s;
        _tray->presentFileActionsViewInSystray(report);
        _tray->showFileActionsDialog(report);
        const auto windows = windowsWith("remoteItemPath");
        QCOMPARE(windows.size(), 2);
        for (auto *window : windows) {
            QVERIFY(window->isVisible());
            QCOMPARE(window->property("shortLocalPath").toString(), u"report.txt"_s);
            QCOMPARE(window->property("localPath").toString(), report);
            QCOMPARE(window->property("accountState").value<QObject *>(), static_cast<QObject *>(_states.at(0)));
            QVERIFY2(window->title().contains(u"report.txt"_s), qPrintable(window->title()));
        }
        const auto outside = _local.filePath(u"elsewhere.txt"_s);
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(u"Could not open file actions dialog for \"%1\" no responsible folder found"_s.arg(outside)));
        _tray->showFileActionsDialog(outside);
        QCOMPARE(windowsWith("remoteItemPath").size(), 2);
        qDeleteAll(windows);
    }

    // The conflicts and governance dialogs belong to the application: they outlive every other window and go
    // when they destroy themselves.
    void applicationDialogs()
    {
        _tray->createResolveConflictsDialog({});
        _tray->createGovernanceLabelsDialog(_states.at(0)->account(), u"report.txt"_s, u"42"_s);
        auto conflicts = windowsWith("allConflicts");
        auto labels = windowsWith("lastError");
        QCOMPARE(conflicts.size(), 1);
        QCOMPARE(labels.size(), 1);
        for (auto *dialog : { conflicts.first(), labels.first() }) {
            QCOMPARE(dialog->QObject::parent(), static_cast<QObject *>(qApp));
            QVERIFY(dialog->isVisible());
        }
        QCOMPARE(labels.first()->property("fileName").toString(), u"report.txt"_s);
        QPointer<QQuickWindow> conflictsDialog = conflicts.first();
        QPointer<QQuickWindow> labelsDialog = labels.first();
        _tray->destroyDialog(conflictsDialog);
        _tray->destroyDialog(labelsDialog);
        flushDeletes();
        QVERIFY(!conflictsDialog && !labelsDialog);
    }

    // A file's sync problem opens its dialog, one of each kind at a time, for the file in its folder.
    void syncProblemDialogs()
    {
        auto *docs = addFolder(_states.at(0), u"docs"_s, u"/Docs"_s);
        const auto conflictName = Utility::makeConflictFileName(u"notes.txt"_s, QDateTime::currentDateTimeUtc(), {});
        QFile copy(docs->path() + conflictName);
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write("mine");
        copy.close();
        Activity conflict;
        conflict.type = Activity::SyncFileItemType;
        conflict.folder = u"docs"_s;
        conflict.file = conflictName;
        conflict.syncFileItemStatus = SyncFileItem::Conflict;

        ActivityListModel::displaySingleConflictDialog(_fm, conflict);
        auto dialogs = topLevel<ConflictDialog>();
        QCOMPARE(dialogs.size(), 1);
        QPointer<ConflictDialog> first = dialogs.first();
        QVERIFY(first->isVisible());
        QCOMPARE(first->baseFilename(), u"notes.txt"_s);
        QCOMPARE(first->localVersionFilename(), docs->path() + conflictName);
        QCOMPARE(first->remoteVersionFilename(), docs->path() + u"notes.txt"_s);
        ActivityListModel::displaySingleConflictDialog(_fm, conflict);
        flushDeletes();
        QVERIFY(!first);
        QCOMPARE(topLevel<ConflictDialog>().size(), 1);

        Activity invalid = conflict;
        invalid.file = u"bad:name.txt"_s;
        invalid.syncFileItemStatus = SyncFileItem::FileNameInvalidOnServer;
        ActivityListModel::displayInvalidFilenameDialog(_fm, invalid);
        QCOMPARE(topLevel<InvalidFilenameDialog>().size(), 1);
        QVERIFY(topLevel<InvalidFilenameDialog>().first()->isVisible());

        // A folder that is gone: nothing opens.
        invalid.folder = u"gone"_s;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"No sync folder \"gone\""_s));
        ActivityListModel::triggerCaseClashAction(_fm, invalid);
        QVERIFY(topLevel<CaseClashFilenameDialog>().isEmpty());

        for (auto *dialog : topLevel<QDialog>()) {
            dialog->close();
        }
        flushDeletes();
        QVERIFY(topLevel<QDialog>().isEmpty());
    }

    // --- call and progress dialogs --------------------------------------------------------------------------

    // Each call rings once, however often its notification comes; a dialog that did not load lets it ring later.
    void oneCallDialogPerNotification()
    {
        Activity call;
        call.id = 7;
        call.subject = u"Incoming call from Carol"_s;
        call.link = QUrl(u"https://cloud.example/call/abc"_s);
        call.confloNotificationData.conversationToken = u"abc"_s;
        call.confloNotificationData.userAvatar = u"https://cloud.example/avatar/carol"_s;
        ActivityLink answer;
        answer.label = u"Answer"_s;
        answer.link = u"https://cloud.example/call/abc"_s;
        answer.verb = "WEB";
        answer.primary = true;
        ActivityLink decline;
        decline.label = u"Decline"_s;
        decline.verb = "DELETE";
        call.links = { answer, decline };

        // The road of a call: the account's user asks the installed tray.
        TrayHost::instance()->createCallDialog(call, AccountStatePtr(_states.at(0)));
        TrayHost::instance()->createCallDialog(call, AccountStatePtr(_states.at(0)));
        auto dialogs = windowsNamed(u"callStandIn"_s);
        QCOMPARE(dialogs.size(), 1);
        auto *dialog = dialogs.first();
        QCOMPARE(dialog->property("subject").toString(), call.subject);
        QCOMPARE(dialog->property("link").toUrl(), call.link);
        QCOMPARE(dialog->property("accountState").value<QObject *>(), static_cast<QObject *>(_states.at(0)));
        const auto data = dialog->property("confloNotificationData").toMap();
        QCOMPARE(data.value(u"conversationToken"_s).toString(), u"abc"_s);
        QCOMPARE(data.value(u"userAvatar"_s).toString(), call.confloNotificationData.userAvatar);
        const auto links = dialog->property("links").toList();
        QCOMPARE(links.size(), 2);
        QCOMPARE(links.at(0).toMap().value(u"verb"_s).toByteArray(), QByteArray("WEB"));
        QCOMPARE(links.at(0).toMap().value(u"label"_s).toString(), u"Answer"_s);
        QVERIFY(links.at(0).toMap().value(u"primary"_s).toBool());
        QCOMPARE(links.at(1).toMap().value(u"verb"_s).toByteArray(), QByteArray("DELETE"));

        // Gone (answered), the same call does not ring again; another one does.
        delete dialog;
        _tray->createCallDialog(call, AccountStatePtr(_states.at(0)));
        QVERIFY(windowsNamed(u"callStandIn"_s).isEmpty());
        call.id = 8;
        _tray->createCallDialog(call, AccountStatePtr(_states.at(0)));
        QCOMPARE(windowsNamed(u"callStandIn"_s).size(), 1);

        const auto good = _redirects.to.value(callDialogUrl);
        redirect(callDialogUrl, fixture(u"BrokenCall.qml"_s, brokenWindow));
        call.id = 9;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"noSuchProperty"_s));
        _tray->createCallDialog(call, AccountStatePtr(_states.at(0)));
        QCOMPARE(windowsNamed(u"callStandIn"_s).size(), 1);
        redirect(callDialogUrl, good);
        _tray->createCallDialog(call, AccountStatePtr(_states.at(0)));
        QCOMPARE(windowsNamed(u"callStandIn"_s).size(), 2);
        qDeleteAll(windowsNamed(u"callStandIn"_s));
    }

    // At most one loading dialog, keeping the name it opened with, and one token dialog; each goes on its close
    // and a later request opens a new one.
    void progressDialogs()
    {
        // The road of editing a file locally: through the installed tray.
        auto *editLocally = TrayHost::instance();
        editLocally->createEditFileLocallyLoadingDialog({});
        QPointer<QObject> loading = _tray->editFileLocallyLoadingDialog();
        QVERIFY(qobject_cast<QQuickWindow *>(loading));
        QTRY_VERIFY(qobject_cast<QQuickWindow *>(loading)->isVisible());
        editLocally->createEditFileLocallyLoadingDialog(u"report.odt"_s);
        QCOMPARE(_tray->editFileLocallyLoadingDialog(), loading.data());
        QCOMPARE(loading->property("fileName").toString(), QString());
        editLocally->destroyEditFileLocallyLoadingDialog();
        QVERIFY(!_tray->editFileLocallyLoadingDialog());
        flushDeletes();
        QVERIFY(!loading);
        editLocally->destroyEditFileLocallyLoadingDialog();
        editLocally->createEditFileLocallyLoadingDialog(u"report.odt"_s);
        QCOMPARE(_tray->editFileLocallyLoadingDialog()->property("fileName").toString(), u"report.odt"_s);
        editLocally->destroyEditFileLocallyLoadingDialog();

        _tray->destroyEncryptionTokenDiscoveryDialog();
        QVERIFY(!_tray->encryptionTokenDiscoveryDialog());
        _tray->createEncryptionTokenDiscoveryDialog();
        QPointer<QObject> token = _tray->encryptionTokenDiscoveryDialog();
        auto *tokenWindow = qobject_cast<QQuickWindow *>(token);
        QVERIFY(tokenWindow);
        QTRY_VERIFY(tokenWindow->isVisible());
        QCOMPARE(tokenWindow->modality(), Qt::ApplicationModal);
        auto *label = findItem(tokenWindow->contentItem(), [](QQuickItem *i) { return i->objectName() == u"messageLabel"_s; });
        QVERIFY(label);
        QCOMPARE(label->property("text").toString(), u"Discovering the certificates stored on your USB token"_s);
        _tray->createEncryptionTokenDiscoveryDialog();
        QCOMPARE(_tray->encryptionTokenDiscoveryDialog(), token.data());
        _tray->destroyEncryptionTokenDiscoveryDialog();
        flushDeletes();
        QVERIFY(!token);
        _tray->createEncryptionTokenDiscoveryDialog();
        QVERIFY(_tray->encryptionTokenDiscoveryDialog());
        _tray->destroyEncryptionTokenDiscoveryDialog();
        flushDeletes();
    }

    // --- open state and hosts -------------------------------------------------------------------------------

    // Without a system tray the tray's menu cannot open: the settings do instead. The open flag is announced on
    // every set, and the rest of the program reads it through the tray's hosts.
    void openStateAndHosts()
    {
        QSignalSpy settings(_tray, &Systray::openSettings);
        QSignalSpy changed(_tray, &Systray::isOpenChanged);
        _tray->showTrayPopup();
        QCOMPARE(settings.size(), 1);
        QVERIFY(!_tray->isOpen());
        _tray->showWindow(Systray::WindowPosition::Center);
        QCOMPARE(settings.size(), 2);
        _tray->hideWindow();
        QCOMPARE(changed.size(), 0);
        _tray->setIsOpen(false);
        QCOMPARE(changed.size(), 1);

        QCOMPARE(TrayHost::instance(), static_cast<TrayHost *>(_tray));
        QCOMPARE(TrayHost::instance()->trayEngine(), _tray->trayEngine());
        QVERIFY(!TrayHost::instance()->isAnyWindowOpen());
        TrayHost::instance()->setIsOpen(true);
        QVERIFY(_tray->isOpen());
        QVERIFY(TrayHost::instance()->isAnyWindowOpen());
        _tray->hideWindow();
        QVERIFY(!_tray->isOpen());
        QVERIFY(!TrayHost::instance()->isAnyWindowOpen());
        TrayHost::instance()->requestSettings();
        QCOMPARE(settings.size(), 3);
        // The account page's token search shows the tray's dialog.
        TrayHost::instance()->createEncryptionTokenDiscoveryDialog();
        QPointer<QObject> tokenDialog = _tray->encryptionTokenDiscoveryDialog();
        QVERIFY(tokenDialog);
        TrayHost::instance()->destroyEncryptionTokenDiscoveryDialog();
        QTRY_VERIFY(!tokenDialog);

        QSignalSpy activated(_tray, &QSystemTrayIcon::activated);
        _tray->create();
        QCOMPARE(activated.size(), 1);
        QCOMPARE(activated.first().first().value<QSystemTrayIcon::ActivationReason>(), QSystemTrayIcon::Unknown);
    }

    // The tray's windows open server links through it: only web pages reach the browser.
    void onlyWebLinksReachTheBrowser()
    {
        OpenedUrls browser({ u"http"_s, u"https"_s, u"file"_s, u"ftp"_s, u"smb"_s });
        const QList<QUrl> asked { QUrl(u"https://cloud.example/call/abc"_s), QUrl(u"http://cloud.example/x"_s),
            QUrl(u"file:///etc/passwd"_s), QUrl(u"ftp://cloud.example/f"_s), QUrl(u"smb://host/share"_s),
            QUrl(u"javascript:alert(1)"_s) };
        for (const auto &url : asked) {
            _tray->openUrlInBrowser(url);
        }
        QCOMPARE(browser.urls, (QList<QUrl> { asked.at(0), asked.at(1) }));
    }

    // QML's network traffic goes through the program's own access manager (its request headers reach the
    // server) with a disk cache in the user's cache folder.
    void qmlNetworkThroughTheProgramsManager()
    {
        auto *factory = _tray->trayEngine()->networkAccessManagerFactory();
        QVERIFY(factory);
        std::unique_ptr<QNetworkAccessManager> manager(factory->create(nullptr));
        auto *cache = qobject_cast<QNetworkDiskCache *>(manager->cache());
        QVERIFY(cache);
        QCOMPARE(cache->cacheDirectory(), QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + u'/');

        QVERIFY(_server->clearRequests());
        QQmlComponent component(_tray->trayEngine());
        component.setData("import QtQuick\nImage { }\n", QUrl(u"qrc:/test/image.qml"_s));
        std::unique_ptr<QObject> image(component.create());
        QVERIFY2(image, qPrintable(component.errorString()));
        image->setProperty("source", _server->url(u"/status.php"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!DavJobTest::requestsTo(*_server, u"/status.php"_s).isEmpty(), waitMs);
        const auto request = DavJobTest::requestsTo(*_server, u"/status.php"_s).first();
        QVERIFY(!DavJobTest::header(request, u"X-Request-ID"_s).isEmpty());
    }

    // --- what the folders tell the tray user ---------------------------------------------------------------

    // With the server gone, a folder's run says which server cannot be reached and why (the text of its row and
    // of the tray's tool tip), and the tray user's list holds the row the status line points to, once.
    void serverDownIsNamedAndListed()
    {
        auto *docs = addFolder(_states.at(0), u"docs"_s, u"/Docs"_s);
        QVERIFY(putRemote(u"alice"_s, u"Docs/report.txt"_s, "report"));
        QVERIFY(syncOnce(docs));
        SyncStatusSummary summary(_fm);
        summary.loadAccountState(AccountStatePtr(_states.at(0)));
        auto *model = user(0)->getActivityModel();
        const auto runErrors = [model] {
            QStringList subjects;
            for (const auto &activity : model->activityList()) {
                if (activity.type == Activity::SyncResultType) {
                    subjects << activity.subject;
                }
            }
            return subjects;
        };
        QVERIFY(runErrors().isEmpty());

        // Every connection is closed unanswered.
        QVERIFY(_server->addFault({ { u"action"_s, u"drop"_s }, { u"count"_s, -1 } }));
        const auto clearFaults = qScopeGuard([this] { _server->clearFaults(); });
        QVERIFY(syncOnce(docs));
        const auto expected
            = u"The server at %1 cannot be reached: the connection was closed."_s.arg(_server->url().authority());
        QCOMPARE(docs->syncResult().status(), SyncResult::Error);
        QCOMPARE(docs->syncResult().errorStrings(), QStringList { expected });
        QCOMPARE(summary.syncStatusString(), u"Some files could not be synced!"_s);
        QCOMPARE(summary.syncStatusDetailString(), u"See below for errors"_s);
        QCOMPARE(runErrors(), QStringList { expected });
        const auto &rows = model->activityList();
        const auto errorRow = static_cast<int>(std::distance(rows.cbegin(),
            std::find_if(rows.cbegin(), rows.cend(),
                [](const Activity &activity) { return activity.type == Activity::SyncResultType; })));
        // The text of the row as the tray window shows it.
        QCOMPARE(model->data(model->index(errorRow), ActivityListModel::ActionTextRole).toString(), expected);
        // Another run that fails the same way: still one row.
        QVERIFY(syncOnce(docs));
        QCOMPARE(runErrors(), QStringList { expected });
        // The other account's user is not told.
        for (const auto &activity : user(1)->getActivityModel()->activityList()) {
            QVERIFY(activity.subject != expected);
        }
    }

    // A synced folder that grew over the size limit on the server: its notification row reaches the tray user of
    // the account, and the action chosen there puts the folder on the block list ("Stop syncing") or the allow
    // list ("Keep syncing", for a folder that the stop setting took out already).
    void sizeLimitNotificationRow_data()
    {
        QTest::addColumn<bool>("stopSetting");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<int>("endsOn");
        QTest::addColumn<int>("leaves");
        QTest::newRow("stop syncing") << false << QStringList { u"Keep syncing"_s, u"Stop syncing"_s }
                                      << u"Stop syncing"_s << int(SyncJournalDb::SelectiveSyncBlackList)
                                      << int(SyncJournalDb::SelectiveSyncWhiteList);
        QTest::newRow("keep syncing") << true << QStringList { u"Keep syncing"_s } << u"Keep syncing"_s
                                      << int(SyncJournalDb::SelectiveSyncWhiteList)
                                      << int(SyncJournalDb::SelectiveSyncBlackList);
    }

    void sizeLimitNotificationRow()
    {
        QFETCH(bool, stopSetting);
        QFETCH(QStringList, labels);
        QFETCH(QString, chosen);
        QFETCH(int, endsOn);
        QFETCH(int, leaves);
        const SizeLimitSettings sizeLimit(stopSetting);

        // A folder of its own for each case: the server keeps what the cases before made.
        const QString name = stopSetting ? u"Kept"_s : u"Stopped"_s;
        auto *media = addFolder(_states.at(0), name.toLower(), u'/' + name);
        QCOMPARE(_server->request("MKCOL", _server->davUrl(u"alice"_s).resolved(QUrl(name + u"/grown"_s)), {}, {},
                     u"alice"_s, passwords.value(u"alice"_s))
                     .status,
            201);
        QVERIFY(putRemote(u"alice"_s, name + u"/grown/small.txt"_s, "small"));
        QVERIFY(syncOnce(media));
        QVERIFY(QFile::exists(media->path() + u"grown/small.txt"_s));

        QVERIFY(putRemote(u"alice"_s, name + u"/grown/blob.bin"_s, QByteArray(1500000, 'x')));
        QVERIFY(syncOnce(media));
        auto *model = user(0)->getActivityModel();
        const auto subject = u"The folder grown has surpassed the set folder size limit of 1MB."_s;
        const auto rowOf = [model, &subject] {
            const auto &list = model->activityList();
            for (int row = 0; row < list.size(); ++row) {
                if (list.at(row).subject == subject) {
                    return row;
                }
            }
            return -1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(rowOf() >= 0, waitMs);
        const auto notification = model->activityList().at(rowOf());
        QCOMPARE(notification.type, Activity::NotificationType);
        QCOMPARE(notification.message, u"Would you like to stop syncing this folder?"_s);
        QStringList shownLabels;
        for (const auto &link : notification.links) {
            shownLabels << link.label;
        }
        QCOMPARE(shownLabels, labels);
        for (const auto &activity : user(1)->getActivityModel()->activityList()) {
            QVERIFY(activity.subject != subject);
        }

        // The button of the row, as the tray window presses it.
        UserModel::instance()->triggerNotificationAction(row(0), rowOf(), static_cast<int>(labels.indexOf(chosen)));
        QCOMPARE(rowOf(), -1);
        const auto list = [media](int type) {
            bool ok = false;
            return media->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncListType(type), &ok);
        };
        QVERIFY2(list(endsOn).contains(u"grown/"_s), qPrintable(list(endsOn).join(u", "_s)));
        QVERIFY(!list(leaves).contains(u"grown/"_s));
        QVERIFY(!list(SyncJournalDb::SelectiveSyncUndecidedList).contains(u"grown/"_s));
    }

    // A second engine replaces the first, which goes, and gets its own image providers.
    void engineReplaced()
    {
        QPointer<QQmlApplicationEngine> before = _tray->trayEngine();
        auto *providerBefore = before->imageProvider(u"avatars"_s);
        QQmlApplicationEngine root;
        _tray->setTrayEngine(&root);
        setUpQmlEngine(_tray->trayEngine());
        QVERIFY(!before);
        auto *engine = _tray->trayEngine();
        QCOMPARE(engine->parent(), &root);
        QVERIFY(engine->imageProvider(u"svgimage-custom-color"_s));
        QVERIFY(dynamic_cast<ImageProvider *>(engine->imageProvider(u"avatars"_s)));
        QVERIFY(engine->imageProvider(u"avatars"_s) != providerBefore);
        QVERIFY(dynamic_cast<TrayImageProvider *>(engine->imageProvider(u"tray-image-provider"_s)));
        QVERIFY(dynamic_cast<AccountAvatarImageProvider *>(engine->imageProvider(u"account-avatars"_s)));
        QVERIFY(engine->importPathList().contains(u"qrc:/qml/theme"_s));
        QCOMPARE(TrayHost::instance()->trayEngine(), engine);
        // Back to the engine of the test case.
        _tray->setTrayEngine(&_rootEngine);
        setUpQmlEngine(_tray->trayEngine());
        _tray->trayEngine()->addUrlInterceptor(&_redirects);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QQuickStyle::setStyle(u"Basic"_s);
    TestSystray test;
    return QTest::qExec(&test, argc, argv);
}

#include "testsystray.moc"
