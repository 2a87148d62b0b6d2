#pragma once

#include "accountstate.h"
#include "folder.h"
#include "syncresult.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

namespace Quarn {

class ProgressInfo;
class SyncFolders;

// The sync state of one account over all of its sync folders, for the status row of the activities window:
// a status line, a detail line, an icon, the progress of the running sync and its file count. It follows the
// folders' states and progress and the account's connection; a folder that ends cleanly never hides the errors
// or warnings another folder of the account left: the row goes back to showing them.
class SyncStatusSummary : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double syncProgress READ syncProgress NOTIFY syncProgressChanged)
    Q_PROPERTY(QUrl syncIcon READ syncIcon NOTIFY syncIconChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(QString syncStatusString READ syncStatusString NOTIFY syncStatusStringChanged)
    Q_PROPERTY(QString syncStatusDetailString READ syncStatusDetailString NOTIFY syncStatusDetailStringChanged)
    Q_PROPERTY(qint64 totalFiles READ totalFiles NOTIFY totalFilesChanged)
    Q_PROPERTY(bool needsSandboxReapproval READ needsSandboxReapproval NOTIFY needsSandboxReapprovalChanged)

public:
    // The summary a window's QML makes, over the program's folders.
    explicit SyncStatusSummary(QObject *parent = nullptr);
    explicit SyncStatusSummary(SyncFolders *folders, QObject *parent = nullptr);
    ~SyncStatusSummary() override;

    // Summarises that account from now on, from its folders' last results; null changes nothing.
    void loadAccountState(const AccountStatePtr &accountState);

    [[nodiscard]] double syncProgress() const { return _progress; }
    [[nodiscard]] QUrl syncIcon() const { return _syncIcon; }
    [[nodiscard]] bool syncing() const { return _isSyncing; }
    [[nodiscard]] QString syncStatusString() const { return _syncStatusString; }
    [[nodiscard]] QString syncStatusDetailString() const { return _syncStatusDetailString; }
    [[nodiscard]] qint64 totalFiles() const { return _totalFiles; }
    [[nodiscard]] bool needsSandboxReapproval() const { return _needsSandboxReapproval; }

    // What a folder's result shows in a summary: a finished run with conflicts or names it could not sync is a
    // warning, one that has not begun counts as running.
    static SyncResult::Status summaryStatusOf(const SyncResult &result);

Q_SIGNALS:
    void syncProgressChanged();
    void syncIconChanged();
    void syncingChanged();
    void syncStatusStringChanged();
    void syncStatusDetailStringChanged();
    void totalFilesChanged();
    void needsSandboxReapprovalChanged();

public Q_SLOTS:
    // The tray user model's current user.
    void load();

private Q_SLOTS:
    void onFolderSyncStateChanged(Quarn::Folder *folder);
    void wireFolderProgress(const QList<Quarn::Folder *> &folders);
    void showConnectionState();
    void onFolderListChanged();
    void onAccountStateChanged();
    void applyRunProgress(const Quarn::ProgressInfo &progress);

private:
    void switchAccountState(const AccountStatePtr &accountState);
    void seedFromFolders();
    void applyFolderState(Folder *folder);
    void showSyncStatus(SyncResult::Status status);
    // What the account's folders together show: a run, errors, warnings, a pause or success.
    [[nodiscard]] SyncResult::Status accountStatus() const;
    // The files of the account's folders whose conflict copy waits for the user.
    [[nodiscard]] int unresolvedConflicts() const;
    // The account is not connected: "Offline", and why where that is known.
    void showOffline();
    [[nodiscard]] QString offlineReason() const;
    [[nodiscard]] bool accountHasFolders() const;
    // Whether a folder's warning is its conflicts, not only names that are not valid.
    [[nodiscard]] bool anyFolderWithConflicts() const;
    [[nodiscard]] bool ownsFolder(const Folder *folder) const;

    void setSyncProgress(double value);
    void setSyncIcon(const QUrl &value);
    void setSyncing(bool value);
    void setSyncStatusString(const QString &value);
    void setSyncStatusDetailString(const QString &value);
    void setTotalFiles(qint64 value);

    SyncFolders *_folders;
    AccountStatePtr _accountState;
    // The folders whose last result was an error or a warning, with that result.
    QMap<QString, SyncResult::Status> _foldersWithErrors;
    QUrl _syncIcon;
    double _progress = 1.0;
    bool _isSyncing = false;
    qint64 _totalFiles = 0;
    QString _syncStatusString;
    QString _syncStatusDetailString;
    bool _needsSandboxReapproval = false;
    bool _followsSyncFolders = false;
};

} // namespace Quarn
