#include "fileopener.h"
#include "fileopener_p.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcFileOpener, "brelmont.gui.fileopener", QtInfoMsg)
}

void revealInFileManager(const QString &localPath)
{
    const QFileInfo info(localPath);
    // Absolute, with links resolved; empty for a path that does not exist.
    const QString canonicalPath = info.canonicalFilePath();
    if (canonicalPath.isEmpty()) {
        qCInfo(lcFileOpener) << "Not showing a path that does not exist:" << localPath;
        return;
    }
    FileOpener::showInFileManager(canonicalPath, QFileInfo(canonicalPath).isDir());
}

bool isProgramOrLauncher(const QString &localPath)
{
    const QFileInfo info(QFileInfo(localPath).canonicalFilePath());
    if (info.isFile() && info.isExecutable()) {
        return true;
    }
    static const QStringList runnableTypes { QStringLiteral("application/x-desktop"),
        QStringLiteral("application/x-executable"), QStringLiteral("application/x-pie-executable"),
        QStringLiteral("application/x-shellscript"), QStringLiteral("application/vnd.appimage"),
        QStringLiteral("application/x-iso9660-appimage") };
    const QMimeDatabase mimeDb;
    // By name and by content apart: a script named like a document is still a script.
    for (const auto mode : { QMimeDatabase::MatchExtension, QMimeDatabase::MatchContent }) {
        const auto type = mimeDb.mimeTypeForFile(info, mode);
        for (const auto &runnable : runnableTypes) {
            if (type.inherits(runnable)) {
                qCInfo(lcFileOpener) << "Taken for a program:" << localPath << type.name();
                return true;
            }
        }
    }
    return false;
}

} // namespace Quarn
