// The clean-up of pending polls before a run, against the test server's asynchronous-operation status documents:
// finished, failed and never-ending operations, lost connections and server errors, with the journal afterwards.

#include "corvelpropagator.h"
#include "httpcredentials.h"
#include "syncfixture.h"
#include "quietaccount.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace Quarn;

namespace {

// Fast enough for a test, and small bounds that a never-ending operation reaches quickly.
PollSchedule testSchedule()
{
    PollSchedule schedule;
    schedule.pollIntervalMs = 10;
    schedule.retryIntervalMs = 10;
    // Several tests rest on this number: a job that never ends is expected to be asked exactly
    // four times, and one whose connection keeps dropping between four and eight times.
    schedule.maxAttempts = 4;
    // Four attempts 10 ms apart end long before this minute is over, so the number of attempts is
    // the bound these tests reach, not the duration.
    schedule.maxDurationMs = 60000;
    return schedule;
}

} // namespace

// Each test stores poll records in the fixture's journal, mostly for jobs scripted on the test
// server, runs one CleanupPollsJob to its end and then compares three things: the signals it sent,
// the requests the server saw and what is left in the journal. The server lives as long as the
// class, while the journal comes with a new fixture for each test function and data row.
class TestCleanupPolls : public QObject
{
    Q_OBJECT

    BrelmontTestServer _server;
    // Built on _server and declared after it, so it is also destroyed before it.
    std::unique_ptr<SyncFixture> _fixture;

    // A server job playing the script; returns its poll path.
    QString serverJob(const QJsonArray &script)
    {
        const auto reply = _server.request("POST", _server.url(QStringLiteral("__control/jobs")),
            QJsonDocument(QJsonObject { { QStringLiteral("user"), QStringLiteral("alice") },
                              { QStringLiteral("script"), script } })
                .toJson(),
            { { "Content-Type", "application/json" } });
        // Qt's JSON getters fall back to defaults, so a reply without a path gives an empty string
        // here.
        return QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("path")).toString();
    }

    // Polls the server saw per job path, in order.
    QStringList pollRequests()
    {
        QStringList paths;
        const auto requests = _server.requests();
        for (const auto &value : requests) {
            const auto path = value.toObject().value(QStringLiteral("path")).toString();
            // Leaves out everything that is not a poll, such as the fixture's own traffic, so that
            // tests can compare exact lists and counts.
            if (path.startsWith(QStringLiteral("/remote.php/dav/jobs/"))) {
                paths << path;
            }
        }
        return paths;
    }

    // Leaves the journal as an upload does that still waits for the server: a poll record, and
    // upload state under the same path. With both present a test can tell whether the clean-up
    // removed only the poll or the resume state as well.
    void addPoll(const QString &path, const QString &pollPath)
    {
        SyncJournalDb::PollInfo info;
        info._path = path;
        info._pollPath = pollPath;
        info._modtime = SyncFixture::defaultMtime;
        // One byte, the length of the "A" that tests write as a.txt.
        info._fileSize = 1;
        _fixture->journal().setPollInfo(info);
        SyncJournalDb::UploadInfo upload;
        upload._valid = true;
        upload._transferid = 77;
        upload._size = 1;
        _fixture->journal().setUploadInfo(path, upload);
    }

    QStringList pendingPolls()
    {
        QStringList paths;
        const auto infos = _fixture->journal().getPollInfos();
        for (const auto &info : infos) {
            paths << info._path;
        }
        // Makes the comparison independent of the order in which the journal returns its rows;
        // expected lists therefore have to be in alphabetical order.
        paths.sort();
        return paths;
    }

    // Counters instead of flags, so that a job reporting twice, or both finishing and aborting, is
    // noticed. The error and category are filled in by aborted only.
    struct Outcome
    {
        int finished = 0;
        int aborted = 0;
        QString error;
        ErrorCategory category = ErrorCategory::NoError;
    };

    Outcome runCleanup(const AccountPtr &account)
    {
        auto *job = new CleanupPollsJob(
            account, &_fixture->journal(), _fixture->localRoot(), _fixture->options()._vfs, nullptr);
        job->setPollSchedule(testSchedule());
        Outcome outcome;
        // Connected before start(), because the job may end and be deleted within that call. After
        // start() the job pointer must not be used; only this spy tells whether the job still
        // exists.
        QSignalSpy destroyed(job, &QObject::destroyed);
        // Both lambdas write into the local outcome by reference. Waiting for the job's
        // destruction instead of its first report also lets a second report be counted.
        connect(job, &CleanupPollsJob::finished, this, [&outcome] { ++outcome.finished; });
        connect(job, &CleanupPollsJob::aborted, this, [&outcome](const QString &error, ErrorCategory category) {
            ++outcome.aborted;
            outcome.error = error;
            outcome.category = category;
        });
        job->start();
        // the job deletes itself once it has reported
        if (destroyed.isEmpty()) {
            // Runs the event loop for at most 20 seconds. If the job has reported nothing by then,
            // both counters are still 0 and the caller's comparisons fail.
            destroyed.wait(20000);
        }
        return outcome;
    }

    // The file id and etag the server gives a path of the sync folder.
    QPair<QByteArray, QByteArray> serverIdentity(const QString &path)
    {
        const auto reply = _server.request("PROPFIND", _fixture->remoteUrl(path),
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:k=\"http://kq.brelmont.org/ns\"><d:prop>"
            "<d:getetag/><k:id/></d:prop></d:propfind>",
            { { "Depth", "0" } });
        const QString body = QString::fromUtf8(reply.body);
        // The quotes around an etag may arrive as plain characters or as the entity, and neither
        // belongs to the captured value: from getetag>&quot;abc&quot;< it takes abc, the unquoted
        // form in which the journal is expected to hold it.
        const auto etag = QRegularExpression(QStringLiteral("getetag>(?:&quot;|\")([^&\"<]+)")).match(body).captured(1);
        // Matches the id whatever namespace prefix the server chose. As with the etag, no match
        // yields an empty string, not an error.
        const auto id = QRegularExpression(QStringLiteral(":id>([^<]+)<")).match(body).captured(1);
        return { id.toUtf8(), etag.toUtf8() };
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_server.start(), qPrintable(_server.errorString())); }

    void init()
    {
        // A new fixture for every test means a new journal, so no poll or upload record carries
        // over. setUp() returns an error text, which the comparison prints if it is not empty.
        _fixture = std::make_unique<SyncFixture>(_server);
        QCOMPARE(_fixture->setUp(), QString());
    }

    // Qt Test calls this after a failed test too, so the fixture goes while the server is still
    // running.
    void cleanup() { _fixture.reset(); }

    void recordsAreHandledOneAfterTheOther()
    {
        QVERIFY(_fixture->writeBoth(QStringLiteral("a.txt"), "A"));
        // Two steps: the first poll is answered with init, the second with finished. That is why
        // this path is expected twice in the request list.
        const QString finished = serverJob(QJsonArray { QStringLiteral("init"),
            QJsonObject { { QStringLiteral("status"), QStringLiteral("finished") },
                { QStringLiteral("file"), QStringLiteral("/Sync/a.txt") } } });
        const QString failed = serverJob(QJsonArray {
            QJsonObject { { QStringLiteral("status"), QStringLiteral("error") }, { QStringLiteral("errorCode"), 500 },
                { QStringLiteral("errorMessage"), QStringLiteral("assembly failed") } } });
        // A script that never reaches an end state. The expected list holds 2 polls for the first
        // job, 1 for the failed one and 4 for this one, 7 in all.
        const QString endless = serverJob(QJsonArray { QStringLiteral("started") });
        addPoll(QStringLiteral("a.txt"), finished);
        addPoll(QStringLiteral("b.txt"), failed);
        addPoll(QStringLiteral("c.txt"), endless);

        const auto outcome = runCleanup(_fixture->account());
        // A failed job and one given up do not abort the run; it still reports finished, and only
        // once.
        QCOMPARE(outcome.finished, 1);
        QCOMPARE(outcome.aborted, 0);

        // one record after the other; the endless one gives up after its attempts
        QCOMPARE(pollRequests(), (QStringList { finished, finished, failed, endless, endless, endless, endless }));
        // Success, failure and giving up all settle a record, so none of the three is left to be
        // asked about again.
        QCOMPARE(pendingPolls(), QStringList());

        // the finished upload is recorded as the server has it, and its resume state is gone
        SyncJournalFileRecord record;
        QVERIFY(_fixture->journal().getFileRecord(QStringLiteral("a.txt"), &record));
        QVERIFY(record.isValid());
        const auto identity = serverIdentity(QStringLiteral("a.txt"));
        // Without this check a reply the expressions did not match would give an empty id, which
        // could equal an empty id in the record.
        QVERIFY(!identity.first.isEmpty());
        QCOMPARE(record._fileId, identity.first);
        QCOMPARE(record._etag, identity.second);
        // The document the server sends carries no time; the expected value is the one addPoll
        // stored in the poll record.
        QCOMPARE(record._modtime, SyncFixture::defaultMtime);
        QCOMPARE(record._type, ROdidEnums::ItemTypeFile);
        // When the upload read the file is not known: a file of the record's size and time has its content
        // compared at the next run, as one saved again in that second would look the same.
        QVERIFY(!record.timeVouchesForContent());
        QVERIFY(!_fixture->journal().getUploadInfo(QStringLiteral("a.txt"))._valid);
        // the others did not succeed: no record, and their upload state stays for the next upload
        for (const auto &path : { "b.txt", "c.txt" }) {
            // The lookup returns true even when there is no record, as true only means that the
            // query worked. Absence shows in isValid(), and because the variable still held the
            // data of a.txt, the call must also have reset it.
            QVERIFY(_fixture->journal().getFileRecord(QString::fromLatin1(path), &record));
            QVERIFY(!record.isValid());
            QVERIFY(_fixture->journal().getUploadInfo(QString::fromLatin1(path))._valid);
        }
    }

    void finishedWithoutEtagIsNotRecorded()
    {
        QVERIFY(_fixture->writeBoth(QStringLiteral("a.txt"), "A"));
        // The answer reports success with a file id but has neither an etag nor a file path. The
        // poll counts as settled, yet nothing is written as a file record, although a.txt exists
        // on both sides.
        addPoll(QStringLiteral("a.txt"),
            serverJob(QJsonArray { QJsonObject { { QStringLiteral("status"), QStringLiteral("finished") },
                { QStringLiteral("fileId"), QStringLiteral("00000042ocinstance") } } }));
        const auto outcome = runCleanup(_fixture->account());
        QCOMPARE(outcome.finished, 1);
        SyncJournalFileRecord record;
        QVERIFY(_fixture->journal().getFileRecord(QStringLiteral("a.txt"), &record));
        QVERIFY(!record.isValid());
        QCOMPARE(pendingPolls(), QStringList());
    }

    void connectionThatKeepsClosingIsBounded()
    {
        addPoll(QStringLiteral("a.txt"), serverJob(QJsonArray { QStringLiteral("init") }));
        // The drop has to apply to every attempt, hence the count of -1; a single dropped
        // connection would only show one retry.
        QVERIFY(_server.addFault(QJsonObject { { QStringLiteral("path"), QStringLiteral("^/remote.php/dav/jobs/") },
            { QStringLiteral("count"), -1 }, { QStringLiteral("action"), QStringLiteral("drop") } }));
        const auto outcome = runCleanup(_fixture->account());
        QCOMPARE(outcome.finished, 1);
        QCOMPARE(outcome.aborted, 0);
        // four attempts, each of which the network layer may resend once on its own
        const auto polls = pollRequests().size();
        QVERIFY2(polls >= 4 && polls <= 8, qPrintable(QString::number(polls)));
        // Dropped connections use up the attempts and then cost the record, whereas a server that
        // cannot be reached at all aborts the run and keeps it.
        QCOMPARE(pendingPolls(), QStringList());
    }

    // The kept column says whether the poll record must survive the run. A 503 or an unreadable
    // body tells nothing about the upload, so the question stays open; 404 and 403 are taken as
    // final.
    void serverAnswersDecideAboutThePollInfo_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("kept");
        QTest::newRow("unavailable: asked again next time") << 503 << QByteArray() << true;
        QTest::newRow("not JSON: asked again next time") << 200 << QByteArray("<html>busy</html>") << true;
        QTest::newRow("gone") << 404 << QByteArray() << false;
        QTest::newRow("forbidden") << 403 << QByteArray() << false;
    }

    void serverAnswersDecideAboutThePollInfo()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, kept);
        // The job itself would report finished at once, so whatever happens to the record comes
        // from the injected answer.
        addPoll(QStringLiteral("a.txt"), serverJob(QJsonArray { QStringLiteral("finished") }));
        QVERIFY(_server.addFault(QJsonObject { { QStringLiteral("path"), QStringLiteral("^/remote.php/dav/jobs/") },
            { QStringLiteral("action"), QStringLiteral("status") }, { QStringLiteral("status"), status },
            { QStringLiteral("body"), QString::fromUtf8(body) } }));
        const auto outcome = runCleanup(_fixture->account());
        QCOMPARE(outcome.finished, 1);
        // None of these answers is retried within the run: even for the two kept rows the next
        // question waits for a later clean-up.
        QCOMPARE(pollRequests().size(), 1);
        QCOMPARE(pendingPolls(), kept ? QStringList { QStringLiteral("a.txt") } : QStringList());
    }

    void unreachableServerAbortsAndKeepsEveryRecord()
    {
        // Made-up paths are enough here, since no request gets as far as a server that would look
        // them up.
        addPoll(QStringLiteral("a.txt"), QStringLiteral("/remote.php/dav/jobs/alice/1"));
        addPoll(QStringLiteral("b.txt"), QStringLiteral("/remote.php/dav/jobs/alice/2"));
        // Listening briefly makes the system hand out a free port. Once closed, nothing listens
        // there, so connecting is refused at once instead of running into a timeout.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const auto port = closed.serverPort();
        closed.close();
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
        account->setCredentials(new QuietCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        account->setDavUser(QStringLiteral("alice"));

        const auto outcome = runCleanup(account);
        // The two signals exclude each other: an aborted run does not report finished as well.
        QCOMPARE(outcome.finished, 0);
        QCOMPARE(outcome.aborted, 1);
        QVERIFY(!outcome.error.isEmpty());
        QCOMPARE(outcome.category, ErrorCategory::GenericError);
        // The first failed connection ends the run, and neither the record it concerned nor the
        // one after it is lost.
        QCOMPARE(pendingPolls(), (QStringList { QStringLiteral("a.txt"), QStringLiteral("b.txt") }));
    }

    // Resolved as a relative URL, a path starting with two slashes would name elsewhere.invalid as
    // the host. The test expects the whole text to be kept as a path below the account's URL.
    void pollGoesToTheAccountHostOnly()
    {
        // the server names a path; whatever it looks like, the request stays on the account's host
        addPoll(QStringLiteral("a.txt"), QStringLiteral("//elsewhere.invalid/remote.php/dav/jobs/alice/1"));
        const auto outcome = runCleanup(_fixture->account());
        QCOMPARE(outcome.aborted, 0);
        QCOMPARE(outcome.finished, 1);
        QStringList gets;
        const auto requests = _server.requests();
        for (const auto &value : requests) {
            // Filters by method because this path does not begin with the jobs prefix that
            // pollRequests() looks for.
            if (value.toObject().value(QStringLiteral("method")).toString() == QStringLiteral("GET")) {
                gets << value.toObject().value(QStringLiteral("path")).toString();
            }
        }
        QCOMPARE(gets.size(), 1);
        // Only the end is compared, which leaves open what the account's URL puts in front and how
        // many slashes join the two.
        QVERIFY2(gets.first().endsWith(QStringLiteral("/elsewhere.invalid/remote.php/dav/jobs/alice/1")),
            qPrintable(gets.first()));
        QCOMPARE(pendingPolls(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestCleanupPolls)
#include "testcleanuppolls.moc"
