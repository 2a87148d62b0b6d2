// The tray on a desktop that offers its tray and notifications over D-Bus, as most Linux desktops do: stand-ins
// for the desktop's status notifier watcher and notification server run on the test's private session bus,
// and the tray program's icon registers there, its tool tip follows the folders, and its messages arrive as
// notifications.

#include "accountmanager.h"
#include "accountstatetestutils.h"
#include "configfile.h"
#include "corvelgui.h"
#include "folderman.h"
#include "socketapi/socketapi.h"
#include "tray/nativetraymenu.h"
#include "tray/systray.h"
#include "tray/usermodel.h"
#include "trayhost.h"
#include "userprompt.h"
#include "userstatusselectormodel.h"
#include "wizard/corvelsetupwizard.h"

#include "brelmonttestserver.h"
#include "davjobtestutils.h"
#include "foldermantestutils.h"
#include "virtualdisplay.h"
#include "openedurls.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QMenu>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

constexpr int waitMs = 20000;
constexpr int syncWaitMs = 60000;

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The desktop's services in a process of their own; what they saw, a line each.
class DesktopServices
{
public:
    bool start()
    {
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, &_process, [this] {
            while (_process.canReadLine()) {
                _lines.append(QString::fromUtf8(_process.readLine()).chopped(1));
            }
        });
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral(VORLAN_FAKE_DESKTOP_SERVICES), {});
        return _process.waitForStarted() && QTest::qWaitFor([this] { return _lines.contains(u"READY"_s); }, waitMs);
    }

    void stop()
    {
        _process.closeWriteChannel();
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished();
        }
    }

    // What the notification server announces from now on; true once it says so.
    bool announce(const QString &capabilities)
    {
        _process.write((u"capabilities "_s + capabilities + u'\n').toUtf8());
        return QTest::qWaitFor(
            [&] {
                const auto said = seen(u"CAPABILITIES"_s);
                return !said.isEmpty() && said.last().value(0) == capabilities;
            },
            waitMs);
    }

    // Asks for the item's tool tip again.
    void readToolTip() { _process.write("tooltip\n"); }
    // Clicks the item, as on the panel.
    void activate() { _process.write("activate\n"); }
    // Chooses the entry of the item's menu that reads the text.
    void choose(const QString &text) { _process.write((u"menu "_s + text + u'\n').toUtf8()); }

    // The lines that start with the kind, without it, their fields split.
    QList<QStringList> seen(const QString &kind) const
    {
        QList<QStringList> found;
        for (const auto &line : _lines) {
            auto fields = line.split(QLatin1Char('\t'));
            if (fields.takeFirst() == kind) {
                found.append(fields);
            }
        }
        return found;
    }

    QString lastToolTip() const
    {
        const auto toolTips = seen(u"TOOLTIP"_s);
        // The services write a line break of a text as "\\n".
        return toolTips.isEmpty() ? QString() : toolTips.last().value(0).replace(u"\\n"_s, u"\n"_s);
    }

private:
    QProcess _process;
    QStringList _lines;
};

// The password the test gave, also when the program reads the credentials again (there is no keychain entry).
class GivenCredentials : public QuietCredentials
{
public:
    using QuietCredentials::QuietCredentials;
    void fetchFromKeychain(const QString &) override
    {
        _wasFetched = true;
        _ready = true;
        Q_EMIT fetched();
    }
};

// The item of that name in the visual tree under the item.
QQuickItem *itemNamed(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name) {
        return item;
    }
    for (auto *child : item->childItems()) {
        if (auto *found = itemNamed(child, name)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

class TestTrayDbus : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    QTemporaryDir _dirs;
    DesktopServices _services;
    FolderManTest::Accounts _accounts;
    FolderMan *_fm = nullptr;
    corvelGui *_gui = nullptr;

    // The tool tip the desktop reads once it settled on the text.
    bool desktopShowsToolTip(const QString &text)
    {
        return QTest::qWaitFor(
            [&] {
                if (_services.lastToolTip() == text) {
                    return true;
                }
                _services.readToolTip();
                return false;
            },
            waitMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(_config.isValid() && _dirs.isValid());
        QVERIFY(ConfigFile::setConfDir(_config.path()));
        UserPrompt::setAnswerer([](const UserPrompt::Question &) { return QMessageBox::Ok; });
        // The desktop is there before the tray icon is made.
        QVERIFY(_services.start());
        _fm = FolderMan::createInstance();
        _fm->setSyncEnabled(false);
        _gui = new corvelGui(_fm, [](int) {});
        _gui->startTray();
    }

    void cleanupTestCase()
    {
        delete _gui;
        _fm->unloadAndDeleteAllFolders();
        _accounts.clear();
        _services.stop();
        UserPrompt::setAnswerer({});
    }

    void iconRegistersWithTheDesktop()
    {
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        QTRY_VERIFY_WITH_TIMEOUT(!_services.seen(u"REGISTERED"_s).isEmpty(), waitMs);
        QCOMPARE(_services.seen(u"REGISTERED"_s).first().value(1), u"/StatusNotifierItem"_s);
    }

    void toolTipFollowsTheFolders()
    {
        _gui->slotComputeOverallSyncStatus();
        QVERIFY(desktopShowsToolTip(u"Please sign in"_s));

        auto *alice = _accounts.add(QUrl(u"https://cloud.example.org/"_s), u"alice"_s, u"pw"_s);
        QVERIFY(desktopShowsToolTip(u"No folder is synced yet"_s));

        FolderDefinition def;
        def.alias = u"docs"_s;
        def.localPath = FolderDefinition::prepareLocalPath(_dirs.filePath(u"docs"_s));
        def.targetPath = FolderDefinition::prepareTargetPath(u"/"_s);
        QVERIFY(QDir().mkpath(def.localPath));
        auto *folder = _fm->addFolder(alice, def);
        QVERIFY(folder);
        Q_EMIT _fm->folderSyncStateChange(folder);
        QVERIFY(desktopShowsToolTip(u"Waiting to start syncing."_s));

        folder->setSyncPaused(true);
        Q_EMIT _fm->folderSyncStateChange(folder);
        QVERIFY(desktopShowsToolTip(u"Sync paused"_s));

        alice->set(AccountState::NetworkError);
        QVERIFY(desktopShowsToolTip(u"Disconnected from alice@cloud.example.org"_s));
        // A name with a control character in it reaches the desktop written out.
        auto *other = _accounts.add(QUrl(u"https://cloud.example.org/"_s), u"bob\x1b[2J"_s, u"pw"_s);
        other->set(AccountState::NetworkError);
        QVERIFY(desktopShowsToolTip(u"Disconnected from alice@cloud.example.org, bob\\u001B[2J@cloud.example.org"_s));
    }

    // With the icon in the panel the tray's windows open in the middle of the screen: the two accounts' activities
    // windows each say whose they are, and the second opens beside the first instead of over it.
    void activitiesWindowsOfTwoAccountsAreToldApart()
    {
        auto *alice = _accounts.add(QUrl(u"https://one.example.org/"_s), u"alice"_s, u"pw"_s);
        auto *carol = _accounts.add(QUrl(u"https://two.example.org/"_s), u"carol"_s, u"pw"_s);
        auto *tray = Systray::instance();
        QVERIFY(!tray->useNormalWindow());
        tray->showActivitiesWindow(tray->userIndexForAccount(alice));
        tray->showActivitiesWindow(tray->userIndexForAccount(carol));
        QPointer<QQuickWindow> first = tray->activitiesWindow(alice->account()->id());
        QPointer<QQuickWindow> second = tray->activitiesWindow(carol->account()->id());
        const auto closeBoth = qScopeGuard([&] {
            closeNativeTrayMenu();
            for (const auto &window : { first, second }) {
                if (window) {
                    window->close();
                }
            }
            // The accounts of the other tests stay.
            for (auto *state : { static_cast<AccountState *>(alice), static_cast<AccountState *>(carol) }) {
                AccountManager::instance()->removeAccountState(state);
                _accounts.forget(state);
            }
        });
        QVERIFY(first && second);
        QTRY_VERIFY_WITH_TIMEOUT(first->isVisible() && second->isVisible(), waitMs);
        QVERIFY2(first->title().startsWith(alice->account()->prettyName()), qPrintable(first->title()));
        QVERIFY2(first->title().contains(u"one.example.org"_s), qPrintable(first->title()));
        QVERIFY2(second->title().contains(u"two.example.org"_s), qPrintable(second->title()));
        QVERIFY2(first->title().endsWith(u"Activities"_s), qPrintable(first->title()));
        QVERIFY(second->position() != first->position());
        // The account's name in the header opens that account's menu, below it.
        const std::function<QQuickItem *(QQuickItem *)> nameIn = [&nameIn](QQuickItem *item) -> QQuickItem * {
            if (item->objectName() == u"windowAccountHeaderName"_s) {
                return item;
            }
            for (auto *child : item->childItems()) {
                if (auto *found = nameIn(child)) {
                    return found;
                }
            }
            return nullptr;
        };
        auto *name = nameIn(first->contentItem());
        QVERIFY(name && name->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(first->isExposed(), waitMs);
        QTest::mouseClick(
            first, Qt::LeftButton, {}, name->mapToScene(QPointF(name->width() / 2, name->height() / 2)).toPoint());
        QTRY_VERIFY_WITH_TIMEOUT(NativeTrayMenu::currentMenu() && NativeTrayMenu::currentMenu()->isVisible(), waitMs);
        QStringList entries;
        for (const auto *action : NativeTrayMenu::currentMenu()->actions()) {
            entries << action->text();
        }
        QVERIFY2(entries.contains(u"Local folder"_s), qPrintable(entries.join(u", "_s)));
        QVERIFY2(NativeTrayMenu::currentMenu()->geometry().top()
                >= first->mapToGlobal(name->mapToScene({ 0, 0 }).toPoint()).y(),
            qPrintable(entries.join(u", "_s)));
        closeNativeTrayMenu();
        QTRY_VERIFY(!NativeTrayMenu::currentMenu());
        // Shown again, the first keeps its place apart from the second.
        first->close();
        tray->showActivitiesWindow(tray->userIndexForAccount(alice));
        QTRY_VERIFY_WITH_TIMEOUT(first->isVisible(), waitMs);
        QVERIFY(second->position() != first->position());
    }

    // The messages of the tray reach the desktop's notification server; the terms of service also open the
    // account's server in the browser.
    void messagesArriveAsNotifications()
    {
        auto *bob = _accounts.add(QUrl(u"https://old.example.org/"_s), u"bob"_s, u"pw"_s);
        OpenedUrls opened({ u"https"_s });

        bob->account()->setServerVersion(u"19.0.2"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!_services.seen(u"NOTIFY"_s).isEmpty(), waitMs);
        auto notification = _services.seen(u"NOTIFY"_s).last();
        QCOMPARE(notification.value(1), u"Unsupported Server Version"_s);
        QCOMPARE(notification.value(2),
            u"The server on account bob@old.example.org runs an unsupported version 19.0.2. Using this client with "
            "unsupported server versions is untested and potentially dangerous. Proceed at your own risk."_s);
        QCOMPARE(notification.value(3), u"10000"_s);
        // A supported version says nothing.
        bob->account()->setServerVersion(u"30.0.1"_s);
        QVERIFY(opened.urls.isEmpty());

        Q_EMIT bob->termsOfServiceChanged(bob->account(), AccountState::NeedToSignTermsOfService);
        QTRY_COMPARE_WITH_TIMEOUT(_services.seen(u"NOTIFY"_s).size(), 2, waitMs);
        notification = _services.seen(u"NOTIFY"_s).last();
        QCOMPARE(notification.value(1), u"Terms of service"_s);
        QCOMPARE(notification.value(2),
            u"Your account bob@old.example.org requires you to accept the terms of service of your server. You will "
            "be redirected to https://old.example.org/ to acknowledge that you have read it and agrees with it."_s);
        QCOMPARE(opened.urls, QList<QUrl> { QUrl(u"https://old.example.org/"_s) });
    }

    // What the user does on the panel reaches the tray: a click opens the tray's menu and a second one closes it;
    // the icon's own menu opens the settings and resumes the paused folder. Hidden entries cannot be chosen.
    void panelClicksReachTheTray()
    {
        auto *tray = Systray::instance();
        // Adding the accounts opened the menu.
        tray->hideWindow();
        QVERIFY(!tray->isOpen() && !NativeTrayMenu::currentMenu());
        _services.activate();
        QTRY_VERIFY_WITH_TIMEOUT(tray->isOpen(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(NativeTrayMenu::currentMenu() && NativeTrayMenu::currentMenu()->isVisible(), waitMs);
        _services.activate();
        QTRY_VERIFY_WITH_TIMEOUT(!tray->isOpen(), waitMs);
        QVERIFY(!NativeTrayMenu::currentMenu());

        QSignalSpy settings(tray, &Systray::openSettings);
        _services.choose(u"Settings"_s);
        QTRY_COMPARE_WITH_TIMEOUT(settings.size(), 1, waitMs);

        auto *docs = _fm->folder(u"docs"_s);
        QVERIFY(docs && docs->syncPaused());
        const auto errors = _services.seen(u"ERROR"_s).size();
        // Nothing runs: the pause entry is hidden, the resume entry shown.
        _services.choose(u"Pause sync"_s);
        QTRY_COMPARE_WITH_TIMEOUT(_services.seen(u"ERROR"_s).size(), errors + 1, waitMs);
        const auto entries = _services.seen(u"ERROR"_s).last().value(2);
        QVERIFY2(entries.contains(u"Resume sync"_s) && !entries.contains(u"Pause sync"_s), qPrintable(entries));
        _services.choose(u"Resume sync"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!docs->syncPaused(), waitMs);
        QCOMPARE(_services.seen(u"ERROR"_s).size(), errors + 1);
    }

    // A chat message from the server reaches the desktop as written: escaped where the notification server reads
    // the body as markup, unchanged where it reads plain text.
    void chatMessagesShowAsWritten_data()
    {
        QTest::addColumn<QString>("capabilities");
        QTest::addColumn<QString>("body");
        const auto message = u"<a href=\"file:///etc/passwd\">look</a> <img src=\"/tmp/x.png\"/> & <b>Bob</b>"_s;
        QTest::newRow("plain text") << u"body actions"_s << message;
        QTest::newRow("markup")
            << u"body body-markup actions"_s
            << u"&lt;a href=\"file:///etc/passwd\"&gt;look&lt;/a&gt; &lt;img src=\"/tmp/x.png\"/&gt; "
               "&amp; &lt;b&gt;Bob&lt;/b&gt;"_s;
    }

    void chatMessagesShowAsWritten()
    {
        QFETCH(QString, capabilities);
        QFETCH(QString, body);
        const auto message = u"<a href=\"file:///etc/passwd\">look</a> <img src=\"/tmp/x.png\"/> & <b>Bob</b>"_s;
        QVERIFY(_services.announce(capabilities));
        auto reset = qScopeGuard([this] { _services.announce(u"body actions"_s); });
        const auto before = _services.seen(u"NOTIFY"_s).size();
        Systray::instance()->showConfloMessage(u"Ada wrote"_s, message, u"55"_s, u"tok1"_s, AccountStatePtr());
        QTRY_COMPARE_WITH_TIMEOUT(_services.seen(u"NOTIFY"_s).size(), before + 1, waitMs);
        const auto notification = _services.seen(u"NOTIFY"_s).last();
        QCOMPARE(notification.value(1), u"Ada wrote"_s);
        QCOMPARE(notification.value(2), body);
        // A text without markup characters is sent as it is to either.
        Systray::instance()->showConfloMessage(
            u"Ada wrote"_s, u"lunch at 12?"_s, u"56"_s, u"tok1"_s, AccountStatePtr());
        QTRY_COMPARE_WITH_TIMEOUT(_services.seen(u"NOTIFY"_s).size(), before + 2, waitMs);
        QCOMPARE(_services.seen(u"NOTIFY"_s).last().value(2), u"lunch at 12?"_s);
    }

    // Two folders against the server, as the user follows them in the tray: the runs, pausing and resuming every
    // folder from the tray, and an upload the server fails.
    void toolTipFollowsRealRuns()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        _fm->unloadAndDeleteAllFolders();
        _accounts.clear();
        auto *tray = Systray::instance();
        QStringList toolTips;
        // After the root's own receivers: the tool tip each state change left (while this test runs).
        QObject whileRunning;
        connect(_fm, &FolderMan::folderSyncStateChange, &whileRunning, [&] {
            if (toolTips.isEmpty() || toolTips.last() != tray->toolTip()) {
                toolTips.append(tray->toolTip());
            }
        });

        auto *alice = _accounts.add(server.url(), u"alice"_s, u"secret"_s);
        alice->account()->setCredentials(new GivenCredentials(u"alice"_s, u"secret"_s));
        QList<Folder *> folders;
        for (const auto &name : { u"one"_s, u"two"_s }) {
            QCOMPARE(server.request("MKCOL", server.davUrl().resolved(QUrl(name))).status, 201);
            for (int i = 0; i < 3; ++i) {
                const auto url = server.davUrl().resolved(QUrl(u"%1/file%2.txt"_s.arg(name).arg(i)));
                QCOMPARE(server.request("PUT", url, QByteArray(4096, 'x')).status, 201);
            }
            FolderDefinition def;
            def.alias = name;
            def.localPath = FolderDefinition::prepareLocalPath(_dirs.filePath(u"run-"_s + name));
            def.targetPath = FolderDefinition::prepareTargetPath(u"/"_s + name);
            QVERIFY(QDir().mkpath(def.localPath));
            folders.append(_fm->addFolder(alice, def));
            QVERIFY(folders.last());
        }
        const auto runBoth = [&] {
            QSignalSpy first(folders[0], &Folder::syncFinished);
            QSignalSpy second(folders[1], &Folder::syncFinished);
            _fm->setSyncEnabled(true);
            for (auto *folder : folders) {
                _fm->scheduleFolderForImmediateSync(folder);
            }
            return QTest::qWaitFor([&] { return !first.isEmpty() && !second.isEmpty(); }, syncWaitMs);
        };

        QVERIFY(runBoth());
        QVERIFY(toolTips.contains(u"Sync is running."_s));
        QCOMPARE(tray->toolTip(), u"Last sync was successful."_s);
        QVERIFY(desktopShowsToolTip(u"Last sync was successful."_s));
        QVERIFY(QFile::exists(folders[1]->path() + u"file2.txt"_s));

        // Pausing from the tray stops the run under way and keeps the other from starting.
        QVERIFY(writeFile(folders[0]->path() + u"new.txt"_s, "new"));
        QVERIFY(writeFile(folders[1]->path() + u"new.txt"_s, "new"));
        QSignalSpy started(folders[0], &Folder::syncStarted);
        for (auto *folder : folders) {
            _fm->scheduleFolderForImmediateSync(folder);
        }
        QVERIFY(started.wait(syncWaitMs) || !started.isEmpty());
        tray->setPauseOnAllFolders(true);
        QTRY_VERIFY_WITH_TIMEOUT(!_fm->isAnySyncRunning(), syncWaitMs);
        QCOMPARE(tray->toolTip(), u"Sync paused"_s);
        QVERIFY(desktopShowsToolTip(u"Sync paused"_s));
        QVERIFY(!_fm->currentSyncFolder());

        // Resuming runs both again.
        toolTips.clear();
        QSignalSpy firstDone(folders[0], &Folder::syncFinished);
        QSignalSpy secondDone(folders[1], &Folder::syncFinished);
        tray->setPauseOnAllFolders(false);
        QVERIFY(QTest::qWaitFor([&] { return !firstDone.isEmpty() && !secondDone.isEmpty(); }, syncWaitMs));
        QVERIFY(toolTips.contains(u"Sync is running."_s));
        QCOMPARE(tray->toolTip(), u"Last sync was successful."_s);

        // An upload the server refuses: the error icon, and the tool tip says which file and why.
        QVERIFY(server.addFault(DavJobTest::statusRule(u"PUT"_s, u"one/broken\\.txt"_s, 500, "", {}, 100)));
        QVERIFY(writeFile(folders[0]->path() + u"broken.txt"_s, "broken"));
        // The run that meets the new file (the folder's watcher queues one too); no run after it changes the
        // tool tip again.
        bool failedRun = false;
        connect(folders[0], &Folder::syncFinished, this, [&](const SyncResult &result) {
            if (result.status() == SyncResult::Error) {
                failedRun = true;
                _fm->setSyncEnabled(false);
            }
        });
        _fm->scheduleFolderForImmediateSync(folders[0]);
        QTRY_VERIFY_WITH_TIMEOUT(failedRun, syncWaitMs);
        const auto errorText = tray->toolTip();
        QVERIFY2(errorText.startsWith(u"broken.txt"_s), qPrintable(errorText));
        // The folder manager queues a folder whose run failed once again 10 s later, with sync off as well; the
        // folder waiting for that retry has not run since, and the tool tip still names its error.
        _fm->scheduleFolder(folders[0]);
        QVERIFY(_fm->scheduleQueue().contains(folders[0]));
        QCOMPARE(tray->toolTip(), errorText);
        // The desktop reads the message of the run as the tool tip while it is shown, then the tool tip.
        QVERIFY2(desktopShowsToolTip(errorText),
            qPrintable(u"the desktop shows \"%1\" after the failed run"_s.arg(_services.lastToolTip())));
        QCOMPARE(tray->toolTip(), errorText);

        _fm->setSyncEnabled(false);
        _fm->unloadAndDeleteAllFolders();
        _accounts.clear();
    }

    // A run reports its progress for every file; the desktop hears of the tool tip only when its text changes,
    // not once per file (the panel reads the whole item again for each).
    void toolTipIsSentWhenItChanges()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        _fm->unloadAndDeleteAllFolders();
        _accounts.clear();
        constexpr int files = 40;
        QCOMPARE(server.request("MKCOL", server.davUrl().resolved(QUrl(u"many"_s))).status, 201);
        for (int i = 0; i < files; ++i) {
            const auto url = server.davUrl().resolved(QUrl(u"many/file%1.txt"_s.arg(i)));
            QCOMPARE(server.request("PUT", url, QByteArray(64, 'x')).status, 201);
        }
        auto *alice = _accounts.add(server.url(), u"alice"_s, u"secret"_s);
        alice->account()->setCredentials(new GivenCredentials(u"alice"_s, u"secret"_s));
        FolderDefinition def;
        def.alias = u"many"_s;
        def.localPath = FolderDefinition::prepareLocalPath(_dirs.filePath(u"run-many"_s));
        def.targetPath = FolderDefinition::prepareTargetPath(u"/many"_s);
        QVERIFY(QDir().mkpath(def.localPath));
        auto *folder = _fm->addFolder(alice, def);
        QVERIFY(folder);
        QVERIFY(desktopShowsToolTip(u"Waiting to start syncing."_s));

        const auto before = _services.seen(u"TOOLTIP"_s).size();
        QSignalSpy finished(folder, &Folder::syncFinished);
        _fm->setSyncEnabled(true);
        _fm->scheduleFolderForImmediateSync(folder);
        QVERIFY(finished.wait(syncWaitMs) || !finished.isEmpty());
        QVERIFY(QFile::exists(folder->path() + u"file%1.txt"_s.arg(files - 1)));
        // The desktop reads the tool tip by itself on each announcement; the last one is the run's end.
        QTRY_COMPARE_WITH_TIMEOUT(_services.lastToolTip(), u"Last sync was successful."_s, waitMs);
        // The run's states come a few times each (waiting, running, done, and again for a run the watcher
        // queues after it); a tool tip per file would be many more.
        const auto toolTips = _services.seen(u"TOOLTIP"_s).mid(before);
        // How many texts a run shows depends on how long it takes (the time left goes down by the second); what
        // must not come is the same text again and again: a few repeats come with the icon's own announcements.
        QStringList texts;
        int repeats = 0;
        for (const auto &fields : toolTips) {
            if (!texts.isEmpty() && texts.last() == fields.value(0)) {
                ++repeats;
            }
            texts.append(fields.value(0));
        }
        QVERIFY2(repeats <= files / 8,
            qPrintable(u"%1 tool tips, %2 of them repeated, for a run of %3 files: %4"_s.arg(toolTips.size())
                           .arg(repeats)
                           .arg(files)
                           .arg(texts.join(u" | "_s))));

        _fm->setSyncEnabled(false);
        _fm->unloadAndDeleteAllFolders();
        _accounts.clear();
    }

    // The tray's menu offers another account while one exists; the desktop's menu opens the account wizard.
    void addAccountFromTheDesktopMenu()
    {
        _fm->unloadAndDeleteAllFolders();
        _accounts.clear();
        _accounts.add(QUrl(u"https://cloud.example.org/"_s), u"alice"_s, u"pw"_s);
        QVERIFY(!CorvelSetupWizard::current());
        _services.choose(u"Add account"_s);
        QTRY_VERIFY_WITH_TIMEOUT(CorvelSetupWizard::current(), waitMs);
        CorvelSetupWizard::current()->finishWizard(0);
        QTRY_VERIFY_WITH_TIMEOUT(!CorvelSetupWizard::current(), waitMs);
        _accounts.clear();
    }

    // A lock the server refuses, because another user holds it, reaches the user as a notification.
    void refusedLockIsShown()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        _fm->unloadAndDeleteAllFolders();
        _accounts.clear();
        auto *alice = _accounts.add(server.url(), u"alice"_s, u"secret"_s);
        alice->account()->setCredentials(new GivenCredentials(u"alice"_s, u"secret"_s));
        QCOMPARE(server.request("MKCOL", server.davUrl().resolved(QUrl(u"locks"_s))).status, 201);
        QCOMPARE(server.request("PUT", server.davUrl().resolved(QUrl(u"locks/a.txt"_s)), "content").status, 201);
        FolderDefinition def;
        def.alias = u"locks"_s;
        def.localPath = FolderDefinition::prepareLocalPath(_dirs.filePath(u"locks"_s));
        def.targetPath = FolderDefinition::prepareTargetPath(u"/locks"_s);
        QVERIFY(QDir().mkpath(def.localPath));
        auto *folder = _fm->addFolder(alice, def);
        QVERIFY(folder);
        QSignalSpy finished(folder, &Folder::syncFinished);
        _fm->setSyncEnabled(true);
        _fm->scheduleFolderForImmediateSync(folder);
        QVERIFY(finished.wait(syncWaitMs) || !finished.isEmpty());
        _fm->setSyncEnabled(false);
        QVERIFY(QFile::exists(folder->path() + u"a.txt"_s));

        const auto lock = server.request("POST", server.url(u"__control/locks"_s),
            QJsonDocument(QJsonObject { { u"tree"_s, u"alice"_s }, { u"path"_s, u"/locks/a.txt"_s },
                              { u"owner"_s, u"bob"_s }, { u"type"_s, 0 } })
                .toJson(),
            { qMakePair(QByteArray("Content-Type"), QByteArray("application/json")) });
        QVERIFY2(lock.status / 100 == 2, lock.body.constData());

        const auto notificationsBefore = _services.seen(u"NOTIFY"_s).size();
        // The file manager asks to lock the file, as its menu entry does.
        QLocalSocket socket;
        socket.connectToServer(_fm->socketApi()->serverPath());
        QVERIFY(socket.waitForConnected(waitMs));
        socket.write((u"LOCK_FILE:"_s + folder->path() + u"a.txt\n"_s).toUtf8());
        QVERIFY(socket.flush());
        QTRY_VERIFY_WITH_TIMEOUT(_services.seen(u"NOTIFY"_s).size() > notificationsBefore, waitMs);
        const auto notification = _services.seen(u"NOTIFY"_s).last();
        QVERIFY2(notification.value(2).startsWith(u"File "_s)
                && notification.value(2).contains(u"a.txt is already locked by "_s),
            qPrintable(notification.value(2)));
        socket.disconnectFromServer();
        const QWeakPointer<Account> account = alice->account();
        _fm->unloadAndDeleteAllFolders();
        _accounts.clear();
        // The account's last requests (the lock, the server's apps) hold it until they end; the server goes with
        // this test.
        QTRY_VERIFY_WITH_TIMEOUT(account.isNull(), waitMs);
    }

    // A synced folder that grew over the size limit on the server: a click on the panel's icon shows its row in the
    // tray's menu with "Keep syncing" and "Stop syncing", and choosing "Stop syncing" there puts the folder on the
    // block list of the folder's journal and takes the row away.
    void sizeLimitRowStopsSyncingTheFolder()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        _fm->unloadAndDeleteAllFolders();
        _accounts.clear();
        const SizeLimitSettings sizeLimit(false);

        // A real account that signs in, as the tray shows it.
        auto account = AccountManager::createAccount();
        account->setUrl(server.url());
        account->setCredentials(new GivenCredentials(u"alice"_s, u"secret"_s));
        account->setDavUser(u"alice"_s);
        // The tray keeps the rows of the accounts the cases before took out of the registry; an id of its own
        // keeps this account from being taken for one of them.
        account->setProperty("id", u"size-limit"_s);
        auto *alice = AccountManager::instance()->addAccount(account);
        QVERIFY(alice);
        QCOMPARE(alice->account()->id(), u"size-limit"_s);
        auto forget = qScopeGuard([alice] { AccountManager::instance()->removeAccountState(alice); });
        QTRY_VERIFY_WITH_TIMEOUT(alice->isConnected(), waitMs);
        for (const auto &path : { u"Media"_s, u"Media/grown"_s }) {
            QCOMPARE(server.request("MKCOL", server.davUrl().resolved(QUrl(path))).status, 201);
        }
        QCOMPARE(server.request("PUT", server.davUrl().resolved(QUrl(u"Media/grown/small.txt"_s)), "small").status, 201);
        FolderDefinition def;
        def.alias = u"media"_s;
        def.localPath = FolderDefinition::prepareLocalPath(_dirs.filePath(u"media"_s));
        def.targetPath = FolderDefinition::prepareTargetPath(u"/Media"_s);
        QVERIFY(QDir().mkpath(def.localPath));
        auto *folder = _fm->addFolder(alice, def);
        QVERIFY(folder);
        const auto syncOnce = [&] {
            QSignalSpy finished(folder, &Folder::syncFinished);
            _fm->setSyncEnabled(true);
            _fm->scheduleFolderForImmediateSync(folder);
            const bool done = finished.wait(syncWaitMs) || !finished.isEmpty();
            _fm->setSyncEnabled(false);
            return done;
        };
        QVERIFY(syncOnce());
        QVERIFY(QFile::exists(folder->path() + u"grown/small.txt"_s));

        // The folder grows over the limit on the server; the next run finds it.
        QCOMPARE(server.request("PUT", server.davUrl().resolved(QUrl(u"Media/grown/blob.bin"_s)), QByteArray(1500000, 'x'))
                     .status,
            201);
        QVERIFY(syncOnce());

        auto *tray = Systray::instance();
        const auto subject = u"The folder grown has surpassed the set folder size limit of 1MB."_s;
        // The tray's menu as the panel's click opens it; its notification row, with the full text where the
        // entry shortens it.
        const auto openMenu = [&]() -> QMenu * {
            tray->hideWindow();
            _services.activate();
            if (!QTest::qWaitFor([] { return NativeTrayMenu::currentMenu() && NativeTrayMenu::currentMenu()->isVisible(); },
                    waitMs)) {
                return nullptr;
            }
            return NativeTrayMenu::currentMenu();
        };
        // The account's entry of the menu holds its notifications.
        const std::function<QMenu *(QMenu *)> rowIn = [&](QMenu *menu) -> QMenu * {
            for (auto *action : menu->actions()) {
                if (!action->menu()) {
                    continue;
                }
                const auto text = action->toolTip().isEmpty() ? action->text() : action->toolTip();
                if (text.contains(subject)) {
                    return action->menu();
                }
                if (auto *found = rowIn(action->menu())) {
                    return found;
                }
            }
            return nullptr;
        };
        QMenu *row = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                auto *menu = openMenu();
                row = menu ? rowIn(menu) : nullptr;
                return row != nullptr;
            },
            waitMs));
        QStringList labels;
        QAction *stopSyncing = nullptr;
        for (auto *action : row->actions()) {
            if (!action->isSeparator()) {
                labels << action->text();
            }
            if (action->text() == u"Stop syncing"_s) {
                stopSyncing = action;
            }
        }
        QVERIFY2(labels.mid(0, 3) == (QStringList { u"Open"_s, u"Keep syncing"_s, u"Stop syncing"_s }),
            qPrintable(labels.join(u", "_s)));
        QVERIFY(stopSyncing && stopSyncing->isEnabled());
        stopSyncing->trigger();

        const auto list = [folder](SyncJournalDb::SelectiveSyncListType type) {
            bool ok = false;
            return folder->journalDb()->getSelectiveSyncList(type, &ok);
        };
        QTRY_VERIFY_WITH_TIMEOUT(list(SyncJournalDb::SelectiveSyncBlackList).contains(u"grown/"_s), waitMs);
        QVERIFY(!list(SyncJournalDb::SelectiveSyncWhiteList).contains(u"grown/"_s));
        QVERIFY(!list(SyncJournalDb::SelectiveSyncUndecidedList).contains(u"grown/"_s));
        // The row is gone from the next menu.
        auto *menu = openMenu();
        QVERIFY(menu);
        QVERIFY(!rowIn(menu));
        tray->hideWindow();
        _fm->unloadAndDeleteAllFolders();
    }

    // The online-status window that the tray's menu opens reads the user's status from the server through the
    // account's own connector, sets a new one there, and opens its emoji picker.
    void onlineStatusWindowAgainstTheServer()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        _fm->unloadAndDeleteAllFolders();
        _accounts.clear();
        QVERIFY(server.setConfig(QJsonObject { { u"capabilities"_s,
            QJsonObject { { u"user_status"_s,
                QJsonObject { { u"enabled"_s, true }, { u"supports_emoji"_s, true }, { u"supports_busy"_s, true } } } } } }));
        // A real account that signs in: the server gives its capabilities, the user status among them.
        auto account = AccountManager::createAccount();
        account->setUrl(server.url());
        account->setCredentials(new GivenCredentials(u"alice"_s, u"secret"_s));
        account->setDavUser(u"alice"_s);
        auto *alice = AccountManager::instance()->addAccount(account);
        QVERIFY(alice);
        QTRY_VERIFY_WITH_TIMEOUT(alice->isConnected() && alice->connectionStatus() == ConnectionValidator::Connected,
            waitMs);
        int row = -1;
        for (int i = 0; i < UserModel::instance()->rowCount(); ++i) {
            if (UserModel::instance()->userAt(i)->account().data() == alice->account().data()) {
                row = i;
            }
        }
        QVERIFY(row >= 0);
        QVERIFY(UserModel::instance()->isUserConnected(row));
        QTRY_VERIFY(UserModel::instance()->data(UserModel::instance()->index(row), UserModel::ServerHasUserStatusRole).toBool());

        // A click on the panel's icon opens the tray's menu; the account's entry (named after its server) lists
        // the user's status under "User status", and choosing it opens the window.
        auto *tray = Systray::instance();
        tray->hideWindow();
        _services.activate();
        QTRY_VERIFY_WITH_TIMEOUT(NativeTrayMenu::currentMenu() && NativeTrayMenu::currentMenu()->isVisible(), waitMs);
        const auto serverName = u"%1:%2"_s.arg(server.url().host()).arg(server.url().port());
        QMenu *accountMenu = nullptr;
        for (auto *action : NativeTrayMenu::currentMenu()->actions()) {
            if (action->menu() && action->text().contains(serverName)) {
                accountMenu = action->menu();
            }
        }
        QVERIFY(accountMenu);
        QAction *statusEntry = nullptr;
        const auto entries = accountMenu->actions();
        for (int i = 0; i + 1 < entries.size(); ++i) {
            if (entries.at(i)->text() == u"User status"_s && !entries.at(i)->isEnabled()) {
                statusEntry = entries.at(i + 1);
            }
        }
        QVERIFY(statusEntry && statusEntry->isEnabled());
        QCOMPARE(statusEntry->text(), u"Online"_s);
        statusEntry->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(tray->userStatusWindow(), waitMs);
        auto *window = tray->userStatusWindow();
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), waitMs);
        auto *model = window->property("model").value<UserStatusSelectorModel *>();
        QVERIFY(model);
        QTRY_VERIFY_WITH_TIMEOUT(model->userStatusLoaded(), waitMs);
        QCOMPARE(model->onlineStatus(), UserStatus::OnlineStatus::Online);
        QTRY_COMPARE_WITH_TIMEOUT(model->predefinedStatuses().size(), 4, waitMs);

        const auto serverStatusField = [&server](const QString &field) {
            auto url = server.url(u"ocs/v2.php/apps/user_status/api/v1/user_status"_s);
            url.setQuery(u"format=json"_s);
            const auto reply
                = server.request("GET", url, {}, { qMakePair(QByteArray("OCS-APIRequest"), QByteArray("true")) });
            return QJsonDocument::fromJson(reply.body)
                .object()
                .value(u"ocs"_s)
                .toObject()
                .value(u"data"_s)
                .toObject()
                .value(field)
                .toString();
        };
        const auto serverStatus = [&serverStatusField] { return serverStatusField(u"status"_s); };
        // The user clicks "Do not disturb".
        QQuickItem *dnd = itemNamed(window->contentItem(), u"dndButton"_s);
        QVERIFY(dnd);
        QVERIFY(dnd->isEnabled());
        QVERIFY(QMetaObject::invokeMethod(dnd, "clicked"));
        QTRY_COMPARE_WITH_TIMEOUT(serverStatus(), u"dnd"_s, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(model->onlineStatus(), UserStatus::OnlineStatus::DoNotDisturb, waitMs);

        // Its emoji button opens the picker.
        auto *button = itemNamed(window->contentItem(), u"emojiButton"_s);
        QVERIFY(button);
        QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
        auto *popup = window->property("emojiPopup").value<QObject *>();
        QVERIFY(popup);
        QTRY_VERIFY_WITH_TIMEOUT(popup->property("opened").toBool(), waitMs);
        auto *picker = window->contentItem()->findChild<QQuickItem *>(u"emojiPicker"_s);
        QVERIFY(picker);

        // The user searches the picker, picks the first emoji it finds, and sets a status message with it.
        auto *search = itemNamed(picker, u"emojiSearchField"_s);
        QVERIFY(search && search->isVisible());
        search->setProperty("text", u"rocket"_s);
        auto *grid = itemNamed(picker, u"emojiGrid"_s);
        QVERIFY(grid);
        QQuickItem *cell = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                auto *content = grid->property("contentItem").value<QQuickItem *>();
                for (auto *child : content ? content->childItems() : QList<QQuickItem *>()) {
                    if (!child->property("unicode").toString().isEmpty() && child->isVisible()) {
                        cell = child;
                    }
                }
                return cell != nullptr;
            }(),
            waitMs);
        const auto emoji = cell->property("unicode").toString();
        QVERIFY(QMetaObject::invokeMethod(cell, "clicked"));
        QTRY_VERIFY_WITH_TIMEOUT(!popup->property("opened").toBool(), waitMs);
        QCOMPARE(model->userStatusEmoji(), emoji);
        auto *label = itemNamed(window->contentItem(), u"emojiButtonLabel"_s);
        QVERIFY(label);
        QCOMPARE(label->property("text").toString(), emoji);
        auto *message = itemNamed(window->contentItem(), u"messageField"_s);
        QVERIFY(message);
        message->setProperty("text", u"Launching"_s);
        auto *set = itemNamed(window->contentItem(), u"setStatusButton"_s);
        QVERIFY(set && set->isEnabled());
        QVERIFY(QMetaObject::invokeMethod(set, "clicked"));
        QTRY_COMPARE_WITH_TIMEOUT(serverStatusField(u"message"_s), u"Launching"_s, waitMs);
        QCOMPARE(serverStatusField(u"icon"_s), emoji);
        window->close();
        AccountManager::instance()->removeAccountState(alice);
    }
};

int main(int argc, char **argv)
{
    // The file manager's socket lives in a runtime folder of this run alone, not in one other runs share.
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    return execOnVirtualDisplay<TestTrayDbus>(argc, argv);
}

#include "testtraydbus.moc"
