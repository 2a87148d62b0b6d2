// The bulk placeholder download with the cloud-files backend: a folder's new server files become placeholders in
// one backend call, each gets its journal row, its local write permission and one report, and a program that
// reads a placeholder afterwards gets the server's contents. Besides the ways the batch stops early.

#include "bulkpropagatordownloadjob.h"
#include "common/utility.h"
#include "corvelpropagator.h"
#include "discoverymoves.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "vfs_cfapi.h"

#include "cfapifixture.h"
#include "casepreserving.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

// The cloud-files backend, counting its bulk calls; it can be told to fail them or to find a file in use.
class CountingVfs : public VfsCfApi
{
public:
    // One entry per call to createPlaceholders(), holding the paths in the order the job handed
    // them over. Comparing the whole list therefore checks the number of calls, their contents and
    // their order at once.
    QList<QStringList> calls;
    // Empty means that the backend works; other text is returned as the error of the bulk call.
    QString failWith;
    // Compared with the item's _path, which is relative to the sync folder, and not with the
    // absolute file name that convertToPlaceholder() also gets.
    QString lockedPath;

    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) override
    {
        QStringList paths;
        for (const auto &item : items) {
            paths << item->_path;
        }
        // Recorded before the failure check, so that a call told to fail still counts: the
        // "backend fails" row expects 1 call, not 0.
        calls << paths;
        if (!failWith.isEmpty()) {
            // Returns without reaching the real backend, so a failure ordered this way creates no
            // placeholder on disk.
            return failWith;
        }
        return VfsCfApi::createPlaceholders(items);
    }

    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filename, const SyncFileItem &item,
        const QString &replacesFile, UpdateMetadataTypes updateType) override
    {
        // The emptiness test keeps the default from matching an item whose path is empty.
        if (!lockedPath.isEmpty() && item._path == lockedPath) {
            // The real conversion is skipped, so the job sees a file in use without another
            // process having to hold it open.
            return ConvertToPlaceholderResult::Locked;
        }
        return VfsCfApi::convertToPlaceholder(filename, item, replacesFile, updateType);
    }
};

} // namespace

class TestBulkPropagatorDownloadJob : public CfApiTest::Scene
{
    Q_OBJECT

    QSharedPointer<CountingVfs> _vfs;
    // Passed to the propagator's constructor together with _bulkUploadBlackList. cleanup() resets
    // the propagator while both still exist.
    DiscoveryMoves _moves;
    std::unique_ptr<CorvelPropagator> _propagator;
    QSet<QString> _bulkUploadBlackList;
    // Filled by the connection made in startVfs(), in the order of the itemCompleted signals. Qt
    // Test runs all test functions and data rows on one object, so init() has to empty it.
    QList<SyncFileItemPtr> _completed;

    // Mounts the backend and builds the propagator around it. It has to come before makeJob(),
    // which hands _propagator to the new job, and before a test sets _abortPending on it.
    void startVfs()
    {
        if (!_canMount) {
            QSKIP("This machine cannot mount user-space file systems");
        }
        CHECKED(startBackend(*_vfs));

        SyncOptions options;
        options._vfs = _vfs;
        _propagator = std::make_unique<CorvelPropagator>(
            _fixture->account(), _root, _fixture->remoteRoot(), &_fixture->journal(), _bulkUploadBlackList, _moves);
        // The options carry the counting backend to the propagator. Without them the jobs would
        // not reach _vfs, and its call list would stay empty.
        _propagator->setSyncOptions(options);
        connect(_propagator.get(), &CorvelPropagator::itemCompleted, this,
            [this](const SyncFileItemPtr &item, ErrorCategory) { _completed << item; });
    }

    // A new server file, as discovery hands it over in cloud-files mode.
    SyncFileItemPtr serverFile(const QString &path, const QByteArray &content, const QByteArray &permissions = "WDNVR")
    {
        // A null item reports a failed upload. QVERIFY expands to a plain return and cannot stand
        // in a function that returns a value, so the callers check the pointer before they use it.
        if (!_fixture->putRemote(path, content)) {
            return {};
        }
        auto item = SyncFileItemPtr::create();
        item->_path = path;
        item->_initialPath = path;
        item->_type = ROdidEnums::ItemTypeVirtualFile;
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_modtime = SyncFixture::defaultMtime;
        // Taken from the uploaded bytes, so a test can compare the placeholder's size and the
        // journal's with the item: "bravo" gives 5.
        item->_size = content.size();
        // Has to be asked for after the upload above, since it belongs to the file as the server
        // now has it.
        item->_etag = _fixture->remoteEtag(path);
        // A number from 0 to 99999 derived from the path. The tests compare it with the journal
        // row of the same item, so its actual value does not matter.
        item->_fileId = QByteArray::number(qHash(path) % 100000);
        // The letters decide about write access: "WDNVR" contains W and gives a writable
        // placeholder, "DNVR" does not.
        item->_remotePerm = RemotePermissions::fromDbValue(permissions);
        return item;
    }

    BulkPropagatorDownloadJob *makeJob(const QList<SyncFileItemPtr> &items)
    {
        auto *job = new BulkPropagatorDownloadJob(_propagator.get(), nullptr);
        // Items are added whatever their type; leaving out those that are not virtual is the job's
        // own work, which onlyVirtualFilesAreTaken() relies on.
        for (const auto &item : items) {
            job->addDownloadItem(item);
        }
        return job;
    }

    // Schedules the job as its folder job would, twice; every status it finished with. The job does all its work
    // inside the first call, reports that it started nothing else, and is finished afterwards; a status NoStatus
    // in the list says that it was not.
    QList<SyncFileItem::Status> run(BulkPropagatorDownloadJob *job)
    {
        // The spy has to exist before the first call, because the job emits finished inside it.
        QSignalSpy finished(job, &PropagatorJob::finished);
        QList<SyncFileItem::Status> statuses;
        const bool startedOther = job->scheduleSelfOrChild();
        if (startedOther || job->_state != PropagatorJob::Finished) {
            // An extra entry in the list makes the callers' comparison with a single status fail,
            // so this helper needs no check of its own.
            statuses << SyncFileItem::NoStatus;
        }
        // A finished job must not finish again. If this call emitted the signal a second time, the
        // list would hold two statuses and the comparison would fail.
        job->scheduleSelfOrChild();
        for (const auto &arguments : finished) {
            statuses << arguments.first().value<SyncFileItem::Status>();
        }
        return statuses;
    }

    // Reads the owner's write bit instead of asking access(), which would grant root write access
    // whatever the bit says. A missing file also gives false, so a caller expecting false has to
    // check separately that the placeholder is there.
    bool writable(const QString &path) const
    {
        struct stat sb = {};
        return ::stat(QFile::encodeName(_root + path).constData(), &sb) == 0 && (sb.st_mode & S_IWUSR);
    }

private slots:
    void initTestCase() { setUpMountingProgram(); }

    // A new backend per test function and data row, so the call list, the ordered failure and the
    // locked path start out empty.
    void init()
    {
        CHECKED(setUpMountingTest());
        _vfs = QSharedPointer<CountingVfs>::create();
        _completed.clear();
    }

    // Qt Test calls this after a failed test too. The propagator goes first because its options
    // share the backend, then the backend is stopped, and the scene is dropped last. _vfs is still
    // null if init() returned before creating it.
    void cleanup()
    {
        _propagator.reset();
        if (_vfs) {
            CHECKED(stopBackend(*_vfs));
            _vfs.reset();
        }
        dropScene();
    }

    void newServerFilesBecomePlaceholdersInOneCall()
    {
        startVfs();
        // Kept in a variable because the output of cat is compared with it at the end.
        const QByteArray alpha = "alpha contents";
        const QList<SyncFileItemPtr> items {
            serverFile(u"a.txt"_s, alpha),
            serverFile(u"b.txt"_s, "bravo"),
            serverFile(u"c.txt"_s, QByteArray(10000, 'c')),
        };
        for (const auto &item : items) {
            QVERIFY(item);
        }
        auto *job = makeJob(items);

        QCOMPARE(run(job), QList<SyncFileItem::Status> { SyncFileItem::Success });
        // One inner list means one backend call, with the three paths in the order they were
        // added.
        QCOMPARE(_vfs->calls, (QList<QStringList> { { u"a.txt"_s, u"b.txt"_s, u"c.txt"_s } }));
        // Compares the pointers: the very items that were added are reported, once each and in the
        // same order.
        QCOMPARE(_completed, items);
        for (const auto &item : items) {
            QCOMPARE(item->_status, SyncFileItem::Success);
            // Has to be checked before the file's contents are read, since reading turns the
            // placeholder into an ordinary file, as the end of this test shows.
            QVERIFY2(_vfs->isDehydratedPlaceholder(_root + item->_path), qPrintable(item->_path));
            // The placeholder shows the server's size although its contents are not there yet: 14
            // for a.txt, 5 for b.txt and 10000 for c.txt.
            QCOMPARE(QFileInfo(_root + item->_path).size(), item->_size);
            const auto rec = record(item->_path);
            QVERIFY2(rec.isValid(), qPrintable(item->_path));
            QCOMPARE(rec._type, ROdidEnums::ItemTypeVirtualFile);
            QCOMPARE(rec._etag, item->_etag);
            QCOMPARE(rec._fileId, item->_fileId);
            QCOMPARE(rec._fileSize, item->_size);
            QCOMPARE(rec._modtime, SyncFixture::defaultMtime);
        }
        // The finished job has emptied its list, so it keeps no item waiting for another run.
        QVERIFY(job->filesToDownload().isEmpty());

        // the placeholder is a real one: reading it fetches the server's contents
        QProcess cat;
        // The read happens in another process. It blocks until the contents arrive, and a blocking
        // read in this process would hold up its event loop meanwhile.
        cat.start(u"cat"_s, { _root + u"a.txt"_s });
        // Connecting after start() loses nothing, as QProcess reports the end from the event loop,
        // which next runs in wait() below.
        QSignalSpy catFinished(&cat, &QProcess::finished);
        QVERIFY(catFinished.wait(60000));
        QCOMPARE(cat.exitCode(), 0);
        QCOMPARE(cat.readAllStandardOutput(), alpha);
        // The row changes from virtual file to file once the contents have been fetched. That may
        // come a little after cat has ended, so the journal is polled for up to 30 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(record(u"a.txt"_s)._type, ROdidEnums::ItemTypeFile, 30000);
    }

    void permissionsAndLocksDecideWhetherAPlaceholderIsWritable()
    {
        startVfs();
        struct Case
        {
            // The file's path, which also names the case in a failure message.
            QString path;
            QByteArray permissions;
            // If false, the owner and ownerType of the row are fillers and are not copied to the
            // item.
            bool locked;
            QString owner;
            SyncFileItemEnums::LockOwnerType ownerType;
            bool writable;
        };
        const QString me = _fixture->account()->davUser();
        // With an empty name the rows for the user's own locks would no longer describe a lock
        // with an owner.
        QVERIFY(!me.isEmpty());
        using Type = SyncFileItemEnums::LockOwnerType;
        // Write access needs W or an empty permission string, and no lock that stands in the way.
        // The user's own user lock or token lock does not, a lock of bob does, and so does an app
        // lock even under the user's own name. A missing W wins over the user's own token lock.
        const QList<Case> cases {
            { u"plain.txt"_s, "WDNVR", false, {}, Type::UserLock, true },
            { u"no-write.txt"_s, "DNVR", false, {}, Type::UserLock, false },
            { u"no-permissions.txt"_s, "", false, {}, Type::UserLock, true },
            { u"locked-by-other.txt"_s, "WDNVR", true, u"bob"_s, Type::UserLock, false },
            { u"locked-by-me.txt"_s, "WDNVR", true, me, Type::UserLock, true },
            { u"token-locked-by-me.txt"_s, "WDNVR", true, me, Type::TokenLock, true },
            { u"token-locked-by-me-no-write.txt"_s, "DNVR", true, me, Type::TokenLock, false },
            { u"app-locked-for-me.txt"_s, "WDNVR", true, me, Type::AppLock, false },
        };
        QList<SyncFileItemPtr> items;
        for (const auto &c : cases) {
            auto item = serverFile(c.path, "some bytes", c.permissions);
            QVERIFY(item);
            if (c.locked) {
                item->_lockStatus = SyncFileItemEnums::LockStatus::LockedItem;
                item->_lockOwnerId = c.owner;
                item->_lockOwnerType = c.ownerType;
            }
            items << item;
        }

        // All the cases go through one batch, so the rights have to be worked out per file and
        // cannot be taken from a neighbour.
        QCOMPARE(run(makeJob(items)), QList<SyncFileItem::Status> { SyncFileItem::Success });
        QCOMPARE(_vfs->calls.size(), 1);
        QCOMPARE(_completed.size(), cases.size());
        for (const auto &c : cases) {
            QVERIFY2(writable(c.path) == c.writable, qPrintable(c.path));
            // Also proves that the file exists, without which a false from writable() would mean
            // nothing.
            QVERIFY2(_vfs->isDehydratedPlaceholder(_root + c.path), qPrintable(c.path));
        }
    }

    void onlyVirtualFilesAreTaken()
    {
        startVfs();
        auto virtualFile = serverFile(u"v.txt"_s, "virtual");
        auto dehydration = serverFile(u"d.txt"_s, "to dehydrate");
        auto plainFile = serverFile(u"f.txt"_s, "plain");
        QVERIFY(virtualFile && dehydration && plainFile);
        // serverFile() makes virtual files, so the types are changed afterwards, but before
        // makeJob(): the job sorts the items out when they are added.
        dehydration->_type = ROdidEnums::ItemTypeVirtualFileDehydration;
        plainFile->_type = ROdidEnums::ItemTypeFile;
        auto *job = makeJob({ virtualFile, plainFile, dehydration });
        // The plain file stood between the other two. It is gone before the job has run, and the
        // order of the rest is kept.
        QCOMPARE(job->filesToDownload(), (QList<SyncFileItemPtr> { virtualFile, dehydration }));

        QCOMPARE(run(job), QList<SyncFileItem::Status> { SyncFileItem::Success });
        QCOMPARE(_vfs->calls, (QList<QStringList> { { u"v.txt"_s, u"d.txt"_s } }));
        QCOMPARE(_completed, (QList<SyncFileItemPtr> { virtualFile, dehydration }));
        // The item left out leaves no trace, neither on disk nor in the journal, and it was not
        // reported above either.
        QVERIFY(!QFileInfo::exists(_root + u"f.txt"_s));
        QVERIFY(!record(u"f.txt"_s).isValid());

        // a job left with nothing still ends, or its folder would wait for it for ever
        auto *empty = makeJob({ plainFile });
        QVERIFY(empty->filesToDownload().isEmpty());
        QCOMPARE(run(empty), QList<SyncFileItem::Status> { SyncFileItem::Success });
        // Still the one call of the first job: an empty batch succeeds without asking the backend.
        QCOMPARE(_vfs->calls.size(), 1);
    }

    // Every way the batch stops early: what is reported, what is created, how the job ends.
    void aBatchThatStopsEarly_data()
    {
        // Selects the branch of the test function that sets up the trouble.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("backendCalls");
        // per item: the status it is reported with, NoStatus when it is not reported
        QTest::addColumn<QList<int>>("reported");
        QTest::addColumn<QString>("message"); // of the item reported with an error, if any
        QTest::addColumn<int>("jobStatus");
        // journal rows afterwards; a file found in use has its row already, written before its placeholder
        QTest::addColumn<QStringList>("recorded");

        const int none = SyncFileItem::NoStatus;
        // The items go unreported, yet the job itself still finishes, with NormalError.
        QTest::newRow("aborted before it runs") << u"abort"_s << 0 << QList<int> { none, none, none } << QString()
                                                << int(SyncFileItem::NormalError) << QStringList {};
        // The clash with the second item is found before the backend is called. So a.txt, which
        // has no clash, is not created or reported either.
        QTest::newRow("local name clash") << u"clash"_s << 0 << QList<int> { none, SyncFileItem::FileNameClash, none }
                                          << u"File README.txt can not be downloaded because of a local file name "
                                             "clash!"_s
                                          << int(SyncFileItem::FileNameClash) << QStringList {};
        // The bulk call fails as a whole, so the three items are reported with an error. The empty
        // message says that the backend's own text is not expected in their _errorString.
        QTest::newRow("backend fails") << u"backend"_s << 1
                                       << QList<int> { SyncFileItem::NormalError, SyncFileItem::NormalError,
                                              SyncFileItem::NormalError }
                                       << QString() << int(SyncFileItem::NormalError) << QStringList {};
        // The backend call succeeds and the trouble comes afterwards, file by file: a.txt is
        // complete, README.txt is in use, and z.txt behind it is no longer reached, so it has
        // neither a report nor a row.
        QTest::newRow("file in use") << u"locked"_s << 1
                                     << QList<int> { SyncFileItem::Success, SyncFileItem::SoftError, none }
                                     << u"The file README.txt is currently in use"_s << int(SyncFileItem::SoftError)
                                     << QStringList { u"a.txt"_s, u"README.txt"_s };
    }
    void aBatchThatStopsEarly()
    {
        QFETCH(QString, cause);
        QFETCH(int, backendCalls);
        QFETCH(QList<int>, reported);
        QFETCH(QString, message);
        QFETCH(int, jobStatus);
        QFETCH(QStringList, recorded);

        startVfs();
        const QList<SyncFileItemPtr> items {
            serverFile(u"a.txt"_s, "alpha"),
            serverFile(u"README.txt"_s, "read me"),
            serverFile(u"z.txt"_s, "zulu"),
        };
        for (const auto &item : items) {
            QVERIFY(item);
        }
        // Declared outside the branches so that it lives through the run and the checks below, and
        // not just until the end of the clash branch.
        std::optional<CasePreserving> casePreserving;
        if (cause == u"abort"_s) {
            // Set before the job is scheduled, so the job meets the abort at its very start.
            _propagator->_abortPending = true;
        } else if (cause == u"clash"_s) {
            casePreserving.emplace(true);
            // Differs from README.txt in case alone. The file object goes out of scope with this
            // branch, which closes it and writes its contents out before the job runs.
            QFile existing(_root + u"Readme.txt"_s);
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("local");
        } else if (cause == u"backend"_s) {
            _vfs->failWith = u"no room for placeholders"_s;
        } else if (cause == u"locked"_s) {
            _vfs->lockedPath = u"README.txt"_s;
        }

        QCOMPARE(run(makeJob(items)), QList<SyncFileItem::Status> { SyncFileItem::Status(jobStatus) });
        QCOMPARE(_vfs->calls.size(), backendCalls);
        QList<SyncFileItemPtr> expectedReports;
        for (int i = 0; i < items.size(); ++i) {
            // Builds the expected reports in the order of the items: the "file in use" row gives
            // a.txt and README.txt. The list must match _completed exactly, so an extra report
            // fails as well.
            if (reported[i] != SyncFileItem::NoStatus) {
                expectedReports << items[i];
                QCOMPARE(int(items[i]->_status), reported[i]);
            }
        }
        QCOMPARE(_completed, expectedReports);
        for (const auto &item : items) {
            // The message applies to items that ended with an error; finished items and those not
            // reached are passed over.
            if (item->_status != SyncFileItem::Success && item->_status != SyncFileItem::NoStatus) {
                QCOMPARE(item->_errorString, message);
            }
            QCOMPARE(record(item->_path).isValid(), recorded.contains(item->_path));
            // Without a backend call no placeholder may exist. After a call nothing is claimed
            // here, since files can be on disk although their items were not finished.
            if (backendCalls == 0) {
                QVERIFY2(!QFileInfo::exists(_root + item->_path), qPrintable(item->_path));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestBulkPropagatorDownloadJob)
#include "testbulkpropagatordownloadjob.moc"
