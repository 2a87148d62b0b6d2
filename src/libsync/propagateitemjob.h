#pragma once

#include "propagatorjob.h"
#include "result.h"
#include "syncfileitem.h"
#include "vfs.h"
#include "vorlansynclib.h"

#include <QString>
#include <optional>

namespace Quarn {

class AbstractNetworkJob;
class SyncJournalFileRecord;

// The job of one sync item. Ends exactly once, through done().
class VORLANSYNC_EXPORT PropagateItemJob : public PropagatorJob
{
    Q_OBJECT
public:
    PropagateItemJob(CorvelPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateItemJob() override;

    [[nodiscard]] JobParallelism parallelism() const override { return _parallelism; }
    bool scheduleSelfOrChild() override;

    struct MetadataUpdateFailure
    {
        SyncFileItem::Status status;
        QString errorString;
    };
    // How a job ends whose metadata update (journal record and placeholder) of the item at path gave result:
    // FatalError "Error updating metadata: %1" when the update failed, SoftError "The file %1 is currently in use"
    // when the placeholder was locked, nothing when the update succeeded. The category is always GenericError.
    [[nodiscard]] static std::optional<MetadataUpdateFailure> metadataUpdateFailure(
        const Result<Vfs::ConvertToPlaceholderResult, QString> &result, const QString &path);

    // Ends a running job that waits with nothing in flight that could ever wake it (the propagator's net): what it
    // still holds is aborted, and it ends with NormalError and a row that names the item and says why.
    void endStalled();

    SyncFileItemPtr _item;

public Q_SLOTS:
    // The job's work; called once, by scheduleSelfOrChild.
    virtual void start() = 0;

protected:
    // The single completion path: stores the outcome in the item, updates the error blacklist, reports the item
    // and emits finished. A FatalError aborts the whole run.
    virtual void done(SyncFileItem::Status status, const QString &errorString = QString(),
        ErrorCategory category = ErrorCategory::NoError);
    // Whether a folder above the item is end-to-end encrypted, as the journal knows it.
    [[nodiscard]] bool hasEncryptedAncestor() const;
    // Gives the local file or folder its new name first when the item comes from a local rename (initial path to
    // rename target, below folders renamed earlier in the run), then reads the journal record of the item's
    // parent folder. The parent of a top-level item is the sync root, which has no record: its path is empty and
    // the record stays invalid, with no look-up. False when the rename (error holds its reason) or the look-up
    // (error empty) failed.
    bool renameLocallyAndReadParentRecord(QString *parentPath, SyncJournalFileRecord *parentRecord, QString *error);
    // The abort of a job that waits for one request: the request's reply is aborted, and an asynchronous abort
    // reports at once that the job has stopped.
    void abortRequest(AbstractNetworkJob *job, AbortType abortType);
    // The start of the reply slot of a job that waited for one request: the job leaves the propagator's active
    // list and the item takes the reply's HTTP status, response time and request id. Null when there is no reply
    // (no job, or a job without one); the job has then ended with NormalError.
    QNetworkReply *takeRemoteReply(AbstractNetworkJob *job);
    // Ends the job through done() with the metadataUpdateFailure of result, if there is one; true when it did.
    bool doneIfMetadataUpdateFailed(const Result<Vfs::ConvertToPlaceholderResult, QString> &result, const QString &path);
    // The server item that a type change replaces changed there since discovery (its removal was refused): nothing
    // is replaced, the folders above it are listed again, and the next run, which follows at once, decides anew
    // with what the server holds then. Ends the job with SoftError.
    void doneReplacedItemChangedOnServer();

    JobParallelism _parallelism = FullParallelism;
};

} // namespace Quarn
