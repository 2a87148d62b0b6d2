// The flush and the no-replace move with which a finished download takes its place.

#include "filedurability.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestFileDurability : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testMoveIntoFreePlace_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("same folder") << QStringLiteral("new.bin");
        QTest::newRow("other folder") << QStringLiteral("sub/new.bin");
        QTest::newRow("name with spaces and umlauts") << QStringLiteral("sub/Grüße und mehr.bin");
    }

    void testMoveIntoFreePlace()
    {
        QFETCH(QString, target);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sub")));
        const QString origin = dir.filePath(QStringLiteral(".new.bin.~1234"));
        const QByteArray content(70000, 'x');
        QVERIFY(writeFile(origin, content));

        QString error = QStringLiteral("untouched");
        QVERIFY(moveNewFileIntoPlace(origin, dir.filePath(target), &error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(readFile(dir.filePath(target)), content);
        QVERIFY(!QFileInfo::exists(origin));
    }

    // Whatever appeared at the target meanwhile stays, and so does the download.
    void testNeverReplaces_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("a file") << false;
        QTest::newRow("a folder") << true;
    }

    void testNeverReplaces()
    {
        QFETCH(bool, folder);
        QTemporaryDir dir;
        const QString origin = dir.filePath(QStringLiteral(".a.txt.~1"));
        const QString target = dir.filePath(QStringLiteral("a.txt"));
        QVERIFY(writeFile(origin, "downloaded"));
        if (folder) {
            QVERIFY(QDir().mkdir(target));
            QVERIFY(writeFile(target + QStringLiteral("/inside"), "user data"));
        } else {
            QVERIFY(writeFile(target, "user data"));
        }

        QString error;
        QVERIFY(!moveNewFileIntoPlace(origin, target, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(origin), QByteArray("downloaded"));
        QCOMPARE(readFile(folder ? target + QStringLiteral("/inside") : target), QByteArray("user data"));
    }

    void testFailuresLeaveTheOrigin()
    {
        QTemporaryDir dir;
        const QString origin = dir.filePath(QStringLiteral(".b.~2"));
        QVERIFY(writeFile(origin, "content"));
        QString error;
        QVERIFY(!moveNewFileIntoPlace(origin, dir.filePath(QStringLiteral("missing/b")), &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(origin), QByteArray("content"));

        // no origin: nothing is created at the target
        error.clear();
        QVERIFY(!moveNewFileIntoPlace(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("c")), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("c"))));
    }

    void testFlush()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QVERIFY(writeFile(path, "data"));
        QVERIFY(flushFileContentToDisk(path));
        QCOMPARE(readFile(path), QByteArray("data"));
        QVERIFY(!flushFileContentToDisk(dir.filePath(QStringLiteral("absent"))));
    }
};

QTEST_GUILESS_MAIN(TestFileDurability)
#include "testfiledurability.moc"
