// Network jobs against the test server: request stamping, credentials, redirects, resends, time-outs,
// error texts and the request trace.

#include "abstractnetworkjob.h"
#include "accessmanager.h"
#include "account.h"
#include "getfilejob.h"
#include "httpcredentials.h"
#include "httplogger.h"
#include "iconjob.h"
#include "jsonapijob.h"
#include "lscoljob.h"
#include "networkjobs.h"
#include "propagateupload.h"
#include "requestetagjob.h"
#include "utility.h"

#include "brelmonttestserver.h"
#include "davjobtestutils.h"
#include "quietaccount.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <limits>
#include <memory>

using namespace Quarn;
using DavJobTest::header;
using DavJobTest::requestsTo;

namespace {
// Runs single network jobs against local test servers and checks both what the job reported and
// what the server's request log says arrived. A test makes a RecordingJob with newJob(), which
// also makes the Outcome they share, sets the job's public fields, and passes it to run(), which
// starts it and spins the event loop until finished() has filled the Outcome. The Outcome is held
// by shared pointers because the test reads it after the job has ended. Server rules added before
// the send shape the answers, and init() resets both servers before each test. Icon jobs and the
// kinds in startOfKind() have outcome structs of their own.
struct Outcome
{
    // Set as the last step of finished(), so a waiter that sees it true finds the other fields
    // filled in. It stays false when the wait ran out first.
    bool done = false;
    // Stays 0 when no HTTP answer came, as for a refused connection: the attribute is then unset
    // and converts to 0.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QString errorString;
    // Filled only when the job's parseBody is set, and empty otherwise.
    QString errorStringParsingBody;
    QByteArray requestId;
    bool timedOut = false;
    // The counts the redirected signal passed, in order. They start at 0, so one followed redirect
    // gives { 0 }, and a redirect the job refuses leaves the list empty.
    QList<int> redirectCounts;
    // How often the job signalled networkError. Attempts the job repeats by itself do not show
    // here: a request that fails for good after resends still counts 1.
    int networkErrors = 0;
    // The last request as it went out: its authorization and whether it was told to go without credentials.
    QByteArray sentAuthorization;
    // Read from the DontAddCredentialsAttribute of the last request. Together with an empty
    // sentAuthorization it shows that the header was left out on purpose, even when the target
    // never logged the request.
    bool sentWithoutCredentials = false;
};

// Sends one request with a body given as bytes or as a device and records what finished() saw.
class RecordingJob : public AbstractNetworkJob
{
public:
    // The path given to the base class is empty because start() sends to the full url. Both
    // connections use the job itself as context, so they end with it, while the Outcome lives on
    // in the test's pointer.
    RecordingJob(const AccountPtr &account, std::shared_ptr<Outcome> outcome)
        : AbstractNetworkJob(account, QString())
        , _outcome(std::move(outcome))
    {
        connect(this, &AbstractNetworkJob::redirected, this,
            [this](QNetworkReply *, const QUrl &, int count) { _outcome->redirectCounts << count; });
        connect(this, &AbstractNetworkJob::networkError, this, [this] { ++_outcome->networkErrors; });
    }

    // This field and the ones below are set between construction and start(). start() reads them
    // once, so changing them later has no effect on the request under way.
    QByteArray verb;
    QUrl url;
    QNetworkRequest request;
    QByteArray bytes;
    QIODevice *device = nullptr;
    // Selects the sendRequest() overload in start(). It is a flag of its own, so the choice does
    // not hang on whether device is null.
    bool useDevice = false;
    bool parseBody = false;

    // The body: read from a buffer (asDevice), or given as bytes.
    void setBody(const QByteArray &data, bool asDevice)
    {
        // The buffer is opened for reading here because a QIODevice that is not open yields no
        // bytes. Both forms carry the same data, so a test can run one body through both ways of
        // sending and compare what arrived.
        if (asDevice) {
            auto buffer = new QBuffer;
            buffer->setData(data);
            buffer->open(QIODevice::ReadOnly);
            device = buffer;
            useDevice = true;
        } else {
            bytes = data;
        }
    }

    // Sends first and then calls the base class's start(). A body given as a device and one given
    // as bytes take different overloads, and the resend and redirect tests need both, since a
    // device has to be rewound before it can go out a second time.
    void start() override
    {
        if (useDevice) {
            sendRequest(verb, url, request, device);
        } else {
            sendRequest(verb, url, request, bytes);
        }
        AbstractNetworkJob::start();
    }

protected:
    // Copies what the tests need out of the reply while the reply still exists. Nothing here
    // judges the result, so failed and successful requests are recorded alike and the test
    // compares the fields afterwards.
    bool finished() override
    {
        // For a followed redirect this is the status of the final answer. For a redirect that was
        // refused or stopped it is the 3xx itself.
        _outcome->status = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        _outcome->error = reply()->error();
        _outcome->errorString = errorString();
        _outcome->requestId = requestId();
        _outcome->timedOut = timedOut();
        // Taken from the reply's own request, which after a redirect is the redirected one. That
        // is how a test can see what would have gone to a target that could not answer, such as
        // https on a plain http port.
        _outcome->sentAuthorization = reply()->request().rawHeader("Authorization");
        _outcome->sentWithoutCredentials
            = reply()->request().attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool();
        // A reply is a sequential device whose bytes can be read once. errorStringParsingBody()
        // therefore hands the body back through its argument, and readAll() is used only on the
        // other branch. Reading in both places would leave one of them with nothing.
        if (parseBody) {
            _outcome->errorStringParsingBody = errorStringParsingBody(&_outcome->body);
        } else {
            _outcome->body = reply()->readAll();
        }
        _outcome->done = true;
        return true;
    }

private:
    std::shared_ptr<Outcome> _outcome;
};

// The default password goes with the "alice:secret" that the tests encode when they compare the
// Authorization header. Tests that need a rejected login pass another password, and tests that
// collect cookies or change TLS settings make an account of their own instead of touching the
// shared one.
AccountPtr makeAccount(const QUrl &url, const QString &password = QStringLiteral("secret"))
{
    auto account = Account::create();
    account->setUrl(url);
    account->setCredentials(new PasswordCredentials(QStringLiteral("alice"), password));
    account->setDavUser(QStringLiteral("alice"));
    return account;
}

// A server rule that answers matching requests with the given status and a Location header. With
// the default count of 1 it applies once, so a second request to the same path is answered
// normally; -1 keeps it in force, which the redirect loops need. The path is a regular expression,
// so a literal dot has to be escaped.
QJsonObject redirectRule(const QString &method, const QString &pathRegex, int status, const QUrl &target, int count = 1)
{
    return QJsonObject { { QStringLiteral("method"), method }, { QStringLiteral("path"), pathRegex },
        { QStringLiteral("count"), count }, { QStringLiteral("action"), QStringLiteral("status") },
        { QStringLiteral("status"), status },
        { QStringLiteral("headers"), QJsonObject { { QStringLiteral("Location"), target.toString() } } } };
}

// Starts the job and waits for it in a nested event loop.
std::shared_ptr<Outcome> run(RecordingJob *job, const std::shared_ptr<Outcome> &outcome, int timeoutMs = 20000)
{
    job->start();
    // On failure the QTRY macro leaves the enclosing function with a plain return, which would not
    // compile in one that returns a value. Inside a void lambda it ends only the lambda. The test
    // failure is recorded, run() still returns, and the caller goes on with an Outcome whose done
    // is false.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome->done, timeoutMs); }();
    return outcome;
}

// Results are kept as lists and not as single values, so a job that signalled twice, or signalled
// both an icon and an error, fails the comparison with a one-element or empty list.
struct IconOutcome
{
    QList<QByteArray> icons;
    QList<QNetworkReply::NetworkError> errors;
    bool deleted = false;
};

// Fetches one icon with the account and waits until the job has deleted itself.
IconOutcome fetchIcon(const AccountPtr &account, const QUrl &url)
{
    // The lambdas hold the outcome by shared pointer. If the wait below runs out, the job may
    // still finish later and will then write to memory that is still valid.
    const auto outcome = std::make_shared<IconOutcome>();
    // No start() follows, as the job needs none from its user here. Connecting after construction
    // is early enough because the answer arrives through the event loop, which first runs in the
    // wait below.
    auto job = new IconJob(account, url);
    QObject::connect(job, &IconJob::jobFinished, job, [outcome](const QByteArray &icon) { outcome->icons << icon; });
    QObject::connect(
        job, &IconJob::error, job, [outcome](QNetworkReply::NetworkError error) { outcome->errors << error; });
    // The wait is for the job's destruction and not for a result signal. Whatever the job was
    // going to emit has been recorded by then, and a job that never goes away fails the test.
    QObject::connect(job, &QObject::destroyed, [outcome] { outcome->deleted = true; });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome->deleted, 30000); }();
    return *outcome;
}

// The same bytes for the same size on each call, so a test can compare an uploaded or downloaded
// body without keeping a file.
QByteArray testData(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while
        // byte 256 is (256 * 7919 + 1) & 0xff = 1. Blocks that are lost, doubled or swapped
        // therefore show up. i * 7919 has to fit an int, which holds up to i = 271181; the largest
        // size asked for in these tests is 102400.
        data[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
    }
    return data;
}

// A reply as the network layer gives one whose HTTP/2 stream had to go out again but could not: the
// content re-send error, with the attribute that says HTTP/2 carried the request.
class ContentReSendReply : public QNetworkReply
{
public:
    // Sets the whole result at once but signals it later. The setters are protected in
    // QNetworkReply, which is why a subclass is needed to fake a reply at all.
    ContentReSendReply(
        QNetworkAccessManager::Operation op, const QNetworkRequest &request, bool http2, bool fail, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setOperation(op);
        setUrl(request.url());
        // Set for failing and successful replies alike. The row with http2 false has the same
        // error and differs only here, which shows that the job looks at this attribute before it
        // sends again.
        setAttribute(QNetworkRequest::Http2WasUsedAttribute, http2);
        if (fail) {
            setError(ContentReSendError, QStringLiteral("Could not send the request body again"));
        } else {
            // Only a successful reply has a status. A failed one leaves the attribute unset, as
            // when no HTTP answer arrived.
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        }
        // Opened so that readAll() in the job's finished() works on it. It then finds no bytes,
        // since readData() gives none.
        open(QIODevice::ReadOnly);
        // The signals go out from the event loop and not from the constructor. The job gets the
        // reply only once createRequest() has returned, so anything emitted before that would
        // reach nobody and the job would wait until its time-out.
        QMetaObject::invokeMethod(
            this,
            [this, fail] {
                // Error first and finished() last, the order a real reply uses. setFinished()
                // comes before the signal so that isFinished() is already true in the slots.
                if (fail) {
                    Q_EMIT errorOccurred(ContentReSendError);
                }
                setFinished(true);
                Q_EMIT finished();
            },
            Qt::QueuedConnection);
    }
    // Pure virtual in QNetworkReply, so it must exist. There is no transfer to stop here.
    void abort() override { }

protected:
    // Reports the end of the data, so the reply has an empty body.
    qint64 readData(char *, qint64) override { return -1; }
};

// Answers the first `failures` requests with the content re-send error and records what each carried.
class ContentReSendManager : public AccessManager
{
public:
    // How many requests fail, counted from the first one. A number far above the resend limit,
    // such as 1000, makes the request fail for good.
    int failures = 0;
    bool http2 = true;
    // Parallel to bodies: the same index in both lists is the same request, in the order they were
    // made.
    QByteArrayList verbs;
    QByteArrayList bodies;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        verbs << HttpLogger::requestVerb(op, request);
        // Reads from the device's current position to its end. If the job sent a device again
        // without rewinding it, the second entry would be empty, and that is what the test's
        // comparison of the bodies would catch.
        bodies << (outgoingData ? outgoingData->readAll() : QByteArray());
        // The verb was appended above, so size() is the number of this request counted from 1.
        // With failures = 3, requests 1 to 3 fail and the fourth succeeds; with 0, none fails.
        return new ContentReSendReply(op, request, http2, verbs.size() <= failures, this);
    }
};

// Puts the fake manager under an account through the credentials, so the job under test runs
// unchanged and no request reaches a server.
class ContentReSendCredentials : public PasswordCredentials
{
public:
    ContentReSendCredentials()
        : PasswordCredentials(QStringLiteral("alice"), QStringLiteral("secret"))
    {
    }
    // The function is const in the base class, so the pointer it stores has to be mutable. Calling
    // it again would replace the pointer, and a test would then set up the newest manager only.
    QNetworkAccessManager *createQNAM() const override
    {
        manager = new ContentReSendManager;
        return manager;
    }
    // A QPointer because the credentials hand the manager over and do not keep it. It becomes null
    // when the manager is deleted, so a test can check it before use.
    mutable QPointer<ContentReSendManager> manager;
};

// How a request of one of the kinds the sync and the tray send ended.
struct KindOutcome
{
    // Like Outcome::done, this is what the tests poll. It is set from the job's own result signal
    // and not from its destruction.
    bool done = false;
    bool ok = false;
    // The job's answerTooSlow(). It separates an answer that trickled past its deadline from plain
    // silence; timedOut is true for both in the tests below.
    bool tooSlow = false;
    bool timedOut = false;
    QString errorString;
    // Measured from just before the job is created until its result signal, so it includes
    // connecting and sending.
    qint64 elapsedMs = 0;
    // entries of a listing, bytes of a download
    qint64 received = 0;
};

// Starts a request of a kind: "listing" (a folder's listing), "ocs" (an OCS answer), "etag" (a folder's ETag) or
// "download" (a file's body), for a path below the account (a DAV path, or the OCS path); a time-out given is set
// once the request is under way.
std::shared_ptr<KindOutcome> startOfKind(
    const AccountPtr &account, const QString &kind, const QString &path, qint64 timeoutMs = 0)
{
    // The outcome and the clock are shared pointers because this function returns while the
    // request is still under way, and the lambdas use them later.
    auto outcome = std::make_shared<KindOutcome>();
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    // Called from the result slots while the job still exists. The callers read the outcome only
    // after the wait, when the job may have deleted itself, so everything about it is copied here.
    const auto record = [outcome, clock](AbstractNetworkJob *job, bool ok) {
        outcome->done = true;
        outcome->ok = ok;
        outcome->tooSlow = job->answerTooSlow();
        outcome->timedOut = job->timedOut();
        outcome->errorString = job->errorString();
        outcome->elapsedMs = clock->elapsed();
    };
    AbstractNetworkJob *started = nullptr;
    if (kind == QLatin1String("listing")) {
        auto job = new LsColJob(account, path);
        job->setProperties({ "resourcetype", "getetag" });
        // Emitted per entry, and the listed folder is an entry too: 600 files give 601. Entries
        // that arrive before a listing is cut off are counted as well.
        QObject::connect(job, &LsColJob::directoryListingIterated, job, [outcome] { ++outcome->received; });
        QObject::connect(job, &LsColJob::finishedWithoutError, job, [job, record] { record(job, true); });
        QObject::connect(job, &LsColJob::finishedWithError, job, [job, record] { record(job, false); });
        started = job;
    } else if (kind == QLatin1String("ocs")) {
        auto job = new JsonApiJob(account, path);
        // There is one signal for both ends of this job, so success is read from the reply's
        // error. An answer cut at its deadline has an error there even if the status had already
        // come.
        QObject::connect(job, &JsonApiJob::jsonReceived, job,
            [job, record] { record(job, job->reply()->error() == QNetworkReply::NoError); });
        started = job;
    } else if (kind == QLatin1String("etag")) {
        auto job = new RequestEtagJob(account, path);
        QObject::connect(job, &RequestEtagJob::finishedWithResult, job,
            [job, record](const HttpResult<QByteArray> &etag) { record(job, bool(etag)); });
        started = job;
    } else if (kind == QLatin1String("upload")) {
        // The body is much larger than the answer but goes to a local server quickly, so the time
        // measured is spent waiting for the answer, which is where the deadline is tested.
        auto *body = new QBuffer;
        body->setData(QByteArray(64 * 1024, 'u'));
        body->open(QIODevice::ReadOnly);
        auto job = new PUTFileJob(account, path, body, {}, 0);
        QObject::connect(job, &PUTFileJob::finishedSignal, job,
            [job, record] { record(job, job->reply()->error() == QNetworkReply::NoError); });
        started = job;
    } else {
        // The job needs the device in its constructor, so the buffer can only become the job's
        // child afterwards. From then on it lives as long as the job, and the slot below can still
        // read its size.
        auto device = new QBuffer;
        device->open(QIODevice::WriteOnly);
        auto job = new GETFileJob(account, path, device, {}, {}, 0);
        device->setParent(job);
        QObject::connect(job, &GETFileJob::finishedSignal, job, [job, device, outcome, record] {
            outcome->received = device->size();
            // Both have to agree: the job can set an error of its own for a reply that had none.
            record(job, job->errorStatus() == SyncFileItem::NoStatus && job->reply()->error() == QNetworkReply::NoError);
        });
        started = job;
    }
    started->start();
    // 0 leaves the job its default time-out. A given one is set after start() on purpose, so that
    // the test shows the deadline following a change made while the request runs.
    if (timeoutMs > 0) {
        started->setTimeout(timeoutMs);
    }
    return outcome;
}

// alice's folder T with 600 files of one byte, written straight into the server's data folder; its path there,
// empty when it could not be made.
QString folderOfFiles(const BrelmontTestServer &server, int count)
{
    // The files go directly to disk because hundreds of PUT requests would take far longer. The
    // names are padded to four digits, file-0007.txt for i = 7, so they all have the same length
    // and a listing's size grows evenly with the count.
    const QString folder = server.dataDir() + QStringLiteral("/alice/files/T");
    if (!QDir().mkpath(folder)) {
        return {};
    }
    for (int i = 0; i < count; ++i) {
        QFile file(folder + QStringLiteral("/file-%1.txt").arg(i, 4, 10, QLatin1Char('0')));
        // The write is tried only when the file opened. One file missing would make the tests'
        // exact entry counts wrong, so the first failure gives up and returns the empty path that
        // callers check for.
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1) {
            return {};
        }
    }
    return folder;
}

QString folderOf600Files(const BrelmontTestServer &server)
{
    return folderOfFiles(server, 600);
}

// The server sends `bytes` bytes of the answer, then pauses `pauseMs`. 2 bytes every 100 ms is 20
// bytes per second; 1024 every 50 ms is 20 KiB per second. Callers may replace the action
// afterwards and leave the other keys in place.
QJsonObject trickleRule(const QString &method, const QString &pathRegex, int bytes, int pauseMs)
{
    return QJsonObject { { QStringLiteral("method"), method }, { QStringLiteral("path"), pathRegex },
        { QStringLiteral("action"), QStringLiteral("trickle") }, { QStringLiteral("trickle"), bytes },
        { QStringLiteral("trickle_ms"), pauseMs } };
}

// One text for two cases in the tables below: an HTTP status that has no text of its own, and a
// request that could not be sent at all.
QString unexpectedText()
{
    return QStringLiteral("An unexpected error occurred. Please try syncing again or contact your server "
                          "administrator if the issue continues.");
}

} // namespace

// Several tests measure real time against the time-out of one second set in the environment, and
// check httpTimeout first so that a run without it fails at once and not with confusing durations.
// Each works with rules on real servers, so the tests run one after the other and share the
// servers and one account.
class TestNetworkJobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    // A second server on another port, and so another origin for the account. Its request log
    // shows what reached a redirect target outside the account's own origin.
    std::unique_ptr<BrelmontTestServer> _other;
    // Made once and shared by the tests, so nothing resets it between them. A test that would
    // leave traces in it, such as cookies, a wrong password or other TLS settings, makes its own
    // account.
    AccountPtr _account;

    // Replaces the outcome passed in with a new one, so a variable can be used for several jobs in
    // a row; the results of the earlier job are dropped unless something else holds them. The job
    // is not started, which leaves room to set headers, body or connections. Without an account it
    // uses the shared one.
    RecordingJob *newJob(
        std::shared_ptr<Outcome> &outcome, const QByteArray &verb, const QUrl &url, const AccountPtr &account = {})
    {
        outcome = std::make_shared<Outcome>();
        auto job = new RecordingJob(account ? account : _account, outcome);
        job->verb = verb;
        job->url = url;
        return job;
    }

    // Resolves the name as a relative URL. It lands below the account's folder only because
    // davUrl() ends in a slash; without one the last part of the path would be replaced.
    QUrl dav(const QString &name) const { return _server->davUrl().resolved(QUrl(name)); }

private Q_SLOTS:
    // Runs once, before the first test. A failed QVERIFY here makes Qt Test skip the test
    // functions, so none of them runs without its servers.
    void initTestCase()
    {
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _other = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_other->start(), qPrintable(_other->errorString()));
        _account = makeAccount(_server->url());
    }

    // Qt Test calls this before each test function and each data row. The tests rely on it: they
    // compare the number of logged requests from zero, and rows that create the folder T again
    // expect 201, which an existing folder would not give.
    void init()
    {
        QVERIFY(_server->reset());
        QVERIFY(_other->reset());
    }

    // ---- stamping and authentication ------------------------------------------------------------------------

    void everyRequestIsStampedAndAuthorizedUpFront()
    {
        // Sends a PROPFIND with a wrong Content-Type and Accept on purpose. The log then has to
        // show the values the network layer sets in their place, which proves that they are
        // overwritten and not just filled in when missing.
        std::shared_ptr<Outcome> first;
        auto job = newJob(first, "PROPFIND", _server->davUrl());
        job->request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        job->request.setRawHeader("Accept", "application/json");
        job->request.setRawHeader("Depth", "0");
        job->bytes = "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/></d:prop></d:propfind>";
        run(job, first);
        QCOMPARE(first->status, 207);

        std::shared_ptr<Outcome> second;
        run(newJob(second, "GET", _server->url(QStringLiteral("status.php"))), second);
        QCOMPARE(second->status, 200);

        const auto log = _server->requests();
        // Exactly two requests: the credentials go out with the first attempt. If they were sent
        // only after a 401, the log would hold more entries.
        QCOMPARE(log.size(), 2);
        const auto propfind = log.at(0).toObject();
        const auto get = log.at(1).toObject();
        const auto basic = "Basic " + QByteArrayLiteral("alice:secret").toBase64();
        for (const auto &entry : { propfind, get }) {
            QCOMPARE(header(entry, QStringLiteral("Authorization")), basic);
            QCOMPARE(header(entry, QStringLiteral("User-Agent")), Utility::userAgentString());
            QCOMPARE(header(entry, QStringLiteral("Accept")), QByteArray("*/*"));
            // 36 is the length of a UUID written without braces: 32 hexadecimal digits and four
            // hyphens.
            QCOMPARE(header(entry, QStringLiteral("X-Request-ID")).size(), 36);
        }
        QCOMPARE(header(propfind, QStringLiteral("Content-Type")), QByteArray("text/xml; charset=utf-8"));
        QVERIFY(header(propfind, QStringLiteral("X-Request-ID")) != header(get, QStringLiteral("X-Request-ID")));
        // Ties the id the job reports to the one on the wire, so that an id noted on the client
        // side can be found on the server side.
        QCOMPARE(first->requestId, header(propfind, QStringLiteral("X-Request-ID")));
    }

    // Looks only at the requests as the manager prepared them, through reply->request(). The event
    // loop never runs here, so it does not matter that nothing is expected to answer on port 1.
    // The replies are declared after the manager and are therefore destroyed before it.
    void accessManagerAttributes()
    {
        AccessManager manager;
        QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:1/x")));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        std::unique_ptr<QNetworkReply> https(manager.sendCustomRequest(request, "MKCOL"));
        std::unique_ptr<QNetworkReply> again(manager.sendCustomRequest(request, "MKCOL"));
        std::unique_ptr<QNetworkReply> plain(manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:1/")))));

        QCOMPARE(https->request().attribute(QNetworkRequest::Http2AllowedAttribute), QVariant(false));
        // Accepts either no value or the default one: for plain http the manager has to leave the
        // attribute alone.
        QVERIFY(!plain->request().attribute(QNetworkRequest::Http2AllowedAttribute).isValid()
            || plain->request().attribute(QNetworkRequest::Http2AllowedAttribute)
                == QNetworkRequest().attribute(QNetworkRequest::Http2AllowedAttribute));
        // A redirect policy the caller set is kept, while a request without one gets the manual
        // policy checked next. Manual matters because jobs follow redirects themselves and decide
        // about credentials for each target.
        QCOMPARE(https->request().attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
            int(QNetworkRequest::NoLessSafeRedirectPolicy));
        QCOMPARE(plain->request().attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
            int(QNetworkRequest::ManualRedirectPolicy));
        // The MKCOL keeps the type its caller gave, unlike the PROPFIND in the test above, whose
        // type is replaced.
        QCOMPARE(https->request().header(QNetworkRequest::ContentTypeHeader).toByteArray(),
            QByteArray("application/octet-stream"));
        // The same request object sent twice still gets two ids, so the id is made per send and
        // not stored in the caller's request.
        QVERIFY(https->request().rawHeader("X-Request-ID") != again->request().rawHeader("X-Request-ID"));
    }

    void wrongPasswordReportsInvalidCredentials_data()
    {
        QTest::addColumn<bool>("ignoreFailure");
        QTest::newRow("reported") << false;
        QTest::newRow("ignored by a probe") << true;
    }

    // The request fails the same way in both rows, with the same error and one networkError. The
    // flag changes only whether the account announces that its credentials are invalid, which a
    // probe with a doubtful password must not cause.
    void wrongPasswordReportsInvalidCredentials()
    {
        QFETCH(bool, ignoreFailure);
        auto account = makeAccount(_server->url(), QStringLiteral("wrong"));
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);
        std::shared_ptr<Outcome> outcome;
        auto job = newJob(outcome, "PROPFIND", _server->davUrl(), account);
        job->setIgnoreCredentialFailure(ignoreFailure);
        run(job, outcome);
        QCOMPARE(outcome->error, QNetworkReply::AuthenticationRequiredError);
        QCOMPARE(outcome->networkErrors, 1);
        QCOMPARE(invalid.size(), ignoreFailure ? 0 : 1);
    }

    // ---- redirects -----------------------------------------------------------------------------------------

    void redirectKeepsCredentialsOnlyForTheOwnOrigin_data()
    {
        QTest::addColumn<bool>("otherOrigin");
        QTest::newRow("same origin") << false;
        QTest::newRow("other origin") << true;
    }

    // Uses status.php as the target because it answers without a login, so both rows end with 200
    // and the only difference is in the header that arrived.
    void redirectKeepsCredentialsOnlyForTheOwnOrigin()
    {
        QFETCH(bool, otherOrigin);
        const auto target = (otherOrigin ? _other.get() : _server.get())->url(QStringLiteral("status.php"));
        QVERIFY(_server->addFault(redirectRule(QStringLiteral("GET"), QStringLiteral("^/moved$"), 301, target)));

        std::shared_ptr<Outcome> outcome;
        run(newJob(outcome, "GET", _server->url(QStringLiteral("moved"))), outcome);
        QCOMPARE(outcome->status, 200);
        QCOMPARE(outcome->redirectCounts, QList<int> { 0 });

        // Asks the log of whichever server was the target. In the same-origin row that log also
        // holds the request to /moved, hence last().
        const auto arrived = (otherOrigin ? _other.get() : _server.get())->requests();
        const auto last = arrived.last().toObject();
        QCOMPARE(last.value(QStringLiteral("path")).toString(), QStringLiteral("/status.php"));
        // The header has to be missing exactly when the origin changed, so one comparison covers
        // both rows.
        QCOMPARE(header(last, QStringLiteral("Authorization")).isEmpty(), otherOrigin);
    }

    void redirectToAnotherSchemeOnTheSamePortDropsTheCredentials()
    {
        // Same host and port, but https: another origin, whatever answers there.
        auto target = _server->url(QStringLiteral("status.php"));
        target.setScheme(QStringLiteral("https"));
        QVERIFY(_server->addFault(redirectRule(QStringLiteral("GET"), QStringLiteral("^/moved$"), 301, target)));
        std::shared_ptr<Outcome> outcome;
        run(newJob(outcome, "GET", _server->url(QStringLiteral("moved"))), outcome);
        // The redirect was followed, so the error below comes from the second request and not from
        // a refusal to redirect.
        QCOMPARE(outcome->redirectCounts, QList<int> { 0 });
        QVERIFY(outcome->error != QNetworkReply::NoError); // a plain http server cannot answer a TLS handshake
        // The target could not log anything, so what was sent is read from the reply's own
        // request. The empty header and the attribute are checked separately, as the attribute is
        // what keeps the credentials from being added again.
        QCOMPARE(outcome->sentAuthorization, QByteArray());
        QVERIFY(outcome->sentWithoutCredentials);
        QCOMPARE(header(_server->requests().first().toObject(), QStringLiteral("Authorization")),
            "Basic " + QByteArrayLiteral("alice:secret").toBase64());
    }

    void redirectToAnotherHostCarriesNoCookieOfTheOrigin()
    {
        // An account of its own, so that the session cookie it receives does not stay with the
        // shared one.
        auto account = makeAccount(_server->url());
        QVERIFY(_server->addFault(DavJobTest::statusRule(QStringLiteral("GET"), QStringLiteral("^/login$"), 200, "ok",
            QJsonObject { { QStringLiteral("Set-Cookie"), QStringLiteral("vsession=sekrit; Path=/") } })));
        // Another host name for the other server, so that its own cookies are not those of the origin.
        auto target = _other->url(QStringLiteral("status.php"));
        // Cookies belong to a host and take no notice of the port. With the same host name the
        // cookie would be sent to the second server by ordinary cookie rules, and the test would
        // say nothing about redirects.
        target.setHost(QStringLiteral("localhost"));
        QVERIFY(_server->addFault(redirectRule(QStringLiteral("GET"), QStringLiteral("^/moved$"), 302, target)));

        std::shared_ptr<Outcome> login;
        run(newJob(login, "GET", _server->url(QStringLiteral("login")), account), login);
        QCOMPARE(login->status, 200);

        std::shared_ptr<Outcome> outcome;
        run(newJob(outcome, "GET", _server->url(QStringLiteral("moved")), account), outcome);
        QCOMPARE(outcome->status, 200);

        const auto origin = _server->requests().last().toObject();
        QCOMPARE(origin.value(QStringLiteral("path")).toString(), QStringLiteral("/moved"));
        // Shows that the cookie was stored and sent to its origin. Without this check its absence
        // at the target could simply mean that there was none.
        QVERIFY(header(origin, QStringLiteral("Cookie")).contains("vsession=sekrit"));
        const auto arrived = _other->requests();
        QCOMPARE(arrived.size(), 1);
        QCOMPARE(header(arrived.last().toObject(), QStringLiteral("Cookie")), QByteArray());
        QCOMPARE(header(arrived.last().toObject(), QStringLiteral("Authorization")), QByteArray());
    }

    // A secure server of its own redirects to the plain one. The job has to end with the 301 as
    // its result, without the redirected signal and without the plain server seeing any request.
    void redirectFromHttpsToHttpIsRefused()
    {
        BrelmontTestServer::Options options;
        options.https = true;
        BrelmontTestServer secure(options);
        QVERIFY2(secure.start(), qPrintable(secure.errorString()));
        auto account = makeAccount(secure.url());
        auto ssl = QSslConfiguration::defaultConfiguration();
        // The peer is not verified, so the handshake passes with whatever certificate the local
        // server shows. The setting goes into this test's own account.
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        account->setSslConfiguration(ssl);

        QVERIFY(secure.addFault(redirectRule(
            QStringLiteral("GET"), QStringLiteral("^/moved$"), 301, _server->url(QStringLiteral("status.php")))));
        std::shared_ptr<Outcome> outcome;
        run(newJob(outcome, "GET", secure.url(QStringLiteral("moved")), account), outcome);
        QCOMPARE(outcome->status, 301);
        QVERIFY(outcome->redirectCounts.isEmpty());
        QVERIFY(_server->requests().isEmpty());
    }

    // Two paths that redirect to each other for ever. The job follows nine times, reported as 0 to
    // 8, which makes ten requests with the first one; the tenth answer is again a 302 and becomes
    // the result.
    void atMostNineRedirectsAreFollowed()
    {
        QVERIFY(_server->addFault(redirectRule(
            QStringLiteral("GET"), QStringLiteral("^/ping$"), 302, _server->url(QStringLiteral("pong")), -1)));
        QVERIFY(_server->addFault(redirectRule(
            QStringLiteral("GET"), QStringLiteral("^/pong$"), 302, _server->url(QStringLiteral("ping")), -1)));
        std::shared_ptr<Outcome> outcome;
        run(newJob(outcome, "GET", _server->url(QStringLiteral("ping"))), outcome);
        QCOMPARE(outcome->status, 302);
        QCOMPARE(outcome->redirectCounts, (QList<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8 }));
        QCOMPARE(_server->requests().size(), 10);
    }

    void aReceiverCanStopARedirect()
    {
        QVERIFY(_server->addFault(redirectRule(
            QStringLiteral("GET"), QStringLiteral("^/moved$"), 301, _server->url(QStringLiteral("status.php")))));
        std::shared_ptr<Outcome> outcome;
        auto job = newJob(outcome, "GET", _server->url(QStringLiteral("moved")));
        // The signal is emitted before the job follows the redirect, and the job looks at the flag
        // again afterwards. A receiver can therefore still stop it from inside the slot, and the
        // 301 becomes the result.
        connect(job, &AbstractNetworkJob::redirected, job, [job] { job->setFollowRedirects(false); });
        run(job, outcome);
        QCOMPARE(outcome->status, 301);
        QCOMPARE(_server->requests().size(), 1);
    }

    // After a 303 the second request has to be a GET without the form data, even though the first
    // was a POST with a body.
    void seeOtherIsFollowedAsGet()
    {
        QVERIFY(_server->addFault(redirectRule(
            QStringLiteral("POST"), QStringLiteral("^/form$"), 303, _server->url(QStringLiteral("status.php")))));
        std::shared_ptr<Outcome> outcome;
        auto job = newJob(outcome, "POST", _server->url(QStringLiteral("form")));
        job->request.setHeader(
            QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        job->bytes = "a=1";
        run(job, outcome);
        QCOMPARE(outcome->status, 200);
        const auto log = _server->requests();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log.at(1).toObject().value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        QCOMPARE(log.at(1).toObject().value(QStringLiteral("body_size")).toInt(), 0);
    }

    // Covers both body forms and both kinds of status: 307 and 308 demand that verb and body stay,
    // and a 301 answer to a PUT has to keep them as well.
    void uploadedBodySurvivesARedirect_data()
    {
        QTest::addColumn<bool>("asDevice");
        QTest::addColumn<int>("status");
        QTest::newRow("bytes, 307") << false << 307;
        QTest::newRow("bytes, 301") << false << 301;
        QTest::newRow("device, 308") << true << 308;
    }

    void uploadedBodySurvivesARedirect()
    {
        QFETCH(bool, asDevice);
        QFETCH(int, status);
        const auto data = testData(70000);
        QVERIFY(_server->addFault(redirectRule(
            QStringLiteral("PUT"), QStringLiteral("/alice/first\\.bin$"), status, dav(QStringLiteral("second.bin")))));

        std::shared_ptr<Outcome> outcome;
        auto job = newJob(outcome, "PUT", dav(QStringLiteral("first.bin")));
        job->setBody(data, asDevice);
        run(job, outcome);
        QCOMPARE(outcome->status, 201);
        // Read back from the target's name, so the check fails if the body was stored under the
        // first name, came empty or was cut.
        const auto stored = _server->request("GET", dav(QStringLiteral("second.bin")));
        QCOMPARE(stored.status, 200);
        QCOMPARE(stored.body.size(), data.size());
        QVERIFY(stored.body == data);
    }

    // ---- resends and time-outs -----------------------------------------------------------------------------

    // Sends one request with a body to a file whose requests are dropped `drops` times (-1: always);
    // answers how many requests arrived.
    int sendThroughDrops(
        const QByteArray &verb, bool asDevice, int drops, const QByteArray &data, std::shared_ptr<Outcome> &outcome)
    {
        // The checks sit in a void lambda because this function returns a number and a QVERIFY can
        // only leave a void one. A failure in them is recorded, but the send below still happens.
        [&] {
            // Puts known old content in place first, so that a later comparison shows that the
            // retried upload replaced it. The log is cleared next, as this request would otherwise
            // be counted among the attempts.
            QVERIFY(_server->request("PUT", dav(QStringLiteral("file.bin")), "old").status < 300);
            QVERIFY(_server->clearRequests());
            QVERIFY(_server->addFault(QJsonObject { { QStringLiteral("method"), QString::fromLatin1(verb) },
                { QStringLiteral("path"), QStringLiteral("file\\.bin$") },
                { QStringLiteral("action"), QStringLiteral("drop") }, { QStringLiteral("count"), drops } }));
        }();
        // A fresh connection each time, so the network layer's own attempts are the same for every send.
        _account->clearQNAMCache();
        auto job = newJob(outcome, verb, dav(QStringLiteral("file.bin")));
        job->setBody(data, asDevice);
        run(job, outcome);
        // Cleared before returning, since a rule with a count of -1 would also drop the requests
        // with which the caller reads the file back or seeds the next round.
        _server->clearFaults();
        // Counts what reached the server, including attempts the network layer made on its own,
        // which the job never reports.
        return int(requestsTo(*_server, QStringLiteral("file.bin")).size());
    }

    void closedConnectionIsRetriedOnceForIdempotentVerbsOnly()
    {
        // The POST measures how often the network layer tries by itself, and the PUT is compared
        // with that number. This keeps the test right whatever that number is.
        const auto data = testData(5000);
        std::shared_ptr<Outcome> post;
        // The network layer may try again by itself; the job adds exactly one retry on top, for PUT only.
        const int attempts = sendThroughDrops("POST", false, -1, data, post);
        QVERIFY(attempts >= 1);
        QCOMPARE(post->error, QNetworkReply::RemoteHostClosedError);
        // One signal, however many attempts reached the server.
        QCOMPARE(post->networkErrors, 1);

        std::shared_ptr<Outcome> put;
        QCOMPARE(sendThroughDrops("PUT", false, -1, data, put), attempts + 1);
        QCOMPARE(put->error, QNetworkReply::RemoteHostClosedError);
        QCOMPARE(put->networkErrors, 1);

        // Dropped until the job's own retry: the body arrives whole, whether given as bytes or as a device.
        for (const bool asDevice : { false, true }) {
            std::shared_ptr<Outcome> retried;
            // Dropping exactly `attempts` requests uses up the network layer's own tries, so only
            // the job's retry gets through. If the layer tries twice, two requests are dropped and
            // the third, the retry, is answered.
            QCOMPARE(sendThroughDrops("PUT", asDevice, attempts, data, retried), attempts + 1);
            QCOMPARE(retried->error, QNetworkReply::NoError);
            QCOMPARE(retried->networkErrors, 0);
            QVERIFY(_server->request("GET", dav(QStringLiteral("file.bin"))).body == data);
        }
    }

    void timeoutFromTheEnvironmentEndsASilentRequest()
    {
        // The test runs with CORVEL_TIMEOUT=1.
        QCOMPARE(AbstractNetworkJob::httpTimeout, 1);
        QVERIFY(_server->addFault(QJsonObject { { QStringLiteral("path"), QStringLiteral("^/silent$") },
            { QStringLiteral("action"), QStringLiteral("silent") } }));
        std::shared_ptr<Outcome> outcome;
        auto job = newJob(outcome, "GET", _server->url(QStringLiteral("silent")));
        // The environment gives seconds and the job works in milliseconds.
        QCOMPARE(job->timeoutMsec(), 1000);
        run(job, outcome);
        QVERIFY(outcome->timedOut);
        // The time-out aborts the reply, which shows as a cancelled operation. timedOut is what
        // tells it from an abort for any other reason.
        QCOMPARE(outcome->error, QNetworkReply::OperationCanceledError);
        QVERIFY(outcome->errorString.startsWith(QStringLiteral("The server took too long to respond.")));
        QVERIFY(_server->clearFaults());
    }

    // Signing out clears the access manager's cache while a request may still be under way (the app password's
    // revocation is sent just before): that request must still get its answer, and the cache is cleared after.
    void clearingTheCacheLetsARequestUnderWayFinish()
    {
        // The delay of 300 ms keeps the answer away until the cache has been cleared, yet stays
        // well below the time-out of one second.
        QVERIFY(_server->addFault(QJsonObject { { QStringLiteral("path"), QStringLiteral("^/status.php$") },
            { QStringLiteral("action"), QStringLiteral("delay") }, { QStringLiteral("delay_ms"), 300 },
            { QStringLiteral("count"), 1 } }));
        std::shared_ptr<Outcome> slow;
        auto job = newJob(slow, "GET", _server->url(QStringLiteral("status.php")));
        // Started directly and not through run(), because the cache has to be cleared between the
        // send and the wait.
        job->start();
        _account->clearQNAMCache();
        QTRY_VERIFY_WITH_TIMEOUT(slow->done, 20000);
        QCOMPARE(slow->status, 200);
        QCOMPARE(slow->error, QNetworkReply::NoError);
        QVERIFY(_server->clearFaults());

        // And the manager still serves what comes next.
        std::shared_ptr<Outcome> next;
        run(newJob(next, "GET", _server->url(QStringLiteral("status.php"))), next);
        QCOMPARE(next->status, 200);
    }

    // The job takes its interval from the static value when it is constructed. The value is
    // therefore put back right after, and the check below still sees what the job took. The job is
    // never started, so it can live on the stack.
    void timeoutOfZeroMeansFiveMinutes()
    {
        const auto saved = AbstractNetworkJob::httpTimeout;
        AbstractNetworkJob::httpTimeout = 0;
        auto outcome = std::make_shared<Outcome>();
        RecordingJob job(_account, outcome);
        AbstractNetworkJob::httpTimeout = saved;
        QCOMPARE(job.timeoutMsec(), 300000);
    }

    void timeoutIntervalsStayWithinTheTimerRange_data()
    {
        QTest::addColumn<int>("httpTimeout");
        QTest::addColumn<qint64>("setTimeout");
        QTest::addColumn<qint64>("interval");
        // Timer intervals are int milliseconds, so the longest is 2147483647, a little under 25
        // days. In the column "setTimeout", -1 means that the test does not call it.
        constexpr qint64 longest = std::numeric_limits<int>::max();
        QTest::newRow("seconds from the environment") << 30 << qint64(-1) << qint64(30000);
        // 3000000 s are 3000000000 ms, more than an int holds. The result has to be the longest
        // interval and not a wrapped, negative one.
        QTest::newRow("environment beyond the timer range") << 3000000 << qint64(-1) << longest;
        QTest::newRow("negative environment means five minutes") << -5 << qint64(-1) << qint64(300000);
        QTest::newRow("set in milliseconds") << 1 << qint64(5000) << qint64(5000);
        // Cut down to 32 bits, 2^32 + 50 would be 50, and a request meant to wait for weeks would
        // end almost at once.
        QTest::newRow("2^32 + 50 ms is not 50 ms") << 1 << (qint64(1) << 32) + 50 << longest;
        QTest::newRow("one past the int range") << 1 << longest + 1 << longest;
    }

    void timeoutIntervalsStayWithinTheTimerRange()
    {
        QFETCH(int, httpTimeout);
        QFETCH(qint64, setTimeout);
        QFETCH(qint64, interval);
        // The static value is shared by the jobs of the whole program, so it is saved and put back
        // around the construction. Otherwise the timing tests that follow would run with this
        // row's value.
        const auto saved = AbstractNetworkJob::httpTimeout;
        AbstractNetworkJob::httpTimeout = httpTimeout;
        auto outcome = std::make_shared<Outcome>();
        RecordingJob job(_account, outcome);
        AbstractNetworkJob::httpTimeout = saved;
        if (setTimeout >= 0) {
            job.setTimeout(setTimeout);
        }
        QCOMPARE(job.timeoutMsec(), interval);
    }

    // ---- overall deadlines -----------------------------------------------------------------------------------

    // Kinds of request the sync and the tray send, each trickled two bytes every 100 ms, which restarts the
    // time-out of one second again and again: each ends at twice its time-out, as the answer that comes too slowly.
    void aTrickledAnswerEndsAtItsDeadline_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("pathRegex");
        QTest::addColumn<qint64>("timeoutMs");
        // The regular expressions for the folder end in "/?$" so that they match its path with and
        // without a trailing slash, but none of the files in it.
        const QString notifications = QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications");
        QTest::newRow("a listing") << "listing" << "PROPFIND" << "T" << "/T/?$" << qint64(1000);
        QTest::newRow("an ETag request") << "etag" << "PROPFIND" << "T" << "/T/?$" << qint64(1000);
        QTest::newRow("the tray's notifications") << "ocs" << "GET" << notifications << "/notifications$"
                                                  << qint64(1000);
        QTest::newRow("the tray's user status") << "ocs" << "GET" << "ocs/v2.php/apps/user_status/api/v1/user_status"
                                                << "/user_status$" << qint64(1000);
        QTest::newRow("a file download") << "download" << "GET" << "T/f.bin" << "/T/f\\.bin$" << qint64(1000);
        // the answer once the whole body is sent
        QTest::newRow("an upload's answer") << "upload" << "PUT" << "T/up.bin" << "/T/up\\.bin$" << qint64(1000);
        // the deadline follows a time-out set once the request is under way
        QTest::newRow("notifications, time-out of 2 s") << "ocs" << "GET" << notifications << "/notifications$"
                                                        << qint64(2000);
        QTest::newRow("a listing, time-out of 2 s") << "listing" << "PROPFIND" << "T" << "/T/?$" << qint64(2000);
    }

    void aTrickledAnswerEndsAtItsDeadline()
    {
        QFETCH(QString, kind);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, pathRegex);
        QFETCH(qint64, timeoutMs);
        // The duration checks below are meaningful only with this time-out, so a wrong environment
        // stops the test here.
        QCOMPARE(AbstractNetworkJob::httpTimeout, 1);
        QCOMPARE(_server->request("MKCOL", dav(QStringLiteral("T"))).status, 201);
        // 1000 bytes at 2 bytes every 100 ms would take 50 s. The answer cannot come to its end
        // before the deadline.
        QCOMPARE(_server->request("PUT", dav(QStringLiteral("T/f.bin")), testData(1000)).status, 201);
        auto rule = trickleRule(method, pathRegex, 2, 100);
        if (kind == QLatin1String("upload")) {
            // an upload's own answer has no body to trickle: this one has, once the server has read the file
            rule.insert(QStringLiteral("action"), QStringLiteral("status"));
            // Only the action changes; the trickle keys stay in the rule and still set the pace.
            // The 200 characters need 10 s, again far beyond the deadline.
            rule.insert(QStringLiteral("status"), 201);
            rule.insert(QStringLiteral("body"), QString(200, QLatin1Char('.')));
        }
        QVERIFY(_server->addFault(rule));

        const auto outcome = startOfKind(_account, kind, path, timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
        QVERIFY(!outcome->ok);
        QVERIFY(outcome->tooSlow);
        QVERIFY(outcome->timedOut);
        QVERIFY2(outcome->errorString.startsWith(QStringLiteral("The server sent its answer too slowly.")),
            qPrintable(outcome->errorString));
        // not the time-out, which the trickle kept restarting, and not much later than the deadline
        const auto deadline = 2 * timeoutMs;
        // With a time-out of 1000 ms the deadline is 2000 ms, and the end has to fall between 1800
        // and 3500 ms. A plain time-out would have ended the request near 1000 ms.
        QVERIFY2(outcome->elapsedMs >= deadline * 9 / 10 && outcome->elapsedMs < deadline + 1500,
            qPrintable(QString::number(outcome->elapsedMs)));
    }

    // A large answer that keeps coming at a real, if slow, rate takes as long as it needs: twice the deadline of
    // a short answer here.
    void aLongAnswerThatKeepsComingIsNotCut_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("pathRegex");
        QTest::addColumn<qint64>("received");
        QTest::newRow("a listing of 601 entries") << "listing"
                                                  << "PROPFIND"
                                                  << "T"
                                                  << "/T/?$" << qint64(601);
        QTest::newRow("a download of 100 KiB") << "download"
                                               << "GET"
                                               << "T/big.bin"
                                               << "/T/big\\.bin$" << qint64(100 * 1024);
    }

    // Both rows run over the same folder: 600 small files and big.bin. At 1024 bytes every 50 ms
    // the 100 KiB take 100 steps, about 5 s.
    void aLongAnswerThatKeepsComingIsNotCut()
    {
        QFETCH(QString, kind);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, pathRegex);
        QFETCH(qint64, received);
        const QString folder = folderOf600Files(*_server);
        QVERIFY(!folder.isEmpty());
        QFile big(folder + QStringLiteral("/big.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write(testData(100 * 1024));
        big.close();
        QVERIFY(_server->addFault(trickleRule(method, pathRegex, 1024, 50)));

        const auto outcome = startOfKind(_account, kind, path);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        QVERIFY2(outcome->ok, qPrintable(outcome->errorString));
        // The table's 601 covers the folder and its 600 files. big.bin, written above for both
        // rows, adds one more entry to the listing, while a download simply counts its bytes.
        QCOMPARE(outcome->received, received + (kind == QLatin1String("listing") ? 1 : 0));
        // Proves that the answer really ran past the deadline of 2 s that applies to a short
        // answer. If it came faster, success would show nothing.
        QVERIFY2(outcome->elapsedMs > 2 * 2000, qPrintable(QString::number(outcome->elapsedMs)));
    }

    // A listing takes as long as its bytes need, however slow the line, as long as they keep coming at the least
    // rate of an answer; one that falls below it ends as too slow, and says that the connection or the server may
    // be slow. At 2 KB/s a listing of 45 entries runs well past twice its time-out and the time its bytes would
    // take at 8 KiB/s, as a listing of a few MB does over a poor link with the time-out of five minutes.
    void aListingOnASlowLineComesWhole_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("trickleBytes"); // every 100 ms
        QTest::addColumn<bool>("ends");
        // 200 bytes every 100 ms make 2 KB per second, and 50 bytes make the 500 B per second of
        // the last row. The numbers of files are chosen so that each listing lasts longer than
        // twice the time-out at its pace.
        QTest::newRow("2 KB/s") << 45 << 200 << false;
        // the whole listing of 600 entries, some 10 s
        QTest::newRow("20 KB/s") << 600 << 2000 << false;
        QTest::newRow("500 B/s, below the least rate") << 30 << 50 << true;
    }

    void aListingOnASlowLineComesWhole()
    {
        QFETCH(int, files);
        QFETCH(int, trickleBytes);
        QFETCH(bool, ends);
        QCOMPARE(AbstractNetworkJob::httpTimeout, 1);
        const QString folder = folderOfFiles(*_server, files);
        QVERIFY(!folder.isEmpty());
        QVERIFY(_server->addFault(trickleRule(QStringLiteral("PROPFIND"), QStringLiteral("/T/?$"), trickleBytes, 100)));

        const auto outcome = startOfKind(_account, QStringLiteral("listing"), QStringLiteral("T"));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        if (ends) {
            QVERIFY(!outcome->ok);
            QVERIFY(outcome->tooSlow);
            QVERIFY2(outcome->errorString.startsWith(QStringLiteral("The server sent its answer too slowly. The "
                                                                    "connection or the server may be slow")),
                qPrintable(outcome->errorString));
            // past twice the time-out, well before the listing's end at this pace
            QVERIFY2(outcome->elapsedMs >= 2000 && outcome->elapsedMs < 8000,
                qPrintable(QString::number(outcome->elapsedMs)));
            // The listing was cut while entries were still missing. Those read before the end were
            // already reported, so the count need not be 0.
            QVERIFY(outcome->received < files);
        } else {
            QVERIFY2(outcome->ok, qPrintable(outcome->errorString));
            // One more than the files, for the folder itself.
            QCOMPARE(outcome->received, qint64(files + 1));
            QVERIFY2(outcome->elapsedMs > 4000, qPrintable(QString::number(outcome->elapsedMs)));
        }
    }

    // A download under the user's own bandwidth limit, below the least rate of an answer: the time the job keeps
    // the body waiting does not count against the server, which is judged only while the job waits for it. A
    // server that keeps up with the limit is never too slow; one slower than the least rate still is.
    void aDownloadUnderTheUsersLimit_data()
    {
        QTest::addColumn<int>("serverBytes"); // every 100 ms; 0: at once
        QTest::addColumn<int>("quota"); // bytes every 100 ms
        QTest::addColumn<bool>("tooSlow");
        QTest::newRow("the limit holds the server back (200 B/s)") << 0 << 20 << false;
        QTest::newRow("the server is slower than the limit and the least rate (200 B/s)") << 20 << 50 << true;
    }

    void aDownloadUnderTheUsersLimit()
    {
        QFETCH(int, serverBytes);
        QFETCH(int, quota);
        QFETCH(bool, tooSlow);
        QCOMPARE(AbstractNetworkJob::httpTimeout, 1);
        QCOMPARE(_server->request("MKCOL", dav(QStringLiteral("T"))).status, 201);
        // far more than the limited download holds ahead (a body this large comes through the transfer library,
        // which reads no further ahead than the job allows): the answer stays under way while the job holds it back
        QByteArray data;
        // testData() gives the same 64 KiB each time, so the current size is appended after each
        // block: "65536" after the first, "131077" after the second. Blocks that were mixed up or
        // repeated would then break the final comparison.
        while (data.size() < 2 * 1024 * 1024) {
            data += testData(64 * 1024);
            data += QByteArray::number(data.size());
        }
        QCOMPARE(_server->request("PUT", dav(QStringLiteral("T/f.bin")), data).status, 201);
        if (serverBytes > 0) {
            QVERIFY(_server->addFault(trickleRule(QStringLiteral("GET"), QStringLiteral("/T/f\\.bin$"), serverBytes, 100)));
        }

        QBuffer device;
        QVERIFY(device.open(QIODevice::WriteOnly));
        // A QPointer, because the job may delete itself while the timer below still fires.
        QPointer<GETFileJob> job = new GETFileJob(_account, QStringLiteral("T/f.bin"), &device, {}, {}, 0);
        job->setDecompressionThresholdBase(data.size());
        bool finished = false;
        bool failedTooSlow = false;
        QString error;
        // The results are copied in the slot, while the job surely exists. The checks after the
        // wait use only these copies, the buffer and the clock.
        connect(job.data(), &GETFileJob::finishedSignal, this, [&] {
            finished = true;
            failedTooSlow = job->answerTooSlow();
            error = job->errorStatus() == SyncFileItem::NoStatus ? QString() : job->errorString();
        });
        // the quotas as the bandwidth manager hands them out, ten times a second
        job->setBandwidthLimited(true);
        QTimer grants;
        connect(&grants, &QTimer::timeout, this, [&job, quota] {
            if (job) {
                job->giveBandwidthQuota(quota);
            }
        });
        QElapsedTimer clock;
        clock.start();
        job->start();
        grants.start(100);
        // Only the row with a quick server goes through this part. Here 20 bytes every 100 ms need
        // 40 grants for 800 bytes, and the job has to survive that time without calling the server
        // too slow.
        if (!tooSlow) {
            // 800 bytes at the limit take 4 s, twice the deadline: the answer is still under way, held back by the
            // limit alone; then the rest at once
            QTRY_VERIFY_WITH_TIMEOUT(device.size() >= 800 || finished, 20000);
            // Leaving the wait because the job finished would mean a failure, most likely the one
            // this test rules out, so its error text is shown.
            QVERIFY2(!finished, qPrintable(error));
            // Shows that the limit was in force. Without it, 800 bytes from a local server would
            // be there at once.
            QVERIFY2(clock.elapsed() > 3000, qPrintable(QString::number(clock.elapsed())));
            QVERIFY(job->reply() && !job->reply()->isFinished());
            // The timer stops and one quota the size of the whole body lets the rest through, so
            // the test need not wait hours for 2 MiB at 200 bytes per second.
            grants.stop();
            job->giveBandwidthQuota(data.size());
        }
        QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
        QCOMPARE(failedTooSlow, tooSlow);
        if (tooSlow) {
            QVERIFY2(error.startsWith(QStringLiteral("The server sent its answer too slowly.")), qPrintable(error));
            // The server's 20 bytes every 100 ms stay below the quota of 50, so the job is waiting
            // for the server nearly all the time and may count that time against it.
            QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
        } else {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QVERIFY(device.data() == data);
        }
    }

    // A request waiting for a connection is kept alive by the account's transfers; an answer that is silent or
    // trickles is not: it ends at its own deadline however much else moves.
    void anotherRequestsTrafficDoesNotHoldAnAnswer_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("tooSlow");
        QTest::addColumn<QString>("error");
        const QString notifications = QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications");
        QTest::newRow("a silent OCS request")
            << "ocs" << notifications << "silent" << false << "The server took too long to respond.";
        QTest::newRow("a trickled OCS answer")
            << "ocs" << notifications << "trickle" << true << "The server sent its answer too slowly.";
        QTest::newRow("a silent listing") << "listing"
                                          << "T"
                                          << "silent" << false << "The server took too long to respond.";
        QTest::newRow("a trickled listing") << "listing"
                                            << "T"
                                            << "trickle" << true << "The server sent its answer too slowly.";
    }

    void anotherRequestsTrafficDoesNotHoldAnAnswer()
    {
        QFETCH(QString, kind);
        QFETCH(QString, path);
        QFETCH(QString, action);
        QFETCH(bool, tooSlow);
        QFETCH(QString, error);
        QCOMPARE(_server->request("MKCOL", dav(QStringLiteral("T"))).status, 201);
        // One rule serves the four rows: "*" for the verb and an expression that matches the
        // folder and the notifications path. The row's action replaces "trickle"; the trickle
        // numbers stay in the rule and matter only for that action.
        auto rule = trickleRule(QStringLiteral("*"), QStringLiteral("/(T/?|notifications)$"), 2, 100);
        rule.insert(QStringLiteral("action"), action);
        QVERIFY(_server->addFault(rule));
        // what the account's downloads and uploads signal as their bytes move
        QTimer otherTraffic;
        connect(&otherTraffic, &QTimer::timeout, _account.data(), &Account::propagatorNetworkActivity);
        // Every 50 ms, far more often than the time-out of one second, so a time-out that other
        // traffic restarts would never run out during the test.
        otherTraffic.start(50);

        const auto outcome = startOfKind(_account, kind, path);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 8000);
        QVERIFY(!outcome->ok);
        QVERIFY(outcome->timedOut);
        QCOMPARE(outcome->tooSlow, tooSlow);
        QVERIFY2(outcome->errorString.startsWith(error), qPrintable(outcome->errorString));
        // The silent requests are held to the same window around 2 s as the trickled ones. Only
        // the flag and the text tell the two cases apart.
        QVERIFY2(
            outcome->elapsedMs >= 1800 && outcome->elapsedMs < 3500, qPrintable(QString::number(outcome->elapsedMs)));
    }

    // ---- HTTP/2 resends ------------------------------------------------------------------------------------

    void http2ContentReSendErrorIsResentThreeTimes_data()
    {
        QTest::addColumn<bool>("http2");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("asDevice");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("succeeds");
        // 1000 failures are more than the job ever resends, so the four requests are the first one
        // and three resends. With 3 failures the fourth request is the last one allowed, and it
        // succeeds.
        QTest::newRow("fails for good, body as device") << true << 1000 << true << 4 << false;
        QTest::newRow("fails for good, body as bytes") << true << 1000 << false << 4 << false;
        QTest::newRow("third resend goes through") << true << 3 << true << 4 << true;
        QTest::newRow("first resend goes through") << true << 1 << false << 2 << true;
        // The same error without the HTTP/2 attribute ends the job after one request.
        QTest::newRow("not over HTTP/2: no resend") << false << 1000 << true << 1 << false;
    }

    void http2ContentReSendErrorIsResentThreeTimes()
    {
        QFETCH(bool, http2);
        QFETCH(int, failures);
        QFETCH(bool, asDevice);
        QFETCH(int, requests);
        QFETCH(bool, succeeds);
        auto credentials = new ContentReSendCredentials;
        auto account = Account::create();
        account->setUrl(_server->url());
        account->setCredentials(credentials);
        account->setDavUser(QStringLiteral("alice"));
        // The manager is created through the credentials by the time they are set on the account.
        // Its failures and http2 have to be set before the job sends, so a missing manager stops
        // the test here.
        QVERIFY(credentials->manager);
        credentials->manager->failures = failures;
        credentials->manager->http2 = http2;

        const auto data = testData(3000);
        std::shared_ptr<Outcome> outcome;
        auto job = newJob(outcome, "PUT", dav(QStringLiteral("h2.bin")), account);
        job->setBody(data, asDevice);
        run(job, outcome);

        // Compares the whole list, which checks the number of requests and their verb together.
        QCOMPARE(credentials->manager->verbs, QByteArrayList(requests, "PUT"));
        // Every resend carries the whole body again.
        QCOMPARE(credentials->manager->bodies, QByteArrayList(requests, data));
        QCOMPARE(outcome->error, succeeds ? QNetworkReply::NoError : QNetworkReply::ContentReSendError);
        // Resends stay inside the job: a request that succeeded in the end reports no error, and
        // one that failed four times reports one.
        QCOMPARE(outcome->networkErrors, succeeds ? 0 : 1);
    }

    // ---- icons: the same redirect rules as every other job ------------------------------------------------

    void iconRedirectCarriesCredentialsOnlyToTheOwnOrigin_data()
    {
        QTest::addColumn<bool>("otherOrigin");
        QTest::newRow("same origin") << false;
        QTest::newRow("another port") << true;
    }

    // The target serves the icon to anyone, so the fetch succeeds in both rows. Whether the
    // credentials travelled along can therefore be seen only in the target's log.
    void iconRedirectCarriesCredentialsOnlyToTheOwnOrigin()
    {
        QFETCH(bool, otherOrigin);
        auto &target = otherOrigin ? *_other : *_server;
        // An icon anyone may fetch.
        QVERIFY(target.addFault(
            DavJobTest::statusRule(QStringLiteral("GET"), QStringLiteral("^/img/icon\\.svg$"), 200, "<svg/>", {}, -1)));
        QVERIFY(_server->addFault(redirectRule(
            QStringLiteral("GET"), QStringLiteral("^/icon-moved$"), 302, target.url(QStringLiteral("img/icon.svg")))));

        const auto outcome = fetchIcon(_account, _server->url(QStringLiteral("icon-moved")));
        QCOMPARE(outcome.errors, {});
        QCOMPARE(outcome.icons, { QByteArray("<svg/>") });

        const auto asked = requestsTo(*_server, QStringLiteral("/icon-moved"));
        QCOMPARE(asked.size(), 1);
        const auto basic = "Basic " + QByteArrayLiteral("alice:secret").toBase64();
        // The first request goes to the account's own server and has to carry the credentials in
        // both rows. Without this check, a job that never sent them would pass the second row.
        QCOMPARE(header(asked.first(), QStringLiteral("Authorization")), basic);
        // What the redirect target received.
        const auto arrived = requestsTo(target, QStringLiteral("/img/icon.svg"));
        QCOMPARE(arrived.size(), 1);
        QCOMPARE(header(arrived.first(), QStringLiteral("Authorization")), otherOrigin ? QByteArray() : basic);
    }

    void iconRedirectThatIsNotFollowedIsAnError()
    {
        BrelmontTestServer::Options options;
        options.https = true;
        BrelmontTestServer secure(options);
        QVERIFY2(secure.start(), qPrintable(secure.errorString()));
        auto account = makeAccount(secure.url());
        auto ssl = QSslConfiguration::defaultConfiguration();
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        account->setSslConfiguration(ssl);

        // From https to http: refused, and the plain server never hears of it.
        QVERIFY(secure.addFault(redirectRule(QStringLiteral("GET"), QStringLiteral("^/icon-moved$"), 301,
            _server->url(QStringLiteral("index.php/avatar/alice/16")))));
        auto outcome = fetchIcon(account, secure.url(QStringLiteral("icon-moved")));
        // A refused redirect leaves a 3xx answer without a network error of its own. The job has
        // to turn it into one, or the redirect's body would be handed out as an icon.
        QCOMPARE(outcome.errors, { QNetworkReply::InsecureRedirectError });
        QVERIFY(outcome.icons.isEmpty());
        QVERIFY(_server->requests().isEmpty());

        // A loop ends at the job's limit.
        QVERIFY(_server->addFault(redirectRule(
            QStringLiteral("GET"), QStringLiteral("^/ping$"), 302, _server->url(QStringLiteral("pong")), -1)));
        QVERIFY(_server->addFault(redirectRule(
            QStringLiteral("GET"), QStringLiteral("^/pong$"), 302, _server->url(QStringLiteral("ping")), -1)));
        outcome = fetchIcon(_account, _server->url(QStringLiteral("ping")));
        QCOMPARE(outcome.errors, { QNetworkReply::TooManyRedirectsError });
        QVERIFY(outcome.icons.isEmpty());
        // The same ten requests as for other jobs. The log was still empty before the loop, as
        // checked above.
        QCOMPARE(_server->requests().size(), 10);
    }

    void iconRefusedElsewhereLeavesTheCredentialsAlone()
    {
        // An icon host that asks for a login says nothing about the account's own password.
        QVERIFY(_other->addFault(DavJobTest::statusRule(QStringLiteral("GET"), QStringLiteral("^/icon$"), 401, {},
            QJsonObject { { QStringLiteral("WWW-Authenticate"), QStringLiteral("Basic realm=\"x\"") } }, -1)));
        QSignalSpy invalid(_account.data(), &Account::invalidCredentials);
        // The icon's address is on the other server from the start, with no redirect involved. The
        // request then has to go without credentials, and its 401 must not be taken as a rejected
        // password, unlike a 401 from the account's own server.
        const auto outcome = fetchIcon(_account, _other->url(QStringLiteral("icon")));
        QCOMPARE(outcome.errors, { QNetworkReply::AuthenticationRequiredError });
        QCOMPARE(invalid.size(), 0);
        QCOMPARE(header(_other->requests().first().toObject(), QStringLiteral("Authorization")), QByteArray());
    }

    // ---- the account's secret stays with the account's origin ----------------------------------------------

    void credentialsStayOffAnotherScheme()
    {
        // An https account on the very host and port of a plain http server: a URL the server hands out with
        // "http" there must not carry the account's password in the clear.
        auto tlsUrl = _server->url();
        // Only the scheme differs between the account's address and the request's; host and port
        // are the same. A comparison of host and port alone would let the password through.
        tlsUrl.setScheme(QStringLiteral("https"));
        auto account = makeAccount(tlsUrl);
        std::shared_ptr<Outcome> outcome;
        run(newJob(outcome, "GET", _server->url(QStringLiteral("status.php")), account), outcome);
        QCOMPARE(outcome->status, 200);
        const auto log = requestsTo(*_server, QStringLiteral("status.php"));
        QCOMPARE(log.size(), 1);
        QCOMPARE(header(log.first(), QStringLiteral("Authorization")), QByteArray());

        // The same request from the account of that origin does carry it.
        run(newJob(outcome, "GET", _server->url(QStringLiteral("status.php"))), outcome);
        // The same URL is asked again with the shared account, whose address is the plain one.
        // Taking the last entry skips the first request, which had no credentials.
        QCOMPARE(header(requestsTo(*_server, QStringLiteral("status.php")).last(), QStringLiteral("Authorization")),
            "Basic " + QByteArrayLiteral("alice:secret").toBase64());
    }

    // ---- error texts ---------------------------------------------------------------------------------------

    void errorTextsFromServerReplies_data()
    {
        // Each row gives two expected texts for one reply: errorString() works without the body,
        // while errorStringParsingBody() prefers a message found in it. A text in the server's own
        // header takes precedence over both.
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("headers");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<QString>("parsingBody");

        const QString xml = QStringLiteral("<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://x\">"
                                           "<s:exception>Sabre\\DAV\\Exception\\Forbidden</s:exception>"
                                           "<s:message>Folder is read-only</s:message></d:error>");
        const QString notFound = QStringLiteral("We couldn’t find what you were looking for. It might have been moved "
                                                "or deleted. If you need help, contact your server administrator.");
        const QString forbidden = QStringLiteral("You don’t have access to this resource. If you think this is a "
                                                 "mistake, please contact your server administrator.");
        QTest::newRow("404") << 404 << QJsonObject() << QString() << notFound << notFound;
        QTest::newRow("403 with XML message")
            << 403 << QJsonObject() << xml << forbidden << QStringLiteral("Folder is read-only");
        QTest::newRow("server text wins")
            << 403 << QJsonObject { { QStringLiteral("KQ-ErrorString"), QStringLiteral("Nope") } } << xml
            << QStringLiteral("Nope") << QStringLiteral("Nope");
        // A status without a text of its own gets the general one, and so does the parsing variant
        // when the body is empty.
        QTest::newRow("status outside the table")
            << 418 << QJsonObject() << QString() << unexpectedText() << unexpectedText();
    }

    void errorTextsFromServerReplies()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, headers);
        QFETCH(QString, body);
        QFETCH(QString, errorString);
        QFETCH(QString, parsingBody);
        QVERIFY(_server->addFault(
            QJsonObject { { QStringLiteral("path"), QStringLiteral("^/fail$") }, { QStringLiteral("status"), status },
                { QStringLiteral("headers"), headers }, { QStringLiteral("body"), body } }));
        std::shared_ptr<Outcome> outcome;
        auto job = newJob(outcome, "GET", _server->url(QStringLiteral("fail")));
        job->parseBody = true;
        run(job, outcome);
        QCOMPARE(outcome->status, status);
        QCOMPARE(outcome->errorString, errorString);
        QCOMPARE(outcome->errorStringParsingBody, parsingBody);
        // The body has to be complete even though the job parsed it for the error text, so that a
        // caller can still use it.
        QCOMPARE(outcome->body, body.toUtf8());
    }

    // A request that got no answer: a failed connection names the server and the reason (the same words as
    // the account's own connection check); a request that no network layer can send stays an unexpected error.
    void errorTextWithoutAnyHttpStatus_data()
    {
        // "%1" in an expected text stands for the host and port of the request, which are known
        // only once the server runs. The test fills it in.
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("closedPort");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<QString>("errorString");

        QTest::newRow("refused") << QStringLiteral("http") << true << QJsonObject() << QNetworkReply::ConnectionRefusedError
                                 << QStringLiteral("The server at %1 cannot be reached: the connection was refused.");
        QTest::newRow("closed") << QStringLiteral("http") << false << QJsonObject { { QStringLiteral("action"), QStringLiteral("drop") } }
                                << QNetworkReply::RemoteHostClosedError
                                << QStringLiteral("The server at %1 cannot be reached: the connection was closed.");
        QTest::newRow("scheme without a network layer")
            << QStringLiteral("gopher") << false << QJsonObject() << QNetworkReply::ProtocolUnknownError << unexpectedText();
    }

    void errorTextWithoutAnyHttpStatus()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, closedPort);
        QFETCH(QJsonObject, fault);
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(QString, errorString);
        auto url = _server->url(QStringLiteral("nowhere"));
        url.setScheme(scheme);
        if (closedPort) {
            // A port that was just free: nothing listens there.
            QTcpServer probe;
            // Listening without naming a port lets the system choose a free one. The probe is
            // closed before the request goes out, so the connection is refused.
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            url.setPort(probe.serverPort());
            probe.close();
        }
        if (!fault.isEmpty()) {
            // Every attempt: the network layer sends a request again once when its connection went.
            fault.insert(QStringLiteral("path"), QStringLiteral("^/nowhere$"));
            fault.insert(QStringLiteral("count"), -1);
            QVERIFY(_server->addFault(fault));
        }
        // The account gets the request's own scheme, host and port with the path removed, so that
        // account and request have the same origin in each row.
        auto account = makeAccount(url.adjusted(QUrl::RemovePath));
        std::shared_ptr<Outcome> outcome;
        run(newJob(outcome, "GET", url, account), outcome);
        QCOMPARE(outcome->status, 0);
        QCOMPARE(outcome->error, error);
        // arg() is applied only to texts that contain the marker, since QString::arg() prints a
        // warning when there is none to replace.
        QCOMPARE(outcome->errorString, errorString.contains(QLatin1String("%1")) ? errorString.arg(url.authority())
                                                                                 : errorString);
    }

    // The root has to be an error element for anything to be read. The message is preferred and
    // the exception's name stands in when it is empty. In the row with control characters the
    // literal is split after \x07 because a hexadecimal escape takes all hexadecimal digits that
    // follow, and would swallow the "Be" of "Bell".
    void extractErrorMessage_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("exception");
        QTest::newRow("message") << QByteArray("<d:error xmlns:d=\"DAV:\"><s:message xmlns:s=\"x\">Locked</s:message>"
                                               "</d:error>")
                                 << QStringLiteral("Locked") << QString();
        QTest::newRow("empty message falls back to exception")
            << QByteArray("<error><exception>Ex\\Thing</exception><message></message></error>")
            << QStringLiteral("Ex\\Thing") << QStringLiteral("Ex\\Thing");
        QTest::newRow("other root") << QByteArray("<multistatus><message>x</message></multistatus>") << QString()
                                    << QString();
        QTest::newRow("json") << QByteArray("{\"message\":\"x\"}") << QString() << QString();
        // A control character, which XML does not allow, is written out, and what follows it is kept.
        QTest::newRow("control characters")
            << QByteArray("<d:error xmlns:d=\"DAV:\"><s:exception xmlns:s=\"x\">Ex\x07"
                          "Bell</s:exception><s:message xmlns:s=\"x\">Quota\x1b[31m "
                          "exceeded\x01 today</s:message></d:error>")
            << QStringLiteral("Quota\\u001B[31m exceeded\\u0001 today") << QStringLiteral("Ex\\u0007Bell");
        // The document breaks off inside the next tag. What was complete before that point is
        // still used.
        QTest::newRow("malformed keeps what was read") << QByteArray("<error><exception>Early</exception><mess")
                                                       << QStringLiteral("Early") << QStringLiteral("Early");
    }

    void extractErrorMessage()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, exception);
        QCOMPARE(Quarn::extractErrorMessage(body), message);
        QCOMPARE(Quarn::extractException(body), exception);
        // The message is added in parentheses to a base text. With no message the base text stays
        // as it is, without empty parentheses.
        QCOMPARE(Quarn::errorMessage(QStringLiteral("Base"), body),
            message.isEmpty() ? QStringLiteral("Base") : QStringLiteral("Base (%1)").arg(message));
    }

    // The reason an OCS answer gives, from either of its formats; anything else gives none.
    void extractOcsMessage_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("xml") << QByteArray("<?xml version=\"1.0\"?>\n<ocs><meta><status>failure</status>"
                                           "<message>Not empty &amp; kept</message></meta><data/></ocs>")
                             << QStringLiteral("Not empty & kept");
        QTest::newRow("json") << QByteArray("{\"ocs\":{\"meta\":{\"statuscode\":403,\"message\":\"No\"},\"data\":[]}}")
                              << QStringLiteral("No");
        // A message counts only inside meta. The same element name below data belongs to the
        // payload and is ignored.
        QTest::newRow("xml, message outside meta")
            << QByteArray("<ocs><data><message>x</message></data><meta><status>failure</status></meta></ocs>")
            << QString();
        QTest::newRow("json, message not a text")
            << QByteArray("{\"ocs\":{\"meta\":{\"message\":{\"a\":1}}}}") << QString();
        QTest::newRow("dav error") << QByteArray("<d:error xmlns:d=\"DAV:\"><s:message>x</s:message></d:error>")
                                   << QString();
        // Only the text before the nested element is taken, so "a" and not "ac".
        QTest::newRow("markup in the message is not read as text")
            << QByteArray("<ocs><meta><message>a<b>c</b></message></meta></ocs>") << QStringLiteral("a");
        // Unlike the XML errors above, an OCS message whose element was never closed gives
        // nothing, so half a sentence is not shown.
        QTest::newRow("cut off") << QByteArray("<ocs><meta><message>Half") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void extractOcsMessage()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QCOMPARE(Quarn::extractOcsMessage(body), message);
    }

    void parseEtag_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("etag");
        QTest::newRow("quoted") << QByteArray("\"abc\"") << QByteArray("abc");
        QTest::newRow("weak") << QByteArray("W/\"abc\"") << QByteArray("abc");
        QTest::newRow("gzip inside quotes") << QByteArray("\"abc-gzip\"") << QByteArray("abc");
        // The suffix is removed wherever it stands, not just at the end: "a-gzipb-gzip" becomes
        // "ab".
        QTest::newRow("every gzip") << QByteArray("a-gzipb-gzip") << QByteArray("ab");
        // A lone quote is both the first and the last character. Quotes are removed only as a
        // pair, so it stays.
        QTest::newRow("single quote char") << QByteArray("\"") << QByteArray("\"");
        QTest::newRow("unquoted") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("empty") << QByteArray("") << QByteArray();
    }

    void parseEtag()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, etag);
        QCOMPARE(Quarn::parseEtag(header.constData()), etag);
        // A null pointer is what a missing header may give. It has to yield an empty ETag and not
        // be read.
        QCOMPARE(Quarn::parseEtag(nullptr), QByteArray());
    }

    // ---- plain jobs ----------------------------------------------------------------------------------------

    void mkColReportsByTheReplyError()
    {
        QStringList results;
        // The same folder is created twice. The first round succeeds and the second gets 405
        // because the folder exists, so both signals are covered in one test.
        for (int i = 0; i < 2; ++i) {
            auto job
                = new MkColJob(_account, QStringLiteral("newdir"), { { "X-Extra", "1" }, { "Content-Length", "0" } });
            // Waiting for the job's destruction means that its result signal has been delivered by
            // the time the next round begins, which keeps the results in order.
            QSignalSpy done(job, &QObject::destroyed);
            connect(job, &MkColJob::finishedWithoutError, this, [&results] { results << QStringLiteral("ok"); });
            connect(job, &MkColJob::finishedWithError, this, [&results](QNetworkReply *reply) {
                results << QString::number(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
            });
            job->start();
            QVERIFY(done.wait(20000));
        }
        QCOMPARE(results, (QStringList { QStringLiteral("ok"), QStringLiteral("405") }));
        const auto log = requestsTo(*_server, QStringLiteral("newdir"));
        QCOMPARE(log.first().value(QStringLiteral("method")).toString(), QStringLiteral("MKCOL"));
        QCOMPARE(header(log.first(), QStringLiteral("X-Extra")), QByteArray("1"));
    }

    void entityExistsAsksBelowTheAccountUrl()
    {
        QVERIFY(_server->request("PUT", dav(QStringLiteral("there.txt")), "x").status < 300);
        QList<int> statuses;
        for (const auto &path : { QStringLiteral("remote.php/dav/files/alice/there.txt"),
                 QStringLiteral("remote.php/dav/files/alice/missing.txt") }) {
            auto job = new EntityExistsJob(_account, path);
            QSignalSpy done(job, &QObject::destroyed);
            // The signal comes for any answer, also for 404. A receiver has to look at the status
            // to learn whether the entity is there.
            connect(job, &EntityExistsJob::exists, this, [&statuses](QNetworkReply *reply) {
                statuses << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            });
            job->start();
            QVERIFY(done.wait(20000));
        }
        QCOMPARE(statuses, (QList<int> { 200, 404 }));
    }

    void simpleNetworkJobThroughTheAccount()
    {
        // The account returns a job that needs no start() from the caller. Connecting to it
        // afterwards is early enough, because the answer comes through the event loop.
        auto job = _account->sendRequest("GET", _server->url(QStringLiteral("status.php")));
        QByteArray body;
        connect(
            job, &SimpleNetworkJob::finishedSignal, this, [&body](QNetworkReply *reply) { body = reply->readAll(); });
        QSignalSpy done(job, &QObject::destroyed);
        QVERIFY(done.wait(20000));
        QVERIFY(body.contains("\"installed\""));
    }

    // ---- request trace -------------------------------------------------------------------------------------

    void headerAndBodyRedaction_data()
    {
        // The scheme of an authorization header stays readable and only what follows it is hidden;
        // cookies are hidden whole. The lower-case "set-cookie" row shows that the name is matched
        // regardless of case and written out as it was given.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("basic") << QByteArray("Authorization") << QByteArray("Basic YWxpY2U6c2VjcmV0")
                               << QByteArray("Authorization: Basic [redacted]");
        QTest::newRow("bearer") << QByteArray("Authorization") << QByteArray("Bearer tok")
                                << QByteArray("Authorization: Bearer [redacted]");
        QTest::newRow("proxy") << QByteArray("Proxy-Authorization") << QByteArray("Basic eDp5")
                               << QByteArray("Proxy-Authorization: Basic [redacted]");
        QTest::newRow("cookie") << QByteArray("Cookie") << QByteArray("oc_sessionPassphrase=abc")
                                << QByteArray("Cookie: [redacted]");
        QTest::newRow("set-cookie") << QByteArray("set-cookie") << QByteArray("a=b")
                                    << QByteArray("set-cookie: [redacted]");
        QTest::newRow("plain") << QByteArray("Depth") << QByteArray("1") << QByteArray("Depth: 1");
    }

    void headerAndBodyRedaction()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, logged);
        QCOMPARE(HttpLogger::headerForLog(name, value), logged);
    }

    void bodyRedaction_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("logged");
        // The secret contains an escaped quote. Stopping at the first quote character would leave
        // the rest of it in the log.
        QTest::newRow("app password") << QByteArray("{\"server\":\"s\",\"loginName\":\"a\",\"appPassword\":\"x\\\"y\"}")
                                      << QByteArray(
                                             "{\"server\":\"s\",\"loginName\":\"a\",\"appPassword\":\"[redacted]\"}");
        // The space before the colon is kept, so the redaction replaces the value in place and
        // does not rewrite the document.
        QTest::newRow("nested token") << QByteArray("{\"poll\":{\"token\" : \"abc\",\"endpoint\":\"e\"}}")
                                      << QByteArray("{\"poll\":{\"token\" : \"[redacted]\",\"endpoint\":\"e\"}}");
        // In a form the value runs to the next "&". The encoded "%26" belongs to the password and
        // is hidden with it, while the field after it stays.
        QTest::newRow("form") << QByteArray("user=a&password=p%26q&x=1")
                              << QByteArray("user=a&password=[redacted]&x=1");
        QTest::newRow("nothing secret") << QByteArray("{\"a\":\"b\"}") << QByteArray("{\"a\":\"b\"}");
    }

    void bodyRedaction()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, logged);
        QCOMPARE(HttpLogger::redactBody(body), logged);
    }

    void traceRecordsCarryNoSecrets()
    {
        // Static because a message handler is a plain function pointer: its lambda cannot capture
        // anything and reaches only objects with static storage. The list is cleared for the same
        // reason, as it outlives a call.
        static QStringList messages;
        messages.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("sync.httplogger.info=true"));
        // While this handler is installed, messages of other categories are dropped and not
        // printed.
        const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &ctx, const QString &msg) {
            if (qstrcmp(ctx.category, "sync.httplogger") == 0) {
                messages << msg;
            }
        });
        QVERIFY(_server->addFault(
            QJsonObject { { QStringLiteral("path"), QStringLiteral("^/poll$") }, { QStringLiteral("status"), 200 },
                { QStringLiteral("headers"),
                    QJsonObject { { QStringLiteral("Content-Type"), QStringLiteral("application/json") } } },
                { QStringLiteral("body"), QStringLiteral("{\"appPassword\":\"TopSecret1\"}") } }));
        std::shared_ptr<Outcome> outcome;
        auto job = newJob(outcome, "POST", _server->url(QStringLiteral("poll")));
        job->request.setHeader(
            QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        job->bytes = "token=TopSecret2";
        run(job, outcome);
        // Put back before the checks below, since a failing check returns from the function and
        // its output should go through the usual handler.
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());

        // The redaction applies to the trace alone. The job itself still gets the secret it asked
        // for.
        QCOMPARE(outcome->body, QByteArray("{\"appPassword\":\"TopSecret1\"}"));
        QCOMPARE(messages.size(), 2);
        QVERIFY(messages.at(0).contains(QStringLiteral("Request: POST")));
        QVERIFY(messages.at(1).contains(QStringLiteral("Response: POST 200")));
        // The encoded form is searched for, because that is how the password would appear in an
        // Authorization header.
        const auto secret = QString::fromLatin1(QByteArrayLiteral("alice:secret").toBase64());
        for (const auto &message : std::as_const(messages)) {
            QVERIFY2(!message.contains(QStringLiteral("TopSecret")), qPrintable(message));
            QVERIFY2(!message.contains(secret), qPrintable(message));
        }
        // The header is still listed with its scheme, so the request was traced with its headers
        // and the secret was taken out, which the checks above alone would not show.
        QVERIFY(messages.at(0).contains(QStringLiteral("Authorization: Basic [redacted]")));
    }
};

// Runs the tests with a QCoreApplication, as network jobs need an event loop but no windows.
QTEST_GUILESS_MAIN(TestNetworkJobs)
#include "testnetworkjobs.moc"
