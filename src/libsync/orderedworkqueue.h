#pragma once

#include "vorlansynclib.h"

#include <QByteArray>
#include <QFuture>
#include <QMutex>
#include <QMutexLocker>

#include <deque>

namespace Quarn {

// Hands a stream of byte arrays, in the order they are added, to one task on the thread pool at a time: the part
// that background writers and digesters of a download's body share. A subclass says what to do with a chunk
// (processChunk()), what to do once the queue ran dry (drainedLocked()) and passes the wake-up of a producer that
// waited (onCaughtUp()) on as its signal.
//
// _mutex guards the queue and whatever state the subclass shares with the task. The subclass's destructor calls
// stopAndWait() first: the task uses the subclass, so it must be gone before any of the subclass is.
class VORLANSYNC_EXPORT OrderedWorkQueue
{
public:
    Q_DISABLE_COPY_MOVE(OrderedWorkQueue)

    // More than maxQueuedBytes() wait for the task.
    [[nodiscard]] bool isBehind() const;
    [[nodiscard]] static constexpr qint64 maxQueuedBytes() { return 16 * 1024 * 1024; }

protected:
    OrderedWorkQueue() = default;
    virtual ~OrderedWorkQueue();

    // Stops the task after the chunk in hand and waits for it: no hook is called once this returns, and nothing
    // more is queued.
    void stopAndWait();

    // With _mutex held. Queues data unless stopped (false then) and starts the task when none runs and at least
    // startAtBytes are queued.
    bool enqueueLocked(const QByteArray &data, qint64 startAtBytes = 0);
    // With _mutex held. Starts the task unless one runs: for a subclass whose end must be handled even when
    // nothing is queued.
    void startLocked();
    // With _mutex held. Drops everything queued; true when a producer waited for the queue to shrink and must be
    // woken (the wait is over then).
    bool clearLocked();
    // With _mutex held.
    [[nodiscard]] bool isRunningLocked() const { return _running; }
    [[nodiscard]] bool isDrainedLocked() const { return !_running && _queue.empty(); }

    // Called by the task alone, without _mutex, in the order the chunks were added.
    virtual void processChunk(const QByteArray &chunk) = 0;
    // Called by the task with _mutex held (the task no longer counts as running) when the queue ran dry; may
    // unlock to emit signals. Not called when stopped.
    virtual void drainedLocked(QMutexLocker<QMutex> &locker) = 0;
    // From the task, without _mutex: the queue went from behind to half of maxQueuedBytes() or less.
    virtual void onCaughtUp() = 0;

    mutable QMutex _mutex;

private:
    void drain();

    std::deque<QByteArray> _queue;
    qint64 _queuedBytes = 0;
    bool _wasBehind = false;
    bool _running = false;
    bool _stop = false;
    QFuture<void> _task;
};

} // namespace Quarn
