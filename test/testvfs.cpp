/*
 * Tests the Vfs interface through VfsOff, its mode names and availability checks, and the
 * functions that keep pin states and availability in the sync journal. Before each case or data
 * row, init() opens a fresh journal and starts a JournalVfs on it; cleanup() takes both down
 * again. Cases about the journal write records and pins through _db and then ask _vfs, which works
 * on the same database.
 */
#include "journaltestutils.h"
#include "rodid_file_stat.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace JournalTest;

// The sync engine's item lives in another library; the interface only passes it on, so a stand-in
// is enough to call it.
namespace Quarn {
// Defined, not just declared, because the cases create one by value and one through
// SyncFileItemPtr::create(), and both need a complete type.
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
    // Reached through start(), which init() calls; it only records the call and does not pass it
    // on to VfsOff.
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
    // Numbers the journals: the first init() uses directory j1, the next j2, so no case or data
    // row sees the entries of an earlier one.
    int _counter = 0;
    QString _journalPath;
    std::unique_ptr<SyncJournalDb> _db;
    std::unique_ptr<JournalVfs> _vfs;

private slots:
    // When this fails, Qt Test runs none of the cases, which would all lack a place for their
    // journals.
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void init()
    {
        _journalPath = _dir.filePath(QStringLiteral("j%1/.sync_test.db").arg(++_counter));
        // SQLite creates a missing database file but not the directory it is to lie in.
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
        // The Vfs goes first, since its parameters hold a plain pointer to the journal that _db
        // owns.
        _vfs.reset();
        _db.reset();
    }

    void testStartKeepsParameters()
    {
        // The start itself happened in init(); exactly one call must have reached startImpl().
        QCOMPARE(_vfs->started, 1);
        QCOMPARE(_vfs->startedWith, _dir.path());
        QCOMPARE(_vfs->params().journal, _db.get());
        QCOMPARE(_vfs->params().localPath, _dir.path());
    }

    void testVfsOff()
    {
        // Created locally and never started, so the answers checked here cannot depend on setup
        // parameters or a journal.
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
        // Setting a pin reports success but changes nothing: OnlineOnly goes in, AlwaysLocal is
        // read back, and availability() below agrees with that.
        QVERIFY(vfs.setPinState(file, PinState::OnlineOnly));
        QCOMPARE(*vfs.pinState(file), PinState::AlwaysLocal);
        const auto availability = vfs.availability(file, Vfs::AvailabilityRecursivity::RecursiveAvailability);
        QVERIFY(availability);
        QCOMPARE(*availability, VfsItemAvailability::AlwaysLocal);

        QCOMPARE(QString::fromLatin1(vfs.metaObject()->className()), QStringLiteral("Quarn::VfsOff"));
        // These lookups go by signature text and give -1 when nothing matches, so a changed
        // argument type or a lost namespace in the declaration shows up here.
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
        // The way back must give the same mode, so two modes sharing one name would fail here even
        // if modeToString() matched its row.
        const auto back = Vfs::modeFromString(name);
        QVERIFY(back);
        QCOMPARE(int(*back), mode);
    }

    void testUnknownModeNames()
    {
        // Names match exactly: other capitals, a leading space, a part of a name or extra
        // characters at its end are all refused.
        for (const auto &text : { QString(), QStringLiteral("Off"), QStringLiteral("SUFFIX"), QStringLiteral(" off"),
                 QStringLiteral("cfapi"), QStringLiteral("wincfapi2") }) {
            QVERIFY2(!Vfs::modeFromString(text), qPrintable(text));
        }
        // Unlike modeFromString(), modeToString() cannot report failure; a value without a name,
        // here 9, comes out as "off".
        QCOMPARE(Vfs::modeToString(Vfs::Mode(9)), QStringLiteral("off"));
        QCOMPARE(QMetaType::fromType<Vfs::Mode>().name(), "Quarn::Vfs::Mode");
    }

    void testCheckAvailability_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("error");

        // An existing folder that is not a root. The last row counts on it lying on a file system
        // other than NTFS.
        const QString folder = QDir::tempPath();
        QTest::newRow("off, root") << QStringLiteral("/") << int(Vfs::Off) << QString();
        QTest::newRow("suffix, root") << QStringLiteral("/") << int(Vfs::WithSuffix) << QString();
        QTest::newRow("xattr, folder") << folder << int(Vfs::XAttr) << QString();
        // The root must be refused as a drive, not for its file system, so that check has to come
        // first where "/" is not NTFS either.
        QTest::newRow("cloud files, root")
            << QStringLiteral("/") << int(Vfs::WindowsCfApi)
            << QStringLiteral("Please choose a different location. / is a drive. It doesn't support virtual files.");
        QTest::newRow("cloud files, not NTFS")
            << folder << int(Vfs::WindowsCfApi)
            << QStringLiteral("Please choose a different location. %1 isn't a NTFS file system. It doesn't support "
                              "virtual files.")
                   .arg(folder);
    }

    void testCheckAvailability()
    {
        QFETCH(QString, path);
        QFETCH(int, mode);
        QFETCH(QString, error);

        const auto result = Vfs::checkAvailability(path, Vfs::Mode(mode));
        // An empty expected text stands for success, so this line settles the outcome for both
        // kinds of row; the message is read only after a failure.
        QCOMPARE(bool(result), error.isEmpty());
        if (!result)
            QCOMPARE(result.error(), error);
    }

    void testAvailabilityInDb_data()
    {
        QTest::addColumn<QByteArray>("path");
        // Each entry is "path=number", the number being cast to PinState; an empty path, as in
        // "=2", means the root.
        QTest::addColumn<QStringList>("pins");
        QTest::addColumn<int>("availability");
        QTest::addColumn<int>("error");

        // Marks the column that does not apply: a row expects either an availability or an error,
        // and testAvailabilityInDb() tells them apart by error >= 0.
        const int none = -1;
        QTest::newRow("no entries") << QByteArray("nothing") << QStringList() << none
                                    << int(Vfs::AvailabilityError::NoSuchItem);
        // The folder has a record of its own but no file below it, and that counts the same as no
        // entry at all.
        QTest::newRow("folder without files")
            << QByteArray("empty") << QStringList() << none << int(Vfs::AvailabilityError::NoSuchItem);
        QTest::newRow("dehydrated, pinned online") << QByteArray("online") << QStringList { QStringLiteral("online=2") }
                                                   << int(VfsItemAvailability::OnlineOnly) << none;
        // Same content as the row before but no pin, so the default of AlwaysLocal applies; it
        // disagrees with the dehydrated file, and the answer describes the content only.
        QTest::newRow("dehydrated, kept local by default")
            << QByteArray("online") << QStringList() << int(VfsItemAvailability::AllDehydrated) << none;
        // The folder says 2 and its file says 1, so no single pin covers the tree and OnlineOnly
        // would be wrong.
        QTest::newRow("dehydrated, mixed pins below")
            << QByteArray("online") << QStringList { QStringLiteral("online=2"), QStringLiteral("online/v=1") }
            << int(VfsItemAvailability::AllDehydrated) << none;
        // The empty path covers the whole tree, with online/v virtual and local/f a real file.
        QTest::newRow("mixed content") << QByteArray() << QStringList { QStringLiteral("=2") }
                                       << int(VfsItemAvailability::Mixed) << none;
        QTest::newRow("hydrated, default pin")
            << QByteArray("local") << QStringList() << int(VfsItemAvailability::AlwaysLocal) << none;
        QTest::newRow("hydrated, unspecified pin") << QByteArray("local") << QStringList { QStringLiteral("local=3") }
                                                   << int(VfsItemAvailability::AllHydrated) << none;
        // local/f has no pin itself and takes 2 from the root; being hydrated against that wish,
        // it is AllHydrated and not AlwaysLocal.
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

        // The same small tree for every row: one virtual file under online, one real file under
        // local, and nothing under empty.
        for (const auto &rec :
            { makeRecord("empty", ROdidEnums::ItemTypeDirectory), makeRecord("online", ROdidEnums::ItemTypeDirectory),
                makeRecord("online/v", ROdidEnums::ItemTypeVirtualFile),
                makeRecord("local", ROdidEnums::ItemTypeDirectory), makeRecord("local/f", ROdidEnums::ItemTypeFile) }) {
            QVERIFY(_db->setFileRecord(rec));
        }
        for (const auto &pin : pins) {
            // "online/v=1" splits into the path "online/v" and 1; "=2" splits into an empty path
            // and 2.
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
        // The extra parentheses keep this from being read as the declaration of a function.
        SyncJournalDb unusable((QString()));
        JournalVfs vfs;
        VfsSetupParams params;
        params.journal = &unusable;
        vfs.start(params);
        const auto result = vfs.availabilityInDb(QStringLiteral("a"));
        QVERIFY(!result);
        // A database failure has to stay distinct from NoSuchItem, which would claim that the
        // journal was read and held nothing.
        QCOMPARE(result.error(), Vfs::AvailabilityError::DbError);
        QVERIFY(!vfs.pinStateInDb(QStringLiteral("a")));
        QVERIFY(!vfs.setPinStateInDb(QStringLiteral("a"), PinState::OnlineOnly));
    }

    void testSetPinStateInDb()
    {
        auto pins = _db->internalPinStates();
        // "ab" begins with the same letter but does not lie below "a"; it is there to catch a wipe
        // that matches by bare prefix.
        for (const auto *path : { "a", "a/b", "a/b/c", "ab" })
            QVERIFY(pins.setForPath(path, PinState::AlwaysLocal));

        QVERIFY(_vfs->setPinStateInDb(QStringLiteral("a"), PinState::OnlineOnly));
        QCOMPARE(*_vfs->pinStateInDb(QStringLiteral("a/b/c")), PinState::OnlineOnly);
        // The folder's new state wiped the entries below it: a/b holds no state of its own, and
        // a/b/c gets OnlineOnly from a.
        QCOMPARE(*pins.rawForPath("a/b"), PinState::Inherited);
        QCOMPARE(*pins.rawForPath("ab"), PinState::AlwaysLocal);

        // Inherited is the absence of a pin, so a's own entry goes as well and the raw list keeps
        // only "ab".
        QVERIFY(_vfs->setPinStateInDb(QStringLiteral("a"), PinState::Inherited));
        const auto list = pins.rawList();
        QVERIFY(list);
        QCOMPARE(list->size(), 1);
        QCOMPARE(list->first().first, QByteArray("ab"));
        // With no pin left on a/b or above it, the default AlwaysLocal applies.
        QCOMPARE(*_vfs->pinStateInDb(QStringLiteral("a/b")), PinState::AlwaysLocal);
    }

    // A state the journal refused is not reported as set.
    void testSetPinStateInDbFailure_data()
    {
        QTest::addColumn<QByteArray>("refused");
        // The SQL verb that the trigger will block: INSERT stops the new state from being stored,
        // DELETE stops the old ones below from being wiped.
        QTest::newRow("store refused") << QByteArray("INSERT");
        QTest::newRow("wipe refused") << QByteArray("DELETE");
    }

    void testSetPinStateInDbFailure()
    {
        QFETCH(QByteArray, refused);

        QVERIFY(_db->internalPinStates().setForPath("a/b", PinState::AlwaysLocal));
        // Closed while sqlExec() changes the schema by way of the file's path.
        _db->close();
        // The trigger is stored in the database file, so it also binds the journal's own
        // connection; ABORT fails the statement and undoes what it changed.
        QVERIFY(sqlExec(_journalPath,
            "CREATE TRIGGER refuse BEFORE " + refused + " ON flags BEGIN SELECT RAISE(ABORT, 'no'); END;"));

        QVERIFY(!_vfs->setPinStateInDb(QStringLiteral("a"), PinState::OnlineOnly));
        // Had OnlineOnly been stored for a and the entry of a/b wiped, a/b would now read
        // OnlineOnly.
        QCOMPARE(*_vfs->pinStateInDb(QStringLiteral("a/b")), PinState::AlwaysLocal);
    }
};

// Runs the cases with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestVfs)
#include "testvfs.moc"
