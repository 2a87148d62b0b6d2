// Writes of a stream of bytes on the thread pool: the file holds exactly the added bytes in order, at the file's
// end when it is open for appending; a failing write stops the writer for good and wakes a waiting producer; and
// nothing is written once the writer is gone.

#include "backgroundfilewriter.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

QByteArray piece(qsizetype size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = static_cast<char>((seed * 31 + i * 7 + i / 253) & 0xff);
    }
    return data;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestBackgroundFileWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testWritesInOrder_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<bool>("writeBehind");
        QTest::addColumn<int>("pieces");

        QTest::newRow("new file") << QByteArray() << false << 200;
        // pieces that cross several write-behind steps
        QTest::newRow("new file, write-behind") << QByteArray() << true << 200;
        QTest::newRow("appended to a partial file") << piece(4321, 99) << true << 50;
    }

    void testWritesInOrder()
    {
        QFETCH(QByteArray, existing);
        QFETCH(bool, writeBehind);
        QFETCH(int, pieces);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(u"file"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(existing), qint64(existing.size()));
        file.close();
        QVERIFY(file.open(QIODevice::Append | QIODevice::Unbuffered));

        QByteArray expected = existing;
        {
            BackgroundFileWriter writer(file.handle(), existing.size(), writeBehind);
            QVERIFY(!writer.hasFailed());
            // the caller's file may go: the writer has its own descriptor
            file.close();
            QSignalSpy idle(&writer, &BackgroundFileWriter::idle);
            for (int i = 0; i < pieces; ++i) {
                // sizes from one byte to well over a megabyte; empty pieces change nothing
                const QByteArray data = piece((i * 104729) % (1536 * 1024) + (i % 3 == 0 ? 0 : 1), i);
                writer.addData(data);
                expected += data;
            }
            writer.notifyWhenIdle();
            QTRY_COMPARE_WITH_TIMEOUT(idle.size(), 1, 30000);
            QVERIFY(writer.isIdle());
            QVERIFY(!writer.hasFailed());
            QCOMPARE(writer.bytesWritten(), qint64(expected.size() - existing.size()));
        }
        QCOMPARE(QFileInfo(path).size(), qint64(expected.size()));
        QVERIFY(readFile(path) == expected);
    }

    // A write that fails stops the writer for good; a producer that waited for the queue to shrink is woken.
    void testFailureStopsTheWriter()
    {
#ifndef Q_OS_LINUX
        QSKIP("needs /dev/full");
#else
        QFile file(u"/dev/full"_s);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        BackgroundFileWriter writer(file.handle(), 0, false);
        QSignalSpy caughtUp(&writer, &BackgroundFileWriter::caughtUp);
        QSignalSpy idle(&writer, &BackgroundFileWriter::idle);
        writer.addData(piece(BackgroundFileWriter::maxQueuedBytes() + 1, 1));
        writer.addData(piece(1000, 2));
        QTRY_VERIFY_WITH_TIMEOUT(writer.hasFailed(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(caughtUp.size(), 1, 30000);
        QVERIFY(!writer.errorString().isEmpty());
        QVERIFY(writer.isIdle());
        QVERIFY(!writer.isBehind());
        QCOMPARE(writer.bytesWritten(), qint64(0));
        // no more writes, and a failed writer is idle at once
        writer.addData(piece(10, 3));
        QVERIFY(writer.isIdle());
        writer.notifyWhenIdle();
        QCOMPARE(idle.size(), 1);
#endif
    }

    // Gone means gone: the file holds a prefix of the added bytes, cut between two pieces, and keeps it.
    void testDestructionStopsWriting()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(u"file"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append | QIODevice::Unbuffered));
        QByteArray added;
        QList<qsizetype> boundaries { 0 };
        {
            BackgroundFileWriter writer(file.handle(), 0, true);
            for (int i = 0; i < 64; ++i) {
                const QByteArray data = piece(1024 * 1024, i);
                writer.addData(data);
                added += data;
                boundaries.append(added.size());
            }
        }
        const QByteArray written = readFile(path);
        QVERIFY(boundaries.contains(written.size()));
        QVERIFY(written == added.left(written.size()));
        // the descriptor of the caller's file still works, and nothing else writes to it any more
        QCOMPARE(file.write("tail"), qint64(4));
        file.close();
        QVERIFY(readFile(path) == written + "tail");
    }
};

QTEST_GUILESS_MAIN(TestBackgroundFileWriter)
#include "testbackgroundfilewriter.moc"
