/*
 * Drives the sync runs of one folder, from the leftovers of earlier runs through discovery and
 * reconciliation to propagation. startSync() opens a run and starts discovery,
 * slotItemDiscovered() collects the items sorted, slotDiscoveryFinished() decides whether they may
 * be carried out, and finishSync() hands them to a new propagator. Apart from the engine's
 * destruction during propagation, a run ends in finalize(), which clears its state and emits
 * finished last. A process-wide flag lets one engine run at a time, and _anotherSyncNeeded tells
 * the owner whether and how soon a further run is wanted.
 */
#include "syncengine.h"

#include "asserts.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "configfile.h"
#include "conflictnames.h"
#include "corvelpropagator.h"
#include "deletejob.h"
#include "discovery.h"
#include "discoveryphase.h"
#include "encryptionhelper.h"
#include "excludedfiles.h"
#include "filesystem.h"
#include "mounttable.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSslSocket>
#include <QThreadPool>
#include <QUrlQuery>

#include <algorithm>
#include <optional>
#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace Quarn {

Q_LOGGING_CATEGORY(lcEngine, "brelmont.sync.engine", QtInfoMsg)

bool SyncEngine::s_anySyncRunning = false;
std::chrono::milliseconds SyncEngine::minimumFileAgeForUpload(2000);

QString SyncEngine::tooLittleSpaceMessage(qint64 freeBytes)
{
    // A negative number stands for free space that could not be determined and gives no message,
    // so that alone does not stop a run. Exactly the limit is enough as well.
    const qint64 minFree = criticalFreeSpaceLimit();
    if (freeBytes < 0 || freeBytes >= minFree) {
        return {};
    }
    //: Placeholders are postfixed with file sizes using Utility::octetsToString()
    return tr("Only %1 are available, need at least %2 to start")
        .arg(Utility::octetsToString(freeBytes), Utility::octetsToString(minFree));
}

namespace {

// A file the engine wrote counts as its own change for this long.
constexpr qint64 touchedFileMemoryMs = 3000;
// The record of written files is dropped this long after a run.
constexpr int clearTouchedFilesAfterMs = 30000;
// Folder progress is reported at most this often.
constexpr qint64 folderProgressIntervalMs = 200;
// Requests for delayed runs are grouped by this interval.
constexpr qint64 scheduledSyncIntervalSecs = 60;
// A delayed run that comes due while another run is in progress looks again this much later.
constexpr int scheduledSyncRetryMs = 10000;

// The constructor's handler of finished stores the time under this key, and makeRootJob() hands it
// to discovery, with 0 when nothing is stored yet.
constexpr char lastSyncKey[] = "last_sync";
constexpr char excludeFileName[] = ".sync-exclude.lst";

// Read-only as the server's permissions have it: known permissions without the write permission.
bool isReadOnlyByPermissions(const RemotePermissions &permissions)
{
    // Null permissions are unknown ones and count as writable, so a file is not made read-only for
    // want of information.
    return !permissions.isNull() && !permissions.hasPermission(RemotePermissions::Writable);
}

// The instructions that transfer a file's content.
bool isFileTransferInstruction(ROdidEnums::SyncInstructions instruction)
{
    return instruction == ROdidEnums::RODID_INSTRUCTION_NEW || instruction == ROdidEnums::RODID_INSTRUCTION_CONFLICT
        || instruction == ROdidEnums::RODID_INSTRUCTION_SYNC
        || instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE;
}

bool isFileOfTransfer(const SyncFileItem &item, SyncFileItem::Direction direction)
{
    // The type has to be a plain file: folders and virtual files do not count as transfers, even
    // with one of the instructions above.
    return item._direction == direction && item._type == ROdidEnums::ItemTypeFile
        && isFileTransferInstruction(item._instruction);
}

// The journal keeps the lock token of a folder encrypted with the account's public key: only the account's
// end-to-end encryption identity reads it back.
std::optional<QByteArray> decryptLockToken(const AccountPtr &account, const QByteArray &encryptedToken)
{
    // No value means the token cannot be read with this account, which
    // unlockLeftoverEncryptedFolders() takes as a reason to refuse the start.
    if (!account || !account->e2e()) {
        return std::nullopt;
    }
    auto *e2e = account->e2e();
    const auto decrypted = EncryptionHelper::decryptStringAsymmetric(
        e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, encryptedToken);
    if (!decrypted) {
        return std::nullopt;
    }
    // The decrypted text is itself base64, so it takes this second step to get the token the
    // unlock request needs.
    return QByteArray::fromBase64(*decrypted);
}

bool hasLockFileDocumentExtension(const QString &path)
{
    // Used by detectFileLock(), so that the search for lock files is made for documents of these
    // kinds and not for every uploaded file.
    return FileSystem::isMatchingOfficeFileExtension(path) || FileSystem::isMatchingAutoCADDocumentExtension(path)
        || FileSystem::isMatchingAdobeDocumentExtension(path) || FileSystem::isMatchingAffinityDocumentExtension(path);
}

} // namespace

// ---- SingleItemDiscoveryOptions ------------------------------------------------------------------------------

bool SyncEngine::SingleItemDiscoveryOptions::isValid() const
{
    if (filePath.isEmpty() || discoveryPath.isEmpty()) {
        return false;
    }
    // A folder below the root needs its item, since makeRootJob() takes the folder's path and
    // journal record from it. The root has no item of its own, so "/" alone is enough there.
    if (discoveryDirItem && !discoveryDirItem->_path.isEmpty()) {
        return true;
    }
    return discoveryPath == QStringLiteral("/");
}

// ---- construction --------------------------------------------------------------------------------------------

SyncEngine::SyncEngine(const AccountPtr &account, const QString &localPath, const SyncOptions &syncOptions,
    const QString &remotePath, SyncJournalDb *journal)
    : _account(account)
    , _localPath(localPath)
    , _remotePath(remotePath)
    , _journal(journal)
    , _progressInfo(std::make_unique<ProgressInfo>())
    , _syncOptions(syncOptions)
{
    // Signal arguments that are stored for a queued call are copied by their registered type, so
    // the registration has to come before the first such signal.
    qRegisterMetaType<SyncFileItem>("SyncFileItem");
    qRegisterMetaType<SyncFileItemPtr>("SyncFileItemPtr");
    qRegisterMetaType<SyncFileItem::Status>("SyncFileItem::Status");
    qRegisterMetaType<SyncFileStatus>("SyncFileStatus");
    qRegisterMetaType<SyncFileItemVector>("SyncFileItemVector");
    qRegisterMetaType<SyncFileItem::Direction>("SyncFileItem::Direction");

    // Local paths are built as _localPath + item path with nothing between them: "/sync/" and
    // "a.txt" give "/sync/a.txt". Without the closing slash they would name something beside the
    // folder.
    ROD_ASSERT(localPath.endsWith(QLatin1Char('/')));

    _excludedFiles = std::make_unique<ExcludedFiles>(localPath);
    _syncFileStatusTracker = std::make_unique<SyncFileStatusTracker>(this);

    // finalize() starts this timer and beginRunState() stops it. The files a run wrote are thus
    // still on record for 30 seconds after it, and a run that begins earlier keeps the record
    // going.
    _clearTouchedFilesTimer.setSingleShot(true);
    _clearTouchedFilesTimer.setInterval(clearTouchedFilesAfterMs);
    connect(&_clearTouchedFilesTimer, &QTimer::timeout, this, &SyncEngine::slotClearTouchedFiles);

    // Every run that ends, successful or not, is the last sync.
    connect(
        this, &SyncEngine::finished, this,
        [this](
            bool) { _journal->keyValueStoreSet(QString::fromLatin1(lastSyncKey), QDateTime::currentSecsSinceEpoch()); },
        Qt::DirectConnection);
}

SyncEngine::~SyncEngine()
{
    // During discovery this ends the run through finalize() and still emits finished. During
    // propagation it only tells the propagator to stop, which is why the state is settled by hand
    // below.
    abort();
    if (_propagator) {
        // The propagator may outlive the engine through other references; it must not call back.
        disconnect(_propagator.data(), nullptr, this, nullptr);
    }
    if (_running) {
        // A run that was still propagating never reaches its end here; the other engines may start again.
        s_anySyncRunning = false;
        _running = false;
    }
    _excludedFiles.reset();
}

// ---- accessors and small slots -------------------------------------------------------------------------------

void SyncEngine::abort()
{
    // A listing sent ahead goes in each case. A run in propagation is not finalized here: that is
    // left to slotPropagationFinished(). A run in discovery ends at once. An idle engine has
    // neither, so nothing else happens.
    dropRootListingAhead();
    if (_propagator) {
        qCInfo(lcEngine) << "Aborting sync in propagator...";
        _propagator->abort();
    } else if (_discoveryPhase) {
        // The end of the run cuts the discovery off the engine and lets it go.
        qCInfo(lcEngine) << "Aborting sync in discovery...";
        finalize(false);
    }
}

void SyncEngine::setNetworkLimits(int upload, int download)
{
    // Remembered even without a propagator: finishSync() calls this again with the stored values
    // once it has created one. A propagator that exists already takes the new limits at once.
    _uploadLimit = upload;
    _downloadLimit = download;

    if (!_propagator) {
        return;
    }
    _propagator->_uploadBandwidthLimit = upload;
    _propagator->_downloadBandwidthLimit = download;

    if (upload != 0 || download != 0) {
        qCInfo(lcEngine) << "Network Limits (down/up) " << download << upload;
    }
}

void SyncEngine::setSingleItemDiscoveryOptions(const SingleItemDiscoveryOptions &singleItemDiscoveryOptions)
{
    // Holds for the next run only, as finalize() puts back the empty options, which are not valid
    // and thus mean a run over the whole folder.
    _singleItemDiscoveryOptions = singleItemDiscoveryOptions;
}

// ---- run start -----------------------------------------------------------------------------------------------

void SyncEngine::listRootAhead()
{
    if (_running) {
        return;
    }
    // An earlier listing still waiting would be replaced without being dropped, so it goes first.
    dropRootListingAhead();
    // the request and the bounds of the one the root job of a run sends
    auto *listing = DiscoverySingleDirectoryJob::syncFolderListing(
        _account, Utility::trailingSlashPath(_remotePath), _syncOptions, this);
    // The listing is held for the next startSync(), which either passes it on to discovery or
    // drops it.
    listing->startHeld();
    _rootListingAhead = listing;
}

#ifdef Q_OS_UNIX
QSharedPointer<FileSystem::LockList> SyncEngine::readLockListAhead(const QString &localPath)
{
    auto lockList = QSharedPointer<FileSystem::LockList>::create();
    // The task has a reference of its own to the list, so a caller that gives up the returned
    // pointer does not free the list under the thread that fills it. The folder's name is encoded
    // here, before the task is queued.
    QThreadPool::globalInstance()->start([lockList, folder = QFile::encodeName(localPath)] {
        // The list is read for the folder as its listings will ask for it; one that cannot be opened now leaves
        // the reading to them.
        const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd >= 0) {
            (void)lockList->snapshotFor(folderFd);
            ::close(folderFd);
        }
    });
    return lockList;
}
#endif

void SyncEngine::dropStartAhead()
{
    dropRootListingAhead();
#ifdef Q_OS_UNIX
    _lockListAhead.reset();
#endif
}

void SyncEngine::dropRootListingAhead()
{
    if (_rootListingAhead) {
        // The member is emptied before drop() runs, so whatever the drop sets off finds no listing
        // here any more.
        std::exchange(_rootListingAhead, nullptr)->drop();
    }
}

void SyncEngine::reportStartRefused(AnotherSyncNeeded verdict)
{
    // Set at once, while finished comes later, so the verdict is in place when the receiver looks
    // at it.
    _anotherSyncNeeded = verdict;
    // The owner waits for finished; it gets one from the event loop, so that it can react to it freely.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A run that has begun in the meantime emits its own finished; a second one from here
            // would look like the end of that run. If the engine is destroyed first, the queued
            // call goes with it.
            if (!_running) {
                Q_EMIT finished(false);
            }
        },
        Qt::QueuedConnection);
}

void SyncEngine::failStart(const QString &message)
{
    // For failures after beginRunState(). The error comes before finished, which finalize() emits.
    // Callers have to return right after this: a receiver of finished may already have started the
    // next run, whose state must not be touched by the failed one.
    Q_EMIT syncError(message, ErrorCategory::GenericError);
    finalize(false);
}

bool SyncEngine::unlockLeftoverEncryptedFolders()
{
    // The folders are taken one by one and the first unreadable token ends the loop. Unlock jobs
    // started for the folders before it go on; the folders after it wait for a later start.
    const auto lockedFolders = _journal->e2EeLockedFolders();
    for (const auto &[folderId, encryptedToken] : lockedFolders) {
        qCInfo(lcEngine) << "start unlock job for folderId:" << folderId;
        const auto token = decryptLockToken(_account, encryptedToken);
        if (!token) {
            qCWarning(lcEngine) << "decrypt failed";
            // No run may change the folder while it stays locked; the user has to know why nothing happens.
            Q_EMIT syncError(tr("An end-to-end encrypted folder is still locked from an earlier sync and cannot be "
                                "unlocked, because the lock cannot be read with this account's encryption keys. "
                                "Set up end-to-end encryption for this account to go on."),
                ErrorCategory::GenericError);
            return false;
        }
        // The unlock runs on its own; the run does not wait for it.
        auto *job = new UnlockEncryptFolderApiJob(_account, folderId, *token, _journal, this);
        job->setShouldRollbackMetadataChanges(true);
        job->start();
    }
    return true;
}

void SyncEngine::decideLocalCaseFolding()
{
    // Asked at the start of every run: another drive may be mounted at the folder's path by the next one.
    if (_syncOptions._localFoldsCase) {
        // A value given in the options beats the probe.
        _runFoldsCase = *_syncOptions._localFoldsCase;
        return;
    }
    const auto folds = FileSystem::foldsCase(_localPath);
    if (!folds) {
        qCInfo(lcEngine) << "Cannot tell whether the sync folder's file system ignores letter case; taken as if it did";
    } else {
        qCInfo(lcEngine) << "The sync folder's file system" << (*folds ? "ignores" : "keeps apart") << "letter case";
    }
    // Without an answer, "Foo.txt" and "foo.txt" are treated as one file.
    _runFoldsCase = folds.value_or(true);
}

// False means that this start goes no further: either a clean-up of poll records is under way and
// calls startSync() again when it is done, or the refusal has been reported. In neither case has a
// run begun, so there is nothing to finalize.
bool SyncEngine::settleLeftoversBeforeStart()
{
    // Read and cleared in one step: the flag excuses only the start the clean-up itself makes.
    // Without it the records that are left would set off one clean-up after another; if it stayed
    // set, later starts would not look at them again.
    const bool pollsJustCleaned = std::exchange(_pollsJustCleaned, false);
    if (!_journal->exists()) {
        return true;
    }
    if (_cleanupPollsJob) {
        // The running clean-up starts the run when it is done.
        return false;
    }
    if (!pollsJustCleaned && !_journal->getPollInfos().isEmpty()) {
        qCInfo(lcEngine) << "Finish Poll jobs before starting a sync";
        auto *job = new CleanupPollsJob(_account, _journal, _localPath, _syncOptions._vfs, this);
        _cleanupPollsJob = job;
        connect(job, &CleanupPollsJob::finished, this, [this] {
            // Cleared before startSync() is called, or that start would stop at the check for a
            // clean-up in progress.
            _cleanupPollsJob = nullptr;
            // The records that are left failed without a fatal error; they wait for the next start.
            _pollsJustCleaned = true;
            startSync();
        });
        connect(job, &CleanupPollsJob::aborted, this, &SyncEngine::slotCleanPollsJobAborted);
        job->start();
        return false;
    }
    if (!unlockLeftoverEncryptedFolders()) {
        // No follow-up is asked for, since a further start would meet the same unreadable token
        // until the account's encryption is set up.
        reportStartRefused(NoFollowUp);
        return false;
    }
    return true;
}

void SyncEngine::scheduleOutdatedEncryptedFolders()
{
    const auto apiVersion = _account->capabilities().clientSideEncryptionVersion();
    // The server's API version is turned into an item status and that into the journal's status,
    // because the query compares it with the numbers stored in the rows. The folders found are
    // only marked here; discovery lists them later in this run.
    const auto journalStatus = EncryptionStatusEnums::journalStatusFromItemStatus(
        EncryptionStatusEnums::itemStatusForApiVersion(apiVersion));
    _journal->listAllE2eeFoldersWithEncryptionStatusLessThan(static_cast<int>(journalStatus),
        [this](const SyncJournalFileRecord &record) { _journal->schedulePathForRemoteDiscovery(record._path); });
}

void SyncEngine::beginRunState()
{
    // From here on a start that fails has to go through finalize(), which clears this flag. A
    // plain return would keep every engine of the process from starting.
    s_anySyncRunning = true;
    _running = true;
    // Each run has its own number, by which promptUserBeforePropagation() tells a late answer to
    // an earlier run from one to the current run.
    ++_runId;
    _anotherSyncNeeded = NoFollowUp;
    _blacklistRetryIn.reset();
    _clearTouchedFilesTimer.stop();
    // These two are filled by slotItemDiscovered() and read by handleMassDeletion(): removals
    // without a single item that stays mean that everything would go.
    _sawUnchangedItem = false;
    _sawRemoval = false;
    _seenConflictFiles.clear();
    _skippedFolders.clear();
    _progressInfo->reset();
}

bool SyncEngine::checkLocalFolderForRun()
{
    if (!FileSystem::fileExists(_localPath)) {
        // The follow-up is set before failStart(), because finished is emitted from within it and
        // its receiver may ask for the verdict right then. A missing folder may be back later, so
        // a delayed run is asked for.
        _anotherSyncNeeded = FollowUpDelayed;
        const QString dead = MountTable::deadMountMessage(_localPath);
        failStart(dead.isEmpty() ? QStringLiteral("Unable to find local sync folder.") : dead);
        return false;
    }
    const qint64 minFree = criticalFreeSpaceLimit();
    const qint64 freeBytes = Utility::freeDiskSpace(_localPath);
    // Unknown free space is logged and does not stop the run.
    if (freeBytes < 0) {
        qCWarning(lcEngine) << "Could not determine free space available at" << _localPath;
    } else if (const auto refusal = tooLittleSpaceMessage(freeBytes); !refusal.isEmpty()) {
        qCWarning(lcEngine) << "Too little space available at" << _localPath << ". Have" << freeBytes
                            << "bytes and require at least" << minFree << "bytes";
        _anotherSyncNeeded = FollowUpDelayed;
        failStart(refusal);
        return false;
    } else {
        qCInfo(lcEngine) << "There are" << freeBytes << "bytes available at" << _localPath;
    }
    return true;
}

bool SyncEngine::openJournalForRun()
{
    // Asked before open(), which may create the journal; afterwards a first sync could not be told
    // from a later one.
    if (_journal->exists()) {
        qCInfo(lcEngine) << "Sync with existing sync journal";
    } else {
        qCInfo(lcEngine) << "New sync (no sync journal exists)";
    }
    qCInfo(lcEngine) << QStringLiteral("Using Qt ") + QString::fromLatin1(qVersion()) + QStringLiteral(" SSL library ")
            + QSslSocket::sslLibraryVersionString() + QStringLiteral(" on ") + Utility::platformName();

    if (!_journal->open()) {
        qCWarning(lcEngine) << "No way to create a sync journal!";
        // A dead mount over the folder hides the journal: the mount is what the user has to free.
        if (const QString dead = MountTable::deadMountMessage(_localPath); !dead.isEmpty()) {
            failStart(dead);
            return false;
        }
        failStart(tr("Unable to open or create the local sync database. Make sure you have write access in the "
                     "sync folder."));
        return false;
    }
    return true;
}

bool SyncEngine::prepareRunOptions()
{
    // Has to come first: the exclusions and the blacklist below take over its result, and so do
    // the options later given to discovery and to the propagator.
    decideLocalCaseFolding();
    // the drive's answer, not the platform's, tells which spellings are one file to the exclusions and the blacklist
    _excludedFiles->setIgnoresCase(_runFoldsCase);
    _journal->setBlacklistIgnoresCase(_runFoldsCase);
    _journal->clearEtagStorageFilter();
    _excludedFiles->setExcludeConflictFiles(!_account->capabilities().uploadConflictFiles());

    _lastLocalDiscoveryStyle = _localDiscoveryStyle;
    // Copied for the run: setLocalDiscoveryOptions() may change the member before the run is over,
    // yet runCoveredWholeTree() has to judge by the style the run began with.
    _runLocalDiscoveryStyle = _localDiscoveryStyle;
    _runIsSingleItem = _singleItemDiscoveryOptions.isValid();

    // In suffix mode a virtual file is recognised by the end of its name, so an empty suffix would
    // leave nothing to tell it from a real file.
    if (_syncOptions._vfs && _syncOptions._vfs->mode() == Vfs::WithSuffix
        && _syncOptions._vfs->fileSuffix().isEmpty()) {
        failStart(tr("Using virtual files with suffix, but suffix is not set"));
        return false;
    }
    return true;
}

std::optional<QStringList> SyncEngine::readSelectiveSyncBlackList()
{
    bool ok = false;
    const auto selectiveSyncBlackList = _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    // An unreadable list is not the same as an empty one: going on without it would bring in
    // folders the user has deselected. No value therefore means that the run has already been
    // ended through failStart(), while an empty list is a valid answer.
    if (!ok) {
        qCWarning(lcEngine) << "Could not retrieve selective sync list from DB";
        failStart(tr("Unable to read the blacklist from the local database"));
        return std::nullopt;
    }
    if (!selectiveSyncBlackList.isEmpty()) {
        qCInfo(lcEngine) << "Using Selective Sync";
    } else {
        qCInfo(lcEngine) << "NOT Using Selective Sync";
    }
    return selectiveSyncBlackList;
}

void SyncEngine::reportDiscoveryStart()
{
    _runStopWatch.start();
    _progressInfo->_status = ProgressInfo::Starting;
    Q_EMIT transmissionProgress(*_progressInfo);

    qCInfo(lcEngine) << "#### Discovery start ####################################################";
    qCInfo(lcEngine) << "Server" << _account->serverVersion()
                     << (_account->isHttp2Supported() ? QStringLiteral("Using HTTP/2") : QString());
    _progressInfo->_status = ProgressInfo::Discovery;
    Q_EMIT transmissionProgress(*_progressInfo);
}

// On false the run is over, and finalize() has already let go of the phase, so the caller must not
// use its pointer any more.
bool SyncEngine::setUpDiscoveryPhase(DiscoveryPhase *phase, const QStringList &selectiveSyncBlackList)
{
    DiscoverySettings settings;
    settings.filesystemPermissionsReliable = _filesystemPermissionsReliable;
    settings.driveNames = _driveNames;
    settings.acceptedInvalidFileNames = _acceptedInvalidFileNames;
    settings.account = _account;
    settings.excludedFiles = _excludedFiles.get();
    {
        const QString excludeFilePath = _localPath + QString::fromLatin1(excludeFileName);
        if (FileSystem::fileExists(excludeFilePath)) {
            // Done at each run, so rules edited in the folder's own exclude file since the last
            // run take effect in this one.
            _excludedFiles->addExcludeFilePath(excludeFilePath);
            _excludedFiles->reloadExcludeFiles();
        }
    }
    settings.journal = _journal;
    settings.localRoot = Utility::trailingSlashPath(_localPath);
    settings.remoteRoot = Utility::trailingSlashPath(_remotePath);
    settings.options = _syncOptions;
    // The run's own answers replace those of the options, so that discovery judges spellings and
    // file times as the exclusions, the blacklist and the propagator do.
    settings.options._localFoldsCase = _runFoldsCase;
    settings.options._localReadSince = _runLocalReadSince;
    settings.localDiscoveryPredicate = [this](const QString &path) { return shouldDiscoverLocally(path); };
    settings.selectiveSyncBlackList = selectiveSyncBlackList;
    bool ok = false;
    settings.selectiveSyncWhiteList = _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok);
    // Checked like the blacklist before it: with a list that failed to load, the run would take
    // chosen folders for ones not chosen.
    if (!ok) {
        qCWarning(lcEngine) << "Unable to read selective sync list, aborting.";
        failStart(tr("Unable to read from the sync journal."));
        return false;
    }
    applyServerNameRules(settings);
    settings.ignoreHiddenFiles = _ignoreHiddenFiles;
    phase->setSettings(std::move(settings));
    phase->moves().setFoldersKeptHere(foldersKeptHere());
    if (_runIsSingleItem) {
        // Narrows discovery to the one file asked for; the other entries of its folder are not
        // what this run is about.
        phase->setListExclusiveFiles(QStringList { _singleItemDiscoveryOptions.filePath });
    }
    return true;
}

void SyncEngine::applyServerNameRules(DiscoverySettings &settings)
{
    const auto &capabilities = _account->capabilities();
    settings.forbiddenFilenames = capabilities.forbiddenFilenames();
    settings.forbiddenBasenames = capabilities.forbiddenFilenameBasenames();
    settings.forbiddenExtensions = capabilities.forbiddenFilenameExtensions();
    settings.forbiddenCharacters = capabilities.forbiddenFilenameCharacters();
    _enforceWindowsFileNameCompatibility = true;
    settings.enforceWindowsFileNameCompatibility = true;

    QString invalidFilenamePattern = capabilities.invalidFilenameRegex();
    // The test is for null, not for empty: a server that sends an empty pattern does not get the
    // fallback, and then no pattern is set at all.
    if (invalidFilenamePattern.isNull() && _account->serverVersionInt() < Account::makeServerVersion(8, 1, 0)) {
        // Servers before 8.1 send no pattern but reject these characters.
        invalidFilenamePattern = QStringLiteral("[\\\\:?*\"<>|]");
    }
    if (!invalidFilenamePattern.isEmpty()) {
        settings.invalidFilenamePattern = QRegularExpression(invalidFilenamePattern);
    }
    settings.serverBlacklistedFiles = capabilities.blacklistedFiles();
}

void SyncEngine::connectDiscoveryPhase(DiscoveryPhase *phase)
{
    connect(phase, &DiscoveryPhase::itemDiscovered, this, &SyncEngine::slotItemDiscovered);
    connect(phase, &DiscoveryPhase::newBigFolder, this, &SyncEngine::newBigFolder);
    connect(phase, &DiscoveryPhase::existingFolderNowBig, this, &SyncEngine::existingFolderNowBig);
    connect(phase, &DiscoveryPhase::fatalError, this, [this](const QString &errorString, ErrorCategory category) {
        if (!_discoveryPhase) {
            return;
        }
        // The outcome is read before finalize() lets go of the phase. A follow-up that is already
        // set stays as it is.
        if (_discoveryPhase->outcome().laterSyncNeeded() && _anotherSyncNeeded == NoFollowUp) {
            _anotherSyncNeeded = FollowUpDelayed;
        }
        Q_EMIT syncError(errorString, category);
        finalize(false);
    });
    connect(phase, &DiscoveryPhase::finished, this, &SyncEngine::slotDiscoveryFinished);
    connect(phase, &DiscoveryPhase::silentlyExcluded, _syncFileStatusTracker.get(),
        &SyncFileStatusTracker::slotAddSilentlyExcluded);
    connect(
        phase, &DiscoveryPhase::remnantReadOnlyFolderDiscovered, this, &SyncEngine::remnantReadOnlyFolderDiscovered);
    connect(phase, &DiscoveryPhase::seenLockedFile, this, &SyncEngine::seenLockedFile);
}

ProcessDirectoryJob *SyncEngine::makeRootJob(DiscoveryPhase *phase)
{
    const qint64 lastSync = _journal->keyValueStoreGetInt(QString::fromLatin1(lastSyncKey), 0);
    // Also taken for a single file that lies directly in the sync folder: it has no folder item,
    // so the job starts at the root and the exclusive file list does the narrowing.
    if (!_runIsSingleItem || !_singleItemDiscoveryOptions.discoveryDirItem) {
        return new ProcessDirectoryJob(phase, PinState::AlwaysLocal, lastSync, phase);
    }
    // A job that starts below the root does not get the fingerprint from the root's listing.
    // Noting the stored one makes the comparison in finishSync() come out equal; otherwise the run
    // would be taken for one against a restored server.
    phase->outcome().noteDataFingerprint(_journal->dataFingerprint());
    const auto &options = _singleItemDiscoveryOptions;
    ProcessDirectoryJob::PathTuple path;
    path._journalPath = path._targetPath = path._serverPath = path._localPath = options.discoveryPath;

    SyncJournalFileRecord record;
    const bool recordFound = _journal->getFileRecord(options.discoveryDirItem->_path, &record) && record.isValid();
    const auto queryMode = recordFound ? ProcessDirectoryJob::NormalQuery : ProcessDirectoryJob::ParentDontExist;

    // Without virtual files everything is local. With them, a folder the journal does not know
    // starts as online-only, and a known one takes the state stored for exactly its path, or
    // Unspecified when none is stored, which leaves the choice to the folders above.
    PinState pinState = PinState::AlwaysLocal;
    if (_syncOptions._vfs && _syncOptions._vfs->mode() != Vfs::Off) {
        if (!recordFound) {
            pinState = PinState::OnlineOnly;
        } else {
            const auto stored = _journal->internalPinStates().rawForPath(options.discoveryDirItem->_path.toUtf8());
            pinState = stored ? *stored : PinState::Unspecified;
        }
    }
    return new ProcessDirectoryJob(
        phase, pinState, path, options.discoveryDirItem, SyncFileItemPtr(), queryMode, lastSync, phase);
}

void SyncEngine::startRootJob(DiscoveryPhase *phase, ProcessDirectoryJob *rootJob)
{
    // Connected before the job starts, so that nothing it reports can be missed.
    connect(rootJob, &ProcessDirectoryJob::etag, this, &SyncEngine::slotRootEtagReceived);
    // The account is both the context and a raw pointer in the handler: the connection ends with
    // the account, and the handler does not keep it alive as a shared pointer would.
    connect(rootJob, &ProcessDirectoryJob::updatedRootFolderQuota, _account.data(),
        [account = _account.data()](int64_t bytesUsed, int64_t bytesAvailable) {
            Q_EMIT account->rootFolderQuotaChanged(bytesUsed, bytesAvailable);
        });
    connect(rootJob, &ProcessDirectoryJob::rootFileIdReceived, this, &SyncEngine::slotRootFileIdReceived);
    connect(phase, &DiscoveryPhase::addErrorToGui, this, &SyncEngine::addErrorToGui);

    phase->startJob(rootJob);
}

void SyncEngine::startSync()
{
    if (_running) {
        // This engine's own run ends with its own finished.
        return;
    }
    // A listing sent ahead serves only a start that goes straight to the discovery of the whole folder: one that
    // waits for something first would take an answer from before it.
    QPointer<DiscoverySingleDirectoryJob> rootListingAhead = std::exchange(_rootListingAhead, nullptr);
#ifdef Q_OS_UNIX
    // Taken out of the member like the listing above, so that what was read ahead serves one start
    // at most.
    const auto lockListAhead = std::exchange(_lockListAhead, {});
#endif
    // Covers each early return below. Once the listing has been handed to the phase, the local
    // pointer is null and the guard does nothing.
    const auto dropUnused = qScopeGuard([&rootListingAhead] {
        if (rootListingAhead) {
            rootListingAhead->drop();
        }
    });
    if (!settleLeftoversBeforeStart()) {
        return;
    }
    // This engine is known to be idle here, so the flag belongs to another one. The leftovers are
    // settled before this check, as they need no run of their own.
    if (s_anySyncRunning) {
        qCInfo(lcEngine) << "Another sync is in progress; this one waits for a later start";
        reportStartRefused(FollowUpDelayed);
        return;
    }
    // Encrypted folders recorded with an older encryption status than the server offers are listed again.
    scheduleOutdatedEncryptedFolders();

    // Up to here a refused start leaves no run behind; from here on each failure has called
    // failStart(), so the returns below have nothing left to clean up.
    beginRunState();
    // Before anything of the local folder is read: a file written after this keeps the time of this second or
    // gets a later one.
    _runLocalReadSince = QDateTime::currentSecsSinceEpoch();
    if (!checkLocalFolderForRun()) {
        return;
    }
    _runItems.clear();
    _itemsCollected = false;
    // The order matters: the options are prepared with calls on the journal, which therefore has
    // to be open. When opening fails, the second call is not made.
    if (!openJournalForRun() || !prepareRunOptions()) {
        return;
    }
    _errorTimes.begin(_journal);
    const auto selectiveSyncBlackList = readSelectiveSyncBlackList();
    if (!selectiveSyncBlackList) {
        return;
    }
    // Marks journal paths for a fresh listing, so it has to come before discovery reads the
    // journal.
    processCaseClashConflictsBeforeDiscovery();
    _localLockFiles = {};
    reportDiscoveryStart();

    _remnantReadOnlyFolders.clear();
    // Tried at every start: another drive may be mounted at the folder by now.
    _driveNames = DriveNames::probe(_localPath);

    _discoveryPhase = std::make_unique<DiscoveryPhase>();
    auto *phase = _discoveryPhase.get();
    if (!setUpDiscoveryPhase(phase, *selectiveSyncBlackList)) {
        return;
    }
    // Connected after the set-up: had that failed, the phase would be gone by now.
    connectDiscoveryPhase(phase);
#ifdef Q_OS_UNIX
    if (lockListAhead) {
        phase->setLockList(lockListAhead);
    }
#endif
    // A job for one folder below the root does not list the root. The listing then stays with the
    // guard above, which drops it.
    if (!_runIsSingleItem || !_singleItemDiscoveryOptions.discoveryDirItem) {
        phase->setRootListingAhead(std::exchange(rootListingAhead, nullptr));
    }
    startRootJob(phase, makeRootJob(phase));
}

void SyncEngine::slotCleanPollsJobAborted(const QString &error, ErrorCategory category)
{
    // Clears the way for a new clean-up at the next start. No run had begun, so finalize() leaves
    // the process-wide flag alone and in the main reports finished(false).
    _cleanupPollsJob = nullptr;
    Q_EMIT syncError(error, category);
    finalize(false);
}

// ---- discovered items ----------------------------------------------------------------------------------------

void SyncEngine::slotFolderDiscovered(bool local, const QString &folder)
{
    // The first folder passes because the timer is not valid yet. With reports at most every 200
    // ms, a folder 150 ms after the last report is left out for good, and one after 210 ms is
    // shown.
    if (_folderProgressThrottle.isValid() && _folderProgressThrottle.elapsed() < folderProgressIntervalMs) {
        return;
    }
    _folderProgressThrottle.start();

    if (local) {
        _progressInfo->_currentDiscoveredLocalFolder = folder;
        _progressInfo->_currentDiscoveredRemoteFolder.clear();
    } else {
        _progressInfo->_currentDiscoveredRemoteFolder = folder;
        _progressInfo->_currentDiscoveredLocalFolder.clear();
    }
    Q_EMIT transmissionProgress(*_progressInfo);
}

void SyncEngine::slotRootEtagReceived(const QByteArray &etag, const QDateTime &time)
{
    // The first ETag that is not empty is kept and announced; later ones are ignored.
    if (_rootEtag.isEmpty()) {
        qCDebug(lcEngine) << "Root etag:" << etag;
        _rootEtag = etag;
        Q_EMIT rootEtag(_rootEtag, time);
    }
}

void SyncEngine::slotRootFileIdReceived(qint64 fileId)
{
    // A separate flag marks the id as known, so that no number, 0 included, has to stand for "none
    // yet".
    if (!_rootFileIdKnown) {
        _rootFileId = fileId;
        _rootFileIdKnown = true;
        Q_EMIT rootFileIdReceived(fileId);
    }
}

void SyncEngine::slotNewItem(const SyncFileItemPtr &item)
{
    _progressInfo->adjustTotalsForFile(*item);
}

void SyncEngine::slotItemDiscovered(const SyncFileItemPtr &item)
{
    Q_EMIT itemDiscovered(item);

    const bool isConflictCopy = Utility::isConflictFile(item->_path);
    if (isConflictCopy) {
        _seenConflictFiles.insert(item->_path);
    }

    const auto instruction = item->_instruction;
    // A file whose metadata alone changed is settled on the spot and does not enter _runItems, so
    // the propagator does not see it. A folder with the same instruction goes on and is queued.
    if (instruction == ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA && !item->isDirectory()) {
        applyMetadataOnlyUpdate(item);
        return;
    }
    if (instruction == ROdidEnums::RODID_INSTRUCTION_NONE) {
        _sawUnchangedItem = true;
        _syncFileStatusTracker->slotCheckAndRemoveSilentlyExcluded(item->_path);
        // The capabilities are looked up only for a conflict copy: most items are none.
        if (isConflictCopy && _account->capabilities().uploadConflictFiles()) {
            item->_errorString = tr("Unresolved conflict.");
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::Conflict;
        }
        return;
    }
    if (instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE) {
        // What goes because the user deselected it is a choice already made, and it must not set
        // off the question about deleting all files.
        if (!item->_excludedBySelectiveSync) {
            _sawRemoval = true;
        }
    } else if (instruction == ROdidEnums::RODID_INSTRUCTION_RENAME) {
        // A renamed file is still there, as is one whose new version goes up below. Both show that
        // the folder has not been emptied.
        _sawUnchangedItem = true;
    } else if ((instruction == ROdidEnums::RODID_INSTRUCTION_SYNC
                   || instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE)
        && item->_direction == SyncFileItem::Up) {
        _sawUnchangedItem = true;
    }

    // Discovery did not look below a folder it ignores: the journal rows there are not this run's to judge.
    if (item->isDirectory()
        && (instruction == ROdidEnums::RODID_INSTRUCTION_IGNORE
            || instruction == ROdidEnums::RODID_INSTRUCTION_ERROR)) {
        _skippedFolders.append(item->_path);
    }

    // May turn the item into an ignored one while an earlier error still holds it back. The item
    // is queued all the same, so that the skipped file is reported.
    checkErrorBlacklisting(*item);
    _itemsCollected = true;

    // Before the first item that is not less; later arrivals with the same destination go first.
    const auto it = std::lower_bound(_runItems.begin(), _runItems.end(), item);
    _runItems.insert(it, item);

    slotNewItem(item);

    if (item->isDirectory()) {
        // An item without an ETag is shown as a local folder in the progress, one with an ETag as
        // a remote one.
        slotFolderDiscovered(item->_etag.isEmpty(), item->_path);
    }
}

void SyncEngine::noteFolderInodes(const SyncFileItemVector &syncItems)
{
    // Another folder stands here at the record's name (the one the record was made for went elsewhere). The record
    // is written whole only once all below it went well, maybe runs later; its inode is the new folder's from now
    // on, or the folder that went elsewhere would be taken for this one when it is met at its new name. Done once
    // discovery has ended, so that all of it judged by the same records.
    for (const auto &item : syncItems) {
        // An inode of 0 says nothing about which folder this is, so such an item leaves the record
        // alone.
        if (item->_instruction != ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA
            || item->_type != ROdidEnums::ItemTypeDirectory || !item->_inode) {
            continue;
        }
        SyncJournalFileRecord record;
        if (!_journal->getFileRecord(item->_path, &record) || !record.isValid() || !record.isDirectory()
            || record._inode == item->_inode) {
            continue;
        }
        qCInfo(lcEngine) << "The folder" << item->_path << "is another one than its record's: inode" << record._inode
                         << "->" << item->_inode;
        // Only the inode changes: the other values are written back as the record has them, so the
        // folder still counts as unfinished in every other respect.
        if (!_journal->updateLocalMetadata(
                item->_path, record._modtime, record._fileSize, item->_inode, record._localSeenAt, record._lockstate)) {
            qCWarning(lcEngine) << "Could not update the inode of folder" << item->_path;
        }
    }
}

void SyncEngine::applyMetadataOnlyUpdate(const SyncFileItemPtr &item)
{
    // Nothing is written to the file in this case: the journal row takes the new time, size, inode
    // and lock state, and no itemCompleted is emitted.
    if (item->_direction != SyncFileItem::Down) {
        // Only the local side changed.
        SyncJournalFileLockInfo lockInfo;
        lockInfo._locked = item->_lockStatus == SyncFileItemEnums::LockStatus::LockedItem;
        lockInfo._lockOwnerDisplayName = item->_lockOwnerDisplayName;
        lockInfo._lockOwnerId = item->_lockOwnerId;
        lockInfo._lockOwnerType = static_cast<qint64>(item->_lockOwnerType);
        lockInfo._lockOwnerEditor = item->_lockOwnerEditor;
        lockInfo._lockTime = item->_lockTime;
        lockInfo._lockTimeout = item->_lockTimeout;
        lockInfo._lockToken = item->_lockToken;
        // discovery read the file in this run
        if (!_journal->updateLocalMetadata(
                item->_path, item->_modtime, item->_size, item->_inode, _runLocalReadSince, lockInfo)) {
            qCWarning(lcEngine) << "Could not update local metadata for file" << item->_path;
        }
        _sawUnchangedItem = true;
        return;
    }

    const QString filePath = _localPath + item->_path;
    SyncJournalFileRecord prev;
    const bool havePrev = _journal->getFileRecord(item->_path, &prev) && prev.isValid();
    bool modified = false;

    const bool readOnly = isReadOnlyByPermissions(item->_remotePerm);
    // The file's read-only state follows the server only when the write permission differs from
    // the recorded one; otherwise it is left as it is found. Without a record there is nothing to
    // compare with.
    if (havePrev
        && prev._remotePerm.hasPermission(RemotePermissions::Writable)
            != item->_remotePerm.hasPermission(RemotePermissions::Writable)) {
        modified = FileSystem::setFileReadOnlyWeak(filePath, readOnly);
    }
    // Here the state on disk is known to be wrong, so it is set whether or not the permission
    // changed.
    if (item->_localPermissionsInvalid) {
        FileSystem::setFileReadOnly(filePath, readOnly);
    }
    // Without a record the size is compared with 0: a new item of 12 bytes counts as modified, an
    // empty one does not.
    if (item->_size != (havePrev ? prev._fileSize : 0)) {
        modified = true;
    }

    auto record = item->toSyncJournalFileRecordWithInode(filePath);
    // The content is not transferred here, so the checksum known from before still holds; writing
    // the record without it would lose it.
    if (record._checksumHeader.isEmpty()) {
        record._checksumHeader = prev._checksumHeader;
    }
    // Only a file this run's discovery read is known to hold what the record says from the run's start on; one of a
    // folder it did not read again is known from the time the previous record names.
    record._localSeenAt = item->_localModtimeAtDiscovery != 0 ? _runLocalReadSince : prev._localSeenAt;
    // Once set, the flag stays set: this update alone is no proof that the ignored children are
    // gone.
    record._ignoredChildrenRemote = record._ignoredChildrenRemote || prev._ignoredChildrenRemote;

    const auto vfs = _syncOptions._vfs;
    // A failure here or in the steps up to the journal write returns early. The old record then
    // stays in place and does not claim an update that was not made.
    if (item->_type == ROdidEnums::ItemTypeFile && vfs && vfs->mode() != Vfs::Off) {
        const auto result = vfs->convertToPlaceholder(filePath, *item, QString(), Vfs::DatabaseMetadata);
        if (!result) {
            item->_status = SyncFileItem::NormalError;
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_ERROR;
            item->_errorString = tr("Could not update file: %1").arg(result.error());
            Q_EMIT itemCompleted(item, ErrorCategory::GenericError);
            return;
        }
        modified = true;
    }

    if (item->_type == ROdidEnums::ItemTypeVirtualFile) {
        // A file locked by somebody else, or by another kind of lock than this client takes, stays read-only.
        const auto ownLockType = _account->capabilities().filesLockTypeAvailable()
            ? SyncFileItemEnums::LockOwnerType::TokenLock
            : SyncFileItemEnums::LockOwnerType::UserLock;
        if (item->_lockStatus == SyncFileItemEnums::LockStatus::LockedItem
            && (item->_lockOwnerType != ownLockType || item->_lockOwnerId != _account->davUser())) {
            qCDebug(lcEngine) << filePath << "file is locked: making it read only";
            FileSystem::setFileReadOnly(filePath, true);
        } else {
            // Reached for an unlocked file and also for one locked by this user with this client's
            // kind of lock. Both follow the server's permissions.
            qCDebug(lcEngine) << filePath << "file is not locked: making it" << (readOnly ? "read only" : "read write");
            FileSystem::setFileReadOnlyWeak(filePath, readOnly);
        }
    }

    // A changed virtual file is updated through its backend, which gets the whole item. In all
    // other cases the time is set directly, and only when it differs from the recorded one, so an
    // unchanged file is not touched.
    if (modified && item->_type == ROdidEnums::ItemTypeVirtualFile && vfs) {
        const auto result = vfs->updateMetadata(*item, filePath, QString());
        if (!result) {
            item->_status = SyncFileItem::NormalError;
            item->_instruction = ROdidEnums::RODID_INSTRUCTION_ERROR;
            item->_errorString = tr("Could not update virtual file metadata: %1").arg(result.error());
            Q_EMIT itemCompleted(item, ErrorCategory::GenericError);
            return;
        }
    } else if (item->_modtime != (havePrev ? prev._modtime : 0) && !FileSystem::setModTime(filePath, item->_modtime)) {
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_ERROR;
        item->_errorString = tr("Could not update file metadata: %1").arg(filePath);
        Q_EMIT itemCompleted(item, ErrorCategory::GenericError);
        return;
    }

    if (const auto stored = _journal->setFileRecord(record); !stored) {
        item->_status = SyncFileItem::NormalError;
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_ERROR;
        item->_errorString = tr("Could not set file record to local DB: %1").arg(record.path());
        qCWarning(lcEngine) << "Could not set file record to local DB" << record.path();
    }

    Q_EMIT itemCompleted(item, ErrorCategory::NoError);
    _sawUnchangedItem = true;
}

// True means that the item is skipped in this run; it has then been turned into an ignored one
// with the earlier error as its text. False leaves the instruction alone, and the item is tried.
bool SyncEngine::checkErrorBlacklisting(SyncFileItem &item)
{
    if (!_journal) {
        qCCritical(lcEngine) << "Journal is undefined!";
        return false;
    }

    const auto entry = _journal->errorBlacklistEntry(item._path);
    item._inErrorBlacklist = false;
    if (!entry.isValid()) {
        return false;
    }
    // Set before the checks below: deleteStaleErrorBlacklistEntries() keeps the entries of flagged
    // items, so an expired entry is still there while its item is tried again.
    item._inErrorBlacklist = true;

    const qint64 now = Utility::qDateTimeToTime_t(QDateTime::currentDateTimeUtc());
    // Example: with a last try at 1000 and a duration of 60, the item is held back at 1059 for one
    // more second and tried again at 1060.
    if (now >= entry._lastTryTime + entry._ignoreDuration) {
        qCInfo(lcEngine) << "blacklist entry for " << item._path << " has expired!";
        return false;
    }

    if (item._direction == SyncFileItem::Up) {
        // A time of 0 is unknown. Whether the file changed since the failure cannot be told then,
        // and the item gets its try.
        if (item._modtime == 0 || entry._lastTryModtime == 0) {
            return false;
        }
        // The failure belonged to another version of the file or, below, to another target name;
        // it says nothing about the present one, so there is no waiting.
        if (item._modtime != entry._lastTryModtime) {
            qCInfo(lcEngine) << item._path << " is blacklisted, but has changed mtime!";
            return false;
        }
        if (item._renameTarget != entry._renameTarget) {
            qCInfo(lcEngine) << item._path << " is blacklisted, but rename target changed from" << entry._renameTarget;
            return false;
        }
    } else if (item._direction == SyncFileItem::Down) {
        // For downloads the ETag plays the part of the modification time: an unknown or a
        // different one lifts the block.
        if (item._etag.isEmpty() || entry._lastTryEtag.isEmpty()) {
            qCInfo(lcEngine) << item._path << "one ETag is empty, no blacklisting";
            return false;
        }
        if (item._etag != entry._lastTryEtag) {
            qCInfo(lcEngine) << item._path << " is blacklisted, but has changed etag!";
            return false;
        }
    }

    // At least 1, since expired entries have returned above.
    const qint64 waitSeconds = entry._lastTryTime + entry._ignoreDuration - now;
    qCInfo(lcEngine) << "Item is on blacklist: " << entry._path << "retries:" << entry._retryCount << "for another"
                     << waitSeconds << "s";
    // Keeps the shortest wait of all skipped items: after 300 seconds for one file and 120 for
    // another, it holds 120.
    if (!_blacklistRetryIn || *_blacklistRetryIn > std::chrono::seconds(waitSeconds)) {
        _blacklistRetryIn = std::chrono::seconds(waitSeconds);
    }

    item._instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
    item._status = SyncFileItem::BlacklistedError;
    // The error it is skipped for is that of its last try.
    item._errorSince = entry._lastTryTime;
    // The remaining seconds are multiplied by 1000 because the description is made from
    // milliseconds.
    item._errorString
        = tr("%1 (skipped due to earlier error, trying again in %2)")
              .arg(entry._errorString, Utility::durationToDescriptiveString1(static_cast<quint64>(waitSeconds) * 1000));

    // The upload is not tried in this run, so nothing else would report that the server is still
    // full. Repeats are filtered out in the slot.
    if (entry._errorCategory == SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage) {
        slotInsufficientRemoteStorage();
    }
    return true;
}

// ---- reconciliation, propagation and finish ------------------------------------------------------------------

void SyncEngine::slotDiscoveryFinished()
{
    if (!_discoveryPhase) {
        return;
    }

    qCInfo(lcEngine) << "#### Discovery end #################################################### "
                     << _runStopWatch.addLapTime(QStringLiteral("Discovery Finished")) << "ms";

    // The journal is checked again before anything is decided on it; without it the run ends here
    // and no item is carried out.
    if (!_journal->open()) {
        qCWarning(lcEngine) << "Bailing out, DB failure";
        Q_EMIT syncError(tr("Cannot open the sync journal"), ErrorCategory::GenericError);
        finalize(false);
        return;
    }
    _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));

    _progressInfo->_currentDiscoveredRemoteFolder.clear();
    _progressInfo->_currentDiscoveredLocalFolder.clear();
    _progressInfo->_status = ProgressInfo::Reconcile;
    Q_EMIT transmissionProgress(*_progressInfo);

    // Comes before any deletion is asked about or carried out. The items found are thrown away,
    // the run ends as not successful and a delayed one looks again.
    if (shouldRestartSync()) {
        qCInfo(lcEngine) << "Restarting sync as discovery results might be incomplete.";
        _anotherSyncNeeded = FollowUpDelayed;
        _restartRequested = true;
        finalize(false);
        return;
    }
    // Cleared once a discovery has been accepted, so that a later run may again ask for one
    // repeat.
    _restartRequested = false;

    // True means that the run goes no further from here: it has either ended or waits for the
    // user, whose answer leads to finishSync() or finalize().
    if (handleMassDeletion()) {
        return;
    }

    if (!_remnantReadOnlyFolders.isEmpty()) {
        handleRemnantReadOnlyFolders();
    }
    finishSync();
}

bool SyncEngine::shouldRestartSync() const
{
    // The run before this one was already repeated for this reason. Deletions that are found a
    // second time are taken as real; without this check the engine would restart without end.
    if (_restartRequested) {
        return false;
    }
    if (_syncOptions._vfs && _syncOptions._vfs->mode() != Vfs::WindowsCfApi) {
        return false;
    }
    // A local deletion under the Cloud Files backend may be a placeholder the system dehydrated meanwhile.
    return std::any_of(_runItems.cbegin(), _runItems.cend(), [](const SyncFileItemPtr &item) {
        return item->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up;
    });
}

bool SyncEngine::handleMassDeletion()
{
    const ConfigFile config;
    const bool askUser = config.promptDeleteFiles() && !_syncOptions.isCmd();
    // True when at least one removal was seen and no item that stays, however few files that
    // concerns.
    const bool allFilesDeleted = !_sawUnchangedItem && _sawRemoval;
    if (!askUser) {
        return false;
    }

    int deletionCount = 0;
    bool journalReadable = true;
    for (const auto &item : std::as_const(_runItems)) {
        if (item->_instruction != ROdidEnums::RODID_INSTRUCTION_REMOVE) {
            continue;
        }
        if (!item->isDirectory()) {
            ++deletionCount;
            continue;
        }
        // A removed folder counts as many files as the journal has below it, and an empty one
        // counts as none. Example: three removed files and a folder with 40 recorded files make
        // 43.
        int filesInFolder = 0;
        const bool listed = _journal->listFilesInPath(item->_path.toUtf8(), [&filesInFolder](const auto &record) {
            if (record.isFile()) {
                ++filesInFolder;
            }
        });
        if (!listed) {
            qCDebug(lcEngine) << "unable to find the number of files within a deleted folder:" << item->_path;
            journalReadable = false;
            continue;
        }
        deletionCount += filesInFolder;
    }

    if (!journalReadable) {
        // How much would go cannot be told; nothing is deleted on that basis.
        qCWarning(lcEngine) << "The journal cannot be read to count the deletions of this run";
        Q_EMIT syncError(tr("Unable to read from the sync journal."), ErrorCategory::GenericError);
        finalize(false);
        return true;
    }

    // With a threshold of 100, 100 deletions go through and 101 are asked about. When nothing
    // would be left, even a single one is.
    if (!allFilesDeleted && deletionCount <= config.deleteFilesThreshold()) {
        return false;
    }

    qCWarning(lcEngine) << "Many files are going to be deleted, asking the user";
    int side = 0;
    for (const auto &item : std::as_const(_runItems)) {
        if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE) {
            // Each removal has one vote, a folder as much as a file. Three on the local side
            // against two on the server give +1 and so Down; a tie is Down as well.
            side += item->_direction == SyncFileItem::Down ? 1 : -1;
        }
    }
    const auto direction = side >= 0 ? SyncFileItem::Down : SyncFileItem::Up;
    promptUserBeforePropagation([this, direction](const std::function<void(bool)> &callback) {
        Q_EMIT aboutToRemoveAllFiles(direction, callback);
    });
    // The run stays open meanwhile: _running and the process-wide flag remain set until the answer
    // comes or the run is aborted.
    return true;
}

template<typename T> void SyncEngine::promptUserBeforePropagation(T &&lambda)
{
    // The answer may come at any later time, also after the run was aborted or the engine destroyed; only the
    // first answer to the run that asked counts.
    QPointer<SyncEngine> self(this);
    const quint64 runId = _runId;
    // Set before the question is put, because a receiver may answer from within the signal.
    _awaitingMassDeletionAnswer = true;

    const std::function<void(bool)> callback = [self, runId](bool cancel) {
        // The guarded pointer is tested first, as the other tests read the engine. After that the
        // run must still be going, be the one that asked, and have had no answer yet.
        if (!self || !self->_running || self->_runId != runId || !self->_awaitingMassDeletionAnswer) {
            return;
        }
        // Cleared before going on, so that a second call of the callback does nothing.
        self->_awaitingMassDeletionAnswer = false;
        self->cancelSyncOrContinue(cancel);
    };
    lambda(callback);
}

void SyncEngine::cancelSyncOrContinue(bool cancel)
{
    if (cancel) {
        qCInfo(lcEngine) << "User aborted sync";
        finalize(false);
    } else {
        finishSync();
    }
}

bool SyncEngine::runCoveredWholeTree() const
{
    // Uses the values copied at the start of the run. Only when this holds does a journal row
    // without an item show that its path is gone, which is what the removal of stale rows relies
    // on.
    return !_runIsSingleItem && _runLocalDiscoveryStyle == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
}

// Collects the rows that must survive the removal of stale entries, because discovery did not look
// at their paths. On false the set is incomplete and must not be used: rows missing from it would
// be deleted as stale.
bool SyncEngine::collectRowsOutsideThisRun()
{
    _rowsOutsideThisRun.clear();
    for (const auto &folder : std::as_const(_skippedFolders)) {
        // The folder itself is added by hand, since the query gives what lies below it.
        _rowsOutsideThisRun.insert(folder);
        const bool listed = _journal->getFilesBelowPath(folder.toUtf8(),
            [this](const SyncJournalFileRecord &record) { _rowsOutsideThisRun.insert(record.path()); });
        if (!listed) {
            return false;
        }
    }
    return true;
}

// Called straight from slotDiscoveryFinished() or, after a question about deletions, by the user's
// answer at some later time.
void SyncEngine::finishSync()
{
    if (!_discoveryPhase) {
        return;
    }

    const QByteArray storedFingerprint = _journal->dataFingerprint();
    // An empty stored fingerprint means there is nothing to compare with, as on a first run, so no
    // restore is assumed then.
    if (!storedFingerprint.isEmpty() && _discoveryPhase->outcome().dataFingerprint() != storedFingerprint) {
        qCInfo(lcEngine) << "data fingerprint changed, assume restore from backup" << storedFingerprint
                         << _discoveryPhase->outcome().dataFingerprint();
        restoreOldFiles(_runItems);
    }

    if (_discoveryPhase->outcome().anotherSyncNeeded()) {
        // Files that ask for a delay get timers of their own; an immediate follow-up would come
        // too early for them.
        if (!_discoveryPhase->outcome().delayedSyncFiles().isEmpty()) {
            slotScheduleFilesDelayedSync();
        } else if (_anotherSyncNeeded == NoFollowUp) {
            _anotherSyncNeeded = FollowUpNow;
        }
    }
    if (_discoveryPhase->outcome().laterSyncNeeded() && _anotherSyncNeeded == NoFollowUp) {
        // a folder waits for room in the folder for temporary files: it is tried again after a while
        _anotherSyncNeeded = FollowUpDelayed;
    }
    if (!_discoveryPhase->outcome().cancelledDelayedSyncFiles().isEmpty()) {
        slotUnscheduleFilesDelayedSync();
    }
    if (_discoveryPhase->outcome().hasUploadErrorItems() && _discoveryPhase->outcome().hasDownloadRemovedItems()) {
        // Set whatever was asked for before, unlike the verdicts above: an upload that failed
        // beside a removed download is looked at again right away.
        _anotherSyncNeeded = FollowUpNow;
    }

    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate) #################################################### "
                     << _runStopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate)")) << "ms";

    _localDiscoveryPaths.clear();

    Q_EMIT aboutToPropagate(_runItems);
    if (!_running || !_discoveryPhase) {
        // A receiver aborted the run.
        return;
    }

    qCInfo(lcEngine) << "#### Reconcile (aboutToPropagate OK) #################################################### "
                     << _runStopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate OK)")) << "ms";

    _progressInfo->_status = ProgressInfo::Propagation;
    Q_EMIT transmissionProgress(*_progressInfo);
    _progressInfo->startEstimateUpdates();

    _journal->commit(QStringLiteral("post treewalk"), true);

    _propagator = QSharedPointer<CorvelPropagator>::create(
        _account, _localPath, _remotePath, _journal, _bulkUploadBlockList, _discoveryPhase->moves());
    {
        SyncOptions runOptions = _syncOptions;
        // The same two values discovery was given, so that both phases agree on spellings and on
        // the time from which local reads count.
        runOptions._localFoldsCase = _runFoldsCase;
        runOptions._localReadSince = _runLocalReadSince;
        _propagator->setSyncOptions(runOptions);
    }
    // Borrowed: the engine keeps ownership of the exclusions, and both finalize() and the
    // destructor cut the propagator off before they let it go.
    _propagator->_excludedFiles = _excludedFiles.get();
    auto *propagator = _propagator.data();
    connect(propagator, &CorvelPropagator::itemCompleted, this, &SyncEngine::slotItemCompleted);
    connect(propagator, &CorvelPropagator::progress, this, &SyncEngine::slotProgress);
    // Queued, because the slot ends in finalize(), which gives up the propagator. Called directly,
    // it could destroy the object in the middle of its own signal.
    connect(propagator, &CorvelPropagator::finished, this, &SyncEngine::slotPropagationFinished, Qt::QueuedConnection);
    connect(propagator, &CorvelPropagator::seenLockedFile, this, &SyncEngine::seenLockedFile);
    connect(propagator, &CorvelPropagator::touchedFile, this, &SyncEngine::slotAddTouchedFile);
    connect(propagator, &CorvelPropagator::insufficientLocalStorage, this, &SyncEngine::slotInsufficientLocalStorage);
    connect(propagator, &CorvelPropagator::insufficientRemoteStorage, this, &SyncEngine::slotInsufficientRemoteStorage);
    connect(propagator, &CorvelPropagator::newItem, this, &SyncEngine::slotNewItem);

    // Passes on the limits that were set while there was no propagator.
    setNetworkLimits(_uploadLimit, _downloadLimit);

    // Has to come before the stale notes are deleted below: it finds the temporary files through
    // the download notes kept under the old names.
    removePartialDownloadsTakenAlong();
    noteFolderInodes(_runItems);
    if (!runCoveredWholeTree()) {
        // A row without an item may belong to a path this run never looked at.
        qCInfo(lcEngine) << "Not every path was discovered; stale journal entries are kept for a later full run";
        deleteDownloadInfosOfSettledFiles(_runItems);
    } else if (!collectRowsOutsideThisRun()) {
        qCWarning(lcEngine) << "The journal cannot be read below the skipped folders; stale journal entries are kept";
    } else {
        // The three calls spare the rows gathered by the condition just above, which is why that
        // has to have succeeded first.
        deleteStaleDownloadInfos(_runItems);
        deleteStaleUploadInfos(_runItems);
        deleteStaleErrorBlacklistEntries(_runItems);
        _errorTimes.coveredWholeFolder(_rowsOutsideThisRun);
        _journal->commit(QStringLiteral("post stale entry removal"), true);
    }
    _rowsOutsideThisRun.clear();

    if (_itemsCollected) {
        Q_EMIT started();
        // The receiver may have ended the run in any of these ways: finalized it, let the
        // propagator go, or aborted it so that it has already reported its end.
        if (!_running || !_propagator || _propagator->_finishedEmitted) {
            // A receiver aborted the run: the propagator has ended before it began.
            return;
        }
    }

    // The items are moved out, so nothing after this line may expect them in _runItems.
    propagator->start(std::move(_runItems));
    _runItems.clear();

    qCInfo(lcEngine) << "#### Post-Reconcile end #################################################### "
                     << _runStopWatch.addLapTime(QStringLiteral("Post-Reconcile Finished")) << "ms";
}

void SyncEngine::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    _errorTimes.noteCompleted(*item);
    _progressInfo->setProgressComplete(*item);
    Q_EMIT transmissionProgress(*_progressInfo);
    Q_EMIT itemCompleted(item, category);
    // Comes after the item has been reported, as it may emit a signal of its own for the same
    // file.
    detectFileLock(item);
}

void SyncEngine::slotProgress(const SyncFileItem &item, qint64 current)
{
    _progressInfo->setProgressItem(item, current);
    Q_EMIT transmissionProgress(*_progressInfo);
}

void SyncEngine::slotPropagationFinished(SyncFileItem::Status status)
{
    // The signal is queued, so it may arrive when its propagator has been given up or replaced.
    // The sender check keeps the end of an old run from closing the new one.
    if (!_running || !_propagator || sender() != _propagator.data()) {
        return;
    }

    if (_propagator->_anotherSyncNeeded && _anotherSyncNeeded == NoFollowUp) {
        _anotherSyncNeeded = FollowUpNow;
    }

    // The fingerprint is stored only when the run went through, with at most blacklisted items
    // left over. After any other end the old one stays, so the next run sees the difference again
    // and goes on protecting the local files.
    if ((status == SyncFileItem::Success || status == SyncFileItem::BlacklistedError) && _discoveryPhase) {
        _journal->setDataFingerprint(_discoveryPhase->outcome().dataFingerprint());
    }

    // Done at the end of the run, so that the records are compared with the files as propagation
    // has left them.
    conflictRecordMaintenance();
    caseClashConflictRecordMaintenance();
    _errorTimes.end(_journal);

    _journal->deleteStaleFlagsEntries();
    _journal->commit(QStringLiteral("All Finished."), false);

    _progressInfo->_lastCompletedItem = SyncFileItem();
    _progressInfo->_status = ProgressInfo::Done;
    Q_EMIT transmissionProgress(*_progressInfo);

    finalize(status == SyncFileItem::Success);
}

void SyncEngine::finalize(bool success)
{
    // The single-item options hold for one run; without this the next would again look at that one
    // file only.
    setSingleItemDiscoveryOptions({});

    qCInfo(lcEngine) << "Sync run took " << _runStopWatch.addLapTime(QStringLiteral("Sync Finished")) << "ms";
    _runStopWatch.stop();

    if (_discoveryPhase) {
        // Whatever the phase still reports belongs to this run, not to one started from finished.
        disconnect(_discoveryPhase.get(), nullptr, this, nullptr);
        disconnect(_discoveryPhase.get(), nullptr, _syncFileStatusTracker.get(), nullptr);
        // The root job reports to the engine through connections of its own, made in
        // startRootJob(), so cutting off the phase does not cover it.
        if (_discoveryPhase->currentRootJob()) {
            disconnect(_discoveryPhase->currentRootJob(), nullptr, this, nullptr);
        }
        // It goes later; the journal may go before.
        _discoveryPhase->endJournalReads();
        // This function may run inside a signal of the phase, such as fatalError, so the phase
        // cannot be deleted here. release() empties the member at once, and the object goes from
        // the event loop.
        _discoveryPhase.release()->deleteLater();
    }

    // Only the run that set the process-wide flag may clear it.
    if (_running) {
        s_anySyncRunning = false;
    }
    _running = false;
    _awaitingMassDeletionAnswer = false;

    if (_account && _account->shouldSkipE2eeMetadataChecksumValidation()) {
        qCDebug(lcEngine) << "shouldSkipE2eeMetadataChecksumValidation was set. Sync is finished, so resetting it...";
        _account->resetShouldSkipE2eeMetadataChecksumValidation();
    }

    if (_propagator) {
        // Others may still hold the propagator, so letting go of this reference need not end it.
        // Without the connections it can no longer reach the engine.
        disconnect(_propagator.data(), nullptr, this, nullptr);
        _propagator.reset();
    }
    _runItems.clear();
    _seenConflictFiles.clear();
    _reportedErrors.clear();
    _localDiscoveryPaths.clear();
    // Back to looking at everything: a run over selected paths has to be asked for each time, and
    // a forgotten call costs time but misses nothing.
    _localDiscoveryStyle = LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    _clearTouchedFilesTimer.start();
    _acceptedInvalidFileNames.clear();
    _localLockFiles.clear();

    // Last, so that a receiver finds the engine idle and may start the next run at once.
    Q_EMIT finished(success);
}

void SyncEngine::slotSummaryError(const QString &message)
{
    // The same text is reported once per run, as finalize() empties the set.
    if (_reportedErrors.contains(message)) {
        return;
    }
    _reportedErrors.insert(message);
    Q_EMIT syncError(message, ErrorCategory::GenericError);
}

QSet<QString> SyncEngine::foldersKeptHere()
{
    // A folder of the list that left the disk, or that a run saved on the server since, is kept here no more.
    bool ok = false;
    const auto listed = _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncKeptHereList, &ok);
    QSet<QString> kept;
    QStringList stillListed;
    for (const auto &entry : listed) {
        // One character is cut off the end, so an entry "Photos/" is looked up as "Photos". The
        // entry itself goes back to the list unchanged.
        const auto path = entry.chopped(1);
        SyncJournalFileRecord record;
        if (_journal->getFileRecord(path, &record) && !record.isValid() && FileSystem::isDir(_localPath + path)) {
            kept.insert(path);
            stillListed.append(entry);
        }
    }
    // The list is written back only when an entry has dropped out, and not after a failed read,
    // which would otherwise replace the stored list with an empty one.
    if (ok && stillListed.size() != listed.size()) {
        _journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncKeptHereList, stillListed);
    }
    return kept;
}

void SyncEngine::slotInsufficientLocalStorage()
{
    // The skipped downloads wait for space, not for a change on either side: a later run is asked for, as after
    // a start refused for want of space.
    if (_anotherSyncNeeded == NoFollowUp) {
        _anotherSyncNeeded = FollowUpDelayed;
    }
    slotSummaryError(tr("Disk space is low: Downloads that would reduce free space below %1 were skipped. They will "
                        "be tried again once more space is free.")
                         .arg(Utility::octetsToString(freeSpaceLimit())));
}

void SyncEngine::slotInsufficientRemoteStorage()
{
    const QString message = tr("There is insufficient space available on the server for some uploads.");
    // Not left to slotSummaryError(), because this error has a category of its own. The set of
    // reported texts is shared, so many refused uploads give one message.
    if (_reportedErrors.contains(message)) {
        return;
    }
    _reportedErrors.insert(message);
    Q_EMIT syncError(message, ErrorCategory::InsufficientRemoteStorage);
}

// ---- journal upkeep ------------------------------------------------------------------------------------------

void SyncEngine::deleteStaleDownloadInfos(const SyncFileItemVector &syncItems)
{
    // Starts with the rows this run cannot judge and adds the files it is about to download, whose
    // partial data is still of use.
    QSet<QString> keep = _rowsOutsideThisRun;
    for (const auto &item : syncItems) {
        if (isFileOfTransfer(*item, SyncFileItem::Down)) {
            keep.insert(item->_path);
        }
    }

    // A folder moved here since the journal learned of a partial download has taken the temporary file along.
    const auto &moves = _discoveryPhase->moves();
    // The notes are deleted and handed back in one step: after this call the returned list is the
    // last place that names the temporary files.
    const auto staleInfos = _journal->getAndDeleteStaleDownloadInfos(keep);
    for (const auto &info : staleInfos) {
        QString tmpFile = _propagator->fullLocalPath(info._tmpfile);
        const QString moved = moves.renamedPath(info._tmpfile, SyncFileItem::Up);
        // Example: the note says "a/.x.tmp" and "a" is now "b". When nothing is at the old place,
        // "b/.x.tmp" is removed. A file still found at the old place is preferred.
        if (!FileSystem::fileExists(tmpFile) && moved != info._tmpfile) {
            tmpFile = _propagator->fullLocalPath(moved);
        }
        FileSystem::remove(tmpFile);
    }
}

// A folder here at a new name that this run does not take for a moved one (another folder took its old name, or
// the server refused the move) took the partial downloads of its files along. Their notes stay with the old name,
// where a download starts over; the temporary files at the new place are nobody's, and they go.
void SyncEngine::removePartialDownloadsTakenAlong()
{
    const auto &folders = _discoveryPhase->moves().foldersGoneToNewNames();
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        const QString &oldName = it.key();
        const QString &newName = it.value();
        for (const auto &tmpFile : _journal->downloadTmpFilesBelow(oldName)) {
            // The slash keeps out a neighbour that merely begins with the same letters: "ab/x"
            // does not lie below "a".
            if (!tmpFile.startsWith(oldName + QLatin1Char('/'))) {
                continue;
            }
            // mid() keeps the slash after the old name: with "a" gone to "b", "a/sub/.f" becomes
            // "b/sub/.f".
            const QString takenAlong = _propagator->fullLocalPath(newName + tmpFile.mid(oldName.size()));
            if (FileSystem::fileExists(takenAlong)) {
                qCInfo(lcEngine) << "Removing the partial download" << takenAlong << "that went along with"
                                 << oldName << "to" << newName;
                FileSystem::remove(takenAlong);
            }
        }
    }
}

// A partial download an earlier run kept is of no use once this run settles its file without downloading it: the
// version here goes up, or the file goes. A run that looks at the whole tree finds these among all stale notes; a
// run that looks only at what changed drops the notes of the files it settles, temporary file and all.
void SyncEngine::deleteDownloadInfosOfSettledFiles(const SyncFileItemVector &syncItems)
{
    for (const auto &item : syncItems) {
        if (item->_type != ROdidEnums::ItemTypeFile
            || (!isFileOfTransfer(*item, SyncFileItem::Up) && item->_instruction != ROdidEnums::RODID_INSTRUCTION_REMOVE)) {
            continue;
        }
        const auto info = _journal->getDownloadInfo(item->_path);
        if (!info._valid) {
            continue;
        }
        if (!info._tmpfile.isEmpty()) {
            FileSystem::remove(_propagator->fullLocalPath(info._tmpfile));
        }
        // An empty DownloadInfo takes the place of the note, so a later download of this file
        // starts from the beginning.
        _journal->setDownloadInfo(item->_path, SyncJournalDb::DownloadInfo());
    }
}

void SyncEngine::deleteStaleUploadInfos(const SyncFileItemVector &syncItems)
{
    QSet<QString> keep = _rowsOutsideThisRun;
    for (const auto &item : syncItems) {
        if (isFileOfTransfer(*item, SyncFileItem::Up)) {
            keep.insert(item->_path);
        }
    }

    const auto transferIds = _journal->deleteStaleUploadInfos(keep);
    // The rows are gone by now in either case. Without this kind of chunked upload there is no
    // upload folder on the server to clear.
    if (!_account->capabilities().chunkingNg()) {
        return;
    }
    // The server keeps the chunks of an abandoned upload until they are deleted.
    for (const uint transferId : transferIds) {
        // An id of 0 gives no folder to delete.
        if (transferId == 0) {
            continue;
        }
        // Example: for transfer id 42 the path ends in uploads/, the user's name and /42.
        const QUrl url = Utility::concatUrlPath(_account->url(),
            QStringLiteral("remote.php/dav/uploads/") + _account->davUser() + QLatin1Char('/')
                + QString::number(transferId),
            QUrlQuery());
        auto *job = new DeleteJob(_account, url, {}, this);
        job->start();
    }
}

void SyncEngine::deleteStaleErrorBlacklistEntries(const SyncFileItemVector &syncItems)
{
    QSet<QString> keep = _rowsOutsideThisRun;
    for (const auto &item : syncItems) {
        // The flag is set by checkErrorBlacklisting() for expired entries too, so an entry goes
        // when its path no longer turns up among the items and not merely because its time has run
        // out.
        if (item->_inErrorBlacklist) {
            keep.insert(item->_path);
        }
    }
    if (!_journal->deleteStaleErrorBlacklistEntries(keep)) {
        qCWarning(lcEngine) << "Could not delete StaleErrorBlacklistEntries from DB";
    }
}

void SyncEngine::conflictRecordMaintenance()
{
    const QString localRoot = Utility::trailingSlashPath(_localPath);
    const auto conflictRecordPaths = _journal->conflictRecordPaths();
    // First the records whose file is gone are dropped, then records are made for conflict copies
    // that discovery saw and the journal does not know.
    for (const auto &path : conflictRecordPaths) {
        if (!FileSystem::fileExists(localRoot + QString::fromUtf8(path))) {
            _journal->deleteConflictRecord(path);
        }
    }

    for (const auto &path : std::as_const(_seenConflictFiles)) {
        ROD_ASSERT(Utility::isConflictFile(path));

        const QByteArray bytePath = path.toUtf8();
        // The list is the one read before the deletions above. A recorded copy that vanished
        // during the run is therefore still in it and gets no new record.
        if (conflictRecordPaths.contains(bytePath)) {
            continue;
        }

        ConflictRecord record;
        record._path = bytePath;
        // With no record to go by, the original's name is derived from the name of the conflict
        // copy.
        record._initialBasePath = Utility::conflictFileBaseNameFromPattern(bytePath);
        SyncJournalFileRecord baseRecord;
        // Without a journal row for the original, the record is stored all the same, just with no
        // file id.
        if (_journal->getFileRecord(record._initialBasePath, &baseRecord) && baseRecord.isValid()) {
            record._baseFileId = baseRecord._fileId;
        }
        _journal->setConflictRecord(record);
    }
}

void SyncEngine::caseClashConflictRecordMaintenance()
{
    const QString localRoot = Utility::trailingSlashPath(_localPath);
    const auto conflictRecordPaths = _journal->caseClashConflictRecordPaths();
    for (const auto &path : conflictRecordPaths) {
        const QString decoded = QString::fromUtf8(path);
        if (!FileSystem::fileExists(localRoot + decoded)) {
            _journal->deleteCaseClashConflictByPathRecord(decoded);
        }
    }
}

// Used when the server's fingerprint changed, as after a restored backup, when its state may be
// older than the files here. Only changes that would reach the local side are turned round; the
// items are altered in place, before the propagator gets them.
void SyncEngine::restoreOldFiles(SyncFileItemVector &syncItems)
{
    for (const auto &syncItem : std::as_const(syncItems)) {
        if (syncItem->_direction != SyncFileItem::Down || syncItem->_excludedBySelectiveSync) {
            continue;
        }
        switch (syncItem->_instruction) {
        case ROdidEnums::RODID_INSTRUCTION_SYNC:
            qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << syncItem->_path;
            // As a conflict, the local version is kept beside the server's instead of being
            // overwritten.
            syncItem->_instruction = ROdidEnums::RODID_INSTRUCTION_CONFLICT;
            break;
        case ROdidEnums::RODID_INSTRUCTION_REMOVE:
            // A file missing on the restored server is uploaded again instead of being deleted
            // here. Virtual files are left out, as they have no local content to send.
            if (syncItem->_type != ROdidEnums::ItemTypeVirtualFile
                && syncItem->_type != ROdidEnums::ItemTypeVirtualFileDownload) {
                qCWarning(lcEngine) << "restoreOldFiles: RESTORING" << syncItem->_path;
                syncItem->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
                syncItem->_direction = SyncFileItem::Up;
            }
            break;
        default:
            break;
        }
    }
}

// ---- delayed runs --------------------------------------------------------------------------------------------

QHash<qint64, SyncEngine::ScheduledSyncBucket> SyncEngine::groupNeededScheduledSyncRuns(
    qint64 scheduledSyncTimerSecs) const
{
    QHash<qint64, ScheduledSyncBucket> buckets;
    if (!_discoveryPhase || _discoveryPhase->outcome().delayedSyncFiles().isEmpty()) {
        return buckets;
    }

    const auto &requests = _discoveryPhase->outcome().delayedSyncFiles();
    for (auto it = requests.cbegin(); it != requests.cend(); ++it) {
        const QString &file = it.key();
        const qint64 delaySecs = it.value();

        const auto existing = _fileScheduledSyncTimers.constFind(file);
        if (existing != _fileScheduledSyncTimers.cend() && existing.value()
            && existing.value()->interval() / 1000 >= delaySecs) {
            // Already covered by a run that comes soon enough.
            continue;
        }

        // Integer division makes the groups: with an interval of 60, delays of 61 and 119 seconds
        // both get key 1, and 120 gets key 2.
        const qint64 key = delaySecs / scheduledSyncTimerSecs;
        auto bucket = buckets.find(key);
        if (bucket != buckets.end()) {
            bucket->files.append(file);
            // The longest delay of the group counts, so that no file is looked at before its time.
            bucket->delaySecs = std::max(bucket->delaySecs, delaySecs);
        } else {
            buckets.insert(key, ScheduledSyncBucket { delaySecs, { file } });
        }
    }
    return buckets;
}

QSharedPointer<SyncEngine::ScheduledSyncTimer> SyncEngine::nearbyScheduledSyncTimer(
    qint64 scheduledSyncTimerSecs, qint64 scheduledSyncTimerIntervalSecs) const
{
    const qint64 requestedMs = scheduledSyncTimerSecs * 1000;
    // Half of the interval in milliseconds: 60 seconds times 500 gives 30000, so a timer within
    // less than 30 seconds on either side is near enough.
    const qint64 halfWindowMs = scheduledSyncTimerIntervalSecs * 500;

    for (const auto &timer : _scheduledSyncTimers) {
        if (!timer) {
            continue;
        }
        const qint64 remainingMs = timer->remainingTime();
        // Example for a request in 120 seconds: a timer with 140 seconds left is used as it is,
        // one with 100 left is put off to 120, and one with 150 left is too far away.
        const qint64 difference = remainingMs - requestedMs;
        if (difference <= -halfWindowMs || difference >= halfWindowMs) {
            continue;
        }
        if (difference < 0) {
            // It would fire before the new request is due: postpone it to cover both.
            timer->start(static_cast<int>(requestedMs));
            qCDebug(lcEngine) << "Delayed sync timer with remaining time" << remainingMs / 1000 << "by"
                              << (-difference) / 1000 << "seconds due to nearby new sync run needed.";
        }
        return timer;
    }
    return {};
}

void SyncEngine::slotScheduleFilesDelayedSync()
{
    if (!_discoveryPhase || _discoveryPhase->outcome().delayedSyncFiles().isEmpty()) {
        return;
    }

    const auto buckets = groupNeededScheduledSyncRuns(scheduledSyncIntervalSecs);
    qCDebug(lcEngine) << "Active scheduled sync run timers:" << _scheduledSyncTimers.count();

    for (const auto &bucket : buckets) {
        const qint64 delaySecs = bucket.delaySecs;
        const QDateTime dueTime = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + delaySecs);
        const qint64 delayMs = delaySecs * 1000;

        // Timers made earlier in this loop are found as well, so groups that lie close together
        // share a run: delays of 115 and 125 seconds fall into different groups but are only 10
        // seconds apart.
        if (const auto nearby = nearbyScheduledSyncTimer(delaySecs, scheduledSyncIntervalSecs)) {
            for (const auto &file : bucket.files) {
                nearby->files.insert(file);
                _fileScheduledSyncTimers.insert(file, nearby);
            }
            qCInfo(lcEngine) << "Using a nearby scheduled sync run at:" << dueTime << "for files:" << bucket.files
                             << "this timer is now resoponsible for files:" << nearby->files;
            continue;
        }

        qCInfo(lcEngine) << "Will have a new sync run in" << delaySecs << "seconds, at" << dueTime
                         << "for files:" << bucket.files;
        // Released through the event loop: the last reference may go while the timer emits.
        auto timer = QSharedPointer<ScheduledSyncTimer>(new ScheduledSyncTimer, &QObject::deleteLater);
        timer->setSingleShot(true);
        // The handler holds the timer: it lives at least until it fired.
        connect(timer.data(), &QTimer::timeout, this, [this, timer] { slotScheduledSyncTimerFired(timer); });
        for (const auto &file : bucket.files) {
            timer->files.insert(file);
            _fileScheduledSyncTimers.insert(file, timer);
        }
        qCDebug(lcEngine) << "automated sync will be fired at" << delayMs;
        // Started only after the files have been entered, so the timer has its whole list when it
        // fires.
        timer->start(static_cast<int>(delayMs));
        _scheduledSyncTimers.append(timer);
    }
}

void SyncEngine::slotScheduledSyncTimerFired(QSharedPointer<ScheduledSyncTimer> timer)
{
    if (_running || s_anySyncRunning || _cleanupPollsJob) {
        // The paths still need their run: look again a little later instead of losing it.
        qCInfo(lcEngine) << "A delayed sync run is due while another run is in progress; retrying later for:"
                         << timer->files;
        timer->start(scheduledSyncRetryMs);
        return;
    }

    qCInfo(lcEngine) << "Rescanning now that delayed sync run is scheduled for:" << timer->files;
    // The files are let go before the run starts. Otherwise a new request for one of them, made by
    // this run, could count as covered by the timer that has just fired.
    for (const auto &file : std::as_const(timer->files)) {
        _fileScheduledSyncTimers.remove(file);
    }
    startSync();
    // The timer fires once, so it is inactive by now and the clean-up removes it from the list.
    slotCleanupScheduledSyncTimers();
}

void SyncEngine::slotCleanupScheduledSyncTimers()
{
    qCDebug(lcEngine) << "Beginning scheduled sync timer cleanup.";
    auto it = _scheduledSyncTimers.begin();
    while (it != _scheduledSyncTimers.end()) {
        const auto &timer = *it;
        if (!timer) {
            qCInfo(lcEngine) << "Erasing a null scheduled sync run timer.";
            it = _scheduledSyncTimers.erase(it);
            continue;
        }
        // A timer without files has nobody left to serve, and an inactive one has fired. Both are
        // taken off the list; a timer that was restarted for a retry is active and stays.
        if (timer->files.isEmpty() || !timer->isActive()) {
            qCInfo(lcEngine) << "Stopping and erasing an expired/empty scheduled sync run timer.";
            timer->stop();
            // Its handler holds it; without the connection it goes with its last reference.
            disconnect(timer.data(), nullptr, this, nullptr);
            it = _scheduledSyncTimers.erase(it);
            continue;
        }
        ++it;
    }
}

void SyncEngine::slotUnscheduleFilesDelayedSync()
{
    if (!_discoveryPhase || _discoveryPhase->outcome().cancelledDelayedSyncFiles().isEmpty()) {
        return;
    }

    for (const auto &file : std::as_const(_discoveryPhase->outcome().cancelledDelayedSyncFiles())) {
        // A file without a timer has nothing to cancel.
        const auto timer = _fileScheduledSyncTimers.value(file);
        if (!timer) {
            continue;
        }
        timer->files.remove(file);
        // The path no longer waits for this timer; a later request gets a timer of its own.
        _fileScheduledSyncTimers.remove(file);
        const auto firesAt
            = QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch() + timer->remainingTime());
        qCInfo(lcEngine) << "Removed" << file << "from sync run timer elapsing at" << firesAt
                         << "this timer is still running for files:" << timer->files;
    }
    // Stops the timers that have lost their last file above; those still waiting for others go on.
    slotCleanupScheduledSyncTimers();
}

// ---- local discovery options and touched files ---------------------------------------------------------------

void SyncEngine::setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle style, std::set<QString> paths)
{
    _localDiscoveryStyle = style;
    _localDiscoveryPaths = std::move(paths);

    if (lcEngine().isDebugEnabled() && !_localDiscoveryPaths.empty()) {
        QStringList paths;
        for (const auto &path : _localDiscoveryPaths) {
            paths.append(path);
        }
        qCDebug(lcEngine) << "paths to discover locally" << paths;
    }

    // No path below another one: the folder above covers it. Every character up to "/" counts as a separator.
    const QString *prev = nullptr;
    auto it = _localDiscoveryPaths.begin();
    while (it != _localDiscoveryPaths.end()) {
        const QString &path = *it;
        // Characters below "/" sort before it, so "a b" stands between "a" and "a/c". Treating
        // both as covered by "a" leaves no entry between a folder and what lies below it.
        // shouldDiscoverLocally() makes the same test, so "a b" is still discovered, by way of
        // "a".
        if (prev && path.startsWith(*prev)
            && (prev->endsWith(QLatin1Char('/')) || path.size() == prev->size()
                || path.at(prev->size()).unicode() <= u'/')) {
            // prev stays on the covering folder, so the entries that follow are still measured
            // against it.
            it = _localDiscoveryPaths.erase(it);
        } else {
            // Pointing into the set is fine across the erasures: removing one element of a
            // std::set does not move the others.
            prev = &*it;
            ++it;
        }
    }
}

bool SyncEngine::shouldDiscoverLocally(const QString &path) const
{
    if (_localDiscoveryStyle == LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly) {
        return true;
    }

    // A listed path that begins with this one cannot sort before it, so the first candidate is
    // here if there is any.
    auto it = _localDiscoveryPaths.lower_bound(path);
    if (it != _localDiscoveryPaths.end() && it->startsWith(path)) {
        // The path is an ancestor of, or equal to, a path to discover.
        if (it->size() == path.size() || path.isEmpty()) {
            return true;
        }
        // The first match may be just a neighbour: for "a", the entry "a b" comes before "a/c".
        // The loop goes on until one continues with a slash or the common beginning ends.
        for (; it != _localDiscoveryPaths.end() && it->startsWith(path); ++it) {
            if (it->size() > path.size() && it->at(path.size()) == QLatin1Char('/')) {
                return true;
            }
        }
        qCDebug(lcEngine) << path << "no local discovery needed";
        return false;
    }

    // The path may lie below a path to discover.
    if (it != _localDiscoveryPaths.begin()) {
        // One step back is enough: setLocalDiscoveryOptions() has removed whatever could stand
        // between a listed folder and a path below it.
        --it;
        if (path.startsWith(*it)) {
            if (it->endsWith(QLatin1Char('/')) || (path.size() > it->size() && path.at(it->size()).unicode() <= u'/')) {
                return true;
            }
        }
    }
    qCDebug(lcEngine) << path << "no local discovery needed";
    return false;
}

void SyncEngine::slotAddTouchedFile(const QString &fn)
{
    QElapsedTimer now;
    now.start();
    // Cleaned before it is stored. wasFileTouched() compares its argument as it is given, so
    // callers have to pass a cleaned path too.
    const QString file = QDir::cleanPath(fn);

    // Entries are kept oldest first; drop the ones that are too old to count.
    auto it = _touchedFiles.begin();
    while (it != _touchedFiles.end()) {
        // An entry 3000 ms old stays, one of 3001 ms goes. The first entry young enough ends the
        // loop, as those after it are younger still.
        if (it->first.msecsTo(now) <= touchedFileMemoryMs) {
            break;
        }
        it = _touchedFiles.erase(it);
    }
    _touchedFiles.emplace(now, file);
}

bool SyncEngine::wasFileTouched(const QString &fn) const
{
    // From the newest entry back: a file written several times is judged by its last write, and
    // older entries for it no longer matter.
    for (auto it = _touchedFiles.crbegin(); it != _touchedFiles.crend(); ++it) {
        if (it->second == fn) {
            return it->first.elapsed() <= touchedFileMemoryMs;
        }
    }
    return false;
}

void SyncEngine::slotClearTouchedFiles()
{
    _touchedFiles.clear();
}

// ---- virtual-file mode switch and wipe -----------------------------------------------------------------------

void SyncEngine::switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Convert to virtual files inside" << localPath;
    const bool walked = journal.getFilesBelowPath({}, [&](const SyncJournalFileRecord &record) {
        const QString path = record.path();
        // Example: "docs/a.txt" gives "a.txt". Without a slash lastIndexOf() is -1, and the whole
        // path is the name.
        const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        if (FileSystem::isExcludeFile(fileName)) {
            return;
        }
        const QString localFile = localPath + path;
        const auto result = vfs.convertToPlaceholder(localFile, SyncFileItem(), localFile, Vfs::AllMetadata);
        // A file that fails is logged and left as it is; the walk goes on with the others.
        if (!result) {
            qCWarning(lcEngine) << "Could not convert file to placeholder" << result.error();
        }
    });
    if (!walked) {
        qCWarning(lcEngine) << "Failed to get files below path" << localPath;
    }
}

void SyncEngine::wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Wiping virtual files inside" << localPath;
    // Collected first: the rows go while the walk is over.
    QList<SyncJournalFileRecord> virtualRecords;
    const bool walked = journal.getFilesBelowPath({}, [&](const SyncJournalFileRecord &record) {
        if (record._type == ROdidEnums::ItemTypeVirtualFile || record._type == ROdidEnums::ItemTypeVirtualFileDownload
            || record._type == ROdidEnums::ItemTypeVirtualDirectory) {
            virtualRecords.append(record);
        }
    });
    if (!walked) {
        qCWarning(lcEngine) << "Failed to get files below path" << localPath;
    }

    for (const auto &record : std::as_const(virtualRecords)) {
        const QString path = record.path();
        qCDebug(lcEngine) << "Removing db record for" << path;
        // The row goes whether or not the placeholder is still on disk.
        if (!journal.deleteFileRecord(path)) {
            qCWarning(lcEngine) << "Could not update delete file record" << path;
        }

        const QString localFile = localPath + path;
        // Only a placeholder without content is removed. A file that has its content keeps it on
        // disk, though its row is gone.
        if (FileSystem::fileExists(localFile) && vfs.isDehydratedPlaceholder(localFile)) {
            qCDebug(lcEngine) << "Removing local dehydrated placeholder" << path;
            QFile::remove(localFile);
        }
    }

    // The deleted rows leave gaps that unchanged folder ETags would hide. Listing the server anew
    // brings the files back into the next run.
    journal.forceRemoteDiscoveryNextSync();
}

// ---- pre-discovery fix-ups -----------------------------------------------------------------------------------

void SyncEngine::processCaseClashConflictsBeforeDiscovery()
{
    QSet<QByteArray> parents;
    const auto paths = _journal->caseClashConflictRecordPaths();
    for (const auto &path : paths) {
        // Example: "a/b/c.txt" gives the folder "a/b". A path at the top has one part and is
        // passed over. The set makes sure that a folder with several clashes is scheduled once.
        const auto parts = path.split('/');
        if (parts.size() > 1) {
            parents.insert(parts.mid(0, parts.size() - 1).join('/'));
        }
    }
    for (const auto &parent : std::as_const(parents)) {
        // Makes discovery list the folder even when its ETag is unchanged, so that the clashing
        // file turns up again.
        _journal->schedulePathForRemoteDiscovery(parent);
    }
}

void SyncEngine::remnantReadOnlyFolderDiscovered(const SyncFileItemPtr &item)
{
    _remnantReadOnlyFolders.append(item);
}

void SyncEngine::handleRemnantReadOnlyFolders()
{
    // The joined list is built only when it will be logged.
    if (lcEngine().isInfoEnabled()) {
        QStringList paths;
        for (const auto &item : std::as_const(_remnantReadOnlyFolders)) {
            paths.append(item->_path);
        }
        qCInfo(lcEngine) << "will delete invalid read-only folders:" << paths.join(QStringLiteral(", "));
    }

    for (const auto &item : std::as_const(_remnantReadOnlyFolders)) {
        const QString fullPath = _localPath + item->_path;
        const QString parent = QFileInfo(fullPath).dir().absolutePath();
        // Noted before anything is changed, so that wasFileTouched() already answers for the
        // parent when its change is noticed. The entry itself is noted below for the same reason.
        slotAddTouchedFile(parent);
        // Lives until the end of this pass of the loop: an entry can only be deleted while its
        // parent folder is writable.
        const FileSystem::FilePermissionsRestore writableParent(parent, FileSystem::FolderPermissions::ReadWrite);
        slotAddTouchedFile(fullPath);

        if (item->_type == ROdidEnums::ItemTypeDirectory) {
            qCInfo(lcEngine) << "delete" << fullPath;
            // Each path the recursive removal reports is noted as the engine's own change too.
            const auto touched = [this](const QString &path, bool) { slotAddTouchedFile(path); };
            FileSystem::removeRecursively(fullPath, touched, nullptr, touched);
        } else {
            FileSystem::remove(fullPath);
        }
    }
}

void SyncEngine::detectFileLock(const SyncFileItemPtr &item)
{
    // Only a document that has just been uploaded as a new file is of interest: it may have been
    // open, and so locked on disk, before the server knew it. An item that is already locked, or a
    // server without file locks, needs no search.
    if (item->isDirectory() || item->_instruction != ROdidEnums::RODID_INSTRUCTION_NEW
        || item->_direction != SyncFileItem::Up || item->_status != SyncFileItem::Success
        || item->_lockStatus == SyncFileItemEnums::LockStatus::LockedItem
        || !_account->capabilities().filesLockAvailable() || !hasLockFileDocumentExtension(item->_path)) {
        return;
    }

    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(item->_path, &record) || !record.isValid()) {
        qCWarning(lcEngine) << "Newly-created office file just uploaded but not in sync journal. Not going to lock it."
                            << item->_path;
        return;
    }

    // The propagator's path is used while there is one; both ways give an absolute path, as the
    // comparison below needs it.
    const QString localFile = _propagator ? _propagator->fullLocalPath(item->_path) : _localPath + item->_path;
    const auto lockFiles = _localLockFiles.lockFilesIn(QFileInfo(localFile).absolutePath());
    for (const auto &lockFile : lockFiles) {
        const auto pattern = FileSystem::filePathLockFilePatternMatch(lockFile);
        const auto lockInfo = FileSystem::lockFileTargetFilePath(lockFile, pattern);
        // The folder may hold lock files of other documents, so the lock's target has to be
        // exactly the uploaded file.
        if (lockInfo.type == FileSystem::FileLockingInfo::Type::Locked && lockInfo.path == localFile) {
            qCInfo(lcEngine) << "Newly-created office file lock detected. Let FolderWatcher take it from here..."
                             << item->_path;
            Q_EMIT lockFileDetected(lockFile);
        }
    }
}

} // namespace Quarn
