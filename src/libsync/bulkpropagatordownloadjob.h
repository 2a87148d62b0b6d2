#pragma once

#include "corvelpropagator.h"
#include "syncfileitem.h"
#include "vorlansynclib.h"

#include <QList>
#include <QString>

namespace Quarn {

class PropagateDirectory;

// Creates the placeholders of a folder's new or changed server files in one call of the virtual-file backend,
// then records each of them in the journal and gives it its local write permission. All the work happens inside
// scheduleSelfOrChild(); every item is reported at most once, and finished is emitted exactly once.
class VORLANSYNC_EXPORT BulkPropagatorDownloadJob : public PropagatorJob
{
    Q_OBJECT
public:
    BulkPropagatorDownloadJob(CorvelPropagator *propagator, PropagateDirectory *parentDirJob);

    [[nodiscard]] JobParallelism parallelism() const override { return FullParallelism; }
    bool scheduleSelfOrChild() override;

    [[nodiscard]] PropagateDirectory *parentDirJob() const { return _parentDirJob; }
    [[nodiscard]] const QList<SyncFileItemPtr> &filesToDownload() const { return _filesToDownload; }

public Q_SLOTS:
    // Takes a placeholder item; anything that is not a virtual file is refused.
    void addDownloadItem(const Quarn::SyncFileItemPtr &item);
    void start();

private Q_SLOTS:
    void finalizeOneFile(const Quarn::SyncFileItemPtr &file);
    void done(Quarn::SyncFileItem::Status status);
    void abortWithError(const Quarn::SyncFileItemPtr &item, Quarn::SyncFileItem::Status status, const QString &error);

private:
    // The item's journal record, placeholder metadata and local read-only state; false when it had to give up,
    // in which case the item has been reported and the job has finished.
    bool updateMetadata(const SyncFileItemPtr &item);

    QList<SyncFileItemPtr> _filesToDownload;
    PropagateDirectory *_parentDirJob = nullptr;
    bool _finished = false;
};

} // namespace Quarn
