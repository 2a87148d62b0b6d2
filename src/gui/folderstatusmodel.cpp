/*
 * Serves the sync folders of one account to a view as a tree: the folders on top, the server's
 * subfolders with check marks below them. setAccountState rebuilds the top level and starts the
 * listings; fetchMore sends a listing job, whose answer reaches slotUpdateDirectories or
 * slotLscolFinishedWithError and becomes child rows or an error label. An index carries a pointer
 * to its parent's node, so the node lists are replaced between the model's begin and end calls.
 * Ticks stay in the nodes until slotApplySelectiveSync writes them to the journals and builds the
 * tree anew.
 */
#include "folderstatusmodel.h"

#include "account.h"
#include "accountstate.h"
#include "clientsideencryption.h"
#include "discovery.h"
#include "folder.h"
#include "folderman.h"
#include "iconutils.h"
#include "lscoljob.h"
#include "progressdispatcher.h"
#include "syncjournalfilerecord.h"
#include "theme.h"
#include "utility.h"

#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QPixmap>
#include <QNetworkReply>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace Quarn {

Q_LOGGING_CATEGORY(lcFolderStatus, "brelmont.gui.folder.model", QtInfoMsg)

namespace {

using Role = FolderStatusModel::DataRole;

// Names of dynamic properties on a listing job. They carry the listed node and the gathered values
// from fetchMore and the gathering slots to the slot that takes the answer, so the model needs no
// table of running jobs.
constexpr char parentIndexProperty[] = "kq_parentIndex";
constexpr char permissionMapProperty[] = "kq_permissionMap";
constexpr char encryptionMapProperty[] = "bm_encryptionMap";

// A node shows its "Fetching" label once its listing has run longer than 800 ms. The check comes
// 1000 ms after the start, later than that limit, so one check per listing is enough; with a check
// interval below the limit it would come too early and the label would stay away.
constexpr std::chrono::milliseconds fetchLabelAfter(800);
constexpr std::chrono::milliseconds fetchLabelCheck(1000);
constexpr qint64 listingTimeoutMs = 60000;

// A line icon of the theme in the text colour of the palette: dark on a light one, light on a dark one.
QIcon paletteIcon(const QString &svgPath)
{
    // The palette is read at each call, so an icon asked for after a change of colours comes out
    // in the new text colour.
    const auto color = QGuiApplication::palette().color(QPalette::Text);
    const auto image = Ui::IconUtils::drawSvgWithCustomFillColor(svgPath, color, nullptr, QSize(32, 32));
    // When the drawing fails, the image is null and the uncoloured file serves as the icon.
    return image.isNull() ? QIcon(svgPath) : QIcon(QPixmap::fromImage(image));
}

// Logs a broken condition and hands it back instead of aborting, so that parent() can answer with
// an invalid index when a stored path no longer fits the tree.
bool checkPathStep(bool condition, const char *text, int line)
{
    if (!condition) {
        qCCritical(lcFolderStatus, "ASSERT: \"%s\" in file %s, line %d", text, __FILE__, line);
    }
    return condition;
}

// The first node of the list named name.
int childNamed(const QList<FolderStatusModel::SubFolderInfo> &subs, const QString &name)
{
    for (int i = 0; i < subs.size(); ++i) {
        if (subs.at(i)._name == name) {
            return i;
        }
    }
    return -1;
}

// Stops a running sync of the folder, has the paths discovered anew on both sides and queues the folder.
template<class Paths> void rediscover(FolderMan *folders, Folder *folder, const Paths &paths, bool immediately)
{
    // A running sync is stopped before the paths are marked, so that the queued run is the one
    // that works with the new lists.
    if (folder->isBusy()) {
        folder->slotTerminateSync();
    }
    for (const auto &path : paths) {
        folder->journalDb()->schedulePathForRemoteDiscovery(path);
        folder->schedulePathForLocalDiscovery(path);
    }
    if (immediately) {
        folders->scheduleFolderForImmediateSync(folder);
    } else {
        folders->scheduleFolder(folder);
    }
}

// A selective-sync list of the folder's journal; none (with a warning) when it cannot be read.
std::optional<QStringList> readList(Folder *folder, SyncJournalDb::SelectiveSyncListType type)
{
    // The flag tells an empty list from one that could not be read. Callers must keep the two
    // apart: writing back a list built on a failed read would wipe the stored choices.
    bool ok = false;
    auto list = folder->journalDb()->getSelectiveSyncList(type, &ok);
    if (!ok) {
        qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
        return std::nullopt;
    }
    return list;
}

// What a node says of a server folder that another folder of the account syncs into that local folder.
QString syncedElsewhereText(const QString &localFolder)
{
    return FolderStatusModel::tr("Synced to %1 by a folder sync connection of its own").arg(localFolder);
}

// Whether a node of the tree was listed while the folder's selective-sync lists could not be read.
bool hasUnreadableLists(const FolderStatusModel::SubFolderInfo &info)
{
    // Looks through the whole subtree, because one unreadable node anywhere below makes the
    // folder's tree unfit for writing back.
    return info._listsUnreadable
        || std::any_of(info._subs.cbegin(), info._subs.cend(), [](const auto &sub) { return hasUnreadableLists(sub); });
}

// The folder of a folder row whose tree was listed; a row never listed only forgets its pending folders.
Folder *listedFolder(const FolderStatusModel::SubFolderInfo &folderInfo)
{
    auto *folder = folderInfo._folder;
    if (folder && !folderInfo._fetched) {
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
        return nullptr;
    }
    return folder;
}

} // namespace

// ---- Clock ---------------------------------------------------------------------------------------------------

FolderStatusModel::Clock::~Clock() = default;

std::chrono::milliseconds FolderStatusModel::Clock::now() const
{
    // The steady clock does not jump when the system time is set, so differences between two
    // readings are true waiting times.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void FolderStatusModel::Clock::callAfter(std::chrono::milliseconds delay, QObject *context, std::function<void()> fn)
{
    // With a context object the timer drops the call when that object is destroyed first;
    // fetchMore passes the model, whose pointer its callback uses.
    QTimer::singleShot(delay, context, std::move(fn));
}

// ---- SubFolderInfo -------------------------------------------------------------------------------------------

void FolderStatusModel::SubFolderInfo::resetSubs(FolderStatusModel *model, const QModelIndex &index)
{
    const RowChange change(model);
    // From here on the node counts as unlisted, so that it can be fetched again.
    _fetched = false;
    if (_fetchingJob) {
        // The model is disconnected before the job is given up, so a late answer cannot fill the
        // node that is being emptied. The deletion is deferred because this also runs from the
        // job's own error signal, with the job still on the call stack.
        QObject::disconnect(_fetchingJob, nullptr, model, nullptr);
        _fetchingJob->deleteLater();
        _fetchingJob.clear();
    }
    if (hasLabel()) {
        // A label is the single row of its node. Its flags fall between the begin and end calls,
        // because rowCount reports one row for as long as hasLabel() is true.
        model->beginRemoveRows(index, 0, 0);
        _fetchingLabel = false;
        _hasError = false;
        _listsUnreadable = false;
        model->endRemoveRows();
    } else if (!_subs.isEmpty()) {
        model->beginRemoveRows(index, 0, static_cast<int>(_subs.size()) - 1);
        _subs.clear();
        model->endRemoveRows();
    }
}

// ---- building the top level ----------------------------------------------------------------------------------

FolderStatusModel::FolderStatusModel(FolderMan *folders, QObject *parent)
    : QAbstractItemModel(parent)
    , _syncFolders(folders)
{
}

FolderStatusModel::~FolderStatusModel() = default;

void FolderStatusModel::setClock(Clock *clock)
{
    // Null brings back the model's own clock.
    _clock = clock ? clock : &_defaultClock;
}

namespace {
// What is wrong with the folder's local place itself (several accounts' journals in it), line by line.
QStringList placeProblem(const FolderMan *folders, const Folder *folder)
{
    // The text is split because the error role hands out a list with one entry per message line.
    if (const auto problem = folders->unsupportedConfiguration(folder->path())) {
        return problem->split(QLatin1Char('\n'));
    }
    return {};
}
} // namespace

// Also serves as the rebuild for an unchanged account, through resetFolders. Ticks not yet applied
// are lost with the old nodes, and _dirty is cleared to match. Null is refused and leaves the
// present tree as it is.
void FolderStatusModel::setAccountState(const AccountState *accountState)
{
    if (!accountState) {
        qCCritical(lcFolderStatus) << "The folder tree needs an account";
        return;
    }
    if (auto *e2e = accountState->account()->e2e()) {
        connect(e2e, &ClientSideEncryption::initializationFinished, this, &FolderStatusModel::e2eInitializationFinished,
            Qt::UniqueConnection);
    }

    // Listing jobs of the old tree may still be running. The reset invalidates the persistent
    // indexes they carry, so their answers find no node and are dropped.
    beginResetModel();
    _dirty = false;
    _folders.clear();
    _fetchTimers.clear();
    _accountState = accountState;

    auto *folders = _syncFolders;
    // Unique connections are needed because this method runs again at each rebuild; otherwise one
    // signal would call the slot once for every rebuild so far.
    connect(folders, &SyncFolders::folderSyncStateChange, this, &FolderStatusModel::slotFolderSyncStateChange,
        Qt::UniqueConnection);
    connect(folders, &SyncFolders::scheduleQueueChanged, this, &FolderStatusModel::slotFolderScheduleQueueChanged,
        Qt::UniqueConnection);

    for (auto *folder : folders->liveFolders()) {
        if (folder->accountState() != accountState) {
            continue;
        }
        SubFolderInfo info;
        info._name = folder->alias();
        // The path "/" marks the top node of a folder. Other nodes have paths relative to it,
        // without a leading and with a trailing slash, such as "Photos/2020/".
        info._path = QStringLiteral("/");
        info._folder = folder;
        // Partly ticked is the state in which the block list is consulted for the children.
        // Starting with Checked would show the excluded subfolders as ticked.
        info._checked = Qt::PartiallyChecked;
        info._placeProblem = placeProblem(_syncFolders, folder);
        _folders.append(info);

        connect(folder, &Folder::progressInfo, this, &FolderStatusModel::slotSetProgress, Qt::UniqueConnection);
        connect(
            folder, &Folder::newBigFolderDiscovered, this, &FolderStatusModel::slotNewBigFolder, Qt::UniqueConnection);
    }

    std::sort(_folders.begin(), _folders.end(), [](const SubFolderInfo &a, const SubFolderInfo &b) {
        return a._folder->shortGuiRemotePathOrAppName().compare(
                   b._folder->shortGuiRemotePathOrAppName(), Qt::CaseInsensitive)
            < 0;
    });
    // The positions are numbered after the sort, since parent() uses them to find the rows.
    for (int i = 0; i < _folders.size(); ++i) {
        _folders[i]._pathIdx = { i };
    }

    endResetModel();
    emit dirtyChanged();

    // The listings start after the reset has ended, because they need valid indexes and may remove
    // or insert rows.
    for (int i = 0; i < _folders.size(); ++i) {
        const auto folderIndex = index(i, 0);
        if (canFetchMore(folderIndex)) {
            fetchMore(folderIndex);
        }
    }
}

void FolderStatusModel::resetFolders()
{
    if (_accountState) {
        setAccountState(_accountState);
    }
}

// ---- the shape of the tree -----------------------------------------------------------------------------------

FolderStatusModel::ItemType FolderStatusModel::itemType(const QModelIndex &index) const
{
    // A null pointer means a top-level row. There the row number decides: with two folders, rows 0
    // and 1 are folders and row 2 is the button. An invalid index has row -1 and would pass for a
    // folder, so callers test validity first.
    if (const auto *parentInfo = static_cast<const SubFolderInfo *>(index.internalPointer())) {
        return parentInfo->hasLabel() ? LabelRow : SubFolderRow;
    }
    return index.row() < _folders.size() ? FolderRow : AddButtonRow;
}

// Null for an invalid index, the button row and label rows, which have no node of their own. The
// result points into a list of nodes and must not be kept across a change of rows.
FolderStatusModel::SubFolderInfo *FolderStatusModel::infoForIndex(const QModelIndex &index) const
{
    if (!index.isValid()) {
        return nullptr;
    }
    if (auto *parentInfo = static_cast<SubFolderInfo *>(index.internalPointer())) {
        if (parentInfo->hasLabel() || index.row() >= parentInfo->_subs.size()) {
            return nullptr;
        }
        return &parentInfo->_subs[index.row()];
    }
    if (index.row() < _folders.size()) {
        return const_cast<SubFolderInfo *>(&_folders.at(index.row()));
    }
    return nullptr;
}

bool FolderStatusModel::hasEncryptedAncestor(const QModelIndex &index) const
{
    for (auto ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent()) {
        if (const auto *info = infoForIndex(ancestor); info && info->_isEncrypted) {
            return true;
        }
    }
    return false;
}

// The rowCount test keeps out rows that do not exist, so the row can later be used to reach into
// the parent's list. A child's index stores the parent's node rather than its own, which lets a
// label row, having no node, still find where it belongs.
QModelIndex FolderStatusModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column != 0 || row >= rowCount(parent)) {
        return {};
    }
    if (!parent.isValid()) {
        return createIndex(row, column, nullptr);
    }
    auto *parentInfo = infoForIndex(parent);
    if (!parentInfo) {
        return {};
    }
    return createIndex(row, column, parentInfo);
}

// The stored pointer is the parent's node, and its _pathIdx gives the way from the top. For {2, 0,
// 3} the walk starts at folder 2, steps to its child 0 and returns row 3 with that child as the
// stored pointer, since an index carries the node above it. With {2} alone the parent is a
// top-level row and its pointer is null.
QModelIndex FolderStatusModel::parent(const QModelIndex &child) const
{
    if (!child.isValid()) {
        return {};
    }
    const auto *parentInfo = static_cast<const SubFolderInfo *>(child.internalPointer());
    if (!parentInfo) {
        return {};
    }
    const auto &pathIdx = parentInfo->_pathIdx;
    if (pathIdx.isEmpty()) {
        return {};
    }
    if (pathIdx.size() == 1) {
        return createIndex(pathIdx.at(0), 0, nullptr);
    }
    if (!checkPathStep(pathIdx.at(0) < _folders.count(), "pathIdx.at(0) < _folders.count()", __LINE__)) {
        return {};
    }
    const auto *info = &_folders.at(pathIdx.at(0));
    // Stops one step before the end: the last number is the row of the result and not a node to
    // walk into.
    for (int i = 1; i < pathIdx.size() - 1; ++i) {
        if (!checkPathStep(pathIdx.at(i) < info->_subs.count(), "pathIdx.at(i) < info->_subs.count()", __LINE__)) {
            return {};
        }
        info = &info->_subs.at(pathIdx.at(i));
    }
    if (!checkPathStep(pathIdx.last() < info->_subs.count(), "pathIdx.at(i) < info->_subs.count()", __LINE__)) {
        return {};
    }
    return createIndex(pathIdx.last(), 0, const_cast<SubFolderInfo *>(info));
}

int FolderStatusModel::rowCount(const QModelIndex &parent) const
{
    if (!_accountState) {
        return 0;
    }
    if (!parent.isValid()) {
        // With the theme limited to a single sync folder, the button row goes away once a folder
        // exists; otherwise two folders give three rows.
        if (Theme::instance()->singleSyncFolder() && !_folders.isEmpty()) {
            return static_cast<int>(_folders.size());
        }
        return static_cast<int>(_folders.size()) + 1;
    }
    if (parent.column() != 0) {
        return 0;
    }
    const auto *info = infoForIndex(parent);
    if (!info) {
        return 0;
    }
    if (info->hasLabel()) {
        return 1;
    }
    return static_cast<int>(info->_subs.size());
}

int FolderStatusModel::columnCount(const QModelIndex &) const
{
    return 1;
}

// An unlisted node claims to have children, so that the view offers to expand it and thereby asks
// for the listing. Exceptions are nodes whose local copy holds no folder and nodes synced by
// another folder. After the listing, the rows or the label decide.
bool FolderStatusModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid()) {
        return _accountState != nullptr;
    }
    if (parent.column() != 0) {
        return false;
    }
    const auto *info = infoForIndex(parent);
    if (!info) {
        return false;
    }
    if (!info->_syncedElsewhereIn.isEmpty()) {
        return false;
    }
    if (!info->_fetched) {
        return !info->_knownWithoutSubfolders;
    }
    return info->hasLabel() || !info->_subs.isEmpty();
}

Qt::ItemFlags FolderStatusModel::flags(const QModelIndex &index) const
{
    if (!_accountState || !index.isValid()) {
        return {};
    }
    switch (itemType(index)) {
    case FolderRow:
        return Qt::ItemIsEnabled;
    case AddButtonRow:
        // Without a connection the button row loses the enabled flag, in step with its tooltip.
        return _accountState->isConnected() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::ItemNeverHasChildren;
    case LabelRow:
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    case SubFolderRow:
        break;
    }
    const auto *info = infoForIndex(index);
    if (!info || !info->_folder) {
        return {};
    }
    if (!info->_folder->supportsSelectiveSync()) {
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    }
    if (!info->_syncedElsewhereIn.isEmpty()) {
        // shown unticked and greyed: its own folder syncs it
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
    }
    // The check box stays visible but greyed as long as the account offers no client-side
    // encryption for this encrypted folder.
    if (info->_isEncrypted && !_accountState->account()->capabilities().clientSideEncryptionAvailable()) {
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    }
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
}

// ---- data ----------------------------------------------------------------------------------------------------

QVariant FolderStatusModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role == Qt::EditRole || !_accountState) {
        return {};
    }
    switch (itemType(index)) {
    case AddButtonRow:
        if (role == Role::AddButtonRole) {
            return true;
        }
        if (role == Qt::ToolTipRole) {
            return _accountState->isConnected() ? tr("Click this button to add a folder to synchronize.")
                                                : tr("You need to be connected to add a folder");
        }
        return {};
    case LabelRow: {
        if (role != Qt::DisplayRole) {
            return {};
        }
        const auto *parentInfo = static_cast<const SubFolderInfo *>(index.internalPointer());
        // Tested before the general error, because slotUpdateDirectories sets both flags together;
        // the other way round this text would not be shown.
        if (parentInfo->_listsUnreadable) {
            return tr("Could not read which folders are chosen not to sync. Nothing is changed here until the "
                      "list can be read again.");
        }
        if (parentInfo->_hasError) {
            return QString(tr("Error while loading the list of folders from the server.") + QLatin1Char('\n')
                + parentInfo->_errorString);
        }
        return tr("Fetching folder list from server …");
    }
    case SubFolderRow:
        return subFolderRowData(index, role);
    case FolderRow:
        break;
    }
    if (index.row() >= _folders.size()) {
        return {};
    }
    return folderRowData(_folders.at(index.row()), role);
}

QVariant FolderStatusModel::folderRowData(const SubFolderInfo &info, int role) const
{
    auto *folder = info._folder;
    if (!folder) {
        return {};
    }
    const bool connected = _accountState->isConnected();
    const auto result = folder->syncResult();
    // A paused folder says so: what its last run or its place in the queue said is over.
    const bool paused = folder->syncPaused();
    // The conditional yields a temporary copy in both cases, and the const reference keeps it
    // alive to the end of the method.
    const auto &progress = paused ? SubFolderInfo::Progress() : info._progress;
    switch (role) {
    case Qt::ToolTipRole:
        // Without progress the tooltip gives one sentence and the local path. A missing connection
        // goes before a pause, and a pause before the last result.
        if (progress.isNull()) {
            const auto sentence = !connected ? tr("Signed out")
                : paused                     ? Theme::instance()->statusHeaderText(SyncResult::Paused)
                                             : Theme::instance()->statusHeaderText(result.status());
            return QString(sentence + QLatin1Char('\n') + folder->path());
        }
        return progress._overallProgressText;
    case Role::AliasRole:
        return folder->alias();
    case Role::HeaderTextRole:
        return folder->shortGuiRemotePathOrAppName();
    case Role::LocalPathRole:
        return folder->shortGuiLocalPath();
    case Role::RemotePathRole:
        return folder->remotePath();
    case Role::ConflictMessagesRole: {
        QStringList warnings;
        if (result.hasUnresolvedConflicts()) {
            warnings << tr("There are unresolved conflicts. Click for details.");
        }
        if (result.hasInvalidNames()) {
            warnings << tr("Some files could not be synced: their names are not valid.");
        }
        return warnings;
    }
    case Role::ErrorMessagesRole: {
        // Problems of the last run come first, then those of the folder's place, which exist even
        // when no sync has run.
        return result.errorStrings() + info._placeProblem;
    }
    case Role::InfoMessagesRole:
        if (folder->virtualFilesEnabled() && folder->vfs().mode() != Vfs::WindowsCfApi) {
            return QStringList { tr("Virtual file support is enabled.") };
        }
        return QStringList {};
    case Role::SyncPausedRole:
        return folder->syncPaused();
    case Role::StatusIconRole: {
        // The order ranks the causes: no connection, then paused, then the state of the run. An
        // undefined or preparing state appears as running. A finished run is judged anew by
        // conflicts and invalid names, so a Problem with neither of them gets the Success icon.
        auto status = result.status();
        if (!connected) {
            status = SyncResult::SetupError;
        } else if (folder->syncPaused()) {
            status = SyncResult::Paused;
        } else if (status == SyncResult::Undefined || status == SyncResult::SyncPrepare) {
            status = SyncResult::SyncRunning;
        } else if (status == SyncResult::Success || status == SyncResult::Problem) {
            status = result.hasUnresolvedConflicts() || result.hasInvalidNames() ? SyncResult::Problem
                                                                                 : SyncResult::Success;
        }
        return Theme::instance()->folderStateIcon(status);
    }
    case Role::AccountConnectedRole:
        return connected;
    case Role::OverallPercentRole:
        return progress._overallPercent;
    case Role::OverallProgressTextRole:
        return progress._overallProgressText;
    case Role::ItemProgressTextRole:
        return progress._itemProgressText;
    case Role::SyncTextRole:
        if (paused) {
            return Theme::instance()->statusHeaderText(SyncResult::Paused);
        }
        return folder->virtualFilesEnabled() ? tr("Synchronizing virtual files in local folder")
                                             : tr("Synchronizing files in local folder");
    case Role::ReservedRole:
        return false;
    default:
        return {};
    }
}

QVariant FolderStatusModel::subFolderRowData(const QModelIndex &index, int role) const
{
    // Null when the row no longer has a node, for example when a label has taken its place.
    const auto *info = infoForIndex(index);
    if (!info) {
        return {};
    }
    const auto *parentInfo = static_cast<const SubFolderInfo *>(index.internalPointer());
    // An encrypted folder that this device cannot read yet waits for its encryption identity; nothing is wrong.
    const bool waitsForEncryption = info->_cannotDecrypt && info->_checked != Qt::Unchecked;
    const auto baseText = [info] {
        // A negative size means unknown, and the name stands alone; a size of 0 is shown.
        return info->_size < 0 ? info->_name : tr("%1 (%2)").arg(info->_name, Utility::octetsToString(info->_size));
    };
    switch (role) {
    case Qt::DisplayRole: {
        auto text = baseText();
        if (!info->_syncedElsewhereIn.isEmpty()) {
            text += QStringLiteral(" - ") + syncedElsewhereText(info->_syncedElsewhereIn);
        } else if (waitsForEncryption && !parentInfo->_isEncrypted) {
            // The note stands at the topmost encrypted folder. Below an encrypted parent it is
            // left out, so it does not repeat on each level.
            text += QStringLiteral(" - ") + tr("Waits until end-to-end encryption is set up on this device");
        }
        return text;
    }
    case Qt::DecorationRole:
        if (info->_isEncrypted) {
            return paletteIcon(QStringLiteral(":/client/theme/lock-https.svg"));
        }
        // Reached by nodes not marked as encrypted themselves. One that has a size although a
        // folder above it is encrypted gets the broken lock.
        if (info->_size > 0 && hasEncryptedAncestor(index)) {
            return paletteIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
        }
        return _iconProvider.icon(info->_isExternal ? QFileIconProvider::Network : QFileIconProvider::Folder);
    case Qt::ToolTipRole: {
        // The tooltip is rich text, so the name is escaped; a folder called "<b>" would otherwise
        // vanish into markup.
        auto tip = Utility::escape(baseText());
        if (!info->_syncedElsewhereIn.isEmpty()) {
            tip += QStringLiteral("<br>") + Utility::escape(syncedElsewhereText(info->_syncedElsewhereIn));
        } else if (waitsForEncryption && !parentInfo->_isEncrypted) {
            tip += QStringLiteral("<br>") + Utility::escape(ProcessDirectoryJob::waitingForEncryptionText());
        }
        return QString(QStringLiteral("<qt>") + tip + QStringLiteral("</qt>"));
    }
    case Qt::ForegroundRole:
        if (info->_isUndecided) {
            return QColor(Qt::red);
        }
        return {};
    case Qt::CheckStateRole:
        // Without selective sync no state is returned, and the view then draws no check box.
        if (info->_folder && info->_folder->supportsSelectiveSync()) {
            return static_cast<int>(info->_checked);
        }
        return {};
    case FileIdRole:
        return info->_fileId;
    case Role::LocalPathRole:
        if (info->_folder) {
            return QString(info->_folder->path() + info->_path);
        }
        return {};
    default:
        return {};
    }
}

// A tick runs through the tree by calls of this method on the parent and the children, each of
// which emits its own signals. Every node on the way is stored first and then passes the change
// on.
bool FolderStatusModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole) {
        return QAbstractItemModel::setData(index, value, role);
    }
    auto *info = infoForIndex(index);
    if (!_accountState || !info) {
        // the add-button row, label rows: nothing to check
        return false;
    }
    if (!info->_syncedElsewhereIn.isEmpty()) {
        // its own folder syncs it: it stays unticked here, also when a folder above it is ticked
        return false;
    }
    const auto checked = static_cast<Qt::CheckState>(value.toInt());
    // A node with a folder below it that another folder syncs is ticked as far as it can be: its folders are, and
    // it stays partly ticked.
    if (checked == Qt::Checked && info->_folder && info->_folder->holdsFolderSyncedElsewhere(info->_path)) {
        // Each child decides for itself: one that another folder syncs refuses the tick, and one
        // that holds such a folder further down comes through this same branch and ends partly
        // ticked.
        for (int i = 0; i < info->_subs.size(); ++i) {
            if (info->_subs.at(i)._checked != Qt::Checked) {
                setData(this->index(i, 0, index), Qt::Checked, Qt::CheckStateRole);
            }
        }
        return setData(index, Qt::PartiallyChecked, Qt::CheckStateRole);
    }
    // An equal state is not passed on. Together with storing the new state before the calls below,
    // this ends the recursion when a child reports back to its parent or the other way round.
    if (checked != info->_checked) {
        info->_checked = checked;
        const auto parentIndex = index.parent();
        auto *parentInfo = infoForIndex(parentIndex);
        switch (checked) {
        case Qt::Checked:
            if (parentInfo && parentInfo->_checked != Qt::Checked) {
                // With A ticked and B unticked the parent is partly ticked. Ticking B makes every
                // child ticked, so the parent becomes ticked as well. Had a third child stayed
                // unticked, a partly ticked parent would keep its state and an unticked one would
                // become partly ticked.
                const bool allChecked = std::all_of(parentInfo->_subs.cbegin(), parentInfo->_subs.cend(),
                    [](const SubFolderInfo &sub) { return sub._checked == Qt::Checked; });
                if (allChecked) {
                    setData(parentIndex, Qt::Checked, Qt::CheckStateRole);
                } else if (parentInfo->_checked == Qt::Unchecked) {
                    setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
                }
            }
            for (int i = 0; i < info->_subs.size(); ++i) {
                if (info->_subs.at(i)._checked != Qt::Checked) {
                    setData(this->index(i, 0, index), Qt::Checked, Qt::CheckStateRole);
                }
            }
            break;
        case Qt::Unchecked:
            // Only a fully ticked parent changes. A partly ticked one stays so even when its last
            // ticked child goes, because unticking the children does not exclude the parent
            // itself.
            if (parentInfo && parentInfo->_checked == Qt::Checked) {
                setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            }
            for (int i = 0; i < info->_subs.size(); ++i) {
                if (info->_subs.at(i)._checked != Qt::Unchecked) {
                    setData(this->index(i, 0, index), Qt::Unchecked, Qt::CheckStateRole);
                }
            }
            break;
        case Qt::PartiallyChecked:
            // Being partly ticked spreads upwards through the ancestors; the children keep what
            // they have.
            if (parentInfo && parentInfo->_checked != Qt::PartiallyChecked) {
                setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            }
            break;
        }
    }
    _dirty = true;
    emit dirtyChanged();
    emit dataChanged(index, index, { Qt::CheckStateRole });
    return true;
}

// ---- listing subfolders --------------------------------------------------------------------------------------

bool FolderStatusModel::canFetchMore(const QModelIndex &parent) const
{
    // Nothing is offered while rows are changing: a view may react to a row signal by asking for
    // more, and a listing begun then would alter the node in the middle of its change.
    if (!_accountState || _accountState->state() != AccountState::Connected || _changingRows > 0) {
        return false;
    }
    const auto *info = infoForIndex(parent);
    // A node with an error is not offered to the view again, or it would ask the server over and
    // over. resetAndFetch clears the error and tries anew.
    return info && !info->_fetched && !info->_fetchingJob && !info->_hasError && info->_syncedElsewhereIn.isEmpty();
}

void FolderStatusModel::fetchMore(const QModelIndex &parent)
{
    // The tests are repeated here because resetAndFetch calls this without asking canFetchMore.
    auto *info = infoForIndex(parent);
    if (!info || info->_fetched || info->_fetchingJob || !_accountState || !info->_folder || _changingRows > 0
        || !info->_syncedElsewhereIn.isEmpty()) {
        return;
    }
    info->resetSubs(this, parent);

    auto path = info->_folder->remotePathTrailingSlash();
    // An encrypted folder is listed under the name the server knows, while _path may hold its
    // readable name. The top node adds nothing, as the remote path already ends in a slash.
    if (info->_path != QLatin1String("/")) {
        path += info->_isEncrypted && !info->_e2eMangledName.isEmpty() ? info->_e2eMangledName : info->_path;
    }

    auto *job = new LsColJob(_accountState->account(), path);
    info->_fetchingJob = job;
    const auto kq = QByteArray(kqPropertyNamespace) + ':';
    const auto bm = QByteArray(bmPropertyNamespace) + ':';
    // The gathering slots look up "permissions" and "is-encrypted" without the namespace. A
    // property dropped here would be missing there, and its nodes would look neither external nor
    // encrypted.
    job->setProperties({ QByteArrayLiteral("resourcetype"), kq + "size", kq + "permissions", bm + "is-mount-root",
        kq + "fileid", bm + "is-encrypted" });
    job->setTimeout(listingTimeoutMs);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderStatusModel::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderStatusModel::slotLscolFinishedWithError);
    // The gathering slots put their values on the job, and slotUpdateDirectories reads them when
    // it builds the children, so the single entries have to come before the finished list.
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherPermissions);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherEncryptionStatus);
    job->start();

    // A persistent index follows its row when rows move and turns invalid when the row goes or the
    // model is reset. A plain index or a node pointer could dangle by the time the server answers.
    const QPersistentModelIndex persistentIndex(parent);
    job->setProperty(parentIndexProperty, QVariant::fromValue(persistentIndex));

    const auto now = _clock->now();
    // One entry per node: a repeated listing restarts the wait. If it restarts after 500 ms, the
    // first check at 1000 ms sees an age of 500 and leaves the entry, and the second check at 1500
    // ms sees 1000 and shows the label.
    const auto timer = std::find_if(
        _fetchTimers.begin(), _fetchTimers.end(), [&](const auto &entry) { return entry.first == persistentIndex; });
    if (timer != _fetchTimers.end()) {
        timer->second = now;
    } else {
        _fetchTimers.append({ persistentIndex, now });
    }
    _clock->callAfter(fetchLabelCheck, this, [this] { slotShowFetchProgress(); });
}

void FolderStatusModel::resetAndFetch(const QModelIndex &index)
{
    auto *info = infoForIndex(index);
    if (!info) {
        return;
    }
    // The reset is needed before the fetch, which would return at once for a node already listed,
    // still being listed, or without effect on its old rows.
    info->resetSubs(this, index);
    fetchMore(index);
}

LsColJob *FolderStatusModel::listingJobOf(QObject *sender) const
{
    auto *job = qobject_cast<LsColJob *>(sender);
    if (!job) {
        qCCritical(lcFolderStatus) << "A listing answer without its listing job";
    }
    return job;
}

// Collects one property per listed entry in a map on the job, keyed by the entry's href. An entry
// without the property is left out and later reads as an empty string.
void FolderStatusModel::gatherProperty(
    const QString &href, const QMap<QString, QString> &properties, const QString &key, const char *jobProperty)
{
    const auto value = properties.constFind(key);
    if (value == properties.constEnd()) {
        return;
    }
    // sender() still names the job here, because this helper runs inside the slot that the job's
    // signal called.
    auto *job = listingJobOf(sender());
    if (!job) {
        return;
    }
    // The lookup in listedSubFolders uses the href without its slash, so a key that ends in one
    // would not be found.
    if (href.endsWith(QLatin1Char('/'))) {
        qCCritical(lcFolderStatus) << "LsColXMLParser::parse should remove the trailing slash before calling us.";
    }
    auto map = job->property(jobProperty).toMap();
    // Emptying the property first leaves this map the only holder of its data, and the insert can
    // work in place. With a second holder in the property, every entry of a long listing would
    // copy the whole map again.
    job->setProperty(jobProperty, QVariant());
    map.insert(href, *value);
    job->setProperty(jobProperty, map);
}

void FolderStatusModel::slotGatherPermissions(const QString &name, const QMap<QString, QString> &properties)
{
    gatherProperty(name, properties, QStringLiteral("permissions"), permissionMapProperty);
}

void FolderStatusModel::slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties)
{
    gatherProperty(href, properties, QStringLiteral("is-encrypted"), encryptionMapProperty);
}

void FolderStatusModel::slotUpdateDirectories(const QStringList &list)
{
    auto *job = listingJobOf(sender());
    if (!job) {
        return;
    }
    // The job may outlive its node; the index is then invalid and the answer is dropped below.
    const auto parentIndex = QModelIndex(job->property(parentIndexProperty).value<QPersistentModelIndex>());
    auto *parentInfo = infoForIndex(parentIndex);
    if (!parentInfo || !parentInfo->_folder) {
        return; // the tree was rebuilt meanwhile
    }
    if (parentInfo->_fetchingJob != job) {
        qCCritical(lcFolderStatus) << "A listing answers for a node that waits for another one";
    }
    if (!parentInfo->_subs.isEmpty()) {
        qCCritical(lcFolderStatus) << "A listed node has children already";
    }
    // Held in an optional so that the change can be ended by hand before the signals at the end of
    // the method; on an early return it ends by itself.
    std::optional<RowChange> change(this);
    markListed(*parentInfo, parentIndex);

    auto *journal = parentInfo->_folder->journalDb();
    bool ok1 = true;
    bool ok2 = true;
    ListedFolderLists lists;
    // The block list matters only for a partly ticked node, since the children of the others take
    // over its state. Without a read ok1 stays true.
    lists.blackList = parentInfo->_checked == Qt::PartiallyChecked
        ? journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok1)
        : QStringList();
    lists.undecidedList = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok2);
    if (!ok1 || !ok2) {
        qCWarning(lcFolderStatus) << "Could not retrieve selective sync info from journal";
        // Listed without children; an "Apply" must not take that for "nothing excluded here".
        beginInsertRows(parentIndex, 0, 0);
        parentInfo->_listsUnreadable = true;
        parentInfo->_hasError = true;
        endInsertRows();
        return;
    }
    // Gathers the undecided folders in this part of the tree in a sorted set. takeUndecided relies
    // on the order and removes what it finds, so the set ends up with the entries no child
    // accounted for.
    for (const auto &entry : std::as_const(lists.undecidedList)) {
        if (parentInfo->_path == QLatin1String("/") || entry.startsWith(parentInfo->_path)) {
            lists.undecided.insert(entry);
        }
    }

    QList<int> undecidedRows;
    auto newSubs = listedSubFolders(*job, *parentInfo, list, lists, &undecidedRows);
    // The children are built in full first, as beginInsertRows needs their number. An empty
    // listing inserts nothing, because a range from 0 to -1 is not valid.
    if (!newSubs.isEmpty()) {
        beginInsertRows(parentIndex, 0, static_cast<int>(newSubs.size()) - 1);
        parentInfo->_subs = std::move(newSubs);
        endInsertRows();
    }

    // The row change is over before the suggestions go out, so a slot that expands a row at once
    // works on the finished tree.
    change.reset();

    for (const auto row : std::as_const(undecidedRows)) {
        emit suggestExpand(index(row, 0, parentIndex));
    }
    forgetUndecidedNoLongerListed(journal, lists);
}

// Takes the label away and marks the node as listed before the children are inserted; otherwise
// the label and the new rows would both claim row 0.
void FolderStatusModel::markListed(SubFolderInfo &info, const QModelIndex &index)
{
    if (info.hasLabel()) {
        beginRemoveRows(index, 0, 0);
        info._hasError = false;
        info._fetchingLabel = false;
        endRemoveRows();
    }
    info._errorString.clear();
    info._fetchingJob.clear();
    info._fetched = true;
}

QList<FolderStatusModel::SubFolderInfo> FolderStatusModel::listedSubFolders(const LsColJob &job,
    const SubFolderInfo &parentInfo, const QStringList &list, ListedFolderLists &lists, QList<int> *undecidedRows) const
{
    auto *folder = parentInfo._folder;
    // The path is fully decoded so that it can be compared with the hrefs as plain text.
    const auto prefix = Utility::trailingSlashPath(folder->remoteUrl().path(QUrl::FullyDecoded));
    // where the listed node itself lies, relative to the folder's root, as the server names it
    const auto listedPath = parentInfo._path == QLatin1String("/")
        ? QString()
        : (parentInfo._isEncrypted && !parentInfo._e2eMangledName.isEmpty() ? parentInfo._e2eMangledName
                                                                            : parentInfo._path);
    const auto permissionMap = job.property(permissionMapProperty).toMap();
    const auto encryptionMap = job.property(encryptionMapProperty).toMap();
    auto *e2e = _accountState->account()->e2e();

    // The listed folder comes once among its children (the parser sees to that), usually first; it is left out
    // wherever it stands.
    auto sortedSubFolders = list;
    // The order of this list becomes the order of the rows.
    Utility::sortFilenames(sortedSubFolders);

    QList<SubFolderInfo> newSubs;
    for (const auto &href : std::as_const(sortedSubFolders)) {
        if (!href.startsWith(prefix)) {
            continue;
        }
        // With the prefix "/dav/" the href "/dav/Photos/2020" gives "Photos/2020/" here and
        // "Photos/2020" below. The lists hold their paths with the trailing slash, which also
        // keeps "Photos/" from matching "Photos2/".
        const auto relativePath = Utility::trailingSlashPath(href.mid(prefix.size()));
        const auto relativePathNoSlash = relativePath.chopped(1);
        if (relativePathNoSlash.isEmpty() || relativePath == listedPath) {
            continue; // the listed folder itself
        }
        if (folder->isFileExcludedRelative(relativePath)) {
            continue;
        }
        const auto hrefNoSlash = href.endsWith(QLatin1Char('/')) ? href.chopped(1) : href;

        SubFolderInfo newInfo;
        newInfo._folder = folder;
        newInfo._pathIdx = parentInfo._pathIdx;
        // The row is counted from the accepted children and not from the list, since entries are
        // skipped above. Below folder 1 the third accepted child gets {1, 2}; a gap in the numbers
        // would make parent() find the wrong node.
        newInfo._pathIdx.append(static_cast<int>(newSubs.size()));
        newInfo._isExternal = permissionMap.value(hrefNoSlash).toString().contains(QLatin1Char('M'));
        newInfo._isEncrypted = encryptionMap.value(hrefNoSlash).toString() == QLatin1String("1");
        newInfo._path = relativePath;
        newInfo._cannotDecrypt = newInfo._isEncrypted && e2e && !e2e->isInitialized();
        // May replace _path by the readable one. relativePath keeps the server's form, which the
        // lookups in the block list and for folders synced elsewhere use.
        nameFromJournal(newInfo, folder->journalDb(), relativePath);

        const auto extra = job._extraFolderInfos.value(href, ExtraFolderInfo {});
        newInfo._size = extra.size;
        newInfo._fileId = extra.fileId;

        // The state comes from the parent and the block list first; the checks after it can only
        // lower a tick, to unticked or partly ticked.
        newInfo._checked = checkStateBelow(parentInfo._checked, lists.blackList, relativePath);
        // Whatever the lists say: a server folder with a folder of its own is never synced here too.
        newInfo._syncedElsewhereIn = folder->syncedElsewhereIn(relativePath);
        if (!newInfo._syncedElsewhereIn.isEmpty()) {
            newInfo._checked = Qt::Unchecked;
        } else if (newInfo._checked == Qt::Checked && folder->holdsFolderSyncedElsewhere(relativePath)) {
            newInfo._checked = Qt::PartiallyChecked;
        }
        // Needs the final path and row number, so it follows both.
        takeUndecided(newInfo, lists.undecided, undecidedRows);

        // A folder synced in full mirrors the server's: when its local copy holds no folder, neither does the
        // server's as far as this device knows, and the row offers nothing to expand.
        if (newInfo._checked == Qt::Checked && !newInfo._isEncrypted && !newInfo._isExternal) {
            // Hidden folders count, as they may have subfolders on the server like the others. A
            // missing local copy proves nothing, so the row stays expandable.
            const QDir local(folder->path() + newInfo._path);
            newInfo._knownWithoutSubfolders
                = local.exists() && local.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty();
        }

        newSubs.append(newInfo);
    }
    return newSubs;
}

void FolderStatusModel::nameFromJournal(SubFolderInfo &info, SyncJournalDb *journal, const QString &relativePath)
{
    const auto relativePathNoSlash = relativePath.chopped(1);
    SyncJournalFileRecord record;
    // A failed read is only logged; the record then stays invalid and the name is taken from the
    // server path, "2020" for "Photos/2020".
    if (!journal->getFileRecordByE2eMangledName(relativePathNoSlash, &record)) {
        qCWarning(lcFolderStatus) << "Could not get file record by E2E Mangled Name from local DB"
                                  << relativePathNoSlash;
    }
    if (!record.isValid()) {
        info._name = relativePathNoSlash.split(QLatin1Char('/')).last();
        return;
    }
    auto recordPath = record.path();
    if (recordPath.endsWith(QLatin1Char('/'))) {
        recordPath.chop(1);
    }
    info._name = recordPath.split(QLatin1Char('/')).last();
    // For an encrypted record the server's path is kept aside for later listings and _path becomes
    // the readable one. Any other record gives only the name.
    if (record._e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted
        && !record._e2eMangledName.isEmpty()) {
        info._e2eMangledName = relativePath;
        info._path = record.path();
    }
    info._path = Utility::trailingSlashPath(info._path);
}

// With "Photos/2020/" on the block list, "Photos/" is partly ticked, "Photos/2020/" unticked and
// "Music/" ticked. A parent that is fully ticked or unticked hands its state down without a look
// at the list.
Qt::CheckState FolderStatusModel::checkStateBelow(
    Qt::CheckState parentState, const QStringList &blackList, const QString &relativePath)
{
    if (parentState != Qt::PartiallyChecked) {
        return parentState;
    }
    auto state = Qt::Checked;
    for (const auto &entry : blackList) {
        if (entry == relativePath || entry == QLatin1String("/")) {
            return Qt::Unchecked;
        }
        if (entry.startsWith(relativePath)) {
            // The loop goes on after this, as a later entry may still exclude the folder itself,
            // and that outranks the partial state.
            state = Qt::PartiallyChecked;
        }
    }
    return state;
}

// Matches a new node with the undecided set. The node itself being in it marks the node; entries
// below it put its row on the list of rows to expand. What is matched leaves the set.
void FolderStatusModel::takeUndecided(SubFolderInfo &info, std::set<QString> &undecided, QList<int> *undecidedRows)
{
    const auto &relativePath = info._path;
    // In the sorted set, the first entry not less than the path is the path itself or, if there is
    // one, the first entry below it, so one lookup settles both cases.
    auto it = undecided.lower_bound(relativePath);
    if (it == undecided.end()) {
        return;
    }
    if (*it == relativePath) {
        info._isUndecided = true;
        undecided.erase(it);
    } else if (it->startsWith(relativePath)) {
        undecidedRows->append(info._pathIdx.last());
        auto upperBound = relativePath;
        // Raising the last character gives the first text after everything that starts with the
        // path. For "Photos/" it is "Photos0", so "Photos/2020/" and "Photos/2021/" are erased and
        // "Video/" stays. The path must not be empty.
        upperBound.back() = QChar(upperBound.back().unicode() + 1);
        undecided.erase(it, undecided.lower_bound(upperBound));
    }
}

void FolderStatusModel::forgetUndecidedNoLongerListed(SyncJournalDb *journal, ListedFolderLists &lists)
{
    // Undecided folders below the node that the server no longer lists are forgotten.
    if (lists.undecided.empty()) {
        return;
    }
    // The journal is written and dirtyChanged emitted only if the list really got shorter.
    const auto before = lists.undecidedList.size();
    lists.undecidedList.removeIf([&lists](const QString &entry) { return lists.undecided.count(entry) > 0; });
    if (lists.undecidedList.size() != before) {
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, lists.undecidedList);
        emit dirtyChanged();
    }
}

void FolderStatusModel::slotLscolFinishedWithError(QNetworkReply *reply)
{
    auto *job = listingJobOf(sender());
    if (!job) {
        return;
    }
    const auto persistentIndex = job->property(parentIndexProperty).value<QPersistentModelIndex>();
    // The node went away while the job was running, so there is no row to put the error on.
    if (!persistentIndex.isValid()) {
        return;
    }
    const QModelIndex parentIndex = persistentIndex;
    auto *parentInfo = infoForIndex(parentIndex);
    if (!parentInfo) {
        return;
    }
    qCWarning(lcFolderStatus) << "Listing" << (reply ? reply->errorString() : QString()) << job->errorString();
    const RowChange change(this);
    // The text is copied before the reset, which gives up the job.
    parentInfo->_errorString = job->errorString();
    parentInfo->resetSubs(this, parentIndex);
    // A folder the server does not have counts as listed and empty: it loses its expander and
    // shows no error. Any other error leaves the node unlisted, with a label that keeps the view
    // from asking again.
    if (reply && reply->error() == QNetworkReply::ContentNotFoundError) {
        parentInfo->_fetched = true;
        return;
    }
    beginInsertRows(parentIndex, 0, 0);
    parentInfo->_hasError = true;
    endInsertRows();
}

void FolderStatusModel::slotShowFetchProgress()
{
    const auto now = _clock->now();
    // Entries that are too young stay for a later check. The others are dropped whether or not the
    // listing still runs; erase returns the next entry, so the loop does not advance by itself
    // there.
    for (auto it = _fetchTimers.begin(); it != _fetchTimers.end();) {
        if (now - it->second <= fetchLabelAfter) {
            ++it;
            continue;
        }
        const QModelIndex nodeIndex = it->first;
        const RowChange change(this);
        // The job pointer is empty once the answer has come, and then no label is needed.
        if (auto *info = infoForIndex(nodeIndex); info && info->_fetchingJob) {
            if (!info->hasLabel()) {
                beginInsertRows(nodeIndex, 0, 0);
                info->_fetchingLabel = true;
                endInsertRows();
            } else {
                info->_fetchingLabel = true;
            }
        }
        it = _fetchTimers.erase(it);
    }
}

// Resolves the part before the last slash by recursion and looks for the rest among its children:
// "Photos/2020" first finds "Photos" below the folder row, then "2020" below that. A trailing
// slash is ignored, and an empty path gives the folder row. The names are the displayed ones, and
// only nodes already listed can be found; nothing is fetched.
QModelIndex FolderStatusModel::indexForPath(Folder *folder, const QString &path) const
{
    if (!folder) {
        return {};
    }
    const int slash = static_cast<int>(path.lastIndexOf(QLatin1Char('/')));
    if (slash == -1) {
        const int row = folderRow(folder);
        if (row < 0) {
            return {};
        }
        if (path.isEmpty()) {
            return index(row, 0);
        }
        const int child = childNamed(_folders.at(row)._subs, path);
        return child < 0 ? QModelIndex() : index(child, 0, index(row, 0));
    }
    const auto parentIndex = indexForPath(folder, path.left(slash));
    if (!parentIndex.isValid() || slash == path.size() - 1) {
        return parentIndex;
    }
    const auto *parentInfo = infoForIndex(parentIndex);
    if (!parentInfo) {
        return {};
    }
    const int child = childNamed(parentInfo->_subs, path.mid(slash + 1));
    return child < 0 ? QModelIndex() : index(child, 0, parentIndex);
}

// Returns -1 for a folder that is not in this tree, such as one of another account, and the
// callers then ignore the signal.
int FolderStatusModel::folderRow(const Folder *folder) const
{
    for (int i = 0; i < _folders.size(); ++i) {
        if (_folders.at(i)._folder == folder) {
            return i;
        }
    }
    return -1;
}

void FolderStatusModel::slotNewBigFolder()
{
    auto *folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        qCCritical(lcFolderStatus) << "A new big folder without its folder";
        return;
    }
    const int row = folderRow(folder);
    if (row < 0) {
        return;
    }
    // The undecided marks are set while listing, so the tree has to be listed anew to show the new
    // folder.
    resetAndFetch(index(row, 0));
    emit suggestExpand(index(row, 0));
    emit dirtyChanged();
}

// Names and the waiting state of encrypted folders are worked out while listing, so the trees are
// listed again whatever the result was.
void FolderStatusModel::e2eInitializationFinished(bool)
{
    for (int i = 0; i < _folders.size(); ++i) {
        resetAndFetch(index(i, 0));
    }
}

// ---- writing the choices to the journal ----------------------------------------------------------------------

QStringList FolderStatusModel::createBlackList(const SubFolderInfo &root, const QStringList &oldBlackList) const
{
    // An unticked node gives one entry that stands for everything below it, and a ticked node
    // gives none.
    switch (root._checked) {
    case Qt::Unchecked:
        return { root._path };
    case Qt::Checked:
        return {};
    case Qt::PartiallyChecked:
        break;
    }
    QStringList result;
    if (root._fetched) {
        for (const auto &sub : root._subs) {
            result += createBlackList(sub, oldBlackList);
        }
    } else {
        // A partly ticked node that was not expanded has no children to ask, so its old entries
        // are kept. With "Photos/2020/" and "Music/" on the old list, an unexpanded "Photos/"
        // hands back "Photos/2020/"; without this, exclusions the user has not even seen would be
        // lifted.
        for (const auto &entry : oldBlackList) {
            if (entry.startsWith(root._path)) {
                result += entry;
            }
        }
    }
    return result;
}

QStringList FolderStatusModel::blackListToWrite(const SubFolderInfo &folderInfo, const QStringList &oldBlackList) const
{
    auto blackList = createBlackList(folderInfo, oldBlackList);
    if (!folderInfo._folder) {
        return blackList;
    }
    // upper_bound below needs a sorted list, and inserting at its result keeps the list sorted.
    std::sort(blackList.begin(), blackList.end());
    const auto nested = folderInfo._folder->foldersSyncedElsewhere().keys();
    for (const auto &path : nested) {
        if (!SyncJournalDb::findPathInSelectiveSyncList(blackList, path)) {
            blackList.insert(std::upper_bound(blackList.cbegin(), blackList.cend(), path), path);
        }
    }
    return blackList;
}

void FolderStatusModel::slotApplySelectiveSync()
{
    for (const auto &folderInfo : std::as_const(_folders)) {
        auto *folder = listedFolder(folderInfo);
        if (!folder) {
            continue;
        }
        if (hasUnreadableLists(folderInfo)) {
            // What the tree shows of this folder was built without its lists: written back, it would drop every
            // exclusion below the node and download what it excluded.
            qCWarning(lcFolderStatus) << "The selective sync lists of" << folder->alias()
                                      << "could not be read when its tree was listed; they are left as they are";
            continue;
        }
        auto *journal = folder->journalDb();
        // The old list has to be read before the new one is stored, since both the white list and
        // the changes come from comparing the two.
        const auto oldBlackListRead = readList(folder, SyncJournalDb::SelectiveSyncBlackList);
        if (!oldBlackListRead) {
            continue; // this folder keeps its lists; the others are applied
        }
        const auto &oldBlackList = *oldBlackListRead;
        const auto blackList = blackListToWrite(folderInfo, oldBlackList);
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);

        bool undecidedOk = false;
        const auto undecided = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &undecidedOk);
        const auto oldBlackListSet = QSet<QString>(oldBlackList.cbegin(), oldBlackList.cend());
        const auto blackListSet = QSet<QString>(blackList.cbegin(), blackList.cend());
        // What was excluded or undecided and is not excluded now goes on the white list. With A
        // and B excluded before, C undecided and B and C excluded now, only A is added.
        const auto toAddToWhiteList
            = (QSet<QString>(oldBlackListSet) + QSet<QString>(undecided.cbegin(), undecided.cend())) - blackListSet;
        if (!toAddToWhiteList.isEmpty()) {
            if (auto whiteList = readList(folder, SyncJournalDb::SelectiveSyncWhiteList)) {
                auto added = toAddToWhiteList.values();
                // A set has no fixed order; sorting makes the stored list the same each time.
                std::sort(added.begin(), added.end());
                *whiteList += added;
                journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, *whiteList);
            }
        }
        // No folder is undecided any more: each was taken up or excluded by the lists above.
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});

        // without changes nothing runs; with some, at once
        const auto changes = (oldBlackListSet - blackListSet) + (blackListSet - oldBlackListSet);
        if (!changes.isEmpty()) {
            rediscover(_syncFolders, folder, changes, true);
        }
    }
    // The rebuild shows the stored choices and clears _dirty.
    resetFolders();
}

void FolderStatusModel::slotSyncAllPendingBigFolders()
{
    for (const auto &folderInfo : std::as_const(_folders)) {
        auto *folder = listedFolder(folderInfo);
        if (!folder) {
            continue;
        }
        auto *journal = folder->journalDb();
        // a list that cannot be read stops here: the folders before are done, the tree stays as it is
        const auto undecidedRead = readList(folder, SyncJournalDb::SelectiveSyncUndecidedList);
        if (!undecidedRead) {
            return;
        }
        // A folder that another folder of the account syncs is not taken up here: it stays on the block list.
        auto undecided = *undecidedRead;
        undecided.removeIf([folder](const QString &entry) { return !folder->syncedElsewhereIn(entry).isEmpty(); });
        if (undecided.isEmpty()) {
            // The list held only folders synced elsewhere; it is emptied so that they are not
            // offered again.
            if (!undecidedRead->isEmpty()) {
                journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
            }
            continue;
        }
        auto blackList = readList(folder, SyncJournalDb::SelectiveSyncBlackList);
        if (!blackList) {
            return;
        }
        // With "Big/" undecided and "Big/" and "Old/" on the block list, "Old/" stays blocked,
        // "Big/" moves to the white list and the undecided list ends up empty.
        for (const auto &entry : undecided) {
            blackList->removeAll(entry);
        }
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, *blackList);

        auto whiteList = readList(folder, SyncJournalDb::SelectiveSyncWhiteList);
        if (!whiteList) {
            return;
        }
        *whiteList += undecided;
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, *whiteList);
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
        // Takes its turn in the normal queue, unlike the immediate run after applying choices.
        rediscover(_syncFolders, folder, undecided, false);
    }
    resetFolders();
}

void FolderStatusModel::slotSyncNoPendingBigFolders()
{
    for (const auto &folderInfo : std::as_const(_folders)) {
        if (auto *folder = folderInfo._folder) {
            // The block list is not touched, so a pending folder that stands on it remains
            // excluded; only the question is withdrawn.
            folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
        }
    }
    resetFolders();
}

// ---- progress and state --------------------------------------------------------------------------------------

void FolderStatusModel::slotUpdateFolderState(Folder *folder)
{
    if (!folder) {
        return;
    }
    for (int i = 0; i < _folders.size(); ++i) {
        if (_folders.at(i)._folder == folder) {
            const auto rowIndex = index(i, 0);
            emit dataChanged(rowIndex, rowIndex);
        }
    }
}

// One change of the queue can shift the waiting position of every folder, so they are all
// refreshed. Those of other accounts have no row here and drop out.
void FolderStatusModel::slotFolderScheduleQueueChanged()
{
    for (auto *folder : _syncFolders->liveFolders()) {
        slotFolderSyncStateChange(folder);
    }
}

void FolderStatusModel::slotFolderSyncStateChange(Folder *folder)
{
    if (!folder) {
        return;
    }
    const int row = folderRow(folder);
    if (row < 0) {
        return;
    }
    // Read anew with each change of state, as the problem may have come or gone since the tree was
    // built.
    _folders[row]._placeProblem = placeProblem(_syncFolders, folder);
    auto &progress = _folders[row]._progress;
    const auto state = folder->syncResult().status();
    // A finished or impossible sync has no progress to show. In the running state none of the
    // branches applies, and the progress stays as slotSetProgress filled it.
    if (!folder->canSync() || state == SyncResult::Success || state == SyncResult::Problem
        || state == SyncResult::Error) {
        progress = SubFolderInfo::Progress();
    } else if (state == SyncResult::NotYetStarted) {
        auto *folders = _syncFolders;
        // Counts the folders ahead in the queue and the other ones running now: second in the
        // queue with one running gives 2. A folder not in the queue starts at -1, so with one
        // other running it arrives at 0 and is about to start.
        auto position = static_cast<int>(folders->scheduleQueue().indexOf(folder));
        for (auto *other : folders->liveFolders()) {
            if (other != folder && other->isSyncRunning()) {
                ++position;
            }
        }
        progress = SubFolderInfo::Progress();
        progress._overallProgressText = position > 0
            ? Utility::countedText(tr("Waiting for %n other folder(s) …", "", position), position)
            : tr("About to start syncing");
    } else if (state == SyncResult::SyncPrepare) {
        progress = SubFolderInfo::Progress();
        progress._overallProgressText = tr("Preparing to sync …");
    }

    // The row is refreshed before its tree is thrown away and listed again.
    slotUpdateFolderState(folder);

    // a run that moved folders on the server: the tree is listed anew
    if (folder->syncResult().folderStructureWasChanged()
        && (state == SyncResult::Success || state == SyncResult::Problem)) {
        resetAndFetch(index(row, 0));
    }
}

void FolderStatusModel::notifyProgress(int row)
{
    const auto rowIndex = index(row, 0);
    emit dataChanged(rowIndex, rowIndex, { Role::ItemProgressTextRole, Qt::ToolTipRole });
}

void FolderStatusModel::slotSetProgress(const ProgressInfo &progress)
{
    // The qualified call asks for the owning object and not for the parent of an index. Without a
    // visible widget as owner the reports are ignored.
    const auto *page = qobject_cast<QWidget *>(QObject::parent());
    if (!page || !page->isVisible()) {
        return; // nobody sees it; the next report after the page is shown fills the row
    }
    auto *folder = qobject_cast<Folder *>(sender());
    if (!folder) {
        return;
    }
    const int row = folderRow(folder);
    if (row < 0) {
        return;
    }
    auto &rowProgress = _folders[row]._progress;

    if (progress.status() == ProgressInfo::Starting) {
        // _etaShown remembers that a remaining time was given in this run, so a new run has to
        // clear it.
        _etaShown = false;
    }
    // A discovery report names a remote or a local folder; with neither, it goes on to the
    // propagation text below.
    if (progress.status() == ProgressInfo::Discovery) {
        if (!progress._currentDiscoveredRemoteFolder.isEmpty()) {
            rowProgress._overallProgressText
                = tr("Checking for changes in remote \"%1\"").arg(progress._currentDiscoveredRemoteFolder);
            notifyProgress(row);
            return;
        }
        if (!progress._currentDiscoveredLocalFolder.isEmpty()) {
            rowProgress._overallProgressText
                = tr("Checking for changes in local \"%1\"").arg(progress._currentDiscoveredLocalFolder);
            notifyProgress(row);
            return;
        }
    } else if (progress.status() == ProgressInfo::Reconcile) {
        rowProgress._overallProgressText = tr("Syncing local and remote changes");
        notifyProgress(row);
        return;
    }

    setPropagationProgress(rowProgress, progress);
    notifyProgress(row);
}

void FolderStatusModel::setPropagationProgress(SubFolderInfo::Progress &rowProgress, const ProgressInfo &progress)
{
    if (!progress._lastCompletedItem.isEmpty() && Progress::isWarningKind(progress._lastCompletedItem._status)) {
        ++rowProgress._warningCount;
    }

    // The running items in the order of their paths, so that the names shown do not depend on hashing.
    auto runningPaths = progress._currentItems.keys();
    std::sort(runningPaths.begin(), runningPaths.end());

    const SyncFileItem *current = nullptr;
    qint64 currentCompleted = 0;
    qint64 uploadBandwidth = 0;
    qint64 downloadBandwidth = 0;
    QStringList names;
    for (const auto &path : std::as_const(runningPaths)) {
        const auto &running = *progress._currentItems.constFind(path);
        const auto &item = running._item;
        // The first running item is the starting choice, and a larger one whose cost depends on
        // its size replaces it, so the text follows the biggest transfer.
        if (!current || (ProgressInfo::isSizeDependent(item) && item._size > current->_size)) {
            current = &item;
            currentCompleted = running._progress.completed();
        }
        const auto bandwidth = progress.fileProgress(item).estimatedBandwidth;
        if (item._direction == SyncFileItem::Up) {
            // Whatever is not an upload counts as a download.
            uploadBandwidth += bandwidth;
        } else {
            downloadBandwidth += bandwidth;
        }
        if (names.size() < 2) {
            names.append(QStringLiteral("\"%1\"").arg(item._path.section(QLatin1Char('/'), -1)));
        }
    }
    if (!current) {
        // Between two items the last finished one stands in, with its full size as done.
        current = &progress._lastCompletedItem;
        currentCompleted = current->_size;
    }

    const auto kind = Progress::asActionString(*current);
    QString itemText;
    if (ProgressInfo::isSizeDependent(*current)) {
        // Without a measured speed the text tells how far the chosen item is; with one it names up
        // to two running items and the rates.
        if (uploadBandwidth == 0 && downloadBandwidth == 0) {
            itemText = tr("%1 %2 (%3 of %4)")
                           .arg(kind, current->_path, Utility::octetsToString(currentCompleted),
                               Utility::octetsToString(current->_size));
        } else {
            itemText = tr("%1 %2 …").arg(kind, names.join(QStringLiteral(", ")));
            if (downloadBandwidth > 0) {
                itemText += tr(", ") + tr("Download %1/s").arg(Utility::octetsToString(downloadBandwidth));
            }
            if (uploadBandwidth > 0) {
                itemText += tr(", ") + tr("Upload %1/s").arg(Utility::octetsToString(uploadBandwidth));
            }
        }
    } else if (!kind.isEmpty()) {
        itemText = tr("%1 %2").arg(kind, current->_path);
    }
    rowProgress._itemProgressText = itemText;

    const qint64 completed = progress.completedSize();
    const qint64 currentFile = progress.currentFile();
    // Totals are raised to what is already done, so a run that turned out bigger than estimated
    // reads "120 of 120" and not "120 of 100".
    const qint64 files = std::max(progress.totalFiles(), currentFile);
    const qint64 total = std::max(progress.totalSize(), completed);
    QString overallText;
    if (total > 0 && completed > 0) {
        const auto completedText = Utility::octetsToString(completed);
        const auto totalText = Utility::octetsToString(total);
        const auto currentText = QString::number(currentFile);
        const auto filesText = QString::number(files);
        const auto eta = progress.totalProgress().estimatedEta;
        // An estimate of 0 counts as "a few seconds" only after a real time has been shown; before
        // that it means there is no estimate yet, and the time is left out.
        if (progress.trustEta() && (eta != 0 || _etaShown)) {
            _etaShown = true;
            if (eta != 0) {
                overallText = tr("%5 left, %1 of %2, file %3 of %4")
                                  .arg(completedText, totalText, currentText, filesText,
                                      Utility::durationToDescriptiveString1(eta));
            } else {
                overallText = tr("A few seconds left, %1 of %2, file %3 of %4")
                                  .arg(completedText, totalText, currentText, filesText);
            }
        } else {
            overallText = tr("%1 of %2, file %3 of %4").arg(completedText, totalText, currentText, filesText);
        }
    } else if (files > 0 && currentFile > 0) {
        overallText = tr("File %1 of %2").arg(currentFile).arg(files);
    }
    rowProgress._overallProgressText = overallText;

    int percent = 0;
    if (files > 0) {
        // Every file counts like one extra byte, so runs of empty files advance too. With 300 of
        // 1000 bytes and 1 of 4 files done, 301 / 1004 rounds to 30 percent. The test for files
        // keeps the divisor above zero.
        const double ratio
            = static_cast<double>(completed + progress.completedFiles()) / static_cast<double>(total + files);
        percent = static_cast<int>(std::clamp(std::round(ratio * 100.0), 0.0, 100.0));
    }
    rowProgress._overallPercent = percent;
}

} // namespace Quarn
