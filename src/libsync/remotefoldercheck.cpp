/*
 * Finds out whether a server folder holds anything the sync journal does not know. start() queues
 * the folder, and listNextFolder() lists one queued folder at a time, compares its entries with
 * the journal and queues subfolders whose ETag differs. The first unknown entry or failed listing
 * ends the check as Changed; an emptied queue means Unchanged.
 */
#include "remotefoldercheck.h"

#include "corvelpropagator.h"
#include "discoveryphase.h"
#include "syncjournaldb.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcRemoteFolderCheck, "brelmont.sync.propagator.remotefoldercheck", QtInfoMsg)

RemoteFolderCheck::RemoteFolderCheck(CorvelPropagator *propagator, const QString &folder,
    std::function<QString(const QString &)> journalPathOf, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _folder(folder)
    , _journalPathOf(std::move(journalPathOf))
{
}

void RemoteFolderCheck::start()
{
    _foldersToList = QStringList { _folder };
    _listedEtag.clear();
    listNextFolder();
}

void RemoteFolderCheck::abort()
{
    // Disconnecting first keeps the aborted listing from reporting a result, so finished() is not
    // emitted after an abort.
    if (_listing) {
        disconnect(_listing, nullptr, this, nullptr);
        _listing->abort();
    }
}

void RemoteFolderCheck::listNextFolder()
{
    if (_foldersToList.isEmpty()) {
        qCInfo(lcRemoteFolderCheck) << "nothing new below" << _folder << "on the server";
        Q_EMIT finished(Outcome::Unchanged);
        return;
    }
    auto *p = _propagator;
    const QString folder = _foldersToList.takeFirst();
    auto *listing = new DiscoverySingleDirectoryJob(
        p->account(), folder, p->remotePath(), {}, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted, this);
    _listing = listing;
    // Only the ETag of the folder being checked is kept, not those of its subfolders.
    if (folder == _folder) {
        connect(listing, &DiscoverySingleDirectoryJob::etag, this,
            [this](const QByteArray &etag, const QDateTime &) { _listedEtag = etag; });
    }
    connect(listing, &DiscoverySingleDirectoryJob::finished, this,
        [this, folder](const HttpResult<QList<PackedRemoteInfo>> &result) {
            _listing = nullptr;
            // Only a 404 for the checked folder itself means Gone. A subfolder that vanished
            // meanwhile falls through to the next test and counts as Changed.
            if (!result && result.error().code == 404 && folder == _folder) {
                Q_EMIT finished(Outcome::Gone);
                return;
            }
            // Without a listing or an ETag nothing can be vouched for, so the answer is Changed
            // and not Unchanged.
            if (!result || _listedEtag.isEmpty()) {
                qCInfo(lcRemoteFolderCheck) << "could not list" << folder << "again";
                Q_EMIT finished(Outcome::Changed);
                return;
            }
            auto *journal = _propagator->_journal;
            const auto &vfs = _propagator->syncOptions()._vfs;
            const QString suffix = vfs && vfs->mode() == Vfs::WithSuffix ? vfs->fileSuffix() : QString();
            for (const auto &packed : *result) {
                const RemoteInfo entry = packed.unpack();
                const QString path = folder + QLatin1Char('/') + entry.name;
                // Filled by isRecorded() through its reference; the tests below read the record of
                // the lookup that succeeded.
                SyncJournalFileRecord record;
                // a placeholder is known by its name with the suffix
                const auto isRecorded = [journal, &record, &suffix, &entry](const QString &at) {
                    return (journal->getFileRecord(at, &record) && record.isValid())
                        || (!suffix.isEmpty() && !entry.isDirectory && journal->getFileRecord(at + suffix, &record)
                            && record.isValid());
                };
                const QString journalPath = _journalPathOf(path);
                const bool recorded = isRecorded(path) || (journalPath != path && isRecorded(journalPath));
                // The kind must match, and for a file the ETag too. If the journal has "a1" and
                // the server "b2", a file ends the check as Changed, while a folder stays known
                // and is listed later.
                const bool known = recorded && record.isDirectory() == entry.isDirectory
                    && (entry.isDirectory || record._etag == entry.etag);
                if (!known) {
                    qCInfo(lcRemoteFolderCheck) << "new or changed on the server:" << path;
                    Q_EMIT finished(Outcome::Changed);
                    return;
                }
                if (entry.isDirectory && record._etag != entry.etag) {
                    // a folder whose ETag is the journal's holds nothing new
                    _foldersToList.append(path);
                }
            }
            // Reached only if every entry was known. Journal records without a counterpart on the
            // server are not looked for.
            listNextFolder();
        });
    listing->start();
}

} // namespace Quarn
