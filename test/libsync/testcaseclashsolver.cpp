// Ending a case clash by renaming the clashing file on the test server: permission check, name checks,
// the rename itself and its clean-up of journal record and conflict copy.

#include "caseclashconflictsolver.h"
#include "syncjournaldb.h"

#include "davjobtestutils.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace DavJobTest;

namespace {

// The tests compare these texts whole with errorString(), so a changed word in the solver's
// message fails them.
const auto noPermission = QStringLiteral(
    "You don't have the permission to rename this file. Please ask the author of the file to rename it.");
const auto nameTaken = QStringLiteral(
    "Cannot rename file because a file with the same name already exists on the server. Please pick another name.");
// Expected in two cases: when the query for the new name fails and when the MOVE itself fails.
const auto moveFailed = QStringLiteral("Could not rename file. Please make sure you are connected to the server.");

// Builds a multistatus body with a single response. Its href is fixed to Docs/readme.txt at the
// top of the account, so it suits a solver made with the remote path "/". The letters go into the
// XML unescaped.
QByteArray permissionsReply(const QByteArray &permissions)
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:kq=\"http://kq.brelmont.org/ns\">"
           "<d:response><d:href>/remote.php/dav/files/alice/Docs/readme.txt</d:href><d:propstat><d:prop>"
           "<kq:permissions>"
        + permissions
        + "</kq:permissions></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
          "</d:multistatus>";
}

} // namespace

// The server and the account live for the whole class, while the local folder and the journal are
// made anew for each test. init() sets up what a case clash leaves behind: the file on the server,
// a local conflict copy and a journal record. The tests then check which of these three the solver
// changed.
class TestCaseClashSolver : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    AccountPtr _account;
    // The journal's database lies inside this folder. As _journal is declared after _local, it is
    // also destroyed first when the object goes.
    std::unique_ptr<QTemporaryDir> _local;
    std::unique_ptr<SyncJournalDb> _journal;

    // The trailing slash is needed, because target() and conflictCopy() append their relative
    // paths directly.
    QString localRoot() const { return _local->path() + QLatin1Char('/'); }
    QString target() const { return localRoot() + QStringLiteral("Docs/readme.txt"); }
    QString conflictCopy() const
    {
        return localRoot() + QStringLiteral("Docs/readme (case clash from 2024-03-05 102030).txt");
    }

    // QUrl::resolved() replaces what follows the last slash of the base, so this relies on
    // davUrl() ending in one. The argument is read as a URL: a space in a name is given as %20.
    QUrl dav(const QString &rel) const { return _server->davUrl().resolved(QUrl(rel)); }

    // The solver gets the journal as a raw pointer and the fixture keeps it, so a solver must be
    // gone before cleanup() runs. The tests hold theirs in a local variable, which ends in time.
    std::unique_ptr<CaseClashConflictSolver> solver(const QString &remotePath = QStringLiteral("/"))
    {
        return std::make_unique<CaseClashConflictSolver>(
            target(), conflictCopy(), remotePath, localRoot(), _account, _journal.get());
    }

    void checkPermissions(CaseClashConflictSolver &s)
    {
        // The spy exists before the check starts, so a signal sent during the call is counted too.
        QSignalSpy allowed(&s, &CaseClashConflictSolver::allowedToRenameChanged);
        s.checkIfAllowedToRename();
        QTRY_VERIFY_WITH_TIMEOUT(!allowed.isEmpty(), 20000);
        // the space check follows the permission result at once
        QCoreApplication::processEvents();
    }

    // Picks the MOVE requests out of the server's log. An empty list shows that the solver stopped
    // before it tried to change anything on the server.
    QList<QJsonObject> moves()
    {
        QList<QJsonObject> result;
        for (const auto &request : requestsTo(*_server)) {
            if (request.value(QStringLiteral("method")).toString() == QLatin1String("MOVE")) {
                result << request;
            }
        }
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // If this set-up fails, Qt Test runs none of the test functions, so they can use _server
        // and _account without checking them.
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _account = makeAccount(_server->url());
    }

    void init()
    {
        QVERIFY(_server->reset());
        // The folder has to come first: a WebDAV server refuses a PUT into a collection that does
        // not exist.
        QCOMPARE(_server->request("MKCOL", dav(QStringLiteral("Docs"))).status, 201);
        QCOMPARE(_server->request("PUT", dav(QStringLiteral("Docs/readme.txt")), "server").status, 201);

        _local = std::make_unique<QTemporaryDir>();
        // QFile creates no folders, so Docs must be there before the conflict copy can be opened
        // for writing.
        QVERIFY(QDir(localRoot()).mkpath(QStringLiteral("Docs")));
        QFile copy(conflictCopy());
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write("local copy");
        copy.close();
        _journal = std::make_unique<SyncJournalDb>(_local->filePath(QStringLiteral(".sync_journal.db")));
        ConflictRecord record;
        // The record is stored under the full local path, and the tests look it up with the same
        // string. The base path below is relative and differs from Docs/readme.txt only in letter
        // case.
        record._path = target().toUtf8();
        record._baseFileId = "1";
        record._initialBasePath = "Docs/README.txt";
        _journal->setCaseConflictRecord(record);
        // Without this check, a record that was never stored would look like one the solver had
        // cleaned up.
        QVERIFY(_journal->caseConflictRecordByPath(target()).isValid());
    }

    void cleanup()
    {
        // The journal is closed before its folder is removed, since an open database file cannot
        // be deleted on every platform.
        _journal.reset();
        _local.reset();
    }

    // ---- permission and name checks -------------------------------------------------------------------------

    void permissions_data()
    {
        QTest::addColumn<int>("status"); // 0: the server answers itself
        QTest::addColumn<QByteArray>("permissions");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("error");

        QTest::newRow("server's own") << 0 << QByteArray() << true << QString();
        // N and V are both required: "NV" alone is enough, while "RGDVW" lacks N and "RGDNW" lacks
        // V, and the other letters do not make up for that.
        QTest::newRow("rename and move") << 207 << QByteArray("NV") << true << QString();
        QTest::newRow("no rename") << 207 << QByteArray("RGDVW") << false << noPermission;
        QTest::newRow("no move") << 207 << QByteArray("RGDNW") << false << noPermission;
        // A file the server does not know counts as allowed and leaves no error, whereas the 500
        // below refuses and puts its code into the message.
        QTest::newRow("not on the server") << 404 << QByteArray() << true << QString();
        QTest::newRow("query failed") << 500 << QByteArray() << false
                                      << QStringLiteral("Failed to fetch permissions with error 500");
    }

    void permissions()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, permissions);
        QFETCH(bool, allowed);
        QFETCH(QString, error);

        if (status) {
            // Only a 207 carries a body with permissions; the 404 and 500 rows answer with an
            // empty one.
            QVERIFY(_server->addFault(statusRule(QStringLiteral("PROPFIND"), QStringLiteral("readme\\.txt$"), status,
                status == 207 ? permissionsReply(permissions) : QByteArray(), xmlContentType())));
        }
        auto s = solver();
        checkPermissions(*s);
        QCOMPARE(s->allowedToRename(), allowed);
        QCOMPARE(s->errorString(), error);
        // The last match is taken because init() has already sent a PUT to the same path.
        const auto request = requestsTo(*_server, QStringLiteral("readme")).last();
        // The body is searched as text, so the way the namespace is written on the element counts
        // as well as the property's name.
        QVERIFY(request.value(QStringLiteral("body"))
                    .toString()
                    .contains(QLatin1String("<permissions xmlns=\"http://kq.brelmont.org/ns\" />")));
        QVERIFY(request.value(QStringLiteral("body"))
                    .toString()
                    .contains(QLatin1String("<is-mount-root xmlns=\"http://bm.brelmont.org/ns\" />")));
    }

    void spacesInTheNewName_data()
    {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("error");

        QTest::newRow("leading") << QStringLiteral("Docs/ new.txt") << false
                                 << QStringLiteral("Filename contains leading spaces.");
        QTest::newRow("trailing") << QStringLiteral("Docs/new.txt ") << false
                                  << QStringLiteral("Filename contains trailing spaces.");
        QTest::newRow("both") << QStringLiteral(" new.txt ") << false
                              << QStringLiteral("Filename contains leading and trailing spaces.");
        // Only spaces count, not other white space, and only in the last part of the path: "
        // Docs/new.txt" is judged by "new.txt".
        QTest::newRow("tab") << QStringLiteral("Docs/new.txt\t") << true << QString();
        QTest::newRow("space in a folder") << QStringLiteral(" Docs/new.txt") << true << QString();
    }

    void spacesInTheNewName()
    {
        QFETCH(QString, newName);
        QFETCH(bool, allowed);
        QFETCH(QString, error);

        // the rename stops at its first query, so only the name is judged
        QVERIFY(
            _server->addFault(statusRule(QStringLiteral("PROPFIND"), QStringLiteral("new\\.txt"), 503, "", {}, -1)));
        auto s = solver();
        QSignalSpy failed(s.get(), &CaseClashConflictSolver::failed);
        // The new name reaches the solver through this call and not through its constructor, so
        // the rename has to be started, and fail, before the check below can judge the name.
        s->solveConflict(newName);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        checkPermissions(*s);
        QCOMPARE(s->allowedToRename(), allowed);
        // In the allowed rows the text is not compared, since the rename has failed by then and
        // may have left a message of its own.
        if (!error.isEmpty()) {
            QCOMPARE(s->errorString(), error);
        }
    }

    void remotePaths_data()
    {
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("queried");

        QTest::newRow("whole account") << QStringLiteral("/")
                                       << QStringLiteral("/remote.php/dav/files/alice/Docs/readme.txt");
        QTest::newRow("sub folder") << QStringLiteral("/Team/")
                                    << QStringLiteral("/remote.php/dav/files/alice/Team/Docs/readme.txt");
    }

    void remotePaths()
    {
        QFETCH(QString, remotePath);
        QFETCH(QString, queried);

        // No Team folder exists on the server, but a 404 also completes the permission check, and
        // just the queried path matters here.
        auto s = solver(remotePath);
        checkPermissions(*s);
        QCOMPARE(
            requestsTo(*_server, QStringLiteral("readme")).last().value(QStringLiteral("path")).toString(), queried);
    }

    // ---- rename ---------------------------------------------------------------------------------------------

    void renamesOnTheServerAndCleansUp()
    {
        auto s = solver();
        QSignalSpy done(s.get(), &CaseClashConflictSolver::done);
        QSignalSpy failed(s.get(), &CaseClashConflictSolver::failed);
        s->solveConflict(QStringLiteral("Docs/readme (2).txt"));
        // Waiting for the sum ends the wait on either signal, so a failed rename shows up in the
        // next line and not after 20 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(done.size() + failed.size(), 1, 20000);
        QCOMPARE(done.size(), 1);

        const auto move = moves();
        QCOMPARE(move.size(), 1);
        QCOMPARE(move.first().value(QStringLiteral("path")).toString(),
            QStringLiteral("/remote.php/dav/files/alice/Docs/readme.txt"));
        QCOMPARE(header(move.first(), QStringLiteral("Destination")),
            QByteArray("/remote.php/dav/files/alice/Docs/readme%20%282%29.txt"));
        // With "F" the server itself refuses to replace an existing file. That covers a file
        // created between the solver's query and its MOVE, the case of the 412 row in
        // failures_data().
        QCOMPARE(header(move.first(), QStringLiteral("Overwrite")), QByteArray("F"));

        QCOMPARE(_server->request("GET", dav(QStringLiteral("Docs/readme%20(2).txt"))).body, QByteArray("server"));
        QCOMPARE(_server->request("GET", dav(QStringLiteral("Docs/readme.txt"))).status, 404);
        QVERIFY(!QFile::exists(conflictCopy()));
        QVERIFY(!_journal->caseConflictRecordByPath(target()).isValid());
        // Lets pending events run, so that a second done signal would be counted.
        QCoreApplication::processEvents();
        QCOMPARE(done.size(), 1);
    }

    void refusedWhenTheNewNameExists()
    {
        QCOMPARE(_server->request("PUT", dav(QStringLiteral("Docs/taken.txt")), "other").status, 201);
        auto s = solver();
        QSignalSpy error(s.get(), &CaseClashConflictSolver::errorStringChanged);
        QSignalSpy done(s.get(), &CaseClashConflictSolver::done);
        QSignalSpy failed(s.get(), &CaseClashConflictSolver::failed);
        s->solveConflict(QStringLiteral("Docs/taken.txt"));
        // The refusal shows in the error text alone. Neither done nor failed is sent, so waiting
        // for one of them would time out.
        QTRY_COMPARE_WITH_TIMEOUT(error.size(), 1, 20000);
        QCOMPARE(s->errorString(), nameTaken);
        QVERIFY(!s->allowedToRename());
        QCOMPARE(done.size() + failed.size(), 0);
        QVERIFY(moves().isEmpty());
        QCOMPARE(_server->request("GET", dav(QStringLiteral("Docs/taken.txt"))).body, QByteArray("other"));
        QVERIFY(QFile::exists(conflictCopy()));
    }

    // Each row makes one request fail. A moveCount of 0 means the solver stopped at a query; 1
    // means the MOVE went out and the server refused it.
    void failures_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("pathRegex");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("moveCount");

        // a failed existence query of the new name says nothing about whether it is free
        QTest::newRow("new name unknown")
            << QStringLiteral("PROPFIND") << QStringLiteral("new\\.txt$") << 503 << moveFailed << 0;
        // The new name is really free here, so the solver gets as far as asking for the old file.
        // Its absence ends the attempt with failed but without a text.
        QTest::newRow("old file gone") << QStringLiteral("PROPFIND") << QStringLiteral("readme\\.txt$") << 404
                                       << QString() << 0;
        // Same text as for a name found taken by the query, but here failed is sent as well.
        QTest::newRow("appeared meanwhile")
            << QStringLiteral("MOVE") << QStringLiteral("readme\\.txt$") << 412 << nameTaken << 1;
        QTest::newRow("move failed") << QStringLiteral("MOVE") << QStringLiteral("readme\\.txt$") << 503 << moveFailed
                                     << 1;
    }

    void failures()
    {
        QFETCH(QString, method);
        QFETCH(QString, pathRegex);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(int, moveCount);

        QVERIFY(_server->addFault(statusRule(method, pathRegex, status, "")));
        auto s = solver();
        QSignalSpy done(s.get(), &CaseClashConflictSolver::done);
        QSignalSpy failed(s.get(), &CaseClashConflictSolver::failed);
        s->solveConflict(QStringLiteral("Docs/new.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        QCOMPARE(done.size(), 0);
        QCOMPARE(s->errorString(), error);
        QCOMPARE(moves().size(), moveCount);
        // After a failure everything must be as init() left it: the server's file, the local copy
        // and the journal record.
        QCOMPARE(_server->request("GET", dav(QStringLiteral("Docs/readme.txt"))).body, QByteArray("server"));
        QVERIFY(QFile::exists(conflictCopy()));
        QVERIFY(_journal->caseConflictRecordByPath(target()).isValid());
    }
};

// Gives the tests a QCoreApplication without a GUI. The .moc file is included after the class
// because Q_OBJECT stands in a .cpp file.
QTEST_GUILESS_MAIN(TestCaseClashSolver)
#include "testcaseclashsolver.moc"
