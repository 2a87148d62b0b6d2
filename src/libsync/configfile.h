#pragma once

#include "vorlansynclib.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QPair>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <memory>

class ExcludedFiles;
class QObject;

namespace Quarn {

VORLANSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcConfigFile)

    // The per-user settings file. A value type without state: every getter and setter opens the file for the
    // one call. Some values also come from read-only system sources (a system-wide default below the file,
    // machine and user policy above it).
    class VORLANSYNC_EXPORT ConfigFile
{
public:
    // Sets the application name and the default settings format of the process, and derives the
    // configuration directory unless one was set.
    ConfigFile();

    enum Scope {
        UserScope = 0,
        SystemScope = 1,
        LegacyScope = 2,
    };

    // How far the start-up settings migration has gone; only ever raised.
    enum MigrationPhase : qint32 {
        NotStarted = 0,
        ConfigMigration = 1,
        AccountsMigration = 2,
        FoldersMigration = 3,
        Done = 4,
    };

    // The read-only sources of system-wide defaults and policies.
    enum class SystemSource {
        SystemDefaults,
        MachinePolicy,
        UserPolicy,
    };

    static constexpr char unbrandedAppName[] = "Brelmont";
    static constexpr char legacyAppName[] = "Corvel";

    static constexpr char autoUpdateCheckC[] = "autoUpdateCheck";
    static constexpr char clientVersionC[] = "clientVersion";
    static constexpr char confirmExternalStorageC[] = "confirmExternalStorage";
    static constexpr char downloadLimitC[] = "BWLimit/downloadLimit";
    static constexpr char isVfsEnabledC[] = "isVfsEnabled";
    static constexpr char launchOnSystemStartupC[] = "launchOnSystemStartup";
    static constexpr char monoIconsC[] = "monoIcons";
    static constexpr char moveToTrashC[] = "moveToTrash";
    static constexpr char newBigFolderSizeLimitC[] = "newBigFolderSizeLimit";
    static constexpr char notifyExistingFoldersOverLimitC[] = "notifyExistingFoldersOverLimit";
    static constexpr char optionalServerNotificationsC[] = "optionalServerNotifications";
    static constexpr char promptDeleteC[] = "promptDeleteAllFiles";
    static constexpr char showCallNotificationsC[] = "showCallNotifications";
    static constexpr char showChatNotificationsC[] = "showChatNotifications";
    static constexpr char showInExplorerNavigationPaneC[] = "showInExplorerNavigationPane";
    static constexpr char showQuotaWarningNotificationsC[] = "showQuotaWarningNotifications";
    static constexpr char stopSyncingExistingFoldersOverLimitC[] = "stopSyncingExistingFoldersOverLimit";
    static constexpr char updateChannelC[] = "updateChannel";
    static constexpr char uploadLimitC[] = "BWLimit/uploadLimit";
    static constexpr char useDownloadLimitC[] = "BWLimit/useDownloadLimit";
    static constexpr char useNewBigFolderSizeLimitC[] = "useNewBigFolderSizeLimit";
    static constexpr char useUploadLimitC[] = "BWLimit/useUploadLimit";

    // --- Location, format, generic access ---

    // Always ends in "/".
    QString configPath() const;
    // The folder the settings live in when no other is set; it may not exist yet.
    static QString defaultConfigPath();
    QString configFile() const;
    // Must come before any other settings access: settingsWithGroup keeps the first path it sees.
    static bool setConfDir(const QString &value);
    // Names this configuration folder in the keychain entries of its accounts, so that two configuration folders
    // with the same account keep their own secrets: 16 hex digits of the SHA-256 of the folder's canonical path,
    // the same at every start, telling nothing of where the folder is.
    static QString keychainTag();
    bool exists() const;
    QString defaultConnectionGroupName() const;

    static std::unique_ptr<QSettings> settingsWithGroup(const QString &group, QObject *parent = nullptr);

    // Copies the file to "<file>.backup_<yyyyMMdd_HHmmss>[_<clientVersion>]" and returns that path,
    // also when the copy failed.
    QString backup(const QString &fileName) const;

    // An empty group means the default connection group.
    QVariant retrieveData(const QString &group, const QString &key) const;
    void storeData(const QString &group, const QString &key, const QVariant &value);
    bool dataExists(const QString &group, const QString &key) const;
    void removeData(const QString &group, const QString &key);

    // Where the system sources live: "<root>/<lowercase application name>/defaults.ini" and ".../policy.ini"
    // for the system-wide ones (root "/etc", or VORLAN_SYSTEM_CONFIG_ROOT), and "policy.ini" in the user's
    // application configuration folder for the user policy. An empty root restores the default.
    static void setSystemConfigRoot(const QString &root);
    static QString systemSourcePath(SystemSource source);

    // --- Versions and migration ---

    QString clientVersionString() const;
    void setClientVersionString(const QString &version);
    QString clientPreviousVersionString() const;
    void setClientPreviousVersionString(const QString &version);
    bool hasVersionChanged() const;
    bool isUpgrade() const;
    bool isDowngrade() const;
    bool shouldTryToMigrate() const;

    MigrationPhase migrationPhase() const;
    void setMigrationPhase(MigrationPhase phase);
    bool isMigrationInProgress() const;
    bool isUnbrandedToBrandedMigrationInProgress() const;
    bool shouldTryUnbrandedToBrandedMigration() const;
    static QString discoveredLegacyConfigPath();
    static void setDiscoveredLegacyConfigPath(const QString &configPath);

    // --- Synchronisation and transfer ---

    qint64 chunkSize() const;
    qint64 maxChunkSize() const;
    qint64 minChunkSize() const;
    std::chrono::milliseconds targetChunkUploadDuration() const;
    int timeout() const;

    // An empty connection means the default connection group.
    std::chrono::milliseconds remotePollInterval(const QString &connection = QString()) const;
    void setRemotePollInterval(std::chrono::milliseconds interval, const QString &connection = QString());
    std::chrono::milliseconds forceSyncInterval(const QString &connection = QString()) const;
    std::chrono::milliseconds fullLocalDiscoveryInterval() const;

    int deleteFilesThreshold() const;
    void setDeleteFilesThreshold(int thresholdFileCount);
    bool promptDeleteFiles() const;
    void setPromptDeleteFiles(bool promptDeleteFiles);
    bool moveToTrash() const;
    void setMoveToTrash(bool enable);
    bool isVfsEnabled() const;
    void setVfsEnabled(bool enabled);

    // (enabled, limit in megabytes); a negative stored limit disables it and reads as 0.
    QPair<bool, qint64> newBigFolderSizeLimit() const;
    void setNewBigFolderSizeLimit(bool isChecked, qint64 mbytes);
    bool useNewBigFolderSizeLimit() const;
    bool notifyExistingFoldersOverLimit() const;
    void setNotifyExistingFoldersOverLimit(bool notification);
    bool stopSyncingExistingFoldersOverLimit() const;
    void setStopSyncingExistingFoldersOverLimit(bool stopSyncing);
    bool confirmExternalStorage() const;
    void setConfirmExternalStorage(bool enabled);

    QString overrideServerUrl() const;
    void setOverrideServerUrl(const QString &url);
    QString overrideLocalDir() const;
    void setOverrideLocalDir(const QString &localDir);

    bool macFileProviderModeEnabled() const;
    bool macFileProviderModeEnabledIsSet() const;
    void setMacFileProviderModeEnabled(bool enabled);
    bool fileProviderDomainsAppSandboxMigrationCompleted() const;
    void setFileProviderDomainsAppSandboxMigrationCompleted(bool completed);
    void removeFileProviderDomainMapping();

    // --- Network (proxy and global bandwidth limits) ---
    // The proxy password lives in the keychain; a legacy value in the file is moved there when read.
    int proxyType() const;
    QString proxyHostName() const;
    int proxyPort() const;
    bool proxyNeedsAuth() const;
    QString proxyUser() const;
    QString proxyPassword() const;
    void setProxyType(int proxyType, const QString &host = QString(), int port = 0, bool needsAuth = false,
        const QString &user = QString(), const QString &pass = QString());
    int useUploadLimit() const;
    int useDownloadLimit() const;
    int uploadLimit() const;
    int downloadLimit() const;
    void setUseUploadLimit(int value);
    void setUseDownloadLimit(int value);
    void setUploadLimit(int kbytes);
    void setDownloadLimit(int kbytes);
    // Removes the global bandwidth keys once they have been moved into the accounts.
    void cleanupGlobalNetworkConfiguration();

    // --- Interface and logging ---

    QString language() const;
    void setLanguage(const QString &language);
    quint32 lastSelectedAccount() const;
    void setLastSelectedAccount(quint32 index);
    bool monoIcons() const;
    void setMonoIcons(bool useMonoIcons);
    bool launchOnSystemStartup() const;
    void setLaunchOnSystemStartup(bool autostart);
    bool showInExplorerNavigationPane() const;
    void setShowInExplorerNavigationPane(bool show);
    bool optionalServerNotifications() const;
    void setOptionalServerNotifications(bool show);
    bool showCallNotifications() const;
    void setShowCallNotifications(bool show);
    bool showChatNotifications() const;
    void setShowChatNotifications(bool show);
    bool showQuotaWarningNotifications() const;
    void setShowQuotaWarningNotifications(bool show);
    std::chrono::milliseconds notificationRefreshInterval(const QString &connection = QString()) const;
    bool showExperimentalOptions() const;
    bool showMainDialogAsNormalWindow() const;
    bool showConfigBackupWarning() const;

    QString logDir() const;
    void setLogDir(const QString &dir);
    bool logDebug() const;
    void setLogDebug(bool enabled);
    int logExpire() const;
    void setLogExpire(int hours);
    bool logFlush() const;
    void setLogFlush(bool enabled);
    bool automaticLogDir() const;
    void setAutomaticLogDir(bool enabled);

    // Window geometry per widget object name. Templates, so that this library needs no widgets module:
    // any widget (saveGeometry/restoreGeometry) and any header view (saveState/restoreState) fits.
    template<class Widget> void saveGeometry(Widget *widget)
    {
        saveGeometryData(widget->objectName(), widget->saveGeometry(), widget->objectName().isNull());
    }
    template<class Widget> void restoreGeometry(Widget *widget)
    {
        widget->restoreGeometry(restoreGeometryData(widget->objectName()));
    }
    template<class HeaderView> void saveGeometryHeader(HeaderView *header)
    {
        if (!header) {
            return;
        }
        saveGeometryData(header->objectName(), header->saveState(), header->objectName().isEmpty());
    }
    template<class HeaderView> void restoreGeometryHeader(HeaderView *header)
    {
        if (!header) {
            return;
        }
        header->restoreState(restoreGeometryHeaderData(header->objectName()));
    }

    // --- Updates ---

    bool autoUpdateCheck(const QString &connection = QString()) const;
    void setAutoUpdateCheck(bool autoCheck, const QString &connection = QString());
    bool skipUpdateCheck(const QString &connection = QString()) const;
    void setSkipUpdateCheck(bool skip, const QString &connection = QString());
    std::chrono::milliseconds updateCheckInterval(const QString &connection = QString()) const;
    // 0 to 99, drawn once and kept.
    int updateSegment() const;

    QStringList validUpdateChannels() const;
    QString defaultUpdateChannel() const;
    QString currentUpdateChannel() const;
    void setUpdateChannel(const QString &channel);
    QString desktopEnterpriseChannel() const;
    void setDesktopEnterpriseChannel(const QString &channel);
    bool hasDesktopEnterpriseChannel() const;
    bool serverHasValidSubscription() const;
    void setServerHasValidSubscription(bool valid);

    // Removes the updater's leftover files and keys.
    void cleanUpdaterConfiguration();
    QString msiLogFilePath() const;

    // --- Exclude lists ---

    QString excludeFile(Scope scope) const;
    static QString excludeFileFromSystem();
    // Adds exactly one list to the set, creating the user's list from the legacy or system one first.
    static void setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles);

protected:
    // User policy over machine policy over the default.
    QVariant getPolicySetting(const QString &setting, const QVariant &defaultValue = QVariant()) const;

private:
    // The file over the system-wide default over the built-in default.
    QVariant getValue(
        const QString &param, const QString &group = QString(), const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);
    // System default, then policy.
    QVariant getPolicyAwareValue(const QString &key, const QVariant &defaultValue) const;

    static QString keychainProxyPasswordKey();
    QString sharedProxyPasswordOfAnOlderVersion() const;
    QString connectionGroup(const QString &connection) const;
    std::chrono::milliseconds readMilliseconds(
        const QString &group, const QString &key, std::chrono::milliseconds defaultValue) const;
    bool updateCheckValue(const QString &key, bool defaultValue, const QString &connection) const;
    void setUpdateCheckValue(const QString &key, bool value, const QString &connection);

    void saveGeometryData(const QString &objectName, const QByteArray &geometry, bool nameMissing);
    QByteArray restoreGeometryData(const QString &objectName) const;
    QByteArray restoreGeometryHeaderData(const QString &objectName) const;

    // The application name under which the system sources are kept.
    static QString registryAppName();
    // Platform half: the settings folder, the folder of an older layout to copy from (may be empty) and
    // the folder that holds the list shipped with the program.
    static QString platformConfigLocation();
    static QString platformLegacyConfigLocation();
    static QString platformSystemExcludeFileDir();

    static QString _confDir;
    static QString _discoveredLegacyConfigPath;
    static MigrationPhase _migrationPhase;
};

} // namespace Quarn
