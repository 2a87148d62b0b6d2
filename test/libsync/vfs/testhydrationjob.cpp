// The hydration job: a download from the test server streamed into the request's local data socket, the
// cancellation socket, and the journal record the job leaves behind when it is finalized.

#include "filesystem.h"
#include "hydrationjob.h"
#include "syncjournaldb.h"

#include "cfapifixture.h"
#include "davjobtestutils.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

using CfApiTest::pattern;

// The reading side of one request, as the operating system's request handler is.
struct Client
{
    // Tests declare the Client after the QObject that owns the job, so both sockets are destroyed
    // before the job is.
    QLocalSocket data;
    QLocalSocket cancellation;
    // Grows with each readyRead, so it may hold only part of the contents until the data socket
    // has disconnected.
    QByteArray received;
    QByteArray cancellationNotice;

    // Returns false as soon as one socket fails to connect within 30 seconds. The job's servers
    // must already be listening, so start() comes first.
    bool connect(const QString &socketDir, const QString &requestId)
    {
        // The handlers are attached before either socket connects, so bytes that arrive right
        // after the connection are not missed. Each socket is the context of its own connection,
        // which ends with it.
        QObject::connect(&data, &QLocalSocket::readyRead, &data, [this] { received += data.readAll(); });
        QObject::connect(&cancellation, &QLocalSocket::readyRead, &cancellation,
            [this] { cancellationNotice += cancellation.readAll(); });
        data.connectToServer(HydrationJob::dataServerName(socketDir, requestId));
        if (!data.waitForConnected(30000)) {
            return false;
        }
        cancellation.connectToServer(HydrationJob::cancellationServerName(socketDir, requestId));
        return cancellation.waitForConnected(30000);
    }
};

} // namespace

// Of the cloud-files scene only the server and the fixture: the job needs no mounted sync root.
class TestHydrationJob : public CfApiTest::Scene
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _sockets;

    // A dehydrated file in the journal: a virtual-file row of the given size.
    void recordVirtualFile(const QString &path, qint64 size)
    {
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = ROdidEnums::ItemTypeVirtualFile;
        // The size comes from the caller and not from the server, which lets a test record 900 for
        // a remote file of 1000 bytes.
        record._fileSize = size;
        record._modtime = SyncFixture::defaultMtime;
        // The download test expects this same etag after finalize(), as proof that the rest of the
        // row survives the change of type.
        record._etag = "etag";
        record._fileId = "1";
        QVERIFY(_fixture->journal().setFileRecord(record));
    }

    // Starts the job, and connects a client to its request as the operating system's handler does.
    void startWithClient(HydrationJob *job, Client &client)
    {
        // start() opens the two servers before it returns, so the client can connect straight
        // away. The id has to be the one makeJob() sets, because the server names are built from
        // it.
        job->start();
        QVERIFY(client.connect(_sockets->path(), u"1a2b"_s));
    }

    // The journal still holds the file as a virtual one.
    void verifyStillVirtual(const QString &path)
    {
        SyncJournalFileRecord record;
        QVERIFY(_fixture->journal().getFileRecord(path, &record));
        QCOMPARE(record._type, ROdidEnums::ItemTypeVirtualFile);
    }

    // The virtual file "f.bin" of 1000 bytes, whose download the server starts but never answers.
    void silentVirtualFile()
    {
        QVERIFY(_fixture->putRemote(u"f.bin"_s, pattern(1000)));
        recordVirtualFile(u"f.bin"_s, 1000);
        // With no reply the job can end neither as a success nor as an error, so the test decides
        // how it stops: by cancel() or by the inactivity limit.
        QVERIFY(_server->addFault(
            QJsonObject { { u"method"_s, u"GET"_s }, { u"path"_s, u"/f\\.bin$"_s }, { u"action"_s, u"silent"_s } }));
    }

    // Returns a configured job that is not started yet, so a test can still set encryption or an
    // inactivity limit. The parent owns it, and a test's local QObject deletes it when the
    // function returns.
    HydrationJob *makeJob(const QString &path, qint64 size, QObject *parent)
    {
        auto *job = new HydrationJob(parent);
        job->setAccount(_fixture->account());
        job->setRemoteRootPath(_fixture->remoteRoot());
        job->setLocalRootPath(_fixture->localRoot());
        job->setJournal(&_fixture->journal());
        job->setRequestId(u"1a2b"_s);
        job->setRelativePath(path);
        job->setFileSize(size);
        job->setSocketDirectory(_sockets->path());
        return job;
    }

private slots:
    void initTestCase() { CHECKED(startServer()); }

    // Runs before every data row too. The fresh socket folder matters because all jobs here use
    // the same request id, and the names of two rows would otherwise meet in one folder.
    void init()
    {
        CHECKED(newFixture());
        _sockets = std::make_unique<QTemporaryDir>();
        QVERIFY(_sockets->isValid());
    }

    void cleanup()
    {
        // The jobs are gone by now, since their owner was a local of the test function.
        _sockets.reset();
        dropScene();
    }

    // "/Photos/" is stored as "Photos/", but "/" stays "/": the root is never reduced to an empty
    // path.
    void remoteRootPathLosesOneLeadingSlash_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::newRow("folder") << u"/Photos/"_s << u"Photos/"_s;
        QTest::newRow("root") << u"/"_s << u"/"_s;
        QTest::newRow("none") << u"Photos/"_s << u"Photos/"_s;
    }
    void remoteRootPathLosesOneLeadingSlash()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        HydrationJob job;
        job.setRemoteRootPath(given);
        QCOMPARE(job.remoteRootPath(), stored);
    }

    void downloadStreamsTheServerContent_data()
    {
        // A size of 0 has to end as a success with nothing received, unlike the 204 answer for a
        // file recorded with 1000 bytes, which is an error.
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("small") << 100;
        QTest::newRow("multiple of the block size") << 8192;
        QTest::newRow("large") << 300000;
    }
    void downloadStreamsTheServerContent()
    {
        QFETCH(int, size);
        const QByteArray content = pattern(size);
        QVERIFY(_fixture->mkRemoteDir(u"dir"_s));
        QVERIFY(_fixture->putRemote(u"dir/f.bin"_s, content));
        recordVirtualFile(u"dir/f.bin"_s, size);
        // the handler writes the bytes into the placeholder; here the test does
        QVERIFY(_fixture->mkLocalDir(u"dir"_s));

        QObject owner;
        auto *job = makeJob(u"dir/f.bin"_s, size, &owner);
        QSignalSpy finished(job, &HydrationJob::finished);
        job->start();
        // start() returns with the job still open, because no client has connected to take the
        // data.
        QCOMPARE(finished.count(), 0);

        Client client;
        QVERIFY(client.connect(_sockets->path(), u"1a2b"_s));
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().value<HydrationJob *>(), job);
        // The finished signal can come before the last bytes reach the client. The test waits for
        // the disconnect and then drains what is still buffered, so the comparison sees the whole
        // stream.
        QTRY_VERIFY_WITH_TIMEOUT(client.data.state() == QLocalSocket::UnconnectedState, 30000);
        client.received += client.data.readAll();
        QCOMPARE(job->status(), HydrationJob::Success);
        QVERIFY2(job->errorText().isEmpty(), qPrintable(job->errorText()));
        QCOMPARE(client.received.size(), content.size());
        QCOMPARE(client.received, content);
        QVERIFY(client.cancellationNotice.isEmpty());

        QVERIFY(_fixture->writeLocal(u"dir/f.bin"_s, client.received));
        // finalize() turns the virtual row into an ordinary file row. Size, etag and modification
        // time still have the values recordVirtualFile() stored.
        job->finalize(nullptr);
        SyncJournalFileRecord record;
        QVERIFY(_fixture->journal().getFileRecord(u"dir/f.bin"_s, &record));
        QCOMPARE(record._type, ROdidEnums::ItemTypeFile);
        QCOMPARE(record._fileSize, qint64(size));
        QCOMPARE(record._etag, QByteArray("etag"));
        QCOMPARE(record._modtime, SyncFixture::defaultMtime);
    }

    // Whatever the server answers besides the file, nothing of it reaches the client as contents and the journal
    // keeps the file virtual.
    void aFailedDownloadIsAnError_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<qint64>("recordedSize");
        // An empty object means that no fault is installed; those rows fail on the size alone.
        const QJsonObject none;
        QTest::newRow("not found") << DavJobTest::statusRule(u"GET"_s, u"/f\\.bin$"_s, 404, "<html>no such file</html>")
                                   << qint64(1000);
        QTest::newRow("server error") << DavJobTest::statusRule(
            u"GET"_s, u"/f\\.bin$"_s, 500, "<html>internal error</html>")
                                      << qint64(1000);
        // A 2xx status is not enough: 203 carries a body that is not the file, and it must fail
        // just as 404 and 500 do.
        QTest::newRow("unexpected success status")
            << DavJobTest::statusRule(u"GET"_s, u"/f\\.bin$"_s, 203, "<html>proxy page</html>") << qint64(1000);
        QTest::newRow("no content for a non-empty file")
            << DavJobTest::statusRule(u"GET"_s, u"/f\\.bin$"_s, 204, "") << qint64(1000);
        QTest::newRow("body cut short, every continuation too") << QJsonObject { { u"method"_s, u"GET"_s },
            { u"path"_s, u"/f\\.bin$"_s }, { u"count"_s, -1 }, { u"action"_s, u"truncate"_s },
            { u"truncate_after"_s, 0 } } << qint64(1000);
        // The server holds 1000 bytes in both size rows, so a record of 900 is too small and one
        // of 1100 too large.
        QTest::newRow("server file larger than recorded") << none << qint64(900);
        QTest::newRow("server file smaller than recorded") << none << qint64(1100);
    }
    void aFailedDownloadIsAnError()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(qint64, recordedSize);
        QVERIFY(_fixture->putRemote(u"f.bin"_s, pattern(1000)));
        recordVirtualFile(u"f.bin"_s, recordedSize);
        if (!fault.isEmpty()) {
            QVERIFY(_server->addFault(fault));
        }

        QObject owner;
        auto *job = makeJob(u"f.bin"_s, recordedSize, &owner);
        QSignalSpy finished(job, &HydrationJob::finished);
        Client client;
        CHECKED(startWithClient(job, client));
        QVERIFY(finished.wait(30000));
        QCOMPARE(job->status(), HydrationJob::Error);
        QVERIFY(!job->errorText().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(client.data.state() == QLocalSocket::UnconnectedState, 30000);
        // Only the error page is ruled out, not all data: with a wrong size or a cut body, real
        // file bytes may have been sent before the failure showed.
        QVERIFY(!client.received.contains("<html>"));

        job->finalize(nullptr);
        CHECKED(verifyStillVirtual(u"f.bin"_s));
        // Counted after finalize(), so it also shows that finalizing does not emit the signal a
        // second time.
        QCOMPARE(finished.count(), 1);
    }

    // A file of an encrypted folder needs the folder's keys, found through the encrypted top folder that the
    // journal records above it; without it nothing is asked of the server and the request fails.
    void anEncryptedFileOutsideAKnownEncryptedFolderIsAnError()
    {
        // The folder exists on the server, but the journal gets no row for it, so the search for
        // an encrypted top folder finds nothing.
        QVERIFY(_fixture->mkRemoteDir(u"enc"_s));
        QVERIFY(_fixture->putRemote(u"enc/0f3a9c"_s, pattern(1016)));
        recordVirtualFile(u"enc/secret.bin"_s, 1000);

        QObject owner;
        auto *job = makeJob(u"enc/secret.bin"_s, 1000, &owner);
        job->setIsEncrypted(true);
        job->setMangledName(u"enc/0f3a9c"_s);
        // Taken after the set-up, so that requests made while preparing the remote files do not
        // count against the job.
        const int requestsBefore = DavJobTest::requestsTo(*_server).size();
        QSignalSpy finished(job, &HydrationJob::finished);
        Client client;
        CHECKED(startWithClient(job, client));
        QVERIFY(finished.wait(30000));
        QCOMPARE(job->status(), HydrationJob::Error);
        QCOMPARE(DavJobTest::requestsTo(*_server).size(), requestsBefore);
        QTRY_VERIFY_WITH_TIMEOUT(client.data.state() == QLocalSocket::UnconnectedState, 30000);
        QVERIFY(client.received.isEmpty());

        job->finalize(nullptr);
        CHECKED(verifyStillVirtual(u"enc/secret.bin"_s));
        QCOMPARE(finished.count(), 1);
    }

    void cancellationNotifiesTheClientAndFinishesOnce()
    {
        CHECKED(silentVirtualFile());

        QObject owner;
        auto *job = makeJob(u"f.bin"_s, 1000, &owner);
        QSignalSpy finished(job, &HydrationJob::finished);
        Client client;
        CHECKED(startWithClient(job, client));
        // Waits until the GET has reached the server; otherwise cancel() could run before there is
        // a download to abort.
        QTRY_VERIFY_WITH_TIMEOUT(!DavJobTest::requestsTo(*_server, u"f.bin"_s).isEmpty(), 30000);

        job->cancel();
        // cancel() emits the signal before it returns, so no event loop is needed here. The notice
        // to the client travels through a socket and has to be waited for.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(job->status(), HydrationJob::Cancelled);
        QTRY_COMPARE_WITH_TIMEOUT(client.cancellationNotice, QByteArray("cancelled"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(client.data.state() == QLocalSocket::UnconnectedState, 30000);
        QVERIFY(client.received.isEmpty());
        // the aborted download does not finish the job again

        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 1);
        // A cancelled job is not a failed one: it leaves no error text.
        QVERIFY(job->errorText().isEmpty());

        // a partly written file goes; the record stays virtual
        QVERIFY(_fixture->writeLocal(u"f.bin"_s, "partial"));
        job->finalize(nullptr);
        QVERIFY(!QFile::exists(_fixture->localPath(u"f.bin"_s)));
        verifyStillVirtual(u"f.bin"_s);
    }

    void aStalledDownloadIsCancelledAfterTheLimit()
    {
        CHECKED(silentVirtualFile());

        QObject owner;
        auto *job = makeJob(u"f.bin"_s, 1000, &owner);
        // Must be set before start() and run out well within the 30000 ms that the spy waits.
        job->setInactivityTimeout(300);
        QSignalSpy finished(job, &HydrationJob::finished);
        Client client;
        CHECKED(startWithClient(job, client));
        QVERIFY(finished.wait(30000));
        QCOMPARE(job->status(), HydrationJob::Cancelled);
        QTRY_COMPARE_WITH_TIMEOUT(client.cancellationNotice, QByteArray("cancelled"), 30000);
    }

    void aClientThatNeverConnectsIsGivenUp()
    {
        // No remote file or journal row is needed, since the job gives up while it still waits for
        // a client. It ends as cancelled, not as an error.
        QObject owner;
        auto *job = makeJob(u"f.bin"_s, 1000, &owner);
        job->setInactivityTimeout(200);
        QSignalSpy finished(job, &HydrationJob::finished);
        job->start();
        QVERIFY(finished.wait(30000));
        QCOMPARE(job->status(), HydrationJob::Cancelled);
    }

    void serversListenOnlyInsideTheSocketFolder()
    {
        QObject owner;
        auto *job = makeJob(u"f.bin"_s, 1000, &owner);
        job->start();
        const QString data = HydrationJob::dataServerName(_sockets->path(), u"1a2b"_s);
        const QString cancellation = HydrationJob::cancellationServerName(_sockets->path(), u"1a2b"_s);
        QCOMPARE(data, _sockets->path() + u"/1a2b"_s);
        QCOMPARE(cancellation, _sockets->path() + u"/1a2b:cancellation"_s);
        // Both names exist as soon as start() returns, without a turn of the event loop.
        QVERIFY(QFileInfo::exists(data));
        QVERIFY(QFileInfo::exists(cancellation));
        // a second job of the same request cannot take over the names
        auto *second = makeJob(u"g.bin"_s, 1000, &owner);
        // The spy has to exist before start(), because a job that cannot listen reports its error
        // from inside that call.
        QSignalSpy finished(second, &HydrationJob::finished);
        second->start();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(second->status(), HydrationJob::Error);
    }
};

// A QCoreApplication is enough, as the sockets and timers need an event loop but no GUI.
QTEST_GUILESS_MAIN(TestHydrationJob)
#include "testhydrationjob.moc"
