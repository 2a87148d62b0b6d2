#include "backgroundfilewriter.h"

#include "filedurability.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QtConcurrentRun>

#include <utility>

namespace Quarn {

Q_LOGGING_CATEGORY(lcBackgroundFileWriter, "brelmont.sync.filesystem.writer", QtInfoMsg)

BackgroundFileWriter::BackgroundFileWriter(int fd, qint64 offset, bool writeBehind, QObject *parent)
    : QObject(parent)
    , _offset(offset)
{
    const int duplicate = duplicateFileDescriptor(fd);
    if (duplicate < 0
        || !_file.open(duplicate, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        _errorString = duplicate < 0 ? tr("The file could not be opened for writing.") : _file.errorString();
        _failed = true;
        qCWarning(lcBackgroundFileWriter) << "Cannot write in the background:" << _errorString;
        return;
    }
    if (writeBehind) {
        _writeBehind = std::make_unique<FileWriteBehind>(_file.handle());
    }
}

BackgroundFileWriter::~BackgroundFileWriter()
{
    {
        QMutexLocker locker(&_mutex);
        _stop = true;
    }
    // at most the chunk in hand is still written
    _task.waitForFinished();
}

void BackgroundFileWriter::addData(const QByteArray &data)
{
    if (data.isEmpty()) {
        return;
    }
    QMutexLocker locker(&_mutex);
    if (_failed || _stop) {
        return;
    }
    _queue.push_back(data);
    _queuedBytes += data.size();
    if (_queuedBytes > maxQueuedBytes()) {
        _wasBehind = true;
    }
    if (!_running) {
        _running = true;
        _task = QtConcurrent::run([this] { drain(); });
    }
}

bool BackgroundFileWriter::isBehind() const
{
    QMutexLocker locker(&_mutex);
    return _queuedBytes > maxQueuedBytes();
}

bool BackgroundFileWriter::isIdle() const
{
    QMutexLocker locker(&_mutex);
    return _failed || (!_running && _queue.empty());
}

void BackgroundFileWriter::notifyWhenIdle()
{
    {
        QMutexLocker locker(&_mutex);
        if (!_failed && (_running || !_queue.empty())) {
            _idleWanted = true;
            return;
        }
    }
    Q_EMIT idle();
}

qint64 BackgroundFileWriter::bytesWritten() const
{
    QMutexLocker locker(&_mutex);
    return _bytesWritten;
}

bool BackgroundFileWriter::hasFailed() const
{
    QMutexLocker locker(&_mutex);
    return _failed;
}

QString BackgroundFileWriter::errorString() const
{
    QMutexLocker locker(&_mutex);
    return _errorString;
}

void BackgroundFileWriter::drain()
{
    for (;;) {
        QByteArray chunk;
        bool emitCaughtUp = false;
        bool emitIdle = false;
        {
            QMutexLocker locker(&_mutex);
            if (_stop) {
                _running = false;
                return;
            }
            if (_queue.empty() || _failed) {
                _running = false;
                emitIdle = std::exchange(_idleWanted, false);
            } else {
                chunk = std::move(_queue.front());
                _queue.pop_front();
                _queuedBytes -= chunk.size();
                if (_wasBehind && _queuedBytes <= maxQueuedBytes() / 2) {
                    _wasBehind = false;
                    emitCaughtUp = true;
                }
            }
        }
        if (emitCaughtUp) {
            Q_EMIT caughtUp();
        }
        if (chunk.isEmpty()) {
            if (emitIdle) {
                Q_EMIT idle();
            }
            return;
        }
        // The file belongs to this task alone while it runs: _running keeps a second one from starting. A short
        // write is followed by one for the rest, which either goes on or names the reason (a full disk, a size limit).
        qint64 written = 0;
        while (written < chunk.size()) {
            const qint64 result = _file.write(chunk.constData() + written, chunk.size() - written);
            if (result <= 0) {
                break;
            }
            written += result;
        }
        QMutexLocker locker(&_mutex);
        if (written != chunk.size()) {
            // Whatever part of the chunk landed is not counted: the file may hold more than bytesWritten() then,
            // never less, and the caller does not use a file whose writer failed.
            _errorString = _file.errorString();
            _failed = true;
            _queue.clear();
            _queuedBytes = 0;
            qCWarning(lcBackgroundFileWriter) << "Write failed after" << _bytesWritten << "bytes:" << _errorString;
            // a producer that waits for the queue to shrink learns of the failure
            const bool wakeProducer = std::exchange(_wasBehind, false);
            locker.unlock();
            if (wakeProducer) {
                Q_EMIT caughtUp();
            }
            continue;
        }
        _bytesWritten += written;
        const qint64 end = _offset + _bytesWritten;
        locker.unlock();
        if (_writeBehind) {
            _writeBehind->written(end);
        }
    }
}

} // namespace Quarn
