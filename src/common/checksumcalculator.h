#pragma once

#include "rodidlib.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMutex>
#include <QString>

#include <memory>

class QIODevice;

namespace Quarn {

// Streams a file (or any readable device) through one checksum algorithm.
// Used by one thread at a time; the mutex only guards the device against the destructor.
//
// Without a device the calculator digests bytes as they are handed to it: feed them in order with
// addData() (or addDevice() for content already on disk), then take the digest once with result().
class RODID_EXPORT ChecksumCalculator
{
public:
    enum class AlgorithmType : int {
        Undefined = -1,
        MD5 = 0,
        SHA1 = 1,
        SHA256 = 2,
        SHA3_256 = 3,
        Adler32 = 4,
    };

    ChecksumCalculator(const QString &filePath, const QByteArray &checksumTypeName);
    // Takes ownership of the device; it may be open already.
    ChecksumCalculator(std::unique_ptr<QIODevice> device, const QByteArray &checksumTypeName);
    // Incremental use, fed by addData()/addDevice().
    explicit ChecksumCalculator(const QByteArray &checksumTypeName);
    ~ChecksumCalculator();

    Q_DISABLE_COPY_MOVE(ChecksumCalculator)

    // The digest text of the whole content, or a null byte array when the type is unknown,
    // the device cannot be opened or the content could not be read completely. The read of a file stops at its next
    // piece, with no digest, once the file it opened is no longer the one at its path (removed, or replaced by
    // another one).
    [[nodiscard]] QByteArray calculate();

    // Makes a calculate() running on another thread stop at its next piece and return a null byte array; one that
    // has not begun yet returns it at once. For an owner that no longer wants the result.
    void cancel();

    // Incremental use. False once the type is unknown, a digest step failed or result() was taken;
    // a calculator that failed stays failed, so no digest over a gap can come out of it.
    [[nodiscard]] bool isValid() const;
    bool addData(const char *data, qint64 size);
    bool addData(QByteArrayView data) { return addData(data.data(), data.size()); }
    // Feeds the device's content from its current position to its end (opening it read-only if it is
    // closed). Fails, and fails the calculator, unless the read reaches the end.
    bool addDevice(QIODevice &device);
    // Bytes fed so far.
    [[nodiscard]] qint64 bytesAdded() const { return _bytesAdded; }
    // The digest text of all bytes fed; null when the calculator is not valid. Ends the calculation.
    [[nodiscard]] QByteArray result();

private:
    void initChecksumAlgorithm();
    bool addChunk(const char *data, qint64 size);
    // One turn of the reading loop, under the device's mutex: the bytes read into the buffer (at most one piece),
    // 0 once the device is closed, at its end (reachedEnd set) or gives nothing more.
    qint64 readPiece(char *buffer, bool *reachedEnd);
    // Notes which file the opened device reads, for stillAtItsPath(); nothing for a device that is no named file.
    void noteOpenedFile();
    // Whether the path still names the file the device opened. Under the device's mutex.
    [[nodiscard]] bool stillAtItsPath() const;
    // The reading loop with the reading on a thread of its own; false, with nothing read, when there is no thread.
    bool digestWhileReadingAhead(qint64 *bytesRead, bool *reachedEnd);
    QByteArray finish();

    std::unique_ptr<QIODevice> _device;
    // The running digest of the cryptographic types (an OpenSSL digest context).
    struct DigestContext;
    std::unique_ptr<DigestContext> _digest;
    unsigned int _adlerHash = 0;
    bool _isInitialized = false;
    bool _failed = false;
    qint64 _bytesAdded = 0;
    AlgorithmType _algorithmType = AlgorithmType::Undefined;
    QMutex _deviceMutex;
    // set by cancel(), under the mutex
    bool _cancelled = false;
    // the opened file's path, in the file system's encoding, and its identity; an empty path: not watched
    QByteArray _openedPath;
    quint64 _openedDevice = 0;
    quint64 _openedInode = 0;
    // the read stopped because the path no longer named the opened file; under the mutex
    bool _leftItsPath = false;
};

} // namespace Quarn
