// A folder's ETag in the journal lets a run skip the folder on the server; these cases make sure no folder keeps
// one while the journal misses some of its content. Each is two devices on one account, end to end against the
// test server (the other device works through plain WebDAV requests): a folder left out of the sync while a
// subfolder held something of the user's, then taken back; a download into a folder that failed while the folder
// was renamed in the same run; a folder kept here for its new files when the other device deleted it while its
// parent was renamed; a folder moved here whose move the server refused after the run had looked below it; a
// folder moved here whose old name the other device moved away before the run listed it; files the other device
// added in a folder moved here out of one whose removal a later move takes back.

#include "configfile.h"
#include "syncengine.h"
#include "syncjournaldb.h"

#include "folderdriver.h"
#include "syncfixture.h"
#include "syncserversuite.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Quarn;
using namespace Qt::StringLiterals;

class TestFolderEtags : public SyncServerSuite
{
    Q_OBJECT

public:
    TestFolderEtags()
        : SyncServerSuite({ .engineRuns = true })
    {
    }

private:
    // What the settings page does when the user changes the folders to sync: the new block list, and the
    // folders that changed listed again with the folders above them.
    void chooseBlockList(FolderDriver &driver, const QStringList &blockList, const QStringList &changed)
    {
        _fx->journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blockList);
        for (const auto &path : changed) {
            _fx->journal().schedulePathForRemoteDiscovery(path);
            driver.tracker.addTouchedPath(path.chopped(1));
        }
    }

    // Empty when, after one more run, the journal holds the server's etag for each folder: the runs after it skip
    // them on the server. (A run's own uploads change the etags of the folders above them.)
    QString etagsSettled(FolderDriver &driver, const QStringList &folders)
    {
        if (const auto again = driver.run(); !again.success) {
            return u"the run after failed: "_s + again.tuples().join(u"; "_s);
        }
        QStringList differences;
        for (const auto &folder : folders) {
            SyncJournalFileRecord record;
            if (!_fx->journal().getFileRecord(folder, &record) || !record.isValid()) {
                differences.append(folder + u": no record"_s);
            } else if (record._etag != _fx->remoteEtag(folder)) {
                differences.append(folder + u": "_s + QString::fromUtf8(record._etag));
            }
        }
        return differences.join(u"; "_s);
    }

    bool moveRemote(const QString &from, const QString &to)
    {
        const auto reply
            = _server->request("MOVE", _fx->remoteUrl(from), {}, { { "Destination", _fx->remoteUrl(to).toEncoded() } });
        return reply.status >= 200 && reply.status < 300;
    }

private Q_SLOTS:
    // A folder left out of the sync keeps here the subfolders that hold something of the user's; the files the
    // sync had put there go. Taken back, the folder is listed on the server all the way down: every file comes
    // back, with what the other device wrote meanwhile, and what the user kept is still there.
    void testTakenBackFolderIsListedWhole_data()
    {
        QTest::addColumn<QString>("keeper"); // "conflict", "edit"
        QTest::addColumn<QString>("where"); // the file whose conflict copy or local edit keeps its folders here
        QTest::addColumn<bool>("partial");
        // the user deletes here what stayed, before taking the folder back
        QTest::addColumn<bool>("removedHere");

        QTest::newRow("conflict copy in a subfolder") << u"conflict"_s << u"A/sub/g.txt"_s << false << false;
        QTest::newRow("conflict copy two levels down") << u"conflict"_s << u"A/sub/deep/d.txt"_s << false << false;
        QTest::newRow("conflict copy, runs read the journal") << u"conflict"_s << u"A/sub/g.txt"_s << true << false;
        QTest::newRow("local edit made while the folder was left out")
            << u"edit"_s << u"A/sub/g.txt"_s << false << false;
        QTest::newRow("kept subfolder deleted here") << u"conflict"_s << u"A/sub/g.txt"_s << false << true;
        QTest::newRow("kept edit deleted here") << u"edit"_s << u"A/sub/g.txt"_s << false << true;
    }

    void testTakenBackFolderIsListedWhole()
    {
        QFETCH(QString, keeper);
        QFETCH(QString, where);
        QFETCH(bool, partial);
        QFETCH(bool, removedHere);
        QVERIFY(_fx->mkBothDirs(u"A"_s));
        QVERIFY(_fx->mkBothDirs(u"A/sub"_s));
        QVERIFY(_fx->mkBothDirs(u"A/sub/deep"_s));
        QVERIFY(_fx->writeBoth(u"A/f.txt"_s, "f"));
        QVERIFY(_fx->writeBoth(u"A/sub/g.txt"_s, "g"));
        QVERIFY(_fx->writeBoth(u"A/sub/h.txt"_s, "h"));
        QVERIFY(_fx->writeBoth(u"A/sub/deep/d.txt"_s, "d"));
        QVERIFY(_fx->writeBoth(u"top.txt"_s, "top"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        auto driver = std::make_unique<FolderDriver>(*_fx, partial, FolderDriver::Retries::AtOnce);
        QStringList errors;

        if (keeper == u"conflict"_s) {
            // both devices changed the file before a run: the local version is kept in a conflict copy
            QVERIFY(_fx->writeLocal(where, "mine", SyncFixture::defaultMtime + 50));
            QVERIFY(_fx->putRemote(where, "theirs", SyncFixture::defaultMtime + 60));
            driver->tracker.addTouchedPath(where);
            QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
            QCOMPARE(SyncFixture::conflictCopies(_fx->localTree()).values(), QList<QByteArray> { "mine" });
        }

        chooseBlockList(*driver, { u"A/"_s }, { u"A/"_s });
        if (keeper == u"edit"_s) {
            QVERIFY(_fx->writeLocal(where, "my edit", SyncFixture::defaultMtime + 50));
            driver->tracker.addTouchedPath(where);
        }
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        auto local = _fx->localTree();
        QVERIFY(!local.contains(u"A/f.txt"_s));
        QVERIFY(!local.contains(u"A/sub/h.txt"_s));
        QVERIFY(local.contains(where.section(u'/', 0, -2) + u'/'));
        QCOMPARE(local.value(u"top.txt"_s), QByteArray("top"));

        // meanwhile the other device changes the folder itself, not the subfolders kept here
        QVERIFY(_fx->putRemote(u"A/f.txt"_s, "f, theirs", SyncFixture::defaultMtime + 70));
        if (removedHere) {
            // a new file keeps A here while the user deletes what the sync left below it
            QVERIFY(_fx->writeLocal(u"A/new.txt"_s, "new here"));
            driver->tracker.addTouchedPath(u"A/new.txt"_s);
            const QString kept = keeper == u"edit"_s ? where : u"A/sub"_s;
            QVERIFY(_fx->removeLocal(kept));
            driver->tracker.addTouchedPath(kept);
            QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
            QVERIFY(_fx->localTree().contains(u"A/new.txt"_s));
        }

        chooseBlockList(*driver, {}, { u"A/"_s });
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        local = _fx->localTree();
        QCOMPARE(local.value(u"A/f.txt"_s, "<missing>"), QByteArray("f, theirs"));
        QCOMPARE(local.value(u"A/sub/h.txt"_s, "<missing>"), QByteArray("h"));
        if (removedHere) {
            // what the server had comes back; the user's deletion of what the sync left out stays local
            QCOMPARE(local.value(where, "<missing>"), keeper == u"conflict"_s ? QByteArray("theirs") : QByteArray("g"));
            QVERIFY(SyncFixture::conflictCopies(local).isEmpty());
            QCOMPARE(local.value(u"A/new.txt"_s, "<missing>"), QByteArray("new here"));
        } else if (keeper == u"conflict"_s) {
            QCOMPARE(local.value(where, "<missing>"), QByteArray("theirs"));
            QCOMPARE(SyncFixture::conflictCopies(local).values(), QList<QByteArray> { "mine" });
        } else {
            // the edit the user made meanwhile is what both hold now
            QCOMPARE(local.value(where, "<missing>"), QByteArray("my edit"));
        }
        QCOMPARE(_fx->checkInSync(), QString());
        QCOMPARE(etagsSettled(*driver, { u"A"_s, u"A/sub"_s, u"A/sub/deep"_s }), QString());
    }

    // The other device added or changed a file in D, and D is renamed in this run (by this device or by the other
    // one); the download of that file fails. The renamed folder is listed again by the next run, and the file
    // arrives; the folder, which the user has here all along, is never taken for a new one on the server (a new
    // big folder waits for the user's consent).
    void testFailedDownloadIntoRenamedFolderIsFetchedLater_data()
    {
        QTest::addColumn<QString>("renamedBy"); // "here", "server"
        QTest::addColumn<QString>("file"); // the other device's file, by its name in D
        QTest::addColumn<bool>("partial");

        QTest::newRow("renamed here, new file") << u"here"_s << u"new.txt"_s << false;
        QTest::newRow("renamed here, changed file") << u"here"_s << u"a.txt"_s << false;
        QTest::newRow("renamed on the server, new file") << u"server"_s << u"new.txt"_s << false;
        QTest::newRow("renamed on the server, changed file") << u"server"_s << u"a.txt"_s << false;
        QTest::newRow("renamed on the server, new file, runs read the journal") << u"server"_s << u"new.txt"_s << true;
        QTest::newRow("renamed here, new file two levels down") << u"here"_s << u"sub/new.txt"_s << false;
        QTest::newRow("renamed here, changed file two levels down") << u"here"_s << u"sub/b.txt"_s << false;
        QTest::newRow("renamed here, new file two levels down, runs read the journal")
            << u"here"_s << u"sub/new.txt"_s << true;
        QTest::newRow("renamed on the server, new file two levels down") << u"server"_s << u"sub/new.txt"_s << false;
    }

    void testFailedDownloadIntoRenamedFolderIsFetchedLater()
    {
        QFETCH(QString, renamedBy);
        QFETCH(QString, file);
        QFETCH(bool, partial);
        QVERIFY(_fx->mkBothDirs(u"D"_s));
        QVERIFY(_fx->mkBothDirs(u"D/sub"_s));
        QVERIFY(_fx->writeBoth(u"D/a.txt"_s, "a"));
        QVERIFY(_fx->writeBoth(u"D/sub/b.txt"_s, "b"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        // every folder is big
        _fx->options()._newBigFolderSizeLimit = 1;
        auto driver = std::make_unique<FolderDriver>(*_fx, partial, FolderDriver::Retries::AtOnce);
        QStringList newBigFolders;
        connect(driver->engine.get(), &SyncEngine::newBigFolder, this,
            [&newBigFolders](const QString &folder, bool) { newBigFolders.append(folder); });

        const QByteArray theirs = "written by the other device";
        QVERIFY(_fx->putRemote(u"D/"_s + file, theirs, SyncFixture::defaultMtime + 80));
        if (renamedBy == u"here"_s) {
            QVERIFY(QDir().rename(_fx->localPath(u"D"_s), _fx->localPath(u"E"_s)));
            driver->tracker.addTouchedPath(u"D"_s);
            driver->tracker.addTouchedPath(u"E"_s);
        } else {
            QVERIFY(moveRemote(u"D"_s, u"E"_s));
        }
        QVERIFY(_server->addFault(QJsonObject { { u"method"_s, u"GET"_s },
            { u"path"_s, u"/Sync/[DE]/"_s + QRegularExpression::escape(file) + u"$"_s }, { u"count"_s, -1 },
            { u"action"_s, u"status"_s }, { u"status"_s, 500 } }));

        const auto first = driver->run();
        QVERIFY(first.finished);
        const auto failed = first.item(u"E/"_s + file);
        QVERIFY2(failed && failed->_status != SyncFileItem::Success, qPrintable(first.tuples().join(u'\n')));
        QVERIFY(_fx->localTree().contains(u"E/"_s));

        QVERIFY(_server->clearFaults());
        _fx->journal().wipeErrorBlacklist();
        QStringList errors;
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        const auto local = _fx->localTree();
        QCOMPARE(local.value(u"E/"_s + file, "<missing>"), theirs);
        QVERIFY(!local.contains(u"D/"_s));
        QCOMPARE(newBigFolders, QStringList());
        QCOMPARE(_fx->checkInSync(), QString());
        QCOMPARE(etagsSettled(*driver, { u"E"_s, u"E/sub"_s }), QString());
    }

    // The other device deleted P/K while this one made new files in it, and P is renamed in the same run (here or
    // by the other device): K is made again on the server under the new name of P, and every new file is uploaded
    // into it. The new files are there when the run starts, or they come while it runs, after discovery decided
    // to remove K here with what the sync had put there.
    void testKeptFolderIsMadeAgainWhenItsParentIsRenamed_data()
    {
        QTest::addColumn<QString>("renamedBy"); // "here", "server"
        QTest::addColumn<bool>("duringTheRun");
        QTest::addColumn<bool>("partial");
        // the new name of P; the walk meets it after P or before
        QTest::addColumn<QString>("target");

        QTest::newRow("parent renamed here") << u"here"_s << false << false << u"Q"_s;
        QTest::newRow("parent renamed here, runs read the journal") << u"here"_s << false << true << u"Q"_s;
        QTest::newRow("parent renamed here, files made during the run") << u"here"_s << true << false << u"Q"_s;
        QTest::newRow("parent renamed here to a name before, files made during the run")
            << u"here"_s << true << false << u"B"_s;
        QTest::newRow("parent renamed on the server") << u"server"_s << false << false << u"Q"_s;
        QTest::newRow("parent renamed on the server, runs read the journal") << u"server"_s << false << true << u"Q"_s;
        QTest::newRow("parent renamed on the server, files made during the run")
            << u"server"_s << true << false << u"Q"_s;
        QTest::newRow("parent renamed on the server, files made during a run that reads the journal")
            << u"server"_s << true << true << u"Q"_s;
        QTest::newRow("parent renamed on the server to a name before, files made during the run")
            << u"server"_s << true << false << u"B"_s;
    }

    void testKeptFolderIsMadeAgainWhenItsParentIsRenamed()
    {
        QFETCH(QString, renamedBy);
        QFETCH(bool, duringTheRun);
        QFETCH(bool, partial);
        QFETCH(QString, target);
        QVERIFY(_fx->mkBothDirs(u"P"_s));
        QVERIFY(_fx->mkBothDirs(u"P/K"_s));
        QVERIFY(_fx->writeBoth(u"P/p.txt"_s, "p"));
        QVERIFY(_fx->writeBoth(u"P/K/k.txt"_s, "k"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        auto driver = std::make_unique<FolderDriver>(*_fx, partial, FolderDriver::Retries::AtOnce);

        QVERIFY(_fx->removeRemote(u"P/K"_s));
        if (renamedBy == u"here"_s) {
            QVERIFY(QDir().rename(_fx->localPath(u"P"_s), _fx->localPath(target)));
            driver->tracker.addTouchedPath(u"P"_s);
            driver->tracker.addTouchedPath(target);
        } else {
            QVERIFY(moveRemote(u"P"_s, target));
        }
        // where K is on the disk until the run has carried out the rename
        const QString localParent = (renamedBy == u"here"_s ? target : u"P"_s) + u'/';
        const QStringList made { u"K/n1.txt"_s, u"K/n2.txt"_s, u"K/inner/n3.txt"_s };
        const auto makeFiles = [&] {
            for (const auto &path : made) {
                QVERIFY(_fx->writeLocal(localParent + path, "new: " + path.toUtf8()));
                driver->tracker.addTouchedPath(localParent + path);
            }
        };
        if (!duringTheRun) {
            makeFiles();
        }
        bool madeDuringTheRun = false;
        connect(driver->engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &) {
            if (duringTheRun && !std::exchange(madeDuringTheRun, true)) {
                makeFiles();
            }
        });

        QStringList errors;
        driver->settle(&errors);
        QCOMPARE(madeDuringTheRun, duringTheRun);
        // the runs after it see the files whatever the watcher reported
        driver->partial = false;
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        for (const auto &message : std::as_const(errors)) {
            QVERIFY2(!message.contains(u"does not exist"_s), qPrintable(message));
        }
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        for (const auto &path : made) {
            QCOMPARE(remote.value(target + u'/' + path, "<missing>"), "new: " + path.toUtf8());
        }
        // the other device's deletion holds for what was there before
        QVERIFY(!remote.contains(target + u"/K/k.txt"_s));
        QVERIFY(!remote.contains(u"P/"_s));
        QCOMPARE(remote.value(target + u"/p.txt"_s, "<missing>"), QByteArray("p"));
        QCOMPARE(_fx->checkInSync(), QString());
        QCOMPARE(etagsSettled(*driver, { target, target + u"/K"_s, target + u"/K/inner"_s }), QString());
    }

    // The user moves S/X to T/X here while the other device moves S/C into S/X; once the run has looked, the other
    // device also makes a T/X of its own, so the server refuses this device's move and the folder gets its old
    // name back here. The other device's move into S/X is then still to be done here: S and S/X are listed again
    // by the next run, C arrives in S/X with its file, and both sides end equal.
    void testRefusedFolderMoveListsItsFolderAgain_data()
    {
        QTest::addColumn<bool>("partial");

        QTest::newRow("full runs") << false;
        QTest::newRow("runs read the journal") << true;
    }

    void testRefusedFolderMoveListsItsFolderAgain()
    {
        QFETCH(bool, partial);
        QVERIFY(_fx->mkBothDirs(u"S"_s));
        QVERIFY(_fx->mkBothDirs(u"S/X"_s));
        QVERIFY(_fx->mkBothDirs(u"S/C"_s));
        QVERIFY(_fx->mkBothDirs(u"T"_s));
        QVERIFY(_fx->writeBoth(u"S/X/x.txt"_s, "x"));
        QVERIFY(_fx->writeBoth(u"S/C/c.txt"_s, "c"));
        QVERIFY(_fx->writeBoth(u"T/t.txt"_s, "t"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        auto driver = std::make_unique<FolderDriver>(*_fx, partial, FolderDriver::Retries::AtOnce);

        QVERIFY(QDir().rename(_fx->localPath(u"S/X"_s), _fx->localPath(u"T/X"_s)));
        driver->tracker.addTouchedPath(u"S/X"_s);
        driver->tracker.addTouchedPath(u"T/X"_s);
        QVERIFY(moveRemote(u"S/C"_s, u"S/X/C"_s));
        bool madeThere = false;
        connect(driver->engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &) {
            if (!std::exchange(madeThere, true)) {
                QVERIFY(_fx->mkRemoteDir(u"T/X"_s));
            }
        });

        const auto first = driver->run();
        QVERIFY(first.finished);
        QVERIFY(madeThere);
        const auto refused = first.item(u"S/X"_s);
        QVERIFY2(refused && refused->_status != SyncFileItem::Success, qPrintable(first.tuples().join(u'\n')));
        QVERIFY(_fx->localTree().contains(u"S/X/x.txt"_s));

        _fx->journal().wipeErrorBlacklist();
        QStringList errors;
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        const auto local = _fx->localTree();
        QCOMPARE(local.value(u"S/X/C/c.txt"_s, "<missing>"), QByteArray("c"));
        QCOMPARE(local.value(u"S/X/x.txt"_s, "<missing>"), QByteArray("x"));
        QVERIFY(!local.contains(u"S/C/"_s));
        QVERIFY(local.contains(u"T/X/"_s));
        QCOMPARE(_fx->checkInSync(), QString());
        QCOMPARE(etagsSettled(*driver, { u"S"_s, u"S/X"_s, u"S/X/C"_s, u"T"_s }), QString());
    }

    // The user moves S/X to C/X here; the run finds the move, and before it lists S/X on the server the other device
    // moves S/X to D/X there: the listing answers 404 and the run leaves C/X out. The next runs look at C/X again,
    // here too (also when they read only what changed here): it reaches the server with its file, the other
    // device's D/X arrives here, and both sides end equal.
    void testMovedFolderWhoseSourceWentMeanwhileIsLookedAtAgain_data()
    {
        QTest::addColumn<bool>("partial");

        QTest::newRow("runs read the disk") << false;
        QTest::newRow("runs read the journal") << true;
    }

    void testMovedFolderWhoseSourceWentMeanwhileIsLookedAtAgain()
    {
        QFETCH(bool, partial);
        QVERIFY(_fx->mkBothDirs(u"S"_s));
        QVERIFY(_fx->mkBothDirs(u"S/X"_s));
        QVERIFY(_fx->mkBothDirs(u"C"_s));
        QVERIFY(_fx->writeBoth(u"S/X/x.txt"_s, "x"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        auto driver = std::make_unique<FolderDriver>(*_fx, partial, FolderDriver::Retries::AtOnce);
        QVERIFY(QDir().rename(_fx->localPath(u"S/X"_s), _fx->localPath(u"C/X"_s)));
        QVERIFY(_fx->writeLocal(u"C/X/mine.txt"_s, "mine"));
        for (const auto &path : { u"S/X"_s, u"C/X"_s, u"C/X/mine.txt"_s }) {
            driver->tracker.addTouchedPath(path);
        }
        // the move's check of S/X passes; its listing waits until the other device has moved it
        QVERIFY(_server->addFault(QJsonObject { { u"method"_s, u"PROPFIND"_s }, { u"path"_s, u"/Sync/S/X/?$"_s },
            { u"count"_s, 1 }, { u"skip"_s, 1 }, { u"action"_s, u"delay"_s }, { u"delay_ms"_s, 30000 } }));
        bool movedThere = false;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, this, [&] {
            const auto requests = _server->requests();
            for (const auto &value : requests) {
                const auto request = value.toObject();
                // the listing, held by the fault
                if (request.value(u"method"_s).toString() == u"PROPFIND"_s && request.value(u"status"_s).isNull()
                    && request.value(u"headers"_s).toObject().value(u"Depth"_s).toString() == u"1"_s
                    && request.value(u"decoded_path"_s).toString().contains(u"/Sync/S/X"_s)) {
                    watch.stop();
                    movedThere = moveRemote(u"S/X"_s, u"D/X"_s);
                    QVERIFY(_server->clearFaults());
                    return;
                }
            }
        });
        QVERIFY(_fx->mkRemoteDir(u"D"_s));
        // S/X changed there too: the run lists it under its old name
        QVERIFY(_fx->putRemote(u"S/X/theirs.txt"_s, "theirs"));
        watch.start();
        const auto first = driver->run();
        QVERIFY(first.finished);
        QVERIFY(movedThere);
        // reported under its old name
        const auto skipped = first.item(u"S/X"_s);
        QVERIFY2(skipped && skipped->_httpResultCode == 404, qPrintable(first.tuples().join(u'\n')));

        QStringList errors;
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(u"C/X/mine.txt"_s, "<missing>"), QByteArray("mine"));
        QCOMPARE(_fx->localTree().value(u"D/X/x.txt"_s, "<missing>"), QByteArray("x"));
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // Here the user moves A/R/S to M/S and A/R below M, then deletes A; meanwhile the other device moves M into A
    // and adds files in A/R/S. The run walks A (removed here) and in it M, now the server's A/M, with S, whose walk
    // finds the other device's files; the move of R found after that takes back R's removal. The files found in S
    // are still to be downloaded at S's new place: they arrive, and both sides end equal.
    void testFilesFoundInAFolderMovedOutOfARemovedOneArrive_data()
    {
        QTest::addColumn<bool>("partial");

        QTest::newRow("full runs") << false;
        QTest::newRow("runs read the journal") << true;
    }

    void testFilesFoundInAFolderMovedOutOfARemovedOneArrive()
    {
        QFETCH(bool, partial);
        // R goes below M/x/y, whose listing the server answers late: its move is found after S's walk has listed
        // the other device's files
        const QString deep = u"M/x/y"_s;
        QVERIFY(_fx->mkBothDirs(u"A"_s));
        QVERIFY(_fx->mkBothDirs(u"A/R"_s));
        QVERIFY(_fx->mkBothDirs(u"A/R/S"_s));
        QVERIFY(_fx->mkBothDirs(u"M"_s));
        for (int i = 1; i <= deep.count(u'/'); ++i) {
            QVERIFY(_fx->mkBothDirs(deep.section(u'/', 0, i)));
        }
        QVERIFY(_fx->writeBoth(u"A/a.txt"_s, "a"));
        QVERIFY(_fx->writeBoth(u"A/R/r.txt"_s, "r"));
        QVERIFY(_fx->writeBoth(u"A/R/S/s.txt"_s, "s"));
        QVERIFY(_fx->writeBoth(u"M/m.txt"_s, "m"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        auto driver = std::make_unique<FolderDriver>(*_fx, partial, FolderDriver::Retries::AtOnce);

        QVERIFY(QDir().rename(_fx->localPath(u"A/R/S"_s), _fx->localPath(u"M/S"_s)));
        QVERIFY(QDir().rename(_fx->localPath(u"A/R"_s), _fx->localPath(deep + u"/R"_s)));
        QVERIFY(QDir(_fx->localPath(u"A"_s)).removeRecursively());
        for (const auto &path : { u"A"_s, u"A/R"_s, u"A/R/S"_s, u"M"_s, u"M/S"_s, deep + u"/R"_s }) {
            driver->tracker.addTouchedPath(path);
        }
        QVERIFY(_fx->mkRemoteDir(u"A/R/S/new"_s));
        QVERIFY(_fx->putRemote(u"A/R/S/new/n.txt"_s, "theirs, new", SyncFixture::defaultMtime + 30));
        QVERIFY(_fx->putRemote(u"A/R/S/t.txt"_s, "theirs, top", SyncFixture::defaultMtime + 40));
        QVERIFY(_fx->putRemote(deep + u"/z.txt"_s, "theirs, below M", SyncFixture::defaultMtime + 50));
        QVERIFY(moveRemote(u"M"_s, u"A/M"_s));
        QVERIFY(_server->addFault(QJsonObject { { u"method"_s, u"PROPFIND"_s }, { u"path"_s, u"/Sync/A/M/x/y/?$"_s },
            { u"count"_s, 1 }, { u"action"_s, u"delay"_s }, { u"delay_ms"_s, 1500 } }));

        QStringList errors;
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        const auto local = _fx->localTree();
        for (const auto &content : { QByteArray("theirs, new"), QByteArray("theirs, top"),
                 QByteArray("theirs, below M"), QByteArray("s"), QByteArray("r"), QByteArray("m") }) {
            QVERIFY2(local.values().contains(content),
                qPrintable(
                    u"%1 missing here: %2"_s.arg(QString::fromUtf8(content), QStringList(local.keys()).join(u", "_s))));
            QVERIFY2(remote.values().contains(content),
                qPrintable(QString::fromUtf8(content) + u" missing on the server"_s));
        }
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // The other device moves A/sub into C, and this device's move of A/sub after it fails: the user made a folder
    // C/sub here with a file of their own right after discovery. A, listed in that run without A/sub, must not keep
    // an ETag that hides A/sub from every later run: the next run lists A again, and both sides end equal, with the
    // other device's files and the user's own in C/sub, and nothing left behind in A.
    void testFailedMoveHereListsTheFolderItLeft_data()
    {
        QTest::addColumn<bool>("partial");

        QTest::newRow("runs read the disk") << false;
        QTest::newRow("runs read the journal") << true;
    }

    void testFailedMoveHereListsTheFolderItLeft()
    {
        QFETCH(bool, partial);
        QVERIFY(_fx->mkBothDirs(u"A"_s));
        QVERIFY(_fx->mkBothDirs(u"A/sub"_s));
        QVERIFY(_fx->mkBothDirs(u"C"_s));
        QVERIFY(_fx->writeBoth(u"A/a.txt"_s, "a"));
        QVERIFY(_fx->writeBoth(u"A/sub/s.txt"_s, "s"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        QVERIFY(moveRemote(u"A/sub"_s, u"C/sub"_s));

        auto driver = std::make_unique<FolderDriver>(*_fx, partial, FolderDriver::Retries::AtOnce);
        bool madeHere = false;
        connect(driver->engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &) {
            if (!std::exchange(madeHere, true)) {
                QVERIFY(_fx->mkLocalDir(u"C/sub"_s));
                QVERIFY(_fx->writeLocal(u"C/sub/mine.txt"_s, "mine"));
                driver->tracker.addTouchedPath(u"C/sub"_s);
                driver->tracker.addTouchedPath(u"C/sub/mine.txt"_s);
            }
        });
        const auto first = driver->run();
        QVERIFY(first.finished);
        QVERIFY(madeHere);
        const auto failed = first.item(u"A/sub"_s);
        QVERIFY2(failed && failed->_status != SyncFileItem::Success, qPrintable(first.tuples().join(u'\n')));

        QStringList errors;
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        const auto local = _fx->localTree();
        QCOMPARE(local.value(u"C/sub/s.txt"_s, "<missing>"), QByteArray("s"));
        QCOMPARE(local.value(u"C/sub/mine.txt"_s, "<missing>"), QByteArray("mine"));
        QVERIFY(!local.contains(u"A/sub/"_s));
        QCOMPARE(_fx->checkInSync(), QString());
    }
};

QTEST_GUILESS_MAIN(TestFolderEtags)
#include "testfolderetags.moc"
