#include "checksumcalculator.h"

#include "checksumconsts.h"

#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <openssl/evp.h>
#include <zlib.h>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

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

void ChecksumCalculator::cancel()
{
    QMutexLocker locker(&_deviceMutex);
    _cancelled = true;
    if (_device && _device->isOpen()) {
        _device->close();
    }
}

void ChecksumCalculator::noteOpenedFile()
{
#ifdef Q_OS_UNIX
    const auto file = qobject_cast<QFile *>(_device.get());
    struct stat opened = {};
    if (!file || file->fileName().isEmpty() || file->handle() < 0 || ::fstat(file->handle(), &opened) != 0
        || !S_ISREG(opened.st_mode)) {
        return;
    }
    _openedPath = QFile::encodeName(file->fileName());
    _openedDevice = static_cast<quint64>(opened.st_dev);
    _openedInode = static_cast<quint64>(opened.st_ino);
#endif
}

bool ChecksumCalculator::stillAtItsPath() const
{
#ifdef Q_OS_UNIX
    if (_openedPath.isEmpty()) {
        return true;
    }
    struct stat now = {};
    // The path as the open resolved it: a link at its end is followed, or a file opened through one would count as
    // replaced at once.
    if (::stat(_openedPath.constData(), &now) != 0) {
        return false;
    }
    return static_cast<quint64>(now.st_dev) == _openedDevice && static_cast<quint64>(now.st_ino) == _openedInode;
#else
    return true;
#endif
}

qint64 ChecksumCalculator::readPiece(char *buffer, bool *reachedEnd)
{
    QMutexLocker locker(&_deviceMutex);
    if (_cancelled || !_device->isOpen()) {
        return 0;
    }
    if (!stillAtItsPath()) {
        // removed or replaced: what is left to read is no longer the file's content
        _leftItsPath = true;
        return 0;
    }
    if (_device->atEnd()) {
        *reachedEnd = true;
        return 0;
    }
    const qint64 toRead = std::min(_device->bytesAvailable(), bufSize);
    if (toRead <= 0) {
        return 0;
    }
    return std::max<qint64>(_device->read(buffer, toRead), 0);
}

bool ChecksumCalculator::digestWhileReadingAhead(qint64 *bytesRead, bool *reachedEnd)
{
    // A ring of pieces: the reader fills the free ones in order, the digest takes the filled ones in the same order.
    constexpr int pieces = 3;
    std::array<QByteArray, pieces> buffers;
    std::array<qint64, pieces> sizes {};
    for (auto &buffer : buffers) {
        buffer = QByteArray(bufSize, Qt::Uninitialized);
    }
    std::mutex mutex;
    std::condition_variable changed;
    int first = 0; // the oldest filled piece
    int filled = 0;
    bool readerDone = false;
    bool stop = false;

    std::thread reader;
    try {
        reader = std::thread([&] {
            for (int next = 0;; next = (next + 1) % pieces) {
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return stop || filled < pieces; });
                    if (stop) {
                        break;
                    }
                }
                // the digest leaves a piece alone until it is counted as filled
                const qint64 sizeRead = readPiece(buffers[next].data(), reachedEnd);
                const std::lock_guard lock(mutex);
                if (sizeRead <= 0) {
                    readerDone = true;
                    changed.notify_all();
                    break;
                }
                sizes[next] = sizeRead;
                ++filled;
                changed.notify_all();
            }
        });
    } catch (const std::system_error &error) {
        qCDebug(lcChecksumCalculator) << "No thread to read ahead, reading in turn:" << error.what();
        return false;
    }

    bool added = true;
    for (;;) {
        qint64 size = 0;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return filled > 0 || readerDone; });
            if (filled == 0) {
                break;
            }
            size = sizes[first];
        }
        added = addChunk(buffers[first].constData(), size);
        {
            const std::lock_guard lock(mutex);
            first = (first + 1) % pieces;
            --filled;
            stop = !added;
            changed.notify_all();
        }
        if (!added) {
            break;
        }
        *bytesRead += size;
    }
    reader.join();
    if (!added) {
        // the digest is broken whatever the reader found
        *reachedEnd = false;
    }
    return true;
}

QByteArray ChecksumCalculator::calculate()
{
    QByteArray result;
    if (!_isInitialized || !_device) {
        return result;
    }

    if (QMutexLocker locker(&_deviceMutex); _cancelled) {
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
    noteOpenedFile();

    // A digest over part of the content would be trusted as the file's checksum: only a read
    // that reaches the end, with at least as many bytes as the file had when opened, counts.
    const qint64 expectedSize = _device->isSequential() ? -1 : _device->size() - _device->pos();
    qint64 bytesRead = 0;
    bool reachedEnd = false;
    // A file of a few pieces or more is read on a thread of its own, a few pieces ahead of the digest, so that
    // copying the next piece out of the system's cache (or waiting for the disk) overlaps the digest of this one.
    if (expectedSize <= 2 * bufSize || !digestWhileReadingAhead(&bytesRead, &reachedEnd)) {
        QByteArray buf(bufSize, Qt::Uninitialized);
        for (;;) {
            const qint64 sizeRead = readPiece(buf.data(), &reachedEnd);
            if (sizeRead <= 0 || !addChunk(buf.constData(), sizeRead)) {
                break;
            }
            bytesRead += sizeRead;
        }
    }

    QMutexLocker locker(&_deviceMutex);
    if (_cancelled || !_device->isOpen()) {
        if (_device->isOpen()) {
            _device->close();
        }
        return result;
    }
    if (_leftItsPath) {
        qCWarning(lcChecksumCalculator) << "The file" << QFile::decodeName(_openedPath)
                                        << "was removed or replaced while its checksum was read, after" << bytesRead
                                        << "bytes: no checksum";
    } else if (reachedEnd && bytesRead >= expectedSize) {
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
