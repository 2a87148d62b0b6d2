// The local item jobs and conflict copies on a real folder and journal next to the test server: local removal (also
// into the freedesktop trash), new local folders, local renames, conflict and case-clash copies and the letter-case
// checks, each with the disk and the journal afterwards.

#include "caseclashindex.h"
#include "casepreserving.h"
#include "conflictnames.h"
#include "filesystem.h"
#include "itemjobtestutils.h"
#include "itemjobtrees.h"
#include "propagatorconflicts.h"
#include "suffixvfs.h"
#include "trash.h"
#include "utility.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Quarn;
using namespace ItemJobTest;
using namespace ItemJobTrees;

namespace {

// Missing parent folders are made first, and an existing file is overwritten. A failed open and a
// short write both give false, so callers wrap the call in QVERIFY. It takes absolute paths and
// leaves the modification time to the system, unlike the fixture's writeLocal(), which can be
// given one.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Whether anybody may write the entry (its mode bits; the test may run with rights that ignore them).
bool anyWriteBit(const QString &path)
{
    // lstat() looks at the entry itself, so a link is not judged by its target. A missing entry
    // gives false as well: a check with !anyWriteBit() proves protection only together with a
    // check that the entry is there.
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH));
}

// Used for folders and for single files alike. Whatever a test wants to place in a folder has to
// be written before the folder is closed with this.
void makeReadOnly(const QString &path)
{
    FileSystem::setFolderPermissions(path, FileSystem::FolderPermissions::ReadOnly);
}

// The entries of a trash folder: name in "files" -> content of its information file.
QMap<QString, QByteArray> trashEntries(const QString &trash)
{
    // A QMap hands its keys out sorted, which the expected lists rely on: "a.2.txt" and "a.3.txt"
    // come before "a.txt", because digits sort before letters.
    QMap<QString, QByteArray> entries;
    // Hidden and System are needed to see names with a leading dot and links that lead nowhere. A
    // trash that does not exist gives an empty list, so the callers need no separate check.
    const auto names = QDir(trash + QStringLiteral("/files"))
                           .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const auto &name : names) {
        entries.insert(name, readFile(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo")));
    }
    return entries;
}

// Checks one information file: the header, the original path percent-encoded, a deletion time of this minute.
QString trashInfoProblem(const QByteArray &info, const QString &originalPath)
{
    // Three lines that each end in LF split into four pieces with an empty last one. A missing
    // final line break gives three pieces, and extra text gives a fourth that is not empty; both
    // are reported as a bad layout.
    const auto lines = info.split('\n');
    if (lines.size() != 4 || lines.at(0) != "[Trash Info]" || !lines.at(3).isEmpty()) {
        return QStringLiteral("bad layout: ") + QString::fromUtf8(info);
    }
    // The slash is exempt from the encoding, so the path keeps its structure, while spaces,
    // umlauts and percent signs are encoded: "100%" becomes "100%25". The comparison is made on
    // the encoded bytes, so another way of writing the same path does not pass.
    const QByteArray expectedPath = "Path=" + QUrl::toPercentEncoding(originalPath, "/");
    if (lines.at(1) != expectedPath) {
        return QStringLiteral("path %1, expected %2")
            .arg(QString::fromUtf8(lines.at(1)), QString::fromUtf8(expectedPath));
    }
    if (!lines.at(2).startsWith("DeletionDate=")) {
        return QStringLiteral("no deletion date");
    }
    // The prefix "DeletionDate=" is 13 characters long. The text carries no time zone and is read
    // as local time, which is why it is compared with the local clock.
    const auto date
        = QDateTime::fromString(QString::fromLatin1(lines.at(2).mid(13)), QStringLiteral("yyyy-MM-dd'T'hh:mm:ss"));
    // Two minutes either way leave room for a slow test run, yet a time written in UTC would be
    // noticed wherever local time is further away from it.
    if (!date.isValid() || qAbs(date.secsTo(QDateTime::currentDateTime())) > 120) {
        return QStringLiteral("deletion date %1").arg(QString::fromLatin1(lines.at(2)));
    }
    return {};
}

} // namespace

// One server serves the whole class, while init() builds a new sync folder and journal for each
// data row and cleanup() takes them down again. Most tests follow one path: lay out both sides,
// record them as synced, change something, run a single item through a Propagation, then compare
// status, disk and journal.
class TestLocalJobs : public QObject
{
    Q_OBJECT

    BrelmontTestServer _server;
    // Held by pointer so that each row can get a new fixture. It is null before the first init()
    // and after each cleanup(), so f() may be used only between the two.
    std::unique_ptr<SyncFixture> _fixture;
    QTemporaryDir _dataHome;

    // The freedesktop rules put the user's trash at "Trash" below XDG_DATA_HOME. initTestCase()
    // points that variable at _dataHome, so the tests never touch the real trash of the person who
    // runs them.
    QString trashFolder() const { return _dataHome.path() + QStringLiteral("/Trash"); }
    SyncFixture &f() { return *_fixture; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        // the user's trash of these tests; the sync folders lie on the same volume
        QVERIFY(_dataHome.isValid());
        // The variable belongs to the whole process. A test that points it elsewhere has to put it
        // back, or every later test would look for its trash in the wrong place.
        qputenv("XDG_DATA_HOME", QFile::encodeName(_dataHome.path()));
    }

    void init()
    {
        _fixture = std::make_unique<SyncFixture>(_server);
        // setUp() reports by text: an empty string means success, and anything else shows up in
        // the test log as the difference.
        QCOMPARE(_fixture->setUp(), QString());
        // The data home outlives the single row, so its trash has to be emptied here. Otherwise an
        // entry of an earlier row would take a name, and the next removal of that name would land
        // under a numbered one.
        QDir(trashFolder()).removeRecursively();
    }

    void cleanup()
    {
        // read-only leftovers must not stop the folder's removal
        if (_fixture) {
            // Deleting an entry needs write permission on the folder that holds it, not on the
            // entry. It is therefore enough to open the folders; read-only files may stay as they
            // are.
            QDirIterator it(f().localRoot(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                FileSystem::setFolderPermissions(it.next(), FileSystem::FolderPermissions::ReadWrite);
            }
        }
        _fixture.reset();
    }

    // --- local removal ------------------------------------------------------------------------------------

    void testLocalRemove_data()
    {
        // The rows with onDisk false cover an entry that vanished before the run. They expect the
        // same status, journal and log as the others.
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("onDisk");
        QTest::newRow("file") << QStringLiteral("f.txt") << true;
        QTest::newRow("folder with content") << QStringLiteral("dir") << true;
        QTest::newRow("file already gone") << QStringLiteral("f.txt") << false;
        QTest::newRow("folder already gone") << QStringLiteral("dir") << false;
    }

    void testLocalRemove()
    {
        QFETCH(QString, path);
        QFETCH(bool, onDisk);
        QVERIFY(f().writeBoth(QStringLiteral("keep.txt")));
        QVERIFY(f().writeBoth(QStringLiteral("f.txt")));
        QVERIFY(f().mkBothDirs(QStringLiteral("dir")));
        QVERIFY(f().mkBothDirs(QStringLiteral("dir/sub")));
        QVERIFY(f().writeBoth(QStringLiteral("dir/a.txt")));
        QVERIFY(f().writeBoth(QStringLiteral("dir/sub/b.txt")));
        QCOMPARE(f().recordSyncedState(), QString());
        // The entry is taken away after the state was recorded, so the journal still holds it. The
        // job then has nothing to delete but must still clear the records.
        if (!onDisk) {
            QVERIFY(f().removeLocal(path));
        }

        // Created before the run, so that it is in place when the job writes its log line.
        LogCapture log;
        Propagation run(f());
        const auto item = itemFromJournal(f(), path, ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Down);
        QCOMPARE(run.runItem(item), SyncFileItem::Success);

        QVERIFY(!QFileInfo::exists(f().localPath(path)));
        QVERIFY(QFileInfo::exists(f().localPath(QStringLiteral("keep.txt"))));
        // The whole tree is listed and the removed part taken out of it. That way the check also
        // catches a removal that forgets too much, not only one that leaves something behind.
        const QStringList all { QStringLiteral("dir"), QStringLiteral("dir/a.txt"), QStringLiteral("dir/sub"),
            QStringLiteral("dir/sub/b.txt"), QStringLiteral("f.txt"), QStringLiteral("keep.txt") };
        QCOMPARE(journalPaths(f()), withoutSubtree(all, path));
        // One line for the item itself. For "dir" the four entries of the tree do not get lines of
        // their own, and an entry that was already gone is logged like the rest.
        QCOMPARE(log.messages(QStringLiteral("brelmont.log.permanent")),
            QStringList { QStringLiteral("delete \"%1\"").arg(path) });
        // Without the option and without the flag on the item, the job deletes directly and does
        // not even set up the trash folder.
        QCOMPARE(QDir(trashFolder()).exists(), false);
    }

    // The server removed a file that discovery mapped through a folder moved on both sides: the item names a path
    // where the journal holds no record, while the disk holds there what the user wrote after discovery. Nothing
    // tells it from the synced file, so it stays; a file recorded there and unchanged still goes.
    void testLocalRemoveNeedsTheRecordWhereTheFileIs_data()
    {
        // Both rows remove the same kind of file; whether the journal has a record at the item's
        // path decides the outcome.
        QTest::addColumn<bool>("recorded");
        QTest::newRow("no record at the mapped path") << false;
        QTest::newRow("recorded and unchanged") << true;
    }

    void testLocalRemoveNeedsTheRecordWhereTheFileIs()
    {
        QFETCH(bool, recorded);
        QVERIFY(f().mkBothDirs(QStringLiteral("d3")));
        QVERIFY(f().writeBoth(QStringLiteral("d3/f0.txt"), "synced"));
        QCOMPARE(f().recordSyncedState(), QString());
        // The item is made while the journal and the disk still agree. Only afterwards is it bent
        // to the new path, which gives it the data of the synced file together with a path the
        // journal does not know.
        const auto item = itemFromJournal(
            f(), QStringLiteral("d3/f0.txt"), ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Down);
        // Checked because the branch below writes through the pointer.
        QVERIFY(item);
        if (!recorded) {
            // the folder now stands under the other device's layout, and the user rewrote the file there
            QVERIFY(QDir(f().localRoot()).rename(QStringLiteral("d3"), QStringLiteral("d0")));
            QVERIFY(f().writeLocal(QStringLiteral("d0/f0.txt"), "written after discovery"));
            item->_path = QStringLiteral("d0/f0.txt");
            // Both paths are moved. Had one kept "d3/f0.txt", the job could still find the record
            // of the old place through it.
            item->_initialPath = item->_path;
        }

        Propagation run(f());
        const auto status = run.runItem(item);
        if (recorded) {
            QCOMPARE(status, SyncFileItem::Success);
            QVERIFY(!QFileInfo::exists(f().localPath(QStringLiteral("d3/f0.txt"))));
        } else {
            // A soft error together with the request for another sync: the file is left to the
            // next run, which sees it with fresh eyes.
            QCOMPARE(status, SyncFileItem::SoftError);
            QCOMPARE(readFile(f().localPath(QStringLiteral("d0/f0.txt"))), QByteArray("written after discovery"));
            QVERIFY(run.propagator->_anotherSyncNeeded);
        }
    }

    void testLocalRemoveOfAReplacedFolder_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("link to a folder outside") << true;
        QTest::newRow("file") << false;
    }

    void testLocalRemoveOfAReplacedFolder()
    {
        // The server removed a folder that the disk now holds as something else.
        QFETCH(bool, link);
        // It lies outside the sync folder and holds a file that must survive in both rows. This is
        // what a removal that followed the link would destroy.
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath(QStringLiteral("precious.txt")), "outside"));
        if (link) {
            QVERIFY(QFile::link(outside.path(), f().localPath(QStringLiteral("dir"))));
        } else {
            QVERIFY(f().writeLocal(QStringLiteral("dir"), "new file"));
        }
        Propagation run(f());
        // The item is built by hand because nothing was recorded in this test, so the journal has
        // no entry to make one from.
        const auto item = newItem(QStringLiteral("dir"), ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Down,
            ROdidEnums::ItemTypeDirectory);
        if (link) {
            // the link goes, never what it points at
            QCOMPARE(run.runItem(item), SyncFileItem::Success);
            // isSymLink() asks about the link itself. exists() follows it and would also say no if
            // the link were still there but its target had been deleted.
            QVERIFY(!QFileInfo(f().localPath(QStringLiteral("dir"))).isSymLink());
        } else {
            // The item says folder but the disk holds a file. That file never came from the
            // server, so the job fails and leaves it alone.
            QCOMPARE(run.runItem(item), SyncFileItem::NormalError);
            QCOMPARE(readFile(f().localPath(QStringLiteral("dir"))), QByteArray("new file"));
        }
        QCOMPARE(readFile(outside.filePath(QStringLiteral("precious.txt"))), QByteArray("outside"));
    }

    void testLocalRemoveIntoTrash_data()
    {
        // There are two ways into the trash: the option of the run, and the flag on a single item.
        // The rows cover both, for files and folders and with read-only entries among them.
        QTest::addColumn<bool>("byOption");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("file, option") << true << false << false;
        QTest::newRow("file, item") << false << false << false;
        QTest::newRow("read-only file") << true << false << true;
        QTest::newRow("folder, option") << true << true << false;
        QTest::newRow("read-only folder, item") << false << true << true;
    }

    void testLocalRemoveIntoTrash()
    {
        QFETCH(bool, byOption);
        QFETCH(bool, folder);
        QFETCH(bool, readOnly);
        // a name that the information file must encode
        const QString path = folder ? QStringLiteral("Ordner ä 100%") : QStringLiteral("Bericht März 100%.txt");
        if (folder) {
            QVERIFY(f().mkBothDirs(path));
            QVERIFY(f().writeBoth(path + QStringLiteral("/inner.txt"), "inner"));
        } else {
            QVERIFY(f().writeBoth(path, "report"));
        }
        QCOMPARE(f().recordSyncedState(), QString());
        // Only now, after the content was written and recorded: the inner file could not be placed
        // in a folder that is already closed.
        if (readOnly) {
            makeReadOnly(f().localPath(path));
        }

        SyncOptions options = f().options();
        options._moveToTrash = byOption;
        Propagation run(f(), options);
        const auto item = itemFromJournal(f(), path, ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Down);
        // The run's option is off in this case, so the trash can be reached only through the
        // item's own flag.
        if (!byOption) {
            item->_synchronizationOptions = SyncFileItem::SynchronizationOptions::MoveToClientTrashBin;
        }
        QCOMPARE(run.runItem(item), SyncFileItem::Success);

        QVERIFY(!QFileInfo::exists(f().localPath(path)));
        const auto entries = trashEntries(trashFolder());
        // One entry, also for a folder: it moves as a whole and its inner file gets no entry of
        // its own.
        QCOMPARE(entries.keys(), QStringList { path });
        QCOMPARE(trashInfoProblem(entries.value(path), QDir::cleanPath(f().localPath(path))), QString());
        const QString trashed = trashFolder() + QStringLiteral("/files/") + path;
        // For a folder, the file inside is read at its place below the trashed folder, which shows
        // that the content moved along instead of being flattened or dropped.
        QCOMPARE(readFile(folder ? trashed + QStringLiteral("/inner.txt") : trashed),
            QByteArray(folder ? "inner" : "report"));
        QVERIFY(journalPaths(f()).isEmpty());
    }

    void testTrashNeverReplacesAnEntry()
    {
        // Three removals of one name: each lands under its own name, with its own information file.
        QStringList contents { QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three") };
        // Each pass goes through a complete cycle of its own: write the file on both sides, record
        // it, remove it with a new Propagation. The differing contents tell the three entries
        // apart later.
        for (const auto &content : contents) {
            QVERIFY(f().writeBoth(QStringLiteral("a.txt"), content.toUtf8()));
            QCOMPARE(f().recordSyncedState(), QString());
            SyncOptions options = f().options();
            options._moveToTrash = true;
            Propagation run(f(), options);
            QCOMPARE(run.runItem(itemFromJournal(
                         f(), QStringLiteral("a.txt"), ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Down)),
                SyncFileItem::Success);
        }
        const auto entries = trashEntries(trashFolder());
        // The first removal keeps the plain name, the second gets 2 and the third 3. The order in
        // this list is that of the sorted map, not that of the removals.
        QCOMPARE(entries.keys(),
            (QStringList { QStringLiteral("a.2.txt"), QStringLiteral("a.3.txt"), QStringLiteral("a.txt") }));
        const QString files = trashFolder() + QStringLiteral("/files/");
        QCOMPARE(readFile(files + QStringLiteral("a.txt")), QByteArray("one"));
        QCOMPARE(readFile(files + QStringLiteral("a.2.txt")), QByteArray("two"));
        QCOMPARE(readFile(files + QStringLiteral("a.3.txt")), QByteArray("three"));
        for (const auto &info : entries) {
            // All three information files name the same original path. The number is part of the
            // name in the trash only and must not slip into the path to restore to.
            QCOMPARE(trashInfoProblem(info, f().localPath(QStringLiteral("a.txt"))), QString());
        }

        // A leftover entry without its information file holds its name too.
        QVERIFY(writeFile(files + QStringLiteral("b.txt"), "stray"));
        QVERIFY(writeFile(f().localPath(QStringLiteral("b.txt")), "new"));
        QString trashedPath;
        // Called directly, without a run, so that the name that was picked can be read back
        // through the last argument.
        QVERIFY(Trash::moveToTrash(f().localPath(QStringLiteral("b.txt")), nullptr, &trashedPath));
        QCOMPARE(trashedPath, files + QStringLiteral("b.2.txt"));
        QCOMPARE(readFile(files + QStringLiteral("b.txt")), QByteArray("stray"));
        // The attempt under the plain name must leave nothing behind. A leftover b.txt.trashinfo
        // would join the stray file to a path it never came from.
        QVERIFY(!QFileInfo::exists(trashFolder() + QStringLiteral("/info/b.txt.trashinfo")));
    }

    void testTrashCandidateNames_data()
    {
        // The attempt counts from 1. The first one gives the name unchanged unless it is too long,
        // and later ones put their number before the last suffix.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("attempt");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first") << QStringLiteral("a.txt") << 1 << QStringLiteral("a.txt");
        QTest::newRow("numbered") << QStringLiteral("a.txt") << 2 << QStringLiteral("a.2.txt");
        QTest::newRow("two suffixes") << QStringLiteral("a.tar.gz") << 3 << QStringLiteral("a.tar.3.gz");
        // The dot at the start makes a name hidden and does not begin a suffix, so the number goes
        // to the end and the name stays hidden.
        QTest::newRow("hidden name") << QStringLiteral(".profile") << 2 << QStringLiteral(".profile.2");
        QTest::newRow("no suffix") << QStringLiteral("Makefile") << 2 << QStringLiteral("Makefile.2");
        // the information file's name must fit too: 255 bytes with ".trashinfo"
        QTest::newRow("long") << QString(250, QLatin1Char('x')) + QStringLiteral(".txt") << 2
                              << QString(239, QLatin1Char('x')) + QStringLiteral(".2.txt");
        // Already too long at the first attempt: 125 letters of two bytes and ".txt" are 254
        // bytes. 245 less 4 leaves 241, which holds 120 whole letters; the odd byte stays unused,
        // because half a letter would not be valid UTF-8. The result has 244 bytes.
        QTest::newRow("long, two-byte letters") << QString(125, QChar(0xE4)) + QStringLiteral(".txt") << 1
                                                << QString(120, QChar(0xE4)) + QStringLiteral(".txt");
    }

    void testTrashCandidateNames()
    {
        QFETCH(QString, name);
        QFETCH(int, attempt);
        QFETCH(QString, expected);
        const QString candidate = Trash::candidateName(name, attempt);
        QCOMPARE(candidate, expected);
        // 10 is the length of ".trashinfo". The size is taken in UTF-8, because file systems limit
        // the bytes of a name and not its letters.
        QVERIFY(candidate.toUtf8().size() + 10 <= 255);
    }

    void testTrashRefusedKeepsTheEntry()
    {
        // A trash that cannot be set up: the removal fails and nothing is deleted for good.
        QTemporaryDir otherHome;
        // A plain file where the trash folder should be: no folder can be made at that path,
        // whatever rights the test runs with. Taking away permissions would not stop a test that
        // runs as root.
        QVERIFY(writeFile(otherHome.path() + QStringLiteral("/Trash"), "not a folder"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(otherHome.path()));
        // A failing QCOMPARE returns from the slot at once. The guard restores the variable on
        // that way out too, so one failure does not spread to the following tests.
        const auto restoreHome = qScopeGuard([this] { qputenv("XDG_DATA_HOME", QFile::encodeName(_dataHome.path())); });

        QVERIFY(f().writeBoth(QStringLiteral("a.txt"), "precious"));
        QCOMPARE(f().recordSyncedState(), QString());
        SyncOptions options = f().options();
        options._moveToTrash = true;
        Propagation run(f(), options);
        const auto item
            = itemFromJournal(f(), QStringLiteral("a.txt"), ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Down);
        QCOMPARE(run.runItem(item), SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, QStringLiteral("Temporary error when removing local item removed from server."));
        QCOMPARE(readFile(f().localPath(QStringLiteral("a.txt"))), QByteArray("precious"));
        // The record stays because the file does. Forgetting it would turn a file that the server
        // removed into one that looks new here.
        QCOMPARE(journalPaths(f()), QStringList { QStringLiteral("a.txt") });
    }

    void testFolderRemovalSendsChosenFilesToTheTrash_data()
    {
        // The run has its trash option off. One file of the folder is meant for the trash through
        // the job, and the rest is deleted.
        QTest::addColumn<bool>("trashWorks");
        QTest::newRow("trash works") << true;
        QTest::newRow("trash refuses") << false;
    }

    void testFolderRemovalSendsChosenFilesToTheTrash()
    {
        QFETCH(bool, trashWorks);
        QVERIFY(f().mkBothDirs(QStringLiteral("dir")));
        QVERIFY(f().writeBoth(QStringLiteral("dir/a.txt"), "to the trash"));
        QVERIFY(f().writeBoth(QStringLiteral("dir/b.txt"), "gone"));
        QCOMPARE(f().recordSyncedState(), QString());
        QTemporaryDir otherHome;
        // The second home is created in both rows but used in this one only. Where the trash
        // works, the guard below simply sets the value that is already there.
        if (!trashWorks) {
            QVERIFY(writeFile(otherHome.path() + QStringLiteral("/Trash"), "not a folder"));
            qputenv("XDG_DATA_HOME", QFile::encodeName(otherHome.path()));
        }
        const auto restoreHome = qScopeGuard([this] { qputenv("XDG_DATA_HOME", QFile::encodeName(_dataHome.path())); });

        Propagation run(f());
        const auto item
            = itemFromJournal(f(), QStringLiteral("dir"), ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Down);
        auto *job = new PropagateLocalRemove(run.propagator.get(), item);
        // The job is built by hand because the chosen path is handed to it directly. It is a full
        // local path, not one relative to the sync folder.
        job->addClientTrashPath(f().localPath(QStringLiteral("dir/a.txt")));
        const auto status = run.runJob(job);

        // Holds in both rows: a trash that refuses one file does not stop the removal of its
        // neighbour.
        QVERIFY(!QFileInfo::exists(f().localPath(QStringLiteral("dir/b.txt"))));
        if (trashWorks) {
            QCOMPARE(status, SyncFileItem::Success);
            QVERIFY(!QFileInfo::exists(f().localPath(QStringLiteral("dir"))));
            // The folder itself is not in the trash. Only the chosen file went there, and it lies
            // at the top level under its plain name.
            QCOMPARE(trashEntries(trashFolder()).keys(), QStringList { QStringLiteral("a.txt") });
            QCOMPARE(readFile(trashFolder() + QStringLiteral("/files/a.txt")), QByteArray("to the trash"));
            QVERIFY(journalPaths(f()).isEmpty());
        } else {
            // The file meant for the trash stays; the journal forgets only what left the disk.
            QCOMPARE(status, SyncFileItem::NormalError);
            QCOMPARE(readFile(f().localPath(QStringLiteral("dir/a.txt"))), QByteArray("to the trash"));
            // The record of the folder stays next to that of the file, since the folder still
            // stands around it, while the one of dir/b.txt is gone.
            QCOMPARE(journalPaths(f()), (QStringList { QStringLiteral("dir"), QStringLiteral("dir/a.txt") }));
        }
    }

    // The server removed a folder: what goes is what the journal holds as synced and unchanged, and the program's
    // own leftovers; a file changed here and a new one stay with their folders, whether the removal deletes, uses
    // the trash, or meets read-only folders. The journal forgets the whole folder: what stays is new to the next run.
    void testFolderRemovalKeepsWhatIsNotSynced_data()
    {
        QTest::addColumn<bool>("trash");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("deleted") << false << false;
        QTest::newRow("into the trash") << true << false;
        QTest::newRow("read-only folders") << false << true;
    }

    void testFolderRemovalKeepsWhatIsNotSynced()
    {
        QFETCH(bool, trash);
        QFETCH(bool, readOnly);
        QVERIFY(f().writeBoth(QStringLiteral("keep.txt")));
        QVERIFY(f().mkBothDirs(QStringLiteral("dir")));
        QVERIFY(f().mkBothDirs(QStringLiteral("dir/sub")));
        QVERIFY(f().writeBoth(QStringLiteral("dir/a.txt"), "a"));
        QVERIFY(f().writeBoth(QStringLiteral("dir/sub/b.txt"), "b"));
        QVERIFY(f().writeBoth(QStringLiteral("dir/sub/c.txt"), "c"));
        QCOMPARE(f().recordSyncedState(), QString());
        // Size and modification time both differ from the record now: nine bytes instead of one,
        // and nine seconds later.
        QVERIFY(f().writeLocal(QStringLiteral("dir/sub/b.txt"), "b, edited", SyncFixture::defaultMtime + 9));
        QVERIFY(f().writeLocal(QStringLiteral("dir/sub/new.txt"), "new"));
        // a download that was cut off
        QVERIFY(f().writeLocal(QStringLiteral("dir/.a.txt.~1f2e"), "part"));
        // The folders are closed last, after everything inside was put in place. The removal has
        // to open them for its own work and close those that stay.
        if (readOnly) {
            makeReadOnly(f().localPath(QStringLiteral("dir/sub")));
            makeReadOnly(f().localPath(QStringLiteral("dir")));
        }

        SyncOptions options = f().options();
        options._moveToTrash = trash;
        Propagation run(f(), options);
        run.propagator->_excludedFiles = &f().excludes();
        const auto item
            = itemFromJournal(f(), QStringLiteral("dir"), ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Down);
        // Not a plain success even though the removal did what it could: the folder is still
        // there, and the result has to show it.
        QCOMPARE(run.runItem(item), SyncFileItem::SoftError);
        QVERIFY(run.propagator->_anotherSyncNeeded);

        QCOMPARE(readFile(f().localPath(QStringLiteral("dir/sub/b.txt"))), QByteArray("b, edited"));
        QCOMPARE(readFile(f().localPath(QStringLiteral("dir/sub/new.txt"))), QByteArray("new"));
        // A synced file at the top, one next to the kept files further down, and the leftover: the
        // kept files protect neither their siblings nor what lies above them.
        for (const auto &gone :
            { QStringLiteral("dir/a.txt"), QStringLiteral("dir/sub/c.txt"), QStringLiteral("dir/.a.txt.~1f2e") }) {
            QVERIFY2(!QFileInfo::exists(f().localPath(gone)), qPrintable(gone));
        }
        QCOMPARE(journalPaths(f()), QStringList { QStringLiteral("keep.txt") });
        if (trash) {
            const auto entries = trashEntries(trashFolder());
            // Only these two names are asked for, so the test leaves open whether the cut-off
            // download also ends up in the trash.
            QVERIFY(entries.contains(QStringLiteral("a.txt")));
            QVERIFY(entries.contains(QStringLiteral("c.txt")));
            QCOMPARE(readFile(trashFolder() + QStringLiteral("/files/a.txt")), QByteArray("a"));
        } else {
            QCOMPARE(QDir(trashFolder()).exists(), false);
        }
        if (readOnly) {
            // the folders that stay keep their protection
            QVERIFY(!anyWriteBit(f().localPath(QStringLiteral("dir"))));
            QVERIFY(!anyWriteBit(f().localPath(QStringLiteral("dir/sub"))));
        }
    }

    void testLocalRemoveCaseClash()
    {
        // Switches the letter-case mode for the time of this test. The two files can stand side by
        // side on the disk of the test, but the job has to behave as if one name reached the
        // other.
        CasePreserving casePreserving(true);
        QVERIFY(f().writeLocal(QStringLiteral("README.txt"), "other"));
        Propagation run(f());
        const auto item = newItem(QStringLiteral("Readme.txt"), ROdidEnums::RODID_INSTRUCTION_REMOVE,
            SyncFileItem::Down, ROdidEnums::ItemTypeFile);
        // The disk holds README.txt while the item names Readme.txt. Where letter case does not
        // count, deleting the one would hit the other, so the job refuses and touches nothing.
        QCOMPARE(run.runItem(item), SyncFileItem::FileNameClash);
        QCOMPARE(item->_errorString,
            QStringLiteral("Could not remove %1 because of a local file name clash")
                .arg(QDir::toNativeSeparators(f().localPath(QStringLiteral("Readme.txt")))));
        QCOMPARE(readFile(f().localPath(QStringLiteral("README.txt"))), QByteArray("other"));
    }

    // --- new local folders --------------------------------------------------------------------------------

    void testLocalMkdir_data()
    {
        QTest::addColumn<bool>("fileInTheWay");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("moveToTrash");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // the file in the way was written again after discovery looked at it
        QTest::addColumn<bool>("writtenSinceDiscovery");
        // The columns hold plain integers, so the enumerators are converted once here and handed
        // to the rows under short names.
        const int newInstruction = ROdidEnums::RODID_INSTRUCTION_NEW;
        const int typeChange = ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE;
        const int conflict = ROdidEnums::RODID_INSTRUCTION_CONFLICT;
        QTest::newRow("new") << false << newInstruction << false << int(SyncFileItem::Success) << QString() << false;
        QTest::newRow("file became folder")
            << true << typeChange << false << int(SyncFileItem::Success) << QString() << false;
        QTest::newRow("file became folder, trash")
            << true << typeChange << true << int(SyncFileItem::Success) << QString() << false;
        // The instruction is the same as in the two rows above. What saves the file is that size
        // and time no longer match what discovery noted.
        QTest::newRow("file became folder, the file written since discovery: kept as a conflict copy")
            << true << typeChange << false << int(SyncFileItem::Success) << QString() << true;
        QTest::newRow("conflict") << true << conflict << false << int(SyncFileItem::Conflict) << QString() << false;
        // A folder that is merely new has no right to the place of a file, so the job fails and
        // the file stays. The %1 is filled in by the test, because the full path is known only
        // there.
        QTest::newRow("file in the way") << true << newInstruction << false << int(SyncFileItem::NormalError)
                                         << QStringLiteral("Could not create folder %1") << false;
    }

    void testLocalMkdir()
    {
        QFETCH(bool, fileInTheWay);
        QFETCH(int, instruction);
        QFETCH(bool, moveToTrash);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(bool, writtenSinceDiscovery);
        const QString path = QStringLiteral("a/b/new");
        // The later text has 23 bytes where the first has 10, and the time is 100 seconds later,
        // so the file differs from its state at discovery in both respects.
        const QByteArray localContent = writtenSinceDiscovery ? "written after discovery" : "local file";
        const qint64 localMtime = writtenSinceDiscovery ? 1600000100 : 1600000000;
        if (fileInTheWay) {
            QVERIFY(f().writeLocal(path, "local file", 1600000000));
        }
        SyncOptions options = f().options();
        options._moveToTrash = moveToTrash;
        LogCapture log;
        Propagation run(f(), options);
        const auto item = newItem(
            path, ROdidEnums::SyncInstructions(instruction), SyncFileItem::Down, ROdidEnums::ItemTypeDirectory);
        // A valid etag is given on purpose: below, the journal must hold "_invalid_" and not this
        // one.
        item->_etag = "server-etag";
        item->_fileId = "00000042ocinstance";
        // With these two values the job can tell whether the file is still the one that discovery
        // judged. They always describe the first version, also in the row where it is rewritten a
        // few lines further down.
        if (fileInTheWay) {
            // the file as discovery saw it
            item->_localSizeAtDiscovery = QByteArray("local file").size();
            item->_localModtimeAtDiscovery = 1600000000;
        }
        // The second write has to come after the item got its values and before the run, as a
        // user's save between the two would.
        if (writtenSinceDiscovery) {
            QVERIFY(f().writeLocal(path, localContent, localMtime));
        }

        QCOMPARE(int(run.runItem(item)), status);
        const QString full = f().localPath(path);
        // The failing row ends here: the error names the path, the file is untouched, and the
        // journal has no record of a folder that was never made.
        if (status == SyncFileItem::NormalError) {
            QCOMPARE(item->_errorString, error.arg(QDir::toNativeSeparators(full)));
            QCOMPARE(readFile(full), QByteArray("local file"));
            QVERIFY(journalPaths(f()).isEmpty());
            return;
        }
        QVERIFY(QFileInfo(full).isDir());
        // the invalid etag makes the next run list the folder on the server
        const auto record = journalRecord(f(), path);
        QVERIFY(record.isValid());
        QCOMPARE(record._etag, QByteArray("_invalid_"));
        QCOMPARE(record._fileId, QByteArray("00000042ocinstance"));
        QVERIFY(run.touched.contains(QDir::toNativeSeparators(full)));

        // The copy is named after the modification time of the file it holds, so the rewritten
        // file gets the later time in its name.
        const QString conflictName = Utility::makeConflictFileName(path, Utility::qDateTimeFromTime_t(localMtime), {});
        // Two ways to a conflict copy: discovery asked for one, or the file changed afterwards. In
        // both, the copy needs another sync.
        if (instruction == ROdidEnums::RODID_INSTRUCTION_CONFLICT || writtenSinceDiscovery) {
            QCOMPARE(readFile(f().localPath(conflictName)), localContent);
            QVERIFY(f().journal().conflictRecord(conflictName.toUtf8()).isValid());
            QVERIFY(run.propagator->_anotherSyncNeeded);
        } else {
            QVERIFY(!QFileInfo::exists(f().localPath(conflictName)));
        }
        if (instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE) {
            // Setting a file aside is not a deletion and must not be logged as one. The log line
            // appears only where the old file was really given up, and the trash counts as that
            // too.
            QCOMPARE(log.messages(QStringLiteral("brelmont.log.permanent")),
                writtenSinceDiscovery ? QStringList() : QStringList { QStringLiteral("delete \"%1\"").arg(path) });
            // The entry bears the last part of the path, "new" for "a/b/new". Without the option
            // the trash folder does not exist and the list is empty.
            QCOMPARE(trashEntries(trashFolder()).keys(),
                moveToTrash ? QStringList { QStringLiteral("new") } : QStringList());
        }
    }

    void testLocalMkdirKeepsReadOnlyState()
    {
        QVERIFY(f().mkLocalDir(QStringLiteral("ro")));
        makeReadOnly(f().localPath(QStringLiteral("ro")));
        Propagation run(f());

        const auto writable = newItem(QStringLiteral("ro/open"), ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Down,
            ROdidEnums::ItemTypeDirectory);
        // The two folders of this test are created by the same run in the same closed parent. They
        // differ only in name and in these permissions, so the write bits checked below must
        // follow from them.
        writable->_remotePerm = RemotePermissions::fromServerString(
            QStringLiteral("RGDNVCK"), RemotePermissions::ByMountRootProperty, QMap<QString, QString>());
        QCOMPARE(run.runItem(writable), SyncFileItem::Success);

        const auto closed = newItem(QStringLiteral("ro/closed"), ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Down,
            ROdidEnums::ItemTypeDirectory);
        closed->_remotePerm = RemotePermissions::fromServerString(
            QStringLiteral("G"), RemotePermissions::ByMountRootProperty, QMap<QString, QString>());
        QCOMPARE(run.runItem(closed), SyncFileItem::Success);

        QVERIFY(QFileInfo(f().localPath(QStringLiteral("ro/open"))).isDir());
        // The new folder must not take over the closed state of its parent; its own permissions
        // count.
        QVERIFY(anyWriteBit(f().localPath(QStringLiteral("ro/open"))));
        QVERIFY(!anyWriteBit(f().localPath(QStringLiteral("ro/closed"))));
        // the parent is protected again
        QVERIFY(!anyWriteBit(f().localPath(QStringLiteral("ro"))));
        // while it was changed, the watcher was told
        QVERIFY(run.touched.contains(f().localPath(QStringLiteral("ro"))));

        // a failed creation puts the protection back as well
        QVERIFY(writeFile(f().localPath(QStringLiteral("ro2/x")), "file"));
        makeReadOnly(f().localPath(QStringLiteral("ro2")));
        const auto blocked = newItem(QStringLiteral("ro2/x"), ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Down,
            ROdidEnums::ItemTypeDirectory);
        QCOMPARE(run.runItem(blocked), SyncFileItem::NormalError);
        QVERIFY(!anyWriteBit(f().localPath(QStringLiteral("ro2"))));
    }

    void testLocalMkdirCaseClash()
    {
        CasePreserving casePreserving(true);
        // "Docs" is on the disk and the item asks for "docs". The parent has the same spelling in
        // both, so the clash lies in the last part alone.
        QVERIFY(f().mkLocalDir(QStringLiteral("Top/Docs")));
        Propagation run(f());
        const auto item = newItem(QStringLiteral("Top/docs"), ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Down,
            ROdidEnums::ItemTypeDirectory);
        QCOMPARE(run.runItem(item), SyncFileItem::FileNameClash);
        // the row names the folder by its path in the sync folder
        QCOMPARE(item->_errorString,
            QStringLiteral("Folder %1 cannot be created because of a local file or folder name clash!")
                .arg(QDir::toNativeSeparators(QStringLiteral("Top/docs"))));
        // This check tells the spellings apart only because the disk of the test does. On a drive
        // that folds letter case, the path would reach Top/Docs.
        QVERIFY(!QFileInfo::exists(f().localPath(QStringLiteral("Top/docs"))));
    }

    // --- local renames ------------------------------------------------------------------------------------

    void testLocalRenameFile()
    {
        QVERIFY(f().writeBoth(QStringLiteral("old.txt"), "content"));
        QCOMPARE(f().recordSyncedState(), QString());
        // The checksum is written into the journal afterwards, so it is known to the record alone.
        auto record = journalRecord(f(), QStringLiteral("old.txt"));
        record._checksumHeader = "SHA1:0123456789abcdef";
        QVERIFY(f().journal().setFileRecord(record));

        Propagation run(f());
        const auto item
            = itemFromJournal(f(), QStringLiteral("old.txt"), ROdidEnums::RODID_INSTRUCTION_RENAME, SyncFileItem::Down);
        item->_renameTarget = QStringLiteral("sub dir/new name ä.txt");
        // With the item's own copy cleared, a checksum in the new record can only have been
        // carried over from the old one.
        item->_checksumHeader.clear();
        // The target folder is made first: a rename cannot create the folder it moves into.
        QVERIFY(f().mkLocalDir(QStringLiteral("sub dir")));
        QCOMPARE(run.runItem(item), SyncFileItem::Success);

        QVERIFY(!QFileInfo::exists(f().localPath(QStringLiteral("old.txt"))));
        QCOMPARE(readFile(f().localPath(QStringLiteral("sub dir/new name ä.txt"))), QByteArray("content"));
        QCOMPARE(journalPaths(f()), QStringList { QStringLiteral("sub dir/new name ä.txt") });
        const auto moved = journalRecord(f(), QStringLiteral("sub dir/new name ä.txt"));
        QCOMPARE(moved._checksumHeader, QByteArray("SHA1:0123456789abcdef"));
        QCOMPARE(moved._fileId, record._fileId);
    }

    void testLocalRenameNeverReplaces()
    {
        QVERIFY(f().writeBoth(QStringLiteral("old.txt"), "moved"));
        QCOMPARE(f().recordSyncedState(), QString());
        // Written after the state was recorded, so the journal knows nothing of it. An ordinary
        // rename() call would silently replace such a file.
        QVERIFY(f().writeLocal(QStringLiteral("new.txt"), "user's own"));

        Propagation run(f());
        const auto item
            = itemFromJournal(f(), QStringLiteral("old.txt"), ROdidEnums::RODID_INSTRUCTION_RENAME, SyncFileItem::Down);
        item->_renameTarget = QStringLiteral("new.txt");
        QCOMPARE(run.runItem(item), SyncFileItem::NormalError);
        QVERIFY(!item->_errorString.isEmpty());
        QCOMPARE(readFile(f().localPath(QStringLiteral("old.txt"))), QByteArray("moved"));
        QCOMPARE(readFile(f().localPath(QStringLiteral("new.txt"))), QByteArray("user's own"));
        // The record keeps the old path, in step with the disk, so the next run starts from what
        // is really there.
        QCOMPARE(journalPaths(f()), QStringList { QStringLiteral("old.txt") });
    }

    void testLocalRenameFolder()
    {
        QVERIFY(f().mkBothDirs(QStringLiteral("A")));
        QVERIFY(f().mkBothDirs(QStringLiteral("A/sub")));
        QVERIFY(f().writeBoth(QStringLiteral("A/x.txt"), "x"));
        QVERIFY(f().writeBoth(QStringLiteral("A/sub/y.txt"), "y"));
        QCOMPARE(f().recordSyncedState(), QString());
        // The lock goes on a file deep in the folder that gets no item of its own. Its record is
        // therefore moved as part of the folder, which is the case the lock checks below are
        // about.
        auto locked = journalRecord(f(), QStringLiteral("A/sub/y.txt"));
        locked._lockstate._locked = true;
        locked._lockstate._lockToken = QStringLiteral("token-1");
        locked._lockstate._lockOwnerId = QStringLiteral("bob");
        QVERIFY(f().journal().setFileRecord(locked));
        // One entry lies below the renamed folder and has to follow it; the other has nothing to
        // do with it and must come out as it went in.
        f().journal().setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncBlackList, { QStringLiteral("A/sub/deep/"), QStringLiteral("Other/") });

        // The folder and one child that comes as a move of its own, as discovery reports a server-side rename.
        const auto folder
            = itemFromJournal(f(), QStringLiteral("A"), ROdidEnums::RODID_INSTRUCTION_RENAME, SyncFileItem::Down);
        folder->_renameTarget = QStringLiteral("B");
        // Once the folder is moved, A/x.txt is no longer on the disk under its recorded path. The
        // child still has to succeed, and the file must not be moved a second time.
        const auto child
            = itemFromJournal(f(), QStringLiteral("A/x.txt"), ROdidEnums::RODID_INSTRUCTION_RENAME, SyncFileItem::Down);
        child->_renameTarget = QStringLiteral("B/x.txt");

        Propagation run(f());
        // Both items are handed over together, so the order of parent and child is part of what is
        // tested.
        QCOMPARE(run.runTree({ folder, child }), SyncFileItem::Success);
        QCOMPARE(folder->_status, SyncFileItem::Success);
        QCOMPARE(child->_status, SyncFileItem::Success);

        QVERIFY(!QFileInfo::exists(f().localPath(QStringLiteral("A"))));
        QCOMPARE(readFile(f().localPath(QStringLiteral("B/x.txt"))), QByteArray("x"));
        QCOMPARE(readFile(f().localPath(QStringLiteral("B/sub/y.txt"))), QByteArray("y"));
        // B/sub and B/sub/y.txt had no items. Their records have to be rewritten along with the
        // folder, and none may be left under A.
        QCOMPARE(journalPaths(f()),
            (QStringList { QStringLiteral("B"), QStringLiteral("B/sub"), QStringLiteral("B/sub/y.txt"),
                QStringLiteral("B/x.txt") }));
        // a child record under the new name is no longer locked
        const auto moved = journalRecord(f(), QStringLiteral("B/sub/y.txt"));
        QVERIFY(!moved._lockstate._locked);
        QVERIFY(moved._lockstate._lockToken.isEmpty());
        QCOMPARE(moved._fileId, locked._fileId);
        // The run keeps the mapping from old to new folder names, so that paths noted before the
        // move can still be resolved after it.
        QCOMPARE(run.propagator->adjustRenamedPath(QStringLiteral("A/x.txt")), QStringLiteral("B/x.txt"));
        bool ok = false;
        // The flag is needed next to the list, since an empty list alone could also mean that
        // reading failed.
        QCOMPARE(f().journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            (QStringList { QStringLiteral("B/sub/deep/"), QStringLiteral("Other/") }));
        QVERIFY(ok);
    }

    void testLocalRenameOfProtectedEntries()
    {
        // read-only source and target folders, and a read-only folder that is itself renamed
        QVERIFY(f().mkBothDirs(QStringLiteral("from")));
        QVERIFY(f().mkBothDirs(QStringLiteral("to")));
        QVERIFY(f().mkBothDirs(QStringLiteral("closed")));
        QVERIFY(f().writeBoth(QStringLiteral("from/f.txt"), "f"));
        QCOMPARE(f().recordSyncedState(), QString());
        // Moving a file changes the folder it leaves and the one it enters, so both have to be
        // opened for the move and closed again.
        makeReadOnly(f().localPath(QStringLiteral("from")));
        makeReadOnly(f().localPath(QStringLiteral("to")));
        makeReadOnly(f().localPath(QStringLiteral("closed")));

        Propagation run(f());
        const auto file = itemFromJournal(
            f(), QStringLiteral("from/f.txt"), ROdidEnums::RODID_INSTRUCTION_RENAME, SyncFileItem::Down);
        file->_renameTarget = QStringLiteral("to/f.txt");
        QCOMPARE(run.runItem(file), SyncFileItem::Success);
        const auto folder
            = itemFromJournal(f(), QStringLiteral("closed"), ROdidEnums::RODID_INSTRUCTION_RENAME, SyncFileItem::Down);
        folder->_renameTarget = QStringLiteral("closed2");
        QCOMPARE(run.runItem(folder), SyncFileItem::Success);

        QCOMPARE(readFile(f().localPath(QStringLiteral("to/f.txt"))), QByteArray("f"));
        QVERIFY(!anyWriteBit(f().localPath(QStringLiteral("from"))));
        QVERIFY(!anyWriteBit(f().localPath(QStringLiteral("to"))));
        QVERIFY(QFileInfo(f().localPath(QStringLiteral("closed2"))).isDir());
        // The protection moves with the folder: it must be present under the new name, not merely
        // put back at the old one.
        QVERIFY(!anyWriteBit(f().localPath(QStringLiteral("closed2"))));
    }

    void testLocalRenameAlreadyDone()
    {
        // Someone moved the file on the disk already: only the journal follows.
        QVERIFY(f().writeBoth(QStringLiteral("a.txt"), "a"));
        QCOMPARE(f().recordSyncedState(), QString());
        // The file is moved after the recording, so the run finds the source missing and the
        // target in place. It must not treat the missing source as an error.
        QVERIFY(QFile::rename(f().localPath(QStringLiteral("a.txt")), f().localPath(QStringLiteral("b.txt"))));
        Propagation run(f());
        const auto item
            = itemFromJournal(f(), QStringLiteral("a.txt"), ROdidEnums::RODID_INSTRUCTION_RENAME, SyncFileItem::Down);
        item->_renameTarget = QStringLiteral("b.txt");
        QCOMPARE(run.runItem(item), SyncFileItem::Success);
        QCOMPARE(readFile(f().localPath(QStringLiteral("b.txt"))), QByteArray("a"));
        QCOMPARE(journalPaths(f()), QStringList { QStringLiteral("b.txt") });
    }

    void testLocalRenameLetterCase_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // "X.txt" differs from "x.txt" in letter case alone. The entry found under the target name
        // is then the file itself and not a clash.
        QTest::newRow("only the case changes")
            << QStringLiteral("X.txt") << false << int(SyncFileItem::Success) << QString();
        // "other.txt" reaches the "Other.txt" that is already on the disk. The text names the old
        // path, x.txt, and not the target.
        QTest::newRow("file onto another's name")
            << QStringLiteral("other.txt") << false << int(SyncFileItem::FileNameClash)
            << QStringLiteral("File x.txt downloaded but it resulted in a local file name clash!");
        QTest::newRow("folder onto another's name")
            << QStringLiteral("other.txt") << true << int(SyncFileItem::FileNameClash)
            << QStringLiteral("Folder x.txt cannot be renamed because of a local file or folder name clash!");
    }

    void testLocalRenameLetterCase()
    {
        QFETCH(QString, target);
        QFETCH(bool, folder);
        QFETCH(int, status);
        QFETCH(QString, error);
        CasePreserving casePreserving(true);
        if (folder) {
            QVERIFY(f().mkBothDirs(QStringLiteral("x.txt")));
        } else {
            QVERIFY(f().writeBoth(QStringLiteral("x.txt"), "x"));
        }
        // Its spelling differs from the rename target only in the first letter, and its content
        // must be intact in every row.
        QVERIFY(f().writeLocal(QStringLiteral("Other.txt"), "other", 1650000000));
        QCOMPARE(f().recordSyncedState(), QString());

        Propagation run(f());
        const auto item
            = itemFromJournal(f(), QStringLiteral("x.txt"), ROdidEnums::RODID_INSTRUCTION_RENAME, SyncFileItem::Down);
        item->_renameTarget = target;
        QCOMPARE(int(run.runItem(item)), status);
        QCOMPARE(item->_errorString, error);
        QCOMPARE(readFile(f().localPath(QStringLiteral("Other.txt"))), QByteArray("other"));
        if (status == SyncFileItem::Success) {
            // The directory listing is compared because it shows the real spelling. Asking for the
            // path would not reveal a wrong letter case on a drive that folds it.
            QCOMPARE(QDir(f().localRoot()).entryList({ QStringLiteral("*.txt") }, QDir::Files),
                (QStringList { QStringLiteral("Other.txt"), QStringLiteral("X.txt") }));
            return;
        }
        if (!folder) {
            // the local file went aside into its case-clash copy, recorded with the name it should have had
            const QString copy = Utility::makeCaseClashConflictFileName(
                QStringLiteral("x.txt"), Utility::qDateTimeFromTime_t(SyncFixture::defaultMtime));
            QCOMPARE(readFile(f().localPath(copy)), QByteArray("x"));
            const auto record = f().journal().caseConflictRecordByPath(copy);
            QVERIFY(record.isValid());
            QCOMPARE(record._initialBasePath, QByteArray("other.txt"));
        } else {
            // A folder is not set aside like a file: it stays at its old path, and the error is
            // all that changes.
            QVERIFY(QFileInfo(f().localPath(QStringLiteral("x.txt"))).isDir());
        }
    }

    // --- conflict copies ----------------------------------------------------------------------------------

    void testCreateConflict_data()
    {
        // Three conditions decide whether the copy is uploaded in the same run: the server wants
        // it, there is a composite job to take the upload, and the entry is a file. Each of the
        // last three rows fails one of them or none.
        QTest::addColumn<bool>("uploadWanted");
        QTest::addColumn<bool>("withComposite");
        QTest::addColumn<bool>("folder");
        QTest::newRow("kept locally") << false << true << false;
        QTest::newRow("uploaded") << true << true << false;
        QTest::newRow("upload wanted, no composite") << true << false << false;
        QTest::newRow("folder moved aside") << true << true << true;
    }

    void testCreateConflict()
    {
        QFETCH(bool, uploadWanted);
        QFETCH(bool, withComposite);
        QFETCH(bool, folder);
        const qint64 localMtime = 1650000000;
        if (folder) {
            QVERIFY(f().mkBothDirs(QStringLiteral("c.txt")));
        } else {
            QVERIFY(f().writeBoth(QStringLiteral("c.txt"), "base"));
        }
        // Recorded before the local edit, so the journal holds the common base whose file id and
        // etag the conflict record has to name.
        QCOMPARE(f().recordSyncedState(), QString());
        if (!folder) {
            QVERIFY(f().writeLocal(QStringLiteral("c.txt"), "local edit", localMtime));
        }
        // Applies to the folder as well, which has no edit that could set its time. The name of
        // the copy depends on this time.
        FileSystem::setModTime(f().localPath(QStringLiteral("c.txt")), localMtime);
        if (uploadWanted) {
            // The display name goes into the name of the copy only if such copies are uploaded,
            // since only then will other people see it.
            f().account()->setCapabilities({ { QStringLiteral("uploadConflictFiles"), true } });
            f().account()->setDavDisplayName(QStringLiteral("Alice"));
        }

        Propagation run(f());
        // Read before the conflict is created, so the comparison below uses the record as it was
        // and not as the call may leave it.
        const auto base = journalRecord(f(), QStringLiteral("c.txt"));
        const auto item
            = itemFromJournal(f(), QStringLiteral("c.txt"), ROdidEnums::RODID_INSTRUCTION_CONFLICT, SyncFileItem::Down);
        item->_otherSize = 10;
        // The time of the server's version. It differs from the local 1650000000, so a mix-up of
        // the two in the conflict record would show.
        item->_otherModtime = 1640000000;
        // Given to the call in some rows as the place to queue an upload. It is never started, so
        // its list can be looked at afterwards.
        PropagatorCompositeJob composite(run.propagator.get());
        QString error;
        // Returns true on success, with the reason for a failure in the last argument.
        QVERIFY(createConflict(run.propagator.get(), item, withComposite ? &composite : nullptr, &error));
        QCOMPARE(error, QString());

        const QString copyName = Utility::makeConflictFileName(QStringLiteral("c.txt"),
            Utility::qDateTimeFromTime_t(localMtime), uploadWanted ? QStringLiteral("Alice") : QString());
        QVERIFY(!QFileInfo::exists(f().localPath(QStringLiteral("c.txt"))));
        if (folder) {
            QVERIFY(QFileInfo(f().localPath(copyName)).isDir());
        } else {
            QCOMPARE(readFile(f().localPath(copyName)), QByteArray("local edit"));
        }
        // Both names must be announced, in the order of the move: the watcher would otherwise take
        // the vanished file and the new copy for changes of the user.
        QCOMPARE(run.touched, (QStringList { f().localPath(QStringLiteral("c.txt")), f().localPath(copyName) }));
        QVERIFY(run.propagator->_anotherSyncNeeded);

        const auto record = f().journal().conflictRecord(copyName.toUtf8());
        QVERIFY(record.isValid());
        QCOMPARE(record._baseFileId, base._fileId);
        QCOMPARE(record._baseEtag, base._etag);
        // The record takes the time of the server's version from the item, while the name of the
        // copy uses the local one.
        QCOMPARE(record._baseModtime, qint64(1640000000));
        QCOMPARE(record._initialBasePath, QByteArray("c.txt"));

        const bool queued = uploadWanted && withComposite && !folder;
        QCOMPARE(run.newItems.size(), queued ? 1 : 0);
        QCOMPARE(composite._pendingTasks.size(), queued ? 1 : 0);
        if (queued) {
            const auto upload = composite._pendingTasks.first();
            // The same item has to be in both places: the list of new items that observers see,
            // and the queue that runs it.
            QCOMPARE(upload, run.newItems.first());
            QCOMPARE(upload->_path, copyName);
            QCOMPARE(upload->_direction, SyncFileItem::Up);
            QCOMPARE(upload->_instruction, ROdidEnums::RODID_INSTRUCTION_NEW);
            QCOMPARE(upload->_type, ROdidEnums::ItemTypeFile);
            QCOMPARE(upload->_modtime, localMtime);
            // The size of the local text "local edit", which is what will be sent.
            QCOMPARE(upload->_size, qint64(10));
        }
    }

    void testCreateConflictNeverReplacesACopy()
    {
        const qint64 localMtime = 1650000000;
        QVERIFY(f().writeLocal(QStringLiteral("c.txt"), "newest", localMtime));
        // The name follows from path and time alone, so a second conflict with the same time leads
        // to the same name. The test puts an earlier copy exactly there.
        const QString copyName = Utility::makeConflictFileName(
            QStringLiteral("c.txt"), Utility::qDateTimeFromTime_t(localMtime), QString());
        QVERIFY(f().writeLocal(copyName, "earlier copy"));

        Propagation run(f());
        const auto item = newItem(QStringLiteral("c.txt"), ROdidEnums::RODID_INSTRUCTION_CONFLICT, SyncFileItem::Down,
            ROdidEnums::ItemTypeFile);
        QString error;
        QVERIFY(!createConflict(run.propagator.get(), item, nullptr, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(f().localPath(QStringLiteral("c.txt"))), QByteArray("newest"));
        QCOMPARE(readFile(f().localPath(copyName)), QByteArray("earlier copy"));
        // No record either: one written before the failed move would tie the earlier copy to the
        // wrong base.
        QVERIFY(!f().journal().conflictRecord(copyName.toUtf8()).isValid());
        QVERIFY(!run.propagator->_anotherSyncNeeded);
    }

    void testCreateConflictWithoutModificationTime_data()
    {
        QTest::addColumn<bool>("exists");
        // A time of 0 is treated like a file that cannot be read, because it gives no usable date
        // for the name of the copy. The file stays where it is, with its content under the old
        // name.
        QTest::newRow("time 0") << true;
        QTest::newRow("no file") << false;
    }

    void testCreateConflictWithoutModificationTime()
    {
        QFETCH(bool, exists);
        if (exists) {
            QVERIFY(f().writeLocal(QStringLiteral("c.txt"), "zero", 0));
        }
        Propagation run(f());
        const auto item = newItem(QStringLiteral("c.txt"), ROdidEnums::RODID_INSTRUCTION_CONFLICT, SyncFileItem::Down,
            ROdidEnums::ItemTypeFile);
        QString error;
        QVERIFY(!createConflict(run.propagator.get(), item, nullptr, &error));
        QCOMPARE(error,
            QStringLiteral("Impossible to get modification time for file in conflict %1")
                .arg(f().localPath(QStringLiteral("c.txt"))));
        // The listing must be just what it was before the call; a copy under some made-up time
        // would show here.
        QCOMPARE(QDir(f().localRoot()).entryList(QDir::Files),
            exists ? QStringList { QStringLiteral("c.txt") } : QStringList());
    }

    void testCaseClashCopy_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("renameTarget");
        // The rows differ in where the copy gets its time from and in which name goes into the
        // record; the name of the copy starts from c.txt in all three.
        QTest::newRow("download") << int(ROdidEnums::ItemTypeFile) << QString();
        QTest::newRow("renamed item") << int(ROdidEnums::ItemTypeFile) << QStringLiteral("C.TXT");
        QTest::newRow("placeholder download") << int(ROdidEnums::ItemTypeVirtualFileDownload) << QString();
    }

    void testCaseClashCopy()
    {
        QFETCH(int, type);
        QFETCH(QString, renameTarget);
        // A placeholder lies on the disk under a longer name with a suffix. Its time differs from
        // that of the plain file, so a lookup without the suffix would not find the right one.
        const bool placeholder = type == ROdidEnums::ItemTypeVirtualFileDownload;
        // the local entry whose time names the copy
        const qint64 localMtime = placeholder ? 1630000000 : 1650000000;
        QVERIFY(f().writeLocal(
            placeholder ? QStringLiteral("c.txt.Vorlan_virtual") : QStringLiteral("c.txt"), "", localMtime));
        // The finished download still has its temporary name, and this is the file the call has to
        // move.
        const QString temporary = f().localPath(QStringLiteral(".c.txt.~1f2e"));
        QVERIFY(writeFile(temporary, "downloaded"));

        SyncOptions options = f().options();
        options._vfs.reset(new SuffixVfs);
        Propagation run(f(), options);
        const auto item = newItem(
            QStringLiteral("c.txt"), ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Down, ROdidEnums::ItemType(type));
        item->_renameTarget = renameTarget;
        item->_otherModtime = 1640000000;
        // The result works the other way round from createConflict(): an empty one means success,
        // and a filled one carries the error text.
        QVERIFY(!createCaseClashConflict(run.propagator.get(), item, temporary));

        const QString copyName
            = Utility::makeCaseClashConflictFileName(QStringLiteral("c.txt"), Utility::qDateTimeFromTime_t(localMtime));
        QCOMPARE(readFile(f().localPath(copyName)), QByteArray("downloaded"));
        QVERIFY(!QFileInfo::exists(temporary));
        // The temporary name starts with a dot. The copy is meant for the user and must not stay
        // hidden.
        QVERIFY(!FileSystem::isFileHidden(f().localPath(copyName)));
        const auto record = f().journal().caseConflictRecordByPath(copyName);
        QVERIFY(record.isValid());
        // For a renamed item the record names the target, because that is the name the file should
        // have had.
        QCOMPARE(record._initialBasePath, renameTarget.isEmpty() ? QByteArray("c.txt") : renameTarget.toUtf8());
        QCOMPARE(record._baseModtime, qint64(1640000000));
        QVERIFY(run.propagator->_anotherSyncNeeded);

        // a file that cannot be moved leaves everything as it is and says why
        const auto failure = createCaseClashConflict(run.propagator.get(), item, temporary);
        // The first call has moved the temporary file away, so the repeated call finds nothing to
        // move and has to report it.
        QVERIFY(failure);
        QVERIFY(!failure->isEmpty());
    }

    // A case-clash copy that outlived its clash becomes a conflict copy named after the file it was made from, next
    // to it, recorded as a conflict copy with what the clash knew of that file. A copy or record that changed since
    // discovery, or a conflict copy already at the name, is left as it is and the next run looks again.
    void testCaseClashCopyKept_data()
    {
        QTest::addColumn<QString>("basePath");
        QTest::addColumn<QString>("change");
        QTest::newRow("as discovery found it") << QStringLiteral("D/Readme.txt") << QString();
        // The record still says "Old" while the copy lies in "D". The copy's present folder has to
        // win, both for the new name and for the path in the conflict record.
        QTest::newRow("its record names the folder it was in before") << QStringLiteral("Old/Readme.txt") << QString();
        QTest::newRow("the copy removed since") << QStringLiteral("D/Readme.txt") << QStringLiteral("removed");
        QTest::newRow("its record gone since") << QStringLiteral("D/Readme.txt") << QStringLiteral("unrecorded");
        QTest::newRow("a conflict copy at the name") << QStringLiteral("D/Readme.txt") << QStringLiteral("taken");
    }

    void testCaseClashCopyKept()
    {
        QFETCH(QString, basePath);
        QFETCH(QString, change);
        const qint64 mtime = 1650000000;
        // The time in this name is 1650000000 in UTC, but the conflict name below is made from the
        // file's modification time and not read out of this text.
        const QString copy = QStringLiteral("D/Readme (case clash from 2022-04-15 052000).txt");
        const QString conflictName = Utility::makeConflictFileName(
            QStringLiteral("D/Readme.txt"), Utility::qDateTimeFromTime_t(mtime), QString());
        QVERIFY(f().writeLocal(copy, "edited here", mtime));
        ConflictRecord clash;
        clash._path = copy.toUtf8();
        clash._initialBasePath = basePath.toUtf8();
        clash._baseFileId = "id-1";
        clash._baseEtag = "etag-1";
        clash._baseModtime = 1640000000;
        f().journal().setCaseConflictRecord(clash);
        // Each change is made after the record was written and before the run, in the place of
        // something that happened between discovery and propagation.
        if (change == QStringLiteral("removed")) {
            QVERIFY(QFile::remove(f().localPath(copy)));
        } else if (change == QStringLiteral("unrecorded")) {
            f().journal().deleteCaseClashConflictByPathRecord(copy);
        } else if (change == QStringLiteral("taken")) {
            QVERIFY(f().writeLocal(conflictName, "an earlier copy"));
        }

        Propagation run(f());
        const auto item = newItem(
            copy, ROdidEnums::RODID_INSTRUCTION_CASE_CLASH_CONFLICT, SyncFileItem::None, ROdidEnums::ItemTypeFile);
        // The job is built directly, with an item that has no direction, since the change is
        // purely local.
        const auto status = run.runJob(new PropagateCaseClashCopyKept(run.propagator.get(), item));
        if (!change.isEmpty()) {
            QCOMPARE(status, SyncFileItem::SoftError);
            if (change == QStringLiteral("removed")) {
                QVERIFY(!FileSystem::fileExists(f().localPath(copy)));
            } else {
                QCOMPARE(readFile(f().localPath(copy)), QByteArray("edited here"));
            }
            if (change == QStringLiteral("taken")) {
                // The copy already at the target name is kept, just as createConflict() does not
                // replace one either.
                QCOMPARE(readFile(f().localPath(conflictName)), QByteArray("an earlier copy"));
            } else {
                QVERIFY(!FileSystem::fileExists(f().localPath(conflictName)));
                QVERIFY(run.propagator->_anotherSyncNeeded);
            }
            // A job that gives up leaves the record alone, also when the copy itself is gone. Only
            // the row that deleted the record finds none.
            QCOMPARE(f().journal().caseConflictRecordByPath(copy).isValid(), change != QStringLiteral("unrecorded"));
            QVERIFY(!f().journal().conflictRecord(conflictName.toUtf8()).isValid());
            return;
        }
        QCOMPARE(status, SyncFileItem::Conflict);
        QVERIFY(!FileSystem::fileExists(f().localPath(copy)));
        QCOMPARE(readFile(f().localPath(conflictName)), QByteArray("edited here"));
        // The item is rewritten to the new name, so whatever reads it after the run is led to the
        // file that exists.
        QCOMPARE(item->_path, conflictName);
        QCOMPARE(item->_renameTarget, conflictName);
        QVERIFY(!f().journal().caseConflictRecordByPath(copy).isValid());
        const auto conflict = f().journal().conflictRecord(conflictName.toUtf8());
        // The same in both successful rows, although the second one recorded "Old/Readme.txt" as
        // the base.
        QCOMPARE(conflict._initialBasePath, QByteArray("D/Readme.txt"));
        QCOMPARE(conflict._baseFileId, QByteArray("id-1"));
        QCOMPARE(conflict._baseEtag, QByteArray("etag-1"));
        QCOMPARE(conflict._baseModtime, qint64(1640000000));
        // nothing is uploaded in the run
        QVERIFY(run.newItems.isEmpty());
    }

    void testLetterCaseChecks_data()
    {
        // The question is always about d/Readme.txt. A name clash means that only another spelling
        // is there; an access problem means that the asked one and another stand side by side. No
        // row has both.
        QTest::addColumn<bool>("casePreserving");
        QTest::addColumn<bool>("foldsCase");
        QTest::addColumn<QStringList>("onDisk");
        QTest::addColumn<bool>("nameClash");
        QTest::addColumn<bool>("accessProblem");
        const QString readme = QStringLiteral("Readme.txt");
        const QString upper = QStringLiteral("README.txt");
        // the drive's own answer counts, not what the platform's drives usually do
        QTest::newRow("other case, where the platform's drives tell case apart")
            << false << true << QStringList { upper } << true << false;
        // The plain case: on a drive that folds case, the disk has README.txt, and writing
        // Readme.txt would land in it.
        QTest::newRow("other case") << true << true << QStringList { upper } << true << false;
        QTest::newRow("other case on a drive that keeps case")
            << true << false << QStringList { upper } << false << false;
        QTest::newRow("same spelling") << true << true << QStringList { readme } << false << false;
        // With both spellings present, the asked name does exist, so it is no clash. But which of
        // the two a program reaches is unclear, and that is the access problem.
        QTest::newRow("both spellings") << true << true << QStringList { readme, upper } << false << true;
        QTest::newRow("both spellings, case-sensitive")
            << false << true << QStringList { readme, upper } << false << true;
        // each name is a file of its own where the drive keeps letter case apart
        QTest::newRow("both spellings on a drive that keeps case")
            << true << false << QStringList { readme, upper } << false << false;
        QTest::newRow("missing") << true << true << QStringList() << false << false;
    }

    void testLetterCaseChecks()
    {
        QFETCH(bool, casePreserving);
        QFETCH(bool, foldsCase);
        QFETCH(QStringList, onDisk);
        QFETCH(bool, nameClash);
        QFETCH(bool, accessProblem);
        CasePreserving mode(casePreserving);
        for (const auto &name : onDisk) {
            QVERIFY(f().writeLocal(QStringLiteral("d/") + name));
        }
        // For the row without files the folder would be missing; it is made here so that the
        // answer is about the name and not about the folder.
        QVERIFY(f().mkLocalDir(QStringLiteral("d")));
        SyncOptions options = f().options();
        // This field carries the answer for the drive. The mode object above covers the platform's
        // usual behaviour, and the rows set the two against each other.
        options._localFoldsCase = foldsCase;
        Propagation run(f(), options);
        QCOMPARE(localFileNameClash(run.propagator.get(), QStringLiteral("d/Readme.txt")), nameClash);
        QCOMPARE(hasCaseClashAccessibilityProblem(run.propagator.get(), QStringLiteral("d/Readme.txt")), accessProblem);
    }

    // The uploads of a run ask of each of their folders once: a question for every file of a large folder reads it
    // once. What changes the folder afterwards (another program, another folder at its path) is still seen at the
    // next question; a folder that may have changed unseen is read again each time; a link in place of a folder is
    // not followed.
    void testCaseClashIndex_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("questions");
        // The total since the index was made, so the first reading is part of it: 1 means that
        // none of the later questions read the folder again.
        QTest::addColumn<qint64>("readsAfter");
        QTest::addColumn<QStringList>("spellingsAfter");
        const QStringList both { QStringLiteral("README.txt"), QStringLiteral("Readme.txt") };
        QTest::newRow("nothing changed") << QString() << 3 << qint64(1) << QStringList();
        QTest::newRow("another program makes a second spelling")
            << QStringLiteral("second spelling") << 1 << qint64(2) << both;
        QTest::newRow("another folder at the path") << QStringLiteral("replaced") << 1 << qint64(2) << both;
        QTest::newRow("changed too recently to tell")
            << QStringLiteral("recent") << 3 << qint64(1 + 3) << QStringList();
        // The count stays at 1 and no spelling is reported, although the folder behind the link
        // holds both.
        QTest::newRow("a link in place of the folder") << QStringLiteral("link") << 1 << qint64(1) << QStringList();
    }

    void testCaseClashIndex()
    {
        QFETCH(QString, change);
        QFETCH(int, questions);
        QFETCH(qint64, readsAfter);
        QFETCH(QStringList, spellingsAfter);
        const QString folder = f().localPath(QStringLiteral("big"));
        constexpr int files = 2000;
        for (int i = 0; i < files; ++i) {
            QVERIFY(f().writeLocal(QStringLiteral("big/f%1.txt").arg(i)));
        }
        QVERIFY(f().writeLocal(QStringLiteral("big/Readme.txt")));
        // two spellings that stand there from the start
        QVERIFY(f().writeLocal(QStringLiteral("big/Dup.txt")));
        QVERIFY(f().writeLocal(QStringLiteral("big/DUP.txt")));
        const auto setModified = [](const QString &path, qint64 secondsFromNow) {
            // The access time is left out and the link flag set, so exactly one thing changes: the
            // modification time of the entry itself.
            const timespec times[2] = { { 0, UTIME_OMIT }, { time(nullptr) + secondsFromNow, 0 } };
            return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
        };
        const auto sorted = [](QStringList names) {
            names.sort(Qt::CaseSensitive);
            return names;
        };
        // the folder's last change lies an hour back: a change from now on moves its time
        QVERIFY(setModified(folder, -3600));

        CaseClashIndex index;
        for (int i = 0; i < files; ++i) {
            // A single spelling is no clash, so the list is empty even though the question spells
            // the name differently from the disk. Only two or more spellings are returned.
            QCOMPARE(index.spellingsOf(folder, QStringLiteral("F%1.TXT").arg(i)), QStringList());
        }
        QCOMPARE(sorted(index.spellingsOf(folder, QStringLiteral("dup.txt"))),
            QStringList({ QStringLiteral("DUP.txt"), QStringLiteral("Dup.txt") }));
        QCOMPARE(index.spellingsOf(folder, QStringLiteral("Readme.txt")), QStringList());
        // 2002 questions so far, and a single reading has answered them.
        QCOMPARE(index.folderReads(), qint64(1));

        if (change == QStringLiteral("second spelling")) {
            QVERIFY(f().writeLocal(QStringLiteral("big/README.txt")));
        } else if (change == QStringLiteral("replaced")) {
            // The old folder is moved away and writing the files creates a new one at the same
            // path. With the time set back as well, the time alone cannot show the exchange.
            QVERIFY(QDir().rename(folder, folder + QStringLiteral(".old")));
            QVERIFY(f().writeLocal(QStringLiteral("big/Readme.txt")));
            QVERIFY(f().writeLocal(QStringLiteral("big/README.txt")));
            // the new folder has the old one's modification time
            QVERIFY(setModified(folder, -3600));
        } else if (change == QStringLiteral("recent")) {
            // a time ahead of the clock: a change could come without moving it
            QVERIFY(setModified(folder, 3600));
        } else if (change == QStringLiteral("link")) {
            // the folder the link leads to has both spellings
            QVERIFY(f().writeLocal(QStringLiteral("big/README.txt")));
            QVERIFY(QDir().rename(folder, folder + QStringLiteral(".old")));
            // The path still exists and leads to a folder with the right names, so an index that
            // followed links would report both spellings here.
            QVERIFY(QFile::link(folder + QStringLiteral(".old"), folder));
        }

        for (int i = 0; i < questions; ++i) {
            QCOMPARE(sorted(index.spellingsOf(folder, QStringLiteral("readme.TXT"))), spellingsAfter);
        }
        QCOMPARE(index.folderReads(), readsAfter);
    }

    // The files a run places next to each other into a folder, each asked of before it is there, cost no reading
    // of the folder after the first, though each changes the folder; a name that reaches an entry after the folder
    // changed is read again.
    void testCaseClashIndexOfNewNames()
    {
        const QString folder = f().localPath(QStringLiteral("big"));
        for (int i = 0; i < 2000; ++i) {
            QVERIFY(f().writeLocal(QStringLiteral("big/f%1.txt").arg(i)));
        }
        QVERIFY(f().writeLocal(QStringLiteral("big/Readme.txt")));
        CaseClashIndex index;
        for (int i = 0; i < 500; ++i) {
            const QString name = QStringLiteral("new%1.txt").arg(i);
            // Asked before the file is there, in the order a download does it. Each write then
            // changes the folder's time, which by itself would make the earlier reading look
            // outdated.
            QCOMPARE(index.otherSpellingsOf(folder, name), QStringList());
            QVERIFY(f().writeLocal(QStringLiteral("big/") + name));
        }
        QCOMPARE(index.folderReads(), qint64(1));
        // The old spelling is gone after this and only the new one is on the disk, so the answer
        // below must not come from what was read at the start.
        QVERIFY(QFile::rename(
            f().localPath(QStringLiteral("big/Readme.txt")), f().localPath(QStringLiteral("big/README.txt"))));
        QCOMPARE(
            index.otherSpellingsOf(folder, QStringLiteral("Readme.txt")), QStringList { QStringLiteral("README.txt") });
        // The count rises from 1 to 3 through the single question after the rename.
        QCOMPARE(index.folderReads(), qint64(3));
    }

    // The run's own changes to a folder, told of as they are made, cost no reading: files replaced through a
    // temporary file each, one after another. A change of another program between two of them still costs one,
    // and so does an own name that the hashes cannot tell from another spelling.
    void testCaseClashIndexOfOwnChanges()
    {
        const QString folder = f().localPath(QStringLiteral("big"));
        constexpr int files = 2000;
        for (int i = 0; i < files; ++i) {
            QVERIFY(f().writeLocal(QStringLiteral("big/f%1.txt").arg(i)));
        }
        QVERIFY(f().writeLocal(QStringLiteral("big/Readme.txt")));
        const timespec times[2] = { { 0, UTIME_OMIT }, { time(nullptr) - 3600, 0 } };
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, AT_SYMLINK_NOFOLLOW) == 0);
        // Replaces a file the way a download does, in two changes of the folder: a temporary file
        // appears, then it is renamed over the target. Each change is reported with a stamp taken
        // just before it, so the index can tell whether the folder was still in the state it knew.
        const auto replace = [&](CaseClashIndex &index, const QString &name) {
            const QString tmpName = QStringLiteral(".") + name + QStringLiteral(".~1");
            FolderStamp before = CaseClashIndex::stampNow(folder);
            if (!f().writeLocal(QStringLiteral("big/") + tmpName)) {
                return false;
            }
            // The third argument names what was added, and the optional fourth what has gone.
            index.noteOwnChange(folder, before, tmpName);
            // A new stamp is needed, since the temporary file has changed the folder; the earlier
            // one would make the second change look as if someone else had come in between.
            before = CaseClashIndex::stampNow(folder);
            // The plain rename() is used because it replaces an existing target in one step, while
            // QFile::rename() refuses to.
            if (::rename(QFile::encodeName(folder + QLatin1Char('/') + tmpName).constData(),
                    QFile::encodeName(folder + QLatin1Char('/') + name).constData())
                != 0) {
                return false;
            }
            // Nothing is added here: the target name was in the folder before and keeps its
            // spelling. Only the temporary name disappears.
            index.noteOwnChange(folder, before, {}, tmpName);
            return true;
        };

        CaseClashIndex index;
        for (int i = 0; i < 200; ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i);
            QCOMPARE(index.otherSpellingsOf(folder, name), QStringList());
            QVERIFY(replace(index, name));
            // Asked again after the replacement: the temporary name must not be left in the index,
            // and the file itself must not count as another spelling.
            QCOMPARE(index.otherSpellingsOf(folder, name), QStringList());
        }
        QCOMPARE(index.spellingsOf(folder, QStringLiteral("readme.txt")), QStringList());
        // 200 replacements make 400 changes of the folder, and the one reading at the start still
        // covers them.
        QCOMPARE(index.folderReads(), qint64(1));

        // another program between two own changes, a moment later (its change sets the folder's time)
        QVERIFY(f().writeLocal(QStringLiteral("big/README.txt")));
        // This also moves the folder's time away from the one the index noted last, so the stamp
        // that replace() takes next does not fit and the gap is noticed.
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, AT_SYMLINK_NOFOLLOW) == 0);
        QVERIFY(replace(index, QStringLiteral("f200.txt")));
        QStringList spellings = index.spellingsOf(folder, QStringLiteral("readme.txt"));
        spellings.sort(Qt::CaseSensitive);
        QCOMPARE(spellings, QStringList({ QStringLiteral("README.txt"), QStringLiteral("Readme.txt") }));
        // One more reading for the foreign change, and the own change that came after it has not
        // hidden it.
        QCOMPARE(index.folderReads(), qint64(2));

        // a third spelling the run makes itself: the hashes alone cannot tell the clash it joins
        const FolderStamp before = CaseClashIndex::stampNow(folder);
        // README.txt, Readme.txt and readme.txt now stand together. The question below uses a
        // fourth spelling, and all three have to be in the answer.
        QVERIFY(f().writeLocal(QStringLiteral("big/readme.txt")));
        index.noteOwnChange(folder, before, QStringLiteral("readme.txt"));
        QCOMPARE(index.spellingsOf(folder, QStringLiteral("READme.txt")).size(), 3);
        QCOMPARE(index.folderReads(), qint64(3));
    }

    // The names downloads under way claim: one spelling of a name a folder, given up by its own spelling only.
    void testCaseClashIndexClaims()
    {
        // The two folders are never created in this test: claims are about names to come and do
        // not need the disk.
        const QString folder = f().localPath(QStringLiteral("d"));
        const QString other = f().localPath(QStringLiteral("e"));
        CaseClashIndex index;
        QVERIFY(index.claim(folder, QStringLiteral("Readme.txt")));
        // Claiming the same spelling again succeeds, so a download that asks twice does not block
        // itself.
        QVERIFY(index.claim(folder, QStringLiteral("Readme.txt")));
        QVERIFY(!index.claim(folder, QStringLiteral("README.txt")));
        // Claims count per folder, so the spelling just refused in one is free in the other.
        QVERIFY(index.claim(other, QStringLiteral("README.txt")));
        // Answers with the spelling that holds the name. The holder's own spelling and a free name
        // both give an empty string, as the next two checks show.
        QCOMPARE(index.claimedOtherwise(folder, QStringLiteral("readme.TXT")), QStringLiteral("Readme.txt"));
        QCOMPARE(index.claimedOtherwise(folder, QStringLiteral("Readme.txt")), QString());
        QCOMPARE(index.claimedOtherwise(folder, QStringLiteral("other.txt")), QString());
        // This spelling never got the claim, so giving it up must not free the name for others.
        index.release(folder, QStringLiteral("README.txt"));
        QCOMPARE(index.claimedOtherwise(folder, QStringLiteral("README.txt")), QStringLiteral("Readme.txt"));
        index.release(folder, QStringLiteral("Readme.txt"));
        QCOMPARE(index.claimedOtherwise(folder, QStringLiteral("README.txt")), QString());
        // After the release by the holder, the spelling refused at the start gets the name.
        QVERIFY(index.claim(folder, QStringLiteral("README.txt")));
        // The claim in the other folder was not touched by the two releases.
        QCOMPARE(index.claimedOtherwise(other, QStringLiteral("readme.txt")), QStringLiteral("README.txt"));
    }
};

// The main without a GUI still sets up a QCoreApplication and with it an event loop.
QTEST_GUILESS_MAIN(TestLocalJobs)
#include "testlocaljobs.moc"
