// Sync options (defaults, chunk-size bounds, environment overrides, path filter) and the run result
// (counters, first items, status).

#include "syncoptions.h"
#include "syncresult.h"
#include "utility.h"

#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

// Exercises SyncOptions and SyncResult as plain values, without any sync run or network. The
// option tests build an object, apply setters, environment variables or a pattern, and then read
// the fields back; the result tests feed hand-made items into processCompletedItem and check what
// was tallied. Slots ending in _data supply rows to the slot of the same name, which Qt Test runs
// once per row. The process environment is shared state, so the variables listed here are unset
// around each run. A variable that a test sets but this list lacks would leak into later tests.
const char *const optionVariables[] = { "CORVEL_CHUNK_SIZE", "CORVEL_MIN_CHUNK_SIZE", "CORVEL_MAX_CHUNK_SIZE",
    "CORVEL_TARGET_CHUNK_UPLOAD_DURATION", "CORVEL_MAX_PARALLEL" };

// Unsetting rather than writing an empty value gives the tests a true "not configured" state, even
// when the shell that launched them exports one of these variables.
void clearOptionVariables()
{
    for (const char *name : optionVariables) {
        qunsetenv(name);
    }
}

// Builds an item with just the fields these tests vary. The defaults describe a file without an
// error message, which matters because a non-empty message changes how an item is counted. The
// result is a shared pointer, so tests can later check that the very same item was kept, not an
// equal one.
SyncFileItemPtr makeItem(const QString &path, SyncFileItem::Status status, SyncFileItem::Direction direction,
    ROdidEnums::SyncInstructions instruction, const QString &errorString = QString(),
    ROdidEnums::ItemType type = ROdidEnums::ItemTypeFile)
{
    auto item = SyncFileItemPtr::create();
    item->_path = path;
    item->_status = status;
    item->_direction = direction;
    item->_instruction = instruction;
    item->_errorString = errorString;
    item->_type = type;
    return item;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them. Each test creates its own
// SyncOptions or SyncResult, so tests do not depend on the order in which they run.
class TestSyncVocabulary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before and cleanup after each test function and each data row. Clearing
    // in init guards against values inherited from the caller; clearing in cleanup still happens
    // when a failed check leaves the test early.
    void init() { clearOptionVariables(); }
    void cleanup() { clearOptionVariables(); }

    // ---- options

    void testOptionDefaults()
    {
        // Built without reading the environment: overrides take effect only through
        // fillFromEnvironmentVariables. The numbers below reappear as fallback values in the
        // override tests, so a changed default has to be changed there as well.
        const SyncOptions options;
        QCOMPARE(options._newBigFolderSizeLimit, -1);
        QVERIFY(!options._confirmExternalStorage);
        QVERIFY(!options._moveToTrash);
        QVERIFY(options._vfs);
        QCOMPARE(options._vfs->mode(), Vfs::Off);
        // 104857600 is 100 * 1024 * 1024, whereas the bounds below are round decimal numbers,
        // 5000000 and 5000000000. The upper bound does not fit in 32 bits, hence the LL suffix.
        QCOMPARE(options._chunkSize, 104857600);
        QCOMPARE(options._targetChunkUploadDuration, 60000);
        QCOMPARE(options._maxParallel, 6);
        QCOMPARE(options.minChunkSize(), 5000000);
        QCOMPARE(options.maxChunkSize(), 5000000000LL);
        QCOMPARE(SyncOptions::chunkV2MinChunkSize, 5000000);
        QCOMPARE(SyncOptions::chunkV2MaxChunkSize, 5000000000LL);
        QVERIFY(!options.isCmd());
        QVERIFY(!options.fileRegex().isValid());

        // Copies share the backend.
        const SyncOptions copy = options;
        QCOMPARE(copy._vfs.data(), options._vfs.data());
    }

    // Covers the two setters, which keep minimum <= maximum between themselves but do not look at
    // _chunkSize. Bringing the range in line with the chunk size is left to verifyChunkSizes.
    void testChunkBounds()
    {
        SyncOptions options;
        options.setMaxChunkSize(104857600);
        QCOMPARE(options.maxChunkSize(), 104857600);
        options.setMaxChunkSize(200000000); // the maximum only shrinks
        QCOMPARE(options.maxChunkSize(), 104857600);
        options.setMaxChunkSize(1); // never below the minimum
        QCOMPARE(options.maxChunkSize(), 5000000);

        // A fresh object is needed because the maximum above has shrunk to 5000000, which would
        // also cap the minimum and hide any growth.
        SyncOptions grow;
        grow.setMinChunkSize(1000000); // the minimum only grows
        QCOMPARE(grow.minChunkSize(), 5000000);
        grow.setMinChunkSize(5242880);
        QCOMPARE(grow.minChunkSize(), 5242880);
        grow.setMinChunkSize(6000000000LL); // never beyond the maximum
        QCOMPARE(grow.minChunkSize(), 5000000000LL);

        // The setter accepts a maximum of 5242880 although the chunk size is 104857600.
        // Verification resolves this by widening the range: the maximum rises to 104857600 and the
        // chunk size stays as it was.
        SyncOptions verify;
        verify.setMaxChunkSize(5242880);
        QCOMPARE(verify.minChunkSize(), 5000000);
        QCOMPARE(verify.maxChunkSize(), 5242880);
        verify.verifyChunkSizes();
        QCOMPARE(verify.minChunkSize(), 5000000);
        QCOMPARE(verify.maxChunkSize(), 104857600);
        QCOMPARE(verify._chunkSize, 104857600);
    }

    // Each row sets one variable and lists all five resulting values, so a row also proves that
    // the other settings were left alone. The type of a streamed value must match its column
    // exactly, which is why literals are wrapped in qint64 where no typed constant is used.
    void testEnvironmentOverrides_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<qint64>("minChunkSize");
        QTest::addColumn<qint64>("maxChunkSize");
        QTest::addColumn<qint64>("targetDuration");
        QTest::addColumn<int>("maxParallel");

        const qint64 chunk = 104857600;
        const qint64 minimum = 5000000;
        const qint64 maximum = 5000000000LL;
        const qint64 target = 60000;

        QTest::newRow("parallel 10") << QByteArray("CORVEL_MAX_PARALLEL") << QByteArray("10") << chunk << minimum
                                     << maximum << target << 10;
        // Zero, negative, non-numeric and empty values are ignored for the parallel count, so the
        // default of 6 stays. They are not clamped to 1, as an out-of-range value assigned
        // directly to the field is.
        QTest::newRow("parallel 0") << QByteArray("CORVEL_MAX_PARALLEL") << QByteArray("0") << chunk << minimum
                                    << maximum << target << 6;
        QTest::newRow("parallel -3") << QByteArray("CORVEL_MAX_PARALLEL") << QByteArray("-3") << chunk << minimum
                                     << maximum << target << 6;
        QTest::newRow("parallel text") << QByteArray("CORVEL_MAX_PARALLEL") << QByteArray("many") << chunk << minimum
                                       << maximum << target << 6;
        QTest::newRow("parallel empty") << QByteArray("CORVEL_MAX_PARALLEL") << QByteArray("") << chunk << minimum
                                        << maximum << target << 6;
        // The chunk size wins over the default bounds. 1048576 lies below the minimum of 5000000,
        // so verification pulls the minimum down to 1048576 instead of raising the chunk size.
        QTest::newRow("chunk 1 MiB") << QByteArray("CORVEL_CHUNK_SIZE") << QByteArray("1048576") << qint64(1048576)
                                     << qint64(1048576) << maximum << target << 6;
        QTest::newRow("chunk 0") << QByteArray("CORVEL_CHUNK_SIZE") << QByteArray("0") << chunk << minimum << maximum
                                 << target << 6;
        QTest::newRow("chunk negative") << QByteArray("CORVEL_CHUNK_SIZE") << QByteArray("-5") << chunk << minimum
                                        << maximum << target << 6;
        // The whole text has to be a number: "10MB" is rejected and does not become 10.
        QTest::newRow("chunk text") << QByteArray("CORVEL_CHUNK_SIZE") << QByteArray("10MB") << chunk << minimum
                                    << maximum << target << 6;
        // 4294967296 is 2^32. Cut to 32 bits it would become 0 and fall back to the default, so
        // this row shows that the value is handled in 64 bits. It still fits below the default
        // maximum, so neither bound moves.
        QTest::newRow("chunk beyond 32 bits") << QByteArray("CORVEL_CHUNK_SIZE") << QByteArray("4294967296")
                                              << qint64(4294967296) << minimum << maximum << target << 6;
        QTest::newRow("min 0") << QByteArray("CORVEL_MIN_CHUNK_SIZE") << QByteArray("0") << chunk << minimum << maximum
                               << target << 6;
        // The environment can lower the minimum to 1000000, which setMinChunkSize would refuse
        // because that setter only raises it. The "max 10 GB" row does the same for the maximum,
        // raising it above its default.
        QTest::newRow("min 1 MB") << QByteArray("CORVEL_MIN_CHUNK_SIZE") << QByteArray("1000000") << chunk
                                  << qint64(1000000) << maximum << target << 6;
        // A minimum of 200000000 exceeds the chunk size, so it ends up at 104857600. In "max below
        // chunk" the maximum is lifted to that same value; in both cases the bound gives way, not
        // the chunk size.
        QTest::newRow("min above chunk") << QByteArray("CORVEL_MIN_CHUNK_SIZE") << QByteArray("200000000") << chunk
                                         << chunk << maximum << target << 6;
        QTest::newRow("max 0") << QByteArray("CORVEL_MAX_CHUNK_SIZE") << QByteArray("0") << chunk << minimum << maximum
                               << target << 6;
        QTest::newRow("max 10 GB") << QByteArray("CORVEL_MAX_CHUNK_SIZE") << QByteArray("10000000000") << chunk
                                   << minimum << qint64(10000000000) << target << 6;
        QTest::newRow("max below chunk") << QByteArray("CORVEL_MAX_CHUNK_SIZE") << QByteArray("20000000") << chunk
                                         << minimum << chunk << target << 6;
        QTest::newRow("target 30 s") << QByteArray("CORVEL_TARGET_CHUNK_UPLOAD_DURATION") << QByteArray("30000")
                                     << chunk << minimum << maximum << qint64(30000) << 6;
        // 0 is a setting of its own: chunks of a fixed size.
        QTest::newRow("target 0") << QByteArray("CORVEL_TARGET_CHUNK_UPLOAD_DURATION") << QByteArray("0") << chunk
                                  << minimum << maximum << qint64(0) << 6;
        // Only negative or unreadable durations fall back to 60000. Zero must stay distinguishable
        // from them, so a plain "greater than zero" test, as fits the chunk size, would be wrong
        // here.
        QTest::newRow("target negative") << QByteArray("CORVEL_TARGET_CHUNK_UPLOAD_DURATION") << QByteArray("-1")
                                         << chunk << minimum << maximum << target << 6;
        QTest::newRow("target text") << QByteArray("CORVEL_TARGET_CHUNK_UPLOAD_DURATION") << QByteArray("1min") << chunk
                                     << minimum << maximum << target << 6;
        QTest::newRow("target beyond 32 bits")
            << QByteArray("CORVEL_TARGET_CHUNK_UPLOAD_DURATION") << QByteArray("4294967296") << chunk << minimum
            << maximum << qint64(4294967296) << 6;
        // 18446744073709551616 is 2^64. A parser that wrapped around would yield 0, which is a
        // valid duration with a meaning of its own, so overflow has to count as unreadable and
        // keep the default.
        QTest::newRow("target beyond 64 bits")
            << QByteArray("CORVEL_TARGET_CHUNK_UPLOAD_DURATION") << QByteArray("18446744073709551616") << chunk
            << minimum << maximum << target << 6;
        // 9223372036854775808 is 2^63, one more than the largest qint64, so it must be rejected
        // rather than wrap to a negative size.
        QTest::newRow("chunk beyond 64 bits") << QByteArray("CORVEL_CHUNK_SIZE") << QByteArray("9223372036854775808")
                                              << chunk << minimum << maximum << target << 6;
    }

    // The console client's order: defaults, environment, verification. Whatever the environment says, the
    // sizes stay positive and the range holds the chunk size.
    void testEnvironmentOverrides()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(qint64, chunkSize);
        QFETCH(qint64, minChunkSize);
        QFETCH(qint64, maxChunkSize);
        QFETCH(qint64, targetDuration);
        QFETCH(int, maxParallel);

        // The variable has to be in place before fillFromEnvironmentVariables reads it; cleanup
        // removes it again after the row.
        qputenv(variable.constData(), value);
        SyncOptions options;
        options.fillFromEnvironmentVariables();
        // Verification has to come last. With a chunk size of 1048576 from the environment,
        // verifying first would leave the minimum at 5000000, above the chunk size.
        options.verifyChunkSizes();

        QCOMPARE(options._chunkSize, chunkSize);
        QCOMPARE(options.minChunkSize(), minChunkSize);
        QCOMPARE(options.maxChunkSize(), maxChunkSize);
        QCOMPARE(options._targetChunkUploadDuration, targetDuration);
        QCOMPARE(options._maxParallel, maxParallel);
        // These two checks do not use the row's expected values, so they still catch a new row
        // whose expectations break the rule min <= chunk <= max.
        QVERIFY(options.minChunkSize() > 0);
        QVERIFY(options.minChunkSize() <= options._chunkSize && options._chunkSize <= options.maxChunkSize());
    }

    void testEnvironmentBypassesBoundsUntilVerified()
    {
        // The overrides are taken as given; only the verification reconciles them with the chunk size.
        qputenv("CORVEL_MIN_CHUNK_SIZE", "300000000");
        // Together the two overrides form an inverted range, minimum 300000000 and maximum 1000,
        // with the chunk size outside both. Verification moves each bound to the chunk size, so
        // the range collapses to the single value 104857600.
        qputenv("CORVEL_MAX_CHUNK_SIZE", "1000");
        SyncOptions options;
        options.fillFromEnvironmentVariables();
        QCOMPARE(options.minChunkSize(), 300000000);
        QCOMPARE(options.maxChunkSize(), 1000);
        options.verifyChunkSizes();
        QCOMPARE(options.minChunkSize(), 104857600);
        QCOMPARE(options.maxChunkSize(), 104857600);
    }

    // Values written straight into the fields, as opposed to the environment, have a floor: a
    // parallel count of 0 or -4 becomes 1, not the default of 6. Positive values such as 20 pass
    // unchanged, so there is no cap at the default.
    void testConfiguredValuesAreClamped_data()
    {
        QTest::addColumn<int>("configuredParallel");
        QTest::addColumn<int>("parallel");
        QTest::newRow("negative") << -4 << 1;
        QTest::newRow("zero") << 0 << 1;
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("twenty") << 20 << 20;
    }

    void testConfiguredValuesAreClamped()
    {
        QFETCH(int, configuredParallel);
        QFETCH(int, parallel);
        SyncOptions options;
        options._maxParallel = configuredParallel;
        // An unusable chunk size or duration is replaced by its default, unlike the parallel
        // count. No variable is set here, so the correction does not depend on the environment
        // supplying anything.
        options._chunkSize = 0;
        options._targetChunkUploadDuration = -1;
        options.fillFromEnvironmentVariables();
        options.verifyChunkSizes();
        QCOMPARE(options._maxParallel, parallel);
        QCOMPARE(options._chunkSize, 104857600);
        QCOMPARE(options._targetChunkUploadDuration, 60000);
        QCOMPARE(options.minChunkSize(), 5000000);
    }

    void testFilePattern_data()
    {
        QTest::addColumn<bool>("casePreserving");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("matches");

        // Both file system modes run over the same paths. The pattern must match a complete last
        // path segment: "a/b.txt" matches through its file name, while "a/b.txt/c" and
        // "a/b.txt.bak" do not, as text follows the match. Only "B.TXT" depends on the mode.
        for (const bool preserving : { false, true }) {
            const char *fs = preserving ? "case-preserving" : "case-sensitive";
            QTest::addRow("%s a/b.txt", fs) << preserving << "a/b.txt" << true;
            QTest::addRow("%s b.txt", fs) << preserving << "b.txt" << true;
            QTest::addRow("%s a/b.txt/c", fs) << preserving << "a/b.txt/c" << false;
            QTest::addRow("%s a/b.txt.bak", fs) << preserving << "a/b.txt.bak" << false;
            QTest::addRow("%s B.TXT", fs) << preserving << "B.TXT" << preserving;
        }
    }

    void testFilePattern()
    {
        QFETCH(bool, casePreserving);
        QFETCH(QString, path);
        QFETCH(bool, matches);

        // The override is a global, so it is restored before the checks: a failing QVERIFY or
        // QCOMPARE returns from the function and would otherwise leave it changed for later tests.
        // This works because case sensitivity is settled in setFilePattern; the match below runs
        // after the restore and still follows the row's mode.
        const bool saved = fsCasePreserving_override;
        fsCasePreserving_override = casePreserving;
        SyncOptions options;
        options.setFilePattern(QStringLiteral("[^/]*\\.txt"));
        fsCasePreserving_override = saved;

        QVERIFY(options.fileRegex().isValid());
        QCOMPARE(options.fileRegex().match(path).hasMatch(), matches);
    }

    // ---- result

    void testResultDefaults()
    {
        const SyncResult result;
        QCOMPARE(result.status(), SyncResult::Undefined);
        QCOMPARE(result.statusString(), QStringLiteral("Undefined"));
        QVERIFY(result.errorString().isEmpty());
        QVERIFY(!result.syncTime().isValid());
        QVERIFY(!result.hasUnresolvedConflicts());
        QVERIFY(!result.hasLockedFiles());
        QVERIFY(!result.firstItemNew());
    }

    // The rows use plain integers on purpose: they pin the numeric value of each status as well as
    // its text, so inserting or reordering enumerators makes this test fail.
    void testStatusStrings_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "Undefined";
        QTest::newRow("1") << 1 << "Not yet started";
        QTest::newRow("2") << 2 << "Preparing to sync";
        QTest::newRow("3") << 3 << "Sync running";
        QTest::newRow("4") << 4 << "Sync request cancelled";
        QTest::newRow("5") << 5 << "Success";
        QTest::newRow("6") << 6 << "Success, some files were ignored.";
        QTest::newRow("7") << 7 << "Error";
        QTest::newRow("8") << 8 << "Setup error";
        QTest::newRow("9") << 9 << "Sync paused";
    }

    void testStatusStrings()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        SyncResult result;
        result.setStatus(static_cast<SyncResult::Status>(status));
        QCOMPARE(result.statusString(), text);
    }

    void testSetStatusStampsTime()
    {
        SyncResult result;
        // Taken in UTC just before the call, so the stamp can be equal to it but not earlier.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        result.setStatus(SyncResult::SyncRunning);
        const QDateTime first = result.syncTime();
        QVERIFY(first >= before);
        QCOMPARE(first.timeSpec(), Qt::UTC);
        // The same status again still moves the time forward.
        QTRY_VERIFY_WITH_TIMEOUT((result.setStatus(SyncResult::SyncRunning), result.syncTime() > first), 30000);
        QCOMPARE(result.status(), SyncResult::SyncRunning);
    }

    void testErrorsAndReset()
    {
        SyncResult result;
        result.setFolder(QStringLiteral("alias"));
        result.appendErrorString(QStringLiteral("one"));
        result.appendErrorString(QStringLiteral("two"));
        // errorString gives the first message only, while errorStrings keeps all of them in the
        // order they were added.
        QCOMPARE(result.errorString(), QStringLiteral("one"));
        QCOMPARE(result.errorStrings(), (QStringList { u"one"_s, u"two"_s }));
        // The object is filled with a locked item, old conflicts and a status first, so that the
        // checks after reset prove something was really cleared.
        result.processCompletedItem(makeItem(
            QStringLiteral("x"), SyncFileItem::FileLocked, SyncFileItem::Up, ROdidEnums::RODID_INSTRUCTION_SYNC));
        // Old conflicts alone are enough for hasUnresolvedConflicts; no new conflict has been
        // processed here.
        result.setNumOldConflictItems(3);
        QVERIFY(result.hasUnresolvedConflicts());
        result.setStatus(SyncResult::Problem);

        // clearErrors drops the messages but keeps the folder, whereas reset returns the folder,
        // counters, first items, status and time to their initial state.
        result.clearErrors();
        QVERIFY(result.errorStrings().isEmpty());
        QCOMPARE(result.folder(), QStringLiteral("alias"));

        result.reset();
        QCOMPARE(result.status(), SyncResult::Undefined);
        QVERIFY(!result.syncTime().isValid());
        QVERIFY(result.folder().isEmpty());
        QCOMPARE(result.numLockedItems(), 0);
        QCOMPARE(result.numOldConflictItems(), 0);
        QVERIFY(!result.firstItemLocked());
        QVERIFY(!result.foundFilesNotSynced());
    }

    // Each row describes one finished item and the complete tally expected from it. The nine
    // counts follow the order given below, and testProcessCompletedItem addresses them by index,
    // so a new counter must be added in both places.
    void testProcessCompletedItem_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<bool>("folder");
        // new, removed, updated, renamed, new conflicts, old conflicts, errors, locked, invalid names
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<bool>("notSynced");
        QTest::addColumn<bool>("structure");

        using I = ROdidEnums::SyncInstructions;
        const int down = SyncFileItem::Down;
        const int up = SyncFileItem::Up;
        // Converts the enums to int because the columns are declared as int, and gives the rows
        // compile-time checked parameters instead of a loose chain of streamed values.
        auto row = [](const char *name, SyncFileItem::Status status, int direction, I instruction, const QString &error,
                       bool folder, const QList<int> &counts, bool notSynced, bool structure) {
            QTest::newRow(name) << int(status) << direction << int(instruction) << error << folder << counts
                                << notSynced << structure;
        };

        row("downloaded new", SyncFileItem::Success, down, ROdidEnums::RODID_INSTRUCTION_NEW, {}, false,
            { 1, 0, 0, 0, 0, 0, 0, 0, 0 }, false, false);
        row("type change counts as new", SyncFileItem::Success, down, ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE, {},
            true, { 1, 0, 0, 0, 0, 0, 0, 0, 0 }, false, true);
        row("downloaded update", SyncFileItem::Success, down, ROdidEnums::RODID_INSTRUCTION_SYNC, {}, false,
            { 0, 0, 1, 0, 0, 0, 0, 0, 0 }, false, false);
        row("folder removed on server", SyncFileItem::Success, down, ROdidEnums::RODID_INSTRUCTION_REMOVE, {}, true,
            { 0, 1, 0, 0, 0, 0, 0, 0, 0 }, false, true);
        row("renamed on server", SyncFileItem::Success, down, ROdidEnums::RODID_INSTRUCTION_RENAME, {}, false,
            { 0, 0, 0, 1, 0, 0, 0, 0, 0 }, false, false);
        // Successful uploads are not tallied as new: the new, removed, updated and renamed counts
        // cover the download direction. A created folder still marks the structure as changed in
        // either direction, as the next row shows.
        row("upload of new file", SyncFileItem::Success, up, ROdidEnums::RODID_INSTRUCTION_NEW, {}, false,
            { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, false, false);
        row("local folder creation", SyncFileItem::Success, up, ROdidEnums::RODID_INSTRUCTION_NEW, {}, true,
            { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, false, true);
        // A locked file without a message counts twice, as updated and as locked. With a message,
        // as in the next row, only the locked count remains, and the text is not added to the
        // error list.
        row("locked download", SyncFileItem::FileLocked, down, ROdidEnums::RODID_INSTRUCTION_SYNC, {}, false,
            { 0, 0, 1, 0, 0, 0, 0, 1, 0 }, true, false);
        row("locked download with message", SyncFileItem::FileLocked, down, ROdidEnums::RODID_INSTRUCTION_SYNC,
            QStringLiteral("locked"), false, { 0, 0, 0, 0, 0, 0, 0, 1, 0 }, true, false);
        row("normal error", SyncFileItem::NormalError, down, ROdidEnums::RODID_INSTRUCTION_SYNC, QStringLiteral("boom"),
            false, { 0, 0, 0, 0, 0, 0, 1, 0, 0 }, true, false);
        row("fatal error", SyncFileItem::FatalError, up, ROdidEnums::RODID_INSTRUCTION_NEW, QStringLiteral("boom"),
            false, { 0, 0, 0, 0, 0, 0, 1, 0, 0 }, true, false);
        // A soft error raises no counter and adds no message, yet the file is reported as not
        // synced. Without that flag it would leave no trace in the result.
        row("soft error", SyncFileItem::SoftError, down, ROdidEnums::RODID_INSTRUCTION_SYNC, {}, false,
            { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, true, false);
        row("new conflict", SyncFileItem::Conflict, down, ROdidEnums::RODID_INSTRUCTION_CONFLICT, {}, false,
            { 0, 0, 0, 0, 1, 0, 0, 0, 0 }, true, false);
        row("name clash as new conflict", SyncFileItem::FileNameClash, down, ROdidEnums::RODID_INSTRUCTION_CONFLICT, {},
            false, { 0, 0, 0, 0, 1, 0, 0, 0, 0 }, true, false);
        // The status is Conflict here as well as in "new conflict"; the IGNORE instruction is what
        // goes with an old conflict, CONFLICT with a new one.
        row("old conflict", SyncFileItem::Conflict, SyncFileItem::None, ROdidEnums::RODID_INSTRUCTION_IGNORE, {}, false,
            { 0, 0, 0, 0, 0, 1, 0, 0, 0 }, true, false);
        // a name that is not valid is no conflict: there is nothing to choose between, only a name to change
        row("invalid name", SyncFileItem::FileNameInvalid, up, ROdidEnums::RODID_INSTRUCTION_IGNORE, {}, false,
            { 0, 0, 0, 0, 0, 0, 0, 0, 1 }, true, false);
        // The message does not turn this into an error: the item is counted under invalid names
        // alone, and the error list stays empty.
        row("name the server refused", SyncFileItem::FileNameInvalidOnServer, up, ROdidEnums::RODID_INSTRUCTION_NEW,
            u"Unable to upload an item with invalid characters"_s, false, { 0, 0, 0, 0, 0, 0, 0, 0, 1 }, true, false);
        row("ignored", SyncFileItem::FileIgnored, SyncFileItem::None, ROdidEnums::RODID_INSTRUCTION_IGNORE, {}, false,
            { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, true, false);
        // Success as a status is not enough to count as synced; the IGNORE instruction still sets
        // the flag.
        row("successful ignore", SyncFileItem::Success, SyncFileItem::None, ROdidEnums::RODID_INSTRUCTION_IGNORE, {},
            false, { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, true, false);
        row("blacklisted", SyncFileItem::BlacklistedError, down, ROdidEnums::RODID_INSTRUCTION_IGNORE,
            QStringLiteral("skipped"), false, { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, true, false);
        row("metadata only", SyncFileItem::Success, down, ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA, {}, false,
            { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, false, false);
        // The structure flag follows from the item being a folder and from its instruction, not
        // from the outcome, so a failed removal sets it too.
        row("failed folder removal changes structure", SyncFileItem::NormalError, up,
            ROdidEnums::RODID_INSTRUCTION_REMOVE, QStringLiteral("no"), true, { 0, 0, 0, 0, 0, 0, 1, 0, 0 }, true, true);
    }

    void testProcessCompletedItem()
    {
        QFETCH(int, status);
        QFETCH(int, direction);
        QFETCH(int, instruction);
        QFETCH(QString, errorString);
        QFETCH(bool, folder);
        QFETCH(QList<int>, counts);
        QFETCH(bool, notSynced);
        QFETCH(bool, structure);

        const auto item = makeItem(QStringLiteral("dir/f"), static_cast<SyncFileItem::Status>(status),
            static_cast<SyncFileItem::Direction>(direction), static_cast<ROdidEnums::SyncInstructions>(instruction),
            errorString, folder ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile);
        // A fresh result per row holds exactly one item, which is what lets the checks below
        // equate "count is 1" with "this item is the first one".
        SyncResult result;
        result.processCompletedItem(item);

        const QList<int> actual { result.numNewItems(), result.numRemovedItems(), result.numUpdatedItems(),
            result.numRenamedItems(), result.numNewConflictItems(), result.numOldConflictItems(),
            result.numErrorItems(), result.numLockedItems(), result.numInvalidNameItems() };
        QCOMPARE(actual, counts);
        QCOMPARE(result.foundFilesNotSynced(), notSynced);
        QCOMPARE(result.folderStructureWasChanged(), structure);

        // Each counted kind keeps the item as its first one.
        QCOMPARE(result.firstItemNew() == item, counts[0] == 1);
        QCOMPARE(result.firstItemDeleted() == item, counts[1] == 1);
        QCOMPARE(result.firstItemUpdated() == item, counts[2] == 1);
        QCOMPARE(result.firstItemRenamed() == item, counts[3] == 1);
        QCOMPARE(result.firstNewConflictItem() == item, counts[4] == 1);
        QCOMPARE(result.firstItemError() == item, counts[6] == 1);
        QCOMPARE(result.firstItemLocked() == item, counts[7] == 1);
        QCOMPARE(result.hasUnresolvedConflicts(), counts[4] + counts[5] > 0);
        QCOMPARE(result.hasLockedFiles(), counts[7] > 0);
        QCOMPARE(result.hasInvalidNames(), counts[8] > 0);
        // Only items counted as errors contribute a message. The rows "locked download with
        // message" and "blacklisted" carry a text but expect an empty list.
        QCOMPARE(result.errorStrings().size(), counts[6]);
    }

    void testFirstItemsStayFirst()
    {
        SyncResult result;
        const auto fail1 = makeItem(QStringLiteral("a/one"), SyncFileItem::NormalError, SyncFileItem::Up,
            ROdidEnums::RODID_INSTRUCTION_NEW, QStringLiteral("Server replied 500"));
        const auto fail2 = makeItem(QStringLiteral("b/two"), SyncFileItem::NormalError, SyncFileItem::Down,
            ROdidEnums::RODID_INSTRUCTION_SYNC, QStringLiteral("Disk full"));
        const auto new1 = makeItem(
            QStringLiteral("n1"), SyncFileItem::Success, SyncFileItem::Down, ROdidEnums::RODID_INSTRUCTION_NEW);
        const auto new2 = makeItem(
            QStringLiteral("n2"), SyncFileItem::Success, SyncFileItem::Down, ROdidEnums::RODID_INSTRUCTION_NEW);
        // Errors and new files are interleaved, so each kind must track its first item separately.
        // The second item of a kind raises the count to 2 but must not replace the first.
        for (const auto &item : { fail1, new1, fail2, new2 }) {
            result.processCompletedItem(item);
        }
        // Messages from items are prefixed with the item's path, "a/one" plus "Server replied 500"
        // giving "a/one: Server replied 500", and stay in processing order.
        QCOMPARE(result.errorStrings(), (QStringList { u"a/one: Server replied 500"_s, u"b/two: Disk full"_s }));
        QCOMPARE(result.numErrorItems(), 2);
        QCOMPARE(result.firstItemError(), fail1);
        QCOMPARE(result.numNewItems(), 2);
        QCOMPARE(result.firstItemNew(), new1);
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in a source file rather than a header; without it the
// meta-object code would be missing at link time.
QTEST_GUILESS_MAIN(TestSyncVocabulary)
#include "testsyncvocabulary.moc"
