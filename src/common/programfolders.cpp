#include "programfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Quarn {

namespace {
QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}
} // namespace

QString runningProgramFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(runningProgramFile()).path();
}

QStringList programLibraryFolders()
{
    QStringList folders;
    const auto add = [&folders](const QString &path) {
        const QString folder = canonical(path);
        if (!folder.isEmpty() && QFileInfo(folder).isDir() && !folders.contains(folder))
            folders.append(folder);
    };
    const QString programFolder = runningProgramFolder();
    add(programFolder);
    add(QDir(programFolder).filePath(QStringLiteral(VORLAN_PRIVATE_LIBDIR_FROM_BIN)));
    // The build tree's programs are not installed: their plug-ins are built into a folder of their own.
    const QString buildPrograms = canonical(QStringLiteral(VORLAN_BUILD_BIN_DIR));
    if (!buildPrograms.isEmpty() && canonical(programFolder) == buildPrograms)
        add(QStringLiteral(VORLAN_BUILD_VFS_PLUGIN_DIR));
    return folders;
}

void addProgramLibraryFolders()
{
    const QStringList folders = programLibraryFolders();
    // Qt searches the folders in the order of the list; ours come before the system's.
    for (auto it = folders.crbegin(); it != folders.crend(); ++it)
        QCoreApplication::addLibraryPath(*it);
}

QString findProgramModule(const QString &fileName)
{
    for (const auto &folder : programLibraryFolders()) {
        const QFileInfo candidate(QDir(folder), fileName);
        if (candidate.isFile())
            return candidate.absoluteFilePath();
    }
    return QString();
}

} // namespace Quarn
