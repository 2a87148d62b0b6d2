#pragma once

#include "corvelpropagator.h"
#include "movejob.h"
#include "vorlansynclib.h"

#include <QPointer>

namespace Quarn {

class SyncJournalDb;

// Carries a local rename or move of one file or folder to the server with one MOVE that never replaces what
// exists at the new name. Afterwards the journal record moves along; when the server refuses, the local entry
// gets its old name back.
class VORLANSYNC_EXPORT PropagateRemoteMove : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteMove(CorvelPropagator *propagator, const SyncFileItemPtr &item);

    // Nothing starts after a folder's move until it has ended.
    [[nodiscard]] JobParallelism parallelism() const override;

    // Carries the entries of the selective-sync block list below from over to below to (both without a trailing
    // "/"). False when the list could not be read.
    static bool adjustSelectiveSync(SyncJournalDb *journal, const QString &from, const QString &to);

public Q_SLOTS:
    void start() override;
    void abort(Quarn::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    void slotMoveJobFinished();
    void finalize();

private:
    QPointer<MoveJob> _job;
};

} // namespace Quarn
