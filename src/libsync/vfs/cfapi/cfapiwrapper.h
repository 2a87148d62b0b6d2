#pragma once

// The placeholder operations of the cloud-files backend: sync-root registration and the calls on single
// files and folders, expressed in the client's own types and carried out by the cloud-files platform layer.

#include "cloudfilesplatform.h"
#include "pinstate.h"
#include "placeholdercreateinfo.h"
#include "result.h"
#include "vfs.h"

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QString>

namespace Quarn {
class SyncFileItem;

namespace CfApiWrapper {

using FileHandle = Utility::Handle;
using ConnectionKey = CloudFiles::ConnectionKey;

// A snapshot of one placeholder's state, or nothing when the path is no placeholder.
class PlaceHolderInfo
{
public:
    PlaceHolderInfo() = default;
    explicit PlaceHolderInfo(const CloudFiles::PlaceholderInfo &info)
        : _info(info)
        , _valid(true)
    {
    }

    explicit operator bool() const { return _valid; }
    const CloudFiles::PlaceholderInfo *operator->() const { return &_info; }
    const CloudFiles::PlaceholderInfo *get() const { return _valid ? &_info : nullptr; }
    Optional<PinState> pinState() const;

private:
    CloudFiles::PlaceholderInfo _info;
    bool _valid = false;
};

enum SetPinRecurseMode {
    NoRecurse = 0,
    Recurse = 1,
    RecurseOnly = 2,
};

// One entry of a batch for createPlaceholdersInfo.
struct PlaceholdersInfo
{
    QFileInfo fileInfo; // of the entry's local path; only whether it is a folder is used
    QString name; // relative to the batch's folder
    QByteArray fileId;
    qint64 modtime = 0;
    qint64 size = 0;
};

CloudFiles::PinState cloudFilesPinState(PinState state);
PinState pinStateFromCloudFiles(CloudFiles::PinState state);

// --- sync roots
// The root is known by "<provider>!<user id>!<account>!<alias>". Registering also writes the file manager's values
// of the root (display name, icon, extension classes, the folder of each user) to the registry, below
// HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\SyncRootManager\" and that name;
// unregistering removes them and isAnySyncRoot reads them. A registry failure never fails a registration.
Result<void, QString> registerSyncRoot(const QString &path, const QString &providerName, const QString &providerVersion,
    const QString &folderAlias, const QString &navigationPaneClsid, const QString &displayName,
    const QString &accountDisplayName);
Result<void, QString> unregisterSyncRoot(
    const QString &path, const QString &providerName, const QString &accountDisplayName);
bool isAnySyncRoot(const QString &providerName, const QString &accountDisplayName);
Result<ConnectionKey, QString> connectSyncRoot(
    const QString &path, const CloudFiles::CallbackRegistration *callbackTable, void *context);
Result<void, QString> disconnectSyncRoot(ConnectionKey key);

// --- placeholders
Result<void, QString> createPlaceholderInfo(const QString &path, qint64 modtime, qint64 size, const QByteArray &fileId);
Result<void, QString> createPlaceholdersInfo(const QString &localBasePath, const QList<PlaceholdersInfo> &entries);
Result<Vfs::ConvertToPlaceholderResult, QString> convertToPlaceholder(
    const QString &path, const SyncFileItem &item, const QString &replacesPath);
Result<Vfs::ConvertToPlaceholderResult, QString> dehydratePlaceholder(
    const QString &path, qint64 modtime, qint64 size, const QByteArray &fileId);
Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderInfo(
    const QString &path, const SyncFileItem &item, const QString &replacesPath = {});
Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(
    const QString &path, const SyncFileItem &item, const QString &replacesPath = {});
Result<Vfs::ConvertToPlaceholderResult, QString> setPinState(
    const QString &path, PinState state, SetPinRecurseMode mode);
PlaceHolderInfo findPlaceholderInfo(const QString &path);
FileHandle handleForPath(const QString &path);
// True for a dehydrated placeholder; a path whose state cannot be read is not one.
bool isSparseFile(const QString &path);
bool isPlaceHolderInSync(const QString &path);

// --- answers to the callbacks
void cfApiSendTransferInfo(ConnectionKey connectionKey, CloudFiles::TransferKey transferKey, CloudFiles::Status status,
    const void *buffer, qint64 offset, qint64 currentBlockLength, qint64 totalLength);
void cfApiSendPlaceholdersTransferInfo(ConnectionKey connectionKey, CloudFiles::TransferKey transferKey,
    CloudFiles::Status status, QList<PlaceholderCreateInfo> &entries, qint64 entryCount, qint64 totalCount);

QString createErrorMessageForPlaceholderUpdateAndCreate(const QString &path, const QString &error);

} // namespace CfApiWrapper
} // namespace Quarn
