// The folder manager without a server: aliases and look-ups, the checks of new folder paths, the tray's status
// texts, loading stored definitions, the side-bar entries and the lock watcher.

#include "accountmanager.h"
#include "accountstatetestutils.h"
#include "configfile.h"
#include "favlinks.h"
#include "folderman.h"
#include "lockwatcher.h"
#include "navigationpanehelper.h"
#include "progressdispatcher.h"
#include "traystatusfolds.h"
#include "userprompt.h"
#include "utility.h"

#include "filelockholder.h"
#include "foldermantestutils.h"
#include "messagelogtestutils.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QString nativeMessage(const char *text, const QString &path)
{
    return FolderMan::tr(text).arg(QDir::toNativeSeparators(path));
}

} // namespace

class TestFolderMan : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    QTemporaryDir _home;
    QTemporaryDir _dirs;
    FolderMan *_fm = nullptr;

    FolderManTest::Accounts _accounts;

    ManualAccountState *addAccount(const QString &user) { return _accounts.add(QUrl(u"http://127.0.0.1:1/"_s), user, u"pw"_s); }

    FolderDefinition definition(const QString &alias, const QString &localPath, const QString &target = u"/"_s)
    {
        FolderDefinition def;
        def.alias = alias;
        def.localPath = FolderDefinition::prepareLocalPath(localPath);
        def.targetPath = FolderDefinition::prepareTargetPath(target);
        return def;
    }

    QString dir(const QString &name)
    {
        const auto path = _dirs.filePath(name);
        QDir().mkpath(path);
        return path;
    }

    QString bookmarks() const { return _home.filePath(u"config/gtk-3.0/bookmarks"_s); }

private slots:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(_config.isValid() && _home.isValid() && _dirs.isValid());
        qputenv("XDG_CONFIG_HOME", _home.filePath(u"config"_s).toUtf8());
        QVERIFY(ConfigFile::setConfDir(_config.path()));
        UserPrompt::setAnswerer([](const UserPrompt::Question &) { return QMessageBox::Ok; });
        // The suffix plug-in only: the Cloud Files mode stands for a mode whose plug-in is missing.
        const auto plugins = _dirs.filePath(u"plugins"_s);
        QVERIFY(QDir().mkpath(plugins));
        QVERIFY(QFile::link(QStringLiteral(VFS_PLUGIN_DIR) + u"/vorlansync_vfs_suffix.so"_s,
            plugins + u"/vorlansync_vfs_suffix.so"_s));
        QCoreApplication::setLibraryPaths({ plugins });
        QVERIFY(isVfsPluginAvailable(Vfs::WithSuffix));
        QVERIFY(!isVfsPluginAvailable(Vfs::WindowsCfApi));
        _fm = FolderMan::createInstance();
        _fm->setSyncEnabled(false);
    }

    void cleanup()
    {
        _fm->unloadAndDeleteAllFolders();
        _accounts.clear();
        fsCasePreserving_override = false;
    }

    void cleanupTestCase()
    {
        delete _fm;
        UserPrompt::setAnswerer({});
    }

    // --- registry ----------------------------------------------------------------------------------------------

    void aliasesStayUnique()
    {
        auto *state = addAccount(u"alice"_s);
        auto *first = _fm->addFolder(state, definition(QString(), dir(u"a"_s)));
        auto *second = _fm->addFolder(state, definition(u"1"_s, dir(u"b"_s)));
        auto *third = _fm->addFolder(state, definition(u"photos"_s, dir(u"c"_s)));
        QVERIFY(first && second && third);
        QCOMPARE(first->alias(), u"1"_s);
        QCOMPARE(second->alias(), u"2"_s);
        QCOMPARE(third->alias(), u"photos"_s);
        QCOMPARE(_fm->map().keys(), QStringList({ u"1"_s, u"2"_s, u"photos"_s }));
        QCOMPARE(_fm->folder(u"2"_s), second);
        QCOMPARE(_fm->folder(QString()), nullptr);

        // The first folder of a path is stored where older versions read it; a second one of that path is not.
        auto *bob = addAccount(u"bob"_s);
        auto *shared = _fm->addFolder(bob, definition(u"x"_s, dir(u"a"_s)));
        QVERIFY(shared);
        const auto groupsOf = [](AccountState *owner, const QString &alias) {
            QStringList groups;
            auto settings = owner->settings();
            for (const auto &group : FolderDefinition::settingsGroups()) {
                settings->beginGroup(group);
                if (settings->childGroups().contains(alias)) {
                    groups << group;
                }
                settings->endGroup();
            }
            return groups;
        };
        QCOMPARE(groupsOf(state, u"1"_s), QStringList { FolderDefinition::foldersGroup() });
        QCOMPARE(groupsOf(bob, u"x"_s), QStringList { FolderDefinition::multifoldersGroup() });

        // Removed for good: the definition and the journal go, the files stay.
        const auto journal = shared->definition().absoluteJournalPath();
        QVERIFY(QFile::exists(journal));
        QVERIFY(writeFile(dir(u"a"_s) + u"/keep.txt"_s, "mine"));
        _fm->removeFolder(shared);
        QVERIFY(!_fm->folder(u"x"_s));
        QVERIFY(groupsOf(bob, u"x"_s).isEmpty());
        QVERIFY(!QFile::exists(journal));
        QVERIFY(QFile::exists(dir(u"a"_s) + u"/keep.txt"_s));
    }

    // At the registry's shut-down the folders go from memory only: definitions and journals stay for the next start.
    void registryShutdownOnlyUnloads()
    {
        auto *state = addAccount(u"alice"_s);
        auto *folder = _fm->addFolder(state, definition(u"kept"_s, dir(u"kept"_s)));
        QVERIFY(folder);
        const auto journal = folder->definition().absoluteJournalPath();
        QSignalSpy listChanged(_fm, &FolderMan::folderListChanged);
        Q_EMIT AccountManager::instance()->removeAccountFolders(state);
        QVERIFY(_fm->map().isEmpty());
        QVERIFY(!listChanged.isEmpty());
        QVERIFY(QFile::exists(journal));
        auto settings = state->settings();
        settings->beginGroup(FolderDefinition::foldersGroup());
        QCOMPARE(settings->childGroups(), QStringList { u"kept"_s });
    }

    // The log pairs each run's end with its start; a file fetched on its own, which reports its end as a run does,
    // is no run of the folder there.
    void logNamesTheEndsOfRunsOnly()
    {
        auto *state = addAccount(u"alice"_s);
        auto *folder = _fm->addFolder(state, definition(u"fetching"_s, dir(u"fetching"_s)));
        QVERIFY(folder);
        const auto count
            = [](const MessageLog &log, const QString &text) { return log.messages().filter(text).size(); };
        MessageLog log;
        QVERIFY(QMetaObject::invokeMethod(folder, "slotHydrationDone"));
        QCOMPARE(count(log, u"Sync finished for folder"_s), 0);
        Q_EMIT folder->syncStarted();
        Q_EMIT folder->syncFinished(SyncResult());
        QCOMPARE(count(log, u"Sync started for folder"_s), 1);
        QCOMPARE(count(log, u"Sync finished for folder"_s), 1);
        QVERIFY(QMetaObject::invokeMethod(folder, "slotHydrationDone"));
        QCOMPARE(count(log, u"Sync finished for folder"_s), 1);
    }

    void missingPluginAddsNothing()
    {
        auto *state = addAccount(u"alice"_s);
        auto def = definition(u"v"_s, dir(u"v"_s));
        def.virtualFilesMode = Vfs::WindowsCfApi;
        QCOMPARE(_fm->addFolder(state, def), nullptr);
        QVERIFY(_fm->map().isEmpty());
        auto settings = state->settings();
        settings->beginGroup(FolderDefinition::foldersGroup());
        QVERIFY(settings->childGroups().isEmpty());
    }

    // The manager is the program's SyncFolders: its records and look-ups by server path, and what a folder asks of
    // it through its signals (a run, a notification for the tray user), announced again by alias.
    void answersAsSyncFolders()
    {
        QCOMPARE(SyncFolders::instance(), _fm);
        auto *state = addAccount(u"alice"_s);
        state->set(AccountState::Connected);
        auto *docs = _fm->addFolder(state, definition(u"docs"_s, dir(u"Docs"_s), u"/Docs"_s));
        auto *root = _fm->addFolder(state, definition(u"root"_s, dir(u"Root"_s)));
        QVERIFY(docs && root);

        const auto records = _fm->folders();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0).alias, u"docs"_s);
        QCOMPARE(records.at(0).path, docs->path());
        QCOMPARE(records.at(0).remotePathTrailingSlash(), u"/Docs/"_s);
        QCOMPARE(records.at(0).folder.data(), docs);
        QCOMPARE(records.at(1).account, state->account());
        // One alias is answered as the full list answers it.
        QCOMPARE(_fm->record(u"root"_s)->path, records.at(1).path);
        QCOMPARE(_fm->record(u"docs"_s)->folder.data(), docs);
        QVERIFY(!_fm->record(u"none"_s));
        QVERIFY(!_fm->record(QString()));
        QCOMPARE(_fm->innermostFolder(state->account(), u"/Docs/a/b"_s)->alias, u"docs"_s);
        QCOMPARE(_fm->innermostFolder(state->account(), u"/Docsx/a"_s)->alias, u"root"_s);
        QVERIFY(writeFile(docs->path() + u"a.txt"_s, "a"));
        QCOMPARE(_fm->findFileInLocalFolders(u"/Docs/a.txt"_s, state->account()), QStringList { docs->path() + u"a.txt"_s });
        QVERIFY(_fm->findFileInLocalFolders(u"/Docs/a.txt"_s, addAccount(u"bob"_s)->account()).isEmpty());

        QSignalSpy stateChanged(_fm, &SyncFolders::syncStateChanged);
        Q_EMIT docs->scheduleRequested();
        QVERIFY(_fm->scheduleQueue().contains(docs));
        QVERIFY(stateChanged.contains(QVariantList { u"docs"_s }));

        QSignalSpy notified(_fm, &SyncFolders::notificationRaised);
        Activity activity;
        activity.subject = u"grown"_s;
        Q_EMIT docs->notificationRaised(activity);
        QCOMPARE(notified.size(), 1);
        QCOMPARE(notified.first().at(0).toString(), u"docs"_s);
        QCOMPARE(notified.first().at(1).value<Activity>().subject, u"grown"_s);

        QSignalSpy listChanged(_fm, &SyncFolders::foldersChanged);
        _fm->removeFolder(root);
        QVERIFY(!listChanged.isEmpty());
        QCOMPARE(_fm->folders().size(), 1);
    }

    // "~/Sync" and "~/sync" are two folders unless the file system ignores case.
    void folderForPathFollowsCase()
    {
        auto *state = addAccount(u"alice"_s);
        auto *upper = _fm->addFolder(state, definition(u"u"_s, dir(u"Sync"_s)));
        auto *lower = _fm->addFolder(state, definition(u"l"_s, dir(u"sync"_s)));
        auto *longer = _fm->addFolder(state, definition(u"m"_s, dir(u"SyncMore"_s)));
        QVERIFY(upper && lower && longer);

        QCOMPARE(_fm->liveFolderForPath(_dirs.filePath(u"Sync/a.txt"_s)), upper);
        QCOMPARE(_fm->liveFolderForPath(_dirs.filePath(u"sync/a.txt"_s)), lower);
        QCOMPARE(_fm->liveFolderForPath(_dirs.filePath(u"Sync"_s)), upper);
        QCOMPARE(_fm->liveFolderForPath(_dirs.filePath(u"SyncMore/b/c"_s)), longer);
        QCOMPARE(_fm->liveFolderForPath(_dirs.filePath(u"Sync/../SyncMore/x"_s)), longer);
        QCOMPARE(_fm->liveFolderForPath(_dirs.filePath(u"SYNC/a.txt"_s)), nullptr);
        QCOMPARE(_fm->liveFolderForPath(_dirs.path()), nullptr);

        fsCasePreserving_override = true;
        QCOMPARE(_fm->liveFolderForPath(_dirs.filePath(u"SYNC/a.txt"_s)), lower == _fm->map().first() ? lower : upper);
    }

    // A path counts where it leads: a link in the folder to elsewhere takes it out; the root is the folder's.
    void folderForPathFollowsLinks()
    {
        auto *state = addAccount(u"alice"_s);
        auto *folder = _fm->addFolder(state, definition(u"f"_s, dir(u"Sync"_s)));
        QVERIFY(folder);
        QVERIFY(QDir().mkpath(_dirs.filePath(u"Elsewhere"_s)) && QDir().mkpath(_dirs.filePath(u"Sync/docs"_s)));
        QVERIFY(QFile::link(_dirs.filePath(u"Elsewhere"_s), _dirs.filePath(u"Sync/out"_s)));
        QVERIFY(QFile::link(_dirs.filePath(u"Sync/docs"_s), _dirs.filePath(u"Sync/in"_s)));

        QCOMPARE(_fm->liveFolderForPath(_dirs.filePath(u"Sync/out/precious.txt"_s)), nullptr);
        QCOMPARE(_fm->liveFolderForPath(_dirs.filePath(u"Sync/out"_s)), nullptr);
        QCOMPARE(_fm->liveFolderForPath(_dirs.filePath(u"Sync/in/a.txt"_s)), folder);
        QCOMPARE(_fm->liveFolderForPath(_dirs.filePath(u"Sync/docs/new/b.txt"_s)), folder);
        QCOMPARE(_fm->liveFolderForPath(_dirs.filePath(u"Sync"_s)), folder);
    }

    // --- new folder paths --------------------------------------------------------------------------------------

    void pathValidity_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sameServer");
        QTest::addColumn<FolderMan::PathValidityResult>("result");
        QTest::addColumn<QString>("message");

        const auto base = _dirs.filePath(u"valid"_s);
        const auto synced = base + u"/synced"_s;
        const auto file = base + u"/file.txt"_s;
        using R = FolderMan::PathValidityResult;
        QTest::newRow("empty") << QString() << false << R::ErrorPathUnusable
                               << FolderMan::tr("Please choose a different location. The selected folder isn't valid.");
        QTest::newRow("a file") << file << false << R::ErrorPathUnusable
                                << nativeMessage("Please choose a different location. The path %1 isn't a folder.", file);
        QTest::newRow("new below a folder") << base + u"/new/deeper"_s << false << R::Valid << QString();
        QTest::newRow("below a file") << file + u"/x"_s << false << R::ErrorPathUnusable
                                      << nativeMessage("Please choose a different location. The path %1 isn't a folder.", file);
        QTest::newRow("holds a journal")
            << base + u"/journal"_s << false << R::ErrorPathUnusable
            << nativeMessage("Please choose a different location. %1 is already being used as a sync folder.",
                   base + u"/journal"_s);
        QTest::newRow("holds an old hidden journal")
            << base + u"/oldjournal"_s << false << R::ErrorPathUnusable
            << nativeMessage("Please choose a different location. %1 is already being used as a sync folder.",
                   base + u"/oldjournal"_s);
        QTest::newRow("missing inside a sync folder")
            << synced + u"/new"_s << false << R::ErrorPathUnusable
            << nativeMessage("Please choose a different location. %1 is already being used as a sync folder.", synced);
        QTest::newRow("existing inside a sync folder")
            << synced + u"/sub"_s << false << R::ErrorInsideSyncFolder
            << nativeMessage("Please choose a different location. %1 is already contained in a folder used as a sync "
                             "folder.",
                   synced + u"/sub"_s);
        QTest::newRow("holds a sync folder")
            << base << false << R::ErrorContainsSyncFolder
            << nativeMessage("Please choose a different location. %1 is already being used as a sync folder.", base);
        QTest::newRow("the same folder, another server") << base + u"/nojournal"_s << false << R::Valid << QString();
        QTest::newRow("the same folder and server")
            << base + u"/nojournal"_s << true << R::ErrorSameFolderAndServer
            << FolderMan::tr("Please choose a different location. %1 is already being used as a sync folder for %2.")
                   .arg(QDir::toNativeSeparators(base + u"/nojournal"_s), u"http://alice@127.0.0.1:1/"_s);
    }

    void pathValidity()
    {
        QFETCH(QString, path);
        QFETCH(bool, sameServer);
        QFETCH(FolderMan::PathValidityResult, result);
        QFETCH(QString, message);

        const auto base = dir(u"valid"_s);
        QVERIFY(writeFile(base + u"/file.txt"_s, "x"));
        QVERIFY(writeFile(base + u"/journal/.sync_0123456789ab.db"_s, "x"));
        QVERIFY(writeFile(base + u"/oldjournal/._sync_0123456789ab.db"_s, "x"));
        dir(u"valid/nojournal"_s);
        auto *state = addAccount(u"alice"_s);
        QVERIFY(_fm->addFolder(state, definition(u"s"_s, dir(u"valid/synced/sub"_s).chopped(4))));
        // A folder whose journal is gone: only its path and server tell it apart.
        auto *gone = _fm->addFolder(state, definition(u"g"_s, base + u"/nojournal"_s));
        QVERIFY(gone);
        QVERIFY(QFile::remove(gone->definition().absoluteJournalPath()));

        const QUrl server = sameServer ? QUrl(u"http://alice@127.0.0.1:1/"_s) : QUrl(u"http://bob@other.example/"_s);
        const auto [code, text] = _fm->checkPathValidityForNewFolder(path, server);
        QCOMPARE(text, message);
        QCOMPARE(code, result);
    }

    void goodPathProposal()
    {
        const auto base = dir(u"propose/Cloud"_s);
        dir(u"propose/Cloud2"_s);
        QVERIFY(writeFile(_dirs.filePath(u"propose/Cloud3"_s), "a file"));
        const QUrl server(u"http://alice@127.0.0.1:1/"_s);
        QCOMPARE(_fm->findGoodPathForNewSyncFolder(base, server, FolderMan::NewFolderPathPolicy::OnlyNewPath),
            base + u"4"_s);
        QCOMPARE(_fm->findGoodPathForNewSyncFolder(
                     base, server, FolderMan::NewFolderPathPolicy::AllowExistingPath),
            base);
        // Inside a sync folder nothing better is searched.
        auto *state = addAccount(u"alice"_s);
        QVERIFY(_fm->addFolder(state, definition(u"p"_s, base)));
        const auto inside = base + u"/Sub"_s;
        dir(u"propose/Cloud/Sub"_s);
        QCOMPARE(
            _fm->findGoodPathForNewSyncFolder(inside, server, FolderMan::NewFolderPathPolicy::OnlyNewPath), inside);
    }

    // --- status texts ------------------------------------------------------------------------------------------

    void tooltipTexts_data()
    {
        QTest::addColumn<SyncResult::Status>("status");
        QTest::addColumn<bool>("conflicts");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("text");
        QTest::newRow("undefined") << SyncResult::Undefined << false << false << u"Undefined state."_s;
        QTest::newRow("not started") << SyncResult::NotYetStarted << false << false << u"Waiting to start syncing."_s;
        QTest::newRow("prepare") << SyncResult::SyncPrepare << false << false << u"Preparing for sync."_s;
        QTest::newRow("running") << SyncResult::SyncRunning << false << false << u"Sync is running."_s;
        QTest::newRow("aborted") << SyncResult::SyncAbortRequested << false << false << u"Sync request was cancelled."_s;
        QTest::newRow("success") << SyncResult::Success << false << false << u"Last sync was successful."_s;
        QTest::newRow("problem") << SyncResult::Problem << false << false << u"Last sync was successful."_s;
        QTest::newRow("conflicts") << SyncResult::Success << true << false
                                   << u"Sync finished with unresolved conflicts."_s;
        QTest::newRow("error") << SyncResult::Error << false << false << QString();
        QTest::newRow("error, paused") << SyncResult::Error << false << true << u" (Sync is paused)"_s;
        QTest::newRow("setup error") << SyncResult::SetupError << false << false << u"Setup error."_s;
        QTest::newRow("paused") << SyncResult::Paused << false << false << u"Sync is paused."_s;
        QTest::newRow("success, paused") << SyncResult::Success << false << true
                                         << u"Last sync was successful. (Sync is paused)"_s;
    }

    void tooltipTexts()
    {
        QFETCH(SyncResult::Status, status);
        QFETCH(bool, conflicts);
        QFETCH(bool, paused);
        QFETCH(QString, text);
        QCOMPARE(TrayStatusFolds::trayTooltipStatusString(status, conflicts, paused, nullptr), text);
    }

    void tooltipDuringPropagation()
    {
        ProgressInfo progress;
        progress._status = ProgressInfo::Propagation;
        QList<SyncFileItem> items;
        for (int i = 0; i < 12; ++i) {
            SyncFileItem item;
            item._path = u"f%1"_s.arg(i);
            item._type = ROdidEnums::ItemTypeFile;
            item._instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
            item._direction = SyncFileItem::Down;
            item._size = 0;
            progress.adjustTotalsForFile(item);
            items << item;
        }
        progress.setProgressComplete(items.at(0));
        progress.setProgressComplete(items.at(1));
        progress.setProgressItem(items.at(2), 0);
        QCOMPARE(progress.totalSize(), 0);
        QCOMPARE(progress.currentFile(), 3);
        // Without any rate measured the estimate says nothing yet.
        const auto expected = progress.trustEta() && progress.totalProgress().estimatedEta == 0
            ? u"Syncing 3 of 12 (A few seconds left)"_s
            : progress.trustEta() ? u"Syncing 3 of 12 (%1 left)"_s.arg(
                                        Utility::durationToDescriptiveString1(progress.totalProgress().estimatedEta))
                                  : u"Syncing 3 of 12"_s;
        QCOMPARE(TrayStatusFolds::trayTooltipStatusString(SyncResult::SyncRunning, false, false, &progress), expected);
        // More files than announced: the total follows the current number.
        for (int i = 3; i < 12; ++i) {
            progress.setProgressComplete(items.at(i));
        }
        SyncFileItem extra;
        extra._path = u"late"_s;
        extra._type = ROdidEnums::ItemTypeFile;
        extra._instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
        progress.setProgressItem(extra, 0);
        QVERIFY(TrayStatusFolds::trayTooltipStatusString(SyncResult::SyncRunning, false, false, &progress)
                    .startsWith(u"Syncing 13 of 13"_s));
        // Nothing to count at all (folders only): no "Syncing 0 of 0".
        ProgressInfo empty;
        empty._status = ProgressInfo::Propagation;
        QCOMPARE(TrayStatusFolds::trayTooltipStatusString(SyncResult::SyncRunning, false, false, &empty),
            u"Sync is running."_s);
        // Not yet transferring: the plain text.
        progress._status = ProgressInfo::Discovery;
        QCOMPARE(TrayStatusFolds::trayTooltipStatusString(SyncResult::SyncRunning, false, false, &progress),
            u"Sync is running."_s);
    }

    void overallStatus_data()
    {
        using S = SyncResult::Status;
        QTest::addColumn<QList<S>>("states");
        QTest::addColumn<QList<bool>>("pausedFolders");
        QTest::addColumn<S>("expected");
        QTest::newRow("one, problem shows success") << QList<S> { SyncResult::Problem } << QList<bool> { false }
                                                    << SyncResult::Success;
        QTest::newRow("one, undefined shows error") << QList<S> { SyncResult::Undefined } << QList<bool> { false }
                                                    << SyncResult::Error;
        QTest::newRow("one paused") << QList<S> { SyncResult::Success } << QList<bool> { true } << SyncResult::Paused;
        QTest::newRow("error and running") << QList<S> { SyncResult::SyncRunning, SyncResult::Error }
                                           << QList<bool> { false, false } << SyncResult::Error;
        QTest::newRow("paused and running") << QList<S> { SyncResult::SyncRunning, SyncResult::Success }
                                            << QList<bool> { false, true } << SyncResult::Paused;
        QTest::newRow("running and good") << QList<S> { SyncResult::SyncRunning, SyncResult::Success }
                                          << QList<bool> { false, false } << SyncResult::SyncRunning;
        QTest::newRow("not started") << QList<S> { SyncResult::NotYetStarted, SyncResult::NotYetStarted }
                                     << QList<bool> { false, false } << SyncResult::NotYetStarted;
        QTest::newRow("none") << QList<S> {} << QList<bool> {} << SyncResult::Undefined;
    }

    void overallStatus()
    {
        using S = SyncResult::Status;
        QFETCH(QList<S>, states);
        QFETCH(QList<bool>, pausedFolders);
        QFETCH(S, expected);
        auto *state = addAccount(u"alice"_s);
        QList<Folder *> folders;
        for (int i = 0; i < states.size(); ++i) {
            auto *folder = _fm->addFolder(state, definition(u"o%1"_s.arg(i), dir(u"o%1"_s.arg(i))));
            QVERIFY(folder);
            folder->setSyncPaused(pausedFolders.at(i));
            folder->setSyncState(states.at(i));
            folders << folder;
        }
        S status = SyncResult::Undefined;
        bool conflicts = true;
        ProgressInfo *progress = nullptr;
        TrayStatusFolds::trayOverallStatus(folders, &status, &conflicts, &progress);
        QCOMPARE(status, expected);
        QVERIFY(!conflicts);
        QCOMPARE(progress != nullptr, folders.size() == 1);
    }

    void multipleJournalsWarn()
    {
        const auto folder = dir(u"multi"_s);
        QVERIFY(writeFile(folder + u"/.sync_aaaaaaaaaaaa.db"_s, "x"));
        QVERIFY(!_fm->unsupportedConfiguration(folder));
        QVERIFY(writeFile(folder + u"/.sync_bbbbbbbbbbbb.db"_s, "x"));
        const auto text = _fm->unsupportedConfiguration(folder);
        QVERIFY(text);
        QCOMPARE(text->count(folder), 3);
    }

    // --- loading definitions -----------------------------------------------------------------------------------

    void loadingDefinitions()
    {
        auto *state = addAccount(u"alice"_s);
        const auto id = state->account()->id();
        const auto writeDefinition = [&](const QString &group, const QString &alias, const QString &local,
                                         const QVariantMap &extra) {
            auto settings = ConfigFile::settingsWithGroup(u"Accounts"_s);
            settings->beginGroup(id + u'/' + group + u'/' + alias);
            settings->setValue(u"localPath"_s, local);
            settings->setValue(u"targetPath"_s, u"/"_s);
            for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
                settings->setValue(it.key(), it.value());
            }
            settings->endGroup();
            settings->sync();
        };
        // An older version's journal, named outside the folder, with its companions.
        const auto oldJournal = _dirs.filePath(u"old-journal.db"_s);
        QVERIFY(writeFile(oldJournal, "db"));
        QVERIFY(writeFile(oldJournal + u"-wal"_s, "wal"));
        writeDefinition(u"Folders"_s, u"old"_s, dir(u"load/old"_s), { { u"journalPath"_s, oldJournal } });
        writeDefinition(u"Folders"_s, u"too new"_s, dir(u"load/new"_s), { { u"version"_s, 14 } });
        writeDefinition(u"Folders"_s, u"thirteen"_s, dir(u"load/thirteen"_s), { { u"version"_s, 13 } });
        writeDefinition(u"Folders"_s, u"placeholders"_s, dir(u"load/ph"_s),
            { { u"version"_s, 1 }, { u"usePlaceholders"_s, true } });
        writeDefinition(u"Folders"_s, u"hidden"_s, dir(u"load/hidden"_s), { { u"journalPath"_s, u"._sync_old.db"_s } });
        writeDefinition(u"Folders"_s, u"nopath"_s, QString(), {});
        writeDefinition(u"FoldersWithPlaceholders"_s, u"cloud"_s, dir(u"load/cloud"_s),
            { { u"virtualFilesMode"_s, u"wincfapi"_s }, { u"version"_s, 3 } });
        {
            // A folder group written by a newer version: none of it is read.
            auto settings = ConfigFile::settingsWithGroup(u"Accounts"_s);
            settings->setValue(id + u"/Multifolders/version"_s, 2);
            settings->sync();
        }
        writeDefinition(u"Multifolders"_s, u"multi"_s, dir(u"load/multi"_s), {});

        QStringList warnings;
        UserPrompt::setAnswerer([&warnings](const UserPrompt::Question &question) {
            warnings << question.text;
            return QMessageBox::Ok;
        });
        MessageLog log;
        const int loaded = _fm->setupFolders();
        UserPrompt::setAnswerer([](const UserPrompt::Question &) { return QMessageBox::Ok; });

        const QStringList expected { u"hidden"_s, u"old"_s, u"placeholders"_s, u"thirteen"_s };
        // Once each: the placeholder folder saves itself into the group with placeholders while it loads.
        QCOMPARE(_fm->map().keys(), expected);
        QCOMPARE(loaded, expected.size());

        // The old journal moved into the folder under today's name, and that name is stored.
        auto *old = _fm->folder(u"old"_s);
        const auto moved = old->definition().absoluteJournalPath();
        QVERIFY(moved.startsWith(dir(u"load/old"_s)));
        QVERIFY(QFileInfo(moved).fileName().startsWith(u".sync_"_s));
        QVERIFY(!QFile::exists(oldJournal));
        QVERIFY(!QFile::exists(oldJournal + u"-wal"_s));
        {
            auto settings = ConfigFile::settingsWithGroup(u"Accounts"_s);
            QCOMPARE(settings->value(id + u"/Folders/old/journalPath"_s).toString(), old->definition().journalPath);
        }
        // An older hidden journal name that has no file takes today's name.
        QVERIFY(_fm->folder(u"hidden"_s)->definition().journalPath.startsWith(u".sync_"_s));
        QCOMPARE(log.messages().filter(u"Migrate: From usePlaceholders to PinState::OnlineOnly"_s).size(), 1);

        // The definitions left alone stay stored; the too new one's alias is never handed out.
        {
            auto settings = ConfigFile::settingsWithGroup(u"Accounts"_s);
            QCOMPARE(settings->value(id + u"/Folders/too new/version"_s).toInt(), 14);
            QVERIFY(settings->contains(id + u"/Multifolders/multi/localPath"_s));
            QVERIFY(settings->contains(id + u"/Folders/nopath/targetPath"_s));
            QCOMPARE(settings->value(id + u"/FoldersWithPlaceholders/cloud/virtualFilesMode"_s).toString(),
                u"wincfapi"_s);
        }
        auto *another = _fm->addFolder(state, definition(u"too new"_s, dir(u"load/another"_s)));
        QVERIFY(another);
        QVERIFY(another->alias() != u"too new"_s);

        // One message names what was not loaded and why.
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().contains(u"nopath"_s));
        QVERIFY(warnings.first().contains(u"wincfapi"_s));
    }

    // --- side bar ----------------------------------------------------------------------------------------------

    void sidebarEntries()
    {
        const QByteArray userLines = "file:///home/u/Music\nfile:///srv/x%20y Work Stuff\n";
        QVERIFY(writeFile(bookmarks(), userLines));
        auto &helper = _fm->navigationPaneHelper();
        helper.setShowInExplorerNavigationPane(false);
        auto *state = addAccount(u"alice"_s);
        const auto path = dir(u"side/Docs"_s);
        // Created the way the account set-up does: the icon first, then the folder.
        Utility::setupFavLink(path);
        auto *folder = _fm->addFolder(state, definition(u"side"_s, path, u"/Docs"_s));
        QVERIFY(folder);
        QVERIFY(folder->navigationPaneClsid().isNull());

        MessageLog log;
        helper.setShowInExplorerNavigationPane(true);
        QVERIFY(!folder->navigationPaneClsid().isNull());
        // Three requests, one update.
        helper.scheduleUpdateCloudStorageRegistry();
        helper.scheduleUpdateCloudStorageRegistry();
        const auto entry = QUrl::fromLocalFile(QDir::cleanPath(path)).toEncoded() + ' '
            + folder->sidebarDisplayName().toUtf8() + '\n';
        QTRY_COMPARE(readAll(bookmarks()), userLines + entry);
        QTRY_COMPARE(log.messages().filter(u"side bar entries written"_s).size(), 1);
        QVERIFY(!log.all().contains(u"ASSERT"_s));

        // A second folder, then the first one removed: the user's lines stay, one entry per folder.
        auto *second = _fm->addFolder(state, definition(u"side2"_s, dir(u"side/Photos"_s), u"/Photos"_s));
        QVERIFY(second);
        const auto secondEntry = QUrl::fromLocalFile(QDir::cleanPath(second->path())).toEncoded() + ' '
            + second->sidebarDisplayName().toUtf8() + '\n';
        QTRY_COMPARE(readAll(bookmarks()), userLines + entry + secondEntry);
        _fm->removeFolder(folder);
        QTRY_COMPARE(readAll(bookmarks()), userLines + secondEntry);

        // Off: only the own entries go, also one whose folder is gone.
        helper.setShowInExplorerNavigationPane(false);
        QTRY_COMPARE(readAll(bookmarks()), userLines);
    }

    // --- lock watcher ------------------------------------------------------------------------------------------

    void lockWatcherAnnouncesOnce_data()
    {
        QTest::addColumn<FileLockTest::Holder>("holder");
        QTest::newRow("ofd write lock") << FileLockTest::Holder::OfdWriteLock;
        QTest::newRow("flock") << FileLockTest::Holder::FlockExclusive;
    }

    void lockWatcherAnnouncesOnce()
    {
        QFETCH(FileLockTest::Holder, holder);
        const auto held = _dirs.filePath(u"held.odt"_s);
        const auto gone = _dirs.filePath(u"gone.odt"_s);
        QVERIFY(writeFile(held, "doc"));
        QVERIFY(writeFile(gone, "doc"));
        int fd = -1;
        FileLockTest::holdFile(held, holder, &fd);

        LockWatcher watcher;
        QSignalSpy unlocked(&watcher, &LockWatcher::fileUnlocked);
        watcher.setCheckInterval(50ms);
        watcher.addFile(held);
        watcher.addFile(held);
        watcher.addFile(gone);
        QVERIFY(QFile::remove(gone));
        // A deleted file counts as released; the held one stays watched.
        QTRY_COMPARE(unlocked.size(), 1);
        QCOMPARE(unlocked.first().first().toString(), gone);
        QVERIFY(watcher.contains(held));
        // Further passes while it is held announce nothing more.
        watcher.setCheckInterval(20s);
        QMetaObject::invokeMethod(&watcher, "checkFiles");
        QMetaObject::invokeMethod(&watcher, "checkFiles");
        QCOMPARE(unlocked.size(), 1);
        watcher.setCheckInterval(50ms);

        ::close(fd);
        QTRY_COMPARE(unlocked.size(), 2);
        QCOMPARE(unlocked.last().first().toString(), held);
        QVERIFY(!watcher.contains(held));
    }
};

QTEST_MAIN(TestFolderMan)
#include "testfolderman.moc"
