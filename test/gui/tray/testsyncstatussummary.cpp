// The status row's summary of one account over its sync folders: what a sequence of folder results shows (errors
// of one folder stay while another ends cleanly, pauses, runs, an account offline or waiting for its terms of
// service, folders of other accounts), an account without folders and its connection changes, the progress of a
// run in bytes and files together, and real runs of two folders against the test server, one failing an upload.
#include "accountstatetestutils.h"
#include "configfile.h"
#include "davjobtestutils.h"
#include "folder.h"
#include "folderman.h"
#include "progressdispatcher.h"
#include "syncengine.h"
#include "syncstatussummary.h"
#include "theme.h"
#include "common/utility.h"

#include "foldermantestutils.h"
#include "faketrayhost.h"
#include "installedusermodel.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {
struct Shown
{
    QString status;
    QString detail;
    QUrl icon;
    bool syncing = false;
};

Shown shown(const SyncStatusSummary &summary)
{
    return { summary.syncStatusString(), summary.syncStatusDetailString(), summary.syncIcon(), summary.syncing() };
}

SyncFileItem fileItem(const QString &path, qint64 size, ROdidEnums::SyncInstructions instruction)
{
    SyncFileItem item;
    item._path = path;
    item._size = size;
    item._type = ROdidEnums::ItemTypeFile;
    item._instruction = instruction;
    return item;
}
} // namespace

Q_DECLARE_METATYPE(Shown)

class TestSyncStatusSummary : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    QTemporaryDir _dirs;
    FolderMan *_fm = nullptr;
    // The tray the users show themselves through.
    FakeTrayHost _tray;
    // The tray's accounts model over the folder manager, as the GUI root makes the program's.
    std::unique_ptr<InstalledUserModel> _users;
    FolderManTest::Accounts _accounts;

    ManualAccountState *addAccount(const QString &user)
    {
        // The test server's password of alice, whatever the keychain kept of an earlier account.
        return _accounts.add(QUrl(u"http://127.0.0.1:1/"_s), user, u"secret"_s);
    }

    Folder *addFolder(AccountState *state, const QString &alias)
    {
        const auto path = _dirs.filePath(state->account()->davUser() + u"/"_s + alias);
        QDir().mkpath(path);
        FolderDefinition def;
        def.alias = alias;
        def.localPath = FolderDefinition::prepareLocalPath(path);
        def.targetPath = FolderDefinition::prepareTargetPath(u"/"_s + alias);
        return _fm->addFolder(state, def);
    }

    std::unique_ptr<BrelmontTestServer> _server;

    bool putRemote(const QString &path, const QByteArray &content)
    {
        const auto reply = _server->request("PUT", _server->davUrl().resolved(QUrl(path)), content);
        return reply.status == 201 || reply.status == 204;
    }

    void report(Folder *folder, SyncResult::Status status)
    {
        folder->setSyncState(status);
        Q_EMIT _fm->folderSyncStateChange(folder);
    }

private Q_SLOTS:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(_config.isValid() && _dirs.isValid());
        QVERIFY(ConfigFile::setConfDir(_config.path()));
        _fm = FolderMan::createInstance();
        _users = std::make_unique<InstalledUserModel>(_fm, _fm, &_tray);
        _fm->setSyncEnabled(false);
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
        Folder::setTimings({ std::chrono::milliseconds(50), std::chrono::milliseconds(300) });
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
    }

    void cleanup()
    {
        _fm->setSyncEnabled(false);
        _fm->unloadAndDeleteAllFolders();
        _accounts.clear();
    }

    void cleanupTestCase() { delete _fm; }

    // Two folders of the account sync against the server: the row follows the runs and ends "All synced!", and
    // shows the error when an upload fails. First, while the account is the first the keychain sees.
    void realRuns()
    {
        QVERIFY(_server->reset());
        auto *alice = _accounts.add(_server->url(), u"alice"_s, u"secret"_s);
        for (const auto &name : { u"A"_s, u"B"_s }) {
            QCOMPARE(_server->request("MKCOL", _server->davUrl().resolved(QUrl(name))).status, 201);
            QVERIFY(putRemote(name + u"/from-server.txt"_s, "on the server"));
        }
        auto *a = addFolder(alice, u"A"_s);
        auto *b = addFolder(alice, u"B"_s);
        SyncStatusSummary summary(_fm);
        summary.loadAccountState(AccountStatePtr(alice));
        QStringList shown;
        QList<qint64> fileCounts;
        connect(&summary, &SyncStatusSummary::syncStatusStringChanged, this,
            [&] { shown << summary.syncStatusString(); });
        connect(&summary, &SyncStatusSummary::totalFilesChanged, this, [&] { fileCounts << summary.totalFiles(); });

        // Runs both folders, or one, through the manager's queue, and switches syncing off as the last of them
        // ends: a run the manager would start next (a check after the run found the folder changed, a retry)
        // would put its own result in place of the one the test reads.
        const auto run = [this](const QList<Folder *> &folders) {
            QTRY_VERIFY_WITH_TIMEOUT(!_fm->isAnySyncRunning(), 60000);
            auto waiting = std::make_shared<QSet<Folder *>>(folders.cbegin(), folders.cend());
            QList<QMetaObject::Connection> connections;
            for (auto *folder : folders) {
                connections << connect(folder, &Folder::syncFinished, this, [this, folder, waiting] {
                    if (waiting->remove(folder) && waiting->isEmpty()) {
                        _fm->setSyncEnabled(false);
                    }
                });
                // The test's own change may not have reached the folder's watcher yet: the run reads the disk.
                folder->slotNextSyncFullLocalDiscovery();
            }
            _fm->setSyncEnabled(true);
            for (auto *folder : folders) {
                _fm->scheduleFolderForImmediateSync(folder);
            }
            QTRY_VERIFY_WITH_TIMEOUT(waiting->isEmpty(), 60000);
            for (const auto &connection : std::as_const(connections)) {
                disconnect(connection);
            }
            _fm->setSyncEnabled(false);
        };
        run({ a, b });
        QVERIFY(QFile::exists(a->path() + u"from-server.txt"_s));
        QCOMPARE(summary.syncStatusString(), u"All synced!"_s);
        QCOMPARE(summary.syncIcon(), Theme::instance()->ok());
        QVERIFY(!summary.syncing());
        QVERIFY2(shown.contains(u"Syncing file 1 of 1"_s), qPrintable(shown.join(u", "_s)));
        QVERIFY(std::find(fileCounts.cbegin(), fileCounts.cend(), 1) != fileCounts.cend());

        QVERIFY(_server->addFault({ { u"method"_s, u"PUT"_s }, { u"path"_s, u"/A/local.txt"_s }, { u"count"_s, -1 },
            { u"status"_s, 500 } }));
        QFile local(a->path() + u"local.txt"_s);
        QVERIFY(local.open(QIODevice::WriteOnly) && local.write("made here") > 0);
        local.close();
        run({ a });
        QCOMPARE(summary.syncStatusString(), u"Some files could not be synced!"_s);
        QCOMPARE(summary.syncStatusDetailString(), u"See below for errors"_s);
        QCOMPARE(summary.syncIcon(), Theme::instance()->error());
        QVERIFY(!summary.syncing());
        QVERIFY(_server->clearFaults());

        // A file changed on both sides is synced, its local edit kept in a conflict copy: the row names the
        // conflict, not files that could not be synced.
        run({ a });
        QCOMPARE(summary.syncStatusString(), u"All synced!"_s);
        QVERIFY(putRemote(u"A/from-server.txt"_s, "changed on the server"));
        QFile edited(a->path() + u"from-server.txt"_s);
        QVERIFY(edited.open(QIODevice::WriteOnly) && edited.write("changed here, too") > 0);
        edited.close();
        QSignalSpy finished(a, &Folder::syncFinished);
        run({ a });
        QVERIFY(!finished.isEmpty() && finished.first().first().value<SyncResult>().hasUnresolvedConflicts());
        // The run's conflict copy can queue the folder once more; that run finds the conflict again, and the row
        // names it.
        _fm->setSyncEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(_fm->scheduleQueue().isEmpty() && !_fm->isAnySyncRunning(), 60000);
        _fm->setSyncEnabled(false);

        QCOMPARE(summary.syncStatusString(), u"One file has a sync conflict"_s);
        QCOMPARE(summary.syncStatusDetailString(), u"Choose the version to keep below"_s);
        QCOMPARE(summary.syncIcon(), Theme::instance()->warning());
        QVERIFY(a->syncResult().hasUnresolvedConflicts());
        QVERIFY2(finished.size() <= 2, "a conflict keeps queuing its folder");

        // A second file in conflict, in the account's other folder: the row speaks of files.
        QVERIFY(putRemote(u"B/from-server.txt"_s, "changed on the server"));
        QFile editedInB(b->path() + u"from-server.txt"_s);
        QVERIFY(editedInB.open(QIODevice::WriteOnly) && editedInB.write("changed here, too") > 0);
        editedInB.close();
        run({ b });
        _fm->setSyncEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(_fm->scheduleQueue().isEmpty() && !_fm->isAnySyncRunning(), 60000);
        _fm->setSyncEnabled(false);
        QVERIFY(b->syncResult().hasUnresolvedConflicts());
        QCOMPARE(summary.syncStatusString(), u"Some files have sync conflicts"_s);
        QCOMPARE(summary.syncStatusDetailString(), u"Choose the version to keep below"_s);
    }

    // Results of the account's folders "a" and "b" and of another account's folder "x", in order, and what the
    // row shows after the last.
    void folderResults_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<AccountState::State>("accountState");
        QTest::addColumn<Shown>("expected");

        auto *theme = Theme::instance();
        const Shown allSynced { u"All synced!"_s, {}, theme->ok(), false };
        const Shown errors { u"Some files could not be synced!"_s, u"See below for errors"_s, theme->error(), false };
        const Shown paused { u"Sync paused"_s, {}, theme->pause(), false };
        const auto connected = AccountState::Connected;

        QTest::newRow("every folder ends cleanly") << QStringList { u"a:Success"_s, u"b:Success"_s } << connected << allSynced;
        QTest::newRow("an error stays while another folder ends cleanly")
            << QStringList { u"a:Error"_s, u"b:Success"_s } << connected << errors;
        QTest::newRow("another folder's run ends while one has errors")
            << QStringList { u"a:Error"_s, u"b:SyncRunning"_s, u"b:Success"_s } << connected << errors;
        QTest::newRow("a set-up error counts as an error") << QStringList { u"a:SetupError"_s, u"b:Success"_s } << connected
                                                         << errors;
        QTest::newRow("the failed folder itself ends cleanly")
            << QStringList { u"a:Error"_s, u"b:Success"_s, u"a:Success"_s } << connected << allSynced;
        QTest::newRow("a problem without conflicts is a clean end")
            << QStringList { u"a:Error"_s, u"a:Problem"_s } << connected << allSynced;
        QTest::newRow("another account's error is not this one's")
            << QStringList { u"a:Success"_s, u"x:Error"_s, u"b:Success"_s } << connected << allSynced;
        QTest::newRow("paused") << QStringList { u"a:Success"_s, u"b:Paused"_s } << connected << paused;
        QTest::newRow("abort requested shows as paused") << QStringList { u"a:SyncAbortRequested"_s } << connected << paused;
        QTest::newRow("a run starts")
            << QStringList { u"a:Success"_s, u"b:SyncRunning"_s } << connected
            << Shown { u"Checking folder changes"_s, {}, theme->sync(), true };
        QTest::newRow("a run being prepared") << QStringList { u"a:SyncPrepare"_s } << connected
                                              << Shown { u"Checking folder changes"_s, {}, theme->sync(), true };
        QTest::newRow("offline") << QStringList { u"a:Error"_s } << AccountState::Disconnected
                                 << Shown { u"Offline"_s, {}, theme->folderOffline(), false };
        // The row stands for the account: a folder that runs makes it sync, whatever the others say.
        QTest::newRow("two of three folders run, one is paused")
            << QStringList { u"a:SyncRunning"_s, u"b:SyncRunning"_s, u"c:Paused"_s } << connected
            << Shown { u"Checking folder changes"_s, {}, theme->sync(), true };
        QTest::newRow("a folder is paused while another runs")
            << QStringList { u"a:SyncRunning"_s, u"b:Paused"_s } << connected
            << Shown { u"Checking folder changes"_s, {}, theme->sync(), true };
        QTest::newRow("the run ends beside a paused folder")
            << QStringList { u"a:SyncRunning"_s, u"b:Paused"_s, u"a:Success"_s } << connected << paused;
        QTest::newRow("an error beside a paused folder")
            << QStringList { u"a:Error"_s, u"b:Paused"_s } << connected << errors;
        QTest::newRow("a paused folder starts again")
            << QStringList { u"a:Success"_s, u"b:Paused"_s, u"b:SyncRunning"_s, u"b:Success"_s } << connected
            << allSynced;
        QTest::newRow("asked to log in again") << QStringList { u"a:Success"_s } << AccountState::AskingCredentials
                                               << Shown { u"Offline"_s, u"Log in again to go on syncing"_s,
                                                      theme->folderOffline(), false };
        QTest::newRow("terms of service to accept")
            << QStringList { u"a:Success"_s } << AccountState::NeedToSignTermsOfService
            << Shown { u"Offline"_s, u"You need to accept the terms of service"_s, theme->folderOffline(), false };
    }

    void folderResults()
    {
        QFETCH(QStringList, steps);
        QFETCH(AccountState::State, accountState);
        QFETCH(Shown, expected);

        auto *alice = addAccount(u"alice"_s);
        auto *bob = addAccount(u"bob"_s);
        QHash<QString, Folder *> folders { { u"a"_s, addFolder(alice, u"a"_s) }, { u"b"_s, addFolder(alice, u"b"_s) },
            { u"c"_s, addFolder(alice, u"c"_s) }, { u"x"_s, addFolder(bob, u"x"_s) } };
        SyncStatusSummary summary(_fm);
        summary.loadAccountState(AccountStatePtr(alice));
        // Folders that never ran count as being checked.
        QCOMPARE(summary.syncStatusString(), u"Checking folder changes"_s);

        alice->set(accountState);
        for (const auto &step : steps) {
            const auto parts = step.split(u':');
            const auto status = static_cast<SyncResult::Status>(
                QMetaEnum::fromType<SyncResult::Status>().keyToValue(parts.at(1).toLatin1().constData()));
            report(folders.value(parts.at(0)), status);
        }
        const auto result = shown(summary);
        QCOMPARE(result.status, expected.status);
        QCOMPARE(result.detail, expected.detail);
        QCOMPARE(result.icon, expected.icon);
        QCOMPARE(result.syncing, expected.syncing);
        QCOMPARE(summary.totalFiles(), 0);
    }

    // A folder's warning is what its run left: conflicts wait for a choice of version, names that are not valid
    // for a new name; the row says which, and a conflict in any folder of the account is named first.
    void warningsSayWhatWasLeft_data()
    {
        QTest::addColumn<QList<SyncFileItem::Status>>("rowsOfA");
        QTest::addColumn<QList<SyncFileItem::Status>>("rowsOfB");
        QTest::addColumn<Shown>("expected");

        auto *theme = Theme::instance();
        const Shown invalidNames { u"Some files could not be synced!"_s, u"See below for warnings"_s, theme->warning(),
            false };
        const Shown conflict { u"One file has a sync conflict"_s, u"Choose the version to keep below"_s,
            theme->warning(), false };
        const Shown conflicts { u"Some files have sync conflicts"_s, u"Choose the version to keep below"_s,
            theme->warning(), false };
        QTest::newRow("names not valid") << QList { SyncFileItem::FileNameInvalid, SyncFileItem::Success }
                                         << QList { SyncFileItem::Success } << invalidNames;
        QTest::newRow("a name the server refused") << QList { SyncFileItem::FileNameInvalidOnServer }
                                                   << QList { SyncFileItem::Success } << invalidNames;
        QTest::newRow("a conflict") << QList { SyncFileItem::Conflict } << QList { SyncFileItem::Success } << conflict;
        QTest::newRow("a conflict in one folder, a name not valid in the other")
            << QList { SyncFileItem::FileNameInvalid } << QList { SyncFileItem::Conflict } << conflict;
        QTest::newRow("conflicts in both folders")
            << QList { SyncFileItem::Conflict } << QList { SyncFileItem::Conflict } << conflicts;
    }

    void warningsSayWhatWasLeft()
    {
        QFETCH(QList<SyncFileItem::Status>, rowsOfA);
        QFETCH(QList<SyncFileItem::Status>, rowsOfB);
        QFETCH(Shown, expected);

        auto *alice = addAccount(u"alice"_s);
        auto *a = addFolder(alice, u"a"_s);
        auto *b = addFolder(alice, u"b"_s);
        SyncStatusSummary summary(_fm);
        summary.loadAccountState(AccountStatePtr(alice));
        FolderManTest::finishRunWith(_fm, a, rowsOfA);
        FolderManTest::finishRunWith(_fm, b, rowsOfB);
        const auto result = shown(summary);
        QCOMPARE(result.status, expected.status);
        QCOMPARE(result.detail, expected.detail);
        QCOMPARE(result.icon, expected.icon);
        QCOMPARE(result.syncing, expected.syncing);
    }

    // Loading again forgets the errors and reads the folders' last results.
    void reloadReadsLastResults()
    {
        auto *alice = addAccount(u"alice"_s);
        auto *a = addFolder(alice, u"a"_s);
        auto *b = addFolder(alice, u"b"_s);
        SyncStatusSummary summary(_fm);
        summary.loadAccountState(AccountStatePtr(alice));
        report(a, SyncResult::Error);
        report(b, SyncResult::Success);
        QCOMPARE(summary.syncIcon(), Theme::instance()->error());
        a->setSyncState(SyncResult::Success);
        summary.loadAccountState(AccountStatePtr(alice));
        QCOMPARE(summary.syncStatusString(), u"All synced!"_s);
        QCOMPARE(summary.syncIcon(), Theme::instance()->ok());
    }

    // Without folders the row says so; the connection decides between that and "Offline". Nothing to load changes
    // nothing.
    void accountWithoutFolders()
    {
        SyncStatusSummary summary(_fm);
        QSignalSpy statusChanged(&summary, &SyncStatusSummary::syncStatusStringChanged);
        QSignalSpy iconChanged(&summary, &SyncStatusSummary::syncIconChanged);
        summary.loadAccountState({});
        // No account, so no current user.
        summary.load();
        QCOMPARE(statusChanged.size(), 0);
        QCOMPARE(iconChanged.size(), 0);
        QCOMPARE(summary.syncStatusString(), u"All synced!"_s);

        auto *alice = addAccount(u"alice"_s);

        summary.loadAccountState(AccountStatePtr(alice));
        QCOMPARE(summary.syncStatusString(), u"No synchronisation configured"_s);
        QCOMPARE(summary.syncIcon(), Theme::instance()->pause());
        QCOMPARE(summary.syncProgress(), 1.0);

        alice->set(AccountState::Disconnected);
        QCOMPARE(summary.syncStatusString(), u"Offline"_s);
        QCOMPARE(summary.syncIcon(), Theme::instance()->folderOffline());
        alice->set(AccountState::Connected);
        QCOMPARE(summary.syncStatusString(), u"No synchronisation configured"_s);
        // With a folder, a reconnection shows everything synced.
        addFolder(alice, u"a"_s);
        alice->set(AccountState::Disconnected);
        alice->set(AccountState::Connected);
        QCOMPARE(summary.syncStatusString(), u"All synced!"_s);
        QCOMPARE(summary.syncIcon(), Theme::instance()->syncStatusOk());
    }

    // A removed folder takes its result along: the last one leaves nothing to sync, and the row says so.
    void removedFoldersLeaveTheRow()
    {
        auto *alice = addAccount(u"alice"_s);
        auto *a = addFolder(alice, u"a"_s);
        auto *b = addFolder(alice, u"b"_s);
        SyncStatusSummary summary(_fm);
        summary.loadAccountState(AccountStatePtr(alice));
        report(a, SyncResult::Error);
        report(b, SyncResult::Paused);
        QCOMPARE(summary.syncIcon(), Theme::instance()->error());
        _fm->removeFolder(a);
        QCOMPARE(summary.syncStatusString(), u"Sync paused"_s);
        QCOMPARE(summary.syncIcon(), Theme::instance()->pause());
        _fm->removeFolder(b);
        QCOMPARE(summary.syncStatusString(), u"No synchronisation configured"_s);
        QCOMPARE(summary.syncIcon(), Theme::instance()->pause());
        QCOMPARE(summary.syncStatusDetailString(), QString());
    }

    // The server goes away: the row says which server cannot be reached and why, and comes back by itself when
    // the server does, through the account's own checks.
    void unreachableServerIsNamedAndRecovered()
    {
        QVERIFY(_server->reset());
        const auto timing = AccountState::timing();
        auto shortTiming = timing;
        shortTiming.checkConnectionInterval = 300;
        shortTiming.serverAvailabilityInterval = 300;
        AccountState::setTiming(shortTiming);
        const auto restore = qScopeGuard([timing] { AccountState::setTiming(timing); });
        QVERIFY(_server->addFault({ { u"action"_s, u"drop"_s }, { u"count"_s, -1 } }));
        auto account = DavJobTest::makeAccount(_server->url());
        // The user the credentials read back when the account fetches them.
        account->setCredentialSetting(u"user"_s, u"alice"_s);
        AccountStatePtr state(new AccountState(account, programRemoteWipeMaker()));
        SyncStatusSummary summary(_fm);
        summary.loadAccountState(state);
        const auto expected = u"The server at %1 cannot be reached: the connection was closed."_s.arg(
            _server->url().authority());
        QTRY_COMPARE_WITH_TIMEOUT(summary.syncStatusDetailString(), expected, 30000);
        QCOMPARE(summary.syncStatusString(), u"Offline"_s);
        QCOMPARE(state->state(), AccountState::NetworkError);

        QVERIFY(_server->clearFaults());
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::Connected, 30000);
        QCOMPARE(summary.syncStatusString(), u"No synchronisation configured"_s);
        QCOMPARE(summary.syncStatusDetailString(), QString());
        state->stopConnecting();
    }

    // The progress of a run: bytes and files in one measure, the byte line only when there are bytes.
    void runProgress_data()
    {
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<int>("completed");
        QTest::addColumn<QList<qint64>>("inProgress");
        QTest::addColumn<bool>("deletions");
        QTest::addColumn<double>("progress");
        QTest::addColumn<qint64>("totalFiles");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");

        const QList<qint64> eightFiles(8, 1250000);
        // (3000000 + 2) of (10000000 + 8) is 30 %.
        QTest::newRow("bytes and files together")
            << eightFiles << 2 << QList<qint64> { 250000, 250000 } << false << 0.3 << qint64(8)
            << u"Syncing file 4 of 8"_s
            // Without a rate yet the estimate of no time left counts as trusted.
            << u"%1 of %2 \u00b7 %3 left"_s.arg(Utility::octetsToString(3000000), Utility::octetsToString(10000000),
                   Utility::durationToDescriptiveString1(0));
        QTest::newRow("nothing to do") << QList<qint64> {} << 0 << QList<qint64> {} << false << 0.0 << qint64(0)
                                       << u"Checking folder changes"_s << QString();
        QTest::newRow("no bytes, files only") << QList<qint64>(3, 0) << 1 << QList<qint64> {} << true << 0.33
                                              << qint64(3) << u"Syncing file 1 of 3"_s << QString();
    }

    void runProgress()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(int, completed);
        QFETCH(QList<qint64>, inProgress);
        QFETCH(bool, deletions);
        QFETCH(double, progress);
        QFETCH(qint64, totalFiles);
        QFETCH(QString, status);
        QFETCH(QString, detail);

        auto *alice = addAccount(u"alice"_s);
        auto *folder = addFolder(alice, u"a"_s);
        SyncStatusSummary summary(_fm);
        summary.loadAccountState(AccountStatePtr(alice));

        ProgressInfo info;
        QList<SyncFileItem> items;
        for (int i = 0; i < sizes.size(); ++i) {
            items << fileItem(u"f%1"_s.arg(i), sizes.at(i),
                deletions ? ROdidEnums::RODID_INSTRUCTION_REMOVE : ROdidEnums::RODID_INSTRUCTION_NEW);
            info.adjustTotalsForFile(items.last());
        }
        for (int i = 0; i < completed; ++i) {
            info.setProgressComplete(items.at(i));
        }
        for (int i = 0; i < inProgress.size(); ++i) {
            info.setProgressItem(items.at(completed + i), inProgress.at(i));
        }
        Q_EMIT folder->progressInfo(info);

        QCOMPARE(summary.syncProgress(), progress);
        QCOMPARE(summary.totalFiles(), totalFiles);
        QCOMPARE(summary.syncStatusString(), status);
        QCOMPARE(summary.syncStatusDetailString(), detail);

        // Another account's folder reports nothing to this summary.
        auto *bob = addAccount(u"bob"_s);
        auto *other = addFolder(bob, u"x"_s);
        ProgressInfo otherInfo;
        otherInfo.adjustTotalsForFile(fileItem(u"y"_s, 10, ROdidEnums::RODID_INSTRUCTION_NEW));
        Q_EMIT other->progressInfo(otherInfo);
        QCOMPARE(summary.totalFiles(), totalFiles);
    }

};

QTEST_GUILESS_MAIN(TestSyncStatusSummary)
#include "testsyncstatussummary.moc"
