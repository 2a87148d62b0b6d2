#include "hydrationjob.h"

#include "encryptedfoldermetadatahandler.h"
#include "filesystem.h"
#include "foldermetadata.h"
#include "propagatedownload.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "utility.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTemporaryFile>

namespace Quarn {

Q_LOGGING_CATEGORY(lcHydration, "brelmont.sync.vfs.hydrationjob", QtInfoMsg)

HydrationJob::HydrationJob(QObject *parent)
    : QObject(parent)
{
    _inactivityTimer.setSingleShot(true);
    connect(&_inactivityTimer, &QTimer::timeout, this, &HydrationJob::onInactivityTimeout);
}

HydrationJob::~HydrationJob() = default;

void HydrationJob::setRemoteRootPath(const QString &path)
{
    _remoteRootPath = Utility::noLeadingSlashPath(path);
}

QString HydrationJob::dataServerName(const QString &socketDirectory, const QString &requestId)
{
    if (socketDirectory.isEmpty()) {
        return requestId;
    }
    return Utility::trailingSlashPath(socketDirectory) + requestId;
}

QString HydrationJob::cancellationServerName(const QString &socketDirectory, const QString &requestId)
{
    return dataServerName(socketDirectory, requestId) + QStringLiteral(":cancellation");
}

bool HydrationJob::listen(QLocalServer *server, const QString &name)
{
    // Only this user may connect, also where the socket folder is not private.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Listening would replace a socket of the same name: another request's, or a stale one.
    const bool taken = QFileInfo::exists(name);
    if (taken || !server->listen(name)) {
        qCCritical(lcHydration) << "Couldn't get server to listen" << name << _localRootPath << _relativePath
                                << (taken ? QStringLiteral("name in use") : server->errorString());
        if (!_cancelled) {
            finishWithStatus(Error);
        }
        return false;
    }
    qCInfo(lcHydration) << "Server ready, waiting for connections" << name << _localRootPath << _relativePath;
    return true;
}

void HydrationJob::start()
{
    Q_ASSERT(!_account.isNull());
    Q_ASSERT(_journal);
    Q_ASSERT(!_requestId.isEmpty() && !_relativePath.isEmpty());

    if (_inactivityTimeoutMs > 0) {
        // also covers a client that never connects
        _inactivityTimer.start(_inactivityTimeoutMs);
    }

    _cancellationServer = new QLocalServer(this);
    if (!listen(_cancellationServer, cancellationServerName(_socketDirectory, _requestId))) {
        return;
    }
    connect(_cancellationServer, &QLocalServer::newConnection, this, &HydrationJob::onCancellationServerNewConnection);

    _dataServer = new QLocalServer(this);
    if (!listen(_dataServer, dataServerName(_socketDirectory, _requestId))) {
        return;
    }
    connect(_dataServer, &QLocalServer::newConnection, this, &HydrationJob::onDataServerNewConnection);
}

void HydrationJob::onCancellationServerNewConnection()
{
    qCInfo(lcHydration) << "Got new connection on cancellation server" << _requestId << _relativePath;
    _cancellationSocket = _cancellationServer->nextPendingConnection();
}

void HydrationJob::onDataServerNewConnection()
{
    if (_dataSocket || _metadataHandler || _cancelled || _finishEmitted) {
        // one client per request
        if (auto *extra = _dataServer->nextPendingConnection()) {
            qCWarning(lcHydration) << "Refusing another data connection" << _requestId << _relativePath;
            extra->close();
        }
        return;
    }
    if (_isEncrypted) {
        handleNewConnectionForEncryptedFile();
    } else {
        handleNewConnection();
    }
}

void HydrationJob::handleNewConnection()
{
    qCInfo(lcHydration) << "Got new connection starting GETFileJob" << _requestId << _relativePath;
    _dataSocket = _dataServer->nextPendingConnection();
    if (!_dataSocket) {
        finishWithStatus(Error);
        return;
    }
    connect(_dataSocket, &QLocalSocket::bytesWritten, this, [this](qint64 bytes) {
        _bytesDelivered += bytes;
        if (_inactivityTimer.isActive()) {
            _inactivityTimer.start(_inactivityTimeoutMs);
        }
    });

    const QString path = Utility::trailingSlashPath(_remoteRootPath) + _relativePath;
    startDownload(new GETFileJob(_account, path, _dataSocket, {}, {}, 0, this));
}

void HydrationJob::handleNewConnectionForEncryptedFile()
{
    // The data connection waits in the server while the metadata is fetched.
    qCInfo(lcHydration) << "Got new connection for encrypted file. Getting required info for decryption...";
    const QString fullPath = Utility::trailingSlashPath(_remoteRootPath) + _mangledName;
    const qsizetype slash = fullPath.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString() : fullPath.left(slash);

    SyncJournalFileRecord rootRecord;
    const QString parentRelative = Utility::fullRemotePathToRemoteSyncRootRelative(parentPath, _remoteRootPath);
    if (_mangledName.isEmpty() || !_journal->getRootE2eFolderRecord(parentRelative, &rootRecord)
        || !rootRecord.isValid()) {
        finishWithStatus(Error);
        return;
    }

    _metadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
        _account, parentPath, _remoteRootPath, _journal, rootRecord.path());
    connect(_metadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &HydrationJob::slotFetchMetadataJobFinished);
    _metadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::NonEmptyMetadata);
}

void HydrationJob::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (_cancelled || _finishEmitted) {
        return;
    }
    if (statusCode != 200) {
        qCCritical(lcHydration) << "Failed to find encrypted metadata information of remote file" << _mangledName
                                << message;
        finishWithStatus(Error);
        return;
    }
    qCDebug(lcHydration) << "Metadata Received reading" << _mangledName;
    const auto metadata = _metadataHandler ? _metadataHandler->folderMetadata() : QSharedPointer<FolderMetadata>();
    if (!metadata || !metadata->isValid()) {
        qCCritical(lcHydration) << "Failed to find encrypted metadata information of a remote file" << _mangledName;
        finishWithStatus(Error);
        return;
    }

    const QString encryptedName = _mangledName.section(QLatin1Char('/'), -1);
    const auto files = metadata->files();
    const auto match
        = std::find_if(files.cbegin(), files.cend(), [&encryptedName](const FolderMetadata::EncryptedFile &file) {
              return file.encryptedFilename == encryptedName;
          });
    if (match == files.cend()) {
        qCWarning(lcHydration) << "The folder's metadata lists no file" << encryptedName << _requestId << _relativePath;
        finishWithStatus(Error);
        return;
    }
    qCDebug(lcHydration) << "Found matching encrypted metadata for file, starting download" << _requestId
                         << _relativePath;

    _dataSocket = _dataServer->nextPendingConnection();
    if (!_dataSocket) {
        finishWithStatus(Error);
        return;
    }
    connect(_dataSocket, &QLocalSocket::bytesWritten, this, [this](qint64 bytes) {
        _bytesDelivered += bytes;
        if (_inactivityTimer.isActive()) {
            _inactivityTimer.start(_inactivityTimeoutMs);
        }
        if (_streamingVerifiedData) {
            streamVerifiedData();
        }
    });

    // The plain text stays in a private file until its tag has been checked.
    auto *verified = new QTemporaryFile(_socketDirectory.isEmpty()
            ? QString()
            : Utility::trailingSlashPath(_socketDirectory) + QStringLiteral("plain-XXXXXX"),
        this);
    if (!verified->open()) {
        qCWarning(lcHydration) << "Couldn't open a file for the decrypted data" << verified->errorString();
        delete verified;
        finishWithStatus(Error);
        return;
    }
    _verifiedData = verified;

    const QString fullPath = Utility::trailingSlashPath(_remoteRootPath) + _mangledName;
    startDownload(new GETEncryptedFileJob(_account, fullPath, _verifiedData, {}, {}, 0, *match, this));
}

void HydrationJob::startDownload(GETFileJob *job)
{
    _downloadJob = job;
    if (_fileSize >= 0) {
        _downloadJob->setDecompressionThresholdBase(_fileSize);
    }
    connect(_downloadJob, &GETFileJob::finishedSignal, this, &HydrationJob::onGetFinished);
    _downloadJob->setBandwidthManager(_bandwidthManager);
    // a transfer that moves is not inactive
    connect(_downloadJob, &GETFileJob::downloadProgress, this, [this] {
        if (_inactivityTimer.isActive()) {
            _inactivityTimer.start(_inactivityTimeoutMs);
        }
    });
    _downloadJob->start();
}

void HydrationJob::streamVerifiedData()
{
    if (_cancelled || _finishEmitted || !_dataSocket || !_verifiedData) {
        _streamingVerifiedData = false;
        return;
    }
    // Enough in flight to keep the socket busy, without holding the whole file in memory.
    constexpr qint64 pieceSize = 64 * 1024;
    constexpr qint64 inFlightLimit = 1024 * 1024;
    while (_dataSocket->bytesToWrite() < inFlightLimit && !_verifiedData->atEnd()) {
        const QByteArray piece = _verifiedData->read(pieceSize);
        if (piece.isEmpty() || _dataSocket->write(piece) != piece.size()) {
            qCWarning(lcHydration) << "Couldn't hand the decrypted data on" << _requestId << _relativePath;
            _streamingVerifiedData = false;
            finishWithStatus(Error);
            return;
        }
    }
    if (_verifiedData->atEnd()) {
        _streamingVerifiedData = false;
        finishWithStatus(Success);
    }
}

void HydrationJob::onGetFinished()
{
    GETFileJob *job = _downloadJob;
    _downloadJob = nullptr;
    if (!job) {
        return;
    }
    QNetworkReply *reply = job->reply();
    _networkError = reply ? static_cast<int>(reply->error()) : 0;
    _httpStatusCode = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    // 206: the download continued a broken body with range requests of its own, checked by it.
    const bool statusOk
        = _httpStatusCode == 200 || _httpStatusCode == 206 || (_httpStatusCode == 204 && _fileSize <= 0);
    const bool jobFailed = job->errorStatus() != SyncFileItem::NoStatus;
    if (_networkError != 0 || !statusOk || jobFailed) {
        _errorText = job->errorString();
        if (_errorText.isEmpty() && reply) {
            _errorText = reply->errorString();
        }
        if (_errorText.isEmpty()) {
            _errorText = tr("Server replied with unexpected status %1").arg(_httpStatusCode);
        }
    }
    if (auto *encrypted = qobject_cast<GETEncryptedFileJob *>(job);
        encrypted && _errorText.isEmpty() && !encrypted->isDecryptionComplete()) {
        _errorText = tr("The downloaded file could not be decrypted");
    }
    const qint64 delivered
        = _verifiedData ? _verifiedData->size() : _bytesDelivered + (_dataSocket ? _dataSocket->bytesToWrite() : 0);
    const bool sizeMismatch = _errorText.isEmpty() && _fileSize >= 0 && delivered != _fileSize;
    if (sizeMismatch) {
        _errorText = tr("The downloaded file has %1 bytes instead of %2").arg(delivered).arg(_fileSize);
    }

    if (_errorText.isEmpty()) {
        qCInfo(lcHydration) << "GETFileJob finished" << _requestId << _relativePath;
    } else {
        qCInfo(lcHydration) << "GETFileJob finished" << _requestId << _relativePath << _networkError << _httpStatusCode
                            << _errorText;
    }

    if (_cancelled) {
        _networkError = 0;
        _httpStatusCode = 0;
        _errorText.clear();
        return;
    }
    // An error page or a short or long body never becomes the file's contents.
    if (!_errorText.isEmpty()) {
        finishWithStatus(Error);
        return;
    }
    if (_verifiedData) {
        // the tag is checked: now the program may have the bytes
        if (!_verifiedData->flush() || !_verifiedData->seek(0)) {
            _errorText = tr("The decrypted data could not be read back");
            finishWithStatus(Error);
            return;
        }
        _streamingVerifiedData = true;
        streamVerifiedData();
        return;
    }
    finishWithStatus(Success);
}

void HydrationJob::onInactivityTimeout()
{
    if (_finishEmitted) {
        return;
    }
    qCWarning(lcHydration) << "Hydration made no progress, cancelling" << _requestId << _relativePath;
    cancel();
}

void HydrationJob::finishWithStatus(Status status)
{
    _status = status;
    _inactivityTimer.stop();
    if (_cancellationSocket) {
        _cancellationSocket->close();
    }
    if (status == Success && _dataSocket && _dataSocket->state() == QLocalSocket::ConnectedState) {
        connect(_dataSocket, &QLocalSocket::disconnected, this, [this] {
            if (_status != Success || _finishEmitted) {
                return;
            }
            if (_dataSocket) {
                _dataSocket->close();
            }
            _finishEmitted = true;
            emit finished(this);
        });
        // the bytes still queued are written first
        _dataSocket->disconnectFromServer();
        return;
    }
    if (_dataSocket) {
        _dataSocket->close();
    }
    if (_dataServer) {
        // a client still waiting to be served (an encrypted file's connection waits during the metadata fetch)
        while (QLocalSocket *pending = _dataServer->nextPendingConnection()) {
            pending->close();
        }
    }
    _finishEmitted = true;
    emit finished(this);
}

void HydrationJob::cancel()
{
    _cancelled = true;
    if (_downloadJob) {
        GETFileJob *job = _downloadJob;
        _downloadJob = nullptr;
        disconnect(job, nullptr, this, nullptr);
        job->cancel();
        job->deleteLater();
    }
    if (_cancellationSocket) {
        _cancellationSocket->write("cancelled");
        _cancellationSocket->flush();
        _cancellationSocket->close();
    }
    if (_dataSocket) {
        _dataSocket->close();
    }
    _networkError = 0;
    _httpStatusCode = 0;
    _errorText.clear();
    _status = Cancelled;
    finishWithStatus(Cancelled);
}

void HydrationJob::finalize(Vfs *vfs)
{
    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(_relativePath, &record)) {
        qCWarning(lcHydration) << "could not get file from local DB" << _relativePath;
        return;
    }
    if (!record.isValid()) {
        qCWarning(lcHydration) << "Couldn't find record to update after hydration" << _requestId << _relativePath;
        return;
    }

    const QString localPath = _localRootPath + _relativePath;
    if (_cancelled) {
        // bytes may already have been written into the file
        QFile::remove(localPath);
        if (vfs) {
            const auto item = SyncFileItem::fromSyncJournalFileRecord(record);
            if (const auto created = vfs->createPlaceholder(*item); !created) {
                qCWarning(lcHydration) << "Couldn't restore the placeholder after a cancelled hydration" << localPath
                                       << created.error();
            }
        }
        return;
    }

    record._type = _status == Success ? ROdidEnums::ItemTypeFile : ROdidEnums::ItemTypeVirtualFile;
    record._fileSize = FileSystem::getSize(localPath);
    if (const auto written = _journal->setFileRecord(record); !written) {
        qCWarning(lcHydration) << "Error when setting the file record to the database" << record._path
                               << written.error();
    }
}

} // namespace Quarn
