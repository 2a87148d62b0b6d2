#pragma once

#include "abstractnetworkjob.h"
#include "corvelpropagator.h"
#include "syncfileitem.h"
#include "vorlansynclib.h"

#include <QNetworkReply>
#include <QPointer>
#include <QVariantMap>

namespace Quarn {

class PropagateUploadEncrypted;

// Creates on the server a folder that is new locally (MKCOL), reads its permissions and share state back and
// records it in the journal. With delete-existing set, a file of the same name on the server is deleted first, as
// discovery saw it; when it changed there since, nothing is replaced and the next run decides anew.
// Inside an end-to-end encrypted folder the new folder gets a random name, is added to the parent's metadata
// under the parent's lock, created under that name with the lock's token and then made encrypted itself.
class VORLANSYNC_EXPORT PropagateRemoteMkdir : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteMkdir(CorvelPropagator *propagator, const SyncFileItemPtr &item);

    // Set right after construction: a file of the folder's name on the server goes first (a type change).
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }

    bool isLikelyFinishedQuickly() override { return true; }

public Q_SLOTS:
    void start() override;
    void abort(Quarn::PropagatorJob::AbortType abortType) override;

private Q_SLOTS:
    // The file in the folder's way was deleted (or was gone): the folder is made. One changed meanwhile stays.
    void slotExistingDeleted();
    void slotMkdir();
    void slotStartMkcolJob();
    void slotStartEncryptedMkcolJob(const QString &path, const QString &filename, quint64 size);
    void slotMkcolJobFinished();
    void slotEncryptFolderFinished(int status, Quarn::EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);
    void success();

private:
    void finalizeMkColJob(QNetworkReply::NetworkError err, const QString &jobHttpReasonPhraseString,
        const QString &jobPath, const QString &jobErrorString);
    void readBackProperties(const QString &jobPath, bool existedBefore);
    void propertiesReceived(const QVariantMap &values, bool existedBefore);
    // Marks the new folder itself as end-to-end encrypted (flag, journal, first metadata).
    void encryptNewFolder(const QString &jobPath);
    // Leaves the propagator's list of running requests, then done.
    void finish(SyncFileItem::Status status, const QString &errorString, ErrorCategory category);

    QPointer<AbstractNetworkJob> _job;
    bool _deleteExisting = false;
    // present only when the parent folder is end-to-end encrypted
    PropagateUploadEncrypted *_uploadEncryptedHelper = nullptr;
    // full remote path of the created folder, kept for the encryption after the properties
    QString _jobPath;
};

} // namespace Quarn
