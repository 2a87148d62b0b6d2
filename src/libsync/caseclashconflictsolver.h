#pragma once

#include "vorlansynclib.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariantMap>

class QNetworkReply;

namespace Quarn {

class Account;
using AccountPtr = QSharedPointer<Account>;
class SyncJournalDb;

// Ends a case clash by renaming the clashing file on the server, then drops the journal's clash record
// and the local conflict copy.
class VORLANSYNC_EXPORT CaseClashConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool allowedToRename READ allowedToRename NOTIFY allowedToRenameChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    // remotePath is "/" for the whole account, else a server folder ending in "/".
    explicit CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath,
        const QString &remotePath, const QString &localPath, AccountPtr account, SyncJournalDb *journal,
        QObject *parent = nullptr);

    [[nodiscard]] bool allowedToRename() const { return _allowedToRename; }
    [[nodiscard]] QString errorString() const { return _errorString; }

Q_SIGNALS:
    void allowedToRenameChanged();
    void errorStringChanged();
    void done();
    void failed();

public Q_SLOTS:
    void checkIfAllowedToRename();
    // newFilename is relative to the sync folder.
    void solveConflict(const QString &newFilename);

private Q_SLOTS:
    void onRemoteDestinationFileAlreadyExists();
    void onRemoteDestinationFileDoesNotExist(QNetworkReply *reply);
    void onPropfindPermissionSuccess(const QVariantMap &values);
    void onPropfindPermissionError(QNetworkReply *reply);
    void onRemoteSourceFileAlreadyExists();
    void onRemoteSourceFileDoesNotExist();
    void onMoveJobFinished();

private:
    [[nodiscard]] QString remoteNewFilename() const;
    [[nodiscard]] QString remoteTargetFilePath() const;
    void onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply = nullptr);
    void processLeadingOrTrailingSpacesError(const QString &fileName);
    void setAllowed(bool allowed);
    void setError(const QString &errorString);

    QString _targetFilePath;
    QString _conflictFilePath;
    QString _remotePath;
    QString _localPath;
    AccountPtr _account;
    SyncJournalDb *_journal = nullptr;
    QString _newFilename;
    QString _errorString;
    bool _allowedToRename = false;
};

} // namespace Quarn
