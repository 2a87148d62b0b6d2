// Uploads and new folders inside an end-to-end encrypted folder, through the propagator against the test server:
// what lands on the server (cipher text under a random name, metadata that a second reader with the same key can
// decrypt), what the journal records, the folder's lock and its release, the temporary encrypted copy, and the
// roll-back when something fails after the lock was taken. Bulk uploads never take such files.

#include "account.h"
#include "bulkpropagatorjob.h"
#include "discoverymoves.h"
#include "encryptedfoldermetadatahandler.h"
#include "encryptionhelper.h"
#include "filesystem.h"
#include "foldermetadata.h"
#include "propagateremotemkdir.h"
#include "propagateupload.h"
#include "syncengine.h"
#include "syncfixture.h"
#include "syncjournalfilerecord.h"

#include "davjobtestutils.h"
#include "e2etestutils.h"
#include "propagationrun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Quarn;

namespace {

const auto secret = QStringLiteral("Secret");
const QRegularExpression mangledInSecret(QStringLiteral("^Secret/[0-9a-f]{32}$"));

QByteArray content(int size, char seed = 'a')
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        data[i] = static_cast<char>(seed + (i * 7 + i / 13) % 26);
    }
    return data;
}

QByteArray sha1(const QByteArray &data)
{
    return "SHA1:" + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

QString lastSegment(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The propagator's jobs for the items under test: uploads and new folders; nothing for the rest.
PropagateItemJob *jobFor(CorvelPropagator *p, const SyncFileItemPtr &item)
{
    if (item->_direction != SyncFileItem::Up) {
        return nullptr;
    }
    if (item->isDirectory()) {
        return item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW ? new PropagateRemoteMkdir(p, item) : nullptr;
    }
    PropagateUploadFileCommon *job = nullptr;
    if (item->_size > p->syncOptions()._chunkSize && p->account()->capabilities().chunkingNg()) {
        job = new PropagateUploadFileNG(p, item);
    } else {
        job = new PropagateUploadFileV1(p, item);
    }
    return job;
}

} // namespace

class TestEncryptedUpload : public QObject
{
    Q_OBJECT

    BrelmontTestServer _server;
    std::unique_ptr<SyncFixture> _f;
    E2eTest::KeyPair _keys;
    QByteArray _folderId;
    // the folder's encryption events of the set-up, before the test's own
    qsizetype _setupEvents = 0;

    struct Outcome
    {
        bool finished = false;
        SyncFileItem::Status status = SyncFileItem::NoStatus;
        // the items as they were when they were reported
        QMap<QString, SyncFileItem> reported;
    };

    void setCapabilities(bool chunkingNg, bool e2ee = true)
    {
        QVariantMap capabilities {
            { QStringLiteral("dav"),
                QVariantMap { { QStringLiteral("chunking"), chunkingNg ? QStringLiteral("1.0") : QString() } } },
            { QStringLiteral("checksums"),
                QVariantMap { { QStringLiteral("supportedTypes"), QStringList { QStringLiteral("SHA1") } },
                    { QStringLiteral("preferredUploadType"), QStringLiteral("SHA1") } } }
        };
        if (e2ee) {
            capabilities.insert(E2eTest::e2eeCapabilities(QStringLiteral("2.0")));
        }
        _f->account()->setCapabilities(capabilities);
    }

    // The numeric file id of a path of the sync folder, as the encryption API names folders.
    QByteArray fileIdOf(const QString &path)
    {
        const auto reply = _server.request("PROPFIND", _f->remoteUrl(path),
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:k=\"http://kq.brelmont.org/ns\"><d:prop>"
            "<k:fileid/></d:prop></d:propfind>",
            { { "Depth", "0" } });
        return QRegularExpression(QStringLiteral(":fileid>([^<]+)<"))
            .match(QString::fromUtf8(reply.body))
            .captured(1)
            .toUtf8();
    }

    // The names directly inside a folder of the sync folder on the server.
    QStringList remoteChildren(const QString &path)
    {
        const auto reply = _server.request("PROPFIND", _f->remoteUrl(path),
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/></d:prop></d:propfind>",
            { { "Depth", "1" } });
        QStringList names;
        const QString own = _f->remoteUrl(path).path(QUrl::FullyEncoded);
        auto it = QRegularExpression(QStringLiteral("<(?:\\w+:)?href>([^<]+)</"))
                      .globalMatch(QString::fromUtf8(reply.body));
        while (it.hasNext()) {
            QString href = it.next().captured(1);
            if (href.endsWith(QLatin1Char('/'))) {
                href.chop(1);
            }
            if (href != own) {
                names << lastSegment(href);
            }
        }
        return names;
    }

    QByteArray remoteContent(const QString &path)
    {
        const auto reply = _server.request("GET", _f->remoteUrl(path));
        return reply.status == 200 ? reply.body : QByteArray("<missing>");
    }

    // Makes the synced folder name encrypted on both sides: the server's flag, a first metadata document (with
    // no files) and the journal's mark.
    void makeEncryptedFolder(const QString &name)
    {
        QVERIFY(_f->mkBothDirs(name));
        QCOMPARE(_f->recordSyncedState(), QString());
        _folderId = fileIdOf(name);
        QVERIFY(!_folderId.isEmpty());
        const auto flag = _server.request("PUT",
            _server.url(QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v2/encrypted/")
                + QString::fromUtf8(_folderId)),
            {}, { { "OCS-APIREQUEST", "true" } });
        QCOMPARE(flag.status, 200);

        EncryptedFolderMetadataHandler handler(
            _f->account(), _f->remoteRoot() + name, _f->remoteRoot(), &_f->journal(), name);
        QSignalSpy fetched(&handler, &EncryptedFolderMetadataHandler::fetchFinished);
        handler.fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 1, 20000);
        QCOMPARE(fetched.constFirst().at(0).toInt(), 200);
        QSignalSpy uploaded(&handler, &EncryptedFolderMetadataHandler::uploadFinished);
        handler.uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::DoNotKeepLock);
        QTRY_COMPARE_WITH_TIMEOUT(uploaded.count(), 1, 20000);
        QCOMPARE(uploaded.constFirst().at(0).toInt(), 200);

        SyncJournalFileRecord record;
        QVERIFY(_f->journal().getFileRecord(name, &record) && record.isValid());
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(_f->journal().setFileRecord(record));
        _f->journal().commit(QStringLiteral("test"));
    }

    // The metadata of the top encrypted folder as a second reader sees it: another account object with only the
    // same key pair, no journal, no state of the run.
    QSharedPointer<FolderMetadata> readMetadata()
    {
        auto reader = DavJobTest::makeAccount(_server.url());
        reader->setCapabilities(E2eTest::e2eeCapabilities(QStringLiteral("2.0")));
        E2eTest::installSoftwareIdentity(reader->e2e(), _keys);
        EncryptedFolderMetadataHandler handler(reader, _f->remoteRoot() + secret, _f->remoteRoot(), nullptr, secret);
        QSignalSpy fetched(&handler, &EncryptedFolderMetadataHandler::fetchFinished);
        handler.fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::NonEmptyMetadata);
        if (fetched.isEmpty() && !fetched.wait(20000) && fetched.isEmpty()) {
            return {};
        }
        return fetched.constFirst().at(0).toInt() == 200 ? handler.folderMetadata() : nullptr;
    }

    static std::optional<FolderMetadata::EncryptedFile> entryFor(const FolderMetadata &metadata, const QString &name)
    {
        std::optional<FolderMetadata::EncryptedFile> found;
        const auto files = metadata.files();
        for (const auto &file : files) {
            if (file.originalFilename == name) {
                if (found) {
                    qWarning() << "two entries for" << name;
                    return std::nullopt;
                }
                found = file;
            }
        }
        return found;
    }

    // What a second reader gets for the file name in the encrypted folder: its plain content, or "<...>" naming
    // what went wrong.
    QByteArray decryptedRemoteContent(const QString &name)
    {
        const auto metadata = readMetadata();
        if (!metadata) {
            return "<no metadata>";
        }
        const auto entry = entryFor(*metadata, name);
        if (!entry) {
            return "<no entry>";
        }
        const QByteArray cipher = remoteContent(secret + QLatin1Char('/') + entry->encryptedFilename);
        QByteArray plain;
        if (!EncryptionHelper::dataDecryption(entry->encryptionKey, entry->initializationVector, cipher, plain)) {
            return "<undecryptable>";
        }
        return plain;
    }

    // The encryption API events of the folder: "lock", "update-metadata", "unlock" or "unlock abort", in order.
    QStringList folderEvents(const QByteArray &folderId)
    {
        QStringList events;
        const auto all = E2eTest::serverState(_server).value(QStringLiteral("events")).toArray();
        for (const auto &value : all) {
            const auto event = value.toObject();
            if (event.value(QStringLiteral("id")).toString().toUtf8() != folderId) {
                continue;
            }
            QString kind = event.value(QStringLiteral("event")).toString();
            if (kind == QStringLiteral("unlock") && event.value(QStringLiteral("abort")).toBool()) {
                kind += QStringLiteral(" abort");
            }
            events << kind;
        }
        return events;
    }

    QJsonObject serverLocks() { return E2eTest::serverState(_server).value(QStringLiteral("locks")).toObject(); }

    QString serverDocument(const QByteArray &folderId)
    {
        return E2eTest::serverState(_server)
            .value(QStringLiteral("metadata"))
            .toObject()
            .value(QString::fromUtf8(folderId))
            .toString();
    }

    // The logged requests of a method whose decoded path contains the part.
    QList<QJsonObject> requests(const QString &method, const QString &pathPart)
    {
        QList<QJsonObject> result;
        const auto all = _server.requests();
        for (const auto &value : all) {
            const auto entry = value.toObject();
            if (entry.value(QStringLiteral("method")).toString() == method
                && entry.value(QStringLiteral("decoded_path")).toString().contains(pathPart)) {
                result << entry;
            }
        }
        return result;
    }

    SyncFileItemPtr item(const QString &path, ROdidEnums::ItemType type = ROdidEnums::ItemTypeFile,
        ROdidEnums::SyncInstructions instruction = ROdidEnums::RODID_INSTRUCTION_NEW)
    {
        auto item = SyncFileItemPtr::create();
        item->_path = path;
        item->_type = type;
        item->_direction = SyncFileItem::Up;
        item->_instruction = instruction;
        item->_size = type == ROdidEnums::ItemTypeFile ? FileSystem::getSize(_f->localPath(path)) : 0;
        item->_modtime = FileSystem::getModTime(_f->localPath(path));
        return item;
    }

    // The encrypted folder itself, unchanged in this run, as discovery reports it.
    SyncFileItemPtr unchangedSecret()
    {
        auto folder = item(secret, ROdidEnums::ItemTypeDirectory, ROdidEnums::RODID_INSTRUCTION_NONE);
        folder->_direction = SyncFileItem::None;
        folder->_encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        return folder;
    }

    Outcome run(const SyncFileItemVector &items, const std::function<void(CorvelPropagator &)> &during = {})
    {
        QSet<QString> bulkBlackList;
        DiscoveryMoves moves;
        CorvelPropagator propagator(
            _f->account(), _f->localRoot(), _f->remoteRoot(), &_f->journal(), bulkBlackList, moves);
        propagator.setSyncOptions(_f->options());
        propagator.setJobFactory(&jobFor);
        Outcome outcome;
        connect(&propagator, &CorvelPropagator::itemCompleted, this,
            [&outcome](const SyncFileItemPtr &item) { outcome.reported.insert(item->_path, *item); });
        const auto status = PropagationTest::startAndWait(propagator, items, during);
        outcome.finished = status.has_value();
        if (outcome.finished) {
            outcome.status = *status;
        }
        return outcome;
    }

    static bool temporaryCopyExists(const SyncFileItem &item)
    {
        const QString name = lastSegment(item._e2eMangledName);
        return !name.isEmpty() && QFileInfo::exists(QDir::tempPath() + QLatin1Char('/') + name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
        _keys = E2eTest::makeSelfSignedKeyPair(QStringLiteral("alice"));
        QVERIFY(!_keys.privateKeyPem.isEmpty());
    }

    void init()
    {
        _f = std::make_unique<SyncFixture>(_server);
        QCOMPARE(_f->setUp(), QString());
        QVERIFY(E2eTest::enableServerE2ee(_server));
        setCapabilities(false);
        E2eTest::installSoftwareIdentity(_f->account()->e2e(), _keys);
        QVERIFY(_f->account()->e2e()->isInitialized());
        makeEncryptedFolder(secret);
        _setupEvents = folderEvents(_folderId).size();
    }

    void cleanup()
    {
        _server.clearFaults();
        _f.reset();
    }

    // A new file: cipher text under a random name, the metadata entry a second reader decrypts it with, the
    // mangled name and the plain file's checksum in the journal, the lock taken and released, no copy left. The
    // chunk-folder row ends its chunks exactly at the plain size, 16 bytes short of the cipher text.
    void uploadsNewFile_data()
    {
        QTest::addColumn<bool>("chunkingNg");
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("writeMethod");
        QTest::newRow("single PUT") << false << qint64(100000) << 5000 << QStringLiteral("PUT");
        QTest::newRow("old chunks") << false << qint64(1000) << 2500 << QStringLiteral("PUT");
        QTest::newRow("chunk folder") << true << qint64(100) << 300 << QStringLiteral("MOVE");
    }

    void uploadsNewFile()
    {
        QFETCH(bool, chunkingNg);
        QFETCH(qint64, chunkSize);
        QFETCH(int, size);
        QFETCH(QString, writeMethod);
        setCapabilities(chunkingNg);
        _f->options()._chunkSize = chunkSize;
        _f->options()._targetChunkUploadDuration = 0;
        const QByteArray data = content(size);
        QVERIFY(_f->writeLocal(QStringLiteral("Secret/new.bin"), data));
        QVERIFY(_server.clearRequests());

        const auto outcome = run({ unchangedSecret(), item(QStringLiteral("Secret/new.bin")) });
        QVERIFY(outcome.finished);
        const auto reported = outcome.reported.value(QStringLiteral("Secret/new.bin"));
        QCOMPARE(reported._status, SyncFileItem::Success);
        QCOMPARE(outcome.status, SyncFileItem::Success);

        SyncJournalFileRecord record;
        QVERIFY(_f->journal().getFileRecord(QStringLiteral("Secret/new.bin"), &record) && record.isValid());
        const QString mangled = record.e2eMangledName();
        QVERIFY2(mangledInSecret.match(mangled).hasMatch(), qPrintable(mangled));
        QVERIFY(record._e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted);
        // the content checksum is that of the local file, not of the encrypted copy
        QCOMPARE(record._checksumHeader, sha1(data));

        QCOMPARE(remoteChildren(secret), QStringList { lastSegment(mangled) });
        const QByteArray cipher = remoteContent(mangled);
        QCOMPARE(cipher.size(), data.size() + 16);
        QVERIFY(!cipher.contains(data.left(64)));
        QCOMPARE(decryptedRemoteContent(QStringLiteral("new.bin")), data);
        const auto metadata = readMetadata();
        QVERIFY(metadata);
        QCOMPARE(entryFor(*metadata, QStringLiteral("new.bin"))->encryptedFilename, lastSegment(mangled));

        // the file was written under the folder's lock, which is gone afterwards without a roll-back
        // a chunk folder's MOVE names the file in its destination
        const auto writes = requests(
            writeMethod, writeMethod == QStringLiteral("MOVE") ? QStringLiteral("/.file") : lastSegment(mangled));
        QVERIFY(!writes.isEmpty());
        QVERIFY(!DavJobTest::header(writes.last(), QStringLiteral("e2e-token")).isEmpty());
        if (writeMethod == QStringLiteral("MOVE")) {
            QVERIFY(QUrl::fromPercentEncoding(DavJobTest::header(writes.last(), QStringLiteral("Destination")))
                        .endsWith(mangled));
        }
        QCOMPARE(folderEvents(_folderId).mid(_setupEvents),
            QStringList({ QStringLiteral("lock"), QStringLiteral("update-metadata"), QStringLiteral("unlock") }));
        QVERIFY(serverLocks().isEmpty());
        QVERIFY(_f->journal().e2EeLockedFolders().isEmpty());
        QVERIFY(!temporaryCopyExists(reported));
    }

    // A changed file keeps its random name and key; only the initialisation vector is new, and the metadata still
    // holds one entry for it.
    void updateKeepsTheMangledName()
    {
        QVERIFY(_f->writeLocal(QStringLiteral("Secret/doc.txt"), "first version"));
        auto outcome = run({ unchangedSecret(), item(QStringLiteral("Secret/doc.txt")) });
        QCOMPARE(outcome.reported.value(QStringLiteral("Secret/doc.txt"))._status, SyncFileItem::Success);
        SyncJournalFileRecord first;
        QVERIFY(_f->journal().getFileRecord(QStringLiteral("Secret/doc.txt"), &first) && first.isValid());
        const auto before = readMetadata();
        QVERIFY(before);
        const auto firstEntry = entryFor(*before, QStringLiteral("doc.txt"));
        QVERIFY(firstEntry);

        QVERIFY(_f->writeLocal(QStringLiteral("Secret/doc.txt"), "the second, longer version", 1700000100));
        auto update
            = item(QStringLiteral("Secret/doc.txt"), ROdidEnums::ItemTypeFile, ROdidEnums::RODID_INSTRUCTION_SYNC);
        update->_etag = first._etag;
        update->_fileId = first._fileId;
        update->_e2eMangledName = first.e2eMangledName();
        outcome = run({ unchangedSecret(), update });
        QCOMPARE(outcome.reported.value(QStringLiteral("Secret/doc.txt"))._status, SyncFileItem::Success);

        SyncJournalFileRecord second;
        QVERIFY(_f->journal().getFileRecord(QStringLiteral("Secret/doc.txt"), &second) && second.isValid());
        QCOMPARE(second.e2eMangledName(), first.e2eMangledName());
        QCOMPARE(remoteChildren(secret), QStringList { lastSegment(first.e2eMangledName()) });
        QCOMPARE(decryptedRemoteContent(QStringLiteral("doc.txt")), QByteArray("the second, longer version"));
        const auto after = readMetadata();
        QVERIFY(after);
        const auto secondEntry = entryFor(*after, QStringLiteral("doc.txt"));
        QVERIFY(secondEntry);
        QCOMPARE(secondEntry->encryptionKey, firstEntry->encryptionKey);
        QCOMPARE(secondEntry->mimetype, firstEntry->mimetype);
        QVERIFY(secondEntry->initializationVector != firstEntry->initializationVector);
        QVERIFY(serverLocks().isEmpty());
    }

    // A new folder inside the encrypted folder: created under a random name with the parent's lock token, listed
    // in the parent's metadata as a folder, made encrypted itself before the journal records it, and a file
    // inside it goes up encrypted under its mangled path in the same run.
    void newFolderInsideEncryptedFolder()
    {
        QVERIFY(_f->mkLocalDir(QStringLiteral("Secret/sub")));
        QVERIFY(_f->writeLocal(QStringLiteral("Secret/sub/inner.txt"), "inside"));
        QVERIFY(_server.clearRequests());

        const auto outcome = run({ unchangedSecret(), item(QStringLiteral("Secret/sub"), ROdidEnums::ItemTypeDirectory),
            item(QStringLiteral("Secret/sub/inner.txt")) });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.reported.value(QStringLiteral("Secret/sub"))._status, SyncFileItem::Success);
        QCOMPARE(outcome.reported.value(QStringLiteral("Secret/sub/inner.txt"))._status, SyncFileItem::Success);

        SyncJournalFileRecord folder;
        QVERIFY(_f->journal().getFileRecord(QStringLiteral("Secret/sub"), &folder) && folder.isValid());
        const QString mangled = folder.e2eMangledName();
        QVERIFY2(mangledInSecret.match(mangled).hasMatch(), qPrintable(mangled));
        QVERIFY(folder._e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted);
        QVERIFY(folder._etag.isEmpty());

        const auto mkcols = requests(QStringLiteral("MKCOL"), lastSegment(mangled));
        QCOMPARE(mkcols.size(), 1);
        QVERIFY(!DavJobTest::header(mkcols.first(), QStringLiteral("e2e-token")).isEmpty());
        QVERIFY(requests(QStringLiteral("MKCOL"), QStringLiteral("Secret/sub")).isEmpty());

        const auto metadata = readMetadata();
        QVERIFY(metadata);
        const auto entry = entryFor(*metadata, QStringLiteral("sub"));
        QVERIFY(entry);
        QCOMPARE(entry->encryptedFilename, lastSegment(mangled));
        QVERIFY(entry->isDirectory());

        // the new folder is encrypted on the server, with a document of its own
        const QByteArray subId = fileIdOf(mangled);
        QVERIFY(!subId.isEmpty());
        const auto state = E2eTest::serverState(_server);
        QVERIFY(state.value(QStringLiteral("encrypted")).toObject().value(QString::fromUtf8(subId)).toBool());
        QVERIFY(!serverDocument(subId).isEmpty());

        SyncJournalFileRecord inner;
        QVERIFY(_f->journal().getFileRecord(QStringLiteral("Secret/sub/inner.txt"), &inner) && inner.isValid());
        QVERIFY2(inner.e2eMangledName().startsWith(mangled + QLatin1Char('/')), qPrintable(inner.e2eMangledName()));
        const QByteArray cipher = remoteContent(inner.e2eMangledName());
        QCOMPARE(cipher.size(), 6 + 16);
        QVERIFY(!cipher.contains("inside"));

        // the parent was unlocked after the folder's creation, the new folder after its own changes
        QCOMPARE(folderEvents(_folderId).mid(_setupEvents),
            QStringList({ QStringLiteral("lock"), QStringLiteral("update-metadata"), QStringLiteral("unlock") }));
        QVERIFY(folderEvents(subId).endsWith(QStringLiteral("unlock")));
        QVERIFY(serverLocks().isEmpty());
    }

    // A failure after the metadata step: the metadata goes back to what it was (unlock with abort), the lock is
    // gone, the item carries the failure, nothing of the file stays on the server or in the temporary folder.
    // Failures before the lock (refused lock) or of the metadata itself end the same way without a transfer.
    void failureRollsBackTheMetadata_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("fileSent");
        QTest::addColumn<QStringList>("events");

        const QString filePut = QStringLiteral("Secret/[0-9a-f]{32}$");
        const QStringList rolledBack
            = { QStringLiteral("lock"), QStringLiteral("update-metadata"), QStringLiteral("unlock abort") };
        QTest::newRow("PUT 423") << DavJobTest::statusRule(QStringLiteral("PUT"), filePut, 423, {})
                                 << int(SyncFileItem::FileLocked) << true << rolledBack;
        QTest::newRow("PUT 500") << DavJobTest::statusRule(QStringLiteral("PUT"), filePut, 500, {})
                                 << int(SyncFileItem::NormalError) << true << rolledBack;
        QTest::newRow("connection dropped") << QJsonObject { { QStringLiteral("method"), QStringLiteral("PUT") },
            { QStringLiteral("path"), filePut }, { QStringLiteral("action"), QStringLiteral("drop") },
            // the network layer sends an idempotent request once more after a closed connection
            { QStringLiteral("count"), -1 } }
                                            << int(SyncFileItem::NormalError) << true << rolledBack;
        QTest::newRow("metadata refused")
            << DavJobTest::statusRule(QStringLiteral("PUT"), QStringLiteral("meta-data/"), 500, {})
            << int(SyncFileItem::FatalError) << false
            << QStringList { QStringLiteral("lock"), QStringLiteral("unlock abort") };
        QTest::newRow("lock refused") << DavJobTest::statusRule(
            QStringLiteral("POST"), QStringLiteral("/lock/"), 423, {})
                                      << int(SyncFileItem::FatalError) << false << QStringList();
    }

    void failureRollsBackTheMetadata()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, status);
        QFETCH(bool, fileSent);
        QFETCH(QStringList, events);

        QVERIFY(_f->writeLocal(QStringLiteral("Secret/keep.txt"), "kept"));
        QCOMPARE(run({ unchangedSecret(), item(QStringLiteral("Secret/keep.txt")) })
                     .reported.value(QStringLiteral("Secret/keep.txt"))
                     ._status,
            SyncFileItem::Success);
        const QString documentBefore = serverDocument(_folderId);
        const int eventsBefore = static_cast<int>(folderEvents(_folderId).size());
        QVERIFY(!documentBefore.isEmpty());

        QVERIFY(_f->writeLocal(QStringLiteral("Secret/new.txt"), "never half there"));
        QVERIFY(_server.addFault(fault));
        QVERIFY(_server.clearRequests());
        const auto outcome = run({ unchangedSecret(), item(QStringLiteral("Secret/new.txt")) });
        QVERIFY(outcome.finished);
        const auto reported = outcome.reported.value(QStringLiteral("Secret/new.txt"));
        QCOMPARE(int(reported._status), status);
        QVERIFY(!reported._errorString.isEmpty());
        QCOMPARE(!requests(QStringLiteral("PUT"), QStringLiteral("Secret/")).isEmpty(), fileSent);

        QCOMPARE(folderEvents(_folderId).mid(eventsBefore), events);
        QCOMPARE(serverDocument(_folderId), documentBefore);
        QVERIFY(serverLocks().isEmpty());
        QVERIFY(_f->journal().e2EeLockedFolders().isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(_f->journal().getFileRecord(QStringLiteral("Secret/new.txt"), &record));
        QVERIFY(!record.isValid());
        QVERIFY(!temporaryCopyExists(reported));

        // the folder still reads as before: the earlier file, nothing of the failed one
        _server.clearFaults();
        QCOMPARE(remoteChildren(secret).size(), 1);
        QCOMPARE(decryptedRemoteContent(QStringLiteral("keep.txt")), QByteArray("kept"));
        const auto metadata = readMetadata();
        QVERIFY(metadata);
        QVERIFY(!entryFor(*metadata, QStringLiteral("new.txt")));
    }

    // A refused MKCOL of a new folder: the parent's metadata naming it is rolled back with the unlock.
    void failedFolderCreationRollsBack()
    {
        QVERIFY(_f->mkLocalDir(QStringLiteral("Secret/sub")));
        const QString documentBefore = serverDocument(_folderId);
        QVERIFY(_server.addFault(
            DavJobTest::statusRule(QStringLiteral("MKCOL"), QStringLiteral("Secret/[0-9a-f]{32}$"), 500, {})));

        const auto outcome
            = run({ unchangedSecret(), item(QStringLiteral("Secret/sub"), ROdidEnums::ItemTypeDirectory) });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.reported.value(QStringLiteral("Secret/sub"))._status, SyncFileItem::NormalError);
        QCOMPARE(folderEvents(_folderId).mid(_setupEvents),
            QStringList({ QStringLiteral("lock"), QStringLiteral("update-metadata"), QStringLiteral("unlock abort") }));
        QCOMPARE(serverDocument(_folderId), documentBefore);
        QVERIFY(serverLocks().isEmpty());
        QVERIFY(remoteChildren(secret).isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(_f->journal().getFileRecord(QStringLiteral("Secret/sub"), &record));
        QVERIFY(!record.isValid());
    }

    // The upload went through but the folder's unlock is refused: the item reports it instead of a success, the
    // token stays in the journal for the unlock (with roll-back) of a later run, the journal does not record the
    // item as synced, and what was written is complete and readable meanwhile.
    void failedUnlockIsReported_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("new folder") << true;
    }

    void failedUnlockIsReported()
    {
        QFETCH(bool, folder);
        const QString path = folder ? QStringLiteral("Secret/sub") : QStringLiteral("Secret/late.txt");
        QVERIFY(folder ? _f->mkLocalDir(path) : _f->writeLocal(path, "complete"));
        QVERIFY(_server.addFault(DavJobTest::statusRule(QStringLiteral("DELETE"),
            QStringLiteral("/lock/") + QString::fromUtf8(_folderId) + QLatin1Char('$'), 500, {})));

        const auto outcome
            = run({ unchangedSecret(), item(path, folder ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile) });
        QVERIFY(outcome.finished);
        const auto reported = outcome.reported.value(path);
        QCOMPARE(reported._status, SyncFileItem::NormalError);
        QCOMPARE(reported._errorString, QStringLiteral("Failed to unlock encrypted folder."));
        QVERIFY(serverLocks().contains(QString::fromUtf8(_folderId)));
        QCOMPARE(_f->journal().e2EeLockedFolders().size(), 1);
        QCOMPARE(_f->journal().e2EeLockedFolders().first().first, _folderId);
        // the next run releases the lock with a roll-back: nothing may count as synced until then
        SyncJournalFileRecord record;
        QVERIFY(_f->journal().getFileRecord(path, &record));
        QVERIFY(!record.isValid());

        // the metadata and the content went up before the unlock
        _server.clearFaults();
        const QString name = lastSegment(path);
        const auto metadata = readMetadata();
        QVERIFY(metadata);
        const auto entry = entryFor(*metadata, name);
        QVERIFY(entry);
        QCOMPARE(remoteChildren(secret), QStringList { entry->encryptedFilename });
        if (!folder) {
            QCOMPARE(decryptedRemoteContent(name), QByteArray("complete"));
        }
    }

    // A run stopped while the file is on its way: the folder's lock does not outlive it, and the metadata naming
    // the file that never arrived is rolled back.
    void abortedRunReleasesTheLock()
    {
        const QString documentBefore = serverDocument(_folderId);
        QVERIFY(_f->writeLocal(QStringLiteral("Secret/slow.txt"), "never arrives"));
        QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("PUT") },
            { QStringLiteral("path"), QStringLiteral("Secret/[0-9a-f]{32}$") },
            { QStringLiteral("action"), QStringLiteral("silent") }, { QStringLiteral("count"), -1 } }));
        QVERIFY(_server.clearRequests());

        const auto outcome
            = run({ unchangedSecret(), item(QStringLiteral("Secret/slow.txt")) }, [this](CorvelPropagator &propagator) {
                  QTRY_VERIFY_WITH_TIMEOUT(!requests(QStringLiteral("PUT"), secret).isEmpty(), 20000);
                  propagator.abort();
              });
        QVERIFY(outcome.finished);
        QCOMPARE(folderEvents(_folderId).mid(_setupEvents),
            QStringList({ QStringLiteral("lock"), QStringLiteral("update-metadata"), QStringLiteral("unlock abort") }));
        QCOMPARE(serverDocument(_folderId), documentBefore);
        QVERIFY(serverLocks().isEmpty());
        QVERIFY(_f->journal().e2EeLockedFolders().isEmpty());
    }

    // Without the server's encryption, or without the account's identity, the client cannot encrypt: the items
    // fail on their own (the run goes on) and nothing, plain or otherwise, is sent into the folder.
    void withoutEncryptionNothingIsSent_data()
    {
        QTest::addColumn<bool>("serverEncryption");
        QTest::newRow("server without encryption") << false;
        QTest::newRow("account without identity") << true;
    }

    void withoutEncryptionNothingIsSent()
    {
        QFETCH(bool, serverEncryption);
        setCapabilities(false, serverEncryption);
        if (serverEncryption) {
            // an identity without key, certificate and mnemonic, as before its set-up
            E2eTest::installSoftwareIdentity(_f->account()->e2e(), {}, QString());
            QVERIFY(!_f->account()->e2e()->isInitialized());
        }
        QVERIFY(_f->writeLocal(QStringLiteral("Secret/plain.txt"), "plain text"));
        QVERIFY(_f->mkLocalDir(QStringLiteral("Secret/dir")));
        QVERIFY(_f->writeLocal(QStringLiteral("open.txt"), "elsewhere"));
        QVERIFY(_server.clearRequests());
        const auto outcome = run({ item(QStringLiteral("open.txt")), unchangedSecret(),
            item(QStringLiteral("Secret/dir"), ROdidEnums::ItemTypeDirectory),
            item(QStringLiteral("Secret/plain.txt")) });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.reported.value(QStringLiteral("Secret/plain.txt"))._status, SyncFileItem::NormalError);
        QCOMPARE(outcome.reported.value(QStringLiteral("Secret/dir"))._status, SyncFileItem::NormalError);
        QCOMPARE(outcome.reported.value(QStringLiteral("open.txt"))._status, SyncFileItem::Success);
        QVERIFY(requests(QStringLiteral("PUT"), secret).isEmpty());
        QVERIFY(requests(QStringLiteral("MKCOL"), secret).isEmpty());
        QVERIFY(requests(QStringLiteral("POST"), QStringLiteral("/lock/")).isEmpty());
        QVERIFY(remoteChildren(secret).isEmpty());
    }

    // A multi-file request carries plain content: a file of an encrypted folder handed to the bulk upload is
    // refused before anything is sent, while a plain file of the same batch still goes.
    void bulkUploadRefusesEncryptedFolders()
    {
        QVERIFY(_f->writeLocal(QStringLiteral("Secret/bulk.txt"), "would be plain"));
        QVERIFY(_f->writeLocal(QStringLiteral("open.txt"), "plain is fine here"));
        QVERIFY(_server.clearRequests());

        QSet<QString> bulkBlackList;
        DiscoveryMoves moves;
        CorvelPropagator propagator(
            _f->account(), _f->localRoot(), _f->remoteRoot(), &_f->journal(), bulkBlackList, moves);
        propagator.setSyncOptions(_f->options());
        QMap<QString, SyncFileItem::Status> reported;
        connect(&propagator, &CorvelPropagator::itemCompleted, this,
            [&reported](const SyncFileItemPtr &item) { reported.insert(item->_path, item->_status); });
        auto *job = new BulkPropagatorJob(
            &propagator, { item(QStringLiteral("Secret/bulk.txt")), item(QStringLiteral("open.txt")) });
        QSignalSpy finished(job, &PropagatorJob::finished);
        job->scheduleSelfOrChild();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);

        QCOMPARE(reported.value(QStringLiteral("Secret/bulk.txt")), SyncFileItem::NormalError);
        QCOMPARE(reported.value(QStringLiteral("open.txt")), SyncFileItem::Success);
        const auto posts = requests(QStringLiteral("POST"), QStringLiteral("/bulk"));
        QCOMPARE(posts.size(), 1);
        QVERIFY(!posts.first().value(QStringLiteral("body")).toString().contains(QStringLiteral("would be plain")));
        QVERIFY(remoteChildren(secret).isEmpty());
        QCOMPARE(remoteContent(QStringLiteral("open.txt")), QByteArray("plain is fine here"));
    }
};

QTEST_GUILESS_MAIN(TestEncryptedUpload)
#include "testencryptedupload.moc"
