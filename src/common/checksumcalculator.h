#pragma once

#include "rodidlib.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <memory>

class QIODevice;

namespace Quarn {

// Streams a file (or any readable device) through one checksum algorithm.
// Used by one thread at a time; the mutex only guards the device against the destructor.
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
    ~ChecksumCalculator();

    Q_DISABLE_COPY_MOVE(ChecksumCalculator)

    // The digest text of the whole content, or a null byte array when the type is unknown,
    // the device cannot be opened or the content could not be read completely.
    [[nodiscard]] QByteArray calculate();

private:
    void initChecksumAlgorithm();
    bool addChunk(const QByteArray &chunk, qint64 size);

    std::unique_ptr<QIODevice> _device;
    // The running digest of the cryptographic types (an OpenSSL digest context).
    struct DigestContext;
    std::unique_ptr<DigestContext> _digest;
    unsigned int _adlerHash = 0;
    bool _isInitialized = false;
    AlgorithmType _algorithmType = AlgorithmType::Undefined;
    QMutex _deviceMutex;
};

} // namespace Quarn
