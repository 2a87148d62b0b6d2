#include "orderedworkqueue.h"

#include <QtConcurrentRun>

#include <utility>

namespace Quarn {

OrderedWorkQueue::~OrderedWorkQueue()
{
    // the subclass stopped the task already; this only keeps a forgotten call from leaving it running
    stopAndWait();
}

void OrderedWorkQueue::stopAndWait()
{
    {
        QMutexLocker locker(&_mutex);
        _stop = true;
    }
    // at most the chunk in hand is still processed
    _task.waitForFinished();
}

bool OrderedWorkQueue::isBehind() const
{
    QMutexLocker locker(&_mutex);
    return _queuedBytes > maxQueuedBytes();
}

bool OrderedWorkQueue::enqueueLocked(const QByteArray &data, qint64 startAtBytes)
{
    if (_stop) {
        return false;
    }
    _queue.push_back(data);
    _queuedBytes += data.size();
    if (_queuedBytes > maxQueuedBytes()) {
        _wasBehind = true;
    }
    if (_queuedBytes >= startAtBytes) {
        startLocked();
    }
    return true;
}

void OrderedWorkQueue::startLocked()
{
    if (!_running) {
        _running = true;
        _task = QtConcurrent::run([this] { drain(); });
    }
}

bool OrderedWorkQueue::clearLocked()
{
    _queue.clear();
    _queuedBytes = 0;
    return std::exchange(_wasBehind, false);
}

void OrderedWorkQueue::drain()
{
    for (;;) {
        QByteArray chunk;
        bool emitCaughtUp = false;
        {
            QMutexLocker locker(&_mutex);
            if (_stop) {
                _running = false;
                return;
            }
            if (_queue.empty()) {
                _running = false;
                drainedLocked(locker);
                return;
            }
            chunk = std::move(_queue.front());
            _queue.pop_front();
            _queuedBytes -= chunk.size();
            if (_wasBehind && _queuedBytes <= maxQueuedBytes() / 2) {
                _wasBehind = false;
                emitCaughtUp = true;
            }
        }
        if (emitCaughtUp) {
            onCaughtUp();
        }
        // What processChunk() uses belongs to this task alone while it runs: _running keeps a second one from
        // starting.
        processChunk(chunk);
    }
}

} // namespace Quarn
