// The shell-extensions server against sync folders of the test server: the JSON protocol's helpers, the empty
// reply for everything it cannot serve, custom states from the journal or after a listing of the file's
// directory, thumbnails from the preview endpoint, and clients that take their time.

#include "folder.h"
#include "shellextensionsserver.h"
#include "shellextensionutils.h"
#include "syncjournaldb.h"

#include "socketapitestutils.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <vector>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using SocketApiTest::FolderScene;

namespace {

// Replies are compared byte for byte. That works because QJsonObject keeps its keys sorted and the
// replies are compact JSON, so the same content gives the same bytes.
const QByteArray emptyReply = R"({"version":"2.0"})"_ba;

// The path goes in as a JSON value, so QJsonDocument does any escaping it needs. The hand-written
// requests in emptyReplies_data() cover what this builder cannot produce, such as a wrong version.
QByteArray customStateRequest(const QString &path)
{
    return QJsonDocument(QJsonObject { { u"version"_s, u"2.0"_s },
                             { u"customStateProviderRequest"_s, QJsonObject { { u"filePath"_s, path } } } })
        .toJson(QJsonDocument::Compact);
}

// The size arrives as QJsonValue, so a caller can pass a plain int and it is written as a JSON
// number.
QByteArray thumbnailRequest(const QString &path, const QJsonValue &width, const QJsonValue &height)
{
    return QJsonDocument(QJsonObject { { u"version"_s, u"2.0"_s },
                             { u"thumbnailProviderRequest"_s,
                                 QJsonObject { { u"filePath"_s, path },
                                     { u"fileSize"_s, QJsonObject { { u"width"_s, width }, { u"height"_s, height } } } } } })
        .toJson(QJsonDocument::Compact);
}

// One request and the whole reply, up to the end of the connection.
class JsonClient
{
public:
    // This only starts the connection; send() waits for it. A client that never calls send()
    // therefore stands for one that connects and says nothing.
    explicit JsonClient(const QString &serverPath) { socket.connectToServer(serverPath); }

    // Returns as soon as the request is on its way, without waiting for an answer, so a test can
    // keep one request pending while it sends others. write() alone may only fill the socket's
    // buffer, hence the flush().
    bool send(const QByteArray &request)
    {
        if (!socket.waitForConnected(5000)) {
            return false;
        }
        socket.write(request);
        return socket.flush();
    }
    // The reply once the server closed the connection; "<open>" when it did not within the time.
    QByteArray reply(int timeoutMs = 15000)
    {
        // The state is checked first because a connection that has already closed emits no further
        // signal, and the wait would run out its full time. QSignalSpy::wait() runs the event
        // loop, which the server created in this same thread needs in order to work; a blocking
        // wait on the socket would starve it.
        QSignalSpy closed(&socket, &QLocalSocket::disconnected);
        if (socket.state() != QLocalSocket::UnconnectedState && !closed.wait(timeoutMs)) {
            return "<open>";
        }
        // Bytes received before the close stay readable afterwards. A server that closed without
        // answering gives an empty array, which differs from both "<open>" and the empty reply.
        return socket.readAll();
    }

    // Public because some tests need only the connection, or look at its state while a reply is
    // still pending.
    QLocalSocket socket;
};

// The resident memory's peak since it was last reset, in bytes (the system's count of this process).
qint64 peakMemory()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const auto &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            // The line holds a label, blanks, a number and a unit in kB. For "VmHWM:   2048 kB",
            // mid(6) drops the label, trimmed() the blanks, and the first part is "2048", which
            // becomes 2097152 bytes.
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return -1;
}

// Starts counting the peak anew from what is resident now; the current figure.
qint64 resetPeakMemory()
{
    QFile refs(u"/proc/self/clear_refs"_s);
    if (refs.open(QIODevice::WriteOnly)) {
        refs.write("5");
    }
    return peakMemory();
}

// Counts what the test server has logged since the last clearRequests(). The method must match
// exactly, but the path only has to contain the part: "/" counts every request of that method, and
// "/Sync/A" also counts those for "/Sync/A/docs".
int countRequests(BrelmontTestServer &server, const QString &method, const QString &pathPart)
{
    int count = 0;
    for (const auto &entry : server.requests()) {
        const auto object = entry.toObject();
        count += object.value(u"method"_s).toString() == method && object.value(u"path"_s).toString().contains(pathPart);
    }
    return count;
}

} // namespace

// Each test sends requests over a local socket to _shell, which answers from the journals of two
// synced folders or first asks the test server. The tests check both sides: the bytes of the
// reply, and the server's request log, which shows whether a listing or a preview was really
// fetched. The test server lasts for the whole run, while folders, journals and the
// shell-extensions server are made anew for each test, so changed records and timeouts do not
// carry over.
class TestShellExtensionsServer : public QObject
{
    Q_OBJECT

    SocketApiTest::ServerSuite _suite;
    // Holds the local socket of each test's server, so it has to outlive every _shell.
    QTemporaryDir _sockets;
    // Borrowed from _suite, which owns it; set once in initTestCase().
    BrelmontTestServer *_server = nullptr;
    // Declared before _shell because the shell server is given a pointer to the scene's
    // syncFolders. Members are destroyed in reverse order, so the user goes before what it uses.
    std::unique_ptr<FolderScene> _scene;
    std::unique_ptr<ShellExtensionsServer> _shell;
    // Both folders come from the scene and are set again by each init(). They must not be used
    // once cleanup() has dropped the scene.
    Folder *_alpha = nullptr;
    Folder *_beta = nullptr;

    QString alphaPath(const QString &relative) const { return FolderScene::localPath(_alpha, relative); }

    static SyncJournalFileRecord record(Folder *folder, const QString &relative)
    {
        return FolderScene::record(folder, relative);
    }

    // Uses a new connection for each request and runs the exchange to its end. The two failure
    // texts, "<no connection>" here and "<open>" from reply(), are not JSON, so a failed
    // comparison shows at once which step went wrong.
    QByteArray ask(const QByteArray &request)
    {
        JsonClient client(_shell->serverPath());
        return client.send(request) ? client.reply() : "<no connection>";
    }

private slots:
    void initTestCase()
    {
        // start() reports through a string, so comparing it with an empty one prints the reported
        // text when the start fails.
        QCOMPARE(_suite.start(), QString());
        _server = _suite.server.get();
        QVERIFY(_sockets.isValid());
    }

    void init()
    {
        // The order matters here: the permissions are set before the folders sync, the files are
        // synced before the shell server starts, and the request log is cleared last.
        _scene = std::make_unique<FolderScene>(*_server);
        QCOMPARE(_scene->setUp({}), QString());
        // a.txt is shared with alice by somebody else: the server says "S"
        QVERIFY(_server->setConfig(
            { { u"permissions"_s, QJsonObject { { u"alice"_s, QJsonObject { { u"/Sync/A/docs/a.txt"_s, u"SRGDNVW"_s } } } } } }));
        _alpha = _scene->addFolder(u"alpha"_s, u"A"_s);
        _beta = _scene->addFolder(u"beta"_s, u"B"_s);
        QVERIFY(_alpha && _beta);
        QVERIFY(FolderScene::writeFile(_alpha, u"docs/a.txt"_s));
        QVERIFY(FolderScene::writeFile(_alpha, u"docs/b.txt"_s));
        QVERIFY(FolderScene::writeFile(_alpha, u"top.txt"_s));
        QVERIFY(FolderScene::writeFile(_beta, u"docs/a.txt"_s));
        // The sync gives each file its journal record, including the file id that the preview URL
        // needs. It does not mark a.txt as shared, as failedListingAnswersWithTheJournalsState()
        // shows; that mark comes only with a later listing.
        QCOMPARE(FolderTest::runOnce(*_alpha).status(), SyncResult::Success);
        QCOMPARE(FolderTest::runOnce(*_beta).status(), SyncResult::Success);
        _shell = std::make_unique<ShellExtensionsServer>(&_scene->syncFolders, _sockets.path());
        QVERIFY(_shell->isListening());
        // The setup's own syncs have filled the log. Without this, the exact counts in the tests
        // would include their requests.
        QVERIFY(_server->clearRequests());
    }

    void cleanup()
    {
        // A fault that a test did not use up would otherwise hit the next test, since the test
        // server is shared.
        QVERIFY(_server->clearFaults());
        // The shell server goes first because it points into the scene.
        _shell.reset();
        _scene.reset();
    }

    // --- the protocol's helpers -------------------------------------------------------------------------------

    void versionCheck_data()
    {
        QTest::addColumn<QVariantMap>("message");
        QTest::addColumn<bool>("valid");
        QTest::newRow("2.0") << QVariantMap { { u"version"_s, u"2.0"_s } } << true;
        // Only the string "2.0" is valid. A number is refused even where its value is equal, and
        // so is another spelling such as "2.00".
        QTest::newRow("the number 2") << QVariantMap { { u"version"_s, 2 } } << false;
        QTest::newRow("the number 2.0") << QVariantMap { { u"version"_s, 2.0 } } << false;
        QTest::newRow("2.00") << QVariantMap { { u"version"_s, u"2.00"_s } } << false;
        QTest::newRow("1.0") << QVariantMap { { u"version"_s, u"1.0"_s } } << false;
        QTest::newRow("missing") << QVariantMap {} << false;
    }

    void versionCheck()
    {
        QFETCH(QVariantMap, message);
        QFETCH(bool, valid);
        if (!valid) {
            // QTest fails a test whose ignored message never appears, so this also checks that
            // each refusal writes its warning.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Invalid shell extensions IPC protocol: "_s));
        }
        QCOMPARE(VfsShellExtensions::Protocol::validateProtocolVersion(message), valid);
    }

    void versionedMessages()
    {
        using VfsShellExtensions::Protocol::versionedMessage;
        QCOMPARE(versionedMessage({}), emptyReply);
        // A version passed in is replaced, not kept: "1.0" goes in and "2.0" comes out, while the
        // other entries stay.
        QCOMPARE(versionedMessage({ { u"version"_s, u"1.0"_s }, { u"x"_s, 1 } }), R"({"version":"2.0","x":1})"_ba);
        QCOMPARE(versionedMessage({ { u"customStateData"_s, QVariantMap { { u"states"_s, QVariantList {} } } } }),
            R"({"customStateData":{"states":[]},"version":"2.0"})"_ba);
        // An empty prefix still leaves the colon in front of the name.
        QCOMPARE(VfsShellExtensions::localServerName({}), u":VfsShellExtensionsServer"_s);
        QCOMPARE(VfsShellExtensions::defaultLocalServerName(), u"Vorlan:VfsShellExtensionsServer"_s);
    }

    // --- what gets the empty reply ----------------------------------------------------------------------------

    void emptyReplies_data()
    {
        // The rows hold the marks {a}, {A} and {root} instead of paths, because QTest calls this
        // function before init() has made the folders. emptyReplies() fills them in for each row.
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("version 1.0") << R"({"version":"1.0","customStateProviderRequest":{"filePath":"{a}"}})"_ba;
        QTest::newRow("version as a number") << R"({"version":2,"customStateProviderRequest":{"filePath":"{a}"}})"_ba;
        QTest::newRow("no version") << R"({"customStateProviderRequest":{"filePath":"{a}"}})"_ba;
        QTest::newRow("not JSON") << "customStateProviderRequest"_ba;
        QTest::newRow("an array") << R"([{"version":"2.0"}])"_ba;
        QTest::newRow("neither request") << R"({"version":"2.0","other":{}})"_ba;
        QTest::newRow("empty path") << R"({"version":"2.0","customStateProviderRequest":{"filePath":""}})"_ba;
        QTest::newRow("outside every folder")
            << R"({"version":"2.0","customStateProviderRequest":{"filePath":"/etc/passwd"}})"_ba;
        QTest::newRow("letter case differs")
            << R"({"version":"2.0","customStateProviderRequest":{"filePath":"{A}"}})"_ba;
        // The path becomes "docs/a.txtx", which lies inside the folder but was never synced, so
        // the journal knows nothing of it.
        QTest::newRow("no record") << R"({"version":"2.0","customStateProviderRequest":{"filePath":"{a}x"}})"_ba;
        QTest::newRow("the folder itself")
            << R"({"version":"2.0","customStateProviderRequest":{"filePath":"{root}"}})"_ba;
        QTest::newRow("thumbnail of width 0")
            << R"({"version":"2.0","thumbnailProviderRequest":{"filePath":"{a}","fileSize":{"width":0,"height":9}}})"_ba;
        QTest::newRow("thumbnail of negative height")
            << R"({"version":"2.0","thumbnailProviderRequest":{"filePath":"{a}","fileSize":{"width":9,"height":-4}}})"_ba;
        // 1e30 is a valid JSON number but far beyond the range of any integer type, so it must be
        // caught before a conversion can be relied on.
        QTest::newRow("thumbnail of a size beyond any number")
            << R"({"version":"2.0","thumbnailProviderRequest":{"filePath":"{a}","fileSize":{"width":1e30,"height":9}}})"_ba;
        QTest::newRow("thumbnail bigger than a preview")
            << R"({"version":"2.0","thumbnailProviderRequest":{"filePath":"{a}","fileSize":{"width":100000,"height":9}}})"_ba;
        QTest::newRow("thumbnail without size")
            << R"({"version":"2.0","thumbnailProviderRequest":{"filePath":"{a}"}})"_ba;
    }

    void emptyReplies()
    {
        QFETCH(QByteArray, request);
        const auto file = alphaPath(u"docs/a.txt"_s);
        // The replacement is case-sensitive, so {a} leaves {A} alone. {A} receives the whole path
        // in upper case, not just the file name.
        request.replace("{a}", file.toUtf8())
            .replace("{A}", file.toUpper().toUtf8())
            .replace("{root}", _alpha->path().toUtf8());
        QCOMPARE(ask(request), emptyReply);
        // none of them starts a listing
        QCOMPARE(countRequests(*_server, u"PROPFIND"_s, u"/"_s), 0);
    }

    // --- custom states ----------------------------------------------------------------------------------------

    void freshRecordIsAnsweredFromTheJournal()
    {
        auto rec = record(_alpha, u"docs/b.txt"_s);
        rec._lockstate._locked = true;
        rec._isShared = true;
        // A share state fetched a minute ago still counts as fresh, so the record is answered
        // without a listing, as the count of 0 at the end confirms.
        rec._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch() - 60000;
        QVERIFY(_alpha->journalDb()->setFileRecord(rec));
        auto plain = record(_alpha, u"top.txt"_s);
        plain._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch() - 1000;
        QVERIFY(_alpha->journalDb()->setFileRecord(plain));

        // The record is both locked and shared and yields [0,1]. A file that is only shared yields
        // [1] in the tests below, so 0 is the lock.
        QCOMPARE(ask(customStateRequest(alphaPath(u"docs/b.txt"_s))),
            R"({"customStateData":{"states":[0,1]},"version":"2.0"})"_ba);
        QCOMPARE(ask(customStateRequest(alphaPath(u"top.txt"_s))),
            R"({"customStateData":{"states":[]},"version":"2.0"})"_ba);
        QCOMPARE(countRequests(*_server, u"PROPFIND"_s, u"/"_s), 0);
    }

    void staleRecordIsAnsweredAfterItsDirectoryWasListed()
    {
        // Taken before the request, so that a timestamp written by the listing cannot be smaller,
        // while one left from earlier would be.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(ask(customStateRequest(alphaPath(u"docs/a.txt"_s))),
            R"({"customStateData":{"states":[1]},"version":"2.0"})"_ba);
        // The first count shows that the file's own directory was listed, the second that this was
        // the only listing. The last check still finds 1, so asking for the sibling cost no
        // request.
        QCOMPARE(countRequests(*_server, u"PROPFIND"_s, u"/Sync/A/docs"_s), 1);
        QCOMPARE(countRequests(*_server, u"PROPFIND"_s, u"/"_s), 1);
        // the listing refreshed the sibling too: its state now comes from the journal
        QVERIFY(record(_alpha, u"docs/b.txt"_s)._lastShareStateFetchedTimestamp >= before);
        QCOMPARE(record(_alpha, u"docs/b.txt"_s)._isShared, false);
        QCOMPARE(ask(customStateRequest(alphaPath(u"docs/b.txt"_s))),
            R"({"customStateData":{"states":[]},"version":"2.0"})"_ba);
        QCOMPARE(countRequests(*_server, u"PROPFIND"_s, u"/"_s), 1);
    }

    void requestWhileItsDirectoryIsListedIsAnsweredAtOnce()
    {
        // The delay keeps the listing under way long enough for a second request to arrive in the
        // middle of it.
        QVERIFY(_server->addFault({ { u"method"_s, u"PROPFIND"_s }, { u"path"_s, u"/Sync/A/docs"_s },
            { u"action"_s, u"delay"_s }, { u"delay_ms"_s, 1500 } }));
        JsonClient first(_shell->serverPath());
        QVERIFY(first.send(customStateRequest(alphaPath(u"docs/a.txt"_s))));
        // The second request may only go out once the listing has reached the server. Sent
        // earlier, it could be the one that starts the listing, and would then wait for it.
        QTRY_COMPARE(countRequests(*_server, u"PROPFIND"_s, u"/Sync/A/docs"_s), 1);
        // the journal's state, before the listing has brought the share
        QCOMPARE(ask(customStateRequest(alphaPath(u"docs/b.txt"_s))),
            R"({"customStateData":{"states":[]},"version":"2.0"})"_ba);
        QCOMPARE(first.reply(), R"({"customStateData":{"states":[1]},"version":"2.0"})"_ba);
        // Still one listing in all: the second request neither waited for the first one's listing
        // nor started its own.
        QCOMPARE(countRequests(*_server, u"PROPFIND"_s, u"/"_s), 1);
    }

    void waitingRequestsOfTwoFoldersGetTheirOwnListings()
    {
        // alpha's listing ends last; a wait that took the first end of any listing would read its file before
        // the share came, and from beta's journal
        QVERIFY(_server->addFault({ { u"method"_s, u"PROPFIND"_s }, { u"path"_s, u"/Sync/A/docs"_s },
            { u"action"_s, u"delay"_s }, { u"delay_ms"_s, 1000 } }));
        // Both requests name docs/a.txt, the same relative path in two folders, so only the folder
        // tells them apart. The fault matches A's directory alone, so beta's listing ends first.
        JsonClient inAlpha(_shell->serverPath());
        JsonClient inBeta(_shell->serverPath());
        QVERIFY(inAlpha.send(customStateRequest(alphaPath(u"docs/a.txt"_s))));
        QTRY_COMPARE(countRequests(*_server, u"PROPFIND"_s, u"/Sync/A/docs"_s), 1);
        QVERIFY(inBeta.send(customStateRequest(FolderScene::localPath(_beta, u"docs/a.txt"_s))));
        QCOMPARE(inBeta.reply(), R"({"customStateData":{"states":[]},"version":"2.0"})"_ba);
        // Beta's listing has ended by now, and alpha's client must still be waiting. The [1] that
        // follows can only come from alpha's own listing.
        QCOMPARE(inAlpha.socket.state(), QLocalSocket::ConnectedState);
        QCOMPARE(inAlpha.reply(), R"({"customStateData":{"states":[1]},"version":"2.0"})"_ba);
    }

    void failedListingAnswersWithTheJournalsState()
    {
        QVERIFY(_server->addFault({ { u"method"_s, u"PROPFIND"_s }, { u"path"_s, u"/Sync/A/docs"_s },
            { u"status"_s, 404 } }));
        // The warning is expected once, for the first request only. The fault is spent by then, so
        // the second listing succeeds without clearing anything.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^LSCOL job error"_s));
        QCOMPARE(ask(customStateRequest(alphaPath(u"docs/a.txt"_s))),
            R"({"customStateData":{"states":[]},"version":"2.0"})"_ba);
        // the directory is no longer in flight: the next request lists again
        QCOMPARE(ask(customStateRequest(alphaPath(u"docs/a.txt"_s))),
            R"({"customStateData":{"states":[1]},"version":"2.0"})"_ba);
    }

    void fileInTheFoldersTopListsThatFolder()
    {
        QCOMPARE(ask(customStateRequest(alphaPath(u"top.txt"_s))), R"({"customStateData":{"states":[]},"version":"2.0"})"_ba);
        // The path part would also match the docs directory below, so a count of 1 means that the
        // top folder was listed and nothing under it.
        QCOMPARE(countRequests(*_server, u"PROPFIND"_s, u"/Sync/A"_s), 1);
        QVERIFY(record(_alpha, u"top.txt"_s)._lastShareStateFetchedTimestamp > 0);
    }

    // --- thumbnails -------------------------------------------------------------------------------------------

    void thumbnailIsThePreviewInBase64()
    {
        // The expected picture is fetched straight from the test server with the same file id and
        // size that the program should ask for. The log is then cleared so that the count below
        // sees only the program's own request.
        const auto fileId = QString::fromUtf8(record(_alpha, u"docs/a.txt"_s)._fileId);
        auto previewUrl = _server->url(u"index.php/core/preview"_s);
        previewUrl.setQuery(u"fileId=%1&x=32&y=16&a=true"_s.arg(fileId));
        const auto preview = _server->request("GET", previewUrl);
        QCOMPARE(preview.status, 200);
        QVERIFY(_server->clearRequests());
        const auto reply = QJsonDocument::fromJson(ask(thumbnailRequest(alphaPath(u"docs/a.txt"_s), 32, 16))).object();
        QCOMPARE(reply.value(u"version"_s).toString(), u"2.0"_s);
        QCOMPARE(QByteArray::fromBase64(reply.value(u"thumbnailData"_s).toString().toLatin1()), preview.body);
        QCOMPARE(countRequests(*_server, u"GET"_s, u"/index.php/core/preview"_s), 1);
        // a message with both requests is a thumbnail request
        auto both = QJsonDocument::fromJson(thumbnailRequest(alphaPath(u"docs/a.txt"_s), 32, 16)).object();
        both.insert(u"customStateProviderRequest"_s, QJsonObject { { u"filePath"_s, alphaPath(u"docs/a.txt"_s) } });
        // toJson() writes the indented form here, so this also shows that line breaks and blanks
        // inside a request do no harm.
        QVERIFY(QJsonDocument::fromJson(ask(QJsonDocument(both).toJson())).object().contains(u"thumbnailData"_s));
    }

    void thumbnailOfAnHtmlReplyIsEmpty()
    {
        // The status is 200, so success alone must not be enough for a body to be passed on as a
        // thumbnail.
        QVERIFY(_server->addFault({ { u"path"_s, u"/index.php/core/preview"_s }, { u"status"_s, 200 },
            { u"body"_s, u"<html>no</html>"_s }, { u"headers"_s, QJsonObject { { u"Content-Type"_s, u"text/html"_s } } } }));
        QCOMPARE(ask(thumbnailRequest(alphaPath(u"docs/a.txt"_s), 32, 32)), emptyReply);
    }

    // A preview far larger than any picture is refused while it comes in: the server got to send only a few
    // megabytes of it, and the program's memory stayed near what it was.
    void hugePreviewIsRefusedWhileItComes_data()
    {
        QTest::addColumn<bool>("announced");
        // With a Content-Length the size is known before the body starts. Without one, only
        // counting the incoming bytes can reveal that it is too large.
        QTest::newRow("its length announced") << true;
        QTest::newRow("no length, the body goes on") << false;
    }

    void hugePreviewIsRefusedWhileItComes()
    {
        QFETCH(bool, announced);
        constexpr qint64 block = 1024 * 1024;
        constexpr int blocks = 300;
        // The reply calls itself a PNG and begins like one, so its type gives no reason to refuse
        // it. The fill that follows is 300 blocks of 1 MiB.
        const auto head = u"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"_s
            + (announced ? u"Content-Length: %1\r\n"_s.arg(block * blocks) : u"Connection: close\r\n"_s) + u"\r\n"_s;
        QVERIFY(_server->addFault(QJsonObject { { u"method"_s, u"GET"_s }, { u"path"_s, u"/index\\.php/core/preview"_s },
            { u"action"_s, u"raw"_s },
            { u"raw"_s, QJsonArray { QJsonObject { { u"text"_s, head + u"\u0089PNG\r\n\u001a\n"_s } },
                            QJsonObject { { u"fill"_s, block }, { u"fill_char"_s, u"A"_s }, { u"repeat"_s, blocks } } } } }));
        const qint64 idle = resetPeakMemory();
        QCOMPARE(ask(thumbnailRequest(alphaPath(u"docs/a.txt"_s), 32, 32)), emptyReply);
        const qint64 peak = peakMemory();
        // The server adds raw_sent to the request's log entry, and until that is there this
        // returns -1, which no real count can be. The entry may appear only after the client has
        // its reply, hence the polling below.
        const auto sentToUs = [this] {
            for (const auto &entry : _server->requests()) {
                const auto object = entry.toObject();
                if (object.value(u"path"_s).toString().contains(u"/index.php/core/preview"_s)
                    && object.contains(u"raw_sent"_s)) {
                    return object.value(u"raw_sent"_s).toDouble();
                }
            }
            return -1.0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(sentToUs() >= 0, 30000);
        // what sockets and their buffers hold between the two ends, no more
        QVERIFY2(sentToUs() < 32 * block, qPrintable(QString::number(sentToUs())));
        // The limit is 64 MiB against a body of about 300 MiB, which leaves room for ordinary
        // allocations but not for holding the whole preview.
        QVERIFY2(peak - idle < 64 * block, qPrintable(u"peak %1 MiB over idle %2 MiB"_s.arg((peak - idle) / block).arg(idle / block)));
    }

    // A preview that trickles in, a byte at a time, each soon enough to keep the transfer alive, ends when the
    // thumbnail's time is up: the client gets the empty reply, long before the body could be complete.
    void tricklingPreviewEndsAtItsDeadline()
    {
        _shell->setThumbnailDeadline(500ms);
        const auto head = u"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 100000\r\n\r\n"_s;
        // The 99992 fill bytes and the 8 before them make up the announced 100000. At one byte
        // every 50 ms the body would take about 5000 seconds, so a reply within the client's 10
        // seconds can only come from the deadline.
        QVERIFY(_server->addFault(QJsonObject { { u"method"_s, u"GET"_s }, { u"path"_s, u"/index\\.php/core/preview"_s },
            { u"action"_s, u"raw"_s },
            { u"raw"_s, QJsonArray { QJsonObject { { u"text"_s, head + u"\u0089PNG\r\n\u001a\n"_s } },
                            QJsonObject { { u"fill"_s, 100000 - 8 }, { u"trickle"_s, 1 }, { u"trickle_ms"_s, 50 } } } } }));
        JsonClient client(_shell->serverPath());
        QVERIFY(client.socket.waitForConnected(5000));
        client.send(thumbnailRequest(alphaPath(u"docs/a.txt"_s), 32, 32));
        QCOMPARE(client.reply(10000), emptyReply);
    }

    // --- clients that take their time -------------------------------------------------------------------------

    // Many connections that say nothing tie up no more than the bound: each one beyond it takes the place of the
    // oldest silent one, and a client that asks is answered all the same.
    void heldConnectionsAreBounded()
    {
        constexpr int extra = 8;
        std::vector<std::unique_ptr<QLocalSocket>> silent;
        for (int i = 0; i < ShellExtensionsServer::maxHeldConnections + extra; ++i) {
            auto socket = std::make_unique<QLocalSocket>();
            socket->connectToServer(_shell->serverPath());
            QVERIFY(socket->waitForConnected(5000));
            silent.push_back(std::move(socket));
            // Waiting for the server's count after each connection makes sure it has been accepted
            // before the next one starts, so the order of age is certain. The count rises by one
            // up to the maximum and then stays there.
            QTRY_COMPARE(_shell->heldConnections(), std::min(i + 1, ShellExtensionsServer::maxHeldConnections));
        }
        const auto connected = [&silent](std::size_t from, std::size_t to) {
            return int(std::count_if(silent.begin() + from, silent.begin() + to,
                [](const auto &socket) { return socket->state() == QLocalSocket::ConnectedState; }));
        };
        // the oldest went, the newest are held
        QTRY_COMPARE(connected(0, extra), 0);
        QCOMPARE(connected(extra, silent.size()), ShellExtensionsServer::maxHeldConnections);
        QCOMPARE(ask(customStateRequest(u"/etc/passwd"_s)), emptyReply);
        // The asking client took the place of one more silent connection and then left when it was
        // answered, which makes one fewer than the maximum.
        QTRY_COMPARE(_shell->heldConnections(), ShellExtensionsServer::maxHeldConnections - 1);
    }

    void silentClientHoldsUpNobody()
    {
        _shell->setConnectionTimeout(300);
        JsonClient silent(_shell->serverPath());
        QVERIFY(silent.socket.waitForConnected(5000));
        // This timer has nothing to do with the server. It fires only if the event loop keeps
        // running, so it shows that waiting for the silent client does not block the thread.
        QTimer elsewhere;
        elsewhere.setSingleShot(true);
        QSignalSpy fired(&elsewhere, &QTimer::timeout);
        elsewhere.start(10);
        QVERIFY(fired.wait(5000));
        // another client is served while the silent one waits, and the silent one gets the empty reply in the end
        QCOMPARE(ask(customStateRequest(u"/etc/passwd"_s)), emptyReply);
        QCOMPARE(silent.reply(), emptyReply);
    }

    void commandLineClientAsksForAState()
    {
        QProcess process;
        // The server answers from this process's event loop, which the spy's wait() keeps running.
        // QProcess::waitForFinished() would block it, and the client would never get its reply.
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(VORLAN_SOCKET_CLIENT),
            { u"--extensions-socket"_s, _shell->serverPath(), u"custom-state"_s, alphaPath(u"docs/a.txt"_s) });
        QVERIFY(finished.wait(20000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardOutput().trimmed(), R"({"customStateData":{"states":[1]},"version":"2.0"})"_ba);
    }
};

QTEST_MAIN(TestShellExtensionsServer)
#include "testshellextensionsserver.moc"
