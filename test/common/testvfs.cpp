/*
 * Checks the virtual-file interface from three sides: the fixed answers of VfsOff, the mode names
 * and location rules of Vfs, and the pin and availability functions that work on the sync journal.
 * For the journal tests, init opens a journal and starts a JournalVfs on it; the tests write
 * records and pins through _db and ask through _vfs, which share that one database. The location
 * rules are fed with hand-made facts, while one test looks at the real machine and skips where it
 * cannot mount.
 */
#include "journaltestutils.h"
#include "rodid_file_stat.h"
#include "syncjournaldb.h"
#include "vfs.h"
#include "vfs_p.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace Quarn;
using namespace JournalTest;

// The sync engine's item lives in another library; the interface only passes it on, so a stand-in
// is enough to call it.
namespace Quarn {
// The body can be empty, but the type must be complete, because testVfsOff creates an item and
// calls SyncFileItemPtr::create().
class SyncFileItem
{
};
} // namespace Quarn

namespace {

// Opens the journal functions of the base class to the test, and remembers its start.
class JournalVfs : public VfsOff
{
public:
    using Vfs::availabilityInDb;
    using Vfs::pinStateInDb;
    using Vfs::setPinStateInDb;

    int started = 0;
    QString startedWith;

protected:
    void startImpl(const VfsSetupParams &params) override
    {
        ++started;
        startedWith = params.localPath;
    }
};

} // namespace

class TestVfs : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Numbers the journal folders. QTest calls init before each test function and each data row,
    // so the first gets j1, the next j2, and no row sees records or pins left by another.
    int _counter = 0;
    QString _journalPath;
    std::unique_ptr<SyncJournalDb> _db;
    std::unique_ptr<JournalVfs> _vfs;

private slots:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void init()
    {
        _journalPath = _dir.filePath(QStringLiteral("j%1/.sync_test.db").arg(++_counter));
        // SQLite creates a missing database file but not a missing folder, so the folder has to
        // exist before open().
        QDir().mkpath(QFileInfo(_journalPath).path());
        _db = std::make_unique<SyncJournalDb>(_journalPath);
        QVERIFY(_db->open());
        _vfs = std::make_unique<JournalVfs>();
        VfsSetupParams params;
        params.localPath = _dir.path();
        params.journal = _db.get();
        _vfs->start(params);
    }

    void cleanup()
    {
        // _vfs holds a bare pointer to the journal that _db owns, so it has to go first.
        _vfs.reset();
        _db.reset();
    }

    void testStartKeepsParameters()
    {
        QCOMPARE(_vfs->started, 1);
        QCOMPARE(_vfs->startedWith, _dir.path());
        QCOMPARE(_vfs->params().journal, _db.get());
        QCOMPARE(_vfs->params().localPath, _dir.path());
    }

    // This VfsOff is never started and gets no journal, so its answers depend on neither. They
    // describe a folder of ordinary files: creating, converting and dehydrating report success,
    // and the availability is AlwaysLocal.
    void testVfsOff()
    {
        VfsOff vfs;
        const SyncFileItem item;
        const QString file = QStringLiteral("any/file");

        QCOMPARE(vfs.mode(), Vfs::Off);
        QVERIFY(vfs.fileSuffix().isEmpty());
        QVERIFY(!vfs.socketApiPinStateActionsShown());
        QVERIFY(!vfs.isHydrating());

        const auto updated = vfs.updateMetadata(item, file, QString());
        QVERIFY(updated);
        QCOMPARE(*updated, Vfs::ConvertToPlaceholderResult::Ok);
        const auto converted = vfs.convertToPlaceholder(file, item, QString(), Vfs::AllMetadata);
        QVERIFY(converted);
        QCOMPARE(*converted, Vfs::ConvertToPlaceholderResult::Ok);
        // Marking in sync is not something a folder without placeholders can do.
        const auto marked = vfs.updatePlaceholderMarkInSync(file, item);
        QVERIFY(!marked);
        QVERIFY(marked.error().isEmpty());

        QVERIFY(vfs.isPlaceHolderInSync(file));
        QVERIFY(vfs.createPlaceholder(item));
        QVERIFY(vfs.createPlaceholders({ SyncFileItemPtr::create() }));
        QVERIFY(vfs.dehydratePlaceholder(item));
        QVERIFY(!vfs.needsMetadataUpdate(item));
        QVERIFY(!vfs.isDehydratedPlaceholder(file));
        rodid_file_stat_s stat;
        QVERIFY(!vfs.statTypeVirtualFile(&stat, nullptr));
        QCOMPARE(stat.type, ROdidEnums::ItemTypeSkip);
        // Setting a pin reports success but has no effect: pinState still answers AlwaysLocal for
        // the file just set to OnlineOnly.
        QVERIFY(vfs.setPinState(file, PinState::OnlineOnly));
        QCOMPARE(*vfs.pinState(file), PinState::AlwaysLocal);
        const auto availability = vfs.availability(file, Vfs::AvailabilityRecursivity::RecursiveAvailability);
        QVERIFY(availability);
        QCOMPARE(*availability, VfsItemAvailability::AlwaysLocal);

        QCOMPARE(QString::fromLatin1(vfs.metaObject()->className()), QStringLiteral("Quarn::VfsOff"));
        // Both lookups compare normalized signatures as text and return -1 when nothing matches,
        // so parameter types must be spelled as declared, Quarn:: included.
        QVERIFY(vfs.metaObject()->indexOfSlot("fileStatusChanged(QString,Quarn::SyncFileStatus)") >= 0);
        QVERIFY(vfs.metaObject()->indexOfSignal("failureHydrating(int,int,QString,QString)") >= 0);
    }

    // Folder definitions store the mode by name: every name given out must read back.
    void testModeNames_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("name");

        QTest::newRow("off") << int(Vfs::Off) << QStringLiteral("off");
        QTest::newRow("suffix") << int(Vfs::WithSuffix) << QStringLiteral("suffix");
        QTest::newRow("cloud files") << int(Vfs::WindowsCfApi) << QStringLiteral("wincfapi");
        QTest::newRow("extended attributes") << int(Vfs::XAttr) << QStringLiteral("xattr");
    }

    void testModeNames()
    {
        QFETCH(int, mode);
        QFETCH(QString, name);

        QCOMPARE(Vfs::modeToString(Vfs::Mode(mode)), name);
        const auto back = Vfs::modeFromString(name);
        QVERIFY(back);
        QCOMPARE(int(*back), mode);
    }

    // Names match whole and by case, without trimming, so Off, " off" and wincfapi2 give no mode.
    // The other direction returns a plain text and cannot report failure, so an unknown value such
    // as 9 reads as off.
    void testUnknownModeNames()
    {
        for (const auto &text : { QString(), QStringLiteral("Off"), QStringLiteral("SUFFIX"), QStringLiteral(" off"),
                 QStringLiteral("cfapi"), QStringLiteral("wincfapi2") }) {
            QVERIFY2(!Vfs::modeFromString(text), qPrintable(text));
        }
        QCOMPARE(Vfs::modeToString(Vfs::Mode(9)), QStringLiteral("off"));
        QCOMPARE(QMetaType::fromType<Vfs::Mode>().name(), "Quarn::Vfs::Mode");
    }

    void testCheckAvailability_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("error");

        const QString folder = QDir::tempPath();
        QTest::newRow("off, root") << QStringLiteral("/") << int(Vfs::Off) << QString();
        QTest::newRow("suffix, root") << QStringLiteral("/") << int(Vfs::WithSuffix) << QString();
        QTest::newRow("xattr, folder") << folder << int(Vfs::XAttr) << QString();
        QTest::newRow("cloud files, root")
            << QStringLiteral("/") << int(Vfs::WindowsCfApi)
            << QStringLiteral("Please choose a different location. / is a drive. It doesn't support virtual files.");
    }

    void testCheckAvailability()
    {
        QFETCH(QString, path);
        QFETCH(int, mode);
        QFETCH(QString, error);

        const auto result = Vfs::checkAvailability(path, Vfs::Mode(mode));
        QCOMPARE(bool(result), error.isEmpty());
        if (!result)
            QCOMPARE(result.error(), error);
    }

    // Here the Cloud Files mode is the user-space file system mounted over the folder: a folder of the machine's
    // own disk can hold it wherever that file system can be mounted, also before the folder exists.
    void testCloudFilesOnALocalFolder()
    {
        // Opening the device for reading and writing shows more than its presence, since it also
        // fails without permission. The descriptor is only a probe and is closed at once.
        const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (device < 0)
            QSKIP("This machine cannot mount user-space file systems");
        ::close(device);
        // Root can mount directly. Other users need the setuid helper fusermount3, so only for
        // them does its absence end the test.
        if (::geteuid() != 0 && QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty())
            QSKIP("The mount helper fusermount3 is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto facts = vfsLocationFacts(dir.path());
        QCOMPARE(facts.platform, VfsLocationFacts::Linux);
        QVERIFY(!facts.fileSystem.isEmpty());
        if (facts.noUserAttributes)
            QSKIP("The temporary folder's file system keeps no user extended attributes");

        // None of the three levels not, there and yet exists, and the path must still be accepted
        // like the existing folder.
        for (const auto &path : { dir.path(), dir.filePath(QStringLiteral("not/there/yet")) }) {
            const auto result = Vfs::checkAvailability(path, Vfs::WindowsCfApi);
            QVERIFY2(result, qPrintable(path + QStringLiteral(": ") + (result ? QString() : result.error())));
        }
    }

    // The rules of the Cloud Files mode, platform by platform, from what the platform tells about the folder.
    void testCloudFilesLocationRules_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<bool>("networkDrive");
        QTest::addColumn<QString>("fuseDeviceError");
        QTest::addColumn<bool>("helperMissing");
        QTest::addColumn<bool>("noUserAttributes");
        QTest::addColumn<QString>("error");

        const int onWindows = VfsLocationFacts::Windows;
        const int onLinux = VfsLocationFacts::Linux;
        const QString notNtfs = QStringLiteral(
            "Please choose a different location. /f isn't a NTFS file system. It doesn't support virtual files.");
        const QString network = QStringLiteral(
            "Please choose a different location. /f is a network drive. It doesn't support virtual files.");
        const QString userSpace = QStringLiteral("Please choose a different location. /f is on a user-space file "
                                                 "system (%1). It doesn't support virtual files.");
        const QString noDevice = QStringLiteral(
            "Virtual files are not available: the FUSE device /dev/fuse can't be opened (Permission denied).");
        const QString noHelper
            = QStringLiteral("Virtual files are not available: the mount helper fusermount3 is not installed.");

        // Windows rules ask for NTFS first, matched by case, and only then about the network: a
        // network FAT32 drive gets the NTFS message, a network NTFS drive the network one. QTest
        // stores a bare literal such as "NTFS" as a QString, so it fits the column.
        QTest::newRow("windows, NTFS") << onWindows << "NTFS" << false << QString() << false << false << QString();
        QTest::newRow("windows, FAT32") << onWindows << "FAT32" << false << QString() << false << false << notNtfs;
        QTest::newRow("windows, exFAT") << onWindows << "exFAT" << false << QString() << false << false << notNtfs;
        QTest::newRow("windows, ntfs in other case")
            << onWindows << "ntfs" << false << QString() << false << false << notNtfs;
        QTest::newRow("windows, network NTFS") << onWindows << "NTFS" << true << QString() << false << false << network;
        QTest::newRow("windows, network FAT32")
            << onWindows << "FAT32" << true << QString() << false << false << notNtfs;
        // fuseblk, the type of FUSE file systems on a block device, counts as local, while fuse
        // itself and names beginning with "fuse." are refused below. A match on the first four
        // letters alone would refuse it too.
        for (const char *local : { "ext4", "btrfs", "xfs", "tmpfs", "f2fs", "zfs", "overlay", "fuseblk" }) {
            QTest::addRow("linux, %s", local) << onLinux << local << false << QString() << false << false << QString();
        }
        // Linux knows network file systems by their type name. The networkDrive flag is false in
        // these rows, and the ext4 row further down is accepted although it is set.
        for (const char *remote : { "nfs", "nfs4", "cifs", "smb3", "9p", "ceph" }) {
            QTest::addRow("linux, %s", remote) << onLinux << remote << false << QString() << false << false << network;
        }
        for (const char *fuse : { "fuse", "fuse.sshfs", "fuse.rclone", "fuse.vorlan" }) {
            QTest::addRow("linux, %s", fuse)
                << onLinux << fuse << false << QString() << false << false << userSpace.arg(QLatin1String(fuse));
        }
        QTest::newRow("linux, not NTFS is no matter")
            << onLinux << "ext4" << true << QString() << false << false << QString();
        QTest::newRow("linux, no device")
            << onLinux << "ext4" << false << "Permission denied" << false << false << noDevice;
        QTest::newRow("linux, no helper") << onLinux << "ext4" << false << QString() << true << false << noHelper;
        // Several facts speak against this folder, and the device error wins. It holds for the
        // whole machine, so asking for a different location would not help.
        QTest::newRow("linux, the machine comes first")
            << onLinux << "nfs" << false << "Permission denied" << true << true << noDevice;
        QTest::newRow("linux, no extended attributes")
            << onLinux << "vfat" << false << QString() << false << true
            << QStringLiteral("Please choose a different location. The file system of /f (vfat) can't keep the "
                              "extended attributes that virtual files need.");
        QTest::newRow("linux, file system unknown")
            << onLinux << QString() << false << QString() << false << false << QString();
    }

    // The facts are passed in rather than looked up, so the Windows rules run on Linux too and /f
    // need not exist. error() is read only after a failed check; success compares as an empty
    // text.
    void testCloudFilesLocationRules()
    {
        QFETCH(int, platform);
        QFETCH(QString, fileSystem);
        QFETCH(bool, networkDrive);
        QFETCH(QString, fuseDeviceError);
        QFETCH(bool, helperMissing);
        QFETCH(bool, noUserAttributes);
        QFETCH(QString, error);

        VfsLocationFacts facts;
        facts.platform = VfsLocationFacts::Platform(platform);
        facts.fileSystem = fileSystem;
        facts.networkDrive = networkDrive;
        facts.fuseDeviceError = fuseDeviceError;
        facts.mountHelperMissing = helperMissing;
        facts.noUserAttributes = noUserAttributes;
        const auto result = vfsCheckCloudFilesLocation(QStringLiteral("/f"), facts);
        QCOMPARE(result ? QString() : result.error(), error);
    }

    // The rows share the five records written in testAvailabilityInDb: the folder empty, the
    // folder online with the virtual file v, and the folder local with the real file f. Pins are
    // written as path=number, where "=2" pins the root. The answer combines the kind of files
    // below a path with the pin in effect there.
    void testAvailabilityInDb_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QStringList>("pins");
        QTest::addColumn<int>("availability");
        QTest::addColumn<int>("error");

        // Fills the result column that does not apply. The test expects an error when the error
        // column is 0 or more.
        const int none = -1;
        QTest::newRow("no entries") << QByteArray("nothing") << QStringList() << none
                                    << int(Vfs::AvailabilityError::NoSuchItem);
        // Folders alone do not count: empty has a record but no file below it, and gives the same
        // error as a path without a record.
        QTest::newRow("folder without files")
            << QByteArray("empty") << QStringList() << none << int(Vfs::AvailabilityError::NoSuchItem);
        QTest::newRow("dehydrated, pinned online") << QByteArray("online") << QStringList { QStringLiteral("online=2") }
                                                   << int(VfsItemAvailability::OnlineOnly) << none;
        QTest::newRow("dehydrated, kept local by default")
            << QByteArray("online") << QStringList() << int(VfsItemAvailability::AllDehydrated) << none;
        // OnlineOnly needs the same pin all the way down. The different pin on online/v turns the
        // answer into AllDehydrated, although online is pinned as in the row that gives
        // OnlineOnly.
        QTest::newRow("dehydrated, mixed pins below")
            << QByteArray("online") << QStringList { QStringLiteral("online=2"), QStringLiteral("online/v=1") }
            << int(VfsItemAvailability::AllDehydrated) << none;
        QTest::newRow("mixed content") << QByteArray() << QStringList { QStringLiteral("=2") }
                                       << int(VfsItemAvailability::Mixed) << none;
        QTest::newRow("hydrated, default pin")
            << QByteArray("local") << QStringList() << int(VfsItemAvailability::AlwaysLocal) << none;
        QTest::newRow("hydrated, unspecified pin") << QByteArray("local") << QStringList { QStringLiteral("local=3") }
                                                   << int(VfsItemAvailability::AllHydrated) << none;
        // local/f has no pin of its own and takes the root's. Its content is present although the
        // pin says online, so neither AlwaysLocal nor OnlineOnly fits.
        QTest::newRow("hydrated, pinned online by an ancestor's wish")
            << QByteArray("local/f") << QStringList { QStringLiteral("=2") } << int(VfsItemAvailability::AllHydrated)
            << none;
    }

    void testAvailabilityInDb()
    {
        QFETCH(QByteArray, path);
        QFETCH(QStringList, pins);
        QFETCH(int, availability);
        QFETCH(int, error);

        for (const auto &rec :
            { makeRecord("empty", ROdidEnums::ItemTypeDirectory), makeRecord("online", ROdidEnums::ItemTypeDirectory),
                makeRecord("online/v", ROdidEnums::ItemTypeVirtualFile),
                makeRecord("local", ROdidEnums::ItemTypeDirectory), makeRecord("local/f", ROdidEnums::ItemTypeFile) }) {
            QVERIFY(_db->setFileRecord(rec));
        }
        for (const auto &pin : pins) {
            const auto parts = pin.split(QLatin1Char('='));
            QVERIFY(_db->internalPinStates().setForPath(parts.at(0).toUtf8(), PinState(parts.at(1).toInt())));
        }

        const auto result = _vfs->availabilityInDb(QString::fromUtf8(path));
        if (error >= 0) {
            QVERIFY(!result);
            QCOMPARE(int(result.error()), error);
        } else {
            QVERIFY(result);
            QCOMPARE(int(*result), availability);
        }
    }

    void testAvailabilityWithoutDatabase()
    {
        // Without the inner parentheses this line would declare a function. The journal is
        // declared before vfs and so outlives the pointer that vfs keeps.
        SyncJournalDb unusable((QString()));
        JournalVfs vfs;
        VfsSetupParams params;
        params.journal = &unusable;
        vfs.start(params);
        const auto result = vfs.availabilityInDb(QStringLiteral("a"));
        QVERIFY(!result);
        QCOMPARE(result.error(), Vfs::AvailabilityError::DbError);
        QVERIFY(!vfs.pinStateInDb(QStringLiteral("a")));
        QVERIFY(!vfs.setPinStateInDb(QStringLiteral("a"), PinState::OnlineOnly));
    }

    // pinStateInDb gives the pin in effect, looked up through the parent folders, while rawForPath
    // gives what is stored at exactly that path, or Inherited if nothing is.
    void testSetPinStateInDb()
    {
        auto pins = _db->internalPinStates();
        for (const auto *path : { "a", "a/b", "a/b/c", "ab" })
            QVERIFY(pins.setForPath(path, PinState::AlwaysLocal));

        // Setting a also wipes the pins below it, so a/b/c now follows a. The path ab only shares
        // the first letter and keeps its pin.
        QVERIFY(_vfs->setPinStateInDb(QStringLiteral("a"), PinState::OnlineOnly));
        QCOMPARE(*_vfs->pinStateInDb(QStringLiteral("a/b/c")), PinState::OnlineOnly);
        QCOMPARE(*pins.rawForPath("a/b"), PinState::Inherited);
        QCOMPARE(*pins.rawForPath("ab"), PinState::AlwaysLocal);

        // Inherited removes the entry instead of storing one, which leaves ab alone in the list.
        // With no pin on a or on the root, a/b falls back to AlwaysLocal.
        QVERIFY(_vfs->setPinStateInDb(QStringLiteral("a"), PinState::Inherited));
        const auto list = pins.rawList();
        QVERIFY(list);
        QCOMPARE(list->size(), 1);
        QCOMPARE(list->first().first, QByteArray("ab"));
        QCOMPARE(*_vfs->pinStateInDb(QStringLiteral("a/b")), PinState::AlwaysLocal);
    }

    // A state the journal refused is not reported as set.
    void testSetPinStateInDbFailure_data()
    {
        // setPinStateInDb makes two changes, storing the new pin and wiping those below it; each
        // row makes SQLite refuse one of them.
        QTest::addColumn<QByteArray>("refused");
        QTest::newRow("store refused") << QByteArray("INSERT");
        QTest::newRow("wipe refused") << QByteArray("DELETE");
    }

    void testSetPinStateInDbFailure()
    {
        QFETCH(QByteArray, refused);

        // This pin must be stored before the trigger exists, or the INSERT row would refuse it. It
        // also gives the wipe something to delete: SQLite fires triggers once per affected row, so
        // a DELETE that matches nothing would go through.
        QVERIFY(_db->internalPinStates().setForPath("a/b", PinState::AlwaysLocal));
        // The trigger is added through the file's path, so the journal lets go of the file first.
        // The two calls at the end rely on the journal opening itself again.
        _db->close();
        QVERIFY(sqlExec(_journalPath,
            "CREATE TRIGGER refuse BEFORE " + refused + " ON flags BEGIN SELECT RAISE(ABORT, 'no'); END;"));

        QVERIFY(!_vfs->setPinStateInDb(QStringLiteral("a"), PinState::OnlineOnly));
        QCOMPARE(*_vfs->pinStateInDb(QStringLiteral("a/b")), PinState::AlwaysLocal);
    }
};

QTEST_GUILESS_MAIN(TestVfs)
#include "testvfs.moc"
