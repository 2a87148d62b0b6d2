// Downloads from end-to-end encrypted folders. The folder's metadata and the files' cipher text are put on the
// test server with the metadata handler and the cipher functions; then download jobs fetch them through a
// propagator: the plain content, the journal row and the time end up locally, and a file that cannot be
// decrypted leaves no plain text anywhere and the old local file untouched. The streaming job that decrypts
// while the body arrives is run against a small server that hands the body out in chosen pieces.

#include "account.h"
#include "corvelpropagator.h"
#include "encryptedfoldermetadatahandler.h"
#include "encryptionhelper.h"
#include "filesystem.h"
#include "foldermetadata.h"
#include "propagatedownload.h"
#include "propagatedownloadencrypted.h"
#include "syncjournalfilerecord.h"

#include "davjobtestutils.h"
#include "e2etestutils.h"
#include "encryptionfixture.h"
#include "syncfixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 fileMtime = 1650000000;

PropagateItemJob *downloadJobFor(CorvelPropagator *propagator, const SyncFileItemPtr &item)
{
    if (item->_direction != SyncFileItem::Down || item->isDirectory()) {
        return nullptr;
    }
    return new PropagateDownloadFile(propagator, item);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// One encrypted file as the server holds it.
struct EncryptedContent
{
    FolderMetadata::EncryptedFile entry;
    QByteArray cipherText; // with the tag at its end
};

EncryptedContent encrypt(const QString &plainName, const QByteArray &plain)
{
    EncryptedContent result;
    result.entry.encryptionKey = EncryptionHelper::generateRandom(16);
    result.entry.initializationVector = EncryptionHelper::generateRandom(16);
    result.entry.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
    result.entry.originalFilename = plainName;
    result.entry.mimetype = "text/plain";
    QByteArray tag;
    if (!EncryptionHelper::dataEncryption(
            result.entry.encryptionKey, result.entry.initializationVector, plain, result.cipherText, tag)) {
        qWarning() << "encryption failed";
        return {};
    }
    result.entry.authenticationTag = tag;
    return result;
}

// A tiny HTTP server for one GET: it answers with the given headers and then hands out the body piece by piece,
// each piece only after the client has read the one before. Later connections get a 503.
class PieceServer : public QObject
{
public:
    PieceServer()
    {
        _server.listen(QHostAddress::LocalHost);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (auto *socket = _server.nextPendingConnection()) {
                if (_socket) {
                    ++_laterConnections;
                    connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                        socket->readAll();
                        socket->write(
                            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                        socket->disconnectFromHost();
                    });
                    continue;
                }
                _socket = socket;
                connect(socket, &QTcpSocket::readyRead, this, [this] { _request += _socket->readAll(); });
            }
        });
    }

    QUrl url() const { return QUrl(u"http://127.0.0.1:%1/"_s.arg(_server.serverPort())); }
    // Ready for the next GET: the connection of the last one is closed.
    void reset()
    {
        if (_socket) {
            _socket->abort();
            _socket->deleteLater();
        }
        _socket.clear();
        _request.clear();
        _laterConnections = 0;
    }
    bool requestComplete() const { return _socket && _request.contains("\r\n\r\n"); }
    QTcpSocket *socket() const { return _socket; }
    int laterConnections() const { return _laterConnections; }

private:
    QTcpServer _server;
    QPointer<QTcpSocket> _socket;
    QByteArray _request;
    int _laterConnections = 0;
};

// What a GETEncryptedFileJob left behind.
struct StreamResult
{
    bool finished = false;
    int finishedSignals = 0;
    SyncFileItem::Status errorStatus = SyncFileItem::NoStatus;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    QString errorString;
    QByteArray written;
    bool decryptionComplete = false;

    [[nodiscard]] bool succeeded() const
    {
        return finished && errorStatus == SyncFileItem::NoStatus && networkError == QNetworkReply::NoError;
    }
};

} // namespace

class TestEncryptedDownload : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    std::unique_ptr<SyncFixture> _fx;
    E2eTest::KeyPair _keys;
    std::unique_ptr<PieceServer> _pieceServer;
    AccountPtr _pieceAccount;

    using Propagation = SyncFixture::Propagation;

    Propagation propagate(SyncFileItemVector items) { return _fx->runPropagation(std::move(items), &downloadJobFor); }

    // The encrypted folder "enc": on the server, locally, and in the journal as the top encrypted folder.
    void makeEncryptedFolder()
    {
        QVERIFY(_fx->mkRemoteDir(u"enc"_s));
        QVERIFY(_fx->mkLocalDir(u"enc"_s));
        QVERIFY(_fx->journal().setFileRecord(EncryptionFixture::encryptedFolderRecord("enc", "encetag", "encid")));
    }

    // Stores the folder's metadata with these entries, as a client that put the files there would.
    // remoteFolder: the folder's server path below the sync folder (mangled names for nested folders)
    void storeMetadata(const QList<FolderMetadata::EncryptedFile> &entries, const QString &remoteFolder = u"enc"_s)
    {
        EncryptionFixture::storeFolderMetadata(*_fx, entries, remoteFolder, u"enc"_s);
    }

    // The item discovery makes for a new encrypted file below "enc".
    SyncFileItemPtr itemFor(const QString &plainName, const EncryptedContent &content)
    {
        auto item = SyncFileItemPtr::create();
        item->_path = u"enc/"_s + plainName;
        item->_initialPath = item->_path;
        item->_e2eMangledName = u"enc/"_s + content.entry.encryptedFilename;
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_type = ROdidEnums::ItemTypeFile;
        item->_size = content.cipherText.size();
        item->_modtime = fileMtime;
        item->_etag = _fx->remoteEtag(item->_e2eMangledName);
        item->_encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        return item;
    }

    // Everything in the local folder "enc", hidden files included.
    QStringList localEntries()
    {
        auto entries = QDir(_fx->localPath(u"enc"_s))
                           .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        entries.sort();
        return entries;
    }

    QStringList getPaths()
    {
        QStringList paths;
        const auto requests = _server->requests();
        for (const auto &value : requests) {
            const auto request = value.toObject();
            if (request.value(u"method"_s).toString() == "GET"_L1
                && request.value(u"decoded_path"_s).toString().contains("/enc/"_L1)) {
                paths << request.value(u"decoded_path"_s).toString().section(u'/', -1);
            }
        }
        return paths;
    }

    // Runs one GETEncryptedFileJob against a PieceServer that sends the body in the given pieces.
    StreamResult streamBody(const FolderMetadata::EncryptedFile &entry, const QList<QByteArray> &pieces,
        bool withLength, qint64 announcedLength = -1)
    {
        StreamResult result;
        PieceServer &pieceServer = *_pieceServer;
        pieceServer.reset();
        const auto &account = _pieceAccount;
        QByteArray written;
        QBuffer device(&written);
        device.open(QIODevice::WriteOnly);
        auto *job = new GETEncryptedFileJob(account, u"enc/file"_s, &device, {}, {}, 0, entry, this);
        int readyReads = 0;
        connect(job, &GETEncryptedFileJob::finishedSignal, this, [&result, job] {
            ++result.finishedSignals;
            result.finished = true;
            result.errorStatus = job->errorStatus();
            result.errorString = job->errorString();
            result.networkError = job->reply() ? job->reply()->error() : QNetworkReply::UnknownNetworkError;
            result.decryptionComplete = job->isDecryptionComplete();
        });
        job->start();
        if (job->reply()) {
            connect(job->reply(), &QNetworkReply::readyRead, this, [&readyReads] { ++readyReads; });
        }
        if (!QTest::qWaitFor([&] { return pieceServer.requestComplete(); }, 10000)) {
            qWarning() << "no request";
            return result;
        }
        qint64 total = 0;
        for (const auto &piece : pieces) {
            total += piece.size();
        }
        // every answer closes its connection, so that the next GET comes on a new one
        QByteArray head = "HTTP/1.1 200 OK\r\nETag: \"e1\"\r\nContent-Type: application/octet-stream\r\n"
                          "Connection: close\r\n";
        if (withLength) {
            head += "Content-Length: " + QByteArray::number(announcedLength >= 0 ? announcedLength : total) + "\r\n";
        }
        head += "\r\n";
        pieceServer.socket()->write(head);
        for (const auto &piece : pieces) {
            if (piece.isEmpty()) {
                continue;
            }
            const int before = readyReads;
            pieceServer.socket()->write(piece);
            pieceServer.socket()->flush();
            // the next piece only after this one was read, so that the reply sees the pieces apart
            if (!QTest::qWaitFor([&] { return readyReads > before || result.finished; }, 5000)) {
                qWarning() << "piece not read";
            }
        }
        pieceServer.socket()->disconnectFromHost();
        if (!QTest::qWaitFor([&] { return result.finished; }, 10000)) {
            qWarning() << "reply not finished";
        }
        // a second finishedSignal would come from the same event loop turn or the deletion
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        result.written = written;
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _keys = E2eTest::makeSelfSignedKeyPair(u"alice"_s);
        QVERIFY(!_keys.privateKeyPem.isEmpty());
        _pieceServer = std::make_unique<PieceServer>();
        _pieceAccount = DavJobTest::makeAccount(_pieceServer->url());
    }

    void cleanupTestCase()
    {
        _pieceAccount.clear();
        _pieceServer.reset();
    }

    void init()
    {
        if (QByteArray(QTest::currentTestFunction()).startsWith("streaming")) {
            // the streaming job talks to a server of its own and needs no sync scene
            return;
        }
        _fx = std::make_unique<SyncFixture>(*_server);
        const QString error = _fx->setUp();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        _fx->account()->setCapabilities(E2eTest::e2eeCapabilities(u"2.0"_s));
        E2eTest::installSoftwareIdentity(_fx->account()->e2e(), _keys);
        QVERIFY(_fx->account()->e2e()->isInitialized());
    }

    void cleanup() { _fx.reset(); }

    // --- the streaming job -----------------------------------------------------------------------------------

    // Every way of cutting the body into pieces gives the plain text, and the tag is checked once the body is
    // complete, whatever the cut: pieces that would end inside the tag are held back.
    void streamingJobDecryptsAnySplit_data()
    {
        QTest::addColumn<int>("plainSize");
        QTest::addColumn<QList<int>>("cuts");

        QTest::newRow("one piece") << 32 << QList<int>();
        for (int cut = 1; cut < 48; ++cut) {
            QTest::addRow("cut at %d of 48", cut) << 32 << QList<int> { cut };
        }
        QTest::newRow("90 + 10 of 100") << 84 << QList<int> { 90 };
        QTest::newRow("50 + 40 + 10 of 100") << 84 << QList<int> { 50, 90 };
        QTest::newRow("tag in three pieces") << 32 << QList<int> { 33, 40, 47 };
        QList<int> everyByte;
        for (int cut = 1; cut < 20; ++cut) {
            everyByte << cut;
        }
        QTest::newRow("byte by byte") << 4 << everyByte;
        QTest::newRow("tag alone at the end") << 32 << QList<int> { 32 };
    }

    void streamingJobDecryptsAnySplit()
    {
        QFETCH(int, plainSize);
        QFETCH(QList<int>, cuts);
        QByteArray plain(plainSize, Qt::Uninitialized);
        for (int i = 0; i < plainSize; ++i) {
            plain[i] = static_cast<char>('a' + i % 26);
        }
        const auto content = encrypt(u"file"_s, plain);
        QCOMPARE(content.cipherText.size(), plainSize + 16);
        QList<QByteArray> pieces;
        int start = 0;
        for (const int cut : cuts) {
            pieces << content.cipherText.mid(start, cut - start);
            start = cut;
        }
        pieces << content.cipherText.mid(start);

        const auto result = streamBody(content.entry, pieces, true);
        QVERIFY2(result.succeeded(), qPrintable(result.errorString));
        QCOMPARE(result.finishedSignals, 1);
        QVERIFY(result.decryptionComplete);
        QCOMPARE(result.written, plain);
    }

    // A body that cannot be the file never ends as a success: a changed byte of the cipher text or of the tag, a
    // body cut short, a body without a length (the end of the cipher text, where the tag starts, is unknown).
    void streamingJobRefusesBadBodies_data()
    {
        QTest::addColumn<int>("flipAt"); // -1: none
        QTest::addColumn<bool>("withLength");
        QTest::addColumn<int>("sendBytes"); // -1: all
        QTest::addColumn<bool>("nothingWritten");

        QTest::newRow("cipher text changed") << 3 << true << -1 << false;
        QTest::newRow("tag changed") << 60 << true << -1 << false;
        QTest::newRow("no content length") << -1 << false << -1 << true;
        QTest::newRow("cut inside the tag") << -1 << true << 55 << false;
        QTest::newRow("cut inside the cipher text") << -1 << true << 20 << false;
        QTest::newRow("empty body") << -1 << true << 0 << true;
    }

    void streamingJobRefusesBadBodies()
    {
        QFETCH(int, flipAt);
        QFETCH(bool, withLength);
        QFETCH(int, sendBytes);
        QFETCH(bool, nothingWritten);
        const QByteArray plain(48, 'p');
        auto content = encrypt(u"file"_s, plain);
        QCOMPARE(content.cipherText.size(), 64);
        QByteArray body = content.cipherText;
        if (flipAt >= 0) {
            body[flipAt] = static_cast<char>(body[flipAt] ^ 0x20);
        }
        qint64 announced = body.size();
        if (sendBytes >= 0) {
            body.truncate(sendBytes);
        }
        if (body.isEmpty()) {
            // a server that answers with an empty file
            announced = 0;
        }
        const auto result = streamBody(content.entry, { body.left(10), body.mid(10) }, withLength, announced);
        QVERIFY(result.finished);
        QCOMPARE(result.finishedSignals, 1);
        QVERIFY(!result.succeeded());
        QVERIFY(!result.decryptionComplete);
        if (nothingWritten) {
            QVERIFY(result.written.isEmpty());
        }
        QVERIFY(result.written != plain);
    }

    // --- the download propagation ----------------------------------------------------------------------------

    // A file of an encrypted folder comes down under its plain name with its plain content and the server's time;
    // the GET asks for the encrypted name; the journal records both names; no temporary file stays behind.
    void downloadsAndDecrypts()
    {
        makeEncryptedFolder();
        const QByteArray plain = "The plan: meet at the old mill at nine.\n";
        const auto content = encrypt(u"plan.txt"_s, plain);
        const auto other = encrypt(u"other.txt"_s, "other");
        QVERIFY(_fx->putRemote(u"enc/"_s + content.entry.encryptedFilename, content.cipherText, fileMtime));
        QVERIFY(_fx->putRemote(u"enc/"_s + other.entry.encryptedFilename, other.cipherText, fileMtime));
        storeMetadata({ other.entry, content.entry });
        QVERIFY(_server->clearRequests());

        const auto result = propagate({ itemFor(u"plan.txt"_s, content) });
        QVERIFY(result.finished);
        QCOMPARE(result.statusOf(u"enc/plan.txt"_s), SyncFileItem::Success);
        QCOMPARE(readAll(_fx->localPath(u"enc/plan.txt"_s)), plain);
        QCOMPARE(FileSystem::getModTime(_fx->localPath(u"enc/plan.txt"_s)), fileMtime);
        QCOMPARE(localEntries(), QStringList { u"plan.txt"_s });
        QCOMPARE(getPaths(), QStringList { content.entry.encryptedFilename });

        SyncJournalFileRecord record;
        QVERIFY(_fx->journal().getFileRecord(u"enc/plan.txt"_s, &record));
        QVERIFY(record.isValid());
        QCOMPARE(record._fileSize, qint64(plain.size()));
        QCOMPARE(record._modtime, fileMtime);
        QCOMPARE(record.e2eMangledName(), u"enc/"_s + content.entry.encryptedFilename);
        QVERIFY(!_fx->journal().getDownloadInfo(u"enc/plan.txt"_s)._valid);
    }

    // The metadata has no entry under the file's encrypted name, or there is no metadata at all: nothing is
    // downloaded and the item fails with the missing-information error.
    void missingEncryptionInformationFails_data()
    {
        QTest::addColumn<bool>("withMetadata");
        QTest::newRow("no entry for the name") << true;
        QTest::newRow("no metadata on the server") << false;
    }

    void missingEncryptionInformationFails()
    {
        QFETCH(bool, withMetadata);
        makeEncryptedFolder();
        const auto content = encrypt(u"plan.txt"_s, "secret");
        const auto listed = encrypt(u"listed.txt"_s, "listed");
        QVERIFY(_fx->putRemote(u"enc/"_s + content.entry.encryptedFilename, content.cipherText, fileMtime));
        if (withMetadata) {
            storeMetadata({ listed.entry });
        }
        QVERIFY(_server->clearRequests());

        const auto result = propagate({ itemFor(u"plan.txt"_s, content) });
        QVERIFY(result.finished);
        QCOMPARE(result.statusOf(u"enc/plan.txt"_s), SyncFileItem::NormalError);
        QCOMPARE(result.errorOf(u"enc/plan.txt"_s),
            u"File %1 cannot be downloaded because encryption information is missing."_s.arg(
                QDir::toNativeSeparators(u"enc/plan.txt"_s)));
        QVERIFY(getPaths().isEmpty());
        QVERIFY(localEntries().isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(_fx->journal().getFileRecord(u"enc/plan.txt"_s, &record));
        QVERIFY(!record.isValid());
    }

    // Cipher text that does not decrypt with the entry's key: the item fails after the transfer, the local file
    // it was to replace keeps its content, and neither the encrypted nor a decrypted temporary file is left; the
    // next run starts over.
    void undecryptableContentLeavesNoPlainText_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("cipher text changed") << u"cipher"_s;
        QTest::newRow("tag changed") << u"tag"_s;
        QTest::newRow("wrong key") << u"key"_s;
        QTest::newRow("shorter than a tag") << u"short"_s;
    }

    void undecryptableContentLeavesNoPlainText()
    {
        QFETCH(QString, damage);
        makeEncryptedFolder();
        const QByteArray plain = "new content of the plan, quite a bit longer than the old one\n";
        auto content = encrypt(u"plan.txt"_s, plain);
        QByteArray body = content.cipherText;
        if (damage == "cipher"_L1) {
            body[5] = static_cast<char>(body[5] ^ 0x01);
        } else if (damage == "tag"_L1) {
            body[body.size() - 1] = static_cast<char>(body[body.size() - 1] ^ 0x01);
        } else if (damage == "short"_L1) {
            body = body.left(10);
        }
        QVERIFY(_fx->putRemote(u"enc/"_s + content.entry.encryptedFilename, body, fileMtime));
        if (damage == "key"_L1) {
            content.entry.encryptionKey = EncryptionHelper::generateRandom(16);
        }
        storeMetadata({ content.entry });
        QVERIFY(_fx->writeLocal(u"enc/plan.txt"_s, "old content"));

        auto item = itemFor(u"plan.txt"_s, content);
        item->_size = body.size();
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_SYNC;
        item->_localSizeAtDiscovery = 11;
        item->_localModtimeAtDiscovery = SyncFixture::defaultMtime;
        const auto result = propagate({ item });
        QVERIFY(result.finished);
        QCOMPARE(result.statusOf(u"enc/plan.txt"_s), SyncFileItem::NormalError);
        QVERIFY(!result.errorOf(u"enc/plan.txt"_s).isEmpty());
        QCOMPARE(readAll(_fx->localPath(u"enc/plan.txt"_s)), QByteArray("old content"));
        QCOMPARE(localEntries(), QStringList { u"plan.txt"_s });
        QVERIFY(!_fx->journal().getDownloadInfo(u"enc/plan.txt"_s)._valid);
    }

    // A temporary file an earlier run left under the download info, as large as the item: for a plain file that
    // would be a finished download, but an encrypted one is never taken over (it may be cipher text, or the plain
    // text of an older version): the file is fetched again and decrypted.
    void leftoverTemporaryFileIsNotTakenOver()
    {
        makeEncryptedFolder();
        const QByteArray plain = "current content\n";
        const auto content = encrypt(u"plan.txt"_s, plain);
        QVERIFY(_fx->putRemote(u"enc/"_s + content.entry.encryptedFilename, content.cipherText, fileMtime));
        storeMetadata({ content.entry });

        auto item = itemFor(u"plan.txt"_s, content);
        const QString leftover = u"enc/.plan.txt.~1234"_s;
        QVERIFY(_fx->writeLocal(leftover, content.cipherText));
        SyncJournalDb::DownloadInfo info;
        info._tmpfile = leftover;
        info._etag = item->_etag;
        info._valid = true;
        _fx->journal().setDownloadInfo(item->_path, info);
        QVERIFY(_server->clearRequests());

        const auto result = propagate({ item });
        QVERIFY(result.finished);
        QCOMPARE(result.statusOf(u"enc/plan.txt"_s), SyncFileItem::Success);
        QCOMPARE(readAll(_fx->localPath(u"enc/plan.txt"_s)), plain);
        QCOMPARE(localEntries(), QStringList { u"plan.txt"_s });
        QCOMPARE(getPaths().size(), 1);
    }

    // A file of a nested encrypted folder: its mangled name has the folder's mangled name in it; the metadata
    // of that nested folder (read with the top folder's keys) holds the file's entry.
    void downloadsFromNestedFolder()
    {
        makeEncryptedFolder();
        const auto folderEntry = encrypt(u"sub"_s, "unused");
        const QString nested = u"enc/"_s + folderEntry.entry.encryptedFilename;
        QVERIFY(_fx->mkRemoteDir(nested));
        QVERIFY(_fx->mkLocalDir(u"enc/sub"_s));
        auto record = EncryptionFixture::encryptedFolderRecord("enc/sub", "subetag", "subid");
        record._e2eMangledName = nested.toUtf8();
        QVERIFY(_fx->journal().setFileRecord(record));

        const QByteArray plain = "inner secret\n";
        const auto content = encrypt(u"inner.txt"_s, plain);
        QVERIFY(_fx->putRemote(nested + u'/' + content.entry.encryptedFilename, content.cipherText, fileMtime));
        auto folder = folderEntry.entry;
        folder.mimetype = "httpd/unix-directory";
        storeMetadata({ folder });
        storeMetadata({ content.entry }, nested);

        auto item = itemFor(u"inner.txt"_s, content);
        item->_path = u"enc/sub/inner.txt"_s;
        item->_initialPath = item->_path;
        item->_e2eMangledName = nested + u'/' + content.entry.encryptedFilename;
        item->_etag = _fx->remoteEtag(item->_e2eMangledName);
        const auto result = propagate({ item });
        QVERIFY(result.finished);
        QCOMPARE(result.statusOf(u"enc/sub/inner.txt"_s), SyncFileItem::Success);
        QCOMPARE(readAll(_fx->localPath(u"enc/sub/inner.txt"_s)), plain);
    }

    // The local file changed after discovery: the decrypted download is not moved over it, and the journal knows
    // the plain temporary copy that stays, so that the next run removes it before it starts over.
    void localChangeKeepsNoUnknownTemporaryFile()
    {
        makeEncryptedFolder();
        const QByteArray plain = "server content\n";
        const auto content = encrypt(u"plan.txt"_s, plain);
        QVERIFY(_fx->putRemote(u"enc/"_s + content.entry.encryptedFilename, content.cipherText, fileMtime));
        storeMetadata({ content.entry });
        QVERIFY(_fx->writeLocal(u"enc/plan.txt"_s, "edited after discovery"));

        auto item = itemFor(u"plan.txt"_s, content);
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_SYNC;
        item->_localSizeAtDiscovery = 3;
        item->_localModtimeAtDiscovery = SyncFixture::defaultMtime;
        auto result = propagate({ item });
        QVERIFY(result.finished);
        QCOMPARE(result.statusOf(u"enc/plan.txt"_s), SyncFileItem::SoftError);
        QCOMPARE(readAll(_fx->localPath(u"enc/plan.txt"_s)), QByteArray("edited after discovery"));
        const auto info = _fx->journal().getDownloadInfo(u"enc/plan.txt"_s);
        QVERIFY(info._valid);
        QCOMPARE(localEntries(), (QStringList { info._tmpfile.section(u'/', -1), u"plan.txt"_s }));

        // the next run, which saw the edit: the copy is gone, the file is fetched again and replaces the edit
        auto again = itemFor(u"plan.txt"_s, content);
        again->_instruction = ROdidEnums::RODID_INSTRUCTION_SYNC;
        again->_localSizeAtDiscovery = 22;
        again->_localModtimeAtDiscovery = SyncFixture::defaultMtime;
        result = propagate({ again });
        QCOMPARE(result.statusOf(u"enc/plan.txt"_s), SyncFileItem::Success);
        QCOMPARE(readAll(_fx->localPath(u"enc/plan.txt"_s)), plain);
        QCOMPARE(localEntries(), QStringList { u"plan.txt"_s });
    }

    // A body that breaks off half-way is continued and still decrypts to the file.
    void brokenBodyIsContinued()
    {
        makeEncryptedFolder();
        QByteArray plain(200000, Qt::Uninitialized);
        for (int i = 0; i < plain.size(); ++i) {
            plain[i] = static_cast<char>(i * 31 % 251);
        }
        const auto content = encrypt(u"big.bin"_s, plain);
        QVERIFY(_fx->putRemote(u"enc/"_s + content.entry.encryptedFilename, content.cipherText, fileMtime));
        storeMetadata({ content.entry });
        QJsonObject rule { { u"method"_s, u"GET"_s }, { u"path"_s, content.entry.encryptedFilename + u'$' },
            { u"action"_s, u"truncate"_s }, { u"truncate_after"_s, 70001 }, { u"count"_s, 1 } };
        QVERIFY(_server->addFault(rule));
        QVERIFY(_server->clearRequests());

        const auto result = propagate({ itemFor(u"big.bin"_s, content) });
        QVERIFY(result.finished);
        QCOMPARE(result.statusOf(u"enc/big.bin"_s), SyncFileItem::Success);
        QCOMPARE(readAll(_fx->localPath(u"enc/big.bin"_s)), plain);
        QCOMPARE(localEntries(), QStringList { u"big.bin"_s });
        QVERIFY(getPaths().size() >= 2);
    }
};

QTEST_GUILESS_MAIN(TestEncryptedDownload)
#include "testencrypteddownload.moc"
