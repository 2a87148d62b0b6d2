/*
 * Exercises the FileSystem functions and the FileSystemKind table with Qt Test, largely by making
 * real entries in temporary folders, calling the function and then reading mode, content or folder
 * listing back independently. A slot whose name ends in _data fills a table, and the slot of the
 * same name without the ending runs once for each of its rows. Tests that go through path() share
 * one folder for the whole run, so they depend on using names of their own, while tests with a
 * local QTemporaryDir start from an empty folder. The rename fallbacks are driven through a table
 * of replaceable calls, whose static settings have to be reset before each use. Several tests need
 * a second volume or a tmpfs at /dev/shm and skip the part that depends on it when there is none.
 */
#include "filesystembase.h"
#include "filesystemkind.h"
#include "renamenoreplace_unix.h"

#include "checkedcall.h"
#include "filelockholder.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quarn;
using namespace FileLockTest;

namespace {

// Gives the bytes the system calls expect for a path. Callers take constData() of the returned
// temporary directly inside the call, where it lives until the end of the full expression; a
// pointer kept for longer would dangle.
QByteArray enc(const QString &path)
{
    return QFile::encodeName(path);
}

// Creates the file or truncates an existing one. A failing QVERIFY2 marks the test as failed but
// returns only from this helper, so the calling test runs on. The content reaches the disk when f
// is destroyed at the end of the function, so callers can look at the file straight away.
void writeFile(const QString &path, const QByteArray &content = "data")
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(content);
}

// An unreadable or missing file gives a marker text instead of an empty array, so a comparison
// with an expected empty content cannot pass by accident.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Mode bits of the entry itself; -1 when it is missing.
int modeOf(const QString &path)
{
    // lstat looks at a link and not at its target, which the tests about links rely on. The mask
    // drops the file type bits: a regular file with st_mode 0100644 gives 0644.
    struct stat st = {};
    return ::lstat(enc(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// chmod follows links, so calling this on a link changes its target. It also sets exactly the
// given bits, whereas the mode of a newly made entry is narrowed by the umask.
void setMode(const QString &path, int mode)
{
    QCOMPARE(::chmod(enc(path).constData(), mode_t(mode)), 0);
}

// The target is stored in the link as text and need not exist, which is how the tests make links
// that lead nowhere.
void symlinkTo(const QString &target, const QString &link)
{
    QCOMPARE(::symlink(enc(target).constData(), enc(link).constData()), 0);
}

// A file system as the rename sees it through its calls: without the no-replace rename (its errno), without hard
// links (theirs), one whose source cannot be removed once the link is made, or one whose plain rename fails. Right
// before the plain rename, another program may try to make a file of its own at the target. 0 passes the call to
// the system.
struct FakeFileSystem
{
    // The settings and counters are static because the call table holds plain function pointers,
    // which carry no object with them. They therefore survive from one test row to the next until
    // reset() is called.
    static inline int noReplaceError = 0;
    static inline int linkError = 0;
    static inline int renameError = 0;
    // The one path that unlink() refuses to remove, in encoded form; empty means that nothing is
    // refused.
    static inline QByteArray unremovable;
    // Path at which rename() tries to create a file just before it renames; empty switches this
    // off.
    static inline QByteArray appearsAt;
    static inline int noReplaceCalls = 0;
    static inline int linkCalls = 0;
    static inline int renameCalls = 0;
    // what the other program's exclusive making answered: 0, an errno, or -1 when it did not try
    static inline int appeared = -1;

    // Puts all settings and counters back to a known state. It also clears appearsAt and
    // renameError, so a test that needs these must set them after this call, not before.
    static void reset(int noReplace, int link, const QByteArray &keep = {})
    {
        noReplaceError = noReplace;
        linkError = link;
        renameError = 0;
        unremovable = keep;
        appearsAt.clear();
        noReplaceCalls = linkCalls = renameCalls = 0;
        appeared = -1;
    }
    // Answers like a system call, with -1 and the reason in errno, so that the code under test
    // takes the same path as on a file system that really refuses.
    static int renameNoReplace(int fromFolder, const char *from, int toFolder, const char *to)
    {
        ++noReplaceCalls;
        if (noReplaceError) {
            errno = noReplaceError;
            return -1;
        }
        // Uses the entry from the system's own table, so a setting of 0 also tests that entry.
        return FileSystem::systemRenameCalls().renameNoReplace(fromFolder, from, toFolder, to);
    }
    static int link(int fromFolder, const char *from, int toFolder, const char *to)
    {
        ++linkCalls;
        if (linkError) {
            errno = linkError;
            return -1;
        }
        // With flags of 0, linkat links a symbolic link itself and does not follow it to its
        // target.
        return ::linkat(fromFolder, from, toFolder, to, 0);
    }
    static int unlink(int folder, const char *path)
    {
        // The bytes are compared exactly, so the refusal only takes hold when the path arrives in
        // the same spelling as it was given to reset(). Removing another name, such as a freshly
        // made second link, still goes through to the system.
        if (!unremovable.isEmpty() && unremovable == path) {
            errno = EACCES;
            return -1;
        }
        // Without AT_REMOVEDIR this removes files and links but fails on a folder.
        return ::unlinkat(folder, path, 0);
    }
    static int rename(int fromFolder, const char *from, int toFolder, const char *to)
    {
        ++renameCalls;
        // The other program acts before renameError is looked at, so its attempt is recorded for a
        // rename that is about to fail as well.
        if (!appearsAt.isEmpty()) {
            // O_CREAT with O_EXCL makes the test for existence and the creation one step: it fails
            // with EEXIST if anything stands at the path, a folder or a dangling link included.
            // The open succeeds only when the name is still free.
            const int fd = ::open(appearsAt.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            appeared = fd < 0 ? errno : 0;
            // If the name was free, the file is left there with content, so that a later check of
            // the target can tell it from the moved entry.
            if (fd >= 0) {
                (void)::write(fd, "theirs", 6);
                ::close(fd);
            }
        }
        if (renameError) {
            errno = renameError;
            return -1;
        }
        return ::renameat(fromFolder, from, toFolder, to);
    }
    // The initialisers are matched by position, so they must keep the order of the members of
    // RenameCalls: no-replace rename, link, unlink, plain rename.
    static constexpr FileSystem::RenameCalls calls { renameNoReplace, link, unlink, rename };
};

// The names in a folder, with the content of each file ("/" for a folder, "->" and the target for a link).
QMap<QString, QByteArray> folderContent(const QString &folder)
{
    // A map is ordered by name, so two snapshots compare equal whatever order the folder was
    // listed in. Only the top level is recorded: a change inside a subfolder does not show.
    QMap<QString, QByteArray> content;
    // Hidden and System are needed for a full picture: without them names with a leading dot and
    // links that lead nowhere would be left out, and a leftover of that kind would go unnoticed.
    const auto entries
        = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // The link test has to come first, because isDir() follows links and would record a link
        // to a folder as a folder.
        if (entry.isSymLink()) {
            content.insert(entry.fileName(), "->" + enc(entry.symLinkTarget()));
        } else if (entry.isDir()) {
            content.insert(entry.fileName(), "/");
        } else {
            content.insert(entry.fileName(), readFile(entry.filePath()));
        }
    }
    return content;
}

// Compares the device numbers behind the two paths, following links. If either path cannot be
// examined the answer is false, the same as for two different devices.
bool sameDevice(const QString &a, const QString &b)
{
    struct stat sa = {}, sb = {};
    return ::stat(enc(a).constData(), &sa) == 0 && ::stat(enc(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

} // namespace

// Lets the lock mode be used as a column type by QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(FileSystem::LockMode)

class TestFileSystemBase : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // These paths lie in the folder that all tests of the run share. Names such as "missing" and
    // "not-there" are used by several tests as paths that do not exist, so no test may create
    // them.
    QString path(const QString &name) const { return _dir.filePath(name); }

private slots:
    // Qt Test runs this before the other slots and does not run them if it fails, so the tests can
    // rely on the shared folder being there.
    void initTestCase() { QVERIFY(_dir.isValid()); }

    // --- paths and names

    void testPathToUnc_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // An empty path stays empty and does not turn into a bare prefix.
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("drive, forward slashes") << "C:/dir/file.txt"
                                                << R"(\\?\C:\dir\file.txt)";
        QTest::newRow("drive, backslashes") << R"(C:\dir)"
                                            << R"(\\?\C:\dir)";
        // Two leading backslashes already name a server, so the path comes back as it went in.
        // With forward slashes, as in the next row, only the separators change.
        QTest::newRow("network path") << R"(\\server\share\x)"
                                      << R"(\\server\share\x)";
        QTest::newRow("network path, forward slashes") << "//server/share/x"
                                                       << R"(\\server\share\x)";
        QTest::newRow("already prefixed") << R"(\\?\C:\dir)"
                                          << R"(\\?\C:\dir)";
        // The path brings its own leading backslash, so only the two backslashes and the question
        // mark are put before it: \dir\x becomes \\?\dir\x, with no second separator.
        QTest::newRow("rooted, one backslash") << R"(\dir\x)"
                                               << R"(\\?\dir\x)";
        // The text is converted without being resolved: the ".." is still in the result, and only
        // the slashes and the prefix differ.
        QTest::newRow("dots are kept") << "C:/a/../b"
                                       << R"(\\?\C:\a\..\b)";
    }
    void testPathToUnc()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(FileSystem::pathtoUNC(input), expected);
    }

    void testJoinPath_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // Pattern of the warning a row has to cause; empty for rows in which none is announced.
        QTest::addColumn<QString>("warning");
        QTest::newRow("plain") << "/a/b"
                               << "c.txt"
                               << "/a/b/c.txt" << QString();
        QTest::newRow("folder ends in a slash") << "/a/b/"
                                                << "c.txt"
                                                << "/a/b/c.txt" << QString();
        // A trailing backslash counts as a separator too, so no slash is added after it, although
        // a backslash can be part of a name on Unix.
        QTest::newRow("folder ends in a backslash") << "/a/b\\"
                                                    << "c.txt"
                                                    << "/a/b\\c.txt" << QString();
        // Only the end of the folder decides whether a slash is added. "/a" has none, so one is
        // put in and the name's own slash follows it, which gives "/a//c".
        QTest::newRow("name with a leading slash is kept") << "/a"
                                                           << "/c"
                                                           << "/a//c" << QString();
        // With one part empty, the result is the other part unchanged, together with a warning.
        QTest::newRow("empty folder") << QString() << "c.txt"
                                      << "c.txt"
                                      << "^joinPath called with an empty path";
        QTest::newRow("empty name") << "/a/b" << QString() << "/a/b"
                                    << "^joinPath called with an empty file";
    }
    void testJoinPath()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QFETCH(QString, warning);
        // An announced message that does not arrive fails the test, so this checks that the
        // warning is given and not merely keeps it out of the log. It has to be announced before
        // the call.
        if (!warning.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        }
        QCOMPARE(FileSystem::joinPath(folder, name), expected);
    }

    void testIsExcludeFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");
        QTest::newRow("exclude.lst") << "exclude.lst" << true;
        // The comparison ignores letter case, also on a file system that tells the two names
        // apart.
        QTest::newRow("other case") << "Exclude.LST" << true;
        QTest::newRow(".sync-exclude.lst") << ".sync-exclude.lst" << true;
        QTest::newRow("in a folder") << "/a/b/.sync-exclude.lst" << true;
        QTest::newRow("in a folder, other case") << "/a/EXCLUDE.lst" << true;
        // Only a forward slash starts a new name here, so the whole text, backslash included, is
        // compared and does not match.
        QTest::newRow("backslash is no separator") << "a\\exclude.lst" << false;
        // The name must match as a whole: neither extra characters before it nor a suffix after it
        // are accepted.
        QTest::newRow("longer name") << "/a/myexclude.lst" << false;
        QTest::newRow("suffix") << "/a/exclude.lst.bak" << false;
    }
    void testIsExcludeFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        QCOMPARE(FileSystem::isExcludeFile(path), expected);
    }

    void testFileSystemForPath()
    {
        // Empty and relative paths have no answer and give an empty string.
        QCOMPARE(FileSystem::fileSystemForPath(QString()), QString());
        QCOMPARE(FileSystem::fileSystemForPath(QStringLiteral("relative/path")), QString());
        // A file that does not exist yet lies on the volume of its folder.
        QCOMPARE(FileSystem::fileSystemForPath(path(QStringLiteral("missing/deeper/file.db"))),
            FileSystem::fileSystemForPath(_dir.path()));
        // The check that follows names a particular file system, so it needs a folder known to be
        // on it. Skipping here keeps the results of the checks above.
        if (!QFileInfo(QStringLiteral("/dev/shm")).isDir()) {
            QSKIP("no /dev/shm here");
        }
        QCOMPARE(FileSystem::fileSystemForPath(QStringLiteral("/dev/shm/not-there")), QStringLiteral("tmpfs"));
    }

    // One table says what each file system does: its name, its stamps and its lock listing are read from the same
    // row, and a file system the table does not know is judged as the safest kind.
    void testFileSystemKind()
    {
        // A file system the table does not know gives a null pointer, so callers have to test the
        // result before they read a row.
        QCOMPARE(FileSystemKind::ofMagic(0), nullptr);
        const auto *exfat = FileSystemKind::ofMagic(0x2011BAB0UL);
        QVERIFY(exfat);
        QCOMPARE(exfat->displayName(), QStringLiteral("exFAT"));
        QVERIFY(!exfat->fineStamps);
        QVERIFY(!exfat->locksListedLocally);
        // A descriptor that cannot be examined gives null as well, just like an unknown file
        // system.
        QCOMPARE(FileSystemKind::ofDescriptor(-1), nullptr);
        if (!QFileInfo(QStringLiteral("/dev/shm")).isDir()) {
            QSKIP("no /dev/shm here");
        }
        // Opening the folder itself is enough, because the file system is asked for through the
        // descriptor and no file in it is needed.
        const int fd = ::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // The row is still read after the descriptor has been closed, so the result must not
        // depend on the descriptor staying open.
        const auto *tmpfs = FileSystemKind::ofDescriptor(fd);
        ::close(fd);
        QVERIFY(tmpfs);
        // Looking up by descriptor and looking up by path have to agree on the name.
        QCOMPARE(tmpfs->displayName(), FileSystem::fileSystemForPath(QStringLiteral("/dev/shm")));
        QVERIFY(tmpfs->fineStamps);
        QVERIFY(tmpfs->locksListedLocally);
    }

    // This machine's temporary folder keeps letter case apart (the drive that ignores it: testexfatsync). An entry
    // under its other case is an entry of its own; a folder with no Latin letter in any name cannot tell.
    void testFoldsCase_data()
    {
        QTest::addColumn<QStringList>("names");
        // The answer as a number, because it has three values: 0 when letter case is kept apart, 1
        // when it is ignored, -1 when the folder cannot tell.
        QTest::addColumn<int>("expected");
        QTest::newRow("a name with letters") << QStringList { QStringLiteral("Readme.txt") } << 0;
        // Looking up "ab" as "AB" finds an entry here, but a different one. Finding something
        // under the other case is therefore not enough to conclude that the folder ignores case.
        QTest::newRow("the other case is an entry of its own")
            << QStringList { QStringLiteral("ab"), QStringLiteral("AB") } << 0;
        // The first two names have no letters to switch, so the search must go on to the third.
        // There the plain x decides; the next row shows that an accented letter alone gives no
        // answer.
        QTest::newRow("letters only in the last name")
            << QStringList { QStringLiteral("1"), QStringLiteral("2-3"), QStringLiteral("\u00e9\u00e9x") } << 0;
        QTest::newRow("no letters") << QStringList { QStringLiteral("123"), QStringLiteral("\u00e9") } << -1;
        QTest::newRow("empty") << QStringList() << -1;
    }

    void testFoldsCase()
    {
        QFETCH(QStringList, names);
        QFETCH(int, expected);
        // The folder must hold nothing but the names of the row, since any other name with letters
        // in it would supply an answer in the rows that expect none.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.path();
        for (const auto &name : names) {
            writeFile(folder + QLatin1Char('/') + name);
        }
        const auto folds = FileSystem::foldsCase(folder);
        // Maps the optional to the column's numbers: no value becomes -1, false becomes 0 and true
        // becomes 1.
        QCOMPARE(folds ? int(*folds) : -1, expected);
        // A folder that cannot be read gives no answer instead of a guess.
        QCOMPARE(FileSystem::foldsCase(path(QStringLiteral("missing"))), std::optional<bool>());
    }

    // --- tests

    void testFileInfoIsOnlyReusedForItsOwnPath()
    {
        const QString file = path(QStringLiteral("reuse.txt"));
        const QString other = path(QStringLiteral("reuse-other.txt"));
        writeFile(file);
        writeFile(other);
        QFileInfo cached(file);
        QFileInfo otherCached(other);
        // Asking now makes both objects fetch and keep their answer while the files still exist.
        // Without these two lines the first question would come after the removal and there would
        // be no old answer to reuse.
        QVERIFY(cached.isFile());
        QVERIFY(otherCached.isFile());
        // Removes the file by its path, so the cached object does not learn of it and goes on
        // reporting a file.
        QVERIFY(QFile::remove(file));

        // The cached answer of the same path is taken as it is...
        QVERIFY(FileSystem::isFile(file, cached));
        QVERIFY(FileSystem::fileExists(file, cached));
        // ...that of another path, or none, makes the path be examined afresh.
        QVERIFY(!FileSystem::isFile(file, otherCached));
        QVERIFY(!FileSystem::fileExists(file, otherCached));
        QVERIFY(!FileSystem::isFile(file));
        QVERIFY(!FileSystem::fileExists(file));
    }

    void testEntryTests_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<bool>("isSymLink");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("hidden");
        // name: exists, dir, file, link, readable, writable, hidden
        QTest::newRow("file") << "file.txt" << true << false << true << false << true << true << false;
        QTest::newRow("read-only file") << "ro.txt" << true << false << true << false << true << false << false;
        QTest::newRow("folder") << "folder" << true << true << false << false << true << true << false;
        QTest::newRow("hidden file") << ".hidden" << true << false << true << false << true << true << true;
        // The folder test follows the link while the link test looks at the entry itself, so both
        // are true for the same path.
        QTest::newRow("link to folder") << "link" << true << true << false << true << true << true << false;
        QTest::newRow("missing") << "missing" << false << false << false << false << false << false << false;
        // Shortcut names are looked at as the entry itself; a missing one counts as a readable,
        // writable file.
        QTest::newRow("shortcut file") << "a.lnk" << true << false << true << false << true << true << false;
        QTest::newRow("read-only shortcut") << "ro.lnk" << true << false << true << false << true << false << false;
        QTest::newRow("shortcut folder") << "d.lnk" << true << true << false << false << true << true << false;
        QTest::newRow("hidden shortcut") << ".h.lnk" << true << false << true << false << true << true << true;
        // Although it is a link that leads nowhere, the shortcut name makes it count as an
        // existing plain file, and not as a link.
        QTest::newRow("dangling link shortcut") << "dl.lnk" << true << false << true << false << true << true << false;
        // The missing shortcut shows that isFile() can be true while fileExists() is false, so the
        // one does not imply the other.
        QTest::newRow("missing shortcut") << "m.lnk" << false << false << true << false << true << true << false;
    }
    void testEntryTests()
    {
        QFETCH(QString, name);
        QFETCH(bool, exists);
        QFETCH(bool, isDir);
        QFETCH(bool, isFile);
        QFETCH(bool, isSymLink);
        QFETCH(bool, readable);
        QFETCH(bool, writable);
        QFETCH(bool, hidden);

        QTemporaryDir dir;
        const QString p = dir.filePath(name);
        // The name in the row also decides what is made on disk, so a new row has to fit these
        // branches or get one of its own.
        if (name == QLatin1String("folder") || name == QLatin1String("d.lnk")) {
            QVERIFY(QDir().mkdir(p));
        } else if (name == QLatin1String("link")) {
            QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("target"))));
            symlinkTo(dir.filePath(QStringLiteral("target")), p);
        } else if (name == QLatin1String("dl.lnk")) {
            // The target is never made, so any test that follows the link finds nothing.
            symlinkTo(dir.filePath(QStringLiteral("nowhere")), p);
        } else if (!name.startsWith(QLatin1String("m"))) {
            // Names that start with "m" are the missing entries and are not created. A new row
            // whose name begins with that letter would have no file either.
            writeFile(p);
            // The prefix "ro" selects the read-only mode. The mode is set in both cases so that
            // the umask has no say in it.
            setMode(p, name.startsWith(QLatin1String("ro")) ? 0444 : 0644);
        }

        QCOMPARE(FileSystem::fileExists(p), exists);
        QCOMPARE(FileSystem::isDir(p), isDir);
        QCOMPARE(FileSystem::isFile(p), isFile);
        QCOMPARE(FileSystem::isSymLink(p), isSymLink);
        QCOMPARE(FileSystem::isJunction(p), false);
        QCOMPARE(FileSystem::isFileHidden(p), hidden);
        // The owner bits decide for shortcuts; root may read and write anything else.
        if (FileSystem::isLnkFile(p) || ::geteuid() != 0) {
            QCOMPARE(FileSystem::isReadable(p), readable);
            QCOMPARE(FileSystem::isWritable(p), writable);
        }
    }

    // --- remove and rename

    void testRemove()
    {
        const QString readOnly = path(QStringLiteral("remove-ro.txt"));
        writeFile(readOnly);
        // On Unix removing a file depends on the rights to its folder, not on the file's own mode,
        // so a read-only file must go without trouble.
        setMode(readOnly, 0444);
        QString error;
        QVERIFY(FileSystem::remove(readOnly, &error));
        QVERIFY(error.isEmpty());
        QCOMPARE(modeOf(readOnly), -1);

        // The second removal finds nothing and reports it with two warnings. Both are announced,
        // so the test fails if either is missing.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has been already deleted")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("remove-ro.txt")));
        QVERIFY(!FileSystem::remove(readOnly, &error));
        QVERIFY(!error.isEmpty());

        // Folders are not removed by it.
        const QString folder = path(QStringLiteral("remove-folder"));
        QVERIFY(QDir().mkdir(folder));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("remove-folder")));
        QVERIFY(!FileSystem::remove(folder));
        QVERIFY(QFileInfo(folder).isDir());
    }

    void testRemoveLinkLeavesTargetAlone()
    {
        const QString target = path(QStringLiteral("link-target.txt"));
        const QString link = path(QStringLiteral("link-to-remove"));
        writeFile(target);
        // The target is read-only, so a removal that changed the mode through the link would show
        // in the final comparison.
        setMode(target, 0444);
        symlinkTo(target, link);

        QVERIFY(FileSystem::remove(link));
        QCOMPARE(modeOf(link), -1);
        // Clearing the read-only state of the link must not make its target writable.
        QCOMPARE(modeOf(target), 0444);
    }

    void testRenameNeverReplaces_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("file onto file") << "file";
        // The empty folder is the telling case: a plain rename on Unix silently replaces an empty
        // folder with another, whereas a filled one would stop it anyway.
        QTest::newRow("folder onto empty folder") << "folder";
        QTest::newRow("shortcut onto shortcut") << "lnk";
        // The link at the target leads nowhere, so a check for existence that follows links would
        // take the name to be free, and a plain rename would then replace the link.
        QTest::newRow("file onto link") << "link";
    }
    void testRenameNeverReplaces()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString suffix = kind == QLatin1String("lnk") ? QStringLiteral(".lnk") : QString();
        const QString from = dir.filePath(QStringLiteral("from") + suffix);
        const QString to = dir.filePath(QStringLiteral("to") + suffix);
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(from));
            QVERIFY(QDir().mkdir(to));
            // The file inside identifies the source folder, so the checks below can tell whether
            // it stayed where it was and whether the other folder is still empty.
            writeFile(from + QStringLiteral("/inside"), "source");
        } else {
            writeFile(from, "source");
            if (kind == QLatin1String("link")) {
                symlinkTo(dir.filePath(QStringLiteral("nowhere")), to);
            } else {
                writeFile(to, "target");
            }
        }

        QString error;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error renaming file")));
        // Refusing is only half of the rule: the checks below make sure that source and target are
        // both as they were before the call.
        QVERIFY(!FileSystem::rename(from, to, &error));
        QVERIFY(!error.isEmpty());

        if (kind == QLatin1String("folder")) {
            QCOMPARE(readFile(from + QStringLiteral("/inside")), QByteArray("source"));
            QVERIFY(QDir(to).isEmpty());
        } else {
            QCOMPARE(readFile(from), QByteArray("source"));
            if (kind == QLatin1String("link")) {
                // Asks about the link itself, since readFile() would follow it and find nothing to
                // read.
                QVERIFY(QFileInfo(to).isSymLink());
            } else {
                QCOMPARE(readFile(to), QByteArray("target"));
            }
        }
    }

    void testRenameMoves_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << "a.txt"
                              << "b.txt" << false;
        // The later check that the source is gone holds because the temporary folder keeps letter
        // case apart; otherwise the old spelling would still find the renamed file.
        QTest::newRow("only the case changes") << "case.txt"
                                               << "CASE.txt" << false;
        QTest::newRow("into a subfolder") << "c.txt"
                                          << "sub/c.txt" << false;
        QTest::newRow("folder") << "dirA"
                                << "dirB" << true;
        QTest::newRow("shortcut") << "x.lnk"
                                  << "y.lnk" << false;
    }
    void testRenameMoves()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, folder);
        QTemporaryDir dir;
        // Made in each row, needed only for the one that moves into it: a rename does not create
        // the folder of its target.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        const QString source = dir.filePath(from);
        const QString target = dir.filePath(to);
        if (folder) {
            QVERIFY(QDir().mkdir(source));
            writeFile(source + QStringLiteral("/inside"), "content");
        } else {
            writeFile(source, "content");
        }

        QString error;
        QVERIFY2(FileSystem::rename(source, target, &error), qPrintable(error));
        QVERIFY(!QFileInfo::exists(source));
        // For a folder the file inside is read, which shows that the content moved along and not
        // just a folder of that name appeared.
        QCOMPARE(readFile(folder ? target + QStringLiteral("/inside") : target), QByteArray("content"));
    }

    void testRenameMissingSource()
    {
        QString error;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error renaming file")));
        QVERIFY(!FileSystem::rename(path(QStringLiteral("no-such")), path(QStringLiteral("other")), &error));
        QVERIFY(!error.isEmpty());
        // A failed rename must not leave anything at the target name.
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("other"))));
    }

    void testRenameAcrossVolumes()
    {
        QTemporaryDir other(QStringLiteral("/dev/shm/vorlan-test-XXXXXX"));
        // The case needs two different devices. If the temporary folder itself lies on the same
        // one, the rename would be an ordinary one and would test nothing new, so the test is
        // skipped.
        if (!other.isValid() || sameDevice(other.path(), _dir.path())) {
            QSKIP("no second volume to move to");
        }
        const QString source = path(QStringLiteral("across.txt"));
        writeFile(source, "content");
        // The system cannot rename between devices and answers EXDEV, so success here means that
        // the file was brought over in another way and the source removed afterwards.
        QVERIFY(FileSystem::rename(source, other.filePath(QStringLiteral("across.txt"))));
        QVERIFY(!QFileInfo::exists(source));
        QCOMPARE(readFile(other.filePath(QStringLiteral("across.txt"))), QByteArray("content"));

        // Not onto an existing file there either.
        writeFile(source, "new");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error renaming file")));
        QVERIFY(!FileSystem::rename(source, other.filePath(QStringLiteral("across.txt"))));
        QCOMPARE(readFile(source), QByteArray("new"));
        QCOMPARE(readFile(other.filePath(QStringLiteral("across.txt"))), QByteArray("content"));
    }

    // A file system without the no-replace rename, without hard links or without both: the rename still happens,
    // never over an entry that stands at the target, and a failed step leaves no second name behind.
    void testRenameWithoutTheSystemsCalls_data()
    {
        // The errno the faked call answers with; 0 lets the real call run. The same holds for
        // linkError.
        QTest::addColumn<int>("noReplaceError");
        QTest::addColumn<int>("linkError");
        // what stands at the source and at the target before: "file", "folder" (with a file in it), "empty folder",
        // "link" (one that leads nowhere), "other case" (the target name in another letter case) or "" for nothing
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("sourceUnremovable");
        // The function's return value: 0 for success, otherwise an errno value.
        QTest::addColumn<int>("expected");

        QTest::newRow("exFAT through FUSE: a file") << EINVAL << EPERM << "file"
                                                    << "" << false << 0;
        QTest::newRow("exFAT through FUSE: a folder") << EINVAL << EPERM << "folder"
                                                      << "" << false << 0;
        QTest::newRow("no such call, no hard links") << ENOSYS << ENOSYS << "file"
                                                     << "" << false << 0;
        QTest::newRow("share without either") << EOPNOTSUPP << EOPNOTSUPP << "file"
                                              << "" << false << 0;
        // Here the link call exists but refuses this pair of names. EXDEV must lead on to the next
        // way, as the codes for a missing call do.
        QTest::newRow("share refusing links across its parts") << EINVAL << EXDEV << "file"
                                                               << "" << false << 0;
        // Linking gives the file its second name and fails if that name is taken, so nothing can
        // be replaced. Removing the old name afterwards completes the move.
        QTest::newRow("hard links only") << EINVAL << 0 << "file"
                                         << "" << false << 0;
        QTest::newRow("exFAT: a file stands there") << EINVAL << EPERM << "file"
                                                    << "file" << false << EEXIST;
        QTest::newRow("exFAT: an empty folder stands there") << EINVAL << EPERM << "folder"
                                                             << "empty folder" << false << EEXIST;
        QTest::newRow("exFAT: a link to nothing stands there") << EINVAL << EPERM << "file"
                                                               << "link" << false << EEXIST;
        QTest::newRow("hard links only: a file stands there") << EINVAL << 0 << "file"
                                                              << "file" << false << EEXIST;
        QTest::newRow("case-sensitive: the other letter case is another file") << EINVAL << EPERM << "file"
                                                                               << "other case" << false << EEXIST;
        // Both settings are 0, so this row runs on the real calls and shows that they give the
        // same answer as the fallbacks.
        QTest::newRow("with the call: the other letter case is another file") << 0 << 0 << "file"
                                                                              << "other case" << false << EEXIST;
        // The link succeeds but the old name cannot be removed, so the file has two names for a
        // moment. The new one has to be taken away again and the reason, EACCES, returned.
        QTest::newRow("hard links only: the source stays") << EINVAL << 0 << "file"
                                                           << "" << true << EACCES;
    }
    void testRenameWithoutTheSystemsCalls()
    {
        QFETCH(int, noReplaceError);
        QFETCH(int, linkError);
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, sourceUnremovable);
        QFETCH(int, expected);

        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("a.txt"));
        // For the "other case" row the target is A.txt beside a.txt, which are two separate files
        // where letter case counts. In the other rows it is b.txt.
        const QString to
            = dir.filePath(target == QLatin1String("other case") ? QStringLiteral("A.txt") : QStringLiteral("b.txt"));
        // Makes an entry of the given kind; an empty kind makes nothing. A failed check inside
        // returns from the lambda only and not from the test.
        const auto make = [&](const QString &kind, const QString &path, const QByteArray &content) {
            if (kind == QLatin1String("folder")) {
                QVERIFY(QDir().mkdir(path));
                writeFile(path + QStringLiteral("/inside"), content);
            } else if (kind == QLatin1String("empty folder")) {
                QVERIFY(QDir().mkdir(path));
            } else if (kind == QLatin1String("link")) {
                symlinkTo(dir.filePath(QStringLiteral("nowhere")), path);
            } else if (!kind.isEmpty()) {
                // Any other non-empty kind, "file" and "other case" among them, becomes a plain
                // file.
                writeFile(path, content);
            }
        };
        make(source, from, "moved");
        make(target, to, "was there");
        // Taken after both entries are made and before the rename, so a failed rename can be
        // compared with exactly this state.
        const auto before = folderContent(dir.path());
        // The source is named in the same encoded form that is handed to the rename below, because
        // the fake compares the bytes.
        FakeFileSystem::reset(noReplaceError, linkError, sourceUnremovable ? enc(from) : QByteArray());

        QCOMPARE(FileSystem::renameWithoutReplacing(enc(from), enc(to), FakeFileSystem::calls), expected);

        // The no-replace rename is tried first and only once, also where it is refused.
        QCOMPARE(FakeFileSystem::noReplaceCalls, 1);
        // A failed rename must leave the listing unchanged. This catches a second name, a leftover
        // reservation and a replaced target in one comparison.
        if (expected != 0) {
            QCOMPARE(folderContent(dir.path()), before);
            return;
        }
        auto after = before;
        // Builds the expected listing by moving the source's value to the new name: "a.txt" with
        // "moved" becomes "b.txt" with "moved". An entry left over under any further name makes
        // the comparison fail.
        after.insert(QFileInfo(to).fileName(), after.take(QStringLiteral("a.txt")));
        QCOMPARE(folderContent(dir.path()), after);
        // The listing shows a folder only as "/", so the file inside needs a check of its own.
        if (source == QLatin1String("folder")) {
            QCOMPARE(readFile(to + QStringLiteral("/inside")), QByteArray("moved"));
        }
    }

    // Without the no-replace rename and hard links, the name is reserved before the plain rename: a file that
    // another program makes at it meanwhile cannot be made, and nothing it made is replaced. A plain rename that
    // fails takes the reservation away again. The same through folder descriptors, as a handle renames.
    void testRenameReservesTheName_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("renameFails");
        QTest::addColumn<bool>("throughDescriptors");

        QTest::newRow("a file, another appears") << false << false << false;
        QTest::newRow("a folder, a file appears") << true << false << false;
        QTest::newRow("a file, the rename fails") << false << true << false;
        QTest::newRow("a folder, the rename fails") << true << true << false;
        QTest::newRow("descriptors: a file, another appears") << false << false << true;
        QTest::newRow("descriptors: a folder, the rename fails") << true << true << true;
    }
    void testRenameReservesTheName()
    {
        QFETCH(bool, folder);
        QFETCH(bool, renameFails);
        QFETCH(bool, throughDescriptors);

        QTemporaryDir dir;
        // The target lies in a folder of its own, so that source and target need different
        // descriptors; mixing up the two would look for the names in the wrong places.
        QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("to"))));
        const QString from = dir.filePath(QStringLiteral("a"));
        const QString to = dir.filePath(QStringLiteral("to/b"));
        if (folder) {
            QVERIFY(QDir().mkdir(from));
            writeFile(from + QStringLiteral("/inside"), "moved");
        } else {
            writeFile(from, "moved");
        }
        // Holds the source and the folder "to". What is inside that folder does not show here,
        // which is why it is listed separately after a failure.
        const auto before = folderContent(dir.path());
        // Remembered before the move, because afterwards there is no source left to ask.
        const int sourceMode = modeOf(from);
        // These two errors rule out the no-replace rename and the hard link, which leaves
        // reserving the name as the way to go.
        FakeFileSystem::reset(EINVAL, EPERM);
        // Set after reset(), which clears it. The full path is used in the descriptor rows too,
        // since the other program opens the file by itself.
        FakeFileSystem::appearsAt = enc(to);
        FakeFileSystem::renameError = renameFails ? EACCES : 0;

        // Neither 0 nor an errno value, so it cannot be mistaken for a result of the call.
        int result = -1;
        if (throughDescriptors) {
            const int fromFolder = ::open(enc(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const int toFolder
                = ::open(enc(dir.filePath(QStringLiteral("to"))).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            QVERIFY(fromFolder >= 0 && toFolder >= 0);
            // The names are now relative to the two descriptors, so an implementation that ignored
            // them would look in the current folder and find nothing.
            result = FileSystem::renameWithoutReplacing(fromFolder, "a", toFolder, "b", FakeFileSystem::calls);
            ::close(fromFolder);
            ::close(toFolder);
        } else {
            result = FileSystem::renameWithoutReplacing(enc(from), enc(to), FakeFileSystem::calls);
        }

        // The plain rename runs exactly once, so it is neither skipped nor tried again after it
        // has failed.
        QCOMPARE(FakeFileSystem::renameCalls, 1);
        // the name was taken by the time the other program came
        QCOMPARE(FakeFileSystem::appeared, EEXIST);
        // After the failure the source is still in place and the target folder is empty, so the
        // reservation is gone as well.
        if (renameFails) {
            QCOMPARE(result, EACCES);
            QCOMPARE(folderContent(dir.path()), before);
            QCOMPARE(folderContent(dir.filePath(QStringLiteral("to"))), (QMap<QString, QByteArray> {}));
            return;
        }
        QCOMPARE(result, 0);
        QVERIFY(!QFileInfo::exists(from));
        // Reading "moved" also shows that neither the empty reservation nor the other program's
        // content is what stands at the target.
        QCOMPARE(readFile(folder ? to + QStringLiteral("/inside") : to), QByteArray("moved"));
        // the moved entry keeps its own mode, not the reservation's
        QCOMPARE(modeOf(to), sourceMode);
    }

    // Where the system has the no-replace rename, that is all the rename uses.
    void testRenameUsesTheNoReplaceCall()
    {
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("a.txt"));
        const QString to = dir.filePath(QStringLiteral("b.txt"));
        writeFile(from, "moved");
        // With 0 for both errors the real calls run, and the counters start again from zero for
        // the checks below.
        FakeFileSystem::reset(0, 0);
        QCOMPARE(FileSystem::renameWithoutReplacing(enc(from), enc(to), FakeFileSystem::calls), 0);
        QCOMPARE(FakeFileSystem::noReplaceCalls, 1);
        // If the first call succeeds, the hard link must not be tried at all.
        QCOMPARE(FakeFileSystem::linkCalls, 0);
        QCOMPARE(readFile(to), QByteArray("moved"));

        // the system's own entry is the no-replace rename itself
        writeFile(from, "other");
        // Calls the table's entry directly, with the target now existing. AT_FDCWD stands for the
        // current folder and has no effect on these absolute paths.
        QCOMPARE(FileSystem::systemRenameCalls().renameNoReplace(
                     AT_FDCWD, enc(from).constData(), AT_FDCWD, enc(to).constData()),
            -1);
        QCOMPARE(errno, EEXIST);
        QCOMPARE(readFile(to), QByteArray("moved"));
    }

    void testMoveToTrashOfMissingFile()
    {
        QString error;
        // Nothing can be moved, so the call must fail and give a reason.
        QVERIFY(!FileSystem::moveToTrash(path(QStringLiteral("not-there")), &error));
        QVERIFY(!error.isEmpty());
    }

    // --- reading while others may change the file

    void testOpenAndSeekFileSharedRead_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("start") << qint64(0) << QByteArray("0123456789");
        QTest::newRow("middle") << qint64(6) << QByteArray("6789");
        QTest::newRow("end") << qint64(10) << QByteArray();
        // Seeking past the end is no error: the position becomes 4096 and reading from there gives
        // nothing.
        QTest::newRow("beyond the end") << qint64(4096) << QByteArray();
    }
    void testOpenAndSeekFileSharedRead()
    {
        QFETCH(qint64, offset);
        QFETCH(QByteArray, expected);
        QTemporaryDir dir;
        const QString p = dir.filePath(QStringLiteral("shared.bin"));
        writeFile(p, "0123456789");

        QFile file(p);
        // Starts with a text in it, so the check below shows that a successful call clears the old
        // error and does not just leave it alone.
        QString error = QStringLiteral("stale");
        QVERIFY(FileSystem::openAndSeekFileSharedRead(&file, &error, offset));
        QVERIFY(error.isEmpty());
        QCOMPARE(file.pos(), offset);
        // Others may rename and delete it meanwhile; what is open stays readable.
        QVERIFY(QFile::rename(p, p + QStringLiteral(".moved")));
        QVERIFY(QFile::remove(p + QStringLiteral(".moved")));
        // On Unix an open file keeps its content after its last name is gone. With offset 6 the
        // remaining four bytes "6789" are read, which also shows that reading begins at the
        // offset.
        QCOMPARE(file.readAll(), expected);
    }

    void testOpenAndSeekFileSharedReadOfMissingFile()
    {
        QFile file(path(QStringLiteral("not-there")));
        QString error;
        QVERIFY(!FileSystem::openAndSeekFileSharedRead(&file, &error, 0));
        QVERIFY(!error.isEmpty());
        // The file object must not be left open after a failure, since the caller would take it
        // for usable.
        QVERIFY(!file.isOpen());
        // The error text is optional.
        QVERIFY(!FileSystem::openAndSeekFileSharedRead(&file, nullptr, 0));
    }

    // --- locks held by others

    void testIsFileLocked_data()
    {
        QTest::addColumn<Holder>("holder");
        QTest::addColumn<FileSystem::LockMode>("mode");
        QTest::addColumn<bool>("expected");
        using M = FileSystem::LockMode;
        // The three flags are the expected answers to the three modes for one kind of holder. The
        // pattern is that merely having the file open blocks nothing, a read or shared lock blocks
        // all but shared reading, and a write or exclusive lock blocks all three.
        const struct
        {
            const char *name;
            Holder holder;
            bool shared, exclusive, sharedRead;
        } cases[] = {
            { "open without lock", Holder::OpenOnly, false, false, false },
            { "record write lock", Holder::OfdWriteLock, true, true, true },
            { "record read lock", Holder::OfdReadLock, true, true, false },
            { "exclusive flock", Holder::FlockExclusive, true, true, true },
            { "shared flock", Holder::FlockShared, true, true, false },
        };
        // Makes three rows for each holder, fifteen in all, and names them after the holder and
        // the mode so that a failure tells which pair it was.
        for (const auto &c : cases) {
            QTest::addRow("%s, shared", c.name) << c.holder << M::Shared << c.shared;
            QTest::addRow("%s, exclusive", c.name) << c.holder << M::Exclusive << c.exclusive;
            QTest::addRow("%s, shared read", c.name) << c.holder << M::SharedRead << c.sharedRead;
        }
    }
    void testIsFileLocked()
    {
        QFETCH(Holder, holder);
        QFETCH(FileSystem::LockMode, mode);
        QFETCH(bool, expected);
        QTemporaryDir dir;
        const QString p = dir.filePath(QStringLiteral("held.txt"));
        writeFile(p);

        int fd = -1;
        // The holder's lock lasts as long as its descriptor, so fd has to stay open until the
        // question below has been asked.
        CHECKED(holdFile(p, holder, &fd));

        // The answer is kept and compared only after the descriptor is closed, because a failing
        // comparison leaves the function and would leave it open. The holder's lock is also gone
        // by then, so the last check sees only what the question itself may have left.
        const bool locked = FileSystem::isFileLocked(p, mode);
        ::close(fd);
        QCOMPARE(locked, expected);
        // Looking must leave nothing behind.
        QVERIFY(!FileSystem::isFileLocked(p, FileSystem::LockMode::Exclusive));
    }

    void testIsFileLockedOfMissingFileOrFolder()
    {
        // A path that cannot be examined counts as not locked, with warnings, and not as locked.
        for (const auto &name : { QStringLiteral("not-there"), QStringLiteral("a-folder") }) {
            const QString p = path(name);
            if (name == QLatin1String("a-folder")) {
                QVERIFY(QDir().mkpath(p));
            }
            // Two warnings: what was tried, then why it failed.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^(un)?lock file .*") + name));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("isFileLocked.*") + name));
            // Both warnings were announced for this very name, so they have to come again in the
            // second round.
            QVERIFY(!FileSystem::isFileLocked(p, FileSystem::LockMode::SharedRead));
        }
    }

    // --- permissions and read-only state

    void testFilePermissions()
    {
        using std::filesystem::perms;
        const QString file = path(QStringLiteral("perms.txt"));
        const QString link = path(QStringLiteral("perms-link"));
        writeFile(file);
        setMode(file, 0640);
        symlinkTo(file, link);

        // Asked through the file or through the link, the answer is the mode of the file, 0640.
        QCOMPARE(FileSystem::filePermissionsWin(file), perms(0640));
        QCOMPARE(FileSystem::filePermissionsWin(link), perms(0640));
        // This variant describes the link itself, whose own mode is 0777 on Linux whatever its
        // target allows.
        QCOMPARE(FileSystem::filePermissionsWinSymlinkSafe(link), perms(0777));
        QCOMPARE(FileSystem::filePermissionsWin(path(QStringLiteral("missing"))), perms::unknown);
        QCOMPARE(FileSystem::filePermissionsWinSymlinkSafe(path(QStringLiteral("missing/below"))), perms::unknown);
        // Here a plain file stands where a folder would be needed. This is another error than a
        // missing entry, but it has to give the same answer.
        QCOMPARE(FileSystem::filePermissionsWin(file + QStringLiteral("/below")), perms::unknown);
    }

    void testReadOnlyToggling_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("folder");
        // Modes expected after making the entry read-only and then writable again. For 0664,
        // taking away the three write bits leaves 0444, and giving the owner's bit back makes
        // 0644: the group's right to write does not return.
        QTest::addColumn<int>("readOnly");
        QTest::addColumn<int>("writable");
        // Only write bits change; making writable gives the owner back the right to write.
        QTest::newRow("file 0664") << 0664 << false << 0444 << 0644;
        QTest::newRow("file 0600") << 0600 << false << 0400 << 0600;
        QTest::newRow("executable 0775") << 0775 << false << 0555 << 0755;
        QTest::newRow("file 0444") << 0444 << false << 0444 << 0644;
        QTest::newRow("folder 0755") << 0755 << true << 0555 << 0755;
        QTest::newRow("folder 0777") << 0777 << true << 0555 << 0755;
    }
    void testReadOnlyToggling()
    {
        QFETCH(int, before);
        QFETCH(bool, folder);
        QFETCH(int, readOnly);
        QFETCH(int, writable);
        QTemporaryDir dir;
        const QString p = dir.filePath(QStringLiteral("entry"));
        if (folder) {
            QVERIFY(QDir().mkdir(p));
        } else {
            writeFile(p);
        }

        using std::filesystem::perms;
        // Sets the starting mode explicitly, since the umask has shaped the one the entry was
        // created with.
        setMode(p, before);
        FileSystem::setFileReadOnly(p, true);
        QCOMPARE(modeOf(p), readOnly);
        // Doing it twice must change nothing further.
        FileSystem::setFileReadOnly(p, true);
        QCOMPARE(modeOf(p), readOnly);
        FileSystem::setFileReadOnly(p, false);
        QCOMPARE(modeOf(p), writable);

        // Each of the three interfaces starts again from the row's own mode, so that it cannot
        // profit from what the previous one left behind.
        setMode(p, before);
        QVERIFY(FileSystem::setAclPermission(p, FileSystem::ReadOnly));
        QCOMPARE(modeOf(p), readOnly);
        QVERIFY(FileSystem::setAclPermission(p, FileSystem::ReadWrite));
        QCOMPARE(modeOf(p), writable);

        setMode(p, before);
        // The given mode is not applied as it stands: an entry of 0775 ends at 0555 and not at
        // 0444. What counts is whether it contains the right to write.
        FileSystem::setFilePermissionsWin(p, perms(0444));
        QCOMPARE(modeOf(p), readOnly);
        // In the same way 0644 only brings the owner's write bit back, so 0555 becomes 0755 and
        // the execute bits survive.
        FileSystem::setFilePermissionsWin(p, perms(0644));
        QCOMPARE(modeOf(p), writable);

        // Nothing to do for a folder's minimum permissions.
        setMode(p, before);
        FileSystem::setFolderMinimumPermissions(p);
        QCOMPARE(modeOf(p), before);
    }

    void testReadOnlyOfMissingPathOrLink()
    {
        // Turns any warning during this test into a failure, so the calls below have to pass over
        // a missing path silently.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const QString missing = path(QStringLiteral("ro-missing"));
        FileSystem::setFileReadOnly(missing, true);
        FileSystem::setFilePermissionsWin(missing, std::filesystem::perms(0444));
        // The missing entry must not have been created along the way either.
        QCOMPARE(modeOf(missing), -1);

        // The target of a link keeps its mode.
        const QString target = path(QStringLiteral("ro-target"));
        const QString link = path(QStringLiteral("ro-link"));
        writeFile(target);
        setMode(target, 0644);
        symlinkTo(target, link);
        // On Unix chmod would go through the link, so the function has to notice the link itself
        // to leave the target alone.
        FileSystem::setFileReadOnly(link, true);
        QCOMPARE(modeOf(target), 0644);
    }

    void testSetAclPermissionFailure()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("acl-missing")));
        // Unlike setFileReadOnly(), this function reports a missing path: it returns false and
        // names the path in a warning.
        QVERIFY(!FileSystem::setAclPermission(path(QStringLiteral("acl-missing")), FileSystem::ReadOnly));
    }

    void testSetFileReadOnlyWeak_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("readOnly");
        // The expected return value, which is not simply whether the mode changed; see the rows
        // where the file is already in the wanted state.
        QTest::addColumn<bool>("applied");
        QTest::addColumn<int>("after");
        // A file that is already writable is left alone and the answer is false.
        QTest::newRow("writable stays") << "f.txt" << 0644 << false << false << 0644;
        QTest::newRow("read-only made writable") << "f.txt" << 0444 << false << true << 0644;
        QTest::newRow("made read-only") << "f.txt" << 0644 << true << true << 0444;
        // Making a read-only file read-only again answers true although the mode stays 0444. Only
        // the request for writable has the early way out.
        QTest::newRow("read-only again") << "f.txt" << 0444 << true << true << 0444;
        QTest::newRow("shortcut, writable stays") << "f.lnk" << 0644 << false << false << 0644;
        QTest::newRow("shortcut, made writable") << "f.lnk" << 0444 << false << true << 0644;
        // Starts from 0664 to show that the group's write bit goes as well, not only the owner's.
        QTest::newRow("shortcut, made read-only") << "f.lnk" << 0664 << true << true << 0444;
    }
    void testSetFileReadOnlyWeak()
    {
        QFETCH(QString, name);
        QFETCH(int, before);
        QFETCH(bool, readOnly);
        QFETCH(bool, applied);
        QFETCH(int, after);
        QTemporaryDir dir;
        const QString p = dir.filePath(name);
        writeFile(p);
        setMode(p, before);
        // Return value and resulting mode are checked separately, because neither can be worked
        // out from the other.
        QCOMPARE(FileSystem::setFileReadOnlyWeak(p, readOnly), applied);
        QCOMPARE(modeOf(p), after);
    }
};

// Provides a main function without a GUI application, so the tests run without a display. The moc
// file is included after it because the class with Q_OBJECT is declared in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestFileSystemBase)
#include "testfilesystembase.moc"
