#pragma once

#include "account.h"
#include "heldconnections.h"
#include "socketlinereader.h"
#include "syncfilestatus.h"
#include "syncjournalfilerecord.h"

#include <QBitArray>
#include <QHash>
#include <QJsonObject>
#include <QLocalServer>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>

class QIODevice;
class QLocalSocket;

namespace Quarn {

class Folder;
class FolderCommands;
class SyncFolders;

// One connected client of the socket API. Remembers, lossily, which directories the client asked about, so that
// status pushes reach only the clients that show them.
class SocketListener
{
public:
    // A line longer than this (without its end) closes the connection that sent it: room for the menu of a
    // selection of many thousand files.
    static constexpr qsizetype maxLineLength = 4 * 1024 * 1024;
    // How much of what a client sends is taken from the system at a time.
    static constexpr qint64 readChunkSize = 64 * 1024;
    // While more than this waits to be sent to the client, no more of its lines are read.
    static constexpr qint64 maxPendingOutput = 64 * 1024;
    // A client that lets more than this pile up (pushes that it never reads) is dropped.
    static constexpr qint64 maxUnsentOutput = 1024 * 1024;

    explicit SocketListener(QIODevice *socket);
    virtual ~SocketListener();

    // One line to the client; "\n" is added unless the message ends with one. With waitForWritten the call
    // blocks until the bytes are written, 1000 ms at most, unless the client is behind with its reading.
    virtual void sendMessage(const QString &message, bool waitForWritten = false) const;
    void sendErrorMessage(const QString &message) const { sendMessage(QStringLiteral("ERROR:") + message); }

    void watchDirectory(uint directoryHash);
    void sendIfDirectoryWatched(const QString &message, uint directoryHash) const;
    [[nodiscard]] bool isDirectoryWatched(uint directoryHash) const;
    // Whether the client has asked for the status of anything in a sync folder: it hears of changes there.
    [[nodiscard]] bool watches() const { return _watches; }

    QPointer<QIODevice> socket;
    // The client's lines, read no further than the output allows.
    SocketLineReader lineReader { maxLineLength };
    // Set while reading waits for the client to take its answers.
    bool readingPaused = false;
    // Set while the read loop runs for this client (a write that waits may report new data meanwhile).
    bool reading = false;

private:
    QBitArray _watchedDirectoryBits;
    bool _watches = false;
};

// One asynchronous request ("ASYNC_" command) of a client; it keeps its listener alive until it is answered.
class SocketApiJob : public QObject
{
    Q_OBJECT
public:
    SocketApiJob(const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments);

    void resolve(const QString &response = {});
    void reject(const QString &response);

    [[nodiscard]] const QJsonObject &arguments() const { return _arguments; }

private:
    QString _jobId;
    QSharedPointer<SocketListener> _listener;
    QJsonObject _arguments;
};

// The server of the file manager's integration: a line protocol on a local socket in the user's private socket
// folder. Clients ask for file status and menu entries and send the commands of the menu; the server pushes sync
// roots, status changes and view refreshes. Only clients of this user are served.
class SocketApi : public QObject
{
    Q_OBJECT
public:
    // A local path resolved against the sync folders.
    struct FileData
    {
        // The path resolved against the folders, which must outlive the result.
        static FileData forPath(const SyncFolders &folders, const QString &localPath);

        [[nodiscard]] SyncJournalFileRecord journalRecord() const;
        [[nodiscard]] SyncFileStatus fileStatus() const;
        [[nodiscard]] FileData parentData() const;
        [[nodiscard]] bool isEmptyDirectory() const;
        // Whether the path names an item in a folder that a file command may act on: not the root.
        [[nodiscard]] bool isItem() const { return folder && !isRoot; }

        // The folders the path was resolved against.
        const SyncFolders *folders = nullptr;
        Folder *folder = nullptr;
        // The path names the folder's root, itself or through a link.
        bool isRoot = false;
        // Cleaned, "/" separators, no trailing "/".
        QString localPath;
        // Below the folder's root, no leading "/"; empty for the root itself.
        QString relativePath;
        // The folder's remote path joined with relativePath, without the placeholder suffix.
        QString serverPath;
    };

    // A line longer than this (without its end) closes the connection that sent it.
    static constexpr qsizetype maxLineLength = SocketListener::maxLineLength;
    // What a client may always hold of a line it has not finished, whatever the others hold.
    static constexpr qsizetype shortLineLength = 64 * 1024;
    // What all clients together may hold beyond that of lines they have not finished: a client whose line would
    // take more is dropped.
    static constexpr qsizetype maxBufferedTotal = 4 * maxLineLength;
    // How many connections are held at once: when one more comes, the process group that holds the most pays for
    // it, with its least recently active connection that does not watch, or else its newest that does.
    static constexpr int maxHeldConnections = 64;
    // How many paths of a selection its menu is judged by: the first ones; a file manager sends a handful.
    static constexpr qsizetype maxMenuPaths = 1000;

    // The file-manager integration of the folders, which it reaches through their commands (neither owned; both
    // outlive it). socketFolder: where the socket lives; empty: the private socket folder of the program.
    SocketApi(
        SyncFolders *folders, FolderCommands *commands, const QString &socketFolder = {}, QObject *parent = nullptr);
    ~SocketApi() override;

    // Whether the server listens, and on which path.
    [[nodiscard]] bool isListening() const { return _localServer.isListening(); }
    [[nodiscard]] QString serverPath() const { return _serverPath; }
    [[nodiscard]] int heldConnections() const { return _connections.size(); }
    [[nodiscard]] static QString socketName() { return QStringLiteral("socketapi"); }

    void broadcastToListeners(const QString &message, bool waitForWritten = false);

    // The directory hash that watching and pushing share.
    [[nodiscard]] static uint directoryHash(const QString &path);

signals:
    // A shareable item of a sync folder: the path as cleaned here and the folder found for it, so that the share
    // window need not look for it again.
    void shareCommandReceived(const QString &localPath, Quarn::Folder *folder);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);
    void governanceLabelsCommandReceived(const Quarn::AccountPtr &account, const QString &filePath, const QString &fileId);
    void resolveConflictCommandReceived(
        const QString &conflictedPath, const QString &basePath, const QString &baseName, const QString &folderAlias);
    void moveItemCommandReceived(const QString &localPath, const QString &defaultTarget);

public slots:
    void slotUpdateFolderView(Quarn::Folder *folder);
    void slotUnregisterPath(const QString &alias);
    void slotRegisterPath(const QString &alias);
    void broadcastStatusPushMessage(const QString &systemPath, Quarn::SyncFileStatus fileStatus);

private slots:
    void slotNewConnection();
    void onLostConnection();
    void slotSocketDestroyed(QObject *object);
    void slotReadSocket();
    void copyUrlToClipboard(const QString &link);
    void emailPrivateLink(const QString &link);
    void openPrivateLink(const QString &link);

private:
    using Handler = void (SocketApi::*)(const QString &, SocketListener *);
    static const QHash<QByteArray, Handler> &handlers();
    void readSocket(QIODevice *socket);
    void resumeReading(QIODevice *socket);
    void dropConnection(QIODevice *socket);
    // What the clients hold beyond a short line of the lines they have not finished.
    [[nodiscard]] qsizetype longLinesTotal() const;
    void dispatchLine(const QByteArray &rawLine, const QSharedPointer<SocketListener> &listener, bool *stopReading);

    static QString composeMessage(const QString &verb, const QString &path, const QString &status = {});
    static QString registerPathMessage(const QString &path);

    // status and strings
    void command_RETRIEVE_FOLDER_STATUS(const QString &argument, SocketListener *listener);
    void command_RETRIEVE_FILE_STATUS(const QString &argument, SocketListener *listener);
    void command_VERSION(const QString &argument, SocketListener *listener);
    void command_GET_STRINGS(const QString &argument, SocketListener *listener);
    // menus
    void command_SHARE_MENU_TITLE(const QString &argument, SocketListener *listener);
    void command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener);
    // The steps of a menu: the items of one file or folder, its lock's owner, its sharing and its conflict, and the
    // pin states of a selection in a virtual-files folder.
    void sendItemMenu(Folder *folder, const QString &argument, SocketListener *listener);
    static void sendLockOwnerItems(
        Folder &folder, const FileData &data, const SyncJournalFileRecord &record, SocketListener *listener);
    static void sendSharingItems(const Account &account, const SyncJournalFileRecord &record, bool isOnServer,
        bool isE2e, const QString &sharingFlags, SocketListener *listener);
    static void sendConflictItems(const FileData &data, const SyncJournalFileRecord &record, bool isOnServer,
        bool isDir, SocketListener *listener);
    void sendPinStateItems(Folder *folder, const QStringList &files, SocketListener *listener);
    // sharing, links and direct editing
    void command_SHARE(const QString &localFile, SocketListener *listener);
    void command_LEAVESHARE(const QString &localFile, SocketListener *listener);
    void command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    void command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    void command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *listener);
    void command_EDIT(const QString &localFile, SocketListener *listener);
    // the commands of the menu
    void command_ACTIVITY(const QString &localFile, SocketListener *listener);
    void command_ENCRYPT(const QString &localFile, SocketListener *listener);
    void command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *listener);
    void command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *listener);
    void command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *listener);
    void command_DELETE_ITEM(const QString &localFile, SocketListener *listener);
    void command_MOVE_ITEM(const QString &localFile, SocketListener *listener);
    void command_LOCK_FILE(const QString &localFile, SocketListener *listener);
    void command_UNLOCK_FILE(const QString &localFile, SocketListener *listener);
    void command_FILE_ACTIONS(const QString &localFile, SocketListener *listener);
    void command_FILES_GOVERNANCE_LABELS(const QString &localFile, SocketListener *listener);

    void fetchPrivateLinkUrlHelper(const QString &localFile, void (SocketApi::*target)(const QString &));
    void processEncryptRequest(const QString &localFile);
    void startEncryption(const QString &localFile);
    void setFileLock(const QString &localFile, SyncFileItemEnums::LockStatus lockState);
    void setPinState(const QString &filesArg, PinState state);
    [[nodiscard]] static QString conflictBaseRelativePath(Folder *folder, const QString &relativePath);

    SyncFolders *_folders;
    FolderCommands *_commands;
    QSet<QString> _registeredFolderAliases;
    QMap<QIODevice *, QSharedPointer<SocketListener>> _listeners;
    HeldConnections _connections;
    QString _serverPath;
    QLocalServer _localServer;
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::SocketListener *)
