#include "localfolderdialog.h"

#include <QDir>
#include <QFileInfo>

namespace Quarn {

LocalFolderDialog::LocalFolderDialog(const QString &caption, const QString &current, QWidget *parent)
    : QFileDialog(parent, caption)
{
    // Its own dialog: the desktop's would refuse a folder that is not there yet.
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::ShowDirsOnly);
    setFileMode(QFileDialog::Directory);
    setAcceptMode(QFileDialog::AcceptOpen);
    const auto start = nearestExistingFolder(current);
    setDirectory(start.isEmpty() ? QDir::homePath() : start);
    const auto wanted = QFileInfo(current).absoluteFilePath();
    if (!start.isEmpty() && wanted != start) {
        selectFile(QDir(start).relativeFilePath(wanted));
    }
}

void LocalFolderDialog::accept()
{
    const auto files = selectedFiles();
    if (files.size() == 1) {
        const QFileInfo typed(files.constFirst());
        if (!typed.exists() && !typed.isSymLink() && !nearestExistingFolder(typed.absoluteFilePath()).isEmpty()) {
            // A new folder in one that exists: the caller makes it with the sync folder.
            QDialog::accept();
            return;
        }
    }
    QFileDialog::accept();
}

QString LocalFolderDialog::nearestExistingFolder(const QString &path)
{
    QFileInfo info(path);
    while (!info.exists() && !info.isSymLink() && info.absolutePath() != info.absoluteFilePath()) {
        info = QFileInfo(info.absolutePath());
    }
    return info.isDir() ? info.absoluteFilePath() : QString();
}

} // namespace Quarn
