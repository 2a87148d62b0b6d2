// The cloud-files backend's placeholder operations on the platform layer: default pin states, conversion,
// dehydration, updates and their error texts.

#include "cfapiwrapper.h"
#include "registry.h"
#include "syncfileitem.h"

#include "cloudfilesscene.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace Quarn;
using CloudFilesTest::writeFile;

namespace {

// The parent key of the sync roots. Deleting this tree removes the values of every root below it
// in one go.
const QString syncRootManager
    = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SyncRootManager");

// The effective user id as decimal text, such as "1000". It is part of a sync root's key and also
// the name of the value below UserSyncRoots.
QString uid()
{
    return QString::number(::geteuid());
}

// The key of a sync root of the provider "Vorlan".
QString syncRootKey(const QString &account, const QString &alias)
{
    // For user id 1000, account "bob" and alias "docs" the last part is Vorlan!1000!bob!docs. The
    // three texts are filled in by one arg() call, so a percent sign in an account name is not
    // taken for a place marker.
    return syncRootManager + QStringLiteral("\\Vorlan!%1!%2!%3").arg(uid(), account, alias);
}

// Keeps the order in which the registry walk delivers the names, which
// registrationWritesTheSyncRootValues() compares too.
QStringList valueNames(const QString &key)
{
    QStringList names;
    Utility::registryWalkValues(
        Utility::HKEY_LOCAL_MACHINE, key, [&names](const QString &name, bool *) { names << name; });
    return names;
}

QVariant value(const QString &key, const QString &name)
{
    return Utility::registryGetKeyValue(Utility::HKEY_LOCAL_MACHINE, key, name);
}

// The default time is a valid one, so a test that wants the invalid case passes 0 explicitly. The
// size defaults to 0 whatever the file on disk holds.
SyncFileItem itemFor(ROdidEnums::ItemType type, const QByteArray &fileId, qint64 modtime = 1700000000, qint64 size = 0)
{
    SyncFileItem item;
    item._type = type;
    item._fileId = fileId;
    item._modtime = modtime;
    item._size = size;
    return item;
}

} // namespace

// Calls the wrapper's static functions on real files in a folder made anew for each test. The
// registry is a file in the state folder, which the tests share, so init() deletes it to keep them
// apart.
class TestCfApiWrapper : public CloudFilesTest::Scene
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        useOwnStateFolder();
        // Comes after useOwnStateFolder(), as the path is built from the state folder. From here
        // on registry calls work on this file.
        RegistryStore::setFileName(_state.filePath(QStringLiteral("registry.ini")));
    }

    void init()
    {
        // Values left by an earlier test would otherwise make isAnySyncRoot() find accounts that
        // the current test has not registered.
        QFile::remove(RegistryStore::fileName());
        newFolder();
    }

    // Qt Test runs this after a failed test as well, so a root registered before the failure does
    // not stay behind.
    void cleanup() { unregisterAll(); }

    void invalidModificationTimesCreateNothing()
    {
        // A single placeholder with modification time 0 is an error, and its text names both the
        // path and the time.
        const auto single = CfApiWrapper::createPlaceholderInfo(path(QStringLiteral("f")), 0, 10, "id");
        QVERIFY(!single);
        QCOMPARE(single.error(),
            QStringLiteral("Could not update metadata due to invalid modification time for %1: 0")
                .arg(path(QStringLiteral("f"))));
        QVERIFY(!QFile::exists(path(QStringLiteral("f"))));

        // The batch treats the same fault differently: an entry with time 0 or -5 is skipped with
        // a warning, and the call as a whole still succeeds.
        const QList<CfApiWrapper::PlaceholdersInfo> batch { { QFileInfo(path(QStringLiteral("a"))), QStringLiteral("a"),
                                                                "a", 0, 1 },
            { QFileInfo(path(QStringLiteral("b"))), QStringLiteral("b"), "b", -5, 1 } };
        // Expected messages have to be announced before the call. Qt Test fails the test if one of
        // them does not appear, so these two lines also check the warnings.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Skip invalid modtime file: .*\"a\"")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Skip invalid modtime file: .*\"b\"")));
        QVERIFY(CfApiWrapper::createPlaceholdersInfo(_dir->path(), batch));
        // The success above does not mean that something was created: the folder is still empty.
        QVERIFY(QDir(_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    void newPlaceholdersTakeTheirDefaultPinState_data()
    {
        // An int instead of a PinState, so that a negative value can stand for a parent without a
        // pin state.
        QTest::addColumn<int>("parentPin"); // -1: the parent is no placeholder
        QTest::addColumn<PinState>("expected");
        // The one parent state that is written into the new child. The others leave the child on
        // Inherited, even the pinned parent, whose AlwaysLocal is not copied.
        QTest::newRow("online-only parent") << int(PinState::OnlineOnly) << PinState::OnlineOnly;
        QTest::newRow("pinned parent") << int(PinState::AlwaysLocal) << PinState::Inherited;
        QTest::newRow("inheriting parent") << int(PinState::Inherited) << PinState::Inherited;
        QTest::newRow("plain parent") << -1 << PinState::Inherited;
    }

    void newPlaceholdersTakeTheirDefaultPinState()
    {
        QFETCH(int, parentPin);
        QFETCH(PinState, expected);
        const QString parent = path(QStringLiteral("parent"));
        QVERIFY(QDir().mkpath(parent));
        // Converted first, then pinned, as a pin state is kept with a placeholder. NoRecurse sets
        // it on the parent alone.
        if (parentPin >= 0) {
            QVERIFY(CfApiWrapper::convertToPlaceholder(parent, itemFor(ROdidEnums::ItemTypeDirectory, "p"), {}));
            QVERIFY(CfApiWrapper::setPinState(parent, static_cast<PinState>(parentPin), CfApiWrapper::NoRecurse));
        }
        // One placeholder is made by the single call and one by the batch, because both ways have
        // to choose the same default.
        QVERIFY(CfApiWrapper::createPlaceholderInfo(parent + QStringLiteral("/one"), 1700000000, 100, "one"));
        // The entry gives the absolute path as well as the name relative to the folder that the
        // batch is created in.
        const QList<CfApiWrapper::PlaceholdersInfo> batch { { QFileInfo(parent + QStringLiteral("/two")),
            QStringLiteral("two"), "two", 1700000000, 5 } };
        QVERIFY(CfApiWrapper::createPlaceholdersInfo(parent, batch));
        for (const auto &name : { QStringLiteral("one"), QStringLiteral("two") }) {
            const auto info = CfApiWrapper::findPlaceholderInfo(parent + QLatin1Char('/') + name);
            QVERIFY(info);
            QCOMPARE(*info.pinState(), expected);
            // A new placeholder has its size but no contents yet, which is what counts as sparse
            // here.
            QVERIFY(CfApiWrapper::isSparseFile(parent + QLatin1Char('/') + name));
        }
    }

    void conversionCopiesThePinStateOfTheReplacedFile()
    {
        writeFile(path(QStringLiteral("old")), "old");
        // The empty last argument says that no other file is being replaced.
        QVERIFY(CfApiWrapper::convertToPlaceholder(
            path(QStringLiteral("old")), itemFor(ROdidEnums::ItemTypeFile, "o"), {}));
        // AlwaysLocal differs from the Inherited that a conversion gives by default, so finding it
        // on the new file proves the copy.
        QVERIFY(CfApiWrapper::setPinState(path(QStringLiteral("old")), PinState::AlwaysLocal, CfApiWrapper::NoRecurse));

        writeFile(path(QStringLiteral("new")), "new");
        // The last argument names the file being replaced. It has to be a placeholder still on
        // disk for its pin state to be read.
        const auto converted = CfApiWrapper::convertToPlaceholder(
            path(QStringLiteral("new")), itemFor(ROdidEnums::ItemTypeFile, "n"), path(QStringLiteral("old")));
        QVERIFY(converted);
        QCOMPARE(*converted, Vfs::ConvertToPlaceholderResult::Ok);
        QCOMPARE(*CfApiWrapper::findPlaceholderInfo(path(QStringLiteral("new"))).pinState(), PinState::AlwaysLocal);

        writeFile(path(QStringLiteral("third")), "third");
        QVERIFY(CfApiWrapper::convertToPlaceholder(
            path(QStringLiteral("third")), itemFor(ROdidEnums::ItemTypeFile, "t"), {}));
        // The same conversion without a replaced file, for comparison: nothing is carried over
        // from the conversions before it.
        QCOMPARE(*CfApiWrapper::findPlaceholderInfo(path(QStringLiteral("third"))).pinState(), PinState::Inherited);
        // The item's _fileId is stored in the placeholder as its identity.
        QCOMPARE(CfApiWrapper::findPlaceholderInfo(path(QStringLiteral("third")))->fileIdentity, QByteArray("t"));

        // A virtual folder waits for its entries; a plain one has them.
        QDir().mkpath(path(QStringLiteral("virtual")));
        QDir().mkpath(path(QStringLiteral("plain")));
        QVERIFY(CfApiWrapper::convertToPlaceholder(
            path(QStringLiteral("virtual")), itemFor(ROdidEnums::ItemTypeVirtualDirectory, "v"), {}));
        QVERIFY(CfApiWrapper::convertToPlaceholder(
            path(QStringLiteral("plain")), itemFor(ROdidEnums::ItemTypeDirectory, "d"), {}));
        // The item's type decides, not the folder on disk: both folders are empty, and the virtual
        // one alone is marked as not populated.
        QVERIFY(!CfApiWrapper::findPlaceholderInfo(path(QStringLiteral("virtual")))->populated);
        QVERIFY(CfApiWrapper::findPlaceholderInfo(path(QStringLiteral("plain")))->populated);
    }

    // Takes a file's contents away while keeping its size, starting once from a plain file and
    // once from a placeholder.
    void dehydration()
    {
        // Not yet a placeholder: converted and dehydrated at once.
        writeFile(path(QStringLiteral("plain")), QByteArray(5000, 'x'));
        QVERIFY(CfApiWrapper::dehydratePlaceholder(path(QStringLiteral("plain")), 1700000000, 5000, "p"));
        QVERIFY(CfApiWrapper::isSparseFile(path(QStringLiteral("plain"))));
        // The size seen from outside stays at 5000 although the contents are gone.
        QCOMPARE(QFileInfo(path(QStringLiteral("plain"))).size(), 5000);

        // A placeholder becomes online-only first.
        writeFile(path(QStringLiteral("placeholder")), QByteArray(100, 'y'));
        QVERIFY(CfApiWrapper::convertToPlaceholder(
            path(QStringLiteral("placeholder")), itemFor(ROdidEnums::ItemTypeFile, "q"), {}));
        // The file was on Inherited after its conversion, so the OnlineOnly found below comes from
        // this call.
        QVERIFY(CfApiWrapper::dehydratePlaceholder(path(QStringLiteral("placeholder")), 1700000000, 100, "q"));
        QVERIFY(CfApiWrapper::isSparseFile(path(QStringLiteral("placeholder"))));
        QCOMPARE(
            *CfApiWrapper::findPlaceholderInfo(path(QStringLiteral("placeholder"))).pinState(), PinState::OnlineOnly);

        // Modification time 0 is refused here too, even for a file that is already a dehydrated
        // placeholder.
        QVERIFY(!CfApiWrapper::dehydratePlaceholder(path(QStringLiteral("placeholder")), 0, 100, "q"));
    }

    void errorTextsNameLeadingHashes_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("explained");
        // A hash counts when it begins a part of the path, be it a folder or the file. In
        // "dir/not#first.txt" it stands inside a name, so the plain error text is expected.
        QTest::newRow("hash folder") << "#notes/missing.txt" << true;
        QTest::newRow("hash file") << "dir/#missing.txt" << true;
        QTest::newRow("hash inside a name") << "dir/not#first.txt" << false;
        QTest::newRow("plain") << "dir/missing.txt" << false;
    }

    void errorTextsNameLeadingHashes()
    {
        QFETCH(QString, relative);
        QFETCH(bool, explained);
        // Neither the files nor their folders are created, so the conversion fails in every row.
        // What differs is the text alone.
        const auto converted
            = CfApiWrapper::convertToPlaceholder(path(relative), itemFor(ROdidEnums::ItemTypeFile, "id"), {});
        QVERIFY(!converted);
        const QString base = QStringLiteral("Couldn't convert to placeholder");
        QCOMPARE(converted.error(),
            explained ? base + QStringLiteral(": Paths beginning with '#' character are not supported in VFS mode.")
                      : base);
    }

    // Follows one placeholder through two successful updates, then an invalid time, a file that is
    // no placeholder, and an identity that the platform refuses.
    void updatesMarkInSyncAndReportFailures()
    {
        writeFile(path(QStringLiteral("f")), "content");
        QVERIFY(
            CfApiWrapper::convertToPlaceholder(path(QStringLiteral("f")), itemFor(ROdidEnums::ItemTypeFile, "id"), {}));
        // Pinned before the updates, because an update that reset the pin state could not be
        // noticed on the default.
        QVERIFY(CfApiWrapper::setPinState(path(QStringLiteral("f")), PinState::AlwaysLocal, CfApiWrapper::NoRecurse));
        // Writing to a converted file takes it out of sync, which gives the update below something
        // to repair.
        writeFile(path(QStringLiteral("f")), "changed content");
        QVERIFY(!CfApiWrapper::isPlaceHolderInSync(path(QStringLiteral("f"))));

        const auto marked = CfApiWrapper::updatePlaceholderMarkInSync(
            path(QStringLiteral("f")), itemFor(ROdidEnums::ItemTypeFile, "id"));
        QVERIFY(marked);
        QVERIFY(CfApiWrapper::isPlaceHolderInSync(path(QStringLiteral("f"))));
        // The pin state survives the update.
        QCOMPARE(*CfApiWrapper::findPlaceholderInfo(path(QStringLiteral("f"))).pinState(), PinState::AlwaysLocal);

        // This update also takes the time from the item; 15 is the length of "changed content".
        // The time differs from the default of itemFor(), so the next check cannot pass by
        // accident.
        const auto withMetadata = CfApiWrapper::updatePlaceholderInfo(
            path(QStringLiteral("f")), itemFor(ROdidEnums::ItemTypeFile, "id", 1650000000, 15));
        QVERIFY(withMetadata);
        QCOMPARE(QFileInfo(path(QStringLiteral("f"))).lastModified().toSecsSinceEpoch(), 1650000000);
        QVERIFY(CfApiWrapper::isPlaceHolderInSync(path(QStringLiteral("f"))));

        // The time is checked here as well, and the text is the same as for creating a
        // placeholder.
        QCOMPARE(
            CfApiWrapper::updatePlaceholderInfo(path(QStringLiteral("f")), itemFor(ROdidEnums::ItemTypeFile, "id", 0))
                .error(),
            QStringLiteral("Could not update metadata due to invalid modification time for %1: 0")
                .arg(path(QStringLiteral("f"))));
        // Never converted, so there is no placeholder information to update. The call reports this
        // instead of converting the file itself.
        writeFile(path(QStringLiteral("plain")), "x");
        QCOMPARE(
            CfApiWrapper::updatePlaceholderInfo(path(QStringLiteral("plain")), itemFor(ROdidEnums::ItemTypeFile, "id"))
                .error(),
            QStringLiteral("Can't update non existing placeholder info"));

        // An update the platform refuses is an error, not a success with a stale placeholder.
        writeFile(path(QStringLiteral("f")), "changed again");
        // The identity is one byte longer than the platform's limit, the smallest size it has to
        // refuse.
        const auto refused = CfApiWrapper::updatePlaceholderMarkInSync(path(QStringLiteral("f")),
            itemFor(ROdidEnums::ItemTypeFile, QByteArray(CloudFiles::MaxFileIdentityLength + 1, 'i')));
        QVERIFY(!refused);
        QCOMPARE(refused.error(), QStringLiteral("Couldn't update placeholder info"));
        // A refused update must leave the file marked as changed, or the new contents would pass
        // for synchronised.
        QVERIFY(!CfApiWrapper::isPlaceHolderInSync(path(QStringLiteral("f"))));
    }

    void foldersRegainOnDemandPopulationUnlessEncrypted_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("plain") << false;
        QTest::newRow("encrypted") << true;
    }

    void foldersRegainOnDemandPopulationUnlessEncrypted()
    {
        QFETCH(bool, encrypted);
        QDir().mkpath(path(QStringLiteral("folder")));
        auto item = itemFor(ROdidEnums::ItemTypeDirectory, "dir");
        QVERIFY(CfApiWrapper::convertToPlaceholder(path(QStringLiteral("folder")), item, {}));
        // The starting point for both rows: converting a plain directory marks it as populated.
        // The update below clears the mark in one row and keeps it in the other.
        QVERIFY(CfApiWrapper::findPlaceholderInfo(path(QStringLiteral("folder")))->populated);
        if (encrypted)
            item._encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(CfApiWrapper::updatePlaceholderInfo(path(QStringLiteral("folder")), item));
        // The flag doubles as the expected value: false for the plain folder, whose entries are to
        // be asked for again, and true for the encrypted one, which stays populated.
        QCOMPARE(CfApiWrapper::findPlaceholderInfo(path(QStringLiteral("folder")))->populated, encrypted);
    }

    void queriesOfPlainAndMissingPaths()
    {
        writeFile(path(QStringLiteral("plain")), "x");
        // A path that is no placeholder, or does not exist, counts as in sync. So a true from this
        // function does not prove that there is a placeholder; findPlaceholderInfo() answers that.
        QVERIFY(CfApiWrapper::isPlaceHolderInSync(path(QStringLiteral("plain"))));
        QVERIFY(CfApiWrapper::isPlaceHolderInSync(path(QStringLiteral("missing"))));
        QVERIFY(!CfApiWrapper::isSparseFile(path(QStringLiteral("plain"))));
        QVERIFY(!CfApiWrapper::isSparseFile(path(QStringLiteral("missing"))));
        QVERIFY(!CfApiWrapper::findPlaceholderInfo(path(QStringLiteral("plain"))));
        // Asking an empty result for its pin state is allowed and gives an empty answer, so
        // callers need not test the information first.
        QVERIFY(!CfApiWrapper::findPlaceholderInfo(path(QStringLiteral("missing"))).pinState());

        // A missing path gives both a warning in the log and an error to the caller; the test asks
        // for both.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Couldn't set pin state")));
        QCOMPARE(
            CfApiWrapper::setPinState(path(QStringLiteral("missing")), PinState::OnlineOnly, CfApiWrapper::NoRecurse)
                .error(),
            QStringLiteral("Couldn't set pin state"));

        QVERIFY(CfApiWrapper::handleForPath(path(QStringLiteral("plain"))));
        // The handle for a missing path is empty and converts to false, and the warning tells why.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("does not exist")));
        QVERIFY(!CfApiWrapper::handleForPath(path(QStringLiteral("missing"))));
    }

    void syncRootsOfAnAccount()
    {
        QDir().mkpath(path(QStringLiteral("docs")));
        QDir().mkpath(path(QStringLiteral("photos")));
        // The longer name is registered first, so the search for "bob" meets an entry that would
        // match if only the beginning were compared.
        QVERIFY(CfApiWrapper::registerSyncRoot(path(QStringLiteral("docs")), QStringLiteral("Vorlan"),
            QStringLiteral("1"), QStringLiteral("docs"), {}, QStringLiteral("Docs"), QStringLiteral("bobby")));
        // Another account whose name merely begins with this one's does not count.
        QVERIFY(!CfApiWrapper::isAnySyncRoot(QStringLiteral("Vorlan"), QStringLiteral("bob")));
        QVERIFY(CfApiWrapper::registerSyncRoot(path(QStringLiteral("photos")), QStringLiteral("Vorlan"),
            QStringLiteral("1"), QStringLiteral("photos"), {}, QStringLiteral("Photos"), QStringLiteral("bob")));
        QVERIFY(CfApiWrapper::isAnySyncRoot(QStringLiteral("Vorlan"), QStringLiteral("bob")));
        // Registering again updates.
        QVERIFY(CfApiWrapper::registerSyncRoot(path(QStringLiteral("photos")), QStringLiteral("Vorlan"),
            QStringLiteral("2"), QStringLiteral("photos"), {}, QStringLiteral("Photos"), QStringLiteral("bob")));
        // One removal is enough after two registrations of the same folder, which shows that the
        // second replaced the first and added no further entry.
        QVERIFY(CfApiWrapper::unregisterSyncRoot(
            path(QStringLiteral("photos")), QStringLiteral("Vorlan"), QStringLiteral("bob")));
        QVERIFY(!CfApiWrapper::isAnySyncRoot(QStringLiteral("Vorlan"), QStringLiteral("bob")));
        // Removing the root of "bob" leaves the other account alone. The next line shows that the
        // provider has to match as well, not just the account.
        QVERIFY(CfApiWrapper::isAnySyncRoot(QStringLiteral("Vorlan"), QStringLiteral("bobby")));
        QVERIFY(!CfApiWrapper::isAnySyncRoot(QStringLiteral("Other"), QStringLiteral("bobby")));
    }

    // The file manager's values of a sync root live in the registry from its registration to its removal; another
    // folder of the same account keeps its own.
    void registrationWritesTheSyncRootValues()
    {
        QDir().mkpath(path(QStringLiteral("docs")));
        QDir().mkpath(path(QStringLiteral("photos")));
        const QString docs = path(QStringLiteral("docs"));
        // The class id in braces is the one the registry has to return as NamespaceCLSID; the
        // second registration passes an empty one.
        QVERIFY(CfApiWrapper::registerSyncRoot(docs, QStringLiteral("Vorlan"), QStringLiteral("1"),
            QStringLiteral("docs"), QStringLiteral("{0B9C5F31-5A9B-4DB1-9B44-1B1B3E3A1C01}"), QStringLiteral("Docs"),
            QStringLiteral("bob")));
        // another account whose name begins with this one, with the same alias
        QVERIFY(CfApiWrapper::registerSyncRoot(path(QStringLiteral("photos")), QStringLiteral("Vorlan"),
            QStringLiteral("1"), QStringLiteral("docs"), {}, QStringLiteral("Photos"), QStringLiteral("bobby")));

        const QString key = syncRootKey(QStringLiteral("bob"), QStringLiteral("docs"));
        // Compares the complete list, so a missing value, an additional one or another order fails
        // the test.
        QCOMPARE(valueNames(key),
            QStringList({ QStringLiteral("Flags"), QStringLiteral("DisplayNameResource"),
                QStringLiteral("IconResource"), QStringLiteral("CustomStateHandler"),
                QStringLiteral("ThumbnailProvider"), QStringLiteral("NamespaceCLSID") }));
        QCOMPARE(value(key, QStringLiteral("Flags")).toInt(), 34);
        QCOMPARE(value(key, QStringLiteral("DisplayNameResource")).toString(), QStringLiteral("Docs"));
        // The icon is taken from the running program: its path with native separators, followed by
        // ",0".
        QCOMPARE(value(key, QStringLiteral("IconResource")).toString(),
            QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + QStringLiteral(",0"));
        QCOMPARE(value(key, QStringLiteral("CustomStateHandler")).toString(),
            QStringLiteral("{1E62D59A-6EA4-476C-B707-4A32E88ED822}"));
        QCOMPARE(value(key, QStringLiteral("ThumbnailProvider")).toString(),
            QStringLiteral("{6FF9B5B6-389F-444A-9FDD-A286C36EA079}"));
        QCOMPARE(value(key, QStringLiteral("NamespaceCLSID")).toString(),
            QStringLiteral("{0B9C5F31-5A9B-4DB1-9B44-1B1B3E3A1C01}"));
        // The folder itself is stored in a subkey, under the user id as the value's name.
        QCOMPARE(value(key + QStringLiteral("\\UserSyncRoots"), uid()).toString(), docs);

        // The alias is not passed here, so the root has to be found from its folder, provider and
        // account. Its whole key is gone afterwards, not just its values.
        QVERIFY(CfApiWrapper::unregisterSyncRoot(docs, QStringLiteral("Vorlan"), QStringLiteral("bob")));
        QVERIFY(!Utility::registryKeyExists(Utility::HKEY_LOCAL_MACHINE, key));
        const QString other = syncRootKey(QStringLiteral("bobby"), QStringLiteral("docs"));
        // This key has the same alias and an account name that begins with "bob". It must still
        // hold its own folder, so the removal matched the account exactly.
        QCOMPARE(value(other + QStringLiteral("\\UserSyncRoots"), uid()).toString(), path(QStringLiteral("photos")));
        QVERIFY(CfApiWrapper::unregisterSyncRoot(
            path(QStringLiteral("photos")), QStringLiteral("Vorlan"), QStringLiteral("bobby")));
        QVERIFY(!Utility::registryKeyExists(Utility::HKEY_LOCAL_MACHINE, other));
    }

    // Whether an account still has a sync root is what the registry says.
    void remainingSyncRootsAreReadFromTheRegistry()
    {
        QVERIFY(!CfApiWrapper::isAnySyncRoot(QStringLiteral("Vorlan"), QStringLiteral("carol")));
        // Written directly, with no folder created and nothing registered with the platform: this
        // one value is enough for the account to count.
        QVERIFY(Utility::registrySetKeyValue(Utility::HKEY_LOCAL_MACHINE,
            syncRootKey(QStringLiteral("carol"), QStringLiteral("music")) + QStringLiteral("\\UserSyncRoots"), uid(),
            Utility::REG_SZ, path(QStringLiteral("music"))));
        QVERIFY(CfApiWrapper::isAnySyncRoot(QStringLiteral("Vorlan"), QStringLiteral("carol")));
        // "caro" is the beginning of "carol" and must not match, just as another provider must not
        // in the next line.
        QVERIFY(!CfApiWrapper::isAnySyncRoot(QStringLiteral("Vorlan"), QStringLiteral("caro")));
        QVERIFY(!CfApiWrapper::isAnySyncRoot(QStringLiteral("Other"), QStringLiteral("carol")));

        // Its values gone, a root registered with the platform is not counted.
        QVERIFY(Utility::registryDeleteKeyTree(Utility::HKEY_LOCAL_MACHINE, syncRootManager));
        QDir().mkpath(path(QStringLiteral("docs")));
        QVERIFY(CfApiWrapper::registerSyncRoot(path(QStringLiteral("docs")), QStringLiteral("Vorlan"),
            QStringLiteral("1"), QStringLiteral("docs"), {}, QStringLiteral("Docs"), QStringLiteral("carol")));
        QVERIFY(CfApiWrapper::isAnySyncRoot(QStringLiteral("Vorlan"), QStringLiteral("carol")));
        // The registration with the platform stays in place while its registry values go, which
        // separates the two sources from each other.
        QVERIFY(Utility::registryDeleteKeyTree(Utility::HKEY_LOCAL_MACHINE, syncRootManager));
        QVERIFY(!CfApiWrapper::isAnySyncRoot(QStringLiteral("Vorlan"), QStringLiteral("carol")));
    }

    // A registry that cannot be written leaves no values behind and does not stop the registration.
    void aRegistryFailureDoesNotFailTheRegistration()
    {
        QTemporaryDir blocked;
        QVERIFY(blocked.isValid());
        // An ordinary file now stands where the registry file would need a folder. So the registry
        // file cannot be created even by root, whom missing write permission would not stop.
        writeFile(blocked.filePath(QStringLiteral("file")), "not a folder");
        RegistryStore::setFileName(blocked.filePath(QStringLiteral("file/registry.ini")));
        // Runs on an early return from a failed check too, and before cleanup(), so that the roots
        // are removed with the usual registry file set again.
        const auto restore
            = qScopeGuard([this] { RegistryStore::setFileName(_state.filePath(QStringLiteral("registry.ini"))); });

        QDir().mkpath(path(QStringLiteral("docs")));
        // Both warnings have to appear, so the failure is reported in the log even though the
        // registration below returns success.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to set Registry keys")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to create the registry key")));
        QVERIFY(CfApiWrapper::registerSyncRoot(path(QStringLiteral("docs")), QStringLiteral("Vorlan"),
            QStringLiteral("1"), QStringLiteral("docs"), {}, QStringLiteral("Docs"), QStringLiteral("dave")));
        // The platform knows the folder as a sync root, although none of its registry values could
        // be written.
        QVERIFY(CloudFiles::syncRootOf(path(QStringLiteral("docs"))));
        QVERIFY(!QFile::exists(blocked.filePath(QStringLiteral("file/registry.ini"))));
    }

    void placeholderTransferWithoutAConnectionFailsEveryEntry()
    {
        // Changed in place by the call below: the outcome of each entry is read from its
        // transferResult afterwards.
        QList<PlaceholderCreateInfo> entries(2);
        entries[0].name = QStringLiteral("a");
        entries[0].remoteInfo.modtime = 1700000000;
        // A folder beside a file, and without a modification time, so both kinds of entry are
        // covered.
        entries[1].name = QStringLiteral("b");
        entries[1].remoteInfo.isDirectory = true;
        // The test opens no connection, so the key 4711 belongs to none. The status passed in says
        // success, but the entries must not keep that as their result when nothing could be sent.
        CfApiWrapper::cfApiSendPlaceholdersTransferInfo(4711, 1, CloudFiles::Status::Success, entries, 2, 2);
        QCOMPARE(entries[0].transferResult, qint32(PlaceholderCreateInfo::CreationFailed));
        QCOMPARE(entries[1].transferResult, qint32(PlaceholderCreateInfo::CreationFailed));
    }
};

QTEST_GUILESS_MAIN(TestCfApiWrapper)
#include "testcfapiwrapper.moc"
