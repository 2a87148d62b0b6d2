// The decision for each name of a discovery run, end to end: a journal as a finished sync left it, a real local
// tree and the test server, walked by the real directory jobs. The tables give the instruction, direction, status
// and message discovery reports for every combination the tests arrange.

#include "syncfixture.h"
#include "syncserversuite.h"

#include "discovery.h"
#include "filesystem.h"
#include "rodid_vio_local.h"
#include "syncengine.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSet>
#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

// PROPFIND requests with the given depth whose decoded path ends with pathEnd.
int propfinds(BrelmontTestServer &server, const QString &pathEnd, const QString &depth)
{
    int count = 0;
    const auto all = server.requests();
    for (const auto &value : all) {
        const auto entry = value.toObject();
        if (entry.value(u"method"_s).toString() != u"PROPFIND"_s
            || !entry.value(u"decoded_path"_s).toString().endsWith(pathEnd)) {
            continue;
        }
        const auto headers = entry.value(u"headers"_s).toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            if (it.key().compare(u"Depth"_s, Qt::CaseInsensitive) == 0 && it.value().toString() == depth) {
                ++count;
            }
        }
    }
    return count;
}

QJsonObject permissionsConfig(const QMap<QString, QString> &letters)
{
    QJsonObject table;
    for (auto it = letters.cbegin(); it != letters.cend(); ++it) {
        // "." is the synchronised folder itself
        table.insert(it.key() == u"."_s ? u"/Sync"_s : u"/Sync/"_s + it.key(), it.value());
    }
    return { { u"permissions"_s, QJsonObject { { u"alice"_s, table } } } };
}

// The item that renames something to target; null when there is none.
SyncFileItemPtr renameTo(const SyncFixture::Run &run, const QString &target)
{
    for (const auto &item : run.items) {
        if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_RENAME && item->_renameTarget == target) {
            return item;
        }
    }
    return {};
}

} // namespace

class TestDiscoveryDecisions : public SyncServerSuite
{
    Q_OBJECT

public:
    TestDiscoveryDecisions()
        : SyncServerSuite({})
    {
    }

private:
    // A/a1.txt, A/a2.txt, B/b1.txt and top.txt on both sides, recorded as synchronised.
    void makeSyncedTree()
    {
        QVERIFY(_fx->mkBothDirs(u"A"_s));
        QVERIFY(_fx->mkBothDirs(u"B"_s));
        QVERIFY(_fx->writeBoth(u"A/a1.txt"_s, "a1"));
        QVERIFY(_fx->writeBoth(u"A/a2.txt"_s, "a2"));
        QVERIFY(_fx->writeBoth(u"B/b1.txt"_s, "b1"));
        QVERIFY(_fx->writeBoth(u"top.txt"_s, "top"));
        QCOMPARE(_fx->recordSyncedState(), QString());
    }

    // Rewrites one journal row.
    bool editRecord(const QString &path, const std::function<void(SyncJournalFileRecord &)> &edit)
    {
        SyncJournalFileRecord record;
        if (!_fx->journal().getFileRecord(path, &record) || !record.isValid()) {
            return false;
        }
        edit(record);
        return bool(_fx->journal().setFileRecord(record));
    }

    static void verifyCompleted(const SyncFixture::Run &run)
    {
        QVERIFY2(run.fatalError.isEmpty(), qPrintable(run.fatalError));
        QVERIFY(!run.timedOut);
        QVERIFY(run.finished);
        QCOMPARE(run.finishedSignals, 1);
    }

    // Moves a file on the local disk keeping its inode, size and time.
    bool moveLocal(const QString &from, const QString &to)
    {
        return QFile::rename(_fx->localPath(from), _fx->localPath(to));
    }

    bool moveRemote(const QString &from, const QString &to)
    {
        const auto reply = _server->request("MOVE", _fx->remoteUrl(from), {},
            { { "Destination", _fx->remoteUrl(to).toEncoded() }, { "Overwrite", "F" } });
        return reply.status >= 200 && reply.status < 300;
    }

private slots:
    // --- the outcome tables: journal record x server entry x local entry -------------------------------------

    void testOutcomes_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QStringList>("expected");

        // server side
        QTest::newRow("server: file became a folder")
            << u"server type change"_s << QStringList { u"top.txt: TYPE_CHANGE Down"_s };
        QTest::newRow("server: only the time changed")
            << u"server time only"_s << QStringList { u"top.txt: UPDATE_METADATA Down"_s };
        QTest::newRow("server: permissions changed")
            << u"server permissions"_s << QStringList { u"top.txt: UPDATE_METADATA Down"_s };
        QTest::newRow("server: file id changed")
            << u"server file id"_s << QStringList { u"top.txt: UPDATE_METADATA Down"_s };
        QTest::newRow("server: no longer readable") << u"server no G"_s << QStringList { u"top.txt: REMOVE Down"_s };
        QTest::newRow("server: new and not readable")
            << u"server new no G"_s << QStringList { u"new.txt: IGNORE Down"_s };
        QTest::newRow("server: changed, gone locally")
            << u"server changed local gone"_s << QStringList { u"top.txt: NEW Down"_s };
        // local side
        QTest::newRow("local: file became a folder")
            << u"local type change"_s << QStringList { u"top.txt: TYPE_CHANGE Up"_s, u"top.txt/x: NEW Up"_s };
        QTest::newRow("local: time lost, same size")
            << u"local time zero"_s << QStringList { u"top.txt: UPDATE_METADATA Down"_s };
        QTest::newRow("local: touched mail, same bytes")
            << u"eml touched"_s << QStringList { u"m.EML: UPDATE_METADATA Up"_s };
        QTest::newRow("local: mail really changed") << u"eml changed"_s << QStringList { u"m.EML: SYNC Up"_s };
        QTest::newRow("local: inode changed only")
            << u"local inode"_s << QStringList { u"top.txt: UPDATE_METADATA Down"_s };
        QTest::newRow("local: removed, server has ignored files below")
            << u"local removed ignored children"_s << QStringList();
        QTest::newRow("both: gone, journal row left") << u"stale"_s << QStringList();
        QTest::newRow("local: new file in a folder deleted on the server")
            << u"new in deleted"_s
            << QStringList { u"B: REMOVE Down"_s, u"B/b1.txt: REMOVE Down"_s, u"B/new.txt: REMOVE Down"_s };
    }

    void testOutcomes()
    {
        QFETCH(QString, scene);
        QFETCH(QStringList, expected);
        makeSyncedTree();

        if (scene == u"server type change"_s) {
            QVERIFY(_fx->removeRemote(u"top.txt"_s));
            QVERIFY(_fx->mkRemoteDir(u"top.txt"_s));
        } else if (scene == u"server time only"_s) {
            QVERIFY(editRecord(u"top.txt"_s, [](auto &r) { r._modtime -= 100; }));
            // the disk keeps the journal's old time: only the server's time is new
            QVERIFY(FileSystem::setModTime(_fx->localPath(u"top.txt"_s), SyncFixture::defaultMtime - 100));
        } else if (scene == u"server permissions"_s) {
            QVERIFY(_server->setConfig(permissionsConfig({ { u"top.txt"_s, u"RGDNV"_s } })));
        } else if (scene == u"server file id"_s) {
            QVERIFY(editRecord(u"top.txt"_s, [](auto &r) { r._fileId = "00000999ocinstance"; }));
        } else if (scene == u"server no G"_s) {
            QVERIFY(_server->setConfig(permissionsConfig({ { u"top.txt"_s, u"RDNVW"_s } })));
        } else if (scene == u"server new no G"_s) {
            QVERIFY(_fx->putRemote(u"new.txt"_s));
            QVERIFY(_server->setConfig(permissionsConfig({ { u"new.txt"_s, u"RDNVW"_s } })));
        } else if (scene == u"server changed local gone"_s) {
            QVERIFY(_fx->putRemote(u"top.txt"_s, "newer"));
            QVERIFY(_fx->removeLocal(u"top.txt"_s));
        } else if (scene == u"local type change"_s) {
            QVERIFY(_fx->removeLocal(u"top.txt"_s));
            QVERIFY(_fx->writeLocal(u"top.txt/x"_s));
        } else if (scene == u"local time zero"_s) {
            QVERIFY(FileSystem::setModTime(_fx->localPath(u"top.txt"_s), 0));
        } else if (scene.startsWith(u"eml"_s)) {
            QVERIFY(_fx->writeBoth(u"m.EML"_s, "mail"));
            QCOMPARE(_fx->recordSyncedState(), QString());
            QVERIFY(_fx->writeLocal(
                u"m.EML"_s, scene == u"eml touched"_s ? "mail" : "MAIL", SyncFixture::defaultMtime + 60));
        } else if (scene == u"local inode"_s) {
            QVERIFY(editRecord(u"top.txt"_s, [](auto &r) { r._inode += 7; }));
        } else if (scene == u"local removed ignored children"_s) {
            QVERIFY(editRecord(u"top.txt"_s, [](auto &r) { r._ignoredChildrenRemote = true; }));
            QVERIFY(_fx->removeLocal(u"top.txt"_s));
        } else if (scene == u"stale"_s) {
            QVERIFY(_fx->removeLocal(u"top.txt"_s));
            QVERIFY(_fx->removeRemote(u"top.txt"_s));
        } else if (scene == u"new in deleted"_s) {
            QVERIFY(_fx->removeRemote(u"B"_s));
            QVERIFY(_fx->writeLocal(u"B/new.txt"_s));
        }

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        auto tuples = run.tuples();
        // the parent of a changed name reports its own metadata update; not what these rows are about
        tuples.removeIf([](const QString &t) { return t.startsWith(u"A: "_s) || t == u"B: UPDATE_METADATA Down"_s; });
        QCOMPARE(tuples, expected);

        if (scene == u"stale"_s) {
            SyncJournalFileRecord record;
            QVERIFY(_fx->journal().getFileRecord(u"top.txt"_s, &record));
            QVERIFY(!record.isValid());
        } else if (scene == u"new in deleted"_s) {
            QCOMPARE(run.item(u"B/new.txt"_s)->_synchronizationOptions,
                SyncFileItem::SynchronizationOptions::MoveToClientTrashBin);
        }
    }

    // A folder deleted on the disk while the server added a file to it: the removal would delete on the server
    // what this client never saw. The folder stays on the server and the new file comes down.
    void testServerAdditionInFolderDeletedLocally()
    {
        makeSyncedTree();
        QVERIFY(_fx->removeLocal(u"B"_s));
        QVERIFY(_fx->putRemote(u"B/new.txt"_s, "from the server"));

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        QCOMPARE(run.tuples(), (QStringList { u"B: NEW Down"_s, u"B/b1.txt: REMOVE Up"_s, u"B/new.txt: NEW Down"_s }));

        auto engine = _fx->makeEngine();
        const auto synced = _fx->runEngine(*engine);
        QVERIFY(synced.success);
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(u"B/new.txt"_s), QByteArray("from the server"));
        QVERIFY(!remote.contains(u"B/b1.txt"_s));
        QCOMPARE(_fx->localTree().value(u"B/new.txt"_s), QByteArray("from the server"));
    }

    // --- changed or new on both sides -------------------------------------------------------------------------

    void testBothSides_data()
    {
        QTest::addColumn<bool>("checksums");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<QByteArray>("localContent");
        QTest::addColumn<QString>("expected");

        // Same size and time alone never make two files equal: the conflict download compares the bytes.
        QTest::newRow("new both, same bytes, checksum")
            << true << false << QByteArray("same") << u"f.txt: CONFLICT None"_s;
        QTest::newRow("new both, other bytes, checksum")
            << true << false << QByteArray("SAME") << u"f.txt: CONFLICT None"_s;
        QTest::newRow("new both, same bytes, no checksum")
            << false << false << QByteArray("same") << u"f.txt: CONFLICT None"_s;
        QTest::newRow("new both, other bytes, no checksum")
            << false << false << QByteArray("SAME") << u"f.txt: CONFLICT None"_s;
        QTest::newRow("changed both, same size and time, checksum")
            << true << true << QByteArray("SAME") << u"f.txt: CONFLICT None"_s;
        QTest::newRow("changed both, same size and time, no checksum")
            << false << true << QByteArray("SAME") << u"f.txt: CONFLICT None"_s;
    }

    void testBothSides()
    {
        QFETCH(bool, checksums);
        QFETCH(bool, synced);
        QFETCH(QByteArray, localContent);
        QFETCH(QString, expected);

        if (!checksums) {
            QVERIFY(_server->setConfig({ { u"listing_checksums"_s, false } }));
        }
        if (synced) {
            QVERIFY(_fx->writeBoth(u"f.txt"_s, "old"));
            QCOMPARE(_fx->recordSyncedState(), QString());
        }
        const qint64 later = SyncFixture::defaultMtime + 500;
        QVERIFY(_fx->putRemote(u"f.txt"_s, "same", later));
        QVERIFY(_fx->writeLocal(u"f.txt"_s, localContent, later));

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        QCOMPARE(run.tuples(), QStringList { expected });
    }

    // Nothing may end with one side's content silently never synchronised: two new files with the same size and
    // time but other bytes, on a server without checksums, both survive a whole run.
    void testSameSizeAndTimeKeepsBothContents()
    {
        QVERIFY(_server->setConfig({ { u"listing_checksums"_s, false } }));
        QVERIFY(_fx->putRemote(u"f.txt"_s, "server"));
        QVERIFY(_fx->writeLocal(u"f.txt"_s, "client"));

        auto engine = _fx->makeEngine();
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QVERIFY(run.success);
        const auto local = _fx->localTree();
        QCOMPARE(local.value(u"f.txt"_s), QByteArray("server"));
        QVERIFY2(local.values().contains(QByteArray("client")), "the local content is kept in a conflict copy");

        // and a file new on both sides with the same bytes needs no copy
        QVERIFY(_fx->putRemote(u"g.txt"_s, "equal"));
        QVERIFY(_fx->writeLocal(u"g.txt"_s, "equal"));
        const auto again = _fx->runEngine(*engine);
        QVERIFY(again.success);
        const auto after = _fx->localTree();
        QCOMPARE(std::count(after.cbegin(), after.cend(), QByteArray("equal")), 1);
    }

    // A record whose local state was read in the second of the file's last write (or before it) does not vouch for a
    // file of its size and time: a save within that second keeps both. The content decides, against the record's
    // checksum; one that cannot be compared counts as changed. Every other record vouches as before, with no read.
    void testRecordOfTheFilesOwnSecond_data()
    {
        QTest::addColumn<qint64>("seenAfterWrite");
        QTest::addColumn<QByteArray>("localContent");
        QTest::addColumn<bool>("recordChecksum");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("expected");

        const QByteArray same("top");
        const QByteArray other("TOP");
        QTest::newRow("read a second after the write") << qint64(1) << other << true << QString() << QStringList();
        QTest::newRow("read at an unknown time (an older journal)")
            << qint64(-SyncFixture::defaultMtime) << other << true << QString() << QStringList();
        QTest::newRow("read in the write's second, same content")
            << qint64(0) << same << true << QString() << QStringList { u"top.txt: UPDATE_METADATA Down"_s };
        QTest::newRow("read in the write's second, another save")
            << qint64(0) << other << true << QString() << QStringList { u"top.txt: SYNC Up"_s };
        QTest::newRow("read before the write's second, another save")
            << qint64(-5) << other << true << QString() << QStringList { u"top.txt: SYNC Up"_s };
        QTest::newRow("read in the write's second, no checksum to compare")
            << qint64(0) << same << false << QString() << QStringList { u"top.txt: SYNC Up"_s };
        QTest::newRow("another save, changed on the server too")
            << qint64(0) << other << true << u"changed"_s << QStringList { u"top.txt: CONFLICT None"_s };
        QTest::newRow("same content, changed on the server")
            << qint64(0) << same << true << u"changed"_s << QStringList { u"top.txt: SYNC Down"_s };
        QTest::newRow("another save, removed on the server")
            << qint64(0) << other << true << u"removed"_s << QStringList { u"top.txt: NEW Up"_s };
        QTest::newRow("same content, removed on the server")
            << qint64(0) << same << true << u"removed"_s << QStringList { u"top.txt: REMOVE Down"_s };
        // the server's file comes down at its new name, the save goes up at the old one
        const QStringList bothKept { u"moved.txt: NEW Down"_s, u"top.txt: NEW Up"_s };
        QTest::newRow("another save, renamed on the server") << qint64(0) << other << true << u"renamed"_s << bothKept;
        QTest::newRow("same content, renamed on the server")
            << qint64(0) << same << true << u"renamed"_s << QStringList { u"top.txt: RENAME Down"_s };
        // moved here: the content proves the move, and without a checksum it is a new file and a removal
        QTest::newRow("same content, moved here")
            << qint64(0) << same << true << u"moved here"_s << QStringList { u"top.txt: RENAME Up"_s };
        const QStringList newAndRemoved { u"moved.txt: NEW Up"_s, u"top.txt: REMOVE Up"_s };
        QTest::newRow("moved here, no checksum to compare")
            << qint64(0) << same << false << u"moved here"_s << newAndRemoved;
    }

    void testRecordOfTheFilesOwnSecond()
    {
        QFETCH(qint64, seenAfterWrite);
        QFETCH(QByteArray, localContent);
        QFETCH(bool, recordChecksum);
        QFETCH(QString, change);
        QFETCH(QStringList, expected);
        makeSyncedTree();

        QVERIFY(editRecord(u"top.txt"_s, [&](auto &r) {
            r._localSeenAt = r._modtime + seenAfterWrite;
            if (!recordChecksum) {
                r._checksumHeader.clear();
            }
        }));
        QVERIFY(_fx->writeLocal(u"top.txt"_s, localContent));
        if (change == u"changed"_s) {
            QVERIFY(_fx->putRemote(u"top.txt"_s, "newer"));
        } else if (change == u"removed"_s) {
            QVERIFY(_fx->removeRemote(u"top.txt"_s));
        } else if (change == u"renamed"_s) {
            QVERIFY(moveRemote(u"top.txt"_s, u"moved.txt"_s));
        } else if (change == u"moved here"_s) {
            QVERIFY(moveLocal(u"top.txt"_s, u"moved.txt"_s));
        }

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        auto tuples = run.tuples();
        tuples.removeIf([](const QString &t) { return t.startsWith(u"A"_s) || t.startsWith(u"B"_s); });
        QCOMPARE(tuples, expected);

        if (expected == QStringList { u"top.txt: UPDATE_METADATA Down"_s }) {
            // the run writes the record again with its own time, and the next one reads the file no more
            auto engine = _fx->makeEngine();
            QVERIFY(_fx->runEngine(*engine).success);
            SyncJournalFileRecord record;
            QVERIFY(_fx->journal().getFileRecord(u"top.txt"_s, &record));
            QVERIFY(record.timeVouchesForContent());
            QCOMPARE(_fx->runDiscovery().tuples(), QStringList());
        }
    }

    // An upload that reached the server before its result was recorded is not taken for a conflict; the upload
    // record counts only when the server's checksum is that of the recorded content. A server copy of the same
    // size and time with other bytes is a conflict, and nothing of it is recorded as in sync.
    void testUploadRecord_data()
    {
        QTest::addColumn<bool>("synced");
        QTest::addColumn<QByteArray>("serverContent");
        QTest::addColumn<QString>("expected");

        QTest::newRow("changed both, the server holds the recorded upload")
            << true << QByteArray("uploaded") << u"f.txt: NONE Up"_s;
        QTest::newRow("new both, the server holds the recorded upload")
            << false << QByteArray("uploaded") << u"f.txt: NONE Up"_s;
        QTest::newRow("changed both, the server holds other bytes")
            << true << QByteArray("UPLOADED") << u"f.txt: CONFLICT None"_s;
        QTest::newRow("new both, the server holds other bytes")
            << false << QByteArray("UPLOADED") << u"f.txt: CONFLICT None"_s;
    }

    void testUploadRecord()
    {
        QFETCH(bool, synced);
        QFETCH(QByteArray, serverContent);
        QFETCH(QString, expected);

        QByteArray journalEtag;
        if (synced) {
            QVERIFY(_fx->writeBoth(u"f.txt"_s, "old"));
            QCOMPARE(_fx->recordSyncedState(), QString());
            journalEtag = _fx->remoteEtag(u"f.txt"_s);
        }
        const qint64 later = SyncFixture::defaultMtime + 500;
        QVERIFY(_fx->writeLocal(u"f.txt"_s, "uploaded", later));
        QVERIFY(_fx->putRemote(u"f.txt"_s, serverContent, later));
        // the record of an upload of the local file as it is now
        SyncJournalDb::UploadInfo info;
        info._valid = true;
        info._modtime = later;
        info._size = 8;
        info._contentChecksum = "SHA1:" + QCryptographicHash::hash("uploaded", QCryptographicHash::Sha1).toHex();
        _fx->journal().setUploadInfo(u"f.txt"_s, info);
        const QByteArray serverEtag = _fx->remoteEtag(u"f.txt"_s);

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        QCOMPARE(run.tuples(true), QStringList { expected });
        SyncJournalFileRecord record;
        QVERIFY(_fx->journal().getFileRecord(u"f.txt"_s, &record));
        if (serverContent == "uploaded") {
            QCOMPARE(record._etag, serverEtag);
            return;
        }
        // the journal does not take the server's version for the local one
        QCOMPARE(record.isValid(), synced);
        QCOMPARE(record._etag, journalEtag);

        // and a whole run keeps both: the server's bytes under the name, the local ones in a conflict copy
        auto engine = _fx->makeEngine();
        const auto whole = _fx->runEngine(*engine);
        QVERIFY(whole.finished);
        QVERIFY2(whole.success, qPrintable(whole.errors.join(u"\n"_s)));
        const auto local = _fx->localTree();
        QCOMPARE(local.value(u"f.txt"_s), serverContent);
        QVERIFY2(local.values().contains(QByteArray("uploaded")), "the local content is kept in a conflict copy");
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(u"f.txt"_s), serverContent);
    }

    // The upload of a new file is refused because the other device put the same bytes there while the run went on;
    // then the user puts an older version of the file in its place. The refused upload is no upload that arrived:
    // the next run keeps both versions, the other device's under the name and the user's in a conflict copy,
    // instead of taking the server's file for this device's and replacing it.
    void testRefusedUploadIsNoUploadRecord()
    {
        const qint64 made = SyncFixture::defaultMtime + 500;
        QVERIFY(_fx->writeLocal(u"f.txt"_s, "both made this", made));
        auto engine = _fx->makeEngine();
        bool putThere = false;
        connect(engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &) {
            if (!std::exchange(putThere, true)) {
                QVERIFY(_fx->putRemote(u"f.txt"_s, "both made this", made));
            }
        });
        const auto refused = _fx->runEngine(*engine);
        QVERIFY(refused.finished);
        QVERIFY(putThere);
        const auto item = refused.item(u"f.txt"_s);
        QVERIFY2(item && item->_status != SyncFileItem::Success && item->_httpResultCode == 412,
            qPrintable(refused.tuples().join(u'\n')));

        QVERIFY(_fx->writeLocal(u"f.txt"_s, "an older version", SyncFixture::defaultMtime + 100));
        _fx->journal().wipeErrorBlacklist();
        auto next = _fx->makeEngine();
        const auto after = _fx->runEngine(*next);
        QVERIFY(after.finished);
        QVERIFY2(after.success, qPrintable(after.errors.join(u"\n"_s)));
        const auto local = _fx->localTree();
        QCOMPARE(local.value(u"f.txt"_s), QByteArray("both made this"));
        QCOMPARE(SyncFixture::conflictCopies(local).values(), QList<QByteArray> { "an older version" });
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(u"f.txt"_s), QByteArray("both made this"));
    }

    // --- permissions ------------------------------------------------------------------------------------------

    void testPermissions_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("removed without D")
            << u"remove"_s << QStringList { u"top.txt: NEW Down, Not allowed to remove, restoring"_s };
        QTest::newRow("new file without C")
            << u"new file"_s
            << QStringList {
                   u"A/n.txt: IGNORE Up, Not allowed because you don't have permission to add files in that folder"_s
               };
        QTest::newRow("new folder without K")
            << u"new folder"_s
            << QStringList {
                   u"A/N: IGNORE Up, Not allowed because you don't have permission to add subfolders to that folder"_s
               };
        QTest::newRow("changed without W")
            << u"changed"_s
            << QStringList {
                   u"top.txt: CONFLICT Down, Not allowed to upload this file because it is read-only on the server, restoring"_s
               };
        QTest::newRow("folder removed without D") << u"remove folder"_s
                                                  << QStringList { u"A: NEW Down, Not allowed to remove, restoring"_s,
                                                         u"A/a1.txt: NEW Down, Not allowed to remove, restoring"_s,
                                                         u"A/a2.txt: NEW Down, Not allowed to remove, restoring"_s };
    }

    void testPermissions()
    {
        QFETCH(QString, scene);
        QFETCH(QStringList, expected);
        makeSyncedTree();

        static const QMap<QString, std::pair<QString, QString>> letters {
            { u"remove"_s, { u"top.txt"_s, u"RGNVW"_s } },
            { u"new file"_s, { u"A"_s, u"RGDNVK"_s } },
            { u"new folder"_s, { u"A"_s, u"RGDNVC"_s } },
            { u"changed"_s, { u"top.txt"_s, u"RGDNV"_s } },
            { u"remove folder"_s, { u"A"_s, u"RGNVCK"_s } },
        };
        const auto [path, granted] = letters.value(scene);
        QVERIFY(_server->setConfig(permissionsConfig({ { path, granted } })));
        // the journal knows the letters the server has now
        QCOMPARE(_fx->recordSyncedState(), QString());

        if (scene == u"remove"_s) {
            QVERIFY(_fx->removeLocal(u"top.txt"_s));
        } else if (scene == u"new file"_s) {
            QVERIFY(_fx->writeLocal(u"A/n.txt"_s));
        } else if (scene == u"new folder"_s) {
            QVERIFY(_fx->writeLocal(u"A/N/inner.txt"_s));
        } else if (scene == u"changed"_s) {
            QVERIFY(_fx->writeLocal(u"top.txt"_s, "edited!", SyncFixture::defaultMtime + 60));
        } else if (scene == u"remove folder"_s) {
            QVERIFY(_fx->removeLocal(u"A"_s));
        }

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        QCOMPARE(run.tuples(), expected);

        if (scene == u"changed"_s) {
            // the restored item describes the server's version
            const auto item = run.item(u"top.txt"_s);
            QCOMPARE(item->_size, qint64(3));
            QCOMPARE(item->_modtime, SyncFixture::defaultMtime);
            QVERIFY(item->_isRestoration);
        } else if (scene == u"new folder"_s) {
            QVERIFY(!run.item(u"A/N/inner.txt"_s));
        }
    }

    // --- renames ----------------------------------------------------------------------------------------------

    void testServerRename_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("probes");

        // the old name sorts first: its removal is known when the new name comes, no probe is needed
        QTest::newRow("old path seen first") << u"A/a1.txt"_s << u"A/b.txt"_s << 0;
        // the new name comes first: one probe asks the server whether the old path is gone
        QTest::newRow("new path seen first") << u"A/a2.txt"_s << u"A/0.txt"_s << 1;
        // the two folders are walked in parallel: whether a probe is needed depends on which comes first
        QTest::newRow("into another folder") << u"A/a1.txt"_s << u"B/moved.txt"_s << -1;
    }

    void testServerRename()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, probes);
        makeSyncedTree();
        QVERIFY(moveRemote(from, to));
        QVERIFY(_server->clearRequests());

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        const auto item = renameTo(run, to);
        QVERIFY(item);
        QCOMPARE(SyncFixture::Run::tuple(*item), from + u": RENAME Down"_s);
        QVERIFY(!run.item(to));
        // the removal of the old path is withdrawn; the folders only take the server's new etags
        auto tuples = run.tuples();
        tuples.removeIf(
            [](const QString &t) { return t == u"A: UPDATE_METADATA Down"_s || t == u"B: UPDATE_METADATA Down"_s; });
        QCOMPARE(tuples, QStringList { from + u": RENAME Down"_s });
        if (probes >= 0) {
            QCOMPARE(propfinds(*_server, u"/Sync/"_s + from, u"0"_s), probes);
        }
    }

    void testServerRenameOfLocallyChangedFileIsADownload()
    {
        makeSyncedTree();
        QVERIFY(moveRemote(u"A/a1.txt"_s, u"A/b.txt"_s));
        QVERIFY(_fx->writeLocal(u"A/a1.txt"_s, "a1", SyncFixture::defaultMtime + 30));

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        QCOMPARE(SyncFixture::Run::tuple(*run.item(u"A/b.txt"_s)), u"A/b.txt: NEW Down"_s);
        QCOMPARE(SyncFixture::Run::tuple(*run.item(u"A/a1.txt"_s)), u"A/a1.txt: NEW Up"_s);
    }

    void testLocalRename_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("letters"); // path=letters
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("probes");

        QTest::newRow("in place, old name first")
            << u"A/a1.txt"_s << u"A/b.txt"_s << QStringList() << QStringList { u"A/a1.txt: RENAME Up"_s } << 0;
        QTest::newRow("in place, new name first, one probe")
            << u"A/a2.txt"_s << u"A/0.txt"_s << QStringList() << QStringList { u"A/a2.txt: RENAME Up"_s } << 1;
        QTest::newRow("in place with N but no V")
            << u"A/a1.txt"_s << u"A/b.txt"_s << QStringList { u"A/a1.txt=RGDNW"_s }
            << QStringList { u"A/a1.txt: RENAME Up"_s } << 0;
        QTest::newRow("in place without N: new upload, old removed")
            << u"A/a1.txt"_s << u"A/b.txt"_s << QStringList { u"A/a1.txt=RGDVW"_s }
            << QStringList { u"A/a1.txt: REMOVE Up"_s, u"A/b.txt: NEW Up"_s } << 0;
        QTest::newRow("to the root needs V") << u"A/a1.txt"_s << u"moved.txt"_s << QStringList { u"A/a1.txt=RGDNW"_s }
                                             << QStringList { u"A/a1.txt: REMOVE Up"_s, u"moved.txt: NEW Up"_s } << 0;
        // the source's removal was already decided: it is taken back and the source listed again next time
        QTest::newRow("into a folder without C, source seen first")
            << u"top.txt"_s << u"B/moved.txt"_s << QStringList { u"B=RGDNVK"_s }
            << QStringList { u"B/moved.txt: IGNORE Up, Not allowed because you don't have permission to add files in that folder"_s }
            << 0;
        // the source comes later: its removal is turned into a restoration
        QTest::newRow("into a folder without C, source seen later")
            << u"B/b1.txt"_s << u"moved.txt"_s << QStringList { u".=RGDNVK"_s }
            << QStringList { u"B/b1.txt: NEW Down, Moved to invalid target, restoring"_s,
                   u"moved.txt: IGNORE Up, Not allowed because you don't have permission to add files in that folder"_s }
            << 0;
        QTest::newRow("copied, not moved")
            << u""_s << u"A/copy.txt"_s << QStringList() << QStringList { u"A/copy.txt: NEW Up"_s } << 0;
    }

    void testLocalRename()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, letters);
        QFETCH(QStringList, expected);
        QFETCH(int, probes);
        makeSyncedTree();
        QMap<QString, QString> table;
        for (const auto &entry : letters) {
            table.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        }
        if (!table.isEmpty()) {
            QVERIFY(_server->setConfig(permissionsConfig(table)));
            QCOMPARE(_fx->recordSyncedState(), QString());
        }
        if (from.isEmpty()) {
            QVERIFY(QFile::copy(_fx->localPath(u"A/a1.txt"_s), _fx->localPath(to)));
        } else {
            QVERIFY(moveLocal(from, to));
        }
        QVERIFY(_server->clearRequests());

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        auto tuples = run.tuples();
        tuples.removeIf([](const QString &t) { return t.startsWith(u"A: "_s) || t.startsWith(u"B: "_s); });
        QCOMPARE(tuples, expected);
        if (expected.first().contains(u"RENAME"_s)) {
            QVERIFY(renameTo(run, to));
        }
        if (from == u"top.txt"_s) {
            // the source stays on the server and is looked at again in the next run
            QVERIFY(run.anotherSyncNeeded);
            SyncJournalFileRecord record;
            QVERIFY(_fx->journal().getFileRecord(from, &record));
            QVERIFY(!record.isValid());
        }
        if (!from.isEmpty()) {
            QCOMPARE(propfinds(*_server, u"/Sync/"_s + from, u"0"_s), probes);
        }
    }

    // A moved file whose content changed while its size and time stayed is uploaded as new.
    void testLocalRenameWithOtherContentIsNoRename()
    {
        makeSyncedTree();
        QVERIFY(moveLocal(u"A/a1.txt"_s, u"A/b.txt"_s));
        QVERIFY(_fx->writeLocal(u"A/b.txt"_s, "A1", SyncFixture::defaultMtime));
        // the inode stays what the journal knows
        rodid_file_stat_s stat;
        QCOMPARE(rodid_vio_local_stat(_fx->localPath(u"A/b.txt"_s), &stat, false), 0);
        QVERIFY(editRecord(u"A/a1.txt"_s, [&stat](auto &r) { r._inode = stat.inode; }));

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        QCOMPARE(run.tuples(), (QStringList { u"A/a1.txt: REMOVE Up"_s, u"A/b.txt: NEW Up"_s }));
    }

    // The server's probe refuses the rename (the source changed there): the new name is an upload like any other,
    // and the upload guards apply to it.
    void testRefusedRenameUploadPassesTheGuards_data()
    {
        QTest::addColumn<bool>("overQuota");
        QTest::newRow("fits") << false;
        QTest::newRow("over the folder's quota") << true;
    }

    void testRefusedRenameUploadPassesTheGuards()
    {
        QFETCH(bool, overQuota);
        makeSyncedTree();
        QVERIFY(_fx->writeBoth(u"A/z.txt"_s, "zzz"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        if (overQuota) {
            QVERIFY(editRecord(u"A"_s, [](auto &r) { r._folderQuota.bytesAvailable = 1; }));
        }
        QVERIFY(moveLocal(u"A/z.txt"_s, u"A/b.txt"_s));
        QVERIFY(_fx->putRemote(u"A/z.txt"_s, "changed on the server"));

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        QCOMPARE(propfinds(*_server, u"/Sync/A/z.txt"_s, u"0"_s), 1);
        const auto item = run.item(u"A/b.txt"_s);
        QVERIFY(item);
        if (overQuota) {
            QCOMPARE(SyncFixture::Run::tuple(*item),
                u"A/b.txt: ERROR Up, NormalError, "_s
                    + u"Upload of %1 exceeds %2 of space left in folder A."_s.arg(
                        Utility::octetsToString(3), Utility::octetsToString(1)));
            QVERIFY(run.anotherSyncNeeded);
        } else {
            QCOMPARE(SyncFixture::Run::tuple(*item), u"A/b.txt: NEW Up"_s);
        }
        QCOMPARE(SyncFixture::Run::tuple(*run.item(u"A/z.txt"_s)), u"A/z.txt: NEW Down"_s);
    }

    // --- quota ------------------------------------------------------------------------------------------------

    void testQuota_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("message");
        QTest::newRow("sync root") << u"top.txt"_s << 40
                                   << u"Upload of %1 exceeds %2 of space left in personal files."_s;
        QTest::newRow("sub-folder") << u"A/a1.txt"_s << 40 << u"Upload of %1 exceeds %2 of space left in folder A."_s;
        // only more than the free bytes is refused
        QTest::newRow("sync root, one byte too many")
            << u"top.txt"_s << 5 << u"Upload of %1 exceeds %2 of space left in personal files."_s;
        QTest::newRow("sync root, exactly the free bytes") << u"top.txt"_s << 4 << QString();
        QTest::newRow("sub-folder, exactly the free bytes") << u"A/a1.txt"_s << 4 << QString();
    }

    void testQuota()
    {
        QFETCH(QString, path);
        QFETCH(int, size);
        QFETCH(QString, message);
        makeSyncedTree();
        // a change on the server in A makes A listed again, with the quota the server reports for it
        QVERIFY(_fx->putRemote(u"A/other.txt"_s, "o"));
        // 10 bytes are used: 4 more fit
        QVERIFY(_server->setConfig({ { u"quota"_s, QJsonObject { { u"alice"_s, 14 } } } }));
        const QByteArray content(size, 'q');
        QVERIFY(_fx->writeLocal(path, content, SyncFixture::defaultMtime + 60));

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        if (message.isEmpty()) {
            QCOMPARE(SyncFixture::Run::tuple(*run.item(path)), path + u": SYNC Up"_s);
            return;
        }
        QCOMPARE(SyncFixture::Run::tuple(*run.item(path)),
            path + u": ERROR Up, NormalError, "_s
                + message.arg(Utility::octetsToString(size), Utility::octetsToString(4)));
        QVERIFY(run.anotherSyncNeeded);
    }

    // --- the log ---------------------------------------------------------------------------------------------

    // Every item that changes is logged with the line that compares its three sides, also one whose entries were
    // all unchanged: the files of a folder renamed here move with it.
    void testChangedItemsLogTheirComparison()
    {
        makeSyncedTree();
        QVERIFY(QFile::rename(_fx->localPath(u"A"_s), _fx->localPath(u"C"_s)));

        static QStringList logged;
        logged.clear();
        const auto run = [this] {
            const auto previous = qInstallMessageHandler(
                [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
                    if (type == QtInfoMsg && qstrcmp(context.category, "brelmont.sync.discovery") == 0) {
                        logged.append(message);
                    }
                });
            const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
            return _fx->runDiscovery();
        }();
        verifyCompleted(run);
        QCOMPARE(run.tuples(), (QStringList { u"A: RENAME Up"_s, u"C/a1.txt: RENAME Up"_s, u"C/a2.txt: RENAME Up"_s }));

        // the line of each moved file: its journal path, and all three sides as they were
        for (const auto &name : { u"a1.txt"_s, u"a2.txt"_s }) {
            const auto discovered = logged.indexOf(u"discovered \"C/%1\" ROdidEnums::RODID_INSTRUCTION_RENAME "
                                                   "Quarn::SyncFileItem::Up ROdidEnums::ItemTypeFile"_s.arg(name));
            QVERIFY2(discovered > 0, qPrintable(name));
            const QString &comparison = logged.at(discovered - 1);
            QVERIFY2(comparison.startsWith(
                         u"Processing \"A/%1\" | (db/local/remote) | valid: true/true/db | mtime: 1700000000/1700000000/0 "
                         "| size: 2/2/0 | etag: \""_s.arg(name)),
                qPrintable(comparison));
        }
        // the unchanged ones log nothing
        QVERIFY(!logged.join(u'\n').contains(u"B/b1.txt"_s));
    }

    // --- backup restore ---------------------------------------------------------------------------------------

    // After a restore from backup the server's state is older than ours: nothing is deleted locally, and local
    // content the server lost is uploaded again.
    void testRestoredServerDeletesNothingLocally()
    {
        _fx = std::make_unique<SyncFixture>(*_server, QString());
        QCOMPARE(_fx->setUp(), QString());
        QVERIFY(_server->setConfig({ { u"data_fingerprint"_s, u"new"_s } }));
        makeSyncedTree();
        QVERIFY(_fx->journal().setDataFingerprint("old"));
        QVERIFY(_fx->removeRemote(u"B"_s));
        QVERIFY(_fx->putRemote(u"top.txt"_s, "older server copy", SyncFixture::defaultMtime - 100));

        auto engine = _fx->makeEngine();
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.success);
        const auto local = _fx->localTree();
        QCOMPARE(local.value(u"B/b1.txt"_s), QByteArray("b1"));
        QVERIFY2(local.values().contains(QByteArray("top")), "the local version is kept");
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(u"B/b1.txt"_s), QByteArray("b1"));
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryDecisions)
#include "testdiscoverydecisions.moc"
