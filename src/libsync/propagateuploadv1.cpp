/*
 * Sends a file to its remote path in a single PUT, or cuts it into fixed-size chunks that are each
 * PUT under a name derived from that path. doStartUpload() fixes the chunk count and the starting
 * chunk, from the journal if an earlier transfer still fits. From then on startNextChunk() and
 * slotPutFinished() drive each other until a reply carries an e-tag, which means the server holds
 * the whole file. Both rely on the sum of _firstChunk and _chunksStarted, taken modulo
 * _totalChunks, being the index of the next chunk to send.
 */
#include "propagateupload.h"

#include "account.h"
#include "capabilities.h"
#include "common/utility.h"
#include "filesystem.h"
#include "propagatedownload.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>

#include <cmath>

namespace Quarn {

// File "a.txt" with transfer 7, 3 chunks and index 0 gives "a.txt-chunking-7-3-0". The file name
// is put in front rather than passed through arg(), so a "%1" inside it stays as it is.
QString PropagateUploadFileV1::chunkFileName(const QString &file, quint32 remoteTransferId, int totalChunks, int index)
{
    return file
        + QStringLiteral("-chunking-%1-%2-%3")
              .arg(QString::number(remoteTransferId), QString::number(totalChunks), QString::number(index));
}

// Read anew for the chunk count, the offsets and the progress, so the option has to stay the same
// while an upload runs.
qint64 PropagateUploadFileV1::chunkSize() const
{
    return propagator()->syncOptions()._chunkSize;
}

void PropagateUploadFileV1::doStartUpload()
{
    auto *p = propagator();
    const qint64 fileSize = _fileToUpload._size;
    const qint64 currentChunkSize = chunkSize();
    // Rounded up: 25 bytes in chunks of 10 make 3. An empty file makes 0, which startNextChunk()
    // sends as one plain PUT, just like 1; later modulo operations must therefore keep clear of a
    // count of 0.
    _totalChunks = currentChunkSize > 0
        ? static_cast<int>(std::ceil(static_cast<double>(fileSize) / static_cast<double>(currentChunkSize)))
        : 1;
    _firstChunk = 0;
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_path << _item->_modtime;
    }
    _transferId = static_cast<quint32>(Utility::rand()) ^ (static_cast<quint32>(fileSize) << 16)
        ^ static_cast<quint32>(_item->_modtime);

    const auto progressInfo = p->_journal->getUploadInfo(_item->_path);
    // A checksum missing on either side does not prevent resuming; size and modification time
    // decide then.
    const bool checksumMatches = progressInfo._contentChecksum == _item->_checksumHeader
        || progressInfo._contentChecksum.isEmpty() || _item->_checksumHeader.isEmpty();
    // An encrypted copy is new with every attempt (a new initialisation vector): its chunks never continue
    // those of an earlier one.
    if (!_isEncryptedUpload && progressInfo._valid && progressInfo._transferid != 0
        && progressInfo._modtime == _item->_modtime && progressInfo._size == _item->_size && checksumMatches) {
        _firstChunk = progressInfo._chunk;
        _transferId = progressInfo._transferid;
        qCInfo(lcPropagateUploadV1) << _item->_path << ": Resuming from chunk " << _firstChunk;
    } else if (_totalChunks <= 1 && !_item->_checksumHeader.isEmpty()) {
        // Not resumable, but the content checksum lets the next run see what was on its way up.
        SyncJournalDb::UploadInfo pi;
        pi._valid = true;
        pi._chunk = 0;
        // A transfer id of 0 fails the resume test above, so this record never leads to a resumed
        // upload.
        pi._transferid = 0;
        pi._modtime = _item->_modtime;
        pi._errorCount = 0;
        pi._contentChecksum = _item->_checksumHeader;
        pi._size = _item->_size;
        p->_journal->setUploadInfo(_item->_path, pi);
        p->_journal->commit(QStringLiteral("Upload info"));
    }

    _chunksStarted = 0;
    p->reportProgress(*_item, 0);
    startNextChunk();
}

// Called after _chunksStarted has been raised, so it judges the chunk that would go next. The
// environment variable overrides the version check, but not a server that disables parallel
// chunks.
bool PropagateUploadFileV1::parallelChunksAllowed() const
{
    auto *p = propagator();
    const auto account = p->account();
    bool parallel = false;
    if (!account->capabilities().chunkingParallelUploadDisabled()) {
        const QByteArray env = qgetenv("CORVEL_PARALLEL_CHUNK");
        if (!env.isEmpty()) {
            parallel = env != "false" && env != "0";
        } else {
            parallel = account->serverVersionInt() >= Account::makeServerVersion(8, 0, 3);
        }
    }
    // the last chunk goes alone, after all others have been acknowledged
    if (_firstChunk + _chunksStarted >= _totalChunks - 1) {
        parallel = false;
    }
    return parallel;
}

void PropagateUploadFileV1::startNextChunk()
{
    auto *p = propagator();
    if (p->_abortPending) {
        return;
    }
    // With 5 chunks from the first one, chunk 4 waits until chunks 0 to 3 are answered;
    // slotPutFinished() calls here again after each of them.
    if (!_jobs.isEmpty() && _firstChunk + _chunksStarted >= _totalChunks - 1) {
        // From the last chunk on, a chunk only starts when nothing else of this upload runs.
        return;
    }

    const qint64 fileSize = _fileToUpload._size;
    const qint64 currentChunkSize = chunkSize();
    auto headers = this->headers();
    headers[QByteArrayLiteral("KQ-Total-Length")] = QByteArray::number(fileSize);
    headers[QByteArrayLiteral("KQ-Chunk-Size")] = QByteArray::number(currentChunkSize);
    if (const QByteArray ifHeader = lockTokenIfHeader(); !ifHeader.isEmpty()) {
        headers[QByteArrayLiteral("If")] = ifHeader;
    }

    QString path = _fileToUpload._file;
    qint64 chunkStart = 0;
    qint64 length = fileSize;
    bool isFinalChunk = true;
    if (_totalChunks >= 2) {
        // A resumed upload wraps around: from chunk 3 of 5 the order is 3, 4, 0, 1, 2, unless an
        // e-tag ends it sooner.
        const int sendingChunk = (_chunksStarted + _firstChunk) % _totalChunks;
        // Mixing in the chunk size keeps chunks cut at different sizes from sharing a name. The
        // journal stores the id without it.
        const quint32 remoteTransferId = _transferId ^ static_cast<quint32>(currentChunkSize);
        qCInfo(lcPropagateUploadV1) << "Upload chunk" << sendingChunk << "of" << _totalChunks
                                    << "transferid(remote)=" << remoteTransferId;
        path = chunkFileName(path, remoteTransferId, _totalChunks, sendingChunk);
        headers[QByteArrayLiteral("KQ-Chunked")] = QByteArrayLiteral("1");
        // A chunk is sent again after an interruption; the file the chunks become is the server's to judge.
        headers.remove(QByteArrayLiteral("If-None-Match"));
        chunkStart = currentChunkSize * sendingChunk;
        isFinalChunk = sendingChunk == _totalChunks - 1;
        // The last chunk takes the remainder: for 25 bytes in chunks of 10 it starts at 20 and has
        // 5.
        length = isFinalChunk ? fileSize - chunkStart : currentChunkSize;
    }

    if (isFinalChunk && !_transmissionChecksumHeader.isEmpty()) {
        qCInfo(lcPropagateUpload) << p->fullRemotePath(path) << _transmissionChecksumHeader;
        headers[QByteArrayLiteral("KQ-Checksum")] = _transmissionChecksumHeader;
    }

    auto device = openUploadDevice(chunkStart, length, lcPropagateUploadV1);
    if (!device) {
        return;
    }

    // Fetched before release() empties the smart pointer, as the progress connection below still
    // needs the device.
    auto *rawDevice = device.get();
    // The chunk number given to the job counts from the start of this run, not of the file;
    // slotPutFinished() adds _firstChunk to it.
    auto *job = new PUTFileJob(p->account(), p->fullRemotePath(path), device.release(), headers, _chunksStarted, this);
    addJob(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileV1::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileV1::slotUploadProgress);
    connect(job, &PUTFileJob::uploadProgress, rawDevice, &UploadDevice::slotJobUploadProgress);
    if (isFinalChunk) {
        // The final request may carry few bytes, yet its timeout follows the size of the whole
        // file.
        scaleJobTimeoutToSize(job, fileSize);
    }
    job->start();
    p->_activeJobList.append(this);
    ++_chunksStarted;

    // Each nested call starts one more chunk while there is room. While parallel chunks remain to
    // be started, the call returns without scheduling, so other jobs don't get the slot first.
    if (parallelChunksAllowed()) {
        if (p->_activeJobList.size() < p->maximumActiveTransferJob() && _chunksStarted < _totalChunks) {
            startNextChunk();
        }
        if (_totalChunks - _chunksStarted > 0) {
            return;
        }
    }
    p->scheduleNextJob();
}

void PropagateUploadFileV1::slotPutFinished()
{
    auto *job = qobject_cast<PUTFileJob *>(sender());
    if (!takeReply(job, ForgetJob | LeaveActiveList | IgnoreWhenFinished)) {
        return;
    }
    auto *p = propagator();

    QNetworkReply *reply = job->reply();
    if (handleErrorOrPoll(job)) {
        return;
    }

    const QByteArray etag = getEtagFromReply(reply);
    _finished = !etag.isEmpty();
    // the file is complete on the server: an encrypted folder's metadata must keep describing it
    _contentStored = _finished;

    if (!_finished) {
        // (once the server holds the whole file, finalize() has the last look at it)
        if (!localFileStillUploadable()) {
            return;
        }
        if (_chunksStarted >= _totalChunks) {
            // Every chunk has been started, but a reply still due may bring the e-tag; only the
            // last one without it is an error.
            if (!_jobs.isEmpty()) {
                // another request is still running
                return;
            }
            done(SyncFileItem::NormalError, tr("The server did not acknowledge the last chunk. (No e-tag was present)"),
                ErrorCategory::GenericError);
            return;
        }

        if (_item->_inErrorBlacklist) {
            p->_journal->wipeErrorBlacklistEntry(_item->_path);
            _item->_inErrorBlacklist = false;
        }

        // never record a chunk as done while an earlier one is still on its way
        int currentChunk = job->_chunk;
        // If chunk 3 is done while 2 and 4 still run, the minimum is 1 and the record below says
        // to resume at 2.
        for (auto *other : std::as_const(_jobs)) {
            if (auto *putJob = qobject_cast<PUTFileJob *>(other)) {
                currentChunk = std::min(currentChunk, putJob->_chunk - 1);
            }
        }
        SyncJournalDb::UploadInfo pi;
        pi._valid = true;
        // Cannot divide by zero: at least one chunk was started and fewer than _totalChunks were,
        // so the count is 2 or more.
        pi._chunk = (currentChunk + _firstChunk + 1) % _totalChunks;
        pi._transferid = _transferId;
        pi._modtime = _item->_modtime;
        if (pi._modtime <= 0) {
            qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_path << _item->_modtime;
        }
        pi._errorCount = 0;
        pi._contentChecksum = _item->_checksumHeader;
        pi._size = _item->_size;
        // Committed before the next chunk starts, so that an interruption during it resumes from
        // here.
        p->_journal->setUploadInfo(_item->_path, pi);
        p->_journal->commit(QStringLiteral("Upload info"));
        startNextChunk();
        return;
    }

    const QByteArray fileId = reply->rawHeader("KQ-FileID");
    if (!fileId.isEmpty()) {
        if (!_item->_fileId.isEmpty() && _item->_fileId != fileId) {
            qCWarning(lcPropagateUploadV1) << "File ID changed!" << _item->_fileId << fileId;
        }
        _item->_fileId = fileId;
    }

    SyncJournalFileRecord record;
    // Compares with the e-tag the item had before this upload, so it must run before the new one
    // is assigned below.
    if (p->_journal->getFileRecord(_item->destination(), &record) && record.isValid() && record._etag != _item->_etag) {
        _item->updateLockStateFromDbRecord(record);
    }
    _item->_etag = etag;

    if (reply->rawHeader("X-KQ-MTime") != "accepted") {
        qCWarning(lcPropagateUploadV1) << "Server does not support X-KQ-MTime" << reply->rawHeader("X-KQ-MTime");
    }
    finalize();
}

void PropagateUploadFileV1::slotUploadProgress(qint64 sent, qint64 total)
{
    // Letting this through would set the job's byte count back to 0 and make the reported progress
    // drop.
    if (sent == 0 && total == 0) {
        return;
    }
    const qint64 currentChunkSize = chunkSize();
    int progressChunk = _chunksStarted + _firstChunk - 1;
    // After a wrap-around only chunks of this run count: from chunk 2 of 5 with 4 started, 3 lie
    // before the current one.
    if (_totalChunks < _chunksStarted + _firstChunk) {
        progressChunk = _chunksStarted - 1;
    }
    qint64 amount = progressChunk * currentChunkSize;

    sender()->setProperty("byteWritten", sent);
    if (_jobs.size() < 2) {
        amount += sent;
    } else {
        // Takes the other running chunks out again, then adds what each job has really sent. With
        // chunks 0 to 2 of size 10 running, 20 - 20 leaves 0 plus the three byte counts; a job
        // without progress yet adds 0.
        amount -= (_jobs.size() - 1) * currentChunkSize;
        for (auto *job : std::as_const(_jobs)) {
            amount += job->property("byteWritten").toLongLong();
        }
    }
    propagator()->reportProgress(*_item, amount);
}

void PropagateUploadFileV1::abort(PropagatorJob::AbortType abortType)
{
    // The callback returns true for a job to be aborted. The remainder is 0 just when the chunk
    // started last is the file's final one, such as 2 + 3 of 5; the check for a positive count
    // protects the modulo for an empty file.
    abortNetworkJobs(abortType, [this, abortType](AbstractNetworkJob *job) {
        if (auto *putJob = qobject_cast<PUTFileJob *>(job)) {
            // a last chunk that is on the wire completely may still finish the upload
            if (abortType == AbortType::Asynchronous && _totalChunks > 0
                && (_chunksStarted + _firstChunk) % _totalChunks == 0 && putJob->device()->atEnd()) {
                return false;
            }
        }
        return true;
    });
}

} // namespace Quarn
