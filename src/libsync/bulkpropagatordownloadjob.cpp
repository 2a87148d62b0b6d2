/*
 * Creates the placeholders of many virtual files with one call to the virtual file backend, then
 * updates metadata, journal and write permission item by item. Items are collected with
 * addDownloadItem() before the job is scheduled; scheduleSelfOrChild() then works through the
 * whole batch before it returns. Success and failure both end in done(), which emits finished
 * once.
 */
#include "bulkpropagatordownloadjob.h"

#include "account.h"
#include "common/syncjournaldb.h"
#include "filesystem.h"
#include "propagatorconflicts.h"
#include "syncoptions.h"

#include <QDir>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcBulkPropagatorDownloadJob, "brelmont.sync.propagator.bulkdownload", QtInfoMsg)

namespace {

// A null permission set does not count as lacking: only permissions that are present and miss
// Writable make a file read-only.
bool lacksWritePermission(const SyncFileItem &item)
{
    return !item._remotePerm.isNull() && !item._remotePerm.hasPermission(RemotePermissions::Writable);
}

} // namespace

BulkPropagatorDownloadJob::BulkPropagatorDownloadJob(CorvelPropagator *propagator, PropagateDirectory *parentDirJob)
    : PropagatorJob(propagator)
    , _parentDirJob(parentDirJob)
{
}

void BulkPropagatorDownloadJob::addDownloadItem(const SyncFileItemPtr &item)
{
    if (!item) {
        return;
    }
    // start() creates placeholders and fetches no content, so an item that needs its data must not
    // enter the list.
    if (item->_type != ROdidEnums::ItemTypeVirtualFile && item->_type != ROdidEnums::ItemTypeVirtualFileDehydration) {
        qCWarning(lcBulkPropagatorDownloadJob)
            << "Failed to process bulk download for a non-virtual file" << item->_initialPath;
        return;
    }
    _filesToDownload.append(item);
}

// Returns false on every path, since no work is left to hand out once it returns. Calls after the
// first do nothing.
bool BulkPropagatorDownloadJob::scheduleSelfOrChild()
{
    if (_state != NotYetStarted) {
        return false;
    }
    if (_filesToDownload.isEmpty()) {
        // Every item offered was refused: nothing to do, but the folder job waits for this one to end.
        _state = Finished;
        done(SyncFileItem::Success);
        return false;
    }
    // Left NotYetStarted, a scheduling call made from a signal during start() would run the batch
    // a second time.
    _state = Running;
    start();
    _state = Finished;
    return false;
}

void BulkPropagatorDownloadJob::start()
{
    CorvelPropagator *p = propagator();
    if (p->_abortPending) {
        // Without an item, abortWithError() ends the job and reports no file.
        abortWithError({}, SyncFileItem::NormalError, {});
        return;
    }

    // The whole list is checked before the first placeholder is created, so a name clash ends the
    // job before it has changed anything on disk.
    for (const auto &item : std::as_const(_filesToDownload)) {
        if (localFileNameClash(p, item->_path)) {
            const QString nativePath = QDir::toNativeSeparators(item->_path);
            qCWarning(lcBulkPropagatorDownloadJob)
                << "File" << nativePath << "can not be downloaded because of a local file name clash!";
            abortWithError(item, SyncFileItem::FileNameClash,
                tr("File %1 can not be downloaded because of a local file name clash!").arg(nativePath));
            return;
        }
    }

    // A missing backend is turned into an error result and so takes the same path as a failed
    // creation.
    const auto vfs = p->syncOptions()._vfs;
    const Result<void, QString> created = vfs ? vfs->createPlaceholders(_filesToDownload)
                                              : Result<void, QString>(QStringLiteral("No virtual file backend"));
    if (!created) {
        qCCritical(lcBulkPropagatorDownloadJob) << "Could not create placholders:" << created.error();
        // The backend gives one result for the whole batch, which does not tell the items apart,
        // so all of them are marked as failed.
        for (const auto &item : std::as_const(_filesToDownload)) {
            item->_status = SyncFileItem::NormalError;
            finalizeOneFile(item);
        }
        // No item is passed, as each has been reported in the loop above and would otherwise be
        // reported twice.
        abortWithError({}, SyncFileItem::NormalError, created.error());
        return;
    }

    for (const auto &item : std::as_const(_filesToDownload)) {
        if (!updateMetadata(item)) {
            // the item is reported and the job has finished
            return;
        }
        if (lacksWritePermission(*item)) {
            FileSystem::setFileReadOnly(p->fullLocalPath(item->_path), true);
        }
        item->_status = SyncFileItem::Success;
        finalizeOneFile(item);
    }
    _filesToDownload.clear();
    done(SyncFileItem::Success);
}

// Returns false after it has reported the item and finished the job, so the caller must stop at
// once.
bool BulkPropagatorDownloadJob::updateMetadata(const SyncFileItemPtr &item)
{
    CorvelPropagator *p = propagator();
    const QString fullFileName = p->fullLocalPath(item->_path);
    const auto result = p->updateMetadata(*item, Vfs::AllMetadata);
    if (const auto failure = PropagateItemJob::metadataUpdateFailure(result, item->_path)) {
        abortWithError(item, failure->status, failure->errorString);
        return false;
    }
    // Committed for each item, so that the records of finished files are kept when a later one
    // fails.
    p->_journal->commit(QStringLiteral("download file start2"));

    // Without an account no lock counts as our own.
    const bool ownedByMe = p->account() && item->_lockOwnerId == p->account()->davUser();
    const bool ownLock = ownedByMe
        && (item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::UserLock
            || item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::TokenLock);
    // A user or token lock held by this account leaves the file to its permissions. A lock of
    // another user, or one of another type under the same user, makes it read-only whatever the
    // permissions say.
    if (item->_lockStatus == SyncFileItemEnums::LockStatus::LockedItem && !ownLock) {
        qCDebug(lcBulkPropagatorDownloadJob) << fullFileName << "file is locked: making it read only";
        FileSystem::setFileReadOnly(fullFileName, true);
    } else {
        const bool readOnly = lacksWritePermission(*item);
        qCDebug(lcBulkPropagatorDownloadJob)
            << fullFileName << "file is not locked: making it" << (readOnly ? "read only" : "read write");
        FileSystem::setFileReadOnlyWeak(fullFileName, readOnly);
    }
    return true;
}

void BulkPropagatorDownloadJob::finalizeOneFile(const SyncFileItemPtr &file)
{
    propagator()->emitItemCompleted(file, ErrorCategory::GenericError);
}

void BulkPropagatorDownloadJob::done(SyncFileItem::Status status)
{
    // The first status wins; later calls emit nothing.
    if (_finished) {
        return;
    }
    _finished = true;
    Q_EMIT finished(status);
}

void BulkPropagatorDownloadJob::abortWithError(
    const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error)
{
    qCInfo(lcBulkPropagatorDownloadJob) << "finished with status" << status << error;
    if (item) {
        // Error and status are set before the item is announced, so that receivers of the signal
        // see them.
        item->_errorString = error;
        item->_status = status;
        propagator()->emitItemCompleted(item, ErrorCategory::GenericError);
    }
    done(status);
}

} // namespace Quarn
