// Folders removed here whose removal the server refuses, end to end against the test server, with the other device
// of the account working through plain WebDAV requests: the DELETE fails for a while (500, 503, 507), it is refused
// because the other device put a file into the folder meanwhile (412), or the server forbids it (403); an empty
// folder and one with files, also below a folder moved in the same run, and a file the server keeps. Nothing is
// forgotten: the removal is tried again, or the item comes back here with what the other device put in it; and
// after every run no folder the journal records with the server's current ETag hides from the next run something
// the journal does not hold.

#include "syncengine.h"
#include "syncjournaldb.h"

#include "folderdriver.h"
#include "syncfixture.h"
#include "syncserversuite.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QTimer>

using namespace Quarn;
using namespace Qt::StringLiterals;

class TestRefusedRemovals : public SyncServerSuite
{
    Q_OBJECT

public:
    TestRefusedRemovals()
        : SyncServerSuite({ .engineRuns = true })
    {
    }

private:
    // Empty when the next run lists every folder below which the server holds something the journal does not: a
    // folder recorded with the server's current ETag is taken from the journal, and so is all that is below it.
    QString hiddenFromTheNextRun()
    {
        QString error;
        const auto remote = _fx->remoteTree(&error);
        if (!error.isEmpty()) {
            return error;
        }
        QStringList hidden;
        for (auto folder = remote.cbegin(); folder != remote.cend(); ++folder) {
            if (!folder.key().endsWith(u'/')) {
                continue;
            }
            const QString path = folder.key().chopped(1);
            SyncJournalFileRecord record;
            if (!_fx->journal().getFileRecord(path, &record) || !record.isValid()
                || record._etag != _fx->remoteEtag(path)) {
                continue;
            }
            for (auto below = std::next(folder); below != remote.cend() && below.key().startsWith(folder.key());
                 ++below) {
                const bool isFolder = below.key().endsWith(u'/');
                const QString belowPath = isFolder ? below.key().chopped(1) : below.key();
                SyncJournalFileRecord belowRecord;
                if (!_fx->journal().getFileRecord(belowPath, &belowRecord) || !belowRecord.isValid()
                    || belowRecord.isDirectory() != isFolder) {
                    hidden.append(u"%1 (below %2, recorded with the server's ETag)"_s.arg(belowPath, path));
                }
            }
        }
        return hidden.join(u"; "_s);
    }

    // The journal's records of names that are on neither side: left behind, they stand for nothing a run meets.
    QStringList strayRecords()
    {
        QString error;
        const auto remote = _fx->remoteTree(&error);
        const auto local = _fx->localTree();
        QStringList stray;
        if (!error.isEmpty()) {
            return { error };
        }
        const bool listed = _fx->journal().getFilesBelowPath({}, [&](const SyncJournalFileRecord &record) {
            const QString name = record.path() + (record.isDirectory() ? u"/"_s : QString());
            if (!remote.contains(name) && !local.contains(name)) {
                stray.append(record.path());
            }
        });
        if (!listed) {
            stray.append(u"the journal could not be read"_s);
        }
        return stray;
    }

    static QJsonObject refusal(const QString &pathPattern, int status, int count)
    {
        return QJsonObject { { u"method"_s, u"DELETE"_s }, { u"path"_s, pathPattern }, { u"count"_s, count },
            { u"action"_s, u"status"_s }, { u"status"_s, status } };
    }

private Q_SLOTS:
    // P/E is removed here (empty, or with files two levels down), P perhaps moved to Q in the same run (here or by
    // the other device), and the server refuses the DELETE of E: for a while, because the other device put a file
    // into E after this run had looked, or for good. A refusal for a while is tried again and the removal reaches
    // the server (below a folder moved in the run the folder may come back here instead, whole); a folder the other
    // device changed comes back here with its file; a folder the server keeps for good comes back here whole. No
    // journal record is left for a name that is on neither side.
    void testRefusedFolderRemoval_data()
    {
        QTest::addColumn<bool>("withFiles");
        // who moved P to Q in the same run: nobody, this device, the other one
        QTest::addColumn<QString>("movedBy");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("partial");

        for (const bool withFiles : { false, true }) {
            for (const auto &movedBy : { QString(), u"here"_s, u"there"_s }) {
                for (const int status : { 500, 503, 507, 412, 403 }) {
                    for (const bool partial : { false, true }) {
                        const auto name = u"%1%2, %3, %4"_s.arg(withFiles ? u"folder with files"_s : u"empty folder"_s,
                            movedBy.isEmpty() ? QString() : u" in a folder moved "_s + movedBy, QString::number(status),
                            partial ? u"runs read the journal"_s : u"runs read the disk"_s);
                        QTest::newRow(qPrintable(name)) << withFiles << movedBy << status << partial;
                    }
                }
            }
        }
    }

    void testRefusedFolderRemoval()
    {
        QFETCH(bool, withFiles);
        QFETCH(QString, movedBy);
        const bool parentMoved = !movedBy.isEmpty();
        QFETCH(int, status);
        QFETCH(bool, partial);
        QVERIFY(_fx->mkBothDirs(u"P"_s));
        QVERIFY(_fx->mkBothDirs(u"P/E"_s));
        QVERIFY(_fx->writeBoth(u"P/p.txt"_s, "p"));
        QVERIFY(_fx->writeBoth(u"top.txt"_s, "top"));
        const QStringList files { u"f.txt"_s, u"sub/g.txt"_s };
        if (withFiles) {
            QVERIFY(_fx->mkBothDirs(u"P/E/sub"_s));
            for (const auto &file : files) {
                QVERIFY(_fx->writeBoth(u"P/E/"_s + file, file.toUtf8()));
            }
        }
        QCOMPARE(_fx->recordSyncedState(), QString());
        auto driver = std::make_unique<FolderDriver>(*_fx, partial, FolderDriver::Retries::AtOnce);

        QVERIFY(QDir(_fx->localPath(u"P/E"_s)).removeRecursively());
        driver->tracker.addTouchedPath(u"P/E"_s);
        const QString parent = parentMoved ? u"Q"_s : u"P"_s;
        if (movedBy == u"here"_s) {
            QVERIFY(QDir().rename(_fx->localPath(u"P"_s), _fx->localPath(u"Q"_s)));
            driver->tracker.addTouchedPath(u"P"_s);
            driver->tracker.addTouchedPath(u"Q"_s);
        } else if (movedBy == u"there"_s) {
            const auto reply = _server->request("MOVE", _fx->remoteUrl(u"P"_s), {},
                { { "Destination", _fx->remoteUrl(u"Q"_s).toEncoded() } });
            QCOMPARE(reply.status, 201);
        }
        const QString folder = parent + u"/E"_s;
        const QByteArray theirs = "put there by the other device";
        bool putThere = false;
        if (status == 412) {
            // the DELETE's condition carries the ETag this run saw
            connect(driver->engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &) {
                if (!std::exchange(putThere, true)) {
                    // where the server has E when this run starts to carry out what it found
                    const QString there = movedBy == u"there"_s ? u"Q/E"_s : u"P/E"_s;
                    QVERIFY(_fx->putRemote(there + u"/theirs.txt"_s, theirs, SyncFixture::defaultMtime + 70));
                }
            });
        } else {
            QVERIFY(_server->addFault(refusal(u"/Sync/[PQ]/E$"_s, status,
                status == 403 ? -1 : 1)));
        }

        const auto first = driver->run();
        QVERIFY(first.finished);
        QCOMPARE(putThere, status == 412);
        const auto refused = first.item(folder);
        QVERIFY2(refused && refused->_status != SyncFileItem::Success, qPrintable(first.tuples().join(u'\n')));
        QCOMPARE(hiddenFromTheNextRun(), QString());

        QStringList errors;
        bool settled = false;
        for (int i = 0; i < 5 && !settled; ++i) {
            const auto next = driver->run();
            QVERIFY(next.finished);
            for (const auto &item : next.completed) {
                if (!item->_errorString.isEmpty() && item->_status != SyncFileItem::Conflict
                    && item->_status != SyncFileItem::FileIgnored) {
                    errors.append(item->_path + u": "_s + item->_errorString);
                }
            }
            _fx->journal().wipeErrorBlacklist();
            QVERIFY2(hiddenFromTheNextRun().isEmpty(),
                qPrintable(u"after run %1: %2"_s.arg(i + 2).arg(hiddenFromTheNextRun())));
            settled = next.success && next.followUp == NoFollowUp;
        }
        QVERIFY2(settled, qPrintable(errors.join(u'\n')));

        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        const auto local = _fx->localTree();
        QCOMPARE(local.value(parent + u"/p.txt"_s, "<missing>"), QByteArray("p"));
        QVERIFY(!remote.contains(parentMoved ? u"P/"_s : u"Q/"_s));
        if (status == 412) {
            // the other device's file is on both sides, with its folder
            QCOMPARE(local.value(folder + u"/theirs.txt"_s, "<missing>"), theirs);
            QCOMPARE(remote.value(folder + u"/theirs.txt"_s, "<missing>"), theirs);
        } else if (status == 403) {
            // the server keeps the folder: it is back here, whole
            QVERIFY(local.contains(folder + u'/'));
            for (const auto &file : withFiles ? files : QStringList()) {
                QCOMPARE(local.value(folder + u'/' + file, "<missing>"), file.toUtf8());
                QCOMPARE(remote.value(folder + u'/' + file, "<missing>"), file.toUtf8());
            }
        } else if (!parentMoved) {
            // tried again: the removal reached the server
            QVERIFY2(!remote.contains(folder + u'/'), qPrintable(errors.join(u'\n')));
            QVERIFY(!local.contains(folder + u'/'));
        } else if (remote.contains(folder + u'/')) {
            // found anew below the new name of its folder, as the server holds it: back here, whole
            for (const auto &file : withFiles ? files : QStringList()) {
                QCOMPARE(local.value(folder + u'/' + file, "<missing>"), file.toUtf8());
            }
        }
        QCOMPARE(_fx->checkInSync(), QString());
        QCOMPARE(strayRecords(), QStringList());
    }

    // A file removed here whose DELETE the server forbids comes back here as the server holds it, with what the
    // other device wrote into it; the run after that is clean.
    void testForbiddenFileRemovalRestoresTheFile_data()
    {
        QTest::addColumn<bool>("partial");
        QTest::addColumn<bool>("changedThere");

        QTest::newRow("runs read the disk") << false << false;
        QTest::newRow("runs read the journal") << true << false;
        QTest::newRow("written by the other device after this run looked") << false << true;
    }

    void testForbiddenFileRemovalRestoresTheFile()
    {
        QFETCH(bool, partial);
        QFETCH(bool, changedThere);
        QVERIFY(_fx->mkBothDirs(u"P"_s));
        QVERIFY(_fx->writeBoth(u"P/f.txt"_s, "f"));
        QVERIFY(_fx->writeBoth(u"P/p.txt"_s, "p"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        auto driver = std::make_unique<FolderDriver>(*_fx, partial, FolderDriver::Retries::AtOnce);
        QVERIFY(_fx->removeLocal(u"P/f.txt"_s));
        driver->tracker.addTouchedPath(u"P/f.txt"_s);
        QVERIFY(_server->addFault(refusal(u"/Sync/P/f\\.txt$"_s, 403, -1)));
        const QByteArray theirs = "written by the other device";
        bool written = false;
        connect(driver->engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &) {
            if (changedThere && !std::exchange(written, true)) {
                QVERIFY(_fx->putRemote(u"P/f.txt"_s, theirs, SyncFixture::defaultMtime + 90));
            }
        });

        const auto first = driver->run();
        QVERIFY(first.finished);
        const auto refused = first.item(u"P/f.txt"_s);
        QVERIFY(refused);
        QCOMPARE(refused->_status, SyncFileItem::SoftError);
        QCOMPARE(refused->_errorString,
            u"The server does not allow deleting P/f.txt; it is restored here in the next sync."_s);
        QCOMPARE(hiddenFromTheNextRun(), QString());

        QStringList errors;
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        QCOMPARE(_fx->localTree().value(u"P/f.txt"_s, "<missing>"), changedThere ? theirs : QByteArray("f"));
        QCOMPARE(_fx->checkInSync(), QString());
        const auto again = driver->run();
        QVERIFY(again.success);
        QCOMPARE(again.tuples(), QStringList());
    }

    // P is moved to Q here and P/E removed in the same run; the server holds the DELETE of Q/E without an answer.
    // Meanwhile the journal must not record Q with the server's ETag: any job's commit keeps what it holds then, and
    // a program that ends there (killed, the machine off) would never list Q again, nor find E in it. Let go, the
    // removal reaches the server, and both sides end equal.
    void testFolderAboveAHeldRemovalIsListedAgain_data()
    {
        QTest::addColumn<bool>("partial");

        QTest::newRow("runs read the disk") << false;
        QTest::newRow("runs read the journal") << true;
    }

    void testFolderAboveAHeldRemovalIsListedAgain()
    {
        QFETCH(bool, partial);
        QVERIFY(_fx->mkBothDirs(u"P"_s));
        QVERIFY(_fx->mkBothDirs(u"P/E"_s));
        QVERIFY(_fx->writeBoth(u"P/p.txt"_s, "p"));
        QVERIFY(_fx->writeBoth(u"P/E/e.txt"_s, "e"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        auto driver = std::make_unique<FolderDriver>(*_fx, partial, FolderDriver::Retries::AtOnce);
        QVERIFY(QDir(_fx->localPath(u"P/E"_s)).removeRecursively());
        QVERIFY(QDir().rename(_fx->localPath(u"P"_s), _fx->localPath(u"Q"_s)));
        for (const auto &path : { u"P"_s, u"P/E"_s, u"Q"_s }) {
            driver->tracker.addTouchedPath(path);
        }
        QVERIFY(_server->addFault(QJsonObject { { u"method"_s, u"DELETE"_s }, { u"path"_s, u"/Sync/Q/E$"_s },
            { u"count"_s, 1 }, { u"action"_s, u"silent"_s } }));

        // looks at the journal once the server holds the DELETE, then lets it go
        QString whileHeld = u"<the DELETE never came>"_s;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, this, [&] {
            const auto requests = _server->requests();
            for (const auto &value : requests) {
                const auto request = value.toObject();
                if (request.value(u"method"_s).toString() == u"DELETE"_s
                    && request.value(u"decoded_path"_s).toString().endsWith(u"/Sync/Q/E"_s)) {
                    watch.stop();
                    whileHeld = hiddenFromTheNextRun();
                    QVERIFY(_server->clearFaults());
                    return;
                }
            }
        });
        watch.start();
        const auto first = driver->run();
        QVERIFY(first.finished);
        QCOMPARE(whileHeld, QString());

        QStringList errors;
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        QCOMPARE(hiddenFromTheNextRun(), QString());
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QVERIFY(!remote.contains(u"P/"_s));
        // let go, the removal reached the server
        QVERIFY(!remote.contains(u"Q/E/"_s));
        QCOMPARE(_fx->localTree().value(u"Q/p.txt"_s, "<missing>"), QByteArray("p"));
        QCOMPARE(_fx->checkInSync(), QString());
        QCOMPARE(strayRecords(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestRefusedRemovals)
#include "testrefusedremovals.moc"
