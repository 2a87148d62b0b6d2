// The server listing of one folder that feeds new placeholders: which children become records, under
// which paths, and how a failed listing shows.

#include "account.h"
#include "lscoljob.h"
#include "syncjournaldb.h"

#include "brelmonttestserver.h"
#include "davjobtestutils.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace DavJobTest;
using namespace Qt::StringLiterals;

namespace {

// Credentials that are not complete yet.
class UnreadyCredentials : public TestCredentials
{
public:
    using TestCredentials::TestCredentials;
    // Everything but readiness comes from TestCredentials, so an account given these has a user
    // and a password and is held back by this answer alone.
    [[nodiscard]] bool ready() const override { return false; }
};

// Outcome of one call of list(), with the future's exception turned into a value so that tests can
// compare it.
struct Listing
{
    // Stays false when the promise was not finished within the wait, which keeps a timeout apart
    // from a listing that failed.
    bool finished = false;
    QList<PlaceholderCreateInfo> results;
    // Set only when reading the future throws RemoteListingError; results is then left empty. No
    // error and no results together mean that the folder had nothing to report.
    std::optional<RemoteListingError> error;
};

} // namespace

// One server, account and journal serve all test functions. The server's content is rebuilt before
// each of them by init(), while the journal lives on from one to the next.
class TestRemoteListing : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    AccountPtr _account;
    // Declared before _journal, so it is destroyed after it: members go in reverse order, and the
    // database object is gone before its directory is removed.
    QTemporaryDir _local;
    std::unique_ptr<SyncJournalDb> _journal;

    // Runs one listing to its end. root is the remote folder being synced, with a leading slash,
    // and subPath the folder to list, counted from the user's root and not from root: "/Photos"
    // with "Photos/2024" lists the folder 2024 inside the sync root.
    Listing list(const QString &root, const QString &subPath)
    {
        QPromise<PlaceholderCreateInfo> promise;
        QFutureWatcher<PlaceholderCreateInfo> watcher;
        // The spy is connected before setFuture(), so the finished signal cannot be emitted
        // unobserved.
        QSignalSpy done(&watcher, &QFutureWatcherBase::finished);
        watcher.setFuture(promise.future());
        _account->listRemoteFolder(&promise, root, subPath, _journal.get());

        Listing listing;
        // The promise may already be finished when listRemoteFolder() returns, as with credentials
        // that are not ready, so the state is read first. Otherwise wait() runs the event loop,
        // which the network replies need, for at most 20 seconds.
        listing.finished = promise.future().isFinished() || done.wait(20000);
        try {
            // results() rethrows an exception stored in the promise, which is how a failed listing
            // arrives here.
            listing.results = promise.future().results();
        } catch (const RemoteListingError &error) {
            listing.error = error;
        }
        return listing;
    }

    // path has to be relative, such as "Photos/2024/a.jpg": with a leading slash, QUrl::resolved()
    // would replace the whole path of the DAV address instead of adding to it.
    void put(const QString &path, const QByteArray &content = "x")
    {
        // 201 stands for a newly created resource, so the path must not exist yet. A mismatch
        // marks the test as failed but returns from this helper only.
        QCOMPARE(_server->request("PUT", _server->davUrl().resolved(QUrl(path)), content).status, 201);
    }

    void mkcol(const QString &path)
    {
        QCOMPARE(_server->request("MKCOL", _server->davUrl().resolved(QUrl(path))).status, 201);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _account = makeAccount(_server->url());
        _journal = std::make_unique<SyncJournalDb>(_local.filePath(QStringLiteral(".sync_journal.db")));
    }

    // Builds the same tree before each test function and each data row, so that a fault rule or a
    // folder added by one does not reach the next.
    void init()
    {
        QVERIFY(_server->reset());
        // Parents come first, since MKCOL does not create missing folders in between.
        mkcol(QStringLiteral("Photos"));
        mkcol(QStringLiteral("Photos/2024"));
        mkcol(QStringLiteral("Photos/2024/trip"));
        put(QStringLiteral("Photos/2024/a.jpg"), "12345");
        put(QStringLiteral("Photos/2024/known.jpg"));
        put(QStringLiteral("Photos/2024/hidden.jpg"));
        // This permission string makes hidden.jpg the entry that the listing skips as
        // non-readable.
        QVERIFY(_server->setConfig({ { QStringLiteral("permissions"),
            QJsonObject { { QStringLiteral("alice"),
                QJsonObject { { QStringLiteral("/Photos/2024/hidden.jpg"), QStringLiteral("WD") } } } } } }));

        SyncJournalFileRecord rec;
        // Journal paths are relative to the sync root "/Photos", hence no "Photos/" in front. With
        // that prefix the record would not match the listed file, and known.jpg would show up as
        // new.
        rec._path = "2024/known.jpg";
        rec._type = ROdidEnums::ItemTypeFile;
        rec._etag = "e";
        rec._modtime = 1700000000;
        QVERIFY(_journal->setFileRecord(rec));
    }

    void nestedFolderGivesNewReadableChildren()
    {
        // An expected message that never comes fails the test, so these two lines also check that
        // each file is skipped for its own reason.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("skip existing item.*2024/known.jpg")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("skip non-readable item.*hidden.jpg")));
        const auto listing = list(QStringLiteral("/Photos"), QStringLiteral("Photos/2024"));
        QVERIFY(listing.finished);
        QVERIFY(!listing.error);

        // The map sorts by path, which makes the comparison independent of the order in which the
        // server lists the children.
        QMap<QString, PlaceholderCreateInfo> byPath;
        for (const auto &info : listing.results) {
            byPath.insert(info.relativePath, info);
        }
        QCOMPARE(byPath.keys(), QStringList({ QStringLiteral("2024/a.jpg"), QStringLiteral("2024/trip") }));

        const auto file = byPath.value(QStringLiteral("2024/a.jpg"));
        QCOMPARE(file.name, QStringLiteral("a.jpg"));
        QCOMPARE(file.wideName, std::wstring(L"a.jpg"));
        QCOMPARE(file.remoteInfo.name, QStringLiteral("a.jpg"));
        // The five bytes of "12345" written in init().
        QCOMPARE(file.remoteInfo.size, 5);
        QVERIFY(!file.remoteInfo.isDirectory);
        QVERIFY(!file.remoteInfo.etag.isEmpty());

        const auto folder = byPath.value(QStringLiteral("2024/trip"));
        QVERIFY(folder.remoteInfo.isDirectory);
        QCOMPARE(folder.remoteInfo.size, 0);
        QCOMPARE(folder.transferResult, qint32(PlaceholderCreateInfo::NotTransferred));
    }

    // The server's answer still describes the folder itself; that entry must not turn into a
    // result.
    void emptyFolderIsASuccessWithoutResults()
    {
        mkcol(QStringLiteral("Photos/empty"));
        const auto listing = list(QStringLiteral("/Photos"), QStringLiteral("Photos/empty"));
        QVERIFY(listing.finished);
        QVERIFY(!listing.error);
        QVERIFY(listing.results.isEmpty());
    }

    void failedListingIsReportedAsFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("server error") << 500;
        QTest::newRow("missing folder") << 404;
    }

    void failedListingIsReportedAsFailure()
    {
        QFETCH(int, status);
        // The folder exists on the server in both rows; the rule alone produces the status, so 404
        // is tested without removing anything.
        QVERIFY(_server->addFault(statusRule(QStringLiteral("PROPFIND"), QStringLiteral("Photos/2024"), status, {})));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("ls col job.*error")));
        const auto listing = list(QStringLiteral("/Photos"), QStringLiteral("Photos/2024"));
        QVERIFY(listing.finished);
        QVERIFY(listing.error);
        // The HTTP status has to reach the caller unchanged, so that it can tell a missing folder
        // from a server error.
        QCOMPARE(listing.error->httpCode(), status);
    }

    // Each row is a list of hrefs in the order the server sends them. Some oddities cost only the
    // entry concerned, others fail the whole listing.
    void wrongListingsGiveNoWrongPlaceholders_data()
    {
        QTest::addColumn<QStringList>("hrefs");
        QTest::addColumn<QStringList>("paths"); // of the results, when the listing succeeds
        QTest::addColumn<bool>("failed");

        const auto folder = QStringLiteral("/remote.php/dav/files/alice/Photos/2024");
        const auto child = folder + QStringLiteral("/a.jpg");
        QTest::newRow("folder listed after a child") << QStringList({ child, folder + QLatin1Char('/') })
                                                     << QStringList({ QStringLiteral("2024/a.jpg") }) << false;
        // The two hrefs differ only in the trailing slash and still count as the same folder.
        QTest::newRow("folder listed twice")
            << QStringList({ folder + QLatin1Char('/'), child, folder }) << QStringList() << true;
        // The entry lies two levels below the listed folder, and trip itself is not listed.
        QTest::newRow("grandchild") << QStringList(
            { folder + QLatin1Char('/'), folder + QStringLiteral("/trip/b.jpg") })
                                    << QStringList() << true;
        // an escaped "/" names no one entry: it makes no placeholder, and spoils none of the others
        QTest::newRow("name holding an escaped slash")
            << QStringList({ folder + QLatin1Char('/'), folder + QStringLiteral("/trip%2Fb.jpg"), child })
            << QStringList({ QStringLiteral("2024/a.jpg") }) << false;
        // b.jpg stands between the two equal entries, so comparing neighbours only would not find
        // the repetition.
        QTest::newRow("child listed twice")
            << QStringList({ folder + QLatin1Char('/'), child, folder + QStringLiteral("/b.jpg"), child })
            << QStringList() << true;
        // a name that cannot be stored makes no placeholder, and spoils none of the others
        QTest::newRow("child whose name is not UTF-8") << QStringList({ folder + QLatin1Char('/'),
            folder + QStringLiteral("/%FF.jpg"), child, folder + QStringLiteral("/%FE.jpg") })
                                                       << QStringList({ QStringLiteral("2024/a.jpg") }) << false;
    }

    void wrongListingsGiveNoWrongPlaceholders()
    {
        QFETCH(QStringList, hrefs);
        QFETCH(QStringList, paths);
        QFETCH(bool, failed);

        QByteArray body = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">";
        for (const auto &href : std::as_const(hrefs)) {
            body += "<d:response><d:href>" + href.toUtf8()
                + "</d:href><d:propstat><d:prop><d:getetag>\"e\"</d:getetag></d:prop>"
                  "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        }
        body += "</d:multistatus>";
        QVERIFY(_server->addFault(
            statusRule(QStringLiteral("PROPFIND"), QStringLiteral("Photos/2024$"), 207, body, xmlContentType())));
        // Announced for failing rows only: in the others the warning never comes, and waiting for
        // it would fail them.
        if (failed) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("ls col job.*error")));
        }
        const auto listing = list(QStringLiteral("/Photos"), QStringLiteral("Photos/2024"));
        QVERIFY(listing.finished);
        QCOMPARE(bool(listing.error), failed);
        if (failed) {
            return; // the caller gets the error instead of results
        }
        QStringList got;
        for (const auto &info : listing.results) {
            // Left-out entries are part of the results too, marked by transferResult. Without this
            // filter the row with "%FF.jpg" and "%FE.jpg" would yield more than "2024/a.jpg".
            if (info.transferResult != PlaceholderCreateInfo::LeftOut) {
                got << info.relativePath;
            }
        }
        QCOMPARE(got, paths);
    }

    // The entries a sync run refuses with a row of their own become no placeholder; the listing tells of each, so
    // that its caller has a run list the folder: names that are not UTF-8 or hold a line break, a name that names
    // no one entry, an entry with a property longer than a server sends. Nothing of them is kept but the name.
    void entriesARunRefusesAreLeftOut()
    {
        const QString folder = u"/remote.php/dav/files/alice/Photos/2024"_s;
        // Both values go into a single arg() call, which fills the markers in one pass. With
        // chained calls, the "%2" in the href "trip%2Fb.jpg" would be taken for the second marker
        // and replaced by the properties.
        const auto entry = [](const QString &href, const QString &properties = {}) {
            return u"<d:response><d:href>%1</d:href><d:propstat><d:prop><d:getetag>\"e\"</d:getetag>"
                   "<d:resourcetype/><d:getcontentlength>3</d:getcontentlength>%2</d:prop>"
                   "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"_s.arg(href, properties);
        };
        // One character more than the bound allows, the smallest length that is refused.
        const QString longId = u"<kq:id>%1</kq:id>"_s.arg(QString(LsColJob::FieldBounds::fileId + 1, u'i'));
        const QString body = u"<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
                             "xmlns:kq=\"http://kq.brelmont.org/ns\">"_s
            + entry(folder + u'/') + entry(folder + u"/two%0Alines.jpg"_s) + entry(folder + u"/a.jpg"_s)
            + entry(folder + u"/trip%2Fb.jpg"_s) + entry(folder + u"/long.jpg"_s, longId)
            + entry(folder + u"/%FF.jpg"_s) + u"</d:multistatus>"_s;
        QVERIFY(_server->addFault(statusRule(
            QStringLiteral("PROPFIND"), QStringLiteral("Photos/2024$"), 207, body.toUtf8(), xmlContentType())));
        // Each call covers one message, so there are four, one for each entry that is left out.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"leaves out"_s));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"leaves out"_s));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"leaves out"_s));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"leaves out"_s));
        const auto listing = list(QStringLiteral("/Photos"), QStringLiteral("Photos/2024"));
        QVERIFY(listing.finished);
        QVERIFY(!listing.error);
        QStringList placeholders;
        QStringList leftOut;
        for (const auto &info : listing.results) {
            if (info.transferResult == PlaceholderCreateInfo::LeftOut) {
                leftOut << info.relativePath;
                // Matters for long.jpg, the one entry sent with an id: the oversized value must
                // not be passed on.
                QVERIFY(info.remoteInfo.fileId.isEmpty());
            } else {
                placeholders << info.relativePath;
            }
        }
        QCOMPARE(placeholders, QStringList { u"2024/a.jpg"_s });
        // Checked before the at() calls below, which need valid indexes. The left-out entries keep
        // the order of the response.
        QCOMPARE(leftOut.size(), 4);
        QCOMPARE(leftOut.at(0), u"2024/two\nlines.jpg"_s);
        // The escaped slash is decoded here, so the path looks like that of a file inside trip.
        // Only the LeftOut mark tells the two apart.
        QCOMPARE(leftOut.at(1), u"2024/trip/b.jpg"_s);
        QCOMPARE(leftOut.at(2), u"2024/long.jpg"_s);
        // The byte 0xFF has no UTF-8 reading, so just the parts around it are compared and what
        // stands in its place is left open.
        QVERIFY2(leftOut.at(3).startsWith(u"2024/"_s) && leftOut.at(3).endsWith(u".jpg"_s), qPrintable(leftOut.at(3)));
    }

    // Uses an account of its own, so that the shared one keeps working credentials.
    void notReadyCredentialsSendNothing()
    {
        const auto account = Account::create();
        account->setUrl(_server->url());
        account->setCredentials(new UnreadyCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        // Drops the requests that init() made, so that the final check sees only what the listing
        // sent.
        QVERIFY(_server->clearRequests());
        QPromise<PlaceholderCreateInfo> promise;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("credentials are not ready")));
        account->listRemoteFolder(&promise, QStringLiteral("/Photos"), QStringLiteral("Photos/2024"), _journal.get());
        // Checked without running the event loop: the refusal has to finish the promise within the
        // call itself.
        QVERIFY(promise.future().isFinished());
        QVERIFY_THROWS_EXCEPTION(RemoteListingError, promise.future().results());
        QVERIFY(_server->requests().isEmpty());
    }

    // Covers how a listed folder is turned into a path below the sync root, the part that stands
    // before the child's name in a placeholder's path, as "2024" does in "2024/a.jpg".
    void relativeFolderPath_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("subPath");
        QTest::addColumn<QString>("expected");
        QTest::newRow("below the root") << QStringLiteral("/Photos") << QStringLiteral("Photos/2024")
                                        << QStringLiteral("2024");
        // The sync root itself gives an empty path, with or without the trailing slash. QString()
        // compares equal to any empty string.
        QTest::newRow("root with slash") << QStringLiteral("/Photos") << QStringLiteral("Photos/") << QString();
        QTest::newRow("root without slash") << QStringLiteral("/Photos") << QStringLiteral("Photos") << QString();
        QTest::newRow("root given with trailing slash")
            << QStringLiteral("/Photos/") << QStringLiteral("Photos/2024/") << QStringLiteral("2024");
        // "Photos2024" begins with the letters of "Photos" but is another folder; the root is cut
        // off only at a path separator, so the path comes back whole.
        QTest::newRow("name sharing the prefix")
            << QStringLiteral("/Photos") << QStringLiteral("Photos2024/x") << QStringLiteral("Photos2024/x");
        QTest::newRow("sync root is the user root")
            << QStringLiteral("/") << QStringLiteral("Photos/2024") << QStringLiteral("Photos/2024");
        QTest::newRow("prefix is case-sensitive")
            << QStringLiteral("/Photos") << QStringLiteral("photos/2024") << QStringLiteral("photos/2024");
    }

    void relativeFolderPath()
    {
        QFETCH(QString, root);
        QFETCH(QString, subPath);
        QFETCH(QString, expected);
        QCOMPARE(Account::remoteListingRelativePath(root, subPath), expected);
    }
};

// Creates a QCoreApplication, which gives the event loop that list() waits in without needing a
// display.
QTEST_GUILESS_MAIN(TestRemoteListing)
#include "testremotelisting.moc"
