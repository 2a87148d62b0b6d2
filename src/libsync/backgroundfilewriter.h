#pragma once

#include "orderedworkqueue.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>

#include <memory>

namespace Quarn {

class FileWriteBehind;

// Writes a stream of bytes into an open file on the thread pool, in the order they are added, so that the thread
// that receives them goes on receiving while the system copies them into its cache. Added bytes are shared with the
// caller, not copied. Works on its own duplicate of the file's descriptor and writes at the file's position (its end
// when the file is open for appending): nothing else may write to the file while this object lives, and the
// caller's file may be closed once this object is gone.
//
// The first write that fails stops the writer for good: nothing added later is written, and errorString() tells
// why. So the file always holds the first bytesWritten() bytes added, in order (after a failure perhaps a part of
// the next chunk too). The queue is not bounded: a
// producer that is faster than the disk asks isBehind() and waits for caughtUp() before it adds more. Nobody takes
// the file as complete before isIdle() and !hasFailed().
class VORLANSYNC_EXPORT BackgroundFileWriter : public QObject, private OrderedWorkQueue
{
    Q_OBJECT
public:
    // offset: where in the file the first added byte lands. writeBehind: the written bytes start their way to the
    // disk while more come (FileWriteBehind), for a caller that flushes the file afterwards.
    BackgroundFileWriter(int fd, qint64 offset, bool writeBehind, QObject *parent = nullptr);
    // Stops after the write in hand and waits for it: nothing is written once this returns.
    ~BackgroundFileWriter() override;

    Q_DISABLE_COPY_MOVE(BackgroundFileWriter)

    // Ignored after a failure.
    void addData(const QByteArray &data);

    // More than maxQueuedBytes() wait for their write.
    using OrderedWorkQueue::isBehind;
    using OrderedWorkQueue::maxQueuedBytes;
    // Everything added is written, or a write failed.
    [[nodiscard]] bool isIdle() const;
    // Emits idle() once the writer is idle: at once (from this thread) when it is already, else from the thread
    // pool.
    void notifyWhenIdle();
    [[nodiscard]] qint64 bytesWritten() const;
    // A write failed, or the descriptor could not be duplicated.
    [[nodiscard]] bool hasFailed() const;
    [[nodiscard]] QString errorString() const;

Q_SIGNALS:
    // The queue went from behind to half of maxQueuedBytes() or less. Emitted from the thread pool.
    void caughtUp();
    // Asked for with notifyWhenIdle().
    void idle();

private:
    void processChunk(const QByteArray &chunk) override;
    void drainedLocked(QMutexLocker<QMutex> &locker) override;
    void onCaughtUp() override;

    // used by the running task alone, or with the task stopped
    QFile _file;
    std::unique_ptr<FileWriteBehind> _writeBehind;
    qint64 _offset = 0;

    // guarded by _mutex
    qint64 _bytesWritten = 0;
    QString _errorString;
    bool _failed = false;
    bool _idleWanted = false;
};

} // namespace Quarn
