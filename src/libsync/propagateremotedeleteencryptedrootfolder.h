#pragma once

#include "basepropagateremotedeleteencrypted.h"
#include "syncjournalfilerecord.h"

#include <QMap>
#include <QStringList>

namespace Quarn {

// Deletes an encrypted top folder with everything in it. Under the folder's lock the children the journal knows
// are deleted first; then the metadata loses the entries of the children the server confirmed as gone (those whose
// deletion failed stay listed), the folder is unlocked, its encryption flag cleared and the folder itself deleted.
class VORLANSYNC_EXPORT PropagateRemoteDeleteEncryptedRootFolder : public BasePropagateRemoteDeleteEncrypted
{
    Q_OBJECT
public:
    PropagateRemoteDeleteEncryptedRootFolder(CorvelPropagator *propagator, SyncFileItemPtr item, QObject *parent);

    void start() override;

private:
    enum class Phase {
        Listing,
        FetchingMetadata,
        TakingLock,
        DeletingNested,
        RewritingMetadata,
        ClearingFlag,
        DeletingFolder,
    };

    void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode) override;
    void slotFetchMetadataJobFinished(int statusCode, const QString &message) override;
    void slotUpdateMetadataJobFinished(int statusCode, const QString &message) override;

    void deleteNestedRemoteItems();
    void deleteNestedRemoteItem(const QString &mangledName);
    void slotDeleteNestedRemoteItemFinished();
    void nestedItemsDeleted();
    void clearEncryptionFlagAndDelete();

    // Direct children of the folder by mangled name; an entry leaves once the server answered its DELETE.
    QMap<QString, SyncJournalFileRecord> _nestedItems;
    // Plain names of the children whose deletion the server confirmed.
    QStringList _deletedNames;
    int _nestedFailures = 0;
    bool _withoutMetadata = false;
    Phase _phase = Phase::Listing;
};

} // namespace Quarn
