#include "conflictsolver.h"

#include "conflictnames.h"
#include "filesystem.h"
#include "userprompt.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QWidget>

namespace Quarn {

Q_LOGGING_CATEGORY(lcConflictSolver, "brelmont.gui.conflictsolver", QtInfoMsg)

namespace {
// A folder that is itself in the synced tree. A link to a folder is no such folder: it is removed as the entry
// it is, and what it points at (maybe outside the sync folder) is never touched.
bool isFolderOfTheTree(const QString &path)
{
    return !FileSystem::isSymLink(path) && !FileSystem::isJunction(path) && FileSystem::isDir(path);
}
} // namespace

ConflictSolver::ConflictSolver(QWidget *parent)
    : QObject(parent)
    , _parentWidget(parent)
{
}

void ConflictSolver::setLocalVersionFilename(const QString &localVersionFilename)
{
    if (_localVersionFilename == localVersionFilename) {
        return;
    }
    _localVersionFilename = localVersionFilename;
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
    if (!FileSystem::fileExists(_localVersionFilename)) {
        return false;
    }
    // A run tells a changed file by its size and time. A kept version as long as the server's one and saved in the
    // same second would pass for that version: it would never go up, and the next change on the server would
    // replace it. The kept file takes the time of the choice, never the time of the version it replaces.
    const bool replacesAFile
        = FileSystem::fileExists(_remoteVersionFilename) && !FileSystem::isDir(_remoteVersionFilename);
    const qint64 replacedTime = replacesAFile ? FileSystem::getModTime(_remoteVersionFilename) : 0;
    QString error;
    if (FileSystem::uncheckedRenameReplace(_localVersionFilename, _remoteVersionFilename, &error)) {
        if (!FileSystem::isDir(_remoteVersionFilename) && !FileSystem::isSymLink(_remoteVersionFilename)) {
            auto chosenAt = QDateTime::currentSecsSinceEpoch();
            if (chosenAt == replacedTime) {
                ++chosenAt;
            }
            if (!FileSystem::setModTime(_remoteVersionFilename, chosenAt)) {
                qCWarning(lcConflictSolver) << "Could not mark" << _remoteVersionFilename << "as changed now";
            }
        }
        return true;
    }
    qCWarning(lcConflictSolver) << "Rename error:" << error;
    showError(tr("Moving file failed:\n\n%1").arg(error));
    return false;
}

bool ConflictSolver::deleteLocalVersion()
{
    if (_localVersionFilename.isEmpty() || !FileSystem::fileExists(_localVersionFilename)) {
        return false;
    }
    if (!confirmDeletion()) {
        return false;
    }

    const QFileInfo info(_localVersionFilename);
    FileSystem::FilePermissionsRestore parentWritable(info.absolutePath(), FileSystem::ReadWrite);
    bool removed = false;
    QString error;
    if (isFolderOfTheTree(_localVersionFilename)) {
        QStringList errors;
        removed = FileSystem::removeRecursively(_localVersionFilename, nullptr, &errors);
        error = errors.join(QLatin1Char('\n'));
    } else {
        removed = FileSystem::remove(_localVersionFilename, &error);
    }
    if (!removed) {
        // What could not be deleted stays; the user must learn that the conflict is not settled.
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
    const auto text = isFolderOfTheTree(_localVersionFilename)
        ? tr("Do you want to delete the directory <i>%1</i> and all its contents permanently?").arg(name)
        : tr("Do you want to delete the file <i>%1</i> permanently?").arg(name);
    auto buttons = QMessageBox::Yes | QMessageBox::No;
    if (_isBulkSolution) {
        buttons |= QMessageBox::YesToAll;
    }
    const auto answer
        = UserPrompt::ask({ QMessageBox::Question, tr("Confirm deletion"), text, buttons, QMessageBox::NoButton,
            _parentWidget });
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
    if (_localVersionFilename.isEmpty() || !FileSystem::fileExists(_localVersionFilename)) {
        return false;
    }
    const auto basePath
        = QString::fromUtf8(Utility::conflictFileBaseNameFromPattern(_localVersionFilename.toUtf8()));
    if (basePath.isEmpty()) {
        // Not a conflict copy: there is no base name to number.
        return false;
    }

    const QFileInfo baseInfo(basePath);
    const auto fileName = baseInfo.fileName();
    const auto dot = fileName.lastIndexOf(QLatin1Char('.'));
    const auto stem = dot < 0 ? fileName : fileName.left(dot);
    const auto extension = dot < 0 ? QString() : fileName.mid(dot);
    const auto folder = baseInfo.path();

    FileSystem::FilePermissionsRestore parentWritable(QFileInfo(_localVersionFilename).absolutePath(),
        FileSystem::ReadWrite);
    QString error;
    for (qint64 n = 1;; ++n) {
        const auto candidate
            = folder + QLatin1Char('/') + stem + QLatin1Char('_') + QString::number(n) + extension;
        if (FileSystem::fileExists(candidate)) {
            continue;
        }
        // The rename never replaces: a name taken in the meantime moves on to the next number.
        if (FileSystem::rename(_localVersionFilename, candidate, &error)) {
            return true;
        }
        if (!FileSystem::fileExists(candidate) || !FileSystem::fileExists(_localVersionFilename)) {
            break;
        }
    }
    qCWarning(lcConflictSolver) << "Rename error:" << error;
    showError(tr("Moving file failed:\n\n%1").arg(error));
    return false;
}

} // namespace Quarn
