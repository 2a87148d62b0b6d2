#pragma once

#include "discovery.h"
#include "discoveryturn.h"

#include <QCoreApplication>

namespace Quarn {

// The end of the decision for one name of a directory job's folder: the guards every upload and download passes,
// the permissions the server gives, how the item's own sub-directory is walked, and the item handed to the run.
class VORLANSYNC_EXPORT DiscoveryNameEnd
{
    // its texts are the directory job's
    Q_DECLARE_TR_FUNCTIONS(Quarn::ProcessDirectoryJob)

public:
    using NameContext = ProcessDirectoryJob::NameContext;
    using PathTuple = ProcessDirectoryJob::PathTuple;
    using QueryMode = ProcessDirectoryJob::QueryMode;

    DiscoveryNameEnd(const DiscoveryTurn &turn, DiscoveryTurnHost &host, DiscoveryPhase *phase);

    // The end of the local analysis: the recursion decision, the upload guards and the sub-job query modes.
    void finalizeAnalysis(const NameContext &name);
    // The item goes to the run, or to a sub-job that walks its folder. traceOf: the name whose comparison line the
    // item takes here, once it is known to be written; null where the item carries its line already.
    void processFileFinalize(const SyncFileItemPtr &item, const PathTuple &namePath, bool recurse,
        QueryMode recurseQueryLocal, QueryMode recurseQueryServer, const NameContext *traceOf = nullptr);
    // The line that compares what each side holds of the name, for the log.
    [[nodiscard]] QString discoveryTrace(const NameContext &name) const;

private:
    // Invalid modification time, quota and busy editor: turns the item into an error where one applies.
    void applyFinalisationGuards(const NameContext &name);
    [[nodiscard]] QStringList busyEditorsForUpload(const NameContext &name) const;
    // False: the item must not be walked (a refused addition or a restored read-only file).
    bool checkPermissions(const SyncFileItemPtr &item);
    // Bytes an upload of the item may use; negative means no limit.
    [[nodiscard]] qint64 folderBytesAvailable(const SyncFileItemPtr &item, bool serverEntryValid) const;

    const DiscoveryTurn &_turn;
    DiscoveryTurnHost &_host;
    DiscoveryPhase *const _phase;
};

} // namespace Quarn
