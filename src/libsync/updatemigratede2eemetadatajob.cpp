#include "updatemigratede2eemetadatajob.h"

#include "account.h"
#include "clientsideencryption.h"
#include "updatee2eefolderusersmetadatajob.h"
#include "utility.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcUpdateMigratedE2eeMetadataJob, "brelmont.sync.propagator.updatemigratede2eemetadatajob", QtInfoMsg)

UpdateMigratedE2eeMetadataJob::UpdateMigratedE2eeMetadataJob(
    CorvelPropagator *propagator, const SyncFileItemPtr &item, const QString &fullRemotePath, const QString &path)
    : PropagateItemJob(propagator, item)
    , _fullRemotePath(fullRemotePath)
    , _propagatorRemotePath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(path)))
{
}

bool UpdateMigratedE2eeMetadataJob::scheduleSelfOrChild()
{
    if (_state != NotYetStarted) {
        // while it runs nothing else is started beside it (WaitForFinished); claiming a start here would only
        // make the scheduler spin
        return false;
    }
    _state = Running;
    start();
    return true;
}

PropagatorJob::JobParallelism UpdateMigratedE2eeMetadataJob::parallelism() const
{
    return WaitForFinished;
}

QString UpdateMigratedE2eeMetadataJob::fullRemotePath() const
{
    return _fullRemotePath;
}

void UpdateMigratedE2eeMetadataJob::addSubJobItem(const QString &key, const SyncFileItemPtr &syncFileItem)
{
    _subJobItems.insert(key, syncFileItem);
}

void UpdateMigratedE2eeMetadataJob::start()
{
    auto *p = propagator();
    const auto account = p->account();
    auto *usersJob = new UpdateE2eeFolderUsersMetadataJob(account, p->_journal, _propagatorRemotePath,
        UpdateE2eeFolderUsersMetadataJob::Add, _fullRemotePath, account->davUser(), account->displayName(),
        account->e2e()->getCertificate());
    usersJob->setParent(this);

    // The users job finds a nested folder's item under the path of its sub job: the folder's server path made
    // full. The items were collected under their path below the sync root; a nested folder of an encrypted
    // folder is known to the server by its encrypted name.
    QHash<QString, SyncFileItemPtr> subJobSyncItems;
    for (auto it = _subJobItems.cbegin(); it != _subJobItems.cend(); ++it) {
        const auto &subItem = it.value();
        const auto serverPath = subItem && !subItem->_e2eMangledName.isEmpty() ? subItem->_e2eMangledName : it.key();
        subJobSyncItems.insert(
            UpdateE2eeFolderUsersMetadataJob::subJobPath(_propagatorRemotePath, serverPath), subItem);
    }
    usersJob->setSubJobSyncItems(subJobSyncItems);
    _subJobItems.clear();

    connect(usersJob, &UpdateE2eeFolderUsersMetadataJob::finished, this,
        &UpdateMigratedE2eeMetadataJob::slotUsersJobFinished);
    usersJob->start(false);
}

void UpdateMigratedE2eeMetadataJob::slotUsersJobFinished(int code, const QString &message)
{
    auto *usersJob = qobject_cast<UpdateE2eeFolderUsersMetadataJob *>(sender());
    _state = Finished;
    if (code != 200 || !usersJob) {
        qCWarning(lcUpdateMigratedE2eeMetadataJob)
            << "Migration of the encrypted folder" << _fullRemotePath << "failed:" << code << message;
        _item->_errorString = message;
        Q_EMIT finished(SyncFileItem::NormalError);
        return;
    }
    const auto status = usersJob->encryptionStatus();
    _item->_encryptionStatus = status;
    _item->_remoteEncryptionStatus = status;
    [[maybe_unused]] const auto result = propagator()->updateMetadata(*_item, Vfs::DatabaseMetadata);
    Q_EMIT finished(SyncFileItem::Success);
}

} // namespace Quarn
