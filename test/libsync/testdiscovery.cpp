// Discovery: the walk over a local folder, its journal and the test server, the server and local listings, the
// name merge and exclusions, selective sync and big folders, listing failures and hostile input, and the
// discovery phase's run-wide bookkeeping.

#include "abstractnetworkjob.h"
#include "discovery.h"
#include "discoverymerge.h"
#include "discoveryphase.h"
#include "localdirectorylisting.h"
#include "lscoljob.h"
#include "syncjournaldb.h"

#include "filelockholder.h"
#include "smallfilesystem.h"
#include "syncfixture.h"
#include "syncserversuite.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <numeric>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

// The same text turns up in three places: as the error of a skipped sub-folder, as the fatal error
// for the sync folder itself, and as the non-fatal outcome of a single listing job.
const QString permissionDenied = QStringLiteral("Directory not accessible on client, permission denied");
const QString unexpectedResponse = QStringLiteral(
    "The server returned an unexpected response that couldn’t be read. Please reach out to your server "
    "administrator.”");

// A rule for the test server: requests of this method whose path matches the regular expression
// get the action instead of the normal answer. Callers may insert more keys before they hand it
// over, such as delay_ms or trickle. The body passes through QString, so bytes that are not UTF-8
// would be lost; listings name such files percent-encoded instead.
QJsonObject faultRule(const QString &method, const QString &path, const QString &action, int status = 503,
    const QByteArray &body = {}, const QJsonObject &headers = {})
{
    return QJsonObject { { QStringLiteral("method"), method }, { QStringLiteral("path"), path },
        { QStringLiteral("count"), -1 }, { QStringLiteral("action"), action }, { QStringLiteral("status"), status },
        { QStringLiteral("body"), QString::fromUtf8(body) }, { QStringLiteral("headers"), headers } };
}

QJsonObject xmlHeaders()
{
    return { { QStringLiteral("Content-Type"), QStringLiteral("application/xml; charset=utf-8") } };
}

// A listing reply: the folder at folderHref, then the children (encoded hrefs relative to it, a trailing "/" for
// a folder).
QByteArray multistatus(const QString &folderHref, const QStringList &children)
{
    // One entry of the listing, with the number n used for the ETag, the id and the file id alike:
    // 101 gives "e101", "101ocinstance" and 101. All four texts go into a single arg() call, which
    // replaces in one pass. With chained calls the "%2" of an href such as "%2E%2E" would be taken
    // for a place marker.
    const auto response = [](const QString &href, bool folder, int n) {
        return QStringLiteral("<d:response><d:href>%1</d:href><d:propstat><d:prop>"
                              "<d:resourcetype>%2</d:resourcetype><d:getetag>\"e%3\"</d:getetag>"
                              "<d:getlastmodified>Tue, 14 Nov 2023 22:13:20 GMT</d:getlastmodified>"
                              "<d:getcontentlength>%4</d:getcontentlength><kq:id>%3ocinstance</kq:id>"
                              "<kq:fileid>%3</kq:fileid><kq:permissions>RGDNVWCK</kq:permissions>"
                              "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>")
            .arg(href, folder ? QStringLiteral("<d:collection/>") : QString(), QString::number(n),
                folder ? QStringLiteral("0") : QStringLiteral("3"));
    };
    QString xml = QStringLiteral("<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
                                 "xmlns:kq=\"http://kq.brelmont.org/ns\">");
    // The folder's own entry comes first with the number 100 and the children count up from 101,
    // so no two entries of a reply share an id or an ETag.
    xml += response(folderHref, true, 100);
    int n = 101;
    for (const auto &child : children) {
        // An absolute address is taken as it stands, which lets a test put an entry of another
        // server into the listing; anything else is appended to the folder's href.
        xml += response(child.startsWith(QLatin1String("http")) ? child : folderHref + child,
            child.endsWith(QLatin1Char('/')), n++);
    }
    xml += QStringLiteral("</d:multistatus>");
    return xml.toUtf8();
}

// Makes nested folders below root until the deepest one's absolute path is longer than the system accepts in
// one piece; every level is made relative to its parent, so the folders exist. Returns the relative path of the
// deepest folder, or an empty string on failure.
QString makeTooDeepFolder(const QString &root, const QString &first)
{
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return {};
    }
    QString relative;
    QString component = first;
    // The path is measured in encoded bytes, and root has to end with a slash as nothing is put
    // between the two. With PATH_MAX at 4096 and a root of 30 bytes, "deep" makes 34, and each
    // further level adds 251. After 16 of them the path has 4050 bytes and still fits, the 17th
    // takes it to 4301 and ends the loop.
    while (QFile::encodeName(root + relative).size() <= PATH_MAX) {
        const QByteArray name = QFile::encodeName(component);
        if (::mkdirat(fd, name.constData(), 0755) != 0) {
            ::close(fd);
            return {};
        }
        // The child is opened relative to its parent before the parent is closed, so one
        // descriptor is enough to go on from, however deep the tree gets.
        const int child = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        if (child < 0) {
            return {};
        }
        fd = child;
        relative += (relative.isEmpty() ? QString() : QStringLiteral("/")) + component;
        // 250 characters stay under the 255 bytes a single name may have on the usual Linux file
        // systems, so it is the whole path that gets too long and not a component of it.
        component = QString(250, QLatin1Char('d'));
    }
    ::close(fd);
    return relative;
}

// Removes a tree that may be deeper than a path can name, level by level through folder handles.
void removeDeepTree(int parentFd, const QByteArray &name)
{
    // With O_NOFOLLOW a symbolic link to a folder does not open and is unlinked like a file,
    // rather than having its target emptied. Plain files fail to open as well, because of
    // O_DIRECTORY, and end in the same branch.
    const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
        ::unlinkat(parentFd, name.constData(), 0);
        return;
    }
    // The stream takes over the descriptor it is given and closes it in closedir(). It gets a
    // duplicate, as fd is still needed to reach the children.
    if (DIR *dir = ::fdopendir(::dup(fd))) {
        // The names are collected and the stream closed before anything is removed: entries would
        // otherwise vanish from a folder that is still being read, and each level of the recursion
        // would hold one more descriptor.
        QList<QByteArray> names;
        while (auto *entry = ::readdir(dir)) {
            const QByteArray child(entry->d_name);
            if (child != "." && child != "..") {
                names.append(child);
            }
        }
        ::closedir(dir);
        // Children go before their folder, since AT_REMOVEDIR accepts an empty folder only.
        for (const auto &child : names) {
            removeDeepTree(fd, child);
        }
    }
    ::close(fd);
    ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR);
}

// The largest number of the requests whose [time, end] intervals overlap at one moment.
int maxOverlap(const QList<QJsonObject> &entries)
{
    // Each request adds 1 at its start and takes 1 off at its end, and the highest running sum is
    // the answer. The intervals 0 to 3 and 1 to 2 give the sums 1, 2, 1, 0, so 2. For 0 to 1 and 1
    // to 2 the end sorts first, as -1 is less than 1, and the answer is 1.
    QList<std::pair<double, int>> events;
    for (const auto &entry : entries) {
        events.append({ entry.value(QStringLiteral("time")).toDouble(), 1 });
        events.append({ entry.value(QStringLiteral("end")).toDouble(), -1 });
    }
    // at equal times an end comes before a start
    std::sort(events.begin(), events.end());
    int current = 0;
    int best = 0;
    for (const auto &event : events) {
        current += event.second;
        best = std::max(best, current);
    }
    return best;
}

// Picks the PROPFIND requests with the given Depth from the server's log: "1" lists a folder with
// its children, "0" asks for the folder alone, as the size requests for new folders do. pathPart
// may stand anywhere in the decoded path.
QList<QJsonObject> listingRequests(BrelmontTestServer &server, const QString &pathPart, const QString &depth)
{
    QList<QJsonObject> result;
    const auto all = server.requests();
    for (const auto &value : all) {
        const auto entry = value.toObject();
        const auto headers = entry.value(QStringLiteral("headers")).toObject();
        QString entryDepth;
        // HTTP header names have no fixed case, so the header is searched for rather than looked
        // up. A request without it keeps an empty depth and matches neither "0" nor "1".
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            if (it.key().compare(QLatin1String("Depth"), Qt::CaseInsensitive) == 0) {
                entryDepth = it.value().toString();
            }
        }
        if (entry.value(QStringLiteral("method")).toString() == QLatin1String("PROPFIND")
            && entry.value(QStringLiteral("decoded_path")).toString().contains(pathPart) && entryDepth == depth) {
            result.append(entry);
        }
    }
    return result;
}

// Keeps the order in which the items were reported. Tests of the walk's order use this, because
// the rows of tuples() come in path order.
QStringList paths(const QList<SyncFileItemPtr> &items)
{
    QStringList result;
    for (const auto &item : items) {
        result.append(item->_path);
    }
    return result;
}

} // namespace

// The usual course of a test: put files on both sides with the fixture _fx, record them in the
// journal as synchronised, change one side or both, run a discovery and compare the rows it
// reports. A row reads "path: INSTRUCTION Direction", followed by a status and an error text if
// there are any. Settings of a single run go in through the callback of runDiscovery(), faults
// through _server. The later tests leave the fixture's run aside and drive the listing jobs, the
// merge and the phase directly.
class TestDiscovery : public SyncServerSuite
{
    Q_OBJECT

public:
    TestDiscovery()
        : SyncServerSuite({})
    {
    }

private:
    // A/a1.txt, A/a2.txt, B/b1.txt and top.txt on both sides, recorded as synchronised.
    void makeSyncedTree()
    {
        QVERIFY(_fx->mkBothDirs(QStringLiteral("A")));
        QVERIFY(_fx->mkBothDirs(QStringLiteral("B")));
        QVERIFY(_fx->writeBoth(QStringLiteral("A/a1.txt"), "a1"));
        QVERIFY(_fx->writeBoth(QStringLiteral("A/a2.txt"), "a2"));
        QVERIFY(_fx->writeBoth(QStringLiteral("B/b1.txt"), "b1"));
        QVERIFY(_fx->writeBoth(QStringLiteral("top.txt"), "top"));
        // An empty text means success. This call draws the line between old and new: whatever a
        // test changes after it is a difference that discovery has to find.
        QCOMPARE(_fx->recordSyncedState(), QString());
    }

    // For runs that are expected to reach their end; tests of fatal errors check the fields
    // themselves. The fatal error comes first so that its text is printed when a run stops early.
    // The finished signal must have come exactly once, as a second one would tell the engine of
    // the same run twice.
    static void verifyCompleted(const SyncFixture::Run &run)
    {
        QVERIFY2(run.fatalError.isEmpty(), qPrintable(run.fatalError));
        QVERIFY(!run.timedOut);
        QVERIFY(run.finished);
        QCOMPARE(run.finishedSignals, 1);
    }

private slots:
    // --- the walk ---------------------------------------------------------------------------------------------

    void testChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("expected");

        // Unchanged entries are reported with the instruction NONE, and tuples() leaves those out
        // unless it is called with true. An empty list thus means that nothing is to be done, not
        // that nothing was seen.
        QTest::newRow("unchanged") << "unchanged" << QStringList();
        // The change gives A a new ETag on the server, so A itself gets an UPDATE_METADATA row
        // next to the file's. The rows for local changes have no such row: nothing about A is new
        // on the server.
        QTest::newRow("server: new file")
            << u"server new file"_s << QStringList { u"A: UPDATE_METADATA Down"_s, u"A/new.txt: NEW Down"_s };
        QTest::newRow("server: new folder")
            << u"server new folder"_s << QStringList { u"C: NEW Down"_s, u"C/c.txt: NEW Down"_s };
        QTest::newRow("server: changed file")
            << u"server changed file"_s << QStringList { u"A: UPDATE_METADATA Down"_s, u"A/a1.txt: SYNC Down"_s };
        QTest::newRow("server: removed file")
            << u"server removed file"_s << QStringList { u"A: UPDATE_METADATA Down"_s, u"A/a1.txt: REMOVE Down"_s };
        // Both the folder and the file in it get a row of their own, so that the journal can be
        // cleared of each.
        QTest::newRow("server: removed folder")
            << u"server removed folder"_s << QStringList { u"B: REMOVE Down"_s, u"B/b1.txt: REMOVE Down"_s };
        QTest::newRow("local: new file") << u"local new file"_s << QStringList { u"A/new.txt: NEW Up"_s };
        QTest::newRow("local: new folder")
            << u"local new folder"_s << QStringList { u"C: NEW Up"_s, u"C/c.txt: NEW Up"_s };
        QTest::newRow("local: changed file") << u"local changed file"_s << QStringList { u"A/a1.txt: SYNC Up"_s };
        QTest::newRow("local: removed file") << u"local removed file"_s << QStringList { u"A/a1.txt: REMOVE Up"_s };
        QTest::newRow("local: removed folder")
            << u"local removed folder"_s << QStringList { u"B: REMOVE Up"_s, u"B/b1.txt: REMOVE Up"_s };
        // Neither side wins during discovery. The row has no direction, and the conflict is left
        // to be settled when the run is carried out.
        QTest::newRow("both: changed file")
            << u"both changed file"_s << QStringList { u"A: UPDATE_METADATA Down"_s, u"A/a1.txt: CONFLICT None"_s };
        // The folder is there on both sides and unknown to the journal. There is nothing to
        // transfer, just a record to write.
        QTest::newRow("both: new folder") << u"both new folder"_s << QStringList { u"D: UPDATE_METADATA Down"_s };
    }

    void testChanges()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, expected);
        makeSyncedTree();

        // Longer than the two bytes of A/a1.txt, and written below with a time 60 seconds later,
        // so the edit shows in the size as well as in the time.
        const QString later = QStringLiteral("changed content");
        if (change == QLatin1String("server new file")) {
            QVERIFY(_fx->putRemote(QStringLiteral("A/new.txt")));
        } else if (change == QLatin1String("server new folder")) {
            QVERIFY(_fx->mkRemoteDir(QStringLiteral("C")));
            QVERIFY(_fx->putRemote(QStringLiteral("C/c.txt")));
        } else if (change == QLatin1String("server changed file")) {
            QVERIFY(_fx->putRemote(QStringLiteral("A/a1.txt"), later.toUtf8()));
        } else if (change == QLatin1String("server removed file")) {
            QVERIFY(_fx->removeRemote(QStringLiteral("A/a1.txt")));
        } else if (change == QLatin1String("server removed folder")) {
            QVERIFY(_fx->removeRemote(QStringLiteral("B")));
        } else if (change == QLatin1String("local new file")) {
            QVERIFY(_fx->writeLocal(QStringLiteral("A/new.txt")));
        } else if (change == QLatin1String("local new folder")) {
            // The folder C is not made beforehand: writing the file creates it, and the expected
            // rows have both.
            QVERIFY(_fx->writeLocal(QStringLiteral("C/c.txt")));
        } else if (change == QLatin1String("local changed file")) {
            QVERIFY(_fx->writeLocal(QStringLiteral("A/a1.txt"), later.toUtf8(), SyncFixture::defaultMtime + 60));
        } else if (change == QLatin1String("local removed file")) {
            QVERIFY(_fx->removeLocal(QStringLiteral("A/a1.txt")));
        } else if (change == QLatin1String("local removed folder")) {
            QVERIFY(_fx->removeLocal(QStringLiteral("B")));
        } else if (change == QLatin1String("both changed file")) {
            QVERIFY(_fx->putRemote(QStringLiteral("A/a1.txt"), "server side"));
            QVERIFY(_fx->writeLocal(QStringLiteral("A/a1.txt"), later.toUtf8(), SyncFixture::defaultMtime + 60));
        } else if (change == QLatin1String("both new folder")) {
            QVERIFY(_fx->mkBothDirs(QStringLiteral("D")));
        }

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        QCOMPARE(run.tuples(), expected);
        // Every name is reported once.
        const auto reported = paths(run.items);
        // A set drops duplicates, so a path that was reported twice makes it smaller than the
        // list.
        QCOMPARE(QSet<QString>(reported.cbegin(), reported.cend()).size(), reported.size());
    }

    // Names whose order as UTF-16 differs from the order of their UTF-8 bytes (the journal's) and of their code
    // points: each side of the merge must still meet the others' entries of the same name.
    void testMergeMeetsEachNameOnEverySide_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<qsizetype>("held");
        QTest::addColumn<QStringList>("expected");

        // The two names sort differently in the two encodings. In UTF-16 U+1F600 is the pair D83D
        // DE00 and comes before E000. In UTF-8 it is F0 9F 98 80 and comes after EE 80 80. A merge
        // that read the journal in byte order and the other sides in code unit order would walk
        // past one of them and take it for removed.
        const QString astral = u"F/a\U0001F600"_s;
        const QString privateUse = u"F/a\uE000"_s;
        // held: the entries a side holds before it goes through a temporary file (and in runs of that many)
        for (const qsizetype held : { qsizetype(16384), qsizetype(3) }) {
            const QString spilled = held < 10 ? u", put in order through a file"_s : QString();
            QTest::addRow("unchanged%s", qPrintable(spilled))
                << u"none"_s << held << QStringList { u"F: UPDATE_METADATA Down"_s, u"F/zz.txt: NEW Down"_s };
            // The name that sorts late by bytes is removed here, the one that sorts early is
            // removed on the server in the next row. Each side thus misses one of the two names
            // whose order is in dispute.
            QTest::addRow("removed here%s", qPrintable(spilled))
                << u"local"_s << held
                << QStringList { u"F: UPDATE_METADATA Down"_s, astral + u": REMOVE Up"_s, u"F/zz.txt: NEW Down"_s };
            QTest::addRow("removed on the server%s", qPrintable(spilled))
                << u"server"_s << held
                << QStringList { u"F: UPDATE_METADATA Down"_s, privateUse + u": REMOVE Down"_s,
                       u"F/zz.txt: NEW Down"_s };
        }
    }

    void testMergeMeetsEachNameOnEverySide()
    {
        QFETCH(QString, change);
        QFETCH(qsizetype, held);
        QFETCH(QStringList, expected);
        // Has to be set before runDiscovery(), which works with the fixture's options.
        _fx->options()._entriesHeldAtMost = held;
        // "a b" and "a-b.txt" come before "a" in the journal, whose order puts a '/' after each name
        const QStringList names { u"F/a"_s, u"F/a b"_s, u"F/a-b.txt"_s, u"F/a\uE000"_s, u"F/a\U0001F600"_s,
            u"F/a\uFF21"_s, u"F/a\U00010400b"_s, u"F/b"_s };
        QVERIFY(_fx->mkBothDirs(QStringLiteral("F")));
        for (const auto &name : names) {
            QVERIFY(_fx->writeBoth(name));
        }
        QCOMPARE(_fx->recordSyncedState(), QString());
        // The folder changes on the server, so that all three sides are listed.
        QVERIFY(_fx->putRemote(QStringLiteral("F/zz.txt")));
        // For "none" neither branch applies: all sides hold the same eight names and any row
        // besides those of F and F/zz.txt would be a mismatch made by the merge.
        if (change == u"local"_s) {
            QVERIFY(_fx->removeLocal(u"F/a\U0001F600"_s));
        } else if (change == u"server"_s) {
            QVERIFY(_fx->removeRemote(u"F/a\uE000"_s));
        }

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        QCOMPARE(run.tuples(), expected);
        const auto reported = paths(run.items);
        QCOMPARE(QSet<QString>(reported.cbegin(), reported.cend()).size(), reported.size());
    }

    // A folder too large to hold whose entries cannot be put in order (the folder for temporary files missing, or
    // full for real), on the disk or on the server, is left as it is on both sides, with an error row that names that
    // folder and says why, and a later run is asked for; the rest of the tree syncs. Held by their bytes, a folder
    // of few entries goes through that folder as well.
    void testFolderThatCannotBePutInOrderCostsOnlyItself_data()
    {
        QTest::addColumn<bool>("onTheServer");
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("byBytes");
        QTest::newRow("on the disk, the folder missing") << false << false << false;
        QTest::newRow("on the server, the folder missing") << true << false << false;
        QTest::newRow("on the disk, the folder full") << false << true << false;
        QTest::newRow("on the server, the folder full") << true << true << false;
        QTest::newRow("on the server, few entries over the bytes held") << true << false << true;
    }

    void testFolderThatCannotBePutInOrderCostsOnlyItself()
    {
        QFETCH(bool, onTheServer);
        QFETCH(bool, full);
        QFETCH(bool, byBytes);
        std::unique_ptr<SmallFileSystem> small;
        // Beside the sync folder rather than in it, so that it does not turn up in the walk. In
        // this form it does not exist; for the "full" rows it is replaced by a file system of its
        // own.
        QString temporaryFolder = QDir::cleanPath(_fx->localRoot() + u"/../no such folder"_s);
        if (full) {
            temporaryFolder = QDir::cleanPath(_fx->localRoot() + u"/../small"_s);
            // A real file system of 256 KiB, so that the error comes from the system and is not
            // simulated. Where it cannot be mounted the row is skipped rather than failed.
            small = std::make_unique<SmallFileSystem>(temporaryFolder, 256 * 1024);
            if (!small->isMounted()) {
                QSKIP(qPrintable(small->errorString()));
            }
            QVERIFY(small->fill());
        }
        QVERIFY(_fx->mkBothDirs(u"Big"_s));
        QVERIFY(_fx->writeBoth(u"Big/keep.txt"_s));
        QVERIFY(_fx->mkBothDirs(u"Small"_s));
        QVERIFY(_fx->writeBoth(u"Small/s.txt"_s));
        QCOMPARE(_fx->recordSyncedState(), QString());
        // new files make one side of Big large; a removal on the other side would go along with the listing
        for (int i = 0; i < 8; ++i) {
            const QString path = u"Big/new%1.txt"_s.arg(i);
            QVERIFY(onTheServer ? _fx->putRemote(path) : _fx->writeLocal(path));
        }
        // The removal is on the side that is not large. Its listing works, and it would go through
        // if Big were judged without the side that could not be put in order. The expected rows
        // therefore hold nothing of Big/keep.txt.
        QVERIFY(onTheServer ? _fx->removeLocal(u"Big/keep.txt"_s) : _fx->removeRemote(u"Big/keep.txt"_s));
        // A change elsewhere in the tree, to show that the rest is still synchronised.
        QVERIFY(_fx->putRemote(u"Small/new.txt"_s));

        // Two ways past the limits: by the number of entries, where Big's new files exceed 6, or
        // by their bytes, where a limit of 1000 entries is far away and 1200 bytes are not.
        if (byBytes) {
            // Big's ten entries take more than that, Small's three and the sync folder's less
            _fx->options()._entriesHeldAtMost = 1000;
            _fx->options()._bytesHeldAtMost = 1200;
        } else {
            // more than the sync folder's own entries (the journal's files among them)
            _fx->options()._entriesHeldAtMost = 6;
        }
        const QByteArray tempDir = qgetenv("TMPDIR");
        // TMPDIR belongs to the whole process. The guard restores it on every way out, including a
        // QVERIFY that fails, as later tests would otherwise write their temporary files into a
        // folder that is missing or full.
        const auto restoreTempDir = qScopeGuard([&tempDir] { qputenv("TMPDIR", tempDir); });
        qputenv("TMPDIR", QFile::encodeName(temporaryFolder));
        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        const auto big = run.item(u"Big"_s);
        QVERIFY(big);
        QCOMPARE(big->_instruction, ROdidEnums::RODID_INSTRUCTION_IGNORE);
        QCOMPARE(big->_status, SyncFileItem::NormalError);
        // The reason names the temporary folder and not Big, because that is where the user has to
        // act.
        const QString why = full ? u"No space left in the folder for temporary files \"%1\""_s.arg(temporaryFolder)
                                 : u"The folder for temporary files \"%1\" does not exist"_s.arg(temporaryFolder);
        QVERIFY2(big->_errorString.startsWith(u"Could not put the entries of the folder in order: "_s + why),
            qPrintable(big->_errorString));
        QVERIFY(run.laterSyncNeeded);
        // Big's own row was checked field by field above. It is taken out by its exact text, so a
        // second row for Big or for a file in it would remain and fail the comparison.
        QStringList rest = run.tuples();
        rest.removeAll(SyncFixture::Run::tuple(*big));
        QCOMPARE(rest, QStringList({ u"Small: UPDATE_METADATA Down"_s, u"Small/new.txt: NEW Down"_s }));
    }

    void testUnchangedTreeListsOnlyTheRoot()
    {
        makeSyncedTree();
        // Setting up the tree has sent requests of its own, which would be counted below.
        QVERIFY(_server->clearRequests());

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        // With true the NONE rows are included. Everything below A and B is reported although
        // neither folder is asked for on the server: those entries come from the journal.
        QCOMPARE(run.tuples(true),
            QStringList({ u"A: NONE None"_s, u"A/a1.txt: NONE None"_s, u"A/a2.txt: NONE None"_s, u"B: NONE None"_s,
                u"B/b1.txt: NONE None"_s, u"top.txt: NONE None"_s }));
        // The folders' etags are those of the journal: only the root is listed on the server.
        QCOMPARE(listingRequests(*_server, QStringLiteral("/Sync"), QStringLiteral("1")).size(), 1);
        QCOMPARE(listingRequests(*_server, QStringLiteral("/Sync"), QStringLiteral("0")).size(), 0);
    }

    void testRootFolderReports()
    {
        QVERIFY(_fx->mkRemoteDir(QStringLiteral("sub")));
        QVERIFY(_fx->putRemote(QStringLiteral("sub/f.txt"), "12345"));
        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        // Only the sync folder's own listing reaches the engine.
        QCOMPARE(run.rootEtag, _fx->remoteEtag(QString()));
        QVERIFY(run.rootFileId > 0);
        QCOMPARE(run.rootQuotaReports.size(), 1);
        // The five bytes of sub/f.txt. The file lies one level down, so the figure covers the
        // whole tree and not just the files directly in the sync folder.
        QCOMPARE(run.rootQuotaReports.first().first, 5);
    }

    void testNamesAreMergedInCodeUnitOrder()
    {
        // By code unit "." is 2E, "B" 42, "R" 52, "_" 5F, "a" 61 and "r" 72, which gives the order
        // expected below. An order that ignores case or follows a language would put "a" before
        // "B" and the two spellings of "readme" side by side.
        for (const auto name : { "a", "_c", "B", ".a", "readme", "Readme" }) {
            QVERIFY(_fx->writeLocal(QStringLiteral("M/") + QLatin1String(name)));
        }
        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        // The folder's own item comes after everything below it.
        QCOMPARE(paths(run.items),
            QStringList({ u"M/.a"_s, u"M/B"_s, u"M/Readme"_s, u"M/_c"_s, u"M/a"_s, u"M/readme"_s, u"M"_s }));
    }

    // The folders are made as "b" and then "a", so the expected order cannot come from the order
    // of creation. Within each of them the file comes before the folder.
    void testRemovedFoldersAreWalkedAfterTheTree()
    {
        QVERIFY(_fx->mkBothDirs(QStringLiteral("b")));
        QVERIFY(_fx->mkBothDirs(QStringLiteral("a")));
        QVERIFY(_fx->writeBoth(QStringLiteral("a/x")));
        QVERIFY(_fx->writeBoth(QStringLiteral("b/y")));
        QVERIFY(_fx->writeBoth(QStringLiteral("c.txt")));
        QCOMPARE(_fx->recordSyncedState(), QString());
        QVERIFY(_fx->removeLocal(QStringLiteral("a")));
        QVERIFY(_fx->removeLocal(QStringLiteral("b")));
        // other bytes than the removed files: a reused inode must not make it a rename of one of them
        QVERIFY(_fx->writeLocal(QStringLiteral("z.txt"), "other bytes"));

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        // Removed folders are held back until the rest of the tree is known, then taken in path order.
        QCOMPARE(paths(run.items), QStringList({ u"c.txt"_s, u"z.txt"_s, u"a/x"_s, u"a"_s, u"b/y"_s, u"b"_s }));
        // The removals go up to the server. The flag stands for removals on this computer, which
        // these are not.
        QVERIFY(!run.hasDownloadRemovedItems);
    }

    // --- exclusion and name checks ----------------------------------------------------------------------------

    // Under Windows' name rules, as a Windows build has them.
    void testExcludedNames()
    {
        // Without this the rules would be those of the system the test runs on, and names such as
        // "a:b.txt" or "dot." would be ordinary.
        _fx->excludes().setNameRules(ExcludedFiles::NameRules::Windows);
        _fx->excludes().addManualExclude(QStringLiteral("*.tmp"));
        // Most of the names fail one particular check, so each expected row shows a different
        // reason; "ok.txt" and "F/fine.txt" pass them all and are uploaded.
        for (const auto name : { "ok.txt", "junk.tmp", ".hidden", "a:b.txt", "dot.", "x.tar.gz", "refused.txt",
                 "secret#1.txt", "F/a|b.txt", "F/fine.txt", "locked.txt" }) {
            QVERIFY(_fx->writeLocal(QString::fromUtf8(name)));
        }
        QVERIFY(_fx->mkLocalDir(QStringLiteral("c:d")));
        QVERIFY(QFile::link(_fx->localPath(QStringLiteral("ok.txt")), _fx->localPath(QStringLiteral("link"))));
        // The same forbidden extension is not refused for a name the server has already.
        QVERIFY(_fx->writeBoth(QStringLiteral("known.gz")));

        // A lock that another program could hold: the listing sees it from its own open file description.
        const int lockFd = ::open(QFile::encodeName(_fx->localPath(QStringLiteral("locked.txt"))).constData(), O_RDWR);
        QVERIFY(lockFd >= 0);
        // Zeroed start and length cover the whole file, and F_OFD_SETLK demands a zero process id.
        // Locks of the classic kind belong to the process and would not stand in the way of this
        // same process; one that belongs to the open file description does.
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        QCOMPARE(::fcntl(lockFd, F_OFD_SETLK, &lock), 0);

        const auto run = _fx->runDiscovery([](DiscoveryPhase &, DiscoverySettings &settings) {
            settings.ignoreHiddenFiles = true;
            settings.forbiddenExtensions = QStringList { QStringLiteral("gz") };
            settings.forbiddenBasenames = QStringList { QStringLiteral("secret#1") };
            // An empty text is contained in every name. If the empty entry were not passed over,
            // "ok.txt" would be refused too, and the expected rows would not hold.
            settings.forbiddenCharacters = QStringList { QString(), QStringLiteral("#") };
            settings.serverBlacklistedFiles = QStringList { QStringLiteral("refused.txt") };
        });
        ::close(lockFd);
        verifyCompleted(run);

        // "secret#1.txt" breaks two of the server's rules at once, the forbidden base name and the
        // forbidden character, and the row gives the character as the reason.
        QCOMPARE(run.tuples(),
            QStringList({
                u".hidden: IGNORE None, File/Folder is ignored because it's hidden."_s,
                u"F: NEW Up"_s,
                u"F/a|b.txt: IGNORE None, FileNameInvalid, File names containing the character \"|\" are not "_s
                u"supported on this file system."_s,
                u"F/fine.txt: NEW Up"_s,
                u"a:b.txt: IGNORE None, FileNameInvalid, File names containing the character \":\" are not supported "_s
                u"on this file system."_s,
                u"c:d: IGNORE None, FileNameInvalid, Folder names containing the character \":\" are not supported on "_s
                u"this file system."_s,
                u"dot.: IGNORE None, FileNameInvalid, File names ending with a period are not supported on this file "_s
                u"system."_s,
                u"junk.tmp: IGNORE None, File is listed on the ignore list."_s,
                u"known.gz: CONFLICT None"_s,
                u"link: IGNORE None, Symbolic links are not supported in syncing."_s,
                u"locked.txt: IGNORE None, File is locked by another application."_s,
                u"ok.txt: NEW Up"_s,
                u"refused.txt: IGNORE None, FileNameInvalidOnServer, The filename is blacklisted on the server."_s,
                u"secret#1.txt: IGNORE None, FileNameInvalidOnServer, The filename is blacklisted on the server. "_s
                u"Reason: the filename contains a forbidden character (#)."_s,
                u"x.tar.gz: IGNORE None, FileNameInvalidOnServer, The filename is blacklisted on the server. Reason: "_s
                u"the file has a forbidden extension (.gz)."_s,
            }));
        // Set by the refused "a|b.txt" inside. It is kept apart from the flag for case clashes,
        // which must stay unset here.
        QVERIFY(run.item(QStringLiteral("F"))->_hasInvalidNameChild);
        QVERIFY(!run.item(QStringLiteral("F"))->_hasCaseClashChild);
        // Reported with the full path on the disk, while the rows name the file relative to the
        // sync folder.
        QCOMPARE(run.lockedFiles, QStringList { _fx->localPath(QStringLiteral("locked.txt")) });
        // The journal's own files leave without a trace.
        QVERIFY(run.silentlyExcluded.contains(QStringLiteral(".sync_fixture.db")));
    }

    // Under Linux' name rules what Windows cannot store is an ordinary name, uploaded as any other; the desktop's
    // folder settings, which this program writes, go as silently as the journal.
    void testWindowsNamesAreOrdinaryUnderLinuxRules()
    {
        _fx->excludes().setNameRules(ExcludedFiles::NameRules::Posix);
        // Reserved characters, a trailing period, device names with an extension and a backslash,
        // each of which Windows refuses or treats specially. ".directory" is no such name; it is
        // here for the silent exclusion.
        for (const auto name : { "a:b.txt", "dot.", "aux.c", "con.h", "nul.txt", "com1.log", "what?", "x*y", "\"q\"",
                 "<a>", "p|q", "back\\slash", ".directory" }) {
            QVERIFY(_fx->writeLocal(QString::fromUtf8(name)));
        }
        QVERIFY(_fx->mkLocalDir(QStringLiteral("c:d")));

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        // ".directory" has no row at all, not even an ignored one. The check after this one shows
        // that it was seen and left out on purpose.
        QCOMPARE(run.tuples(),
            QStringList({
                u"\"q\": NEW Up"_s,
                u"<a>: NEW Up"_s,
                u"a:b.txt: NEW Up"_s,
                u"aux.c: NEW Up"_s,
                u"back\\slash: NEW Up"_s,
                u"c:d: NEW Up"_s,
                u"com1.log: NEW Up"_s,
                u"con.h: NEW Up"_s,
                u"dot.: NEW Up"_s,
                u"nul.txt: NEW Up"_s,
                u"p|q: NEW Up"_s,
                u"what?: NEW Up"_s,
                u"x*y: NEW Up"_s,
            }));
        QVERIFY(run.silentlyExcluded.contains(QStringLiteral(".directory")));
    }

    // The folder listings of a run share one reading of the system's locks, and every run reads them afresh: a
    // lock taken after a run, in a folder that run listed, is seen by the next one, and a released lock is gone.
    void testLocksAreReadAgainByEachRun()
    {
        makeSyncedTree();
        // The lock lasts as long as the returned descriptor is open, so closing it is how the test
        // lets go of the file.
        const auto lockFile = [this](const char *path) {
            return FileLockTest::openWithWriteLock(_fx->localPath(QString::fromLatin1(path)));
        };

        const int first = lockFile("A/a1.txt");
        QVERIFY(first >= 0);
        auto run = _fx->runDiscovery();
        verifyCompleted(run);
        QCOMPARE(run.lockedFiles, QStringList { _fx->localPath(QStringLiteral("A/a1.txt")) });

        ::close(first);
        // The first lock is gone by now and another file is locked. A reading kept from the first
        // run would report A/a1.txt again and miss this one.
        const int second = lockFile("B/b1.txt");
        QVERIFY(second >= 0);
        const auto closeSecond = qScopeGuard([second] { ::close(second); });
        run = _fx->runDiscovery();
        verifyCompleted(run);
        QCOMPARE(run.lockedFiles, QStringList { _fx->localPath(QStringLiteral("B/b1.txt")) });
        // A/a1.txt has no row: after its release it is an unchanged file like the others. The
        // locked file is ignored for this run although it did not change either.
        QCOMPARE(run.tuples(), QStringList { u"B/b1.txt: IGNORE None, File is locked by another application."_s });
    }

    void testHiddenNameKnownToTheJournalStays()
    {
        QVERIFY(_fx->writeBoth(QStringLiteral(".known")));
        QCOMPARE(_fx->recordSyncedState(), QString());
        QVERIFY(_fx->writeLocal(QStringLiteral(".new")));

        // Hidden names are ignored in this run, but a file that is already synchronised keeps its
        // NONE row. Were it ignored as well, changes to it would no longer be followed.
        const auto run = _fx->runDiscovery([](DiscoveryPhase &, DiscoverySettings &settings) { settings.ignoreHiddenFiles = true; });
        verifyCompleted(run);
        QCOMPARE(run.tuples(true),
            QStringList(
                { u".known: NONE None"_s, u".new: IGNORE None, File/Folder is ignored because it's hidden."_s }));
    }

    void testTrailingSpaceRename_data()
    {
        QTest::addColumn<bool>("enforce");
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("renamed");

        // Without enforcement the space is an ordinary character and the file goes up under the
        // name it has.
        QTest::newRow("not enforced") << false << false << "trail : NEW Up" << false;
        QTest::newRow("enforced, free target")
            << true << false << "trail : IGNORE None, FileNameInvalid, Filename contains trailing spaces." << true;
        QTest::newRow("enforced, target exists")
            << true << true
            << "trail : IGNORE None, FileNameInvalid, Filename contains trailing spaces. Cannot be renamed or "
               "uploaded."
            << false;
    }

    // Discovery itself renames the file on the disk when the rule is enforced. The row still
    // carries the old name and ignores it, so the file is not uploaded in this run.
    void testTrailingSpaceRename()
    {
        QFETCH(bool, enforce);
        QFETCH(bool, targetExists);
        QFETCH(QString, expected);
        QFETCH(bool, renamed);
        QVERIFY(_fx->writeLocal(QStringLiteral("trail "), "spaced"));
        if (targetExists) {
            QVERIFY(_fx->writeLocal(QStringLiteral("trail"), "target"));
        }

        const auto run = _fx->runDiscovery(
            [enforce](DiscoveryPhase &, DiscoverySettings &settings) { settings.enforceWindowsFileNameCompatibility = enforce; });
        verifyCompleted(run);
        QCOMPARE(SyncFixture::Run::tuple(*run.item(QStringLiteral("trail "))), expected);

        // The old name is gone exactly when the rename took place; in the other two cases the file
        // stays where it was.
        QCOMPARE(QFile::exists(_fx->localPath(QStringLiteral("trail "))), !renamed);
        QFile target(_fx->localPath(QStringLiteral("trail")));
        if (renamed || targetExists) {
            QVERIFY(target.open(QIODevice::ReadOnly));
            // An existing file is never replaced by the rename.
            QCOMPARE(target.readAll(), renamed ? QByteArray("spaced") : QByteArray("target"));
        } else {
            QVERIFY(!target.exists());
        }
    }

    void testInvalidFilenamePattern_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");

        QTest::newRow("matching")
            << "[#%]"
            << "x#y.txt"
            << "x#y.txt: IGNORE None, FileNameInvalid, File name contains at least one invalid character";
        QTest::newRow("not matching") << "[#%]"
                                      << "plain.txt"
                                      << "plain.txt: NEW Up";
        // Backtracks exponentially: without a bound one name would take longer than the test may run.
        const QString longName = QString(40, QLatin1Char('a')) + QStringLiteral("b");
        // Forty letters can be divided among the nested groups in 2^39 ways, more than 500
        // billion, and the final "b" makes each of them fail. The search is given up long before
        // that, and a pattern without a result counts as no match, so the name is uploaded.
        QTest::newRow("catastrophic backtracking") << "(a+)+$" << longName << longName + QStringLiteral(": NEW Up");
        // The pattern comes from the server, and here it asks for a billion match steps itself.
        // The bound has to hold against that too.
        QTest::newRow("pattern raising its own limit")
            << "(*LIMIT_MATCH=1000000000)(a+)+$" << longName << longName + QStringLiteral(": NEW Up");
    }

    void testInvalidFilenamePattern()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QVERIFY(_fx->writeLocal(name));

        QElapsedTimer timer;
        timer.start();
        // The pattern is compiled in the callback and handed over as the server would announce it;
        // the run applies it to the names it finds.
        const auto run = _fx->runDiscovery(
            [pattern](DiscoveryPhase &, DiscoverySettings &settings) { settings.invalidFilenamePattern = QRegularExpression(pattern); });
        verifyCompleted(run);
        QCOMPARE(run.tuples(), QStringList { expected });
        // The time covers the complete run, requests included, so the limit is generous. It
        // separates a bounded search from one that would go on for hours.
        QVERIFY2(timer.elapsed() < 10000, "the server's pattern ran without bound");
    }

    void testCaseClashCopy_data()
    {
        QTest::addColumn<bool>("record");
        QTest::addColumn<QStringList>("onServer");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("followUp");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<qsizetype>("held");
        QTest::addColumn<QString>("localSpelling"); // another spelling of the base on the disk
        QTest::addColumn<bool>("asCameDown"); // the copy holds what its record says came down

        // held: entries a side holds before it goes through a temporary file, read back whole for the table's merge
        for (const qsizetype held : { qsizetype(16384), qsizetype(1) }) {
            const QString spilled = held < 10 ? u", put in order through a file"_s : QString();
            // The row of a copy that stays as it is. The rows of the table differ in when a copy
            // keeps this state and when it is taken back, removed or turned into a file of the
            // user's.
            const QString kept = QStringLiteral(
                "IGNORE None, FileNameClash, Case Clash Conflict: Server file downloaded and renamed to avoid clash.");
            // A file that only looks like a copy this client made is the user's own.
            QTest::addRow("no record%s", qPrintable(spilled))
                << false << QStringList() << kept << false << QString() << QString() << held << QString() << true;
            QTest::addRow("no record, clash on the server%s", qPrintable(spilled))
                << false << QStringList { u"File.txt"_s, u"file.txt"_s } << kept << false << QString() << QString()
                << held << QString() << true;
            QTest::addRow("record, clash still on the server%s", qPrintable(spilled))
                << true << QStringList { u"File.txt"_s, u"file.txt"_s } << kept << false << QString() << QString()
                << held << QString() << true;
            // The clash is over: the copy has no item of its own, the server's file comes down in its place.
            QTest::addRow("record, one variant left%s", qPrintable(spilled))
                << true << QStringList { u"File.txt"_s } << QString() << false << QString() << QString() << held
                << QString() << true;
            // The other spelling leaves the disk in this run, or goes up again: the next run looks.
            QTest::addRow("record, one variant left on the server, the other still here%s", qPrintable(spilled))
                << true << QStringList { u"File.txt"_s } << kept << true << QString() << QString() << held
                << u"file.txt"_s << true;
            QTest::addRow("record, base gone%s", qPrintable(spilled))
                << true << QStringList() << "REMOVE Down" << false << QString() << QString() << held << QString()
                << true;
            // Changed here, the copy is the user's: it stays, as a conflict copy of its own.
            QTest::addRow("record, base gone, the copy changed here%s", qPrintable(spilled))
                << true << QStringList() << u"CASE_CLASH_CONFLICT None"_s << false << QString() << QString() << held
                << QString() << false;
            // A name without an extension comes before its copy in the merge, which must still find it.
            QTest::addRow("record, clash on the server, base merged first%s", qPrintable(spilled))
                << true << QStringList { u"Notes"_s, u"notes"_s } << kept << false << u"Notes"_s
                << u"Notes (case clash from 2024-01-02 030405)"_s << held << QString() << true;
            QTest::addRow("record, base merged first and gone%s", qPrintable(spilled))
                << true << QStringList() << u"REMOVE Down"_s << false << u"Notes"_s
                << u"Notes (case clash from 2024-01-02 030405)"_s << held << QString() << true;
        }
    }

    void testCaseClashCopy()
    {
        QFETCH(bool, record);
        QFETCH(QStringList, onServer);
        QFETCH(QString, expected);
        QFETCH(bool, followUp);
        QFETCH(QString, base);
        QFETCH(QString, copy);
        QFETCH(qsizetype, held);
        QFETCH(QString, localSpelling);
        QFETCH(bool, asCameDown);
        _fx->options()._entriesHeldAtMost = held;
        // The limit is a single entry here. Two extra files on each side make sure that the local
        // and the server entries both go through the temporary file.
        if (held < 10) {
            // more entries than are held on both sides
            for (const auto name : { "extra1.txt", "extra2.txt" }) {
                QVERIFY(_fx->writeLocal(QLatin1String(name)));
            }
            for (const auto name : { "extra3.txt", "extra4.txt" }) {
                QVERIFY(_fx->putRemote(QLatin1String(name)));
            }
        }
        // Rows without names of their own use this pair, in which the copy is merged before its
        // base.
        if (base.isEmpty()) {
            base = QStringLiteral("File.txt");
            copy = QStringLiteral("File (case clash from 2024-01-02 030405).txt");
        }
        QVERIFY(_fx->writeLocal(copy));
        if (!localSpelling.isEmpty()) {
            QVERIFY(_fx->writeLocal(localSpelling));
        }
        for (const auto &name : onServer) {
            QVERIFY(_fx->putRemote(name));
        }
        // Without the record the name of the copy is all there is, and that does not make it one.
        // The path and the base path are kept as UTF-8 bytes.
        if (record) {
            ConflictRecord conflict;
            conflict._path = copy.toUtf8();
            conflict._initialBasePath = base.toUtf8();
            // the copy holds "x"
            conflict._contentChecksum
                = "SHA1:" + QCryptographicHash::hash(asCameDown ? "x" : "y", QCryptographicHash::Sha1).toHex();
            _fx->journal().setCaseConflictRecord(conflict);
        }

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        // An empty expectation stands for a copy that gets no item. The file of the server then
        // has to come down under the base name.
        if (expected.isEmpty()) {
            QVERIFY(!run.item(copy));
            QCOMPARE(SyncFixture::Run::tuple(*run.item(base)), base + QStringLiteral(": NEW Down"));
        } else {
            QCOMPARE(SyncFixture::Run::tuple(*run.item(copy)), copy + QStringLiteral(": ") + expected);
        }
        QCOMPARE(run.anotherSyncNeeded, followUp);
    }

    // --- selective sync and big folders -----------------------------------------------------------------------

    void testSelectiveSyncBlockList_data()
    {
        QTest::addColumn<bool>("localChange");
        QTest::addColumn<QStringList>("expected");

        // B is still on the server. The removal is of the local copy alone, which is why the
        // direction is down.
        QTest::newRow("unchanged copy goes") << false
                                             << QStringList { u"B: REMOVE Down"_s, u"B/b1.txt: REMOVE Down"_s,
                                                    u"B/sub: REMOVE Down"_s, u"B/sub/s.txt: REMOVE Down"_s };
        // The changed file is kept, and so is every folder above it.
        QTest::newRow("local change is kept")
            << true
            << QStringList { u"B/b1.txt: REMOVE Down"_s,
                   u"B/sub/s.txt: IGNORE None, FileIgnored, Changed here after its folder was no longer synced: the "
                   "changes stay on this computer and are not uploaded."_s };
    }

    void testSelectiveSyncBlockList()
    {
        QFETCH(bool, localChange);
        QFETCH(QStringList, expected);
        QVERIFY(_fx->mkBothDirs(QStringLiteral("B")));
        QVERIFY(_fx->mkBothDirs(QStringLiteral("B/sub")));
        QVERIFY(_fx->writeBoth(QStringLiteral("B/b1.txt")));
        QVERIFY(_fx->writeBoth(QStringLiteral("B/sub/s.txt")));
        QVERIFY(_fx->writeBoth(QStringLiteral("top.txt")));
        QCOMPARE(_fx->recordSyncedState(), QString());
        // Blocked and only on the server: nothing at all.
        QVERIFY(_fx->mkRemoteDir(QStringLiteral("C")));
        QVERIFY(_fx->putRemote(QStringLiteral("C/c.txt")));
        if (localChange) {
            QVERIFY(_fx->writeLocal(QStringLiteral("B/sub/s.txt"), "mine", SyncFixture::defaultMtime + 5));
        }

        const auto run = _fx->runDiscovery([](DiscoveryPhase &, DiscoverySettings &settings) {
            // Blocked folders are written with a trailing slash. The list is not in order here,
            // and both folders must be recognised all the same.
            settings.selectiveSyncBlackList = QStringList { QStringLiteral("C/"), QStringLiteral("B/") };
        });
        verifyCompleted(run);
        QCOMPARE(run.tuples(), expected);
        QVERIFY(!run.item(QStringLiteral("C")));
        // B has an item in both cases, even when it is kept and has no row. The mark tells the
        // later steps that the removal comes from the user's choice and not from the server.
        QVERIFY(run.item(QStringLiteral("B"))->_excludedBySelectiveSync);
        QVERIFY(run.item(QStringLiteral("B/b1.txt"))->_excludedBySelectiveSync);
        // A folder's item follows the items below it.
        QCOMPARE(paths(run.items).indexOf(QStringLiteral("B")), paths(run.items).size() - 1);
    }

    void testBigFolders()
    {
        // With a limit of 100 bytes, Big holds 150 and Edge exactly 100, while Small has 10 bytes
        // of its own and 5 in Inner, 15 together. The first two are held back and Small is taken
        // with all it contains.
        for (const auto folder : { "Big", "Edge", "Small", "Small/Inner" }) {
            QVERIFY(_fx->mkRemoteDir(QString::fromLatin1(folder)));
        }
        QVERIFY(_fx->putRemote(QStringLiteral("Big/f.bin"), QByteArray(150, 'x')));
        QVERIFY(_fx->putRemote(QStringLiteral("Edge/f.bin"), QByteArray(100, 'x')));
        QVERIFY(_fx->putRemote(QStringLiteral("Small/s.txt"), QByteArray(10, 'x')));
        QVERIFY(_fx->putRemote(QStringLiteral("Small/Inner/i.txt"), QByteArray(5, 'x')));
        _fx->options()._newBigFolderSizeLimit = 100;
        QVERIFY(_server->clearRequests());

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        // A folder exactly at the limit is big; big folders wait for the user and produce no item.
        auto bigFolders = run.newBigFolders;
        bigFolders.sort();
        QCOMPARE(bigFolders, QStringList({ u"Big"_s, u"Edge"_s }));
        QCOMPARE(run.tuples(),
            QStringList({ u"Small: NEW Down"_s, u"Small/Inner: NEW Down"_s, u"Small/Inner/i.txt: NEW Down"_s,
                u"Small/s.txt: NEW Down"_s }));
        // An accepted folder is put on the list of wanted folders, with a trailing slash, so that
        // it is not weighed again. The folder inside it is covered by the same entry.
        QVERIFY(run.selectiveSyncWhiteList.contains(QStringLiteral("Small/")));
        // One size request per new top folder; the folder inside an accepted one needs none.
        QCOMPARE(listingRequests(*_server, QStringLiteral("/Sync/"), QStringLiteral("0")).size(), 3);
    }

    void testBigFolderRuleOffWithoutLimit()
    {
        QVERIFY(_fx->mkRemoteDir(QStringLiteral("Big")));
        QVERIFY(_fx->putRemote(QStringLiteral("Big/f.bin"), QByteArray(150, 'x')));
        QVERIFY(_server->clearRequests());
        // Zero is read here as no limit, rather than as one that every folder reaches. The folder
        // comes down without a question, and no request is spent on its size.
        _fx->options()._newBigFolderSizeLimit = 0;

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        QVERIFY(run.newBigFolders.isEmpty());
        QCOMPARE(run.tuples(), QStringList({ u"Big: NEW Down"_s, u"Big/f.bin: NEW Down"_s }));
        QCOMPARE(listingRequests(*_server, QStringLiteral("/Sync/"), QStringLiteral("0")).size(), 0);
    }

    void testExternalStorage_data()
    {
        QTest::addColumn<QStringList>("whiteList");
        QTest::addColumn<bool>("held");

        QTest::newRow("not accepted") << QStringList() << true;
        // The mount has to be named itself. The entry "/" covers every folder in the size rule's
        // sense, but a storage from elsewhere still waits for the user.
        QTest::newRow("accepted exactly") << QStringList { u"Ext/"_s } << false;
        // Accepting everything is not accepting this mount.
        QTest::newRow("everything accepted") << QStringList { u"/"_s } << true;
    }

    void testExternalStorage()
    {
        QFETCH(QStringList, whiteList);
        QFETCH(bool, held);
        QVERIFY(_fx->mkRemoteDir(QStringLiteral("Ext")));
        QVERIFY(_fx->putRemote(QStringLiteral("Ext/e.txt")));
        // Gives this one folder permissions that contain an M, which makes it a mount for
        // discovery. The other folders keep what the server gives them.
        QVERIFY(_server->setConfig({ { QStringLiteral("permissions"),
            QJsonObject { { QStringLiteral("alice"),
                QJsonObject { { QStringLiteral("/Sync/Ext"), QStringLiteral("RGDNVCKM") } } } } } }));
        _fx->options()._confirmExternalStorage = true;

        const auto run
            = _fx->runDiscovery([whiteList](DiscoveryPhase &, DiscoverySettings &settings) { settings.selectiveSyncWhiteList = whiteList; });
        verifyCompleted(run);
        // A mount that waits for the user is reported through the same list as a big folder and
        // gets no item, nor do the files in it.
        QCOMPARE(run.newBigFolders, held ? QStringList { u"Ext"_s } : QStringList());
        QCOMPARE(run.tuples(), held ? QStringList() : QStringList({ u"Ext: NEW Down"_s, u"Ext/e.txt: NEW Down"_s }));
    }

    // --- listing failures -------------------------------------------------------------------------------------

    void testServerListingErrors_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("fatal");
        QTest::addColumn<int>("itemStatus");
        QTest::addColumn<bool>("followUp");

        // A failure at the sync folder leaves nothing to compare with and stops the run. Below it
        // the same failure costs one folder, because the rest of the tree can still be judged.
        QTest::newRow("root 403") << ""
                                  << "status" << 403 << true << 0 << false;
        QTest::newRow("sub-folder 403") << "A"
                                        << "status" << 403 << false << int(SyncFileItem::NoStatus) << false;
        // gone there since its parent was listed: looked at again by a follow-up run
        QTest::newRow("sub-folder 404") << "A"
                                        << "status" << 404 << false << int(SyncFileItem::SoftError) << true;
        QTest::newRow("sub-folder 500") << "A"
                                        << "status" << 500 << false << int(SyncFileItem::NormalError) << true;
        QTest::newRow("sub-folder 503") << "A"
                                        << "status" << 503 << false << int(SyncFileItem::NormalError) << true;
        // any other failure of a sub-folder's listing costs that folder alone; the next run lists it again
        QTest::newRow("sub-folder 400") << "A"
                                        << "status" << 400 << false << int(SyncFileItem::NormalError) << false;
        QTest::newRow("sub-folder without answer") << "A"
                                                   << "drop" << 0 << false << int(SyncFileItem::NormalError) << false;
        QTest::newRow("root without answer") << ""
                                             << "drop" << 0 << true << 0 << false;
    }

    void testServerListingErrors()
    {
        QFETCH(QString, folder);
        QFETCH(QString, action);
        QFETCH(int, status);
        QFETCH(bool, fatal);
        QFETCH(int, itemStatus);
        QFETCH(bool, followUp);
        makeSyncedTree();
        // Gives A a new ETag. Without it A would be taken from the journal and not listed, and a
        // fault on its listing would go unnoticed.
        QVERIFY(_fx->putRemote(QStringLiteral("A/new.txt")));
        // For the sync folder the pattern starts as "/Sync//?$" and becomes "/Sync/?$"; for A it
        // is "/Sync/A/?$". The end anchor keeps the fault off the folders below.
        const QString pathRegex
            = QStringLiteral("/Sync/%1/?$").arg(folder).replace(QStringLiteral("//"), QStringLiteral("/"));
        QVERIFY(_server->addFault(faultRule(QStringLiteral("PROPFIND"), pathRegex, action, status)));

        const auto run = _fx->runDiscovery();
        QVERIFY(!run.timedOut);
        // A run that stops this way does not report that it finished. The category tells trouble
        // with the server from trouble on this computer, which testUnreadableSyncRootStopsTheRun
        // has as GenericError.
        if (fatal) {
            QVERIFY(!run.finished);
            QVERIFY(!run.fatalError.isEmpty());
            QCOMPARE(run.fatalCategory, ErrorCategory::NetworkError);
            return;
        }
        verifyCompleted(run);
        // Only the folder is skipped: it is reported with the server's message, nothing below it is.
        const auto item = run.item(QStringLiteral("A"));
        QCOMPARE(item->_instruction, ROdidEnums::RODID_INSTRUCTION_IGNORE);
        QVERIFY(!item->_errorString.isEmpty());
        QCOMPARE(int(item->_status), itemStatus);
        // below 403 the code is not kept: the error blacklist does not hold the folder back from the next run
        QCOMPARE(int(item->_httpResultCode), status >= 403 ? status : 0);
        // The files in A are still in the journal. If the failed listing were taken for an empty
        // one, they would be removed here; no item at all may be reported for them.
        QVERIFY(std::none_of(run.items.cbegin(), run.items.cend(),
            [](const auto &item) { return item->_path.startsWith(QLatin1String("A/")); }));
        // Keeps the rows that do not begin with an A. There must be none: B and top.txt did not
        // change and the failure next to them has no effect on them.
        QCOMPARE(run.tuples().filter(QRegularExpression(QStringLiteral("^[^A]"))), QStringList());
        QCOMPARE(run.anotherSyncNeeded, followUp);
    }

    // A folder whose listing failed is listed again in the next run, even when the journal records the folder
    // above it as up to date by then.
    void testSkippedFolderIsListedInTheNextRun()
    {
        QVERIFY(_fx->mkBothDirs(QStringLiteral("P")));
        QVERIFY(_fx->mkBothDirs(QStringLiteral("P/Q")));
        QVERIFY(_fx->writeBoth(QStringLiteral("P/Q/q.txt")));
        QCOMPARE(_fx->recordSyncedState(), QString());
        QVERIFY(_fx->putRemote(QStringLiteral("P/Q/new.txt")));
        QVERIFY(_server->addFault(
            faultRule(QStringLiteral("PROPFIND"), QStringLiteral("/Sync/P/Q/?$"), QStringLiteral("status"), 503)));

        auto run = _fx->runDiscovery();
        verifyCompleted(run);
        // One row for P, whose ETag changed, and one for the folder that could not be listed.
        // Nothing is said about P/Q/q.txt, which was not seen.
        QCOMPARE(run.tuples().size(), 2);
        QVERIFY(run.tuples().contains(QStringLiteral("P: UPDATE_METADATA Down")));
        QVERIFY(run.item(QStringLiteral("P/Q"))->_errorString.size() > 0);
        QCOMPARE(SyncFixture::Run::tuple(*run.item(QStringLiteral("P/Q"))),
            QStringLiteral("P/Q: IGNORE Down, NormalError, ") + run.item(QStringLiteral("P/Q"))->_errorString);
        QVERIFY(run.anotherSyncNeeded);

        // What propagating the run writes for P: the folder's new etag.
        const auto current = _fx->remoteEtag(QStringLiteral("P"));
        QVERIFY(!current.isEmpty());
        // With its current ETag in the journal, P looks unchanged to the next run. On that
        // evidence alone the walk would take everything below P from the journal and P/Q/new.txt
        // would stay unknown, yet the test expects it to be found.
        SyncJournalFileRecord record;
        QVERIFY(_fx->journal().getFileRecord(QStringLiteral("P"), &record));
        record._etag = current;
        QVERIFY(_fx->journal().setFileRecord(record));
        _fx->journal().clearEtagStorageFilter();
        // The listing of P/Q has to work in the second run, or it would be skipped again.
        QVERIFY(_server->clearFaults());

        run = _fx->runDiscovery();
        verifyCompleted(run);
        QVERIFY2(run.tuples().contains(QStringLiteral("P/Q/new.txt: NEW Down")), qPrintable(run.tuples().join(u'\n')));
    }

    // Nothing below a skipped folder was seen: the removal of the folder above it does not go through.
    void testSkippedFolderStopsRemovalAbove()
    {
        QVERIFY(_fx->mkBothDirs(QStringLiteral("P")));
        QVERIFY(_fx->writeBoth(QStringLiteral("P/p.txt")));
        QCOMPARE(_fx->recordSyncedState(), QString());
        // P is gone here, but the server has since gained P/Q with a file that was never on this
        // computer. Whether P may be removed there depends on what is in P/Q, and that listing
        // fails.
        QVERIFY(_fx->removeLocal(QStringLiteral("P")));
        QVERIFY(_fx->mkRemoteDir(QStringLiteral("P/Q")));
        QVERIFY(_fx->putRemote(QStringLiteral("P/Q/new.txt")));
        QVERIFY(_server->addFault(
            faultRule(QStringLiteral("PROPFIND"), QStringLiteral("/Sync/P/Q/?$"), QStringLiteral("status"), 503)));

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        // P stays on the server. The file p.txt was seen on both sides and recorded, so its own
        // removal still goes up: one unread folder holds back the folders above it, not their
        // other files.
        QCOMPARE(run.item(QStringLiteral("P"))->_instruction, ROdidEnums::RODID_INSTRUCTION_NONE);
        QCOMPARE(run.item(QStringLiteral("P/Q"))->_instruction, ROdidEnums::RODID_INSTRUCTION_IGNORE);
        QCOMPARE(run.item(QStringLiteral("P/p.txt"))->_instruction, ROdidEnums::RODID_INSTRUCTION_REMOVE);
    }

    void testUnreadableLocalFolder()
    {
        // Root may open any folder, but not one whose path is too long to name: the listing fails for real.
        const QString deep = makeTooDeepFolder(_fx->localRoot(), QStringLiteral("deep"));
        QVERIFY(!deep.isEmpty());
        QVERIFY(_fx->writeLocal(QStringLiteral("other.txt")));

        const auto run = _fx->runDiscovery();
        // Cleared away before the first check, as a failed check leaves the function, and the
        // ordinary clean-up works with full paths that are too long for this tree.
        removeDeepTree(AT_FDCWD, QFile::encodeName(_fx->localPath(QStringLiteral("deep"))));
        verifyCompleted(run);
        // The item is that of the deepest folder, the one whose path could not be opened. The
        // levels above could be listed and are uploaded, as the row for "deep" shows.
        const auto item = run.item(deep);
        QVERIFY(item);
        QCOMPARE(item->_instruction, ROdidEnums::RODID_INSTRUCTION_IGNORE);
        QCOMPARE(item->_errorString, permissionDenied);
        QVERIFY(run.tuples().contains(QStringLiteral("other.txt: NEW Up")));
        QVERIFY(run.tuples().contains(QStringLiteral("deep: NEW Up")));
    }

    void testUnreadableSyncRootStopsTheRun()
    {
        // The same failure as for an unreadable sub-folder, but at the top. An unreadable sync
        // folder taken for an empty one would look as if the user had deleted everything, so the
        // run ends with a fatal error.
        const auto run = _fx->runDiscovery(
            [](DiscoveryPhase &, DiscoverySettings &settings) { settings.localRoot = QStringLiteral("/proc/nonexistent-sync-root/"); });
        QVERIFY(!run.finished);
        QCOMPARE(run.fatalError, permissionDenied);
        QCOMPARE(run.fatalCategory, ErrorCategory::GenericError);
    }

    void testNonUtf8LocalNames()
    {
        QVERIFY(_fx->mkBothDirs(QStringLiteral("A")));
        QVERIFY(_fx->writeBoth(QStringLiteral("A/a.txt")));
        QCOMPARE(_fx->recordSyncedState(), QString());
        QVERIFY(_fx->removeRemote(QStringLiteral("A")));
        // The bytes FF and FE occur nowhere in UTF-8. The names are put together as raw bytes,
        // since a QString cannot hold them and Qt's file classes could not create such files.
        const QList<QByteArray> badNames { QFile::encodeName(_fx->localRoot()) + "A/bad\xff.txt",
            QFile::encodeName(_fx->localRoot()) + "top\xfe.txt" };
        // The temporary folder's clean-up cannot name them.
        const auto removeBadNames = qScopeGuard([&] {
            for (const auto &name : badNames) {
                ::unlink(name.constData());
            }
        });
        for (const auto &name : badNames) {
            const int fd = ::open(name.constData(), O_CREAT | O_WRONLY, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        // Never uploaded, and named relative to the sync folder. The folder the server removed is left to its local
        // removal, which keeps what the journal does not know: kept here, its journal record would go on saying
        // that it is on the server.
        QCOMPARE(run.tuples(),
            QStringList({ QStringLiteral("A: REMOVE Down"), QStringLiteral("A/a.txt: REMOVE Down"),
                QStringLiteral("A/bad\uFFFD.txt: IGNORE None, NormalError, Filename encoding is not valid"),
                QStringLiteral("top\uFFFD.txt: IGNORE None, NormalError, Filename encoding is not valid") }));

        // and the folder holding one is not removed
        const auto propagation = _fx->runPropagation(run.items, {});
        QVERIFY(propagation.finished);
        // Asked of the system with the raw name, as no path built from the reported item would
        // reach the file.
        QCOMPARE(::access(badNames.first().constData(), F_OK), 0);
        QVERIFY(!QFileInfo::exists(_fx->localPath(QStringLiteral("A/a.txt"))));
        SyncJournalFileRecord record;
        QVERIFY(_fx->journal().getFileRecord(QStringLiteral("A"), &record));
        QVERIFY(!record.isValid());
    }

    // What the sync folder's drive cannot store is held back with one row that names the character, where the disk
    // does not list the name already; what it stores goes as always. A synced name the disk cannot hold (the
    // folder was put on such a drive) was not removed here.
    void testNamesTheDriveCannotHold_data()
    {
        QTest::addColumn<bool>("refusesFatCharacters");
        QTest::addColumn<bool>("dropsTrailingDot");
        QTest::addColumn<QStringList>("expected");

        // The text of a refused name. Control characters are given by number, such as U+0008,
        // because they would be invisible in the message.
        const auto refused = [](const QString &path, const QString &character, bool folder = false) {
            return u"%1: IGNORE None, FileNameInvalid, %2 names containing the character \"%3\" are not supported "
                   "on this file system."_s.arg(path, folder ? u"Folder"_s : u"File"_s, character);
        };
        // The name with the colon that was synchronised is missing from the disk, and a drive that
        // could hold it offers no other explanation than that the user removed it. The removal
        // goes up.
        QTest::newRow("a drive that takes every name")
            << false << false
            << QStringList { u"F\u0008: NEW Down"_s, u"F\u0008/b.txt: NEW Down"_s, u"a\tb.txt: NEW Down"_s,
                   u"dot.: NEW Down"_s, u"e\u001B: NEW Down"_s, u"mine:here.txt: NEW Up"_s, u"ok.txt: NEW Down"_s,
                   u"q?.txt: NEW Down"_s, u"s:ynced.txt: REMOVE Up"_s, u"x|y: NEW Down"_s, u"y\u007F: NEW Down"_s };
        // Now the missing "s:ynced.txt" is explained by the drive, so it is refused and not
        // removed on the server. "mine:here.txt" is on the disk already, which proves that it can
        // be stored, and is uploaded. U+007F counts as storable here, unlike the control
        // characters below U+0020.
        QTest::newRow("a FAT-family drive")
            << true << false
            << QStringList { refused(u"F\u0008"_s, u"U+0008"_s, true), refused(u"a\tb.txt"_s, u"U+0009"_s),
                   u"dot.: NEW Down"_s, refused(u"e\u001B"_s, u"U+001B"_s), u"mine:here.txt: NEW Up"_s,
                   u"ok.txt: NEW Down"_s, refused(u"q?.txt"_s, u"?"_s), refused(u"s:ynced.txt"_s, u":"_s),
                   refused(u"x|y"_s, u"|"_s), u"y\u007F: NEW Down"_s };
        // Nothing but the name with the trailing period is refused. Colons and control characters
        // are fine on this drive, and the missing synced file counts as removed again.
        QTest::newRow("a drive that drops a trailing dot")
            << false << true
            << QStringList { u"F\u0008: NEW Down"_s, u"F\u0008/b.txt: NEW Down"_s, u"a\tb.txt: NEW Down"_s,
                   u"dot.: IGNORE None, FileNameInvalid, File names ending with a period are not supported on this "
                   "file system."_s,
                   u"e\u001B: NEW Down"_s, u"mine:here.txt: NEW Up"_s, u"ok.txt: NEW Down"_s, u"q?.txt: NEW Down"_s,
                   u"s:ynced.txt: REMOVE Up"_s, u"x|y: NEW Down"_s, u"y\u007F: NEW Down"_s };
    }

    void testNamesTheDriveCannotHold()
    {
        QFETCH(bool, refusesFatCharacters);
        QFETCH(bool, dropsTrailingDot);
        QFETCH(QStringList, expected);
        QVERIFY(_fx->writeBoth(u"s:ynced.txt"_s));
        QCOMPARE(_fx->recordSyncedState(), QString());
        // Stands for a file that did not survive the move of the sync folder to another drive:
        // recorded and on the server, but not on the disk.
        QVERIFY(_fx->removeLocal(u"s:ynced.txt"_s));
        for (const auto &name : { u"a\tb.txt"_s, u"dot."_s, u"e\u001B"_s, u"ok.txt"_s, u"q?.txt"_s, u"x|y"_s,
                 u"y\u007F"_s }) {
            QVERIFY(_fx->putRemote(name));
        }
        QVERIFY(_fx->mkRemoteDir(u"F\u0008"_s));
        QVERIFY(_fx->putRemote(u"F\u0008/b.txt"_s));
        // Its own content: the file system may give it the inode the removed file had, and a file of that inode,
        // size and time would be the removed one moved here.
        QVERIFY(_fx->writeLocal(u"mine:here.txt"_s, "mine"));

        // The rules are stated rather than probed, so the test does not need a drive of that kind.
        // They limit what discovery accepts, while the disk below still takes every name.
        const auto names = DriveNames::withRules(refusesFatCharacters, dropsTrailingDot);
        const auto run = _fx->runDiscovery([&names](DiscoveryPhase &, DiscoverySettings &settings) { settings.driveNames = names; });
        QVERIFY(run.finished);
        const QStringList rows = run.tuples();
        const auto listed = [](const QStringList &list) {
            QString text;
            for (const auto &row : list) {
                text += u"\n    "_s;
                for (const QChar c : row) {
                    const bool control = c.unicode() < 0x20 || c.unicode() == 0x7F;
                    text += control ? u"\\u%1"_s.arg(c.unicode(), 4, 16, QLatin1Char('0')) : QString(c);
                }
            }
            return text;
        };
        QVERIFY2(rows == expected, qPrintable(u"rows:"_s + listed(rows) + u"\n  expected:"_s + listed(expected)));
    }

    // Where letter case is folded, a file whose name changed only in case is the journal's file at its old name,
    // found by its inode or, where the drive numbered it anew, by that name: a move, whichever name comes first.
    // What changed since, here or on the server, is no move; where case is kept apart, names are names.
    void testCaseOnlyRename_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("foldsCase");
        QTest::addColumn<bool>("renumbered");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("expected");

        // "N" is 4E and "n" is 6E, so the merge meets the old name first in one direction and the
        // new name first in the other. The outcome must not depend on that.
        for (const auto &names : { std::pair { u"Notes.txt"_s, u"notes.txt"_s }, { u"notes.txt"_s, u"Notes.txt"_s } }) {
            const QString &from = names.first;
            const QString &to = names.second;
            const auto row = [&](const char *what) {
                return QByteArray(u"%1 to %2, %3"_s.arg(from, to, QLatin1String(what)).toUtf8());
            };
            // A move is one row under the old name. Without one it takes two: a removal and an
            // upload of the same content.
            const QStringList moved { from + u": RENAME Up"_s };
            const QStringList anew { from + u": REMOVE Up"_s, to + u": NEW Up"_s };
            QTest::newRow(row("folded, the same inode").constData()) << from << to << true << false << QString() << moved;
            QTest::newRow(row("folded, numbered anew").constData()) << from << to << true << true << QString() << moved;
            // Where case is kept apart the inode is still evidence enough for a move. It takes
            // both, a new inode and names that count as different, to lose the connection, as the
            // row after this one shows.
            QTest::newRow(row("kept apart, the same inode").constData()) << from << to << false << false << QString() << moved;
            QTest::newRow(row("kept apart, numbered anew").constData()) << from << to << false << true << QString() << anew;
            // The inode is of no help and the content is another, so nothing but a similar name
            // links the two files. That is too little for a move.
            QTest::newRow(row("folded, numbered anew, edited here").constData())
                << from << to << true << true << u"edited here"_s << anew;
            // the server's edit follows the move in the next run
            QTest::newRow(row("folded, numbered anew, edited on the server").constData())
                << from << to << true << true << u"edited on the server"_s << moved;
        }
    }

    void testCaseOnlyRename()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, foldsCase);
        QFETCH(bool, renumbered);
        QFETCH(QString, change);
        QFETCH(QStringList, expected);
        QVERIFY(_fx->writeBoth(from, "notes"));
        QVERIFY(_fx->writeBoth(u"other.txt"_s, "other"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        if (renumbered) {
            SyncJournalFileRecord record;
            QVERIFY(_fx->journal().getFileRecord(from, &record));
            // A rename keeps the inode. Changing the recorded number instead gives the same
            // picture as a drive that hands out new ones.
            record._inode += 1000000;
            QVERIFY(_fx->journal().setFileRecord(record));
        }
        QVERIFY(QFile::rename(_fx->localPath(from), _fx->localPath(to)));
        if (change == u"edited here"_s) {
            // Thirteen bytes instead of five, so the size alone shows that this is not the
            // recorded file under a new name.
            QVERIFY(_fx->writeLocal(to, "notes, longer"));
        } else if (change == u"edited on the server"_s) {
            QVERIFY(_fx->putRemote(from, "the server's notes", SyncFixture::defaultMtime + 100));
        }

        // Folding is set as an option and not taken from the disk, which itself keeps the two
        // names apart. That way both kinds can be tested on one system.
        const auto run
            = _fx->runDiscovery([foldsCase](DiscoveryPhase &, DiscoverySettings &settings) { settings.options._localFoldsCase = foldsCase; });
        QVERIFY(run.finished);
        // in path order, as the rows come
        expected.sort();
        QCOMPARE(run.tuples(), expected);
    }

    void testHostileServerNames_data()
    {
        QTest::addColumn<QStringList>("children");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("plain names") << QStringList { u"ok.txt"_s, u"sp%20ace%25.txt"_s, u"sub/"_s }
                                     << QStringList { u"H: NEW Down"_s, u"H/ok.txt: NEW Down"_s,
                                            u"H/sp ace%.txt: NEW Down"_s, u"H/sub: NEW Down"_s };
        // a name that names no one entry costs that entry alone, with an error row whose path no such name spoils
        const auto noName = [](const QString &name) {
            return u": ERROR None, NormalError, The server lists an entry named “"_s + name
                + u"” in this folder, which is no name a file or folder can have: it cannot be synchronized."_s;
        };
        QTest::newRow("dot dot") << QStringList { u"ok.txt"_s,
            u"%2E%2E"_s } << QStringList { u"H: NEW Down"_s, u"H/%2E%2E"_s + noName(u".."_s), u"H/ok.txt: NEW Down"_s };
        QTest::newRow("dot") << QStringList { u"ok.txt"_s, u"."_s }
                             << QStringList { u"H: NEW Down"_s, u"H/%2E"_s + noName(u"."_s), u"H/ok.txt: NEW Down"_s };
        QTest::newRow("encoded slash") << QStringList { u"a%2Fb"_s }
                                       << QStringList { u"H: NEW Down"_s, u"H/a%2Fb"_s + noName(u"a/b"_s) };
        // An empty expectation means that the listing is refused as a whole. A zero byte, an entry
        // further down or one on another server shows that the reply does not describe this folder
        // at all.
        QTest::newRow("nul") << QStringList { u"a%00b"_s } << QStringList();
        QTest::newRow("deeper path") << QStringList { u"x/y"_s } << QStringList();
        QTest::newRow("other server") << QStringList {
            u"http://elsewhere.example/remote.php/dav/files/alice/Sync/H/x"_s
        } << QStringList();
        // Two entries with one name cannot both be right, and which one is cannot be told, so the
        // order and the kind of the entries make no difference either.
        QTest::newRow("one name twice") << QStringList { u"ok.txt"_s, u"sub/"_s, u"ok.txt"_s } << QStringList();
        QTest::newRow("one name as a file and a folder") << QStringList { u"ok/"_s, u"ok"_s } << QStringList();
        // a name that is not UTF-8 cannot be synchronised, but it spoils nothing else of the listing
        const auto notUtf8
            = u": ERROR None, NormalError, The file's name on the server is not valid UTF-8: it cannot be "
              "synchronized."_s;
        // "%FF.txt" and "%FE.txt" both decode to the same replacement name and share one row.
        // "%c0%ae%c0%ae" is an overlong spelling of "..": it becomes four replacement characters
        // and must not be read as the parent folder. "%ED%A0%80", an encoded half of a surrogate
        // pair, becomes three.
        QTest::newRow("names that are not UTF-8")
            << QStringList { u"ok.txt"_s, u"%FF.txt"_s, u"%FE.txt"_s, u"%c0%ae%c0%ae"_s, u"%ED%A0%80"_s }
            << QStringList { u"H: NEW Down"_s, u"H/ok.txt: NEW Down"_s, u"H/\uFFFD.txt"_s + notUtf8,
                   u"H/\uFFFD\uFFFD\uFFFD"_s + notUtf8, u"H/\uFFFD\uFFFD\uFFFD\uFFFD"_s + notUtf8 };
        // nor is a name with a line break, which is no name to make here; other control characters are ordinary
        QTest::newRow("names with control characters")
            << QStringList { u"ok.txt"_s, u"a%0Ab.txt"_s, u"b%07"_s, u"c%0Dd/"_s, u"e%1B"_s, u"t%09ab"_s, u"x%7F"_s,
                   u"y\u0085"_s }
            << QStringList { u"H: NEW Down"_s,
                   u"H/a\nb.txt: IGNORE None, FileNameInvalid, File names containing a line break are not supported."_s,
                   u"H/b\u0007: NEW Down"_s,
                   u"H/c\rd: IGNORE None, FileNameInvalid, Folder names containing a line break are not supported."_s,
                   u"H/e\u001B: NEW Down"_s, u"H/ok.txt: NEW Down"_s, u"H/t\tab: NEW Down"_s, u"H/x\u007F: NEW Down"_s,
                   u"H/y\u0085: NEW Down"_s };
    }

    void testHostileServerNames()
    {
        QFETCH(QStringList, children);
        QFETCH(QStringList, expected);
        QVERIFY(_fx->mkRemoteDir(QStringLiteral("H")));
        // The forged listing names "sub", and the walk then asks for that folder. The fault ends
        // at H, so the request is answered normally and needs a real folder.
        QVERIFY(_fx->mkRemoteDir(QStringLiteral("H/sub")));
        // The encoded path as it appears in a reply. The children are appended to it, hence the
        // slash.
        const QString folderHref = _fx->remoteUrl(QStringLiteral("H")).path(QUrl::FullyEncoded) + QLatin1Char('/');
        QVERIFY(_server->addFault(faultRule(QStringLiteral("PROPFIND"), QStringLiteral("/Sync/H/?$"),
            QStringLiteral("status"), 207, multistatus(folderHref, children), xmlHeaders())));

        const auto run = _fx->runDiscovery();
        QVERIFY(!run.timedOut);
        // Holds for every row of the table, whatever its expected result: no reported path may
        // leave the sync folder or have an empty part or a zero character in it.
        for (const auto &item : run.items) {
            const auto segments = item->_path.split(QLatin1Char('/'));
            QVERIFY2(!segments.contains(QString()) && !segments.contains(QStringLiteral(".."))
                    && !segments.contains(QStringLiteral(".")) && !item->_path.contains(QChar(u'\0')),
                qPrintable(item->_path));
        }
        if (expected.isEmpty()) {
            // A listing that names anything but plain children is refused as a whole: its folder is left out with
            // an error that says why, and the run goes on.
            verifyCompleted(run);
            QCOMPARE(run.tuples(),
                QStringList { u"H: IGNORE Down, NormalError, "_s
                    + LsColXMLParser::failureText(LsColXMLParser::Failure::NotThisFolder) });
            return;
        }
        verifyCompleted(run);
        QCOMPARE(run.tuples(), expected);
    }

    // A server entry with a field longer than any server sends costs only itself: an error row, nothing of it kept,
    // and the folder's other entries sync; also through a spill. A field at its bound is taken.
    void testServerFieldsBeyondTheirBounds_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<qsizetype>("held");

        const auto text = [](qsizetype size, char c = 'x') { return QString(size, QLatin1Char(c)); };
        // The bound is that of the value between the quotes, for a text of exactly that length is
        // accepted with the quotes around it.
        const QString etag = u"<d:getetag>\"%1\"</d:getetag>"_s;
        const QString id = u"<kq:id>%1</kq:id>"_s;
        const QString checksum = u"<kq:checksums><kq:checksum>SHA1:%1</kq:checksum></kq:checksums>"_s;
        const QString owner = u"<bm:lock>1</bm:lock><bm:lock-owner-displayname>%1</bm:lock-owner-displayname>"_s;
        const QString link = u"<kq:downloadURL>https://cdn.example/%1</kq:downloadURL>"_s;
        for (const qsizetype held : { qsizetype(16384), qsizetype(1) }) {
            const char *spilled = held == 1 ? ", through a spill" : "";
            QTest::addRow("an ETag at its bound%s", spilled)
                << etag.arg(text(LsColJob::FieldBounds::etag)) << false << held;
            QTest::addRow("an ETag of 60,000 bytes%s", spilled) << etag.arg(text(60000)) << true << held;
            // One character more than allowed, where the ETag and the lock owner's name have a row
            // exactly at the bound. Together they fix on which side the limit itself lies.
            QTest::addRow("a file id beyond its bound%s", spilled)
                << id.arg(text(LsColJob::FieldBounds::fileId + 1)) << true << held;
            QTest::addRow("a checksum beyond its bound%s", spilled) << checksum.arg(text(2000, 'a')) << true << held;
            QTest::addRow("a lock owner's name at its bound%s", spilled)
                << owner.arg(text(LsColJob::FieldBounds::lockOwnerDisplayName)) << false << held;
            QTest::addRow("a lock owner's name of 8,000 characters%s", spilled)
                << owner.arg(text(8000)) << true << held;
            // The text has the length of the bound and the beginning of the address adds another
            // 20 characters, so the link as a whole is too long.
            QTest::addRow("a download link beyond its bound%s", spilled)
                << link.arg(text(LsColJob::FieldBounds::directDownloadUrl)) << true << held;
        }
    }

    void testServerFieldsBeyondTheirBounds()
    {
        QFETCH(QString, property);
        QFETCH(bool, refused);
        QFETCH(qsizetype, held);
        _fx->options()._entriesHeldAtMost = held;
        QVERIFY(_fx->mkRemoteDir(u"H"_s));
        const QString folderHref = _fx->remoteUrl(u"H"_s).path(QUrl::FullyEncoded) + QLatin1Char('/');
        const auto response = [](const QString &href, const QString &properties) {
            return u"<d:response><d:href>%1</d:href><d:propstat><d:prop>%2"
                   "<d:getlastmodified>Tue, 14 Nov 2023 22:13:20 GMT</d:getlastmodified>"
                   "<kq:fileid>7</kq:fileid><kq:permissions>RGDNVW</kq:permissions>"
                   "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"_s.arg(href, properties);
        };
        const QString file = u"<d:resourcetype/><d:getcontentlength>3</d:getcontentlength>"_s;
        const QString etag = u"<d:getetag>\"e1\"</d:getetag>"_s;
        const QString id = u"<kq:id>00000007oc</kq:id>"_s;
        const QString plain = etag + id;
        // the others as a server sends them, each once
        const QString others
            = (property.contains(u"getetag"_s) ? QString() : etag) + (property.contains(u"<kq:id>"_s) ? QString() : id);
        const QString xml = u"<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
                            "xmlns:kq=\"http://kq.brelmont.org/ns\" xmlns:bm=\"http://bm.brelmont.org/ns\">"_s
            + response(folderHref, u"<d:resourcetype><d:collection/></d:resourcetype>"_s + plain)
            + response(folderHref + u"ok.txt"_s, file + plain)
            + response(folderHref + u"odd.txt"_s, property + file + others) + u"</d:multistatus>"_s;
        QVERIFY(
            _server->addFault(faultRule(u"PROPFIND"_s, u"/Sync/H/?$"_s, u"status"_s, 207, xml.toUtf8(), xmlHeaders())));

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        // Either way the file has exactly one row. It sorts before "ok.txt", as "d" comes before
        // "k".
        const QString odd = refused ? u"H/odd.txt: ERROR None, NormalError, The server lists the file with a property "
                                      "longer than any server sends: it cannot be synchronized."_s
                                    : u"H/odd.txt: NEW Down"_s;
        QCOMPARE(run.tuples(), QStringList({ u"H: NEW Down"_s, odd, u"H/ok.txt: NEW Down"_s }));
    }

    // A local file whose name the server now lists with bytes that are not UTF-8 (here twice: "%FF" and "%FE",
    // which a careless decoding reads as its name) is neither replaced nor deleted: the server entry is reported
    // as an error and the file stays as it is, also through a whole run.
    void testLocalFileBesideServerNamesThatAreNotUtf8()
    {
        // A legal name: U+FFFD is a character like any other and has a valid UTF-8 form. It
        // happens to be what the two broken names of the server look like once they are decoded.
        const QString name = u"H/\uFFFD.txt"_s;
        QVERIFY(_fx->mkBothDirs(u"H"_s));
        QVERIFY(_fx->writeBoth(name, "mine"));
        QVERIFY(_fx->writeBoth(u"H/ok.txt"_s, "fine"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        // H changes on the server, so that it is listed again; its listing spoils the file's name
        QVERIFY(_fx->putRemote(u"H/other.txt"_s));
        const QString folderHref = _fx->remoteUrl(u"H"_s).path(QUrl::FullyEncoded) + QLatin1Char('/');
        QVERIFY(_server->addFault(faultRule(u"PROPFIND"_s, u"/Sync/H/?$"_s, u"status"_s, 207,
            multistatus(folderHref, { u"ok.txt"_s, u"%FF.txt"_s, u"%FE.txt"_s }), xmlHeaders())));

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        const auto items = run.items;
        // The local file and two server entries meet under this name, and together they may give
        // one item, with the error taking precedence.
        QCOMPARE(std::count_if(items.cbegin(), items.cend(), [&](const auto &item) { return item->_path == name; }), 1);
        const auto item = run.item(name);
        QVERIFY(item);
        QCOMPARE(item->_instruction, ROdidEnums::RODID_INSTRUCTION_ERROR);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY2(item->_errorString.contains(u"not valid UTF-8"_s), qPrintable(item->_errorString));
        // The valid spelling is missing from the server's listing, which by itself reads as a
        // removal over there. No item of the run may act on that.
        for (const auto &other : items) {
            QVERIFY2(other->_instruction != ROdidEnums::RODID_INSTRUCTION_REMOVE, qPrintable(other->_path));
        }

        // Discovery alone shows what is planned. The engine then carries a full run out with the
        // same faulty listing in place, after which the file, its record and the message are
        // checked again.
        auto engine = _fx->makeEngine();
        const auto engineRun = _fx->runEngine(*engine);
        QVERIFY(engineRun.finished);
        QCOMPARE(_fx->localTree().value(name), QByteArray("mine"));
        SyncJournalFileRecord record;
        QVERIFY(_fx->journal().getFileRecord(name, &record));
        QVERIFY(record.isValid());
        const auto reported = engineRun.item(name);
        QVERIFY(reported);
        QVERIFY2(reported->_errorString.contains(u"not valid UTF-8"_s), qPrintable(reported->_errorString));
    }

    void testParallelListings_data()
    {
        QTest::addColumn<int>("maxParallel");
        QTest::addColumn<int>("inFlight");

        // Zero does not stop the listings: one at a time is still sent.
        QTest::newRow("no parallelism set") << 0 << 1;
        QTest::newRow("two") << 2 << 2;
        QTest::newRow("three") << 3 << 3;
    }

    void testParallelListings()
    {
        QFETCH(int, maxParallel);
        QFETCH(int, inFlight);
        for (int i = 0; i < 8; ++i) {
            QVERIFY(_fx->mkRemoteDir(QStringLiteral("d%1").arg(i)));
            QVERIFY(_fx->putRemote(QStringLiteral("d%1/f").arg(i)));
        }
        // Slow folder listings, so that those allowed at once really overlap.
        auto delay = faultRule(QStringLiteral("PROPFIND"), QStringLiteral("/Sync/d[0-9]/?$"), QStringLiteral("delay"));
        // A quarter of a second is much longer than a plain local answer takes. Without it one
        // listing might be done before the next is sent, and the overlap would depend on chance.
        delay.insert(QStringLiteral("delay_ms"), 250);
        QVERIFY(_server->addFault(delay));
        QVERIFY(_server->clearRequests());
        _fx->options()._maxParallel = maxParallel;

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        // Eight folders and eight files.
        QCOMPARE(run.tuples().size(), 16);
        const auto listings = listingRequests(*_server, QStringLiteral("/Sync/d"), QStringLiteral("1"));
        QCOMPARE(listings.size(), 8);
        // An exact comparison and not an upper limit: more at once would break the setting, fewer
        // would mean that the allowance is not used.
        QCOMPARE(maxOverlap(listings), inFlight);
    }

    void testDataFingerprint_data()
    {
        QTest::addColumn<QString>("serverValue");
        QTest::addColumn<QByteArray>("preset");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("set") << "fp-1" << QByteArray() << QByteArray("fp-1");
        // Knowing fingerprints but having none set differs from a server without them.
        QTest::newRow("empty") << "" << QByteArray() << QByteArray("[empty]");
        QTest::newRow("phase has one") << "fp-1" << QByteArray("old") << QByteArray("old");
    }

    void testDataFingerprint()
    {
        QFETCH(QString, serverValue);
        QFETCH(QByteArray, preset);
        QFETCH(QByteArray, expected);
        // The server reports the fingerprint on the root of the user's files.
        SyncFixture whole(*_server, QString());
        QCOMPARE(whole.setUp(), QString());
        QVERIFY(_server->setConfig({ { QStringLiteral("data_fingerprint"), serverValue } }));
        QVERIFY(whole.mkRemoteDir(QStringLiteral("sub")));

        // Noted before the walk starts. What the phase already has is kept, and the server's value
        // does not replace it.
        const auto run = whole.runDiscovery([preset](DiscoveryPhase &phase, DiscoverySettings &) { phase.outcome().noteDataFingerprint(preset); });
        verifyCompleted(run);
        QCOMPARE(run.dataFingerprint, expected);
        QCOMPARE(run.tuples(), QStringList { u"sub: NEW Down"_s });
    }

    // --- the listing jobs -------------------------------------------------------------------------------------

    void testServerListingJob()
    {
        QVERIFY(_fx->mkRemoteDir(QStringLiteral("L")));
        QVERIFY(_fx->mkRemoteDir(QStringLiteral("L/sub")));
        QVERIFY(_fx->putRemote(QStringLiteral("L/f.txt"), "12345"));

        // Made with new and without a parent, because the job deletes itself when it has reported.
        // After the last check below the pointer must not be used any more.
        auto *job = new DiscoverySingleDirectoryJob(_fx->account(), QStringLiteral("L"), _fx->remoteRoot(), {},
            EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted, nullptr);
        QSignalSpy etag(job, &DiscoverySingleDirectoryJob::etag);
        QSignalSpy fileId(job, &DiscoverySingleDirectoryJob::firstDirectoryFileId);
        QSignalSpy permissions(job, &DiscoverySingleDirectoryJob::firstDirectoryPermissions);
        QSignalSpy quota(job, &DiscoverySingleDirectoryJob::setfolderQuota);
        std::optional<HttpResult<QList<PackedRemoteInfo>>> outcome;
        // Connected before the spy that is waited on. Direct connections are served in the order
        // they were made, so the result is stored when the wait ends.
        connect(job, &DiscoverySingleDirectoryJob::finished, this, [&](const auto &result) { outcome = result; });
        QSignalSpy finished(job, &DiscoverySingleDirectoryJob::finished);
        QSignalSpy destroyed(job, &QObject::destroyed);
        job->start();
        QVERIFY(finished.wait(20000));

        const auto &result = *outcome;
        QVERIFY(result);
        QStringList listed;
        for (const auto &packed : *result) {
            // The entries arrive packed and have to be unpacked before their fields can be read.
            const RemoteInfo entry = packed.unpack();
            listed << QStringLiteral("%1 %2 %3")
                          .arg(entry.name)
                          .arg(entry.size)
                          .arg(entry.isDirectory ? u"dir"_s : u"file"_s);
            QVERIFY(!entry.etag.isEmpty());
            QVERIFY(!entry.fileId.isEmpty());
        }
        listed.sort();
        // L itself is not among them. What the reply says about the listed folder comes through
        // the signals checked next, once each.
        QCOMPARE(listed, QStringList({ u"f.txt 5 file"_s, u"sub 0 dir"_s }));
        QCOMPARE(etag.size(), 1);
        QVERIFY(!etag.first().first().toByteArray().isEmpty());
        QVERIFY(etag.first().at(1).toDateTime().isValid());
        QCOMPARE(fileId.size(), 1);
        QVERIFY(fileId.first().first().toLongLong() > 0);
        QCOMPARE(permissions.size(), 1);
        QVERIFY(!permissions.first().first().value<RemotePermissions>().isNull());
        QCOMPARE(quota.size(), 1);
        // The job releases itself after reporting.
        QVERIFY(destroyed.wait(30000));
    }

    void testServerListingJobReplies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QString>("errorText");

        const QString folder = QStringLiteral("/remote.php/dav/files/alice/Sync/L/");
        const QString xml = QStringLiteral("application/xml; charset=utf-8");
        QTest::newRow("only the folder") << multistatus(folder, {}) << xml << 207 << true << 0 << QString();
        // The reply is well-formed but does not even contain the folder that was asked for. It
        // counts as an error, with the code 0 as no HTTP status is to blame, and not as an empty
        // folder, which would remove everything in it.
        QTest::newRow("no entry at all") << QByteArray(
            "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"></d:multistatus>")
                                         << xml << 207 << false << 0
                                         << "Server error: PROPFIND reply is not XML formatted!";
        QTest::newRow("not XML") << QByteArray("<html>hello</html>") << "text/html" << 207 << false << 207
                                 << unexpectedResponse;
        // The entry leads out of the folder. HTTP status and content type are in order, so the
        // message must be the parser's own.
        QTest::newRow("unparsable XML listing") << multistatus(folder, { u"%2E%2E/x"_s }) << xml << 207 << false << 207
                                                << LsColXMLParser::failureText(LsColXMLParser::Failure::NotThisFolder);
        // No text is given, because the message comes from the network layer; the test then asks
        // just for one that is not empty.
        QTest::newRow("forbidden") << QByteArray() << xml << 403 << false << 403 << QString();
    }

    void testServerListingJobReplies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, contentType);
        QFETCH(int, status);
        QFETCH(bool, ok);
        QFETCH(int, errorCode);
        QFETCH(QString, errorText);
        QVERIFY(_fx->mkRemoteDir(QStringLiteral("L")));
        QVERIFY(_server->addFault(faultRule(QStringLiteral("PROPFIND"), QStringLiteral("/Sync/L/?$"),
            QStringLiteral("status"), status, body, { { QStringLiteral("Content-Type"), contentType } })));

        auto *job = new DiscoverySingleDirectoryJob(_fx->account(), QStringLiteral("L"), _fx->remoteRoot(), {},
            EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted, nullptr);
        QSignalSpy etag(job, &DiscoverySingleDirectoryJob::etag);
        std::optional<HttpResult<QList<PackedRemoteInfo>>> outcome;
        connect(job, &DiscoverySingleDirectoryJob::finished, this, [&](const auto &result) { outcome = result; });
        QSignalSpy finished(job, &DiscoverySingleDirectoryJob::finished);
        job->start();
        QVERIFY(finished.wait(20000));
        // One outcome per job, whether it succeeded or not: a second report would make the walk go
        // on twice from the same folder.
        QCOMPARE(finished.size(), 1);

        const auto &result = *outcome;
        QCOMPARE(bool(result), ok);
        if (ok) {
            QVERIFY(result->isEmpty());
            QCOMPARE(etag.size(), 1);
            return;
        }
        // A failed listing must not announce an ETag. A caller that stored it would take the
        // folder for up to date.
        QCOMPARE(etag.size(), 0);
        QCOMPARE(result.error().code, errorCode);
        if (errorText.isEmpty()) {
            QVERIFY(!result.error().message.isEmpty());
        } else {
            QCOMPARE(result.error().message, errorText);
        }
    }

    // A listing that the server trickles ends as a failed listing of its folder with a text that says why, rather
    // than holding discovery for as long as the server goes on.
    void testTrickledListingFailsAsAListing()
    {
        QVERIFY(_fx->mkRemoteDir(QStringLiteral("L")));
        QVERIFY(_fx->putRemote(QStringLiteral("L/a.txt")));
        // The server sends the answer in small pieces with a tenth of a second between them.
        // Something arrives before each time-out, and yet the reply would take far too long.
        auto rule = faultRule(QStringLiteral("PROPFIND"), QStringLiteral("/Sync/L/?$"), QStringLiteral("trickle"));
        rule.insert(QStringLiteral("trickle"), 2);
        rule.insert(QStringLiteral("trickle_ms"), 100);
        QVERIFY(_server->addFault(rule));
        const auto savedTimeout = AbstractNetworkJob::httpTimeout;
        // A setting shared by all network jobs of the process, in seconds. The guard puts the old
        // value back, since the next tests would otherwise run with a time-out of one second.
        AbstractNetworkJob::httpTimeout = 1;
        const auto restore = qScopeGuard([savedTimeout] { AbstractNetworkJob::httpTimeout = savedTimeout; });

        auto *job = new DiscoverySingleDirectoryJob(_fx->account(), QStringLiteral("L"), _fx->remoteRoot(), {},
            EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted, nullptr);
        std::optional<HttpResult<QList<PackedRemoteInfo>>> outcome;
        connect(job, &DiscoverySingleDirectoryJob::finished, this, [&](const auto &result) { outcome = result; });
        QElapsedTimer clock;
        clock.start();
        job->start();
        // the trickle restarts the one-second time-out again and again; the listing's deadline is twice that
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 8000);
        // The deadline is two seconds here, and the rest is room for a slow machine. Ended by the
        // end of the trickle instead, the listing would take longer.
        QVERIFY2(clock.elapsed() < 3500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!*outcome);
        QVERIFY2(outcome->error().message.startsWith(QStringLiteral("The server sent its answer too slowly.")),
            qPrintable(outcome->error().message));
    }

    void testLocalListingJob()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path() + QLatin1Char('/');
        QVERIFY(QDir().mkpath(root + QStringLiteral("folder")));
        for (const auto name : { "file.txt", ".hidden", "locked.bin" }) {
            QFile file(root + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("abc");
        }
        QVERIFY(QFile::link(root + QStringLiteral("file.txt"), root + QStringLiteral("link")));
        // A named pipe is neither a file nor a folder, and opening one can block until somebody
        // writes to it. The listing has to pass it by.
        QCOMPARE(::mkfifo(QFile::encodeName(root + QStringLiteral("fifo")).constData(), 0644), 0);
        // Put together as bytes for the same reason as in testNonUtf8LocalNames: FF is not part of
        // any UTF-8 text.
        const QByteArray badName = QFile::encodeName(root) + "bad\xff";
        // The temporary folder's clean-up cannot name it.
        const auto removeBadName = qScopeGuard([&] { ::unlink(badName.constData()); });
        const int badFd = ::open(badName.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(badFd >= 0);
        ::close(badFd);
        const int lockFd = ::open(QFile::encodeName(root + QStringLiteral("locked.bin")).constData(), O_RDWR);
        QVERIFY(lockFd >= 0);
        // A lock of the open file description, as in testExcludedNames, so that the listing, which
        // runs in the same process, still sees the file as locked by someone else.
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        QCOMPARE(::fcntl(lockFd, F_OFD_SETLK, &lock), 0);

        DiscoverySingleLocalDirectoryJob job(_fx->account(), root, nullptr, true);
        // The job is on the stack here, so no thread pool may delete it. It is run by a direct
        // call, which means that its signals have arrived by the time run() returns.
        job.setAutoDelete(false);
        QSignalSpy finished(&job, &DiscoverySingleLocalDirectoryJob::finished);
        QSignalSpy items(&job, &DiscoverySingleLocalDirectoryJob::itemDiscovered);
        QSignalSpy ignored(&job, &DiscoverySingleLocalDirectoryJob::childIgnored);
        job.run();
        ::close(lockFd);

        QCOMPARE(finished.size(), 1);
        QStringList listed;
        for (const auto &info : finished.first().first().value<QVector<LocalInfo>>()) {
            // One line per entry with all flags. The link has the size 0 and is neither a file nor
            // a folder to follow, and the hidden and the locked file are listed, as leaving them
            // out is decided later.
            listed << QStringLiteral("%1 dir=%2 hidden=%3 link=%4 locked=%5 size=%6")
                          .arg(info.name)
                          .arg(int(info.isDirectory))
                          .arg(int(info.isHidden))
                          .arg(int(info.isSymLink))
                          .arg(int(info.isLocked))
                          .arg(info.size);
        }
        listed.sort();
        // The fifo is left out without a trace; the name that is no UTF-8 becomes an ignored item.
        QCOMPARE(listed,
            QStringList({ u".hidden dir=0 hidden=1 link=0 locked=0 size=3"_s,
                u"file.txt dir=0 hidden=0 link=0 locked=0 size=3"_s, u"folder dir=1 hidden=0 link=0 locked=0 size=0"_s,
                u"link dir=0 hidden=0 link=1 locked=0 size=0"_s,
                u"locked.bin dir=0 hidden=0 link=0 locked=1 size=3"_s }));
        QCOMPARE(items.size(), 1);
        const auto item = items.first().first().value<SyncFileItemPtr>();
        // The job puts the folder it was given before the name. In a full run the item is named
        // relative to the sync folder, as testNonUtf8LocalNames expects.
        QCOMPARE(item->_path, root + QStringLiteral("bad\uFFFD"));
        QCOMPARE(item->_instruction, ROdidEnums::RODID_INSTRUCTION_IGNORE);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(item->_errorString, QStringLiteral("Filename encoding is not valid"));
        QCOMPARE(ignored.size(), 1);
        // The argument tells the receiver that the folder holds something that is left alone,
        // which matters when the folder is to be removed.
        QCOMPARE(ignored.first().first().toBool(), true);
    }

    void testLocalListingJobOutcomes_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("outcome");

        QTest::newRow("empty folder") << "empty"
                                      << "finished 0";
        QTest::newRow("empty folder, trailing slash") << "empty/"
                                                      << "finished 0";
        // Asked to list a plain file, the job finishes with nothing in it. That is different from
        // a missing target, which is an error.
        QTest::newRow("a file") << "file"
                                << "finished 0";
        // The directory reading reports a missing folder as not accessible.
        QTest::newRow("missing") << u"missing"_s << u"nonfatal "_s + permissionDenied;
    }

    void testLocalListingJobOutcomes()
    {
        QFETCH(QString, target);
        QFETCH(QString, outcome);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("empty"))));
        QFile file(dir.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        DiscoverySingleLocalDirectoryJob job(_fx->account(), dir.filePath(target), nullptr, true);
        job.setAutoDelete(false);
        // All three ways to end are collected in one list. The comparison at the end thus also
        // shows that exactly one of them was reported.
        QStringList outcomes;
        connect(&job, &DiscoverySingleLocalDirectoryJob::finished, this,
            [&](const QVector<LocalInfo> &list) { outcomes << QStringLiteral("finished %1").arg(list.size()); });
        connect(&job, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, this,
            [&](const QString &message) { outcomes << QStringLiteral("nonfatal ") + message; });
        connect(&job, &DiscoverySingleLocalDirectoryJob::finishedFatalError, this,
            [&](const QString &message) { outcomes << QStringLiteral("fatal ") + message; });
        job.run();
        QCOMPARE(outcomes, QStringList { outcome });
    }

    // --- folders listed ahead -------------------------------------------------------------------------------

    // More folders than are listed ahead at once, so that the listings ahead move along with the walk: the walk
    // finds the same as one that lists every folder in turn.
    void testFoldersListedAhead_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("unchanged") << u"unchanged"_s << QStringList();
        // One folder at the beginning, one in the middle and one near the end, so that listings
        // started at different times of the walk are used.
        QTest::newRow("local changes near and far")
            << u"local"_s
            << QStringList { u"d03/new.txt: NEW Up"_s, u"d20/f.txt: REMOVE Up"_s, u"d58/new.txt: NEW Up"_s };
        QTest::newRow("server changes near and far")
            << u"server"_s
            << QStringList { u"d01: UPDATE_METADATA Down"_s, u"d01/f.txt: SYNC Down"_s, u"d59: UPDATE_METADATA Down"_s,
                   u"d59/s.txt: NEW Down"_s };
        // The excluded folders' listings ahead are never taken; the later folders are still listed ahead.
        QTest::newRow("excluded folders in between")
            << u"excluded"_s
            << QStringList { u"d10: IGNORE None, File is listed on the ignore list."_s,
                   u"d11: IGNORE None, File is listed on the ignore list."_s,
                   u"d12: IGNORE None, File is listed on the ignore list."_s,
                   u"d13: IGNORE None, File is listed on the ignore list."_s,
                   u"d14: IGNORE None, File is listed on the ignore list."_s,
                   u"d15: IGNORE None, File is listed on the ignore list."_s,
                   u"d16: IGNORE None, File is listed on the ignore list."_s,
                   u"d17: IGNORE None, File is listed on the ignore list."_s,
                   u"d18: IGNORE None, File is listed on the ignore list."_s,
                   u"d19: IGNORE None, File is listed on the ignore list."_s, u"d57/new.txt: NEW Up"_s };
        // A folder renamed locally is listed under its new name against the journal rows of the old one.
        QTest::newRow("renamed folder") << u"renamed"_s
                                        << QStringList { u"d02: RENAME Up"_s, u"e02/f.txt: RENAME Up"_s };
    }

    void testFoldersListedAhead()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, expected);
        constexpr int folders = 60;
        for (int i = 0; i < folders; ++i) {
            // Two digits, so that the order of the names is the order of the numbers: d2 would
            // otherwise come after d10.
            const QString folder = QStringLiteral("d%1").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY(_fx->mkBothDirs(folder));
            // Each file holds the name of its folder. Were the contents equal, a removal in one
            // folder and a new file in another could be mistaken for a move.
            QVERIFY(_fx->writeBoth(folder + QStringLiteral("/f.txt"), folder.toUtf8()));
        }
        QCOMPARE(_fx->recordSyncedState(), QString());

        if (change == QLatin1String("local")) {
            QVERIFY(_fx->writeLocal(QStringLiteral("d03/new.txt")));
            QVERIFY(_fx->removeLocal(QStringLiteral("d20/f.txt")));
            QVERIFY(_fx->writeLocal(QStringLiteral("d58/new.txt")));
        } else if (change == QLatin1String("server")) {
            QVERIFY(_fx->putRemote(QStringLiteral("d01/f.txt"), "changed on the server"));
            QVERIFY(_fx->putRemote(QStringLiteral("d59/s.txt")));
        } else if (change == QLatin1String("excluded")) {
            // The question mark stands for one character and the trailing slash limits the pattern
            // to folders: d10 to d19 are excluded, d01 is not.
            _fx->excludes().addManualExclude(QStringLiteral("d1?/"));
            QVERIFY(_fx->writeLocal(QStringLiteral("d57/new.txt")));
        } else if (change == QLatin1String("renamed")) {
            QVERIFY(QDir(_fx->localRoot()).rename(QStringLiteral("d02"), QStringLiteral("e02")));
        }

        const auto run = _fx->runDiscovery();
        verifyCompleted(run);
        if (change == QLatin1String("renamed")) {
            // The file inside is matched with its journal row under the old name: nothing new to upload.
            const auto item = run.item(QStringLiteral("d02"));
            QVERIFY(item);
            QCOMPARE(item->_renameTarget, QStringLiteral("e02"));
        }
        QCOMPARE(run.tuples(), expected);
        // Every name is reported exactly once, the unchanged ones too.
        const auto reported = paths(run.items);
        QCOMPARE(QSet<QString>(reported.cbegin(), reported.cend()).size(), reported.size());
        if (change == QLatin1String("unchanged")) {
            // Sixty folders with one file each, 120 rows in all. An entry lost by a listing ahead
            // would leave no other trace when nothing changed.
            QCOMPARE(run.tuples(true).size(), 2 * folders);
        }
    }

    // A folder's journal records are read along with its local listing; its merge takes them while nothing was
    // written to the journal since, and reads the folder's records anew when something was.
    void testJournalRecordsReadWithTheListing_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QStringList>("recorded");
        // All rows write after the listing was made and before it is merged, which is the time in
        // which the records read along with it can go out of date.
        QTest::newRow("nothing written") << u"nothing"_s << QStringList { u"a.txt"_s, u"b.txt"_s };
        QTest::newRow("a record removed") << u"remove"_s << QStringList { u"b.txt"_s };
        QTest::newRow("a record added") << u"add"_s << QStringList { u"a.txt"_s, u"b.txt"_s, u"c.txt"_s };
        QTest::newRow("a record of another folder added") << u"elsewhere"_s << QStringList { u"a.txt"_s, u"b.txt"_s };
    }

    void testJournalRecordsReadWithTheListing()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QStringList, recorded);
        QVERIFY(_fx->mkBothDirs(u"f"_s));
        QVERIFY(_fx->writeBoth(u"f/a.txt"_s));
        QVERIFY(_fx->writeBoth(u"f/b.txt"_s));
        QCOMPARE(_fx->recordSyncedState(), QString());

        DiscoveryPhase phase;
        DiscoverySettings settings;
        settings.account = _fx->account();
        settings.journal = &_fx->journal();
        settings.localRoot = _fx->localRoot();
        settings.options = _fx->options();
        phase.setSettings(settings);
        // Without case clash records the phase can merge the sides in the order of their names,
        // and in that case it reads the journal together with the folder. Otherwise it works with
        // a table of names and the listing brings no records.
        phase.setNoCaseClashRecordsInJournal(true);
        QVERIFY(phase.mergesInNameOrder());
        // The listing now belongs to the caller, who has to delete it, hence the unique_ptr.
        std::unique_ptr<LocalDirectoryListing> listing(phase.takeLocalListing(u"f"_s));
        // It may be finished before the spy exists, and its signal would then be waited for in
        // vain, so the state is asked first.
        if (!listing->isDone()) {
            QSignalSpy done(listing.get(), &LocalDirectoryListing::done);
            QVERIFY(done.wait(10000));
        }
        QCOMPARE(listing->state(), LocalDirectoryListing::State::Listed);

        // A valid record to start from: the two cases that add one change its path and write it
        // back.
        SyncJournalFileRecord record;
        QVERIFY(_fx->journal().getFileRecord(QByteArray("f/b.txt"), &record));
        QVERIFY(record.isValid());
        if (meanwhile == u"remove") {
            QVERIFY(_fx->journal().deleteFileRecord(u"f/a.txt"_s));
        } else if (meanwhile == u"add") {
            record._path = "f/c.txt";
            QVERIFY(_fx->journal().setFileRecord(record));
        } else if (meanwhile == u"elsewhere") {
            // The top folder, not f. The records of f are still right, but the check below covers
            // the journal as a whole, so they are read anew, at the cost of one query and with the
            // same result.
            record._path = "c.txt";
            QVERIFY(_fx->journal().setFileRecord(record));
        }

        FolderListings listings;
        listings.local = listing->takeEntries();
        listings.journalRecords = listing->takeJournalRecords();
        QVERIFY(listings.journalRecords);
        // The records count as current only if nothing at all was written since. The merge takes
        // them in that case and goes back to the journal in the other three.
        QCOMPARE(_fx->journal().isCurrent(*listings.journalRecords), meanwhile == u"nothing");
        // The server's side is left empty. The test is about the journal's part of the merge and
        // looks at nothing else.
        DiscoveryMerge merge(&phase, u"f"_s, PinState::AlwaysLocal, std::move(listings));
        QStringList names;
        const auto failure = merge.run(
            [&names](const QString &name, NameEntries &entries, const MergedEntriesTable *) {
                // Tells which names came with a record. After "remove" the file a.txt is still on
                // the disk and passes through here, but without one; after "add" c.txt comes from
                // the journal alone.
                if (entries.dbEntry().isValid()) {
                    names.append(name);
                }
            },
            [](const RemoteInfo &) {});
        QVERIFY(!failure);
        QCOMPARE(names, recorded);
    }

    // Listings ahead, and the reads of their journal records, may still run when the phase goes, and the journal may
    // go right after it: they read neither then.
    void testListingsAheadEndWithThePhase()
    {
        QStringList folders;
        for (int i = 0; i < 40; ++i) {
            folders.append(QStringLiteral("f%1").arg(i));
            QVERIFY(_fx->mkBothDirs(folders.last()));
            QVERIFY(_fx->writeBoth(folders.last() + QStringLiteral("/x.txt")));
        }
        QCOMPARE(_fx->recordSyncedState(), QString());
        // the fixture's connection holds the journal's lock: it lets go so that a journal of the phase's own can
        // open the file
        _fx->journal().close();
        // a phase listing the folders ahead, with a journal of its own on the fixture's file
        const auto listingAhead = [this, &folders](SyncJournalDb *journal) {
            auto phase = std::make_unique<DiscoveryPhase>();
            DiscoverySettings settings;
            settings.account = _fx->account();
            settings.journal = journal;
            settings.localRoot = _fx->localRoot();
            settings.options = _fx->options();
            phase->setSettings(settings);
            phase->setNoCaseClashRecordsInJournal(true);
            phase->listAhead(folders);
            return phase;
        };
        auto journal = std::make_unique<SyncJournalDb>(_fx->journal().databaseFilePath());
        auto phase = listingAhead(journal.get());
        // The order matters: first the phase, then the journal it used. Tasks left in the pool may
        // outlive both and must not touch either.
        phase.reset();
        journal.reset();
        // Waits for the leftover tasks here, so that one that still used the phase or the journal
        // would do so within this test and not in a later one.
        QThreadPool::globalInstance()->waitForDone();

        // A phase whose run ended reads the journal no more: the journal may go first. Its listings end, those made
        // after the end without records.
        journal = std::make_unique<SyncJournalDb>(_fx->journal().databaseFilePath());
        phase = listingAhead(journal.get());
        // After this call the phase makes no more use of the journal, which may then be deleted
        // first. Without it the journal has to stay until the phase is gone.
        phase->endJournalReads();
        journal.reset();
        QVERIFY(QDir(_fx->localRoot()).mkdir(u"late"_s));
        // The first and the last folder were asked for before the end of the reads, "late" after
        // it. All three must still be listed from the disk.
        for (const auto &folder : { folders.constFirst(), folders.constLast(), u"late"_s }) {
            std::unique_ptr<LocalDirectoryListing> ended(phase->takeLocalListing(folder));
            if (!ended->isDone()) {
                QSignalSpy done(ended.get(), &LocalDirectoryListing::done);
                QVERIFY(done.wait(10000));
            }
            QCOMPARE(ended->state(), LocalDirectoryListing::State::Listed);
            if (folder == u"late") {
                // Only for "late" is the absence of records certain. The others may have read
                // theirs before the end came, so nothing is said about them.
                QVERIFY(!ended->takeJournalRecords());
            }
        }
        phase.reset();
        QThreadPool::globalInstance()->waitForDone();

        // A listing ahead that is not taken by its folder's job is dropped: the others stay usable.
        DiscoveryPhase other;
        DiscoverySettings otherSettings;
        otherSettings.account = _fx->account();
        otherSettings.journal = &_fx->journal();
        otherSettings.localRoot = _fx->localRoot();
        otherSettings.options = _fx->options();
        other.setSettings(otherSettings);
        other.listAhead(folders);
        // One from the middle of the queue. Those before it are not taken by anyone, and that must
        // not keep this one from being finished.
        std::unique_ptr<LocalDirectoryListing> listing(other.takeLocalListing(u"f5"_s));
        if (!listing->isDone()) {
            QSignalSpy done(listing.get(), &LocalDirectoryListing::done);
            QVERIFY(done.wait(10000));
        }
        QCOMPARE(listing->state(), LocalDirectoryListing::State::Listed);
        const auto entries = listing->takeEntries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().name, u"x.txt"_s);
        // a phase that merges through a table of names reads no journal records with its listings
        QVERIFY(!listing->takeJournalRecords());
        other.dropListingsAhead();
        QThreadPool::globalInstance()->waitForDone();
    }

    // A large folder's journal records wait for their turn packed; each must come back exactly as the journal
    // gave it, the fields that are nearly always empty included, and null strings apart from empty ones.
    void testPackedRecordsGiveBackTheirRecords_data()
    {
        QTest::addColumn<SyncJournalFileRecord>("record");
        SyncJournalFileRecord file;
        file._path = "Photos/2024/IMG_0001.jpg";
        file._inode = 1234567;
        file._modtime = 1700000000;
        file._type = ROdidEnums::ItemTypeFile;
        file._etag = "5f3c1a";
        file._fileId = "00000042ocabcd";
        file._fileSize = 4096;
        file._remotePerm = RemotePermissions::fromDbValue("WDNVR");
        file._checksumHeader = "SHA1:2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";
        file._isShared = true;
        file._sharedByMe = true;
        file._lastShareStateFetchedTimestamp = 1700000100;
        file._localSeenAt = 1700000050;
        QTest::newRow("a file") << file;

        SyncJournalFileRecord folder;
        folder._path = "Photos";
        folder._type = ROdidEnums::ItemTypeDirectory;
        // Empty but not null. A QByteArray compares equal in both cases, so the difference has to
        // be checked separately.
        folder._etag = "";
        folder._ignoredChildrenRemote = true;
        folder._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QTest::newRow("a folder, an empty ETag that is not null, no file id") << folder;

        auto virtualFile = file;
        // Letters of two and three bytes in UTF-8, so that a length counted in characters where
        // bytes are meant would cut the path.
        virtualFile._path = "Fotos/Übersicht – 日本.txt";
        virtualFile._type = ROdidEnums::ItemTypeVirtualFile;
        virtualFile._checksumHeader = "";
        QTest::newRow("a placeholder with a name beyond ASCII") << virtualFile;

        auto locked = file;
        locked._lockstate._locked = true;
        locked._lockstate._lockOwnerDisplayName = u"Alice"_s;
        locked._lockstate._lockOwnerId = u"alice"_s;
        locked._lockstate._lockOwnerType = 1;
        locked._lockstate._lockOwnerEditor = u"office"_s;
        locked._lockstate._lockTime = 1700000200;
        locked._lockstate._lockTimeout = 1800;
        locked._lockstate._lockToken = u"opaque"_s;
        QTest::newRow("a locked file") << locked;

        auto emptyLockOwner = file;
        // The lock fields are empty in nearly every record. This one differs from the default by
        // an empty text in place of a null one, and even that may not be lost.
        emptyLockOwner._lockstate._lockOwnerDisplayName = u""_s;
        QTest::newRow("an empty lock owner that is not null") << emptyLockOwner;

        auto livePhoto = file;
        livePhoto._isLivePhoto = true;
        livePhoto._livePhotoFile = u"IMG_0001.mov"_s;
        QTest::newRow("a live photo") << livePhoto;

        auto encrypted = file;
        encrypted._e2eMangledName = "Sync/8a7b6c5d";
        QTest::newRow("an encrypted name") << encrypted;

        auto quota = folder;
        quota._folderQuota = { 100, 2000 };
        QTest::newRow("a folder quota") << quota;

        // A record that was never filled, with null strings throughout. Packing must not turn it
        // into a valid one.
        QTest::newRow("an invalid record") << SyncJournalFileRecord();
    }

    void testPackedRecordsGiveBackTheirRecords()
    {
        QFETCH(SyncJournalFileRecord, record);
        // Compares field by field in addition to the record's own comparison, and tells null from
        // empty strings, which operator== does not. A field added to the record should be added
        // here too, or its loss in packing would not be noticed.
        const auto sameRecord = [](const SyncJournalFileRecord &a, const SyncJournalFileRecord &b) {
            const auto sameBytes
                = [](const QByteArray &x, const QByteArray &y) { return x == y && x.isNull() == y.isNull(); };
            const auto sameText = [](const QString &x, const QString &y) { return x == y && x.isNull() == y.isNull(); };
            const auto &l = a._lockstate;
            const auto &r = b._lockstate;
            return a == b && a._localSeenAt == b._localSeenAt && sameBytes(a._path, b._path)
                && sameBytes(a._etag, b._etag) && sameBytes(a._fileId, b._fileId)
                && sameBytes(a._checksumHeader, b._checksumHeader) && sameBytes(a._e2eMangledName, b._e2eMangledName)
                && a._e2eEncryptionStatus == b._e2eEncryptionStatus && l._locked == r._locked
                && sameText(l._lockOwnerDisplayName, r._lockOwnerDisplayName)
                && sameText(l._lockOwnerId, r._lockOwnerId) && l._lockOwnerType == r._lockOwnerType
                && sameText(l._lockOwnerEditor, r._lockOwnerEditor) && l._lockTime == r._lockTime
                && l._lockTimeout == r._lockTimeout && sameText(l._lockToken, r._lockToken)
                && a._isShared == b._isShared && a._lastShareStateFetchedTimestamp == b._lastShareStateFetchedTimestamp
                && a._sharedByMe == b._sharedByMe && a._isLivePhoto == b._isLivePhoto
                && sameText(a._livePhotoFile, b._livePhotoFile) && a._folderQuota.bytesUsed == b._folderQuota.bytesUsed
                && a._folderQuota.bytesAvailable == b._folderQuota.bytesAvailable;
        };

        PackedJournalRecord packed(record);
        QVERIFY(sameRecord(packed.unpack(), record));
        // Path and type can be read without unpacking, and they have to agree with the record.
        QCOMPARE(packed.path().toByteArray(), record._path);
        QCOMPARE(packed.type(), record._type);

        // The pin state of a placeholder folder changes a record's type while it waits: only the type.
        const auto copy = packed;
        packed.setType(ROdidEnums::ItemTypeVirtualFileDownload);
        auto expected = record;
        expected._type = ROdidEnums::ItemTypeVirtualFileDownload;
        QVERIFY(sameRecord(packed.unpack(), expected));
        QVERIFY(sameRecord(copy.unpack(), record));
    }

    void testPackedServerEntriesGiveBackTheirEntries_data()
    {
        QTest::addColumn<RemoteInfo>("entry");
        RemoteInfo file;
        file.name = u"IMG_0001.jpg"_s;
        file.etag = "5f3c1a";
        file.fileId = "00000042ocabcd";
        file.checksumHeader = "SHA1:2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";
        file.remotePerm = RemotePermissions::fromDbValue("WDNVR");
        file.modtime = 1700000000;
        file.size = 4096;
        file.sharedByMe = true;
        QTest::newRow("a file") << file;

        RemoteInfo folder;
        folder.name = u"Photos"_s;
        folder.etag = "";
        folder.isDirectory = true;
        folder.isE2eEncrypted = true;
        folder.discoveryFlag = true;
        // More than 32 bits can hold, which end at 4294967295: a narrower field would come back
        // with another number.
        folder.folderSize = 123456789012;
        QTest::newRow("a folder, an empty ETag that is not null, no file id") << folder;

        auto beyondBmp = file;
        // The last two characters take two UTF-16 units each, so the number of units and the
        // number of characters differ.
        beyondBmp.name = u"Übersicht – 日本 \U0001F600\U00010400.txt"_s;
        beyondBmp.checksumHeader = "";
        // A negative size must come back as it is and not as a huge positive number.
        beyondBmp.size = -1;
        QTest::newRow("a name beyond the basic plane, an empty checksum") << beyondBmp;

        auto emptyName = file;
        emptyName.name = u""_s;
        QTest::newRow("an empty name, which is valid") << emptyName;

        auto notUtf8 = RemoteInfo();
        notUtf8.name = u"bad\uFFFDname"_s;
        notUtf8.nameIsNotUtf8 = true;
        QTest::newRow("a name that was not UTF-8") << notUtf8;

        auto lineBreak = notUtf8;
        lineBreak.nameIsNotUtf8 = false;
        lineBreak.nameHoldsLineBreak = true;
        lineBreak.name = u"two\nlines"_s;
        QTest::newRow("a name with a line break") << lineBreak;

        auto noOneEntry = notUtf8;
        noOneEntry.nameIsNotUtf8 = false;
        noOneEntry.nameIsNotOneEntry = true;
        noOneEntry.name = u"a/b"_s;
        noOneEntry.isDirectory = true;
        QTest::newRow("a name of no one entry") << noOneEntry;

        auto tooLong = RemoteInfo();
        tooLong.name = u"refused.txt"_s;
        tooLong.fieldTooLong = true;
        QTest::newRow("an entry with a field beyond its bound") << tooLong;

        auto locked = file;
        locked.setLockStatus(SyncFileItemEnums::LockStatus::LockedItem);
        locked.setLockOwnerDisplayName(u"Alice"_s);
        locked.setLockOwnerId(u"alice"_s);
        locked.setLockOwnerType(SyncFileItemEnums::LockOwnerType::AppLock);
        locked.setLockOwnerEditor(u"office"_s);
        locked.setLockTime(1700000200);
        locked.setLockTimeout(1800);
        locked.setLockToken(u"opaque"_s);
        QTest::newRow("a locked file") << locked;

        auto direct = file;
        direct.setDirectDownloadUrl(u"https://cdn.example/x"_s);
        // An empty text that is not null, in one of the fields that are packed only when they are
        // in use. Deciding that by isEmpty() would lose it.
        direct.setDirectDownloadCookies(u""_s);
        QTest::newRow("a direct download, an empty cookie that is not null") << direct;

        auto livePhoto = file;
        livePhoto.setIsLivePhoto(true);
        livePhoto.setLivePhotoFile(u"IMG_0001.mov"_s);
        livePhoto.setE2eMangledName(u"Sync/8a7b6c5d"_s);
        livePhoto.setFolderQuota({ 100, 2000 });
        QTest::newRow("a live photo, an encrypted name, a quota") << livePhoto;

        // The default entry, which is not valid. The empty name above is valid, so the two are
        // told apart by null and not by length.
        QTest::newRow("no entry") << RemoteInfo();
    }

    void testPackedServerEntriesGiveBackTheirEntries()
    {
        QFETCH(RemoteInfo, entry);
        const auto sameBytes = [](const QByteArray &x, const QByteArray &y) { return x == y && x.isNull() == y.isNull(); };
        const auto sameText = [](const QString &x, const QString &y) { return x == y && x.isNull() == y.isNull(); };
        // Covers the plain fields and those behind accessors, and keeps null apart from empty. New
        // fields of the entry belong here as well.
        const auto sameEntry = [&](const RemoteInfo &a, const RemoteInfo &b) {
            return sameText(a.name, b.name) && sameBytes(a.etag, b.etag) && sameBytes(a.fileId, b.fileId)
                && sameBytes(a.checksumHeader, b.checksumHeader) && a.remotePerm == b.remotePerm
                && a.modtime == b.modtime && a.size == b.size && a.folderSize == b.folderSize
                && a.isDirectory == b.isDirectory && a.isE2eEncrypted == b.isE2eEncrypted
                && a.discoveryFlag == b.discoveryFlag && a.sharedByMe == b.sharedByMe
                && a.nameIsNotUtf8 == b.nameIsNotUtf8 && a.nameHoldsLineBreak == b.nameHoldsLineBreak
                && a.nameIsNotOneEntry == b.nameIsNotOneEntry && a.fieldTooLong == b.fieldTooLong
                && sameText(a.e2eMangledName(), b.e2eMangledName())
                && sameText(a.directDownloadUrl(), b.directDownloadUrl())
                && sameText(a.directDownloadCookies(), b.directDownloadCookies()) && a.lockStatus() == b.lockStatus()
                && sameText(a.lockOwnerDisplayName(), b.lockOwnerDisplayName())
                && sameText(a.lockOwnerId(), b.lockOwnerId()) && a.lockOwnerType() == b.lockOwnerType()
                && sameText(a.lockOwnerEditor(), b.lockOwnerEditor()) && a.lockTime() == b.lockTime()
                && a.lockTimeout() == b.lockTimeout() && sameText(a.lockToken(), b.lockToken())
                && a.isLivePhoto() == b.isLivePhoto() && sameText(a.livePhotoFile(), b.livePhotoFile())
                && a.folderQuota().bytesUsed == b.folderQuota().bytesUsed
                && a.folderQuota().bytesAvailable == b.folderQuota().bytesAvailable;
        };

        const PackedRemoteInfo packed(entry);
        QVERIFY(sameEntry(packed.unpack(), entry));
        // what the merge reads of an entry before its turn
        QCOMPARE(packed.isValid(), entry.isValid());
        QCOMPARE(packed.name().toString(), entry.name);
        QCOMPARE(packed.isDirectory(), entry.isDirectory);
        QCOMPARE(packed.nameIsNotOneEntry(), entry.nameIsNotOneEntry);
        // the merge orders packed names as it orders strings
        for (const auto &other : { u"IMG_0001.jpg"_s, u"Übersicht – 日本 \uFFFD.txt"_s, u"a"_s, QString() }) {
            QCOMPARE(packed.name() < QStringView(other), entry.name < other);
        }
        const auto copy = packed;
        QVERIFY(sameEntry(copy.unpack(), entry));

        // and as the spill of a large folder keeps it: through the file, rare fields and all (a listing spills named
        // entries only: a name that went through the file comes back empty, never null)
        if (!entry.isValid()) {
            return;
        }
        SpilledServerEntries spilled;
        // With room for a single entry the second one forces the spill into its file.
        spilled.entries = QSharedPointer<NameSortedSpill>::create(1);
        QVERIFY(spilled.add(entry));
        QVERIFY(spilled.add(entry));
        QVERIFY(spilled.entries->spilled());
        const auto texts = { entry.lockOwnerDisplayName(), entry.directDownloadUrl(), entry.livePhotoFile() };
        // The length of three texts in bytes, two for each UTF-16 unit: the owner "Alice" alone
        // makes ten. The file has to be larger than that, which shows that the rare fields were
        // written to it and not kept in memory.
        const qint64 textBytes = std::accumulate(texts.begin(), texts.end(), qint64(0),
            [](qint64 sum, const QString &text) { return sum + text.size() * qint64(sizeof(QChar)); });
        QVERIFY(spilled.entries->fileBytes() > textBytes);
        // Ends the writing and puts the entries in order. Reading starts only after it.
        QVERIFY(spilled.entries->finish());
        // Both entries have the same name, and the spill gives back both. It does not drop
        // duplicates, so finding them is up to whoever reads it.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(!spilled.entries->atEnd());
            RemoteInfo back;
            QVERIFY(spilled.current(&back));
            QVERIFY(sameEntry(back, entry));
            spilled.entries->advance();
        }
        // A read error also ends the loop of a reader, so being at the end proves nothing unless
        // failed() is asked as well.
        QVERIFY(spilled.entries->atEnd() && !spilled.entries->failed());
    }

    // A local entry comes back from a spill's record with every field as it went in.
    void testSpilledLocalEntriesKeepEveryField()
    {
        LocalInfo all;
        all.name = u"Übersicht.txt"_s;
        // Values at the edges: a time before 1970 that needs more than 32 bits, a size of one
        // tebibyte and an inode with all 64 bits set, which a signed number would turn into -1.
        all.modtime = -12345678901;
        all.size = 1LL << 40;
        all.inode = ~quint64(0);
        all.type = ROdidEnums::ItemTypeVirtualFileDownload;
        all.isDirectory = all.isHidden = all.isVirtualFile = all.isSymLink = all.isMetadataMissing
            = all.hasInvalidPermissions = all.isLocked = true;
        const auto fields = [](const LocalInfo &info) {
            return QStringList { info.name, QString::number(info.modtime), QString::number(info.size),
                QString::number(info.inode), QString::number(int(info.type)),
                QString::number(int(info.isDirectory) | int(info.isHidden) << 1 | int(info.isVirtualFile) << 2
                    | int(info.isSymLink) << 3 | int(info.isMetadataMissing) << 4 | int(info.hasInvalidPermissions) << 5
                    | int(info.isLocked) << 6) };
        };
        // The second entry has every flag unset, so a reader that simply set them all would not
        // pass.
        for (const auto &entry : { all, LocalInfo { u"a"_s, 1, 2, 3, ROdidEnums::ItemTypeFile } }) {
            LocalInfo back;
            QVERIFY(LocalInfo::fromRecord(entry.name, entry.toRecord(), &back));
            QCOMPARE(fields(back), fields(entry));
        }
        LocalInfo back;
        // A record that is one byte short is refused, rather than being read beyond its end or
        // filled up with zeros.
        QVERIFY(!LocalInfo::fromRecord(u"a"_s, all.toRecord().chopped(1), &back));
    }

    // --- the phase --------------------------------------------------------------------------------------------

    void testAdjustRenamedPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("expected");

        // The server renamed "a" to "x" and "a/b" to "y". The nearest renamed folder above the
        // path counts, so "a/b/c" becomes "y/c" and not "x/b/c".
        QTest::newRow("down, deepest parent") << "a/b/c" << int(SyncFileItem::Down) << "y/c";
        QTest::newRow("down, parent") << "a/c" << int(SyncFileItem::Down) << "x/c";
        // The function moves paths along with the folders above them. A renamed path itself has
        // none here and stays as it is.
        QTest::newRow("down, the renamed path itself") << "a" << int(SyncFileItem::Down) << "a";
        // "a" is the beginning of "ab" but not a folder above it. The comparison has to end at a
        // slash.
        QTest::newRow("down, name prefix only") << "ab/c" << int(SyncFileItem::Down) << "ab/c";
        // Upwards the local renames apply, and there only "a" was renamed, to "l". An item without
        // a direction is treated in the same way.
        QTest::newRow("up") << "a/b/c" << int(SyncFileItem::Up) << "l/b/c";
        QTest::newRow("none") << "a/b/c" << int(SyncFileItem::None) << "l/b/c";
    }

    void testAdjustRenamedPath()
    {
        QFETCH(QString, path);
        QFETCH(int, direction);
        QFETCH(QString, expected);
        DiscoveryPhase phase;
        phase.moves().noteServerRename(QStringLiteral("a"), QStringLiteral("x"));
        phase.moves().noteServerRename(QStringLiteral("a/b"), QStringLiteral("y"));
        phase.moves().noteLocalRename(QStringLiteral("a"), QStringLiteral("l"));
        QCOMPARE(phase.adjustRenamedPath(path, SyncFileItem::Direction(direction)), expected);
        // Asks for the exact path of a rename. What merely lies below a renamed folder is not
        // renamed itself.
        QVERIFY(phase.isRenamed(QStringLiteral("a/b")));
        QVERIFY(!phase.isRenamed(QStringLiteral("a/b/c")));
    }

    // A move found after its source's removal: the removal ends whatever became of it meanwhile, and the run goes on.
    // An instruction no removal turns into asks for another run rather than failing this one.
    void testFindAndCancelDeletedJob_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("restoration");
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("anotherSync");

        using namespace ROdidEnums;
        QTest::newRow("removal") << int(RODID_INSTRUCTION_REMOVE) << int(ItemTypeFile) << false
                                 << int(RODID_INSTRUCTION_NONE) << false;
        // The one case in the table that keeps its instruction: the placeholder goes on being
        // ignored, while its removal is still taken back.
        QTest::newRow("ignored virtual file keeps its instruction")
            << int(RODID_INSTRUCTION_IGNORE) << int(ItemTypeVirtualFile) << false << int(RODID_INSTRUCTION_IGNORE)
            << false;
        QTest::newRow("ignored file") << int(RODID_INSTRUCTION_IGNORE) << int(ItemTypeFile) << false
                                      << int(RODID_INSTRUCTION_NONE) << false;
        // A placeholder that was to be made anew. Its instruction NEW comes from the removal,
        // unlike that of the plain new file below, and is dropped without another run.
        QTest::newRow("recreated virtual file")
            << int(RODID_INSTRUCTION_NEW) << int(ItemTypeVirtualFile) << false << int(RODID_INSTRUCTION_NONE) << false;
        QTest::newRow("restoration") << int(RODID_INSTRUCTION_NEW) << int(ItemTypeFile) << true
                                     << int(RODID_INSTRUCTION_NONE) << false;
        // a folder kept by its own walk for what it holds that the sync leaves alone
        QTest::newRow("kept folder") << int(RODID_INSTRUCTION_NONE) << int(ItemTypeDirectory) << false
                                     << int(RODID_INSTRUCTION_NONE) << false;
        // Nothing about a removal leads to a plain NEW or SYNC. The item is dropped all the same,
        // and a further run is asked for to look at the name again.
        QTest::newRow("new file") << int(RODID_INSTRUCTION_NEW) << int(ItemTypeFile) << false
                                  << int(RODID_INSTRUCTION_NONE) << true;
        QTest::newRow("sync") << int(RODID_INSTRUCTION_SYNC) << int(ItemTypeFile) << false
                              << int(RODID_INSTRUCTION_NONE) << true;
    }

    void testFindAndCancelDeletedJob()
    {
        QFETCH(int, instruction);
        QFETCH(int, type);
        QFETCH(bool, restoration);
        QFETCH(int, after);
        QFETCH(bool, anotherSync);
        DiscoveryPhase phase;
        auto item = SyncFileItemPtr::create();
        item->_path = QStringLiteral("gone");
        item->_instruction = ROdidEnums::SyncInstructions(instruction);
        item->_type = ROdidEnums::ItemType(type);
        item->_isRestoration = restoration;
        item->_etag = "etag-1";
        phase.moves().noteRemoval(item->_path, item);
        QSignalSpy fatalSpy(&phase, &DiscoveryPhase::fatalError);
        QSignalSpy guiSpy(&phase, &DiscoveryPhase::addErrorToGui);

        // Returns whether a removal was found and the ETag of the removed item, which the caller
        // can compare with the file at the new place.
        const auto [found, etag] = phase.findAndCancelDeletedJob(QStringLiteral("gone"));
        QVERIFY(found);
        QCOMPARE(etag, QByteArray("etag-1"));
        QCOMPARE(int(item->_instruction), after);
        QVERIFY(phase.moves().removalPaths().isEmpty());
        QCOMPARE(fatalSpy.size(), 0);
        QCOMPARE(guiSpy.size(), 0);
        QCOMPARE(phase.outcome().anotherSyncNeeded(), anotherSync);
        // The removal was taken out of the list, so it can serve as the source of one move and not
        // of a second.
        QVERIFY(!phase.findAndCancelDeletedJob(QStringLiteral("gone")).first);
    }

    // The walk of a removed folder has run when its move is found: what it decided below the folder is taken back
    // with the removal (the folder's new place decides on those names), and nothing else is.
    void testFindAndCancelTakesBackWhatTheFolderWalkDecided()
    {
        DiscoveryPhase phase;
        const auto makeItem = [&phase](const QString &path, ROdidEnums::SyncInstructions instruction) {
            auto item = SyncFileItemPtr::create();
            item->_path = path;
            item->_initialPath = path;
            item->_instruction = instruction;
            item->_direction = SyncFileItem::Down;
            // Only removals are entered here. Transfers below a removed folder are kept in a list
            // of their own, and the test adds them where it needs them.
            if (instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE) {
                phase.moves().noteRemoval(path, item);
            }
            return item;
        };
        const auto folder = makeItem(QStringLiteral("gone"), ROdidEnums::RODID_INSTRUCTION_REMOVE);
        folder->_type = ROdidEnums::ItemTypeDirectory;
        const auto removedBelow = makeItem(QStringLiteral("gone/old.txt"), ROdidEnums::RODID_INSTRUCTION_REMOVE);
        const auto downloadBelow = makeItem(QStringLiteral("gone/changed.txt"), ROdidEnums::RODID_INSTRUCTION_SYNC);
        phase.moves().noteTransferBelowRemovedFolder(downloadBelow);
        // names that only begin like the folder
        const auto sibling = makeItem(QStringLiteral("gone2/x.txt"), ROdidEnums::RODID_INSTRUCTION_REMOVE);
        const auto siblingDownload = makeItem(QStringLiteral("gone2/y.txt"), ROdidEnums::RODID_INSTRUCTION_NEW);
        phase.moves().noteTransferBelowRemovedFolder(siblingDownload);
        // A walk that was put off until the rest of the tree is known. It must not run any more
        // once its folder turns out to have moved.
        auto *heldBack = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, 0, &phase);
        phase.queueDeletedDirectoryJob(QStringLiteral("gone/sub"), heldBack);
        // Becomes null when the job is deleted, which makes the deletion visible without touching
        // the freed object.
        QPointer<ProcessDirectoryJob> heldBackGuard(heldBack);

        QVERIFY(phase.findAndCancelDeletedJob(QStringLiteral("gone")).first);
        QCOMPARE(folder->_instruction, ROdidEnums::RODID_INSTRUCTION_NONE);
        QCOMPARE(removedBelow->_instruction, ROdidEnums::RODID_INSTRUCTION_NONE);
        QCOMPARE(downloadBelow->_instruction, ROdidEnums::RODID_INSTRUCTION_NONE);
        QVERIFY(heldBackGuard.isNull());
        // The removals of the folder and of old.txt are gone from the list, and the one in the
        // neighbouring folder is what is left.
        QCOMPARE(phase.moves().removalPaths(), QStringList { QStringLiteral("gone2/x.txt") });
        QCOMPARE(sibling->_instruction, ROdidEnums::RODID_INSTRUCTION_REMOVE);
        QCOMPARE(siblingDownload->_instruction, ROdidEnums::RODID_INSTRUCTION_NEW);
        QVERIFY(phase.moves().heldBackFolders().isEmpty());
    }

    void testFindAndCancelHeldBackDirectory()
    {
        DiscoveryPhase phase;
        DiscoverySettings settings;
        settings.localRoot = _fx->localRoot();
        settings.journal = &_fx->journal();
        phase.setSettings(settings);
        auto *root = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, 0, &phase);
        auto dirItem = SyncFileItemPtr::create();
        dirItem->_path = QStringLiteral("d");
        // The two items of this test differ in their ETag, "held-back" here and "recorded" in the
        // copy below, so that the result tells which of them was used.
        dirItem->_etag = "held-back";
        dirItem->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
        ProcessDirectoryJob::PathTuple tuple;
        tuple._journalPath = tuple._targetPath = tuple._localPath = tuple._serverPath = QStringLiteral("d");
        // Created as a child of root, which would normally delete it along with itself.
        auto *job = new ProcessDirectoryJob(
            tuple, dirItem, ProcessDirectoryJob::ParentDontExist, ProcessDirectoryJob::ParentDontExist, 0, root);
        QPointer<ProcessDirectoryJob> guard(job);
        phase.queueDeletedDirectoryJob(QStringLiteral("d"), job);
        // A separate item with the same path, so a change to it does not show in dirItem.
        auto deleted = SyncFileItemPtr::create(*dirItem);
        deleted->_etag = "recorded";
        phase.moves().noteRemoval(QStringLiteral("d"), deleted);
        // The held-back job outlives the job that found it.
        delete root;
        // Root is gone and the job is still there: putting it into the queue has taken it away
        // from its parent.
        QVERIFY(guard);

        const auto [found, etag] = phase.findAndCancelDeletedJob(QStringLiteral("d"));
        QVERIFY(found);
        // The ETag of the waiting folder job goes before the one of the recorded removal, though
        // both exist for the path.
        QCOMPARE(etag, QByteArray("held-back"));
        // Cancelling deletes the job at once. It is no longer in the queue either, so that nothing
        // can start it later.
        QVERIFY(!guard);
        QVERIFY(phase.moves().heldBackFolders().isEmpty());
        QCOMPARE(deleted->_instruction, ROdidEnums::RODID_INSTRUCTION_NONE);
    }

    void testRecursiveCheckForDeletedParents_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("expected");

        // A path counts as deleted if it was removed itself or lies below a removed path.
        QTest::newRow("below") << "a/b/c" << true;
        QTest::newRow("itself") << "a/b" << true;
        // A removal inside a folder says nothing about the folder, and names are compared up to a
        // slash: "a/bc" is a neighbour of "a/b".
        QTest::newRow("parent") << "a" << false;
        QTest::newRow("name prefix") << "a/bc" << false;
        QTest::newRow("elsewhere") << "x/a/b" << false;
    }

    void testRecursiveCheckForDeletedParents()
    {
        QFETCH(QString, path);
        QFETCH(bool, expected);
        DiscoveryPhase phase;
        phase.moves().noteRemoval(QStringLiteral("a/b"), SyncFileItemPtr::create());
        QCOMPARE(phase.recursiveCheckForDeletedParents(path), expected);
    }

    void testMarkPermanentDeletionRequests()
    {
        DiscoveryPhase phase;
        // Enters the item as a removal and asks for its permanent deletion. The mark is set
        // afterwards, because an item can still change its instruction between the request and the
        // end of the walk.
        const auto add
            = [&](const QString &path, ROdidEnums::SyncInstructions instruction, SyncFileItem::Direction direction) {
                  auto item = SyncFileItemPtr::create();
                  item->_instruction = instruction;
                  item->_direction = direction;
                  phase.moves().noteRemoval(path, item);
                  phase.moves().requestPermanentDeletion(path);
                  return item;
              };
        const auto removed = add(QStringLiteral("r"), ROdidEnums::RODID_INSTRUCTION_REMOVE, SyncFileItem::Down);
        const auto up = add(QStringLiteral("u"), ROdidEnums::RODID_INSTRUCTION_NONE, SyncFileItem::Up);
        const auto created = add(QStringLiteral("n"), ROdidEnums::RODID_INSTRUCTION_NEW, SyncFileItem::Down);
        // A request for a path without a removal. It is passed over and creates nothing.
        phase.moves().requestPermanentDeletion(QStringLiteral("missing"));

        phase.markPermanentDeletionRequests();
        using Options = SyncFileItem::SynchronizationOptions;
        // Marked are the removal and the item that goes up, whatever its instruction. The new file
        // that comes down is not a deletion any more and keeps the normal option.
        QCOMPARE(removed->_synchronizationOptions, Options::WantsPermanentDeletion);
        QCOMPARE(up->_synchronizationOptions, Options::WantsPermanentDeletion);
        QCOMPARE(created->_synchronizationOptions, Options::NormalSynchronization);
    }

    void testCountingDiscoveredItems()
    {
        DiscoveryPhase phase;
        QSignalSpy finished(&phase, &DiscoveryPhase::finished);
        // The phase counts what passes through itemDiscovered once a run started.
        auto *root = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, 0, &phase);
        DiscoverySettings settings;
        settings.journal = &_fx->journal();
        settings.account = _fx->account();
        settings.localRoot = _fx->localRoot();
        settings.remoteRoot = _fx->remoteRoot();
        phase.setSettings(settings);
        phase.startJob(root);
        // The sync folder is empty, so this run finds nothing to count, and the items emitted by
        // hand below start from untouched flags.
        QVERIFY(finished.wait(20000));
        auto uploadError = SyncFileItemPtr::create();
        uploadError->_instruction = ROdidEnums::RODID_INSTRUCTION_ERROR;
        uploadError->_direction = SyncFileItem::Up;
        // The flags follow the signal and not the walk, so an emitted item is enough. An upload
        // error must set its own flag and leave the one for removals alone.
        Q_EMIT phase.itemDiscovered(uploadError);
        QVERIFY(phase.outcome().hasUploadErrorItems());
        QVERIFY(!phase.outcome().hasDownloadRemovedItems());
        auto removal = SyncFileItemPtr::create();
        removal->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
        removal->_direction = SyncFileItem::Down;
        // Instruction and direction count together: removals that go up to the server do not set
        // this flag, as testRemovedFoldersAreWalkedAfterTheTree shows.
        Q_EMIT phase.itemDiscovered(removal);
        QVERIFY(phase.outcome().hasDownloadRemovedItems());
    }
};

// The tests need an event loop for requests and signals but no display, so a core application is
// enough.
QTEST_GUILESS_MAIN(TestDiscovery)
#include "testdiscovery.moc"
