#pragma once

#include "accountstate.h"
#include "mounttable.h"
#include "syncfileitem.h"

#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

class QNetworkReply;

namespace Quarn {

class Folder;
class FolderCommands;
class SyncFolders;
class TrayHost;

// Brings one server file that a confirmed link names to the desktop: finds the sync folder of the account that
// holds it, syncs that one file when the local copy may be out of date, takes a server lock when the server
// offers locks, and opens the local copy in its default application. Shows the tray's loading window while it
// works and reports every failure through EditLocallyManager::showError. Ends with exactly one of error and
// finished, as its last act. GUI thread only, but for the call that opens the file.
class EditLocallyJob : public QObject
{
    Q_OBJECT
public:
    // Opens the file of the account among the folders, which it syncs through their commands; the tray shows the
    // job's loading window and messages.
    EditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, SyncFolders *folders,
        FolderCommands *commands, TrayHost *tray, QObject *parent = nullptr);

    // How long the job waits for a running sync to stop, for the sync of the file to start and for the outcome
    // of the lock request before it gives up; the sync itself is waited for until it ends. Tests shorten it.
    static void setWaitLimit(std::chrono::milliseconds limit);
    // The mounts by which the job judges where the file lies (a file system without permissions of its own
    // makes every file executable); none: the system's mount table. Tests set one.
    static void setMountTable(const std::optional<QList<MountTable::Entry>> &table);

    // The sync folder of the account userId whose server path holds relPath (relative to the user's server root):
    // the folder's path must be relPath's whole leading segments, the deepest such folder wins (the first by
    // alias among equals), and a folder whose selective sync leaves the file out does not count. Null when none.
    [[nodiscard]] static Folder *folderForRelativePath(
        const SyncFolders *folders, const QString &relPath, const QString &userId);
    // Whole minutes from now until lockTime + lockTimeout (seconds since the epoch); 0 when that has passed.
    [[nodiscard]] static qint64 minutesUntilLockExpiry(qint64 lockTime, qint64 lockTimeout);

Q_SIGNALS:
    void error(const QString &message, const QString &informativeText);
    void finished();
    void callShowError(const QString &message, const QString &informativeText);

public Q_SLOTS:
    void startSetup();
    void startEditLocally();

private Q_SLOTS:
    void fetchRemoteFileParentInfo();
    void startSyncBeforeOpening();
    void proceedWithSetup();
    void findAfolderAndConstructPaths();
    void showError(const QString &message, const QString &informativeText);
    void slotItemDiscovered(const Quarn::SyncFileItemPtr &item);
    void slotItemCompleted(const Quarn::SyncFileItemPtr &item);
    void slotLsColJobFinishedWithError(QNetworkReply *reply);
    void slotDirectoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void processLocalItem();
    void openFile();
    void lockFile(const QString &etag);
    void fileAlreadyLocked();
    void fileLockSuccess(const Quarn::SyncFileItemPtr &item);
    void fileLockError(const QString &errorMessage);
    void fileLockProcedureComplete(const QString &notificationTitle, const QString &notificationMessage, bool success);
    void disconnectFolderSignals();

private:
    [[nodiscard]] bool eraseBlacklistRecordForItem();
    [[nodiscard]] QString pathInsideFolder() const;
    [[nodiscard]] QString parentPathInsideFolder() const;
    [[nodiscard]] bool hasValidParentItem() const;
    [[nodiscard]] bool parentNeedsSync() const;
    void setSingleItemSyncOptions();
    // Stops the single-item sync's watch: its engine connections, the folder's end of run and the wait limit.
    void stopWatchingFileSync();
    // Runs onTimeout once the wait limit passes, unless stopWaiting comes first.
    void startWaiting(void (EditLocallyJob::*onTimeout)());
    void stopWaiting();
    void stoppedSyncTimedOut();
    void fileSyncTimedOut();
    void lockTimedOut();
    // Back from the open call on the worker thread.
    void fileOpened(bool success);
    void resumeFolderSync();

    bool _resumeFolderSyncAfterOpen = false;

    SyncFolders *_folders;
    FolderCommands *_commands;
    TrayHost *_tray;
    AccountStatePtr _accountState;
    QString _relPath;
    QString _relativePathToRemoteRoot;
    QString _parentPathInsideFolder;
    SyncFileItemPtr _fileParentItem;
    QString _fileName;
    QString _localFilePath;
    Folder *_folderForFile = nullptr;

    QMetaObject::Connection _syncStoppedConnection;
    QList<QMetaObject::Connection> _lockWaitConnections;
    // The single-item sync's start and end of run, seen while the job waits for the file's item.
    QMetaObject::Connection _fileSyncStartConnection;
    QMetaObject::Connection _fileSyncEndConnection;
    bool _fileSyncRunStarted = false;
    QTimer _waitTimer;
};

} // namespace Quarn
