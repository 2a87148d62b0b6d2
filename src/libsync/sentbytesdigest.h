#pragma once

#include "vorlansynclib.h"

#include <QByteArray>
#include <QObject>

#include <memory>

namespace Quarn {

class BackgroundChecksums;
class ChecksumCalculator;

// The checksum of the bytes an upload sends, digested as its request bodies read them, so that what the server is
// given can be held against the checksum the upload announced without reading the file a second time. The bodies
// hand their bytes in at their offsets in the file: bytes a request sends again after it started over are
// digested once; bytes that leave a gap before them (a transfer continued from an earlier run) leave the digest
// without a verdict. A small file is digested at once, a larger one on the thread pool unless asked otherwise.
class VORLANSYNC_EXPORT SentBytesDigest : public QObject
{
    Q_OBJECT
public:
    enum class Verdict {
        // not every byte of the file went through in order, or nothing to compare with
        None,
        // the file's end has come, its digest is not done yet
        Pending,
        Matches,
        Differs,
    };
    Q_ENUM(Verdict)

    // How a large file is digested.
    enum class Digesting {
        // on the thread pool: the verdict comes later, with finished()
        InBackground,
        // as the bytes come: the verdict is there as soon as the last byte is (for a body whose reader cannot be
        // told to go on later)
        AtOnce,
    };

    // type: a checksum type of the calculator; fileSize: how many bytes the upload sends in all
    SentBytesDigest(const QByteArray &type, qint64 fileSize, Digesting digesting = Digesting::InBackground,
        QObject *parent = nullptr);
    ~SentBytesDigest() override;

    [[nodiscard]] QByteArray type() const { return _type; }
    [[nodiscard]] qint64 fileSize() const { return _fileSize; }

    // The checksum value the bytes must have, of this type; may come after the bytes (a checksum read beside them).
    void setExpected(const QByteArray &checksum);

    // The bytes read for a body, from offset on. The last byte of the file ends the digest.
    void add(qint64 offset, const char *data, qint64 size);

    // The digest waits for more than it should hold: the bodies hold back until caughtUp().
    [[nodiscard]] bool isBehind() const;

    [[nodiscard]] Verdict verdict() const;

Q_SIGNALS:
    // On the digest's own thread.
    void caughtUp();
    // The digest of the whole file is done: verdict() is no longer Pending.
    void finished();

private:
    void complete(const QByteArray &checksum);

    QByteArray _type;
    qint64 _fileSize = 0;
    QByteArray _expected;
    // the offset the next byte to digest has
    qint64 _next = 0;
    bool _gap = false;
    bool _done = false;
    QByteArray _checksum;
    std::unique_ptr<ChecksumCalculator> _calculator;
    std::unique_ptr<BackgroundChecksums> _background;
};

} // namespace Quarn
