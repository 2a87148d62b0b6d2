#include "hydrationjob.h"

#include "filesystem.h"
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
    if (_dataSocket || _cancelled || _finishEmitted) {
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
    _downloadJob = new GETFileJob(_account, path, _dataSocket, {}, {}, 0, this);
    if (_fileSize >= 0) {
        _downloadJob->setDecompressionThresholdBase(_fileSize);
    }
    connect(_downloadJob, &GETFileJob::finishedSignal, this, &HydrationJob::onGetFinished);
    connect(_downloadJob, &GETFileJob::downloadProgress, this, [this] {
        if (_inactivityTimer.isActive()) {
            _inactivityTimer.start(_inactivityTimeoutMs);
        }
    });
    _downloadJob->start();
}

void HydrationJob::handleNewConnectionForEncryptedFile()
{
    // Files of end-to-end encrypted folders need the folder's metadata and the decrypting download, which this
    // client cannot do on demand yet: such a request fails and the placeholder stays.
    qCWarning(lcHydration) << "Hydrating a file of an encrypted folder on demand is not supported" << _requestId
                           << _relativePath;
    _dataSocket = _dataServer->nextPendingConnection();
    _errorText = tr("Files of encrypted folders cannot be downloaded on demand yet.");
    finishWithStatus(Error);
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
    const qint64 delivered = _bytesDelivered + (_dataSocket ? _dataSocket->bytesToWrite() : 0);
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
    finishWithStatus(_errorText.isEmpty() ? Success : Error);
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
