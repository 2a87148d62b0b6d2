/*
 * Creates a folder on the server with MKCOL and records it in the journal once its properties were
 * read back. Where asked, a file of the same name is deleted first; below an encrypted folder,
 * PropagateUploadEncrypted then supplies the remote name and the parent's lock, which is released
 * before the MKCOL's result is judged. An already existing folder is accepted, but marked so that
 * the next run lists it. New folders in encrypted places are encrypted themselves before success()
 * writes the record. The steps are asynchronous: _job holds the delete, probe or MKCOL request for
 * abort(), and _activeJobList has to be kept in step at each exit.
 */
#include "propagateremotemkdir.h"

#include "account.h"
#include "capabilities.h"
#include "deletejob.h"
#include "encryptfolderjob.h"
#include "filesystem.h"
#include "logger.h"
#include "lscoljob.h"
#include "networkjobs.h"
#include "propagatedownload.h"
#include "propagateuploadencrypted.h"
#include "propfindjob.h"
#include "requestetagjob.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcPropagateRemoteMkdir, "brelmont.sync.propagator.remotemkdir", QtInfoMsg)

PropagateRemoteMkdir::PropagateRemoteMkdir(CorvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

// For exits at which this job is still in _activeJobList. Paths that have already left the list,
// such as propertiesReceived(), call done() directly.
void PropagateRemoteMkdir::finish(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    propagator()->_activeJobList.removeOne(this);
    done(status, errorString, category);
}

void PropagateRemoteMkdir::start()
{
    auto *p = propagator();
    if (p->_abortPending) {
        return;
    }

    // Checked before the job enters _activeJobList, which is why done() is enough here. It covers
    // both a folder that is to be encrypted itself and a plain one below an encrypted ancestor.
    if ((_item->isEncrypted() || hasEncryptedAncestor()) && !PropagateUploadEncrypted::canEncrypt(p->account())) {
        // Without the server's encryption or the account's identity a plain folder there would be missing from
        // the encrypted metadata; nothing is sent.
        qCWarning(lcPropagateRemoteMkdir) << "Error setting up encryption." << _item->_path;
        done(SyncFileItem::NormalError,
            tr("%1 lies in an end-to-end encrypted folder, and end-to-end encryption is not set up for this account.")
                .arg(_item->_path),
            ErrorCategory::GenericError);
        return;
    }

    p->_activeJobList.append(this);
    if (!_deleteExisting) {
        slotMkdir();
        return;
    }

    // A file of the folder's name goes first, and only as discovery saw it: what the other device wrote into it
    // since stays. Whether it went otherwise is not examined: the MKCOL tells.
    qCInfo(lcPermanentLog) << "delete" << _item->_path;
    auto *job = new DeleteJob(p->account(), p->fullRemotePath(_item->_path), {}, this);
    // With this condition a file changed since discovery is refused with 412 instead of being
    // deleted.
    job->setExpectedEtag(_item->_etag);
    _job = job;
    connect(job, &DeleteJob::finishedSignal, this, &PropagateRemoteMkdir::slotExistingDeleted);
    job->start();
}

// Only a 412 needs a closer look; every other outcome goes on to the MKCOL. If the DELETE was
// refused with 403, for example, the file is still there, the MKCOL is answered with 405, and
// propertiesReceived() recognises the file by its length and fails the item.
void PropagateRemoteMkdir::slotExistingDeleted()
{
    auto *job = qobject_cast<DeleteJob *>(_job.data());
    if (!job || !job->reply() || job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 412) {
        slotMkdir();
        return;
    }
    // One more look: a file gone meanwhile is what was asked for (a server may answer a condition on a missing
    // item so); one still there changed since discovery and stays.
    _item->_httpResultCode = 412;
    auto *probe = new RequestEtagJob(propagator()->account(), propagator()->fullRemotePath(_item->_path), this);
    _job = probe;
    connect(probe, &RequestEtagJob::finishedWithResult, this, [this](const HttpResult<QByteArray> &result) {
        // Only a 404 proves that the file is gone. A probe that fails in another way, say with
        // 500, is treated like a file that is still there, so nothing is created over it.
        if (!result && result.error().code == 404) {
            slotMkdir();
            return;
        }
        propagator()->_activeJobList.removeOne(this);
        doneReplacedItemChangedOnServer();
    });
    probe->start();
}

// _job is replaced as the delete, the probe and the MKCOL follow each other, so the abort reaches
// the latest of them.
void PropagateRemoteMkdir::abort(PropagatorJob::AbortType abortType)
{
    abortRequest(_job, abortType);
}

// Common entry to the MKCOL, with or without a preceding delete. The local rename and the parent's
// record come first for both kinds of folder, but only the encrypted branch uses the record.
void PropagateRemoteMkdir::slotMkdir()
{
    auto *p = propagator();

    QString parentPath;
    SyncJournalFileRecord parentRecord;
    QString error;
    if (!renameLocallyAndReadParentRecord(&parentPath, &parentRecord, &error)) {
        finish(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
        return;
    }
    if (!hasEncryptedAncestor()) {
        slotStartMkcolJob();
        return;
    }

    // A parent with a mangled name is addressed by it on the server; an encrypted top folder has
    // none there and is addressed by its plain path.
    const QString remoteParentPath
        = parentRecord._e2eMangledName.isEmpty() ? parentPath : QString::fromUtf8(parentRecord._e2eMangledName);
    _uploadEncryptedHelper = new PropagateUploadEncrypted(p, remoteParentPath, _item, this);
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::finalized, this,
        &PropagateRemoteMkdir::slotStartEncryptedMkcolJob);
    // The MKCOL is not sent when the helper fails, so no folder appears on the server that the
    // parent's metadata does not name.
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::error, this, [this] {
        // the helper has released the parent's lock with a roll-back before it reports
        qCWarning(lcPropagateRemoteMkdir) << "Error setting up encryption.";
        finish(SyncFileItem::FatalError, tr("Failed to create encrypted folder."), ErrorCategory::GenericError);
    });
    _uploadEncryptedHelper->start();
}

// Called once the helper has the parent's metadata in place and its lock held. The filename is the
// remote path to create, not the local name, and the lock stays until slotMkcolJobFinished()
// releases it.
void PropagateRemoteMkdir::slotStartEncryptedMkcolJob(const QString &path, const QString &filename, quint64 size)
{
    Q_UNUSED(path)
    Q_UNUSED(size)
    auto *p = propagator();
    if (p->_abortPending) {
        return;
    }
    qCDebug(lcPropagateRemoteMkdir) << filename;
    QMap<QByteArray, QByteArray> headers;
    // The server accepts the new folder inside the locked parent only with the token of that lock.
    headers[QByteArrayLiteral("e2e-token")] = _uploadEncryptedHelper->folderToken();
    auto *job = new MkColJob(p->account(), p->fullRemotePath(filename), headers, this);
    _job = job;
    // Both signals lead to one slot because an error is not always a failure: a 405 may mean that
    // the folder is already there.
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    job->start();
}

void PropagateRemoteMkdir::slotStartMkcolJob()
{
    auto *p = propagator();
    if (p->_abortPending) {
        return;
    }
    qCDebug(lcPropagateRemoteMkdir) << _item->_path;
    auto *job = new MkColJob(p->account(), p->fullRemotePath(_item->_path), this);
    _job = job;
    connect(job, &MkColJob::finishedWithError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    job->start();
}

// Takes what is needed from the reply, then releases the parent's lock if one is held, and only
// after that lets finalizeMkColJob() judge the result.
void PropagateRemoteMkdir::slotMkcolJobFinished()
{
    QNetworkReply *reply = takeRemoteReply(_job);
    if (!reply) {
        return;
    }
    const QNetworkReply::NetworkError err = reply->error();
    // Kept for the journal record and for EncryptFolderJob, which gets the id in
    // encryptNewFolder().
    _item->_fileId = reply->rawHeader("KQ-FileId");

    // The request's error text belongs to the item only when the item fails with it.
    const QString jobErrorString = err == QNetworkReply::NoError ? QString() : _job->errorString();
    qCInfo(lcPropagateRemoteMkdir) << "mkcol job error string:" << _item->_errorString << jobErrorString;

    // Copied now because finalizeMkColJob() may run only after the unlock was answered, when this
    // reply can no longer be relied on.
    const QString jobHttpReasonPhraseString = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QString jobPath = _job->path();

    if (_uploadEncryptedHelper && _uploadEncryptedHelper->isFolderLocked()
        && !_uploadEncryptedHelper->isUnlockRunning()) {
        // The parent's lock goes before anything else happens. When the folder was not created, the metadata
        // that names it is rolled back with the unlock; an unlock that fails after a created folder is reported.
        const bool mkcolOk
            = (err == QNetworkReply::NoError && _item->_httpResultCode == 201) || _item->_httpResultCode == 405;
        // Connected before the unlock starts so that its answer cannot be missed. A 201 without
        // error and a 405 both keep the metadata; a 403 rolls it back. After a failed MKCOL the
        // unlock's own status is not reported, since finalizeMkColJob() already reports the first
        // cause.
        connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::folderUnlocked, this,
            [this, err, jobHttpReasonPhraseString, jobPath, jobErrorString, mkcolOk](
                const QByteArray &folderId, int httpStatus) {
                if (mkcolOk && httpStatus != 200 && httpStatus != 204) {
                    qCWarning(lcPropagateRemoteMkdir)
                        << "Failed to unlock encrypted folder" << folderId << "status" << httpStatus;
                    propagator()->_anotherSyncNeeded = true;
                    done(SyncFileItem::NormalError, tr("Failed to unlock encrypted folder."),
                        ErrorCategory::GenericError);
                    return;
                }
                finalizeMkColJob(err, jobHttpReasonPhraseString, jobPath, jobErrorString);
            });
        _uploadEncryptedHelper->unlockFolder(mkcolOk ? EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success
                                                     : EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }
    finalizeMkColJob(err, jobHttpReasonPhraseString, jobPath, jobErrorString);
}

// The order of the tests matters: Qt reports a 405 as a network error too, so testing the error
// first would fail a folder that merely exists already. A reply without error still has to be a
// 201; a 200, for example, fails the item.
void PropagateRemoteMkdir::finalizeMkColJob(QNetworkReply::NetworkError err, const QString &jobHttpReasonPhraseString,
    const QString &jobPath, const QString &jobErrorString)
{
    auto *p = propagator();
    if (_item->_httpResultCode == 405) {
        // Something of this name exists; the properties tell whether it is a folder.
        qCDebug(lcPropagateRemoteMkdir) << "Folder" << jobPath << "already exists.";
        readBackProperties(jobPath, true);
        return;
    }
    if (err != QNetworkReply::NoError) {
        const auto status = classifyNetworkError(err, _item->_httpResultCode, &p->_anotherSyncNeeded);
        done(status, jobErrorString, errorCategoryFromNetworkError(err));
        return;
    }
    if (_item->_httpResultCode != 201) {
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                .arg(_item->_httpResultCode)
                .arg(jobHttpReasonPhraseString),
            ErrorCategory::GenericError);
        return;
    }
    readBackProperties(jobPath, false);
}

void PropagateRemoteMkdir::readBackProperties(const QString &jobPath, bool existedBefore)
{
    auto *p = propagator();
    // Kept for encryptNewFolder(), which needs the remote path after the properties have arrived.
    _jobPath = jobPath;
    // The job is active again while it waits for the properties; propertiesReceived() or finish()
    // takes it off the list.
    p->_activeJobList.append(this);
    auto *propfind = new PropfindJob(p->account(), jobPath, this);
    const QByteArray kq = QByteArray(kqPropertyNamespace) + ':';
    const QByteArray bm = QByteArray(bmPropertyNamespace) + ':';
    QList<QByteArray> properties { kq + "share-types", kq + "permissions", bm + "is-mount-root" };
    if (existedBefore) {
        // a file has a length, a folder none
        properties << QByteArrayLiteral("getcontentlength");
    }
    propfind->setProperties(properties);
    connect(propfind, &PropfindJob::result, this,
        [this, existedBefore](const QVariantMap &values) { propertiesReceived(values, existedBefore); });
    // The folder may exist on the server by now, but the item still fails: success() is not
    // reached, so this job writes no record for it. A missing reply counts as an unknown network
    // error.
    connect(propfind, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) {
        finish(SyncFileItem::NormalError, QString(),
            errorCategoryFromNetworkError(reply ? reply->error() : QNetworkReply::UnknownNetworkError));
    });
    propfind->start();
}

// Decides from the properties whether the folder can be recorded, fills in permissions and share
// state, and then either encrypts the folder or finishes.
void PropagateRemoteMkdir::propertiesReceived(const QVariantMap &values, bool existedBefore)
{
    auto *p = propagator();
    p->_activeJobList.removeOne(this);

    // The text is tested, not the number: a file of zero bytes has the length "0", which is not
    // empty, and is still recognised as a file.
    if (existedBefore && !values.value(QStringLiteral("getcontentlength")).toString().isEmpty()) {
        // A file stands where the folder should be: recording a folder would hide it from every later run.
        qCWarning(lcPropagateRemoteMkdir)
            << "A file exists on the server where the folder" << _item->_path << "should be created";
        done(SyncFileItem::NormalError,
            tr("The folder %1 cannot be created on the server because a file of that name exists there.")
                .arg(_item->_path),
            ErrorCategory::GenericError);
        return;
    }

    if (existedBefore) {
        // Somebody else made the folder, with what it holds, which this run has not listed: the folder and those
        // above it are recorded so that the next run lists them before it decides anything below.
        qCInfo(lcPropagateRemoteMkdir) << "The folder" << _item->_path << "was already on the server, listing it next";
        // success() leaves this marker in place, while it clears any other ETag.
        _item->_etag = "_invalid_";
        p->_journal->schedulePathForRemoteDiscovery(_item->_path);
    }

    const auto algorithm = p->account()->serverHasMountRootProperty() ? RemotePermissions::ByMountRootProperty
                                                                      : RemotePermissions::WithoutMountRootProperty;
    _item->_remotePerm = RemotePermissions::fromServerString(
        values.value(QStringLiteral("permissions")).toString(), algorithm, values);
    _item->_sharedByMe = !values.value(QStringLiteral("share-types")).toString().isEmpty();
    // Counts as shared either way: through the permissions the server sent or through shares
    // listed in share-types.
    _item->_isShared = _item->_remotePerm.hasPermission(RemotePermissions::Shared) || _item->_sharedByMe;
    _item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    // The helper exists only when an ancestor is encrypted, so a folder below one is encrypted
    // even if the item itself is not marked yet.
    if (_uploadEncryptedHelper || _item->isEncrypted()) {
        encryptNewFolder(_jobPath);
        return;
    }
    success();
}

// Runs after the parent's lock was released and the folder's properties are known. The job gets
// both names: the remote path, where mid(1) turns "/Docs/x" into "Docs/x", and the item's local
// path.
void PropagateRemoteMkdir::encryptNewFolder(const QString &jobPath)
{
    auto *p = propagator();
    p->_activeJobList.append(this);
    auto *job = new EncryptFolderJob(
        p->account(), p->_journal, jobPath.mid(1), _item->_path, p->remotePath(), _item->_fileId, p, _item, this);
    connect(job, &EncryptFolderJob::finished, this, &PropagateRemoteMkdir::slotEncryptFolderFinished);
    job->start();
}

void PropagateRemoteMkdir::slotEncryptFolderFinished(
    int status, EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus)
{
    // The folder stays on the server without a journal record, because success() is skipped.
    if (status != EncryptFolderJob::Success) {
        qCWarning(lcPropagateRemoteMkdir) << "Making the new folder" << _item->_path << "encrypted failed";
        finish(SyncFileItem::FatalError, tr("Failed to encrypt a folder %1").arg(_item->_path),
            ErrorCategory::GenericError);
        return;
    }
    qCDebug(lcPropagateRemoteMkdir) << "Success making the new folder encrypted";
    propagator()->_activeJobList.removeOne(this);
    // Local and remote status are set together and before success(), whose copy of the item
    // carries them into the record.
    _item->_encryptionStatus = encryptionStatus;
    _item->_remoteEncryptionStatus = encryptionStatus;
    if (encryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
        _item->_serverEncryptionCapability = EncryptionStatusEnums::itemStatusForApiVersion(
            propagator()->account()->capabilities().clientSideEncryptionVersion());
    }
    success();
}

// Last step of every successful path. It works on a copy so that clearing the ETag does not alter
// the shared item; an ETag of "_invalid_" is kept because it marks a folder that already existed
// and has to be listed.
void PropagateRemoteMkdir::success()
{
    // The folder's record holds its file id but no etag of the server's: the next sync lists it.
    SyncFileItem itemCopy(*_item);
    if (itemCopy._etag != "_invalid_") {
        itemCopy._etag.clear();
    }
    const auto result = propagator()->updateMetadata(itemCopy, Vfs::AllMetadata);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error writing metadata to the database: %1").arg(result.error()),
            ErrorCategory::GenericError);
        return;
    }
    // The write can succeed as a call and still report a locked item, so the value is examined
    // after the error case; only then may the result be dereferenced.
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::FatalError, tr("The file %1 is currently in use").arg(_item->_path),
            ErrorCategory::GenericError);
        return;
    }
    done(SyncFileItem::Success);
}

} // namespace Quarn
