// Folder moves that two devices of one account make at once, end to end against the test server with two real sync
// engines: moves that cross (each device moves one folder into the other's), a later move in the same discovery
// whose source's removal was already settled, a folder met at a new name whose inode a record of another
// folder holds as well, a folder that takes the name of a file, and a renamed folder whose files' changes wait for
// the run after its move. Nothing either device wrote is lost, every run ends, and both devices end equal to the
// server.

#include "configfile.h"
#include "localdiscoverytracker.h"
#include "syncengine.h"
#include "syncjournaldb.h"

#include "syncfixture.h"
#include "syncserversuite.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

// The paths of the requests with the method that the server answered with success, decoded.
QStringList succeededRequests(BrelmontTestServer &server, const QString &method)
{
    QStringList paths;
    const auto requests = server.requests();
    for (const auto &request : requests) {
        const auto object = request.toObject();
        const int status = object.value(u"status"_s).toInt();
        if (object.value(u"method"_s).toString() == method && status >= 200 && status < 300) {
            paths.append(object.value(u"decoded_path"_s).toString());
        }
    }
    return paths;
}

// How often each content appears among the files of a tree.
QMap<QByteArray, int> contentCounts(const QMap<QString, QByteArray> &tree)
{
    QMap<QByteArray, int> counts;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (!it.key().endsWith(u'/')) {
            ++counts[it.value()];
        }
    }
    return counts;
}

// The names at the top of a tree.
QStringList topLevel(const QMap<QString, QByteArray> &tree)
{
    QStringList names;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it.key().count(u'/') == 0 || (it.key().count(u'/') == 1 && it.key().endsWith(u'/'))) {
            names.append(it.key());
        }
    }
    return names;
}

bool moveRemote(BrelmontTestServer &server, SyncFixture &fx, const QString &from, const QString &to)
{
    const auto reply = server.request(
        "MOVE", fx.remoteUrl(from), {}, { { "Destination", fx.remoteUrl(to).toEncoded() }, { "Overwrite", "F" } });
    return reply.status >= 200 && reply.status < 300;
}

bool moveLocal(SyncFixture &fx, const QString &from, const QString &to)
{
    const QString target = fx.localPath(to);
    return QDir().mkpath(QFileInfo(target).absolutePath()) && QDir().rename(fx.localPath(from), target);
}

} // namespace

class TestFolderMoves : public SyncServerSuite
{
    Q_OBJECT

public:
    TestFolderMoves()
        : SyncServerSuite({ .engineRuns = true, .secondDevice = true })
    {
    }

private:
    // the two devices of the account
    std::unique_ptr<SyncFixture> &_a = _fx;
    std::unique_ptr<SyncFixture> &_b = _secondDevice;

    // Runs until a run succeeds and asks for no follow-up; at most six runs. afterEachRun looks at the scene after
    // every run. Every error of every run goes to errors.
    static bool settleRuns(const std::function<SyncFixture::EngineRun()> &runOnce, QStringList *errors,
        const std::function<void()> &afterEachRun = {})
    {
        for (int i = 0; i < 6; ++i) {
            const auto run = runOnce();
            if (!run.finished) {
                errors->append(u"a run did not finish"_s);
                return false;
            }
            errors->append(run.errors);
            for (const auto &item : run.completed) {
                if (!item->_errorString.isEmpty() && item->_status != SyncFileItem::Conflict
                    && item->_status != SyncFileItem::FileIgnored && item->_status != SyncFileItem::Restoration) {
                    errors->append(item->_path + u": "_s + item->_errorString);
                }
            }
            if (afterEachRun) {
                afterEachRun();
            }
            if (run.success && run.followUp == NoFollowUp) {
                return true;
            }
        }
        return false;
    }

    // Each run with a fresh engine (a program started anew), which reads the whole local tree.
    static bool settle(SyncFixture &fx, QStringList *errors)
    {
        return settleRuns(
            [&fx] {
                auto engine = fx.makeEngine();
                return fx.runEngine(*engine);
            },
            errors);
    }

    // A sync folder's engine while its change watcher is trusted: each run reads from the disk only what the watcher
    // reported (touched) and what earlier runs left to read again; the journal stands in for the rest.
    struct WatchedFolder
    {
        WatchedFolder(SyncFixture &fx, const QStringList &touched)
            : fx(fx)
            , engine(fx.makeEngine())
        {
            QObject::connect(engine.get(), &SyncEngine::finished, &tracker, &LocalDiscoveryTracker::slotSyncFinished);
            QObject::connect(engine.get(), &SyncEngine::itemCompleted, &tracker,
                [this](const SyncFileItemPtr &item, ErrorCategory) { tracker.slotItemCompleted(item); });
            for (const auto &path : touched) {
                tracker.addTouchedPath(path);
            }
        }

        SyncFixture::EngineRun run()
        {
            engine->setLocalDiscoveryOptions(
                LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem, tracker.localDiscoveryPaths());
            tracker.startSyncPartialDiscovery();
            return fx.runEngine(*engine);
        }

        SyncFixture &fx;
        std::unique_ptr<SyncEngine> engine;
        LocalDiscoveryTracker tracker;
    };

    // The runs of such a folder.
    static bool settleAsAWatchedFolder(
        WatchedFolder &folder, QStringList *errors, const std::function<void()> &afterEachRun = {})
    {
        return settleRuns([&folder] { return folder.run(); }, errors, afterEachRun);
    }

    // The tree on the server and on both devices, each device after a first full run.
    void makeSyncedDevices(const QStringList &folders, const QMap<QString, QByteArray> &files)
    {
        for (const auto &folder : folders) {
            QVERIFY(_a->mkRemoteDir(folder));
        }
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QVERIFY(_a->putRemote(it.key(), it.value()));
        }
        QStringList errors;
        QVERIFY2(settle(*_a, &errors), qPrintable(errors.join(u"\n"_s)));
        QVERIFY2(settle(*_b, &errors), qPrintable(errors.join(u"\n"_s)));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u"\n"_s)));
        QCOMPARE(_a->localTree(), _b->localTree());
    }

    // Both devices settle, b first, then a, then b again; afterwards each holds what the server holds, and every
    // content of written appears exactly once on each.
    void settleBoth(const QList<QByteArray> &written)
    {
        QStringList errors;
        QVERIFY2(settle(*_b, &errors), qPrintable(errors.join(u"\n"_s)));
        QVERIFY2(settle(*_a, &errors), qPrintable(errors.join(u"\n"_s)));
        QVERIFY2(settle(*_b, &errors), qPrintable(errors.join(u"\n"_s)));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u"\n"_s)));
        QCOMPARE(_a->checkInSync(), QString());
        QCOMPARE(_b->checkInSync(), QString());
        const auto tree = _a->localTree();
        QCOMPARE(_b->localTree(), tree);
        const auto counts = contentCounts(tree);
        for (const auto &content : written) {
            QVERIFY2(counts.value(content) == 1,
                qPrintable(u"%1 times: %2 in %3"_s.arg(counts.value(content))
                               .arg(QString::fromUtf8(content.left(20)), QStringList(tree.keys()).join(u", "_s))));
        }
    }

private slots:
    // Device a moves P into Q and works in it (a new file, an edit) while device b, not yet seeing that, moves Q
    // into P or below it and works in Q. Neither device's work goes: b removes no server folder that a changed, and
    // both devices end with a's new file and edit and b's new file and edit, each once, and no older version.
    void testCrossingMovesKeepTheOtherDevicesWork_data()
    {
        QTest::addColumn<QString>("bTarget");

        QTest::newRow("into the folder") << u"P/Q"_s;
        QTest::newRow("below the folder") << u"P/sub/Q"_s;
    }

    void testCrossingMovesKeepTheOtherDevicesWork()
    {
        QFETCH(QString, bTarget);
        const QByteArray bigBefore(300 * 1024, 'b');
        const QByteArray bigEdited(400 * 1024, 'E');
        makeSyncedDevices({ u"P"_s, u"P/sub"_s, u"Q"_s },
            { { u"P/p1.txt"_s, "p1" }, { u"P/sub/s1.txt"_s, "s1" }, { u"P/big.bin"_s, bigBefore },
                { u"Q/q1.txt"_s, "q1" } });

        QVERIFY(moveLocal(*_a, u"P"_s, u"Q/P"_s));
        QVERIFY(_a->writeLocal(u"Q/P/new.txt"_s, "made by a", SyncFixture::defaultMtime + 10));
        QVERIFY(_a->writeLocal(u"Q/P/big.bin"_s, bigEdited, SyncFixture::defaultMtime + 20));
        QStringList errors;
        QVERIFY2(settle(*_a, &errors), qPrintable(errors.join(u"\n"_s)));
        QString error;
        const auto serverAfterA = _a->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(serverAfterA.value(u"Q/P/new.txt"_s), QByteArray("made by a"));

        QVERIFY(moveLocal(*_b, u"Q"_s, bTarget));
        QVERIFY(_b->writeLocal(bTarget + u"/fromb.txt"_s, "made by b", SyncFixture::defaultMtime + 30));
        QVERIFY(_b->writeLocal(bTarget + u"/q1.txt"_s, "q1 as b edited it", SyncFixture::defaultMtime + 40));

        QVERIFY(_server->clearRequests());
        QVERIFY2(settle(*_b, &errors), qPrintable(errors.join(u"\n"_s)));
        // a's folders changed on the server since b last saw them: none of them is removed there
        QStringList changedFolders;
        for (auto it = serverAfterA.cbegin(); it != serverAfterA.cend(); ++it) {
            if (it.key().endsWith(u'/')) {
                changedFolders.append(_a->remoteRoot() + it.key().chopped(1));
            }
        }
        for (const auto &deleted : succeededRequests(*_server, u"DELETE"_s)) {
            for (const auto &folder : std::as_const(changedFolders)) {
                QVERIFY2(!deleted.endsWith(folder), qPrintable(deleted));
            }
        }
        const auto serverAfterB = contentCounts(_b->remoteTree(&error));
        QCOMPARE(error, QString());
        QCOMPARE(serverAfterB.value("made by a"), 1);
        QCOMPARE(serverAfterB.value(bigEdited), 1);
        QCOMPARE(serverAfterB.value("made by b"), 1);

        QCOMPARE(serverAfterB.value("q1 as b edited it"), 1);

        settleBoth({ "made by a", bigEdited, "made by b", "q1 as b edited it", "p1", "s1" });
        const auto counts = contentCounts(_a->localTree());
        QVERIFY(!counts.contains(bigBefore));
        QVERIFY(!counts.contains("q1"));
    }

    // Each device moves one folder into the other: a moves Y into X, b moves X into Y, and both write a file in
    // the moved folder. The moves settle: one layout wins (one of the two folders is at the top, the other inside
    // it), each file is there once, and every run after that succeeds, also of programs started anew.
    void testCyclicMoveSettles_data()
    {
        QTest::addColumn<QString>("aFolder");
        QTest::addColumn<QString>("bFolder");

        // the order in which discovery comes to the two folders decides which move it finds first
        QTest::newRow("a moves the later name") << u"Y"_s << u"X"_s;
        QTest::newRow("a moves the earlier name") << u"X"_s << u"Y"_s;
    }

    // The same with a folder below: a moves X/S into D while b moves D into X/S. Whichever move a's run finds
    // first wins: when it is b's (D's name comes after X's, so the walk of the removed X/S finds D in it first),
    // X/S is made again here for D to move into, and what a moved and wrote in S is kept inside D. Each file is
    // there once, a's conflict copy in S stays with it here, and every run after that succeeds.
    void testCyclicMoveOfASubfolderSettles_data()
    {
        QTest::addColumn<QString>("folder");

        QTest::newRow("the other folder comes first") << u"D"_s;
        QTest::newRow("the other folder comes later") << u"Z"_s;
    }

    void testCyclicMoveOfASubfolderSettles()
    {
        QFETCH(QString, folder);
        makeSyncedDevices({ u"X"_s, u"X/S"_s, folder },
            { { u"X/x.txt"_s, "x" }, { u"X/S/s1.txt"_s, "s1" }, { folder + u"/d1.txt"_s, "d1" } });

        // a conflict copy of a's in S, which never goes up
        QVERIFY(_a->writeLocal(u"X/S/s1 (conflicted copy 2026-12-28 120000).txt"_s, "a's older s1"));
        QVERIFY(moveLocal(*_a, u"X/S"_s, folder + u"/S"_s));
        QVERIFY(_a->writeLocal(folder + u"/S/froma.txt"_s, "made by a", SyncFixture::defaultMtime + 10));
        QVERIFY(moveLocal(*_b, folder, u"X/S/"_s + folder));
        QVERIFY(_b->writeLocal(u"X/S/"_s + folder + u"/fromb.txt"_s, "made by b", SyncFixture::defaultMtime + 20));

        QStringList errors;
        for (auto *device : { _b.get(), _a.get(), _b.get(), _a.get(), _b.get() }) {
            QVERIFY2(settle(*device, &errors), qPrintable(errors.join(u"\n"_s)));
        }
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u"\n"_s)));
        QCOMPARE(_a->checkInSync(), QString());
        QCOMPARE(_b->checkInSync(), QString());
        auto tree = _a->localTree();
        const auto copies = SyncFixture::conflictCopies(tree);
        QCOMPARE(copies.values(), QList<QByteArray> { "a's older s1" });
        for (auto it = copies.cbegin(); it != copies.cend(); ++it) {
            tree.remove(it.key());
        }
        QCOMPARE(_b->localTree(), tree);
        const auto counts = contentCounts(tree);
        for (const auto &content :
            { QByteArray("x"), QByteArray("s1"), QByteArray("d1"), QByteArray("made by a"), QByteArray("made by b") }) {
            QCOMPARE(counts.value(content), 1);
        }
    }

    void testCyclicMoveSettles()
    {
        QFETCH(QString, aFolder);
        QFETCH(QString, bFolder);
        makeSyncedDevices({ u"X"_s, u"Y"_s, u"X/deep"_s },
            { { u"X/x1.txt"_s, "x1" }, { u"X/deep/x2.txt"_s, "x2" }, { u"Y/y1.txt"_s, "y1" } });

        // a: aFolder into bFolder
        QVERIFY(moveLocal(*_a, aFolder, bFolder + u'/' + aFolder));
        QVERIFY(
            _a->writeLocal(bFolder + u'/' + aFolder + u"/froma.txt"_s, "made by a", SyncFixture::defaultMtime + 10));
        QStringList errors;
        QVERIFY2(settle(*_a, &errors), qPrintable(errors.join(u"\n"_s)));
        // b: bFolder into aFolder
        QVERIFY(moveLocal(*_b, bFolder, aFolder + u'/' + bFolder));
        QVERIFY(
            _b->writeLocal(aFolder + u'/' + bFolder + u"/fromb.txt"_s, "made by b", SyncFixture::defaultMtime + 20));

        settleBoth({ "made by a", "made by b", "x1", "x2", "y1" });
        const auto top = topLevel(_a->localTree());
        QVERIFY2(top == QStringList { u"X/"_s } || top == QStringList { u"Y/"_s }, qPrintable(top.join(u", "_s)));
    }

    // The cycle goes through a folder below: a moves X/S into Q/D while b moves Q/D into X/S/sub, and a may also
    // move X itself into S. b then finds S moved out of X and X moved into S on the server: what the server has
    // below S (a's new file, X with its file) comes down, none of it is taken for something of b's left in the
    // removed X. The devices settle: one layout wins, each file is there once, and every run after that succeeds.
    void testCyclicMoveThroughASubfolderSettles_data()
    {
        QTest::addColumn<bool>("parentToo");

        QTest::newRow("the folder") << false;
        QTest::newRow("the folder and its parent") << true;
    }

    void testCyclicMoveThroughASubfolderSettles()
    {
        QFETCH(bool, parentToo);
        makeSyncedDevices({ u"X"_s, u"X/S"_s, u"X/S/sub"_s, u"Q"_s, u"Q/D"_s },
            { { u"X/x.txt"_s, "x" }, { u"X/S/s1.txt"_s, "s1" }, { u"X/S/sub/u1.txt"_s, "u1" },
                { u"Q/q1.txt"_s, "q1" }, { u"Q/D/d1.txt"_s, "d1" } });

        QVERIFY(moveLocal(*_a, u"X/S"_s, u"Q/D/S"_s));
        QVERIFY(_a->writeLocal(u"Q/D/S/froma.txt"_s, "made by a", SyncFixture::defaultMtime + 10));
        if (parentToo) {
            QVERIFY(moveLocal(*_a, u"X"_s, u"Q/D/S/sub/X"_s));
        }
        QVERIFY(moveLocal(*_b, u"Q/D"_s, u"X/S/sub/D"_s));
        QVERIFY(_b->writeLocal(u"X/S/sub/D/fromb.txt"_s, "made by b", SyncFixture::defaultMtime + 20));

        QStringList errors;
        for (auto *device : { _b.get(), _a.get(), _b.get(), _a.get(), _b.get() }) {
            QVERIFY2(settle(*device, &errors), qPrintable(errors.join(u"\n"_s)));
        }
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u"\n"_s)));
        QCOMPARE(_a->checkInSync(), QString());
        QCOMPARE(_b->checkInSync(), QString());
        const auto tree = _a->localTree();
        QCOMPARE(_b->localTree(), tree);
        const auto counts = contentCounts(tree);
        for (const auto &content : { QByteArray("x"), QByteArray("s1"), QByteArray("u1"), QByteArray("q1"),
                 QByteArray("d1"), QByteArray("made by a"), QByteArray("made by b") }) {
            QVERIFY2(counts.value(content) == 1,
                qPrintable(u"%1 times: %2 in %3"_s.arg(counts.value(content))
                               .arg(QString::fromUtf8(content), QStringList(tree.keys()).join(u", "_s))));
        }
    }

    // a moves X/S into Q/D and X itself into S; between a's discovery and its moves the other device moves Q/D
    // into S on the server. The server refuses a's move of S (409: the destination's folder is gone there), and
    // S can't go back to X here, which a moved away. S goes back to X all the same, X made again for it, and the
    // next runs settle on the server's layout: D inside S, what a had in X kept in S, each file there once.
    void testRefusedMoveWhoseOldFolderIsGoneSettles()
    {
        makeSyncedDevices({ u"X"_s, u"X/S"_s, u"Q"_s, u"Q/D"_s },
            { { u"X/x.txt"_s, "x" }, { u"X/S/s1.txt"_s, "s1" }, { u"Q/q1.txt"_s, "q1" }, { u"Q/D/d1.txt"_s, "d1" } });

        QVERIFY(moveLocal(*_a, u"X/S"_s, u"Q/D/S"_s));
        QVERIFY(_a->writeLocal(u"Q/D/S/froma.txt"_s, "made by a", SyncFixture::defaultMtime + 10));
        QVERIFY(moveLocal(*_a, u"X"_s, u"Q/D/S/X"_s));

        auto engine = _a->makeEngine();
        bool movedThere = false;
        connect(engine.get(), &SyncEngine::aboutToPropagate, this, [&]() {
            const auto reply = _server->request("MOVE", _a->remoteUrl(u"Q/D"_s), {},
                { { "Destination", _a->remoteUrl(u"X/S/D"_s).toString(QUrl::FullyEncoded).toUtf8() },
                    { "Overwrite", "F" } });
            movedThere = reply.status == 201;
        });
        const auto run = _a->runEngine(*engine);
        QVERIFY(run.finished);
        QVERIFY(movedThere);
        const auto refused = run.item(u"X/S"_s);
        QVERIFY2(refused && refused->_httpResultCode == 409, qPrintable(run.tuples().join(u"\n"_s)));
        // S is back where the server has it
        QVERIFY(QFileInfo(_a->localPath(u"X/S/s1.txt"_s)).isFile());
        engine.reset();

        QStringList errors;
        for (auto *device : { _a.get(), _b.get(), _a.get() }) {
            QVERIFY2(settle(*device, &errors), qPrintable(errors.join(u"\n"_s)));
        }
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u"\n"_s)));
        QCOMPARE(_a->checkInSync(), QString());
        QCOMPARE(_b->checkInSync(), QString());
        const auto tree = _a->localTree();
        QCOMPARE(_b->localTree(), tree);
        QVERIFY(tree.contains(u"X/S/D/d1.txt"_s));
        const auto counts = contentCounts(tree);
        for (const auto &content : { QByteArray("x"), QByteArray("s1"), QByteArray("q1"), QByteArray("d1"),
                 QByteArray("made by a") }) {
            QVERIFY2(counts.value(content) == 1,
                qPrintable(u"%1 times: %2 in %3"_s.arg(counts.value(content))
                               .arg(QString::fromUtf8(content), QStringList(tree.keys()).join(u", "_s))));
        }
    }

    // The other device renames Q to R and moves P/Y into R. Here a folder named R is made after discovery, so
    // Q's rename, and with it Y's move into R, cannot be made in this run, while P, which Y left, is done. P must
    // not be recorded with the ETag the server lists for it now, which no longer counts Y: the journal still has Y
    // in P, and the next run, which this one asks for, must list P to find the move again. Once R is out of the
    // way, nothing stays on this device alone and both devices end equal to the server.
    void testMoveIntoAFolderWhoseRenameFailedIsFoundAgain_data()
    {
        QTest::addColumn<QString>("moved");

        QTest::newRow("folder") << u"Y"_s;
        QTest::newRow("file") << u"y.txt"_s;
    }

    void testMoveIntoAFolderWhoseRenameFailedIsFoundAgain()
    {
        QFETCH(QString, moved);
        const bool isFolder = !moved.endsWith(u".txt"_s);
        QStringList folders { u"P"_s, u"Q"_s };
        QMap<QString, QByteArray> files { { u"P/p1.txt"_s, "p1" }, { u"Q/q1.txt"_s, "q1" } };
        if (isFolder) {
            folders.append(u"P/Y"_s);
            files.insert(u"P/Y/y1.txt"_s, "y1");
        } else {
            files.insert(u"P/y.txt"_s, "y1");
        }
        makeSyncedDevices(folders, files);

        QVERIFY(moveLocal(*_a, u"Q"_s, u"R"_s));
        QVERIFY(moveLocal(*_a, u"P/"_s + moved, u"R/"_s + moved));
        QStringList errors;
        QVERIFY2(settle(*_a, &errors), qPrintable(errors.join(u"\n"_s)));

        const auto discovery = _b->runDiscovery();
        QVERIFY(discovery.finished);
        QCOMPARE(discovery.fatalError, QString());
        QVERIFY2(discovery.tuples().contains(u"P/"_s + moved + u": RENAME Down"_s),
            qPrintable(discovery.tuples().join(u"\n"_s)));
        // the user makes a folder R meanwhile
        QVERIFY(_b->mkLocalDir(u"R"_s));
        const auto propagation = _b->runPropagation(discovery.items, {});
        QVERIFY(propagation.finished);
        QVERIFY(propagation.statusOf(u"Q"_s) != SyncFileItem::Success);
        // the server's change was seen already: the run asks for the next one itself
        QVERIFY(propagation.anotherSyncNeeded);

        SyncJournalFileRecord record;
        QVERIFY(_b->journal().getFileRecord(u"P/"_s + moved, &record));
        QVERIFY(record.isValid());
        SyncJournalFileRecord parentRecord;
        QVERIFY(_b->journal().getFileRecord(u"P"_s, &parentRecord));
        QVERIFY(parentRecord.isValid());
        QVERIFY(parentRecord._etag != _b->remoteEtag(u"P"_s));

        QVERIFY(_b->removeLocal(u"R"_s));
        settleBoth({ "p1", "q1", "y1" });
        QCOMPARE(_b->localTree().value(u"R/"_s + (isFolder ? u"Y/y1.txt"_s : moved)), QByteArray("y1"));
    }

    // The mirror of that: the other device moves a file or a folder into a folder removed here. The move is that
    // device's work, a change below the removed folder: the folder is made again here for it rather than removed
    // on the server, every run ends, and both devices end equal to the server with the moved item in it.
    void testMoveIntoAFolderRemovedHere_data()
    {
        QTest::addColumn<QString>("moved");

        QTest::newRow("file") << u"y.txt"_s;
        QTest::newRow("folder") << u"Y"_s;
    }

    void testMoveIntoAFolderRemovedHere()
    {
        QFETCH(QString, moved);
        const bool isFolder = !moved.endsWith(u".txt"_s);
        QStringList folders { u"P"_s, u"X"_s, u"X/S"_s };
        QMap<QString, QByteArray> files { { u"P/p1.txt"_s, "p1" }, { u"X/S/x1.txt"_s, "x1" } };
        if (isFolder) {
            folders.append(u"P/Y"_s);
            files.insert(u"P/Y/y1.txt"_s, "y1");
        } else {
            files.insert(u"P/y.txt"_s, "y1");
        }
        makeSyncedDevices(folders, files);

        QVERIFY(moveLocal(*_a, u"P/"_s + moved, u"X/S/"_s + moved));
        QStringList errors;
        QVERIFY2(settle(*_a, &errors), qPrintable(errors.join(u"\n"_s)));
        QVERIFY(_b->removeLocal(u"X"_s));

        QVERIFY2(settle(*_b, &errors), qPrintable(errors.join(u"\n"_s)));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u"\n"_s)));
        QString error;
        const auto remote = _b->remoteTree(&error);
        QCOMPARE(error, QString());
        const QString content = u"X/S/"_s + (isFolder ? u"Y/y1.txt"_s : moved);
        QCOMPARE(remote.value(content), QByteArray("y1"));
        settleBoth({ "p1", "y1" });
        QCOMPARE(_b->localTree().value(content), QByteArray("y1"));
    }

    // The other device moves P/Y into the folder X or below it, through folders it made there, while this device
    // removes X or, not yet seeing the move, moves X into Y (the moves cross: neither folder can go into the
    // other). The server's move is the other device's work below X: X is not removed on the server but kept, with
    // Y in it, and every run ends; both devices end equal to the server with each file once.
    void testServerMoveIntoAFolderRemovedOrMovedHere_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("bMovesXTo");
        // "moved": the other device first moves Q to X/S/Q, which this device removes at its old place; "left
        // alone": X/S holds on the server a conflict copy, which the sync never takes, so that X/S is kept on the
        // server for it while X's removal stands
        QTest::addColumn<QString>("setup");

        QTest::newRow("removed, into a folder below") << u"X/S/Y"_s << QString() << QString();
        QTest::newRow("removed, into a folder new there") << u"X/S/N/M/Y"_s << QString() << QString();
        QTest::newRow("removed, into a folder moved there") << u"X/S/Q/Y"_s << QString() << u"moved"_s;
        QTest::newRow("removed, into a folder with a file left alone") << u"X/S/Y"_s << QString() << u"left alone"_s;
        QTest::newRow("crossing, into a folder below") << u"X/S/Y"_s << u"P/Y/X"_s << QString();
        QTest::newRow("crossing, into a folder new there") << u"X/S/N/M/Y"_s << u"P/Y/X"_s << QString();
        QTest::newRow("crossing, below the moved folder") << u"X/S/N/M/Y"_s << u"P/Y/sub/X"_s << QString();
        QTest::newRow("crossing, into a folder moved there") << u"X/S/Q/Y"_s << u"P/Y/X"_s << u"moved"_s;
        QTest::newRow("crossing, into a folder with a file left alone")
            << u"X/S/N/Y"_s << u"P/Y/X"_s << u"left alone"_s;
    }

    void testServerMoveIntoAFolderRemovedOrMovedHere()
    {
        QFETCH(QString, target);
        QFETCH(QString, bMovesXTo);
        QFETCH(QString, setup);
        const bool throughAMovedFolder = setup == u"moved"_s;
        makeSyncedDevices({ u"P"_s, u"P/Y"_s, u"P/Y/sub"_s, u"Q"_s, u"X"_s, u"X/S"_s },
            { { u"P/p1.txt"_s, "p1" }, { u"P/Y/y1.txt"_s, "y1" }, { u"P/Y/sub/u1.txt"_s, "u1" },
                { u"Q/q1.txt"_s, "q1" }, { u"X/x1.txt"_s, "x1" }, { u"X/S/s1.txt"_s, "s1" } });

        if (setup == u"left alone"_s) {
            QVERIFY(_a->putRemote(u"X/S/s1 (conflicted copy 2026-12-28 120000).txt"_s, "an older s1"));
        }
        if (throughAMovedFolder) {
            QVERIFY(moveLocal(*_a, u"Q"_s, u"X/S/Q"_s));
            QVERIFY(_b->removeLocal(u"Q"_s));
        }
        QVERIFY(moveLocal(*_a, u"P/Y"_s, target));
        QStringList errors;
        QVERIFY2(settle(*_a, &errors), qPrintable(errors.join(u"\n"_s)));
        if (bMovesXTo.isEmpty()) {
            QVERIFY(_b->removeLocal(u"X"_s));
        } else {
            QVERIFY(moveLocal(*_b, u"X"_s, bMovesXTo));
        }

        QVERIFY2(settle(*_b, &errors), qPrintable(errors.join(u"\n"_s)));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u"\n"_s)));
        QString error;
        const auto remote = _b->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(contentCounts(remote).value("y1"), 1);
        QCOMPARE(contentCounts(remote).value("u1"), 1);
        if (setup == u"left alone"_s) {
            // still on the server, where S went; once it is gone, the devices' trees can be compared with the server's
            const auto keys = remote.keys();
            const auto copy = std::find_if(keys.cbegin(), keys.cend(),
                [](const QString &path) { return path.endsWith(u"S/s1 (conflicted copy 2026-12-28 120000).txt"_s); });
            QVERIFY2(copy != keys.cend(), qPrintable(QStringList(keys).join(u", "_s)));
            QCOMPARE(remote.value(*copy), QByteArray("an older s1"));
            QVERIFY(_a->removeRemote(*copy));
        }
        if (bMovesXTo.isEmpty()) {
            QCOMPARE(remote.value(target + u"/y1.txt"_s), QByteArray("y1"));
            settleBoth({ "p1", "y1", "u1" });
        } else {
            settleBoth({ "p1", "y1", "u1", "x1", "s1" });
        }
        if (throughAMovedFolder) {
            QCOMPARE(contentCounts(_a->localTree()).value("q1"), 1);
        }
    }

    // A folder moved here into a folder the other device removed. The moved folder's old name was walked as a removal
    // before the move is found (the folders are walked in name order), and its removal was settled there: kept for a
    // server file the sync leaves alone, left as it was, or turned into a download of what the other device changed
    // in it. The run goes on all the same: the move reaches the server, the removed folder comes back there with it,
    // nothing below the moved folder is removed on the server for its old name, and both devices end equal.
    void testMoveFoundAfterItsSourceRemovalWasSettled_data()
    {
        QTest::addColumn<QString>("onTheServer");

        QTest::newRow("a file the sync leaves alone") << u"ignored"_s;
        QTest::newRow("nothing new") << QString();
        QTest::newRow("a file the other device changed") << u"changed"_s;
    }

    void testMoveFoundAfterItsSourceRemovalWasSettled()
    {
        QFETCH(QString, onTheServer);
        makeSyncedDevices({ u"D"_s, u"F"_s }, { { u"D/d1.txt"_s, "d1" }, { u"F/f1.txt"_s, "f1" } });
        QByteArray d1 = "d1";
        if (onTheServer == u"ignored"_s) {
            QVERIFY(_a->putRemote(u"D/lock.tmp"_s, "lock"));
        } else if (onTheServer == u"changed"_s) {
            d1 = "d1 as the other device wrote it";
            QVERIFY(_a->putRemote(u"D/d1.txt"_s, d1, SyncFixture::defaultMtime + 10));
        }
        QVERIFY(_b->removeRemote(u"F"_s));
        QVERIFY(moveLocal(*_b, u"D"_s, u"F/D"_s));
        _b->excludes().addManualExclude(u"*.tmp"_s);

        const auto discovery = _b->runDiscovery();
        QVERIFY(discovery.finished);
        QCOMPARE(discovery.fatalError, QString());
        const auto moved = std::find_if(discovery.items.cbegin(), discovery.items.cend(), [](const auto &item) {
            return item->_path == u"D"_s && item->_instruction == ROdidEnums::RODID_INSTRUCTION_RENAME;
        });
        QVERIFY2(moved != discovery.items.cend(), qPrintable(discovery.tuples().join(u"\n"_s)));
        QCOMPARE(SyncFixture::Run::tuple(**moved), u"D: RENAME Up"_s);
        QCOMPARE((*moved)->_renameTarget, u"F/D"_s);

        auto engine = _b->makeEngine();
        engine->excludedFiles().addManualExclude(u"*.tmp"_s);
        const auto run = _b->runEngine(*engine);
        QVERIFY(run.finished);
        QVERIFY2(run.success, qPrintable(run.tuples().join(u"\n"_s) + run.errors.join(u"\n"_s)));
        QString error;
        const auto remote = _b->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(u"F/D/d1.txt"_s), d1);
        QVERIFY(!remote.contains(u"D/"_s));
        if (onTheServer == u"ignored"_s) {
            QCOMPARE(remote.value(u"F/D/lock.tmp"_s), QByteArray("lock"));
            return;
        }
        settleBoth({ d1 });
        // the other device's removal holds for what it saw in the folder
        QVERIFY(!contentCounts(_a->localTree()).contains("f1"));
    }

    // The other device moves a folder, moves a file out of it and another file into it under the moved file's
    // name, and rewrites that one. The folder's move here does not make the file's old name look free on the
    // server: the moved file arrives at its new place with its own content, the newcomer takes the name here, and
    // neither device's version of either is lost (the moved file's content is not replaced by the newcomer's, here
    // or on the server) nor left out here. The rows put the moved file's new place after the folder's new name and
    // before it, and find the folder's move after the file's (the listing of its new parent is slow).
    void testFileMovedOutOfAMovedFolderWhileAnotherTakesItsName_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("movedTo");
        QTest::addColumn<QString>("target");

        QTest::newRow("new place after the folder") << u"A"_s << u"M"_s << u"Z"_s;
        QTest::newRow("new place before the folder") << u"A"_s << u"M"_s << u"C"_s;
        QTest::newRow("folder's move found later") << u"P/A"_s << u"Q/M"_s << u"C"_s;
    }

    void testFileMovedOutOfAMovedFolderWhileAnotherTakesItsName()
    {
        QFETCH(QString, folder);
        QFETCH(QString, movedTo);
        QFETCH(QString, target);
        const QString newParent = movedTo.section(u'/', 0, -2);
        QStringList folders { u"B"_s, target, folder };
        if (!newParent.isEmpty()) {
            folders.prepend(newParent);
            folders.prepend(folder.section(u'/', 0, -2));
        }
        makeSyncedDevices(folders,
            { { folder + u"/f.txt"_s, "f, the file that moves out" }, { u"B/g.txt"_s, "g, the file that moves in" } });

        // the other device's work, as the server shows it
        QVERIFY(moveRemote(*_server, *_a, folder, movedTo));
        QVERIFY(moveRemote(*_server, *_a, movedTo + u"/f.txt"_s, target + u"/f.txt"_s));
        QVERIFY(moveRemote(*_server, *_a, u"B/g.txt"_s, movedTo + u"/f.txt"_s));
        const QByteArray rewritten = "g as the other device rewrote it in its new place";
        QVERIFY(_a->putRemote(movedTo + u"/f.txt"_s, rewritten, SyncFixture::defaultMtime + 30));
        if (!newParent.isEmpty()) {
            QVERIFY(_server->addFault({ { u"method"_s, u"PROPFIND"_s },
                { u"path"_s, u"/Sync/%1/?$"_s.arg(newParent) }, { u"action"_s, u"delay"_s }, { u"delay_ms"_s, 1000 },
                { u"count"_s, 1 } }));
        }

        // One job at a time, in the order of the names: the newcomer's download has ended before the moved file's
        // rename starts, as it had with many transfers between them.
        _b->options()._maxParallel = 1;
        QStringList errors;
        QVERIFY2(settle(*_b, &errors), qPrintable(errors.join(u"\n"_s)));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u"\n"_s)));
        QString error;
        const auto remote = _b->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(target + u"/f.txt"_s), QByteArray("f, the file that moves out"));
        QCOMPARE(remote.value(movedTo + u"/f.txt"_s), rewritten);
        const auto local = _b->localTree();
        QCOMPARE(local.value(target + u"/f.txt"_s), QByteArray("f, the file that moves out"));
        QCOMPARE(local.value(movedTo + u"/f.txt"_s), rewritten);
        QVERIFY(!local.contains(u"B/g.txt"_s));

        settleBoth({ "f, the file that moves out", rewritten });
    }

    // A file or a folder moved here into a folder the other device removed meanwhile is the user's work, not a new
    // item that the removal takes along: it is moved on the server, the folder comes back there for it, and the
    // rest of the removal holds.
    void testMoveIntoAFolderTheOtherDeviceRemoved_data()
    {
        QTest::addColumn<QString>("moved");

        QTest::newRow("file") << u"top.txt"_s;
        QTest::newRow("folder") << u"T"_s;
    }

    void testMoveIntoAFolderTheOtherDeviceRemoved()
    {
        QFETCH(QString, moved);
        makeSyncedDevices(
            { u"F"_s, u"T"_s }, { { u"F/f1.txt"_s, "f1" }, { u"T/t1.txt"_s, "t1" }, { u"top.txt"_s, "top" } });
        QVERIFY(_a->removeRemote(u"F"_s));
        QVERIFY(moveLocal(*_b, moved, u"F/"_s + moved));

        QVERIFY(_server->clearRequests());
        QStringList errors;
        QVERIFY2(settle(*_b, &errors), qPrintable(errors.join(u"\n"_s)));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u"\n"_s)));
        QVERIFY2(succeededRequests(*_server, u"DELETE"_s).isEmpty(),
            qPrintable(succeededRequests(*_server, u"DELETE"_s).join(u", "_s)));
        QString error;
        const auto remote = _b->remoteTree(&error);
        QCOMPARE(error, QString());
        const QString content = moved == u"top.txt"_s ? u"F/top.txt"_s : u"F/T/t1.txt"_s;
        QCOMPARE(remote.value(content), moved == u"top.txt"_s ? QByteArray("top") : QByteArray("t1"));
        QVERIFY(!remote.contains(moved == u"top.txt"_s ? moved : moved + u'/'));
        QVERIFY(!remote.contains(u"F/f1.txt"_s));

        settleBoth({ "top", "t1" });
        QCOMPARE(_a->localTree().value(content), remote.value(content));
    }

    // Device a moves folder A to B and makes a new A in its place, with a new file whose upload keeps failing, so
    // that runs go by in which A's record is not written again; meanwhile the other device writes A/f.txt, which a
    // downloads into its new A. Then a moves A to E and B to D. The folder now at D is B, not A: the other device's
    // A/f.txt is never replaced by B's f.txt on the server, its copy in E is never overwritten, and every content
    // ends on both devices once.
    void testFolderAtANewPlaceIsNotTheOneItsNameHeldBefore()
    {
        makeSyncedDevices({ u"A"_s }, { { u"A/f.txt"_s, "f as it was" } });

        QVERIFY(moveLocal(*_a, u"A"_s, u"B"_s));
        QVERIFY(_a->mkLocalDir(u"A"_s));
        QVERIFY(_a->writeLocal(u"A/new.txt"_s, "new in the new A", SyncFixture::defaultMtime + 10));
        QVERIFY(_server->addFault(QJsonObject { { u"method"_s, u"PUT"_s }, { u"path"_s, u"/Sync/A/new\\.txt$"_s },
            { u"count"_s, -1 }, { u"action"_s, u"status"_s }, { u"status"_s, 500 } }));
        {
            auto engine = _a->makeEngine();
            const auto run = _a->runEngine(*engine);
            QVERIFY(run.finished);
            QVERIFY(!run.success);
        }
        QString error;
        QCOMPARE(_a->remoteTree(&error).value(u"B/f.txt"_s), QByteArray("f as it was"));
        QCOMPARE(error, QString());

        const QByteArray theirs = "f as the other device wrote it";
        QVERIFY(_a->putRemote(u"A/f.txt"_s, theirs, SyncFixture::defaultMtime + 20));
        {
            auto engine = _a->makeEngine();
            const auto run = _a->runEngine(*engine);
            QVERIFY(run.finished);
            QVERIFY(!run.success);
        }
        QCOMPARE(_a->localTree().value(u"A/f.txt"_s), theirs);

        QVERIFY(_server->clearFaults());
        _a->journal().wipeErrorBlacklist();
        QVERIFY(moveLocal(*_a, u"A"_s, u"E"_s));
        QVERIFY(moveLocal(*_a, u"B"_s, u"D"_s));
        QVERIFY(_server->clearRequests());
        QStringList errors;
        QVERIFY2(settle(*_a, &errors), qPrintable(errors.join(u"\n"_s)));
        const auto remote = _a->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(u"E/f.txt"_s, "<missing>"), theirs);
        QCOMPARE(remote.value(u"D/f.txt"_s, "<missing>"), QByteArray("f as it was"));
        QCOMPARE(remote.value(u"E/new.txt"_s, "<missing>"), QByteArray("new in the new A"));
        // both folders were moved on the server, none removed there and made again
        QCOMPARE(succeededRequests(*_server, u"DELETE"_s), QStringList());
        QCOMPARE(succeededRequests(*_server, u"MKCOL"_s), QStringList());
        settleBoth({ theirs, "f as it was", "new in the new A" });
    }

    // A journal in which A's record holds the inode of the folder that is at B (as runs of older versions could
    // leave it when another folder took A's name). The other device rewrote A/f.txt and a downloaded it; then a
    // moves A to E and B to D. The inode that two records hold proves no move: D is not taken for A, the other
    // device's A/f.txt is not replaced by B's on the server nor overwritten in E, and every content stays once.
    void testInodeOfTwoRecordsIsNoMove()
    {
        makeSyncedDevices({ u"A"_s, u"B"_s }, { { u"A/f.txt"_s, "f in A" }, { u"B/f.txt"_s, "f in B" } });
        const QByteArray theirs = "f in A as the other device wrote it";
        QVERIFY(_b->writeLocal(u"A/f.txt"_s, theirs, SyncFixture::defaultMtime + 10));
        QStringList errors;
        QVERIFY2(settle(*_b, &errors), qPrintable(errors.join(u"\n"_s)));
        QVERIFY2(settle(*_a, &errors), qPrintable(errors.join(u"\n"_s)));
        QCOMPARE(_a->localTree().value(u"A/f.txt"_s), theirs);

        SyncJournalFileRecord folderA;
        SyncJournalFileRecord folderB;
        QVERIFY(_a->journal().getFileRecord(u"A"_s, &folderA) && folderA.isValid());
        QVERIFY(_a->journal().getFileRecord(u"B"_s, &folderB) && folderB.isValid());
        QVERIFY(folderA._inode != folderB._inode);
        folderA._inode = folderB._inode;
        QVERIFY(_a->journal().setFileRecord(folderA));
        // B's own record written after, as the runs that keep it current do
        QVERIFY(_a->journal().setFileRecord(folderB));

        QVERIFY(moveLocal(*_a, u"A"_s, u"E"_s));
        QVERIFY(moveLocal(*_a, u"B"_s, u"D"_s));
        QVERIFY2(settle(*_a, &errors), qPrintable(errors.join(u"\n"_s)));
        QString error;
        const auto remote = _a->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(u"E/f.txt"_s, "<missing>"), theirs);
        QCOMPARE(remote.value(u"D/f.txt"_s, "<missing>"), QByteArray("f in B"));
        settleBoth({ theirs, "f in B" });
    }

    // A synced file's name taken by a folder on this device: the file removed and a folder made in its place with
    // a new file in it, or a folder renamed onto the name (rm R1; mv R1-new R1). The runs read from the disk only
    // what the watcher reported: the folder's files reach the server all the same, the renames below it are made,
    // and at no moment is a file of this device missing from the server. The other device ends with the folder and
    // its files in place of the file.
    void testFolderThatTakesAFilesName_data()
    {
        QTest::addColumn<bool>("renamedOntoIt");

        QTest::newRow("a new folder with a new file") << false;
        QTest::newRow("a folder renamed onto the name") << true;
    }

    void testFolderThatTakesAFilesName()
    {
        QFETCH(bool, renamedOntoIt);
        makeSyncedDevices({ u"R1-new"_s, u"R1-new/sub"_s },
            { { u"R1"_s, "the file" }, { u"R1-new/a.txt"_s, "a" }, { u"R1-new/sub/b.txt"_s, "b" },
                { u"other.txt"_s, "other" } });

        QVERIFY(_a->removeLocal(u"R1"_s));
        QStringList touched { u"R1"_s };
        QList<QByteArray> held { "a", "b", "other" };
        if (renamedOntoIt) {
            QVERIFY(moveLocal(*_a, u"R1-new"_s, u"R1"_s));
            touched << u"R1-new"_s;
        } else {
            QVERIFY(_a->mkLocalDir(u"R1"_s));
            QVERIFY(_a->writeLocal(u"R1/new.txt"_s, "new in the folder", SyncFixture::defaultMtime + 10));
            touched << u"R1/new.txt"_s;
            held << "new in the folder";
        }

        // what the server held before: it stays there, whatever the runs do in between
        const QList<QByteArray> wasOnServer { "a", "b", "other" };
        QStringList missing;
        const auto everyFileOnTheServer = [&] {
            QString error;
            const auto counts = contentCounts(_a->remoteTree(&error));
            for (const auto &content : wasOnServer) {
                if (!error.isEmpty() || counts.value(content) == 0) {
                    missing << QString::fromUtf8(content) + error;
                }
            }
        };
        QStringList errors;
        WatchedFolder folder(*_a, touched);
        QVERIFY2(settleAsAWatchedFolder(folder, &errors, everyFileOnTheServer), qPrintable(errors.join(u"\n"_s)));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u"\n"_s)));
        QVERIFY2(missing.isEmpty(), qPrintable(u"gone from the server after a run: "_s + missing.join(u", "_s)));

        QString error;
        const auto remote = _a->remoteTree(&error);
        QCOMPARE(error, QString());
        QVERIFY(remote.contains(u"R1/"_s));
        if (renamedOntoIt) {
            QCOMPARE(remote.value(u"R1/a.txt"_s), QByteArray("a"));
            QCOMPARE(remote.value(u"R1/sub/b.txt"_s), QByteArray("b"));
            QVERIFY(!remote.contains(u"R1-new/"_s));
        } else {
            QCOMPARE(remote.value(u"R1/new.txt"_s), QByteArray("new in the folder"));
        }
        QCOMPARE(_a->checkInSync(), QString());
        settleBoth(held);
        QVERIFY(!contentCounts(_b->localTree()).contains("the file"));
    }

    // The moves out of a folder removed here are not made on the server in this run: the folder they go to cannot
    // be made (a folder renamed onto a file's name, or files moved into a new folder), or the server refuses the
    // moves themselves. The folder they come from is not removed on the server either: nothing is removed there
    // that this device still holds, the other device keeps the files, and once the server takes the moves every
    // file is on both devices once, at its new place.
    void testMovesNotMadeOutOfARemovedFolderRemoveNothing_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("refused");

        QTest::newRow("a folder renamed onto a file's name") << u"R1"_s << u"MKCOL"_s;
        QTest::newRow("files moved into a new folder") << u"N"_s << u"MKCOL"_s;
        QTest::newRow("files moved into a folder, the moves refused") << u"E"_s << u"MOVE"_s;
    }

    void testMovesNotMadeOutOfARemovedFolderRemoveNothing()
    {
        QFETCH(QString, target);
        QFETCH(QString, refused);
        makeSyncedDevices({ u"R1-new"_s, u"R1-new/sub"_s, u"E"_s },
            { { u"R1"_s, "the file" }, { u"R1-new/a.txt"_s, "a" }, { u"R1-new/sub/b.txt"_s, "b" } });
        QStringList touched { u"R1-new"_s };
        if (target == u"R1"_s) {
            QVERIFY(_a->removeLocal(u"R1"_s));
            QVERIFY(moveLocal(*_a, u"R1-new"_s, u"R1"_s));
            touched << u"R1"_s;
        } else {
            QVERIFY(moveLocal(*_a, u"R1-new/a.txt"_s, target + u"/a.txt"_s));
            QVERIFY(moveLocal(*_a, u"R1-new/sub"_s, target + u"/sub"_s));
            QVERIFY(_a->removeLocal(u"R1-new"_s));
            touched << target + u"/a.txt"_s << target + u"/sub"_s;
        }
        // a folder is made at the target, a move is asked for at its source
        const QString refusedPath = refused == u"MKCOL"_s ? u"/Sync/"_s + target + u"$"_s : u"/Sync/R1-new/"_s;
        QVERIFY(_server->addFault(QJsonObject { { u"method"_s, refused }, { u"path"_s, refusedPath },
            { u"count"_s, -1 }, { u"action"_s, u"status"_s }, { u"status"_s, 500 } }));
        WatchedFolder folder(*_a, touched);
        // the later runs find what failed in the error blacklist, and leave it for later
        for (int i = 0; i < 3; ++i) {
            const auto run = folder.run();
            QVERIFY(run.finished);
            QString error;
            const auto counts = contentCounts(_a->remoteTree(&error));
            QCOMPARE(error, QString());
            QCOMPARE(counts.value("a"), 1);
            QCOMPARE(counts.value("b"), 1);
        }
        QStringList errors;
        QVERIFY2(settle(*_b, &errors), qPrintable(errors.join(u"\n"_s)));
        QCOMPARE(_b->localTree().value(u"R1-new/a.txt"_s), QByteArray("a"));
        QCOMPARE(_b->localTree().value(u"R1-new/sub/b.txt"_s), QByteArray("b"));

        // the server takes the moves once what failed is tried again
        QVERIFY(_server->clearFaults());
        _a->journal().wipeErrorBlacklist();
        errors.clear();
        QVERIFY2(settleAsAWatchedFolder(folder, &errors), qPrintable(errors.join(u"\n"_s)));
        QString error;
        const auto remote = _a->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(target + u"/a.txt"_s), QByteArray("a"));
        QCOMPARE(remote.value(target + u"/sub/b.txt"_s), QByteArray("b"));
        QVERIFY(!remote.contains(u"R1-new/"_s));
        settleBoth({ "a", "b" });
    }

    // a renames P0 to P0-renamed while the program is stopped and works in it; the run that follows makes the
    // folder's MOVE, and what a did inside it is not done in that run (an edit too young to upload, a transfer
    // whose connection drops, a run stopped right after the MOVE). The server holds the folder's files under the
    // new name from then on, and so must the journal: the next run sees a's work as ordinary changes of known
    // files. An edit goes up as an edit, a download comes down, a removal is made again on the server, and no
    // conflict copy is made of anything nobody else touched.
    void testWorkInARenamedFolderNotDoneWithItsMoveIsDoneNext_data()
    {
        QTest::addColumn<QString>("work");
        QTest::addColumn<QString>("refusal");

        QTest::newRow("edit too young") << u"edit"_s << u"too young"_s;
        QTest::newRow("edit, upload dropped") << u"edit"_s << u"drop PUT"_s;
        QTest::newRow("edit, upload refused as locked") << u"edit"_s << u"lock PUT"_s;
        QTest::newRow("edit, run stopped after the move") << u"edit"_s << u"stop"_s;
        QTest::newRow("server edit, download dropped") << u"server edit"_s << u"drop GET"_s;
        QTest::newRow("removal, DELETE dropped") << u"removal"_s << u"drop DELETE"_s;
    }

    void testWorkInARenamedFolderNotDoneWithItsMoveIsDoneNext()
    {
        QFETCH(QString, work);
        QFETCH(QString, refusal);
        makeSyncedDevices({ u"P0"_s, u"P0/sub"_s },
            { { u"P0/f1.txt"_s, "f1 as synced" }, { u"P0/f2.txt"_s, "f2" }, { u"P0/sub/s.txt"_s, "s" } });

        QVERIFY(moveLocal(*_a, u"P0"_s, u"P0-renamed"_s));
        const QString file = u"P0-renamed/f1.txt"_s;
        const QByteArray newest = work == u"server edit"_s ? "the server's edit" : "the user's edit";
        if (work == u"edit"_s) {
            const qint64 mtime
                = refusal == u"too young"_s ? QDateTime::currentSecsSinceEpoch() : SyncFixture::defaultMtime + 10;
            QVERIFY(_a->writeLocal(file, newest, mtime));
        } else if (work == u"server edit"_s) {
            QVERIFY(_b->putRemote(u"P0/f1.txt"_s, newest, SyncFixture::defaultMtime + 10));
        } else {
            QVERIFY(_a->removeLocal(file));
        }

        const auto restoreAge = qScopeGuard([] { SyncEngine::minimumFileAgeForUpload = {}; });
        if (refusal == u"too young"_s) {
            // a minute: the edit stays too young however slow the machine is
            SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(60000);
        } else if (refusal.startsWith(u"drop "_s)) {
            // every time: the network layer sends a request again once when its connection is closed
            QVERIFY(_server->addFault({ { u"method"_s, refusal.mid(5) }, { u"path"_s, u"f1\\.txt$"_s },
                { u"action"_s, u"drop"_s }, { u"count"_s, -1 } }));
        } else if (refusal == u"lock PUT"_s) {
            QVERIFY(
                _server->addFault({ { u"method"_s, u"PUT"_s }, { u"path"_s, u"f1\\.txt$"_s }, { u"status"_s, 423 } }));
        } else {
            // the upload is held until the run is stopped
            QVERIFY(_server->addFault(
                { { u"method"_s, u"PUT"_s }, { u"path"_s, u"f1\\.txt$"_s }, { u"action"_s, u"silent"_s } }));
        }

        auto engine = _a->makeEngine();
        if (refusal == u"stop"_s) {
            connect(engine.get(), &SyncEngine::itemCompleted, this, [&engine](const SyncFileItemPtr &item) {
                if (item->_path == u"P0"_s && item->_status == SyncFileItem::Success) {
                    engine->abort();
                }
            });
        }
        const auto first = _a->runEngine(*engine);
        QVERIFY(first.finished);
        const auto moved = first.item(u"P0"_s);
        QVERIFY2(moved && moved->_status == SyncFileItem::Success, qPrintable(first.tuples().join(u"\n"_s)));
        QVERIFY2(std::none_of(first.completed.cbegin(), first.completed.cend(),
                     [&file](const SyncFileItemPtr &item) {
                         return item->destination() == file && item->_status == SyncFileItem::Success;
                     }),
            qPrintable(first.tuples().join(u"\n"_s)));
        engine.reset();
        QVERIFY(_server->clearFaults());
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);

        // the next run carries out what was left as a change of a known file
        auto next = _a->makeEngine();
        const auto second = _a->runEngine(*next);
        QVERIFY(second.finished);
        QVERIFY2(second.success, qPrintable(second.errors.join(u"\n"_s)));
        const auto done = second.item(file);
        QVERIFY2(done, qPrintable(second.tuples().join(u"\n"_s)));
        QCOMPARE(done->_status, SyncFileItem::Success);
        const auto expected = work == u"edit"_s ? ROdidEnums::RODID_INSTRUCTION_SYNC
            : work == u"server edit"_s          ? ROdidEnums::RODID_INSTRUCTION_SYNC
                                                : ROdidEnums::RODID_INSTRUCTION_REMOVE;
        QCOMPARE(done->_instruction, expected);
        QCOMPARE(done->_direction, work == u"server edit"_s ? SyncFileItem::Down : SyncFileItem::Up);
        next.reset();

        QString error;
        const auto remote = _a->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(SyncFixture::conflictCopies(remote), (QMap<QString, QByteArray> {}));
        QCOMPARE(SyncFixture::conflictCopies(_a->localTree()), (QMap<QString, QByteArray> {}));
        if (work == u"removal"_s) {
            QVERIFY(!remote.contains(file));
            settleBoth({ "f2", "s" });
            QVERIFY(!_b->localTree().contains(file));
        } else {
            QCOMPARE(remote.value(file, "<missing>"), newest);
            settleBoth({ newest, "f2", "s" });
            QCOMPARE(_b->localTree().value(file, "<missing>"), newest);
        }
        QCOMPARE(SyncFixture::conflictCopies(_b->localTree()), (QMap<QString, QByteArray> {}));
    }

    // a uploads a new file in chunks into D; after a's discovery b moves D to E (or removes D). The assembly finds no
    // folder at the destination: the chunks are gone from the server as soon as a reports the file, the file is not
    // sent again into the folder that is gone, and the next run finds where it went: the file ends up once, in E
    // (or in D made again), on both devices.
    void testChunkedUploadWhoseFolderTheOtherDeviceMoved_data()
    {
        QTest::addColumn<bool>("moved");
        QTest::newRow("folder moved there") << true;
        QTest::newRow("folder removed there") << false;
    }

    void testChunkedUploadWhoseFolderTheOtherDeviceMoved()
    {
        QFETCH(bool, moved);
        makeSyncedDevices({ u"D"_s }, { { u"D/x.txt"_s, "x" } });
        _a->account()->setCapabilities({ { u"dav"_s, QVariantMap { { u"chunking"_s, u"1.0"_s } } } });
        _a->options()._chunkSize = 1000;
        _a->options()._targetChunkUploadDuration = 0;
        const QByteArray big(2500, 'B');
        QVERIFY(_a->writeLocal(u"D/big.bin"_s, big, SyncFixture::defaultMtime + 10));
        const auto chunkFolders = [this] {
            const auto reply = _server->request("GET", _server->url(u"__control/uploads"_s));
            return QJsonDocument::fromJson(reply.body).object().value(u"folders"_s).toArray().size();
        };

        auto engine = _a->makeEngine();
        connect(engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &) {
            if (moved) {
                QVERIFY(moveRemote(*_server, *_b, u"D"_s, u"E"_s));
            } else {
                QVERIFY(_b->removeRemote(u"D"_s));
            }
        });
        qsizetype foldersWhenReported = -1;
        connect(engine.get(), &SyncEngine::itemCompleted, this, [&](const SyncFileItemPtr &item, ErrorCategory) {
            if (item->_path == u"D/big.bin"_s) {
                foldersWhenReported = chunkFolders();
            }
        });
        QVERIFY(_server->clearRequests());
        const auto first = _a->runEngine(*engine);
        QVERIFY(first.finished);
        const auto refused = first.item(u"D/big.bin"_s);
        QVERIFY2(refused, qPrintable(first.tuples().join(u"\n"_s)));
        QCOMPARE(foldersWhenReported, 0);
        QCOMPARE(refused->_httpResultCode, 409);
        QCOMPARE(first.followUp == NoFollowUp, false);
        // nothing more of the file went in that run
        const auto puts = succeededRequests(*_server, u"PUT"_s);
        QCOMPARE(std::count_if(puts.cbegin(), puts.cend(),
                     [](const QString &path) { return path.startsWith(u"/remote.php/dav/uploads/"_s); }),
            3);

        const QString target = moved ? u"E/big.bin"_s : u"D/big.bin"_s;
        // what b removed stays removed
        settleBoth(moved ? QList<QByteArray> { big, "x" } : QList<QByteArray> { big });
        QString error;
        QCOMPARE(_a->remoteTree(&error).value(target, "<missing>"), big);
        QCOMPARE(_b->localTree().value(target, "<missing>"), big);
        QCOMPARE(chunkFolders(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFolderMoves)
#include "testfoldermoves.moc"
