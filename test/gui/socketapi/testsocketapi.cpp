// The socket API of the file-manager integration against sync folders of the test server: the line protocol as a
// client sees it (through a socket of its own and through the command-line client), status pushes during a real
// run, the context menu, the commands checked on disk, in the journal and on the server, and the socket's
// safety: the private folder, the peer's user and the line cap.

#include "folder.h"
#include "heldconnections.h"
#include "privatesocketfolder.h"
#include "socketapi.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "userprompt.h"
#include "vorlanversion.h"

#include "e2etestutils.h"
#include "socketapitestutils.h"
#include "openedurls.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QMimeDatabase>
#include <QProcess>
#include <QTimer>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using SocketApiTest::FolderScene;
using SocketApiTest::LineClient;
using SocketApiTest::RawClient;

namespace {

const QString versionLine = u"VERSION:"_s + QStringLiteral(VORLAN_VERSION_STRING) + u":1.1"_s;
constexpr QChar recordSeparator(0x1E);

QVariantMap capabilities()
{
    return {
        { u"files"_s, QVariantMap { { u"locking"_s, u"1.0"_s }, { u"api-feature-lock-type"_s, u"1.0"_s } } },
        { u"files_sharing"_s,
            QVariantMap { { u"api_enabled"_s, true }, { u"public"_s, QVariantMap { { u"enabled"_s, true } } } } },
        { u"governance"_s, QVariantMap { { u"enabled"_s, true } } },
    };
}

// Runs the command-line client while the event loop serves it; its printed lines.
struct ClientRun
{
    int exitCode = -1;
    QStringList lines;
};

ClientRun runClient(const QStringList &arguments)
{
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(VORLAN_SOCKET_CLIENT), arguments);
    ClientRun run;
    if (!finished.wait(20000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    return run;
}

} // namespace

class TestSocketApi : public QObject
{
    Q_OBJECT

    SocketApiTest::ServerSuite _suite;
    QTemporaryDir _sockets;
    BrelmontTestServer *_server = nullptr;
    std::unique_ptr<FolderScene> _scene;
    std::unique_ptr<SocketApi> _api;
    Folder *_alpha = nullptr;
    Folder *_beta = nullptr;
    Folder *_gamma = nullptr;

    QString alphaPath(const QString &relative = {}) const { return FolderScene::localPath(_alpha, relative); }
    QString root(Folder *folder) const { return Utility::noTrailingSlashPath(folder->path()); }

    // Everything the server says to a fresh connection before a VERSION answer: the sync roots.
    std::unique_ptr<LineClient> connectClient()
    {
        auto client = std::make_unique<LineClient>(_api->serverPath());
        if (!client->isConnected()) {
            return nullptr;
        }
        QStringList roots;
        for (const auto &folder : std::as_const(_scene->syncFolders.tracked)) {
            if (folder->canSync()) {
                roots << u"REGISTER_PATH:"_s + root(folder);
            }
        }
        const auto greeting = client->linesBeforeFence();
        if (greeting != roots) {
            qWarning() << "unexpected greeting" << greeting;
            return nullptr;
        }
        return client;
    }

    // A file manager's connection that asked for a status in alpha's folder: it watches that folder.
    std::unique_ptr<LineClient> connectWatchingClient()
    {
        auto client = connectClient();
        if (!client) {
            return nullptr;
        }
        client->sendLine(u"RETRIEVE_FILE_STATUS:"_s + alphaPath(u"docs/a.txt"_s));
        const auto answer = client->readLines(1);
        if (answer != QStringList { u"STATUS:OK:"_s + alphaPath(u"docs/a.txt"_s) }) {
            qWarning() << "unexpected status answer" << answer;
            return nullptr;
        }
        return client;
    }

    // Whether the watching connection is still served and hears of a status change in the folder it watches.
    bool stillHearsOfChanges(LineClient &client)
    {
        if (const auto lines = client.linesBeforeFence(); !lines.isEmpty()) {
            qWarning() << "not served as before" << lines;
            return false;
        }
        _api->broadcastStatusPushMessage(alphaPath(u"docs/b.txt"_s), SyncFileStatus(SyncFileStatus::TagSyncing));
        const auto pushed = client.linesBeforeFence();
        if (pushed != QStringList { u"STATUS:SYNC:"_s + alphaPath(u"docs/b.txt"_s) }) {
            qWarning() << "no status change heard" << pushed;
            return false;
        }
        return true;
    }

    // The server's address, for the children of the test that reach it through system calls alone.
    sockaddr_un serverAddress() const
    {
        const QByteArray path = QFile::encodeName(_api->serverPath());
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(
            address.sun_path, path.constData(), std::min(std::size_t(path.size()), sizeof(address.sun_path) - 1));
        return address;
    }

    // The byte a child of the test reports on its pipe, once it came (the event loop serves the server
    // meanwhile); none when it did not come in the time.
    static std::optional<char> awaitReport(int fd)
    {
        const bool came = QTest::qWaitFor(
            [fd] {
                pollfd readable { fd, POLLIN, 0 };
                return ::poll(&readable, 1, 0) == 1;
            },
            30000);
        char byte = 0;
        if (!came || ::read(fd, &byte, 1) != 1) {
            return std::nullopt;
        }
        return byte;
    }

    // The protocol's answer to the bytes: the lines before a VERSION sent after them.
    QStringList answerTo(const QByteArray &bytes)
    {
        auto client = connectClient();
        if (!client) {
            return { u"<no connection>"_s };
        }
        client->send(bytes);
        return client->linesBeforeFence();
    }

    static SyncJournalFileRecord record(Folder *folder, const QString &relative)
    {
        return FolderScene::record(folder, relative);
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(_suite.start(), QString());
        _server = _suite.server.get();
        Folder::setTimings({ 10ms, 100ms });
        QCoreApplication::setLibraryPaths({ FolderTest::pluginDir });
        // QTemporaryDir makes its folder with mode 0700: a private socket folder of the test's own.
        QVERIFY(_sockets.isValid());
    }

    void init()
    {
        _scene = std::make_unique<FolderScene>(*_server);
        QCOMPARE(_scene->setUp(capabilities()), QString());
        _alpha = _scene->addFolder(u"alpha"_s, u"A"_s);
        _beta = _scene->addFolder(u"beta"_s, u"B"_s);
        _gamma = _scene->addFolder(u"gamma"_s, u"C"_s);
        QVERIFY(_alpha && _beta && _gamma);
        _gamma->setSyncPaused(true);
        QVERIFY(FolderScene::writeFile(_alpha, u"docs/a.txt"_s));
        QVERIFY(FolderScene::writeFile(_alpha, u"docs/b.txt"_s));
        QVERIFY(FolderScene::writeFile(_alpha, u"\u00e9t\u00e9.txt"_s));
        QVERIFY(FolderScene::writeFile(_beta, u"b.txt"_s));
        QCOMPARE(FolderTest::runOnce(*_alpha).status(), SyncResult::Success);
        QCOMPARE(FolderTest::runOnce(*_beta).status(), SyncResult::Success);
        _api = std::make_unique<SocketApi>(&_scene->syncFolders, &_scene->folderCommands, _sockets.path());
        QVERIFY(_api->isListening());
        // as the folder manager wires them
        for (auto *folder : { _alpha, _beta }) {
            connect(&folder->syncEngine().syncFileStatusTracker(), &SyncFileStatusTracker::fileStatusChanged,
                _api.get(), &SocketApi::broadcastStatusPushMessage);
        }
    }

    void cleanup()
    {
        UserPrompt::setAnswerer({});
        QDesktopServices::unsetUrlHandler(u"http"_s);
        QDesktopServices::unsetUrlHandler(u"mailto"_s);
        _api.reset();
        _scene.reset();
    }

    // --- the line protocol ------------------------------------------------------------------------------------

    void protocol_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QStringList>("expected");
        // "{a}" stands for the root of the folder alpha.
        QTest::newRow("version") << "VERSION\n"_ba << QStringList { versionLine };
        QTest::newRow("version, any case and argument") << "version:x\n"_ba << QStringList { versionLine };
        QTest::newRow("unknown command")
            << "FOO:bar\n"_ba << QStringList { u"ERROR:Function command_FOO(QString,SocketListener*) not found"_s };
        QTest::newRow("empty line")
            << "   \n"_ba << QStringList { u"ERROR:Function command_(QString,SocketListener*) not found"_s };
        QTest::newRow("unknown asynchronous command") << "ASYNC_FOO:7|{}\n"_ba
                                                      << QStringList {
                                                             u"ERROR:Function command_ASYNC_FOO(QSharedPointer<SocketApiJob>) not found"_s,
                                                             u"REJECT|7|command not found"_s,
                                                         };
        // the line after a malformed asynchronous one is answered too, once the malformed one was
        QTest::newRow("asynchronous command without its JSON")
            << "ASYNC_FOO:7\nVERSION\n"_ba
            << QStringList { u"ERROR:Function command_ASYNC_FOO(QSharedPointer<SocketApiJob>) not found"_s,
                   u"ERROR:argument count is wrong"_s, versionLine };
        QTest::newRow("asynchronous command with a \"|\" in its JSON")
            << "ASYNC_FOO:7|{\"a\":\"b|c\"}\n"_ba
            << QStringList { u"ERROR:Function command_ASYNC_FOO(QSharedPointer<SocketApiJob>) not found"_s,
                   u"ERROR:argument count is wrong"_s };
        QTest::newRow("two lines in one packet") << "VERSION\nVERSION\n"_ba << QStringList { versionLine, versionLine };
        QTest::newRow("status of a synced file") << "RETRIEVE_FILE_STATUS:{a}/docs/a.txt\r\n"_ba
                                                 << QStringList { u"STATUS:OK:{a}/docs/a.txt"_s };
        QTest::newRow("folder status is the same")
            << "RETRIEVE_FOLDER_STATUS:{a}/docs\n"_ba << QStringList { u"STATUS:OK:{a}/docs"_s };
        QTest::newRow("decomposed accents are composed")
            << "RETRIEVE_FILE_STATUS:{a}/e\xcc\x81te\xcc\x81.txt\n"_ba
            << QStringList { u"STATUS:OK:{a}/\u00e9t\u00e9.txt"_s };
        QTest::newRow("outside every folder")
            << "RETRIEVE_FILE_STATUS:/etc/passwd\n"_ba << QStringList { u"STATUS:NOP:/etc/passwd"_s };
        QTest::newRow("empty path") << "RETRIEVE_FILE_STATUS:\n"_ba << QStringList { u"STATUS:NOP:"_s };
        QTest::newRow("relative path") << "RETRIEVE_FILE_STATUS:docs/a.txt\n"_ba
                                       << QStringList { u"STATUS:NOP:docs/a.txt"_s };
        QTest::newRow("parent segments that leave the folder")
            << "RETRIEVE_FILE_STATUS:{a}/../../../etc/passwd\n"_ba
            << QStringList { u"STATUS:NOP:{a}/../../../etc/passwd"_s };
        QTest::newRow("letter case counts on Linux")
            << "RETRIEVE_FILE_STATUS:{A}/docs/a.txt\n"_ba << QStringList { u"STATUS:NOP:{A}/docs/a.txt"_s };
        QTest::newRow("not UTF-8") << "RETRIEVE_FILE_STATUS:{a}/\xff.txt\n"_ba
                                   << QStringList { u"ERROR:line is not UTF-8"_s };
        QTest::newRow("all strings") << "GET_STRINGS\n"_ba
                                     << QStringList {
                                            u"GET_STRINGS:BEGIN"_s,
                                            u"STRING:SHARE_MENU_TITLE:Share options"_s,
                                            u"STRING:FILE_ACTIONS_MENU_TITLE:File actions"_s,
                                            u"STRING:FILE_ACTIVITY_MENU_TITLE:Activity"_s,
                                            u"STRING:CONTEXT_MENU_TITLE:"_s + Theme::instance()->appNameGUI(),
                                            u"STRING:COPY_PRIVATE_LINK_MENU_TITLE:Copy private link to clipboard"_s,
                                            u"STRING:EMAIL_PRIVATE_LINK_MENU_TITLE:Send private link by email \u2026"_s,
                                            u"STRING:CONTEXT_MENU_ICON:vorlan"_s,
                                            u"GET_STRINGS:END"_s,
                                        };
        QTest::newRow("one string") << "GET_STRINGS:SHARE_MENU_TITLE\n"_ba
                                    << QStringList { u"GET_STRINGS:BEGIN"_s, u"STRING:SHARE_MENU_TITLE:Share options"_s,
                                           u"GET_STRINGS:END"_s };
        QTest::newRow("string keys are case-sensitive")
            << "GET_STRINGS:share_menu_title\n"_ba << QStringList { u"GET_STRINGS:BEGIN"_s, u"GET_STRINGS:END"_s };
        QTest::newRow("share title") << "SHARE_MENU_TITLE\n"_ba
                                     << QStringList { u"SHARE_MENU_TITLE:"_s + Theme::instance()->appNameGUI() };
        QTest::newRow("share a synced file")
            << "SHARE:{a}/docs/a.txt\n"_ba << QStringList { u"SHARE:OK:{a}/docs/a.txt"_s };
        QTest::newRow("share a file not synced yet")
            << "SHARE:{a}/docs/new.txt\n"_ba << QStringList { u"SHARE:NOTSYNCED:{a}/docs/new.txt"_s };
        QTest::newRow("share outside") << "SHARE:/etc/passwd\n"_ba << QStringList { u"SHARE:NOP:/etc/passwd"_s };
        // a folder beside the root whose name starts with the root's is no part of it
        QTest::newRow("status beside the root, of a longer name")
            << "RETRIEVE_FILE_STATUS:{a}-docs/a.txt\n"_ba << QStringList { u"STATUS:NOP:{a}-docs/a.txt"_s };
        QTest::newRow("status of the folder beside the root")
            << "RETRIEVE_FOLDER_STATUS:{a}-docs\n"_ba << QStringList { u"STATUS:NOP:{a}-docs"_s };
        QTest::newRow("share beside the root, of a longer name")
            << "SHARE:{a}-docs/a.txt\n"_ba << QStringList { u"SHARE:NOP:{a}-docs/a.txt"_s };
        QTest::newRow("the root's status is the folder's") << "RETRIEVE_FOLDER_STATUS:{a}\n"_ba
                                                          << QStringList { u"STATUS:OK:{a}"_s };
        QTest::newRow("the root is not shared from here") << "SHARE:{a}\n"_ba
                                                         << QStringList { u"SHARE:CANNOTSHAREROOT:{a}"_s };
        QTest::newRow("menu of paths with empty members")
            << ("GET_MENU_ITEMS:" + QByteArray(1, 0x1E) + QByteArray(1, 0x1E) + "\n")
            << QStringList { u"GET_MENU_ITEMS:BEGIN"_s, u"GET_MENU_ITEMS:END"_s };
        QTest::newRow("commands without answer") << "MAKE_ONLINE_ONLY:\nLOCK_FILE:/etc/passwd\nDELETE_ITEM:\n"_ba
                                                 << QStringList {};
    }

    void protocol()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QStringList, expected);
        const QString a = root(_alpha);
        // the folder beside alpha exists, with the file the rows name
        QVERIFY(QDir().mkpath(a + u"-docs"_s));
        QFile beside(a + u"-docs/a.txt"_s);
        QVERIFY(beside.open(QIODevice::WriteOnly));
        beside.close();
        sent.replace("{a}", a.toUtf8()).replace("{A}", a.toUpper().toUtf8());
        for (auto &line : expected) {
            line.replace(u"{a}"_s, a).replace(u"{A}"_s, a.toUpper());
        }
        QSignalSpy shared(_api.get(), &SocketApi::shareCommandReceived);
        QCOMPARE(answerTo(sent).join(u"\n"_s), expected.join(u"\n"_s));
        // only the one shareable file is handed to the share dialog
        QCOMPARE(shared.count(), expected.contains(u"SHARE:OK:"_s + a + u"/docs/a.txt"_s) ? 1 : 0);
    }

    void lineSplitOverTwoPacketsIsAnsweredOnce()
    {
        auto client = connectClient();
        QVERIFY(client);
        client->send("VER");
        client->send("SION\n");
        QCOMPARE(client->readLines(1), QStringList { versionLine });
        QCOMPARE(client->linesBeforeFence(), QStringList());
    }

    // The Done list's look at the protocol through the command-line client: roots first, in alias order, and the
    // answers as the client prints them.
    void commandLineClient_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("answer");
        QTest::newRow("version") << QStringList { u"version"_s } << QStringList { versionLine };
        QTest::newRow("status") << QStringList { u"status"_s, u"{a}/docs/a.txt"_s }
                                << QStringList { u"STATUS:OK:{a}/docs/a.txt"_s };
        QTest::newRow("strings") << QStringList { u"strings"_s, u"FILE_ACTIONS_MENU_TITLE"_s }
                                 << QStringList { u"GET_STRINGS:BEGIN"_s,
                                        u"STRING:FILE_ACTIONS_MENU_TITLE:File actions"_s, u"GET_STRINGS:END"_s };
        QTest::newRow("share") << QStringList { u"share"_s, u"{a}/docs"_s } << QStringList { u"SHARE:OK:{a}/docs"_s };
    }

    void commandLineClient()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, answer);
        const QString a = root(_alpha);
        for (auto *list : { &arguments, &answer }) {
            for (auto &text : *list) {
                text.replace(u"{a}"_s, a);
            }
        }
        const auto run = runClient(QStringList { u"--socket"_s, _api->serverPath() } + arguments);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines,
            QStringList({ u"REGISTER_PATH:"_s + root(_alpha), u"REGISTER_PATH:"_s + root(_beta) }) + answer);
    }

    void registrationFollowsTheFolders()
    {
        auto client = connectClient();
        QVERIFY(client);
        _api->slotRegisterPath(u"gamma"_s);
        _api->slotRegisterPath(u"gamma"_s);
        _api->slotUnregisterPath(u"beta"_s); // never registered through the slot: nothing
        _api->slotUnregisterPath(u"gamma"_s);
        QCOMPARE(client->linesBeforeFence(),
            QStringList({ u"REGISTER_PATH:"_s + root(_gamma), u"UNREGISTER_PATH:"_s + root(_gamma) }));
    }

    // --- status pushes ----------------------------------------------------------------------------------------

    void pushesReachClientsThatWatchTheDirectory()
    {
        auto watching = connectClient();
        auto other = connectClient();
        QVERIFY(watching && other);
        watching->sendLine(u"RETRIEVE_FILE_STATUS:"_s + alphaPath(u"docs/a.txt"_s));
        QCOMPARE(watching->readLines(1), QStringList { u"STATUS:OK:"_s + alphaPath(u"docs/a.txt"_s) });

        _api->broadcastStatusPushMessage(alphaPath(u"docs/b.txt"_s), SyncFileStatus(SyncFileStatus::TagSyncing));
        _api->broadcastStatusPushMessage(alphaPath(u"elsewhere/c.txt"_s), SyncFileStatus(SyncFileStatus::TagError));
        QCOMPARE(watching->linesBeforeFence(), QStringList { u"STATUS:SYNC:"_s + alphaPath(u"docs/b.txt"_s) });
        QCOMPARE(other->linesBeforeFence(), QStringList());
    }

    // A name that holds a line break (a file anybody who shares the folder may have named so) cannot be told in
    // one line: its status is not sent, neither pushed nor as an answer, and nothing of its name reaches the client
    // as a line of its own. What a reader of lines may take for a line break counts: Unicode's line breaks and the
    // separators some readers split at too. Any other character, a tab or another control character, is sent.
    void statusOfANameWithALineBreakIsNotSent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("sent");

        QTest::newRow("line feed") << u"docs/x\nSTATUS:OK:forged"_s << false;
        QTest::newRow("carriage return") << u"docs/y\rSTATUS:OK:forged"_s << false;
        QTest::newRow("vertical tab") << u"docs/y\u000BSTATUS:OK:forged"_s << false;
        QTest::newRow("form feed") << u"docs/y\u000CSTATUS:OK:forged"_s << false;
        QTest::newRow("record separator") << u"docs/y\u001ESTATUS:OK:forged"_s << false;
        QTest::newRow("NEL") << u"docs/y\u0085STATUS:OK:forged"_s << false;
        QTest::newRow("line separator") << u"docs/y\u2028STATUS:OK:forged"_s << false;
        QTest::newRow("paragraph separator") << u"docs/y\u2029STATUS:OK:forged"_s << false;
        QTest::newRow("tab") << u"docs/t\tab.txt"_s << true;
        QTest::newRow("escape and other C1 controls") << u"docs/e\u001B\u0080\u009F.txt"_s << true;
    }

    void statusOfANameWithALineBreakIsNotSent()
    {
        QFETCH(QString, name);
        QFETCH(bool, sent);

        auto watching = connectClient();
        QVERIFY(watching);
        watching->sendLine(u"RETRIEVE_FILE_STATUS:"_s + alphaPath(u"docs/a.txt"_s));
        QCOMPARE(watching->readLines(1), QStringList { u"STATUS:OK:"_s + alphaPath(u"docs/a.txt"_s) });

        _api->broadcastStatusPushMessage(alphaPath(name), SyncFileStatus(SyncFileStatus::TagExcluded));
        _api->broadcastStatusPushMessage(alphaPath(u"docs/b.txt"_s), SyncFileStatus(SyncFileStatus::TagSyncing));
        const auto pushed = sent ? QStringList { u"STATUS:IGNORE:"_s + alphaPath(name) } : QStringList();
        QCOMPARE(watching->linesBeforeFence(), pushed + QStringList { u"STATUS:SYNC:"_s + alphaPath(u"docs/b.txt"_s) });

        // Asked for by name (a line feed cannot be asked for: it ends the request), the answer is the same.
        if (!name.contains(u'\n') && !name.contains(u'\r')) {
            watching->sendLine(u"RETRIEVE_FILE_STATUS:"_s + alphaPath(name));
            const auto answer = watching->linesBeforeFence();
            QCOMPARE(answer.size(), sent ? 1 : 0);
            if (sent) {
                QVERIFY2(answer.first().startsWith(u"STATUS:"_s) && answer.first().endsWith(u':' + alphaPath(name)),
                    qPrintable(answer.first()));
            }
        }
    }

    void pushesFollowARealRun()
    {
        auto client = connectClient();
        QVERIFY(client);
        client->sendLine(u"RETRIEVE_FILE_STATUS:"_s + alphaPath(u"docs/a.txt"_s));
        QCOMPARE(client->readLines(1).size(), 1);
        QVERIFY(FolderScene::writeFile(_alpha, u"docs/fresh.txt"_s, "new"));
        QCOMPARE(FolderTest::runOnce(*_alpha).status(), SyncResult::Success);
        const auto lines = client->linesBeforeFence();
        const auto fresh = alphaPath(u"docs/fresh.txt"_s);
        const auto sync = lines.indexOf(u"STATUS:SYNC:"_s + fresh);
        const auto ok = lines.lastIndexOf(u"STATUS:OK:"_s + fresh);
        QVERIFY2(sync >= 0 && ok > sync, qPrintable(lines.join(u'\n')));
        QCOMPARE(record(_alpha, u"docs/fresh.txt"_s).isValid(), true);
    }

    // The file manager refreshes its view after every run that ends, also one that failed.
    void updateViewAfterARun_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("status");
        QTest::newRow("success") << u"success"_s << int(SyncResult::Success);
        QTest::newRow("error") << u"error"_s << int(SyncResult::Error);
        QTest::newRow("setup error") << u"setup error"_s << int(SyncResult::SetupError);
    }

    void updateViewAfterARun()
    {
        QFETCH(QString, ending);
        QFETCH(int, status);
        Folder *folder = _alpha;
        if (ending == u"error"_s) {
            // the server fails every listing of the folder's server folder
            QVERIFY(_server->addFault({ { u"method"_s, u"PROPFIND"_s }, { u"path"_s, u"/Sync/A"_s },
                { u"status"_s, 500 }, { u"count"_s, -1 } }));
            QVERIFY(FolderScene::writeFile(_alpha, u"docs/more.txt"_s));
            QCOMPARE(FolderTest::runOnce(*_alpha).status(), SyncResult::Error);
        } else if (ending == u"setup error"_s) {
            folder = _scene->addFolderWithoutLocalFolder(u"lost"_s, u"L"_s);
            QVERIFY(folder);
        }
        QCOMPARE(int(folder->syncResult().status()), status);
        auto client = connectClient();
        QVERIFY(client);
        client->sendLine(u"RETRIEVE_FOLDER_STATUS:"_s + root(folder));
        const auto answer = client->readLines(1);
        QCOMPARE(answer.size(), 1);
        QVERIFY2(answer.first().endsWith(u":"_s + root(folder)) && !answer.first().startsWith(u"STATUS:NOP:"_s),
            qPrintable(answer.first()));
        _api->slotUpdateFolderView(folder);
        QCOMPARE(client->linesBeforeFence(), QStringList({ answer.first(), u"UPDATE_VIEW:"_s + root(folder) }));
        // a folder that has not run yet has nothing worth showing
        auto *fresh = _scene->addFolder(u"epsilon"_s, u"E"_s);
        QVERIFY(fresh);
        QCOMPARE(fresh->syncResult().status(), SyncResult::NotYetStarted);
        _api->slotUpdateFolderView(fresh);
        QCOMPARE(client->linesBeforeFence(), QStringList());
    }

    // --- the context menu -------------------------------------------------------------------------------------

    void menu_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QStringList>("entries");
        const QStringList synced = {
            u"MENU_ITEM:ACTIVITY::Activity"_s,
            u"MENU_ITEM:OPEN_PRIVATE_LINK::Open in browser"_s,
            u"MENU_ITEM:LOCK_FILE::Lock file"_s,
            u"MENU_ITEM:SHARE::Share options"_s,
            u"MENU_ITEM:COPY_PRIVATE_LINK::Copy internal link"_s,
            u"MENU_ITEM:FILE_ACTIONS:d:File actions"_s,
            u"MENU_ITEM:FILES_GOVERNANCE_LABELS::Apply labels"_s,
        };
        QTest::newRow("synced file") << QStringList { u"{a}/docs/a.txt"_s } << true << synced;
        QTest::newRow("directory") << QStringList { u"{a}/docs"_s } << true
                                   << QStringList {
                                          u"MENU_ITEM:OPEN_PRIVATE_LINK::Open in browser"_s,
                                          u"MENU_ITEM:SHARE::Share options"_s,
                                          u"MENU_ITEM:COPY_PRIVATE_LINK::Copy internal link"_s,
                                          u"MENU_ITEM:FILE_ACTIONS:d:File actions"_s,
                                      };
        QTest::newRow("file not on the server") << QStringList { u"{a}/docs/new.txt"_s } << true
                                                << QStringList {
                                                       u"MENU_ITEM:ACTIVITY:d:Activity"_s,
                                                       u"MENU_ITEM:OPEN_PRIVATE_LINK:d:Open in browser"_s,
                                                       u"MENU_ITEM:LOCK_FILE::Lock file"_s,
                                                       u"MENU_ITEM:SHARE:d:Share options"_s,
                                                       u"MENU_ITEM:COPY_PRIVATE_LINK:d:Copy internal link"_s,
                                                       u"MENU_ITEM:FILE_ACTIONS:d:File actions"_s,
                                                       u"MENU_ITEM:FILES_GOVERNANCE_LABELS::Apply labels"_s,
                                                   };
        QTest::newRow("files of two folders") << QStringList { u"{a}/docs/a.txt"_s, u"{b}/b.txt"_s } << true
                                              << QStringList {};
        QTest::newRow("a file inside, then outside")
            << QStringList { u"{a}/docs/a.txt"_s, u"/etc/passwd"_s } << true << QStringList {};
        QTest::newRow("outside, then inside: several files get no file entries")
            << QStringList { u"/etc/passwd"_s, u"{a}/docs/a.txt"_s } << true << QStringList {};
        QTest::newRow("disconnected account") << QStringList { u"{a}/docs/a.txt"_s } << false << QStringList {};
    }

    void menu()
    {
        QFETCH(QStringList, paths);
        QFETCH(bool, connected);
        QFETCH(QStringList, entries);
        for (auto &path : paths) {
            path.replace(u"{a}"_s, root(_alpha)).replace(u"{b}"_s, root(_beta));
        }
        auto client = connectClient();
        QVERIFY(client);
        if (!connected) {
            _scene->state->set(AccountState::Disconnected);
        }
        client->sendLine(u"GET_MENU_ITEMS:"_s + paths.join(recordSeparator));
        const auto lines = client->readUntil(u"GET_MENU_ITEMS:END"_s);
        QCOMPARE(lines, QStringList { u"GET_MENU_ITEMS:BEGIN"_s } + entries + QStringList { u"GET_MENU_ITEMS:END"_s });
    }

    // A file manager's selection of thousands of files gets its menu: a line far longer than one path.
    void menuOfThousandsOfSelectedFiles()
    {
        auto *vfsFolder = _scene->addFolder(u"delta"_s, u"D"_s, createVfsFromPlugin(Vfs::WithSuffix), Vfs::WithSuffix);
        QVERIFY(vfsFolder);
        QVERIFY(FolderScene::writeFile(vfsFolder, u"big.bin"_s, QByteArray(4096, 'b')));
        QCOMPARE(FolderTest::runOnce(*vfsFolder).status(), SyncResult::Success);
        const auto file = FolderScene::localPath(vfsFolder, u"big.bin"_s);
        QStringList selection { file };
        for (int i = 1; i < 5000; ++i) {
            selection << FolderScene::localPath(
                vfsFolder, u"Holiday photos 2024/Day 3, at the lake/IMG_%1.jpg"_s.arg(i, 5, 10, QChar(u'0')));
        }
        QVERIFY(selection.join(recordSeparator).toUtf8().size() > 4 * 64 * 1024);
        auto client = connectClient();
        QVERIFY(client);
        client->sendLine(u"GET_MENU_ITEMS:"_s + file);
        const auto single = client->readUntil(u"GET_MENU_ITEMS:END"_s);
        QStringList availability;
        for (const auto &line : single) {
            if (line.startsWith(u"MENU_ITEM:CURRENT_PIN:"_s) || line.startsWith(u"MENU_ITEM:MAKE_AVAILABLE_LOCALLY:"_s)
                || line.startsWith(u"MENU_ITEM:MAKE_ONLINE_ONLY:"_s)) {
                availability << line;
            }
        }
        QVERIFY(!availability.isEmpty());
        client->sendLine(u"GET_MENU_ITEMS:"_s + selection.join(recordSeparator));
        // several files get the availability entries, judged by those that are synced
        QCOMPARE(client->readUntil(u"GET_MENU_ITEMS:END"_s, 60000),
            QStringList { u"GET_MENU_ITEMS:BEGIN"_s } + availability + QStringList { u"GET_MENU_ITEMS:END"_s });
        QCOMPARE(client->linesBeforeFence(), QStringList());
    }

    // What the clients hold of long lines they have not finished is bounded in all: the client that would go
    // beyond is dropped, and the others, and short lines of anyone, are served on.
    void unfinishedLinesAreBoundedInAll()
    {
        std::vector<std::unique_ptr<SocketApiTest::LineClient>> clients;
        const int count = int(SocketApi::maxBufferedTotal / SocketApi::maxLineLength) + 1;
        for (int i = 0; i < count; ++i) {
            auto client = connectClient();
            QVERIFY(client);
            client->send(QByteArray(SocketApi::maxLineLength - 1, 'x'));
            clients.push_back(std::move(client));
        }
        const auto droppedAndSent = [&clients](int *dropped) {
            *dropped = 0;
            bool allSent = true;
            for (const auto &client : clients) {
                if (client->socket.state() != QLocalSocket::ConnectedState) {
                    ++*dropped;
                } else if (client->socket.bytesToWrite() > 0) {
                    allSent = false;
                }
            }
            return allSent;
        };
        int dropped = 0;
        QTRY_VERIFY_WITH_TIMEOUT(droppedAndSent(&dropped) && dropped > 0, 60000);
        // once everything is in, a fresh client is answered and no one else was dropped
        auto probe = connectClient();
        QVERIFY(probe);
        QCOMPARE(probe->linesBeforeFence(), QStringList());
        QVERIFY(droppedAndSent(&dropped));
        QCOMPARE(dropped, 1);
    }

    // A menu of a selection far longer than a file manager sends is judged by its first paths: here they all lie
    // in one folder, and the paths of another folder that follow them change nothing.
    void menuOfAHugeSelectionIsJudgedByItsFirstPaths()
    {
        auto *vfsFolder = _scene->addFolder(u"delta"_s, u"D"_s, createVfsFromPlugin(Vfs::WithSuffix), Vfs::WithSuffix);
        QVERIFY(vfsFolder);
        QVERIFY(FolderScene::writeFile(vfsFolder, u"big.bin"_s, QByteArray(4096, 'b')));
        QCOMPARE(FolderTest::runOnce(*vfsFolder).status(), SyncResult::Success);
        const auto file = FolderScene::localPath(vfsFolder, u"big.bin"_s);
        auto client = connectClient();
        QVERIFY(client);
        client->sendLine(u"GET_MENU_ITEMS:"_s + file);
        const auto single = client->readUntil(u"GET_MENU_ITEMS:END"_s);
        QStringList availability;
        for (const auto &line : single) {
            if (line.startsWith(u"MENU_ITEM:CURRENT_PIN:"_s) || line.startsWith(u"MENU_ITEM:MAKE_AVAILABLE_LOCALLY:"_s)
                || line.startsWith(u"MENU_ITEM:MAKE_ONLINE_ONLY:"_s)) {
                availability << line;
            }
        }
        QVERIFY(!availability.isEmpty());
        QStringList selection { file };
        while (selection.size() < SocketApi::maxMenuPaths) {
            selection << FolderScene::localPath(vfsFolder, u"IMG_%1.jpg"_s.arg(selection.size()));
        }
        const auto other = FolderScene::localPath(_beta, u"b.txt"_s);
        while (selection.size() < 50 * SocketApi::maxMenuPaths) {
            selection << other;
        }
        QVERIFY(selection.join(recordSeparator).toUtf8().size() < SocketApi::maxLineLength);
        client->sendLine(u"GET_MENU_ITEMS:"_s + selection.join(recordSeparator));
        QCOMPARE(client->readUntil(u"GET_MENU_ITEMS:END"_s, 60000),
            QStringList { u"GET_MENU_ITEMS:BEGIN"_s } + availability + QStringList { u"GET_MENU_ITEMS:END"_s });
        QCOMPARE(client->linesBeforeFence(), QStringList());
    }

    // Connections are held up to a bound: each one beyond it takes the place of the least recently active one,
    // so that a client that keeps asking keeps its connection however many others come.
    void heldConnectionsAreBounded()
    {
        constexpr int extra = 8;
        std::vector<std::unique_ptr<LineClient>> clients;
        for (int i = 0; i < SocketApi::maxHeldConnections; ++i) {
            auto client = connectClient();
            QVERIFY(client);
            clients.push_back(std::move(client));
        }
        QCOMPARE(_api->heldConnections(), SocketApi::maxHeldConnections);
        // the first asks again: now the second is the least recently active
        QCOMPARE(clients.front()->linesBeforeFence(), QStringList());
        for (int i = 0; i < extra; ++i) {
            auto client = connectClient();
            QVERIFY(client);
            clients.push_back(std::move(client));
        }
        QCOMPARE(_api->heldConnections(), SocketApi::maxHeldConnections);
        const auto connected = [&clients](std::size_t index) {
            auto &socket = clients.at(index)->socket;
            socket.waitForReadyRead(0);
            return socket.state() == QLocalSocket::ConnectedState;
        };
        for (int i = 1; i <= extra; ++i) {
            QTRY_VERIFY2(!connected(std::size_t(i)), qPrintable(QString::number(i)));
        }
        for (std::size_t i = extra + 1; i < clients.size(); ++i) {
            QVERIFY2(connected(i), qPrintable(QString::number(i)));
        }
        QCOMPARE(clients.front()->linesBeforeFence(), QStringList());
        QCOMPARE(clients.back()->linesBeforeFence(), QStringList());
    }

    // When the bound is reached, an idle connection makes room for the new one: one that does not watch before one
    // that does, then one of the client that holds the most connections (the new one counted), then the least
    // recently active of those that do not watch, the newest of those that do; the new one is refused when none of
    // the busiest client's is idle. One letter per connection
    // in the order they come, the letter naming the client; in the result, "x" for a connection that went or was
    // refused.
    void heldConnectionsMakeTheBusiestClientPay_data()
    {
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("arrivals");
        // clients whose connections are all busy
        QTest::addColumn<QString>("busy");
        // clients whose connections watch
        QTest::addColumn<QString>("watching");
        QTest::addColumn<QString>("held");

        QTest::newRow("a flood costs its own client, the listener stays")
            << 4 << u"ABBBBBBB"_s << u""_s << u""_s << u"AxxxxBBB"_s;
        QTest::newRow("one client alone: its least recently active goes")
            << 3 << u"AAAAA"_s << u""_s << u""_s << u"xxAAA"_s;
        QTest::newRow("tied clients: the least recently active of theirs goes")
            << 4 << u"AABBC"_s << u""_s << u""_s << u"xABBC"_s;
        QTest::newRow("the busiest client's new one is refused when its others are busy")
            << 3 << u"ABBB"_s << u"B"_s << u""_s << u"ABBx"_s;
        QTest::newRow("nobody else pays for a busy busiest client") << 3 << u"ABBC"_s << u"B"_s << u""_s << u"ABBx"_s;
        QTest::newRow("a flood over many processes: the watching one stays")
            << 4 << u"WABCDEF"_s << u""_s << u"W"_s << u"WxxxDEF"_s;
        QTest::newRow("a watching busiest client: another's idle one goes first")
            << 4 << u"WWABC"_s << u""_s << u"W"_s << u"WWxBC"_s;
        QTest::newRow("only watching ones idle: the busiest client's newest goes")
            << 3 << u"WWVU"_s << u""_s << u"WV"_s << u"WxVU"_s;
        QTest::newRow("a flood of watchers over many processes: the oldest watcher stays")
            << 4 << u"WABCDEF"_s << u""_s << u"WABCDEF"_s << u"WABxxxF"_s;
        QTest::newRow("a flood of watchers of one client: a newer watcher of another stays")
            << 4 << u"AAAWAA"_s << u""_s << u"AW"_s << u"AAxWxA"_s;
        QTest::newRow("watchers tied: the newest of the tied clients goes")
            << 4 << u"WWVVU"_s << u""_s << u"WVU"_s << u"WWVxU"_s;
    }

    void heldConnectionsMakeTheBusiestClientPay()
    {
        QFETCH(int, maximum);
        QFETCH(QString, arrivals);
        QFETCH(QString, busy);
        QFETCH(QString, watching);
        QFETCH(QString, held);

        std::vector<std::unique_ptr<QLocalSocket>> sockets;
        QHash<QLocalSocket *, QChar> clientOf;
        QSet<QLocalSocket *> gone;
        HeldConnections connections(
            maximum, [&](QLocalSocket *socket) { return !busy.contains(clientOf.value(socket)); },
            [&](QLocalSocket *socket) { return watching.contains(clientOf.value(socket)); },
            [&](QLocalSocket *socket) { gone.insert(socket); });
        for (const QChar client : arrivals) {
            sockets.push_back(std::make_unique<QLocalSocket>());
            clientOf.insert(sockets.back().get(), client);
            if (!connections.admit(sockets.back().get(), client.unicode())) {
                gone.insert(sockets.back().get());
            }
        }
        QString result;
        for (const auto &socket : sockets) {
            result += gone.contains(socket.get()) ? u'x' : clientOf.value(socket.get());
        }
        QCOMPARE(result, held);
        QCOMPARE(connections.size(), int(held.size() - held.count(u'x')));
    }

    // Many local processes with one connection each, asking for the version or for a status (and so watching as a
    // file manager does), once or again once the bound is reached, in the test's own process group, in one group of
    // their own or in a group each: past the bound their connections go, and the file manager's, which asked for a
    // status and since only listens, is kept and still hears of changes, whether it came before them or, in a group
    // of its own, after the bound was reached.
    void manyProcessesKeepTheWatchingClient_data()
    {
        QTest::addColumn<bool>("askStatus");
        QTest::addColumn<bool>("askAgain");
        // "shared": the test's own group, the file manager's; "one": one group of their own; "each": a group each
        QTest::addColumn<QString>("groups");
        QTest::addColumn<bool>("watcherLater");

        QTest::newRow("the version once, in the file manager's group") << false << false << u"shared"_s << false;
        QTest::newRow("a status once, in the file manager's group") << true << false << u"shared"_s << false;
        QTest::newRow("a status once, a group each") << true << false << u"each"_s << false;
        QTest::newRow("a status again and again, a group each") << true << true << u"each"_s << false;
        QTest::newRow("a status again and again, in one group") << true << true << u"one"_s << false;
        QTest::newRow("a status once, in one group, the file manager coming later")
            << true << false << u"one"_s << true;
        QTest::newRow("a status again and again, in one group, the file manager coming later")
            << true << true << u"one"_s << true;
    }

    void manyProcessesKeepTheWatchingClient()
    {
        QFETCH(bool, askStatus);
        QFETCH(bool, askAgain);
        QFETCH(QString, groups);
        QFETCH(bool, watcherLater);

        std::unique_ptr<LineClient> listener;
        if (!watcherLater) {
            listener = connectWatchingClient();
            QVERIFY(listener);
        }
        constexpr int processes = 80;
        // the children that fill the bound beside the file manager
        constexpr int filling = SocketApi::maxHeldConnections - 1;
        const sockaddr_un address = serverAddress();
        const QByteArray line = askStatus ? (u"RETRIEVE_FILE_STATUS:"_s + alphaPath(u"docs/a.txt"_s) + u'\n').toUtf8()
                                          : QByteArrayLiteral("VERSION\n");
        const char *answer = askStatus ? "STATUS:" : "VERSION:";
        std::vector<pid_t> children;
        std::vector<int> commands;
        std::vector<int> reports;
        const auto done = qScopeGuard([&] {
            for (const int fd : commands) {
                ::close(fd);
            }
            for (const int fd : reports) {
                ::close(fd);
            }
            for (const pid_t child : children) {
                ::waitpid(child, nullptr, 0);
            }
        });
        // Each child asks once more when the test tells it, and reports whether it was answered.
        const auto askEveryChildAgain = [&]() -> int {
            int answered = 0;
            for (std::size_t i = 0; i < children.size(); ++i) {
                if (::write(commands[i], "a", 1) != 1) {
                    return -1;
                }
                const auto outcome = awaitReport(reports[i]);
                if (!outcome) {
                    return -1;
                }
                answered += *outcome == '1' ? 1 : 0;
            }
            return answered;
        };
        int answered = 0;
        for (int i = 0; i < processes; ++i) {
            int report[2] = { -1, -1 };
            int command[2] = { -1, -1 };
            QCOMPARE(::pipe2(report, O_CLOEXEC), 0);
            QCOMPARE(::pipe2(command, O_CLOEXEC), 0);
            // the group the child joins: 0 for one of its own, -1 for the test's
            pid_t group = -1;
            if (groups == u"each"_s || (groups == u"one"_s && children.empty())) {
                group = 0;
            } else if (groups == u"one"_s) {
                group = children.front();
            }
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                // The child of a program with threads: system calls only. It joins its group, connects, asks,
                // reports whether the answer came (or the server closed the connection first), and asks again
                // each time the test tells it to, until the test closes its end of the pipe.
                // Nothing of the test's but its own two pipes: a copy of the server's end of another child's
                // connection would keep that connection open after the server dropped it.
                const auto [low, high] = std::minmax(report[1], command[0]);
                ::close_range(3, unsigned(low) - 1, 0);
                ::close_range(unsigned(low) + 1, unsigned(high) - 1, 0);
                ::close_range(unsigned(high) + 1, ~0U, 0);
                if (group >= 0 && ::setpgid(0, group) != 0) {
                    ::_exit(2);
                }
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
                    ::_exit(2);
                }
                char byte = 'a';
                do {
                    (void)::send(fd, line.constData(), std::size_t(line.size()), MSG_NOSIGNAL);
                    char buffer[4096];
                    std::size_t held = 0;
                    char outcome = '0';
                    for (;;) {
                        const ssize_t got = ::read(fd, buffer + held, sizeof(buffer) - 1 - held);
                        if (got <= 0) {
                            break;
                        }
                        held += std::size_t(got);
                        buffer[held] = '\0';
                        if (std::strstr(buffer, answer)) {
                            outcome = '1';
                            break;
                        }
                        if (held > sizeof(buffer) / 2) {
                            // only the tail can still hold the start of the answer
                            std::memmove(buffer, buffer + held - 16, 16);
                            held = 16;
                        }
                    }
                    (void)::write(report[1], &outcome, 1);
                } while (::read(command[0], &byte, 1) == 1);
                ::_exit(0);
            }
            children.push_back(child);
            ::close(report[1]);
            ::close(command[0]);
            reports.push_back(report[0]);
            commands.push_back(command[1]);
            // the server serves each process before the next comes
            const auto outcome = awaitReport(report[0]);
            QVERIFY(outcome);
            answered += *outcome == '1' ? 1 : 0;
            if (i + 1 == filling) {
                if (watcherLater) {
                    listener = connectWatchingClient();
                    QVERIFY(listener);
                }
                QCOMPARE(_api->heldConnections(), SocketApi::maxHeldConnections);
                if (askAgain) {
                    // all of them are more recently active than the file manager now
                    QCOMPARE(askEveryChildAgain(), filling);
                }
            }
        }
        QCOMPARE(answered, processes);
        QCOMPARE(_api->heldConnections(), SocketApi::maxHeldConnections);
        QVERIFY(stillHearsOfChanges(*listener));
        if (askAgain) {
            // the children's connections that are held are served, the others are gone
            QCOMPARE(askEveryChildAgain(), filling);
            QCOMPARE(_api->heldConnections(), SocketApi::maxHeldConnections);
            QVERIFY(stillHearsOfChanges(*listener));
        }
    }

    // A client that floods the socket with connections, from a process of its own, pays for it: past the bound its
    // own connections go, while the one connection of a file manager that only listens for status changes is kept
    // and still hears of them.
    void aFloodOfConnectionsCostsOnlyItsClient()
    {
        auto listener = connectWatchingClient();
        QVERIFY(listener);

        constexpr int flood = 70;
        // what the server has to drop of the flood: all but the room the listener leaves
        constexpr int excess = flood - (SocketApi::maxHeldConnections - 1);
        int report[2] = { -1, -1 };
        int release[2] = { -1, -1 };
        QCOMPARE(::pipe2(report, O_CLOEXEC), 0);
        QCOMPARE(::pipe2(release, O_CLOEXEC), 0);
        const sockaddr_un address = serverAddress();
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The child of a program with threads: system calls only. It connects, asks on every connection,
            // then counts the connections the server closes until it has closed as many as it must, or ten
            // seconds went by, and reports that count. It ends when the test closes its end of the pipe.
            ::close(report[0]);
            ::close(release[1]);
            std::array<int, flood> fds {};
            std::array<pollfd, flood> polled {};
            for (int i = 0; i < flood; ++i) {
                fds[i] = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fds[i] < 0 || ::connect(fds[i], reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
                    ::_exit(2);
                }
                constexpr char line[] = "VERSION\n";
                (void)::send(fds[i], line, sizeof(line) - 1, MSG_NOSIGNAL);
            }
            int closed = 0;
            timespec start {};
            ::clock_gettime(CLOCK_MONOTONIC, &start);
            for (;;) {
                for (int i = 0; i < flood; ++i) {
                    polled[i] = { fds[i], POLLIN, 0 };
                }
                if (closed >= excess || ::poll(polled.data(), flood, 100) < 0) {
                    break;
                }
                for (int i = 0; i < flood; ++i) {
                    if (fds[i] >= 0 && polled[i].revents != 0) {
                        char buffer[256];
                        if (::read(fds[i], buffer, sizeof(buffer)) <= 0) {
                            ::close(fds[i]);
                            fds[i] = -1;
                            ++closed;
                        }
                    }
                }
                timespec now {};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                if (now.tv_sec - start.tv_sec > 10) {
                    break;
                }
            }
            const char count = char(closed);
            (void)::write(report[1], &count, 1);
            char byte = 0;
            (void)::read(release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(release[0]);
        const auto done = qScopeGuard([&] {
            ::close(release[1]);
            ::close(report[0]);
            ::waitpid(child, nullptr, 0);
        });
        // the server serves the flood meanwhile
        const auto closed = awaitReport(report[0]);
        QVERIFY(closed);
        QCOMPARE(int(*closed), excess);
        QCOMPARE(_api->heldConnections(), SocketApi::maxHeldConnections);
        // the listener is served and hears of status changes in the folder it shows
        QVERIFY(stillHearsOfChanges(*listener));
    }

    // The server listens again when it has lost its socket: when its file was removed, and when a connection
    // came while the program had no file descriptor left (the server closes itself then, and removes the file).
    void listensAgainWhenItsSocketIsLost_data()
    {
        QTest::addColumn<bool>("exhaustDescriptors");
        QTest::newRow("socket file removed") << false;
        QTest::newRow("no descriptor left for a connection") << true;
    }

    void listensAgainWhenItsSocketIsLost()
    {
        QFETCH(bool, exhaustDescriptors);
        if (exhaustDescriptors) {
            // What earlier cases left to be deleted goes first: it would free descriptors meanwhile.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            rlimit original {};
            QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
            std::vector<int> fillers;
            const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            QVERIFY(lowest >= 0);
            fillers.push_back(lowest);
            rlimit low = original;
            low.rlim_cur = rlim_t(lowest + 2);
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
            const auto restore = qScopeGuard([&] {
                for (const int fd : fillers) {
                    ::close(fd);
                }
                ::setrlimit(RLIMIT_NOFILE, &original);
            });
            for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
                fillers.push_back(fd);
            }
            // one descriptor left: the client's; the server finds none to accept it with
            ::close(fillers.back());
            fillers.pop_back();
            RawClient client(_api->serverPath());
            QVERIFY(client.isConnected());
            // A descriptor that another object frees meanwhile is taken at once, before the server could.
            QElapsedTimer waited;
            waited.start();
            while (_api->isListening() && waited.elapsed() < 10000) {
                for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
                    fillers.push_back(fd);
                }
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
            QVERIFY(!_api->isListening());
        } else {
            QVERIFY(QFile::remove(_api->serverPath()));
        }
        QTRY_VERIFY(QFileInfo::exists(_api->serverPath()) && _api->isListening());
        auto client = connectClient();
        QVERIFY(client);
        QCOMPARE(client->linesBeforeFence(), QStringList());
    }

    void menuOfALockedFileAndALeftShare()
    {
        // another user holds a lock and the file was shared with us, as the journal records it
        auto rec = record(_alpha, u"docs/a.txt"_s);
        rec._lockstate._locked = true;
        rec._lockstate._lockOwnerDisplayName = u"Bob\nSmith"_s;
        rec._lockstate._lockOwnerType = 0;
        rec._lockstate._lockOwnerId = u"bob"_s;
        rec._lockstate._lockTime = QDateTime::currentSecsSinceEpoch() - 120;
        rec._lockstate._lockTimeout = 60;
        rec._isShared = true;
        rec._sharedByMe = false;
        rec._remotePerm = RemotePermissions::fromServerString(u"SGDNVW"_s, RemotePermissions::WithoutMountRootProperty, QVariantMap());
        QVERIFY(_alpha->journalDb()->setFileRecord(rec));
        auto client = connectClient();
        QVERIFY(client);
        client->sendLine(u"GET_MENU_ITEMS:"_s + alphaPath(u"docs/a.txt"_s));
        const auto lines = client->readUntil(u"GET_MENU_ITEMS:END"_s);
        QVERIFY2(lines.contains(u"MENU_ITEM:LOCKED_FILE_OWNER:d:Locked by Bob Smith"_s), qPrintable(lines.join(u'\n')));
        // the lock ran out a minute ago while the journal still says locked
        QVERIFY(lines.contains(u"MENU_ITEM:LOCKED_FILE_DATE:d:Expires in 0 minutes"_s));
        QVERIFY(lines.contains(u"MENU_ITEM:LEAVESHARE::Leave this share"_s));
        QVERIFY(lines.contains(u"MENU_ITEM:DISABLED:d:Resharing this file is not allowed"_s));
        QVERIFY(!lines.contains(u"MENU_ITEM:LOCK_FILE::Lock file"_s));
    }

    // --- commands ---------------------------------------------------------------------------------------------

    // The share is left through the commands the socket API was made with, whichever the process has installed.
    void leaveShareOnlyForAReceivedShareNamedPlainly()
    {
        FakeSyncFolders otherFolders;
        FakeFolderCommands installed { &otherFolders };
        auto rec = record(_alpha, u"docs/b.txt"_s);
        rec._isShared = true;
        rec._sharedByMe = false;
        QVERIFY(_alpha->journalDb()->setFileRecord(rec));
        auto client = connectClient();
        QVERIFY(client);
        for (const auto &path : {
                 alphaPath(u"docs/a.txt"_s), // not shared
                 alphaPath(u"docs/../docs/b.txt"_s), // a detour
                 alphaPath(u"docs/new.txt"_s), // not on the server
                 u"/etc/passwd"_s,
                 alphaPath(u"docs/b.txt"_s),
             }) {
            client->sendLine(u"LEAVESHARE:"_s + path);
        }
        QCOMPARE(client->linesBeforeFence(), QStringList());
        QCOMPARE(_scene->folderCommands.leftShares, QStringList { alphaPath(u"docs/b.txt"_s) });
        QVERIFY(installed.leftShares.isEmpty());
    }

    void privateLinkGoesToTheClipboardAndTheMailProgram()
    {
        OpenedUrls catcher({ u"mailto"_s });
        QGuiApplication::clipboard()->setText(u"before"_s);
        auto client = connectClient();
        QVERIFY(client);
        client->sendLine(u"COPY_PRIVATE_LINK:/etc/passwd"_s);
        client->sendLine(u"COPY_PRIVATE_LINK:"_s + alphaPath(u"docs/a.txt"_s));
        client->sendLine(u"EMAIL_PRIVATE_LINK:"_s + alphaPath(u"docs/a.txt"_s));
        const auto fileId = QString::number(record(_alpha, u"docs/a.txt"_s).numericFileId().toLongLong());
        const auto link = _server->url(u"index.php/f/"_s + fileId).toString();
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), link);
        QTRY_COMPARE(catcher.urls.size(), 1);
        QVERIFY2(catcher.urls.first().toString(QUrl::FullyDecoded).contains(link), qPrintable(catcher.urls.first().toString()));
    }

    void editOpensTheServersEditorInTheBrowser()
    {
        auto account = _scene->fixture.account();
        account->fetchDirectEditors(_server->url(u"ocs/v2.php/apps/files/api/v1/directEditing"_s), u"1"_s);
        const QMimeDatabase db;
        QTRY_VERIFY(account->capabilities().getDirectEditorForMimetype(db.mimeTypeForName(u"text/plain"_s)));
        OpenedUrls catcher({ u"http"_s });
        QVERIFY(_server->clearRequests());
        auto client = connectClient();
        QVERIFY(client);
        client->sendLine(u"GET_MENU_ITEMS:"_s + alphaPath(u"docs/a.txt"_s));
        QVERIFY(client->readUntil(u"GET_MENU_ITEMS:END"_s).contains(u"MENU_ITEM:EDIT::Open in browser"_s));
        // a type no editor takes sends nothing
        QVERIFY(FolderScene::writeFile(_alpha, u"docs/p.png"_s, "\x89PNG\r\n\x1a\n"));
        QCOMPARE(FolderTest::runOnce(*_alpha).status(), SyncResult::Success);
        QVERIFY(_server->clearRequests());
        client->sendLine(u"EDIT:"_s + alphaPath(u"docs/p.png"_s));
        client->sendLine(u"EDIT:"_s + alphaPath(u"docs/a.txt"_s));
        QTRY_COMPARE(catcher.urls.size(), 1);
        QVERIFY(catcher.urls.first().path().startsWith(u"/index.php/apps/files/directEditing/"_s));
        const auto opened = _server->requests();
        int opens = 0;
        for (const auto &entry : opened) {
            opens += entry.toObject().value(u"path"_s).toString().contains(u"directEditing/open"_s);
        }
        QCOMPARE(opens, 1);
    }

    void signalsCarryTheCleanedPath()
    {
        QSignalSpy activity(_api.get(), &SocketApi::fileActivityCommandReceived);
        QSignalSpy actions(_api.get(), &SocketApi::fileActionsCommandReceived);
        QSignalSpy labels(_api.get(), &SocketApi::governanceLabelsCommandReceived);
        QSignalSpy moved(_api.get(), &SocketApi::moveItemCommandReceived);
        auto client = connectClient();
        QVERIFY(client);
        client->sendLine(u"ACTIVITY:"_s + alphaPath(u"docs//a.txt"_s));
        client->sendLine(u"FILE_ACTIONS:"_s + alphaPath(u"docs/./a.txt"_s));
        client->sendLine(u"FILES_GOVERNANCE_LABELS:"_s + alphaPath(u"docs/a.txt"_s));
        client->sendLine(u"FILES_GOVERNANCE_LABELS:"_s + alphaPath(u"docs/new.txt"_s)); // not uploaded: nothing
        client->sendLine(u"MOVE_ITEM:"_s + alphaPath(u"docs/a.txt"_s));
        QCOMPARE(client->linesBeforeFence(), QStringList());
        QCOMPARE(activity.value(0).value(0).toString(), alphaPath(u"docs/a.txt"_s));
        QCOMPARE(actions.value(0).value(0).toString(), alphaPath(u"docs/a.txt"_s));
        QCOMPARE(labels.count(), 1);
        QCOMPARE(labels.first().at(2).toString(), QString::fromLatin1(record(_alpha, u"docs/a.txt"_s)._fileId));
        QCOMPARE(moved.value(0).value(1).toString(), alphaPath(u"docs/a.txt"_s));
        // where no file may be added the item is proposed at the folder's root
        auto docs = record(_alpha, u"docs"_s);
        docs._remotePerm = RemotePermissions::fromServerString(u"RGDNVK"_s, RemotePermissions::WithoutMountRootProperty, QVariantMap());
        QVERIFY(_alpha->journalDb()->setFileRecord(docs));
        client->sendLine(u"MOVE_ITEM:"_s + alphaPath(u"docs/a.txt"_s));
        QCOMPARE(client->linesBeforeFence(), QStringList());
        QCOMPARE(moved.value(1).value(1).toString(), alphaPath(u"a.txt"_s));
    }

    void lockAndUnlockReachTheServer()
    {
        auto client = connectClient();
        QVERIFY(client);
        const auto serverLocks = [this] {
            const auto reply = _server->request("GET", _server->url(u"__control/locks"_s), {}, {}, {}, {});
            return QJsonDocument::fromJson(reply.body).array();
        };
        QSignalSpy locked(_scene->fixture.account().data(), &Account::lockFileSuccess);
        client->sendLine(u"LOCK_FILE:"_s + alphaPath(u"docs/a.txt"_s));
        QVERIFY(locked.wait());
        const auto locks = serverLocks();
        QCOMPARE(locks.size(), 1);
        QVERIFY(locks.first().toObject().value(u"path"_s).toString().endsWith(u"/Sync/A/docs/a.txt"_s));
        QCOMPARE(record(_alpha, u"docs/a.txt"_s)._lockstate._locked, true);
        client->sendLine(u"UNLOCK_FILE:"_s + alphaPath(u"docs/a.txt"_s));
        QVERIFY(locked.wait());
        QCOMPARE(serverLocks().size(), 0);
    }

    void deleteItemRemovesTheFileHereAndOnTheServer()
    {
        QStringList asked;
        UserPrompt::setAnswerer([&asked](const UserPrompt::Question &question) {
            asked << question.title;
            return QMessageBox::Yes;
        });
        _scene->syncFolders.runScheduled = true;
        QSignalSpy finished(_alpha, &Folder::syncFinished);
        auto client = connectClient();
        QVERIFY(client);
        client->sendLine(u"DELETE_ITEM:/etc/passwd"_s);
        client->sendLine(u"DELETE_ITEM:"_s + alphaPath(u"docs/b.txt"_s));
        QVERIFY(finished.wait());
        QCOMPARE(asked, QStringList { u"Confirm deletion"_s });
        QVERIFY(!QFileInfo::exists(alphaPath(u"docs/b.txt"_s)));
        QVERIFY(QFileInfo::exists(u"/etc/passwd"_s));
        QVERIFY(!record(_alpha, u"docs/b.txt"_s).isValid());
        QCOMPARE(_server->request("PROPFIND", _scene->fixture.remoteUrl(u"A/docs/b.txt"_s), {}, { { "Depth", "0" } }).status,
            404);
    }

    void onlineOnlyAndBackWithSuffixPlaceholders()
    {
        auto *vfsFolder = _scene->addFolder(u"delta"_s, u"D"_s, createVfsFromPlugin(Vfs::WithSuffix), Vfs::WithSuffix);
        QVERIFY(vfsFolder);
        QVERIFY(FolderScene::writeFile(vfsFolder, u"big.bin"_s, QByteArray(4096, 'b')));
        QCOMPARE(FolderTest::runOnce(*vfsFolder).status(), SyncResult::Success);
        _scene->syncFolders.runScheduled = true;
        QSignalSpy finished(vfsFolder, &Folder::syncFinished);
        auto client = connectClient();
        QVERIFY(client);
        const auto file = FolderScene::localPath(vfsFolder, u"big.bin"_s);
        client->sendLine(u"MAKE_ONLINE_ONLY:"_s + file + recordSeparator);
        QVERIFY(finished.wait());
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(QFileInfo::exists(file + FolderTest::placeholderSuffix));
        QCOMPARE(record(vfsFolder, u"big.bin"_s + FolderTest::placeholderSuffix)._type, ROdidEnums::ItemTypeVirtualFile);

        client->sendLine(u"MAKE_AVAILABLE_LOCALLY:"_s + file + FolderTest::placeholderSuffix);
        QVERIFY(finished.wait());
        QCOMPARE(QFileInfo(file).size(), 4096);
        QVERIFY(!QFileInfo::exists(file + FolderTest::placeholderSuffix));
    }

    void encryptAnEmptyFolderOnceConfirmed()
    {
        QVERIFY(E2eTest::enableServerE2ee(*_server));
        auto account = _scene->fixture.account();
        auto caps = capabilities();
        caps.insert(E2eTest::e2eeCapabilities(u"2.0"_s));
        account->setCapabilities(caps);
        const auto keys = E2eTest::makeSelfSignedKeyPair(u"alice"_s);
        E2eTest::installSoftwareIdentity(account->e2e(), keys);
        QVERIFY(account->e2e()->isInitialized());
        QVERIFY(QDir().mkpath(alphaPath(u"secret"_s)));
        QVERIFY(QDir().mkpath(alphaPath(u"kept"_s)));
        QCOMPARE(FolderTest::runOnce(*_alpha).status(), SyncResult::Success);
        const auto isEncryptedOnServer = [this](const QString &name) {
            const auto listing = _server->request("PROPFIND", _scene->fixture.remoteUrl(u"A/"_s + name),
                "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:bm=\"http://bm.brelmont.org/ns\">"
                "<d:prop><bm:is-encrypted/></d:prop></d:propfind>",
                { { "Depth", "0" } });
            return listing.body.contains("is-encrypted>1<");
        };

        QStringList asked;
        UserPrompt::setAnswerer([&asked](const UserPrompt::Question &question) {
            asked << question.title;
            return QMessageBox::Ok;
        });
        auto client = connectClient();
        QVERIFY(client);
        client->sendLine(u"ENCRYPT:"_s + alphaPath(u"docs/a.txt"_s)); // no folder: nothing asked
        client->sendLine(u"ENCRYPT:"_s + alphaPath(u"secret"_s));
        QTRY_COMPARE_WITH_TIMEOUT(asked, QStringList({ u"End-to-end Encryption"_s, u"Folder encrypted successfully"_s }), 30000);
        QVERIFY(isEncryptedOnServer(u"secret"_s));
        QVERIFY(record(_alpha, u"secret"_s).isE2eEncrypted());

        asked.clear();
        UserPrompt::setAnswerer([&asked](const UserPrompt::Question &question) {
            asked << question.title;
            return QMessageBox::Cancel;
        });
        client->sendLine(u"ENCRYPT:"_s + alphaPath(u"kept"_s));
        QTRY_COMPARE(asked, QStringList { u"End-to-end Encryption"_s });
        QCOMPARE(client->linesBeforeFence(), QStringList());
        QVERIFY(!isEncryptedOnServer(u"kept"_s));
        QVERIFY(!record(_alpha, u"kept"_s).isE2eEncrypted());
    }

    // --- where a path leads ------------------------------------------------------------------------------------

    // A path is in a sync folder when the place it leads to is; the root is no item that a command acts on.
    void pathsCountWhereTheyLead_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("status"); // as the folder tells it, "NOP" outside
        QTest::addColumn<bool>("isItem"); // the menu offers its entries, deleting and moving act on it
        // "{a}" stands for alpha's root; "out" there links to a folder outside every sync folder
        QTest::newRow("inside") << u"{a}/docs/a.txt"_s << u"OK"_s << true;
        QTest::newRow("through a link to a folder outside") << u"{a}/out/precious.txt"_s << u"NOP"_s << false;
        QTest::newRow("a link to a folder outside") << u"{a}/out"_s << u"NOP"_s << false;
        QTest::newRow("a link to a file outside") << u"{a}/precious.txt"_s << u"NOP"_s << false;
        QTest::newRow("a new name through a link outside") << u"{a}/out/new.txt"_s << u"NOP"_s << false;
        QTest::newRow("a dangling link") << u"{a}/nowhere"_s << u"NOP"_s << false;
        QTest::newRow("the root") << u"{a}"_s << u"OK"_s << false;
        QTest::newRow("the root with a trailing slash") << u"{a}/"_s << u"OK"_s << false;
        QTest::newRow("the root by a detour") << u"{a}/docs/.."_s << u"OK"_s << false;
        // links are not synchronised: the folder knows no status of them
        QTest::newRow("the root through a link inside") << u"{a}/self"_s << u"NOP"_s << false;
        QTest::newRow("through a link inside to a folder inside") << u"{a}/in/a.txt"_s << u"NOP"_s << true;
        QTest::newRow("a folder beside, its name longer than the root's") << u"{a}-docs/a.txt"_s << u"NOP"_s << false;
        // "l" links to the folder beside the root whose name begins with the root's: outside, though the place it
        // leads to starts with the root's path
        QTest::newRow("through a link to a folder beside, its name longer than the root's")
            << u"{a}/l/a.txt"_s << u"NOP"_s << false;
        QTest::newRow("a link to a folder beside, its name longer than the root's") << u"{a}/l"_s << u"NOP"_s << false;
    }

    void pathsCountWhereTheyLead()
    {
        QFETCH(QString, path);
        QFETCH(QString, status);
        QFETCH(bool, isItem);
        const QString a = root(_alpha);
        const QString outside = _scene->root.path() + u"/outside"_s;
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QDir().mkpath(a + u"-docs"_s));
        for (const auto &file : { outside + u"/precious.txt"_s, a + u"-docs/a.txt"_s }) {
            QFile precious(file);
            QVERIFY(precious.open(QIODevice::WriteOnly));
            QCOMPARE(precious.write("keep"), 4);
        }
        QVERIFY(QFile::link(outside, a + u"/out"_s));
        QVERIFY(QFile::link(outside + u"/precious.txt"_s, a + u"/precious.txt"_s));
        QVERIFY(QFile::link(outside + u"/gone"_s, a + u"/nowhere"_s));
        QVERIFY(QFile::link(a, a + u"/self"_s));
        QVERIFY(QFile::link(a + u"/docs"_s, a + u"/in"_s));
        QVERIFY(QDir().mkpath(a + u"-private"_s));
        QVERIFY(FolderScene::writeFile(_alpha, u"../"_s + QFileInfo(a).fileName() + u"-private/a.txt"_s));
        QVERIFY(QFile::link(a + u"-private"_s, a + u"/l"_s));
        path.replace(u"{a}"_s, a);
        const auto present = [](const QString &entry) { return QFileInfo(entry).exists() || QFileInfo(entry).isSymLink(); };
        const bool presentBefore = present(path);

        QStringList asked;
        UserPrompt::setAnswerer([&asked](const UserPrompt::Question &question) {
            asked << question.title;
            return QMessageBox::Yes;
        });
        QSignalSpy moved(_api.get(), &SocketApi::moveItemCommandReceived);
        auto client = connectClient();
        QVERIFY(client);

        client->sendLine(u"RETRIEVE_FILE_STATUS:"_s + path);
        QCOMPARE(client->readLines(1), QStringList { u"STATUS:"_s + status + u":"_s + path });

        client->sendLine(u"GET_MENU_ITEMS:"_s + path);
        const auto menu = client->readUntil(u"GET_MENU_ITEMS:END"_s);
        QCOMPARE(menu.size() > 2, isItem);

        client->sendLine(u"MOVE_ITEM:"_s + path);
        client->sendLine(u"DELETE_ITEM:"_s + path);
        // the commands run from the event loop: two fences and they have
        QCOMPARE(client->linesBeforeFence(), QStringList());
        QCOMPARE(client->linesBeforeFence(), QStringList());
        QCOMPARE(moved.count(), isItem ? 1 : 0);
        QCOMPARE(asked, isItem ? QStringList { u"Confirm deletion"_s } : QStringList());
        QCOMPARE(present(path), isItem ? false : presentBefore);
        // whatever was asked, nothing outside the folder and nothing of its root went
        QVERIFY(QFileInfo::exists(outside + u"/precious.txt"_s));
        QVERIFY(QFileInfo::exists(a + u"-docs/a.txt"_s));
        QVERIFY(QFileInfo::exists(a + u"-private/a.txt"_s));
        QVERIFY(QFileInfo::exists(a + u"/docs/b.txt"_s));
        QVERIFY(QFileInfo::exists(a + u"/\u00e9t\u00e9.txt"_s));
        QVERIFY(QFileInfo::exists(_alpha->journalDb()->databaseFilePath()));
    }

    // --- commands that ask ------------------------------------------------------------------------------------

    // While "Confirm deletion" is shown, a folder on the way is moved aside and a link to a folder outside every
    // sync folder put in its place: the answer deletes what was asked about, in the folder it was in, and nothing
    // outside.
    void deleteItemAfterASwapAtTheQuestion_data()
    {
        QTest::addColumn<QString>("item"); // below alpha's root
        QTest::addColumn<QString>("swapped"); // the folder swapped for the link
        QTest::addColumn<QStringList>("goneAfterwards"); // below alpha's root, where the swapped folder went
        QTest::newRow("a file in the swapped folder") << u"Swap/victim.txt"_s << u"Swap"_s
                                                      << QStringList { u"Moved/victim.txt"_s };
        QTest::newRow("a folder in the swapped folder")
            << u"Swap/inner"_s << u"Swap"_s << QStringList { u"Moved/inner"_s, u"Moved/inner/victim.txt"_s };
        QTest::newRow("a folder below the one to delete, during the removal's listing")
            << u"Swap"_s << u"Swap/inner"_s << QStringList { u"Swap"_s };
        QTest::newRow("the folder to delete itself") << u"Swap"_s << u"Swap"_s << QStringList {};
    }

    void deleteItemAfterASwapAtTheQuestion()
    {
        QFETCH(QString, item);
        QFETCH(QString, swapped);
        QFETCH(QStringList, goneAfterwards);
        const QString a = root(_alpha);
        const QString outside = _scene->root.path() + u"/outside2"_s;
        for (const auto &file : { u"Swap/victim.txt"_s, u"Swap/inner/victim.txt"_s }) {
            QVERIFY(FolderScene::writeFile(_alpha, file));
        }
        for (const auto &file : { u"victim.txt"_s, u"inner/victim.txt"_s }) {
            QVERIFY(QDir().mkpath(QFileInfo(outside + u'/' + file).path()));
            QFile victim(outside + u'/' + file);
            QVERIFY(victim.open(QIODevice::WriteOnly));
            QCOMPARE(victim.write("keep"), 4);
        }
        QStringList asked;
        UserPrompt::setAnswerer([&](const UserPrompt::Question &question) {
            asked << question.title;
            const auto from = a + u'/' + swapped;
            const auto aside = QFileInfo(from).path() + u"/Moved"_s;
            if (!QDir().rename(from, aside) || !QFile::link(outside, from)) {
                return QMessageBox::No;
            }
            return QMessageBox::Yes;
        });
        auto client = connectClient();
        QVERIFY(client);
        client->sendLine(u"DELETE_ITEM:"_s + a + u'/' + item);
        QCOMPARE(client->linesBeforeFence(), QStringList());
        QCOMPARE(client->linesBeforeFence(), QStringList());
        QCOMPARE(asked, QStringList { u"Confirm deletion"_s });
        // nothing outside went
        QVERIFY(QFileInfo::exists(outside + u"/victim.txt"_s));
        QVERIFY(QFileInfo::exists(outside + u"/inner/victim.txt"_s));
        // what the user was asked about did, wherever it is now
        for (const auto &gone : goneAfterwards) {
            QVERIFY2(!QFileInfo::exists(a + u'/' + gone), qPrintable(gone));
        }
    }

    // The user answers a question while the client that asked for it goes away: the answer counts, and nothing
    // of the connection that ended is used any more.
    void deleteItemOfAClientThatLeavesWhileAsked()
    {
        auto client = connectClient();
        QVERIFY(client);
        auto *server = _api->findChild<QLocalServer *>();
        QVERIFY(server);
        QStringList asked;
        bool connectionGone = false;
        UserPrompt::setAnswerer([&](const UserPrompt::Question &question) {
            asked << question.title;
            client->socket.abort();
            // the question stays open until the program has dropped the connection and deleted it
            connectionGone = QTest::qWaitFor([server] { return server->findChildren<QLocalSocket *>().isEmpty(); }, 10000);
            return QMessageBox::Yes;
        });
        _scene->syncFolders.runScheduled = true;
        QSignalSpy finished(_alpha, &Folder::syncFinished);
        client->send(u"DELETE_ITEM:"_s.toUtf8() + alphaPath(u"docs/b.txt"_s).toUtf8() + "\nVERSION\nVERSION\n");
        QTRY_COMPARE(asked, QStringList { u"Confirm deletion"_s });
        QVERIFY(connectionGone);
        QVERIFY(finished.wait());
        QVERIFY(!QFileInfo::exists(alphaPath(u"docs/b.txt"_s)));
        QVERIFY(!record(_alpha, u"docs/b.txt"_s).isValid());
        // and the others are served on
        auto other = connectClient();
        QVERIFY(other);
        other->sendLine(u"VERSION"_s);
        QCOMPARE(other->readLines(1), QStringList { versionLine });
    }

    // --- clients that do not read -----------------------------------------------------------------------------

    // A client that sends requests and never reads the answers: the program stops reading it while its answers
    // wait, so neither its requests nor its answers pile up; once it reads, every request is answered.
    void aClientThatDoesNotReadIsHeldBack()
    {
        RawClient raw(_api->serverPath());
        QVERIFY(raw.isConnected());
        const QByteArray request = "GET_STRINGS\n";
        const QByteArray burst = request.repeated(4096);
        constexpr qint64 limit = 4 * 1024 * 1024;
        qint64 written = 0;
        while (written < limit) {
            const auto taken = raw.writeSome(burst.mid(written % request.size()));
            QVERIFY(taken >= 0);
            written += taken;
            if (taken == 0 && !raw.waitWritable(3000)) {
                break;
            }
        }
        QVERIFY2(written < limit, qPrintable(QString::number(written)));
        QVERIFY(written > 0);
        // the others are served meanwhile
        auto other = connectClient();
        QVERIFY(other);
        other->sendLine(u"VERSION"_s);
        QCOMPARE(other->readLines(1), QStringList { versionLine });
        // every request written is answered once the client reads
        const qint64 requests = written / request.size();
        const QByteArray end = "GET_STRINGS:END\n";
        qint64 answered = 0;
        QByteArray tail;
        while (answered < requests && !raw.atEnd()) {
            const auto bytes = raw.readSome();
            if (bytes.isEmpty()) {
                if (raw.atEnd() || !raw.waitReadable(10000)) {
                    break;
                }
                continue;
            }
            tail += bytes;
            answered += tail.count(end);
            const auto lastLine = tail.lastIndexOf('\n');
            tail = tail.mid(lastLine + 1);
        }
        QCOMPARE(answered, requests);
    }

    // Pushes to a client that never reads them: it is dropped before they pile up.
    void aClientThatNeverReadsItsPushesIsDropped()
    {
        RawClient raw(_api->serverPath());
        QVERIFY(raw.isConnected());
        const auto watched = alphaPath(u"docs/a.txt"_s);
        QCOMPARE(raw.writeSome(u"RETRIEVE_FILE_STATUS:"_s.toUtf8() + watched.toUtf8() + '\n'), qint64(22 + watched.toUtf8().size()));
        QByteArray received;
        while (!received.contains("STATUS:OK:")) {
            QVERIFY(raw.waitReadable(10000));
            received += raw.readSome();
        }
        auto other = connectClient();
        QVERIFY(other);
        const auto pushed = alphaPath(u"docs/"_s + QString(200, u'p')) + u".txt"_s;
        qint64 pushedBytes = 0;
        for (int i = 0; i < 20000; ++i) {
            _api->broadcastStatusPushMessage(pushed, SyncFileStatus(SyncFileStatus::TagSyncing));
            pushedBytes += pushed.size() + 13;
        }
        // what it had been sent, and then the end
        qint64 read = 0;
        while (!raw.atEnd()) {
            const auto bytes = raw.readSome();
            read += bytes.size();
            if (bytes.isEmpty() && !raw.atEnd()) {
                QVERIFY2(raw.waitReadable(10000), "the connection stays open");
            }
        }
        QVERIFY2(read < pushedBytes, qPrintable(QString::number(read)));
        // the others are served on
        other->sendLine(u"VERSION"_s);
        QCOMPARE(other->readLines(1), QStringList { versionLine });
    }

    // --- safety -----------------------------------------------------------------------------------------------

    void overlongLineClosesThatConnectionOnly()
    {
        auto bad = connectClient();
        auto good = connectClient();
        QVERIFY(bad && good);
        QSignalSpy closed(&bad->socket, &QLocalSocket::disconnected);
        bad->send("RETRIEVE_FILE_STATUS:" + QByteArray(SocketApi::maxLineLength + 16, 'x'));
        QVERIFY(closed.wait());
        QCOMPARE(good->linesBeforeFence(), QStringList());
        // a long line with its end is refused the same way
        auto second = connectClient();
        QVERIFY(second);
        QSignalSpy closedToo(&second->socket, &QLocalSocket::disconnected);
        second->send(QByteArray(SocketApi::maxLineLength + 16, 'y') + "\nVERSION\n");
        QVERIFY(closedToo.wait());
        QVERIFY(!second->socket.canReadLine());
    }

    void silentAndUnfinishedClientsStopNothing()
    {
        auto silent = connectClient();
        auto unfinished = connectClient();
        QVERIFY(silent && unfinished);
        unfinished->send("RETRIEVE_FILE_STATUS:/no/end");
        QTimer elsewhere;
        elsewhere.setSingleShot(true);
        QSignalSpy fired(&elsewhere, &QTimer::timeout);
        elsewhere.start(20);
        QVERIFY(fired.wait(5000));
        // and the others are served meanwhile
        auto third = connectClient();
        QVERIFY(third);
    }

    void onlyTheSameUserIsServed_data()
    {
        QTest::addColumn<std::optional<uint>>("peer");
        QTest::addColumn<uint>("own");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("same user") << std::optional<uint>(1000) << 1000u << true;
        QTest::newRow("another user") << std::optional<uint>(1001) << 1000u << false;
        QTest::newRow("root for a user") << std::optional<uint>(0) << 1000u << false;
        QTest::newRow("unknown peer") << std::optional<uint>() << 1000u << false;
    }

    void onlyTheSameUserIsServed()
    {
        QFETCH(std::optional<uint>, peer);
        QFETCH(uint, own);
        QFETCH(bool, allowed);
        QCOMPARE(PrivateSocketFolder::peerAllowed(peer, own), allowed);
    }

    void socketFolderMustBePrivate_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::newRow("readable by others") << u"mode"_s;
        QTest::newRow("another owner") << u"owner"_s;
        QTest::newRow("a link to a private folder") << u"link"_s;
        QTest::newRow("a file of that name that is no socket") << u"file"_s;
    }

    void socketFolderMustBePrivate()
    {
        QFETCH(QString, problem);
        QTemporaryDir base;
        const QString folder = base.path() + u"/sockets"_s;
        if (problem == u"link"_s) {
            QVERIFY(QDir().mkdir(base.path() + u"/real"_s));
            QVERIFY(QFile::link(base.path() + u"/real"_s, folder));
        } else {
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        }
        if (problem == u"mode"_s) {
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        } else if (problem == u"owner"_s) {
            if (::getuid() != 0) {
                QSKIP("only root can give a folder away");
            }
            QVERIFY(::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0);
        } else if (problem == u"file"_s) {
            QFile squatter(folder + u"/"_s + SocketApi::socketName());
            QVERIFY(squatter.open(QIODevice::WriteOnly));
        }
        SocketApi api(&_scene->syncFolders, &_scene->folderCommands, folder);
        QVERIFY(!api.isListening());
        LineClient client(api.serverPath());
        QVERIFY(!client.socket.waitForConnected(1000));
        if (problem == u"file"_s) {
            QVERIFY(QFileInfo(api.serverPath()).isFile());
        }
    }

    // A second program of this user (another settings folder, a set-up from the command line) finds the socket
    // served: it keeps its hands off it and goes without.
    void aSocketThatAnswersIsLeftToItsServer()
    {
        QTemporaryDir base;
        SocketApi first(&_scene->syncFolders, &_scene->folderCommands, base.path());
        QVERIFY(first.isListening());
        SocketApi second(&_scene->syncFolders, &_scene->folderCommands, base.path());
        QVERIFY(!second.isListening());
        QString error;
        QLocalServer third;
        QVERIFY(!PrivateSocketFolder::listen(third, base.path(), SocketApi::socketName(), &error));
        QVERIFY2(error.contains(u"served by another running program"_s), qPrintable(error));
        // the first one serves on, on the same socket file
        LineClient client(first.serverPath());
        QVERIFY(client.isConnected());
        client.sendLine(u"VERSION"_s);
        QCOMPARE(client.readUntil(u"VERSION:"_s).last(), versionLine);
    }

    void staleSocketOfThisUserIsReplaced()
    {
        QTemporaryDir base;
        {
            SocketApi first(&_scene->syncFolders, &_scene->folderCommands, base.path());
            QVERIFY(first.isListening());
        }
        // a crashed program leaves its socket file behind
        const QByteArray path = QFile::encodeName(base.path() + u"/"_s + SocketApi::socketName());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(QFile::decodeName(path)));
        SocketApi second(&_scene->syncFolders, &_scene->folderCommands, base.path());
        QVERIFY(second.isListening());
        LineClient client(second.serverPath());
        QVERIFY(client.isConnected());
    }
};

QTEST_MAIN(TestSocketApi)
#include "testsocketapi.moc"
