/*
 * Exercises the FileSystem helpers on real files and folders: permissions, times, sizes,
 * comparisons, replacing renames, recursive removal and lock file names. Tests that need files
 * build them in a temporary folder of their own and check the outcome with small helpers that go
 * straight to lstat, chmod and QFile, so the code under test does not vouch for itself. A slot
 * whose name ends in _data fills a table, and QTest runs the slot of the same name once for each
 * row. The slots share no fields; what they do share is the process, above all its current
 * directory, which one of them changes and sets back. Two tests skip themselves when the machine
 * offers no second file system or no immutable attribute.
 */
#include "filesystem.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

using namespace Quarn;
using namespace Qt::StringLiterals;
using FileSystem::FileLockingInfo;

namespace {
// Uses lstat, so a link gives its own mode and not that of its target. The mask drops the file
// type and keeps the permission, set-id and sticky bits: a regular file with st_mode 0100644 gives
// 0644. A path that cannot be read gives -1, which no real mode equals.
int modeOf(const QString &path)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return -1;
    }
    return int(st.st_mode & 07777);
}

// chmod sets exactly the bits given, without the umask that shapes the mode of newly made entries.
// Unlike modeOf it follows links, so calling it on a link changes the target.
bool setMode(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// Makes the parent folders as well and empties a file that already exists. Buffered data is
// written out when f is destroyed on return, so the caller can look at size and content straight
// away.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// The marker text keeps a missing file apart from an empty one, which an empty result would not.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Makes a file that even root cannot delete, and lets it go again at the end of the scope.
class Immutable
{
public:
    // Failing to set the flag is no error here; it shows in isSet(), so that the test can skip
    // itself.
    explicit Immutable(const QString &path)
        : _path(QFile::encodeName(path))
    {
        // Done in the body because change() reads _path, which the initializer list has filled by
        // then.
        _set = change(true);
    }
    ~Immutable()
    {
        // Clears the flag only if this object managed to set it. If it stayed on, the temporary
        // folder around the file could not be deleted.
        if (_set) {
            change(false);
        }
    }
    bool isSet() const { return _set; }

private:
    bool change(bool on)
    {
        // Read-only access is enough for the two ioctls, and it is the only kind that works for
        // clearing: an immutable file cannot be opened for writing. O_NONBLOCK keeps the open from
        // waiting if the path is a pipe.
        const int fd = ::open(_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        int flags = 0;
        // The present flags are read first and only the one bit is changed, so other attributes of
        // the file survive. On a file system without such attributes this call fails and the flag
        // counts as not set.
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }
    QByteArray _path;
    bool _set = false;
};

// What one removal reported through its callbacks, in the order of the calls. Folders are stored
// with a trailing slash, so a single list shows both the kind of an entry and when it was handled.
struct Removal
{
    QStringList deleted;
    QStringList failed;
    QStringList errors;
    bool result = false;
};

// Runs removeRecursively with callbacks that write into r. An empty deleteFile is passed on as it
// is and leaves the deleting of files to removeRecursively; a given one takes over that part, as
// deleteFunctionReplacesFileRemoval shows.
Removal removeTree(const QString &path, const std::function<bool(const QString &, QString *)> &deleteFile = nullptr)
{
    Removal r;
    r.result = FileSystem::removeRecursively(
        path, [&](const QString &p, bool isDir) { r.deleted.append(p + (isDir ? QStringLiteral("/") : QString())); },
        &r.errors,
        [&](const QString &p, bool isDir) { r.failed.append(p + (isDir ? QStringLiteral("/") : QString())); },
        deleteFile);
    return r;
}
} // namespace

// Holds no state between tests, so the slots can run singly or in any order. A failing QVERIFY or
// QCOMPARE returns from the slot at once, which matters wherever cleanup stands at the end of a
// test.
class TestSyncFileSystem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Read-only folders

    void readOnlyTest_data()
    {
        // The kind is either a word that readOnlyTest handles specially or an octal mode for the
        // probed folder.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("missing path") << QStringLiteral("missing") << false;
        QTest::newRow("writable folder") << QStringLiteral("0755") << false;
        QTest::newRow("read-only folder") << QStringLiteral("0555") << true;
        // 0577 is r-x for the owner and rwx for group and others. The expected true means that the
        // owner's write bit decides, not whether anybody at all may write.
        QTest::newRow("owner cannot write, others can") << QStringLiteral("0577") << true;
        // The target is 0555, yet false is expected: the link itself is judged and not the folder
        // behind it.
        QTest::newRow("link to a read-only folder") << QStringLiteral("link") << false;
    }

    // The read-only target is made for every row, but only the link row points the probe at it.
    void readOnlyTest()
    {
        QFETCH(QString, kind);
        QFETCH(bool, readOnly);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target"));
        const QString path = dir.filePath(QStringLiteral("probe"));
        QVERIFY(QDir().mkdir(target));
        QVERIFY(setMode(target, 0555));
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(target, path));
        } else if (kind != QLatin1String("missing")) {
            QVERIFY(QDir().mkdir(path));
            // Base 8 turns the text into the mode, so "0555" becomes 0555 and not decimal 555.
            QVERIFY(setMode(path, kind.toInt(nullptr, 8)));
        }
        QCOMPARE(FileSystem::isFolderReadOnly(std::filesystem::path(QFile::encodeName(path).toStdString())), readOnly);
        // The results are ignored on purpose of the rows: with the missing path the second call
        // finds nothing to change, and with the link it reaches the target once more.
        setMode(target, 0755);
        setMode(path, 0755);
    }

    void guardLiftsAndRestores_data()
    {
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<int>("initialMode");
        // The enum travels through the table as an int and is cast back in the test, which spares
        // registering it as a table type.
        QTest::addColumn<int>("required");
        QTest::addColumn<int>("modeInside");
        QTest::newRow("writable folder needs nothing") << false << 0755 << int(FileSystem::ReadWrite) << 0755;
        QTest::newRow("read-only folder lifted") << false << 0555 << int(FileSystem::ReadWrite) << 0755;
        // Lifting adds the owner's write bit and nothing else: 0500 | 0200 gives 0700, and 0555 |
        // 0200 gives 0755. Group and others must not gain access while the guard is active.
        QTest::newRow("owner-only read-only folder lifted") << false << 0500 << int(FileSystem::ReadWrite) << 0700;
        // The guard works in the other direction too: a writable folder becomes 0555 inside the
        // scope and 0755 again after it.
        QTest::newRow("writable folder protected") << false << 0755 << int(FileSystem::ReadOnly) << 0555;
        QTest::newRow("read-only file lifted") << true << 0444 << int(FileSystem::ReadWrite) << 0644;
    }

    void guardLiftsAndRestores()
    {
        QFETCH(bool, isFile);
        QFETCH(int, initialMode);
        QFETCH(int, required);
        QFETCH(int, modeInside);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("guarded"));
        QVERIFY(isFile ? writeFile(path, "x") : QDir().mkdir(path));
        // Sets the exact starting mode, since the mode from creation depends on the umask of the
        // process.
        QVERIFY(setMode(path, initialMode));

        {
            // The guard changes the mode in its constructor and puts it back in its destructor, so
            // it needs a name: an unnamed temporary would end within this statement and modeInside
            // would never be seen.
            FileSystem::FilePermissionsRestore guard(path, FileSystem::FolderPermissions(required));
            QCOMPARE(modeOf(path), modeInside);
        }
        QCOMPARE(modeOf(path), initialMode);

        // The guarded work may fail by throwing; the mode comes back all the same.
        try {
            // The second round starts from the mode the first guard restored, so it also shows
            // that a guard can be used again on the same path.
            FileSystem::FilePermissionsRestore guard(path, FileSystem::FolderPermissions(required));
            QCOMPARE(modeOf(path), modeInside);
            // Unwinding destroys the guard before the handler is entered, so the mode is already
            // back when the check after the catch runs.
            throw std::runtime_error("guarded operation failed");
        } catch (const std::runtime_error &) {
        }
        QCOMPARE(modeOf(path), initialMode);
        setMode(path, 0755);
    }

    // The guard is built while the path does not exist, and the file is made within its scope.
    void guardOnMissingPathDoesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("missing"));
        {
            FileSystem::FilePermissionsRestore guard(path, FileSystem::ReadWrite);
            QVERIFY(writeFile(path, "made inside"));
            // A read-only mode makes interference visible: a guard that acted on the new file at
            // the end of the scope by making it writable would add a write bit to 0444.
            QVERIFY(setMode(path, 0444));
        }
        // Nothing was found at the start, so nothing is put back over what appeared meanwhile.
        QCOMPARE(modeOf(path), 0444);
    }

    void setFolderPermissionsReports()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkdir(path));

        bool changed = false;
        QVERIFY(FileSystem::setFolderPermissions(path, FileSystem::ReadOnly, &changed));
        QVERIFY(changed);
        // 0222 covers the write bits of owner, group and others, so read-only means that nobody
        // may write. Making the folder writable again is only required to bring back the owner's
        // bit, 0200.
        QCOMPARE(modeOf(path) & 0222, 0);
        QVERIFY(FileSystem::setFolderPermissions(path, FileSystem::ReadWrite));
        QVERIFY(modeOf(path) & 0200);

        // Reset so that the value seen below comes from this call and not from the first one.
        changed = false;
        QVERIFY(!FileSystem::setFolderPermissions(
            dir.filePath(QStringLiteral("missing")), FileSystem::ReadWrite, &changed));
        // The flag is true although the call failed, so it does not tell whether the mode is now
        // as wished; that is what the return value is for.
        QVERIFY(changed);
    }

    // Metadata

    void modTimeRoundTrip_data()
    {
        QTest::addColumn<qint64>("time");
        QTest::newRow("recent") << qint64(1700000000);
        // 400 days before the epoch, that is -34560000 seconds. The sign must survive both the
        // setting and the reading.
        QTest::newRow("before 1970") << qint64(-86400LL * 400);
        // The nearest time after 0, which changeDetection treats as an unknown time; 1 has to come
        // back as a real one.
        QTest::newRow("one second") << qint64(1);
    }

    void modTimeRoundTrip()
    {
        QFETCH(qint64, time);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(path, "content"));
        // The client's own read-only state must not stop a time change, nor be lost by it.
        FileSystem::setFileReadOnly(path, true);
        const int readOnlyMode = modeOf(path);
        // Makes sure that the file really lacks every write bit, since otherwise the rest would
        // pass without testing a read-only file.
        QCOMPARE(readOnlyMode & 0222, 0);

        QVERIFY(FileSystem::setModTime(path, time));
        QCOMPARE(FileSystem::getModTime(path), time);
        // Compared with the mode noted before, so a write permission granted just for the time
        // change must be gone again.
        QCOMPARE(modeOf(path), readOnlyMode);
    }

    void setModTimeOnMissingFileFails()
    {
        QTemporaryDir dir;
        QVERIFY(!FileSystem::setModTime(dir.filePath(QStringLiteral("missing")), 1700000000));
    }

    void sizeOfEntries_data()
    {
        QTest::addColumn<QString>("name");
        // True makes the entry a link to the 1000-byte target; false makes a file of its own,
        // unless the name starts with "missing".
        QTest::addColumn<bool>("link");
        QTest::addColumn<qint64>("size");
        QTest::newRow("plain file") << QStringLiteral("file.bin") << false << qint64(1000);
        QTest::newRow("missing file") << QStringLiteral("missing.bin") << false << qint64(0);
        QTest::newRow("link is followed") << QStringLiteral("link.bin") << true << qint64(1000);
        QTest::newRow("shortcut file") << QStringLiteral("file.lnk") << false << qint64(1000);
        // What a link reports is about its target, not content of its own.
        QTest::newRow("link named as a shortcut is not followed") << QStringLiteral("link.lnk") << true << qint64(0);
        QTest::newRow("missing shortcut") << QStringLiteral("missing.lnk") << false << qint64(0);
    }

    void sizeOfEntries()
    {
        QFETCH(QString, name);
        QFETCH(bool, link);
        QFETCH(qint64, size);
        QTemporaryDir dir;
        // The helpers below get bare names, which resolve against the current directory. The link
        // stores its target as a relative name too, and that resolves against the folder the link
        // is in, which is the same one.
        QVERIFY(QDir::setCurrent(dir.path()));
        QVERIFY(writeFile(QStringLiteral("target-of-some-length.bin"), QByteArray(1000, 'x')));
        if (link) {
            // The target's name has 25 characters, which is the size lstat gives for the link. The
            // three possible answers therefore differ: 1000 when the link is followed, 25 for the
            // link itself and 0 for no size.
            QVERIFY(QFile::link(QStringLiteral("target-of-some-length.bin"), name));
        } else if (!name.startsWith(QLatin1String("missing"))) {
            QVERIFY(writeFile(name, QByteArray(1000, 'x')));
        }
        QCOMPARE(FileSystem::getSize(dir.filePath(name)), size);
        // Leaves the folder before dir deletes it, so that later tests do not run in a directory
        // that is gone.
        QVERIFY(QDir::setCurrent(QDir::tempPath()));
    }

    void inodeOfFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(path, "x"));
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);

        quint64 inode = 0;
        QVERIFY(FileSystem::getInode(path, &inode));
        QCOMPARE(inode, quint64(st.st_ino));

        // An arbitrary value that shows whether a failed call writes to its output; it has to
        // leave it alone.
        quint64 untouched = 4711;
        QVERIFY(!FileSystem::getInode(dir.filePath(QStringLiteral("missing")), &untouched));
        QCOMPARE(untouched, quint64(4711));
    }

    // The two functions are not opposites. They differ when one of the times is 0, meaning
    // unknown: fileChanged then reports a change, to be on the careful side, while
    // verifyFileUnchanged ignores the time and goes by the size.
    void changeDetection_data()
    {
        QTest::addColumn<qint64>("fileTime");
        QTest::addColumn<qint64>("recordedSize");
        QTest::addColumn<qint64>("recordedTime");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("verifiedUnchanged");
        // The file holds 7 bytes.
        const qint64 t = 1700000000;
        QTest::newRow("same size and time") << t << qint64(7) << t << false << true;
        // One second of difference is enough to count as a change, even with equal sizes.
        QTest::newRow("other time") << t << qint64(7) << t - 1 << true << false;
        QTest::newRow("other size") << t << qint64(8) << t << true << false;
        // With 7 bytes on both sides and a recorded time of 0, both functions return true: the
        // file may have changed, but nothing contradicts the record. In the next row the sizes 7
        // and 6 differ, and both agree on a change.
        QTest::newRow("unknown recorded time, same size") << t << qint64(7) << qint64(0) << true << true;
        QTest::newRow("unknown recorded time, other size") << t << qint64(6) << qint64(0) << true << false;
        QTest::newRow("unknown current time, same size") << qint64(0) << qint64(7) << t << true << true;
        // A size that differs proves a change even when the time cannot be read.
        QTest::newRow("unknown current time, other size") << qint64(0) << qint64(9) << t << true << false;
    }

    void changeDetection()
    {
        QFETCH(qint64, fileTime);
        QFETCH(qint64, recordedSize);
        QFETCH(qint64, recordedTime);
        QFETCH(bool, changed);
        QFETCH(bool, verifiedUnchanged);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(path, "1234567"));
        QVERIFY(FileSystem::setModTime(path, fileTime));
        // Confirms that the file system stored the time, including 0, before the result is blamed
        // on the comparison.
        QCOMPARE(FileSystem::getModTime(path), fileTime);

        QCOMPARE(FileSystem::fileChanged(path, recordedSize, recordedTime), changed);
        QCOMPARE(FileSystem::verifyFileUnchanged(path, recordedSize, recordedTime), verifiedUnchanged);
    }

    void fileEquality_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("equal");
        // Large enough for more than one read: 40000 bytes are two blocks of 16384 and a rest of
        // 7232.
        const QByteArray big(40000, 'a');
        QByteArray bigChangedLate = big;
        // The index operator detaches this copy from big, which stays all 'a'. Position 39999 is
        // the last byte and lies in the short final block, so a comparison that stops after the
        // full blocks would miss it.
        bigChangedLate[39999] = 'b';
        QByteArray bigChangedInSecondChunk = big;
        // The first byte after 16384 others, which catches a comparison that looks only at the
        // first block.
        bigChangedInSecondChunk[16384] = 'b';
        QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
        QTest::newRow("same small content") << QByteArray("abc") << QByteArray("abc") << true;
        QTest::newRow("same large content") << big << big << true;
        QTest::newRow("one byte differs") << QByteArray("abc") << QByteArray("abd") << false;
        QTest::newRow("differs in the second chunk") << big << bigChangedInSecondChunk << false;
        QTest::newRow("differs in the last byte") << big << bigChangedLate << false;
        // The first three bytes are equal, so only the length tells the files apart.
        QTest::newRow("prefix") << QByteArray("abc") << QByteArray("abcd") << false;
        QTest::newRow("empty and not empty") << QByteArray() << QByteArray("a") << false;
    }

    void fileEquality()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, equal);
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a"));
        const QString b = dir.filePath(QStringLiteral("b"));
        QVERIFY(writeFile(a, first));
        QVERIFY(writeFile(b, second));
        QCOMPARE(FileSystem::fileEquals(a, b), equal);
        // Asked both ways round, because a shorter first file and a shorter second file can take
        // different paths through a comparison.
        QCOMPARE(FileSystem::fileEquals(b, a), equal);
        QVERIFY(FileSystem::fileEquals(a, a));
        // A file that cannot be read is never equal, even though there is no content that differs.
        QVERIFY(!FileSystem::fileEquals(a, dir.filePath(QStringLiteral("missing"))));
    }

    // Replacing rename

    void renameReplacesReadOnlyTarget()
    {
        QTemporaryDir dir;
        const QString fromFolder = dir.filePath(QStringLiteral("from"));
        const QString toFolder = dir.filePath(QStringLiteral("to"));
        const QString origin = fromFolder + QStringLiteral("/.download.tmp");
        const QString destination = toFolder + QStringLiteral("/file.txt");
        QVERIFY(writeFile(origin, "new content"));
        QVERIFY(writeFile(destination, "old"));
        // The mode of the file being replaced does not matter to a rename; write permission on the
        // folders does.
        QVERIFY(setMode(destination, 0444));
        // This is the real obstacle: taking a name out of a folder needs write permission on it.
        // It comes after the origin was written, as a read-only folder accepts no new entries.
        QVERIFY(setMode(fromFolder, 0555));

        QString error;
        QVERIFY2(FileSystem::uncheckedRenameReplace(origin, destination, &error), qPrintable(error));
        // The message stays empty on success, so callers may take a text as a sign of failure.
        QVERIFY(error.isEmpty());
        QCOMPARE(readFile(destination), QByteArray("new content"));
        QVERIFY(!QFileInfo::exists(origin));
        // The origin's folder went back to read-only.
        QCOMPARE(modeOf(fromFolder), 0555);
        setMode(fromFolder, 0755);
    }

    void renameOfMissingOriginFails()
    {
        QTemporaryDir dir;
        const QString destination = dir.filePath(QStringLiteral("kept"));
        QVERIFY(writeFile(destination, "kept"));
        QString error;
        QVERIFY(!FileSystem::uncheckedRenameReplace(dir.filePath(QStringLiteral("missing")), destination, &error));
        QVERIFY(!error.isEmpty());
        // The old file must survive a failed replacement, so it may not be deleted before the new
        // one is known to be there.
        QCOMPARE(readFile(destination), QByteArray("kept"));
    }

    void renameAcrossFileSystems_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file is copied, synced and its origin removed") << false;
        QTest::newRow("folder is refused and kept") << true;
    }

    // A rename cannot cross file systems, so the helper has to copy instead. It does so for a file
    // and refuses a folder, and in either case there must be no half-finished state.
    void renameAcrossFileSystems()
    {
        QFETCH(bool, folder);
        // An absolute template puts the folder in /dev/shm rather than in the usual place for
        // temporary files; the X characters are replaced by a unique ending.
        QTemporaryDir memoryDir(QStringLiteral("/dev/shm/testsyncfs-XXXXXX"));
        QTemporaryDir diskDir;
        if (!memoryDir.isValid()) {
            QSKIP("no second file system (/dev/shm) to move across");
        }
        struct stat a = {}, b = {};
        ::stat(QFile::encodeName(memoryDir.path()).constData(), &a);
        ::stat(QFile::encodeName(diskDir.path()).constData(), &b);
        // Equal device numbers mean one file system, where a plain rename would succeed and the
        // copying would go untested.
        if (a.st_dev == b.st_dev) {
            QSKIP("/dev/shm and the temporary folder share one file system here");
        }

        const QString origin = memoryDir.filePath(QStringLiteral("moved"));
        const QString destination = diskDir.filePath(QStringLiteral("final"));
        // The destination exists in both rows: the file row has to replace its content, the folder
        // row has to keep it.
        QVERIFY(writeFile(destination, "old"));
        if (folder) {
            // writeFile makes the parent folders, and so the origin itself becomes a folder here.
            QVERIFY(writeFile(origin + QStringLiteral("/inner"), "inner"));
        } else {
            // 3145733 bytes, three mebibytes and 5 more, so a copy made in larger blocks has to
            // deal with a short last one.
            QVERIFY(writeFile(origin, QByteArray(3 * 1024 * 1024 + 5, 'm')));
            QVERIFY(setMode(origin, 0640));
            // Set last, because writing the content would move the time to the present. This time
            // and the mode 0640 are unlikely for a freshly made file, so finding them on the
            // destination shows that they were carried over.
            QVERIFY(FileSystem::setModTime(origin, 1600000000));
        }

        QString error;
        const bool ok = FileSystem::uncheckedRenameReplace(origin, destination, &error);
        if (folder) {
            QVERIFY(!ok);
            QVERIFY(!error.isEmpty());
            QCOMPARE(readFile(origin + QStringLiteral("/inner")), QByteArray("inner"));
            QCOMPARE(readFile(destination), QByteArray("old"));
        } else {
            QVERIFY2(ok, qPrintable(error));
            QVERIFY(!QFileInfo::exists(origin));
            QCOMPARE(readFile(destination), QByteArray(3 * 1024 * 1024 + 5, 'm'));
            QCOMPARE(modeOf(destination), 0640);
            QCOMPARE(FileSystem::getModTime(destination), qint64(1600000000));
        }
        // No helper file is left beside the destination.
        QCOMPARE(QDir(diskDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("final") });
    }

    // Recursive removal

    void removesTreeWithReadOnlyFolders()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("root"));
        QVERIFY(writeFile(root + QStringLiteral("/a.txt"), "a"));
        QVERIFY(writeFile(root + QStringLiteral("/.hidden"), "h"));
        QVERIFY(writeFile(root + QStringLiteral("/sub/b.txt"), "b"));
        QVERIFY(writeFile(root + QStringLiteral("/sub/deeper/c.txt"), "c"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/sub/empty")));
        // The link points at nothing, so a check that follows links would call it missing. It
        // still has to be found and removed, or its folder could not go.
        QVERIFY(QFile::link(QStringLiteral("nowhere"), root + QStringLiteral("/dangling")));
        // Done after all the content is in place, since nothing can be added to a 0555 folder. The
        // empty string stands for the root of the tree itself.
        for (const auto &folder :
            { QStringLiteral("/sub/deeper"), QStringLiteral("/sub/empty"), QStringLiteral("/sub"), QString() }) {
            QVERIFY(setMode(root + folder, 0555));
        }

        const Removal r = removeTree(root);
        QVERIFY(r.result);
        QVERIFY(!QFileInfo::exists(root));
        QVERIFY(r.errors.isEmpty());
        QVERIFY(r.failed.isEmpty());
        QStringList expected { root + QStringLiteral("/a.txt"), root + QStringLiteral("/.hidden"),
            root + QStringLiteral("/dangling"), root + QStringLiteral("/sub/b.txt"),
            root + QStringLiteral("/sub/deeper/c.txt"), root + QStringLiteral("/sub/deeper/"),
            root + QStringLiteral("/sub/empty/"), root + QStringLiteral("/sub/"), root + QStringLiteral("/") };
        QStringList deleted = r.deleted;
        // The order in which a folder lists its entries is not fixed, so the set is compared in
        // sorted form and the order that matters is checked separately below.
        deleted.sort();
        expected.sort();
        QCOMPARE(deleted, expected);
        // Every folder is reported after its content.
        QCOMPARE(r.deleted.last(), root + QStringLiteral("/"));
        // indexOf gives -1 for an absent entry, which could satisfy a comparison by accident; the
        // full comparison above has already shown that all of these are present.
        QVERIFY(r.deleted.indexOf(root + QStringLiteral("/sub/"))
            > r.deleted.indexOf(root + QStringLiteral("/sub/deeper/")));
        QVERIFY(r.deleted.indexOf(root + QStringLiteral("/sub/deeper/"))
            > r.deleted.indexOf(root + QStringLiteral("/sub/deeper/c.txt")));
    }

    void removesEmptyFolderOnce()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("empty"));
        QVERIFY(QDir().mkdir(root));
        const Removal r = removeTree(root);
        QVERIFY(r.result);
        // An empty folder gets a single report and not one as an entry and another as the root.
        QCOMPARE(r.deleted, QStringList { root + QStringLiteral("/") });
        QVERIFY(!QFileInfo::exists(root));
    }

    // A link to a folder outside is removed as the link, wherever it is in the tree and also when it is the
    // path given; nothing of what it points at is touched, not even its mode.
    void linkToOutsideFolderLeavesTarget_data()
    {
        QTest::addColumn<QString>("linkPath"); // below the temporary folder
        QTest::addColumn<QString>("removed"); // the path given to the removal
        QTest::addColumn<bool>("rootStays"); // whether "root" is still there afterwards
        QTest::newRow("a link in the tree") << u"root/link"_s << u"root"_s << false;
        QTest::newRow("a link deep down") << u"root/a/b/link"_s << u"root"_s << false;
        QTest::newRow("the link given") << u"root/link"_s << u"root/link"_s << true;
        // With the slash the system would resolve the path to the folder behind the link, so the
        // slash must be dropped before the entry is examined or removed.
        QTest::newRow("the link given with a slash") << u"root/link"_s << u"root/link/"_s << true;
        QTest::newRow("a tree that is a link") << u"root"_s << u"root"_s << false;
    }

    void linkToOutsideFolderLeavesTarget()
    {
        QFETCH(QString, linkPath);
        QFETCH(QString, removed);
        QFETCH(bool, rootStays);
        QTemporaryDir dir;
        const QString outside = dir.filePath(QStringLiteral("outside"));
        QVERIFY(writeFile(outside + QStringLiteral("/precious.txt"), "keep"));
        QVERIFY(writeFile(outside + QStringLiteral("/inner/deeper.txt"), "keep too"));
        // Removal makes read-only folders writable on its way. With the target at 0555, even a
        // mode change that deletes nothing would be noticed.
        QVERIFY(setMode(outside, 0555));
        const QString link = dir.filePath(linkPath);
        // Makes only the folders above the link; for "root/a/b/link" that is root/a/b, and for
        // "root" it is the temporary folder, which exists already.
        QVERIFY(QDir().mkpath(QFileInfo(link).path()));
        QVERIFY(QFile::link(outside, link));

        const Removal r = removeTree(dir.filePath(removed));
        // The mode is noted first and then opened up before any check can leave the test;
        // otherwise the temporary folder could not delete the files in outside.
        const auto outsideMode = modeOf(outside);
        setMode(outside, 0755);
        QCOMPARE(outsideMode, 0555);
        QVERIFY(r.result);
        QVERIFY(r.errors.isEmpty());
        // Asks about the link itself. An exists() on the link would follow it and depend on the
        // target.
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo::exists(dir.filePath(QStringLiteral("root"))), rootStays);
        QCOMPARE(readFile(outside + QStringLiteral("/precious.txt")), QByteArray("keep"));
        QCOMPARE(readFile(outside + QStringLiteral("/inner/deeper.txt")), QByteArray("keep too"));
        // link has no trailing slash, so this also shows that it was reported as a file and not as
        // a folder, even when the path was given with a slash.
        QVERIFY(r.deleted.contains(link));
        // A report below the link would mean that the removal had gone through it into the outside
        // folder.
        for (const auto &deleted : r.deleted) {
            QVERIFY2(!deleted.startsWith(link + u'/'), qPrintable(deleted));
        }
    }

    void undeletableFileStopsOnlyItsFolders()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("root"));
        const QString stuck = root + QStringLiteral("/sub/stuck.txt");
        QVERIFY(writeFile(stuck, "stuck"));
        QVERIFY(writeFile(root + QStringLiteral("/sub/other.txt"), "o"));
        QVERIFY(writeFile(root + QStringLiteral("/sibling/s.txt"), "s"));
        QVERIFY(writeFile(root + QStringLiteral("/top.txt"), "t"));
        // Declared after dir and therefore destroyed before it: the flag is cleared first, and
        // then the temporary folder can be deleted.
        Immutable immutable(stuck);
        if (!immutable.isSet()) {
            QSKIP("this file system or process cannot set the immutable attribute, so no file is undeletable");
        }

        const Removal r = removeTree(root);
        QVERIFY(!r.result);
        // One stuck file gives one error. The folders sub and root cannot go either, but they add
        // no errors of their own.
        QCOMPARE(r.errors.size(), 1);
        QVERIFY2(r.errors.first().startsWith(QStringLiteral("Error removing \"%1\": ").arg(stuck)),
            qPrintable(r.errors.first()));
        // Something has to follow the fixed beginning, so the message also carries a reason.
        QVERIFY(r.errors.first().size() > QStringLiteral("Error removing \"%1\": ").arg(stuck).size());
        // Only the entry that could not be deleted is reported as failed, not the folders that
        // stay because of it.
        QCOMPARE(r.failed, QStringList { stuck });

        // Everything else is gone; the file and the folders holding it stay.
        QVERIFY(QFileInfo::exists(stuck));
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("sub") });
        QCOMPARE(QDir(root + QStringLiteral("/sub")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("stuck.txt") });
        QVERIFY(!r.deleted.contains(root + QStringLiteral("/")));
        QVERIFY(r.deleted.contains(root + QStringLiteral("/sibling/")));
    }

    void deleteFunctionReplacesFileRemoval()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("root"));
        QVERIFY(writeFile(root + QStringLiteral("/a"), "a"));
        QVERIFY(writeFile(root + QStringLiteral("/sub/b"), "b"));
        QVERIFY(writeFile(root + QStringLiteral("/sub/refused"), "r"));

        QStringList asked;
        const QString trash = dir.filePath(QStringLiteral("trash"));
        QVERIFY(QDir().mkdir(trash));
        // A delete function returns whether the file is gone and puts the reason for a refusal
        // into error, which then ends up in the reported message.
        const Removal r = removeTree(root, [&](const QString &path, QString *error) {
            asked.append(path);
            if (path.endsWith(QLatin1String("refused"))) {
                *error = QStringLiteral("kept on purpose");
                return false;
            }
            // Moves instead of deleting, as a recycle bin would.
            return QFile::rename(path, trash + QLatin1Char('/') + QFileInfo(path).fileName());
        });
        QVERIFY(!r.result);
        asked.sort();
        // Only files are passed to the function, never the folders a or sub are in, and the
        // refusal does not stop the others from being asked about.
        QCOMPARE(asked,
            (QStringList {
                root + QStringLiteral("/a"), root + QStringLiteral("/sub/b"), root + QStringLiteral("/sub/refused") }));
        QCOMPARE(
            r.errors, QStringList { QStringLiteral("Error removing \"%1/sub/refused\": kept on purpose").arg(root) });
        // The file is in the trash with its content, so it went through the function and was not
        // deleted in addition.
        QCOMPARE(readFile(trash + QStringLiteral("/b")), QByteArray("b"));
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/sub/refused")));

        // Once nothing is refused, the function still removes the folders itself.
        const Removal again = removeTree(root, [&](const QString &path, QString *) { return QFile::remove(path); });
        QVERIFY(again.result);
        QVERIFY(!QFileInfo::exists(root));
    }

    void vanishedFolderCountsAsRemoved()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("root"));
        QVERIFY(writeFile(root + QStringLiteral("/only"), "x"));
        // The last file's removal takes its folder along, as another process might.
        const Removal r = removeTree(
            root, [&](const QString &path, QString *) { return QFile::remove(path) && QDir().rmdir(root); });
        // When the removal comes to root, the folder is already gone. That is the wanted result,
        // so it counts as deleted and is reported like any other.
        QVERIFY(r.result);
        QVERIFY(r.errors.isEmpty());
        QCOMPARE(r.deleted, (QStringList { root + QStringLiteral("/only"), root + QStringLiteral("/") }));
    }

    void removalWithoutCallbacks()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("root"));
        QVERIFY(writeFile(root + QStringLiteral("/sub/file"), "x"));
        // Both callbacks, the error list and the delete function may be left out.
        QVERIFY(FileSystem::removeRecursively(root));
        QVERIFY(!QFileInfo::exists(root));
    }

    // Lock files

    void lockFilePattern_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("office temp") << QStringLiteral("/docs/~$report.docx") << QStringLiteral("~$");
        QTest::newRow("office lock with hash")
            << QStringLiteral("/docs/.~lock.report.odt#") << QStringLiteral(".~lock.");
        QTest::newRow("office lock relative") << QStringLiteral(".~lock.sheet.xlsx#") << QStringLiteral(".~lock.");
        // The prefix stands in the folder's name, so only the last part of the path may be
        // examined.
        QTest::newRow("prefix only counts in the name") << QStringLiteral("/~$docs/report.docx") << QString();
        // The name fits both "~$" at the start and "~lock~" at the end; the prefix is tested first
        // and is the one returned.
        QTest::newRow("prefix wins over affinity") << QStringLiteral("/d/~$photo~lock~") << QStringLiteral("~$");
        QTest::newRow("affinity") << QStringLiteral("/d/photo.afphoto~lock~") << QStringLiteral("~lock~");
        QTest::newRow("affinity is case-sensitive") << QStringLiteral("/d/photo.afphoto~LOCK~") << QString();
        QTest::newRow("autocad dwl") << QStringLiteral("/d/plan.dwl") << QStringLiteral(".dwl");
        // Matching ignores case here, unlike the "~lock~" ending above, and the result is the
        // pattern in its own lower-case spelling rather than the text from the path.
        QTest::newRow("autocad dwl2 in capitals") << QStringLiteral("/d/PLAN.DWL2") << QStringLiteral(".dwl2");
        QTest::newRow("indesign") << QStringLiteral("/d/~layout~abc(.idlk") << QStringLiteral(".idlk");
        QTest::newRow("premiere in capitals") << QStringLiteral("/d/Name.PRLOCK") << QStringLiteral(".prlock");
        QTest::newRow("document itself") << QStringLiteral("/d/report.docx") << QString();
        QTest::newRow("drawing itself") << QStringLiteral("/d/plan.dwg") << QString();
        // The slash at the end is skipped; without that the name would be empty and nothing could
        // match.
        QTest::newRow("trailing slash") << QStringLiteral("/d/~$x.docx/") << QStringLiteral("~$");
        QTest::newRow("only a slash") << QStringLiteral("/") << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void lockFilePattern()
    {
        QFETCH(QString, path);
        QFETCH(QString, pattern);
        // An empty result means that the path is no lock file. Otherwise the pattern is what
        // lockFileTargetFilePath takes as its second argument.
        QCOMPARE(FileSystem::filePathLockFilePatternMatch(path), pattern);
    }

    void documentExtensions_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("office");
        QTest::addColumn<bool>("adobe");
        QTest::addColumn<bool>("autocad");
        QTest::addColumn<bool>("affinity");
        QTest::newRow("docx") << QStringLiteral("/a/report.docx") << true << false << false << false;
        QTest::newRow("odp") << QStringLiteral("/a/talk.odp") << true << false << false << false;
        // This group is compared with regard to case, while the capitals in the other three groups
        // are accepted.
        QTest::newRow("office in capitals") << QStringLiteral("/a/REPORT.DOCX") << false << false << false << false;
        QTest::newRow("indd in capitals") << QStringLiteral("/a/LAYOUT.INDD") << false << true << false << false;
        QTest::newRow("icml") << QStringLiteral("/a/story.icml") << false << true << false << false;
        QTest::newRow("prproj") << QStringLiteral("/a/cut.prproj") << false << true << false << false;
        QTest::newRow("dwg in capitals") << QStringLiteral("/a/PLAN.DWG") << false << false << true << false;
        QTest::newRow("afphoto in capitals") << QStringLiteral("/a/PHOTO.AFPHOTO") << false << false << false << true;
        QTest::newRow("af") << QStringLiteral("/a/x.af") << false << false << false << true;
        // The name equals an extension but has no dot, so it has none.
        QTest::newRow("no extension") << QStringLiteral("/a/docx") << false << false << false << false;
        QTest::newRow("lock file is no document") << QStringLiteral("/a/plan.dwl") << false << false << false << false;
    }

    void documentExtensions()
    {
        QFETCH(QString, path);
        QFETCH(bool, office);
        QFETCH(bool, adobe);
        QFETCH(bool, autocad);
        QFETCH(bool, affinity);
        QCOMPARE(FileSystem::isMatchingOfficeFileExtension(path), office);
        QCOMPARE(FileSystem::isMatchingAdobeDocumentExtension(path), adobe);
        QCOMPARE(FileSystem::isMatchingAutoCADDocumentExtension(path), autocad);
        QCOMPARE(FileSystem::isMatchingAffinityDocumentExtension(path), affinity);
    }

    // The files are what lies in the folder when the lookup runs, and lockFile is the name asked
    // about, present or not. An empty document means that none is found, and the type is unset in
    // those rows.
    void lockFileTarget_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("lockFile");
        QTest::addColumn<QString>("document");
        QTest::addColumn<int>("type");
        const int unset = int(FileLockingInfo::Type::Unset);
        const int locked = int(FileLockingInfo::Type::Locked);
        const int unlocked = int(FileLockingInfo::Type::Unlocked);

        // A lock file that is not among the files has been removed.
        QTest::newRow("office temp, open")
            << QStringList { QStringLiteral("~$report.docx"), QStringLiteral("report.docx") }
            << QStringLiteral("~$report.docx") << QStringLiteral("report.docx") << locked;
        QTest::newRow("office temp, released")
            << QStringList { QStringLiteral("report.docx") } << QStringLiteral("~$report.docx")
            << QStringLiteral("report.docx") << unlocked;
        QTest::newRow("office lock with hash")
            << QStringList { QStringLiteral(".~lock.report.odt#"), QStringLiteral("report.odt") }
            << QStringLiteral(".~lock.report.odt#") << QStringLiteral("report.odt") << locked;
        // The two leading letters of the document's name are replaced by "~$" here: "report"
        // becomes "~$port". The lookup therefore has to accept a document whose name merely ends
        // in what follows the prefix.
        QTest::newRow("shortened office name")
            << QStringList { QStringLiteral("~$port.docx"), QStringLiteral("report.docx") }
            << QStringLiteral("~$port.docx") << QStringLiteral("report.docx") << locked;
        // The second file holds the wanted name as well, but it is a lock file itself and may not
        // be taken for the document.
        QTest::newRow("other lock files are no documents")
            << QStringList { QStringLiteral("~$report.docx"), QStringLiteral(".~lock.report.docx#") }
            << QStringLiteral("~$report.docx") << QString() << unset;
        QTest::newRow("hidden office document is not found")
            << QStringList { QStringLiteral("~$.report.docx"), QStringLiteral(".report.docx") }
            << QStringLiteral("~$.report.docx") << QString() << unset;
        QTest::newRow("office name without a dot")
            << QStringList { QStringLiteral("~$report"), QStringLiteral("report") } << QStringLiteral("~$report")
            << QString() << unset;
        QTest::newRow("affinity, open") << QStringList { QStringLiteral("photo.afphoto~lock~"),
            QStringLiteral("photo.afphoto") }
                                        << QStringLiteral("photo.afphoto~lock~") << QStringLiteral("photo.afphoto")
                                        << locked;
        QTest::newRow("affinity, released")
            << QStringList { QStringLiteral("photo.afphoto") } << QStringLiteral("photo.afphoto~lock~")
            << QStringLiteral("photo.afphoto") << unlocked;
        QTest::newRow("affinity without document") << QStringList { QStringLiteral("photo.afphoto~lock~") }
                                                   << QStringLiteral("photo.afphoto~lock~") << QString() << unset;
        // The pattern found for this name is "~$", yet the document is found by cutting off
        // "~lock~", which leaves "~$doc". The ending therefore has to be tried before the pattern
        // is used.
        QTest::newRow("affinity test comes first")
            << QStringList { QStringLiteral("~$doc~lock~"), QStringLiteral("~$doc") } << QStringLiteral("~$doc~lock~")
            << QStringLiteral("~$doc") << locked;
        QTest::newRow("autocad, open") << QStringList { QStringLiteral("plan.dwl"), QStringLiteral("plan.dwg") }
                                       << QStringLiteral("plan.dwl") << QStringLiteral("plan.dwg") << locked;
        // The lock file asked about is gone, but plan.dwl2 still holds the drawing. The path is
        // known, while the type stays unset: neither a new lock nor a release. Only when both are
        // gone, as in the next row, is the drawing unlocked.
        QTest::newRow("autocad, other lock remains")
            << QStringList { QStringLiteral("plan.dwl2"), QStringLiteral("plan.dwg") } << QStringLiteral("plan.dwl")
            << QStringLiteral("plan.dwg") << unset;
        QTest::newRow("autocad, both locks gone")
            << QStringList { QStringLiteral("plan.dwg") } << QStringLiteral("plan.dwl2") << QStringLiteral("plan.dwg")
            << unlocked;
        QTest::newRow("autocad without drawing")
            << QStringList { QStringLiteral("plan.dwl") } << QStringLiteral("plan.dwl") << QString() << unset;
        // The document's name stands between the two tildes: "~layout~x1(.idlk" gives "layout", to
        // which the possible extensions are added.
        QTest::newRow("indesign, open") << QStringList { QStringLiteral("~layout~x1(.idlk"),
            QStringLiteral("layout.indd") }
                                        << QStringLiteral("~layout~x1(.idlk") << QStringLiteral("layout.indd")
                                        << locked;
        // No story.indd exists, so the next extension is tried and story.icml is found. The lock
        // file is not in the folder, hence unlocked.
        QTest::newRow("indesign, second extension")
            << QStringList { QStringLiteral("story.icml") } << QStringLiteral("~story~(.idlk")
            << QStringLiteral("story.icml") << unlocked;
        // Without the opening parenthesis the name does not have the expected form, and no
        // document is looked for although layout.indd exists.
        QTest::newRow("indesign without parenthesis")
            << QStringList { QStringLiteral("~layout~x1.idlk"), QStringLiteral("layout.indd") }
            << QStringLiteral("~layout~x1.idlk") << QString() << unset;
        QTest::newRow("premiere") << QStringList { QStringLiteral("cut.prlock"), QStringLiteral("cut.prproj") }
                                  << QStringLiteral("cut.prlock") << QStringLiteral("cut.prproj") << locked;
        // The pattern is recognised in capitals, as lockFilePattern shows, but the step from lock
        // file to document does not ignore case and finds nothing.
        QTest::newRow("premiere in capitals")
            << QStringList { QStringLiteral("Name.PRLOCK"), QStringLiteral("Name.prproj") }
            << QStringLiteral("Name.PRLOCK") << QString() << unset;
    }

    void lockFileTarget()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, lockFile);
        QFETCH(QString, document);
        QFETCH(int, type);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("docs"));
        QVERIFY(QDir().mkdir(folder));
        for (const auto &name : files) {
            // The files must really exist, since the answer depends on what is on the disk; their
            // content plays no part.
            QVERIFY(writeFile(folder + QLatin1Char('/') + name, "x"));
        }

        const QString lockPath = folder + QLatin1Char('/') + lockFile;
        const auto info
            = FileSystem::lockFileTargetFilePath(lockPath, FileSystem::filePathLockFilePatternMatch(lockPath));
        // A found document comes back as a full path in the folder of the lock file, not as a bare
        // name.
        QCOMPARE(info.path, document.isEmpty() ? QString() : folder + QLatin1Char('/') + document);
        QCOMPARE(int(info.type), type);
    }

    void findsLockFilesInFolder()
    {
        QTemporaryDir dir;
        const QStringList lockFiles { QStringLiteral("~$report.docx"), QStringLiteral(".~lock.talk.odp#"),
            QStringLiteral("plan.dwl"), QStringLiteral("cut.prlock"), QStringLiteral("photo.afphoto~lock~") };
        for (const auto &name : lockFiles
                + QStringList {
                    QStringLiteral("report.docx"), QStringLiteral(".hidden"), QStringLiteral("plan.dwg") }) {
            QVERIFY(writeFile(dir.filePath(name), "x"));
        }
        // A folder whose name looks like that of a lock file must not appear among the results.
        QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("~$folder.docx"))));

        QStringList found = FileSystem::findAllLockFilesInDir(dir.path());
        // Sorted on both sides, so the test does not depend on the order of the listing.
        found.sort();
        QStringList expected;
        for (const auto &name : lockFiles) {
            expected.append(dir.filePath(name));
        }
        expected.sort();
        QCOMPARE(found, expected);
        QVERIFY(FileSystem::findAllLockFilesInDir(dir.filePath(QStringLiteral("missing"))).isEmpty());
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The include below it brings
// in the generated meta-object code, which has to be compiled here because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(TestSyncFileSystem)
#include "testsyncfilesystem.moc"
