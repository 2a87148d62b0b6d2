#include "conflictsolver.h"

#include "conflictnames.h"
#include "userprompt.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QWidget>

namespace Quarn {

Q_LOGGING_CATEGORY(lcConflictSolver, "brelmont.gui.conflictsolver", QtInfoMsg)

ConflictSolver::ConflictSolver(const SyncFolders *folders, QWidget *parent)
    : QObject(parent)
    , _folders(folders)
    , _parentWidget(parent)
{
}

void ConflictSolver::setLocalVersionFilename(const QString &localVersionFilename)
{
    if (_localVersionFilename == localVersionFilename) {
        return;
    }
    _localVersionFilename = localVersionFilename;
    // Opened now, when the caller has just checked the path: what the user is asked about is what is changed.
    _localItem = localVersionFilename.isEmpty() ? LocalItemHandle() : LocalItemHandle::openInSyncFolder(_folders, localVersionFilename);
    emit localVersionFilenameChanged();
}

void ConflictSolver::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    if (_remoteVersionFilename == remoteVersionFilename) {
        return;
    }
    _remoteVersionFilename = remoteVersionFilename;
    emit remoteVersionFilenameChanged();
}

void ConflictSolver::setIsBulkSolution(bool isBulkSolution)
{
    if (_isBulkSolution == isBulkSolution) {
        return;
    }
    _isBulkSolution = isBulkSolution;
    emit isBulkSolutionChanged();
}

void ConflictSolver::setYesToAllRequested(bool yesToAllRequested)
{
    if (_yesToAllRequested == yesToAllRequested) {
        return;
    }
    _yesToAllRequested = yesToAllRequested;
    emit yesToAllRequestedChanged();
}

bool ConflictSolver::exec(Solution solution)
{
    switch (solution) {
    case KeepLocalVersion:
        return overwriteRemoteVersion();
    case KeepRemoteVersion:
        return deleteLocalVersion();
    case KeepBothVersions:
        return renameLocalVersion();
    }
    return false;
}

void ConflictSolver::showError(const QString &text)
{
    UserPrompt::warn(_parentWidget, tr("Error"), text);
}

bool ConflictSolver::overwriteRemoteVersion()
{
    if (_localVersionFilename.isEmpty() || _remoteVersionFilename.isEmpty()) {
        return false;
    }
    const auto &item = localItem();
    if (item.kind() == LocalItemHandle::Kind::Missing) {
        return false;
    }
    // The conflict copy takes the place of the file beside it, through the folder's handle opened when the copy
    // was named: a folder on the way swapped meanwhile leads nowhere else.
    const QFileInfo remoteInfo(_remoteVersionFilename);
    if (QDir::cleanPath(remoteInfo.absolutePath()) != QFileInfo(item.path()).path()) {
        qCWarning(lcConflictSolver) << "The versions are in different folders:" << _localVersionFilename
                                    << _remoteVersionFilename;
        return false;
    }
    const auto remoteName = remoteInfo.fileName();
    // A run tells a changed file by its size and time. A kept version as long as the server's one and saved in the
    // same second would pass for that version: it would never go up, and the next change on the server would
    // replace it. The kept file keeps its own time, here and on the server, unless that is the second of the version
    // it replaces: then it is one second later.
    const bool replacesAFile = item.kindOf(remoteName) == LocalItemHandle::Kind::File;
    const qint64 replacedTime = replacesAFile ? item.modTimeOf(remoteName) : -1;
    const qint64 ownTime = item.kind() == LocalItemHandle::Kind::File ? item.modTimeOf(item.name()) : -1;
    QString error;
    if (item.renameReplacing(remoteName, &error)) {
        if (ownTime >= 0 && ownTime == replacedTime && item.kindOf(remoteName) == LocalItemHandle::Kind::File
            && !item.setModTimeOf(remoteName, ownTime + 1)) {
            qCWarning(lcConflictSolver) << "Could not tell" << _remoteVersionFilename
                                        << "from the version it replaced by its time";
        }
        return true;
    }
    qCWarning(lcConflictSolver) << "Rename error:" << error;
    showError(tr("Moving file failed:\n\n%1").arg(error));
    return false;
}

const LocalItemHandle &ConflictSolver::localItem()
{
    if (!_localItem.isValid() && !_localVersionFilename.isEmpty()) {
        QString error;
        _localItem = LocalItemHandle::openInSyncFolder(_folders, _localVersionFilename, &error);
        if (!_localItem.isValid()) {
            qCWarning(lcConflictSolver) << "Cannot reach" << _localVersionFilename << error;
        }
    }
    return _localItem;
}

bool ConflictSolver::deleteLocalVersion()
{
    if (_localVersionFilename.isEmpty()) {
        return false;
    }
    const auto &item = localItem();
    if (item.kind() == LocalItemHandle::Kind::Missing) {
        return false;
    }
    if (!confirmDeletion()) {
        return false;
    }

    // Through the folder's handle: a folder is emptied through its own handles, a link goes as the link, and the
    // read-only state of a folder is lifted for the removal only.
    QStringList errors;
    const bool removed = item.remove(&errors);
    if (!removed) {
        // What could not be deleted stays; the user must learn that the conflict is not settled.
        const auto error = errors.join(QLatin1Char('\n'));
        qCWarning(lcConflictSolver) << "Delete error:" << _localVersionFilename << error;
        showError(tr("Deleting failed:\n\n%1").arg(error.isEmpty() ? QDir::toNativeSeparators(_localVersionFilename) : error));
    }
    return removed;
}

bool ConflictSolver::confirmDeletion()
{
    if (_yesToAllRequested) {
        return true;
    }
    const QFileInfo info(_localVersionFilename);
    const auto name = Utility::escape(info.fileName());
    const auto text = localItem().kind() == LocalItemHandle::Kind::Folder
        ? tr("Do you want to delete the directory <i>%1</i> and all its contents permanently?").arg(name)
        : tr("Do you want to delete the file <i>%1</i> permanently?").arg(name);
    auto buttons = QMessageBox::Yes | QMessageBox::No;
    if (_isBulkSolution) {
        buttons |= QMessageBox::YesToAll;
    }
    UserPrompt::Question question;
    question.icon = QMessageBox::Question;
    question.title = tr("Confirm deletion");
    question.text = text;
    question.buttons = buttons;
    question.parent = _parentWidget;
    const auto answer = UserPrompt::ask(question);
    if (answer == QMessageBox::Yes) {
        return true;
    }
    if (answer == QMessageBox::YesToAll && _isBulkSolution) {
        setYesToAllRequested(true);
        return true;
    }
    return false;
}

bool ConflictSolver::renameLocalVersion()
{
    if (_localVersionFilename.isEmpty()) {
        return false;
    }
    const auto &item = localItem();
    if (item.kind() == LocalItemHandle::Kind::Missing) {
        return false;
    }
    const auto basePath = QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(item.path().toUtf8()));
    const QFileInfo baseInfo(basePath);
    if (basePath.isEmpty() || baseInfo.path() != QFileInfo(item.path()).path()) {
        // Not a conflict copy: there is no base name to number.
        return false;
    }

    const auto fileName = baseInfo.fileName();
    const auto dot = fileName.lastIndexOf(QLatin1Char('.'));
    const auto stem = dot < 0 ? fileName : fileName.left(dot);
    const auto extension = dot < 0 ? QString() : fileName.mid(dot);

    QString error;
    for (qint64 n = 1;; ++n) {
        const auto candidate = stem + QLatin1Char('_') + QString::number(n) + extension;
        if (item.kindOf(candidate) != LocalItemHandle::Kind::Missing) {
            continue;
        }
        // The rename never replaces: a name taken in the meantime moves on to the next number.
        if (item.rename(candidate, &error)) {
            return true;
        }
        if (item.kindOf(candidate) == LocalItemHandle::Kind::Missing || item.kind() == LocalItemHandle::Kind::Missing) {
            break;
        }
    }
    qCWarning(lcConflictSolver) << "Rename error:" << error;
    showError(tr("Moving file failed:\n\n%1").arg(error));
    return false;
}

} // namespace Quarn
