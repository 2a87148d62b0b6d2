#pragma once

#include "rodidlib.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <memory>

namespace Quarn {

class ChecksumCalculator;

// A checksum header is "<type>:<value>"; an empty header means there is no checksum.

// Empty when either part is empty.
RODID_EXPORT QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum);

// Splits at the first colon. An empty header clears both outputs and succeeds; a header without a
// colon fails and leaves the outputs untouched.
RODID_EXPORT bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum);

// The part before the first colon; empty when there is no colon.
RODID_EXPORT QByteArray parseChecksumHeaderType(const QByteArray &header);

// Picks the preferred header out of the server's space-separated checksums property. The type of the
// result is spelled as the calculator knows it, whatever case the server used.
RODID_EXPORT QByteArray findBestChecksum(const QByteArray &checksums);

// False when "CORVEL_DISABLE_CHECKSUM_UPLOAD" is non-empty; read once per process.
RODID_EXPORT bool uploadChecksumEnabled();

// Lowercase hex SHA-256 of the data; empty for empty data.
RODID_EXPORT QByteArray calcSha256(const QByteArray &data);

// Computes one file's checksum on the global thread pool and reports it by done().
// One computation at a time: start() again only after done().
class RODID_EXPORT ComputeChecksum : public QObject
{
    Q_OBJECT
public:
    explicit ComputeChecksum(QObject *parent = nullptr);
    ~ComputeChecksum() override;

    void setChecksumType(const QByteArray &type);
    QByteArray checksumType() const;

    void start(const QString &filePath);

    // Synchronous; null when the type is unknown, the file cannot be read completely or
    // computations are switched off by "CORVEL_DISABLE_CHECKSUM_COMPUTATIONS".
    static QByteArray computeNow(const QString &filePath, const QByteArray &checksumType);
    static QByteArray computeNowOnFile(const QString &filePath, const QByteArray &checksumType);

signals:
    // Both empty when the computation failed.
    void done(const QByteArray &checksumType, const QByteArray &checksum);

private slots:
    void slotCalculationDone();

private:
    void startImpl(const QString &filePath);

    QByteArray _checksumType;
    QFutureWatcher<QByteArray> _watcher;
    // Shared with the running task, so that a restart cannot free it under the task.
    std::shared_ptr<ChecksumCalculator> _checksumCalculator;
};

// Checks a file against an expected checksum header.
class RODID_EXPORT ValidateChecksumHeader : public QObject
{
    Q_OBJECT
public:
    enum FailureReason {
        Success = 0,
        ChecksumHeaderMalformed = 1,
        ChecksumTypeUnknown = 2,
        ChecksumMismatch = 3,
    };
    Q_ENUM(FailureReason)

    explicit ValidateChecksumHeader(QObject *parent = nullptr);

    // An empty or malformed header is reported before this returns.
    void start(const QString &filePath, const QByteArray &checksumHeader);
    // Checks a checksum that was computed elsewhere (while the bytes arrived) against the header; everything is
    // reported before this returns, as start() would report it. An empty calculated type means it failed.
    void validate(const QByteArray &checksumHeader, const QByteArray &calculatedChecksumType,
        const QByteArray &calculatedChecksum);

    QByteArray calculatedChecksumType() const;
    QByteArray calculatedChecksum() const;

signals:
    void validated(const QByteArray &checksumType, const QByteArray &checksum);
    void validationFailed(const QString &errMsg, const QByteArray &calculatedChecksumType,
        const QByteArray &calculatedChecksum, Quarn::ValidateChecksumHeader::FailureReason reason);

private slots:
    void slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum);

private:
    ComputeChecksum *prepareStart(const QByteArray &checksumHeader);
    // false when the outcome has been reported already
    bool prepareValidation(const QByteArray &checksumHeader);

    QByteArray _expectedChecksumType;
    QByteArray _expectedChecksum;
    QByteArray _calculatedChecksumType;
    QByteArray _calculatedChecksum;
};

// Computes a local file's checksum header in the type of another header.
class RODID_EXPORT ROdidChecksumHook : public QObject
{
    Q_OBJECT
public:
    ROdidChecksumHook();

    // Null when the other header has no type or the computation fails.
    static QByteArray hook(const QByteArray &path, const QByteArray &otherChecksumHeader, void *thisObj);
};

} // namespace Quarn
