#pragma once

#include "corvelpropagator.h"

#include <QByteArray>
#include <QString>

namespace Quarn {

// The free-space limit given by the text of "CORVEL_FREE_SPACE_BYTES": any decimal integer is taken as it is,
// anything else gives 1000000000.
VORLANSYNC_EXPORT qint64 freeSpaceLimitFrom(const QByteArray &text);
// The critical limit given by the text of "CORVEL_CRITICAL_FREE_SPACE_BYTES" (default 512000000), bounded to the
// range from 0 to the free-space limit.
VORLANSYNC_EXPORT qint64 criticalFreeSpaceLimitFrom(const QByteArray &text, qint64 freeLimit);

// The job of an item whose kind of change this client cannot carry out yet. It fails the item with a message
// that says so instead of reporting a success that did not happen.
class PropagateUnavailableJob : public PropagateItemJob
{
    Q_OBJECT
public:
    // operation: what would have been done, for the user ("download", ...)
    PropagateUnavailableJob(CorvelPropagator *propagator, const SyncFileItemPtr &item, const QString &operation);

public Q_SLOTS:
    void start() override;

private:
    QString _operation;
};

} // namespace Quarn
