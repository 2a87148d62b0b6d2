// Removals that must take nothing of the user's along, end to end against the test server: a folder the server
// removed while the disk holds a conflict copy, a new or a changed file below it (also when the run read that folder
// from the journal), changes on either side between discovery and the removal, files that only got other inodes, a
// folder kept for what it holds, which must not strand what is made in it later, one kept for what never syncs,
// which is not made again on the server and goes here too once that is taken out of it, one made again there that
// the other device had just made again with files of its own, and a file whose folder was moved here after
// discovery planned its removal.

#include "configfile.h"
#include "filesystem.h"
#include "syncengine.h"
#include "syncjournaldb.h"

#include "folderdriver.h"
#include "syncfixture.h"
#include "syncserversuite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

bool appendLocal(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(content) == content.size();
}

} // namespace

class TestRemovals : public SyncServerSuite
{
    Q_OBJECT

public:
    TestRemovals()
        : SyncServerSuite({ .engineRuns = true })
    {
    }

private:
    // A/f.txt, A/sub/g.txt and top.txt on both sides, recorded as synchronised.
    void makeSyncedTree()
    {
        QVERIFY(_fx->mkBothDirs(u"A"_s));
        QVERIFY(_fx->mkBothDirs(u"A/sub"_s));
        QVERIFY(_fx->writeBoth(u"A/f.txt"_s, "f"));
        QVERIFY(_fx->writeBoth(u"A/sub/g.txt"_s, "g"));
        QVERIFY(_fx->writeBoth(u"top.txt"_s, "top"));
        QCOMPARE(_fx->recordSyncedState(), QString());
    }

    // An item of the user's that the sync never uploads or that it keeps: a link (a name ending in "link") to the
    // synced top.txt, or a file, in folders made as needed.
    bool placeUsersItem(const QString &path)
    {
        if (!QDir().mkpath(QFileInfo(_fx->localPath(path)).path())) {
            return false;
        }
        return path.endsWith(u"link"_s) ? QFile::link(_fx->localPath(u"top.txt"_s), _fx->localPath(path))
                                        : _fx->writeLocal(path, "the user's own");
    }

    bool moveRemote(const QString &from, const QString &to)
    {
        const auto reply = _server->request("MOVE", _fx->remoteUrl(from), {},
            { { "Destination", _fx->remoteUrl(to).toEncoded() }, { "Overwrite", "F" } });
        return reply.status >= 200 && reply.status < 300;
    }

private slots:
    // The server removes A while the disk holds something of the user's below it that the run does not see: the
    // tray's run after a server change reads A from the journal. What is the user's stays, with its folders, and the
    // next runs save it on the server again; what was synced and unchanged goes.
    void testServerRemovalKeepsWhatIsNotSynced_data()
    {
        QTest::addColumn<QString>("change");
        // the path that must survive, with its content; empty when everything goes
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QByteArray>("content");
        // what the run says of the folder it could not remove whole; empty when it removed it
        QTest::addColumn<QString>("notice");

        const auto one = u"The folder was removed on the server, but an item in it had never been synchronized or "
                         "was changed here: it is kept, and the folder is made again on the server."_s;
        const auto two = u"The folder was removed on the server, but 2 items in it had never been synchronized or "
                         "were changed here: they are kept, and the folder is made again on the server."_s;
        // the folder stays for the copy alone
        const auto keptHere = u"The folder was removed on the server. It stays here for what it holds that is never "
                              "synchronized (links, ignored files), and it is not made again on the server."_s;
        QTest::newRow("conflict copy") << u"conflict"_s << QString() << QByteArray("mine") << keptHere;
        QTest::newRow("new file two levels down") << u"new"_s << u"A/sub/new.txt"_s << QByteArray("new below") << one;
        QTest::newRow("two new files") << u"two new"_s << u"A/sub/new.txt"_s << QByteArray("new below") << two;
        QTest::newRow("new empty folder") << u"new folder"_s << u"A/sub/empty/"_s << QByteArray() << one;
        QTest::newRow("changed file") << u"changed"_s << u"A/sub/g.txt"_s << QByteArray("g, edited") << one;
        QTest::newRow("same size, other time") << u"touched"_s << u"A/sub/g.txt"_s << QByteArray("G") << one;
        // its record was made in the second of the file's last write: the same size and time prove nothing
        QTest::newRow("same size and time, saved in the record's second")
            << u"saved in the record's second"_s << u"A/sub/g.txt"_s << QByteArray("G") << one;
        QTest::newRow("nothing of the user's: all goes") << u"none"_s << QString() << QByteArray() << QString();
    }

    void testServerRemovalKeepsWhatIsNotSynced()
    {
        QFETCH(QString, change);
        QFETCH(QString, kept);
        QFETCH(QByteArray, content);
        QFETCH(QString, notice);
        makeSyncedTree();
        auto driver = std::make_unique<FolderDriver>(*_fx, true);

        if (change == u"conflict"_s) {
            // changed on both sides before a run: the run keeps the local version in a conflict copy
            QVERIFY(_fx->writeLocal(u"A/f.txt"_s, "mine", SyncFixture::defaultMtime + 50));
            QVERIFY(_fx->putRemote(u"A/f.txt"_s, "theirs", SyncFixture::defaultMtime + 60));
            driver->tracker.addTouchedPath(u"A/f.txt"_s);
            QStringList errors;
            QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
            QCOMPARE(SyncFixture::conflictCopies(_fx->localTree()).values(), QList<QByteArray> { "mine" });
        } else if (change == u"new"_s) {
            QVERIFY(_fx->writeLocal(kept, content));
        } else if (change == u"two new"_s) {
            QVERIFY(_fx->writeLocal(kept, content));
            QVERIFY(_fx->writeLocal(u"A/other.txt"_s, content));
        } else if (change == u"new folder"_s) {
            QVERIFY(_fx->mkLocalDir(kept.chopped(1)));
        } else if (change == u"changed"_s) {
            QVERIFY(_fx->writeLocal(kept, content, SyncFixture::defaultMtime + 30));
        } else if (change == u"touched"_s) {
            QVERIFY(_fx->writeLocal(kept, content, SyncFixture::defaultMtime + 30));
        } else if (change == u"saved in the record's second"_s) {
            SyncJournalFileRecord record;
            QVERIFY(_fx->journal().getFileRecord(kept, &record));
            record._localSeenAt = record._modtime;
            QVERIFY(_fx->journal().setFileRecord(record));
            QVERIFY(_fx->writeLocal(kept, content));
        }
        const auto copiesBefore = SyncFixture::conflictCopies(_fx->localTree());

        QVERIFY(_fx->removeRemote(u"A"_s));
        const auto first = driver->run();
        QVERIFY(first.finished);
        QString said;
        for (const auto &item : first.completed) {
            if (item->_path == u"A"_s) {
                said = item->_errorString;
            }
        }
        QCOMPARE(said, notice);

        auto local = _fx->localTree();
        QCOMPARE(SyncFixture::conflictCopies(local), copiesBefore);
        if (!kept.isEmpty()) {
            QVERIFY2(local.contains(kept), qPrintable(kept + u" was removed"_s));
            QCOMPARE(local.value(kept), content);
        }
        // what the journal held as synced and unchanged went
        QVERIFY(!local.contains(u"A/f.txt"_s));
        if (kept != u"A/sub/g.txt"_s) {
            QVERIFY(!local.contains(u"A/sub/g.txt"_s));
        }
        if (kept.isEmpty() && copiesBefore.isEmpty()) {
            QVERIFY(!local.contains(u"A/"_s));
        }
        QCOMPARE(local.value(u"top.txt"_s), QByteArray("top"));

        QStringList errors;
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        local = _fx->localTree();
        QCOMPARE(SyncFixture::conflictCopies(local), copiesBefore);
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        if (!kept.isEmpty()) {
            // saved on the server again, with the folders above it
            QCOMPARE(remote.value(kept, "<missing>"), content);
        }
        QVERIFY(!remote.contains(u"A/f.txt"_s));
        if (kept.isEmpty() && !copiesBefore.isEmpty()) {
            // A stays here for the conflict copy alone, which is never uploaded: it is not made again there.
            QVERIFY(!remote.contains(u"A/"_s));
            QCOMPARE(_fx->checkInSync(), u"only local: A/; no journal row: A"_s);
        } else {
            QCOMPARE(_fx->checkInSync(), QString());
        }
        for (const auto &message : std::as_const(errors)) {
            QVERIFY2(!message.contains(u"does not exist"_s), qPrintable(message));
        }
    }

    // The server removes a file or a folder while the files here got other inodes but kept their size and time (a
    // remount of a disk that numbers its files anew, a restore from a backup, a copy to a new disk): they are the
    // synchronised files, and they go; nothing is uploaded again.
    void testOtherInodeIsNoChange_data()
    {
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("file") << u"top.txt"_s << QStringList { u"top.txt"_s };
        QTest::newRow("folder") << u"A"_s << QStringList { u"A/f.txt"_s, u"A/sub/g.txt"_s };
    }

    void testOtherInodeIsNoChange()
    {
        QFETCH(QString, removed);
        QFETCH(QStringList, files);
        makeSyncedTree();
        for (const auto &path : std::as_const(files)) {
            const auto local = _fx->localPath(path);
            quint64 inode = 0;
            QVERIFY(FileSystem::getInode(local, &inode));
            const auto copy = local + u".copy"_s;
            QVERIFY(QFile::copy(local, copy));
            QVERIFY(FileSystem::setModTime(copy, SyncFixture::defaultMtime));
            QVERIFY(QFile::remove(local));
            QVERIFY(QFile::rename(copy, local));
            quint64 newInode = 0;
            QVERIFY(FileSystem::getInode(local, &newInode));
            QVERIFY(newInode != inode);
            QCOMPARE(FileSystem::getModTime(local), SyncFixture::defaultMtime);
        }
        QVERIFY(_fx->removeRemote(removed));

        auto driver = std::make_unique<FolderDriver>(*_fx, false);
        QStringList errors;
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
        const auto local = _fx->localTree();
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        for (const auto &path : std::as_const(files)) {
            QVERIFY2(!local.contains(path), qPrintable(path + u" is still here"_s));
            QVERIFY2(!remote.contains(path), qPrintable(path + u" is on the server again"_s));
        }
        QVERIFY(!remote.contains(removed + u"/"_s));
        QVERIFY(!local.contains(removed + u"/"_s));
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // The server removes A while A holds here, beside what was synced, only what the sync never uploads: a link, an
    // ignored file, a conflict copy, also in a folder below. Those stay here, in their folders; A is not made again
    // on the server, by this run or any later one. Something the sync does upload, written there later, takes A
    // back to the server.
    void testFolderKeptForWhatNeverSyncsStaysOffTheServer_data()
    {
        QTest::addColumn<QString>("kept");
        QTest::newRow("link") << u"A/link"_s;
        QTest::newRow("ignored file") << u"A/notes.tmp"_s;
        QTest::newRow("ignored file in a folder below") << u"A/sub/notes.tmp"_s;
        QTest::newRow("conflict copy") << u"A/f (conflicted copy 2024-01-01 000000).txt"_s;
    }

    void testFolderKeptForWhatNeverSyncsStaysOffTheServer()
    {
        QFETCH(QString, kept);
        makeSyncedTree();
        auto driver = std::make_unique<FolderDriver>(*_fx, false);
        driver->engine->excludedFiles().addManualExclude(u"*.tmp"_s);
        QVERIFY(placeUsersItem(kept));
        QVERIFY(_fx->removeRemote(u"A"_s));

        QString error;
        const auto serverHasNoA = [&] {
            const auto remote = _fx->remoteTree(&error);
            return error.isEmpty() && !remote.contains(u"A/"_s) && remote.contains(u"top.txt"_s);
        };
        QStringList errors;
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        QVERIFY2(serverHasNoA(), qPrintable(error));
        QVERIFY(QFileInfo(_fx->localPath(kept)).isSymLink() || QFileInfo::exists(_fx->localPath(kept)));
        QVERIFY(!QFileInfo::exists(_fx->localPath(u"A/f.txt"_s)));
        QVERIFY(!QFileInfo::exists(_fx->localPath(u"A/sub/g.txt"_s)));
        bool listed = false;
        QVERIFY(
            _fx->journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncKeptHereList, &listed).contains(u"A/"_s));
        // Later runs, reading the disk or trusting the journal, leave it so and have nothing to do.
        for (const bool partial : { false, true }) {
            driver->partial = partial;
            const auto later = driver->run();
            QVERIFY(later.finished);
            QVERIFY2(later.success && later.followUp == NoFollowUp, qPrintable(later.tuples().join(u'\n')));
            for (const auto &item : later.completed) {
                QVERIFY2(!item->_path.startsWith(u"A"_s) || item->_instruction == ROdidEnums::RODID_INSTRUCTION_IGNORE,
                    qPrintable(SyncFixture::Run::tuple(*item)));
            }
            QVERIFY2(serverHasNoA(), qPrintable(error));
        }

        // Something to upload, written there later: A and it reach the server.
        QVERIFY(_fx->writeLocal(u"A/later.txt"_s, "written later"));
        driver->tracker.addTouchedPath(u"A/later.txt"_s);
        errors.clear();
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(u"A/later.txt"_s, "<missing>"), QByteArray("written later"));
        QVERIFY(!remote.contains(kept));
        // A folder below that holds only the kept item stays off the server.
        const auto keptFolder = kept.section(u'/', 0, -2);
        if (keptFolder != u"A"_s) {
            QVERIFY(!remote.contains(keptFolder + u'/'));
        }
        // On the server again, A is no longer kept here only.
        QVERIFY(driver->run().finished);
        bool ok = false;
        const auto keptHere = _fx->journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncKeptHereList, &ok);
        QVERIFY(ok);
        QVERIFY2(!keptHere.contains(u"A/"_s), qPrintable(keptHere.join(u", ")));
    }

    // The server removes A while A holds here only what the sync never uploads (a conflict copy, an ignored file
    // in a folder below): A stays here alone. Then the user takes that out of A, moved elsewhere (under a name that
    // syncs or as it is) or removed. Emptied, A follows the other device's removal here too and the moved item ends
    // where it was moved to, on both sides when it syncs. A that still holds something of the user's here, even an
    // ignored file or a link, stays as it was, off the server.
    void testFolderKeptHereFollowsTheRemovalOnceEmptied_data()
    {
        QTest::addColumn<bool>("partial");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("movedTo");
        QTest::addColumn<QString>("left");
        const QString copy = u"A/f (conflicted copy 2024-01-01 000000).txt"_s;
        for (const bool partial : { false, true }) {
            const char *mode = partial ? "runs read what changed" : "runs read the disk";
            QTest::addRow("conflict copy taken out under a name that syncs, %s", mode)
                << partial << copy << u"mine.txt"_s << QString();
            QTest::addRow("conflict copy moved out as it is, %s", mode)
                << partial << copy << u"f (conflicted copy 2024-01-01 000000).txt"_s << QString();
            QTest::addRow("conflict copy removed here, %s", mode) << partial << copy << QString() << QString();
            QTest::addRow("ignored file taken out of a folder below, %s", mode)
                << partial << u"A/sub/notes.tmp"_s << u"notes.txt"_s << QString();
            QTest::addRow("an ignored file stays in it, %s", mode)
                << partial << copy << u"mine.txt"_s << u"A/notes.tmp"_s;
            QTest::addRow("a link stays in it, %s", mode) << partial << copy << u"mine.txt"_s << u"A/link"_s;
        }
    }

    void testFolderKeptHereFollowsTheRemovalOnceEmptied()
    {
        QFETCH(bool, partial);
        QFETCH(QString, kept);
        QFETCH(QString, movedTo);
        QFETCH(QString, left);
        makeSyncedTree();
        auto driver = std::make_unique<FolderDriver>(*_fx, false);
        driver->engine->excludedFiles().addManualExclude(u"*.tmp"_s);
        for (const auto &path : { kept, left }) {
            if (path.isEmpty()) {
                continue;
            }
            QVERIFY(placeUsersItem(path));
        }
        QVERIFY(_fx->removeRemote(u"A"_s));
        QStringList errors;
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        QString error;
        auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QVERIFY(!remote.contains(u"A/"_s));
        QVERIFY(QFileInfo::exists(_fx->localPath(kept)));
        bool listed = false;
        QVERIFY(
            _fx->journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncKeptHereList, &listed).contains(u"A/"_s));

        // The user takes it out of A; the change watcher reports both names.
        driver->partial = partial;
        if (movedTo.isEmpty()) {
            QVERIFY(QFile::remove(_fx->localPath(kept)));
        } else {
            QVERIFY(QDir().rename(_fx->localPath(kept), _fx->localPath(movedTo)));
            driver->tracker.addTouchedPath(movedTo);
        }
        driver->tracker.addTouchedPath(kept);
        errors.clear();
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));

        const auto local = _fx->localTree();
        remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QVERIFY2(!remote.contains(u"A/"_s), qPrintable(remote.keys().join(u", ")));
        if (!movedTo.isEmpty()) {
            QCOMPARE(local.value(movedTo, "<missing>"), QByteArray("the user's own"));
            const bool syncs = !movedTo.contains(u"conflicted copy"_s);
            QCOMPARE(remote.value(movedTo, "<missing>"), syncs ? QByteArray("the user's own") : "<missing>");
        }
        if (left.isEmpty()) {
            QVERIFY2(!local.contains(u"A/"_s), qPrintable(local.keys().join(u", ")));
            QCOMPARE(_fx->checkInSync(), QString());
        } else {
            QVERIFY(QFileInfo(_fx->localPath(left)).isSymLink() || QFileInfo::exists(_fx->localPath(left)));
        }

        // Later runs have nothing to do and leave it so; an A that is gone is kept here no more.
        const auto later = driver->run();
        QVERIFY(later.finished);
        QVERIFY2(later.success && later.followUp == NoFollowUp, qPrintable(later.tuples().join(u'\n')));
        for (const auto &item : later.completed) {
            QVERIFY2(!item->_path.startsWith(u"A"_s) || item->_instruction == ROdidEnums::RODID_INSTRUCTION_IGNORE,
                qPrintable(SyncFixture::Run::tuple(*item)));
        }
        QCOMPARE(_fx->localTree().contains(u"A/"_s), !left.isEmpty());
        QVERIFY(!_fx->remoteTree(&error).contains(u"A/"_s));
        const auto keptHere = _fx->journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncKeptHereList, &listed);
        QVERIFY(listed);
        QCOMPARE(keptHere.contains(u"A/"_s), !left.isEmpty());
    }

    // A change made after discovery decided on a removal, before the removal: the change is kept, on either side.
    void testChangeBetweenDiscoveryAndRemoval_data()
    {
        QTest::addColumn<QString>("change");
        // the path whose content must exist on both sides in the end
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("content");

        QTest::newRow("local: appended in a folder the server removed")
            << u"local append"_s << u"A/sub/g.txt"_s << QByteArray("g, and more");
        QTest::newRow("local: new file in a folder the server removed")
            << u"local new"_s << u"A/late.txt"_s << QByteArray("late");
        QTest::newRow("local: a file the server removed, rewritten")
            << u"local file"_s << u"top.txt"_s << QByteArray("rewritten");
        QTest::newRow("server: new file in a folder removed here")
            << u"server new"_s << u"A/late.txt"_s << QByteArray("late on the server");
        QTest::newRow("server: changed file in a folder removed here")
            << u"server changed"_s << u"A/sub/g.txt"_s << QByteArray("changed on the server");
        QTest::newRow("server: a file removed here, rewritten")
            << u"server file"_s << u"top.txt"_s << QByteArray("rewritten on the server");
    }

    void testChangeBetweenDiscoveryAndRemoval()
    {
        QFETCH(QString, change);
        QFETCH(QString, path);
        QFETCH(QByteArray, content);
        makeSyncedTree();
        const bool serverSide = change.startsWith(u"server"_s);
        const bool file = change.endsWith(u"file"_s);
        if (serverSide) {
            QVERIFY(_fx->removeLocal(file ? u"top.txt"_s : u"A"_s));
        } else {
            QVERIFY(_fx->removeRemote(file ? u"top.txt"_s : u"A"_s));
        }

        auto driver = std::make_unique<FolderDriver>(*_fx, false);
        bool changed = false;
        connect(driver->engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &) {
            if (std::exchange(changed, true)) {
                return;
            }
            if (change == u"local append"_s) {
                QVERIFY(appendLocal(_fx->localPath(path), ", and more"));
            } else if (change == u"local new"_s || change == u"local file"_s) {
                QVERIFY(_fx->writeLocal(path, content, SyncFixture::defaultMtime + 70));
            } else {
                QVERIFY(_fx->putRemote(path, content, SyncFixture::defaultMtime + 70));
            }
        });
        const auto first = driver->run();
        QVERIFY(first.finished);
        QVERIFY(changed);

        QStringList errors;
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        QCOMPARE(_fx->localTree().value(path, "<missing>"), content);
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(path, "<missing>"), content);
        QCOMPARE(_fx->checkInSync(), QString());
        if (!file) {
            // the removal of what was not changed still holds
            QVERIFY(!remote.contains(u"A/f.txt"_s));
        }
    }

    // The server removes a file whose folder was moved, on the server or here, and the user edits the file after
    // discovery: the removal looks for the file's record where the move put it, and the edit survives on both
    // sides under the folder's new name.
    // A new folder here, with new files in it, below a folder the server deleted: it is made again on the server
    // without its walk having run, and its files go up with a later run even when that run reads only what the
    // watcher reported (which the first run's success has used up).
    void testNewFolderBelowAServerRemovalUploadsItsFiles_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::newRow("a file") << QStringList { u"A/sub/N/f4.txt"_s };
        QTest::newRow("a subtree") << QStringList { u"A/sub/N/f4.txt"_s, u"A/sub/N/deeper/f5.txt"_s };
    }

    void testNewFolderBelowAServerRemovalUploadsItsFiles()
    {
        QFETCH(QStringList, files);
        makeSyncedTree();
        auto driver = std::make_unique<FolderDriver>(*_fx, true);
        for (const auto &path : std::as_const(files)) {
            QVERIFY(_fx->writeLocal(path, path.toUtf8()));
            driver->tracker.addTouchedPath(path);
        }
        QVERIFY(_fx->removeRemote(u"A"_s));

        QStringList errors;
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        for (const auto &path : std::as_const(files)) {
            QCOMPARE(remote.value(path, "<missing>"), path.toUtf8());
        }
        // what the other device deleted stays deleted
        QVERIFY(!remote.contains(u"A/f.txt"_s));
        QVERIFY(!remote.contains(u"A/sub/g.txt"_s));
        QCOMPARE(_fx->checkInSync(), QString());
    }

    void testLateEditBelowAMovedFolder_data()
    {
        QTest::addColumn<bool>("movedOnServer");
        QTest::newRow("moved on the server") << true;
        QTest::newRow("moved here") << false;
    }

    void testLateEditBelowAMovedFolder()
    {
        QFETCH(bool, movedOnServer);
        makeSyncedTree();
        if (movedOnServer) {
            QVERIFY(moveRemote(u"A"_s, u"B"_s));
            QVERIFY(_fx->removeRemote(u"B/sub/g.txt"_s));
        } else {
            QVERIFY(QDir(_fx->localRoot()).rename(u"A"_s, u"B"_s));
            QVERIFY(_fx->removeRemote(u"A/sub/g.txt"_s));
        }

        auto driver = std::make_unique<FolderDriver>(*_fx, false);
        bool changed = false;
        connect(driver->engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &) {
            if (!std::exchange(changed, true)) {
                QVERIFY(appendLocal(_fx->localPath(movedOnServer ? u"A/sub/g.txt"_s : u"B/sub/g.txt"_s), ", edited"));
            }
        });
        const auto first = driver->run();
        QVERIFY(first.finished);
        QVERIFY(changed);

        QStringList errors;
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        QCOMPARE(_fx->localTree().value(u"B/sub/g.txt"_s, "<missing>"), QByteArray("g, edited"));
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(u"B/sub/g.txt"_s, "<missing>"), QByteArray("g, edited"));
        QVERIFY(!remote.contains(u"A/"_s));
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // The folder's ETag on the server changes with this run's own moves out of it, before its removal: that is no
    // change of anybody else's, and the folder goes in the same run.
    void testFolderLeftByOwnMovesGoesInOneRun()
    {
        makeSyncedTree();
        QVERIFY(QDir().rename(_fx->localPath(u"A/sub/g.txt"_s), _fx->localPath(u"g-kept.txt"_s)));
        QVERIFY(_fx->removeLocal(u"A"_s));

        auto driver = std::make_unique<FolderDriver>(*_fx, false);
        const auto result = driver->run();
        QVERIFY(result.finished);
        QVERIFY2(result.success, qPrintable(result.tuples().join(u'\n') + result.errors.join(u'\n')));
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QVERIFY(!remote.contains(u"A/"_s));
        QCOMPARE(remote.value(u"g-kept.txt"_s, "<missing>"), QByteArray("g"));
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // The user moves A into B and removes A/sub here, while the other device changed A/sub on the server: removed a
    // file in it, added one, or left it alone. The removal is judged by what the server holds of A/sub now, which the
    // journal still knows under the folder's old name: what nobody else added goes, on the server too, and a file the
    // other device added comes back here with its folder. Every run ends, and both sides end equal.
    void testFolderRemovedInAFolderMovedInTheSameRun_data()
    {
        QTest::addColumn<QString>("onTheServer");

        QTest::newRow("the other device removed a file in it") << u"removed"_s;
        QTest::newRow("the other device added a file in it") << u"added"_s;
        QTest::newRow("nothing changed on the server") << QString();
    }

    void testFolderRemovedInAFolderMovedInTheSameRun()
    {
        QFETCH(QString, onTheServer);
        makeSyncedTree();
        QVERIFY(_fx->mkBothDirs(u"B"_s));
        QVERIFY(_fx->writeBoth(u"A/sub/h.txt"_s, "h"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        if (onTheServer == u"removed"_s) {
            QVERIFY(_fx->removeRemote(u"A/sub/h.txt"_s));
        } else if (onTheServer == u"added"_s) {
            QVERIFY(_fx->putRemote(u"A/sub/new.txt"_s, "made by the other device"));
        }
        QVERIFY(QDir(_fx->localRoot()).rename(u"A"_s, u"B/A"_s));
        QVERIFY(_fx->removeLocal(u"B/A/sub"_s));

        auto driver = std::make_unique<FolderDriver>(*_fx, false);
        QStringList errors;
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QVERIFY(!remote.contains(u"A/"_s));
        QCOMPARE(remote.value(u"B/A/f.txt"_s, "<missing>"), QByteArray("f"));
        if (onTheServer == u"added"_s) {
            QCOMPARE(remote.value(u"B/A/sub/new.txt"_s, "<missing>"), QByteArray("made by the other device"));
        } else {
            QVERIFY(!remote.contains(u"B/A/sub/"_s));
        }
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // The other device removed A/sub while a new item waited in it here, so the run makes A/sub again on the
    // server; just before, the other device made it again with files of its own (the MKCOL finds it there), and
    // the user removed A/sub here, or moved it. The other device's files stay on the server and arrive here, also
    // when a later run takes A/sub from the journal: A recorded as the server has it now, as a run leaves it that
    // listed A while A/sub's record stayed as this run wrote it.
    void testFolderMadeAgainByTheOtherDeviceMeanwhile_data()
    {
        QTest::addColumn<QString>("newItem");
        // what the user does with A/sub here after discovery: "removed" or "moved" (to "moved")
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("parentFromJournal");
        QTest::addColumn<bool>("partial");

        for (const bool partial : { true, false }) {
            for (const bool parentFromJournal : { true, false }) {
                for (const auto &newItem : { u"A/sub/new.txt"_s, u"A/sub/N/"_s }) {
                    for (const auto &local : { u"removed"_s, u"moved"_s }) {
                        QTest::addRow("%s, %s%s, %s", qPrintable(newItem), qPrintable(local),
                            parentFromJournal ? ", A unchanged" : "",
                            partial ? "runs read what changed" : "runs read the disk")
                            << newItem << local << parentFromJournal << partial;
                    }
                }
            }
        }
    }

    void testFolderMadeAgainByTheOtherDeviceMeanwhile()
    {
        QFETCH(QString, newItem);
        QFETCH(QString, local);
        QFETCH(bool, parentFromJournal);
        QFETCH(bool, partial);
        makeSyncedTree();
        auto driver = std::make_unique<FolderDriver>(*_fx, partial);
        if (newItem.endsWith(u'/')) {
            QVERIFY(_fx->mkLocalDir(newItem.chopped(1)));
            driver->tracker.addTouchedPath(newItem.chopped(1));
        } else {
            QVERIFY(_fx->writeLocal(newItem, "mine"));
            driver->tracker.addTouchedPath(newItem);
        }
        QVERIFY(_fx->removeRemote(u"A/sub"_s));

        bool changed = false;
        connect(driver->engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &) {
            if (std::exchange(changed, true)) {
                return;
            }
            QVERIFY(_fx->mkRemoteDir(u"A/sub"_s));
            QVERIFY(_fx->putRemote(u"A/sub/theirs.txt"_s, "theirs"));
            QVERIFY(_fx->mkRemoteDir(u"A/sub/deeper"_s));
            QVERIFY(_fx->putRemote(u"A/sub/deeper/theirs2.txt"_s, "theirs too"));
            if (local == u"removed"_s) {
                QVERIFY(_fx->removeLocal(u"A/sub"_s));
            } else {
                QVERIFY(QDir(_fx->localRoot()).rename(u"A/sub"_s, u"moved"_s));
                driver->tracker.addTouchedPath(u"moved"_s);
            }
            driver->tracker.addTouchedPath(u"A/sub"_s);
        });
        const auto first = driver->run();
        QVERIFY(first.finished);
        QVERIFY(changed);
        const auto made = first.item(u"A/sub"_s);
        QVERIFY(made);
        QCOMPARE(made->_instruction, ROdidEnums::RODID_INSTRUCTION_NEW);
        QCOMPARE(made->_direction, SyncFileItem::Up);

        if (parentFromJournal) {
            // what the next run's start does, before the record is written
            _fx->journal().clearEtagStorageFilter();
            SyncJournalFileRecord parent;
            QVERIFY(_fx->journal().getFileRecord(u"A"_s, &parent) && parent.isValid());
            parent._etag = _fx->remoteEtag(u"A"_s);
            QVERIFY(!parent._etag.isEmpty());
            QVERIFY(_fx->journal().setFileRecord(parent));
        }

        // the user's removal or move is read from the disk by the next runs, also by a partial one
        QStringList errors;
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        // moved here, the folder takes the other device's files along on the server
        const auto folder = local == u"moved"_s ? u"moved"_s : u"A/sub"_s;
        QCOMPARE(remote.value(folder + u"/theirs.txt"_s, "<missing>"), QByteArray("theirs"));
        QCOMPARE(remote.value(folder + u"/deeper/theirs2.txt"_s, "<missing>"), QByteArray("theirs too"));
        const auto here = _fx->localTree();
        QCOMPARE(here.value(folder + u"/theirs.txt"_s, "<missing>"), QByteArray("theirs"));
        QCOMPARE(here.value(folder + u"/deeper/theirs2.txt"_s, "<missing>"), QByteArray("theirs too"));
        if (local == u"moved"_s) {
            const auto moved = u"moved"_s + newItem.mid(5);
            QVERIFY2(remote.contains(moved), qPrintable(moved + u" is not on the server"_s));
            // what the other device deleted does not come back with the move
            QVERIFY(!remote.contains(u"moved/g.txt"_s));
            QVERIFY(!here.contains(u"moved/g.txt"_s));
        }
        QVERIFY(!remote.contains(u"A/sub/g.txt"_s));
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // The other device deleted A/sub/g.txt; after discovery planned its removal here, the user moves A/sub to
    // "moved" (and may edit the file there), or deletes the file. The removal finds nothing where it looks: the
    // deletion still holds, the next runs never upload the unchanged file again, an edit goes up, and nothing stays
    // in the journal that either side lacks.
    void testRemovalOfAFileWhoseFolderMovedMeanwhile_data()
    {
        // "moved": A/sub moved to "moved"; "edited": moved and the file edited there; "removed": the file deleted
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("partial");
        // whether the change watcher reports what the user did
        QTest::addColumn<bool>("seen");

        for (const bool partial : { true, false }) {
            for (const auto &local : { u"moved"_s, u"edited"_s, u"removed"_s }) {
                QTest::addRow("%s, %s", qPrintable(local), partial ? "runs read what changed" : "runs read the disk")
                    << local << partial << true;
            }
        }
        for (const auto &local : { u"moved"_s, u"removed"_s }) {
            QTest::addRow("%s, unseen by the watcher, runs read what changed", qPrintable(local))
                << local << true << false;
        }
    }

    void testRemovalOfAFileWhoseFolderMovedMeanwhile()
    {
        QFETCH(QString, local);
        QFETCH(bool, partial);
        QFETCH(bool, seen);
        makeSyncedTree();
        auto driver = std::make_unique<FolderDriver>(*_fx, partial);
        QVERIFY(_fx->removeRemote(u"A/sub/g.txt"_s));

        const bool moved = local != u"removed"_s;
        const auto file = moved ? u"moved/g.txt"_s : u"A/sub/g.txt"_s;
        bool changed = false;
        connect(driver->engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &) {
            if (std::exchange(changed, true)) {
                return;
            }
            if (moved) {
                QVERIFY(QDir(_fx->localRoot()).rename(u"A/sub"_s, u"moved"_s));
            } else {
                QVERIFY(QFile::remove(_fx->localPath(file)));
            }
            if (local == u"edited"_s) {
                QVERIFY(appendLocal(_fx->localPath(file), ", edited"));
            }
            if (seen) {
                for (const auto &path : { u"A/sub"_s, u"moved"_s, file }) {
                    driver->tracker.addTouchedPath(path);
                }
            }
        });
        const auto first = driver->run();
        QVERIFY(first.finished);
        QVERIFY(changed);
        const auto removal = first.item(u"A/sub/g.txt"_s);
        QVERIFY(removal);
        QCOMPARE(removal->_instruction, ROdidEnums::RODID_INSTRUCTION_REMOVE);
        QCOMPARE(removal->_direction, SyncFileItem::Down);

        QString error;
        const auto expected = local == u"edited"_s ? QByteArray("g, edited") : QByteArray("<missing>");
        if (local != u"edited"_s) {
            // the second and third runs, whatever they are asked to do
            for (int i = 0; i < 2; ++i) {
                QVERIFY(driver->run().finished);
                const auto remote = _fx->remoteTree(&error);
                QCOMPARE(error, QString());
                QCOMPARE(remote.value(file, "<missing>"), expected);
                QVERIFY(!remote.contains(u"A/sub/g.txt"_s));
            }
        }

        QStringList errors;
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(file, "<missing>"), expected);
        QCOMPARE(_fx->localTree().value(file, "<missing>"), expected);
        if (moved) {
            QVERIFY(remote.contains(u"moved/"_s));
            QVERIFY(!remote.contains(u"A/sub/"_s));
        }
        QVERIFY(!remote.contains(u"A/sub/g.txt"_s));
        QCOMPARE(remote.value(u"A/f.txt"_s, "<missing>"), QByteArray("f"));
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // A folder that stays because it holds a conflict copy while the server removed it: what is made in it later
    // reaches the server, and no run fails on a folder the server no longer has.
    void testKeptFolderStrandsNothing_data()
    {
        QTest::addColumn<bool>("partial");
        QTest::newRow("runs read the disk") << false;
        QTest::newRow("runs read the journal where nothing changed") << true;
    }

    void testKeptFolderStrandsNothing()
    {
        QFETCH(bool, partial);
        makeSyncedTree();
        auto driver = std::make_unique<FolderDriver>(*_fx, partial);
        QVERIFY(_fx->writeLocal(u"A/f.txt"_s, "mine", SyncFixture::defaultMtime + 50));
        QVERIFY(_fx->putRemote(u"A/f.txt"_s, "theirs", SyncFixture::defaultMtime + 60));
        driver->tracker.addTouchedPath(u"A/f.txt"_s);
        QStringList errors;
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        QCOMPARE(SyncFixture::conflictCopies(_fx->localTree()).size(), 1);

        QVERIFY(_fx->removeRemote(u"A"_s));
        errors.clear();
        driver->settle(&errors);

        // later edits in the folder that stayed
        QVERIFY(_fx->localTree().contains(u"A/"_s));
        QVERIFY(_fx->writeLocal(u"A/later.txt"_s, "written later"));
        QVERIFY(_fx->mkLocalDir(u"A/sub2"_s));
        QVERIFY(_fx->writeLocal(u"A/sub2/deeper.txt"_s, "deeper"));
        driver->tracker.addTouchedPath(u"A/later.txt"_s);
        driver->tracker.addTouchedPath(u"A/sub2"_s);
        driver->tracker.addTouchedPath(u"A/sub2/deeper.txt"_s);
        QVERIFY2(driver->settle(&errors), qPrintable(errors.join(u'\n')));
        for (const auto &message : std::as_const(errors)) {
            QVERIFY2(!message.contains(u"does not exist"_s), qPrintable(message));
        }

        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(u"A/later.txt"_s, "<missing>"), QByteArray("written later"));
        QCOMPARE(remote.value(u"A/sub2/deeper.txt"_s, "<missing>"), QByteArray("deeper"));
        QCOMPARE(SyncFixture::conflictCopies(_fx->localTree()).values(), QList<QByteArray> { "mine" });
        QCOMPARE(_fx->checkInSync(), QString());
    }
};

QTEST_GUILESS_MAIN(TestRemovals)
#include "testremovals.moc"
