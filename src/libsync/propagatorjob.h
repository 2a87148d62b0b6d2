#pragma once

#include "errorcategory.h"
#include "syncfileitem.h"
#include "vorlansynclib.h"

#include <QNetworkReply>
#include <QObject>

namespace Quarn {

class CorvelPropagator;
class PropagatorCompositeJob;

// The base of every job of a propagation run. The propagator is the QObject parent of every job; jobs live on
// its thread and are driven by its event loop.
class VORLANSYNC_EXPORT PropagatorJob : public QObject
{
    Q_OBJECT
public:
    enum AbortType {
        Synchronous = 0,
        Asynchronous = 1,
    };
    Q_ENUM(AbortType)

    enum JobState {
        NotYetStarted = 0,
        Running = 1,
        Finished = 2,
    };
    Q_ENUM(JobState)

    enum JobParallelism {
        // the parent may start further jobs while this one runs
        FullParallelism = 0,
        // nothing after this job starts in its parent until it has finished
        WaitForFinished = 1,
    };
    Q_ENUM(JobParallelism)

    explicit PropagatorJob(CorvelPropagator *propagator);

    [[nodiscard]] virtual JobParallelism parallelism() const { return FullParallelism; }
    // True when the running job should end soon (a small transfer); the scheduler then lets one more run.
    virtual bool isLikelyFinishedQuickly() { return false; }
    // Bytes of local disk that work already under way will still write.
    [[nodiscard]] virtual qint64 committedDiskSpace() const { return 0; }

    void setAssociatedComposite(PropagatorCompositeJob *job) { _associatedComposite = job; }

    JobState _state = NotYetStarted;

public Q_SLOTS:
    // Synchronous: the job stops its activity before returning. Asynchronous: it may return earlier and emits
    // abortFinished exactly once, when it has stopped.
    virtual void abort(Quarn::PropagatorJob::AbortType abortType);
    // Starts this job or one job below it when the tree's rules allow; true when a job was started.
    virtual bool scheduleSelfOrChild() = 0;

Q_SIGNALS:
    void finished(Quarn::SyncFileItem::Status status);
    void abortFinished(Quarn::SyncFileItem::Status status = SyncFileItem::NormalError);

protected:
    [[nodiscard]] CorvelPropagator *propagator() const;
    [[nodiscard]] static ErrorCategory errorCategoryFromNetworkError(QNetworkReply::NetworkError error);

    // The composite this job was appended to; a job adds follow-up work next to itself through it.
    PropagatorCompositeJob *_associatedComposite = nullptr;
};

} // namespace Quarn
