/*
 * Answers file-manager extensions over a local socket, with one JSON request and one reply to a
 * connection. A new socket must pass the user check and the connection limit, then has a limited
 * time to send its request, which readRequest hands on by its kind. A state request is answered
 * from the sync journal when the share state there is recent; otherwise a directory listing
 * refreshes the journal and directoryListingIterationFinished wakes the request waiting for it. A
 * thumbnail request is answered with a picture fetched from the account's server. Replies and
 * refusals alike end in closeConnection, which lets the bytes out before the socket goes.
 */
#include "shellextensionsserver.h"

#include "account.h"
#include "accountstate.h"
#include "folder.h"
#include "lscoljob.h"
#include "networkjobs.h"
#include "privatesocketfolder.h"
#include "remotepermissions.h"
#include "shellextensionutils.h"
#include "socketapi.h"
#include "syncfolders.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "tray/trayimagefetch.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>

namespace Quarn {

Q_LOGGING_CATEGORY(lcShellExtServer, "brelmont.gui.shellextensions.server", QtInfoMsg)

namespace {

// The state ids of the reply: an icon's index less the base index.
constexpr int baseStateIndex = 1;
// Less the base of 1, locked is sent as state 0 and shared as state 1.
constexpr int lockedIconIndex = 1;
constexpr int sharedIconIndex = 2;
// Set on a connection while it has sent nothing.
constexpr auto awaitingRequestProperty = "awaitingRequest";

// The path below the folder's root: its local path is taken off the front once; empty when it is no prefix.
QString folderRelativePath(const Folder *folder, const QString &path)
{
    // With the root "/home/u/Sync/", the path "/home/u/Sync/a/b.txt" gives "a/b.txt". The root
    // itself gives an empty string too, and the callers answer that as a file without a record.
    const QString root = const_cast<Folder *>(folder)->path();
    return path.startsWith(root) ? path.mid(root.size()) : QString();
}

// The file's directory on the server, below the WebDAV root, without a leading "/"; "/" for the top.
QString directoryKey(const Folder *folder, const QString &relativePath)
{
    // Empty parts are skipped, so doubled or outer slashes do not matter: "/Docs" and "sub/a.txt"
    // give "Docs/sub", while "/" and "a.txt" leave one part and give "/".
    auto parts = (folder->remotePath() + QLatin1Char('/') + relativePath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() <= 1) {
        return QStringLiteral("/");
    }
    parts.removeLast();
    return parts.join(QLatin1Char('/'));
}

// Brings a path from the listing into the form of directoryKey, so that the two can be compared:
// with the root "/dav/u", "/dav/u/Docs/a.txt" becomes "Docs/a.txt". A lone "/" stays, as that is
// the key of the top.
QString entryKey(const QString &serverPath, const QString &davPathRoot)
{
    QString key = serverPath.startsWith(davPathRoot) ? serverPath.mid(davPathRoot.size()) : serverPath;
    if (key.size() > 1 && key.startsWith(QLatin1Char('/'))) {
        key.remove(0, 1);
    }
    return key;
}

// Turns a server key into the path the journal uses, below the folder's remote path: for the
// remote path "/Docs", "Docs/sub/a.txt" gives "sub/a.txt". The slash at the end of the prefix
// keeps "Docs2/a.txt" from matching; such an entry gives an empty string and is passed over.
QString entryJournalPath(const Folder *folder, const QString &key)
{
    const QString remote = Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(folder->remotePath()));
    if (remote.isEmpty()) {
        return key;
    }
    const QString prefix = remote + QLatin1Char('/');
    return key.startsWith(prefix) ? key.mid(prefix.size()) : QString();
}

} // namespace

ShellExtensionsServer::ShellExtensionsServer(const SyncFolders *folders, const QString &socketFolder, QObject *parent)
    : QObject(parent)
    , _folders(folders)
    // The oldest of the busiest client that has not said anything yet goes: a client that asks gets its answer,
    // one that only holds connections open loses them.
    , _connections(
          maxHeldConnections, [](QLocalSocket *socket) { return socket->property(awaitingRequestProperty).toBool(); },
          // no client of this server listens for changes
          [](QLocalSocket *) { return false; },
          [this](QLocalSocket *socket) {
              // Unhooked first, because abort can emit disconnected at once, and that handler
              // would change the list of connections while admit is still at work on it. A socket
              // dropped here has no waiting request to take back, since it counts as idle only
              // until its request is read.
              disconnect(socket, nullptr, this, nullptr);
              socket->abort();
              socket->deleteLater();
          })
{
    const QString folder = socketFolder.isEmpty() ? PrivateSocketFolder::defaultPath() : socketFolder;
    _serverPath = folder + QLatin1Char('/') + VfsShellExtensions::defaultLocalServerName();
    QString error;
    if (PrivateSocketFolder::listen(_server, folder, VfsShellExtensions::defaultLocalServerName(), &error)) {
        // Only a server that got its socket at the start is looked after; a name that another
        // program serves is not contested later.
        PrivateSocketFolder::keepListening(_server, folder, VfsShellExtensions::defaultLocalServerName());
    } else {
        qCWarning(lcShellExtServer) << "The shell extensions find no server:" << error;
    }
    connect(&_server, &QLocalServer::newConnection, this, &ShellExtensionsServer::slotNewConnection);
}

ShellExtensionsServer::~ShellExtensionsServer()
{
    // Waiting requests are unhooked before the server closes, so that a listing that ends during
    // the teardown does not run their replies.
    for (const auto &connection : std::as_const(_waitingRequests)) {
        disconnect(connection);
    }
    _waitingRequests.clear();
    _server.close();
}

QString ShellExtensionsServer::folderAliasForPath(const QString &path) const
{
    const auto found = _folders->folderForPath(path);
    return found ? found->alias : QString();
}

// Null when the alias is unknown or its folder is gone. The listing's handlers keep the alias and
// ask here again, as the folder may be removed while they wait.
Folder *ShellExtensionsServer::folderByAlias(const QString &alias) const
{
    const auto found = _folders->record(alias);
    return found ? found->folder.data() : nullptr;
}

void ShellExtensionsServer::slotNewConnection()
{
    auto *socket = _server.nextPendingConnection();
    if (!socket) {
        return;
    }
    // Checked before admit, so that a connection of another user cannot push out one that is held.
    if (!PrivateSocketFolder::peerAllowed(*socket)) {
        qCWarning(lcShellExtServer) << "Refusing a connection of another user";
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (!_connections.admit(socket, PrivateSocketFolder::peerProcessGroup(*socket))) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A request is a few paths long; what a client sends beyond this is not taken in.
    socket->setReadBufferSize(maxRequestSize);
    // The socket is half destroyed by now, so its address serves only for the lookup.
    connect(socket, &QObject::destroyed, this, [this, socket] { _connections.remove(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
        // The waiting request goes with its connection, or the end of the listing would still try
        // to answer it.
        if (const auto waiting = _waitingRequests.take(socket)) {
            disconnect(waiting);
        }
        _connections.remove(socket);
        socket->deleteLater();
    });
    // The request is read once its first bytes are there; a client that sends nothing gets the empty reply when
    // its time is up, and nobody waits for it meanwhile.
    auto *timer = new QTimer(socket);
    timer->setObjectName(QStringLiteral("requestTimer"));
    timer->setSingleShot(true);
    timer->setInterval(_connectionTimeoutMs);
    connect(timer, &QTimer::timeout, this, [this, socket] {
        qCWarning(lcShellExtServer) << "No request within" << _connectionTimeoutMs << "ms";
        // No longer idle: the socket now has a reply to deliver. With readyRead unhooked, a
        // request that comes too late does not get a second reply.
        socket->setProperty(awaitingRequestProperty, false);
        disconnect(socket, &QIODevice::readyRead, this, nullptr);
        sendEmptyReplyAndClose(socket);
    });
    connect(socket, &QIODevice::readyRead, this, [this, socket] { readRequest(socket); });
    // Set only after admit, and from here on the socket may be dropped for a newer one.
    socket->setProperty(awaitingRequestProperty, true);
    timer->start();
    // Bytes that came before readyRead was connected raise no signal of their own, so they are
    // read here.
    if (socket->bytesAvailable() > 0) {
        readRequest(socket);
    }
}

void ShellExtensionsServer::readRequest(QLocalSocket *socket)
{
    // From here the socket is not dropped to make room, however long its answer takes.
    socket->setProperty(awaitingRequestProperty, false);
    disconnect(socket, &QIODevice::readyRead, this, nullptr);
    if (auto *timer = socket->findChild<QTimer *>(QStringLiteral("requestTimer"))) {
        // The time limit covers the wait for the request only; a listing or a picture may take
        // longer. closeConnection starts the same timer again for the reply.
        timer->stop();
    }
    // Whatever does not parse as a JSON object becomes an empty map, which ends in the empty
    // reply.
    const auto message = QJsonDocument::fromJson(socket->readAll()).object().toVariantMap();
    if (!VfsShellExtensions::Protocol::validateProtocolVersion(message)) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    // A message that holds both kinds of request is answered as a thumbnail request.
    if (message.contains(QStringLiteral("thumbnailProviderRequest"))) {
        readThumbnailRequest(socket, message);
        return;
    }
    if (message.contains(QStringLiteral("customStateProviderRequest"))) {
        readCustomStateRequest(socket, message);
        return;
    }
    qCWarning(lcShellExtServer) << "Invalid message received from shell extension: " << message;
    sendEmptyReplyAndClose(socket);
}

void ShellExtensionsServer::readCustomStateRequest(QLocalSocket *socket, const QVariantMap &message)
{
    const auto request = message.value(QStringLiteral("customStateProviderRequest")).toMap();
    const auto path = QDir::fromNativeSeparators(request.value(QStringLiteral("filePath")).toString());
    // An empty path is not looked up; it ends in the empty reply, like a path outside the synced
    // folders.
    const auto alias = path.isEmpty() ? QString() : folderAliasForPath(path);
    if (alias.isEmpty()) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    processCustomStateRequest(socket, { path, alias });
}

void ShellExtensionsServer::readThumbnailRequest(QLocalSocket *socket, const QVariantMap &message)
{
    const auto request = message.value(QStringLiteral("thumbnailProviderRequest")).toMap();
    const auto path = QDir::fromNativeSeparators(request.value(QStringLiteral("filePath")).toString());
    const auto size = request.value(QStringLiteral("fileSize")).toMap();
    const auto alias = path.isEmpty() || size.isEmpty() ? QString() : folderAliasForPath(path);
    if (alias.isEmpty()) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    // Sizes that are no whole number of pixels, or beyond what a preview can be, ask for nothing.
    bool widthOk = false;
    bool heightOk = false;
    const int width = size.value(QStringLiteral("width")).toInt(&widthOk);
    const int height = size.value(QStringLiteral("height")).toInt(&heightOk);
    // When either number fails to convert, both are given up: "64" by "abc" passes on an invalid
    // QSize, not a size that is half right.
    processThumbnailRequest(socket, { path, widthOk && heightOk ? QSize(width, height) : QSize(), alias });
}

// Takes one of three ways once the record is found: a recent share state is sent at once, a
// directory that is being listed gets the state the journal has now, and otherwise the socket
// waits while a new listing runs.
void ShellExtensionsServer::processCustomStateRequest(QLocalSocket *socket, const CustomStateRequestInfo &request)
{
    auto *folder = request.isValid() ? folderByAlias(request.folderAlias) : nullptr;
    if (!folder) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    const auto relativePath = folderRelativePath(folder, request.path);
    SyncJournalFileRecord record;
    if (relativePath.isEmpty() || !folder->journalDb()->getFileRecord(relativePath, &record) || !record.isValid()) {
        qCWarning(lcShellExtServer) << "Record not found in SyncJournal for: " << relativePath;
        sendEmptyReplyAndClose(socket);
        return;
    }
    // A record exactly as old as the limit is fetched again, and so is one whose timestamp is 0,
    // its age being the whole time since the epoch.
    if (QDateTime::currentMSecsSinceEpoch() - record._lastShareStateFetchedTimestamp < _shareStateMaxAge) {
        qCInfo(lcShellExtServer) << record.path() << " record._lastShareStateFetchedTimestamp has less than "
                                 << _shareStateMaxAge
                                 << " ms difference with QDateTime::currentMSecsSinceEpoch(). Returning data from "
                                    "SyncJournal.";
        sendReply(socket, customStateReply(record));
        closeConnection(socket);
        return;
    }
    const auto key = directoryKey(folder, relativePath);
    // This request does not join the running listing: it gets the state from before it, and one
    // that comes after the listing gets the new state.
    if (_listingsInFlight.contains(key)) {
        qCInfo(lcShellExtServer) << "LsColJob is already running for path: " << key;
        sendReply(socket, customStateReply(record));
        closeConnection(socket);
        return;
    }

    // The request waits for the listing of its own folder and directory.
    const auto alias = request.folderAlias;
    // The raw pointer serves as the key in _waitingRequests, even after the socket is deleted; the
    // guarded one tells whether there is still a socket to write to.
    const QPointer<QLocalSocket> guarded(socket);
    // Hooked up before the job starts, so that even a listing that ends at once finds its request.
    _waitingRequests.insert(socket,
        connect(this, &ShellExtensionsServer::directoryListingIterationFinished, this,
            [this, guarded, socket, alias, key, relativePath](const QString &doneAlias, const QString &doneKey) {
                if (doneAlias != alias || doneKey != key) {
                    return;
                }
                // Taken out before answering, so the request is answered once: a failed journal
                // write reports the end early, and the job reports it again when it is done.
                disconnect(_waitingRequests.take(socket));
                if (!guarded) {
                    return;
                }
                auto *doneFolder = folderByAlias(doneAlias);
                // Read again because the listing wrote to the journal after the first read. After
                // a failed listing this still finds the record, and the reply carries the older
                // share state.
                SyncJournalFileRecord fresh;
                if (doneFolder && doneFolder->journalDb()->getFileRecord(relativePath, &fresh) && fresh.isValid()) {
                    qCInfo(lcShellExtServer) << "Sending reply from LsColJob for socket: " << socket->socketDescriptor()
                                             << " and record: " << fresh.path();
                    sendReply(socket, customStateReply(fresh));
                    closeConnection(socket);
                    return;
                }
                qCWarning(lcShellExtServer) << "Record not found in SyncJournal for: " << relativePath;
                sendEmptyReplyAndClose(socket);
            },
            Qt::DirectConnection));

    const auto account = folder->accountState()->account();
    // The key "Docs/sub" is asked for as "/Docs/sub"; cleanPath folds the doubled slash that the
    // top's key "/" would give.
    auto *job = new LsColJob(account, QDir::cleanPath(QLatin1Char('/') + key));
    job->setProperties({ QByteArray(kqPropertyNamespace) + ":share-types", QByteArray(kqPropertyNamespace) + ":permissions",
        QByteArray(bmPropertyNamespace) + ":is-mount-root" });
    const QString davPathRoot = account->davPathRoot();
    connect(job, &LsColJob::directoryListingIterated, this,
        [this, alias, key, davPathRoot](const QString &serverPath, const QMap<QString, QString> &properties) {
            auto *entryFolder = folderByAlias(alias);
            if (!entryFolder) {
                qCWarning(lcShellExtServer) << "No folder found for folderAlias: " << alias;
                return;
            }
            const auto entry = entryKey(serverPath, davPathRoot);
            // The listing names the directory itself as well as what is in it; only the contents
            // are of interest.
            if (entry.isEmpty() || entry == key) {
                return;
            }
            const auto journalPath = entryJournalPath(entryFolder, entry);
            SyncJournalFileRecord record;
            // Only files the journal already knows are updated; the listing adds no records.
            if (journalPath.isEmpty() || !entryFolder->journalDb()->getFileRecord(journalPath, &record)
                || !record.isValid()) {
                return;
            }
            const bool sharedByPermission = properties.contains(QStringLiteral("permissions"))
                && RemotePermissions::fromServerString(properties.value(QStringLiteral("permissions")),
                    RemotePermissions::WithoutMountRootProperty, QMap<QString, QString> {})
                       .hasPermission(RemotePermissions::Shared);
            record._sharedByMe = !properties.value(QStringLiteral("share-types")).isEmpty();
            // Shared by either sign: the permissions the server sent, or share types of the user's
            // own, so _sharedByMe implies _isShared.
            record._isShared = sharedByPermission || record._sharedByMe;
            // Stamped on shared and unshared entries alike. One listing of a directory with 50
            // known files thus answers later requests for its other 49 from the journal until the
            // stamps are too old.
            record._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
            if (!entryFolder->journalDb()->setFileRecord(record)) {
                qCWarning(lcShellExtServer) << "Could not set file record for path: " << record.path();
                // The waiting request is let go with what the journal has, while the listing runs
                // on for the entries that follow.
                emit directoryListingIterationFinished(alias, key);
            }
        });
    connect(job, &LsColJob::finishedWithError, this, [this, alias, key](QNetworkReply *reply) {
        // Cleared before the signal, so that by the time the waiting request is answered the
        // directory can be listed anew.
        _listingsInFlight.removeOne(key);
        qCWarning(lcShellExtServer) << "LSCOL job error" << reply->errorString()
                                    << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                                    << reply->error();
        emit directoryListingIterationFinished(alias, key);
    });
    connect(job, &LsColJob::finishedWithoutError, this, [this, alias, key] {
        _listingsInFlight.removeOne(key);
        emit directoryListingIterationFinished(alias, key);
    });
    // Noted before the start: if the job ended first, its handler would find nothing to remove,
    // and the key would stay and keep later requests on the old state.
    _listingsInFlight.append(key);
    job->start();
}

void ShellExtensionsServer::processThumbnailRequest(QLocalSocket *socket, const ThumbnailRequestInfo &request)
{
    auto *folder = request.isValid() ? folderByAlias(request.folderAlias) : nullptr;
    if (!folder) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    // The canonical path follows links and is empty for a file that does not exist. A link inside
    // the folder that leads out of it therefore no longer matches the root and gets the empty
    // reply.
    const auto relativePath = folderRelativePath(folder, QFileInfo(request.path).canonicalFilePath());
    SyncJournalFileRecord record;
    if (relativePath.isEmpty() || !folder->journalDb()->getFileRecord(relativePath, &record) || !record.isValid()) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("fileId"), QString::fromUtf8(record._fileId));
    query.addQueryItem(QStringLiteral("x"), QString::number(request.size.width()));
    query.addQueryItem(QStringLiteral("y"), QString::number(request.size.height()));
    query.addQueryItem(QStringLiteral("a"), QStringLiteral("true"));
    const auto account = folder->accountState()->account();
    const auto url = Utility::concatUrlPath(account->url(), QStringLiteral("/index.php/core/preview"), query);
    // Read as the tray reads pictures: no more than a picture's cap of the body (announced or arriving), and a
    // server that stops sending ends the request. The request ends with the connection it answers.
    const QPointer<QLocalSocket> guarded(socket);
    TrayImageFetch::downloadWithType(url, account, socket,
        [this, guarded](const QByteArray &body, const QByteArray &contentType) {
            if (!guarded) {
                return;
            }
            // Only the type of the content decides.
            if (body.isEmpty() || !contentType.startsWith("image/")) {
                sendEmptyReplyAndClose(guarded);
                return;
            }
            // Base64, because JSON text cannot carry the picture's raw bytes.
            sendReply(guarded, { { QStringLiteral("thumbnailData"), body.toBase64() } });
            closeConnection(guarded);
        },
        _thumbnailDeadline);
}

// A file both locked and shared gives the states 0 and 1. One that is neither gives an empty list,
// which still differs from the empty reply: the file is known and has nothing to show.
QVariantMap ShellExtensionsServer::customStateReply(const SyncJournalFileRecord &record)
{
    QVariantList states;
    if (record._lockstate._locked) {
        states << lockedIconIndex - baseStateIndex;
    }
    if (record._isShared) {
        states << sharedIconIndex - baseStateIndex;
    }
    return { { QStringLiteral("customStateData"), QVariantMap { { QStringLiteral("states"), states } } } };
}

void ShellExtensionsServer::sendReply(QLocalSocket *socket, const QVariantMap &reply)
{
    // Written from the event loop; the connection closes once the bytes are out (closeConnection).
    socket->write(VfsShellExtensions::Protocol::versionedMessage(reply));
}

// The refusal is written out as a message, so the client does not have to tell it from a broken
// connection.
void ShellExtensionsServer::sendEmptyReplyAndClose(QLocalSocket *socket)
{
    sendReply(socket, {});
    closeConnection(socket);
}

void ShellExtensionsServer::closeConnection(QLocalSocket *socket)
{
    // A client that does not take its reply is cut off when its time is up.
    if (auto *timer = socket->findChild<QTimer *>(QStringLiteral("requestTimer"))) {
        // The request's timeout handler must go first, or it would write a second reply into a
        // closing connection. Starting the timer also works from within that handler, where it has
        // just run out.
        disconnect(timer, &QTimer::timeout, this, nullptr);
        connect(timer, &QTimer::timeout, socket, &QLocalSocket::abort);
        timer->start();
    }
    // Waits for unsent bytes before it closes. The disconnected handler then forgets the socket
    // and deletes it later, from the event loop, so callers further up the stack still hold a
    // valid pointer.
    socket->disconnectFromServer();
}

} // namespace Quarn
