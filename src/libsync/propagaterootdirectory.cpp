/*
 * Runs the top level of a sync in phases: ordinary work in _subJobs first, then the removals
 * queued in _dirDeletionJobs, which start only once _subJobs is Finished. Uploads held back in the
 * propagator's delayed tasks go in between, by being appended to _subJobs and setting it Running
 * again. A non-fatal error of the earlier work is remembered and reported when the removals end,
 * while a fatal one ends the run without them.
 */
#include "propagaterootdirectory.h"

#include "corvelpropagator.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcRootDirectory, "brelmont.sync.propagator.root.directory", QtInfoMsg)

PropagateRootDirectory::PropagateRootDirectory(CorvelPropagator *propagator)
    : PropagateDirectory(propagator, SyncFileItemPtr::create())
    , _dirDeletionJobs(propagator)
{
    connect(&_dirDeletionJobs, &PropagatorJob::finished, this, &PropagateRootDirectory::slotDirDeletionJobsFinished);
}

// Removals are held outside _subJobs, so their share has to be added here.
qint64 PropagateRootDirectory::committedDiskSpace() const
{
    return _subJobs.committedDiskSpace() + _dirDeletionJobs.committedDiskSpace();
}

void PropagateRootDirectory::appendDirDeletionJob(PropagatorJob *job)
{
    if (auto *directoryJob = qobject_cast<PropagateDirectory *>(job)) {
        qCDebug(lcRootDirectory) << "new folder deletion job" << directoryJob->_item->_path;
    }
    _dirDeletionJobs.appendJob(job);
}

void PropagateRootDirectory::abort(PropagatorJob::AbortType abortType)
{
    // Aborted synchronously whatever the type, because the asynchronous confirmation below waits
    // for the two job lists only.
    if (_firstJob) {
        _firstJob->abort(Synchronous);
    }
    if (abortType == Asynchronous) {
        struct AbortsFinished
        {
            bool subJobs = false;
            bool dirDeletionJobs = false;
        };
        // Both lambdas share this object, so whichever list confirms last emits. The connections
        // are made before the abort calls below, so that a confirmation emitted from inside
        // abort() is not missed.
        auto abortStatus = QSharedPointer<AbortsFinished>::create();
        // one emission once both have confirmed
        connect(&_subJobs, &PropagatorJob::abortFinished, this, [this, abortStatus]() {
            abortStatus->subJobs = true;
            if (abortStatus->subJobs && abortStatus->dirDeletionJobs) {
                Q_EMIT abortFinished();
            }
        });
        connect(&_dirDeletionJobs, &PropagatorJob::abortFinished, this, [this, abortStatus]() {
            abortStatus->dirDeletionJobs = true;
            if (abortStatus->subJobs && abortStatus->dirDeletionJobs) {
                Q_EMIT abortFinished();
            }
        });
    }
    _subJobs.abort(abortType);
    _dirDeletionJobs.abort(abortType);
}

bool PropagateRootDirectory::scheduleSelfOrChild()
{
    if (_state == Finished) {
        qCDebug(lcRootDirectory) << "root folder fully propagated";
        return false;
    }
    if (PropagateDirectory::scheduleSelfOrChild() && propagator()->delayedTasks().empty()) {
        qCDebug(lcRootDirectory) << "root folder has more jobs to do";
        return true;
    }
    // nothing of the removals starts before all other work has ended
    if (_subJobs._state != Finished) {
        qCDebug(lcRootDirectory) << "root folder has running jobs to do";
        return false;
    }
    if (!propagator()->delayedTasks().empty()) {
        qCDebug(lcRootDirectory) << "root folder has more delayed jobs to do";
        return scheduleDelayedJobs();
    }
    qCDebug(lcRootDirectory) << "schedule folder deletions step";
    return _dirDeletionJobs.scheduleSelfOrChild();
}

bool PropagateRootDirectory::scheduleDelayedJobs()
{
    auto *p = propagator();
    p->setScheduleDelayedTasks(true);
    // No bulk upload job is built into this client: the held-back uploads go one by one, after the rest.
    const auto delayed = p->delayedTasks();
    // Cleared before the items run: a list still filled would make slotSubJobsFinished append the
    // same uploads again.
    p->clearDelayedTasks();
    for (const auto &item : delayed) {
        _subJobs.appendTask(item);
    }
    // Back from Finished to Running, which also makes scheduleSelfOrChild hold the removals until
    // these uploads have ended.
    _subJobs._state = Running;
    return _subJobs.scheduleSelfOrChild();
}

void PropagateRootDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    if (!propagator()->delayedTasks().empty()) {
        scheduleDelayedJobs();
        return;
    }

    if (status == SyncFileItem::FatalError) {
        // The state check keeps finished from being emitted a second time.
        if (_state != Finished) {
            // no folder removal runs after a fatal error
            abort(Synchronous);
            _state = Finished;
            qCInfo(lcPropagator) << "PropagateRootDirectory::slotSubJobsFinished"
                                 << "emit finished" << status;
            Q_EMIT finished(status);
        }
        return;
    }

    // Ignored and restored files do not count as errors, and a status already stored is not
    // overwritten.
    if (_subJobsErrorStatus == SyncFileItem::NoStatus && status != SyncFileItem::NoStatus
        && status != SyncFileItem::Success && status != SyncFileItem::FileIgnored
        && status != SyncFileItem::Restoration) {
        _subJobsErrorStatus = status;
    }
    // Nothing is emitted here: the next scheduling pass finds _subJobs finished and moves on to
    // the removals.
    propagator()->scheduleNextJob();
}

void PropagateRootDirectory::slotDirDeletionJobsFinished(SyncFileItem::Status status)
{
    // With NormalError stored and removals ending in Success, the run reports NormalError; an
    // error of the removals themselves is passed on unchanged.
    if (_subJobsErrorStatus != SyncFileItem::NoStatus && status == SyncFileItem::Success) {
        status = _subJobsErrorStatus;
    }
    _state = Finished;
    qCInfo(lcPropagator) << "PropagateRootDirectory::slotDirDeletionJobsFinished"
                         << "emit finished" << status;
    Q_EMIT finished(status);
}

} // namespace Quarn
