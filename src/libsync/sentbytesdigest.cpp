#include "sentbytesdigest.h"

#include "backgroundchecksums.h"
#include "checksumcalculator.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcSentBytesDigest, "brelmont.sync.propagator.upload.sentdigest", QtInfoMsg)

namespace {
// Up to this size the digest costs less than handing it to another thread.
constexpr qint64 digestAtOnceUpTo = 1024 * 1024;
} // namespace

SentBytesDigest::SentBytesDigest(const QByteArray &type, qint64 fileSize, Digesting digesting, QObject *parent)
    : QObject(parent)
    , _type(type)
    , _fileSize(std::max<qint64>(fileSize, 0))
{
    if (_fileSize <= digestAtOnceUpTo || digesting == Digesting::AtOnce) {
        _calculator = std::make_unique<ChecksumCalculator>(type);
        if (_fileSize == 0) {
            complete(_calculator->result());
        }
        return;
    }
    _background = std::make_unique<BackgroundChecksums>(QByteArrayList { type });
    connect(_background.get(), &BackgroundChecksums::caughtUp, this, &SentBytesDigest::caughtUp);
    connect(
        _background.get(), &BackgroundChecksums::finished, this, [this] { complete(_background->checksum(_type)); },
        Qt::QueuedConnection);
}

SentBytesDigest::~SentBytesDigest() = default;

void SentBytesDigest::setExpected(const QByteArray &checksum)
{
    _expected = checksum;
}

void SentBytesDigest::add(qint64 offset, const char *data, qint64 size)
{
    if (_gap || size <= 0) {
        return;
    }
    if (offset > _next) {
        // the bytes before were sent by an earlier run, or not in order: no verdict about the file as a whole
        qCInfo(lcSentBytesDigest) << "The bytes sent start at" << offset << "after" << _next << "digested bytes";
        _gap = true;
        _background.reset();
        _calculator.reset();
        return;
    }
    // a body read again from its start (a request sent over) brings bytes that were digested already
    const qint64 skip = _next - offset;
    if (skip >= size || _next >= _fileSize) {
        return;
    }
    const qint64 take = std::min(size - skip, _fileSize - _next);
    if (_calculator) {
        _calculator->addData(data + skip, take);
    } else if (_background) {
        _background->addData(QByteArray(data + skip, take));
    }
    _next += take;
    if (_next < _fileSize) {
        return;
    }
    if (_calculator) {
        complete(_calculator->result());
    } else if (_background) {
        _background->finish();
    }
}

bool SentBytesDigest::isBehind() const
{
    return _background && _background->isBehind();
}

SentBytesDigest::Verdict SentBytesDigest::verdict() const
{
    if (_gap || _expected.isEmpty() || _next < _fileSize) {
        return Verdict::None;
    }
    if (!_done) {
        return Verdict::Pending;
    }
    // a digest that could not be computed vouches for nothing, and accuses nothing either
    if (_checksum.isEmpty()) {
        return Verdict::None;
    }
    return _checksum == _expected ? Verdict::Matches : Verdict::Differs;
}

void SentBytesDigest::complete(const QByteArray &checksum)
{
    if (_done) {
        return;
    }
    _done = true;
    _checksum = checksum;
    if (!_expected.isEmpty() && !_checksum.isEmpty() && _checksum != _expected) {
        qCWarning(lcSentBytesDigest) << "The bytes sent have the checksum" << _type << _checksum << "instead of"
                                     << _expected;
    }
    Q_EMIT finished();
}

} // namespace Quarn
