// File lock requests through the account: one request per file and kind at a time, the user texts of
// the outcomes, and the journal questions whether a file is locked and may be unlocked.

#include "account.h"
#include "syncjournaldb.h"

#include "brelmonttestserver.h"
#include "davjobtestutils.h"
#include "lockscene.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace DavJobTest;
using LockStatus = SyncFileItemEnums::LockStatus;
using OwnerType = SyncFileItemEnums::LockOwnerType;

// Drives one account's lock calls against a test server and reads the result in three places: the
// account's success or error signal, the requests the server logged, and the lock state in the
// journal. A network test calls request(), which only starts the work, and then outcome(), which
// runs the event loop until one of the two signals arrives. The permission tests skip the server:
// setLockRecord() writes a lock into the journal and the account is asked about it directly.
class TestAccountLocks : public LockTest::Scene
{
    Q_OBJECT

public:
    // The folder and file name given here have to match the literals "Documents/a.odt" (path on
    // the server) and "a.odt" (path in the journal) that the helpers and tests spell out.
    TestAccountLocks()
        : Scene(QStringLiteral("Documents"), QStringLiteral("a.odt"))
    {
    }

private:
    QByteArray serverEtag() { return DavJobTest::serverEtag(*_server, QStringLiteral("Documents/a.odt")); }

    // Starts a user-lock request and returns without the answer. An empty etag means "look up the
    // current one now"; a caller that must not cause that lookup at this moment passes its own.
    void request(LockStatus status, QByteArray etag = {})
    {
        if (etag.isEmpty()) {
            etag = serverEtag();
        }
        _account->setLockFileState(_filePath, _remoteFolder, _local->path(), QString::fromUtf8(etag), _journal.get(),
            status, OwnerType::UserLock);
    }

    // Waits for the account's answer: an empty string for success, else the message.
    QString outcome()
    {
        // The spies record only what is emitted after they exist, so outcome() has to follow
        // request() before the event loop runs again; an answer that came earlier would be missed.
        QSignalSpy success(_account.data(), &Account::lockFileSuccess);
        QSignalSpy error(_account.data(), &Account::lockFileError);
        // Either signal ends the wait. On a time-out the text returned is not empty, so a missing
        // answer cannot pass for success.
        if (!QTest::qWaitFor([&] { return !success.isEmpty() || !error.isEmpty(); }, 20000)) {
            return QStringLiteral("<no answer>");
        }
        return error.isEmpty() ? QString() : error.first().first().toString();
    }

    // Compares the whole method name: a search for "LOCK" inside the name would count the UNLOCK
    // requests too.
    int lockRequests(const QString &method)
    {
        int count = 0;
        for (const auto &entry : requestsTo(*_server, QStringLiteral("Documents/a.odt"))) {
            count += entry.value(QStringLiteral("method")).toString() == method ? 1 : 0;
        }
        return count;
    }

    // Writes a locked file record straight into the journal, without any request. Owner type,
    // owner id and token are the only parts that vary, so a difference between two rows comes from
    // them.
    void setLockRecord(OwnerType type, const QString &ownerId, const QString &token)
    {
        SyncJournalFileRecord rec;
        rec._path = "a.odt";
        rec._type = ROdidEnums::ItemTypeFile;
        rec._etag = "e";
        rec._modtime = 1700000000;
        rec._lockstate._locked = true;
        rec._lockstate._lockOwnerType = static_cast<qint64>(type);
        rec._lockstate._lockOwnerId = ownerId;
        rec._lockstate._lockToken = token;
        QVERIFY(_journal->setFileRecord(rec));
    }

private Q_SLOTS:
    void initTestCase() { startServer(); }

    // Qt Test calls init() and cleanup() around every data row, not just around every test
    // function.
    void init() { newSyncedFile(); }

    void cleanup() { dropSyncedFile(); }

    void lockThenUnlock()
    {
        QCOMPARE(_account->fileLockStatus(_journal.get(), QStringLiteral("a.odt")), LockStatus::UnlockedItem);
        request(LockStatus::LockedItem);
        QCOMPARE(outcome(), QString());
        // Read without a further wait: the journal has to show the new state by the time the
        // success signal has ended outcome().
        QCOMPARE(_account->fileLockStatus(_journal.get(), QStringLiteral("a.odt")), LockStatus::LockedItem);
        QVERIFY(_account->fileCanBeUnlocked(_journal.get(), QStringLiteral("a.odt")));

        request(LockStatus::UnlockedItem);
        QCOMPARE(outcome(), QString());
        QCOMPARE(_account->fileLockStatus(_journal.get(), QStringLiteral("a.odt")), LockStatus::UnlockedItem);
        QCOMPARE(lockRequests(QStringLiteral("LOCK")), 1);
        QCOMPARE(lockRequests(QStringLiteral("UNLOCK")), 1);
    }

    void sameRequestRunsOnceAtATime()
    {
        // An announced message that never comes fails the test, so this line also checks that the
        // second request was turned away with the warning.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("Already running a job with lockStatus:")));
        // Both asked before the event loop runs: the first is still in flight when the second comes.
        const auto etag = serverEtag();
        // Both calls get the etag fetched beforehand; otherwise request() would look it up between
        // them, and the first might no longer be under way.
        request(LockStatus::LockedItem, etag);
        request(LockStatus::LockedItem, etag);
        QCOMPARE(outcome(), QString());
        // Two calls, one LOCK on the server: the second call was dropped, not queued.
        QCOMPARE(lockRequests(QStringLiteral("LOCK")), 1);

        // Finished requests are forgotten: the same kind may run again.
        request(LockStatus::UnlockedItem);
        QCOMPARE(outcome(), QString());
        request(LockStatus::LockedItem);
        QCOMPARE(outcome(), QString());
        // The total for the whole test: one LOCK from the pair above and one from the request
        // after the unlock.
        QCOMPARE(lockRequests(QStringLiteral("LOCK")), 2);
    }

    // The status travels through the table as an int and is cast back in the test. For the refused
    // rows the expected text is only the beginning, since the error's own wording follows it.
    void failureTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("lockedByBob");
        QTest::addColumn<QString>("expected");
        QTest::newRow("locked by another user")
            << int(LockStatus::LockedItem) << true << QStringLiteral("File Documents/a.odt is already locked by Bob.");
        QTest::newRow("unlock of another user's lock") << int(
            LockStatus::UnlockedItem) << true << QStringLiteral("File Documents/a.odt is already locked by Bob.");
        QTest::newRow("lock refused") << int(LockStatus::LockedItem) << false
                                      << QStringLiteral("Lock operation on Documents/a.odt failed with error ");
        QTest::newRow("unlock refused") << int(LockStatus::UnlockedItem) << false
                                        << QStringLiteral("Unlock operation on Documents/a.odt failed with error ");
    }

    void failureTexts()
    {
        QFETCH(int, status);
        QFETCH(bool, lockedByBob);
        QFETCH(QString, expected);
        // Taken before the fault is set, because that rule is given for method "*" on this very
        // file and is meant for the lock request alone.
        const auto etag = serverEtag();
        if (lockedByBob) {
            // Bob's lock goes in through the server's control address, past the account, so the
            // journal knows nothing of it and the owner's name has to come from the server.
            const QJsonObject lock { { QStringLiteral("tree"), QStringLiteral("alice") },
                { QStringLiteral("path"), QStringLiteral("/Documents/a.odt") },
                { QStringLiteral("owner"), QStringLiteral("bob") }, { QStringLiteral("type"), 0 } };
            QCOMPARE(
                _server->request("POST", _server->url(QStringLiteral("__control/locks")), QJsonDocument(lock).toJson())
                    .status,
                200);
        } else {
            QVERIFY(_server->addFault(statusRule(QStringLiteral("*"), QStringLiteral("Documents/a\\.odt"), 500, {})));
        }
        request(static_cast<LockStatus>(status), etag);
        const auto message = outcome();
        QVERIFY2(message.startsWith(expected), qPrintable(message));
        // The prefix ends in "failed with error "; a longer message proves that a reason follows
        // it.
        if (!lockedByBob) {
            QVERIFY(message.size() > expected.size());
        }
    }

    // A user lock may be released by its owner only, an app lock not even by the same user, and a
    // token lock when the record holds its token, whoever the owner is.
    void whoMayUnlock_data()
    {
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<QString>("ownerId");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("expected");
        QTest::newRow("own user lock") << int(OwnerType::UserLock) << QStringLiteral("alice") << QString() << true;
        QTest::newRow("other user's lock") << int(OwnerType::UserLock) << QStringLiteral("bob") << QString() << false;
        QTest::newRow("app lock of the same user")
            << int(OwnerType::AppLock) << QStringLiteral("alice") << QString() << false;
        QTest::newRow("token lock with token") << int(OwnerType::TokenLock) << QString() << QStringLiteral("t") << true;
        QTest::newRow("token lock without token") << int(OwnerType::TokenLock) << QString() << QString() << false;
    }

    void whoMayUnlock()
    {
        QFETCH(int, ownerType);
        QFETCH(QString, ownerId);
        QFETCH(QString, token);
        QFETCH(bool, expected);
        setLockRecord(static_cast<OwnerType>(ownerType), ownerId, token);
        // Announced for the refused rows only, since an announced warning that stays away would
        // fail the allowed ones.
        if (!expected) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot be unlocked")));
        }
        QCOMPARE(_account->fileCanBeUnlocked(_journal.get(), QStringLiteral("a.odt")), expected);
        // The status is the same in every row: it tells that the file is locked, not who may
        // unlock it.
        QCOMPARE(_account->fileLockStatus(_journal.get(), QStringLiteral("a.odt")), LockStatus::LockedItem);
    }

    // Without a record the two questions part ways: the file counts as unlocked, yet it may not be
    // unlocked, and the refusal is logged as that of a user lock.
    void pathWithoutRecord()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot be unlocked: user lock from")));
        QVERIFY(!_account->fileCanBeUnlocked(_journal.get(), QStringLiteral("missing.odt")));
        QCOMPARE(_account->fileLockStatus(_journal.get(), QStringLiteral("missing.odt")), LockStatus::UnlockedItem);
    }
};

QTEST_GUILESS_MAIN(TestAccountLocks)
#include "testaccountlocks.moc"
