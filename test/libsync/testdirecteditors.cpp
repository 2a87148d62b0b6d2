// Direct-editing apps: the request the account sends for them, how the reply becomes editors in the
// capabilities, and the lookup by MIME type.

#include "servicestestutils.h"

#include "account.h"
#include "directeditor.h"

#include <QMimeDatabase>
#include <QTest>

using namespace Quarn;
using namespace ServicesTest;

namespace {
// An upper bound rather than a pause: qWaitFor and the QTRY macros return as soon as their
// condition holds, so the full ten seconds pass only when a test is about to fail.
constexpr int waitMs = 10000;
const auto directEditingPath = QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing");

// An app entry as the server's JSON carries it. An empty id or name is written as an empty string,
// which is how editorsComeInKeyOrder builds the two apps that must be skipped.
QJsonObject editor(const QString &id, const QString &name, const QStringList &types, const QStringList &optional = {})
{
    QJsonObject result { { QStringLiteral("id"), id }, { QStringLiteral("name"), name } };
    result[QStringLiteral("mimetypes")] = QJsonArray::fromStringList(types);
    result[QStringLiteral("optionalMimetypes")] = QJsonArray::fromStringList(optional);
    return result;
}

// The database resolves aliases, so the type returned can have another name than the one asked
// for; aliasesDoNotMatch depends on that.
QMimeType mime(const QString &name)
{
    return QMimeDatabase().mimeTypeForName(name);
}
} // namespace

// Each test puts a set of editors on the test server, lets an account fetch them and then asks the
// account's capabilities for an editor by MIME type. The server object is shared by all tests, and
// init() resets it before each so that neither editors nor logged requests of one test count in
// the next.
class TestDirectEditors : public QObject
{
    Q_OBJECT

    BrelmontTestServer _server;

    // Installs the editors on the server, fetches them and waits for the reply.
    AccountPtr accountWithEditors(const QJsonObject &editors)
    {
        if (!_server.setConfig({ { QStringLiteral("direct_editing"), editors } })) {
            return {};
        }
        auto account = DavJobTest::makeAccount(_server.url());
        account->fetchDirectEditors(
            _server.url(QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing")), QStringLiteral("e1"));
        // A logged status 200 shows that the server has answered, not that the account has read
        // the reply. Tests that expect an editor therefore go on to poll the capabilities.
        if (!QTest::qWaitFor(
                [&] {
                    const auto gets = requestsOf(_server, QStringLiteral("GET"), directEditingPath);
                    return !gets.isEmpty() && gets.first()[QStringLiteral("status")].toInt() == 200;
                },
                waitMs)) {
            // A null account stands for a failed set-up. QVERIFY cannot be used in a function that
            // returns a value, so the callers check the pointer.
            return {};
        }
        return account;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_server.start(), qPrintable(_server.errorString())); }

    void init() { QVERIFY(_server.reset()); }

    void requestIsSentOnlyWithUrlAndEtag_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("etag");
        QTest::addColumn<int>("requests");
        // Two calls with the same ETag give two requests: the fetch itself does not compare the
        // ETag with that of the call before.
        QTest::newRow("both") << QUrl(QStringLiteral("https://x/de")) << QStringLiteral("e") << 2;
        QTest::newRow("no URL") << QUrl() << QStringLiteral("e") << 0;
        QTest::newRow("no etag") << QUrl(QStringLiteral("https://x/de")) << QString() << 0;
    }

    void requestIsSentOnlyWithUrlAndEtag()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, etag);
        QFETCH(int, requests);
        auto account = DavJobTest::makeAccount(_server.url());
        account->fetchDirectEditors(url, etag);
        account->fetchDirectEditors(url, etag);
        // a marker request: once the server logged it, the ones before it are logged too
        _server.request("GET", _server.url(QStringLiteral("status.php")));
        // Where no request is expected the count is right from the start, so the comparison passes
        // at once. The marker request before it is what gives a wrongly sent request the time to
        // show up in the log.
        QTRY_COMPARE_WITH_TIMEOUT(
            requestsOf(_server, QStringLiteral("GET"), directEditingPath).size(), requests, waitMs);
        for (const auto &get : requestsOf(_server, QStringLiteral("GET"), directEditingPath)) {
            // the request goes to the account's server, whatever URL the capabilities name
            QCOMPARE(get[QStringLiteral("path")].toString(), directEditingPath);
            QCOMPARE(get[QStringLiteral("query")].toString(), QStringLiteral("format=json"));
            QCOMPARE(DavJobTest::header(get, QStringLiteral("OCS-APIREQUEST")), QByteArray("true"));
        }
    }

    void editorsComeInKeyOrder()
    {
        // The apps "a" and "b" both take text/plain. "b" is written first, but a QJsonObject keeps
        // its keys sorted, so "a" comes first and its editor "ay" has to win.
        auto account = accountWithEditors(
            { { QStringLiteral("b"),
                  editor(QStringLiteral("bee"), QStringLiteral("Bee"), { QStringLiteral("text/plain") }) },
                { QStringLiteral("a"),
                    editor(QStringLiteral("ay"), QStringLiteral("Ay"), { QStringLiteral("text/plain") },
                        { QStringLiteral("text/markdown") }) },
                { QStringLiteral("c"), editor(QString(), QStringLiteral("No id"), { QStringLiteral("text/csv") }) },
                { QStringLiteral("d"), editor(QStringLiteral("noname"), QString(), { QStringLiteral("text/csv") }) } });
        QVERIFY(account);
        QTRY_VERIFY_WITH_TIMEOUT(
            account->capabilities().getDirectEditorForMimetype(mime(QStringLiteral("text/plain"))), waitMs);

        const auto plain = account->capabilities().getDirectEditorForMimetype(mime(QStringLiteral("text/plain")));
        QCOMPARE(plain->id(), QStringLiteral("ay"));
        QCOMPARE(plain->name(), QStringLiteral("Ay"));
        QCOMPARE(plain->mimeTypes(), QList<QByteArray> { "text/plain" });
        // apps without id or name are skipped
        QVERIFY(!account->capabilities().getDirectEditorForMimetype(mime(QStringLiteral("text/csv"))));
        // listed only as optional
        QVERIFY(!account->capabilities().getDirectEditorForMimetype(mime(QStringLiteral("text/markdown"))));
        QCOMPARE(
            account->capabilities().getDirectEditorForOptionalMimetype(mime(QStringLiteral("text/markdown")))->id(),
            QStringLiteral("ay"));
    }

    void aliasesDoNotMatch()
    {
        // "text/xml" is an alias of "application/xml" in the MIME database
        auto account = accountWithEditors({ { QStringLiteral("x"),
            editor(QStringLiteral("x"), QStringLiteral("X"), { QStringLiteral("text/xml") }) } });
        QVERIFY(account);
        QCOMPARE(mime(QStringLiteral("text/xml")).name(), QStringLiteral("application/xml"));
        QTRY_VERIFY_WITH_TIMEOUT(!requestsOf(_server, QStringLiteral("GET"), directEditingPath).isEmpty(), waitMs);
        // The editor was announced for "text/xml", while the type looked up calls itself
        // "application/xml". The lookup compares names and finds nothing.
        QVERIFY(!account->capabilities().getDirectEditorForMimetype(mime(QStringLiteral("application/xml"))));
    }

    void newCapabilitiesForgetTheEditors()
    {
        auto account = accountWithEditors({});
        QVERIFY(account);
        // Taken while the account has no editors. The last check of the test asks this copy again,
        // after the account has fetched some, and it must still have none.
        const auto before = account->capabilities();
        // The reset takes away the empty editor list set above, so that the next fetch brings an
        // editor for text/plain, the one with the id "text".
        QVERIFY(_server.reset());
        account->fetchDirectEditors(_server.url(), QStringLiteral("e2"));
        QTRY_VERIFY_WITH_TIMEOUT(
            account->capabilities().getDirectEditorForMimetype(mime(QStringLiteral("text/plain"))), waitMs);
        const auto held = account->capabilities();
        const auto editorHeld = held.getDirectEditorForMimetype(mime(QStringLiteral("text/plain")));

        // Replacing the capabilities drops the editors fetched for the old ones; until another
        // fetch both lookups come back empty.
        account->setCapabilities({});
        QVERIFY(!account->capabilities().getDirectEditorForMimetype(mime(QStringLiteral("text/plain"))));
        QVERIFY(!account->capabilities().getDirectEditorForOptionalMimetype(mime(QStringLiteral("text/x-python"))));
        // a copy taken before keeps its editors alive
        QCOMPARE(editorHeld->id(), QStringLiteral("text"));
        QVERIFY(!before.getDirectEditorForMimetype(mime(QStringLiteral("text/plain"))));
    }
};

QTEST_GUILESS_MAIN(TestDirectEditors)
#include "testdirecteditors.moc"
