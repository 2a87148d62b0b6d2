/*
 * Turns sync results, failed runs, errors raised for the tray, a certificate notice and quota
 * changes into rows of the shared activity model, some with a desktop notification. A run reaches
 * it in steps: at Reconcile the folder's old error rows are dropped where the run reports afresh,
 * completed items then add theirs, and at Done conflict copies known from the journal are added
 * before the folder's conflicts are announced. Rows of a run carry an id hashed from their text,
 * and the earlier row is removed before the new one goes in. Rows raised for the tray carry an
 * expiry time instead, and a timer that runs while there are error rows clears them.
 */
#include "useractivityrows.h"

#include "accountmanager.h"
#include "activitylistmodel.h"
#include "clientsideencryption.h"
#include "common/conflictnames.h"
#include "common/utility.h"
#include "configfile.h"
#include "errortimes.h"
#include "filesystem.h"
#include "filetypeicon.h"
#include "guiloggingcategories.h"
#include "syncfolders.h"
#include "syncjournaldb.h"
#include "usernotifications.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cmath>

namespace Quarn {

// The texts of this file are translated in the context "Quarn::User": they are the tray's user object's.

namespace {
// Ten minutes. The check below runs once a minute, so a row goes at the first check after its time
// is up, up to about a minute late.
constexpr qint64 trayErrorLifetimeMs = 600000;
constexpr int expiredActivitiesCheckMs = 60000;
// Shared by the two places that offer to resolve a conflict, so that both links carry the same
// verb.
const auto fixConflictVerb = QStringLiteral("FIX_CONFLICT_LOCALLY");

// The current time with the milliseconds cut off: 12:30:45.678 becomes 12:30:45.000.
QDateTime nowInWholeSeconds()
{
    auto now = QDateTime::currentDateTime();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return now;
}

// A rename's row names both names; a move into another folder names both paths, as a file name alone would
// read the same on both sides.
QString renameText(const QString &from, const QString &to, bool madeHere)
{
    // The paths are only taken apart as text, the disk is not asked, so it does not matter that
    // the old name is gone by now.
    const QFileInfo before(from);
    const QFileInfo after(to);
    if (from == to) {
        // Nothing says where it went.
        return madeHere ? QObject::tr("You renamed %1").arg(before.fileName())
                        : QObject::tr("Synced %1").arg(before.fileName());
    }
    // "a/x.txt" to "a/y.txt" has "a" on both sides and is told by file names. "a/x.txt" to
    // "b/y.txt" counts as a move, although the name changed too, and is told by full paths.
    if (before.path() == after.path()) {
        // Both names go into one arg() call. With two chained calls, a file name that itself holds
        // "%2" would be taken for the second placeholder.
        return madeHere ? QObject::tr("You renamed %1 to %2").arg(before.fileName(), after.fileName())
                        : QObject::tr("%1 was renamed to %2").arg(before.fileName(), after.fileName());
    }
    return madeHere ? QObject::tr("You moved %1 to %2").arg(from, to) : QObject::tr("%1 was moved to %2").arg(from, to);
}

ActivityLink actionLink(const QString &label, const QString &link, const QByteArray &verb)
{
    ActivityLink result;
    result.label = label;
    result.link = link;
    result.verb = verb;
    result.primary = true;
    return result;
}
} // namespace

UserActivityRows::UserActivityRows(AccountStatePtr accountState, SyncFolders *folders, ActivityListModel *activityModel,
    UserNotifications *notifications, qint64 (*now)(), QObject *parent)
    : QObject(parent)
    , _account(std::move(accountState))
    , _folders(folders)
    , _activityModel(activityModel)
    , _notifications(notifications)
    , _now(now)
{
    // The timer is only connected here. addErrorToGui starts it with the first row that can
    // expire, and checkExpiredActivities stops it once no error rows are left.
    connect(&_expiredActivitiesCheckTimer, &QTimer::timeout, this, &UserActivityRows::checkExpiredActivities);
}

// Makes the row of one finished item. An item with an error status gets an error row and leaves in
// the middle of the method; the rest get a sentence about what happened and, where a local file is
// found, a file type picture. showConflictCopiesOfTheJournal also calls it, with items it builds
// itself.
void UserActivityRows::processCompletedSyncItem(const QString &folderAlias, const SyncFileItemPtr &item)
{
    const auto acc = _account ? _account->account() : AccountPtr();
    if (!acc || !item) {
        return;
    }
    // Only changed content coming down is left out. New, renamed and removed entries from the
    // server go on and get a row, and so does an upload with this same instruction.
    if (item->_direction == SyncFileItem::Down && item->_instruction == ROdidEnums::RODID_INSTRUCTION_SYNC) {
        qCDebug(lcActivity) << "Skipping activities about changes coming from server.";
        return;
    }
    Activity activity;
    activity.type = Activity::SyncFileItemType;
    activity.objectType = QStringLiteral("files");
    activity.syncFileItemStatus = item->_status;
    activity.dateTime = QDateTime::currentDateTime();
    // An error row keeps this path as its message, and its id is hashed from it. A success
    // replaces it with a sentence further down.
    activity.message = item->_initialPath;
    activity.link = acc->url();
    activity.accountName = acc->displayName();
    activity.file = item->_path;
    activity.folder = folderAlias;
    switch (item->_instruction) {
    case ROdidEnums::RODID_INSTRUCTION_REMOVE:
        activity.activityTypeText = QStringLiteral("file_deleted");
        break;
    case ROdidEnums::RODID_INSTRUCTION_NEW:
        activity.activityTypeText = QStringLiteral("file_created");
        break;
    case ROdidEnums::RODID_INSTRUCTION_RENAME:
        activity.activityTypeText = QStringLiteral("file_renamed");
        break;
    // Whatever is not a removal, creation or rename counts as a change, including the ignore
    // instruction that a conflict copy from the journal carries.
    default:
        activity.activityTypeText = QStringLiteral("file_changed");
        break;
    }
    const auto fileName = QFileInfo(item->_initialPath).fileName();

    // An item without a status is treated like a successful one.
    if (item->_status != SyncFileItem::NoStatus && item->_status != SyncFileItem::Success) {
        qCInfo(lcActivity) << "Item " << item->_path << " retrieved resulted in error " << item->_errorString;
        activity.subject = item->_errorString;
        activity.dateTime = errorTimeOf(*item);
        // Built from the error text and the path the item had at first, so the same error of the
        // same file gets the same id in the next run, while another error of that file gets
        // another. Both fields have to be set before this line.
        activity.id = UserNotifications::idFromText(activity.subject + activity.message);
        // What each run says again of the same file is one row, the latest.
        _activityModel->removeActivityFromActivityList(activity);
        switch (item->_status) {
        case SyncFileItem::Conflict:
        case SyncFileItem::FileNameClash:
            // The run that first met the copy knew when it was set aside; without that, the copy's file tells.
            if (item->_errorSince <= 0) {
                // An invalid time means that the copy's file could not tell either; the row then
                // keeps what errorTimeOf gave.
                if (const auto made = copyMadeAt(folderAlias, item->_path); made.isValid()) {
                    activity.dateTime = made;
                }
            }
            activity.links << actionLink(QCoreApplication::translate("Quarn::User", "Resolve conflict"),
                activity.link.toString(), fixConflictVerb.toUtf8());
            _activityModel->addErrorToActivityList(activity, ActivityListModel::SyncError);
            break;
        case SyncFileItem::FileIgnored:
            // A file ignored without a reason gets no row, as there would be nothing to tell.
            if (item->_errorString.isEmpty()) {
                return;
            }
            _activityModel->addErrorToActivityList(activity, ActivityListModel::SyncError);
            break;
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer:
            activity.links << actionLink(QCoreApplication::translate("Quarn::User", "Rename file"),
                activity.link.toString(), "RENAME_LOCAL_FILE");
            // Of the cases in this switch only an unusable name also raises a desktop
            // notification. It is given the id of the row, so that the two belong together.
            _notifications->showDesktopNotification(item->_path, item->_errorString, activity.id);
            _activityModel->addErrorToActivityList(activity, ActivityListModel::SyncError);
            break;
        default:
            _activityModel->addErrorToActivityList(activity, ActivityListModel::SyncError);
            break;
        }
        return;
    }

    qCDebug(lcActivity) << "Item " << item->_path << " retrieved successfully.";
    // Renames are handled ahead of the direction, as renameText words both directions itself.
    const bool renamed = activity.activityTypeText == QLatin1String("file_renamed");
    if (renamed) {
        // The row stands for the entry where it went: the file details and the picture are of its new name.
        activity.file = item->destination();
        activity.message = renameText(item->_initialPath, item->destination(), item->_direction == SyncFileItem::Up);
    } else if (item->_direction == SyncFileItem::Up) {
        if (activity.activityTypeText == QLatin1String("file_deleted")) {
            activity.message = QObject::tr("You deleted %1").arg(fileName);
        } else if (activity.activityTypeText == QLatin1String("file_created")) {
            activity.message = QObject::tr("You created %1").arg(fileName);
        } else {
            activity.message = QObject::tr("You changed %1").arg(fileName);
        }
    } else if (item->_excludedBySelectiveSync && item->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE) {
        // Unticked in "Choose what to sync": the copy here went, the server keeps the file.
        activity.message = QObject::tr("Removed %1 from this computer: its folder is no longer synced").arg(fileName);
    } else {
        activity.message = QObject::tr("Synced %1").arg(fileName);
    }

    // A deleted file gets no picture, as there is no local copy left to take its type from.
    if (activity.activityTypeText != QLatin1String("file_deleted") && !item->isEmpty()) {
        QString remotePath;
        if (const auto folder = _folders->record(folderAlias)) {
            // The slash matters because the file's path is appended directly: "/Docs" and "a.txt"
            // have to give "/Docs/a.txt", not "/Docsa.txt". Without a folder record the item's
            // path is looked up as it is.
            remotePath = Utility::trailingSlashPath(folder->remotePath);
        }
        const auto localFiles = _folders->findFileInLocalFolders(remotePath + activity.file, acc);
        if (!localFiles.isEmpty()) {
            // The type of the item's journal record (SyncFileItem::toSyncJournalFileRecordWithInode), without
            // reading the file for the record's inode: a transfer's type turns into the state it leaves.
            const auto recordType = item->_type == ROdidEnums::ItemTypeVirtualFileDownload ? ROdidEnums::ItemTypeFile
                : item->_type == ROdidEnums::ItemTypeVirtualFileDehydration            ? ROdidEnums::ItemTypeVirtualFile
                                                                                       : item->_type;
            // A file that is only a placeholder here, or is being turned into one, gets no
            // picture. One being downloaded counts as a real file, and a virtual directory passes
            // too and gets the folder icon.
            if (recordType != ROdidEnums::ItemTypeVirtualFile
                && recordType != ROdidEnums::ItemTypeVirtualFileDownload) {
                // The type comes from the first local copy found, which the MIME database may open
                // when the name alone does not settle it.
                const auto mimeType = _mimeDb.mimeTypeForFile(localFiles.first());
                PreviewData preview;
                const auto isDirectory = item->_type == ROdidEnums::ItemTypeDirectory
                    || item->_type == ROdidEnums::ItemTypeVirtualDirectory;
                // The picture is the server's icon for the type, not an image of the file's
                // content, hence the isMimeTypeIcon mark below.
                preview.source = acc->url().toString()
                    + (isDirectory ? QStringLiteral("/index.php/apps/theming/img/core/filetypes/folder.svg")
                                   : serverFileTypeIconPath(mimeType));
                preview.mimeType = mimeType.name();
                preview.isMimeTypeIcon = true;
                preview.filename = QFileInfo(activity.file).fileName();
                activity.previews << preview;
            }
        }
    }
    _activityModel->addSyncFileItemToActivityList(activity);
}

// Gives the known beginning of an error, an invalid time when a lasting error has no usable
// beginning, and the current time for the rest.
QDateTime UserActivityRows::errorTimeOf(const SyncFileItem &item)
{
    // An error met again by every run, the first after a start too, dates from when it began; one whose
    // beginning is not known shows no time rather than the run's.
    if (item._errorSince > 0) {
        // One in the future came from a clock that was wrong then.
        const auto since = QDateTime::fromSecsSinceEpoch(item._errorSince);
        return since <= QDateTime::currentDateTime() ? since : QDateTime();
    }
    // An error that lasts was probably there before this run, so the present moment would be a
    // wrong date for it.
    return ErrorTimes::lasts(item) ? QDateTime() : QDateTime::currentDateTime();
}

// Dates a conflict copy by its file's modification time. The result is invalid for a name that is
// not a conflict copy's, for an unknown folder, for a missing file and for a time in the future;
// callers have to check it.
QDateTime UserActivityRows::copyMadeAt(const QString &folderAlias, const QString &path) const
{
    // Every run, the first after a start too, lists a conflict copy it left before: its row dates from the copy.
    if (!Utility::isConflictFile(path)) {
        return {};
    }
    const auto folder = _folders->record(folderAlias);
    if (!folder) {
        return {};
    }
    // The two are joined without a separator, so the folder's path has to end with a slash. A file
    // that does not exist gives an invalid time, which the next test catches.
    const QDateTime modified = QFileInfo(folder->path + path).lastModified();
    if (!modified.isValid() || modified > QDateTime::currentDateTime()) {
        return {};
    }
    return modified;
}

// Acts at two points of a run: Reconcile clears the rows that the run will report again if they
// still hold, Done completes the conflict rows and announces them. Other statuses pass without
// effect.
void UserActivityRows::progressInfo(const QString &folder, const ProgressInfo &progress)
{
    if (progress.status() == ProgressInfo::Reconcile) {
        const auto folders = _folders->folders();
        const auto it = std::find_if(folders.begin(), folders.end(), [&](const auto &f) { return f.alias == folder; });
        if (it == folders.end()) {
            return;
        }
        auto *syncFolders = _folders;
        // The run reports again what it still finds failing, also what found the error rows full before.
        _activityModel->forgetErrorsLeftOut(folder);
        // A copy of the list, with the rows to drop gathered in a list of their own, so that the
        // model is changed once after the loop and not while it is being walked.
        const auto errors = _activityModel->errorActivities();
        ActivityList gone;
        for (const auto &activity : errors) {
            // Rows with an expiry time come from addErrorToGui and are left to the timer. Those
            // that processCompletedSyncItem and addError make set none and are judged here.
            if (activity.expiresAtMsecs != -1 || activity.folder != folder) {
                continue;
            }
            // Such a run read only part of the directories from the disk. An error in a directory
            // it skipped is not reported again, so its row has to stay or the error would vanish
            // while it still holds.
            if (syncFolders->lastLocalDiscoveryStyle(folder)
                == LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem) {
                const auto path = it->path + activity.file;
                if (FileSystem::fileExists(path)) {
                    // The directory of "a/b.txt" is "a". For "b.txt" at the top QDir says ".",
                    // while the folder's root is asked for with an empty path, hence the change
                    // below.
                    auto directory = QFileInfo(activity.file).dir().path();
                    if (directory == QLatin1String(".")) {
                        directory.clear();
                    }
                    if (syncFolders->shouldDiscoverLocally(folder, directory)) {
                        gone.append(activity);
                    }
                } else {
                    // The file is gone from the disk, and its error with it, whichever directories
                    // were read.
                    gone.append(activity);
                }
            } else {
                // The run looked at the whole folder, so each error that still holds comes back by
                // itself.
                gone.append(activity);
            }
        }
        _activityModel->removeActivitiesFromActivityList(gone);
    }
    if (progress.status() == ProgressInfo::Done) {
        // Has to come before the error rows are read below, so that the copies it adds are among
        // the conflicts announced.
        showConflictCopiesOfTheJournal(folder);
        QStringList conflicts;
        const auto errors = _activityModel->errorActivities();
        for (const auto &activity : errors) {
            if (activity.folder == folder && activity.syncFileItemStatus == SyncFileItem::Conflict) {
                conflicts << activity.file;
            }
        }
        // Sent with an empty list too, which is how listeners learn that the folder's last
        // conflict is gone.
        Q_EMIT ProgressDispatcher::instance()->folderConflicts(folder, conflicts);
    }
}

void UserActivityRows::showConflictCopiesOfTheJournal(const QString &folderAlias)
{
    // Leaves without a row when the folder is unknown, has no journal or belongs to another
    // account.
    const auto folder = _folders->record(folderAlias);
    if (!folder || !folder->journal || folder->accountState != _account.data()) {
        return;
    }
    // The journal knows every conflict copy still on the disk, also those this run did not meet: the one it made
    // itself, and those in directories it did not read again. Each keeps its row until it is resolved.
    QSet<QString> shown;
    const auto errors = _activityModel->errorActivities();
    for (const auto &activity : errors) {
        if (activity.folder == folderAlias && activity.syncFileItemStatus == SyncFileItem::Conflict) {
            shown.insert(activity.file);
        }
    }
    const auto recorded = folder->journal->conflictRecordPaths();
    for (const auto &bytes : recorded) {
        const auto path = QString::fromUtf8(bytes);
        // Passed over are copies that already have a row, records whose name is not a conflict
        // copy's, and copies that have since been deleted or renamed.
        if (shown.contains(path) || !Utility::isConflictFile(path) || !FileSystem::fileExists(folder->path + path)) {
            continue;
        }
        const auto item = SyncFileItemPtr::create();
        // Both paths are set because processCompletedSyncItem uses one for the row's file and the
        // other for its message and id.
        item->_path = path;
        item->_initialPath = path;
        item->_type = ROdidEnums::ItemTypeFile;
        // With this instruction the item is not taken for a change from the server, and the
        // Conflict status below leads it into the error branch that adds the "Resolve conflict"
        // link.
        item->_instruction = ROdidEnums::RODID_INSTRUCTION_IGNORE;
        item->_status = SyncFileItem::Conflict;
        // In the words of a run that meets the copy, so that its row and this one are the same row.
        item->_errorString = QCoreApplication::translate(
            "Quarn::ProcessDirectoryJob", "Conflict: Server version downloaded, local copy renamed and not uploaded.");
        processCompletedSyncItem(folderAlias, item);
    }
}

// Adds the row of a failure that concerns the folder's run rather than one item. Its id is hashed
// from folder and message with a line break between them, so the same message in two folders makes
// two rows, and the end of an alias cannot run into the start of a message.
void UserActivityRows::addError(
    const QString &folderAlias, const QString &shortPath, const QString &message, ErrorCategory category)
{
    const auto acc = _account->account();
    qCWarning(lcActivity) << "Item " << shortPath << " retrieved resulted in " << message;
    Activity activity;
    activity.type = Activity::SyncResultType;
    activity.syncResultStatus = SyncResult::Error;
    activity.dateTime = nowInWholeSeconds();
    activity.subject = message;
    activity.message = shortPath;
    activity.link = QUrl(shortPath);
    activity.accountName = acc->displayName();
    activity.folder = folderAlias;
    // The same failure of the folder's runs is one row, the latest.
    activity.id = UserNotifications::idFromText(folderAlias + QLatin1Char('\n') + message);
    auto type = ActivityListModel::SyncError;
    if (category == ErrorCategory::NetworkError && !_account->isConnected()) {
        // The account is offline and the tray says why; the run's own failure waits until that has lasted.
        type = ActivityListModel::NetworkError;
    } else if (category == ErrorCategory::InsufficientRemoteStorage) {
        // The link of this row carries the folder's local path and no verb. The path stays empty
        // when no folder has the alias.
        QString localPath;
        const auto folders = _folders->folders();
        for (const auto &folder : folders) {
            if (folder.alias == folderAlias) {
                localPath = folder.path;
            }
        }
        activity.links << actionLink(
            QCoreApplication::translate("Quarn::User", "Retry all uploads"), localPath, QByteArray());
    }
    // While the account is connected the tray's status points below for the run's errors: a run that failed
    // as a whole, also for want of the server, is one of them, shown once with its latest time.
    if (type == ActivityListModel::SyncError) {
        _activityModel->removeActivityFromActivityList(activity);
    }
    _activityModel->addErrorToActivityList(activity, type);
}

// Adds an error row that expires, and tells the user at once with a desktop notification. Unlike
// in addError, the category alone decides between a network and a sync error here, whether or not
// the account is connected.
void UserActivityRows::addErrorToGui(const QString &folderAlias, const QString &shortPath, SyncFileItem::Status status,
    const QString &errorMessage, const QString &subject, ErrorCategory category)
{
    const auto acc = _account->account();
    qCWarning(lcActivity) << "Item " << shortPath << " retrieved resulted in " << errorMessage;
    Activity activity;
    activity.type = Activity::SyncFileItemType;
    activity.syncFileItemStatus = status;
    activity.dateTime = nowInWholeSeconds();
    // In milliseconds of the injected clock, the same one that checkExpiredActivities reads: a row
    // made at 1000000 is due at 1600000.
    activity.expiresAtMsecs = _now() + trayErrorLifetimeMs;
    activity.subject = subject.isEmpty() ? shortPath : subject;
    activity.message = errorMessage;
    activity.link = QUrl(shortPath);
    activity.accountName = acc->displayName();
    activity.folder = folderAlias;
    if (status == SyncFileItem::Conflict || status == SyncFileItem::FileNameClash) {
        activity.links << actionLink(QCoreApplication::translate("Quarn::User", "Resolve conflict"),
            activity.link.toString(), fixConflictVerb.toUtf8());
    }
    activity.id = UserNotifications::idFromText(activity.subject + activity.message);
    _activityModel->addErrorToActivityList(activity,
        category == ErrorCategory::NetworkError ? ActivityListModel::NetworkError : ActivityListModel::SyncError);
    // A row with a "Resolve conflict" link takes the other way even when it has a title, so that
    // the notification is made from the whole activity.
    if (!subject.isEmpty() && activity.links.isEmpty()) {
        // An error with a title of its own: the notification says what happened, not only that something did.
        const auto body = AccountManager::instance()->accounts().size() == 1
            ? activity.message
            : activity.accountName + QStringLiteral(": ") + activity.message;
        _notifications->showDesktopNotification(activity.subject, body, activity.id);
    } else {
        _notifications->showDesktopNotification(activity);
    }
    // Starting a running timer would begin its minute anew, and errors arriving in quick
    // succession could put off the check again and again.
    if (!_expiredActivitiesCheckTimer.isActive()) {
        _expiredActivitiesCheckTimer.start(expiredActivitiesCheckMs);
    }
}

void UserActivityRows::checkExpiredActivities()
{
    const auto errors = _activityModel->errorActivities();
    const auto current = _now();
    ActivityList expired;
    for (const auto &activity : errors) {
        // The first test keeps out rows without an expiry time, whose value is -1 and would
        // otherwise count as long past. A row due exactly now is dropped.
        if (activity.expiresAtMsecs > 0 && activity.expiresAtMsecs <= current) {
            expired.append(activity);
        }
    }
    _activityModel->removeActivitiesFromActivityList(expired);
    // Rows without an expiry time keep the timer running as well. Once it has stopped, the next
    // call of addErrorToGui starts it again.
    if (!_activityModel->hasErrorRows()) {
        _expiredActivitiesCheckTimer.stop();
    }
}

// Can be called repeatedly: the earlier notice is taken away first and put back only while the
// certificate still needs the migration, so a call after the migration just clears it.
void UserActivityRows::showCertificateMigrationNotice()
{
    const auto acc = _account ? _account->account() : AccountPtr();
    if (!acc) {
        return;
    }
    Activity activity;
    activity.type = Activity::OpenSettingsNotificationType;
    activity.subject
        = QCoreApplication::translate("Quarn::User", "End-to-end certificate needs to be migrated to a new one");
    activity.message = QCoreApplication::translate("Quarn::User", "Trigger the migration");
    activity.shouldNotify = true;
    activity.dateTime = nowInWholeSeconds();
    activity.accountName = acc->displayName();
    // A fixed text with a fixed seed gives the same id in each call, so the notice of an earlier
    // call can be found and removed.
    activity.id = static_cast<qint64>(qHash(QStringLiteral("migrate-certificate"), 0));
    _activityModel->removeActivityFromActivityList(activity);
    if (acc->e2e()->userCertificateNeedsMigration()) {
        _activityModel->addNotificationToActivityList(activity);
        _notifications->showDesktopNotification(activity);
    }
}

// Warns when usage climbs past 80, 90 or 95 percent, comparing the new value with the one
// remembered from the last update, so that staying above a mark does not warn again.
void UserActivityRows::slotQuotaChanged(qint64 usedBytes, qint64 availableBytes)
{
    // A negative amount gives no percentage to work with. The warning is withdrawn and the memory
    // set to 0, so a later limited quota is judged from the start.
    if (availableBytes < 0) {
        _lastQuotaPercent = 0;
        _activityModel->removeActivityFromActivityList(_quotaActivity);
        return;
    }
    const auto total = usedBytes + availableBytes;
    // Keeps the division below from a total of zero. The remembered percentage stays as it was, so
    // a mark passed while warnings are switched off can still be reported by the first update
    // after they are switched on.
    if (total <= 0 || !ConfigFile().showQuotaWarningNotifications()) {
        return;
    }
    // Rounded to whole percents, so 795 of 1000 bytes is 79.5 and already counts as 80.
    const auto percent = std::min(100, static_cast<int>(std::round(static_cast<double>(usedBytes) / total * 100.0)));
    qCDebug(lcActivity) << QCoreApplication::translate(
        "Quarn::User", "Quota is updated; %1 percent of the total space is used.")
                               .arg(percent);
    auto threshold = 0;
    // Later tests overrule earlier ones, so a jump gives one warning with the highest mark: from
    // 70 to 92 sets 80, then 90. From 92 to 93 sets nothing, from 92 to 96 sets 95. Once 95 or
    // more is remembered, there is no warning until an update has come in below it.
    if (_lastQuotaPercent < 95) {
        if (_lastQuotaPercent < 80 && percent >= 80) {
            threshold = 80;
        }
        if (_lastQuotaPercent < 90 && percent >= 90) {
            threshold = 90;
        }
        if (percent >= 95) {
            threshold = 95;
        }
    }
    // Falling usage is remembered too and arms the marks again: after 96 and then 85, a rise to 91
    // warns at 90. A warning row already shown stays in the list.
    if (threshold == 0) {
        _lastQuotaPercent = percent;
        return;
    }
    // Has to run before the fields are filled anew, while _quotaActivity still describes the
    // previous warning and carries its id.
    _activityModel->removeActivityFromActivityList(_quotaActivity);
    _quotaActivity.type = Activity::OpenSettingsNotificationType;
    _quotaActivity.dateTime = nowInWholeSeconds();
    _quotaActivity.subject
        = QCoreApplication::translate("Quarn::User", "Quota Warning - %1 percent or more storage in use")
              .arg(threshold);
    _quotaActivity.accountName = _account && _account->account() ? _account->account()->displayName() : QString();
    // Hashed from the clock and not from the text, so that a later warning at the same mark does
    // not come with the id of the earlier one.
    _quotaActivity.id = static_cast<qint64>(qHash(_now(), 0));
    _notifications->showDesktopNotification(_quotaActivity);
    _activityModel->addNotificationToActivityList(_quotaActivity);
    _lastQuotaPercent = percent;
}

} // namespace Quarn
