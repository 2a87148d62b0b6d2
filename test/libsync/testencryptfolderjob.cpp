// Making a folder end-to-end encrypted and rewriting an encrypted folder's metadata, against the test server:
// the requests that go out and in which order, the journal afterwards, what another client can read, and how
// refused flags, refused locks, failed uploads and failed unlocks end.

#include "encryptfolderjob.h"
#include "updatee2eefoldermetadatajob.h"

#include "corvelpropagator.h"
#include "discoverymoves.h"
#include "encryptedfoldermetadatahandler.h"
#include "encryptionhelper.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include "davjobtestutils.h"
#include "e2etestutils.h"
#include "encryptionapiscene.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace Quarn;
using namespace DavJobTest;

using Handler = EncryptedFolderMetadataHandler;
using ItemStatus = EncryptionStatusEnums::ItemEncryptionStatus;
using JournalStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;

namespace {

// Relative to the sync root and without slashes, as the journal keys it. Tests that need another
// form build it from this one, such as "/Secret" or "Sync/Secret".
const auto folderName = QStringLiteral("Secret");

using EncryptionFixture::method;
using EncryptionFixture::path;

// A parameter that is missing from the query gives an empty string, and a null QString compares
// equal to an empty one. That is why the tests can check "no abort was sent" by comparing with
// QString().
QString queryValue(const QJsonObject &entry, const QString &name)
{
    return QUrlQuery(entry.value(QStringLiteral("query")).toString()).queryItemValue(name);
}

// "PUT encrypted", "POST lock", "POST meta-data", "DELETE lock", ... for the end-to-end API requests.
QStringList apiSummary(const QList<QJsonObject> &log)
{
    QStringList result;
    // Captures the first path segment after the version, so a path ending in /api/v2/meta-data/17
    // gives "meta-data". The id is left out, which lets the expected lists be written as
    // constants. A path that does not match still adds an entry, the method followed by a space,
    // so an unexpected request makes the list comparison fail instead of vanishing.
    static const QRegularExpression endpoint(QStringLiteral("/api/v\\d/([a-z-]+)"));
    for (const auto &entry : log) {
        result << method(entry) + QLatin1Char(' ') + endpoint.match(path(entry)).captured(1);
    }
    return result;
}

} // namespace

// Each test prepares the server and the journal, clears the request log, runs one job to its
// finished signal and then compares four views: what the job reported, which requests went out,
// what the journal holds and what the server stores. The server, account, journal and keys are
// inherited members, so helpers and tests all work on the same ones.
class TestEncryptFolderJob : public EncryptionFixture::ApiScene
{
    Q_OBJECT

    // Creates the folder (and the folders above it) on the server; its file id.
    QByteArray makeServerFolder(const QString &rel)
    {
        // MKCOL creates a single level and fails if the parent is missing, so the path grows part
        // by part: "Sync/Secret" sends "Sync/" and then "Sync/Secret/". The replies are not looked
        // at, as a parent may exist already; a folder that could not be made shows up as an empty
        // id below.
        QString sofar;
        for (const auto &part : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            sofar += part + QLatin1Char('/');
            _server->request("MKCOL", _server->davUrl().resolved(QUrl(sofar)));
        }
        const auto reply = _server->request("PROPFIND", _server->davUrl().resolved(QUrl(rel)),
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:kq=\"http://kq.brelmont.org/ns\">"
            "<d:prop><kq:fileid/></d:prop></d:propfind>",
            { { "Depth", "0" } });
        // Matches the element whatever namespace prefix the server picks:
        // "<x:fileid>42</x:fileid>" gives "42". Without a match the result is an empty id.
        return QRegularExpression(QStringLiteral("fileid[^>]*>([^<]+)<"))
            .match(QString::fromUtf8(reply.body))
            .captured(1)
            .toUtf8();
    }

    // QVERIFY returns only from this helper when it fails; the calling test is marked as failed
    // but runs on. The etag is built from the id, so a later rewrite of the record, for example to
    // "_invalid_", can be told from the value set here.
    void writeFolderRecord(const QString &rel, const QByteArray &fileId, JournalStatus status)
    {
        SyncJournalFileRecord record;
        record._path = rel.toUtf8();
        record._type = ROdidEnums::ItemTypeDirectory;
        record._fileId = fileId;
        record._etag = "etag-" + fileId;
        record._e2eEncryptionStatus = status;
        QVERIFY(_journal->setFileRecord(record));
    }

    // Looking up a path that has no record succeeds and hands back an invalid record, so both the
    // return value and isValid() are tested. The result -1 then means "no record", the same -1
    // that the rows of journalRecordHandling use.
    JournalStatus journalStatus(const QString &rel)
    {
        SyncJournalFileRecord record;
        if (!_journal->getFileRecord(rel, &record) || !record.isValid()) {
            return JournalStatus(-1);
        }
        return record._e2eEncryptionStatus;
    }

    // The defaults describe a run that never finished. NotEncrypted is also what a failed run
    // reports, so signalCount is what tells the two apart: 0 for a timeout, 1 for a proper end.
    struct Outcome
    {
        int status = -1;
        ItemStatus encryptionStatus = ItemStatus::NotEncrypted;
        QString error;
        int signalCount = 0;
    };

    // Runs the job to its finished signal; the signal must come exactly once.
    Outcome runEncrypt(EncryptFolderJob &job)
    {
        // The spy must exist before start(), otherwise a signal emitted from within start() would
        // be missed and the wait below would run into its timeout.
        QSignalSpy finished(&job, &EncryptFolderJob::finished);
        job.start();
        // The QTRY macros contain a plain "return;", which does not compile in a function that
        // returns a value, so the wait sits in a void lambda. On a timeout that return leaves only
        // the lambda; the emptiness check that follows keeps constFirst() from being called on an
        // empty list.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 30000); }();
        if (finished.isEmpty()) {
            return {};
        }
        // anything still under way would show up as a second signal
        QCoreApplication::processEvents();
        // Takes the arguments of the first signal but the count of all of them, so a job that
        // finishes twice gives signalCount 2 and fails in the tests that compare it with 1.
        return { finished.constFirst().at(0).toInt(), finished.constFirst().at(1).value<ItemStatus>(),
            job.errorString(), int(finished.count()) };
    }

    // A fresh client of the same user (no journal): fetches the folder's document.
    std::unique_ptr<Handler> readAsSecondClient(const QString &rel, int *code)
    {
        // Uses a new account instead of _account and passes no journal, so whatever this reader
        // learns about the folder has to come from the server. That makes it a check of the stored
        // document and not of state the job left behind in the first client.
        auto handler
            = std::make_unique<Handler>(makeE2eAccount(), QStringLiteral("/") + rel, QStringLiteral("/"), nullptr, rel);
        QSignalSpy fetched(handler.get(), &Handler::fetchFinished);
        handler->fetchMetadata(Handler::FetchMode::NonEmptyMetadata);
        // Same lambda as in runEncrypt, for the same reason. A timeout is reported as -1000, which
        // is no HTTP status and so cannot be mistaken for an answer of the server; the tests
        // expect 200 before they touch the metadata.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty(), 30000); }();
        *code = fetched.isEmpty() ? -1000 : fetched.constFirst().at(0).toInt();
        return handler;
    }

    // Encrypts the folder Secret (record in the journal first) as the setup of a metadata update.
    QByteArray encryptedFolder()
    {
        // The record has to be written before the job runs: without one, and without a propagator,
        // the job ends in Error, as the row "outside a run nothing is created" shows. On success
        // the stored document has counter 1, so the next lock is expected to carry 2. An empty
        // return value means the setup failed, and callers check for it first.
        const auto id = makeServerFolder(folderName);
        writeFolderRecord(folderName, id, JournalStatus::NotEncrypted);
        EncryptFolderJob job(_account, _journal.get(), folderName, QString(), QStringLiteral("/"), id);
        const auto outcome = runEncrypt(job);
        if (outcome.status != EncryptFolderJob::Success) {
            qWarning() << "encrypting the folder failed:" << outcome.error;
            return {};
        }
        return id;
    }

    // Adds a file-drop entry for alice to the folder's stored document, as a dropping party would.
    bool addFileDrop(const QByteArray &id, const QString &fileName)
    {
        // The server state keeps each document as a JSON text inside the JSON state, keyed by file
        // id. It is therefore parsed a second time here and turned back into a string before it is
        // stored. A missing document parses to an empty object and ends the helper with false.
        const auto state = E2eTest::serverState(*_server);
        auto inner = QJsonDocument::fromJson(
            state.value(QStringLiteral("metadata")).toObject().value(QString::fromUtf8(id)).toString().toUtf8())
                         .object();
        if (inner.isEmpty()) {
            return false;
        }
        // This key and nonce protect only the entry that describes the file. The key, nonce and
        // tag inside fileObj belong to the contents of the dropped file; they are fixed 16-byte
        // fillers, since no test here downloads that file and only its name is checked.
        const auto dropKey = EncryptionHelper::generateRandom(16);
        const auto nonce = EncryptionHelper::generateRandom(16);
        const QJsonObject fileObj { { QStringLiteral("key"), QString::fromLatin1(QByteArray(16, 'K').toBase64()) },
            { QStringLiteral("filename"), fileName }, { QStringLiteral("mimetype"), QStringLiteral("text/plain") },
            { QStringLiteral("nonce"), QString::fromLatin1(QByteArray(16, 'I').toBase64()) },
            { QStringLiteral("authenticationTag"), QString::fromLatin1(QByteArray(16, 'T').toBase64()) } };
        // Filled by gzipThenEncryptData through a reference, so the entry below can be put
        // together only after that call. A reader needs this tag together with the nonce to
        // decrypt the entry.
        QByteArray tag;
        const auto cipher = EncryptionHelper::gzipThenEncryptData(
            dropKey, QJsonDocument(fileObj).toJson(QJsonDocument::Compact), nonce, tag);
        // the drop key for alice: RSA-OAEP with SHA-256 under her certificate, made by the openssl command
        QTemporaryDir tmp;
        QFile cert(tmp.filePath(QStringLiteral("cert.pem")));
        if (cipher.isEmpty() || !cert.open(QIODevice::WriteOnly) || cert.write(_keys.certificatePem) <= 0) {
            return false;
        }
        // Closing writes out what QFile still buffers. The openssl process opens the file by
        // itself and could otherwise find it empty or cut short.
        cert.close();
        QByteArray wrappedKey;
        // With neither -in nor -out given, pkeyutl reads the drop key from standard input and
        // writes the wrapped key to standard output. The relative name cert.pem depends on the
        // temporary directory that is passed along. The digests are spelled out because the
        // default for OAEP is SHA-1, and a key wrapped with another digest than the reader uses
        // cannot be unwrapped.
        if (E2eTest::openssl({ QStringLiteral("pkeyutl"), QStringLiteral("-encrypt"), QStringLiteral("-certin"),
                                 QStringLiteral("-inkey"), QStringLiteral("cert.pem"), QStringLiteral("-pkeyopt"),
                                 QStringLiteral("rsa_padding_mode:oaep"), QStringLiteral("-pkeyopt"),
                                 QStringLiteral("rsa_oaep_md:sha256"), QStringLiteral("-pkeyopt"),
                                 QStringLiteral("rsa_mgf1_md:sha256") },
                tmp.path(), &wrappedKey, dropKey)
                != 0
            || wrappedKey.isEmpty()) {
            return false;
        }
        // The wrapped key is listed under the user id alice, the user whose certificate wrapped
        // it. The name "drop-1" given to the entry matters later: once the job has moved the entry
        // among the files, it is expected as the file's encryptedFilename.
        const QJsonObject entry { { QStringLiteral("ciphertext"), QString::fromLatin1(cipher.toBase64()) },
            { QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64()) },
            { QStringLiteral("authenticationTag"), QString::fromLatin1(tag.toBase64()) },
            { QStringLiteral("users"),
                QJsonArray { QJsonObject { { QStringLiteral("userId"), QStringLiteral("alice") },
                    { QStringLiteral("encryptedFiledropKey"), QString::fromLatin1(wrappedKey.toBase64()) } } } } };
        inner.insert(QStringLiteral("filedrop"), QJsonObject { { QStringLiteral("drop-1"), entry } });
        return E2eTest::setServerState(*_server,
            QJsonObject { { QStringLiteral("metadata"),
                QJsonObject { { QString::fromUtf8(id),
                    QString::fromUtf8(QJsonDocument(inner).toJson(QJsonDocument::Compact)) } } } });
    }

    // Also false when no document is stored at all, because a missing id reads as an empty string.
    // The tests that expect false therefore read the folder with a second client too, which proves
    // that a document is still there.
    bool storedDocumentHasFileDrop(const QByteArray &id)
    {
        const auto doc = E2eTest::serverState(*_server)
                             .value(QStringLiteral("metadata"))
                             .toObject()
                             .value(QString::fromUtf8(id))
                             .toString();
        return QJsonDocument::fromJson(doc.toUtf8()).object().contains(QStringLiteral("filedrop"));
    }

    // Looks only for an entry under the id and not at its token, so a lock planted by a test for
    // somebody else counts as well.
    bool serverHoldsLock(const QByteArray &id)
    {
        return E2eTest::serverState(*_server).value(QStringLiteral("locks")).toObject().contains(QString::fromUtf8(id));
    }

    // Holds what one run of the update job needs for as long as the job lives. Members are
    // destroyed in reverse order, so both spies go before the propagator that owns the job they
    // watch.
    struct UpdateRun
    {
        DiscoveryMoves moves;
        std::unique_ptr<CorvelPropagator> propagator;
        SyncFileItemPtr item;
        UpdateE2eeFolderMetadataJob *job = nullptr;
        std::unique_ptr<QSignalSpy> finished;
        std::unique_ptr<QSignalSpy> adjusted;
        QSet<QString> bulkUploadBlackList;
    };

    void makeUpdateRun(UpdateRun &run)
    {
        run.propagator = std::make_unique<CorvelPropagator>(
            _account, _dir.path(), QStringLiteral("/"), _journal.get(), run.bulkUploadBlackList, run.moves);
        run.item = SyncFileItemPtr::create();
        run.item->_path = folderName;
        run.item->_type = ROdidEnums::ItemTypeDirectory;
        // Set for each update run, also where the stored document has no file drop.
        // updateOfCurrentFolderIsNoOp shows that the flag alone causes no rewrite; what the
        // fetched document contains decides.
        run.item->_isFileDropDetected = true;
        // the propagator owns its jobs
        run.job = new UpdateE2eeFolderMetadataJob(run.propagator.get(), run.item, folderName);
        run.finished = std::make_unique<QSignalSpy>(run.job, &UpdateE2eeFolderMetadataJob::finished);
        run.adjusted
            = std::make_unique<QSignalSpy>(run.job, &UpdateE2eeFolderMetadataJob::fileDropMetadataParsedAndAdjusted);
    }

    // Runs the job to its finished signal; the emitted status.
    SyncFileItem::Status runUpdate(UpdateRun &run)
    {
        // NoStatus stands for a run that broke the expected course: it could not be scheduled, it
        // never finished, or it finished more than once. The tests compare the result with Success
        // or FatalError, so each of these makes them fail.
        if (!run.job->scheduleSelfOrChild()) {
            return SyncFileItem::NoStatus;
        }
        // scheduled again while it runs: no second start
        if (!run.job->scheduleSelfOrChild()) {
            return SyncFileItem::NoStatus;
        }
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!run.finished->isEmpty(), 30000); }();
        QCoreApplication::processEvents();
        // Covers both a timeout, with count 0, and a second start or a repeated end, with count 2
        // or more. It also guards the constFirst() below.
        if (run.finished->count() != 1) {
            return SyncFileItem::NoStatus;
        }
        return run.finished->constFirst().at(0).value<SyncFileItem::Status>();
    }

private Q_SLOTS:
    // Runs once, so one server process and one set of keys serve all tests; what differs between
    // tests is set up in init().
    void initTestCase() { CHECKED(startServerAndKeys()); }

    void init()
    {
        // Qt Test calls init() before each test and before each row of a data-driven test. The
        // tests plant faults, locks and documents and never remove them, so they depend on this
        // reset to start from a clean server.
        QVERIFY(_server->reset());
        QVERIFY(E2eTest::enableServerE2ee(*_server));
        CHECKED(newAccount());
        openJournal(true);
    }

    // Qt Test calls this after a failed test too, so the account does not live on into the next
    // one.
    void cleanup() { dropAccount(); }

    // ---- making a folder encrypted ----

    // The whole sequence against the server: flag, lock with counter, stored document with signature, unlock
    // without rollback; then the journal marks the folder version 2 and another client reads the document.
    void encryptEmptyFolder_data()
    {
        // The path is relative to the account's files, while the journal path is relative to the
        // sync root. With the root "/Sync/" the same folder is "Sync/Secret" on the server and
        // "Secret" in the journal. An empty journal path means that the path itself is the journal
        // key, which works only if both are the same; "/Secret" with its leading slash needs the
        // separate one.
        QTest::addColumn<QString>("remoteRoot");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("journalPath");
        QTest::newRow("sync root at the top") << QStringLiteral("/") << folderName << QString();
        QTest::newRow("separate journal path") << QStringLiteral("/") << QStringLiteral("/") + folderName << folderName;
        QTest::newRow("sync root in a folder")
            << QStringLiteral("/Sync/") << QStringLiteral("Sync/") + folderName << folderName;
    }

    void encryptEmptyFolder()
    {
        QFETCH(QString, remoteRoot);
        QFETCH(QString, path);
        QFETCH(QString, journalPath);
        // Dropping the leading slash of the root gives the path that makeServerFolder expects: "/"
        // becomes "" and then "Secret", "/Sync/" becomes "Sync/" and then "Sync/Secret".
        const auto serverPath = remoteRoot.mid(1) + folderName;
        const auto id = makeServerFolder(serverPath);
        QVERIFY(!id.isEmpty());
        writeFolderRecord(folderName, id, JournalStatus::NotEncrypted);
        // Cleared after the setup, so the log compared below holds what the job itself sends.
        QVERIFY(_server->clearRequests());

        EncryptFolderJob job(_account, _journal.get(), path, journalPath, remoteRoot, id);
        const auto outcome = runEncrypt(job);
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.status, int(EncryptFolderJob::Success));
        QCOMPARE(outcome.encryptionStatus, ItemStatus::EncryptedMigratedV2_0);
        QCOMPARE(outcome.signalCount, 1);

        const auto log = apiRequests();
        QCOMPARE(apiSummary(log),
            QStringList({ QStringLiteral("PUT encrypted"), QStringLiteral("POST lock"),
                QStringLiteral("POST meta-data"), QStringLiteral("DELETE lock") }));
        // The local variable path from QFETCH hides the helper function of the same name, so the
        // function has to be reached through the global scope.
        QVERIFY(::path(log[0]).endsWith(QStringLiteral("encrypted/") + QString::fromUtf8(id)));
        // A new folder starts at counter 1. The same number must be in the stored document, which
        // the second client checks at the end of this test.
        QCOMPARE(header(log[1], QStringLiteral("X-BM-E2EE-COUNTER")), QByteArray("1"));
        const auto state = E2eTest::serverState(*_server);
        // Needed before the comparison that follows: a header that was not sent and a signature
        // that was not stored would both be empty and compare as equal.
        QCOMPARE(header(log[2], QStringLiteral("X-BM-E2EE-SIGNATURE")).isEmpty(), false);
        QCOMPARE(QString::fromUtf8(header(log[2], QStringLiteral("X-BM-E2EE-SIGNATURE"))),
            state.value(QStringLiteral("signatures")).toObject().value(QString::fromUtf8(id)).toString());
        // An unlock without the abort parameter keeps the uploaded document; the failure tests
        // expect abort=true instead, which drops it.
        QCOMPARE(queryValue(log[3], QStringLiteral("abort")), QString());
        QVERIFY(!serverHoldsLock(id));

        QCOMPARE(journalStatus(folderName), JournalStatus::EncryptedMigratedV2_0);

        // the server lists the folder as encrypted
        const auto listing = _server->request("PROPFIND", _server->davUrl().resolved(QUrl(serverPath)),
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:bm=\"http://bm.brelmont.org/ns\">"
            "<d:prop><bm:is-encrypted/></d:prop></d:propfind>",
            { { "Depth", "0" } });
        // The text match works with any namespace prefix, and on a failure the message shows the
        // whole reply.
        QVERIFY2(listing.body.contains("is-encrypted>1<"), listing.body.constData());

        // another client of the user decrypts the document: a top folder with no files and the user in it
        int code = 0;
        // Reads the document under its server path, since this reader knows nothing of the first
        // client's journal or of its sync root.
        const auto reader = readAsSecondClient(serverPath, &code);
        QCOMPARE(code, 200);
        const auto metadata = reader->folderMetadata();
        QVERIFY(metadata && metadata->isValid());
        QVERIFY(metadata->isVersion2AndUp());
        QVERIFY(metadata->files().isEmpty());
        QVERIFY(metadata->folderUsers().contains(QStringLiteral("alice")));
        QCOMPARE(metadata->counter(), quint64(1));
    }

    // A server with the older API: no counter and no signature, a version 1.2 document, and the folder
    // recorded so that this client reads its own document back.
    void encryptOnOlderServer()
    {
        // Replaces the capabilities that the account got in init(). They are read when the job
        // builds its requests, so this has to come before the job runs; the next test starts with
        // a new account and is not affected.
        _account->setCapabilities(E2eTest::e2eeCapabilities(QStringLiteral("1.2")));
        const auto id = makeServerFolder(folderName);
        writeFolderRecord(folderName, id, JournalStatus::NotEncrypted);
        QVERIFY(_server->clearRequests());

        EncryptFolderJob job(_account, _journal.get(), folderName, QString(), QStringLiteral("/"), id);
        const auto outcome = runEncrypt(job);
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.status, int(EncryptFolderJob::Success));
        QCOMPARE(outcome.encryptionStatus, ItemStatus::EncryptedMigratedV1_2);
        const auto log = apiRequests();
        QCOMPARE(apiSummary(log),
            QStringList({ QStringLiteral("PUT encrypted"), QStringLiteral("POST lock"),
                QStringLiteral("POST meta-data"), QStringLiteral("DELETE lock") }));
        // isNull() is stricter than isEmpty(): a header sent with an empty value would not do, it
        // has to be absent.
        QVERIFY(header(log[1], QStringLiteral("X-BM-E2EE-COUNTER")).isNull());
        QVERIFY(header(log[2], QStringLiteral("X-BM-E2EE-SIGNATURE")).isNull());
        QCOMPARE(journalStatus(folderName), JournalStatus::EncryptedMigratedV1_2);

        // The version 1.2 setting was made on _account, so the document is read back through this
        // account and its journal and not through readAsSecondClient, which makes an account of
        // its own.
        Handler handler(_account, folderName, QStringLiteral("/"), _journal.get(), folderName);
        QSignalSpy fetched(&handler, &Handler::fetchFinished);
        handler.fetchMetadata(Handler::FetchMode::NonEmptyMetadata);
        QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty(), 30000);
        QCOMPARE(fetched.constFirst().at(0).toInt(), 200);
        QVERIFY(!handler.folderMetadata()->isVersion2AndUp());
    }

    // Inside a sync run a folder without a record gets one (from the item) before it is marked; outside a run
    // nothing is created. A record already marked encrypted is left as it is.
    void journalRecordHandling_data()
    {
        // The states are plain ints because -1, for "no record", is not a value of the enum;
        // journalStatus() returns the same -1, so expected and actual values compare directly.
        QTest::addColumn<bool>("withPropagator");
        QTest::addColumn<int>("recordBefore");
        QTest::addColumn<int>("recordAfter");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // Compared as a whole with the job's error string, line break included, so a change of the
        // wording in the job has to be repeated here.
        const auto noMetadata = QStringLiteral("Could not generate the metadata for encryption, Unlocking the folder.\n"
                                               "This can be an issue with your OpenSSL libraries.");
        // -1: no record
        QTest::newRow("run creates the record")
            << true << -1 << int(JournalStatus::EncryptedMigratedV2_0) << int(EncryptFolderJob::Success) << QString();
        // without any encrypted folder in the journal there are no keys to build a document with
        QTest::newRow("outside a run nothing is created")
            << false << -1 << -1 << int(EncryptFolderJob::Error) << noMetadata;
        // The kept state is 1.2 although the same account marks folders as 2.0 in the other rows.
        // That difference is what shows the record was not written again.
        QTest::newRow("already encrypted record kept")
            << false << int(JournalStatus::EncryptedMigratedV1_2) << int(JournalStatus::EncryptedMigratedV1_2)
            << int(EncryptFolderJob::Success) << QString();
        QTest::newRow("plain record marked in a run")
            << true << int(JournalStatus::NotEncrypted) << int(JournalStatus::EncryptedMigratedV2_0)
            << int(EncryptFolderJob::Success) << QString();
    }

    void journalRecordHandling()
    {
        QFETCH(bool, withPropagator);
        QFETCH(int, recordBefore);
        QFETCH(int, recordAfter);
        QFETCH(int, status);
        QFETCH(QString, error);
        const auto id = makeServerFolder(folderName);
        if (recordBefore >= 0) {
            writeFolderRecord(folderName, id, JournalStatus(recordBefore));
        }
        SyncJournalFileRecord before;
        // Succeeds without a record as well and then leaves "before" invalid; it is compared only
        // in the row that has an encrypted record.
        QVERIFY(_journal->getFileRecord(folderName, &before));

        // Declared before the propagator that is built with them, so they are destroyed after it.
        QSet<QString> blackList;
        DiscoveryMoves moves;
        std::unique_ptr<CorvelPropagator> propagator;
        SyncFileItemPtr item;
        if (withPropagator) {
            propagator = std::make_unique<CorvelPropagator>(
                _account, _dir.path(), QStringLiteral("/"), _journal.get(), blackList, moves);
            item = SyncFileItemPtr::create();
            item->_path = folderName;
            item->_type = ROdidEnums::ItemTypeDirectory;
            item->_fileId = id;
            item->_etag = "etag-new";
        }
        QVERIFY(_server->clearRequests());
        EncryptFolderJob job(
            _account, _journal.get(), folderName, QString(), QStringLiteral("/"), id, propagator.get(), item);
        const auto outcome = runEncrypt(job);
        QCOMPARE(outcome.signalCount, 1);
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.error, error);
        QCOMPARE(int(journalStatus(folderName)), recordAfter);
        if (item) {
            // The item's status changes only where the record is made from the item: a row with -1
            // expects 2.0 there. Where a record existed, only the record is marked and the item
            // keeps its initial 0.
            QCOMPARE(item->_encryptionStatus, recordBefore < 0 ? ItemStatus::EncryptedMigratedV2_0 : ItemStatus(0));
        }
        if (recordBefore == int(JournalStatus::EncryptedMigratedV1_2)) {
            // not written again: everything as before
            SyncJournalFileRecord after;
            QVERIFY(_journal->getFileRecord(folderName, &after));
            QCOMPARE(after._etag, before._etag);
            QCOMPARE(after._e2eEncryptionStatus, before._e2eEncryptionStatus);
        }
        // the flag is set whatever the journal says
        QCOMPARE(apiSummary(apiRequests()).value(0), QStringLiteral("PUT encrypted"));
        // Reached only by the row without record and propagator. The flag request has gone out by
        // then, but the job gives up before the lock because it has no document to upload.
        if (status == EncryptFolderJob::Error) {
            // nothing was locked, so nothing is left locked
            QVERIFY(!apiSummary(apiRequests()).contains(QStringLiteral("POST lock")));
            QVERIFY(!serverHoldsLock(id));
        }
    }

    // The server refuses the flag (a folder with contents): the server's reason, and no lock or document.
    void flagRefused()
    {
        const auto id = makeServerFolder(folderName);
        // One plain file is enough to make the server refuse the flag. The 201 proves that the
        // file was really created; otherwise the folder would be empty and the job would succeed
        // for the wrong reason.
        QCOMPARE(
            _server->request("PUT", _server->davUrl().resolved(QUrl(folderName + QStringLiteral("/a.txt"))), "plain")
                .status,
            201);
        writeFolderRecord(folderName, id, JournalStatus::NotEncrypted);
        QVERIFY(_server->clearRequests());

        EncryptFolderJob job(_account, _journal.get(), folderName, QString(), QStringLiteral("/"), id);
        const auto outcome = runEncrypt(job);
        QCOMPARE(outcome.status, int(EncryptFolderJob::Error));
        QCOMPARE(outcome.encryptionStatus, ItemStatus::NotEncrypted);
        QCOMPARE(outcome.signalCount, 1);
        QCOMPARE(outcome.error, QStringLiteral("The folder is not empty, its encryption flag cannot be set"));
        // The list has to be complete, not just start this way: after the refusal nothing else may
        // be sent.
        QCOMPARE(apiSummary(apiRequests()), QStringList { QStringLiteral("PUT encrypted") });
        QCOMPARE(journalStatus(folderName), JournalStatus::NotEncrypted);
    }

    // Failures once the flag is set: the lock is held elsewhere, the document is refused, the unlock fails.
    // Each ends with Error and the reason, and no lock of ours stays on the server.
    void failuresAfterTheFlag_data()
    {
        // The failure name selects what is planted on the server; the other columns give the
        // reason and the full list of requests. The list ends where the job gives up: a refused
        // lock is followed by no DELETE, as there is no lock of its own to release, while a
        // refused document still has to be followed by one.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("requests");
        QTest::newRow("lock held elsewhere")
            << QStringLiteral("lock") << QStringLiteral("Error locking folder.")
            << QStringList { QStringLiteral("PUT encrypted"), QStringLiteral("POST lock") };
        QTest::newRow("document refused") << QStringLiteral("store") << QStringLiteral("Failed to upload metadata")
                                          << QStringList { QStringLiteral("PUT encrypted"), QStringLiteral("POST lock"),
                                                 QStringLiteral("POST meta-data"), QStringLiteral("DELETE lock") };
        QTest::newRow("unlock fails") << QStringLiteral("unlock")
                                      << QStringLiteral("Failed to unlock encrypted folder.")
                                      << QStringList { QStringLiteral("PUT encrypted"), QStringLiteral("POST lock"),
                                             QStringLiteral("POST meta-data"), QStringLiteral("DELETE lock") };
    }

    void failuresAfterTheFlag()
    {
        QFETCH(QString, failure);
        QFETCH(QString, error);
        QFETCH(QStringList, requests);
        const auto id = makeServerFolder(folderName);
        writeFolderRecord(folderName, id, JournalStatus::NotEncrypted);
        // The lock case uses real server state, a token the job does not know. The other two
        // inject a 500 with the body "{}", which holds no message, so the expected reasons are the
        // client's own texts.
        if (failure == QStringLiteral("lock")) {
            QVERIFY(E2eTest::setServerState(*_server,
                QJsonObject { { QStringLiteral("locks"),
                    QJsonObject { { QString::fromUtf8(id), QStringLiteral("someone-elses-token") } } } }));
        } else if (failure == QStringLiteral("store")) {
            QVERIFY(
                _server->addFault(statusRule(QStringLiteral("POST"), QStringLiteral(".*/meta-data/.*"), 500, "{}")));
        } else {
            QVERIFY(_server->addFault(statusRule(QStringLiteral("DELETE"), QStringLiteral(".*/lock/.*"), 500, "{}")));
        }
        QVERIFY(_server->clearRequests());

        EncryptFolderJob job(_account, _journal.get(), folderName, QString(), QStringLiteral("/"), id);
        const auto outcome = runEncrypt(job);
        QCOMPARE(outcome.status, int(EncryptFolderJob::Error));
        // Although the flag was accepted by the server in all three cases, the job reports the
        // folder as not encrypted.
        QCOMPARE(outcome.encryptionStatus, ItemStatus::NotEncrypted);
        QCOMPARE(outcome.error, error);
        QCOMPARE(outcome.signalCount, 1);
        const auto log = apiRequests();
        QCOMPARE(apiSummary(log), requests);
        if (failure == QStringLiteral("store")) {
            // the failed change is rolled back on the server
            QCOMPARE(queryValue(log.last(), QStringLiteral("abort")), QStringLiteral("true"));
            QVERIFY(!serverHoldsLock(id));
            QVERIFY(!E2eTest::serverState(*_server)
                         .value(QStringLiteral("metadata"))
                         .toObject()
                         .contains(QString::fromUtf8(id)));
        } else if (failure == QStringLiteral("lock")) {
            // The counter has to go out with the lock request even when the lock is then refused.
            // The emptiness check comes first because last() must not be called on an empty list.
            QVERIFY(!log.isEmpty() && !header(log.last(), QStringLiteral("X-BM-E2EE-COUNTER")).isEmpty());
        }
    }

    // ---- rewriting an encrypted folder's metadata ----

    // File-drop entries become files and the document is written again under a fresh lock; the folder is
    // listed again in a follow-up run. Another client then sees the dropped file among the folder's files.
    void updateMovesFileDropIntoFiles()
    {
        // The order counts: the folder needs a stored document before an entry can be added to it,
        // and the log is cleared last so that it holds only the update's requests.
        const auto id = encryptedFolder();
        QVERIFY(!id.isEmpty());
        QVERIFY(addFileDrop(id, QStringLiteral("dropped.txt")));
        QVERIFY(_server->clearRequests());

        UpdateRun run;
        makeUpdateRun(run);
        // A QPointer turns null when its object is deleted. The check at the end of the test thus
        // shows that the finished job is still alive and leaves its deletion to the propagator;
        // the raw pointer in run could not tell.
        const QPointer<UpdateE2eeFolderMetadataJob> guard(run.job);
        QCOMPARE(runUpdate(run), SyncFileItem::Success);
        QCOMPARE(run.item->_status, SyncFileItem::Success);
        QCOMPARE(run.item->_errorString, QString());
        QCOMPARE(run.adjusted->count(), 1);
        QVERIFY(run.propagator->_anotherSyncNeeded);

        const auto log = apiRequests();
        // An existing document is replaced with PUT, whereas the first one of a folder is sent
        // with POST. The GET comes before the lock because only the fetched document shows whether
        // there is anything to rewrite.
        QCOMPARE(apiSummary(log),
            QStringList({ QStringLiteral("GET meta-data"), QStringLiteral("POST lock"), QStringLiteral("PUT meta-data"),
                QStringLiteral("DELETE lock") }));
        // Encrypting the folder used counter 1, so the rewrite has to announce the next one.
        QCOMPARE(header(log[1], QStringLiteral("X-BM-E2EE-COUNTER")), QByteArray("2"));
        QCOMPARE(queryValue(log[3], QStringLiteral("abort")), QString());
        QVERIFY(!serverHoldsLock(id));
        QVERIFY(!storedDocumentHasFileDrop(id));

        // the folder is marked to be listed again
        SyncJournalFileRecord record;
        // The record was written with the etag "etag-" plus the file id. The value "_invalid_"
        // matches no etag of the server, so the next run sees the folder as changed and lists it
        // again.
        QVERIFY(_journal->getFileRecord(folderName, &record));
        QCOMPARE(record._etag, QByteArray("_invalid_"));

        int code = 0;
        const auto reader = readAsSecondClient(folderName, &code);
        QCOMPARE(code, 200);
        QVERIFY(reader->folderMetadata()->fileDropEntries().isEmpty());
        const auto files = reader->folderMetadata()->files();
        // Checked before first() is used, and it shows that the entry was moved exactly once.
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.first().originalFilename, QStringLiteral("dropped.txt"));
        QCOMPARE(files.first().encryptedFilename, QStringLiteral("drop-1"));
        QVERIFY(guard);
    }

    // Nothing to rewrite: a successful no-op that takes no lock.
    void updateOfCurrentFolderIsNoOp()
    {
        const auto id = encryptedFolder();
        QVERIFY(!id.isEmpty());
        QVERIFY(_server->clearRequests());

        UpdateRun run;
        makeUpdateRun(run);
        QCOMPARE(runUpdate(run), SyncFileItem::Success);
        QCOMPARE(run.item->_errorString, QString());
        // Even without a rewrite the item receives the encryption state read from the fetched
        // document.
        QCOMPARE(run.item->_encryptionStatus, ItemStatus::EncryptedMigratedV2_0);
        QCOMPARE(run.adjusted->count(), 0);
        QCOMPARE(apiSummary(apiRequests()), QStringList { QStringLiteral("GET meta-data") });
        QVERIFY(!serverHoldsLock(id));
    }

    // Failures of the rewrite: the document refused (rolled back, the drop still there), the lock held
    // elsewhere, the unlock failing after the write, the fetch failing. Each is a FatalError with its reason.
    void updateFailures_data()
    {
        // dropKept tells whether the stored document still has its file drop afterwards. It
        // depends on whether the PUT got through: only a failing unlock comes after a successful
        // write, so that is the only row with false.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<bool>("dropKept");
        QTest::newRow("document refused") << QStringLiteral("upload") << QStringLiteral("Failed to upload metadata")
                                          << QStringList { QStringLiteral("GET meta-data"), QStringLiteral("POST lock"),
                                                 QStringLiteral("PUT meta-data"), QStringLiteral("DELETE lock") }
                                          << true;
        QTest::newRow("lock held elsewhere")
            << QStringLiteral("lock") << QStringLiteral("Error locking folder.")
            << QStringList { QStringLiteral("GET meta-data"), QStringLiteral("POST lock") } << true;
        QTest::newRow("unlock fails") << QStringLiteral("unlock")
                                      << QStringLiteral("Failed to unlock encrypted folder.")
                                      << QStringList { QStringLiteral("GET meta-data"), QStringLiteral("POST lock"),
                                             QStringLiteral("PUT meta-data"), QStringLiteral("DELETE lock") }
                                      << false;
        QTest::newRow("fetch fails") << QStringLiteral("fetch") << QStringLiteral("Error fetching metadata.")
                                     << QStringList { QStringLiteral("GET meta-data") } << true;
    }

    void updateFailures()
    {
        QFETCH(QString, failure);
        QFETCH(QString, error);
        QFETCH(QStringList, requests);
        QFETCH(bool, dropKept);
        const auto id = encryptedFolder();
        QVERIFY(!id.isEmpty());
        QVERIFY(addFileDrop(id, QStringLiteral("dropped.txt")));
        // The fault is added after encryptedFolder() because that setup locks, stores and unlocks
        // as well; a fault on DELETE planted earlier would break it before the update starts.
        if (failure == QStringLiteral("upload")) {
            QVERIFY(_server->addFault(statusRule(QStringLiteral("PUT"), QStringLiteral(".*/meta-data/.*"), 500, "{}")));
        } else if (failure == QStringLiteral("lock")) {
            QVERIFY(E2eTest::setServerState(*_server,
                QJsonObject { { QStringLiteral("locks"),
                    QJsonObject { { QString::fromUtf8(id), QStringLiteral("someone-elses-token") } } } }));
        } else if (failure == QStringLiteral("unlock")) {
            QVERIFY(_server->addFault(statusRule(QStringLiteral("DELETE"), QStringLiteral(".*/lock/.*"), 500, "{}")));
        } else {
            QVERIFY(_server->addFault(statusRule(QStringLiteral("GET"), QStringLiteral(".*/meta-data/.*"), 500, "{}")));
        }
        QVERIFY(_server->clearRequests());

        UpdateRun run;
        makeUpdateRun(run);
        QCOMPARE(runUpdate(run), SyncFileItem::FatalError);
        QCOMPARE(run.item->_errorString, error);
        const auto log = apiRequests();
        QCOMPARE(apiSummary(log), requests);
        QCOMPARE(storedDocumentHasFileDrop(id), dropKept);
        // whatever failed, another client still decrypts the folder, with the drop or with the file
        int code = 0;
        // This reader sends its own GET for the metadata and expects 200 in the "fetch fails" row
        // too. That works only if the planted fault is used up by the single GET of the job.
        const auto reader = readAsSecondClient(folderName, &code);
        QCOMPARE(code, 200);
        // The dropped file must be in exactly one place: with dropKept true there is one entry and
        // no file, with false no entry and one file. Neither a loss nor a double would pass.
        QCOMPARE(reader->folderMetadata()->fileDropEntries().size(), dropKept ? 1 : 0);
        QCOMPARE(reader->folderMetadata()->files().size(), dropKept ? 0 : 1);
        if (failure == QStringLiteral("upload")) {
            QCOMPARE(run.item->_status, SyncFileItem::FatalError);
            // The last request is the unlock, and abort=true asks the server to discard the
            // change. Together with the kept drop above, this shows that the old document is still
            // the valid one.
            QCOMPARE(queryValue(log.last(), QStringLiteral("abort")), QStringLiteral("true"));
            QVERIFY(!serverHoldsLock(id));
            // listed again next time, even after the failure
            QVERIFY(run.propagator->_anotherSyncNeeded);
        }
        // The signal stands for a document that was parsed and adjusted, so it must not come when
        // nothing could be fetched.
        if (failure == QStringLiteral("fetch")) {
            QCOMPARE(run.adjusted->count(), 0);
        }
    }

    // A folder whose document is missing on the server is not given a fresh one: that would orphan its files.
    void updateWithoutDocument()
    {
        const auto id = encryptedFolder();
        QVERIFY(!id.isEmpty());
        // A default QJsonValue is null, and setting the id to null takes the document out of the
        // server's state. The flag and the journal record stay, so to the client the folder still
        // counts as encrypted.
        QVERIFY(E2eTest::setServerState(*_server,
            QJsonObject { { QStringLiteral("metadata"), QJsonObject { { QString::fromUtf8(id), QJsonValue() } } } }));
        QVERIFY(_server->clearRequests());

        UpdateRun run;
        makeUpdateRun(run);
        QCOMPARE(runUpdate(run), SyncFileItem::FatalError);
        QCOMPARE(run.item->_errorString, QStringLiteral("Error fetching metadata."));
        QCOMPARE(apiSummary(apiRequests()), QStringList { QStringLiteral("GET meta-data") });
        // Still no entry after the run: the job has not stored a new, empty document in place of
        // the missing one.
        QVERIFY(!E2eTest::serverState(*_server)
                     .value(QStringLiteral("metadata"))
                     .toObject()
                     .contains(QString::fromUtf8(id)));
    }

    // Without a record of the encrypted top folder the job ends before asking the server anything.
    void updateWithoutTopFolderRecord()
    {
        // The folder exists on the server, but no record is written for it, unlike in
        // encryptedFolder().
        makeServerFolder(folderName);
        QVERIFY(_server->clearRequests());
        UpdateRun run;
        makeUpdateRun(run);
        QCOMPARE(runUpdate(run), SyncFileItem::FatalError);
        QCOMPARE(run.item->_errorString, QStringLiteral("Failed to update folder metadata."));
        QVERIFY(apiRequests().isEmpty());
        // finished for good
        QCOMPARE(run.job->scheduleSelfOrChild(), true);
        // Scheduling the finished job again is accepted but starts nothing, so the count stays at
        // 1. A second signal would report the same item twice.
        QCOMPARE(run.finished->count(), 1);
    }
};

// Runs on a QCoreApplication, so no display is needed, while the event loop that the jobs and the
// waits rely on is there. The moc file is included below because the Q_OBJECT class is declared in
// a source file and not in a header.
QTEST_GUILESS_MAIN(TestEncryptFolderJob)
#include "testencryptfolderjob.moc"
