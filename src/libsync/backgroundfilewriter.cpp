#include "backgroundfilewriter.h"

#include "filedurability.h"

#include <QLoggingCategory>
#include <QMutexLocker>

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
    // at most the chunk in hand is still written
    stopAndWait();
}

void BackgroundFileWriter::addData(const QByteArray &data)
{
    if (data.isEmpty()) {
        return;
    }
    QMutexLocker locker(&_mutex);
    if (_failed) {
        return;
    }
    enqueueLocked(data);
}

bool BackgroundFileWriter::isIdle() const
{
    QMutexLocker locker(&_mutex);
    return _failed || isDrainedLocked();
}

void BackgroundFileWriter::notifyWhenIdle()
{
    {
        QMutexLocker locker(&_mutex);
        if (!_failed && !isDrainedLocked()) {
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

void BackgroundFileWriter::onCaughtUp()
{
    Q_EMIT caughtUp();
}

void BackgroundFileWriter::drainedLocked(QMutexLocker<QMutex> &locker)
{
    // everything added is written, or a write failed and dropped the rest
    const bool emitIdle = std::exchange(_idleWanted, false);
    locker.unlock();
    if (emitIdle) {
        Q_EMIT idle();
    }
}

void BackgroundFileWriter::processChunk(const QByteArray &chunk)
{
    // The file belongs to the running task alone. A short write is followed by one for the rest, which either goes
    // on or names the reason (a full disk, a size limit).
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
        qCWarning(lcBackgroundFileWriter) << "Write failed after" << _bytesWritten << "bytes:" << _errorString;
        // a producer that waits for the queue to shrink learns of the failure
        const bool wakeProducer = clearLocked();
        locker.unlock();
        if (wakeProducer) {
            Q_EMIT caughtUp();
        }
        return;
    }
    _bytesWritten += written;
    const qint64 end = _offset + _bytesWritten;
    locker.unlock();
    if (_writeBehind) {
        _writeBehind->written(end);
    }
}

} // namespace Quarn
