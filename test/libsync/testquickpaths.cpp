// The quick paths that discovery takes for the common case must answer what the general ones answer: the usual
// HTTP date form read without the general date parser, hrefs that need no normalising or decoding taken as they
// are, and the lock test of the local listing made relative to the open folder.

#include "account.h"
#include "discoveryphase.h"
#include "filesystembase.h"
#include "lscoljob.h"

#include "checkedcall.h"
#include "filelockholder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quarn;
using namespace FileLockTest;

namespace {

// How the listing read the last-modified property before it had a quick path: the general RFC 2822 parser, with
// "GMT" spelt as an offset; no time before 1970.
qint64 generalModtime(const QString &value)
{
    auto text = value;
    text.replace(QStringLiteral("GMT"), QStringLiteral("+0000"));
    const auto date = QDateTime::fromString(text, Qt::RFC2822Date);
    const auto seconds = date.isValid() ? date.toSecsSinceEpoch() : 0;
    return seconds > 0 ? seconds : 0;
}

} // namespace

class TestQuickPaths : public QObject
{
    Q_OBJECT

private slots:
    void lastModifiedReadsAsTheGeneralParserDoes_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("usual form") << "Tue, 05 Mar 2024 10:20:30 GMT" << qint64(1709634030);
        QTest::newRow("leap day") << "Thu, 29 Feb 2024 23:59:59 GMT" << qint64(1709251199);
        QTest::newRow("the epoch") << "Thu, 01 Jan 1970 00:00:00 GMT" << qint64(0);
        QTest::newRow("before 1970") << "Wed, 31 Dec 1969 23:59:59 GMT" << qint64(0);
        QTest::newRow("year 2100") << "Fri, 31 Dec 2100 12:00:00 GMT" << qint64(4133937600);
        // Forms the quick path leaves to the general parser, whatever that makes of them.
        QTest::newRow("day name does not fit") << "Mon, 05 Mar 2024 10:20:30 GMT" << qint64(-1);
        QTest::newRow("no such day") << "Fri, 30 Feb 2024 10:20:30 GMT" << qint64(-1);
        QTest::newRow("month in lower case") << "Tue, 05 mar 2024 10:20:30 GMT" << qint64(-1);
        QTest::newRow("leap second") << "Tue, 05 Mar 2024 10:20:60 GMT" << qint64(-1);
        QTest::newRow("hour 24") << "Tue, 05 Mar 2024 24:00:00 GMT" << qint64(-1);
        QTest::newRow("offset instead of GMT") << "Tue, 05 Mar 2024 10:20:30 +0100" << qint64(-1);
        QTest::newRow("one-digit day") << "Tue, 5 Mar 2024 10:20:30 GMT" << qint64(-1);
        QTest::newRow("without day name") << "05 Mar 2024 10:20:30 GMT" << qint64(-1);
        QTest::newRow("sign in a number") << "Tue, 05 Mar 2024 10:+0:30 GMT" << qint64(-1);
        QTest::newRow("year 0000") << "Sat, 01 Jan 0000 00:00:00 GMT" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("garbage of the right length") << "xxxxxxxxxxxxxxxxxxxxxxxxxxxxx" << qint64(-1);
    }
    void lastModifiedReadsAsTheGeneralParserDoes()
    {
        QFETCH(QString, value);
        QFETCH(qint64, expected);
        RemoteInfo info;
        LsColJob::propertyMapToRemoteInfo(
            { { QStringLiteral("getlastmodified"), value } }, RemotePermissions::ByMountRootProperty, info);
        QCOMPARE(info.modtime, generalModtime(value));
        if (expected >= 0) {
            QCOMPARE(info.modtime, expected);
        }
    }

    void hrefSpellingsNameTheSameEntry_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<QString>("expected");
        const QString child = QStringLiteral("/dav/files/A/b c");
        QTest::newRow("plain") << "/dav/files/A/b c" << child;
        QTest::newRow("escaped") << "/dav/files/A/b%20c" << child;
        // "-": no entry of the folder, left out while the listing stands
        QTest::newRow("escaped slash names no entry") << "/dav/files/A/b%2Fc" << QStringLiteral("-");
        QTest::newRow("trailing slash") << "/dav/files/A/b c/" << child;
        QTest::newRow("dot segment") << "/dav/files/A/./b c" << child;
        QTest::newRow("escaped dot segment") << "/dav/files/A/%2E/b c" << child;
        QTest::newRow("dot-dot segment") << "/dav/files/A/x/../b c" << child;
        QTest::newRow("repeated slash") << "/dav//files/A/b c" << child;
        QTest::newRow("trailing dot") << "/dav/files/A/b c/." << child;
        QTest::newRow("name with dots") << "/dav/files/A/..b" << QStringLiteral("/dav/files/A/..b");
        QTest::newRow("name with a colon") << "/dav/files/A/b:c" << QStringLiteral("/dav/files/A/b:c");
        QTest::newRow("absolute, same server") << "http://server.test:8080/dav/files/A/b%20c" << child;
        QTest::newRow("absolute, other server") << "http://elsewhere.test/dav/files/A/b c" << QString();
        QTest::newRow("looks like a scheme") << "b:c" << QString();
        QTest::newRow("relative") << "dav/files/A/b c" << QString();
        QTest::newRow("climbs out") << "/dav/files/A/../B/b c" << QString();
        QTest::newRow("below a child") << "/dav/files/A/b c/d" << QString();
    }
    void hrefSpellingsNameTheSameEntry()
    {
        QFETCH(QString, href);
        QFETCH(QString, expected);
        const QByteArray xml = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">"
                               "<d:response><d:href>/dav/files/A/</d:href><d:propstat><d:prop><d:getetag>\"f\""
                               "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                               "<d:response><d:href>"
            + href.toUtf8().replace('&', "&amp;")
            + "</d:href><d:propstat><d:prop><d:getetag>\"e\"</d:getetag></d:prop>"
              "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
        LsColXMLParser parser;
        QStringList names;
        connect(&parser, &LsColXMLParser::directoryListingIterated, this,
            [&names](const QString &name, const QMap<QString, QString> &) { names << name; });
        if (expected.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Invalid href")));
        }
        const bool ok = parser.parse(
            xml, nullptr, QStringLiteral("/dav/files/A"), QUrl(QStringLiteral("http://server.test:8080/dav/files/A")));
        if (expected.isEmpty() || expected == QLatin1String("-")) {
            QCOMPARE(ok, !expected.isEmpty());
            QCOMPARE(names, QStringList { QStringLiteral("/dav/files/A") });
        } else {
            QVERIFY(ok);
            QCOMPARE(names, QStringList({ QStringLiteral("/dav/files/A"), expected }));
        }
    }

    void localListingSeesLocksOfOthers_data()
    {
        QTest::addColumn<Holder>("holder");
        QTest::addColumn<bool>("locked");
        // Listing reads: only a writer's lock keeps it from the file.
        QTest::newRow("open, no lock") << Holder::OpenOnly << false;
        QTest::newRow("record write lock") << Holder::OfdWriteLock << true;
        QTest::newRow("record read lock") << Holder::OfdReadLock << false;
        QTest::newRow("exclusive whole-file lock") << Holder::FlockExclusive << true;
        QTest::newRow("shared whole-file lock") << Holder::FlockShared << false;
    }
    void localListingSeesLocksOfOthers()
    {
        QFETCH(Holder, holder);
        QFETCH(bool, locked);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto write = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write("abc") == 3;
        };
        QVERIFY(write(dir.filePath(QStringLiteral("held.txt"))));
        QVERIFY(write(dir.filePath(QStringLiteral("free.txt"))));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        QVERIFY(QFile::link(QStringLiteral("held.txt"), dir.filePath(QStringLiteral("link"))));

        int fd = -1;
        CHECKED(holdFile(dir.filePath(QStringLiteral("held.txt")), holder, &fd));

        // The sync root's own path ends with "/".
        DiscoverySingleLocalDirectoryJob job(Account::create(), dir.path() + QLatin1Char('/'), nullptr, true);
        job.setAutoDelete(false);
        QSignalSpy finished(&job, &DiscoverySingleLocalDirectoryJob::finished);
        job.run();
        ::close(fd);

        QCOMPARE(finished.size(), 1);
        QMap<QString, bool> lockedByName;
        for (const auto &info : finished.first().first().value<QVector<LocalInfo>>()) {
            lockedByName.insert(info.name, info.isLocked);
        }
        // The link points at the held file, but links and folders are never tested.
        QCOMPARE(lockedByName,
            (QMap<QString, bool> { { QStringLiteral("held.txt"), locked }, { QStringLiteral("free.txt"), false },
                { QStringLiteral("folder"), false }, { QStringLiteral("link"), false } }));
        // Looking left nothing behind: with the holder gone, nothing holds either file.
        QVERIFY(!FileSystem::isFileLocked(dir.filePath(QStringLiteral("held.txt")), FileSystem::LockMode::Exclusive));
        QVERIFY(!FileSystem::isFileLocked(dir.filePath(QStringLiteral("free.txt")), FileSystem::LockMode::Exclusive));
    }

    // The snapshot of the system's locks names a file that holds any lock, and no file that holds none; a file
    // locked after the snapshot is its own listing's business.
    void lockSnapshotNamesLockedFiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto makeFile = [&dir](const char *name) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            return file.open(QIODevice::WriteOnly);
        };
        QVERIFY(makeFile("flocked") && makeFile("ofd-read") && makeFile("free"));
        const auto inodeOf = [&dir](const char *name) {
            struct stat st = {};
            return ::stat(QFile::encodeName(dir.filePath(QString::fromLatin1(name))).constData(), &st) == 0
                ? quint64(st.st_ino)
                : quint64(0);
        };
        const auto openFile = [&dir](const char *name) {
            return ::open(QFile::encodeName(dir.filePath(QString::fromLatin1(name))).constData(), O_RDWR | O_CLOEXEC);
        };
        const int flocked = openFile("flocked");
        const int ofdRead = openFile("ofd-read");
        QVERIFY(flocked >= 0 && ofdRead >= 0);
        QCOMPARE(::flock(flocked, LOCK_EX), 0);
        struct flock lock = {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        QCOMPARE(::fcntl(ofdRead, F_OFD_SETLK, &lock), 0);

        const int dirFd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(dirFd >= 0);
        const auto snapshot = FileSystem::LockSnapshot::take(dirFd);
        ::close(dirFd);
        ::close(flocked);
        ::close(ofdRead);
        // Any lock at all makes a file a candidate: the test itself judges the kind.
        QVERIFY(snapshot.mayBeLocked(inodeOf("flocked")));
        QVERIFY(snapshot.mayBeLocked(inodeOf("ofd-read")));
        if (!snapshot.isUsable()) {
            QSKIP("The list of locks cannot be trusted for this folder: every file is tested.");
        }
        QVERIFY(!snapshot.mayBeLocked(inodeOf("free")));
        // Nothing is read into a default snapshot: it sends every file to the test.
        QVERIFY(FileSystem::LockSnapshot().mayBeLocked(inodeOf("free")));
    }

    // A list of locks is read once, by its first snapshot, and then answers every folder from that reading; a new
    // list reads the system's locks again.
    void lockListReadsOnce()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const char *name : { "early", "late" }) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const auto inodeOf = [&dir](const char *name) {
            struct stat st = {};
            return ::stat(QFile::encodeName(dir.filePath(QString::fromLatin1(name))).constData(), &st) == 0
                ? quint64(st.st_ino)
                : quint64(0);
        };
        const auto lockFile = [&dir](const char *name) {
            const int fd
                = ::open(QFile::encodeName(dir.filePath(QString::fromLatin1(name))).constData(), O_RDWR | O_CLOEXEC);
            if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
                ::close(fd);
                return -1;
            }
            return fd;
        };
        const int dirFd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(dirFd >= 0);
        const auto closeDir = qScopeGuard([dirFd] { ::close(dirFd); });
        if (!FileSystem::LockSnapshot::take(dirFd).isUsable()) {
            QSKIP("The list of locks cannot be trusted for this folder: every file is tested.");
        }

        const int early = lockFile("early");
        QVERIFY(early >= 0);
        const auto closeEarly = qScopeGuard([early] { ::close(early); });
        FileSystem::LockList list;
        const auto before = list.snapshotFor(dirFd);
        QVERIFY(before.isUsable());
        QVERIFY(before.mayBeLocked(inodeOf("early")));
        QVERIFY(!before.mayBeLocked(inodeOf("late")));

        const int late = lockFile("late");
        QVERIFY(late >= 0);
        const auto closeLate = qScopeGuard([late] { ::close(late); });
        // The same reading: the later lock is left to the next list, while a snapshot of its own sees it.
        const auto again = list.snapshotFor(dirFd);
        QVERIFY(again.mayBeLocked(inodeOf("early")));
        QVERIFY(!again.mayBeLocked(inodeOf("late")));
        QVERIFY(FileSystem::LockSnapshot::take(dirFd).mayBeLocked(inodeOf("late")));
        QVERIFY(FileSystem::LockList().snapshotFor(dirFd).mayBeLocked(inodeOf("late")));
    }

    // The test relative to an open folder answers as the test by path, and names the entry when it fails.
    void lockTestAtAnOpenFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("a.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const int dirFd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(dirFd >= 0);
        const int holder = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_SH), 0);
        for (const auto mode :
            { FileSystem::LockMode::Shared, FileSystem::LockMode::Exclusive, FileSystem::LockMode::SharedRead }) {
            QCOMPARE(FileSystem::isFileLockedAt(dirFd, "a.txt", dir.path(), mode),
                FileSystem::isFileLocked(file.fileName(), mode));
        }
        ::close(holder);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^lock file .*/gone.txt")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("isFileLocked.*/gone.txt")));
        QVERIFY(!FileSystem::isFileLockedAt(dirFd, "gone.txt", dir.path(), FileSystem::LockMode::SharedRead));
        ::close(dirFd);
    }
};

QTEST_GUILESS_MAIN(TestQuickPaths)
#include "testquickpaths.moc"
