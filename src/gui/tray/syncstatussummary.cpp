/*
 * Condenses the results, progress and connection of one account into the values a QML status row
 * binds to. loadAccountState picks the account and makes the connections; from then on signals
 * drive the row. A folder's state change goes through applyFolderState, which records errors in
 * _foldersWithErrors; accountStatus then weighs the account's folders and showSyncStatus turns the
 * verdict into text and icon. A lost connection overrides folder results through showOffline, and
 * applyRunProgress fills in the numbers while files move.
 */
#include "syncstatussummary.h"

#include "folder.h"
#include "syncfolders.h"
#include "progressdispatcher.h"
#include "remotewipe.h"
#include "theme.h"
#include "user.h"
#include "usermodel.h"
#include "common/utility.h"

#include <algorithm>
#include <cmath>

namespace Quarn {

SyncStatusSummary::SyncStatusSummary(QObject *parent)
    : SyncStatusSummary(SyncFolders::instance(), parent)
{
}

SyncStatusSummary::SyncStatusSummary(SyncFolders *folders, QObject *parent)
    : QObject(parent)
    , _folders(folders)
    , _syncIcon(Theme::instance()->syncStatusOk())
    , _syncStatusString(tr("All synced!"))
{
}

SyncStatusSummary::~SyncStatusSummary() = default;

void SyncStatusSummary::load()
{
    auto *user = UserModel::instance()->currentUser();
    if (!user) {
        return;
    }
    loadAccountState(user->accountState());
}

// The steps build on each other: ownsFolder compares with _accountState, so the account is
// switched before folders are wired and read, and the old error records go before seedFromFolders
// writes new ones. Loading the same account again is allowed and rereads its folders.
void SyncStatusSummary::loadAccountState(const AccountStatePtr &accountState)
{
    if (!accountState) {
        return;
    }
    // Only a summary of an account listens to the sync folders: one without an account has nothing to follow.
    if (!_followsSyncFolders) {
        // Set once and never reset: a second round of connects would add second copies of these
        // lambdas, and every later signal would be handled twice.
        _followsSyncFolders = true;
        auto *folders = _folders;
        connect(folders, &SyncFolders::foldersChanged, this, [this] {
            wireFolderProgress(_folders->liveFolders());
            onFolderListChanged();
        });
        connect(folders, &SyncFolders::syncStateChanged, this,
            [this](const QString &alias) { onFolderSyncStateChanged(_folders->folder(alias)); });
    }
    switchAccountState(accountState);
    // Records are kept by folder alias, so those of the account shown before would count as errors
    // of the new one.
    _foldersWithErrors.clear();
    wireFolderProgress(_folders->liveFolders());
    seedFromFolders();
}

// Moves the signal connections from the former account to the new one. The argument must not be
// null, because it is dereferenced right after it is stored; loadAccountState has checked that.
void SyncStatusSummary::switchAccountState(const AccountStatePtr &accountState)
{
    if (_accountState == accountState) {
        return;
    }
    if (_accountState) {
        disconnect(_accountState.data(), &AccountState::isConnectedChanged, this,
            &SyncStatusSummary::showConnectionState);
        disconnect(_accountState.data(), &AccountState::stateChanged, this, &SyncStatusSummary::onAccountStateChanged);
        if (auto *wipe = _accountState->remoteWipe()) {
            disconnect(wipe, &RemoteWipe::wipeStateChanged, this, &SyncStatusSummary::onAccountStateChanged);
        }
    }
    _accountState = accountState;
    connect(_accountState.data(), &AccountState::isConnectedChanged, this, &SyncStatusSummary::showConnectionState);
    // An account that stays offline changes its reason (the server down, the login to renew, a wipe under way).
    connect(_accountState.data(), &AccountState::stateChanged, this, &SyncStatusSummary::onAccountStateChanged);
    if (auto *wipe = _accountState->remoteWipe()) {
        connect(wipe, &RemoteWipe::wipeStateChanged, this, &SyncStatusSummary::onAccountStateChanged);
    }
}

// Gives false for a null folder and while no account is set, so callers can hand over the result
// of a lookup unchecked. Ownership means the same AccountState object, not an equal one.
bool SyncStatusSummary::ownsFolder(const Folder *folder) const
{
    return folder && _accountState && folder->accountState() == _accountState.data();
}

void SyncStatusSummary::onFolderSyncStateChanged(Folder *folder)
{
    if (!ownsFolder(folder)) {
        return;
    }
    applyFolderState(folder);
}

// Can run repeatedly over the same list: the unique connection refuses a duplicate, which Qt can
// only detect for a member function and not for a lambda. After a switch of account, the former
// account's folders fall into the disconnect branch and no longer move the progress.
void SyncStatusSummary::wireFolderProgress(const QList<Folder *> &folders)
{
    for (auto *folder : folders) {
        if (!folder) {
            continue;
        }
        if (ownsFolder(folder)) {
            connect(folder, &Folder::progressInfo, this, &SyncStatusSummary::applyRunProgress, Qt::UniqueConnection);
        } else {
            disconnect(folder, &Folder::progressInfo, this, &SyncStatusSummary::applyRunProgress);
        }
    }
}

// Replays each folder's last result as if it had just been signalled, which refills
// _foldersWithErrors. The row settles with the last folder: with a clean A before a failed B, A's
// turn shows success and B's turn then shows the error.
void SyncStatusSummary::seedFromFolders()
{
    bool matched = false;
    for (auto *folder : _folders->liveFolders()) {
        if (ownsFolder(folder)) {
            matched = true;
            onFolderSyncStateChanged(folder);
        }
    }
    if (!matched) {
        showConnectionState();
    }
}

// Judges a finished run by conflicts and invalid names alone: Success with an open conflict
// becomes Problem, while Problem for another reason becomes Success. Undefined and SyncPrepare
// become SyncRunning; errors, pauses and the rest pass through unchanged.
SyncResult::Status SyncStatusSummary::summaryStatusOf(const SyncResult &result)
{
    switch (result.status()) {
    case SyncResult::Success:
    case SyncResult::Problem:
        return result.hasUnresolvedConflicts() || result.hasInvalidNames() ? SyncResult::Problem : SyncResult::Success;
    case SyncResult::Undefined:
    case SyncResult::SyncPrepare:
        return SyncResult::SyncRunning;
    default:
        return result.status();
    }
}

void SyncStatusSummary::onAccountStateChanged()
{
    if (_accountState && !_accountState->isConnected()) {
        showOffline();
    }
}

void SyncStatusSummary::onFolderListChanged()
{
    if (!_accountState) {
        return;
    }
    // A removed folder's result goes with it; without folders the row says that nothing is synced.
    for (auto it = _foldersWithErrors.begin(); it != _foldersWithErrors.end();) {
        const auto *folder = _folders->folder(it.key());
        // Erasing returns the iterator after the removed entry; stepping on from the erased one
        // would be invalid.
        it = ownsFolder(folder) ? std::next(it) : _foldersWithErrors.erase(it);
    }
    if (!accountHasFolders()) {
        showConnectionState();
    } else if (_accountState->isConnected()) {
        showSyncStatus(accountStatus());
    }
}

void SyncStatusSummary::applyFolderState(Folder *folder)
{
    if (_accountState && !_accountState->isConnected()) {
        showOffline();
        return;
    }
    const auto status = summaryStatusOf(folder->syncResult());
    switch (status) {
    case SyncResult::Problem:
    case SyncResult::Error:
    case SyncResult::SetupError:
        _foldersWithErrors.insert(folder->alias(), status);
        break;
    case SyncResult::Success:
        _foldersWithErrors.remove(folder->alias());
        break;
    // A folder that is running, paused or waiting keeps its earlier record, so a failure stays
    // recorded until the folder's next finished result replaces or removes it.
    default:
        break;
    }
    showSyncStatus(accountStatus());
}

SyncResult::Status SyncStatusSummary::accountStatus() const
{
    // The account's row stands for all of its folders: one that runs makes the account sync, whatever another
    // says; then the errors and warnings of any folder; then a pause; a folder that has no result yet counts only
    // when no folder has one.
    bool running = false;
    bool paused = false;
    bool anyResult = false;
    for (const auto *folder : _folders->liveFolders()) {
        if (!ownsFolder(folder)) {
            continue;
        }
        // A paused folder counts as having a result, but its last status is not read; an error
        // recorded earlier in _foldersWithErrors still counts below.
        if (folder->syncPaused()) {
            paused = true;
            anyResult = true;
            continue;
        }
        const auto own = folder->syncResult().status();
        // The raw status is tested because summaryStatusOf turns Undefined into SyncRunning, which
        // would make a folder that never ran look like a running one.
        if (own == SyncResult::Undefined || own == SyncResult::NotYetStarted) {
            // Never ran, or waits for its run.
            continue;
        }
        anyResult = true;
        switch (summaryStatusOf(folder->syncResult())) {
        case SyncResult::NotYetStarted:
        case SyncResult::SyncRunning:
            running = true;
            break;
        case SyncResult::SyncAbortRequested:
        case SyncResult::Paused:
            paused = true;
            break;
        default:
            break;
        }
    }
    // With A finished and B never run, anyResult is true and B is ignored; with both never run the
    // account shows as running. An account without folders would land here too, which is why
    // onFolderListChanged asks accountHasFolders first.
    if (running || !anyResult) {
        return SyncResult::SyncRunning;
    }
    // Errors outrank a pause: one paused folder and one with a warning give Problem, not Paused.
    // The map holds only Problem, Error and SetupError, so whatever is not Problem is an error.
    if (!_foldersWithErrors.isEmpty()) {
        const auto errors = std::any_of(_foldersWithErrors.cbegin(), _foldersWithErrors.cend(),
            [](SyncResult::Status s) { return s != SyncResult::Problem; });
        return errors ? SyncResult::Error : SyncResult::Problem;
    }
    return paused ? SyncResult::Paused : SyncResult::Success;
}

// Adds new and old conflicts over the folders that are not paused: 1 new in one folder and 2 old
// in another give 3. showSyncStatus needs the sum only to tell one conflict from several.
int SyncStatusSummary::unresolvedConflicts() const
{
    int conflicts = 0;
    for (const auto *folder : _folders->liveFolders()) {
        if (ownsFolder(folder) && !folder->syncPaused()) {
            const auto &result = folder->syncResult();
            conflicts += result.numNewConflictItems() + result.numOldConflictItems();
        }
    }
    return conflicts;
}

void SyncStatusSummary::showOffline()
{
    setSyncing(false);
    // Back to zero so that the next run starts as "Checking folder changes" until progress brings
    // a file count.
    setTotalFiles(0);
    // An account the server wants wiped is not waiting for a login: its files are being removed.
    const auto *wipe = _accountState ? _accountState->remoteWipe() : nullptr;
    if (wipe && wipe->isWipeRequested()) {
        setSyncStatusString(tr("Removing this account's files"));
        setSyncStatusDetailString(wipe->isWipeIncomplete()
                ? tr("The server asked for them to be removed from this computer. Some could not be removed yet; "
                     "trying again.")
                : tr("The server asked for them to be removed from this computer."));
        setSyncIcon(Theme::instance()->error());
        return;
    }
    setSyncStatusString(tr("Offline"));
    setSyncStatusDetailString(offlineReason());
    setSyncIcon(Theme::instance()->folderOffline());
}

// Reasons that ask something of the user come before the technical one. Only the first connection
// error is shown, and the list is tested first because constFirst needs an element.
QString SyncStatusSummary::offlineReason() const
{
    if (!_accountState) {
        return {};
    }
    switch (_accountState->state()) {
    case AccountState::NeedToSignTermsOfService:
        return tr("You need to accept the terms of service");
    case AccountState::AskingCredentials:
        return tr("Log in again to go on syncing");
    default:
        break;
    }
    // Why the connection failed, as the connection check found it (the server that cannot be reached, and why).
    const auto errors = _accountState->connectionErrors();
    return errors.isEmpty() ? QString() : errors.constFirst();
}

void SyncStatusSummary::showSyncStatus(SyncResult::Status status)
{
    auto *theme = Theme::instance();
    switch (status) {
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        setSyncing(true);
        // _totalFiles is written by applyRunProgress, so it is still 0 while a run looks for
        // changes and above 0 once files are known.
        setSyncStatusString(_totalFiles > 0 ? tr("Syncing changes") : tr("Checking folder changes"));
        setSyncStatusDetailString(QString());
        setSyncIcon(theme->sync());
        break;
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("Sync paused"));
        setSyncStatusDetailString(QString());
        setSyncIcon(theme->pause());
        break;
    case SyncResult::Problem:
        // What is left of a run for this row is its conflicts (the files did sync, a local edit waits in a copy)
        // or names that are not valid (those files did not sync, and wait for a new name).
        setSyncing(false);
        setTotalFiles(0);
        if (anyFolderWithConflicts()) {
            setSyncStatusString(unresolvedConflicts() == 1 ? tr("One file has a sync conflict")
                                                           : tr("Some files have sync conflicts"));
            setSyncStatusDetailString(tr("Choose the version to keep below"));
        } else {
            setSyncStatusString(tr("Some files could not be synced!"));
            setSyncStatusDetailString(tr("See below for warnings"));
        }
        setSyncIcon(theme->warning());
        break;
    case SyncResult::Error:
    case SyncResult::SetupError:
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("Some files could not be synced!"));
        setSyncStatusDetailString(tr("See below for errors"));
        setSyncIcon(theme->error());
        break;
    case SyncResult::Success:
        // Another folder's errors or warnings stay on show; after this folder's run they are shown again, not
        // the run.
        if (!_foldersWithErrors.isEmpty()) {
            const auto errors = std::any_of(_foldersWithErrors.cbegin(), _foldersWithErrors.cend(),
                [](SyncResult::Status s) { return s != SyncResult::Problem; });
            showSyncStatus(errors ? SyncResult::Error : SyncResult::Problem);
            break;
        }
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("All synced!"));
        setSyncStatusDetailString(QString());
        setSyncIcon(theme->ok());
        break;
    default:
        break;
    }
}

void SyncStatusSummary::showConnectionState()
{
    if (_accountState && !_accountState->isConnected()) {
        showOffline();
        return;
    }
    setSyncing(false);
    setTotalFiles(0);
    setSyncStatusDetailString(QString());
    if (accountHasFolders()) {
        setSyncStatusString(tr("All synced!"));
        setSyncIcon(Theme::instance()->syncStatusOk());
    } else {
        setSyncStatusString(tr("No synchronisation configured"));
        setSyncIcon(Theme::instance()->pause());
    }
}

// Looks only at folders with a record and asks their current result, since the record says Problem
// without the cause. ownsFolder runs first and also catches an alias whose folder is gone, before
// it is dereferenced.
bool SyncStatusSummary::anyFolderWithConflicts() const
{
    return std::any_of(_foldersWithErrors.keyBegin(), _foldersWithErrors.keyEnd(), [this](const QString &alias) {
        const auto *folder = _folders->folder(alias);
        return ownsFolder(folder) && folder->syncResult().hasUnresolvedConflicts();
    });
}

bool SyncStatusSummary::accountHasFolders() const
{
    if (!_accountState) {
        return false;
    }
    const auto folders = _folders->liveFolders();
    return std::any_of(folders.cbegin(), folders.cend(), [this](const Folder *folder) { return ownsFolder(folder); });
}

void SyncStatusSummary::applyRunProgress(const ProgressInfo &progress)
{
    const auto completedSize = progress.completedSize();
    const auto currentFile = progress.currentFile();
    const auto completedFiles = progress.completedFiles();
    // Each total is raised to at least what is already under way, so that currentFile 4 with
    // totalFiles 3 counts as 4 of 4.
    const auto totalSize = std::max(completedSize, progress.totalSize());
    const auto totalFileCount = std::max(currentFile, progress.totalFiles());

    setTotalFiles(totalFileCount);

    // Bytes and files in one measure: each file counts as one unit beside the bytes.
    long percentage = 0;
    // Worked through: 50 of 100 bytes and 1 of 4 files give 51 / 104, which rounds to 49 percent
    // and a progress of 0.49. Without files the division is skipped, as the divisor could be zero.
    if (totalFileCount > 0) {
        percentage = std::lround(static_cast<double>(completedSize + completedFiles)
            / static_cast<double>(totalSize + totalFileCount) * 100.0);
    }
    // Whole percent steps limit the change signals: progress within the same percent gives an
    // equal value, which update drops. The clamp holds the range from 0 to 1 when completedFiles
    // exceeds the total.
    setSyncProgress(static_cast<double>(std::clamp(percentage, 0L, 100L)) / 100.0);

    if (totalSize > 0) {
        const auto done = Utility::octetsToString(completedSize);
        const auto total = Utility::octetsToString(totalSize);
        if (progress.trustEta()) {
            setSyncStatusDetailString(tr("%1 of %2 · %3 left")
                                          .arg(done, total,
                                              Utility::durationToDescriptiveString1(
                                                  progress.totalProgress().estimatedEta)));
        } else {
            setSyncStatusDetailString(tr("%1 of %2").arg(done, total));
        }
    }
    if (totalFileCount > 0) {
        setSyncStatusString(tr("Syncing file %1 of %2").arg(currentFile).arg(totalFileCount));
    }
}

namespace {
// Stores the value and announces it, only when it differs.
template <typename T>
void update(SyncStatusSummary *summary, T &field, const T &value, void (SyncStatusSummary::*changed)())
{
    if (field == value) {
        return;
    }
    // Stored before the signal, so that a binding which reads the property in response gets the
    // new value.
    field = value;
    Q_EMIT(summary->*changed)();
}
} // namespace

void SyncStatusSummary::setSyncProgress(double value)
{
    update(this, _progress, value, &SyncStatusSummary::syncProgressChanged);
}

void SyncStatusSummary::setSyncIcon(const QUrl &value)
{
    update(this, _syncIcon, value, &SyncStatusSummary::syncIconChanged);
}

void SyncStatusSummary::setSyncing(bool value)
{
    update(this, _isSyncing, value, &SyncStatusSummary::syncingChanged);
}

void SyncStatusSummary::setSyncStatusString(const QString &value)
{
    update(this, _syncStatusString, value, &SyncStatusSummary::syncStatusStringChanged);
}

void SyncStatusSummary::setSyncStatusDetailString(const QString &value)
{
    update(this, _syncStatusDetailString, value, &SyncStatusSummary::syncStatusDetailStringChanged);
}

void SyncStatusSummary::setTotalFiles(qint64 value)
{
    update(this, _totalFiles, value, &SyncStatusSummary::totalFilesChanged);
}

} // namespace Quarn
