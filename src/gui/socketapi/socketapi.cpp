/*
 * Serves file managers over a local socket with a line protocol: a client sends a command with an
 * argument and gets lines back, and status and registration lines are pushed to it unasked.
 * slotNewConnection gives each admitted socket a SocketListener, readSocket cuts its bytes into
 * lines, and dispatchLine finds the handler. Handlers resolve the path to a FileData, then answer,
 * emit a signal or start a job. _listeners and _connections both track the sockets and must stay
 * in step. Sending can drop a connection and a command can run the event loop, so pointers are
 * checked again and loops that send use a copy of the map.
 */
#include "socketapi.h"

#include "accountstate.h"
#include "capabilities.h"
#include "conflictnames.h"
#include "conflictsolver.h"
#include "directeditor.h"
#include "encryptfolderjob.h"
#include "filesystem.h"
#include "folder.h"
#include "foldercommands.h"
#include "guiutility.h"
#include "jsonapijob.h"
#include "privatesocketfolder.h"
#include "propfindjob.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "syncfolders.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "userprompt.h"
#include "utility.h"
#include "vorlanversion.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>
#include <array>

namespace Quarn {

Q_LOGGING_CATEGORY(lcSocketApi, "brelmont.gui.socketapi", QtInfoMsg)

namespace {

// What the steps of a menu send: one item, with its command, its flags and its text.
auto menuSender(SocketListener *listener)
{
    // The lambda keeps the plain listener pointer, so it must not outlive the listener. The flags
    // bring their own colons: LOCK_FILE with "::" and the text "Lock file" becomes
    // MENU_ITEM:LOCK_FILE::Lock file, while ":d:" in the place of "::" marks a disabled entry.
    return [listener](const QString &command, const QString &flags, const QString &text) {
        listener->sendMessage(QStringLiteral("MENU_ITEM:") + command + flags + text);
    };
}

// Separates the paths of a selection within one argument. endsALine counts this character as a
// line end, so it can only come in from a client; a message that holds it is not sent.
constexpr auto recordSeparator = QChar(0x1E);
// forPath cuts this ending from the server path only; the local and the relative path keep it.
constexpr auto virtualFileSuffix = ".Vorlan_virtual";
// The size has to match the mask 0x3FF in watchDirectory and isDirectoryWatched, which yields
// indexes from 0 to 1023. A smaller array would be read and written past its end.
constexpr qsizetype watchedBits = 1024;

// A broken expectation is logged and the work goes on.
void softAssert(bool condition, const char *text, int line)
{
    if (!condition) {
        qCCritical(lcSocketApi).noquote() << QStringLiteral("ASSERT: \"%1\" in file %2, line %3")
                                                 .arg(QString::fromLatin1(text), QStringLiteral(__FILE__))
                                                 .arg(line);
    }
}
// Unlike Q_ASSERT this also checks in release builds and does not stop the program, so the code
// after it still needs its own null check. The macro passes __LINE__ on so that the log names the
// calling line and not one inside softAssert.
#define SOCKETAPI_ASSERT(cond) softAssert(static_cast<bool>(cond), #cond, __LINE__)

// The live folder with that alias; null for none.
Folder *folderOf(const SyncFolders &folders, const QString &alias)
{
    // The result is null both when no record has the alias and when the record's folder pointer is
    // null, so one test by the caller covers both.
    const auto found = folders.record(alias);
    return found ? found->folder.data() : nullptr;
}

QStringList splitPaths(const QString &argument)
{
    // An empty argument gives a list with one empty string and not an empty list. forPath then
    // finds no folder for that entry, as an empty path is not absolute.
    return argument.split(recordSeparator);
}

bool isE2eEncryptedPath(const SyncJournalFileRecord &record)
{
    // Either sign is enough: the encrypted flag or a mangled name. sendItemMenu tells the two
    // apart and takes the flag without a mangled name for the root of an encrypted tree.
    return record.isE2eEncrypted() || !record._e2eMangledName.isEmpty();
}

// Finds the editor the server offers for the file's MIME type. A result that is not null also
// implies that the folder has a connected account, and command_EDIT relies on that when it uses
// the account without testing it again.
DirectEditor *directEditorFor(const SocketApi::FileData &data)
{
    if (!data.folder || !data.folder->accountState() || !data.folder->accountState()->isConnected()) {
        return nullptr;
    }
    const auto record = data.journalRecord();
    // A virtual file has no content on disk to look into, so its type is judged by the extension
    // alone; other files are matched by name and content.
    const bool contentIsRemote
        = record._type == ROdidEnums::ItemTypeVirtualFile || record._type == ROdidEnums::ItemTypeVirtualFileDownload;
    const QMimeDatabase db;
    const auto mimeType = db.mimeTypeForFile(data.localPath, contentIsRemote ? QMimeDatabase::MatchExtension
                                                                             : QMimeDatabase::MatchDefault);
    const auto &capabilities = data.folder->accountState()->account()->capabilities();
    // An editor that names the type as its own wins over one that supports it only optionally.
    if (auto *editor = capabilities.getDirectEditorForMimetype(mimeType)) {
        return editor;
    }
    return capabilities.getDirectEditorForOptionalMimetype(mimeType);
}

// Folds the states of two items into one for the selection; the order of the arguments does not
// matter. Of two related states the weaker claim is kept, and what is left becomes Mixed. For
// three files that are AlwaysLocal, AllHydrated and OnlineOnly, sendPinStateItems gets AllHydrated
// from the first two and then Mixed.
VfsItemAvailability mergeAvailability(VfsItemAvailability a, VfsItemAvailability b)
{
    if (a == b) {
        return a;
    }
    const auto pair = [&](VfsItemAvailability x, VfsItemAvailability y) {
        return (a == x && b == y) || (a == y && b == x);
    };
    if (pair(VfsItemAvailability::AlwaysLocal, VfsItemAvailability::AllHydrated)) {
        return VfsItemAvailability::AllHydrated;
    }
    if (pair(VfsItemAvailability::AllDehydrated, VfsItemAvailability::OnlineOnly)) {
        return VfsItemAvailability::AllDehydrated;
    }
    return VfsItemAvailability::Mixed;
}

// A message box of the socket API: no parent window, as the file manager is no window of ours.
UserPrompt::Question question(QMessageBox::Icon icon, const QString &title, const QString &text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    UserPrompt::Question result;
    result.icon = icon;
    result.title = title;
    result.text = text;
    result.buttons = buttons;
    return result;
}

// The commands that may ask the user (or open a window that does) before they act.
bool asksTheUser(const QByteArray &command)
{
    // dispatchLine runs these from the event loop and not inside readSocket. A new handler that
    // waits for an answer of the user has to be added here, or its nested event loop would run
    // while the connection's lines are being read. The comparison expects the upper-case form that
    // dispatchLine makes; ENCRYPT is matched as a prefix.
    return command.startsWith("ENCRYPT") || command == "DELETE_ITEM" || command == "MOVE_ITEM"
        || command == "RESOLVE_CONFLICT";
}

// Whether a reader of lines may take the character for the end of one: besides line feed and carriage return,
// which no synchronised name holds, what Unicode counts as a line break (vertical tab, form feed, NEL, the line
// and paragraph separators) and the separators that some line readers split at as well (file, group and record
// separator). A file manager is never sent a line that holds one, whatever name the file has.
bool endsALine(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Whether a path names a parent directory anywhere (as written, before it is cleaned).
bool hasParentSegment(const QString &path)
{
    // Whole segments are compared, so "a/../b" is found and a file called "a..b" is not. The test
    // needs the path as the client sent it, because the cleaning in forPath resolves such segments
    // away.
    const auto parts = QDir::fromNativeSeparators(path).split(QLatin1Char('/'));
    return parts.contains(QStringLiteral(".."));
}

} // namespace

// --- SocketListener ---------------------------------------------------------------------------------------------

SocketListener::SocketListener(QIODevice *device)
    : socket(device)
    , _watchedDirectoryBits(watchedBits)
{
}

SocketListener::~SocketListener() = default;

// Sends one line, or drops it. A dead socket and a message with a line break inside lose only the
// message; too much unsent output ends the connection. Ending it can run onLostConnection at once,
// which takes this listener out of the map, so a caller must hold its own reference to the
// listener during the call and must not iterate over the map itself.
void SocketListener::sendMessage(const QString &message, bool waitForWritten) const
{
    if (!socket) {
        qCWarning(lcSocketApi) << "Not sending message to dead socket:" << message;
        return;
    }
    qCDebug(lcSocketApi) << "Sending SocketAPI message -->" << message << "to" << socket;
    // Taken before the write, so it tells what was left from earlier messages. The same value
    // decides further down whether waiting makes sense.
    const qint64 pending = socket->bytesToWrite();
    if (pending > maxUnsentOutput) {
        // It takes pushes and never reads them: its output would grow for ever.
        qCWarning(lcSocketApi) << "Dropping a connection that leaves" << pending << "bytes unread" << socket;
        // abort() throws the unsent output away. close() on a local socket would first let it be
        // written, which does not happen with a client that has stopped reading. The other branch
        // is for a device that is no local socket.
        if (auto *local = qobject_cast<QLocalSocket *>(socket.data())) {
            local->abort();
        } else {
            socket->close();
        }
        return;
    }
    QString line = message;
    if (!line.endsWith(QLatin1Char('\n'))) {
        line.append(QLatin1Char('\n'));
    }
    // A line ends at the first line break: a path that holds one (a file the server named so) would end the
    // message early and make the rest of it a line of its own. Such a message is not sent.
    const auto lineBreak = std::find_if(line.cbegin(), line.cend(), endsALine);
    // The line ends with a line feed by now, so the search finds at least that one. In
    // "STATUS:OK:/a" plus line feed the first match is the last character and the line goes out;
    // with a line feed inside the path the match comes earlier and the message is refused. A
    // message that ends in carriage return and line feed is refused as well.
    if (lineBreak != line.cend() - 1) {
        qCWarning(lcSocketApi) << "Not sending a message that holds a line break" << message;
        return;
    }
    const QByteArray bytes = line.toUtf8();
    const qint64 written = socket->write(bytes);
    // A client that is behind with its reading would block us for the whole second each time.
    if (waitForWritten && pending == 0) {
        socket->waitForBytesWritten(1000);
    }
    // write returns the number of bytes it took, or -1, so the comparison is with the size of the
    // UTF-8 text and not with the length of the string, which counts UTF-16 units.
    if (written != bytes.size()) {
        qCWarning(lcSocketApi) << "Could not send all data on socket for " << line;
    }
}

// Adds a directory to a small Bloom filter: bits 0 to 9 and bits 16 to 25 of the hash each pick
// one bit of the array. The hash 0x00050003 sets bits 3 and 5. No bit is cleared here, so what a
// client watches only grows while it is connected.
void SocketListener::watchDirectory(uint directoryHash)
{
    _watches = true;
    _watchedDirectoryBits.setBit(directoryHash & 0x3FF);
    _watchedDirectoryBits.setBit((directoryHash >> 16) & 0x3FF);
}

// May say yes for a directory the client never asked about, when others have set both of its bits:
// after 0x00050003 and 0x00090007 the hash 0x00090003 matches too. The client then gets a push it
// has no use for. A directory that was asked about is not missed.
bool SocketListener::isDirectoryWatched(uint directoryHash) const
{
    return _watchedDirectoryBits.testBit(directoryHash & 0x3FF)
        && _watchedDirectoryBits.testBit((directoryHash >> 16) & 0x3FF);
}

void SocketListener::sendIfDirectoryWatched(const QString &message, uint directoryHash) const
{
    if (isDirectoryWatched(directoryHash)) {
        sendMessage(message);
    }
}

// --- SocketApiJob -----------------------------------------------------------------------------------------------

SocketApiJob::SocketApiJob(
    const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments)
    : _jobId(jobId)
    , _listener(listener)
    , _arguments(arguments)
{
}

// The id is the one the client sent, so it can match the answer to its request. The text goes
// through sendMessage and must hold no line break, or no answer is sent at all.
void SocketApiJob::resolve(const QString &response)
{
    _listener->sendMessage(QStringLiteral("RESOLVE|") + _jobId + QLatin1Char('|') + response);
}

// For the job id 7 the line reads REJECT|7|command not found.
void SocketApiJob::reject(const QString &response)
{
    _listener->sendMessage(QStringLiteral("REJECT|") + _jobId + QLatin1Char('|') + response);
}

// --- FileData ---------------------------------------------------------------------------------------------------

SocketApi::FileData SocketApi::FileData::forPath(const SyncFolders &folders, const QString &path)
{
    // Resolves a path in steps and returns early, with a null folder, when it is relative or lies
    // in no sync folder; localPath and folders are set even then. For a sync folder at /data/Sync
    // with the remote path /Docs, /data/Sync/a/b.txt gives the relative path a/b.txt and the
    // server path /Docs/a/b.txt.
    FileData data;
    data.folders = &folders;
    data.localPath = QDir::cleanPath(QDir::fromNativeSeparators(path));
    // cleanPath leaves a trailing slash only on the root of a file system. The path "/" thus
    // becomes an empty string, which the next test turns away because it is not absolute.
    if (data.localPath.endsWith(QLatin1Char('/'))) {
        data.localPath.chop(1);
    }
    // Only absolute paths can lie in a sync folder; a relative one would be read against our working directory.
    if (!QDir::isAbsolutePath(data.localPath)) {
        return data;
    }
    bool isRoot = false;
    if (const auto found = folders.folderForPath(data.localPath, &isRoot)) {
        data.folder = found->folder;
        data.isRoot = isRoot;
    }
    if (!data.folder) {
        return data;
    }
    // The prefix is taken off once; the rest of the path is the folder's own business.
    data.relativePath = data.localPath.mid(data.folder->cleanPath().size() + 1);
    // For the sync root itself the relative path is empty, and the server path is then the remote
    // path of the folder.
    data.serverPath = QDir(data.folder->remotePath()).filePath(data.relativePath);
    // A local a.txt.Vorlan_virtual is a.txt on the server. The relative path is left alone,
    // because the journal, the status tracker and the virtual file layer are asked with the name
    // as it is on disk.
    if (data.serverPath.endsWith(QLatin1String(virtualFileSuffix))) {
        data.serverPath.chop(int(qstrlen(virtualFileSuffix)));
    }
    return data;
}

// Without a folder, or when the read fails, the result is an empty record and not an error, so
// callers test isValid() before they trust the fields. Each call reads the journal again; a
// handler that needs several fields keeps the record in a variable.
SyncJournalFileRecord SocketApi::FileData::journalRecord() const
{
    SyncJournalFileRecord record;
    if (!folder) {
        return record;
    }
    if (!folder->journalDb()->getFileRecord(relativePath, &record)) {
        qCWarning(lcSocketApi) << "Failed to get journal record for path" << relativePath;
        // A new record is returned and not the local one, so that nothing a failed read may have
        // filled in gets out.
        return {};
    }
    return record;
}

SyncFileStatus SocketApi::FileData::fileStatus() const
{
    if (!folder) {
        return SyncFileStatus(SyncFileStatus::TagNone);
    }
    // The path is relative to the folder; slotUpdateFolderView passes an empty one for the root.
    return folder->syncEngine().syncFileStatusTracker().fileStatus(relativePath);
}

// Runs the whole lookup again for the directory that holds the item. For an item directly below
// the sync root the result is the root, and for the root itself it is whatever lies above,
// possibly in no folder at all. A default FileData has no folders to search and gives another
// empty one.
SocketApi::FileData SocketApi::FileData::parentData() const
{
    return folders ? forPath(*folders, QFileInfo(localPath).dir().path()) : FileData();
}

bool SocketApi::FileData::isEmptyDirectory() const
{
    return FileSystem::isDir(localPath)
        && QDir(localPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
}

// --- SocketApi --------------------------------------------------------------------------------------------------

SocketApi::SocketApi(SyncFolders *folders, FolderCommands *commands, const QString &socketFolder, QObject *parent)
    : QObject(parent)
    , _folders(folders)
    , _commands(commands)
    // A connection is idle unless its lines are being read and answered right now; it watches once it asked for
    // a status in a sync folder.
    , _connections(
          maxHeldConnections,
          [this](QLocalSocket *socket) {
              // The callbacks look the listener up at the moment they are asked. A socket whose
              // listener is already gone counts as idle and as not watching.
              const auto listener = _listeners.value(socket);
              return !listener || !listener->reading;
          },
          [this](QLocalSocket *socket) {
              const auto listener = _listeners.value(socket);
              return listener && listener->watches();
          },
          [this](QLocalSocket *socket) {
              // The signals are cut first. Otherwise the abort in dropConnection would run
              // onLostConnection, which changes _connections while that object is still in its own
              // call, and which would schedule the deletion as well.
              disconnect(socket, nullptr, this, nullptr);
              dropConnection(socket);
              socket->deleteLater();
          })
    , _localServer(this)
{
    qRegisterMetaType<SocketListener *>("SocketListener*");
    qRegisterMetaType<QSharedPointer<SocketApiJob>>("QSharedPointer<SocketApiJob>");

    const QString folder = socketFolder.isEmpty() ? PrivateSocketFolder::defaultPath() : socketFolder;
    _serverPath = folder + QLatin1Char('/') + socketName();
    QString error;
    if (PrivateSocketFolder::listen(_localServer, folder, socketName(), &error)) {
        qCDebug(lcSocketApi) << "Full server name:" << _localServer.fullServerName();
        qCInfo(lcSocketApi) << "Listen started.";
        PrivateSocketFolder::keepListening(_localServer, folder, socketName());
    } else {
        // A failed listen is only logged. The object can still be used; it just has no clients,
        // and the broadcasts find an empty map.
        qCWarning(lcSocketApi) << "Listen failed:" << error;
    }
    connect(&_localServer, &QLocalServer::newConnection, this, &SocketApi::slotNewConnection);
}

SocketApi::~SocketApi()
{
    qCDebug(lcSocketApi) << "dtor";
    // Closing comes first, so that no new connection can add a listener after the map has been
    // cleared.
    _localServer.close();
    _listeners.clear();
}

// Hashes what stands before the last slash, so /s/a/x.txt and /s/a/y.txt share the value of /s/a.
// The seed is fixed at 0, and the watching and the pushing side must both pass clean paths with
// forward slashes and no trailing slash: "/s/a/" would give the value of /s/a itself and not that
// of its parent.
uint SocketApi::directoryHash(const QString &path)
{
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    return uint(qHash(slash < 0 ? path : path.left(slash), 0));
}

void SocketApi::broadcastToListeners(const QString &message, bool waitForWritten)
{
    // A copy: sending may drop a connection that does not read, and so change the map.
    const auto listeners = _listeners;
    for (const auto &listener : listeners) {
        listener->sendMessage(message, waitForWritten);
    }
}

// Takes one connection through a fixed order: same user, room among the held ones, read limit,
// signals, listener, registration lines. The listener has to be in the map before control returns
// to the event loop, because readSocket throws away what arrives for a socket without one.
void SocketApi::slotNewConnection()
{
    auto *socket = _localServer.nextPendingConnection();
    if (!socket) {
        return;
    }
    if (!PrivateSocketFolder::peerAllowed(*socket)) {
        qCWarning(lcSocketApi) << "Refusing a connection of another user" << socket;
        socket->abort();
        socket->deleteLater();
        return;
    }
    // To make room this may drop an older connection through the callback given in the
    // constructor. A refused socket has neither signals nor a listener yet, so aborting and
    // deleting it is all the tidying it needs.
    if (!_connections.admit(socket, PrivateSocketFolder::peerProcessGroup(*socket))) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    qCDebug(lcSocketApi) << "New connection" << socket;
    // What the client sends waits in the system's buffer, not ours, while we do not read it.
    socket->setReadBufferSize(SocketListener::readChunkSize);
    connect(socket, &QIODevice::readyRead, this, &SocketApi::slotReadSocket);
    connect(socket, &QLocalSocket::disconnected, this, &SocketApi::onLostConnection);
    // Covers a socket that is deleted without a disconnected signal; its listener would otherwise
    // stay in the map under a dangling key.
    connect(socket, &QObject::destroyed, this, &SocketApi::slotSocketDestroyed);
    // A connection that readSocket has paused needs this to go on: its remaining data is already
    // buffered, so no further readyRead has to come for it.
    connect(socket, &QIODevice::bytesWritten, this, [this, socket] { resumeReading(socket); });
    SOCKETAPI_ASSERT(socket->readAll().isEmpty());

    auto listener = QSharedPointer<SocketListener>::create(socket);
    _listeners.insert(socket, listener);
    // slotRegisterPath reaches only the clients connected at that time, so a newcomer is told here
    // about each folder that can sync.
    const auto folders = _folders->folders();
    for (const auto &record : folders) {
        auto *folder = record.folder.data();
        if (folder && folder->canSync()) {
            const auto message = registerPathMessage(Utility::noTrailingSlashPath(folder->path()));
            qCDebug(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to" << socket;
            listener->sendMessage(message);
        }
    }
}

void SocketApi::onLostConnection()
{
    auto *socket = qobject_cast<QIODevice *>(sender());
    SOCKETAPI_ASSERT(socket);
    if (!socket) {
        return;
    }
    qCInfo(lcSocketApi) << "Lost connection " << socket;
    // The socket is still emitting the signal that runs this slot, so it is deleted from the event
    // loop and not right here.
    socket->deleteLater();
    _listeners.remove(socket);
    _connections.remove(qobject_cast<QLocalSocket *>(socket));
}

void SocketApi::slotSocketDestroyed(QObject *object)
{
    // Only the address is left of the object; it is compared, never used.
    for (auto it = _listeners.begin(); it != _listeners.end(); ++it) {
        // The stored key is cast up to QObject for the comparison. Casting the object down with
        // qobject_cast would give null, because its derived parts are already destroyed when this
        // signal comes.
        if (static_cast<QObject *>(it.key()) == object) {
            _listeners.erase(it);
            return;
        }
    }
}

void SocketApi::slotReadSocket()
{
    auto *socket = qobject_cast<QIODevice *>(sender());
    SOCKETAPI_ASSERT(socket);
    if (socket) {
        // This comes before the reading, since a command in readSocket may drop the connection.
        _connections.touch(qobject_cast<QLocalSocket *>(socket));
        readSocket(socket);
    }
}

// Reads and answers until the socket has no more data. Each turn does the first of these that
// applies: pause when the client leaves its output unread, answer one complete line, close on an
// overlong line, read another piece. Complete lines are therefore answered before more is read,
// and a client cannot pile up requests in our memory.
void SocketApi::readSocket(QIODevice *device)
{
    // A command may run the event loop (or drop the connection): the device may be gone when it returns.
    const QPointer<QIODevice> socket(device);
    const auto listener = _listeners.value(device);
    if (!listener) {
        // What a dropped connection still sends is not read.
        qCDebug(lcSocketApi) << "Ignoring data of a connection that is gone" << device;
        device->readAll();
        return;
    }
    if (listener->reading) {
        // The loop that runs already takes the new data in turn: lines are answered in their order.
        return;
    }
    // The flag keeps a nested call out and also makes the connection count as busy, so that it is
    // not the one dropped for a newcomer while its command runs.
    listener->reading = true;
    // Clears the flag on each way out. The local shared pointer keeps the listener alive until
    // then, even if a command has removed it from the map meanwhile.
    const auto done = qScopeGuard([&listener] { listener->reading = false; });
    auto &reader = listener->lineReader;
    listener->readingPaused = false;
    while (socket && socket->isOpen()) {
        if (socket->bytesToWrite() > SocketListener::maxPendingOutput) {
            // The client does not take its answers: the rest waits until it does.
            qCDebug(lcSocketApi) << "Pausing a connection with" << socket->bytesToWrite() << "bytes unsent" << socket;
            listener->readingPaused = true;
            return;
        }
        if (auto line = reader.takeLine()) {
            bool stopReading = false;
            dispatchLine(*line, listener, &stopReading);
            // dispatchLine asks for this only after an asynchronous request with the wrong number
            // of parts. The return clears the reading flag, so the queued call can enter, and the
            // lines not yet taken stay in the line reader.
            if (stopReading && socket && socket->isOpen()) {
                // The lines after a malformed one are read from the event loop; waiting for the client's next
                // data instead would leave them unanswered when it sends none.
                QMetaObject::invokeMethod(
                    this, [this, socket] {
                        if (socket) {
                            readSocket(socket);
                        }
                    },
                    Qt::QueuedConnection);
                return;
            }
            continue;
        }
        if (reader.isOverlong()) {
            // The line goes on past the cap: whoever sends it gets nothing more from us.
            qCWarning(lcSocketApi) << "Closing a connection whose line is longer than" << maxLineLength << socket;
            dropConnection(socket);
            return;
        }
        // At most 16 KiB are taken per turn, and no more than the line reader has room for. The
        // rest stays in the socket, whose own buffer is limited too, so a fast sender is held back
        // by the system.
        const QByteArray bytes = socket->read(std::min<qint64>(reader.room(), 16 * 1024));
        // No data, or a failed read: the next readyRead starts the loop again, and an unfinished
        // line waits in the line reader.
        if (bytes.isEmpty()) {
            return;
        }
        // Only what a buffer holds beyond shortLineLength counts towards the common limit. If that
        // length were 4096, a buffer growing from 4000 to 4200 bytes would add 104, and one
        // growing from 100 to 300 would add nothing.
        const auto beyondShort = [](qsizetype size) { return std::max<qsizetype>(0, size - shortLineLength); };
        const auto growth = beyondShort(reader.bufferedSize() + bytes.size()) - beyondShort(reader.bufferedSize());
        // Because of the first condition, clients with short lines are still served when others
        // have used up the total.
        if (growth > 0 && longLinesTotal() + growth > maxBufferedTotal) {
            qCWarning(lcSocketApi) << "Closing a connection: the clients' unfinished lines would hold more than"
                                   << maxBufferedTotal << "bytes" << socket;
            dropConnection(socket);
            return;
        }
        reader.append(bytes);
    }
}

// Sums over the map, so the buffer of a dropped connection no longer counts. The present share of
// the connection being read is included, which is why readSocket adds only the growth and not the
// full size.
qsizetype SocketApi::longLinesTotal() const
{
    qsizetype total = 0;
    for (const auto &listener : _listeners) {
        total += std::max<qsizetype>(0, listener->lineReader.bufferedSize() - shortLineLength);
    }
    return total;
}

// Runs whenever some output has been written. Reading goes on at half the limit that paused it, so
// a connection near the limit does not stop and start with each write: with a limit of 1000 bytes
// it pauses above 1000 and goes on at 500 or less.
void SocketApi::resumeReading(QIODevice *socket)
{
    const auto listener = _listeners.value(socket);
    if (!listener || !listener->readingPaused || socket->bytesToWrite() > SocketListener::maxPendingOutput / 2) {
        return;
    }
    // Cleared before the call is queued, so that further progress signals do not queue more of
    // them.
    listener->readingPaused = false;
    // Not from within the write that reported the progress: a command may be sending right now.
    QMetaObject::invokeMethod(
        this, [this, guarded = QPointer<QIODevice>(socket)] {
            if (guarded) {
                readSocket(guarded);
            }
        },
        Qt::QueuedConnection);
}

// Ends a connection from this side. The listener goes first, so that data still arriving finds
// none and is discarded. Aborting a connected socket emits disconnected, and onLostConnection then
// takes it out of _connections and has it deleted; a caller that has cut the signals must do both
// itself.
void SocketApi::dropConnection(QIODevice *socket)
{
    _listeners.remove(socket);
    if (auto *local = qobject_cast<QLocalSocket *>(socket)) {
        local->abort();
    } else {
        socket->close();
    }
}

const QHash<QByteArray, SocketApi::Handler> &SocketApi::handlers()
{
    // Built at the first call and shared from then on. A handler can be reached only if it is
    // listed here, and its key must be in upper case, because dispatchLine converts the command
    // before the lookup.
    static const QHash<QByteArray, Handler> table = {
        { "RETRIEVE_FOLDER_STATUS", &SocketApi::command_RETRIEVE_FOLDER_STATUS },
        { "RETRIEVE_FILE_STATUS", &SocketApi::command_RETRIEVE_FILE_STATUS },
        { "VERSION", &SocketApi::command_VERSION },
        { "SHARE_MENU_TITLE", &SocketApi::command_SHARE_MENU_TITLE },
        { "ACTIVITY", &SocketApi::command_ACTIVITY },
        { "ENCRYPT", &SocketApi::command_ENCRYPT },
        { "SHARE", &SocketApi::command_SHARE },
        { "LEAVESHARE", &SocketApi::command_LEAVESHARE },
        { "COPY_PRIVATE_LINK", &SocketApi::command_COPY_PRIVATE_LINK },
        { "EMAIL_PRIVATE_LINK", &SocketApi::command_EMAIL_PRIVATE_LINK },
        { "OPEN_PRIVATE_LINK", &SocketApi::command_OPEN_PRIVATE_LINK },
        { "MAKE_AVAILABLE_LOCALLY", &SocketApi::command_MAKE_AVAILABLE_LOCALLY },
        { "MAKE_ONLINE_ONLY", &SocketApi::command_MAKE_ONLINE_ONLY },
        { "RESOLVE_CONFLICT", &SocketApi::command_RESOLVE_CONFLICT },
        { "DELETE_ITEM", &SocketApi::command_DELETE_ITEM },
        { "MOVE_ITEM", &SocketApi::command_MOVE_ITEM },
        { "LOCK_FILE", &SocketApi::command_LOCK_FILE },
        { "UNLOCK_FILE", &SocketApi::command_UNLOCK_FILE },
        { "FILE_ACTIONS", &SocketApi::command_FILE_ACTIONS },
        { "FILES_GOVERNANCE_LABELS", &SocketApi::command_FILES_GOVERNANCE_LABELS },
        { "GET_STRINGS", &SocketApi::command_GET_STRINGS },
        { "GET_MENU_ITEMS", &SocketApi::command_GET_MENU_ITEMS },
        { "EDIT", &SocketApi::command_EDIT },
    };
    return table;
}

// Handles one line: decode, split at the first colon, look up, call. Since only the first colon
// splits, "retrieve_file_status:/s/a:b.txt" gives the command RETRIEVE_FILE_STATUS and the
// argument /s/a:b.txt.
void SocketApi::dispatchLine(const QByteArray &rawLine, const QSharedPointer<SocketListener> &listener, bool *stopReading)
{
    // With Stateless a sequence cut off at the end of the line counts as an error at once, and is
    // not kept for a next call that never comes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(rawLine.trimmed());
    if (utf8.hasError()) {
        // A replacement character could name another file than the one the client meant.
        qCWarning(lcSocketApi) << "Ignoring a line that is not UTF-8";
        listener->sendErrorMessage(QStringLiteral("line is not UTF-8"));
        return;
    }
    // Brings names to one form: an accented letter sent as a base letter plus a combining mark, as
    // macOS may do, becomes a single character. Both spellings then give the same path and the
    // same directory hash.
    const QString line = decoded.normalized(QString::NormalizationForm_C);
    qCDebug(lcSocketApi) << "Received SocketAPI message <--" << line << "from" << listener->socket;
    const auto colon = line.indexOf(QLatin1Char(':'));
    const QByteArray command = (colon < 0 ? line : line.left(colon)).toUtf8().toUpper();
    const QString argument = colon < 0 ? QString() : line.mid(colon + 1);

    const bool isAsync = command.startsWith("ASYNC_");
    // Serves the error text only; the lookup goes by the command name.
    const QString signature = QStringLiteral("command_") + QString::fromUtf8(command)
        + (isAsync ? QStringLiteral("(QSharedPointer<SocketApiJob>)") : QStringLiteral("(QString,SocketListener*)"));
    // No handler takes a job yet, so every asynchronous request is refused.
    const auto handler = isAsync ? nullptr : handlers().value(command, nullptr);
    // There is no return here on purpose of the flow below: an asynchronous request goes on to get
    // a REJECT for its job id too, and a synchronous one leaves at the second test of the handler.
    if (!handler) {
        listener->sendErrorMessage(QStringLiteral("Function %1 not found").arg(signature));
    }

    if (isAsync) {
        // The argument is an id and a JSON text with one bar between them, such as 7|{}. A bar
        // inside the JSON makes a third part, and the request is refused like one without any bar.
        const auto parts = argument.split(QLatin1Char('|'));
        if (parts.size() != 2) {
            listener->sendErrorMessage(QStringLiteral("argument count is wrong"));
            *stopReading = true;
            return;
        }
        // Text that is no JSON object gives an empty object and not an error.
        const auto json = QJsonDocument::fromJson(parts.at(1).toUtf8()).object();
        // The job is deleted from the event loop, so the last reference may go while one of its
        // own methods is still running.
        QSharedPointer<SocketApiJob> job(new SocketApiJob(parts.at(0), listener, json), &QObject::deleteLater);
        qCWarning(lcSocketApi) << "The command is not supported by this version of the client:" << command
                               << "with argument:" << argument;
        job->reject(QStringLiteral("command not found"));
        return;
    }
    if (!handler) {
        return;
    }
    SOCKETAPI_ASSERT(thread() == QThread::currentThread());
    // Since these are queued, lines that the client sent after such a command can be answered
    // before it.
    if (asksTheUser(command)) {
        // A question runs the event loop until it is answered, and meanwhile the client may go and its
        // connection be deleted: never inside the read loop. The listener stays alive with the call.
        QMetaObject::invokeMethod(
            this, [this, handler, argument, listener] { (this->*handler)(argument, listener.data()); },
            Qt::QueuedConnection);
        return;
    }
    (this->*handler)(argument, listener.data());
}

// The status comes before the path, and an empty part is left out together with its colon: STATUS
// with the status OK and the path /s/a gives STATUS:OK:/s/a, and UPDATE_VIEW without a status
// gives UPDATE_VIEW:/s. Callers pass absolute paths, as a relative one would be completed with the
// working directory.
QString SocketApi::composeMessage(const QString &verb, const QString &path, const QString &status)
{
    QString message = verb;
    if (!status.isEmpty()) {
        message += QLatin1Char(':') + status;
    }
    if (!path.isEmpty()) {
        message += QLatin1Char(':') + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    }
    return message;
}

QString SocketApi::registerPathMessage(const QString &path)
{
    return QStringLiteral("REGISTER_PATH:") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// --- registration, status, version and strings ------------------------------------------------------------------

void SocketApi::slotRegisterPath(const QString &alias)
{
    if (_registeredFolderAliases.contains(alias)) {
        return;
    }
    if (auto *folder = folderOf(*_folders, alias)) {
        const auto message = registerPathMessage(Utility::noTrailingSlashPath(folder->path()));
        const auto listeners = _listeners; // sending may drop one
        for (const auto &listener : listeners) {
            qCInfo(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to"
                                << listener->socket;
            listener->sendMessage(message);
        }
    }
    // The alias is remembered with no client connected as well; a client that comes later learns
    // of the folder in slotNewConnection. Until slotUnregisterPath removes the alias, further
    // calls for it send nothing.
    _registeredFolderAliases.insert(alias);
}

void SocketApi::slotUnregisterPath(const QString &alias)
{
    if (!_registeredFolderAliases.contains(alias)) {
        return;
    }
    // The path for the message comes from the folder, so this has to run while the folder can
    // still be found by its alias. After that no message goes out, and only the alias is
    // forgotten.
    if (auto *folder = folderOf(*_folders, alias)) {
        broadcastToListeners(composeMessage(QStringLiteral("UNREGISTER_PATH"),
            Utility::noTrailingSlashPath(folder->path())));
    }
    _registeredFolderAliases.remove(alias);
}

void SocketApi::slotUpdateFolderView(Folder *folder)
{
    if (_listeners.isEmpty() || !folder) {
        return;
    }
    const auto status = folder->syncResult().status();
    // A status that is not listed sends nothing, so a new one has to be added here if file
    // managers shall refresh on it.
    switch (status) {
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
    case SyncResult::Paused:
    case SyncResult::Problem:
    case SyncResult::Error:
    case SyncResult::SetupError:
        break;
    default:
        qCDebug(lcSocketApi) << "Not sending UPDATE_VIEW for" << folder->alias() << "because status() is" << status;
        return;
    }
    const QString rootPath = Utility::noTrailingSlashPath(folder->path());
    // The status of the root goes only to clients that watch the directory above it, because
    // directoryHash drops the last part of the path. The UPDATE_VIEW after it goes to all clients.
    broadcastStatusPushMessage(rootPath, folder->syncEngine().syncFileStatusTracker().fileStatus(QString()));
    broadcastToListeners(composeMessage(QStringLiteral("UPDATE_VIEW"), rootPath));
}

void SocketApi::broadcastStatusPushMessage(const QString &systemPath, SyncFileStatus fileStatus)
{
    // Every file of a sync changes its status twice: with no file manager connected there is no one to tell.
    if (_listeners.isEmpty()) {
        return;
    }
    // The text and the hash are worked out once for all clients. The path must have the form of
    // FileData::localPath, clean and with forward slashes, or the hash will not match the one
    // stored by command_RETRIEVE_FILE_STATUS.
    const auto message = composeMessage(QStringLiteral("STATUS"), systemPath, fileStatus.toSocketAPIString());
    const auto hash = directoryHash(systemPath);
    const auto listeners = _listeners; // sending may drop one
    for (const auto &listener : listeners) {
        listener->sendIfDirectoryWatched(message, hash);
    }
}

void SocketApi::command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener)
{
    command_RETRIEVE_FILE_STATUS(argument, listener);
}

void SocketApi::command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener)
{
    const auto data = FileData::forPath(*_folders, argument);
    QString status = QStringLiteral("NOP");
    if (data.folder) {
        // Asking for a status also subscribes the client to pushes for the directory that holds
        // the path. A path outside the sync folders gets NOP and subscribes to nothing.
        listener->watchDirectory(directoryHash(data.localPath));
        status = data.fileStatus().toSocketAPIString();
    }
    // The answer repeats the path as the client wrote it, apart from the separators, and not the
    // cleaned one, so that the client recognises its own request.
    listener->sendMessage(QStringLiteral("STATUS:") + status + QLatin1Char(':') + QDir::toNativeSeparators(argument));
}

void SocketApi::command_VERSION(const QString &, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("VERSION:%1:1.1").arg(QStringLiteral(VORLAN_VERSION_STRING)));
}

void SocketApi::command_GET_STRINGS(const QString &argument, SocketListener *listener)
{
    // Being static, the texts are translated at the first call and kept in that language.
    static const std::array<std::pair<QString, QString>, 7> strings = { {
        { QStringLiteral("SHARE_MENU_TITLE"), tr("Share options") },
        { QStringLiteral("FILE_ACTIONS_MENU_TITLE"), tr("File actions") },
        { QStringLiteral("FILE_ACTIVITY_MENU_TITLE"), tr("Activity") },
        { QStringLiteral("CONTEXT_MENU_TITLE"), Theme::instance()->appNameGUI() },
        { QStringLiteral("COPY_PRIVATE_LINK_MENU_TITLE"), tr("Copy private link to clipboard") },
        { QStringLiteral("EMAIL_PRIVATE_LINK_MENU_TITLE"), tr("Send private link by email …") },
        { QStringLiteral("CONTEXT_MENU_ICON"), QStringLiteral("vorlan") },
    } };
    listener->sendMessage(QStringLiteral("GET_STRINGS:BEGIN"));
    for (const auto &[key, text] : strings) {
        // An empty argument asks for all strings. An unknown key gives just the BEGIN and END
        // lines, so a client can rely on the end mark.
        if (argument.isEmpty() || argument == key) {
            listener->sendMessage(QStringLiteral("STRING:%1:%2").arg(key, text));
        }
    }
    listener->sendMessage(QStringLiteral("GET_STRINGS:END"));
}

// --- the context menu -------------------------------------------------------------------------------------------

void SocketApi::command_SHARE_MENU_TITLE(const QString &, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("SHARE_MENU_TITLE:") + Theme::instance()->appNameGUI());
}

void SocketApi::command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener)
{
    // Only this line waits for the write, so the client has the start of the answer while the
    // items are still being worked out. sendMessage skips the wait when older output is pending.
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:BEGIN"), true);
    auto files = splitPaths(argument);
    if (files.size() > maxMenuPaths) {
        // Judging each path takes the file system and the journal: a selection of this size is judged by its
        // first paths, so that its menu takes no longer than theirs.
        qCInfo(lcSocketApi) << "The menu of" << files.size() << "paths is judged by the first" << maxMenuPaths;
        files.resize(maxMenuPaths);
    }

    // The folder all files share; none when they lie in different folders.
    Folder *folder = nullptr;
    // Turns true at the first file that lies in a sync folder. From then on a file of another
    // folder ends the loop with null, so a selection from the folders A, A and B gets an empty
    // menu.
    bool fixed = false;
    for (const auto &file : files) {
        auto *fileFolder = FileData::forPath(*_folders, file).folder;
        if (!fixed) {
            folder = fileFolder;
            fixed = folder != nullptr;
        } else if (fileFolder != folder) {
            folder = nullptr;
            break;
        }
    }

    // The root is no item: nothing may delete, move, lock or share it from here.
    const bool singleItem = files.size() == 1 && FileData::forPath(*_folders, files.first()).isItem();
    // sendItemMenu uses the account without testing for it, so the connection is checked here. The
    // argument can be passed on as a path, because a list of one entry means that it holds no
    // separator.
    if (folder && singleItem && folder->accountState() && folder->accountState()->isConnected()) {
        sendItemMenu(folder, argument, listener);
    }
    if (folder && folder->virtualFilesEnabled() && folder->vfs().socketApiPinStateActionsShown()) {
        sendPinStateItems(folder, files, listener);
    }
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:END"));
}

// Expects a single item in a folder with a connected account. An entry that makes sense but cannot
// be used now is sent disabled; one that does not apply is not sent at all.
void SocketApi::sendItemMenu(Folder *folder, const QString &argument, SocketListener *listener)
{
    const auto send = menuSender(listener);
    const auto data = FileData::forPath(*_folders, argument);
    const auto record = data.journalRecord();
    const auto account = folder->accountState()->account();
    const auto &capabilities = account->capabilities();
    const bool isOnServer = record.isValid();
    const bool isE2e = isE2eEncryptedPath(record);
    const bool isDir = FileSystem::isDir(data.localPath);
    // An item known to the journal and not encrypted gets enabled entries. One that has not been
    // synchronised yet, or that is encrypted, gets them disabled.
    const QString flagString = isOnServer && !isE2e ? QStringLiteral("::") : QStringLiteral(":d:");
    // The flag without a mangled name stands for the folder at which the encryption begins. Where
    // the account supports secure file drop that folder may be shared, while what lies inside it
    // may not.
    const bool isEncryptedRoot = record.isE2eEncrypted() && record._e2eMangledName.isEmpty();
    const QString sharingFlags = isOnServer && (!isE2e || (isEncryptedRoot && account->secureFileDropSupported()))
        ? QStringLiteral("::")
        : QStringLiteral(":d:");

    if (!isDir && capabilities.filesLockAvailable()) {
        sendLockOwnerItems(*folder, data, record, listener);
    }
    if (!isDir) {
        send(QStringLiteral("ACTIVITY"), flagString, tr("Activity"));
    }
    // The text is the same in both cases, but the command differs: EDIT asks the server for an
    // editing session, and OPEN_PRIVATE_LINK opens the item's link.
    send(directEditorFor(data) ? QStringLiteral("EDIT") : QStringLiteral("OPEN_PRIVATE_LINK"), flagString,
        tr("Open in browser"));

    // Offered for an empty, unencrypted directory only. The parent must have no valid journal
    // record, so a directory inside a synchronised subfolder does not get the entry.
    if (capabilities.clientSideEncryptionAvailable() && isDir && !isE2e && data.isEmptyDirectory()
        && !data.parentData().journalRecord().isValid()) {
        send(QStringLiteral("ENCRYPT"), isOnServer ? QStringLiteral("::") : QStringLiteral(":d:"), tr("Encrypt"));
    }
    if (!isDir && capabilities.filesLockAvailable()) {
        // There are three outcomes: an unlocked file can be locked, a locked one can be unlocked
        // if fileCanBeUnlocked agrees, and otherwise neither entry is sent.
        if (account->fileLockStatus(folder->journalDb(), data.relativePath) == SyncFileItemEnums::LockStatus::UnlockedItem) {
            send(QStringLiteral("LOCK_FILE"), QStringLiteral("::"), tr("Lock file"));
        } else if (account->fileCanBeUnlocked(folder->journalDb(), data.relativePath)) {
            send(QStringLiteral("UNLOCK_FILE"), QStringLiteral("::"), tr("Unlock file"));
        }
    }
    sendSharingItems(*account, record, isOnServer, isE2e, sharingFlags, listener);
    send(QStringLiteral("FILE_ACTIONS"),
        isOnServer && account->serverHasIntegration() ? QStringLiteral("::") : QStringLiteral(":d:"),
        tr("File actions"));
    if (capabilities.governanceAvailable() && !isDir) {
        send(QStringLiteral("FILES_GOVERNANCE_LABELS"), QStringLiteral("::"), tr("Apply labels"));
    }

    sendConflictItems(data, record, isOnServer, isDir, listener);
}

// Adds two disabled entries that only inform, the owner and the remaining time. Nothing is sent
// for a file that is not locked.
void SocketApi::sendLockOwnerItems(
    Folder &folder, const FileData &data, const SyncJournalFileRecord &record, SocketListener *listener)
{
    const auto send = menuSender(listener);
    const auto account = folder.accountState()->account();
    if (account->fileLockStatus(folder.journalDb(), data.relativePath) == SyncFileItemEnums::LockStatus::LockedItem) {
        auto owner = tr("Locked by %1").arg(record._lockstate._lockOwnerDisplayName);
        // The name is free text, and sendMessage refuses a message with a line break inside:
        // without this the entry would be missing from the menu.
        owner.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
        send(QStringLiteral("LOCKED_FILE_OWNER"), QStringLiteral(":d:"), owner);
        // Times are in seconds since the epoch: a lock taken at 1000 with a timeout of 1800 ends
        // at 2800, and at 2500 the remaining 300 seconds show as 5 minutes. Part minutes are cut
        // off, and a lock past its end shows 0.
        const qint64 expires = record._lockstate._lockTime + record._lockstate._lockTimeout;
        const qint64 seconds = expires - QDateTime::currentSecsSinceEpoch();
        const int minutes = seconds > 0 ? int(seconds / 60) : 0;
        send(QStringLiteral("LOCKED_FILE_DATE"), QStringLiteral(":d:"),
            tr("Expires in %1 minutes", "remaining time before lock expires", minutes).arg(minutes));
    }
}

void SocketApi::sendSharingItems(const Account &account, const SyncJournalFileRecord &record, bool isOnServer,
    bool isE2e, const QString &sharingFlags, SocketListener *listener)
{
    const auto send = menuSender(listener);
    const auto *theme = Theme::instance();
    // Public links need the consent of both the theme and the server, whereas user and group
    // sharing needs only the theme's once the server has the sharing interface. If neither holds,
    // no sharing entry is sent.
    if (account.capabilities().shareAPI()
        && (theme->userGroupSharing() || (theme->linkSharing() && account.capabilities().sharePublicLink()))) {
        // Only a share that was received can be left. command_LEAVESHARE tests the same conditions
        // again, since a client can send it without having been offered it.
        if (record._isShared && !record._sharedByMe && !isE2e) {
            send(QStringLiteral("LEAVESHARE"), sharingFlags, tr("Leave this share"));
        }
        // Missing knowledge counts as permission: without a record or without permissions the
        // entry is sent. Only known permissions that lack resharing put the disabled explanation
        // in its place.
        if (!isOnServer || record._remotePerm.isNull()
            || record._remotePerm.hasPermission(RemotePermissions::Reshareable)) {
            send(QStringLiteral("SHARE"), sharingFlags, tr("Share options"));
        } else {
            const bool recordIsDir = record._type == ROdidEnums::ItemTypeDirectory
                || record._type == ROdidEnums::ItemTypeVirtualDirectory;
            send(QStringLiteral("DISABLED"), QStringLiteral(":d:"),
                recordIsDir ? tr("Resharing this folder is not allowed") : tr("Resharing this file is not allowed"));
        }
        if (!isE2e) {
            send(QStringLiteral("COPY_PRIVATE_LINK"), sharingFlags, tr("Copy internal link"));
        }
    }
}

// Chooses by three facts: conflict copy or not, changeable or not, and whether the parent takes
// new items. A changeable conflict copy gets the resolve entry if the parent accepts, else move
// and delete. Another item gets move and delete only if it is not on the server and the parent
// refuses it. A conflict copy that may not be changed gets nothing.
void SocketApi::sendConflictItems(
    const FileData &data, const SyncJournalFileRecord &record, bool isOnServer, bool isDir, SocketListener *listener)
{
    const auto send = menuSender(listener);
    const bool isConflict = Utility::isConflictFile(data.relativePath);
    if (isConflict || !isOnServer) {
        const auto parentRecord = data.parentData().journalRecord();
        // A parent without a valid record counts as accepting. Otherwise files and directories are
        // judged by their own permission, so a parent may take one kind and refuse the other.
        const bool parentAccepts = !parentRecord.isValid()
            || (!isDir && parentRecord._remotePerm.hasPermission(RemotePermissions::CanCreateFile))
            || (isDir && parentRecord._remotePerm.hasPermission(RemotePermissions::CanCreateFolder));
        // An item that is not on the server has no permissions there to respect. One that is needs
        // all three, because resolving may delete, move or rename it.
        const bool mayChange = !isOnServer
            || (record._remotePerm.hasPermission(RemotePermissions::Deletable)
                && record._remotePerm.hasPermission(RemotePermissions::Movable)
                && record._remotePerm.hasPermission(RemotePermissions::Renamable));
        if (isConflict && mayChange && parentAccepts) {
            send(QStringLiteral("RESOLVE_CONFLICT"), QStringLiteral("::"), tr("Resolve conflict …"));
        } else if (isConflict && mayChange) {
            send(QStringLiteral("MOVE_ITEM"), QStringLiteral("::"),
                isOnServer ? tr("Move and rename …") : tr("Move, rename and upload …"));
            send(QStringLiteral("DELETE_ITEM"), QStringLiteral("::"), tr("Delete local changes"));
        } else if (!isConflict && !parentAccepts) {
            send(QStringLiteral("MOVE_ITEM"), QStringLiteral("::"), tr("Move and upload …"));
            send(QStringLiteral("DELETE_ITEM"), QStringLiteral("::"), tr("Delete"));
        }
    }
}

void SocketApi::sendPinStateItems(Folder *folder, const QStringList &files, SocketListener *listener)
{
    const auto send = menuSender(listener);
    // Stays empty if none of the files has a state, and then no entry is sent at all.
    std::optional<VfsItemAvailability> combined;
    for (const auto &file : files) {
        const auto data = FileData::forPath(*_folders, file);
        if (!data.folder) {
            continue;
        }
        const auto availability
            = folder->vfs().availability(data.relativePath, Vfs::AvailabilityRecursivity::NotRecursiveAvailability);
        VfsItemAvailability value = VfsItemAvailability::Mixed;
        // An item the virtual file layer does not know is left out of the result. Any other error
        // leaves the value at Mixed, which keeps both actions enabled.
        if (availability) {
            value = *availability;
        } else if (availability.error() == Vfs::AvailabilityError::NoSuchItem) {
            continue;
        }
        combined = combined ? mergeAvailability(*combined, value) : value;
    }
    if (combined) {
        // An action that would change nothing is disabled: AlwaysLocal turns off keeping files
        // local, and AllDehydrated or OnlineOnly turns off freeing space. AllHydrated and Mixed
        // leave both enabled.
        const bool makeLocal = *combined != VfsItemAvailability::AlwaysLocal;
        const bool freeSpace
            = *combined != VfsItemAvailability::AllDehydrated && *combined != VfsItemAvailability::OnlineOnly;
        send(QStringLiteral("CURRENT_PIN"), QStringLiteral(":d:"), Utility::vfsCurrentAvailabilityText(*combined));
        if (!Theme::instance()->enforceVirtualFilesSyncFolder()) {
            send(QStringLiteral("MAKE_AVAILABLE_LOCALLY"), makeLocal ? QStringLiteral("::") : QStringLiteral(":d:"),
                Utility::vfsPinActionText());
        }
        send(QStringLiteral("MAKE_ONLINE_ONLY"), freeSpace ? QStringLiteral("::") : QStringLiteral(":d:"),
            Utility::vfsFreeSpaceActionText());
    }
}

// --- share, links and direct editing ----------------------------------------------------------------------------

void SocketApi::command_SHARE(const QString &localFile, SocketListener *listener)
{
    // Each way through sends exactly one line of the form SHARE:result:path, and the first check
    // that fails picks the result. The order shows: the root of a folder that is offline gives
    // NOTCONNECTED and not CANNOTSHAREROOT.
    const auto data = FileData::forPath(*_folders, localFile);
    const auto answer = [&](const char *result) {
        listener->sendMessage(QStringLiteral("SHARE:%1:%2").arg(QLatin1String(result), QDir::toNativeSeparators(localFile)));
    };
    if (!data.folder) {
        answer("NOP");
        return;
    }
    auto *accountState = data.folder->accountState();
    if (!accountState || !accountState->isConnected()) {
        answer("NOTCONNECTED");
        return;
    }
    const auto *theme = Theme::instance();
    // Link sharing in the theme is enough by itself. With user and group sharing alone the server
    // must also have reached the given version.
    if (!theme->linkSharing()
        && (!theme->userGroupSharing() || accountState->account()->serverVersionInt() < 0x080200)) {
        answer("NOP");
        return;
    }
    if (data.isRoot) {
        answer("CANNOTSHAREROOT");
        return;
    }
    const auto record = data.journalRecord();
    if (!record.isValid()) {
        answer("NOTSYNCED");
        return;
    }
    // Refuses items with a mangled name. The root of an encrypted tree has none and goes on, in
    // line with the sharing flags in sendItemMenu.
    if (!record._e2eMangledName.isEmpty()) {
        answer("NOP");
        return;
    }
    if (data.isRoot || data.serverPath == QLatin1String("/")) {
        answer("CANNOTSHAREROOT");
        return;
    }
    // The answer goes out before the signal, so the client does not wait for what the connected
    // slots do.
    answer("OK");
    emit shareCommandReceived(data.localPath, data.folder);
}

void SocketApi::command_LEAVESHARE(const QString &localFile, SocketListener *)
{
    // Leaving a share deletes the path on the server: only a received share, named without detours, is left.
    if (hasParentSegment(localFile)) {
        qCWarning(lcSocketApi) << "Ignoring LEAVESHARE for a path with \"..\":" << localFile;
        return;
    }
    const auto data = FileData::forPath(*_folders, localFile);
    const auto record = data.journalRecord();
    // The record is read before isItem() is tested, which works because journalRecord returns an
    // empty record when there is no folder. An encrypted item is refused even if it is a received
    // share.
    if (!data.isItem() || !record.isValid() || !record._isShared || record._sharedByMe || isE2eEncryptedPath(record)) {
        qCWarning(lcSocketApi) << "Ignoring LEAVESHARE for a path that is no received share:" << localFile;
        return;
    }
    // The path goes on as the client wrote it, with forward slashes. As ".." was refused above, it
    // names the same item that was checked.
    _commands->leaveShare(QDir::fromNativeSeparators(localFile));
}

// Shared by the three private link commands, which differ only in the method that takes the link.
// The link arrives later through the callback, and nothing is sent back to the client. As in the
// other handlers, data.folder is used without a null test once isItem() has held.
void SocketApi::fetchPrivateLinkUrlHelper(const QString &localFile, void (SocketApi::*target)(const QString &))
{
    const auto data = FileData::forPath(*_folders, localFile);
    if (!data.isItem()) {
        qCWarning(lcSocketApi) << "Unknown path" << localFile;
        return;
    }
    const auto record = data.journalRecord();
    if (!record.isValid() || !data.folder->accountState()) {
        return;
    }
    fetchPrivateLinkUrl(data.folder->accountState()->account(), data.serverPath, record.numericFileId(), this,
        [this, target](const QString &url) { (this->*target)(url); });
}

void SocketApi::command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, &SocketApi::copyUrlToClipboard);
}

void SocketApi::command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, &SocketApi::emailPrivateLink);
}

void SocketApi::command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, &SocketApi::openPrivateLink);
}

void SocketApi::copyUrlToClipboard(const QString &link)
{
    QGuiApplication::clipboard()->setText(link);
}

void SocketApi::emailPrivateLink(const QString &link)
{
    Utility::openEmailComposer(tr("I shared something with you"), link, nullptr);
}

void SocketApi::openPrivateLink(const QString &link)
{
    Utility::openBrowser(QUrl(link, QUrl::TolerantMode), nullptr);
}

// Asks the server for an editing link and opens it in the browser when the reply comes. The
// handler itself returns right after starting the request.
void SocketApi::command_EDIT(const QString &localFile, SocketListener *)
{
    const auto data = FileData::forPath(*_folders, localFile);
    if (!data.isItem()) {
        qCWarning(lcSocketApi) << "Unknown path" << localFile;
        return;
    }
    if (!data.journalRecord().isValid()) {
        return;
    }
    // Looked up again because the menu may have been built a while ago, and a client can send EDIT
    // without a menu. Null also covers an account that has lost its connection since.
    auto *editor = directEditorFor(data);
    if (!editor) {
        return;
    }
    auto *job = new JsonApiJob(
        data.folder->accountState()->account(), QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing/open"), this);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), data.serverPath);
    query.addQueryItem(QStringLiteral("editorId"), editor->id());
    job->addQueryParams(query);
    job->setVerb(SimpleApiJob::Verb::Post);
    connect(job, &JsonApiJob::jsonReceived, job, [](const QJsonDocument &json, int) {
        // A missing key gives an empty object and in the end an empty URL, so a reply of another
        // shape opens nothing.
        const auto url = QUrl(json.object()
                                  .value(QStringLiteral("ocs"))
                                  .toObject()
                                  .value(QStringLiteral("data"))
                                  .toObject()
                                  .value(QStringLiteral("url"))
                                  .toString(),
            QUrl::TolerantMode);
        if (!url.isEmpty()) {
            Utility::openBrowser(url, nullptr);
        }
    });
    job->start();
}

// --- file commands ----------------------------------------------------------------------------------------------

void SocketApi::command_ACTIVITY(const QString &localFile, SocketListener *)
{
    const auto data = FileData::forPath(*_folders, localFile);
    if (!data.isItem()) {
        qCWarning(lcSocketApi) << "Ignoring ACTIVITY for a path that is no item of a sync folder:" << localFile;
        return;
    }
    emit fileActivityCommandReceived(data.localPath);
}

void SocketApi::command_FILE_ACTIONS(const QString &localFile, SocketListener *)
{
    const auto data = FileData::forPath(*_folders, localFile);
    if (!data.isItem()) {
        qCWarning(lcSocketApi) << "Ignoring FILE_ACTIONS for a path that is no item of a sync folder:" << localFile;
        return;
    }
    emit fileActionsCommandReceived(data.localPath);
}

void SocketApi::command_FILES_GOVERNANCE_LABELS(const QString &localFile, SocketListener *)
{
    const auto data = FileData::forPath(*_folders, localFile);
    if (!data.isItem() || !data.folder->accountState()) {
        qCWarning(lcSocketApi) << "Unknown path" << localFile;
        return;
    }
    const auto account = data.folder->accountState()->account();
    // The menu does not offer the entry without this capability, but a client can send the command
    // anyway.
    if (!account->capabilities().governanceAvailable()) {
        qCWarning(lcSocketApi) << "capability to use governance labels is missing";
        return;
    }
    const auto record = data.journalRecord();
    // Receivers get the file id as well, and only a valid record has one.
    if (record.isValid()) {
        emit governanceLabelsCommandReceived(account, data.localPath, QString::fromLatin1(record._fileId));
    }
}

void SocketApi::command_ENCRYPT(const QString &localFile, SocketListener *)
{
    processEncryptRequest(localFile);
}

// Checks the request and asks for consent; the work begins in startEncryption. The checks run from
// the path to the account, so each may use what the one before has established. A request that
// does not fit is just logged, whereas missing encryption keys are shown to the user, who can set
// them up.
void SocketApi::processEncryptRequest(const QString &localFile)
{
    if (!QFileInfo(localFile).isDir()) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request for non-directory path:" << localFile;
        return;
    }
    const auto data = FileData::forPath(*_folders, localFile);
    if (!data.isItem()) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request for path outside sync root:" << localFile;
        return;
    }
    if (!data.folder->accountState() || !data.folder->accountState()->account()) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request without a valid account:" << localFile;
        return;
    }
    if (!data.journalRecord().isValid()) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request for path missing a valid journal record:" << localFile;
        return;
    }
    const auto account = data.folder->accountState()->account();
    if (!account->e2e() || !account->e2e()->isInitialized()) {
        UserPrompt::ask(question(QMessageBox::Critical, tr("Failed to encrypt folder at \"%1\"").arg(data.relativePath),
            tr("The account %1 does not have end-to-end encryption configured. Please configure this in your account "
               "settings to enable folder encryption.")
                .arg(account->prettyName())));
        return;
    }
    // Encryption cannot be undone: the user confirms it first, as on the account page.
    const auto confirmation = question(QMessageBox::Warning, tr("End-to-end Encryption"),
        tr("This will encrypt your folder. The files you put into it from now on will not be accessible without "
           "your encryption mnemonic key.<br><b>This process is not reversible. Are you sure you want to "
           "proceed?</b>"),
        QMessageBox::Ok | QMessageBox::Cancel);
    // This returns while the question is still open. The lambda therefore takes only the path with
    // it and no FileData, whose plain folder pointer might dangle by the time of the answer.
    UserPrompt::askWithoutWaiting(confirmation,
        { { tr("Encrypt folder"), QMessageBox::AcceptRole, QMessageBox::Ok },
            { tr("Do not encrypt folder"), QMessageBox::RejectRole, QMessageBox::Cancel } },
        this, [this, localFile](QMessageBox::StandardButton answer) {
            if (answer == QMessageBox::Ok) {
                startEncryption(localFile);
            }
        });
}

void SocketApi::startEncryption(const QString &localFile)
{
    // Looked up again: the folder may have gone while the question was open.
    const auto data = FileData::forPath(*_folders, localFile);
    const auto record = data.journalRecord();
    if (!data.isItem() || !data.folder->accountState() || !record.isValid()) {
        qCWarning(lcSocketApi) << "Could not encrypt folder because it does not exist anymore:" << localFile;
        return;
    }
    // The job gets the path without slashes at either end: /Photos/New/ becomes Photos/New.
    const auto path = Utility::noTrailingSlashPath(Utility::noLeadingSlashPath(record.path()));
    auto *job = new EncryptFolderJob(data.folder->accountState()->account(), data.folder->journalDb(), path, path,
        data.folder->remotePath(), record.numericFileId());
    // As a child the job goes with this object if it never finishes; otherwise the handler below
    // deletes it.
    job->setParent(this);
    // Copied for the lambda, as the FileData is gone when the job ends.
    const auto relativePath = data.relativePath;
    connect(job, &EncryptFolderJob::finished, this, [job, relativePath](int status) {
        if (status == EncryptFolderJob::Error) {
            UserPrompt::ask(question(QMessageBox::Critical, tr("Failed to encrypt folder"),
                tr("Could not encrypt the following folder: \"%1\".\n\nServer replied with error: %2")
                    .arg(relativePath, job->errorString())));
        } else {
            UserPrompt::ask(question(QMessageBox::Information, tr("Folder encrypted successfully"),
                tr("The following folder was encrypted successfully: \"%1\"").arg(relativePath)));
        }
        // Comes last because the error text above is read from the job.
        job->deleteLater();
    });
    job->start();
}

// Does nothing for a path that is no item or whose account is offline. The outcome is not sent to
// the client.
void SocketApi::setFileLock(const QString &localFile, SyncFileItemEnums::LockStatus lockState)
{
    const auto data = FileData::forPath(*_folders, localFile);
    if (!data.isItem() || !data.folder->accountState() || !data.folder->accountState()->isConnected()) {
        return;
    }
    const auto record = data.journalRecord();
    const auto account = data.folder->accountState()->account();
    // Only unlocking is tested beforehand with what the journal knows about the lock; a request to
    // lock goes straight on.
    if (lockState == SyncFileItemEnums::LockStatus::UnlockedItem
        && !account->fileCanBeUnlocked(data.folder->journalDb(), data.relativePath)) {
        return;
    }
    // A new lock is a user lock. To release one, the type of the existing lock is passed as the
    // journal has it, since the lock need not be of that kind.
    const auto ownerType = lockState == SyncFileItemEnums::LockStatus::LockedItem
        ? SyncFileItemEnums::LockOwnerType::UserLock
        : static_cast<SyncFileItemEnums::LockOwnerType>(record._lockstate._lockOwnerType);
    account->setLockFileState(data.serverPath, data.folder->remotePathTrailingSlash(), data.folder->path(),
        QString::fromUtf8(record._etag), data.folder->journalDb(), lockState, ownerType);
    // The path is marked before the sync is scheduled, so that the run looks at it on the server
    // even if nothing else points to a change there.
    data.folder->journalDb()->schedulePathForRemoteDiscovery(data.serverPath);
    data.folder->scheduleThisFolderSoon();
}

void SocketApi::command_LOCK_FILE(const QString &localFile, SocketListener *)
{
    setFileLock(localFile, SyncFileItemEnums::LockStatus::LockedItem);
}

void SocketApi::command_UNLOCK_FILE(const QString &localFile, SocketListener *)
{
    setFileLock(localFile, SyncFileItemEnums::LockStatus::UnlockedItem);
}

// Resolves each path by itself, so a selection may span several sync folders, and paths outside
// them are passed over. After a failed change the path is still scheduled, and the remaining paths
// are still handled.
void SocketApi::setPinState(const QString &filesArg, PinState state)
{
    for (const auto &file : splitPaths(filesArg)) {
        const auto data = FileData::forPath(*_folders, file);
        if (!data.folder) {
            continue;
        }
        if (!data.folder->vfs().setPinState(data.relativePath, state)) {
            qCWarning(lcSocketApi) << "Could not set pin state of" << data.relativePath
                                   << (state == PinState::AlwaysLocal ? "to always local" : "to online only");
        }
        data.folder->schedulePathForLocalDiscovery(data.relativePath);
        data.folder->scheduleThisFolderSoon();
    }
}

void SocketApi::command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *)
{
    setPinState(filesArg, PinState::AlwaysLocal);
}

void SocketApi::command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *)
{
    setPinState(filesArg, PinState::OnlineOnly);
}

QString SocketApi::conflictBaseRelativePath(Folder *folder, const QString &relativePath)
{
    return QString::fromUtf8(folder->journalDb()->conflictFileBaseName(relativePath.toUtf8()));
}

void SocketApi::command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *)
{
    const auto data = FileData::forPath(*_folders, localFile);
    if (!data.isItem() || !Utility::isConflictFile(data.relativePath)) {
        return;
    }
    const QDir root(data.folder->path());
    const auto conflictedPath = root.filePath(data.relativePath);
    // The journal knows which file a conflict copy belongs to. For a copy of sub/a.txt the result
    // is the full path of sub/a.txt in the sync folder, and a.txt goes along in the signal as the
    // plain name.
    const auto basePath = root.filePath(conflictBaseRelativePath(data.folder, data.relativePath));
    emit resolveConflictCommandReceived(conflictedPath, basePath, QFileInfo(basePath).fileName(), data.folder->alias());
}

void SocketApi::command_DELETE_ITEM(const QString &localFile, SocketListener *)
{
    const auto data = FileData::forPath(*_folders, localFile);
    if (!data.folder) {
        qCWarning(lcSocketApi) << "Ignoring DELETE_ITEM request for path outside sync root:" << localFile;
        return;
    }
    if (data.isRoot) {
        // That would be the whole folder, journal and files not uploaded yet included.
        qCWarning(lcSocketApi) << "Ignoring DELETE_ITEM request for the root of a sync folder:" << localFile;
        return;
    }
    // The question runs the event loop: the folder may be removed before it is answered.
    const QPointer<Folder> folder(data.folder);
    // The solver brings both the question and the deletion: keeping the remote version means that
    // the local file named here goes.
    ConflictSolver solver(_folders);
    solver.setLocalVersionFilename(data.localPath);
    if (!solver.exec(ConflictSolver::KeepRemoteVersion)) {
        // The solver told the user why a deletion failed; a refused one needs no word.
        qCWarning(lcSocketApi) << "DELETE_ITEM did not delete" << localFile;
        return;
    }
    // From here on only the guarded pointer may be used, as data.folder does not notice that its
    // folder is gone. The relative path is a copy and stays valid.
    if (!folder) {
        return;
    }
    // The next run takes the deletion to the server.
    folder->schedulePathForLocalDiscovery(data.relativePath);
    folder->scheduleThisFolderSoon();
}

void SocketApi::command_MOVE_ITEM(const QString &localFile, SocketListener *)
{
    const auto data = FileData::forPath(*_folders, localFile);
    if (!data.isItem()) {
        return;
    }
    // The suggested target starts as the item's own place. A conflict copy gets the name of its
    // original back, so that accepting the suggestion also renames it.
    QString defaultTarget = data.relativePath;
    if (Utility::isConflictFile(defaultTarget)) {
        defaultTarget = conflictBaseRelativePath(data.folder, data.relativePath);
    }
    const auto parentRecord = data.parentData().journalRecord();
    // If the parent does not take an item of this kind, only the file name is kept, which suggests
    // the top of the sync folder: readonly/a.txt becomes a.txt. For an item already at the top
    // this changes nothing.
    if ((FileSystem::isFile(data.localPath) && !parentRecord._remotePerm.hasPermission(RemotePermissions::CanCreateFile))
        || (FileSystem::isDir(data.localPath)
            && !parentRecord._remotePerm.hasPermission(RemotePermissions::CanCreateFolder))) {
        defaultTarget = QFileInfo(defaultTarget).fileName();
    }
    // The source goes out as the client sent it, the target as a full path below the sync folder.
    // Nothing has been moved yet; that is up to the receiver of the signal.
    emit moveItemCommandReceived(localFile, QDir(data.folder->path()).filePath(defaultTarget));
}

} // namespace Quarn
