#pragma once

#include "propagateitemjob.h"
#include "propagatorcompositejob.h"
#include "propagatorjob.h"
#include "syncfileitem.h"
#include "vorlansynclib.h"

#include <QLoggingCategory>

#include <memory>

namespace Quarn {

// the folder jobs' log, which the composite of a folder's items writes to as well
Q_DECLARE_LOGGING_CATEGORY(lcDirectory)

// One folder: its own job first, then, when that succeeded, the jobs of the items below it, and when those all
// succeeded, the folder's journal record, modification time and local write permission.
class VORLANSYNC_EXPORT PropagateDirectory : public PropagatorJob
{
    Q_OBJECT
public:
    PropagateDirectory(CorvelPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateDirectory() override;

    void appendJob(PropagatorJob *job) { _subJobs.appendJob(job); }
    void appendTask(const SyncFileItemPtr &item) { _subJobs.appendTask(item); }

    // One more item that the removal of this folder stands for.
    void increaseAffectedCount();
    // An item below a folder that is removed locally, which goes to the client's trash rather than being deleted.
    void willDeleteItemToClientTrashBin(const SyncFileItemPtr &item);

    [[nodiscard]] JobParallelism parallelism() const override;
    [[nodiscard]] qint64 committedDiskSpace() const override { return _subJobs.committedDiskSpace(); }
    bool scheduleSelfOrChild() override;

    SyncFileItemPtr _item;
    // the folder's own job until it finished; null when the folder item needs none
    std::unique_ptr<PropagateItemJob> _firstJob;
    PropagatorCompositeJob _subJobs;

public Q_SLOTS:
    void abort(Quarn::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void slotFirstJobFinished(Quarn::SyncFileItem::Status status);
    virtual void slotSubJobsFinished(Quarn::SyncFileItem::Status status);

private:
    // When the folder's own job failed, the moves into it from elsewhere that this run does not make now: the
    // folders they come from are listed again in the next run.
    void scheduleSourcesOfMovesBelow();
    // A renamed folder's records leave its old name (CorvelPropagator::moveRecordsLeftBelowMovedFolder), but for
    // those of a folder this run removes later. False when the journal fails.
    bool moveRecordsBelowOldName();
};

} // namespace Quarn
