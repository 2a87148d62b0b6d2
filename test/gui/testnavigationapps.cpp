// The GUI's OCS job base (how parameters travel for each verb, which status codes pass) and the navigation
// apps an account state fetches with it, against the test server.
#include "accountstate.h"
#include "configfile.h"
#include "ocsjob.h"

#include "davjobtestutils.h"
#include "accountstatetestutils.h"

#include <QApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace DavJobTest;

namespace {
// Drives OCS jobs and account states against one test server, which is started once and reset
// before each data row. The job tests use a small subclass that takes its path in the constructor
// and makes start() public; they request a canned answer by name and read the outcome from the
// job's signals. The echo answer returns the method, query and body that arrived, so parameters
// are checked from the server's side. The navigation tests configure the server's app list, let an
// account state fetch it, and compare the resulting list, the kept ETag and the server's request
// log.
class TestOcsJob : public OcsJob
{
public:
    TestOcsJob(const AccountPtr &account, const QString &path)
        : OcsJob(account)
    {
        setPath(path);
    }
    using OcsJob::start;
};

using Params = QList<QPair<QString, QString>>;

// Malformed text gives a null document and so an empty object without any error, which means that
// a typing mistake in a row shows up only as an odd result.
QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}
} // namespace

// Lets a QVariant carry the list as a data column. The macro belongs outside any namespace, and
// the alias is needed because the comma in the full type would split the macro's argument.
Q_DECLARE_METATYPE(Params)

class TestNavigationApps : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    std::unique_ptr<BrelmontTestServer> _server;

    // Stores the entry as {"ocs_canned": {name: entry}}; a job then asks for it with the name as
    // the last part of its path. A failed check leaves only this helper, so the calling test still
    // runs on, already marked as failed.
    void setCanned(const QString &name, const QJsonObject &entry)
    {
        QVERIFY(_server->setConfig(QJsonObject { { QStringLiteral("ocs_canned"), QJsonObject { { name, entry } } } }));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_config.isValid());
        // Points the settings to a temporary folder before an account exists, so the tests work
        // apart from the user's own configuration.
        ConfigFile::setConfDir(_config.path());
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
    }

    // Rows share one server and some share a path, while the tests compare exact request counts,
    // such as 1 for the echo; requests left from the row before would spoil them.
    void init() { QVERIFY(_server->reset()); }

    void parametersTravelByVerb_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<Params>("params");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("body");
        // A space in the name and an "&" in the value: sent unencoded, "a b=c&d" would read as two
        // parameters, so "a%20b=c%26d" is expected.
        const Params tricky { { QStringLiteral("a b"), QStringLiteral("c&d") } };
        QTest::newRow("GET: in the query") << QByteArray("GET") << tricky << QStringLiteral("a%20b=c%26d&format=json")
                                           << QString();
        // The format parameter stays in the query even when the others move to the body.
        QTest::newRow("POST: in the body") << QByteArray("POST") << tricky << QStringLiteral("format=json")
                                           << QStringLiteral("a%20b=c%26d");
        QTest::newRow("PUT: in the body") << QByteArray("PUT") << tricky << QStringLiteral("format=json")
                                          << QStringLiteral("a%20b=c%26d");
        // The parameters are set on the job but must appear neither in the query nor in the body.
        QTest::newRow("DELETE: nowhere") << QByteArray("DELETE") << tricky << QStringLiteral("format=json") << QString();
        QTest::newRow("GET without parameters") << QByteArray("GET") << Params() << QStringLiteral("format=json")
                                                << QString();
        // Two addParam() calls with the same name, "1" and then "2", have to leave a single k=2.
        QTest::newRow("a second value replaces the first")
            << QByteArray("GET") << Params { { QStringLiteral("k"), QStringLiteral("1") }, { QStringLiteral("k"), QStringLiteral("2") } }
            << QStringLiteral("k=2&format=json") << QString();
    }

    void parametersTravelByVerb()
    {
        QFETCH(QByteArray, verb);
        QFETCH(Params, params);
        QFETCH(QString, query);
        QFETCH(QString, body);
        auto account = makeAccount(_server->url());
        auto *job = new TestOcsJob(account, QStringLiteral("ocs/v2.php/apps/testing/canned/echo"));
        job->setVerb(verb);
        for (const auto &[name, value] : params) {
            job->addParam(name, value);
        }
        // Set up before start(), so that the signal cannot be missed.
        QSignalSpy finished(job, &OcsJob::jobFinished);
        job->start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        // The first argument of jobFinished is the reply as JSON; the OCS envelope keeps the
        // payload under "ocs" and then "data".
        const auto data = finished.at(0).at(0).toJsonDocument().object().value(QStringLiteral("ocs")).toObject()
                              .value(QStringLiteral("data")).toObject();
        QCOMPARE(data.value(QStringLiteral("method")).toString(), QString::fromLatin1(verb));
        QCOMPARE(data.value(QStringLiteral("query")).toString(), query);
        QCOMPARE(data.value(QStringLiteral("body")).toString(), body);
        // Read from the server's log, because the echo does not hand back headers. The count also
        // shows that the job sent one request and no repeat.
        const auto logged = requestsTo(*_server, QStringLiteral("canned/echo"));
        QCOMPARE(logged.size(), 1);
        QCOMPARE(header(logged.first(), QStringLiteral("Ocs-APIREQUEST")), QByteArray("true"));
    }

    void statusCodesDecideTheOutcome_data()
    {
        QTest::addColumn<QJsonObject>("canned");
        // 0 stands for no additional code. The message column matters only in failing rows, since
        // a successful job reports none.
        QTest::addColumn<int>("extraPassCode");
        QTest::addColumn<bool>("success");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("v1 success") << json("{\"status\": 200, \"body\": {\"ocs\": {\"meta\": {\"statuscode\": 100}, \"data\": []}}}")
                                    << 0 << true << 100 << QString();
        QTest::newRow("v2 success") << json("{\"status\": 200, \"body\": {\"ocs\": {\"meta\": {\"statuscode\": 200}, \"data\": []}}}")
                                    << 0 << true << 200 << QString();
        // HTTP says 200, but the code inside the envelope decides, so the job fails with 400 and
        // passes the message on.
        QTest::newRow("400 in a 200 reply fails")
            << json("{\"status\": 200, \"body\": {\"ocs\": {\"meta\": {\"statuscode\": 400, \"message\": \"bad\"}, \"data\": []}}}")
            << 0 << false << 400 << QStringLiteral("bad");
        // Same reply as in the row above; only the added pass code turns the failure into a
        // success, and the code reported is still 400.
        QTest::newRow("400 passes when added")
            << json("{\"status\": 200, \"body\": {\"ocs\": {\"meta\": {\"statuscode\": 400, \"message\": \"bad\"}, \"data\": []}}}")
            << 400 << true << 400 << QString();
        // The missing code is reported as 0, which is not among the codes that pass.
        QTest::newRow("an envelope without a status code fails")
            << json("{\"status\": 200, \"body\": {\"ocs\": {\"data\": []}}}") << 0 << false << 0 << QString();
        // Without an envelope the HTTP status takes its place: 200 passes here, and 500 fails in
        // the next row.
        QTest::newRow("not JSON, HTTP 200") << json("{\"status\": 200, \"body\": \"plain\"}") << 0 << true << 200 << QString();
        QTest::newRow("not JSON, HTTP 500") << json("{\"status\": 500, \"body\": \"plain\"}") << 0 << false << 500 << QString();
    }

    void statusCodesDecideTheOutcome()
    {
        QFETCH(QJsonObject, canned);
        QFETCH(int, extraPassCode);
        QFETCH(bool, success);
        QFETCH(int, statusCode);
        QFETCH(QString, message);
        setCanned(QStringLiteral("answer"), canned);
        auto account = makeAccount(_server->url());
        auto *job = new TestOcsJob(account, QStringLiteral("ocs/v2.php/apps/testing/canned/answer"));
        job->setVerb("GET");
        if (extraPassCode) {
            job->addPassStatusCode(extraPassCode);
        }
        QSignalSpy finished(job, &OcsJob::jobFinished);
        QSignalSpy failed(job, &OcsJob::ocsError);
        job->start();
        // Adding both counts ends the wait whichever signal comes and keeps a wrong outcome from
        // running into the timeout; the next line then tells which one it was.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size() + failed.size(), 1, 30000);
        QCOMPARE(finished.size(), success ? 1 : 0);
        const auto &arguments = success ? finished.at(0) : failed.at(0);
        // The two signals order their arguments differently: jobFinished has the code second,
        // after the reply, while ocsError has it first, with the message after it.
        QCOMPARE(arguments.at(success ? 1 : 0).toInt(), statusCode);
        if (!success) {
            QCOMPARE(arguments.at(1).toString(), message);
        }
    }

    void notModifiedReplySucceeds()
    {
        // The quotation marks belong to the ETag itself, hence the double escaping: once for JSON
        // and once for C++.
        setCanned(QStringLiteral("tagged"), json("{\"status\": 200, \"etag\": \"\\\"e1\\\"\", \"body\": {\"ocs\": {\"meta\": {\"statuscode\": 200}, \"data\": []}}}"));
        auto account = makeAccount(_server->url());
        auto *job = new TestOcsJob(account, QStringLiteral("ocs/v2.php/apps/testing/canned/tagged"));
        job->setVerb("GET");
        // Matches the canned ETag exactly, which makes the server answer 304 without a body.
        job->addRawHeader("If-None-Match", "\"e1\"");
        QSignalSpy etag(job, &OcsJob::etagResponseHeaderReceived);
        QSignalSpy finished(job, &OcsJob::jobFinished);
        job->start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        // 304 counts as a success although the test adds no pass code for it; the document is
        // simply empty.
        QCOMPARE(finished.at(0).at(1).toInt(), 304);
        QVERIFY(finished.at(0).at(0).toJsonDocument().isEmpty());
        QCOMPARE(etag.size(), 1);
        QCOMPARE(etag.at(0).at(0).toByteArray(), QByteArray("\"e1\""));
    }

    void appsAreFetchedWithTheirEtag()
    {
        // The second and third entries share the id "activity" on purpose, for the lookup further
        // down.
        QVERIFY(_server->setConfig(json("{\"navigation_apps\": [ {\"id\": \"files\", \"name\": \"Files\", \"href\": \"/apps/files/\", \"icon\": \"/img/files.svg\"}, {\"id\": \"activity\", \"name\": \"Activity\", \"href\": \"/apps/activity/\", \"icon\": \"/img/activity.svg\"}, {\"id\": \"activity\", \"name\": \"Second\", \"href\": \"/x\", \"icon\": \"/y\"}]}")));
        AccountStatePtr state(new ManualAccountState(makeAccount(_server->url())));
        QSignalSpy fetched(state.data(), &AccountState::hasFetchedNavigationApps);
        state->fetchNavigationApps();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, 30000);
        auto apps = state->appList();
        QCOMPARE(apps.size(), 3);
        QCOMPARE(apps.at(1)->name(), QStringLiteral("Activity"));
        // The server is configured with a bare path; the app has to come out with the full
        // address.
        QCOMPARE(apps.at(1)->url(), _server->url(QStringLiteral("apps/activity/")));
        // Both entries with this id stay in the list of 3, and the lookup returns the first,
        // "Activity" and not "Second".
        QCOMPARE(state->findApp(QStringLiteral("activity"))->name(), QStringLiteral("Activity"));
        QVERIFY(!state->findApp(QString()));
        // "Files" is the name of the app whose id is "files"; the lookup goes by id and respects
        // case.
        QVERIFY(!state->findApp(QStringLiteral("Files")));

        auto logged = requestsTo(*_server, QStringLiteral("navigation/apps"));
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.first().value(QStringLiteral("query")).toString(), QStringLiteral("absolute=true&format=json"));
        // No ETag is known before the first fetch, so the header has to be absent.
        QCOMPARE(header(logged.first(), QStringLiteral("If-None-Match")), QByteArray());
        const auto etag = state->navigationAppsEtagResponseHeader();
        QVERIFY(!etag.isEmpty());

        // Unchanged on the server: 304, the list stays, and a holder of an app keeps a valid object.
        QSignalSpy replies(state->account()->networkAccessManager(), &QNetworkAccessManager::finished);
        const auto held = apps.first();
        state->fetchNavigationApps();
        // Waits for the network reply, because a 304 does not emit hasFetchedNavigationApps and
        // waiting for that signal would time out.
        QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 1, 30000);
        logged = requestsTo(*_server, QStringLiteral("navigation/apps"));
        QCOMPARE(logged.size(), 2);
        QCOMPARE(header(logged.at(1), QStringLiteral("If-None-Match")), etag);
        QCOMPARE(logged.at(1).value(QStringLiteral("status")).toInt(), 304);
        QCOMPARE(fetched.size(), 1);
        // The entries are pointers to the apps, so a list rebuilt with equal contents would not
        // pass.
        QCOMPARE(state->appList(), apps);

        // A changed list replaces the old one; what a holder kept stays readable.
        QVERIFY(_server->setConfig(json("{\"navigation_apps\": [{\"id\": \"talk\", \"name\": \"Talk\", \"href\": \"/t\", \"icon\": \"/i\"}]}")));
        state->fetchNavigationApps();
        // The spy has counted since the first fetch, so the total of 2 means one new signal, with
        // none from the 304.
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 2, 30000);
        QCOMPARE(state->appList().size(), 1);
        QCOMPARE(held->name(), QStringLiteral("Files"));
        QVERIFY(state->navigationAppsEtagResponseHeader() != etag);
    }

    void etagOnlyFromFullReplies()
    {
        AccountStatePtr state(new ManualAccountState(makeAccount(_server->url())));
        state->setNavigationAppsEtagResponseHeader("\"old\"");
        // Called by name through the meta-object; in the same thread the slot has finished when
        // the call returns. A renamed slot or different argument types give false here instead of
        // passing unnoticed.
        QVERIFY(QMetaObject::invokeMethod(state.data(), "slotEtagResponseHeaderReceived",
            Q_ARG(QByteArray, QByteArray("\"new\"")), Q_ARG(int, 304)));
        QCOMPARE(state->navigationAppsEtagResponseHeader(), QByteArray("\"old\""));
        // Same ETag, but with 200: only now does it replace the old one.
        QVERIFY(QMetaObject::invokeMethod(state.data(), "slotEtagResponseHeaderReceived",
            Q_ARG(QByteArray, QByteArray("\"new\"")), Q_ARG(int, 200)));
        QCOMPARE(state->navigationAppsEtagResponseHeader(), QByteArray("\"new\""));
    }

    void badReplies_data()
    {
        QTest::addColumn<QJsonObject>("config");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("not an array") << json("{\"navigation_apps\": {\"id\": \"files\"}}") << QStringList();
        QTest::newRow("empty array") << json("{\"navigation_apps\": []}") << QStringList();
        // Neither the object without an id nor the bare number is dropped; both become apps with
        // an empty id, so the list has two entries.
        QTest::newRow("entries without ids") << json("{\"navigation_apps\": [{\"name\": \"A\"}, 7]}")
                                             << QStringList { QString(), QString() };
    }

    void badReplies()
    {
        QFETCH(QJsonObject, config);
        QFETCH(QStringList, ids);
        QVERIFY(_server->setConfig(config));
        AccountStatePtr state(new ManualAccountState(makeAccount(_server->url())));
        QSignalSpy fetched(state.data(), &AccountState::hasFetchedNavigationApps);
        state->fetchNavigationApps();
        // The signal has to come for unusable replies as well, so that whoever waits for the list
        // gets an end.
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, 30000);
        QStringList got;
        for (const auto &app : state->appList()) {
            got << app->id();
        }
        // Compares order and length too, so a skipped or doubled entry would show.
        QCOMPARE(got, ids);
    }
};

int main(int argc, char **argv)
{
    // Provides the event loop that the network requests and the waiting macros depend on, so it is
    // created before the test object.
    QApplication app(argc, argv);
    TestNavigationApps test;
    return QTest::qExec(&test, argc, argv);
}

#include "testnavigationapps.moc"
