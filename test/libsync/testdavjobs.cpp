// Single-resource WebDAV jobs against the test server: PROPFIND, the ETag poll, PROPPATCH, DELETE, MOVE,
// icons and the private link.

#include "deletejob.h"
#include "iconjob.h"
#include "lscoljob.h"
#include "movejob.h"
#include "propfindjob.h"
#include "proppatchjob.h"
#include "requestetagjob.h"

#include "davjobtestutils.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace Quarn;
using namespace DavJobTest;

namespace {

const QByteArray kq = QByteArray(kqPropertyNamespace) + ':';
const QByteArray bm = QByteArray(bmPropertyNamespace) + ':';

QByteArray multistatusWith(const QByteArray &props)
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:kq=\"http://kq.brelmont.org/ns\">"
           "<d:response><d:href>/remote.php/dav/files/alice/f.txt</d:href><d:propstat><d:prop>"
        + props + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
}

} // namespace

class TestDavJobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    AccountPtr _account;

    QUrl dav(const QString &rel) const { return _server->davUrl().resolved(QUrl(rel)); }

    void put(const QString &rel, const QByteArray &content = "x")
    {
        const auto status = _server->request("PUT", dav(rel), content).status;
        QVERIFY2(status == 201 || status == 204, qPrintable(rel));
    }

    struct PropfindOutcome
    {
        bool done = false;
        bool failed = false;
        int httpStatus = 0;
        QVariantMap values;
    };

    PropfindOutcome propfind(const QString &path, const QList<QByteArray> &properties)
    {
        PropfindOutcome outcome;
        auto job = new PropfindJob(_account, path);
        job->setProperties(properties);
        connect(job, &PropfindJob::result, this, [&](const QVariantMap &values) {
            outcome.values = values;
            outcome.done = true;
        });
        connect(job, &PropfindJob::finishedWithError, this, [&](QNetworkReply *reply) {
            outcome.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            outcome.failed = outcome.done = true;
        });
        job->start();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 20000); }();
        return outcome;
    }

    struct EtagOutcome
    {
        int results = 0;
        int retrieved = 0;
        bool ok = false;
        QByteArray etag;
        QByteArray retrievedEtag;
        bool retrievedBeforeResult = false;
        QDateTime time;
        int code = 0;
        QString message;
    };

    EtagOutcome requestEtag(const QString &path)
    {
        EtagOutcome outcome;
        auto job = new RequestEtagJob(_account, path);
        connect(job, &RequestEtagJob::etagRetrieved, this, [&](const QByteArray &etag, const QDateTime &time) {
            ++outcome.retrieved;
            outcome.time = time;
            outcome.retrievedEtag = etag;
            outcome.retrievedBeforeResult = outcome.results == 0;
        });
        connect(job, &RequestEtagJob::finishedWithResult, this, [&](const HttpResult<QByteArray> &result) {
            ++outcome.results;
            outcome.ok = bool(result);
            if (result) {
                outcome.etag = *result;
            } else {
                outcome.code = result.error().code;
                outcome.message = result.error().message;
            }
        });
        job->start();
        [&] { QTRY_COMPARE_WITH_TIMEOUT(outcome.results, 1, 20000); }();
        return outcome;
    }

    // Runs a job that emits a reply-less finishedSignal and answers the HTTP status of its reply.
    template<typename Job> int runForStatus(Job *job)
    {
        int status = -1;
        connect(job, &Job::finishedSignal, this,
            [&status, job]() { status = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); });
        job->start();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(status != -1, 20000); }();
        return status;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _account = makeAccount(_server->url());
    }

    void init() { QVERIFY(_server->reset()); }

    // ---- PROPFIND of one resource ---------------------------------------------------------------------------

    void propfindAsksForExactlyTheGivenProperties()
    {
        put(QStringLiteral("f.txt"));
        const auto outcome = propfind(QStringLiteral("f.txt"),
            { "getetag", kq + "fileid", kq + "privatelink", bm + "metadata-files-live-photo" });
        QVERIFY(!outcome.failed);

        const auto logged = requestsTo(*_server, QStringLiteral("/f.txt")).last();
        QCOMPARE(header(logged, QStringLiteral("Depth")), QByteArray("0"));
        QCOMPARE(logged.value(QStringLiteral("body")).toString().toUtf8(),
            QByteArray("<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\">\n  <d:prop>\n"
                       "    <d:getetag />\n"
                       "    <fileid xmlns=\"http://kq.brelmont.org/ns\" />\n"
                       "    <privatelink xmlns=\"http://kq.brelmont.org/ns\" />\n"
                       "    <metadata-files-live-photo xmlns=\"http://bm.brelmont.org/ns\" />\n"
                       "  </d:prop>\n</d:propfind>\n"));

        QVERIFY(outcome.values.value(QStringLiteral("getetag")).toString().startsWith(QLatin1Char('"')));
        const auto fileId = outcome.values.value(QStringLiteral("fileid")).toString();
        QVERIFY(!fileId.isEmpty());
        QVERIFY(outcome.values.value(QStringLiteral("privatelink"))
                    .toString()
                    .endsWith(QStringLiteral("/index.php/f/") + fileId));
        // a property the server lacks comes back from the 404 block, empty
        QVERIFY(outcome.values.contains(QStringLiteral("metadata-files-live-photo")));
        QCOMPARE(outcome.values.value(QStringLiteral("metadata-files-live-photo")).toString(), QString());
    }

    void propfindDecodesTagsAndSystemTags()
    {
        const auto body = multistatusWith(
            "<kq:tags><kq:tag>red</kq:tag><kq:tag>blue</kq:tag></kq:tags>"
            "<kq:system-tags><kq:system-tag kq:can-assign=\"true\" kq:id=\"7\">urgent</kq:system-tag></kq:system-tags>"
            "<d:resourcetype><d:collection/></d:resourcetype>");
        QVERIFY(_server->addFault(
            statusRule(QStringLiteral("PROPFIND"), QStringLiteral("/f\\.txt$"), 207, body, xmlContentType())));
        const auto outcome = propfind(QStringLiteral("f.txt"), { kq + "tags", kq + "system-tags" });
        QVERIFY(!outcome.failed);
        QCOMPARE(outcome.values.value(QStringLiteral("tags")).toStringList(),
            QStringList({ QStringLiteral("red"), QStringLiteral("blue") }));
        const auto systemTags = outcome.values.value(QStringLiteral("system-tags")).toList();
        QCOMPARE(systemTags.size(), 1);
        QCOMPARE(systemTags.first().toMap(),
            (QVariantMap { { QStringLiteral("tag"), QStringLiteral("urgent") },
                { QStringLiteral("can-assign"), QStringLiteral("true") },
                { QStringLiteral("id"), QStringLiteral("7") } }));
        QCOMPARE(outcome.values.value(QStringLiteral("resourcetype")).toString(), QString());
    }

    void propfindDecodesThousandsOfTagsOnce()
    {
        // every "tags" element stands for all tags of the reply; many of them must not cost a walk each
        constexpr int count = 4000;
        QByteArray tags;
        QStringList expected;
        for (int i = 0; i < count; ++i) {
            tags += "<kq:tags><kq:tag>t" + QByteArray::number(i) + "</kq:tag></kq:tags>";
            expected << QStringLiteral("t%1").arg(i);
        }
        QVERIFY(_server->addFault(statusRule(
            QStringLiteral("PROPFIND"), QStringLiteral("/f\\.txt$"), 207, multistatusWith(tags), xmlContentType())));
        QElapsedTimer timer;
        timer.start();
        const auto outcome = propfind(QStringLiteral("f.txt"), { kq + "tags" });
        QVERIFY(!outcome.failed);
        QCOMPARE(outcome.values.value(QStringLiteral("tags")).toStringList(), expected);
        // The reply is read in one go, so the wait above cannot run out while it is read; a walk of the whole
        // reply per "tags" element takes most of a minute under the sanitizers, one walk a fraction of a second.
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QStringLiteral("took %1 ms").arg(timer.elapsed())));
    }

    void propfindNesting_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("accepted");
        // the reply's own elements take five levels above the property
        QTest::newRow("at the limit") << 251 << true;
        QTest::newRow("just beyond the limit") << 252 << false;
        QTest::newRow("100,000 levels") << 100000 << false;
    }

    void propfindNesting()
    {
        QFETCH(int, depth);
        QFETCH(bool, accepted);
        const auto value = QByteArray("<x>").repeated(depth) + "deep" + QByteArray("</x>").repeated(depth);
        QVERIFY(_server->addFault(statusRule(QStringLiteral("PROPFIND"), QStringLiteral("/f\\.txt$"), 207,
            multistatusWith("<kq:value>" + value + "</kq:value>"), xmlContentType())));
        const auto outcome = propfind(QStringLiteral("f.txt"), { kq + "value" });
        QCOMPARE(outcome.failed, !accepted);
        if (accepted) {
            QCOMPARE(outcome.values.value(QStringLiteral("value")).toString(), QStringLiteral("deep"));
        } else {
            QCOMPARE(outcome.httpStatus, 207);
        }
    }

    void propfindFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("not found") << 404 << QByteArray();
        QTest::newRow("207 but not XML") << 207 << QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response>");
        QTest::newRow("200 instead of 207") << 200 << multistatusWith("<d:getetag>\"e\"</d:getetag>");
    }

    void propfindFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QVERIFY(_server->addFault(
            statusRule(QStringLiteral("PROPFIND"), QStringLiteral("/f\\.txt$"), status, body, xmlContentType())));
        const auto outcome = propfind(QStringLiteral("f.txt"), { "getetag" });
        QVERIFY(outcome.failed);
        QCOMPARE(outcome.httpStatus, status);
    }

    void privateLink_data()
    {
        QTest::addColumn<QByteArray>("answer"); // empty: the server answers itself
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("numericId");
        QTest::addColumn<QString>("expectedSuffix");

        QTest::newRow("server's link") << QByteArray() << 207 << QByteArray("99") << QStringLiteral("live");
        QTest::newRow("no link, file id") << multistatusWith("<kq:fileid>42</kq:fileid><kq:privatelink/>") << 207
                                          << QByteArray("99") << QStringLiteral("/index.php/f/42");
        QTest::newRow("nothing, given id")
            << multistatusWith("<kq:privatelink/>") << 207 << QByteArray("99") << QStringLiteral("/index.php/f/99");
        QTest::newRow("error, given id") << QByteArray("x") << 500 << QByteArray("99")
                                         << QStringLiteral("/index.php/f/99");
        QTest::newRow("error, no id") << QByteArray("x") << 500 << QByteArray() << QString();
    }

    void privateLink()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(QByteArray, numericId);
        QFETCH(QString, expectedSuffix);

        put(QStringLiteral("f.txt"));
        if (!answer.isEmpty()) {
            QVERIFY(_server->addFault(
                statusRule(QStringLiteral("PROPFIND"), QStringLiteral("/f\\.txt$"), status, answer, xmlContentType())));
        }
        QObject target;
        QStringList calls;
        fetchPrivateLinkUrl(
            _account, QStringLiteral("f.txt"), numericId, &target, [&calls](const QString &url) { calls << url; });
        QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 1, 20000);
        if (expectedSuffix == QLatin1String("live")) {
            QVERIFY(calls.first().startsWith(_server->url().toString()));
            QVERIFY(calls.first().contains(QLatin1String("/index.php/f/")));
            QVERIFY(!calls.first().endsWith(QLatin1String("/99")));
        } else if (expectedSuffix.isEmpty()) {
            QCOMPARE(calls.first(), QString());
        } else {
            QCOMPARE(calls.first(), _server->url().toString().chopped(1) + expectedSuffix);
        }
        QCoreApplication::processEvents();
        QCOMPARE(calls.size(), 1);
    }

    void privateLinkCallbackDiesWithTarget()
    {
        QVERIFY(_server->addFault(QJsonObject { { QStringLiteral("method"), QStringLiteral("PROPFIND") },
            { QStringLiteral("path"), QStringLiteral("/f\\.txt$") },
            { QStringLiteral("action"), QStringLiteral("silent") } }));
        int calls = 0;
        {
            QObject target;
            fetchPrivateLinkUrl(
                _account, QStringLiteral("f.txt"), "5", &target, [&calls](const QString &) { ++calls; });
            QTRY_COMPARE_WITH_TIMEOUT(requestsTo(*_server, QStringLiteral("/f.txt")).size(), 1, 20000);
        }
        QVERIFY(_server->clearFaults());
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }

    // ---- ETag poll ------------------------------------------------------------------------------------------

    void etagOfALiveFolder()
    {
        QCOMPARE(_server->request("MKCOL", dav(QStringLiteral("Docs"))).status, 201);
        const auto outcome = requestEtag(QStringLiteral("Docs"));
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.retrieved, 1);
        QVERIFY(outcome.time.isValid());

        const auto logged = requestsTo(*_server, QStringLiteral("/Docs")).last();
        QCOMPARE(header(logged, QStringLiteral("Depth")), QByteArray("0"));
        QCOMPARE(logged.value(QStringLiteral("body")).toString().toUtf8(),
            QByteArray("<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\">\n  <d:prop>\n    <d:getetag/>\n"
                       "  </d:prop>\n</d:propfind>\n"));

        const auto listed = _server->request("PROPFIND", dav(QStringLiteral("Docs")), {}, { { "Depth", "0" } });
        QVERIFY(listed.body.contains("<d:getetag>&quot;" + outcome.etag + "&quot;</d:getetag>")
            || listed.body.contains("<d:getetag>\"" + outcome.etag + "\"</d:getetag>"));
    }

    void etagReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<int>("code");

        QTest::newRow("weak") << 207 << multistatusWith("<d:getetag>W/\"v1-gzip\"</d:getetag>") << true
                              << QByteArray("v1") << 0;
        QTest::newRow("quotes only, reported raw")
            << 207 << multistatusWith("<d:getetag>\"\"</d:getetag>") << true << QByteArray("\"\"") << 0;
        QTest::newRow("undeclared prefix") << 207
                                           << QByteArray("<d:multistatus><d:response><d:propstat><d:prop>"
                                                         "<d:getetag>\"u\"</d:getetag></d:prop></d:propstat>"
                                                         "</d:response></d:multistatus>")
                                           << true << QByteArray("u") << 0;
        QTest::newRow("two etags") << 207
                                   << multistatusWith("<d:getetag>\"a\"</d:getetag>")
                                          .replace("</d:multistatus>",
                                              "<d:response><d:propstat><d:prop><d:getetag>\"b\"</d:getetag></d:prop>"
                                              "</d:propstat></d:response></d:multistatus>")
                                   << false << QByteArray() << 207;
        QTest::newRow("no etag") << 207 << multistatusWith("<d:resourcetype/>") << false << QByteArray() << 207;
        QTest::newRow("empty etag") << 207 << multistatusWith("<d:getetag></d:getetag>") << false << QByteArray()
                                    << 207;
        QTest::newRow("cut off") << 207 << multistatusWith("<d:getetag>\"a\"</d:getetag>").left(200) << false
                                 << QByteArray() << 207;
        QTest::newRow("other namespace") << 207 << multistatusWith("<kq:getetag>\"a\"</kq:getetag>") << false
                                         << QByteArray() << 207;
        QTest::newRow("not found") << 404 << QByteArray() << false << QByteArray() << 404;
    }

    void etagReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QByteArray, etag);
        QFETCH(int, code);

        QVERIFY(_server->addFault(
            statusRule(QStringLiteral("PROPFIND"), QStringLiteral("/f\\.txt$"), status, body, xmlContentType())));
        const auto outcome = requestEtag(QStringLiteral("f.txt"));
        QCOMPARE(outcome.ok, ok);
        QCOMPARE(outcome.retrieved, ok ? 1 : 0);
        if (ok) {
            QCOMPARE(outcome.etag, etag);
            QCOMPARE(outcome.retrievedEtag, etag);
            QVERIFY(outcome.retrievedBeforeResult);
        } else {
            QCOMPARE(outcome.code, code);
            QVERIFY(!outcome.message.isEmpty());
        }
    }

    // ---- PROPPATCH ------------------------------------------------------------------------------------------

    void proppatchWritesValuesAsText()
    {
        put(QStringLiteral("f.txt"));
        const QByteArray value = "a<b>&\"c\" </d:prop>";
        auto job = new ProppatchJob(_account, QStringLiteral("f.txt"));
        job->setProperties({ { "urn:test:note", value } });
        QSignalSpy success(job, &ProppatchJob::success);
        QSignalSpy failure(job, &ProppatchJob::finishedWithError);
        job->start();
        QTRY_COMPARE_WITH_TIMEOUT(success.size() + failure.size(), 1, 20000);
        QCOMPARE(success.size(), 1);

        const auto logged = requestsTo(*_server, QStringLiteral("/f.txt")).last();
        QCOMPARE(logged.value(QStringLiteral("body")).toString().toUtf8(),
            QByteArray("<?xml version=\"1.0\" ?>\n<d:propertyupdate xmlns:d=\"DAV:\">\n  <d:set><d:prop>\n"
                       "    <note xmlns=\"urn:test\" >a&lt;b&gt;&amp;&quot;c&quot; &lt;/d:prop&gt;</note>\n"
                       "  </d:prop></d:set>\n</d:propertyupdate>\n"));
        const auto outcome = propfind(QStringLiteral("f.txt"), { "urn:test:note" });
        QCOMPARE(outcome.values.value(QStringLiteral("note")).toString().toUtf8(), value);
    }

    void proppatchRefused()
    {
        auto job = new ProppatchJob(_account, QStringLiteral("missing.txt"));
        job->setProperties({ { "urn:test:note", "x" } });
        QSignalSpy success(job, &ProppatchJob::success);
        QSignalSpy failure(job, &ProppatchJob::finishedWithError);
        job->start();
        QTRY_COMPARE_WITH_TIMEOUT(failure.size(), 1, 20000);
        QCOMPARE(success.size(), 0);
    }

    // ---- DELETE ---------------------------------------------------------------------------------------------

    void deleteHeaders_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<bool>("skipTrash");
        QTest::addColumn<QByteArray>("callerToken");
        QTest::addColumn<QByteArray>("expectedToken");

        QTest::newRow("plain") << QByteArray() << false << QByteArray() << QByteArray();
        QTest::newRow("folder token") << QByteArray("tok-1") << false << QByteArray() << QByteArray("tok-1");
        QTest::newRow("caller token wins") << QByteArray("tok-1") << true << QByteArray("tok-2") << QByteArray("tok-2");
        QTest::newRow("skip trash only") << QByteArray() << true << QByteArray() << QByteArray();
    }

    void deleteHeaders()
    {
        QFETCH(QByteArray, token);
        QFETCH(bool, skipTrash);
        QFETCH(QByteArray, callerToken);
        QFETCH(QByteArray, expectedToken);

        put(QStringLiteral("f.txt"));
        QMap<QByteArray, QByteArray> headers { { "X-Extra", "1" } };
        if (!callerToken.isEmpty()) {
            headers.insert("e2e-token", callerToken);
        }
        auto job = new DeleteJob(_account, QStringLiteral("f.txt"), headers);
        job->setFolderToken(token);
        job->setSkipTrashbin(skipTrash);
        QCOMPARE(runForStatus(job), 204);

        const auto logged = requestsTo(*_server, QStringLiteral("/f.txt")).last();
        QCOMPARE(logged.value(QStringLiteral("method")).toString(), QStringLiteral("DELETE"));
        QCOMPARE(header(logged, QStringLiteral("e2e-token")), expectedToken);
        QCOMPARE(header(logged, QStringLiteral("X-BM-Skip-Trashbin")), skipTrash ? QByteArray("true") : QByteArray());
        QCOMPARE(header(logged, QStringLiteral("X-Extra")), QByteArray("1"));
        QCOMPARE(_server->request("GET", dav(QStringLiteral("f.txt"))).status, 404);
    }

    void deleteByUrlIgnoresTheDavRoot()
    {
        put(QStringLiteral("f.txt"));
        auto job = new DeleteJob(_account, dav(QStringLiteral("f.txt")), {});
        QCOMPARE(job->path(), QString());
        QCOMPARE(runForStatus(job), 204);
        auto missing = new DeleteJob(_account, QStringLiteral("f.txt"), {});
        QCOMPARE(runForStatus(missing), 404);
    }

    // ---- MOVE -----------------------------------------------------------------------------------------------

    void moveSendsAnEncodedDestinationPath()
    {
        put(QStringLiteral("f.txt"), "moved");
        const auto destination = _server->davUrl().path() + QStringLiteral("Dir ü/a#b?c%.txt");
        QCOMPARE(_server->request("MKCOL", dav(QStringLiteral("Dir%20%C3%BC"))).status, 201);
        auto job = new MoveJob(_account, QStringLiteral("f.txt"), destination);
        QCOMPARE(runForStatus(job), 201);

        const auto logged = requestsTo(*_server, QStringLiteral("/f.txt")).last();
        QCOMPARE(header(logged, QStringLiteral("Destination")),
            _server->davUrl().path().toUtf8() + "Dir%20%C3%BC/a%23b%3Fc%25.txt");
        QCOMPARE(header(logged, QStringLiteral("Overwrite")), QByteArray());
        QCOMPARE(
            _server->request("GET", dav(QStringLiteral("Dir%20%C3%BC/a%23b%3Fc%25.txt"))).body, QByteArray("moved"));
    }

    void moveByUrlWithHeaders()
    {
        put(QStringLiteral("f.txt"));
        put(QStringLiteral("g.txt"));
        auto job = new MoveJob(_account, dav(QStringLiteral("f.txt")),
            _server->davUrl().path() + QStringLiteral("g.txt"), { { "Overwrite", "F" } });
        QCOMPARE(runForStatus(job), 412);
        QCOMPARE(_server->request("GET", dav(QStringLiteral("f.txt"))).status, 200);
    }

    // ---- icons ----------------------------------------------------------------------------------------------

    void iconJob_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("ok");

        QTest::newRow("image") << QStringLiteral("index.php/avatar/alice/16") << true;
        QTest::newRow("redirected") << QStringLiteral("icon-moved") << true;
        QTest::newRow("missing") << QStringLiteral("index.php/avatar/nobody/16") << false;
    }

    void iconJob()
    {
        QFETCH(QString, path);
        QFETCH(bool, ok);

        QVERIFY(_server->addFault(statusRule(QStringLiteral("GET"), QStringLiteral("^/icon-moved$"), 302, {},
            QJsonObject { { QStringLiteral("Location"), QStringLiteral("/index.php/avatar/alice/16") } })));
        auto job = new IconJob(_account, _server->url(path));
        QPointer<IconJob> guard(job);
        QSignalSpy finished(job, &IconJob::jobFinished);
        QSignalSpy error(job, &IconJob::error);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size() + error.size(), 1, 20000);
        QCOMPARE(finished.size(), ok ? 1 : 0);
        if (ok) {
            QVERIFY(finished.first().first().toByteArray().startsWith("\x89PNG"));
        } else {
            QCOMPARE(error.first().first().value<QNetworkReply::NetworkError>(), QNetworkReply::ContentNotFoundError);
        }
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 30000);
    }
};

QTEST_GUILESS_MAIN(TestDavJobs)
#include "testdavjobs.moc"
