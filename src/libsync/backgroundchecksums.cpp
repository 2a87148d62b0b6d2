#include "backgroundchecksums.h"

#include "checksumcalculator.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QtConcurrentRun>

namespace Quarn {

Q_LOGGING_CATEGORY(lcBackgroundChecksums, "brelmont.sync.checksums.background", QtInfoMsg)

namespace {
constexpr qint64 batchBytes = 1024 * 1024;
static_assert(batchBytes < BackgroundChecksums::maxQueuedBytes() / 2);
} // namespace

BackgroundChecksums::BackgroundChecksums(const QByteArrayList &types, QObject *parent)
    : QObject(parent)
    , _types(types)
{
    _calculators.reserve(static_cast<size_t>(types.size()));
    for (const auto &type : types) {
        _calculators.push_back(std::make_unique<ChecksumCalculator>(type));
        if (!_calculators.back()->isValid()) {
            qCWarning(lcBackgroundChecksums) << "Cannot compute checksums of type" << type;
        }
    }
}

BackgroundChecksums::~BackgroundChecksums()
{
    {
        QMutexLocker locker(&_mutex);
        _stop = true;
    }
    // at most the chunk in hand is still digested
    _task.waitForFinished();
}

void BackgroundChecksums::setProgressHook(std::function<void(qint64)> hook)
{
    QMutexLocker locker(&_mutex);
    Q_ASSERT(!_running && _bytesAdded == 0);
    _progressHook = std::move(hook);
}

void BackgroundChecksums::addData(const QByteArray &data)
{
    if (data.isEmpty()) {
        return;
    }
    QMutexLocker locker(&_mutex);
    if (_finishRequested || _stop) {
        return;
    }
    _queue.push_back(data);
    _queuedBytes += data.size();
    _bytesAdded += data.size();
    if (_queuedBytes > maxQueuedBytes()) {
        _wasBehind = true;
    }
    // A task per batch, not per piece: starting one costs more than digesting a small piece.
    if (!_running && _queuedBytes >= batchBytes) {
        _running = true;
        _task = QtConcurrent::run([this] { drain(); });
    }
}

void BackgroundChecksums::finish()
{
    QMutexLocker locker(&_mutex);
    if (_finishRequested) {
        return;
    }
    _finishRequested = true;
    if (!_running) {
        _running = true;
        _task = QtConcurrent::run([this] { drain(); });
    }
}

bool BackgroundChecksums::isBehind() const
{
    QMutexLocker locker(&_mutex);
    return _queuedBytes > maxQueuedBytes();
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

void BackgroundChecksums::drain()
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
                if (!_finishRequested || _finished) {
                    _running = false;
                    return;
                }
                // everything is digested
                QList<QByteArray> results;
                for (const auto &calculator : _calculators) {
                    results.append(calculator->result());
                }
                _results = results;
                _finished = true;
                _running = false;
                locker.unlock();
                Q_EMIT finished();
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
            Q_EMIT caughtUp();
        }
        // The calculators belong to this task alone while it runs: _running keeps a second one from starting.
        for (const auto &calculator : _calculators) {
            calculator->addData(chunk.constData(), chunk.size());
        }
        _digested += chunk.size();
        if (_progressHook) {
            _progressHook(_digested);
        }
    }
}

} // namespace Quarn
