// Handles, processes holding files, error texts, file-time counts, the folder links of the file manager and the
// mount table.

#include "favlinks.h"
#include "handle.h"
#include "messagelogtestutils.h"
#include "mounttable.h"
#include "sidebarlinks.h"
#include "systemutility.h"
#include "testpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace Quarn;
using namespace Quarn::Utility;

namespace {

// A second process that opens a file and, as asked, locks it, until it is let go.
class FileHolder
{
public:
    // The mode "open" takes no lock. The shared modes open the file read-only, while the exclusive
    // ones use 'r+b', because an exclusive record lock needs a descriptor open for writing.
    FileHolder(const QString &path, const QString &how)
    {
        // The report is printed after the lock calls have returned, so a line from the child
        // proves the lock is in place. The flush is needed because stdout is a pipe here and would
        // otherwise be buffered. Reading stdin then blocks until end of file, which keeps the file
        // open and the lock held. 'posix-range' locks one byte, at offset 10.
        static const char script[] = R"(
import fcntl, os, sys
path, how = sys.argv[1], sys.argv[2]
f = open(path, 'rb' if how in ('open', 'posix-read', 'flock-shared') else 'r+b')
if how == 'posix-read': fcntl.lockf(f, fcntl.LOCK_SH)
if how == 'posix-write': fcntl.lockf(f, fcntl.LOCK_EX)
if how == 'posix-range': fcntl.lockf(f, fcntl.LOCK_EX, 1, 10)
if how == 'flock-shared': fcntl.flock(f, fcntl.LOCK_SH)
if how == 'flock-exclusive': fcntl.flock(f, fcntl.LOCK_EX)
print(os.getpid(), os.path.basename(os.path.realpath('/proc/self/exe')), flush=True)
sys.stdin.read()
)";
        _process.start(TestPaths::python(), { QStringLiteral("-c"), QString::fromLatin1(script), path, how });
    }
    // Lets the child go when a failed check returns early from a test, since the explicit
    // release() call is then skipped.
    ~FileHolder() { release(); }

    // Waits for the child to report that it holds the file.
    bool waitUntilHolding()
    {
        // Output may arrive in pieces, so the loop goes on until a whole line is buffered. It
        // gives up when nothing comes for 30 seconds or the child ends without a report.
        while (!_process.canReadLine()) {
            if (!_process.waitForReadyRead(30000))
                return false;
        }
        // The line has the form "1234 python3": process id, blank, executable name. A name that
        // itself holds a blank would give more than two words and count as failure.
        const QList<QByteArray> words = _process.readLine().trimmed().split(' ');
        if (words.size() != 2)
            return false;
        // toUInt() returns 0 for text that is no number, so the test against 0 at the end catches
        // a malformed report.
        pid = words.at(0).toUInt();
        executableName = QString::fromLocal8Bit(words.at(1));
        return pid != 0;
    }

    void release()
    {
        // Makes a second call harmless: tests release the holder themselves and the destructor
        // calls this again.
        if (_process.state() == QProcess::NotRunning)
            return;
        // Closing the child's stdin ends its blocking read, so the script runs out, and its exit
        // closes the file and drops the locks.
        _process.closeWriteChannel();
        if (!_process.waitForFinished(30000))
            _process.kill();
        // After kill() this waits for the child to be gone, so callers don't go on to look at the
        // file while it is still held. If the child had already finished, it returns at once.
        _process.waitForFinished();
    }

    // Stays 0 until waitUntilHolding() has read the child's report; the same call fills in the
    // name below.
    quint32 pid = 0;
    QString executableName;

private:
    QProcess _process;
};

bool isOpenDescriptor(int fd)
{
    // F_GETFD changes nothing and fails with EBADF for a number that is not open. Descriptor
    // numbers are reused, so the answer is meaningful just as long as nothing else has been opened
    // since the close.
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// The marker keeps a file that can't be opened apart from an empty one, so comparing with an empty
// array also proves that the file exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Replaces earlier content. The file is closed on return, so the code under test sees all of it
// and this process no longer counts as a holder. A failed open is not reported here and shows up
// in the caller's later checks.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase() first, and repeats
// a slot for the rows of its _data partner. The tests of the folder links share one bookmarks file
// below _home, so what one leaves there is seen by the next.
class TestPlatform : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;

    // Must agree with the XDG_CONFIG_HOME that initTestCase() sets, as the code under test finds
    // the same file through that variable.
    QString bookmarksFile() const { return _home.filePath(QStringLiteral("config/gtk-3.0/bookmarks")); }
    // Builds the encoded URL, one blank and the label, without a line end, which callers add.
    // Blanks in the folder become %20, so the first blank in the line ends the URL.
    QByteArray bookmarkLine(const QString &folder, const QString &name) const
    {
        return QUrl::fromLocalFile(folder).toEncoded() + ' ' + name.toUtf8();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_home.isValid());
        // The links folder is looked up once per process: point it here before anything asks.
        qputenv("XDG_CONFIG_HOME", _home.filePath(QStringLiteral("config")).toUtf8());
        // The expected error texts are the English ones. QCoreApplication takes the locale from
        // the environment when it is constructed, before this slot runs, so the messages are set
        // back here.
        std::setlocale(LC_MESSAGES, "C");
    }

    // --- mount table

    // The mount that holds a path: the longest mount point above it, of several at one point the one on top.
    void mountOfAPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("type");
        QTest::newRow("the root file system") << "/usr/lib"
                                              << "ext4";
        QTest::newRow("a mount point itself") << "/home"
                                              << "btrfs";
        QTest::newRow("below a mount point") << "/home/alice/Sync"
                                             << "btrfs";
        // "/home" is a prefix of the text but not a parent folder, so a match has to end at a
        // slash or at the end of the path. The root entry wins here.
        QTest::newRow("a name that merely begins like one") << "/homework"
                                                            << "ext4";
        // Three entries lie above this path: "/", "/home" and "/home/alice/net". The longest
        // decides.
        QTest::newRow("deeper mount") << "/home/alice/net/share"
                                      << "nfs4";
        QTest::newRow("the last of two at one point") << "/media/usb/file"
                                                      << "fuse.sshfs";
        QTest::newRow("a blank in the mount point") << "/mnt/my disk/x"
                                                    << "xfs";
    }

    void mountOfAPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, type);
        // The order matters for the two "/media/usb" entries: the later one covers the earlier, so
        // sshfs is expected and not vfat.
        const QList<MountTable::Entry> table { { QStringLiteral("/"), QStringLiteral("ext4") },
            { QStringLiteral("/home"), QStringLiteral("btrfs") },
            { QStringLiteral("/home/alice/net"), QStringLiteral("nfs4") },
            { QStringLiteral("/media/usb"), QStringLiteral("vfat") },
            { QStringLiteral("/media/usb"), QStringLiteral("fuse.sshfs") },
            { QStringLiteral("/mnt/my disk"), QStringLiteral("xfs") } };
        const auto mount = MountTable::mountOf(path, table);
        QVERIFY(mount);
        QCOMPARE(mount->type, type);
        // With an empty table not even the root matches, and the result tests as false.
        QVERIFY(!MountTable::mountOf(QStringLiteral("/x"), {}));
    }

    // This process's own table: the root and /proc are mounted.
    void mountTableOfThisProcess()
    {
        const auto table = MountTable::entries();
        QVERIFY(!table.isEmpty());
        const auto root = MountTable::mountOf(QStringLiteral("/"), table);
        // QVERIFY leaves the function on failure, so the dereferences below are reached with an
        // entry found.
        QVERIFY(root);
        QCOMPARE(root->mountPoint, QStringLiteral("/"));
        QVERIFY(!root->type.isEmpty());
        const auto proc = MountTable::mountOf(QStringLiteral("/proc/self"), table);
        QVERIFY(proc);
        QCOMPARE(proc->type, QStringLiteral("proc"));
    }

    // --- handles

    void handleOwnershipMoves()
    {
        QList<NativeHandle> released;
        // Records the number instead of closing it, so made-up values such as 11 never touch a
        // real descriptor. The list is captured by reference and has to outlive the handles that
        // use the recorder.
        const auto recorder = [&released](NativeHandle handle) { released.append(handle); };
        {
            Handle first(11, recorder);
            Handle second(std::move(first));
            QVERIFY(!first);
            QVERIFY(second);
            QCOMPARE(NativeHandle(second), 11);
            // Moving through a reference makes this a self-move, which must neither release the
            // handle nor lose its value.
            Handle &alias = second;
            second = std::move(alias);
            QCOMPARE(NativeHandle(second), 11);
        }
        // Two Handle objects were destroyed, but the moved-from one held nothing, so 11 is
        // released once.
        QCOMPARE(released, QList<NativeHandle> { 11 });

        released.clear();
        {
            Handle target(1, recorder);
            {
                Handle source(2, recorder);
                // Move assignment swaps the two values instead of releasing the old one: target
                // goes from 1 to 2 and source from 2 to 1. The moved-from source is read below on
                // purpose to show that.
                target = std::move(source);
                QCOMPARE(NativeHandle(target), 2);
                QCOMPARE(NativeHandle(source), 1);
                QVERIFY(released.isEmpty());
            }
            // The old handle went with the source.
            QCOMPARE(released, QList<NativeHandle> { 1 });
        }
        // The extra parentheses keep the preprocessor from taking the comma inside the braces as a
        // separator of macro arguments.
        QCOMPARE(released, (QList<NativeHandle> { 1, 2 }));

        released.clear();
        // 0 is a valid descriptor number, so a handle must not be taken for empty because its
        // value is zero. The second close() has to do nothing, which the single entry in the list
        // shows.
        Handle zero(0, recorder);
        QVERIFY(zero);
        zero.close();
        zero.close();
        QVERIFY(!zero);
        QCOMPARE(released, QList<NativeHandle> { 0 });
    }

    void handleReleasesDescriptors()
    {
        const int owned = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(owned >= 0);
        {
            Handle handle(owned);
        }
        QVERIFY(!isOpenDescriptor(owned));

        // Filled in after default construction, without a deleter of its own.
        int filled = -1;
        {
            Handle handle;
            QVERIFY(!handle);
            // handle() gives a reference to the stored value, so open() writes straight into the
            // object. The default deleter must then close what was put there.
            handle.handle() = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            filled = handle;
            QVERIFY(filled >= 0);
            QVERIFY(handle);
        }
        QVERIFY(!isOpenDescriptor(filled));

        const int viaDeleter = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        HandleDeleter()(viaDeleter);
        QVERIFY(!isOpenDescriptor(viaDeleter));

        // Memory from the C heap goes back there (the address sanitizer checks the pairing).
        std::unique_ptr<char, LocalFreeDeleter> memory(::strdup("system text"));
        // QCOMPARE compares the characters and not the pointers. The block from strdup() is freed
        // by the deleter when the function ends.
        QCOMPARE(memory.get(), "system text");
    }

    // --- error texts, users, times

    void formatsErrors_data()
    {
        QTest::addColumn<qint32>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("success") << 0 << QStringLiteral("WindowsError: 0: Success");
        QTest::newRow("missing") << ENOENT << QStringLiteral("WindowsError: 2: No such file or directory");
        // The number is printed in hexadecimal without a prefix: EACCES is 13, hence "d". The
        // system's own text for unknown codes stays decimal.
        QTest::newRow("hexadecimal") << EACCES << QStringLiteral("WindowsError: d: Permission denied");
        QTest::newRow("negative") << -5 << QStringLiteral("WindowsError: -5: Unknown error -5");
        // The magnitude is 2147483648, hexadecimal 80000000, which does not fit a qint32. Negating
        // the code in its own type would overflow.
        QTest::newRow("smallest") << std::numeric_limits<qint32>::min()
                                  << QStringLiteral("WindowsError: -80000000: Unknown error -2147483648");
    }

    void formatsErrors()
    {
        QFETCH(qint32, code);
        QFETCH(QString, text);
        QCOMPARE(formatWinError(code), text);
    }

    void currentUserOwnsNewFiles()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("mine"));
        writeFile(path, "x");
        const QString owner = QFileInfo(path).owner();
        QVERIFY(!owner.isEmpty());
        QCOMPARE(getCurrentUserName(), owner);
    }

    void canCreateFileInPath_data()
    {
        // The folder is a suffix to the temporary directory, so the empty one means the directory
        // itself. Names that start with "/proc" are taken as absolute paths.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("expected");
        QTest::newRow("writable") << QString() << true;
        QTest::newRow("writable, trailing slash") << QStringLiteral("/") << true;
        QTest::newRow("missing") << QStringLiteral("/missing") << false;
        // Even root cannot create files in the process file system.
        QTest::newRow("read-only file system") << QStringLiteral("/proc") << false;
    }

    void canCreateFileInPath()
    {
        QFETCH(QString, folder);
        QFETCH(bool, expected);
        QTemporaryDir dir;
        const QString path = folder.startsWith(QLatin1String("/proc")) ? folder : dir.path() + folder;
        // The qualifier is needed because this slot has the same name and would hide the function.
        QCOMPARE(Utility::canCreateFileInPath(path), expected);
        // The check must leave nothing behind, hidden files included, even where creating a file
        // succeeded.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void unixTimeToFiletime_data()
    {
        constexpr qint64 max = std::numeric_limits<qint64>::max();
        constexpr qint64 min = std::numeric_limits<qint64>::min();
        QTest::addColumn<qint64>("unixTime");
        QTest::addColumn<qint64>("filetime");
        // A file time counts steps of 100 ns from 1601, which is 11644473600 seconds before the
        // Unix epoch. So the result is (seconds + 11644473600) * 10000000.
        QTest::newRow("epoch") << qint64(0) << qint64(116444736000000000);
        QTest::newRow("one second") << qint64(1) << qint64(116444736010000000);
        QTest::newRow("1601") << qint64(-11644473600) << qint64(0);
        QTest::newRow("2023") << qint64(1700000000) << qint64(133444736000000000);
        // The sum is 922337203685 seconds, or 9223372036850000000 steps, just below the qint64
        // maximum of 9223372036854775807. One more second passes it and the result is held at the
        // maximum.
        QTest::newRow("last that fits") << qint64(910692730085) << qint64(9223372036850000000);
        QTest::newRow("one later") << qint64(910692730086) << max;
        // Here adding the offset would already overflow, before the multiplication, so the limit
        // has to be checked on the input.
        QTest::newRow("largest") << max << max;
        QTest::newRow("smallest") << min << min;
        // Adding the offset leaves -934337203685 seconds. That many steps would lie below the
        // qint64 minimum, so the result is held there.
        QTest::newRow("far past") << qint64(-934337203685 - 11644473600) << min;
    }

    void unixTimeToFiletime()
    {
        QFETCH(qint64, unixTime);
        QFETCH(qint64, filetime);
        // No row expects 42, so a call that writes no result fails. Starting from 0 would let the
        // 1601 row pass unnoticed.
        qint64 result = 42;
        UnixTimeToLargeIntegerFiletime(unixTime, &result);
        QCOMPARE(result, filetime);
    }

    // --- processes and locks

    void namesProcessesKeepingFileOpen()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("held.txt"));
        const QString otherName = dir.filePath(QStringLiteral("hard link"));
        writeFile(path, "content");
        QVERIFY(QFile::link(path, dir.filePath(QStringLiteral("soft"))));
        // link() makes a second directory entry for the same inode, which a comparison of path
        // texts could not connect with the first. It returns 0 on success.
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(otherName).constData()), 0);

        // Nobody holds the file yet, and a missing or empty path gives an empty list as well.
        QVERIFY(queryProcessInfosKeepingFileOpen(path).isEmpty());
        QVERIFY(queryProcessInfosKeepingFileOpen(dir.filePath(QStringLiteral("missing"))).isEmpty());
        QVERIFY(queryProcessInfosKeepingFileOpen(QString()).isEmpty());

        FileHolder holder(path, QStringLiteral("open"));
        QVERIFY(holder.waitUntilHolding());
        // The same file under each of its names.
        for (const auto &name : { path, otherName, dir.filePath(QStringLiteral("soft")) }) {
            const auto processes = queryProcessInfosKeepingFileOpen(name);
            QCOMPARE(processes.size(), 1);
            QCOMPARE(processes.first().processId, holder.pid);
            // Both sides use the name of the real executable. The child resolves /proc/self/exe
            // because the command that started it may be a symbolic link.
            QCOMPARE(processes.first().processName, holder.executableName);
        }

        // This process counts as well.
        QFile own(otherName);
        QVERIFY(own.open(QIODevice::ReadOnly));
        const auto both = queryProcessInfosKeepingFileOpen(path);
        QCOMPARE(both.size(), 2);
        // Searches by process id, so the test relies on no order between the two holders.
        const auto self = std::find_if(both.cbegin(), both.cend(),
            [](const ProcessInfosForOpenFile &info) { return info.processId == QCoreApplication::applicationPid(); });
        QVERIFY(self != both.cend());
        QCOMPARE(self->processName, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        // Must come before the last check, which would otherwise still find this process.
        own.close();

        holder.release();
        QVERIFY(queryProcessInfosKeepingFileOpen(path).isEmpty());
    }

    void seesLocksOfOtherProcesses_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("blocksShared");
        QTest::addColumn<bool>("blocksExclusive");
        QTest::newRow("open without lock") << QStringLiteral("open") << false << false;
        // A shared lock leaves room for other shared users but stands in the way of exclusive use,
        // hence false and true.
        QTest::newRow("shared record lock") << QStringLiteral("posix-read") << false << true;
        QTest::newRow("exclusive record lock") << QStringLiteral("posix-write") << true << true;
        // One locked byte is enough for the whole file to count as locked, even for shared use.
        QTest::newRow("lock of a few bytes") << QStringLiteral("posix-range") << true << true;
        // flock() locks and record locks don't see each other on a local Linux file system, so a
        // check for one kind would miss these rows or the ones above.
        QTest::newRow("shared whole-file lock") << QStringLiteral("flock-shared") << false << true;
        QTest::newRow("exclusive whole-file lock") << QStringLiteral("flock-exclusive") << true << true;
    }

    void seesLocksOfOtherProcesses()
    {
        QFETCH(QString, how);
        QFETCH(bool, blocksShared);
        QFETCH(bool, blocksExclusive);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("locked.bin"));
        // 64 bytes, so that the byte locked by 'posix-range' at offset 10 lies inside the file.
        writeFile(path, QByteArray(64, 'x'));
        QVERIFY(!isFileLockedByOthers(path, true));

        FileHolder holder(path, how);
        QVERIFY(holder.waitUntilHolding());
        QCOMPARE(isFileLockedByOthers(path, false), blocksShared);
        QCOMPARE(isFileLockedByOthers(path, true), blocksExclusive);
        // Asking twice finds the same: the test itself leaves no lock behind.
        QCOMPARE(isFileLockedByOthers(path, true), blocksExclusive);

        holder.release();
        QVERIFY(!isFileLockedByOthers(path, true));
        QVERIFY(!isFileLockedByOthers(dir.filePath(QStringLiteral("missing")), true));
    }

    // --- the file manager's folder links

    void displayNames_data()
    {
        QTest::addColumn<QString>("folderName");
        QTest::addColumn<QString>("displayName");
        QTest::newRow("default") << QStringLiteral("Brelmont") << QStringLiteral("Vorlan");
        QTest::newRow("numbered") << QStringLiteral("Brelmont2") << QStringLiteral("Vorlan2");
        QTest::newRow("dash and number") << QStringLiteral("Brelmont-7") << QStringLiteral("Vorlan7");
        QTest::newRow("suffix without digits") << QStringLiteral("Brelmontfolder") << QStringLiteral("Vorlan");
        // The digits are collected from the end up to the first other character, so "12x34" gives
        // "34" and the rest is dropped.
        QTest::newRow("only the last digits") << QStringLiteral("Brelmont12x34") << QStringLiteral("Vorlan34");
        // Decimal digits of other scripts count too and are kept as written, not turned into 0 to
        // 9.
        QTest::newRow("other decimal digits")
            << QStringLiteral("Brelmont-\u0663\u0664") << QStringLiteral("Vorlan\u0663\u0664");
        // This digit takes two UTF-16 units in a QString. Looking at single QChars would find
        // surrogates and no digit, so the pair has to be read together.
        QTest::newRow("digits beyond 16 bits")
            << QStringLiteral("Brelmont_\U0001D7D9") << QStringLiteral("Vorlan\U0001D7D9");
        QTest::newRow("superscript is no decimal digit")
            << QStringLiteral("Brelmont\u00b2") << QStringLiteral("Vorlan");
        // The prefix is compared with case, and a name without it comes back unchanged, its digits
        // included.
        QTest::newRow("other case") << QStringLiteral("brelmont2") << QStringLiteral("brelmont2");
        QTest::newRow("other folder") << QStringLiteral("Documents") << QStringLiteral("Documents");
    }

    void displayNames()
    {
        QFETCH(QString, folderName);
        QFETCH(QString, displayName);
        MessageLog log;
        QCOMPARE(syncFolderDisplayName(folderName, QStringLiteral("Vorlan")), displayName);
        const bool renamed = folderName.startsWith(QLatin1String("Brelmont"));
        // The message must appear for names left alone and must be absent for names that were
        // changed.
        QCOMPARE(log.all().contains(QLatin1String("Nothings needs to be rename for")), !renamed);
    }

    void folderIconFile_data()
    {
        const QByteArray ours = "[Desktop Entry]\nIcon=vorlan\n";
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QString>("warning");
        QTest::newRow("new") << QByteArray() << QString() << ours << QString();
        QTest::newRow("new with display name") << QByteArray() << QStringLiteral("Vorlan2") << ours << QString();
        // Without a display name an existing file is left as it is and a warning is logged. With
        // one, as in the next row, it is replaced.
        QTest::newRow("existing is kept")
            << QByteArray("[Desktop Entry]\nIcon=mine\n") << QString() << QByteArray("[Desktop Entry]\nIcon=mine\n")
            << QStringLiteral("already exists, not overwriting it");
        QTest::newRow("display name rewrites")
            << QByteArray("[Desktop Entry]\nIcon=old\n") << QStringLiteral("Vorlan") << ours << QString();
        // The explicit length is needed because the data contains zero bytes, at which a plain
        // string would end. The two leading bytes are the byte order mark that identifies the
        // encoding.
        QTest::newRow("UTF-16 LE is kept") << QByteArray("\xff\xfe[\0.\0", 6) << QStringLiteral("Vorlan")
                                           << QByteArray("\xff\xfe[\0.\0", 6) << QStringLiteral("is UTF-16 encoded");
        QTest::newRow("UTF-16 BE is kept") << QByteArray("\xfe\xff\0[", 4) << QStringLiteral("Vorlan")
                                           << QByteArray("\xfe\xff\0[", 4) << QStringLiteral("is UTF-16 encoded");
        // One byte is too short for a byte order mark, so the content is treated like any other
        // and replaced.
        QTest::newRow("one byte is rewritten") << QByteArray("\xff") << QStringLiteral("Vorlan") << ours << QString();
    }

    void folderIconFile()
    {
        QFETCH(QByteArray, existing);
        QFETCH(QString, displayName);
        QFETCH(QByteArray, expected);
        QFETCH(QString, warning);

        QTemporaryDir folder;
        const QString iconFile = folder.filePath(QStringLiteral(".directory"));
        // A null array stands for "no file", unlike an empty one, which would create an empty
        // file.
        if (!existing.isNull())
            writeFile(iconFile, existing);
        MessageLog log;
        setupDesktopIni(folder.path(), displayName);
        QCOMPARE(readAll(iconFile), expected);
        // Rows without an expected warning demand that nothing at all is logged.
        if (warning.isEmpty())
            QCOMPARE(log.count(), 0);
        else
            QVERIFY2(log.all().contains(warning), qPrintable(log.all()));
    }

    void favouriteLinkLifecycle()
    {
        QCOMPARE(systemPathToLinks(), _home.filePath(QStringLiteral("config/gtk-3.0")));
        QVERIFY(QDir().mkpath(QFileInfo(bookmarksFile()).absolutePath()));
        // One line without a label and one whose label contains a blank. Both must come through
        // the following steps byte for byte.
        const QByteArray userLines = "file:///home/u/Music\nfile:///srv/x%20y Work Stuff\n";
        writeFile(bookmarksFile(), userLines);

        QTemporaryDir parent;
        const QString folder = parent.filePath(QStringLiteral("Brelmont2"));
        QVERIFY(QDir().mkpath(folder));
        const QString iconFile = folder + QStringLiteral("/.directory");
        writeFile(iconFile, "[Desktop Entry]\nIcon=mine\n");

        // Setting up leaves the link to the folder manager and the user's icon untouched.
        setupFavLink(folder);
        QCOMPARE(readAll(bookmarksFile()), userLines);
        QCOMPARE(readAll(iconFile), QByteArray("[Desktop Entry]\nIcon=mine\n"));

        // A link as older versions made it is renamed and removed.
        QVERIFY(SidebarLinks::createLink(systemPathToLinks(), QStringLiteral("Brelmont2"), folder));
        // The new link is appended after the user's lines and ends with a line break.
        QCOMPARE(readAll(bookmarksFile()), userLines + bookmarkLine(folder, QStringLiteral("Brelmont2")) + '\n');

        migrateFavLink(folder);
        // The label follows the display name rule, "Brelmont2" to "Vorlan2", while the URL stays
        // the same.
        QCOMPARE(readAll(bookmarksFile()), userLines + bookmarkLine(folder, QStringLiteral("Vorlan2")) + '\n');
        QCOMPARE(readAll(iconFile), QByteArray("[Desktop Entry]\nIcon=vorlan\n"));
        {
            MessageLog log;
            // The renamed link is already there, so the second run reports that and adds no
            // duplicate.
            migrateFavLink(folder);
            QVERIFY(log.all().contains(QLatin1String("New lnk file already exists")));
            QCOMPARE(readAll(bookmarksFile()), userLines + bookmarkLine(folder, QStringLiteral("Vorlan2")) + '\n');
        }

        // Without an icon file the link still goes.
        QVERIFY(QFile::remove(iconFile));
        {
            MessageLog log;
            removeFavLink(folder);
            QVERIFY(log.all().contains(QLatin1String("Remove Desktop.ini from")));
            // This message belongs to a link that could not be removed, so it must be absent here
            // and present in the next block, where the link is already gone.
            QVERIFY(!log.all().contains(QLatin1String("Removing a favorite link from")));
            QCOMPARE(readAll(bookmarksFile()), userLines);
        }
        {
            MessageLog log;
            removeFavLink(folder);
            QVERIFY(log.all().contains(QLatin1String("Removing a favorite link from")));
            QCOMPARE(readAll(bookmarksFile()), userLines);
        }
        // Renaming a link that is not there is reported and adds nothing.
        MessageLog log;
        migrateFavLink(folder);
        QVERIFY(log.all().contains(QLatin1String("renaming")));
        QCOMPARE(readAll(bookmarksFile()), userLines);
    }

    void oddFolderNamesStayOneLink()
    {
        // Clears the lines left by the test before, as the counts below expect an empty start.
        QFile::remove(bookmarksFile());
        QTemporaryDir parent;
        // The blank, the percent sign and the line break could each damage a format of one line
        // per link with a blank as separator.
        const QString name = QStringLiteral("Brelmont 50%\nnew=line 3");
        const QString folder = parent.filePath(name);
        QVERIFY(QDir().mkpath(folder));

        setupFavLink(folder);
        QVERIFY(!QFile::exists(bookmarksFile()));
        // A link of an older version, made under the folder's odd name.
        QVERIFY(SidebarLinks::createLink(systemPathToLinks(), name, folder));
        const QList<QByteArray> lines = readAll(bookmarksFile()).split('\n');
        // Splitting one line that ends in a line break gives two parts, the second empty. A raw
        // line break from the name would give a third.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.last().isEmpty());
        const QByteArray uri = lines.first().left(lines.first().indexOf(' '));
        QCOMPARE(QUrl::fromEncoded(uri).toLocalFile(), folder);
        // In the label the line break has become a blank, while the URL above decodes to the exact
        // folder name.
        QCOMPARE(lines.first().mid(uri.size() + 1), QByteArray("Brelmont 50% new=line 3"));

        migrateFavLink(folder);
        // The name ends in "3", which is the one digit kept; the 50 stands before other
        // characters.
        QCOMPARE(readAll(bookmarksFile()), uri + " Vorlan3\n");
        removeFavLink(folder);
        // The file is still there but empty: a deleted one would read as "<missing>".
        QCOMPARE(readAll(bookmarksFile()), QByteArray());
    }
};

// Creates a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPlatform)
#include "testplatform.moc"
