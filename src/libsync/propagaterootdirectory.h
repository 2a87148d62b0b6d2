#pragma once

#include "propagatedirectory.h"
#include "propagatorcompositejob.h"
#include "syncfileitem.h"
#include "vorlansynclib.h"

namespace Quarn {

// The root of a run's job tree: everything below the sync root, then the held-back uploads, then the folder
// removals and type changes, last of all.
class VORLANSYNC_EXPORT PropagateRootDirectory : public PropagateDirectory
{
    Q_OBJECT
public:
    explicit PropagateRootDirectory(CorvelPropagator *propagator);

    [[nodiscard]] JobParallelism parallelism() const override { return WaitForFinished; }
    [[nodiscard]] qint64 committedDiskSpace() const override;
    bool scheduleSelfOrChild() override;

    PropagatorCompositeJob _dirDeletionJobs;

public Q_SLOTS:
    void abort(Quarn::PropagatorJob::AbortType abortType) override;
    void appendDirDeletionJob(Quarn::PropagatorJob *job);

private Q_SLOTS:
    void slotSubJobsFinished(Quarn::SyncFileItem::Status status) override;
    void slotDirDeletionJobsFinished(Quarn::SyncFileItem::Status status);

private:
    bool scheduleDelayedJobs();

    // the first error of the main work
    SyncFileItem::Status _subJobsErrorStatus = SyncFileItem::NoStatus;
};

} // namespace Quarn
