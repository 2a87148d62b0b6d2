// The fetch, lock, upload and unlock cycle of an encrypted folder's metadata against the test server: which
// requests go out (counter, token and signature headers, store or update, abort on failure), what the
// handler reports, and the documents it refuses.

#include "encryptedfoldermetadatahandler.h"

#include "clientsideencryptionjobs.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include "davjobtestutils.h"
#include "e2etestutils.h"
#include "encryptionapiscene.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace Quarn;
using namespace DavJobTest;

using Handler = EncryptedFolderMetadataHandler;

namespace {

const auto folderName = QStringLiteral("Secret");

using EncryptionFixture::method;
using EncryptionFixture::path;

} // namespace

class TestEncryptedFolderMetadataHandler : public EncryptionFixture::ApiScene
{
    Q_OBJECT

    std::unique_ptr<Handler> makeHandler()
    {
        return std::make_unique<Handler>(
            _account, QStringLiteral("/") + folderName, QStringLiteral("/"), _journal.get(), QStringLiteral("/"));
    }

    // Runs a fetch; the code of fetchFinished.
    int fetch(Handler &handler, Handler::FetchMode mode)
    {
        QSignalSpy fetched(&handler, &Handler::fetchFinished);
        handler.fetchMetadata(RootEncryptedFolderInfo::makeDefault(), mode);
        if (!fetched.wait(20000) && fetched.isEmpty()) {
            return -1000;
        }
        return fetched.constFirst().at(0).toInt();
    }

    // Runs an upload; code and message of uploadFinished.
    std::pair<int, QString> upload(Handler &handler, Handler::UploadMode mode, QSignalSpy *unlocked = nullptr)
    {
        QSignalSpy uploaded(&handler, &Handler::uploadFinished);
        handler.uploadMetadata(mode);
        [&] { QTRY_COMPARE_WITH_TIMEOUT(uploaded.count(), 1, 20000); }();
        if (uploaded.isEmpty()) {
            return { -1000, QString() };
        }
        if (unlocked) {
            // the unlock came before the report
            [&] { QVERIFY(!unlocked->isEmpty()); }();
        }
        return { uploaded.constFirst().at(0).toInt(), uploaded.constFirst().at(1).toString() };
    }

    // The folder's metadata document as the server serves it now, with its headers.
    BrelmontTestServer::Reply servedDocument(const QByteArray &folderId)
    {
        auto metadataUrl = _server->url(
            QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/meta-data/") + QString::fromUtf8(folderId));
        metadataUrl.setQuery(QStringLiteral("format=json"));
        return _server->request("GET", metadataUrl, {}, { { "OCS-APIREQUEST", "true" } });
    }

    // From now on the server serves this old document, with its old signature, for every read of metadata.
    void replayDocument(const BrelmontTestServer::Reply &document)
    {
        QVERIFY(
            _server->addFault(statusRule(QStringLiteral("GET"), QStringLiteral(".*/meta-data/.*"), 200, document.body,
                QJsonObject { { QStringLiteral("Content-Type"), QStringLiteral("application/json") },
                    { QStringLiteral("X-BM-E2EE-SIGNATURE"),
                        QString::fromLatin1(document.header("X-BM-E2EE-SIGNATURE")) } })));
    }

    // Creates the folder's first document with one file in it.
    void createFirstDocument()
    {
        auto handler = makeHandler();
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata), 200);
        FolderMetadata::EncryptedFile file;
        file.encryptedFilename = QStringLiteral("0123abcd");
        file.originalFilename = QStringLiteral("plan.txt");
        file.mimetype = "text/plain";
        file.encryptionKey = QByteArray(16, 'k');
        file.initializationVector = QByteArray(16, 'i');
        file.authenticationTag = QByteArray(16, 't');
        QVERIFY(handler->folderMetadata()->addEncryptedFile(file));
        QCOMPARE(upload(*handler, Handler::UploadMode::DoNotKeepLock).first, 200);
    }

private Q_SLOTS:
    void initTestCase() { CHECKED(startServerAndKeys()); }

    void init()
    {
        QVERIFY(_server->reset());
        CHECKED(newAccount());
        openJournal();
        QCOMPARE(
            _server->request("MKCOL", _server->davUrl().toString() + QStringLiteral("/") + folderName).status, 201);
    }

    void cleanup() { dropAccount(); }

    // First document: 404 read tolerated, lock with counter 1, POST with signature, unlock without abort.
    // Second change: PUT under a kept lock with counter 2, then the caller's unlock.
    void fullCycleStoreThenUpdateWithKeepLock()
    {
        QVERIFY(_server->clearRequests());
        auto handler = makeHandler();
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata), 200);
        QVERIFY(handler->folderMetadata() && handler->folderMetadata()->isValid());
        QVERIFY(handler->folderMetadata()->isRootEncryptedFolder());
        QVERIFY(!handler->folderId().isEmpty());
        QSignalSpy unlocked(handler.get(), &Handler::folderUnlocked);
        const auto [code, message] = upload(*handler, Handler::UploadMode::DoNotKeepLock, &unlocked);
        QCOMPARE(code, 200);
        QVERIFY(message.isEmpty());
        QCOMPARE(unlocked.count(), 1);
        QCOMPARE(unlocked.constFirst().at(1).toInt(), 200);
        QVERIFY(!handler->isFolderLocked());

        auto log = apiRequests();
        QCOMPARE(log.size(), 4);
        QCOMPARE(method(log[0]), QStringLiteral("GET"));
        QCOMPARE(method(log[1]), QStringLiteral("POST"));
        QVERIFY(path(log[1]).contains(QStringLiteral("/lock/")));
        QCOMPARE(header(log[1], QStringLiteral("X-BM-E2EE-COUNTER")), QByteArray("1"));
        QCOMPARE(method(log[2]), QStringLiteral("POST"));
        QVERIFY(path(log[2]).contains(QStringLiteral("/meta-data/")));
        QCOMPARE(header(log[2], QStringLiteral("X-BM-E2EE-SIGNATURE")), handler->folderMetadata()->metadataSignature());
        QVERIFY(!header(log[2], QStringLiteral("e2e-token")).isEmpty());
        QCOMPARE(method(log[3]), QStringLiteral("DELETE"));
        QVERIFY(!QUrlQuery(log[3][QStringLiteral("query")].toString()).hasQueryItem(QStringLiteral("abort")));

        // a second handler reads what the first wrote, changes it and keeps the lock
        QVERIFY(_server->clearRequests());
        auto second = makeHandler();
        QCOMPARE(fetch(*second, Handler::FetchMode::NonEmptyMetadata), 200);
        QCOMPARE(second->folderMetadata()->counter(), quint64(1));
        QCOMPARE(upload(*second, Handler::UploadMode::KeepLock).first, 200);
        QVERIFY(second->isFolderLocked());
        log = apiRequests();
        QCOMPARE(log.size(), 3);
        QCOMPARE(header(log[1], QStringLiteral("X-BM-E2EE-COUNTER")), QByteArray("2"));
        QCOMPARE(method(log[2]), QStringLiteral("PUT"));

        QSignalSpy secondUnlocked(second.get(), &Handler::folderUnlocked);
        second->unlockFolder();
        second->unlockFolder(); // refused while the first is in flight: no second signal
        QTRY_COMPARE_WITH_TIMEOUT(secondUnlocked.count(), 1, 20000);
        QCOMPARE(secondUnlocked.constFirst().at(1).toInt(), 200);
        QVERIFY(!second->isFolderLocked());
        QCOMPARE(apiRequests().size(), 4);

        // nothing to unlock any more
        second->unlockFolder();
        QCOMPARE(secondUnlocked.count(), 2);
        QCOMPARE(secondUnlocked.last().at(1).toInt(), 204);
    }

    // A refused upload: with DoNotKeepLock the handler unlocks with abort (the server drops what was written
    // under the lock) and reports after the unlock; with KeepLock it reports at once and stays locked.
    void failedUploadUnlocksWithRollback_data()
    {
        QTest::addColumn<bool>("keepLock");
        QTest::newRow("do not keep lock") << false;
        QTest::newRow("keep lock") << true;
    }

    void failedUploadUnlocksWithRollback()
    {
        QFETCH(bool, keepLock);
        createFirstDocument();
        auto handler = makeHandler();
        QCOMPARE(fetch(*handler, Handler::FetchMode::NonEmptyMetadata), 200);
        QVERIFY(_server->addFault(statusRule(QStringLiteral("PUT"), QStringLiteral(".*/meta-data/.*"), 423, "{}")));
        QVERIFY(_server->clearRequests());
        QSignalSpy unlocked(handler.get(), &Handler::folderUnlocked);
        const auto [code, message]
            = upload(*handler, keepLock ? Handler::UploadMode::KeepLock : Handler::UploadMode::DoNotKeepLock);
        QCOMPARE(code, 423);
        const auto log = apiRequests();
        if (keepLock) {
            QVERIFY(message.isEmpty());
            QVERIFY(unlocked.isEmpty());
            QVERIFY(handler->isFolderLocked());
            QCOMPARE(log.size(), 2);
            handler->unlockFolder(Handler::UnlockFolderWithResult::Failure);
            QTRY_COMPARE_WITH_TIMEOUT(unlocked.count(), 1, 20000);
        } else {
            QCOMPARE(message, QStringLiteral("Failed to upload metadata"));
            QCOMPARE(unlocked.count(), 1);
            QCOMPARE(unlocked.constFirst().at(1).toInt(), 200);
        }
        const auto all = apiRequests();
        QCOMPARE(method(all.last()), QStringLiteral("DELETE"));
        QCOMPARE(QUrlQuery(all.last()[QStringLiteral("query")].toString()).queryItemValue(QStringLiteral("abort")),
            QStringLiteral("true"));
        QVERIFY(!handler->isFolderLocked());

        // the stored document is still the first one
        auto reader = makeHandler();
        QCOMPARE(fetch(*reader, Handler::FetchMode::NonEmptyMetadata), 200);
        QCOMPARE(reader->folderMetadata()->counter(), quint64(1));
    }

    void fetchFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("expected");
        QTest::newRow("404 not allowed") << 404 << int(Handler::FetchMode::NonEmptyMetadata) << 404;
        QTest::newRow("404 allowed") << 404 << int(Handler::FetchMode::AllowEmptyMetadata) << 200;
        QTest::newRow("403 allowed") << 403 << int(Handler::FetchMode::AllowEmptyMetadata) << 403;
        QTest::newRow("500 allowed") << 500 << int(Handler::FetchMode::AllowEmptyMetadata) << 500;
    }

    void fetchFailures()
    {
        QFETCH(int, status);
        QFETCH(int, mode);
        QFETCH(int, expected);
        if (status != 404) {
            QVERIFY(
                _server->addFault(statusRule(QStringLiteral("GET"), QStringLiteral(".*/meta-data/.*"), status, "{}")));
        }
        auto handler = makeHandler();
        QSignalSpy fetched(handler.get(), &Handler::fetchFinished);
        handler->fetchMetadata(RootEncryptedFolderInfo::makeDefault(), Handler::FetchMode(mode));
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 1, 20000);
        QCOMPARE(fetched.constFirst().at(0).toInt(), expected);
        QCOMPARE(fetched.constFirst().at(1).toString(),
            expected == 200 ? QString() : QStringLiteral("Error fetching metadata."));
        QCOMPARE(bool(handler->folderMetadata()), expected == 200);
        if (expected == 200) {
            // after a handled reply a 404 is an error again
            QCOMPARE(fetch(*handler, Handler::FetchMode::NonEmptyMetadata), 404);
        }
    }

    // A token taken elsewhere: the upload uses it, takes no lock and unlocks nothing.
    void uploadWithForeignToken()
    {
        createFirstDocument();
        auto handler = makeHandler();
        QCOMPARE(fetch(*handler, Handler::FetchMode::NonEmptyMetadata), 200);
        auto lockJob = new LockEncryptFolderApiJob(_account, handler->folderId(), {}, nullptr, {});
        lockJob->setCounter(2);
        QSignalSpy locked(lockJob, &LockEncryptFolderApiJob::success);
        lockJob->start();
        QTRY_COMPARE_WITH_TIMEOUT(locked.count(), 1, 20000);
        handler->setFolderToken(locked.constFirst().at(1).toByteArray());
        QVERIFY(_server->clearRequests());
        QCOMPARE(upload(*handler, Handler::UploadMode::DoNotKeepLock).first, 200);
        QVERIFY(!handler->isFolderLocked());
        const auto log = apiRequests();
        QCOMPARE(log.size(), 1);
        QCOMPARE(method(log[0]), QStringLiteral("PUT"));
        QSignalSpy unlocked(handler.get(), &Handler::folderUnlocked);
        handler->unlockFolder();
        QCOMPARE(unlocked.count(), 1);
        QCOMPARE(unlocked.constFirst().at(1).toInt(), 204);
    }

    // A folder the journal records as version 2 never accepts a version-1 document.
    void journalVersion2RefusesVersion1Document()
    {
        // the folder's document was written by a client on a 1.2 server: version 1, unsigned
        _account->setCapabilities(E2eTest::e2eeCapabilities(QStringLiteral("1.2")));
        createFirstDocument();
        _account->setCapabilities(E2eTest::e2eeCapabilities(QStringLiteral("2.0")));

        // without a journal record it is read as version 1
        auto unrecorded
            = std::make_unique<Handler>(_account, folderName, QStringLiteral("/"), nullptr, QStringLiteral("/"));
        QCOMPARE(fetch(*unrecorded, Handler::FetchMode::NonEmptyMetadata), 200);
        QVERIFY(!unrecorded->folderMetadata()->isVersion2AndUp());
        const auto id = unrecorded->folderId();

        SyncJournalFileRecord record;
        record._path = folderName.toUtf8();
        record._type = ROdidEnums::ItemTypeDirectory;
        record._fileId = id;
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(_journal->setFileRecord(record));
        auto recorded = makeHandler();
        QSignalSpy fetched(recorded.get(), &Handler::fetchFinished);
        recorded->fetchMetadata(RootEncryptedFolderInfo::makeDefault(), Handler::FetchMode::NonEmptyMetadata);
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 1, 20000);
        QCOMPARE(fetched.constFirst().at(0).toInt(), -1);
        QVERIFY(!recorded->folderMetadata());
    }

    // The counter a handler accepted is the floor for every later read of the folder in this process.
    void counterRollbackAcrossFetches()
    {
        createFirstDocument();
        auto handler = makeHandler();
        QCOMPARE(fetch(*handler, Handler::FetchMode::NonEmptyMetadata), 200);
        const auto id = handler->folderId();
        const auto firstDocument = servedDocument(id);
        QCOMPARE(firstDocument.status, 200);
        QCOMPARE(upload(*handler, Handler::UploadMode::DoNotKeepLock).first, 200);
        auto reader = makeHandler();
        QCOMPARE(fetch(*reader, Handler::FetchMode::NonEmptyMetadata), 200);
        QCOMPARE(reader->folderMetadata()->counter(), quint64(2));
        QCOMPARE(Handler::highestCounterSeen(_account, id), quint64(2));

        // the server serves the old document with counter 1 again (its old signature still matches)
        CHECKED(replayDocument(firstDocument));
        QVERIFY(!firstDocument.header("X-BM-E2EE-SIGNATURE").isEmpty());
        auto replayed = makeHandler();
        QCOMPARE(fetch(*replayed, Handler::FetchMode::NonEmptyMetadata), -1);
    }

    // The counter floor lives in the folder's journal: after a restart (journal opened again, nothing left
    // in the process) the old document is still refused; a client without that journal takes it.
    void counterFloorSurvivesJournalReopen()
    {
        createFirstDocument();
        auto handler = makeHandler();
        QCOMPARE(fetch(*handler, Handler::FetchMode::NonEmptyMetadata), 200);
        const auto id = handler->folderId();
        const auto firstDocument = servedDocument(id);
        QCOMPARE(firstDocument.status, 200);
        QVERIFY(!firstDocument.header("X-BM-E2EE-SIGNATURE").isEmpty());
        QCOMPARE(upload(*handler, Handler::UploadMode::DoNotKeepLock).first, 200);
        QCOMPARE(fetch(*makeHandler(), Handler::FetchMode::NonEmptyMetadata), 200);

        const auto journalPath = _journal->databaseFilePath();
        _journal.reset();
        CHECKED(replayDocument(firstDocument));

        // a new account object (another id: nothing this process remembered applies) and each journal
        const auto readWith = [this](const QString &accountId, SyncJournalDb *journal) {
            auto account = makeAccount(_server->url());
            account->setProperty("id", accountId);
            account->setCapabilities(E2eTest::e2eeCapabilities(QStringLiteral("2.0")));
            E2eTest::installSoftwareIdentity(account->e2e(), _keys);
            Handler reader(
                account, QStringLiteral("/") + folderName, QStringLiteral("/"), journal, QStringLiteral("/"));
            return fetch(reader, Handler::FetchMode::NonEmptyMetadata);
        };
        const auto tag = QString::fromLatin1(QTest::currentTestFunction());
        SyncJournalDb reopened(journalPath);
        QCOMPARE(readWith(tag + QStringLiteral("-restarted"), &reopened), -1);
        SyncJournalDb other(_dir.filePath(tag + QStringLiteral("-other.db")));
        QCOMPARE(readWith(tag + QStringLiteral("-elsewhere"), &other), 200);
    }

    // Another user's certificate in the users list is trusted only when the server's key signed it; the key
    // is fetched once, when a document needs it, by an identity that was restored without it.
    void listedUserTrustedThroughServerKey_data()
    {
        QTest::addColumn<bool>("serverSigned");
        QTest::addColumn<int>("expected");
        QTest::newRow("signed by the server's key") << true << 200;
        QTest::newRow("self-signed") << false << -1;
    }

    void listedUserTrustedThroughServerKey()
    {
        QFETCH(bool, serverSigned);
        QFETCH(int, expected);
        QByteArray bobCertificate;
        if (serverSigned) {
            QVERIFY(_server->setConfig(
                { { QStringLiteral("users"), QJsonObject { { QStringLiteral("bob"), QStringLiteral("secret") } } } }));
            QTemporaryDir work;
            QCOMPARE(
                E2eTest::openssl({ QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                                     QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                                     QStringLiteral("key.pem"), QStringLiteral("-out"), QStringLiteral("req.pem"),
                                     QStringLiteral("-subj"), QStringLiteral("/O=Brelmont/CN=bob") },
                    work.path()),
                0);
            auto url = _server->url(QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/public-key"));
            url.setQuery(QStringLiteral("format=json"));
            const auto signedReply = _server->request("POST", url,
                "csr="
                    + QUrl::toPercentEncoding(
                        QString::fromLatin1(E2eTest::readFile(work.filePath(QStringLiteral("req.pem"))))),
                { { "OCS-APIREQUEST", "true" }, { "Content-Type", "application/x-www-form-urlencoded" } },
                QStringLiteral("bob"), QStringLiteral("secret"));
            QCOMPARE(signedReply.status, 200);
            bobCertificate = QJsonDocument::fromJson(signedReply.body)
                                 .object()[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("public-key")]
                                 .toString()
                                 .toLatin1();
        } else {
            bobCertificate = E2eTest::makeSelfSignedKeyPair(QStringLiteral("bob")).certificatePem;
        }
        QVERIFY(!QSslCertificate(bobCertificate, QSsl::Pem).isNull());

        auto writer = makeHandler();
        QCOMPARE(fetch(*writer, Handler::FetchMode::AllowEmptyMetadata), 200);
        QVERIFY(writer->folderMetadata()->addUser(QStringLiteral("bob"), QSslCertificate(bobCertificate, QSsl::Pem),
            FolderMetadata::CertificateType::SoftwareBrelmontCertificate));
        QCOMPARE(upload(*writer, Handler::UploadMode::DoNotKeepLock).first, 200);

        QVERIFY(_account->e2e()->serverPublicKey().isEmpty());
        QVERIFY(_server->clearRequests());
        auto reader = makeHandler();
        QCOMPARE(fetch(*reader, Handler::FetchMode::NonEmptyMetadata), expected);
        QCOMPARE(bool(reader->folderMetadata()), expected == 200);
        QVERIFY(!_account->e2e()->serverPublicKey().isEmpty());
        int serverKeyRequests = 0;
        for (const auto &entry : apiRequests()) {
            serverKeyRequests += path(entry).endsWith(QStringLiteral("/server-key")) ? 1 : 0;
        }
        QCOMPARE(serverKeyRequests, 1);
        // known now: a second read asks no more
        QVERIFY(_server->clearRequests());
        QCOMPARE(fetch(*makeHandler(), Handler::FetchMode::NonEmptyMetadata), expected);
        for (const auto &entry : apiRequests()) {
            QVERIFY(!path(entry).endsWith(QStringLiteral("/server-key")));
        }
    }
};

QTEST_GUILESS_MAIN(TestEncryptedFolderMetadataHandler)
#include "testencryptedfoldermetadatahandler.moc"
