#pragma once

#include "account.h"
#include "activity.h"
#include "folderdefinition.h"
#include "localdiscoverytracker.h"
#include "seam.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "syncresult.h"
#include "vfs.h"

#include <QList>
#include <QPair>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

namespace Quarn {

class AccountState;
class Folder;

// One sync folder as the rest of the GUI reads it: a copy taken when asked, keyed by its alias.
struct SyncFolder
{
    QString alias;
    QPointer<AccountState> accountState;
    AccountPtr account;
    // The canonical local path, "/" separators and a trailing "/".
    QString path;
    // The same without the trailing "/".
    QString cleanPath;
    QString shortGuiLocalPath;
    // The folder's path on the server; "/" for the whole account.
    QString remotePath;
    SyncResult syncResult;
    QPointer<SyncJournalDb> journal;
    Vfs::Mode vfsMode = Vfs::Off;
    QString vfsFileSuffix;
    // The live folder, for the file-manager integration that works on its engine; null for made-up records.
    QPointer<Folder> folder;

    // The server path with a leading and a trailing "/".
    [[nodiscard]] QString remotePathTrailingSlash() const;
    // Whether the server path lies in this folder: equal to its remote path or below it.
    [[nodiscard]] bool holdsServerPath(const QString &serverPath) const;
};

// The sync folders of the program: what every part of the GUI reads of them, the one rule that finds the folder of
// a local or a server path, and their changes announced by alias (the commands that reach them are FolderCommands). The
// folder manager is the one implementation of the program and installs itself when it is made; tests install their own.
// A call while none is installed is a fault of the program's set-up: the program stops with a message naming the seam.
class SyncFolders : public QObject, public Seam<SyncFolders>
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~SyncFolders() override;

    // --- reads
    // Every folder, in ascending alias order.
    [[nodiscard]] virtual QList<SyncFolder> folders() const = 0;
    // The folder with that alias; the folder manager answers it without copying the others.
    [[nodiscard]] virtual std::optional<SyncFolder> record(const QString &alias) const;
    // The journal of every folder, in alias order.
    [[nodiscard]] QList<SyncJournalDb *> journals() const;
    // The live folder with that alias, for what works on its engine; null for an empty or unknown alias.
    [[nodiscard]] virtual Folder *folder(const QString &alias) const;
    // The live folders, in alias order.
    [[nodiscard]] virtual QList<Folder *> liveFolders() const;

    // --- the look-ups, one rule for every caller
    // The folder whose local tree holds the path, its root included, judged by where the path resolves (a link in
    // a folder that leads out of it does not count); the innermost one when folders nest. With isRoot, whether the
    // path is the folder's root.
    [[nodiscard]] std::optional<SyncFolder> folderForPath(const QString &localPath, bool *isRoot = nullptr) const;
    // The account's folders that hold the server path, in alias order.
    [[nodiscard]] QList<SyncFolder> foldersHoldingServerPath(const AccountPtr &account, const QString &serverPath) const;
    // The account's folder whose remote path is the longest one holding the server path.
    [[nodiscard]] std::optional<SyncFolder> innermostFolder(const AccountPtr &account, const QString &serverPath) const;
    // The existing local files that stand for a server path (below the account's WebDAV root) in the folders of
    // the account (of every account when null).
    [[nodiscard]] virtual QStringList findFileInLocalFolders(const QString &serverPath, const AccountPtr &account) const;

    // --- journal reads
    // The journal's path of the folder-relative path when the folder's journal has a valid record for it.
    [[nodiscard]] std::optional<QString> journalRecordPath(const QString &alias, const QString &relativePath) const;
    // Whether the journal of that folder records the server path (without leading "/") as end-to-end encrypted.
    [[nodiscard]] bool isEncryptedInJournal(const QString &alias, const QString &serverPath) const;
    // How the folder's last run read the local tree, and whether its next partial run rereads the directory.
    [[nodiscard]] virtual LocalDiscoveryEnums::LocalDiscoveryStyle lastLocalDiscoveryStyle(const QString &alias) const = 0;
    [[nodiscard]] virtual bool shouldDiscoverLocally(const QString &alias, const QString &directory) const = 0;

    // Whether the file at the local path is locked on the server by a lock this account may lift: its user's own
    // lock, or the lock taken to edit the file locally while its token is known.
    [[nodiscard]] bool canUnlockFile(const QString &localPath) const;
    // The folder of the local file and the file's journal record, when canUnlockFile says yes.
    [[nodiscard]] std::optional<std::pair<SyncFolder, SyncJournalFileRecord>> lockedFile(
        const QString &localPath) const;

    // The record of a live folder.
    [[nodiscard]] static SyncFolder recordOf(Folder *folder);
    // The local file that stands for the server path in the folder, when the folder is of the account (any
    // account when null), holds the path and the file exists. Reads the folder's account, remote path and clean
    // path only.
    [[nodiscard]] static std::optional<QString> localFileOf(
        const SyncFolder &folder, const QString &serverPath, const AccountPtr &account);

Q_SIGNALS:
    // A folder's sync state changed; an empty alias: every folder's.
    void syncStateChanged(const QString &alias);
    // The same for the live folder; null: every folder's.
    void folderSyncStateChange(Quarn::Folder *folder);
    // Folders joined or left the sync queue.
    void scheduleQueueChanged();
    // Folders were added or removed.
    void foldersChanged();
    // A folder has something to tell the user of its account (the size-limit question).
    void notificationRaised(const QString &alias, const Quarn::Activity &activity);
    // A remote wipe ended; success only when every folder of the account was removed whole. A folder that was not
    // stays, paused, for the next attempt.
    void wipeDone(Quarn::AccountState *account, bool success);

private:
    friend class Seam<SyncFolders>;
    static Slot &seamSlot();
};

// What a new folder asks of the program's folders: a free place for it, the checks of a place, and its making.
// The folder manager is the one implementation; tests hand in their own.
class NewFolders
{
public:
    // What makes a local path unfit for a new folder.
    enum class PathValidityResult {
        Valid,
        ErrorPathUnusable,
        ErrorContainsSyncFolder,
        ErrorInsideSyncFolder,
        ErrorSameFolderAndServer,
    };

    // Whether a path proposed for a new folder may exist already.
    enum class NewFolderPathPolicy {
        OnlyNewPath,
        AllowExistingPath,
    };

    virtual ~NewFolders();

    // The folder made, registered and saved from the definition for the account, or null when it cannot be made.
    virtual Folder *addFolder(AccountState *accountState, const FolderDefinition &definition) = 0;
    // A free local path for a new folder of the account at serverUrl, starting from basePath; under
    // AllowExistingPath an existing folder that passes the checks will do.
    [[nodiscard]] virtual QString findGoodPathForNewSyncFolder(
        const QString &basePath, const QUrl &serverUrl, NewFolderPathPolicy folderPolicy) const = 0;
    // Whether the path can hold a new folder of the account at serverUrl, with what is wrong with it in words; the
    // words are empty exactly when it can.
    [[nodiscard]] virtual QPair<PathValidityResult, QString> checkPathValidityForNewFolder(
        const QString &path, const QUrl &serverUrl = QUrl()) const = 0;
};

} // namespace Quarn
