#include "cfapiwrapper.h"

#include "registry.h"
#include "syncfileitem.h"
#include "theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcCfApiWrapper, "brelmont.sync.vfs.cfapi.wrapper", QtInfoMsg)

namespace Quarn::CfApiWrapper {

namespace {

enum class CfApiUpdateMetadataType {
    MarkInSyncOnly = 0,
    WithMetadata = 1,
};

QString invalidModtimeText(const QString &path, qint64 modtime)
{
    return QStringLiteral("Could not update metadata due to invalid modification time for %1: %2")
        .arg(path)
        .arg(modtime);
}

// The user id stands where the platform elsewhere puts the user's security identifier.
QString currentUserSid()
{
    return QString::number(::geteuid());
}

QString syncRootPrefix(const QString &providerName, const QString &accountDisplayName)
{
    return QStringLiteral("%1!%2!%3!").arg(providerName, currentUserSid(), accountDisplayName);
}

// The file manager's keys of every sync root, below HKEY_LOCAL_MACHINE; here they are data only.
const auto syncRootManagerKey
    = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SyncRootManager");
const auto userSyncRootsKey = QStringLiteral("\\UserSyncRoots\\");
const auto customStateHandlerClsid = QStringLiteral("{1E62D59A-6EA4-476C-B707-4A32E88ED822}");
const auto thumbnailProviderClsid = QStringLiteral("{6FF9B5B6-389F-444A-9FDD-A286C36EA079}");

// Writes the values that tie the sync root to the file manager's extensions. All or none: at the first value
// that cannot be written, the root's key goes again.
bool createSyncRootRegistryKeys(const QString &providerName, const QString &folderAlias,
    const QString &navigationPaneClsid, const QString &displayName, const QString &accountDisplayName,
    const QString &syncRootPath)
{
    using namespace Utility;
    const QString sid = currentUserSid();
    if (sid.isEmpty()) {
        qCWarning(lcCfApiWrapper)
            << "Failed to set Registry keys for shell integration, as windowsSid is empty. Progress bar will not work.";
        return false;
    }
    const QString identifier = QStringLiteral("%1!%2!%3!%4").arg(providerName, sid, accountDisplayName, folderAlias);
    const QString key = syncRootManagerKey + QLatin1Char('\\') + identifier;
    qCDebug(lcCfApiWrapper) << "syncRootPath" << syncRootPath << " will use DisplayNameResource" << displayName;

    struct Value
    {
        QString key;
        QString name;
        DWORD type;
        QVariant data;
    };
    const Value values[] = {
        { key, QStringLiteral("Flags"), REG_DWORD, Theme::instance()->enforceVirtualFilesSyncFolder() ? 2 : 34 },
        { key, QStringLiteral("DisplayNameResource"), REG_EXPAND_SZ, displayName },
        { key, QStringLiteral("IconResource"), REG_EXPAND_SZ,
            QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + QStringLiteral(",0") },
        { key + userSyncRootsKey, sid, REG_SZ, syncRootPath },
        { key, QStringLiteral("CustomStateHandler"), REG_SZ, customStateHandlerClsid },
        { key, QStringLiteral("ThumbnailProvider"), REG_SZ, thumbnailProviderClsid },
        { key, QStringLiteral("NamespaceCLSID"), REG_SZ, navigationPaneClsid },
    };
    for (const auto &value : values) {
        if (!registrySetKeyValue(HKEY_LOCAL_MACHINE, value.key, value.name, value.type, value.data)) {
            qCWarning(lcCfApiWrapper)
                << "Failed to set Registry keys for shell integration. Progress bar will not work.";
            registryDeleteKeyTree(HKEY_LOCAL_MACHINE, key);
            return false;
        }
        qCDebug(lcCfApiWrapper) << "Registering keys - subKey:" << value.key << " - valueName:" << value.name
                                << " - type:" << value.type << " - value:" << value.data.toString();
    }
    qCInfo(lcCfApiWrapper) << "Successfully set Registry keys for shell integration at:" << key
                           << ". Progress bar will work.";
    return true;
}

// Removes the keys of the sync roots of this provider, user and account whose folder is syncRootPath.
bool deleteSyncRootRegistryKey(
    const QString &syncRootPath, const QString &providerName, const QString &accountDisplayName)
{
    using namespace Utility;
    if (!registryKeyExists(HKEY_LOCAL_MACHINE, syncRootManagerKey)) {
        return true;
    }
    const QString sid = currentUserSid();
    if (sid.isEmpty()) {
        qCWarning(lcCfApiWrapper) << "Failed to delete Registry key for shell integration on path" << syncRootPath
                                  << ". Because windowsSid is empty.";
        return false;
    }
    // Without the closing "!" the prefix also fits accounts whose names begin with this one; the path tells.
    const QString prefix = QStringLiteral("%1!%2!%3").arg(providerName, sid, accountDisplayName);
    bool result = true;
    registryWalkSubKeys(HKEY_LOCAL_MACHINE, syncRootManagerKey, [&](HKEY, const QString &subKey) {
        if (!subKey.startsWith(prefix)) {
            return;
        }
        const QString rootKey = syncRootManagerKey + QLatin1Char('\\') + subKey;
        const auto stored = registryGetKeyValue(HKEY_LOCAL_MACHINE, rootKey + userSyncRootsKey, sid);
        if (stored.toString() == syncRootPath) {
            result = registryDeleteKeyTree(HKEY_LOCAL_MACHINE, rootKey);
        }
    });
    return result;
}

CloudFiles::FsMetadata metadataFor(qint64 modtime, qint64 size, bool isDirectory)
{
    CloudFiles::FsMetadata metadata;
    metadata.creationTime = metadata.lastAccessTime = metadata.lastWriteTime = metadata.changeTime = modtime;
    metadata.fileAttributes = isDirectory ? CloudFiles::AttributeDirectory : CloudFiles::AttributeNormal;
    metadata.fileSize = isDirectory ? 0 : size;
    return metadata;
}

// A new placeholder below an online-only folder is online-only; every other one inherits.
Result<Vfs::ConvertToPlaceholderResult, QString> setDefaultPinState(const QString &path)
{
    const auto parent = findPlaceholderInfo(QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
    const PinState state
        = parent && parent->pinState == CloudFiles::PinState::Unpinned ? PinState::OnlineOnly : PinState::Inherited;
    return setPinState(path, state, NoRecurse);
}

Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderState(
    const QString &path, const SyncFileItem &item, const QString &replacesPath, CfApiUpdateMetadataType type)
{
    if (type == CfApiUpdateMetadataType::WithMetadata && item._modtime < 1)
        return invalidModtimeText(path, item._modtime);

    const auto info = findPlaceholderInfo(replacesPath.isEmpty() ? path : replacesPath);
    if (!info)
        return QStringLiteral("Can't update non existing placeholder info");
    const auto previousPinState = pinStateFromCloudFiles(info->pinState);

    const auto metadata = metadataFor(item._modtime, item._size, false);
    qCInfo(lcCfApiWrapper) << "updatePlaceholderState" << path << item._modtime;

    quint32 flags = CloudFiles::UpdateMarkInSync;
    const bool isDirectory
        = item._type == ROdidEnums::ItemTypeDirectory || item._type == ROdidEnums::ItemTypeVirtualDirectory;
    if (isDirectory && !item.isEncrypted())
        flags |= CloudFiles::UpdateEnableOnDemandPopulation;

    const auto updated = CloudFiles::updatePlaceholder(
        path, type == CfApiUpdateMetadataType::WithMetadata ? &metadata : nullptr, item._fileId, {}, flags);
    // A placeholder that could not be updated is not in sync: the caller must hear of it.
    if (!updated) {
        const QString text
            = createErrorMessageForPlaceholderUpdateAndCreate(path, QStringLiteral("Couldn't update placeholder info"));
        qCWarning(lcCfApiWrapper) << text << path << ":" << updated.error().message;
        return text;
    }

    if (!setPinState(path, previousPinState, NoRecurse))
        return QStringLiteral("Couldn't restore pin state");
    return Vfs::ConvertToPlaceholderResult::Ok;
}

} // namespace

Optional<PinState> PlaceHolderInfo::pinState() const
{
    if (!_valid)
        return {};
    return pinStateFromCloudFiles(_info.pinState);
}

CloudFiles::PinState cloudFilesPinState(PinState state)
{
    switch (state) {
    case PinState::Inherited:
        return CloudFiles::PinState::Inherit;
    case PinState::AlwaysLocal:
        return CloudFiles::PinState::Pinned;
    case PinState::OnlineOnly:
        return CloudFiles::PinState::Unpinned;
    case PinState::Unspecified:
        return CloudFiles::PinState::Unspecified;
    case PinState::Excluded:
        break;
    }
    return CloudFiles::PinState::Excluded;
}

PinState pinStateFromCloudFiles(CloudFiles::PinState state)
{
    switch (state) {
    case CloudFiles::PinState::Inherit:
        return PinState::Inherited;
    case CloudFiles::PinState::Pinned:
        return PinState::AlwaysLocal;
    case CloudFiles::PinState::Unpinned:
        return PinState::OnlineOnly;
    case CloudFiles::PinState::Unspecified:
        return PinState::Unspecified;
    case CloudFiles::PinState::Excluded:
        return PinState::Excluded;
    }
    return PinState::Inherited;
}

// --- sync roots

Result<void, QString> registerSyncRoot(const QString &path, const QString &providerName, const QString &providerVersion,
    const QString &folderAlias, const QString &navigationPaneClsid, const QString &displayName,
    const QString &accountDisplayName)
{
    if (!createSyncRootRegistryKeys(
            providerName, folderAlias, navigationPaneClsid, displayName, accountDisplayName, path)) {
        qCWarning(lcCfApiWrapper) << "Failed to create the registry key for path:" << path;
    }
    const CloudFiles::SyncRootRegistration registration { providerName, providerVersion,
        syncRootPrefix(providerName, accountDisplayName) + folderAlias, {} };
    const auto registered = CloudFiles::registerSyncRoot(path, registration, CloudFiles::RegisterUpdate);
    if (!registered)
        return registered.error().message;
    return {};
}

Result<void, QString> unregisterSyncRoot(
    const QString &path, const QString &providerName, const QString &accountDisplayName)
{
    if (!deleteSyncRootRegistryKey(path, providerName, accountDisplayName)) {
        qCWarning(lcCfApiWrapper) << "Failed to delete the registry key for path:" << path;
    }
    const auto unregistered = CloudFiles::unregisterSyncRoot(path);
    if (!unregistered)
        return unregistered.error().message;
    return {};
}

bool isAnySyncRoot(const QString &providerName, const QString &accountDisplayName)
{
    using namespace Utility;
    const QString sid = currentUserSid();
    if (sid.isEmpty()) {
        qCWarning(lcCfApiWrapper) << "Could not retrieve Windows Sid.";
        return false;
    }
    // The prefix ends in "!": an account whose name merely begins with this one does not count.
    const QString prefix = syncRootPrefix(providerName, accountDisplayName);
    if (!registryKeyExists(HKEY_LOCAL_MACHINE, syncRootManagerKey)) {
        return false;
    }
    bool found = false;
    registryWalkSubKeys(HKEY_LOCAL_MACHINE, syncRootManagerKey,
        [&](HKEY, const QString &subKey) { found = found || subKey.startsWith(prefix); });
    return found;
}

Result<ConnectionKey, QString> connectSyncRoot(
    const QString &path, const CloudFiles::CallbackRegistration *callbackTable, void *context)
{
    const auto key = CloudFiles::connectSyncRoot(path, callbackTable, context,
        CloudFiles::ConnectRequireProcessInfo | CloudFiles::ConnectRequireFullFilePath
            | CloudFiles::ConnectBlockSelfImplicitHydration);
    if (!key)
        return key.error().message;
    return *key;
}

Result<void, QString> disconnectSyncRoot(ConnectionKey key)
{
    const auto disconnected = CloudFiles::disconnectSyncRoot(key);
    if (!disconnected) {
        qCWarning(lcCfApiWrapper) << "Disconnecting sync root failed" << disconnected.error().message;
        return disconnected.error().message;
    }
    return {};
}

// --- placeholders

Result<void, QString> createPlaceholderInfo(const QString &path, qint64 modtime, qint64 size, const QByteArray &fileId)
{
    if (modtime <= 0)
        return invalidModtimeText(path, modtime);
    const QFileInfo info(path);
    const bool isDirectory = info.isDir();
    CloudFiles::PlaceholderCreateRecord record;
    record.relativeFileName = info.fileName();
    record.fsMetadata = metadataFor(modtime, size, isDirectory);
    record.fileIdentity = fileId;
    record.flags
        = CloudFiles::CreateMarkInSync | (isDirectory ? quint32(CloudFiles::CreateDisableOnDemandPopulation) : 0u);
    QList<CloudFiles::PlaceholderCreateRecord> records { record };

    qCDebug(lcCfApiWrapper) << "CfCreatePlaceholders" << path << modtime;
    const auto created = CloudFiles::createPlaceholders(QDir::toNativeSeparators(info.absolutePath()), records);
    if (!created) {
        qCWarning(lcCfApiWrapper) << "Couldn't create placeholder info for" << path << ":" << created.error().message;
        return QStringLiteral("Couldn't create placeholder info");
    }
    if (!setDefaultPinState(path))
        return QStringLiteral("Couldn't set the default inherit pin state");
    return {};
}

Result<void, QString> createPlaceholdersInfo(const QString &localBasePath, const QList<PlaceholdersInfo> &entries)
{
    QList<CloudFiles::PlaceholderCreateRecord> records;
    QList<const PlaceholdersInfo *> kept;
    for (const auto &entry : entries) {
        if (entry.modtime <= 0) {
            qCWarning(lcCfApiWrapper) << "Skip invalid modtime file: " << entry.name << "modtime:" << entry.modtime;
            continue;
        }
        const bool isDirectory = entry.fileInfo.isDir();
        CloudFiles::PlaceholderCreateRecord record;
        record.relativeFileName = entry.name;
        record.fsMetadata = metadataFor(entry.modtime, entry.size, isDirectory);
        record.fileIdentity = entry.fileId;
        record.flags
            = CloudFiles::CreateMarkInSync | (isDirectory ? quint32(CloudFiles::CreateDisableOnDemandPopulation) : 0u);
        records.append(record);
        kept.append(&entry);
    }
    if (records.isEmpty())
        return {};

    quint32 processed = 0;
    const auto created = CloudFiles::createPlaceholders(localBasePath, records, &processed);
    if (!created) {
        qCWarning(lcCfApiWrapper) << "Couldn't create placeholders info"
                                  << ":" << created.error().message << "number of placeholders created:" << processed;
        for (const auto &record : std::as_const(records)) {
            if (record.result != CloudFiles::Status::Success)
                qCWarning(lcCfApiWrapper) << record.relativeFileName << "was not created";
        }
        return QStringLiteral("Couldn't create placeholder info");
    }
    for (const auto *entry : std::as_const(kept)) {
        const QString path = localBasePath + QDir::separator() + entry->name;
        if (!setDefaultPinState(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())))
            return QStringLiteral("Couldn't set the default inherit pin state");
    }
    return {};
}

Result<Vfs::ConvertToPlaceholderResult, QString> convertToPlaceholder(
    const QString &path, const SyncFileItem &item, const QString &replacesPath)
{
    quint32 flags = CloudFiles::ConvertMarkInSync;
    if (item._type == ROdidEnums::ItemTypeDirectory)
        flags |= CloudFiles::ConvertAlwaysFull;
    else if (item._type == ROdidEnums::ItemTypeVirtualDirectory)
        flags |= CloudFiles::ConvertEnableOnDemandPopulation;

    const auto converted = CloudFiles::convertToPlaceholder(path, item._fileId, flags);
    if (!converted) {
        const QString text
            = createErrorMessageForPlaceholderUpdateAndCreate(path, QStringLiteral("Couldn't convert to placeholder"));
        qCWarning(lcCfApiWrapper) << text << path << ":" << converted.error().message;
        return text;
    }

    // A file that replaces another keeps the other's pin state.
    const auto replaced = replacesPath.isEmpty() ? PlaceHolderInfo() : findPlaceholderInfo(replacesPath);
    return setPinState(path, replaced ? *replaced.pinState() : PinState::Inherited, NoRecurse);
}

Result<Vfs::ConvertToPlaceholderResult, QString> dehydratePlaceholder(
    const QString &path, qint64 modtime, qint64 size, const QByteArray &fileId)
{
    if (modtime <= 0)
        return invalidModtimeText(path, modtime);

    if (!findPlaceholderInfo(path)) {
        const auto converted = CloudFiles::convertToPlaceholder(
            path, fileId, CloudFiles::ConvertMarkInSync | CloudFiles::ConvertDehydrate);
        if (!converted) {
            const QString text = createErrorMessageForPlaceholderUpdateAndCreate(
                path, QStringLiteral("Couldn't convert to placeholder"));
            qCWarning(lcCfApiWrapper) << text << path << ":" << converted.error().message;
            return text;
        }
        return Vfs::ConvertToPlaceholderResult::Ok;
    }

    setPinState(path, PinState::OnlineOnly, NoRecurse);
    const auto updated = CloudFiles::updatePlaceholder(path, nullptr, fileId,
        { CloudFiles::DehydrateRange { 0, size } }, CloudFiles::UpdateMarkInSync | CloudFiles::UpdateDehydrate);
    if (!updated) {
        const QString text
            = createErrorMessageForPlaceholderUpdateAndCreate(path, QStringLiteral("Couldn't update placeholder info"));
        qCWarning(lcCfApiWrapper) << text << path << ":" << updated.error().message;
        return text;
    }
    return Vfs::ConvertToPlaceholderResult::Ok;
}

Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderInfo(
    const QString &path, const SyncFileItem &item, const QString &replacesPath)
{
    return updatePlaceholderState(path, item, replacesPath, CfApiUpdateMetadataType::WithMetadata);
}

Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(
    const QString &path, const SyncFileItem &item, const QString &replacesPath)
{
    return updatePlaceholderState(path, item, replacesPath, CfApiUpdateMetadataType::MarkInSyncOnly);
}

Result<Vfs::ConvertToPlaceholderResult, QString> setPinState(
    const QString &path, PinState state, SetPinRecurseMode mode)
{
    const quint32 flags = mode == NoRecurse ? CloudFiles::SetPinNone
        : mode == Recurse                   ? CloudFiles::SetPinRecurse
                                            : CloudFiles::SetPinRecurseOnly;
    const auto set = CloudFiles::setPinState(path, cloudFilesPinState(state), flags);
    if (!set) {
        qCWarning(lcCfApiWrapper) << "Couldn't set pin state" << state << "for" << path << "with recurse mode"
                                  << int(mode) << ":" << set.error().message;
        return QStringLiteral("Couldn't set pin state");
    }
    return Vfs::ConvertToPlaceholderResult::Ok;
}

PlaceHolderInfo findPlaceholderInfo(const QString &path)
{
    const auto info = CloudFiles::placeholderInfo(path);
    if (info)
        return PlaceHolderInfo(*info);
    const auto code = info.error().code;
    if (code != CloudFiles::ErrorCode::NotACloudFile && code != CloudFiles::ErrorCode::NotFound)
        qCWarning(lcCfApiWrapper) << "Failed to retrieve placeholder info:" << info.error().message;
    return {};
}

FileHandle handleForPath(const QString &path)
{
    if (path.isEmpty()) {
        qCWarning(lcCfApiWrapper) << "empty path";
        return {};
    }
    if (!QFileInfo::exists(path)) {
        qCWarning(lcCfApiWrapper) << "does not exist" << path;
        return {};
    }
    auto handle = CloudFiles::openWithExclusiveHandle(path);
    if (!handle) {
        qCWarning(lcCfApiWrapper) << "Could not open handle for " << path << " result: " << handle.error().message;
        qCWarning(lcCfApiWrapper) << "no handle was created";
        return {};
    }
    return *std::move(handle);
}

bool isSparseFile(const QString &path)
{
    return CloudFiles::isDehydrated(path);
}

bool isPlaceHolderInSync(const QString &path)
{
    const auto info = findPlaceholderInfo(path);
    return !info || info->inSyncState == CloudFiles::InSyncState::InSync;
}

// --- answers to the callbacks

void cfApiSendTransferInfo(ConnectionKey connectionKey, CloudFiles::TransferKey transferKey, CloudFiles::Status status,
    const void *buffer, qint64 offset, qint64 currentBlockLength, qint64 totalLength)
{
    const auto sent = CloudFiles::transferData(
        connectionKey, transferKey, status, static_cast<const char *>(buffer), offset, currentBlockLength);
    if (!sent)
        qCCritical(lcCfApiWrapper) << "Couldn't send transfer info" << QString::number(transferKey, 16) << ":"
                                   << sent.error().message;
    if (offset + currentBlockLength != totalLength) {
        const auto reported = CloudFiles::reportProgress(connectionKey, transferKey, totalLength, offset);
        if (!reported)
            qCCritical(lcCfApiWrapper) << "Couldn't report provider progress" << QString::number(transferKey, 16) << ":"
                                       << reported.error().message;
    }
}

void cfApiSendPlaceholdersTransferInfo(ConnectionKey connectionKey, CloudFiles::TransferKey transferKey,
    CloudFiles::Status status, QList<PlaceholderCreateInfo> &entries, qint64 entryCount, qint64 totalCount)
{
    Q_UNUSED(entryCount);
    QList<CloudFiles::PlaceholderCreateRecord> records;
    for (const auto &entry : std::as_const(entries)) {
        const auto &remote = entry.remoteInfo;
        qCInfo(lcCfApiWrapper) << entry.name << "fileId:" << remote.fileId << "fileSize:" << remote.size
                               << "fileMtime:" << remote.modtime
                               << "fileResourceType:" << (remote.isDirectory ? "folder" : "file");
        CloudFiles::PlaceholderCreateRecord record;
        record.relativeFileName = entry.name;
        record.fsMetadata = metadataFor(remote.modtime, remote.size, remote.isDirectory);
        record.fileIdentity = remote.fileId;
        record.flags = CloudFiles::CreateMarkInSync;
        records.append(record);
    }
    quint32 processed = 0;
    const auto sent = CloudFiles::transferPlaceholders(connectionKey, transferKey, status, records,
        CloudFiles::TransferPlaceholdersDisableOnDemandPopulation, std::max<qint64>(totalCount, records.size()),
        &processed);
    if (!sent && processed == 0) {
        qCCritical(lcCfApiWrapper) << "Couldn't send transfer info, consider placeholders to be invalid"
                                   << " transferKey=" << QString::number(transferKey, 16)
                                   << " errorMessage=" << sent.error().message;
        for (auto &entry : entries)
            entry.transferResult = PlaceholderCreateInfo::CreationFailed;
        return;
    }
    for (int i = 0; i < entries.size(); ++i) {
        entries[i].transferResult = records[i].result == CloudFiles::Status::Success
            ? PlaceholderCreateInfo::Created
            : PlaceholderCreateInfo::CreationFailed;
    }
    qCInfo(lcCfApiWrapper) << "number of processes entries:" << processed;
}

QString createErrorMessageForPlaceholderUpdateAndCreate(const QString &path, const QString &error)
{
    const QString slashed = QDir::fromNativeSeparators(path);
    if (!slashed.contains(QStringLiteral("/#")))
        return error;
    const auto parts = slashed.split(QLatin1Char('/'));
    for (const auto &part : parts) {
        if (part.startsWith(QLatin1Char('#'))) {
            qCInfo(lcCfApiWrapper) << "Failed to create/update a placeholder for path" << slashed
                                   << "that has a leading '#'.";
            break;
        }
    }
    return error + QStringLiteral(": ")
        + QObject::tr("Paths beginning with '#' character are not supported in VFS mode.");
}

} // namespace Quarn::CfApiWrapper
