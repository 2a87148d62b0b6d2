/*
 * Checks the value type that describes one file or folder in a sync run: its defaults, sort order,
 * display predicates, encryption mappings, and conversions to and from journal records and server
 * property maps. Most cases are table driven: a data slot fills rows of input and expected
 * results, and the slot of the same name without the suffix fetches one row and checks it. Two
 * small helpers build items from paths and reduce lists back to names. The journal tests write
 * real files and databases into a temporary directory that all tests share, so names there must
 * differ from row to row.
 */
#include "syncfileitem.h"
#include "syncjournaldb.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>

#include <sys/stat.h>

#include <algorithm>
#include <random>

using namespace Quarn;
using namespace Qt::StringLiterals;
using ItemStatus = EncryptionStatusEnums::ItemEncryptionStatus;
using JournalStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;

namespace {

// Builds an item that has only the fields the ordering looks at. With an empty rename target,
// destination() falls back to the path, so one argument is enough for items that are not renamed.
SyncFileItem itemAt(const QString &path, const QString &renameTarget = QString())
{
    SyncFileItem item;
    item._path = path;
    item._renameTarget = renameTarget;
    return item;
}

// Reduces sorted items to plain names, so that a failing QCOMPARE on the string lists reports the
// first index that differs rather than just two unequal pointers.
QStringList destinations(const SyncFileItemVector &items)
{
    QStringList result;
    for (const auto &item : items) {
        result.append(item->destination());
    }
    return result;
}

using Properties = QMap<QString, QString>;

} // namespace

// Qt Test runs each private slot as a test and calls the matching slot ending in _data first,
// once, to fill the table. One object serves the whole run, so the temporary directory is removed
// only when the object is destroyed at the end.
class TestSyncFileItem : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private Q_SLOTS:
    // Pins the state of an untouched item. Other tests rely on it: the journal and property
    // conversions are expected to leave run state such as direction and instruction at these same
    // values.
    void testDefaults()
    {
        const SyncFileItem item;
        QCOMPARE(item._type, ROdidEnums::ItemTypeSkip);
        QCOMPARE(item._direction, SyncFileItem::None);
        QCOMPARE(item._status, SyncFileItem::NoStatus);
        QCOMPARE(item._instruction, ROdidEnums::RODID_INSTRUCTION_NONE);
        QCOMPARE(item._affectedCount, 1);
        // Unset quota is -1 and not 0, because 0 bytes used is a real value. The property rows
        // below expect the same -1 whenever no complete quota was read.
        QCOMPARE(item._folderQuota.bytesUsed, -1);
        QCOMPARE(item._folderQuota.bytesAvailable, -1);
        QVERIFY(!item._inErrorBlacklist && !item._blacklistOnError && !item._isRestoration);
        QVERIFY(item.isEmpty());
        QVERIFY(!item.isDirectory());
        QVERIFY(!item.hasErrorStatus());
        QCOMPARE(item._synchronizationOptions, SyncFileItem::SynchronizationOptions::NormalSynchronization);

        // The small enums live in bit fields: every value of them must survive a round trip.
        SyncFileItem packed;
        packed._type = ROdidEnums::ItemTypeVirtualDirectory;
        packed._direction = SyncFileItem::Down;
        packed._status = SyncFileItem::Success;
        packed._inErrorBlacklist = true;
        // The comparison is made on a copy, so both the packing of the values and the copying of
        // the packed fields are covered.
        const SyncFileItem copy = packed;
        QCOMPARE(copy._type, ROdidEnums::ItemTypeVirtualDirectory);
        QCOMPARE(copy._direction, SyncFileItem::Down);
        QCOMPARE(copy._status, SyncFileItem::Success);
        QVERIFY(copy._inErrorBlacklist);
        // A virtual directory counts as a directory as well, not just the plain directory type.
        QVERIFY(copy.isDirectory());

        // Sizes and times are 64-bit wide.
        packed._size = 5LL * 1024 * 1024 * 1024;
        packed._otherSize = packed._size + 1;
        packed._localSizeAtDiscovery = packed._size + 2;
        // 5 GiB is 5368709120, above the 32-bit limit of 4294967296. A field cut to 32 bits would
        // hold 1073741824 here and fail. The sizes are read from fresh copies, so copying must
        // keep the full width too.
        QCOMPARE(SyncFileItem(packed)._size, 5368709120LL);
        QCOMPARE(SyncFileItem(packed)._localSizeAtDiscovery, 5368709122LL);
    }

    // Each row gives two paths and whether the first must sort before the second. The rule pinned
    // here is that a slash sorts before every other character, which keeps the content of a folder
    // directly behind the folder itself.
    void testOrderingPairs_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("less");

        QTest::newRow("folder before content") << "foo"
                                               << "foo/bar" << true;
        QTest::newRow("content after folder") << "foo/bar"
                                              << "foo" << false;
        // A plain string comparison would give the opposite answer, since '-' is 0x2D and '/' is
        // 0x2F. The space (0x20) and the dot (0x2E) in the rows below are also lower than the
        // slash and need the same special treatment.
        QTest::newRow("slash before dash") << "foo/bar"
                                           << "foo-bar" << true;
        QTest::newRow("dash after slash") << "foo-bar"
                                          << "foo/bar" << false;
        QTest::newRow("slash before space") << "a/z"
                                            << "a b" << true;
        QTest::newRow("slash before dot") << "a/zzz"
                                          << "a.txt" << true;
        QTest::newRow("folder before its sibling") << "a"
                                                   << "a-b" << true;
        QTest::newRow("equal") << "same/path"
                               << "same/path" << false;
        // The empty path is a prefix of every other path, and a prefix sorts first, just as "foo"
        // comes before "foo/bar".
        QTest::newRow("empty before anything") << ""
                                               << "a" << true;
        QTest::newRow("nothing before empty") << "a"
                                              << "" << false;
        // 'Z' is 0x5A and 'a' is 0x61, so upper case comes first. A comparison that ignores case
        // would put "a" before "Z".
        QTest::newRow("no case folding") << "Z"
                                         << "a" << true;
        QTest::newRow("no case folding reversed") << "a"
                                                  << "B" << false;
        // The letter is 0xE9 and 'z' is 0x7A, so it sorts after 'z'. Locale collation would
        // usually place it near 'e', and the order would then depend on the user's settings.
        QTest::newRow("code units, not locale") << QStringLiteral("\u00e9") << "z" << false;
        // A surrogate (0xD83D) sorts before a high BMP character (0xFFFD): units, not code points.
        QTest::newRow("surrogate by unit") << QStringLiteral("\U0001F600") << QStringLiteral("\uFFFD") << true;
        // The slash rule holds at the first difference at any depth: after the common "a/b" it is
        // '/' against '-', and the slash wins.
        QTest::newRow("deep slash") << "a/b/c"
                                    << "a/b-c" << true;
        QTest::newRow("longer sibling") << "a/b/c"
                                        << "a/bc" << true;
    }

    void testOrderingPairs()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, less);

        QCOMPARE(itemAt(first) < itemAt(second), less);
        // A strict order: never both ways.
        if (less) {
            // std::sort needs a strict weak ordering and has undefined behaviour without one, so a
            // pair must never be less in both directions. For rows where the expected result is
            // false, the reverse is covered by separate rows.
            QVERIFY(!(itemAt(second) < itemAt(first)));
        }
        // The pointer form compares the items.
        const auto p1 = SyncFileItemPtr::create(itemAt(first));
        const auto p2 = SyncFileItemPtr::create(itemAt(second));
        // QSharedPointer's own operator< compares addresses, which would make the order depend on
        // allocation. The result must match that of the items, because the vectors sorted in the
        // next tests hold pointers.
        QCOMPARE(p1 < p2, less);
    }

    // Each list is both the input and the expected result: the test shuffles it and must get
    // exactly this order back. The lists therefore hold no duplicates and have to be written in
    // sorted order.
    void testOrderingSort_data()
    {
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("folders and siblings") << QStringList { u"a"_s, u"a/b"_s, u"a/b/c"_s, u"a-b"_s, u"a.txt"_s };
        QTest::newRow("foo") << QStringList { u"foo"_s, u"foo/bar"_s, u"foo-bar"_s };
        // Everything under "a" comes before "a!", although '!' (0x21) is lower than '/' (0x2F).
        // "B/x" precedes "B0" by the same rule, and within "a" the child "a/a/a" comes before
        // "a/a-a".
        QTest::newRow("mixed") << QStringList { u""_s, u"A"_s, u"B/x"_s, u"B0"_s, u"a"_s, u"a/a"_s, u"a/a/a"_s,
            u"a/a-a"_s, u"a/ab"_s, u"a!"_s, u"a.txt"_s, u"b"_s };
    }

    void testOrderingSort()
    {
        QFETCH(QStringList, sorted);
        SyncFileItemVector items;
        for (const auto &path : sorted) {
            items.append(SyncFileItemPtr::create(itemAt(path)));
        }
        // The fixed seed makes a failure repeatable with the same standard library. The generator
        // lives outside the loop, so each round goes on in its sequence and gets a different
        // shuffle instead of repeating the first one.
        std::mt19937 random(42);
        for (int round = 0; round < 5; ++round) {
            std::shuffle(items.begin(), items.end(), random);
            // No comparator is passed, so this sorts through operator< of the shared pointers and
            // depends on the overload checked in testOrderingPairs.
            std::sort(items.begin(), items.end());
            QCOMPARE(destinations(items), sorted);
        }
    }

    void testOrderingUsesDestination()
    {
        // A renamed item sorts under its new name.
        const auto renamed = SyncFileItemPtr::create(itemAt(QStringLiteral("z"), QStringLiteral("a/x")));
        const auto folder = SyncFileItemPtr::create(itemAt(QStringLiteral("a")));
        const auto sibling = SyncFileItemPtr::create(itemAt(QStringLiteral("a-b")));
        // By its old name "z" the renamed item would end up last. By its destination "a/x" it
        // belongs between the folder "a" and the sibling "a-b", which shows both the use of the
        // new name and the slash rule.
        SyncFileItemVector items { sibling, renamed, folder };
        std::sort(items.begin(), items.end());
        QCOMPARE(destinations(items), (QStringList { u"a"_s, u"a/x"_s, u"a-b"_s }));
        // Without a rename target the destination is the path itself.
        QCOMPARE(itemAt(QStringLiteral("p")).destination(), QStringLiteral("p"));
        // Same destination: equal.
        QVERIFY(!(itemAt(QStringLiteral("b"), QStringLiteral("a")) < itemAt(QStringLiteral("a"))));
        // Neither item is less than the other, so "b" renamed to "a" and a plain "a" are
        // equivalent to the sort, and their relative order after std::sort is unspecified.
        QVERIFY(!(itemAt(QStringLiteral("a")) < itemAt(QStringLiteral("b"), QStringLiteral("a"))));
    }

    // Each row combines a status, an instruction and a message with the three expected answers:
    // error, shown among the issues, shown in the protocol. The enums travel as int and are cast
    // back in testPredicates.
    void testPredicates_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<bool>("issues");
        QTest::addColumn<bool>("protocol");

        QTest::newRow("success") << int(SyncFileItem::Success) << int(ROdidEnums::RODID_INSTRUCTION_NEW) << "" << false
                                 << false << true;
        // A conflict is listed among the issues without being an error: with no message,
        // hasErrorStatus stays false while showInIssuesTab is true.
        QTest::newRow("conflict status") << int(SyncFileItem::Conflict) << int(ROdidEnums::RODID_INSTRUCTION_CONFLICT)
                                         << "" << false << true << false;
        // The one row that appears in both tabs. The message makes the item an error and an issue,
        // and the restoration status still keeps it in the protocol.
        QTest::newRow("restoration with message")
            << int(SyncFileItem::Restoration) << int(ROdidEnums::RODID_INSTRUCTION_SYNC) << "Restored" << true << true
            << true;
        // The instruction says conflict but the status says success. The issues tab does not want
        // it because the status is not a conflict, and the protocol leaves it out because of the
        // instruction, so it shows up in neither.
        QTest::newRow("conflict instruction solved")
            << int(SyncFileItem::Success) << int(ROdidEnums::RODID_INSTRUCTION_CONFLICT) << "" << false << false
            << false;
        // This status is an error by itself, even though the message is empty.
        QTest::newRow("soft error") << int(SyncFileItem::SoftError) << int(ROdidEnums::RODID_INSTRUCTION_SYNC) << ""
                                    << true << true << false;
        QTest::newRow("message alone") << int(SyncFileItem::BlacklistedError)
                                       << int(ROdidEnums::RODID_INSTRUCTION_IGNORE) << "skipped" << true << true
                                       << false;
        // Differs from the row above only in the empty message, and all three answers flip. For
        // this status it is the message that decides whether the item is reported as an error or
        // goes to the protocol.
        QTest::newRow("blacklisted without message")
            << int(SyncFileItem::BlacklistedError) << int(ROdidEnums::RODID_INSTRUCTION_IGNORE) << "" << false << false
            << true;
    }

    void testPredicates()
    {
        QFETCH(int, status);
        QFETCH(int, instruction);
        QFETCH(QString, errorString);
        QFETCH(bool, hasError);
        QFETCH(bool, issues);
        QFETCH(bool, protocol);

        SyncFileItem item = itemAt(QStringLiteral("f"));
        item._status = static_cast<SyncFileItem::Status>(status);
        item._instruction = static_cast<ROdidEnums::SyncInstructions>(instruction);
        item._errorString = errorString;
        QCOMPARE(item.hasErrorStatus(), hasError);
        QCOMPARE(item.showInIssuesTab(), issues);
        QCOMPARE(item.showInProtocolTab(), protocol);
    }

    // Covers both directions between the journal's encryption states and the item's, plus the
    // state derived from a server API version. Values outside the enums are cast in on purpose: 9
    // and -1 must both fall back to not encrypted.
    void testEncryptionMappings()
    {
        using namespace EncryptionStatusEnums;
        QCOMPARE(itemStatusFromJournalStatus(JournalStatus::NotEncrypted), ItemStatus::NotEncrypted);
        QCOMPARE(itemStatusFromJournalStatus(JournalStatus::Encrypted), ItemStatus::Encrypted);
        // Two journal states lead to the same item state, so this mapping cannot be undone: going
        // back from Encrypted always gives the journal's Encrypted.
        QCOMPARE(itemStatusFromJournalStatus(JournalStatus::EncryptedMigratedV1_2Invalid), ItemStatus::Encrypted);
        QCOMPARE(itemStatusFromJournalStatus(JournalStatus::EncryptedMigratedV1_2), ItemStatus::EncryptedMigratedV1_2);
        QCOMPARE(itemStatusFromJournalStatus(JournalStatus::EncryptedMigratedV2_0), ItemStatus::EncryptedMigratedV2_0);
        QCOMPARE(itemStatusFromJournalStatus(static_cast<JournalStatus>(9)), ItemStatus::NotEncrypted);

        QCOMPARE(journalStatusFromItemStatus(ItemStatus::NotEncrypted), JournalStatus::NotEncrypted);
        QCOMPARE(journalStatusFromItemStatus(ItemStatus::Encrypted), JournalStatus::Encrypted);
        QCOMPARE(journalStatusFromItemStatus(ItemStatus::EncryptedMigratedV1_2), JournalStatus::EncryptedMigratedV1_2);
        QCOMPARE(journalStatusFromItemStatus(ItemStatus::EncryptedMigratedV2_0), JournalStatus::EncryptedMigratedV2_0);
        QCOMPARE(journalStatusFromItemStatus(static_cast<ItemStatus>(-1)), JournalStatus::NotEncrypted);

        // The state steps up at 1.0, 1.2 and 2.0, and versions in between take the step below
        // them. So 1.1 is still Encrypted, 2.1 counts as 2.0, and 0.9 is below the first step and
        // gives NotEncrypted.
        QCOMPARE(itemStatusForApiVersion(2.1), ItemStatus::EncryptedMigratedV2_0);
        QCOMPARE(itemStatusForApiVersion(2.0), ItemStatus::EncryptedMigratedV2_0);
        QCOMPARE(itemStatusForApiVersion(1.2), ItemStatus::EncryptedMigratedV1_2);
        QCOMPARE(itemStatusForApiVersion(1.1), ItemStatus::Encrypted);
        QCOMPARE(itemStatusForApiVersion(1.0), ItemStatus::Encrypted);
        QCOMPARE(itemStatusForApiVersion(0.9), ItemStatus::NotEncrypted);
    }

    // The item goes through the journal and comes back: what the journal keeps survives, the transient
    // transfer types are stored as the state they lead to.
    void testJournalRoundTrip_data()
    {
        // The stored type is expected twice: in the record made from the item and again in the
        // item read back. The encryption columns vary along with the type, so the first four rows
        // also carry four different encryption states through the database.
        QTest::addColumn<int>("itemType");
        QTest::addColumn<int>("storedType");
        QTest::addColumn<ItemStatus>("encryption");
        QTest::addColumn<JournalStatus>("storedEncryption");

        QTest::newRow("file") << int(ROdidEnums::ItemTypeFile) << int(ROdidEnums::ItemTypeFile)
                              << ItemStatus::NotEncrypted << JournalStatus::NotEncrypted;
        QTest::newRow("hydration becomes file")
            << int(ROdidEnums::ItemTypeVirtualFileDownload) << int(ROdidEnums::ItemTypeFile) << ItemStatus::Encrypted
            << JournalStatus::Encrypted;
        QTest::newRow("dehydration becomes virtual file")
            << int(ROdidEnums::ItemTypeVirtualFileDehydration) << int(ROdidEnums::ItemTypeVirtualFile)
            << ItemStatus::EncryptedMigratedV1_2 << JournalStatus::EncryptedMigratedV1_2;
        QTest::newRow("virtual file") << int(ROdidEnums::ItemTypeVirtualFile) << int(ROdidEnums::ItemTypeVirtualFile)
                                      << ItemStatus::EncryptedMigratedV2_0 << JournalStatus::EncryptedMigratedV2_0;
        QTest::newRow("directory") << int(ROdidEnums::ItemTypeDirectory) << int(ROdidEnums::ItemTypeDirectory)
                                   << ItemStatus::NotEncrypted << JournalStatus::NotEncrypted;
        QTest::newRow("virtual directory")
            << int(ROdidEnums::ItemTypeVirtualDirectory) << int(ROdidEnums::ItemTypeVirtualDirectory)
            << ItemStatus::NotEncrypted << JournalStatus::NotEncrypted;
    }

    // Fills an item, turns it into a record, stores it in a new journal, reads it back and builds
    // a second item from it. Nearly every field gets a value that differs from its default, so a
    // field dropped on the way shows up as a mismatch.
    void testJournalRoundTrip()
    {
        QFETCH(int, itemType);
        QFETCH(int, storedType);
        QFETCH(ItemStatus, encryption);
        QFETCH(JournalStatus, storedEncryption);

        // The row's tag is part of the file name, and of the journal's name below, because all
        // rows share one directory. With a fixed name a row would open the database left by the
        // previous one.
        const QString localFile
            = _dir.filePath(QStringLiteral("local-%1").arg(QString::fromLatin1(QTest::currentDataTag())));
        {
            // The file only has to exist so that it has an inode. The inner scope destroys the
            // QFile and so closes it before stat runs.
            QFile file(localFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(localFile).constData(), &st), 0);

        SyncFileItem item;
        // The old and new names differ to show which one the journal uses, and the umlaut shows
        // that the path survives the conversion to UTF-8 and back.
        item._path = QStringLiteral("old/näme.txt");
        item._renameTarget = QStringLiteral("new/näme.txt");
        item._type = static_cast<ROdidEnums::ItemType>(itemType);
        item._modtime = 1700000000;
        item._etag = "etag1";
        item._fileId = "00000042ocid";
        item._size = 5LL * 1024 * 1024 * 1024 + 3; // beyond 32 bits
        item._inode = 1; // replaced by the local file's inode
        item._remotePerm = RemotePermissions::fromDbValue("WDNVR");
        item._ignoredChildrenRemote = true;
        item._checksumHeader = "SHA1:abc";
        item._e2eMangledName = QStringLiteral("mängled");
        item._encryptionStatus = encryption;
        item._lockStatus = SyncFileItemEnums::LockStatus::LockedItem;
        item._lockOwnerId = QStringLiteral("alice");
        item._lockOwnerDisplayName = QStringLiteral("Alice");
        item._lockOwnerType = SyncFileItemEnums::LockOwnerType::TokenLock;
        item._lockOwnerEditor = QStringLiteral("editor");
        item._lockTime = 1700000001;
        item._lockTimeout = 1800;
        item._lockToken = QStringLiteral("token");
        item._isShared = true;
        item._sharedByMe = true;
        item._lastShareStateFetchedTimestamp = 1700000000123;
        item._isLivePhoto = true;
        item._livePhotoFile = QStringLiteral("new/näme.mov");
        // 6 GiB used and 7 GiB available are both beyond 32 bits, so neither value may be narrowed
        // in the record or in the database.
        item._folderQuota = { 6LL * 1024 * 1024 * 1024, 7LL * 1024 * 1024 * 1024 };

        // The conversion stores the destination as the path, replaces transient types, and looks
        // up the inode of the given local file, which overrides the 1 set above.
        const SyncJournalFileRecord record = item.toSyncJournalFileRecordWithInode(localFile);
        QCOMPARE(record._path, QStringLiteral("new/näme.txt").toUtf8());
        QCOMPARE(int(record._type), storedType);
        QCOMPARE(record._inode, quint64(st.st_ino));
        QCOMPARE(record._e2eEncryptionStatus, storedEncryption);

        SyncJournalDb journal(
            _dir.filePath(QStringLiteral("journal-%1.db").arg(QString::fromLatin1(QTest::currentDataTag()))));
        QVERIFY(journal.setFileRecord(record));
        SyncJournalFileRecord stored;
        // The lookup uses the new name, since that is what the record was stored under. Validity
        // is checked separately, so an empty record is reported here and not as a mismatch in some
        // field below.
        QVERIFY(journal.getFileRecord(QStringLiteral("new/näme.txt"), &stored));
        QVERIFY(stored.isValid());

        const SyncFileItemPtr back = SyncFileItem::fromSyncJournalFileRecord(stored);
        QCOMPARE(back->_path, QStringLiteral("new/näme.txt"));
        // The rename is finished once it is in the journal: the new name is now the ordinary path,
        // and neither a rename target nor an initial path comes back.
        QVERIFY(back->_renameTarget.isEmpty());
        QVERIFY(back->_initialPath.isEmpty());
        QCOMPARE(int(back->_type), storedType);
        QCOMPARE(back->_modtime, item._modtime);
        QCOMPARE(back->_etag, item._etag);
        QCOMPARE(back->_fileId, item._fileId);
        QCOMPARE(back->_size, item._size);
        QCOMPARE(back->_inode, quint64(st.st_ino));
        QCOMPARE(back->_remotePerm, item._remotePerm);
        QVERIFY(back->_ignoredChildrenRemote);
        QCOMPARE(back->_checksumHeader, item._checksumHeader);
        QCOMPARE(back->_e2eMangledName, item._e2eMangledName);
        QCOMPARE(back->_encryptionStatus, encryption);
        // The source item never set this field. It is filled from the same stored encryption state
        // as the field above.
        QCOMPARE(back->_serverEncryptionCapability, encryption);
        QCOMPARE(back->_lockStatus, SyncFileItemEnums::LockStatus::LockedItem);
        QCOMPARE(back->_lockOwnerId, item._lockOwnerId);
        QCOMPARE(back->_lockOwnerDisplayName, item._lockOwnerDisplayName);
        QCOMPARE(back->_lockOwnerType, SyncFileItemEnums::LockOwnerType::TokenLock);
        QCOMPARE(back->_lockOwnerEditor, item._lockOwnerEditor);
        QCOMPARE(back->_lockTime, item._lockTime);
        QCOMPARE(back->_lockTimeout, item._lockTimeout);
        QCOMPARE(back->_lockToken, item._lockToken);
        QVERIFY(back->_isShared);
        QVERIFY(back->_sharedByMe);
        QCOMPARE(back->_lastShareStateFetchedTimestamp, item._lastShareStateFetchedTimestamp);
        QVERIFY(back->_isLivePhoto);
        QCOMPARE(back->_livePhotoFile, item._livePhotoFile);
        QCOMPARE(back->_folderQuota.bytesUsed, item._folderQuota.bytesUsed);
        QCOMPARE(back->_folderQuota.bytesAvailable, item._folderQuota.bytesAvailable);
        // Run state is not taken from the journal.
        QCOMPARE(back->_direction, SyncFileItem::None);
        QCOMPARE(back->_instruction, ROdidEnums::RODID_INSTRUCTION_NONE);
        QCOMPARE(back->_status, SyncFileItem::NoStatus);
    }

    // Follows one value through both mappings: reading turns the invalid marker into Encrypted,
    // and writing the item back stores plain Encrypted. A read followed by a write therefore
    // changes what the record says.
    void testJournalInvalidV12MarkerIsNotWrittenBack()
    {
        SyncJournalFileRecord record;
        record._path = "enc";
        record._type = ROdidEnums::ItemTypeDirectory;
        record._e2eEncryptionStatus = JournalStatus::EncryptedMigratedV1_2Invalid;
        const auto item = SyncFileItem::fromSyncJournalFileRecord(record);
        QCOMPARE(item->_encryptionStatus, ItemStatus::Encrypted);
        QCOMPARE(item->toSyncJournalFileRecordWithInode(QString())._e2eEncryptionStatus, JournalStatus::Encrypted);
    }

    // The counterpart to the round trip, where the local file's inode replaced the item's. Here no
    // file can be looked up, so the item's own 4711 has to stay in the record instead of being
    // reset.
    void testRecordKeepsInodeWhenFileIsMissing()
    {
        SyncFileItem item = itemAt(QStringLiteral("gone"));
        item._inode = 4711;
        const auto record = item.toSyncJournalFileRecordWithInode(_dir.filePath(QStringLiteral("does-not-exist")));
        QCOMPARE(record._inode, quint64(4711));
        QCOMPARE(record._path, QByteArray("gone"));
    }

    // Only the lock fields may be taken from the record. The differing etags prove that the rest
    // of the item is left alone.
    void testLockStateFromRecord()
    {
        SyncFileItem item = itemAt(QStringLiteral("f"));
        item._etag = "keep";
        item._lockStatus = SyncFileItemEnums::LockStatus::LockedItem;
        item._lockToken = QStringLiteral("old");
        SyncJournalFileRecord record;
        record._etag = "other";
        record._lockstate._locked = false;
        record._lockstate._lockOwnerType = 1;
        item.updateLockStateFromDbRecord(record);
        QCOMPARE(item._lockStatus, SyncFileItemEnums::LockStatus::UnlockedItem);
        QCOMPARE(item._lockOwnerType, SyncFileItemEnums::LockOwnerType::AppLock);
        // The record has no token, so the old one must be cleared and not kept. The fields are
        // copied even though the record is unlocked, which is also why owner type 1 arrives as
        // AppLock.
        QVERIFY(item._lockToken.isEmpty());
        QCOMPARE(item._etag, QByteArray("keep"));
    }

    // Each row gives a property map as the server would send it, followed by the expected item
    // fields in column order. Most rows hold just the keys under test, so the remaining columns
    // show the values used for missing keys.
    void testFromProperties_data()
    {
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<bool>("directory");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<ItemStatus>("encryption");
        QTest::addColumn<qint64>("quotaUsed");
        QTest::addColumn<qint64>("quotaAvailable");

        const auto none = ItemStatus::NotEncrypted;
        QTest::newRow("empty map") << Properties {} << false << qint64(0) << qint64(0) << false << QString() << none
                                   << qint64(-1) << qint64(-1);
        // 10:00:00 GMT on 15 November 2023 is 1700042400 seconds since the epoch.
        QTest::newRow("plain file") << Properties { { u"resourcetype"_s, u""_s }, { u"size"_s, u"1234"_s },
            { u"getlastmodified"_s, u"Wed, 15 Nov 2023 10:00:00 GMT"_s } }
                                    << false << qint64(1234) << qint64(1700042400) << false << QString() << none
                                    << qint64(-1) << qint64(-1);
        QTest::newRow("file beyond 4 GiB")
            << Properties { { u"size"_s, u"5368709120"_s } } << false << qint64(5368709120) << qint64(0) << false
            << QString() << none << qint64(-1) << qint64(-1);
        // 3000000000 fits an unsigned 32-bit integer but not a signed one, whose limit is
        // 2147483647. It catches a signed parse, while the row above catches any 32-bit parse.
        QTest::newRow("file beyond 2 GiB")
            << Properties { { u"size"_s, u"3000000000"_s } } << false << qint64(3000000000) << qint64(0) << false
            << QString() << none << qint64(-1) << qint64(-1);
        // The whole text must be a number: "12ab" gives 0, not the leading 12.
        QTest::newRow("size not a number") << Properties { { u"size"_s, u"12ab"_s } } << false << qint64(0) << qint64(0)
                                           << false << QString() << none << qint64(-1) << qint64(-1);
        // The size 99 is dropped because the item is a folder. The negative available quota is
        // passed on unchanged, so code that reads it must be ready for values below zero other
        // than -1.
        QTest::newRow("folder ignores size, reads quota")
            << Properties { { u"resourcetype"_s, u"<d:collection/>"_s }, { u"size"_s, u"99"_s },
                   { u"quota-used-bytes"_s, u"6442450944"_s }, { u"quota-available-bytes"_s, u"-3"_s } }
            << true << qint64(0) << qint64(0) << false << QString() << none << qint64(6442450944) << qint64(-3);
        // Quota is taken only when both keys are present. The 10 given here is discarded and both
        // fields stay at -1.
        QTest::newRow("folder with one quota key")
            << Properties { { u"resourcetype"_s, u"collection"_s }, { u"quota-used-bytes"_s, u"10"_s } } << true
            << qint64(0) << qint64(0) << false << QString() << none << qint64(-1) << qint64(-1);
        // With both keys present, an unreadable number becomes 0 and not -1, so it looks the same
        // as a real zero.
        QTest::newRow("folder quota not a number")
            << Properties { { u"resourcetype"_s, u"collection"_s }, { u"quota-used-bytes"_s, u"x"_s },
                   { u"quota-available-bytes"_s, u"20"_s } }
            << true << qint64(0) << qint64(0) << false << QString() << none << qint64(0) << qint64(20);
        QTest::newRow("file ignores quota")
            << Properties { { u"quota-used-bytes"_s, u"10"_s }, { u"quota-available-bytes"_s, u"20"_s } } << false
            << qint64(0) << qint64(0) << false << QString() << none << qint64(-1) << qint64(-1);
        // Share types mark the item as shared even without a permissions key, and S is then added
        // to the permissions, which are no longer null.
        QTest::newRow("share types alone")
            << Properties { { u"share-types"_s, u"<oc:share-type>0</oc:share-type>"_s } } << false << qint64(0)
            << qint64(0) << true << QStringLiteral("S") << none << qint64(-1) << qint64(-1);
        // The letters come back in a fixed order whatever order the server used: "SRDNVW" becomes
        // "WDNVRS". The S alone is enough to mark the item as shared.
        QTest::newRow("permissions with S")
            << Properties { { u"permissions"_s, u"SRDNVW"_s } } << false << qint64(0) << qint64(0) << true
            << QStringLiteral("WDNVRS") << none << qint64(-1) << qint64(-1);
        QTest::newRow("permissions without S")
            << Properties { { u"permissions"_s, u"RDNVW"_s } } << false << qint64(0) << qint64(0) << false
            << QStringLiteral("WDNVR") << none << qint64(-1) << qint64(-1);
        // An empty permissions text differs from a missing key: it gives permissions that are
        // present but grant nothing, written as a single space, where a missing key gives null
        // permissions and an empty string.
        QTest::newRow("empty permissions")
            << Properties { { u"permissions"_s, u""_s } } << false << qint64(0) << qint64(0) << false
            << QStringLiteral(" ") << none << qint64(-1) << qint64(-1);
        QTest::newRow("epoch is no time")
            << Properties { { u"getlastmodified"_s, u"Thu, 01 Jan 1970 00:00:00 GMT"_s } } << false << qint64(0)
            << qint64(0) << false << QString() << none << qint64(-1) << qint64(-1);
        QTest::newRow("unparsable time") << Properties { { u"getlastmodified"_s, u"yesterday"_s } } << false
                                         << qint64(0) << qint64(0) << false << QString() << none << qint64(-1)
                                         << qint64(-1);
        // 11:00 at +0100 is 10:00 GMT, so the result equals that of the plain file row. Ignoring
        // the offset would be wrong by 3600 seconds.
        QTest::newRow("time with offset")
            << Properties { { u"getlastmodified"_s, u"Wed, 15 Nov 2023 11:00:00 +0100"_s } } << false << qint64(0)
            << qint64(1700042400) << false << QString() << none << qint64(-1) << qint64(-1);
        QTest::newRow("encrypted") << Properties { { u"is-encrypted"_s, u"1"_s } } << false << qint64(0) << qint64(0)
                                   << false << QString() << ItemStatus::EncryptedMigratedV2_0 << qint64(-1)
                                   << qint64(-1);
        // Only "1" in the row above switches encryption on; the word "true" is not accepted.
        QTest::newRow("encrypted spelled true") << Properties { { u"is-encrypted"_s, u"true"_s } } << false << qint64(0)
                                                << qint64(0) << false << QString() << none << qint64(-1) << qint64(-1);
    }

    void testFromProperties()
    {
        QFETCH(Properties, properties);
        QFETCH(bool, directory);
        QFETCH(qint64, size);
        QFETCH(qint64, modtime);
        QFETCH(bool, shared);
        QFETCH(QString, permissions);
        QFETCH(ItemStatus, encryption);
        QFETCH(qint64, quotaUsed);
        QFETCH(qint64, quotaAvailable);

        // Taken before the call, as the conversion stamps the item with the current time in
        // milliseconds. The exact value cannot be known, so only this lower bound is checked.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const auto item = SyncFileItem::fromProperties(
            QStringLiteral("dir/name"), properties, RemotePermissions::WithoutMountRootProperty);
        QCOMPARE(item->_path, QStringLiteral("dir/name"));
        // The initial path is set here, unlike for an item read from the journal, where it stays
        // empty.
        QCOMPARE(item->_initialPath, QStringLiteral("dir/name"));
        QCOMPARE(item->_type, directory ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile);
        QCOMPARE(item->_size, size);
        QCOMPARE(item->_modtime, modtime);
        QCOMPARE(item->_isShared, shared);
        QCOMPARE(item->_remotePerm.toString(), permissions);
        // Permissions are null only if the key is missing and the item is not shared. A share adds
        // S, and an empty key still counts as present, so both of those give permissions that are
        // not null.
        QCOMPARE(item->_remotePerm.isNull(), !properties.contains(QStringLiteral("permissions")) && !shared);
        QCOMPARE(item->_encryptionStatus, encryption);
        QCOMPARE(item->_serverEncryptionCapability, encryption);
        QCOMPARE(item->_folderQuota.bytesUsed, quotaUsed);
        QCOMPARE(item->_folderQuota.bytesAvailable, quotaAvailable);
        QVERIFY(item->_lastShareStateFetchedTimestamp >= before);
        QCOMPARE(item->_direction, SyncFileItem::None);
        QCOMPARE(item->_instruction, ROdidEnums::RODID_INSTRUCTION_NONE);
    }

    void testFromPropertiesTextFields()
    {
        // Several values need cleaning up. The etag must lose its weak prefix, its quotes and the
        // "-gzip" suffix to become abc. Of the two checksums the SHA1 one must be picked although
        // md5 comes first. The timeout "soon" is not a number and must end up as 0.
        const Properties properties {
            { u"id"_s, u"00000042ocid"_s },
            { u"getetag"_s, u"W/\"abc-gzip\""_s },
            { u"checksums"_s, u"md5:0123 SHA1:ffee"_s },
            { u"lock"_s, u"1"_s },
            { u"lock-owner"_s, u"alice"_s },
            { u"lock-owner-displayname"_s, u"Alice A."_s },
            { u"lock-owner-editor"_s, u"office"_s },
            { u"lock-owner-type"_s, u"2"_s },
            { u"lock-time"_s, u"1700000000"_s },
            { u"lock-timeout"_s, u"soon"_s },
            { u"lock-token"_s, u"opaque"_s },
            { u"metadata-files-live-photo"_s, u"dir/name.mov"_s },
        };
        const auto item = SyncFileItem::fromProperties(
            QStringLiteral("dir/name"), properties, RemotePermissions::ByMountRootProperty);
        QCOMPARE(item->_fileId, QByteArray("00000042ocid"));
        QCOMPARE(item->_etag, QByteArray("abc"));
        // Only the type prefix is compared, which is enough to tell which checksum of the list was
        // chosen.
        QCOMPARE(item->_checksumHeader.left(5), QByteArray("SHA1:"));
        QCOMPARE(item->_lockStatus, SyncFileItemEnums::LockStatus::LockedItem);
        QCOMPARE(item->_lockOwnerId, QStringLiteral("alice"));
        QCOMPARE(item->_lockOwnerDisplayName, QStringLiteral("Alice A."));
        QCOMPARE(item->_lockOwnerEditor, QStringLiteral("office"));
        QCOMPARE(item->_lockOwnerType, SyncFileItemEnums::LockOwnerType::TokenLock);
        QCOMPARE(item->_lockTime, 1700000000);
        QCOMPARE(item->_lockTimeout, 0);
        QCOMPARE(item->_lockToken, QStringLiteral("opaque"));
        // The live photo flag comes from the presence of the file name property; the item without
        // that key below must have it unset.
        QVERIFY(item->_isLivePhoto);
        QCOMPARE(item->_livePhotoFile, QStringLiteral("dir/name.mov"));

        // "lock" must be exactly "1"; missing texts stay empty.
        const auto unlocked = SyncFileItem::fromProperties(
            QStringLiteral("x"), { { u"lock"_s, u"true"_s } }, RemotePermissions::ByMountRootProperty);
        QCOMPARE(unlocked->_lockStatus, SyncFileItemEnums::LockStatus::UnlockedItem);
        QVERIFY(unlocked->_etag.isEmpty());
        QVERIFY(unlocked->_checksumHeader.isEmpty());
        QVERIFY(!unlocked->_isLivePhoto);
    }

    // The vector has to pass through QVariant to travel in queued signals and similar places.
    // Copying it copies the shared pointers and not the items.
    void testMetaTypes()
    {
        const auto item = SyncFileItemPtr::create(itemAt(QStringLiteral("a")));
        const QVariant variant = QVariant::fromValue(SyncFileItemVector { item });
        QCOMPARE(variant.value<SyncFileItemVector>().first(), item);
        // Looking up the names works only while the enums are registered with Qt's meta-object
        // system, so this guards that registration as well as the names.
        QCOMPARE(
            QMetaEnum::fromType<SyncFileItem::Status>().valueToKey(SyncFileItem::BlacklistedError), "BlacklistedError");
        QCOMPARE(QMetaEnum::fromType<SyncFileItem::Direction>().valueToKey(SyncFileItem::Up), "Up");
    }
};

// Creates a QCoreApplication, so the test runs without a display. The moc file has to be included
// after the class because a Q_OBJECT class defined in a source file has its meta-object code
// compiled into that same source file.
QTEST_GUILESS_MAIN(TestSyncFileItem)
#include "testsyncfileitem.moc"
