/*
 * Backs on-demand files with the platform's placeholder layer: the folder is registered and
 * connected as a sync root, placeholders are made, converted, pinned and dehydrated, and file
 * contents are fetched when a program opens them. Most file operations turn a path into native
 * form and hand it to CfApiWrapper, choosing the call by whether the file already is a
 * placeholder. A hydration request goes from requestHydration() through the journal lookup to a
 * HydrationJob, whose finished() signal is passed on. The job stays in the shared list of running
 * hydrations until finalizeHydrationJob() is called for its request id. Folder listings take a
 * similar last step in finalizeNewPlaceholders(), which writes the journal records for the entries
 * just created.
 */
#include "vfs_cfapi.h"

#include "account.h"
#include "cfapicallbacks.h"
#include "filesystem.h"
#include "hydrationjob.h"
#include "rodid_file_stat.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace Quarn {

Q_LOGGING_CATEGORY(lcCfApi, "brelmont.sync.vfs.cfapi", QtInfoMsg)

struct VfsCfApi::Private
{
    // Jobs enter in scheduleHydrationJob() and leave only in finalizeHydrationJob(), so a job that
    // has finished but is not yet finalized still counts as running and still blocks a second
    // request for its path.
    QList<HydrationJob *> runningHydrations;
    // 0 means not connected. startImpl() sets the key once both registration and connection have
    // succeeded, and stop() puts it back to 0.
    CfApiWrapper::ConnectionKey syncRootConnection = 0;
    // Private (0700) folder of the hydration sockets: no other user can reach or take over their names.
    QTemporaryDir socketDirectory { QDir::tempPath() + QStringLiteral("/vorlan-hydration-XXXXXX") };
    // Copied into each job when it is scheduled, so a new value reaches later jobs and leaves
    // those already running as they are.
    int hydrationInactivityTimeoutMs = 120000;
};

VfsCfApi::VfsCfApi(QObject *parent)
    : Vfs(parent)
    , d(std::make_unique<Private>())
{
    // Construction goes on without the folder; socketDirectory() then returns an empty string,
    // which makes the jobs use Qt's default place for local sockets.
    if (!d->socketDirectory.isValid()) {
        qCCritical(lcCfApi) << "Couldn't create the folder for hydration sockets" << d->socketDirectory.errorString();
    }
}

// Defined here because Private is a complete type only in this file, and its deletion needs that.
// Destroying it also removes the temporary socket folder.
VfsCfApi::~VfsCfApi() = default;

Vfs::Mode VfsCfApi::mode() const
{
    return WindowsCfApi;
}

QString VfsCfApi::fileSuffix() const
{
    return {};
}

QString VfsCfApi::socketDirectory() const
{
    return d->socketDirectory.isValid() ? d->socketDirectory.path() : QString();
}

void VfsCfApi::setHydrationInactivityTimeout(int milliseconds)
{
    d->hydrationInactivityTimeoutMs = milliseconds;
}

int VfsCfApi::hydrationInactivityTimeout() const
{
    return d->hydrationInactivityTimeoutMs;
}

CfApiWrapper::ConnectionKey VfsCfApi::connectionKey() const
{
    return d->syncRootConnection;
}

// Joins the two parts without adding a separator, so the folder's local path has to end in a slash
// and folderPath must not begin with one: "/s/" and "docs/a.txt" give "/s/docs/a.txt". An empty
// folderPath names the sync root itself. Callers have to check for the empty result of a backend
// that has not started.
QString VfsCfApi::localPathOf(const QString &folderPath) const
{
    // A name of the folder is judged in the folder; a backend not started has none and finds nothing, rather than
    // judging the name against the program's working folder.
    if (params().localPath.isEmpty()) {
        return {};
    }
    return QDir::toNativeSeparators(params().localPath + folderPath);
}

// Registration has to come before the connection. Either failure is only logged and leaves the key
// at 0, so a later stop() finds nothing to disconnect. The object itself is handed over as the
// context of the callbacks, which ties the connection to its lifetime.
void VfsCfApi::startImpl(const VfsSetupParams &params)
{
    const QString root = QDir::toNativeSeparators(params.localPath);
    const QString accountName = params.account ? params.account->displayName() : QString();
    const auto registered = CfApiWrapper::registerSyncRoot(root, params.appName, params.appVersion, params.alias,
        params.navigationPaneClsid, params.displayName, accountName);
    if (!registered) {
        qCCritical(lcCfApi) << "Initialization failed, couldn't register sync root:" << registered.error();
        return;
    }
    const auto connected = CfApiWrapper::connectSyncRoot(root, CfApiCallbacks::callbackTable(), this);
    if (!connected) {
        qCCritical(lcCfApi) << "Initialization failed, couldn't connect sync root:" << connected.error();
        return;
    }
    d->syncRootConnection = *connected;

    // A journal inside the folder is reached beneath the mount from now on (one kept elsewhere lies in no mount).
    if (params.journal) {
        const QString journalFolder = QFileInfo(params.journal->databaseFilePath()).absolutePath();
        // NotConnected is the ordinary answer for a journal kept outside the folder and is passed
        // over in silence. Other errors are logged, and the start still counts as done, with the
        // journal reached by its usual path.
        if (auto folder = CloudFiles::openFolderBeneathMount(journalFolder)) {
            params.journal->reachFilesThrough(*std::move(folder));
        } else if (folder.error().code != CloudFiles::ErrorCode::NotConnected) {
            qCWarning(lcCfApi) << "The journal stays reached through the mount:" << folder.error().message;
        }
    }
}

Result<void, QString> VfsCfApi::clearDeadMount(const QString &path)
{
    const auto cleared = CloudFiles::clearDeadMount(path);
    if (!cleared) {
        return cleared.error().message;
    }
    return {};
}

// Can be called repeatedly and without a successful start, since a key of 0 returns at once. When
// disconnecting fails the key is kept, so another call tries again.
void VfsCfApi::stop()
{
    if (!d->syncRootConnection) {
        return;
    }
    const auto disconnected = CfApiWrapper::disconnectSyncRoot(d->syncRootConnection);
    if (!disconnected) {
        qCCritical(lcCfApi) << "Disconnect failed for" << QDir::toNativeSeparators(params().localPath) << ":"
                            << disconnected.error();
        return;
    }
    // A second stop must not disconnect a key that may have been handed out again.
    d->syncRootConnection = 0;
}

// Builds the root and the account name the same way startImpl() does, so that the values given
// here correspond to those of the registration. It leaves the connection key alone; ending the
// connection is the work of stop().
void VfsCfApi::unregisterFolder()
{
    const QString root = QDir::toNativeSeparators(params().localPath);
    const QString accountName = params().account ? params().account->displayName() : QString();
    const auto result = CfApiWrapper::unregisterSyncRoot(root, params().appName, accountName);
    if (!result) {
        qCCritical(lcCfApi) << "Unregistration failed for" << root << ":" << result.error();
    }
}

bool VfsCfApi::socketApiPinStateActionsShown() const
{
    return true;
}

bool VfsCfApi::isHydrating() const
{
    return !d->runningHydrations.isEmpty();
}

// The item type is looked at first: a requested dehydration drops the data whatever else is known
// of the file. Otherwise a plain file is converted into a placeholder, and a file that already is
// one gets its stored information updated.
Result<Vfs::ConvertToPlaceholderResult, QString> VfsCfApi::updateMetadata(
    const SyncFileItem &item, const QString &filePath, const QString &replacesFile)
{
    const QString path = QDir::toNativeSeparators(filePath);
    const QString replaces = QDir::toNativeSeparators(replacesFile);
    if (item._type == ROdidEnums::ItemTypeVirtualFileDehydration) {
        return CfApiWrapper::dehydratePlaceholder(path, item._modtime, item._size, item._fileId);
    }
    if (!CfApiWrapper::findPlaceholderInfo(path)) {
        return CfApiWrapper::convertToPlaceholder(path, item, replaces);
    }
    return CfApiWrapper::updatePlaceholderInfo(path, item, replaces);
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsCfApi::updatePlaceholderMarkInSync(
    const QString &filePath, const SyncFileItem &item)
{
    return CfApiWrapper::updatePlaceholderMarkInSync(filePath, item, {});
}

bool VfsCfApi::isPlaceHolderInSync(const QString &filePath) const
{
    return CfApiWrapper::isPlaceHolderInSync(filePath);
}

Result<void, QString> VfsCfApi::createPlaceholder(const SyncFileItem &item)
{
    const QString path = localPathOf(item._path);
    if (path.isEmpty()) {
        return QStringLiteral("The virtual-file backend has not started");
    }
    return CfApiWrapper::createPlaceholderInfo(path, item._modtime, item._size, item._fileId);
}

// The target folder is taken from the first item alone, so the caller has to pass items of one
// folder. With the local path "/s/", the items "docs/a.txt" and "docs/b.txt" give the target
// "/s/docs" and the entry names "a.txt" and "b.txt". The check for an empty list has to come
// before first(), which requires an element; an empty list counts as success.
Result<void, QString> VfsCfApi::createPlaceholders(const QList<SyncFileItemPtr> &items)
{
    if (items.isEmpty()) {
        return {};
    }
    const QString target
        = QDir::toNativeSeparators(QFileInfo(params().localPath + items.first()->_path).absolutePath());
    QList<CfApiWrapper::PlaceholdersInfo> entries;
    entries.reserve(items.size());
    for (const auto &item : items) {
        const QFileInfo info(params().localPath + item->_path);
        CfApiWrapper::PlaceholdersInfo entry;
        entry.fileInfo = info;
        entry.name = info.fileName();
        entry.fileId = item->_fileId;
        entry.modtime = item->_modtime;
        entry.size = item->_size;
        entries.append(entry);
    }
    return CfApiWrapper::createPlaceholdersInfo(target, entries);
}

// A missing file and a pinned file are both reported as errors, not skipped, so the caller learns
// that no space was freed. The pin is read from the same long path that is then dehydrated.
Result<void, QString> VfsCfApi::dehydratePlaceholder(const SyncFileItem &item)
{
    const QString path = FileSystem::longWinPath(localPathOf(item._path));
    if (path.isEmpty() || !FileSystem::fileExists(path)) {
        qCWarning(lcCfApi) << "Couldn't update metadata for non existing file" << path;
        return QStringLiteral("Couldn't update metadata");
    }
    // A pinned file stays local: dehydrating it would only have it downloaded again.
    if (const auto pin = pinStateLocal(path); pin && *pin == PinState::AlwaysLocal) {
        qCWarning(lcCfApi) << "Refusing to dehydrate a file pinned to stay local" << path;
        return QStringLiteral("The file is set to be always available locally");
    }
    const auto result = CfApiWrapper::dehydratePlaceholder(path, item._modtime, item._size, item._fileId);
    if (!result) {
        return result.error();
    }
    return {};
}

bool VfsCfApi::needsMetadataUpdate(const SyncFileItem &)
{
    return false;
}

// The update type matters only for a file that is a placeholder already: with FileMetadata set its
// information is rewritten, without it the file is just marked as in sync. A plain file is
// converted in full in both cases.
Result<Vfs::ConvertToPlaceholderResult, QString> VfsCfApi::convertToPlaceholder(
    const QString &filename, const SyncFileItem &item, const QString &replacesFile, UpdateMetadataTypes updateType)
{
    const QString path = FileSystem::longWinPath(QDir::toNativeSeparators(filename));
    const QString replaces = FileSystem::longWinPath(QDir::toNativeSeparators(replacesFile));
    if (!CfApiWrapper::findPlaceholderInfo(path)) {
        return CfApiWrapper::convertToPlaceholder(path, item, replaces);
    }
    if (updateType.testFlag(FileMetadata)) {
        return CfApiWrapper::updatePlaceholderInfo(path, item, replaces);
    }
    return CfApiWrapper::updatePlaceholderMarkInSync(path, item, replaces);
}

// A placeholder without its data is recognised by the sparse attribute alone, the same sign
// statTypeVirtualFile() uses. The journal is not asked, which lets requestHydration() notice a
// record that disagrees with the disk.
bool VfsCfApi::isDehydratedPlaceholder(const QString &filePath)
{
    return CfApiWrapper::isSparseFile(QDir::toNativeSeparators(filePath));
}

// statData must point to a LocalEntryStat. A return of true means that stat->type has been set
// here; false leaves the type to the caller, although metadataMissing may have been written by
// then. For files: sparse and pinned gives a download, sparse without a pin a virtual file,
// unpinned with its data present a dehydration, and everything else is left as an ordinary file.
bool VfsCfApi::statTypeVirtualFile(rodid_file_stat_s *stat, void *statData)
{
    const auto *entry = static_cast<const LocalEntryStat *>(statData);
    if (!entry || !entry->stat) {
        return false;
    }
    // The placeholder's state lives beside its data: attributes as the platform layer reports them.
    const auto attributes = CloudFiles::fileAttributes(QFile::decodeName(entry->fullPath));
    // Attributes that can't be read count as none set: metadataMissing becomes true and the entry
    // is treated as an ordinary file or folder.
    const quint32 bits = attributes ? *attributes : 0;
    const bool isDirectory = S_ISDIR(entry->stat->st_mode);
    const bool hasCloudTag = bits & CloudFiles::AttributeReparsePoint;
    const bool isSparse = bits & CloudFiles::AttributeSparseFile;
    const bool isPinned = bits & CloudFiles::AttributePinned;
    const bool isUnpinned = bits & CloudFiles::AttributeUnpinned;
    stat->metadataMissing = !hasCloudTag;

    if (isDirectory) {
        if (hasCloudTag) {
            stat->type = ROdidEnums::ItemTypeVirtualDirectory;
            return true;
        }
        return false;
    }
    // Tested before the unpinned attribute on purpose: a file that is both sparse and unpinned is
    // already online only, and asking for its dehydration again would be pointless work.
    if (isSparse) {
        // a dehydrated file: pinned ones are to be fetched
        stat->type = isPinned ? ROdidEnums::ItemTypeVirtualFileDownload : ROdidEnums::ItemTypeVirtualFile;
        return true;
    }
    // Excluded names are left out, so an unpinned excluded file keeps its data and is reported as
    // an ordinary file.
    if (isUnpinned && !FileSystem::isExcludeFile(QFile::decodeName(stat->path))) {
        // a hydrated file the user wants online only
        stat->type = ROdidEnums::ItemTypeVirtualFileDehydration;
        return true;
    }
    return false;
}

// The pin is applied to the whole subtree below folderPath. A backend that has not started returns
// false without touching anything.
bool VfsCfApi::setPinState(const QString &folderPath, PinState state)
{
    qCDebug(lcCfApi) << "setPinState" << folderPath << state;
    const QString path = localPathOf(folderPath);
    return !path.isEmpty() && bool(CfApiWrapper::setPinState(path, state, CfApiWrapper::Recurse));
}

Optional<PinState> VfsCfApi::pinState(const QString &folderPath)
{
    const QString path = localPathOf(folderPath);
    if (path.isEmpty()) {
        return {};
    }
    return pinStateLocal(path);
}

// Expects a full local path, whereas pinState() takes one relative to the sync root. An empty
// result means that the file is no placeholder, which differs from a placeholder whose pin is
// Inherited or unspecified.
Optional<PinState> VfsCfApi::pinStateLocal(const QString &localPath) const
{
    const auto info = CfApiWrapper::findPlaceholderInfo(localPath);
    if (!info) {
        qCDebug(lcCfApi) << "Couldn't find pin state for regular non-placeholder file" << localPath;
        return {};
    }
    return info.pinState();
}

// Without recursion the answer rests on the item's own pin and no data is looked at. With
// recursion the data found in the subtree decides first and the common pin only refines it: two
// dehydrated files give OnlineOnly if every pin is OnlineOnly, but AllDehydrated if one differs. A
// hydrated file beside a dehydrated one gives Mixed whatever the pins are.
Vfs::AvailabilityResult VfsCfApi::availability(const QString &folderPath, AvailabilityRecursivity recursiveCheck)
{
    const auto basePin = pinState(folderPath);
    if (!basePin) {
        return AvailabilityError::NoSuchItem;
    }
    if (recursiveCheck == AvailabilityRecursivity::NotRecursiveAvailability) {
        switch (*basePin) {
        case PinState::AlwaysLocal:
            return VfsItemAvailability::AlwaysLocal;
        case PinState::OnlineOnly:
            return VfsItemAvailability::OnlineOnly;
        default:
            return VfsItemAvailability::Mixed;
        }
    }
    const SubtreeStates s = subtreeStates(folderPath, basePin);
    const bool onlineOnly = s.commonPin && *s.commonPin == PinState::OnlineOnly;
    const bool alwaysLocal = s.commonPin && *s.commonPin == PinState::AlwaysLocal;
    if (s.anyDehydrated && s.anyHydrated) {
        return VfsItemAvailability::Mixed;
    }
    if (s.anyDehydrated) {
        return onlineOnly ? VfsItemAvailability::OnlineOnly : VfsItemAvailability::AllDehydrated;
    }
    if (s.anyHydrated) {
        return alwaysLocal ? VfsItemAvailability::AlwaysLocal : VfsItemAvailability::AllHydrated;
    }
    // Reached when the subtree holds no files, such as an empty folder. Only the pin can tell
    // then, and without a clear one the folder counts as AllDehydrated.
    if (onlineOnly) {
        return VfsItemAvailability::OnlineOnly;
    }
    return alwaysLocal ? VfsItemAvailability::AlwaysLocal : VfsItemAvailability::AllDehydrated;
}

// Walks the subtree depth first and gathers one common pin plus two flags for the data found.
// basePin is the pin agreed on so far; the caller passes it in and takes the combined one back.
VfsCfApi::SubtreeStates VfsCfApi::subtreeStates(const QString &folderPath, const Optional<PinState> &basePin)
{
    const QString fullPath = localPathOf(folderPath);
    if (fullPath.isEmpty() || !FileSystem::fileExists(fullPath)) {
        return {};
    }
    const auto ownPin = pinState(folderPath);
    // Equal pins are kept, and a difference, or a pin missing on one side, gives Inherited, which
    // here stands for "no common pin". For example OnlineOnly met by AlwaysLocal becomes
    // Inherited, and combining that with any further pin gives Inherited again, so one deviating
    // entry is not forgotten by later siblings.
    const auto combined = [&ownPin, &basePin]() -> Optional<PinState> {
        if (ownPin && basePin) {
            return *ownPin == *basePin ? *ownPin : PinState::Inherited;
        }
        if (ownPin || basePin) {
            return PinState::Inherited;
        }
        return {};
    }();
    if (FileSystem::isDir(fullPath)) {
        SubtreeStates running { combined, false, false };
        const auto names = QDir(QFileInfo(fullPath).absoluteFilePath()).entryList();
        for (const auto &name : names) {
            // QDir lists these two by default. Following "." would enter the same folder over and
            // over, and ".." would climb out of the subtree.
            if (name == QLatin1String(".") || name == QLatin1String("..")) {
                continue;
            }
            const QString child = folderPath.isEmpty() ? name : folderPath + QLatin1Char('/') + name;
            // The pin gathered so far is handed to the next child, so that siblings are compared
            // with each other as well as with their parent.
            const auto c = subtreeStates(child, running.commonPin);
            running.commonPin = c.commonPin;
            running.anyHydrated = running.anyHydrated || c.anyHydrated;
            running.anyDehydrated = running.anyDehydrated || c.anyDehydrated;
        }
        return running;
    }
    const bool dehydrated = isDehydratedPlaceholder(QFileInfo(fullPath).absoluteFilePath());
    return { combined, !dehydrated, dehydrated };
}

void VfsCfApi::fileStatusChanged(const QString &, SyncFileStatus) { }

// --- on-demand requests

void VfsCfApi::requestHydration(const QString &requestId, const QString &path)
{
    // Each way out of this method either emits hydrationRequestFailed or ends in
    // scheduleHydrationJob(), which itself emits failed or ready, so the waiting side gets an
    // answer to its request id.
    qCInfo(lcCfApi) << "Received request to hydrate" << path << requestId;
    const QString root = QDir::toNativeSeparators(params().localPath);
    if (!params().journal || !path.startsWith(root)) {
        qCInfo(lcCfApi) << "Couldn't hydrate, did not find file in db" << path;
        emit hydrationRequestFailed(requestId);
        return;
    }
    // Cuts the root off the absolute path to get the journal's key: with the root "/s/",
    // "/s/docs/a.txt" becomes "docs/a.txt". The prefix check above is what makes cutting by length
    // valid.
    const QString folderPath = QDir::fromNativeSeparators(path.mid(root.size()));

    SyncJournalFileRecord record;
    if (!params().journal->getFileRecord(folderPath, &record) || !record.isValid()) {
        qCInfo(lcCfApi) << "Couldn't hydrate, did not find file in db";
        emit hydrationRequestFailed(requestId);
        return;
    }
    if (record._type == ROdidEnums::ItemTypeVirtualFile || record._type == ROdidEnums::ItemTypeVirtualFileDownload) {
        scheduleHydrationJob(requestId, folderPath, record);
        return;
    }
    // The disk is believed over the journal here: a file without its data has to be fetched even
    // if its record calls it something else. The corrected type is stored before the job is
    // scheduled, and if that fails the request is refused below.
    if (isDehydratedPlaceholder(path)) {
        qCWarning(lcCfApi)
            << "Hydration requested for a placeholder file not marked as virtual in local DB. Attempting to fix it...";
        record._type = ROdidEnums::ItemTypeVirtualFileDownload;
        if (params().journal->setFileRecord(record)) {
            scheduleHydrationJob(requestId, folderPath, record);
            return;
        }
    }
    qCWarning(lcCfApi) << "Couldn't hydrate, the file is not virtual";
    emit hydrationRequestFailed(requestId);
}

// At most one job exists for a request id and for a path, since two downloads would otherwise
// write the same file.
void VfsCfApi::scheduleHydrationJob(
    const QString &requestId, const QString &folderPath, const SyncJournalFileRecord &record)
{
    for (const auto *job : std::as_const(d->runningHydrations)) {
        if (job->requestId() == requestId || job->relativePath() == folderPath) {
            qCWarning(lcCfApi) << "The OS submitted again a hydration request which is already on-going" << requestId
                               << folderPath;
            emit hydrationRequestFailed(requestId);
            return;
        }
    }
    // Emitted only when the list goes from empty to one job, matching doneHydrating when the last
    // one is finalized. Two overlapping requests thus give a single pair of signals.
    if (d->runningHydrations.isEmpty()) {
        emit beginHydrating();
    }

    auto *job = new HydrationJob(this);
    job->setAccount(params().account);
    job->setRemoteRootPath(params().remotePath);
    job->setLocalRootPath(params().localPath);
    job->setJournal(params().journal);
    job->setRequestId(requestId);
    job->setRelativePath(folderPath);
    job->setIsEncrypted(record._e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted);
    job->setMangledName(QString::fromUtf8(record._e2eMangledName));
    job->setFileSize(record._fileSize);
    job->setSocketDirectory(socketDirectory());
    job->setInactivityTimeout(d->hydrationInactivityTimeoutMs);
    // the account's limit holds for its reads through the mount and its runs' downloads together
    job->setBandwidthManager(params().account ? params().account->bandwidthManager() : nullptr);
    // Connecting and listing both come before start(), because start() can finish the job with an
    // error straight away, and cancelHydration() and finalizeHydrationJob() find a job only
    // through the list.
    connect(job, &HydrationJob::finished, this, &VfsCfApi::onHydrationJobFinished);
    d->runningHydrations.append(job);
    job->start();

    // The handler connects to the job's local servers once it hears of this signal, so it has to
    // follow start(), which opens them.
    emit hydrationRequestReady(requestId);
}

void VfsCfApi::cancelHydration(const QString &requestId, const QString &)
{
    for (auto *job : std::as_const(d->runningHydrations)) {
        if (job->requestId() == requestId) {
            qCInfo(lcCfApi) << "Cancel hydration" << requestId << job->relativePath();
            // The loop is left right after this call: cancelling finishes the job, and a receiver
            // that finalizes it in response changes the list being walked. The job itself stays
            // listed until it is finalized.
            job->cancel();
            return;
        }
    }
}

// Passes the result on but keeps the job, as the client still has to hand on the data before
// finalizing. The job remains usable after the first signal even if a receiver finalizes it at
// once, because deleteLater() waits for the event loop. Failure reports depend on the error text,
// not on the status, so a job that ended without a text raises none.
void VfsCfApi::onHydrationJobFinished(HydrationJob *job)
{
    qCInfo(lcCfApi) << "Hydration job finished" << job->requestId() << job->relativePath() << job->status();
    emit hydrationRequestFinished(job->requestId());
    if (!job->errorText().isEmpty()) {
        if (params().account) {
            params().account->reportClientStatus(ClientStatusReportingStatus::DownloadHydrationFailure);
        }
        emit failureHydrating(job->networkError(), job->httpStatusCode(), job->errorText(), job->relativePath());
    }
}

// Returns a HydrationJob::Status as a number; an unknown request id, including one finalized
// before, gives Error.
int VfsCfApi::finalizeHydrationJob(const QString &requestId)
{
    qCDebug(lcCfApi) << "Finalize hydration job" << requestId;
    HydrationJob *job = nullptr;
    for (auto *candidate : std::as_const(d->runningHydrations)) {
        if (candidate->requestId() == requestId) {
            job = candidate;
            break;
        }
    }
    if (!job) {
        return HydrationJob::Error;
    }
    // Comes before the removal, so isHydrating() stays true and the path stays blocked for new
    // requests while the journal and the placeholder are being brought up to date.
    job->finalize(this);
    d->runningHydrations.removeAll(job);
    job->deleteLater();
    if (d->runningHydrations.isEmpty()) {
        emit doneHydrating();
    }
    return job->status();
}

// Returns 1 when the folder's own record was updated and 0 otherwise. Entries left without a
// record do not make it fail: of ten entries with two skipped, eight are recorded, the result is 1
// and the folder is scheduled for another listing.
int VfsCfApi::finalizeNewPlaceholders(const QList<PlaceholderCreateInfo> &newEntries, const QString &folderPath)
{
    // The folders come first: a program may go on into them as soon as it has its listing.
    QStringList madeFolders;
    for (const auto &entry : newEntries) {
        if (entry.transferResult == PlaceholderCreateInfo::Created && entry.remoteInfo.isDirectory) {
            madeFolders.append(params().localPath + entry.relativePath);
        }
    }
    if (!madeFolders.isEmpty()) {
        emit foldersMadeUnannounced(madeFolders);
    }

    auto *journal = params().journal;
    if (!journal) {
        return 0;
    }
    SyncJournalFileRecord folderRecord;
    // An unknown folder does not end the work here: its entries are still recorded, as not
    // encrypted, and the missing record is reported after the loop.
    const bool folderKnown = journal->getFileRecord(folderPath, &folderRecord) && folderRecord.isValid();
    // Entries of an encrypted folder share its encryption status; nothing else tells it.
    const auto folderEncryption = folderKnown ? folderRecord._e2eEncryptionStatus
                                              : EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;

    // Entries that got no record: the next run lists the folder again, and records them or tells of them.
    auto unrecorded = 0;
    for (const auto &entry : newEntries) {
        if (entry.transferResult != PlaceholderCreateInfo::Created) {
            qCWarning(lcCfApi) << "do not create DB record for virtual item not created" << entry.relativePath;
            ++unrecorded;
            continue;
        }
        const auto &remote = entry.remoteInfo;
        if (remote.isE2eEncrypted
            && folderEncryption == EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted) {
            // The listing does not say which encryption scheme the entry uses; the next sync run records it.
            qCWarning(lcCfApi) << "No DB record for an encrypted entry of unknown encryption status"
                               << entry.relativePath;
            ++unrecorded;
            continue;
        }
        SyncJournalFileRecord record;
        record._path = entry.relativePath.toUtf8();
        quint64 inode = 0;
        // A failed query is not fatal; the record is written with inode 0.
        if (!FileSystem::getInode(params().localPath + entry.relativePath, &inode)) {
            qCWarning(lcCfApi) << "Impossible to query inode for file" << entry.relativePath;
            inode = 0;
        }
        record._inode = inode;
        record._modtime = remote.modtime;
        if (remote.isDirectory) {
            record._type = ROdidEnums::ItemTypeVirtualDirectory;
        } else {
            // An excluded file is recorded as one to download, so that it does not stay online
            // only.
            record._type = FileSystem::isExcludeFile(entry.relativePath) ? ROdidEnums::ItemTypeVirtualFileDownload
                                                                         : ROdidEnums::ItemTypeVirtualFile;
        }
        record._etag = remote.etag;
        record._fileId = remote.fileId;
        record._fileSize = remote.size;
        record._remotePerm = remote.remotePerm;
        record._checksumHeader = remote.checksumHeader;
        // The folder's status is given only to entries that are encrypted themselves; a plain
        // entry is recorded as not encrypted even inside an encrypted folder.
        record._e2eEncryptionStatus
            = remote.isE2eEncrypted ? folderEncryption : EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
        record._lockstate._locked = remote.lockStatus() == SyncFileItemEnums::LockStatus::LockedItem;
        record._lockstate._lockOwnerDisplayName = remote.lockOwnerDisplayName();
        record._lockstate._lockOwnerId = remote.lockOwnerId();
        record._lockstate._lockOwnerType = static_cast<qint64>(remote.lockOwnerType());
        record._lockstate._lockOwnerEditor = remote.lockOwnerEditor();
        record._lockstate._lockTime = remote.lockTime();
        record._lockstate._lockTimeout = remote.lockTimeout();
        record._lockstate._lockToken = remote.lockToken();
        record._isShared = remote.remotePerm.hasPermission(RemotePermissions::Shared) || remote.sharedByMe;
        record._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
        record._sharedByMe = remote.sharedByMe;
        record._isLivePhoto = remote.isLivePhoto();
        record._livePhotoFile = remote.livePhotoFile();
        record._folderQuota = remote.folderQuota();
        // The first failed write ends the method. Records already written stay, while the folder's
        // own record keeps its type.
        if (!journal->setFileRecord(record)) {
            qCWarning(lcCfApi) << "failed: failed to update db record for" << folderPath;
            return 0;
        }
    }

    if (!folderKnown) {
        qCWarning(lcCfApi) << "failed: no valid db record for" << folderPath;
        return 0;
    }
    // The folder stops being virtual only after its entries have gone through, so it is not
    // recorded as an ordinary folder while their records are still being written.
    folderRecord._type = ROdidEnums::ItemTypeDirectory;
    if (!journal->setFileRecord(folderRecord)) {
        qCWarning(lcCfApi) << "failed: failed to update db record for" << folderPath;
        return 0;
    }
    qCInfo(lcCfApi) << "update folder on-demand DB record succeeded" << folderPath;
    if (unrecorded > 0) {
        // Its ETag no longer vouches for the records: the next run lists it from the server, as it lists a folder
        // that changed there, and gives each entry left out the row it gives it anywhere.
        qCInfo(lcCfApi) << unrecorded << "entries of" << folderPath << "have no record: the next run lists it";
        // Has to follow the write of folderRecord, which still carries the ETag loaded at the
        // start; writing that record afterwards would put the old ETag back and undo the request
        // for a new listing.
        journal->schedulePathForRemoteDiscovery(folderPath);
        emit listingLeftEntriesOut(folderPath);
    }
    return 1;
}

} // namespace Quarn
