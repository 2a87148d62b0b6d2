#pragma once

// Shared by the tests of the file-manager integration: sync folders against the test server that the socket API
// and the shell-extensions server serve, and a line client of the socket API.

#include "accountstate.h"
#include "configfile.h"
#include "folder.h"
#include "socketapi.h"
#include "syncfixture.h"
#include "syncjournaldb.h"

#include "accountstatetestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "faketrayhost.h"
#include "installedusermodel.h"
#include "foldertestutils.h"

#include <QDir>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace SocketApiTest {

// What a suite of these tests shares: its settings folder and the test server.
struct ServerSuite
{
    // Empty on success, else why not.
    QString start()
    {
        if (!config.isValid() || !Quarn::ConfigFile::setConfDir(config.path())) {
            return QStringLiteral("no settings folder");
        }
        Quarn::SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
        server = std::make_unique<BrelmontTestServer>();
        if (!server->start()) {
            return server->errorString();
        }
        return {};
    }

    QTemporaryDir config;
    std::unique_ptr<BrelmontTestServer> server;
};

// Sync folders of one account against the test server: each has a local folder of its own below one temporary
// folder and a server folder below the fixture's "Sync". The scene's sync folders are these, and run their
// scheduled syncs when told.
class FolderScene
{
public:
    explicit FolderScene(BrelmontTestServer &server)
        : fixture(server)
    {
    }
    ~FolderScene() { folders.clear(); }

    // Empty on success, else why not.
    QString setUp(const QVariantMap &capabilities)
    {
        if (auto error = fixture.setUp(); !error.isEmpty()) {
            return error;
        }
        fixture.journal().close();
        fixture.account()->setCapabilities(capabilities);
        state = QExplicitlySharedDataPointer<ManualAccountState>(new ManualAccountState(fixture.account()));
        state->set(Quarn::AccountState::Connected);
        return {};
    }

    // A folder with the alias, synchronising the server folder "/Sync/<remoteName>".
    Quarn::Folder *addFolder(const QString &alias, const QString &remoteName, std::unique_ptr<Quarn::Vfs> vfs = {},
        Quarn::Vfs::Mode mode = Quarn::Vfs::Off)
    {
        if (!fixture.mkRemoteDir(remoteName) || !QDir(root.path()).mkpath(alias)) {
            return nullptr;
        }
        Quarn::FolderDefinition def;
        def.alias = alias;
        def.localPath = root.path() + QLatin1Char('/') + alias + QLatin1Char('/');
        def.journalPath = QStringLiteral(".sync_%1.db").arg(alias);
        def.targetPath = QStringLiteral("/Sync/") + remoteName;
        def.virtualFilesMode = mode;
        auto folder = std::make_unique<Quarn::Folder>(def, state.data(), std::move(vfs));
        auto *raw = folder.get();
        folders.push_back(std::move(folder));
        syncFolders.track(raw);
        return raw;
    }

    // A folder whose local folder does not exist: it is made in SetupError and cannot sync.
    Quarn::Folder *addFolderWithoutLocalFolder(const QString &alias, const QString &remoteName)
    {
        if (!fixture.mkRemoteDir(remoteName)) {
            return nullptr;
        }
        Quarn::FolderDefinition def;
        def.alias = alias;
        def.localPath = root.path() + QLatin1Char('/') + alias + QLatin1Char('/');
        def.journalPath = root.path() + QStringLiteral("/.sync_%1.db").arg(alias);
        def.targetPath = QStringLiteral("/Sync/") + remoteName;
        auto folder = std::make_unique<Quarn::Folder>(def, state.data(), std::unique_ptr<Quarn::Vfs> {});
        auto *raw = folder.get();
        folders.push_back(std::move(folder));
        syncFolders.track(raw);
        return raw;
    }

    static Quarn::SyncJournalFileRecord record(Quarn::Folder *folder, const QString &relative)
    {
        Quarn::SyncJournalFileRecord rec;
        folder->journalDb()->getFileRecord(relative, &rec);
        return rec;
    }
    static QString localPath(Quarn::Folder *folder, const QString &relative)
    {
        return folder->path() + relative;
    }
    static bool writeFile(Quarn::Folder *folder, const QString &relative, const QByteArray &content = "x")
    {
        const QString path = localPath(folder, relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    SyncFixture fixture;
    QTemporaryDir root;
    QExplicitlySharedDataPointer<ManualAccountState> state;
    FakeSyncFolders syncFolders;
    FakeFolderCommands folderCommands { &syncFolders };
    // The tray's accounts model over them, which the integration's windows reach.
    // The tray the users show themselves through.
    FakeTrayHost tray;
    InstalledUserModel users { &syncFolders, &folderCommands, &tray };
    std::vector<std::unique_ptr<Quarn::Folder>> folders;
};

// One connection to the socket API, read line by line.
class LineClient
{
public:
    explicit LineClient(const QString &serverPath) { socket.connectToServer(serverPath); }

    bool isConnected() { return socket.state() == QLocalSocket::ConnectedState || socket.waitForConnected(5000); }

    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    void sendLine(const QString &line) { send(line.toUtf8() + '\n'); }

    // The next count lines; fewer when they do not come within the time.
    QStringList readLines(int count, int timeoutMs = 10000)
    {
        QStringList lines;
        while (lines.size() < count) {
            QSignalSpy arrived(&socket, &QIODevice::readyRead);
            if (socket.canReadLine()) {
                lines << QString::fromUtf8(socket.readLine()).chopped(1);
                continue;
            }
            if (socket.state() != QLocalSocket::ConnectedState || !arrived.wait(timeoutMs)) {
                break;
            }
        }
        return lines;
    }
    // The lines up to and with the first that starts with the prefix; the lines so far when it does not come.
    QStringList readUntil(const QString &prefix, int timeoutMs = 10000)
    {
        QStringList lines;
        for (;;) {
            const auto next = readLines(1, timeoutMs);
            if (next.isEmpty()) {
                return lines;
            }
            lines << next.first();
            if (next.first().startsWith(prefix)) {
                return lines;
            }
        }
    }
    // Everything the server sends before it answers a status request sent now: what it had to say until this
    // point. The request names a path of its own, which no folder holds.
    QStringList linesBeforeFence()
    {
        const QString fence = QStringLiteral("/fence-%1").arg(++_fences);
        sendLine(QStringLiteral("RETRIEVE_FILE_STATUS:") + fence);
        auto lines = readUntil(QStringLiteral("STATUS:NOP:") + fence);
        if (lines.isEmpty() || lines.last() != QStringLiteral("STATUS:NOP:") + fence) {
            return lines << QStringLiteral("<no fence>");
        }
        lines.removeLast();
        return lines;
    }

    QLocalSocket socket;

private:
    int _fences = 0;
};

// A client on a plain system socket, without Qt's buffers: what it does not read stays with the server, and
// what it writes is only what the system takes.
class RawClient
{
public:
    explicit RawClient(const QString &serverPath)
    {
        const QByteArray path = QFile::encodeName(serverPath);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
        _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (_fd >= 0 && ::connect(_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            ::close(_fd);
            _fd = -1;
        }
    }
    ~RawClient()
    {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    [[nodiscard]] bool isConnected() const { return _fd >= 0; }

    // What the system takes of the bytes now, without waiting; -1 on an error.
    qint64 writeSome(const QByteArray &bytes)
    {
        const auto written = ::send(_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        if (written < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
        return written;
    }
    // What has arrived, without waiting; empty when nothing has (see atEnd).
    QByteArray readSome()
    {
        QByteArray bytes(64 * 1024, Qt::Uninitialized);
        const auto got = ::recv(_fd, bytes.data(), size_t(bytes.size()), 0);
        if (got == 0) {
            _atEnd = true;
        }
        bytes.resize(got > 0 ? got : 0);
        return bytes;
    }
    // Whether the server closed the connection and everything before was read.
    [[nodiscard]] bool atEnd() const { return _atEnd; }

    // While the event loop serves the program: whether the socket takes more (or has more) within the time.
    bool waitWritable(int timeoutMs) { return waitFor(QSocketNotifier::Write, timeoutMs); }
    bool waitReadable(int timeoutMs) { return waitFor(QSocketNotifier::Read, timeoutMs); }

private:
    bool waitFor(QSocketNotifier::Type type, int timeoutMs)
    {
        QSocketNotifier notifier(_fd, type);
        QSignalSpy activated(&notifier, &QSocketNotifier::activated);
        return activated.wait(timeoutMs);
    }

    int _fd = -1;
    bool _atEnd = false;
};

} // namespace SocketApiTest
