#pragma once

#include "folderstamp.h"
#include "result.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace Quarn {

class CorvelPropagator;
class PropagatorCompositeJob;

// Conflict copies and letter-case clashes: what the jobs that write local files do before they replace a local
// file that the user changed, or that a server name cannot take because another local entry differs from it only
// in letter case. They work on the propagator's folder, journal and signals.

// Renames the item's local file into a conflict copy next to it ("name (conflicted copy <date>).ext"), records the
// copy in the journal's conflict records and asks for another sync run. When the server wants conflict copies
// uploaded and a composite is given, the copy is appended to it as an upload of this run. A name that is already
// taken is never replaced: the copy fails instead. False with the reason in error when the copy was not made;
// nothing is deleted or recorded then.
VORLANSYNC_EXPORT bool createConflict(CorvelPropagator *propagator, const SyncFileItemPtr &item,
    PropagatorCompositeJob *composite, QString *error = nullptr);
// The same for another file of the item's folder, fn (absolute): it becomes the item's conflict copy. copyName
// gets the copy's path in the sync folder.
VORLANSYNC_EXPORT bool createConflictOf(CorvelPropagator *propagator, const SyncFileItemPtr &item,
    PropagatorCompositeJob *composite, const QString &fn, QString *error = nullptr, QString *copyName = nullptr);

// Moves fileToMove (for a download its temporary file) to the item's case-clash name next to the item
// ("name (case clash from <date>).ext"), makes the copy visible and records it in the journal's case-clash
// records. Empty on success, else the reason.
VORLANSYNC_EXPORT Optional<QString> createCaseClashConflict(
    CorvelPropagator *propagator, const SyncFileItemPtr &item, const QString &fileToMove);

// True when the file (absolute) holds what the case-clash record says came down into its copy, by the checksum the
// record keeps; false when the record keeps none.
VORLANSYNC_EXPORT bool holdsWhatCameDown(const ConflictRecord &record, const QString &file);

// Whether the names that the run's downloads under way claimed count as spellings of a name (they do, but for a
// removal, which takes away what the disk holds).
enum class LocalClaims { Count, Ignore };

// True when the disk holds the relative path only under another letter case, or (claims counted) a download under
// way of this run claimed it in another spelling: only where the sync folder's file system looks names up without
// regard to case (CorvelPropagator::localFoldsCase), so that the name reaches the other entry. Each folder is read
// once for the run (CorvelPropagator::localCaseClashes) and again only after it changed.
VORLANSYNC_EXPORT bool localFileNameClash(
    CorvelPropagator *propagator, const QString &relFile, LocalClaims claims = LocalClaims::Count);

// True when two local entries exist whose names differ only in letter case, so that the path cannot be reached
// unambiguously: only where the sync folder's file system looks names up without regard to case
// (CorvelPropagator::localFoldsCase). The folder is read once for the run (CorvelPropagator::localCaseClashes)
// and again only after it changed.
VORLANSYNC_EXPORT bool hasCaseClashAccessibilityProblem(CorvelPropagator *propagator, const QString &relFile);

// A change of the run's own to local entries, told to the run's index of spellings (CorvelPropagator::
// localCaseClashes), so that the index takes it in instead of reading the changed folders again: made right
// before the change (added and removed are the absolute paths of the entries it makes and takes away, either may
// be empty; a rename has both), and made() right after it succeeded. Its folders' stamps are taken at
// construction, which may run on any thread; made() runs on the propagator's. A change never told of costs a
// new reading of its folders, nothing else.
class VORLANSYNC_EXPORT OwnLocalChange
{
public:
    OwnLocalChange() = default;
    OwnLocalChange(bool localFoldsCase, const QString &added, const QString &removed);

    void made(CorvelPropagator *propagator) const;

private:
    struct Side
    {
        QString folder;
        QString name;
        FolderStamp before;
    };
    Side _added;
    Side _removed;
};

// Adds to an upload's request headers what the server needs to know of the conflict copy the upload carries:
// "KQ-Conflict" and, where the record has them, the base path, file id, modification time and etag. Nothing when
// the record is not valid (the upload is no conflict copy).
VORLANSYNC_EXPORT void addConflictHeaders(const ConflictRecord &record, QMap<QByteArray, QByteArray> &headers);

} // namespace Quarn
