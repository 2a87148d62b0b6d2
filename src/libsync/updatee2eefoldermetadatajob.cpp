/*
 * Runs an asynchronous sequence of fetch, adjust, upload and unlock on one folder's metadata, with
 * a single EncryptedFolderMetadataHandler doing the server work. start() creates the handler and
 * fetches; the fetch slot then either goes to unlockFolder() because nothing changed or something
 * failed, or starts an upload that ends in slotUpdateMetadataFinished(). _uploadRequested tells
 * the two phases apart, and _lastUnlockStatus carries the result of the handler's own unlock to
 * the upload slot. Handler signals may still arrive after the job has ended, so finished is
 * emitted through finishWith(), which lets one result through.
 */
#include "updatee2eefoldermetadatajob.h"

#include "account.h"
#include "capabilities.h"
#include "clientstatusreportingcommon.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QLoggingCategory>

namespace Quarn {

// With QtInfoMsg as the threshold the qCDebug lines stay silent by default, while the warnings are
// shown.
Q_LOGGING_CATEGORY(lcUpdateFileDropMetadataJob, "brelmont.sync.propagator.updatee2eefoldermetadatajob", QtInfoMsg)

UpdateE2eeFolderMetadataJob::UpdateE2eeFolderMetadataJob(
    CorvelPropagator *propagator, const SyncFileItemPtr &item, const QString &encryptedRemotePath)
    : PropagatorJob(propagator)
    , _item(item)
    , _encryptedRemotePath(Utility::noLeadingSlashPath(propagator->fullRemotePath(encryptedRemotePath)))
{
    // Qt needs the pointer type registered by name to carry fileDropMetadataParsedAndAdjusted over
    // a queued connection.
    qRegisterMetaType<const FolderMetadata *>("const Quarn::FolderMetadata*");
}

UpdateE2eeFolderMetadataJob::~UpdateE2eeFolderMetadataJob() = default;

// Starts the work on the first call; a call while the job is running starts nothing more and still
// returns true. Running is set before start() because start() can end the job before it returns,
// for example when the journal has no top folder record.
bool UpdateE2eeFolderMetadataJob::scheduleSelfOrChild()
{
    if (_state == Finished) {
        return false;
    }
    if (_state == NotYetStarted) {
        _state = Running;
        start();
    }
    return true;
}

// Until this job has finished, the folder's document may be half way through a rewrite and its
// lock held, so other jobs are to wait for it.
PropagatorJob::JobParallelism UpdateE2eeFolderMetadataJob::parallelism() const
{
    return WaitForFinished;
}

bool UpdateE2eeFolderMetadataJob::topFolderRecord(SyncJournalFileRecord *record) const
{
    // The journal is asked with a path relative to the sync root, whereas _encryptedRemotePath is
    // a full remote path. A lookup that succeeds but leaves an invalid record counts as no record.
    const auto relativePath
        = Utility::fullRemotePathToRemoteSyncRootRelative(_encryptedRemotePath, propagator()->remotePath());
    return propagator()->_journal->getRootE2eFolderRecord(relativePath, record) && record->isValid();
}

void UpdateE2eeFolderMetadataJob::start()
{
    qCDebug(lcUpdateFileDropMetadataJob) << "Folder is encrypted, let's fetch metadata.";

    SyncJournalFileRecord topLevelFolderRecord;
    if (!topFolderRecord(&topLevelFolderRecord)) {
        // No handler exists yet, so unlockFolder() has nothing to release: it sets the error text
        // and ends the job with FatalError.
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }

    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(propagator()->account(),
        _encryptedRemotePath, propagator()->remotePath(), propagator()->_journal, topLevelFolderRecord.path());
    auto *handler = _encryptedFolderMetadataHandler.get();
    // Stays connected: a lock refused during the upload arrives here as well.
    connect(handler, &EncryptedFolderMetadataHandler::fetchFinished, this,
        &UpdateE2eeFolderMetadataJob::slotFetchMetadataJobFinished);
    // The handler reports a completed upload even when the unlock after it failed: watch the unlock as well.
    connect(handler, &EncryptedFolderMetadataHandler::folderUnlocked, this,
        [this](const QByteArray &, int httpStatus) { _lastUnlockStatus = httpStatus; });
    // The folder's document must exist: a fresh one written in its place would orphan every file in the folder.
    handler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::NonEmptyMetadata);
}

void UpdateE2eeFolderMetadataJob::slotFetchMetadataJobFinished(int httpReturnCode, const QString &message)
{
    // The fetchFinished connection outlives the fetch, so a signal can reach this slot after the
    // job has already reported its result.
    if (_finishedEmitted) {
        return;
    }
    // This branch comes before the _uploadRequested test on purpose: an error that arrives during
    // the upload is a refused lock and must end the job, whereas a success at that point is
    // ignored.
    if (httpReturnCode != 200) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Error Getting the encrypted metadata." << httpReturnCode << message;
        _item->_status = SyncFileItem::FatalError;
        _item->_errorString = message;
        finishWith(SyncFileItem::FatalError);
        return;
    }
    if (_uploadRequested) {
        // A late success of a fetch after the upload was asked for changes nothing.
        return;
    }

    SyncJournalFileRecord topLevelFolderRecord;
    if (!topFolderRecord(&topLevelFolderRecord)) {
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }

    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }

    // The order matters: moveFromFileDropToFiles() changes the document in memory and must run
    // even when an update is needed anyway. If it returns true, the second test is skipped and the
    // upload follows; if it returns false, an outdated document alone is enough to upload.
    if (!metadata->moveFromFileDropToFiles() && !metadata->encryptedMetadataNeedUpdate()) {
        // Nothing to rewrite: the folder is up to date, which is what this job is for.
        qCDebug(lcUpdateFileDropMetadataJob) << "Metadata of" << _encryptedRemotePath << "is up to date";
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
        return;
    }

    Q_EMIT fileDropMetadataParsedAndAdjusted(metadata.data());

    _uploadRequested = true;
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &UpdateE2eeFolderMetadataJob::slotUpdateMetadataFinished);
    // Clears any earlier status, so that the upload slot judges just the unlock that belongs to
    // this upload. In DoNotKeepLock mode the handler releases the lock itself and this job does
    // not call unlockFolder() afterwards.
    _lastUnlockStatus.reset();
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::DoNotKeepLock);
}

void UpdateE2eeFolderMetadataJob::slotUpdateMetadataFinished(int httpReturnCode, const QString &message)
{
    if (_finishedEmitted) {
        return;
    }
    const auto *handler = _encryptedFolderMetadataHandler.get();
    auto status = SyncFileItem::Success;
    if (httpReturnCode == 200) {
        qCDebug(lcUpdateFileDropMetadataJob) << "Uploading of the metadata success, Encrypting the file";
        // Both 200 and 204 count as a released lock, and so does the absence of a report. An
        // upload answered with 200 followed by an unlock answered with 500 therefore ends in
        // FatalError.
        if (_lastUnlockStatus && *_lastUnlockStatus != 200 && *_lastUnlockStatus != 204) {
            // The document was written but the folder stayed locked: that is not a success.
            qCWarning(lcUpdateFileDropMetadataJob) << "Unlock Error" << handler->folderId() << *_lastUnlockStatus;
            propagator()->account()->reportClientStatus(ClientStatusReportingStatus::E2eeGeneralError);
            _item->_errorString = tr("Failed to unlock encrypted folder.");
            status = SyncFileItem::FatalError;
        }
    } else {
        _item->_errorString = message.isEmpty() ? tr("Failed to update folder metadata.") : message;
        qCWarning(lcUpdateFileDropMetadataJob)
            << "Update metadata error for folder" << handler->folderId() << "with error" << httpReturnCode << message;
        status = SyncFileItem::FatalError;
    }

    // Done after failure as well as success: the server's document may differ from what the
    // journal knows, so the path is marked for remote discovery and another sync is requested.
    propagator()->_journal->schedulePathForRemoteDiscovery(_item->_path);
    propagator()->_anotherSyncNeeded = true;
    _item->_status = status;
    finishWith(status);
}

// Ends the job on the paths that did not go through a completed upload. If a lock is held, the
// result waits for the server's answer; otherwise it is reported at once.
void UpdateE2eeFolderMetadataJob::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    auto *handler = _encryptedFolderMetadataHandler.get();
    // A second call while an unlock is under way would connect another folderUnlocked handler, so
    // it returns and leaves the result to the first.
    if (handler && handler->isUnlockRunning()) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Double-call to unlockFolder.";
        return;
    }

    const auto isSuccess = result == EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success;
    if (!isSuccess) {
        _item->_errorString = tr("Failed to update folder metadata.");
    }

    if (!handler || !handler->isFolderLocked()) {
        const auto metadata = handler ? handler->folderMetadata() : QSharedPointer<FolderMetadata>();
        if (isSuccess && metadata) {
            // Without an upload the folder keeps the version its document has on the server.
            _item->_encryptionStatus = _uploadRequested ? metadata->encryptedMetadataEncryptionStatus()
                                                        : metadata->existingMetadataEncryptionStatus();
            if (_item->isEncrypted()) {
                _item->_serverEncryptionCapability = EncryptionStatusEnums::itemStatusForApiVersion(
                    propagator()->account()->capabilities().clientSideEncryptionVersion());
            }
        }
        finishWith(isSuccess ? SyncFileItem::Success : SyncFileItem::FatalError);
        return;
    }

    qCDebug(lcUpdateFileDropMetadataJob) << "Calling Unlock";
    // The requested result is captured by value because the answer comes after this method has
    // returned. The connection is made before unlockFolder() is called so that the answer cannot
    // be missed.
    connect(handler, &EncryptedFolderMetadataHandler::folderUnlocked, this,
        [this, isSuccess](const QByteArray &folderId, int httpStatus) {
            if (httpStatus != 200) {
                qCWarning(lcUpdateFileDropMetadataJob) << "Unlock Error" << folderId << httpStatus;
                propagator()->account()->reportClientStatus(ClientStatusReportingStatus::E2eeGeneralError);
                _item->_errorString = tr("Failed to unlock encrypted folder.");
                finishWith(SyncFileItem::FatalError);
                return;
            }
            qCDebug(lcUpdateFileDropMetadataJob) << "Successfully Unlocked";
            const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
            if (!metadata || !metadata->isValid()) {
                qCWarning(lcUpdateFileDropMetadataJob) << "Failed to finalize item. Invalid metadata.";
                _item->_errorString = tr("Failed to finalize item.");
                finishWith(SyncFileItem::FatalError);
                return;
            }
            _item->_encryptionStatus = metadata->encryptedMetadataEncryptionStatus();
            _item->_remoteEncryptionStatus = metadata->encryptedMetadataEncryptionStatus();
            // A rolled-back change stays a failure however cleanly the lock was released.
            finishWith(isSuccess ? SyncFileItem::Success : SyncFileItem::FatalError);
        });
    handler->unlockFolder(result);
}

void UpdateE2eeFolderMetadataJob::finishWith(SyncFileItem::Status status)
{
    if (_finishedEmitted) {
        return;
    }
    // Set before the signal goes out, so that a receiver which leads back into this job finds it
    // already finished.
    _finishedEmitted = true;
    Q_EMIT finished(status);
}

} // namespace Quarn
