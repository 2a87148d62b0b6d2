#include "rodid_vio_local.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace {

QByteArray enc(const QString &path)
{
    return QFile::encodeName(path);
}

void writeFile(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    ::close(fd);
}

void setModtime(const QByteArray &path, qint64 seconds, long nanoseconds = 0)
{
    struct timespec times[2] = {};
    times[0].tv_sec = times[1].tv_sec = seconds;
    times[0].tv_nsec = times[1].tv_nsec = nanoseconds;
    QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

struct stat lstatOf(const QByteArray &path)
{
    struct stat st = {};
    ::lstat(path.constData(), &st);
    return st;
}

// Reads a whole listing; errno after the last call tells how it ended.
std::vector<std::unique_ptr<rodid_file_stat_s>> listAll(rodid_vio_handle_t *handle, int *endErrno)
{
    std::vector<std::unique_ptr<rodid_file_stat_s>> entries;
    while (true) {
        errno = 0;
        auto entry = rodid_vio_local_readdir(handle, nullptr, true);
        if (!entry) {
            *endErrno = errno;
            return entries;
        }
        entries.push_back(std::move(entry));
    }
}

// Takes "*.placeholder" entries as its placeholders, and moves their time, as a backend may change
// the entry's record.
class PlaceholderVfs : public Quarn::VfsOff
{
public:
    bool statTypeVirtualFile(rodid_file_stat_s *stat, void *statData) override
    {
        ++asked;
        const auto *entry = static_cast<Quarn::LocalEntryStat *>(statData);
        fullPaths << entry->fullPath;
        if (!stat->path.endsWith(".placeholder")) {
            return false;
        }
        stat->type = ROdidEnums::ItemTypeVirtualFile;
        stat->metadataMissing = true;
        entry->stat->st_mtim.tv_sec = 1234567;
        return true;
    }

    int asked = 0;
    QList<QByteArray> fullPaths;
};

// Root passes every permission check; an unprivileged file-system identity makes mode bits count.
class WithoutPrivileges
{
public:
    WithoutPrivileges()
    {
        if (::geteuid() == 0) {
            ::setfsgid(65534);
            ::setfsuid(65534);
            _changed = true;
        }
    }
    ~WithoutPrivileges()
    {
        if (_changed) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }

private:
    bool _changed = false;
};

} // namespace

class TestVioLocal : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QByteArray path(const char *name) const { return enc(_dir.path()) + '/' + name; }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // Also reachable for the unprivileged identity of the permission tests.
        QVERIFY(QFile::setPermissions(_dir.path(), QFile::Permissions(0x7755)));
    }

    void cleanupTestCase()
    {
        // Let the temporary folder go.
        for (const char *name : { "unreadable", "unsearchable" }) {
            ::chmod(path(name).constData(), 0755);
        }
    }

    void testListing()
    {
        const QByteArray root = path("tree");
        QCOMPARE(::mkdir(root.constData(), 0755), 0);
        writeFile(root + "/file.txt", "12345");
        writeFile(root + "/.dotfile", "ab");
        QCOMPARE(::mkdir((root + "/folder").constData(), 0755), 0);
        QCOMPARE(::symlink("folder", (root + "/link-to-folder").constData()), 0);
        QCOMPARE(::symlink("file.txt", (root + "/link-to-file").constData()), 0);
        QCOMPARE(::symlink("nowhere", (root + "/dangling").constData()), 0);
        QCOMPARE(::mkfifo((root + "/fifo").constData(), 0644), 0);
        setModtime(root + "/file.txt", 1700000000);
        setModtime(root + "/folder", -86400);

        struct Expected
        {
            ROdidEnums::ItemType type;
            bool hidden;
            qint64 size;
        };
        const std::map<QByteArray, Expected> expected = {
            { "file.txt", { ROdidEnums::ItemTypeFile, false, 5 } },
            { ".dotfile", { ROdidEnums::ItemTypeFile, true, 2 } },
            { "folder", { ROdidEnums::ItemTypeDirectory, false, 0 } },
            { "link-to-folder", { ROdidEnums::ItemTypeSoftLink, false, 0 } },
            { "link-to-file", { ROdidEnums::ItemTypeSoftLink, false, 0 } },
            { "dangling", { ROdidEnums::ItemTypeSoftLink, false, 0 } },
            { "fifo", { ROdidEnums::ItemTypeSkip, false, 0 } },
        };

        auto *handle = rodid_vio_local_opendir(QFile::decodeName(root));
        QVERIFY(handle);
        int endErrno = -1;
        const auto entries = listAll(handle, &endErrno);
        QCOMPARE(endErrno, 0);
        QCOMPARE(rodid_vio_local_closedir(handle), 0);

        QCOMPARE(entries.size(), expected.size());
        for (const auto &entry : entries) {
            const auto it = expected.find(entry->path);
            QVERIFY2(it != expected.end(), entry->path.constData());
            const struct stat st = lstatOf(root + '/' + entry->path);
            QCOMPARE(entry->type, it->second.type);
            QCOMPARE(bool(entry->isHidden), it->second.hidden);
            QCOMPARE(entry->size, it->second.size);
            QCOMPARE(entry->inode, quint64(st.st_ino));
            QCOMPARE(entry->modtime, qint64(st.st_mtim.tv_sec));
            QVERIFY(!entry->metadataMissing);
            QVERIFY(entry->remotePerm.isNull());
        }
        QCOMPARE(entries.size(), size_t(7));
        const auto modtimeOf = [&](const QByteArray &name) {
            for (const auto &entry : entries) {
                if (entry->path == name) {
                    return entry->modtime;
                }
            }
            return qint64(-12345);
        };
        QCOMPARE(modtimeOf("file.txt"), qint64(1700000000));
        QCOMPARE(modtimeOf("folder"), qint64(-86400));
    }

    void testBackendClaimsPlaceholders()
    {
        const QByteArray root = path("withplaceholders");
        QCOMPARE(::mkdir(root.constData(), 0755), 0);
        writeFile(root + "/plain.txt", "12345");
        writeFile(root + "/doc.placeholder", "");
        QCOMPARE(::mkdir((root + "/sub.placeholder").constData(), 0755), 0);
        setModtime(root + "/plain.txt", 1700000000);

        PlaceholderVfs vfs;
        auto *handle = rodid_vio_local_opendir(QFile::decodeName(root));
        QVERIFY(handle);
        std::map<QByteArray, std::unique_ptr<rodid_file_stat_s>> entries;
        while (auto entry = rodid_vio_local_readdir(handle, &vfs, true)) {
            entries[entry->path] = std::move(entry);
        }
        QCOMPARE(rodid_vio_local_closedir(handle), 0);

        QCOMPARE(vfs.asked, 3);
        // the backend sees where each entry lies, to read what it keeps beside the data
        std::sort(vfs.fullPaths.begin(), vfs.fullPaths.end());
        QCOMPARE(vfs.fullPaths,
            QList<QByteArray>({ root + "/doc.placeholder", root + "/plain.txt", root + "/sub.placeholder" }));
        QCOMPARE(entries.size(), size_t(3));
        QCOMPARE(entries["plain.txt"]->type, ROdidEnums::ItemTypeFile);
        QVERIFY(!entries["plain.txt"]->metadataMissing);
        QCOMPARE(entries["plain.txt"]->modtime, qint64(1700000000));
        for (const QByteArray name : { "doc.placeholder", "sub.placeholder" }) {
            QCOMPARE(entries[name]->type, ROdidEnums::ItemTypeVirtualFile);
            QVERIFY(entries[name]->metadataMissing);
            QCOMPARE(entries[name]->modtime, qint64(1234567));
        }
    }

    void testEmptyFolderEndsAtOnce()
    {
        const QByteArray root = path("empty");
        QCOMPARE(::mkdir(root.constData(), 0755), 0);
        auto *handle = rodid_vio_local_opendir(QFile::decodeName(root));
        QVERIFY(handle);
        errno = 0;
        QVERIFY(!rodid_vio_local_readdir(handle, nullptr, true));
        QCOMPARE(errno, 0);
        // And keeps ending.
        QVERIFY(!rodid_vio_local_readdir(handle, nullptr, true));
        QCOMPARE(errno, 0);
        QCOMPARE(rodid_vio_local_closedir(handle), 0);
    }

    void testNameThatIsNotUtf8()
    {
        const QByteArray root = path("encoding");
        QCOMPARE(::mkdir(root.constData(), 0755), 0);
        const QByteArray latin1Name("caf\xe9.txt");
        writeFile(root + '/' + latin1Name, "x");

        auto *handle = rodid_vio_local_opendir(QFile::decodeName(root));
        QVERIFY(handle);
        int endErrno = -1;
        const auto entries = listAll(handle, &endErrno);
        rodid_vio_local_closedir(handle);
        QCOMPARE(endErrno, 0);
        QCOMPARE(entries.size(), size_t(1));
        // Reported with its bytes unchanged, so that the reader sees it is no UTF-8.
        QCOMPARE(entries[0]->path, latin1Name);
        QCOMPARE(entries[0]->type, ROdidEnums::ItemTypeFile);
        auto decoder = QStringDecoder(QStringDecoder::Utf8);
        const QString decoded = decoder(entries[0]->path);
        QVERIFY(decoder.hasError());
        Q_UNUSED(decoded)
        // Qt cannot name it to clean up.
        QCOMPARE(::unlink((root + '/' + latin1Name).constData()), 0);
    }

    void testOpendirErrors_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("expectedErrno");
        QTest::newRow("missing folder") << QByteArray("no-such") << EACCES;
        QTest::newRow("missing parent") << QByteArray("no-such/child") << EACCES;
        QTest::newRow("a file") << QByteArray("plain") << ENOTDIR;
        QTest::newRow("below a file") << QByteArray("plain/child") << ENOTDIR;
        QTest::newRow("link to a file") << QByteArray("link-to-plain") << ENOTDIR;
    }
    void testOpendirErrors()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, expectedErrno);
        if (!QFileInfo::exists(QFile::decodeName(path("plain")))) {
            writeFile(path("plain"), "x");
            QCOMPARE(::symlink("plain", path("link-to-plain").constData()), 0);
        }
        errno = 0;
        QVERIFY(!rodid_vio_local_opendir(QFile::decodeName(path(name.constData()))));
        QCOMPARE(errno, expectedErrno);
    }

    void testUnreadableFolder()
    {
        const QByteArray root = path("unreadable");
        QCOMPARE(::mkdir(root.constData(), 0755), 0);
        writeFile(root + "/inside", "x");
        QCOMPARE(::chmod(root.constData(), 0), 0);

        WithoutPrivileges unprivileged;
        const int probe = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (probe >= 0) {
            ::close(probe);
            QSKIP("permission bits cannot be made to count here");
        }
        errno = 0;
        QVERIFY(!rodid_vio_local_opendir(QFile::decodeName(root)));
        QCOMPARE(errno, EACCES);
    }

    void testEntriesThatCannotBeExaminedFailTheListing()
    {
        // Names can be read, but nothing behind them: no search right on the folder.
        const QByteArray root = path("unsearchable");
        QCOMPARE(::mkdir(root.constData(), 0755), 0);
        writeFile(root + "/a", "x");
        writeFile(root + "/b", "x");
        QCOMPARE(::chmod(root.constData(), 0444), 0);

        WithoutPrivileges unprivileged;
        struct stat st = {};
        if (::stat((root + "/a").constData(), &st) == 0) {
            QSKIP("permission bits cannot be made to count here");
        }
        auto *handle = rodid_vio_local_opendir(QFile::decodeName(root));
        QVERIFY(handle);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^lstat failed on")));
        int endErrno = 0;
        const auto entries = listAll(handle, &endErrno);
        rodid_vio_local_closedir(handle);
        // A dropped entry would later look deleted: the reading fails instead.
        QCOMPARE(endErrno, EACCES);
        QVERIFY(entries.empty());
    }

    void testEntryThatVanishesIsSkipped()
    {
        const QByteArray root = path("vanishing");
        QCOMPARE(::mkdir(root.constData(), 0755), 0);
        for (const char *name : { "a", "b", "c" }) {
            writeFile(root + '/' + name, "x");
        }

        auto *handle = rodid_vio_local_opendir(QFile::decodeName(root));
        QVERIFY(handle);
        errno = 0;
        auto first = rodid_vio_local_readdir(handle, nullptr, true);
        QVERIFY(first);
        // The folder's names were read in one go with the first entry; the others go before they are examined.
        for (const char *name : { "a", "b", "c" }) {
            if (first->path != name) {
                QCOMPARE(::unlink((root + '/' + name).constData()), 0);
            }
        }

        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^lstat failed on")));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^lstat failed on")));
        int vanished = 0;
        while (true) {
            errno = 0;
            auto entry = rodid_vio_local_readdir(handle, nullptr, true);
            if (!entry) {
                QCOMPARE(errno, 0);
                break;
            }
            QCOMPARE(entry->type, ROdidEnums::ItemTypeSkip);
            QCOMPARE(errno, ENOENT);
            ++vanished;
        }
        QCOMPARE(vanished, 2);
        QCOMPARE(rodid_vio_local_closedir(handle), 0);
    }

    void testStat()
    {
        const QByteArray file = path("stat-file");
        const QByteArray link = path("stat-link");
        writeFile(file, "1234567");
        setModtime(file, 1234567890, 999999999);
        QCOMPARE(::symlink("stat-file", link.constData()), 0);

        rodid_file_stat_s buf;
        buf.type = ROdidEnums::ItemTypeVirtualFile;
        buf.isHidden = true;
        QCOMPARE(rodid_vio_local_stat(QFile::decodeName(file), &buf, true), 0);
        QCOMPARE(buf.size, qint64(7));
        QCOMPARE(buf.modtime, qint64(1234567890));
        QCOMPARE(buf.inode, quint64(lstatOf(file).st_ino));
        // Type and flags belong to the caller.
        QCOMPARE(buf.type, ROdidEnums::ItemTypeVirtualFile);
        QVERIFY(buf.isHidden);

        // The link itself, not its target.
        rodid_file_stat_s linkBuf;
        QCOMPARE(rodid_vio_local_stat(QFile::decodeName(link), &linkBuf, true), 0);
        QCOMPARE(linkBuf.inode, quint64(lstatOf(link).st_ino));
        QVERIFY(linkBuf.inode != buf.inode);

        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^lstat failed on.*stat-missing")));
        rodid_file_stat_s missing;
        QCOMPARE(rodid_vio_local_stat(QFile::decodeName(path("stat-missing")), &missing, true), -1);
        QCOMPARE(errno, ENOENT);
        QCOMPARE(missing.inode, quint64(0));
    }

    void testModtimeRoundsDown_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<int>("nanoseconds");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("epoch") << qint64(0) << 0 << qint64(0);
        QTest::newRow("just after the epoch") << qint64(0) << 100 << qint64(0);
        QTest::newRow("100 ns before the epoch") << qint64(-1) << 999999900 << qint64(-1);
        QTest::newRow("1.5 s before the epoch") << qint64(-2) << 500000000 << qint64(-2);
        QTest::newRow("recent, fraction") << qint64(1700000000) << 999999999 << qint64(1700000000);
    }
    void testModtimeRoundsDown()
    {
        QFETCH(qint64, seconds);
        QFETCH(int, nanoseconds);
        QFETCH(qint64, expected);
        const QByteArray file = path("rounding");
        writeFile(file, "x");
        setModtime(file, seconds, nanoseconds);
        rodid_file_stat_s buf;
        QCOMPARE(rodid_vio_local_stat(QFile::decodeName(file), &buf, true), 0);
        QCOMPARE(buf.modtime, expected);
    }

    void testSetModtime_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<qint64>("modtime");
        QTest::newRow("file, recent") << false << qint64(1700000000);
        QTest::newRow("file, epoch") << false << qint64(0);
        QTest::newRow("file, before 1970") << false << qint64(-315619200);
        QTest::newRow("file, one second before 1970") << false << qint64(-1);
        QTest::newRow("folder, recent") << true << qint64(1600000000);
        QTest::newRow("folder, before 1970") << true << qint64(-86400);
    }
    void testSetModtime()
    {
        QFETCH(bool, folder);
        QFETCH(qint64, modtime);
        QTemporaryDir dir;
        const QByteArray p = enc(dir.filePath(QStringLiteral("target")));
        if (folder) {
            QCOMPARE(::mkdir(p.constData(), 0755), 0);
        } else {
            writeFile(p, "x");
            // The time of a read-only file can be set all the same.
            QCOMPARE(::chmod(p.constData(), 0444), 0);
        }

        QCOMPARE(c_utimes(QFile::decodeName(p), modtime), 0);
        rodid_file_stat_s buf;
        QCOMPARE(rodid_vio_local_stat(QFile::decodeName(p), &buf, true), 0);
        QCOMPARE(buf.modtime, modtime);
        const struct stat st = lstatOf(p);
        QCOMPARE(qint64(st.st_atim.tv_sec), modtime);
    }

    void testSetModtimeErrors_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("expectedErrno");
        QTest::newRow("missing file") << QByteArray("utimes-missing") << ENOENT;
        QTest::newRow("missing folder") << QByteArray("utimes-missing-dir/file") << ENOTDIR;
        QTest::newRow("below a file") << QByteArray("utimes-file/below") << ENOTDIR;
    }
    void testSetModtimeErrors()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, expectedErrno);
        writeFile(path("utimes-file"), "x");
        errno = 0;
        QCOMPARE(c_utimes(QFile::decodeName(path(name.constData())), 1000), -1);
        QCOMPARE(errno, expectedErrno);
    }

    void testSetModtimeWithoutPermission()
    {
        const QByteArray file = path("utimes-foreign");
        writeFile(file, "x");
        WithoutPrivileges unprivileged;
        if (::geteuid() != 0 && ::getuid() != 0) {
            QSKIP("needs a file that belongs to someone else");
        }
        errno = 0;
        QCOMPARE(c_utimes(QFile::decodeName(file), 1000), -1);
        QCOMPARE(errno, EACCES);
    }

    void testFileTimeConversion_data()
    {
        QTest::addColumn<qint64>("fileTime");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<qint64>("remainder");
        const qint64 epoch = 116444736000000000LL;
        QTest::newRow("epoch") << epoch << qint64(0) << qint64(0);
        QTest::newRow("100 ns after") << epoch + 1 << qint64(0) << qint64(1);
        QTest::newRow("100 ns before") << epoch - 1 << qint64(-1) << qint64(9999999);
        QTest::newRow("one second before") << epoch - 10000000 << qint64(-1) << qint64(0);
        QTest::newRow("just over one second before") << epoch - 10000001 << qint64(-2) << qint64(9999999);
        QTest::newRow("1601") << qint64(0) << qint64(-11644473600) << qint64(0);
        QTest::newRow("high word used") << epoch + 17000000000000000LL + 5 << qint64(1700000000) << qint64(5);
    }
    void testFileTimeConversion()
    {
        QFETCH(qint64, fileTime);
        QFETCH(qint64, seconds);
        QFETCH(qint64, remainder);
        qint64 rest = -1;
        const auto high = quint32(quint64(fileTime) >> 32);
        const auto low = quint32(quint64(fileTime) & 0xFFFFFFFFu);
        QCOMPARE(fileTimeToUnixTime(high, low, &rest), seconds);
        QCOMPARE(rest, remainder);

        // Whole seconds go back to the same words.
        quint32 backLow = 0, backHigh = 0;
        unixTimeToFileTime(seconds, &backLow, &backHigh);
        QCOMPARE(fileTimeToUnixTime(backHigh, backLow, &rest), seconds);
        QCOMPARE(rest, qint64(0));
        if (remainder == 0) {
            QCOMPARE(backHigh, high);
            QCOMPARE(backLow, low);
        }
    }
};

QTEST_GUILESS_MAIN(TestVioLocal)
#include "testviolocal.moc"
