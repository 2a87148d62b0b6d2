// Who can read an encrypted folder: adding and removing a user of a top encrypted folder against the test server
// (key rotation, the nested folders re-encrypted once each under the one lock, failures unlocked with rollback),
// the migration job that adds the account's own user during a sync, and where the propagator places the jobs
// of encrypted folders in its job tree.

#include "updatee2eefolderusersmetadatajob.h"
#include "updatemigratede2eemetadatajob.h"

#include "abstractcredentials.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "corvelpropagator.h"
#include "discoverymoves.h"
#include "encryptedfoldermetadatahandler.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include "davjobtestutils.h"
#include "e2etestutils.h"
#include "keychaintestutils.h"
#include "propagatortestutils.h"

#include <QJsonArray>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace Quarn;
using namespace DavJobTest;
using namespace Qt::StringLiterals;

using UsersJob = UpdateE2eeFolderUsersMetadataJob;
using Handler = EncryptedFolderMetadataHandler;
using Status = EncryptionStatusEnums::ItemEncryptionStatus;

namespace {

const auto topName = QStringLiteral("Secret");

// A nested folder of the encrypted tree: its path in the journal and its (encrypted) name on the server.
struct NestedFolder
{
    QString path;
    QString serverPath;
};

// In the journal's order; the second lies inside the first.
const QList<NestedFolder> nestedFolders = {
    { QStringLiteral("Secret/sub1"), QStringLiteral("Secret/9a8b7c6d") },
    { QStringLiteral("Secret/sub1/sub2"), QStringLiteral("Secret/9a8b7c6d/1f2e3d4c") },
    { QStringLiteral("Secret/sub3"), QStringLiteral("Secret/5b6a7988") },
};

// The server's events of one kind, from the index "from" on.
QList<QJsonObject> eventsOf(const QJsonObject &state, const QString &kind, qsizetype from = 0)
{
    QList<QJsonObject> result;
    for (const auto &value : state.value(QStringLiteral("events")).toArray().toVariantList().mid(from)) {
        const auto entry = QJsonObject::fromVariantMap(value.toMap());
        if (entry.value(QStringLiteral("event")).toString() == kind) {
            result << entry;
        }
    }
    return result;
}

QStringList idsOf(const QList<QJsonObject> &events)
{
    QStringList ids;
    for (const auto &entry : events) {
        ids << entry.value(QStringLiteral("id")).toString();
    }
    return ids;
}

FolderMetadata::EncryptedFile fileEntry(const QString &name)
{
    FolderMetadata::EncryptedFile file;
    file.encryptedFilename = QStringLiteral("e") + QString::number(qHash(name), 16);
    file.originalFilename = name;
    file.mimetype = "text/plain";
    file.encryptionKey = QByteArray(16, 'k');
    file.initializationVector = QByteArray(16, 'i');
    file.authenticationTag = QByteArray(16, 't');
    return file;
}

} // namespace

class TestFolderUsersJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    AccountPtr _alice;
    AccountPtr _bob;
    E2eTest::KeyPair _aliceKeys;
    E2eTest::KeyPair _bobKeys;
    QTemporaryDir _dir;
    std::unique_ptr<SyncJournalDb> _journal;
    // server path -> folder id
    QHash<QString, QByteArray> _ids;
    // whether a nested folder's document may be written under the top folder's lock, and is rolled back with it
    bool _treeLockWrites = false;
    // the number of server events before the step under test
    qsizetype _eventMark = 0;

    void markEvents() { _eventMark = E2eTest::serverState(*_server)[QStringLiteral("events")].toArray().size(); }

    QList<QJsonObject> newEvents(const QString &kind)
    {
        return eventsOf(E2eTest::serverState(*_server), kind, _eventMark);
    }

    E2eTest::KeyPair serverSignedKeyPair(const QString &user, const QString &password)
    {
        return E2eTest::serverSignedKeyPair(*_server, user, password);
    }
    bool _treeLockRollsBack = false;

    QString bobKeychainKey() const
    {
        return AbstractCredentials::keychainKey(
            _server->url().toString(), QStringLiteral("bob_e2e-certificate_sharing"), QStringLiteral("bob"));
    }

    QSslCertificate bobCertificate() const { return QSslCertificate(_bobKeys.certificatePem, QSsl::Pem); }

    bool publishBobCertificate()
    {
        return E2eTest::setServerState(*_server,
            { { QStringLiteral("public_keys"),
                QJsonObject { { QStringLiteral("bob"), QString::fromLatin1(_bobKeys.certificatePem) } } } });
    }

    // Writes a folder's document through a handler of the given account; the folder id.
    QByteArray writeDocument(const AccountPtr &account, const QString &serverPath, const QString &topPath,
        const QList<FolderMetadata::EncryptedFile> &files)
    {
        Handler handler(account, serverPath, QStringLiteral("/"), nullptr, topPath);
        QSignalSpy fetched(&handler, &Handler::fetchFinished);
        handler.fetchMetadata(RootEncryptedFolderInfo(RootEncryptedFolderInfo::createRootPath(serverPath, topPath)),
            Handler::FetchMode::AllowEmptyMetadata);
        if (!fetched.wait(20000) || fetched.constFirst().at(0).toInt() != 200) {
            qWarning() << "fetch of" << serverPath << "failed" << fetched;
            return {};
        }
        for (const auto &file : files) {
            handler.folderMetadata()->addEncryptedFile(file);
        }
        QSignalSpy uploaded(&handler, &Handler::uploadFinished);
        handler.uploadMetadata(Handler::UploadMode::DoNotKeepLock);
        if (!uploaded.wait(20000) || uploaded.constFirst().at(0).toInt() != 200) {
            qWarning() << "upload of" << serverPath << "failed" << uploaded;
            return {};
        }
        return handler.folderId();
    }

    // The encrypted tree of alice on the server and in the journal: the top folder with a file and, when asked,
    // three nested folders (each with a file of its own).
    void createTree(bool withNested)
    {
        const auto dav = _server->davUrl().toString() + QLatin1Char('/');
        QCOMPARE(_server->request("MKCOL", dav + topName).status, 201);
        _ids[topName] = writeDocument(_alice, topName, QStringLiteral("/"), { fileEntry(QStringLiteral("top.txt")) });
        QVERIFY(!_ids[topName].isEmpty());

        SyncJournalFileRecord top;
        top._path = topName.toUtf8();
        top._type = ROdidEnums::ItemTypeDirectory;
        top._fileId = _ids[topName];
        top._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(_journal->setFileRecord(top));
        SyncJournalFileRecord file;
        file._path = "Secret/top.txt";
        file._type = ROdidEnums::ItemTypeFile;
        file._e2eMangledName = "Secret/e1234";
        file._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(_journal->setFileRecord(file));
        if (!withNested) {
            return;
        }
        for (const auto &nested : nestedFolders) {
            QCOMPARE(_server->request("MKCOL", dav + nested.serverPath).status, 201);
            const auto fileName = nested.path.section(QLatin1Char('/'), -1) + QStringLiteral(".txt");
            _ids[nested.serverPath] = writeDocument(_alice, nested.serverPath, topName, { fileEntry(fileName) });
            QVERIFY(!_ids[nested.serverPath].isEmpty());
            SyncJournalFileRecord record;
            record._path = nested.path.toUtf8();
            record._type = ROdidEnums::ItemTypeDirectory;
            record._e2eMangledName = nested.serverPath.toUtf8();
            record._fileId = _ids[nested.serverPath];
            record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
            QVERIFY(_journal->setFileRecord(record));
        }
        // the folders made above carry the server's encryption flag, as folders that were encrypted empty do
        QJsonObject flags;
        for (auto it = _ids.cbegin(); it != _ids.cend(); ++it) {
            flags[QString::fromUtf8(it.value())] = true;
        }
        QVERIFY(E2eTest::setServerState(*_server, QJsonObject { { QStringLiteral("encrypted"), flags } }));
    }

    // Reads a folder's stored document as the account would; null when it cannot be set up.
    QSharedPointer<FolderMetadata> read(const AccountPtr &account, const QByteArray &id,
        FolderMetadata::FolderType type, const RootEncryptedFolderInfo &info)
    {
        const auto state = E2eTest::serverState(*_server);
        const auto document = state[QStringLiteral("metadata")].toObject()[QString::fromUtf8(id)].toString();
        const auto signature = state[QStringLiteral("signatures")].toObject()[QString::fromUtf8(id)].toString();
        const QJsonObject reply { { QStringLiteral("ocs"),
            QJsonObject { { QStringLiteral("data"), QJsonObject { { QStringLiteral("meta-data"), document } } } } } };
        QSharedPointer<FolderMetadata> metadata(new FolderMetadata(account, QStringLiteral("/"),
            QJsonDocument(reply).toJson(QJsonDocument::Compact), info, signature.toUtf8(), type));
        QSignalSpy ready(metadata.data(), &FolderMetadata::setupComplete);
        if (!ready.wait(20000) || !metadata->isValid()) {
            return {};
        }
        return metadata;
    }

    QSharedPointer<FolderMetadata> readTop(const AccountPtr &account)
    {
        return read(account, _ids[topName], FolderMetadata::FolderType::Root, RootEncryptedFolderInfo::makeDefault());
    }

    // A nested folder read with the keys of the top folder's document as the account read it.
    QSharedPointer<FolderMetadata> readNested(
        const AccountPtr &account, const QString &serverPath, const QSharedPointer<FolderMetadata> &top)
    {
        return read(account, _ids[serverPath], FolderMetadata::FolderType::Nested,
            RootEncryptedFolderInfo(topName, top->binaryMetadataKeyForEncryption(),
                top->binaryMetadataKeyForDecryption(), top->keyChecksums()));
    }

    static QStringList fileNames(const QSharedPointer<FolderMetadata> &metadata)
    {
        QStringList names;
        for (const auto &file : metadata->files()) {
            names << file.originalFilename;
        }
        return names;
    }

    // Runs a job to its finished; code and message.
    std::pair<int, QString> run(UsersJob &job, bool keepLock = false)
    {
        QSignalSpy finished(&job, &UsersJob::finished);
        job.start(keepLock);
        [&] { QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000); }();
        if (finished.isEmpty()) {
            return { -1000, QString() };
        }
        return { finished.constFirst().at(0).toInt(), finished.constFirst().at(1).toString() };
    }

    std::unique_ptr<UsersJob> usersJob(
        UsersJob::Operation operation, const QSslCertificate &certificate = QSslCertificate())
    {
        return std::make_unique<UsersJob>(_alice, _journal.get(), QStringLiteral("/"), operation,
            QStringLiteral("/") + topName, QStringLiteral("bob"), QStringLiteral("Bob"), certificate);
    }

    QList<QJsonObject> apiRequests() { return requestsTo(*_server, QStringLiteral("end_to_end_encryption")); }

    // One document the client sent, as the request log holds it.
    struct Write
    {
        QString id;
        QByteArray token;
        QByteArray document;
        QByteArray signature;
    };

    QList<Write> metadataWrites()
    {
        QList<Write> writes;
        for (const auto &entry : apiRequests()) {
            const auto method = entry[QStringLiteral("method")].toString();
            const auto path = entry[QStringLiteral("path")].toString();
            if ((method != QLatin1String("PUT") && method != QLatin1String("POST"))
                || !path.contains(u"/meta-data/"_s)) {
                continue;
            }
            const auto body = entry[QStringLiteral("body")].toString().toUtf8();
            writes.append({ path.section(QLatin1Char('/'), -1).section(QLatin1Char('?'), 0, 0),
                header(entry, QStringLiteral("e2e-token")),
                QByteArray::fromPercentEncoding(body.mid(body.indexOf('=') + 1)),
                header(entry, QStringLiteral("X-BM-E2EE-SIGNATURE")) });
        }
        return writes;
    }

    // Where the server keeps nested documents only under their own lock, the nested writes under the top
    // folder's lock are answered by the test (their content is read from the request log).
    void answerNestedWrites(const QString &except = {})
    {
        if (_treeLockWrites) {
            return;
        }
        for (const auto &nested : nestedFolders) {
            if (nested.serverPath != except) {
                QVERIFY(_server->addFault(statusRule(u"PUT"_s,
                    QStringLiteral(".*/meta-data/") + QString::fromUtf8(_ids[nested.serverPath]) + u"($|\\?)"_s, 200,
                    R"({"ocs":{"meta":{"status":"ok","statuscode":200,"message":"OK"},"data":{}}})",
                    QJsonObject { { u"Content-Type"_s, u"application/json"_s } })));
            }
        }
    }

    // A document that was sent, read as the account would with the top folder's keys.
    QSharedPointer<FolderMetadata> readWritten(
        const AccountPtr &account, const Write &write, const QSharedPointer<FolderMetadata> &top)
    {
        const QJsonObject reply { { QStringLiteral("ocs"),
            QJsonObject { { QStringLiteral("data"),
                QJsonObject { { QStringLiteral("meta-data"), QString::fromUtf8(write.document) } } } } } };
        QSharedPointer<FolderMetadata> metadata(
            new FolderMetadata(account, QStringLiteral("/"), QJsonDocument(reply).toJson(QJsonDocument::Compact),
                RootEncryptedFolderInfo(topName, top->binaryMetadataKeyForEncryption(),
                    top->binaryMetadataKeyForDecryption(), top->keyChecksums()),
                write.signature, FolderMetadata::FolderType::Nested));
        QSignalSpy ready(metadata.data(), &FolderMetadata::setupComplete);
        if (!ready.wait(20000) || !metadata->isValid()) {
            return {};
        }
        return metadata;
    }

    // What the server does with a nested folder's document written under the top folder's lock.
    void probeTreeLock()
    {
        createTree(true);
        const auto nestedId = QString::fromUtf8(_ids[nestedFolders[0].serverPath]);
        const auto api = QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/v2/");
        const QList<QPair<QByteArray, QByteArray>> ocs { { "OCS-APIREQUEST", "true" } };
        auto lockUrl = _server->url(api + QStringLiteral("lock/") + QString::fromUtf8(_ids[topName]));
        lockUrl.setQuery(QStringLiteral("format=json"));
        const auto locked = _server->request("POST", lockUrl, {}, ocs);
        QCOMPARE(locked.status, 200);
        const auto token = QJsonDocument::fromJson(locked.body)
                               .object()[QStringLiteral("ocs")]
                               .toObject()[QStringLiteral("data")]
                               .toObject()[QStringLiteral("e2e-token")]
                               .toString()
                               .toUtf8();
        const auto before = E2eTest::serverState(*_server)[QStringLiteral("metadata")].toObject()[nestedId].toString();
        auto headers = ocs;
        headers.append(qMakePair(QByteArray("e2e-token"), token));
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
        const auto written = _server->request(
            "PUT", _server->url(api + QStringLiteral("meta-data/") + nestedId), "metaData=probe", headers);
        _treeLockWrites = written.status == 200;
        auto unlockUrl = _server->url(api + QStringLiteral("lock/") + QString::fromUtf8(_ids[topName]));
        unlockUrl.setQuery(QStringLiteral("abort=true"));
        QVERIFY(!token.isEmpty());
        QCOMPARE(_server->request("DELETE", unlockUrl, {}, headers).status, 200);
        _treeLockRollsBack
            = E2eTest::serverState(*_server)[QStringLiteral("metadata")].toObject()[nestedId].toString() == before;
        qInfo() << "nested writes under the top folder's lock:" << _treeLockWrites
                << "rolled back with it:" << _treeLockRollsBack;
    }

private Q_SLOTS:
    void initTestCase()
    {
        BrelmontTestServer::Options options;
        options.users = { QStringLiteral("alice:secret"), QStringLiteral("bob:pw") };
        _server = std::make_unique<BrelmontTestServer>(options);
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        QVERIFY(E2eTest::enableServerE2ee(*_server));
        // both identities carry certificates the server's CA signed, as the client trusts them in documents
        _aliceKeys = serverSignedKeyPair(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(!QSslCertificate(_aliceKeys.certificatePem, QSsl::Pem).isNull());
        _bobKeys = serverSignedKeyPair(QStringLiteral("bob"), QStringLiteral("pw"));
        QVERIFY(!bobCertificate().isNull());

        init();
        probeTreeLock();
        cleanup();
        // the test server keeps a nested folder's document under its top folder's lock, and rolls it back with it
        QVERIFY(_treeLockWrites);
        QVERIFY(_treeLockRollsBack);
    }

    void init()
    {
        QVERIFY(_server->reset());
        QVERIFY(_server->clearFaults());
        _ids.clear();
        _alice = makeAccount(_server->url());
        _alice->setCapabilities(E2eTest::e2eeCapabilities(QStringLiteral("2.0")));
        E2eTest::installSoftwareIdentity(_alice->e2e(), _aliceKeys);
        QVERIFY(_alice->e2e()->isInitialized());
        _bob = makeAccount(_server->url(), QStringLiteral("bob"), QStringLiteral("pw"));
        _bob->setCapabilities(E2eTest::e2eeCapabilities(QStringLiteral("2.0")));
        E2eTest::installSoftwareIdentity(_bob->e2e(), _bobKeys);
        QVERIFY(_bob->e2e()->isInitialized());
        KeychainTest::remove(bobKeychainKey());
        _journal = std::make_unique<SyncJournalDb>(
            _dir.filePath(QStringLiteral("journal-%1-%2.db")
                              .arg(QString::fromLatin1(QTest::currentTestFunction()),
                                  QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), u'_'))));
    }

    void cleanup()
    {
        _journal.reset();
        _alice.clear();
        _bob.clear();
    }

    // Adding bob gives the top folder a new metadata key that bob can unwrap; every nested folder is
    // re-encrypted with it, once, under the one lock of the top folder, which is released once at the end.
    void addUserRotatesKeyAndReencryptsNestedFolders_data()
    {
        QTest::addColumn<bool>("withNested");
        QTest::newRow("no nested folders") << false;
        QTest::newRow("three nested folders") << true;
    }

    void addUserRotatesKeyAndReencryptsNestedFolders()
    {
        QFETCH(bool, withNested);
        createTree(withNested);
        const auto before = readTop(_alice);
        QVERIFY(before);
        QVERIFY(!readTop(_bob));
        if (withNested) {
            answerNestedWrites();
        }
        QVERIFY(_server->clearRequests());
        markEvents();

        // items handed over as the migration job does: one of them matches a nested folder
        auto sub1Item = PropagatorTest::makeDir(nestedFolders[0].path, ROdidEnums::RODID_INSTRUCTION_NONE);
        auto strayItem = PropagatorTest::makeDir(QStringLiteral("Elsewhere"), ROdidEnums::RODID_INSTRUCTION_NONE);
        auto job = usersJob(UsersJob::Add, bobCertificate());
        job->setSubJobSyncItems({ { UsersJob::subJobPath(QStringLiteral("/"), nestedFolders[0].serverPath), sub1Item },
            { QStringLiteral("Elsewhere"), strayItem } });
        QSignalSpy unlocked(job.get(), &UsersJob::folderUnlocked);
        const auto [code, message] = run(*job);
        QCOMPARE(code, 200);
        QCOMPARE(message, QString());
        QCOMPARE(unlocked.count(), 1);
        QCOMPARE(job->encryptionStatus(), Status::EncryptedMigratedV2_0);

        // one lock and one unlock of the top folder; each folder's document written once, top first
        const auto state = E2eTest::serverState(*_server);
        QCOMPARE(idsOf(newEvents(QStringLiteral("lock"))), QStringList { QString::fromUtf8(_ids[topName]) });
        const auto unlocks = newEvents(QStringLiteral("unlock"));
        QCOMPARE(unlocks.size(), 1);
        QCOMPARE(unlocks.constFirst()[QStringLiteral("abort")].toBool(), false);
        QVERIFY(state[QStringLiteral("locks")].toObject().isEmpty());

        // each folder's document written once, the top folder's first, all with the top folder's lock token
        QStringList expectedWrites { QString::fromUtf8(_ids[topName]) };
        if (withNested) {
            for (const auto &nested : nestedFolders) {
                expectedWrites << QString::fromUtf8(_ids[nested.serverPath]);
            }
        }
        const auto writes = metadataWrites();
        QStringList written;
        for (const auto &write : writes) {
            written << write.id;
            QVERIFY(!write.token.isEmpty());
            QCOMPARE(write.token, writes.constFirst().token);
        }
        QCOMPARE(written, expectedWrites);

        // a new key, which bob unwraps; alice still reads it
        const auto asBob = readTop(_bob);
        QVERIFY(asBob);
        QVERIFY(asBob->binaryMetadataKeyForDecryption() != before->binaryMetadataKeyForDecryption());
        QCOMPARE(fileNames(asBob), QStringList { QStringLiteral("top.txt") });
        const auto asAlice = readTop(_alice);
        QVERIFY(asAlice);
        QCOMPARE(asAlice->binaryMetadataKeyForDecryption(), asBob->binaryMetadataKeyForDecryption());
        if (!withNested) {
            return;
        }
        for (int i = 0; i < nestedFolders.size(); ++i) {
            const auto &nested = nestedFolders[i];
            const auto metadata = readWritten(_bob, writes[i + 1], asBob);
            QVERIFY2(metadata, qPrintable(nested.path));
            QCOMPARE(fileNames(metadata), QStringList { nested.path.section(QLatin1Char('/'), -1) + u".txt"_s });
            // the old key opens none of them any more
            QVERIFY(!readWritten(_alice, writes[i + 1], before));
            if (_treeLockWrites) {
                QVERIFY(readNested(_bob, nested.serverPath, asBob));
            }
        }
        // the handed-over item of a re-encrypted folder carries the new status; the others are left alone
        QCOMPARE(sub1Item->_encryptionStatus, Status::EncryptedMigratedV2_0);
        QCOMPARE(sub1Item->_remoteEncryptionStatus, Status::EncryptedMigratedV2_0);
        QCOMPARE(sub1Item->_serverEncryptionCapability, Status::EncryptedMigratedV2_0);
        QCOMPARE(strayItem->_encryptionStatus, Status::NotEncrypted);
    }

    // After bob is removed he can neither unwrap the top folder's key nor open a nested folder with the key he
    // had; alice reads everything.
    void removeUserRevokesAccess()
    {
        const bool withNested = _treeLockWrites;
        createTree(withNested);
        auto add = usersJob(UsersJob::Add, bobCertificate());
        QCOMPARE(run(*add).first, 200);
        const auto bobBefore = readTop(_bob);
        QVERIFY(bobBefore);

        auto remove = usersJob(UsersJob::Remove);
        QSignalSpy keychainAsked(_alice->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain);
        QCOMPARE(run(*remove), std::make_pair(200, QString()));
        QCOMPARE(keychainAsked.count(), 0);

        QVERIFY(!readTop(_bob));
        const auto asAlice = readTop(_alice);
        QVERIFY(asAlice);
        QVERIFY(!asAlice->folderUsers().contains(QStringLiteral("bob")));
        QVERIFY(asAlice->binaryMetadataKeyForDecryption() != bobBefore->binaryMetadataKeyForDecryption());
        if (!withNested) {
            return;
        }
        for (const auto &nested : nestedFolders) {
            QVERIFY(!readNested(_bob, nested.serverPath, bobBefore));
            QVERIFY(readNested(_alice, nested.serverPath, asAlice));
        }
    }

    // Where bob's certificate comes from: the caller, the keychain, or the server (then kept in the keychain);
    // without one nothing is locked or fetched.
    void certificateLookup_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("given") << QStringLiteral("given");
        QTest::newRow("keychain") << QStringLiteral("keychain");
        QTest::newRow("server") << QStringLiteral("server");
        QTest::newRow("none") << QStringLiteral("none");
    }

    void certificateLookup()
    {
        QFETCH(QString, source);
        createTree(false);
        if (source == QLatin1String("keychain")) {
            QCOMPARE(KeychainTest::write(bobKeychainKey(), _bobKeys.certificatePem), QKeychain::NoError);
        }
        if (source == QLatin1String("server") || source == QLatin1String("keychain")) {
            QVERIFY(publishBobCertificate());
        }
        QVERIFY(_server->clearRequests());
        auto job = usersJob(UsersJob::Add, source == QLatin1String("given") ? bobCertificate() : QSslCertificate());
        QSignalSpy keychainAsked(_alice->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain);
        const auto [code, message] = run(*job);

        const auto requests = apiRequests();
        const auto publicKeyRequests = std::count_if(requests.cbegin(), requests.cend(), [](const QJsonObject &entry) {
            return entry[QStringLiteral("path")].toString().contains(u"public-key"_s);
        });
        QCOMPARE(keychainAsked.count(), source == QLatin1String("given") ? 0 : 1);
        QCOMPARE(publicKeyRequests, (source == QLatin1String("server") || source == QLatin1String("none")) ? 1 : 0);
        if (source == QLatin1String("none")) {
            QCOMPARE(code, 404);
            QCOMPARE(message, QStringLiteral("Could not fetch public key for user Bob"));
            // nothing fetched, nothing locked
            QCOMPARE(requests.size(), 1);
            QVERIFY(!readTop(_bob));
            return;
        }
        QCOMPARE(code, 200);
        QVERIFY(readTop(_bob));
        // a certificate from the server is kept for later jobs
        QCOMPARE(KeychainTest::read(bobKeychainKey()).data.isEmpty(), source == QLatin1String("given"));
    }

    // A job whose folder is not below an encrypted top folder in the journal fails at once and asks nothing.
    void withoutRootRecordNothingIsSent()
    {
        QCOMPARE(_server->request("MKCOL", _server->davUrl().toString() + QLatin1Char('/') + topName).status, 201);
        QVERIFY(_server->clearRequests());
        auto job = usersJob(UsersJob::Add, bobCertificate());
        QSignalSpy finished(job.get(), &UsersJob::finished);
        job->start();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.constFirst().at(0).toInt(), -1);
        QCOMPARE(finished.constFirst().at(1).toString(), QStringLiteral("Error updating metadata for a folder Secret"));
        QVERIFY(_server->requests().isEmpty());
        QCOMPARE(job->encryptionStatus(), Status::NotEncrypted);
    }

    // Failures once the top folder is locked: the lock is released with rollback, the failure itself is
    // reported, the remaining nested folders are left alone, and the folder stays readable.
    void failureUnderTheLockRollsBack_data()
    {
        QTest::addColumn<bool>("withNested");
        QTest::addColumn<QString>("method");
        // the server path of the failing folder, or "lock" / "unlock"
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("expectedCode");
        QTest::addColumn<QString>("expectedMessage");
        QTest::addColumn<bool>("expectAbort");
        QTest::newRow("lock refused") << false << u"POST"_s << u"lock"_s << 423
                                      << u"Error updating metadata for a folder Secret:Error locking folder."_s
                                      << false;
        QTest::newRow("top upload fails")
            << false << u"PUT"_s << topName << 500 << u"Error updating metadata for a folder Secret:"_s << true;
        QTest::newRow("second sub job fails")
            << true << u"PUT"_s << nestedFolders[1].serverPath << 500
            << u"Error updating metadata for a folder Secret/9a8b7c6d/1f2e3d4c:"_s << true;
        QTest::newRow("unlock fails") << false << u"DELETE"_s << u"unlock"_s << 500 << u"Failed to unlock a folder."_s
                                      << false;
    }

    void failureUnderTheLockRollsBack()
    {
        QFETCH(bool, withNested);
        QFETCH(QString, method);
        QFETCH(QString, target);
        QFETCH(int, expectedCode);
        QFETCH(QString, expectedMessage);
        QFETCH(bool, expectAbort);
        createTree(withNested);
        if (withNested) {
            answerNestedWrites(target);
        }
        const auto documentsBefore = E2eTest::serverState(*_server)[QStringLiteral("metadata")].toObject();
        const auto pathRegex = target == QLatin1String("lock") || target == QLatin1String("unlock")
            ? QStringLiteral(".*/lock/.*")
            : QStringLiteral(".*/meta-data/") + QString::fromUtf8(_ids[target]);
        QVERIFY(_server->addFault(statusRule(method, pathRegex, expectedCode, "{}")));
        QVERIFY(_server->clearRequests());
        markEvents();

        auto job = usersJob(UsersJob::Add, bobCertificate());
        QSignalSpy unlocked(job.get(), &UsersJob::folderUnlocked);
        const auto [code, message] = run(*job);
        QCOMPARE(code, expectedCode);
        QVERIFY2(message.startsWith(expectedMessage), qPrintable(message));

        const auto state = E2eTest::serverState(*_server);
        const auto unlocks = newEvents(QStringLiteral("unlock"));
        QCOMPARE(unlocks.size(), expectAbort ? 1 : 0);
        if (expectAbort) {
            QCOMPARE(unlocks.constFirst()[QStringLiteral("abort")].toBool(), true);
            QVERIFY(state[QStringLiteral("locks")].toObject().isEmpty());
            QCOMPARE(unlocked.count(), 1);
        }
        if (target == QLatin1String("lock")) {
            // nothing was locked: nothing written, nothing to release
            QVERIFY(newEvents(QStringLiteral("update-metadata")).isEmpty());
            QCOMPARE(unlocked.count(), 0);
        }
        if (withNested) {
            // the folder after the failing one was never touched
            QStringList written;
            for (const auto &write : metadataWrites()) {
                written << write.id;
            }
            QCOMPARE(written,
                QStringList({ QString::fromUtf8(_ids[topName]), QString::fromUtf8(_ids[nestedFolders[0].serverPath]),
                    QString::fromUtf8(_ids[nestedFolders[1].serverPath]) }));
        }

        // the top folder is as before and a second client still reads it, without bob
        if (target != QLatin1String("unlock")) {
            QCOMPARE(state[QStringLiteral("metadata")].toObject()[QString::fromUtf8(_ids[topName])].toString(),
                documentsBefore[QString::fromUtf8(_ids[topName])].toString());
            QVERIFY(!readTop(_bob));
        }
        if (target == QLatin1String("unlock")) {
            // the unlock request never reached the server: the lock is still there
            QCOMPARE(state[QStringLiteral("locks")].toObject().size(), 1);
            return;
        }
        const auto asAlice = readTop(_alice);
        QVERIFY(asAlice);
        if (withNested && _treeLockRollsBack) {
            for (const auto &nested : nestedFolders) {
                QVERIFY2(readNested(_alice, nested.serverPath, asAlice), qPrintable(nested.path));
            }
        }
    }

    // A journal that is gone when the nested folders are to be listed: the new key must not stand, since
    // the nested folders would stay encrypted with the old one. The change is rolled back.
    void journalGoneRollsBack()
    {
        createTree(true);
        const auto before
            = E2eTest::serverState(*_server)[u"metadata"_s].toObject()[QString::fromUtf8(_ids[topName])].toString();
        markEvents();
        auto job = usersJob(UsersJob::Add, bobCertificate());
        QSignalSpy finished(job.get(), &UsersJob::finished);
        job->start();
        // the journal is closed while the metadata is fetched
        _journal.reset();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(finished.constFirst().at(0).toInt(), -1);
        QCOMPARE(finished.constFirst().at(1).toString(), u"Error updating metadata for a folder Secret"_s);
        const auto unlocks = newEvents(QStringLiteral("unlock"));
        QCOMPARE(unlocks.size(), 1);
        QVERIFY(unlocks.constFirst()[u"abort"_s].toBool());
        QCOMPARE(E2eTest::serverState(*_server)[u"metadata"_s].toObject()[QString::fromUtf8(_ids[topName])].toString(),
            before);
        QVERIFY(!readTop(_bob));
    }

    // With keepLock and no nested folder the job reports success and leaves the folder locked for its creator,
    // whose unlock ends the job without a second report.
    void keepLockLeavesTheFolderLocked()
    {
        createTree(false);
        QPointer<UsersJob> job = new UsersJob(_alice, _journal.get(), QStringLiteral("/"), UsersJob::Add, topName,
            QStringLiteral("bob"), QStringLiteral("Bob"), bobCertificate());
        QVERIFY(job->folderToken().isEmpty());
        QSignalSpy finished(job.data(), &UsersJob::finished);
        QSignalSpy unlocked(job.data(), &UsersJob::folderUnlocked);
        job->start(true);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(finished.constFirst().at(0).toInt(), 200);
        QCOMPARE(finished.constFirst().at(1).toString(), QString());
        const auto locks = E2eTest::serverState(*_server)[QStringLiteral("locks")].toObject();
        QCOMPARE(locks.size(), 1);
        QCOMPARE(job->folderToken(), locks[QString::fromUtf8(_ids[topName])].toString().toUtf8());

        job->unlockFolder(Handler::UnlockFolderWithResult::Success);
        QTRY_COMPARE_WITH_TIMEOUT(unlocked.count(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 20000);
        QCOMPARE(finished.count(), 1);
        QVERIFY(E2eTest::serverState(*_server)[QStringLiteral("locks")].toObject().isEmpty());
        QVERIFY(readTop(_bob));
    }

    // The migration of a tree written on a 1.2 server: the propagator's migration job adds alice's own user,
    // writes the documents in version 2 and records the new status in the items and in the journal.
    void migrationJobRecordsTheNewStatus()
    {
        _alice->setCapabilities(E2eTest::e2eeCapabilities(QStringLiteral("1.2")));
        createTree(false);
        SyncJournalFileRecord top;
        QVERIFY(_journal->getFileRecord(topName, &top));
        top._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
        QVERIFY(_journal->setFileRecord(top));
        _alice->setCapabilities(E2eTest::e2eeCapabilities(QStringLiteral("2.0")));

        QTemporaryDir local;
        QVERIFY(QDir(local.path()).mkpath(topName));
        QSet<QString> blackList;
        DiscoveryMoves moves;
        CorvelPropagator propagator(
            _alice, local.path() + QLatin1Char('/'), QStringLiteral("/"), _journal.get(), blackList, moves);
        auto item = PropagatorTest::makeDir(topName, ROdidEnums::RODID_INSTRUCTION_NONE);
        item->_fileId = _ids[topName];
        item->_encryptionStatus = Status::EncryptedMigratedV1_2;
        item->_serverEncryptionCapability = Status::EncryptedMigratedV2_0;
        item->_encryptedMetadataNeedUpdate = true;
        QSignalSpy finished(&propagator, &CorvelPropagator::finished);
        propagator.start({ item });
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(finished.constFirst().at(0).value<SyncFileItem::Status>(), SyncFileItem::Success);

        QCOMPARE(item->_encryptionStatus, Status::EncryptedMigratedV2_0);
        QCOMPARE(item->_remoteEncryptionStatus, Status::EncryptedMigratedV2_0);
        QVERIFY(_journal->getFileRecord(topName, &top));
        QCOMPARE(top._e2eEncryptionStatus, EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
        const auto asAlice = readTop(_alice);
        QVERIFY(asAlice);
        QVERIFY(asAlice->isVersion2AndUp());
        QVERIFY(asAlice->folderUsers().contains(QStringLiteral("alice")));
        QCOMPARE(fileNames(asAlice), QStringList { QStringLiteral("top.txt") });
    }

    // The nested folders that need the migration join the top folder's job; when their documents have been
    // re-encrypted their items carry the new status, found under their encrypted names on the server.
    void migrationUpdatesNestedItems()
    {
        createTree(true);
        answerNestedWrites();
        QTemporaryDir local;
        for (const auto &nested : nestedFolders) {
            QVERIFY(QDir(local.path()).mkpath(nested.path));
        }
        QSet<QString> blackList;
        DiscoveryMoves moves;
        CorvelPropagator propagator(
            _alice, local.path() + QLatin1Char('/'), QStringLiteral("/"), _journal.get(), blackList, moves);
        propagator.setSyncOptions(SyncOptions());
        const auto folderItem = [](const QString &path, const QString &serverPath) {
            auto item = PropagatorTest::makeDir(path, ROdidEnums::RODID_INSTRUCTION_NONE);
            item->_e2eMangledName = serverPath;
            item->_encryptionStatus = Status::EncryptedMigratedV2_0;
            item->_serverEncryptionCapability = Status::EncryptedMigratedV2_0;
            item->_encryptedMetadataNeedUpdate = true;
            return item;
        };
        auto top = folderItem(topName, {});
        auto sub1 = folderItem(nestedFolders[0].path, nestedFolders[0].serverPath);
        auto sub2 = folderItem(nestedFolders[1].path, nestedFolders[1].serverPath);
        // a nested folder that needs nothing is re-encrypted all the same, but has no item to update
        sub2->_encryptedMetadataNeedUpdate = false;
        auto sub3 = folderItem(nestedFolders[2].path, nestedFolders[2].serverPath);
        QVERIFY(_server->clearRequests());
        markEvents();
        QSignalSpy finished(&propagator, &CorvelPropagator::finished);
        propagator.start({ top, sub1, sub2, sub3 });
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(finished.constFirst().at(0).value<SyncFileItem::Status>(), SyncFileItem::Success);

        QCOMPARE(newEvents(QStringLiteral("lock")).size(), 1);
        QCOMPARE(newEvents(QStringLiteral("unlock")).size(), 1);
        QCOMPARE(metadataWrites().size(), 1 + nestedFolders.size());
        for (const auto &item : { top, sub1, sub3 }) {
            QCOMPARE(item->_remoteEncryptionStatus, Status::EncryptedMigratedV2_0);
            QCOMPARE(item->_instruction, ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA);
        }
        QCOMPARE(sub2->_remoteEncryptionStatus, Status::NotEncrypted);
        QCOMPARE(sub2->_instruction, ROdidEnums::RODID_INSTRUCTION_NONE);
    }

    // A failing migration fails the folder's item with the users job's message.
    void failingMigrationFailsTheFolder()
    {
        createTree(false);
        QTemporaryDir local;
        QVERIFY(QDir(local.path()).mkpath(topName));
        QSet<QString> blackList;
        DiscoveryMoves moves;
        CorvelPropagator propagator(
            _alice, local.path() + QLatin1Char('/'), QStringLiteral("/"), _journal.get(), blackList, moves);
        auto item = PropagatorTest::makeDir(topName, ROdidEnums::RODID_INSTRUCTION_NONE);
        item->_encryptionStatus = Status::EncryptedMigratedV2_0;
        item->_serverEncryptionCapability = Status::EncryptedMigratedV2_0;
        item->_encryptedMetadataNeedUpdate = true;
        QVERIFY(_server->addFault(statusRule(u"PUT"_s, u".*/meta-data/.*"_s, 500, "{}")));
        markEvents();
        QSignalSpy finished(&propagator, &CorvelPropagator::finished);
        propagator.start({ item });
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(finished.constFirst().at(0).value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        QVERIFY2(item->_errorString.startsWith(u"Error updating metadata for a folder Secret:"_s),
            qPrintable(item->_errorString));
        const auto unlocks = newEvents(QStringLiteral("unlock"));
        QCOMPARE(unlocks.size(), 1);
        QVERIFY(unlocks.constFirst()[u"abort"_s].toBool());
    }

    // Where the propagator puts the jobs of encrypted folders. Items: "path|d or f|flags" with the flags
    // D (file drop seen), U (metadata out of date), O (the server supports only an older metadata version),
    // M (the folder has an encrypted name on the server). The tree: one line per job or task of each folder.
    void jobTree_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<bool>("anotherSync");
        QTest::addColumn<QStringList>("recordedOnly");

        QTest::newRow("file drop folder")
            << QStringList { u"E|d|D"_s, u"E/a|f|"_s, u"E/b|f|"_s, u"E/c|f|"_s, u"x|f|"_s }
            << QStringList { u": dir E"_s, u"E: folder metadata"_s, u": task x"_s } << true << QStringList { u"E"_s };
        QTest::newRow("file drop and out of date")
            << QStringList { u"E|d|DU"_s, u"E/a|f|"_s } << QStringList { u": dir E"_s, u"E: folder metadata"_s } << true
            << QStringList { u"E"_s };
        QTest::newRow("older server, encrypted name")
            << QStringList { u"T|d|"_s, u"T/S|d|UOM"_s, u"T/S/f|f|"_s }
            << QStringList { u": dir T"_s, u"T: dir T/S"_s, u"T/S: folder metadata"_s, u"T/S: task T/S/f"_s } << false
            << QStringList { u"T/S"_s };
        QTest::newRow("older server, plain name")
            << QStringList { u"T|d|UO"_s } << QStringList { u": dir T"_s, u"T: folder metadata"_s } << false
            << QStringList { u"T"_s };
        QTest::newRow("top and nested out of date")
            << QStringList { u"T|d|U"_s, u"T/S|d|U"_s }
            << QStringList { u": dir T"_s, u"T: migrate T /remote/T [T/S]"_s, u"T: dir T/S"_s } << false
            << QStringList { u"T"_s, u"T/S"_s };
        QTest::newRow("top and two nested out of date")
            << QStringList { u"T|d|U"_s, u"T/A|d|UM"_s, u"T/A/f|f|"_s, u"T/B|d|U"_s }
            << QStringList { u": dir T"_s, u"T: migrate T /remote/T [T/A, T/B]"_s, u"T: dir T/A"_s,
                   u"T/A: task T/A/f"_s, u"T: dir T/B"_s }
            << false << QStringList { u"T"_s, u"T/A"_s, u"T/B"_s };
        QTest::newRow("only nested out of date")
            << QStringList { u"T|d|"_s, u"T/S|d|U"_s }
            << QStringList { u": dir T"_s, u"T: dir T/S"_s, u"T/S: migrate T /remote/T [T/S]"_s } << false
            << QStringList { u"T/S"_s };
        QTest::newRow("top alone out of date")
            << QStringList { u"T|d|U"_s, u"T/S|d|"_s }
            << QStringList { u": dir T"_s, u"T: migrate T /remote/T []"_s, u"T: dir T/S"_s } << false
            << QStringList { u"T"_s };
    }

    void jobTree()
    {
        QFETCH(QStringList, items);
        QFETCH(QStringList, tree);
        QFETCH(bool, anotherSync);
        QFETCH(QStringList, recordedOnly);

        PropagatorTest::Run run;
        SyncFileItemVector vector;
        for (const auto &spec : std::as_const(items)) {
            const auto parts = spec.split(QLatin1Char('|'));
            const auto &path = parts[0];
            const auto &flags = parts[2];
            const bool isDir = parts[1] == QLatin1String("d");
            auto item = isDir ? PropagatorTest::makeDir(path, ROdidEnums::RODID_INSTRUCTION_NONE)
                              : PropagatorTest::makeItem(path, ROdidEnums::RODID_INSTRUCTION_SYNC, SyncFileItem::Down);
            item->_isFileDropDetected = flags.contains(QLatin1Char('D'));
            item->_encryptedMetadataNeedUpdate = flags.contains(QLatin1Char('U'));
            item->_encryptionStatus = Status::EncryptedMigratedV2_0;
            item->_serverEncryptionCapability
                = flags.contains(QLatin1Char('O')) ? Status::EncryptedMigratedV1_2 : Status::EncryptedMigratedV2_0;
            if (flags.contains(QLatin1Char('M'))) {
                item->_e2eMangledName = path.section(QLatin1Char('/'), 0, -2) + QStringLiteral("/0f0e0d");
            }
            vector << item;
        }
        run.start(vector);

        // the tree as built, before the first scheduling pass
        QStringList described;
        std::function<void(const QString &, PropagateDirectory *)> describe = [&](const QString &name,
                                                                                  PropagateDirectory *directory) {
            for (auto *job : std::as_const(directory->_subJobs._pendingJobs)) {
                if (auto *child = qobject_cast<PropagateDirectory *>(job)) {
                    described << name + QStringLiteral(": dir ") + child->_item->_path;
                    describe(child->_item->_path, child);
                } else if (auto *migration = qobject_cast<UpdateMigratedE2eeMetadataJob *>(job)) {
                    auto keys = migration->subJobItems().keys();
                    keys.sort();
                    for (const auto &key : std::as_const(keys)) {
                        // each sub item is the folder's own item, under its path
                        QCOMPARE(migration->subJobItems().value(key)->_path, key);
                    }
                    described << name + QStringLiteral(": migrate ") + migration->_item->_path + u' '
                            + migration->fullRemotePath() + QStringLiteral(" [") + keys.join(u", "_s) + u']';
                } else if (QLatin1String(job->metaObject()->className())
                    == QLatin1String("Quarn::UpdateE2eeFolderMetadataJob")) {
                    described << name + QStringLiteral(": folder metadata");
                } else {
                    described << name + QStringLiteral(": ") + QString::fromLatin1(job->metaObject()->className());
                }
            }
            for (const auto &task : std::as_const(directory->_subJobs._pendingTasks)) {
                described << name + QStringLiteral(": task ") + task->_path;
            }
        };
        describe(QString(), run.propagator->rootJob());
        QCOMPARE(described, tree);
        QCOMPARE(run.propagator->_anotherSyncNeeded, anotherSync);
        QStringList recorded;
        for (const auto &item : std::as_const(vector)) {
            if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA) {
                recorded << item->_path;
            }
        }
        QCOMPARE(recorded, recordedOnly);
        // nothing of the tree runs
        run.finishedSpy.reset();
        run.propagator.reset();
    }

    // An item whose instruction asks for the encryption metadata update gets the migration job of its tree.
    void encryptionMetadataInstructionMakesTheMigrationJob()
    {
        PropagatorTest::Run run;
        run.propagator->setJobFactory({});
        const auto item = PropagatorTest::makeDir(
            u"T/S"_s, ROdidEnums::RODID_INSTRUCTION_UPDATE_ENCRYPTION_METADATA, SyncFileItem::Up);
        std::unique_ptr<PropagateItemJob> job(run.propagator->createJob(item));
        auto *migration = qobject_cast<UpdateMigratedE2eeMetadataJob *>(job.get());
        QVERIFY(migration);
        QCOMPARE(migration->_item, item);
        QCOMPARE(migration->fullRemotePath(), u"/remote/T"_s);
        QCOMPARE(migration->parallelism(), PropagatorJob::WaitForFinished);
    }
};

QTEST_GUILESS_MAIN(TestFolderUsersJob)
#include "testfolderusersjob.moc"
