/*
 * Uploads queued files in batches, sending each batch as one multi-part request whose JSON reply
 * holds a result per file. scheduleSelfOrChild() takes files off the queue; each is checked,
 * checksummed and written to the journal, then waits in _preparedFiles until the last path leaves
 * _filesInPreparation and triggerUpload() sends what is ready. slotPutFinished() settles the files
 * of a request one by one, and checkPropagationIsDone() then takes another batch or emits
 * finished. Results go through done(), which also feeds the overall status, so a file has to be
 * reported before the step that may end the job.
 */
#include "bulkpropagatorjob.h"

#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "checksums.h"
#include "common/utility.h"
#include "filesystem.h"
#include "propagateupload.h"
#include "propagatorconflicts.h"
#include "putmultifilejob.h"
#include "sentbytesdigest.h"
#include "syncengine.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <cmath>

namespace Quarn {

// With QtInfoMsg as the threshold, the qCDebug lines of this category stay silent unless logging
// rules enable them.
Q_LOGGING_CATEGORY(lcBulkPropagatorJob, "brelmont.sync.propagator.bulkupload", QtInfoMsg)

namespace {

// Yields an empty array for a missing key and for a value that is not a JSON string: "fileid":
// "12" gives 12, while "fileid": 12 gives nothing.
QByteArray jsonReplyValue(const QJsonObject &object, const QString &key)
{
    const auto value = object.value(key);
    return value.isString() ? value.toString().toLatin1() : QByteArray();
}

} // namespace

// The mark starts at the full item count; handleBatchSize() later compares it with half of what is
// still queued.
BulkPropagatorJob::BulkPropagatorJob(CorvelPropagator *propagator, const std::deque<SyncFileItemPtr> &items)
    : PropagatorJob(propagator)
    , _itemQueue(items)
    , _batchSizeMark(static_cast<int>(items.size()))
{
    _filesInPreparation.reserve(static_cast<qsizetype>(items.size()));
}

BulkPropagatorJob::~BulkPropagatorJob() = default;

// ---- reading the reply -------------------------------------------------------------------------------------

QJsonObject BulkPropagatorJob::parseReply(const QByteArray &body)
{
    // A body that is not a JSON object, an empty one included, becomes an empty object.
    // slotPutFinished() then finds no entry for its files and reports each of them through one of
    // its error branches.
    return QJsonDocument::fromJson(body).object();
}

// Turns one file's entry of the reply into plain values without touching the item, so
// finishOneFile() can decide first what may be written to it.
BulkPropagatorJob::FileResult BulkPropagatorJob::fileResult(const QJsonObject &result)
{
    FileResult out;
    // stored unless "error" is the JSON value true; a result without "error" is a failure
    const auto error = result.value(QStringLiteral("error"));
    out.stored = result.contains(QStringLiteral("error")) && !(error.isBool() && error.toBool());
    out.message = result.value(QStringLiteral("message")).toString();
    // The keys are tried in this order and the first one that leaves a non-empty etag after
    // parsing wins. If none does, the etag stays empty, which finishOneFile() reads as an upload
    // the server has not completed.
    for (const auto *key : { "KQ-ETag", "ETag", "etag" }) {
        out.etag = parseEtag(jsonReplyValue(result, QString::fromLatin1(key)).constData());
        if (!out.etag.isEmpty()) {
            break;
        }
    }
    out.kqFileId = jsonReplyValue(result, QStringLiteral("KQ-FileID"));
    out.fileId = jsonReplyValue(result, QStringLiteral("fileid"));
    out.permissions = result.value(QStringLiteral("permissions")).toString();
    out.mtimeAnswer = jsonReplyValue(result, QStringLiteral("X-KQ-MTime"));
    return out;
}

// ---- taking a batch ----------------------------------------------------------------------------------------

bool BulkPropagatorJob::scheduleSelfOrChild()
{
    // While files of the last batch are still being prepared no new one is taken, since
    // _preparedFiles and _filesInPreparation belong to a single batch. Requests already sent do
    // not block it, which is why _runningRequests is a list.
    if (_itemQueue.empty() || !_filesInPreparation.isEmpty() || _finishedEmitted) {
        return false;
    }
    _state = Running;
    auto *p = propagator();
    const qint64 bound = p->syncOptions().maxChunkSize();
    qCDebug(lcBulkPropagatorJob) << "max chunk size" << bound;

    // A file can fail inside startUploadFile() and empty _filesInPreparation while the loop still
    // has files to take. The flag keeps preparationEnded() from sending or finishing at that
    // point, with only part of the batch looked at.
    _takingBatch = true;
    qint64 batchSum = 0;
    int count = 0;
    // The sum is tested before a file is added, so the last file may carry the batch past the
    // bound. With a bound of 100 and sizes 60, 60 and 10, the first two are taken (120) and the
    // third waits. A single file larger than the bound still goes, alone or as the last of its
    // batch.
    while (batchSum <= bound && count < maxFilesPerBatch && !_itemQueue.empty()) {
        // The pointer is copied because pop_front() destroys the queue's own element.
        const SyncFileItemPtr item = _itemQueue.front();
        _itemQueue.pop_front();
        // The path has to be entered before startUploadFile() runs, as that call may already
        // remove it again on failure.
        _filesInPreparation.insert(item->_path);
        batchSum += item->_size;
        ++count;
        UploadFileInfo info;
        info._relativePath = item->_path;
        info._size = item->_size;
        info._localPath = p->fullLocalPath(item->_path);
        qCDebug(lcBulkPropagatorJob) << "Scheduling bulk propagator job:" << this << "and starting upload of item"
                                     << "with file:" << info._relativePath << "with size:" << info._size
                                     << "with path:" << info._localPath;
        startUploadFile(item, info);
    }
    _takingBatch = false;

    // every file of the batch may have failed at once: go on from the event loop, not inside the scheduler's walk
    if (_filesInPreparation.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!_preparedFiles.isEmpty()) {
                    triggerUpload();
                } else {
                    checkPropagationIsDone();
                }
            },
            Qt::QueuedConnection);
    }
    return _itemQueue.empty() && _preparedFiles.isEmpty();
}

// ---- preparing one file ------------------------------------------------------------------------------------

void BulkPropagatorJob::preparationEnded(const QString &preparedPath)
{
    _filesInPreparation.remove(preparedPath);
    if (_filesInPreparation.isEmpty() && !_takingBatch) {
        if (!_preparedFiles.isEmpty()) {
            triggerUpload();
        } else {
            checkPropagationIsDone();
        }
    }
}

// The report comes first because preparationEnded() may emit finished, and the overall status must
// contain this failure by then. preparedPath is passed separately from the item since
// doStartUpload() may have changed item->_path.
void BulkPropagatorJob::preparationFailed(
    const QString &preparedPath, const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error)
{
    qCInfo(lcBulkPropagatorJob) << status << error;
    done(item, status, error, ErrorCategory::GenericError);
    preparationEnded(preparedPath);
}

// Runs the checks that need no file content and fails the file at once if one of them does not
// hold; otherwise the checksum computation takes over and continues the file in slotStartUpload().
void BulkPropagatorJob::startUploadFile(const SyncFileItemPtr &item, UploadFileInfo fileToUpload)
{
    auto *p = propagator();
    if (p->_abortPending) {
        return;
    }
    SyncJournalFileRecord encryptedAncestor;
    const bool ancestorKnown = p->_journal->findEncryptedAncestorForRecord(item->_path, &encryptedAncestor);
    if (item->isEncrypted() || !ancestorKnown
        || (encryptedAncestor.isValid()
            && encryptedAncestor._e2eEncryptionStatus
                != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted)) {
        // A multi-file request carries plain content: nothing of an encrypted folder (or of one the journal cannot
        // tell about) ever goes with it.
        qCWarning(lcBulkPropagatorJob) << "Refusing to bulk upload" << item->_path << "of an encrypted folder";
        preparationFailed(item->_path, item, SyncFileItem::NormalError,
            tr("File %1 lies in an end-to-end encrypted folder and cannot be uploaded in bulk")
                .arg(QDir::toNativeSeparators(item->_path)));
        return;
    }
    if (hasCaseClashAccessibilityProblem(p, fileToUpload._relativePath)) {
        preparationFailed(item->_path, item, SyncFileItem::NormalError,
            tr("File %1 cannot be uploaded because another file with the same name, differing only in case, exists")
                .arg(QDir::toNativeSeparators(item->_path)));
        return;
    }
    computeTransmissionChecksum(item, fileToUpload);
}

void BulkPropagatorJob::computeTransmissionChecksum(const SyncFileItemPtr &item, const UploadFileInfo &fileToUpload)
{
    // the state the checksum is taken of
    UploadFileInfo identified = fileToUpload;
    // The identity is taken before the checksum reads the file. Taken afterwards, it could belong
    // to a file put in place during the reading, and the later comparisons in triggerUpload() and
    // replacedUnseen() would not notice the swap.
    identified._identity = FileSystem::fileIdentity(fileToUpload._localPath);
    auto *computeChecksum = new ComputeChecksum(this);
    const auto account = propagator()->account();
    computeChecksum->setChecksumType(
        uploadChecksumEnabled() ? account->capabilities().preferredUploadChecksumType() : QByteArray());
    // The lambda holds its own copies of the item and file info, so both outlive this function.
    // Having this job as context, the connection ends with the job, and a late result never
    // reaches a deleted object.
    connect(computeChecksum, &ComputeChecksum::done, this,
        [this, item, identified, account](const QByteArray &type, const QByteArray &checksum) {
            if (account->bulkUploadNeedsLegacyChecksumHeader()) {
                computeMd5Checksum(item, identified, type, checksum);
            } else {
                slotStartUpload(item, identified, type, checksum, QByteArray());
            }
        });
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(fileToUpload._localPath);
}

// A second pass over the file, made only for accounts that need the older header. The transmission
// checksum of the first pass is carried through unchanged, so both arrive in slotStartUpload()
// together.
void BulkPropagatorJob::computeMd5Checksum(const SyncFileItemPtr &item, const UploadFileInfo &fileToUpload,
    const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum)
{
    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(QByteArrayLiteral("MD5"));
    connect(computeChecksum, &ComputeChecksum::done, this,
        [this, item, fileToUpload, transmissionChecksumType, transmissionChecksum](
            const QByteArray &, const QByteArray &md5) {
            slotStartUpload(item, fileToUpload, transmissionChecksumType, transmissionChecksum, md5);
        });
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(fileToUpload._localPath);
}

// The item takes the new time only when the file on disk has it too. If the two differed, the
// check in finishOneFile() after the upload would see a changed file.
bool BulkPropagatorJob::repairModtime(const SyncFileItemPtr &item, const QString &localPath)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    qCInfo(lcPropagateUpload) << "File" << item->_path << "has invalid modification time of" << item->_modtime
                              << "-- trying to update it to" << now;
    if (FileSystem::setModTime(localPath, now)) {
        item->_modtime = now;
        return true;
    }
    qCWarning(lcPropagateUpload) << "Could not update modification time for" << item->_path;
    return false;
}

bool BulkPropagatorJob::isFileTooRecent(const SyncFileItemPtr &item) const
{
    const QDateTime modified = Utility::qDateTimeFromTime_t(item->_modtime);
    // A time that cannot be turned into a date does not hold the file back.
    if (!modified.isValid()) {
        return false;
    }
    // Age is in milliseconds and negative for a time in the future. With a minimum of 2000, ages
    // of 500 and -3000 count as too recent, while 5000 and -15000 do not: a file dated more than
    // ten seconds ahead would otherwise be held back until its date had passed.
    const qint64 age = modified.msecsTo(QDateTime::currentDateTimeUtc());
    return age < SyncEngine::minimumFileAgeForUpload.count() && age > -10000;
}

// Continues a file after its checksums are known. Time may have passed since discovery, so
// existence, modification time and size are read again here, and a file that has moved on is left
// to another sync rather than sent with outdated values.
void BulkPropagatorJob::slotStartUpload(const SyncFileItemPtr &item, UploadFileInfo fileToUpload,
    const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum, const QByteArray &md5Checksum)
{
    auto *p = propagator();
    const QString preparedPath = item->_path;
    const QByteArray checksumHeader = makeChecksumHeader(transmissionChecksumType, transmissionChecksum);
    item->_checksumHeader = checksumHeader;

    if (!FileSystem::fileExists(fileToUpload._localPath)) {
        preparationFailed(preparedPath, item, SyncFileItem::SoftError,
            tr("File Removed (start upload) %1").arg(fileToUpload._localPath));
        return;
    }

    const QString fullFilePath = p->fullLocalPath(item->_path);
    // The time known from before is kept to detect an edit made since. A value of 0 or less gives
    // nothing to compare with, and the check further down is then skipped.
    const qint64 prevModtime = item->_modtime;
    item->_modtime = FileSystem::getModTime(fullFilePath);
    qCDebug(lcPropagateUpload) << fileToUpload._localPath << fullFilePath << prevModtime << item->_modtime;
    // A repaired time still goes through the comparison below. If the item came with 1000 and the
    // file now reads 0, the repair sets the current time, which differs from 1000, and the file
    // ends as a soft error to be picked up by another sync.
    if (item->_modtime <= 0 && !repairModtime(item, fullFilePath)) {
        preparationFailed(preparedPath, item, SyncFileItem::NormalError,
            tr("File %1 has invalid modification time. Do not upload to the server.")
                .arg(QDir::toNativeSeparators(item->_path)));
        return;
    }
    if (prevModtime > 0 && prevModtime != item->_modtime) {
        p->_anotherSyncNeeded = true;
        qCDebug(lcPropagateUpload) << "trigger another sync after checking modified time of item" << item->_path
                                   << prevModtime << item->_modtime;
        preparationFailed(
            preparedPath, item, SyncFileItem::SoftError, tr("Local file changed during syncing. It will be resumed."));
        return;
    }

    // These sizes feed different steps: the one in fileToUpload sets the part's Content-Length and
    // how much the device reads, while the one in the item is what finishOneFile() compares the
    // local file with after the upload.
    fileToUpload._size = FileSystem::getSize(fileToUpload._localPath);
    item->_size = FileSystem::getSize(fullFilePath);

    if (isFileTooRecent(item)) {
        p->_anotherSyncNeeded = true;
        preparationFailed(preparedPath, item, SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }
    doStartUpload(item, fileToUpload, checksumHeader, md5Checksum);
}

// Builds the headers of one part, not of the whole request; triggerUpload() adds the target path
// later. The values come from the item as it is at the time of the call, so its modification time
// must be settled before.
QMap<QByteArray, QByteArray> BulkPropagatorJob::headers(const SyncFileItemPtr &item) const
{
    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("Content-Type")] = QByteArrayLiteral("application/octet-stream");
    headers[QByteArrayLiteral("X-File-Mtime")] = QByteArray::number(item->_modtime);
    if (qEnvironmentVariableIntValue("CORVEL_LAZYOPS") != 0) {
        headers[QByteArrayLiteral("KQ-LazyOps")] = QByteArrayLiteral("true");
    }
    // If-Match makes the server refuse the file when its version there is no longer the one this
    // client knows. A new item, or one whose type changed, has no earlier version to match, so the
    // header is left out. HTTP requires the quotes around the etag.
    if (!item->_etag.isEmpty() && item->_etag != "empty_etag" && item->_instruction != ROdidEnums::RODID_INSTRUCTION_NEW
        && item->_instruction != ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE) {
        headers[QByteArrayLiteral("If-Match")] = '"' + item->_etag + '"';
    }
    addConflictHeaders(propagator()->_journal->conflictRecord(item->_path.toUtf8()), headers);
    return headers;
}

// Last step of the preparation: stores the upload in the journal, applies a pending rename on disk
// and queues the file for the request.
void BulkPropagatorJob::doStartUpload(const SyncFileItemPtr &item, UploadFileInfo fileToUpload,
    const QByteArray &checksumHeader, const QByteArray &md5Checksum)
{
    auto *p = propagator();
    if (p->_abortPending) {
        return;
    }
    // Saved before the rename below changes item->_path. _filesInPreparation knows the file by
    // this path, and removing the new one instead would leave the old entry behind, so the batch
    // would never count as prepared.
    const QString preparedPath = item->_path;

    SyncJournalDb::UploadInfo pi;
    pi._valid = true;
    pi._chunk = 0;
    pi._transferid = 0;
    pi._modtime = item->_modtime;
    pi._errorCount = 0;
    pi._contentChecksum = item->_checksumHeader;
    pi._size = item->_size;
    p->_journal->setUploadInfo(item->_path, pi);
    p->_journal->commit(QStringLiteral("Upload info"));

    auto partHeaders = headers(item);
    partHeaders[QByteArrayLiteral("Content-Length")] = QByteArray::number(fileToUpload._size);

    // The rename happens locally before the upload, so that the name on disk and the one sent
    // agree. For an item " a.txt" with rename target "a.txt", the path, the local path and the
    // remote path computed below all use "a.txt" from here on.
    if (!item->_renameTarget.isEmpty() && item->_path != item->_renameTarget) {
        const QString from = p->fullLocalPath(item->_path);
        const QString to = p->fullLocalPath(item->_renameTarget);
        QString renameError;
        if (!FileSystem::rename(from, to, &renameError)) {
            preparationFailed(preparedPath, item, SyncFileItem::NormalError,
                tr("File contains leading or trailing spaces and couldn't be renamed"));
            return;
        }
        qCWarning(lcBulkPropagatorJob) << item->_path << "renamed to" << item->_renameTarget;
        item->_path = item->_renameTarget;
        fileToUpload._relativePath = item->_path;
        fileToUpload._localPath = p->fullLocalPath(item->_path);
        // the rename is a change of the file's own entry
        fileToUpload._identity = FileSystem::fileIdentity(fileToUpload._localPath);
        // Read again from the renamed file, because finishOneFile() checks the file under its new
        // path against this value.
        item->_modtime = FileSystem::getModTime(fileToUpload._localPath);
        if (item->_modtime <= 0 && !repairModtime(item, fileToUpload._localPath)) {
            preparationFailed(preparedPath, item, SyncFileItem::NormalError,
                tr("File %1 has invalid modified time. Do not upload to the server.")
                    .arg(QDir::toNativeSeparators(item->_path)));
            return;
        }
    }

    // Computed after the rename so that it holds the final name. The same string goes out as
    // X-File-Path and is the key under which slotPutFinished() looks up the file's result, so the
    // two must stay identical.
    const QString remotePath = p->fullRemotePath(fileToUpload._relativePath);
    if (!md5Checksum.isEmpty()) {
        partHeaders[QByteArrayLiteral("X-File-MD5")] = md5Checksum;
    }
    // without a checksum the header is left out rather than sent empty
    if (!checksumHeader.isEmpty()) {
        partHeaders[QByteArrayLiteral("KQ-Checksum")] = checksumHeader;
    }

    BulkUploadItem prepared;
    prepared._account = p->account();
    prepared._item = item;
    prepared._fileInfo = fileToUpload;
    prepared._remotePath = remotePath;
    prepared._localPath = fileToUpload._localPath;
    prepared._fileSize = fileToUpload._size;
    prepared._partHeaders = partHeaders;
    // The file must be in the list before preparationEnded() is called, as that call may send the
    // batch immediately; the other way round, the last file would miss its own request.
    _preparedFiles.append(prepared);
    preparationEnded(preparedPath);
}

// ---- sending a batch ---------------------------------------------------------------------------------------

void BulkPropagatorJob::triggerUpload()
{
    auto *p = propagator();
    // the files go with this request only: a file is never sent twice
    const QList<BulkUploadItem> batch = std::exchange(_preparedFiles, {});

    RunningRequest request;
    std::vector<SingleUploadFileData> parts;
    qint64 byteTotal = 0;
    // Copied on purpose: the digest and device pointers are set on this copy, and the copy is what
    // the request keeps.
    for (auto file : batch) {
        auto device = std::make_unique<UploadDevice>(file._localPath, 0, file._fileSize, p->_bandwidthManager);
        // Identity and digest are both set before open(), so no byte is read without them.
        device->setExpectedIdentity(file._fileInfo._identity);
        QByteArray digestType;
        QByteArray expected;
        if (parseChecksumHeader(file._partHeaders.value(QByteArrayLiteral("KQ-Checksum")), &digestType, &expected)) {
            // the part's end goes only once its bytes agree with the checksum it announces
            // (at once: the reader of a body of several parts never hears of a part that can go on later)
            auto *digest
                = new SentBytesDigest(digestType, file._fileSize, SentBytesDigest::Digesting::AtOnce, device.get());
            digest->setExpected(expected);
            device->setSentBytesDigest(digest);
            file._digest = digest;
        }
        if (!device->open(QIODevice::ReadOnly)) {
            qCWarning(lcBulkPropagatorJob) << "Could not prepare upload device: " << device->errorString();
            // A changed file is only postponed to another sync, while other reasons for a failed
            // open count as an error of the file.
            if (device->fileChanged()) {
                p->_anotherSyncNeeded = true;
                done(file._item, SyncFileItem::SoftError, tr("Local file changed during sync."),
                    ErrorCategory::GenericError);
                continue;
            }
            if (FileSystem::isFileLocked(file._localPath, FileSystem::LockMode::SharedRead)) {
                Q_EMIT p->seenLockedFile(file._localPath);
            }
            // only this file fails; the others of the batch still go
            done(file._item, SyncFileItem::NormalError, device->errorString(), ErrorCategory::GenericError);
            continue;
        }
        SingleUploadFileData part;
        part._rawHeaders = file._partHeaders;
        part._rawHeaders[QByteArrayLiteral("X-File-Path")] = file._remotePath.toUtf8();
        // The plain pointer is taken before the move, after which device is null. The part owns
        // the device from then on; the request merely looks at it later to ask whether the file
        // changed.
        file._device = device.get();
        part._uploadDevice = std::move(device);
        parts.push_back(std::move(part));
        // offsets and files grow together, so an index means the same file in both. Sizes of 100,
        // 50 and 30 give offsets 0, 100 and 150; a file skipped above adds nothing, since its
        // bytes are not in the body.
        request.offsets.append(byteTotal);
        request.files.append(file);
        byteTotal += file._fileSize;
    }
    // No file could be opened. Each has been reported already, so all that is left is to go on
    // with the queue or finish.
    if (parts.empty()) {
        checkPropagationIsDone();
        return;
    }

    const QUrl url = Utility::concatUrlPath(p->account()->url(), QStringLiteral("/remote.php/dav/bulk"));
    auto *job = new PutMultiFileJob(p->account(), url, std::move(parts), this);
    connect(job, &PutMultiFileJob::finishedSignal, this, &BulkPropagatorJob::slotPutFinished);
    connect(job, &PutMultiFileJob::uploadProgress, this, &BulkPropagatorJob::slotUploadProgress);

    // three minutes per 10^9 bytes, at most half an hour, never below the default
    constexpr qint64 halfHour = 30 * 60 * 1000;
    const auto scaled = std::min<qint64>(
        static_cast<qint64>(std::llround(static_cast<double>(byteTotal) * 180000.0 / 1e9)), halfHour);
    job->setTimeout(std::max(job->timeoutMsec(), scaled));

    request.job = job;
    // Entered before the start, because both slots find their files by looking up the job in this
    // list.
    _runningRequests.append(request);
    job->start();
}

void BulkPropagatorJob::slotUploadProgress(qint64 sent, qint64 total)
{
    _sentBytesCounter = sent;
    // Without this return, a 0 of 0 signal would set the progress of all files in the request back
    // to zero.
    if (sent == 0 && total == 0) {
        return;
    }
    for (const auto &request : std::as_const(_runningRequests)) {
        if (request.job != sender()) {
            continue;
        }
        // shared out along the body: each file gets the bytes sent of its own part
        for (qsizetype i = 0; i < request.files.size(); ++i) {
            const auto &file = request.files.at(i);
            // With offsets 0 and 100, sizes 100 and 50 and 120 bytes sent, the first file gets 100
            // (clamped from 120) and the second 20. A part not yet reached gives a negative
            // difference and is reported as 0.
            const qint64 done = std::clamp<qint64>(sent - request.offsets.at(i), 0, file._fileSize);
            propagator()->reportProgress(*file._item, done);
        }
    }
}

// ---- the reply ---------------------------------------------------------------------------------------------

void BulkPropagatorJob::slotPutFinished()
{
    auto *job = qobject_cast<PutMultiFileJob *>(sender());
    ROD_ASSERT(job);
    RunningRequest request;
    for (qsizetype i = 0; i < _runningRequests.size(); ++i) {
        if (_runningRequests.at(i).job == job) {
            // Taken out of the list before anything is reported; otherwise
            // checkPropagationIsDone() at the end would still count this request as running and
            // not emit finished.
            request = _runningRequests.takeAt(i);
            break;
        }
    }
    if (!job) {
        checkPropagationIsDone();
        return;
    }

    QNetworkReply *reply = job->reply();
    // Having no reply object counts as a network error, so the files do not end up in the branch
    // for a server that answered but left them out.
    const QNetworkReply::NetworkError networkError = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    const QByteArray body = reply ? reply->readAll() : QByteArray();
    const QJsonObject results = parseReply(body);
    qCDebug(lcBulkPropagatorJob) << "Received a full reply" << QJsonDocument(results).toJson(QJsonDocument::Indented);

    // A file that changed while its part was read ends the request: it goes in the next sync, and so do the
    // files of its batch, at once rather than after their retry delay.
    const bool partChanged = std::any_of(request.files.cbegin(), request.files.cend(),
        [](const BulkUploadItem &file) { return file._device && file._device->fileChanged(); });
    for (const auto &file : std::as_const(request.files)) {
        // The server's own word on a file goes before the state of the request as a whole: a file
        // listed as stored is finished normally even if the connection failed afterwards.
        if (results.contains(file._remotePath)) {
            finishOneFile(file, job, results.value(file._remotePath).toObject());
        } else if (file._device && file._device->fileChanged()) {
            propagator()->_anotherSyncNeeded = true;
            done(file._item, SyncFileItem::SoftError, tr("Local file changed during sync."),
                ErrorCategory::GenericError);
        } else if (networkError != QNetworkReply::NoError) {
            if (partChanged) {
                propagator()->_anotherSyncNeeded = true;
            }
            done(file._item, partChanged ? SyncFileItem::SoftError : SyncFileItem::NormalError,
                tr("Network error: %1").arg(static_cast<int>(networkError)),
                PropagatorJob::errorCategoryFromNetworkError(networkError));
        } else {
            // never left without a report: the next run tries the file again
            done(file._item, SyncFileItem::NormalError, tr("The server did not report a result for the file"),
                ErrorCategory::GenericError);
        }
    }
    checkPropagationIsDone();
}

// Applies the server's answer for one file. Once the server has given an etag the result is
// recorded even if the local file has changed meanwhile, with another sync requested; without an
// etag such a change ends the file as a soft error and its record is not written.
void BulkPropagatorJob::finishOneFile(const BulkUploadItem &file, PutMultiFileJob *job, const QJsonObject &result)
{
    auto *p = propagator();
    const auto &item = file._item;
    qCInfo(lcBulkPropagatorJob) << item->_path << "file headers" << result;
    const FileResult answer = fileResult(result);
    // A single request has only one HTTP status, so each file gets one of its own here: 200 when
    // stored, 412 when refused. checkResettingErrors() relies on the 412.
    item->_httpResultCode = answer.stored ? 200 : 412;
    item->_responseTimestamp = job->responseTimestamp();
    item->_requestId = job->requestId();

    if (!answer.stored) {
        const auto exception = getExceptionFromReply(job->reply());
        item->_serverExceptionName = QString::fromUtf8(exception.first);
        item->_serverExceptionMessage = QString::fromUtf8(exception.second);
        checkResettingErrors(item);
        done(item, SyncFileItem::NormalError,
            answer.message.isEmpty() ? tr("The server refused the file without saying why") : answer.message,
            ErrorCategory::GenericError);
        return;
    }

    // Done as soon as the server reports the file stored; if a later step fails, done() puts the
    // path back on the list.
    p->removeFromBulkUploadBlackList(item->_path);
    const bool finished = !answer.etag.isEmpty();
    const QString localPath = p->fullLocalPath(item->_path);
    if (!FileSystem::fileExists(localPath)) {
        if (!finished) {
            done(item, SyncFileItem::SoftError, tr("The local file was removed during sync."),
                ErrorCategory::GenericError);
            return;
        }
        p->_anotherSyncNeeded = true;
    }
    const bool sizeAndTimeKept = FileSystem::verifyFileUnchanged(localPath, item->_size, item->_modtime);
    // size and time do not show a write whose time was put back, nor a file of the same size and time put in its
    // place
    const bool changedUnseen = sizeAndTimeKept && replacedUnseen(file);
    // A visible change with an etag still ends in Success below: the journal then holds the
    // uploaded size and time, from which the local file differs, so the next sync can see the
    // edit. A change that size and time do not show needs the altered record of finalizeOneFile().
    if (!sizeAndTimeKept || changedUnseen) {
        p->_anotherSyncNeeded = true;
        if (!finished) {
            done(item, SyncFileItem::SoftError, tr("Local file changed during sync."), ErrorCategory::GenericError);
            return;
        }
    }
    if (!answer.kqFileId.isEmpty()) {
        if (!item->_fileId.isEmpty() && item->_fileId != answer.kqFileId) {
            qCWarning(lcBulkPropagatorJob) << "File ID changed!" << item->_fileId << answer.kqFileId;
        }
        item->_fileId = answer.kqFileId;
    }
    SyncJournalFileRecord record;
    // Has to run before item->_etag is overwritten, since the comparison is between the journal's
    // etag and the one the item had until now.
    if (p->_journal->getFileRecord(item->destination(), &record) && record.isValid() && record._etag != item->_etag) {
        item->updateLockStateFromDbRecord(record);
    }
    item->_etag = answer.etag;
    item->_fileId = answer.fileId;
    item->_remotePerm = RemotePermissions::fromServerString(
        answer.permissions, RemotePermissions::WithoutMountRootProperty, QMap<QString, QString>());
    item->_isShared = item->_remotePerm.hasPermission(RemotePermissions::Shared) || item->_sharedByMe;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    if (answer.mtimeAnswer != "accepted") {
        qCWarning(lcBulkPropagatorJob) << "Server does not support X-KQ-MTime" << answer.mtimeAnswer;
    }
    // On false, finalizeOneFile() has already reported the item, and a further done() would report
    // it twice.
    if (!finalizeOneFile(file, changedUnseen)) {
        return;
    }
    if (changedUnseen) {
        done(item, SyncFileItem::SoftError, tr("Local file changed during sync."), ErrorCategory::GenericError);
        return;
    }
    done(item, SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

// Detects what size and time cannot show, in two ways: the bytes sent did not match the announced
// checksum, or the path now leads to another file. If no identity could be taken before the
// upload, only the first test counts.
bool BulkPropagatorJob::replacedUnseen(const BulkUploadItem &file)
{
    if (file._digest && file._digest->verdict() == SentBytesDigest::Verdict::Differs) {
        return true;
    }
    const auto &identity = file._fileInfo._identity;
    return identity.exists && FileSystem::fileIdentity(file._localPath) != identity;
}

bool BulkPropagatorJob::finalizeOneFile(const BulkUploadItem &file, bool recordMustNotVouch)
{
    auto *p = propagator();
    const auto &item = file._item;
    // A copy, so that a time of 0 reaches only the journal while the item that is reported keeps
    // its real time.
    auto recorded = *item;
    if (recordMustNotVouch) {
        // the server has what was sent; a record of a time no file has lets the next run send the file again
        qCWarning(lcBulkPropagatorJob) << "The local file" << item->_path
                                       << "is no longer the one that was uploaded; it goes again in the next sync";
        recorded._modtime = 0;
    }
    const auto result = p->updateMetadata(recorded, Vfs::DatabaseMetadata);
    if (const auto failure = PropagateItemJob::metadataUpdateFailure(result, item->_path)) {
        done(item, failure->status, failure->errorString, ErrorCategory::GenericError);
        return false;
    }
    // A new file may carry an online-only pin although its content is present locally, having just
    // been uploaded from here. The pin is therefore reset to unspecified; failing to do so is only
    // logged, as the upload itself has succeeded.
    if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW
        || item->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE) {
        if (const auto &vfs = p->syncOptions()._vfs) {
            const auto pin = vfs->pinState(item->_path);
            if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(item->_path, PinState::Unspecified)) {
                qCWarning(lcBulkPropagatorJob) << "Could not set pin state of" << item->_path << "to unspecified";
            }
        }
    }
    p->_journal->setUploadInfo(item->_path, SyncJournalDb::UploadInfo());
    p->_journal->commit(QStringLiteral("upload file start"));
    return true;
}

// Keeps an error count in the file's upload entry of the journal. 412 always qualifies, other
// codes only if the server's capabilities list them.
void BulkPropagatorJob::checkResettingErrors(const SyncFileItemPtr &item)
{
    const int code = item->_httpResultCode;
    if (code != 412
        && !propagator()->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(code)) {
        return;
    }
    auto *journal = propagator()->_journal;
    auto info = journal->getUploadInfo(item->_path);
    info._errorCount += 1;
    if (info._errorCount > 3) {
        qCInfo(lcBulkPropagatorJob) << "Reset transfer of" << item->_path << "due to repeated error" << code;
        info = SyncJournalDb::UploadInfo();
    } else {
        qCInfo(lcBulkPropagatorJob) << "Error count for maybe-reset error" << code << "on file" << item->_path << "is"
                                    << info._errorCount;
    }
    journal->setUploadInfo(item->_path, info);
    journal->commit(QStringLiteral("Upload info"));
}

// ---- reporting ---------------------------------------------------------------------------------------------

void BulkPropagatorJob::done(
    const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    auto *p = propagator();
    item->_status = status;
    if (item->_isRestoration) {
        if (item->_status == SyncFileItem::Success || item->_status == SyncFileItem::Conflict) {
            item->_status = SyncFileItem::Restoration;
        } else {
            item->_errorString += tr("; Restoration Failed: %1").arg(errorString);
        }
    } else if (item->_errorString.isEmpty()) {
        item->_errorString = errorString;
    }
    qCInfo(lcBulkPropagatorJob) << "Item completed" << item->destination() << item->_status << item->_instruction
                                << item->_errorString;

    // Errors that occur while an abort is under way are lowered to soft errors. This comes before
    // handleJobDoneErrors(), so a fatal error in this phase does not call abort() a second time.
    if (p->_abortPending && (item->_status == SyncFileItem::FatalError || item->_status == SyncFileItem::NormalError)) {
        item->_status = SyncFileItem::SoftError;
    }
    if (item->_status != SyncFileItem::Success) {
        p->addToBulkUploadBlackList(item->_path);
        p->_anotherSyncNeeded = true;
    }
    handleJobDoneErrors(item, status);
    p->emitItemCompleted(item, category);
}

// Decides on item->_status, which done() may have changed; the status parameter is only logged.
// Success leaves the overall status as it is, so an earlier failure is not forgotten, and a soft
// error also turns it into NormalError.
void BulkPropagatorJob::handleJobDoneErrors(const SyncFileItemPtr &item, SyncFileItem::Status status)
{
    if (item->_status == SyncFileItem::FatalError) {
        propagator()->abort();
    }
    switch (item->_status) {
    case SyncFileItem::Success:
        break;
    case SyncFileItem::DetailError:
        _overallStatus = SyncFileItem::DetailError;
        qCInfo(lcBulkPropagatorJob) << "modify final status DetailError" << _overallStatus << status;
        break;
    default:
        _overallStatus = SyncFileItem::NormalError;
        qCInfo(lcBulkPropagatorJob) << "modify final status NormalError" << _overallStatus << status;
        break;
    }
}

// Tells checkPropagationIsDone() whether to go on with the queue. Without an error so far the
// answer is yes. After one, half of the remaining items is compared with the mark: 41 items left
// give 20, so a mark of 20 stops the job, while any other mark becomes 20 and the job continues.
bool BulkPropagatorJob::handleBatchSize()
{
    if (_overallStatus == SyncFileItem::Success || _overallStatus == SyncFileItem::NoStatus) {
        qCDebug(lcBulkPropagatorJob) << "No error, no need to change the bulk upload batch size!";
        return true;
    }
    const int half = static_cast<int>(_itemQueue.size() / 2);
    if (_batchSizeMark == half) {
        qCWarning(lcBulkPropagatorJob) << "There was another error, stop syncing now!";
        return false;
    }
    _batchSizeMark = half;
    qCWarning(lcBulkPropagatorJob) << "There was an error, sync again with bulk upload batch size cut to half!";
    return true;
}

// Called whenever a batch or a request has come to its end. It may be called again at any time,
// since it emits finished only once the queue, the running requests and the files in preparation
// are all empty, and never a second time.
void BulkPropagatorJob::checkPropagationIsDone()
{
    if (_finishedEmitted) {
        return;
    }
    if (!_itemQueue.empty()) {
        if (handleBatchSize()) {
            scheduleSelfOrChild();
            return;
        }
        // after repeated errors the rest waits for the next run, and each of its items says so
        while (!_itemQueue.empty()) {
            const SyncFileItemPtr item = _itemQueue.front();
            _itemQueue.pop_front();
            done(item, SyncFileItem::SoftError,
                tr("Not uploaded because of repeated errors in this sync; the next sync tries again"),
                ErrorCategory::GenericError);
        }
    }
    if (!_runningRequests.isEmpty() || !_filesInPreparation.isEmpty()) {
        return;
    }
    qCInfo(lcBulkPropagatorJob) << "final status" << _overallStatus;
    // Set before the signal, so that a slot connected to finished that leads back into this job
    // finds it closed.
    _finishedEmitted = true;
    _state = Finished;
    Q_EMIT finished(_overallStatus);
    propagator()->scheduleNextJob();
}

} // namespace Quarn
