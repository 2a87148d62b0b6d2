/*
 * Builds one display row per conflict entry and carries out the choices made in those rows.
 * Setting the entries resolves each through its sync folder and journal to a pair of files, whose
 * names, sizes, dates and preview addresses are read once and kept as a snapshot. Views read the
 * rows through roles and write back just the two selection flags, singly or for a whole column,
 * while two summary flags follow the columns. Applying the choices hands each row that has one to
 * a conflict solver; the rows themselves are not changed by that step.
 */
#include "syncconflictsmodel.h"

#include "activity.h"
#include "syncfolders.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaEnum>

namespace Quarn {

Q_LOGGING_CATEGORY(lcConflictsModel, "brelmont.gui.syncconflictsmodel", QtInfoMsg)

namespace {
// The folder alias and the conflict copy's folder-relative path of a conflict entry.
std::pair<QString, QString> conflictOf(const QVariant &entry)
{
    // Entries arrive in two shapes: a typed activity, or a map whose missing keys come out as
    // empty strings and so lead to a failed folder lookup later or an empty path.
    if (entry.metaType() == QMetaType::fromType<Activity>()) {
        const auto activity = entry.value<Activity>();
        return { activity.folder, activity.file };
    }
    const auto conflict = entry.toMap();
    return { conflict.value(QStringLiteral("folder")).toString(), conflict.value(QStringLiteral("file")).toString() };
}
} // namespace

SyncConflictsModel::SyncConflictsModel(QObject *parent)
    : SyncConflictsModel(SyncFolders::instance(), parent)
{
}

SyncConflictsModel::SyncConflictsModel(SyncFolders *folders, QObject *parent)
    : QAbstractListModel(parent)
    , _folders(folders)
{
}

SyncConflictsModel::~SyncConflictsModel() = default;

// Meaningful only when hasChoice() is true: with neither flag set this would still answer
// KeepRemoteVersion. Both flags give KeepBothVersions, the conflict copy alone KeepLocalVersion,
// the existing file alone KeepRemoteVersion.
ConflictSolver::Solution SyncConflictsModel::ConflictRow::chosenSolution() const
{
    if (conflictSelected && existingSelected) {
        return ConflictSolver::KeepBothVersions;
    }
    return conflictSelected ? ConflictSolver::KeepLocalVersion : ConflictSolver::KeepRemoteVersion;
}

// Checks against the built rows rather than the entries, because _conflictData is what the callers
// index next. With 3 rows, rows 0 to 2 pass and row 3 is refused.
bool SyncConflictsModel::validRow(const QModelIndex &index) const
{
    return index.isValid() && !index.parent().isValid() && index.row() >= 0 && index.row() < _conflictData.size();
}

int SyncConflictsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so an item has no children; only the invalid root index has rows.
    if (parent.isValid()) {
        return 0;
    }
    // Matches the number of built rows once updateConflictsData() has run, since that appends
    // exactly one row for each entry.
    return int(_conflictActivities.size());
}

QVariant SyncConflictsModel::data(const QModelIndex &index, int role) const
{
    if (!validRow(index)) {
        return {};
    }
    const auto &row = _conflictData.at(index.row());
    // Role numbers outside the enum, such as Qt::DisplayRole, match no case and end in the empty
    // value below.
    switch (static_cast<SyncConflictRoles>(role)) {
    case SyncConflictRoles::ExistingFileName:
        return row.existingFileName;
    case SyncConflictRoles::ExistingSize:
        return row.existingSize;
    case SyncConflictRoles::ConflictSize:
        return row.conflictSize;
    case SyncConflictRoles::ExistingDate:
        return row.existingDate;
    case SyncConflictRoles::ConflictDate:
        return row.conflictDate;
    case SyncConflictRoles::ExistingSelected:
        return row.existingSelected;
    case SyncConflictRoles::ConflictSelected:
        return row.conflictSelected;
    case SyncConflictRoles::ExistingPreviewUrl:
        return row.existingPreviewUrl;
    case SyncConflictRoles::ConflictPreviewUrl:
        return row.conflictPreviewUrl;
    case SyncConflictRoles::ExistingFolder:
        return row.existingFolder;
    }
    return {};
}

// Only the two selection roles can be written. Both go through the update methods, which also keep
// the matching summary flag in step and send the change signals; writing a row's flag directly
// would bypass that.
bool SyncConflictsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!validRow(index)) {
        return false;
    }
    switch (static_cast<SyncConflictRoles>(role)) {
    case SyncConflictRoles::ExistingSelected:
        updateExistingChoice(value.toBool(), index, role);
        return true;
    case SyncConflictRoles::ConflictSelected:
        updateConflictChoice(value.toBool(), index, role);
        return true;
    default:
        return false;
    }
}

Qt::ItemFlags SyncConflictsModel::flags(const QModelIndex &index) const
{
    return QAbstractListModel::flags(index);
}

QHash<int, QByteArray> SyncConflictsModel::roleNames() const
{
    // Starts from the base class's names, so the standard roles stay reachable beside the model's
    // own. The strings are the names QML delegates use, so renaming one breaks its bindings.
    auto names = QAbstractListModel::roleNames();
    names[int(SyncConflictRoles::ExistingFileName)] = "existingFileName";
    names[int(SyncConflictRoles::ExistingSize)] = "existingSize";
    names[int(SyncConflictRoles::ConflictSize)] = "conflictSize";
    names[int(SyncConflictRoles::ExistingDate)] = "existingDate";
    names[int(SyncConflictRoles::ConflictDate)] = "conflictDate";
    names[int(SyncConflictRoles::ExistingSelected)] = "existingSelected";
    names[int(SyncConflictRoles::ConflictSelected)] = "conflictSelected";
    names[int(SyncConflictRoles::ExistingPreviewUrl)] = "existingPreviewUrl";
    names[int(SyncConflictRoles::ConflictPreviewUrl)] = "conflictPreviewUrl";
    names[int(SyncConflictRoles::ExistingFolder)] = "existingFolder";
    return names;
}

QString SyncConflictsModel::conflictCountText() const
{
    const auto count = rowCount();
    return Utility::countedText(tr("%n file(s) in conflict", "indicate the number of conflicts to resolve", count), count);
}

void SyncConflictsModel::setConflictActivities(const QVariantList &conflicts)
{
    // Assigning an equal list must not rebuild the rows, because rebuilding would discard the
    // selections made in them.
    if (conflicts == _conflictActivities) {
        return;
    }
    // The entries and rows are replaced inside one model reset, so views drop their old indexes
    // and read everything again afterwards.
    beginResetModel();
    _conflictActivities = conflicts;
    emit conflictActivitiesChanged();
    updateConflictsData();
    endResetModel();
}

void SyncConflictsModel::updateConflictsData()
{
    _conflictData.clear();
    _conflictData.reserve(_conflictActivities.size());
    for (const auto &entry : std::as_const(_conflictActivities)) {
        const auto [alias, conflictRelative] = conflictOf(entry);
        // The folders object is held by a QPointer, which turns null if that object is destroyed;
        // this is then handled like an unknown alias.
        const auto folder = _folders ? _folders->record(alias) : std::nullopt;
        if (!folder || !folder->journal) {
            qCWarning(lcConflictsModel) << "no Folder instance for" << alias;
            // A blank row keeps the positions aligned: if entry 1 of 3 cannot be resolved, entry 2
            // must still be found at row 2, and rowCount() still counts three.
            _conflictData.append(ConflictRow {});
            continue;
        }
        // The journal maps the conflict copy's path to the path of the file it conflicts with.
        // Both are relative to the sync folder and are made full paths below.
        const auto existingRelative
            = QString::fromUtf8(folder->journal->conflictFileBaseName(conflictRelative.toUtf8()));
        const QDir folderDir(folder->path);
        const auto existingPath = folderDir.filePath(existingRelative);
        const auto conflictPath = folderDir.filePath(conflictRelative);
        const QFileInfo existingInfo(existingPath);
        const QFileInfo conflictInfo(conflictPath);
        // A missing file, or one without a valid time, shows an empty date instead of an invalid
        // one.
        auto dateText = [](const QFileInfo &info) {
            const auto time = info.exists() ? info.lastModified() : QDateTime();
            return time.isValid() ? time.toString(Qt::TextDate) : QString();
        };
        // The local path is appended to the image provider's address; tolerant parsing lets QUrl
        // correct characters such as a stray percent sign in a file name.
        auto preview = [](const QString &path) {
            return QUrl(QStringLiteral("image://tray-image-provider/:/fileicon") + path, QUrl::TolerantMode);
        };

        ConflictRow row;
        row.existingFileName = existingInfo.fileName();
        // QFileInfo::path() answers "." for a file directly in the sync folder. With the folder
        // shown as "Files", "docs/a.txt" gives "Files/docs", while "a.txt" gives just "Files".
        const auto directory = QFileInfo(existingRelative).path();
        row.existingFolder = QDir::toNativeSeparators(
            directory == QLatin1String(".") ? folder->shortGuiLocalPath : folder->shortGuiLocalPath + u'/' + directory);
        // A file that no longer exists is shown with size 0; sizes use two decimals and 1024-based
        // units.
        row.existingSize = _locale.formattedDataSize(existingInfo.exists() ? existingInfo.size() : 0, 2,
            QLocale::DataSizeIecFormat);
        row.conflictSize = _locale.formattedDataSize(conflictInfo.exists() ? conflictInfo.size() : 0, 2,
            QLocale::DataSizeIecFormat);
        row.existingDate = dateText(existingInfo);
        row.conflictDate = dateText(conflictInfo);
        row.existingPreviewUrl = preview(existingPath);
        row.conflictPreviewUrl = preview(conflictPath);
        // The full paths have no role of their own; they are kept for applySolution().
        row.existingFilePath = existingPath;
        row.conflictFilePath = conflictPath;
        _conflictData.append(row);
    }
}

// Stores the choice, then adjusts the summary flag. The caller must have checked the index, since
// the row is accessed without a further test.
void SyncConflictsModel::updateExistingChoice(bool value, const QModelIndex &index, int role)
{
    auto &row = _conflictData[index.row()];
    row.existingSelected = value;
    emit dataChanged(index, index, { role });
    // Clearing one row is enough to end "all selected", so no scan is needed. Setting one needs
    // the scan below: with three rows, two already selected, selecting the third turns the summary
    // on.
    if (!row.existingSelected && _allExistingsSelected) {
        _allExistingsSelected = false;
        emit allExistingsSelectedChanged();
    } else if (row.existingSelected && !_allExistingsSelected) {
        const bool all = std::all_of(_conflictData.cbegin(), _conflictData.cend(),
            [](const ConflictRow &r) { return r.existingSelected; });
        if (all) {
            _allExistingsSelected = true;
            emit allExistingsSelectedChanged();
        }
    }
}

// The counterpart of updateExistingChoice() for the conflict copies. The two columns are
// independent, so selecting one side leaves the other as it was, which is how both versions can be
// kept.
void SyncConflictsModel::updateConflictChoice(bool value, const QModelIndex &index, int role)
{
    auto &row = _conflictData[index.row()];
    row.conflictSelected = value;
    emit dataChanged(index, index, { role });
    if (!row.conflictSelected && _allConflictingSelected) {
        _allConflictingSelected = false;
        emit allConflictingSelectedChanged();
    } else if (row.conflictSelected && !_allConflictingSelected) {
        const bool all = std::all_of(_conflictData.cbegin(), _conflictData.cend(),
            [](const ConflictRow &r) { return r.conflictSelected; });
        if (all) {
            _allConflictingSelected = true;
            emit allConflictingSelectedChanged();
        }
    }
}

// Sets the whole column directly instead of calling updateExistingChoice() per row, which gives
// views one range notification and the summary flag at most one change signal.
void SyncConflictsModel::selectAllExisting(bool selected)
{
    for (auto &row : _conflictData) {
        row.existingSelected = selected;
    }
    // Without rows the last index would be index(-1), which is invalid, so no range is announced.
    if (!_conflictData.isEmpty()) {
        emit dataChanged(index(0), index(int(_conflictData.size()) - 1), { int(SyncConflictRoles::ExistingSelected) });
    }
    if (_allExistingsSelected != selected) {
        _allExistingsSelected = selected;
        emit allExistingsSelectedChanged();
    }
}

void SyncConflictsModel::selectAllConflicting(bool selected)
{
    for (auto &row : _conflictData) {
        row.conflictSelected = selected;
    }
    if (!_conflictData.isEmpty()) {
        emit dataChanged(index(0), index(int(_conflictData.size()) - 1), { int(SyncConflictRoles::ConflictSelected) });
    }
    // The signal is sent only on a real change, so repeating the same request does not make
    // bindings evaluate again.
    if (_allConflictingSelected != selected) {
        _allConflictingSelected = selected;
        emit allConflictingSelectedChanged();
    }
}

void SyncConflictsModel::applySolution()
{
    // Counts all rows, not just those with a choice: two rows with one selected are still treated
    // as bulk.
    const bool bulk = _conflictData.size() > 1;
    bool yesToAll = false;
    for (const auto &row : std::as_const(_conflictData)) {
        // Rows without a choice are left unresolved; this check also upholds the precondition of
        // chosenSolution().
        if (!row.hasChoice()) {
            continue;
        }
        const auto solution = row.chosenSolution();
        qCInfo(lcConflictsModel) << row.existingFilePath << row.conflictFilePath
                                     << QMetaEnum::fromType<ConflictSolver::Solution>().valueToKey(solution);
        // Each row gets a fresh solver, so a "yes to all" answer would be lost between rows. It is
        // passed in before exec() and read back afterwards, which lets an answer given at one row
        // reach the following ones.
        ConflictSolver solver(_folders.data());
        solver.setIsBulkSolution(bulk);
        solver.setYesToAllRequested(yesToAll);
        // The conflict copy is the local version and the file under its own name the remote one;
        // swapping these two would make the solver keep the opposite file.
        solver.setLocalVersionFilename(row.conflictFilePath);
        solver.setRemoteVersionFilename(row.existingFilePath);
        solver.exec(solution);
        yesToAll = solver.yesToAllRequested();
    }
}

} // namespace Quarn
