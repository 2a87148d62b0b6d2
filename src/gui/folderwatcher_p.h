#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>

namespace Quarn {

class FolderWatcher;
class WatcherThread;

// The platform back end of a FolderWatcher: one thread that reads the system's change notifications for the
// tree below the root and hands the changed paths to the watcher, queued onto its thread.
class FolderWatcherPrivate : public QObject
{
    Q_OBJECT

public:
    FolderWatcherPrivate(FolderWatcher *parent, const QString &path);
    ~FolderWatcherPrivate() override;

    [[nodiscard]] bool isReady() const { return _ready.load() != 0; }
    void injectLostChanges();
    void watchFolders(const QStringList &paths);

    static std::atomic<int> watchLimitForTests;

private:
    std::atomic<int> _ready { 0 };
    FolderWatcher *_parent;
    std::unique_ptr<WatcherThread> _thread;
};

} // namespace Quarn
