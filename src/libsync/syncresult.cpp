/*
 * Folds the completed items of a sync run into the flags, counters, messages and first items that
 * the user interface reads. An item's status is judged first, and errors, invalid names and
 * conflicts end there. What remains is counted by its instruction, provided it came down from the
 * server without an error and was not ignored. The totals add up from item to item until reset()
 * replaces the whole object.
 */
#include "syncresult.h"

#include "progressdispatcher.h"

#include <QCoreApplication>

namespace Quarn {

namespace {
// Keeps the first item of a kind.
void setFirst(SyncFileItemPtr &first, const SyncFileItemPtr &item)
{
    if (!first) {
        first = item;
    }
}
} // namespace

void SyncResult::setStatus(Status status)
{
    _status = status;
    _syncTime = QDateTime::currentDateTimeUtc();
}

QString SyncResult::statusString() const
{
    switch (_status) {
    case Undefined:
        return QStringLiteral("Undefined");
    case NotYetStarted:
        return QStringLiteral("Not yet started");
    case SyncPrepare:
        return QStringLiteral("Preparing to sync");
    case SyncRunning:
        return QStringLiteral("Sync running");
    case SyncAbortRequested:
        return QStringLiteral("Sync request cancelled");
    case Success:
        return QStringLiteral("Success");
    case Problem:
        return QStringLiteral("Success, some files were ignored.");
    case Error:
        return QStringLiteral("Error");
    case SetupError:
        return QStringLiteral("Setup error");
    case Paused:
        return QStringLiteral("Sync paused");
    }
    // Reached only by a value outside the enumeration. With no default label above, a compiler can
    // warn when a new status has no text.
    return QString();
}

void SyncResult::processCompletedItem(const SyncFileItemPtr &item)
{
    if (!item) {
        return;
    }
    if (Progress::isWarningKind(item->_status)) {
        _foundFilesNotSynced = true;
    }

    // Runs before the switch below can return, so a folder's change sets the flag whatever its
    // status or direction.
    if (item->isDirectory()
        && (item->_instruction == ROdidEnums::RODID_INSTRUCTION_REMOVE
            || item->_instruction == ROdidEnums::RODID_INSTRUCTION_RENAME
            || item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW
            || item->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE)) {
        _folderStructureWasChanged = true;
    }

    if (item->_status == SyncFileItem::FileLocked) {
        ++_numLockedItems;
        setFirst(_firstItemLocked, item);
    }

    switch (item->_status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
        // Both values go into one arg() call, so a path that itself contains "%2" is not filled in
        // a second time.
        _errors.append(QCoreApplication::translate("Quarn::SyncResult", "%1: %2").arg(item->_path, item->_errorString));
        ++_numErrorItems;
        setFirst(_firstItemError, item);
        return;
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
        ++_numInvalidNameItems;
        return;
    case SyncFileItem::Conflict:
    case SyncFileItem::FileNameClash:
        // The instruction tells a conflict found by this run from one that was there before: a
        // FileNameClash without the conflict instruction counts as old.
        if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_CONFLICT) {
            ++_numNewConflictItems;
            setFirst(_firstNewConflictItem, item);
        } else {
            ++_numOldConflictItems;
        }
        return;
    default:
        break;
    }

    // Only changes that came from the server are counted.
    if (item->hasErrorStatus() || item->_status == SyncFileItem::FileIgnored
        || item->_direction != SyncFileItem::Down) {
        if (item->_instruction == ROdidEnums::RODID_INSTRUCTION_IGNORE) {
            _foundFilesNotSynced = true;
        }
        return;
    }

    switch (item->_instruction) {
    case ROdidEnums::RODID_INSTRUCTION_REMOVE:
        ++_numRemovedItems;
        setFirst(_firstItemDeleted, item);
        break;
    case ROdidEnums::RODID_INSTRUCTION_RENAME:
        setFirst(_firstItemRenamed, item);
        ++_numRenamedItems;
        break;
    case ROdidEnums::RODID_INSTRUCTION_NEW:
    // An item that changed between file and folder counts as new, not as updated.
    case ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE:
        ++_numNewItems;
        setFirst(_firstItemNew, item);
        break;
    case ROdidEnums::RODID_INSTRUCTION_SYNC:
        ++_numUpdatedItems;
        setFirst(_firstItemUpdated, item);
        break;
    default:
        break;
    }
}

} // namespace Quarn
