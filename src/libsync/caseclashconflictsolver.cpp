/*
 * Resolves a case clash by renaming the file on the server and then removing the local conflict
 * copy and its journal record. Two separate flows start here, both made of asynchronous requests.
 * checkIfAllowedToRename() queries the permissions of the existing file and publishes the verdict
 * as a flag and an error text. solveConflict() runs a chain in which each step starts the next:
 * the new name must be free, the old file must exist, then the move is sent, and local cleanup
 * follows its success. The flows share the new name, the flag and the error text.
 */
#include "caseclashconflictsolver.h"

#include "account.h"
#include "filesystembase.h"
#include "lscoljob.h"
#include "movejob.h"
#include "propfindjob.h"
#include "remotepermissions.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QLoggingCategory>
#include <QNetworkReply>

namespace Quarn {

Q_LOGGING_CATEGORY(lcCaseClashConflictSolver, "brelmont.sync.caseclash.solver", QtInfoMsg)

CaseClashConflictSolver::CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath,
    const QString &remotePath, const QString &localPath, AccountPtr account, SyncJournalDb *journal, QObject *parent)
    : QObject(parent)
    , _targetFilePath(targetFilePath)
    , _conflictFilePath(conflictFilePath)
    , _remotePath(remotePath)
    , _localPath(localPath)
    , _account(std::move(account))
    , _journal(journal)
{
}

void CaseClashConflictSolver::setAllowed(bool allowed)
{
    _allowedToRename = allowed;
    // Emitted on every call, even if the value stays the same, so listeners may be notified
    // several times during one check.
    Q_EMIT allowedToRenameChanged();
}

void CaseClashConflictSolver::setError(const QString &errorString)
{
    _errorString = errorString;
    Q_EMIT errorStringChanged();
}

void CaseClashConflictSolver::checkIfAllowedToRename()
{
    auto *propfindJob = new PropfindJob(_account, QDir::cleanPath(remoteTargetFilePath()));
    // Properties are requested with their namespace in front, but the result is read back under
    // the bare name "permissions".
    propfindJob->setProperties(
        { QByteArray(kqPropertyNamespace) + ":permissions", QByteArray(bmPropertyNamespace) + ":is-mount-root" });
    connect(propfindJob, &PropfindJob::result, this, &CaseClashConflictSolver::onPropfindPermissionSuccess);
    connect(propfindJob, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onPropfindPermissionError);
    propfindJob->start();
}

void CaseClashConflictSolver::solveConflict(const QString &newFilename)
{
    _newFilename = newFilename;

    auto *propfindJob = new PropfindJob(_account, QDir::cleanPath(remoteNewFilename()));
    // The outcomes are wired in reverse of the usual sense: a successful query means that the new
    // name is taken and stops the rename, while an error may mean that it is free and leads on to
    // the next step.
    connect(propfindJob, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists);
    connect(propfindJob, &PropfindJob::finishedWithError, this,
        &CaseClashConflictSolver::onRemoteDestinationFileDoesNotExist);
    propfindJob->start();
}

// Reported through the flag and the error text only; neither done() nor failed() is emitted for a
// name that is already taken.
void CaseClashConflictSolver::onRemoteDestinationFileAlreadyExists()
{
    setAllowed(false);
    setError(tr("Cannot rename file because a file with the same name already exists on the server. Please pick "
                "another name."));
}

void CaseClashConflictSolver::onRemoteDestinationFileDoesNotExist(QNetworkReply *reply)
{
    // Only the server's "not found" makes the name free; a failed query tells nothing about it.
    const int httpCode = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    // Without a reply, or without an HTTP answer such as when the connection fails, the code is 0
    // and the rename stops here.
    if (httpCode != 404) {
        qCWarning(lcCaseClashConflictSolver)
            << "could not check whether" << remoteNewFilename() << "exists" << httpCode;
        setError(tr("Could not rename file. Please make sure you are connected to the server."));
        Q_EMIT failed();
        return;
    }

    // The second query makes sure that the file to be moved is still on the server; here success
    // is the outcome that continues the chain.
    auto *propfindJob = new PropfindJob(_account, QDir::cleanPath(remoteTargetFilePath()));
    connect(propfindJob, &PropfindJob::result, this, &CaseClashConflictSolver::onRemoteSourceFileAlreadyExists);
    connect(
        propfindJob, &PropfindJob::finishedWithError, this, &CaseClashConflictSolver::onRemoteSourceFileDoesNotExist);
    propfindJob->start();
}

void CaseClashConflictSolver::onPropfindPermissionSuccess(const QVariantMap &values)
{
    onCheckIfAllowedToRenameComplete(values);
}

void CaseClashConflictSolver::onPropfindPermissionError(QNetworkReply *reply)
{
    // The empty map makes the shared handler skip the permission test and judge by the reply's
    // status code.
    onCheckIfAllowedToRenameComplete({}, reply);
}

void CaseClashConflictSolver::onRemoteSourceFileAlreadyExists()
{
    const auto remoteSource = QDir::cleanPath(remoteTargetFilePath());
    // The destination is a full path on the server that includes the base of the DAV URL, while
    // the source is given as a URL. The base is taken decoded because the new name is plain text,
    // and joining it to an encoded base would mix two forms in one path.
    const auto remoteDestination
        = QDir::cleanPath(_account->davUrl().path(QUrl::FullyDecoded) + QLatin1Char('/') + remoteNewFilename());
    qCInfo(lcCaseClashConflictSolver) << "rename case clashing file from" << remoteSource << "to" << remoteDestination;

    // "Overwrite: F": a file that appeared under the new name since the check must not be replaced
    auto *moveJob = new MoveJob(_account, Utility::concatUrlPath(_account->davUrl(), remoteSource), remoteDestination,
        { { QByteArrayLiteral("Overwrite"), QByteArrayLiteral("F") } }, this);
    connect(moveJob, &MoveJob::finishedSignal, this, &CaseClashConflictSolver::onMoveJobFinished);
    moveJob->start();
}

// Reached on any error of the source query, not just 404, so no move is sent unless the file was
// confirmed.
void CaseClashConflictSolver::onRemoteSourceFileDoesNotExist()
{
    Q_EMIT failed();
}

void CaseClashConflictSolver::onMoveJobFinished()
{
    // sender() is valid only while this runs as a slot of the job's signal. Called directly, it
    // would find no job and take the failure branch.
    const auto job = qobject_cast<MoveJob *>(sender());
    const auto reply = job ? job->reply() : nullptr;
    if (!reply || reply->error() != QNetworkReply::NoError) {
        const int httpCode = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        // 412 is the WebDAV answer to "Overwrite: F" when the destination exists: the name was
        // taken between the check and the move. It gets the message for a taken name, not the one
        // about the connection.
        if (httpCode == 412) {
            setAllowed(false);
            setError(tr("Cannot rename file because a file with the same name already exists on the server. "
                        "Please pick another name."));
        } else {
            setError(tr("Could not rename file. Please make sure you are connected to the server."));
        }
        Q_EMIT failed();
        return;
    }

    qCInfo(lcCaseClashConflictSolver) << "going to delete case clash conflict record" << _targetFilePath;
    // Local state is touched only after the server has confirmed the move, so after a failure both
    // the record and the conflict copy are still there for another attempt.
    _journal->deleteCaseClashConflictByPathRecord(_targetFilePath);

    qCInfo(lcCaseClashConflictSolver) << "going to delete" << _conflictFilePath;
    FileSystem::remove(_conflictFilePath);

    Q_EMIT done();
}

// Joins without adding a separator, so the remote folder must end with a slash: "docs/" and
// "b.txt" give "docs/b.txt". For the root, the lone slash is left out and the name is returned as
// it is.
QString CaseClashConflictSolver::remoteNewFilename() const
{
    if (_remotePath == QStringLiteral("/")) {
        qCDebug(lcCaseClashConflictSolver) << _newFilename << _remotePath << _newFilename;
        return _newFilename;
    }
    const auto result = _remotePath + _newFilename;
    qCDebug(lcCaseClashConflictSolver) << result << _remotePath << _newFilename;
    return result;
}

QString CaseClashConflictSolver::remoteTargetFilePath() const
{
    // Cuts by length without comparing the prefix, so the target must lie below the local path.
    // With "/home/sync/" and "/home/sync/sub/A.txt" this leaves "sub/A.txt", and a remote folder
    // "docs/" then gives "docs/sub/A.txt".
    const auto relative = _targetFilePath.mid(_localPath.size());
    if (_remotePath == QStringLiteral("/")) {
        qCDebug(lcCaseClashConflictSolver) << relative << _remotePath << _targetFilePath << _localPath;
        return relative;
    }
    const auto result = _remotePath + relative;
    qCDebug(lcCaseClashConflictSolver) << result << _remotePath << _targetFilePath << _localPath;
    return result;
}

void CaseClashConflictSolver::onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply)
{
    // QT_TR_NOOP only marks the text for translation; the lookup happens in tr() where the message
    // is set.
    constexpr auto noPermission = QT_TR_NOOP(
        "You don't have the permission to rename this file. Please ask the author of the file to rename it.");

    // Permissions decide if they were returned, and both renaming and moving must be granted.
    // Otherwise an error other than 404 denies. A 404, or an answer that carries no permissions,
    // forbids nothing and falls through to the name check.
    if (values.contains(QStringLiteral("permissions"))) {
        const auto remotePermissions
            = RemotePermissions::fromServerString(values.value(QStringLiteral("permissions")).toString(),
                RemotePermissions::WithoutMountRootProperty, QMap<QString, QString>());
        if (!remotePermissions.hasPermission(RemotePermissions::Renamable)
            || !remotePermissions.hasPermission(RemotePermissions::Movable)) {
            setAllowed(false);
            setError(tr(noPermission));
            return;
        }
    } else if (reply) {
        const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (httpCode != 404) {
            setAllowed(false);
            setError(tr("Failed to fetch permissions with error %1").arg(httpCode));
            return;
        }
    }

    setAllowed(true);
    // Only the last path segment is checked: "docs/ a.txt" has its slash at 4, so " a.txt" is
    // tested. Before solveConflict() has stored a name this is empty and passes. The check can
    // take back the permission that was just granted.
    const auto slash = _newFilename.lastIndexOf(QLatin1Char('/'));
    processLeadingOrTrailingSpacesError(slash < 0 ? _newFilename : _newFilename.mid(slash + 1));
}

void CaseClashConflictSolver::processLeadingOrTrailingSpacesError(const QString &fileName)
{
    const bool leading = fileName.startsWith(QLatin1Char(' '));
    const bool trailing = fileName.endsWith(QLatin1Char(' '));
    if (leading || trailing) {
        // The combined case has to be tested first, or the leading branch would hide it. A name
        // made of a single space counts as both.
        if (leading && trailing) {
            setError(tr("Filename contains leading and trailing spaces."));
        } else if (leading) {
            setError(tr("Filename contains leading spaces."));
        } else {
            setError(tr("Filename contains trailing spaces."));
        }
        setAllowed(false);
        return;
    }
    setAllowed(true);
}

} // namespace Quarn
