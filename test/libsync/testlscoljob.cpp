// Folder listing by PROPFIND: the request body, the streaming multistatus parser, the mapping of
// properties to RemoteInfo, and listings served by the test server.

#include "lscoljob.h"

#include "davjobtestutils.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace Quarn;
using namespace DavJobTest;
using namespace Qt::StringLiterals;

namespace {

// Property names in this test are given as namespace, colon, local name, the form propfindBody()
// takes. The colon is part of these prefixes, so kq + "fileid" is a complete name and a plain
// "getetag" without any colon stands for the DAV: namespace.
const QByteArray kq = QByteArray(kqPropertyNamespace) + ':';
const QByteArray bm = QByteArray(bmPropertyNamespace) + ':';
using PropertyMap = QMap<QString, QString>;

// Collects what one run of LsColXMLParser reported, in the order of its signals, so that a test
// can look at it after the parser is gone and two runs can be compared field by field.
struct Listing
{
    // For a listing given whole this is the return value of LsColXMLParser::parse(). For one given
    // in pieces it is true when each addData() call and the closing finish() succeeded.
    bool ok = false;
    // Names are decoded paths without a trailing slash, a folder's too, so "/dav/a/" appears as
    // "/dav/a" and the root as an empty string. The map is keyed by the local name of the
    // property. Entries reported before a fault stay here even when ok is false, so a test of a
    // failing listing must not take this list to be empty.
    QList<QPair<QString, PropertyMap>> entries;
    // left out for a name that is not UTF-8
    QList<QPair<QString, PropertyMap>> invalidNames;
    // One element for each emission of the signal rather than one merged list: a successful
    // listing gives exactly one, a failed one none. The paths inside end with a slash, unlike the
    // names in entries.
    QList<QStringList> subfolderSignals;
    // left out for a name that names no one entry
    QList<QPair<QString, PropertyMap>> oddNames;
    // A count rather than a flag, so that a second emission would show. The tests expect 1 after
    // success and 0 after any failure.
    int finishedWithoutError = 0;
    // The reason the parser gives for a refusal. It is read after the run, since it can change up
    // to the last call.
    LsColXMLParser::Failure failure = LsColXMLParser::Failure::None;
};

// pieceSize 0: the listing given whole; else piece by piece, as a reply arrives
Listing parse(const QByteArray &xml, const QString &expectedPath, QHash<QString, ExtraFolderInfo> *infos = nullptr,
    const QUrl &serverUrl = {}, qsizetype pieceSize = 0)
{
    // The handlers below write into this local by reference. They are connected without a context
    // object, so they run directly inside the parser's calls and the record is complete when
    // parse() or finish() returns. The parser is declared after the record and is destroyed first,
    // which ends the connections before the record could go away.
    Listing listing;
    LsColXMLParser parser;
    QObject::connect(
        &parser, &LsColXMLParser::directoryListingOddName, [&](const QString &name, const PropertyMap &map) {
            listing.oddNames.append({ name, map });
        });
    QObject::connect(
        &parser, &LsColXMLParser::directoryListingIterated, [&](const QString &name, const PropertyMap &map) {
            listing.entries.append({ name, map });
        });
    QObject::connect(
        &parser, &LsColXMLParser::directoryListingInvalidName, [&](const QString &name, const PropertyMap &map) {
            listing.invalidNames.append({ name, map });
        });
    QObject::connect(&parser, &LsColXMLParser::directoryListingSubfolders,
        [&](const QStringList &folders) { listing.subfolderSignals.append(folders); });
    QObject::connect(&parser, &LsColXMLParser::finishedWithoutError, [&] { ++listing.finishedWithoutError; });
    if (pieceSize == 0) {
        listing.ok = parser.parse(xml, infos, expectedPath, serverUrl);
    } else {
        // The streaming form needs start() once, then addData() for each piece in order, then
        // finish(). Twelve bytes with a pieceSize of 5 are given as 5, 5 and 2. The std::min is
        // needed for that last piece, because sliced() must not reach past the end of the data. An
        // empty document makes no addData() call at all, and finish() alone decides on it.
        parser.start(infos, expectedPath, serverUrl);
        listing.ok = true;
        for (qsizetype at = 0; at < xml.size() && listing.ok; at += pieceSize) {
            listing.ok = parser.addData(QByteArrayView(xml).sliced(at, std::min(pieceSize, xml.size() - at)));
        }
        // finish() stands on the left of the && so that it is called even after a piece was
        // refused; with the operands swapped the short circuit would skip it. A refusal by
        // addData() still makes the result false, whatever finish() returns.
        listing.ok = parser.finish() && listing.ok;
    }
    listing.failure = parser.failure();
    return listing;
}

// Builds a reply with one response per href, each with the same ETag "e" and a 200 status. The
// hrefs go into the XML as they are, so a caller that wants an ampersand must pass "&amp;", and
// one that wants a percent escape must write it. Nothing marks an entry as a collection: a
// trailing slash in the href is the sole sign of a folder here.
QByteArray multistatus(const QStringList &hrefs)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">";
    for (const auto &href : hrefs) {
        xml += "<d:response><d:href>" + href.toUtf8()
            + "</d:href><d:propstat><d:prop><d:getetag>\"e\"</d:getetag></d:prop>"
              "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    }
    return xml + "</d:multistatus>";
}

// Every field that differs from a default record, as "field=value".
QStringList describe(const RemoteInfo &info)
{
    const RemoteInfo d;
    QStringList out;
    // The value goes through QVariant, so a bool reads "true" and a number its decimal digits.
    // Enumerations are cast to int by the callers of this lambda, which is why rows expect texts
    // like "lockStatus=1".
    const auto add = [&out](const char *name, const auto &value) {
        out << QString::fromLatin1(name) + QLatin1Char('=') + QVariant::fromValue(value).toString();
    };
    if (info.isDirectory != d.isDirectory)
        add("isDirectory", info.isDirectory);
    if (info.modtime != d.modtime)
        add("modtime", info.modtime);
    if (info.size != d.size)
        add("size", info.size);
    if (info.etag != d.etag)
        add("etag", info.etag);
    if (info.fileId != d.fileId)
        add("fileId", info.fileId);
    if (info.checksumHeader != d.checksumHeader)
        add("checksumHeader", info.checksumHeader);
    if (!(info.remotePerm == d.remotePerm))
        add("remotePerm", info.remotePerm.toString());
    if (info.sharedByMe != d.sharedByMe)
        add("sharedByMe", info.sharedByMe);
    if (info.isE2eEncrypted != d.isE2eEncrypted)
        add("isE2eEncrypted", info.isE2eEncrypted);
    if (info.directDownloadUrl() != d.directDownloadUrl())
        add("directDownloadUrl", info.directDownloadUrl());
    if (info.directDownloadCookies() != d.directDownloadCookies())
        add("directDownloadCookies", info.directDownloadCookies());
    if (info.lockStatus() != d.lockStatus())
        add("lockStatus", static_cast<int>(info.lockStatus()));
    if (info.lockOwnerDisplayName() != d.lockOwnerDisplayName())
        add("lockOwnerDisplayName", info.lockOwnerDisplayName());
    if (info.lockOwnerId() != d.lockOwnerId())
        add("lockOwnerId", info.lockOwnerId());
    if (info.lockOwnerType() != d.lockOwnerType())
        add("lockOwnerType", static_cast<int>(info.lockOwnerType()));
    if (info.lockOwnerEditor() != d.lockOwnerEditor())
        add("lockOwnerEditor", info.lockOwnerEditor());
    if (info.lockTime() != d.lockTime())
        add("lockTime", info.lockTime());
    if (info.lockTimeout() != d.lockTimeout())
        add("lockTimeout", info.lockTimeout());
    if (info.lockToken() != d.lockToken())
        add("lockToken", info.lockToken());
    if (info.isLivePhoto() != d.isLivePhoto())
        add("isLivePhoto", info.isLivePhoto());
    if (info.livePhotoFile() != d.livePhotoFile())
        add("livePhotoFile", info.livePhotoFile());
    if (info.folderSize != d.folderSize)
        add("folderSize", info.folderSize);
    if (info.folderQuota().bytesUsed != d.folderQuota().bytesUsed)
        add("bytesUsed", info.folderQuota().bytesUsed);
    if (info.folderQuota().bytesAvailable != d.folderQuota().bytesAvailable)
        add("bytesAvailable", info.folderQuota().bytesAvailable);
    return out;
}

// Keys and values are read as UTF-8, so rows may hold non-ASCII text as byte escapes. A key given
// twice keeps its last value, as QMap::insert() replaces. The strings are copied, so a pointer
// into a temporary is fine as long as the temporary lives until this call returns.
PropertyMap props(std::initializer_list<std::pair<const char *, const char *>> items)
{
    PropertyMap map;
    for (const auto &[key, value] : items) {
        map.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    }
    return map;
}

// Decodes each item as UTF-8, so "\xC2\x85" becomes the single character U+0085. The percent
// escapes and character references in the hrefs pass through unchanged, since they are plain ASCII
// at this point.
QStringList strings(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const auto *item : items) {
        list << QString::fromUtf8(item);
    }
    return list;
}

// Gives the decoded path below the files of the test user: davPath("Docs") is
// "/remote.php/dav/files/alice/Docs". Where the result is used as an href, an escape in the
// argument, as in "Docs/a%20b", stays an escape.
QString davPath(const QString &rest = {})
{
    return QStringLiteral("/remote.php/dav/files/alice/") + rest;
}

} // namespace

// The tests come in four groups. The request and parser tests work on byte arrays, the mapping
// tests on property maps, and the live listings run an LsColJob against a server that is started
// once for the class and reset before each test call. Data functions that end in _data feed the
// test of the same name, one call for each row.
class TestLsColJob : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    // Shared by the live listings and set up once, with a version and the locking capability. The
    // test of defaultProperties() makes accounts of its own instead, because changing the version
    // here would change the property lists of the tests that follow.
    AccountPtr _account;

    // Outcome of one job against the server. The handlers copy values out while they run, so that
    // a test does not have to touch the job or its reply afterwards.
    struct LiveListing
    {
        bool finished = false;
        // Set together with finished, by finishedWithError alone. A test that expects success
        // checks that this stayed false.
        bool failed = false;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        // Filled in when the job fails; after a successful listing it still reads 0. A reply that
        // carried no status at all gives 0 as well, as toInt() does on an invalid variant.
        int httpStatus = 0;
        QString errorString;
        LsColXMLParser::Failure failure = LsColXMLParser::Failure::None;
        QList<QPair<QString, PropertyMap>> entries;
        QStringList subfolders;
        // Copied from the job when it finished without error, so it is empty after a failure,
        // whatever the job had gathered by then.
        QHash<QString, ExtraFolderInfo> extra;
    };

    // Runs one listing and waits for its end. A valid URL takes precedence and the path is then
    // ignored, which is why listsByUrl() passes an empty one. An empty path without a URL lists
    // the root of the account.
    LiveListing list(const QString &path, const QList<QByteArray> &properties, const QUrl &url = {})
    {
        LiveListing result;
        auto job = url.isValid() ? new LsColJob(_account, url) : new LsColJob(_account, path);
        job->setProperties(properties);
        // The handlers are connected before start(), so that no signal can be missed. They write
        // into the local result by reference, so this function has to stay in its frame until the
        // job has reported its end.
        connect(job, &LsColJob::directoryListingIterated, [&](const QString &name, const PropertyMap &map) {
            result.entries.append({ name, map });
        });
        connect(job, &LsColJob::directoryListingSubfolders, [&](const QStringList &f) { result.subfolders = f; });
        connect(job, &LsColJob::finishedWithoutError, [&, job] {
            result.extra = job->_extraFolderInfos;
            result.finished = true;
        });
        connect(job, &LsColJob::finishedWithError, [&, job](QNetworkReply *reply) {
            result.errorString = job->errorString();
            result.failure = job->listingFailure();
            result.error = reply->error();
            result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            result.failed = result.finished = true;
        });
        job->start();
        // QTRY_VERIFY_WITH_TIMEOUT contains a plain return, which does not compile in a function
        // that returns a value. The lambda around it takes that return. On a timeout the failure
        // is recorded with the test framework and the unfinished result is still handed back, with
        // finished false.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(result.finished, 60000); }();
        return result;
    }

private Q_SLOTS:
    // Runs once before all tests. If the server does not start, the failed check here makes the
    // framework skip the test functions. The version and the locking capability decide which
    // properties defaultProperties() asks for in the live listings: this is the setting of the
    // "root, locking" row, with the share types and the lock properties included.
    void initTestCase()
    {
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _account = makeAccount(_server->url());
        _account->setServerVersion(QStringLiteral("34.0.4"));
        _account->setCapabilities(
            { { QStringLiteral("files"), QVariantMap { { QStringLiteral("locking"), QStringLiteral("1.0") } } } });
    }

    // Called before each test and before each row of a data-driven one. The tests depend on it:
    // several create "Docs" and expect 201, which a folder left from the row before would spoil,
    // and several count the requests for that folder from zero.
    void init() { QVERIFY(_server->reset()); }

    // ---- request --------------------------------------------------------------------------------------------

    void requestBodyIsByteExact()
    {
        // Compared byte for byte, with indentation and final newline. The four names cover the
        // ways a property is written: no namespace takes the declared prefix d, the kq namespace
        // its declared prefix, and any other namespace is declared on the element itself. The
        // namespace ends at the last colon, so "urn:x:y:name" gives the element name in "urn:x:y".
        const QByteArray expected = "<?xml version=\"1.0\" ?>\n"
                                    "<d:propfind xmlns:d=\"DAV:\" xmlns:kq=\"http://kq.brelmont.org/ns\">\n"
                                    "  <d:prop>\n"
                                    "    <d:getetag />\n"
                                    "    <kq:fileid />\n"
                                    "    <lock xmlns=\"http://bm.brelmont.org/ns\" />\n"
                                    "    <name xmlns=\"urn:x:y\" />\n"
                                    "  </d:prop>\n"
                                    "</d:propfind>\n";
        QCOMPARE(LsColJob::propfindBody({ "getetag", kq + "fileid", bm + "lock", "urn:x:y:name" }), expected);
        // An empty list still gives a well-formed request with an empty prop element.
        QCOMPARE(LsColJob::propfindBody({}),
            QByteArray(
                "<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\" xmlns:kq=\"http://kq.brelmont.org/ns\">\n"
                "  <d:prop>\n  </d:prop>\n</d:propfind>\n"));
    }

    // The counts add up from parts. A child folder on an old server asks for 17 properties, the
    // root for one more, a version of 10.0.0 adds one for share types, and locking adds eight. The
    // row "root, locking" has all of them: 17 + 1 + 1 + 8 = 27, and "child, locking, old" has 17 +
    // 8 = 25.
    void defaultProperties_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("locking");
        QTest::addColumn<int>("count");
        // The seventeenth entry, at index 16, is the first place where the lists differ. Without
        // any addition it is already the closing "is-mount-root"; otherwise it is the first of the
        // additions, so it also shows that the root's fingerprint comes before share types and
        // lock properties.
        QTest::addColumn<QByteArray>("entry17");

        QTest::newRow("child, old server")
            << int(LsColJob::ChildFolder) << QStringLiteral("9.1.0") << false << 17 << bm + "is-mount-root";
        QTest::newRow("root, old server")
            << int(LsColJob::RootFolder) << QStringLiteral("9.1.0") << false << 18 << kq + "data-fingerprint";
        QTest::newRow("child, share types")
            << int(LsColJob::ChildFolder) << QStringLiteral("10.0.0") << false << 18 << kq + "share-types";
        // An account that has not learned the server's version yet is treated like one of an old
        // server: share types are not asked for.
        QTest::newRow("no version yet") << int(LsColJob::ChildFolder) << QStringLiteral("") << false << 17
                                        << bm + "is-mount-root";
        QTest::newRow("root, locking") << int(LsColJob::RootFolder) << QStringLiteral("34.0.4") << true << 27
                                       << kq + "data-fingerprint";
        QTest::newRow("child, locking, old")
            << int(LsColJob::ChildFolder) << QStringLiteral("9.0.0") << true << 25 << bm + "lock";
    }

    void defaultProperties()
    {
        QFETCH(int, type);
        QFETCH(QString, version);
        QFETCH(bool, locking);
        QFETCH(int, count);
        QFETCH(QByteArray, entry17);

        auto account = makeAccount(QUrl(QStringLiteral("http://example.invalid/")));
        account->setServerVersion(version);
        // Without locking the capabilities are left unset rather than set to an empty value, so
        // these rows also cover an account whose capabilities have not arrived.
        if (locking) {
            account->setCapabilities(
                { { QStringLiteral("files"), QVariantMap { { QStringLiteral("locking"), QStringLiteral("1.0") } } } });
        }
        const auto props = LsColJob::defaultProperties(static_cast<LsColJob::FolderType>(type), account);
        QCOMPARE(props.size(), count);
        QCOMPARE(
            props.mid(0, 4), (QList<QByteArray> { "resourcetype", "getlastmodified", "getcontentlength", "getetag" }));
        // Index 15 is the last entry common to all rows, and "is-mount-root" closes each list
        // whatever was added. With both ends and the count fixed, an addition can go just between
        // them.
        QCOMPARE(props.at(15), bm + "share-attributes");
        QCOMPARE(props.at(16), entry17);
        QCOMPARE(props.last(), bm + "is-mount-root");
        if (locking) {
            // The lock properties are the last group before the closing entry: in the row with 25
            // entries they take the indexes 16 to 23, and "lock-token" is the one at 23.
            QCOMPARE(props.at(props.size() - 2), bm + "lock-token");
        }
    }

    // ---- parser ---------------------------------------------------------------------------------------------

    void parsesCannedListing()
    {
        // The canned reply is read as a file so that the parser sees the layout of a real answer.
        // It is also the first row of pieceByPieceReadsAsWhole(), so a change to the file affects
        // both tests.
        QFile fixture(QStringLiteral(DAV_FIXTURES_DIR "/listing.xml"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        QHash<QString, ExtraFolderInfo> infos;
        const auto listing = parse(fixture.readAll(), davPath(QStringLiteral("Docs")), &infos);
        QVERIFY(listing.ok);

        QStringList names;
        for (const auto &entry : listing.entries) {
            names << entry.first;
        }
        QCOMPARE(names,
            QStringList({ davPath(QStringLiteral("Docs")), davPath(QStringLiteral("Docs/a b")),
                davPath(QStringLiteral("Docs/report.odt")), davPath(QStringLiteral("Docs/gone.txt")) }));
        // The folder itself is part of the subfolder list, with its trailing slash, next to its
        // child folder. The files are not. All folders come in one signal, at the end of the
        // listing.
        QCOMPARE(listing.subfolderSignals,
            QList<QStringList>({ { davPath(QStringLiteral("Docs/")), davPath(QStringLiteral("Docs/a b/")) } }));
        QCOMPARE(listing.finishedWithoutError, 1);

        // nested elements are kept as bare tags; the 404 block does not mix in
        const auto &file = listing.entries.at(2).second;
        QCOMPARE(file.value(QStringLiteral("checksums")),
            QStringLiteral("<checksum>MD5:0cc175b9 SHA1:86f7e437faa5a7fce15d1ddcb9eaeaea377667b8</checksum>"));
        // This passes for a missing property as well as for an empty one, since a null and an
        // empty QString compare equal. What counts is that a file carries no collection tag.
        QCOMPARE(file.value(QStringLiteral("resourcetype")), QString());
        QVERIFY(!file.contains(QStringLiteral("share-types")));
        QVERIFY(!file.contains(QStringLiteral("quota-used-bytes")));
        QCOMPARE(listing.entries.at(0).second.value(QStringLiteral("resourcetype")),
            QStringLiteral("<collection></collection>"));
        QCOMPARE(listing.entries.at(0).second.value(QStringLiteral("share-types")),
            QStringLiteral("<share-type>3</share-type>"));
        // An entry without any usable property is still reported, with an empty map. A caller must
        // therefore be ready for names that come without an ETag or a file id.
        QVERIFY(listing.entries.at(3).second.isEmpty());

        // Folder infos are keyed by the path with a slash for folders and without one for files,
        // as in the hrefs. A lookup with the wrong form finds nothing and value() would hand back
        // a default record. A size of -1 is expected for the folder without a known size, so that
        // it differs from an empty folder of size 0.
        QCOMPARE(infos.value(davPath(QStringLiteral("Docs/"))).size, 3000000000LL);
        QCOMPARE(infos.value(davPath(QStringLiteral("Docs/"))).fileId, QByteArray("10"));
        QCOMPARE(infos.value(davPath(QStringLiteral("Docs/a b/"))).size, -1);
        QCOMPARE(infos.value(davPath(QStringLiteral("Docs/a b/"))).fileId, QByteArray("11"));
        QCOMPARE(infos.value(davPath(QStringLiteral("Docs/report.odt"))).size, 1234);

        RemoteInfo root;
        // Takes the parsed map on to the mapping, to show that the two agree on the form of the
        // values: "<collection></collection>" as resourcetype makes a directory, a size beyond 32
        // bits survives, and a negative quota value is passed on as it is.
        LsColJob::propertyMapToRemoteInfo(listing.entries.at(0).second, RemotePermissions::ByMountRootProperty, root);
        QVERIFY(root.isDirectory);
        QCOMPARE(root.folderSize, 3000000000LL);
        QCOMPARE(root.folderQuota().bytesAvailable, -3);
        QVERIFY(root.sharedByMe);
    }

    // The rule under test is that an href, once decoded and with its dot segments and repeated
    // slashes resolved, names the listed folder or a direct child of it. One href that does not
    // fails the whole listing, even if the others are fine.
    void hrefMustLieInsideTheListedFolder_data()
    {
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("hrefs");
        QTest::addColumn<bool>("ok");

        const auto a = QStringLiteral("/dav/a");
        QTest::newRow("folder itself and children") << a << strings({ "/dav/a/", "/dav/a/x", "/dav/a/b/" }) << true;
        QTest::newRow("grandchild") << a << strings({ "/dav/a/", "/dav/a/b/c" }) << false;
        QTest::newRow("folder without slash") << a << strings({ "/dav/a" }) << true;
        QTest::newRow("dot segments inside") << a << strings({ "/dav/a/./x", "/dav/a/b/../y" }) << true;
        // "/dav/ab" begins with the text "/dav/a", so a plain prefix comparison would accept it.
        // The comparison has to include the slash after the folder's name.
        QTest::newRow("sibling sharing the prefix") << a << strings({ "/dav/a/", "/dav/ab/x" }) << false;
        QTest::newRow("sibling folder itself") << a << strings({ "/dav/ab" }) << false;
        QTest::newRow("dot-dot to another folder") << a << strings({ "/dav/a/../other/x" }) << false;
        QTest::newRow("dot-dot to a prefix sibling") << a << strings({ "/dav/a/../ab/x" }) << false;
        // The escape must not hide the climb: "%2E%2E" in the middle of a path acts like ".." and
        // leads to "/dav/ab/x", outside the folder. As the last segment the same text is treated
        // differently, see namesOfNoEntryCostOnlyThemselves().
        QTest::newRow("encoded dot-dot") << a << strings({ "/dav/a/%2E%2E/ab/x" }) << false;
        QTest::newRow("expected with slash") << QStringLiteral("/dav/a/") << strings({ "/dav/a/x" }) << true;
        QTest::newRow("expected with slash, sibling") << QStringLiteral("/dav/a/") << strings({ "/dav/ab/" }) << false;
        QTest::newRow("root accepts its children") << QStringLiteral("/") << strings({ "/", "/x", "/y/" }) << true;
        QTest::newRow("root, grandchild") << QStringLiteral("/") << strings({ "/y/z" }) << false;
        QTest::newRow("case differs") << a << strings({ "/dav/A/x" }) << false;
        // a backslash is part of the name, not a separator: refusing it would block the whole folder
        QTest::newRow("backslash in a child's name") << a << strings({ "/dav/a/", "/dav/a/b%5Cc" }) << true;
        QTest::newRow("dot segment naming the folder") << a << strings({ "/dav/a/." }) << true;
        QTest::newRow("repeated slashes") << a << strings({ "/dav/a//x", "/dav/a/y//" }) << true;
        // a control character costs the entry that holds it, not the listing
        QTest::newRow("DEL in a name") << a << strings({ "/dav/a/&#127;x" }) << true;
        QTest::newRow("tab in a name") << a << strings({ "/dav/a/x&#9;" }) << true;
        QTest::newRow("C1 control in a name") << a << strings({ "/dav/a/x\xC2\x85" }) << true;
        QTest::newRow("non-ASCII names") << QStringLiteral("/dav/\u00E4")
                                         << strings({ "/dav/\xC3\xA4/", "/dav/\xC3\xA4/\xC3\xA9", "/dav/%C3%A4/y" })
                                         << true;
        // The expected path is given decoded and the href escaped: "100%25" decodes to "100%".
        // Decoding the expected path too would stumble over its lone percent sign.
        QTest::newRow("percent sign in the folder's name")
            << QStringLiteral("/dav/100%") << strings({ "/dav/100%25/", "/dav/100%25/x" }) << true;
        QTest::newRow("blank in the folder's name, plain and escaped")
            << QStringLiteral("/dav/a b") << strings({ "/dav/a b/x", "/dav/a%20b/y" }) << true;
        // "%2520" decodes once to "%20", a folder whose name holds those three characters, not a
        // blank. Decoding twice would give "a b" and let the entry of another folder in.
        QTest::newRow("escaped name of a sibling")
            << QStringLiteral("/dav/a b") << strings({ "/dav/a%2520b/x" }) << false;
    }

    void hrefMustLieInsideTheListedFolder()
    {
        QFETCH(QString, expected);
        QFETCH(QStringList, hrefs);
        QFETCH(bool, ok);

        if (!ok) {
            // An announced message that does not arrive makes the test fail, so this line checks
            // the warning as well as keeping it out of the output.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Invalid href")));
        }
        const auto listing = parse(multistatus(hrefs), expected);
        QCOMPARE(listing.ok, ok);
        QCOMPARE(listing.finishedWithoutError, ok ? 1 : 0);
        // The subfolder signal comes once on success even when no folder was listed below the
        // expected one, and not at all for a refused listing, whose folders must not be walked.
        QCOMPARE(listing.subfolderSignals.size(), ok ? 1 : 0);
    }

    // The common href, a plain name below the folder, is taken without decoding: it must name what the same href
    // with an escaped character names.
    void plainHrefsReadAsTheirEscapedForms()
    {
        // decoded names; a folder's ends with a slash
        const QStringList names { QStringLiteral("x"), QStringLiteral(".hidden"), QStringLiteral("..x"),
            QStringLiteral("x."), QStringLiteral("a b"), QStringLiteral("~!$'()*+,;=@"), QStringLiteral("b\\c"),
            QStringLiteral("&"), QStringLiteral("sub/"), QStringLiteral("1234567890123456789012345678901234") };
        // the name with its last character (before a folder's slash) percent-escaped
        const auto escapeLast = [](const QString &name) {
            // For a folder the character before the slash is escaped, since an escaped slash would
            // be part of a name. "sub/" has four characters, so the index is 2 and the result is
            // "su%62/". "x" becomes "%78".
            const auto at = name.size() - (name.endsWith(QLatin1Char('/')) ? 2 : 1);
            // In "%%1" the first percent sign is literal and "%1" is the place arg() fills, with
            // two hexadecimal digits. Two digits are enough because the character escaped in each
            // of these names is ASCII; a name ending in another character would need its UTF-8
            // bytes escaped instead.
            const auto escape = QStringLiteral("%%1").arg(name.at(at).unicode(), 2, 16, QLatin1Char('0')).toUpper();
            return name.left(at) + escape + name.mid(at + 1);
        };
        for (const auto &folder : { QStringLiteral("/dav/a"), QStringLiteral("/"), QStringLiteral("/dav/\u00E4") }) {
            // The root already ends with its slash. Adding another would turn the hrefs into
            // "//x", where the part after the two slashes is read as a host.
            const auto prefix = folder == QLatin1String("/") ? folder : folder + QLatin1Char('/');
            QStringList plain { prefix };
            QStringList escaped { prefix };
            for (const auto &name : names) {
                // The names are put into XML, so "&" has to become "&amp;" first. In the escaped
                // list the percent escape is made before that step and passes through it
                // unchanged.
                plain << (prefix + name).toHtmlEscaped();
                escaped << (prefix + escapeLast(name)).toHtmlEscaped();
            }
            const auto plainListing = parse(multistatus(plain), folder);
            const auto escapedListing = parse(multistatus(escaped), folder);
            QVERIFY(plainListing.ok);
            QVERIFY(escapedListing.ok);
            QCOMPARE(plainListing.entries.size(), names.size() + 1);
            QCOMPARE(plainListing.entries, escapedListing.entries);
            QCOMPARE(plainListing.subfolderSignals, escapedListing.subfolderSignals);
            // The folder itself is entry 0, so names.at(n) is entry n + 1: the blank is name 4 and
            // entry 5, the ampersand name 7 and entry 8. These two checks compare with a known
            // text, since the comparison of the two listings alone would pass if both were wrong
            // in the same way.
            QCOMPARE(plainListing.entries.at(5).first, prefix + QStringLiteral("a b"));
            QCOMPARE(plainListing.entries.at(8).first, prefix + QStringLiteral("&"));
        }

        // plain bytes that still need normalising
        const auto listing = parse(
            multistatus(strings({ "/dav/a/.", "/dav/a//x", "/dav/a/y//", "/dav/a/z/." })), QStringLiteral("/dav/a"));
        QVERIFY(listing.ok);
        QStringList reported;
        for (const auto &entry : listing.entries) {
            reported << entry.first;
        }
        // Four hrefs that hold no escape and yet must not be taken as they stand. The dot comes
        // before any other mention of the folder, so it counts as the folder itself; the doubled
        // slashes collapse, and "z/." is the child "z".
        QCOMPARE(reported, strings({ "/dav/a", "/dav/a/x", "/dav/a/y", "/dav/a/z" }));
    }

    // Documents that are no complete, well-formed multistatus. They have to fail as a whole,
    // because a listing that passes with entries missing would look like a folder from which files
    // were removed.
    void brokenDocumentsFail_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("warning");

        QTest::newRow("no multistatus") << QByteArray("<?xml version=\"1.0\"?><d:other xmlns:d=\"DAV:\"/>")
                                        << QStringLiteral("^ERROR no WebDAV response?");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("^ERROR");
        // The closing tag has 16 bytes, so with 10 of them gone the document ends in "</d:mu". The
        // entry before it is complete. The listing must still fail, since nothing shows that no
        // further entry was to follow.
        QTest::newRow("truncated") << multistatus(strings({ "/dav/a/x" })).chopped(10) << QStringLiteral("^ERROR");
        QTest::newRow("html") << QByteArray("<html><body>login</body></html>")
                              << QStringLiteral("^ERROR no WebDAV response?");
        // entities are never expanded: a listing with a document type is refused whole
        QTest::newRow("document type with an entity") << QByteArray(
            "<?xml version=\"1.0\"?><!DOCTYPE d:multistatus [<!ENTITY x \"/dav/a/y\">]>"
            "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>&x;</d:href></d:response></d:multistatus>")
                                                      << QStringLiteral("^ERROR");
        // The byte is put in after the document was built, on the QByteArray. Passed through
        // strings() it would have been decoded there and replaced by a valid character.
        QTest::newRow("not UTF-8") << multistatus(strings({ "/dav/a/x" })).replace("/x", "/\xE9")
                                   << QStringLiteral("^ERROR");
    }

    // Names come out exactly as the server wrote them, also with a leading U+FEFF (raw or escaped), which a
    // careless conversion drops: "\uFEFFx" would become "x", another file.
    void namesKeepEveryCharacter()
    {
        const auto listing = parse(multistatus(strings({ "/dav/a/", "/dav/a/\xEF\xBB\xBFraw", "/dav/a/%EF%BB%BFescaped",
                                       "/dav/a/caf%C3%A9", "/dav/a/a&amp;b" })),
            QStringLiteral("/dav/a"));
        QVERIFY(listing.ok);
        QStringList names;
        for (const auto &entry : listing.entries) {
            names << entry.first;
        }
        // The expected names are put together with QChar(0xFEFF) so that the character stands in
        // the test visibly and does not depend on how a literal is converted.
        QCOMPARE(names,
            QStringList({ QStringLiteral("/dav/a"), QStringLiteral("/dav/a/") + QChar(0xFEFF) + QStringLiteral("raw"),
                QStringLiteral("/dav/a/") + QChar(0xFEFF) + QStringLiteral("escaped"),
                QStringLiteral("/dav/a/caf\u00e9"), QStringLiteral("/dav/a/a&b") }));
    }

    // Values of one property change from entry to entry and are decoded into strings the parser reuses: each
    // entry must report its own value, whatever the length and the characters of the one before.
    void valuesKeepEveryCharacter()
    {
        // The order matters more than the values: a longer text is followed by a shorter one and
        // ASCII by characters of two, three and four bytes, so leftovers of the value before would
        // show. The literal of the fourth value is split because "b" is a hexadecimal digit and
        // would otherwise be read as part of the escape before it.
        const QList<QByteArray> values { "a", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "bb",
            "\xEF\xBB\xBF"
            "bom",
            "0123456789abcdefghij", "\xC3\xA9", "a&amp;b", "x", "0123456789abcdefghij" };
        QByteArray xml = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">";
        for (int i = 0; i < values.size(); ++i) {
            xml += "<d:response><d:href>/dav/a/" + QByteArray::number(i) + "</d:href><d:propstat><d:prop><d:getetag>"
                + values.at(i) + "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        }
        xml += "</d:multistatus>";
        const auto listing = parse(xml, QStringLiteral("/dav/a"));
        QVERIFY(listing.ok);
        QCOMPARE(listing.entries.size(), values.size());
        for (int i = 0; i < values.size(); ++i) {
            // QByteArray::replace() changes the array in place, hence the copy. fromUtf8() drops a
            // leading byte order mark, so for the value at index 3 the expected text is built by
            // hand below rather than taken from this conversion.
            const auto expected = QString::fromUtf8(QByteArray(values.at(i)).replace("&amp;", "&"));
            // a leading U+FEFF belongs to the value
            QCOMPARE(listing.entries.at(i).second.value(QStringLiteral("getetag")),
                i == 3 ? QChar(0xFEFF) + QStringLiteral("bom") : expected);
        }
    }

    void brokenDocumentsFail()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, warning);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        const auto listing = parse(xml, QStringLiteral("/dav/a"));
        QVERIFY(!listing.ok);
        QCOMPARE(listing.finishedWithoutError, 0);
    }

    // These documents are well-formed XML, apart from that they describe a listing that cannot be
    // used. Each row names the warning it expects, so that a document refused for another reason
    // than the intended one fails the test.
    void structurallyWrongListingsFail_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("warning");

        const auto a = QStringLiteral("/dav/a");
        const QByteArray open = "<d:multistatus xmlns:d=\"DAV:\">";
        const QByteArray close = "</d:multistatus>";
        const QByteArray etag = "<d:propstat><d:prop><d:getetag>\"e\"</d:getetag></d:prop>"
                                "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>";

        QTest::newRow("response without href") << open + "<d:response/>" + close << a << "^A response without href";
        QTest::newRow("properties before the href")
            << open + "<d:response>" + etag + "<d:href>/dav/a/x</d:href></d:response>" + close << a
            << "^Properties before the href";
        QTest::newRow("two hrefs in a response")
            << open + "<d:response><d:href>/dav/a/x</d:href><d:href>/dav/a/y</d:href></d:response>" + close << a
            << "^Misplaced href";
        QTest::newRow("grandchild") << multistatus(strings({ "/dav/a/", "/dav/a/b/c" })) << a
                                    << "^Invalid href.*lies below the children";
        QTest::newRow("grandchild of the root")
            << multistatus(strings({ "/", "/b/c" })) << QStringLiteral("/") << "^Invalid href.*lies below the children";
        // The slash makes no difference to which entry is meant: "/dav/a" after "/dav/a/" is the
        // folder a second time. In the next row "/dav/a/x/.." resolves to the same folder.
        QTest::newRow("folder itself again")
            << multistatus(strings({ "/dav/a/", "/dav/a/x", "/dav/a" })) << a << "^The listed folder.*appears again";
        QTest::newRow("folder itself again by a dot segment")
            << multistatus(strings({ "/dav/a/", "/dav/a/x/.." })) << a << "^The listed folder.*appears again";
        // NUL is refused with the whole listing, whereas the other control characters tried in
        // this file either stay part of the name or cost the one entry that holds them.
        QTest::newRow("NUL in a name") << multistatus(strings({ "/dav/a/x%00y" })) << a
                                       << "^Invalid href.*holds a control character";
        // Repeated slashes inside a path collapse, but two at the very start introduce a host.
        // Collapsing those as well would lose the host name and read it as a folder.
        QTest::newRow("other host by a network-path href")
            << multistatus(strings({ "//otherhost/dav/a/x" })) << a << "^Invalid href.*names another server";
        QTest::newRow("other host under the root") << multistatus(strings({ "//otherhost/x" })) << QStringLiteral("/")
                                                   << "^Invalid href.*names another server";
        // This test calls parse() without a server URL, so there is nothing an absolute href could
        // match, and it is refused even though its path would fit.
        // absoluteHrefsMustNameTheAskedServer() has the cases with a URL.
        QTest::newRow("absolute href without a server to match")
            << multistatus(strings({ "http://server.example/dav/a/x" })) << a << "^Invalid href.*names another server";
        QTest::newRow("dot-dot above the root")
            << multistatus(strings({ "/../x" })) << QStringLiteral("/") << "^Invalid href";
        QTest::newRow("empty href") << multistatus(strings({ "" })) << QStringLiteral("/") << "^Invalid href";
        // one name, two entries: which of them holds is anybody's guess
        QTest::newRow("child twice") << multistatus(strings({ "/dav/a/", "/dav/a/x", "/dav/a/y", "/dav/a/x" })) << a
                                     << "^The entry.*is listed twice";
        // Duplicates are found by the name without its slash, so a file "x" and a folder "x/"
        // collide. The rows after it show that the comparison is made after decoding and after dot
        // segments are resolved: "x y" equals "x%20y", and "z/../x" equals "x".
        QTest::newRow("child twice, as a file and as a folder")
            << multistatus(strings({ "/dav/a/", "/dav/a/x", "/dav/a/x/" })) << a << "^The entry.*is listed twice";
        QTest::newRow("child twice, once escaped")
            << multistatus(strings({ "/dav/a/", "/dav/a/x y", "/dav/a/x%20y" })) << a << "^The entry.*is listed twice";
        QTest::newRow("child twice by a dot segment")
            << multistatus(strings({ "/dav/a/x", "/dav/a/z/../x" })) << a << "^The entry.*is listed twice";
        QTest::newRow("child of the root twice")
            << multistatus(strings({ "/", "/x/", "/./x" })) << QStringLiteral("/") << "^The entry.*is listed twice";
        // Bytes that are not UTF-8 are tolerated in the name of a direct child, which is then left
        // out. Here and in the two rows below the path is not that of a direct child, so the
        // listing is refused like for any foreign or deeper href.
        QTest::newRow("folder named by bytes that are not UTF-8")
            << multistatus(strings({ "/dav/a/", "/dav/a%FF/" })) << a << "^Invalid href";
        QTest::newRow("grandchild whose name is not UTF-8")
            << multistatus(strings({ "/dav/a/", "/dav/a/b/%FF" })) << a << "^Invalid href.*lies below the children";
        QTest::newRow("sibling whose name is not UTF-8")
            << multistatus(strings({ "/dav/a/", "/dav/%FF/x" })) << a << "^Invalid href";
    }

    void structurallyWrongListingsFail()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, expected);
        QFETCH(QString, warning);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        QHash<QString, ExtraFolderInfo> infos;
        const auto listing = parse(xml, expected, &infos);
        QVERIFY(!listing.ok);
        QCOMPARE(listing.finishedWithoutError, 0);
        QVERIFY(listing.subfolderSignals.isEmpty());
        // what came before the fault is the folder itself or a child of it, never an empty or a foreign name
        const auto folder = LsColXMLParser::entryName(expected);
        for (const auto &entry : listing.entries) {
            const auto &name = entry.first;
            QVERIFY2(name == folder || (name.lastIndexOf(QLatin1Char('/')) == folder.size() && name.startsWith(folder)),
                qPrintable(name));
        }
    }

    // A child named "." or ".." (also escaped) or holding an escaped "/" names no one entry: it is reported on its
    // own and costs nothing else; the listing and its other entries stand. "." is the folder itself only while the
    // folder was not listed yet.
    void namesOfNoEntryCostOnlyThemselves_data()
    {
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("hrefs");
        QTest::addColumn<QStringList>("odd"); // the paths reported as naming no one entry
        QTest::addColumn<QStringList>("listed");

        const auto a = QStringLiteral("/dav/a");
        // The href under test is placed between the folder and two ordinary children, so each row
        // also shows that reading goes on after it. The folder comes first, which matters for the
        // rows with a dot.
        const auto rows = [&](const char *tag, const char *href, const char *odd) {
            QTest::newRow(tag) << a << strings({ "/dav/a/", href, "/dav/a/x", "/dav/a/y/" }) << strings({ odd })
                               << strings({ "/dav/a", "/dav/a/x", "/dav/a/y" });
        };
        rows("dot-dot", "/dav/a/..", "/dav/a/..");
        rows("escaped dot-dot", "/dav/a/%2E%2E", "/dav/a/..");
        rows("escaped dot-dot as a folder", "/dav/a/%2e%2e/", "/dav/a/..");
        // Compare "dot segment naming the folder" in the test above: with no earlier mention of
        // the folder, the same href is accepted as the folder itself. Here "/dav/a/" was listed
        // before, so the dot would name it twice and counts as an odd name instead.
        rows("dot once the folder was listed", "/dav/a/.", "/dav/a/.");
        rows("escaped dot", "/dav/a/%2E", "/dav/a/.");
        rows("escaped slash", "/dav/a/b%2Fc", "/dav/a/b/c");
        // The reported path is decoded but not resolved, so it still shows the climbing segments.
        // It is a text for a message and must not be used as the path of an entry.
        rows("escaped slashes climbing", "/dav/a/..%2F..%2Fescape.txt", "/dav/a/../../escape.txt");
        rows("escaped slash alone", "/dav/a/%2F", "/dav/a//");
        QTest::newRow("dot-dot in the root")
            << QStringLiteral("/") << strings({ "/", "/..", "/x" }) << strings({ "/.." }) << strings({ "", "/x" });
        QTest::newRow("absolute href") << a << strings({ "/dav/a/", "http://127.0.0.1:8/dav/a/%2E%2E", "/dav/a/x" })
                                       << strings({ "/dav/a/.." }) << strings({ "/dav/a", "/dav/a/x" });
    }

    void namesOfNoEntryCostOnlyThemselves()
    {
        QFETCH(QString, expected);
        QFETCH(QStringList, hrefs);
        QFETCH(QStringList, odd);
        QFETCH(QStringList, listed);

        for (const qsizetype pieceSize : { 0, 1, 5 }) {
            QHash<QString, ExtraFolderInfo> infos;
            // The server URL is passed for the row with an absolute href, whose host and port it
            // has to match. The other rows do not need it. Piece size 0 takes the call that reads
            // the document whole, 1 and 5 the streaming calls.
            const auto listing
                = parse(multistatus(hrefs), expected, &infos, QUrl(QStringLiteral("http://127.0.0.1:8")), pieceSize);
            QVERIFY(listing.ok);
            QCOMPARE(listing.finishedWithoutError, 1);
            QStringList reportedOdd;
            for (const auto &entry : listing.oddNames) {
                reportedOdd << entry.first;
                QCOMPARE(entry.second.value(QStringLiteral("getetag")), QStringLiteral("\"e\""));
                // An odd name must leave no folder info either, or a later step could look the
                // path up as if it had been listed.
                QVERIFY(!infos.contains(entry.first));
            }
            QCOMPARE(reportedOdd, odd);
            QStringList reported;
            for (const auto &entry : listing.entries) {
                reported << entry.first;
            }
            QCOMPARE(reported, listed);
            QVERIFY(listing.invalidNames.isEmpty());
        }
    }

    // Read piece by piece, a listing reports what it reports read whole, and fails where it fails: whatever the
    // cut, inside a name, a reference, a character of several bytes, a line end, a comment or a CDATA section.
    void pieceByPieceReadsAsWhole_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("expected");

        const auto a = QStringLiteral("/dav/a");
        QFile fixture(QStringLiteral(DAV_FIXTURES_DIR "/listing.xml"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        QTest::newRow("canned listing") << fixture.readAll() << davPath(QStringLiteral("Docs"));
        // One document with the forms of XML that a cut can fall into: a byte order mark, CR LF
        // line ends, a comment, a processing instruction, a CDATA section, a character reference,
        // blanks inside tags and characters of two and four bytes. It also holds an invalid and an
        // odd name, so those signals are compared as well. The plain checks for this row stand at
        // the end of the test.
        QTest::newRow("every kind of text")
            << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- a comment -->"
                          "<d:multistatus xmlns:d=\"DAV:\" xmlns:kq=\"http://kq.brelmont.org/ns\">\r\n"
                          "<d:response><d:href>/dav/a/</d:href><d:propstat><d:prop>"
                          "<d:resourcetype><d:collection/></d:resourcetype></d:prop>"
                          "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\r\n"
                          "<d:response><d:href>/dav/a/caf%C3%A9 &amp; \xF0\x9F\x98\x80</d:href><d:propstat>"
                          "<d:prop><d:getetag><![CDATA[\"e\r\n1\"]]></d:getetag><kq:fileid>12</kq:fileid>"
                          "<kq:checksums><kq:checksum>SHA1:ab&#x41;</kq:checksum></kq:checksums></d:prop>"
                          "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response><?pi x?>"
                          "<d:response><d:href>/dav/a/%FF</d:href></d:response>"
                          "<d:response><d:href>/dav/a/%2E%2E</d:href></d:response>"
                          "<d:response ><d:href >/dav/a/d\xC3\xA9j\xC3\xA0/</d:href><d:propstat><d:prop>"
                          "<d:resourcetype><d:collection/></d:resourcetype><kq:size>77</kq:size></d:prop>"
                          "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus >\r\n")
            << a;
        QTest::newRow("truncated") << multistatus(strings({ "/dav/a/x", "/dav/a/y" })).chopped(10) << a;
        // The second response has 154 bytes and the closing tag 16. Cutting 120 of these 170
        // leaves 50, which ends shortly after the opening propstat tag. The first entry is
        // complete and the second must not be reported half read.
        QTest::newRow("truncated inside an entry")
            << multistatus(strings({ "/dav/a/x", "/dav/a/y" })).chopped(120) << a;
        QTest::newRow("entry twice") << multistatus(strings({ "/dav/a/", "/dav/a/x", "/dav/a/x" })) << a;
        QTest::newRow("foreign entry") << multistatus(strings({ "/dav/a/", "/dav/a/x", "/dav/b/x" })) << a;
        QTest::newRow("not UTF-8 after an entry")
            << multistatus(strings({ "/dav/a/", "/dav/a/x", "/dav/a/\xE9" })) << a;
        // The listing is complete here and the fault follows it. Both ways of reading have to
        // judge the stray text alike, including whether the closing signals are sent.
        QTest::newRow("text after the end") << multistatus(strings({ "/dav/a/" })) + "x" << a;
    }

    void pieceByPieceReadsAsWhole()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, expected);

        QHash<QString, ExtraFolderInfo> wholeInfos;
        const auto whole = parse(xml, expected, &wholeInfos);
        // With one byte per piece a cut falls between any two bytes. The sizes 2, 3 and 7 shift
        // the cuts against tags and characters, and 4096 gives the small documents built here in a
        // single addData() call, which still differs from parse() in going through start() and
        // finish().
        for (const qsizetype pieceSize : { 1, 2, 3, 7, 64, 4096 }) {
            QHash<QString, ExtraFolderInfo> infos;
            const auto pieces = parse(xml, expected, &infos, {}, pieceSize);
            QCOMPARE(pieces.ok, whole.ok);
            QCOMPARE(pieces.failure, whole.failure);
            QCOMPARE(pieces.entries, whole.entries);
            QCOMPARE(pieces.invalidNames, whole.invalidNames);
            QCOMPARE(pieces.oddNames, whole.oddNames);
            QCOMPARE(pieces.subfolderSignals, whole.subfolderSignals);
            QCOMPARE(pieces.finishedWithoutError, whole.finishedWithoutError);
            // The sizes are compared first because value() returns a default record for a missing
            // key. Together with the loop over the keys of the whole reading, an info too many is
            // noticed as well as one that differs.
            QCOMPARE(infos.keys().size(), wholeInfos.keys().size());
            for (auto it = wholeInfos.cbegin(); it != wholeInfos.cend(); ++it) {
                QCOMPARE(infos.value(it.key()).fileId, it->fileId);
                QCOMPARE(infos.value(it.key()).size, it->size);
            }
        }
        // Comparing two readings does not show that either is right, so one row is checked against
        // fixed results: three entries, one invalid name and one odd name. The CR LF in the CDATA
        // section arrives as a single line feed, as XML asks of each line end.
        if (QByteArrayView(QTest::currentDataTag()) == "every kind of text") {
            QVERIFY(whole.ok);
            QCOMPARE(whole.entries.size(), 3);
            QCOMPARE(whole.entries.at(1).second.value(QStringLiteral("getetag")), QStringLiteral("\"e\n1\""));
            QCOMPARE(whole.invalidNames.size(), 1);
            QCOMPARE(whole.oddNames.size(), 1);
        }
    }

    // An entry is read up to its bound and not a byte beyond, given whole or in pieces; so is what lies between
    // two entries.
    void entriesAreBounded_data()
    {
        QTest::addColumn<qsizetype>("excess"); // bytes beyond the bound
        QTest::addColumn<bool>("between"); // the bytes lie between two entries rather than in one
        QTest::newRow("entry at the bound") << qsizetype(0) << false;
        QTest::newRow("entry a byte over") << qsizetype(1) << false;
        QTest::newRow("blank at the bound") << qsizetype(0) << true;
        QTest::newRow("blank a byte over") << qsizetype(1) << true;
    }

    void entriesAreBounded()
    {
        QFETCH(qsizetype, excess);
        QFETCH(bool, between);

        const QByteArray open = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">";
        const QByteArray head = "<d:response><d:href>/dav/a/x</d:href><d:propstat><d:prop><d:getetag>";
        const QByteArray tail = "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        // The filler is whatever is left after the fixed parts, so the response has exactly this
        // many bytes from its opening to its closing tag. With between set, the entry is a small
        // one and the blank has this size. A change to head or tail needs no new number here.
        const auto size = LsColXMLParser::maxEntrySize + excess;
        const auto entry
            = between ? head + "e" + tail : head + QByteArray(size - head.size() - tail.size(), 'e') + tail;
        const auto blank = between ? QByteArray(size, ' ') : QByteArray("\n");
        const auto xml = open + blank + entry + blank + "</d:multistatus>";
        if (excess > 0) {
            // One announcement for each of the three piece sizes in the loop below, since each
            // reading gives its own warning and an announcement is used up by one message.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is larger than")));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is larger than")));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is larger than")));
        }
        // The last size is larger than the bound itself, so a single addData() call receives more
        // than one entry may hold. The bound must then apply to the entry and not to the piece: at
        // an excess of 0 the call succeeds.
        for (const qsizetype pieceSize :
            { qsizetype(0), qsizetype(1000), qsizetype(4 * LsColXMLParser::maxEntrySize) }) {
            const auto listing = parse(xml, QStringLiteral("/dav/a"), nullptr, {}, pieceSize);
            QCOMPARE(listing.ok, excess == 0);
            QCOMPARE(
                listing.failure, excess == 0 ? LsColXMLParser::Failure::None : LsColXMLParser::Failure::EntryTooLarge);
            QCOMPARE(listing.entries.size(), excess == 0 ? 1 : 0);
        }
    }

    // No bound on the whole listing: one far larger than any single read (and than the bound the listing once
    // had) is read piece by piece to its last entry.
    void aListingOfAnySizeIsRead()
    {
        // 17000 entries with 4000 bytes of padding are 68,000,000 bytes before any markup, above
        // the 67,108,864 of 64 MiB that the check below asks for. A smaller count or padding has
        // to keep the product over that line.
        constexpr int count = 17000;
        const QByteArray padding(4000, 'p');
        QByteArray xml = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">";
        xml.reserve(count * 4200);
        for (int i = 0; i < count; ++i) {
            xml += "<d:response><d:href>/dav/a/f" + QByteArray::number(i) + "</d:href><d:propstat><d:prop><d:getetag>\""
                + padding + "\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        }
        xml += "</d:multistatus>";
        QVERIFY(xml.size() > 64 * 1024 * 1024);
        // The parser is driven directly here and the handler keeps a count and the last name. The
        // parse() helper would store each property value, which for this document means some 68
        // million characters of two bytes each.
        LsColXMLParser parser;
        int entries = 0;
        QString last;
        QObject::connect(
            &parser, &LsColXMLParser::directoryListingIterated, [&](const QString &name, const PropertyMap &) {
                ++entries;
                last = name;
            });
        parser.start(nullptr, QStringLiteral("/dav/a"));
        for (qsizetype at = 0; at < xml.size(); at += 65536) {
            QVERIFY(parser.addData(QByteArrayView(xml).sliced(at, std::min<qsizetype>(65536, xml.size() - at))));
        }
        QVERIFY(parser.finish());
        QCOMPARE(entries, count);
        QCOMPARE(last, QStringLiteral("/dav/a/f%1").arg(count - 1));
    }

    // An href with a scheme and host is accepted if both name the server that was asked, port
    // included, and is then treated by its path alone. The last two rows show that the right
    // server does not excuse a path outside the folder or too deep in it.
    void absoluteHrefsMustNameTheAskedServer_data()
    {
        QTest::addColumn<QUrl>("server");
        QTest::addColumn<QString>("href");
        QTest::addColumn<QString>("name"); // empty: refused

        const QUrl http(QStringLiteral("http://server.example/dav/a"));
        const QUrl https(QStringLiteral("https://server.example:443/dav/a"));
        QTest::newRow("same server") << http << QStringLiteral("http://server.example/dav/a/x")
                                     << QStringLiteral("/dav/a/x");
        // Scheme and host are compared without regard to case, and port 80 equals no port for
        // http. The next row has it the other way round: the server URL spells out 443 and the
        // href leaves it away.
        QTest::newRow("default port and case spelled out")
            << http << QStringLiteral("HTTP://Server.Example:80/dav/a/y%20z/") << QStringLiteral("/dav/a/y z");
        QTest::newRow("https default port")
            << https << QStringLiteral("https://server.example/dav/a/x") << QStringLiteral("/dav/a/x");
        QTest::newRow("the folder itself")
            << http << QStringLiteral("http://server.example/dav/a/") << QStringLiteral("/dav/a");
        QTest::newRow("other host") << http << QStringLiteral("http://evil.example/dav/a/x") << QString();
        QTest::newRow("other scheme") << http << QStringLiteral("https://server.example/dav/a/x") << QString();
        QTest::newRow("other port") << http << QStringLiteral("http://server.example:8080/dav/a/x") << QString();
        // The host has to match as a whole: "server.example.evil" starts with the right name and
        // is still another server.
        QTest::newRow("host as a prefix") << http << QStringLiteral("http://server.example.evil/dav/a/x") << QString();
        QTest::newRow("own server, other folder")
            << http << QStringLiteral("http://server.example/dav/ab/x") << QString();
        QTest::newRow("own server, grandchild")
            << http << QStringLiteral("http://server.example/dav/a/b/c") << QString();
    }

    void absoluteHrefsMustNameTheAskedServer()
    {
        QFETCH(QUrl, server);
        QFETCH(QString, href);
        QFETCH(QString, name);

        if (name.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Invalid href")));
        }
        const auto listing = parse(multistatus({ href }), QStringLiteral("/dav/a"), nullptr, server);
        // One column serves both outcomes: an empty name means the href must be refused, any other
        // is the name it must give.
        QCOMPARE(listing.ok, !name.isEmpty());
        if (listing.ok) {
            QCOMPARE(listing.entries.size(), 1);
            QCOMPARE(listing.entries.first().first, name);
        }
    }

    void undeclaredDavPrefixAndLaterPropstats()
    {
        // "d:" is known without a declaration; a later 200 block replaces an earlier one of the same response
        // (a duplicated href fails the listing: structurallyWrongListingsFail)
        const QByteArray xml = "<d:multistatus>"
                               "<d:response><d:href>/dav/a/f/</d:href>"
                               "<d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop>"
                               "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                               "<d:propstat><d:prop><d:getetag>\"2\"</d:getetag></d:prop>"
                               "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                               "<d:response><d:href>/dav/a/g/</d:href>"
                               "<d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop>"
                               "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                               "</d:multistatus>";
        const auto listing = parse(xml, QStringLiteral("/dav/a"));
        QVERIFY(listing.ok);
        QCOMPARE(listing.entries.size(), 2);
        QCOMPARE(listing.entries.at(0).first, QStringLiteral("/dav/a/f"));
        // The second 200 block replaced the map of the first, so the resourcetype is gone from it.
        // The folder is nevertheless in the subfolder signal checked next: a caller cannot tell
        // from the reported map alone that this entry was announced as a folder.
        QCOMPARE(listing.entries.at(0).second, props({ { "getetag", "\"2\"" } }));
        QCOMPARE(listing.subfolderSignals,
            QList<QStringList>({ { QStringLiteral("/dav/a/f/"), QStringLiteral("/dav/a/g/") } }));
    }

    // An escaped name whose bytes are no UTF-8 cannot be a name here: a lossy decoding would turn it into
    // another name (U+FFFD), the same for "%FF" and "%FE", or one that is valid but means something else. Such an
    // entry is left out of the listing, reported on its own, and the rest of the listing stands.
    void namesThatAreNotUtf8AreLeftOut_data()
    {
        QTest::addColumn<QStringList>("hrefs"); // a folder's ends with "/"
        QTest::addColumn<QStringList>("listed"); // the entries reported as listed
        QTest::addColumn<int>("invalid"); // how many are reported as invalid names

        QTest::newRow("byte that starts no character")
            << strings({ "/dav/a/", "/dav/a/%FF", "/dav/a/x" }) << strings({ "/dav/a", "/dav/a/x" }) << 1;
        // The two bytes of "%c0%ae" are an overlong spelling of a dot, and "%c0%af" in the next
        // row one of a slash. A decoder that accepts them would turn the names into ".." or a path
        // of two parts, so they have to be refused as bytes, before anything looks for dots and
        // slashes.
        QTest::newRow("overlong dot-dot")
            << strings({ "/dav/a/", "/dav/a/%c0%ae%c0%ae", "/dav/a/x" }) << strings({ "/dav/a", "/dav/a/x" }) << 1;
        QTest::newRow("overlong slash") << strings({ "/dav/a/", "/dav/a/x%c0%afy" }) << strings({ "/dav/a" }) << 1;
        QTest::newRow("surrogate") << strings({ "/dav/a/", "/dav/a/%ED%A0%80" }) << strings({ "/dav/a" }) << 1;
        QTest::newRow("beyond the last character")
            << strings({ "/dav/a/", "/dav/a/%F4%90%80%80" }) << strings({ "/dav/a" }) << 1;
        QTest::newRow("cut short") << strings({ "/dav/a/", "/dav/a/caf%C3" }) << strings({ "/dav/a" }) << 1;
        QTest::newRow("FF and FE, two names that would read the same")
            << strings({ "/dav/a/", "/dav/a/%FF", "/dav/a/%FE" }) << strings({ "/dav/a" }) << 2;
        QTest::newRow("folder") << strings({ "/dav/a/", "/dav/a/%FF/", "/dav/a/b/" })
                                << strings({ "/dav/a", "/dav/a/b" }) << 1;
        // "%EF%BF%BD" is the correct UTF-8 of U+FFFD and so a real name. "%FF" is shown with the
        // same character after a lossy conversion. Were the check made on the converted text, the
        // valid entry would be lost or the two taken for duplicates.
        QTest::newRow("beside the valid name it would read as")
            << strings({ "/dav/a/", "/dav/a/%EF%BF%BD", "/dav/a/%FF" })
            << QStringList { QStringLiteral("/dav/a"), QStringLiteral("/dav/a/\uFFFD") } << 1;
        QTest::newRow("escaped U+FFFD is a name")
            << strings({ "/dav/a/", "/dav/a/%EF%BF%BD" })
            << QStringList { QStringLiteral("/dav/a"), QStringLiteral("/dav/a/\uFFFD") } << 0;
        QTest::newRow("in the root") << strings({ "/", "/%FF", "/x" }) << strings({ "", "/x" }) << 1;
    }

    void namesThatAreNotUtf8AreLeftOut()
    {
        QFETCH(QStringList, hrefs);
        QFETCH(QStringList, listed);
        QFETCH(int, invalid);

        const bool inRoot = hrefs.first() == QLatin1String("/");
        const auto folder = inRoot ? QStringLiteral("/") : QStringLiteral("/dav/a");
        QByteArray xml = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">";
        for (const auto &href : std::as_const(hrefs)) {
            // The type is set from the slash, so that a folder with an invalid name really looks
            // like a folder to the parser. The row "folder" relies on this to show that it is not
            // handed on to be walked.
            const QByteArray type
                = href.endsWith(QLatin1Char('/')) ? "<d:resourcetype><d:collection/></d:resourcetype>" : "";
            xml += "<d:response><d:href>" + href.toUtf8() + "</d:href><d:propstat><d:prop>" + type
                + "<kq:fileid xmlns:kq=\"urn:kq\">7</kq:fileid><kq:size xmlns:kq=\"urn:kq\">3</kq:size>"
                  "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        }
        xml += "</d:multistatus>";

        // Each left-out name gives its own warning, so a row with two such names must announce
        // two.
        for (int i = 0; i < invalid; ++i) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The name of.*is not UTF-8")));
        }
        QHash<QString, ExtraFolderInfo> infos;
        const auto listing = parse(xml, folder, &infos);
        QVERIFY(listing.ok);
        QCOMPARE(listing.finishedWithoutError, 1);
        QStringList names;
        for (const auto &entry : listing.entries) {
            names << entry.first;
        }
        QCOMPARE(names, listed);
        QCOMPARE(listing.invalidNames.size(), invalid);
        const auto prefix = inRoot ? folder : folder + QLatin1Char('/');
        for (const auto &entry : listing.invalidNames) {
            // a child of the folder, with U+FFFD where its bytes were no UTF-8, never a name that was resolved
            QVERIFY2(entry.first.startsWith(prefix), qPrintable(entry.first));
            // No slash may follow the prefix: the reported name is a direct child, not a path that
            // a lenient decoding had given a second part.
            QVERIFY2(entry.first.indexOf(QLatin1Char('/'), prefix.size()) < 0, qPrintable(entry.first));
            QVERIFY2(entry.first.contains(QChar(0xFFFD)), qPrintable(entry.first));
            QCOMPARE(entry.second.value(QStringLiteral("fileid")), QStringLiteral("7"));
        }
        // it makes no folder to walk and no folder info
        QStringList folders;
        for (const auto &name : std::as_const(listed)) {
            // The href list tells which of the listed names are folders: the name with a slash
            // must occur there. This lookup compares undecoded hrefs, so a new row with a listed
            // folder has to write its name without escapes. The root is listed as an empty name
            // and gives "/".
            if (hrefs.contains(name + QLatin1Char('/')) || (name.isEmpty() && inRoot)) {
                folders << name + QLatin1Char('/');
            }
        }
        QCOMPARE(listing.subfolderSignals, QList<QStringList> { folders });
        // Entries that were listed have an info, files included, and those left out have none, so
        // the two counts are equal.
        QCOMPARE(infos.size(), listed.size());
    }

    // A name that holds a line break is no name to synchronise: anybody who may name a file in a shared folder can
    // make one. It costs its own entry, reported on its own with the name as the server gives it, and the rest of
    // the listing stands. Any other control character (a tab, DEL, an escape, the C1 controls of a name another
    // program decoded twice) is part of an ordinary name, listed as it is.
    void namesWithLineBreaksAreLeftOut_data()
    {
        QTest::addColumn<QString>("href"); // of the child, below /dav/a/
        QTest::addColumn<QString>("name"); // listed or reported
        QTest::addColumn<bool>("leftOut");

        QTest::newRow("line feed, escaped") << u"a%0Ab.txt"_s << u"a\nb.txt"_s << true;
        QTest::newRow("carriage return and line feed") << u"a%0D%0Ab.txt"_s << u"a\r\nb.txt"_s << true;
        // The carriage return is written as a character reference because XML turns a raw one into
        // a line feed while reading. It would then no longer test a carriage return.
        QTest::newRow("carriage return as a character reference") << u"x&#13;y"_s << u"x\ry"_s << true;
        QTest::newRow("folder with a line feed") << u"sub%0Adir/"_s << u"sub\ndir"_s << true;
        QTest::newRow("tab as a character reference") << u"x&#9;y"_s << u"x\ty"_s << false;
        QTest::newRow("DEL") << u"x%7F"_s << u"x\u007F"_s << false;
        QTest::newRow("escape and bell") << u"x%1B%07"_s << u"x\u001B\u0007"_s << false;
        QTest::newRow("C1 control, unescaped") << u"x\u0085"_s << u"x\u0085"_s << false;
        // The escapes decode to U+00E2, U+0080 and U+0099, the look of an apostrophe that was
        // encoded twice. U+0080 and U+0099 are control characters, yet files with such names are
        // common enough to be listed as they are.
        QTest::newRow("decoded twice") << u"It%C3%A2%C2%80%C2%99s"_s << u"It\u00E2\u0080\u0099s"_s << false;
        QTest::newRow("folder with a tab") << u"sub%09dir/"_s << u"sub\tdir"_s << false;
    }

    void namesWithLineBreaksAreLeftOut()
    {
        QFETCH(QString, href);
        QFETCH(QString, name);
        QFETCH(bool, leftOut);

        QByteArray xml = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">";
        // The child under test sits in the middle, with a file and a folder after it, so that the
        // checks below also show the rest of the listing unharmed and in its order.
        for (const auto &child : { QStringLiteral("/dav/a/"), QStringLiteral("/dav/a/") + href,
                 QStringLiteral("/dav/a/ok.txt"), QStringLiteral("/dav/a/b/") }) {
            const QByteArray type
                = child.endsWith(QLatin1Char('/')) ? "<d:resourcetype><d:collection/></d:resourcetype>" : "";
            xml += "<d:response><d:href>" + child.toUtf8() + "</d:href><d:propstat><d:prop>" + type
                + "<d:getetag>\"e\"</d:getetag><kq:fileid xmlns:kq=\"urn:kq\">7</kq:fileid></d:prop>"
                  "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        }
        xml += "</d:multistatus>";

        if (leftOut) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^The name of.*holds a line break")));
        }
        QHash<QString, ExtraFolderInfo> infos;
        const auto listing = parse(xml, QStringLiteral("/dav/a"), &infos);
        QVERIFY(listing.ok);
        QCOMPARE(listing.finishedWithoutError, 1);
        QStringList names;
        for (const auto &entry : listing.entries) {
            names << entry.first;
        }
        const auto path = u"/dav/a/"_s + name;
        const bool isFolder = href.endsWith(u'/');
        if (leftOut) {
            QCOMPARE(names, strings({ "/dav/a", "/dav/a/ok.txt", "/dav/a/b" }));
            QCOMPARE(listing.invalidNames.size(), 1);
            // The reported name keeps its line break and, for a folder, has lost the slash, like
            // the names of ordinary entries. Whoever shows it to a user has to deal with the line
            // break.
            QCOMPARE(listing.invalidNames.first().first, path);
            QCOMPARE(listing.invalidNames.first().second.value(QStringLiteral("fileid")), QStringLiteral("7"));
            // no folder to walk, no folder info
            QCOMPARE(listing.subfolderSignals, QList<QStringList>({ strings({ "/dav/a/", "/dav/a/b/" }) }));
            QCOMPARE(infos.size(), 3);
        } else {
            QCOMPARE(names, QStringList({ u"/dav/a"_s, path, u"/dav/a/ok.txt"_s, u"/dav/a/b"_s }));
            QCOMPARE(listing.invalidNames.size(), 0);
            // A folder whose name holds a tab is handed on to be walked like any other, in the
            // order of the listing, between the parent and "b".
            const auto folders = isFolder ? QStringList({ u"/dav/a/"_s, path + u'/', u"/dav/a/b/"_s })
                                          : QStringList({ u"/dav/a/"_s, u"/dav/a/b/"_s });
            QCOMPARE(listing.subfolderSignals, QList<QStringList>({ folders }));
            QCOMPARE(infos.size(), 4);
        }
    }

    // ---- mapping --------------------------------------------------------------------------------------------

    void propertyMapToRemoteInfo_data()
    {
        QTest::addColumn<PropertyMap>("map");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("warning");

        // Shows the choices for a file: the ETag loses its quotes and the "-gzip" suffix, "id" is
        // preferred to "fileid" when both are given, and the date becomes seconds since the epoch.
        // The empty resourcetype leaves the entry a file.
        QTest::newRow("file basics") << props({ { "resourcetype", "" }, { "getcontentlength", "1234" },
            { "getetag", "\"abc-gzip\"" }, { "getlastmodified", "Tue, 05 Mar 2024 10:20:30 GMT" },
            { "id", "00000012ocinstance" }, { "fileid", "12" }, { "downloadURL", "https://dl/x" }, { "dDC", "c=1" } })
                                     << strings({ "modtime=1709634030", "size=1234", "etag=abc",
                                            "fileId=00000012ocinstance", "directDownloadUrl=https://dl/x",
                                            "directDownloadCookies=c=1" })
                                     << QString();
        QTest::newRow("negative length, bad date")
            << props({ { "getcontentlength", "-5" }, { "getlastmodified", "yesterday" } }) << QStringList()
            << QString();
        // The date is readable but gives a negative number of seconds. It is treated as no date,
        // so the field keeps its default.
        QTest::newRow("date before the epoch")
            << props({ { "getlastmodified", "Mon, 01 Jan 1962 00:00:00 GMT" } }) << QStringList() << QString();
        // The presence of share types adds "S" to the permissions as well as setting sharedByMe.
        // The letters come out in the fixed order of toString(), not in that of the input. In the
        // row below, an empty share-types value does neither.
        QTest::newRow("permissions and share")
            << props({ { "permissions", "RGDNVW" }, { "share-types", "<share-type>0</share-type>" } })
            << strings({ "remotePerm=GWDNVRS", "sharedByMe=true" }) << QString();
        QTest::newRow("empty share types")
            << props({ { "permissions", "RGD" }, { "share-types", "" } }) << strings({ "remotePerm=GDR" }) << QString();
        // Without permissions there is nothing the share could be added to, so the share types are
        // ignored with a warning rather than building permissions from them alone.
        QTest::newRow("share types without permissions")
            << props({ { "share-types", "<share-type>3</share-type>" } }) << QStringList()
            << QStringLiteral("Server returned a share type, but no permissions?");
        QTest::newRow("mounted, by mount root") << props({ { "permissions", "RGM" }, { "is-mount-root", "true" } })
                                                << strings({ "remotePerm=GRM" }) << QString();
        // Mounted entries carry "M" from the server in both rows. The is-mount-root value then
        // tells the root of the mount, which keeps "M", from something inside it, which gets the
        // lower-case "m".
        QTest::newRow("mounted sub, by mount root") << props({ { "permissions", "RGM" }, { "is-mount-root", "false" } })
                                                    << strings({ "remotePerm=GRm" }) << QString();
        // SHA1 is chosen although MD5 comes first in the text, so the choice is by kind and not by
        // position. The rows below show that white space around the element and other text before
        // the checksum do not disturb it.
        QTest::newRow("checksums") << props({ { "checksums", "<checksum>MD5:aa SHA1:bb ADLER32:cc</checksum>" } })
                                   << strings({ "checksumHeader=SHA1:bb" }) << QString();
        QTest::newRow("pretty-printed checksums")
            << props({ { "checksums", "\n    <checksum>SHA1:aaa</checksum>\n  " } })
            << strings({ "checksumHeader=SHA1:aaa" }) << QString();
        QTest::newRow("checksums in non-ASCII text")
            << props({ { "checksums", "<checksum>\xC3\x84 MD5:aa SHA1:b\xC3\xA9</checksum>" } })
            << strings({ "checksumHeader=SHA1:b\xC3\xA9" }) << QString();
        // The text has 400 ASCII characters and 300 euro signs of three bytes each, so its lengths
        // in characters and in bytes are far apart. The temporary array behind constData() lives
        // to the end of the full expression, and props() has copied the text by then.
        QTest::newRow("long checksums text") << props({ { "checksums",
            QByteArray(QByteArray(400, 'x') + QByteArray(300, ' ').replace(' ', "\xE2\x82\xAC") + " SHA1:cc")
                .constData() } }) << strings({ "checksumHeader=SHA1:cc" })
                                             << QString();
        QTest::newRow("encrypted") << props({ { "is-encrypted", "1" } }) << strings({ "isE2eEncrypted=true" })
                                   << QString();
        QTest::newRow("encrypted other text") << props({ { "is-encrypted", "true" } }) << QStringList() << QString();
        QTest::newRow("lock complete") << props({ { "lock", "1" }, { "lock-owner", "bob" },
            { "lock-owner-displayname", "Bob" }, { "lock-owner-type", "1" }, { "lock-owner-editor", "office" },
            { "lock-time", "1700000000" }, { "lock-timeout", "1800" }, { "lock-token", "tok" } })
                                       << strings({ "lockStatus=1", "lockOwnerDisplayName=Bob", "lockOwnerId=bob",
                                              "lockOwnerType=1", "lockOwnerEditor=office", "lockTime=1700000000",
                                              "lockTimeout=1800", "lockToken=tok" })
                                       << QString();
        // With a lock value other than exactly "1", none of the lock properties is taken over, and
        // the unreadable owner type and times have no effect either.
        QTest::newRow("lock not exactly 1") << props(
            { { "lock", "true" }, { "lock-owner-type", "abc" }, { "lock-time", "abc" }, { "lock-timeout", "-1" } })
                                            << QStringList() << QString();
        QTest::newRow("lock 0") << props({ { "lock", "0" } }) << QStringList() << QString();
        QTest::newRow("live photo") << props({ { "metadata-files-live-photo", "IMG_1.MOV" } })
                                    << strings({ "isLivePhoto=true", "livePhotoFile=IMG_1.MOV" }) << QString();
        // The presence of the property is what marks a live photo; its value just names the
        // partner file. An empty value therefore sets the mark and leaves the file name at its
        // default.
        QTest::newRow("empty live photo still marks")
            << props({ { "metadata-files-live-photo", "" } }) << strings({ "isLivePhoto=true" }) << QString();
        // The quota values are read as floating point, so "1.5e3" becomes 1500, while a negative
        // number such as -3 is passed on. In the row after this one a single quota value has no
        // effect: both must be present to be taken over.
        QTest::newRow("folder size and quota")
            << props({ { "resourcetype", "<collection></collection>" }, { "size", "3000000000" },
                   { "quota-used-bytes", "1.5e3" }, { "quota-available-bytes", "-3" } })
            << strings({ "isDirectory=true", "folderSize=3000000000", "bytesUsed=1500", "bytesAvailable=-3" })
            << QString();
        QTest::newRow("folder, quota half given")
            << props({ { "resourcetype", "<collection></collection>" }, { "quota-used-bytes", "10" } })
            << strings({ "isDirectory=true" }) << QString();
        QTest::newRow("folder, quota unparsable") << props({ { "resourcetype", "<collection></collection>" },
            { "quota-used-bytes", "lots" }, { "quota-available-bytes", "1e400" } })
                                                  << strings({ "isDirectory=true" }) << QString();
        QTest::newRow("folder, quota out of range") << props({ { "resourcetype", "<collection></collection>" },
            { "quota-used-bytes", "1e300" }, { "quota-available-bytes", "nan" } })
                                                    << strings({ "isDirectory=true" }) << QString();
        // Size and quota describe folders. For an entry without a collection tag they are ignored,
        // and the size of a file comes from getcontentlength alone.
        QTest::newRow("file ignores size and quota")
            << props({ { "size", "77" }, { "quota-used-bytes", "1" }, { "quota-available-bytes", "2" } })
            << QStringList() << QString();
        QTest::newRow("unknown keys") << props({ { "getcontenttype", "text/plain" }, { "owner-id", "x" } })
                                      << QStringList() << QString();
    }

    void propertyMapToRemoteInfo()
    {
        QFETCH(PropertyMap, map);
        QFETCH(QStringList, expected);
        QFETCH(QString, warning);

        if (!warning.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        }
        RemoteInfo info;
        LsColJob::propertyMapToRemoteInfo(map, RemotePermissions::ByMountRootProperty, info);
        QCOMPARE(describe(info), expected);
        // The mapping does not set the name; whoever calls it has the name from the signal of the
        // parser.
        QVERIFY(info.name.isNull());
    }

    // The usual HTTP date is read by hand; every text must give what the general RFC 2822 parser gives.
    void lastModifiedAsTheGeneralParser_data()
    {
        QTest::addColumn<QString>("text");

        QTest::newRow("usual") << QStringLiteral("Sun, 06 Nov 1994 08:49:37 GMT");
        QTest::newRow("end of a day") << QStringLiteral("Tue, 05 Mar 2024 23:59:59 GMT");
        QTest::newRow("leap day") << QStringLiteral("Thu, 29 Feb 2024 12:00:00 GMT");
        QTest::newRow("leap day of a year 400") << QStringLiteral("Tue, 29 Feb 2000 00:00:01 GMT");
        QTest::newRow("no leap day in a year 100") << QStringLiteral("Thu, 29 Feb 1900 00:00:01 GMT");
        QTest::newRow("no leap day") << QStringLiteral("Wed, 29 Feb 2023 10:00:00 GMT");
        QTest::newRow("31st of a short month") << QStringLiteral("Sun, 31 Apr 2022 10:00:00 GMT");
        QTest::newRow("last day of the year") << QStringLiteral("Fri, 31 Dec 9999 23:59:59 GMT");
        QTest::newRow("epoch") << QStringLiteral("Thu, 01 Jan 1970 00:00:00 GMT");
        QTest::newRow("second after the epoch") << QStringLiteral("Thu, 01 Jan 1970 00:00:01 GMT");
        QTest::newRow("wrong day name") << QStringLiteral("Mon, 05 Mar 2024 10:20:30 GMT");
        QTest::newRow("day zero") << QStringLiteral("Mon, 00 Mar 2024 10:20:30 GMT");
        QTest::newRow("hour 24") << QStringLiteral("Tue, 05 Mar 2024 24:00:00 GMT");
        QTest::newRow("second 60") << QStringLiteral("Tue, 05 Mar 2024 10:20:60 GMT");
        QTest::newRow("month in lower case") << QStringLiteral("Tue, 05 mar 2024 10:20:30 GMT");
        QTest::newRow("other zone") << QStringLiteral("Tue, 05 Mar 2024 10:20:30 +0100");
        QTest::newRow("one-digit day") << QStringLiteral("Tue, 5 Mar 2024 10:20:30 GMT");
        QTest::newRow("year 1") << QStringLiteral("Mon, 01 Jan 0001 00:00:00 GMT");
        QTest::newRow("year 0") << QStringLiteral("Sat, 01 Jan 0000 00:00:00 GMT");
        QTest::newRow("digits replaced") << QStringLiteral("Tue, 0x Mar 2024 10:20:30 GMT");
        QTest::newRow("full-width digit") << QStringLiteral("Tue, 0\uFF15 Mar 2024 10:20:30 GMT");
    }

    void lastModifiedAsTheGeneralParser()
    {
        QFETCH(QString, text);

        // The general parser wants a numeric zone, so "GMT" is replaced by the equal "+0000". The
        // row with another zone holds no "GMT" and stays as it is.
        auto general = text;
        general.replace(QStringLiteral("GMT"), QStringLiteral("+0000"));
        const auto date = QDateTime::fromString(general, Qt::RFC2822Date);
        const qint64 seconds = date.isValid() ? date.toSecsSinceEpoch() : 0;

        RemoteInfo info;
        LsColJob::propertyMapToRemoteInfo(
            PropertyMap { { QStringLiteral("getlastmodified"), text } }, RemotePermissions::ByMountRootProperty, info);
        // Both an unreadable date and one at or before the epoch are expected as 0, so a modtime
        // of 0 means "not known" and cannot be told from the first second of 1970.
        QCOMPARE(info.modtime, seconds > 0 ? seconds : 0);
    }

    // The ETag and the length are read by hand as well; they must come out as the general functions make them.
    void etagAndLengthAsTheGeneralFunctions_data()
    {
        QTest::addColumn<QString>("text");

        // The same texts serve as ETag and as length. The numbers sit around 19 digits, where a
        // 64-bit value may or may not fit: 9223372036854775807 is the largest that does, and the
        // next one overflows. The last text is a digit outside ASCII.
        for (const char *text :
            { "\"abc\"", "\"abc-gzip\"", "abc-gzip", "\"abc\"-gzip", "\"", "\"\"", "\"-gzip\"", "-gzip\"", "-gzip",
                "W/\"x\"", "\"\xC3\xBC-gzip\"", "", "0", "007", "123456789012345678", "1234567890123456789",
                "9223372036854775807", "9223372036854775808", " 12", "12 ", "+5", "-5", "1e3", "0x10", "\xD9\xA1" }) {
            QTest::newRow(text) << QString::fromUtf8(text);
        }
    }

    void etagAndLengthAsTheGeneralFunctions()
    {
        QFETCH(QString, text);

        RemoteInfo info;
        LsColJob::propertyMapToRemoteInfo(
            PropertyMap { { QStringLiteral("getetag"), text }, { QStringLiteral("getcontentlength"), text } },
            RemotePermissions::ByMountRootProperty, info);
        QCOMPARE(info.etag, Utility::normalizeEtag(text.toUtf8()));
        bool ok = false;
        const auto length = text.toLongLong(&ok);
        // The general function accepts some texts a reader of plain digits would not, such as a
        // leading plus sign, and the mapping has to agree with it in each case. Negative and
        // overflowing lengths give 0.
        QCOMPARE(info.size, ok && length >= 0 ? length : 0);
    }

    void quotaAtTheEdgesOfRange_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");

        QTest::newRow("2^63") << QStringLiteral("9223372036854775808") << qint64(-1);
        // the largest 64-bit value is no double: it rounds up to 2^63
        QTest::newRow("2^63 - 1 as text") << QStringLiteral("9223372036854775807") << qint64(-1);
        QTest::newRow("2^64") << QStringLiteral("18446744073709551616") << qint64(-1);
        QTest::newRow("2^63 in exponent form") << QStringLiteral("9.223372036854775808e18") << qint64(-1);
        // Just below 2^63 neighbouring doubles lie 1024 apart, so the largest usable one is
        // 9223372036854775808 - 1024 = 9223372036854774784. Converting a double of 2^63 or more to
        // a 64-bit integer is undefined in C++, so the range has to be checked before the
        // conversion.
        QTest::newRow("largest double below 2^63")
            << QStringLiteral("9223372036854774784") << qint64(9223372036854774784LL);
        // The lower end differs from the upper one: -2^63 is a double and also the smallest 64-bit
        // value, so it is valid and must not be caught by a symmetric range check.
        QTest::newRow("-2^63") << QStringLiteral("-9223372036854775808") << std::numeric_limits<qint64>::min();
        QTest::newRow("below -2^63") << QStringLiteral("-1e19") << qint64(-1);
        QTest::newRow("infinity") << QStringLiteral("inf") << qint64(-1);
    }

    void quotaAtTheEdgesOfRange()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);

        RemoteInfo info;
        // The record starts with 5 in both fields, so that an expected -1 has to be written by the
        // mapping. On a fresh record a mapping that did nothing could pass.
        info.setFolderQuota({ 5, 5 });
        const PropertyMap map { { QStringLiteral("resourcetype"), QStringLiteral("<collection></collection>") },
            { QStringLiteral("quota-used-bytes"), text }, { QStringLiteral("quota-available-bytes"), text } };
        LsColJob::propertyMapToRemoteInfo(map, RemotePermissions::ByMountRootProperty, info);
        QCOMPARE(info.folderQuota().bytesUsed, value);
        QCOMPARE(info.folderQuota().bytesAvailable, value);
    }

    // The mapping changes the fields it has a property for and leaves the rest alone, so it can be
    // applied to a record that is already filled in. The caller has to start with a fresh record
    // if old values must not remain.
    void mappingKeepsWhatNoPropertySets()
    {
        RemoteInfo info;
        info.name = QStringLiteral("kept");
        info.etag = "old";
        info.size = 42;
        LsColJob::propertyMapToRemoteInfo(
            props({ { "getetag", "\"new\"" } }), RemotePermissions::ByMountRootProperty, info);
        QCOMPARE(info.name, QStringLiteral("kept"));
        QCOMPARE(info.etag, QByteArray("new"));
        QCOMPARE(info.size, 42);
    }

    // ---- live listings --------------------------------------------------------------------------------------

    void listsAFolderFromTheServer()
    {
        QCOMPARE(_server->request("MKCOL", _server->davUrl().resolved(QUrl(QStringLiteral("Docs")))).status, 201);
        QCOMPARE(_server->request("MKCOL", _server->davUrl().resolved(QUrl(QStringLiteral("Docs/a%20b")))).status, 201);
        QCOMPARE(_server->request("PUT", _server->davUrl().resolved(QUrl(QStringLiteral("Docs/report.odt"))), "12345")
                     .status,
            201);
        // A sibling whose name starts with that of the listed folder. It must not appear in the
        // result, which the count of three entries below confirms: the folder, "a b" and the file.
        QCOMPARE(_server->request("MKCOL", _server->davUrl().resolved(QUrl(QStringLiteral("Docsx")))).status, 201);

        const auto properties = LsColJob::defaultProperties(LsColJob::ChildFolder, _account);
        const auto listing = list(QStringLiteral("Docs"), properties);
        QVERIFY(!listing.failed);

        // the request as sent
        QList<QJsonObject> logged;
        for (const auto &entry : requestsTo(*_server, QStringLiteral("/Docs"))) {
            // The set-up has sent a MKCOL for the same folder, so the log is narrowed to the
            // listing itself before it is counted.
            if (entry.value(QStringLiteral("method")).toString() == QLatin1String("PROPFIND")) {
                logged << entry;
            }
        }
        QCOMPARE(logged.size(), 1);
        QCOMPARE(header(logged.first(), QStringLiteral("Depth")), QByteArray("1"));
        // Ties the live request to requestBodyIsByteExact(): what the server received is the body
        // propfindBody() makes from the same list of properties.
        QCOMPARE(logged.first().value(QStringLiteral("body")).toString().toUtf8(), LsColJob::propfindBody(properties));

        QCOMPARE(listing.entries.size(), 3);
        QCOMPARE(listing.subfolders,
            QStringList({ davPath(QStringLiteral("Docs/")), davPath(QStringLiteral("Docs/a b/")) }));
        QHash<QString, RemoteInfo> infos;
        for (const auto &[name, map] : listing.entries) {
            RemoteInfo info;
            LsColJob::propertyMapToRemoteInfo(map, RemotePermissions::ByMountRootProperty, info);
            infos.insert(name, info);
        }
        const auto file = infos.value(davPath(QStringLiteral("Docs/report.odt")));
        QCOMPARE(file.size, 5);
        QVERIFY(!file.isDirectory);
        QVERIFY(!file.etag.isEmpty() && !file.etag.contains('"'));
        QVERIFY(file.fileId.endsWith("ocinstance"));
        QCOMPARE(file.remotePerm.toString(), QStringLiteral("GWDNVR"));
        QVERIFY(file.checksumHeader.startsWith("SHA1:"));
        QVERIFY(file.modtime > 0);
        const auto folder = infos.value(davPath(QStringLiteral("Docs/a b")));
        QVERIFY(folder.isDirectory);
        QCOMPARE(folder.folderQuota().bytesUsed, 0);
        // The size of the folder is that of its contents, the five bytes of the one file in it.
        // The key needs the trailing slash.
        QVERIFY(listing.extra.value(davPath(QStringLiteral("Docs/"))).size == 5);
        QVERIFY(!listing.extra.value(davPath(QStringLiteral("Docs/a b/"))).fileId.isEmpty());
    }

    void listsByUrl()
    {
        QCOMPARE(_server->request("MKCOL", _server->davUrl().resolved(QUrl(QStringLiteral("Up")))).status, 201);
        QCOMPARE(_server->request("PUT", _server->davUrl().resolved(QUrl(QStringLiteral("Up/c1"))), "1").status, 201);
        // The same files under another address of the server. Names are given with the path of the
        // URL that was listed, so a caller who lists by URL must not expect them below the
        // account's own files path.
        const auto url = _server->url(QStringLiteral("remote.php/webdav/Up"));
        const auto listing = list(QString(), { "getetag" }, url);
        QVERIFY(!listing.failed);
        QCOMPARE(listing.entries.size(), 2);
        QCOMPARE(listing.entries.at(1).first, QStringLiteral("/remote.php/webdav/Up/c1"));
        QCOMPARE(requestsTo(*_server, QStringLiteral("/remote.php/webdav/Up")).size(), 1);
    }

    void lockedFileIsListedWithItsLock()
    {
        QCOMPARE(_server->request("PUT", _server->davUrl().resolved(QUrl(QStringLiteral("l.txt"))), "x").status, 201);
        // The lock is set through the control address of the test server in bob's name, because
        // the listing user has to see a lock held by somebody else.
        QCOMPARE(_server
                     ->request("POST", _server->url(QStringLiteral("__control/locks")),
                         QJsonDocument(
                             QJsonObject { { QStringLiteral("tree"), QStringLiteral("alice") },
                                 { QStringLiteral("path"), QStringLiteral("/l.txt") },
                                 { QStringLiteral("owner"), QStringLiteral("bob") }, { QStringLiteral("type"), 0 } })
                             .toJson())
                     .status,
            200);
        const auto listing = list(QString(), LsColJob::defaultProperties(LsColJob::RootFolder, _account));
        QVERIFY(!listing.failed);
        RemoteInfo info;
        // The root also lists whatever else the test server provides, so the file is looked up by
        // its name. If it were not found, the record would stay at its defaults and the checks
        // below would fail.
        for (const auto &[name, map] : listing.entries) {
            if (name.endsWith(QLatin1String("/l.txt"))) {
                LsColJob::propertyMapToRemoteInfo(map, RemotePermissions::ByMountRootProperty, info);
            }
        }
        QCOMPARE(info.lockStatus(), SyncFileItemEnums::LockStatus::LockedItem);
        QCOMPARE(info.lockOwnerId(), QStringLiteral("bob"));
        QCOMPARE(info.lockOwnerDisplayName(), QStringLiteral("Bob"));
        QVERIFY(info.lockTime() > 0);
        QVERIFY(!info.lockToken().isEmpty());
    }

    void refusedReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("body");

        // The first three rows send this correct body, so it is the content type or the status
        // alone that makes the job refuse the reply. The rows after them have the right type and
        // status and a foreign href instead.
        const auto valid = multistatus({ davPath(QStringLiteral("Docs/x")) });
        QTest::newRow("xml without charset") << 207 << QStringLiteral("application/xml") << valid;
        QTest::newRow("json") << 207 << QStringLiteral("application/json; charset=utf-8") << valid;
        QTest::newRow("200 instead of 207") << 200 << QStringLiteral("application/xml; charset=utf-8") << valid;
        QTest::newRow("foreign href") << 207 << QStringLiteral("text/xml; charset=\"utf-8\"")
                                      << multistatus(
                                             { davPath(QStringLiteral("Docs/")), davPath(QStringLiteral("Docsx/y")) });
        QTest::newRow("escape by dot-dot") << 207 << QStringLiteral("text/xml; charset=utf-8")
                                           << multistatus({ davPath(QStringLiteral("Docs/../Other/y")) });
        QTest::newRow("grandchild") << 207 << QStringLiteral("text/xml; charset=utf-8")
                                    << multistatus(
                                           { davPath(QStringLiteral("Docs/")), davPath(QStringLiteral("Docs/x/y")) });
        QTest::newRow("other host") << 207 << QStringLiteral("text/xml; charset=utf-8")
                                    << multistatus(
                                           { QStringLiteral("//otherhost") + davPath(QStringLiteral("Docs/x")) });
        QTest::newRow("absolute href, other port")
            << 207 << QStringLiteral("text/xml; charset=utf-8")
            << multistatus({ QStringLiteral("http://127.0.0.1:1") + davPath(QStringLiteral("Docs/x")) });
        QTest::newRow("server error") << 503 << QStringLiteral("application/xml; charset=utf-8") << QByteArray("<x/>");
    }

    void refusedReplies()
    {
        QFETCH(int, status);
        QFETCH(QString, contentType);
        QFETCH(QByteArray, body);

        QVERIFY(_server->addFault(statusRule(
            QStringLiteral("PROPFIND"), QStringLiteral("/Docs$"), status, body, xmlContentType(contentType))));
        const auto listing = list(QStringLiteral("Docs"), { "getetag" });
        QVERIFY(listing.failed);
        QCOMPARE(listing.httpStatus, status);
        // a success status the client refuses is no network error
        QCOMPARE(listing.error == QNetworkReply::NoError, status < 400);
    }

    // A listing is read as it arrives and refused at the first part of it beyond an entry's bound, counted on the
    // decoded answer: one that does not end (an endless blank, the connection held open), and a compressed one whose
    // few bytes decode to an entry far over the bound. The job says why it failed and does not ask again, and the
    // next listing of the folder is read.
    void oversizedEntriesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("mebibytes");
        QTest::addColumn<bool>("hold");

        const QByteArray head = "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8";
        const QByteArray open = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">";
        // sixty-four times the bound, and then nothing, without an end: only a reader that stops at the bound
        // finishes
        QTest::newRow("endless") << head << open << 4 << true;
        // A single entry with an ETag of one mebibyte. Repeated characters compress so well that
        // the check below finds less than 16 KiB on the wire, so a bound counted on the bytes as
        // received would let it pass.
        const QByteArray entry = "<d:response><d:href>" + davPath(QStringLiteral("Docs/x")).toUtf8()
            + "</d:href><d:propstat><d:prop><d:getetag>" + QByteArray(1024 * 1024, 'e')
            + "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        // a zlib stream: qCompress's own length field off
        const auto deflated = qCompress(open + entry + "</d:multistatus>", 9).mid(4);
        QVERIFY(deflated.size() < 16 * 1024);
        QTest::newRow("compressed") << head
                + "\r\nContent-Encoding: deflate\r\nContent-Length: " + QByteArray::number(deflated.size())
                                    << deflated << 0 << false;
    }

    void oversizedEntriesAreRefused()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, body);
        QFETCH(int, mebibytes);
        QFETCH(bool, hold);

        QVERIFY(_server->addFault(
            rawAnswerRule(QStringLiteral("PROPFIND"), QStringLiteral("/Docs$"), head, body, mebibytes, hold)));
        const auto listing = list(QStringLiteral("Docs"), { "getetag" });
        QVERIFY(listing.failed);
        QCOMPARE(listing.failure, LsColXMLParser::Failure::EntryTooLarge);
        QVERIFY2(listing.errorString.contains(QStringLiteral("too large")), qPrintable(listing.errorString));
        QVERIFY(listing.entries.isEmpty());
        // an answer held open was cut off by the client (a whole one may stay for reuse), and the listing was
        // asked for once
        if (hold) {
            QTRY_VERIFY_WITH_TIMEOUT(rawBytesTaken(*_server, QStringLiteral("/Docs")).value(0) >= 0, 20000);
        }
        // Counted before the folder is created and listed again, since both would add requests for
        // the same path.
        QCOMPARE(requestsTo(*_server, QStringLiteral("/Docs")).size(), 1);

        QCOMPARE(_server->request("MKCOL", _server->davUrl().resolved(QUrl(QStringLiteral("Docs")))).status, 201);
        const auto next = list(QStringLiteral("Docs"), { "getetag" });
        QVERIFY(!next.failed);
        QCOMPARE(next.entries.size(), 1);
    }

    // A folder of more entries than the bound is refused and says so; one at the bound is read whole.
    void tooManyEntriesAreRefused()
    {
        const auto folder = QDir(_server->dataDir()).filePath(QStringLiteral("alice/files/Many"));
        // The files are written straight into the server's data folder, which is faster than a
        // request for each; the rescan below makes the server take notice of them.
        QVERIFY(QDir().mkpath(folder));
        for (int i = 0; i < 5; ++i) {
            QFile f(folder + QStringLiteral("/f%1").arg(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QCOMPARE(_server->request("POST", _server->url(QStringLiteral("__control/rescan"))).status, 200);
        const auto bound = LsColXMLParser::maxListingEntries;
        // The bound is a static member and applies to all parsers in the process. The guard puts
        // it back even when a failed check leaves the function early, so that the tests after this
        // one run with the normal bound.
        const auto restore = qScopeGuard([bound] { LsColXMLParser::maxListingEntries = bound; });

        // Five files and the folder itself make six entries. The folder counts too: at a bound of
        // 6 the listing is read, at 5 it is refused.
        LsColXMLParser::maxListingEntries = 6;
        const auto atBound = list(QStringLiteral("Many"), { "getetag" });
        QVERIFY(!atBound.failed);
        QCOMPARE(atBound.entries.size(), 6);

        LsColXMLParser::maxListingEntries = 5;
        const auto over = list(QStringLiteral("Many"), { "getetag" });
        QVERIFY(over.failed);
        QCOMPARE(over.failure, LsColXMLParser::Failure::TooManyEntries);
        QVERIFY2(over.errorString.contains(QStringLiteral("too many entries")), qPrintable(over.errorString));
    }

    // A listing far larger than the memory it would take whole (and than the bound the job once had on it) is read
    // to its end: here seventeen thousand entries of four kilobytes each that cost only themselves (names that are
    // not UTF-8), then a child.
    void aListingLargerThanAnyReadIsRead()
    {
        const auto entry = [](const QString &href, const QByteArray &etag) {
            return "<d:response><d:href>" + davPath(href).toUtf8() + "</d:href><d:propstat><d:prop><d:getetag>" + etag
                + "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        };
        const int repeat = 17000;
        const QByteArray head = "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\n\r\n"
                                "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">"
            + entry(QStringLiteral("Docs/"), "\"d\"");
        // The same invalid name is sent 17000 times. That does not fail as a duplicate, because an
        // entry left out for its name is not among those compared. Each one stays well within the
        // bound for a single entry.
        const auto spoilt = entry(QStringLiteral("Docs/%FF"), QByteArray(4000, 'e'));
        const auto tail = entry(QStringLiteral("Docs/last.txt"), "\"l\"") + "</d:multistatus>";
        QVERIFY(qint64(spoilt.size()) * repeat > 64 * 1024 * 1024);
        // The server repeats the middle part itself, so the rule sent to it stays a few kilobytes
        // long while the answer exceeds 64 MiB. The head has no Content-Length, so closing the
        // connection marks the end of the body.
        const QJsonArray raw { QJsonObject { { QStringLiteral("text"), QString::fromLatin1(head) } },
            QJsonObject {
                { QStringLiteral("text"), QString::fromLatin1(spoilt) }, { QStringLiteral("repeat"), repeat } },
            QJsonObject { { QStringLiteral("text"), QString::fromLatin1(tail) } } };
        QVERIFY(_server->addFault(QJsonObject { { QStringLiteral("method"), QStringLiteral("PROPFIND") },
            { QStringLiteral("path"), QStringLiteral("/Docs$") }, { QStringLiteral("action"), QStringLiteral("raw") },
            { QStringLiteral("raw"), raw }, { QStringLiteral("then"), QStringLiteral("close") } }));
        const auto listing = list(QStringLiteral("Docs"), { "getetag" });
        QVERIFY2(!listing.failed, qPrintable(listing.errorString));
        // The folder and the last child: what was skipped between them left no entry, and the last
        // one shows that reading reached the end.
        QCOMPARE(listing.entries.size(), 2);
        QCOMPARE(listing.entries.last().first, davPath(QStringLiteral("Docs/last.txt")));
    }

    // A listing takes at most its entries' share of bytes, padding counted, whatever its pace: one whose entries
    // are padded (in a property, or with white space after each, each part within an entry's bound) fails once it
    // passes its entries' share, long before the server has sent it all, and says why; one of entries just within
    // the share is read whole.
    void aListingIsBoundedByItsEntries_data()
    {
        QTest::addColumn<int>("inside"); // bytes of padding in each entry's ETag
        QTest::addColumn<int>("after"); // bytes of white space after each entry
        QTest::addColumn<bool>("refused");
        QTest::newRow("entries padded inside") << 60000 << 0 << true;
        QTest::newRow("white space after every entry") << 0 << 60000 << true;
        // The 400 bytes left free cover the markup, the quotes and the path around the padding,
        // some 180 bytes for these names, so each entry stays below the average that is allowed.
        QTest::newRow("entries within their share") << int(LsColXMLParser::maxAverageEntrySize) - 400 << 0 << false;
    }

    void aListingIsBoundedByItsEntries()
    {
        QFETCH(int, inside);
        QFETCH(int, after);
        QFETCH(bool, refused);
        const auto entry = [](const QString &href, const QByteArray &etag) {
            return "<d:response><d:href>" + davPath(href).toUtf8() + "</d:href><d:propstat><d:prop><d:getetag>" + etag
                + "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        };
        // a thousand entries: 60 MB when padded, some hundred times the listing's share for its first entries
        const int repeat = 1000;
        const QByteArray head = "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\n\r\n"
                                "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">"
            + entry(QStringLiteral("Docs/"), "\"d\"");
        // a child of its own for each: a listing that names an entry twice fails as well
        QJsonArray raw { QJsonObject { { QStringLiteral("text"), QString::fromLatin1(head) } } };
        const QByteArray etagEnd
            = "\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        for (int i = 0; i < repeat; ++i) {
            const auto start = "<d:response><d:href>" + davPath(QStringLiteral("Docs/f%1").arg(i)).toUtf8()
                + "</d:href><d:propstat><d:prop><d:getetag>\"";
            // The padding is described by a fill count and a character, which keeps the rule
            // small. For padding inside, the fill stands between the opening quote of the ETag and
            // its end; otherwise the entry is complete and the fill follows it.
            raw.append(inside > 0 ? QJsonObject { { QStringLiteral("text"), QString::fromLatin1(start) },
                           { QStringLiteral("fill"), inside }, { QStringLiteral("fill_char"), u"e"_s },
                           { QStringLiteral("end"), QString::fromLatin1(etagEnd) } }
                                  : QJsonObject { { QStringLiteral("text"), QString::fromLatin1(start + etagEnd) },
                                      { QStringLiteral("fill"), after }, { QStringLiteral("fill_char"), u" "_s } });
        }
        raw.append(QJsonObject { { QStringLiteral("text"), QStringLiteral("</d:multistatus>") } });
        QVERIFY(_server->addFault(QJsonObject { { QStringLiteral("method"), QStringLiteral("PROPFIND") },
            { QStringLiteral("path"), QStringLiteral("/Docs$") }, { QStringLiteral("action"), QStringLiteral("raw") },
            { QStringLiteral("raw"), raw }, { QStringLiteral("then"), QStringLiteral("close") } }));
        if (refused) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("takes more than \\d+ bytes for")));
        }
        const auto listing = list(QStringLiteral("Docs"), { "getetag" });
        if (!refused) {
            QVERIFY2(!listing.failed, qPrintable(listing.errorString));
            QCOMPARE(listing.entries.size(), repeat + 1);
            return;
        }
        QVERIFY(listing.failed);
        QCOMPARE(listing.failure, LsColXMLParser::Failure::TooLargeForItsEntries);
        QVERIFY2(listing.errorString.contains(QStringLiteral("too large")), qPrintable(listing.errorString));
        // Refused as it passed the share: the allowance and the share of the entries so far, with one entry more.
        const auto padded = qint64(inside + after);
        // Each entry uses up its own share and takes padded - maxAverageEntrySize bytes from the
        // common allowance. The allowance divided by that excess is the number of entries after
        // which it is spent. The 2 makes up for the division rounding down and for an entry that
        // is complete when the limit is noticed.
        const auto most = LsColXMLParser::listingAllowance / (padded - LsColXMLParser::maxAverageEntrySize) + 2;
        QVERIFY2(listing.entries.size() <= most, qPrintable(QString::number(listing.entries.size())));
        QVERIFY(listing.entries.size() < repeat / 10);
        QCOMPARE(requestsTo(*_server, QStringLiteral("/Docs")).size(), 1);
    }

    // A listing cut off by a closed connection after entries were handed on fails, and is not asked for again:
    // the entries would be handed on twice.
    void listingCutOffAfterEntriesIsNotAskedAgain()
    {
        QByteArray body = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\">";
        // more than the parser waits for before it reads on
        for (int i = 0; body.size() < 4 * LsColXMLParser::maxEntrySize; ++i) {
            body += "<d:response><d:href>" + davPath(QStringLiteral("Docs/f%1").arg(i)).toUtf8()
                + "</d:href><d:propstat><d:prop><d:getetag>\"e\"</d:getetag></d:prop>"
                  "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        }
        const QByteArray head = "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml; charset=utf-8\r\n"
                                "Content-Length: "
            + QByteArray::number(body.size() + 1000);
        QVERIFY(_server->addFault(rawAnswerRule(QStringLiteral("PROPFIND"), QStringLiteral("/Docs$"), head, body, 0)));
        const auto listing = list(QStringLiteral("Docs"), { "getetag" });
        QVERIFY(listing.failed);
        QVERIFY(!listing.entries.isEmpty());
        // the network layer reports the closed connection, or takes it for the end and the listing is found cut
        QVERIFY2(listing.errorString.contains(QStringLiteral("ended before it was complete")),
            qPrintable(listing.errorString));
        QCOMPARE(requestsTo(*_server, QStringLiteral("/Docs")).size(), 1);
    }

    void absoluteHrefsOfTheOwnServerAreListed()
    {
        // Scheme, host and port without a path or a closing slash, so that the leading slash of
        // davPath() can follow directly.
        const auto own = _server->url().toString(QUrl::RemovePath | QUrl::StripTrailingSlash);
        QVERIFY(_server->addFault(statusRule(QStringLiteral("PROPFIND"), QStringLiteral("/Docs$"), 207,
            multistatus({ own + davPath(QStringLiteral("Docs/")), own + davPath(QStringLiteral("Docs/a%20b")) }),
            xmlContentType())));
        const auto listing = list(QStringLiteral("Docs"), { "getetag" });
        QVERIFY(!listing.failed);
        QCOMPARE(listing.entries.size(), 2);
        QCOMPARE(listing.entries.at(0).first, davPath(QStringLiteral("Docs")));
        QCOMPARE(listing.entries.at(1).first, davPath(QStringLiteral("Docs/a b")));
    }

    void listsFiveThousandEntries()
    {
        const auto folder = QDir(_server->dataDir()).filePath(QStringLiteral("alice/files/Big"));
        QVERIFY(QDir().mkpath(folder));
        constexpr int count = 5000;
        for (int i = 0; i < count; ++i) {
            // The number is filled up to five digits, so the last file is "file04999.txt". Each
            // file is closed at the end of its turn of the loop, and so its content is on disk
            // before the rescan.
            QFile f(folder + QStringLiteral("/file%1.txt").arg(i, 5, 10, QLatin1Char('0')));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::number(i));
        }
        QCOMPARE(_server->request("POST", _server->url(QStringLiteral("__control/rescan"))).status, 200);

        const auto listing = list(QStringLiteral("Big"), LsColJob::defaultProperties(LsColJob::ChildFolder, _account));
        QVERIFY(!listing.failed);
        QCOMPARE(listing.entries.size(), count + 1);
        QSet<QString> names;
        for (const auto &[name, map] : listing.entries) {
            names.insert(name);
            QVERIFY2(!map.value(QStringLiteral("getetag")).isEmpty(), qPrintable(name));
        }
        // A set drops repeated names, so its size shows that the 5001 entries, the folder
        // included, all have names of their own.
        QCOMPARE(names.size(), count + 1);
        QVERIFY(names.contains(davPath(QStringLiteral("Big/file04999.txt"))));
    }
};

// Gives the tests a QCoreApplication, whose event loop the network jobs need, without asking for a
// display.
QTEST_GUILESS_MAIN(TestLsColJob)
#include "testlscoljob.moc"
