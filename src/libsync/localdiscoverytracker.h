#pragma once

#include "syncfileitem.h"
#include "vorlansynclib.h"

#include <QObject>
#include <QString>

#include <set>

namespace Quarn {

namespace LocalDiscoveryEnums {
Q_NAMESPACE_EXPORT(VORLANSYNC_EXPORT)

// How a run reads the local tree.
enum class LocalDiscoveryStyle {
    // every local folder is read
    FilesystemOnly = 0,
    // only the folders the engine's discovery paths select; the journal stands in for the rest
    DatabaseAndFilesystem = 1,
};
Q_ENUM_NS(LocalDiscoveryStyle)
} // namespace LocalDiscoveryEnums

// Collects the local paths that changed since the last run, so that the next run can read only those from the
// disk. The folder that owns an engine feeds it from its change watcher and from the engine's itemCompleted and
// finished signals, and hands its paths to the engine before each partial run. Paths are relative to the sync
// folder; the sets are ordered by QString's less-than.
class VORLANSYNC_EXPORT LocalDiscoveryTracker : public QObject
{
    Q_OBJECT
public:
    LocalDiscoveryTracker();
    ~LocalDiscoveryTracker() override;

    // A path the change watcher reported.
    void addTouchedPath(const QString &relativePath);

    // The next run reads everything: nothing collected so far is needed any more.
    void startSyncFullDiscovery();
    // The next run reads the collected paths; they are kept aside until the run's end says whether they were
    // dealt with.
    void startSyncPartialDiscovery();
    // The next run reads one item only: the collected paths stay for the run after it, whatever this one finds.
    void startSyncSingleItemDiscovery();

    [[nodiscard]] const std::set<QString> &localDiscoveryPaths() const { return _localDiscoveryPaths; }

public Q_SLOTS:
    // A finished item of the running sync: a path that did not end well is read again next time.
    void slotItemCompleted(const Quarn::SyncFileItemPtr &item);
    // A failed run hands all its paths on to the next run.
    void slotSyncFinished(bool success);

private:
    // collected since the start of the last run
    std::set<QString> _localDiscoveryPaths;
    // handed to the run in progress
    std::set<QString> _previousLocalDiscoveryPaths;
};

} // namespace Quarn
