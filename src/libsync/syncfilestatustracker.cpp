/*
 * Turns the signals of a sync run into one display status per path and announces it under the
 * absolute path. slotAboutToPropagate rebuilds the problem map and raises the job counts,
 * slotItemCompleted records an outcome and lowers them, and slotSyncFinished drops what is left.
 * Apart from excluded and touched paths, queries and announcements are resolved from that shared
 * state, so it must be updated before anything is announced. Counts and errors travel up the tree:
 * a folder is syncing while a job below it is open, and shows a warning when an error lies below
 * it.
 */
#include "syncfilestatustracker.h"

#include "excludedfiles.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QLoggingCategory>

// A broken expectation is logged at critical level, with a message, and processing goes on.
#define TRACKER_ASSERT_X(cond, message)                                                                                \
    do {                                                                                                               \
        if (Q_UNLIKELY(!(cond)))                                                                                       \
            qCritical("ASSERT: \"%s\" in file %s, line %d with message: %s", #cond, __FILE__, __LINE__, message);      \
    } while (false)

#define TRACKER_ASSERT(cond)                                                                                           \
    do {                                                                                                               \
        if (Q_UNLIKELY(!(cond)))                                                                                       \
            qCritical("ASSERT: \"%s\" in file %s, line %d", #cond, __FILE__, __LINE__);                                \
    } while (false)

namespace Quarn {

// The info threshold keeps the "Item completed" debug lines out of the log unless the category is
// turned up; the "Investigating" lines appear by default.
Q_LOGGING_CATEGORY(lcStatusTracker, "brelmont.sync.statustracker", QtInfoMsg)

namespace {

// Not the same test as SyncFileItem::hasErrorStatus(): a soft error or an error string alone does
// not count here, while DetailError, BlacklistedError, an error instruction and an existing
// blacklist entry do.
bool hasErrorStatus(const SyncFileItem &item)
{
    const auto status = item._status;
    return item._instruction == ROdidEnums::RODID_INSTRUCTION_ERROR || status == SyncFileItem::NormalError
        || status == SyncFileItem::FatalError || status == SyncFileItem::DetailError
        || status == SyncFileItem::BlacklistedError || item._inErrorBlacklist;
}

// Both callers ask this only after hasErrorStatus() said no, so an error wins over an exclusion.
// Conflicts, restorations and locked files share the excluded tag with ignored ones.
bool hasExcludedStatus(const SyncFileItem &item)
{
    const auto status = item._status;
    return item._instruction == ROdidEnums::RODID_INSTRUCTION_IGNORE || status == SyncFileItem::FileIgnored
        || status == SyncFileItem::Conflict || status == SyncFileItem::Restoration
        || status == SyncFileItem::FileLocked;
}

bool isShared(const RemotePermissions &permissions)
{
    return permissions.hasPermission(RemotePermissions::Shared);
}

bool startsWithIgnoringCase(const QString &text, const QString &prefix)
{
    return text.startsWith(prefix, Qt::CaseInsensitive);
}

// The folder that holds the path: "a/b" for "a/b/c", the sync folder ("") for "a"; nothing for the sync folder.
bool parentPath(const QString &path, QString *parent)
{
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) {
        *parent = path.left(slash);
        return true;
    }
    if (!path.isEmpty()) {
        *parent = QString();
        return true;
    }
    // Ends the climb of the two count methods: the sync folder has no parent to count for.
    return false;
}

} // namespace

// The engine pointer is used without a null check in later calls, so it must be valid for as long
// as the tracker is used.
SyncFileStatusTracker::SyncFileStatusTracker(SyncEngine *syncEngine)
    : _syncEngine(syncEngine)
{
    connect(syncEngine, &SyncEngine::aboutToPropagate, this, &SyncFileStatusTracker::slotAboutToPropagate);
    connect(syncEngine, &SyncEngine::itemCompleted, this, &SyncFileStatusTracker::slotItemCompleted);
    // Connected before slotSyncEngineRunningChanged, and Qt calls slots in connection order: the
    // counts are cleared before the sync folder gets its last announcement of the run.
    connect(syncEngine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncFinished);
    connect(syncEngine, &SyncEngine::started, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
    connect(syncEngine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
}

// The checks run from strongest to weakest: an excluded path stays excluded even when it was
// touched, and a touched path is syncing whatever the journal or the problem map says.
SyncFileStatus SyncFileStatusTracker::fileStatus(const QString &relativePath)
{
    TRACKER_ASSERT(!relativePath.endsWith(QLatin1Char('/')));

    if (relativePath.isEmpty()) {
        // The sync folder itself.
        return resolveSyncAndErrorStatus(QString(), KnownNotShared);
    }

    if (_syncEngine->excludedFiles().isExcluded(
            _syncEngine->localPath() + relativePath, _syncEngine->localPath(), _syncEngine->ignoreHiddenFiles())) {
        return SyncFileStatus::TagExcluded;
    }

    // Keeps the answer in line with the signal slotPathTouched sent, although no job has been
    // counted for the path yet.
    if (_touchedPaths.contains(relativePath)) {
        return SyncFileStatus::TagSyncing;
    }

    // A journal that cannot be read answers like a path it does not know.
    SyncJournalFileRecord record;
    if (_syncEngine->journal()->getFileRecord(relativePath, &record) && record.isValid()) {
        return resolveSyncAndErrorStatus(
            relativePath, isShared(record._remotePerm) ? KnownShared : KnownNotShared, PathInJournal);
    }
    // A new file that has not been synchronised yet.
    return resolveSyncAndErrorStatus(relativePath, KnownNotShared, PathNotInJournal);
}

SyncFileStatus SyncFileStatusTracker::resolveSyncAndErrorStatus(
    const QString &relativePath, SharedFlag sharedFlag, PathKnownFlag isPathKnown)
{
    // The journal's knowledge is the baseline; a running job or a problem overrides it.
    SyncFileStatus status = isPathKnown == PathInJournal ? SyncFileStatus::TagUpToDate : SyncFileStatus::TagNone;
    // value() does not insert a missing path, so a mere query leaves no zero entry in _syncCount.
    // A non-zero count hides a problem until the last job is done.
    if (_syncCount.value(relativePath) != 0) {
        status.set(SyncFileStatus::TagSyncing);
    } else if (const auto problem = lookupProblem(relativePath, _syncProblems); problem != SyncFileStatus::TagNone) {
        status.set(problem);
    }

    TRACKER_ASSERT_X(sharedFlag != UnknownShared,
        "The shared status needs to have been fetched from a SyncFileItem or the DB at this point.");
    if (sharedFlag == KnownShared) {
        status.setShared(true);
    }
    return status;
}

// Finds the tag for a path from its own entry or from an error below it. The map is sorted without
// case, so the search can start at the path itself. For "a/b" with errors on "a/b.txt" and
// "a/b/c", "a/b.txt" comes first because "." sorts before "/"; its character at index 3 is not
// "/", so the loop goes on, and "a/b/c" then yields the warning.
SyncFileStatus::SyncFileStatusTag SyncFileStatusTracker::lookupProblem(
    const QString &pathToMatch, const ProblemsMap &problemMap)
{
    for (auto it = problemMap.lower_bound(pathToMatch); it != problemMap.cend(); ++it) {
        const QString &problemPath = it->first;
        const auto severity = it->second;

        if (problemPath.compare(pathToMatch, Qt::CaseInsensitive) == 0) {
            return severity;
        }
        // An equal path has already returned, so a path with this prefix is longer and has a
        // character at that index. The empty path needs its own case, since everything lies below
        // the sync folder without a leading "/".
        if (severity == SyncFileStatus::TagError && startsWithIgnoringCase(problemPath, pathToMatch)
            && (pathToMatch.isEmpty() || problemPath.at(pathToMatch.size()) == QLatin1Char('/'))) {
            // An error below a folder shows the folder, and every folder above it, with a warning.
            return SyncFileStatus::TagWarning;
        }
        if (!startsWithIgnoringCase(problemPath, pathToMatch)) {
            // Past every path below pathToMatch.
            break;
        }
        // A problem path that only shares a prefix ("a/bc" for "a/b"), or a lesser problem below: go on.
    }
    return SyncFileStatus::TagNone;
}

void SyncFileStatusTracker::announce(const QString &relativePath, const SyncFileStatus &status)
{
    Q_EMIT fileStatusChanged(getSystemDestination(relativePath), status);
}

void SyncFileStatusTracker::announceCountChange(const QString &relativePath, SharedFlag sharedFlag)
{
    // An item brings fresh permissions of its own, which are used instead of the journal's.
    if (sharedFlag != UnknownShared) {
        announce(relativePath, resolveSyncAndErrorStatus(relativePath, sharedFlag));
    } else {
        // Folders above an item: their shared state comes from the journal.
        announce(relativePath, fileStatus(relativePath));
    }
}

// A folder's count is its own jobs plus its direct children that are syncing. With jobs for "a/b"
// and "a/c", the first sets "a/b", "a" and "" to 1; the second sets "a/c" to 1 and "a" to 2 and
// stops there, so "" stays at 1.
void SyncFileStatusTracker::increaseSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag)
{
    // Only the first job below a path changes its status; so a folder is announced syncing once.
    int &count = _syncCount[relativePath];
    if (count++ != 0) {
        return;
    }
    announceCountChange(relativePath, sharedFlag);

    TRACKER_ASSERT(!relativePath.endsWith(QLatin1Char('/')));
    QString parent;
    if (parentPath(relativePath, &parent)) {
        increaseSyncCountAndEmitStatusChanged(parent, UnknownShared);
    }
}

// The mirror of the increase, to be called once for each earlier one. After "a/b" and "a/c" were
// counted, finishing "a/b" only lowers "a" from 2 to 1; finishing "a/c" removes "a/c", "a" and ""
// in turn.
void SyncFileStatusTracker::decreaseSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag)
{
    const int count = _syncCount.value(relativePath);
    if (count != 1) {
        // Not the last job below the path: it stays syncing.
        _syncCount[relativePath] = count - 1;
        return;
    }
    // Removed before the announcement, which would otherwise still resolve to syncing.
    _syncCount.remove(relativePath);
    announceCountChange(relativePath, sharedFlag);

    TRACKER_ASSERT(!relativePath.endsWith(QLatin1Char('/')));
    QString parent;
    if (parentPath(relativePath, &parent)) {
        decreaseSyncCountAndEmitStatusChanged(parent, UnknownShared);
    }
}

void SyncFileStatusTracker::invalidateParentPaths(const QString &path)
{
    // From the sync folder down to the direct parent; the path itself is not announced here.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // For "a/b/c" this announces "", "a" and "a/b". The problem map must already hold the change,
    // because each folder's warning is looked up anew.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString parent = parts.mid(0, i).join(QLatin1Char('/'));
        announce(parent, fileStatus(parent));
    }
}

QString SyncFileStatusTracker::getSystemDestination(const QString &relativePath) const
{
    QString systemPath = _syncEngine->localPath() + relativePath;
    // For the empty path the result would be the sync folder with its trailing "/", which is cut
    // off here.
    if (systemPath.endsWith(QLatin1Char('/'))) {
        systemPath.truncate(systemPath.length() - 1);
    }
    return systemPath;
}

// Replaces the last run's picture with the one discovery found, before any job runs. The order
// matters: new problems and counts first, then leftover touched paths, then problems that have
// gone.
void SyncFileStatusTracker::slotAboutToPropagate(SyncFileItemVector &items)
{
    TRACKER_ASSERT(_syncCount.isEmpty());

    ProblemsMap oldProblems;
    std::swap(_syncProblems, oldProblems);

    for (const auto &item : std::as_const(items)) {
        const QString destination = item->destination();
        if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_RENAME) {
            qCInfo(lcStatusTracker) << "Investigating" << destination << item->_status << item->_instruction
                                    << item->_direction << item->_path << item->_initialPath << item->_renameTarget;
        } else {
            qCInfo(lcStatusTracker) << "Investigating" << destination << item->_status << item->_instruction
                                    << item->_direction;
        }
        // Whatever stays in the set after this loop belongs to no item and is announced separately
        // below.
        _touchedPaths.remove(destination);

        if (hasErrorStatus(*item)) {
            _syncProblems[destination] = SyncFileStatus::TagError;
            _silentlyExcluded.erase(destination);
            invalidateParentPaths(destination);
        } else if (hasExcludedStatus(*item)) {
            // The folders above are not announced, because lookupProblem passes only errors
            // upwards.
            _syncProblems[destination] = SyncFileStatus::TagExcluded;
            _silentlyExcluded.erase(destination);
        }

        const SharedFlag sharedFlag = isShared(item->_remotePerm) ? KnownShared : KnownNotShared;
        if (item->_instruction != ROdidEnums::RODID_INSTRUCTION_REMOVE) {
            // Removals keep it for the log line of their local removal.
            item->_discoveryTrace.clear();
        }
        // slotItemCompleted makes the same test to decide whether to lower the count, so the
        // instruction and destination must give the same answer in both places for the counts to
        // balance.
        if (item->needsPropagation()) {
            increaseSyncCountAndEmitStatusChanged(destination, sharedFlag);
        } else {
            announce(destination, resolveSyncAndErrorStatus(destination, sharedFlag));
        }
    }

    // Touched files that need no job lose their syncing status.
    QSet<QString> touched;
    // Emptied before the loop, since fileStatus answers syncing for any path still in the set.
    std::swap(touched, _touchedPaths);
    for (const auto &path : std::as_const(touched)) {
        announce(path, fileStatus(path));
    }

    // Problems of the last run that this run no longer has.
    for (const auto &[path, tag] : _syncProblems) {
        oldProblems.erase(path);
    }
    for (const auto &[path, tag] : oldProblems) {
        // The folders above may have shown a warning for this error alone, so they are resolved
        // again without it.
        if (tag == SyncFileStatus::TagError) {
            invalidateParentPaths(path);
        }
        announce(path, fileStatus(path));
    }
}

// The problem map is brought up to date first, so that the item and the folders whose count drops
// to zero are announced with the outcome, not with the state from before the job.
void SyncFileStatusTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    const QString destination = item->destination();
    qCDebug(lcStatusTracker) << "Item completed" << destination << item->_status << item->_instruction;

    if (hasErrorStatus(*item)) {
        _syncProblems[destination] = SyncFileStatus::TagError;
        invalidateParentPaths(destination);
    } else if (hasExcludedStatus(*item)) {
        _syncProblems[destination] = SyncFileStatus::TagExcluded;
    } else {
        _syncProblems.erase(destination);
    }
    _silentlyExcluded.erase(destination);

    const SharedFlag sharedFlag = isShared(item->_remotePerm) ? KnownShared : KnownNotShared;
    if (item->needsPropagation()) {
        decreaseSyncCountAndEmitStatusChanged(destination, sharedFlag);
    } else {
        announce(destination, resolveSyncAndErrorStatus(destination, sharedFlag));
    }
}

void SyncFileStatusTracker::slotSyncFinished()
{
    // Counts that aborted jobs left behind go too.
    QHash<QString, int> oldSyncCount;
    // Swapped out before the loop, so that fileStatus no longer sees the old counts and gives the
    // settled status.
    std::swap(_syncCount, oldSyncCount);
    for (auto it = oldSyncCount.cbegin(); it != oldSyncCount.cend(); ++it) {
        if (!it.key().endsWith(QLatin1Char('/'))) {
            announce(it.key(), fileStatus(it.key()));
        }
    }
}

void SyncFileStatusTracker::slotSyncEngineRunningChanged()
{
    announce(QString(), resolveSyncAndErrorStatus(QString(), KnownNotShared));
}

// The path counts as syncing from now until the next slotAboutToPropagate, even if no run is under
// way.
void SyncFileStatusTracker::slotPathTouched(const QString &fileName)
{
    const QString folderPath = _syncEngine->localPath();
    TRACKER_ASSERT(fileName.startsWith(folderPath));

    const QString localPath = fileName.mid(folderPath.size());
    _touchedPaths.insert(localPath);
    Q_EMIT fileStatusChanged(fileName, SyncFileStatus::TagSyncing);
}

// The entry in _syncProblems makes the folder show as excluded, but the next slotAboutToPropagate
// swaps that map out; the one in _silentlyExcluded outlives it, until an item reports on the path
// or slotCheckAndRemoveSilentlyExcluded takes it.
void SyncFileStatusTracker::slotAddSilentlyExcluded(const QString &folderPath)
{
    _syncProblems[folderPath] = SyncFileStatus::TagExcluded;
    _silentlyExcluded[folderPath] = SyncFileStatus::TagExcluded;
    announce(folderPath, resolveSyncAndErrorStatus(folderPath, KnownNotShared));
}

// A folder that is not in _silentlyExcluded causes no signal, so this can be called for any path.
// The lookup ignores case.
void SyncFileStatusTracker::slotCheckAndRemoveSilentlyExcluded(const QString &folderPath)
{
    const auto it = _silentlyExcluded.find(folderPath);
    if (it != _silentlyExcluded.end()) {
        _silentlyExcluded.erase(it);
        announce(folderPath, SyncFileStatus::TagUpToDate);
    }
}

} // namespace Quarn
