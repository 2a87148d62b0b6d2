#pragma once

#include "basepropagateremotedeleteencrypted.h"

namespace Quarn {

// Deletes a file or folder that lies inside an encrypted folder: its entry leaves the folder's metadata, which is
// uploaded under the folder's lock, then the item's mangled name is deleted with the lock token, and the folder is
// unlocked. A failure after the lock unlocks with rollback, so the metadata keeps the entry.
class VORLANSYNC_EXPORT PropagateRemoteDeleteEncrypted : public BasePropagateRemoteDeleteEncrypted
{
    Q_OBJECT
public:
    PropagateRemoteDeleteEncrypted(CorvelPropagator *propagator, SyncFileItemPtr item, QObject *parent);

    void start() override;

private:
    void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode) override;
    void slotFetchMetadataJobFinished(int statusCode, const QString &message) override;
    void slotUpdateMetadataJobFinished(int statusCode, const QString &message) override;
};

} // namespace Quarn
