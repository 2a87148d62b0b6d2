#include "syncoptions.h"

#include "utility.h"

#include <QLoggingCategory>

#include <algorithm>
#include <optional>

namespace Quarn {

Q_LOGGING_CATEGORY(lcOptions, "brelmont.sync.options", QtInfoMsg)

namespace {
constexpr qint64 defaultChunkSize = 100LL * 1024 * 1024;
constexpr qint64 defaultTargetChunkUploadDuration = 60 * 1000;

// A whole number of at least minimum from the environment variable, read as the 64-bit value it is; nothing
// when it is unset or empty, and a warning when it is anything else (a number beyond 64 bits included).
std::optional<qint64> numberFromEnvironment(const char *name, qint64 minimum)
{
    const QByteArray text = qgetenv(name);
    if (text.isEmpty()) {
        return {};
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < minimum) {
        qCWarning(lcOptions) << "Ignoring" << name << "with the value" << text
                             << (minimum > 0 ? ": a positive whole number is needed"
                                             : ": a whole number of at least 0 is needed");
        return {};
    }
    return value;
}
} // namespace

SyncOptions::SyncOptions()
    : _vfs(new VfsOff)
{
}

void SyncOptions::setMinChunkSize(qint64 value)
{
    _minChunkSize = std::max(_minChunkSize, std::min(_maxChunkSize, value));
}

void SyncOptions::setMaxChunkSize(qint64 value)
{
    _maxChunkSize = std::max(_minChunkSize, std::min(_maxChunkSize, value));
}

void SyncOptions::fillFromEnvironmentVariables()
{
    // A zero chunk size would never finish an upload, so only positive overrides are taken.
    if (const auto value = numberFromEnvironment("CORVEL_CHUNK_SIZE", 1)) {
        _chunkSize = *value;
    }
    if (const auto value = numberFromEnvironment("CORVEL_MIN_CHUNK_SIZE", 1)) {
        _minChunkSize = *value;
    }
    if (const auto value = numberFromEnvironment("CORVEL_MAX_CHUNK_SIZE", 1)) {
        _maxChunkSize = *value;
    }
    // A target of 0 asks for chunks of a fixed size: the running chunk size never changes.
    if (const auto value = numberFromEnvironment("CORVEL_TARGET_CHUNK_UPLOAD_DURATION", 0)) {
        _targetChunkUploadDuration = *value;
    }

    const QByteArray parallel = qgetenv("CORVEL_MAX_PARALLEL");
    if (!parallel.isEmpty()) {
        bool ok = false;
        const int value = parallel.toInt(&ok);
        if (ok && value > 0) {
            _maxParallel = value;
        } else {
            qCWarning(lcOptions) << "Ignoring CORVEL_MAX_PARALLEL with the value" << parallel
                                 << ": a positive whole number is needed";
        }
    }
    // A configured count below one would start no job at all.
    _maxParallel = std::max(_maxParallel, 1);
}

void SyncOptions::verifyChunkSizes()
{
    if (_chunkSize <= 0) {
        _chunkSize = defaultChunkSize;
    }
    if (_minChunkSize <= 0) {
        _minChunkSize = chunkV2MinChunkSize;
    }
    if (_maxChunkSize <= 0) {
        _maxChunkSize = chunkV2MaxChunkSize;
    }
    if (_targetChunkUploadDuration < 0) {
        _targetChunkUploadDuration = defaultTargetChunkUploadDuration;
    }
    _minChunkSize = std::min(_minChunkSize, _chunkSize);
    _maxChunkSize = std::max(_maxChunkSize, _chunkSize);
}

void SyncOptions::setFilePattern(const QString &pattern)
{
    setPathPattern(QStringLiteral("(^|/|\\\\)") + pattern + QLatin1Char('$'));
}

void SyncOptions::setPathPattern(const QString &pattern)
{
    _fileRegex.setPatternOptions(
        Utility::fsCasePreserving() ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
    _fileRegex.setPattern(pattern);
}

} // namespace Quarn
