// Deleting inside end-to-end encrypted folders against the test server: a file or a folder inside an encrypted
// folder, and an encrypted top folder with its contents. Checked are the requests in their order (lock, metadata,
// DELETE with the lock token, unlock), the server's files and encryption state, the metadata as a second client
// reads it, the journal, and what happens when a step fails: the lock is always released (with rollback after a
// failure), the failure is reported and nothing is forgotten that the server did not confirm as deleted.

#include "clientsideencryptionjobs.h"
#include "encryptedfoldermetadatahandler.h"
#include "foldermetadata.h"
#include "propagateremotedelete.h"

#include "davjobtestutils.h"
#include "e2etestutils.h"
#include "itemjobtestutils.h"
#include "itemjobtrees.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Quarn;
using namespace ItemJobTest;

using Handler = EncryptedFolderMetadataHandler;

namespace {

// Server names of the items inside the encrypted folder "Secret".
const QString planMangled = QStringLiteral("5e1a7c0de0000000000000000000000a");
const QString notesMangled = QStringLiteral("5e1a7c0de0000000000000000000000b");
const QString subMangled = QStringLiteral("5e1a7c0de0000000000000000000000c");
const QString innerMangled = QStringLiteral("5e1a7c0de0000000000000000000000d");

FolderMetadata::EncryptedFile metadataEntry(const QString &plain, const QString &mangled, bool folder)
{
    FolderMetadata::EncryptedFile file;
    file.encryptedFilename = mangled;
    file.originalFilename = plain;
    file.mimetype = folder ? QByteArrayLiteral("httpd/unix-directory") : QByteArrayLiteral("text/plain");
    file.encryptionKey = QByteArray(16, 'k');
    file.initializationVector = QByteArray(16, 'i');
    file.authenticationTag = QByteArray(16, 't');
    return file;
}

QJsonObject faultRule(const QString &method, const QString &path, const QString &action, int status = 500)
{
    return { { QStringLiteral("method"), method }, { QStringLiteral("path"), path },
        { QStringLiteral("action"), action }, { QStringLiteral("status"), status }, { QStringLiteral("count"), -1 } };
}

QString method(const QJsonObject &request)
{
    return request.value(QStringLiteral("method")).toString();
}

QString decodedPath(const QJsonObject &request)
{
    return request.value(QStringLiteral("decoded_path")).toString();
}

} // namespace

class TestEncryptedDelete : public QObject
{
    Q_OBJECT

    BrelmontTestServer _server;
    std::unique_ptr<SyncFixture> _fixture;
    E2eTest::KeyPair _keys;
    QByteArray _secretId;
    // events of the server's encryption state before the job under test ran
    qsizetype _eventsBefore = 0;

    SyncFixture &f() { return *_fixture; }

    void giveIdentity(const AccountPtr &account)
    {
        account->setCapabilities(E2eTest::e2eeCapabilities(QStringLiteral("2.0")));
        E2eTest::installSoftwareIdentity(account->e2e(), _keys);
    }

    // 0 when the server has nothing of that name, else 1 for a file and 2 for a folder.
    int serverKind(const QString &path) { return ItemJobTrees::serverKind(_server, f(), path); }

    // The plain names in the folder's metadata as a second client (own account object, same identity) reads
    // them; "<unreadable>" when it cannot.
    QStringList metadataNames(const QString &folder = QStringLiteral("Secret"))
    {
        auto reader = DavJobTest::makeAccount(_server.url());
        giveIdentity(reader);
        Handler handler(
            reader, QStringLiteral("/Sync/") + folder, QStringLiteral("/Sync/"), nullptr, QStringLiteral("Secret"));
        QSignalSpy fetched(&handler, &Handler::fetchFinished);
        handler.fetchMetadata(Handler::FetchMode::NonEmptyMetadata);
        if (fetched.isEmpty() && !fetched.wait(20000)) {
            return { QStringLiteral("<no answer>") };
        }
        if (fetched.constFirst().at(0).toInt() != 200 || !handler.folderMetadata()) {
            return { QStringLiteral("<unreadable>") };
        }
        QStringList names;
        for (const auto &file : handler.folderMetadata()->files()) {
            names << file.originalFilename;
        }
        names.sort();
        return names;
    }

    void addRecord(
        const QString &path, ROdidEnums::ItemType type, const QString &mangled, const QByteArray &fileId = QByteArray())
    {
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = type;
        record._etag = "etag";
        record._fileId = fileId.isEmpty() ? QByteArray("id-") + path.toUtf8() : fileId;
        record._modtime = SyncFixture::defaultMtime;
        record._e2eMangledName = mangled.toUtf8();
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(f().journal().setFileRecord(record));
    }

    // The server's file id of a path in the sync folder.
    QByteArray fileIdOf(const QString &path)
    {
        const auto reply = _server.request("PROPFIND", f().remoteUrl(path),
            R"(<?xml version="1.0"?><d:propfind xmlns:d="DAV:" xmlns:kq="http://kq.brelmont.org/ns">)"
            R"(<d:prop><kq:fileid/></d:prop></d:propfind>)",
            { { "Depth", "0" } });
        const QRegularExpression value(QStringLiteral("<kq:fileid>([^<]*)</kq:fileid>"));
        return value.match(QString::fromUtf8(reply.body)).captured(1).toUtf8();
    }

    // Makes an empty server folder and sets its encryption flag (the server allows that only while it is empty).
    void makeEncryptedFolder(const QString &path, QByteArray *fileId)
    {
        QVERIFY(f().mkRemoteDir(path));
        *fileId = fileIdOf(path);
        QVERIFY(!fileId->isEmpty());
        auto *flag = new SetEncryptionFlagApiJob(f().account(), *fileId, SetEncryptionFlagApiJob::Set);
        QSignalSpy flagged(flag, &SetEncryptionFlagApiJob::success);
        flag->start();
        QVERIFY(flagged.wait(20000));
    }

    using Token = QList<QPair<QByteArray, QByteArray>>;

    // Adds entries to the metadata of an encrypted folder (its first document when it has none) and, under the
    // same lock, runs write with the lock's token, then unlocks. folder is relative to the sync folder.
    void writeUnderLock(const QString &folder, const QList<FolderMetadata::EncryptedFile> &entries,
        const std::function<void(const Token &)> &write)
    {
        Handler handler(f().account(), QStringLiteral("/Sync/") + folder, QStringLiteral("/Sync/"), &f().journal(),
            QStringLiteral("Secret"));
        QSignalSpy fetched(&handler, &Handler::fetchFinished);
        handler.fetchMetadata(Handler::FetchMode::AllowEmptyMetadata);
        QVERIFY(!fetched.isEmpty() || fetched.wait(20000));
        QCOMPARE(fetched.constFirst().at(0).toInt(), 200);
        const auto metadata = handler.folderMetadata();
        QVERIFY(metadata && metadata->isValid());
        for (const auto &entry : entries) {
            QVERIFY(metadata->addEncryptedFile(entry));
        }
        QSignalSpy uploaded(&handler, &Handler::uploadFinished);
        handler.uploadMetadata(Handler::UploadMode::KeepLock);
        QTRY_COMPARE_WITH_TIMEOUT(uploaded.count(), 1, 20000);
        QCOMPARE(uploaded.constFirst().at(0).toInt(), 200);

        write({ { "e2e-token", handler.folderToken() } });

        QSignalSpy unlocked(&handler, &Handler::folderUnlocked);
        handler.unlockFolder(Handler::UnlockFolderWithResult::Success);
        QTRY_COMPARE_WITH_TIMEOUT(unlocked.count(), 1, 20000);
        QCOMPARE(unlocked.constFirst().at(1).toInt(), 200);
    }

    int put(const QString &path, const QByteArray &content, const Token &token)
    {
        return _server.request("PUT", f().remoteUrl(path), content, token).status;
    }

    // "Secret" is an encrypted top folder with plan.txt, notes.txt and the encrypted folder sub with inner.txt;
    // "plain.txt" lies beside it. Server, metadata, flags and journal agree.
    void setUpEncryptedTree()
    {
        const QString sub = QStringLiteral("Secret/") + subMangled;
        makeEncryptedFolder(QStringLiteral("Secret"), &_secretId);
        QVERIFY(f().putRemote(QStringLiteral("plain.txt"), "plain"));

        writeUnderLock(QStringLiteral("Secret"),
            { metadataEntry(QStringLiteral("plan.txt"), planMangled, false),
                metadataEntry(QStringLiteral("notes.txt"), notesMangled, false),
                metadataEntry(QStringLiteral("sub"), subMangled, true) },
            [&](const Token &token) {
                QCOMPARE(put(QStringLiteral("Secret/") + planMangled, "cipher of plan", token), 201);
                QCOMPARE(put(QStringLiteral("Secret/") + notesMangled, "cipher of notes", token), 201);
                QCOMPARE(_server.request("MKCOL", f().remoteUrl(sub), {}, token).status, 201);
            });
        QVERIFY(!QTest::currentTestFailed());
        auto *flag = new SetEncryptionFlagApiJob(f().account(), fileIdOf(sub), SetEncryptionFlagApiJob::Set);
        QSignalSpy flagged(flag, &SetEncryptionFlagApiJob::success);
        flag->start();
        QVERIFY(flagged.wait(20000));
        writeUnderLock(
            sub, { metadataEntry(QStringLiteral("inner.txt"), innerMangled, false) }, [&](const Token &token) {
                QCOMPARE(put(sub + QLatin1Char('/') + innerMangled, "cipher of inner", token), 201);
            });
        QVERIFY(!QTest::currentTestFailed());

        addRecord(QStringLiteral("Secret"), ROdidEnums::ItemTypeDirectory, QString(), _secretId);
        addRecord(QStringLiteral("Secret/plan.txt"), ROdidEnums::ItemTypeFile, QStringLiteral("Secret/") + planMangled);
        addRecord(
            QStringLiteral("Secret/notes.txt"), ROdidEnums::ItemTypeFile, QStringLiteral("Secret/") + notesMangled);
        addRecord(QStringLiteral("Secret/sub"), ROdidEnums::ItemTypeDirectory, QStringLiteral("Secret/") + subMangled);
        addRecord(QStringLiteral("Secret/sub/inner.txt"), ROdidEnums::ItemTypeFile,
            QStringLiteral("Secret/") + subMangled + QLatin1Char('/') + innerMangled);
        SyncJournalFileRecord plain;
        plain._path = "plain.txt";
        plain._type = ROdidEnums::ItemTypeFile;
        plain._etag = "etag";
        plain._fileId = "id-plain";
        QVERIFY(f().journal().setFileRecord(plain));
        f().journal().commit(QStringLiteral("test"));

        QCOMPARE(metadataNames(),
            (QStringList { QStringLiteral("notes.txt"), QStringLiteral("plan.txt"), QStringLiteral("sub") }));
        QVERIFY(_server.clearRequests());
        _eventsBefore = e2eeState().value(QStringLiteral("events")).toArray().size();
    }

    // Runs the remote delete of a journal path; the job's status.
    SyncFileItem::Status deleteItem(const QString &path, SyncFileItemPtr *itemOut = nullptr)
    {
        Propagation run(f());
        const auto item = itemFromJournal(f(), path, ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Up);
        if (!item) {
            return SyncFileItem::NoStatus;
        }
        if (itemOut) {
            *itemOut = item;
        }
        return run.runJob(new PropagateRemoteDelete(run.propagator.get(), item));
    }

    QJsonObject e2eeState() { return E2eTest::serverState(_server); }

    // The unlock events of the folder: false for a plain unlock, true for one with rollback.
    QList<bool> unlocks()
    {
        QList<bool> result;
        const auto events = e2eeState().value(QStringLiteral("events")).toArray();
        for (const auto &value : events.toVariantList().mid(_eventsBefore)) {
            const auto event = QJsonObject::fromVariantMap(value.toMap());
            if (event.value(QStringLiteral("event")).toString() == QLatin1String("unlock")
                && event.value(QStringLiteral("id")).toString().toUtf8() == _secretId) {
                result << event.value(QStringLiteral("abort")).toBool();
            }
        }
        return result;
    }

    bool folderIsLocked()
    {
        return e2eeState().value(QStringLiteral("locks")).toObject().contains(QString::fromUtf8(_secretId));
    }

    // The requests that change something (lock, metadata, flag, deletions), as "METHOD what".
    QStringList changes()
    {
        QStringList result;
        const auto requests
            = serverRequests(_server, { QStringLiteral("POST"), QStringLiteral("PUT"), QStringLiteral("DELETE") });
        for (const auto &request : requests) {
            const auto path = decodedPath(request);
            QString what;
            if (path.contains(QStringLiteral("/lock/"))) {
                what = QStringLiteral("lock");
            } else if (path.contains(QStringLiteral("/meta-data/"))) {
                what = QStringLiteral("metadata");
            } else if (path.contains(QStringLiteral("/encrypted/"))) {
                what = QStringLiteral("flag");
            } else {
                what = path.mid(path.indexOf(QStringLiteral("/Sync/")) + 6);
                what.replace(planMangled, QStringLiteral("<plan>"))
                    .replace(notesMangled, QStringLiteral("<notes>"))
                    .replace(subMangled, QStringLiteral("<sub>"))
                    .replace(innerMangled, QStringLiteral("<inner>"));
            }
            result << method(request) + QLatin1Char(' ') + what;
        }
        return result;
    }

    QList<QJsonObject> deletesOf(const QString &mangled)
    {
        QList<QJsonObject> result;
        for (const auto &request : serverRequests(_server, { QStringLiteral("DELETE") })) {
            if (decodedPath(request).endsWith(QStringLiteral("/Secret/") + mangled)) {
                result << request;
            }
        }
        return result;
    }

    QByteArray metadataToken()
    {
        for (const auto &request : serverRequests(_server, { QStringLiteral("PUT") })) {
            if (decodedPath(request).contains(QStringLiteral("/meta-data/"))) {
                return DavJobTest::header(request, QStringLiteral("e2e-token"));
            }
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        _keys = E2eTest::makeSelfSignedKeyPair(QStringLiteral("alice"));
        QVERIFY(!_keys.privateKeyPem.isEmpty());
    }

    void init()
    {
        _fixture = std::make_unique<SyncFixture>(_server);
        QCOMPARE(_fixture->setUp(), QString());
        giveIdentity(f().account());
        QVERIFY(f().account()->e2e()->isInitialized());
        setUpEncryptedTree();
    }

    void cleanup() { _fixture.reset(); }

    // A file and a folder inside the encrypted folder: the entry leaves the metadata under the lock, then the
    // mangled name is deleted with the lock token and without the trash bin, then the folder is unlocked.
    void deleteInsideEncryptedFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mangled");
        QTest::addColumn<QString>("changesShown");
        QTest::addColumn<QStringList>("journalLeft");
        QTest::newRow("file") << QStringLiteral("Secret/plan.txt") << planMangled << QStringLiteral("Secret/<plan>")
                              << QStringList { QStringLiteral("Secret"), QStringLiteral("Secret/notes.txt"),
                                     QStringLiteral("Secret/sub"), QStringLiteral("Secret/sub/inner.txt"),
                                     QStringLiteral("plain.txt") };
        QTest::newRow("folder with content")
            << QStringLiteral("Secret/sub") << subMangled << QStringLiteral("Secret/<sub>")
            << QStringList { QStringLiteral("Secret"), QStringLiteral("Secret/notes.txt"),
                   QStringLiteral("Secret/plan.txt"), QStringLiteral("plain.txt") };
    }

    void deleteInsideEncryptedFolder()
    {
        QFETCH(QString, path);
        QFETCH(QString, mangled);
        QFETCH(QString, changesShown);
        QFETCH(QStringList, journalLeft);

        SyncFileItemPtr item;
        QCOMPARE(deleteItem(path, &item), SyncFileItem::Success);
        QCOMPARE(item->_errorString, QString());
        QCOMPARE(int(item->_httpResultCode), 204);

        // metadata first, under the lock, then the data, then the unlock
        QCOMPARE(changes(),
            (QStringList { QStringLiteral("POST lock"), QStringLiteral("PUT metadata"),
                QStringLiteral("DELETE ") + changesShown, QStringLiteral("DELETE lock") }));
        const auto deletes = deletesOf(mangled);
        QCOMPARE(deletes.size(), 1);
        const auto token = metadataToken();
        QVERIFY(!token.isEmpty());
        QCOMPARE(DavJobTest::header(deletes.first(), QStringLiteral("e2e-token")), token);
        QCOMPARE(DavJobTest::header(deletes.first(), QStringLiteral("X-BM-Skip-Trashbin")), QByteArray("true"));
        QCOMPARE(unlocks(), QList<bool> { false });
        QVERIFY(!folderIsLocked());

        QCOMPARE(serverKind(QStringLiteral("Secret/") + mangled), 0);
        QCOMPARE(serverKind(QStringLiteral("Secret")), 2);
        QStringList expectedNames { QStringLiteral("notes.txt"), QStringLiteral("plan.txt"), QStringLiteral("sub") };
        expectedNames.removeAll(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
        QCOMPARE(metadataNames(), expectedNames);
        QCOMPARE(journalPaths(f()), journalLeft);
    }

    // A file in an encrypted folder nested in the top folder: the nested folder's metadata changes under the
    // nested folder's lock; the top folder's metadata stays as it is.
    void deleteInNestedEncryptedFolder()
    {
        const QString sub = QStringLiteral("Secret/") + subMangled;
        QCOMPARE(metadataNames(sub), QStringList { QStringLiteral("inner.txt") });
        QVERIFY(_server.clearRequests());
        SyncFileItemPtr item;
        QCOMPARE(deleteItem(QStringLiteral("Secret/sub/inner.txt"), &item), SyncFileItem::Success);
        QCOMPARE(changes(),
            (QStringList { QStringLiteral("POST lock"), QStringLiteral("PUT metadata"),
                QStringLiteral("DELETE Secret/<sub>/<inner>"), QStringLiteral("DELETE lock") }));
        QCOMPARE(serverKind(sub + QLatin1Char('/') + innerMangled), 0);
        QCOMPARE(metadataNames(sub), QStringList());
        QCOMPARE(metadataNames(),
            (QStringList { QStringLiteral("notes.txt"), QStringLiteral("plan.txt"), QStringLiteral("sub") }));
        QVERIFY(!journalRecord(f(), QStringLiteral("Secret/sub/inner.txt")).isValid());
        QVERIFY(journalRecord(f(), QStringLiteral("Secret/sub")).isValid());
        QVERIFY(!folderIsLocked());
    }

    // A file the metadata does not name: the document goes up unchanged only to hold the lock, so that the server
    // takes the DELETE; the other entries stay.
    void deleteFileMissingFromMetadata()
    {
        const QString strayMangled = QStringLiteral("5e1a7c0de0000000000000000000000e");
        writeUnderLock(QStringLiteral("Secret"), {},
            [&](const Token &token) { QCOMPARE(put(QStringLiteral("Secret/") + strayMangled, "stray", token), 201); });
        addRecord(
            QStringLiteral("Secret/stray.txt"), ROdidEnums::ItemTypeFile, QStringLiteral("Secret/") + strayMangled);
        QVERIFY(_server.clearRequests());

        QCOMPARE(deleteItem(QStringLiteral("Secret/stray.txt")), SyncFileItem::Success);
        const auto deletes = deletesOf(strayMangled);
        QCOMPARE(deletes.size(), 1);
        QVERIFY(!metadataToken().isEmpty());
        QCOMPARE(DavJobTest::header(deletes.first(), QStringLiteral("e2e-token")), metadataToken());
        QCOMPARE(serverKind(QStringLiteral("Secret/") + strayMangled), 0);
        QCOMPARE(metadataNames(),
            (QStringList { QStringLiteral("notes.txt"), QStringLiteral("plan.txt"), QStringLiteral("sub") }));
        QVERIFY(!journalRecord(f(), QStringLiteral("Secret/stray.txt")).isValid());
        QVERIFY(!folderIsLocked());
    }

    // Whatever fails inside the folder: the folder is unlocked (with rollback once something was written under
    // the lock), the failure is reported, the metadata still lists the file, the journal keeps its row.
    void deleteInsideEncryptedFolderFails_data()
    {
        QTest::addColumn<QJsonObject>("rule");
        QTest::addColumn<bool>("deleteSent");
        QTest::addColumn<QList<bool>>("expectedUnlocks");
        QTest::addColumn<QString>("error");
        const QString fileDelete = QStringLiteral("/Sync/Secret/") + planMangled + QLatin1Char('$');
        QTest::newRow("DELETE answered 500")
            << faultRule(QStringLiteral("DELETE"), fileDelete, QStringLiteral("status")) << true << QList<bool> { true }
            << QString();
        QTest::newRow("DELETE answered 200")
            << faultRule(QStringLiteral("DELETE"), fileDelete, QStringLiteral("status"), 200) << true
            << QList<bool> { true }
            << QStringLiteral("Wrong HTTP code returned by server. Expected 204, but received \"200 OK\".");
        QTest::newRow("connection dropped on DELETE")
            << faultRule(QStringLiteral("DELETE"), fileDelete, QStringLiteral("drop")) << true << QList<bool> { true }
            << QString();
        QTest::newRow("lock refused") << faultRule(
            QStringLiteral("POST"), QStringLiteral("/lock/"), QStringLiteral("status"), 423)
                                      << false << QList<bool> {} << QStringLiteral("Error locking folder.");
        QTest::newRow("metadata upload fails")
            << faultRule(QStringLiteral("PUT"), QStringLiteral("/meta-data/"), QStringLiteral("status")) << false
            << QList<bool> { true } << QString();
        // without metadata there is no lock to take, and the server takes no DELETE inside the folder without one
        QTest::newRow("no metadata on the server")
            << faultRule(QStringLiteral("GET"), QStringLiteral("/meta-data/"), QStringLiteral("status"), 404) << true
            << QList<bool> {} << QString();
        QTest::newRow("metadata fetch fails")
            << faultRule(QStringLiteral("GET"), QStringLiteral("/meta-data/"), QStringLiteral("status")) << false
            << QList<bool> {} << QStringLiteral("Error fetching metadata.");
    }

    void deleteInsideEncryptedFolderFails()
    {
        QFETCH(QJsonObject, rule);
        QFETCH(bool, deleteSent);
        QFETCH(QList<bool>, expectedUnlocks);
        QFETCH(QString, error);
        QVERIFY(_server.addFault(rule));

        SyncFileItemPtr item;
        const auto status = deleteItem(QStringLiteral("Secret/plan.txt"), &item);
        QVERIFY2(status != SyncFileItem::Success && status != SyncFileItem::NoStatus,
            qPrintable(QString::number(int(status))));
        QVERIFY(!item->_errorString.isEmpty());
        if (!error.isEmpty()) {
            QCOMPARE(item->_errorString, error);
        }
        // a dropped connection is tried again by the request itself
        QCOMPARE(!deletesOf(planMangled).isEmpty(), deleteSent);
        QCOMPARE(unlocks(), expectedUnlocks);
        QVERIFY(_server.clearFaults());
        QVERIFY(!folderIsLocked());

        QCOMPARE(serverKind(QStringLiteral("Secret/") + planMangled), 1);
        QCOMPARE(metadataNames(),
            (QStringList { QStringLiteral("notes.txt"), QStringLiteral("plan.txt"), QStringLiteral("sub") }));
        QVERIFY(journalRecord(f(), QStringLiteral("Secret/plan.txt")).isValid());
    }

    // The file is gone, but the folder could not be unlocked: reported as a failure, never as success.
    void failedUnlockIsReported()
    {
        QVERIFY(
            _server.addFault(faultRule(QStringLiteral("DELETE"), QStringLiteral("/lock/"), QStringLiteral("status"))));
        SyncFileItemPtr item;
        QCOMPARE(deleteItem(QStringLiteral("Secret/plan.txt"), &item), SyncFileItem::NormalError);
        QCOMPARE(item->_errorString,
            QStringLiteral("\"500 Failed to unlock encrypted folder %1\".").arg(QString::fromUtf8(_secretId)));
        QCOMPARE(int(item->_httpResultCode), 500);
        QCOMPARE(serverKind(QStringLiteral("Secret/") + planMangled), 0);
        // the server confirmed the deletion: the row goes
        QVERIFY(!journalRecord(f(), QStringLiteral("Secret/plan.txt")).isValid());
        // exactly one unlock was asked for (the rollback after the failed one is refused while it is reported)
        QCOMPARE(serverRequests(_server, { QStringLiteral("DELETE") }).size(), 2);
    }

    // The encrypted top folder with its contents: the children go first under the lock, the metadata then loses
    // them, the folder is unlocked, its flag cleared and the folder itself deleted.
    void deleteEncryptedTopFolder()
    {
        SyncFileItemPtr item;
        QCOMPARE(deleteItem(QStringLiteral("Secret"), &item), SyncFileItem::Success);
        QCOMPARE(item->_errorString, QString());

        auto sequence = changes();
        QCOMPARE(sequence.size(), 9);
        QCOMPARE(sequence.mid(0, 2), (QStringList { QStringLiteral("POST lock"), QStringLiteral("PUT metadata") }));
        auto children = sequence.mid(2, 3);
        children.sort();
        QCOMPARE(children,
            (QStringList { QStringLiteral("DELETE Secret/<notes>"), QStringLiteral("DELETE Secret/<plan>"),
                QStringLiteral("DELETE Secret/<sub>") }));
        QCOMPARE(sequence.mid(5),
            (QStringList { QStringLiteral("PUT metadata"), QStringLiteral("DELETE lock"), QStringLiteral("DELETE flag"),
                QStringLiteral("DELETE Secret") }));
        const auto token = metadataToken();
        QVERIFY(!token.isEmpty());
        for (const auto &mangled : { planMangled, notesMangled, subMangled }) {
            const auto deletes = deletesOf(mangled);
            QCOMPARE(deletes.size(), 1);
            QCOMPARE(DavJobTest::header(deletes.first(), QStringLiteral("e2e-token")), token);
            QCOMPARE(DavJobTest::header(deletes.first(), QStringLiteral("X-BM-Skip-Trashbin")), QByteArray("true"));
        }
        QCOMPARE(unlocks(), QList<bool> { false });
        QVERIFY(!folderIsLocked());
        QCOMPARE(e2eeState().value(QStringLiteral("encrypted")).toObject().value(QString::fromUtf8(_secretId)),
            QJsonValue(false));

        QCOMPARE(serverKind(QStringLiteral("Secret")), 0);
        QCOMPARE(serverKind(QStringLiteral("plain.txt")), 1);
        QCOMPARE(journalPaths(f()), QStringList { QStringLiteral("plain.txt") });
    }

    // One child cannot be deleted: its row and its metadata entry stay, the others go; the folder is unlocked and
    // stays encrypted and present, and a second client still reads its metadata.
    void deleteEncryptedTopFolderWithFailingChild()
    {
        QVERIFY(_server.addFault(faultRule(QStringLiteral("DELETE"),
            QStringLiteral("/Sync/Secret/") + notesMangled + QLatin1Char('$'), QStringLiteral("status"))));
        SyncFileItemPtr item;
        QCOMPARE(deleteItem(QStringLiteral("Secret"), &item), SyncFileItem::NormalError);
        QVERIFY(!item->_errorString.isEmpty());
        QCOMPARE(int(item->_httpResultCode), 500);
        QVERIFY(_server.clearFaults());

        QVERIFY(!folderIsLocked());
        QCOMPARE(unlocks().size(), 1);
        QVERIFY(!changes().contains(QStringLiteral("DELETE flag")));
        QVERIFY(!changes().contains(QStringLiteral("DELETE Secret")));
        QCOMPARE(e2eeState().value(QStringLiteral("encrypted")).toObject().value(QString::fromUtf8(_secretId)),
            QJsonValue(true));

        QCOMPARE(serverKind(QStringLiteral("Secret")), 2);
        QCOMPARE(serverKind(QStringLiteral("Secret/") + notesMangled), 1);
        QCOMPARE(serverKind(QStringLiteral("Secret/") + planMangled), 0);
        QCOMPARE(serverKind(QStringLiteral("Secret/") + subMangled), 0);
        QCOMPARE(metadataNames(), QStringList { QStringLiteral("notes.txt") });
        QCOMPARE(journalPaths(f()),
            (QStringList {
                QStringLiteral("Secret"), QStringLiteral("Secret/notes.txt"), QStringLiteral("plain.txt") }));
    }

    // Failures before any child is touched: nothing is deleted, the folder is not left locked, the failure is
    // reported and the metadata is untouched.
    void deleteEncryptedTopFolderFailsEarly_data()
    {
        QTest::addColumn<QJsonObject>("rule");
        QTest::newRow("lock refused") << faultRule(
            QStringLiteral("POST"), QStringLiteral("/lock/"), QStringLiteral("status"), 423);
        QTest::newRow("metadata upload fails")
            << faultRule(QStringLiteral("PUT"), QStringLiteral("/meta-data/"), QStringLiteral("status"));
        QTest::newRow("metadata fetch fails")
            << faultRule(QStringLiteral("GET"), QStringLiteral("/meta-data/"), QStringLiteral("status"));
    }

    void deleteEncryptedTopFolderFailsEarly()
    {
        QFETCH(QJsonObject, rule);
        QVERIFY(_server.addFault(rule));
        SyncFileItemPtr item;
        const auto status = deleteItem(QStringLiteral("Secret"), &item);
        QVERIFY(status != SyncFileItem::Success && status != SyncFileItem::NoStatus);
        QVERIFY(!item->_errorString.isEmpty());
        QVERIFY(_server.clearFaults());

        for (const auto &change : changes()) {
            QVERIFY2(!change.startsWith(QStringLiteral("DELETE Secret")), qPrintable(change));
        }
        QVERIFY(!folderIsLocked());
        QCOMPARE(metadataNames(),
            (QStringList { QStringLiteral("notes.txt"), QStringLiteral("plan.txt"), QStringLiteral("sub") }));
        QCOMPARE(journalPaths(f()).size(), 6);
    }

    // An encrypted top folder without children: no metadata is fetched, the flag is cleared and the folder
    // deleted.
    void deleteEmptyEncryptedTopFolder()
    {
        QByteArray vaultId;
        makeEncryptedFolder(QStringLiteral("Vault"), &vaultId);
        addRecord(QStringLiteral("Vault"), ROdidEnums::ItemTypeDirectory, QString(), vaultId);
        QVERIFY(_server.clearRequests());

        SyncFileItemPtr item;
        QCOMPARE(deleteItem(QStringLiteral("Vault"), &item), SyncFileItem::Success);
        QCOMPARE(changes(), (QStringList { QStringLiteral("DELETE flag"), QStringLiteral("DELETE Vault") }));
        QVERIFY(serverRequests(_server, { QStringLiteral("GET") }).isEmpty());
        QCOMPARE(serverKind(QStringLiteral("Vault")), 0);
        QVERIFY(!journalRecord(f(), QStringLiteral("Vault")).isValid());
        QCOMPARE(serverKind(QStringLiteral("Secret")), 2);
    }
};

QTEST_GUILESS_MAIN(TestEncryptedDelete)
#include "testencrypteddelete.moc"
