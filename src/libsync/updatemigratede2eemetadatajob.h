#pragma once

#include "corvelpropagator.h"
#include "syncfileitem.h"
#include "vorlansynclib.h"

#include <QHash>
#include <QString>

namespace Quarn {

// Brings the metadata of a top encrypted folder, and of the encrypted folders nested in it that were handed in
// with addSubJobItem, to the current metadata version: the account's own user is added to the top folder's
// metadata and the nested folders are re-encrypted with the new key, all under one lock. The work is done by a
// folder users job; this job turns its result into the item's.
class VORLANSYNC_EXPORT UpdateMigratedE2eeMetadataJob : public PropagateItemJob
{
    Q_OBJECT

public:
    // fullRemotePath: the top folder's path on the server; path: the remote root of the sync folder
    UpdateMigratedE2eeMetadataJob(
        CorvelPropagator *propagator, const SyncFileItemPtr &item, const QString &fullRemotePath, const QString &path);

    [[nodiscard]] bool scheduleSelfOrChild() override;
    [[nodiscard]] JobParallelism parallelism() const override;

    [[nodiscard]] QString fullRemotePath() const;

    // A nested folder to migrate with the top folder; key: its path relative to the sync root. Replaces an item
    // stored under the same key. Only before start.
    void addSubJobItem(const QString &key, const SyncFileItemPtr &syncFileItem);

    // The nested items not yet handed to the users job (empty once the job has started).
    [[nodiscard]] const QHash<QString, SyncFileItemPtr> &subJobItems() const { return _subJobItems; }

public Q_SLOTS:
    void start() override;

private:
    void slotUsersJobFinished(int code, const QString &message);

    QHash<QString, SyncFileItemPtr> _subJobItems;
    QString _fullRemotePath;
    QString _propagatorRemotePath;
};

} // namespace Quarn
