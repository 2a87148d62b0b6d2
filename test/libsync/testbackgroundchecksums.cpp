// Checksums computed while the bytes stream by: the calculator fed piece by piece, the digests on the thread pool
// that a download feeds as it writes, the check of such a checksum against a header, and the write-behind that
// starts a growing file's way to the disk.

#include "backgroundchecksums.h"
#include "checksumcalculator.h"
#include "checksumconsts.h"
#include "checksums.h"
#include "filedurability.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

#include <zlib.h>

using namespace Quarn;

namespace {

QByteArray pseudoRandom(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (auto &c : data) {
        c = static_cast<char>(generator.generate() & 0xff);
    }
    return data;
}

// Digests by other code than the calculator's.
QByteArray reference(const QByteArray &data, const QByteArray &type)
{
    if (type == checksumAdlerC) {
        const uLong adler = adler32(
            adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(data.constData()), static_cast<uInt>(data.size()));
        return QByteArray::number(static_cast<quint32>(adler), 16);
    }
    const QMap<QByteArray, QCryptographicHash::Algorithm> algorithms { { checksumMD5C, QCryptographicHash::Md5 },
        { checksumSHA1C, QCryptographicHash::Sha1 }, { checksumSHA2C, QCryptographicHash::Sha256 },
        { checksumSHA3C, QCryptographicHash::Sha3_256 } };
    return QCryptographicHash::hash(data, algorithms.value(type)).toHex();
}

const QByteArrayList allTypes { checksumMD5C, checksumSHA1C, checksumSHA2C, checksumSHA3C, checksumAdlerC };

// A device whose second read fails.
class FailingBuffer : public QBuffer
{
public:
    using QBuffer::QBuffer;

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
        if (++_reads == 2) {
            setErrorString(QStringLiteral("simulated read error"));
            return -1;
        }
        return QBuffer::readData(data, maxlen);
    }

private:
    int _reads = 0;
};

} // namespace

class TestBackgroundChecksums : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- the calculator fed piece by piece ------------------------------------------------------------------

    void feedingMatchesWholeDigest_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("piece");
        for (const auto &type : allTypes) {
            QTest::addRow("%s nothing", type.constData()) << type << 0 << 1;
            QTest::addRow("%s byte by byte", type.constData()) << type << 777 << 1;
            QTest::addRow("%s odd pieces", type.constData()) << type << 1000003 << 65521;
            QTest::addRow("%s one piece", type.constData()) << type << 1500000 << 1500000;
        }
    }

    void feedingMatchesWholeDigest()
    {
        QFETCH(QByteArray, type);
        QFETCH(int, size);
        QFETCH(int, piece);
        const QByteArray data = pseudoRandom(size, 7);

        ChecksumCalculator calculator(type);
        QVERIFY(calculator.isValid());
        for (qsizetype at = 0; at < data.size(); at += piece) {
            QVERIFY(calculator.addData(data.constData() + at, std::min<qsizetype>(piece, data.size() - at)));
        }
        QCOMPARE(calculator.bytesAdded(), qint64(size));
        QCOMPARE(calculator.result(), reference(data, type));
        // a digest is taken once: nothing more can be added to it, and no second one comes out
        QVERIFY(!calculator.isValid());
        QVERIFY(!calculator.addData("x", 1));
        QVERIFY(calculator.result().isNull());
    }

    void feedingFromDevice()
    {
        const QByteArray head = pseudoRandom(300000, 1);
        const QByteArray tail = pseudoRandom(1200000, 2);
        const QByteArray whole = head + tail;

        // the part on disk first, then the rest as it arrives
        QByteArray onDisk = head;
        QBuffer part(&onDisk);
        ChecksumCalculator calculator(checksumSHA1C);
        QVERIFY(calculator.addDevice(part));
        QVERIFY(calculator.addData(tail));
        QCOMPARE(calculator.result(), reference(whole, checksumSHA1C));

        // a device that fails half way leaves no digest, whatever comes after
        QByteArray big = pseudoRandom(2000000, 3);
        FailingBuffer failing(&big);
        ChecksumCalculator broken(checksumSHA1C);
        QVERIFY(!broken.addDevice(failing));
        QVERIFY(!broken.isValid());
        QVERIFY(!broken.addData(tail));
        QVERIFY(broken.result().isNull());
    }

    void unknownTypeGivesNothing_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("unknown") << QByteArray("CRC32");
        QTest::newRow("lower case") << QByteArray("sha1");
        QTest::newRow("empty") << QByteArray();
    }

    void unknownTypeGivesNothing()
    {
        QFETCH(QByteArray, type);
        ChecksumCalculator calculator(type);
        QVERIFY(!calculator.isValid());
        QVERIFY(!calculator.addData("abc", 3));
        QVERIFY(calculator.result().isNull());
        // without a device there is nothing to read
        ChecksumCalculator noDevice(checksumSHA1C);
        QVERIFY(noDevice.calculate().isNull());
    }

    // --- digests on the thread pool -------------------------------------------------------------------------

    void backgroundMatchesReference()
    {
        const QByteArray data = pseudoRandom(3 * 1024 * 1024 + 17, 11);
        const QByteArrayList types = allTypes + QByteArrayList { "CRC32" };
        BackgroundChecksums checksums(types);
        QSignalSpy finished(&checksums, &BackgroundChecksums::finished);
        for (qsizetype at = 0; at < data.size(); at += 65536) {
            checksums.addData(data.mid(at, 65536));
        }
        QCOMPARE(checksums.bytesAdded(), qint64(data.size()));
        // nothing to read before the end
        QVERIFY(!checksums.isFinished());
        QVERIFY(checksums.checksum(checksumSHA1C).isNull());
        checksums.finish();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QVERIFY(checksums.isFinished());
        for (const auto &type : allTypes) {
            QCOMPARE(checksums.checksum(type), reference(data, type));
        }
        // an unknown type fails alone; a type not asked for has nothing
        QVERIFY(checksums.checksum("CRC32").isNull());
        QVERIFY(checksums.checksum("SHA512").isNull());
        // bytes after the end change nothing
        checksums.addData("more");
        QCOMPARE(checksums.bytesAdded(), qint64(data.size()));
        QCOMPARE(checksums.checksum(checksumMD5C), reference(data, checksumMD5C));
    }

    void backgroundOfNothing()
    {
        BackgroundChecksums checksums({ checksumSHA1C });
        QSignalSpy finished(&checksums, &BackgroundChecksums::finished);
        checksums.finish();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(checksums.checksum(checksumSHA1C), reference(QByteArray(), checksumSHA1C));
    }

    // A producer that outruns the digests is told so, and told again when they caught up. The digests are held
    // at their first chunk until the queue is full.
    void backgroundSignalsCatchingUp()
    {
        BackgroundChecksums checksums({ checksumSHA3C, checksumSHA2C });
        QSemaphore gate;
        std::atomic_bool held = false;
        checksums.setProgressHook([&gate, &held](qint64) {
            if (!held.exchange(true)) {
                gate.acquire();
            }
        });
        QSignalSpy caughtUp(&checksums, &BackgroundChecksums::caughtUp);
        QSignalSpy finished(&checksums, &BackgroundChecksums::finished);
        const QByteArray chunk = pseudoRandom(1024 * 1024, 5);
        int added = 0;
        // the same shared chunk every time: queued without copies
        while (!checksums.isBehind()) {
            checksums.addData(chunk);
            ++added;
            QVERIFY(added <= BackgroundChecksums::maxQueuedBytes() / chunk.size() + 2);
        }
        QVERIFY(added > BackgroundChecksums::maxQueuedBytes() / chunk.size());
        QCOMPARE(caughtUp.size(), 0);
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(caughtUp.size(), 1, 20000);
        checksums.finish();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(caughtUp.size(), 1);
        QCryptographicHash sha3(QCryptographicHash::Sha3_256);
        QCryptographicHash sha2(QCryptographicHash::Sha256);
        for (int i = 0; i < added; ++i) {
            sha3.addData(chunk);
            sha2.addData(chunk);
        }
        QCOMPARE(checksums.checksum(checksumSHA3C), sha3.result().toHex());
        QCOMPARE(checksums.checksum(checksumSHA2C), sha2.result().toHex());
    }

    void backgroundProgressHookSeesEveryByte()
    {
        BackgroundChecksums checksums({ checksumAdlerC });
        QList<qint64> seen;
        QMutex seenMutex;
        checksums.setProgressHook([&](qint64 digested) {
            QMutexLocker locker(&seenMutex);
            seen.append(digested);
        });
        QSignalSpy finished(&checksums, &BackgroundChecksums::finished);
        for (int i = 1; i <= 50; ++i) {
            checksums.addData(QByteArray(i * 1000, 'x'));
        }
        checksums.finish();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QMutexLocker locker(&seenMutex);
        // in order, growing, and ending with all of it
        QVERIFY(!seen.isEmpty());
        QVERIFY(std::is_sorted(seen.cbegin(), seen.cend()));
        QCOMPARE(seen.last(), qint64(50 * 51 / 2 * 1000));
    }

    // Destroyed with work queued (a download that was aborted): the task stops after its chunk in hand, and
    // nothing of the object is used after it is gone (the sanitizer builds see any use after free).
    void backgroundDestroyedWhileRunning()
    {
        std::atomic<qint64> digested = 0;
        {
            BackgroundChecksums checksums({ checksumSHA3C });
            checksums.setProgressHook([&digested](qint64 bytes) { digested = bytes; });
            const QByteArray chunk = pseudoRandom(1024 * 1024, 9);
            for (int i = 0; i < 256; ++i) {
                checksums.addData(chunk);
            }
        }
        const qint64 atDestruction = digested;
        QVERIFY(atDestruction < 256 * 1024 * 1024);
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(digested.load(), atDestruction);
    }

    // --- checking a computed checksum against a header ------------------------------------------------------

    void validateComputed_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("computedType");
        QTest::addColumn<QByteArray>("computed");
        QTest::addColumn<int>("failure");
        const QByteArray sha1 = reference("abc", checksumSHA1C);
        QTest::newRow("match") << "SHA1:" + sha1 << QByteArray(checksumSHA1C) << sha1 << -1;
        QTest::newRow("no header") << QByteArray() << QByteArray(checksumSHA1C) << sha1 << -1;
        QTest::newRow("mismatch") << QByteArray("SHA1:0000") << QByteArray(checksumSHA1C) << sha1
                                  << int(ValidateChecksumHeader::ChecksumMismatch);
        QTest::newRow("malformed") << QByteArray("SHA1") << QByteArray(checksumSHA1C) << sha1
                                   << int(ValidateChecksumHeader::ChecksumHeaderMalformed);
        QTest::newRow("computation failed")
            << "SHA1:" + sha1 << QByteArray() << QByteArray() << int(ValidateChecksumHeader::ChecksumTypeUnknown);
        QTest::newRow("other type") << "MD5:" + sha1 << QByteArray(checksumSHA1C) << sha1
                                    << int(ValidateChecksumHeader::ChecksumTypeUnknown);
    }

    void validateComputed()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, computedType);
        QFETCH(QByteArray, computed);
        QFETCH(int, failure);
        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);
        validator.validate(header, computedType, computed);
        // reported before validate() returns
        QCOMPARE(validated.size() + failed.size(), 1);
        if (failure < 0) {
            QCOMPARE(validated.size(), 1);
        } else {
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed.first().at(3).value<ValidateChecksumHeader::FailureReason>(),
                ValidateChecksumHeader::FailureReason(failure));
        }
    }

    // --- write-behind ---------------------------------------------------------------------------------------

    // Only a head start for the flush: the file's content and size stay exactly what was written, also after
    // the writer closed its descriptor, and a descriptor that is none does nothing.
    void writeBehindLeavesContentAlone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("growing.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        FileWriteBehind writeBehind(file.handle());
        const QByteArray data = pseudoRandom(3 * FileWriteBehind::step() + 4321, 13);
        for (qsizetype at = 0; at < data.size(); at += 1000000) {
            const QByteArray piece = data.mid(at, 1000000);
            QCOMPARE(file.write(piece), piece.size());
            writeBehind.written(at + piece.size());
        }
        file.close();
        // its own descriptor outlives the writer's
        writeBehind.written(data.size() + FileWriteBehind::step());
        QVERIFY(flushFileContentToDisk(path));
        QFile check(path);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), data);

        FileWriteBehind none(-1);
        none.written(FileWriteBehind::step() * 4);
    }
};

QTEST_GUILESS_MAIN(TestBackgroundChecksums)
#include "testbackgroundchecksums.moc"
