/*
 * Runs child jobs in list order, each going from waiting item to waiting job to running job. A
 * scheduling call walks the running children first and starts at most one new child of its own. A
 * child's finished signal takes it off the running list, then either ends the composite or asks
 * the propagator for another round. Both ways of ending meet in finalize(), which emits finished
 * once.
 */
#include "propagatorcompositejob.h"

#include "asserts.h"
#include "corvelpropagator.h"
#include "propagatedirectory.h"

namespace Quarn {

PropagatorCompositeJob::PropagatorCompositeJob(CorvelPropagator *propagator)
    : PropagatorJob(propagator)
{
}

PropagatorCompositeJob::~PropagatorCompositeJob() = default;

void PropagatorCompositeJob::appendJob(PropagatorJob *job)
{
    job->setAssociatedComposite(this);
    _pendingJobs.append(job);
}

void PropagatorCompositeJob::appendTask(const SyncFileItemPtr &item)
{
    _pendingTasks.append(item);
}

PropagatorJob::JobParallelism PropagatorCompositeJob::parallelism() const
{
    // asked once per job: a folder's answer asks everything running below it
    for (const auto *job : _runningJobs) {
        // The first running child that is not fully parallel decides, so one restrictive job deep
        // in a folder restricts the whole branch. Pending jobs have no say.
        if (const auto parallelism = job->parallelism(); parallelism != FullParallelism) {
            return parallelism;
        }
    }
    return FullParallelism;
}

qint64 PropagatorCompositeJob::committedDiskSpace() const
{
    qint64 needed = 0;
    for (const auto *job : _runningJobs) {
        needed += job->committedDiskSpace();
    }
    return needed;
}

bool PropagatorCompositeJob::scheduleSelfOrChild()
{
    if (_state == Finished) {
        return false;
    }
    if (_state == NotYetStarted) {
        _state = Running;
    }

    // a copy: a child that starts may finish at once and leave the list
    const auto runningJobs = _runningJobs;
    for (auto *runningJob : runningJobs) {
        ROD_ASSERT(runningJob->_state == Running);
        if (runningJob->_state != Running) {
            continue;
        }
        // A true answer ends the walk, so later siblings and pending work wait for another call.
        if (possiblyRunNextJob(runningJob)) {
            return true;
        }
        // nothing after a job that must finish first
        if (runningJob->parallelism() == WaitForFinished) {
            return false;
        }
    }

    // turn pending items into jobs only when one is about to start
    while (_pendingJobs.isEmpty() && !_pendingTasks.isEmpty()) {
        // An item that yields no job is dropped and the next one tried. With three items of which
        // the first yields none, the second becomes a job and the third stays an item.
        const SyncFileItemPtr nextTask = _pendingTasks.takeFirst();
        if (auto *job = propagator()->createJob(nextTask)) {
            appendJob(job);
            break;
        }
        if (!propagator()->isDelayedUploadItem(nextTask)) {
            qCWarning(lcDirectory) << "Useless task found for file" << nextTask->destination() << "instruction"
                                   << nextTask->_instruction;
        }
    }

    if (!_pendingJobs.isEmpty()) {
        auto *nextJob = _pendingJobs.takeFirst();
        // Listed before it starts: a child may finish inside the call below, and
        // slotSubJobFinished() must find it here to remove it. Added afterwards, it would stay
        // listed and the composite could not end.
        _runningJobs.append(nextJob);
        return possiblyRunNextJob(nextJob);
    }

    // Children still running end the composite later, through slotSubJobFinished().
    if (!_pendingTasks.isEmpty() || !_runningJobs.isEmpty()) {
        return false;
    }

    // nothing left; finish from the event loop, not from inside the walk
    QMetaObject::invokeMethod(this, &PropagatorCompositeJob::finalize, Qt::QueuedConnection);
    return false;
}

bool PropagatorCompositeJob::possiblyRunNextJob(PropagatorJob *next)
{
    // Later walks come here again for a child already running; connecting only before its start
    // keeps the slot from running twice per finish.
    if (next->_state == NotYetStarted) {
        connect(next, &PropagatorJob::finished, this, &PropagatorCompositeJob::slotSubJobFinished);
    }
    return next->scheduleSelfOrChild();
}

void PropagatorCompositeJob::slotSubJobFinished(SyncFileItem::Status status)
{
    auto *subJob = qobject_cast<PropagatorJob *>(sender());
    ROD_ASSERT(subJob);

    // The flags only ever go from false to true, so once both are set there is nothing more to
    // learn from a child.
    if (subJob && !(_hasCaseClashChild && _hasInvalidNameChild)) {
        SyncFileItemPtr childItem;
        if (auto *directoryJob = qobject_cast<PropagateDirectory *>(subJob)) {
            childItem = directoryJob->_item;
        } else if (auto *ignoreJob = qobject_cast<PropagateIgnoreJob *>(subJob)) {
            childItem = ignoreJob->_item;
        }
        if (childItem) {
            _hasCaseClashChild = _hasCaseClashChild || childItem->_status == SyncFileItem::FileNameClash
                || childItem->_hasCaseClashChild;
            _hasInvalidNameChild = _hasInvalidNameChild || childItem->_status == SyncFileItem::FileNameInvalid
                || childItem->_hasInvalidNameChild;
        }
    }

    if (subJob) {
        // The child is still emitting finished, so it must outlive this slot.
        subJob->deleteLater();
        _runningJobs.removeOne(subJob);
    }

    // A later success does not clear an earlier error: an error followed by Success still finishes
    // with the error.
    if (SyncFileItem::isErrorStatus(status)) {
        _errorStatus = status;
    }

    if (_pendingJobs.isEmpty() && _pendingTasks.isEmpty() && _runningJobs.isEmpty()) {
        finalize();
    } else {
        propagator()->scheduleNextJob();
    }
}

void PropagatorCompositeJob::finalize()
{
    // the queued call of the walk may come after a direct call
    if (_state == Finished) {
        return;
    }
    _state = Finished;
    Q_EMIT finished(_errorStatus == SyncFileItem::NoStatus ? SyncFileItem::Success : _errorStatus);
}

void PropagatorCompositeJob::abort(PropagatorJob::AbortType abortType)
{
    if (!_runningJobs.isEmpty()) {
        // Set in full before the loop, since a child may confirm from within abort(). With two
        // children, counting up on the way would reach zero after the first.
        _pendingAborts = static_cast<quint64>(_runningJobs.size());
        const auto runningJobs = _runningJobs;
        for (auto *job : runningJobs) {
            if (abortType == Asynchronous) {
                connect(job, &PropagatorJob::abortFinished, this, &PropagatorCompositeJob::slotSubJobAbortFinished,
                    Qt::UniqueConnection);
            }
            job->abort(abortType);
        }
    } else if (abortType == Asynchronous) {
        Q_EMIT abortFinished();
    }
}

void PropagatorCompositeJob::slotSubJobAbortFinished()
{
    // a child that confirms more than once must not make the count wrap around
    if (_pendingAborts == 0) {
        return;
    }
    if (--_pendingAborts == 0) {
        Q_EMIT abortFinished();
    }
}

} // namespace Quarn
