#include "checksumcalculator.h"

#include "checksumconsts.h"

#include <QFile>
#include <QLoggingCategory>

#include <algorithm>

#include <openssl/evp.h>
#include <zlib.h>

namespace Quarn {

Q_LOGGING_CATEGORY(lcChecksumCalculator, "brelmont.common.checksumcalculator", QtInfoMsg)

namespace {
constexpr qint64 bufSize = 512000;

// OpenSSL's digests use the processor's hash instructions where there are any, which keeps
// checksumming large files at disk speed.
const EVP_MD *digestForType(ChecksumCalculator::AlgorithmType type)
{
    switch (type) {
    case ChecksumCalculator::AlgorithmType::MD5:
        return EVP_md5();
    case ChecksumCalculator::AlgorithmType::SHA1:
        return EVP_sha1();
    case ChecksumCalculator::AlgorithmType::SHA256:
        return EVP_sha256();
    case ChecksumCalculator::AlgorithmType::SHA3_256:
        return EVP_sha3_256();
    case ChecksumCalculator::AlgorithmType::Adler32:
    case ChecksumCalculator::AlgorithmType::Undefined:
        break;
    }
    qCWarning(lcChecksumCalculator) << "Invalid algorithm type" << static_cast<int>(type);
    return nullptr;
}

ChecksumCalculator::AlgorithmType algorithmTypeFromName(const QByteArray &name)
{
    using Type = ChecksumCalculator::AlgorithmType;
    if (name == checksumMD5C)
        return Type::MD5;
    if (name == checksumSHA1C)
        return Type::SHA1;
    if (name == checksumSHA2C)
        return Type::SHA256;
    if (name == checksumSHA3C)
        return Type::SHA3_256;
    if (name == checksumAdlerC)
        return Type::Adler32;
    return Type::Undefined;
}
} // namespace

struct ChecksumCalculator::DigestContext
{
    struct Free
    {
        void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx { EVP_MD_CTX_new() };
};

ChecksumCalculator::ChecksumCalculator(const QString &filePath, const QByteArray &checksumTypeName)
    : ChecksumCalculator(std::make_unique<QFile>(filePath), checksumTypeName)
{
}

ChecksumCalculator::ChecksumCalculator(std::unique_ptr<QIODevice> device, const QByteArray &checksumTypeName)
    : _device(std::move(device))
    , _algorithmType(algorithmTypeFromName(checksumTypeName))
{
    initChecksumAlgorithm();
}

ChecksumCalculator::ChecksumCalculator(const QByteArray &checksumTypeName)
    : _algorithmType(algorithmTypeFromName(checksumTypeName))
{
    initChecksumAlgorithm();
}

ChecksumCalculator::~ChecksumCalculator()
{
    QMutexLocker locker(&_deviceMutex);
    if (_device && _device->isOpen()) {
        _device->close();
    }
}

void ChecksumCalculator::initChecksumAlgorithm()
{
    if (_algorithmType == AlgorithmType::Undefined) {
        qCWarning(lcChecksumCalculator) << "_algorithmType is Undefined, impossible to init Checksum Algorithm";
        return;
    }
    if (_algorithmType == AlgorithmType::Adler32) {
        _adlerHash = adler32(0L, Z_NULL, 0);
    } else {
        const EVP_MD *md = digestForType(_algorithmType);
        auto digest = std::make_unique<DigestContext>();
        if (!md || !digest->ctx || EVP_DigestInit_ex(digest->ctx.get(), md, nullptr) != 1) {
            qCWarning(lcChecksumCalculator) << "Could not set up the digest" << static_cast<int>(_algorithmType);
            return;
        }
        _digest = std::move(digest);
    }
    _isInitialized = true;
}

bool ChecksumCalculator::addChunk(const char *data, qint64 size)
{
    if (_algorithmType == AlgorithmType::Undefined) {
        qCWarning(lcChecksumCalculator) << "_algorithmType is Undefined, impossible to add a chunk!";
        return false;
    }
    if (_algorithmType == AlgorithmType::Adler32) {
        // adler32_z takes a size_t length: no truncation for chunks past 4 GiB.
        _adlerHash = static_cast<unsigned int>(
            adler32_z(_adlerHash, reinterpret_cast<const Bytef *>(data), static_cast<z_size_t>(size)));
        return true;
    }
    if (_digest) {
        return EVP_DigestUpdate(_digest->ctx.get(), data, static_cast<size_t>(size)) == 1;
    }
    return false;
}

QByteArray ChecksumCalculator::finish()
{
    if (_algorithmType == AlgorithmType::Adler32) {
        return QByteArray::number(_adlerHash, 16);
    }
    Q_ASSERT(_digest);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLength = 0;
    if (EVP_DigestFinal_ex(_digest->ctx.get(), md, &mdLength) == 1)
        return QByteArray(reinterpret_cast<const char *>(md), mdLength).toHex();
    return QByteArray();
}

bool ChecksumCalculator::isValid() const
{
    return _isInitialized && !_failed;
}

bool ChecksumCalculator::addData(const char *data, qint64 size)
{
    if (!isValid() || size < 0 || (size > 0 && !data)) {
        _failed = true;
        return false;
    }
    if (size == 0) {
        return true;
    }
    if (!addChunk(data, size)) {
        _failed = true;
        return false;
    }
    _bytesAdded += size;
    return true;
}

bool ChecksumCalculator::addDevice(QIODevice &device)
{
    if (!isValid()) {
        return false;
    }
    if (!device.isOpen() && !device.open(QIODevice::ReadOnly)) {
        qCWarning(lcChecksumCalculator) << "Could not open device" << &device << "to feed a checksum"
                                        << device.errorString();
        _failed = true;
        return false;
    }
    const qint64 expectedSize = device.isSequential() ? -1 : device.size() - device.pos();
    qint64 bytesRead = 0;
    QByteArray buf(bufSize, Qt::Uninitialized);
    for (;;) {
        const qint64 sizeRead = device.read(buf.data(), bufSize);
        if (sizeRead == 0 || (sizeRead < 0 && device.atEnd())) {
            break;
        }
        if (sizeRead < 0 || !addData(buf.constData(), sizeRead)) {
            _failed = true;
            break;
        }
        bytesRead += sizeRead;
    }
    if (!_failed && (!device.atEnd() || bytesRead < expectedSize)) {
        qCWarning(lcChecksumCalculator) << "Feeding a checksum stopped after" << bytesRead << "of" << expectedSize
                                        << "bytes:" << device.errorString();
        _failed = true;
    }
    return !_failed;
}

QByteArray ChecksumCalculator::result()
{
    if (!isValid()) {
        return QByteArray();
    }
    // A digest context cannot be finished twice.
    _failed = true;
    return finish();
}

QByteArray ChecksumCalculator::calculate()
{
    QByteArray result;
    if (!_isInitialized || !_device) {
        return result;
    }

    if (_device->isOpen()) {
        qCWarning(lcChecksumCalculator) << "Device already open. Ignoring.";
    } else if (!_device->open(QIODevice::ReadOnly)) {
        if (const auto file = qobject_cast<QFile *>(_device.get())) {
            qCWarning(lcChecksumCalculator) << "Could not open file" << file->fileName()
                                            << "for reading to compute a checksum" << file->errorString();
        } else {
            qCWarning(lcChecksumCalculator) << "Could not open device" << _device.get()
                                            << "for reading to compute a checksum" << _device->errorString();
        }
        return result;
    }

    // A digest over part of the content would be trusted as the file's checksum: only a read
    // that reaches the end, with at least as many bytes as the file had when opened, counts.
    const qint64 expectedSize = _device->isSequential() ? -1 : _device->size() - _device->pos();
    qint64 bytesRead = 0;
    bool reachedEnd = false;
    QByteArray buf(bufSize, Qt::Uninitialized);

    for (;;) {
        QMutexLocker locker(&_deviceMutex);
        if (!_device->isOpen()) {
            break;
        }
        if (_device->atEnd()) {
            reachedEnd = true;
            break;
        }
        qint64 toRead = _device->bytesAvailable();
        if (toRead <= 0) {
            break;
        }
        toRead = std::min(toRead, bufSize);
        const qint64 sizeRead = _device->read(buf.data(), toRead);
        if (sizeRead <= 0) {
            break;
        }
        if (!addChunk(buf.constData(), sizeRead)) {
            break;
        }
        bytesRead += sizeRead;
    }

    QMutexLocker locker(&_deviceMutex);
    if (!_device->isOpen()) {
        return result;
    }
    if (reachedEnd && bytesRead >= expectedSize) {
        result = finish();
    } else {
        const auto file = qobject_cast<QFile *>(_device.get());
        qCWarning(lcChecksumCalculator) << "Reading" << (file ? file->fileName() : QString()) << "stopped after"
                                        << bytesRead << "of" << expectedSize
                                        << "bytes, no checksum:" << _device->errorString();
    }
    _device->close();
    return result;
}

} // namespace Quarn
