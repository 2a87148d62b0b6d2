/*
 * Reads and writes the client's settings in one INI file and works out where that file lives.
 * configPath settles the folder in _confDir and configFile builds on it; the accessors open a
 * short-lived QSettings on that path, so values are shared through the file and not through
 * members. getValue puts system defaults beneath the file, getPolicySetting puts policies above
 * it. The proxy password goes to the keychain, with a mark in the file that records the move from
 * older storage. Update channels and exclude lists are derived from these settings together with
 * the Theme.
 */
#include "configfile.h"

#include "asserts.h"
#include "excludedfiles.h"
#include "keychainchunk.h"
#include "theme.h"
#include "updatechannel.h"
#include "utility.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QOperatingSystemVersion>
#include <QVersionNumber>

using namespace std::chrono_literals;

namespace Quarn {

Q_LOGGING_CATEGORY(lcConfigFile, "brelmont.sync.configfile")

namespace {
// Used for the system defaults and policy sources too, so the same key syntax works in each of
// them.
const auto settingsFormat = QSettings::IniFormat;

// Key names without an exported constant.
const auto chunkSizeC = QStringLiteral("chunkSize");
const auto maxChunkSizeC = QStringLiteral("maxChunkSize");
const auto minChunkSizeC = QStringLiteral("minChunkSize");
const auto targetChunkUploadDurationC = QStringLiteral("targetChunkUploadDuration");
const auto timeoutC = QStringLiteral("timeout");
const auto remotePollIntervalC = QStringLiteral("remotePollInterval");
const auto forceSyncIntervalC = QStringLiteral("forceSyncInterval");
const auto fullLocalDiscoveryIntervalC = QStringLiteral("fullLocalDiscoveryInterval");
const auto deleteFilesThresholdC = QStringLiteral("deleteFilesThreshold");
const auto overrideServerUrlC = QStringLiteral("overrideServerUrl");
const auto overrideLocalDirC = QStringLiteral("overrideLocalDir");
const auto macFileProviderModeEnabledC = QStringLiteral("macFileProviderModeEnabled");
const auto fileProviderDomainsAppSandboxMigrationCompletedC
    = QStringLiteral("fileProviderDomainsAppSandboxMigrationCompleted");
const auto clientPreviousVersionC = QStringLiteral("clientPreviousVersion");
const auto languageC = QStringLiteral("language");
const auto lastSelectedAccountC = QStringLiteral("lastSelectedAccount");
const auto notificationRefreshIntervalC = QStringLiteral("notificationRefreshInterval");
const auto showExperimentalOptionsC = QStringLiteral("showExperimentalOptions");
const auto showMainDialogAsNormalWindowC = QStringLiteral("showMainDialogAsNormalWindow");
const auto showConfigBackupWarningC = QStringLiteral("showConfigBackupWarning");
const auto logDirC = QStringLiteral("logDir");
const auto logDebugC = QStringLiteral("logDebug");
const auto logExpireC = QStringLiteral("logExpire");
const auto logFlushC = QStringLiteral("logFlush");
const auto automaticLogDirC = QStringLiteral("logToTemporaryLogDir");
const auto geometryC = QStringLiteral("geometry");
const auto skipUpdateCheckC = QStringLiteral("skipUpdateCheck");
const auto updateCheckIntervalC = QStringLiteral("updateCheckInterval");
const auto updateSegmentC = QStringLiteral("updateSegment");
const auto desktopEnterpriseChannelC = QStringLiteral("desktopEnterpriseChannel");
const auto serverHasValidSubscriptionC = QStringLiteral("serverHasValidSubscription");
const auto updaterGroupC = QStringLiteral("Updater");
const auto updateAvailableC = QStringLiteral("updateAvailable");
const auto updateTargetVersionC = QStringLiteral("updateTargetVersion");
const auto updateTargetVersionStringC = QStringLiteral("updateTargetVersionString");
const auto autoUpdateAttemptedC = QStringLiteral("autoUpdateAttempted");

const auto excludeFileNameC = QStringLiteral("sync-exclude.lst");
const auto legacyExcludeFileNameC = QStringLiteral("exclude.lst");

// The defaults apply when a key is absent, the minimums when a stored value is too small. 7200000
// ms are two hours, 36000000 ms ten hours and 300000 ms five minutes.
constexpr auto defaultRemotePollInterval = 30000ms;
constexpr auto minimumRemotePollInterval = 5000ms;
constexpr auto defaultForceSyncInterval = 7200000ms;
constexpr auto defaultFullLocalDiscoveryInterval = 3600000ms;
constexpr auto defaultNotificationRefreshInterval = 60000ms;
constexpr auto defaultUpdateCheckInterval = 36000000ms;
constexpr auto minimumUpdateCheckInterval = 300000ms;

// Makes a QString from a Latin-1 constant. Methods with a parameter or local variable named key
// hide this helper and cannot call it by its plain name.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Files first, then each sub-folder; the first failure ends the copy.
bool copyDirectoryTree(const QString &source, const QString &destination)
{
    const auto src = source.endsWith(QLatin1Char('/')) ? source : source + QLatin1Char('/');
    const auto dst = destination.endsWith(QLatin1Char('/')) ? destination : destination + QLatin1Char('/');
    const QDir sourceDir(src);
    const auto files = sourceDir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const auto &file : files) {
        // QFile::copy never overwrites, so a file that already exists in the destination ends the
        // copy too. Whatever was copied before stays there.
        if (!QFile::copy(src + file, dst + file)) {
            return false;
        }
    }
    const auto folders = sourceDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    for (const auto &folder : folders) {
        // The folder must exist before files can be copied into it. mkpath also succeeds when it
        // is already there.
        if (!QDir().mkpath(dst + folder)) {
            return false;
        }
        if (!copyDirectoryTree(src + folder, dst + folder)) {
            return false;
        }
    }
    return true;
}

// A failed removal is only logged, so the caller can go on clearing its settings. An empty path is
// normal: it is what an absent setting reads as.
void removeUpdaterArtifact(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        return;
    }
    if (QFile::remove(path)) {
        qCInfo(lcConfigFile) << "Removed leftover updater file:" << path;
    } else {
        qCWarning(lcConfigFile) << "Failed to remove leftover updater file:" << path;
    }
}

QStringList channelNames(const QList<UpdateChannel> &channels)
{
    QStringList names;
    for (const auto &channel : channels) {
        names.append(channel.toString());
    }
    return names;
}
} // namespace

// Shared by all instances for the life of the process, which is why a ConfigFile can be created on
// the spot wherever a setting is needed.
QString ConfigFile::_confDir;
QString ConfigFile::_discoveredLegacyConfigPath;
ConfigFile::MigrationPhase ConfigFile::_migrationPhase = ConfigFile::NotStarted;

// Changes state of the whole process: the application name and the default QSettings format.
// Asking for configFile() also makes the first instance settle _confDir, including the copy from a
// legacy folder that configPath() may make, unless a custom folder was set before.
ConfigFile::ConfigFile()
{
    QCoreApplication::setApplicationName(Theme::instance()->appNameGUI());
    QSettings::setDefaultFormat(settingsFormat);
    const QSettings settings(configFile(), settingsFormat);
}

// The search for a folder runs only while _confDir is empty. The legacy folder is copied only when
// the new location is not a folder yet, so existing settings are not mixed with older ones. A
// folder set through setConfDir skips both steps.
QString ConfigFile::configPath() const
{
    if (_confDir.isEmpty()) {
        const auto newLocation = platformConfigLocation();
        if (!QFileInfo(newLocation).isDir()) {
            const auto oldLocation = platformLegacyConfigLocation();
            if (!oldLocation.isEmpty() && QFileInfo(oldLocation).isDir()) {
                // Outcome ignored: whatever was copied stays, nothing is retried.
                QDir().mkpath(newLocation);
                copyDirectoryTree(oldLocation, newLocation);
            }
        }
        _confDir = newLocation;
    }
    // Callers append file names directly, so the slash is part of the contract: /a/b comes back as
    // /a/b/.
    return Utility::trailingSlashPath(_confDir);
}

QString ConfigFile::defaultConfigPath()
{
    return Utility::trailingSlashPath(platformConfigLocation());
}

QString ConfigFile::configFile() const
{
    return configPath() + Theme::instance()->configFileName();
}

// Returns false and leaves _confDir as it was when the value is empty, cannot be created or is not
// a folder. The result of mkpath is not needed, because the second QFileInfo shows whether the
// folder is there.
bool ConfigFile::setConfDir(const QString &value)
{
    if (value.isEmpty()) {
        return false;
    }
    QFileInfo info(value);
    if (!info.exists()) {
        QDir().mkpath(value);
        info = QFileInfo(value);
    }
    if (!info.exists() || !info.isDir()) {
        return false;
    }
    // Made absolute so that a later change of the working directory does not move the settings.
    const auto path = info.absoluteFilePath();
    qCInfo(lcConfigFile).nospace().noquote() << "Using custom config dir " << path;
    _confDir = path;
    return true;
}

// Gives each configuration folder a short name for its keychain entries: the first 16 hex digits,
// 64 bits, of the SHA-256 of its path. The canonical path resolves symbolic links, so a link and
// its target share one tag. Changing the hash, the length or the form of the path would leave
// stored passwords under names that are no longer looked up.
QString ConfigFile::keychainTag()
{
    // Where configPath() finds the settings, without what its first call does besides.
    const auto path = _confDir.isEmpty() ? platformConfigLocation() : _confDir;
    // The folder exists once the settings are read; before that, the path as it is written.
    auto canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty()) {
        canonical = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    }
    return QString::fromLatin1(
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

bool ConfigFile::exists() const
{
    return QFile::exists(configFile());
}

QString ConfigFile::defaultConnectionGroupName() const
{
    return Theme::instance()->appName();
}

// The unique pointer owns the result. A parent, if given, must outlive it, because a QObject
// parent deletes its remaining children and the pointer would then delete the object again.
std::unique_ptr<QSettings> ConfigFile::settingsWithGroup(const QString &group, QObject *parent)
{
    // Fixed on first use; a later setConfDir does not move it.
    static const QString settingsPath = ConfigFile().configFile();
    auto settings = std::make_unique<QSettings>(settingsPath, settingsFormat, parent);
    settings->beginGroup(group);
    return settings;
}

// Copies the file next to itself as name.backup_yyyyMMdd_HHmmss, followed by an underscore and the
// stored client version if there is one. The version comes from the settings, not from the running
// client, so back up before setClientVersionString if the name is to carry the old one. The path
// is returned even when the copy failed; a caller that depends on the backup has to check that it
// exists.
QString ConfigFile::backup(const QString &fileName) const
{
    const auto baseFile = configPath() + fileName;
    auto versionPart = clientVersionString();
    if (!versionPart.isEmpty()) {
        versionPart.prepend(QLatin1Char('_'));
    }
    const auto backupFile
        = QStringLiteral("%1.backup_%2%3")
              .arg(baseFile, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")), versionPart);
    if (!QFile::copy(baseFile, backupFile)) {
        qCWarning(lcConfigFile) << "Failed to create a backup of the config file" << baseFile;
    }
    return backupFile;
}

// Reads the user's file alone, without system defaults or policies. A missing key gives an invalid
// QVariant.
QVariant ConfigFile::retrieveData(const QString &group, const QString &key) const
{
    QSettings settings(configFile(), settingsFormat);
    settings.beginGroup(connectionGroup(group));
    return settings.value(key);
}

void ConfigFile::storeData(const QString &group, const QString &key, const QVariant &value)
{
    QSettings settings(configFile(), settingsFormat);
    settings.beginGroup(connectionGroup(group));
    settings.setValue(key, value);
    // Writes at once instead of leaving it to QSettings, and picks up changes that other processes
    // have made to the file.
    settings.sync();
}

bool ConfigFile::dataExists(const QString &group, const QString &key) const
{
    QSettings settings(configFile(), settingsFormat);
    settings.beginGroup(connectionGroup(group));
    return settings.contains(key);
}

void ConfigFile::removeData(const QString &group, const QString &key)
{
    QSettings settings(configFile(), settingsFormat);
    settings.beginGroup(connectionGroup(group));
    // With an empty key QSettings removes everything in the group.
    settings.remove(key);
}

// An empty name stands for the default group. Readers and writers of a connection's settings must
// both go through here, or they would look in different sections.
QString ConfigFile::connectionGroup(const QString &connection) const
{
    return connection.isEmpty() ? defaultConnectionGroupName() : connection;
}

// The answer depends on _migrationPhase and so changes during a run: a branded client gets the
// unbranded name from the first phase after NotStarted until Done, and its own GUI name before and
// after. It should not be cached.
QString ConfigFile::registryAppName()
{
    const bool unbrandedMigration = _migrationPhase != NotStarted && _migrationPhase != Done
        && Theme::instance()->appName() != key(unbrandedAppName);
    return unbrandedMigration ? key(unbrandedAppName) : Theme::instance()->appNameGUI();
}

// The user's file wins over the system defaults, which win over defaultValue. With 5 in the system
// file and 7 in the user's the result is 7; without the user's entry it is 5. Both files are
// searched in the same group, and an empty group means the top level.
QVariant ConfigFile::getValue(const QString &param, const QString &group, const QVariant &defaultValue) const
{
    QVariant systemSetting;
    {
        QSettings system(systemSourcePath(SystemSource::SystemDefaults), settingsFormat);
        if (!group.isEmpty()) {
            system.beginGroup(group);
        }
        // The system value becomes the fallback of the second read below. That chaining sets the
        // precedence, so the two reads cannot be swapped.
        systemSetting = system.value(param, defaultValue);
    }
    QSettings settings(configFile(), settingsFormat);
    if (!group.isEmpty()) {
        settings.beginGroup(group);
    }
    return settings.value(param, systemSetting);
}

// The user policy is asked before the machine policy, and the first source that contains the
// setting decides. Testing with contains lets a policy set an empty value, which a test of the
// value itself would take for a missing one.
QVariant ConfigFile::getPolicySetting(const QString &setting, const QVariant &defaultValue) const
{
    for (const auto source : { SystemSource::UserPolicy, SystemSource::MachinePolicy }) {
        const QSettings policy(systemSourcePath(source), settingsFormat);
        if (policy.contains(setting)) {
            return policy.value(setting);
        }
    }
    return defaultValue;
}

// The full order of precedence: user policy, machine policy, the user's file, system defaults,
// defaultValue. The getValue result is simply the fallback of the policy lookup.
QVariant ConfigFile::getPolicyAwareValue(const QString &key, const QVariant &defaultValue) const
{
    return getPolicySetting(key, getValue(key, QString(), defaultValue));
}

// Writes outside any group, so the matching reader must not open one either. A key with a slash,
// such as Proxy/type, still lands in its own section. A policy for the key continues to win when
// the value is read through getPolicyAwareValue.
void ConfigFile::setValue(const QString &key, const QVariant &value)
{
    QSettings settings(configFile(), settingsFormat);
    settings.setValue(key, value);
}

// Text that is not a number reads as 0 ms. Callers with a lower limit replace that 0;
// targetChunkUploadDuration and fullLocalDiscoveryInterval pass it on.
std::chrono::milliseconds ConfigFile::readMilliseconds(
    const QString &group, const QString &key, std::chrono::milliseconds defaultValue) const
{
    QSettings settings(configFile(), settingsFormat);
    if (!group.isEmpty()) {
        settings.beginGroup(group);
    }
    return std::chrono::milliseconds(settings.value(key, qlonglong(defaultValue.count())).toLongLong());
}

// --- Versions and migration ---

QString ConfigFile::clientVersionString() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(key(clientVersionC), QString()).toString();
}

void ConfigFile::setClientVersionString(const QString &version)
{
    setValue(key(clientVersionC), version);
}

QString ConfigFile::clientPreviousVersionString() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(clientPreviousVersionC, QString()).toString();
}

void ConfigFile::setClientPreviousVersionString(const QString &version)
{
    setValue(clientPreviousVersionC, version);
}

// Only the leading numbers are parsed, so a different suffix alone is no change. With nothing
// stored the parsed version has no segments and differs from a running version that has some, so a
// first start counts as changed.
bool ConfigFile::hasVersionChanged() const
{
    const auto running = QVersionNumber::fromString(Theme::instance()->version());
    const auto stored = QVersionNumber::fromString(clientVersionString());
    return running.segmentCount() != stored.segmentCount() || QVersionNumber::compare(running, stored) != 0;
}

// Compares with the previous version, a different key from the one hasVersionChanged reads. When
// none is stored, the null version sorts below the running one and the result is true.
bool ConfigFile::isUpgrade() const
{
    const auto running = QVersionNumber::fromString(Theme::instance()->version());
    return running > QVersionNumber::fromString(clientPreviousVersionString());
}

bool ConfigFile::isDowngrade() const
{
    const auto running = QVersionNumber::fromString(Theme::instance()->version());
    return QVersionNumber::fromString(clientPreviousVersionString()) > running;
}

// Needs both stored versions to differ from the running one. Once setClientVersionString has
// stored the running version this turns false, whatever the previous version says, so the question
// has to be asked before that call.
bool ConfigFile::shouldTryToMigrate() const
{
    return hasVersionChanged() && (isUpgrade() || isDowngrade());
}

ConfigFile::MigrationPhase ConfigFile::migrationPhase() const
{
    return _migrationPhase;
}

// The phase only moves forward; an equal or earlier one is ignored without notice, so a late
// caller cannot reopen a finished migration. The comparison makes the order of the enumerators
// part of the logic.
void ConfigFile::setMigrationPhase(MigrationPhase phase)
{
    if (phase > _migrationPhase) {
        _migrationPhase = phase;
    }
}

bool ConfigFile::isMigrationInProgress() const
{
    return _migrationPhase != NotStarted && _migrationPhase != Done;
}

bool ConfigFile::isUnbrandedToBrandedMigrationInProgress() const
{
    return isMigrationInProgress() && Theme::instance()->appName() != key(unbrandedAppName);
}

// Narrower than isUnbrandedToBrandedMigrationInProgress: it holds in the folder phase alone, and
// only after setDiscoveredLegacyConfigPath has been given a path.
bool ConfigFile::shouldTryUnbrandedToBrandedMigration() const
{
    return _migrationPhase == FoldersMigration && Theme::instance()->appName() != key(unbrandedAppName)
        && !discoveredLegacyConfigPath().isEmpty();
}

QString ConfigFile::discoveredLegacyConfigPath()
{
    return _discoveredLegacyConfigPath;
}

void ConfigFile::setDiscoveredLegacyConfigPath(const QString &configPath)
{
    _discoveredLegacyConfigPath = configPath;
}

// --- Synchronisation and transfer ---

qint64 ConfigFile::chunkSize() const
{
    QSettings settings(configFile(), settingsFormat);
    // 104857600 bytes. The three chunk sizes are read independently of one another, so a caller
    // that needs them in order has to compare them.
    return settings.value(chunkSizeC, qlonglong(100LL * 1024 * 1024)).toLongLong();
}

qint64 ConfigFile::maxChunkSize() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(maxChunkSizeC, qlonglong(100LL * 1024 * 1024)).toLongLong();
}

qint64 ConfigFile::minChunkSize() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(minChunkSizeC, qlonglong(5LL * 1024 * 1024)).toLongLong();
}

std::chrono::milliseconds ConfigFile::targetChunkUploadDuration() const
{
    return readMilliseconds(QString(), targetChunkUploadDurationC, 60000ms);
}

int ConfigFile::timeout() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(timeoutC, 300).toInt();
}

std::chrono::milliseconds ConfigFile::remotePollInterval(const QString &connection) const
{
    auto interval = readMilliseconds(connectionGroup(connection), remotePollIntervalC, defaultRemotePollInterval);
    // A value that is too small is replaced by the default and not raised to the limit: 3000 gives
    // 30000, while 5000 stays.
    if (interval < minimumRemotePollInterval) {
        qCWarning(lcConfigFile).nospace()
            << "Remote Interval is less than 5 seconds, reverting to " << defaultRemotePollInterval.count();
        interval = defaultRemotePollInterval;
    }
    return interval;
}

// An interval below the limit is refused and the stored value stays. The caller learns of this
// only through the log.
void ConfigFile::setRemotePollInterval(std::chrono::milliseconds interval, const QString &connection)
{
    if (interval < minimumRemotePollInterval) {
        qCWarning(lcConfigFile).nospace()
            << "Remote Poll interval of " << interval.count() << " is below five seconds.";
        return;
    }
    QSettings settings(configFile(), settingsFormat);
    settings.beginGroup(connectionGroup(connection));
    settings.setValue(remotePollIntervalC, qlonglong(interval.count()));
    settings.sync();
}

// The result is never shorter than the remote poll interval: 10000 stored against a poll interval
// of 30000 gives 30000. The comparison uses the corrected value from remotePollInterval, not the
// raw setting, and both are read for the same connection.
std::chrono::milliseconds ConfigFile::forceSyncInterval(const QString &connection) const
{
    const auto pollInterval = remotePollInterval(connection);
    const auto interval = readMilliseconds(connectionGroup(connection), forceSyncIntervalC, defaultForceSyncInterval);
    if (interval < pollInterval) {
        qCWarning(lcConfigFile).nospace()
            << "Force sync interval is less than the remote poll interval, reverting to " << pollInterval.count();
        return pollInterval;
    }
    return interval;
}

std::chrono::milliseconds ConfigFile::fullLocalDiscoveryInterval() const
{
    return readMilliseconds(
        defaultConnectionGroupName(), fullLocalDiscoveryIntervalC, defaultFullLocalDiscoveryInterval);
}

int ConfigFile::deleteFilesThreshold() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(deleteFilesThresholdC, 100).toInt();
}

void ConfigFile::setDeleteFilesThreshold(int thresholdFileCount)
{
    setValue(deleteFilesThresholdC, thresholdFileCount);
}

bool ConfigFile::promptDeleteFiles() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(key(promptDeleteC), false).toBool();
}

void ConfigFile::setPromptDeleteFiles(bool promptDeleteFiles)
{
    setValue(key(promptDeleteC), promptDeleteFiles);
}

// Goes through getValue, so a system default can supply the answer. promptDeleteFiles and
// isVfsEnabled read the user's file alone; changing the way of reading changes who can preset an
// option.
bool ConfigFile::moveToTrash() const
{
    return getValue(key(moveToTrashC), QString(), false).toBool();
}

void ConfigFile::setMoveToTrash(bool enable)
{
    setValue(key(moveToTrashC), enable);
}

bool ConfigFile::isVfsEnabled() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(key(isVfsEnabledC), false).toBool();
}

void ConfigFile::setVfsEnabled(bool enabled)
{
    setValue(key(isVfsEnabledC), enabled);
}

// Returns whether the limit applies and the limit itself, never negative. A negative setting
// switches the limit off: -1 gives (false, 0). 500 gives (true, 500) if useNewBigFolderSizeLimit
// is on, otherwise (false, 500). The Theme supplies the value when neither a policy nor a file
// does.
QPair<bool, qint64> ConfigFile::newBigFolderSizeLimit() const
{
    const auto defaultValue = Theme::instance()->newBigFolderSizeLimit();
    const auto fileValue = getValue(key(newBigFolderSizeLimitC), QString(), defaultValue).toLongLong();
    const auto value = getPolicySetting(key(newBigFolderSizeLimitC), fileValue).toLongLong();
    const bool use = value >= 0 && useNewBigFolderSizeLimit();
    return qMakePair(use, qMax<qint64>(0, value));
}

// Stores both halves of what newBigFolderSizeLimit combines. Policies are not consulted here, so
// reading back can give a different result.
void ConfigFile::setNewBigFolderSizeLimit(bool isChecked, qint64 mbytes)
{
    setValue(key(newBigFolderSizeLimitC), mbytes);
    setValue(key(useNewBigFolderSizeLimitC), isChecked);
}

bool ConfigFile::useNewBigFolderSizeLimit() const
{
    return getPolicyAwareValue(key(useNewBigFolderSizeLimitC), true).toBool();
}

bool ConfigFile::notifyExistingFoldersOverLimit() const
{
    return getPolicyAwareValue(key(notifyExistingFoldersOverLimitC), false).toBool();
}

void ConfigFile::setNotifyExistingFoldersOverLimit(bool notification)
{
    setValue(key(notifyExistingFoldersOverLimitC), notification);
}

// Follows the notification option until it has a value of its own: with notification on and
// nothing stored here the result is true. Once a value is stored, changing the notification option
// no longer affects it.
bool ConfigFile::stopSyncingExistingFoldersOverLimit() const
{
    const auto defaultValue = notifyExistingFoldersOverLimit();
    return getPolicyAwareValue(key(stopSyncingExistingFoldersOverLimitC), defaultValue).toBool();
}

void ConfigFile::setStopSyncingExistingFoldersOverLimit(bool stopSyncing)
{
    setValue(key(stopSyncingExistingFoldersOverLimitC), stopSyncing);
}

bool ConfigFile::confirmExternalStorage() const
{
    return getPolicyAwareValue(key(confirmExternalStorageC), true).toBool();
}

void ConfigFile::setConfirmExternalStorage(bool enabled)
{
    setValue(key(confirmExternalStorageC), enabled);
}

QString ConfigFile::overrideServerUrl() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(overrideServerUrlC, QString()).toString();
}

void ConfigFile::setOverrideServerUrl(const QString &url)
{
    setValue(overrideServerUrlC, url);
}

QString ConfigFile::overrideLocalDir() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(overrideLocalDirC, QString()).toString();
}

void ConfigFile::setOverrideLocalDir(const QString &localDir)
{
    setValue(overrideLocalDirC, localDir);
}

bool ConfigFile::macFileProviderModeEnabled() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(macFileProviderModeEnabledC, false).toBool();
}

// Tells a stored false from a key that was never written; macFileProviderModeEnabled returns false
// for both.
bool ConfigFile::macFileProviderModeEnabledIsSet() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.contains(macFileProviderModeEnabledC);
}

void ConfigFile::setMacFileProviderModeEnabled(bool enabled)
{
    QSettings settings(configFile(), settingsFormat);
    settings.setValue(macFileProviderModeEnabledC, enabled);
    settings.sync();
}

bool ConfigFile::fileProviderDomainsAppSandboxMigrationCompleted() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(fileProviderDomainsAppSandboxMigrationCompletedC, false).toBool();
}

void ConfigFile::setFileProviderDomainsAppSandboxMigrationCompleted(bool completed)
{
    setValue(fileProviderDomainsAppSandboxMigrationCompletedC, completed);
}

// QSettings::remove drops a key together with everything stored beneath it, so each call clears a
// whole section of entries.
void ConfigFile::removeFileProviderDomainMapping()
{
    QSettings settings(configFile(), settingsFormat);
    settings.remove(QStringLiteral("FileProviderDomainUuids"));
    settings.remove(QStringLiteral("FileProviderAccountIds"));
    settings.sync();
}

// --- Network (proxy and global bandwidth limits) ---

namespace {
// The slash places these keys in a Proxy section, so getValue and setValue reach them without
// naming a group.
const char proxyTypeC[] = "Proxy/type";
const char proxyHostC[] = "Proxy/host";
const char proxyPortC[] = "Proxy/port";
const char proxyUserC[] = "Proxy/user";
const char proxyPassC[] = "Proxy/pass";
const char proxyNeedsAuthC[] = "Proxy/needsAuth";
// Whether the keychain entry of the proxy password that every configuration shared was read into this
// configuration's own (or this configuration has stored or cleared a password of its own since).
const char proxyPassMovedC[] = "Proxy/passwordMovedToItsConfiguration";
const char sharedProxyPasswordKey[] = "proxy-password";

// Stores the proxy password in the keychain; true when the keychain took it.
bool writeProxyPasswordToKeychain(const QString &key, const QString &password)
{
    auto job = new Quarn::KeychainChunk::WriteJob(key, password.toUtf8());
    // Callers wait for this result before they drop the copy in the settings file.
    return job->exec();
}
} // namespace

// The old shared name, a colon and the folder's tag, in the form proxy-password:0123456789abcdef.
// Two configurations of one user thus keep separate passwords.
QString ConfigFile::keychainProxyPasswordKey()
{
    return QLatin1String(sharedProxyPasswordKey) + QLatin1Char(':') + keychainTag();
}

// 0 is QNetworkProxy::DefaultProxy. Forcing the system proxy only hides the stored type; it stays
// in the file.
int ConfigFile::proxyType() const
{
    if (Theme::instance()->forceSystemNetworkProxy()) {
        return 0;
    }
    return getValue(QLatin1String(proxyTypeC)).toInt();
}

QString ConfigFile::proxyHostName() const
{
    return getValue(QLatin1String(proxyHostC)).toString();
}

int ConfigFile::proxyPort() const
{
    return getValue(QLatin1String(proxyPortC)).toInt();
}

bool ConfigFile::proxyNeedsAuth() const
{
    return getValue(QLatin1String(proxyNeedsAuthC)).toBool();
}

QString ConfigFile::proxyUser() const
{
    return getValue(QLatin1String(proxyUserC)).toString();
}

// Looks first at the base64 entry in the file, then at this configuration's keychain entry, then
// at the entry that older versions shared. Reading can have side effects: a password found in the
// first or last place is copied to this configuration's keychain entry, and the settings file is
// updated.
QString ConfigFile::proxyPassword() const
{
    const auto passwordData = QByteArray::fromBase64(getValue(QLatin1String(proxyPassC)).toByteArray());
    const auto legacyPassword = QString::fromUtf8(passwordData);
    const auto key = keychainProxyPasswordKey();

    if (legacyPassword.isEmpty()) {
        auto job = new KeychainChunk::ReadJob(key);
        // A missing entry is an ordinary answer here and leads to the check of the shared one.
        job->setEntryNotFoundExpected(true);
        if (job->exec()) {
            return job->textData();
        }
        // Only a definite "not found" opens the way to the shared entry. With any other keychain
        // error the password may well exist, so the result is empty for now and no mark is set.
        // Once the mark is set, the shared entry is no longer asked.
        if (job->error() != QKeychain::EntryNotFound || getValue(QLatin1String(proxyPassMovedC)).toBool()) {
            return {};
        }
        return sharedProxyPasswordOfAnOlderVersion();
    }

    // Move the password of an older version out of the file.
    if (writeProxyPasswordToKeychain(key, legacyPassword)) {
        // The file's copy goes only after the keychain has accepted the password; the other order
        // could lose it. If the keychain refuses, the file stays unchanged and the next call tries
        // again, while this call still returns the password.
        QSettings settings(configFile(), settingsFormat);
        settings.remove(QLatin1String(proxyPassC));
        settings.setValue(QLatin1String(proxyPassMovedC), true);
        settings.sync();
        qCInfo(lcConfigFile) << "Migrated proxy password to keychain";
    }
    return legacyPassword;
}

QString ConfigFile::sharedProxyPasswordOfAnOlderVersion() const
{
    // Older versions kept one entry for every configuration of the user. It is read once and copied to this
    // configuration's own name, never removed: another configuration, or an older version still in use, may rely
    // on it. After that read this configuration keeps to its own entry, so one whose password was cleared never
    // takes another's.
    auto job = new KeychainChunk::ReadJob(QLatin1String(sharedProxyPasswordKey));
    job->setEntryNotFoundExpected(true);
    const auto found = job->exec();
    if (!found && job->error() != QKeychain::EntryNotFound) {
        // the keychain did not answer: asked again next time
        return {};
    }
    const auto password = found ? job->textData() : QString();
    // The mark is set when there is nothing to copy or the copy has been written. A failed write
    // leaves it unset, so the shared entry is read again next time; the password found is returned
    // in either case.
    if (password.isEmpty() || writeProxyPasswordToKeychain(keychainProxyPasswordKey(), password)) {
        QSettings settings(configFile(), settingsFormat);
        settings.setValue(QLatin1String(proxyPassMovedC), true);
        settings.sync();
    }
    return password;
}

// Host, port, user and password are touched only for HTTP and SOCKS5. Other types change the type
// alone, so switching the proxy off and on again finds the earlier details.
void ConfigFile::setProxyType(
    int proxyType, const QString &host, int port, bool needsAuth, const QString &user, const QString &pass)
{
    QSettings settings(configFile(), settingsFormat);
    settings.setValue(QLatin1String(proxyTypeC), proxyType);

    if (proxyType == QNetworkProxy::HttpProxy || proxyType == QNetworkProxy::Socks5Proxy) {
        settings.setValue(QLatin1String(proxyHostC), host);
        settings.setValue(QLatin1String(proxyPortC), port);
        settings.setValue(QLatin1String(proxyNeedsAuthC), needsAuth);
        settings.setValue(QLatin1String(proxyUserC), user);

        // An empty password means that it is to be cleared, in the file and in the keychain. The
        // mark has to be set as well, otherwise proxyPassword would find no entry and take over
        // the shared password.
        if (pass.isEmpty()) {
            settings.remove(QLatin1String(proxyPassC));
            auto job = new KeychainChunk::DeleteJob(keychainProxyPasswordKey());
            job->exec();
            settings.setValue(QLatin1String(proxyPassMovedC), true);
        } else if (writeProxyPasswordToKeychain(keychainProxyPasswordKey(), pass)) {
            // proxyPassword prefers the file's entry, so an old one left there would win over the
            // password just stored in the keychain.
            settings.remove(QLatin1String(proxyPassC));
            settings.setValue(QLatin1String(proxyPassMovedC), true);
        }
    }
    settings.sync();
}

// Without any stored value both switches read as 0, the upload limit as 10 and the download limit
// as 80. A system default can supply each of the four.
int ConfigFile::useUploadLimit() const
{
    return getValue(QLatin1String(useUploadLimitC), QString(), 0).toInt();
}

int ConfigFile::useDownloadLimit() const
{
    return getValue(QLatin1String(useDownloadLimitC), QString(), 0).toInt();
}

int ConfigFile::uploadLimit() const
{
    return getValue(QLatin1String(uploadLimitC), QString(), 10).toInt();
}

int ConfigFile::downloadLimit() const
{
    return getValue(QLatin1String(downloadLimitC), QString(), 80).toInt();
}

void ConfigFile::setUseUploadLimit(int value)
{
    setValue(QLatin1String(useUploadLimitC), value);
}

void ConfigFile::setUseDownloadLimit(int value)
{
    setValue(QLatin1String(useDownloadLimitC), value);
}

void ConfigFile::setUploadLimit(int kbytes)
{
    setValue(QLatin1String(uploadLimitC), kbytes);
}

void ConfigFile::setDownloadLimit(int kbytes)
{
    setValue(QLatin1String(downloadLimitC), kbytes);
}

// Removes the keys instead of writing zeros, so the getters fall back to the system defaults or
// their built-in values afterwards.
void ConfigFile::cleanupGlobalNetworkConfiguration()
{
    QSettings settings(configFile(), settingsFormat);
    settings.remove(QLatin1String(useUploadLimitC));
    settings.remove(QLatin1String(useDownloadLimitC));
    settings.remove(QLatin1String(uploadLimitC));
    settings.remove(QLatin1String(downloadLimitC));
    settings.sync();
}

// --- Interface and logging ---

QString ConfigFile::language() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(languageC, QString()).toString();
}

void ConfigFile::setLanguage(const QString &language)
{
    setValue(languageC, language);
}

// 0 is returned both for a stored 0 and when nothing was stored.
quint32 ConfigFile::lastSelectedAccount() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(lastSelectedAccountC, 0U).toUInt();
}

void ConfigFile::setLastSelectedAccount(quint32 index)
{
    setValue(lastSelectedAccountC, index);
}

bool ConfigFile::monoIcons() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(key(monoIconsC), false).toBool();
}

void ConfigFile::setMonoIcons(bool useMonoIcons)
{
    setValue(key(monoIconsC), useMonoIcons);
}

bool ConfigFile::launchOnSystemStartup() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(key(launchOnSystemStartupC), true).toBool();
}

void ConfigFile::setLaunchOnSystemStartup(bool autostart)
{
    setValue(key(launchOnSystemStartupC), autostart);
}

bool ConfigFile::showInExplorerNavigationPane() const
{
    const auto current = QOperatingSystemVersion::current();
    // The type is tested as well because QOperatingSystemVersion orders only versions of the same
    // system. Elsewhere the default is false; a stored value wins on every platform.
    const bool defaultValue
        = current.type() == QOperatingSystemVersion::Windows && current >= QOperatingSystemVersion::Windows10;
    QSettings settings(configFile(), settingsFormat);
    return settings.value(key(showInExplorerNavigationPaneC), defaultValue).toBool();
}

void ConfigFile::setShowInExplorerNavigationPane(bool show)
{
    QSettings settings(configFile(), settingsFormat);
    settings.setValue(key(showInExplorerNavigationPaneC), show);
    // Written at once, as in the notification setters below. Setters built on setValue leave the
    // moment of writing to QSettings.
    settings.sync();
}

bool ConfigFile::optionalServerNotifications() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(key(optionalServerNotificationsC), true).toBool();
}

void ConfigFile::setOptionalServerNotifications(bool show)
{
    QSettings settings(configFile(), settingsFormat);
    settings.setValue(key(optionalServerNotificationsC), show);
    settings.sync();
}

bool ConfigFile::showCallNotifications() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(key(showCallNotificationsC), true).toBool();
}

void ConfigFile::setShowCallNotifications(bool show)
{
    QSettings settings(configFile(), settingsFormat);
    settings.setValue(key(showCallNotificationsC), show);
    settings.sync();
}

bool ConfigFile::showChatNotifications() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(key(showChatNotificationsC), true).toBool();
}

void ConfigFile::setShowChatNotifications(bool show)
{
    QSettings settings(configFile(), settingsFormat);
    settings.setValue(key(showChatNotificationsC), show);
    settings.sync();
}

bool ConfigFile::showQuotaWarningNotifications() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(key(showQuotaWarningNotificationsC), true).toBool();
}

void ConfigFile::setShowQuotaWarningNotifications(bool show)
{
    QSettings settings(configFile(), settingsFormat);
    settings.setValue(key(showQuotaWarningNotificationsC), show);
    settings.sync();
}

// The default doubles as the lower limit, so the setting can only lengthen the interval: 45000
// gives 60000, 90000 stays.
std::chrono::milliseconds ConfigFile::notificationRefreshInterval(const QString &connection) const
{
    auto interval = readMilliseconds(
        connectionGroup(connection), notificationRefreshIntervalC, defaultNotificationRefreshInterval);
    if (interval < defaultNotificationRefreshInterval) {
        qCWarning(lcConfigFile) << "Notification refresh interval smaller than one minute, setting to one minute";
        interval = defaultNotificationRefreshInterval;
    }
    return interval;
}

bool ConfigFile::showExperimentalOptions() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(showExperimentalOptionsC, false).toBool();
}

bool ConfigFile::showMainDialogAsNormalWindow() const
{
    return getValue(showMainDialogAsNormalWindowC, QString(), false).toBool();
}

bool ConfigFile::showConfigBackupWarning() const
{
    return getValue(showConfigBackupWarningC, QString(), false).toBool();
}

// The fallback lies inside the configuration folder, so a custom folder takes the logs along
// unless a log folder is stored.
QString ConfigFile::logDir() const
{
    const auto defaultLogDir = configPath() + QStringLiteral("/logs");
    QSettings settings(configFile(), settingsFormat);
    return settings.value(logDirC, defaultLogDir).toString();
}

void ConfigFile::setLogDir(const QString &dir)
{
    setValue(logDirC, dir);
}

bool ConfigFile::logDebug() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(logDebugC, false).toBool();
}

void ConfigFile::setLogDebug(bool enabled)
{
    setValue(logDebugC, enabled);
}

// In hours, so the default is one day.
int ConfigFile::logExpire() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(logExpireC, 24).toInt();
}

void ConfigFile::setLogExpire(int hours)
{
    setValue(logExpireC, hours);
}

bool ConfigFile::logFlush() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(logFlushC, false).toBool();
}

void ConfigFile::setLogFlush(bool enabled)
{
    setValue(logFlushC, enabled);
}

// Stored under logToTemporaryLogDir, the name to look for in a settings file.
bool ConfigFile::automaticLogDir() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(automaticLogDirC, false).toBool();
}

void ConfigFile::setAutomaticLogDir(bool enabled)
{
    setValue(automaticLogDirC, enabled);
}

// Each object name is a group of its own holding the key geometry, so two windows with the same
// name would overwrite each other's state. The caller works out nameMissing; the assertion stops a
// save without a usable group.
void ConfigFile::saveGeometryData(const QString &objectName, const QByteArray &geometry, bool nameMissing)
{
    ROD_ASSERT(!nameMissing);
    QSettings settings(configFile(), settingsFormat);
    settings.beginGroup(objectName);
    settings.setValue(geometryC, geometry);
    settings.sync();
}

QByteArray ConfigFile::restoreGeometryData(const QString &objectName) const
{
    return getValue(geometryC, objectName).toByteArray();
}

// Reads the same entry as restoreGeometryData, but from the user's file alone and with a check
// that the name is not null.
QByteArray ConfigFile::restoreGeometryHeaderData(const QString &objectName) const
{
    ROD_ASSERT(!objectName.isNull());
    QSettings settings(configFile(), settingsFormat);
    settings.beginGroup(objectName);
    return settings.value(geometryC).toByteArray();
}

// --- Updates ---

bool ConfigFile::updateCheckValue(const QString &key, bool defaultValue, const QString &connection) const
{
    // A top-level value overrides the one the setter writes into the connection group; policy beats both.
    auto value = getValue(key, connectionGroup(connection), defaultValue);
    // Each step hands its result on as the next fallback, so a level without the key changes
    // nothing. False in the group alone gives false; true at the top level turns that into true; a
    // policy of false makes it false again.
    value = getValue(key, QString(), value);
    value = getPolicySetting(key, value);
    return value.toBool();
}

// Writes into the connection group, the lowest of the stored levels that updateCheckValue reads
// from the user's file. A stored change therefore has no visible effect while a top-level value or
// a policy exists.
void ConfigFile::setUpdateCheckValue(const QString &key, bool value, const QString &connection)
{
    QSettings settings(configFile(), settingsFormat);
    settings.beginGroup(connectionGroup(connection));
    settings.setValue(key, value);
    settings.sync();
}

bool ConfigFile::autoUpdateCheck(const QString &connection) const
{
    return updateCheckValue(key(autoUpdateCheckC), true, connection);
}

void ConfigFile::setAutoUpdateCheck(bool autoCheck, const QString &connection)
{
    setUpdateCheckValue(key(autoUpdateCheckC), autoCheck, connection);
}

bool ConfigFile::skipUpdateCheck(const QString &connection) const
{
    return updateCheckValue(skipUpdateCheckC, false, connection);
}

void ConfigFile::setSkipUpdateCheck(bool skip, const QString &connection)
{
    setUpdateCheckValue(skipUpdateCheckC, skip, connection);
}

// A value that is too small is raised to the limit and not reset to the ten-hour default: 1000
// gives 300000. remotePollInterval treats such values the other way.
std::chrono::milliseconds ConfigFile::updateCheckInterval(const QString &connection) const
{
    auto interval = readMilliseconds(connectionGroup(connection), updateCheckIntervalC, defaultUpdateCheckInterval);
    if (interval < minimumUpdateCheckInterval) {
        qCWarning(lcConfigFile) << "Update check interval less than five minutes, resetting to 5 minutes";
        interval = minimumUpdateCheckInterval;
    }
    return interval;
}

// A drawn segment is stored at once, so the installation keeps it across restarts; the method
// writes to the file although it is const. The cast turns the -1 of a missing setting into a huge
// unsigned number, so one comparison catches negative and too large values.
int ConfigFile::updateSegment() const
{
    QSettings settings(configFile(), settingsFormat);
    auto segment = settings.value(updateSegmentC, -1).toInt();
    if (static_cast<quint32>(segment) > 99) {
        segment = Utility::rand() % 99;
        settings.setValue(updateSegmentC, segment);
    }
    return segment;
}

// The list depends on the stored subscription flag, so a channel that was accepted earlier can
// drop out when the flag changes. A branded client has a single channel.
QStringList ConfigFile::validUpdateChannels() const
{
    if (Theme::instance()->isBranded()) {
        return { UpdateChannel::defaultUpdateChannel().toString() };
    }
    return channelNames(serverHasValidSubscription() ? UpdateChannel::enterpriseUpdateChannelsList()
                                                     : UpdateChannel::defaultUpdateChannelList());
}

// Takes the first that fits: the fixed channel of a branded client, the server's channel if the
// subscription is valid and the channel is in the list, the suffix of the running version if it
// names a valid channel, and finally the general default. Each outcome is logged with its reason.
QString ConfigFile::defaultUpdateChannel() const
{
    const auto defaultChannel = UpdateChannel::defaultUpdateChannel().toString();
    if (Theme::instance()->isBranded()) {
        qCInfo(lcConfigFile) << "Default update channel is" << defaultChannel
                             << "because branded clients only support the default channel.";
        return defaultChannel;
    }

    const auto valid = validUpdateChannels();
    if (serverHasValidSubscription()) {
        if (hasDesktopEnterpriseChannel()) {
            const auto serverChannel = desktopEnterpriseChannel();
            if (valid.contains(serverChannel)) {
                qCInfo(lcConfigFile) << "Default update channel is" << serverChannel
                                     << "because it was provided by the server.";
                return serverChannel;
            }
            qCInfo(lcConfigFile) << "Ignoring invalid server-provided update channel" << serverChannel;
        } else {
            qCDebug(lcConfigFile) << "No desktop enterprise channel configured by server.";
        }
    }

    const auto suffix = Theme::instance()->versionSuffix();
    if (valid.contains(suffix)) {
        qCInfo(lcConfigFile) << "Default update channel is" << suffix << "because of the current client build.";
        return suffix;
    }

    qCInfo(lcConfigFile) << "Default update channel is" << defaultChannel;
    return defaultChannel;
}

// Starts from the user's stored choice, or the default if there is none, and corrects it against
// the valid list and the server's channel. The corrections affect only the answer: the stored
// choice stays and counts again once it is valid.
QString ConfigFile::currentUpdateChannel() const
{
    if (Theme::instance()->isBranded()) {
        return UpdateChannel::defaultUpdateChannel().toString();
    }

    const auto valid = validUpdateChannels();
    const auto defaultChannel = defaultUpdateChannel();
    auto channel = [&] {
        QSettings settings(configFile(), settingsFormat);
        return UpdateChannel::fromString(settings.value(key(updateChannelC), defaultChannel).toString());
    }();
    // Catches a choice stored under other conditions, for instance while a subscription allowed
    // more channels.
    if (!valid.contains(channel.toString())) {
        channel = UpdateChannel::fromString(defaultChannel);
    }

    if (serverHasValidSubscription()) {
        // With a subscription the server's channel has a say even when the user has chosen one.
        // The result is checked once more because desktopEnterpriseChannel has not been compared
        // with the valid list up to here.
        channel = UpdateChannel::mostStable(channel, UpdateChannel::fromString(desktopEnterpriseChannel()));
        if (!valid.contains(channel.toString())) {
            channel = UpdateChannel::fromString(defaultUpdateChannel());
        }
    }
    return channel.toString();
}

// An unknown channel is logged and dropped, and the previous choice stays. The check uses the list
// valid at this moment, so the subscription flag should be up to date before the call.
void ConfigFile::setUpdateChannel(const QString &channel)
{
    const auto valid = validUpdateChannels();
    if (!valid.contains(channel)) {
        qCWarning(lcConfigFile) << "Received invalid update channel:" << channel << "can only accept" << valid
                                << ". Ignoring.";
        return;
    }
    setValue(key(updateChannelC), channel);
}

// Falls back to the default channel, so the result does not show whether one was stored.
// defaultUpdateChannel asks hasDesktopEnterpriseChannel first for that reason.
QString ConfigFile::desktopEnterpriseChannel() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(desktopEnterpriseChannelC, UpdateChannel::defaultUpdateChannel().toString()).toString();
}

// The detour through UpdateChannel stores the text that toString gives, the same form in which the
// valid lists are compared.
void ConfigFile::setDesktopEnterpriseChannel(const QString &channel)
{
    setValue(desktopEnterpriseChannelC, UpdateChannel::fromString(channel).toString());
}

bool ConfigFile::hasDesktopEnterpriseChannel() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.contains(desktopEnterpriseChannelC);
}

bool ConfigFile::serverHasValidSubscription() const
{
    QSettings settings(configFile(), settingsFormat);
    return settings.value(serverHasValidSubscriptionC, false).toBool();
}

void ConfigFile::setServerHasValidSubscription(bool valid)
{
    setValue(serverHasValidSubscriptionC, valid);
}

// Removes the leftover files together with the settings that describe them. The path of the
// downloaded file is known only from updateAvailable, so the file has to go before that key is
// removed.
void ConfigFile::cleanUpdaterConfiguration()
{
    QSettings settings(configFile(), settingsFormat);
    settings.beginGroup(updaterGroupC);
    removeUpdaterArtifact(settings.value(updateAvailableC).toString());
    removeUpdaterArtifact(msiLogFilePath());
    settings.remove(autoUpdateAttemptedC);
    settings.remove(updateTargetVersionC);
    settings.remove(updateTargetVersionStringC);
    settings.remove(updateAvailableC);
    settings.sync();
}

QString ConfigFile::msiLogFilePath() const
{
    return configPath() + QStringLiteral("msi.log");
}

// --- Exclude lists ---

QString ConfigFile::excludeFileFromSystem()
{
    return QDir(platformSystemExcludeFileDir()).absoluteFilePath(excludeFileNameC);
}

// Prefers sync-exclude.lst and falls back to exclude.lst. If neither can be read, the result is
// the path under the first name, so callers get a place to create the list and must check for
// themselves whether the file exists. The system scope knows only the first name.
QString ConfigFile::excludeFile(Scope scope) const
{
    if (scope == SystemScope) {
        return excludeFileFromSystem();
    }
    // An empty folder stands for the current directory.
    const QDir dir(scope == LegacyScope ? discoveredLegacyConfigPath() : configPath());
    auto file = QFileInfo(dir, excludeFileNameC);
    if (!file.isReadable()) {
        file = QFileInfo(dir, legacyExcludeFileNameC);
    }
    if (!file.isReadable()) {
        file = QFileInfo(dir, excludeFileNameC);
    }
    return file.absoluteFilePath();
}

// Adds exactly one path per call, the user's list or the system list. A missing user list is first
// filled from an older client's list or, failing that, from the system list, so the user ends up
// with a copy to edit.
void ConfigFile::setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles)
{
    const ConfigFile cfg;
    const auto systemList = cfg.excludeFile(SystemScope);
    const auto userList = cfg.excludeFile(UserScope);

    if (Theme::instance()->isBranded() && QFile::exists(systemList) && QFile::copy(systemList, userList)) {
        qCInfo(lcConfigFile) << "Overwriting user list" << userList << "with system list" << systemList;
        excludedFiles.addExcludeFilePath(systemList);
        return;
    }

    if (!QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "User defined ignore list does not exist:" << userList;
        // Without an older client's folder the legacy list would be whatever lies in the working
        // directory; that must never become the user's list.
        const auto legacyList = discoveredLegacyConfigPath().isEmpty() ? QString() : cfg.excludeFile(LegacyScope);
        if (!legacyList.isEmpty() && QFile::exists(legacyList) && QFile::copy(legacyList, userList)) {
            qCInfo(lcConfigFile) << "Migrating legacy list" << legacyList << "to user list" << userList;
        } else if (QFile::copy(systemList, userList)) {
            qCInfo(lcConfigFile) << "Migrating system list" << systemList << "to user list" << userList;
        }
    }

    // Tested again because the copies above may have failed. The system list is the last resort
    // and is added without a check that it exists.
    if (QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "Adding user defined ignore list to rodid:" << userList;
        excludedFiles.addExcludeFilePath(userList);
    } else {
        qCInfo(lcConfigFile) << "Adding system ignore list to rodid:" << systemList;
        excludedFiles.addExcludeFilePath(systemList);
    }
}

} // namespace Quarn
