// The bulk upload job and its multi-file request against the test server's bulk endpoint: the parts on the wire,
// every item reported exactly once whatever the server answers (a result, a refusal, no word at all, a broken
// reply), batches bounded in files, and the reading of a file's result.

#include "account.h"
#include "bulkpropagatorjob.h"
#include "discoverymoves.h"
#include "discoveryphase.h"
#include "filesystem.h"
#include "propagateupload.h"
#include "syncengine.h"
#include "syncfixture.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace Quarn;

// Uploads small sets of local files through BulkPropagatorJob to a local test server and checks
// what the job reports, stores and journals. A test writes files with the fixture, turns them into
// upload items with item(), may plant a fault or a canned result on the server, and passes the
// items to run(), which blocks until the job ends and returns an Outcome. The assertions then hold
// that Outcome against the journal, a GET of the remote file and the server's request log. The
// server lives as long as the class while the fixture is rebuilt for each test, so server-side
// faults must be removed between tests.
class TestBulkUpload : public QObject
{
    Q_OBJECT

    BrelmontTestServer _server;
    // Exists only between init() and cleanup(). Qt Test calls the _data functions before init(),
    // so they must not touch it; item() and run() dereference it unchecked.
    std::unique_ptr<SyncFixture> _f;

    // Snapshot of one run. run() fills it because the propagator is local there and gone by the
    // time a test makes its assertions.
    struct Outcome
    {
        // False means the wait ran out. The status then stays NoStatus, which is also what a run
        // without failures gives, so check this or the signal count before trusting the status.
        bool finished = false;
        int finishedSignals = 0;
        SyncFileItem::Status status = SyncFileItem::NoStatus;
        // every report, in order
        QStringList reported;
        // Keyed by path, so a second report of a file would replace the first here; duplicates
        // show only in the list of reported paths.
        QMap<QString, SyncFileItemPtr> items;
        // Handed to the propagator, which adds the paths that failed in bulk; it starts empty for
        // each run.
        QSet<QString> bulkBlackList;
        bool anotherSyncNeeded = false;
    };

    // Reads size and time from the disk at the moment of the call, so the file must be written
    // first. A later change or removal leaves the item with the old values, which several tests
    // rely on.
    SyncFileItemPtr item(const QString &path)
    {
        auto item = SyncFileItemPtr::create();
        item->_path = path;
        item->_type = ROdidEnums::ItemTypeFile;
        item->_direction = SyncFileItem::Up;
        // Describes a file the server does not have yet. For an overwrite the caller changes the
        // instruction and sets the etag, as the second upload in fileChangedKeepingSizeAndTime()
        // does.
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
        item->_size = FileSystem::getSize(_f->localPath(path));
        item->_modtime = FileSystem::getModTime(_f->localPath(path));
        return item;
    }

    // Runs one job on a fresh propagator over the fixture's journal, so a second call in the same
    // test sees what the first one recorded.
    Outcome run(const std::deque<SyncFileItemPtr> &items)
    {
        // Declared before the propagator, as is the moves object: locals are destroyed in reverse
        // order, so both outlive the propagator that is built with them.
        Outcome outcome;
        DiscoveryMoves moves;
        CorvelPropagator propagator(
            _f->account(), _f->localRoot(), _f->remoteRoot(), &_f->journal(), outcome.bulkBlackList, moves);
        propagator.setSyncOptions(_f->options());
        // Connected before the job is scheduled, so that a report made during scheduling is not
        // lost.
        connect(&propagator, &CorvelPropagator::itemCompleted, this, [&outcome](const SyncFileItemPtr &item) {
            outcome.reported << item->_path;
            outcome.items.insert(item->_path, item);
        });
        auto *job = new BulkPropagatorJob(&propagator, items);
        QSignalSpy finished(job, &PropagatorJob::finished);
        job->scheduleSelfOrChild();
        // The job may finish inside scheduleSelfOrChild(). QSignalSpy::wait() waits for a further
        // signal, so calling it then would sit out the full 60 seconds.
        if (finished.isEmpty()) {
            finished.wait(60000);
        }
        outcome.finished = !finished.isEmpty();
        outcome.finishedSignals = static_cast<int>(finished.size());
        if (outcome.finished) {
            // The first argument of the first finished signal; first() needs a non-empty list,
            // hence the check.
            outcome.status = finished.first().first().value<SyncFileItem::Status>();
        }
        // Has to be copied before the return destroys the propagator.
        outcome.anotherSyncNeeded = propagator._anotherSyncNeeded;
        return outcome;
    }

    // The parts of the logged POST bodies: the header names of each part in order, and X-File-Path values.
    QList<QStringList> loggedPartHeaders()
    {
        QList<QStringList> parts;
        const auto requests = _server.requests();
        for (const auto &value : requests) {
            const auto entry = value.toObject();
            if (entry.value(QStringLiteral("method")).toString() != QLatin1String("POST")) {
                continue;
            }
            const QString contentType
                = entry.value(QStringLiteral("headers")).toObject().value(QStringLiteral("Content-Type")).toString();
            // Takes what follows "boundary=" and drops quotes: a header ending in boundary="abc"
            // gives abc.
            const QString boundary = contentType.section(QStringLiteral("boundary="), 1).remove(QLatin1Char('"'));
            const QString body = entry.value(QStringLiteral("body")).toString();
            // With boundary abc and one part, the body splits into an empty piece, the part itself
            // and a rest starting with "--" from the closing delimiter. The check below drops the
            // first and the last.
            const auto pieces = body.split(QStringLiteral("--") + boundary);
            for (const auto &piece : pieces) {
                // Cuts at the first blank line, so file content never ends up among the headers;
                // trimming removes the line break that follows the boundary.
                const QString head = piece.section(QStringLiteral("\r\n\r\n"), 0, 0).trimmed();
                if (head.isEmpty() || head.startsWith(QStringLiteral("--"))) {
                    continue;
                }
                QStringList lines = head.split(QStringLiteral("\r\n"));
                parts << lines;
            }
        }
        return parts;
    }

    // Counts the POSTs in the log whatever their path, so a test that needs an exact number clears
    // the log after its setup.
    int postCount()
    {
        int count = 0;
        const auto requests = _server.requests();
        for (const auto &value : requests) {
            count += value.toObject().value(QStringLiteral("method")).toString() == QLatin1String("POST");
        }
        return count;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        // The tests upload files right after writing them, so no minimum age may apply. The value
        // is static and stays set for the whole process.
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
    }

    void init()
    {
        _f = std::make_unique<SyncFixture>(_server);
        // setUp() returns an error text, empty on success, so comparing with an empty string
        // prints the reason when it fails.
        QCOMPARE(_f->setUp(), QString());
        // Fixes the checksum type to SHA1, which the KQ-Checksum value expected in
        // filesAreStored() depends on.
        _f->account()->setCapabilities({ { QStringLiteral("checksums"),
            QVariantMap { { QStringLiteral("supportedTypes"), QStringList { QStringLiteral("SHA1") } },
                { QStringLiteral("preferredUploadType"), QStringLiteral("SHA1") } } } });
    }

    void cleanup()
    {
        // Also reached after a failed assertion, so a fault planted by a test that stopped early
        // cannot disturb the next one on the shared server.
        _server.clearFaults();
        _f.reset();
    }

    // Stored files: one POST, each part with its headers in byte order, the journal as after a single upload.
    void filesAreStored_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<bool>("md5");
        QTest::newRow("older server: MD5 header") << QStringLiteral("31.0.0") << true;
        QTest::newRow("current server") << QStringLiteral("32.0.1") << false;
    }

    void filesAreStored()
    {
        QFETCH(QString, serverVersion);
        QFETCH(bool, md5);
        // Set before the run because the version decides whether the parts carry the MD5 header.
        _f->account()->setServerVersion(serverVersion);
        QVERIFY(_f->mkBothDirs(QStringLiteral("d")));
        QVERIFY(_f->writeLocal(QStringLiteral("a.txt"), "alpha"));
        // The name has a non-ASCII letter and a space, and the content has a line break followed
        // by two dashes, which looks like the start of a multipart delimiter. The GET further down
        // shows that the bytes arrive unchanged.
        QVERIFY(_f->writeLocal(QStringLiteral("d/ü b.txt"), "beta\r\n--x"));
        QVERIFY(_f->writeLocal(QStringLiteral("empty"), ""));
        QVERIFY(_server.clearRequests());

        const auto outcome
            = run({ item(QStringLiteral("a.txt")), item(QStringLiteral("d/ü b.txt")), item(QStringLiteral("empty")) });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.finishedSignals, 1);
        // NoStatus is the overall result when no item failed; the single items carry Success.
        QCOMPARE(outcome.status, SyncFileItem::NoStatus);
        auto reported = outcome.reported;
        reported.sort();
        QCOMPARE(
            reported, QStringList({ QStringLiteral("a.txt"), QStringLiteral("d/ü b.txt"), QStringLiteral("empty") }));
        QCOMPARE(postCount(), 1);
        for (const auto &path : outcome.reported) {
            QCOMPARE(outcome.items.value(path)->_status, SyncFileItem::Success);
            SyncJournalFileRecord record;
            QVERIFY(_f->journal().getFileRecord(path, &record));
            QVERIFY(record.isValid());
            QVERIFY(!record._etag.isEmpty());
            QVERIFY(!record._fileId.isEmpty());
            // A stored file must leave no upload entry behind, or the journal would differ from
            // the state after a single upload.
            QVERIFY(!_f->journal().getUploadInfo(path)._valid);
            QCOMPARE(record._modtime, SyncFixture::defaultMtime);
        }
        QCOMPARE(_server.request("GET", _f->remoteUrl(QStringLiteral("d/ü b.txt"))).body, QByteArray("beta\r\n--x"));
        QCOMPARE(_server.request("GET", _f->remoteUrl(QStringLiteral("empty"))).status, 200);

        const auto parts = loggedPartHeaders();
        QCOMPARE(parts.size(), 3);
        // the parts go in the order their checksums were ready
        const auto partOf = [&parts](const QString &path) {
            // Compares whole header lines, so the path must match to its end; a missing part gives
            // an empty list.
            for (const auto &part : parts) {
                if (part.contains(QStringLiteral("X-File-Path: ") + path, Qt::CaseInsensitive)) {
                    return part;
                }
            }
            return QStringList();
        };
        const QStringList partA = partOf(QStringLiteral("/Sync/a.txt"));
        QStringList names;
        for (const auto &line : partA) {
            // Keeps the text before the first colon, so the second colon in a value such as
            // "SHA1:..." does no harm. Lower case makes the comparison independent of how the
            // names are spelled on the wire.
            names << line.section(QLatin1Char(':'), 0, 0).toLower();
        }
        QStringList expectedNames { QStringLiteral("content-length"), QStringLiteral("content-type"),
            QStringLiteral("kq-checksum") };
        if (md5) {
            // Goes between kq-checksum and x-file-mtime to keep byte order: after the common
            // "x-file-m", "d" sorts before "t".
            expectedNames << QStringLiteral("x-file-md5");
        }
        expectedNames << QStringLiteral("x-file-mtime") << QStringLiteral("x-file-path");
        QCOMPARE(names, expectedNames);
        QVERIFY(partA.contains(QStringLiteral("KQ-Checksum: SHA1:")
                + QString::fromLatin1(QCryptographicHash::hash("alpha", QCryptographicHash::Sha1).toHex()),
            Qt::CaseInsensitive));
        QVERIFY(
            partOf(QStringLiteral("/Sync/empty")).contains(QStringLiteral("Content-Length: 0"), Qt::CaseInsensitive));
        QVERIFY(!partOf(QStringLiteral("/Sync/d/ü b.txt")).isEmpty());
    }

    // Whatever the server answers, each item is reported exactly once, and a failure never as a success.
    void everyItemIsReportedOnce()
    {
        QVERIFY(_f->writeLocal(QStringLiteral("ok.txt"), "1"));
        QVERIFY(_f->writeLocal(QStringLiteral("forgotten.txt"), "2"));
        QVERIFY(_f->writeLocal(QStringLiteral("odd.txt"), "3"));
        // The folder is created only locally. The server has no parent for the file and refuses it
        // with 412, checked below.
        QVERIFY(_f->writeLocal(QStringLiteral("nofolder/x.txt"), "4"));
        QVERIFY(_f->writeLocal(QStringLiteral("gone.txt"), "5"));
        // Two different gaps in an otherwise good reply: forgotten.txt gets no result at all,
        // while odd.txt gets a result with a message but no "error" key, which fileResult() reads
        // as not stored.
        QVERIFY(
            _server.setConfig({ { QStringLiteral("bulk_omit"), QJsonArray { QStringLiteral("/Sync/forgotten.txt") } },
                { QStringLiteral("bulk_results"),
                    QJsonObject { { QStringLiteral("/Sync/odd.txt"),
                        QJsonObject { { QStringLiteral("message"), QStringLiteral("no verdict") } } } } } }));
        // Built before the file is removed, because item() needs its size and time; the job then
        // meets a file that has vanished.
        auto gone = item(QStringLiteral("gone.txt"));
        QVERIFY(_f->removeLocal(QStringLiteral("gone.txt")));

        const auto outcome = run({ item(QStringLiteral("ok.txt")), item(QStringLiteral("forgotten.txt")),
            item(QStringLiteral("odd.txt")), item(QStringLiteral("nofolder/x.txt")), gone });
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.finishedSignals, 1);
        // One item ends in SoftError and three in NormalError; the job as a whole reports
        // NormalError.
        QCOMPARE(outcome.status, SyncFileItem::NormalError);
        auto reported = outcome.reported;
        reported.sort();
        QCOMPARE(reported,
            QStringList({ QStringLiteral("forgotten.txt"), QStringLiteral("gone.txt"), QStringLiteral("nofolder/x.txt"),
                QStringLiteral("odd.txt"), QStringLiteral("ok.txt") }));
        QCOMPARE(outcome.items.value(QStringLiteral("ok.txt"))->_status, SyncFileItem::Success);
        const auto forgotten = outcome.items.value(QStringLiteral("forgotten.txt"));
        QCOMPARE(forgotten->_status, SyncFileItem::NormalError);
        QVERIFY(!forgotten->_errorString.isEmpty());
        const auto odd = outcome.items.value(QStringLiteral("odd.txt"));
        QCOMPARE(odd->_status, SyncFileItem::NormalError);
        QCOMPARE(odd->_errorString, QStringLiteral("no verdict"));
        const auto refused = outcome.items.value(QStringLiteral("nofolder/x.txt"));
        QCOMPARE(refused->_status, SyncFileItem::NormalError);
        QCOMPARE(refused->_httpResultCode, 412);
        // The refusal is also counted in the journal's upload entry for this path.
        QCOMPARE(_f->journal().getUploadInfo(QStringLiteral("nofolder/x.txt"))._errorCount, 1);
        QCOMPARE(outcome.items.value(QStringLiteral("gone.txt"))->_status, SyncFileItem::SoftError);
        // the failed ones are neither in the journal nor on the server
        for (const auto &path : { QStringLiteral("forgotten.txt"), QStringLiteral("odd.txt") }) {
            SyncJournalFileRecord record;
            // The call succeeds even when there is no record; absence shows in isValid().
            QVERIFY(_f->journal().getFileRecord(path, &record));
            QVERIFY2(!record.isValid(), qPrintable(path));
        }
        // The four failures are listed, including the soft error of the vanished file, but not
        // ok.txt.
        QCOMPARE(outcome.bulkBlackList,
            (QSet<QString> { QStringLiteral("forgotten.txt"), QStringLiteral("odd.txt"),
                QStringLiteral("nofolder/x.txt"), QStringLiteral("gone.txt") }));
        QVERIFY(outcome.anotherSyncNeeded);
    }

    // A reply that is no result document after a failed request: every file of it fails with the network error.
    void brokenReplyFailsEveryFileOfTheRequest()
    {
        QVERIFY(_f->writeLocal(QStringLiteral("a.txt"), "1"));
        QVERIFY(_f->writeLocal(QStringLiteral("b.txt"), "2"));
        QVERIFY(_server.addFault(
            { { QStringLiteral("method"), QStringLiteral("POST") }, { QStringLiteral("path"), QStringLiteral("/bulk") },
                { QStringLiteral("status"), 500 }, { QStringLiteral("body"), QStringLiteral("<html>oops</html>") } }));

        const auto outcome = run({ item(QStringLiteral("a.txt")), item(QStringLiteral("b.txt")) });
        QCOMPARE(outcome.finishedSignals, 1);
        // Two reports for two items, although the reply names neither file.
        QCOMPARE(outcome.reported.size(), 2);
        for (const auto &path : outcome.reported) {
            QCOMPARE(outcome.items.value(path)->_status, SyncFileItem::NormalError);
            QVERIFY(outcome.items.value(path)->_errorString.startsWith(QStringLiteral("Network error: ")));
        }
    }

    // Many small files go in several requests of a bounded number of files; none is sent twice.
    void batchesAreBounded()
    {
        std::deque<SyncFileItemPtr> items;
        // Seven files more than two full batches, so three requests are expected below.
        const int count = BulkPropagatorJob::maxFilesPerBatch * 2 + 7;
        for (int i = 0; i < count; ++i) {
            // Pads to three digits, so 7 becomes f007.txt.
            const QString path = QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
            QVERIFY(_f->writeLocal(path, QByteArray::number(i)));
            items.push_back(item(path));
        }
        QVERIFY(_server.clearRequests());

        const auto outcome = run(items);
        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.reported.size(), count);
        // As many distinct paths as reports means that no file was reported twice.
        QCOMPARE(QSet<QString>(outcome.reported.cbegin(), outcome.reported.cend()).size(), count);
        QCOMPARE(postCount(), 3);
        // Parts summed over the three requests; a file sent again in a later batch would raise the
        // number above count.
        QCOMPARE(loggedPartHeaders().size(), count);
        for (const auto &reported : outcome.items) {
            QCOMPARE(reported->_status, SyncFileItem::Success);
        }
    }

    // A file changed during its bulk upload in a way that keeps its size and time (written over in place with its
    // time put back): while its part is read, the request ends and nothing of it is stored; once the server has the
    // whole body, the server keeps the version that was read, and the journal's record keeps the server's version
    // without vouching for the file on the disk. Either way the file says "Local file changed during sync." and the
    // next upload takes what is on the disk; a file beside it in the same request is stored as usual.
    void fileChangedKeepingSizeAndTime_data()
    {
        QTest::addColumn<bool>("bodyComplete");
        QTest::newRow("while its part is read") << false;
        QTest::newRow("once the server has the body") << true;
    }

    void fileChangedKeepingSizeAndTime()
    {
        QFETCH(bool, bodyComplete);
        // 100 << 20 is 104857600 bytes, well above the 24 << 20 = 25165824 bytes of big.bin, so
        // the file stays below the chunk size.
        _f->options().setMaxChunkSize(100LL << 20);
        constexpr int size = 24 << 20;
        const QByteArray before(size, 'b');
        QByteArray after = before;
        // Replaces the second half by as many other bytes: the size stays the same and the content
        // differs from offset 12582912 on.
        after.replace(size / 2, size / 2, QByteArray(size / 2, 'N'));
        QVERIFY(_f->writeLocal(QStringLiteral("big.bin"), before));
        std::deque<SyncFileItemPtr> items { item(QStringLiteral("big.bin")) };
        // Added only where the request runs to its end; in the other case the request is broken
        // off, so a neighbour could not be stored by it.
        if (bodyComplete) {
            QVERIFY(_f->writeLocal(QStringLiteral("beside.txt"), "beside"));
            items.push_back(item(QStringLiteral("beside.txt")));
        }
        QJsonObject rule { { QStringLiteral("method"), QStringLiteral("POST") },
            { QStringLiteral("path"), QStringLiteral("/bulk") },
            { QStringLiteral("action"), QStringLiteral("delay") } };
        // Keeps the request open long enough for the change. The slow case limits the body rate to
        // 262144, a 96th of the file's size. The other delays by 120000 ms, twice what run()
        // waits, so the job finishes in time only because the watcher lifts the fault.
        rule.insert(bodyComplete ? QStringLiteral("delay_ms") : QStringLiteral("body_rate"),
            bodyComplete ? 120000 : 256 * 1024);
        QVERIFY(_server.addFault(rule));
        QVERIFY(_server.clearRequests());

        const QString path = _f->localPath(QStringLiteral("big.bin"));
        // Stays false if the watcher never saw the request or the write failed; the check after
        // the run keeps the test from passing without a change.
        bool changed = false;
        QTimer watch;
        watch.setInterval(5);
        // Fires from the event loop that run() spins while waiting. The captured locals outlive
        // run(), so the references stay valid.
        connect(&watch, &QTimer::timeout, this, [&] {
            const auto requests = _server.requests();
            // A logged POST is enough for the slow case, whose body is still being read. For the
            // other, the logged body size must be above zero, which shows that the server has
            // received the body.
            const bool underWay = std::any_of(requests.begin(), requests.end(), [&](const QJsonValue &value) {
                const auto request = value.toObject();
                return request.value(QStringLiteral("method")).toString() == QLatin1String("POST")
                    && (!bodyComplete || request.value(QStringLiteral("body_size")).toInteger() > 0);
            });
            if (!underWay) {
                return;
            }
            // Stopped first, so the change is made just once.
            watch.stop();
            QFile file(path);
            // ReadWrite does not truncate, so the first half stays and the size never changes; the
            // write must cover the full 12582912 bytes.
            changed
                = file.open(QIODevice::ReadWrite) && file.seek(size / 2) && file.write(after.mid(size / 2)) == size / 2;
            // Closed before the time is put back, because a flush on closing would set a new
            // modification time.
            file.close();
            changed = changed && FileSystem::setModTime(path, SyncFixture::defaultMtime);
            // Lifted only after the changed file is in place, so the request cannot finish with
            // the old file still on the disk.
            _server.clearFaults();
        });
        watch.start();
        const auto outcome = run(items);
        watch.stop();
        QVERIFY(outcome.finished);
        QVERIFY(changed);
        const auto big = outcome.items.value(QStringLiteral("big.bin"));
        // value() gives a null pointer for a path that was never reported, and the next lines
        // dereference it.
        QVERIFY(big);
        QCOMPARE(big->_status, SyncFileItem::SoftError);
        QCOMPARE(big->_errorString, QStringLiteral("Local file changed during sync."));
        QVERIFY(outcome.anotherSyncNeeded);
        const auto stored = _server.request("GET", _f->remoteUrl(QStringLiteral("big.bin")));
        SyncJournalFileRecord record;
        QVERIFY(_f->journal().getFileRecord(QStringLiteral("big.bin"), &record));
        if (bodyComplete) {
            QCOMPARE(stored.status, 200);
            QVERIFY(stored.body == before);
            QVERIFY(record.isValid());
            // Asked with the same size and time as the file on the disk; it must still answer no,
            // or the changed content would count as already synced.
            QVERIFY2(!localFileUnchanged(size, SyncFixture::defaultMtime, record, _f->localPath(QStringLiteral("big.bin"))),
                "the journal vouches for a file the server does not have");
            QCOMPARE(outcome.items.value(QStringLiteral("beside.txt"))->_status, SyncFileItem::Success);
            QCOMPARE(_server.request("GET", _f->remoteUrl(QStringLiteral("beside.txt"))).body, QByteArray("beside"));
        } else {
            QCOMPARE(stored.status, 404);
            QVERIFY(!record.isValid());
        }

        auto again = item(QStringLiteral("big.bin"));
        // The first request stored a version, so this upload is an overwrite and names that
        // version by its etag. In the slow case nothing was stored and the item stays new.
        if (bodyComplete) {
            again->_instruction = ROdidEnums::RODID_INSTRUCTION_SYNC;
            again->_etag = record._etag;
        }
        const auto next = run({ again });
        QCOMPARE(next.items.value(QStringLiteral("big.bin"))->_status, SyncFileItem::Success);
        QVERIFY(_server.request("GET", _f->remoteUrl(QStringLiteral("big.bin"))).body == after);
    }

    // How one file's result object reads.
    void fileResult_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<QByteArray>("fileId");
        // The etag arrives with quotes inside the JSON string and is expected without them.
        QTest::newRow("error false") << QByteArray("{\"error\": false, \"etag\": \"\\\"e1\\\"\", \"fileid\": \"7\"}")
                                     << true << QByteArray("e1") << QByteArray("7");
        // Only a real true counts as an error, so the text "yes" does not. The weak prefix W/ goes
        // away together with the quotes, and the key is found as "ETag" too.
        QTest::newRow("error of another type counts as stored")
            << QByteArray("{\"error\": \"yes\", \"ETag\": \"W/\\\"e2\\\"\"}") << true << QByteArray("e2")
            << QByteArray();
        // The etag is read even when the file was not stored.
        QTest::newRow("error true") << QByteArray("{\"error\": true, \"etag\": \"e3\"}") << false << QByteArray("e3")
                                    << QByteArray();
        QTest::newRow("no error key is a failure")
            << QByteArray("{\"etag\": \"e4\"}") << false << QByteArray("e4") << QByteArray();
        // Three traps in one object: KQ-ETag wins over etag, and KQ-FileID is ignored, leaving the
        // file id empty.
        QTest::newRow("KQ-ETag preferred, KQ-FileID is not the file id")
            << QByteArray("{\"error\": false, \"KQ-ETag\": \"k\", \"etag\": \"e\", \"KQ-FileID\": \"9\"}") << true
            << QByteArray("k") << QByteArray();
    }

    void fileResult()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, stored);
        QFETCH(QByteArray, etag);
        QFETCH(QByteArray, fileId);
        const auto result = BulkPropagatorJob::fileResult(QJsonDocument::fromJson(json).object());
        QCOMPARE(result.stored, stored);
        QCOMPARE(result.etag, etag);
        QCOMPARE(result.fileId, fileId);
        // An array at the top level is valid JSON but no result document, so it reads as empty
        // just like unparsable text.
        QVERIFY(BulkPropagatorJob::parseReply("[1, 2]").isEmpty());
        QVERIFY(BulkPropagatorJob::parseReply("not json").isEmpty());
    }
};

// Provides a QCoreApplication, whose event loop the waits and timers above need. The moc include
// has to follow because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestBulkUpload)
#include "testbulkupload.moc"
