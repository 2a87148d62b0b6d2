/*
 * Computes several checksums over one stream of bytes, one calculator per requested type. Added
 * data goes into the ordered queue of the base class, whose tasks hand it back through
 * processChunk(). Once finish() was called and the queue has drained, drainedLocked() collects the
 * results and announces them. The mutex guards the state shared between the adding thread and the
 * tasks.
 */
#include "backgroundchecksums.h"

#include "checksumcalculator.h"

#include <QLoggingCategory>
#include <QMutexLocker>

namespace Quarn {

Q_LOGGING_CATEGORY(lcBackgroundChecksums, "brelmont.sync.checksums.background", QtInfoMsg)

namespace {
constexpr qint64 batchBytes = 1024 * 1024;
// Keeps a batch that is still filling below half of the queue's bound, the mark at which
// caughtUp() is due.
static_assert(batchBytes < BackgroundChecksums::maxQueuedBytes() / 2);
} // namespace

BackgroundChecksums::BackgroundChecksums(const QByteArrayList &types, QObject *parent)
    : QObject(parent)
    , _types(types)
{
    _calculators.reserve(static_cast<size_t>(types.size()));
    for (const auto &type : types) {
        // A calculator that is not valid keeps its place, because checksum() finds a result by the
        // position of its type.
        _calculators.push_back(std::make_unique<ChecksumCalculator>(type));
        if (!_calculators.back()->isValid()) {
            qCWarning(lcBackgroundChecksums) << "Cannot compute checksums of type" << type;
        }
    }
}

BackgroundChecksums::~BackgroundChecksums()
{
    // at most the chunk in hand is still digested
    stopAndWait();
}

void BackgroundChecksums::setProgressHook(std::function<void(qint64)> hook)
{
    QMutexLocker locker(&_mutex);
    Q_ASSERT(!isRunningLocked() && _bytesAdded == 0);
    _progressHook = std::move(hook);
}

void BackgroundChecksums::addData(const QByteArray &data)
{
    if (data.isEmpty()) {
        return;
    }
    QMutexLocker locker(&_mutex);
    if (_finishRequested) {
        return;
    }
    // A task per batch, not per piece: starting one costs more than digesting a small piece.
    if (enqueueLocked(data, batchBytes)) {
        _bytesAdded += data.size();
    }
}

void BackgroundChecksums::finish()
{
    QMutexLocker locker(&_mutex);
    if (_finishRequested) {
        return;
    }
    _finishRequested = true;
    // Starts what never filled a batch: a stream of 300 KiB stays below the 1 MiB that addData()
    // asks for.
    startLocked();
}

qint64 BackgroundChecksums::bytesAdded() const
{
    QMutexLocker locker(&_mutex);
    return _bytesAdded;
}

bool BackgroundChecksums::isFinished() const
{
    QMutexLocker locker(&_mutex);
    return _finished;
}

QByteArray BackgroundChecksums::checksum(const QByteArray &type) const
{
    QMutexLocker locker(&_mutex);
    if (!_finished) {
        return {};
    }
    const qsizetype index = _types.indexOf(type);
    return index < 0 ? QByteArray() : _results.value(index);
}

void BackgroundChecksums::onCaughtUp()
{
    Q_EMIT caughtUp();
}

void BackgroundChecksums::drainedLocked(QMutexLocker<QMutex> &locker)
{
    // The queue can also run empty between two pieces; that is not the end until finish() was
    // called.
    if (!_finishRequested || _finished) {
        return;
    }
    // everything is digested
    QList<QByteArray> results;
    for (const auto &calculator : _calculators) {
        results.append(calculator->result());
    }
    _results = results;
    _finished = true;
    // Released before the signal, since a directly connected handler may call checksum() or
    // isFinished(), which lock the same mutex and would deadlock.
    locker.unlock();
    Q_EMIT finished();
}

void BackgroundChecksums::processChunk(const QByteArray &chunk)
{
    // The calculators belong to the running task alone.
    for (const auto &calculator : _calculators) {
        calculator->addData(chunk.constData(), chunk.size());
    }
    // A running total, not the chunk's size: chunks of 100 and 50 bytes report 100, then 150.
    _digested += chunk.size();
    if (_progressHook) {
        _progressHook(_digested);
    }
}

} // namespace Quarn
