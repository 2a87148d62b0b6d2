#pragma once

#include "corvelpropagator.h"
#include "deletejob.h"
#include "vorlansynclib.h"

#include <QPointer>
#include <QStringList>

namespace Quarn {

class BasePropagateRemoteDeleteEncrypted;
class RemoteFolderCheck;
class RequestEtagJob;

// Removes one file or folder on the server (DELETE) that was removed locally; once the server confirmed it (a
// missing entry counts as removed), the journal forgets the item and, for a folder, everything below it. Items in
// encrypted folders, and encrypted top folders, go through the encrypted delete jobs, which also rewrite the
// folder's metadata. The DELETE carries the ETag discovery saw: what changed on the server since then stays, and the
// next run looks at it again. A folder whose ETag is not the journal's changed on the server since the last sync:
// it is listed first, as below, and goes only when nothing in it is new or changed. A refused item gets one more
// look: one gone meanwhile counts as removed, and a folder is listed again and removed with the ETag of that listing
// when everything in it is still as the journal knows it (as after this run's own moves out of it). A folder out of
// which a move of this run was not made on the server stays there, with what the move was to take along.

class VORLANSYNC_EXPORT PropagateRemoteDelete : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteDelete(CorvelPropagator *propagator, const SyncFileItemPtr &item);

    bool isLikelyFinishedQuickly() override { return !_item->isDirectory(); }

public Q_SLOTS:
    void start() override;
    void abort(Quarn::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void slotDeleteJobFinished();
    void slotEncryptedDeleteFinished(bool success);

private:
    // etag: the version the server must still hold; the discovered one when empty.
    void createDeleteJob(const QString &filename, const QByteArray &etag = {});
    // Lists the folder again and removes it when nothing in it is new or changed.
    void checkFolderAgain();
    void doneChangedOnServer();
    // A move of this run out of the folder was not made on the server: the folder stays there for the next run.
    void doneMoveOutNotMade();
    // The server forbids the removal (403): the item comes back here with the next run.
    void doneRemovalForbidden();
    // Ends the job with a failure; below a folder moved in this run the next run finds the item anew.
    void doneFailed(SyncFileItem::Status status, const QString &errorString, ErrorCategory category);
    // The records under the old name, kept for this job alone, go; the next run lists the folders above the new
    // name and takes the item as the server holds it then.
    void leaveToTheNextRun();
    // Whether the folder's ETag on the server, as discovery saw it, is not the one the journal holds.
    [[nodiscard]] bool changedOnServerSinceLastSync() const;
    // The journal's name of a path at or below the item: the old one below a folder moved in this run.
    [[nodiscard]] QString journalPathOf(const QString &path) const;
    // The server confirmed that the item is gone: the journal forgets it.
    void finishRemoved();

    QPointer<DeleteJob> _job;
    QPointer<RemoteFolderCheck> _check;
    QPointer<RequestEtagJob> _probe;
    // the second look after a refused condition
    bool _checkedAgain = false;
    // Items inside an encrypted folder, and encrypted top folders; a child of this job.
    BasePropagateRemoteDeleteEncrypted *_deleteEncryptedHelper = nullptr;
};

} // namespace Quarn
