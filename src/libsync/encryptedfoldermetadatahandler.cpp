/*
 * Fetches, checks and uploads the metadata document of one encrypted folder, as a chain of network
 * jobs joined by signals. A fetch looks up the folder's id, asks for the document and keeps it
 * only once FolderMetadata has set it up as valid. An upload needs valid metadata and the id, from
 * a fetch or from setPrefetchedMetadataAndId, and takes the lock first when there is no token. The
 * upload mode decides whether the lock is released before uploadFinished. Counters of accepted
 * documents are kept in memory and in the journal, as the floor for later fetches.
 */
#include "encryptedfoldermetadatahandler.h"

#include "account.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "lscoljob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QHash>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>

#include <algorithm>

namespace Quarn {

Q_LOGGING_CATEGORY(
    lcFetchAndUploadE2eeFolderMetadataJob, "brelmont.sync.propagator.encryptedfoldermetadatahandler", QtInfoMsg)

namespace {

// Highest metadata counter accepted per account and folder id during this process's life.
QHash<QString, quint64> &highestCounters()
{
    // One table serves all handlers of the process, so a counter accepted by one handler raises
    // the floor for the others.
    static QHash<QString, quint64> counters;
    return counters;
}

QString counterKey(const AccountPtr &account, const QByteArray &folderId)
{
    // Account "a1" and folder "42" give "a1/42"; a null account gives "/42".
    return (account ? account->id() : QString()) + QLatin1Char('/') + QString::fromUtf8(folderId);
}

// The journal's key for the highest counter accepted for a folder, so that a rollback is refused after a
// restart too.
QString journalCounterKey(const QByteArray &folderId)
{
    return QStringLiteral("e2ee_metadata_counter_") + QString::fromUtf8(folderId);
}

} // namespace

quint64 EncryptedFolderMetadataHandler::highestCounterSeen(const AccountPtr &account, const QByteArray &folderId)
{
    // A folder without an accepted counter yields 0, the lowest possible floor.
    return highestCounters().value(counterKey(account, folderId), 0);
}

quint64 EncryptedFolderMetadataHandler::counterFloor(
    const AccountPtr &account, SyncJournalDb *journal, const QByteArray &folderId)
{
    // Without an id, all such folders of an account would share one key and so one another's
    // counters.
    if (folderId.isEmpty()) {
        return 0;
    }
    // Kept in the journal as the 64-bit pattern of the unsigned counter.
    const auto stored
        = journal ? static_cast<quint64>(journal->keyValueStoreGetInt(journalCounterKey(folderId), 0)) : 0;
    // With 7 in memory and 5 in the journal the floor is 7. After a restart memory yields 0, and
    // the journal's 5 counts.
    return std::max(highestCounterSeen(account, folderId), stored);
}

void EncryptedFolderMetadataHandler::recordAcceptedCounter(
    const AccountPtr &account, SyncJournalDb *journal, const QByteArray &folderId, quint64 counter)
{
    if (folderId.isEmpty()) {
        return;
    }
    auto &highest = highestCounters()[counterKey(account, folderId)];
    highest = std::max(highest, counter);
    // Memory and journal are raised separately, and neither goes down: with 7 in memory, 5 in the
    // journal and a counter of 6, memory stays at 7 and the journal moves to 6. The comparison
    // must be unsigned, because a counter with its top bit set is stored as a negative number and
    // would otherwise rank below small ones.
    if (journal && counter > static_cast<quint64>(journal->keyValueStoreGetInt(journalCounterKey(folderId), 0))) {
        journal->keyValueStoreSet(journalCounterKey(folderId), static_cast<qint64>(counter));
    }
}

EncryptedFolderMetadataHandler::EncryptedFolderMetadataHandler(const AccountPtr &account,
    const QString &folderFullRemotePath, const QString &remoteFolderRoot, SyncJournalDb *journalDb,
    const QString &pathForTopLevelFolder, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journalDb(journalDb)
{
    // Both paths lose their outer slashes here, so that the prefix check in fetchMetadata and the
    // relative path below work on the same form.
    _folderFullRemotePath = Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(folderFullRemotePath));
    _remoteFolderRoot = Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(remoteFolderRoot));
    _folderRelativePath = Utility::fullRemotePathToRemoteSyncRootRelative(_folderFullRemotePath, _remoteFolderRoot);
    // This is the root info that fetchMetadata(FetchMode) works with, unless the other overload
    // has replaced it.
    _rootEncryptedFolderInfo
        = RootEncryptedFolderInfo(RootEncryptedFolderInfo::createRootPath(_folderRelativePath, pathForTopLevelFolder));
}

void EncryptedFolderMetadataHandler::fetchMetadata(
    const RootEncryptedFolderInfo &rootEncryptedFolderInfo, FetchMode fetchMode)
{
    // Refused before anything is stored, so the root info from the constructor or an earlier call
    // stays in place. The signal is emitted before this method returns, so a caller must connect
    // to fetchFinished first.
    if (rootEncryptedFolderInfo.path.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error fetching metadata for" << _folderFullRemotePath << ". Invalid rootEncryptedFolderInfo!";
        Q_EMIT fetchFinished(-1, tr("Error fetching metadata."));
        return;
    }
    _rootEncryptedFolderInfo = rootEncryptedFolderInfo;
    if (_remoteFolderRoot != QStringLiteral("/") && !_folderFullRemotePath.startsWith(_remoteFolderRoot)) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error fetching metadata for" << _folderFullRemotePath << " and remote root" << _remoteFolderRoot
            << ". Invalid _remoteFolderRoot or _folderFullRemotePath!";
        Q_EMIT fetchFinished(-1, tr("Error fetching metadata."));
        return;
    }
    fetchMetadata(fetchMode);
}

void EncryptedFolderMetadataHandler::fetchMetadata(FetchMode fetchMode)
{
    // The mode is only looked at when the request for the document fails, two requests later, so
    // it has to be kept in a field.
    _fetchMode = fetchMode;
    startFetchMetadata();
}

void EncryptedFolderMetadataHandler::startFetchMetadata()
{
    auto *job = new LsColJob(_account, _folderFullRemotePath);
    // The fileid property is what the listing is for: the metadata jobs address the folder by this
    // id and not by its path.
    job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArray(kqPropertyNamespace) + ":fileid" });
    connect(job, &LsColJob::directoryListingSubfolders, this,
        &EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived);
    connect(job, &LsColJob::finishedWithError, this, &EncryptedFolderMetadataHandler::slotFolderEncryptedIdError);
    job->start();
}

void EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived(const QStringList &list)
{
    // The id is read from the job itself, so this slot works only when a signal of an LsColJob
    // calls it; on a direct call sender() is null and the fetch ends with an error.
    const auto *job = qobject_cast<LsColJob *>(sender());
    if (!job || list.isEmpty()) {
        Q_EMIT fetchFinished(-1, tr("Error fetching encrypted folder ID."));
        return;
    }
    // The first entry listed is taken as the folder itself. If the job holds no info for that
    // path, value() returns a default entry, and the check for an empty id ends the fetch.
    _folderId = job->_extraFolderInfos.value(list.first()).fileId;
    if (_folderId.isEmpty()) {
        Q_EMIT fetchFinished(-1, tr("Error fetching encrypted folder ID."));
        return;
    }
    // The highest counter already seen for this folder: a document with a lower one is a rollback.
    _rootEncryptedFolderInfo.counter
        = std::max(_rootEncryptedFolderInfo.counter, counterFloor(_account, _journalDb, _folderId));
    // Requested once the floor is set, since handleMetadataReply passes the root info on to
    // FolderMetadata. If the caller's info says 3 and the floor is 7, FolderMetadata is given 7.
    auto *getMetadataJob = new GetMetadataApiJob(_account, _folderId);
    connect(
        getMetadataJob, &GetMetadataApiJob::jsonReceived, this, &EncryptedFolderMetadataHandler::slotMetadataReceived);
    connect(
        getMetadataJob, &GetMetadataApiJob::error, this, &EncryptedFolderMetadataHandler::slotMetadataReceivedError);
    getMetadataJob->start();
}

void EncryptedFolderMetadataHandler::slotFolderEncryptedIdError(QNetworkReply *reply)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error retrieving the Id of the encrypted folder.";
    if (!reply) {
        Q_EMIT fetchFinished(-1, tr("Error fetching encrypted folder ID."));
        return;
    }
    // When the request failed before any HTTP response came, the status attribute is unset and the
    // code reported is 0; the error string then tells the cause.
    Q_EMIT fetchFinished(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->errorString());
}

void EncryptedFolderMetadataHandler::slotMetadataReceived(const QJsonDocument &json, int statusCode)
{
    auto *job = qobject_cast<GetMetadataApiJob *>(sender());
    if (!job) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "slotMetadataReceived must be called from GetMetadataApiJob's signal";
        Q_EMIT fetchFinished(statusCode, tr("Error fetching metadata."));
        return;
    }
    // The signature is not part of the JSON; it comes from the job and has to travel with the
    // document to FolderMetadata.
    handleMetadataReply(json, statusCode, job->signature());
}

void EncryptedFolderMetadataHandler::slotMetadataReceivedError(const QByteArray &folderId, int httpReturnCode)
{
    Q_UNUSED(folderId);
    auto *job = qobject_cast<GetMetadataApiJob *>(sender());
    // The allowance covers only a folder that has no document. The code is passed on unchanged:
    // 404 goes on with empty metadata, while 500 is still refused in handleMetadataReply and
    // reported as 500.
    if (job && _fetchMode == FetchMode::AllowEmptyMetadata) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error Getting the encrypted metadata. Pretend we got "
               "empty metadata. In case when posting it for the first time.";
        // Makes startUploadMetadata store a new document instead of updating one.
        _isNewMetadataCreated = true;
        handleMetadataReply({}, httpReturnCode, {});
        return;
    }
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error Getting the encrypted metadata.";
    Q_EMIT fetchFinished(httpReturnCode, tr("Error fetching metadata."));
}

// Answers from the journal's record of this folder. Without a journal, a readable entry or a valid
// record the answer is false, and handleMetadataReply does not compare versions.
bool EncryptedFolderMetadataHandler::journalRecordsVersion2() const
{
    if (!_journalDb) {
        return false;
    }
    SyncJournalFileRecord record;
    if (!_journalDb->getFileRecord(_folderRelativePath, &record) || !record.isValid()) {
        return false;
    }
    // The states are compared by order, so states above EncryptedMigratedV2_0 count as well. New
    // values of the enum must keep that order.
    return record._e2eEncryptionStatus >= EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
}

void EncryptedFolderMetadataHandler::handleMetadataReply(
    const QJsonDocument &json, int statusCode, const QByteArray &signature)
{
    // Permission to go on without a document lasts for one reply; the next fetch sets its mode
    // anew.
    _fetchMode = FetchMode::NonEmptyMetadata;
    QByteArray rawMetadata;
    // A 404 passes both branches and leaves rawMetadata empty, from which FolderMetadata starts a
    // folder without a document. Codes other than 200 and 404 end the fetch.
    if (statusCode == 200) {
        rawMetadata = json.toJson(QJsonDocument::Compact);
    } else if (statusCode != 404) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error fetching metadata for folder" << _folderFullRemotePath;
        Q_EMIT fetchFinished(statusCode, tr("Error fetching metadata."));
        return;
    }
    // Empty metadata has no version to compare and skips this check. A refused document is dropped
    // before a FolderMetadata is built from it.
    if (!rawMetadata.isEmpty() && journalRecordsVersion2()
        && FolderMetadata::setupVersionFromExistingMetadata(rawMetadata)
            < FolderMetadata::MetadataVersion::Version2_0) {
        // The folder was written in version 2 before: an older, unsigned document is a downgrade.
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Refusing a version 1 document for folder" << _folderFullRemotePath << "which is recorded as version 2";
        Q_EMIT fetchFinished(-1, tr("Error parsing or decrypting metadata."));
        return;
    }
    const auto folderType = _rootEncryptedFolderInfo.path == QStringLiteral("/") ? FolderMetadata::FolderType::Root
                                                                                 : FolderMetadata::FolderType::Nested;
    const QSharedPointer<FolderMetadata> metadata(
        new FolderMetadata(_account, _remoteFolderRoot, rawMetadata, _rootEncryptedFolderInfo, signature, folderType));
    // The result arrives by signal after the constructor has returned. The lambda holds the shared
    // pointer because nothing else owns the metadata yet; without it the object would be destroyed
    // at the end of this method, before setup completes.
    connect(metadata.data(), &FolderMetadata::setupComplete, this, [this, metadata]() {
        if (!metadata->isValid()) {
            qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
                << "Error parsing or decrypting metadata for folder" << _folderFullRemotePath;
            Q_EMIT fetchFinished(-1, tr("Error parsing or decrypting metadata."));
            return;
        }
        // Assigned only after the validity check, so a failed fetch leaves metadata from an
        // earlier one untouched.
        _folderMetadata = metadata;
        // Recorded only for a valid document: a counter from a rejected one would raise the floor
        // and shut out good documents with lower counters.
        if (metadata->isVersion2AndUp()) {
            recordAcceptedCounter(_account, _journalDb, _folderId, metadata->counter());
        }
        Q_EMIT fetchFinished(200);
    });
}

void EncryptedFolderMetadataHandler::setPrefetchedMetadataAndId(
    const QSharedPointer<FolderMetadata> &metadata, const QByteArray &id)
{
    // Both arguments are checked before a field is written, so a refused call changes nothing.
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "invalid metadata argument";
        return;
    }
    if (id.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "invalid id argument";
        return;
    }
    _folderId = id;
    _folderMetadata = metadata;
    // Metadata that did not start from an existing document has to be stored, not updated, on
    // upload.
    _isNewMetadataCreated = metadata->initialMetadata().isEmpty();
}

void EncryptedFolderMetadataHandler::uploadMetadata(UploadMode uploadMode)
{
    _uploadMode = uploadMode;
    // A token from an earlier lock is used again, so several uploads can run under one lock with
    // UploadMode::KeepLock. Without one, the upload continues from slotFolderLockedSuccessfully.
    if (_folderToken.isEmpty()) {
        lockFolder();
        return;
    }
    startUploadMetadata();
}

void EncryptedFolderMetadataHandler::lockFolder()
{
    if (_isFolderLocked) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << _folderId << "already locked";
        Q_EMIT uploadFinished(-1, tr("Error locking folder."));
        return;
    }
    // Checked before the lock is requested, so that the server is not left with a locked folder
    // and nothing to upload. The counter below is also read from this metadata.
    if (!_folderMetadata || !_folderMetadata->isValid()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error locking folder" << _folderId << "invalid or null metadata";
        Q_EMIT uploadFinished(-1, tr("Error locking folder."));
        return;
    }
    auto *e2e = _account->e2e();
    auto *lockJob = new LockEncryptFolderApiJob(
        _account, _folderId, e2e->certificateSha256Fingerprint(), _journalDb.data(), e2e->getPublicKey(), this);
    // The counter goes with the lock only from version 2.0 of the capability on: a server that
    // reports 1.2 gets a lock request without it.
    if (_account->capabilities().clientSideEncryptionVersion() >= 2.0) {
        lockJob->setCounter(_folderMetadata->newCounter());
    }
    connect(lockJob, &LockEncryptFolderApiJob::success, this,
        &EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully);
    connect(lockJob, &LockEncryptFolderApiJob::error, this,
        [this](const QByteArray &folderId, int httpErrorCode, const QString &) {
            slotFolderLockedError(folderId, httpErrorCode);
        });
    lockJob->start();
}

void EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token)
{
    Q_UNUSED(folderId);
    // Token and flag must be set before the upload starts: the request carries the token, and the
    // flag decides whether the folder is unlocked afterwards.
    _folderToken = token;
    _isFolderLocked = true;
    startUploadMetadata();
}

void EncryptedFolderMetadataHandler::slotFolderLockedError(const QByteArray &folderId, int httpErrorCode)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << folderId;
    Q_EMIT fetchFinished(httpErrorCode, tr("Error locking folder."));
}

void EncryptedFolderMetadataHandler::startUploadMetadata()
{
    // Reset for each attempt, since slotEmitUploadSuccess reports this field and would otherwise
    // repeat the code of an earlier failure.
    _uploadErrorCode = 200;
    // Goes through the error slot instead of emitting directly, because the folder may already be
    // locked and that slot also sees to the unlock.
    if (!_folderMetadata || !_folderMetadata->isValid()) {
        slotUploadMetadataError(_folderId, -1);
        return;
    }
    // The certificate is updated first, so that the document and the signature are both taken from
    // the metadata after that change.
    _folderMetadata->updateSelfCertificate();
    const auto encryptedMetadata = _folderMetadata->encryptedMetadata();
    if (encryptedMetadata.isEmpty()) {
        // Nothing that could be written must reach the server: an empty document would wipe the folder's keys.
        slotUploadMetadataError(_folderId, -1);
        return;
    }
    const auto signature = _folderMetadata->metadataSignature();
    if (_isNewMetadataCreated) {
        auto *job = new StoreMetaDataApiJob(_account, _folderId, _folderToken, encryptedMetadata, signature);
        connect(job, &StoreMetaDataApiJob::success, this, &EncryptedFolderMetadataHandler::slotUploadMetadataSuccess);
        connect(job, &StoreMetaDataApiJob::error, this, &EncryptedFolderMetadataHandler::slotUploadMetadataError);
        job->start();
    } else {
        // The token and the document stand in the opposite order to StoreMetaDataApiJob above;
        // keep this in mind when changing either call.
        auto *job = new UpdateMetadataApiJob(_account, _folderId, encryptedMetadata, _folderToken, signature);
        connect(job, &UpdateMetadataApiJob::success, this, &EncryptedFolderMetadataHandler::slotUploadMetadataSuccess);
        connect(job, &UpdateMetadataApiJob::error, this, &EncryptedFolderMetadataHandler::slotUploadMetadataError);
        job->start();
    }
}

void EncryptedFolderMetadataHandler::slotUploadMetadataSuccess(const QByteArray &folderId)
{
    Q_UNUSED(folderId);
    // With the lock kept, or none held, there is no unlock to wait for and the result goes out at
    // once.
    if (_uploadMode == UploadMode::KeepLock || !_isFolderLocked) {
        slotEmitUploadSuccess();
        return;
    }
    // Connected before the call, because unlockFolder can emit folderUnlocked before it returns,
    // for instance when there is no token.
    connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &EncryptedFolderMetadataHandler::slotEmitUploadSuccess);
    unlockFolder(UnlockFolderWithResult::Success);
}

void EncryptedFolderMetadataHandler::slotUploadMetadataError(const QByteArray &folderId, int httpReturnCode)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
        << "Update metadata error for folder" << folderId << "with error" << httpReturnCode;
    // Kept for slotEmitUploadError, which runs only after the unlock. The code in folderUnlocked
    // is that of the unlock: if the upload fails with 403 and the unlock succeeds with 200,
    // uploadFinished reports 403.
    _uploadErrorCode = httpReturnCode;
    if (!_isFolderLocked || _uploadMode == UploadMode::KeepLock) {
        Q_EMIT uploadFinished(httpReturnCode);
        return;
    }
    connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &EncryptedFolderMetadataHandler::slotEmitUploadError);
    unlockFolder(UnlockFolderWithResult::Failure);
}

void EncryptedFolderMetadataHandler::slotEmitUploadSuccess()
{
    // Disconnected before the emit, so that a later unlock does not report this upload again, and
    // so that a receiver may start the next upload straight from uploadFinished.
    disconnect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &EncryptedFolderMetadataHandler::slotEmitUploadSuccess);
    Q_EMIT uploadFinished(_uploadErrorCode);
}

void EncryptedFolderMetadataHandler::slotEmitUploadError()
{
    disconnect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &EncryptedFolderMetadataHandler::slotEmitUploadError);
    Q_EMIT uploadFinished(_uploadErrorCode, tr("Failed to upload metadata"));
}

void EncryptedFolderMetadataHandler::unlockFolder(UnlockFolderWithResult result)
{
    // A second request is turned away without a signal; the one under way will emit folderUnlocked
    // for both callers.
    if (_isUnlockRunning) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Double-call to unlockFolder.";
        return;
    }
    if (!_isFolderLocked) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Folder is not locked.";
        // No request is sent, but callers waiting for folderUnlocked still get their answer, with
        // 204 in place of the 200 of a real unlock.
        Q_EMIT folderUnlocked(_folderId, 204);
        return;
    }
    // Lets a direct call to unlockFolder end in uploadFinished too. After an upload the same
    // connection already exists, and Qt::UniqueConnection keeps it from being made twice, which
    // would emit uploadFinished twice.
    if (_uploadMode == UploadMode::DoNotKeepLock) {
        if (result == UnlockFolderWithResult::Success) {
            connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
                &EncryptedFolderMetadataHandler::slotEmitUploadSuccess, Qt::UniqueConnection);
        } else {
            connect(this, &EncryptedFolderMetadataHandler::folderUnlocked, this,
                &EncryptedFolderMetadataHandler::slotEmitUploadError, Qt::UniqueConnection);
        }
    }
    // There is no token to send, so the signal is emitted at once; the connections made above have
    // to exist by then.
    if (_folderToken.isEmpty()) {
        Q_EMIT folderUnlocked(_folderId, 200);
        return;
    }
    _isUnlockRunning = true;
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Calling Unlock";
    auto *unlockJob = new UnlockEncryptFolderApiJob(_account, _folderId, _folderToken, _journalDb.data(), this);
    // A failed change is rolled back on the server: whatever was written under the lock is dropped.
    unlockJob->setShouldRollbackMetadataChanges(result == UnlockFolderWithResult::Failure);
    connect(unlockJob, &UnlockEncryptFolderApiJob::success, this, [this](const QByteArray &folderId) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Successfully Unlocked";
        // Cleared before the signal, so that receivers already find the folder unlocked. The
        // running flag is cleared after it, so a call to unlockFolder from within a receiver is
        // turned away as a double call.
        _isFolderLocked = false;
        Q_EMIT folderUnlocked(folderId, 200);
        _isUnlockRunning = false;
    });
    connect(unlockJob, &UnlockEncryptFolderApiJob::error, this,
        [this](const QByteArray &folderId, int httpReturnCode, const QString &) {
            qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Unlock Error";
            // The folder still counts as locked after a failure, so a later unlockFolder sends the
            // request again. Waiting slots are released here as well, or the upload would never
            // report its end.
            Q_EMIT folderUnlocked(folderId, httpReturnCode);
            _isUnlockRunning = false;
        });
    unlockJob->start();
}

} // namespace Quarn
