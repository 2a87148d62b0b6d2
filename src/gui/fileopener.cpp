#include "fileopener.h"
#include "fileopener_p.h"

#include <QFileInfo>
#include <QLoggingCategory>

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

} // namespace Quarn
