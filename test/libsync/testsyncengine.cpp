// The sync engine: the start of a run and its refusals, the items discovery reports and the error blacklist, the
// question before many deletions, the finish and its follow-up verdict, the journal upkeep after a run, delayed
// per-file runs, local discovery options and touched files, the virtual-file switch and wipe, the fix-ups around
// discovery, and whole two-way runs against the test server.

#include "configfile.h"
#include "conflictnames.h"
#include "corvelpropagator.h"
#include "discoveryphase.h"
#include "filesystem.h"
#include "localdiscoverytracker.h"
#include "lscoljob.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"

#include "clientsideencryption.h"
#include "davjobtestutils.h"
#include "e2etestutils.h"
#include "filelockholder.h"
#include "encryptionhelper.h"
#include "httpcredentials.h"
#include "journaltestutils.h"
#include "syncenginesuite.h"
#include "syncfixture.h"
#include "syncserversuite.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quarn;
using namespace SyncEngineTest;
using namespace Qt::StringLiterals;

namespace {

// A backend that plays one mode and records what the engine asks of it.
class RecordingVfs : public VfsOff
{
public:
    explicit RecordingVfs(Vfs::Mode mode, const QString &suffix = QString())
        : _mode(mode)
        , _suffix(suffix)
    {
    }

    Mode mode() const override { return _mode; }
    QString fileSuffix() const override { return _suffix; }

    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &filename, const SyncFileItem &, const QString &replacesFile, UpdateMetadataTypes type) override
    {
        converted.append(filename);
        replaced.append(replacesFile);
        types.append(static_cast<int>(type));
        if (failConversionOf.contains(filename)) {
            return u"conversion refused"_s;
        }
        return ConvertToPlaceholderResult::Ok;
    }
    bool isDehydratedPlaceholder(const QString &filePath) override { return dehydrated.contains(filePath); }

    QStringList converted;
    QStringList replaced;
    QList<int> types;
    QSet<QString> failConversionOf;
    QSet<QString> dehydrated;

private:
    Mode _mode;
    QString _suffix;
};

// A propagation job whose end the test decides: it succeeds or fails at once, or waits until it is aborted.
struct Script
{
    QHash<QString, SyncFileItem::Status> statuses;
    QSet<QString> hold;
    bool requestFollowUp = false;
    QStringList created;
};

class ScriptedJob : public PropagateItemJob
{
    Q_OBJECT
public:
    ScriptedJob(CorvelPropagator *propagator, const SyncFileItemPtr &item, Script *script)
        : PropagateItemJob(propagator, item)
        , _script(script)
    {
    }

public Q_SLOTS:
    void start() override
    {
        if (_script->hold.contains(_item->_path)) {
            propagator()->_activeJobList.append(this);
            _held = true;
            return;
        }
        if (_script->requestFollowUp) {
            propagator()->_anotherSyncNeeded = true;
        }
        const auto status = _script->statuses.value(_item->_path, SyncFileItem::Success);
        done(status, status == SyncFileItem::Success ? QString() : u"scripted failure"_s,
            status == SyncFileItem::Success ? ErrorCategory::NoError : ErrorCategory::GenericError);
    }

    void abort(Quarn::PropagatorJob::AbortType abortType) override
    {
        if (_held) {
            _held = false;
            propagator()->_activeJobList.removeOne(this);
            done(SyncFileItem::NormalError, u"aborted"_s, ErrorCategory::GenericError);
        }
        if (abortType == Asynchronous) {
            Q_EMIT abortFinished();
        }
    }

private:
    Script *_script;
    bool _held = false;
};

// Every propagator of the engine makes its item jobs from the script.
void installScript(SyncEngine &engine, Script *script)
{
    QObject::connect(&engine, &SyncEngine::started, &engine, [&engine, script] {
        engine.getPropagator()->setJobFactory(
            [script](CorvelPropagator *propagator, const SyncFileItemPtr &item) -> PropagateItemJob * {
                switch (item->_instruction) {
                case ROdidEnums::RODID_INSTRUCTION_NONE:
                case ROdidEnums::RODID_INSTRUCTION_EVAL:
                case ROdidEnums::RODID_INSTRUCTION_IGNORE:
                case ROdidEnums::RODID_INSTRUCTION_ERROR:
                case ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA:
                case ROdidEnums::RODID_INSTRUCTION_UPDATE_VFS_METADATA:
                    return nullptr;
                default:
                    break;
                }
                script->created.append(item->_path);
                return new ScriptedJob(propagator, item, script);
            });
    });
}

QString etagOf(SyncJournalDb &journal, const QString &path)
{
    SyncJournalFileRecord record;
    journal.getFileRecord(path, &record);
    return QString::fromUtf8(record._etag);
}

// The paths of the requests with the method that the server received, decoded.
QStringList requestPaths(BrelmontTestServer &server, const QString &method)
{
    QStringList paths;
    const auto requests = server.requests();
    for (const auto &request : requests) {
        const auto object = request.toObject();
        if (object.value(u"method"_s).toString() == method) {
            paths.append(object.value(u"decoded_path"_s).toString());
        }
    }
    return paths;
}

// The child process's engine is set up like the whole runs of the test (no extra jobs).
void prepareChildEngine(SyncEngine &engine)
{
    Q_UNUSED(engine)
}

const QString unavailableJobMarker = u"This client cannot carry out the change yet"_s;

} // namespace

class TestSyncEngine : public SyncEngineSuite
{
    Q_OBJECT

private:
    // An engine for the whole runs: the propagator makes its jobs with its own built-in choice.
    std::unique_ptr<SyncEngine> makeE2eEngine()
    {
        auto engine = _fx->makeEngine();
        return engine;
    }

    // The e2e cases need the real item jobs of the built-in job choice; until those exist the run reports which
    // one it lacks.
    static QString missingJob(const SyncFixture::EngineRun &run)
    {
        for (const auto &item : run.completed) {
            if (item->_errorString.contains(unavailableJobMarker)) {
                return u"the propagator has no job for this change yet ("_s + item->_errorString + u")"_s;
            }
            // A download checks that the local file is still as discovery saw it; discovery has to tell.
            if (item->_direction != SyncFileItem::Up && item->_localSizeAtDiscovery == 0
                && item->_localModtimeAtDiscovery == 0 && item->_errorString == u"File has changed since discovery"_s) {
                return u"discovery does not record the local file's size and time for downloads"_s;
            }
        }
        return {};
    }

private slots:
    // --- the engine object and the start of a run ---------------------------------------------------------------

    // A folder larger than discovery holds syncs through its sides put in order in temporary files: a change on
    // either side of any of its names, a removal as much as an edit, reaches the other side, and the next run
    // finds nothing to do.
    void testLargeFolderSyncsThroughItsSpills()
    {
        QVERIFY(_fx->mkBothDirs(u"F"_s));
        QVERIFY(_fx->mkBothDirs(u"F/sub"_s));
        QVERIFY(_fx->writeBoth(u"F/sub/in.txt"_s, "in"));
        for (int i = 0; i < 12; ++i) {
            QVERIFY(_fx->writeBoth(u"F/f%1.txt"_s.arg(i, 2, 10, QLatin1Char('0')), "old"));
        }
        QCOMPARE(_fx->recordSyncedState(), QString());
        QVERIFY(_fx->writeLocal(u"F/f03.txt"_s, "edited here"));
        QVERIFY(_fx->writeLocal(u"F/n-here.txt"_s, "new here"));
        QVERIFY(_fx->removeLocal(u"F/f05.txt"_s));
        QVERIFY(_fx->putRemote(u"F/f07.txt"_s, "edited there"));
        QVERIFY(_fx->putRemote(u"F/n-there.txt"_s, "new there"));
        QVERIFY(_fx->removeRemote(u"F/f09.txt"_s));
        QVERIFY(_fx->putRemote(u"F/sub/there.txt"_s, "deeper"));

        _fx->options()._entriesHeldAtMost = 4;
        auto engine = _fx->makeEngine();
        const auto run = _fx->runEngine(*engine);
        QVERIFY2(run.success, qPrintable(run.tuples().join(u"\n"_s) + run.errors.join(u"\n"_s)));
        QCOMPARE(_fx->checkInSync(), QString());
        const auto local = _fx->localTree();
        QCOMPARE(local.value(u"F/f03.txt"_s), QByteArray("edited here"));
        QCOMPARE(local.value(u"F/f07.txt"_s), QByteArray("edited there"));
        QCOMPARE(local.value(u"F/n-there.txt"_s), QByteArray("new there"));
        QCOMPARE(local.value(u"F/sub/there.txt"_s), QByteArray("deeper"));
        QVERIFY(!local.contains(u"F/f05.txt"_s));
        QVERIFY(!local.contains(u"F/f09.txt"_s));
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote, local);
        QCOMPARE(remote.value(u"F/n-here.txt"_s), QByteArray("new here"));
        QCOMPARE(remote.size(), 16);

        const auto again = _fx->runEngine(*engine);
        QVERIFY(again.success);
        QCOMPARE(transfers(again), QStringList());
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // A folder whose entries cannot be put in order because the folder for temporary files is missing fails the
    // run with a row that names that folder, and the engine asks for a later run, which syncs the folder once the
    // folder for temporary files is back.
    void testFolderWaitingForTheTemporaryFolderCatchesUp_data()
    {
        QTest::addColumn<bool>("onTheServer");
        QTest::newRow("new files here") << false;
        QTest::newRow("new files on the server") << true;
    }

    void testFolderWaitingForTheTemporaryFolderCatchesUp()
    {
        QFETCH(bool, onTheServer);
        QVERIFY(_fx->mkBothDirs(u"Big"_s));
        QVERIFY(_fx->writeBoth(u"top.txt"_s));
        QCOMPARE(_fx->recordSyncedState(), QString());
        for (int i = 0; i < 8; ++i) {
            const QString path = u"Big/f%1.txt"_s.arg(i);
            QVERIFY(onTheServer ? _fx->putRemote(path, "there") : _fx->writeLocal(path, "here"));
        }
        // more than the sync folder's own entries, its journal's files among them
        _fx->options()._entriesHeldAtMost = 6;
        const QString missing = QDir::cleanPath(_fx->localRoot() + u"/../no such folder"_s);
        const QByteArray tempDir = qgetenv("TMPDIR");
        const auto restoreTempDir = qScopeGuard([&tempDir] { qputenv("TMPDIR", tempDir); });
        qputenv("TMPDIR", QFile::encodeName(missing));

        auto engine = _fx->makeEngine();
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QVERIFY(!run.success);
        QCOMPARE(run.followUp, FollowUpDelayed);
        const auto big = run.item(u"Big"_s);
        QVERIFY(big);
        QCOMPARE(big->_status, SyncFileItem::NormalError);
        QCOMPARE(big->_errorString,
            u"Could not put the entries of the folder in order: The folder for temporary files \"%1\" does not exist"_s
                .arg(missing));
        QString error;
        QCOMPARE(_fx->remoteTree(&error).contains(u"Big/f0.txt"_s), onTheServer);
        QCOMPARE(_fx->localTree().contains(u"Big/f0.txt"_s), !onTheServer);

        qputenv("TMPDIR", tempDir);
        const auto again = _fx->runEngine(*engine);
        QVERIFY2(again.success, qPrintable(again.tuples().join(u"\n"_s) + again.errors.join(u"\n"_s)));
        QCOMPARE(again.followUp, NoFollowUp);
        QCOMPARE(_fx->checkInSync(), QString());
        QCOMPARE(_fx->localTree().value(u"Big/f7.txt"_s), QByteArray(onTheServer ? "there" : "here"));
    }

    void testFreshEngine()
    {
        auto engine = _fx->makeEngine();
        QVERIFY(!engine->isSyncRunning());
        QCOMPARE(engine->isAnotherSyncNeeded(), NoFollowUp);
        QVERIFY(engine->getPropagator().isNull());
        QCOMPARE(engine->localPath(), _fx->localRoot());
        QCOMPARE(engine->syncFileStatusTracker().fileStatus(QString()).tag(), SyncFileStatus::TagUpToDate);
        QVERIFY(engine->excludedFiles().isExcluded(_fx->localPath(u".sync_x.db"_s), _fx->localRoot(), false));
        // Nothing runs: abort is harmless and says nothing.
        QSignalSpy finished(engine.get(), &SyncEngine::finished);
        engine->abort();
        QCOMPARE(finished.count(), 0);
    }

    void testStartFailures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("followUp");

        QTest::newRow("missing local folder")
            << u"missing"_s << u"Unable to find local sync folder."_s << int(FollowUpDelayed);
        QTest::newRow("journal cannot be created")
            << u"journal"_s
            << u"Unable to open or create the local sync database. Make sure you have write access in the sync folder."_s
            << int(NoFollowUp);
        QTest::newRow("suffix mode without suffix")
            << u"suffix"_s << u"Using virtual files with suffix, but suffix is not set"_s << int(NoFollowUp);
    }

    void testStartFailures()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        QFETCH(int, followUp);

        QString localPath = _fx->localRoot();
        SyncJournalDb *journal = &_fx->journal();
        std::unique_ptr<SyncJournalDb> badJournal;
        SyncOptions options = _fx->options();
        if (setup == u"missing"_s) {
            localPath += u"missing/"_s;
        } else if (setup == u"journal"_s) {
            // The journal's folder is a plain file.
            QVERIFY(_fx->writeLocal(u"blocker"_s));
            badJournal = std::make_unique<SyncJournalDb>(_fx->localPath(u"blocker/.sync_journal.db"_s));
            journal = badJournal.get();
        } else {
            options._vfs = QSharedPointer<RecordingVfs>::create(Vfs::WithSuffix);
        }

        SyncEngine engine(_fx->account(), localPath, options, _fx->remoteRoot(), journal);
        const auto run = _fx->runEngine(engine);
        QVERIFY(run.finished);
        QVERIFY(!run.success);
        QCOMPARE(run.finishedSignals, 1);
        QCOMPARE(run.errors, QStringList { message });
        QCOMPARE(run.errorCategories.value(0), ErrorCategory::GenericError);
        QCOMPARE(int(run.followUp), followUp);
        QVERIFY(!engine.isSyncRunning());
        // Nothing was asked of the server.
        QVERIFY(requestPaths(*_server, u"PROPFIND"_s).isEmpty());
        if (!badJournal) {
            // Even a failed run is the last sync.
            QVERIFY(
                qAbs(_fx->journal().keyValueStoreGetInt(u"last_sync"_s, 0) - QDateTime::currentSecsSinceEpoch()) < 60);
        }
    }

    // A start that finds another engine's run in progress still answers with finished, and later succeeds.
    void testAnotherEngineRunning()
    {
        // The other scene's set-up resets the server: this scene's folder is made again.
        SyncFixture other(*_server, u"Other"_s);
        QCOMPARE(other.setUp(), QString());
        QVERIFY(_fx->mkRemoteDir(QString()));
        makeSyncedTree();
        auto first = other.makeEngine();
        auto second = _fx->makeEngine();

        QVERIFY(_server->addFault(faultRule(u"PROPFIND"_s, u"/Other"_s, u"silent"_s)));
        QSignalSpy firstFinished(first.get(), &SyncEngine::finished);
        first->startSync();
        QVERIFY(first->isSyncRunning());

        QSignalSpy secondFinished(second.get(), &SyncEngine::finished);
        QSignalSpy secondErrors(second.get(), &SyncEngine::syncError);
        second->startSync();
        QVERIFY(!second->isSyncRunning());
        // Not from inside startSync: the caller gets control back first.
        QCOMPARE(secondFinished.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(secondFinished.count(), 1, 30000);
        QCOMPARE(secondFinished.first().first().toBool(), false);
        QCOMPARE(second->isAnotherSyncNeeded(), FollowUpDelayed);
        QCOMPARE(secondErrors.count(), 0);

        // Aborting discovery ends the run at once.
        first->abort();
        QCOMPARE(firstFinished.count(), 1);
        QCOMPARE(firstFinished.first().first().toBool(), false);
        QVERIFY(!first->isSyncRunning());
        QVERIFY(_server->clearFaults());

        const auto run = _fx->runEngine(*second);
        QVERIFY(run.finished);
        QVERIFY(run.errors.isEmpty());
        QVERIFY(run.success);
        QCOMPARE(firstFinished.count(), 1);
    }

    void testStartDuringOwnRunAddsNothing()
    {
        auto engine = _fx->makeEngine();
        QVERIFY(_server->addFault(faultRule(u"PROPFIND"_s, u"/Sync"_s, u"silent"_s)));
        QSignalSpy finished(engine.get(), &SyncEngine::finished);
        engine->startSync();
        QVERIFY(engine->isSyncRunning());
        engine->startSync();
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 0);
        engine->abort();
        QCOMPARE(finished.count(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 1);
    }

    // finished comes when the engine is idle, so the next run can start from it with its own options intact.
    void testNextRunStartsFromFinished()
    {
        makeSyncedTree();
        auto engine = _fx->makeEngine();
        int finishedCount = 0;
        QStringList secondRunItems;
        bool clearTimerIdleInSecondRun = false;
        connect(engine.get(), &SyncEngine::finished, this, [&](bool) {
            if (++finishedCount != 1) {
                return;
            }
            QVERIFY(!engine->isSyncRunning());
            // Outside the folder the second run reads from the disk: it must not see this file.
            QVERIFY(_fx->writeLocal(u"B/unseen.txt"_s, "u"));
            engine->setLocalDiscoveryOptions(
                LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem, { u"A"_s });
            engine->startSync();
            QVERIFY(engine->isSyncRunning());
            connect(engine.get(), &SyncEngine::itemDiscovered, this,
                [&](const SyncFileItemPtr &item) { secondRunItems.append(item->_path); });
            connect(engine.get(), &SyncEngine::aboutToPropagate, this,
                [&](SyncFileItemVector &) { clearTimerIdleInSecondRun = !engine->_clearTouchedFilesTimer.isActive(); });
        });
        const auto first = _fx->runEngine(*engine);
        QVERIFY(first.success);
        QTRY_COMPARE_WITH_TIMEOUT(finishedCount, 2, 60000);
        QVERIFY(!engine->isSyncRunning());
        QCOMPARE(engine->lastLocalDiscoveryStyle(), LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem);
        QVERIFY2(!secondRunItems.contains(u"B/unseen.txt"_s), qPrintable(secondRunItems.join(u", "_s)));
        QVERIFY(clearTimerIdleInSecondRun);
    }

    // A folder lock left from an earlier run that cannot be undone is reported; the owner hears finished.
    void testLockedEncryptedFolderIsReported()
    {
        _fx->journal().setE2EeLockedFolder("4711", "not a token this client can read");
        auto engine = _fx->makeEngine();
        QSignalSpy running(engine.get(), &SyncEngine::started);
        const auto run = _fx->runEngine(*engine, 10000);
        QVERIFY(run.finished);
        QVERIFY(!run.timedOut);
        QVERIFY(!run.success);
        QCOMPARE(run.finishedSignals, 1);
        QCOMPARE(run.errors.size(), 1);
        QVERIFY(run.errors.first().contains(u"locked"_s));
        QVERIFY(requestPaths(*_server, u"PROPFIND"_s).isEmpty());
        QCOMPARE(running.count(), 0);
    }

    // A folder lock left from an earlier run that the account's identity can read is released, with the
    // folder's changes rolled back, and the run goes on.
    void testLeftoverEncryptedFolderLockIsReleased()
    {
        const auto pair = E2eTest::makeSelfSignedKeyPair(u"alice"_s);
        QVERIFY(!pair.privateKeyPem.isEmpty());
        auto *e2e = _fx->account()->e2e();
        E2eTest::installSoftwareIdentity(e2e, pair);
        QVERIFY(E2eTest::setServerState(
            *_server, QJsonObject { { u"locks"_s, QJsonObject { { u"4712"_s, u"tok-4712"_s } } } }));
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(
            e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, QByteArrayLiteral("tok-4712"));
        QVERIFY(encrypted);
        _fx->journal().setE2EeLockedFolder("4712", *encrypted);

        auto engine = _fx->makeEngine();
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.success);
        QTRY_VERIFY_WITH_TIMEOUT(
            !E2eTest::serverState(*_server).value(u"locks"_s).toObject().contains(u"4712"_s), 20000);
        bool unlockedWithRollback = false;
        for (const auto &event : E2eTest::serverState(*_server).value(u"events"_s).toArray()) {
            const auto entry = event.toObject();
            if (entry.value(u"id"_s).toString() == u"4712"_s && entry.value(u"abort"_s).toBool()) {
                unlockedWithRollback = true;
            }
        }
        QVERIFY(unlockedWithRollback);
        QTRY_VERIFY_WITH_TIMEOUT(_fx->journal().e2EeLockedFolder("4712").isEmpty(), 20000);
    }

    // Pending polls are settled first; whatever comes of them, the owner gets exactly one finished.
    void testPendingPollsEndInOneFinished()
    {
        SyncJournalDb::PollInfo info;
        info._path = u"polled.txt"_s;
        info._pollPath = u"/remote.php/dav/uploads/alice/none/status"_s;
        info._modtime = SyncFixture::defaultMtime;
        info._fileSize = 1;
        _fx->journal().setPollInfo(info);
        _fx->journal().commit(u"test"_s);

        auto engine = _fx->makeEngine();
        QSignalSpy finished(engine.get(), &SyncEngine::finished);
        engine->startSync();
        QVERIFY(!engine->isSyncRunning());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QVERIFY(!engine->isSyncRunning());
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 1);
    }

    void testDiscoveryFatalError()
    {
        QVERIFY(_server->addFault(faultRule(u"PROPFIND"_s, u"/Sync/?$"_s, u"status"_s, 500)));
        auto engine = _fx->makeEngine();
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QVERIFY(!run.success);
        QCOMPARE(run.finishedSignals, 1);
        QCOMPARE(run.errors.size(), 1);
        QVERIFY(!engine->isSyncRunning());
    }

    // --- discovered items and the error blacklist -------------------------------------------------------------

    void testErrorBlacklisting_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<qint64>("itemModtime");
        QTest::addColumn<QByteArray>("itemEtag");
        QTest::addColumn<QString>("itemRenameTarget");
        QTest::addColumn<qint64>("entryModtime");
        QTest::addColumn<QByteArray>("entryEtag");
        QTest::addColumn<QString>("entryRenameTarget");
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<bool>("held");

        const int up = SyncFileItem::Up;
        const int down = SyncFileItem::Down;
        QTest::newRow("upload, same time")
            << up << 100LL << QByteArray() << QString() << 100LL << QByteArray() << QString() << 10LL << true;
        QTest::newRow("upload, changed time")
            << up << 101LL << QByteArray() << QString() << 100LL << QByteArray() << QString() << 10LL << false;
        QTest::newRow("upload, item without time")
            << up << 0LL << QByteArray() << QString() << 100LL << QByteArray() << QString() << 10LL << false;
        QTest::newRow("upload, rename target changed")
            << up << 100LL << QByteArray() << u"new"_s << 100LL << QByteArray() << u"old"_s << 10LL << false;
        QTest::newRow("download, same etag")
            << down << 0LL << QByteArray("e1") << QString() << 0LL << QByteArray("e1") << QString() << 10LL << true;
        QTest::newRow("download, changed etag")
            << down << 0LL << QByteArray("e2") << QString() << 0LL << QByteArray("e1") << QString() << 10LL << false;
        QTest::newRow("download, item without etag")
            << down << 0LL << QByteArray() << QString() << 0LL << QByteArray("e1") << QString() << 10LL << false;
        QTest::newRow("expired") << up << 100LL << QByteArray() << QString() << 100LL << QByteArray() << QString()
                                 << 3600LL << false;
    }

    void testErrorBlacklisting()
    {
        QFETCH(int, direction);
        QFETCH(qint64, itemModtime);
        QFETCH(QByteArray, itemEtag);
        QFETCH(QString, itemRenameTarget);
        QFETCH(qint64, entryModtime);
        QFETCH(QByteArray, entryEtag);
        QFETCH(QString, entryRenameTarget);
        QFETCH(qint64, ageSeconds);
        QFETCH(bool, held);

        SyncJournalErrorBlacklistRecord entry;
        entry._path = u"f.txt"_s;
        entry._errorString = u"Server said no"_s;
        entry._retryCount = 2;
        entry._lastTryModtime = entryModtime;
        entry._lastTryEtag = entryEtag;
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch() - ageSeconds;
        entry._ignoreDuration = 600;
        entry._renameTarget = entryRenameTarget;
        _fx->journal().setErrorBlacklistEntry(entry);

        auto engine = _fx->makeEngine();
        auto item = makeItem(u"f.txt"_s, ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Direction(direction));
        item->_modtime = itemModtime;
        item->_etag = itemEtag;
        item->_renameTarget = itemRenameTarget;

        QCOMPARE(engine->checkErrorBlacklisting(*item), held);
        // The entry stays while an item of the run stands for it.
        QVERIFY(item->_inErrorBlacklist);
        if (held) {
            QCOMPARE(item->_instruction, ROdidEnums::RODID_INSTRUCTION_IGNORE);
            QCOMPARE(item->_status, SyncFileItem::BlacklistedError);
            QVERIFY2(item->_errorString.startsWith(u"Server said no (skipped due to earlier error, trying again in "_s),
                qPrintable(item->_errorString));
            // The wait reads as English does when no catalogue is loaded: "1 minute", "5 minutes".
            static const QRegularExpression wait(u"trying again in (1 (second|minute)|\\d+ (seconds|minutes))\\)$"_s);
            QVERIFY2(wait.match(item->_errorString).hasMatch(), qPrintable(item->_errorString));
        } else {
            QCOMPARE(item->_instruction, ROdidEnums::RODID_INSTRUCTION_NEW);
            QCOMPARE(item->_status, SyncFileItem::NoStatus);
        }
    }

    void testBlacklistedServerSpaceIsReportedOnce()
    {
        auto engine = _fx->makeEngine();
        QSignalSpy errors(engine.get(), &SyncEngine::syncError);
        for (const auto &path : { u"a.txt"_s, u"b.txt"_s }) {
            SyncJournalErrorBlacklistRecord entry;
            entry._path = path;
            entry._errorString = u"No space"_s;
            entry._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
            entry._lastTryModtime = 100;
            entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
            entry._ignoreDuration = 600;
            _fx->journal().setErrorBlacklistEntry(entry);
            auto item = makeItem(path, ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Up);
            item->_modtime = 100;
            QVERIFY(engine->checkErrorBlacklisting(*item));
        }
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(1).value<ErrorCategory>(), ErrorCategory::InsufficientRemoteStorage);
        QCOMPARE(errors.first().at(0).toString(),
            u"There is insufficient space available on the server for some uploads."_s);
    }

    // Which items are collected, in which order, and what the removal and unchanged flags learn from them.
    void testDiscoveredItemsAreCollectedInOrder()
    {
        QVERIFY(_fx->writeLocal(u"meta.txt"_s, "m"));
        QVERIFY(storeRecord(_fx->journal(), u"meta.txt"_s, ROdidEnums::ItemTypeFile));
        auto engine = _fx->makeEngine();
        QSignalSpy completed(engine.get(), &SyncEngine::itemCompleted);
        QSignalSpy discovered(engine.get(), &SyncEngine::itemDiscovered);

        auto first = makeItem(u"same.txt"_s, ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Up);
        auto second = makeItem(u"same.txt"_s, ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Up);
        auto localMeta = makeItem(u"meta.txt"_s, ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Up);
        localMeta->_modtime = 12345;
        localMeta->_size = 1;
        const SyncFileItemPtr items[] = {
            makeItem(u"b.txt"_s, ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Up),
            makeItem(u"a/x.txt"_s, ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Down),
            makeItem(u"a"_s, ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down,
                ROdidEnums::ItemTypeDirectory),
            makeItem(u"a-b.txt"_s, ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Up),
            makeItem(u"unchanged.txt"_s, ROdidEnums::RODID_INSTRUCTION_NONE, SyncFileItem::None),
            localMeta,
            first,
            second,
        };
        for (const auto &item : items) {
            engine->slotItemDiscovered(item);
        }

        QCOMPARE(discovered.count(), 8);
        QStringList order;
        for (const auto &item : std::as_const(engine->_runItems)) {
            order.append(item->_path);
        }
        // A folder comes right before its contents ("/" before every other character), metadata-only changes of
        // files and unchanged items are not collected.
        QCOMPARE(order, (QStringList { u"a"_s, u"a/x.txt"_s, u"a-b.txt"_s, u"b.txt"_s, u"same.txt"_s, u"same.txt"_s }));
        QCOMPARE(engine->_runItems.at(4), second);
        QVERIFY(engine->_sawUnchangedItem);
        QVERIFY(!engine->_sawRemoval);
        QVERIFY(engine->_itemsCollected);
        // The local-only metadata change went straight to the journal, without a completion report.
        QCOMPARE(completed.count(), 0);
        SyncJournalFileRecord record;
        QVERIFY(_fx->journal().getFileRecord(u"meta.txt"_s, &record));
        QCOMPARE(record._modtime, 12345);

        auto removedBySelectiveSync = makeItem(
            u"gone"_s, ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Down, ROdidEnums::ItemTypeDirectory);
        removedBySelectiveSync->_excludedBySelectiveSync = true;
        engine->slotItemDiscovered(removedBySelectiveSync);
        QVERIFY(!engine->_sawRemoval);
        engine->slotItemDiscovered(makeItem(u"gone.txt"_s, ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Up));
        QVERIFY(engine->_sawRemoval);
    }

    // A server-side change of the write permission only: the file follows at once, without a job.
    void testMetadataOnlyDownload()
    {
        QVERIFY(_fx->writeLocal(u"perm.txt"_s, "p"));
        {
            SyncJournalFileRecord record;
            record._path = "perm.txt";
            record._type = ROdidEnums::ItemTypeFile;
            record._fileSize = 1;
            record._modtime = SyncFixture::defaultMtime;
            record._etag = "e1";
            record._fileId = "1";
            record._checksumHeader = "SHA1:abc";
            record._remotePerm = RemotePermissions::fromDbValue("WDNVR");
            QVERIFY(bool(_fx->journal().setFileRecord(record)));
        }
        auto engine = _fx->makeEngine();
        QSignalSpy completed(engine.get(), &SyncEngine::itemCompleted);
        auto item = makeItem(u"perm.txt"_s, ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down);
        item->_size = 1;
        item->_modtime = SyncFixture::defaultMtime + 60;
        item->_etag = "e2";
        item->_fileId = "1";
        item->_remotePerm = RemotePermissions::fromDbValue("DNVR");
        engine->slotItemDiscovered(item);

        QCOMPARE(completed.count(), 1);
        QCOMPARE(completed.first().at(1).value<ErrorCategory>(), ErrorCategory::NoError);
        QVERIFY(engine->_runItems.isEmpty());
        QVERIFY(!(QFileInfo(_fx->localPath(u"perm.txt"_s)).permissions() & QFile::WriteOwner));
        QCOMPARE(FileSystem::getModTime(_fx->localPath(u"perm.txt"_s)), SyncFixture::defaultMtime + 60);
        SyncJournalFileRecord record;
        QVERIFY(_fx->journal().getFileRecord(u"perm.txt"_s, &record));
        QCOMPARE(record._etag, QByteArray("e2"));
        QVERIFY(!record._remotePerm.hasPermission(RemotePermissions::Writable));
        // A record without a checksum keeps the one known before.
        QCOMPARE(record._checksumHeader, QByteArray("SHA1:abc"));
        FileSystem::setFileReadOnly(_fx->localPath(u"perm.txt"_s), false);
    }

    void testProgressAndRootReportsAreLimited()
    {
        auto engine = _fx->makeEngine();
        QSignalSpy progress(engine.get(), &SyncEngine::transmissionProgress);
        engine->slotFolderDiscovered(true, u"A"_s);
        engine->slotFolderDiscovered(false, u"B"_s);
        QCOMPARE(progress.count(), 1);
        QCOMPARE(engine->progressInfo()->_currentDiscoveredLocalFolder, u"A"_s);

        QSignalSpy etags(engine.get(), &SyncEngine::rootEtag);
        QSignalSpy ids(engine.get(), &SyncEngine::rootFileIdReceived);
        engine->slotRootEtagReceived("e1", QDateTime::currentDateTimeUtc());
        engine->slotRootEtagReceived("e2", QDateTime::currentDateTimeUtc());
        engine->slotRootFileIdReceived(7);
        engine->slotRootFileIdReceived(8);
        QCOMPARE(etags.count(), 1);
        QCOMPARE(etags.first().first().toByteArray(), QByteArray("e1"));
        QCOMPARE(ids.count(), 1);
        QCOMPARE(ids.first().first().toLongLong(), 7);
    }

    // --- the question before many deletions --------------------------------------------------------------------

    void testMassDeletionQuestion_data()
    {
        QTest::addColumn<bool>("prompt");
        QTest::addColumn<bool>("isCmd");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<int>("removedUp");
        QTest::addColumn<int>("removedDown");
        QTest::addColumn<bool>("sawUnchanged");
        QTest::addColumn<bool>("removedFolder");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<int>("direction");

        const int up = SyncFileItem::Up;
        const int down = SyncFileItem::Down;
        QTest::newRow("prompting off") << false << false << 100 << 500 << 0 << false << false << false << up;
        QTest::newRow("everything deleted, one file") << true << false << 100 << 1 << 0 << false << false << true << up;
        QTest::newRow("above the threshold") << true << false << 100 << 101 << 0 << true << false << true << up;
        QTest::newRow("at the threshold") << true << false << 100 << 100 << 0 << true << false << false << up;
        QTest::newRow("console client") << true << true << 100 << 500 << 0 << false << false << false << up;
        QTest::newRow("server-side deletions") << true << false << 2 << 0 << 3 << true << false << true << down;
        QTest::newRow("tie reports down") << true << false << 3 << 2 << 2 << true << false << true << down;
        // A deleted folder counts its three files, not the five in its sub-folder.
        QTest::newRow("folder counts its direct files") << true << false << 2 << 0 << 0 << true << true << true << up;
        QTest::newRow("folder below threshold") << true << false << 3 << 0 << 0 << true << true << false << up;
    }

    void testMassDeletionQuestion()
    {
        QFETCH(bool, prompt);
        QFETCH(bool, isCmd);
        QFETCH(int, threshold);
        QFETCH(int, removedUp);
        QFETCH(int, removedDown);
        QFETCH(bool, sawUnchanged);
        QFETCH(bool, removedFolder);
        QFETCH(bool, asked);
        QFETCH(int, direction);

        ConfigFile config;
        config.setPromptDeleteFiles(prompt);
        config.setDeleteFilesThreshold(threshold);
        _fx->options().setIsCmd(isCmd);
        auto engine = _fx->makeEngine();
        for (int i = 0; i < removedUp; ++i) {
            engine->_runItems.append(
                makeItem(u"up%1.txt"_s.arg(i), ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Up));
        }
        for (int i = 0; i < removedDown; ++i) {
            engine->_runItems.append(
                makeItem(u"down%1.txt"_s.arg(i), ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Down));
        }
        if (removedFolder) {
            auto &journal = _fx->journal();
            QVERIFY(storeRecord(journal, u"F"_s, ROdidEnums::ItemTypeDirectory));
            QVERIFY(storeRecord(journal, u"F/sub"_s, ROdidEnums::ItemTypeDirectory));
            for (const auto &name : { u"a"_s, u"b"_s, u"c"_s }) {
                QVERIFY(storeRecord(journal, u"F/"_s + name, ROdidEnums::ItemTypeFile));
            }
            for (int i = 0; i < 5; ++i) {
                QVERIFY(storeRecord(journal, u"F/sub/%1"_s.arg(i), ROdidEnums::ItemTypeFile));
            }
            engine->_runItems.append(makeItem(
                u"F"_s, ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Up, ROdidEnums::ItemTypeDirectory));
        }
        engine->_sawUnchangedItem = sawUnchanged;
        engine->_sawRemoval = true;

        QSignalSpy question(engine.get(), &SyncEngine::aboutToRemoveAllFiles);
        QCOMPARE(engine->handleMassDeletion(), asked);
        QCOMPARE(question.count(), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(question.first().first().value<SyncFileItem::Direction>(), SyncFileItem::Direction(direction));
        }
    }

    // Refusing leaves both sides as they are; going on propagates the deletions.
    void testMassDeletionAnswer_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancel") << true;
        QTest::newRow("go on") << false;
    }

    void testMassDeletionAnswer()
    {
        QFETCH(bool, cancel);
        makeSyncedTree();
        ConfigFile().setPromptDeleteFiles(true);
        QVERIFY(_fx->removeLocal(u"A"_s));
        QVERIFY(_fx->removeLocal(u"B"_s));
        QVERIFY(_fx->removeLocal(u"top.txt"_s));

        auto engine = _fx->makeEngine();
        Script script;
        installScript(*engine, &script);
        int questions = 0;
        connect(engine.get(), &SyncEngine::aboutToRemoveAllFiles, this,
            [&](SyncFileItem::Direction direction, const std::function<void(bool)> &answer) {
                ++questions;
                QCOMPARE(direction, SyncFileItem::Up);
                // Nothing may be gone on the server while the question is open.
                QString error;
                QCOMPARE(_fx->remoteTree(&error).size(), 6);
                QVERIFY(engine->getPropagator().isNull());
                answer(cancel);
            });
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QCOMPARE(questions, 1);
        QCOMPARE(run.success, !cancel);
        QVERIFY(requestPaths(*_server, u"DELETE"_s).isEmpty());
        if (cancel) {
            QVERIFY(script.created.isEmpty());
            // The journal still knows everything, so the next run asks again.
            SyncJournalFileRecord record;
            QVERIFY(_fx->journal().getFileRecord(u"A/a1.txt"_s, &record));
            QVERIFY(record.isValid());
            QString error;
            QCOMPARE(_fx->remoteTree(&error).size(), 6);
        } else {
            QVERIFY(script.created.contains(u"top.txt"_s));
        }
    }

    // The answer counts once, and only for the run that asked.
    void testMassDeletionLateAnswers()
    {
        makeSyncedTree();
        ConfigFile().setPromptDeleteFiles(true);
        QVERIFY(_fx->removeLocal(u"top.txt"_s));
        QVERIFY(_fx->removeLocal(u"A"_s));
        QVERIFY(_fx->removeLocal(u"B"_s));

        auto engine = _fx->makeEngine();
        Script script;
        installScript(*engine, &script);
        std::function<void(bool)> answer;
        connect(engine.get(), &SyncEngine::aboutToRemoveAllFiles, this,
            [&](SyncFileItem::Direction, const std::function<void(bool)> &f) { answer = f; });
        QSignalSpy finished(engine.get(), &SyncEngine::finished);
        engine->startSync();
        QTRY_VERIFY_WITH_TIMEOUT(bool(answer), 60000);
        QVERIFY(engine->isSyncRunning());

        // Aborted while the question is open: the run ends, a later answer does nothing.
        engine->abort();
        QCOMPARE(finished.count(), 1);
        answer(false);
        QVERIFY(engine->getPropagator().isNull());
        QVERIFY(!engine->isSyncRunning());

        // Two answers in a row: the first decides.
        answer = nullptr;
        engine->startSync();
        QTRY_VERIFY_WITH_TIMEOUT(bool(answer), 60000);
        answer(false);
        answer(true);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 60000);
        QCOMPARE(finished.last().first().toBool(), true);
        QVERIFY(!script.created.isEmpty());
    }

    // --- reconciliation, propagation and finish ----------------------------------------------------------------

    void testRunWithoutItems()
    {
        makeSyncedTree();
        auto engine = _fx->makeEngine();
        QSignalSpy started(engine.get(), &SyncEngine::started);
        QSignalSpy aboutToPropagate(engine.get(), &SyncEngine::aboutToPropagate);
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.success);
        QCOMPARE(run.finishedSignals, 1);
        QCOMPARE(started.count(), 0);
        QCOMPARE(aboutToPropagate.count(), 1);
        QCOMPARE(run.followUp, NoFollowUp);
        QVERIFY(engine->getPropagator().isNull());
        QCOMPARE(engine->progressInfo()->status(), ProgressInfo::Done);
        QVERIFY(qAbs(_fx->journal().keyValueStoreGetInt(u"last_sync"_s, 0) - QDateTime::currentSecsSinceEpoch()) < 60);
    }

    void testPropagationOutcome_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<bool>("followUp");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("verdict");

        QTest::newRow("all succeed") << QString() << false << true << int(NoFollowUp);
        QTest::newRow("one fails") << u"N/n2.txt"_s << false << false << int(NoFollowUp);
        QTest::newRow("propagator wants another run") << QString() << true << true << int(FollowUpNow);
    }

    void testPropagationOutcome()
    {
        QFETCH(QString, failing);
        QFETCH(bool, followUp);
        QFETCH(bool, success);
        QFETCH(int, verdict);

        makeSyncedTree();
        QVERIFY(_fx->writeLocal(u"N/n1.txt"_s, "n1"));
        QVERIFY(_fx->writeLocal(u"N/n2.txt"_s, "n2"));
        QVERIFY(_fx->writeLocal(u"new.txt"_s, "new"));

        auto engine = _fx->makeEngine();
        Script script;
        script.requestFollowUp = followUp;
        if (!failing.isEmpty()) {
            script.statuses.insert(failing, SyncFileItem::NormalError);
        }
        installScript(*engine, &script);
        QStringList propagated;
        connect(engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &items) {
            for (const auto &item : items) {
                propagated.append(item->_path);
            }
        });
        QSignalSpy started(engine.get(), &SyncEngine::started);
        const auto run = _fx->runEngine(*engine);

        QVERIFY(run.finished);
        QCOMPARE(run.success, success);
        QCOMPARE(int(run.followUp), verdict);
        QCOMPARE(started.count(), 1);
        QCOMPARE(propagated, (QStringList { u"N"_s, u"N/n1.txt"_s, u"N/n2.txt"_s, u"new.txt"_s }));
        QCOMPARE(script.created.size(), 4);
        for (const auto &path : std::as_const(propagated)) {
            QVERIFY2(run.item(path), qPrintable(path));
        }
        auto &tracker = engine->syncFileStatusTracker();
        if (!failing.isEmpty()) {
            QCOMPARE(tracker.fileStatus(failing).tag(), SyncFileStatus::TagError);
            QCOMPARE(tracker.fileStatus(u"N"_s).tag(), SyncFileStatus::TagWarning);
            QCOMPARE(tracker.fileStatus(QString()).tag(), SyncFileStatus::TagWarning);
        } else {
            QCOMPARE(tracker.fileStatus(QString()).tag(), SyncFileStatus::TagUpToDate);
        }
    }

    void testAbortDuringPropagation()
    {
        QVERIFY(_fx->writeLocal(u"slow.txt"_s, "s"));
        auto engine = _fx->makeEngine();
        Script script;
        script.hold.insert(u"slow.txt"_s);
        installScript(*engine, &script);
        QSignalSpy finished(engine.get(), &SyncEngine::finished);
        engine->startSync();
        QTRY_VERIFY_WITH_TIMEOUT(script.created.contains(u"slow.txt"_s), 60000);
        QVERIFY(engine->getPropagator());

        engine->abort();
        // The propagator stops first; the run ends after it.
        QCOMPARE(finished.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!engine->isSyncRunning());
        QVERIFY(engine->getPropagator().isNull());
    }

    // A folder the server cannot list now: another run right away, and the journal rows below it are not judged.
    void testSkippedFolderKeepsItsRowsAndAsksForAnotherRun()
    {
        makeSyncedTree();
        auto &journal = _fx->journal();
        SyncJournalErrorBlacklistRecord entry;
        entry._path = u"B/b1.txt"_s;
        entry._errorString = u"failed"_s;
        entry._lastTryModtime = 1;
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
        entry._ignoreDuration = 600;
        journal.setErrorBlacklistEntry(entry);
        entry._path = u"gone.txt"_s;
        journal.setErrorBlacklistEntry(entry);
        // Every folder is listed again.
        journal.forceRemoteDiscoveryNextSync();
        QVERIFY(_server->addFault(faultRule(u"PROPFIND"_s, u"/Sync/B"_s, u"status"_s, 500)));

        auto engine = _fx->makeEngine();
        Script script;
        installScript(*engine, &script);
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QCOMPARE(run.followUp, FollowUpNow);
        QVERIFY(journal.errorBlacklistEntry(u"B/b1.txt"_s).isValid());
        QVERIFY(!journal.errorBlacklistEntry(u"gone.txt"_s).isValid());
    }

    // --- journal upkeep after a run ------------------------------------------------------------------------------

    void testStaleRows_data()
    {
        QTest::addColumn<bool>("partial");
        QTest::newRow("full local discovery") << false;
        QTest::newRow("partial local discovery") << true;
    }

    void testStaleRows()
    {
        QFETCH(bool, partial);
        makeSyncedTree();
        QVERIFY(_fx->putRemote(u"A/new.txt"_s, "server new"));
        _fx->account()->setCapabilities({ { u"dav"_s, QVariantMap { { u"chunking"_s, u"1.0"_s } } } });
        auto &journal = _fx->journal();

        QVERIFY(_fx->writeLocal(u".gone.bin.~1a2b"_s, "partial download"));
        journal.setDownloadInfo(u"gone.bin"_s, { u".gone.bin.~1a2b"_s, "e9", 0, true });
        journal.setDownloadInfo(u"A/new.txt"_s, { u"A/.new.txt.~77"_s, "e8", 0, true });
        SyncJournalDb::UploadInfo upload;
        upload._valid = true;
        upload._transferid = 42;
        upload._size = 5;
        upload._modtime = 1;
        journal.setUploadInfo(u"old.txt"_s, upload);
        upload._transferid = 0;
        journal.setUploadInfo(u"old2.txt"_s, upload);
        SyncJournalErrorBlacklistRecord entry;
        entry._path = u"gone2.txt"_s;
        entry._errorString = u"failed"_s;
        entry._lastTryModtime = 1;
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
        entry._ignoreDuration = 600;
        journal.setErrorBlacklistEntry(entry);
        journal.commit(u"test"_s);
        QVERIFY(_server->clearRequests());

        auto engine = _fx->makeEngine();
        Script script;
        installScript(*engine, &script);
        if (partial) {
            engine->setLocalDiscoveryOptions(
                LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem, { u"A"_s });
        }
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QVERIFY(script.created.contains(u"A/new.txt"_s));

        // The download still to be made keeps its row in every case.
        QVERIFY(journal.getDownloadInfo(u"A/new.txt"_s)._valid);
        const auto deletes = requestPaths(*_server, u"DELETE"_s);
        if (partial) {
            // A run that did not look at every path judges no row without an item.
            QVERIFY(journal.getDownloadInfo(u"gone.bin"_s)._valid);
            QVERIFY(QFile::exists(_fx->localPath(u".gone.bin.~1a2b"_s)));
            QVERIFY(journal.getUploadInfo(u"old.txt"_s)._valid);
            QVERIFY(journal.errorBlacklistEntry(u"gone2.txt"_s).isValid());
            QVERIFY(deletes.isEmpty());
        } else {
            QVERIFY(!journal.getDownloadInfo(u"gone.bin"_s)._valid);
            QVERIFY(!QFile::exists(_fx->localPath(u".gone.bin.~1a2b"_s)));
            QVERIFY(!journal.getUploadInfo(u"old.txt"_s)._valid);
            QVERIFY(!journal.getUploadInfo(u"old2.txt"_s)._valid);
            QVERIFY(!journal.errorBlacklistEntry(u"gone2.txt"_s).isValid());
            // The abandoned chunk folder goes on the server; a transfer without id has none.
            QTRY_COMPARE_WITH_TIMEOUT(
                requestPaths(*_server, u"DELETE"_s), QStringList { u"/remote.php/dav/uploads/alice/42"_s }, 30000);
        }
    }

    void testConflictRecords()
    {
        makeSyncedTree();
        const QString conflict = u"top (conflicted copy 2024-03-05 142233).txt"_s;
        QVERIFY(_fx->writeLocal(conflict, "mine"));
        ConflictRecord stale;
        stale._path = "gone (conflicted copy 2024-03-05 142233).txt";
        _fx->journal().setConflictRecord(stale);
        SyncJournalFileRecord base;
        QVERIFY(_fx->journal().getFileRecord(u"top.txt"_s, &base));

        auto engine = _fx->makeEngine();
        Script script;
        installScript(*engine, &script);
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);

        const auto record = _fx->journal().conflictRecord(conflict.toUtf8());
        QVERIFY(record.isValid());
        QCOMPARE(record._initialBasePath, QByteArray("top.txt"));
        QCOMPARE(record._baseFileId, base._fileId);
        QVERIFY(!_fx->journal().conflictRecord(stale._path).isValid());
    }

    void testCaseClashRecordsFollowTheirFiles()
    {
        makeSyncedTree();
        ConflictRecord present;
        present._path = "top.txt";
        present._initialBasePath = "Top.txt";
        _fx->journal().setCaseConflictRecord(present);
        ConflictRecord gone;
        gone._path = "nothere.txt";
        gone._initialBasePath = "NotHere.txt";
        _fx->journal().setCaseConflictRecord(gone);

        auto engine = _fx->makeEngine();
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QCOMPARE(_fx->journal().caseClashConflictRecordPaths(), QByteArrayList { "top.txt" });
    }

    void testRestoreFromBackup_data()
    {
        QTest::addColumn<QByteArray>("storedFingerprint");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("fingerprint changed")
            << QByteArray("old") << QStringList { u"A/a1.txt: CONFLICT Down"_s, u"top.txt: NEW Up"_s };
        QTest::newRow("first run") << QByteArray()
                                   << QStringList { u"A/a1.txt: SYNC Down"_s, u"top.txt: REMOVE Down"_s };
    }

    void testRestoreFromBackup()
    {
        QFETCH(QByteArray, storedFingerprint);
        QFETCH(QStringList, expected);

        // The server reports the fingerprint on the user's root folder only: this scene synchronises all of it.
        _fx = std::make_unique<SyncFixture>(*_server, QString());
        QCOMPARE(_fx->setUp(), QString());
        QVERIFY(_server->setConfig({ { u"data_fingerprint"_s, u"new"_s } }));
        makeSyncedTree();
        QVERIFY(_fx->journal().setDataFingerprint(storedFingerprint));
        QVERIFY(_fx->putRemote(u"A/a1.txt"_s, "changed on the server", SyncFixture::defaultMtime + 100));
        QVERIFY(_fx->removeRemote(u"top.txt"_s));

        auto engine = _fx->makeEngine();
        Script script;
        installScript(*engine, &script);
        QStringList tuples;
        connect(engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &items) {
            for (const auto &item : items) {
                if (!item->isDirectory()) {
                    tuples.append(SyncFixture::Run::tuple(*item));
                }
            }
        });
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.success);
        tuples.sort();
        QCOMPARE(tuples, expected);
        QCOMPARE(_fx->journal().dataFingerprint(), QByteArray("new"));
    }

    // --- delayed per-file runs ------------------------------------------------------------------------------------

    // The files whose sync waits, as a run's discovery reports them.
    static void setDelayedSyncFiles(DiscoveryPhase &phase, const QHash<QString, qint64> &files)
    {
        phase.outcome() = {};
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            phase.outcome().delaySync(it.key(), it.value());
        }
    }

    void testDelayedRunsAreGrouped()
    {
        auto engine = _fx->makeEngine();
        engine->_discoveryPhase = std::make_unique<DiscoveryPhase>();
        setDelayedSyncFiles(*engine->_discoveryPhase, { { u"a"_s, 60 }, { u"b"_s, 60 }, { u"c"_s, 90 }, { u"d"_s, 45 } });
        engine->slotScheduleFilesDelayedSync();

        QCOMPARE(engine->_scheduledSyncTimers.size(), 2);
        QHash<int, QSet<QString>> byInterval;
        for (const auto &timer : std::as_const(engine->_scheduledSyncTimers)) {
            byInterval.insert(timer->interval(), timer->files);
            QVERIFY(timer->isActive());
        }
        QCOMPARE(byInterval.value(90000), (QSet<QString> { u"a"_s, u"b"_s, u"c"_s }));
        QCOMPARE(byInterval.value(45000), QSet<QString> { u"d"_s });

        // A path with a timer of 90 s is not scheduled again for 90 s or less, but is for 91 s.
        setDelayedSyncFiles(*engine->_discoveryPhase, { { u"c"_s, 90 } });
        QVERIFY(engine->groupNeededScheduledSyncRuns(60).isEmpty());
        setDelayedSyncFiles(*engine->_discoveryPhase, { { u"c"_s, 91 } });
        QCOMPARE(engine->groupNeededScheduledSyncRuns(60).size(), 1);
        engine->_discoveryPhase.reset();
    }

    void testNearbyDelayedRun_data()
    {
        QTest::addColumn<int>("existingSecs");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<bool>("postponed");
        QTest::newRow("fires earlier: postponed") << 50 << true << true;
        QTest::newRow("fires a little later: kept") << 95 << true << false;
        QTest::newRow("too far away") << 101 << false << false;
    }

    void testNearbyDelayedRun()
    {
        QFETCH(int, existingSecs);
        QFETCH(bool, shared);
        QFETCH(bool, postponed);

        auto engine = _fx->makeEngine();
        engine->_discoveryPhase = std::make_unique<DiscoveryPhase>();
        setDelayedSyncFiles(*engine->_discoveryPhase, { { u"old"_s, existingSecs } });
        engine->slotScheduleFilesDelayedSync();
        QCOMPARE(engine->_scheduledSyncTimers.size(), 1);
        const auto existing = engine->_scheduledSyncTimers.first();

        setDelayedSyncFiles(*engine->_discoveryPhase, { { u"new"_s, 70 } });
        engine->slotScheduleFilesDelayedSync();
        QCOMPARE(engine->_scheduledSyncTimers.size(), shared ? 1 : 2);
        QCOMPARE(existing->files.contains(u"new"_s), shared);
        if (shared) {
            QCOMPARE(engine->_fileScheduledSyncTimers.value(u"new"_s), existing);
            if (postponed) {
                QVERIFY(existing->remainingTime() > 65000);
            } else {
                QVERIFY(existing->remainingTime() > 90000);
            }
        }
        engine->_discoveryPhase.reset();
    }

    void testUnscheduledPathStopsItsTimer()
    {
        auto engine = _fx->makeEngine();
        engine->_discoveryPhase = std::make_unique<DiscoveryPhase>();
        setDelayedSyncFiles(*engine->_discoveryPhase, { { u"locked.txt"_s, 30 } });
        engine->slotScheduleFilesDelayedSync();
        const QPointer<QTimer> timer = engine->_scheduledSyncTimers.value(0).data();
        QVERIFY(timer);

        engine->_discoveryPhase->outcome().cancelDelayedSync(u"locked.txt"_s);
        engine->slotUnscheduleFilesDelayedSync();
        QVERIFY(engine->_scheduledSyncTimers.isEmpty());
        // The timer goes with its last reference: no run starts for it.
        QTRY_VERIFY_WITH_TIMEOUT(timer.isNull(), 30000);
        engine->_discoveryPhase.reset();
    }

    // A delayed run that comes due while another run is in progress is not lost.
    void testDelayedRunWaitsForRunningSync()
    {
        makeSyncedTree();
        auto engine = _fx->makeEngine();
        engine->_discoveryPhase = std::make_unique<DiscoveryPhase>();
        setDelayedSyncFiles(*engine->_discoveryPhase, { { u"top.txt"_s, 1 } });
        engine->slotScheduleFilesDelayedSync();
        engine->_discoveryPhase.reset();
        const auto timer = engine->_scheduledSyncTimers.value(0);
        QVERIFY(timer);

        SyncEngine::s_anySyncRunning = true;
        timer->start(0);
        QTRY_VERIFY_WITH_TIMEOUT(timer->interval() > 0, 30000);
        SyncEngine::s_anySyncRunning = false;
        QVERIFY(timer->isActive());
        QCOMPARE(engine->_scheduledSyncTimers.size(), 1);

        QSignalSpy finished(engine.get(), &SyncEngine::finished);
        timer->start(0);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QVERIFY(engine->_scheduledSyncTimers.isEmpty());
        QVERIFY(!engine->_fileScheduledSyncTimers.contains(u"top.txt"_s));
    }

    // --- local discovery options and touched files ---------------------------------------------------------------

    void testLocalDiscoveryPathsAreNormalised_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("below and beside")
            << QStringList { u"A"_s, u"A.b"_s, u"A/B"_s, u"AB"_s } << QStringList { u"A"_s, u"AB"_s };
        QTest::newRow("trailing slash") << QStringList { u"A/"_s, u"A/B"_s } << QStringList { u"A/"_s };
    }

    void testLocalDiscoveryPathsAreNormalised()
    {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, kept);
        auto engine = _fx->makeEngine();
        engine->setLocalDiscoveryOptions(
            LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem, { paths.cbegin(), paths.cend() });
        QCOMPARE(QStringList(engine->_localDiscoveryPaths.cbegin(), engine->_localDiscoveryPaths.cend()), kept);
    }

    void testShouldDiscoverLocally_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("discovered");
        QTest::addColumn<QStringList>("notDiscovered");

        const int filesystem = int(LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
        const int database = int(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem);
        QTest::newRow("everything") << filesystem << QStringList() << QStringList { QString(), u"A"_s, u"B/C"_s }
                                    << QStringList();
        QTest::newRow("nothing") << database << QStringList() << QStringList() << QStringList { QString(), u"A"_s };
        QTest::newRow("one folder") << database << QStringList { u"A/X"_s }
                                    << QStringList { QString(), u"A"_s, u"A/X"_s, u"A/X/Y"_s, u"A/X.txt"_s }
                                    << QStringList { u"A/Xa"_s, u"A/Y"_s, u"B"_s };
        QTest::newRow("a file name is no folder")
            << database << QStringList { u"A.txt"_s } << QStringList { u"A.txt"_s } << QStringList { u"A"_s };
    }

    void testShouldDiscoverLocally()
    {
        QFETCH(int, style);
        QFETCH(QStringList, paths);
        QFETCH(QStringList, discovered);
        QFETCH(QStringList, notDiscovered);
        auto engine = _fx->makeEngine();
        engine->setLocalDiscoveryOptions(
            LocalDiscoveryEnums::LocalDiscoveryStyle(style), std::set<QString>(paths.cbegin(), paths.cend()));
        for (const auto &path : std::as_const(discovered)) {
            QVERIFY2(engine->shouldDiscoverLocally(path), qPrintable(path));
        }
        for (const auto &path : std::as_const(notDiscovered)) {
            QVERIFY2(!engine->shouldDiscoverLocally(path), qPrintable(path));
        }
    }

    void testSingleItemOptionsValidity_data()
    {
        QTest::addColumn<QString>("discoveryPath");
        QTest::addColumn<QString>("filePath");
        QTest::addColumn<QString>("dirItemPath");
        QTest::addColumn<bool>("valid");
        QTest::newRow("root without item") << u"/"_s << u"a.txt"_s << QString() << true;
        QTest::newRow("folder without item") << u"A"_s << u"A/a.txt"_s << QString() << false;
        QTest::newRow("folder with item") << u"A"_s << u"A/a.txt"_s << u"A"_s << true;
        QTest::newRow("no file") << u"/"_s << QString() << QString() << false;
    }

    void testSingleItemOptionsValidity()
    {
        QFETCH(QString, discoveryPath);
        QFETCH(QString, filePath);
        QFETCH(QString, dirItemPath);
        QFETCH(bool, valid);
        SyncEngine::SingleItemDiscoveryOptions options { discoveryPath, filePath, {} };
        if (!dirItemPath.isEmpty()) {
            options.discoveryDirItem = makeItem(
                dirItemPath, ROdidEnums::RODID_INSTRUCTION_NONE, SyncFileItem::None, ROdidEnums::ItemTypeDirectory);
        }
        QCOMPARE(options.isValid(), valid);
    }

    void testTouchedFiles()
    {
        auto engine = _fx->makeEngine();
        engine->slotAddTouchedFile(u"/x/./a//b.txt"_s);
        QVERIFY(engine->wasFileTouched(u"/x/a/b.txt"_s));
        QVERIFY(!engine->wasFileTouched(u"/x/./a//b.txt"_s));
        QVERIFY(!engine->wasFileTouched(u"/x/a/c.txt"_s));
        engine->slotClearTouchedFiles();
        QVERIFY(!engine->wasFileTouched(u"/x/a/b.txt"_s));
    }

    // --- virtual-file switch and wipe ------------------------------------------------------------------------------

    void testSwitchToVirtualFiles()
    {
        auto &journal = _fx->journal();
        QVERIFY(storeRecord(journal, u"A"_s, ROdidEnums::ItemTypeDirectory));
        QVERIFY(storeRecord(journal, u"A/a.txt"_s, ROdidEnums::ItemTypeFile));
        QVERIFY(storeRecord(journal, u"b.txt"_s, ROdidEnums::ItemTypeFile));
        QVERIFY(storeRecord(journal, u".sync-exclude.lst"_s, ROdidEnums::ItemTypeFile));
        RecordingVfs vfs(Vfs::WithSuffix, u".Vorlan_virtual"_s);
        vfs.failConversionOf.insert(_fx->localPath(u"A/a.txt"_s));

        SyncEngine::switchToVirtualFiles(_fx->localRoot(), journal, vfs);
        auto converted = vfs.converted;
        converted.sort();
        QCOMPARE(converted,
            (QStringList { _fx->localPath(u"A"_s), _fx->localPath(u"A/a.txt"_s), _fx->localPath(u"b.txt"_s) }));
        QCOMPARE(vfs.replaced, vfs.converted);
        QVERIFY(std::all_of(vfs.types.cbegin(), vfs.types.cend(), [](int type) { return type == Vfs::AllMetadata; }));
    }

    void testWipeVirtualFiles()
    {
        auto &journal = _fx->journal();
        QVERIFY(storeRecord(journal, u"dir"_s, ROdidEnums::ItemTypeDirectory));
        QVERIFY(storeRecord(journal, u"virtual.txt"_s, ROdidEnums::ItemTypeVirtualFile));
        QVERIFY(storeRecord(journal, u"hydrated.txt"_s, ROdidEnums::ItemTypeVirtualFile));
        QVERIFY(storeRecord(journal, u"downloading.txt"_s, ROdidEnums::ItemTypeVirtualFileDownload));
        QVERIFY(storeRecord(journal, u"vdir"_s, ROdidEnums::ItemTypeVirtualDirectory));
        QVERIFY(storeRecord(journal, u"dehydrating.txt"_s, ROdidEnums::ItemTypeVirtualFileDehydration));
        QVERIFY(storeRecord(journal, u"plain.txt"_s, ROdidEnums::ItemTypeFile));
        QVERIFY(_fx->writeLocal(u"virtual.txt"_s, ""));
        QVERIFY(_fx->writeLocal(u"hydrated.txt"_s, "data"));
        RecordingVfs vfs(Vfs::WindowsCfApi);
        vfs.dehydrated.insert(_fx->localPath(u"virtual.txt"_s));

        SyncEngine::wipeVirtualFiles(_fx->localRoot(), journal, vfs);

        SyncJournalFileRecord record;
        for (const auto &path : { u"virtual.txt"_s, u"hydrated.txt"_s, u"downloading.txt"_s, u"vdir"_s }) {
            QVERIFY(journal.getFileRecord(path, &record));
            QVERIFY2(!record.isValid(), qPrintable(path));
        }
        for (const auto &path : { u"dehydrating.txt"_s, u"plain.txt"_s, u"dir"_s }) {
            QVERIFY(journal.getFileRecord(path, &record));
            QVERIFY2(record.isValid(), qPrintable(path));
        }
        QVERIFY(!QFile::exists(_fx->localPath(u"virtual.txt"_s)));
        QVERIFY(QFile::exists(_fx->localPath(u"hydrated.txt"_s)));
        // The next run lists the whole server again.
        QCOMPARE(etagOf(journal, u"dir"_s), u"_invalid_"_s);
    }

    // --- fix-ups around discovery -----------------------------------------------------------------------------------

    void testCaseClashFoldersAreListedAgain()
    {
        auto &journal = _fx->journal();
        for (const auto &dir : { u"a"_s, u"a/b"_s, u"c"_s }) {
            QVERIFY(storeRecord(journal, dir, ROdidEnums::ItemTypeDirectory));
        }
        for (const auto &path : { "a/b/File.txt", "a/b/file.txt", "top.txt" }) {
            ConflictRecord record;
            record._path = path;
            record._initialBasePath = path;
            journal.setCaseConflictRecord(record);
        }
        auto engine = _fx->makeEngine();
        engine->processCaseClashConflictsBeforeDiscovery();
        QCOMPARE(etagOf(journal, u"a/b"_s), u"_invalid_"_s);
        QCOMPARE(etagOf(journal, u"a"_s), u"_invalid_"_s);
        QCOMPARE(etagOf(journal, u"c"_s), u"etag"_s);
    }

    void testRemnantReadOnlyFoldersAreRemoved()
    {
        QVERIFY(_fx->writeLocal(u"ro/remnant/deep/x.txt"_s));
        QVERIFY(_fx->writeLocal(u"ro/remnant.txt"_s));
        QVERIFY(_fx->writeLocal(u"ro/keep.txt"_s));
        const QString parent = _fx->localPath(u"ro"_s);
        QVERIFY(::chmod(QFile::encodeName(parent).constData(), 0555) == 0);

        auto engine = _fx->makeEngine();
        engine->remnantReadOnlyFolderDiscovered(makeItem(
            u"ro/remnant"_s, ROdidEnums::RODID_INSTRUCTION_IGNORE, SyncFileItem::None, ROdidEnums::ItemTypeDirectory));
        engine->remnantReadOnlyFolderDiscovered(
            makeItem(u"ro/remnant.txt"_s, ROdidEnums::RODID_INSTRUCTION_IGNORE, SyncFileItem::None));
        engine->handleRemnantReadOnlyFolders();

        QVERIFY(!QFileInfo::exists(_fx->localPath(u"ro/remnant"_s)));
        QVERIFY(!QFileInfo::exists(_fx->localPath(u"ro/remnant.txt"_s)));
        QVERIFY(QFileInfo::exists(_fx->localPath(u"ro/keep.txt"_s)));
        QVERIFY(!(QFileInfo(parent).permissions() & QFile::WriteOwner));
        QVERIFY(engine->wasFileTouched(parent));
        QVERIFY(engine->wasFileTouched(_fx->localPath(u"ro/remnant/deep/x.txt"_s)));
        QVERIFY(::chmod(QFile::encodeName(parent).constData(), 0755) == 0);
    }

    // The run's listing of the sync folder leaves the journal's files alone: a descriptor of a file opened and
    // closed by this process ends every lock the process holds on it, and the journal holds its lock for as long as
    // it is open, so that no other program writes it meanwhile.
    void testRunKeepsTheJournalLocked()
    {
        QVERIFY(_fx->writeLocal(u"a.txt"_s, "a"));
        const auto journalLockHeld = [this] {
            struct stat st = {};
            if (::stat(QFile::encodeName(_fx->journal().databaseFilePath()).constData(), &st) != 0) {
                return false;
            }
            QFile locks(u"/proc/locks"_s);
            if (!locks.open(QIODevice::ReadOnly)) {
                return false;
            }
            // "1: POSIX  ADVISORY  WRITE 1234 fe:00:5678 0 EOF": the owner and the device:device:inode
            const QByteArray pid = QByteArray::number(qint64(::getpid()));
            const QByteArray inode = ':' + QByteArray::number(quint64(st.st_ino));
            const auto lines = locks.readAll().split('\n');
            return std::any_of(lines.begin(), lines.end(), [&](const QByteArray &line) {
                const auto fields = line.simplified().split(' ');
                return fields.size() > 5 && fields.at(1) == "POSIX" && fields.at(4) == pid
                    && fields.at(5).endsWith(inode);
            });
        };
        for (int run = 0; run < 2; ++run) {
            auto engine = _fx->makeEngine();
            const auto result = _fx->runEngine(*engine);
            QVERIFY(result.finished);
            QVERIFY(result.success);
            QVERIFY2(journalLockHeld(), qPrintable(u"after run %1"_s.arg(run + 1)));
        }
    }

    void testLockFileOfNewDocument_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("lockFile");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("inJournal");
        QTest::addColumn<bool>("detected");

        const int newFile = ROdidEnums::RODID_INSTRUCTION_NEW;
        const int up = SyncFileItem::Up;
        QTest::newRow("new office document") << u"report.docx"_s << u"~$report.docx"_s << newFile << up << true << true;
        QTest::newRow("extension in capitals")
            << u"report.DOCX"_s << u"~$report.DOCX"_s << newFile << up << true << false;
        QTest::newRow("download") << u"report.docx"_s << u"~$report.docx"_s << newFile << int(SyncFileItem::Down)
                                  << true << false;
        QTest::newRow("changed, not new")
            << u"report.docx"_s << u"~$report.docx"_s << int(ROdidEnums::RODID_INSTRUCTION_SYNC) << up << true << false;
        QTest::newRow("not in the journal")
            << u"report.docx"_s << u"~$report.docx"_s << newFile << up << false << false;
    }

    void testLockFileOfNewDocument()
    {
        QFETCH(QString, document);
        QFETCH(QString, lockFile);
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(bool, inJournal);
        QFETCH(bool, detected);

        _fx->account()->setCapabilities({ { u"files"_s, QVariantMap { { u"locking"_s, u"1.0"_s } } } });
        QVERIFY(_fx->writeLocal(document, "doc"));
        QVERIFY(_fx->writeLocal(lockFile, "lock"));
        if (inJournal) {
            QVERIFY(storeRecord(_fx->journal(), document, ROdidEnums::ItemTypeFile));
        }
        auto engine = _fx->makeEngine();
        QSignalSpy locks(engine.get(), &SyncEngine::lockFileDetected);
        auto item = makeItem(document, ROdidEnums::SyncInstructions(instruction), SyncFileItem::Direction(direction));
        item->_status = SyncFileItem::Success;
        engine->detectFileLock(item);
        QCOMPARE(locks.count(), detected ? 1 : 0);
        if (detected) {
            QCOMPARE(locks.first().first().toString(), _fx->localPath(lockFile));
        }
    }

    // --- whole two-way runs -----------------------------------------------------------------------------------------

    void testTwoWaySync_data()
    {
        QTest::addColumn<QString>("change");

        for (const char *change : { "local new file", "local new folder", "local changed file", "local deleted file",
                 "local deleted folder", "local renamed file", "local renamed folder", "server new file",
                 "server new folder", "server changed file", "server deleted file", "server deleted folder",
                 "server renamed file", "both changed (conflict)", "both new, same content" }) {
            QTest::newRow(change) << QString::fromLatin1(change);
        }
    }

    void testTwoWaySync()
    {
        QFETCH(QString, change);
        makeSyncedTree();

        if (change == u"local new file"_s) {
            QVERIFY(_fx->writeLocal(u"A/new.txt"_s, "new local"));
        } else if (change == u"local new folder"_s) {
            QVERIFY(_fx->writeLocal(u"N/sub/n.txt"_s, "n"));
        } else if (change == u"local changed file"_s) {
            QVERIFY(_fx->writeLocal(u"A/a1.txt"_s, "changed locally", SyncFixture::defaultMtime + 100));
        } else if (change == u"local deleted file"_s) {
            QVERIFY(_fx->removeLocal(u"A/a1.txt"_s));
        } else if (change == u"local deleted folder"_s) {
            QVERIFY(_fx->removeLocal(u"B"_s));
        } else if (change == u"local renamed file"_s) {
            QVERIFY(QFile::rename(_fx->localPath(u"top.txt"_s), _fx->localPath(u"A/top-moved.txt"_s)));
        } else if (change == u"local renamed folder"_s) {
            QVERIFY(QDir().rename(_fx->localPath(u"B"_s), _fx->localPath(u"B2"_s)));
        } else if (change == u"server new file"_s) {
            QVERIFY(_fx->putRemote(u"B/new.txt"_s, "new remote"));
        } else if (change == u"server new folder"_s) {
            QVERIFY(_fx->mkRemoteDir(u"S"_s));
            QVERIFY(_fx->putRemote(u"S/s.txt"_s, "s"));
        } else if (change == u"server changed file"_s) {
            QVERIFY(_fx->putRemote(u"B/b1.txt"_s, "changed remotely", SyncFixture::defaultMtime + 100));
        } else if (change == u"server deleted file"_s) {
            QVERIFY(_fx->removeRemote(u"A/a2.txt"_s));
        } else if (change == u"server deleted folder"_s) {
            QVERIFY(_fx->removeRemote(u"A"_s));
        } else if (change == u"server renamed file"_s) {
            const auto reply = _server->request("MOVE", _fx->remoteUrl(u"top.txt"_s), {},
                { { "Destination", _fx->remoteUrl(u"B/top.txt"_s).toEncoded() } });
            QVERIFY(reply.status >= 200 && reply.status < 300);
        } else if (change == u"both changed (conflict)"_s) {
            QVERIFY(_fx->writeLocal(u"top.txt"_s, "mine", SyncFixture::defaultMtime + 50));
            QVERIFY(_fx->putRemote(u"top.txt"_s, "theirs", SyncFixture::defaultMtime + 60));
        } else if (change == u"both new, same content"_s) {
            QVERIFY(_fx->writeLocal(u"twin.txt"_s, "same"));
            QVERIFY(_fx->putRemote(u"twin.txt"_s, "same"));
        }
        const auto expectedLocal = [&] {
            auto tree = _fx->localTree();
            if (change.startsWith(u"server"_s)) {
                QString error;
                tree = _fx->remoteTree(&error);
            }
            return tree;
        }();

        auto engine = makeE2eEngine();
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        if (const auto missing = missingJob(run); !missing.isEmpty()) {
            QSKIP(qPrintable(u"a piece the run needs is missing: "_s + missing));
        }
        QVERIFY2(run.success, qPrintable(run.tuples().join(u"\n"_s) + run.errors.join(u"\n"_s)));
        QCOMPARE(_fx->checkInSync(), QString());

        if (change == u"both changed (conflict)"_s) {
            // Both edits are kept: the server's version under the name, the local one as a conflict copy.
            const auto local = _fx->localTree();
            QCOMPARE(local.value(u"top.txt"_s), QByteArray("theirs"));
            QStringList copies;
            for (auto it = local.cbegin(); it != local.cend(); ++it) {
                if (Utility::isConflictFile(it.key())) {
                    copies.append(it.key());
                    QCOMPARE(it.value(), QByteArray("mine"));
                }
            }
            QCOMPARE(copies.size(), 1);
            QVERIFY(_fx->journal().conflictRecord(copies.first().toUtf8()).isValid());
        } else if (change != u"both new, same content"_s) {
            // The side that changed is what both sides hold now.
            auto local = _fx->localTree();
            QCOMPARE(local, expectedLocal);
        }

        // A second run finds nothing left to transfer (at most metadata the first run could not know yet).
        const auto again = _fx->runEngine(*engine);
        QVERIFY(again.success);
        QCOMPARE(again.followUp, NoFollowUp);
        QCOMPARE(transfers(again), QStringList());
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // What the user made in a folder that the server deleted meanwhile is not thrown away: the folder comes back on
    // the server with the new items, in one run, and the journal knows each new item as what it is.
    void testNewLocalItemsInAFolderDeletedOnTheServer_data()
    {
        QTest::addColumn<QStringList>("created"); // folders end with "/"

        QTest::newRow("new folder") << QStringList { u"A/new/"_s };
        QTest::newRow("new file") << QStringList { u"A/new.txt"_s };
        QTest::newRow("new folder and new file") << QStringList { u"A/new/"_s, u"A/new.txt"_s };
        QTest::newRow("new folder two levels down") << QStringList { u"A/sub/"_s, u"A/sub/deeper/"_s };
        // what lies inside the new folder follows in the run the first one asks for
        QTest::newRow("new folder with a file") << QStringList { u"A/new/"_s, u"A/new/inside.txt"_s };
    }

    void testNewLocalItemsInAFolderDeletedOnTheServer()
    {
        QFETCH(QStringList, created);
        makeSyncedTree();
        if (created.contains(u"A/sub/"_s)) {
            QVERIFY(_fx->mkBothDirs(u"A/sub"_s));
            QCOMPARE(_fx->recordSyncedState(), QString());
            created.removeOne(u"A/sub/"_s);
        }
        QVERIFY(_fx->removeRemote(u"A"_s));
        for (const auto &path : std::as_const(created)) {
            if (path.endsWith(u'/')) {
                QVERIFY(_fx->mkLocalDir(path.chopped(1)));
            } else {
                QVERIFY(_fx->writeLocal(path, "made while the server deleted A"));
            }
        }

        auto engine = makeE2eEngine();
        auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QVERIFY2(run.success, qPrintable(run.tuples().join(u"\n"_s) + run.errors.join(u"\n"_s)));
        QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join(u"\n"_s)));
        QVERIFY(_server->request("PROPFIND", _fx->remoteUrl(u"A"_s), {}, { { "Depth", "0" } }).status == 207);
        if (created.contains(u"A/new/inside.txt"_s)) {
            QCOMPARE(run.followUp, FollowUpNow);
            run = _fx->runEngine(*engine);
            QVERIFY(run.finished);
            QVERIFY2(run.success, qPrintable(run.tuples().join(u"\n"_s) + run.errors.join(u"\n"_s)));
        }

        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QVERIFY(remote.contains(u"A/"_s));
        const auto local = _fx->localTree();
        for (const auto &path : std::as_const(created)) {
            QVERIFY2(remote.contains(path), qPrintable(path));
            QVERIFY2(local.contains(path), qPrintable(path));
            if (!path.endsWith(u'/')) {
                QCOMPARE(remote.value(path), QByteArray("made while the server deleted A"));
            }
            const bool isFolder = path.endsWith(u'/');
            SyncJournalFileRecord record;
            QVERIFY(_fx->journal().getFileRecord(isFolder ? path.chopped(1) : path, &record));
            QVERIFY2(record.isValid(), qPrintable(path));
            QCOMPARE(record._type, isFolder ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile);
        }
        SyncJournalFileRecord folder;
        QVERIFY(_fx->journal().getFileRecord(u"A"_s, &folder));
        QVERIFY(folder.isValid());
        QCOMPARE(folder._type, ROdidEnums::ItemTypeDirectory);
        // the server's deletion holds for what was there before
        QVERIFY(!local.contains(u"A/a1.txt"_s));
        QCOMPARE(_fx->checkInSync(), QString());

        const auto again = _fx->runEngine(*engine);
        QVERIFY(again.success);
        QCOMPARE(transfers(again), QStringList());
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // A file moved and put back before the server confirmed the move: the server's confirmation ends the old name's
    // journal record, and the next run carries the return to the server instead of removing the file on both sides.
    void testFileMovedBackWhileItsMoveIsOnItsWay()
    {
        makeSyncedTree();
        QVERIFY(QFile::rename(_fx->localPath(u"A/a1.txt"_s), _fx->localPath(u"a1.txt"_s)));

        auto engine = makeE2eEngine();
        QStringList moves;
        bool movedBack = false;
        const auto connection
            = connect(engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &items) {
                  for (const auto &item : std::as_const(items)) {
                      if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_RENAME) {
                          moves.append(item->_path + u" -> "_s + item->_renameTarget);
                      }
                  }
                  movedBack = QFile::rename(_fx->localPath(u"a1.txt"_s), _fx->localPath(u"A/a1.txt"_s));
              });
        auto run = _fx->runEngine(*engine);
        disconnect(connection);
        QVERIFY(run.finished);
        QCOMPARE(moves, QStringList { u"A/a1.txt -> a1.txt"_s });
        QVERIFY(movedBack);
        QVERIFY2(run.success, qPrintable(run.tuples().join(u"\n"_s) + run.errors.join(u"\n"_s)));
        QString error;
        QVERIFY(_fx->remoteTree(&error).contains(u"a1.txt"_s));
        QCOMPARE(error, QString());
        SyncJournalFileRecord old;
        QVERIFY(_fx->journal().getFileRecord(u"A/a1.txt"_s, &old));
        QVERIFY2(!old.isValid(), "the old name's record outlived the move the server confirmed");

        for (int i = 0; i < 3; ++i) {
            run = _fx->runEngine(*engine);
            QVERIFY(run.finished);
            QVERIFY2(run.success, qPrintable(run.tuples().join(u"\n"_s) + run.errors.join(u"\n"_s)));
            if (run.followUp == NoFollowUp) {
                break;
            }
        }
        const auto local = _fx->localTree();
        QCOMPARE(local.value(u"A/a1.txt"_s), QByteArray("a1"));
        QVERIFY(!local.contains(u"a1.txt"_s));
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(u"A/a1.txt"_s), QByteArray("a1"));
        QVERIFY(!remote.contains(u"a1.txt"_s));
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // A journal that an older version left with the old name's record beside the new one after such a move: the
    // file the user put back is not removed, and it reaches the server again.
    void testRecordLeftByAMoveRemovesNothing()
    {
        makeSyncedTree();
        const auto reply = _server->request(
            "MOVE", _fx->remoteUrl(u"A/a1.txt"_s), {}, { { "Destination", _fx->remoteUrl(u"a1.txt"_s).toEncoded() } });
        QVERIFY(reply.status >= 200 && reply.status < 300);
        SyncJournalFileRecord moved;
        QVERIFY(_fx->journal().getFileRecord(u"A/a1.txt"_s, &moved));
        QVERIFY(moved.isValid());
        moved._path = "a1.txt";
        moved._etag = _fx->remoteEtag(u"a1.txt"_s);
        QVERIFY(_fx->journal().setFileRecord(moved));

        auto engine = makeE2eEngine();
        QStringList localRemovals;
        connect(engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &items) {
            for (const auto &item : std::as_const(items)) {
                if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE
                    && item->_direction == SyncFileItem::Down) {
                    localRemovals.append(item->_path);
                }
            }
        });
        for (int i = 0; i < 3; ++i) {
            const auto run = _fx->runEngine(*engine);
            QVERIFY(run.finished);
            QVERIFY2(run.success, qPrintable(run.tuples().join(u"\n"_s) + run.errors.join(u"\n"_s)));
            if (run.followUp == NoFollowUp) {
                break;
            }
        }
        QVERIFY2(localRemovals.isEmpty(), qPrintable(localRemovals.join(u", "_s)));
        QCOMPARE(_fx->localTree().value(u"A/a1.txt"_s), QByteArray("a1"));
        QString error;
        QCOMPARE(_fx->remoteTree(&error).value(u"A/a1.txt"_s), QByteArray("a1"));
        QCOMPARE(error, QString());
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // A local change that no notification told of (the folder is not read again) is the user's work: a server
    // change of the same file neither removes nor overwrites it. The run looks at the file before it acts on it.
    void testUnnoticedLocalChangeIsKept_data()
    {
        QTest::addColumn<QString>("serverChange");
        QTest::addColumn<bool>("localChange");
        QTest::newRow("moved on the server") << u"move"_s << true;
        QTest::newRow("deleted on the server") << u"delete"_s << true;
        QTest::newRow("changed on the server") << u"change"_s << true;
        QTest::newRow("changed on the server, not locally") << u"change"_s << false;
    }

    void testUnnoticedLocalChangeIsKept()
    {
        QFETCH(QString, serverChange);
        QFETCH(bool, localChange);
        makeSyncedTree();
        const QString file = u"A/a1.txt"_s;
        QByteArray mine = "a1";
        if (localChange) {
            // truncate(2) by name: the size and the time change, nothing is opened or closed
            QVERIFY(::truncate(QFile::encodeName(_fx->localPath(file)).constData(), 100) == 0);
            mine = QByteArray("a1") + QByteArray(98, '\0');
        }
        if (serverChange == u"move"_s) {
            const auto reply = _server->request(
                "MOVE", _fx->remoteUrl(file), {}, { { "Destination", _fx->remoteUrl(u"A/moved.txt"_s).toEncoded() } });
            QVERIFY(reply.status >= 200 && reply.status < 300);
        } else if (serverChange == u"delete"_s) {
            QVERIFY(_fx->removeRemote(file));
        } else {
            QVERIFY(_fx->putRemote(file, "theirs", SyncFixture::defaultMtime + 200));
        }

        auto engine = makeE2eEngine();
        for (int i = 0; i < 3; ++i) {
            // the folder's watcher reported nothing
            engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem, {});
            const auto run = _fx->runEngine(*engine);
            QVERIFY(run.finished);
            QVERIFY2(run.success, qPrintable(run.tuples().join(u"\n"_s) + run.errors.join(u"\n"_s)));
            if (run.followUp == NoFollowUp) {
                break;
            }
        }

        const auto local = _fx->localTree();
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        if (serverChange == u"change"_s && localChange) {
            // both versions: the server's under the name, the local one as a conflict copy
            QCOMPARE(local.value(file), QByteArray("theirs"));
            const auto copies
                = std::count_if(local.cbegin(), local.cend(), [&](const QByteArray &c) { return c == mine; });
            QCOMPARE(copies, 1);
        } else if (serverChange == u"change"_s) {
            QCOMPARE(local.value(file), QByteArray("theirs"));
        } else {
            // the local change is uploaded under its name
            QCOMPARE(local.value(file), mine);
            QCOMPARE(remote.value(file), mine);
        }
        if (serverChange == u"move"_s) {
            QCOMPARE(local.value(u"A/moved.txt"_s), QByteArray("a1"));
            QCOMPARE(remote.value(u"A/moved.txt"_s), QByteArray("a1"));
        }
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // A save right after a run recorded the file, of the same size and in the same second: times are kept in whole
    // seconds, so the file looks as recorded. Whatever the run did with the file (uploaded it, downloaded it, the
    // server removed it or its folder meanwhile), the save reaches the server and stays on the disk.
    void testSaveInTheSecondOfTheRecordReachesTheServer_data()
    {
        QTest::addColumn<QString>("firstFrom");
        QTest::addColumn<QString>("serverChange");
        QTest::newRow("after its upload") << u"local"_s << QString();
        QTest::newRow("after its download") << u"server"_s << QString();
        QTest::newRow("after its upload, removed on the server") << u"local"_s << u"file"_s;
        QTest::newRow("after its upload, its folder removed on the server") << u"local"_s << u"folder"_s;
    }

    void testSaveInTheSecondOfTheRecordReachesTheServer()
    {
        QFETCH(QString, firstFrom);
        QFETCH(QString, serverChange);
        // Both saves get a time the clock has not reached: the file's last write is then never older than the
        // second the run recorded it in, however long the runs take, as for a save within that second.
        const qint64 mtime = QDateTime::currentSecsSinceEpoch() + 3600;
        const QString file = u"F/doc.txt"_s;
        const QByteArray first(1000, 'a');
        const QByteArray second(1000, 'b');
        QVERIFY(_fx->mkBothDirs(u"F"_s));
        QCOMPARE(_fx->recordSyncedState(), QString());
        QVERIFY(firstFrom == u"local"_s ? _fx->writeLocal(file, first, mtime) : _fx->putRemote(file, first, mtime));

        auto engine = makeE2eEngine();
        const auto synced = _fx->runEngine(*engine);
        QVERIFY2(synced.success, qPrintable(synced.tuples().join(u"\n"_s) + synced.errors.join(u"\n"_s)));
        QString error;
        QCOMPARE(_fx->remoteTree(&error).value(file), first);
        QCOMPARE(_fx->localTree().value(file), first);

        QVERIFY(_fx->writeLocal(file, second, mtime));
        if (serverChange == u"file"_s) {
            QVERIFY(_fx->removeRemote(file));
        } else if (serverChange == u"folder"_s) {
            QVERIFY(_fx->removeRemote(u"F"_s));
        }
        for (int i = 0; i < 3; ++i) {
            const auto run = _fx->runEngine(*engine);
            QVERIFY(run.finished);
            QVERIFY2(run.success, qPrintable(run.tuples().join(u"\n"_s) + run.errors.join(u"\n"_s)));
            if (run.followUp == NoFollowUp) {
                break;
            }
        }
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(file), second);
        QCOMPARE(_fx->localTree().value(file), second);
        QCOMPARE(_fx->checkInSync(), QString());

        // and a run after it finds nothing to transfer: the file's time, still ahead of the clock, has it read and
        // found as recorded again
        const auto after = _fx->runEngine(*engine);
        QVERIFY(after.success);
        QCOMPARE(after.tuples(), QStringList { file + u": UPDATE_METADATA Down"_s });
        QCOMPARE(_fx->remoteTree(&error).value(file), second);
    }

    // An edit that cannot reach the server now is kept, and nothing reaches the server that may not.
    void testEditsThatCannotBeUploadedAreKept_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::newRow("file locked on the server by someone else") << u"locked"_s;
        QTest::newRow("new file in a read-only server folder") << u"read-only"_s;
    }

    void testEditsThatCannotBeUploadedAreKept()
    {
        QFETCH(QString, case_);
        QString edited;
        if (case_ == u"locked"_s) {
            makeSyncedTree();
            const auto lock = _server->request("POST", _server->url(u"__control/locks"_s),
                R"({"tree": "alice", "path": "/Sync/A/a1.txt", "owner": "bob", "type": 0, "timeout": 1800})");
            QVERIFY2(lock.status == 200, lock.body.constData());
            edited = u"A/a1.txt"_s;
            QVERIFY(_fx->writeLocal(edited, "my edit", SyncFixture::defaultMtime + 100));
        } else {
            QVERIFY(_server->setConfig(
                { { u"permissions"_s, QJsonObject { { u"alice"_s, QJsonObject { { u"/Sync/RO"_s, u"RGD"_s } } } } } }));
            QVERIFY(_fx->mkBothDirs(u"RO"_s));
            QVERIFY(_fx->putRemote(u"RO/r.txt"_s, "r"));
            QVERIFY(_fx->writeLocal(u"RO/r.txt"_s, "r"));
            QCOMPARE(_fx->recordSyncedState(), QString());
            edited = u"RO/mine.txt"_s;
            QVERIFY(_fx->writeLocal(edited, "my edit"));
        }

        auto engine = makeE2eEngine();
        bool editAllowedUp = false;
        connect(engine.get(), &SyncEngine::itemDiscovered, this, [&](const SyncFileItemPtr &item) {
            if (item->_path == edited && item->_direction == SyncFileItem::Up
                && item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW) {
                editAllowedUp = true;
            }
        });
        for (int i = 0; i < 2; ++i) {
            const auto run = _fx->runEngine(*engine);
            QVERIFY(run.finished);
            if (const auto missing = missingJob(run); !missing.isEmpty()) {
                QSKIP(qPrintable(u"a piece the run needs is missing: "_s + missing));
            }
        }
        // The edit is still on the disk, as the file or as a conflict copy.
        const auto local = _fx->localTree();
        const bool kept = std::any_of(local.cbegin(), local.cend(), [](const QByteArray &c) { return c == "my edit"; });
        QVERIFY(kept);
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        if (case_ == u"locked"_s) {
            QCOMPARE(remote.value(edited), QByteArray("a1"));
        } else {
            QVERIFY2(!editAllowedUp, "discovery lets nothing up into a folder without the C permission");
            QVERIFY(!remote.contains(edited));
        }
    }

    // A file changed while its upload runs in a way that keeps its size and time: written over in place with its old
    // time put back (as cp -p, rsync -t --inplace or touch -r do), or replaced by a file of the same size and time
    // renamed over it. Whether the change comes while the body is read (nothing is stored) or once the server has
    // the whole body (the server keeps the version that was read), the run says "Local file changed during sync.",
    // the journal does not vouch for the file, and the next run brings what is on the disk to the server.
    void testChangeDuringUploadKeepingSizeAndTime_data()
    {
        QTest::addColumn<QString>("transfer");
        QTest::addColumn<bool>("renamedOver");
        QTest::addColumn<bool>("bodyComplete");

        for (const QString &transfer : { u"one PUT"_s, u"chunk folders"_s, u"old chunking"_s }) {
            for (const bool renamedOver : { false, true }) {
                for (const bool bodyComplete : { false, true }) {
                    const QString name = transfer + (renamedOver ? u", renamed over"_s : u", written in place"_s)
                        + (bodyComplete ? u", once the server has the body"_s : u", while the body is read"_s);
                    QTest::newRow(qPrintable(name)) << transfer << renamedOver << bodyComplete;
                }
            }
        }
    }

    void testChangeDuringUploadKeepingSizeAndTime()
    {
        QFETCH(QString, transfer);
        QFETCH(bool, renamedOver);
        QFETCH(bool, bodyComplete);

        constexpr qint64 chunk = 8 << 20;
        constexpr int size = 24 << 20;
        const qint64 mtime = SyncFixture::defaultMtime + 100;
        const QString name = u"big.bin"_s;
        QVERIFY(_fx->writeBoth(name, "x"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        QByteArray before(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i) {
            before[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
        }
        QByteArray after = before;
        after.replace(size / 2, size / 2, QByteArray(size / 2, 'N'));
        QVERIFY(_fx->writeLocal(name, before, mtime));

        // the server's own capabilities: chunk folders, SHA1 checksums
        auto capabilities = _server->capabilities();
        QString path;
        if (transfer == u"one PUT"_s) {
            path = u"/Sync/big\\.bin$"_s;
        } else if (transfer == u"chunk folders"_s) {
            _fx->options()._chunkSize = chunk;
            _fx->options()._targetChunkUploadDuration = 0;
            path = bodyComplete ? u"/uploads/.*/00003$"_s : u"/uploads/.*/00001$"_s;
        } else {
            _fx->options()._chunkSize = chunk;
            auto dav = capabilities.value(u"dav"_s).toMap();
            dav.insert(u"chunking"_s, QString());
            capabilities.insert(u"dav"_s, dav);
            path = bodyComplete ? u"big\\.bin-chunking-.*-3-2$"_s : u"big\\.bin-chunking-.*-3-0$"_s;
        }
        _fx->account()->setCapabilities(capabilities);
        // The server reads the body slowly, or holds the request once it has the whole body.
        auto rule = faultRule(u"PUT"_s, path, u"delay"_s);
        rule.insert(u"count"_s, 1);
        if (bodyComplete) {
            rule.insert(u"delay_ms"_s, 120000);
        } else {
            rule.insert(u"body_rate"_s, 256 * 1024);
        }
        QVERIFY(_server->addFault(rule));
        QVERIFY(_server->clearRequests());

        const QString local = _fx->localPath(name);
        bool changed = false;
        QTimer watch;
        watch.setInterval(5);
        connect(&watch, &QTimer::timeout, this, [&] {
            const auto requests = _server->requests();
            // the request's head has come, or, once the server has the body, its whole body
            const bool underWay = std::any_of(requests.begin(), requests.end(), [&](const QJsonValue &value) {
                const auto request = value.toObject();
                return request.value(u"method"_s).toString() == u"PUT"_s
                    && QRegularExpression(path).match(request.value(u"decoded_path"_s).toString()).hasMatch()
                    && (!bodyComplete || request.value(u"body_size"_s).toInteger() > 0);
            });
            if (!underWay) {
                return;
            }
            watch.stop();
            if (renamedOver) {
                changed = _fx->writeLocal(name + u".new"_s, after, mtime)
                    && ::rename(QFile::encodeName(local + u".new"_s).constData(), QFile::encodeName(local).constData())
                        == 0;
            } else {
                QFile file(local);
                changed = file.open(QIODevice::ReadWrite) && file.seek(size / 2)
                    && file.write(after.mid(size / 2)) == size / 2;
                file.close();
                changed = changed && FileSystem::setModTime(local, mtime);
            }
            _server->clearFaults();
        });
        auto engine = makeE2eEngine();
        const auto run = _fx->runEngine(*engine, 120000, [&watch] { watch.start(); });
        watch.stop();
        QVERIFY(run.finished);
        QVERIFY(changed);
        QCOMPARE(FileSystem::getSize(local), qint64(size));
        QCOMPARE(FileSystem::getModTime(local), mtime);
        const auto item = run.item(name);
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, u"Local file changed during sync."_s);
        QVERIFY(run.followUp != NoFollowUp);
        // what the server holds: the version that was read, when the server had it whole and made it the file
        QString error;
        const bool serverTookBody = bodyComplete && transfer != u"chunk folders"_s;
        QVERIFY(_fx->remoteTree(&error).value(name) == (serverTookBody ? before : QByteArray("x")));
        QCOMPARE(error, QString());
        SyncJournalFileRecord record;
        QVERIFY(_fx->journal().getFileRecord(name, &record));
        QVERIFY(record.isValid());
        QVERIFY2(!localFileUnchanged(size, mtime, record, _fx->localPath(name)), "the journal vouches for a file the server does not have");
        QCOMPARE(record._etag, _fx->remoteEtag(name));

        const auto next = _fx->runEngine(*engine, 120000);
        QVERIFY2(next.success, qPrintable(next.tuples().join(u"\n"_s) + next.errors.join(u"\n"_s)));
        QVERIFY(_fx->remoteTree(&error).value(name) == after);
        QVERIFY(_fx->localTree().value(name) == after);
        QVERIFY(SyncFixture::conflictCopies(_fx->localTree()).isEmpty());
        QVERIFY(_fx->journal().getFileRecord(name, &record) && record.isValid());
        QVERIFY(localFileUnchanged(size, mtime, record, _fx->localPath(name)));
        QCOMPARE(record._etag, _fx->remoteEtag(name));
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // A folder taken out of the sync: its unchanged local copy goes, a local edit below it stays (also one that kept
    // the size and only changed the time), and nothing of it reaches the server.
    void testSelectiveSyncKeepsLocalEdits_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("mtime");
        QTest::addColumn<bool>("recordOfTheFilesSecond");
        QTest::addColumn<bool>("kept");

        QTest::newRow("unchanged: removed") << QByteArray("b1") << SyncFixture::defaultMtime << false << false;
        QTest::newRow("same size, new time: kept")
            << QByteArray("B1") << SyncFixture::defaultMtime + 60 << false << true;
        QTest::newRow("only the time changed: kept")
            << QByteArray("b1") << SyncFixture::defaultMtime + 60 << false << true;
        QTest::newRow("other size: kept") << QByteArray("edited") << SyncFixture::defaultMtime + 60 << false << true;
        // the record was made in the second of the file's last write: its size and time prove nothing
        QTest::newRow("same size and time, saved in the record's second: kept")
            << QByteArray("B1") << SyncFixture::defaultMtime << true << true;
        QTest::newRow("unchanged, recorded in its own second: removed")
            << QByteArray("b1") << SyncFixture::defaultMtime << true << false;
    }

    void testSelectiveSyncKeepsLocalEdits()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, mtime);
        QFETCH(bool, recordOfTheFilesSecond);
        QFETCH(bool, kept);
        makeSyncedTree();
        if (recordOfTheFilesSecond) {
            SyncJournalFileRecord record;
            QVERIFY(_fx->journal().getFileRecord(u"B/b1.txt"_s, &record));
            record._localSeenAt = record._modtime;
            QVERIFY(_fx->journal().setFileRecord(record));
        }
        QVERIFY(_fx->writeLocal(u"B/b1.txt"_s, content, mtime));
        _fx->journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { u"B/"_s });

        auto engine = makeE2eEngine();
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QVERIFY2(run.success, qPrintable(run.tuples().join(u"\n"_s) + run.errors.join(u"\n"_s)));

        const auto local = _fx->localTree();
        if (kept) {
            // and the run says so
            const auto item = run.item(u"B/b1.txt"_s);
            QVERIFY(item);
            QCOMPARE(item->_instruction, ROdidEnums::RODID_INSTRUCTION_IGNORE);
            QCOMPARE(local.value(u"B/b1.txt"_s, "<missing>"), content);
            QCOMPARE(FileSystem::getModTime(_fx->localPath(u"B/b1.txt"_s)), mtime);
        } else {
            QVERIFY(!local.contains(u"B/b1.txt"_s));
            QVERIFY(!local.contains(u"B/"_s));
        }
        QCOMPARE(local.value(u"A/a1.txt"_s), QByteArray("a1"));
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(u"B/b1.txt"_s), QByteArray("b1"));
    }

    // A server folder that another sync folder of the account syncs (its own connection, nested in this one) is
    // left out of this folder's runs though the selective-sync list says it is synced: what the other device put
    // there and what this folder's old copy of it lost stay on the server, nothing of the old copy goes up, and
    // only its unchanged files go from here; the rest of the folder syncs as before.
    void testFolderSyncedElsewhereIsLeftOut()
    {
        makeSyncedTree();
        QVERIFY(_fx->mkBothDirs(u"Photos"_s));
        QVERIFY(_fx->writeBoth(u"Photos/old.jpg"_s, "old"));
        QVERIFY(_fx->writeBoth(u"Photos/gone.jpg"_s, "gone"));
        QVERIFY(_fx->writeBoth(u"Photos/edited.jpg"_s, "edited"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        // the other device's work, and this folder's own
        QVERIFY(_fx->putRemote(u"Photos/new.jpg"_s, "from the other device"));
        QVERIFY(_fx->putRemote(u"Photos/old.jpg"_s, "changed there", SyncFixture::defaultMtime + 30));
        QVERIFY(_fx->putRemote(u"A/a1.txt"_s, "a1 changed there", SyncFixture::defaultMtime + 30));
        QVERIFY(_fx->removeLocal(u"Photos/gone.jpg"_s));
        QVERIFY(_fx->writeLocal(u"Photos/edited.jpg"_s, "edited here", SyncFixture::defaultMtime + 60));
        QVERIFY(_fx->writeLocal(u"Photos/here.txt"_s, "new here"));
        _fx->journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
        _fx->options()._foldersSyncedElsewhere = { u"Photos/"_s };

        auto engine = makeE2eEngine();
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QVERIFY2(run.success, qPrintable(run.tuples().join(u"\n"_s) + run.errors.join(u"\n"_s)));

        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(u"Photos/new.jpg"_s), QByteArray("from the other device"));
        QCOMPARE(remote.value(u"Photos/old.jpg"_s), QByteArray("changed there"));
        QCOMPARE(remote.value(u"Photos/gone.jpg"_s), QByteArray("gone"));
        QCOMPARE(remote.value(u"Photos/edited.jpg"_s), QByteArray("edited"));
        QVERIFY(!remote.contains(u"Photos/here.txt"_s));

        const auto local = _fx->localTree();
        QVERIFY(!local.contains(u"Photos/new.jpg"_s));
        QVERIFY(!local.contains(u"Photos/old.jpg"_s));
        QVERIFY(!local.contains(u"Photos/gone.jpg"_s));
        QCOMPARE(local.value(u"Photos/edited.jpg"_s), QByteArray("edited here"));
        QCOMPARE(local.value(u"Photos/here.txt"_s), QByteArray("new here"));
        for (const auto &kept : { u"Photos/edited.jpg"_s, u"Photos/here.txt"_s }) {
            const auto item = run.item(kept);
            QVERIFY2(item, qPrintable(kept));
            QCOMPARE(item->_instruction, ROdidEnums::RODID_INSTRUCTION_IGNORE);
            QVERIFY2(item->_errorString.contains(u"synced by another folder sync connection"_s),
                qPrintable(item->_errorString));
        }
        // the rest of the folder syncs
        QCOMPARE(local.value(u"A/a1.txt"_s), QByteArray("a1 changed there"));
        QCOMPARE(local.value(u"B/b1.txt"_s), QByteArray("b1"));

        // A second run finds nothing more to do there.
        const auto again = _fx->runEngine(*engine);
        QVERIFY(again.success);
        QCOMPARE(transfers(again), QStringList());
        QCOMPARE(_fx->remoteTree(&error).value(u"Photos/new.jpg"_s), QByteArray("from the other device"));
    }

    // Which server folders a folder with others nested in it syncs: each nested folder, and all below it, stays
    // out; a folder above a nested one, beside it or merely named alike syncs.
    void testFoldersSyncedElsewhere_data()
    {
        QTest::addColumn<QStringList>("elsewhere");
        QTest::addColumn<QStringList>("downloaded");

        const QStringList all { u"Photos/p.jpg"_s, u"Photos/Trip/t.jpg"_s, u"Photos/zz/z.jpg"_s, u"PhotosOld/o.jpg"_s,
            u"top.txt"_s };
        QTest::newRow("none") << QStringList() << all;
        QTest::newRow("a folder") << QStringList { u"Photos/"_s } << QStringList { u"PhotosOld/o.jpg"_s, u"top.txt"_s };
        QTest::newRow("a folder further down")
            << QStringList { u"Photos/Trip/"_s }
            << QStringList { u"Photos/p.jpg"_s, u"Photos/zz/z.jpg"_s, u"PhotosOld/o.jpg"_s, u"top.txt"_s };
        // nested folders nested in one another: the outer one covers what sorts after the inner one too
        QTest::newRow("one in the other")
            << QStringList { u"Photos/"_s, u"Photos/Trip/"_s } << QStringList { u"PhotosOld/o.jpg"_s, u"top.txt"_s };
        QTest::newRow("two side by side") << QStringList { u"PhotosOld/"_s, u"Photos/Trip/"_s }
                                          << QStringList { u"Photos/p.jpg"_s, u"Photos/zz/z.jpg"_s, u"top.txt"_s };
    }

    void testFoldersSyncedElsewhere()
    {
        QFETCH(QStringList, elsewhere);
        QFETCH(QStringList, downloaded);
        for (const auto &dir : { u"Photos"_s, u"Photos/Trip"_s, u"Photos/zz"_s, u"PhotosOld"_s }) {
            QVERIFY(_fx->mkRemoteDir(dir));
        }
        for (const auto &file :
            { u"Photos/p.jpg"_s, u"Photos/Trip/t.jpg"_s, u"Photos/zz/z.jpg"_s, u"PhotosOld/o.jpg"_s, u"top.txt"_s }) {
            QVERIFY(_fx->putRemote(file, file.toUtf8()));
        }
        _fx->options()._foldersSyncedElsewhere = elsewhere;

        auto engine = makeE2eEngine();
        const auto run = _fx->runEngine(*engine);
        QVERIFY2(run.success, qPrintable(run.tuples().join(u"\n"_s) + run.errors.join(u"\n"_s)));
        QStringList files;
        const auto local = _fx->localTree();
        for (auto it = local.cbegin(); it != local.cend(); ++it) {
            if (!it.key().endsWith(u'/')) {
                QCOMPARE(it.value(), it.key().toUtf8());
                files << it.key();
            }
        }
        downloaded.sort();
        QCOMPARE(files, downloaded);
        QString error;
        QCOMPARE(_fx->remoteTree(&error).size(), 9);
    }

    // The server's quota: a changed file of exactly the free bytes goes up, one byte more waits with a message.
    void testQuotaBoundary_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("uploaded");

        QTest::newRow("exactly the free bytes") << 5 << true;
        QTest::newRow("one byte more") << 6 << false;
    }

    void testQuotaBoundary()
    {
        QFETCH(int, size);
        QFETCH(bool, uploaded);
        makeSyncedTree();
        // 9 bytes are used: 5 more fit
        QVERIFY(_server->setConfig({ { u"quota"_s, QJsonObject { { u"alice"_s, 14 } } } }));
        const QByteArray content(size, 'q');
        QVERIFY(_fx->writeLocal(u"top.txt"_s, content, SyncFixture::defaultMtime + 60));

        auto engine = makeE2eEngine();
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        if (uploaded) {
            QVERIFY2(run.success, qPrintable(run.tuples().join(u"\n"_s) + run.errors.join(u"\n"_s)));
            QCOMPARE(remote.value(u"top.txt"_s), content);
            QCOMPARE(_fx->checkInSync(), QString());
            return;
        }
        QCOMPARE(remote.value(u"top.txt"_s), QByteArray("top"));
        const auto item = run.item(u"top.txt"_s);
        QVERIFY(item);
        QCOMPARE(item->_errorString,
            u"Upload of %1 exceeds %2 of space left in personal files."_s.arg(
                Utility::octetsToString(size), Utility::octetsToString(5)));
        QCOMPARE(_fx->localTree().value(u"top.txt"_s), content);
    }

    // A journal that cannot be read gives no reason to delete anything.
    void testUnreadableJournalDeletesNothing()
    {
        makeSyncedTree();
        QVERIFY(_fx->removeLocal(u"top.txt"_s));
        const QString journalPath = _fx->journal().databaseFilePath();
        _fx->journal().close();
        for (const auto &suffix : { u""_s, u"-wal"_s, u"-shm"_s }) {
            QFile::remove(journalPath + suffix);
        }
        QFile corrupt(journalPath);
        QVERIFY(corrupt.open(QIODevice::WriteOnly));
        corrupt.write(QByteArray(8192, '\x5a'));
        corrupt.close();

        auto engine = _fx->makeEngine();
        Script script;
        installScript(*engine, &script);
        QStringList removals;
        connect(engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &items) {
            for (const auto &item : items) {
                if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE) {
                    removals.append(item->_path);
                }
            }
        });
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QVERIFY2(run.success || !run.errors.isEmpty(), "a failed run says why");
        QVERIFY2(removals.isEmpty(), qPrintable(removals.join(u", "_s)));
        QVERIFY(requestPaths(*_server, u"DELETE"_s).isEmpty());
        QVERIFY(QFile::exists(_fx->localPath(u"A/a1.txt"_s)));
    }

    // With a share of the requests failing in every way the server can fail, repeated runs converge and nothing
    // is lost or corrupted.
    void testFaultyServerConverges()
    {
        makeSyncedTree();
        QVERIFY(_fx->writeLocal(u"A/local-new.txt"_s, "local new content"));
        QVERIFY(_fx->writeLocal(u"A/a1.txt"_s, "local edit", SyncFixture::defaultMtime + 100));
        QVERIFY(_fx->writeLocal(u"L/deep/l.txt"_s, "local folder"));
        QVERIFY(_fx->putRemote(u"B/remote-new.txt"_s, "remote new content"));
        QVERIFY(_fx->putRemote(u"top.txt"_s, "remote edit", SyncFixture::defaultMtime + 100));
        QVERIFY(_fx->removeRemote(u"A/a2.txt"_s));

        const auto fault = [](const QString &method, const QString &action, int count, int skip = 0) {
            QJsonObject rule { { u"method"_s, method }, { u"path"_s, u"/Sync"_s }, { u"count"_s, count },
                { u"skip"_s, skip }, { u"action"_s, action }, { u"status"_s, 503 } };
            if (action == u"truncate"_s) {
                rule.insert(u"truncate_after"_s, 3);
            }
            return rule;
        };
        QVERIFY(_server->addFault(fault(u"PUT"_s, u"status"_s, 2)));
        QVERIFY(_server->addFault(fault(u"PUT"_s, u"drop"_s, 1, 2)));
        QVERIFY(_server->addFault(fault(u"GET"_s, u"truncate"_s, 1)));
        QVERIFY(_server->addFault(fault(u"GET"_s, u"drop"_s, 1, 1)));
        QVERIFY(_server->addFault(fault(u"MKCOL"_s, u"status"_s, 1)));
        QVERIFY(_server->addFault(fault(u"PROPFIND"_s, u"drop"_s, 1, 1)));
        QVERIFY(_server->addFault(fault(u"DELETE"_s, u"status"_s, 1)));
        // A body that does not match its checksum.
        QVERIFY(_server->addFault(QJsonObject { { u"method"_s, u"GET"_s }, { u"path"_s, u"/Sync"_s }, { u"count"_s, 1 },
            { u"skip"_s, 2 }, { u"action"_s, u"status"_s }, { u"status"_s, 200 }, { u"body"_s, u"corrupt"_s },
            { u"headers"_s,
                QJsonObject { { u"KQ-Checksum"_s, u"SHA1:0000000000000000000000000000000000000000"_s } } } }));

        auto engine = makeE2eEngine();
        bool converged = false;
        for (int attempt = 0; attempt < 10 && !converged; ++attempt) {
            const auto run = _fx->runEngine(*engine);
            QVERIFY(run.finished);
            if (const auto missing = missingJob(run); !missing.isEmpty()) {
                QSKIP(qPrintable(u"a piece the run needs is missing: "_s + missing));
            }
            converged = run.success && run.followUp == NoFollowUp && transfers(run).isEmpty();
            // Time passes between runs: what failed is tried again.
            _fx->journal().wipeErrorBlacklist();
        }
        QVERIFY(converged);
        QVERIFY(_server->clearFaults());
        QCOMPARE(_fx->checkInSync(), QString());

        const auto local = _fx->localTree();
        QCOMPARE(local.value(u"A/local-new.txt"_s), QByteArray("local new content"));
        QCOMPARE(local.value(u"A/a1.txt"_s), QByteArray("local edit"));
        QCOMPARE(local.value(u"L/deep/l.txt"_s), QByteArray("local folder"));
        QCOMPARE(local.value(u"B/remote-new.txt"_s), QByteArray("remote new content"));
        QCOMPARE(local.value(u"top.txt"_s), QByteArray("remote edit"));
        QVERIFY(!local.contains(u"A/a2.txt"_s));
        QCOMPARE(local.value(u"B/b1.txt"_s), QByteArray("b1"));
    }

    // Names with control characters, made on the server (where anybody who shares the folder can name a file) and
    // here, as files and as folders. A name with a line break is no name to make on either side: each such entry is
    // one error row that costs only itself, and the next run is the same. Every other name, a tab, a bell, an escape,
    // DEL, the C1 controls (which a name decoded twice by another program holds), syncs both ways as any other.
    void testNamesWithControlCharacters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("lineBreak");

        QString c1;
        for (char16_t c = 0x80; c <= 0x9f; ++c) {
            c1 += QChar(c);
        }
        QTest::newRow("tab") << u"tab\there"_s << false;
        QTest::newRow("bell") << u"bell\u0007"_s << false;
        QTest::newRow("escape") << u"\u001B[1mbold"_s << false;
        QTest::newRow("DEL") << u"del\u007F"_s << false;
        QTest::newRow("C1 controls") << u"c1 "_s + c1 << false;
        QTest::newRow("decoded twice") << u"It\u00e2\u0080\u0099s"_s << false;
        QTest::newRow("line feed") << u"a\nb"_s << true;
        QTest::newRow("carriage return") << u"a\rb"_s << true;
    }

    void testNamesWithControlCharacters()
    {
        QFETCH(QString, name);
        QFETCH(bool, lineBreak);

        makeSyncedTree();
        const auto serverFile = u"A/"_s + name + u".txt"_s;
        const auto serverFolder = u"S "_s + name;
        const auto localFile = u"B/"_s + name + u".txt"_s;
        const auto localFolder = u"L "_s + name;
        QVERIFY(_fx->putRemote(serverFile, "theirs"));
        QVERIFY(_fx->mkRemoteDir(serverFolder));
        QVERIFY(_fx->putRemote(serverFolder + u"/s.txt"_s, "s"));
        QVERIFY(_fx->putRemote(u"B/remote-new.txt"_s, "remote new"));
        QVERIFY(_fx->writeLocal(localFile, "mine"));
        QVERIFY(_fx->writeLocal(localFolder + u"/l.txt"_s, "l"));
        QVERIFY(_fx->writeLocal(u"A/local-new.txt"_s, "local new"));

        auto engine = makeE2eEngine();
        for (int run = 0; run < 2; ++run) {
            const auto result = _fx->runEngine(*engine);
            QVERIFY(result.finished);
            QVERIFY2(result.success, qPrintable(result.tuples().join(u"\n"_s) + result.errors.join(u"\n"_s)));
            if (run == 1) {
                QCOMPARE(transfers(result), QStringList());
            }
            const auto local = _fx->localTree();
            QCOMPARE(local.value(u"B/remote-new.txt"_s), QByteArray("remote new"));
            QString error;
            const auto remote = _fx->remoteTree(&error);
            QCOMPARE(error, QString());
            QCOMPARE(remote.value(u"A/local-new.txt"_s), QByteArray("local new"));

            if (!lineBreak) {
                QCOMPARE(local.value(serverFile), QByteArray("theirs"));
                QCOMPARE(local.value(serverFolder + u"/s.txt"_s), QByteArray("s"));
                QCOMPARE(remote.value(localFile), QByteArray("mine"));
                QCOMPARE(remote.value(localFolder + u"/l.txt"_s), QByteArray("l"));
                QCOMPARE(_fx->checkInSync(), QString());
                continue;
            }
            for (const auto &path : { serverFile, serverFolder, localFile, localFolder }) {
                const auto rows = std::count_if(result.completed.cbegin(), result.completed.cend(),
                    [&](const SyncFileItemPtr &item) { return item->_path == path; });
                QCOMPARE(rows, 1);
                const auto item = result.item(path);
                QCOMPARE(item->_status, SyncFileItem::FileNameInvalid);
                QCOMPARE(item->_errorString,
                    path.endsWith(u".txt"_s) ? u"File names containing a line break are not supported."_s
                                             : u"Folder names containing a line break are not supported."_s);
            }
            // nothing below the refused folders is looked at
            QVERIFY(!result.item(serverFolder + u"/s.txt"_s));
            QVERIFY(!result.item(localFolder + u"/l.txt"_s));
            QVERIFY(!local.contains(serverFile));
            QVERIFY(!local.contains(serverFolder + u"/"_s));
            QCOMPARE(local.value(localFile), QByteArray("mine"));
            QCOMPARE(local.value(localFolder + u"/l.txt"_s), QByteArray("l"));
            // the fixture's listing leaves such names out as well: they are asked for by name
            QCOMPARE(_server->request("GET", _fx->remoteUrl(serverFile)).body, QByteArray("theirs"));
            QCOMPARE(_server->request("GET", _fx->remoteUrl(serverFolder + u"/s.txt"_s)).body, QByteArray("s"));
            QCOMPARE(_server->request("GET", _fx->remoteUrl(localFile)).status, 404);
            QCOMPARE(_server->request("GET", _fx->remoteUrl(localFolder + u"/l.txt"_s)).status, 404);
            for (const auto &path : { serverFile, serverFolder, localFile, localFolder }) {
                SyncJournalFileRecord record;
                QVERIFY(_fx->journal().getFileRecord(path, &record));
                QVERIFY(!record.isValid());
            }
        }
    }

    // A server folder whose listing the run cannot take, whatever the reason, costs that folder alone: nothing in
    // it changes on either side (a removal on one side does not go to the other, new files stay where they are, its
    // journal rows stay), an error row names the folder and says why, everything else syncs both ways, and the next
    // run lists the folder again: once the listing can be taken, the folder syncs.
    void testRefusedListingCostsOnlyItsFolder_data()
    {
        QTest::addColumn<QJsonObject>("fault"); // for the folder's listing; none: its entries pass the bound
        QTest::addColumn<int>("timeoutSeconds"); // of the requests, 0 for the usual one
        QTest::addColumn<QString>("why"); // in the folder's error row

        const QByteArray head = "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8";
        const QByteArray open = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">";
        const auto always = [](QJsonObject rule) {
            rule.insert(u"count"_s, -1);
            return rule;
        };
        const auto path = u"/Sync/B/?$"_s;
        QTest::newRow("too many entries") << QJsonObject() << 0 << u"too many entries"_s;
        // an endless blank, the connection held open
        QTest::newRow("entry too large") << always(DavJobTest::rawAnswerRule(u"PROPFIND"_s, path, head, open, 4, true))
                                         << 0 << u"too large"_s;
        QTest::newRow("cut off") << always(DavJobTest::rawAnswerRule(
            u"PROPFIND"_s, path, head + "\r\nContent-Length: 5000", open + "<d:response><d:href>", 0))
                                 << 0 << u"ended before it was complete"_s;
        QTest::newRow("not a listing") << always(
            DavJobTest::statusRule(u"PROPFIND"_s, path, 207, "<html>login</html>", DavJobTest::xmlContentType()))
                                       << 0 << u"could not be read"_s;
        QTest::newRow("HTTP error") << always(faultRule(u"PROPFIND"_s, path, u"status"_s, 400)) << 0 << QString();
        // a thousand entries, each padded to 60 KB (within an entry's bound): far past what its entries may take
        {
            const QByteArray status = "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                                      "</d:response>";
            const auto start = [](const QByteArray &name) {
                return "<d:response><d:href>/remote.php/dav/files/alice/Sync/B/" + name
                    + "</d:href><d:propstat><d:prop><d:getetag>";
            };
            auto rule
                = always(DavJobTest::rawAnswerRule(u"PROPFIND"_s, path, head, open + start("") + "\"b\"" + status, 0));
            auto raw = rule.value(u"raw"_s).toArray();
            for (int i = 0; i < 1000; ++i) {
                raw.append(QJsonObject { { u"text"_s, QString::fromLatin1(start("f" + QByteArray::number(i)) + "\"") },
                    { u"fill"_s, 60000 }, { u"end"_s, QString::fromLatin1("\"" + status) } });
            }
            raw.append(QJsonObject { { u"text"_s, u"</d:multistatus>"_s } });
            rule.insert(u"raw"_s, raw);
            QTest::newRow("padded past its entries' share") << rule << 0 << u"for each of its entries"_s;
        }
        QTest::newRow("no answer in time")
            << always(faultRule(u"PROPFIND"_s, path, u"silent"_s)) << 1 << u"took too long"_s;
    }

    void testRefusedListingCostsOnlyItsFolder()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, timeoutSeconds);
        QFETCH(QString, why);

        makeSyncedTree();
        QVERIFY(_fx->writeBoth(u"B/b2.txt"_s, "b2"));
        QVERIFY(_fx->writeBoth(u"B/b3.txt"_s, "b3"));
        QVERIFY(_fx->writeBoth(u"B/b4.txt"_s, "b4"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        // elsewhere: new on each side
        QVERIFY(_fx->writeLocal(u"A/local-new.txt"_s, "local new"));
        QVERIFY(_fx->putRemote(u"A/remote-new.txt"_s, "remote new"));
        // in the folder: one removed and one new on each side
        QVERIFY(_fx->removeLocal(u"B/b2.txt"_s));
        QVERIFY(_fx->removeRemote(u"B/b3.txt"_s));
        QVERIFY(_fx->writeLocal(u"B/local-b.txt"_s, "local b"));
        QVERIFY(_fx->putRemote(u"B/remote-b.txt"_s, "remote b"));

        const auto bound = LsColXMLParser::maxListingEntries;
        const auto timeout = AbstractNetworkJob::httpTimeout;
        const auto restore = qScopeGuard([bound, timeout] {
            LsColXMLParser::maxListingEntries = bound;
            AbstractNetworkJob::httpTimeout = timeout;
        });
        if (fault.isEmpty()) {
            // the root and A list four entries each (the folder itself included), B six
            LsColXMLParser::maxListingEntries = 4;
        } else {
            QVERIFY(_server->addFault(fault));
        }
        if (timeoutSeconds > 0) {
            AbstractNetworkJob::httpTimeout = timeoutSeconds;
        }

        auto engine = makeE2eEngine();
        for (int run = 1; run <= 2; ++run) {
            QVERIFY(_server->clearRequests());
            const auto result = _fx->runEngine(*engine);
            QVERIFY(result.finished);
            // asked for in every run
            const auto asked = DavJobTest::requestsTo(*_server, u"/Sync/B"_s);
            QVERIFY(std::any_of(asked.cbegin(), asked.cend(),
                [](const QJsonObject &entry) { return entry.value(u"method"_s).toString() == u"PROPFIND"_s; }));
            const auto folder = result.item(u"B"_s);
            QVERIFY2(folder, qPrintable(result.tuples().join(u"\n"_s)));
            // the second time the error may be known already
            QVERIFY2(folder->_status == SyncFileItem::NormalError
                    || (run == 2 && folder->_status == SyncFileItem::BlacklistedError),
                qPrintable(result.tuples().join(u"\n"_s)));
            QVERIFY(!folder->_errorString.isEmpty());
            QVERIFY2(folder->_errorString.contains(why), qPrintable(folder->_errorString));
            for (const auto &item : std::as_const(result.completed)) {
                QVERIFY2(!item->_path.startsWith(u"B/"_s), qPrintable(item->_path));
            }
            // the run itself went on
            QVERIFY2(result.errors.isEmpty() || !result.errors.first().contains(u"sync folder"_s),
                qPrintable(result.errors.join(u"\n"_s)));

            const auto local = _fx->localTree();
            QCOMPARE(local.value(u"A/remote-new.txt"_s), QByteArray("remote new"));
            QCOMPARE(local.value(u"B/b1.txt"_s), QByteArray("b1"));
            QCOMPARE(local.value(u"B/b3.txt"_s), QByteArray("b3"));
            QCOMPARE(local.value(u"B/local-b.txt"_s), QByteArray("local b"));
            QVERIFY(!local.contains(u"B/b2.txt"_s));
            QVERIFY(!local.contains(u"B/remote-b.txt"_s));
            QCOMPARE(_server->request("GET", _fx->remoteUrl(u"A/local-new.txt"_s)).body, QByteArray("local new"));
            QCOMPARE(_server->request("GET", _fx->remoteUrl(u"B/b2.txt"_s)).body, QByteArray("b2"));
            QCOMPARE(_server->request("GET", _fx->remoteUrl(u"B/remote-b.txt"_s)).body, QByteArray("remote b"));
            QCOMPARE(_server->request("GET", _fx->remoteUrl(u"B/local-b.txt"_s)).status, 404);
            for (const auto &name : { u"B/b1.txt"_s, u"B/b2.txt"_s, u"B/b3.txt"_s, u"B/b4.txt"_s }) {
                SyncJournalFileRecord record;
                QVERIFY(_fx->journal().getFileRecord(name, &record));
                QVERIFY2(record.isValid(), qPrintable(name));
            }
        }

        QVERIFY(_server->clearFaults());
        LsColXMLParser::maxListingEntries = bound;
        AbstractNetworkJob::httpTimeout = timeout;
        const auto next = _fx->runEngine(*engine);
        QVERIFY2(next.success, qPrintable(next.errors.join(u"\n"_s)));
        const auto local = _fx->localTree();
        QCOMPARE(local.value(u"B/remote-b.txt"_s), QByteArray("remote b"));
        QVERIFY(!local.contains(u"B/b3.txt"_s));
        QCOMPARE(_server->request("GET", _fx->remoteUrl(u"B/b2.txt"_s)).status, 404);
        QCOMPARE(_server->request("GET", _fx->remoteUrl(u"B/local-b.txt"_s)).body, QByteArray("local b"));
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // The root folder's own listing refused: nothing can be judged, the run stops and says that it was the sync
    // folder's listing.
    void testRefusedRootListingStopsTheRun()
    {
        makeSyncedTree();
        QVERIFY(_server->addFault(DavJobTest::statusRule(
            u"PROPFIND"_s, u"/Sync/?$"_s, 207, "<html>login</html>", DavJobTest::xmlContentType())));
        auto engine = makeE2eEngine();
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QVERIFY(!run.success);
        QCOMPARE(run.errors.size(), 1);
        QVERIFY2(run.errors.first().contains(u"sync folder's listing on the server could not be read"_s),
            qPrintable(run.errors.first()));
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // A listed entry named "." or "..", or holding an escaped "/", names no one entry: it costs itself alone, with
    // an error row, in every run; the rest of its folder syncs both ways.
    void testEntryOfNoNameCostsOnlyItself_data()
    {
        QTest::addColumn<QString>("raw"); // the entry's last href segment as the server writes it
        QTest::addColumn<QString>("name"); // as the error row's text names it
        QTest::addColumn<QString>("path"); // the error row's, which no "." or ".." segment or further "/" spoils
        QTest::newRow("dot-dot") << u".."_s << u".."_s << u"B/%2E%2E"_s;
        QTest::newRow("escaped dot-dot") << u"%2E%2E"_s << u".."_s << u"B/%2E%2E"_s;
        QTest::newRow("dot") << u"."_s << u"."_s << u"B/%2E"_s;
        QTest::newRow("escaped slash") << u"x%2Fy"_s << u"x/y"_s << u"B/x%2Fy"_s;
    }

    void testEntryOfNoNameCostsOnlyItself()
    {
        QFETCH(QString, raw);
        QFETCH(QString, name);
        QFETCH(QString, path);

        makeSyncedTree();
        QVERIFY(_fx->putRemote(u"B/odd.txt"_s, "odd"));
        QVERIFY(_fx->putRemote(u"B/remote-new.txt"_s, "remote new"));
        QVERIFY(_fx->writeLocal(u"B/local-new.txt"_s, "local new"));
        QVERIFY(_server->setConfig({ { u"hostile_listing"_s,
            QJsonObject { { u"folder"_s, u"/Sync/B"_s }, { u"rename"_s, QJsonObject { { u"odd.txt"_s, raw } } } } } }));

        auto engine = makeE2eEngine();
        for (int run = 1; run <= 2; ++run) {
            const auto result = _fx->runEngine(*engine);
            QVERIFY(result.finished);
            const auto odd = result.item(path);
            QVERIFY2(odd, qPrintable(result.tuples().join(u"\n"_s)));
            QCOMPARE(odd->_status, SyncFileItem::NormalError);
            QVERIFY2(odd->_errorString.contains(u"“"_s + name + u"”"_s), qPrintable(odd->_errorString));
            const auto folder = result.item(u"B"_s);
            QVERIFY(!folder || folder->_status != SyncFileItem::NormalError);

            const auto local = _fx->localTree();
            QCOMPARE(local.value(u"B/remote-new.txt"_s), QByteArray("remote new"));
            QCOMPARE(local.value(u"B/b1.txt"_s), QByteArray("b1"));
            QVERIFY(!local.contains(u"B/odd.txt"_s));
            QCOMPARE(_server->request("GET", _fx->remoteUrl(u"B/local-new.txt"_s)).body, QByteArray("local new"));
            QCOMPARE(_server->request("GET", _fx->remoteUrl(u"B/odd.txt"_s)).body, QByteArray("odd"));
            QCOMPARE(_server->request("GET", _fx->remoteUrl(u"B/b1.txt"_s)).body, QByteArray("b1"));
        }
    }

    // A sync process killed at any point leaves a journal that passes the integrity check, and the next run
    // converges with nothing lost.
    void testKilledSyncKeepsTheJournalIntact()
    {
        // A few hundred files on each side, written straight into the server's data folder.
        const QString serverFolder = _server->dataDir() + u"/alice/files/Sync/"_s;
        QMap<QString, QByteArray> expected;
        for (int i = 0; i < 150; ++i) {
            const QString remotePath = u"R%1/r%2.txt"_s.arg(i % 5).arg(i);
            const QByteArray remoteContent = "remote " + QByteArray::number(i);
            QVERIFY(QDir().mkpath(QFileInfo(serverFolder + remotePath).absolutePath()));
            QFile file(serverFolder + remotePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(remoteContent);
            expected.insert(remotePath, remoteContent);

            const QString localPath = u"L%1/l%2.txt"_s.arg(i % 5).arg(i);
            const QByteArray localContent = "local " + QByteArray::number(i);
            QVERIFY(_fx->writeLocal(localPath, localContent));
            expected.insert(localPath, localContent);
        }
        QVERIFY(_server->request("POST", _server->url(u"__control/rescan"_s)).status == 200);

        const QString journalPath = _fx->journal().databaseFilePath();
        _fx->journal().close();
        QRandomGenerator rng(20261217);
        for (int round = 0; round < 10; ++round) {
            QProcess child;
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert(u"QT_LOGGING_RULES"_s, u"*.debug=false;*.info=false"_s);
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                { u"--sync-child"_s, _server->url().toString(), _fx->localRoot(), _fx->remoteRoot(), journalPath });
            QVERIFY(child.waitForStarted());
            // Killed after a number of finished items, or during discovery.
            const int killAfter = int(rng.bounded(60));
            int seen = 0;
            bool ended = false;
            while (seen < killAfter && !ended) {
                if (!child.canReadLine() && !child.waitForReadyRead(60000)) {
                    ended = child.state() == QProcess::NotRunning;
                    QVERIFY2(ended, "the child stopped reporting");
                    break;
                }
                while (child.canReadLine()) {
                    const auto line = child.readLine();
                    if (line.startsWith("item ")) {
                        ++seen;
                    } else if (line.startsWith("finished ")) {
                        ended = true;
                    }
                }
            }
            child.kill();
            child.waitForFinished(30000);
            QCOMPARE(JournalTest::sqlColumn(journalPath, "PRAGMA integrity_check"), QStringList { u"ok"_s });
        }

        auto engine = makeE2eEngine();
        bool converged = false;
        for (int attempt = 0; attempt < 5 && !converged; ++attempt) {
            const auto run = _fx->runEngine(*engine, 120000);
            QVERIFY(run.finished);
            if (const auto missing = missingJob(run); !missing.isEmpty()) {
                QSKIP(qPrintable(u"a piece the run needs is missing: "_s + missing));
            }
            converged = run.success && transfers(run).isEmpty();
            _fx->journal().wipeErrorBlacklist();
        }
        QVERIFY(converged);
        QCOMPARE(_fx->checkInSync(), QString());
        const auto local = _fx->localTree();
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QCOMPARE(local.value(it.key()), it.value());
        }
    }

    // --- partial downloads in moved folders ---------------------------------------------------------------------

    // The names in a tree that look like the temporary file of a download: a hidden name with ".~" in it.
    // What a download that ended early leaves: part of the server's current version of file under tmpName, and
    // the journal's note of it.
    bool leavePartialDownload(const QString &file, const QString &tmpName, const QByteArray &part)
    {
        if (!_fx->writeLocal(tmpName, part)) {
            return false;
        }
        SyncJournalDb::DownloadInfo info;
        info._tmpfile = tmpName;
        info._etag = _fx->remoteEtag(file);
        info._valid = true;
        _fx->journal().setDownloadInfo(file, info);
        _fx->journal().commit(u"partial download"_s);
        return true;
    }

    static QStringList tmpFilesIn(const QMap<QString, QByteArray> &tree)
    {
        QStringList found;
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            const QString name = it.key().section(u'/', -1);
            if (name.startsWith(u'.') && name.contains(u".~"_s)) {
                found.append(it.key());
            }
        }
        return found;
    }

    // The user moves a folder while a file downloads into it: the download cannot be put in place, says why, and
    // leaves no temporary file in the folder's new place; the next run brings the file to that place.
    void testFolderMovedWhileItsFileDownloads_data()
    {
        QTest::addColumn<bool>("wholeBody");
        QTest::addColumn<bool>("sized");

        QTest::newRow("the whole body arrives") << true << true;
        QTest::newRow("the whole body arrives, unsized") << true << false;
        QTest::newRow("the body is cut short") << false << true;
    }

    void testFolderMovedWhileItsFileDownloads()
    {
        QFETCH(bool, wholeBody);
        QFETCH(bool, sized);
        QVERIFY(_fx->mkBothDirs(u"d3"_s));
        QVERIFY(_fx->mkBothDirs(u"d3/d1"_s));
        QVERIFY(_fx->mkBothDirs(u"other"_s));
        QCOMPARE(_fx->recordSyncedState(), QString());
        constexpr int size = 256 * 1024;
        const QByteArray data(size, 'x');
        QVERIFY(_fx->putRemote(u"d3/d1/f2.txt"_s, data));

        // the body comes a piece at a time, for longer than the move takes
        auto rule = faultRule(u"GET"_s, u"d3/d1/f2\\.txt$"_s, u"raw"_s);
        rule.insert(u"count"_s, 1);
        rule.insert(u"raw"_s,
            QJsonArray { QJsonObject { { u"text"_s,
                             u"HTTP/1.1 200 OK\r\nETag: \"{etag}\"\r\n"_s
                                 + (sized ? u"Content-Length: {size}\r\n\r\n"_s : u"\r\n"_s) } },
                QJsonObject { { u"fill"_s, wholeBody ? size : size / 2 }, { u"fill_char"_s, u"x"_s },
                    { u"trickle"_s, 4096 }, { u"trickle_ms"_s, 40 } } });
        rule.insert(u"then"_s, u"close"_s);
        QVERIFY(_server->addFault(rule));

        bool moved = false;
        QTimer watch;
        watch.setInterval(5);
        connect(&watch, &QTimer::timeout, this, [this, &moved, &watch] {
            const auto partial
                = QDir(_fx->localPath(u"d3/d1"_s)).entryInfoList({ u".f2.txt.~*"_s }, QDir::Files | QDir::Hidden);
            if (!partial.isEmpty() && partial.first().size() > 0) {
                moved = QDir().rename(_fx->localPath(u"d3"_s), _fx->localPath(u"other/d3"_s));
                watch.stop();
            }
        });
        auto engine = makeE2eEngine();
        const auto run = _fx->runEngine(*engine, 60000, [&watch] { watch.start(); });
        watch.stop();
        QVERIFY(run.finished);
        QVERIFY(moved);
        QCOMPARE(tmpFilesIn(_fx->localTree()), QStringList());
        QCOMPARE(_fx->journal().downloadInfoCount(), 0);
        const auto item = run.item(u"d3/d1/f2.txt"_s);
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QVERIFY2(item->_errorString.contains(u"was moved while the file downloaded"_s), qPrintable(item->_errorString));

        QVERIFY(_server->clearFaults());
        const auto next = _fx->runEngine(*engine);
        QVERIFY2(next.success, qPrintable(next.tuples().join(u"\n"_s) + next.errors.join(u"\n"_s)));
        const auto local = _fx->localTree();
        QCOMPARE(local.value(u"other/d3/d1/f2.txt"_s), data);
        QCOMPARE(tmpFilesIn(local), QStringList());
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // A run killed in the middle of a download leaves the partial file and the journal's note of it. When the user
    // moves its folder before the next run, the partial file is found at the folder's new place: it is used or
    // removed there, and the file arrives there, whether that run looks at the whole tree or only at what changed.
    void testPartialDownloadFollowsItsMovedFolder_data()
    {
        QTest::addColumn<bool>("movedHere");
        QTest::addColumn<bool>("wholeTree");

        QTest::newRow("moved here, the run looks at the whole tree") << true << true;
        QTest::newRow("moved here, the run looks at the changed folders only") << true << false;
        QTest::newRow("moved on the server, the run looks at the whole tree") << false << true;
        QTest::newRow("moved on the server, the run looks at the changed folders only") << false << false;
    }

    void testPartialDownloadFollowsItsMovedFolder()
    {
        QFETCH(bool, movedHere);
        QFETCH(bool, wholeTree);
        QVERIFY(_fx->mkBothDirs(u"d3"_s));
        QVERIFY(_fx->mkBothDirs(u"d3/d1"_s));
        QVERIFY(_fx->mkBothDirs(u"other"_s));
        QCOMPARE(_fx->recordSyncedState(), QString());
        const QByteArray data(64 * 1024, 'y');
        QVERIFY(_fx->putRemote(u"d3/d1/f2.txt"_s, data));

        const QString partialName = u"d3/d1/.f2.txt.~1a2b3c"_s;
        QVERIFY(leavePartialDownload(u"d3/d1/f2.txt"_s, partialName, data.left(1000)));
        if (movedHere) {
            QVERIFY(QDir().rename(_fx->localPath(u"d3"_s), _fx->localPath(u"other/d3"_s)));
        } else {
            const auto reply = _server->request(
                "MOVE", _fx->remoteUrl(u"d3"_s), {}, { { "Destination", _fx->remoteUrl(u"other/d3"_s).toEncoded() } });
            QCOMPARE(reply.status, 201);
        }

        auto engine = makeE2eEngine();
        if (!wholeTree) {
            engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem,
                { u"d3"_s, u"other"_s, u"other/d3"_s, u"other/d3/d1"_s });
        }
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QCOMPARE(tmpFilesIn(_fx->localTree()), QStringList());

        // what the first run leaves for later is done by the next
        const auto next = _fx->runEngine(*engine);
        QVERIFY2(next.success, qPrintable(next.tuples().join(u"\n"_s) + next.errors.join(u"\n"_s)));
        const auto local = _fx->localTree();
        QCOMPARE(local.value(u"other/d3/d1/f2.txt"_s), data);
        QCOMPARE(tmpFilesIn(local), QStringList());
        QCOMPARE(_fx->journal().downloadInfoCount(), 0);
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // A partial download that an earlier run kept (its file was made here while it ran) is in a folder that the user
    // then moves to a new name, while a new folder is made at the old one, or while the server removes the folder.
    // The run does not take the moved folder for a move: it goes up as new, and the partial download that went along
    // with it is removed there, whether the run looks at the whole tree or only at what changed. The user's file
    // goes up from the moved folder, and the server's file arrives in the new folder at the old name.
    void testPartialDownloadTakenAlongByAFolderThatIsNoMove_data()
    {
        QTest::addColumn<QString>("newPlace");
        QTest::addColumn<bool>("removedOnServer");
        QTest::addColumn<bool>("wholeTree");

        // the walk comes to the new place before the old name, or after it
        QTest::newRow("walked first, the run looks at the whole tree") << u"d0x/s0m"_s << false << true;
        QTest::newRow("walked first, the run looks at the changed folders only") << u"d0x/s0m"_s << false << false;
        QTest::newRow("walked later, the run looks at the whole tree") << u"z/s0m"_s << false << true;
        QTest::newRow("walked later, the run looks at the changed folders only") << u"z/s0m"_s << false << false;
        QTest::newRow("removed on the server, the run looks at the whole tree") << u"d0x/s0m"_s << true << true;
        QTest::newRow("removed on the server, the run looks at the changed folders only")
            << u"d0x/s0m"_s << true << false;
    }

    void testPartialDownloadTakenAlongByAFolderThatIsNoMove()
    {
        QFETCH(QString, newPlace);
        QFETCH(bool, removedOnServer);
        QFETCH(bool, wholeTree);
        const QString newParent = newPlace.section(u'/', 0, 0);
        QVERIFY(_fx->mkBothDirs(u"d1"_s));
        QVERIFY(_fx->mkBothDirs(u"d1/s0"_s));
        QVERIFY(_fx->mkBothDirs(newParent));
        QCOMPARE(_fx->recordSyncedState(), QString());
        const QByteArray theirs(64 * 1024, 's');
        QVERIFY(_fx->putRemote(u"d1/s0/f4.txt"_s, theirs));

        const QString partialName = u"d1/s0/.f4.txt.~9a6"_s;
        QVERIFY(leavePartialDownload(u"d1/s0/f4.txt"_s, partialName, theirs.left(1000)));
        QVERIFY(_fx->writeLocal(u"d1/s0/f4.txt"_s, "mine", SyncFixture::defaultMtime + 10));
        QVERIFY(QDir().rename(_fx->localPath(u"d1/s0"_s), _fx->localPath(newPlace)));
        if (removedOnServer) {
            QVERIFY(_fx->removeRemote(u"d1/s0"_s));
        } else {
            QVERIFY(_fx->mkLocalDir(u"d1/s0"_s));
        }

        auto engine = makeE2eEngine();
        if (!wholeTree) {
            engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem,
                { u"d1"_s, u"d1/s0"_s, newParent, newPlace, newPlace + u"/f4.txt"_s });
        }
        const auto run = _fx->runEngine(*engine);
        QVERIFY2(run.success, qPrintable(run.tuples().join(u"\n"_s) + run.errors.join(u"\n"_s)));
        const auto local = _fx->localTree();
        QCOMPARE(tmpFilesIn(local), QStringList());
        QCOMPARE(local.value(newPlace + u"/f4.txt"_s), QByteArray("mine"));
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(newPlace + u"/f4.txt"_s), QByteArray("mine"));
        if (removedOnServer) {
            QVERIFY(!local.contains(u"d1/s0/"_s));
            QVERIFY(!remote.contains(u"d1/s0/"_s));
        } else {
            QCOMPARE(local.value(u"d1/s0/f4.txt"_s), theirs);
        }
        // a run that looks only at what changed leaves the note of a folder gone on both sides to the next full run
        if (wholeTree || !removedOnServer) {
            QCOMPARE(_fx->journal().downloadInfoCount(), 0);
        }
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // A partial download that an earlier run kept (it ended with the local file changed since discovery) goes with
    // its folder when the server deletes the folder, file and journal note alike, also in a run that looks only at
    // what changed; no folder is made again on the server for it, and a file the user edited here is kept.
    void testPartialDownloadGoesWithItsFolderDeletedOnTheServer_data()
    {
        QTest::addColumn<bool>("wholeTree");
        QTest::addColumn<bool>("editedHere");

        QTest::newRow("the run looks at the whole tree") << true << false;
        QTest::newRow("the run looks at the changed folders only") << false << false;
        QTest::newRow("the file was edited here, the run looks at the whole tree") << true << true;
        QTest::newRow("the file was edited here, the run looks at the changed folders only") << false << true;
    }

    void testPartialDownloadGoesWithItsFolderDeletedOnTheServer()
    {
        QFETCH(bool, wholeTree);
        QFETCH(bool, editedHere);
        QVERIFY(_fx->mkBothDirs(u"d1"_s));
        QVERIFY(_fx->mkBothDirs(u"d1/s0"_s));
        QVERIFY(_fx->writeBoth(u"d1/s0/f2.txt"_s, "old"));
        QCOMPARE(_fx->recordSyncedState(), QString());

        const QString partialName = u"d1/s0/.f2.txt.~d9"_s;
        QVERIFY(leavePartialDownload(u"d1/s0/f2.txt"_s, partialName, "new content"));
        QVERIFY(_fx->removeRemote(u"d1/s0"_s));
        if (editedHere) {
            QVERIFY(_fx->writeLocal(u"d1/s0/f2.txt"_s, "mine", SyncFixture::defaultMtime + 100));
        }

        auto engine = makeE2eEngine();
        if (!wholeTree) {
            engine->setLocalDiscoveryOptions(
                LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem, { u"d1"_s, u"d1/s0/f2.txt"_s });
        }
        const auto run = _fx->runEngine(*engine);
        QVERIFY2(run.success, qPrintable(run.tuples().join(u"\n"_s) + run.errors.join(u"\n"_s)));
        if (!editedHere) {
            // the folder went, and with it all that was the program's in it
            QCOMPARE(tmpFilesIn(_fx->localTree()), QStringList());
            QCOMPARE(_fx->journal().downloadInfoCount(), 0);
        }

        // (a kept folder's partial file goes at the latest with the next run that looks at everything)
        engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
        const auto next = _fx->runEngine(*engine);
        QVERIFY2(next.success, qPrintable(next.tuples().join(u"\n"_s) + next.errors.join(u"\n"_s)));
        QCOMPARE(_fx->journal().downloadInfoCount(), 0);
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        if (editedHere) {
            // the user's edit is kept, and reaches the server
            QCOMPARE(remote.value(u"d1/s0/f2.txt"_s), QByteArray("mine"));
        } else {
            QVERIFY(!_fx->localTree().contains(u"d1/s0/"_s));
            QVERIFY(!remote.contains(u"d1/s0/"_s));
        }
        QCOMPARE(tmpFilesIn(_fx->localTree()), QStringList());
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // A partial download that an earlier run kept (the local file changed while it came in) is of no use once the
    // next run settles the file without downloading it: the server's file is gone, and the edit here goes up, or
    // the file goes here too. That run takes the temporary file and its journal note along, also when it looks only
    // at what changed.
    void testPartialDownloadGoesWhenItsFileIsSettledOtherwise_data()
    {
        QTest::addColumn<bool>("editedHere");
        QTest::addColumn<bool>("wholeTree");

        QTest::newRow("edited here: the edit goes up") << true << false;
        QTest::newRow("unchanged here: the file goes") << false << false;
        QTest::newRow("edited here, the run looks at the whole tree") << true << true;
    }

    void testPartialDownloadGoesWhenItsFileIsSettledOtherwise()
    {
        QFETCH(bool, editedHere);
        QFETCH(bool, wholeTree);
        QVERIFY(_fx->mkBothDirs(u"d2"_s));
        QVERIFY(_fx->writeBoth(u"d2/f0.txt"_s, "old"));
        QVERIFY(_fx->writeBoth(u"d2/other.txt"_s, "other"));
        QCOMPARE(_fx->recordSyncedState(), QString());

        // what a download that found the local file changed leaves: part of the server's newer version
        QVERIFY(_fx->putRemote(u"d2/f0.txt"_s, "the server's newer version", SyncFixture::defaultMtime + 50));
        const QString partialName = u"d2/.f0.txt.~2e6"_s;
        QVERIFY(leavePartialDownload(u"d2/f0.txt"_s, partialName, "the server's"));
        // then the other device removes (or moves away) the server's file
        QVERIFY(_fx->removeRemote(u"d2/f0.txt"_s));
        if (editedHere) {
            QVERIFY(_fx->writeLocal(u"d2/f0.txt"_s, "mine, edited", SyncFixture::defaultMtime + 100));
        }

        auto engine = makeE2eEngine();
        if (!wholeTree) {
            engine->setLocalDiscoveryOptions(
                LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem, { u"d2"_s, u"d2/f0.txt"_s });
        }
        const auto run = _fx->runEngine(*engine);
        QVERIFY2(run.success, qPrintable(run.tuples().join(u"\n"_s) + run.errors.join(u"\n"_s)));
        QCOMPARE(tmpFilesIn(_fx->localTree()), QStringList());
        QCOMPARE(_fx->journal().downloadInfoCount(), 0);

        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        if (editedHere) {
            QCOMPARE(remote.value(u"d2/f0.txt"_s), QByteArray("mine, edited"));
        } else {
            QVERIFY(!remote.contains(u"d2/f0.txt"_s));
        }
        QCOMPARE(remote.value(u"d2/other.txt"_s), QByteArray("other"));
        QCOMPARE(_fx->checkInSync(), QString());
    }
};

namespace {

// Credentials that never ask anybody.
class ChildCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override { }
};

// One sync run in its own process, for the kill test: prints "item <path>" for every finished item and
// "finished <0|1>" at the end.
int runChildSync(const QStringList &args)
{
    const QUrl serverUrl(args.value(0));
    const QString localRoot = args.value(1);
    const QString remoteRoot = args.value(2);
    SyncJournalDb journal(args.value(3));
    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);

    auto account = Account::create();
    account->setUrl(serverUrl);
    account->setCredentials(new ChildCredentials(u"alice"_s, u"secret"_s));
    account->setDavUser(u"alice"_s);

    SyncEngine engine(account, localRoot, SyncOptions(), remoteRoot, &journal);
    prepareChildEngine(engine);
    QObject::connect(&engine, &SyncEngine::itemCompleted, [](const SyncFileItemPtr &item, ErrorCategory) {
        std::printf("item %s\n", qPrintable(item->_path));
        std::fflush(stdout);
    });
    QObject::connect(&engine, &SyncEngine::finished, [](bool success) {
        std::printf("finished %d\n", success ? 1 : 0);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    engine.startSync();
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 6 && qstrcmp(argv[1], "--sync-child") == 0) {
        return runChildSync(app.arguments().mid(2));
    }
    TestSyncEngine test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "testsyncengine.moc"
