// The name-ordered spill against std::stable_sort of the same entries: held in memory, one or several runs in the
// file, merges in several passes; names whose UTF-16 order is not their code point order, duplicates, empty and
// large entries. Also a folder where the file cannot be made, a broken file, and nothing left in the folder.

#include "namesortedspill.h"
#include "smallfilesystem.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <numeric>
#include <vector>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

struct Entry
{
    QString name;
    QByteArray record;
};

// Names with duplicates added in a scrambled order. Some UTF-16 orders differ from the code point and UTF-8
// orders: U+E000 and U+FF21 come after U+1F600 and U+10400 (surrogates D83D, D801) in UTF-16.
std::vector<Entry> entriesToAdd()
{
    const QString prefix = u"x"_s;
    const QList<QString> names = {
        u"a"_s, u"a b"_s, u"a-b"_s, u"ab"_s, u"A"_s, QString(), u""_s, prefix + QChar(0xE000), prefix + QChar(0xFF21),
        prefix + QString::fromUcs4(U"\U0001F600"), prefix + QString::fromUcs4(U"\U00010400"),
        prefix + QChar(0xD800), // a lone high surrogate
        QString(QChar(0xDC00)) + u"z"_s, // a lone low surrogate
        u"\u00e9"_s, u"e\u0301"_s, u"Zeta"_s, u"zeta"_s, QString(40000, u'n'), // longer than a read buffer
    };
    std::vector<Entry> entries;
    for (int copy = 0; copy < 12; ++copy) {
        for (qsizetype i = 0; i < names.size(); ++i) {
            // the record tells the entry's place among the added ones; some are empty
            QByteArray record = (copy + i) % 5 == 0 ? QByteArray() : "#%1/%2"_ba;
            record.replace("%1", QByteArray::number(copy)).replace("%2", QByteArray::number(i));
            entries.push_back({ names.at(i), record });
        }
        entries.push_back({ u"file %1"_s.arg(copy * 37 % 11), QByteArray(70000, char('a' + copy)) });
    }
    // a fixed scramble, so that duplicates arrive far apart and out of order
    std::vector<Entry> scrambled;
    const size_t count = entries.size();
    for (size_t i = 0; i < count; ++i) {
        scrambled.push_back(entries[i * 97 % count]);
    }
    Q_ASSERT(std::gcd(size_t(97), count) == 1);
    return scrambled;
}

QStringList folderEntries(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QString describe(const QString &name)
{
    QStringList units;
    for (const QChar c : name.left(8)) {
        units.append(QString::number(c.unicode(), 16));
    }
    return u"%1 (%2 units)"_s.arg(units.join(u' ')).arg(name.size());
}

#ifdef Q_OS_LINUX
// The spill's file through a descriptor of our own: its name is gone from the folder.
QString openedFileIn(const QString &folder)
{
    const QDir fds(u"/proc/self/fd"_s);
    for (const auto &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray link = QFile::encodeName(fds.filePath(fd));
        char target[4096];
        const ssize_t size = readlink(link.constData(), target, sizeof(target) - 1);
        if (size > 0) {
            const QString path = QFile::decodeName(QByteArray(target, size));
            if (path.startsWith(folder + u'/') && path.endsWith(u" (deleted)"_s)) {
                return fds.filePath(fd);
            }
        }
    }
    return {};
}
#endif

} // namespace

class TestNameSortedSpill : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void walksInNameOrder_data()
    {
        QTest::addColumn<qsizetype>("runSize");
        QTest::addColumn<int>("mergeWidth");
        QTest::addColumn<bool>("spills");
        QTest::addColumn<bool>("passes");

        const int width = NameSortedSpill::DefaultMergeWidth;
        QTest::newRow("an entry a run, more runs than one merge") << qsizetype(1) << width << true << true;
        QTest::newRow("five a run") << qsizetype(5) << width << true << false;
        QTest::newRow("fifty a run") << qsizetype(50) << width << true << false;
        QTest::newRow("runs as wide as the merge") << qsizetype(4) << 57 << true << false;
        QTest::newRow("held, the folder is smaller") << qsizetype(1000) << width << false << false;
        QTest::newRow("held, the folder just fits") << qsizetype(entriesToAdd().size()) << width << false << false;
        QTest::newRow("pairs merged two at a time") << qsizetype(2) << 2 << true << true;
        QTest::newRow("five a run, merged three at a time") << qsizetype(5) << 3 << true << true;
    }

    void walksInNameOrder()
    {
        QFETCH(qsizetype, runSize);
        QFETCH(int, mergeWidth);
        QFETCH(bool, spills);
        QFETCH(bool, passes);

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const auto added = entriesToAdd();
        auto expected = added;
        std::stable_sort(
            expected.begin(), expected.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
        {
            NameSortedSpill spill(runSize, folder.path(), mergeWidth);
            for (const auto &entry : added) {
                QVERIFY2(spill.add(entry.name, entry.record), qPrintable(spill.errorString()));
            }
            QCOMPARE(spill.count(), qsizetype(added.size()));
            QCOMPARE(spill.spilled(), spills);
#ifdef Q_OS_UNIX
            // the file's name goes as soon as it is opened
            QCOMPARE(folderEntries(folder.path()), QStringList());
#endif
            QVERIFY2(spill.finish(), qPrintable(spill.errorString()));
            QCOMPARE(spill.mergePasses() > 0, passes);

            for (size_t i = 0; i < expected.size(); ++i) {
                QVERIFY2(!spill.atEnd(), qPrintable(u"ends after %1 entries"_s.arg(i)));
                if (spill.name() != expected[i].name || spill.record() != expected[i].record) {
                    QFAIL(qPrintable(u"entry %1: %2 %3, expected %4 %5"_s.arg(i).arg(describe(spill.name()),
                        QString::fromLatin1(spill.record().left(16)), describe(expected[i].name),
                        QString::fromLatin1(expected[i].record.left(16)))));
                }
                QCOMPARE(spill.advance(), i + 1 < expected.size());
            }
            QVERIFY(spill.atEnd());
            QVERIFY(!spill.failed());
            QVERIFY(!spill.advance());
            QVERIFY(!spill.failed());
        }
        QCOMPARE(folderEntries(folder.path()), QStringList());
    }

    void walksNothing()
    {
        NameSortedSpill spill(1);
        QVERIFY(spill.finish());
        QVERIFY(spill.atEnd());
        QVERIFY(!spill.advance());
        QVERIFY(!spill.failed());
        QCOMPARE(spill.count(), 0);
    }

    void failsWhereNoFileCanBeMade_data()
    {
        QTest::addColumn<bool>("named");
        QTest::newRow("a folder that does not exist") << true;
        // what QDir::tempPath() gives when the environment names a folder that does not exist
        QTest::newRow("no folder") << false;
    }

    void failsWhereNoFileCanBeMade()
    {
        QFETCH(bool, named);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // the current folder is where a relative name would put the file
        const QString current = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder.path()));
        const auto restoreCurrent = qScopeGuard([&current] { QDir::setCurrent(current); });
        const QString missing = named ? folder.filePath(u"missing"_s) : QString();
        NameSortedSpill spill(2, missing);
        QVERIFY(spill.add(u"b"_s, "1"_ba));
        QVERIFY(spill.add(u"a"_s, "2"_ba));
        // the third entry needs the first run written
        QVERIFY(!spill.add(u"c"_s, "3"_ba));
        QVERIFY(spill.failed());
        QCOMPARE(spill.failure(), NameSortedSpill::Failure::TemporaryFolder);
        QCOMPARE(spill.errorString(), u"The folder for temporary files \"%1\" does not exist"_s.arg(missing));
        QVERIFY(!spill.spilled());
        QVERIFY(!spill.add(u"d"_s, "4"_ba));
        QVERIFY(!spill.finish());
        QVERIFY(spill.atEnd());
        QCOMPARE(folderEntries(folder.path()), QStringList());
    }

    // The folder for temporary files as the environment names it, also where that folder is missing (the file's
    // error then names it).
    void namesTheFolderForTemporaryFiles()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QByteArray tempDir = qgetenv("TMPDIR");
        const auto restoreTempDir = qScopeGuard([&tempDir] { qputenv("TMPDIR", tempDir); });
        qputenv("TMPDIR", QFile::encodeName(folder.path()));
        QCOMPARE(NameSortedSpill::temporaryFolder(), QDir(folder.path()).canonicalPath());
        qputenv("TMPDIR", QFile::encodeName(folder.path() + u"/missing/"_s));
        QCOMPARE(NameSortedSpill::temporaryFolder(), folder.path() + u"/missing"_s);
    }

    // A run is written once the held entries take its bytes, long before they reach its count; the file never
    // grows beyond its bytes: the spill fails then, as too large, and leaves nothing behind.
    void boundsTheBytesItTakes()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        NameSortedSpill spill(1000, folder.path());
        constexpr qint64 runBytes = 10 * 1024;
        constexpr qint64 fileBytes = 100 * 1024;
        spill.setBytesAtMost(runBytes, fileBytes);
        const QByteArray record(1000, 'r');
        int added = 0;
        while (!spill.spilled()) {
            QVERIFY2(spill.add(u"e%1"_s.arg(added), record), qPrintable(spill.errorString()));
            ++added;
        }
        QVERIFY2(added <= runBytes / record.size() + 1, qPrintable(QString::number(added)));
        while (spill.add(u"e%1"_s.arg(added), record)) {
            ++added;
            QVERIFY(added < 1000);
        }
        QCOMPARE(spill.failure(), NameSortedSpill::Failure::TooLarge);
        QVERIFY2(spill.errorString().startsWith(u"The entries of the folder would take more than 100 KB in the folder "
                                                u"for temporary files \""_s),
            qPrintable(spill.errorString()));
        QVERIFY(spill.fileBytes() <= fileBytes);
        QVERIFY(spill.fileBytes() > fileBytes - runBytes - 2 * record.size());
        QVERIFY(!spill.finish());
        QCOMPARE(folderEntries(folder.path()), QStringList());
    }

    // In a folder for temporary files that fills up for real (a small file system of its own), the spills never
    // take more than half of what is free; on a full one a spill fails with "No space left".
    void failsWhereTheFolderIsFull_data()
    {
        QTest::addColumn<bool>("fillFirst");
        QTest::newRow("full") << true;
        QTest::newRow("entries larger than half of the free space") << false;
    }

    void failsWhereTheFolderIsFull()
    {
        QFETCH(bool, fillFirst);
        QTemporaryDir parent;
        QVERIFY(parent.isValid());
        SmallFileSystem small(parent.filePath(u"small"_s), 1024 * 1024);
        if (!small.isMounted()) {
            QSKIP(qPrintable(small.errorString()));
        }
        if (fillFirst) {
            QVERIFY(small.fill());
        }
        const qint64 free = small.freeBytes();
        {
            NameSortedSpill spill(10, small.path());
            const QByteArray record(1000, 'r');
            int added = 0;
            while (spill.add(u"e%1"_s.arg(added), record)) {
                ++added;
                QVERIFY(added < 10000);
            }
            QCOMPARE(spill.failure(), NameSortedSpill::Failure::TemporaryFolder);
            // Each says what happened: no space at all, or entries that would take more than half of what is free.
            // (what is free then is less what the spill's own file took)
            const auto error = spill.errorString();
            if (fillFirst) {
                QCOMPARE(error, u"No space left in the folder for temporary files \"%1\""_s.arg(small.path()));
            } else {
                QVERIFY2(error.startsWith(u"The entries of the folder would take more than half of the "_s)
                        && error.endsWith(u" free in the folder for temporary files \"%1\""_s.arg(small.path())),
                    qPrintable(error));
            }
            QVERIFY2(spill.fileBytes() <= free / 2, qPrintable(QString::number(spill.fileBytes())));
            if (!fillFirst) {
                QVERIFY(spill.fileBytes() > free / 4);
            }
            // the file's space is given back at once
            QCOMPARE(small.freeBytes(), free);
        }
        QCOMPARE(folderEntries(small.path()), fillFirst ? QStringList { u"filler"_s } : QStringList());
    }

    void failsOnABrokenFile_data()
    {
        QTest::addColumn<bool>("truncate");
        // found before anything of the length's size is allocated
        QTest::addColumn<QString>("why");
        QTest::newRow("a length beyond the run") << false << u"an entry is longer than its run"_s;
        QTest::newRow("the file cut short while it is read") << true << u"the file ends early"_s;
    }

    void failsOnABrokenFile()
    {
#ifndef Q_OS_LINUX
        QSKIP("reaches the nameless file through /proc");
#else
        QFETCH(bool, truncate);
        QFETCH(QString, why);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        NameSortedSpill spill(100, folder.path());
        for (int i = 0; i < 1000; ++i) {
            QVERIFY(spill.add(QString::number(i * 7919 % 1000), QByteArray(1000, 'r')));
        }
        QVERIFY(spill.spilled());
        const QString path = openedFileIn(QDir(folder.path()).canonicalPath());
        QVERIFY(!path.isEmpty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (!truncate) {
            // the first entry's name length
            QCOMPARE(file.write(QByteArray(4, char(0xff))), 4);
            file.close();
        }
        bool walking = spill.finish();
        if (truncate) {
            // every run has its first buffer read by now; the next ones find the file ended
            QVERIFY2(walking, qPrintable(spill.errorString()));
            QVERIFY(file.resize(40 * 1024));
            file.close();
        }
        qsizetype walked = 0;
        while (walking && !spill.atEnd()) {
            ++walked;
            walking = spill.advance();
        }
        QVERIFY(spill.failed());
        QVERIFY(walked < 1000);
        QVERIFY(spill.atEnd());
        QCOMPARE(spill.errorString(), u"Could not read the temporary file: %1"_s.arg(why));
#endif
    }
};

QTEST_GUILESS_MAIN(TestNameSortedSpill)
#include "testnamesortedspill.moc"
