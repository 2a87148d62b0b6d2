/*
 * Fills an activity list with the server's activities of one local file. A new path or a change of
 * account state runs load(), which finds the sync folder holding the path, takes the file's
 * numeric id from that folder's journal and triggers a refresh. startFetchJob() sends the request
 * filtered by that id, and the answer goes to activitiesReceived.
 */
#include "fileactivitylistmodel.h"

#include "accountstate.h"
#include "jsonapijob.h"
#include "syncfolders.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QLoggingCategory>
#include <QUrlQuery>

namespace Quarn {

Q_LOGGING_CATEGORY(lcFileActivityListModel, "brelmont.gui.fileactivitylistmodel", QtInfoMsg)

FileActivityListModel::FileActivityListModel(QObject *parent)
    : ActivityListModel(parent)
{
    setDisplayActions(false);
    // The path and the account state may come in either order: load() returns while one is
    // missing, and runs again when the other arrives.
    connect(this, &ActivityListModel::accountStateChanged, this, &FileActivityListModel::load);
}

FileActivityListModel::~FileActivityListModel() = default;

void FileActivityListModel::setLocalPath(const QString &localPath)
{
    if (localPath == _localPath) {
        return;
    }
    _localPath = localPath;
    Q_EMIT localPathChanged();
    load();
}

void FileActivityListModel::load()
{
    if (!accountState() || _localPath.isEmpty() || currentlyFetching()) {
        return;
    }

    const auto folder = syncFolders()->folderForPath(_localPath);
    if (!folder) {
        qCWarning(lcFileActivityListModel) << "Invalid folder for localPath:" << _localPath
                                           << "will not load activity list model.";
        return;
    }

    // The extra 1 skips the slash after the folder's path: with "/data/Sync" and
    // "/data/Sync/a/b.txt" the journal is asked for "a/b.txt".
    const auto relativePath = _localPath.mid(folder->cleanPath.length() + 1);
    SyncJournalFileRecord record;
    // The order matters: the journal is tested before it is used, and the record is looked at only
    // after a successful read.
    if (!folder->journal || !folder->journal->getFileRecord(relativePath, &record) || !record.isValid()) {
        qCWarning(lcFileActivityListModel) << "Invalid file record for path:" << _localPath
                                           << "will not load activity list model.";
        return;
    }

    bool ok = false;
    // Reading the id as a number drops leading zeros: "00004711" is sent as 4711.
    _fileId = record.numericFileId().toLongLong(&ok);
    if (!ok) {
        _fileId = 0;
    }
    slotRefreshActivity();
}

void FileActivityListModel::startFetchJob()
{
    // Tested before the model is marked as fetching: load() returns during a fetch, so a mark
    // without a request would block later loads.
    if (!accountState() || !accountState()->isConnected() || _fileId == -1) {
        return;
    }
    setAndRefreshCurrentlyFetching(true);

    auto *job = new JsonApiJob(
        accountState()->account(), QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity/filter"), this);
    connect(job, &JsonApiJob::jsonReceived, this, &FileActivityListModel::activitiesReceived);

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("sort"), QStringLiteral("asc"));
    query.addQueryItem(QStringLiteral("object_type"), QStringLiteral("files"));
    query.addQueryItem(QStringLiteral("object_id"), QString::number(_fileId));
    job->addQueryParams(query);

    // One request holds all of the file's activities: no further page is ever asked for.
    setDoneFetching(true);
    setHideOldActivities(true);
    qCDebug(lcFileActivityListModel) << "Fetching the activities of file" << _fileId;
    // Started last, once the answer is connected and the filter is set.
    job->start();
}

} // namespace Quarn
