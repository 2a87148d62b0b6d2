/*
 * Works through an encrypted top folder's removal as a chain of network answers, each slot
 * starting the next request. start() fills _nestedItems from the journal, and an empty map skips
 * straight to clearing the flag. Otherwise the metadata is fetched and uploaded to gain the lock,
 * the children are deleted in parallel, and the last answer leads through the rewritten metadata
 * and the unlock to the folder's own DELETE. _phase tells the two metadata uploads apart, and
 * _nestedItems doubles as the count of answers still outstanding. Failures are collected in
 * _nestedFailures and _isTaskFailed, which keep the folder itself from being deleted.
 */
#include "propagateremotedeleteencryptedrootfolder.h"

#include "account.h"
#include "clientsideencryptionjobs.h"
#include "corvelpropagator.h"
#include "deletejob.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcPropagateRemoteDeleteEncryptedRootFolder, "brelmont.sync.propagator.remove.encrypted.rootfolder")

namespace {

// Key of the dynamic property that carries a child's mangled name on its DeleteJob, so that the
// shared finish slot can tell which child was answered.
const char encryptedFileNameProperty[] = "encryptedFileName";

// Virtual directories count as directories too; the result tells deleteFileRecord() which kind of
// record it is to remove.
bool isDirectoryRecord(const SyncJournalFileRecord &record)
{
    return record._type == ROdidEnums::ItemTypeDirectory || record._type == ROdidEnums::ItemTypeVirtualDirectory;
}

// Without a slash lastIndexOf() gives -1 and the whole string comes back; "Docs/a.txt" has its
// slash at 4, so mid(5) gives "a.txt".
QString lastSegment(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

PropagateRemoteDeleteEncryptedRootFolder::PropagateRemoteDeleteEncryptedRootFolder(
    CorvelPropagator *propagator, SyncFileItemPtr item, QObject *parent)
    : BasePropagateRemoteDeleteEncrypted(propagator, std::move(item), parent)
{
}

void PropagateRemoteDeleteEncryptedRootFolder::start()
{
    auto *p = propagator();
    if (!p) {
        storeFirstError(tr("The synchronization was stopped."));
        taskFailed();
        return;
    }

    const bool listed
        = p->_journal->listFilesInPath(_item->_path.toUtf8(), [this](const SyncJournalFileRecord &record) {
              // The mangled name is both the key of the map and the path of the child's DELETE, so
              // a record without one cannot take part.
              if (record._e2eMangledName.isEmpty()) {
                  qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder)
                      << "Nested item without an encrypted name left out:" << record.path();
                  return;
              }
              _nestedItems.insert(record.e2eMangledName(), record);
          });
    if (!listed) {
        // Without the list of children the folder's contents are unknown: deleting it now could take data with it
        // that this client never saw.
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder) << "Could not list the nested items of" << _item->_path;
        storeFirstError(tr("Could not read the nested items of %1 from the local database.").arg(_item->_path));
        taskFailed();
        return;
    }

    // Without children there is nothing to delete under a lock, so neither the metadata nor the
    // lock is needed.
    if (_nestedItems.isEmpty()) {
        clearEncryptionFlagAndDelete();
        return;
    }

    _phase = Phase::FetchingMetadata;
    fetchMetadataForPath(_item->_path);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    // A 404 is checked before the general failure test because it does not end the job: the
    // children are deleted without a lock, and _withoutMetadata later keeps nestedItemsDeleted()
    // from rewriting a document that does not exist.
    if (statusCode == 404) {
        qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder)
            << "There is no metadata for this folder. Just remove it's nested items.";
        _withoutMetadata = true;
        deleteNestedRemoteItems();
        return;
    }

    const auto metadata = folderMetadata();
    if (statusCode != 200 || !metadata || !metadata->isValid()) {
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder)
            << "Fetching the metadata failed with" << statusCode << message;
        storeMetadataError(statusCode, message, tr("Error fetching metadata."));
        taskFailed();
        return;
    }

    qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder)
        << "It's a root encrypted folder. Let's remove nested items first.";
    // The deletions need the folder's lock, which comes with an upload; the document itself changes only after the
    // server confirmed which children are gone.
    _phase = Phase::TakingLock;
    uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

// Answers both uploads of this job. The first one only brings the lock and leads to the deletions,
// the second one brings the shortened document and leads to the unlock; a status other than 200
// ends the task in either case.
void PropagateRemoteDeleteEncryptedRootFolder::slotUpdateMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder)
            << "Uploading the metadata failed with" << statusCode << message;
        storeMetadataError(statusCode, message, tr("Failed to update the encrypted metadata."));
        taskFailed();
        return;
    }

    switch (_phase) {
    case Phase::TakingLock:
        deleteNestedRemoteItems();
        return;
    case Phase::RewritingMetadata:
        if (_nestedFailures > 0) {
            // The document now lists what is still on the server; it is kept, and the run reports the failure.
            _isTaskFailed = true;
        }
        // The unlock reports success even after failed deletions, because a rollback would bring
        // back the entries of children that are gone. _isTaskFailed, set above, still makes
        // slotFolderUnLockFinished() end with a failure.
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
        return;
    default:
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder) << "Unexpected metadata upload report";
        return;
    }
}

// Reached with the folder locked, or without a lock after a 404 for the metadata. The map must not
// be empty here, since only a child's answer moves the job on; start() sees to that.
void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItems()
{
    _phase = Phase::DeletingNested;
    // All at once; the last answer decides how to go on.
    const auto names = _nestedItems.keys();
    for (const auto &name : names) {
        deleteNestedRemoteItem(name);
    }
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItem(const QString &mangledName)
{
    qCInfo(lcPropagateRemoteDeleteEncryptedRootFolder) << "Deleting nested encrypted remote item" << mangledName;

    auto *p = propagator();
    if (!p) {
        return;
    }
    auto *job = new DeleteJob(p->account(), p->fullRemotePath(mangledName), {}, this);
    // After a 404 for the metadata there is no lock and so no token to send.
    if (isFolderLocked()) {
        job->setFolderToken(folderToken());
    }
    job->setProperty(encryptedFileNameProperty, mangledName);
    job->setSkipTrashbin(true);
    connect(job, &DeleteJob::finishedSignal, this,
        &PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished);
    job->start();
}

// Runs once per child. With answers 204, 404 and 403 the first two children leave the journal and
// enter _deletedNames, while the third raises _nestedFailures to 1. The metadata then loses two
// entries, the folder is unlocked, and the job ends as failed with the folder still on the server.
void PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished()
{
    auto *deleteJob = qobject_cast<DeleteJob *>(sender());
    if (!deleteJob || !deleteJob->reply()) {
        qCCritical(lcPropagateRemoteDeleteEncryptedRootFolder) << "Sender is not a DeleteJob instance.";
        return;
    }

    const QString name = deleteJob->property(encryptedFileNameProperty).toString();
    // The entry is taken out whatever the answer was, or the map would never become empty and the
    // job would not go on. An unknown name yields an invalid record, which touches neither the
    // journal nor _deletedNames.
    const SyncJournalFileRecord record = _nestedItems.take(name);

    _item->_responseTimestamp = deleteJob->responseTimestamp();
    _item->_requestId = deleteJob->requestId();

    const auto *reply = deleteJob->reply();
    const auto err = reply->error();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    // Qt reports a 404 as ContentNotFoundError; it is let through because a child that is already
    // missing is as good as deleted.
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        storeFirstNetworkError(err);
        storeFirstError(deleteJob->errorString());
        // Only the first failing status is kept, so later answers do not replace the cause that is
        // reported.
        if (_item->_httpResultCode == 0) {
            _item->_httpResultCode = httpStatus;
        }
        ++_nestedFailures;
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder) << "Delete nested item finished with error" << err << ".";
    } else if (httpStatus != 204 && httpStatus != 404) {
        storeFirstError(tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                            .arg(httpStatus)
                            .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        if (_item->_httpResultCode == 0) {
            _item->_httpResultCode = httpStatus;
        }
        ++_nestedFailures;
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder)
            << "Delete nested item finished with error" << httpStatus << ".";
    } else if (record.isValid()) {
        // Gone from the server: only now does the journal forget it.
        if (auto *p = propagator()) {
            if (!p->_journal->deleteFileRecord(record.path(), isDirectoryRecord(record))) {
                qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder)
                    << "Failed to delete file record from local DB" << record.path();
            }
            p->_journal->commit(QStringLiteral("Remote Remove"));
        }
        // The metadata is searched by plain name, not by the mangled name used for the DELETE.
        _deletedNames << lastSegment(record.path());
    }

    if (_nestedItems.isEmpty()) {
        nestedItemsDeleted();
    }
}

// Called when the last child was answered. It ends the task, unlocks, or sends the shortened
// metadata, depending on whether there is a lock and whether at least one child is gone.
void PropagateRemoteDeleteEncryptedRootFolder::nestedItemsDeleted()
{
    if (_nestedFailures > 0) {
        qCCritical(lcPropagateRemoteDeleteEncryptedRootFolder)
            << "Delete of nested items finished with error"
            << (_networkError != QNetworkReply::NoError ? int(_networkError) : int(_item->_httpResultCode))
            << ". Failing the entire sequence.";
    }

    if (_withoutMetadata || !isFolderLocked()) {
        // No metadata, no lock: the folder itself stays until a later run finds it without children.
        if (_nestedFailures > 0) {
            taskFailed();
        } else {
            unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
        }
        return;
    }

    if (_deletedNames.isEmpty()) {
        // Nothing is gone: the document stays as it was.
        taskFailed();
        return;
    }

    const auto metadata = folderMetadata();
    if (!metadata || !metadata->isValid()) {
        taskFailed();
        return;
    }
    // The result is not looked at: a child that the document does not list needs no removal and
    // must not stop the rewrite.
    for (const auto &name : std::as_const(_deletedNames)) {
        metadata->removeEncryptedFile(name);
    }
    qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder) << "Metadata updated, sending to the server.";
    _phase = Phase::RewritingMetadata;
    uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

// The base class handles the unlock first. Only a 200 on a task without failures goes on to the
// folder itself; otherwise the folder keeps its encryption flag and stays.
void PropagateRemoteDeleteEncryptedRootFolder::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(folderId, statusCode);
    if (statusCode == 200 && !_isTaskFailed) {
        clearEncryptionFlagAndDelete();
        return;
    }
    emitFinished(false);
}

// Entered from start() for a folder without children and after a successful unlock. The server's
// flag is addressed by file id, so an item without one cannot go on.
void PropagateRemoteDeleteEncryptedRootFolder::clearEncryptionFlagAndDelete()
{
    auto *p = propagator();
    if (!p || _item->_fileId.isEmpty()) {
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder) << "No file id for" << _item->_path;
        storeFirstError(tr("Could not clear the encryption flag of %1.").arg(_item->_path));
        taskFailed();
        return;
    }

    _phase = Phase::ClearingFlag;
    auto *job = new SetEncryptionFlagApiJob(p->account(), _item->_fileId, SetEncryptionFlagApiJob::Clear, this);
    // The DELETE starts only from the success handler, so a folder whose flag could not be cleared
    // is not deleted. Unlike its children, the top folder is addressed by its plain path.
    connect(job, &SetEncryptionFlagApiJob::success, this, [this](const QByteArray &) {
        _phase = Phase::DeletingFolder;
        deleteRemoteItem(_item->_path);
    });
    connect(job, &SetEncryptionFlagApiJob::error, this,
        [this](const QByteArray &fileId, int httpReturnCode, const QString &errorMessage) {
            qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder)
                << "Clearing the encryption flag of" << fileId << "failed with" << httpReturnCode << errorMessage;
            // Zero or a negative value is no HTTP status and must not overwrite a code stored
            // earlier.
            if (httpReturnCode > 0) {
                _item->_httpResultCode = httpReturnCode;
            }
            storeFirstError(errorMessage.isEmpty() ? tr("Could not clear the encryption flag of %1.").arg(_item->_path)
                                                   : errorMessage);
            taskFailed();
        });
    job->start();
}

} // namespace Quarn
