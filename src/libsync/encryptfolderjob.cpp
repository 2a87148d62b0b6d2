/*
 * Drives the switch of a folder to encryption as a chain of asynchronous steps, each begun from
 * the slot that ends the one before. The server's flag comes first, then the journal entry, then a
 * fresh metadata document, and once that is set up the handler locks, uploads and unlocks. The
 * journal is marked before the document is created, because the upload step looks up the top
 * encrypted folder there. Good and bad endings alike go through finish, which lets a single result
 * out. The handler lives as long as the job, and its fetch and upload signals count only while
 * _uploadRunning is set.
 */
#include "encryptfolderjob.h"

#include "capabilities.h"
#include "clientsideencryptionjobs.h"
#include "corvelpropagator.h"
#include "encryptedfoldermetadatahandler.h"
#include "foldermetadata.h"
#include "rootencryptedfolderinfo.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcEncryptFolderJob, "brelmont.sync.propagator.encryptfolder", QtInfoMsg)

EncryptFolderJob::EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
    const QString &journalPath, const QString &remoteRoot, const QByteArray &fileId, CorvelPropagator *propagator,
    SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
    , _path(path)
    , _journalPath(journalPath)
    , _remoteRoot(remoteRoot)
    , _fileId(fileId)
    , _propagator(propagator)
    , _item(std::move(item))
{
    const auto folderFullRemotePath
        = Utility::trailingSlashPath(Utility::noLeadingSlashPath(_remoteRoot)) + relativePath();
    SyncJournalFileRecord rootRecord;
    if (_journal) {
        // Whether a record exists does not matter here: the handler only needs the path of the top folder.
        [[maybe_unused]] const auto found = _journal->getRootE2eFolderRecord(relativePath(), &rootRecord);
    }
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
        _account, folderFullRemotePath, _remoteRoot, _journal, rootRecord.path());
}

// Defined here, where the handler's class is complete: the header only declares it, and unique_ptr
// needs the full type to delete it.
EncryptFolderJob::~EncryptFolderJob() = default;

QString EncryptFolderJob::folderJournalPath() const
{
    return _journalPath.isEmpty() ? _path : _journalPath;
}

QString EncryptFolderJob::relativePath() const
{
    return Utility::fullRemotePathToRemoteSyncRootRelative(folderJournalPath(), _remoteRoot);
}

void EncryptFolderJob::start()
{
    slotSetEncryptionFlag();
}

QString EncryptFolderJob::errorString() const
{
    return _errorString;
}

void EncryptFolderJob::slotSetEncryptionFlag()
{
    auto *job = new SetEncryptionFlagApiJob(_account, _fileId, SetEncryptionFlagApiJob::Set, this);
    connect(job, &SetEncryptionFlagApiJob::success, this, &EncryptFolderJob::slotEncryptionFlagSuccess);
    connect(job, &SetEncryptionFlagApiJob::error, this, &EncryptFolderJob::slotEncryptionFlagError);
    job->start();
}

// Nothing has been written to the journal at this point, so a refused flag leaves the folder's
// record as it was.
void EncryptFolderJob::slotEncryptionFlagError(
    const QByteArray &folderId, int httpReturnCode, const QString &errorMessage)
{
    qCDebug(lcEncryptFolderJob) << "Error on the encryption flag of" << folderId << "HTTP code:" << httpReturnCode;
    _errorString = errorMessage;
    finish(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
}

void EncryptFolderJob::slotEncryptionFlagSuccess(const QByteArray &folderId)
{
    markFolderEncryptedInJournal(folderId);
    uploadMetadata();
}

EncryptionStatusEnums::ItemEncryptionStatus EncryptFolderJob::serverEncryptionStatus() const
{
    // The folder is recorded in the version its first document is written in: a folder recorded as version 2
    // refuses older documents, so a 1.2 server's folder marked version 2 could never be read back.
    const auto status
        = EncryptionStatusEnums::itemStatusForApiVersion(_account->capabilities().clientSideEncryptionVersion());
    // Replacing NotEncrypted here means a folder that is being encrypted is never recorded as a
    // plain one, whatever API version the server reports.
    return status == EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted
        ? EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0
        : status;
}

// Creates the folder's record first when a sync run has not stored one yet. Failures are logged
// and not returned, so the caller goes on to the upload either way; without a journal it is
// uploadMetadata that ends the job.
void EncryptFolderJob::markFolderEncryptedInJournal(const QByteArray &folderId)
{
    if (!_journal) {
        qCWarning(lcEncryptFolderJob) << "No journal for folder" << folderJournalPath();
        return;
    }
    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(folderJournalPath(), &record)) {
        qCWarning(lcEncryptFolderJob) << "could not get file from local DB" << folderJournalPath();
    }

    if (!record.isValid()) {
        if (_propagator && _item) {
            qCWarning(lcEncryptFolderJob)
                << "No valid record found in local DB for fileId" << folderId << "going to create it now...";
            // The item gets its status before updateMetadata is called with it, so the propagator
            // works from an item already marked encrypted.
            _item->_encryptionStatus = serverEncryptionStatus();
            const auto updateResult = _propagator->updateMetadata(*_item, Vfs::AllMetadata);
            if (updateResult) {
                // Reads the record again, because the copy taken above is still the invalid one.
                if (!_journal->getFileRecord(folderJournalPath(), &record)) {
                    qCWarning(lcEncryptFolderJob) << "could not get file from local DB" << folderJournalPath();
                }
            } else {
                qCWarning(lcEncryptFolderJob)
                    << "Could not create the record of" << folderJournalPath() << updateResult.error();
            }
        } else {
            qCWarning(lcEncryptFolderJob) << "No valid record found in local DB for fileId" << folderId;
        }
    }

    // Only a record still marked as not encrypted is changed. A folder already recorded with an
    // encrypted status keeps the version it has.
    if (record.isValid()
        && record._e2eEncryptionStatus == EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted) {
        record._e2eEncryptionStatus = EncryptionStatusEnums::journalStatusFromItemStatus(serverEncryptionStatus());
        const auto result = _journal->setFileRecord(record);
        if (!result) {
            qCWarning(lcEncryptFolderJob)
                << "Error when setting the file record to the database" << record._path << result.error();
        }
    }
}

void EncryptFolderJob::uploadMetadata()
{
    SyncJournalFileRecord rootRecord;
    if (!_journal || !_journal->getRootE2eFolderRecord(relativePath(), &rootRecord)) {
        qCWarning(lcEncryptFolderJob) << "Could not look up the top encrypted folder of" << relativePath();
        finish(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
        return;
    }

    const RootEncryptedFolderInfo rootInfo(
        RootEncryptedFolderInfo::createRootPath(relativePath(), rootRecord.path()), {}, {}, {}, 0);
    // The root path picks the document type: "/" makes this folder the top of its encrypted tree,
    // and another path makes it a folder nested in a tree that is already encrypted.
    const auto folderType
        = rootInfo.path == QStringLiteral("/") ? FolderMetadata::FolderType::Root : FolderMetadata::FolderType::Nested;
    // setupComplete is connected after the constructor has returned, so this relies on the
    // document emitting it later and not from inside the constructor.
    const QSharedPointer<FolderMetadata> metadata(
        new FolderMetadata(_account, _remoteRoot, QByteArray(), rootInfo, QByteArray(), folderType));
    // The connection keeps the document alive until it has been set up.
    connect(metadata.data(), &FolderMetadata::setupComplete, this,
        [this, metadata]() { slotMetadataSetupComplete(metadata); });
}

void EncryptFolderJob::slotMetadataSetupComplete(const QSharedPointer<FolderMetadata> &metadata)
{
    // The document owns the connection and the connection holds a reference to the document.
    // Without this disconnect the two would keep each other alive for good.
    disconnect(metadata.data(), &FolderMetadata::setupComplete, this, nullptr);
    // An invalid document and one that yields no bytes are treated alike, and the job ends before
    // the folder is locked.
    const auto encryptedMetadata = metadata->isValid() ? metadata->encryptedMetadata() : QByteArray();
    if (encryptedMetadata.isEmpty()) {
        _errorString = tr("Could not generate the metadata for encryption, Unlocking the folder.\n"
                          "This can be an issue with your OpenSSL libraries.");
        finish(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
        return;
    }

    auto *handler = _encryptedFolderMetadataHandler.get();
    // The handler gets the document and folder id before the upload starts, and the signals are
    // connected before it too, so that no early result is missed.
    handler->setPrefetchedMetadataAndId(metadata, _fileId);
    connect(
        handler, &EncryptedFolderMetadataHandler::uploadFinished, this, &EncryptFolderJob::slotUploadMetadataFinished);
    // A refused lock arrives as a failed fetch.
    connect(handler, &EncryptedFolderMetadataHandler::fetchFinished, this, &EncryptFolderJob::slotHandlerFetchFinished);
    // The handler reports a completed upload even when the unlock after it failed: watch the unlock as well.
    connect(handler, &EncryptedFolderMetadataHandler::folderUnlocked, this,
        [this](const QByteArray &, int httpStatus) { _unlockStatus = httpStatus; });
    // Set before the call, because both result slots ignore signals while it is false and a result
    // could arrive before uploadMetadata returns.
    _uploadRunning = true;
    handler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::DoNotKeepLock);
}

void EncryptFolderJob::slotHandlerFetchFinished(int statusCode, const QString &message)
{
    // A fetch that reports 200 is no ending, since the upload is still to come. Another status,
    // for example 423, ends the job here and clears the flag, so a later uploadFinished is
    // ignored.
    if (!_uploadRunning || statusCode == 200) {
        return;
    }
    _uploadRunning = false;
    qCWarning(lcEncryptFolderJob) << "Locking folder" << _encryptedFolderMetadataHandler->folderId() << "failed"
                                  << statusCode << message;
    _errorString = message.isEmpty() ? tr("Error locking folder.") : message;
    finish(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
}

void EncryptFolderJob::slotUploadMetadataFinished(int statusCode, const QString &message)
{
    if (!_uploadRunning) {
        return;
    }
    _uploadRunning = false;
    auto *handler = _encryptedFolderMetadataHandler.get();
    if (statusCode != 200) {
        qCWarning(lcEncryptFolderJob) << "Update metadata error for folder" << handler->folderId() << "with error"
                                      << message;
        _errorString = message.isEmpty() ? tr("Failed to upload metadata") : message;
        finish(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
        return;
    }
    // The unlock status counts only if it was reported before uploadFinished. No value means that
    // no unlock was reported and does not fail the job; a reported one must be 200 or 204.
    if (_unlockStatus && *_unlockStatus != 200 && *_unlockStatus != 204) {
        qCWarning(lcEncryptFolderJob) << "Unlocking folder" << handler->folderId() << "failed with" << *_unlockStatus;
        _errorString = tr("Failed to unlock encrypted folder.");
        finish(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
        return;
    }
    // Reports the version the uploaded document was really written in, and falls back to version
    // 2.0 only when the handler holds no document.
    const auto metadata = handler->folderMetadata();
    finish(Success,
        metadata ? metadata->encryptedMetadataEncryptionStatus()
                 : EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
}

// The flag is set before the signal goes out, so a receiver that leads back into the job cannot
// cause a second result.
void EncryptFolderJob::finish(Status status, EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus)
{
    if (_finished) {
        return;
    }
    _finished = true;
    Q_EMIT finished(status, encryptionStatus);
}

} // namespace Quarn
