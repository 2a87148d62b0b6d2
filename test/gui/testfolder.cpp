// The sync folder object against the test server: whole runs up and down, the ETag check, local changes reaching
// the folder, the mass-deletion question, pauses for the terms of service, virtual files switched on and off, locked
// documents, encrypted folders taken off the disk and the size-limit notices.

#include "activity.h"
#include "configfile.h"
#include "discoveryphase.h"
#include "folder.h"
#include "folderwatcher.h"
#include "logger.h"
#include "requestetagjob.h"
#include "syncfixture.h"
#include "userprompt.h"

#include "davjobtestutils.h"
#include "foldertestutils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using FolderTest::pluginDir;
using FolderTest::runOnce;
const QString &suffix = FolderTest::placeholderSuffix;

using FolderTest::ManualAccountState;

QStringList guiLogTexts(const QSignalSpy &spy)
{
    QStringList texts;
    for (const auto &args : spy) {
        texts << args.at(1).toString();
    }
    return texts;
}

} // namespace

class TestFolder : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    std::unique_ptr<BrelmontTestServer> _server;
    std::unique_ptr<SyncFixture> _fx;
    QExplicitlySharedDataPointer<ManualAccountState> _state;
    // Stands for the folder manager: records what the folders ask for, and runs a queued folder when told.
    FakeSyncFolders _syncFolders;
    FakeFolderCommands _folderCommands { &_syncFolders };

    FolderDefinition definition(Vfs::Mode mode = Vfs::Off) const
    {
        FolderDefinition def;
        def.alias = u"docs"_s;
        def.localPath = _fx->localRoot();
        def.journalPath = QFileInfo(_fx->journal().databaseFilePath()).fileName();
        def.targetPath = u"/Sync"_s;
        def.virtualFilesMode = mode;
        return def;
    }

    std::unique_ptr<Folder> makeFolder(const FolderDefinition &def, std::unique_ptr<Vfs> vfs = {})
    {
        _fx->journal().close();
        auto folder = std::make_unique<Folder>(def, _state.data(), std::move(vfs));
        _syncFolders.track(folder.get());
        _fx->useJournalOf(folder->journalDb());
        return folder;
    }

    // The folder with its watcher's watches in place, after a full run: the runs after it read from the disk only
    // what was reported. The drive refuses the probe file each run makes in the root (a folder of that name is in
    // the way), so the runs write nothing the watcher could report. Null when any of it failed.
    std::unique_ptr<Folder> watchedFolderAfterAFullRun()
    {
        if (!_fx->mkLocalDir(u".vorlan-drive-probe.~0"_s)) {
            return {};
        }
        auto folder = makeFolder(definition());
        folder->registerFolderWatcher();
        const auto *watcher = folder->folderWatcher();
        if (!watcher
            || !QTest::qWaitFor([&] { return watcher->isReady() && watcher->testNotificationPath().isEmpty(); })
            || runOnce(*folder).status() != SyncResult::Success) {
            return {};
        }
        return folder;
    }

    // The stored groups of the folder's alias.
    QStringList storedGroups() { return FolderTest::storedGroups(*_state, u"docs"_s); }

private slots:
    void initTestCase()
    {
        QVERIFY(_config.isValid());
        QVERIFY(ConfigFile::setConfDir(_config.path()));
        SyncEngine::minimumFileAgeForUpload = 0ms;
        Folder::setTimings({ 50ms, 300ms });
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        QCoreApplication::setLibraryPaths({ pluginDir });
    }

    void cleanupTestCase()
    {
        UserPrompt::setAnswerer({});
    }

    void init()
    {
        _fx = std::make_unique<SyncFixture>(*_server);
        QCOMPARE(_fx->setUp(), QString());
        _fx->journal().close();
        _state = QExplicitlySharedDataPointer<ManualAccountState>(new ManualAccountState(_fx->account()));
        _state->set(AccountState::Connected);
        _syncFolders.clearRecorded();
        _folderCommands.clearRecorded();
        _syncFolders.runScheduled = false;
        _syncFolders.tracked.clear();
        ConfigFile cfg;
        cfg.setPromptDeleteFiles(true);
        cfg.setNewBigFolderSizeLimit(false, 500);
        cfg.setStopSyncingExistingFoldersOverLimit(false);
        QCoreApplication::setLibraryPaths({ pluginDir });
    }

    void cleanup()
    {
        UserPrompt::setAnswerer({});
        _fx.reset();
    }

    // --- runs --------------------------------------------------------------------------------------------------

    void runSyncsBothWays()
    {
        QVERIFY(_fx->writeLocal(u"up.txt"_s, "from here"));
        QVERIFY(_fx->mkRemoteDir(u"sub"_s));
        QVERIFY(_fx->putRemote(u"sub/down.txt"_s, "from there"));
        auto folder = makeFolder(definition());
        QCOMPARE(folder->syncResult().status(), SyncResult::NotYetStarted);
        QVERIFY(folder->canSync());

        QSignalSpy started(folder.get(), &Folder::syncStarted);
        QSignalSpy guiLog(Logger::instance(), &Logger::guiLog);
        QElapsedTimer sinceEngineEnd;
        connect(&folder->syncEngine(), &SyncEngine::finished, this, [&] { sinceEngineEnd.start(); });
        const auto result = runOnce(*folder);
        QCOMPARE(started.count(), 1);
        QCOMPARE(result.status(), SyncResult::Success);
        // transfers alone are not told about
        QCOMPARE(guiLog.count(), 0);
        // syncFinished comes the configured delay after the engine's end
        QVERIFY(sinceEngineEnd.elapsed() >= 45);

        QString error;
        const QMap<QString, QByteArray> expected { { u"up.txt"_s, "from here" }, { u"sub/"_s, {} },
            { u"sub/down.txt"_s, "from there" } };
        QCOMPARE(_fx->localTree(), expected);
        QCOMPARE(_fx->remoteTree(&error), expected);
        QCOMPARE(error, QString());
        QCOMPARE(_fx->checkInSync(), QString());
        QVERIFY(folder->rootFileId() != 0);
        QCOMPARE(folder->lastEtag(), _fx->remoteEtag(QString()));
        QCOMPARE(folder->consecutiveFailingSyncs(), 0);
    }

    // A limit stored above what the settings' box offers (the settings file may hold any number of KBytes) is a
    // limit like any other: the run under it syncs both ways.
    void aStoredLimitPastTheBoxStillSyncs()
    {
        QVERIFY(_fx->writeLocal(u"up.txt"_s, "from here"));
        QVERIFY(_fx->putRemote(u"down.txt"_s, "from there"));
        const auto account = _fx->account();
        account->setUploadLimitSetting(Account::AccountNetworkTransferLimitSetting::ManualLimit);
        account->setUploadLimit(3'000'000);
        account->setDownloadLimitSetting(Account::AccountNetworkTransferLimitSetting::ManualLimit);
        account->setDownloadLimit(5'000'000);
        auto folder = makeFolder(definition());
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        const QMap<QString, QByteArray> expected { { u"up.txt"_s, "from here" }, { u"down.txt"_s, "from there" } };
        QCOMPARE(_fx->localTree(), expected);
        QString error;
        QCOMPARE(_fx->remoteTree(&error), expected);
        QCOMPARE(error, QString());
    }

    // A folder whose local path is unusable exists all the same, in SetupError, and cannot sync.
    void unusableLocalPathIsSetupError_data()
    {
        QTest::addColumn<bool>("makeFile");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << false << u"Please choose a different location. The folder %1 doesn't exist."_s;
        QTest::newRow("a file") << true << u"Please choose a different location. %1 isn't a valid folder."_s;
    }

    void unusableLocalPathIsSetupError()
    {
        QFETCH(bool, makeFile);
        QFETCH(QString, message);
        if (makeFile) {
            QVERIFY(_fx->writeLocal(u"plain"_s));
        }
        auto def = definition();
        def.localPath = _fx->localRoot() + u"plain"_s;
        def.journalPath = _fx->localRoot() + u"other.db"_s;
        auto folder = makeFolder(def);
        QCOMPARE(folder->syncResult().status(), SyncResult::SetupError);
        QCOMPARE(folder->syncResult().errorStrings(), QStringList { message.arg(def.localPath) });
        QVERIFY(!folder->canSync());
    }

    void pausedAndBusyRuns()
    {
        QVERIFY(_fx->writeLocal(u"a.txt"_s));
        auto folder = makeFolder(definition());
        QSignalSpy started(folder.get(), &Folder::syncStarted);
        // A second start while the engine runs is refused: no second run, the first one ends as usual.
        connect(&folder->syncEngine(), &SyncEngine::started, folder.get(), [&] {
            QVERIFY(folder->isBusy());
            folder->startSync();
        });
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        QCOMPARE(started.count(), 1);
        disconnect(&folder->syncEngine(), &SyncEngine::started, folder.get(), nullptr);

        QSignalSpy paused(folder.get(), &Folder::syncPausedChanged);
        folder->setSyncPaused(true);
        QCOMPARE(paused.count(), 1);
        QVERIFY(!folder->canSync());
        QCOMPARE(runOnce(*folder).status(), SyncResult::Paused);
    }

    // A folder's run starts as the console's does: the server's listing of the sync folder is sent as the run is
    // queued and serves that run, one listing per run. A start terminated before its engine began drops it, and the
    // run after it lists the folder once of its own.
    void runStartsWithTheFolderListedAhead()
    {
        QVERIFY(_fx->putRemote(u"there.txt"_s, "there"));
        auto folder = makeFolder(definition());
        const auto listingsAhead
            = [&folder] { return folder->syncEngine().findChildren<DiscoverySingleDirectoryJob *>().size(); };
        const auto rootListings = [this] {
            int count = 0;
            const auto requests = _server->requests();
            for (const auto &request : requests) {
                const auto object = request.toObject();
                count += object.value(u"method"_s).toString() == u"PROPFIND"_s
                    && object.value(u"decoded_path"_s).toString().endsWith(u"/Sync/"_s);
            }
            return count;
        };

        QVERIFY(_server->clearRequests());
        QSignalSpy finished(folder.get(), &Folder::syncFinished);
        folder->startSync();
        QCOMPARE(listingsAhead(), 1);
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.constFirst().constFirst().value<SyncResult>().status(), SyncResult::Success);
        QCOMPARE(rootListings(), 1);
        QCOMPARE(_fx->localTree().value(u"there.txt"_s), QByteArray("there"));

        QVERIFY(_fx->putRemote(u"later.txt"_s, "later"));
        folder->startSync();
        QCOMPARE(listingsAhead(), 1);
        folder->slotTerminateSync();
        QTRY_COMPARE(listingsAhead(), 0);
        QTRY_VERIFY(!folder->isBusy());
        QVERIFY(_server->clearRequests());
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        QCOMPARE(rootListings(), 1);
        QCOMPARE(_fx->localTree().value(u"later.txt"_s), QByteArray("later"));
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // --- run notices ---------------------------------------------------------------------------------------------

    // Failed uploads, or files changed on both sides, end in one notice that names the first file and counts the
    // others, in words that read right for one other file and for several.
    void runNoticesForErrors_data()
    {
        QTest::addColumn<bool>("conflicts");
        QTest::addColumn<int>("failing");
        QTest::addColumn<QString>("notice");
        QTest::newRow("one file")
            << false << 1 << u"^bad0\\.txt could not be synced due to an error\\. See the log for details\\.$"_s;
        QTest::newRow("two files")
            << false << 2
            << u"^bad\\d\\.txt and 1 other file could not be synced due to errors\\. See the log for details\\.$"_s;
        QTest::newRow("three files")
            << false << 3
            << u"^bad\\d\\.txt and 2 other files could not be synced due to errors\\. See the "
               "log for details\\.$"_s;
        QTest::newRow("one conflict")
            << true << 1 << u"^bad0\\.txt has a sync conflict\\. Please check the conflict file!$"_s;
        QTest::newRow("two conflicts")
            << true << 2 << u"^bad\\d\\.txt and 1 other file have sync conflicts\\.$"_s;
        QTest::newRow("three conflicts")
            << true << 3 << u"^bad\\d\\.txt and 2 other files have sync conflicts\\.$"_s;
    }

    void runNoticesForErrors()
    {
        QFETCH(bool, conflicts);
        QFETCH(int, failing);
        QFETCH(QString, notice);
        QVERIFY(_fx->writeLocal(u"good.txt"_s));
        for (int i = 0; i < failing; ++i) {
            QVERIFY(_fx->writeLocal(u"bad%1.txt"_s.arg(i), "here"));
            if (conflicts) {
                QVERIFY(_fx->putRemote(u"bad%1.txt"_s.arg(i), "on the server"));
            }
        }
        if (!conflicts) {
            QVERIFY(_server->addFault(DavJobTest::statusRule(u"PUT"_s, u"Sync/bad"_s, 403, {}, {}, failing)));
        }
        auto folder = makeFolder(definition());
        QSignalSpy guiLog(Logger::instance(), &Logger::guiLog);
        runOnce(*folder);
        QCOMPARE(guiLog.count(), 1);
        QCOMPARE(guiLog.first().at(0).toString(), u"Sync Activity"_s);
        QVERIFY2(QRegularExpression(notice).match(guiLog.first().at(1).toString()).hasMatch(),
            qPrintable(guiLog.first().at(1).toString()));
    }

    // --- the ETag check ----------------------------------------------------------------------------------------

    void etagCheckDecidesWhetherToRun()
    {
        QVERIFY(_fx->putRemote(u"a.txt"_s));
        auto folder = makeFolder(definition());
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        // The run downloaded a file: the check runs by itself after syncFinished, and finds what the engine saw.
        QTRY_COMPARE(_syncFolders.etagJobs, 1);
        QTRY_VERIFY(!folder->findChild<RequestEtagJob *>());
        QCOMPARE(_syncFolders.runRequests, 0);

        // A change on the server changes the root's ETag: one run is asked for.
        QVERIFY(_fx->putRemote(u"b.txt"_s));
        folder->slotRunEtagJob();
        QTRY_COMPARE(_syncFolders.runRequests, 1);
        QCOMPARE(folder->lastEtag(), _fx->remoteEtag(QString()));

        // While one request exists, no second one is made.
        QVERIFY(_server->clearRequests());
        folder->slotRunEtagJob();
        folder->slotRunEtagJob();
        QCOMPARE(_syncFolders.etagJobs, 3);
        QTRY_VERIFY(!folder->findChild<RequestEtagJob *>());
        QCOMPARE(_syncFolders.runRequests, 1);

        // Paused or disconnected folders make no request at all.
        folder->setSyncPaused(true);
        folder->slotRunEtagJob();
        folder->setSyncPaused(false);
        _state->set(AccountState::Disconnected);
        folder->slotRunEtagJob();
        QCOMPARE(_syncFolders.etagJobs, 3);
        QCOMPARE(DavJobTest::requestsTo(*_server, u"/Sync"_s).size(), 1);
    }

    // A run that asks for another one (here: a folder the server fails to list) is followed by the next as soon
    // as the quiet period is over, three times in a row at most; a run that asks for none starts the count anew.
    void followUpRunsAreCapped()
    {
        QVERIFY(_fx->mkRemoteDir(u"sub"_s));
        QVERIFY(_fx->putRemote(u"sub/a.txt"_s, "below"));
        QVERIFY(_server->addFault(DavJobTest::statusRule(u"PROPFIND"_s, u"/Sync/sub"_s, 500, {}, {}, -1)));
        auto folder = makeFolder(definition());
        _syncFolders.runScheduled = true;
        QSignalSpy started(folder.get(), &Folder::syncStarted);
        QSignalSpy finished(folder.get(), &Folder::syncFinished);

        folder->startSync();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 4, 60000);
        QCOMPARE(started.count(), 4);
        QCOMPARE(_syncFolders.runRequests, 3);
        QCOMPARE(folder->consecutiveFollowUpSyncs(), 4);
        // The fourth asked for a fifth in vain: nothing waits to queue the folder again.
        QVERIFY(!folder->isScheduledSoon());
        QVERIFY(!folder->isSyncRunning());

        // The server lists the folder again: that run needs no other, and the count starts anew.
        QVERIFY(_server->clearFaults());
        _syncFolders.runScheduled = false;
        QVERIFY(runOnce(*folder).status() != SyncResult::Undefined);
        QCOMPARE(folder->syncEngine().isAnotherSyncNeeded(), NoFollowUp);
        QCOMPARE(folder->consecutiveFollowUpSyncs(), 0);
        QCOMPARE(_syncFolders.runRequests, 3);
        QVERIFY(!folder->isScheduledSoon());
    }

    // --- local changes -----------------------------------------------------------------------------------------

    // The journal is trusted for unchanged folders only after a full look at the disk made while the watcher had
    // its watches in place: a file written before then is reported by nobody, so the runs until then read the disk.
    void journalTrustedOnlyOnceTheWatcherIsInPlace()
    {
        auto folder = makeFolder(definition());
        QVERIFY(_fx->writeLocal(u"first.txt"_s, "1"));
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);

        // The watcher starts; its watches are not in place before its thread reports them.
        folder->registerFolderWatcher();
        QVERIFY(folder->folderWatcher() && !folder->folderWatcher()->isReady());
        QVERIFY(_fx->writeLocal(u"unreported.txt"_s, "2"));
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(), LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
        QString error;
        QCOMPARE(_fx->remoteTree(&error).value(u"unreported.txt"_s), QByteArray("2"));

        // A full run with the watches in place: the next one may read the journal for what nobody reported.
        QTRY_VERIFY(folder->folderWatcher()->isReady());
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(),
            LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem);
        QCOMPARE(error, QString());
    }

    // A user's write reaches the watcher, the folder waits for the quiet period and asks for one run.
    void localChangeSchedulesOneRun()
    {
        auto folder = makeFolder(definition());
        folder->registerFolderWatcher();
        QVERIFY(folder->folderWatcher());
        QTRY_VERIFY(folder->folderWatcher()->isReady());
        // Repeated batches are the watcher's own business: here every write counts.
        auto timings = folder->folderWatcher()->timings();
        timings.repeatedBatchMs = 0;
        folder->folderWatcher()->setTimings(timings);
        QSignalSpy changed(folder.get(), &Folder::watchedFileChangedExternally);

        // Each change restarts the quiet period: a burst queues the folder once.
        for (int i = 0; i < 5; ++i) {
            QVERIFY(_fx->writeLocal(u"burst.txt"_s, QByteArray::number(i), SyncFixture::defaultMtime + i));
            QTRY_VERIFY(changed.count() > i);
            QVERIFY(folder->isScheduledSoon());
        }
        QCOMPARE(_syncFolders.runRequests, 0);
        QTRY_COMPARE(_syncFolders.runRequests, 1);
        QVERIFY(!folder->isScheduledSoon());

        // The scheduled run reads the touched path and uploads it.
        _syncFolders.runScheduled = true;
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        QString error;
        QCOMPARE(_fx->remoteTree(&error).value(u"burst.txt"_s), QByteArray("4"));
    }

    // A second save of a file, reported like the first one a moment later, is news once a run (Sync now, a push
    // notification) has taken the first: it queues a run, and that run's partial look at the disk reads it.
    void saveRepeatedAfterARunTookTheFirstIsSynced()
    {
        QVERIFY(_fx->writeBoth(u"doc.txt"_s, "draft"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        auto folder = watchedFolderAfterAFullRun();
        QVERIFY(folder);
        // However slow the machine, both saves fall into one window for repeated batches.
        auto timings = folder->folderWatcher()->timings();
        timings.repeatedBatchMs = 600000;
        folder->folderWatcher()->setTimings(timings);
        QSignalSpy changed(folder.get(), &Folder::watchedFileChangedExternally);

        QVERIFY(_fx->writeLocal(u"doc.txt"_s, "first save", SyncFixture::defaultMtime + 1));
        QTRY_VERIFY(!changed.isEmpty());
        QTRY_VERIFY(!folder->isScheduledSoon());
        const int runRequests = _syncFolders.runRequests;
        const auto changes = changed.count();
        // A run started for another reason takes the reported path and uploads what it reads.
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        QString error;
        QCOMPARE(_fx->remoteTree(&error).value(u"doc.txt"_s), QByteArray("first save"));

        // The same save, reported as before: the folder hears of it and queues a run.
        QVERIFY(_fx->writeLocal(u"doc.txt"_s, "second save", SyncFixture::defaultMtime + 2));
        QTRY_VERIFY(changed.count() > changes);
        QCOMPARE(changed.last().first().toString(), _fx->localPath(u"doc.txt"_s));
        QTRY_VERIFY(_syncFolders.runRequests > runRequests);

        // The queued run reads the path, not trusting the journal's note of the first save.
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(),
            LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem);
        QCOMPARE(_fx->remoteTree(&error).value(u"doc.txt"_s), QByteArray("second save"));
        QCOMPARE(error, QString());
    }

    // A run for one file (as Edit locally asks for) reads only that file's folder: what the watcher reported
    // elsewhere before it is left for the next run, which still reads it from the disk, though its folder is not on
    // the way to anything reported since.
    void changesReportedBeforeAOneFileRunAreSynced()
    {
        QVERIFY(_fx->mkBothDirs(u"a"_s) && _fx->mkBothDirs(u"sub"_s));
        QVERIFY(_fx->writeBoth(u"a/doc.txt"_s, "draft"));
        QVERIFY(_fx->writeBoth(u"sub/other.txt"_s, "other"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        auto folder = watchedFolderAfterAFullRun();
        QVERIFY(folder);
        QSignalSpy changed(folder.get(), &Folder::watchedFileChangedExternally);

        const int runRequests = _syncFolders.runRequests;
        QVERIFY(_fx->writeLocal(u"a/doc.txt"_s, "edited", SyncFixture::defaultMtime + 1));
        QTRY_VERIFY(!changed.isEmpty());
        // the quiet period after the write's last report is over
        QTRY_VERIFY(_syncFolders.runRequests > runRequests);
        QString error;
        QVERIFY(_fx->putRemote(u"sub/other.txt"_s, "other, newer", SyncFixture::defaultMtime + 1));

        auto subItem = SyncFileItemPtr::create();
        subItem->_path = u"sub"_s;
        subItem->_type = ROdidEnums::ItemTypeDirectory;
        subItem->_direction = SyncFileItem::Down;
        subItem->_instruction = ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA;
        folder->syncEngine().setSingleItemDiscoveryOptions({ u"sub"_s, u"sub/other.txt"_s, subItem });
        const int requestsBeforeTheOneFileRun = _syncFolders.runRequests;
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        QCOMPARE(_fx->localTree().value(u"sub/other.txt"_s), QByteArray("other, newer"));
        QCOMPARE(_fx->remoteTree(&error).value(u"a/doc.txt"_s), QByteArray("draft"));

        // the run after it comes by itself
        folder->syncEngine().setSingleItemDiscoveryOptions({});
        QTRY_VERIFY(_syncFolders.runRequests > requestsBeforeTheOneFileRun);
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        QCOMPARE(folder->syncEngine().lastLocalDiscoveryStyle(),
            LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem);
        QCOMPARE(_fx->remoteTree(&error).value(u"a/doc.txt"_s), QByteArray("edited"));
        QCOMPARE(error, QString());
    }

    // A program that keeps its file open while it writes (a log): its write queues a run without a close, and the
    // run uploads what was written while the file is still open.
    void writeIntoAFileKeptOpenIsSynced()
    {
        QVERIFY(_fx->writeBoth(u"log.txt"_s, "first\n"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        auto folder = makeFolder(definition());
        folder->registerFolderWatcher();
        QVERIFY(folder->folderWatcher());
        QTRY_VERIFY(folder->folderWatcher()->isReady());
        QSignalSpy changed(folder.get(), &Folder::watchedFileChangedExternally);

        QFile log(_fx->localPath(u"log.txt"_s));
        QVERIFY(log.open(QIODevice::Append));
        QVERIFY(log.write("second\n") == 7 && log.flush());
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 30000);
        QCOMPARE(changed.first().first().toString(), _fx->localPath(u"log.txt"_s));
        QTRY_COMPARE(_syncFolders.runRequests, 1);

        _syncFolders.runScheduled = true;
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        QVERIFY(log.isOpen());
        QString error;
        QCOMPARE(_fx->remoteTree(&error).value(u"log.txt"_s), QByteArray("first\nsecond\n"));
        QCOMPARE(error, QString());
    }

    // What becomes of one reported change; the folder's own runs and unchanged files queue nothing.
    void changeFilters_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("touchContent");
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("schedules");

        QTest::newRow("outside the folder") << u"/elsewhere/x.txt"_s << false << 0 << false;
        QTest::newRow("excluded name") << u"x.txt~"_s << true << 0 << false;
        QTest::newRow("unchanged synced file") << u"synced.txt"_s << false << 0 << false;
        QTest::newRow("changed synced file") << u"synced.txt"_s << true << 0 << true;
        QTest::newRow("unchanged but released by its program") << u"synced.txt"_s << false << 1 << true;
        QTest::newRow("new file") << u"new.txt"_s << true << 0 << true;
        QTest::newRow("conflict copy of an excluded pattern")
            << u"synced (conflicted copy 2024-01-01 000000).txt~"_s << true << 0 << true;
    }

    void changeFilters()
    {
        QFETCH(QString, path);
        QFETCH(bool, touchContent);
        QFETCH(int, reason);
        QFETCH(bool, schedules);

        QVERIFY(_fx->writeBoth(u"synced.txt"_s, "same"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        auto folder = makeFolder(definition());
        folder->syncEngine().excludedFiles().addManualExclude(u"*~"_s);
        QVERIFY(folder->reloadExcludes());
        if (touchContent) {
            QVERIFY(_fx->writeLocal(path, "changed content", SyncFixture::defaultMtime + 10));
        }
        const QString absolute = path.startsWith(u'/') ? path : folder->path() + path;
        QSignalSpy changed(folder.get(), &Folder::watchedFileChangedExternally);
        folder->slotWatchedPathChanged(absolute, static_cast<Folder::ChangeReason>(reason));
        QCOMPARE(folder->isScheduledSoon(), schedules);
        QCOMPARE(changed.count(), schedules ? 1 : 0);
        if (schedules) {
            QTRY_COMPARE(_syncFolders.runRequests, 1);
        }
    }

    // Files the engine itself just wrote are recorded for the next discovery but queue no run.
    void engineWritesQueueNothing()
    {
        QVERIFY(_fx->putRemote(u"fresh.txt"_s, "downloaded"));
        auto folder = makeFolder(definition());
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        QVERIFY(folder->syncEngine().wasFileTouched(folder->path() + u"fresh.txt"_s));
        folder->slotWatchedPathChanged(QString(folder->path() + u"fresh.txt"_s), Folder::ChangeReason::Other);
        QVERIFY(!folder->isScheduledSoon());
        QCOMPARE(_syncFolders.runRequests, 0);
    }

    // --- the mass-deletion question ----------------------------------------------------------------------------

    void massDeletionAnswers_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("deletedOnServer");
        QTest::addColumn<bool>("recordsCleared");

        QTest::newRow("proceed") << int(QMessageBox::Discard) << true << false;
        QTest::newRow("restore") << int(QMessageBox::RestoreDefaults) << false << true;
        QTest::newRow("closed without a choice") << int(QMessageBox::NoButton) << false << false;
    }

    void massDeletionAnswers()
    {
        QFETCH(int, answer);
        QFETCH(bool, deletedOnServer);
        QFETCH(bool, recordsCleared);

        for (const auto *name : { "a.txt", "b.txt", "c.txt" }) {
            QVERIFY(_fx->writeBoth(QString::fromLatin1(name)));
        }
        auto folder = makeFolder(definition());
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        for (const auto *name : { "a.txt", "b.txt", "c.txt" }) {
            QVERIFY(_fx->removeLocal(QString::fromLatin1(name)));
        }

        QStringList asked;
        bool pausedWhileAsked = false;
        UserPrompt::setAnswerer([&](const UserPrompt::Question &question) {
            asked << question.title;
            pausedWhileAsked = folder->syncPaused();
            return static_cast<QMessageBox::StandardButton>(answer);
        });
        runOnce(*folder);
        QCOMPARE(asked, QStringList { u"Remove all files?"_s });
        QVERIFY(pausedWhileAsked);
        QVERIFY(!folder->syncPaused());

        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(remote.isEmpty(), deletedOnServer);
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb()->getFileRecord(u"a.txt"_s, &record));
        QCOMPARE(!record.isValid(), recordsCleared || deletedOnServer);
        QCOMPARE(_syncFolders.runRequests, recordsCleared ? 1 : 0);
        if (!deletedOnServer) {
            // The next run restores the files when restore was chosen, and asks again when the box was closed.
            asked.clear();
            runOnce(*folder);
            QCOMPARE(asked.size(), recordsCleared ? 0 : 1);
            QCOMPARE(_fx->localTree().size(), recordsCleared ? 3 : 0);
            QCOMPARE(_fx->remoteTree(&error).size(), 3);
        }
    }

    // --- pauses for the terms of service -----------------------------------------------------------------------

    void termsOfServicePause_data()
    {
        QTest::addColumn<bool>("userPaused");
        QTest::newRow("running folder") << false;
        QTest::newRow("folder the user paused") << true;
    }

    void termsOfServicePause()
    {
        QFETCH(bool, userPaused);
        auto folder = makeFolder(definition());
        folder->setSyncPaused(userPaused);

        _state->set(AccountState::NeedToSignTermsOfService);
        Q_EMIT _state->termsOfServiceChanged(_fx->account(), AccountState::NeedToSignTermsOfService);
        QVERIFY(folder->syncPaused());
        QCOMPARE(folder->isPausedForTermsOfService(), !userPaused);
        // the pause is stored
        QVERIFY(_state->settings()->value(u"Folders/docs/paused"_s).toBool());

        _state->set(AccountState::Connected);
        Q_EMIT _state->termsOfServiceChanged(_fx->account(), AccountState::Connected);
        QCOMPARE(folder->syncPaused(), userPaused);
        QCOMPARE(_state->settings()->value(u"Folders/docs/paused"_s).toBool(), userPaused);
    }

    // --- virtual files -----------------------------------------------------------------------------------------

    // With only the suffix plug-in installed, switching on converts the folder, new server files arrive as
    // placeholders, and switching off brings back full files.
    void suffixModeOnAndOff()
    {
        QTemporaryDir plugins;
        QVERIFY(
            QFile::link(pluginDir + u"/vorlansync_vfs_suffix.so"_s, plugins.filePath(u"vorlansync_vfs_suffix.so"_s)));
        QCoreApplication::setLibraryPaths({ plugins.path() });
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);

        QVERIFY(_fx->writeBoth(u"kept.txt"_s, "full"));
        auto folder = makeFolder(definition());
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        QVERIFY(folder->supportsSelectiveSync());

        folder->setVirtualFilesEnabled(true);
        // What the settings page does with it: new server files stay online until asked for.
        folder->setRootPinState(PinState::Unspecified);
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::WithSuffix);
        QCOMPARE(folder->vfs().mode(), Vfs::WithSuffix);
        QVERIFY(folder->virtualFilesEnabled());
        QVERIFY(!folder->supportsSelectiveSync());
        QCOMPARE(storedGroups(), QStringList { u"FoldersWithPlaceholders"_s });
        {
            const auto settings = _state->settings();
            QCOMPARE(settings->value(u"FoldersWithPlaceholders/docs/virtualFilesMode"_s).toString(), u"suffix"_s);
        }

        QVERIFY(_fx->putRemote(u"new.txt"_s, "on demand"));
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        auto tree = _fx->localTree();
        QCOMPARE(tree.value(u"kept.txt"_s), QByteArray("full"));
        QVERIFY(tree.contains(u"new.txt"_s + suffix));
        QVERIFY(!tree.contains(u"new.txt"_s));

        folder->setVirtualFilesEnabled(false);
        QCOMPARE(folder->vfs().mode(), Vfs::Off);
        QVERIFY(!folder->virtualFilesEnabled());
        QCOMPARE(storedGroups(), QStringList { u"Folders"_s });
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        tree = _fx->localTree();
        QCOMPARE(tree.value(u"new.txt"_s), QByteArray("on demand"));
        QVERIFY(!tree.contains(u"new.txt"_s + suffix));
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // Without any plug-in, switching on leaves the folder as it is, with its backend.
    void switchOnWithoutPluginKeepsTheMode()
    {
        QTemporaryDir empty;
        QCoreApplication::setLibraryPaths({ empty.path() });
        auto folder = makeFolder(definition());
        folder->setVirtualFilesEnabled(true);
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::Off);
        QCOMPARE(folder->vfs().mode(), Vfs::Off);
        QCOMPARE(storedGroups(), QStringList { u"Folders"_s });
    }

    // A legacy suffix definition asks for Cloud Files; where that backend cannot be had it keeps the suffix
    // backend and is saved once.
    void legacyUpgradeWithoutCloudFiles()
    {
        QTemporaryDir plugins;
        QVERIFY(
            QFile::link(pluginDir + u"/vorlansync_vfs_suffix.so"_s, plugins.filePath(u"vorlansync_vfs_suffix.so"_s)));
        QCoreApplication::setLibraryPaths({ plugins.path() });
        auto def = definition(Vfs::WithSuffix);
        def.vfsUpgradePending = true;
        auto folder = makeFolder(def, createVfsFromPlugin(Vfs::WithSuffix));
        QCOMPARE(folder->vfs().mode(), Vfs::WithSuffix);
        QCOMPARE(folder->definition().virtualFilesMode, Vfs::WithSuffix);
        QCOMPARE(storedGroups(), QStringList { u"FoldersWithPlaceholders"_s });
    }

    void hydrateOnRequest()
    {
        QTemporaryDir plugins;
        QVERIFY(
            QFile::link(pluginDir + u"/vorlansync_vfs_suffix.so"_s, plugins.filePath(u"vorlansync_vfs_suffix.so"_s)));
        QCoreApplication::setLibraryPaths({ plugins.path() });
        QVERIFY(_fx->putRemote(u"doc.txt"_s, "content"));
        auto folder = makeFolder(definition(Vfs::WithSuffix), createVfsFromPlugin(Vfs::WithSuffix));
        folder->setRootPinState(PinState::Unspecified);
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        QVERIFY(_fx->localTree().contains(u"doc.txt"_s + suffix));

        // Not in the journal: nothing happens.
        folder->implicitlyHydrateFile(u"missing.txt"_s);
        QCOMPARE(_syncFolders.runRequests, 0);

        // The user opened the placeholder: that is the name the request comes with.
        const QString placeholder = u"doc.txt"_s + suffix;
        QVERIFY(folder->vfs().setPinState(placeholder, PinState::OnlineOnly));
        folder->implicitlyHydrateFile(placeholder);
        QCOMPARE(_syncFolders.runRequests, 1);
        QCOMPARE(*folder->vfs().pinState(placeholder), PinState::Unspecified);
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        QCOMPARE(_fx->localTree().value(u"doc.txt"_s), QByteArray("content"));
    }

    // --- locked documents --------------------------------------------------------------------------------------

    void lockedDocumentsAreLockedAndUnlocked()
    {
        _fx->account()->setCapabilities({ { u"files"_s, QVariantMap { { u"locking"_s, u"1.0"_s } } } });
        QVERIFY(_fx->writeBoth(u"report.odt"_s, "doc"));
        auto folder = makeFolder(definition());
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        QVERIFY(_server->clearRequests());

        const QString document = folder->path() + u"report.odt"_s;
        QSignalSpy started(folder.get(), &Folder::syncStarted);
        QSignalSpy finished(folder.get(), &Folder::syncFinished);
        folder->slotLockedFilesFound({ document, folder->path() + u"unknown.odt"_s });
        QTRY_COMPARE(started.count(), 1);
        QVERIFY(finished.wait(60000));
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb()->getFileRecord(u"report.odt"_s, &record));
        QVERIFY(record._lockstate._locked);

        folder->slotFilesLockReleased({ document });
        QTRY_COMPARE(started.count(), 2);
        QVERIFY(finished.wait(60000));

        QStringList methods;
        for (const auto &entry : DavJobTest::requestsTo(*_server, u".odt"_s)) {
            const auto method = entry.value(u"method"_s).toString();
            if (method == u"LOCK"_s || method == u"UNLOCK"_s) {
                methods << method + u' ' + entry.value(u"path"_s).toString().section(u'/', -1);
            }
        }
        QCOMPARE(methods, (QStringList { u"LOCK report.odt"_s, u"UNLOCK report.odt"_s }));
    }

    // --- encrypted folders -------------------------------------------------------------------------------------

    void encryptedFoldersAreBlocked()
    {
        auto folder = makeFolder(definition());
        auto *journal = folder->journalDb();
        const auto put = [journal](const QByteArray &path, bool encrypted) {
            SyncJournalFileRecord rec;
            rec._path = path;
            rec._type = ROdidEnums::ItemTypeDirectory;
            rec._etag = "e";
            rec._fileId = path;
            rec._modtime = SyncFixture::defaultMtime;
            rec._e2eEncryptionStatus = encrypted
                ? EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0
                : EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
            QVERIFY(journal->setFileRecord(rec));
        };
        for (const auto *dir : { "secret", "secret/inner", "plain", "plain/hidden", "blocked" }) {
            QVERIFY(QDir().mkpath(folder->path() + QString::fromLatin1(dir)));
        }
        put("secret", true);
        put("secret/inner", true);
        put("plain", false);
        put("plain/hidden", true);
        put("blocked", true);
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { u"blocked/"_s });

        folder->removeLocalE2eFiles();
        bool ok = false;
        auto blocked = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        blocked.sort();
        QCOMPARE(blocked, (QStringList { u"blocked/"_s, u"plain/hidden/"_s, u"secret/"_s }));
        auto added = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, &ok);
        added.sort();
        QCOMPARE(added, (QStringList { u"plain/hidden/"_s, u"secret/"_s }));
        QCOMPARE(_syncFolders.immediateRuns, 1);

        // A second time there is nothing new: the list of added folders is stored empty, no run.
        folder->removeLocalE2eFiles();
        QCOMPARE(journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, &ok),
            QStringList());
        QCOMPARE(_syncFolders.immediateRuns, 1);
    }

    // --- size limits and exclusion notices ---------------------------------------------------------------------

    // A run that meets a server folder over the limit blocks it and announces it once.
    void newBigFolderInARun()
    {
        ConfigFile().setNewBigFolderSizeLimit(true, 1);
        QVERIFY(_fx->mkRemoteDir(u"big"_s));
        QVERIFY(_fx->putRemote(u"big/blob.bin"_s, QByteArray(1500000, 'x')));
        auto folder = makeFolder(definition());
        QSignalSpy announced(folder.get(), &Folder::newBigFolderDiscovered);
        QSignalSpy guiLog(Logger::instance(), &Logger::guiLog);
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        QCOMPARE(announced.count(), 1);
        QCOMPARE(announced.first().first().toString(), u"big/"_s);
        bool ok = false;
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList { u"big/"_s });
        QVERIFY(!_fx->localTree().contains(u"big/blob.bin"_s));
        QCOMPARE(guiLogTexts(guiLog),
            QStringList { u"A new folder larger than 1 MB has been added: big.\nPlease go in the settings to select it "
                          "if you wish to download it."_s });

        // Reported again, it is listed once but told again.
        folder->slotNewBigFolderDiscovered(u"big"_s, false);
        QCOMPARE(announced.count(), 1);
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList { u"big/"_s });
        QCOMPARE(guiLog.count(), 2);
    }

    void existingFolderNowBig_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QStringList>("verbs");
        QTest::newRow("keep syncing") << false << QStringList { u"WHITELIST_FOLDER"_s, u"BLACKLIST_FOLDER"_s };
        QTest::newRow("stop syncing") << true << QStringList { u"WHITELIST_FOLDER"_s };
    }

    void existingFolderNowBig()
    {
        QFETCH(bool, stop);
        QFETCH(QStringList, verbs);
        ConfigFile().setNewBigFolderSizeLimit(true, 1);
        ConfigFile().setStopSyncingExistingFoldersOverLimit(stop);
        auto folder = makeFolder(definition());
        QSignalSpy guiLog(Logger::instance(), &Logger::guiLog);
        QSignalSpy announced(folder.get(), &Folder::newBigFolderDiscovered);
        QSignalSpy notifications(folder.get(), &Folder::notificationRaised);

        folder->slotExistingFolderNowBig(u"grown"_s);
        bool ok = false;
        const auto list = folder->journalDb()->getSelectiveSyncList(
            stop ? SyncJournalDb::SelectiveSyncBlackList : SyncJournalDb::SelectiveSyncWhiteList, &ok);
        QCOMPARE(list, QStringList { u"grown/"_s });
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok),
            QStringList { u"grown/"_s });
        QCOMPARE(announced.count(), 1);
        QCOMPARE(guiLogTexts(guiLog),
            QStringList { u"A folder has surpassed the set folder size limit of 1MB: grown.\n%1"_s.arg(stop
                    ? u"Synchronisation of this folder has been disabled."_s
                    : u"Synchronisation of this folder can be disabled in the settings window."_s) });
        QCOMPARE(notifications.size(), 1);
        const auto notification = notifications.first().first().value<Activity>();
        QCOMPARE(notification.subject, u"The folder grown has surpassed the set folder size limit of 1MB."_s);
        QCOMPARE(notification.file, folder->cleanPath() + u"/grown/"_s);
        QStringList gotVerbs;
        for (const auto &link : notification.links) {
            gotVerbs << QString::fromLatin1(link.verb);
        }
        QCOMPARE(gotVerbs, verbs);

        // Decided already: nothing more.
        folder->slotExistingFolderNowBig(u"grown"_s);
        QCOMPARE(guiLog.count(), 1);
        QCOMPARE(notifications.size(), 1);
    }

    // A new item at a path on the block list is told about; items below it and known items are not.
    void newItemAtBlockedPath()
    {
        auto folder = makeFolder(definition());
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { u"private/"_s });
        QVERIFY(_fx->mkLocalDir(u"private"_s));
        QVERIFY(_fx->writeLocal(u"private/inside.txt"_s));
        QSignalSpy guiLog(Logger::instance(), &Logger::guiLog);
        folder->slotWatchedPathChanged(QString(folder->path() + u"private/inside.txt"_s), Folder::ChangeReason::Other);
        QCOMPARE(guiLog.count(), 0);
        folder->slotWatchedPathChanged(QString(folder->path() + u"private"_s), Folder::ChangeReason::Other);
        QCOMPARE(guiLogTexts(guiLog),
            QStringList { u"The folder %1 was created but was excluded from synchronization previously. Data inside "
                          "it will not be synchronized."_s.arg(folder->path() + u"private"_s) });
        QTRY_COMPARE(_syncFolders.runRequests, 1);
    }

    // --- removal -----------------------------------------------------------------------------------------------

    void wipeForRemovalRemovesTheJournalOnly()
    {
        QVERIFY(_fx->writeBoth(u"stays.txt"_s));
        auto folder = makeFolder(definition());
        QCOMPARE(runOnce(*folder).status(), SyncResult::Success);
        const QString db = folder->journalDb()->databaseFilePath();
        QVERIFY(QFile::exists(db));
        folder->wipeForRemoval();
        QVERIFY(!QFile::exists(db));
        QVERIFY(!QFile::exists(db + u"-wal"_s));
        QCOMPARE(_syncFolders.unregistered, QStringList { u"docs"_s });
        QVERIFY(QFile::exists(_fx->localPath(u"stays.txt"_s)));
    }
};

QTEST_MAIN(TestFolder)
#include "testfolder.moc"
