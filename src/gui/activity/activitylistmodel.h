#pragma once

#include "accountstate.h"
#include "activity.h"
#include "guiloggingcategories.h"

#include <QAbstractListModel>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>

namespace Quarn {

// The activity list of one account: server activities fetched page by page, server notifications, sync results
// and errors, and two placeholder rows. Rows are appended and never reordered; views sort them through
// SortedActivityListModel.
class FolderCommands;
class SyncFolders;
class TrayHost;

class ActivityListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(quint32 maxActionButtons READ maxActionButtons CONSTANT)
    Q_PROPERTY(Quarn::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool hasSyncConflicts READ hasSyncConflicts NOTIFY hasSyncConflictsChanged)
    Q_PROPERTY(Quarn::ActivityList allConflicts READ allConflicts NOTIFY allConflictsChanged)
    Q_PROPERTY(int conflictCount READ conflictCount NOTIFY allConflictsChanged)

public:
    // The successful sync results the list keeps, newest first; errors, conflicts and server rows stay.
    static constexpr int maxSyncResultRows = 1000;
    // The error rows an account keeps; the errors that come while it holds as many are counted in one row of
    // their own ("… and 12 more errors"), until the runs of their folders report them again.
    static constexpr int defaultMaxErrorRows = 2000;

    enum ErrorType {
        SyncError,
        NetworkError,
    };
    Q_ENUM(ErrorType)

    enum DataRole {
        IconRole = Qt::UserRole + 1,
        AccountRole,
        ObjectTypeRole,
        ObjectIdRole,
        ObjectNameRole,
        ActionsLinksRole,
        ActionsLinksContextMenuRole,
        ActionsLinksForActionButtonsRole,
        ActionTextRole,
        ActionTextColorRole,
        ActionRole,
        MessageRole,
        DisplayPathRole,
        PathRole,
        OpenablePathRole,
        DisplayLocationRole,
        LinkRole,
        PointInTimeRole,
        AccountConnectedRole,
        DisplayActions,
        ShowFileDetailsRole,
        ShareableRole,
        DismissableRole,
        IsCurrentUserFileActivityRole,
        ThumbnailRole,
        ConfloNotificationConversationTokenRole,
        ConfloNotificationMessageIdRole,
        ConfloNotificationMessageSentRole,
        ConfloNotificationUserAvatarRole,
        ActivityIndexRole,
        ActivityRole,
        ActivityIntegrationRole,
        // The row is a conversation of the chat app: it has a reply field.
        ConversationRole,
    };
    Q_ENUM(DataRole)

    // The model a window's QML makes, over the program's folders, their commands and tray.
    explicit ActivityListModel(QObject *parent = nullptr);
    // The account's activities; the folders resolve their files, their commands carry out the actions on them, the
    // tray shows the folders and dialogs they open. The program stops when it is made without a tray.
    ActivityListModel(AccountState *accountState, SyncFolders *folders, FolderCommands *commands, TrayHost *tray,
        QObject *parent = nullptr);
    ~ActivityListModel() override;

    // Monotonic milliseconds for the disconnection time; tests put a clock of their own in.
    static void setClock(std::function<qint64()> clock);
    // The current date-time that the rows' relative times ("5min") are told against; tests put their own in.
    static void setWallClock(std::function<QDateTime()> clock);
    // How often the relative times of the rows and previews are told again while the list has rows (30 s;
    // tests shorten it). Applies to models made afterwards.
    static void setTimeRefreshInterval(std::chrono::milliseconds interval);
    // How long the recent preview gathers the changes that follow one it announced (200 ms).
    static void setRecentPreviewInterval(std::chrono::milliseconds interval);
    // How many error rows an account keeps (defaultMaxErrorRows; tests lower it).
    static void setMaxErrorRows(int rows);
    [[nodiscard]] static int maxErrorRows();

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] bool canFetchMore(const QModelIndex &parent) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] static constexpr quint32 maxActionButtons() { return 3; }
    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    [[nodiscard]] bool hasSyncConflicts() const { return _hasSyncConflicts; }
    [[nodiscard]] ActivityList allConflicts() const { return _conflictList; }
    [[nodiscard]] int conflictCount() const { return int(_conflictList.size()); }
    [[nodiscard]] bool currentlyFetching() const { return _currentlyFetching; }
    [[nodiscard]] bool doneFetching() const { return _doneFetching; }
    [[nodiscard]] int currentItem() const { return static_cast<int>(_currentItem); }
    // The row's entry; a default one for a row out of range.
    [[nodiscard]] Activity activityAt(int row) const;
    [[nodiscard]] ActivityList activityList() const { return _finalList; }
    // The rows added as errors that are still in the list, oldest first.
    [[nodiscard]] ActivityList errorActivities() const;
    // Whether any of those rows is still in the list, without walking the rows.
    [[nodiscard]] bool hasErrorRows() const { return !_errorRows.isEmpty(); }
    // How many errors the row of those left out counts; 0 while there is no such row.
    [[nodiscard]] qint64 errorsLeftOut() const { return _errorsLeftOutTotal; }

    [[nodiscard]] QVariantList recentActivityPreviewData(int count) const;
    [[nodiscard]] QVariantList notificationPreviewData() const { return _notificationPreviewCache; }

    // The dialogs of a file's sync problem, for the file in its folder; one of each kind for the whole program, a
    // new one closing the one before. A solved problem has its folder synced soon. Nothing opens for a folder
    // that is gone.
    static void displaySingleConflictDialog(const Quarn::SyncFolders *folders, const Quarn::Activity &activity);
    static void triggerCaseClashAction(const Quarn::SyncFolders *folders, const Quarn::Activity &activity);
    static void displayInvalidFilenameDialog(const Quarn::SyncFolders *folders, const Quarn::Activity &activity);

public Q_SLOTS:
    void fetchMore(const QModelIndex &parent) override;
    void slotRefreshActivity();
    void slotRefreshActivityInitial();
    void slotRemoveAccount();

    void slotTriggerDefaultAction(int activityIndex);
    void slotTriggerAction(int activityIndex, int actionIndex);
    void slotTriggerDismiss(int activityIndex);

    void sendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message,
        const QString &replyTo);

    void addNotificationToActivityList(const Quarn::Activity &activity);
    // A whole notification list at once: the new ones become rows in one insertion, the previews are built once
    // and interactiveActivityReceived is emitted once when any of them asks for an answer. Notifications that are
    // rows already, or that the list names twice, are left out.
    void addNotificationsToActivityList(const Quarn::ActivityList &activities);
    void addErrorToActivityList(const Quarn::Activity &activity, Quarn::ActivityListModel::ErrorType type);
    void addSyncFileItemToActivityList(const Quarn::Activity &activity);
    void removeActivityFromActivityList(int row);
    void removeActivityFromActivityList(const Quarn::Activity &activity);
    // The rows of the entries go at once, with one update of the previews; as one removal each otherwise.
    void removeActivitiesFromActivityList(const Quarn::ActivityList &activities);
    // A run of the folder reports its errors again: those it left out before are no longer counted.
    void forgetErrorsLeftOut(const QString &folder);
    void removeOutdatedNotifications(const Quarn::ActivityList &receivedNotifications);
    // The rows offering to unlock a file whose lock is gone (lifted from anywhere, or ended) go.
    void removeLiftedLockRows();

    void setAccountState(Quarn::AccountState *state);
    void setReplyMessageSent(int activityIndex, const QString &message);
    void setCurrentItem(int currentItem);

Q_SIGNALS:
    void accountStateChanged();
    void hasSyncConflictsChanged();
    void allConflictsChanged();
    void recentActivityPreviewDataChanged();
    void notificationPreviewDataChanged();
    void activityListChanged();
    void activityJobStatusCode(int statusCode);
    void sendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row);
    void interactiveActivityReceived();
    void showSettingsDialog();

protected Q_SLOTS:
    void activitiesReceived(const QJsonDocument &json, int statusCode);
    void setAndRefreshCurrentlyFetching(bool value);
    void setDoneFetching(bool value);
    void setHideOldActivities(bool value);
    void setDisplayActions(bool value);
    virtual void startFetchJob();

protected:
    [[nodiscard]] SyncFolders *syncFolders() const { return _folders; }
    [[nodiscard]] bool canFetchActivities() const;
    void updatePreviews();

private Q_SLOTS:
    void addEntriesToActivityList(const Quarn::ActivityList &activityList);
    void accountStateHasChanged();
    void ingestActivities(const QJsonArray &activities);
    void appendMoreActivitiesAvailableEntry();
    void insertOrRemoveDummyFetchingActivity();

private:
    // What makes two rows equal (Activity's equality): rows are found through it without a walk of the list.
    struct RowKey
    {
        Activity::Type type;
        qint64 id;
        QString accountName;
        bool operator==(const RowKey &other) const = default;
    };
    friend size_t qHash(const RowKey &key, size_t seed)
    {
        return qHashMulti(seed, int(key.type), key.id, key.accountName);
    }
    static RowKey keyOf(const Activity &activity) { return { activity.type, activity.id, activity.accountName }; }

    // The first row equal to the entry, -1 when there is none.
    [[nodiscard]] int rowOf(const Activity &activity) const;
    // The rows equal to the entry, ascending.
    [[nodiscard]] QList<int> rowsOf(const Activity &activity) const;
    [[nodiscard]] int rowOfSerial(quint64 serial) const;
    // Appends the row to the list and its indexes; the caller brackets it.
    void appendRow(const Activity &activity, bool isError);
    // Takes the rows from first to last out of the list and its indexes; the caller brackets it.
    void eraseRows(int first, int last);
    void clearRows();
    void addEntries(const ActivityList &activityList, bool asErrors);
    // Takes the first equal entry out of the conflict list; whether there was one.
    bool removeConflict(const Activity &activity);
    // The row that counts the errors left out: made, told again, or removed when none is left out.
    void showErrorsLeftOut(const QDateTime &latest);
    void followAccountState();
    // Publishes hasSyncConflicts; allConflictsChanged when the conflict list itself changed.
    void publishConflicts(bool listChanged);
    [[nodiscard]] AccountState *lookUpAccountState(const Activity &activity) const;
    [[nodiscard]] QString serverPathOf(const Activity &activity, const QString &fileName) const;
    [[nodiscard]] QString localPathOf(const Activity &activity) const;
    [[nodiscard]] QString displayPathOf(const Activity &activity) const;
    [[nodiscard]] QString pointInTimeOf(const Activity &activity) const;
    [[nodiscard]] QString iconOf(const Activity &activity) const;
    // What the row's roles give of its links (all of them, those past the buttons for the context menu, those of the
    // buttons) and of its picture.
    [[nodiscard]] static QVariantList linksOf(const Activity &activity);
    [[nodiscard]] static QVariantList contextMenuLinksOf(const Activity &activity);
    [[nodiscard]] static QVariantList actionButtonLinksOf(const Activity &activity);
    [[nodiscard]] static QVariant thumbnailOf(const Activity &activity);
    [[nodiscard]] QVariantList buildRecentActivityPreview(int count) const;
    [[nodiscard]] QVariantList buildNotificationPreview() const;
    // The rows the accept function takes, newest first.
    [[nodiscard]] QList<int> sortedRows(const std::function<bool(const Activity &)> &accept) const;
    void sortNewestFirst(QList<int> &rows) const;
    // The preview of the first count rows (newest first) that have a title.
    [[nodiscard]] QVariantList recentActivityPreviewOf(const QList<int> &rows, int count) const;
    void publishRecentPreview(const QVariantList &recent);
    void updateRecentPreviewAfterAppend(int firstNewRow);
    void refreshStaleRecentPreview() const;
    void announceGatheredRecentPreview();
    // Removes the rows (ascending), in runs, with one update of the previews.
    void removeRowList(const QList<int> &rows);
    // Only the newest successful sync results stay: a sync of many files would otherwise keep a row per file.
    void dropOldSyncResults();
    void openLocalPath(const QString &localPath);
    // Tells the views and the previews the relative times again; the timer runs while there are rows.
    void startTimeRefresh();
    void refreshTimes();
    static qint64 now();
    static QDateTime currentDateTime();

    Activity _dummyFetchingActivity;
    ActivityList _serverActivities;
    ActivityList _conflictList;
    // How many entries of each key the conflict list holds: a removal of an entry that is none walks nothing.
    QHash<RowKey, int> _conflictKeys;
    ActivityList _finalList;
    // Each row's serial number, in the order of the rows (rows are appended, never reordered, so it rises).
    QList<quint64> _rowSerials;
    quint64 _nextSerial = 0;
    // The serials of the rows of each key, rising.
    QHash<RowKey, QList<quint64>> _rowsByKey;
    // The serials of the rows added as errors.
    QSet<quint64> _errorRows;
    // The errors that found the error rows full, by folder, and their sum.
    QHash<QString, qint64> _errorsLeftOut;
    qint64 _errorsLeftOutTotal = 0;
    // Rebuilt at once for a change after a quiet while; changes that follow within recentPreviewInterval are
    // gathered and announced together when it ends. A read in between builds the preview first.
    mutable QVariantList _recentActivityPreviewCache;
    mutable bool _recentPreviewStale = false;
    mutable bool _recentPreviewUnannounced = false;
    QTimer _recentPreviewTimer;
    QVariantList _notificationPreviewCache;
    // At least as many successful sync results as the list holds (each new one counts; removals are not
    // subtracted until the next count).
    int _syncResultRowsAtMost = 0;
    QSet<qint64> _receivedActivityIds;
    QSet<qint64> _presentedNotificationIds;
    bool _displayActions = true;
    qint64 _currentItem = 0;
    bool _showMoreActivitiesAvailableEntry = false;
    SyncFolders *_folders;
    FolderCommands *_commands;
    TrayHost *_tray;
    QPointer<AccountState> _accountState;
    bool _currentlyFetching = false;
    bool _doneFetching = false;
    bool _hideOldActivities = true;
    bool _hasSyncConflicts = false;
    bool _wasConnected = false;
    // When the account was last seen to lose its connection, on the clock; -1 while connected or unknown.
    qint64 _disconnectedSince = -1;
    QMetaObject::Connection _stateConnection;
    QTimer _timeRefreshTimer;
};

} // namespace Quarn
