/*
 * Holds the rows of an account's activity list and serves them to the views and the tray menu.
 * Server pages come in through startFetchJob, activitiesReceived and ingestActivities, while sync
 * results, errors and notifications are handed in directly; both ways end in addEntries, which
 * appends. Rows get rising serial numbers, and the indexes refer to those, so a removal need not
 * renumber them. Signals about conflicts, previews and the list go out once a row change is
 * complete. The slots for clicks turn a row and a link into a dialog, a shown folder, a browser
 * page or a request signal.
 */
#include "activitylistmodel.h"

#include "accountmanager.h"
#include "caseclashfilenamedialog.h"
#include "conflictdialog.h"
#include "confloreply.h"
#include "creds/abstractcredentials.h"
#include "folder.h"
#include "foldercommands.h"
#include "guiutility.h"
#include "invalidfilenamedialog.h"
#include "jsonapijob.h"
#include "notificationkind.h"
#include "staticconstants.h"
#include "syncfolders.h"
#include "trayhost.h"
#include "utility.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QUrlQuery>

#include <algorithm>
#include <limits>

namespace Quarn {

namespace {
const auto activityPath = QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity");
const auto fetchingObjectType = QStringLiteral("dummy_fetching_activity");
const auto moreActivitiesObjectType = QStringLiteral("activity_fetch_more_activities");
const auto errorsLeftOutObjectType = QStringLiteral("sync_errors_left_out");
// The id of the row that counts the errors left out (the placeholders have -1 and -2).
constexpr qint64 errorsLeftOutId = -3;
// Three minutes: a network error becomes a row only after more than 180000 ms without a
// connection, so short drop-outs leave no trace in the list.
constexpr qint64 networkErrorDelayMs = 180000;
// With pages of 50, the second full page reaches this limit and ends the paging in
// ingestActivities.
constexpr int maxActivities = 100;
constexpr int activityPageSize = 50;
constexpr int oldActivityDays = 30;
// The tray menu's preview of recent activities.
constexpr int recentPreviewSize = 5;

// The replaceable settings are function-local statics: they exist from their first use on,
// whatever the order in which other globals are set up, and all models share them. An empty
// function stands for the real clock.
std::function<qint64()> &clockFunction()
{
    static std::function<qint64()> clock;
    return clock;
}

std::function<QDateTime()> &wallClockFunction()
{
    static std::function<QDateTime()> clock;
    return clock;
}

// The texts count minutes: half a minute keeps a shown time within 30 s of the truth.
std::chrono::milliseconds &timeRefreshInterval()
{
    static std::chrono::milliseconds interval { 30000 };
    return interval;
}

// The recent preview announces a change at once and gathers those that follow within this time: a sync that
// adds a row per file rebuilds and announces it a few times a second, not once for every file.
std::chrono::milliseconds &recentPreviewInterval()
{
    static std::chrono::milliseconds interval { 200 };
    return interval;
}

int &errorRowsBound()
{
    static int rows = ActivityListModel::defaultMaxErrorRows;
    return rows;
}

// An empty name gives the bare prefix, by which iconOf recognises icons that name this provider
// already.
QString customColorIcon(const QString &name)
{
    return QStringLiteral("image://svgimage-custom-color/%1").arg(name);
}

// A path from the server that climbs out of where it is put ("..") is never looked up locally.
bool climbsOut(const QString &path)
{
    // Backslashes count as separators too, and only a whole part of ".." matters: "a\..\b" climbs
    // out, while "a..b" is an ordinary name.
    const auto parts = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    return parts.contains(QStringLiteral(".."));
}
} // namespace

// Starts without an account on the shared folders, commands and tray; the account follows through
// setAccountState, and until then nothing is fetched.
ActivityListModel::ActivityListModel(QObject *parent)
    : ActivityListModel(nullptr, SyncFolders::instance(), FolderCommands::instance(), TrayHost::instance(), parent)
{
}

ActivityListModel::ActivityListModel(
    AccountState *accountState, SyncFolders *folders, FolderCommands *commands, TrayHost *tray, QObject *parent)
    : QAbstractListModel(parent)
    , _folders(folders)
    , _commands(commands)
    , _tray(tray)
    , _accountState(accountState)
{
    if (!_tray) {
        // The rows' folders and dialogs open through the tray: there is no list without one.
        qFatal("ActivityListModel: made without a tray");
    }
    registerActivityMetaTypes();
    // Repeats until refreshTimes finds the list empty. It is started by the first rows, not here.
    _timeRefreshTimer.setSingleShot(false);
    connect(&_timeRefreshTimer, &QTimer::timeout, this, &ActivityListModel::refreshTimes);
    // One shot for each gathering interval: it is started again after an announcement, so a quiet
    // list leaves no timer running.
    _recentPreviewTimer.setSingleShot(true);
    connect(&_recentPreviewTimer, &QTimer::timeout, this, &ActivityListModel::announceGatheredRecentPreview);
    if (_accountState) {
        connect(_accountState, &AccountState::stateChanged, this, &ActivityListModel::accountStateChanged);
        // Followed here too, not only through the setter: an owner that hands the state in at construction
        // still gets network-error rows after a long disconnection.
        followAccountState();
    }
}

ActivityListModel::~ActivityListModel() = default;

// Replaces the millisecond clock behind now() for all models; an empty function brings the
// built-in timer back.
void ActivityListModel::setClock(std::function<qint64()> clock)
{
    clockFunction() = std::move(clock);
}

void ActivityListModel::setWallClock(std::function<QDateTime()> clock)
{
    wallClockFunction() = std::move(clock);
}

void ActivityListModel::setTimeRefreshInterval(std::chrono::milliseconds interval)
{
    timeRefreshInterval() = interval;
}

void ActivityListModel::setRecentPreviewInterval(std::chrono::milliseconds interval)
{
    recentPreviewInterval() = interval;
}

void ActivityListModel::setMaxErrorRows(int rows)
{
    // At least one row, so that with a bound of 0 or less an error still shows before the rest is
    // only counted.
    errorRowsBound() = std::max(1, rows);
}

int ActivityListModel::maxErrorRows()
{
    return errorRowsBound();
}

QDateTime ActivityListModel::currentDateTime()
{
    return wallClockFunction() ? wallClockFunction()() : QDateTime::currentDateTime();
}

void ActivityListModel::startTimeRefresh()
{
    // A timer that runs already is left alone: starting it anew with each added row would keep
    // pushing the next tick away during a long sync.
    if (!_timeRefreshTimer.isActive() && !_finalList.isEmpty()) {
        _timeRefreshTimer.start(timeRefreshInterval());
    }
}

void ActivityListModel::refreshTimes()
{
    // With no rows there are no times to refresh, and the range from index(0) to the last row
    // would not be valid. The next addEntries starts the timer again.
    if (_finalList.isEmpty()) {
        _timeRefreshTimer.stop();
        return;
    }
    // "1min" is a minute later "2min": the views read the time role again, and the tray menu's previews are
    // built anew (they announce themselves only when a text moved on).
    Q_EMIT dataChanged(index(0), index(static_cast<int>(_finalList.size()) - 1), { PointInTimeRole });
    updatePreviews();
}

// Milliseconds for measuring spans. The built-in timer counts from the first call, so one value
// alone means nothing; only differences do. Values must not be negative, as _disconnectedSince
// keeps -1 for "not disconnected".
qint64 ActivityListModel::now()
{
    if (clockFunction()) {
        return clockFunction()();
    }
    static QElapsedTimer timer;
    if (!timer.isValid()) {
        timer.start();
    }
    return timer.elapsed();
}

void ActivityListModel::followAccountState()
{
    // The previous state must no longer report here, or its changes would be counted as those of
    // the new one. When no connection was made yet, this does nothing.
    disconnect(_stateConnection);
    // Start from the state as it is now: a state that is connected already must still count its next
    // disconnection. One that has never been seen connected counts nothing yet.
    _wasConnected = _accountState && _accountState->isConnected();
    _disconnectedSince = -1;
    if (_accountState) {
        _stateConnection = connect(_accountState, &AccountState::stateChanged, this,
            &ActivityListModel::accountStateHasChanged);
    }
}

void ActivityListModel::setAccountState(AccountState *state)
{
    if (_accountState == state) {
        return;
    }
    // The rows stay as they are: emptying the list is left to slotRemoveAccount.
    _accountState = state;
    Q_EMIT accountStateChanged();
    followAccountState();
}

void ActivityListModel::accountStateHasChanged()
{
    if (!_accountState) {
        return;
    }
    const auto connected = _accountState->isConnected();
    // Only a change between connected and not connected moves the start. If the connection goes at
    // 10000 ms and another offline state follows at 50000 ms, the time still counts from 10000.
    if (connected == _wasConnected) {
        return;
    }
    _disconnectedSince = connected ? -1 : now();
    _wasConnected = connected;
}

int ActivityListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows, as Qt's model contract asks.
    return parent.isValid() ? 0 : static_cast<int>(_finalList.size());
}

// An index out of range gives a default Activity with id 0 and no account name instead of an
// error; sendReplyMessage passes its index on unchecked.
Activity ActivityListModel::activityAt(int row) const
{
    if (row < 0 || row >= _finalList.size()) {
        return {};
    }
    return _finalList.at(row);
}

ActivityList ActivityListModel::errorActivities() const
{
    ActivityList errors;
    if (_errorRows.isEmpty()) {
        return errors;
    }
    // Walks the list rather than the set, since a set has no order and the errors are to come in
    // row order.
    for (qsizetype row = 0; row < _finalList.size(); ++row) {
        if (_errorRows.contains(_rowSerials.at(row))) {
            errors.append(_finalList.at(row));
        }
    }
    return errors;
}

// --- the rows and their indexes ------------------------------------------------------------------------------

int ActivityListModel::rowOfSerial(quint64 serial) const
{
    // Serials rise from row to row, because rows are only appended and erasing keeps the order, so
    // a binary search finds the row. With serials 3, 4 and 8, serial 8 is row 2 and serial 5 gives
    // -1.
    const auto found = std::lower_bound(_rowSerials.cbegin(), _rowSerials.cend(), serial);
    return found != _rowSerials.cend() && *found == serial ? static_cast<int>(found - _rowSerials.cbegin()) : -1;
}

// The first of the rows with this key, which is the one added earliest. Calling first() is allowed
// because eraseRows drops a key together with its last serial.
int ActivityListModel::rowOf(const Activity &activity) const
{
    const auto found = _rowsByKey.constFind(keyOf(activity));
    return found == _rowsByKey.cend() ? -1 : rowOfSerial(found->first());
}

// The rows come in ascending order, as the serials of a key are stored in the order in which the
// rows were appended.
QList<int> ActivityListModel::rowsOf(const Activity &activity) const
{
    QList<int> rows;
    const auto found = _rowsByKey.constFind(keyOf(activity));
    if (found != _rowsByKey.cend()) {
        for (const auto serial : *found) {
            rows.append(rowOfSerial(serial));
        }
    }
    return rows;
}

// To be called between beginInsertRows and endInsertRows. The row, its serial and the indexes must
// be filled together, because _finalList and _rowSerials are read side by side by row number. The
// conflict list keeps a copy of the entry, and _conflictKeys counts how many copies share a key.
void ActivityListModel::appendRow(const Activity &activity, bool isError)
{
    // The counter goes on even after clearRows, so a serial of a removed row cannot point to a
    // later one.
    const auto serial = _nextSerial++;
    _finalList.append(activity);
    _rowSerials.append(serial);
    _rowsByKey[keyOf(activity)].append(serial);
    if (isError) {
        _errorRows.insert(serial);
    }
    if (activity.syncFileItemStatus == SyncFileItem::Conflict) {
        _conflictList.append(activity);
        ++_conflictKeys[keyOf(activity)];
    }
}

// Both ends are inclusive. The indexes are cleaned first, while the rows can still be read.
// Conflict entries and presented ids are left to the caller, as are beginRemoveRows and
// endRemoveRows.
void ActivityListModel::eraseRows(int first, int last)
{
    for (auto row = first; row <= last; ++row) {
        const auto serial = _rowSerials.at(row);
        const auto key = keyOf(_finalList.at(row));
        const auto found = _rowsByKey.find(key);
        if (found != _rowsByKey.end()) {
            found->removeOne(serial);
            if (found->isEmpty()) {
                _rowsByKey.erase(found);
            }
        }
        _errorRows.remove(serial);
    }
    // The end given to erase() is one past the last row: rows 2 to 4 are begin + 2 up to begin +
    // 5.
    _finalList.erase(_finalList.begin() + first, _finalList.begin() + last + 1);
    _rowSerials.erase(_rowSerials.begin() + first, _rowSerials.begin() + last + 1);
}

// Empties only what belongs to the rows; counters, paging and presented ids are reset by
// slotRemoveAccount.
void ActivityListModel::clearRows()
{
    _finalList.clear();
    _rowSerials.clear();
    _rowsByKey.clear();
    _errorRows.clear();
    _conflictList.clear();
    _conflictKeys.clear();
}

// --- adding and removing rows --------------------------------------------------------------------------------

void ActivityListModel::addEntriesToActivityList(const ActivityList &activityList)
{
    addEntries(activityList, false);
}

// The list is filtered first and then inserted as one block, so that the views see a single
// change. asErrors puts the new rows into _errorRows, whose size addErrorToActivityList holds
// against its bound.
void ActivityListModel::addEntries(const ActivityList &activityList, bool asErrors)
{
    ActivityList entries;
    // A notification is one row, also when a list names it twice. Those without an id (0) cannot be told apart:
    // each of one list is a row of its own.
    QSet<qint64> notificationIds;
    for (const auto &activity : activityList) {
        if (activity.type == Activity::NotificationType) {
            if (_presentedNotificationIds.contains(activity.id) || notificationIds.contains(activity.id)) {
                continue;
            }
            if (activity.id != 0) {
                notificationIds.insert(activity.id);
            }
        }
        entries.append(activity);
    }
    // Checked after the filter, since beginInsertRows must not announce an empty range.
    if (entries.isEmpty()) {
        return;
    }
    const auto conflictsBefore = _conflictList.size();
    const auto first = static_cast<int>(_finalList.size());
    // The last row is inclusive: three entries added to ten rows are announced as rows 10 to 12.
    beginInsertRows({}, first, first + static_cast<int>(entries.size()) - 1);
    // No reserve() for the new rows: it allocates exactly that much and copies every row over, so a sync that
    // adds its rows one by one would copy the whole list for each file.
    for (const auto &activity : entries) {
        appendRow(activity, asErrors);
        if (activity.type == Activity::SyncFileItemType && activity.syncFileItemStatus == SyncFileItem::Success) {
            // Counts additions and ignores removals, so it is an upper bound; dropOldSyncResults
            // sets it right when it walks the rows.
            ++_syncResultRowsAtMost;
        }
        if (activity.type == Activity::NotificationType) {
            _presentedNotificationIds.insert(activity.id);
        }
    }
    endInsertRows();
    // The signals wait until the insertion is complete, so that a slot reading the model finds
    // rows and indexes in step.
    publishConflicts(_conflictList.size() != conflictsBefore);
    const auto addsNotifications = std::any_of(
        entries.cbegin(), entries.cend(), [](const Activity &activity) { return activity.isNotification(); });
    // A notification changes the tray's notification preview, which only updatePreviews rebuilds.
    // Other rows can only touch the recent preview, and that one is cheaper to extend than to
    // rebuild.
    if (addsNotifications) {
        updatePreviews();
    } else {
        updateRecentPreviewAfterAppend(first);
    }
    Q_EMIT activityListChanged();
    startTimeRefresh();
}

void ActivityListModel::publishConflicts(bool listChanged)
{
    const auto has = !_conflictList.isEmpty();
    // The flag sends its signal only when it flips between none and some; a second conflict
    // changes just the list.
    if (has != _hasSyncConflicts) {
        _hasSyncConflicts = has;
        Q_EMIT hasSyncConflictsChanged();
    }
    if (listChanged) {
        Q_EMIT allConflictsChanged();
    }
}

void ActivityListModel::addSyncFileItemToActivityList(const Activity &activity)
{
    qCDebug(lcActivity) << "Successfully added to the activity list: " << activity.subject;
    addEntriesToActivityList({ activity });
    dropOldSyncResults();
}

void ActivityListModel::dropOldSyncResults()
{
    // Looked at only once there may be well more results than the bound, so that they go in batches of a tenth
    // of it: the other rows of the list (notifications, errors) do not make every new result remove one.
    if (_syncResultRowsAtMost <= maxSyncResultRows + maxSyncResultRows / 10) {
        return;
    }
    // With a bound of 1000, this walk starts at 1101 counted results. If all of them are still
    // listed, the oldest 101 go and 1000 stay.
    QList<int> rows;
    for (int row = 0; row < _finalList.size(); ++row) {
        const auto &activity = _finalList.at(row);
        if (activity.type == Activity::SyncFileItemType && activity.syncFileItemStatus == SyncFileItem::Success) {
            rows.append(row);
        }
    }
    // Some of the counted rows were removed in the meantime: the true number replaces the
    // estimate, and the next walk waits until enough new results have come.
    if (rows.size() <= maxSyncResultRows) {
        _syncResultRowsAtMost = static_cast<int>(rows.size());
        return;
    }
    // Rows are appended as the items finish: the first ones are the oldest.
    rows.resize(rows.size() - maxSyncResultRows);
    _syncResultRowsAtMost = maxSyncResultRows;
    removeRowList(rows);
}

void ActivityListModel::addNotificationToActivityList(const Activity &activity)
{
    qCDebug(lcActivity) << "Notification successfully added to the notification list: " << activity.subject;
    addEntriesToActivityList({ activity });
    // One signal for each matching link: a notification with REPLY and WEB sends two. The links
    // are looked at even when addEntries left the notification out as one already shown.
    for (const auto &link : activity.links) {
        if (link.verb == "POST" || link.verb == "REPLY" || link.verb == "WEB") {
            Q_EMIT interactiveActivityReceived();
        }
    }
}

void ActivityListModel::addNotificationsToActivityList(const ActivityList &activities)
{
    qCDebug(lcActivity) << activities.size() << "notifications handed to the notification list";
    addEntriesToActivityList(activities);
    // Here a single signal stands for the whole batch, however many of its notifications can be
    // acted on.
    const auto interactive = std::any_of(activities.cbegin(), activities.cend(), [](const Activity &activity) {
        return std::any_of(activity.links.cbegin(), activity.links.cend(),
            [](const ActivityLink &link) { return link.verb == "POST" || link.verb == "REPLY" || link.verb == "WEB"; });
    });
    if (interactive) {
        Q_EMIT interactiveActivityReceived();
    }
}

void ActivityListModel::addErrorToActivityList(const Activity &activity, ErrorType type)
{
    // Below zero means connected, or not seen connected yet. If the connection went at 5000 ms, an
    // error at 185000 ms is left out, since exactly 180000 ms have passed; one at 185001 ms is
    // shown.
    if (type == NetworkError && (_disconnectedSince < 0 || now() - _disconnectedSince <= networkErrorDelayMs)) {
        return;
    }
    if (_errorRows.size() >= maxErrorRows()) {
        // As many error rows as an account keeps: the error is counted, a hostile listing of a million bad
        // entries costs no more than that.
        qCDebug(lcActivity) << "Error left out of the full list: " << type << activity.message << activity.subject;
        // Counted by folder, so that forgetErrorsLeftOut can take back one folder's share without
        // touching the others.
        ++_errorsLeftOut[activity.folder];
        ++_errorsLeftOutTotal;
        showErrorsLeftOut(activity.dateTime);
        return;
    }
    qCWarning(lcActivity) << "Error successfully added to the notification list: " << type << activity.message
                          << activity.subject << activity.syncResultStatus << activity.syncFileItemStatus;
    auto entry = activity;
    if (type == NetworkError) {
        // Only the subject is replaced by a general text; the entry's message stays as it came.
        entry.subject = tr("Network error occurred: client will retry syncing.");
    }
    addEntries({ entry }, true);
}

void ActivityListModel::forgetErrorsLeftOut(const QString &folder)
{
    const auto found = _errorsLeftOut.find(folder);
    if (found == _errorsLeftOut.end()) {
        return;
    }
    // With 5 errors left out in one folder and 3 in another, forgetting the first leaves a total
    // of 3; at 0 the counting row goes. The empty date passed on keeps the time the row shows.
    _errorsLeftOutTotal -= *found;
    _errorsLeftOut.erase(found);
    showErrorsLeftOut({});
}

void ActivityListModel::showErrorsLeftOut(const QDateTime &latest)
{
    // Type, id and account are enough to find the row that may be there already; the remaining
    // fields are set only when a new one is made.
    Activity entry;
    entry.type = Activity::SyncResultType;
    entry.id = errorsLeftOutId;
    entry.accountName = _accountState && _accountState->account() ? _accountState->account()->displayName() : QString();
    const auto row = rowOf(entry);
    if (_errorsLeftOutTotal <= 0) {
        if (row >= 0) {
            removeActivityFromActivityList(entry);
        }
        return;
    }
    // The views show the message of such a row as its title, and its subject below.
    const auto counted = Utility::countedText(
        tr("… and %n more error(s)", nullptr,
            static_cast<int>(std::min<qint64>(_errorsLeftOutTotal, std::numeric_limits<int>::max()))),
        _errorsLeftOutTotal);
    // One row counts for the whole account, so it is changed in place instead of added again. The
    // fields it is found by stay the same, and the indexes need no update.
    if (row >= 0) {
        auto &shown = _finalList[row];
        shown.message = counted;
        // The time only moves forward, and an invalid date, as forgetErrorsLeftOut passes it,
        // leaves it alone.
        if (latest.isValid() && (!shown.dateTime.isValid() || latest > shown.dateTime)) {
            shown.dateTime = latest;
        }
        const auto changed = index(row);
        Q_EMIT dataChanged(changed, changed);
        Q_EMIT activityListChanged();
        return;
    }
    // Not a failed run: the view shows it after the error rows it continues.
    entry.objectType = errorsLeftOutObjectType;
    entry.message = counted;
    entry.subject = tr("Only the first %L1 errors of the account are listed.").arg(maxErrorRows());
    entry.dateTime = latest.isValid() ? latest : QDateTime::currentDateTime();
    // Not added as an error: the row would otherwise take a place among the errors it counts, and
    // errorActivities would list it.
    addEntries({ entry }, false);
}

void ActivityListModel::removeLiftedLockRows()
{
    // Collected first, because removing a row inside the first loop would change the list while it
    // is being walked.
    ActivityList lifted;
    for (const auto &activity : std::as_const(_finalList)) {
        if (activity.objectType == fileLockActivityObjectType() && !_folders->canUnlockFile(activity.file)) {
            lifted.append(activity);
        }
    }
    for (const auto &activity : std::as_const(lifted)) {
        removeActivityFromActivityList(activity);
    }
}

void ActivityListModel::removeActivityFromActivityList(int row)
{
    if (row < 0 || row >= _finalList.size()) {
        return;
    }
    removeActivityFromActivityList(_finalList.at(row));
}

// An entry without a row is accepted as well: its conflict copy and its presented id are dropped
// all the same. When several rows share the key, only the first goes.
void ActivityListModel::removeActivityFromActivityList(const Activity &activity)
{
    const auto row = rowOf(activity);
    if (row >= 0) {
        beginRemoveRows({}, row, row);
        eraseRows(row, row);
        endRemoveRows();
    }
    auto conflictsChanged = false;
    if (activity.syncFileItemStatus == SyncFileItem::Conflict) {
        conflictsChanged = removeConflict(activity);
    }
    if (activity.type == Activity::NotificationType) {
        // As long as the id is kept, addEntries leaves this notification out; forgetting it lets
        // the notification be listed again later.
        _presentedNotificationIds.remove(activity.id);
    }
    if (conflictsChanged && row < 0) {
        Q_EMIT allConflictsChanged();
    }
    if (row >= 0) {
        publishConflicts(conflictsChanged);
        updatePreviews();
        Q_EMIT activityListChanged();
    }
}

void ActivityListModel::removeActivitiesFromActivityList(const ActivityList &activities)
{
    // The rows are collected first and removed together at the end, so the numbers found stay
    // valid during the search. An entry without a row only has its conflict copy or its presented
    // id forgotten.
    QList<int> rows;
    QSet<int> taken;
    auto conflictsChanged = false;
    for (const auto &activity : activities) {
        // The first row of the entry not taken yet: an entry named twice takes two rows, as two removals would.
        auto row = -1;
        for (const auto candidate : rowsOf(activity)) {
            if (!taken.contains(candidate)) {
                row = candidate;
                break;
            }
        }
        if (row >= 0) {
            taken.insert(row);
            rows.append(row);
            continue;
        }
        if (activity.syncFileItemStatus == SyncFileItem::Conflict) {
            conflictsChanged = removeConflict(activity) || conflictsChanged;
        }
        if (activity.type == Activity::NotificationType) {
            _presentedNotificationIds.remove(activity.id);
        }
    }
    if (conflictsChanged) {
        Q_EMIT allConflictsChanged();
    }
    // removeRowList needs ascending numbers, while the rows were found in the order of the
    // argument.
    std::sort(rows.begin(), rows.end());
    removeRowList(rows);
}

bool ActivityListModel::removeConflict(const Activity &activity)
{
    // The count by key tells at once whether there is such a conflict, without a walk through the
    // whole conflict list. A key goes with its last copy, so that the count and the list stay in
    // step.
    const auto found = _conflictKeys.find(keyOf(activity));
    if (found == _conflictKeys.end()) {
        return false;
    }
    if (--*found == 0) {
        _conflictKeys.erase(found);
    }
    return _conflictList.removeOne(activity);
}

void ActivityListModel::removeOutdatedNotifications(const ActivityList &receivedNotifications)
{
    // Id and account name are compared together, because two servers may give out the same id. An
    // empty list of received notifications therefore withdraws all notification rows, while rows
    // of other types stay.
    QSet<QPair<qint64, QString>> received;
    received.reserve(receivedNotifications.size());
    for (const auto &activity : receivedNotifications) {
        if (activity.type == Activity::NotificationType) {
            received.insert({ activity.id, activity.accountName });
        }
    }
    QList<int> outdatedRows;
    for (int row = 0; row < _finalList.size(); ++row) {
        const auto &activity = _finalList.at(row);
        if (activity.type != Activity::NotificationType || received.contains({ activity.id, activity.accountName })) {
            continue;
        }
        qCDebug(lcActivity) << "marking notification activity for removal"
                            << " activity.type=" << activity.type << " activity.id=" << activity.id
                            << " activity.objectType=" << activity.objectType
                            << " activity.accName=" << activity.accountName;
        outdatedRows.append(row);
    }
    removeRowList(outdatedRows);
}

// The rows must be ascending and named once each, since neighbours are recognised by a difference
// of one.
void ActivityListModel::removeRowList(const QList<int> &rows)
{
    if (rows.isEmpty()) {
        return;
    }
    // Runs of neighbouring rows go at once, from the last run up, and the previews are built once for all: a
    // server that withdraws many notifications costs one pass, not one per row.
    auto conflictsChanged = false;
    // For rows 2, 3 and 7, row 7 goes first and then 2 to 3. In the other direction the first
    // removal would shift the rest, and the old row 7 would by then be row 5.
    for (auto end = rows.size(); end > 0;) {
        auto start = end - 1;
        while (start > 0 && rows.at(start - 1) == rows.at(start) - 1) {
            --start;
        }
        const auto firstRow = rows.at(start);
        const auto lastRow = rows.at(end - 1);
        beginRemoveRows({}, firstRow, lastRow);
        // The entries are read before eraseRows, as they are gone after it.
        for (auto row = firstRow; row <= lastRow; ++row) {
            const auto &activity = _finalList.at(row);
            if (activity.syncFileItemStatus == SyncFileItem::Conflict) {
                conflictsChanged = removeConflict(activity) || conflictsChanged;
            }
            _presentedNotificationIds.remove(activity.id);
        }
        eraseRows(firstRow, lastRow);
        endRemoveRows();
        end = start;
    }
    publishConflicts(conflictsChanged);
    updatePreviews();
    Q_EMIT activityListChanged();
}

// Clears the list and takes paging back to its start; _hideOldActivities and _displayActions stay
// as they were set.
void ActivityListModel::slotRemoveAccount()
{
    beginResetModel();
    clearRows();
    _syncResultRowsAtMost = 0;
    _errorsLeftOut.clear();
    _errorsLeftOutTotal = 0;
    _serverActivities.clear();
    _receivedActivityIds.clear();
    _presentedNotificationIds.clear();
    endResetModel();
    // Comes after endResetModel because it can announce a row change of its own, and that must not
    // happen inside a reset.
    setAndRefreshCurrentlyFetching(false);
    _doneFetching = false;
    _currentItem = 0;
    _showMoreActivitiesAvailableEntry = false;
    // Passed as changed without a comparison, so views of the conflicts read their list again
    // after the reset.
    publishConflicts(true);
    updatePreviews();
    Q_EMIT activityListChanged();
}

// --- chat replies --------------------------------------------------------------------------------------------

void ActivityListModel::sendReplyMessage(
    int activityIndex, const QString &conversationToken, const QString &message, const QString &replyTo)
{
    if (!_accountState || conversationToken.isEmpty() || message.isEmpty()) {
        return;
    }
    // The row is remembered by identity: rows may come and go before the server answers.
    const auto entry = activityAt(activityIndex);
    auto *reply = new ConfloReply(_accountState, this);
    // The closure holds a copy of the row, which stays usable when the row itself is gone. With
    // the model as context, the slot is not called after the model was destroyed.
    connect(reply, &ConfloReply::replyMessageSent, this, [this, entry, activityIndex](const QString &sent) {
        // A row removed in the meantime gives -1, which setReplyMessageSent refuses with a
        // warning. Only an entry without an account name falls back to the index it had when the
        // reply was sent.
        auto row = rowOf(entry);
        if (row < 0 && entry.accountName.isEmpty()) {
            row = activityIndex;
        }
        setReplyMessageSent(row, sent);
    });
    reply->sendReplyMessage(conversationToken, message, replyTo);
}

void ActivityListModel::setReplyMessageSent(int activityIndex, const QString &message)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    // Changed in place and announced for one role alone, so that the views need not read the row's
    // other roles again.
    _finalList[activityIndex].confloNotificationData.messageSent = message;
    const auto changed = index(activityIndex);
    Q_EMIT dataChanged(changed, changed, { ConfloNotificationMessageSentRole });
}

// --- fetching ------------------------------------------------------------------------------------------------

bool ActivityListModel::canFetchActivities() const
{
    return _accountState && _accountState->isConnected() && _accountState->account()
        && _accountState->account()->capabilities().hasActivities();
}

void ActivityListModel::startFetchJob()
{
    // One request at a time: two at once would ask for the same page, since _currentItem moves on
    // only as activities are taken in.
    if (!_accountState || !_accountState->isConnected() || _currentlyFetching) {
        return;
    }
    const auto account = _accountState->account();
    auto *job = new JsonApiJob(account, activityPath, this);
    connect(job, &JsonApiJob::jsonReceived, this, &ActivityListModel::activitiesReceived);
    // "since" is the id of the last activity taken, or 0 for the first page, and "limit" is the
    // size of one page.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("previews"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("since"), QString::number(_currentItem));
    query.addQueryItem(QStringLiteral("limit"), QString::number(activityPageSize));
    job->addQueryParams(query);
    // Set before the job starts, so that the flag is up whenever the answer comes. On an empty
    // list this also puts in the fetching row.
    setAndRefreshCurrentlyFetching(true);
    qCInfo(lcActivity) << "Start fetching activities for " << account->displayName();
    job->start();
}

void ActivityListModel::activitiesReceived(const QJsonDocument &json, int statusCode)
{
    // A step that finds no object or array yields an empty one. An answer without data, such as an
    // error reply, thus counts as an empty page and ends the paging until the next refresh.
    const auto activities =
        json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    if (!_accountState) {
        return;
    }
    if (activities.isEmpty()) {
        _doneFetching = true;
    }
    // Cleared before the activities are taken in: the fetching row, if there is one, leaves first
    // and does not stand above the new rows.
    setAndRefreshCurrentlyFetching(false);
    ingestActivities(activities);
    Q_EMIT activityJobStatusCode(statusCode);
}

void ActivityListModel::ingestActivities(const QJsonArray &activities)
{
    const auto cutOff = QDateTime::currentDateTime().addDays(-oldActivityDays);
    ActivityList list;
    for (const auto &value : activities) {
        const auto object = value.toObject();
        // Only a whole number above 0 passes: "12" as text, 12.5 and 0 are all dropped, the
        // fraction because toInteger then gives its default of -1.
        const auto idValue = object.value(QStringLiteral("activity_id"));
        // The id is the paging position: one that is no positive number would page from the start again.
        if (!idValue.isDouble() || idValue.toInteger(-1) <= 0) {
            qCWarning(lcActivity) << "Activity without a usable id dropped:" << idValue;
            continue;
        }
        const auto activity = Activity::fromJson(object, _accountState->account());
        // After a refresh the pages start over and bring activities that are listed already; the
        // ids kept here stop them from being added twice.
        if (_receivedActivityIds.contains(activity.id)) {
            continue;
        }
        list.append(activity);
        _receivedActivityIds.insert(activity.id);
        _currentItem = activity.id;
        // The activity that reaches a limit is still listed, as it was appended above: the
        // hundredth one or, with old ones hidden, the first that is older than 30 days. The rest
        // of the page is left out.
        if (_receivedActivityIds.size() >= maxActivities || (_hideOldActivities && activity.dateTime < cutOff)) {
            _showMoreActivitiesAvailableEntry = true;
            _doneFetching = true;
            break;
        }
    }
    if (!list.isEmpty()) {
        // The order matters: the row that leads to further activities has to stand after the ones
        // it continues.
        addEntriesToActivityList(list);
        appendMoreActivitiesAvailableEntry();
        _serverActivities.append(list);
    }
}

void ActivityListModel::appendMoreActivitiesAvailableEntry()
{
    // Looking at the last row keeps a second row of this kind from following the first directly.
    if (!_showMoreActivitiesAvailableEntry || _finalList.isEmpty()
        || _finalList.last().objectType == moreActivitiesObjectType || !_accountState) {
        return;
    }
    Activity entry;
    entry.type = Activity::DummyMoreActivitiesAvailableType;
    // With id -1 the title is shown in grey and pointInTimeOf gives no time, although a date is
    // set below.
    entry.id = -1;
    entry.objectType = moreActivitiesObjectType;
    entry.subject = tr("For more activities please open the Activity app.");
    entry.accountName = _accountState->account()->displayName();
    entry.dateTime = QDateTime::currentDateTime();
    if (const auto app = _accountState->findApp(QStringLiteral("activity"))) {
        entry.link = app->url();
    }
    addEntriesToActivityList({ entry });
}

void ActivityListModel::setAndRefreshCurrentlyFetching(bool value)
{
    // An unchanged value returns early, so the fetching row is not put in or taken out a second
    // time.
    if (_currentlyFetching == value) {
        return;
    }
    _currentlyFetching = value;
    insertOrRemoveDummyFetchingActivity();
}

void ActivityListModel::setDoneFetching(bool value)
{
    _doneFetching = value;
}

void ActivityListModel::setHideOldActivities(bool value)
{
    _hideOldActivities = value;
}

void ActivityListModel::setDisplayActions(bool value)
{
    _displayActions = value;
}

void ActivityListModel::setCurrentItem(int currentItem)
{
    _currentItem = currentItem;
}

void ActivityListModel::insertOrRemoveDummyFetchingActivity()
{
    // The fetching row appears only while the list has nothing else to show; with rows in place a
    // fetch runs without it.
    if (_currentlyFetching && _finalList.isEmpty()) {
        if (!_accountState) {
            return;
        }
        _dummyFetchingActivity = Activity();
        _dummyFetchingActivity.type = Activity::DummyFetchingActivityType;
        _dummyFetchingActivity.id = -2;
        _dummyFetchingActivity.objectType = fetchingObjectType;
        _dummyFetchingActivity.subject = tr("Fetching activities …");
        _dummyFetchingActivity.accountName = _accountState->account()->displayName();
        _dummyFetchingActivity.dateTime = QDateTime::currentDateTime();
        _dummyFetchingActivity.icon = QStringLiteral("image://svgimage-custom-color/change-bordered.svg/");
        addEntriesToActivityList({ _dummyFetchingActivity });
        return;
    }
    // The row was added to an empty list, so it is the first one if it is still there. The member
    // keeps the entry, by which the removal finds its row.
    if (!_finalList.isEmpty() && _finalList.first().objectType == fetchingObjectType) {
        removeActivityFromActivityList(_dummyFetchingActivity);
    }
}

bool ActivityListModel::canFetchMore(const QModelIndex &) const
{
    // Qt's views ask this before they call fetchMore. With no window open the answer is no, so a
    // hidden list does not page through the server's activities.
    return _accountState && _accountState->isConnected() && _tray->isAnyWindowOpen() && !_doneFetching
        && !_currentlyFetching;
}

void ActivityListModel::fetchMore(const QModelIndex &parent)
{
    // Only while more may be fetched: once paging is done (100 activities, an old one, an empty page) a view
    // asking again must not page on past the limit.
    if (!canFetchActivities() || !canFetchMore(parent)) {
        return;
    }
    // Views ask from inside their handlers of row changes; the fetching row must not be inserted or removed
    // while another change of the rows is under way.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Asked again, since the connection or the paging may have changed before the queued
            // call runs. Two queued calls do not lead to two requests, because startFetchJob
            // returns while one is under way.
            if (canFetchActivities() && !_doneFetching) {
                startFetchJob();
            }
        },
        Qt::QueuedConnection);
}

void ActivityListModel::slotRefreshActivity()
{
    // Paging starts over, but the rows and the received ids stay, so only activities not seen yet
    // are added.
    _doneFetching = false;
    _currentItem = 0;
    _showMoreActivitiesAvailableEntry = false;
    if (canFetchActivities()) {
        startFetchJob();
    } else {
        // Nothing can be fetched now, so canFetchMore is to answer no; the next refresh lifts
        // this.
        _doneFetching = true;
    }
}

void ActivityListModel::slotRefreshActivityInitial()
{
    // Only for a list without server activities: once some are there or on their way, later calls
    // do nothing.
    if (_serverActivities.isEmpty() && !_currentlyFetching) {
        slotRefreshActivity();
    }
}

// --- actions -------------------------------------------------------------------------------------------------

void ActivityListModel::openLocalPath(const QString &localPath)
{
    // Never launched: a folder is opened and a file shown in its folder, so that a server that names an
    // executable or a launcher cannot make the client run it.
    _tray->revealLocalPath(localPath);
}

namespace {
// The folder an activity of the sync belongs to, while the program has it.
Folder *folderOf(const SyncFolders *folders, const Activity &activity)
{
    auto *folder = folders->folder(activity.folder);
    if (!folder) {
        qCWarning(lcActivity) << "No sync folder" << activity.folder << "for" << activity.file;
    }
    return folder;
}

// The dialog of each kind that is open now.
QPointer<QDialog> conflictDialog;
QPointer<QDialog> caseClashDialog;
QPointer<QDialog> invalidFilenameDialog;

// Replaces the dialog of its kind: the one before closes, the new one opens in front.
void present(QPointer<QDialog> &current, QDialog *dialog)
{
    // A QPointer turns null when its dialog is deleted, and WA_DeleteOnClose deletes a dialog that
    // is closed. One that the user has closed before is therefore not touched here.
    if (current) {
        current->close();
    }
    current = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
}
} // namespace

void ActivityListModel::displaySingleConflictDialog(const SyncFolders *folders, const Activity &activity)
{
    auto *folder = folderOf(folders, activity);
    if (!folder) {
        return;
    }
    // activity.file names the conflict copy, which is taken as the local version; the journal
    // gives the base name, under which the version from the server lies.
    const auto basePath = QString::fromUtf8(folder->journalDb()->conflictFileBaseName(activity.file.toUtf8()));
    const QDir directory(folder->path());
    const auto localVersion = directory.filePath(activity.file);
    const auto remoteVersion = directory.filePath(basePath);
    auto *dialog = new ConflictDialog(folders);
    dialog->setBaseFilename(QFileInfo(remoteVersion).fileName());
    dialog->setLocalVersionFilename(localVersion);
    dialog->setRemoteVersionFilename(remoteVersion);
    // The folder is the context object of the connection, so nothing is scheduled for a folder
    // that no longer exists.
    QObject::connect(dialog, &QDialog::accepted, folder, &Folder::scheduleThisFolderSoon);
    present(conflictDialog, dialog);
}

void ActivityListModel::triggerCaseClashAction(const SyncFolders *folders, const Activity &activity)
{
    qCInfo(lcActivity) << "case clash conflict" << activity.file << activity.syncFileItemStatus;
    auto *folder = folderOf(folders, activity);
    if (!folder) {
        return;
    }
    const auto record = folder->journalDb()->caseConflictRecordByBasePath(activity.file);
    const QDir directory(folder->path());
    auto *dialog = new CaseClashFilenameDialog(folder->accountState()->account(), folder->journalDb(), folder->path(),
        folder->remotePath(), directory.filePath(activity.file), directory.filePath(QString::fromUtf8(record._path)));
    // The message of such a row holds the path that the folder accepts after the renaming. The
    // lambda keeps a copy, because the renaming is reported after this function has returned.
    const auto initialPath = activity.message;
    QObject::connect(
        dialog, &CaseClashFilenameDialog::successfulRename, folder, [folder, initialPath](const QString &path) {
            qCInfo(lcActivity) << "successfulRename" << path << initialPath;
            folder->acceptCaseClashConflictFileName(initialPath);
            folder->scheduleThisFolderSoon();
        });
    present(caseClashDialog, dialog);
}

void ActivityListModel::displayInvalidFilenameDialog(const SyncFolders *folders, const Activity &activity)
{
    // Closed before the folder is looked up, so that an earlier dialog goes even when this
    // activity opens none.
    if (invalidFilenameDialog) {
        invalidFilenameDialog->close();
    }
    auto *folder = folderOf(folders, activity);
    if (!folder) {
        return;
    }
    // Refused by the server: the file is only here; refused here: it is only on the server.
    const auto onServer = activity.syncFileItemStatus != SyncFileItem::FileNameInvalidOnServer;
    auto *dialog = new InvalidFilenameDialog(folder->accountState()->account(), folder->path(), folder->remotePath(),
        folder->filePath(activity.file),
        onServer ? InvalidFilenameDialog::FilePresence::OnServer : InvalidFilenameDialog::FilePresence::LocalOnly,
        onServer ? InvalidFilenameDialog::NameRestriction::SystemRestriction
                 : InvalidFilenameDialog::NameRestriction::ServerRestriction);
    QObject::connect(dialog, &QDialog::accepted, folder, &Folder::scheduleThisFolderSoon);
    QObject::connect(dialog, &InvalidFilenameDialog::acceptedInvalidName, folder, [folder](const QString &path) {
        folder->acceptInvalidFileName(path);
        folder->scheduleThisFolderSoon();
    });
    present(invalidFilenameDialog, dialog);
}

void ActivityListModel::slotTriggerDefaultAction(int activityIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger default action at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    // A copy, because the signal and the dialogs below can run code that changes the list.
    const auto entry = _finalList.at(activityIndex);
    const auto path = localPathOf(entry);
    switch (entry.syncFileItemStatus) {
    case SyncFileItem::Conflict:
        // A single conflict gets its own dialog; from two on, a common dialog takes the whole
        // conflict list, not only the row that was clicked.
        if (_conflictList.size() < 2) {
            displaySingleConflictDialog(_folders, entry);
        } else {
            _tray->createResolveConflictsDialog(_conflictList);
        }
        return;
    case SyncFileItem::FileNameClash:
        triggerCaseClashAction(_folders, entry);
        return;
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
        displayInvalidFilenameDialog(_folders, entry);
        return;
    default:
        break;
    }
    // There is no return after the signal: if such a row also has a local path or a link, that is
    // opened as well.
    if (entry.type == Activity::OpenSettingsNotificationType) {
        Q_EMIT showSettingsDialog();
    }
    // A local file goes before the link; with neither, nothing is opened.
    if (path.isEmpty()) {
        if (!entry.link.isEmpty()) {
            Utility::openBrowser(entry.link);
        }
    } else {
        openLocalPath(path);
    }
}

void ActivityListModel::slotTriggerAction(int activityIndex, int actionIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    const auto entry = _finalList.at(activityIndex);
    if (actionIndex < 0 || actionIndex >= entry.links.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action at index" << actionIndex
                              << "/ actions list size:" << entry.links.size();
        return;
    }
    // The verbs that are handled on this computer are tried first, and what is left becomes a
    // request to the server at the end.
    const auto action = entry.links.at(actionIndex);
    if (action.verb == "WEB") {
        Utility::openBrowser(QUrl(action.link));
        return;
    }
    // A link's verb can come from the server, so the fixing verbs also need a row of the sync
    // whose status has a dialog to fix it.
    const auto fixable = entry.type == Activity::SyncFileItemType
        && (entry.syncFileItemStatus == SyncFileItem::Conflict || entry.syncFileItemStatus == SyncFileItem::FileNameInvalid
            || entry.syncFileItemStatus == SyncFileItem::FileNameInvalidOnServer
            || entry.syncFileItemStatus == SyncFileItem::FileNameClash);
    if (action.verb == "FIX_CONFLICT_LOCALLY" && fixable && entry.syncFileItemStatus == SyncFileItem::Conflict) {
        // A row's own button is about that row's conflict: the others wait for their rows or the status row.
        _tray->createResolveConflictsDialog({ entry });
        return;
    }
    if ((action.verb == "FIX_CONFLICT_LOCALLY" || action.verb == "RENAME_LOCAL_FILE") && fixable) {
        slotTriggerDefaultAction(activityIndex);
        return;
    }
    if (action.verb == "UNLOCK_FILE" && entry.objectType == fileLockActivityObjectType() && !entry.file.isEmpty()) {
        // A lock lifted meanwhile (from the file details, or at its end) leaves nothing to do but go.
        auto *folders = _folders;
        // Unlocking is tried only while the lock can still be lifted. If it fails, the row stays
        // and the user can try again.
        if (!folders->canUnlockFile(entry.file) || _commands->unlockFile(entry.file)) {
            removeActivityFromActivityList(entry);
        }
        return;
    }
    // Either button answers the question about the folder, so the row goes at once and needs no
    // reply from the server.
    if ((action.verb == "WHITELIST_FOLDER" || action.verb == "BLACKLIST_FOLDER") && !entry.file.isEmpty()) {
        if (action.verb == "WHITELIST_FOLDER") {
            _commands->addToSelectiveSyncAllowList(entry.file);
        } else {
            _commands->addToSelectiveSyncBlockList(entry.file);
        }
        removeActivityFromActivityList(entry);
        return;
    }
    // A request goes out with the account's credentials: only to the account's own server. Relative links
    // are taken on that server; a web link elsewhere may still be looked at in the browser.
    if (!_accountState || !_accountState->account()) {
        qCWarning(lcActivity) << "No account to send the notification action with";
        return;
    }
    const auto accountUrl = _accountState->account()->url();
    auto target = QUrl(action.link);
    // The slash at the end of the base matters: against "/cloud" the link "ocs/x" would replace
    // "cloud", while against "/cloud/" it gives "/cloud/ocs/x". A leading slash is cut off, as it
    // would lead to the root of the server instead.
    if (target.isRelative()) {
        auto base = accountUrl;
        if (!base.path().endsWith(QLatin1Char('/'))) {
            base.setPath(base.path() + QLatin1Char('/'));
        }
        target = base.resolved(QUrl(action.link.startsWith(QLatin1Char('/')) ? action.link.mid(1) : action.link));
    }
    if (!target.isValid() || !AbstractCredentials::isSameOrigin(accountUrl, target)) {
        // A browser can take over a GET, but not a POST or a DELETE, so those are only logged.
        if (action.verb == "GET") {
            qCInfo(lcActivity) << "Notification action leads to another server, opened in the browser:" << target;
            Utility::openBrowser(target);
        } else {
            qCWarning(lcActivity) << "Notification action to another server dropped:" << action.verb << target;
        }
        return;
    }
    // Sending is left to the receiver of the signal, and the row stays in the list; the index goes
    // along to tell which row was meant.
    Q_EMIT sendNotificationRequest(entry.accountName, target.toString(), action.verb, activityIndex);
}

void ActivityListModel::slotTriggerDismiss(int activityIndex)
{
    if (activityIndex < 0 || activityIndex >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action on activity at index" << activityIndex
                              << "/ final list size:" << _finalList.size();
        return;
    }
    if (!_accountState || !_accountState->account()) {
        return;
    }
    const auto &entry = _finalList.at(activityIndex);
    // A row made here is no notification of the server's: it goes from the list alone.
    if (entry.objectType == fileLockActivityObjectType()) {
        // A copy is passed because entry refers to the row in the list, and the removal erases
        // that row.
        removeActivityFromActivityList(Activity(entry));
        return;
    }
    // A single notification is addressed by its id below the notifications path, which for id 5
    // ends in "/5". The row is not removed here.
    const auto url = Utility::concatUrlPath(
        _accountState->account()->url(), NotificationsApi::notificationsPath + QLatin1Char('/') + QString::number(entry.id), QUrlQuery());
    Q_EMIT sendNotificationRequest(entry.accountName, url.toString(), "DELETE", activityIndex);
}

// --- presentation --------------------------------------------------------------------------------------------

AccountState *ActivityListModel::lookUpAccountState(const Activity &activity) const
{
    // Rows of the model's own account need no look-up in the registry. Accounts are matched by
    // display name, which is what a row keeps of its account.
    if (_accountState && _accountState->account() && _accountState->account()->displayName() == activity.accountName) {
        return _accountState.data();
    }
    // The registry keeps the state alive.
    return AccountManager::instance()->account(activity.accountName).data();
}

QString ActivityListModel::serverPathOf(const Activity &activity, const QString &fileName) const
{
    // Rows of the sync name their file within the folder: "a.jpg" in a folder at "/Photos/" gives
    // "/Photos/a.jpg". Without a known folder, as for a server activity, the name is returned as
    // it is.
    const auto folder = _folders->record(activity.folder);
    return folder ? folder->remotePathTrailingSlash() + fileName : fileName;
}

QString ActivityListModel::localPathOf(const Activity &activity) const
{
    // A renamed file gets no local path, so the default action falls back to the activity's link.
    const auto fileName = activity.activityTypeText == QLatin1String("file_renamed") ? QString() : activity.file;
    if (fileName.isEmpty() || climbsOut(fileName)) {
        return {};
    }
    auto *folders = _folders;
    const auto serverPath = serverPathOf(activity, fileName);
    const auto account = _accountState ? _accountState->account() : AccountPtr();
    const auto files = folders->findFileInLocalFolders(serverPath, account);
    if (files.isEmpty()) {
        return {};
    }
    // The journal is asked only once a local file was found, and without the leading slash:
    // "/Photos/a.jpg" goes in as "Photos/a.jpg". An encrypted file yields no path and so is not
    // shown in its folder.
    if (folders->isEncryptedInJournal(activity.folder, serverPath.mid(1))) {
        return {};
    }
    // When several sync folders hold the file, the first match is used.
    return files.first();
}

QString ActivityListModel::displayPathOf(const Activity &activity) const
{
    if (activity.file.isEmpty() || climbsOut(activity.file)) {
        return {};
    }
    const auto serverPath = serverPathOf(activity, activity.file);
    const auto account = _accountState ? _accountState->account() : AccountPtr();
    // The search only tells whether the file is on this computer; what is returned is the server
    // path without its leading separator.
    if (_folders->findFileInLocalFolders(serverPath, account).isEmpty()) {
        return {};
    }
    if (serverPath.startsWith(QLatin1Char('/')) || serverPath.startsWith(QLatin1Char('\\'))) {
        return serverPath.mid(1);
    }
    return serverPath;
}

QString ActivityListModel::pointInTimeOf(const Activity &activity) const
{
    // A row whose time is not known says none.
    if (activity.id == -1 || !activity.dateTime.isValid()) {
        return {};
    }
    return Utility::timeAgoInWords(activity.dateTime.toLocalTime(), currentDateTime());
}

QString ActivityListModel::iconOf(const Activity &activity) const
{
    // The first rule that fits decides: chat avatar, sync run, file status, kind of file change,
    // the activity's own icon, and the general icon last.
    if (activity.type == Activity::NotificationType && !activity.confloNotificationData.userAvatar.isEmpty()) {
        return customColorIcon(QStringLiteral("conflo-bordered.svg"));
    }
    if (activity.type == Activity::SyncResultType) {
        return customColorIcon(QStringLiteral("error.svg"));
    }
    if (activity.type == Activity::SyncFileItemType) {
        switch (activity.syncFileItemStatus) {
        case SyncFileItem::FatalError:
        case SyncFileItem::NormalError:
        case SyncFileItem::DetailError:
        case SyncFileItem::BlacklistedError:
            return customColorIcon(QStringLiteral("error.svg"));
        case SyncFileItem::SoftError:
        case SyncFileItem::Conflict:
        case SyncFileItem::FileLocked:
        case SyncFileItem::Restoration:
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer:
        case SyncFileItem::FileNameClash:
            return customColorIcon(QStringLiteral("warning.svg"));
        case SyncFileItem::FileIgnored:
            return customColorIcon(QStringLiteral("info.svg"));
        // Statuses not named above, such as Success, go on to the icon for the kind of change.
        default:
            break;
        }
        // A created file with a preview gets "add-bordered.svg", without one "add.svg"; a change
        // that is neither a creation nor a deletion keeps "change".
        const auto bordered = !activity.previews.isEmpty();
        QString base = QStringLiteral("change");
        if (activity.activityTypeText == QLatin1String("file_created")) {
            base = QStringLiteral("add");
        } else if (activity.activityTypeText == QLatin1String("file_deleted")) {
            base = QStringLiteral("delete");
        }
        return customColorIcon(base + (bordered ? QStringLiteral("-bordered.svg") : QStringLiteral(".svg")));
    }
    if (!activity.icon.isEmpty()) {
        // A server's add, delete or change icon of an activity with previews is read as the recoloured icon of
        // that name (see Activity::fromJson), which the tray's provider would take for a server address and not
        // show: it is handed to its own provider, which serves only the program's icons.
        if (activity.icon.startsWith(customColorIcon(QString()))) {
            return activity.icon;
        }
        return QStringLiteral("image://tray-image-provider/%1").arg(activity.icon);
    }
    return customColorIcon(QStringLiteral("activity.svg"));
}

QVariant ActivityListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _finalList.size()) {
        return {};
    }
    const auto activity = _finalList.at(index.row());
    const auto state = lookUpAccountState(activity);
    // With an account set, a row whose account is not found gives no data at all. A model without
    // an account still answers, so state can be null in the cases below.
    if (!state && _accountState) {
        return {};
    }

    switch (role) {
    case IconRole:
        return iconOf(activity);
    case AccountRole:
        return activity.accountName;
    case ObjectTypeRole:
        return activity.objectType;
    case ObjectIdRole:
        return activity.objectId;
    case ObjectNameRole:
        return activity.objectName;
    case ActionsLinksRole:
        return linksOf(activity);
    case ActionsLinksContextMenuRole:
        return contextMenuLinksOf(activity);
    case ActionsLinksForActionButtonsRole:
        return actionButtonLinksOf(activity);
    // The texts of a row name files: what would not show in a name (a tab, a control character) is written as
    // the logs write it. A notification's message keeps the lines the server gave it.
    case ActionTextRole:
        return Utility::visibleControlCharacters(activity.displaySubject());
    case ActionTextColorRole:
        return activity.id == -1 ? QStringLiteral("#808080") : QStringLiteral("#222");
    case ActionRole:
        // There is no default label, so that a compiler can warn when a new type is added without
        // a name here.
        switch (activity.type) {
        case Activity::OpenSettingsNotificationType:
        case Activity::NotificationType:
            return QStringLiteral("Notification");
        case Activity::SyncResultType:
            return QStringLiteral("Sync");
        case Activity::SyncFileItemType:
            return QStringLiteral("File");
        case Activity::DummyFetchingActivityType:
        case Activity::ActivityType:
        case Activity::DummyMoreActivitiesAvailableType:
            return QStringLiteral("Activity");
        }
        return {};
    case MessageRole:
        return Utility::visibleControlCharacters(activity.message, activity.isNotification());
    case DisplayPathRole:
        return Utility::visibleControlCharacters(displayPathOf(activity));
    case PathRole:
    case OpenablePathRole:
        return localPathOf(activity);
    case DisplayLocationRole: {
        // "Photos/a.jpg" is shown as "Photos"; "a.jpg" alone has the path ".", which is no
        // location worth showing.
        const auto directory = QFileInfo(displayPathOf(activity)).path();
        if (directory == QLatin1String(".") || directory == QLatin1String("/")) {
            return QString();
        }
        return Utility::visibleControlCharacters(directory);
    }
    case LinkRole:
        return activity.link.isEmpty() ? QString() : activity.link.toString();
    case PointInTimeRole:
        return pointInTimeOf(activity);
    case AccountConnectedRole:
        return state && state->isConnected();
    case DisplayActions:
        return _displayActions;
    case ShowFileDetailsRole:
        // localPathOf comes last because it searches the sync folders; the cheaper tests before it
        // can spare that.
        return _displayActions && activity.kind().fileActivity
            && activity.activityTypeText != QLatin1String("file_deleted")
            && activity.syncFileItemStatus != SyncFileItem::FileIgnored && !localPathOf(activity).isEmpty();
    case ShareableRole:
        return {};
    case DismissableRole:
        return activity.canDismiss();
    case IsCurrentUserFileActivityRole:
        return activity.isCurrentUserFileActivity;
    case ThumbnailRole:
        return thumbnailOf(activity);
    case ConfloNotificationConversationTokenRole:
        return activity.confloNotificationData.conversationToken;
    case ConfloNotificationMessageIdRole:
        return activity.confloNotificationData.messageId;
    case ConfloNotificationMessageSentRole:
        return activity.confloNotificationData.messageSent;
    case ConfloNotificationUserAvatarRole:
        return activity.confloNotificationData.userAvatar;
    case ActivityIndexRole:
        return index.row();
    case ActivityRole:
        return QVariant::fromValue(activity);
    case ActivityIntegrationRole:
        return state && state->account() && state->account()->serverHasIntegration();
    case ConversationRole:
        return activity.kind().conversation;
    default:
        return {};
    }
}

QVariantList ActivityListModel::linksOf(const Activity &activity)
{
    QVariantList links;
    for (const auto &link : activity.links) {
        links.append(QVariant::fromValue(link));
    }
    return links;
}

QVariantList ActivityListModel::contextMenuLinksOf(const Activity &activity)
{
    QVariantList entries;
    // The links from the button limit on. With 3 buttons and 5 links, links 3 and 4 go to the
    // menu, each with its index in activity.links, by which slotTriggerAction looks it up.
    if (activity.links.size() > static_cast<int>(maxActionButtons())) {
        for (int i = static_cast<int>(maxActionButtons()); i < activity.links.size(); ++i) {
            entries.append(QVariantMap{
                { QStringLiteral("actionIndex"), i },
                { QStringLiteral("label"), activity.links.at(i).label },
            });
        }
    }
    return entries;
}

QVariantList ActivityListModel::actionButtonLinksOf(const Activity &activity)
{
    QVariantList entries;
    const auto buttons = activity.actionButtonLinks(static_cast<qint32>(maxActionButtons()));
    // i is the index in activity.links and not the position among the buttons, since
    // slotTriggerAction looks links up by it.
    for (const auto &[i, link] : buttons) {
        const auto reply = link.verb == "REPLY";
        const auto replyIcon = QStringLiteral("image://svgimage-custom-color/reply.svg/");
        entries.append(QVariantMap{
            { QStringLiteral("actionIndex"), i },
            { QStringLiteral("imageSource"), reply ? replyIcon : link.imageSource },
            { QStringLiteral("imageSourceHovered"), reply ? replyIcon : link.imageSourceHovered },
            { QStringLiteral("label"), link.label },
            { QStringLiteral("link"), link.link },
            { QStringLiteral("primary"), link.primary },
            { QStringLiteral("verb"), QString::fromUtf8(link.verb) },
        });
    }
    return entries;
}

QVariant ActivityListModel::thumbnailOf(const Activity &activity)
{
    // A user's avatar goes before any preview. It is handed over as it came, while the source of a
    // preview gets the prefix of the tray's image provider.
    if (activity.isNotification() && !activity.confloNotificationData.userAvatar.isEmpty()) {
        return QVariantMap{
            { QStringLiteral("source"), activity.confloNotificationData.userAvatar },
            { QStringLiteral("isMimeTypeIcon"), false },
            { QStringLiteral("isUserAvatar"), true },
        };
    }
    if (activity.previews.isEmpty()) {
        return {};
    }
    const auto &preview = activity.previews.first();
    return QVariantMap{
        { QStringLiteral("source"), QStringLiteral("image://tray-image-provider/") + preview.source },
        { QStringLiteral("link"), preview.link },
        { QStringLiteral("mimeType"), preview.mimeType },
        { QStringLiteral("fileId"), preview.fileId },
        { QStringLiteral("view"), preview.view },
        { QStringLiteral("isMimeTypeIcon"), preview.isMimeTypeIcon },
        { QStringLiteral("filename"), preview.filename },
        { QStringLiteral("isUserAvatar"), false },
    };
}

QHash<int, QByteArray> ActivityListModel::roleNames() const
{
    // QML delegates read the roles by these names, and some differ from the role's own:
    // ActionTextRole is "subject", ActionRole "type" and PointInTimeRole "dateTime". AccountRole
    // and AccountConnectedRole get no name here, so they are read by their number.
    auto roles = QAbstractListModel::roleNames();
    roles[IconRole] = "icon";
    roles[ObjectTypeRole] = "objectType";
    roles[ObjectIdRole] = "objectId";
    roles[ObjectNameRole] = "objectName";
    roles[ActionsLinksRole] = "links";
    roles[ActionsLinksContextMenuRole] = "linksContextMenu";
    roles[ActionsLinksForActionButtonsRole] = "linksForActionButtons";
    roles[ActionTextRole] = "subject";
    roles[ActionTextColorRole] = "activityTextTitleColor";
    roles[ActionRole] = "type";
    roles[MessageRole] = "message";
    roles[DisplayPathRole] = "displayPath";
    roles[PathRole] = "path";
    roles[OpenablePathRole] = "openablePath";
    roles[DisplayLocationRole] = "displayLocation";
    roles[LinkRole] = "link";
    roles[PointInTimeRole] = "dateTime";
    roles[DisplayActions] = "displayActions";
    roles[ShowFileDetailsRole] = "showFileDetails";
    roles[ShareableRole] = "isShareable";
    roles[DismissableRole] = "isDismissable";
    roles[IsCurrentUserFileActivityRole] = "isCurrentUserFileActivity";
    roles[ThumbnailRole] = "thumbnail";
    roles[ConfloNotificationConversationTokenRole] = "conversationToken";
    roles[ConfloNotificationMessageIdRole] = "messageId";
    roles[ConfloNotificationMessageSentRole] = "messageSent";
    roles[ConfloNotificationUserAvatarRole] = "userAvatar";
    roles[ActivityIndexRole] = "activityIndex";
    roles[ActivityRole] = "activity";
    roles[ActivityIntegrationRole] = "serverHasIntegration";
    roles[ConversationRole] = "isConversation";
    return roles;
}

// --- tray previews -------------------------------------------------------------------------------------------

QList<int> ActivityListModel::sortedRows(const std::function<bool(const Activity &)> &accept) const
{
    // Collects row numbers instead of copies, since the previews hand the row on as activityIndex.
    QList<int> rows;
    for (int row = 0; row < _finalList.size(); ++row) {
        if (accept(_finalList.at(row))) {
            rows.append(row);
        }
    }
    sortNewestFirst(rows);
    return rows;
}

void ActivityListModel::sortNewestFirst(QList<int> &rows) const
{
    // Rows of the same time keep the list's order.
    std::sort(rows.begin(), rows.end(), [this](int a, int b) {
        const auto &timeA = _finalList.at(a).dateTime;
        const auto &timeB = _finalList.at(b).dateTime;
        // std::sort does not keep equal elements in order, so the row number decides a tie: rows 4
        // and 9 of the same time come out as 4, 9.
        return timeA != timeB ? timeA > timeB : a < b;
    });
}

QVariantList ActivityListModel::buildRecentActivityPreview(int count) const
{
    // Needed here, because recentActivityPreviewOf compares with the count only after it has added
    // an entry and would return one for a count of 0.
    if (count <= 0) {
        return {};
    }
    return recentActivityPreviewOf(
        sortedRows([](const Activity &activity) { return activity.showsAsRecentActivity(); }), count);
}

QVariantList ActivityListModel::recentActivityPreviewOf(const QList<int> &rows, int count) const
{
    QVariantList result;
    for (const int row : rows) {
        const auto &activity = _finalList.at(row);
        const auto [title, subtitle] = activity.previewTitleAndSubtitle();
        // A row without a title is passed over and does not use up the count.
        if (title.isEmpty()) {
            continue;
        }
        result.append(QVariantMap {
            { QStringLiteral("title"), Utility::visibleControlCharacters(title) },
            { QStringLiteral("subtitle"), Utility::visibleControlCharacters(subtitle) },
            { QStringLiteral("icon"), iconOf(activity) },
            { QStringLiteral("systemIconName"), activity.systemIconName() },
            { QStringLiteral("dateTime"), pointInTimeOf(activity) },
            { QStringLiteral("activityIndex"), row },
        });
        if (result.size() >= count) {
            break;
        }
    }
    return result;
}

QVariantList ActivityListModel::buildNotificationPreview() const
{
    QVariantList result;
    const auto rows = sortedRows([](const Activity &activity) { return activity.isNotification(); });
    for (const int row : rows) {
        const auto &activity = _finalList.at(row);
        auto title = activity.displayText();
        QString subtitle;
        const auto &kind = activity.kind();
        const auto iconName = kind.notificationIcon.isEmpty() ? activity.systemIconName() : kind.notificationIcon;
        // A single message is shown by its sender and its text, but only if both are known;
        // otherwise the display text stays as the title. A "user" parameter of another type reads
        // as an empty name.
        if (kind.singleMessage && activity.subjectRichParameters.contains(QStringLiteral("user"))) {
            const auto user =
                activity.subjectRichParameters.value(QStringLiteral("user")).value<Activity::RichSubjectParameter>();
            if (!user.name.isEmpty() && !activity.message.isEmpty()) {
                title = user.name;
                subtitle = activity.message;
            }
        }
        if (title.isEmpty()) {
            continue;
        }
        result.append(QVariantMap{
            { QStringLiteral("title"), title },
            { QStringLiteral("subtitle"), subtitle },
            { QStringLiteral("icon"), iconOf(activity) },
            { QStringLiteral("systemIconName"), iconName },
            { QStringLiteral("dateTime"), pointInTimeOf(activity) },
            { QStringLiteral("activityIndex"), row },
            { QStringLiteral("opensSettings"), activity.type == Activity::OpenSettingsNotificationType },
            { QStringLiteral("canDismiss"), activity.canDismiss() },
            { QStringLiteral("actions"), activity.previewActions() },
        });
    }
    return result;
}

QVariantList ActivityListModel::recentActivityPreviewData(int count) const
{
    // Only the tray's own size of 5 is cached; another count is built on each call. A cache marked
    // stale is refreshed first, so a reader gets the current rows even while announcements are
    // held back.
    if (count == recentPreviewSize) {
        refreshStaleRecentPreview();
        return _recentActivityPreviewCache;
    }
    return buildRecentActivityPreview(count);
}

void ActivityListModel::publishRecentPreview(const QVariantList &recent)
{
    _recentPreviewStale = false;
    // Also announced when the content is the same but a reader has refreshed the cache since the
    // last signal, because the listeners have not heard of that change yet.
    if (recent != _recentActivityPreviewCache || _recentPreviewUnannounced) {
        _recentActivityPreviewCache = recent;
        _recentPreviewUnannounced = false;
        Q_EMIT recentActivityPreviewDataChanged();
    }
}

void ActivityListModel::refreshStaleRecentPreview() const
{
    if (!_recentPreviewStale) {
        return;
    }
    // Sends no signal itself, as one from inside a read could make the listener read again. The
    // flag set below leaves the announcement to the timer or to publishRecentPreview.
    _recentPreviewStale = false;
    const auto recent = buildRecentActivityPreview(recentPreviewSize);
    if (recent != _recentActivityPreviewCache) {
        _recentActivityPreviewCache = recent;
        _recentPreviewUnannounced = true;
    }
}

void ActivityListModel::announceGatheredRecentPreview()
{
    refreshStaleRecentPreview();
    // Nothing changed during the interval: the timer stays off, and the next change is announced
    // at once again.
    if (!_recentPreviewUnannounced) {
        return;
    }
    _recentPreviewUnannounced = false;
    Q_EMIT recentActivityPreviewDataChanged();
    // Changes go on coming: the next ones are gathered again.
    _recentPreviewTimer.start(recentPreviewInterval());
}

void ActivityListModel::updateRecentPreviewAfterAppend(int firstNewRow)
{
    // While the timer runs, a new row only marks the cache: a hundred files within one interval of
    // 200 ms lead to one rebuild when nobody reads in between.
    if (_recentPreviewTimer.isActive()) {
        _recentPreviewStale = true;
        return;
    }
    // Appending moves no row: the newest of the old rows are those shown already, so the new rows need only be
    // ranked among them. A sync of many files costs a few rows per file, not the whole list.
    QList<int> rows;
    // The cached entries still name the right rows, because removals rebuild the preview through
    // updatePreviews. With rows 12, 9 and 4 shown and row 15 added, four rows are ranked, and at
    // most five are kept.
    for (const auto &entry : std::as_const(_recentActivityPreviewCache)) {
        rows.append(entry.toMap().value(QStringLiteral("activityIndex")).toInt());
    }
    for (int row = firstNewRow; row < _finalList.size(); ++row) {
        if (_finalList.at(row).showsAsRecentActivity()) {
            rows.append(row);
        }
    }
    sortNewestFirst(rows);
    publishRecentPreview(recentActivityPreviewOf(rows, recentPreviewSize));
    _recentPreviewTimer.start(recentPreviewInterval());
}

void ActivityListModel::updatePreviews()
{
    // Built from all rows: removals shift the row numbers in the entries and passing time changes
    // their texts, so the cached entries cannot simply be extended. The notification signal goes
    // out only if its entries differ.
    publishRecentPreview(buildRecentActivityPreview(recentPreviewSize));
    const auto notifications = buildNotificationPreview();
    if (notifications != _notificationPreviewCache) {
        _notificationPreviewCache = notifications;
        Q_EMIT notificationPreviewDataChanged();
    }
}

} // namespace Quarn
