#include "folderhost.h"

#include "folder.h"
#include "requestetagjob.h"

#include <QMetaObject>

namespace Quarn {

namespace {
FolderHost *installedHost = nullptr;
} // namespace

FolderHost::~FolderHost()
{
    if (installedHost == this) {
        installedHost = nullptr;
    }
}

FolderHost *FolderHost::instance()
{
    static FolderHost defaultHost;
    return installedHost ? installedHost : &defaultHost;
}

void FolderHost::setInstance(FolderHost *host)
{
    installedHost = host;
}

void FolderHost::scheduleFolder(Folder *folder)
{
    // Without a queue the nearest thing is a run right away, from the event loop, when the folder can take one.
    QMetaObject::invokeMethod(
        folder,
        [folder] {
            if (folder->canSync() && !folder->isBusy()) {
                folder->startSync();
            }
        },
        Qt::QueuedConnection);
}

void FolderHost::scheduleFolderForImmediateSync(Folder *folder)
{
    scheduleFolder(folder);
}

void FolderHost::scheduleEtagJob(const QString &, RequestEtagJob *job)
{
    job->start();
}

void FolderHost::setSyncEnabled(bool) { }

void FolderHost::syncOnceFileUnlocks(const QString &) { }

void FolderHost::unregisterPath(const QString &) { }

bool FolderHost::isLocalPathShared(const Folder *) const
{
    return false;
}

} // namespace Quarn
