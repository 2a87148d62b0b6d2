#pragma once

#include "accountstate.h"
#include "activity.h"
#include "activitylistmodel.h"
#include "errorcategory.h"
#include "progressdispatcher.h"
#include "syncfileitem.h"
#include "usergroupfolders.h"
#include "userstatusconnector.h"

#include <QColor>
#include <QHash>
#include <QJsonDocument>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

namespace Quarn {

class FolderCommands;
class SyncFolders;
class TrayHost;
class UserActivityRows;
class UserAssistant;
class UserGroupFolders;
class UserNotifications;
class UserSyncStatus;

// The tray side of one account, as the tray's QML sees it: its activity list with notifications and sync errors,
// the previews of the tray menu, the account alert and sync status, the team folders, quota warnings and the
// assistant chat. The work is done by its parts, each for what it serves: UserNotifications (server
// notifications, balloons, calls), UserActivityRows (the rows of sync results, errors and notices),
// UserSyncStatus (the alert and the sync status icon), UserGroupFolders (the folder list) and UserAssistant.
class User : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString server READ serverShortened CONSTANT)
    Q_PROPERTY(QColor headerColor READ headerColor NOTIFY headerColorChanged)
    Q_PROPERTY(QColor headerTextColor READ headerTextColor NOTIFY headerTextColorChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY accentColorChanged)
    Q_PROPERTY(bool serverHasUserStatus READ serverHasUserStatus NOTIFY serverHasUserStatusChanged)
    Q_PROPERTY(Quarn::UserStatus::OnlineStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QUrl statusIcon READ statusIcon NOTIFY statusChanged)
    Q_PROPERTY(QString statusEmoji READ statusEmoji NOTIFY statusChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusChanged)
    Q_PROPERTY(
        bool desktopNotificationsAllowed READ isDesktopNotificationsAllowed NOTIFY desktopNotificationsAllowedChanged)
    Q_PROPERTY(bool hasLocalFolder READ hasLocalFolder NOTIFY hasLocalFolderChanged)
    Q_PROPERTY(QString avatar READ avatarUrl NOTIFY avatarChanged)
    Q_PROPERTY(QVariantList recentActivities READ recentActivities NOTIFY recentActivitiesChanged)
    Q_PROPERTY(QVariantList trayNotifications READ trayNotifications NOTIFY trayNotificationsChanged)
    Q_PROPERTY(QVariantMap accountAlert READ accountAlert NOTIFY accountAlertChanged)
    Q_PROPERTY(QUrl syncStatusIcon READ syncStatusIcon NOTIFY syncStatusChanged)
    Q_PROPERTY(bool syncStatusOk READ syncStatusOk NOTIFY syncStatusChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY accountStateChanged)
    Q_PROPERTY(bool needsToSignTermsOfService READ needsToSignTermsOfService NOTIFY accountStateChanged)
    Q_PROPERTY(QVariantList groupFolders READ groupFolders NOTIFY groupFoldersChanged)
    Q_PROPERTY(bool canLogout READ canLogout CONSTANT)
    Q_PROPERTY(bool isAssistantEnabled READ isAssistantEnabled NOTIFY assistantStateChanged)
    Q_PROPERTY(QString assistantQuestion READ assistantQuestion NOTIFY assistantQuestionChanged)
    Q_PROPERTY(QString assistantResponse READ assistantResponse NOTIFY assistantResponseChanged)
    Q_PROPERTY(QString assistantError READ assistantError NOTIFY assistantErrorChanged)
    Q_PROPERTY(QVariantList assistantMessages READ assistantMessages NOTIFY assistantMessagesChanged)
    Q_PROPERTY(bool assistantRequestInProgress READ assistantRequestInProgress NOTIFY assistantRequestInProgressChanged)

public:
    // The user of the account, reading the account's folders in folders, syncing them through commands and
    // showing its windows, dialogs and messages through tray (none owned; all outlive the user). The program stops
    // when it is made without a tray.
    User(AccountStatePtr accountState, SyncFolders *folders, FolderCommands *commands, TrayHost *tray,
        bool isCurrent = false, QObject *parent = nullptr);
    ~User() override;

    // Milliseconds since the epoch, for the refresh throttles, expiry times and the notified set; tests put a
    // clock of their own in.
    static void setClock(std::function<qint64()> clock);
    // The assistant's poll interval; tests shorten it.
    static void setAssistantPollInterval(std::chrono::milliseconds interval);

    // Readers of the server's replies, functions of the reply alone.
    // The team folders of the "groupfolders" list, sorted by path; an entry without a usable mount point is left
    // out. A folder's name holds no "/", its path no empty segment.
    [[nodiscard]] static QList<TrayFolderInfo> groupFoldersFromReply(const QJsonDocument &json);
    // The chat task type the server offers, else plain text to text; empty when it offers neither.
    [[nodiscard]] static QString assistantTaskTypeId(const QJsonDocument &json);
    // The id of a task the server scheduled: -1 unless the reply holds a positive whole number.
    [[nodiscard]] static qint64 assistantScheduledTaskId(const QJsonDocument &json);
    // The answer of the task taskId in a task list, once the task has ended; none while it runs or when the list
    // does not hold it.
    [[nodiscard]] static std::optional<QString> assistantAnswer(const QJsonDocument &json, qint64 taskId);

    [[nodiscard]] AccountPtr account() const;
    [[nodiscard]] AccountStatePtr accountState() const { return _account; }
    [[nodiscard]] bool isCurrentUser() const { return _isCurrentUser; }
    void setCurrentUser(bool isCurrent) { _isCurrentUser = isCurrent; }
    [[nodiscard]] ActivityListModel *getActivityModel() const { return _activityModel; }

    [[nodiscard]] QString name() const;
    [[nodiscard]] QString server(bool shortened = true) const;
    [[nodiscard]] QString serverShortened() const { return server(true); }
    [[nodiscard]] QColor headerColor() const;
    [[nodiscard]] QColor headerTextColor() const;
    [[nodiscard]] QColor accentColor() const;
    [[nodiscard]] bool serverHasUserStatus() const;
    [[nodiscard]] UserStatus::OnlineStatus status() const;
    [[nodiscard]] QUrl statusIcon() const;
    [[nodiscard]] QString statusEmoji() const;
    [[nodiscard]] QString statusMessage() const;
    [[nodiscard]] bool isDesktopNotificationsAllowed() const;
    [[nodiscard]] bool hasLocalFolder() const;
    [[nodiscard]] QString avatarUrl() const;
    [[nodiscard]] QImage avatar() const;
    [[nodiscard]] QVariantList recentActivities() const;
    [[nodiscard]] QVariantList trayNotifications() const;
    [[nodiscard]] QVariantMap accountAlert() const;
    [[nodiscard]] QUrl syncStatusIcon() const;
    [[nodiscard]] bool syncStatusOk() const;
    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] bool needsToSignTermsOfService() const;
    [[nodiscard]] QVariantList groupFolders() const;
    [[nodiscard]] bool canLogout() const { return !isPublicShareLink(); }
    [[nodiscard]] bool isPublicShareLink() const;

    [[nodiscard]] bool isAssistantEnabled() const;
    [[nodiscard]] QString assistantQuestion() const;
    [[nodiscard]] QString assistantResponse() const;
    [[nodiscard]] QString assistantError() const;
    [[nodiscard]] QVariantList assistantMessages() const;
    // One entry of assistantMessages: "role", the "text" as written and the "html" the window shows (Markdown
    // made safe: no markup of the server's own, no pictures fetched).
    [[nodiscard]] static QVariantMap assistantMessage(const QString &role, const QString &text);
    [[nodiscard]] bool assistantRequestInProgress() const;

    void login() const;
    void logout() const;
    void removeAccount() const;

    // The alias of the account's first sync folder; empty when it has none.
    [[nodiscard]] QString getFolder() const;
    void openLocalFolder();
    void openFolderLocallyOrInBrowser(const QString &fullRemotePath);

    Q_INVOKABLE void submitAssistantQuestion(const QString &question);
    Q_INVOKABLE void clearAssistantResponse();

Q_SIGNALS:
    void nameChanged();
    void hasLocalFolderChanged();
    void avatarChanged();
    void recentActivitiesChanged();
    void trayNotificationsChanged();
    void accountAlertChanged();
    void accountStateChanged();
    void serverHasUserStatusChanged();
    void statusChanged();
    void desktopNotificationsAllowedChanged();
    void headerColorChanged();
    void headerTextColorChanged();
    void accentColorChanged();
    void syncStatusChanged();
    void groupFoldersChanged();
    void assistantStateChanged();
    void assistantQuestionChanged();
    void assistantResponseChanged();
    void assistantErrorChanged();
    void assistantMessagesChanged();
    void assistantRequestInProgressChanged();

public Q_SLOTS:
    void slotItemCompleted(const QString &folder, const Quarn::SyncFileItemPtr &item);
    void slotProgressInfo(const QString &folder, const Quarn::ProgressInfo &progress);
    void slotAddError(const QString &folderAlias, const QString &message, Quarn::ErrorCategory category);
    void slotAddErrorToGui(const QString &folderAlias, Quarn::SyncFileItem::Status status, const QString &errorMessage,
        const QString &subject, Quarn::ErrorCategory category);
    void slotAddNotification(const QString &folderAlias, const Quarn::Activity &activity);
    void slotBuildIncomingCallDialogs(const Quarn::ActivityList &list);
    void slotRefreshNotifications();
    void slotRefreshActivitiesInitial();
    void slotRefreshActivityPreview();
    void slotRefreshActivities();
    void slotRefresh();
    void slotRefreshUserStatus();
    void slotRefreshImmediately();
    void setNotificationRefreshInterval(std::chrono::milliseconds interval);
    Q_INVOKABLE void forceSyncNow() const;
    Q_INVOKABLE void openServer();
    void slotAccountCapabilitiesChangedRefreshGroupFolders();
    void slotFetchGroupFolders();

private Q_SLOTS:
    void slotPushNotificationsReady();
    void slotDisconnectPushNotifications();
    void slotReceivedPushFilesChanges(Quarn::Account *account);
    void slotReceivedPushFileIdsChanges(Quarn::Account *account, const QList<qint64> &fileIds);
    void slotReceivedPushNotification(Quarn::Account *account);
    void slotReceivedPushActivity(Quarn::Account *account);
    // Drops the error rows whose time is up.
    void slotCheckExpiredActivities();

private:
    [[nodiscard]] bool ownsFolder(const QString &alias, QString *shortGuiLocalPath = nullptr) const;
    [[nodiscard]] bool checkPushNotificationsReady();
    void connectPushNotifications();
    static qint64 now();

    AccountStatePtr _account;
    SyncFolders *_folders;
    FolderCommands *_commands;
    TrayHost *_tray;
    bool _isCurrentUser = false;
    ActivityListModel *_activityModel = nullptr;
    QTimer _notificationCheckTimer;
    // When this account's activities and notifications were last polled, on the clock; -1: never.
    qint64 _lastNotificationCheck = -1;
    qint64 _lastActivityPreviewRefresh = -1;
    QList<QMetaObject::Connection> _pushConnections;

    // The parts of the user, by what they serve; all children of the user.
    UserNotifications *_notifications;
    UserAssistant *_assistant;
    UserSyncStatus *_syncStatus;
    UserActivityRows *_rows;
    UserGroupFolders *_groupFolders;
};

} // namespace Quarn
