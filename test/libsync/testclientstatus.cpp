// Client status reporting: the per-account store, the report it turns into, the daily upload against the test
// server and the account's wiring.

#include "servicestestutils.h"

#include "account.h"
#include "clientstatusreportingdatabase.h"
#include "clientstatusreportingnetwork.h"
#include "configfile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace ServicesTest;

namespace {
// Upper bound in milliseconds for the polling checks. They return as soon as their condition
// holds, so a passing run does not spend this time.
constexpr int waitMs = 10000;
// Kept without the "ocs/v2.php/" prefix. receivedReports() adds the prefix to build a full URL,
// while the request log lookups and fault rules take the path as it stands here.
const auto diagnosticsPath = QStringLiteral("apps/security_guard/diagnostics");

// The name is derived from the status, so the two always agree. _count stays at the default of the
// type, which the report counts as one occurrence: reportBuckets() relies on that when it expects
// 2 + 1 = 3.
ClientStatusReportingRecord record(ClientStatusReportingStatus status, quint64 time)
{
    ClientStatusReportingRecord result;
    result._name = clientStatusstatusStringFromNumber(status);
    result._status = status;
    result._lastOccurrence = time;
    return result;
}

// Nested the way the account expects its capabilities: the flag sits under "diagnostics" inside
// "security_guard". Passing the result to setCapabilities() is how the tests switch reporting on
// and off.
QVariantMap diagnosticsCapabilities(bool enabled)
{
    return { { QStringLiteral("security_guard"), QVariantMap { { QStringLiteral("diagnostics"), enabled } } } };
}

// Reads what a store holds, through a connection of its own.
QMap<QByteArray, ClientStatusReportingRecord> storedRecords(const QString &path)
{
    // Keyed by status name, so the size of the map is the number of distinct names. If the file
    // cannot be opened or has no such table, next() returns false and the map comes back empty.
    QMap<QByteArray, ClientStatusReportingRecord> result;
    const auto connection = QStringLiteral("reader");
    {
        // The extra block matters: db and query must be destroyed before removeDatabase() runs,
        // because Qt warns and leaves queries unusable when a connection is removed while still in
        // use. Removing it also frees the fixed name "reader" for the next call.
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        db.open();
        QSqlQuery query(QStringLiteral("SELECT name, status, count, lastOccurrence FROM clientstatusreporting"), db);
        while (query.next()) {
            ClientStatusReportingRecord entry;
            entry._name = query.value(0).toByteArray();
            entry._status = query.value(1).toInt();
            entry._count = query.value(2).toLongLong();
            entry._lastOccurrence = query.value(3).toULongLong();
            result.insert(entry._name, entry);
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return result;
}
} // namespace

// The private slots run in the order they are declared and share one server process and one
// configuration directory. Store tests work on a ClientStatusReportingDatabase directly, whereas
// the upload tests drive an Account and watch the same file through a second store object. What
// must not leak from one test to the next is reset in init().
class TestClientStatus : public QObject
{
    Q_OBJECT

    BrelmontTestServer _server;
    // Serves as the configuration directory for the whole run, so stores opened without
    // dbPathForTesting land here instead of in the real user's configuration. Their files outlive
    // the single test and vanish with this object.
    QTemporaryDir _configDir;

    // Asks the server which reports it has kept, which differs from its request log: a PUT that
    // was answered with a fault appears in the log but not here. Missing keys turn into empty JSON
    // values, so an unexpected answer reads as zero reports.
    QJsonArray receivedReports()
    {
        auto url = _server.url(QStringLiteral("ocs/v2.php/") + diagnosticsPath);
        url.setQuery(QStringLiteral("format=json"));
        return QJsonDocument::fromJson(_server.request("GET", url).body)
            .object()[QStringLiteral("ocs")]
            .toObject()[QStringLiteral("data")]
            .toArray();
    }

private Q_SLOTS:
    // Runs once, ahead of the first init(). A failed check here makes Qt Test skip all test
    // functions, so none of them runs against the real configuration directory or without a
    // server.
    void initTestCase()
    {
        QVERIFY(_configDir.isValid());
        QVERIFY(ConfigFile::setConfDir(_configDir.path()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    // Runs before every test function and every data row. The static settings are restored here
    // and not at the end of the tests, because a failed QVERIFY returns from the test function at
    // once and would skip such a cleanup.
    void init()
    {
        QVERIFY(_server.reset());
        // With an empty path, makeDbPath() goes back to deriving the file name from the account.
        ClientStatusReportingDatabase::dbPathForTesting.clear();
        // Two minutes, 120000 ms, is far longer than waitMs, so no upload interferes with tests
        // that just look at stored rows. Upload tests lower it to 20 before they enable reporting.
        ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 2 * 60 * 1000;
    }

    void statusNames()
    {
        QCOMPARE(clientStatusstatusStringFromNumber(DownloadConflictCaseClash),
            QByteArray("DownloadError.CONFLICT_CASECLASH"));
        QCOMPARE(clientStatusstatusStringFromNumber(UploadVirusDetected), QByteArray("UploadResult.VIRUS_DETECTED"));
        // StatusCount marks the end of the list and has no name itself. Numbers outside the list,
        // at either end, give an empty name instead of an out-of-range read.
        QCOMPARE(clientStatusstatusStringFromNumber(StatusCount), QByteArray());
        QCOMPARE(clientStatusstatusStringFromNumber(static_cast<ClientStatusReportingStatus>(-1)), QByteArray());
        QCOMPARE(ClientStatusReportingNetwork::classifyStatus(DownloadHydrationFailure), QByteArray("problems"));
        QCOMPARE(
            ClientStatusReportingNetwork::classifyStatus(static_cast<ClientStatusReportingStatus>(42)), QByteArray());
    }

    void storeFileIsNamedAfterUrlAndUser()
    {
        auto account = DavJobTest::makeAccount(QUrl(QStringLiteral("https://cloud.example.org/")));
        // The hashed text is the URL, an "@" and the user. Six bytes of the digest become 12 hex
        // digits, so the file name is ".userdata_", those 12 digits and ".db".
        const auto digest = QCryptographicHash::hash("https://cloud.example.org/@alice", QCryptographicHash::Md5);
        const auto expected = ConfigFile().configPath()
            + QStringLiteral(".userdata_%1.db").arg(QString::fromLatin1(digest.left(6).toHex()));
        QCOMPARE(ClientStatusReportingDatabase::makeDbPath(account.data()), expected);

        ClientStatusReportingDatabase store(account.data());
        QVERIFY(store.isInitialized());
        QVERIFY(QFile::exists(expected));
        // A new store starts at 0, which is why the upload tests can wait for a value above 0 as
        // the sign of a first successful report.
        QCOMPARE(store.getLastSentReportTimestamp(), quint64(0));
        QCOMPARE(store.getStatusNamesHash(), ClientStatusReportingDatabase::statusNamesFingerprint());
        QCOMPARE(store.getStatusNamesHash().size(), 32);

        // The user is part of the hashed text, so two users of one server do not share a file.
        account->setDavUser(QStringLiteral("bob"));
        QVERIFY(ClientStatusReportingDatabase::makeDbPath(account.data()) != expected);
    }

    void repeatedStatusesAreCounted()
    {
        QTemporaryDir dir;
        ClientStatusReportingDatabase::dbPathForTesting = dir.filePath(QStringLiteral("store.db"));
        auto account = Account::create();
        ClientStatusReportingDatabase store(account.data());
        QVERIFY(store.isInitialized());

        // Three writes with the same name merge into one row whose count goes 1, 2, 3; the fourth
        // has another name and gets its own row. Four writes thus leave two rows.
        QVERIFY(store.setClientStatusReportingRecord(record(UploadServerError, 1000)));
        QVERIFY(store.setClientStatusReportingRecord(record(UploadServerError, 2000)));
        QVERIFY(store.setClientStatusReportingRecord(record(UploadServerError, 3000)));
        QVERIFY(store.setClientStatusReportingRecord(record(E2eeGeneralError, 1500)));

        const auto records = store.getClientStatusReportingRecords();
        QCOMPARE(records.size(), 2);
        const auto stored = storedRecords(ClientStatusReportingDatabase::dbPathForTesting);
        const auto upload = stored.value("UploadError.SERVER_ERROR");
        QCOMPARE(upload._count, 3);
        // Takes the time of the latest write. The times rise here, so 3000 is both the last one
        // written and the largest.
        QCOMPARE(upload._lastOccurrence, quint64(3000));
        QCOMPARE(upload._status, int(UploadServerError));
        QCOMPARE(stored.value("E2EeError.General")._count, 1);
    }

    void invalidRecordsAreRefused_data()
    {
        // Each row breaks one field and keeps the other two valid, so a refusal can be traced to
        // that field.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("status");
        QTest::addColumn<quint64>("time");
        QTest::newRow("empty name") << QByteArray() << 2 << quint64(5);
        QTest::newRow("negative status") << QByteArray("x") << -1 << quint64(5);
        QTest::newRow("zero time") << QByteArray("x") << 2 << quint64(0);
    }

    void invalidRecordsAreRefused()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, status);
        QFETCH(quint64, time);
        QTemporaryDir dir;
        ClientStatusReportingDatabase::dbPathForTesting = dir.filePath(QStringLiteral("store.db"));
        auto account = Account::create();
        ClientStatusReportingDatabase store(account.data());
        ClientStatusReportingRecord bad;
        bad._name = name;
        bad._status = status;
        bad._lastOccurrence = time;
        const auto result = store.setClientStatusReportingRecord(bad);
        // Checked before error() is read, since the error has a meaning only when the result is a
        // failure.
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("Invalid parameter"));
        QVERIFY(store.getClientStatusReportingRecords().isEmpty());
    }

    void changedStatusNamesDiscardRecords()
    {
        QTemporaryDir dir;
        ClientStatusReportingDatabase::dbPathForTesting = dir.filePath(QStringLiteral("store.db"));
        auto account = Account::create();
        {
            // The inner scope closes this store, so the one below opens the existing file anew.
            // The comparison of name fingerprints takes place while a store is being opened, hence
            // the need for a second object.
            ClientStatusReportingDatabase store(account.data());
            QVERIFY(store.setClientStatusReportingRecord(record(DownloadServerError, 10)));
            store.setLastSentReportTimestamp(77);
            // Stands for a file written with a different list of names, as its fingerprint cannot
            // match the current one.
            QVERIFY(store.setStatusNamesHash("an older list"));
        }
        ClientStatusReportingDatabase store(account.data());
        QVERIFY(store.isInitialized());
        QVERIFY(store.getClientStatusReportingRecords().isEmpty());
        QCOMPARE(store.getStatusNamesHash(), ClientStatusReportingDatabase::statusNamesFingerprint());
        // Only the rows are dropped and the fingerprint renewed. The time of the last report
        // survives, so a changed list of names does not make the account look as if it had never
        // reported.
        QCOMPARE(store.getLastSentReportTimestamp(), quint64(77));
    }

    void storesOfTwoAccountsStaySeparate()
    {
        auto first = DavJobTest::makeAccount(QUrl(QStringLiteral("https://one.example.org/")));
        auto second = DavJobTest::makeAccount(QUrl(QStringLiteral("https://two.example.org/")));
        // dbPathForTesting stays empty here, since setting it would send both accounts to one
        // file. Both stores are open at the same time, so they must not share a database
        // connection either.
        ClientStatusReportingDatabase firstStore(first.data());
        ClientStatusReportingDatabase secondStore(second.data());
        // The files lie in the shared configuration directory and may hold rows from earlier use,
        // so both start from an emptied table.
        QVERIFY(firstStore.deleteClientStatusReportingRecords());
        QVERIFY(secondStore.deleteClientStatusReportingRecords());

        QVERIFY(firstStore.setClientStatusReportingRecord(record(DownloadServerError, 10)));
        QCOMPARE(firstStore.getClientStatusReportingRecords().size(), 1);
        QVERIFY(secondStore.getClientStatusReportingRecords().isEmpty());
        QCOMPARE(storedRecords(ClientStatusReportingDatabase::makeDbPath(first.data())).size(), 1);
        QVERIFY(storedRecords(ClientStatusReportingDatabase::makeDbPath(second.data())).isEmpty());
    }

    void unopenableStoreStaysUninitialised()
    {
        // SQLite creates a missing file but not missing directories, so opening fails. The
        // constructor does not report this itself; callers have to ask isInitialized().
        ClientStatusReportingDatabase::dbPathForTesting = _configDir.filePath(QStringLiteral("missing/dir/store.db"));
        auto account = Account::create();
        ClientStatusReportingDatabase store(account.data());
        QVERIFY(!store.isInitialized());
    }

    // Works on records in memory alone, with no store and no server.
    void reportBuckets()
    {
        ClientStatusReportingRecord caseClash = record(DownloadConflictCaseClash, 100);
        caseClash._count = 2;
        const auto invalidChars = record(DownloadConflictInvalidCharacters, 50);
        const auto uploadError = record(UploadServerError, 200);
        const auto report = ClientStatusReportingNetwork::reportFromRecords({ caseClash, invalidChars, uploadError });

        const auto json = QJsonDocument::fromVariant(report).object();
        // QJsonObject returns its keys sorted, hence the alphabetical list. All four groups are
        // present even when nothing falls into them.
        QCOMPARE(json.keys(),
            QStringList({ QStringLiteral("e2ee_errors"), QStringLiteral("problems"), QStringLiteral("sync_conflicts"),
                QStringLiteral("virus_detected") }));
        const auto conflicts = json[QStringLiteral("sync_conflicts")].toObject();
        // Both conflict kinds add up in one group: 2 from the case clash plus 1 from the invalid
        // characters.
        QCOMPARE(conflicts[QStringLiteral("count")].toInteger(), 3);
        // the row read last gives the time
        QCOMPARE(conflicts[QStringLiteral("oldest")].toInteger(), 50);
        const auto problems = json[QStringLiteral("problems")].toObject();
        // Unlike the conflicts, problems are not summed into one figure: each status name has its
        // own object with a count and a time.
        QCOMPARE(problems.keys(), QStringList { QStringLiteral("UploadError.SERVER_ERROR") });
        QCOMPARE(
            problems[QStringLiteral("UploadError.SERVER_ERROR")].toObject()[QStringLiteral("count")].toInteger(), 1);
        QCOMPARE(
            problems[QStringLiteral("UploadError.SERVER_ERROR")].toObject()[QStringLiteral("oldest")].toInteger(), 200);
        QVERIFY(json[QStringLiteral("virus_detected")].toObject().isEmpty());
        QVERIFY(json[QStringLiteral("e2ee_errors")].toObject().isEmpty());

        // Without records the whole report is empty, rather than four empty groups.
        QVERIFY(ClientStatusReportingNetwork::reportFromRecords({}).isEmpty());
    }

    void accountKeepsReporterOnlyWhileEnabled()
    {
        QTemporaryDir dir;
        ClientStatusReportingDatabase::dbPathForTesting = dir.filePath(QStringLiteral("store.db"));
        auto account = DavJobTest::makeAccount(_server.url());

        // No capabilities are set yet, so the status is dropped and not even the file is created.
        account->reportClientStatus(DownloadServerError);
        QVERIFY(!QFile::exists(ClientStatusReportingDatabase::dbPathForTesting));

        account->setCapabilities(diagnosticsCapabilities(true));
        account->reportClientStatus(DownloadServerError);
        // Announcing the same capability again must not lose or restart the count, so the next
        // report raises it to 2.
        account->setCapabilities(diagnosticsCapabilities(true));
        account->reportClientStatus(DownloadServerError);
        // Numbers that stand for no status are ignored, which the single stored row below
        // confirms.
        account->reportClientStatus(static_cast<ClientStatusReportingStatus>(7));
        account->reportClientStatus(static_cast<ClientStatusReportingStatus>(-3));
        QCOMPARE(
            storedRecords(ClientStatusReportingDatabase::dbPathForTesting).value("DownloadError.SERVER_ERROR")._count,
            2);
        QCOMPARE(storedRecords(ClientStatusReportingDatabase::dbPathForTesting).size(), 1);

        account->setCapabilities(diagnosticsCapabilities(false));
        // Dropped while disabled. Of the four reports of this status in the test, the first and
        // this one are lost, which leaves the expected count of 2.
        account->reportClientStatus(DownloadServerError);
        account->setCapabilities(diagnosticsCapabilities(true));
        // disabling kept the rows on disk
        QCOMPARE(
            storedRecords(ClientStatusReportingDatabase::dbPathForTesting).value("DownloadError.SERVER_ERROR")._count,
            2);
    }

    void dueReportIsSentAndClearedOnSuccess()
    {
        QTemporaryDir dir;
        ClientStatusReportingDatabase::dbPathForTesting = dir.filePath(QStringLiteral("store.db"));
        ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 20;
        auto account = DavJobTest::makeAccount(_server.url());
        // A second store on the file the account will write to. It lets the test follow the rows
        // and the timestamp without reaching into the account.
        ClientStatusReportingDatabase reader(account.data());
        account->setCapabilities(diagnosticsCapabilities(true));
        // The test does not return to the event loop between these three calls, so the timer
        // cannot fire in the middle and one report carries them all: 2 conflicts and 1 virus.
        account->reportClientStatus(DownloadConflictCaseClash);
        account->reportClientStatus(DownloadConflictCaseClash);
        account->reportClientStatus(UploadVirusDetected);

        // The polling runs the event loop, which the timer and the network request need in order
        // to make progress.
        QTRY_VERIFY_WITH_TIMEOUT(reader.getLastSentReportTimestamp() > 0, waitMs);
        const auto puts = requestsOf(_server, QStringLiteral("PUT"), diagnosticsPath);
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts.first()[QStringLiteral("query")].toString(), QStringLiteral("format=json"));
        QCOMPARE(DavJobTest::header(puts.first(), QStringLiteral("Content-Type")), QByteArray("application/json"));
        QCOMPARE(DavJobTest::header(puts.first(), QStringLiteral("OCS-APIREQUEST")), QByteArray("true"));
        const auto body = bodyObject(puts.first());
        QCOMPARE(body[QStringLiteral("sync_conflicts")].toObject()[QStringLiteral("count")].toInt(), 2);
        QCOMPARE(body[QStringLiteral("virus_detected")].toObject()[QStringLiteral("count")].toInt(), 1);
        // Read without a further wait, so the rows must already be gone by the time the new
        // timestamp is visible.
        QVERIFY(reader.getClientStatusReportingRecords().isEmpty());
        // The timestamp is in milliseconds since the epoch, the unit the current time is compared
        // in.
        QVERIFY(reader.getLastSentReportTimestamp() <= quint64(QDateTime::currentMSecsSinceEpoch()));
        QCOMPARE(receivedReports().size(), 1);
    }

    void failedReportsKeepTheRecords_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::newRow("server error") << DavJobTest::statusRule(QStringLiteral("PUT"), diagnosticsPath, 500, "oops");
        // The HTTP status is 200 while the OCS envelope says failure, so success has to be judged
        // from the body as well.
        QTest::newRow("OCS failure") << DavJobTest::statusRule(QStringLiteral("PUT"), diagnosticsPath, 200,
            R"({"ocs":{"meta":{"status":"failure","statuscode":997,"message":""},"data":[]}})",
            { { QStringLiteral("Content-Type"), QStringLiteral("application/json") } });
        // twice: the job itself tries once more when the server closed the connection
        QTest::newRow("connection dropped") << QJsonObject { { QStringLiteral("path"), diagnosticsPath },
            { QStringLiteral("action"), QStringLiteral("drop") }, { QStringLiteral("count"), 2 } };
        // A 200 answer that cannot be parsed as JSON gives no proof of acceptance and counts as a
        // failure.
        QTest::newRow("not JSON") << DavJobTest::statusRule(QStringLiteral("PUT"), diagnosticsPath, 200, "<html/>",
            { { QStringLiteral("Content-Type"), QStringLiteral("text/html") } });
    }

    void failedReportsKeepTheRecords()
    {
        QFETCH(QJsonObject, fault);
        QTemporaryDir dir;
        ClientStatusReportingDatabase::dbPathForTesting = dir.filePath(QStringLiteral("store.db"));
        ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 20;
        // Set before reporting is enabled, so that the first PUT is sure to meet the fault.
        QVERIFY(_server.addFault(fault));
        auto account = DavJobTest::makeAccount(_server.url());
        ClientStatusReportingDatabase reader(account.data());
        account->setCapabilities(diagnosticsCapabilities(true));
        account->reportClientStatus(E2eeGeneralError);

        // the first try fails; the next timeout tries again and succeeds
        QTRY_VERIFY_WITH_TIMEOUT(reader.getLastSentReportTimestamp() > 0, waitMs);
        const auto puts = requestsOf(_server, QStringLiteral("PUT"), diagnosticsPath);
        // A lower bound, because the number of attempts depends on the fault: a dropped connection
        // is retried inside the job before the timer tries again.
        QVERIFY(puts.size() >= 2);
        // Still 1 after the retries: sending a record again does not count it again.
        QCOMPARE(bodyObject(puts.last())[QStringLiteral("e2ee_errors")].toObject()[QStringLiteral("count")].toInt(), 1);
        QVERIFY(reader.getClientStatusReportingRecords().isEmpty());
        // the records left the store only once the server had the report
        QCOMPARE(receivedReports().size(), 1);
    }

    void recordsAddedWhileSendingStay()
    {
        QTemporaryDir dir;
        ClientStatusReportingDatabase::dbPathForTesting = dir.filePath(QStringLiteral("store.db"));
        ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 20;
        // Holds the answer back for 300 ms, during which a 20 ms timer can run out up to 15 times.
        // This opens the window in which new statuses arrive.
        QVERIFY(_server.addFault(
            { { QStringLiteral("method"), QStringLiteral("PUT") }, { QStringLiteral("path"), diagnosticsPath },
                { QStringLiteral("action"), QStringLiteral("delay") }, { QStringLiteral("delay_ms"), 300 } }));
        auto account = DavJobTest::makeAccount(_server.url());
        ClientStatusReportingDatabase reader(account.data());
        account->setCapabilities(diagnosticsCapabilities(true));
        account->reportClientStatus(UploadServerError);

        // Once the server has logged the PUT, the report has been put together, so the two
        // statuses below cannot be part of it.
        QTRY_VERIFY_WITH_TIMEOUT(!requestsOf(_server, QStringLiteral("PUT"), diagnosticsPath).isEmpty(), waitMs);
        account->reportClientStatus(UploadServerError);
        account->reportClientStatus(DownloadHydrationFailure);

        QTRY_VERIFY_WITH_TIMEOUT(reader.getLastSentReportTimestamp() > 0, waitMs);
        // one report only, although the timer fired while it was under way
        QCOMPARE(requestsOf(_server, QStringLiteral("PUT"), diagnosticsPath).size(), 1);
        const auto left = storedRecords(ClientStatusReportingDatabase::dbPathForTesting);
        QCOMPARE(left.size(), 2);
        // This 1 is the occurrence made during the upload. A 2 would mean the sent one was left
        // behind, and a missing row that the new one was deleted along with it.
        QCOMPARE(left.value("UploadError.SERVER_ERROR")._count, 1);
        QCOMPARE(left.value("DownloadError.VIRTUAL_FILE_HYDRATION_FAILURE")._count, 1);
    }
};

// Creates a QCoreApplication, which gives timers and network requests an event loop without
// needing a display. The moc file is included below because the Q_OBJECT class is defined in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestClientStatus)
#include "testclientstatus.moc"
