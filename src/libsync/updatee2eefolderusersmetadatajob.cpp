/*
 * Adds a user to an encrypted folder's metadata, removes one, or re-encrypts the document with
 * keys handed in, and carries a changed key down to the nested folders. An Add first obtains the
 * user's certificate, from the keychain and then from the server; after that all three operations
 * fetch, change and upload the document through one handler. The upload keeps the folder locked
 * while ReEncrypt sub jobs of this same class run one after another under the parent's token. The
 * lock is then released, and a failure met under it is remembered in _failureCode until the unlock
 * has been answered. Keys, checksums and token must be set before start().
 */
#include "updatee2eefolderusersmetadatajob.h"

#include "account.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "foldermetadata.h"
#include "rootencryptedfolderinfo.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QMutexLocker>

namespace Quarn {

Q_LOGGING_CATEGORY(lcUpdateE2eeFolderUsersMetadataJob, "brelmont.gui.updatee2eefolderusersmetadatajob", QtInfoMsg)

namespace {

// Whether a certificate names the user: a certificate the encryption object broadcast for another request must
// not be taken for this user's.
bool certificateNamesUser(const QSslCertificate &certificate, const QString &userId)
{
    // subjectInfo() returns a list, so contains() compares whole entries and not parts of them:
    // the user "ann" is not matched by a certificate whose common name is "anna".
    return !certificate.isNull() && certificate.subjectInfo(QSslCertificate::CommonName).contains(userId);
}

} // namespace

// Turns a server path below the sync root into the full form used for _path. With the sync folder
// "Sync" and the path "enc/1a2b" the result is "Sync/enc/1a2b"; a leading slash is dropped, as the
// constructor does for its own path.
QString UpdateE2eeFolderUsersMetadataJob::subJobPath(
    const QString &syncFolderRemotePath, const QString &serverPathBelowSyncRoot)
{
    return Utility::noLeadingSlashPath(Utility::trailingSlashPath(syncFolderRemotePath) + serverPathBelowSyncRoot);
}

UpdateE2eeFolderUsersMetadataJob::UpdateE2eeFolderUsersMetadataJob(const AccountPtr &account, SyncJournalDb *journalDb,
    const QString &syncFolderRemotePath, Operation operation, const QString &path, const QString &folderUserId,
    const QString &folderUserDisplayName, const QSslCertificate &certificate, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journalDb(journalDb)
    , _syncFolderRemotePath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(syncFolderRemotePath)))
    , _operation(operation)
    , _path(Utility::noLeadingSlashPath(path))
    , _folderUserId(folderUserId)
    , _folderUserDisplayName(folderUserDisplayName)
    , _folderUserCertificate(certificate)
{
    // A constructor cannot report through a signal nobody is connected to yet. When the root
    // folder is not found the handler simply stays null, and start() turns that into finished(-1).
    SyncJournalFileRecord rootRecord;
    if (!_journalDb || !_journalDb->getRootE2eFolderRecord(relativePath(), &rootRecord) || !rootRecord.isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Could not get root E2ee folder recort for path" << _path;
        return;
    }
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
        _account, _path, _syncFolderRemotePath, _journalDb.data(), rootRecord.path());
}

UpdateE2eeFolderUsersMetadataJob::~UpdateE2eeFolderUsersMetadataJob() = default;

// The journal is queried with paths relative to the sync root, while _path includes the sync
// folder's remote path.
QString UpdateE2eeFolderUsersMetadataJob::relativePath() const
{
    return Utility::fullRemotePathToRemoteSyncRootRelative(_path, _syncFolderRemotePath);
}

QString UpdateE2eeFolderUsersMetadataJob::errorText() const
{
    return tr("Error updating metadata for a folder %1").arg(_path);
}

// With keepLock the folder can stay locked after a successful upload, and the caller releases it
// later through unlockFolder(). Without it the job unlocks by itself before it reports success,
// except for ReEncrypt, which leaves the lock alone.
void UpdateE2eeFolderUsersMetadataJob::start(bool keepLock)
{
    if (!_encryptedFolderMetadataHandler) {
        Q_EMIT finished(-1, errorText());
        return;
    }
    if (keepLock) {
        // A job that keeps the lock deletes itself once the folder is unlocked. deleteLater waits
        // for the event loop, so slotFolderUnlocked() can still run for the same signal.
        connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
            &QObject::deleteLater);
    }
    _keepLock = keepLock;

    switch (_operation) {
    case Add:
        // Connected before the certificate is looked at, because certificateReady may be emitted a
        // few lines further down within this same call. The unique connection keeps the metadata
        // step from running twice for one signal.
        connect(this, &UpdateE2eeFolderUsersMetadataJob::certificateReady, this,
            &UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs, Qt::UniqueConnection);
        if (!_folderUserCertificate.isNull()) {
            Q_EMIT certificateReady();
            return;
        }
        // The encryption object belongs to the account and is shared, so its signals also reach
        // jobs that did not ask. The answer is therefore checked against the user in the slot.
        connect(_account->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain, this,
            &UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain, Qt::UniqueConnection);
        _account->e2e()->fetchCertificateFromKeyChain(_folderUserId);
        return;
    case Remove:
    case ReEncrypt:
        slotStartE2eeMetadataJobs();
        return;
    case Invalid:
        break;
    }
    Q_EMIT finished(-1, errorText());
}

void UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain(const QSslCertificate &certificate)
{
    // One keychain answer is enough: it is either accepted or leads to the server request, and
    // later answers to other jobs must not restart that choice.
    disconnect(_account->e2e(), &ClientSideEncryption::certificateFetchedFromKeychain, this,
        &UpdateE2eeFolderUsersMetadataJob::slotCertificateFetchedFromKeychain);
    if (certificateNamesUser(certificate, _folderUserId)) {
        _folderUserCertificate = certificate;
        Q_EMIT certificateReady();
        return;
    }
    if (!certificate.isNull()) {
        // an answer to another job's request, or a keychain entry that is not this user's: ask the server,
        // whose answer names the user
        qCInfo(lcUpdateE2eeFolderUsersMetadataJob)
            << "The keychain's certificate does not name" << _folderUserId << "; asking the server";
    }
    connect(_account->e2e(), &ClientSideEncryption::certificatesFetchedFromServer, this,
        &UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer, Qt::UniqueConnection);
    _account->e2e()->getUsersPublicKeyFromServer({ _folderUserId });
}

void UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer(
    const QHash<QString, BrelmontSslCertificate> &results)
{
    // An empty result names no user and is not skipped here: it is taken as the answer to this
    // request and leads to the missing certificate case below.
    if (!results.isEmpty() && !results.contains(_folderUserId)) {
        // the answer to another job's request: keep waiting for ours
        return;
    }
    disconnect(_account->e2e(), &ClientSideEncryption::certificatesFetchedFromServer, this,
        &UpdateE2eeFolderUsersMetadataJob::slotCertificatesFetchedFromServer);
    _folderUserCertificate = results.value(_folderUserId).get();
    if (_folderUserCertificate.isNull()) {
        // The missing certificate is passed on instead of being reported here;
        // slotStartE2eeMetadataJobs() checks for it and finishes with 404.
        Q_EMIT certificateReady();
        return;
    }
    // kept in the keychain for later jobs
    connect(
        _account->e2e(), &ClientSideEncryption::certificateWriteComplete, this, [this](const QSslCertificate &written) {
            // The write signal is shared as well: a certificate stored for another job must not
            // start this one before its own is in the keychain.
            if (written != _folderUserCertificate) {
                return;
            }
            // A lambda cannot be named in disconnect(), so the signal's connections to this object
            // are removed together.
            disconnect(_account->e2e(), &ClientSideEncryption::certificateWriteComplete, this, nullptr);
            Q_EMIT certificateReady();
        });
    _account->e2e()->writeCertificate(_folderUserId, _folderUserCertificate);
}

// All three operations meet here. Nothing has been locked yet, so a failure in this method can be
// reported directly without an unlock.
void UpdateE2eeFolderUsersMetadataJob::slotStartE2eeMetadataJobs()
{
    if (_operation == Add && _folderUserCertificate.isNull()) {
        Q_EMIT finished(404, tr("Could not fetch public key for user %1").arg(_folderUserDisplayName));
        return;
    }
    // The record is looked up again although the constructor did so, because fetching a
    // certificate can take a while and the journal may have changed or gone since then.
    SyncJournalFileRecord rootRecord;
    if (!_journalDb || !_journalDb->getRootE2eFolderRecord(relativePath(), &rootRecord) || !rootRecord.isValid()) {
        Q_EMIT finished(404, tr("Could not find root encrypted folder for folder %1").arg(_path));
        return;
    }
    // A sub job carries its parent's keys and checksums here, which lets its folder be read and
    // written with the same key material as the parent. Members that were not set are passed as
    // they are.
    const RootEncryptedFolderInfo rootInfo(RootEncryptedFolderInfo::createRootPath(relativePath(), rootRecord.path()),
        _metadataKeyForEncryption, _metadataKeyForDecryption, _keyChecksums, 0);
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(
        rootInfo, EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    // the handler also reports a refused lock here; that happens only after the update has begun
    disconnect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &UpdateE2eeFolderUsersMetadataJob::slotFetchMetadataJobFinished);
    // The handler's status goes to the log, while the receiver of finished gets -1 and a general
    // text.
    if (statusCode != 200) {
        qCCritical(lcUpdateE2eeFolderUsersMetadataJob) << "fetch metadata finished with error" << statusCode << message;
        Q_EMIT finished(-1, errorText());
        return;
    }
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    // A fetch can succeed and still leave a document that cannot be used, so validity is tested
    // separately before any user is changed.
    if (!metadata || !metadata->isValid()) {
        Q_EMIT finished(
            403, tr("Could not add or remove user %1 to access folder %2").arg(_folderUserDisplayName, _path));
        return;
    }
    startUpdate();
}

// Changes the document in memory and then uploads it. ReEncrypt skips the user change, since its
// purpose is to write the folder again with the keys it was given.
void UpdateE2eeFolderUsersMetadataJob::startUpdate()
{
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (_operation == Add || _operation == Remove) {
        bool result = false;
        if (_operation == Add) {
            const auto type = _account->e2e()->useTokenBasedEncryption()
                ? FolderMetadata::CertificateType::HardwareCertificate
                : FolderMetadata::CertificateType::SoftwareBrelmontCertificate;
            result = metadata->addUser(_folderUserId, _folderUserCertificate, type);
        } else {
            result = metadata->removeUser(_folderUserId);
        }
        // The folder is locked by the upload that follows, so a refused change leaves nothing to
        // release and nothing altered on the server.
        if (!result) {
            qCWarning(lcUpdateE2eeFolderUsersMetadataJob)
                << "Could not perform operation" << _operation << "on metadata";
            Q_EMIT finished(-1, errorText());
            return;
        }
    }
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished);
    // a refused lock is reported through fetchFinished; nothing is locked then
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        [this](int code, const QString &message) {
            // Both connections go, so that a late signal from the handler cannot report a second
            // result for the same attempt.
            disconnect(
                _encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this, nullptr);
            disconnect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
                &UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished);
            qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Could not lock the folder" << _path << code << message;
            // Receivers read 200 as success, so a refusal carrying that code is turned into -1,
            // while a code such as 423 is passed on unchanged.
            Q_EMIT finished(code == 200 ? -1 : code, errorText() + QStringLiteral(":") + message);
        });
    // For a sub job this is the token of the lock its parent holds; it has to reach the handler
    // before the upload starts.
    _encryptedFolderMetadataHandler->setFolderToken(_folderToken);
    // The lock must outlast the upload, since the nested folders still have to be rewritten under
    // it. This job, or the caller that asked to keep the lock, releases it afterwards.
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished(int code, const QString &message)
{
    disconnect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &UpdateE2eeFolderUsersMetadataJob::slotUpdateMetadataFinished);
    // Removes the lambda that startUpdate() connected for a refused lock; the upload has ended, so
    // that case is over.
    disconnect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this, nullptr);
    if (code != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob)
            << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId() << "with error" << code
            << message;
        const auto text = errorText() + QStringLiteral(":") + message;
        if (_operation == ReEncrypt) {
            // a sub job never unlocks: the lock is its parent's
            Q_EMIT finished(code, text);
            return;
        }
        qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Unlocking the folder.";
        unlockAfterFailure(code, text);
        return;
    }
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Uploading of the metadata success.";
    // A sub job stops here and looks for no nested folders of its own: the parent has already
    // queued a job for those found below its path.
    if (_operation == ReEncrypt) {
        Q_EMIT finished(200);
        return;
    }
    // False means that the failure has been recorded and the unlock begun, so there is nothing
    // left to report from here.
    if (!scheduleSubJobs()) {
        return;
    }
    if (!_subJobs.isEmpty()) {
        startNextSubJob();
        return;
    }
    // Reached when there are no nested folders: success is reported while the folder is still
    // locked.
    if (_keepLock) {
        Q_EMIT finished(200);
        return;
    }
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

// Queues one ReEncrypt job for each folder the journal lists below this one, without starting any.
// It returns false after beginning the unlock itself, so the caller must not unlock again.
bool UpdateE2eeFolderUsersMetadataJob::scheduleSubJobs()
{
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Metadata is invalid. Unlocking the folder.";
        unlockAfterFailure(-1, errorText());
        return false;
    }
    // Without the list of nested folders the change must not stand: the new key would leave every nested
    // folder that is not re-encrypted unreadable.
    const auto listFailed = [this]() {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob)
            << "Could not read the folders below" << _path << "from the journal. Unlocking the folder.";
        // None of these jobs has been started, so they can be deleted directly and not through
        // deleteLater.
        qDeleteAll(_subJobs);
        _subJobs.clear();
        unlockAfterFailure(-1, errorText());
        return false;
    };
    if (!_journalDb) {
        return listFailed();
    }
    // Read after the upload, so the sub jobs get the keys and token belonging to the document just
    // written. All of them receive the same values.
    const auto keyForEncryption = metadata->binaryMetadataKeyForEncryption();
    const auto keyForDecryption = metadata->binaryMetadataKeyForDecryption();
    const auto keyChecksums = metadata->keyChecksums();
    const auto token = _encryptedFolderMetadataHandler->folderToken();
    // The callback captures local variables by reference, which relies on the journal calling it
    // before getFilesBelowPath() returns.
    const auto listed = _journalDb->getFilesBelowPath(
        relativePath().toUtf8(), [&](const SyncJournalFileRecord &record) {
            // File records need no job: the work is done per folder document. Virtual directories
            // count as folders too.
            if (record._type != ROdidEnums::ItemTypeDirectory && record._type != ROdidEnums::ItemTypeVirtualDirectory) {
                return;
            }
            // the folder's name on the server: nested folders of an encrypted folder carry encrypted names
            const auto serverPath = record._e2eMangledName.isEmpty() ? record.path() : record.e2eMangledName();
            // This job is the parent object, so sub jobs that never get to run are freed along
            // with it. No user or certificate is given, since ReEncrypt uses neither.
            auto *subJob = new UpdateE2eeFolderUsersMetadataJob(_account, _journalDb.data(), _syncFolderRemotePath,
                ReEncrypt, subJobPath(_syncFolderRemotePath, serverPath), {}, {}, QSslCertificate {}, this);
            subJob->setMetadataKeyForEncryption(keyForEncryption);
            subJob->setMetadataKeyForDecryption(keyForDecryption);
            subJob->setKeyChecksums(keyChecksums);
            subJob->setFolderToken(token);
            _subJobs.append(subJob);
            connect(subJob, &UpdateE2eeFolderUsersMetadataJob::finished, this,
                &UpdateE2eeFolderUsersMetadataJob::slotSubJobFinished);
        });
    if (!listed) {
        return listFailed();
    }
    return true;
}

// Requires a non-empty list, which both callers check. The running job stays at the front until
// slotSubJobFinished() removes it, and that slot starts the next one.
void UpdateE2eeFolderUsersMetadataJob::startNextSubJob()
{
    // one at a time: each runs under the lock this job holds
    auto *next = _subJobs.constFirst();
    next->start(false);
}

void UpdateE2eeFolderUsersMetadataJob::slotSubJobFinished(int code, const QString &message)
{
    auto *subJob = qobject_cast<UpdateE2eeFolderUsersMetadataJob *>(sender());
    // The first failed sub job ends the sequence: the remaining ones are not started, and the lock
    // is released as a failure with that job's code and message.
    if (code != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "sub job finished with error" << message;
        unlockAfterFailure(code, message.isEmpty() ? errorText() : message);
        return;
    }
    // sender() yields null when the slot is called directly, and without a known sub job the list
    // could not advance.
    if (!subJob || !_subJobs.contains(subJob)) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "slotSubJobFinished must be invoked by signal";
        unlockAfterFailure(-1, errorText() + QStringLiteral(":") + message);
        return;
    }
    {
        QMutexLocker locker(&_subJobSyncItemsMutex);
        // The items are keyed by the sub job's path, so the keys given to setSubJobSyncItems()
        // must have that same form. A sub job without an item is normal and is passed over.
        const auto it = _subJobSyncItems.find(subJob->path());
        if (it != _subJobSyncItems.end()) {
            if (const auto item = it.value()) {
                const auto status = subJob->encryptionStatus();
                item->_encryptionStatus = status;
                item->_remoteEncryptionStatus = status;
                item->_serverEncryptionCapability = EncryptionStatusEnums::itemStatusForApiVersion(
                    _account->capabilities().clientSideEncryptionVersion());
            }
            // Each item is updated once; an entry holding a null pointer is removed too.
            _subJobSyncItems.erase(it);
        }
    }
    _subJobs.removeOne(subJob);
    // The sub job is still emitting the signal being handled here, so deleting it at once would
    // destroy it in the middle of its own call.
    subJob->deleteLater();
    if (!_subJobs.isEmpty()) {
        startNextSubJob();
        return;
    }
    subJobsFinished(true);
}

void UpdateE2eeFolderUsersMetadataJob::subJobsFinished(bool success)
{
    if (success) {
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
        return;
    }
    unlockAfterFailure(-1, errorText());
}

// Records a failure that happened while the folder was locked and starts the unlock;
// slotFolderUnlocked() reports it. If 500 is recorded and a later call brings -1, 500 is what gets
// reported. A code of 200 is stored as -1 so that a failure never reads as success.
void UpdateE2eeFolderUsersMetadataJob::unlockAfterFailure(int code, const QString &message)
{
    if (_failureCode == 0) {
        // the first failure is the one reported
        _failureCode = code == 200 ? -1 : code;
        _failureMessage = message;
    }
    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
}

void UpdateE2eeFolderUsersMetadataJob::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    if (!_encryptedFolderMetadataHandler) {
        // Without a handler there is no lock, but a caller waiting for folderUnlocked still gets
        // its signal.
        Q_EMIT folderUnlocked();
        return;
    }
    qCDebug(lcUpdateE2eeFolderUsersMetadataJob) << "Calling Unlock";
    // A repeated call must not make slotFolderUnlocked() run twice for one answer, hence the
    // unique connection.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked, Qt::UniqueConnection);
    _encryptedFolderMetadataHandler->unlockFolder(result);
}

void UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked(const QByteArray &folderId, int httpStatus)
{
    disconnect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &UpdateE2eeFolderUsersMetadataJob::slotFolderUnlocked);
    // Emitted before finished and whatever the status was, so receivers must not take it as proof
    // that the server released the lock.
    Q_EMIT folderUnlocked();
    if (_keepLock && _failureCode == 0) {
        return;
    }
    if (httpStatus != 200) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "Failed to unlock a folder" << folderId << httpStatus;
    }
    if (_failureCode != 0) {
        // what went wrong under the lock is reported, not the unlock's success; a failed unlock is named too
        const auto message = httpStatus == 200 ? _failureMessage
                                               : _failureMessage + QLatin1Char(' ') + tr("Failed to unlock a folder.");
        Q_EMIT finished(_failureCode, message);
        return;
    }
    // Here the work itself succeeded and just the unlock failed, so the unlock's own status
    // becomes the result.
    if (httpStatus != 200) {
        Q_EMIT finished(httpStatus, tr("Failed to unlock a folder."));
        return;
    }
    Q_EMIT finished(200);
}

QByteArray UpdateE2eeFolderUsersMetadataJob::folderToken() const
{
    // Without a handler the token is empty.
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

// The parent calls this after a sub job has succeeded, to bring the matching sync item up to date.
// Without valid metadata it falls back to NotEncrypted and logs a warning.
EncryptionStatusEnums::ItemEncryptionStatus UpdateE2eeFolderUsersMetadataJob::encryptionStatus() const
{
    const auto metadata = _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderMetadata() : nullptr;
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcUpdateE2eeFolderUsersMetadataJob) << "_encryptedFolderMetadataHandler->folderMetadata() is invalid";
        return EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    }
    return metadata->encryptedMetadataEncryptionStatus();
}

void UpdateE2eeFolderUsersMetadataJob::setUserData(const UserData &userData)
{
    _userData = userData;
}

// Takes effect in startUpdate(), which hands the token to the handler just before the upload.
void UpdateE2eeFolderUsersMetadataJob::setFolderToken(const QByteArray &folderToken)
{
    _folderToken = folderToken;
}

// Read when the fetch is prepared, so a key set after that point has no effect on the document
// being fetched.
void UpdateE2eeFolderUsersMetadataJob::setMetadataKeyForEncryption(const QByteArray &metadataKey)
{
    _metadataKeyForEncryption = metadataKey;
}

// Kept apart from the encryption key because after a key change a document may have to be read
// with one key and written with another.
void UpdateE2eeFolderUsersMetadataJob::setMetadataKeyForDecryption(const QByteArray &metadataKey)
{
    _metadataKeyForDecryption = metadataKey;
}

void UpdateE2eeFolderUsersMetadataJob::setKeyChecksums(const QSet<QByteArray> &keyChecksums)
{
    _keyChecksums = keyChecksums;
}

// Replaces the whole map. Its entries are used up as the sub jobs succeed, and those left over
// keep their former status.
void UpdateE2eeFolderUsersMetadataJob::setSubJobSyncItems(const QHash<QString, SyncFileItemPtr> &subJobSyncItems)
{
    _subJobSyncItems = subJobSyncItems;
}

} // namespace Quarn
