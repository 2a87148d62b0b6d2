#pragma once

#include "encryptedfoldermetadatahandler.h"
#include "syncfileitem.h"
#include "vorlansynclib.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QScopedPointer>
#include <QSharedPointer>
#include <QString>

namespace Quarn {

Q_DECLARE_LOGGING_CATEGORY(lcPropagateRemoteDeleteEncrypted)

class CorvelPropagator;
class FolderMetadata;

// Common steps of the jobs that delete an item inside an end-to-end encrypted folder on the server: fetch the
// metadata of the folder that lists the item, upload the changed metadata under the folder's lock, DELETE with the
// lock token, forget the journal row once the server confirmed the deletion, unlock, and report one result.
// Not a propagation job itself: the remote-delete job owns it and turns `finished` into the item's result.
class VORLANSYNC_EXPORT BasePropagateRemoteDeleteEncrypted : public QObject
{
    Q_OBJECT
public:
    BasePropagateRemoteDeleteEncrypted(CorvelPropagator *propagator, SyncFileItemPtr item, QObject *parent);
    ~BasePropagateRemoteDeleteEncrypted() override;

    virtual void start() = 0;

    [[nodiscard]] QNetworkReply::NetworkError networkError() const { return _networkError; }
    [[nodiscard]] QString errorString() const { return _errorString; }

Q_SIGNALS:
    void finished(bool success);

protected:
    void fetchMetadataForPath(const QString &path);
    [[nodiscard]] QSharedPointer<FolderMetadata> folderMetadata() const;
    [[nodiscard]] QByteArray folderToken() const;
    [[nodiscard]] bool isFolderLocked() const;

    void uploadMetadata(EncryptedFolderMetadataHandler::UploadMode uploadMode);
    void deleteRemoteItem(const QString &filename);
    void unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result);
    void taskFailed();

    void storeFirstError(const QString &errorString);
    void storeFirstNetworkError(QNetworkReply::NetworkError networkError);
    // Records a failed metadata step: its status in the item (when nothing was recorded yet) and its text.
    void storeMetadataError(int statusCode, const QString &message, const QString &fallback);

    // The one report of this object; a second call only logs.
    void emitFinished(bool success);

    // Null once the propagator is gone.
    [[nodiscard]] CorvelPropagator *propagator() const { return _propagator.data(); }

protected Q_SLOTS:
    virtual void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode);
    virtual void slotFetchMetadataJobFinished(int statusCode, const QString &message) = 0;
    virtual void slotUpdateMetadataJobFinished(int statusCode, const QString &message) = 0;
    void slotDeleteRemoteItemFinished();

protected:
    QPointer<CorvelPropagator> _propagator;
    SyncFileItemPtr _item;
    bool _isTaskFailed = false;
    QNetworkReply::NetworkError _networkError = QNetworkReply::NoError;
    QString _errorString;
    QScopedPointer<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;

private:
    // The handler reports a lock the server refused during an upload through its fetch signal: only the first
    // report of that signal is the fetch's.
    void slotHandlerFetchFinished(int statusCode, const QString &message);

    bool _fetchReported = false;
    bool _finishedEmitted = false;
};

} // namespace Quarn
