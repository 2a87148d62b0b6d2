// Whole runs of the engine in a sync folder on an exFAT drive mounted through FUSE: a file system that has no
// rename without replacing, no swap of two names and no hard links, and that ignores the letter case.

#include "caseclashindex.h"
#include "configfile.h"
#include "drivenames.h"
#include "filesystem.h"
#include "propagatedownload.h"
#include "renamenoreplace_unix.h"
#include "syncengine.h"

#include "syncfixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

using Tree = QMap<QString, QByteArray>;

constexpr long fuseMagic = 0x65735546;

QString findTool(const QString &name)
{
    return QStandardPaths::findExecutable(name, { u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s, u"/bin"_s });
}

// Runs the tool; empty on success, else what it said.
QString runTool(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return program + u" did not finish"_s;
    }
    const QByteArray said = process.readAll();
    if (output) {
        *output = said.trimmed();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return u"%1 %2 failed: %3"_s.arg(program, arguments.join(u' '), QString::fromLocal8Bit(said));
    }
    return {};
}

// The drive's own calls, with another program that tries to make a file of its own at the target right before the
// plain rename.
struct AnotherProgram
{
    static inline QByteArray makesAt;
    // what its exclusive making answered: 0, an errno, or -1 when it did not try
    static inline int made = -1;

    static int rename(int fromFolder, const char *from, int toFolder, const char *to)
    {
        if (!makesAt.isEmpty()) {
            const int fd = ::open(makesAt.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            made = fd < 0 ? errno : 0;
            if (fd >= 0) {
                (void)::write(fd, "theirs", 6);
                ::close(fd);
            }
        }
        return ::renameat(fromFolder, from, toFolder, to);
    }
    static inline const FileSystem::RenameCalls calls { FileSystem::systemRenameCalls().renameNoReplace,
        FileSystem::systemRenameCalls().link, FileSystem::systemRenameCalls().unlink, rename };
};

bool isFuseMount(const QString &path)
{
    struct statfs info = {};
    return ::statfs(QFile::encodeName(path).constData(), &info) == 0 && info.f_type == fuseMagic;
}

// Every download of the engine's next runs is made here, with the hook called before its last look at the folder.
using SecondLookHook = std::function<void(const SyncFileItemPtr &item, CorvelPropagator *propagator)>;
void holdDownloadsBeforeTheSecondLook(SyncEngine &engine, const SecondLookHook &hook)
{
    QObject::connect(&engine, &SyncEngine::started, &engine, [&engine, hook] {
        engine.getPropagator()->setJobFactory(
            [hook](CorvelPropagator *propagator, const SyncFileItemPtr &item) -> PropagateItemJob * {
                if (item->_direction != SyncFileItem::Down || item->_type != ROdidEnums::ItemTypeFile
                    || (item->_instruction != ROdidEnums::RODID_INSTRUCTION_NEW
                        && item->_instruction != ROdidEnums::RODID_INSTRUCTION_SYNC)) {
                    return nullptr;
                }
                auto *job = new PropagateDownloadFile(propagator, item);
                job->setBeforeSecondLookHook([hook, item, propagator](const QString &) { hook(item, propagator); });
                return job;
            });
    });
}

class DownloadStartedTogether;

// Downloads of the engine's next runs that make their first look at the local folder together.
struct DownloadsStartedTogether
{
    // the paths, in the order in which their downloads look
    QStringList paths;
    // the downloads asked to start, waiting for the rest
    QList<DownloadStartedTogether *> waiting;
    // right after each first look, in the order of the looks: the path, and whether it is a case-clash copy
    QList<std::pair<QString, bool>> firstLooks;
    // how many first looks had been made when each download came to its second look
    QList<qsizetype> firstLooksAtTheSecondLook;
};

// A download that waits at its start until the download of every path of the list has been asked to start; then
// all of them make their first look, in the list's order, one right after the other, before any has sent its
// request. Whichever comes back first, the others are under way then.
class DownloadStartedTogether : public PropagateDownloadFile
{
public:
    DownloadStartedTogether(
        CorvelPropagator *propagator, const SyncFileItemPtr &item, DownloadsStartedTogether &together)
        : PropagateDownloadFile(propagator, item)
        , _together(together)
    {
        setBeforeSecondLookHook(
            [&together](const QString &) { together.firstLooksAtTheSecondLook.append(together.firstLooks.size()); });
    }

    void start() override
    {
        _together.waiting.append(this);
        if (_together.waiting.size() < _together.paths.size()) {
            return;
        }
        auto jobs = std::exchange(_together.waiting, {});
        std::sort(jobs.begin(), jobs.end(), [this](const auto *a, const auto *b) {
            return _together.paths.indexOf(a->_item->_path) < _together.paths.indexOf(b->_item->_path);
        });
        for (auto *job : std::as_const(jobs)) {
            const SyncFileItemPtr item = job->_item;
            job->PropagateDownloadFile::start();
            _together.firstLooks.append(
                { item->_path, item->_instruction == ROdidEnums::RODID_INSTRUCTION_CASE_CLASH_CONFLICT });
        }
    }

private:
    DownloadsStartedTogether &_together;
};

void startDownloadsTogether(SyncEngine &engine, DownloadsStartedTogether &together)
{
    QObject::connect(&engine, &SyncEngine::started, &engine, [&engine, &together] {
        engine.getPropagator()->setJobFactory(
            [&together](CorvelPropagator *propagator, const SyncFileItemPtr &item) -> PropagateItemJob * {
                if (item->_direction != SyncFileItem::Down || !together.paths.contains(item->_path)) {
                    return nullptr;
                }
                return new DownloadStartedTogether(propagator, item, together);
            });
    });
}

// Conflict copies and partial downloads stand apart from the files of a tree.
Tree withoutCopies(Tree tree)
{
    tree.removeIf(
        [](const auto &entry) { return entry.key().contains(u"conflicted copy"_s) || entry.key().contains(u".~"_s); });
    return tree;
}

} // namespace

class TestExfatSync : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    std::unique_ptr<SyncFixture> _fx;
    QTemporaryDir _configDir;
    QTemporaryDir _drive;
    QString _mountPoint;
    QString _fusermount;
    // losetup and the driver's mount program
    std::pair<QString, QString> _mountTools;

    QString mountDrive()
    {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            return u"/dev/fuse is missing or not usable: this machine cannot mount user-space file systems"_s;
        }
        const QString mkfs = findTool(u"mkfs.exfat"_s);
        const QString mount = findTool(u"mount.exfat-fuse"_s);
        const QString losetup = findTool(u"losetup"_s);
        _fusermount = findTool(u"fusermount"_s);
        if (_fusermount.isEmpty()) {
            _fusermount = findTool(u"fusermount3"_s);
        }
        if (mkfs.isEmpty() || mount.isEmpty() || losetup.isEmpty() || _fusermount.isEmpty()) {
            return u"the exFAT tools (exfatprogs, exfat-fuse, losetup, fusermount) are not installed"_s;
        }
        if (::geteuid() != 0) {
            // the FUSE driver of exFAT reads a block device, which only root may set up from an image
            return u"only root can mount an exFAT image through FUSE"_s;
        }
        if (!_drive.isValid()) {
            return u"no temporary folder for the image"_s;
        }
        const QString image = _drive.filePath(u"exfat.img"_s);
        // sparse; the engine wants room for its downloads before it starts
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(1) << 30)) {
            return u"cannot make the image"_s;
        }
        file.close();
        if (const auto error = runTool(mkfs, { image }); !error.isEmpty()) {
            return error;
        }
        _mountPoint = _drive.filePath(u"mnt"_s);
        if (!QDir().mkdir(_mountPoint)) {
            return u"cannot make the mount point"_s;
        }
        _mountTools = { losetup, mount };
        return mountImage();
    }

    QString mountImage()
    {
        const auto &[losetup, mount] = _mountTools;
        QByteArray device;
        const QString image = _drive.filePath(u"exfat.img"_s);
        if (const auto error = runTool(losetup, { u"--find"_s, u"--show"_s, image }, &device); !error.isEmpty()) {
            return u"no loop device for the image: "_s + error;
        }
        const QString error = runTool(mount, { QString::fromLocal8Bit(device), _mountPoint });
        // Detached while the driver holds it, the loop device goes away by itself once the driver lets it go.
        runTool(losetup, { u"--detach"_s, QString::fromLocal8Bit(device) });
        if (!error.isEmpty()) {
            return u"cannot mount the image: "_s + error;
        }
        if (!isFuseMount(_mountPoint)) {
            return u"the image is mounted, but not through FUSE"_s;
        }
        return {};
    }

    // The drive taken out and plugged in again: the driver numbers every file anew.
    QString remountDrive()
    {
        _fx->journal().close();
        if (const auto error = runTool(_fusermount, { u"-u"_s, _mountPoint }); !error.isEmpty()) {
            return error;
        }
        return mountImage();
    }

    // a.txt, Case.txt and B/b.txt on both sides, recorded as synchronised.
    void makeSyncedTree()
    {
        QVERIFY(_fx->mkBothDirs(u"B"_s));
        QVERIFY(_fx->writeBoth(u"a.txt"_s, "a"));
        QVERIFY(_fx->writeBoth(u"Case.txt"_s, "c"));
        QVERIFY(_fx->writeBoth(u"B/b.txt"_s, "b"));
        QCOMPARE(_fx->recordSyncedState(), QString());
    }

    // The rows of three runs (see runRound) in which a case clash's copy becomes the conflict copy kept: the clash's
    // row in the first, the conflict copy's in each after it.
    static QStringList caseClashBecameConflictCopyRows(const QString &kept)
    {
        const QString text = u"Conflict: Server version downloaded, local copy renamed and not uploaded."_s;
        QStringList rows { u"0: %1: CASE_CLASH_CONFLICT None, Conflict, %2"_s.arg(kept, text) };
        for (int round = 1; round < 3; ++round) {
            rows.append(u"%1: %2: IGNORE None, Conflict, %3"_s.arg(round).arg(kept, text));
        }
        return rows;
    }

    // One of the runs that bring the tree to rest: it ends well, and each item it did not simply sync adds its row,
    // as "<round>: <row>"; what it asked of the server stays in the server's requests.
    void runRound(SyncEngine &engine, int round, QStringList &rows)
    {
        QVERIFY(_server->clearRequests());
        const auto run = _fx->runEngine(engine);
        QVERIFY(run.finished);
        QVERIFY2(run.success, qPrintable(run.errors.join(u"; "_s) + u" / "_s + run.tuples().join(u"; "_s)));
        for (const auto &item : run.completed) {
            if (item->_status != SyncFileItem::Success && item->_status != SyncFileItem::NoStatus) {
                rows.append(u"%1: %2"_s.arg(round).arg(SyncFixture::Run::tuple(*item)));
            }
        }
    }

    // The methods of what was asked of the server since its requests were last cleared, in order.
    QStringList requestMethods() const
    {
        QStringList methods;
        for (const auto &request : _server->requests()) {
            methods.append(request.toObject().value(u"method"_s).toString());
        }
        return methods;
    }

    bool moveOnServer(const QString &from, const QString &to)
    {
        const auto reply = _server->request("MOVE", _fx->remoteUrl(from), {},
            { { "Destination", _fx->remoteUrl(to).toEncoded() }, { "Overwrite", "F" } });
        return reply.status >= 200 && reply.status < 300;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (const auto reason = mountDrive(); !reason.isEmpty()) {
            QSKIP(qPrintable(reason));
        }
        QVERIFY(_configDir.isValid());
        QVERIFY(ConfigFile::setConfDir(_configDir.path()));
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
    }

    void cleanupTestCase()
    {
        _fx.reset();
        if (!_mountPoint.isEmpty() && isFuseMount(_mountPoint)) {
            // lazily: whatever a failed case left open does not keep the drive mounted
            QCOMPARE(runTool(_fusermount, { u"-u"_s, u"-z"_s, _mountPoint }), QString());
        }
    }

    void init()
    {
        ConfigFile config;
        config.setPromptDeleteFiles(false);
        config.setDeleteFilesThreshold(100);
        _fx = std::make_unique<SyncFixture>(*_server);
        _fx->setLocalParent(_mountPoint);
        QCOMPARE(_fx->setUp(), QString());
    }

    void cleanup()
    {
        _fx.reset();
        QVERIFY(_server->clearFaults());
    }

    // What the drive offers is what a drive without these calls offers: the run below does without them.
    void testTheDriveLacksTheCalls()
    {
        QVERIFY(_fx->writeLocal(u"probe"_s));
        const QByteArray from = QFile::encodeName(_fx->localPath(u"probe"_s));
        const QByteArray to = QFile::encodeName(_fx->localPath(u"probe2"_s));
        QCOMPARE(::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE), -1);
        QCOMPARE(errno, EINVAL);
        QCOMPARE(::link(from.constData(), to.constData()), -1);
        QCOMPARE(errno, EPERM);
        struct stat st = {};
        QCOMPARE(::lstat(QFile::encodeName(_fx->localPath(u"PROBE"_s)).constData(), &st), 0);
    }

    // A rename on the drive reserves the name and renames over the reservation: files and folders move, a taken
    // name (in any letter case) is refused, and a file another program makes meanwhile cannot take the name.
    void testRenameReservesTheName_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("taken"); // what stands at the target before, in another letter case
        QTest::addColumn<bool>("another");
        QTest::addColumn<int>("expected");

        QTest::newRow("a file") << false << QString() << false << 0;
        QTest::newRow("a folder") << true << QString() << false << 0;
        QTest::newRow("a file onto a taken name") << false << u"file"_s << false << EEXIST;
        QTest::newRow("a folder onto a taken name") << true << u"folder"_s << false << EEXIST;
        QTest::newRow("a file while another program makes one") << false << QString() << true << 0;
        QTest::newRow("a folder while another program makes a file") << true << QString() << true << 0;
    }

    void testRenameReservesTheName()
    {
        QFETCH(bool, folder);
        QFETCH(QString, taken);
        QFETCH(bool, another);
        QFETCH(int, expected);

        const QString from = _fx->localPath(u"source"_s);
        const QString to = _fx->localPath(u"target"_s);
        if (folder) {
            QVERIFY(QDir().mkdir(from));
            QVERIFY(_fx->writeLocal(u"source/inside"_s, "moved"));
        } else {
            QVERIFY(_fx->writeLocal(u"source"_s, "moved"));
        }
        if (taken == u"file"_s) {
            QVERIFY(_fx->writeLocal(u"TARGET"_s, "was there"));
        } else if (taken == u"folder"_s) {
            QVERIFY(QDir().mkdir(_fx->localPath(u"TARGET"_s)));
        }
        const Tree before = _fx->localTree();
        AnotherProgram::makesAt = another ? QFile::encodeName(to) : QByteArray();
        AnotherProgram::made = -1;

        QCOMPARE(
            FileSystem::renameWithoutReplacing(QFile::encodeName(from), QFile::encodeName(to), AnotherProgram::calls),
            expected);
        if (expected != 0) {
            QCOMPARE(_fx->localTree(), before);
            return;
        }
        if (another) {
            QCOMPARE(AnotherProgram::made, EEXIST);
        }
        const Tree moved = folder ? Tree { { u"target/"_s, {} }, { u"target/inside"_s, "moved" } }
                                  : Tree { { u"target"_s, "moved" } };
        QCOMPARE(_fx->localTree(), moved);
    }

    // The drive is asked whether it ignores letter case, and says so; a new file goes up on it past the check for
    // another spelling of its name, which a run makes only on such a drive. (The driver numbers each name it is
    // asked for apart: the same file under two spellings has two inode numbers.)
    void testTheDriveFoldsCase()
    {
        QVERIFY(_fx->writeLocal(u"Notes.txt"_s, "notes"));
        QCOMPARE(FileSystem::foldsCase(_fx->localRoot()), std::optional<bool>(true));

        auto engine = _fx->makeEngine();
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QVERIFY2(run.success, qPrintable(run.errors.join(u"; "_s) + u" / "_s + run.tuples().join(u"; "_s)));
        QString error;
        QCOMPARE(_fx->remoteTree(&error).value(u"Notes.txt"_s), QByteArray("notes"));
        QCOMPARE(error, QString());
    }

    // On this drive a name reaches a file under another spelling: the index tells that, also for a file that came or
    // went after it read the folder, and for a file a download claimed that took another spelling since (which moves
    // no time of the folder on this drive); the files it was asked of do not cost a reading, nor does a name that
    // reaches nothing.
    void testOtherSpellings_data()
    {
        QTest::addColumn<QString>("change"); // after the first reading
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<qint64>("reads");
        QTest::newRow("there from the start")
            << QString() << u"README.txt"_s << QStringList { u"Readme.txt"_s } << qint64(2);
        QTest::newRow("the same spelling") << QString() << u"Readme.txt"_s << QStringList() << qint64(1);
        QTest::newRow("a name not there") << QString() << u"other.txt"_s << QStringList() << qint64(1);
        QTest::newRow("made after the reading")
            << u"make"_s << u"NEW.txt"_s << QStringList { u"New.txt"_s } << qint64(3);
        QTest::newRow("gone after the reading") << u"remove"_s << u"README.txt"_s << QStringList() << qint64(2);
        QTest::newRow("a claimed file renamed to another spelling after the reading")
            << u"rename"_s << u"Readme.txt"_s << QStringList { u"README.txt"_s } << qint64(3);
        QTest::newRow("a claimed file left as it was") << u"claim"_s << u"Readme.txt"_s << QStringList() << qint64(1);
    }

    void testOtherSpellings()
    {
        QFETCH(QString, change);
        QFETCH(QString, asked);
        QFETCH(QStringList, expected);
        QFETCH(qint64, reads);
        for (int i = 0; i < 50; ++i) {
            QVERIFY(_fx->writeLocal(u"d/f%1.txt"_s.arg(i)));
        }
        QVERIFY(_fx->writeLocal(u"d/Readme.txt"_s));
        const QString folder = _fx->localPath(u"d"_s);
        // The folder's last change lies an hour back: a change from now on moves its time. (The driver takes both
        // times or none.)
        const timespec times[2] = { { time(nullptr) - 3600, 0 }, { time(nullptr) - 3600, 0 } };
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
        CaseClashIndex index;
        for (int i = 0; i < 50; ++i) {
            QCOMPARE(index.otherSpellingsOf(folder, u"f%1.txt"_s.arg(i)), QStringList());
        }
        if (change == u"rename"_s || change == u"claim"_s) {
            QVERIFY(index.claim(folder, u"Readme.txt"_s));
        }
        if (change == u"make"_s) {
            QVERIFY(_fx->writeLocal(u"d/New.txt"_s));
        } else if (change == u"remove"_s) {
            QVERIFY(_fx->removeLocal(u"d/Readme.txt"_s));
        } else if (change == u"rename"_s) {
            QCOMPARE(::rename(QFile::encodeName(_fx->localPath(u"d/Readme.txt"_s)).constData(),
                         QFile::encodeName(_fx->localPath(u"d/README.txt"_s)).constData()),
                0);
        }
        QCOMPARE(index.otherSpellingsOf(folder, asked), expected);
        QCOMPARE(index.folderReads(), reads);
    }

    // Each change of one side comes here as it would on any other drive; nothing is left behind.
    void testRun_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<Tree>("expected");
        QTest::addColumn<QByteArrayList>("copies");

        const Tree synced { { u"a.txt"_s, "a" }, { u"Case.txt"_s, "c" }, { u"B/"_s, {} }, { u"B/b.txt"_s, "b" } };
        auto with = [&](const std::function<void(Tree &)> &change) {
            Tree tree = synced;
            change(tree);
            return tree;
        };
        QTest::newRow("both sides edited: a conflict")
            << u"conflict"_s << with([](Tree &t) { t[u"a.txt"_s] = "the server's a"; })
            << QByteArrayList { "the local a" };
        QTest::newRow("the server edited: the download swaps into place")
            << u"edit"_s << with([](Tree &t) { t[u"a.txt"_s] = "the server's a"; }) << QByteArrayList {};
        QTest::newRow("a new server file")
            << u"new"_s << with([](Tree &t) { t[u"B/new.txt"_s] = "new"; }) << QByteArrayList {};
        QTest::newRow("the server renamed a file")
            << u"rename file"_s << with([](Tree &t) { t[u"B/renamed.txt"_s] = t.take(u"B/b.txt"_s); })
            << QByteArrayList {};
        QTest::newRow("the server renamed a folder") << u"rename folder"_s << with([](Tree &t) {
            t.remove(u"B/"_s);
            t[u"C/"_s] = {};
            t[u"C/b.txt"_s] = t.take(u"B/b.txt"_s);
        }) << QByteArrayList {};
        QTest::newRow("the server changed only the letter case")
            << u"case"_s << with([](Tree &t) { t[u"CASE.txt"_s] = t.take(u"Case.txt"_s); }) << QByteArrayList {};
        QTest::newRow("the server changed only a folder's letter case") << u"folder case"_s << with([](Tree &t) {
            t.remove(u"B/"_s);
            t[u"b/"_s] = {};
            t[u"b/b.txt"_s] = t.take(u"B/b.txt"_s);
        }) << QByteArrayList {};
    }

    void testRun()
    {
        QFETCH(QString, change);
        QFETCH(Tree, expected);
        QFETCH(QByteArrayList, copies);
        makeSyncedTree();

        if (change == u"conflict"_s) {
            QVERIFY(_fx->writeLocal(u"a.txt"_s, "the local a", 1700000100));
            QVERIFY(_fx->putRemote(u"a.txt"_s, "the server's a", 1700000200));
        } else if (change == u"edit"_s) {
            QVERIFY(_fx->putRemote(u"a.txt"_s, "the server's a", 1700000200));
        } else if (change == u"new"_s) {
            QVERIFY(_fx->putRemote(u"B/new.txt"_s, "new"));
        } else if (change == u"rename file"_s) {
            QVERIFY(moveOnServer(u"B/b.txt"_s, u"B/renamed.txt"_s));
        } else if (change == u"rename folder"_s) {
            QVERIFY(moveOnServer(u"B"_s, u"C"_s));
        } else if (change == u"case"_s) {
            QVERIFY(moveOnServer(u"Case.txt"_s, u"CASE.txt"_s));
        } else {
            QVERIFY(moveOnServer(u"B"_s, u"b"_s));
        }

        auto engine = _fx->makeEngine();
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QVERIFY2(run.success, qPrintable(run.errors.join(u"; "_s) + u" / "_s + run.tuples().join(u"; "_s)));

        const Tree local = _fx->localTree();
        QCOMPARE(withoutCopies(local), expected);
        QByteArrayList copyContents = SyncFixture::conflictCopies(local).values();
        QCOMPARE(copyContents, copies);
        const auto leftovers = QDir(_fx->localRoot()).entryList({ u".*.~*"_s }, QDir::Files | QDir::Hidden);
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(u", "_s)));
        QCOMPARE(_fx->checkInSync(), QString());
    }

    // A local change of only the letter case reaches the server as a move of the same file, whether the drive's
    // inode numbers survived since the last run or not.
    void testLocalCaseRename_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("remount");
        for (const bool remount : { false, true }) {
            const char *when = remount ? ", the drive plugged in again" : "";
            QTest::addRow("a file to lower case%s", when) << u"Case.txt"_s << u"case.txt"_s << remount;
            QTest::addRow("a file to upper case%s", when) << u"a.txt"_s << u"A.txt"_s << remount;
            QTest::addRow("a folder%s", when) << u"B"_s << u"b"_s << remount;
        }
    }

    void testLocalCaseRename()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, remount);
        makeSyncedTree();
        // another device of the account, on a drive that keeps letter case apart, holds the same files
        SyncFixture other(*_server);
        QCOMPARE(other.joinServer(), QString());
        auto otherEngine = other.makeEngine();
        QVERIFY(other.runEngine(*otherEngine).success);
        if (remount) {
            QCOMPARE(remountDrive(), QString());
        }
        // a plain rename: the file functions of Qt take the new name for an existing one on this drive
        QCOMPARE(::rename(QFile::encodeName(_fx->localPath(from)).constData(),
                     QFile::encodeName(_fx->localPath(to)).constData()),
            0);
        QVERIFY(_server->clearRequests());

        auto engine = _fx->makeEngine();
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QVERIFY2(run.success, qPrintable(run.errors.join(u"; "_s) + u" / "_s + run.tuples().join(u"; "_s)));
        QStringList changes;
        for (const auto &request : _server->requests()) {
            const auto method = request.toObject().value(u"method"_s).toString();
            if (method != u"PROPFIND"_s && method != u"GET"_s) {
                changes.append(method + u' ' + request.toObject().value(u"path"_s).toString().section(u'/', -1));
            }
        }
        QCOMPARE(changes, QStringList { u"MOVE "_s + from });
        QCOMPARE(_fx->checkInSync(), QString());

        // there it is a rename too: nothing is downloaded or removed
        const auto otherRun = other.runEngine(*otherEngine);
        QVERIFY(otherRun.success);
        QStringList otherTransfers;
        for (const auto &item : otherRun.completed) {
            if (item->_instruction != ROdidEnums::RODID_INSTRUCTION_NONE
                && item->_instruction != ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA
                && item->_instruction != ROdidEnums::RODID_INSTRUCTION_RENAME) {
                otherTransfers.append(SyncFixture::Run::tuple(*item));
            }
        }
        QCOMPARE(otherTransfers, QStringList());
        QCOMPARE(SyncFixture::Run::tuple(*otherRun.item(from)), from + u": RENAME Down, Success"_s);
        QVERIFY(other.localTree().contains(to) || other.localTree().contains(to + u'/'));
        QCOMPARE(other.checkInSync(), QString());
    }

    // A change of only the letter case on one device meets an edit of the same file on the other, whichever device
    // syncs first. The rename reaches the server as a move, so that the file keeps its id and the server one
    // spelling; the edit is kept, under the new spelling, and reaches both devices; nothing fails, nothing is left
    // half downloaded, and the runs come to rest.
    void testCaseRenameMeetsEdit_data()
    {
        QTest::addColumn<bool>("renamedHere");
        QTest::addColumn<bool>("renamerFirst");
        QTest::newRow("renamed here, edited on the other device") << true << false;
        QTest::newRow("renamed on the other device, edited here") << false << true;
        QTest::newRow("renamed here and synced, then the other device's edit") << true << true;
        QTest::newRow("edited here and synced, then the other device's rename") << false << false;
    }

    void testCaseRenameMeetsEdit()
    {
        QFETCH(bool, renamedHere);
        QFETCH(bool, renamerFirst);
        makeSyncedTree();
        SyncJournalFileRecord before;
        QVERIFY(_fx->journal().getFileRecord(u"Case.txt"_s, &before) && before.isValid());
        // the other device of the account keeps letter case apart
        SyncFixture other(*_server);
        QCOMPARE(other.joinServer(), QString());
        auto otherEngine = other.makeEngine();
        QVERIFY(other.runEngine(*otherEngine).success);
        if (renamedHere) {
            QCOMPARE(::rename(QFile::encodeName(_fx->localPath(u"Case.txt"_s)).constData(),
                         QFile::encodeName(_fx->localPath(u"case.txt"_s)).constData()),
                0);
            QVERIFY(other.writeLocal(u"Case.txt"_s, "the newest edit", 1700000300));
        } else {
            QVERIFY(QFile::rename(other.localPath(u"Case.txt"_s), other.localPath(u"case.txt"_s)));
            QVERIFY(_fx->writeLocal(u"Case.txt"_s, "the newest edit", 1700000300));
        }
        auto engine = _fx->makeEngine();
        // the device that syncs first, and the one that meets its change
        const bool hereFirst = renamedHere == renamerFirst;
        SyncFixture &first = hereFirst ? *_fx : other;
        SyncFixture &second = hereFirst ? other : *_fx;
        SyncEngine &firstEngine = hereFirst ? *engine : *otherEngine;
        SyncEngine &secondEngine = hereFirst ? *otherEngine : *engine;
        const bool secondRenamed = renamerFirst == false;
        QVERIFY(first.runEngine(firstEngine).success);

        QStringList methods;
        for (int round = 0; round < 3; ++round) {
            QVERIFY(_server->clearRequests());
            const auto run = second.runEngine(secondEngine);
            QVERIFY(run.finished);
            QVERIFY2(run.success, qPrintable(run.errors.join(u"; "_s) + u" / "_s + run.tuples().join(u"; "_s)));
            for (const auto &item : run.completed) {
                QVERIFY2(item->_status == SyncFileItem::Success || item->_status == SyncFileItem::NoStatus,
                    qPrintable(SyncFixture::Run::tuple(*item)));
            }
            methods.clear();
            for (const auto &request : _server->requests()) {
                const auto object = request.toObject();
                methods.append(object.value(u"method"_s).toString());
                // the old spelling never goes up again
                QVERIFY2(methods.last() != u"PUT"_s || object.value(u"path"_s).toString().endsWith(u"/case.txt"_s),
                    qPrintable(object.value(u"path"_s).toString()));
            }
            if (round == 0 && secondRenamed) {
                QVERIFY2(methods.contains(u"MOVE"_s), qPrintable(methods.join(u", "_s)));
                QVERIFY2(!methods.contains(u"PUT"_s), qPrintable(methods.join(u", "_s)));
            }
        }
        QCOMPARE(methods.filter(QRegularExpression(u"^(?!PROPFIND$)"_s)), QStringList());

        const Tree expected {
            { u"a.txt"_s, "a" }, { u"case.txt"_s, "the newest edit" }, { u"B/"_s, {} }, { u"B/b.txt"_s, "b" }
        };
        QCOMPARE(second.localTree(), expected);
        const auto partial = QDir(second.localRoot()).entryList({ u".*.~*"_s }, QDir::Files | QDir::Hidden);
        QVERIFY2(partial.isEmpty(), qPrintable(partial.join(u", "_s)));
        QString error;
        const Tree remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote, expected);
        SyncJournalFileRecord after;
        QVERIFY(second.journal().getFileRecord(u"case.txt"_s, &after) && after.isValid());
        QCOMPARE(after._fileId, before._fileId);

        QVERIFY(first.runEngine(firstEngine).success);
        QCOMPARE(first.localTree(), expected);
        QCOMPARE(first.checkInSync(), QString());
        QCOMPARE(second.checkInSync(), QString());
    }

    // Two files of the account whose names differ only in letter case: this drive holds one of them, the other
    // comes down as a case-clash copy. Once the other device renames or removes the one held here, the clash is
    // over: the next run puts the server's file at its own name. The copy was the program's: unchanged, it is taken
    // into place; changed here, it is kept as a conflict copy, and the server's file comes down beside it. Nothing
    // stays ignored, no false row is shown, the case-clash record goes, and the runs come to rest.
    void testCaseClashResolvedElsewhere_data()
    {
        QTest::addColumn<QString>("resolution");
        QTest::addColumn<bool>("copyEdited");
        // the other device edited the file of the copy while the clash held
        QTest::addColumn<bool>("serverEdited");
        for (const bool edited : { false, true }) {
            const char *copy = edited ? "the copy edited here" : "the copy unchanged";
            QTest::addRow("renamed away on the other device, %s", copy) << u"rename"_s << edited << false;
            QTest::addRow("removed on the other device, %s", copy) << u"remove"_s << edited << false;
            QTest::addRow("edited and renamed away on the other device, %s", copy) << u"rename"_s << edited << true;
        }
    }

    void testCaseClashResolvedElsewhere()
    {
        QFETCH(QString, resolution);
        QFETCH(bool, copyEdited);
        QFETCH(bool, serverEdited);
        // the other device of the account keeps letter case apart; its two spellings come here one by one
        SyncFixture other(*_server);
        QCOMPARE(other.joinServer(), QString());
        auto otherEngine = other.makeEngine();
        auto engine = _fx->makeEngine();
        QVERIFY(other.writeLocal(u"README.txt"_s, "upper", 1700000100));
        QVERIFY(other.runEngine(*otherEngine).success);
        QVERIFY(_fx->runEngine(*engine).success);
        QVERIFY(other.writeLocal(u"Readme.txt"_s, "lower", 1700000200));
        QVERIFY(other.runEngine(*otherEngine).success);
        QVERIFY(_fx->runEngine(*engine).finished);
        Tree local = _fx->localTree();
        const auto copies = SyncFixture::conflictCopies(local);
        QCOMPARE(copies.size(), 1);
        const QString copy = copies.firstKey();
        QVERIFY2(copy.startsWith(u"Readme (case clash from "_s), qPrintable(copy));
        QCOMPARE(copies.value(copy), QByteArray("lower"));
        QCOMPARE(local.value(u"README.txt"_s), QByteArray("upper"));
        QCOMPARE(_fx->journal().caseClashConflictRecordPaths(), QByteArrayList { copy.toUtf8() });
        if (copyEdited) {
            QVERIFY(_fx->writeLocal(copy, "edited in the copy", 1700000900));
        }
        const QByteArray lower = serverEdited ? "lower, edited on the other device" : "lower";
        if (serverEdited) {
            QVERIFY(other.writeLocal(u"Readme.txt"_s, lower, 1700000400));
            QVERIFY(other.runEngine(*otherEngine).success);
            QVERIFY(_fx->runEngine(*engine).finished);
        }

        if (resolution == u"rename"_s) {
            QVERIFY(QFile::rename(other.localPath(u"README.txt"_s), other.localPath(u"Other.txt"_s)));
        } else {
            QVERIFY(other.removeLocal(u"README.txt"_s));
        }
        QVERIFY(other.runEngine(*otherEngine).success);

        QStringList rows;
        QStringList methods;
        for (int round = 0; round < 3; ++round) {
            QVERIFY(_server->clearRequests());
            const auto run = _fx->runEngine(*engine);
            QVERIFY(run.finished);
            QVERIFY2(run.success, qPrintable(run.errors.join(u"; "_s) + u" / "_s + run.tuples().join(u"; "_s)));
            // the run in which the other spelling leaves this drive still finds the clash
            for (const auto &item : run.completed) {
                if (round > 0 && item->_status != SyncFileItem::Success && item->_status != SyncFileItem::NoStatus) {
                    rows.append(SyncFixture::Run::tuple(*item));
                }
            }
            methods = requestMethods();
        }
        // at rest: the last run only looks
        QCOMPARE(methods.filter(QRegularExpression(u"^(?!PROPFIND$)"_s)), QStringList());

        Tree expected { { u"Readme.txt"_s, lower } };
        if (resolution == u"rename"_s) {
            expected.insert(u"Other.txt"_s, "upper");
        }
        local = _fx->localTree();
        QCOMPARE(withoutCopies(local), expected);
        const auto copiesAfter = SyncFixture::conflictCopies(local);
        if (copyEdited) {
            // kept under a conflict copy's name, with a row that says so
            QCOMPARE(copiesAfter.size(), 1);
            const QString kept = copiesAfter.firstKey();
            QVERIFY2(kept.startsWith(u"Readme (conflicted copy "_s), qPrintable(kept));
            QCOMPARE(copiesAfter.first(), QByteArray("edited in the copy"));
            QCOMPARE(rows.filter(QRegularExpression(
                         u"^(?!"_s + QRegularExpression::escape(kept) + u": IGNORE None, Conflict)"_s)),
                QStringList { u"Readme.txt: NEW Down, Conflict"_s });
        } else {
            QCOMPARE(copiesAfter, Tree());
            QCOMPARE(rows, QStringList());
        }
        const auto partial = QDir(_fx->localRoot()).entryList({ u".*.~*"_s }, QDir::Files | QDir::Hidden);
        QVERIFY2(partial.isEmpty(), qPrintable(partial.join(u", "_s)));
        QString error;
        QCOMPARE(_fx->remoteTree(&error), expected);
        QCOMPARE(error, QString());
        QCOMPARE(_fx->journal().caseClashConflictRecordPaths(), QByteArrayList());
        QCOMPARE(_fx->checkInSync(), QString());

        QVERIFY(other.runEngine(*otherEngine).success);
        QCOMPARE(other.localTree(), expected);
    }

    // The same clash, ended on the other device by renaming or removing the file this drive holds only as its
    // case-clash copy. The copy as it came down goes with that file (a renamed one comes down at its new name). A
    // copy changed here is the user's work with nothing left to clash with: it becomes a conflict copy of its own,
    // named after the file it was made from, with the row of a conflict copy; the case-clash record and row go,
    // nothing of it goes to the server under the clashing name, and the runs come to rest.
    void testCaseClashCopyOfFileGoneElsewhere_data()
    {
        QTest::addColumn<QString>("resolution");
        QTest::addColumn<bool>("copyEdited");
        // the other device edited the file of the copy while the clash held
        QTest::addColumn<bool>("serverEdited");
        for (const bool edited : { false, true }) {
            const char *copy = edited ? "the copy edited here" : "the copy unchanged";
            QTest::addRow("renamed on the other device, %s", copy) << u"rename"_s << edited << false;
            QTest::addRow("removed on the other device, %s", copy) << u"remove"_s << edited << false;
            QTest::addRow("edited and renamed on the other device, %s", copy) << u"rename"_s << edited << true;
        }
    }

    void testCaseClashCopyOfFileGoneElsewhere()
    {
        QFETCH(QString, resolution);
        QFETCH(bool, copyEdited);
        QFETCH(bool, serverEdited);
        SyncFixture other(*_server);
        QCOMPARE(other.joinServer(), QString());
        auto otherEngine = other.makeEngine();
        auto engine = _fx->makeEngine();
        QVERIFY(other.writeLocal(u"README.txt"_s, "upper", 1700000100));
        QVERIFY(other.runEngine(*otherEngine).success);
        QVERIFY(_fx->runEngine(*engine).success);
        QVERIFY(other.writeLocal(u"Readme.txt"_s, "lower", 1700000200));
        QVERIFY(other.runEngine(*otherEngine).success);
        QVERIFY(_fx->runEngine(*engine).finished);
        const auto copies = SyncFixture::conflictCopies(_fx->localTree());
        QCOMPARE(copies.size(), 1);
        const QString copy = copies.firstKey();
        QVERIFY2(copy.startsWith(u"Readme (case clash from "_s), qPrintable(copy));
        if (copyEdited) {
            QVERIFY(_fx->writeLocal(copy, "edited in the copy", 1700000900));
        }
        const QByteArray lower = serverEdited ? "lower, edited on the other device" : "lower";
        if (serverEdited) {
            QVERIFY(other.writeLocal(u"Readme.txt"_s, lower, 1700000400));
            QVERIFY(other.runEngine(*otherEngine).success);
            QVERIFY(_fx->runEngine(*engine).finished);
        }

        if (resolution == u"rename"_s) {
            QVERIFY(QFile::rename(other.localPath(u"Readme.txt"_s), other.localPath(u"Other.txt"_s)));
        } else {
            QVERIFY(other.removeLocal(u"Readme.txt"_s));
        }
        QVERIFY(other.runEngine(*otherEngine).success);

        QStringList rows;
        QStringList methods;
        for (int round = 0; round < 3; ++round) {
            runRound(*engine, round, rows);
            if (QTest::currentTestFailed()) {
                return;
            }
            methods = requestMethods();
        }
        QCOMPARE(methods.filter(QRegularExpression(u"^(?!PROPFIND$)"_s)), QStringList());

        Tree expected { { u"README.txt"_s, "upper" } };
        if (resolution == u"rename"_s) {
            expected.insert(u"Other.txt"_s, lower);
        }
        const Tree local = _fx->localTree();
        QCOMPARE(withoutCopies(local), expected);
        const auto copiesAfter = SyncFixture::conflictCopies(local);
        if (copyEdited) {
            QCOMPARE(copiesAfter.size(), 1);
            const QString kept = copiesAfter.firstKey();
            QVERIFY2(kept.startsWith(u"Readme (conflicted copy "_s), qPrintable(kept));
            QCOMPARE(copiesAfter.first(), QByteArray("edited in the copy"));
            QCOMPARE(_fx->journal().conflictRecord(kept.toUtf8())._initialBasePath, QByteArray("Readme.txt"));
            // made in the first run, then met by each run as any conflict copy is
            QCOMPARE(rows, caseClashBecameConflictCopyRows(kept));
        } else {
            QCOMPARE(copiesAfter, Tree());
            QCOMPARE(rows, QStringList());
        }
        QString error;
        QCOMPARE(_fx->remoteTree(&error), expected);
        QCOMPARE(error, QString());
        QCOMPARE(_fx->journal().caseClashConflictRecordPaths(), QByteArrayList());
        QCOMPARE(_fx->checkInSync(), QString());

        // the other device keeps its work, and nothing of this one's comes to it
        QVERIFY(other.runEngine(*otherEngine).success);
        QCOMPARE(other.localTree(), expected);
    }

    // A case clash in a folder that is renamed, on the other device or on this one: the copy goes along with the
    // folder, and so does its record, so the clash holds at the folder's new place and nothing comes down again
    // for it (nor leaves a temporary file), the copy as it came down or changed here. When the clash then ends
    // there, the other device removing the file the copy was made from (after the move, or before this device
    // met the move), the rules of a clash's end hold at the new place: the copy as it came down goes, one changed
    // here becomes a conflict copy.
    void testCaseClashFollowsItsFolder_data()
    {
        QTest::addColumn<bool>("movedHere");
        QTest::addColumn<bool>("copyEdited");
        // the clash ends before this device syncs the move
        QTest::addColumn<bool>("endedAtOnce");
        for (const bool atOnce : { false, true }) {
            for (const bool here : { false, true }) {
                const char *mover = here ? "moved here" : "moved on the other device";
                const char *end = atOnce ? ", the clash ended before the move is synced" : "";
                QTest::addRow("%s, the copy as it came down%s", mover, end) << here << false << atOnce;
                QTest::addRow("%s, the copy changed here%s", mover, end) << here << true << atOnce;
            }
        }
    }

    void testCaseClashFollowsItsFolder()
    {
        QFETCH(bool, movedHere);
        QFETCH(bool, copyEdited);
        QFETCH(bool, endedAtOnce);
        SyncFixture other(*_server);
        QCOMPARE(other.joinServer(), QString());
        auto otherEngine = other.makeEngine();
        auto engine = _fx->makeEngine();
        QVERIFY(other.writeLocal(u"D/README.txt"_s, "upper", 1700000100));
        QVERIFY(other.runEngine(*otherEngine).success);
        QVERIFY(_fx->runEngine(*engine).success);
        QVERIFY(other.writeLocal(u"D/Readme.txt"_s, "lower", 1700000200));
        QVERIFY(other.runEngine(*otherEngine).success);
        QVERIFY(_fx->runEngine(*engine).finished);
        const auto copies = SyncFixture::conflictCopies(_fx->localTree());
        QCOMPARE(copies.size(), 1);
        const QString copyName = copies.firstKey().section(u'/', -1);
        QVERIFY2(copies.firstKey() == u"D/"_s + copyName && copyName.startsWith(u"Readme (case clash from "_s),
            qPrintable(copies.firstKey()));

        const QByteArray copyContent = copyEdited ? "edited in the copy" : "lower";
        if (copyEdited) {
            QVERIFY(_fx->writeLocal(u"D/"_s + copyName, copyContent, 1700000900));
        }
        if (movedHere) {
            QVERIFY(QFile::rename(_fx->localPath(u"D"_s), _fx->localPath(u"E"_s)));
        } else {
            QVERIFY(QFile::rename(other.localPath(u"D"_s), other.localPath(u"E"_s)));
        }
        const QString endedAt = movedHere ? u"D/Readme.txt"_s : u"E/Readme.txt"_s;
        if (endedAtOnce) {
            QVERIFY(other.removeLocal(endedAt));
        }
        QVERIFY(other.runEngine(*otherEngine).success);

        // Each run's downloads, rows and the methods of its last requests; no run leaves a temporary file behind.
        QStringList gets;
        QStringList rows;
        QStringList methods;
        const auto runUntilAtRest = [&](const QString &phase) {
            rows.clear();
            for (int round = 0; round < 3; ++round) {
                runRound(*engine, round, rows);
                if (QTest::currentTestFailed()) {
                    return;
                }
                methods.clear();
                for (const auto &request : _server->requests()) {
                    const auto object = request.toObject();
                    methods.append(object.value(u"method"_s).toString());
                    if (methods.last() == u"GET"_s) {
                        gets.append(u"%1 %2: %3"_s.arg(phase).arg(round).arg(
                            object.value(u"path"_s).toString().section(u'/', -2)));
                    }
                }
                QStringList partial;
                QDirIterator it(
                    _fx->localRoot(), { u".*.~*"_s }, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                while (it.hasNext()) {
                    partial.append(it.next());
                }
                QVERIFY2(
                    partial.isEmpty(), qPrintable(u"%1 %2: %3"_s.arg(phase).arg(round).arg(partial.join(u", "_s))));
            }
            QCOMPARE(methods.filter(QRegularExpression(u"^(?!PROPFIND$)"_s)), QStringList());
        };
        QString error;
        if (!endedAtOnce) {
            runUntilAtRest(u"moved"_s);
            QCOMPARE(gets, QStringList());
            QCOMPARE(_fx->localTree(),
                (Tree { { u"E/"_s, {} }, { u"E/README.txt"_s, "upper" }, { u"E/"_s + copyName, copyContent } }));
            QCOMPARE(_fx->journal().caseClashConflictRecordPaths(), QByteArrayList { (u"E/"_s + copyName).toUtf8() });
            QCOMPARE(
                _fx->journal().caseConflictRecordByBasePath(u"E/Readme.txt"_s)._path, (u"E/"_s + copyName).toUtf8());
            QVERIFY(!_fx->journal().getDownloadInfo(u"E/Readme.txt"_s)._valid);
            QVERIFY(!_fx->journal().getDownloadInfo(u"D/Readme.txt"_s)._valid);
            const Tree moved { { u"E/"_s, {} }, { u"E/README.txt"_s, "upper" }, { u"E/Readme.txt"_s, "lower" } };
            QCOMPARE(_fx->remoteTree(&error), moved);
            QCOMPARE(error, QString());
            QVERIFY(other.runEngine(*otherEngine).success);
            QCOMPARE(other.localTree(), moved);

            QVERIFY(other.removeLocal(u"E/Readme.txt"_s));
            QVERIFY(other.runEngine(*otherEngine).success);
        }
        runUntilAtRest(u"ended"_s);
        QCOMPARE(gets, QStringList());
        const Tree expected { { u"E/"_s, {} }, { u"E/README.txt"_s, "upper" } };
        const Tree local = _fx->localTree();
        QCOMPARE(withoutCopies(local), expected);
        const auto copiesAfter = SyncFixture::conflictCopies(local);
        if (copyEdited) {
            QCOMPARE(copiesAfter.size(), 1);
            const QString kept = copiesAfter.firstKey();
            QVERIFY2(kept.startsWith(u"E/Readme (conflicted copy "_s), qPrintable(kept));
            QCOMPARE(copiesAfter.first(), copyContent);
            // the clash's row goes in the first run, the conflict copy's comes
            QCOMPARE(rows, caseClashBecameConflictCopyRows(kept));
        } else {
            QCOMPARE(copiesAfter, Tree());
            QCOMPARE(rows, QStringList());
        }
        QCOMPARE(_fx->journal().caseClashConflictRecordPaths(), QByteArrayList());
        QCOMPARE(_fx->remoteTree(&error), expected);
        QCOMPARE(error, QString());
        QCOMPARE(_fx->checkInSync(), QString());
        QVERIFY(other.runEngine(*otherEngine).success);
        QCOMPARE(other.localTree(), expected);
    }

    // Two new server files whose names differ only in letter case come down into one folder at once: the first to
    // look at the folder takes the name, and the other, which the disk cannot tell of yet, meets it at its own look
    // and comes down as a case-clash copy from the start, instead of both renames going to one name. Both have
    // looked before either comes back, whichever of the two looks first and whichever comes back first: the copy
    // may be made before the file whose name it met is in place.
    void testDownloadsOfTwoSpellingsAtOnce_data()
    {
        QTest::addColumn<QString>("first"); // the one to look first
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("copyBackFirst");

        const QString lower = u"N/Readme.txt"_s;
        const QString upper = u"N/README.txt"_s;
        QTest::newRow("the lower spelling looks first and is back first") << lower << upper << false;
        QTest::newRow("the lower spelling looks first, the copy is back first") << lower << upper << true;
        QTest::newRow("the upper spelling looks first and is back first") << upper << lower << false;
        QTest::newRow("the upper spelling looks first, the copy is back first") << upper << lower << true;
    }

    void testDownloadsOfTwoSpellingsAtOnce()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, copyBackFirst);

        const QHash<QString, QByteArray> content { { u"N/Readme.txt"_s, "the lower" },
            { u"N/README.txt"_s, "the upper" } };
        QVERIFY(_fx->mkBothDirs(u"N"_s));
        QCOMPARE(_fx->recordSyncedState(), QString());
        for (auto it = content.cbegin(); it != content.cend(); ++it) {
            QVERIFY(_fx->putRemote(it.key(), it.value()));
        }

        // The server holds the answer to the one to come back second until the other one has ended.
        const QString backFirst = copyBackFirst ? second : first;
        const QString backSecond = copyBackFirst ? first : second;
        QVERIFY(_server->addFault(
            { { u"method"_s, u"GET"_s }, { u"path"_s, u"/"_s + QRegularExpression::escape(backSecond) + u"$"_s },
                { u"action"_s, u"delay"_s }, { u"delay_ms"_s, 120000 }, { u"count"_s, 1 } }));
        auto engine = _fx->makeEngine();
        QNetworkAccessManager control;
        QStringList ended;
        connect(engine.get(), &SyncEngine::itemCompleted, &control, [&](const SyncFileItemPtr &item, ErrorCategory) {
            if (item->_path != first && item->_path != second) {
                return;
            }
            ended.append(item->_path);
            if (item->_path == backFirst) {
                control.sendCustomRequest(QNetworkRequest(_server->url(u"__control/faults"_s)), "DELETE");
            }
        });
        DownloadsStartedTogether together { { first, second }, {}, {}, {} };
        startDownloadsTogether(*engine, together);
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        const QList<std::pair<QString, bool>> looks { { first, false }, { second, true } };
        QCOMPARE(together.firstLooks, looks);
        // A download that never came to its second look ended before it: the items' outcomes say how.
        QStringList outcomes;
        for (const auto &item : std::as_const(run.completed)) {
            outcomes.append(SyncFixture::Run::tuple(*item));
        }
        QVERIFY2(together.firstLooksAtTheSecondLook == (QList<qsizetype> { 2, 2 }),
            qPrintable(u"first looks made at each second look: %1; %2"_s
                           .arg(QDebug::toString(together.firstLooksAtTheSecondLook), outcomes.join(u"; "_s))));
        QCOMPARE(ended, (QStringList { backFirst, backSecond }));
        QVERIFY(isFuseMount(_mountPoint));

        // the first under its own name, the other beside it as a case-clash copy, each with its own content
        QVERIFY2(run.success, qPrintable(run.errors.join(u"; "_s) + u" / "_s + run.tuples().join(u"; "_s)));
        QCOMPARE(run.item(first)->_status, SyncFileItem::Success);
        QCOMPARE(run.item(second)->_status, SyncFileItem::FileNameClash);
        const QStringList copies = QDir(_fx->localPath(u"N"_s)).entryList({ u"*case clash*"_s }, QDir::Files);
        QCOMPARE(copies.size(), 1);
        const QString copy = u"N/"_s + copies.first();
        QVERIFY2(copies.first().startsWith(QFileInfo(second).completeBaseName() + u" (case clash from "_s),
            qPrintable(copy));
        QCOMPARE(_fx->localTree(), (Tree { { u"N/"_s, {} }, { first, content[first] }, { copy, content[second] } }));
        QCOMPARE(_fx->journal().caseClashConflictRecordPaths(), QByteArrayList { copy.toUtf8() });
        const auto leftovers = QDir(_fx->localPath(u"N"_s)).entryList({ u".*.~*"_s }, QDir::Files | QDir::Hidden);
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(u", "_s)));
    }

    // The user renames a file to another letter case while the run downloads the server's edit of it: the download
    // lands under the new spelling, so that the rename is not undone, and the next run takes the rename to the
    // server as a move; the server's content is kept everywhere and nothing becomes a copy.
    void testCaseRenameDuringTheDownload()
    {
        makeSyncedTree();
        SyncJournalFileRecord before;
        QVERIFY(_fx->journal().getFileRecord(u"a.txt"_s, &before) && before.isValid());
        QVERIFY(_fx->putRemote(u"a.txt"_s, "the server's a", 1700000200));

        auto engine = _fx->makeEngine();
        int looks = 0;
        holdDownloadsBeforeTheSecondLook(*engine, [&](const SyncFileItemPtr &item, CorvelPropagator *) {
            if (item->_path == u"a.txt"_s && looks++ == 0) {
                QCOMPARE(::rename(QFile::encodeName(_fx->localPath(u"a.txt"_s)).constData(),
                             QFile::encodeName(_fx->localPath(u"A.txt"_s)).constData()),
                    0);
            }
        });
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QVERIFY2(run.success, qPrintable(run.errors.join(u"; "_s) + u" / "_s + run.tuples().join(u"; "_s)));
        QCOMPARE(looks, 1);
        QCOMPARE(run.item(u"a.txt"_s)->_status, SyncFileItem::Success);
        const Tree expected { { u"A.txt"_s, "the server's a" }, { u"Case.txt"_s, "c" }, { u"B/"_s, {} },
            { u"B/b.txt"_s, "b" } };
        QCOMPARE(_fx->localTree(), expected);

        for (int round = 0; round < 2; ++round) {
            const auto next = _fx->runEngine(*engine);
            QVERIFY(next.finished);
            QVERIFY2(next.success, qPrintable(next.errors.join(u"; "_s) + u" / "_s + next.tuples().join(u"; "_s)));
        }
        QCOMPARE(_fx->localTree(), expected);
        QString error;
        QCOMPARE(_fx->remoteTree(&error), expected);
        QCOMPARE(error, QString());
        QCOMPARE(_fx->checkInSync(), QString());
        SyncJournalFileRecord after;
        QVERIFY(_fx->journal().getFileRecord(u"A.txt"_s, &after) && after.isValid());
        QCOMPARE(after._fileId, before._fileId);
    }

    // The drive's answer about letter case, not the platform's, rules the exclusions and the error blacklist: a
    // file listed as "secret.txt" stays here under any spelling, and a blacklist entry holds for every spelling.
    void testTheDrivesCaseRule()
    {
        QVERIFY(_fx->writeLocal(u".sync-exclude.lst"_s, "secret.txt\n"));
        QVERIFY(_fx->writeLocal(u"SECRET.txt"_s, "mine"));
        QVERIFY(_fx->writeLocal(u"plain.txt"_s, "plain"));

        auto engine = _fx->makeEngine();
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QVERIFY2(run.success, qPrintable(run.errors.join(u"; "_s) + u" / "_s + run.tuples().join(u"; "_s)));
        QString error;
        const Tree remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(u"plain.txt"_s), QByteArray("plain"));
        QVERIFY2(!remote.contains(u"SECRET.txt"_s), qPrintable(QStringList(remote.keys()).join(u", "_s)));

        SyncJournalErrorBlacklistRecord entry;
        entry._path = u"Docs/a.txt"_s;
        entry._lastTryEtag = "etag";
        entry._lastTryTime = QDateTime::currentSecsSinceEpoch();
        entry._ignoreDuration = 3600;
        entry._retryCount = 1;
        entry._errorString = u"failed"_s;
        _fx->journal().setErrorBlacklistEntry(entry);
        QVERIFY(_fx->journal().errorBlacklistEntry(u"DOCS/A.TXT"_s).isValid());
    }

    // The drive tells which names it cannot store: FAT's characters are refused, a trailing dot is kept as it is;
    // the probe leaves nothing behind.
    void testTheDriveIsProbed()
    {
        const auto names = DriveNames::probe(_fx->localRoot());
        QVERIFY(names.refusesFatCharacters());
        QVERIFY(!names.dropsTrailingDot());
        const auto left = QDir(_fx->localRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(left.filter(u"probe"_s, Qt::CaseInsensitive), QStringList());
    }

    // A server name the drive cannot hold is one row that names its character, in each run, and is never tried;
    // the rest of the folder syncs both ways.
    void testNamesTheDriveRefuses()
    {
        const QStringList refused { u"tab\tname.txt"_s, u"esc\x1b.txt"_s, u"bell\a.txt"_s, u"time 10:30.txt"_s,
            u"what?.txt"_s, u"say \"hi\".txt"_s, u"F:older"_s };
        const QStringList characters { u"U+0009"_s, u"U+001B"_s, u"U+0007"_s, u":"_s, u"?"_s, u"\""_s, u":"_s };
        for (const auto &name : refused.mid(0, refused.size() - 1)) {
            QVERIFY(_fx->putRemote(name, "theirs"));
        }
        QVERIFY(_fx->mkRemoteDir(u"F:older"_s));
        QVERIFY(_fx->putRemote(u"F:older/inside.txt"_s, "inside"));
        QVERIFY(_fx->putRemote(u"server.txt"_s, "server"));
        QVERIFY(_fx->writeLocal(u"local.txt"_s, "local"));

        auto engine = _fx->makeEngine();
        for (int round = 0; round < 2; ++round) {
            QVERIFY(_server->clearRequests());
            const auto run = _fx->runEngine(*engine);
            QVERIFY(run.finished);
            QVERIFY2(run.success, qPrintable(run.errors.join(u"; "_s) + u" / "_s + run.tuples().join(u"; "_s)));
            for (qsizetype i = 0; i < refused.size(); ++i) {
                const auto rows = std::count_if(run.completed.cbegin(), run.completed.cend(),
                    [&](const SyncFileItemPtr &item) { return item->_path == refused[i]; });
                QCOMPARE(rows, 1);
                const auto item = run.item(refused[i]);
                QCOMPARE(item->_instruction, ROdidEnums::RODID_INSTRUCTION_IGNORE);
                QCOMPARE(item->_status, SyncFileItem::FileNameInvalid);
                // The character stands between quotes of another kind than itself.
                const auto quote = characters[i] == u"\""_s ? u"'"_s : u"\""_s;
                QCOMPARE(item->_errorString,
                    u"%1 names containing the character %3%2%3 are not supported on this file system."_s.arg(
                        i == refused.size() - 1 ? u"Folder"_s : u"File"_s, characters[i], quote));
            }
            QVERIFY(!run.item(u"F:older/inside.txt"_s));
            for (const auto &request : _server->requests()) {
                const auto method = request.toObject().value(u"method"_s).toString();
                QVERIFY2(method == u"PROPFIND"_s || round == 0, qPrintable(method));
                QVERIFY(method != u"GET"_s || request.toObject().value(u"path"_s).toString().endsWith(u"server.txt"_s));
            }
            const auto local = _fx->localTree();
            QCOMPARE(local.value(u"server.txt"_s), QByteArray("server"));
            QString error;
            QCOMPARE(_fx->remoteTree(&error).value(u"local.txt"_s), QByteArray("local"));
            QCOMPARE(error, QString());
        }
        // the server keeps them all
        for (const auto &name : refused.mid(0, refused.size() - 1)) {
            QCOMPARE(_server->request("GET", _fx->remoteUrl(name)).body, QByteArray("theirs"));
        }
        QCOMPARE(_server->request("GET", _fx->remoteUrl(u"F:older/inside.txt"_s)).body, QByteArray("inside"));
    }
};

QTEST_GUILESS_MAIN(TestExfatSync)
#include "testexfatsync.moc"
