/*
 * Runs the server-side steps of deleting an item in an encrypted folder as a chain of asynchronous
 * calls. A subclass starts with fetchMetadataForPath() and gets the results of fetch and upload in
 * its two slots; deleteRemoteItem() then leads through its own slot to unlockFolder(). A step that
 * fails stores its error and calls taskFailed(), which releases a lock still held before the
 * failure is reported. The first error text and network error are kept, and finished is emitted at
 * most once.
 */
#include "basepropagateremotedeleteencrypted.h"

#include "account.h"
#include "corvelpropagator.h"
#include "deletejob.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

namespace Quarn {

Q_LOGGING_CATEGORY(lcPropagateRemoteDeleteEncrypted, "brelmont.sync.propagator.remove.encrypted")

BasePropagateRemoteDeleteEncrypted::BasePropagateRemoteDeleteEncrypted(
    CorvelPropagator *propagator, SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _item(std::move(item))
{
}

BasePropagateRemoteDeleteEncrypted::~BasePropagateRemoteDeleteEncrypted() = default;

void BasePropagateRemoteDeleteEncrypted::fetchMetadataForPath(const QString &path)
{
    qCDebug(lcPropagateRemoteDeleteEncrypted) << "Folder is encrypted, let's fetch its metadata.";

    // The propagator is held weakly and can be gone by the time a step runs, so it is looked up
    // again in each step that needs it.
    auto *p = propagator();
    if (!p) {
        storeFirstError(tr("The synchronization was stopped."));
        taskFailed();
        return;
    }
    SyncJournalFileRecord topLevelRecord;
    // A failed query and a missing record end the same way, since the handler below needs the path
    // of the encrypted top folder.
    if (!p->_journal->getRootE2eFolderRecord(Utility::noLeadingSlashPath(path), &topLevelRecord)
        || !topLevelRecord.isValid()) {
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "No encrypted top folder known above" << path;
        storeFirstError(tr("Could not find the encrypted top folder of %1 in the local database.").arg(_item->_path));
        taskFailed();
        return;
    }

    // Cleared for the new handler, so that its first report is taken as the result of this fetch
    // and not as a refused lock.
    _fetchReported = false;
    _encryptedFolderMetadataHandler.reset(new EncryptedFolderMetadataHandler(
        p->account(), p->fullRemotePath(path), p->remotePath(), p->_journal, topLevelRecord.path()));
    connect(_encryptedFolderMetadataHandler.data(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &BasePropagateRemoteDeleteEncrypted::slotHandlerFetchFinished);
    connect(_encryptedFolderMetadataHandler.data(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &BasePropagateRemoteDeleteEncrypted::slotUpdateMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::NonEmptyMetadata);
}

void BasePropagateRemoteDeleteEncrypted::slotHandlerFetchFinished(int statusCode, const QString &message)
{
    if (!_fetchReported) {
        // Set before the subclass is called: it may start the upload from within that call, and a
        // refused lock reported then must already count as the second report.
        _fetchReported = true;
        slotFetchMetadataJobFinished(statusCode, message);
        return;
    }
    // The fetch was reported already: this is the lock the upload asked for, and the server refused it. Going on
    // would change the folder without holding its lock.
    qCWarning(lcPropagateRemoteDeleteEncrypted) << "Locking the encrypted folder failed with" << statusCode;
    storeMetadataError(statusCode, message, tr("Error locking folder."));
    taskFailed();
}

// Null before a fetch has created the handler, or while the handler has no metadata, so callers
// have to check the result.
QSharedPointer<FolderMetadata> BasePropagateRemoteDeleteEncrypted::folderMetadata() const
{
    const auto metadata = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata() : nullptr;
    if (!metadata) {
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "Metadata is null!";
    }
    return metadata;
}

QByteArray BasePropagateRemoteDeleteEncrypted::folderToken() const
{
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

bool BasePropagateRemoteDeleteEncrypted::isFolderLocked() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked();
}

// The outcome arrives in slotUpdateMetadataJobFinished(), or in slotHandlerFetchFinished() when
// the server refuses the lock.
void BasePropagateRemoteDeleteEncrypted::uploadMetadata(EncryptedFolderMetadataHandler::UploadMode uploadMode)
{
    if (!_encryptedFolderMetadataHandler) {
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "Null _encryptedFolderMetadataHandler";
        taskFailed();
        return;
    }
    _encryptedFolderMetadataHandler->uploadMetadata(uploadMode);
}

void BasePropagateRemoteDeleteEncrypted::deleteRemoteItem(const QString &filename)
{
    qCInfo(lcPropagateRemoteDeleteEncrypted) << "Deleting nested encrypted item" << filename;

    auto *p = propagator();
    if (!p) {
        storeFirstError(tr("The synchronization was stopped."));
        taskFailed();
        return;
    }
    auto *job = new DeleteJob(p->account(), p->fullRemotePath(filename), {}, this);
    job->setSkipTrashbin(true);
    // Only a lock still held has a token the server accepts; after an unlock the old token is stale.
    const auto metadata = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata()
                                                          : QSharedPointer<FolderMetadata>();
    if (metadata && metadata->isValid() && isFolderLocked()) {
        job->setFolderToken(_encryptedFolderMetadataHandler->folderToken());
    }
    // Connected before the start, so that no result can be missed. The slot finds the job through
    // sender().
    connect(job, &DeleteJob::finishedSignal, this, &BasePropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished);
    job->start();
}

void BasePropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished()
{
    // Works only when called through the job's signal; a direct call has no such sender and ends
    // as a failure.
    auto *deleteJob = qobject_cast<DeleteJob *>(sender());
    if (!deleteJob || !deleteJob->reply()) {
        qCCritical(lcPropagateRemoteDeleteEncrypted) << "Sender is not a DeleteJob instance.";
        taskFailed();
        return;
    }

    const auto *reply = deleteJob->reply();
    const auto err = reply->error();
    // Recorded before the checks, so that a failed deletion also carries its status, timestamp and
    // request id in the item.
    _item->_httpResultCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_responseTimestamp = deleteJob->responseTimestamp();
    _item->_requestId = deleteJob->requestId();

    // A 404 reaches us as ContentNotFoundError and is let through here, to be accepted by the
    // status check below.
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        storeFirstError(deleteJob->errorString());
        storeFirstNetworkError(err);
        taskFailed();
        return;
    }

    // A missing entry counts as deleted: that is what was asked for.
    if (_item->_httpResultCode != 204 && _item->_httpResultCode != 404) {
        // Reached when the network layer saw no error but the status is another one: a 200, for
        // example, is not taken as a confirmed deletion.
        storeFirstError(tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                            .arg(_item->_httpResultCode)
                            .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        taskFailed();
        return;
    }

    // The journal forgets the item only now that the server no longer has it; done earlier, a
    // failed deletion would leave an item on the server without its record. A database failure is
    // only logged, because the remote deletion cannot be taken back and the folder still has to be
    // unlocked.
    if (auto *p = propagator()) {
        if (!p->_journal->deleteFileRecord(_item->_initialPath, _item->isDirectory())) {
            qCWarning(lcPropagateRemoteDeleteEncrypted)
                << "Failed to delete file record from local DB" << _item->_initialPath;
        }
        p->_journal->commit(QStringLiteral("Remote Remove"));
    }

    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

void BasePropagateRemoteDeleteEncrypted::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    if (!_encryptedFolderMetadataHandler) {
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "Null _encryptedFolderMetadataHandler";
    }

    if (isFolderLocked()) {
        qCDebug(lcPropagateRemoteDeleteEncrypted) << "Unlocking folder" << _encryptedFolderMetadataHandler->folderId();
        // Connected before the unlock is requested. The unique connection keeps a second call from
        // delivering the same signal twice.
        connect(_encryptedFolderMetadataHandler.data(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
            &BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished, Qt::UniqueConnection);
        _encryptedFolderMetadataHandler->unlockFolder(result);
        return;
    }
    // With no lock to release the result is reported at once. A failed task without a lock does
    // not get here, as taskFailed() reports it itself.
    emitFinished(true);
}

void BasePropagateRemoteDeleteEncrypted::taskFailed()
{
    qCWarning(lcPropagateRemoteDeleteEncrypted) << "Task failed for job" << sender();
    // Set before the unlock, because slotFolderUnLockFinished() uses it to tell a failed task from
    // one where only the unlock went wrong.
    _isTaskFailed = true;
    if (isFolderLocked()) {
        // finished is not emitted on this branch: the outcome has to wait for the handler's answer
        // to the unlock.
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
    } else {
        emitFinished(false);
    }
}

void BasePropagateRemoteDeleteEncrypted::storeFirstError(const QString &errorString)
{
    // An empty text leaves the place free, so a later step can still supply a message.
    if (_errorString.isEmpty()) {
        _errorString = errorString;
    }
}

void BasePropagateRemoteDeleteEncrypted::storeFirstNetworkError(QNetworkReply::NetworkError networkError)
{
    if (_networkError == QNetworkReply::NoError) {
        _networkError = networkError;
    }
}

void BasePropagateRemoteDeleteEncrypted::storeMetadataError(
    int statusCode, const QString &message, const QString &fallback)
{
    // Zero stands for no status recorded yet. An item that already has 403 keeps it when a later
    // metadata step fails with 500, and a status of 0 or below is not stored.
    if (_item->_httpResultCode == 0 && statusCode > 0) {
        _item->_httpResultCode = statusCode;
    }
    storeFirstError(message.isEmpty() ? fallback : message);
}

void BasePropagateRemoteDeleteEncrypted::emitFinished(bool success)
{
    if (_finishedEmitted) {
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "Encrypted delete of" << _item->_path << "reported twice";
        return;
    }
    // Set before the signal, so that a receiver that leads back here cannot cause a second report.
    _finishedEmitted = true;
    Q_EMIT finished(success);
}

void BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    // A confirmed unlock is only logged here and finished is not emitted; a subclass can override
    // this virtual slot to act on it.
    if (statusCode == 200) {
        qCDebug(lcPropagateRemoteDeleteEncrypted) << "Folder id" << folderId << "successfully unlocked";
        return;
    }

    // The lock stays on the server: that is a failure of its own, even after a good deletion. An error of an
    // earlier step stays the one reported, as it is what went wrong first.
    const QString unlockError
        = tr("\"%1 Failed to unlock encrypted folder %2\".").arg(statusCode).arg(QString::fromUtf8(folderId));
    qCWarning(lcPropagateRemoteDeleteEncrypted) << unlockError;
    // After a deletion with 204, an unlock that fails with 500 puts 500 into the item; after a
    // deletion refused with 403, the 403 stays. This has to be tested before taskFailed() sets the
    // flag.
    if (!_isTaskFailed && statusCode > 0) {
        _item->_httpResultCode = statusCode;
    }
    storeFirstError(unlockError);
    // Copies the stored text, which is that of the earlier step if one failed, not necessarily the
    // unlock error.
    _item->_errorString = _errorString;
    // The handler is still reporting its failed unlock and refuses the second one that taskFailed asks for.
    taskFailed();
}

} // namespace Quarn
