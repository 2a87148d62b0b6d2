// End-to-end encrypted folders in whole sync runs against the test server: the listing of an encrypted folder
// with its metadata, a failed metadata fetch, an older metadata document handed out again, encrypting an empty
// folder, two clients of the same account exchanging files through an encrypted folder, and failures in the
// middle of a run.

#include "clientsideencryptionjobs.h"
#include "encryptedfoldermetadatahandler.h"
#include "encryptfolderjob.h"
#include "filesystem.h"
#include "foldermetadata.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "syncoptions.h"

#include "checkedcall.h"
#include "davjobtestutils.h"
#include "e2etestutils.h"
#include "encryptionapiscene.h"
#include "encryptionfixture.h"
#include "syncfixture.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace Quarn;

namespace {

using Handler = EncryptedFolderMetadataHandler;

const QString apiBase = QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v2/");

using EncryptionFixture::method;
using EncryptionFixture::path;

QJsonObject locksOnServer(BrelmontTestServer &server)
{
    return E2eTest::serverState(server).value(QStringLiteral("locks")).toObject();
}

// What a failed run has to say: its errors, then what it did.
QString runReport(const SyncFixture::EngineRun &run)
{
    return run.errors.join(u'\n') + u'\n' + run.tuples().join(u'\n');
}

} // namespace

// A run that must have succeeded.
#define VERIFY_SYNCED(run) QVERIFY2((run).success, qPrintable(runReport(run)))

// Of the scene only the server and the key pair: each test makes its own sync fixtures.
class TestEncryptedSync : public EncryptionFixture::ApiScene
{
    Q_OBJECT

    // The account of the scene gets the encryption identity and a server with the version 2 API.
    void giveIdentity(SyncFixture &fixture)
    {
        fixture.account()->setCapabilities(E2eTest::e2eeCapabilities(QStringLiteral("2.0")));
        E2eTest::installSoftwareIdentity(fixture.account()->e2e(), _keys);
        QVERIFY(fixture.account()->e2e()->isInitialized());
    }

    // A folder made encrypted on the server without any propagation job: flag, first metadata naming the given
    // mangled -> plain files, and their (fake) ciphertext stored under the folder's lock. Returns the folder id.
    // orphans are stored as well, without an entry in the metadata (names ending in "/" as folders).
    QByteArray seedEncryptedFolder(SyncFixture &fixture, const QString &folder, const QMap<QString, QString> &files,
        const QStringList &orphans = {})
    {
        if (!fixture.mkRemoteDir(folder)) {
            return {};
        }
        const QString fullPath = fixture.remoteRoot().mid(1) + folder;
        Handler handler(fixture.account(), fullPath, fixture.remoteRoot(), nullptr, QStringLiteral("/"));
        QSignalSpy fetched(&handler, &Handler::fetchFinished);
        handler.fetchMetadata(RootEncryptedFolderInfo::makeDefault(), Handler::FetchMode::AllowEmptyMetadata);
        if (!fetched.wait(20000) || fetched.constFirst().at(0).toInt() != 200) {
            qWarning() << "metadata fetch failed" << fetched;
            return {};
        }
        const QByteArray id = handler.folderId();
        const auto flag
            = _server->request("PUT", _server->url(apiBase + QStringLiteral("encrypted/") + QString::fromUtf8(id)), {},
                { { "OCS-APIREQUEST", "true" } });
        if (flag.status != 200) {
            return {};
        }
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            FolderMetadata::EncryptedFile file;
            file.encryptedFilename = it.key();
            file.originalFilename = it.value();
            file.mimetype = "text/plain";
            file.encryptionKey = QByteArray(16, 'k');
            file.initializationVector = QByteArray(12, 'i');
            file.authenticationTag = QByteArray(16, 't');
            handler.folderMetadata()->addEncryptedFile(file);
        }
        QSignalSpy uploaded(&handler, &Handler::uploadFinished);
        handler.uploadMetadata(Handler::UploadMode::KeepLock);
        if (!uploaded.wait(20000) || uploaded.constFirst().at(0).toInt() != 200) {
            qWarning() << "metadata upload failed" << uploaded;
            return {};
        }
        for (const auto &name : files.keys() + orphans) {
            // an orphan ending in "/" is a folder
            const bool isFolder = name.endsWith(QLatin1Char('/'));
            const auto put = _server->request(isFolder ? "MKCOL" : "PUT",
                fixture.remoteUrl(folder + QLatin1Char('/') + (isFolder ? name.chopped(1) : name)),
                isFolder ? QByteArray() : QByteArray(40, 'c'), { { "e2e-token", handler.folderToken() } });
            if (put.status != 201) {
                return {};
            }
        }
        QSignalSpy unlocked(&handler, &Handler::folderUnlocked);
        handler.unlockFolder();
        if (!unlocked.wait(20000) || unlocked.constFirst().at(1).toInt() != 200) {
            return {};
        }
        return id;
    }

    int encryptFolder(SyncFixture &fixture, const QString &folder, QString *error = nullptr)
    {
        return EncryptionFixture::encryptFolder(fixture, folder, error);
    }

    // One run of a fresh engine over the scene.
    SyncFixture::EngineRun sync(SyncFixture &fixture)
    {
        auto engine = fixture.makeEngine();
        return fixture.runEngine(*engine);
    }

    // A new scene with the identity whose sync folder holds the empty folder "enc", synced once.
    // beforeFirstRun may change the account or the options first.
    void syncedEmptyFolder(SyncFixture &a, const std::function<void()> &beforeFirstRun = {})
    {
        QCOMPARE(a.setUp(), QString());
        giveIdentity(a);
        if (beforeFirstRun) {
            beforeFirstRun();
        }
        QVERIFY(a.mkLocalDir(QStringLiteral("enc")));
        const auto run = sync(a);
        VERIFY_SYNCED(run);
    }

    // The same, and then "enc" made encrypted.
    void encryptedEmptyFolder(SyncFixture &a, const std::function<void()> &beforeFirstRun = {})
    {
        CHECKED(syncedEmptyFolder(a, beforeFirstRun));
        QCOMPARE(encryptFolder(a, QStringLiteral("enc")), int(EncryptFolderJob::Success));
    }

    // A second client of the same account, with the identity, before its first run.
    void joinWithIdentity(SyncFixture &b)
    {
        QCOMPARE(b.joinServer(), QString());
        giveIdentity(b);
    }

    // The same after a successful first run.
    void secondClient(SyncFixture &b)
    {
        CHECKED(joinWithIdentity(b));
        const auto run = sync(b);
        VERIFY_SYNCED(run);
    }

    // A successful run of each client, a first; afterwards b holds what a holds.
    void syncBoth(SyncFixture &a, SyncFixture &b)
    {
        auto run = sync(a);
        VERIFY_SYNCED(run);
        run = sync(b);
        VERIFY_SYNCED(run);
        QCOMPARE(b.localTree(), a.localTree());
    }

    // Names and contents on the server below the folder: none may show what the clients wrote in plain.
    void verifyNothingPlainOnServer(SyncFixture &fixture, const QString &folder, const QStringList &plainNames,
        const QList<QByteArray> &plainContents)
    {
        QString error;
        const auto remote = fixture.remoteTree(&error);
        QCOMPARE(error, QString());
        for (auto it = remote.cbegin(); it != remote.cend(); ++it) {
            if (!it.key().startsWith(folder + QLatin1Char('/'))) {
                continue;
            }
            for (const auto &name : plainNames) {
                QVERIFY2(!it.key().contains(name), qPrintable(it.key()));
            }
            for (const auto &content : plainContents) {
                QVERIFY2(!it->contains(content), qPrintable(it.key()));
            }
        }
    }

    // What the server holds for an encrypted folder (by its file id): the metadata document and its signature.
    struct StoredDocument
    {
        QString metadata;
        QString signature;
    };

    StoredDocument storedDocument(const QString &id)
    {
        const auto state = E2eTest::serverState(*_server);
        return { state.value(QStringLiteral("metadata")).toObject().value(id).toString(),
            state.value(QStringLiteral("signatures")).toObject().value(id).toString() };
    }

    // The server goes back to an older state of the folder: the document as it was, with its own signature
    // (which still verifies), and, when given, a file's ciphertext put back under its server name. Written
    // under a lock the server takes itself; false when any step fails.
    bool restoreOnServer(SyncFixture &fixture, const QString &id, const StoredDocument &document, const QString &folder,
        const QString &mangledName = {}, const QByteArray &ciphertext = {})
    {
        const QByteArray token("server-side-restore");
        if (!E2eTest::setServerState(
                *_server, { { QStringLiteral("locks"), QJsonObject { { id, QString::fromLatin1(token) } } } })) {
            return false;
        }
        if (!mangledName.isEmpty()) {
            const auto put = _server->request("PUT", fixture.remoteUrl(folder + QLatin1Char('/') + mangledName),
                ciphertext, { { "e2e-token", token } });
            if (put.status / 100 != 2) {
                return false;
            }
        }
        auto url = _server->url(apiBase + QStringLiteral("meta-data/") + id);
        url.setQuery(QStringLiteral("format=json"));
        const auto stored = _server->request("PUT", url, "metaData=" + QUrl::toPercentEncoding(document.metadata),
            { { "OCS-APIREQUEST", "true" }, { "Content-Type", "application/x-www-form-urlencoded" },
                { "e2e-token", token }, { "X-BM-E2EE-SIGNATURE", document.signature.toLatin1() } });
        return stored.status == 200
            && E2eTest::setServerState(*_server, { { QStringLiteral("locks"), QJsonObject { { id, QJsonValue() } } } })
            && storedDocument(id).metadata == document.metadata;
    }

    static QStringList changes(const SyncFixture::EngineRun &run)
    {
        QStringList result;
        for (const auto &item : run.completed) {
            if (item->_instruction != ROdidEnums::RODID_INSTRUCTION_NONE
                && item->_instruction != ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA) {
                result << SyncFixture::Run::tuple(*item);
            }
        }
        return result;
    }

private Q_SLOTS:
    void initTestCase() { CHECKED(startServerAndKeys()); }

    // The listing of an encrypted folder names its entries by the metadata; an entry the metadata does not know
    // (a file whose metadata is not written yet) is not taken as a plain file. So too where the folder holds more
    // entries than discovery holds: they wait in a spill and come out renamed through another.
    void listingMapsMangledNamesThroughTheMetadata_data()
    {
        QTest::addColumn<qsizetype>("held");
        QTest::newRow("held") << SyncOptions()._entriesHeldAtMost;
        QTest::newRow("through a spill") << qsizetype(1);
    }

    void listingMapsMangledNamesThroughTheMetadata()
    {
        QFETCH(qsizetype, held);
        SyncFixture fixture(*_server);
        QCOMPARE(fixture.setUp(), QString());
        fixture.options()._entriesHeldAtMost = held;
        giveIdentity(fixture);
        const auto id = seedEncryptedFolder(fixture, QStringLiteral("enc"),
            { { QStringLiteral("0123abcd"), QStringLiteral("plan.txt") },
                { QStringLiteral("4567cdef"), QStringLiteral("notes.md") } },
            { QStringLiteral("99999999"), QStringLiteral("88888888/") });
        QVERIFY(!id.isEmpty());

        const auto run = fixture.runDiscovery();
        QVERIFY(run.finished);
        QCOMPARE(run.fatalError, QString());
        const auto tuples = run.tuples();
        QCOMPARE(tuples,
            QStringList({ QStringLiteral("enc: NEW Down"), QStringLiteral("enc/88888888: IGNORE Down"),
                QStringLiteral("enc/99999999: IGNORE Down"), QStringLiteral("enc/notes.md: NEW Down"),
                QStringLiteral("enc/plan.txt: NEW Down") }));
        const auto plan = run.item(QStringLiteral("enc/plan.txt"));
        QCOMPARE(plan->_e2eMangledName, QStringLiteral("enc/0123abcd"));
        QVERIFY(plan->isEncrypted());
        QVERIFY(run.item(QStringLiteral("enc"))->isEncrypted());
        QCOMPARE(run.item(QStringLiteral("enc"))->_encryptionStatus,
            EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
    }

    void failedMetadataFetchLeavesTheFolderAlone_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("dropConnection");
        QTest::newRow("server error") << 500 << false;
        QTest::newRow("no metadata") << 404 << false;
        QTest::newRow("forbidden") << 403 << false;
        QTest::newRow("dropped connection") << 0 << true;
    }

    // The journal knows a file of the encrypted folder that is unchanged on both sides. When the metadata cannot
    // be read, the listing holds only the mangled name: the file must not look removed on the server.
    void failedMetadataFetchLeavesTheFolderAlone()
    {
        QFETCH(int, status);
        QFETCH(bool, dropConnection);
        SyncFixture fixture(*_server);
        QCOMPARE(fixture.setUp(), QString());
        giveIdentity(fixture);
        const auto id = seedEncryptedFolder(
            fixture, QStringLiteral("enc"), { { QStringLiteral("0123abcd"), QStringLiteral("plan.txt") } });
        QVERIFY(!id.isEmpty());

        // As a finished sync leaves it: local file, records of the folder and the file under its mangled name.
        QVERIFY(fixture.writeLocal(QStringLiteral("enc/plan.txt"), "plain text"));
        SyncJournalFileRecord folder;
        folder._path = "enc";
        folder._type = ROdidEnums::ItemTypeDirectory;
        folder._etag = "old";
        folder._fileId = id;
        folder._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(FileSystem::getInode(fixture.localPath(QStringLiteral("enc")), &folder._inode));
        QVERIFY(fixture.journal().setFileRecord(folder));
        SyncJournalFileRecord file;
        file._path = "enc/plan.txt";
        file._type = ROdidEnums::ItemTypeFile;
        file._etag = "old";
        file._fileId = "1";
        file._modtime = SyncFixture::defaultMtime;
        file._fileSize = 10;
        file._e2eMangledName = "enc/0123abcd";
        file._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(FileSystem::getInode(fixture.localPath(QStringLiteral("enc/plan.txt")), &file._inode));
        QVERIFY(fixture.journal().setFileRecord(file));

        QJsonObject fault { { QStringLiteral("method"), QStringLiteral("GET") },
            { QStringLiteral("path"), QStringLiteral("meta-data/") + QString::fromUtf8(id) },
            { QStringLiteral("count"), -1 } };
        if (dropConnection) {
            fault.insert(QStringLiteral("action"), QStringLiteral("drop"));
        } else {
            fault.insert(QStringLiteral("action"), QStringLiteral("status"));
            fault.insert(QStringLiteral("status"), status);
        }
        QVERIFY(_server->addFault(fault));

        const auto run = fixture.runDiscovery();
        QVERIFY(run.finished || !run.fatalError.isEmpty());
        for (const auto &item : run.items) {
            QVERIFY2(item->_instruction != ROdidEnums::RODID_INSTRUCTION_REMOVE, qPrintable(run.tuples().join(u'\n')));
            QVERIFY2(!item->_path.startsWith(QStringLiteral("enc/")), qPrintable(SyncFixture::Run::tuple(*item)));
        }
        // whatever the failure, a closed connection too, it costs the folder alone
        QCOMPARE(run.fatalError, QString());
        const auto enc = run.item(QStringLiteral("enc"));
        QVERIFY(enc);
        QCOMPARE(enc->_instruction, ROdidEnums::RODID_INSTRUCTION_IGNORE);
        QVERIFY2(enc->_errorString.contains(QStringLiteral("metadata")), qPrintable(enc->_errorString));
        QCOMPARE(int(enc->_httpResultCode), status);

        // the same through a whole run: the local file stays
        auto engine = fixture.makeEngine();
        const auto engineRun = fixture.runEngine(*engine);
        QVERIFY(engineRun.finished);
        QVERIFY(QFileInfo::exists(fixture.localPath(QStringLiteral("enc/plan.txt"))));
        SyncJournalFileRecord kept;
        QVERIFY(fixture.journal().getFileRecord(QStringLiteral("enc/plan.txt"), &kept) && kept.isValid());
    }

    void rolledBackMetadataTouchesNothing_data()
    {
        QTest::addColumn<int>("replayedCounter");
        QTest::addColumn<bool>("restart");
        // counter 3 lists old.txt; counter 4 is the document just before the current one, whose counter the
        // transfers took last: only what discovery itself accepted (5) stands above it
        QTest::newRow("counter 3") << 3 << false;
        QTest::newRow("counter 3 after a restart") << 3 << true;
        QTest::newRow("counter 4") << 4 << false;
        QTest::newRow("counter 4 after a restart") << 4 << true;
    }

    // The server hands out an older metadata document of the encrypted folder again, with its own signature and
    // the ciphertext of the file it lists. The folder is left out of the run with an error: a.txt, which the
    // older document does not know, stays, and old.txt, which it lists, is not downloaded. After a restart the
    // journal alone knows the counter accepted last. Once the server serves the current document again, the
    // folder syncs as before.
    void rolledBackMetadataTouchesNothing()
    {
        QFETCH(int, replayedCounter);
        QFETCH(bool, restart);
        SyncFixture a(*_server);
        // what the process keeps in memory is kept per account id
        CHECKED(encryptedEmptyFolder(a, [&] { a.account()->setProperty("id", QStringLiteral("first-process")); }));
        const auto documents = E2eTest::serverState(*_server).value(QStringLiteral("metadata")).toObject();
        QCOMPARE(documents.size(), 1);
        const QString id = documents.begin().key();
        const auto counterOnServer = [&] {
            return E2eTest::serverState(*_server).value(QStringLiteral("counters")).toObject().value(id).toInt();
        };
        QCOMPARE(counterOnServer(), 1);

        QMap<int, StoredDocument> stored;
        QVERIFY(a.writeLocal(QStringLiteral("enc/old.txt"), "old content"));
        auto run = sync(a);
        VERIFY_SYNCED(run);
        QVERIFY(a.writeLocal(QStringLiteral("enc/old.txt"), "old content, edited", SyncFixture::defaultMtime + 60));
        run = sync(a);
        VERIFY_SYNCED(run);
        QCOMPARE(counterOnServer(), 3);
        stored[3] = storedDocument(id);
        SyncJournalFileRecord oldRecord;
        QVERIFY(a.journal().getFileRecord(QStringLiteral("enc/old.txt"), &oldRecord) && oldRecord.isValid());
        const auto oldMangledName = oldRecord.e2eMangledName().section(QLatin1Char('/'), -1);
        QVERIFY(!oldMangledName.isEmpty());
        const auto oldCiphertext = _server->request("GET", a.remoteUrl(QStringLiteral("enc/") + oldMangledName));
        QCOMPARE(oldCiphertext.status, 200);

        QVERIFY(a.removeLocal(QStringLiteral("enc/old.txt")));
        run = sync(a);
        VERIFY_SYNCED(run);
        QCOMPARE(counterOnServer(), 4);
        stored[4] = storedDocument(id);
        QVERIFY(a.writeLocal(QStringLiteral("enc/a.txt"), "alpha content"));
        run = sync(a);
        VERIFY_SYNCED(run);
        QCOMPARE(counterOnServer(), 5);
        const auto current = storedDocument(id);
        // a run that only reads the current document
        run = sync(a);
        VERIFY_SYNCED(run);
        QCOMPARE(changes(run), QStringList());
        const QMap<QString, QByteArray> synced { { QStringLiteral("enc/"), QByteArray() },
            { QStringLiteral("enc/a.txt"), "alpha content" } };
        QCOMPARE(a.localTree(), synced);

        if (restart) {
            // a new process: the journal read again from its file, nothing in memory about the account
            a.journal().close();
            a.account()->setProperty("id", QStringLiteral("second-process"));
        }
        QVERIFY(
            restoreOnServer(a, id, stored[replayedCounter], QStringLiteral("enc"), oldMangledName, oldCiphertext.body));

        run = sync(a);
        QVERIFY(run.finished);
        QCOMPARE(a.localTree(), synced);
        QVERIFY(!run.success);
        const auto enc = run.item(QStringLiteral("enc"));
        QVERIFY2(enc, qPrintable(runReport(run)));
        QCOMPARE(enc->_status, SyncFileItem::NormalError);
        QVERIFY2(enc->_errorString.contains(QStringLiteral("older version")), qPrintable(enc->_errorString));
        for (const auto &item : run.completed) {
            QVERIFY2(!item->_path.startsWith(QStringLiteral("enc/")), qPrintable(SyncFixture::Run::tuple(*item)));
        }
        SyncJournalFileRecord kept;
        QVERIFY(a.journal().getFileRecord(QStringLiteral("enc/a.txt"), &kept) && kept.isValid());
        // nothing to retry: the same document is refused again
        QCOMPARE(run.followUp, NoFollowUp);
        run = sync(a);
        QCOMPARE(a.localTree(), synced);

        // the current document again: the folder is synchronised as before, the file the server kept is no entry
        QVERIFY(restoreOnServer(a, id, current, QStringLiteral("enc")));
        a.journal().wipeErrorBlacklist();
        run = sync(a);
        QVERIFY(run.finished);
        QCOMPARE(a.localTree(), synced);
        QVERIFY2(
            !run.item(QStringLiteral("enc")) || run.item(QStringLiteral("enc"))->_status != SyncFileItem::NormalError,
            qPrintable(runReport(run)));
    }

    // A folder that is flagged but has no metadata yet and nothing in it is listed as an empty folder.
    void flaggedFolderWithoutMetadataAndEntriesIsEmpty()
    {
        SyncFixture fixture(*_server);
        QCOMPARE(fixture.setUp(), QString());
        giveIdentity(fixture);
        QVERIFY(fixture.mkRemoteDir(QStringLiteral("fresh")));
        const auto reply = _server->request("PROPFIND", fixture.remoteUrl(QStringLiteral("fresh")),
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:kq=\"http://kq.brelmont.org/ns\"><d:prop>"
            "<kq:fileid/></d:prop></d:propfind>",
            { { "Depth", "0" } });
        const auto id
            = QRegularExpression(QStringLiteral("fileid>(\\d+)<")).match(QString::fromUtf8(reply.body)).captured(1);
        QVERIFY(!id.isEmpty());
        QCOMPARE(_server
                     ->request("PUT", _server->url(apiBase + QStringLiteral("encrypted/") + id), {},
                         { { "OCS-APIREQUEST", "true" } })
                     .status,
            200);

        const auto run = fixture.runDiscovery();
        QCOMPARE(run.fatalError, QString());
        QCOMPARE(run.tuples(), QStringList({ QStringLiteral("fresh: NEW Down") }));
    }
    // Encrypting an empty folder, then files and a nested folder in it from one client, a second client of the
    // same account that sees plain names and contents, and a rename and a removal going the same way.
    void encryptedFolderBetweenTwoClients()
    {
        SyncFixture a(*_server);
        CHECKED(syncedEmptyFolder(a));

        QVERIFY(_server->clearRequests());
        QString error;
        QCOMPARE(encryptFolder(a, QStringLiteral("enc"), &error), int(EncryptFolderJob::Success));
        QStringList calls;
        QByteArray counter;
        for (const auto &entry : DavJobTest::requestsTo(*_server, QStringLiteral("end_to_end_encryption"))) {
            const auto p = path(entry);
            const auto call = p.mid(p.indexOf(QStringLiteral("/api/v2/")) + 8).section(QLatin1Char('/'), 0, 0);
            calls << method(entry) + QLatin1Char(' ') + call;
            if (call == QLatin1String("lock") && method(entry) == QLatin1String("POST")) {
                counter = DavJobTest::header(entry, QStringLiteral("X-BM-E2EE-COUNTER"));
            }
        }
        QCOMPARE(calls,
            QStringList({ QStringLiteral("PUT encrypted"), QStringLiteral("POST lock"),
                QStringLiteral("POST meta-data"), QStringLiteral("DELETE lock") }));
        QCOMPARE(counter, QByteArray("1"));
        SyncJournalFileRecord record;
        QVERIFY(a.journal().getFileRecord(QStringLiteral("enc"), &record) && record.isValid());
        QCOMPARE(record._e2eEncryptionStatus, EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
        QVERIFY(locksOnServer(*_server).isEmpty());

        QVERIFY(a.writeLocal(QStringLiteral("enc/a.txt"), "alpha content"));
        QVERIFY(a.writeLocal(QStringLiteral("enc/sub/b.txt"), "beta content"));
        auto run = sync(a);
        VERIFY_SYNCED(run);
        QVERIFY(locksOnServer(*_server).isEmpty());
        verifyNothingPlainOnServer(a, QStringLiteral("enc"),
            { QStringLiteral("a.txt"), QStringLiteral("sub"), QStringLiteral("b.txt") },
            { "alpha content", "beta content" });
        // the next run finds everything in place, by its plain names
        run = sync(a);
        VERIFY_SYNCED(run);
        QCOMPARE(changes(run), QStringList());

        SyncFixture b(*_server);
        CHECKED(secondClient(b));
        QCOMPARE(b.localTree(), a.localTree());
        QVERIFY(b.journal().getFileRecord(QStringLiteral("enc/sub"), &record) && record.isValid());
        QVERIFY(record.isE2eEncrypted());
        QVERIFY(!record._e2eMangledName.isEmpty());

        // rename and removal inside the folder
        QVERIFY(QFile::rename(a.localPath(QStringLiteral("enc/a.txt")), a.localPath(QStringLiteral("enc/c.txt"))));
        QVERIFY(a.removeLocal(QStringLiteral("enc/sub/b.txt")));
        CHECKED(syncBoth(a, b));
        QCOMPARE(b.localTree().value(QStringLiteral("enc/c.txt")), QByteArray("alpha content"));
        QVERIFY(!b.localTree().contains(QStringLiteral("enc/a.txt")));
        QVERIFY(!b.localTree().contains(QStringLiteral("enc/sub/b.txt")));
        QVERIFY(locksOnServer(*_server).isEmpty());
        verifyNothingPlainOnServer(a, QStringLiteral("enc"), { QStringLiteral("c.txt") }, { "alpha content" });

        // the whole encrypted folder goes: contents, flag, then the folder itself
        QVERIFY(a.removeLocal(QStringLiteral("enc")));
        run = sync(a);
        VERIFY_SYNCED(run);
        QString listingError;
        QCOMPARE(a.remoteTree(&listingError), (QMap<QString, QByteArray> {}));
        QCOMPARE(listingError, QString());
        run = sync(b);
        VERIFY_SYNCED(run);
        QCOMPARE(b.localTree(), (QMap<QString, QByteArray> {}));
        QVERIFY(locksOnServer(*_server).isEmpty());
        // every write into the folder came with the token of its lock
        for (const auto &event : E2eTest::serverState(*_server).value(QStringLiteral("events")).toArray()) {
            QVERIFY2(event.toObject().value(QStringLiteral("event")).toString() != QLatin1String("refused-write"),
                QJsonDocument(event.toObject()).toJson().constData());
        }
    }

    // A client without its encryption identity (started with an empty keyring, or not unlocked yet) keeps its
    // copy of an encrypted folder as it is, an edit made while it was stopped and a file not uploaded yet
    // included, and says why the folder does not sync; once the identity is there, the folder syncs and both
    // reach the other client.
    void folderWaitsForTheIdentity()
    {
        SyncFixture a(*_server);
        CHECKED(encryptedEmptyFolder(a));
        QVERIFY(a.writeLocal(QStringLiteral("enc/a.txt"), "alpha content"));
        QVERIFY(a.writeLocal(QStringLiteral("enc/sub/b.txt"), "beta content"));
        auto run = sync(a);
        VERIFY_SYNCED(run);
        SyncFixture b(*_server);
        CHECKED(secondClient(b));
        QCOMPARE(b.localTree(), a.localTree());

        // b without its identity; meanwhile its user edited a synced file and made a new one.
        QVERIFY(QMetaObject::invokeMethod(b.account()->e2e(), "setMnemonic", Q_ARG(QString, QString())));
        QVERIFY(!b.account()->e2e()->isInitialized());
        QVERIFY(b.writeLocal(QStringLiteral("enc/a.txt"), "alpha edited meanwhile", SyncFixture::defaultMtime + 60));
        QVERIFY(b.writeLocal(QStringLiteral("enc/new.txt"), "not uploaded yet"));
        const auto before = b.localTree();
        QString listingError;
        const auto serverBefore = b.remoteTree(&listingError);
        QCOMPARE(listingError, QString());
        for (int pass = 0; pass < 2; ++pass) {
            run = sync(b);
            VERIFY_SYNCED(run);
            QCOMPARE(b.localTree(), before);
            QCOMPARE(b.remoteTree(&listingError), serverBefore);
            QCOMPARE(listingError, QString());
            for (const auto &item : std::as_const(run.completed)) {
                QVERIFY2(item->_instruction == ROdidEnums::RODID_INSTRUCTION_NONE
                        || item->_instruction == ROdidEnums::RODID_INSTRUCTION_IGNORE
                        || item->_instruction == ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA,
                    qPrintable(SyncFixture::Run::tuple(*item)));
            }
            // The row the user sees: the folder, and why it waits.
            const auto waiting = run.item(QStringLiteral("enc"));
            QVERIFY(waiting);
            QCOMPARE(waiting->_instruction, ROdidEnums::RODID_INSTRUCTION_IGNORE);
            QCOMPARE(waiting->_status, SyncFileItem::FileIgnored);
            QVERIFY2(waiting->_errorString.contains(QStringLiteral("end-to-end encryption is set up on this device")),
                qPrintable(waiting->_errorString));
            // Noted for the unlocking, but not taken out of the sync (which would remove its files here).
            bool ok = false;
            QCOMPARE(b.journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList());
            QVERIFY(ok);
            QCOMPARE(b.journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, &ok),
                QStringList { QStringLiteral("enc/") });
        }

        // Unlocked: the run the unlocking asks for lists the folder again and syncs it.
        CHECKED(giveIdentity(b));
        b.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, {});
        b.journal().schedulePathForRemoteDiscovery(QStringLiteral("enc/"));
        run = sync(b);
        VERIFY_SYNCED(run);
        run = sync(a);
        VERIFY_SYNCED(run);
        QCOMPARE(a.localTree().value(QStringLiteral("enc/a.txt")), QByteArray("alpha edited meanwhile"));
        QCOMPARE(a.localTree().value(QStringLiteral("enc/new.txt")), QByteArray("not uploaded yet"));
        QCOMPARE(a.localTree().value(QStringLiteral("enc/sub/b.txt")), QByteArray("beta content"));
        QCOMPARE(b.localTree(), a.localTree());
        verifyNothingPlainOnServer(
            a, QStringLiteral("enc"), { QStringLiteral("new.txt") }, { "alpha edited meanwhile", "not uploaded yet" });
    }

    // A removal inside the folder whose DELETE fails: the metadata change is rolled back with the lock, so the
    // file is still listed and readable for another client; the next run removes it.
    void failedRemovalKeepsTheEntry()
    {
        SyncFixture a(*_server);
        CHECKED(encryptedEmptyFolder(a));
        QVERIFY(a.writeLocal(QStringLiteral("enc/keep.txt"), "keep me"));
        QVERIFY(a.writeLocal(QStringLiteral("enc/gone.txt"), "remove me"));
        auto run = sync(a);
        VERIFY_SYNCED(run);

        QVERIFY(a.removeLocal(QStringLiteral("enc/gone.txt")));
        QVERIFY(_server->addFault({ { QStringLiteral("method"), QStringLiteral("DELETE") },
            { QStringLiteral("path"), QStringLiteral("/Sync/enc/") },
            { QStringLiteral("action"), QStringLiteral("status") }, { QStringLiteral("status"), 500 },
            { QStringLiteral("count"), -1 } }));
        run = sync(a);
        QVERIFY(run.finished);
        const auto failed = run.item(QStringLiteral("enc/gone.txt"));
        QVERIFY2(failed && failed->_status != SyncFileItem::Success, qPrintable(run.tuples().join(u'\n')));
        QVERIFY(_server->clearFaults());
        QVERIFY(locksOnServer(*_server).isEmpty());

        SyncFixture b(*_server);
        CHECKED(secondClient(b));
        QCOMPARE(b.localTree().value(QStringLiteral("enc/gone.txt")), QByteArray("remove me"));
        QCOMPARE(b.localTree().value(QStringLiteral("enc/keep.txt")), QByteArray("keep me"));

        a.journal().wipeErrorBlacklist();
        CHECKED(syncBoth(a, b));
        QVERIFY(!b.localTree().contains(QStringLiteral("enc/gone.txt")));
    }

    void failureInTheMiddleReleasesTheLock_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        // every attempt of the run fails (a dropped request is sent twice)
        const QJsonObject upload { { QStringLiteral("method"), QStringLiteral("PUT") },
            { QStringLiteral("path"), QStringLiteral("/Sync/enc/") }, { QStringLiteral("count"), -1 } };
        auto locked = upload;
        locked.insert(QStringLiteral("action"), QStringLiteral("status"));
        locked.insert(QStringLiteral("status"), 423);
        QTest::newRow("423 on the upload") << locked;
        auto dropped = upload;
        dropped.insert(QStringLiteral("action"), QStringLiteral("drop"));
        QTest::newRow("dropped connection on the upload") << dropped;
        QTest::newRow("500 on the metadata update")
            << QJsonObject { { QStringLiteral("method"), QStringLiteral("PUT") },
                   { QStringLiteral("path"), QStringLiteral("meta-data/") }, { QStringLiteral("count"), -1 },
                   { QStringLiteral("action"), QStringLiteral("status") }, { QStringLiteral("status"), 500 } };
    }

    // A run that fails inside an encrypted folder gives the lock back, says so, and leaves the folder readable
    // for another client; the next run without the fault finishes the work.
    void failureInTheMiddleReleasesTheLock()
    {
        QFETCH(QJsonObject, fault);
        SyncFixture a(*_server);
        CHECKED(encryptedEmptyFolder(a));
        QVERIFY(a.writeLocal(QStringLiteral("enc/first.txt"), "first content"));
        auto run = sync(a);
        VERIFY_SYNCED(run);

        QVERIFY(a.writeLocal(QStringLiteral("enc/second.txt"), "second content"));
        QVERIFY(_server->addFault(fault));
        run = sync(a);
        QVERIFY(run.finished);
        const auto failed = run.item(QStringLiteral("enc/second.txt"));
        QVERIFY2(failed && failed->_status != SyncFileItem::Success && !failed->_errorString.isEmpty(),
            qPrintable(run.tuples().join(u'\n')));
        SyncJournalFileRecord record;
        QVERIFY(a.journal().getFileRecord(QStringLiteral("enc/second.txt"), &record));
        QVERIFY(!record.isValid());
        QVERIFY(_server->clearFaults());
        QVERIFY2(locksOnServer(*_server).isEmpty(), QJsonDocument(locksOnServer(*_server)).toJson().constData());

        SyncFixture b(*_server);
        CHECKED(secondClient(b));
        // what the failed run left on the server is no file of the folder for another client
        QCOMPARE(b.localTree(),
            (QMap<QString, QByteArray> {
                { QStringLiteral("enc/"), QByteArray() }, { QStringLiteral("enc/first.txt"), "first content" } }));

        a.journal().wipeErrorBlacklist();
        CHECKED(syncBoth(a, b));
        QVERIFY(locksOnServer(*_server).isEmpty());
    }

    // A folder encrypted and filled while the server offered only the first version of the encryption API is
    // migrated by the first run after the server moved to version 2: its metadata and journal status follow, and
    // a client of version 2 reads it.
    void folderFromTheFirstApiVersionIsMigrated()
    {
        SyncFixture a(*_server);
        CHECKED(encryptedEmptyFolder(
            a, [&] { a.account()->setCapabilities(E2eTest::e2eeCapabilities(QStringLiteral("1.2"))); }));
        QVERIFY(a.writeLocal(QStringLiteral("enc/old.txt"), "written in version one"));
        auto run = sync(a);
        VERIFY_SYNCED(run);
        SyncJournalFileRecord record;
        QVERIFY(a.journal().getFileRecord(QStringLiteral("enc"), &record) && record.isValid());
        QCOMPARE(record._e2eEncryptionStatus, EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2);

        a.account()->setCapabilities(E2eTest::e2eeCapabilities(QStringLiteral("2.0")));
        run = sync(a);
        VERIFY_SYNCED(run);
        QVERIFY(a.journal().getFileRecord(QStringLiteral("enc"), &record) && record.isValid());
        QCOMPARE(record._e2eEncryptionStatus, EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
        const auto documents = E2eTest::serverState(*_server).value(QStringLiteral("metadata")).toObject();
        QCOMPARE(documents.size(), 1);
        const auto document = QJsonDocument::fromJson(documents.begin()->toString().toUtf8()).object();
        QVERIFY2(document.value(QStringLiteral("version")).toString().startsWith(QLatin1String("2")),
            qPrintable(documents.begin()->toString()));
        QVERIFY(locksOnServer(*_server).isEmpty());

        SyncFixture b(*_server);
        CHECKED(secondClient(b));
        QCOMPARE(b.localTree(), a.localTree());
    }

    // A file uploaded in pieces into an encrypted folder: the pieces carry ciphertext and the assembly is written
    // under the folder's lock; the other client reads the whole file.
    void uploadInPiecesIntoAnEncryptedFolder()
    {
        SyncFixture a(*_server);
        CHECKED(encryptedEmptyFolder(a, [&] {
            auto capabilities = E2eTest::e2eeCapabilities(QStringLiteral("2.0"));
            capabilities.insert(
                QStringLiteral("dav"), QVariantMap { { QStringLiteral("chunking"), QStringLiteral("1.0") } });
            a.account()->setCapabilities(capabilities);
            a.options()._chunkSize = 1000;
            a.options()._targetChunkUploadDuration = 0;
        }));

        QByteArray content;
        for (int i = 0; i < 500; ++i) {
            content += QByteArray::number(i) + " a line of the big file\n";
        }
        QVERIFY(a.writeLocal(QStringLiteral("enc/big.txt"), content));
        QVERIFY(_server->clearRequests());
        const auto run = sync(a);
        VERIFY_SYNCED(run);
        const auto chunks = DavJobTest::requestsTo(*_server, QStringLiteral("/remote.php/dav/uploads/"));
        QVERIFY2(chunks.size() > 3, "the file went up in pieces");
        QVERIFY(locksOnServer(*_server).isEmpty());
        verifyNothingPlainOnServer(a, QStringLiteral("enc"), { QStringLiteral("big.txt") }, { "a line of the big" });

        SyncFixture b(*_server);
        CHECKED(secondClient(b));
        QCOMPARE(b.localTree().value(QStringLiteral("enc/big.txt")), content);
    }

    // A download of an encrypted file whose connection breaks in the middle of the body leaves no plain text
    // behind; the next run gets the whole file.
    void interruptedDownloadLeavesNoPlainText()
    {
        SyncFixture a(*_server);
        CHECKED(encryptedEmptyFolder(a));
        const QByteArray content = QByteArray("some plain text of the file ").repeated(200);
        QVERIFY(a.writeLocal(QStringLiteral("enc/file.txt"), content));
        auto run = sync(a);
        VERIFY_SYNCED(run);

        SyncFixture b(*_server);
        CHECKED(joinWithIdentity(b));
        QVERIFY(_server->addFault({ { QStringLiteral("method"), QStringLiteral("GET") },
            { QStringLiteral("path"), QStringLiteral("/Sync/enc/") },
            { QStringLiteral("action"), QStringLiteral("truncate") }, { QStringLiteral("truncate_after"), 1000 },
            { QStringLiteral("count"), -1 } }));
        run = sync(b);
        QVERIFY(run.finished);
        const auto failed = run.item(QStringLiteral("enc/file.txt"));
        QVERIFY2(failed && failed->_status != SyncFileItem::Success, qPrintable(run.tuples().join(u'\n')));
        const auto local = b.localTree();
        for (auto it = local.cbegin(); it != local.cend(); ++it) {
            QVERIFY2(!it->contains("some plain text"), qPrintable(it.key()));
        }
        QVERIFY(_server->clearFaults());

        b.journal().wipeErrorBlacklist();
        run = sync(b);
        VERIFY_SYNCED(run);
        QCOMPARE(b.localTree().value(QStringLiteral("enc/file.txt")), content);
        QCOMPARE(b.localTree(), a.localTree());
    }
};

QTEST_GUILESS_MAIN(TestEncryptedSync)
#include "testencryptedsync.moc"
