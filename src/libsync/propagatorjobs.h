#pragma once

#include "corvelpropagator.h"
#include "vorlansynclib.h"

#include <QSet>
#include <QString>

#include <optional>

namespace Quarn {

// The path relative to root, "/"-separated and cleaned ("" for root itself); nothing when either is empty or the
// path lies outside root.
VORLANSYNC_EXPORT std::optional<QString> relativePathInRoot(const QString &root, const QString &path);

// Removes a local file or folder that was removed on the server, and its journal records. With the trash asked
// for (by the options or for the item) the entry goes to the user's trash instead of being deleted.
class VORLANSYNC_EXPORT PropagateLocalRemove : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalRemove(CorvelPropagator *propagator, const SyncFileItemPtr &item);

    // A file below the removed folder (absolute path) that goes to the trash rather than being deleted.
    void addClientTrashPath(const QString &absolutePath);

public Q_SLOTS:
    void start() override;

private:
    // Removes the item's folder (path: below the item, "" for the folder itself) and everything in it.
    bool removeRecursively(const QString &path);

    QSet<QString> _clientTrashPaths;
    bool _trashRequested = false;
};

// Creates a local folder that appeared on the server.
class VORLANSYNC_EXPORT PropagateLocalMkdir : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalMkdir(CorvelPropagator *propagator, const SyncFileItemPtr &item);

    // A file of the folder's name in the way is removed first (a file that became a folder on the server).
    void setReplaceExistingFile(bool enabled) { _replaceExistingFile = enabled; }

public Q_SLOTS:
    void start() override;

private:
    void startLocalMkdir();

    bool _replaceExistingFile = false;
};

// Carries a rename or move made on the server into the local folder: the entry, its journal records (a folder's
// with everything below it), its pin state, and the run's map of renamed folders.
class VORLANSYNC_EXPORT PropagateLocalRename : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalRename(CorvelPropagator *propagator, const SyncFileItemPtr &item);

    // Nothing starts after a folder's rename until it has ended.
    [[nodiscard]] JobParallelism parallelism() const override;

public Q_SLOTS:
    void start() override;

private:
    // Reads and removes the journal record of path; false (after done) when the journal failed.
    bool deleteOldDbRecord(const QString &fileName);
};

} // namespace Quarn
