// A file replaced by a folder, or a folder by a file, end to end against the test server with two devices of one
// account: the other device writes into the item this device replaces after this device looked at it and before the
// old item's removal, and nothing it wrote is lost on either side; the device that follows a folder replaced by a
// file keeps of that folder only what was changed or made there, not the files that nobody touched; and one that
// follows a file replaced by a folder keeps what the user wrote into the file meanwhile. A file that replaces a
// folder goes up in the run that removes the folder, whichever of the removal's answer and the file's checksum
// comes first.

#include "conflictnames.h"
#include "deletejob.h"
#include "propagateupload.h"
#include "syncengine.h"
#include "syncjournaldb.h"

#include "folderdriver.h"
#include "syncfixture.h"
#include "syncserversuite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

// The paths of the tree's files whose content is the given one.
QStringList filesHolding(const QMap<QString, QByteArray> &tree, const QByteArray &content)
{
    QStringList paths;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (!it.key().endsWith(u'/') && it.value() == content) {
            paths.append(it.key());
        }
    }
    return paths;
}

// Conflict copies stay here, folders of them too, unless the server asks for them: the user takes them away once
// the kept work is checked, and the rest is compared with the server then. False when one cannot be removed.
bool removeConflictCopies(SyncFixture &fx)
{
    const auto local = fx.localTree();
    for (auto it = local.cbegin(); it != local.cend(); ++it) {
        const QString path = it.key().endsWith(u'/') ? it.key().chopped(1) : it.key();
        if (!path.contains(u'/') && Utility::isConflictFile(path)
            && !(it.key().endsWith(u'/') ? QDir(fx.localPath(path)).removeRecursively() : fx.removeLocal(path))) {
            return false;
        }
    }
    return true;
}

// Empty when the driver's runs settle without an error, else what went wrong.
QString settleCleanly(FolderDriver &driver)
{
    QStringList errors;
    if (!driver.settle(&errors)) {
        errors.prepend(u"the runs did not settle"_s);
    }
    return errors.join(u'\n');
}

// Puts the end of the checksum that an upload computes on the thread pool before or after the end of the DELETE
// that clears the folder in the file's way: its job goes when the event loop deletes it, after its answer. Before:
// the answer's handler waits until the computation has posted its result, which the event loop then hands on
// before it deletes the job. After: the pool's one thread is held from the DELETE's start until the job is gone.
class ChecksumAgainstDelete : public QObject
{
public:
    enum class Order { ResultBeforeTheJobGoes, ResultAfterTheJobGoes };

    explicit ChecksumAgainstDelete(Order order)
        : _order(order)
        , _threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    ~ChecksumAgainstDelete() override
    {
        QCoreApplication::instance()->removeEventFilter(this);
        release();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(_threads);
    }

    // the DELETEs whose answers were seen
    int answers = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded && qobject_cast<PropagateUploadFileCommon *>(watched)) {
            // the child is still being made: it is looked at once the upload has started it
            QPointer<QObject> child = static_cast<QChildEvent *>(event)->child();
            QMetaObject::invokeMethod(
                this,
                [this, child] {
                    if (auto *job = qobject_cast<DeleteJob *>(child.data())) {
                        watch(job);
                    }
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    void watch(DeleteJob *job)
    {
        if (_order == Order::ResultAfterTheJobGoes) {
            QThreadPool::globalInstance()->setMaxThreadCount(1);
            _held = true;
            QThreadPool::globalInstance()->start([this] { _hold.acquire(); });
            connect(job, &QObject::destroyed, this, [this] { release(); });
        }
        // connected after the upload's own handler, which has started the computation by then
        connect(job, &DeleteJob::finishedSignal, this, [this] {
            ++answers;
            if (_order == Order::ResultBeforeTheJobGoes) {
                QThreadPool::globalInstance()->waitForDone();
            }
        });
    }

    void release()
    {
        if (std::exchange(_held, false)) {
            _hold.release();
        }
    }

    Order _order;
    int _threads;
    QSemaphore _hold;
    bool _held = false;
};

} // namespace

class TestTypeChanges : public SyncServerSuite
{
    Q_OBJECT

public:
    TestTypeChanges()
        : SyncServerSuite({ .engineRuns = true, .secondDevice = true })
    {
    }

private:
    // The DELETE requests of the path that the server carried out.
    QStringList deletesOf(const QString &path)
    {
        QStringList found;
        const auto requests = _server->requests();
        for (const auto &value : requests) {
            const auto request = value.toObject();
            const int status = request.value(u"status"_s).toInt();
            if (request.value(u"method"_s).toString() == u"DELETE"_s
                && request.value(u"decoded_path"_s).toString().endsWith(u"/Sync/"_s + path) && status >= 200
                && status < 300) {
                found.append(request.value(u"decoded_path"_s).toString());
            }
        }
        return found;
    }

private Q_SLOTS:
    // This device replaces K (a file) by a folder, or D (a folder) by a file; between its discovery and the removal
    // of the old item the other device writes into that item on the server. The old item goes only as this device
    // saw it: the other device's version stays on the server and arrives here, and what the user made here stays
    // too. Without a change of the other device, or when it removed the old item itself, the type change goes
    // through in one run.
    void testReplacedItemKeepsTheOtherDevicesWork_data()
    {
        QTest::addColumn<bool>("fileBecomesFolder");
        // what the other device writes after this device looked, empty for nothing
        QTest::addColumn<QString>("writtenThere");
        // the other device removes the old item after this device looked
        QTest::addColumn<bool>("removedThere");
        // the server answers the removal's condition on the missing item (412) before it finds the item gone
        QTest::addColumn<bool>("conditionRefused");

        QTest::newRow("file replaced by a folder, nobody else") << true << QString() << false << false;
        QTest::newRow("file replaced by a folder, the file edited there") << true << u"K"_s << false << false;
        QTest::newRow("file replaced by a folder, the file removed there") << true << QString() << true << false;
        QTest::newRow("file replaced by a folder, the file removed there, its condition refused")
            << true << QString() << true << true;
        QTest::newRow("folder replaced by a file, nobody else") << false << QString() << false << false;
        QTest::newRow("folder replaced by a file, a file added there")
            << false << u"D/theirs.txt"_s << false << false;
        QTest::newRow("folder replaced by a file, its file edited there") << false << u"D/a.txt"_s << false << false;
        QTest::newRow("folder replaced by a file, the folder removed there") << false << QString() << true << false;
        QTest::newRow("folder replaced by a file, the folder removed there, its condition refused")
            << false << QString() << true << true;
    }

    void testReplacedItemKeepsTheOtherDevicesWork()
    {
        QFETCH(bool, fileBecomesFolder);
        QFETCH(QString, writtenThere);
        QFETCH(bool, removedThere);
        QFETCH(bool, conditionRefused);
        QVERIFY(_fx->writeBoth(u"K"_s, "k"));
        QVERIFY(_fx->mkBothDirs(u"D"_s));
        QVERIFY(_fx->writeBoth(u"D/a.txt"_s, "a"));
        QVERIFY(_fx->writeBoth(u"top.txt"_s, "top"));
        QCOMPARE(_fx->recordSyncedState(), QString());

        const QString replaced = fileBecomesFolder ? u"K"_s : u"D"_s;
        const QByteArray mine = "made here";
        if (fileBecomesFolder) {
            QVERIFY(_fx->removeLocal(u"K"_s));
            QVERIFY(_fx->mkLocalDir(u"K"_s));
            QVERIFY(_fx->writeLocal(u"K/mine.txt"_s, mine));
        } else {
            QVERIFY(QDir(_fx->localPath(u"D"_s)).removeRecursively());
            QVERIFY(_fx->writeLocal(u"D"_s, mine));
        }

        FolderDriver driver(*_fx, false, FolderDriver::Retries::AtOnce);
        const QByteArray theirs = "written by the other device";
        bool written = false;
        connect(driver.engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &) {
            if ((writtenThere.isEmpty() && !removedThere) || std::exchange(written, true)) {
                return;
            }
            if (removedThere) {
                QVERIFY(_fx->removeRemote(replaced));
                if (conditionRefused) {
                    QVERIFY(_server->addFault(QJsonObject { { u"method"_s, u"DELETE"_s },
                        { u"path"_s, u"/Sync/"_s + replaced + u'$' }, { u"count"_s, 1 },
                        { u"action"_s, u"status"_s }, { u"status"_s, 412 } }));
                }
            } else {
                QVERIFY(_fx->putRemote(writtenThere, theirs, SyncFixture::defaultMtime + 70));
            }
        });
        QVERIFY(_server->clearRequests());

        const auto first = driver.run();
        QVERIFY(first.finished);
        QCOMPARE(written, !writtenThere.isEmpty() || removedThere);
        const auto item = first.item(replaced);
        QVERIFY2(item, qPrintable(first.tuples().join(u'\n')));
        if (writtenThere.isEmpty()) {
            QVERIFY2(first.success, qPrintable(first.tuples().join(u'\n')));
            QCOMPARE(item->_status, SyncFileItem::Success);
        } else {
            // the server's item changed since it was looked at: nothing of it is removed in this run
            QCOMPARE(item->_httpResultCode, 412);
            QCOMPARE(item->_status, SyncFileItem::SoftError);
            QCOMPARE(deletesOf(replaced), QStringList());
        }

        QStringList errors;
        QVERIFY2(driver.settle(&errors), qPrintable(errors.join(u'\n')));
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        const auto local = _fx->localTree();
        if (writtenThere.isEmpty()) {
            QCOMPARE(local, remote);
            QCOMPARE(remote.value(fileBecomesFolder ? u"K/mine.txt"_s : u"D"_s, "<missing>"), mine);
        } else {
            // the other device's version is on the server and here, where it wrote it
            QCOMPARE(remote.value(writtenThere, "<missing>"), theirs);
            QCOMPARE(local.value(writtenThere, "<missing>"), theirs);
            // and what the user made here is kept here
            QCOMPARE(filesHolding(local, mine).size(), 1);
        }
        QVERIFY(removeConflictCopies(*_fx));
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // The user replaces a synced folder by a file of the same name (rm -r D; echo x > D). The folder's DELETE is
    // answered while the file's checksum is computed, in either order, or while the chunks of a larger file go up
    // with the checksum read beside them: the file's upload follows in the same run, the run ends, and the other
    // device gets the file in place of the folder.
    void testFolderReplacedByAFileUploadsAfterTheDelete_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("order");
        QTest::newRow("checksum's result before the DELETE's job is gone")
            << false << int(ChecksumAgainstDelete::Order::ResultBeforeTheJobGoes);
        QTest::newRow("checksum's result after the DELETE's job is gone")
            << false << int(ChecksumAgainstDelete::Order::ResultAfterTheJobGoes);
        QTest::newRow("chunks with the checksum beside them")
            << true << int(ChecksumAgainstDelete::Order::ResultBeforeTheJobGoes);
    }

    void testFolderReplacedByAFileUploadsAfterTheDelete()
    {
        QFETCH(bool, chunked);
        QFETCH(int, order);
        QVariantMap dav;
        if (chunked) {
            dav.insert(u"chunking"_s, u"1.0"_s);
            _fx->options()._chunkSize = 1000;
            _fx->options()._targetChunkUploadDuration = 0;
        }
        // the checksum the server takes with the content is computed once
        _fx->account()->setCapabilities({ { u"dav"_s, dav },
            { u"checksums"_s,
                QVariantMap {
                    { u"supportedTypes"_s, QStringList { u"SHA1"_s } }, { u"preferredUploadType"_s, u"SHA1"_s } } } });
        QVERIFY(_fx->mkBothDirs(u"D"_s));
        QVERIFY(_fx->writeBoth(u"D/a.txt"_s, "a"));
        QVERIFY(_fx->writeBoth(u"top.txt"_s, "top"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        FolderDriver other(*_secondDevice, false, FolderDriver::Retries::AtOnce);
        QCOMPARE(settleCleanly(other), QString());

        QVERIFY(QDir(_fx->localPath(u"D"_s)).removeRecursively());
        const QByteArray file = chunked ? QByteArray(2500, 'f') : QByteArray("the file that replaced the folder");
        QVERIFY(_fx->writeLocal(u"D"_s, file));

        FolderDriver driver(*_fx, false, FolderDriver::Retries::AtOnce);
        SyncFixture::EngineRun run;
        {
            ChecksumAgainstDelete hook(static_cast<ChecksumAgainstDelete::Order>(order));
            run = _fx->runEngine(*driver.engine, 20000, [&driver] {
                driver.engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
            });
            QCOMPARE(hook.answers, 1);
        }
        QVERIFY2(!run.timedOut, "the run waited after the DELETE");
        QVERIFY2(run.success, qPrintable(run.tuples().join(u'\n') + run.errors.join(u'\n')));
        QCOMPARE(run.item(u"D"_s)->_status, SyncFileItem::Success);
        QString error;
        QCOMPARE(_fx->remoteTree(&error).value(u"D"_s, "<missing>"), file);
        QCOMPARE(error, QString());
        QCOMPARE(_fx->checkInSync(), QString());

        QCOMPARE(settleCleanly(other), QString());
        QCOMPARE(_secondDevice->localTree().value(u"D"_s, "<missing>"), file);
        QCOMPARE(_secondDevice->checkInSync(), QString());
    }

    // The user moves a file out of D and then replaces D by a file: the move reaches the server first and changes
    // D's ETag there, which is this run's own doing. D goes in the same run all the same, and the moved file stays.
    void testFolderReplacedAfterAMoveOutOfItGoesInOneRun()
    {
        QVERIFY(_fx->mkBothDirs(u"D"_s));
        QVERIFY(_fx->writeBoth(u"D/a.txt"_s, "a"));
        QVERIFY(_fx->writeBoth(u"D/b.txt"_s, "b"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        QVERIFY(QFile::rename(_fx->localPath(u"D/a.txt"_s), _fx->localPath(u"a.txt"_s)));
        QVERIFY(QDir(_fx->localPath(u"D"_s)).removeRecursively());
        QVERIFY(_fx->writeLocal(u"D"_s, "made here"));

        FolderDriver driver(*_fx, false, FolderDriver::Retries::AtOnce);
        const auto first = driver.run();
        QVERIFY2(first.success, qPrintable(first.tuples().join(u'\n')));
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(u"D"_s, "<missing>"), QByteArray("made here"));
        QCOMPARE(remote.value(u"a.txt"_s, "<missing>"), QByteArray("a"));
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // The other device replaced the folder D by a file; this device follows. The files of D that the journal shows
    // unchanged here go with the folder, no conflict copy brings them back; what was changed or made in D here is
    // kept.
    void testFollowedFolderReplacedByAFileKeepsOnlyWhatChangedHere_data()
    {
        // what this device did in D meanwhile: nothing, a new file, an edit of D/a.txt
        QTest::addColumn<QString>("doneHere");
        // the edit keeps the file's size and time, and its record was made in the second of the file's last write
        QTest::addColumn<bool>("inTheRecordsSecond");

        QTest::newRow("nothing changed here") << QString() << false;
        QTest::newRow("a file made here") << u"D/new.txt"_s << false;
        QTest::newRow("a file edited here") << u"D/a.txt"_s << false;
        QTest::newRow("a file made in a subfolder here") << u"D/sub/new.txt"_s << false;
        QTest::newRow("a file saved here in the second of its record") << u"D/a.txt"_s << true;
    }

    void testFollowedFolderReplacedByAFileKeepsOnlyWhatChangedHere()
    {
        QFETCH(QString, doneHere);
        QFETCH(bool, inTheRecordsSecond);
        auto &a = *_fx;
        auto &b = *_secondDevice;
        QVERIFY(a.mkRemoteDir(u"D"_s));
        QVERIFY(a.mkRemoteDir(u"D/sub"_s));
        QVERIFY(a.putRemote(u"D/a.txt"_s, "a"));
        QVERIFY(a.putRemote(u"D/b.txt"_s, "b"));
        QVERIFY(a.putRemote(u"D/sub/c.txt"_s, "c"));
        QVERIFY(a.putRemote(u"top.txt"_s, "top"));
        FolderDriver first(a, false, FolderDriver::Retries::AtOnce);
        FolderDriver second(b, false, FolderDriver::Retries::AtOnce);
        QCOMPARE(settleCleanly(first), QString());
        QCOMPARE(settleCleanly(second), QString());

        // a replaces the folder by a file
        QVERIFY(QDir(a.localPath(u"D"_s)).removeRecursively());
        QVERIFY(a.writeLocal(u"D"_s, "the file that replaced the folder"));
        QCOMPARE(settleCleanly(first), QString());
        QString error;
        QCOMPARE(a.remoteTree(&error).value(u"D"_s, "<missing>"), QByteArray("the file that replaced the folder"));

        const QByteArray mine = inTheRecordsSecond ? "A" : "written here";
        if (inTheRecordsSecond) {
            SyncJournalFileRecord record;
            QVERIFY(b.journal().getFileRecord(doneHere, &record));
            QCOMPARE(record._modtime, SyncFixture::defaultMtime);
            record._localSeenAt = record._modtime;
            QVERIFY(b.journal().setFileRecord(record));
            QVERIFY(b.writeLocal(doneHere, mine, SyncFixture::defaultMtime));
        } else if (!doneHere.isEmpty()) {
            QVERIFY(b.writeLocal(doneHere, mine, SyncFixture::defaultMtime + 80));
        }
        QCOMPARE(settleCleanly(second), QString());

        const auto local = b.localTree();
        QCOMPARE(local.value(u"D"_s, "<missing>"), QByteArray("the file that replaced the folder"));
        // nothing the user removed with the folder comes back, here or on the server
        const auto remote = b.remoteTree(&error);
        QCOMPARE(error, QString());
        for (const QByteArray &unchanged : { QByteArray("a"), QByteArray("b"), QByteArray("c") }) {
            if (doneHere == u"D/a.txt"_s && unchanged == "a") {
                continue;
            }
            QCOMPARE(filesHolding(local, unchanged), QStringList());
            QCOMPARE(filesHolding(remote, unchanged), QStringList());
        }
        if (doneHere.isEmpty()) {
            QCOMPARE(SyncFixture::conflictCopies(local), (QMap<QString, QByteArray>()));
            QCOMPARE(local, remote);
        } else {
            // what was written here is kept, once
            const auto kept = filesHolding(local, mine);
            QCOMPARE(kept.size(), 1);
            QVERIFY2(Utility::isConflictFile(kept.first().section(u'/', 0, 0)), qPrintable(kept.first()));
        }
        // the journal holds nothing below the file any more
        QStringList below;
        QVERIFY(b.journal().getFilesBelowPath(
            "D", [&below](const SyncJournalFileRecord &record) { below.append(record.path()); }));
        QCOMPARE(below, QStringList());
        QVERIFY(removeConflictCopies(b));
        QCOMPARE(b.checkInSync(), QString());
    }

    // The other device replaced the file K by a folder; this device follows, and the user writes K here after this
    // device's discovery and before the folder takes its place. The edit is kept as a conflict copy, the folder
    // comes down with the other device's file.
    void testFollowedFileReplacedByAFolderKeepsAnEditMadeMeanwhile()
    {
        auto &a = *_fx;
        auto &b = *_secondDevice;
        QVERIFY(a.putRemote(u"K"_s, "k"));
        FolderDriver first(a, false, FolderDriver::Retries::AtOnce);
        FolderDriver second(b, false, FolderDriver::Retries::AtOnce);
        QCOMPARE(settleCleanly(first), QString());
        QCOMPARE(settleCleanly(second), QString());

        QVERIFY(a.removeLocal(u"K"_s));
        QVERIFY(a.writeLocal(u"K/theirs.txt"_s, "made by the other device"));
        QCOMPARE(settleCleanly(first), QString());

        const QByteArray mine = "written here meanwhile";
        bool written = false;
        connect(second.engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &) {
            if (!std::exchange(written, true)) {
                QVERIFY(b.writeLocal(u"K"_s, mine, SyncFixture::defaultMtime + 90));
            }
        });
        QCOMPARE(settleCleanly(second), QString());
        QVERIFY(written);
        const auto local = b.localTree();
        QCOMPARE(local.value(u"K/theirs.txt"_s, "<missing>"), QByteArray("made by the other device"));
        const auto kept = filesHolding(local, mine);
        QCOMPARE(kept.size(), 1);
        QVERIFY2(Utility::isConflictFile(kept.first()), qPrintable(kept.first()));
        QVERIFY(removeConflictCopies(b));
        QCOMPARE(b.checkInSync(), QString());
    }
};

QTEST_GUILESS_MAIN(TestTypeChanges)
#include "testtypechanges.moc"
