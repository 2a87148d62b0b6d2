#include "propagateupload.h"

#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "checksums.h"
#include "common/utility.h"
#include "deletejob.h"
#include "filesystem.h"
#include "lscoljob.h"
#include "movejob.h"
#include "networkjobs.h"
#include "propagatedownload.h"
#include "sentbytesdigest.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QHash>
#include <QLoggingCategory>
#include <QStringList>

#include <limits>

namespace Quarn {

QUrl PropagateUploadFileNG::chunkFolderUrl(const AccountPtr &account, quint32 transferId)
{
    return Utility::concatUrlPath(account->url(),
        QStringLiteral("remote.php/dav/uploads/") + account->davUser() + QLatin1Char('/')
            + QString::number(transferId));
}

QUrl PropagateUploadFileNG::chunkFileUrl(const AccountPtr &account, quint32 transferId, qint64 chunk)
{
    return Utility::concatUrlPath(
        chunkFolderUrl(account, transferId), QStringLiteral("%1").arg(chunk, 5, 10, QLatin1Char('0')));
}

qint64 PropagateUploadFileNG::nextChunkSize(qint64 currentChunkSize, qint64 chunkSize, qint64 elapsedMs,
    qint64 targetDurationMs, qint64 minChunkSize, qint64 maxChunkSize)
{
    if (targetDurationMs <= 0) {
        return currentChunkSize;
    }
    const qint64 next = currentChunkSize / 2 + predictedChunkSize(chunkSize, elapsedMs, targetDurationMs) / 2;
    return std::max(minChunkSize, std::min(maxChunkSize, next));
}

qint64 PropagateUploadFileNG::predictedChunkSize(qint64 chunkSize, qint64 elapsedMs, qint64 targetDurationMs)
{
    const qint64 uploadTime = elapsedMs + 1;
    // A long target times a large chunk may not fit in 64 bits; the bounds of the chunk size hold it anyway.
    qint64 product = 0;
    if (__builtin_mul_overflow(targetDurationMs, chunkSize, &product)) {
        return std::numeric_limits<qint64>::max();
    }
    return product / uploadTime;
}

QByteArray PropagateUploadFileNG::destinationHeaderValue() const
{
    const auto account = propagator()->account();
    return Utility::trailingSlashPath(account->davUrl().toString()).toUtf8()
        + QUrl::toPercentEncoding(
            Utility::noLeadingSlashPath(propagator()->fullRemotePath(_fileToUpload._file)), QByteArrayLiteral("/"));
}

void PropagateUploadFileNG::deleteChunkFolderUntracked()
{
    // nobody waits for it: the job deletes itself after its answer
    auto *job = new DeleteJob(propagator()->account(), chunkFolderUrl(), {}, this);
    job->start();
}

bool PropagateUploadFileNG::canSendBeforeChecksum() const
{
    // the checksum goes with the MOVE only
    return true;
}

void PropagateUploadFileNG::doStartUpload()
{
    auto *p = propagator();
    p->_activeJobList.append(this);

    if (_checksumFollowsTransfer) {
        // The file is read a second time for its checksum while the chunks go out; the MOVE waits for it. The
        // computation is no child of this job: a job that ends before it must not wait for it (its destruction
        // would); it goes once it is done.
        auto *computeChecksum = new ComputeChecksum;
        computeChecksum->setChecksumType(p->account()->capabilities().preferredUploadChecksumType());
        connect(computeChecksum, &ComputeChecksum::done, this, &PropagateUploadFileNG::slotChecksumComputed);
        connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
        computeChecksum->start(_fileToUpload._path);
    }

    const auto progressInfo = p->_journal->getUploadInfo(_item->_path);
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_path << _item->_modtime;
    }
    // An encrypted copy is new with every attempt (a new initialisation vector): chunks of an earlier one would
    // corrupt the file, so such an upload always starts afresh.
    if (!_isEncryptedUpload && progressInfo._valid && progressInfo._transferid != 0
        && progressInfo._modtime == _item->_modtime && progressInfo._size == _item->_size) {
        _transferId = progressInfo._transferid;
        auto *job = new LsColJob(p->account(), chunkFolderUrl());
        addJob(job);
        job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArrayLiteral("getcontentlength") });
        connect(job, &LsColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotPropfindFinished);
        connect(job, &LsColJob::finishedWithError, this, &PropagateUploadFileNG::slotPropfindFinishedWithError);
        connect(job, &LsColJob::directoryListingIterated, this, &PropagateUploadFileNG::slotPropfindIterate);
        job->start();
        return;
    }
    if (progressInfo._valid && progressInfo._transferid != 0) {
        // the file changed since: its old chunks are of no use
        _transferId = progressInfo._transferid;
        deleteChunkFolderUntracked();
    }
    startNewUpload();
}

void PropagateUploadFileNG::slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties)
{
    if (name == chunkFolderUrl().path()) {
        // the folder itself
        return;
    }
    const QString chunkName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    bool ok = false;
    const qint64 chunkId = chunkName.toLongLong(&ok);
    if (!ok) {
        return;
    }
    ChunkOnServer chunk;
    chunk.size = properties.value(QStringLiteral("getcontentlength")).toLongLong();
    chunk.name = chunkName;
    _chunksOnServer[chunkId] = chunk;
}

void PropagateUploadFileNG::slotPropfindFinished()
{
    auto *p = propagator();
    if (!takeReply(sender(), ForgetJob | LeaveActiveList)) {
        return;
    }

    _nextChunk = 1;
    _sent = 0;
    // only the unbroken run of chunks from the first one counts
    while (_chunksOnServer.contains(_nextChunk)) {
        _sent += _chunksOnServer.take(_nextChunk).size;
        ++_nextChunk;
    }

    if (_sent > _fileToUpload._size) {
        qCCritical(lcPropagateUploadNG).noquote()
            << QStringLiteral("Inconsistency while resuming %1: the size on the server (%2) is bigger than the size "
                              "of the file (%3)")
                   .arg(Utility::visibleControlCharacters(_item->_path), QString::number(_sent), QString::number(_fileToUpload._size));
        deleteChunkFolderUntracked();
        p->_activeJobList.append(this);
        startNewUpload();
        return;
    }

    qCInfo(lcPropagateUploadNG).noquote()
        << QStringLiteral("Resuming %1 from chunk %2; sent =%3")
               .arg(_item->_path, QString::number(_nextChunk), QString::number(_sent));

    if (_chunksOnServer.isEmpty()) {
        startNextChunk();
        return;
    }

    // chunks after a gap (or numbered 0 or below) would be taken into the file: they go first
    QStringList leftovers;
    for (auto it = _chunksOnServer.cbegin(); it != _chunksOnServer.cend(); ++it) {
        leftovers << QString::number(it.key());
    }
    qCInfo(lcPropagateUploadNG) << "To Delete" << leftovers;
    p->_activeJobList.append(this);
    _chunkDeleteFailed = false;
    const auto chunks = _chunksOnServer;
    _chunksOnServer.clear();
    for (const auto &chunk : chunks) {
        auto *job = new DeleteJob(p->account(), Utility::concatUrlPath(chunkFolderUrl(), chunk.name), {}, this);
        connect(job, &DeleteJob::finishedSignal, this, &PropagateUploadFileNG::slotDeleteJobFinished);
        addJob(job);
        job->start();
    }
}

void PropagateUploadFileNG::slotPropfindFinishedWithError()
{
    auto *job = qobject_cast<LsColJob *>(sender());
    if (!takeReply(job, ForgetJob)) {
        return;
    }
    auto *p = propagator();
    QNetworkReply *reply = job->reply();
    const QNetworkReply::NetworkError error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    const int httpStatus = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    const auto status = classifyNetworkError(error, httpStatus, &p->_anotherSyncNeeded);
    if (status == SyncFileItem::FatalError) {
        _item->_requestId = job->requestId();
        p->_activeJobList.removeOne(this);
        abortWithError(status, job->errorStringParsingBody(), errorCategoryFromNetworkError(error));
        return;
    }
    // the folder is gone (or cannot be read): start afresh; the job stays registered
    startNewUpload();
}

void PropagateUploadFileNG::slotDeleteJobFinished()
{
    auto *job = qobject_cast<DeleteJob *>(sender());
    if (!takeReply(job, ForgetJob)) {
        return;
    }
    auto *p = propagator();

    QNetworkReply *reply = job->reply();
    const QNetworkReply::NetworkError error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        const int httpStatus = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        const auto status = classifyNetworkError(error, httpStatus);
        if (status == SyncFileItem::FatalError) {
            _item->_requestId = job->requestId();
            abortWithError(status, job->errorString(), errorCategoryFromNetworkError(error));
            return;
        }
        qCWarning(lcPropagateUploadNG) << "DeleteJob errored out" << job->errorString()
                                       << (reply ? reply->url() : QUrl());
        _chunkDeleteFailed = true;
    }

    if (!_jobs.isEmpty()) {
        return;
    }
    if (_chunkDeleteFailed) {
        // a leftover may still be there: a fresh folder is the safe way on; the job is still registered once
        startNewUpload();
        return;
    }
    p->_activeJobList.removeOne(this);
    startNextChunk();
}

void PropagateUploadFileNG::startNewUpload()
{
    auto *p = propagator();
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_path << _item->_modtime;
    }
    _transferId = static_cast<quint32>(Utility::rand()) ^ static_cast<quint32>(_item->_modtime)
        ^ (static_cast<quint32>(_fileToUpload._size) << 16) ^ static_cast<quint32>(qHash(_fileToUpload._file, 0));
    _sent = 0;
    _nextChunk = 1;
    p->reportProgress(*_item, 0);

    SyncJournalDb::UploadInfo pi;
    pi._valid = true;
    pi._chunk = 0;
    pi._transferid = _transferId;
    pi._modtime = _item->_modtime;
    pi._errorCount = 0;
    // a checksum still being computed is recorded once it is known, before the MOVE
    pi._contentChecksum = _item->_checksumHeader;
    pi._size = _item->_size;
    p->_journal->setUploadInfo(_item->_path, pi);
    p->_journal->commit(QStringLiteral("Upload info"));

    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("KQ-Total-Length")] = QByteArray::number(_fileToUpload._size);
    headers[QByteArrayLiteral("Destination")] = destinationHeaderValue();
    auto *job = new MkColJob(p->account(), chunkFolderUrl(), headers, this);
    connect(job, &MkColJob::finishedWithError, this, &PropagateUploadFileNG::slotMkColFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotMkColFinished);
    job->start();
}

void PropagateUploadFileNG::slotMkColFinished()
{
    auto *job = qobject_cast<MkColJob *>(sender());
    if (!takeReply(job, LeaveActiveList)) {
        return;
    }
    auto *p = propagator();
    QNetworkReply *reply = job->reply();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_httpResultCode = static_cast<quint16>(httpStatus);

    if (reply->error() == QNetworkReply::NoError && httpStatus == 201) {
        startNextChunk();
        return;
    }
    _item->_requestId = job->requestId();
    const auto status = classifyNetworkError(reply->error(), httpStatus, &p->_anotherSyncNeeded);
    abortWithError(status, job->errorStringParsingBody(), errorCategoryFromNetworkError(reply->error()));
}

void PropagateUploadFileNG::startNextChunk()
{
    auto *p = propagator();
    if (p->_abortPending) {
        return;
    }
    ROD_ASSERT(_sent <= _fileToUpload._size);
    if (_sent > _fileToUpload._size) {
        qCCritical(lcPropagateUploadNG) << "Sent data exceeds file size";
        abortWithError(SyncFileItem::NormalError, tr("The file grew smaller than what was uploaded of it"));
        return;
    }

    _pendingChunkSize = std::min(p->_currentChunkSize, _fileToUpload._size - _sent);
    if (_pendingChunkSize == 0) {
        // everything is on the server: assemble
        finishUpload();
        return;
    }

    auto device = openUploadDevice(_sent, _pendingChunkSize, lcPropagateUploadNG);
    if (!device) {
        return;
    }

    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("KQ-Chunk-Offset")] = QByteArray::number(_sent);
    headers[QByteArrayLiteral("Destination")] = destinationHeaderValue();
    headers[QByteArrayLiteral("KQ-Total-Length")] = QByteArray::number(_fileToUpload._size);
    _sent += _pendingChunkSize;

    auto *rawDevice = device.get();
    auto *job = new PUTFileJob(
        p->account(), chunkFileUrl(p->account(), _transferId, _nextChunk), device.release(), headers, _nextChunk, this);
    addJob(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileNG::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileNG::slotUploadProgress);
    connect(job, &PUTFileJob::uploadProgress, rawDevice, &UploadDevice::slotJobUploadProgress);
    job->start();
    p->_activeJobList.append(this);
    ++_nextChunk;
}

void PropagateUploadFileNG::slotPutFinished()
{
    auto *job = qobject_cast<PUTFileJob *>(sender());
    if (!takeReply(job, ForgetJob | LeaveActiveList | IgnoreWhenFinished)) {
        return;
    }
    auto *p = propagator();

    QNetworkReply *reply = job->reply();
    if (reply->error() != QNetworkReply::NoError) {
        _item->_httpResultCode
            = static_cast<quint16>(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        _item->_requestId = job->requestId();
        // read before the error handling consumes the body, so that the report carries it
        const auto exception = getExceptionFromReply(reply);
        _item->_serverExceptionName = QString::fromUtf8(exception.first);
        _item->_serverExceptionMessage = QString::fromUtf8(exception.second);
        commonErrorHandling(job);
        return;
    }

    const auto &options = p->syncOptions();
    const qint64 targetDuration = options._targetChunkUploadDuration;
    if (targetDuration > 0) {
        const qint64 uploadTime = job->msSinceStart() + 1;
        const qint64 predicted = predictedChunkSize(_pendingChunkSize, job->msSinceStart(), targetDuration);
        p->_currentChunkSize = nextChunkSize(p->_currentChunkSize, _pendingChunkSize, job->msSinceStart(),
            targetDuration, options.minChunkSize(), options.maxChunkSize());
        qCInfo(lcPropagateUploadNG) << "Chunked upload of" << _pendingChunkSize << "bytes took" << uploadTime
                                    << "ms, desired is" << targetDuration << "ms, expected good chunk size is"
                                    << predicted << "bytes and nudged next chunk size to " << p->_currentChunkSize
                                    << "bytes";
    }

    // the bytes sent are those of the file to upload, which for an encrypted upload is larger than the item
    _finished = _sent == _fileToUpload._size;

    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_path << _item->_modtime;
    }
    if (!localFileStillUploadable()) {
        return;
    }
    if (!_finished) {
        if (_item->_inErrorBlacklist) {
            p->_journal->wipeErrorBlacklistEntry(_item->_path);
            _item->_inErrorBlacklist = false;
        }
        // a chunk that got through clears earlier failure counts
        auto info = p->_journal->getUploadInfo(_item->_path);
        info._errorCount = 0;
        p->_journal->setUploadInfo(_item->_path, info);
        p->_journal->commit(QStringLiteral("Upload info"));
    }
    startNextChunk();
}

void PropagateUploadFileNG::slotChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    if (_state == Finished || _aborting || propagator()->_abortPending || (_finished && !_waitingForChecksum)) {
        // the upload has ended, or is ending, already
        return;
    }
    _checksumArrived = true;
    _checksumType = checksumType;
    _checksum = checksum;
    if (!_waitingForChecksum) {
        // applied once every chunk is on the server, after the last check of the local file
        return;
    }
    _waitingForChecksum = false;
    propagator()->_activeJobList.removeOne(this);
    finishUpload();
}

bool PropagateUploadFileNG::applyChecksum(const QByteArray &checksumType, const QByteArray &checksum)
{
    auto *p = propagator();
    // The checksum was read beside the chunks: it stands for the bytes sent only while the file is the one whose
    // size and modification time the upload started from.
    if (!FileSystem::verifyFileUnchanged(_fileToUpload._path, _fileToUpload._size, _item->_modtime)) {
        p->_anotherSyncNeeded = true;
        forgetTransferOfChangedFile();
        abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
        return false;
    }
    if (_sentDigest && checksumType == _sentDigest->type()) {
        // what the chunks carried must be what was read beside them
        _sentDigest->setExpected(checksum);
    }
    // none when it could not be computed (or computations are off): the upload goes without, as it would have
    // with a checksum computed before the transfer
    _item->_checksumHeader = makeChecksumHeader(checksumType, checksum);
    _transmissionChecksumHeader = _item->_checksumHeader;
    if (_item->_checksumHeader.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "No checksum of" << _fileToUpload._path << "goes with the upload";
        return true;
    }

    auto info = p->_journal->getUploadInfo(_item->_path);
    if (info._valid && info._transferid == _transferId) {
        info._contentChecksum = _item->_checksumHeader;
        p->_journal->setUploadInfo(_item->_path, info);
        p->_journal->commit(QStringLiteral("Upload info"));
    }
    return true;
}

void PropagateUploadFileNG::finishUpload()
{
    auto *p = propagator();
    if (_checksumFollowsTransfer) {
        if (!_checksumArrived) {
            // the chunks were faster than the checksum; registered, as a request would be
            _waitingForChecksum = true;
            p->_activeJobList.append(this);
            return;
        }
        _checksumFollowsTransfer = false;
        if (!applyChecksum(_checksumType, _checksum)) {
            return;
        }
    }
    if (_sentDigest && _sentDigest->verdict() == SentBytesDigest::Verdict::Pending) {
        // the digest of the last chunk's bytes is not done yet; registered, as a request would be
        if (!std::exchange(_waitingForSentDigest, true)) {
            p->_activeJobList.append(this);
            connect(_sentDigest, &SentBytesDigest::finished, this, [this] {
                if (!std::exchange(_waitingForSentDigest, false) || _state == Finished || _aborting) {
                    return;
                }
                propagator()->_activeJobList.removeOne(this);
                finishUpload();
            });
        }
        return;
    }
    // The assembly makes the chunks the server's file: only of the file that was sent, unchanged, and only of
    // bytes with the checksum the upload announces.
    if (!FileSystem::verifyFileUnchanged(p->fullLocalPath(_item->_path), _item->_size, _item->_modtime)
        || localFileReplacedUnseen()) {
        qCWarning(lcPropagateUploadNG) << "The local file" << _item->_path << "changed while its chunks were sent";
        p->_anotherSyncNeeded = true;
        forgetTransferOfChangedFile();
        abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }
    _finished = true;

    const auto account = p->account();
    const QString destination
        = QDir::cleanPath(account->davUrl().path(QUrl::FullyDecoded) + p->fullRemotePath(_fileToUpload._file));

    auto headers = this->headers();
    // The MOVE's own resource is the assembled upload: a new file's condition is on the destination instead.
    if (headers.take(QByteArrayLiteral("If-None-Match")) == "*") {
        headers[QByteArrayLiteral("Overwrite")] = QByteArrayLiteral("F");
    }
    const QByteArray ifMatch = headers.take(QByteArrayLiteral("If-Match"));
    if (!ifMatch.isEmpty()) {
        headers[QByteArrayLiteral("If")]
            = "<" + QUrl::toPercentEncoding(destination, QByteArrayLiteral("/")) + "> ([" + ifMatch + "])";
    }
    if (!_transmissionChecksumHeader.isEmpty()) {
        qCInfo(lcPropagateUpload) << destination << _transmissionChecksumHeader;
        headers[QByteArrayLiteral("KQ-Checksum")] = _transmissionChecksumHeader;
    }
    headers[QByteArrayLiteral("KQ-Total-Length")] = QByteArray::number(_fileToUpload._size);
    if (const QByteArray lockIf = lockTokenIfHeader(); !lockIf.isEmpty()) {
        headers[QByteArrayLiteral("If")] = lockIf;
    }

    const QUrl source = Utility::concatUrlPath(chunkFolderUrl(), QStringLiteral("/.file"));
    auto *job = new MoveJob(account, source, destination, headers, this);
    addJob(job);
    connect(job, &MoveJob::finishedSignal, this, &PropagateUploadFileNG::slotMoveJobFinished);
    p->_activeJobList.append(this);
    scaleJobTimeoutToSize(job, _fileToUpload._size);
    job->start();
}

void PropagateUploadFileNG::slotMoveJobFinished()
{
    auto *job = qobject_cast<MoveJob *>(sender());
    if (!takeReply(job, ForgetJob | LeaveActiveList)) {
        return;
    }
    auto *p = propagator();

    QNetworkReply *reply = job->reply();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus == 409) {
        _item->_httpResultCode = static_cast<quint16>(httpStatus);
        _item->_responseTimestamp = job->responseTimestamp();
        _item->_requestId = job->requestId();
        abandonTransferOfMissingFolder();
        return;
    }
    if (handleErrorOrPoll(job)) {
        return;
    }

    if (httpStatus != 201 && httpStatus != 204) {
        abortWithError(SyncFileItem::NormalError, tr("Unexpected return code from server (%1)").arg(httpStatus));
        return;
    }
    // the file is assembled: an encrypted folder's metadata must keep describing it, even if checks below fail
    _contentStored = true;

    const QByteArray fileId = reply->rawHeader("KQ-FileID");
    if (fileId.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return a KQ-FileID" << _item->_path;
        abortWithError(SyncFileItem::NormalError, tr("Missing File ID from server"));
        return;
    }
    if (!_item->_fileId.isEmpty() && _item->_fileId != fileId) {
        qCWarning(lcPropagateUploadNG) << "File ID changed!" << _item->_fileId << fileId;
    }
    _item->_fileId = fileId;

    SyncJournalFileRecord record;
    if (p->_journal->getFileRecord(_item->destination(), &record) && record.isValid() && record._etag != _item->_etag) {
        _item->updateLockStateFromDbRecord(record);
    }

    _item->_etag = getEtagFromReply(reply);
    if (_item->_etag.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return an ETAG" << _item->_path;
        abortWithError(SyncFileItem::NormalError,
            _item->isDirectory() ? tr("Folder is not accessible on the server.", "server error")
                                 : tr("File is not accessible on the server.", "server error"));
        return;
    }
    finalize();
}

void PropagateUploadFileNG::abandonTransferOfMissingFolder()
{
    auto *p = propagator();
    qCInfo(lcPropagateUploadNG) << "The folder of" << _item->_path << "is gone from the server, dropping transfer"
                                << _transferId;
    // Whatever name the next run finds for the file, its upload starts there afresh; the folders above it are
    // listed again, so that it finds where the folder went.
    p->_journal->setUploadInfo(_item->_path, SyncJournalDb::UploadInfo());
    p->_journal->schedulePathForRemoteDiscovery(_item->_path);
    p->_journal->commit(QStringLiteral("Upload abandoned"));
    p->_anotherSyncNeeded = true;

    // The chunks go now: left to the clean-up of a later full run, they would take their room on the server until
    // then. The job ends once the server has answered, removed or not.
    auto *job = new DeleteJob(p->account(), chunkFolderUrl(), {}, this);
    addJob(job);
    connect(job, &DeleteJob::finishedSignal, this, [this, job] {
        if (!takeReply(job, ForgetJob | LeaveActiveList)) {
            return;
        }
        abortWithError(SyncFileItem::SoftError,
            tr("The folder of %1 is no longer where it was on the server; the file is uploaded where it is then in "
               "the next sync.")
                .arg(_item->_path));
    });
    p->_activeJobList.append(this);
    job->start();
}

void PropagateUploadFileNG::slotUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 && total == 0) {
        return;
    }
    propagator()->reportProgress(*_item, _sent + sent - total);
}

void PropagateUploadFileNG::abort(PropagatorJob::AbortType abortType)
{
    abortNetworkJobs(abortType, [abortType](AbstractNetworkJob *job) {
        // an assembly under way is left to finish on an asynchronous abort
        return !(abortType == AbortType::Asynchronous && qobject_cast<MoveJob *>(job));
    });
}

} // namespace Quarn
