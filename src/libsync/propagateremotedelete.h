#pragma once

#include "corvelpropagator.h"
#include "deletejob.h"
#include "vorlansynclib.h"

#include <QPointer>

namespace Quarn {

class BasePropagateRemoteDeleteEncrypted;

// Removes one file or folder on the server (DELETE) that was removed locally; once the server confirmed it (a
// missing entry counts as removed), the journal forgets the item and, for a folder, everything below it. Items in
// encrypted folders, and encrypted top folders, go through the encrypted delete jobs, which also rewrite the
// folder's metadata.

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
    void createDeleteJob(const QString &filename);

    QPointer<DeleteJob> _job;
    // Items inside an encrypted folder, and encrypted top folders; a child of this job.
    BasePropagateRemoteDeleteEncrypted *_deleteEncryptedHelper = nullptr;
};

} // namespace Quarn
