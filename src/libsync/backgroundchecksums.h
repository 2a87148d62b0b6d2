#pragma once

#include "orderedworkqueue.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace Quarn {

class ChecksumCalculator;

// Digests a stream of bytes on the thread pool, in the order they are added, so that the thread that receives
// them goes on receiving while the digests are computed. One object per stream: add the bytes, call finish()
// and read the checksums once finished() was emitted. Added bytes are shared with the caller, not copied.
//
// The queue is not bounded: a producer that is faster than the digests asks isBehind() and waits for caughtUp()
// before it adds more.
class VORLANSYNC_EXPORT BackgroundChecksums : public QObject, private OrderedWorkQueue
{
    Q_OBJECT
public:
    // Types the calculator does not know fail alone: their checksum stays null.
    explicit BackgroundChecksums(const QByteArrayList &types, QObject *parent = nullptr);
    // Stops the digests after the chunk being digested and waits for that.
    ~BackgroundChecksums() override;

    Q_DISABLE_COPY_MOVE(BackgroundChecksums)

    [[nodiscard]] QByteArrayList types() const { return _types; }

    // Called on the thread pool after each digested chunk with the number of bytes digested so far. Set before
    // the first addData(); destroyed with this object.
    void setProgressHook(std::function<void(qint64 digested)> hook);

    // Ignored after finish().
    void addData(const QByteArray &data);
    // No more bytes come; finished() follows once everything added is digested.
    void finish();

    // More than maxQueuedBytes() are waiting for their digest.
    using OrderedWorkQueue::isBehind;
    using OrderedWorkQueue::maxQueuedBytes;
    // Bytes added so far.
    [[nodiscard]] qint64 bytesAdded() const;

    [[nodiscard]] bool isFinished() const;
    // After finished(): the checksum of all added bytes in the given type; null for a type that was not asked
    // for or failed.
    [[nodiscard]] QByteArray checksum(const QByteArray &type) const;

Q_SIGNALS:
    // The queue went from behind to half of maxQueuedBytes() or less. Emitted from the thread pool.
    void caughtUp();
    // Emitted from the thread pool.
    void finished();

private:
    void processChunk(const QByteArray &chunk) override;
    void drainedLocked(QMutexLocker<QMutex> &locker) override;
    void onCaughtUp() override;

    QByteArrayList _types;
    std::vector<std::unique_ptr<ChecksumCalculator>> _calculators;
    QList<QByteArray> _results;
    std::function<void(qint64)> _progressHook;
    // bytes digested; only the running task touches it
    qint64 _digested = 0;

    // guarded by _mutex
    qint64 _bytesAdded = 0;
    bool _finishRequested = false;
    bool _finished = false;
};

} // namespace Quarn
