// The remote item jobs against the test server: deletion, move and folder creation, with the requests as the
// server logged them, the server's state, the journal and the local folder afterwards, and the server's refusals.

#include "filesystem.h"
#include "itemjobtestutils.h"
#include "propagateupload.h"
#include "itemjobtrees.h"
#include "suffixvfs.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

using namespace Quarn;
using namespace ItemJobTest;
using namespace ItemJobTrees;

namespace {

// What the test server grants on a folder of one's own.
RemotePermissions folderPermissions()
{
    // testRemoteMkdir and testRemoteMkdirWhereSomethingExists compare this value as a whole with
    // the permissions in the journal record. A server that grants one letter more or less on an
    // own folder therefore fails both tests, even if the folder creation itself worked.
    return RemotePermissions::fromServerString(
        QStringLiteral("RGDNVCK"), RemotePermissions::ByMountRootProperty, QMap<QString, QString>());
}

// Rule for the server's addFault: requests of this method on a matching path are answered with the
// given status. The path is a regular expression, so callers anchor its end with $; "/Sync/dir$"
// hits the folder but not "/Sync/dir/x.txt". The method is part of the rule, so a DELETE fault
// leaves a later GET of the same file alone.
QJsonObject fault(const QString &method, const QString &path, int status)
{
    return { { QStringLiteral("method"), method }, { QStringLiteral("path"), path },
        { QStringLiteral("status"), status }, { QStringLiteral("count"), -1 } };
}

// Variant of fault() that carries an action in place of a status: the client gets no HTTP answer
// at all. The deletion test uses it to tell a network error from an error the server reported.
QJsonObject dropFault(const QString &method, const QString &path)
{
    return { { QStringLiteral("method"), method }, { QStringLiteral("path"), path },
        { QStringLiteral("action"), QStringLiteral("drop") }, { QStringLiteral("count"), -1 } };
}

} // namespace

// Tests of single propagation jobs. A typical test builds a state on both sides, records it in the
// journal, makes the local change by hand, builds the item discovery would have produced, and runs
// it through a Propagation. It then compares four things: the requests the server logged, the
// server's content, the journal's paths and the item's status. The server process is shared by all
// tests, while the sync folder and journal are new for each test and each data row.
class TestRemoteJobs : public QObject
{
    Q_OBJECT

    BrelmontTestServer _server;
    // Built in init() and dropped in cleanup(). It is declared after _server, so it is also
    // destroyed before the server it was constructed with.
    std::unique_ptr<SyncFixture> _fixture;

    // Valid only between init() and cleanup(), as the pointer is null outside of them.
    // initTestCase() must not use it or any helper that goes through it.
    SyncFixture &f() { return *_fixture; }

    // The server path of a name in the sync folder, as the request log shows it decoded.
    QString davPath(const QString &path) const { return _server.davUrl().path() + QStringLiteral("Sync/") + path; }

    // 0 when the server has nothing of that name, else 1 for a file and 2 for a folder.
    int serverKind(const QString &path) { return ItemJobTrees::serverKind(_server, f(), path); }

    // The HTTP status is not looked at: for a missing file this returns the body of the error
    // answer, not necessarily an empty array. Use it to compare expected content, and serverKind()
    // to ask whether something exists.
    QByteArray serverContent(const QString &path) { return _server.request("GET", f().remoteUrl(path)).body; }

    // One property of a server entry, in the KQ namespace.
    QString serverProperty(const QString &path, const QString &name)
    {
        // Depth 0 limits the answer to the entry itself. Without it a folder's children could
        // answer too, and the expression below might pick a child's value.
        const auto reply = _server.request("PROPFIND", f().remoteUrl(path),
            QStringLiteral(R"(<?xml version="1.0"?><d:propfind xmlns:d="DAV:" xmlns:kq="http://kq.brelmont.org/ns">)"
                           R"(<d:prop><kq:%1/></d:prop></d:propfind>)")
                .arg(name)
                .toUtf8(),
            { { "Depth", "0" } });
        // arg() replaces both occurrences of %1, so for "id" the expression is
        // <kq:id>([^<]*)</kq:id>. It relies on the answer using the prefix kq. A property that is
        // absent gives an empty string, so a caller comparing two values should also check that
        // one of them is not empty.
        const QRegularExpression value(QStringLiteral("<kq:%1>([^<]*)</kq:%1>").arg(name));
        return value.match(QString::fromUtf8(reply.body)).captured(1);
    }

    // An exclusive lock of alice on a server file; its token.
    QString lockOnServer(const QString &path)
    {
        // The lock is taken by a request of its own, outside the client's jobs, so neither the
        // journal nor an item knows of it unless the test passes the token on.
        const auto reply = _server.request("LOCK", f().remoteUrl(path),
            R"(<?xml version="1.0"?><d:lockinfo xmlns:d="DAV:"><d:lockscope><d:exclusive/></d:lockscope>)"
            R"(<d:locktype><d:write/></d:locktype></d:lockinfo>)",
            { { "Depth", "0" }, { "Timeout", "Second-600" } });
        // The header has the form <opaquelocktoken:TOKEN>. Only TOKEN is kept, the form in which
        // items carry it; the If header expected in testRemoteDeleteOfLockedFile puts the scheme
        // and the brackets back. A refused lock has no such header and gives an empty string,
        // which the caller checks.
        QString token = QString::fromUtf8(reply.header("Lock-Token"));
        token.remove(QLatin1Char('<')).remove(QLatin1Char('>')).remove(QStringLiteral("opaquelocktoken:"));
        return token;
    }

private Q_SLOTS:
    // Qt Test skips all test functions if this one fails, so a server that does not start is
    // reported once with its own error text.
    void initTestCase() { QVERIFY2(_server.start(), qPrintable(_server.errorString())); }

    void init()
    {
        // Runs before each data row as well, so no row sees files or journal records of the one
        // before. setUp() returns an error text, empty on success; comparing it with an empty
        // string prints the reason when it fails. recordSyncedState() is used the same way.
        _fixture = std::make_unique<SyncFixture>(_server);
        QCOMPARE(_fixture->setUp(), QString());
    }

    // Qt Test calls this after a failed test too, so the old fixture is gone before init() builds
    // the next one.
    void cleanup() { _fixture.reset(); }

    // --- deletion -----------------------------------------------------------------------------------------

    void testRemoteDelete_data()
    {
        // The file name has a space and an umlaut, so a path that is not encoded properly on its
        // way to the server would miss the file. The folder rows cover a removal with content two
        // levels deep.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("onServer");
        QTest::addColumn<bool>("permanent");
        QTest::newRow("file") << QStringLiteral("a b ä.txt") << true << false;
        QTest::newRow("folder with content") << QStringLiteral("dir") << true << false;
        // The server is to answer 404 here. That counts as success, because the state that was
        // asked for is reached.
        QTest::newRow("gone from the server already") << QStringLiteral("a b ä.txt") << false << false;
        QTest::newRow("permanent deletion") << QStringLiteral("dir") << true << true;
    }

    void testRemoteDelete()
    {
        QFETCH(QString, path);
        QFETCH(bool, onServer);
        QFETCH(bool, permanent);
        QVERIFY(f().writeBoth(QStringLiteral("a b ä.txt")));
        // The bystander: it has to survive on the server and in the journal whichever row runs.
        QVERIFY(f().writeBoth(QStringLiteral("keep.txt")));
        QVERIFY(f().mkBothDirs(QStringLiteral("dir")));
        QVERIFY(f().mkBothDirs(QStringLiteral("dir/sub")));
        QVERIFY(f().writeBoth(QStringLiteral("dir/sub/x.txt")));
        QCOMPARE(f().recordSyncedState(), QString());
        QVERIFY(f().removeLocal(path));
        // Done after the state was recorded, so the journal still lists the item although neither
        // side has it any more.
        if (!onServer) {
            QVERIFY(f().removeRemote(path));
        }
        // Whatever the preparation sent must not be counted, since the checks below expect exactly
        // one DELETE in the log.
        QVERIFY(_server.clearRequests());

        LogCapture log;
        Propagation run(f());
        // The item is filled from the journal record, as the local file is already gone and can
        // supply nothing.
        const auto item = itemFromJournal(f(), path, ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Up);
        if (permanent) {
            item->_synchronizationOptions = SyncFileItem::SynchronizationOptions::WantsPermanentDeletion;
        }
        auto *job = new PropagateRemoteDelete(run.propagator.get(), item);
        // A file counts as quick and a folder does not, since removing a folder can take the
        // server a while, depending on what lies in it.
        QCOMPARE(job->isLikelyFinishedQuickly(), !item->isDirectory());
        QCOMPARE(run.runJob(job), SyncFileItem::Success);
        QCOMPARE(run.categories, QList<ErrorCategory> { ErrorCategory::NoError });
        QCOMPARE(item->_errorString, QString());
        QCOMPARE(int(item->_httpResultCode), onServer ? 204 : 404);
        QVERIFY(!item->_requestId.isEmpty());

        // One DELETE for the top of the tree is enough, also for "dir" with its subfolder and
        // file: the server removes what lies below.
        const auto requests = serverRequests(_server, { QStringLiteral("DELETE") });
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().value(QStringLiteral("decoded_path")).toString(), davPath(path));
        // requestHeader() gives a null string for a header that was not sent. The ordinary
        // deletion must therefore leave the header out, not send it with another value.
        QCOMPARE(requestHeader(requests.first(), QStringLiteral("X-BM-Skip-Trashbin")),
            permanent ? QStringLiteral("true") : QString());
        // An If header belongs to a lock token, and this item carries none.
        // testRemoteDeleteOfLockedFile covers the other case.
        QVERIFY(requestHeader(requests.first(), QStringLiteral("If")).isNull());

        QCOMPARE(serverKind(path), 0);
        QCOMPARE(serverKind(QStringLiteral("keep.txt")), 1);
        // The order is the one journalPaths() returns, since the lists are compared element by
        // element. For the path "dir" withoutSubtree() leaves "a b ä.txt" and "keep.txt"; for the
        // file it leaves the other four.
        const QStringList all { QStringLiteral("a b ä.txt"), QStringLiteral("dir"), QStringLiteral("dir/sub"),
            QStringLiteral("dir/sub/x.txt"), QStringLiteral("keep.txt") };
        QCOMPARE(journalPaths(f()), withoutSubtree(all, path));
        // One line per job, not one per file below a folder, and it is written as well when the
        // server had nothing left to delete.
        QCOMPARE(log.messages(QStringLiteral("brelmont.log.permanent")),
            QStringList { QStringLiteral("delete \"%1\" \"\"").arg(path) });
    }

    void testRemoteDeleteRefused_data()
    {
        // An empty error means that the text is not fixed, only that there must be one. Status and
        // category travel as int, which needs no metatype for the enums.
        QTest::addColumn<QJsonObject>("rule");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("category");
        QTest::addColumn<bool>("anotherSync");
        // The dot is escaped because the rule takes a regular expression.
        const QString path = QStringLiteral("/Sync/a\\.txt$");
        const int generic = int(ErrorCategory::GenericError);
        // 200 is a success in HTTP, but not the answer a deletion expects, so the job must not
        // take it as proof that the file is gone.
        QTest::newRow("200") << fault(QStringLiteral("DELETE"), path, 200) << int(SyncFileItem::NormalError)
                             << QStringLiteral(
                                    "Wrong HTTP code returned by server. Expected 204, but received \"200 OK\".")
                             << generic << false;
        // A 207 carries the results of single resources in its body and can hide a failure among
        // them, so it does not confirm the removal either.
        QTest::newRow("207")
            << fault(QStringLiteral("DELETE"), path, 207) << int(SyncFileItem::NormalError)
            << QStringLiteral("Wrong HTTP code returned by server. Expected 204, but received \"207 Multi-Status\".")
            << generic << false;
        // A lock is expected to go away, so another sync is asked for. The maintenance and network
        // rows below ask for none.
        QTest::newRow("locked") << fault(QStringLiteral("DELETE"), path, 423) << int(SyncFileItem::FileLocked)
                                << QString() << generic << true;
        // changed on the server: the next run takes the server's version, and is asked for at once
        QTest::newRow("precondition") << fault(QStringLiteral("DELETE"), path, 412) << int(SyncFileItem::SoftError)
                                      << QString() << generic << true;
        QTest::newRow("maintenance") << fault(QStringLiteral("DELETE"), path, 503) << int(SyncFileItem::NormalError)
                                     << QString() << generic << false;
        // The one row without an HTTP status, and the one whose category is NetworkError instead
        // of GenericError.
        QTest::newRow("connection closed")
            << dropFault(QStringLiteral("DELETE"), path) << int(SyncFileItem::NormalError) << QString()
            << int(ErrorCategory::NetworkError) << false;
    }

    void testRemoteDeleteRefused()
    {
        QFETCH(QJsonObject, rule);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(int, category);
        QFETCH(bool, anotherSync);
        QVERIFY(f().writeBoth(QStringLiteral("a.txt"), "still here"));
        QCOMPARE(f().recordSyncedState(), QString());
        QVERIFY(f().removeLocal(QStringLiteral("a.txt")));
        // The local file is already removed at this point, so the only trace left on the client is
        // the journal record. Losing it on a refused deletion would make the server's file look
        // new to the next run.
        QVERIFY(_server.addFault(rule));

        Propagation run(f());
        const auto item
            = itemFromJournal(f(), QStringLiteral("a.txt"), ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Up);
        QCOMPARE(int(run.runItem(item)), status);
        QVERIFY(!item->_errorString.isEmpty());
        if (!error.isEmpty()) {
            QCOMPARE(item->_errorString, error);
        }
        // value(0) yields a default when no category was reported, where first() would assert on
        // the empty list.
        QCOMPARE(int(run.categories.value(0)), category);
        QCOMPARE(run.propagator->_anotherSyncNeeded, anotherSync);
        // nothing confirmed, nothing forgotten
        QCOMPARE(journalPaths(f()), QStringList { QStringLiteral("a.txt") });
        QVERIFY(_server.clearFaults());
        // The faults end the request before the file is touched, so its content must be the one
        // written at the start.
        QCOMPARE(serverContent(QStringLiteral("a.txt")), QByteArray("still here"));
    }

    // A server may answer the removal's condition on an item that is gone already with 412 rather than 404: gone is
    // what was asked for, and the journal forgets it.
    void testRemoteDeleteOfAnItemGoneMeanwhile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("file") << QStringLiteral("a.txt");
        QTest::newRow("folder") << QStringLiteral("dir");
    }

    void testRemoteDeleteOfAnItemGoneMeanwhile()
    {
        QFETCH(QString, path);
        QVERIFY(f().writeBoth(QStringLiteral("a.txt")));
        QVERIFY(f().mkBothDirs(QStringLiteral("dir")));
        QVERIFY(f().writeBoth(QStringLiteral("dir/x.txt")));
        QCOMPARE(f().recordSyncedState(), QString());
        QVERIFY(f().removeLocal(path));
        QVERIFY(f().removeRemote(path));
        // The fault supplies the 412 while the item is really missing on the server. In
        // testRemoteDeleteRefused the same 412 meets a file that still exists, and there the job
        // has to fail with SoftError. The two tests together pin down that the status alone does
        // not decide.
        QVERIFY(_server.addFault(fault(QStringLiteral("DELETE"), QStringLiteral("/Sync/") + path + u'$', 412)));

        Propagation run(f());
        const auto item = itemFromJournal(f(), path, ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Up);
        QCOMPARE(run.runItem(item), SyncFileItem::Success);
        const QStringList all { QStringLiteral("a.txt"), QStringLiteral("dir"), QStringLiteral("dir/x.txt") };
        // For "dir" the record of dir/x.txt has to go as well and a.txt stays; for "a.txt" both
        // records of the folder stay.
        QCOMPARE(journalPaths(f()), withoutSubtree(all, path));
        QVERIFY(_server.clearFaults());
    }

    // A folder whose ETag on the server is no longer the one the journal holds changed there since the last sync
    // (another device worked in it): the removal checks what is below it first, as the condition of the request
    // carries only the ETag discovery saw. What another device made or changed stays, with the folder; a folder
    // whose ETag alone changed goes.
    void testRemoteDeleteOfAFolderChangedOnTheServer_data()
    {
        // The last column tells null from empty. QByteArray() is null and means that the record
        // keeps a real ETag; QByteArray("") is empty but not null and means that an empty ETag is
        // written into the record. The test must therefore ask isNull(), not isEmpty().
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("removed");
        // set: the folder's record holds this instead of an ETag of the server's, and the run took the folder from
        // the journal (its parent unchanged)
        QTest::addColumn<QByteArray>("recordedEtag");
        QTest::newRow("a new file below") << QStringLiteral("new") << false << QByteArray();
        QTest::newRow("a file changed two levels down") << QStringLiteral("changed") << false << QByteArray();
        QTest::newRow("a new folder below") << QStringLiteral("folder") << false << QByteArray();
        QTest::newRow("nothing below, only the folder's ETag") << QString() << true << QByteArray();
        QTest::newRow("a new file below a folder recorded without an ETag")
            << QStringLiteral("new") << false << QByteArray("");
        QTest::newRow("a new file below a folder recorded with an invalid ETag")
            << QStringLiteral("new") << false << QByteArray("_invalid_");
        QTest::newRow("nothing below a folder recorded without an ETag") << QString() << true << QByteArray("");
    }

    void testRemoteDeleteOfAFolderChangedOnTheServer()
    {
        QFETCH(QString, change);
        QFETCH(bool, removed);
        QFETCH(QByteArray, recordedEtag);
        QVERIFY(f().mkBothDirs(QStringLiteral("dir")));
        QVERIFY(f().mkBothDirs(QStringLiteral("dir/sub")));
        QVERIFY(f().writeBoth(QStringLiteral("dir/a.txt"), "a"));
        QVERIFY(f().writeBoth(QStringLiteral("dir/sub/x.txt"), "x"));
        QCOMPARE(f().recordSyncedState(), QString());
        // The changes are made on the server after the state was recorded, so the journal knows
        // nothing of them.
        if (change == QStringLiteral("new")) {
            QVERIFY(f().putRemote(QStringLiteral("dir/new.txt"), "made on the other device"));
        } else if (change == QStringLiteral("changed")) {
            QVERIFY(f().putRemote(QStringLiteral("dir/sub/x.txt"), "edited on the other device"));
        } else if (change == QStringLiteral("folder")) {
            // The new folder is two levels down, so a check that looked only at the direct
            // children of dir would miss it.
            QVERIFY(f().mkRemoteDir(QStringLiteral("dir/sub/made")));
        } else if (recordedEtag.isNull()) {
            // Nothing changes on the server in this row. The record gets a different ETag instead,
            // which gives the same mismatch with no change below the folder to find.
            auto record = journalRecord(f(), QStringLiteral("dir"));
            record._etag = "an older one";
            QVERIFY(f().journal().setFileRecord(record));
        }
        // In these rows the record holds no usable ETag, so there is nothing to compare the
        // server's folder with and the content below has to decide.
        if (!recordedEtag.isNull()) {
            auto record = journalRecord(f(), QStringLiteral("dir"));
            record._etag = recordedEtag;
            QVERIFY(f().journal().setFileRecord(record));
        }
        QVERIFY(f().removeLocal(QStringLiteral("dir")));

        Propagation run(f());
        const auto item
            = itemFromJournal(f(), QStringLiteral("dir"), ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Up);
        if (recordedEtag.isNull()) {
            // as discovery saw the folder on the server
            item->_etag = f().remoteEtag(QStringLiteral("dir"));
            QVERIFY(!item->_etag.isEmpty());
        } else {
            // itemFromJournal() must have carried the unusable ETag over from the record;
            // otherwise this row would test the ordinary case.
            QCOMPARE(item->_etag, recordedEtag);
        }
        const auto status = run.runItem(item);
        // Everything in the journal lies in dir, so a completed removal leaves it empty. The
        // checks further down are for the rows where the folder stays.
        if (removed) {
            QCOMPARE(status, SyncFileItem::Success);
            QCOMPARE(serverKind(QStringLiteral("dir")), 0);
            QVERIFY(journalPaths(f()).isEmpty());
            return;
        }
        // SoftError and not success: the local folder is gone, but the deletion was not carried
        // out on the server.
        QCOMPARE(status, SyncFileItem::SoftError);
        // the next run is asked for now: the server's change was seen already, so no poll would bring it about
        QVERIFY(run.propagator->_anotherSyncNeeded);
        QCOMPARE(serverKind(QStringLiteral("dir")), 2);
        // a.txt was not changed by anyone, yet it stays too: the folder is kept as a whole, not
        // thinned out to what is new.
        QCOMPARE(serverContent(QStringLiteral("dir/a.txt")), QByteArray("a"));
        if (change == QStringLiteral("new")) {
            QCOMPARE(serverContent(QStringLiteral("dir/new.txt")), QByteArray("made on the other device"));
        } else if (change == QStringLiteral("changed")) {
            QCOMPARE(serverContent(QStringLiteral("dir/sub/x.txt")), QByteArray("edited on the other device"));
        } else {
            QCOMPARE(serverKind(QStringLiteral("dir/sub/made")), 2);
        }
        // nothing confirmed, nothing forgotten
        QCOMPARE(journalPaths(f()),
            (QStringList { QStringLiteral("dir"), QStringLiteral("dir/a.txt"), QStringLiteral("dir/sub"),
                QStringLiteral("dir/sub/x.txt") }));
    }

    void testRemoteDeleteOfLockedFile_data()
    {
        // Both rows lock the file on the server in the same way. They differ only in whether the
        // item knows the token.
        QTest::addColumn<bool>("knowsLock");
        QTest::newRow("with the lock token") << true;
        QTest::newRow("without") << false;
    }

    void testRemoteDeleteOfLockedFile()
    {
        QFETCH(bool, knowsLock);
        QVERIFY(f().writeBoth(QStringLiteral("locked file.txt")));
        QCOMPARE(f().recordSyncedState(), QString());
        const QString token = lockOnServer(QStringLiteral("locked file.txt"));
        QVERIFY(!token.isEmpty());
        // Drops the LOCK request and the preparation from the log.
        QVERIFY(_server.clearRequests());

        Propagation run(f());
        const auto item = itemFromJournal(
            f(), QStringLiteral("locked file.txt"), ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Up);
        // Both fields are set, the state and the token, as an item would have them for a lock the
        // client knows of.
        if (knowsLock) {
            item->_lockStatus = SyncFileItemEnums::LockStatus::LockedItem;
            item->_lockToken = token;
        }
        const auto status = run.runItem(item);
        const auto requests = serverRequests(_server, { QStringLiteral("DELETE") });
        QCOMPARE(requests.size(), 1);
        if (knowsLock) {
            // the lock's resource is the file's full server address
            QCOMPARE(requestHeader(requests.first(), QStringLiteral("If")),
                QStringLiteral("<%1> (<opaquelocktoken:%2>)")
                    .arg(QString::fromLatin1(f().remoteUrl(QStringLiteral("locked file.txt")).toEncoded()), token));
            QCOMPARE(status, SyncFileItem::Success);
            QCOMPARE(serverKind(QStringLiteral("locked file.txt")), 0);
            QVERIFY(journalPaths(f()).isEmpty());
        } else {
            // Without the token the request is still sent and the server decides. Its refusal
            // keeps the file and the record, and another sync is asked for.
            QVERIFY(requestHeader(requests.first(), QStringLiteral("If")).isNull());
            QCOMPARE(status, SyncFileItem::FileLocked);
            QVERIFY(run.propagator->_anotherSyncNeeded);
            QCOMPARE(serverKind(QStringLiteral("locked file.txt")), 1);
            QCOMPARE(journalPaths(f()), QStringList { QStringLiteral("locked file.txt") });
        }
    }

    void testRemoteDeleteOfPlaceholder()
    {
        // The server knows a placeholder by its name without the suffix.
        QVERIFY(f().putRemote(QStringLiteral("v.txt")));
        // The record is written by hand under the local name, suffix included, while the server's
        // file has the plain name. The local folder never holds a file here, which is the state
        // after the user deleted the placeholder.
        SyncJournalFileRecord record;
        record._path = "v.txt.Vorlan_virtual";
        record._type = ROdidEnums::ItemTypeVirtualFile;
        record._modtime = SyncFixture::defaultMtime;
        // the version the server holds: the removal is conditioned on it
        record._etag = f().remoteEtag(QStringLiteral("v.txt"));
        QVERIFY(!record._etag.isEmpty());
        QVERIFY(f().journal().setFileRecord(record));
        QVERIFY(_server.clearRequests());

        SyncOptions options = f().options();
        // The suffix has a meaning only with this file system plugin. _vfs is a smart pointer and
        // takes ownership of the new object.
        options._vfs.reset(new SuffixVfs);
        Propagation run(f(), options);
        const auto item = itemFromJournal(
            f(), QStringLiteral("v.txt.Vorlan_virtual"), ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Up);
        QCOMPARE(run.runItem(item), SyncFileItem::Success);
        const auto requests = serverRequests(_server, { QStringLiteral("DELETE") });
        QCOMPARE(requests.size(), 1);
        // The request names v.txt although the item's path ends in the suffix. The record, on the
        // other hand, must be removed under the suffixed name, which the empty journal below
        // confirms.
        QCOMPARE(requests.first().value(QStringLiteral("decoded_path")).toString(), davPath(QStringLiteral("v.txt")));
        QCOMPARE(serverKind(QStringLiteral("v.txt")), 0);
        QVERIFY(journalPaths(f()).isEmpty());
    }

    // --- what is never sent --------------------------------------------------------------------------------

    // An item of an encrypted folder on an account without encryption, whose folder the journal does not know as
    // encrypted either: no key to change its metadata with, so nothing at all is sent, and the item fails with why.
    void testNothingSentForEncryptedItemsOfAnUnknownFolder_data()
    {
        // The rows fail at different points: the deletion when it looks for the encrypted top
        // folder in the journal, the creation because the account has no encryption set up. The
        // messages differ accordingly.
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("error");
        QTest::newRow("deletion") << int(ROdidEnums::RODID_INSTRUCTION_REMOVE) << false
                                  << QStringLiteral(
                                         "Could not find the encrypted top folder of secret in the local database.");
        QTest::newRow("new folder") << int(ROdidEnums::RODID_INSTRUCTION_NEW) << true
                                    << QStringLiteral("secret lies in an end-to-end encrypted folder, and end-to-end "
                                                      "encryption is not set up for this account.");
    }

    void testNothingSentForEncryptedItemsOfAnUnknownFolder()
    {
        QFETCH(int, instruction);
        QFETCH(bool, folder);
        QFETCH(QString, error);
        QVERIFY(_server.clearRequests());
        Propagation run(f());
        const auto item = newItem(QStringLiteral("secret"), ROdidEnums::SyncInstructions(instruction), SyncFileItem::Up,
            folder ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile);
        // These two fields make the item count as encrypted. The journal stays empty, so there is
        // no record of an encrypted folder above it.
        item->_encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        item->_e2eMangledName = QStringLiteral("0123456789abcdef");
        QCOMPARE(run.runItem(item), SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, error);
        QVERIFY(serverRequests(_server, { QStringLiteral("DELETE"), QStringLiteral("MKCOL") }).isEmpty());
    }

    void testNothingSentDuringAnAbort_data()
    {
        // The three kinds of job are covered. The folder flag selects how the item is built, since
        // a new folder has no journal record to build it from.
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("folder");
        QTest::newRow("deletion") << int(ROdidEnums::RODID_INSTRUCTION_REMOVE) << false;
        QTest::newRow("move") << int(ROdidEnums::RODID_INSTRUCTION_RENAME) << false;
        QTest::newRow("new folder") << int(ROdidEnums::RODID_INSTRUCTION_NEW) << true;
    }

    void testNothingSentDuringAnAbort()
    {
        QFETCH(int, instruction);
        QFETCH(bool, folder);
        QVERIFY(f().writeBoth(QStringLiteral("a")));
        QCOMPARE(f().recordSyncedState(), QString());
        QVERIFY(_server.clearRequests());
        Propagation run(f());
        // Set before the job is scheduled, so the job meets the abort at its very start and not
        // with a request under way.
        run.propagator->_abortPending = true;
        const auto item = folder
            ? newItem(
                QStringLiteral("b"), ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Up, ROdidEnums::ItemTypeDirectory)
            : itemFromJournal(f(), QStringLiteral("a"), ROdidEnums::SyncInstructions(instruction), SyncFileItem::Up);
        // "c" matters only for the move; the other two rows have no target.
        item->_renameTarget = instruction == ROdidEnums::RODID_INSTRUCTION_RENAME ? QStringLiteral("c") : QString();
        auto *job = makeItemJob(run.propagator.get(), item);
        QSignalSpy finished(job, &PropagatorJob::finished);
        // Scheduled by hand and not through the run helpers, as no finished signal is expected
        // here. The job still reports that it was scheduled; handling the pending events then
        // gives anything it queued a chance to run before the checks.
        QVERIFY(job->scheduleSelfOrChild());
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 0);
        QVERIFY(run.propagator->_activeJobList.isEmpty());
        // The whole log is checked, not single methods, so a stray PROPFIND would fail the test
        // too.
        QVERIFY(_server.requests().isEmpty());
    }

    // --- move ---------------------------------------------------------------------------------------------

    void testRemoteMove()
    {
        QVERIFY(f().writeBoth(QStringLiteral("a.txt"), "moved content"));
        QVERIFY(f().mkBothDirs(QStringLiteral("sub dir")));
        QCOMPARE(f().recordSyncedState(), QString());
        // The checksum is put into the old record only, and it is cleared in the item below. The
        // new record can then have it from no other source than the old one.
        auto record = journalRecord(f(), QStringLiteral("a.txt"));
        record._checksumHeader = "SHA1:00ff";
        QVERIFY(f().journal().setFileRecord(record));
        // The name needs encoding in three ways: the space becomes %20, the umlaut %C3%A4 and the
        // percent sign %25. A name encoded twice or not at all would give a different Destination.
        const QString target = QStringLiteral("sub dir/neu ä 100%.txt");
        // The user's own rename, done before the job runs. The job has only the server and the
        // journal to bring in line.
        QVERIFY(QFile::rename(f().localPath(QStringLiteral("a.txt")), f().localPath(target)));
        QVERIFY(_server.clearRequests());

        Propagation run(f());
        const auto item
            = itemFromJournal(f(), QStringLiteral("a.txt"), ROdidEnums::RODID_INSTRUCTION_RENAME, SyncFileItem::Up);
        item->_renameTarget = target;
        item->_checksumHeader.clear();
        // a moved file that was locked is recorded unlocked under its new name
        item->_lockStatus = SyncFileItemEnums::LockStatus::LockedItem;
        item->_lockToken = QStringLiteral("token");
        QCOMPARE(run.runItem(item), SyncFileItem::Success);
        QCOMPARE(item->_errorString, QString());
        QCOMPARE(int(item->_httpResultCode), 201);

        const auto requests = serverRequests(_server, { QStringLiteral("MOVE") });
        QCOMPARE(requests.size(), 1);
        const auto &move = requests.first();
        QCOMPARE(move.value(QStringLiteral("decoded_path")).toString(), davPath(QStringLiteral("a.txt")));
        // The header holds a path without scheme and host, and it is compared in its encoded form,
        // unlike decoded_path above.
        QCOMPARE(requestHeader(move, QStringLiteral("Destination")),
            _server.davUrl().path() + QStringLiteral("Sync/sub%20dir/neu%20%C3%A4%20100%25.txt"));
        // F forbids the server to replace an existing file at the target. The "name taken on the
        // server" row of testRemoteMoveRefused depends on it.
        QCOMPARE(requestHeader(move, QStringLiteral("Overwrite")), QStringLiteral("F"));

        QCOMPARE(serverKind(QStringLiteral("a.txt")), 0);
        QCOMPARE(serverContent(target), QByteArray("moved content"));
        // The old name must be gone from the journal and not stay beside the new one, or the next
        // run would take a.txt for a deleted file.
        QCOMPARE(journalPaths(f()), (QStringList { QStringLiteral("sub dir"), target }));
        const auto moved = journalRecord(f(), target);
        QCOMPARE(moved._checksumHeader, QByteArray("SHA1:00ff"));
        // The file id stays the same across a move, as it is still the same file on the server.
        QCOMPARE(moved._fileId, record._fileId);
        QVERIFY(!moved._lockstate._locked);
        QVERIFY(moved._lockstate._lockToken.isEmpty());
    }

    void testRemoteMoveRefused_data()
    {
        // The cause is either a word, which the test turns into a prepared state, or an HTTP
        // status in digits, which becomes a fault. restored tells whether the local rename is
        // taken back.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<bool>("anotherSync");
        QTest::newRow("name taken on the server")
            << QStringLiteral("taken") << int(SyncFileItem::SoftError) << true << false;
        QTest::newRow("locked") << QStringLiteral("423") << int(SyncFileItem::FileLocked) << true << true;
        QTest::newRow("forbidden") << QStringLiteral("403") << int(SyncFileItem::NormalError) << true << false;
        // The server refuses as in the first row, but a new local file has the old name by now, so
        // the rename cannot be taken back without destroying it.
        QTest::newRow("old local name taken meanwhile")
            << QStringLiteral("local") << int(SyncFileItem::SoftError) << false << false;
    }

    void testRemoteMoveRefused()
    {
        QFETCH(QString, cause);
        QFETCH(int, status);
        QFETCH(bool, restored);
        QFETCH(bool, anotherSync);
        QVERIFY(f().writeBoth(QStringLiteral("a.txt"), "mine"));
        QCOMPARE(f().recordSyncedState(), QString());
        QVERIFY(QFile::rename(f().localPath(QStringLiteral("a.txt")), f().localPath(QStringLiteral("b.txt"))));
        // No fault is needed here: the server refuses by itself, because the target exists and the
        // move forbids overwriting.
        if (cause == QLatin1String("taken") || cause == QLatin1String("local")) {
            // somebody else's file holds the new name on the server
            QVERIFY(f().putRemote(QStringLiteral("b.txt"), "theirs"));
        } else {
            // "423" becomes the status 423, and "403" becomes 403.
            QVERIFY(_server.addFault(fault(QStringLiteral("MOVE"), QStringLiteral("/Sync/a\\.txt$"), cause.toInt())));
        }
        if (cause == QLatin1String("local")) {
            QVERIFY(f().writeLocal(QStringLiteral("a.txt"), "new local file"));
        }

        Propagation run(f());
        const auto item
            = itemFromJournal(f(), QStringLiteral("a.txt"), ROdidEnums::RODID_INSTRUCTION_RENAME, SyncFileItem::Up);
        item->_renameTarget = QStringLiteral("b.txt");
        QCOMPARE(int(run.runItem(item)), status);
        QVERIFY(!item->_errorString.isEmpty());
        QCOMPARE(run.propagator->_anotherSyncNeeded, anotherSync);

        QVERIFY(_server.clearFaults());
        // In all rows the server still has the file under its old name with its old content.
        QCOMPARE(serverContent(QStringLiteral("a.txt")), QByteArray("mine"));
        if (restored) {
            // the local file has its old name again, and the journal knows it there
            QCOMPARE(readFile(f().localPath(QStringLiteral("a.txt"))), QByteArray("mine"));
            QVERIFY(!QFileInfo::exists(f().localPath(QStringLiteral("b.txt"))));
        } else {
            // nothing is renamed over the user's new file
            QCOMPARE(readFile(f().localPath(QStringLiteral("a.txt"))), QByteArray("new local file"));
            // The renamed file stays where the user put it, so both local files keep their
            // content.
            QCOMPARE(readFile(f().localPath(QStringLiteral("b.txt"))), QByteArray("mine"));
        }
        // The journal goes on describing the server's state, whether or not the local rename was
        // taken back.
        QCOMPARE(journalPaths(f()), QStringList { QStringLiteral("a.txt") });
        // In the two rows with an HTTP fault nobody put a b.txt on the server, so there is nothing
        // to compare.
        if (cause != QLatin1String("423") && cause != QLatin1String("403")) {
            QCOMPARE(serverContent(QStringLiteral("b.txt")), QByteArray("theirs"));
        }
    }

    void testRemoteMoveUnexpectedAnswer()
    {
        QVERIFY(f().writeBoth(QStringLiteral("a.txt")));
        QCOMPARE(f().recordSyncedState(), QString());
        QVERIFY(QFile::rename(f().localPath(QStringLiteral("a.txt")), f().localPath(QStringLiteral("b.txt"))));
        // For a MOVE, 204 says that an existing target was replaced. The job forbids that, so only
        // 201 confirms the move.
        QVERIFY(_server.addFault(fault(QStringLiteral("MOVE"), QStringLiteral("/Sync/a\\.txt$"), 204)));
        Propagation run(f());
        const auto item
            = itemFromJournal(f(), QStringLiteral("a.txt"), ROdidEnums::RODID_INSTRUCTION_RENAME, SyncFileItem::Up);
        item->_renameTarget = QStringLiteral("b.txt");
        QCOMPARE(run.runItem(item), SyncFileItem::NormalError);
        QCOMPARE(item->_errorString,
            QStringLiteral("Wrong HTTP code returned by server. Expected 201, but received \"204 No Content\"."));
        // The record stays under the old name, as an unconfirmed move must not be recorded.
        QCOMPARE(journalPaths(f()), QStringList { QStringLiteral("a.txt") });
    }

    void testRemoteMoveOfFolder()
    {
        QVERIFY(f().mkBothDirs(QStringLiteral("A")));
        QVERIFY(f().mkBothDirs(QStringLiteral("A/sub")));
        QVERIFY(f().writeBoth(QStringLiteral("A/x.txt"), "x"));
        QCOMPARE(f().recordSyncedState(), QString());
        // "A/sub/deep/" lies below the moved folder and has to follow it. "AB/" merely starts with
        // the same letter and must stay, so a comparison of prefixes without the slash would fail
        // here.
        f().journal().setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("A/sub/deep/"), QStringLiteral("AB/") });
        QVERIFY(QFile::rename(f().localPath(QStringLiteral("A")), f().localPath(QStringLiteral("B"))));
        QVERIFY(_server.clearRequests());

        // the folder and what lies in it, each as a move of its own
        const auto folder
            = itemFromJournal(f(), QStringLiteral("A"), ROdidEnums::RODID_INSTRUCTION_RENAME, SyncFileItem::Up);
        folder->_renameTarget = QStringLiteral("B");
        const auto sub
            = itemFromJournal(f(), QStringLiteral("A/sub"), ROdidEnums::RODID_INSTRUCTION_RENAME, SyncFileItem::Up);
        sub->_renameTarget = QStringLiteral("B/sub");
        const auto file
            = itemFromJournal(f(), QStringLiteral("A/x.txt"), ROdidEnums::RODID_INSTRUCTION_RENAME, SyncFileItem::Up);
        file->_renameTarget = QStringLiteral("B/x.txt");

        Propagation run(f());
        // The parent comes first in the tree. Its move on the server already carries the children
        // along, so their jobs have nothing left to send.
        QCOMPARE(run.runTree({ folder, sub, file }), SyncFileItem::Success);
        // Each item has to report success itself, also those that sent no request.
        for (const auto &item : { folder, sub, file }) {
            QCOMPARE(item->_status, SyncFileItem::Success);
        }
        // one request moved everything
        QCOMPARE(serverRequests(_server, { QStringLiteral("MOVE") }).size(), 1);
        QCOMPARE(serverKind(QStringLiteral("A")), 0);
        QCOMPARE(serverContent(QStringLiteral("B/x.txt")), QByteArray("x"));
        QCOMPARE(serverKind(QStringLiteral("B/sub")), 2);
        QCOMPARE(journalPaths(f()),
            (QStringList { QStringLiteral("B"), QStringLiteral("B/sub"), QStringLiteral("B/x.txt") }));
        bool ok = false;
        // Only the first entry changes: "A/sub/deep/" becomes "B/sub/deep/".
        QCOMPARE(f().journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            (QStringList { QStringLiteral("B/sub/deep/"), QStringLiteral("AB/") }));
        // After the run the propagator still translates old paths, which jobs need that were
        // planned with a path below the old folder.
        QCOMPARE(run.propagator->adjustRenamedPath(QStringLiteral("A/x.txt")), QStringLiteral("B/x.txt"));
    }

    void testRemoteMoveOfPlaceholderChangingHydration()
    {
        // A plain file renamed and given the placeholder suffix at once: the rename reaches the server, the local
        // suffix goes away again, and the server never sees the suffix.
        QVERIFY(f().writeBoth(QStringLiteral("a.txt"), "data"));
        QCOMPARE(f().recordSyncedState(), QString());
        // The local file has the suffixed name before the job starts, while the item's target
        // below is the plain b.txt. The job has to reconcile the two.
        QVERIFY(QFile::rename(
            f().localPath(QStringLiteral("a.txt")), f().localPath(QStringLiteral("b.txt.Vorlan_virtual"))));
        QVERIFY(_server.clearRequests());
        SyncOptions options = f().options();
        options._vfs.reset(new SuffixVfs);
        Propagation run(f(), options);
        const auto item
            = itemFromJournal(f(), QStringLiteral("a.txt"), ROdidEnums::RODID_INSTRUCTION_RENAME, SyncFileItem::Up);
        item->_renameTarget = QStringLiteral("b.txt");
        QCOMPARE(run.runItem(item), SyncFileItem::Success);
        // The data must survive: the file was never a real placeholder, and only its name looked
        // like one.
        QCOMPARE(readFile(f().localPath(QStringLiteral("b.txt"))), QByteArray("data"));
        QVERIFY(!QFileInfo::exists(f().localPath(QStringLiteral("b.txt.Vorlan_virtual"))));
        const auto requests = serverRequests(_server, { QStringLiteral("MOVE") });
        QCOMPARE(requests.size(), 1);
        // davPath() is not encoded, which is enough here because b.txt contains nothing that needs
        // encoding.
        QCOMPARE(requestHeader(requests.first(), QStringLiteral("Destination")), davPath(QStringLiteral("b.txt")));
        QCOMPARE(serverContent(QStringLiteral("b.txt")), QByteArray("data"));
    }

    // --- new folders --------------------------------------------------------------------------------------

    void testRemoteMkdir()
    {
        const QString path = QStringLiteral("new folder ä");
        QVERIFY(f().mkLocalDir(path));
        QVERIFY(_server.clearRequests());
        Propagation run(f());
        const auto item
            = newItem(path, ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Up, ROdidEnums::ItemTypeDirectory);
        auto *job = new PropagateRemoteMkdir(run.propagator.get(), item);
        // Creating a folder counts as quick, unlike deleting one.
        QVERIFY(job->isLikelyFinishedQuickly());
        QCOMPARE(run.runJob(job), SyncFileItem::Success);
        QCOMPARE(item->_errorString, QString());
        QCOMPARE(int(item->_httpResultCode), 201);

        const auto requests = serverRequests(_server, { QStringLiteral("MKCOL"), QStringLiteral("PROPFIND") });
        // The MKCOL comes first and the PROPFIND second, because the folder's id and permissions
        // can be read only once it exists.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).value(QStringLiteral("method")).toString(), QStringLiteral("MKCOL"));
        QCOMPARE(requests.at(0).value(QStringLiteral("decoded_path")).toString(), davPath(path));
        // The request has no body but states so explicitly.
        QCOMPARE(requestHeader(requests.at(0), QStringLiteral("Content-Length")), QStringLiteral("0"));
        const QString propfindBody = requests.at(1).value(QStringLiteral("body")).toString();
        QCOMPARE(requests.at(1).value(QStringLiteral("decoded_path")).toString(), davPath(path));
        // The properties the job needs for the record and for the item's share state must be part
        // of the query.
        QVERIFY(propfindBody.contains(QStringLiteral("share-types")));
        QVERIFY(propfindBody.contains(QStringLiteral("permissions")));
        QVERIFY(propfindBody.contains(QStringLiteral("is-mount-root")));

        QCOMPARE(serverKind(path), 2);
        const auto record = journalRecord(f(), path);
        QVERIFY(record.isValid());
        // The id in the record is compared with the one the server reports on a query of the
        // test's own. The check for an empty id below is needed, as two missing values would
        // compare equal.
        QCOMPARE(QString::fromUtf8(record._fileId), serverProperty(path, QStringLiteral("id")));
        QVERIFY(!record._fileId.isEmpty());
        // The new folder is recorded without an ETag. That is the state the "recorded without an
        // ETag" rows of the folder deletion test start from.
        QVERIFY(record._etag.isEmpty());
        QCOMPARE(record._remotePerm, folderPermissions());
        QVERIFY(!item->_isShared);
        QVERIFY(item->_lastShareStateFetchedTimestamp > 0);
    }

    void testRemoteMkdirWhereSomethingExists_data()
    {
        // A server refuses to create a folder over anything that exists, be it a folder or a file.
        // The two rows need opposite outcomes, so the result has to depend on what kind of entry
        // is there.
        QTest::addColumn<bool>("file");
        QTest::newRow("folder") << false;
        QTest::newRow("file") << true;
    }

    void testRemoteMkdirWhereSomethingExists()
    {
        QFETCH(bool, file);
        if (file) {
            QVERIFY(f().putRemote(QStringLiteral("x"), "a file"));
        } else {
            QVERIFY(f().mkRemoteDir(QStringLiteral("x")));
        }
        Propagation run(f());
        const auto item = newItem(
            QStringLiteral("x"), ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Up, ROdidEnums::ItemTypeDirectory);
        if (file) {
            // a folder recorded over a server file would hide the file from every later run
            QCOMPARE(run.runItem(item), SyncFileItem::NormalError);
            QCOMPARE(item->_errorString,
                QStringLiteral(
                    "The folder x cannot be created on the server because a file of that name exists there."));
            QVERIFY(journalPaths(f()).isEmpty());
            QCOMPARE(serverContent(QStringLiteral("x")), QByteArray("a file"));
        } else {
            // An existing folder is what was asked for. Its permissions are fetched and recorded
            // just as for a folder the job made itself.
            QCOMPARE(run.runItem(item), SyncFileItem::Success);
            QCOMPARE(item->_errorString, QString());
            QCOMPARE(journalRecord(f(), QStringLiteral("x"))._remotePerm, folderPermissions());
        }
    }

    void testRemoteMkdirRefused_data()
    {
        // As for the deletion, an empty error leaves the text open. The rows cover a refused MKCOL
        // and, in the last one, a failure of the query that follows it.
        QTest::addColumn<QJsonObject>("rule");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("anotherSync");
        const QString path = QStringLiteral("/Sync/x$");
        QTest::newRow("200") << fault(QStringLiteral("MKCOL"), path, 200) << int(SyncFileItem::NormalError)
                             << QStringLiteral(
                                    "Wrong HTTP code returned by server. Expected 201, but received \"200 OK\".")
                             << false;
        QTest::newRow("locked") << fault(QStringLiteral("MKCOL"), path, 423) << int(SyncFileItem::FileLocked)
                                << QString() << true;
        // Unlike for a deletion, a 412 here asks for no further sync.
        QTest::newRow("precondition") << fault(QStringLiteral("MKCOL"), path, 412) << int(SyncFileItem::SoftError)
                                      << QString() << false;
        QTest::newRow("maintenance") << fault(QStringLiteral("MKCOL"), path, 503) << int(SyncFileItem::NormalError)
                                     << QString() << false;
        // The MKCOL itself goes through in this row, so the folder exists on the server. Without
        // its properties it still must not be recorded.
        QTest::newRow("properties unreadable")
            << fault(QStringLiteral("PROPFIND"), path, 500) << int(SyncFileItem::NormalError) << QString() << false;
    }

    void testRemoteMkdirRefused()
    {
        QFETCH(QJsonObject, rule);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(bool, anotherSync);
        QVERIFY(_server.addFault(rule));
        Propagation run(f());
        const auto item = newItem(
            QStringLiteral("x"), ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Up, ROdidEnums::ItemTypeDirectory);
        QCOMPARE(int(run.runItem(item)), status);
        if (!error.isEmpty()) {
            QCOMPARE(item->_errorString, error);
        }
        QCOMPARE(run.propagator->_anotherSyncNeeded, anotherSync);
        // No row may leave a record, as a recorded folder would count as synced.
        QVERIFY(journalPaths(f()).isEmpty());
        // A failed job has to leave the list of active jobs too, including one that failed on its
        // second request.
        QVERIFY(run.propagator->_activeJobList.isEmpty());
    }

    void testRemoteMkdirReplacesFile_data()
    {
        QTest::addColumn<bool>("deleteRefused");
        QTest::newRow("file deleted") << false;
        QTest::newRow("file stays") << true;
    }

    void testRemoteMkdirReplacesFile()
    {
        QFETCH(bool, deleteRefused);
        // The file is only on the server and the folder only on the local side, the situation
        // after the user replaced a file by a folder of the same name.
        QVERIFY(f().putRemote(QStringLiteral("x"), "old file"));
        QVERIFY(f().mkLocalDir(QStringLiteral("x")));
        if (deleteRefused) {
            QVERIFY(_server.addFault(fault(QStringLiteral("DELETE"), QStringLiteral("/Sync/x$"), 423)));
        }
        QVERIFY(_server.clearRequests());
        LogCapture log;
        Propagation run(f());
        // The type change is what makes the job delete the old entry first. With the NEW
        // instruction the same state ends in the error that testRemoteMkdirWhereSomethingExists
        // checks.
        const auto item = newItem(QStringLiteral("x"), ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Up,
            ROdidEnums::ItemTypeDirectory);
        const auto status = run.runItem(item);

        QStringList methods;
        for (const auto &request : serverRequests(_server, { QStringLiteral("DELETE"), QStringLiteral("MKCOL") })) {
            methods << request.value(QStringLiteral("method")).toString();
        }
        // the MKCOL follows whatever became of the DELETE
        QCOMPARE(methods, (QStringList { QStringLiteral("DELETE"), QStringLiteral("MKCOL") }));
        // The deletion is logged in both rows, so also when the server then refuses it.
        QCOMPARE(
            log.messages(QStringLiteral("brelmont.log.permanent")), QStringList { QStringLiteral("delete \"x\"") });
        if (deleteRefused) {
            // The status is not FileLocked, although the DELETE was answered with 423: the MKCOL
            // that follows meets the old file, and its failure is the one the item reports.
            QCOMPARE(status, SyncFileItem::NormalError);
            QVERIFY(_server.clearFaults());
            QCOMPARE(serverContent(QStringLiteral("x")), QByteArray("old file"));
            QVERIFY(journalPaths(f()).isEmpty());
        } else {
            QCOMPARE(status, SyncFileItem::Success);
            QCOMPARE(serverKind(QStringLiteral("x")), 2);
            QCOMPARE(journalPaths(f()), QStringList { QStringLiteral("x") });
        }
    }

    // --- the parent folder's record ---------------------------------------------------------------------------

    // A new folder or file reads the journal record of its parent folder before anything goes to the server. The
    // parent of a top-level item is the sync root, which has no record: nothing is read for it, so a journal that
    // cannot be read holds back only the items below a folder, for the folder creation as for the upload.
    void testParentRecordReadBeforeSending_data()
    {
        // sent is true exactly for the paths without a slash, whatever the kind of item.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("sent");
        QTest::newRow("top-level folder") << QStringLiteral("x") << true << true;
        QTest::newRow("folder below a folder") << QStringLiteral("a/x") << true << false;
        QTest::newRow("top-level file") << QStringLiteral("x") << false << true;
        QTest::newRow("file below a folder") << QStringLiteral("a/x") << false << false;
    }

    void testParentRecordReadBeforeSending()
    {
        QFETCH(QString, path);
        QFETCH(bool, folder);
        QFETCH(bool, sent);
        // The parent exists on both sides, so an unreadable journal is the only thing that can
        // hold back the items below it.
        QVERIFY(f().mkRemoteDir(QStringLiteral("a")));
        QVERIFY(f().mkLocalDir(QStringLiteral("a")));
        QVERIFY(folder ? f().mkLocalDir(path) : f().writeLocal(path, "content"));
        QVERIFY(_server.clearRequests());
        Propagation run(f());
        const auto item = newItem(path, ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Up,
            folder ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile);
        // 7 is the length of "content", so the size agrees with the file on disk.
        item->_size = folder ? 0 : 7;
        item->_modtime = SyncFixture::defaultMtime;
        // The job is created while the journal is still open. What fails later is the reading of
        // the record and not the setup.
        PropagateItemJob *job = nullptr;
        if (folder) {
            job = new PropagateRemoteMkdir(run.propagator.get(), item);
        } else {
            job = new PropagateUploadFileV1(run.propagator.get(), item);
        }

        // the journal's file gives way to a folder of its name: no record can be read or written from here on
        const QString journalPath = f().journal().databaseFilePath();
        f().journal().close();
        // SQLite keeps its write-ahead log and shared memory in files beside the database. They go
        // as well, so nothing of the old journal is left.
        for (const auto &suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") }) {
            QFile::remove(journalPath + suffix);
        }
        // A folder cannot be opened as a database, nor can a new file be created in its place, so
        // reopening the journal fails every time.
        QVERIFY(QDir().mkdir(journalPath));

        const auto status = run.runJob(job);
        const auto requests = serverRequests(_server, { QStringLiteral("MKCOL"), QStringLiteral("PUT") });
        if (sent) {
            QCOMPARE(requests.size(), 1);
            QCOMPARE(requests.at(0).value(QStringLiteral("decoded_path")).toString(), davPath(path));
            // what the server took could not be recorded
            QCOMPARE(status, SyncFileItem::FatalError);
        } else {
            QVERIFY(requests.isEmpty());
            // The failure comes before the first request, so the server has nothing that the
            // journal lacks.
            QCOMPARE(status, SyncFileItem::NormalError);
            QCOMPARE(serverKind(path), 0);
        }
        // rmdir() removes only an empty folder, so this also confirms that nothing was written
        // into it.
        QVERIFY(QDir().rmdir(journalPath));
    }
};

// The main function creates a QCoreApplication, so the tests run without a display but still have
// an event loop for the network requests. The include below is needed because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRemoteJobs)
#include "testremotejobs.moc"
