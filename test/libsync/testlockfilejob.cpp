// LOCK and UNLOCK of a file against the test server, with the journal record and the local file's
// permissions they update.

#include "lockfilejobs.h"
#include "syncjournaldb.h"

#include "davjobtestutils.h"
#include "lockscene.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace DavJobTest;

namespace {

using LockStatus = SyncFileItemEnums::LockStatus;
using OwnerType = SyncFileItemEnums::LockOwnerType;

// The result of one job run as collected by run(). Success sets only ok and done, so code stays 0
// and both strings stay empty; an error sets the other fields and leaves ok false. If done is
// still false, neither signal arrived in time.
struct Outcome
{
    bool done = false;
    bool ok = false;
    int code = 0;
    QString errorString;
    QString ownerName;
};

// By the permission bits: the tests may run as root, who writes anyway.
bool writable(const QString &path)
{
    return QFile::permissions(path) & QFile::WriteOwner;
}

} // namespace

// Runs real LockFileJob objects against the test server and checks three places afterwards: the
// request the server logged, the journal record, and the write permission of the local file. Tests
// go through run() for the job, record() for the journal and lastLockRequest() for the log.
class TestLockFileJob : public LockTest::Scene
{
    Q_OBJECT

public:
    TestLockFileJob()
        : Scene(QStringLiteral("Team"), QStringLiteral("report.odt"))
    {
    }

private:
    // Places the lock directly on the server through its control URL, without any job, so the
    // journal learns of it only when a later run() gets the server's reply. The QCOMPARE inside
    // returns from this helper alone; the calling test goes on, though it is already marked as
    // failed.
    void lockAsBob(int type, const QString &editor = {})
    {
        const QJsonObject lock { { QStringLiteral("tree"), QStringLiteral("alice") },
            { QStringLiteral("path"), QStringLiteral("/Team/report.odt") },
            { QStringLiteral("owner"), QStringLiteral("bob") }, { QStringLiteral("type"), type },
            { QStringLiteral("editor"), editor } };
        QCOMPARE(_server->request("POST", _server->url(QStringLiteral("__control/locks")), QJsonDocument(lock).toJson())
                     .status,
            200);
    }

    SyncJournalFileRecord record()
    {
        SyncJournalFileRecord rec;
        // QVERIFY expands to a plain return on failure, which does not compile in a function that
        // returns a value. The lambda gives it a void function to leave; after a failure the
        // caller still gets rec.
        [&] { QVERIFY(_journal->getFileRecord(QStringLiteral("report.odt"), &rec)); }();
        return rec;
    }

    Outcome run(LockStatus state, OwnerType ownerType = OwnerType::UserLock, const QByteArray &etag = {})
    {
        Outcome outcome;
        // An empty etag means "use what the journal knows now", so tests that change the record
        // must store it before calling run(). With "stale" the journal is not consulted at all.
        const auto knownEtag = etag.isEmpty() ? record()._etag : etag;
        auto job = new LockFileJob(_account, _journal.get(), _filePath, _remoteFolder, _local->path(),
            QString::fromUtf8(knownEtag), state, ownerType);
        // Both signals are connected before start(), so an early result cannot be missed. They
        // write into the local outcome by reference while the wait below runs the event loop.
        connect(job, &LockFileJob::finishedWithoutError, this, [&outcome] { outcome.ok = outcome.done = true; });
        connect(job, &LockFileJob::finishedWithError, this,
            [&outcome](int code, const QString &errorString, const QString &ownerName) {
                outcome.code = code;
                outcome.errorString = errorString;
                outcome.ownerName = ownerName;
                outcome.done = true;
            });
        job->start();
        // Waits up to 20 seconds while processing events, which the network replies need. It sits
        // in a lambda for the same reason as in record().
        [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 20000); }();
        return outcome;
    }

    // Needs at least one logged request under /Team/, because last() must not be called on an
    // empty list; call it after run().
    QJsonObject lastLockRequest() { return requestsTo(*_server, QStringLiteral("/Team/")).last(); }

private Q_SLOTS:
    // Qt Test calls this once before all tests, while init() and cleanup() surround each test and
    // each data row. The server is therefore shared, and the synced file is renewed every time.
    void initTestCase() { startServer(); }

    void init() { newSyncedFile(); }

    void cleanup() { dropSyncedFile(); }

    void lockAndUnlockOwnFile()
    {
        // Has to be read before the run, as a successful lock replaces the etag in the journal.
        const auto etagBefore = record()._etag;
        const auto locked = run(LockStatus::LockedItem);
        QVERIFY(locked.ok);

        const auto request = lastLockRequest();
        QCOMPARE(request.value(QStringLiteral("method")).toString(), QStringLiteral("LOCK"));
        QCOMPARE(header(request, QStringLiteral("X-User-Lock")), QByteArray("1"));
        QCOMPARE(header(request, QStringLiteral("X-User-Lock-Type")), QByteArray("0"));
        // The journal keeps the etag bare and the header carries it in quotes: abc is sent as
        // "abc".
        QCOMPARE(header(request, QStringLiteral("If-Match")), '"' + etagBefore + '"');

        auto rec = record();
        QVERIFY(rec._lockstate._locked);
        QCOMPARE(rec._lockstate._lockOwnerId, QStringLiteral("alice"));
        QCOMPARE(rec._lockstate._lockOwnerDisplayName, QStringLiteral("Alice"));
        QCOMPARE(rec._lockstate._lockOwnerType, 0);
        QVERIFY(rec._lockstate._lockTime > 0);
        QVERIFY(rec._lockstate._lockTimeout > 0);
        QVERIFY(!rec._lockstate._lockToken.isEmpty());
        // stored in the listing's form, so the next listing does not look like a change
        QCOMPARE(rec._etag, serverEtag(*_server, QStringLiteral("Team/report.odt")));
        QVERIFY(!rec._etag.contains('"'));
        // A user lock held by the account itself leaves the file writable, unlike the app lock in
        // ownAppLockMakesTheFileReadOnly().
        QVERIFY(writable(localFile()));

        const auto unlocked = run(LockStatus::UnlockedItem);
        QVERIFY(unlocked.ok);
        QCOMPARE(lastLockRequest().value(QStringLiteral("method")).toString(), QStringLiteral("UNLOCK"));
        // run() hands the job an etag for unlocking too, but UNLOCK must go out without If-Match.
        QCOMPARE(header(lastLockRequest(), QStringLiteral("If-Match")), QByteArray());
        rec = record();
        QVERIFY(!rec._lockstate._locked);
        QCOMPARE(rec._lockstate._lockOwnerId, QString());
        QCOMPARE(rec._lockstate._lockToken, QString());
    }

    void lockedBySomebodyElse_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QString>("ownerName");

        // A user lock is reported by the owner's display name, "Bob" rather than the id "bob"; an
        // app lock is reported by its editor.
        QTest::newRow("user lock") << 0 << QString() << QStringLiteral("Bob");
        QTest::newRow("app lock") << 1 << QStringLiteral("office") << QStringLiteral("office");
    }

    void lockedBySomebodyElse()
    {
        QFETCH(int, type);
        QFETCH(QString, editor);
        QFETCH(QString, ownerName);

        lockAsBob(type, editor);
        const auto outcome = run(LockStatus::LockedItem);
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.code, LockFileJob::LOCKED_HTTP_ERROR_CODE);
        QCOMPARE(outcome.errorString, QString());
        QCOMPARE(outcome.ownerName, ownerName);

        // The refused LOCK still has effects: the lock described in the reply is written to the
        // journal and the file becomes read-only.
        const auto rec = record();
        QVERIFY(rec._lockstate._locked);
        QCOMPARE(rec._lockstate._lockOwnerId, QStringLiteral("bob"));
        QCOMPARE(rec._lockstate._lockOwnerType, type);
        QVERIFY(!writable(localFile()));
    }

    void ownAppLockMakesTheFileReadOnly()
    {
        // The canned reply names alice, the account's own user, as owner with lock type 1. The
        // file turning read-only thus follows from the type, not from a foreign owner.
        const QByteArray body
            = "<?xml version=\"1.0\"?><d:prop xmlns:d=\"DAV:\" xmlns:bm=\"http://bm.brelmont.org/ns\">"
              "<bm:lock>1</bm:lock><bm:lock-owner-type>1</bm:lock-owner-type>"
              "<bm:lock-owner>alice</bm:lock-owner><bm:lock-owner-editor>office</bm:lock-owner-editor>"
              "<bm:lock-time>1700000000</bm:lock-time></d:prop>";
        QVERIFY(_server->addFault(
            statusRule(QStringLiteral("LOCK"), QStringLiteral("report"), 200, body, xmlContentType())));
        QVERIFY(run(LockStatus::LockedItem, OwnerType::AppLock).ok);
        QVERIFY(record()._lockstate._locked);
        QVERIFY(!writable(localFile()));
    }

    void staleEtagIsRefused()
    {
        // This refusal carries an error text and no owner name, the reverse of a file locked by
        // somebody else.
        const auto outcome = run(LockStatus::LockedItem, OwnerType::UserLock, "stale");
        QCOMPARE(outcome.code, LockFileJob::PRECONDITION_FAILED_ERROR_CODE);
        QVERIFY(!outcome.errorString.isEmpty());
        QCOMPARE(outcome.ownerName, QString());
        QVERIFY(!record()._lockstate._locked);
    }

    void unlockOfAnUnlockedFileSucceeds()
    {
        const auto outcome = run(LockStatus::UnlockedItem);
        QVERIFY(outcome.ok);
        // The server did answer 412, yet the job reports success, since the file is already in the
        // wanted state. For LOCK the same status is an error, as staleEtagIsRefused() shows.
        QCOMPARE(requestsTo(*_server, QStringLiteral("report")).last().value(QStringLiteral("status")).toInt(), 412);
    }

    void unlockOfSomebodyElsesLockFails()
    {
        lockAsBob(0);
        const auto outcome = run(LockStatus::UnlockedItem);
        QCOMPARE(outcome.code, LockFileJob::LOCKED_HTTP_ERROR_CODE);
        QCOMPARE(outcome.ownerName, QStringLiteral("Bob"));
    }

    void incompleteLockDataLeaveTheJournal_data()
    {
        QTest::addColumn<QByteArray>("props");
        QTest::addColumn<int>("status");

        // Each row spoils one thing: the display name of a user lock, the editor of an app lock,
        // or the number in the lock time.
        QTest::newRow("no display name") << QByteArray(
            "<bm:lock-owner-type>0</bm:lock-owner-type><bm:lock-owner>bob</bm:lock-owner>"
            "<bm:lock-time>1700000000</bm:lock-time>")
                                         << 423;
        QTest::newRow("app lock without editor")
            << QByteArray("<bm:lock-owner-type>1</bm:lock-owner-type><bm:lock-owner>bob</bm:lock-owner>"
                          "<bm:lock-time>1700000000</bm:lock-time>")
            << 423;
        QTest::newRow("bad lock time") << QByteArray(
            "<bm:lock-owner-displayname>Bob</bm:lock-owner-displayname>"
            "<bm:lock-owner>bob</bm:lock-owner><bm:lock-time>abc</bm:lock-time>")
                                       << 200;
    }

    void incompleteLockDataLeaveTheJournal()
    {
        QFETCH(QByteArray, props);
        QFETCH(int, status);

        const QByteArray body
            = "<?xml version=\"1.0\"?><d:prop xmlns:d=\"DAV:\" xmlns:bm=\"http://bm.brelmont.org/ns\">"
              "<bm:lock>1</bm:lock>"
            + props + "<d:getetag>\"new\"</d:getetag></d:prop>";
        QVERIFY(_server->addFault(
            statusRule(QStringLiteral("LOCK"), QStringLiteral("report"), status, body, xmlContentType())));
        const auto etagBefore = record()._etag;
        const auto outcome = run(LockStatus::LockedItem);
        // The status alone decides between success and error. The row with lock time "abc" comes
        // with 200, so the job succeeds although its lock data are not stored.
        QCOMPARE(outcome.ok, status == 200);
        if (status == 423) {
            QCOMPARE(outcome.ownerName, QString());
        }
        const auto rec = record();
        QVERIFY(!rec._lockstate._locked);
        // The reply also offers the etag "new"; finding the old one shows that nothing of an
        // incomplete reply reaches the record.
        QCOMPARE(rec._etag, etagBefore);
        QVERIFY(writable(localFile()));
    }

    void otherErrorsReportTheStatus()
    {
        QVERIFY(_server->addFault(statusRule(QStringLiteral("LOCK"), QStringLiteral("report"), 503, "busy")));
        const auto outcome = run(LockStatus::LockedItem);
        QCOMPARE(outcome.code, 503);
        QVERIFY(!outcome.errorString.isEmpty());
        QVERIFY(!record()._lockstate._locked);
    }

    void lockTypeHeader_data()
    {
        QTest::addColumn<bool>("lockTypes");
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<QByteArray>("header");

        QTest::newRow("user") << true << int(OwnerType::UserLock) << QByteArray("0");
        QTest::newRow("token") << true << int(OwnerType::TokenLock) << QByteArray("2");
        QTest::newRow("app") << true << int(OwnerType::AppLock) << QByteArray();
        QTest::newRow("server without lock types") << false << int(OwnerType::UserLock) << QByteArray();
    }

    void lockTypeHeader()
    {
        QFETCH(bool, lockTypes);
        QFETCH(int, ownerType);
        QFETCH(QByteArray, header);

        if (!lockTypes) {
            _account->setCapabilities(
                { { QStringLiteral("files"), QVariantMap { { QStringLiteral("locking"), QStringLiteral("1.0") } } } });
        }
        // The rule answers any method with 503, so no lock is taken. Only the logged request
        // matters here, and the result of run() is ignored.
        QVERIFY(_server->addFault(statusRule(QStringLiteral("*"), QStringLiteral("report"), 503, "")));
        run(LockStatus::LockedItem, static_cast<OwnerType>(ownerType));
        // The qualification is needed because the fetched variable header hides the function of
        // that name. An expected empty value stands for a header that was not sent.
        QCOMPARE(DavJobTest::header(lastLockRequest(), QStringLiteral("X-User-Lock-Type")), header);
    }

    void encryptedFileIsLockedByItsMangledName()
    {
        auto rec = record();
        rec._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        rec._e2eMangledName = "9f8e7d6c";
        QVERIFY(_journal->setFileRecord(rec));
        // Matches the folder instead of "report", because the request path no longer contains the
        // file's plain name.
        QVERIFY(_server->addFault(statusRule(QStringLiteral("*"), QStringLiteral("/Team/"), 404, "")));
        QCOMPARE(run(LockStatus::LockedItem).code, 404);
        QVERIFY(lastLockRequest().value(QStringLiteral("path")).toString().endsWith(QLatin1String("/Team/9f8e7d6c")));
    }
};

QTEST_GUILESS_MAIN(TestLockFileJob)
#include "testlockfilejob.moc"
