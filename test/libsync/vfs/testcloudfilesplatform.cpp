// The cloud-files platform layer without a mount: sync-root registration, placeholders and their
// state, pin states and the exclusive handle.

#include "cloudfilesplatform.h"

#include "cloudfilesscene.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace Quarn;
using namespace Quarn::CloudFiles;
using CloudFilesTest::writeFile;

namespace {

// Uses lstat, so a symbolic link is described itself and not its target. A failed call gives inode
// 0 with the other fields zero too, so a missing path would also pass a check for mode 0: check
// the size or inode first.
struct stat statOf(const QString &path)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_ino = 0;
    return st;
}

qint64 mtimeNs(const struct stat &st)
{
    // The cast comes before the multiplication so that it is done in 64 bits: 1700000000 s becomes
    // 1.7e18 ns, still below the qint64 limit of about 9.2e18.
    return qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives a marker text, not an empty array, so a failed comparison
    // tells an unreadable file from an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// The time is in whole seconds and goes into both the write and the access time. The record is
// marked in sync, so tests that expect a fresh placeholder to be in sync rely on this helper.
PlaceholderCreateRecord fileRecord(
    const QString &name, qint64 size, const QByteArray &identity, qint64 mtime = 1700000000)
{
    PlaceholderCreateRecord record;
    record.relativeFileName = name;
    record.fsMetadata.lastWriteTime = mtime;
    record.fsMetadata.lastAccessTime = mtime;
    record.fsMetadata.fileSize = size;
    record.fileIdentity = identity;
    record.flags = CreateMarkInSync;
    return record;
}

PlaceholderCreateRecord folderRecord(const QString &name, quint32 flags)
{
    // The name doubles as the identity, and the size is 0.
    PlaceholderCreateRecord record = fileRecord(name, 0, name.toUtf8());
    record.fsMetadata.fileAttributes = AttributeDirectory;
    // This assignment replaces the flags fileRecord() set, so the in-sync bit has to be added
    // again. CreateDisableOnDemandPopulation gives a folder that counts as listed, CreateNone one
    // whose entries are still to be fetched.
    record.flags = flags | CreateMarkInSync;
    return record;
}

} // namespace

// Qt Test runs init() and cleanup() around each slot, and around each row of a data-driven one.
// What must not leak from one test to the next is the set of registered roots, which lives in a
// file outside the test's folder; paths given to path() belong to the folder newFolder() set up.
class TestCloudFilesPlatform : public CloudFilesTest::Scene
{
    Q_OBJECT

private slots:
    // Runs once, ahead of the first init(). That order matters: init() deletes the file at
    // registrationStorePath(), which has to point into the scene's own state folder by then.
    void initTestCase() { useOwnStateFolder(); }

    void init()
    {
        // Several tests compare the number of registered roots exactly, so a registration left
        // over from an earlier test would fail them.
        QFile::remove(registrationStorePath());
        newFolder();
    }

    // Runs after a failed test as well. QVERIFY and QCOMPARE return from the slot at once, so a
    // test that stops halfway does not reach its own unregisterSyncRoot().
    void cleanup() { unregisterAll(); }

    // --- registration

    void registrationIsKeptInTheStateFolder()
    {
        // The slash is part of the prefix so that a sibling folder whose name merely starts the
        // same way does not count as being inside.
        QVERIFY(registrationStorePath().startsWith(_state.path() + QLatin1Char('/')));
        QDir().mkpath(path(QStringLiteral("root")));
        const SyncRootRegistration registration { QStringLiteral("Vorlan"), QStringLiteral("34.0"),
            QStringLiteral("Vorlan!1000!alice!Docs"), "identity" };
        QVERIFY(registerSyncRoot(path(QStringLiteral("root")), registration, RegisterNone));
        QVERIFY(QFile::exists(registrationStorePath()));

        const auto roots = registeredSyncRoots();
        QCOMPARE(roots.size(), 1);
        // The stored path is the canonical one, with symbolic links resolved, so it can differ
        // from the path passed in. canonicalFilePath() is empty for a path that does not exist,
        // another reason to create the folder first.
        QCOMPARE(roots.first().path, QFileInfo(path(QStringLiteral("root"))).canonicalFilePath());
        QCOMPARE(roots.first().providerName, QStringLiteral("Vorlan"));
        QCOMPARE(roots.first().syncRootId, QStringLiteral("Vorlan!1000!alice!Docs"));
        QCOMPARE(roots.first().identity, QByteArray("identity"));
        // Neither sub nor file exists: the answer comes from where the path lies, not from what is
        // on disk.
        QVERIFY(syncRootOf(path(QStringLiteral("root/sub/file"))));

        // Registering again fails unless it is meant as an update.
        const auto again = registerSyncRoot(path(QStringLiteral("root")), registration, RegisterNone);
        QVERIFY(!again);
        QCOMPARE(again.error().code, ErrorCode::AlreadyRegistered);
        auto updated = registration;
        updated.providerVersion = QStringLiteral("35.0");
        // The update replaces the entry of the same path: there is still one root, now with
        // version 35.0.
        QVERIFY(registerSyncRoot(path(QStringLiteral("root")), updated, RegisterUpdate));
        QCOMPARE(registeredSyncRoots().size(), 1);
        QCOMPARE(registeredSyncRoots().first().providerVersion, QStringLiteral("35.0"));

        QVERIFY(unregisterSyncRoot(path(QStringLiteral("root"))));
        QVERIFY(registeredSyncRoots().isEmpty());
        QVERIFY(!syncRootOf(path(QStringLiteral("root/sub/file"))));
        const auto twice = unregisterSyncRoot(path(QStringLiteral("root")));
        QVERIFY(!twice);
        QCOMPARE(twice.error().code, ErrorCode::NotRegistered);
    }

    // Unregistered, the root is a plain folder again: a file that holds its contents (fetched, or written to while
    // dehydrated) is an ordinary file with its own mode and no placeholder state; a placeholder that holds none goes,
    // and so does a folder that held only such placeholders or was never listed. The user's own files and empty
    // folders stay as they were.
    void unregisteringLeavesOrdinaryFilesAndNoStandIns()
    {
        const QString root = path(QStringLiteral("root"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/mine")));
        QVERIFY(registerSyncRoot(root, {}, RegisterNone));
        writeFile(root + QStringLiteral("/plain.txt"), "not a placeholder");
        writeFile(root + QStringLiteral("/fetched.txt"), "fetched");
        // The mode is set before the conversion, so 0640 is the file's own mode, which has to be
        // back after unregistering.
        QCOMPARE(::chmod(QFile::encodeName(root + QStringLiteral("/fetched.txt")).constData(), 0640), 0);
        QVERIFY(convertToPlaceholder(root + QStringLiteral("/fetched.txt"), "id-fetched", ConvertMarkInSync));
        // An empty folder that counts as fully listed. It has to survive, unlike the folder
        // "listed" below, which ends up empty only because its placeholders go.
        QVERIFY(convertToPlaceholder(root + QStringLiteral("/mine"), "id-mine", ConvertMarkInSync | ConvertAlwaysFull));
        // Each record meets a different end: never.bin is left without contents and goes,
        // edited.txt is written to below and stays, "listed" gets nothing but a placeholder and
        // goes with it, and "unlisted" goes because its entries were never fetched.
        QList<PlaceholderCreateRecord> top { fileRecord(QStringLiteral("never.bin"), 1 << 20, "id-never"),
            fileRecord(QStringLiteral("edited.txt"), 4, "id-edited"),
            folderRecord(QStringLiteral("listed"), CreateDisableOnDemandPopulation),
            folderRecord(QStringLiteral("unlisted"), CreateNone) };
        QVERIFY(createPlaceholders(root, top));
        QList<PlaceholderCreateRecord> inside { fileRecord(QStringLiteral("deep.bin"), 100, "id-deep") };
        // With deep.bin inside, "listed" is not empty when unregistering starts, so the
        // placeholder has to go before its folder can.
        QVERIFY(createPlaceholders(root + QStringLiteral("/listed"), inside));
        // A dehydrated file that its owner opened up and wrote to all the same: it holds data of theirs now.
        QCOMPARE(::chmod(QFile::encodeName(root + QStringLiteral("/edited.txt")).constData(), 0604), 0);
        // The new text is 4 bytes long, exactly the size the record gave the placeholder. Size
        // alone therefore cannot tell the written file from an untouched one.
        writeFile(root + QStringLiteral("/edited.txt"), "mine");
        // One a fetch that did not end wrote half of: the mount writes into the locked file.
        QList<PlaceholderCreateRecord> half { fileRecord(QStringLiteral("half.bin"), 8192, "id-half") };
        QVERIFY(createPlaceholders(root, half));
        {
            const QByteArray name = QFile::encodeName(root + QStringLiteral("/half.bin"));
            // Placeholders are created with mode 0, so an ordinary user has to open the mode up
            // before the file can be opened for writing.
            QCOMPARE(::chmod(name.constData(), 0600), 0);
            const int fd = ::open(name.constData(), O_WRONLY);
            QVERIFY(fd >= 0);
            // Writes 11 of 8192 bytes, so the file has some real data while the rest stays a hole.
            QCOMPARE(::pwrite(fd, "first block", 11, 0), ssize_t(11));
            ::close(fd);
            // Locked again, as a fetch that was cut off leaves it. The listing below expects this
            // file to be gone, while edited.txt, which also holds data but kept its open mode
            // 0604, stays.
            QCOMPARE(::chmod(name.constData(), 0), 0);
        }

        QVERIFY(unregisterSyncRoot(root));

        // Hidden entries are included so that a leftover dot file would show up as well.
        // entryList() sorts by name, so the expected list is alphabetical.
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList { QStringLiteral("edited.txt"), QStringLiteral("fetched.txt"), QStringLiteral("mine"),
                QStringLiteral("plain.txt") }));
        QCOMPARE(readFile(root + QStringLiteral("/fetched.txt")), QByteArray("fetched"));
        // The mask drops the file type bits and keeps the permissions together with the setuid,
        // setgid and sticky bits.
        QCOMPARE(int(statOf(root + QStringLiteral("/fetched.txt")).st_mode & 07777), 0640);
        QCOMPARE(readFile(root + QStringLiteral("/edited.txt")), QByteArray("mine"));
        QCOMPARE(int(statOf(root + QStringLiteral("/edited.txt")).st_mode & 07777), 0604);
        QCOMPARE(readFile(root + QStringLiteral("/plain.txt")), QByteArray("not a placeholder"));
        // The empty name stands for the root folder itself, which must lose its attributes like
        // its entries.
        for (const auto &name :
            { QStringLiteral("fetched.txt"), QStringLiteral("edited.txt"), QStringLiteral("mine"), QString() }) {
            const QByteArray entry = QFile::encodeName(name.isEmpty() ? root : root + u'/' + name);
            // With no buffer, listxattr returns the length of the name list in bytes. 0 means that
            // no attribute is left; a failure would be -1 and fail the comparison too.
            QCOMPARE(::listxattr(entry.constData(), nullptr, 0), 0);
        }
    }

    // The root carries a pin state like every folder below it: it is a placeholder folder whose entries are local.
    // The pin survives registering again (every start of the client does), not unregistering.
    void theRootCarriesAPinState()
    {
        const QString root = path(QStringLiteral("root"));
        QDir().mkpath(root + QStringLiteral("/sub"));
        writeFile(root + QStringLiteral("/plain.txt"), "plain");
        QVERIFY(registerSyncRoot(root, {}, RegisterNone));

        auto info = placeholderInfo(root);
        // The message argument may be evaluated even when the check passes, so error() is asked
        // for only if there is an error.
        QVERIFY2(info, qPrintable(info ? QString() : info.error().message));
        QVERIFY(info->isDirectory);
        QVERIFY(info->populated);
        QCOMPARE(info->pinState, PinState::Unspecified);
        QCOMPARE(info->inSyncState, InSyncState::InSync);
        // the entries that were there stay what they were
        QCOMPARE(placeholderInfo(root + QStringLiteral("/plain.txt")).error().code, ErrorCode::NotACloudFile);
        QCOMPARE(readFile(root + QStringLiteral("/plain.txt")), QByteArray("plain"));

        // A value other than the default is needed here: with Unspecified, a pin that was kept and
        // one that was reset would look the same.
        QVERIFY(setPinState(root, PinState::Unpinned, SetPinNone));
        QCOMPARE(placeholderInfo(root)->pinState, PinState::Unpinned);
        QVERIFY(registerSyncRoot(root, {}, RegisterUpdate));
        QCOMPARE(placeholderInfo(root)->pinState, PinState::Unpinned);
        QVERIFY(placeholderInfo(root)->populated);

        QVERIFY(unregisterSyncRoot(root));
        QCOMPARE(placeholderInfo(root).error().code, ErrorCode::NotACloudFile);
        QVERIFY(registerSyncRoot(root, {}, RegisterNone));
        // Unpinned was set before unregistering, so Unspecified here shows that the old pin went
        // with the registration and was not picked up again.
        QCOMPARE(placeholderInfo(root)->pinState, PinState::Unspecified);
    }

    // The first folder is registered before the second, so "inside" and "around" cover both orders
    // of the same nesting: the outer root first, then the inner root first.
    void nestedRootsAreRefused_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("inside") << "root"
                                << "root/inner" << false;
        QTest::newRow("around") << "root/inner"
                                << "root" << false;
        QTest::newRow("deep inside") << "root"
                                     << "root/a/b/c" << false;
        // Only a whole path component makes a root contain another.
        QTest::newRow("common prefix") << "root"
                                       << "root2" << true;
        QTest::newRow("siblings") << "a/root"
                                  << "b/root" << true;
    }

    void nestedRootsAreRefused()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, accepted);
        // Both folders exist before anything is registered, so a refusal comes from how the paths
        // lie to each other and not from a missing folder.
        QDir().mkpath(path(first));
        QDir().mkpath(path(second));
        QVERIFY(registerSyncRoot(path(first), {}, RegisterNone));
        const auto result = registerSyncRoot(path(second), {}, RegisterNone);
        QCOMPARE(bool(result), accepted);
        if (!accepted) {
            QCOMPARE(result.error().code, ErrorCode::NestedSyncRoot);
            // A refused registration leaves the first root in place and adds nothing.
            QCOMPARE(registeredSyncRoots().size(), 1);
        }
    }

    void missingExtendedAttributesFailLoudly()
    {
        // procfs keeps no user attributes: a root there must be refused, not half-working.
        const auto result = registerSyncRoot(QStringLiteral("/proc/self/fdinfo"), {}, RegisterNone);
        QVERIFY(!result);
        // Which error procfs gives depends on the system. The registration has to fail in any
        // case, as checked above; only the checks of code and message are skipped when another
        // error comes back.
        if (result.error().code != ErrorCode::NoExtendedAttributes)
            QSKIP(qPrintable(QStringLiteral("procfs answered differently here: ") + result.error().message));
        QVERIFY(result.error().message.contains(QStringLiteral("extended attributes")));
        QVERIFY(registeredSyncRoots().isEmpty());
    }

    // --- placeholders

    void createdPlaceholdersAreSparseAndCarryTheirState()
    {
        QList<PlaceholderCreateRecord> records { fileRecord(QStringLiteral("big.bin"), 1 << 20, "id-big"),
            fileRecord(QStringLiteral("empty.txt"), 0, "id-empty"), folderRecord(QStringLiteral("lazy"), CreateNone),
            folderRecord(QStringLiteral("full"), CreateDisableOnDemandPopulation) };
        quint32 processed = 0;
        QVERIFY(createPlaceholders(_dir->path(), records, &processed));
        // The count covers files and folders alike, and each record also carries its own result.
        QCOMPARE(processed, 4u);
        for (const auto &record : records)
            QCOMPARE(record.result, Status::Success);

        const auto st = statOf(path(QStringLiteral("big.bin")));
        QCOMPARE(qint64(st.st_size), qint64(1 << 20));
        // st_blocks counts units of 512 bytes whatever the block size of the file system is. A
        // fully written file of 1 MiB would have at least 2048 of them, and 2048 * 512 is not less
        // than the size.
        QVERIFY2(st.st_blocks * 512 < st.st_size, "a dehydrated file takes no room");
        QCOMPARE(qint64(st.st_mtim.tv_sec), qint64(1700000000));
        // No program may read the holes while nothing intercepts reads.
        QCOMPARE(int(st.st_mode & 07777), 0);

        const auto info = placeholderInfo(path(QStringLiteral("big.bin")));
        QVERIFY(info);
        QCOMPARE(info->fileIdentity, QByteArray("id-big"));
        QCOMPARE(info->pinState, PinState::Unspecified);
        QCOMPARE(info->inSyncState, InSyncState::InSync);
        QVERIFY(!info->hydrated);
        QVERIFY(!info->isDirectory);
        // The file id is the inode number, which is why other tests insist that conversion and
        // dehydration keep the inode.
        QCOMPARE(info->fileId, qint64(st.st_ino));
        QVERIFY(isDehydrated(path(QStringLiteral("big.bin"))));
        // Masking first lets other attribute bits be set as well, while these four all have to be
        // there.
        const quint32 dehydratedBits
            = AttributeSparseFile | AttributeReparsePoint | AttributeOffline | AttributeRecallOnDataAccess;
        QCOMPARE(*fileAttributes(path(QStringLiteral("big.bin"))) & dehydratedBits, dehydratedBits);

        const auto lazy = placeholderInfo(path(QStringLiteral("lazy")));
        // The result itself is tested first, so an error fails the check instead of being
        // dereferenced.
        QVERIFY(lazy && lazy->isDirectory && !lazy->populated);
        QVERIFY(*fileAttributes(path(QStringLiteral("lazy"))) & AttributeRecallOnOpen);
        const auto full = placeholderInfo(path(QStringLiteral("full")));
        QVERIFY(full && full->populated);
        // An exact comparison, unlike the masks above: a listed folder has no recall bit, so
        // opening it asks for nothing.
        QCOMPARE(*fileAttributes(path(QStringLiteral("full"))), quint32(AttributeDirectory | AttributeReparsePoint));
    }

    void placeholderNamesCannotLeaveTheFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "../escaped";
        // Seen from base, a/.. is base again and the next .. leaves it. A check for a leading ..
        // would let this name through.
        QTest::newRow("parent inside") << "a/../../escaped";
        QTest::newRow("absolute") << "/tmp/escaped";
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
    }

    void placeholderNamesCannotLeaveTheFolder()
    {
        QFETCH(QString, name);
        // The inner folder has to exist, or "a/../../escaped" could fail just because a is
        // missing.
        QDir().mkpath(path(QStringLiteral("base/a")));
        // The bad record comes first on purpose: the second one still has to be created, so one
        // failure does not end the batch.
        QList<PlaceholderCreateRecord> records { fileRecord(name, 10, "x"),
            fileRecord(QStringLiteral("fine"), 10, "y") };
        quint32 processed = 0;
        const auto result = createPlaceholders(path(QStringLiteral("base")), records, &processed);
        QVERIFY(!result);
        QCOMPARE(result.error().code, ErrorCode::InvalidArgument);
        QCOMPARE(records[0].result, Status::Unsuccessful);
        QCOMPARE(records[1].result, Status::Success);
        // Counts the records that succeeded, not those that were tried: 1 of 2, although the call
        // as a whole reports an error.
        QCOMPARE(processed, 1u);
        // The place where both parent names would end up: next to base, not in it.
        QVERIFY(!QFile::exists(path(QStringLiteral("escaped"))));
    }

    void anExistingFileIsNeverReplaced()
    {
        writeFile(path(QStringLiteral("mine.txt")), "precious");
        QList<PlaceholderCreateRecord> records { fileRecord(QStringLiteral("mine.txt"), 4096, "id") };
        QVERIFY(!createPlaceholders(_dir->path(), records));
        QCOMPARE(records[0].result, Status::Unsuccessful);
        QCOMPARE(readFile(path(QStringLiteral("mine.txt"))), QByteArray("precious"));
        // The refusal must not leave placeholder attributes on the user's file either.
        QCOMPARE(placeholderInfo(path(QStringLiteral("mine.txt"))).error().code, ErrorCode::NotACloudFile);
    }

    void conversionKeepsInodeAndData()
    {
        const QString file = path(QStringLiteral("doc.txt"));
        writeFile(file, "hello world");
        const auto before = statOf(file);
        QVERIFY(convertToPlaceholder(file, "file-id", ConvertMarkInSync));
        const auto after = statOf(file);
        QCOMPARE(after.st_ino, before.st_ino);
        // Compared in nanoseconds, so a time that was put back in whole seconds would be noticed.
        QCOMPARE(mtimeNs(after), mtimeNs(before));
        QCOMPARE(readFile(file), QByteArray("hello world"));
        const auto info = placeholderInfo(file);
        QVERIFY(info && info->hydrated);
        QCOMPARE(info->inSyncState, InSyncState::InSync);
        QVERIFY(!isDehydrated(file));

        // Converting and dehydrating at once throws the data away but keeps size, time and inode.
        const QString other = path(QStringLiteral("other.txt"));
        // 10000 is not a multiple of 4096 (two blocks make 8192, with 1808 left over), so a size
        // rounded to blocks would show.
        writeFile(other, QByteArray(10000, 'x'));
        const auto otherBefore = statOf(other);
        QVERIFY(convertToPlaceholder(other, "other-id", ConvertMarkInSync | ConvertDehydrate));
        const auto otherAfter = statOf(other);
        QCOMPARE(otherAfter.st_ino, otherBefore.st_ino);
        QCOMPARE(otherAfter.st_size, otherBefore.st_size);
        QCOMPARE(mtimeNs(otherAfter), mtimeNs(otherBefore));
        QVERIFY(isDehydrated(other));
        QCOMPARE(placeholderInfo(other)->inSyncState, InSyncState::InSync);

        // A folder converted for on-demand population is not populated.
        QDir().mkpath(path(QStringLiteral("folder")));
        QVERIFY(convertToPlaceholder(path(QStringLiteral("folder")), "dir-id", ConvertEnableOnDemandPopulation));
        QVERIFY(!placeholderInfo(path(QStringLiteral("folder")))->populated);
    }

    void editsEndTheInSyncState()
    {
        const QString file = path(QStringLiteral("doc.txt"));
        writeFile(file, "version 1");
        QVERIFY(convertToPlaceholder(file, "id", ConvertMarkInSync));
        QCOMPARE(placeholderInfo(file)->inSyncState, InSyncState::InSync);

        // The same size, another time: still an edit.
        const struct timespec times[2] = { { 0, UTIME_OMIT }, { 1600000000, 0 } };
        // The access time is left alone and the modification time moves into the past. The state
        // therefore has to compare for a difference; looking for a newer time would miss this
        // edit.
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
        QCOMPARE(placeholderInfo(file)->inSyncState, InSyncState::NotInSync);

        // Without metadata, identity or ranges the call changes nothing but the state: the file as
        // it is now becomes the version later edits are measured against.
        QVERIFY(updatePlaceholder(file, nullptr, {}, {}, UpdateMarkInSync));
        QCOMPARE(placeholderInfo(file)->inSyncState, InSyncState::InSync);
        writeFile(file, "version 22");
        QCOMPARE(placeholderInfo(file)->inSyncState, InSyncState::NotInSync);
        // The verification has to come before the marking. The other way round, the call would
        // declare the edited file in sync and then find nothing wrong with it.
        QVERIFY(updatePlaceholder(file, nullptr, {}, {}, UpdateVerifyInSync | UpdateMarkInSync).error().code
            == ErrorCode::Busy);
    }

    void dehydrationNeverDropsUnsyncedChanges()
    {
        const QString file = path(QStringLiteral("doc.txt"));
        writeFile(file, "synced");
        QVERIFY(convertToPlaceholder(file, "id", ConvertMarkInSync));
        writeFile(file, "edited by the user");

        // The new text is 18 bytes long, so the range covers the whole file and the refusal can
        // only be about the edit.
        const auto refused = updatePlaceholder(file, nullptr, {}, { DehydrateRange { 0, 18 } }, UpdateDehydrate);
        QVERIFY(!refused);
        QCOMPARE(refused.error().code, ErrorCode::Busy);
        QCOMPARE(readFile(file), QByteArray("edited by the user"));
        QVERIFY(!isDehydrated(file));

        // The caller that marks the result in sync says it has the changes elsewhere.
        const auto before = statOf(file);
        // The same range as before; the added flag alone turns the refusal into a success.
        QVERIFY(updatePlaceholder(file, nullptr, {}, { DehydrateRange { 0, 18 } }, UpdateDehydrate | UpdateMarkInSync));
        QVERIFY(isDehydrated(file));
        QCOMPARE(statOf(file).st_ino, before.st_ino);
        QCOMPARE(mtimeNs(statOf(file)), mtimeNs(before));

        // Only whole files dehydrate.
        const QString part = path(QStringLiteral("part.txt"));
        writeFile(part, QByteArray(8192, 'p'));
        QVERIFY(convertToPlaceholder(part, "p", ConvertMarkInSync));
        // The file is in sync and the range is valid in itself, the second half of 8192 bytes. It
        // is refused because it leaves the first half out, and the data stays whole.
        QCOMPARE(updatePlaceholder(part, nullptr, {}, { DehydrateRange { 4096, 4096 } }, UpdateDehydrate).error().code,
            ErrorCode::InvalidArgument);
        QCOMPARE(readFile(part), QByteArray(8192, 'p'));
    }

    void updateChangesMetadataAndReportsErrors()
    {
        QList<PlaceholderCreateRecord> records { fileRecord(QStringLiteral("f"), 100, "old-id") };
        QVERIFY(createPlaceholders(_dir->path(), records));
        FsMetadata metadata;
        metadata.lastWriteTime = 1650000000;
        metadata.lastAccessTime = 1650000000;
        metadata.fileSize = 5000;
        // The file is dehydrated, so its size can go from 100 to 5000 without any data being
        // there. It has to stay dehydrated afterwards.
        QVERIFY(updatePlaceholder(path(QStringLiteral("f")), &metadata, "new-id", {}, UpdateMarkInSync));
        const auto st = statOf(path(QStringLiteral("f")));
        QCOMPARE(qint64(st.st_size), qint64(5000));
        QCOMPARE(qint64(st.st_mtim.tv_sec), qint64(1650000000));
        const auto info = placeholderInfo(path(QStringLiteral("f")));
        QCOMPARE(info->fileIdentity, QByteArray("new-id"));
        QCOMPARE(info->inSyncState, InSyncState::InSync);
        QVERIFY(!info->hydrated);

        writeFile(path(QStringLiteral("plain")), "x");
        QCOMPARE(updatePlaceholder(path(QStringLiteral("plain")), nullptr, {}, {}, UpdateMarkInSync).error().code,
            ErrorCode::NotACloudFile);
        QCOMPARE(updatePlaceholder(path(QStringLiteral("missing")), nullptr, {}, {}, UpdateMarkInSync).error().code,
            ErrorCode::NotFound);
        // One byte above the limit. The next check makes sure that the refused call left the
        // identity set before.
        QCOMPARE(updatePlaceholder(
                     path(QStringLiteral("f")), nullptr, QByteArray(MaxFileIdentityLength + 1, 'i'), {}, UpdateNone)
                     .error()
                     .code,
            ErrorCode::InvalidArgument);
        QCOMPARE(placeholderInfo(path(QStringLiteral("f")))->fileIdentity, QByteArray("new-id"));
        // Leaves a known identity behind, which the branch for a refused largest identity compares
        // against.
        QVERIFY(updatePlaceholder(path(QStringLiteral("f")), nullptr, QByteArray(2048, 'i'), {}, UpdateNone));
        QCOMPARE(placeholderInfo(path(QStringLiteral("f")))->fileIdentity, QByteArray(2048, 'i'));
        // Whether the largest identity fits is the file system's matter (ext4 keeps all attributes of a file in
        // one block); when it does not, that is an error and the old identity stays.
        const auto largest = updatePlaceholder(
            path(QStringLiteral("f")), nullptr, QByteArray(MaxFileIdentityLength, 'j'), {}, UpdateNone);
        if (largest) {
            QCOMPARE(placeholderInfo(path(QStringLiteral("f")))->fileIdentity, QByteArray(MaxFileIdentityLength, 'j'));
        } else {
            QCOMPARE(largest.error().code, ErrorCode::InvalidArgument);
            QCOMPARE(placeholderInfo(path(QStringLiteral("f")))->fileIdentity, QByteArray(2048, 'i'));
        }
    }

    void pinStatesRecurse_data()
    {
        // The column self is what is expected of the folder the call names, below what is expected
        // of the placeholders under it.
        QTest::addColumn<quint32>("flags");
        QTest::addColumn<bool>("self");
        QTest::addColumn<bool>("below");
        QTest::newRow("no recursion") << quint32(SetPinNone) << true << false;
        QTest::newRow("recurse") << quint32(SetPinRecurse) << true << true;
        QTest::newRow("recurse only") << quint32(SetPinRecurseOnly) << false << true;
    }

    void pinStatesRecurse()
    {
        QFETCH(quint32, flags);
        QFETCH(bool, self);
        QFETCH(bool, below);
        QList<PlaceholderCreateRecord> top { folderRecord(QStringLiteral("a"), CreateDisableOnDemandPopulation) };
        // The tree is built from the top down, as each call puts its entries into a folder that
        // already exists: a holds b and f1, and b holds f2 and a plain file.
        QVERIFY(createPlaceholders(_dir->path(), top));
        QList<PlaceholderCreateRecord> inner { folderRecord(QStringLiteral("b"), CreateDisableOnDemandPopulation),
            fileRecord(QStringLiteral("f1"), 10, "f1") };
        QVERIFY(createPlaceholders(path(QStringLiteral("a")), inner));
        QList<PlaceholderCreateRecord> deep { fileRecord(QStringLiteral("f2"), 10, "f2") };
        QVERIFY(createPlaceholders(path(QStringLiteral("a/b")), deep));
        // The recursion meets a file that is no placeholder. It has to pass over it without
        // failing and without making a placeholder of it.
        writeFile(path(QStringLiteral("a/b/plain")), "no placeholder");

        QVERIFY(setPinState(path(QStringLiteral("a")), PinState::Pinned, flags));
        // Unspecified is the pin state the placeholders were created with, so it stands for "not
        // touched".
        const auto expect = [](bool changed) { return changed ? PinState::Pinned : PinState::Unspecified; };
        QCOMPARE(placeholderInfo(path(QStringLiteral("a")))->pinState, expect(self));
        QCOMPARE(placeholderInfo(path(QStringLiteral("a/b")))->pinState, expect(below));
        QCOMPARE(placeholderInfo(path(QStringLiteral("a/f1")))->pinState, expect(below));
        QCOMPARE(placeholderInfo(path(QStringLiteral("a/b/f2")))->pinState, expect(below));
        QCOMPARE(placeholderInfo(path(QStringLiteral("a/b/plain"))).error().code, ErrorCode::NotACloudFile);
        // The pin has to show in the attributes as well as in the placeholder information.
        QCOMPARE(bool(*fileAttributes(path(QStringLiteral("a/f1"))) & AttributePinned), below);
    }

    void pinStateNeedsAPlaceholder()
    {
        writeFile(path(QStringLiteral("plain")), "x");
        QCOMPARE(setPinState(path(QStringLiteral("plain")), PinState::Unpinned, SetPinNone).error().code,
            ErrorCode::NotACloudFile);
        QCOMPARE(setPinState(path(QStringLiteral("missing")), PinState::Unpinned, SetPinNone).error().code,
            ErrorCode::NotFound);
    }

    void plainAndMissingPathsAreNoPlaceholders()
    {
        writeFile(path(QStringLiteral("plain")), "x");
        // The exact values show that neither placeholder nor recall bits are set on ordinary files
        // and folders.
        QCOMPARE(*fileAttributes(path(QStringLiteral("plain"))), quint32(AttributeNormal));
        QCOMPARE(*fileAttributes(_dir->path()), quint32(AttributeDirectory));
        QVERIFY(!isDehydrated(path(QStringLiteral("plain"))));
        // isDehydrated() gives a plain yes or no, so a missing file is simply "no"; the two calls
        // below report it as NotFound.
        QVERIFY(!isDehydrated(path(QStringLiteral("missing"))));
        QCOMPARE(fileAttributes(path(QStringLiteral("missing"))).error().code, ErrorCode::NotFound);
        QCOMPARE(placeholderInfo(path(QStringLiteral("missing"))).error().code, ErrorCode::NotFound);
    }

    void damagedStateIsAnErrorNotADehydratedFile()
    {
        writeFile(path(QStringLiteral("f")), "data");
        const QByteArray local = QFile::encodeName(path(QStringLiteral("f")));
        // Writes the state attribute directly, past the platform layer. The 7 is the length of the
        // text without its closing zero byte.
        QCOMPARE(::setxattr(local.constData(), "user.vorlan.cf.state", "garbage", 7, 0), 0);
        QCOMPARE(placeholderInfo(path(QStringLiteral("f"))).error().code, ErrorCode::IoError);
        QVERIFY(!fileAttributes(path(QStringLiteral("f"))));
        // The file still holds its data, so a state that cannot be read must not pass for one
        // whose contents are missing.
        QVERIFY(!isDehydrated(path(QStringLiteral("f"))));
    }

    void exclusiveHandleExcludesASecond()
    {
        writeFile(path(QStringLiteral("f")), "x");
        // Not const, because the handle is moved away below.
        auto first = openWithExclusiveHandle(path(QStringLiteral("f")));
        QVERIFY(first);
        const auto second = openWithExclusiveHandle(path(QStringLiteral("f")));
        QVERIFY(!second);
        // The second attempt comes back with an error at once instead of waiting for the first
        // handle.
        QCOMPARE(second.error().code, ErrorCode::Busy);
        {
            // Moving takes the lock over to a variable that ends with this block. If first kept a
            // share of it, the next open would still be Busy.
            auto released = std::move(first);
        }
        QVERIFY(openWithExclusiveHandle(path(QStringLiteral("f"))));
        // Folders can be held exclusively too, not just files.
        QVERIFY(openWithExclusiveHandle(_dir->path()));
        QCOMPARE(openWithExclusiveHandle(path(QStringLiteral("missing"))).error().code, ErrorCode::NotFound);
    }

    void transferNeedsAConnection()
    {
        const char data[4096] = {};
        // This test opens no connection, so the key belongs to none and the call has to say so,
        // although the data and its length match.
        QCOMPARE(transferData(12345, 1, Status::Success, data, 0, 4096).error().code, ErrorCode::NotConnected);
        QList<PlaceholderCreateRecord> none;
        QCOMPARE(
            transferPlaceholders(12345, 1, Status::Success, none, 0, 0, nullptr).error().code, ErrorCode::NotConnected);
        QCOMPARE(disconnectSyncRoot(12345).error().code, ErrorCode::NotConnected);
        QDir().mkpath(path(QStringLiteral("unregistered")));
        // The folder is created first, so the error is about the missing registration and not
        // about a missing folder.
        QCOMPARE(connectSyncRoot(path(QStringLiteral("unregistered")), nullptr, nullptr, ConnectNone).error().code,
            ErrorCode::NotRegistered);
    }
};

// Runs the slots with a QCoreApplication, so no display is needed. The class with Q_OBJECT is
// defined in this source file, which is why the moc output is included after it.
QTEST_GUILESS_MAIN(TestCloudFilesPlatform)
#include "testcloudfilesplatform.moc"
