// The end-to-end encryption API jobs against the test server: what they send (verbs, paths, queries,
// headers, bodies), what they report, and the lock tokens they keep encrypted in the journal.

#include "clientsideencryptionjobs.h"
#include "encryptionhelper.h"

#include "davjobtestutils.h"
#include "e2etestutils.h"
#include "encryptionapiscene.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace Quarn;
using namespace DavJobTest;

namespace {

// The id is repeated as plain text in the expected paths and in the fault rules below, as in
// lock/4711, so a different id has to be changed there too.
const auto folderId = QByteArrayLiteral("4711");

// The version is the path segment v1 or v2, not the capability string, and the v2.php before it is
// fixed. apiPath("v2", "lock/4711") gives /ocs/v2.php/apps/end_to_end_encryption/api/v2/lock/4711,
// with the leading slash that the request log shows and that e2eeBaseUrl() leaves out.
QString apiPath(const QString &version, const QString &rest)
{
    return QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/%1/%2").arg(version, rest);
}

// An entry without a query gives an empty QUrlQuery, and a missing item reads as an empty string,
// so an absent token can be compared with QString().
QUrlQuery queryOf(const QJsonObject &entry)
{
    return QUrlQuery(entry.value(QStringLiteral("query")).toString());
}

// The body is returned as it was sent, percent-encoding included, so a test can check the escaping
// itself and not just the decoded value.
QString bodyOf(const QJsonObject &entry)
{
    return entry.value(QStringLiteral("body")).toString();
}

} // namespace

// Server and keys last for the whole run, while server state, account and journal are renewed
// around each test. No test may count on a lock, a stored token or a log entry of another.
class TestClientSideEncryptionJobs : public EncryptionFixture::ApiScene
{
    Q_OBJECT

    void useApi(const QString &version) { _account->setCapabilities(E2eTest::e2eeCapabilities(version)); }

    // Takes the folder's lock through the job; the plain token.
    QByteArray lock(quint64 counter = 0, int *status = nullptr)
    {
        auto job = new LockEncryptFolderApiJob(_account, folderId, {}, _journal.get(), {}, nullptr);
        job->setCounter(counter);
        // Both spies have to exist before start(), or a signal sent early would be missed.
        QSignalSpy success(job, &LockEncryptFolderApiJob::success);
        QSignalSpy error(job, &LockEncryptFolderApiJob::error);
        job->start();
        // QTRY_COMPARE leaves its function with a bare return, which a function returning
        // QByteArray cannot contain, hence the lambda. A failed wait is recorded and ends just the
        // lambda, not lock(). The sum of 1 expects a single report from the job, either success or
        // error.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(success.count() + error.count(), 1, 20000); }();
        // The 200 for a granted lock is set here and not read from the job; a refusal hands on the
        // code of the error signal, for example 423.
        if (status) {
            *status = success.isEmpty() ? error.constFirst().at(1).toInt() : 200;
        }
        // An empty result stands for a lock that was not granted.
        return success.isEmpty() ? QByteArray() : success.constFirst().at(1).toByteArray();
    }

    // What the journal holds for the folder, decrypted with the identity.
    QByteArray storedToken()
    {
        // An empty journal entry gives an empty result, which keeps "nothing stored" apart from
        // "stored but unreadable" below.
        const auto stored = _journal->e2EeLockedFolder(folderId);
        if (stored.isEmpty()) {
            return {};
        }
        auto e2e = _account->e2e();
        const auto plain = EncryptionHelper::decryptStringAsymmetric(
            e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, stored);
        // Decryption yields the token as base64 text, so it is decoded before it is compared. The
        // marker makes a failed decryption show up as a clear mismatch and not as an empty token.
        return plain ? QByteArray::fromBase64(*plain) : QByteArrayLiteral("<undecryptable>");
    }

private Q_SLOTS:
    void initTestCase() { CHECKED(startServerAndKeys()); }

    // Qt calls this before each data row too, so the rows of one test do not see each other's
    // locks or faults.
    void init()
    {
        QVERIFY(_server->reset());
        CHECKED(newAccount());
        openJournal();
    }

    // Qt runs this after a failed test as well, so the account is dropped in either case.
    void cleanup() { dropAccount(); }

    // Only the major version reaches the path: 2.0 and 2.1 both give v2. A missing version and
    // disabled encryption fall back to v1.
    void baseUrlFollowsTheApiVersion_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<QString>("expected");
        QTest::newRow("2.0") << QStringLiteral("2.0") << QStringLiteral("v2");
        QTest::newRow("2.1") << QStringLiteral("2.1") << QStringLiteral("v2");
        QTest::newRow("1.2") << QStringLiteral("1.2") << QStringLiteral("v1");
        QTest::newRow("entry absent") << QString() << QStringLiteral("v1");
        QTest::newRow("disabled") << QStringLiteral("off") << QStringLiteral("v1");
    }

    void baseUrlFollowsTheApiVersion()
    {
        QFETCH(QString, apiVersion);
        QFETCH(QString, expected);
        useApi(apiVersion);
        QCOMPARE(e2eeBaseUrl(_account), QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/%1/").arg(expected));
        // A null account has to be accepted and gets the v1 path. The result ends in a slash, so
        // that callers can append a name to it, as keyJobs() does.
        QCOMPARE(e2eeBaseUrl(AccountPtr()), QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v1/"));
    }

    // A whole metadata cycle under a lock: the server accepts it only when every request carries what it
    // must, and the request log shows the form of each.
    void metadataCycleUnderLock_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::newRow("v1") << QStringLiteral("1.2");
        QTest::newRow("v2") << QStringLiteral("2.0");
    }

    void metadataCycleUnderLock()
    {
        QFETCH(QString, apiVersion);
        useApi(apiVersion);
        // The first character decides: "2.0" gives v2 and "1.2" gives v1. All expectations that
        // differ between the two API versions hang on this flag.
        const bool v2 = apiVersion.startsWith(QLatin1Char('2'));
        const auto version = v2 ? QStringLiteral("v2") : QStringLiteral("v1");
        // The checks at the end address the log by position, from 0 for the lock to 5 for the
        // unlock. A request logged earlier would shift them all.
        QVERIFY(_server->clearRequests());

        // The counter 42 is looked for again in the logged lock request, where it may appear on v2
        // only.
        const auto token = lock(42);
        QVERIFY(!token.isEmpty());

        // The space and the plus sign are there for the escaping: the logged body has to show both
        // in encoded form.
        auto store = new StoreMetaDataApiJob(_account, folderId, token, "doc a+b", "sig-1");
        QSignalSpy stored(store, &StoreMetaDataApiJob::success);
        store->start();
        QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 1, 20000);

        // note the order of metadata and token
        auto update = new UpdateMetadataApiJob(_account, folderId, "doc/2 =", token, "sig-2");
        QSignalSpy updated(update, &UpdateMetadataApiJob::success);
        update->start();
        QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, 20000);

        auto get = new GetMetadataApiJob(_account, folderId);
        QByteArray signature;
        QJsonDocument document;
        // With this as the context object, sender() names the job inside the lambda, and the
        // signature is read while the job is still delivering its signal. The two locals are
        // captured by reference, so the test has to stay in this scope until the answer is in.
        connect(get, &GetMetadataApiJob::jsonReceived, this, [&](const QJsonDocument &json, int status) {
            QCOMPARE(status, 200);
            document = json;
            signature = qobject_cast<GetMetadataApiJob *>(sender())->signature();
        });
        get->start();
        // A status other than 200 leaves the lambda before the document is set, so this wait then
        // runs into its timeout and fails the test.
        QTRY_VERIFY_WITH_TIMEOUT(!document.isNull(), 20000);
        // This is the document of the update, not of the first store, and its slash, space and
        // equals sign have survived the form encoding.
        QCOMPARE(
            document.object()[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("meta-data")].toString(),
            QStringLiteral("doc/2 ="));
        // Only v2 hands a signature back, and it is that of the last write: sig-2, not sig-1.
        QCOMPARE(signature, v2 ? QByteArray("sig-2") : QByteArray());

        // The metadata is deleted before the unlock because the request needs the token of a lock
        // that is still held.
        auto remove = new DeleteMetadataApiJob(_account, folderId, token);
        QSignalSpy removed(remove, &DeleteMetadataApiJob::success);
        remove->start();
        QTRY_COMPARE_WITH_TIMEOUT(removed.count(), 1, 20000);

        auto unlock = new UnlockEncryptFolderApiJob(_account, folderId, token, _journal.get());
        QSignalSpy unlocked(unlock, &UnlockEncryptFolderApiJob::success);
        unlock->start();
        QTRY_COMPARE_WITH_TIMEOUT(unlocked.count(), 1, 20000);

        const auto log = apiRequests();
        // Exactly six requests also means that no job sent anything twice. The check has to come
        // before the loop, which indexes both six-entry lists by the size of the log.
        QCOMPARE(log.size(), 6);
        const QStringList verbs { QStringLiteral("POST"), QStringLiteral("POST"), QStringLiteral("PUT"),
            QStringLiteral("GET"), QStringLiteral("DELETE"), QStringLiteral("DELETE") };
        const QStringList paths { apiPath(version, QStringLiteral("lock/4711")),
            apiPath(version, QStringLiteral("meta-data/4711")), apiPath(version, QStringLiteral("meta-data/4711")),
            apiPath(version, QStringLiteral("meta-data/4711")), apiPath(version, QStringLiteral("meta-data/4711")),
            apiPath(version, QStringLiteral("lock/4711")) };
        for (int i = 0; i < log.size(); ++i) {
            QCOMPARE(log[i][QStringLiteral("method")].toString(), verbs[i]);
            QCOMPARE(log[i][QStringLiteral("path")].toString(), paths[i]);
            QCOMPARE(header(log[i], QStringLiteral("OCS-APIREQUEST")), QByteArray("true"));
        }

        // lock: the counter only on v2
        QCOMPARE(log[0][QStringLiteral("query")].toString(), QStringLiteral("format=json"));
        // An empty QByteArray equals a null one here, so on v1 this accepts a header that is
        // absent or empty.
        QCOMPARE(header(log[0], QStringLiteral("X-BM-E2EE-COUNTER")), v2 ? QByteArray("42") : QByteArray());

        // store and update: token in the query on v1, token and signature as headers on v2
        for (const auto &entry : { log[1], log[2] }) {
            const auto query = queryOf(entry);
            // On v1 the token shares the query with format, and format has to stay the first item.
            QCOMPARE(query.queryItems().constFirst().first, QStringLiteral("format"));
            QCOMPARE(query.queryItemValue(QStringLiteral("e2e-token")), v2 ? QString() : QString::fromUtf8(token));
            QCOMPARE(header(entry, QStringLiteral("e2e-token")), v2 ? token : QByteArray());
            QCOMPARE(header(entry, QStringLiteral("Content-Type")), QByteArray("application/x-www-form-urlencoded"));
        }
        QCOMPARE(header(log[1], QStringLiteral("X-BM-E2EE-SIGNATURE")), v2 ? QByteArray("sig-1") : QByteArray());
        // The space is sent as %20 and the plus as %2B. A bare plus would be read as a space by a
        // form decoder.
        QCOMPARE(bodyOf(log[1]), QStringLiteral("metaData=doc%20a%2Bb"));
        // The start of the body is enough here, since the document fetched above already showed
        // that the whole text arrived.
        QVERIFY(bodyOf(log[2]).startsWith(QStringLiteral("metaData=doc")));

        // delete and unlock carry the token as header; no rollback asked for
        QCOMPARE(header(log[4], QStringLiteral("e2e-token")), token);
        QCOMPARE(header(log[5], QStringLiteral("e2e-token")), token);
        // The empty query tells a normal unlock from a rollback, which carries abort=true, as
        // leftOverLockIsReleasedFirst() shows.
        QCOMPARE(log[5][QStringLiteral("query")].toString(), QString());
    }

    void signatureIsLeftOutWhenEmpty()
    {
        const auto token = lock(1);
        auto store = new StoreMetaDataApiJob(_account, folderId, token, "doc", {});
        QSignalSpy stored(store, &StoreMetaDataApiJob::success);
        store->start();
        QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 1, 20000);
        // The lock request is in the log as well, so the store is the last entry, not the only
        // one.
        const auto entry = apiRequests().constLast();
        // isNull() is stricter than a comparison with an empty value: the header has to be absent,
        // not sent without content.
        QVERIFY(header(entry, QStringLiteral("X-BM-E2EE-SIGNATURE")).isNull());
        QCOMPARE(header(entry, QStringLiteral("e2e-token")), token);
    }

    void lockTokenIsKeptEncryptedUntilUnlock()
    {
        const auto token = lock(1);
        QVERIFY(!token.isEmpty());
        const auto stored = _journal->e2EeLockedFolder(folderId);
        QVERIFY(!stored.isEmpty());
        // The journal must not hold the plain token. The next line then shows that what it does
        // hold decrypts to that same token.
        QVERIFY(!stored.contains(token));
        QCOMPARE(storedToken(), token);

        auto unlock = new UnlockEncryptFolderApiJob(_account, folderId, token, _journal.get());
        // The journal is read after done, so the entry has to be gone by the time that signal is
        // sent.
        QSignalSpy done(unlock, &UnlockEncryptFolderApiJob::done);
        unlock->start();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
        QVERIFY(_journal->e2EeLockedFolder(folderId).isEmpty());
    }

    void lockWithoutPublicKeyStoresNothing()
    {
        // Without a certificate there is no public key to encrypt the token with. The lock still
        // succeeds and the caller gets the token, but the journal stays empty; there is no
        // fallback to storing it in plain form.
        _account->e2e()->setCertificate(QSslCertificate());
        QVERIFY(_account->e2e()->getPublicKey().isNull());
        QVERIFY(!lock(1).isEmpty());
        QVERIFY(_journal->e2EeLockedFolder(folderId).isEmpty());
    }

    // A lock left over from an earlier run is released (rolled back) before the folder is locked anew.
    void leftOverLockIsReleasedFirst()
    {
        const auto first = lock(1);
        QVERIFY(!first.isEmpty());
        // From here on the log holds just what the second lock causes.
        QVERIFY(_server->clearRequests());

        const auto second = lock(2);
        QVERIFY(!second.isEmpty());
        QVERIFY(second != first);
        QCOMPARE(storedToken(), second);

        const auto log = apiRequests();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0][QStringLiteral("method")].toString(), QStringLiteral("DELETE"));
        QCOMPARE(log[0][QStringLiteral("query")].toString(), QStringLiteral("abort=true"));
        // The first token was never passed to the second lock. The job can only have it from the
        // journal, decrypted with the identity.
        QCOMPARE(header(log[0], QStringLiteral("e2e-token")), first);
        QCOMPARE(log[1][QStringLiteral("method")].toString(), QStringLiteral("POST"));
        QCOMPARE(header(log[1], QStringLiteral("X-BM-E2EE-COUNTER")), QByteArray("2"));
    }

    // Whether the unlock forgets the token: only when the server settled the lock.
    void unlockKeepsTheTokenWhileTheServerMayHoldTheLock_data()
    {
        // With 404 and 409 the token is of no further use and is forgotten. After a 5xx or a
        // closed connection the lock may still stand, and the token is needed to release it later.
        // The 0 of the last row is also the code that the job is expected to report when no answer
        // came.
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("forgotten");
        QTest::newRow("404") << QStringLiteral("status") << 404 << true;
        QTest::newRow("409") << QStringLiteral("status") << 409 << true;
        QTest::newRow("500") << QStringLiteral("status") << 500 << false;
        QTest::newRow("503") << QStringLiteral("status") << 503 << false;
        QTest::newRow("no answer") << QStringLiteral("drop") << 0 << false;
    }

    void unlockKeepsTheTokenWhileTheServerMayHoldTheLock()
    {
        QFETCH(QString, action);
        QFETCH(int, status);
        QFETCH(bool, forgotten);

        const auto token = lock(1);
        // Without a stored token at the start, the rows that expect it to be forgotten would pass
        // for nothing.
        QVERIFY(!_journal->e2EeLockedFolder(folderId).isEmpty());
        // for good: the job and the network layer send again after a closed connection
        QVERIFY(_server->addFault({ { QStringLiteral("method"), QStringLiteral("DELETE") },
            { QStringLiteral("path"), QStringLiteral("lock/4711") }, { QStringLiteral("action"), action },
            { QStringLiteral("status"), status }, { QStringLiteral("count"), -1 } }));

        auto unlock = new UnlockEncryptFolderApiJob(_account, folderId, token, _journal.get());
        QStringList order;
        connect(unlock, &UnlockEncryptFolderApiJob::done, this, [&] { order << QStringLiteral("done"); });
        connect(unlock, &UnlockEncryptFolderApiJob::success, this, [&] { order << QStringLiteral("success"); });
        // The start value -1 differs from the 0 reported for a dropped connection, so a missing
        // error signal cannot pass for one.
        int reported = -1;
        connect(unlock, &UnlockEncryptFolderApiJob::error, this, [&](const QByteArray &id, int code, const QString &) {
            QCOMPARE(id, folderId);
            reported = code;
            order << QStringLiteral("error");
        });
        unlock->start();
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 30000);
        // done comes first on a failure too, and success must not be sent at all. A listener to
        // done alone cannot tell how the unlock ended.
        QCOMPARE(order, QStringList({ QStringLiteral("done"), QStringLiteral("error") }));
        QCOMPARE(reported, status);
        QCOMPARE(_journal->e2EeLockedFolder(folderId).isEmpty(), forgotten);
    }

    // A left-over lock that cannot be released now makes the lock fail once, instead of retrying at once
    // without end; the folder is not locked behind the old lock's back.
    void unreleasableLeftOverLockFailsTheLock()
    {
        // The token itself is not needed; the call is made for the encrypted entry it leaves in
        // the journal.
        lock(1);
        QVERIFY(_server->clearRequests());
        QVERIFY(
            _server->addFault(statusRule(QStringLiteral("DELETE"), QStringLiteral("lock/4711"), 503, "busy", {}, -1)));

        int status = -1;
        // The 503 answered to the release comes out as the error of the lock job, although no lock
        // was asked for yet.
        QVERIFY(lock(2, &status).isEmpty());
        QCOMPARE(status, 503);
        const auto log = apiRequests();
        // One DELETE and no POST: the job neither repeats the release nor goes on to lock. The
        // kept entry lets a later attempt try the release again.
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0][QStringLiteral("method")].toString(), QStringLiteral("DELETE"));
        QVERIFY(!_journal->e2EeLockedFolder(folderId).isEmpty());
    }

    // A stored token that no key can decrypt any more is dropped, and the lock is asked for.
    void undecryptableStoredTokenIsDropped()
    {
        // This value did not come from encrypting with the identity, so no token can be won from
        // it and no release can be sent. That is why the log below holds the POST alone.
        _journal->setE2EeLockedFolder(folderId, QByteArrayLiteral("bm90IGEgdG9rZW4="));
        QVERIFY(_server->clearRequests());
        const auto token = lock(1);
        QVERIFY(!token.isEmpty());
        const auto log = apiRequests();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0][QStringLiteral("method")].toString(), QStringLiteral("POST"));
        QCOMPARE(storedToken(), token);
    }

    void lockRefusedByServer()
    {
        const auto first = lock(1);
        QVERIFY(!first.isEmpty());
        // another client's lock: the journal of this one knows nothing of it
        _journal->deleteE2EeLockedFolder(folderId);
        int status = 0;
        // With no entry in the journal the job has nothing to release and asks for the lock
        // directly. The server answers 423, and a refused lock must leave no token behind.
        QVERIFY(lock(2, &status).isEmpty());
        QCOMPARE(status, 423);
        QVERIFY(_journal->e2EeLockedFolder(folderId).isEmpty());
    }

    void encryptionFlag_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<bool>("flag");
        QTest::newRow("set") << int(SetEncryptionFlagApiJob::Set) << QStringLiteral("PUT") << true;
        QTest::newRow("clear") << int(SetEncryptionFlagApiJob::Clear) << QStringLiteral("DELETE") << false;
    }

    void encryptionFlag()
    {
        QFETCH(int, action);
        QFETCH(QString, verb);
        QFETCH(bool, flag);
        // The enum travels through the data table as an int and is cast back here.
        auto job = new SetEncryptionFlagApiJob(_account, folderId, SetEncryptionFlagApiJob::FlagAction(action));
        QSignalSpy success(job, &SetEncryptionFlagApiJob::success);
        job->start();
        QTRY_COMPARE_WITH_TIMEOUT(success.count(), 1, 20000);
        const auto entry = apiRequests().constLast();
        QCOMPARE(entry[QStringLiteral("method")].toString(), verb);
        QCOMPARE(
            entry[QStringLiteral("path")].toString(), apiPath(QStringLiteral("v2"), QStringLiteral("encrypted/4711")));
        QCOMPARE(entry[QStringLiteral("query")].toString(), QString());
        // A missing entry reads as false, so the clear row accepts a server that drops the entry
        // as well as one that stores false.
        QCOMPARE(
            E2eTest::serverState(*_server)[QStringLiteral("encrypted")].toObject()[QStringLiteral("4711")].toBool(),
            flag);
    }

    void failuresAreReported()
    {
        // Folder 999 has no metadata on the freshly reset server. The error signal carries the
        // folder id first and the status second.
        auto get = new GetMetadataApiJob(_account, "999");
        QSignalSpy error(get, &GetMetadataApiJob::error);
        get->start();
        QTRY_COMPARE_WITH_TIMEOUT(error.count(), 1, 20000);
        QCOMPARE(error.constFirst().at(0).toByteArray(), QByteArray("999"));
        QCOMPARE(error.constFirst().at(1).toInt(), 404);

        // without the lock the server refuses the document
        auto store = new StoreMetaDataApiJob(_account, "999", "no-token", "doc", "sig");
        QSignalSpy storeError(store, &StoreMetaDataApiJob::error);
        store->start();
        QTRY_COMPARE_WITH_TIMEOUT(storeError.count(), 1, 20000);
        QCOMPARE(storeError.constFirst().at(1).toInt(), 403);
    }

    // The key jobs: form bodies, content types, and every status handed on.
    void keyJobs()
    {
        // Unlike the folder jobs, these take a complete path, made from the base URL and the name
        // of the key resource.
        const auto base = e2eeBaseUrl(_account);

        auto storePrivate = new StorePrivateKeyApiJob(_account, base + QStringLiteral("private-key"));
        // Plus, slash and equals sign occur in base64 text and have a meaning in form data. They
        // go out as %2B, %2F and %3D, and the server state below shows them decoded again.
        storePrivate->setPrivateKey("a+/=");
        QSignalSpy privateStored(storePrivate, &StorePrivateKeyApiJob::jsonReceived);
        storePrivate->start();
        QTRY_COMPARE_WITH_TIMEOUT(privateStored.count(), 1, 20000);
        QCOMPARE(privateStored.constFirst().at(1).toInt(), 200);
        auto entry = apiRequests().constLast();
        QCOMPARE(bodyOf(entry), QStringLiteral("privateKey=a%2B%2F%3D"));
        QCOMPARE(E2eTest::serverState(*_server)[QStringLiteral("private_keys")]
                     .toObject()[QStringLiteral("alice")]
                     .toString(),
            QStringLiteral("a+/="));

        auto storePublic = new StorePublicKeyApiJob(_account, base + QStringLiteral("public-key"));
        // A real PEM text brings line breaks along, so the comparison with the server state covers
        // their encoding too.
        storePublic->setPublicKey(_keys.certificatePem);
        QSignalSpy publicStored(storePublic, &StorePublicKeyApiJob::jsonReceived);
        storePublic->start();
        QTRY_COMPARE_WITH_TIMEOUT(publicStored.count(), 1, 20000);
        QCOMPARE(publicStored.constFirst().at(1).toInt(), 200);
        entry = apiRequests().constLast();
        QCOMPARE(entry[QStringLiteral("method")].toString(), QStringLiteral("PUT"));
        QCOMPARE(header(entry, QStringLiteral("Content-Type")), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(E2eTest::serverState(*_server)[QStringLiteral("public_keys")]
                     .toObject()[QStringLiteral("alice")]
                     .toString()
                     .toUtf8(),
            _keys.certificatePem);

        QVERIFY(_server->addFault(statusRule(QStringLiteral("POST"), QStringLiteral("public-key"), 500,
            "<html><body>Internal error</body></html>",
            { { QStringLiteral("Content-Type"), QStringLiteral("text/html") } })));
        auto sign = new SignPublicKeyApiJob(_account, base + QStringLiteral("public-key"));
        // The header line alone is enough as a request, since the rule above answers this POST
        // with an error page.
        sign->setCsr("-----BEGIN CERTIFICATE REQUEST-----");
        // The trailing underscore is needed because signed is a C++ keyword.
        QSignalSpy signed_(sign, &SignPublicKeyApiJob::jsonReceived);
        sign->start();
        QTRY_COMPARE_WITH_TIMEOUT(signed_.count(), 1, 20000);
        // An HTML body gives a null document, yet jsonReceived is still sent with the status.
        // Receivers have to check the status before they use the document.
        QVERIFY(signed_.constFirst().at(0).value<QJsonDocument>().isNull());
        QCOMPARE(signed_.constFirst().at(1).toInt(), 500);
        entry = apiRequests().constLast();
        QCOMPARE(entry[QStringLiteral("method")].toString(), QStringLiteral("POST"));
        QCOMPARE(bodyOf(entry), QStringLiteral("csr=-----BEGIN%20CERTIFICATE%20REQUEST-----"));
        QCOMPARE(entry[QStringLiteral("query")].toString(), QStringLiteral("format=json"));
    }
};

// The jobs need an event loop but no GUI. The moc file has to be included at the end because the
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestClientSideEncryptionJobs)
#include "testclientsideencryptionjobs.moc"
