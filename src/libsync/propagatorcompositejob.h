#pragma once

#include "propagatorjob.h"
#include "syncfileitem.h"
#include "vorlansynclib.h"

#include <QList>

namespace Quarn {

// An ordered list of child jobs, and of items that become jobs only when they are about to start.
class VORLANSYNC_EXPORT PropagatorCompositeJob : public PropagatorJob
{
    Q_OBJECT
public:
    explicit PropagatorCompositeJob(CorvelPropagator *propagator);
    // Releases the lists only: jobs belong to the propagator.
    ~PropagatorCompositeJob() override;

    void appendJob(PropagatorJob *job);
    void appendTask(const SyncFileItemPtr &item);

    [[nodiscard]] JobParallelism parallelism() const override;
    [[nodiscard]] qint64 committedDiskSpace() const override;
    bool scheduleSelfOrChild() override;

    QList<PropagatorJob *> _pendingJobs;
    SyncFileItemVector _pendingTasks;
    QList<PropagatorJob *> _runningJobs;
    // the last error status a child finished with
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
    quint64 _pendingAborts = 0;
    bool _hasCaseClashChild = false;
    bool _hasInvalidNameChild = false;

public Q_SLOTS:
    void abort(Quarn::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void slotSubJobAbortFinished();
    bool possiblyRunNextJob(Quarn::PropagatorJob *next);
    void slotSubJobFinished(Quarn::SyncFileItem::Status status);
    void finalize();
};

} // namespace Quarn
