// The folder manager against the test server: folders of two accounts that never sync at the same time, the
// ETag poll one request at a time, pushes that queue the folders they concern, the back-off and the time-based
// triggers under a clock of the test's, leaving shares, a conflict settled by keeping the local version, and
// remote wipes from the server's order to its success, failed ones tried again, the app password kept from other
// servers, their answers bounded in size and in time.

#include "accountmanager.h"
#include "accountstatetestutils.h"
#include "clientstatusreportingcommon.h"
#include "configfile.h"
#include "conflictsolver.h"
#include "favlinks.h"
#include "filesystem.h"
#include "folderman.h"
#include "folderwatcher.h"
#include "networkjobs.h"
#include "progressdispatcher.h"
#include "remotewipe.h"
#include "syncengine.h"
#include "traystatus.h"
#include "tray/accessmanagerfactory.h"
#include "tray/syncstatussummary.h"
#include "userprompt.h"
#include "user.h"
#include "logger.h"

#include "davjobtestutils.h"
#include "faketrayhost.h"
#include "foldermantestutils.h"
#include "servicestestutils.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using FolderManTest::TestClock;

namespace {

constexpr int waitMs = 60000;

// The scheduling queue a test expects, front first.
QQueue<Folder *> queueOf(std::initializer_list<Folder *> folders)
{
    QQueue<Folder *> queue;
    for (auto *folder : folders) {
        queue.enqueue(folder);
    }
    return queue;
}

QJsonObject json(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

} // namespace

class TestFolderManServer : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    QTemporaryDir _local;
    std::unique_ptr<BrelmontTestServer> _server;
    FolderMan *_fm = nullptr;
    TestClock _clock;
    QStringList _prompts;

    const QMap<QString, QString> passwords { { u"alice"_s, u"secret"_s }, { u"bob"_s, u"pw"_s } };

    FolderManTest::Accounts _accounts;

    // An account whose server's wipe order reaches the folder manager, as the program wires it.
    ManualAccountState *addAccount(const QString &user)
    {
        auto *state = _accounts.add(_server->url(), user, passwords.value(user));
        connect(state->remoteWipe(), &RemoteWipe::authorized, _fm, &FolderMan::slotWipeFolderForAccount);
        connect(_fm, &FolderMan::wipeDone, state->remoteWipe(), &RemoteWipe::slotWipeDone);
        return state;
    }

    bool putRemote(const QString &user, const QString &path, const QByteArray &content)
    {
        const auto reply = _server->request("PUT", _server->davUrl(user).resolved(QUrl(path)), content, {}, user,
            passwords.value(user));
        return reply.status == 201 || reply.status == 204;
    }

    bool mkRemoteDir(const QString &user, const QString &path)
    {
        const auto reply = _server->request(
            "MKCOL", _server->davUrl(user).resolved(QUrl(path)), {}, {}, user, passwords.value(user));
        return reply.status == 201;
    }

    // A folder of the account on the server folder (made when missing), in a local folder of its own.
    Folder *addFolder(AccountState *state, const QString &alias, const QString &remote)
    {
        const auto user = state->account()->davUser();
        if (remote != u"/"_s && !mkRemoteDir(user, remote.mid(1))) {
            qWarning() << "cannot make" << remote;
        }
        FolderDefinition def;
        def.alias = alias;
        def.localPath = FolderDefinition::prepareLocalPath(_local.filePath(alias));
        def.targetPath = FolderDefinition::prepareTargetPath(remote);
        QDir().mkpath(def.localPath);
        return _fm->addFolder(state, def);
    }

    // One run started by the manager's queue, until it finished.
    // alice, whose app password the server knows as token (to order her wipe), with a folder (alias, server folder
    // the alias in capitals) synchronised once with "a.txt" in it, and the syncs stopped.
    bool setUpFolderToWipe(const QString &token, const QString &alias, ManualAccountState **state, Folder **folder)
    {
        if (!_server->setConfig({ { u"app_passwords"_s, QJsonObject { { u"alice"_s, QJsonArray { token } } } } })) {
            return false;
        }
        *state = addAccount(u"alice"_s);
        *folder = addFolder(*state, alias, u"/"_s + alias.toUpper());
        if (!*folder || !putRemote(u"alice"_s, alias.toUpper() + u"/a.txt"_s, "a") || !syncThroughQueue(*folder)) {
            return false;
        }
        _fm->setSyncEnabled(false);
        return true;
    }

    bool syncThroughQueue(Folder *folder)
    {
        QSignalSpy finished(folder, &Folder::syncFinished);
        _fm->setSyncEnabled(true);
        _fm->scheduleFolderForImmediateSync(folder);
        return finished.wait(waitMs) || !finished.isEmpty();
    }

    // alice's folder (alias, server folder the alias in capitals) holding one file from the server, synchronised
    // once, and the syncs stopped.
    Folder *folderSyncedWith(const QString &alias, const QString &file, const QByteArray &content)
    {
        const auto remote = alias.toUpper();
        auto *folder = addFolder(addAccount(u"alice"_s), alias, u"/"_s + remote);
        if (!folder || !putRemote(u"alice"_s, remote + u"/"_s + file, content) || !syncThroughQueue(folder)) {
            return nullptr;
        }
        _fm->setSyncEnabled(false);
        return folder;
    }

    // Local files written once the folder's watcher is in place, each reported by it, and the run the folder asks
    // for them queued: the run that follows may trust the journal for everything else, and no run for these
    // writes comes after it.
    bool writeSeenByWatcher(Folder *folder, const QMap<QString, QByteArray> &files)
    {
        const auto write = [&] {
            for (auto it = files.cbegin(); it != files.cend(); ++it) {
                QFile file(QDir(folder->path()).filePath(it.key()));
                if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size()) {
                    return false;
                }
            }
            return true;
        };
        return changeSeenByWatcher(folder, write, files.keys());
    }

    // The same for any change of the local tree: change is made once the watcher is in place, and each of the
    // paths (relative to the folder) is reported by it.
    bool changeSeenByWatcher(Folder *folder, const std::function<bool()> &change, const QStringList &reported)
    {
        auto *watcher = folder->folderWatcher();
        if (!watcher || !QTest::qWaitFor([&] { return watcher->isReady(); }, waitMs)) {
            return false;
        }
        QSignalSpy seen(watcher, &FolderWatcher::pathChanged);
        if (!change()) {
            return false;
        }
        QStringList paths;
        for (const auto &path : reported) {
            paths << QDir(folder->path()).filePath(path);
        }
        const auto allSeen = [&] {
            return std::all_of(paths.cbegin(), paths.cend(), [&](const QString &path) {
                return std::any_of(seen.cbegin(), seen.cend(),
                    [&](const QVariantList &arguments) { return arguments.value(0).toString() == path; });
            });
        };
        return QTest::qWaitFor(allSeen, waitMs) && QTest::qWaitFor([&] { return !folder->isScheduledSoon(); }, waitMs);
    }

    // The test server's remote-wipe control: marks a token with a body, lists the marks without.
    QByteArray wipeControl(const QByteArray &body = {})
    {
        const auto url = _server->url(u"__control/wipe"_s);
        return body.isEmpty()
            ? _server->request("GET", url, {}, {}, {}, {}).body
            : _server->request("POST", url, body, { qMakePair(QByteArray("Content-Type"), QByteArray("application/json")) },
                  {}, {})
                  .body;
    }

    QList<QJsonObject> davRequests()
    {
        QList<QJsonObject> result;
        for (const auto &entry : DavJobTest::requestsTo(*_server, u"/remote.php/dav/"_s)) {
            result << entry;
        }
        return result;
    }

private slots:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(_config.isValid() && _local.isValid());
        QVERIFY(ConfigFile::setConfDir(_config.path()));
        SyncEngine::minimumFileAgeForUpload = 0ms;
        Folder::setTimings({ 50ms, 300ms });
        BrelmontTestServer::Options options;
        options.users = { u"alice:secret"_s, u"bob:pw"_s };
        _server = std::make_unique<BrelmontTestServer>(options);
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        UserPrompt::setAnswerer([this](const UserPrompt::Question &question) {
            _prompts << question.text;
            return QMessageBox::Ok;
        });
        _fm = FolderMan::createInstance();
        _fm->setClock(&_clock);
    }

    void init()
    {
        QVERIFY(_server->reset());
        _prompts.clear();
        _clock = TestClock();
    }

    void cleanup()
    {
        // Whatever a run or a wipe left: out of the way before the next test.
        FolderManTest::unloadAllFolders(_fm, waitMs);
        _accounts.clear();
        QProcess::execute(u"chattr"_s, { u"-R"_s, u"-i"_s, _local.path() });
        // The next test's folders start empty, even where they take the same names: a file a wipe kept here
        // would otherwise be uploaded there as the user's own.
        const auto leftovers = QDir(_local.path()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const auto &entry : leftovers) {
            if (entry.isDir() && !entry.isSymLink()) {
                QVERIFY(QDir(entry.filePath()).removeRecursively());
            } else {
                QVERIFY(QFile::remove(entry.filePath()));
            }
        }
    }

    void cleanupTestCase()
    {
        _fm->setClock(nullptr);
        delete _fm;
        UserPrompt::setAnswerer({});
    }

    // --- queue and remote changes ------------------------------------------------------------------------------

    // Two accounts' folders: their runs never overlap, the ETag requests go one after the other in alias order,
    // and a changed server folder queues its own folder only.
    void runsAndEtagsOneAtATime()
    {
        auto *alice = addAccount(u"alice"_s);
        auto *bob = addAccount(u"bob"_s);
        auto *a = addFolder(alice, u"a"_s, u"/A"_s);
        auto *b = addFolder(bob, u"b"_s, u"/B"_s);
        QVERIFY(a && b);
        QVERIFY(putRemote(u"alice"_s, u"A/one.txt"_s, "alice's"));
        QVERIFY(putRemote(u"bob"_s, u"B/two.txt"_s, "bob's"));
        QVERIFY(_server->clearRequests());

        QSignalSpy aDone(a, &Folder::syncFinished);
        QSignalSpy bDone(b, &Folder::syncFinished);
        _fm->setSyncEnabled(true);
        _fm->scheduleFolder(b);
        _fm->scheduleFolder(a);
        QCOMPARE(_fm->scheduleQueue(), queueOf({ b, a }));
        QTRY_VERIFY_WITH_TIMEOUT(!aDone.isEmpty() && !bDone.isEmpty(), waitMs);
        QVERIFY(QFile::exists(a->path() + u"one.txt"_s));
        QVERIFY(QFile::exists(b->path() + u"two.txt"_s));

        // The runs, as the server saw them: all of bob's requests before all of alice's.
        double bobLast = 0;
        double aliceFirst = std::numeric_limits<double>::max();
        for (const auto &entry : davRequests()) {
            const auto user = entry.value(u"user"_s).toString();
            if (user == u"bob"_s) {
                bobLast = std::max(bobLast, entry.value(u"end"_s).toDouble());
            } else if (user == u"alice"_s) {
                aliceFirst = std::min(aliceFirst, entry.value(u"time"_s).toDouble());
            }
        }
        QVERIFY(bobLast > 0);
        QVERIFY2(bobLast <= aliceFirst, "the two runs overlapped");

        // A poll tick once the poll interval is over: one ETag request at a time, in alias order.
        _fm->setSyncEnabled(false);
        QVERIFY(putRemote(u"alice"_s, u"A/new.txt"_s, "changed"));
        QVERIFY(_server->clearRequests());
        QSignalSpy aStarted(a, &Folder::syncStarted);
        QSignalSpy bStarted(b, &Folder::syncStarted);
        _clock.sinceEnd = ConfigFile().remotePollInterval() + 1ms;
        QMetaObject::invokeMethod(_fm, "slotEtagPollTimerTimeout");
        _clock.sinceEnd.reset();
        // The next account's request is started only after the first one's answer: wait for both to be logged.
        const auto etagRequests = [this] {
            QList<QJsonObject> found;
            for (const auto &entry : davRequests()) {
                if (entry.value(u"method"_s).toString() == u"PROPFIND"_s) {
                    found << entry;
                }
            }
            return found;
        };
        QList<QJsonObject> etags;
        QTRY_VERIFY_WITH_TIMEOUT(!a->etagJob() && !b->etagJob() && _fm->scheduleQueue().contains(a)
                && (etags = etagRequests()).size() >= 2,
            waitMs);
        QCOMPARE(etags.size(), 2);
        QVERIFY(etags.at(0).value(u"path"_s).toString().endsWith(u"/alice/A"_s)
            || etags.at(0).value(u"path"_s).toString().endsWith(u"/alice/A/"_s));
        QCOMPARE(etags.at(1).value(u"user"_s).toString(), u"bob"_s);
        QVERIFY(etags.at(0).value(u"end"_s).toDouble() <= etags.at(1).value(u"time"_s).toDouble());
        // Alice's server folder changed, bob's did not. Syncing was off and stays off: the answer queues the
        // folder and starts nothing.
        QCOMPARE(_fm->scheduleQueue(), queueOf({ a }));
        QVERIFY(!_fm->isSyncEnabled());
        QVERIFY(aStarted.isEmpty() && bStarted.isEmpty());

        // A folder synced recently is not polled.
        QVERIFY(_server->clearRequests());
        _clock.sinceEnd = 10ms;
        QMetaObject::invokeMethod(_fm, "slotEtagPollTimerTimeout");
        _clock.sinceEnd.reset();
        QCoreApplication::processEvents();
        QVERIFY(!b->etagJob());
        QVERIFY(davRequests().isEmpty());
    }

    // The server is asked when the poll interval since a folder's last run is up, not at the first poll tick
    // after that: a tick 10 s after the run's end leaves a call for the remaining 20 s (once, however many ticks
    // come meanwhile), and that call polls.
    void pollWhenTheIntervalIsUp()
    {
        auto *alice = addAccount(u"alice"_s);
        auto *a = addFolder(alice, u"a"_s, u"/A"_s);
        QVERIFY(a);
        QVERIFY(syncThroughQueue(a));
        _fm->setSyncEnabled(false);
        QTRY_VERIFY_WITH_TIMEOUT(!_fm->isAnySyncRunning() && _fm->scheduleQueue().isEmpty(), waitMs);
        // Changed on the server just after the run.
        QVERIFY(putRemote(u"alice"_s, u"A/new.txt"_s, "changed"));
        QVERIFY(_server->clearRequests());
        const auto interval = ConfigFile().remotePollInterval();
        _clock.calls.clear();
        _clock.sinceEnd = 10s;
        QMetaObject::invokeMethod(_fm, "slotEtagPollTimerTimeout");
        QMetaObject::invokeMethod(_fm, "slotEtagPollTimerTimeout");
        QCOMPARE(_clock.delays(), QList<std::chrono::milliseconds>({ interval - 10s }));
        QCoreApplication::processEvents();
        QVERIFY(!a->etagJob());
        QVERIFY(davRequests().isEmpty());

        // The interval is up: the server is asked, and its change queues the folder; once syncing is on again the
        // change reaches the folder.
        _clock.sinceEnd = interval;
        _clock.fireAll();
        _clock.sinceEnd.reset();
        QTRY_VERIFY_WITH_TIMEOUT(_fm->scheduleQueue().contains(a), waitMs);
        QVERIFY(!_fm->isSyncEnabled());
        _fm->setSyncEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(a->path() + u"new.txt"_s), waitMs);
        _fm->setSyncEnabled(false);
        QVERIFY(!davRequests().isEmpty());
        QCOMPARE(davRequests().constFirst().value(u"method"_s).toString(), u"PROPFIND"_s);
    }

    // A run that finds no server has the account check its connection at once, whatever the last successful
    // ETag check says: the account's page and tray then tell what the folder's row tells.
    void runWithoutServerRechecksTheAccount()
    {
        auto *alice = addAccount(u"alice"_s);
        auto *a = addFolder(alice, u"a"_s, u"/A"_s);
        QVERIFY(a);
        QVERIFY(syncThroughQueue(a));
        _fm->setSyncEnabled(false);
        QTRY_VERIFY_WITH_TIMEOUT(!_fm->isAnySyncRunning(), waitMs);
        QCOMPARE(a->syncResult().status(), SyncResult::Success);
        alice->tagLastSuccessfulEtagRequest(QDateTime::currentDateTimeUtc());
        const auto asked = alice->checksAsked;

        QVERIFY(_server->addFault(QJsonObject {
            { u"method"_s, u"*"_s }, { u"path"_s, u"alice/A"_s }, { u"action"_s, u"drop"_s }, { u"count"_s, -1 } }));
        QVERIFY(syncThroughQueue(a));
        _fm->setSyncEnabled(false);
        QCOMPARE(a->syncResult().status(), SyncResult::Error);
        QVERIFY2(a->syncResult().errorStrings().join(u' ').contains(u"cannot be reached"_s),
            qPrintable(a->syncResult().errorStrings().join(u' ')));
        QCOMPARE(alice->checksAsked, asked + 1);
        _server->clearFaults();
    }

    // A run the manager did not start (the engine's own delayed runs, the run after a file lock) reports its end a
    // moment after the engine is done. A run the manager is asked for in that moment waits for the report, so that
    // each end is told of its own run and the manager never counts a syncing folder as done.
    void eachEndComesBeforeTheNextStart()
    {
        auto *alice = addAccount(u"alice"_s);
        auto *a = addFolder(alice, u"a"_s, u"/A"_s);
        QVERIFY(a);
        QVERIFY(putRemote(u"alice"_s, u"A/one.txt"_s, "first"));
        QObject context;
        QStringList events;
        connect(a, &Folder::syncStarted, &context, [&] { events << u"started"_s; });
        connect(a, &Folder::syncFinished, &context, [&] {
            events << u"finished"_s;
            if (events.size() == 2) {
                QVERIFY(!_fm->currentSyncFolder());
            }
        });
        bool asked = false;
        connect(a, &Folder::syncStateChange, &context, [&] {
            if (!asked && a->syncResult().status() == SyncResult::Success) {
                asked = true;
                _fm->setSyncEnabled(true);
                _fm->scheduleFolderForImmediateSync(a);
            }
        });
        a->startSync();
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 4, waitMs);
        QCOMPARE(events, (QStringList { u"started"_s, u"finished"_s, u"started"_s, u"finished"_s }));
        QVERIFY(QFile::exists(a->path() + u"one.txt"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!_fm->isAnySyncRunning(), waitMs);
        _fm->setSyncEnabled(false);
    }

    // A file-id push queues the folders that know one of the ids; a files push every folder of the account.
    void pushesQueueTheirFolders()
    {
        QVERIFY(_server->setConfig({ { u"push"_s, QJsonObject { { u"enabled"_s, true } } } }));
        auto *alice = addAccount(u"alice"_s);
        auto *a = addFolder(alice, u"a"_s, u"/A"_s);
        auto *b = addFolder(alice, u"b"_s, u"/B"_s);
        QVERIFY(a && b);
        QVERIFY(putRemote(u"alice"_s, u"A/one.txt"_s, "x"));
        QVERIFY(syncThroughQueue(a));
        QVERIFY(syncThroughQueue(b));
        _fm->setSyncEnabled(false);
        QVERIFY(a->rootFileId() != 0);

        QSignalSpy ready(alice->account().data(), &Account::pushNotificationsReady);
        alice->account()->setCapabilities(ServicesTest::serverCapabilities(*_server));
        QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), waitMs);
        QVERIFY(_fm->pushNotificationsFilesReady(alice->account()));
        // A client that is ready announces changed files once: every folder of the account is queued.
        QTRY_COMPARE_WITH_TIMEOUT(_fm->scheduleQueue(), queueOf({ a, b }), waitMs);
        // Runs what is queued, also a follow-up run a folder asks for, until the queue is empty.
        const auto runQueue = [this, a, b] {
            for (int round = 0; round < 5 && !_fm->scheduleQueue().isEmpty(); ++round) {
                QSignalSpy aDone(a, &Folder::syncFinished);
                QSignalSpy bDone(b, &Folder::syncFinished);
                const bool aQueued = _fm->scheduleQueue().contains(a);
                const bool bQueued = _fm->scheduleQueue().contains(b);
                _fm->setSyncEnabled(true);
                QTRY_VERIFY_WITH_TIMEOUT((!aQueued || !aDone.isEmpty()) && (!bQueued || !bDone.isEmpty()), waitMs);
                _fm->setSyncEnabled(false);
                QTRY_VERIFY_WITH_TIMEOUT(!_fm->isAnySyncRunning(), waitMs);
            }
        };
        runQueue();
        QVERIFY(_fm->scheduleQueue().isEmpty());
        // Announced twice: still one connection, so one push queues a folder once.
        Q_EMIT alice->account()->pushNotificationsReady(alice->account());

        SyncJournalFileRecord record;
        QVERIFY(a->journalDb()->getFileRecord(u"one.txt"_s, &record) && record.isValid());
        QSignalSpy queueChanged(_fm, &FolderMan::scheduleQueueChanged);
        ServicesTest::pushControl(
            *_server, { { u"send"_s, u"notify_file_id [%1]"_s.arg(record.numericFileId().toLongLong()) } });
        QTRY_VERIFY_WITH_TIMEOUT(!queueChanged.isEmpty(), waitMs);
        QCOMPARE(_fm->scheduleQueue(), queueOf({ a }));
        runQueue();

        // The id of a folder's root queues that folder.
        queueChanged.clear();
        ServicesTest::pushControl(*_server, { { u"send"_s, u"notify_file_id [%1]"_s.arg(b->rootFileId()) } });
        QTRY_VERIFY_WITH_TIMEOUT(!queueChanged.isEmpty(), waitMs);
        QCOMPARE(_fm->scheduleQueue(), queueOf({ b }));
        runQueue();

        // An id nobody knows queues nothing; a files push queues every folder of the account.
        ServicesTest::pushControl(*_server, { { u"send"_s, u"notify_file_id [999999]"_s } });
        ServicesTest::pushControl(*_server, { { u"send"_s, u"notify_file"_s } });
        QTRY_COMPARE_WITH_TIMEOUT(_fm->scheduleQueue().size(), 2, waitMs);
        QCOMPARE(_fm->scheduleQueue(), queueOf({ a, b }));
    }

    // Runs that keep failing wait 10, 30, then 60 s before they are queued again; the time-based tick forces a
    // run after the force-sync interval and retries after the first two failures; the next start waits after a
    // long run.
    void backOffAndTimeTriggers()
    {
        auto *alice = addAccount(u"alice"_s);
        auto *failing = addFolder(alice, u"f"_s, u"/F"_s);
        auto *healthy = addFolder(alice, u"h"_s, u"/H"_s);
        QVERIFY(failing && healthy);
        QVERIFY(_server->addFault(DavJobTest::statusRule(u"PROPFIND"_s, u"alice/F(/|$)"_s, 500, {}, {}, -1)));

        // Failed runs so far and the delay before a request queues the folder.
        const QList<std::pair<int, std::chrono::milliseconds>> table {
            { 0, 0ms }, { 1, 0ms }, { 2, 0ms }, { 3, 10s }, { 4, 10s }, { 5, 30s }, { 6, 30s }, { 7, 60s } };
        for (const auto &[failures, delay] : table) {
            QCOMPARE(failing->consecutiveFailingSyncs(), failures);
            _fm->setSyncEnabled(false);
            _clock.calls.clear();
            _fm->scheduleFolder(failing);
            if (delay == 0ms) {
                QVERIFY(_clock.calls.isEmpty());
                QCOMPARE(_fm->scheduleQueue().count(failing), 1);
            } else {
                QVERIFY(!_fm->scheduleQueue().contains(failing));
                // A second request within the back-off: once in the queue all the same.
                _fm->scheduleFolder(failing);
                QCOMPARE(_clock.delays(), QList<std::chrono::milliseconds>({ delay, delay }));
                _clock.fireAll();
                QCOMPARE(_fm->scheduleQueue().count(failing), 1);
            }
            QSignalSpy finished(failing, &Folder::syncFinished);
            _fm->setSyncEnabled(true);
            QVERIFY(finished.wait(waitMs));
            QCOMPARE(failing->syncResult().status(), SyncResult::Error);
        }
        _fm->setSyncEnabled(false);
        QVERIFY(!_fm->scheduleQueue().contains(healthy));

        // The tick: nothing before the force-sync interval, then a run; the folder failing for good only waits.
        const auto forceSyncInterval = ConfigFile().forceSyncInterval();
        _clock.calls.clear();
        _clock.sinceEnd = forceSyncInterval;
        QMetaObject::invokeMethod(_fm, "slotScheduleFolderByTime");
        QVERIFY(_fm->scheduleQueue().isEmpty());
        QVERIFY(_clock.calls.isEmpty());
        _clock.sinceEnd = forceSyncInterval + 1ms;
        QMetaObject::invokeMethod(_fm, "slotScheduleFolderByTime");
        _clock.sinceEnd.reset();
        QCOMPARE(_fm->scheduleQueue(), queueOf({ healthy }));
        QCOMPARE(_clock.delays(), QList<std::chrono::milliseconds>({ 60s }));

        // A folder whose last run failed once is retried by the tick after 10 s.
        QVERIFY(syncThroughQueue(healthy));
        _fm->setSyncEnabled(false);
        auto *retried = addFolder(alice, u"r"_s, u"/R"_s);
        QVERIFY(_server->addFault(DavJobTest::statusRule(u"PROPFIND"_s, u"alice/R(/|$)"_s, 500, {}, {}, -1)));
        QVERIFY(syncThroughQueue(retried));
        _fm->setSyncEnabled(false);
        QCOMPARE(retried->consecutiveFailingSyncs(), 1);
        QVERIFY(!_fm->scheduleQueue().contains(retried));
        _clock.sinceEnd = 9s;
        QMetaObject::invokeMethod(_fm, "slotScheduleFolderByTime");
        QVERIFY(!_fm->scheduleQueue().contains(retried));
        _clock.sinceEnd = 11s;
        QMetaObject::invokeMethod(_fm, "slotScheduleFolderByTime");
        _clock.sinceEnd.reset();
        QVERIFY(_fm->scheduleQueue().contains(retried));

        // After a 10-minute run that ended 2 s ago the next start waits the square-root pause less those 2 s.
        _fm->unloadAndDeleteAllFolders();
        healthy = addFolder(alice, u"h"_s, u"/H"_s);
        QVERIFY(syncThroughQueue(healthy));
        _fm->setSyncEnabled(false);
        _clock.duration = 10min;
        _clock.sinceEnd = 2s;
        _fm->scheduleFolder(healthy);
        _clock.duration.reset();
        _clock.sinceEnd.reset();
        QCOMPARE(_fm->nextSyncStartDelay(), std::optional(38729ms - 2s));
        // A run asked for at once meanwhile (a changed selective sync) starts without that pause.
        _fm->scheduleFolderForImmediateSync(healthy);
        QCOMPARE(_fm->nextSyncStartDelay(), std::optional(0ms));
        QCOMPARE(_fm->scheduleQueue(), queueOf({ healthy }));
    }

    // A folder whose run failed, queued again by the tick's retry while sync is off: it has not run since, so it
    // keeps its error, and the tray names it beside a folder whose run went well; a folder that did well waits
    // as before. The run that follows reports only what it meets itself.
    void failureStaysUntilTheNextRun()
    {
        auto *alice = addAccount(u"alice"_s);
        auto *failing = addFolder(alice, u"f"_s, u"/F"_s);
        auto *healthy = addFolder(alice, u"h"_s, u"/H"_s);
        QVERIFY(failing && healthy);
        QVERIFY(syncThroughQueue(healthy));
        QCOMPARE(healthy->syncResult().status(), SyncResult::Success);
        QVERIFY(_server->addFault(DavJobTest::statusRule(u"PROPFIND"_s, u"alice/F(/|$)"_s, 500, {}, {}, -1)));
        QVERIFY(syncThroughQueue(failing));
        _fm->setSyncEnabled(false);
        QCOMPARE(failing->syncResult().status(), SyncResult::Error);
        const auto errors = failing->syncResult().errorStrings();
        QVERIFY(!errors.isEmpty());
        QCOMPARE(failing->consecutiveFailingSyncs(), 1);
        const auto errorToolTip = TrayStatus::current(*_fm).toolTip;
        QCOMPARE(errorToolTip, errors.first());

        QVERIFY(!_fm->scheduleQueue().contains(failing));
        QSignalSpy stateChanges(_fm, &FolderMan::folderSyncStateChange);
        _clock.sinceEnd = 11s;
        QMetaObject::invokeMethod(_fm, "slotScheduleFolderByTime");
        _clock.sinceEnd.reset();
        QVERIFY(_fm->scheduleQueue().contains(failing));
        QVERIFY(!_fm->scheduleQueue().contains(healthy));
        QVERIFY(std::any_of(stateChanges.cbegin(), stateChanges.cend(),
            [&](const QVariantList &args) { return args.value(0).value<Folder *>() == failing; }));
        QCOMPARE(failing->syncResult().status(), SyncResult::Error);
        QCOMPARE(failing->syncResult().errorStrings(), errors);
        QCOMPARE(TrayStatus::current(*_fm).toolTip, errorToolTip);
        QCOMPARE(TrayStatus::current(*_fm).iconStatus, SyncResult::Error);
        // Queued once more, as a local change would: still the same error, not twice.
        _fm->scheduleFolder(failing);
        QCOMPARE(_fm->scheduleQueue().count(failing), 1);
        QCOMPARE(failing->syncResult().errorStrings(), errors);

        _fm->scheduleFolder(healthy);
        QCOMPARE(healthy->syncResult().status(), SyncResult::NotYetStarted);
        QVERIFY(_fm->scheduleQueue().contains(healthy));

        // The server lists the folder again: its run starts from nothing and ends well.
        QVERIFY(_server->clearFaults());
        SyncResult atStart;
        QObject guard;
        connect(failing, &Folder::syncStarted, &guard, [&] { atStart = failing->syncResult(); });
        QSignalSpy finished(failing, &Folder::syncFinished);
        _fm->setSyncEnabled(true);
        QVERIFY(finished.wait(waitMs) || !finished.isEmpty());
        QCOMPARE(atStart.status(), SyncResult::SyncPrepare);
        QVERIFY(atStart.errorStrings().isEmpty());
        QCOMPARE(failing->syncResult().status(), SyncResult::Success);
        QVERIFY(failing->syncResult().errorStrings().isEmpty());
        QCOMPARE(failing->consecutiveFailingSyncs(), 0);
        _fm->setSyncEnabled(false);
    }

    // An upload the server refused once is skipped by the runs that follow until its wait is over, and those runs
    // count as good: the tick queues the folder again once that wait is over, with nothing else changed, and the
    // file arrives then (no run at all came for it before, until the force-sync interval).
    void skippedForAnErrorTriedAgainWhenItsWaitIsOver()
    {
        auto *alice = addAccount(u"alice"_s);
        auto *folder = addFolder(alice, u"u"_s, u"/U"_s);
        QVERIFY(folder);
        QVERIFY(syncThroughQueue(folder));
        QVERIFY(_server->addFault(DavJobTest::statusRule(u"PUT"_s, u"alice/U/f\\.txt$"_s, 500, {})));
        QVERIFY(writeSeenByWatcher(folder, { { u"f.txt"_s, "the user's own" } }));
        QVERIFY(syncThroughQueue(folder));
        QCOMPARE(folder->syncResult().status(), SyncResult::Error);
        QVERIFY(folder->journalDb()->errorBlacklistEntry(u"f.txt"_s).isValid());
        // the tick's retry after the failure: the upload still waits, and the run is good
        QVERIFY(syncThroughQueue(folder));
        _fm->setSyncEnabled(false);
        QCOMPARE(folder->consecutiveFailingSyncs(), 0);
        const auto wait = folder->syncEngine().blacklistRetryIn();
        QVERIFY(wait.has_value());
        QVERIFY(*wait > 0s && *wait <= std::chrono::seconds(folder->journalDb()->errorBlacklistEntry(u"f.txt"_s)._ignoreDuration));

        _clock.sinceEnd = *wait;
        QMetaObject::invokeMethod(_fm, "slotScheduleFolderByTime");
        QVERIFY(!_fm->scheduleQueue().contains(folder));
        _clock.sinceEnd = *wait + 1s;
        QMetaObject::invokeMethod(_fm, "slotScheduleFolderByTime");
        _clock.sinceEnd.reset();
        QVERIFY(_fm->scheduleQueue().contains(folder));

        // the wait over for the engine too: the run the tick queued uploads the file
        auto entry = folder->journalDb()->errorBlacklistEntry(u"f.txt"_s);
        entry._lastTryTime -= entry._ignoreDuration + 1;
        folder->journalDb()->setErrorBlacklistEntry(entry);
        QSignalSpy finished(folder, &Folder::syncFinished);
        _fm->setSyncEnabled(true);
        QVERIFY(finished.wait(waitMs) || !finished.isEmpty());
        _fm->setSyncEnabled(false);
        const auto reply = _server->request("GET", _server->davUrl(u"alice"_s).resolved(QUrl(u"U/f.txt"_s)), {}, {},
            u"alice"_s, u"secret"_s);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, QByteArray("the user's own"));
        QVERIFY(!folder->syncEngine().blacklistRetryIn().has_value());
    }

    // A change seen while a run is under way (the user saves a file, the watcher reports it) queues the folder
    // again; the run under way keeps what it found: its refused upload or its conflict is what the run reports,
    // not a clean end. The next run starts afresh.
    void changeSeenDuringARunKeepsItsResult_data()
    {
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<bool>("atTheEngineEnd");
        QTest::newRow("an upload the server refuses") << false << false;
        QTest::newRow("a file changed on both sides") << true << false;
        // the engine has ended, the folder has yet to hear of it
        QTest::newRow("an upload refused, the change seen as the engine ends") << false << true;
    }

    void changeSeenDuringARunKeepsItsResult()
    {
        QFETCH(bool, conflict);
        QFETCH(bool, atTheEngineEnd);
        auto *folder = folderSyncedWith(u"u"_s, u"f.txt"_s, "the server's first");
        QVERIFY(folder);
        if (conflict) {
            QVERIFY(putRemote(u"alice"_s, u"U/f.txt"_s, "the server's second"));
        } else {
            QVERIFY(_server->addFault(DavJobTest::statusRule(u"PUT"_s, u"alice/U/f\\.txt$"_s, 500, {})));
        }
        QVERIFY(writeSeenByWatcher(folder, { { u"f.txt"_s, "the user's own" } }));

        // as the item (or the engine) ends, a change elsewhere in the folder is reported
        QObject guard;
        if (atTheEngineEnd) {
            connect(&folder->syncEngine(), &SyncEngine::finished, &guard, [&] { _fm->scheduleFolder(folder); });
        } else {
            connect(&folder->syncEngine(), &SyncEngine::itemCompleted, &guard, [&](const SyncFileItemPtr &item) {
                if (item->_path == u"f.txt"_s) {
                    _fm->scheduleFolder(folder);
                }
            });
        }
        QSignalSpy finished(folder, &Folder::syncFinished);
        QVERIFY(syncThroughQueue(folder));
        _fm->setSyncEnabled(false);
        const auto result = finished.first().first().value<SyncResult>();
        if (conflict) {
            QVERIFY(result.hasUnresolvedConflicts());
            QVERIFY(folder->syncResult().hasUnresolvedConflicts());
        } else {
            QCOMPARE(result.status(), SyncResult::Error);
            QCOMPARE(result.numErrorItems(), 1);
            QCOMPARE(folder->syncResult().status(), SyncResult::Error);
        }
        QVERIFY(_fm->scheduleQueue().contains(folder));

        // the run the change asked for reports only what it meets itself
        disconnect(&folder->syncEngine(), nullptr, &guard, nullptr);
        QVERIFY(_server->clearFaults());
        SyncResult atStart;
        connect(folder, &Folder::syncStarted, &guard, [&] { atStart = folder->syncResult(); });
        finished.clear();
        _fm->setSyncEnabled(true);
        QVERIFY(finished.wait(waitMs) || !finished.isEmpty());
        _fm->setSyncEnabled(false);
        QCOMPARE(atStart.status(), SyncResult::SyncPrepare);
        QCOMPARE(atStart.numErrorItems(), 0);
        QVERIFY(!atStart.hasUnresolvedConflicts());
    }

    // The user changes a file the moment after a run wrote it (a conflict settled as the run that made it ends):
    // the engine's note that it wrote the file does not swallow the change, which reaches the server.
    void changeJustAfterTheEngineWroteTheFileIsSynced()
    {
        auto *folder = folderSyncedWith(u"t"_s, u"f.txt"_s, "the server's");
        QVERIFY(folder);
        QVERIFY(folder->syncEngine().wasFileTouched(QDir(folder->path()).filePath(u"f.txt"_s)));

        QVERIFY(writeSeenByWatcher(folder, { { u"f.txt"_s, "the user's, a moment later" } }));
        QVERIFY(_fm->scheduleQueue().contains(folder));
        QSignalSpy finished(folder, &Folder::syncFinished);
        _fm->setSyncEnabled(true);
        QVERIFY(finished.wait(waitMs) || !finished.isEmpty());
        _fm->setSyncEnabled(false);
        const auto reply = _server->request("GET", _server->davUrl(u"alice"_s).resolved(QUrl(u"T/f.txt"_s)), {}, {},
            u"alice"_s, u"secret"_s);
        QCOMPARE(reply.body, QByteArray("the user's, a moment later"));
    }

    // A synced file's name taken by a folder (the file removed and a folder with a new file made in its place, or
    // a folder renamed onto its name), seen by the watcher: the folder's runs, which read from the disk only what
    // the watcher reported, put the folder and its files on the server in place of the file, and leave nothing of
    // it to the hourly full read of the disk.
    void folderThatTakesAFilesNameIsUploadedByTheWatchedRuns_data()
    {
        QTest::addColumn<bool>("renamedOntoIt");
        QTest::newRow("a new folder with a new file") << false;
        QTest::newRow("a folder renamed onto the name") << true;
    }

    void folderThatTakesAFilesNameIsUploadedByTheWatchedRuns()
    {
        QFETCH(bool, renamedOntoIt);
        auto *folder = folderSyncedWith(u"k"_s, u"K1"_s, "the file");
        QVERIFY(folder);
        const QDir local(folder->path());
        if (renamedOntoIt) {
            QVERIFY(mkRemoteDir(u"alice"_s, u"K/K1-new"_s));
            QVERIFY(putRemote(u"alice"_s, u"K/K1-new/a.txt"_s, "a"));
            QVERIFY(syncThroughQueue(folder));
            _fm->setSyncEnabled(false);
            QVERIFY(QFile::exists(local.filePath(u"K1-new/a.txt"_s)));
        }
        const auto change = [&] {
            if (!QFile::remove(local.filePath(u"K1"_s))) {
                return false;
            }
            if (renamedOntoIt) {
                return QDir().rename(local.filePath(u"K1-new"_s), local.filePath(u"K1"_s));
            }
            QFile file(local.filePath(u"K1/new.txt"_s));
            return local.mkdir(u"K1"_s) && file.open(QIODevice::WriteOnly) && file.write("new", 3) == 3;
        };
        QVERIFY(changeSeenByWatcher(
            folder, change, renamedOntoIt ? QStringList { u"K1"_s, u"K1-new"_s } : QStringList { u"K1/new.txt"_s }));

        QList<LocalDiscoveryEnums::LocalDiscoveryStyle> styles;
        QObject guard;
        connect(&folder->syncEngine(), &SyncEngine::finished, &guard,
            [&] { styles << folder->syncEngine().lastLocalDiscoveryStyle(); });
        QSignalSpy finished(folder, &Folder::syncFinished);
        _fm->setSyncEnabled(true);
        // every run the folder asks for, one after the other, until it asks for none
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() && !folder->isSyncRunning() && !folder->isScheduledSoon()
                && !folder->etagJob() && !_fm->scheduleQueue().contains(folder) && !_fm->currentSyncFolder(),
            waitMs);
        _fm->setSyncEnabled(false);
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QVERIFY(!styles.isEmpty());
        for (const auto style : std::as_const(styles)) {
            QCOMPARE(style, LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem);
        }
        const auto get = [this](const QString &path) {
            const auto reply = _server->request(
                "GET", _server->davUrl(u"alice"_s).resolved(QUrl(path)), {}, {}, u"alice"_s, u"secret"_s);
            return reply.status == 200 ? reply.body : "<" + QByteArray::number(reply.status) + ">";
        };
        if (renamedOntoIt) {
            QCOMPARE(get(u"K/K1/a.txt"_s), QByteArray("a"));
            QCOMPARE(get(u"K/K1-new/a.txt"_s), QByteArray("<404>"));
        } else {
            QCOMPARE(get(u"K/K1/new.txt"_s), QByteArray("new"));
        }
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb()->getFileRecord(renamedOntoIt ? u"K1/a.txt"_s : u"K1/new.txt"_s, &record));
        QVERIFY(record.isValid());
    }

    // A folder paused while it waits in the queue, even once the manager's start delay runs, never starts: the
    // queue looks at each folder again when it takes it out; the next folder runs.
    void pausedInTheQueueNeverStarts()
    {
        auto *alice = addAccount(u"alice"_s);
        auto *a = addFolder(alice, u"a"_s, u"/A"_s);
        auto *b = addFolder(alice, u"b"_s, u"/B"_s);
        QVERIFY(a && b);
        QVERIFY(putRemote(u"alice"_s, u"A/one.txt"_s, "a's"));
        QVERIFY(putRemote(u"alice"_s, u"B/two.txt"_s, "b's"));
        QSignalSpy aStarted(a, &Folder::syncStarted);
        QSignalSpy bDone(b, &Folder::syncFinished);
        _fm->setSyncEnabled(true);
        _fm->scheduleFolder(a);
        _fm->scheduleFolder(b);
        QVERIFY(_fm->nextSyncStartDelay().has_value());
        a->setSyncPaused(true);
        // Still queued: it is the queue's own check that keeps it from running.
        QCOMPARE(_fm->scheduleQueue(), queueOf({ a, b }));
        QTRY_VERIFY_WITH_TIMEOUT(!bDone.isEmpty(), waitMs);
        QVERIFY(QFile::exists(b->path() + u"two.txt"_s));
        QVERIFY(aStarted.isEmpty());
        QVERIFY(!QFile::exists(a->path() + u"one.txt"_s));
        QVERIFY(!_fm->scheduleQueue().contains(a));
        _fm->setSyncEnabled(false);
    }

    // A folder removed while its run is about to start, or in the moment between the end of its run and the
    // report of that end: the queue goes on with the next folder.
    void removalLetsTheQueueGoOn_data()
    {
        QTest::addColumn<bool>("whileStarting");
        QTest::newRow("while its start is pending") << true;
        QTest::newRow("between its end and the report of its end") << false;
    }

    void removalLetsTheQueueGoOn()
    {
        QFETCH(bool, whileStarting);
        // A moment long enough to be sure of.
        Folder::setTimings({ 2000ms, 300ms });
        const auto restoreTimings = qScopeGuard([] { Folder::setTimings({ 50ms, 300ms }); });
        auto *alice = addAccount(u"alice"_s);
        auto *a = addFolder(alice, u"a"_s, u"/A"_s);
        auto *b = addFolder(alice, u"b"_s, u"/B"_s);
        QVERIFY(a && b);
        QVERIFY(putRemote(u"alice"_s, u"B/two.txt"_s, "b's"));

        QObject context;
        bool removed = false;
        bool inTheMoment = false;
        const auto remove = [&] {
            if (std::exchange(removed, true)) {
                return;
            }
            inTheMoment = whileStarting ? !a->isSyncRunning() : (a->isBusy() && !a->isSyncRunning());
            _fm->removeFolder(a);
        };
        if (whileStarting) {
            connect(a, &Folder::syncStarted, &context, remove);
        } else {
            connect(a, &Folder::syncStateChange, &context, [&] {
                if (!removed && a->syncResult().status() == SyncResult::Success) {
                    // Once the folder has armed the report of its end.
                    QMetaObject::invokeMethod(&context, remove, Qt::QueuedConnection);
                }
            });
        }
        QSignalSpy bDone(b, &Folder::syncFinished);
        _fm->setSyncEnabled(true);
        _fm->scheduleFolder(a);
        _fm->scheduleFolder(b);
        QCOMPARE(_fm->scheduleQueue(), queueOf({ a, b }));
        QTRY_VERIFY_WITH_TIMEOUT(removed, waitMs);
        QVERIFY(inTheMoment);
        QVERIFY(!_fm->map().contains(u"a"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!bDone.isEmpty(), 30000);
        QVERIFY(QFile::exists(b->path() + u"two.txt"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!_fm->isAnySyncRunning(), waitMs);
        _fm->setSyncEnabled(false);
    }

    // A run stopped before its engine began did nothing: the folder keeps what it showed and the count of failed
    // runs that paces its retries; the tray does not call it a successful sync.
    void runStoppedBeforeItsStartKeepsTheResult_data()
    {
        QTest::addColumn<bool>("failedBefore");
        QTest::newRow("after a failed run") << true;
        QTest::newRow("before any run") << false;
    }

    void runStoppedBeforeItsStartKeepsTheResult()
    {
        QFETCH(bool, failedBefore);
        auto *alice = addAccount(u"alice"_s);
        auto *folder = addFolder(alice, u"f"_s, u"/F"_s);
        QVERIFY(folder);
        QVERIFY(_server->addFault(DavJobTest::statusRule(u"PROPFIND"_s, u"alice/F(/|$)"_s, 500, {}, {}, -1)));
        if (failedBefore) {
            QVERIFY(syncThroughQueue(folder));
            _fm->setSyncEnabled(false);
            QCOMPARE(folder->syncResult().status(), SyncResult::Error);
            QCOMPARE(folder->consecutiveFailingSyncs(), 1);
        }
        const auto before = folder->syncResult();
        const auto toolTipBefore = TrayStatus::current(*_fm).toolTip;
        QVERIFY(toolTipBefore != u"Last sync was successful."_s);

        // Stopped as the callers that queue a folder again stop it: right as it starts.
        QObject context;
        connect(folder, &Folder::syncStarted, &context, [folder] { folder->slotTerminateSync(); });
        QVERIFY(_server->clearRequests());
        QVERIFY(syncThroughQueue(folder));
        _fm->setSyncEnabled(false);
        QTRY_VERIFY_WITH_TIMEOUT(!_fm->isAnySyncRunning(), waitMs);
        QVERIFY(davRequests().isEmpty());

        QCOMPARE(folder->syncResult().status(), failedBefore ? SyncResult::Error : SyncResult::NotYetStarted);
        QCOMPARE(folder->syncResult().errorStrings(), before.errorStrings());
        QCOMPARE(folder->consecutiveFailingSyncs(), failedBefore ? 1 : 0);
        QCOMPARE(TrayStatus::current(*_fm).toolTip, toolTipBefore);
    }

    // A sync folder removed or moved away under the running program: its error shows at once, nothing syncs
    // while it is missing, and once it is back the folder syncs again by itself.
    void missingLocalFolder_data()
    {
        QTest::addColumn<bool>("moved");
        QTest::newRow("removed") << false;
        QTest::newRow("moved away") << true;
    }

    void missingLocalFolder()
    {
        QFETCH(bool, moved);
        auto *alice = addAccount(u"alice"_s);
        auto *folder = addFolder(alice, u"a"_s, u"/A"_s);
        QVERIFY(folder);
        QVERIFY(putRemote(u"alice"_s, u"A/one.txt"_s, "first"));
        QVERIFY(syncThroughQueue(folder));
        _fm->setSyncEnabled(false);
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QTRY_VERIFY_WITH_TIMEOUT(folder->folderWatcher() && folder->folderWatcher()->isReady(), waitMs);
        QCOMPARE(TrayStatus::current(*_fm).toolTip, u"Last sync was successful."_s);
        const auto root = folder->cleanPath();

        QSignalSpy started(folder, &Folder::syncStarted);
        if (moved) {
            QVERIFY(QDir().rename(root, _local.filePath(u"elsewhere"_s)));
        } else {
            QVERIFY(QDir(root).removeRecursively());
        }
        const auto missing = u"Unable to find local sync folder."_s;
        QTRY_COMPARE_WITH_TIMEOUT(folder->syncResult().status(), SyncResult::Error, 10000);
        QCOMPARE(folder->syncResult().errorStrings(), QStringList { missing });
        QCOMPARE(TrayStatus::current(*_fm).toolTip, missing);
        QCOMPARE(TrayStatus::current(*_fm).iconStatus, SyncResult::Error);
        QVERIFY(!folder->canSync());
        // Nothing syncs meanwhile: a request to run it is not queued.
        _fm->setSyncEnabled(true);
        _fm->scheduleFolder(folder);
        QVERIFY(!_fm->scheduleQueue().contains(folder));

        // Back: the folder runs by itself and brings the server's files down again.
        QSignalSpy finished(folder, &Folder::syncFinished);
        QVERIFY(QDir().mkpath(root));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), waitMs);
        QCOMPARE(started.size(), 1);
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QVERIFY(QFile::exists(root + u"/one.txt"_s));
        QCOMPARE(TrayStatus::current(*_fm).toolTip, u"Last sync was successful."_s);
        _fm->setSyncEnabled(false);
    }

    // The desktop's folder settings that this program writes into the sync folder stay on this computer; names
    // that only Windows cannot store are uploaded as they are, unless the server refuses them (a server before
    // 8.1 refuses the characters Windows refuses, and says so).
    void ownFilesStayAndLinuxNamesGoUp_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QStringList>("refused");
        QTest::newRow("current server") << u"34.0.4.1"_s << QStringList();
        QTest::newRow("server before 8.1") << u"8.0.9"_s << QStringList { u"a:b.txt"_s, u"what?"_s, u"x|y*z"_s };
    }

    void ownFilesStayAndLinuxNamesGoUp()
    {
        QFETCH(QString, serverVersion);
        QFETCH(QStringList, refused);
        auto *alice = addAccount(u"alice"_s);
        alice->account()->setServerVersion(serverVersion);
        auto *folder = addFolder(alice, u"a"_s, u"/A"_s);
        QVERIFY(folder);
        Utility::setupFavLink(folder->cleanPath());
        QVERIFY(QFile::exists(folder->path() + u".directory"_s));
        const QStringList names { u"aux.c"_s, u"con.h"_s, u"nul.txt"_s, u"com1.log"_s, u"a:b.txt"_s, u"what?"_s,
            u"report."_s, u"x|y*z"_s };
        QMap<QString, QByteArray> files;
        for (const auto &name : names) {
            files.insert(name, name.toUtf8());
        }
        QVERIFY(writeSeenByWatcher(folder, files));
        QSignalSpy items(ProgressDispatcher::instance(), &ProgressDispatcher::itemCompleted);
        QVERIFY(syncThroughQueue(folder));
        _fm->setSyncEnabled(false);
        QCOMPARE(folder->syncResult().status(), refused.isEmpty() ? SyncResult::Success : SyncResult::Problem);
        QVERIFY(folder->syncResult().errorStrings().isEmpty());
        QStringList refusedItems;
        for (const auto &arguments : std::as_const(items)) {
            const auto item = arguments.at(1).value<SyncFileItemPtr>();
            if (item->_status == SyncFileItem::FileNameInvalid) {
                refusedItems << item->_path;
            }
        }
        refusedItems.sort();
        QCOMPARE(refusedItems, refused);
        const auto get = [this](const QString &name) {
            return _server->request("GET", _server->davUrl(u"alice"_s).resolved(QUrl(u"A/"_s + QString::fromLatin1(QUrl::toPercentEncoding(name)))), {}, {},
                u"alice"_s, passwords.value(u"alice"_s));
        };
        for (const auto &name : names) {
            const auto reply = get(name);
            if (refused.contains(name)) {
                QVERIFY2(reply.status == 404, qPrintable(name));
                continue;
            }
            QVERIFY2(reply.status == 200, qPrintable(name));
            QCOMPARE(reply.body, name.toUtf8());
        }
        QCOMPARE(get(u".directory"_s).status, 404);
        // Nor is it anything the user did.
        for (const auto &arguments : std::as_const(items)) {
            QVERIFY(!arguments.at(1).value<SyncFileItemPtr>()->_path.endsWith(u".directory"_s));
        }
        QVERIFY(!folder->isFileExcludedRelative(u"aux.c"_s));
        QVERIFY(folder->isFileExcludedRelative(u".directory"_s));
    }

    // --- leaving shares ----------------------------------------------------------------------------------------

    void leaveSharePaths()
    {
        QVERIFY(_server->setConfig({ { u"permissions"_s,
            QJsonObject { { u"alice"_s,
                QJsonObject { { u"/Shared"_s, u"SRGDNVCK"_s }, { u"/Photos/Shared"_s, u"SRGDNVCK"_s } } } } } }));
        QVERIFY(mkRemoteDir(u"alice"_s, u"Shared"_s));
        QVERIFY(mkRemoteDir(u"alice"_s, u"Own"_s));
        QVERIFY(mkRemoteDir(u"alice"_s, u"Photos"_s));
        QVERIFY(mkRemoteDir(u"alice"_s, u"Photos/Shared"_s));
        auto *alice = addAccount(u"alice"_s);
        auto *root = addFolder(alice, u"root"_s, u"/"_s);
        QVERIFY(root);
        QVERIFY(syncThroughQueue(root));
        _fm->setSyncEnabled(false);
        _fm->unloadAndDeleteAllFolders();
        root = addFolder(alice, u"root"_s, u"/"_s);
        auto *photos = addFolder(alice, u"photos"_s, u"/Photos"_s);
        QVERIFY(root && photos);
        QVERIFY(syncThroughQueue(photos));
        QVERIFY(syncThroughQueue(root));
        _fm->setSyncEnabled(false);

        const auto deletes = [this] {
            QStringList paths;
            for (const auto &entry : ServicesTest::requestsOf(*_server, u"DELETE"_s, u"/remote.php/dav/"_s)) {
                paths << entry.value(u"decoded_path"_s).toString();
            }
            return paths;
        };
        // Not a share received by the user: refused, nothing sent.
        QVERIFY(_server->clearRequests());
        _fm->leaveShare(root->path() + u"Own/"_s);
        _fm->leaveShare(root->path());
        QCoreApplication::processEvents();
        QVERIFY(deletes().isEmpty());

        QSignalSpy queued(_fm, &FolderMan::scheduleQueueChanged);
        _fm->leaveShare(root->path() + u"Shared/"_s);
        QTRY_COMPARE_WITH_TIMEOUT(deletes(), QStringList { u"/remote.php/dav/files/alice/Shared"_s }, waitMs);
        // The answer queues the folder again.
        QTRY_VERIFY_WITH_TIMEOUT(_fm->scheduleQueue().contains(root), waitMs);

        QVERIFY(_server->clearRequests());
        _fm->leaveShare(photos->path() + u"./Shared"_s);
        QTRY_COMPARE_WITH_TIMEOUT(deletes(), QStringList { u"/remote.php/dav/files/alice/Photos/Shared"_s }, waitMs);
    }

    // --- conflicts ---------------------------------------------------------------------------------------------

    // A conflict whose two versions have the same length: "Keep local version" puts the user's version on the
    // server with its own time, here and there, and the run after that leaves it there. Saved in the same second as
    // the version it replaces, it is one second later, or no run would tell it from that version.
    void keptLocalVersionReachesTheServer_data()
    {
        // seconds after the server's version
        QTest::addColumn<qint64>("ownOffset");
        QTest::addColumn<qint64>("keptOffset");
        QTest::newRow("saved in the same second") << qint64(0) << qint64(1);
        QTest::newRow("saved two hours before the server's version") << qint64(-7200) << qint64(-7200);
        QTest::newRow("saved after the server's version") << qint64(90) << qint64(90);
    }

    void keptLocalVersionReachesTheServer()
    {
        QFETCH(qint64, ownOffset);
        QFETCH(qint64, keptOffset);
        auto *alice = addAccount(u"alice"_s);
        auto *folder = addFolder(alice, u"c"_s, u"/C"_s);
        QVERIFY(folder);
        QVERIFY(putRemote(u"alice"_s, u"C/report.txt"_s, "first"));
        QVERIFY(syncThroughQueue(folder));
        const auto base = folder->path() + u"report.txt"_s;
        const auto read = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
        };
        const auto fileUrl = _server->davUrl(u"alice"_s).resolved(QUrl(u"C/report.txt"_s));
        const auto onServer = [&] {
            const auto reply = _server->request("GET", fileUrl, {}, {}, u"alice"_s, passwords.value(u"alice"_s));
            return reply.status == 200 ? reply.body : QByteArray("<missing>");
        };
        const auto timeOnServer = [&] {
            const auto reply = _server->request("PROPFIND", fileUrl,
                "<?xml version=\"1.0\"?><d:propfind "
                "xmlns:d=\"DAV:\"><d:prop><d:getlastmodified/></d:prop></d:propfind>",
                { qMakePair(QByteArray("Depth"), QByteArray("0")) }, u"alice"_s, passwords.value(u"alice"_s));
            // An HTTP date names its zone "GMT", which the RFC 2822 reader does not take.
            auto text
                = QRegularExpression(u"getlastmodified>([^<]+)<"_s).match(QString::fromUtf8(reply.body)).captured(1);
            text.replace(u"GMT"_s, u"+0000"_s);
            const auto time = QDateTime::fromString(text, Qt::RFC2822Date);
            return time.isValid() ? time.toSecsSinceEpoch() : qint64(-1);
        };
        QCOMPARE(read(base), QByteArray("first"));

        // Both sides change, to words of the same length.
        const qint64 savedAt = QDateTime::currentSecsSinceEpoch() - 3600;
        const qint64 ownTime = savedAt + ownOffset;
        const qint64 keptTime = savedAt + keptOffset;
        {
            QFile mine(base);
            QVERIFY(mine.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(mine.write("mine!"), 5);
        }
        QVERIFY(FileSystem::setModTime(base, ownTime));
        const auto put = _server->request("PUT", fileUrl, "yours",
            { qMakePair(QByteArray("X-KQ-MTime"), QByteArray::number(savedAt)) }, u"alice"_s,
            passwords.value(u"alice"_s));
        QVERIFY(put.status == 201 || put.status == 204);
        folder->slotNextSyncFullLocalDiscovery();
        QVERIFY(syncThroughQueue(folder));
        const auto copies = QDir(folder->path()).entryList({ u"report (conflicted copy*"_s }, QDir::Files);
        QCOMPARE(copies.size(), 1);
        const auto copy = folder->path() + copies.first();
        QCOMPARE(read(base), QByteArray("yours"));
        QCOMPARE(read(copy), QByteArray("mine!"));
        QCOMPARE(FileSystem::getModTime(copy), ownTime);
        QCOMPARE(FileSystem::getModTime(base), savedAt);

        ConflictSolver solver(nullptr);
        solver.setLocalVersionFilename(copy);
        solver.setRemoteVersionFilename(base);
        QVERIFY(solver.exec(ConflictSolver::KeepLocalVersion));
        QCOMPARE(read(base), QByteArray("mine!"));
        QVERIFY(!QFileInfo::exists(copy));
        QCOMPARE(FileSystem::getModTime(base), keptTime);

        folder->slotNextSyncFullLocalDiscovery();
        QVERIFY(syncThroughQueue(folder));
        QCOMPARE(onServer(), QByteArray("mine!"));
        QCOMPARE(timeOnServer(), keptTime);
        // The journal knows the kept version: another run changes nothing on either side.
        folder->slotNextSyncFullLocalDiscovery();
        QVERIFY(syncThroughQueue(folder));
        QCOMPARE(onServer(), QByteArray("mine!"));
        QCOMPARE(read(base), QByteArray("mine!"));
        QCOMPARE(FileSystem::getModTime(base), keptTime);
        QCOMPARE(timeOnServer(), keptTime);
        QVERIFY(_prompts.isEmpty());
    }

    // --- remote wipe -------------------------------------------------------------------------------------------

    void remoteWipe_data()
    {
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("wiped") << true << false << QByteArray();
        QTest::newRow("a file cannot be removed") << true << true << QByteArray();
        QTest::newRow("not marked") << false << false << QByteArray();
        QTest::newRow("an answer that is not JSON") << true << false << QByteArray("<html>wipe</html>");
        QTest::newRow("an answer without wipe") << true << false << QByteArray(R"({"wiped": true})");
    }

    // Two accounts of the same user on the same server; the server orders the second one's device wiped.
    void remoteWipe()
    {
        QFETCH(bool, marked);
        QFETCH(bool, blocked);
        QFETCH(QByteArray, answer);
        QVERIFY(_server->setConfig({ { u"app_passwords"_s,
            QJsonObject { { u"alice"_s, QJsonArray { u"tok-first"_s, u"tok-second"_s } } } } }));
        auto *first = addAccount(u"alice"_s);
        auto *second = addAccount(u"alice"_s);
        QCOMPARE(first->account()->displayName(), second->account()->displayName());
        auto *kept = addFolder(first, u"kept"_s, u"/K"_s);
        auto *one = addFolder(second, u"one"_s, u"/W1"_s);
        auto *two = addFolder(second, u"two"_s, u"/W2"_s);
        QVERIFY(kept && one && two);
        QVERIFY(putRemote(u"alice"_s, u"K/k.txt"_s, "keep"));
        QVERIFY(putRemote(u"alice"_s, u"W1/a.txt"_s, "a"));
        QVERIFY(putRemote(u"alice"_s, u"W2/sub/b.txt"_s, "b") || (mkRemoteDir(u"alice"_s, u"W2/sub"_s)
                    && putRemote(u"alice"_s, u"W2/sub/b.txt"_s, "b")));
        for (auto *folder : { kept, one, two }) {
            QVERIFY(syncThroughQueue(folder));
        }
        _fm->setSyncEnabled(false);
        const auto onePath = one->path();
        const auto twoPath = two->path();
        // The watcher's own file is there.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(onePath + u".brelmontsync.log"_s), waitMs);
        // Never synced, and changed since it was synced: they go all the same.
        QVERIFY(QFile(onePath + u"mine.txt"_s).open(QIODevice::WriteOnly));
        {
            QFile changed(onePath + u"a.txt"_s);
            QVERIFY(changed.open(QIODevice::WriteOnly | QIODevice::Append));
            changed.write(" and more");
        }
        // A link to a folder outside: the link goes, what it points to stays.
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        QVERIFY(QFile(outside.filePath(u"precious.txt"_s)).open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(outside.path(), onePath + u"link"_s));
        // The first folder of the account in alias order: only a wipe that counts every folder sees it.
        if (blocked) {
            QVERIFY(QDir().mkpath(onePath + u"sub"_s));
            QVERIFY(QFile(onePath + u"sub/held.txt"_s).open(QIODevice::WriteOnly));
            // A folder that even this user cannot change (a read-only one would not stop the superuser).
            if (QProcess::execute(u"chattr"_s, { u"+i"_s, onePath + u"sub"_s }) != 0) {
                QSKIP("folders cannot be made immutable here");
            }
        }
        const auto successes = [this] { return DavJobTest::requestsTo(*_server, u"/index.php/core/wipe/success"_s); };
        // When the wipe reports its end, before the account goes and the server is told.
        QObject context;
        std::optional<bool> goneAtReport;
        qsizetype successesAtReport = -1;
        connect(_fm, &FolderMan::wipeDone, &context, [&] {
            goneAtReport = !QFileInfo::exists(onePath) && !QFileInfo::exists(twoPath);
            successesAtReport = successes().size();
        });
        // The account's own answer to the report (removing the account, telling the server) comes after this look.
        QVERIFY(QObject::disconnect(_fm, &FolderMan::wipeDone, second->remoteWipe(), &RemoteWipe::slotWipeDone));
        connect(_fm, &FolderMan::wipeDone, second->remoteWipe(), &RemoteWipe::slotWipeDone);

        // Each account state answers with its own wipe object.
        QVERIFY(first->remoteWipe() && second->remoteWipe() && first->remoteWipe() != second->remoteWipe());
        QSignalSpy authorized(second->remoteWipe(), &RemoteWipe::authorized);
        QSignalSpy firstAuthorized(first->remoteWipe(), &RemoteWipe::authorized);
        QSignalSpy answered(second->remoteWipe(), &RemoteWipe::checked);
        QSignalSpy states(second, &AccountState::stateChanged);
        QSignalSpy wipeDone(_fm, &FolderMan::wipeDone);
        QSignalSpy removed(AccountManager::instance(), &AccountManager::accountRemoved);
        if (marked) {
            QCOMPARE(json(wipeControl(R"({"user": "alice", "token": "tok-second"})")).value(u"state"_s).toString(),
                u"pending"_s);
        }
        if (!answer.isEmpty()) {
            QVERIFY(_server->addFault(DavJobTest::statusRule(u"POST"_s, u"wipe/check"_s, 200, answer, {}, -1)));
        }
        const bool wiped = marked && answer.isEmpty();
        QVERIFY(_server->clearRequests());
        // The server refused the second account's password: the account asks for the login, and hands over the
        // password it keeps.
        Q_EMIT second->account()->invalidCredentials();
        QCOMPARE(second->state(), AccountState::AskingCredentials);
        Q_EMIT second->account()->appPasswordRetrieved(u"tok-second"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!DavJobTest::requestsTo(*_server, u"/index.php/core/wipe/check"_s).isEmpty(), waitMs);
        const auto checks = DavJobTest::requestsTo(*_server, u"/index.php/core/wipe/check"_s);
        // Only the second account's own object asks.
        QCOMPARE(checks.size(), 1);
        QCOMPARE(checks.first().value(u"body"_s).toString(), u"token=tok-second"_s);

        if (!wiped) {
            QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, waitMs);
            // Asked once, at the refusal; the answer that no wipe is pending asks nothing more.
            QCOMPARE(second->state(), AccountState::AskingCredentials);
            QCOMPARE(std::count_if(states.cbegin(), states.cend(),
                         [](const QList<QVariant> &change) {
                             return change.first().value<AccountState::State>() == AccountState::AskingCredentials;
                         }),
                1);
            QVERIFY(authorized.isEmpty());
            QCOMPARE(_fm->map().size(), 3);
            QVERIFY(QFile::exists(onePath + u"a.txt"_s));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(wipeDone.size(), 1, waitMs);
            QCOMPARE(wipeDone.first().at(0).value<AccountState *>(), second);
            QCOMPARE(wipeDone.first().at(1).toBool(), !blocked);
            // The other account of the same user keeps its folder and files either way; a folder whose files
            // could not all go stays, paused, for the next attempt.
            QCOMPARE(_fm->map().keys(), (blocked ? QStringList { u"kept"_s, u"one"_s } : QStringList { u"kept"_s }));
            QVERIFY(QFile::exists(kept->path() + u"k.txt"_s));
            if (blocked) {
                QVERIFY(one->syncPaused());
            }
            // Everything goes, synced or not, the program's own files too; only what cannot be removed stays.
            QCOMPARE(goneAtReport, std::optional(!blocked));
            QCOMPARE(successesAtReport, 0);
            QVERIFY(!QFileInfo::exists(twoPath));
            QCOMPARE(QFileInfo::exists(onePath), blocked);
            for (const auto &name : { u"a.txt"_s, u"mine.txt"_s, u".brelmontsync.log"_s, u"link"_s }) {
                QVERIFY2(!QFileInfo::exists(onePath + name) && !QFileInfo(onePath + name).isSymLink(), qPrintable(name));
            }
            QCOMPARE(QFile::exists(onePath + u"sub/held.txt"_s), blocked);
            // Nobody is shown what the server wanted gone.
            QVERIFY(_prompts.isEmpty());
        }
        // The link was not followed.
        QVERIFY(QFile::exists(outside.filePath(u"precious.txt"_s)));
        QVERIFY(firstAuthorized.isEmpty());

        if (wiped && !blocked) {
            // The account goes, and only then is the server told.
            QTRY_COMPARE_WITH_TIMEOUT(successes().size(), 1, waitMs);
            QCOMPARE(removed.size(), 1);
            QCOMPARE(removed.first().first().value<AccountState *>(), second);
            QVERIFY(!AccountManager::instance()->accounts().contains(AccountStatePtr(second)));
            QVERIFY(AccountManager::instance()->accounts().contains(AccountStatePtr(first)));
            QCOMPARE(successes().first().value(u"body"_s).toString(), u"token=tok-second"_s);
            // The report revoked the refused password: the account's removal asks the server nothing more.
            QVERIFY(DavJobTest::requestsTo(*_server, u"/ocs/v2.php/core/apppassword"_s).isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(QJsonDocument::fromJson(wipeControl())
                                          .array()
                                          .first()
                                          .toObject()
                                          .value(u"state"_s)
                                          .toString(),
                u"wiped"_s, waitMs);
            _accounts.forget(second);
        } else {
            QCoreApplication::processEvents();
            QVERIFY(successes().isEmpty());
            QVERIFY(removed.isEmpty());
            QVERIFY(AccountManager::instance()->accounts().contains(AccountStatePtr(second)));
        }
    }

    void noWipeAsksForNoSecondLogin_data()
    {
        QTest::addColumn<bool>("loggedInFirst");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("answered while the login is open") << false << QByteArray();
        QTest::newRow("answered after the login") << true << QByteArray();
        QTest::newRow("a failed check answered after the login") << true << QByteArray("<html>no</html>");
    }

    // One refused password, one login: the account asks when the server refuses it, and the wipe check's answer
    // that no wipe is pending (or a check that failed) asks nothing more, also when the user has logged in again
    // before that answer came.
    void noWipeAsksForNoSecondLogin()
    {
        QFETCH(bool, loggedInFirst);
        QFETCH(QByteArray, answer);
        QVERIFY(_server->setConfig(
            { { u"app_passwords"_s, QJsonObject { { u"alice"_s, QJsonArray { u"tok-revoked"_s } } } } }));
        auto *state = addAccount(u"alice"_s);
        if (!answer.isEmpty()) {
            QVERIFY(_server->addFault(DavJobTest::statusRule(u"POST"_s, u"wipe/check"_s, 200, answer, {}, -1)));
        }
        QVERIFY(_server->clearRequests());
        QSignalSpy answered(state->remoteWipe(), &RemoteWipe::checked);
        QSignalSpy states(state, &AccountState::stateChanged);
        const auto asks = [&states] {
            return std::count_if(states.cbegin(), states.cend(), [](const QList<QVariant> &change) {
                return change.first().value<AccountState::State>() == AccountState::AskingCredentials;
            });
        };

        Q_EMIT state->account()->invalidCredentials();
        QCOMPARE(state->state(), AccountState::AskingCredentials);
        QCOMPARE(asks(), 1);
        if (loggedInFirst) {
            // The user logged in, and the connection check let the account in.
            Q_EMIT state->account()->credentialsAsked(state->account()->credentials());
            QCOMPARE(state->checksAsked, 1);
            state->set(AccountState::Connected);
        }
        Q_EMIT state->account()->appPasswordRetrieved(u"tok-revoked"_s);
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, waitMs);
        QCOMPARE(DavJobTest::requestsTo(*_server, u"/index.php/core/wipe/check"_s).size(), 1);
        QCOMPARE(asks(), 1);
        QCOMPARE(state->state(), loggedInFirst ? AccountState::Connected : AccountState::AskingCredentials);
        QCOMPARE(_fm->map().size(), 0);
        QVERIFY(AccountManager::instance()->accounts().contains(AccountStatePtr(state)));
    }

    // A wipe that leaves files behind: the server hears nothing and the account stays, at the first attempt and
    // at every later one, the folder stays with its definition for the attempts to come, and the user is told
    // once, in plain words, where the files remain. Once they can go, a later attempt removes them and only then
    // is the server told.
    void failedWipeIsTriedAgain()
    {
        ManualAccountState *state = nullptr;
        Folder *folder = nullptr;
        QVERIFY(setUpFolderToWipe(u"tok-wiped"_s, u"w"_s, &state, &folder));
        const auto root = folder->path();
        QVERIFY(QDir().mkpath(root + u"sub"_s));
        QVERIFY(QFile(root + u"sub/held.txt"_s).open(QIODevice::WriteOnly));
        if (QProcess::execute(u"chattr"_s, { u"+i"_s, root + u"sub"_s }) != 0) {
            QSKIP("folders cannot be made immutable here");
        }
        const auto successes = [this] { return DavJobTest::requestsTo(*_server, u"/index.php/core/wipe/success"_s); };
        const auto checks = [this] { return DavJobTest::requestsTo(*_server, u"/index.php/core/wipe/check"_s); };
        const auto hasDefinition = [state] {
            return state->settings()->allKeys().join(u'\n').contains(u"/w/"_s);
        };
        QVERIFY(hasDefinition());

        RemoteWipe::setRetryInterval(50ms);
        const auto restoreInterval = qScopeGuard([] { RemoteWipe::setRetryInterval(1min); });
        // The account's list in the tray, and its desktop notifications.
        FakeTrayHost tray;
        auto user = std::make_unique<User>(AccountStatePtr(state), _fm, _fm, &tray);
        QSignalSpy notified(Logger::instance(), &Logger::guiLog);
        QSignalSpy wipeDone(_fm, &FolderMan::wipeDone);
        struct Told
        {
            QString folder;
            SyncFileItem::Status status;
            QString message;
            QString subject;
        };
        QList<Told> told;
        QObject context;
        connect(ProgressDispatcher::instance(), &ProgressDispatcher::addErrorToGui, &context,
            [&told](const QString &alias, SyncFileItem::Status status, const QString &message, const QString &subject,
                ErrorCategory) { told.append({ alias, status, message, subject }); });
        QSignalSpy removed(AccountManager::instance(), &AccountManager::accountRemoved);
        QCOMPARE(json(wipeControl(R"({"user": "alice", "token": "tok-wiped"})")).value(u"state"_s).toString(),
            u"pending"_s);
        QVERIFY(_server->clearRequests());
        // The account's row in the tray's header.
        SyncStatusSummary header(_fm);
        header.loadAccountState(AccountStatePtr(state));
        // The server refused the password, and the account hands over the one it keeps.
        Q_EMIT state->account()->invalidCredentials();
        Q_EMIT state->account()->appPasswordRetrieved(u"tok-wiped"_s);

        // Tried again and again while the file cannot go, by the program itself and at a later check.
        QTRY_VERIFY_WITH_TIMEOUT(wipeDone.size() >= 3, waitMs);
        Q_EMIT state->account()->appPasswordRetrieved(u"tok-wiped"_s);
        QTRY_COMPARE_WITH_TIMEOUT(checks().size(), 2, waitMs);
        const auto attempts = wipeDone.size();
        QTRY_VERIFY_WITH_TIMEOUT(wipeDone.size() >= attempts + 2, waitMs);
        for (const auto &done : std::as_const(wipeDone)) {
            QCOMPARE(done.at(0).value<AccountState *>(), state);
            QVERIFY(!done.at(1).toBool());
        }
        QVERIFY(successes().isEmpty());
        QVERIFY(removed.isEmpty());
        QVERIFY(AccountManager::instance()->accounts().contains(AccountStatePtr(state)));
        QCOMPARE(_fm->map().keys(), QStringList { u"w"_s });
        QVERIFY(folder->syncPaused());
        QVERIFY(hasDefinition());
        QVERIFY(QFile::exists(root + u"sub/held.txt"_s));
        QVERIFY(!QFile::exists(root + u"a.txt"_s));
        QCOMPARE(QJsonDocument::fromJson(wipeControl()).array().first().toObject().value(u"state"_s).toString(),
            u"pending"_s);

        // Told once, whatever the number of attempts: which account's folder, that files remain, and where.
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first().folder, u"w"_s);
        QCOMPARE(told.first().status, SyncFileItem::NormalError);
        const auto message = told.first().message;
        // Which folder kept what.
        QVERIFY2(message.startsWith(u"Files remain in \"%1\": "_s.arg(QDir::toNativeSeparators(QDir::cleanPath(root)))),
            qPrintable(message));
        QVERIFY2(message.contains(u"sub/held.txt"_s), qPrintable(message));
        QCOMPARE(told.first().subject, u"Remote wipe failed"_s);
        QVERIFY(_prompts.isEmpty());
        // What the tray shows: one row in the account's list, and one notification.
        const auto rows = user->getActivityModel()->errorActivities();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().subject, u"Remote wipe failed"_s);
        QCOMPARE(rows.first().message, message);
        QCOMPARE(notified.size(), 1);
        QCOMPARE(notified.first().first().toString(), u"Remote wipe failed"_s);
        // The notification says it too, not only its title.
        QCOMPARE(notified.first().at(1).toString(), message);
        // The header says what goes on: not a login to renew, but the removal the server asked for, to come again.
        QCOMPARE(header.syncStatusString(), u"Removing this account's files"_s);
        QCOMPARE(header.syncStatusDetailString(),
            u"The server asked for them to be removed from this computer. Some could not be removed yet; trying "
            "again."_s);
        user.reset();

        // The file can go now: the next attempt removes everything, the account goes and the server hears it.
        QCOMPARE(QProcess::execute(u"chattr"_s, { u"-i"_s, root + u"sub"_s }), 0);
        QTRY_COMPARE_WITH_TIMEOUT(successes().size(), 1, waitMs);
        QVERIFY(wipeDone.last().at(1).toBool());
        QVERIFY(!QFileInfo::exists(root));
        QVERIFY(_fm->map().isEmpty());
        QCOMPARE(removed.size(), 1);
        QVERIFY(!AccountManager::instance()->accounts().contains(AccountStatePtr(state)));
        QTRY_COMPARE_WITH_TIMEOUT(
            QJsonDocument::fromJson(wipeControl()).array().first().toObject().value(u"state"_s).toString(),
            u"wiped"_s, waitMs);
        _accounts.forget(state);
    }

    void wipeRemovesNamesOfAnyKind_data()
    {
        QTest::addColumn<bool>("deep");
        QTest::newRow("names that are no UTF-8") << false;
        QTest::newRow("a path longer than PATH_MAX") << true;
    }

    // Whatever the names below the folder: the wipe removes them all, and the server hears that it is done.
    void wipeRemovesNamesOfAnyKind()
    {
        QFETCH(bool, deep);
        ManualAccountState *state = nullptr;
        Folder *folder = nullptr;
        QVERIFY(setUpFolderToWipe(u"tok-odd"_s, u"o"_s, &state, &folder));
        const auto root = folder->path();

        int at = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(at >= 0);
        const auto makeFolder = [&at](const QByteArray &name) {
            if (::mkdirat(at, name.constData(), 0700) != 0) {
                return false;
            }
            const int next = ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(at);
            at = next;
            return at >= 0;
        };
        if (deep) {
            // Forty folders of 200 bytes each: twice as long as any path the system takes in one piece.
            for (int level = 0; level < 40; ++level) {
                QVERIFY(makeFolder(QByteArray(200, char('a' + level % 26))));
            }
        } else {
            // Latin-1 bytes, and a folder whose name no encoding reads.
            const int latin1 = ::openat(at, "caf\xe9.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            QVERIFY(latin1 >= 0);
            ::close(latin1);
            QVERIFY(makeFolder(QByteArray("\xff\xfe")));
        }
        const int bottom = ::openat(at, "last.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        QVERIFY(bottom >= 0);
        ::close(bottom);
        ::close(at);

        QSignalSpy wipeDone(_fm, &FolderMan::wipeDone);
        QCOMPARE(json(wipeControl(R"({"user": "alice", "token": "tok-odd"})")).value(u"state"_s).toString(),
            u"pending"_s);
        Q_EMIT state->account()->appPasswordRetrieved(u"tok-odd"_s);
        QTRY_COMPARE_WITH_TIMEOUT(wipeDone.size(), 1, waitMs);
        QVERIFY(wipeDone.first().at(1).toBool());
        QVERIFY(!QFileInfo::exists(root));
        QVERIFY(_fm->map().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(
            QJsonDocument::fromJson(wipeControl()).array().first().toObject().value(u"state"_s).toString(),
            u"wiped"_s, waitMs);
        _accounts.forget(state);
    }

    void wipeRequestsStayWithTheServer_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<int>("status");
        QTest::newRow("check, 307") << u"check"_s << 307;
        QTest::newRow("check, 308") << u"check"_s << 308;
        QTest::newRow("success, 307") << u"success"_s << 307;
        QTest::newRow("success, 308") << u"success"_s << 308;
    }

    // Both requests of a wipe carry the app password. The server redirects one to another server: that server
    // hears nothing, a redirected check is no answer (the folder stays, the account waits for the login), and a
    // redirected report leaves the server's order open.
    void wipeRequestsStayWithTheServer()
    {
        QFETCH(QString, endpoint);
        QFETCH(int, status);
        BrelmontTestServer elsewhere;
        QVERIFY2(elsewhere.start(), qPrintable(elsewhere.errorString()));
        ManualAccountState *state = nullptr;
        Folder *folder = nullptr;
        QVERIFY(setUpFolderToWipe(u"tok-moved"_s, u"r"_s, &state, &folder));
        const auto root = folder->path();
        const bool checkMoved = endpoint == u"check"_s;

        QCOMPARE(json(wipeControl(R"({"user": "alice", "token": "tok-moved"})")).value(u"state"_s).toString(),
            u"pending"_s);
        const auto target = elsewhere.url(u"index.php/core/wipe/"_s + endpoint);
        QVERIFY(_server->addFault(DavJobTest::statusRule(u"POST"_s, u"wipe/"_s + endpoint, status, "{}",
            QJsonObject { { u"Location"_s, target.toString() } }, -1)));
        QVERIFY(_server->clearRequests());
        QVERIFY(elsewhere.clearRequests());
        QPointer<RemoteWipe> wipe = state->remoteWipe();
        QSignalSpy checked(wipe.data(), &RemoteWipe::checked);
        QSignalSpy wipeDone(_fm, &FolderMan::wipeDone);
        QSignalSpy removed(AccountManager::instance(), &AccountManager::accountRemoved);
        if (!checkMoved) {
            // The registry holds the only reference, as in the program: the wipe object ends once its report is
            // answered.
            _accounts.forget(state);
        }

        Q_EMIT state->account()->invalidCredentials();
        Q_EMIT state->account()->appPasswordRetrieved(u"tok-moved"_s);
        QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, waitMs);
        QCOMPARE(checked.first().first().toBool(), !checkMoved);
        if (checkMoved) {
            QCOMPARE(state->state(), AccountState::AskingCredentials);
            QVERIFY(wipeDone.isEmpty());
            QCOMPARE(_fm->map().keys(), QStringList { u"r"_s });
            QVERIFY(QFile::exists(root + u"a.txt"_s));
            QVERIFY(removed.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 1, waitMs);
            QVERIFY(!QFileInfo::exists(root));
            // Its report answered (by the redirect), the wipe object has ended.
            QTRY_VERIFY_WITH_TIMEOUT(!wipe, waitMs);
            QCOMPARE(DavJobTest::requestsTo(*_server, u"/index.php/core/wipe/success"_s).size(), 1);
            QCOMPARE(QJsonDocument::fromJson(wipeControl()).array().first().toObject().value(u"state"_s).toString(),
                u"pending"_s);
        }
        QCOMPARE(DavJobTest::requestsTo(*_server, u"/index.php/core/wipe/check"_s).size(), 1);
        QCOMPARE(elsewhere.requests().size(), 0);
    }

    // The files below the folders (recursively) whose bytes hold the text.
    static QStringList filesHolding(const QStringList &folders, const QByteArray &text)
    {
        QStringList found;
        for (const auto &folder : folders) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) {
                    found << file.fileName();
                }
            }
        }
        return found;
    }

    // After a wipe nothing the program keeps names a file the account synced: not the folder's run logs (rotated
    // ones, and ones an earlier start moved to the configuration folder, among them), nor the tray's cache of the
    // server's pictures; the account's cookies and client-status records go too. Another folder's log and
    // another server's pictures stay. No revocation goes without a password; a notice says what happened.
    void wipeLeavesNothingOfTheAccount()
    {
        QStandardPaths::setTestModeEnabled(true);
        const auto realPaths = qScopeGuard([] { QStandardPaths::setTestModeEnabled(false); });
        const auto dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        const auto cacheFolder = AccessManagerFactory::cacheDirectory();
        QVERIFY(QDir(dataFolder).removeRecursively() && QDir(cacheFolder).removeRecursively());
        const auto configFolder = ConfigFile().configPath();

        ManualAccountState *state = nullptr;
        Folder *folder = nullptr;
        QVERIFY(setUpFolderToWipe(u"tok-trace"_s, u"t"_s, &state, &folder));
        QVERIFY(putRemote(u"alice"_s, u"T/secret-plans.txt"_s, "plans"));
        QVERIFY(syncThroughQueue(folder));
        _fm->setSyncEnabled(false);
        const auto root = folder->path();
        const AccountPtr account = state->account();
        const QByteArray name = "secret-plans";
        auto logs = filesHolding({ dataFolder }, name);
        QCOMPARE(logs.size(), 1);
        const auto log = logs.first();
        QVERIFY(QFile::copy(log, log + u".1"_s));
        QVERIFY(QFile::copy(log, configFolder + QFileInfo(log).fileName()));
        QFile other(dataFolder + u"/Other_sync.log"_s);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("/elsewhere/Other/\n||Other/secret-plans.txt|8|2|\n");
        other.close();
        {
            QNetworkDiskCache cache;
            cache.setCacheDirectory(cacheFolder);
            for (const auto &url : { _server->url(u"index.php/core/preview?file=/T/secret-plans.txt"_s),
                     QUrl(u"https://elsewhere.example/avatar.png"_s) }) {
                QNetworkCacheMetaData metaData;
                metaData.setUrl(url);
                metaData.setSaveToDisk(true);
                auto *device = cache.prepare(metaData);
                QVERIFY(device);
                device->write("picture of " + url.toEncoded());
                cache.insert(device);
            }
        }
        QFile cookies(account->cookieJarPath());
        QVERIFY(cookies.open(QIODevice::WriteOnly));
        cookies.close();
        QFile records(clientStatusDatabasePath(account.data()));
        QVERIFY(records.open(QIODevice::WriteOnly));
        records.close();
        const QStringList everywhere { dataFolder, cacheFolder, configFolder };
        QCOMPARE(filesHolding(everywhere, name).size(), 5);

        _accounts.forget(state);
        QSignalSpy notified(Logger::instance(), &Logger::guiLog);
        QSignalSpy wipeDone(_fm, &FolderMan::wipeDone);
        QCOMPARE(json(wipeControl(R"({"user": "alice", "token": "tok-trace"})")).value(u"state"_s).toString(),
            u"pending"_s);
        QVERIFY(_server->clearRequests());
        Q_EMIT account->invalidCredentials();
        Q_EMIT account->appPasswordRetrieved(u"tok-trace"_s);
        QTRY_COMPARE_WITH_TIMEOUT(wipeDone.size(), 1, waitMs);
        QVERIFY(wipeDone.first().at(1).toBool());
        QTRY_COMPARE_WITH_TIMEOUT(
            QJsonDocument::fromJson(wipeControl()).array().first().toObject().value(u"state"_s).toString(),
            u"wiped"_s, waitMs);

        QVERIFY(!QFileInfo::exists(root));
        QCOMPARE(filesHolding(everywhere, name), QStringList { other.fileName() });
        QVERIFY(!QFile::exists(account->cookieJarPath()));
        QVERIFY(!QFile::exists(records.fileName()));
        QNetworkDiskCache cache;
        cache.setCacheDirectory(cacheFolder);
        QVERIFY(cache.metaData(QUrl(u"https://elsewhere.example/avatar.png"_s)).isValid());

        // The server's report revoked the app password; the account, refused, held none to send.
        const auto probe = account->sendRequest("GET", _server->url(u"status.php"_s));
        QSignalSpy probed(probe, &SimpleNetworkJob::finishedSignal);
        QVERIFY(probed.wait(waitMs));
        QCOMPARE(DavJobTest::requestsTo(*_server, u"core/apppassword"_s).size(), 0);

        QCOMPARE(notified.size(), 1);
        QCOMPARE(notified.first().at(0).toString(), u"Account removed"_s);
        QVERIFY2(notified.first().at(1).toString().contains(account->displayName()),
            qPrintable(notified.first().at(1).toString()));
    }

    // A raw answer to the wipe request of the endpoint: head, then the body's pieces; the connection then closes,
    // or, with hold, stays open with nothing more sent.
    static QJsonObject wipeAnswerRule(const QString &endpoint, const QByteArray &head, const QJsonArray &body,
        bool hold = false)
    {
        QJsonArray raw { QJsonObject { { u"text"_s, QString::fromLatin1(head + "\r\n\r\n") } } };
        for (const auto &piece : body) {
            raw.append(piece);
        }
        return QJsonObject { { u"method"_s, u"POST"_s }, { u"path"_s, u"wipe/"_s + endpoint }, { u"action"_s, u"raw"_s },
            { u"raw"_s, raw }, { u"then"_s, hold ? u"hold"_s : u"close"_s } };
    }

    static QJsonObject textPiece(const QByteArray &bytes) { return { { u"text"_s, QString::fromLatin1(bytes) } }; }

    // mebibytes MiB of blanks, white space to a JSON reader, at some 25 MiB a second: slow enough for the client to
    // show within a second where it stops reading, were it ever so busy.
    static QJsonObject blanks(int mebibytes)
    {
        return { { u"fill"_s, 1024 * 1024 }, { u"fill_char"_s, u" "_s }, { u"repeat"_s, mebibytes },
            { u"trickle"_s, 256 * 1024 }, { u"trickle_ms"_s, 10 } };
    }

    void wipeAnswersAreBounded_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QJsonArray>("body");
        QTest::addColumn<bool>("hold");

        constexpr int big = 128;
        const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json";
        const auto sized = ok + "\r\nContent-Length: " + QByteArray::number(qint64(big) * 1024 * 1024 + 14);
        const QJsonArray wipeThenBlanks { textPiece(R"({"wipe": true})"), blanks(big) };
        // Decoded, far past the bound (and well below what the network layer stops by itself).
        const auto deflated = qCompress(QByteArray(R"({"wipe": true})") + QByteArray(64 * 1024, ' ')).mid(4);
        QTest::newRow("check, announced") << u"check"_s << sized << wipeThenBlanks << false;
        QTest::newRow("check, without a length") << u"check"_s << ok << wipeThenBlanks << false;
        QTest::newRow("check, without end") << u"check"_s << ok << wipeThenBlanks << true;
        // As fast as the server can write: the reading stops at the bound all the same.
        const QJsonObject fastBlanks { { u"fill"_s, 1024 * 1024 }, { u"fill_char"_s, u" "_s }, { u"repeat"_s, 1024 } };
        QTest::newRow("check, without a length, at once")
            << u"check"_s << ok << QJsonArray { textPiece(R"({"wipe": true})"), fastBlanks } << false;
        const QJsonObject blankChunks { { u"text"_s, u"100000\r\n"_s }, { u"fill"_s, 1024 * 1024 },
            { u"fill_char"_s, u" "_s }, { u"end"_s, u"\r\n"_s }, { u"repeat"_s, 1024 } };
        QTest::newRow("check, chunked, at once")
            << u"check"_s << ok + "\r\nTransfer-Encoding: chunked"
            << QJsonArray { textPiece("e\r\n{\"wipe\": true}\r\n"), blankChunks } << false;
        QTest::newRow("check, compressed")
            << u"check"_s
            << ok + "\r\nContent-Encoding: deflate\r\nContent-Length: " + QByteArray::number(deflated.size())
            << QJsonArray { textPiece(deflated) } << false;
        QTest::newRow("success, without a length")
            << u"success"_s << ok << QJsonArray { textPiece("{}"), blanks(big) } << false;
    }

    // alice's folder (alias) set up for a wipe the server orders for token, with the fault on one of the wipe's
    // requests (endpoint "check" or "success"), and the account refused, handing over its password; waits withinMs
    // for the check's answer. A check that fails wipes nothing: the folder and its files stay, and the account waits
    // for the login. A report that fails ends the wipe all the same: the folder is gone and the wipe object ends.
    void wipeWithFault(const QString &token, const QString &alias, const QString &endpoint, const QJsonObject &fault,
        int withinMs)
    {
        ManualAccountState *state = nullptr;
        Folder *folder = nullptr;
        QVERIFY(setUpFolderToWipe(token, alias, &state, &folder));
        const auto root = folder->path();
        const bool check = endpoint == u"check"_s;
        const auto mark = QJsonDocument(QJsonObject { { u"user"_s, u"alice"_s }, { u"token"_s, token } }).toJson();
        QCOMPARE(json(wipeControl(mark)).value(u"state"_s).toString(), u"pending"_s);
        QVERIFY(_server->addFault(fault));
        QVERIFY(_server->clearRequests());
        QPointer<RemoteWipe> wipe = state->remoteWipe();
        QSignalSpy checked(wipe.data(), &RemoteWipe::checked);
        if (!check) {
            // The registry holds the only reference: the wipe object ends once its report is answered.
            _accounts.forget(state);
        }

        Q_EMIT state->account()->invalidCredentials();
        Q_EMIT state->account()->appPasswordRetrieved(token);
        QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, withinMs);
        QCOMPARE(checked.first().first().toBool(), !check);
        if (check) {
            QCOMPARE(state->state(), AccountState::AskingCredentials);
            QCOMPARE(_fm->map().keys(), QStringList { alias });
            QVERIFY(QFile::exists(root + u"a.txt"_s));
        } else {
            QVERIFY(!QFileInfo::exists(root));
            QTRY_VERIFY_WITH_TIMEOUT(!wipe, withinMs);
        }
    }

    // The answer of either request is a few bytes: one past its bound is refused as it arrives, with or without
    // a length, compressed or not, and read no further. A refused check is a failed one: nothing is wiped.
    void wipeAnswersAreBounded()
    {
        QFETCH(QString, endpoint);
        QFETCH(QByteArray, head);
        QFETCH(QJsonArray, body);
        QFETCH(bool, hold);
        wipeWithFault(u"tok-big"_s, u"b"_s, endpoint, wipeAnswerRule(endpoint, head, body, hold), waitMs);
        if (QTest::currentTestFailed()) {
            return;
        }
        // Read no further than the network layer's own buffers hold past the bound.
        QList<qint64> taken;
        QTRY_VERIFY_WITH_TIMEOUT(
            (taken = DavJobTest::rawBytesTaken(*_server, u"/index.php/core/wipe/"_s + endpoint)).value(0) >= 0, waitMs);
        QCOMPARE(taken.size(), 1);
        QVERIFY2(taken.first() < 64 * 1024 * 1024, qPrintable(QString::number(taken.first())));
    }

    void wipeRequestsHaveADeadline_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("check") << u"check"_s;
        QTest::newRow("success") << u"success"_s;
    }

    // A server that sends its answer a byte at a time, never silent for long: either request ends at its deadline
    // as one that gets no answer does. A check that ends so wipes nothing.
    void wipeRequestsHaveADeadline()
    {
        QFETCH(QString, endpoint);
        RemoteWipe::setRequestDeadline(500ms);
        const auto restore = qScopeGuard([] { RemoteWipe::setRequestDeadline(60s); });
        // A whole answer in 60 s, one byte every 100 ms.
        const QJsonObject trickled { { u"text"_s, endpoint == u"check"_s ? u"{\"wipe\": true}"_s : u"{}"_s },
            { u"fill"_s, 600 }, { u"fill_char"_s, u" "_s }, { u"trickle"_s, 1 }, { u"trickle_ms"_s, 100 } };
        wipeWithFault(u"tok-slow"_s, u"s"_s, endpoint,
            wipeAnswerRule(endpoint, "HTTP/1.1 200 OK\r\nContent-Type: application/json", { trickled }), 15000);
    }

    // The wipe object every account state makes for itself: the account state goes with the account removal
    // that ends a wipe, and the report that the wipe is done reaches the server all the same.
    void wipeReportOutlivesTheAccountState()
    {
        ManualAccountState *state = nullptr;
        Folder *folder = nullptr;
        QVERIFY(setUpFolderToWipe(u"tok-gone"_s, u"g"_s, &state, &folder));
        const auto root = folder->path();
        // The registry holds the only reference, as it does in the program.
        _accounts.forget(state);
        QSignalSpy stateGone(state, &QObject::destroyed);
        QSignalSpy wipeDone(_fm, &FolderMan::wipeDone);

        QCOMPARE(json(wipeControl(R"({"user": "alice", "token": "tok-gone"})")).value(u"state"_s).toString(),
            u"pending"_s);
        QVERIFY(_server->clearRequests());
        Q_EMIT state->account()->appPasswordRetrieved(u"tok-gone"_s);
        QTRY_COMPARE_WITH_TIMEOUT(wipeDone.size(), 1, waitMs);
        QVERIFY(wipeDone.first().at(1).toBool());
        // The account state went right there, with the removal of its account.
        QCOMPARE(stateGone.size(), 1);
        QVERIFY(!QFileInfo::exists(root));
        QTRY_COMPARE_WITH_TIMEOUT(
            DavJobTest::requestsTo(*_server, u"/index.php/core/wipe/success"_s).size(), 1, waitMs);
        QCOMPARE(DavJobTest::requestsTo(*_server, u"/index.php/core/wipe/success"_s).first().value(u"body"_s).toString(),
            u"token=tok-gone"_s);
        QTRY_COMPARE_WITH_TIMEOUT(
            QJsonDocument::fromJson(wipeControl()).array().first().toObject().value(u"state"_s).toString(),
            u"wiped"_s, waitMs);
    }
};

QTEST_MAIN(TestFolderManServer)
#include "testfoldermanserver.moc"
