#include "syncrunstart.h"

#include "syncengine.h"
#include "syncjournaldb.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace Quarn {

SyncRunStart::SyncRunStart(SyncJournalDb &journal, const QString &localPath)
{
    if (!journal.isOpen() && QFileInfo::exists(journal.databaseFilePath())) {
        _journalOpening = QtConcurrent::run([&journal] { journal.open(); });
    }
#ifdef Q_OS_UNIX
    _lockList = SyncEngine::readLockListAhead(localPath);
#else
    Q_UNUSED(localPath);
#endif
}

SyncRunStart::~SyncRunStart()
{
    _journalOpening.waitForFinished();
}

void SyncRunStart::sendAhead(SyncEngine &engine)
{
    // A run of one file's folder lists that folder, not the sync folder.
    const auto &singleItem = engine.singleItemDiscoveryOptions();
    if (!singleItem.isValid() || !singleItem.discoveryDirItem) {
        engine.listRootAhead();
    }
#ifdef Q_OS_UNIX
    engine.setLockListAhead(_lockList);
#endif
}

void SyncRunStart::waitForJournalServingRequests()
{
    if (_journalOpening.isFinished()) {
        return;
    }
    QEventLoop loop;
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    // a future that is finished by now still reports it
    watcher.setFuture(_journalOpening);
    loop.exec();
}

} // namespace Quarn
