#pragma once

#include "heldconnections.h"

#include <QHash>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QVariantMap>

#include <chrono>

class QLocalSocket;
class QTimer;

namespace Quarn {

class Folder;
class SyncFolders;
class SyncJournalFileRecord;

// Answers the shell extensions of virtual files: which state icons (locked, shared) a file shows, and its
// thumbnail, over a JSON protocol with one request and one reply per connection. The share state comes from the
// journal while it is fresh; a stale one is refreshed by listing the file's directory on the server first.
// Every request is read and answered from the event loop, so a client that sends nothing holds up nobody; it
// gets the empty reply when its time is up. Only clients of this user are served, and no more of them at once
// than maxHeldConnections.
class ShellExtensionsServer : public QObject
{
    Q_OBJECT
public:
    // The requests name files of folders (not owned; they outlive the server). socketFolder: where the socket
    // lives; empty: the private socket folder of the program.
    explicit ShellExtensionsServer(
        const SyncFolders *folders, const QString &socketFolder = {}, QObject *parent = nullptr);
    ~ShellExtensionsServer() override;

    // How many connections are held at once: when one more comes, the oldest that has not sent its request yet of
    // the client that holds the most is dropped for it, and when every one of those has, the new one is refused.
    static constexpr int maxHeldConnections = 64;
    // The most of a request that is read.
    static constexpr qint64 maxRequestSize = 256 * 1024;

    [[nodiscard]] bool isListening() const { return _server.isListening(); }
    [[nodiscard]] int heldConnections() const { return _connections.size(); }
    [[nodiscard]] QString serverPath() const { return _serverPath; }

    void setShareStateMaxAge(qint64 milliseconds) { _shareStateMaxAge = milliseconds; }
    // How long a connection may take to send its request, and to take its reply.
    void setConnectionTimeout(int milliseconds) { _connectionTimeoutMs = milliseconds; }
    // How long the server may take to send a thumbnail in all.
    void setThumbnailDeadline(std::chrono::milliseconds deadline) { _thumbnailDeadline = deadline; }

signals:
    // A listing of the directory of the sync folder with that alias has ended, or a journal write during it
    // failed: the requests that wait for that directory are answered.
    void directoryListingIterationFinished(const QString &folderAlias, const QString &directoryKey);

private slots:
    void slotNewConnection();

private:
    struct CustomStateRequestInfo
    {
        QString path;
        QString folderAlias;
        [[nodiscard]] bool isValid() const { return !path.isEmpty() && !folderAlias.isEmpty(); }
    };
    struct ThumbnailRequestInfo
    {
        QString path;
        QSize size;
        QString folderAlias;
        [[nodiscard]] bool isValid() const
        {
            return !path.isEmpty() && !folderAlias.isEmpty() && size.width() >= 1 && size.height() >= 1;
        }
    };

    void readRequest(QLocalSocket *socket);
    void readCustomStateRequest(QLocalSocket *socket, const QVariantMap &message);
    void readThumbnailRequest(QLocalSocket *socket, const QVariantMap &message);
    void processCustomStateRequest(QLocalSocket *socket, const CustomStateRequestInfo &request);
    void processThumbnailRequest(QLocalSocket *socket, const ThumbnailRequestInfo &request);
    static QVariantMap customStateReply(const SyncJournalFileRecord &record);
    void sendReply(QLocalSocket *socket, const QVariantMap &reply);
    void sendEmptyReplyAndClose(QLocalSocket *socket);
    void closeConnection(QLocalSocket *socket);
    [[nodiscard]] QString folderAliasForPath(const QString &path) const;
    [[nodiscard]] Folder *folderByAlias(const QString &alias) const;

    const SyncFolders *_folders;

    // The connections held, oldest first: those that have not sent their request yet are idle. Declared before
    // the server, so that it outlives the connections the server deletes.
    HeldConnections _connections;
    QLocalServer _server;
    QString _serverPath;
    QStringList _listingsInFlight;
    // The connections that wait for the end of a listing.
    QHash<QLocalSocket *, QMetaObject::Connection> _waitingRequests;
    qint64 _shareStateMaxAge = 120000;
    int _connectionTimeoutMs = 30000;
    std::chrono::milliseconds _thumbnailDeadline = std::chrono::seconds(30);
};

} // namespace Quarn
