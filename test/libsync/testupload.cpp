// Uploads through the propagator against the test server: one PUT with its exact headers, the old chunk names
// and their resume, chunk folders with their resume after a stop, answers that come later, the server's refusals
// (507, 412, 423), lock tokens, the reset of failing uploads and the clean-up of abandoned chunk folders; and the
// pieces below them (upload device, chunk names and sizes, time-outs).

#include "account.h"
#include "bandwidthmanager.h"
#include "creds/httpcredentials.h"
#include "curlreply.h"
#include "discoverymoves.h"
#include "filesystem.h"
#include "networkjobs.h"
#include "propagateupload.h"
#include "propagationrun.h"
#include "quietaccount.h"
#include "sentbytesdigest.h"
#include "syncengine.h"
#include "syncfixture.h"
#include "testcertificates.h"
#include "testproxy.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHstsPolicy>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

namespace {

// The headers of the upload protocol; everything else on a request is the access manager's.
const QStringList protocolHeaders
    = { QStringLiteral("content-type"), QStringLiteral("x-kq-mtime"), QStringLiteral("kq-total-length"),
          QStringLiteral("kq-chunk-size"), QStringLiteral("kq-chunked"), QStringLiteral("kq-checksum"),
          QStringLiteral("if-match"), QStringLiteral("if"), QStringLiteral("kq-lazyops"), QStringLiteral("kq-conflict"),
          QStringLiteral("kq-conflictinitialbasepath"), QStringLiteral("kq-conflictbasefileid"),
          QStringLiteral("kq-conflictbasemtime"), QStringLiteral("kq-conflictbaseetag"), QStringLiteral("destination"),
          QStringLiteral("kq-chunk-offset"), QStringLiteral("e2e-token"), QStringLiteral("if-none-match"),
          QStringLiteral("overwrite") };

QByteArray sha1(const QByteArray &data)
{
    return "SHA1:" + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

QByteArray content(int size, char seed = 'a')
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        data[i] = static_cast<char>(seed + (i * 7 + i / 13) % 26);
    }
    return data;
}

// Counts, while it lives, the checksum computations started on files whose path ends with a name: how often the
// client reads such a file for a checksum (the checksum thread says so on its debug line).
class ChecksumComputations
{
public:
    explicit ChecksumComputations(const QString &fileName)
        : _fileName(fileName)
    {
        instance = this;
        _previous = qInstallMessageHandler(&ChecksumComputations::handle);
        // Whatever the rules of the environment say about debug lines. The filter runs on every category as it is
        // installed: the one it defers to is known first.
        _previousFilter = QLoggingCategory::installFilter(nullptr);
        QLoggingCategory::installFilter(&ChecksumComputations::filter);
    }
    ~ChecksumComputations()
    {
        QLoggingCategory::installFilter(_previousFilter);
        qInstallMessageHandler(_previous);
        instance = nullptr;
    }
    Q_DISABLE_COPY_MOVE(ChecksumComputations)

    int count() const { return _count.loadRelaxed(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (qstrcmp(context.category, "brelmont.sync.checksums") == 0 && message.startsWith(u"Computing")
            && message.contains(QLatin1Char('/') + instance->_fileName + QLatin1Char('"'))) {
            instance->_count.fetchAndAddRelaxed(1);
        }
        if (type != QtDebugMsg) {
            instance->_previous(type, context, message);
        }
    }

    static void filter(QLoggingCategory *category)
    {
        instance->_previousFilter(category);
        if (qstrcmp(category->categoryName(), "brelmont.sync.checksums") == 0) {
            category->setEnabled(QtDebugMsg, true);
        }
    }

    static inline ChecksumComputations *instance = nullptr;
    QString _fileName;
    QtMessageHandler _previous = nullptr;
    QLoggingCategory::CategoryFilter _previousFilter = nullptr;
    QAtomicInt _count;
};

// Password credentials that never ask anybody, with the client certificate the user may have picked.
class TlsCredentials : public QuietCredentials
{
public:
    using QuietCredentials::QuietCredentials;
    void setClientCertificate(const QSslCertificate &certificate, const QSslKey &key)
    {
        _clientSslCertificate = certificate;
        _clientSslKey = key;
    }
};

// (offset, length) of the pieces of a body
using Pieces = QList<QPair<int, int>>;

struct Request
{
    QString method;
    QString path;
    QMap<QString, QString> headers; // protocol headers only, lower-case names
    QString status;
};

// Whether this process holds a descriptor on the file at canonicalPath.
bool descriptorOpenOn(const QString &canonicalPath)
{
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    const auto entries = descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    return std::any_of(entries.cbegin(), entries.cend(),
        [&](const QString &entry) { return QFile::symLinkTarget(descriptors.filePath(entry)) == canonicalPath; });
}

} // namespace

class TestUpload : public QObject
{
    Q_OBJECT

    BrelmontTestServer _server;
    std::unique_ptr<SyncFixture> _f;

    // HTTPS servers with the server's self-signed certificate, one of them taking only clients with a certificate
    // of the CA made in _certDir; started when a test needs them
    std::unique_ptr<BrelmontTestServer> _tlsServer;
    std::unique_ptr<BrelmontTestServer> _clientCertTlsServer;
    QTemporaryDir _certDir;
    QSslCertificate _clientCertificate;
    QSslKey _clientKey;

    struct Outcome
    {
        SyncFileItem::Status status = SyncFileItem::NoStatus;
        QMap<QString, SyncFileItemPtr> items;
        // the items as they were when they were reported
        QMap<QString, SyncFileItem> reported;
        bool anotherSyncNeeded = false;
        int insufficientRemoteStorage = 0;
        QHash<QString, qint64> folderQuota;
        bool finished = false;
    };

    // how often the propagator's net looks for stalled jobs in run(); its own default when zero
    std::chrono::milliseconds _idleNetInterval { 0 };

    // listsChecksumTypes: whether the server names the checksum types it takes (SHA1); it prefers SHA1 either way
    void setCapabilities(bool chunkingNg, const QVariantList &resetCodes = {}, bool listsChecksumTypes = true)
    {
        QVariantMap dav { { QStringLiteral("chunking"), chunkingNg ? QStringLiteral("1.0") : QString() } };
        if (!resetCodes.isEmpty()) {
            dav.insert(QStringLiteral("httpErrorCodesThatResetFailingChunkedUploads"), resetCodes);
        }
        QVariantMap checksums { { QStringLiteral("preferredUploadType"), QStringLiteral("SHA1") } };
        if (listsChecksumTypes) {
            checksums.insert(QStringLiteral("supportedTypes"), QStringList { QStringLiteral("SHA1") });
        }
        _f->account()->setCapabilities({ { QStringLiteral("dav"), dav }, { QStringLiteral("checksums"), checksums } });
    }

    // The job the propagator will make for an upload once it builds them itself.
    static PropagateItemJob *uploadJob(CorvelPropagator *p, const SyncFileItemPtr &item)
    {
        if (item->_direction != SyncFileItem::Up || item->isDirectory()) {
            return nullptr;
        }
        PropagateUploadFileCommon *job = nullptr;
        if (item->_size > p->syncOptions()._chunkSize && p->account()->capabilities().chunkingNg()) {
            job = new PropagateUploadFileNG(p, item);
        } else {
            job = new PropagateUploadFileV1(p, item);
        }
        job->setDeleteExisting(item->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE);
        return job;
    }

    SyncFileItemPtr uploadItem(
        const QString &path, ROdidEnums::SyncInstructions instruction = ROdidEnums::RODID_INSTRUCTION_NEW)
    {
        auto item = SyncFileItemPtr::create();
        item->_path = path;
        item->_type = ROdidEnums::ItemTypeFile;
        item->_direction = SyncFileItem::Up;
        item->_instruction = instruction;
        item->_size = FileSystem::getSize(_f->localPath(path));
        item->_modtime = FileSystem::getModTime(_f->localPath(path));
        return item;
    }

    // Runs one propagation of the items; during() may act once the run has started.
    Outcome run(const SyncFileItemVector &items, const std::function<void(CorvelPropagator &)> &during = {})
    {
        QSet<QString> bulkBlackList;
        DiscoveryMoves moves;
        CorvelPropagator propagator(
            _f->account(), _f->localRoot(), _f->remoteRoot(), &_f->journal(), bulkBlackList, moves);
        propagator.setSyncOptions(_f->options());
        propagator.setJobFactory(&TestUpload::uploadJob);
        if (_idleNetInterval.count() > 0) {
            propagator.setIdleNetInterval(_idleNetInterval);
        }
        Outcome outcome;
        connect(&propagator, &CorvelPropagator::itemCompleted, this, [&outcome](const SyncFileItemPtr &item) {
            outcome.items.insert(item->_path, item);
            outcome.reported.insert(item->_path, *item);
        });
        connect(&propagator, &CorvelPropagator::insufficientRemoteStorage, this,
            [&outcome] { ++outcome.insufficientRemoteStorage; });
        const auto status = PropagationTest::startAndWait(propagator, items, during);
        outcome.finished = status.has_value();
        if (outcome.finished) {
            outcome.status = *status;
        }
        outcome.anotherSyncNeeded = propagator._anotherSyncNeeded;
        outcome.folderQuota = propagator._folderQuota;
        return outcome;
    }

    QList<Request> requests(const QString &method = QString())
    {
        QList<Request> list;
        const auto entries = _server.requests();
        for (const auto &value : entries) {
            const auto entry = value.toObject();
            Request request;
            request.method = entry.value(QStringLiteral("method")).toString();
            if (!method.isEmpty() && request.method != method) {
                continue;
            }
            request.path = entry.value(QStringLiteral("decoded_path")).toString();
            const auto headers = entry.value(QStringLiteral("headers")).toObject();
            for (auto it = headers.begin(); it != headers.end(); ++it) {
                if (protocolHeaders.contains(it.key().toLower())) {
                    request.headers.insert(it.key().toLower(), it.value().toString());
                }
            }
            const auto status = entry.value(QStringLiteral("status"));
            request.status = status.isString() ? status.toString() : QString::number(status.toInt());
            list << request;
        }
        return list;
    }

    // "METHOD path" of every request, with the user's files root and upload folder shortened.
    QStringList requestLines(const QString &transferId = QString())
    {
        QStringList lines;
        const auto all = requests();
        for (const auto &request : all) {
            QString path = request.path;
            path.replace(QStringLiteral("/remote.php/dav/files/alice/Sync/"), QString());
            if (!transferId.isEmpty()) {
                path.replace(QStringLiteral("/remote.php/dav/uploads/alice/") + transferId, QStringLiteral("<folder>"));
            }
            lines << request.method + QLatin1Char(' ') + path;
        }
        return lines;
    }

    // The HTTPS test server; with client certificates, the one that demands them (with a client CA and a client
    // certificate and key made with the openssl command first).
    BrelmontTestServer *tlsServer(bool clientCertificates)
    {
        auto &server = clientCertificates ? _clientCertTlsServer : _tlsServer;
        if (server) {
            return server.get();
        }
        BrelmontTestServer::Options options;
        options.https = true;
        if (clientCertificates) {
            if (!_certDir.isValid()) {
                qWarning() << "no folder for certificates";
                return nullptr;
            }
            QString error = TestCertificates::makeCa(_certDir.path(), QStringLiteral("Upload CA"));
            if (error.isEmpty()) {
                error = TestCertificates::makeClientCertificate(_certDir.path(), QStringLiteral("upload-client"));
            }
            if (!error.isEmpty()) {
                qWarning() << error;
                return nullptr;
            }
            _clientCertificate = QSslCertificate(
                TestCertificates::fileContents(_certDir.filePath(QStringLiteral("upload-client.pem"))));
            _clientKey = QSslKey(
                TestCertificates::fileContents(_certDir.filePath(QStringLiteral("upload-client-key.pem"))), QSsl::Ec);
            if (_clientCertificate.isNull() || _clientKey.isNull()) {
                qWarning() << "cannot read the client certificate and key";
                return nullptr;
            }
            options.clientCaFile = _certDir.filePath(QStringLiteral("ca.pem"));
            options.clientCertificate = _clientCertificate;
            options.clientKey = _clientKey;
        }
        auto started = std::make_unique<BrelmontTestServer>(options);
        if (!started->start()) {
            qWarning() << started->errorString();
            return nullptr;
        }
        server = std::move(started);
        return server.get();
    }

    // An account of alice on a server; its certificate decisions go to handler.
    static AccountPtr accountOf(const QUrl &url, AbstractSslErrorHandler *handler = nullptr,
        const QSslCertificate &clientCertificate = QSslCertificate(), const QSslKey &clientKey = QSslKey())
    {
        auto account = Account::create();
        account->setUrl(url);
        auto *credentials = new TlsCredentials(QStringLiteral("alice"), QStringLiteral("secret"));
        if (!clientCertificate.isNull()) {
            credentials->setClientCertificate(clientCertificate, clientKey);
        }
        account->setCredentials(credentials);
        account->setDavUser(QStringLiteral("alice"));
        if (handler) {
            account->setSslErrorHandler(handler);
        }
        return account;
    }

    // A PUT of data from a local file to the root of alice's files on server, started; nullptr when it cannot be.
    PUTFileJob *startPut(
        const AccountPtr &account, BrelmontTestServer &server, const QString &name, const QByteArray &data)
    {
        if (!_f->writeLocal(name, data)) {
            return nullptr;
        }
        auto *device = new UploadDevice(_f->localPath(name), 0, data.size(), nullptr);
        if (!device->open(QIODevice::ReadOnly)) {
            delete device;
            return nullptr;
        }
        auto *job = new PUTFileJob(account, server.davUrl().resolved(QUrl(name)), device, {}, 0);
        job->start();
        return job;
    }

    QByteArray remoteContent(const QString &path)
    {
        const auto reply = _server.request("GET", _f->remoteUrl(path));
        return reply.status == 200 ? reply.body : QByteArray("<missing>");
    }

    // The server's etag (without quotes) and file id of a path of the sync folder.
    QPair<QByteArray, QByteArray> remoteIdentity(const QString &path)
    {
        const auto reply = _server.request("PROPFIND", _f->remoteUrl(path),
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:k=\"http://kq.brelmont.org/ns\"><d:prop>"
            "<d:getetag/><k:id/></d:prop></d:propfind>",
            { { "Depth", "0" } });
        const QString body = QString::fromUtf8(reply.body);
        const auto etag = QRegularExpression(QStringLiteral("getetag>(?:&quot;|\")([^&\"<]+)")).match(body).captured(1);
        const auto id = QRegularExpression(QStringLiteral(":id>([^<]+)<")).match(body).captured(1);
        return { etag.toUtf8(), id.toUtf8() };
    }

    QJsonObject uploadsOnServer()
    {
        return QJsonDocument::fromJson(_server.request("GET", _server.url(QStringLiteral("__control/uploads"))).body)
            .object();
    }

    QString serverJob(const QJsonArray &script)
    {
        const auto reply = _server.request("POST", _server.url(QStringLiteral("__control/jobs")),
            QJsonDocument(QJsonObject { { QStringLiteral("user"), QStringLiteral("alice") },
                              { QStringLiteral("script"), script } })
                .toJson(),
            { { "Content-Type", "application/json" } });
        return QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("path")).toString();
    }

    void verifyJournalMatchesServer(const QString &path)
    {
        SyncJournalFileRecord record;
        QVERIFY(_f->journal().getFileRecord(path, &record));
        QVERIFY2(record.isValid(), qPrintable(path));
        const auto identity = remoteIdentity(path);
        QCOMPARE(record._etag, identity.first);
        QCOMPARE(record._fileId, identity.second);
        QVERIFY(!_f->journal().getUploadInfo(path)._valid);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
    }

    void init()
    {
        _f = std::make_unique<SyncFixture>(_server);
        QCOMPARE(_f->setUp(), QString());
        setCapabilities(false);
    }

    void cleanup()
    {
        _idleNetInterval = {};
        _server.clearFaults();
        _f.reset();
        qunsetenv("CORVEL_LAZYOPS");
    }

    // ---- one PUT ---------------------------------------------------------------------------------------------

    void singlePutHeaders_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("new file") << QStringLiteral("new");
        QTest::newRow("changed file: If-Match") << QStringLiteral("changed");
        QTest::newRow("placeholder etag") << QStringLiteral("empty_etag");
        QTest::newRow("folder replaced: DELETE first, no If-Match") << QStringLiteral("typechange");
        // the PUT follows the DELETE's answer at once, while the event loop has yet to delete the DELETE's job
        QTest::newRow("folder replaced, checksum known: DELETE first, no If-Match")
            << QStringLiteral("typechange-checksum");
        QTest::newRow("conflict copy and lazy ops") << QStringLiteral("conflict");
    }

    void singlePutHeaders()
    {
        QFETCH(QString, kind);
        const QByteArray data = "hello upload";
        QVERIFY(_f->writeLocal(QStringLiteral("a b.txt"), data));
        auto item = uploadItem(QStringLiteral("a b.txt"));

        QMap<QString, QString> expected {
            { QStringLiteral("content-type"), QStringLiteral("application/octet-stream") },
            { QStringLiteral("x-kq-mtime"), QString::number(SyncFixture::defaultMtime) },
            { QStringLiteral("kq-total-length"), QString::number(data.size()) },
            { QStringLiteral("kq-chunk-size"), QString::number(_f->options()._chunkSize) },
            { QStringLiteral("kq-checksum"), QString::fromLatin1(sha1(data)) },
        };
        QStringList expectedLines { QStringLiteral("PUT a b.txt") };
        if (kind == QLatin1String("changed")) {
            QVERIFY(_f->putRemote(QStringLiteral("a b.txt"), "old"));
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_SYNC;
            item->_etag = remoteIdentity(QStringLiteral("a b.txt")).first;
            expected.insert(
                QStringLiteral("if-match"), QLatin1Char('"') + QString::fromUtf8(item->_etag) + QLatin1Char('"'));
        } else if (kind == QLatin1String("empty_etag")) {
            QVERIFY(_f->putRemote(QStringLiteral("a b.txt"), "old"));
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_SYNC;
            item->_etag = "empty_etag";
        } else if (kind.startsWith(QLatin1String("typechange"))) {
            QVERIFY(_f->mkRemoteDir(QStringLiteral("a b.txt")));
            if (kind.endsWith(QLatin1String("checksum"))) {
                item->_checksumHeader = sha1(data);
            }
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE;
            item->_etag = remoteIdentity(QStringLiteral("a b.txt")).first;
            expectedLines.prepend(QStringLiteral("DELETE a b.txt"));
        } else if (kind == QLatin1String("conflict")) {
            qputenv("CORVEL_LAZYOPS", "1");
            ConflictRecord conflict;
            conflict._path = "a b.txt";
            conflict._baseFileId = "00000042ocinstance";
            conflict._initialBasePath = "a.txt";
            _f->journal().setConflictRecord(conflict);
            expected.insert(QStringLiteral("kq-lazyops"), QStringLiteral("true"));
            expected.insert(QStringLiteral("kq-conflict"), QStringLiteral("1"));
            expected.insert(QStringLiteral("kq-conflictbasefileid"), QStringLiteral("00000042ocinstance"));
            expected.insert(QStringLiteral("kq-conflictinitialbasepath"), QStringLiteral("a.txt"));
        }
        if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW) {
            expected.insert(QStringLiteral("if-none-match"), QStringLiteral("*"));
        }
        QVERIFY(_server.clearRequests());

        const auto outcome = run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.items.value(QStringLiteral("a b.txt"))->_status, SyncFileItem::Success);
        QCOMPARE(requestLines(), expectedLines);
        QCOMPARE(requests(QStringLiteral("PUT")).first().headers, expected);
        QCOMPARE(remoteContent(QStringLiteral("a b.txt")), data);
        verifyJournalMatchesServer(QStringLiteral("a b.txt"));
        SyncJournalFileRecord record;
        _f->journal().getFileRecord(QStringLiteral("a b.txt"), &record);
        QCOMPARE(record._checksumHeader, sha1(data));
        QCOMPARE(record._modtime, SyncFixture::defaultMtime);
    }

    // A file new here that reached the server meanwhile under the same name (from another device, or an upload
    // of an earlier start that the server applied late) is not replaced, by one PUT or by a chunk folder's MOVE:
    // the server keeps its version, the upload ends softly, and the next run finds both.
    void newFileThatReachedTheServerMeanwhile_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("one PUT") << false;
        QTest::newRow("chunk folder") << true;
    }

    void newFileThatReachedTheServerMeanwhile()
    {
        QFETCH(bool, chunked);
        if (chunked) {
            setCapabilities(true);
            _f->options()._chunkSize = 1000;
            _f->options()._targetChunkUploadDuration = 0;
        }
        const QByteArray data = content(chunked ? 2500 : 100);
        QVERIFY(_f->writeLocal(QStringLiteral("n.bin"), data));
        auto item = uploadItem(QStringLiteral("n.bin"));
        QVERIFY(_f->putRemote(QStringLiteral("n.bin"), "theirs"));
        const auto outcome = run({ item });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.items.value(QStringLiteral("n.bin"))->_status, SyncFileItem::SoftError);
        QCOMPARE(outcome.items.value(QStringLiteral("n.bin"))->_httpResultCode, 412);
        QCOMPARE(remoteContent(QStringLiteral("n.bin")), QByteArray("theirs"));
        SyncJournalFileRecord record;
        QVERIFY(!_f->journal().getFileRecord(QStringLiteral("n.bin"), &record) || !record.isValid());
    }

    // The last checks before the bytes go out: a file changed too recently or grown since discovery waits for
    // the next sync; a time far in the future and an existing file that grew do not hold the upload back.
    void finalChecks_data()
    {
        QTest::addColumn<qint64>("mtimeFromNow");
        QTest::addColumn<int>("sizeSeenByDiscovery");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<int>("status");
        QTest::newRow("changed too recently") << qint64(-1) << 0 << false << int(SyncFileItem::SoftError);
        QTest::newRow("time far in the future") << qint64(15) << 0 << false << int(SyncFileItem::Success);
        QTest::newRow("new file grew") << qint64(-3600) << -1 << false << int(SyncFileItem::SoftError);
        QTest::newRow("existing file grew") << qint64(-3600) << -1 << true << int(SyncFileItem::Success);
    }

    void finalChecks()
    {
        QFETCH(qint64, mtimeFromNow);
        QFETCH(int, sizeSeenByDiscovery);
        QFETCH(bool, existing);
        QFETCH(int, status);
        const auto restore = qScopeGuard([] { SyncEngine::minimumFileAgeForUpload = {}; });
        // a minute: "too recent" must not depend on how fast the machine gets from writing the file to the upload
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(60000);
        const QByteArray data = "grown content";
        QVERIFY(_f->writeLocal(QStringLiteral("c.txt"), data, QDateTime::currentSecsSinceEpoch() + mtimeFromNow));
        if (existing) {
            QVERIFY(_f->putRemote(QStringLiteral("c.txt"), "old"));
        }
        auto item = uploadItem(
            QStringLiteral("c.txt"), existing ? ROdidEnums::RODID_INSTRUCTION_SYNC : ROdidEnums::RODID_INSTRUCTION_NEW);
        item->_size += sizeSeenByDiscovery;

        const auto outcome = run({ item });
        const auto done = outcome.items.value(QStringLiteral("c.txt"));
        QCOMPARE(int(done->_status), status);
        if (status == SyncFileItem::Success) {
            QCOMPARE(remoteContent(QStringLiteral("c.txt")), data);
            QCOMPARE(done->_size, data.size());
        } else {
            QCOMPARE(done->_errorString, QStringLiteral("Local file changed during sync."));
            QVERIFY(outcome.anotherSyncNeeded);
            QVERIFY(requests(QStringLiteral("PUT")).isEmpty());
        }
    }

    // A file removed or replaced while its checksum is read before the upload: the read stops at its next piece,
    // and the upload ends with an error the next run takes up, soon and with nothing sent. The file is 64 GiB of
    // holes, which read and hashed would hold the upload far beyond the bound.
    void fileLeavingItsPathDuringItsChecksumFailsTheUpload_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("removed") << false;
        QTest::newRow("replaced by another file") << true;
    }

    void fileLeavingItsPathDuringItsChecksumFailsTheUpload()
    {
        QFETCH(bool, replaced);
        setCapabilities(false);
        const QString name = QStringLiteral("huge.bin");
        const QString huge = _f->localPath(name);
        {
            QFile file(huge);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(qint64(64) << 30));
        }
        QVERIFY(FileSystem::setModTime(huge, SyncFixture::defaultMtime));
        const auto cleanup = qScopeGuard([&] { QFile::remove(huge); });
        const QString opened = QFileInfo(huge).canonicalFilePath();
        QVERIFY(_server.clearRequests());

        QElapsedTimer timer;
        const auto outcome = run({ uploadItem(name) }, [&](CorvelPropagator &) {
            // the checksum has the file open
            QTRY_VERIFY_WITH_TIMEOUT(descriptorOpenOn(opened), 30000);
            timer.start();
            QVERIFY(QFile::remove(huge));
            if (replaced) {
                QVERIFY(_f->writeLocal(name, "another file", SyncFixture::defaultMtime + 5));
            }
        });
        QVERIFY(outcome.finished);
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
        const auto item = outcome.items.value(name);
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QVERIFY(!item->_errorString.isEmpty());
        // the file there now is taken up by the next run; a removed one is gone by then
        QCOMPARE(outcome.anotherSyncNeeded, replaced);
        QVERIFY(requests(QStringLiteral("PUT")).isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(_f->journal().getFileRecord(name, &record));
        QVERIFY(!record.isValid());
    }

    // Never plain content into an end-to-end encrypted folder: without the encryption the upload fails at once.
    void noPlainUploadIntoAnEncryptedFolder()
    {
        _f->account()->setCapabilities({ { QStringLiteral("end-to-end-encryption"),
            QVariantMap {
                { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), QStringLiteral("2.0") } } } });
        QVERIFY(_f->mkBothDirs(QStringLiteral("secret")));
        QVERIFY(_f->writeLocal(QStringLiteral("secret/a.txt"), "plain"));
        SyncJournalFileRecord folder;
        folder._path = "secret";
        folder._type = ROdidEnums::ItemTypeDirectory;
        folder._etag = "e";
        folder._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(_f->journal().setFileRecord(folder));
        QVERIFY(_server.clearRequests());

        const auto outcome = run({ uploadItem(QStringLiteral("secret/a.txt")) });
        const auto item = outcome.items.value(QStringLiteral("secret/a.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY(requests(QStringLiteral("PUT")).isEmpty());
    }

    // The exception of an error body reaches the item before it is reported (the client status report reads it).
    void serverExceptionIsKept()
    {
        QVERIFY(_f->writeLocal(QStringLiteral("v.txt"), "infected"));
        QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("PUT") },
            { QStringLiteral("path"), QStringLiteral("v\\.txt") }, { QStringLiteral("status"), 415 },
            { QStringLiteral("body"),
                QStringLiteral("<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                               "<s:exception>Sabre\\DAV\\Exception\\UnsupportedMediaType</s:exception>"
                               "<s:message>Virus found</s:message></d:error>") } }));
        const auto outcome = run({ uploadItem(QStringLiteral("v.txt")) });
        const auto item = outcome.reported.value(QStringLiteral("v.txt"));
        QCOMPARE(item._status, SyncFileItem::NormalError);
        QCOMPARE(item._httpResultCode, 415);
        QCOMPARE(item._serverExceptionName, QStringLiteral("Sabre\\DAV\\Exception\\UnsupportedMediaType"));
        QCOMPARE(item._serverExceptionMessage, QStringLiteral("Virus found"));
        QCOMPARE(item._errorString, QStringLiteral("Virus found"));
    }

    // A stale ETag: the server refuses with 412; the lock token the journal had is dropped, the folder above is
    // listed again next time, and the resettable-error count of the upload grows.
    void staleEtagIs412()
    {
        QVERIFY(_f->mkBothDirs(QStringLiteral("d")));
        QVERIFY(_f->writeBoth(QStringLiteral("d/f.txt"), "old"));
        QCOMPARE(_f->recordSyncedState(), QString());
        SyncJournalFileRecord record;
        QVERIFY(_f->journal().getFileRecord(QStringLiteral("d/f.txt"), &record));
        record._lockstate._locked = true;
        record._lockstate._lockToken = QStringLiteral("stale-token");
        QVERIFY(_f->journal().setFileRecord(record));
        QVERIFY(_f->writeLocal(QStringLiteral("d/f.txt"), "new content"));
        QVERIFY(_f->putRemote(QStringLiteral("d/f.txt"), "changed on the server"));
        auto item = uploadItem(QStringLiteral("d/f.txt"), ROdidEnums::RODID_INSTRUCTION_SYNC);
        item->_etag = record._etag;
        item->_lockToken = QStringLiteral("stale-token");

        const auto outcome = run({ item });
        const auto done = outcome.items.value(QStringLiteral("d/f.txt"));
        QCOMPARE(done->_status, SyncFileItem::SoftError);
        QCOMPARE(done->_httpResultCode, 412);
        QVERIFY(done->_lockToken.isEmpty());
        QVERIFY(outcome.anotherSyncNeeded);
        QVERIFY(_f->journal().getFileRecord(QStringLiteral("d/f.txt"), &record));
        QVERIFY(record._lockstate._lockToken.isEmpty());
        QVERIFY(!record._lockstate._locked);
        QVERIFY(_f->journal().getFileRecord(QStringLiteral("d"), &record));
        QCOMPARE(record._etag, QByteArray("_invalid_"));
        QCOMPARE(_f->journal().getUploadInfo(QStringLiteral("d/f.txt"))._errorCount, 1);
        QCOMPARE(remoteContent(QStringLiteral("d/f.txt")), QByteArray("changed on the server"));
    }

    // A file locked by someone else: 423, the token is cleared and another sync requested.
    void lockedFileIs423()
    {
        QVERIFY(_f->writeBoth(QStringLiteral("l.txt"), "old"));
        QCOMPARE(_f->recordSyncedState(), QString());
        const auto lock = _server.request("POST", _server.url(QStringLiteral("__control/locks")),
            R"({"tree": "alice", "path": "/Sync/l.txt", "owner": "bob"})");
        QCOMPARE(lock.status, 200);
        QVERIFY(_f->writeLocal(QStringLiteral("l.txt"), "mine"));
        auto item = uploadItem(QStringLiteral("l.txt"), ROdidEnums::RODID_INSTRUCTION_SYNC);
        item->_etag = remoteIdentity(QStringLiteral("l.txt")).first;
        item->_lockToken = QStringLiteral("token");
        item->_lockStatus = SyncFileItemEnums::LockStatus::LockedItem;

        const auto outcome = run({ item });
        const auto done = outcome.items.value(QStringLiteral("l.txt"));
        QCOMPARE(done->_status, SyncFileItem::FileLocked);
        QCOMPARE(done->_httpResultCode, 423);
        QVERIFY(done->_lockToken.isEmpty());
        QCOMPARE(done->_lockStatus, SyncFileItemEnums::LockStatus::UnlockedItem);
        QVERIFY(outcome.anotherSyncNeeded);
        QCOMPARE(remoteContent(QStringLiteral("l.txt")), QByteArray("old"));
    }

    // 507: the folder's quota guess becomes the size minus one; in the same run a larger file of that folder is
    // refused without a request, a smaller one and a file elsewhere still go up.
    void quotaExceededIs507()
    {
        QVERIFY(_f->mkBothDirs(QStringLiteral("q")));
        QVERIFY(_f->writeLocal(QStringLiteral("q/a.bin"), content(1000)));
        QVERIFY(_f->writeLocal(QStringLiteral("q/b.bin"), content(2000)));
        QVERIFY(_f->writeLocal(QStringLiteral("q/c.bin"), content(500)));
        QVERIFY(_f->writeLocal(QStringLiteral("top.bin"), content(300)));
        QVERIFY(_server.setConfig({ { QStringLiteral("quota"), QJsonObject { { QStringLiteral("alice"), 900 } } } }));
        _f->options()._maxParallel = 1;
        QVERIFY(_server.clearRequests());

        const auto outcome = run({ uploadItem(QStringLiteral("q/a.bin")), uploadItem(QStringLiteral("q/b.bin")),
            uploadItem(QStringLiteral("q/c.bin")), uploadItem(QStringLiteral("top.bin")) });
        const auto a = outcome.items.value(QStringLiteral("q/a.bin"));
        QCOMPARE(a->_status, SyncFileItem::DetailError);
        QCOMPARE(a->_httpResultCode, 507);
        QVERIFY(a->_errorString.contains(QStringLiteral("exceeds the quota")));
        const auto b = outcome.items.value(QStringLiteral("q/b.bin"));
        QCOMPARE(b->_status, SyncFileItem::DetailError);
        QCOMPARE(b->_httpResultCode, 507);
        QCOMPARE(outcome.items.value(QStringLiteral("q/c.bin"))->_status, SyncFileItem::Success);
        QCOMPARE(outcome.items.value(QStringLiteral("top.bin"))->_status, SyncFileItem::Success);
        // the guess is lowered by what went up afterwards
        QCOMPARE(outcome.folderQuota.value(QStringLiteral("q")), 999 - 500);
        QVERIFY(!outcome.folderQuota.contains(QStringLiteral(".")));
        QCOMPARE(outcome.insufficientRemoteStorage, 2);
        QStringList puts;
        for (const auto &request : requests(QStringLiteral("PUT"))) {
            puts << request.path.section(QLatin1Char('/'), -1);
        }
        QCOMPARE(puts, QStringList({ QStringLiteral("a.bin"), QStringLiteral("c.bin"), QStringLiteral("top.bin") }));
    }

    // After a 507 the guess is the refused size minus one: a file of exactly that size still goes up in the same
    // run (the server has the room for it), only a larger one is held back.
    void quotaGuessAdmitsAFileOfItsSize()
    {
        QVERIFY(_f->mkBothDirs(QStringLiteral("q")));
        QVERIFY(_f->writeLocal(QStringLiteral("q/a.bin"), content(1000)));
        QVERIFY(_f->writeLocal(QStringLiteral("q/b.bin"), content(999, 'b')));
        QVERIFY(_server.setConfig({ { QStringLiteral("quota"), QJsonObject { { QStringLiteral("alice"), 999 } } } }));
        _f->options()._maxParallel = 1;
        QVERIFY(_server.clearRequests());

        const auto outcome = run({ uploadItem(QStringLiteral("q/a.bin")), uploadItem(QStringLiteral("q/b.bin")) });
        QCOMPARE(outcome.items.value(QStringLiteral("q/a.bin"))->_httpResultCode, 507);
        QCOMPARE(outcome.items.value(QStringLiteral("q/b.bin"))->_status, SyncFileItem::Success);
        QCOMPARE(remoteContent(QStringLiteral("q/b.bin")), content(999, 'b'));
        QCOMPARE(outcome.insufficientRemoteStorage, 1);
        QCOMPARE(requests(QStringLiteral("PUT")).size(), 2);
    }

    // The fourth resettable error without a successful chunk in between deletes the upload info.
    void resettingErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QVariantList>("resetCodes");
        QTest::addColumn<QList<int>>("counts");
        QTest::newRow("412 always counts") << 412 << QVariantList() << QList<int> { 1, 2, 3, -1 };
        QTest::newRow("a code the server lists") << 500 << QVariantList { 500 } << QList<int> { 1, 2, 3, -1 };
        QTest::newRow("other codes leave the count alone") << 500 << QVariantList() << QList<int> { 0, 0, 0, 0 };
    }

    void resettingErrors()
    {
        QFETCH(int, status);
        QFETCH(QVariantList, resetCodes);
        QFETCH(QList<int>, counts);
        setCapabilities(false, resetCodes);
        // a resumable upload: the first chunk goes through, the second keeps failing
        _f->options()._chunkSize = 1000;
        QVERIFY(_f->writeLocal(QStringLiteral("r.bin"), content(2500)));
        QVERIFY(_server.addFault(
            { { QStringLiteral("method"), QStringLiteral("PUT") }, { QStringLiteral("path"), QStringLiteral("-3-1$") },
                { QStringLiteral("count"), -1 }, { QStringLiteral("status"), status } }));
        for (const int expected : counts) {
            run({ uploadItem(QStringLiteral("r.bin")) });
            const auto info = _f->journal().getUploadInfo(QStringLiteral("r.bin"));
            if (expected < 0) {
                QVERIFY(!info._valid);
            } else {
                QVERIFY(info._valid);
                QCOMPARE(info._errorCount, expected);
            }
        }
    }

    // A file locked with a lock token, in a sync folder below the user's root: the "If" header names the file by
    // its full server URL, so the server finds the lock and takes the upload.
    void lockTokenIfHeaderNamesTheFullPath_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("single PUT") << false;
        QTest::newRow("chunk folder MOVE") << true;
    }

    void lockTokenIfHeaderNamesTheFullPath()
    {
        QFETCH(bool, chunked);
        setCapabilities(true);
        _f->options()._chunkSize = 100;
        _f->options()._targetChunkUploadDuration = 0;
        QVERIFY(_f->putRemote(QStringLiteral("t ö.txt"), "old"));
        const auto lock = _server.request("LOCK", _f->remoteUrl(QStringLiteral("t ö.txt")), {},
            { { "X-User-Lock", "1" }, { "X-User-Lock-Type", "2" } });
        QCOMPARE(lock.status, 200);
        const QString token
            = QRegularExpression(QStringLiteral("lock-token>([^<]+)<")).match(QString::fromUtf8(lock.body)).captured(1);
        QVERIFY(!token.isEmpty());

        const QByteArray data = chunked ? content(250) : QByteArray("short");
        QVERIFY(_f->writeLocal(QStringLiteral("t ö.txt"), data));
        auto item = uploadItem(QStringLiteral("t ö.txt"), ROdidEnums::RODID_INSTRUCTION_SYNC);
        item->_etag = remoteIdentity(QStringLiteral("t ö.txt")).first;
        item->_lockStatus = SyncFileItemEnums::LockStatus::LockedItem;
        item->_lockOwnerType = SyncFileItemEnums::LockOwnerType::TokenLock;
        item->_lockToken = token;
        QVERIFY(_server.clearRequests());

        const auto outcome = run({ item });
        QCOMPARE(outcome.items.value(QStringLiteral("t ö.txt"))->_status, SyncFileItem::Success);
        QCOMPARE(remoteContent(QStringLiteral("t ö.txt")), data);
        const auto sent = requests(chunked ? QStringLiteral("MOVE") : QStringLiteral("PUT"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().headers.value(QStringLiteral("if")),
            QStringLiteral("<%1Sync/t%20%C3%B6.txt> (<opaquelocktoken:%2>)").arg(_server.davUrl().toString(), token));
    }

    // ---- the old chunk names -----------------------------------------------------------------------------------

    // Chunks named "<file>-chunking-<id>-<count>-<index>"; after a failure in the middle the next run goes on
    // with the same transfer at the chunk the journal recorded.
    void oldChunkingAndResume()
    {
        _f->options()._chunkSize = 1000;
        const QByteArray data = content(2500);
        QVERIFY(_f->writeLocal(QStringLiteral("o.bin"), data));
        QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("PUT") },
            { QStringLiteral("path"), QStringLiteral("-3-1$") }, { QStringLiteral("status"), 500 } }));
        QVERIFY(_server.clearRequests());

        auto outcome = run({ uploadItem(QStringLiteral("o.bin")) });
        QCOMPARE(outcome.items.value(QStringLiteral("o.bin"))->_status, SyncFileItem::NormalError);
        const auto info = _f->journal().getUploadInfo(QStringLiteral("o.bin"));
        QVERIFY(info._valid);
        QCOMPARE(info._chunk, 1);
        QVERIFY(info._transferid != 0);
        const QString remoteId = QString::number(info._transferid ^ 1000u);
        QCOMPARE(requestLines(),
            QStringList({ QStringLiteral("PUT o.bin-chunking-%1-3-0").arg(remoteId),
                QStringLiteral("PUT o.bin-chunking-%1-3-1").arg(remoteId) }));
        auto puts = requests(QStringLiteral("PUT"));
        QCOMPARE(puts.first().headers.value(QStringLiteral("kq-chunked")), QStringLiteral("1"));
        QCOMPARE(puts.first().headers.value(QStringLiteral("kq-chunk-size")), QStringLiteral("1000"));
        QCOMPARE(puts.first().headers.value(QStringLiteral("kq-total-length")), QStringLiteral("2500"));
        QVERIFY(!puts.first().headers.contains(QStringLiteral("kq-checksum")));

        QVERIFY(_server.clearRequests());
        outcome = run({ uploadItem(QStringLiteral("o.bin")) });
        QCOMPARE(outcome.items.value(QStringLiteral("o.bin"))->_status, SyncFileItem::Success);
        QCOMPARE(requestLines(),
            QStringList({ QStringLiteral("PUT o.bin-chunking-%1-3-1").arg(remoteId),
                QStringLiteral("PUT o.bin-chunking-%1-3-2").arg(remoteId) }));
        puts = requests(QStringLiteral("PUT"));
        QVERIFY(!puts.first().headers.contains(QStringLiteral("kq-checksum")));
        QCOMPARE(puts.last().headers.value(QStringLiteral("kq-checksum")), QString::fromLatin1(sha1(data)));
        QCOMPARE(remoteContent(QStringLiteral("o.bin")), data);
        verifyJournalMatchesServer(QStringLiteral("o.bin"));
    }

    // A file that changed since the recorded chunks starts over with a new transfer.
    void oldChunkingChangedFileStartsOver()
    {
        _f->options()._chunkSize = 1000;
        QVERIFY(_f->writeLocal(QStringLiteral("o.bin"), content(2500)));
        SyncJournalDb::UploadInfo stale;
        stale._valid = true;
        stale._chunk = 2;
        stale._transferid = 1234;
        stale._size = 2500;
        stale._modtime = SyncFixture::defaultMtime - 10;
        _f->journal().setUploadInfo(QStringLiteral("o.bin"), stale);
        QVERIFY(_server.clearRequests());

        const auto outcome = run({ uploadItem(QStringLiteral("o.bin")) });
        QCOMPARE(outcome.items.value(QStringLiteral("o.bin"))->_status, SyncFileItem::Success);
        const auto lines = requestLines();
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.first().endsWith(QStringLiteral("-3-0")));
        QVERIFY(!lines.first().contains(QString::number(1234u ^ 1000u)));
        QCOMPARE(remoteContent(QStringLiteral("o.bin")), content(2500));
    }

    // Chunks in parallel: while one is still on its way, the chunk recorded to go on from is never a later one,
    // whichever of the others are acknowledged; the next run goes on from the chunk that was in flight.
    void oldChunkingRecordsNoChunkPastOneInFlight_data()
    {
        QTest::addColumn<int>("held");
        QTest::newRow("first chunk held") << 0;
        QTest::newRow("middle chunk held") << 1;
    }

    void oldChunkingRecordsNoChunkPastOneInFlight()
    {
        QFETCH(int, held);
        qputenv("CORVEL_PARALLEL_CHUNK", "1");
        const auto unsetParallel = qScopeGuard([] { qunsetenv("CORVEL_PARALLEL_CHUNK"); });
        _f->options()._chunkSize = 1000;
        const QByteArray data = content(4000);
        QVERIFY(_f->writeLocal(QStringLiteral("o.bin"), data));
        // the last chunk goes alone after the others; the three before it go out together
        QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("PUT") },
            { QStringLiteral("path"), QStringLiteral("-4-%1$").arg(held) },
            { QStringLiteral("action"), QStringLiteral("silent") } }));
        QVERIFY(_server.clearRequests());

        SyncJournalDb::UploadInfo whileHeld;
        auto outcome = run({ uploadItem(QStringLiteral("o.bin")) }, [&](CorvelPropagator &propagator) {
            QTRY_COMPARE_WITH_TIMEOUT(requests(QStringLiteral("PUT")).size(), 3, 30000);
            // the two chunks that are not held are acknowledged and their replies handled
            QTRY_COMPARE_WITH_TIMEOUT(propagator._activeJobList.size(), qsizetype(1), 30000);
            whileHeld = _f->journal().getUploadInfo(QStringLiteral("o.bin"));
            propagator.abort();
        });
        QVERIFY(outcome.finished);
        QVERIFY(whileHeld._valid);
        QCOMPARE(whileHeld._chunk, held);
        QCOMPARE(_f->journal().getUploadInfo(QStringLiteral("o.bin"))._chunk, held);
        const QString remoteId = QString::number(whileHeld._transferid ^ 1000u);

        QVERIFY(_server.clearFaults());
        QVERIFY(_server.clearRequests());
        outcome = run({ uploadItem(QStringLiteral("o.bin")) });
        QCOMPARE(outcome.items.value(QStringLiteral("o.bin"))->_status, SyncFileItem::Success);
        // from the held chunk on, each once (the ones before the last one in parallel, in any order)
        auto lines = requestLines();
        lines.sort();
        QStringList expected;
        for (int chunk = held; chunk < 4; ++chunk) {
            expected << QStringLiteral("PUT o.bin-chunking-%1-4-%2").arg(remoteId).arg(chunk);
        }
        QCOMPARE(lines, expected);
        QCOMPARE(remoteContent(QStringLiteral("o.bin")), data);
        verifyJournalMatchesServer(QStringLiteral("o.bin"));
    }

    // Recorded chunks go on only for the same file: the same size and time with other bytes start a new transfer
    // from the first chunk, so no chunk of the old content ends up in the new file.
    void oldChunkingResumeNeedsTheSameContent_data()
    {
        QTest::addColumn<bool>("sameContent");
        QTest::newRow("same content: goes on") << true;
        QTest::newRow("same size and time, other content: starts over") << false;
    }

    void oldChunkingResumeNeedsTheSameContent()
    {
        QFETCH(bool, sameContent);
        _f->options()._chunkSize = 1000;
        const QByteArray first = content(2500);
        QVERIFY(_f->writeLocal(QStringLiteral("o.bin"), first));
        QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("PUT") },
            { QStringLiteral("path"), QStringLiteral("-3-1$") }, { QStringLiteral("status"), 500 } }));
        auto outcome = run({ uploadItem(QStringLiteral("o.bin")) });
        QCOMPARE(outcome.items.value(QStringLiteral("o.bin"))->_status, SyncFileItem::NormalError);
        const auto info = _f->journal().getUploadInfo(QStringLiteral("o.bin"));
        QVERIFY(info._valid);
        QCOMPARE(info._chunk, 1);
        QCOMPARE(info._contentChecksum, sha1(first));
        const QString oldRemoteId = QString::number(info._transferid ^ 1000u);

        const QByteArray second = sameContent ? first : content(2500, 'z');
        QVERIFY(_f->writeLocal(QStringLiteral("o.bin"), second, SyncFixture::defaultMtime));
        QVERIFY(_server.clearRequests());
        outcome = run({ uploadItem(QStringLiteral("o.bin")) });
        QCOMPARE(outcome.items.value(QStringLiteral("o.bin"))->_status, SyncFileItem::Success);
        const auto lines = requestLines();
        if (sameContent) {
            QCOMPARE(lines,
                QStringList({ QStringLiteral("PUT o.bin-chunking-%1-3-1").arg(oldRemoteId),
                    QStringLiteral("PUT o.bin-chunking-%1-3-2").arg(oldRemoteId) }));
        } else {
            QCOMPARE(lines.size(), 3);
            QVERIFY2(lines.first().endsWith(QStringLiteral("-3-0")), qPrintable(lines.first()));
            QVERIFY2(lines.filter(QStringLiteral("-chunking-%1-").arg(oldRemoteId)).isEmpty(),
                qPrintable(lines.join(u'\n')));
        }
        QCOMPARE(remoteContent(QStringLiteral("o.bin")), second);
        verifyJournalMatchesServer(QStringLiteral("o.bin"));
    }

    // ---- chunk folders ---------------------------------------------------------------------------------------

    // MKCOL, the chunks in order, the MOVE of ".file" with the file's headers; the folder goes with the assembly.
    void chunkFolderSequence()
    {
        setCapabilities(true);
        _f->options()._chunkSize = 1000;
        _f->options()._targetChunkUploadDuration = 0;
        const QByteArray data = content(2500);
        QVERIFY(_f->writeLocal(QStringLiteral("big file.bin"), data));
        QVERIFY(_server.clearRequests());

        const auto outcome = run({ uploadItem(QStringLiteral("big file.bin")) });
        QCOMPARE(outcome.items.value(QStringLiteral("big file.bin"))->_status, SyncFileItem::Success);
        const auto all = requests();
        QCOMPARE(all.size(), 5);
        const QString folder = all.first().path;
        QVERIFY(QRegularExpression(QStringLiteral("^/remote.php/dav/uploads/alice/\\d+$")).match(folder).hasMatch());
        const QString transferId = folder.section(QLatin1Char('/'), -1);
        QCOMPARE(requestLines(transferId),
            QStringList({ QStringLiteral("MKCOL <folder>"), QStringLiteral("PUT <folder>/00001"),
                QStringLiteral("PUT <folder>/00002"), QStringLiteral("PUT <folder>/00003"),
                QStringLiteral("MOVE <folder>/.file") }));
        const QString destination = _server.davUrl().toString() + QStringLiteral("Sync/big%20file.bin");
        QCOMPARE(all.at(0).headers,
            (QMap<QString, QString> { { QStringLiteral("kq-total-length"), QStringLiteral("2500") },
                { QStringLiteral("destination"), destination } }));
        QCOMPARE(all.at(2).headers,
            (QMap<QString, QString> { { QStringLiteral("kq-total-length"), QStringLiteral("2500") },
                { QStringLiteral("destination"), destination },
                { QStringLiteral("kq-chunk-offset"), QStringLiteral("1000") } }));
        QCOMPARE(all.at(4).headers,
            (QMap<QString, QString> {
                { QStringLiteral("content-type"), QStringLiteral("application/octet-stream") },
                { QStringLiteral("x-kq-mtime"), QString::number(SyncFixture::defaultMtime) },
                { QStringLiteral("kq-checksum"), QString::fromLatin1(sha1(data)) },
                { QStringLiteral("kq-total-length"), QStringLiteral("2500") },
                { QStringLiteral("destination"), QStringLiteral("/remote.php/dav/files/alice/Sync/big%20file.bin") },
                { QStringLiteral("overwrite"), QStringLiteral("F") },
            }));
        QCOMPARE(remoteContent(QStringLiteral("big file.bin")), data);
        verifyJournalMatchesServer(QStringLiteral("big file.bin"));
        QCOMPARE(uploadsOnServer().value(QStringLiteral("folders")).toArray().size(), 0);
    }

    // "CORVEL_TARGET_CHUNK_UPLOAD_DURATION=0" asks for chunks of a fixed size: however fast the chunks go, every one
    // but the last has the initial size.
    void zeroTargetFromTheEnvironmentKeepsTheChunkSize()
    {
        setCapabilities(true);
        qputenv("CORVEL_TARGET_CHUNK_UPLOAD_DURATION", "0");
        const auto unset = qScopeGuard([] { qunsetenv("CORVEL_TARGET_CHUNK_UPLOAD_DURATION"); });
        _f->options()._chunkSize = 1000;
        _f->options().fillFromEnvironmentVariables();
        _f->options().verifyChunkSizes();
        QCOMPARE(_f->options()._targetChunkUploadDuration, 0);

        const QByteArray data = content(3500);
        QVERIFY(_f->writeLocal(QStringLiteral("fixed.bin"), data));
        QVERIFY(_server.clearRequests());
        qint64 runningSize = -1;
        const auto outcome = run({ uploadItem(QStringLiteral("fixed.bin")) }, [&runningSize](CorvelPropagator &p) {
            QObject::connect(
                &p, &CorvelPropagator::itemCompleted, &p, [&runningSize, &p] { runningSize = p._currentChunkSize; });
        });
        QCOMPARE(outcome.items.value(QStringLiteral("fixed.bin"))->_status, SyncFileItem::Success);
        QStringList offsets;
        for (const auto &request : requests(QStringLiteral("PUT"))) {
            offsets << request.headers.value(QStringLiteral("kq-chunk-offset"));
        }
        QCOMPARE(offsets,
            QStringList(
                { QStringLiteral("0"), QStringLiteral("1000"), QStringLiteral("2000"), QStringLiteral("3000") }));
        QCOMPARE(runningSize, 1000);
        QCOMPARE(remoteContent(QStringLiteral("fixed.bin")), data);
    }

    // The client is stopped while a chunk is on its way; meanwhile a stale chunk after a gap lies in the folder.
    // The next run lists the folder, deletes the stale chunk first, sends only the missing chunk and assembles.
    void chunkFolderResumeAfterStop()
    {
        setCapabilities(true);
        _f->options()._chunkSize = 1000;
        _f->options()._targetChunkUploadDuration = 0;
        const QByteArray data = content(2500, 'k');
        QVERIFY(_f->writeLocal(QStringLiteral("r.bin"), data));
        QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("PUT") },
            { QStringLiteral("path"), QStringLiteral("/00003$") },
            { QStringLiteral("action"), QStringLiteral("silent") } }));

        auto outcome = run({ uploadItem(QStringLiteral("r.bin")) }, [this](CorvelPropagator &propagator) {
            QTRY_VERIFY_WITH_TIMEOUT(requestLines().filter(QStringLiteral("/00003")).size() == 1, 30000);
            propagator.abort();
        });
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.items.contains(QStringLiteral("r.bin"))
            || outcome.items.value(QStringLiteral("r.bin"))->_status != SyncFileItem::Success);
        QVERIFY(_server.clearFaults());
        const auto info = _f->journal().getUploadInfo(QStringLiteral("r.bin"));
        QVERIFY(info._valid);
        const QString transferId = QString::number(info._transferid);
        const QUrl folderUrl = _server.url(QStringLiteral("remote.php/dav/uploads/alice/") + transferId);
        QCOMPARE(_server.request("PUT", QUrl(folderUrl.toString() + QStringLiteral("/00005")), "stale").status, 201);
        QVERIFY(_server.clearRequests());

        outcome = run({ uploadItem(QStringLiteral("r.bin")) });
        QCOMPARE(outcome.items.value(QStringLiteral("r.bin"))->_status, SyncFileItem::Success);
        QCOMPARE(requestLines(transferId),
            QStringList({ QStringLiteral("PROPFIND <folder>"), QStringLiteral("DELETE <folder>/00005"),
                QStringLiteral("PUT <folder>/00003"), QStringLiteral("MOVE <folder>/.file") }));
        QCOMPARE(requests(QStringLiteral("PUT")).first().headers.value(QStringLiteral("kq-chunk-offset")),
            QStringLiteral("2000"));
        QCOMPARE(remoteContent(QStringLiteral("r.bin")), data);
        verifyJournalMatchesServer(QStringLiteral("r.bin"));
    }

    // Recorded chunks of a file that changed since: the old folder is deleted and a new one made.
    void chunkFolderOfAChangedFileIsDropped()
    {
        setCapabilities(true);
        _f->options()._chunkSize = 1000;
        _f->options()._targetChunkUploadDuration = 0;
        QCOMPARE(
            _server.request("MKCOL", _server.url(QStringLiteral("remote.php/dav/uploads/alice/4000000001"))).status,
            201);
        SyncJournalDb::UploadInfo stale;
        stale._valid = true;
        stale._transferid = 4000000001u;
        stale._size = 1;
        stale._modtime = 1;
        _f->journal().setUploadInfo(QStringLiteral("c.bin"), stale);
        QVERIFY(_f->writeLocal(QStringLiteral("c.bin"), content(1500)));
        QVERIFY(_server.clearRequests());

        const auto outcome = run({ uploadItem(QStringLiteral("c.bin")) });
        QCOMPARE(outcome.items.value(QStringLiteral("c.bin"))->_status, SyncFileItem::Success);
        QVERIFY(requestLines().contains(QStringLiteral("DELETE /remote.php/dav/uploads/alice/4000000001")));
        QTRY_COMPARE_WITH_TIMEOUT(uploadsOnServer().value(QStringLiteral("folders")).toArray().size(), 0, 30000);
        QCOMPARE(remoteContent(QStringLiteral("c.bin")), content(1500));
    }

    // ---- large chunks through the transfer library ----------------------------------------------------------

    // The full headers of the chunk PUTs of one chunked upload, names in lower case.
    QList<QMap<QString, QString>> chunkPutHeaders()
    {
        QList<QMap<QString, QString>> list;
        const auto entries = _server.requests();
        for (const auto &value : entries) {
            const auto entry = value.toObject();
            if (entry.value(QStringLiteral("method")).toString() != QStringLiteral("PUT")) {
                continue;
            }
            QMap<QString, QString> headers;
            const auto object = entry.value(QStringLiteral("headers")).toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                headers.insert(it.key().toLower(), it.value().toString());
            }
            list << headers;
        }
        return list;
    }

    // Chunks from 1 MiB on leave through the transfer library, smaller ones through the access manager; the
    // server sees the same upload either way, down to the headers of every chunk.
    void largeChunksTakeTheSameRouteOnBothPaths_data()
    {
        QTest::addColumn<bool>("direct");
        QTest::newRow("transfer library") << true;
        QTest::newRow("access manager") << false;
    }

    void largeChunksTakeTheSameRouteOnBothPaths()
    {
        QFETCH(bool, direct);
        if (!direct) {
            qputenv("CORVEL_DIRECT_UPLOAD_OFF", "1");
        }
        setCapabilities(true);
        constexpr qint64 chunk = 1536 * 1024;
        _f->options()._chunkSize = chunk;
        _f->options()._targetChunkUploadDuration = 0;
        const QByteArray data = content(4 * 1024 * 1024, 'd');
        QVERIFY(_f->writeLocal(QStringLiteral("large.bin"), data));
        QVERIFY(_server.clearRequests());

        const auto outcome = run({ uploadItem(QStringLiteral("large.bin")) });
        QCOMPARE(outcome.items.value(QStringLiteral("large.bin"))->_status, SyncFileItem::Success);
        const QString transferId = requests().first().path.section(QLatin1Char('/'), -1);
        QCOMPARE(requestLines(transferId),
            QStringList({ QStringLiteral("MKCOL <folder>"), QStringLiteral("PUT <folder>/00001"),
                QStringLiteral("PUT <folder>/00002"), QStringLiteral("PUT <folder>/00003"),
                QStringLiteral("MOVE <folder>/.file") }));
        const auto puts = requests(QStringLiteral("PUT"));
        QCOMPARE(puts.at(1).headers.value(QStringLiteral("kq-chunk-offset")), QString::number(chunk));
        QCOMPARE(puts.at(2).headers.value(QStringLiteral("kq-chunk-offset")), QString::number(2 * chunk));
        QCOMPARE(requests(QStringLiteral("MOVE")).first().headers.value(QStringLiteral("kq-checksum")),
            QString::fromLatin1(sha1(data)));
        QCOMPARE(remoteContent(QStringLiteral("large.bin")), data);
        verifyJournalMatchesServer(QStringLiteral("large.bin"));

        // What the access manager puts on every request is there: the client, credentials, a fresh request id.
        const auto headers = chunkPutHeaders();
        QCOMPARE(headers.size(), 3);
        QSet<QString> requestIds;
        for (const auto &put : headers) {
            QCOMPARE(put.value(QStringLiteral("authorization")),
                QStringLiteral("Basic ") + QString::fromLatin1(QByteArrayLiteral("alice:secret").toBase64()));
            QCOMPARE(put.value(QStringLiteral("user-agent")), QString::fromUtf8(Utility::userAgentString()));
            QCOMPARE(put.value(QStringLiteral("accept")), QStringLiteral("*/*"));
            QVERIFY(!put.value(QStringLiteral("x-request-id")).isEmpty());
            requestIds.insert(put.value(QStringLiteral("x-request-id")));
        }
        QCOMPARE(headers.at(2).value(QStringLiteral("content-length")), QString::number(data.size() - 2 * chunk));
        // the one thing only the access manager adds, which shows the route taken
        QCOMPARE(headers.first().contains(QStringLiteral("accept-encoding")), !direct);
        QCOMPARE(requestIds.size(), 3);
        qunsetenv("CORVEL_DIRECT_UPLOAD_OFF");
    }

    // The server's refusals and lost connections of a large chunk end the upload alike on both paths: the same
    // status, HTTP code and text, and a connection closed before any answer is tried again.
    void largeChunkFaultsEndAlikeOnBothPaths_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("succeeds");
        const QJsonObject base { { QStringLiteral("method"), QStringLiteral("PUT") },
            { QStringLiteral("path"), QStringLiteral("/00002$") } };
        auto with = [&base](std::initializer_list<QPair<QString, QJsonValue>> fields) {
            QJsonObject rule = base;
            for (const auto &field : fields) {
                rule.insert(field.first, field.second);
            }
            return rule;
        };
        QTest::newRow("507 with an error body") << with({ { QStringLiteral("status"), 507 },
            { QStringLiteral("body"),
                QStringLiteral("<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" "
                               "xmlns:s=\"http://sabredav.org/ns\"><s:exception>Sabre\\DAV\\Exception\\"
                               "InsufficientStorage</s:exception><s:message>Full</s:message></d:error>") } })
                                                << false;
        QTest::newRow("503") << with({ { QStringLiteral("status"), 503 } }) << false;
        QTest::newRow("403") << with({ { QStringLiteral("status"), 403 } }) << false;
        QTest::newRow("dropped once") << with({ { QStringLiteral("action"), QStringLiteral("drop") } }) << true;
        QTest::newRow("500 with a body") << with(
            { { QStringLiteral("status"), 500 }, { QStringLiteral("body"), QStringLiteral("broken") } })
                                         << false;
    }

    void largeChunkFaultsEndAlikeOnBothPaths()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, succeeds);
        setCapabilities(true);
        _f->options()._chunkSize = 1024 * 1024;
        _f->options()._targetChunkUploadDuration = 0;
        QList<SyncFileItem> results;
        QList<QStringList> lines;
        for (const bool direct : { false, true }) {
            if (!direct) {
                qputenv("CORVEL_DIRECT_UPLOAD_OFF", "1");
            }
            const QString name = direct ? QStringLiteral("own.bin") : QStringLiteral("manager.bin");
            QVERIFY(_f->writeLocal(name, content(3 * 1024 * 1024, 'f')));
            QVERIFY(_server.clearRequests());
            QVERIFY(_server.addFault(fault));
            const auto outcome = run({ uploadItem(name) });
            qunsetenv("CORVEL_DIRECT_UPLOAD_OFF");
            QVERIFY(_server.clearFaults());
            QVERIFY(outcome.reported.contains(name));
            results << outcome.reported.value(name);
            QStringList methods;
            for (const auto &request : requests()) {
                methods << request.method + QLatin1Char(' ') + request.path.section(QLatin1Char('/'), -1);
            }
            lines << methods;
        }
        QCOMPARE(results.at(1)._status, results.at(0)._status);
        QCOMPARE(results.at(1)._status == SyncFileItem::Success, succeeds);
        QCOMPARE(results.at(1)._httpResultCode, results.at(0)._httpResultCode);
        QCOMPARE(results.at(1)._errorString, results.at(0)._errorString);
        QCOMPARE(results.at(1)._serverExceptionName, results.at(0)._serverExceptionName);
        QCOMPARE(results.at(1)._serverExceptionMessage, results.at(0)._serverExceptionMessage);
        QCOMPARE(lines.at(1).mid(1), lines.at(0).mid(1));
        if (succeeds) {
            QCOMPARE(remoteContent(QStringLiteral("own.bin")), content(3 * 1024 * 1024, 'f'));
        }
    }

    // A stop while a large chunk is on its way through the transfer library aborts it; the next run lists the folder and sends only
    // what is missing.
    void largeChunkResumesAfterStop()
    {
        setCapabilities(true);
        constexpr int chunk = 1024 * 1024;
        _f->options()._chunkSize = chunk;
        _f->options()._targetChunkUploadDuration = 0;
        const QByteArray data = content(3 * chunk - 5, 's');
        QVERIFY(_f->writeLocal(QStringLiteral("stop.bin"), data));
        QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("PUT") },
            { QStringLiteral("path"), QStringLiteral("/00002$") },
            { QStringLiteral("action"), QStringLiteral("silent") } }));

        auto outcome = run({ uploadItem(QStringLiteral("stop.bin")) }, [this](CorvelPropagator &propagator) {
            QTRY_VERIFY_WITH_TIMEOUT(requestLines().filter(QStringLiteral("/00002")).size() == 1, 30000);
            propagator.abort();
        });
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.items.contains(QStringLiteral("stop.bin"))
            || outcome.items.value(QStringLiteral("stop.bin"))->_status != SyncFileItem::Success);
        QVERIFY(_server.clearFaults());
        const auto info = _f->journal().getUploadInfo(QStringLiteral("stop.bin"));
        QVERIFY(info._valid);
        // the chunks the server holds now: the first one, and the second only when it had arrived whole before
        // the stop
        QStringList expected { QStringLiteral("PROPFIND <folder>") };
        const auto folders = uploadsOnServer().value(QStringLiteral("folders")).toArray();
        QCOMPARE(folders.size(), 1);
        const auto chunks = folders.first().toObject().value(QStringLiteral("chunks")).toObject();
        QCOMPARE(chunks.value(QStringLiteral("00001")).toInt(), chunk);
        if (!chunks.contains(QStringLiteral("00002"))) {
            expected << QStringLiteral("PUT <folder>/00002");
        }
        expected << QStringLiteral("PUT <folder>/00003") << QStringLiteral("MOVE <folder>/.file");
        QVERIFY(_server.clearRequests());

        outcome = run({ uploadItem(QStringLiteral("stop.bin")) });
        QCOMPARE(outcome.items.value(QStringLiteral("stop.bin"))->_status, SyncFileItem::Success);
        QCOMPARE(requestLines(QString::number(info._transferid)), expected);
        QCOMPARE(remoteContent(QStringLiteral("stop.bin")), data);
        verifyJournalMatchesServer(QStringLiteral("stop.bin"));
    }

    // A body held back by the bandwidth limit (a choked device) goes on once the device lets it.
    void largeBodyWaitsForTheBandwidthLimit()
    {
        const QByteArray data = content(3 * 1024 * 1024 + 17, 'b');
        QVERIFY(_f->writeLocal(QStringLiteral("throttled.bin"), data));
        auto *device = new UploadDevice(_f->localPath(QStringLiteral("throttled.bin")), 0, data.size(), nullptr);
        QVERIFY(device->open(QIODevice::ReadOnly));
        device->setChoked(true);
        auto *job = new PUTFileJob(_f->account(), _f->remoteUrl(QStringLiteral("throttled.bin")), device,
            { { "X-KQ-Mtime", "1700000000" } }, 0);
        QSignalSpy finished(job, &PUTFileJob::finishedSignal);
        QSignalSpy progress(job, &PUTFileJob::uploadProgress);
        job->start();
        QVERIFY(job->reply()->inherits("Quarn::CurlReply"));
        connect(job->reply(), &QNetworkReply::requestSent, device, [device] { device->setChoked(false); });
        QVERIFY(finished.wait(30000));
        QCOMPARE(job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toLongLong(), data.size());
        QCOMPARE(remoteContent(QStringLiteral("throttled.bin")), data);
    }

    // A header value with a line break would smuggle headers of its own into the request: it is not sent.
    void headerWithALineBreakIsNotSent()
    {
        const QByteArray data = content(1024 * 1024, 'h');
        QVERIFY(_f->writeLocal(QStringLiteral("h.bin"), data));
        QVERIFY(_server.clearRequests());
        auto *device = new UploadDevice(_f->localPath(QStringLiteral("h.bin")), 0, data.size(), nullptr);
        QVERIFY(device->open(QIODevice::ReadOnly));
        auto *job = new PUTFileJob(_f->account(), _f->remoteUrl(QStringLiteral("h.bin")), device,
            { { "X-KQ-Mtime", "1700000000\r\nX-Smuggled: 1" } }, 0);
        QSignalSpy finished(job, &PUTFileJob::finishedSignal);
        job->start();
        QVERIFY(finished.wait(30000));
        QCOMPARE(job->reply()->error(), QNetworkReply::ProtocolInvalidOperationError);
        QVERIFY(requests(QStringLiteral("PUT")).isEmpty());
        QCOMPARE(remoteContent(QStringLiteral("h.bin")), QByteArray("<missing>"));
    }

    // ---- large uploads over TLS through the transfer library -------------------------------------------------

    // Over HTTPS a large body goes through the transfer library too, with the trust decisions of the access
    // manager's replies: the account's handler hears of the server's certificate (with the chain it presented) and
    // decides, nothing is sent to a server it does not trust, and the credentials' client certificate is presented
    // to a server that demands one.
    void largeUploadOverTls_data()
    {
        QTest::addColumn<bool>("demandsClientCertificate");
        QTest::addColumn<bool>("presentsClientCertificate");
        QTest::addColumn<bool>("approvedBefore");
        QTest::addColumn<bool>("userApproves");
        QTest::addColumn<int>("asked");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("certificate approved before") << false << false << true << false << 0 << true;
        QTest::newRow("certificate the user approves") << false << false << false << true << 1 << true;
        QTest::newRow("certificate nobody approves") << false << false << false << false << 1 << false;
        QTest::newRow("client certificate demanded and presented") << true << true << true << false << 0 << true;
        QTest::newRow("client certificate demanded but missing") << true << false << true << false << 0 << false;
    }

    void largeUploadOverTls()
    {
        QFETCH(bool, demandsClientCertificate);
        QFETCH(bool, presentsClientCertificate);
        QFETCH(bool, approvedBefore);
        QFETCH(bool, userApproves);
        QFETCH(int, asked);
        QFETCH(bool, succeeds);
        auto *server = tlsServer(demandsClientCertificate);
        QVERIFY(server);
        const QSslCertificate serverCertificate(server->certificatePem());
        QVERIFY(!serverCertificate.isNull());
        int timesAsked = 0;
        QList<QSslCertificate> presented;
        const auto account = accountOf(server->url(), new AskingSslErrorHandler(&timesAsked, userApproves, &presented),
            presentsClientCertificate ? _clientCertificate : QSslCertificate(),
            presentsClientCertificate ? _clientKey : QSslKey());
        if (approvedBefore) {
            account->setApprovedCerts({ serverCertificate });
        }
        QVERIFY(server->clearRequests());
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))
            + QStringLiteral(".bin");
        const QByteArray data = content(3 * 1024 * 1024 + 11, 't');

        auto *job = startPut(account, *server, name, data);
        QVERIFY(job);
        QVERIFY(job->reply()->inherits("Quarn::CurlReply"));
        QSignalSpy encrypted(job->reply(), &QNetworkReply::encrypted);
        QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError;
        int status = 0;
        QSslCertificate replyPeer;
        connect(job, &PUTFileJob::finishedSignal, this, [&] {
            error = job->reply()->error();
            status = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            replyPeer = job->reply()->sslConfiguration().peerCertificate();
        });
        QSignalSpy finished(job, &PUTFileJob::finishedSignal);
        QVERIFY(finished.wait(30000));

        // the handler saw the server's chain through the reply, whatever it decided
        QVERIFY(!presented.isEmpty());
        QCOMPARE(presented.first(), serverCertificate);
        QCOMPARE(timesAsked, asked);
        QCOMPARE(account->approvedCerts().contains(serverCertificate), approvedBefore || userApproves);
        QJsonObject put;
        const auto log = server->requests();
        for (const auto &entry : log) {
            if (entry.toObject().value(QStringLiteral("method")).toString() == QStringLiteral("PUT")) {
                put = entry.toObject();
            }
        }
        const auto stored = server->request("GET", server->davUrl().resolved(QUrl(name)));
        if (!succeeds) {
            QVERIFY(error != QNetworkReply::NoError);
            if (!approvedBefore && !userApproves) {
                // refused during the handshake: not a byte of the request went out
                QCOMPARE(error, QNetworkReply::SslHandshakeFailedError);
                QCOMPARE(encrypted.size(), 0);
            }
            QVERIFY(put.isEmpty());
            QCOMPARE(stored.status, 404);
            return;
        }
        QCOMPARE(error, QNetworkReply::NoError);
        QCOMPARE(status, 201);
        QCOMPARE(encrypted.size(), 1);
        QCOMPARE(replyPeer, serverCertificate);
        QCOMPARE(stored.status, 200);
        QCOMPARE(stored.body, data);
        // the one header only the access manager adds, which shows the route taken
        QVERIFY(!put.isEmpty());
        QVERIFY(!put.value(QStringLiteral("headers")).toObject().contains(QStringLiteral("Accept-Encoding")));
        if (demandsClientCertificate) {
            QCOMPARE(put.value(QStringLiteral("client_cert")).toString(), QStringLiteral("upload-client"));
        }
    }

    // Uploads one after another share one TLS connection: the second one neither connects nor shakes hands again.
    void tlsConnectionIsKeptForTheNextUpload()
    {
        auto *server = tlsServer(false);
        QVERIFY(server);
        const QSslCertificate serverCertificate(server->certificatePem());
        int asked = 0;
        QList<QSslCertificate> presented;
        const auto account = accountOf(server->url(), new AskingSslErrorHandler(&asked, false, &presented));
        account->setApprovedCerts({ serverCertificate });
        QVERIFY(server->clearRequests());
        QList<int> handshakes;
        const QStringList names { QStringLiteral("kept-1.bin"), QStringLiteral("kept-2.bin") };
        for (const auto &name : names) {
            const QByteArray data = content(2 * 1024 * 1024 + handshakes.size(), 'k');
            auto *job = startPut(account, *server, name, data);
            QVERIFY(job);
            QVERIFY(job->reply()->inherits("Quarn::CurlReply"));
            QSignalSpy encrypted(job->reply(), &QNetworkReply::encrypted);
            int status = 0;
            connect(job, &PUTFileJob::finishedSignal, this,
                [&] { status = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); });
            QSignalSpy finished(job, &PUTFileJob::finishedSignal);
            QVERIFY(finished.wait(30000));
            QCOMPARE(status, 201);
            QCOMPARE(server->request("GET", server->davUrl().resolved(QUrl(name))).body, data);
            handshakes << encrypted.size();
        }
        QCOMPARE(handshakes, (QList<int> { 1, 0 }));
        // both PUTs came from the same client port: the same connection
        QList<int> ports;
        const auto log = server->requests();
        for (const auto &entry : log) {
            if (entry.toObject().value(QStringLiteral("method")).toString() == QStringLiteral("PUT")) {
                ports << entry.toObject().value(QStringLiteral("client_port")).toInt();
            }
        }
        QCOMPARE(ports.size(), 2);
        QVERIFY(ports.at(0) != 0);
        QCOMPARE(ports.at(1), ports.at(0));
        // the certificate approved before needed nobody's answer
        QCOMPARE(asked, 0);
    }

    // Through the account's proxy a large body goes the transfer library's way too: plain HTTP as a request to the
    // proxy, HTTPS in a tunnel, with the proxy's credentials where it demands them. A proxy that refuses the
    // credentials ends the upload with the proxy's error, and nothing reaches the server.
    void largeUploadThroughProxy_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<QString>("demands");
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("http") << false << QString() << QString() << true;
        QTest::newRow("https") << true << QString() << QString() << true;
        QTest::newRow("https, proxy credentials")
            << true << QStringLiteral("pat:pw") << QStringLiteral("pat:pw") << true;
        QTest::newRow("http, proxy credentials")
            << false << QStringLiteral("pat:pw") << QStringLiteral("pat:pw") << true;
        QTest::newRow("https, wrong proxy credentials")
            << true << QStringLiteral("pat:pw") << QStringLiteral("pat:nope") << false;
        QTest::newRow("http, wrong proxy credentials")
            << false << QStringLiteral("pat:pw") << QStringLiteral("pat:nope") << false;
    }

    void largeUploadThroughProxy()
    {
        QFETCH(bool, https);
        QFETCH(QString, demands);
        QFETCH(QString, given);
        QFETCH(bool, succeeds);
        TestProxy proxy(demands);
        QVERIFY(proxy.start());
        BrelmontTestServer *server = https ? tlsServer(false) : &_server;
        QVERIFY(server);
        int asked = 0;
        QList<QSslCertificate> presented;
        const auto account = accountOf(server->url(), new AskingSslErrorHandler(&asked, false, &presented));
        if (https) {
            account->setApprovedCerts({ QSslCertificate(server->certificatePem()) });
        }
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
            proxy.port(), given.section(QLatin1Char(':'), 0, 0), given.section(QLatin1Char(':'), 1)));
        QVERIFY(server->clearRequests());
        const QString name = QString::fromLatin1(QTest::currentDataTag()).remove(QLatin1Char(' ')).remove(QLatin1Char(','))
            + QStringLiteral(".bin");
        const QByteArray data = content(2 * 1024 * 1024 + 7, 'p');

        auto *job = startPut(account, *server, name, data);
        QVERIFY(job);
        QVERIFY(job->reply()->inherits("Quarn::CurlReply"));
        QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError;
        connect(job, &PUTFileJob::finishedSignal, this, [&] { error = job->reply()->error(); });
        QSignalSpy finished(job, &PUTFileJob::finishedSignal);
        QVERIFY(finished.wait(30000));

        const auto seen = proxy.requests();
        QVERIFY(!seen.isEmpty());
        const QString target = https ? QStringLiteral("127.0.0.1:%1").arg(server->url().port())
                                     : server->davUrl().resolved(QUrl(name)).toString();
        QCOMPARE(seen.last().value(QStringLiteral("method")).toString(),
            https ? QStringLiteral("CONNECT") : QStringLiteral("PUT"));
        QCOMPARE(seen.last().value(QStringLiteral("target")).toString(), target);
        const auto stored = server->request("GET", server->davUrl().resolved(QUrl(name)));
        if (!succeeds) {
            QCOMPARE(error, QNetworkReply::ProxyAuthenticationRequiredError);
            QVERIFY(!seen.last().value(QStringLiteral("authorized")).toBool());
            QCOMPARE(stored.status, 404);
            return;
        }
        QCOMPARE(error, QNetworkReply::NoError);
        QVERIFY(seen.last().value(QStringLiteral("authorized")).toBool());
        QCOMPARE(stored.body, data);
    }

    // HTTPS goes through the transfer library; plain HTTP does not where a strict-transport policy would upgrade
    // it.
    void directUploadSchemes_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("strictTransport");
        QTest::addColumn<bool>("direct");
        QTest::newRow("https") << QStringLiteral("https://cloud.example.org/") << false << true;
        QTest::newRow("https under a strict-transport policy")
            << QStringLiteral("https://cloud.example.org/") << true << true;
        QTest::newRow("http") << QStringLiteral("http://cloud.example.org/") << false << true;
        QTest::newRow("http under a strict-transport policy")
            << QStringLiteral("http://cloud.example.org/") << true << false;
        QTest::newRow("another scheme") << QStringLiteral("ftp://cloud.example.org/") << false << false;
    }

    void directUploadSchemes()
    {
        QFETCH(QString, url);
        QFETCH(bool, strictTransport);
        QFETCH(bool, direct);
        const auto account = accountOf(QUrl(url));
        auto *manager = account->networkAccessManager();
        manager->setProxy(QNetworkProxy::NoProxy);
        // the policy of this test stays in memory, out of the store other managers read
        manager->enableStrictTransportSecurityStore(false);
        manager->setStrictTransportSecurityEnabled(true);
        if (strictTransport) {
            manager->addStrictTransportSecurityHosts({ QHstsPolicy(QDateTime::currentDateTimeUtc().addDays(1),
                QHstsPolicy::IncludeSubDomains, QStringLiteral("example.org")) });
        }
        QString why;
        const bool sent
            = CurlReply::canSend(account, QUrl(url + QStringLiteral("remote.php/dav/files/alice/f")),
                QNetworkAccessManager::PutOperation, &why);
        QVERIFY2(sent == direct, qPrintable(why));
        QCOMPARE(why.isEmpty(), direct);
    }

    // A file below the chunk size goes up in one PUT, from 1 MiB on through the transfer library; its answer
    // gives the file's ETag and id to the journal as the access manager's does.
    void largeSinglePutRecordsTheServersIdentity()
    {
        const QByteArray data = content(2 * 1024 * 1024 + 3, 'v');
        QVERIFY(_f->writeLocal(QStringLiteral("one.bin"), data));
        QVERIFY(_server.clearRequests());

        const auto outcome = run({ uploadItem(QStringLiteral("one.bin")) });
        QCOMPARE(outcome.items.value(QStringLiteral("one.bin"))->_status, SyncFileItem::Success);
        QCOMPARE(requestLines(), QStringList { QStringLiteral("PUT one.bin") });
        const auto put = chunkPutHeaders().first();
        QVERIFY(!put.contains(QStringLiteral("accept-encoding")));
        QCOMPARE(put.value(QStringLiteral("kq-checksum")), QString::fromLatin1(sha1(data)));
        QCOMPARE(remoteContent(QStringLiteral("one.bin")), data);
        verifyJournalMatchesServer(QStringLiteral("one.bin"));
    }

    // Hostile answers to a large PUT (through the transfer library): each gives a clear error, the journal keeps
    // nothing of the answer (no ETag or file id with a control character in it), and the run ends well within the
    // job's timeout. An error answer that comes before the server reads the body stops the sending: the server
    // reads nothing more, and a client that went on sending would stall until its timeout.
    void hostileAnswersToLargeUpload_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("readBody");
        QTest::addColumn<QString>("then");

        const QString created = QStringLiteral("HTTP/1.1 201 Created\r\nETag: \"e1\"\r\nKQ-FileID: 00000042oc\r\n");
        QTest::newRow("507 before the body") << QStringLiteral(
            "HTTP/1.1 507 Insufficient Storage\r\nContent-Length: 0\r\n\r\n") << false << QStringLiteral("stall");
        QTest::newRow("990 headers of 64 KiB") << QStringLiteral("<pad>") << true << QStringLiteral("close");
        QTest::newRow("101 Switching Protocols")
            << QStringLiteral("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n")
            << true << QStringLiteral("hold");
        QTest::newRow("CR in the file id") << QStringLiteral(
            "HTTP/1.1 201 Created\r\nETag: \"e1\"\r\nKQ-FileID: 00000042oc\rX\r\nContent-Length: 0\r\n\r\n")
                                           << true << QStringLiteral("close");
        QTest::newRow("NUL in the ETag") << QStringLiteral(
            "HTTP/1.1 201 Created\r\nETag: \"e1%1\"\r\nKQ-FileID: 00000042oc\r\nContent-Length: 0\r\n\r\n")
                                                .arg(QChar(0))
                                         << true << QStringLiteral("close");
        QTest::newRow("two Content-Length values")
            << created + QStringLiteral("Content-Length: 0\r\nContent-Length: 5\r\n\r\nhello") << true
            << QStringLiteral("close");
        QTest::newRow("Transfer-Encoding gzip with Content-Length")
            << created + QStringLiteral("Transfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello") << true
            << QStringLiteral("close");
        QTest::newRow("version HTTP/1.")
            << QStringLiteral("HTTP/1. 201 Created\r\nETag: \"e1\"\r\nContent-Length: 0\r\n\r\n") << true
            << QStringLiteral("close");
    }

    void hostileAnswersToLargeUpload()
    {
        QFETCH(QString, answer);
        QFETCH(bool, readBody);
        QFETCH(QString, then);

        // more than the connection's buffers hold: a sender that did not stop would stall
        const QByteArray data = content(24 * 1024 * 1024 + 5, 'w');
        QVERIFY(_f->writeLocal(QStringLiteral("w.bin"), data));
        QJsonArray raw;
        if (answer == QStringLiteral("<pad>")) {
            raw = { QJsonObject { { QStringLiteral("text"), QStringLiteral("HTTP/1.1 201 Created\r\n") } },
                QJsonObject { { QStringLiteral("text"), QStringLiteral("X-Pad: ") }, { QStringLiteral("fill"), 65536 },
                    { QStringLiteral("end"), QStringLiteral("\r\n") }, { QStringLiteral("repeat"), 990 } },
                QJsonObject { { QStringLiteral("text"), QStringLiteral("Content-Length: 0\r\n\r\n") } } };
        } else {
            raw = { QJsonObject { { QStringLiteral("text"), answer } } };
        }
        QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("PUT") },
            { QStringLiteral("path"), QStringLiteral("/w\\.bin$") }, { QStringLiteral("action"), QStringLiteral("raw") },
            { QStringLiteral("count"), -1 }, { QStringLiteral("raw"), raw }, { QStringLiteral("read_body"), readBody },
            { QStringLiteral("then"), then } }));
        QVERIFY(_server.clearRequests());

        QElapsedTimer timer;
        timer.start();
        const auto outcome = run({ uploadItem(QStringLiteral("w.bin")) });
        const qint64 elapsed = timer.elapsed();
        QVERIFY(_server.clearFaults());
        QVERIFY(outcome.finished);
        QVERIFY2(elapsed < 30000, qPrintable(QString::number(elapsed)));
        const auto item = outcome.items.value(QStringLiteral("w.bin"));
        QVERIFY(item);
        QVERIFY(item->_status != SyncFileItem::Success);
        QVERIFY(!item->_errorString.isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(_f->journal().getFileRecord(QStringLiteral("w.bin"), &record));
        QVERIFY(!record.isValid());
        QVERIFY(!item->_etag.contains('\r') && !item->_etag.contains('\0'));
        QVERIFY(!item->_fileId.contains('\r') && !item->_fileId.contains('\0'));
        QCOMPARE(remoteContent(QStringLiteral("w.bin")), QByteArray("<missing>"));
        const auto puts = requests(QStringLiteral("PUT"));
        QVERIFY(!puts.isEmpty());
        for (const auto &put : puts) {
            QCOMPARE(put.status, QStringLiteral("raw"));
        }
    }

    // The checksum read beside the chunks is in the upload info before the MOVE goes out: a MOVE that fails
    // leaves a record that names the content, and the next run only assembles.
    // A server that prefers SHA1 but names no checksum types it takes gets SHA1 with the upload all the same: the
    // content checksum is that digest already, so the file is read for a checksum once, and the request that
    // completes the file carries the digest of what was sent.
    void contentChecksumDoublesAsTheChecksumSent_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("one PUT") << false;
        QTest::newRow("chunk folder") << true;
    }
    void contentChecksumDoublesAsTheChecksumSent()
    {
        QFETCH(bool, chunked);
        _f->options()._chunkSize = 1000;
        _f->options()._targetChunkUploadDuration = 0;
        const int size = chunked ? 2500 : 900;
        for (const bool listsChecksumTypes : { true, false }) {
            setCapabilities(chunked, {}, listsChecksumTypes);
            const QString name = listsChecksumTypes ? QStringLiteral("listed.bin") : QStringLiteral("unlisted.bin");
            const QByteArray data = content(size, listsChecksumTypes ? 'l' : 'u');
            QVERIFY(_f->writeLocal(name, data));
            QVERIFY(_server.clearRequests());

            ChecksumComputations computations(name);
            const auto outcome = run({ uploadItem(name) });
            QCOMPARE(outcome.items.value(name)->_status, SyncFileItem::Success);
            QCOMPARE(computations.count(), 1);
            const auto last = requests(chunked ? QStringLiteral("MOVE") : QStringLiteral("PUT"));
            QCOMPARE(last.size(), 1);
            QCOMPARE(last.first().headers.value(QStringLiteral("kq-checksum")), QString::fromLatin1(sha1(data)));
            QCOMPARE(outcome.items.value(name)->_checksumHeader, sha1(data));
            QCOMPARE(remoteContent(name), data);
            SyncJournalFileRecord record;
            QVERIFY(_f->journal().getFileRecord(name, &record));
            QCOMPARE(record._checksumHeader, sha1(data));
        }
    }

    void checksumReadBesideTheChunksIsRecordedBeforeTheMove()
    {
        setCapabilities(true);
        _f->options()._chunkSize = 1000;
        _f->options()._targetChunkUploadDuration = 0;
        const QByteArray data = content(2500, 'm');
        QVERIFY(_f->writeLocal(QStringLiteral("m.bin"), data));
        QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("MOVE") },
            { QStringLiteral("path"), QStringLiteral("/\\.file$") }, { QStringLiteral("status"), 503 } }));

        auto outcome = run({ uploadItem(QStringLiteral("m.bin")) });
        QVERIFY(outcome.items.value(QStringLiteral("m.bin"))->_status != SyncFileItem::Success);
        const auto info = _f->journal().getUploadInfo(QStringLiteral("m.bin"));
        QVERIFY(info._valid);
        QCOMPARE(info._contentChecksum, sha1(data));
        QVERIFY(_server.clearFaults());
        QVERIFY(_server.clearRequests());

        outcome = run({ uploadItem(QStringLiteral("m.bin")) });
        QCOMPARE(outcome.items.value(QStringLiteral("m.bin"))->_status, SyncFileItem::Success);
        QCOMPARE(outcome.items.value(QStringLiteral("m.bin"))->_checksumHeader, sha1(data));
        QCOMPARE(requestLines(QString::number(info._transferid)),
            QStringList({ QStringLiteral("PROPFIND <folder>"), QStringLiteral("MOVE <folder>/.file") }));
        QCOMPARE(requests(QStringLiteral("MOVE")).first().headers.value(QStringLiteral("kq-checksum")),
            QString::fromLatin1(sha1(data)));
        QCOMPARE(remoteContent(QStringLiteral("m.bin")), data);
        SyncJournalFileRecord record;
        QVERIFY(_f->journal().getFileRecord(QStringLiteral("m.bin"), &record));
        QCOMPARE(record._checksumHeader, sha1(data));
    }

    // A file that changes while its last chunk is on its way: that chunk is taken, but the checksum read beside
    // the chunks can no longer stand for what was sent, so nothing is assembled and another sync follows.
    void fileChangedDuringTheLastChunkIsNotAssembled_data()
    {
        QTest::addColumn<bool>("listsChecksumTypes");
        QTest::newRow("server lists SHA1") << true;
        QTest::newRow("server lists no types") << false;
    }
    void fileChangedDuringTheLastChunkIsNotAssembled()
    {
        QFETCH(bool, listsChecksumTypes);
        setCapabilities(true, {}, listsChecksumTypes);
        _f->options()._chunkSize = 1000;
        _f->options()._targetChunkUploadDuration = 0;
        QVERIFY(_f->writeLocal(QStringLiteral("late.bin"), content(2500, 'l')));
        QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("PUT") },
            { QStringLiteral("path"), QStringLiteral("/00003$") },
            { QStringLiteral("action"), QStringLiteral("delay") }, { QStringLiteral("delay_ms"), 3000 } }));
        QVERIFY(_server.clearRequests());

        const auto outcome = run({ uploadItem(QStringLiteral("late.bin")) }, [this](CorvelPropagator &) {
            // chunks 1 and 2 are acknowledged, so the last one is on its way
            QTRY_VERIFY_WITH_TIMEOUT(requestLines().filter(QStringLiteral("/00002")).size() == 1, 30000);
            QVERIFY(_f->writeLocal(QStringLiteral("late.bin"), content(2500, 'L'), SyncFixture::defaultMtime + 10));
        });
        const auto item = outcome.items.value(QStringLiteral("late.bin"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, QStringLiteral("Local file changed during sync."));
        QVERIFY(outcome.anotherSyncNeeded);
        QVERIFY(requests(QStringLiteral("MOVE")).isEmpty());
        QCOMPARE(remoteContent(QStringLiteral("late.bin")), QByteArray("<missing>"));
    }

    // A file that changes or goes while the server finishes its upload (the answer to the whole body, the chunk
    // folder's assembly, the poll of the server's operation) after every byte of it was sent: the server has the
    // upload, whose record vouches for the file as it was sent, and another sync is asked for to take the change.
    void fileChangedOnceItWasSentAsksForAnotherSync_data()
    {
        QTest::addColumn<QString>("transfer");
        QTest::addColumn<bool>("removed");

        for (const QString &transfer :
            { QStringLiteral("one PUT"), QStringLiteral("chunk folders"), QStringLiteral("a polled PUT") }) {
            for (const bool removed : { false, true }) {
                const QString name
                    = QStringLiteral("%1, the file %2")
                          .arg(transfer, removed ? QStringLiteral("removed") : QStringLiteral("rewritten"));
                QTest::newRow(qPrintable(name)) << transfer << removed;
            }
        }
    }

    void fileChangedOnceItWasSentAsksForAnotherSync()
    {
        QFETCH(QString, transfer);
        QFETCH(bool, removed);

        const bool chunked = transfer == QStringLiteral("chunk folders");
        setCapabilities(chunked);
        _f->options()._chunkSize = 1000;
        _f->options()._targetChunkUploadDuration = 0;
        const QByteArray sent = content(chunked ? 2500 : 800, 's');
        QVERIFY(_f->writeLocal(QStringLiteral("c.bin"), sent));
        // the answer that finishes the upload waits until the test lets it go
        QString method = QStringLiteral("PUT");
        QString path = QStringLiteral("/c\\.bin$");
        if (chunked) {
            method = QStringLiteral("MOVE");
            path = QStringLiteral("/\\.file$");
        } else if (transfer == QStringLiteral("a polled PUT")) {
            QVERIFY(_server.setConfig({ { QStringLiteral("async_uploads"), true } }));
            method = QStringLiteral("GET");
            path = QStringLiteral("^/remote\\.php/dav/jobs/");
        }
        QVERIFY(_server.addFault({ { QStringLiteral("method"), method }, { QStringLiteral("path"), path },
            { QStringLiteral("action"), QStringLiteral("delay") }, { QStringLiteral("delay_ms"), 120000 } }));
        QVERIFY(_server.clearRequests());

        const auto outcome = run({ uploadItem(QStringLiteral("c.bin")) }, [&](CorvelPropagator &) {
            // the server holds the request that finishes the upload, with all of its body
            const QRegularExpression held(path);
            const qint64 bodySize = method == QStringLiteral("PUT") ? sent.size() : 0;
            const auto isHeld = [&] {
                const auto all = _server.requests();
                return std::any_of(all.cbegin(), all.cend(), [&](const QJsonValue &value) {
                    const auto entry = value.toObject();
                    return entry.value(QStringLiteral("method")).toString() == method
                        && held.match(entry.value(QStringLiteral("decoded_path")).toString()).hasMatch()
                        && entry.value(QStringLiteral("body_size")).toInteger() == bodySize;
                });
            };
            QTRY_VERIFY_WITH_TIMEOUT(isHeld(), 30000);
            if (removed) {
                QVERIFY(QFile::remove(_f->localPath(QStringLiteral("c.bin"))));
            } else {
                QVERIFY(_f->writeLocal(QStringLiteral("c.bin"), content(900, 'n'), SyncFixture::defaultMtime + 10));
            }
            QVERIFY(_server.clearFaults());
        });
        QVERIFY(outcome.finished);
        const auto item = outcome.items.value(QStringLiteral("c.bin"));
        QVERIFY(item);
        QVERIFY2(item->_status == SyncFileItem::Success, qPrintable(item->_errorString));
        QVERIFY(outcome.anotherSyncNeeded);
        QVERIFY(remoteContent(QStringLiteral("c.bin")) == sent);
        verifyJournalMatchesServer(QStringLiteral("c.bin"));
        SyncJournalFileRecord record;
        QVERIFY(_f->journal().getFileRecord(QStringLiteral("c.bin"), &record));
        QCOMPARE(record._fileSize, sent.size());
        QCOMPARE(record._modtime, SyncFixture::defaultMtime);
    }

    // A file rewritten in place while the server reads its single PUT slowly: the rest of the body would be of the
    // new version, the start of the old, and the server would keep a content nobody wrote. The body ends instead,
    // the upload fails softly with another sync asked for, and that sync sends the new version whole.
    void fileRewrittenWhileItsBodyIsReadIsNotStored()
    {
        setCapabilities(false);
        const QByteArray before = content(24 << 20, 'a');
        const QByteArray after = content(24 << 20, 'n');
        QVERIFY(_f->writeLocal(QStringLiteral("torn.bin"), before));
        QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("PUT") },
            { QStringLiteral("path"), QStringLiteral("/torn\\.bin$") }, { QStringLiteral("count"), 1 },
            { QStringLiteral("action"), QStringLiteral("delay") }, { QStringLiteral("body_rate"), 256 * 1024 } }));
        QVERIFY(_server.clearRequests());

        const auto outcome = run({ uploadItem(QStringLiteral("torn.bin")) }, [&](CorvelPropagator &) {
            // the server has the request's head and reads its body slowly
            QTRY_VERIFY_WITH_TIMEOUT(!requests(QStringLiteral("PUT")).isEmpty(), 30000);
            QVERIFY(_f->writeLocal(QStringLiteral("torn.bin"), after, SyncFixture::defaultMtime + 10));
            QVERIFY(_server.clearFaults());
        });
        QVERIFY(outcome.finished);
        const auto item = outcome.items.value(QStringLiteral("torn.bin"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, QStringLiteral("Local file changed during sync."));
        QVERIFY(outcome.anotherSyncNeeded);
        QCOMPARE(remoteContent(QStringLiteral("torn.bin")), QByteArray("<missing>"));
        SyncJournalFileRecord record;
        QVERIFY(!_f->journal().getFileRecord(QStringLiteral("torn.bin"), &record) || !record.isValid());

        const auto next = run({ uploadItem(QStringLiteral("torn.bin")) });
        QCOMPARE(next.items.value(QStringLiteral("torn.bin"))->_status, SyncFileItem::Success);
        QVERIFY(remoteContent(QStringLiteral("torn.bin")) == after);
    }

    // What the bodies send is held against the checksum the upload announces, also when nothing about the file
    // shows a change: here the item brings the checksum of bytes the file no longer has (its size and time kept),
    // so the checksum is not read again. The body's end is held back until its digest is done: with other bytes
    // the server never gets the whole body and keeps nothing, the upload fails softly; with the announced bytes it
    // goes. Small bodies are digested at once, large ones on the thread pool.
    void bytesSentAreHeldAgainstTheAnnouncedChecksum_data()
    {
        QTest::addColumn<QString>("transfer");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("sameBytes");

        for (const QString &transfer :
            { QStringLiteral("one PUT"), QStringLiteral("chunk folders"), QStringLiteral("old chunking") }) {
            for (const int size : { 200 * 1000, 3 << 20 }) {
                for (const bool sameBytes : { false, true }) {
                    const QString name
                        = QStringLiteral("%1, %2 bytes, %3")
                              .arg(transfer)
                              .arg(size)
                              .arg(sameBytes ? QStringLiteral("the announced bytes") : QStringLiteral("other bytes"));
                    QTest::newRow(qPrintable(name)) << transfer << size << sameBytes;
                }
            }
        }
    }

    void bytesSentAreHeldAgainstTheAnnouncedChecksum()
    {
        QFETCH(QString, transfer);
        QFETCH(int, size);
        QFETCH(bool, sameBytes);

        setCapabilities(transfer == QStringLiteral("chunk folders"));
        if (transfer != QStringLiteral("one PUT")) {
            _f->options()._chunkSize = size / 3 + 1;
            _f->options().setMinChunkSize(1000);
            _f->options()._targetChunkUploadDuration = 0;
        }
        const QByteArray announced = content(size, 'a');
        QByteArray onDisk = announced;
        if (!sameBytes) {
            onDisk[size - 10] = 'Z';
        }
        QVERIFY(_f->writeLocal(QStringLiteral("s.bin"), onDisk));
        auto item = uploadItem(QStringLiteral("s.bin"));
        item->_checksumHeader = sha1(announced);
        QVERIFY(_server.clearRequests());

        const auto outcome = run({ item });
        QVERIFY(outcome.finished);
        const auto done = outcome.items.value(QStringLiteral("s.bin"));
        QVERIFY(done);
        if (sameBytes) {
            QCOMPARE(done->_status, SyncFileItem::Success);
            QVERIFY(remoteContent(QStringLiteral("s.bin")) == announced);
            verifyJournalMatchesServer(QStringLiteral("s.bin"));
            return;
        }
        QCOMPARE(done->_status, SyncFileItem::SoftError);
        QCOMPARE(done->_errorString, QStringLiteral("Local file changed during sync."));
        QVERIFY(outcome.anotherSyncNeeded);
        QCOMPARE(remoteContent(QStringLiteral("s.bin")), QByteArray("<missing>"));
        QVERIFY(requests(QStringLiteral("MOVE")).isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(!_f->journal().getFileRecord(QStringLiteral("s.bin"), &record) || !record.isValid());
        // a transfer of those bytes is never continued
        const auto info = _f->journal().getUploadInfo(QStringLiteral("s.bin"));
        QVERIFY(!info._valid || info._modtime != SyncFixture::defaultMtime);

        // the next look at the file takes its checksum afresh
        const auto next = run({ uploadItem(QStringLiteral("s.bin")) });
        QCOMPARE(next.items.value(QStringLiteral("s.bin"))->_status, SyncFileItem::Success);
        QVERIFY(remoteContent(QStringLiteral("s.bin")) == onDisk);
        verifyJournalMatchesServer(QStringLiteral("s.bin"));
    }

    // The assembly of a changed file is conditional on the version discovery saw: the MOVE names the destination
    // with its ETag in an "If" header (never as If-Match, which would be tested against the chunk folder). A server
    // change since then is refused with 412 and nothing of the server's version is overwritten.
    void chunkFolderMoveOfAChangedFileIsConditional_data()
    {
        QTest::addColumn<bool>("serverChanged");
        QTest::newRow("server unchanged: the file is replaced") << false;
        QTest::newRow("server changed meanwhile: 412") << true;
    }

    void chunkFolderMoveOfAChangedFileIsConditional()
    {
        QFETCH(bool, serverChanged);
        setCapabilities(true);
        _f->options()._chunkSize = 1000;
        _f->options()._targetChunkUploadDuration = 0;
        QVERIFY(_f->writeBoth(QStringLiteral("c f.bin"), content(1200, 'o')));
        QCOMPARE(_f->recordSyncedState(), QString());
        SyncJournalFileRecord record;
        QVERIFY(_f->journal().getFileRecord(QStringLiteral("c f.bin"), &record));
        const QByteArray data = content(2500, 'n');
        QVERIFY(_f->writeLocal(QStringLiteral("c f.bin"), data, SyncFixture::defaultMtime + 60));
        const QByteArray theirs = content(1700, 't');
        if (serverChanged) {
            QVERIFY(_f->putRemote(QStringLiteral("c f.bin"), theirs, SyncFixture::defaultMtime + 30));
        }
        auto item = uploadItem(QStringLiteral("c f.bin"), ROdidEnums::RODID_INSTRUCTION_SYNC);
        item->_etag = record._etag;
        QVERIFY(_server.clearRequests());

        const auto outcome = run({ item });
        const auto done = outcome.items.value(QStringLiteral("c f.bin"));
        QVERIFY(done);
        if (serverChanged) {
            QCOMPARE(remoteContent(QStringLiteral("c f.bin")), theirs);
            QCOMPARE(done->_httpResultCode, 412);
            QCOMPARE(done->_status, SyncFileItem::SoftError);
            QVERIFY(outcome.anotherSyncNeeded);
            // the journal still knows only the version before both changes
            SyncJournalFileRecord after;
            QVERIFY(_f->journal().getFileRecord(QStringLiteral("c f.bin"), &after));
            QCOMPARE(after._fileSize, qint64(1200));
        } else {
            QCOMPARE(done->_status, SyncFileItem::Success);
            QCOMPARE(remoteContent(QStringLiteral("c f.bin")), data);
            verifyJournalMatchesServer(QStringLiteral("c f.bin"));
        }
        const auto moves = requests(QStringLiteral("MOVE"));
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves.first().headers.value(QStringLiteral("if")),
            QStringLiteral("</remote.php/dav/files/alice/Sync/c%20f.bin> ([\"%1\"])")
                .arg(QString::fromUtf8(record._etag)));
        QVERIFY(!moves.first().headers.contains(QStringLiteral("if-match")));
    }

    // The other device moved or removed the folder of a file that goes up in chunks, after this device's discovery:
    // the assembly finds no folder at the destination (409). The transfer is dropped at once, its chunk folder gone
    // from the server by the time the item is reported; the file is not sent again in this run, the journal holds
    // no upload of it to resume, and the next run, which the job asks for, lists the folders above it again.
    void chunkedUploadWhoseFolderWentAwayDropsItsChunks_data()
    {
        QTest::addColumn<bool>("moved");
        QTest::newRow("folder moved there") << true;
        QTest::newRow("folder removed there") << false;
    }

    void chunkedUploadWhoseFolderWentAwayDropsItsChunks()
    {
        QFETCH(bool, moved);
        setCapabilities(true);
        _f->options()._chunkSize = 1000;
        _f->options()._targetChunkUploadDuration = 0;
        QVERIFY(_f->mkBothDirs(QStringLiteral("D")));
        QCOMPARE(_f->recordSyncedState(), QString());
        QVERIFY(_f->writeLocal(QStringLiteral("D/big.bin"), content(2500)));
        auto item = uploadItem(QStringLiteral("D/big.bin"));
        if (moved) {
            const auto reply = _server.request("MOVE", _f->remoteUrl(QStringLiteral("D")), {},
                { { "Destination", _f->remoteUrl(QStringLiteral("E")).toEncoded() } });
            QCOMPARE(reply.status, 201);
        } else {
            QVERIFY(_f->removeRemote(QStringLiteral("D")));
        }
        QVERIFY(_server.clearRequests());

        int foldersWhenReported = -1;
        const auto outcome = run({ item }, [&](CorvelPropagator &propagator) {
            connect(&propagator, &CorvelPropagator::itemCompleted, this, [&](const SyncFileItemPtr &completed) {
                if (completed->_path == QStringLiteral("D/big.bin")) {
                    foldersWhenReported = uploadsOnServer().value(QStringLiteral("folders")).toArray().size();
                }
            });
        });
        QVERIFY(outcome.finished);
        const auto done = outcome.items.value(QStringLiteral("D/big.bin"));
        QVERIFY(done);
        QCOMPARE(foldersWhenReported, 0);
        QCOMPARE(done->_httpResultCode, 409);
        QCOMPARE(done->_status, SyncFileItem::SoftError);
        QVERIFY(outcome.anotherSyncNeeded);
        QVERIFY(!_f->journal().getUploadInfo(QStringLiteral("D/big.bin"))._valid);
        SyncJournalFileRecord folder;
        QVERIFY(_f->journal().getFileRecord(QStringLiteral("D"), &folder));
        QCOMPARE(folder._etag, QByteArray("_invalid_"));

        // one transfer, sent once, and its folder removed
        const auto folders = requests(QStringLiteral("MKCOL"));
        QCOMPARE(folders.size(), 1);
        QCOMPARE(requestLines(folders.first().path.section(QLatin1Char('/'), -1)),
            QStringList({ QStringLiteral("MKCOL <folder>"), QStringLiteral("PUT <folder>/00001"),
                QStringLiteral("PUT <folder>/00002"), QStringLiteral("PUT <folder>/00003"),
                QStringLiteral("MOVE <folder>/.file"), QStringLiteral("DELETE <folder>") }));
    }

    // ---- answers that come later -------------------------------------------------------------------------------

    void asynchronousAnswersArePolled_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("single PUT") << false;
        QTest::newRow("chunk folder MOVE") << true;
    }

    void asynchronousAnswersArePolled()
    {
        QFETCH(bool, chunked);
        setCapabilities(true);
        _f->options()._chunkSize = 1000;
        _f->options()._targetChunkUploadDuration = 0;
        QVERIFY(_server.setConfig(
            { { QStringLiteral("async_uploads"), true }, { QStringLiteral("async_script"), QJsonArray() } }));
        const QByteArray data = chunked ? content(1800) : QByteArray("later");
        QVERIFY(_f->writeLocal(QStringLiteral("p.bin"), data));
        QVERIFY(_server.clearRequests());

        const auto outcome = run({ uploadItem(QStringLiteral("p.bin")) });
        QCOMPARE(outcome.items.value(QStringLiteral("p.bin"))->_status, SyncFileItem::Success);
        const auto lines = requestLines();
        QVERIFY2(
            lines.last().startsWith(QStringLiteral("GET /remote.php/dav/jobs/alice/")), qPrintable(lines.join(u',')));
        QCOMPARE(remoteContent(QStringLiteral("p.bin")), data);
        verifyJournalMatchesServer(QStringLiteral("p.bin"));
        QVERIFY(_f->journal().getPollInfos().isEmpty());
    }

    // A 202 without a status location, or a status document without the file's identity, is no success.
    void asynchronousAnswerFaults_data()
    {
        QTest::addColumn<QJsonArray>("script");
        QTest::addColumn<QString>("error");
        QTest::newRow("no location") << QJsonArray() << QStringLiteral("Poll URL missing");
        QTest::newRow("finished without etag and id")
            << QJsonArray { QJsonObject { { QStringLiteral("status"), QStringLiteral("finished") } } }
            << QStringLiteral("without naming the file's ETag and id");
        QTest::newRow("failed operation") << QJsonArray {
            QJsonObject { { QStringLiteral("status"), QStringLiteral("error") }, { QStringLiteral("errorCode"), 500 },
                { QStringLiteral("errorMessage"), QStringLiteral("disk on fire") } }
        } << QStringLiteral("disk on fire");
    }

    void asynchronousAnswerFaults()
    {
        QFETCH(QJsonArray, script);
        QFETCH(QString, error);
        QVERIFY(_f->writeLocal(QStringLiteral("p.txt"), "data"));
        QJsonObject headers;
        if (!script.isEmpty()) {
            headers.insert(QStringLiteral("KQ-JobStatus-Location"), serverJob(script));
        }
        QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("PUT") },
            { QStringLiteral("path"), QStringLiteral("p\\.txt") }, { QStringLiteral("status"), 202 },
            { QStringLiteral("headers"), headers } }));

        const auto outcome = run({ uploadItem(QStringLiteral("p.txt")) });
        const auto item = outcome.items.value(QStringLiteral("p.txt"));
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY2(item->_errorString.contains(error), qPrintable(item->_errorString));
        SyncJournalFileRecord record;
        QVERIFY(_f->journal().getFileRecord(QStringLiteral("p.txt"), &record));
        QVERIFY(!record.isValid());
    }

    // ---- waits that are no stall --------------------------------------------------------------------------------

    // An upload that waits for a slow answer, for the server's operation that it polls, or for its share of the
    // bandwidth has something in flight all the while: the propagator's net, which ends jobs that wait for
    // nothing, leaves it alone however often it looks.
    void waitingUploadIsNoStall_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::newRow("a slow answer") << QStringLiteral("answer");
        QTest::newRow("a poll of the server's operation") << QStringLiteral("poll");
        QTest::newRow("a bandwidth pause") << QStringLiteral("bandwidth");
    }

    void waitingUploadIsNoStall()
    {
        QFETCH(QString, wait);
        _idleNetInterval = std::chrono::milliseconds(5);
        const QByteArray data = content(2500);
        QVERIFY(_f->writeLocal(QStringLiteral("w.bin"), data));
        std::function<void(CorvelPropagator &)> during;
        if (wait == QLatin1String("answer")) {
            QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("PUT") },
                { QStringLiteral("path"), QStringLiteral("w\\.bin") },
                { QStringLiteral("action"), QStringLiteral("delay") }, { QStringLiteral("delay_ms"), 1500 } }));
        } else if (wait == QLatin1String("poll")) {
            QVERIFY(_server.setConfig({ { QStringLiteral("async_uploads"), true } }));
        } else {
            // a thousand bytes a second: the body goes in three shares, a second apart
            during = [](CorvelPropagator &propagator) {
                propagator.account()->setUploadLimitSetting(Account::AccountNetworkTransferLimitSetting::ManualLimit);
                propagator.account()->setUploadLimit(1);
            };
        }

        const auto outcome = run({ uploadItem(QStringLiteral("w.bin")) }, during);
        QVERIFY(outcome.finished);
        const auto item = outcome.items.value(QStringLiteral("w.bin"));
        QVERIFY2(item->_status == SyncFileItem::Success, qPrintable(item->_errorString));
        QCOMPARE(remoteContent(QStringLiteral("w.bin")), data);
    }

    // ---- clean-up of abandoned chunk folders -------------------------------------------------------------------

    // Upload infos of files that no longer go up are deleted from the journal; their chunk folders on the server
    // go with them, the folder of an upload that is kept stays.
    void abandonedChunkFoldersAreDeleted()
    {
        setCapabilities(true);
        for (const uint id : { 11u, 3000000000u }) {
            QCOMPARE(
                _server.request("MKCOL", _server.url(QStringLiteral("remote.php/dav/uploads/alice/%1").arg(id))).status,
                201);
        }
        SyncJournalDb::UploadInfo info;
        info._valid = true;
        info._transferid = 11;
        _f->journal().setUploadInfo(QStringLiteral("kept.bin"), info);
        info._transferid = 3000000000u;
        _f->journal().setUploadInfo(QStringLiteral("gone.bin"), info);

        bool ok = false;
        const auto ids = _f->journal().deleteStaleUploadInfos({ QStringLiteral("kept.bin") }, &ok);
        QVERIFY(ok);
        QCOMPARE(ids, QList<uint> { 3000000000u });
        deleteAbandonedChunkFolders(_f->account(), ids);
        QTRY_COMPARE_WITH_TIMEOUT(uploadsOnServer().value(QStringLiteral("folders")).toArray().size(), 1, 30000);
        QCOMPARE(
            uploadsOnServer().value(QStringLiteral("folders")).toArray().first().toObject().value(QStringLiteral("id")),
            QJsonValue(QStringLiteral("11")));
        QVERIFY(_f->journal().getUploadInfo(QStringLiteral("kept.bin"))._valid);
    }

    // ---- pieces ------------------------------------------------------------------------------------------------

    void chunkNames_data()
    {
        QTest::addColumn<uint>("transferId");
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<QString>("path");
        QTest::newRow("padded") << 777u << qint64(3) << QStringLiteral("/remote.php/dav/uploads/alice/777/00003");
        QTest::newRow("not cut") << 1u << qint64(123456) << QStringLiteral("/remote.php/dav/uploads/alice/1/123456");
        QTest::newRow("unsigned transfer id")
            << 4294967295u << qint64(42) << QStringLiteral("/remote.php/dav/uploads/alice/4294967295/00042");
    }

    void chunkNames()
    {
        QFETCH(uint, transferId);
        QFETCH(qint64, chunk);
        QFETCH(QString, path);
        QCOMPARE(PropagateUploadFileNG::chunkFileUrl(_f->account(), transferId, chunk).path(), path);
        QCOMPARE(PropagateUploadFileV1::chunkFileName(QStringLiteral("d/f.txt"), transferId, 3, 2),
            QStringLiteral("d/f.txt-chunking-%1-3-2").arg(transferId));
    }

    void nextChunkSize_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<qint64>("target");
        QTest::addColumn<qint64>("expected");
        const qint64 r = 10000000;
        QTest::newRow("no target: unchanged") << r << r << qint64(5) << qint64(0) << r;
        QTest::newRow("half the target: one and a half") << r << r << qint64(29999) << qint64(60000) << r + r / 2;
        QTest::newRow("at most the maximum")
            << qint64(4000000000) << qint64(4000000000) << qint64(0) << qint64(60000) << qint64(5000000000);
        QTest::newRow("at least the minimum")
            << qint64(5000000) << qint64(1000) << qint64(60000) << qint64(60000) << qint64(5000000);
        // target times chunk is beyond 64 bits
        QTest::newRow("long target, large chunk: the maximum")
            << qint64(4000000000) << qint64(4000000000) << qint64(10) << qint64(4294967296) << qint64(5000000000);
    }

    void nextChunkSize()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, chunk);
        QFETCH(qint64, elapsed);
        QFETCH(qint64, target);
        QFETCH(qint64, expected);
        QCOMPARE(PropagateUploadFileNG::nextChunkSize(current, chunk, elapsed, target, 5000000, 5000000000), expected);
    }

    void timeoutScaling_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("grows with the size") << qint64(300000) << qint64(5000000000) << qint64(900000);
        QTest::newRow("never lowered") << qint64(300000) << qint64(1000) << qint64(300000);
        QTest::newRow("capped below half an hour") << qint64(300000) << qint64(20000000000) << qint64(1799999);
        QTest::newRow("a longer one comes down") << qint64(4000000) << qint64(1000) << qint64(1800000);
    }

    void timeoutScaling()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, size);
        QFETCH(qint64, expected);
        MkColJob job(_f->account(), QStringLiteral("/x"));
        job.setTimeout(current);
        PropagateUploadFileCommon::scaleJobTimeoutToSize(&job, size);
        QCOMPARE(job.timeoutMsec(), expected);
    }

    // The digest of the bytes sent: a body read again from an earlier offset (a request sent over) counts its bytes
    // once, bytes that begin after a gap (a transfer continued from an earlier run) leave it without a verdict, and
    // the verdict is the same whether the digest runs at once or on the thread pool.
    void sentBytesDigest_data()
    {
        QTest::addColumn<Pieces>("pieces");
        QTest::addColumn<bool>("otherBytes");
        QTest::addColumn<SentBytesDigest::Verdict>("verdict");

        constexpr int n = 3 << 20;
        QTest::newRow("in order") << Pieces { { 0, n / 3 }, { n / 3, n - n / 3 } } << false
                                  << SentBytesDigest::Verdict::Matches;
        QTest::newRow("sent again from the start")
            << Pieces { { 0, n / 2 }, { 0, n } } << false << SentBytesDigest::Verdict::Matches;
        QTest::newRow("a piece sent again across the digested end") << Pieces { { 0, n / 2 }, { n / 4, n / 2 },
            { n / 4, n - n / 4 } } << false << SentBytesDigest::Verdict::Matches;
        QTest::newRow("other bytes") << Pieces { { 0, n } } << true << SentBytesDigest::Verdict::Differs;
        QTest::newRow("begins after a gap")
            << Pieces { { n / 2, n - n / 2 } } << false << SentBytesDigest::Verdict::None;
        QTest::newRow("the end not reached") << Pieces { { 0, n - 1 } } << false << SentBytesDigest::Verdict::None;
    }

    void sentBytesDigest()
    {
        QFETCH(Pieces, pieces);
        QFETCH(bool, otherBytes);
        QFETCH(SentBytesDigest::Verdict, verdict);

        const QByteArray announced = content(3 << 20);
        QByteArray sent = announced;
        if (otherBytes) {
            sent[sent.size() / 2] = '!';
        }
        for (const auto digesting : { SentBytesDigest::Digesting::AtOnce, SentBytesDigest::Digesting::InBackground }) {
            SentBytesDigest digest("SHA1", announced.size(), digesting);
            digest.setExpected(sha1(announced).mid(5));
            QSignalSpy finished(&digest, &SentBytesDigest::finished);
            for (const auto &piece : std::as_const(pieces)) {
                digest.add(piece.first, sent.constData() + piece.first, piece.second);
            }
            if (digest.verdict() == SentBytesDigest::Verdict::Pending) {
                QVERIFY(finished.wait(30000));
            }
            QCOMPARE(digest.verdict(), verdict);
        }
    }

    // Under an upload limit the body pays for every byte it gives out once, and gives out no more than its quota:
    // also the file's last bytes, read and held back until the digest of what was sent agrees with the checksum,
    // and the bytes a request sent over reads again after the body went back to its start. The quotas come from
    // the account's manager, a second's share at a time.
    void uploadDevicePaysForEachByteOnce_data()
    {
        QTest::addColumn<bool>("digestAtOnce");
        QTest::addColumn<bool>("sentOverWhileHeldBack");

        QTest::newRow("the end held back until the digest is done") << false << false;
        QTest::newRow("sent over while the end is held back") << false << true;
        QTest::newRow("the digest's verdict there with the last byte") << true << false;
    }

    void uploadDevicePaysForEachByteOnce()
    {
        QFETCH(bool, digestAtOnce);
        QFETCH(bool, sentOverWhileHeldBack);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        const QByteArray data = content((3 << 20) + 17);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(data), data.size());
        file.close();

        SentBytesDigest digest("SHA1", data.size(),
            digestAtOnce ? SentBytesDigest::Digesting::AtOnce : SentBytesDigest::Digesting::InBackground);
        digest.setExpected(sha1(data).mid(5));
        BandwidthManager manager;
        manager.setUploadLimit(200 * 1000);
        UploadDevice device(path, 0, data.size(), &manager);
        device.setSentBytesDigest(&digest);
        QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        QVERIFY(device.isBandwidthLimited());
        QSignalSpy readyRead(&device, &QIODevice::readyRead);

        // what the body gave out since it last began, all it gave out, and what the quotas paid for
        QByteArray body;
        qint64 given = 0;
        qint64 paid = 0;
        bool sentOver = false;
        qint64 givenBeforeSentOver = 0;
        bool heldBack = false;
        QByteArray block(64 * 1024, Qt::Uninitialized);
        while (!device.atEnd()) {
            if (device.bandwidthQuota() <= 0) {
                // the next second's share
                manager.absoluteLimitTimerExpired();
            }
            const qint64 quota = device.bandwidthQuota();
            const qint64 got = device.read(block.data(), block.size());
            QVERIFY2(got >= 0, qPrintable(device.errorString()));
            QVERIFY(got <= quota);
            paid += quota - device.bandwidthQuota();
            given += got;
            body.append(block.constData(), got);
            if (got > 0 || device.bandwidthQuota() <= 0) {
                continue;
            }
            if (digest.verdict() == SentBytesDigest::Verdict::Pending) {
                heldBack = true;
                if (sentOverWhileHeldBack && !sentOver) {
                    sentOver = true;
                    givenBeforeSentOver = given;
                    QVERIFY(device.seek(0));
                    body.clear();
                    continue;
                }
            }
            // the digest is behind, or has no verdict yet: the body goes on when it tells
            QVERIFY(readyRead.wait(30000));
        }
        QCOMPARE(paid, given);
        QCOMPARE(given, data.size() + givenBeforeSentOver);
        QVERIFY(body == data);
        QCOMPARE(sentOver, sentOverWhileHeldBack);
        QCOMPARE(heldBack, !digestAtOnce);
    }

    // The body device: a window of the file, shortened to the file, choked and throttled by the manager's calls.
    void uploadDevice()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content(150));
        file.close();

        UploadDevice window(path, 100, 100, nullptr);
        QVERIFY(window.open(QIODevice::ReadOnly));
        QCOMPARE(window.size(), 50);
        QCOMPARE(window.readAll(), content(150).mid(100));
        QVERIFY(window.atEnd());
        QVERIFY(!window.seek(51));
        QVERIFY(window.seek(50));
        QVERIFY(window.seek(10));
        QCOMPARE(window.read(5), content(150).mid(110, 5));
        QVERIFY(!window.open(QIODevice::ReadWrite));

        UploadDevice throttled(path, 0, 150, nullptr);
        QVERIFY(throttled.open(QIODevice::ReadOnly));
        throttled.setChoked(true);
        QVERIFY(throttled.read(10).isEmpty());
        QSignalSpy readyRead(&throttled, &QIODevice::readyRead);
        throttled.setChoked(false);
        QVERIFY(readyRead.wait(30000));
        throttled.setBandwidthLimited(true);
        throttled.giveBandwidthQuota(30);
        QCOMPARE(throttled.read(100).size(), 30);
        QVERIFY(throttled.read(100).isEmpty());
        throttled.giveBandwidthQuota(200);
        QCOMPARE(throttled.read(200).size(), 120);

        // a file that shrinks while it is read ends the body with an error at once instead of stalling it; the
        // log names the file
        UploadDevice shrinking(path, 0, 150, nullptr);
        QVERIFY(shrinking.open(QIODevice::ReadOnly));
        QVERIFY(QFile::resize(path, 100));
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^The file \"%1\" ended 50 bytes before the expected end$")
                                   .arg(QRegularExpression::escape(path))));
        QCOMPARE(shrinking.read(200).size(), 100);
        QCOMPARE(shrinking.read(10).size(), 0);
        QVERIFY(!shrinking.atEnd());
        QVERIFY(shrinking.errorString().contains(QStringLiteral("shrank")));

        UploadDevice missing(dir.filePath(QStringLiteral("none")), 0, 10, nullptr);
        QVERIFY(!missing.open(QIODevice::ReadOnly));
        QVERIFY(!missing.errorString().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUpload)
#include "testupload.moc"
