#pragma once

// The cloud-files platform layer: sync roots whose files may exist as placeholders whose contents the
// client supplies on demand.
//
// The placeholder state lives in user extended attributes of each file and folder, a dehydrated file
// is a sparse file of its full size, and while a sync root is connected a user-space file system is
// mounted over it that passes every operation through to the real folder underneath, except that a
// read of a dehydrated file or the listing of a folder not yet populated raises a callback to the
// client and waits for its answer. The client's own process is never intercepted.
//
// Dehydrated files are locked on disk (mode 000, their real mode kept in the placeholder state): the
// mount presents the kept mode while it intercepts reads, and without it (disconnected, or after a crash
// or restart) no program reads the holes as contents and saves them back. Hydration unlocks the file, and a
// file that was unpinned (online only) is unpinned no more: what a program fetched stays until it is freed.

#include "handle.h"
#include "result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

namespace Quarn::CloudFiles {

// Completion status of an answer to a callback.
enum class Status : quint32 {
    Success = 0,
    Unsuccessful = 0xC0000001,
};

enum class ErrorCode {
    InvalidArgument,
    NotFound,
    NotACloudFile, // the path is no placeholder
    NoExtendedAttributes, // the file system cannot keep the placeholder state
    NotRegistered,
    AlreadyRegistered,
    NestedSyncRoot,
    AlreadyConnected,
    NotConnected,
    Busy, // another handle holds the file exclusively, or a root is in use
    Unaligned, // a data block that is not a whole multiple of the block size and does not end the file
    MountFailed,
    IoError,
};

struct Error
{
    ErrorCode code = ErrorCode::IoError;
    QString message;
};

// Blocks of file data handed over during a hydration are whole multiples of this size, except the
// block that ends the file.
constexpr qint64 TransferBlockSize = 4096;
// The largest file identity a placeholder can hold.
constexpr qint64 MaxFileIdentityLength = 4096;

// Pin states as kept on the placeholders.
enum class PinState : quint32 {
    Unspecified = 0,
    Pinned = 1,
    Unpinned = 2,
    Excluded = 3,
    Inherit = 4,
};

enum class InSyncState : quint32 {
    NotInSync = 0,
    InSync = 1,
};

// Attribute bits of a file or folder as the layer reports them.
enum FileAttribute : quint32 {
    AttributeDirectory = 0x10,
    AttributeNormal = 0x80,
    AttributeSparseFile = 0x200, // a dehydrated file
    AttributeReparsePoint = 0x400, // any placeholder
    AttributeOffline = 0x1000, // a dehydrated file
    AttributeRecallOnOpen = 0x40000, // a folder not yet populated
    AttributePinned = 0x80000,
    AttributeUnpinned = 0x100000,
    AttributeRecallOnDataAccess = 0x400000, // a dehydrated file
};

// The kinds of callbacks a connection may raise.
enum class CallbackType : quint32 {
    FetchData = 0,
    ValidateData = 1,
    CancelFetchData = 2,
    FetchPlaceholders = 3,
    CancelFetchPlaceholders = 4,
    NotifyFileOpenCompletion = 5,
    NotifyFileCloseCompletion = 6,
    None = 0xFFFFFFFF,
};

enum RegisterFlag : quint32 {
    RegisterNone = 0,
    RegisterUpdate = 0x1, // registering a registered root updates it instead of failing
};

enum ConnectFlag : quint32 {
    ConnectNone = 0,
    ConnectRequireProcessInfo = 0x2,
    ConnectRequireFullFilePath = 0x4,
    ConnectBlockSelfImplicitHydration = 0x8, // the client's own reads of dehydrated data fail
};

enum CreateFlag : quint32 {
    CreateNone = 0,
    CreateDisableOnDemandPopulation = 0x1, // a folder that counts as populated from the start
    CreateMarkInSync = 0x2,
};

enum ConvertFlag : quint32 {
    ConvertNone = 0,
    ConvertMarkInSync = 0x1,
    ConvertDehydrate = 0x2,
    ConvertEnableOnDemandPopulation = 0x4,
    ConvertAlwaysFull = 0x8,
};

enum UpdateFlag : quint32 {
    UpdateNone = 0,
    UpdateVerifyInSync = 0x1,
    UpdateMarkInSync = 0x2,
    UpdateDehydrate = 0x4,
    UpdateEnableOnDemandPopulation = 0x8,
    UpdateDisableOnDemandPopulation = 0x10,
    UpdateClearInSync = 0x40,
};

enum SetPinFlag : quint32 {
    SetPinNone = 0,
    SetPinRecurse = 0x1, // the path and everything below it
    SetPinRecurseOnly = 0x2, // everything below the path, not the path itself
};

enum TransferPlaceholdersFlag : quint32 {
    TransferPlaceholdersNone = 0,
    TransferPlaceholdersDisableOnDemandPopulation = 0x2, // the folder is populated after the transfer
};

// File-system metadata of a placeholder; times are seconds since 1970.
struct FsMetadata
{
    qint64 creationTime = 0;
    qint64 lastAccessTime = 0;
    qint64 lastWriteTime = 0;
    qint64 changeTime = 0;
    quint32 fileAttributes = 0; // AttributeDirectory for a folder
    qint64 fileSize = 0;
};

// One placeholder to create; `result` is written by the creating call.
struct PlaceholderCreateRecord
{
    QString relativeFileName;
    FsMetadata fsMetadata;
    QByteArray fileIdentity;
    quint32 flags = CreateNone;
    Status result = Status::Success;
};

struct PlaceholderInfo
{
    PinState pinState = PinState::Unspecified;
    InSyncState inSyncState = InSyncState::NotInSync;
    qint64 fileId = 0; // the inode
    qint64 syncRootFileId = 0; // the inode of the sync root, 0 outside one
    QByteArray fileIdentity;
    bool isDirectory = false;
    bool hydrated = false; // files: the contents are local
    bool populated = false; // folders: the entries are local
    qint64 size = 0;
};

struct SyncRootRegistration
{
    QString providerName;
    QString providerVersion;
    QString syncRootId; // the caller's name for the root, for finding its roots again
    QByteArray identity;
};

struct SyncRootInfo
{
    QString path;
    QString providerName;
    QString providerVersion;
    QString syncRootId;
    QByteArray identity;
};

using ConnectionKey = qint64;
using TransferKey = qint64;

struct CallbackInfo
{
    ConnectionKey connectionKey = 0;
    void *callbackContext = nullptr;
    QString volumeName; // always empty here: paths are whole
    QString normalizedPath; // the absolute local path of the file or folder
    QString syncRootPath;
    qint64 fileSize = 0;
    TransferKey transferKey = 0;
    QByteArray fileIdentity;
    bool hasProcessInfo = false;
    qint64 processId = 0;
    QString applicationId; // the requesting program's executable
};

struct CallbackParameters
{
    struct
    {
        qint64 requiredFileOffset = 0;
        qint64 requiredLength = 0;
    } fetchData;
    struct
    {
        QString pattern;
    } fetchPlaceholders;
};

// Callbacks run on threads of their own, several at a time, and may block until they have answered.
using CallbackFunction = void (*)(const CallbackInfo &info, const CallbackParameters &parameters);

struct CallbackRegistration
{
    CallbackType type = CallbackType::None;
    CallbackFunction callback = nullptr;
};

struct ConnectOptions
{
    // How long an intercepted read or listing waits for the client's answer before it fails.
    int fetchTimeoutMs = 60000;
};

struct DehydrateRange
{
    qint64 offset = 0;
    qint64 length = 0;
};

// --- sync roots
// The root becomes a placeholder folder of its own, its entries all local, so that it carries a pin state like
// the folders below it (unspecified at first; registering again keeps it). Unregistering takes that state away and
// leaves a plain folder: files that hold their contents become ordinary files with their own modes, placeholders
// that hold none are removed (the server keeps them), and so are folders that held only those or were never listed.
// A root still connected is not unregistered.
Result<void, Error> registerSyncRoot(const QString &path, const SyncRootRegistration &registration, quint32 flags);
Result<void, Error> unregisterSyncRoot(const QString &path);
QList<SyncRootInfo> registeredSyncRoots();
// The registered root that holds path (the root itself included), if any.
Optional<SyncRootInfo> syncRootOf(const QString &path);

// A mount of ours at exactly path whose process ended (the path answers "Transport endpoint is not connected") is
// taken away; true when one was. A dead mount of another file system, or one over a folder above path, stays: the
// error (MountFailed) says how to free it. The mount table is judged at the folder as it resolves, and the mount
// is taken away through the folder above it as it was opened then, never through a link: a path changed meanwhile
// costs no other mount. beforeDetach is called with the mount point right before (tests change the tree there).
Result<bool, Error> clearDeadMount(
    const QString &path, const std::function<void(const QString &mountPoint)> &beforeDetach = {});

// Callbacks given by a table ended by an entry of type None. The context is handed back in every
// callback. A stale mount left over a root by a process that ended is cleared first.
Result<ConnectionKey, Error> connectSyncRoot(const QString &path, const CallbackRegistration *callbackTable,
    void *callbackContext, quint32 flags, const ConnectOptions &options = {});
Result<void, Error> disconnectSyncRoot(ConnectionKey key);
bool isConnected(const QString &syncRootPath);

// --- placeholders
// Creates the records below baseDirectory; each record's result tells its outcome. entriesProcessed
// counts the records that were created. Fails when not a single one could be.
Result<void, Error> createPlaceholders(
    const QString &baseDirectory, QList<PlaceholderCreateRecord> &records, quint32 *entriesProcessed = nullptr);
Result<void, Error> convertToPlaceholder(const QString &path, const QByteArray &fileIdentity, quint32 convertFlags);
// metadata may be null: times and size then stay. Dehydrate ranges must cover the whole file.
Result<void, Error> updatePlaceholder(const QString &path, const FsMetadata *metadata, const QByteArray &fileIdentity,
    const QList<DehydrateRange> &dehydrateRanges, quint32 updateFlags);
Result<void, Error> setPinState(const QString &path, PinState state, quint32 setPinFlags);
// NotACloudFile when the path is no placeholder.
Result<PlaceholderInfo, Error> placeholderInfo(const QString &path);
Result<quint32, Error> fileAttributes(const QString &path);
// False also when the state cannot be read: unreadable attributes never count as dehydrated.
bool isDehydrated(const QString &path);

// Opens a file or folder with a handle that excludes other exclusive handles; Busy when one exists.
Result<Utility::Handle, Error> openWithExclusiveHandle(const QString &path);
// A descriptor of the real folder at path, a connected root or a folder below one, beneath the mount: what this
// process opens through it never waits for the mount it serves. NotConnected when no connected root holds path.
Result<Utility::Handle, Error> openFolderBeneathMount(const QString &path);

// --- answers to callbacks
// One block of a hydration: offset and length are whole multiples of TransferBlockSize unless the
// block ends the file. A status other than Success fails the request (buffer may then be null).
Result<void, Error> transferData(
    ConnectionKey connection, TransferKey transfer, Status status, const char *buffer, qint64 offset, qint64 length);
// Answers a listing request: creates the records in the listed folder and writes their results.
Result<void, Error> transferPlaceholders(ConnectionKey connection, TransferKey transfer, Status status,
    QList<PlaceholderCreateRecord> &records, quint32 transferFlags, qint64 totalCount, quint32 *entriesProcessed);
Result<void, Error> reportProgress(ConnectionKey connection, TransferKey transfer, qint64 total, qint64 completed);

// Where the registrations are kept: $XDG_STATE_HOME (or ~/.local/state) + "/vorlan/syncroots.json".
QString registrationStorePath();

} // namespace Quarn::CloudFiles
