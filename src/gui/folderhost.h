#pragma once

#include <QString>

namespace Quarn {

class Folder;
class RequestEtagJob;

// What a sync folder needs from the folder manager, the shell integration and the tray: the sync queue, the
// one-at-a-time ETag requests, and the registry of other folders. The folder manager
// installs its own; until then the default runs a folder's sync at once when it can sync and is idle, starts
// ETag requests at once and knows no other folder.
class FolderHost
{
public:
    virtual ~FolderHost();

    // The installed host, or the default one; never null.
    static FolderHost *instance();
    // Installs a host (not owned); null goes back to the default.
    static void setInstance(FolderHost *host);

    // Queue the folder for a run.
    virtual void scheduleFolder(Folder *folder);
    // Queue the folder at the front, without the usual delay.
    virtual void scheduleFolderForImmediateSync(Folder *folder);
    // Start the folder's ETag request when no other one runs; the job deletes itself when done.
    virtual void scheduleEtagJob(const QString &alias, RequestEtagJob *job);
    // Runs may be started again (an ETag request reached the server).
    virtual void setSyncEnabled(bool enabled);
    // The engine met a file that another program holds open: sync again once it is released.
    virtual void syncOnceFileUnlocks(const QString &path);
    // The shell integration is to forget the folder.
    virtual void unregisterPath(const QString &alias);
    // Whether any folder but this one syncs the same clean local path.
    [[nodiscard]] virtual bool isLocalPathShared(const Folder *folder) const;
};

} // namespace Quarn
