#pragma once

#include "syncfileitem.h"
#include "vorlansynclib.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace Quarn {

// The outcome of a folder's sync run as the user interface shows it: the overall status, the run's errors,
// counters of what the run changed locally and the first item of each kind.
class VORLANSYNC_EXPORT SyncResult
{
    Q_GADGET
public:
    enum Status {
        Undefined = 0,
        NotYetStarted = 1,
        SyncPrepare = 2,
        SyncRunning = 3,
        SyncAbortRequested = 4,
        Success = 5,
        Problem = 6,
        Error = 7,
        SetupError = 8,
        Paused = 9,
    };
    Q_ENUM(Status)

    [[nodiscard]] Status status() const { return _status; }
    // Also stamps the time, every call.
    void setStatus(Status status);
    [[nodiscard]] QDateTime syncTime() const { return _syncTime; }
    // The untranslated name of the status.
    [[nodiscard]] QString statusString() const;

    [[nodiscard]] QString folder() const { return _folder; }
    void setFolder(const QString &folder) { _folder = folder; }

    void appendErrorString(const QString &error) { _errors.append(error); }
    // The first message, or empty.
    [[nodiscard]] QString errorString() const { return _errors.isEmpty() ? QString() : _errors.first(); }
    [[nodiscard]] QStringList errorStrings() const { return _errors; }
    void clearErrors() { _errors.clear(); }

    // Back to a default-constructed result, folder alias included.
    void reset() { *this = SyncResult(); }

    void processCompletedItem(const SyncFileItemPtr &item);

    [[nodiscard]] bool foundFilesNotSynced() const { return _foundFilesNotSynced; }
    [[nodiscard]] bool folderStructureWasChanged() const { return _folderStructureWasChanged; }

    [[nodiscard]] int numNewItems() const { return _numNewItems; }
    [[nodiscard]] int numRemovedItems() const { return _numRemovedItems; }
    [[nodiscard]] int numUpdatedItems() const { return _numUpdatedItems; }
    [[nodiscard]] int numRenamedItems() const { return _numRenamedItems; }
    [[nodiscard]] int numNewConflictItems() const { return _numNewConflictItems; }
    [[nodiscard]] int numOldConflictItems() const { return _numOldConflictItems; }
    void setNumOldConflictItems(int n) { _numOldConflictItems = n; }
    [[nodiscard]] int numErrorItems() const { return _numErrorItems; }
    [[nodiscard]] int numLockedItems() const { return _numLockedItems; }
    [[nodiscard]] bool hasUnresolvedConflicts() const { return _numNewConflictItems + _numOldConflictItems > 0; }
    // Items left out because their names are not valid, here or on the server: no conflict, nothing to choose
    // between, only a name to change.
    [[nodiscard]] int numInvalidNameItems() const { return _numInvalidNameItems; }
    [[nodiscard]] bool hasInvalidNames() const { return _numInvalidNameItems > 0; }
    [[nodiscard]] bool hasLockedFiles() const { return _numLockedItems > 0; }

    [[nodiscard]] const SyncFileItemPtr &firstItemNew() const { return _firstItemNew; }
    [[nodiscard]] const SyncFileItemPtr &firstItemDeleted() const { return _firstItemDeleted; }
    [[nodiscard]] const SyncFileItemPtr &firstItemUpdated() const { return _firstItemUpdated; }
    [[nodiscard]] const SyncFileItemPtr &firstItemRenamed() const { return _firstItemRenamed; }
    [[nodiscard]] const SyncFileItemPtr &firstNewConflictItem() const { return _firstNewConflictItem; }
    [[nodiscard]] const SyncFileItemPtr &firstItemError() const { return _firstItemError; }
    [[nodiscard]] const SyncFileItemPtr &firstItemLocked() const { return _firstItemLocked; }

private:
    Status _status = Undefined;
    QDateTime _syncTime;
    QString _folder;
    QStringList _errors;
    bool _foundFilesNotSynced = false;
    bool _folderStructureWasChanged = false;

    int _numNewItems = 0;
    int _numRemovedItems = 0;
    int _numUpdatedItems = 0;
    int _numRenamedItems = 0;
    int _numNewConflictItems = 0;
    int _numOldConflictItems = 0;
    int _numErrorItems = 0;
    int _numLockedItems = 0;
    int _numInvalidNameItems = 0;

    SyncFileItemPtr _firstItemNew;
    SyncFileItemPtr _firstItemDeleted;
    SyncFileItemPtr _firstItemUpdated;
    SyncFileItemPtr _firstItemRenamed;
    SyncFileItemPtr _firstNewConflictItem;
    SyncFileItemPtr _firstItemError;
    SyncFileItemPtr _firstItemLocked;
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::SyncResult)
