// Progress of a sync run: totals, completion, smoothed rates, time estimates, user texts and the dispatcher.

#include "progressdispatcher.h"

#include <QTest>

#include <limits>

using namespace Quarn;

namespace {

// Sets only the fields the tests vary and leaves the rest at their defaults. _affectedCount is
// among those left alone, so a test that wants one item to stand for several assigns it after this
// call. The defaults for type and direction describe a plain file coming down from the server,
// which lets most callers give just a path, an instruction and a size.
SyncFileItem makeItem(const QString &path, ROdidEnums::SyncInstructions instruction, qint64 size,
    ROdidEnums::ItemType type = ROdidEnums::ItemTypeFile, SyncFileItem::Direction direction = SyncFileItem::Down)
{
    SyncFileItem item;
    item._path = path;
    item._instruction = instruction;
    item._size = size;
    item._type = type;
    item._direction = direction;
    return item;
}

// One estimate tick, as the once-a-second timer would run it.
void tick(ProgressInfo &info, int times = 1)
{
    for (int i = 0; i < times; ++i) {
        // The slot is looked up by name at run time, so after a rename this line would still
        // compile and then fail here. The direct connection runs the estimate before invokeMethod
        // returns, so a test can read the new rates on its next line, with no event loop and no
        // real second passing.
        QVERIFY(QMetaObject::invokeMethod(&info, "updateEstimates", Qt::DirectConnection));
    }
}

} // namespace

// QTest runs the private slots one by one, and a slot whose name ends in _data supplies the rows
// for the slot named without that ending. The tests build a fresh ProgressInfo, announce items
// with adjustTotalsForFile, report bytes or completion, and call tick where a rate is needed. The
// rates change on a tick and not on a progress report, so the order of report and tick decides the
// expected numbers. The dispatcher is the one object here that outlives a test.
class TestProgressInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testTotals_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("affectedCount");
        QTest::addColumn<qint64>("files");
        QTest::addColumn<qint64>("bytes");

        using namespace ROdidEnums;
        // 5 GiB is 5368709120 bytes, more than the 4294967295 that fit in 32 unsigned bits. A
        // count cut to 32 bits would come out as 1073741824 and fail the rows that expect this
        // size.
        const qint64 size = 5LL * 1024 * 1024 * 1024; // 64-bit sizes
        QTest::newRow("new file") << int(RODID_INSTRUCTION_NEW) << int(ItemTypeFile) << 1 << qint64(1) << size;
        QTest::newRow("conflict") << int(RODID_INSTRUCTION_CONFLICT) << int(ItemTypeFile) << 1 << qint64(1) << size;
        QTest::newRow("sync") << int(RODID_INSTRUCTION_SYNC) << int(ItemTypeFile) << 1 << qint64(1) << size;
        QTest::newRow("type change") << int(RODID_INSTRUCTION_TYPE_CHANGE) << int(ItemTypeFile) << 1 << qint64(1)
                                     << size;
        QTest::newRow("hydration") << int(RODID_INSTRUCTION_SYNC) << int(ItemTypeVirtualFileDownload) << 1 << qint64(1)
                                   << size;
        // From this row to the last, the expected byte count is 0 although testTotals gives the
        // item the same 5 GiB. A folder, a placeholder, a removal or a rename is work to count but
        // transfers no content, so its size must stay out of the byte total.
        QTest::newRow("new folder") << int(RODID_INSTRUCTION_NEW) << int(ItemTypeDirectory) << 1 << qint64(1)
                                    << qint64(0);
        QTest::newRow("new virtual folder")
            << int(RODID_INSTRUCTION_NEW) << int(ItemTypeVirtualDirectory) << 1 << qint64(1) << qint64(0);
        QTest::newRow("new placeholder") << int(RODID_INSTRUCTION_NEW) << int(ItemTypeVirtualFile) << 1 << qint64(1)
                                         << qint64(0);
        QTest::newRow("dehydration") << int(RODID_INSTRUCTION_SYNC) << int(ItemTypeVirtualFileDehydration) << 1
                                     << qint64(1) << qint64(0);
        QTest::newRow("remove") << int(RODID_INSTRUCTION_REMOVE) << int(ItemTypeFile) << 1 << qint64(1) << qint64(0);
        // One removed folder can stand for the items inside it. With _affectedCount at 3 this
        // single item adds 3 to the file total and later 3 to the completed files.
        QTest::newRow("remove standing for three")
            << int(RODID_INSTRUCTION_REMOVE) << int(ItemTypeDirectory) << 3 << qint64(3) << qint64(0);
        QTest::newRow("rename") << int(RODID_INSTRUCTION_RENAME) << int(ItemTypeFile) << 1 << qint64(1) << qint64(0);
        QTest::newRow("case clash") << int(RODID_INSTRUCTION_CASE_CLASH_CONFLICT) << int(ItemTypeFile) << 1 << qint64(1)
                                    << qint64(0);
        QTest::newRow("vfs metadata") << int(RODID_INSTRUCTION_UPDATE_VFS_METADATA) << int(ItemTypeFile) << 1
                                      << qint64(1) << qint64(0);
        // These last four instructions count neither as files nor as bytes. Counting them would
        // leave a total that mixes real work with bookkeeping.
        QTest::newRow("none") << int(RODID_INSTRUCTION_NONE) << int(ItemTypeFile) << 1 << qint64(0) << qint64(0);
        QTest::newRow("ignore") << int(RODID_INSTRUCTION_IGNORE) << int(ItemTypeFile) << 1 << qint64(0) << qint64(0);
        QTest::newRow("metadata") << int(RODID_INSTRUCTION_UPDATE_METADATA) << int(ItemTypeFile) << 1 << qint64(0)
                                  << qint64(0);
        QTest::newRow("error") << int(RODID_INSTRUCTION_ERROR) << int(ItemTypeFile) << 1 << qint64(0) << qint64(0);
    }

    void testTotals()
    {
        QFETCH(int, instruction);
        QFETCH(int, type);
        QFETCH(int, affectedCount);
        QFETCH(qint64, files);
        QFETCH(qint64, bytes);

        // The size is the same for all rows, whatever the row expects. A row with 0 bytes
        // therefore shows that the instruction and type rule the size out, not that the item was
        // empty.
        SyncFileItem item = makeItem(QStringLiteral("x"), static_cast<ROdidEnums::SyncInstructions>(instruction),
            5LL * 1024 * 1024 * 1024, static_cast<ROdidEnums::ItemType>(type));
        item._affectedCount = affectedCount;
        // Since the item's size is not zero, expected bytes above 0 mean exactly that the item
        // counts by size. This ties the static predicate to the totals checked below, so the two
        // cannot drift apart.
        QCOMPARE(ProgressInfo::isSizeDependent(item), bytes > 0);

        ProgressInfo info;
        info.adjustTotalsForFile(item);
        QCOMPARE(info.totalFiles(), files);
        QCOMPARE(info.totalSize(), bytes);

        // Completion meets the totals; an item that does not count leaves everything alone.
        info.setProgressComplete(item);
        QCOMPARE(info.completedFiles(), files);
        QCOMPARE(info.completedSize(), bytes);
        QCOMPARE(info._lastCompletedItem._path, files > 0 ? QStringLiteral("x") : QString());
    }

    void testRunningItems()
    {
        ProgressInfo info;
        const SyncFileItem file = makeItem(QStringLiteral("a"), ROdidEnums::RODID_INSTRUCTION_NEW, 1000);
        const SyncFileItem other = makeItem(QStringLiteral("b"), ROdidEnums::RODID_INSTRUCTION_NEW, 500);
        const SyncFileItem removal = makeItem(QStringLiteral("c"), ROdidEnums::RODID_INSTRUCTION_REMOVE, 0);
        info.adjustTotalsForFile(file);
        info.adjustTotalsForFile(other);
        info.adjustTotalsForFile(removal);
        // Completing the removal first gives the test a last completed item, which the progress
        // report below has to clear. The removal adds a file but no bytes, so the byte checks that
        // follow start from 0.
        info.setProgressComplete(removal);
        QCOMPARE(info._lastCompletedItem._path, QStringLiteral("c"));

        info.setProgressItem(file, 400);
        QCOMPARE(info.completedSize(), 400);
        QCOMPARE(info.currentFile(), 2); // one completed, one running
        // A progress report from a running item clears the last completed one, so a listener can
        // tell a progress step from a completion.
        QVERIFY(info._lastCompletedItem.isEmpty());
        // The first tick takes the whole progress so far as the rate: 400 bytes in one second give
        // 400, with no smoothing against an earlier value.
        tick(info);
        QCOMPARE(info.fileProgress(file).estimatedBandwidth, 400);

        // More than the item's size counts as the size; a later smaller value lowers the count again.
        info.setProgressItem(file, 5000);
        QCOMPARE(info.completedSize(), 1000);
        // The item now drops from 1000 reported bytes to 100, below the 400 seen at the last tick.
        // Taken as progress, that step would put -300 into the rate.
        info.setProgressItem(file, 100);
        QCOMPARE(info.completedSize(), 100);
        tick(info);
        // The lowered value is the new base: no negative progress enters the rate (0.27 x 400 is left).
        QCOMPARE(info.fileProgress(file).estimatedBandwidth, 108);
        // Just one item has reported bytes and the removal completed without any, so the total
        // rate follows the same path as the file's: 400, then 108.
        QCOMPARE(info.totalProgress().estimatedBandwidth, 108);

        // Completion replaces the running bytes by the item's size; an item that never reported still adds its size.
        info.setProgressComplete(file);
        info.setProgressComplete(other);
        // 1000 bytes for the first file and 500 for the second, which went straight to completion
        // without a progress report. The 100 bytes last reported for the first are replaced and
        // not added, or the sum would be 1600.
        QCOMPARE(info.completedSize(), 1500);
        QCOMPARE(info.completedFiles(), 3);
        QVERIFY(info._currentItems.isEmpty());

        // Completing again never pushes the completed counts past the totals.
        info.setProgressComplete(other);
        QCOMPARE(info.completedFiles(), 3);
        QCOMPARE(info.completedSize(), 1500);
    }

    void testMetadataItemChangesNothing()
    {
        ProgressInfo info;
        // A counted item is completed first, so that the checks at the end have something to lose:
        // a metadata item that was not filtered out would raise the counts, enter the running
        // items or replace the last completed one.
        const SyncFileItem done = makeItem(QStringLiteral("done"), ROdidEnums::RODID_INSTRUCTION_SYNC, 10);
        info.adjustTotalsForFile(done);
        info.setProgressComplete(done);
        const SyncFileItem metadata
            = makeItem(QStringLiteral("meta"), ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA, 10);
        info.adjustTotalsForFile(metadata);
        // All three entry points have to filter the item out. If just the totals skipped it, its
        // completion would still report a file that had never been announced.
        info.setProgressItem(metadata, 5);
        info.setProgressComplete(metadata);
        QCOMPARE(info.totalFiles(), 1);
        QCOMPARE(info.completedFiles(), 1);
        QCOMPARE(info.totalSize(), 10);
        QVERIFY(info._currentItems.isEmpty());
        QCOMPARE(info._lastCompletedItem._path, QStringLiteral("done"));
    }

    void testRemovedFolderMeetsItsChildren()
    {
        ProgressInfo info;
        SyncFileItem folder
            = makeItem(QStringLiteral("d"), ROdidEnums::RODID_INSTRUCTION_REMOVE, 0, ROdidEnums::ItemTypeDirectory);
        // The totals are taken while the folder still stands for itself alone: 1 for the folder
        // and 1 for each child make 3. With the count of 3 set before this call, the total would
        // be 3 + 1 + 1 = 5.
        info.adjustTotalsForFile(folder);
        info.adjustTotalsForFile(makeItem(QStringLiteral("d/1"), ROdidEnums::RODID_INSTRUCTION_REMOVE, 7));
        info.adjustTotalsForFile(makeItem(QStringLiteral("d/2"), ROdidEnums::RODID_INSTRUCTION_REMOVE, 9));
        QCOMPARE(info.totalFiles(), 3);
        // By completion the folder stands for its children too, whose own completion is not
        // reported. Its single report then adds 3 and meets the total, so the run does not appear
        // to stop at 1 of 3.
        folder._affectedCount = 3;
        info.setProgressComplete(folder);
        QCOMPARE(info.completedFiles(), 3);
        // The children have sizes 7 and 9, but as removals they add nothing to the bytes.
        QCOMPARE(info.totalSize(), 0);
    }

    // 1000 units in the first second and none after: the smoothed rate goes 1000, 270, ~124, ~73.3.
    void testRateDecay()
    {
        ProgressInfo info;
        const SyncFileItem file = makeItem(QStringLiteral("f"), ROdidEnums::RODID_INSTRUCTION_NEW, 10000);
        info.adjustTotalsForFile(file);
        info.setProgressItem(file, 1000);

        // Rates are handed out as whole numbers with the fraction cut off, so about 123.9 reads
        // 123 and not 124.
        const QList<qint64> rates { 1000, 270, 123, 73 };
        // 9000 remaining, divided by the exact rate and rounded to whole seconds.
        const QList<quint64> etas { 9000, 33000, 73000, 123000 };
        for (int i = 0; i < rates.size(); ++i) {
            tick(info);
            QCOMPARE(info.fileProgress(file).estimatedBandwidth, rates[i]);
            QCOMPARE(info.fileProgress(file).estimatedEta, etas[i]);
            QCOMPARE(info.totalProgress().estimatedBandwidth, rates[i]);
        }
    }

    void testEstimates()
    {
        ProgressInfo info;
        // The size is chosen so that 10000000 bytes remain after the first 1000000, which makes
        // the time come out as a round 10 seconds. Estimates are in milliseconds, hence 10000.
        const SyncFileItem file = makeItem(QStringLiteral("f"), ROdidEnums::RODID_INSTRUCTION_NEW, 11000000);
        info.adjustTotalsForFile(file);
        info.setProgressItem(file, 1000000);
        // No tick yet: a rate of exactly 0 gives no time.
        QCOMPARE(info.fileProgress(file).estimatedEta, 0);
        QCOMPARE(info.fileProgress(file).estimatedBandwidth, 0);
        tick(info);
        // 10000000 bytes remaining at 1000000 bytes per second.
        QCOMPARE(info.fileProgress(file).estimatedBandwidth, 1000000);
        QCOMPARE(info.fileProgress(file).estimatedEta, 10000);
        // An item that is not running has no estimate.
        QCOMPARE(
            info.fileProgress(makeItem(QStringLiteral("g"), ROdidEnums::RODID_INSTRUCTION_NEW, 5)).estimatedEta, 0);
    }

    void testOptimisticEta()
    {
        ProgressInfo info;
        for (int i = 0; i < 20; ++i) {
            info.adjustTotalsForFile(makeItem(QString::number(i), ROdidEnums::RODID_INSTRUCTION_NEW, 200000));
        }
        // 20 items at 10 per second and 4000000 bytes at 2000000 per second.
        QCOMPARE(info.optimisticEta(), 4000);
    }

    void testTotalProgressWithoutBytes()
    {
        ProgressInfo info;
        for (int i = 0; i < 10; ++i) {
            info.adjustTotalsForFile(makeItem(QString::number(i), ROdidEnums::RODID_INSTRUCTION_REMOVE, 0));
        }
        info.setProgressComplete(makeItem(QStringLiteral("0"), ROdidEnums::RODID_INSTRUCTION_REMOVE, 0));
        info.setProgressComplete(makeItem(QStringLiteral("1"), ROdidEnums::RODID_INSTRUCTION_REMOVE, 0));
        // With a byte total of 0 there is no byte rate to divide by, so the total progress
        // switches to items. Both completions fall before this tick and count as 2 in one second.
        tick(info);
        // Items per second, and the time by item count: 8 left at 2 per second.
        QCOMPARE(info.totalProgress().estimatedBandwidth, 2);
        QCOMPARE(info.totalProgress().estimatedEta, 4000);
    }

    void testTotalProgressBlend_data()
    {
        QTest::addColumn<int>("completedItems");
        QTest::addColumn<quint64>("eta");
        QTest::addColumn<bool>("trust");
        // 1000 files of 1000 bytes. Ten done in a second: items go at the best rate seen while bytes trickle,
        // so the estimate is the optimistic one (990 items at 10/s and 990000 bytes at 2 MB/s).
        QTest::newRow("many fast small items") << 10 << quint64(99000 + 495) << true;
        // One done in a second: items are slow, the estimate is by bytes (999000 bytes at 1000 per second).
        QTest::newRow("slow items") << 1 << quint64(999000) << true;
    }

    void testTotalProgressBlend()
    {
        QFETCH(int, completedItems);
        QFETCH(quint64, eta);
        QFETCH(bool, trust);
        ProgressInfo info;
        for (int i = 0; i < 1000; ++i) {
            info.adjustTotalsForFile(makeItem(QString::number(i), ROdidEnums::RODID_INSTRUCTION_NEW, 1000));
        }
        for (int i = 0; i < completedItems; ++i) {
            info.setProgressComplete(makeItem(QString::number(i), ROdidEnums::RODID_INSTRUCTION_NEW, 1000));
        }
        // All completions are reported before the single tick, so they count as the work of one
        // second: ten items make 10 per second and 10000 bytes per second.
        tick(info);
        QCOMPARE(info.totalProgress().estimatedEta, eta);
        QCOMPARE(info.trustEta(), trust);
    }

    void testUntrustedEta()
    {
        // One huge file crawling along: the byte estimate is far beyond 100 times the optimistic one.
        ProgressInfo info;
        const SyncFileItem file = makeItem(QStringLiteral("big"), ROdidEnums::RODID_INSTRUCTION_SYNC, 1000000000);
        info.adjustTotalsForFile(file);
        info.setProgressItem(file, 1);
        tick(info);
        // One file at 10 per second takes 100 ms, and 999999999 bytes at 2000000 per second take
        // 499999.9995 ms, cut to 499999. The sum is 500099, and a hundred times that is about 50
        // million, far below the 999999999000 expected next.
        QCOMPARE(info.optimisticEta(), quint64(100 + 499999));
        QCOMPARE(info.totalProgress().estimatedEta, quint64(999999999000));
        QVERIFY(!info.trustEta());
    }

    void testDecayedRateSaturates()
    {
        // Long after a transfer stalled the rate is a tiny fraction; the time must not wrap around.
        ProgressInfo info;
        const SyncFileItem file = makeItem(QStringLiteral("f"), ROdidEnums::RODID_INSTRUCTION_NEW, 10000);
        info.adjustTotalsForFile(file);
        info.setProgressItem(file, 1000);
        // After 6000 ticks the rate reads 0 as a whole number but is still a little above it. That
        // sets this case apart from the run without a tick, where a rate of exactly 0 gives a time
        // of 0: here the division overflows and has to stop at the largest value.
        tick(info, 6000);
        QVERIFY(info.fileProgress(file).estimatedBandwidth == 0);
        QCOMPARE(info.fileProgress(file).estimatedEta, std::numeric_limits<quint64>::max());
        QCOMPARE(info.totalProgress().estimatedEta, std::numeric_limits<quint64>::max());
        QVERIFY(!info.trustEta());
    }

    void testResetAndTimer()
    {
        ProgressInfo info;
        QVERIFY(!info.isUpdatingEstimates());
        QCOMPARE(info.status(), ProgressInfo::Starting);
        info.startEstimateUpdates();
        QVERIFY(info.isUpdatingEstimates());

        info._status = ProgressInfo::Propagation;
        info._currentDiscoveredLocalFolder = QStringLiteral("l");
        info._currentDiscoveredRemoteFolder = QStringLiteral("r");
        // Raise the byte maximum with a fast second.
        const SyncFileItem file = makeItem(QStringLiteral("f"), ROdidEnums::RODID_INSTRUCTION_NEW, 100000000);
        info.adjustTotalsForFile(file);
        // 50000000 bytes in one tick lift the byte maximum far above the 2000000 it starts with.
        // If reset kept it, the last check would see 4000000 / 50000000 = 0.08 seconds for the
        // bytes and get 2080 instead of 4000.
        info.setProgressItem(file, 50000000);
        tick(info);
        // Completing the file fills the last completed item and the completed size, so the checks
        // after reset show that both were really cleared.
        info.setProgressComplete(file);

        info.reset();
        QCOMPARE(info.status(), ProgressInfo::Starting);
        QVERIFY(!info.isUpdatingEstimates());
        QVERIFY(info._currentDiscoveredLocalFolder.isEmpty());
        QVERIFY(info._currentDiscoveredRemoteFolder.isEmpty());
        QVERIFY(info._lastCompletedItem.isEmpty());
        QCOMPARE(info.totalSize(), 0);
        QCOMPARE(info.completedSize(), 0);
        QCOMPARE(info.totalFiles(), 0);
        // The rate maxima are back at their floors.
        for (int i = 0; i < 20; ++i) {
            info.adjustTotalsForFile(makeItem(QString::number(i), ROdidEnums::RODID_INSTRUCTION_NEW, 200000));
        }
        QCOMPARE(info.optimisticEta(), 4000);
    }

    void testTexts_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("result");

        using namespace ROdidEnums;
        const int up = SyncFileItem::Up;
        const int down = SyncFileItem::Down;
        const int file = ItemTypeFile;
        QTest::newRow("remove") << int(RODID_INSTRUCTION_REMOVE) << down << file << "Deleting"
                                << "Deleted";
        QTest::newRow("rename") << int(RODID_INSTRUCTION_RENAME) << up << file << "Moving"
                                << "Moved to a/b.txt";
        QTest::newRow("eval rename") << int(RODID_INSTRUCTION_EVAL_RENAME) << up << file << "Moving"
                                     << "Moved to a/b.txt";
        QTest::newRow("upload") << int(RODID_INSTRUCTION_NEW) << up << file << "Uploading"
                                << "Uploaded";
        QTest::newRow("download") << int(RODID_INSTRUCTION_SYNC) << down << file << "Downloading"
                                  << "Downloaded";
        // The action text goes by instruction and direction, while the result text also looks at
        // the type. A placeholder and a dehydration therefore both read "Downloading" while they
        // run and get a text of their own at the end.
        QTest::newRow("placeholder") << int(RODID_INSTRUCTION_NEW) << down << int(ItemTypeVirtualFile) << "Downloading"
                                     << "Virtual file created";
        QTest::newRow("dehydration") << int(RODID_INSTRUCTION_SYNC) << down << int(ItemTypeVirtualFileDehydration)
                                     << "Downloading"
                                     << "Replaced by virtual file";
        QTest::newRow("type change up") << int(RODID_INSTRUCTION_TYPE_CHANGE) << up << file << "Uploading"
                                        << "Uploaded";
        QTest::newRow("conflict") << int(RODID_INSTRUCTION_CONFLICT) << down << file << "Downloading"
                                  << "Server version downloaded, copied changed local file into conflict file";
        QTest::newRow("case clash") << int(RODID_INSTRUCTION_CASE_CLASH_CONFLICT) << up << file << "Uploading"
                                    << "Server version downloaded, copied changed local file into case conflict "
                                       "conflict file";
        // a case-clash copy that outlived its clash, kept as a conflict copy
        QTest::newRow("case clash copy kept")
            << int(RODID_INSTRUCTION_CASE_CLASH_CONFLICT) << int(SyncFileItem::None) << file << "Moving"
            << "Moved to a/b.txt";
        QTest::newRow("ignore") << int(RODID_INSTRUCTION_IGNORE) << down << file << "Ignoring"
                                << "Ignored";
        QTest::newRow("stat error") << int(RODID_INSTRUCTION_STAT_ERROR) << down << file << "Error"
                                    << "Filesystem access error";
        QTest::newRow("error") << int(RODID_INSTRUCTION_ERROR) << down << file << "Error"
                               << "Error";
        QTest::newRow("metadata") << int(RODID_INSTRUCTION_UPDATE_METADATA) << down << file << "Updating local metadata"
                                  << "Updated local metadata";
        QTest::newRow("vfs metadata") << int(RODID_INSTRUCTION_UPDATE_VFS_METADATA) << down << file
                                      << "Updating local virtual files metadata"
                                      << "Updated local virtual files metadata";
        QTest::newRow("encryption metadata") << int(RODID_INSTRUCTION_UPDATE_ENCRYPTION_METADATA) << up << file
                                             << "Updating end-to-end encryption metadata"
                                             << "Updated end-to-end encryption metadata";
        QTest::newRow("eval") << int(RODID_INSTRUCTION_EVAL) << down << file << ""
                              << "Unknown";
        QTest::newRow("none") << int(RODID_INSTRUCTION_NONE) << down << file << ""
                              << "Unknown";
        // Instructions are bit values and can be combined. A combination equals no single
        // instruction, so it gets the same fallback as one without a text: an empty action and
        // "Unknown".
        QTest::newRow("combination") << int(RODID_INSTRUCTION_NEW | RODID_INSTRUCTION_SYNC) << down << file << ""
                                     << "Unknown";
    }

    void testTexts()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(int, type);
        QFETCH(QString, action);
        QFETCH(QString, result);

        SyncFileItem item = makeItem(QStringLiteral("x"), static_cast<ROdidEnums::SyncInstructions>(instruction), 1,
            static_cast<ROdidEnums::ItemType>(type), static_cast<SyncFileItem::Direction>(direction));
        // The target is set for all rows, so the rows that do not expect a move also show that a
        // rename target alone does not change the text.
        item._renameTarget = QStringLiteral("a/b.txt");
        QCOMPARE(Progress::asActionString(item), action);
        QCOMPARE(Progress::asResultString(item), result);
    }

    void testStatusKinds()
    {
        // The loop walks the numeric values and depends on NoStatus coming first and Success last
        // in the enumeration. A status added between them is checked at once and has to count as a
        // warning; one added after Success would not be visited.
        for (int status = SyncFileItem::NoStatus; status <= SyncFileItem::Success; ++status) {
            const auto s = static_cast<SyncFileItem::Status>(status);
            QCOMPARE(Progress::isWarningKind(s), s != SyncFileItem::NoStatus && s != SyncFileItem::Success);
            QCOMPARE(Progress::isIgnoredKind(s), s == SyncFileItem::FileIgnored);
        }
    }

    void testDispatcher()
    {
        auto *dispatcher = ProgressDispatcher::instance();
        QVERIFY(dispatcher);
        QCOMPARE(ProgressDispatcher::instance(), dispatcher);

        ProgressInfo info;
        int emitted = 0;
        const ProgressInfo *received = nullptr;
        QString folder;
        const auto connection = connect(
            dispatcher, &ProgressDispatcher::progressInfo, this, [&](const QString &f, const ProgressInfo &p) {
                ++emitted;
                folder = f;
                received = &p;
            });
        // An empty folder name is dropped without a signal, since a listener could not tell which
        // folder the progress belongs to.
        dispatcher->setProgressInfo(QString(), info);
        QCOMPARE(emitted, 0);
        dispatcher->setProgressInfo(QStringLiteral("docs"), info);
        // The dispatcher lives on after this test, while the lambda holds references to local
        // variables. The connection has to go before they do, or a later signal would write into
        // dead stack memory.
        disconnect(connection);
        QCOMPARE(emitted, 1);
        QCOMPARE(folder, QStringLiteral("docs"));
        // Comparing addresses shows that the listener gets the caller's own object and not a copy.
        // It runs inside setProgressInfo, where the reference is still valid.
        QCOMPARE(received, &info);
    }
};

// Starts the tests with a QCoreApplication and without a GUI, which is enough for the timer behind
// startEstimateUpdates.
QTEST_GUILESS_MAIN(TestProgressInfo)
#include "testprogressinfo.moc"
