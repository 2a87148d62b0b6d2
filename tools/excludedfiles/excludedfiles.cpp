// Lists every entry of a local sync folder that the sync leaves out by its own rules: the built-in ones (its
// journal, its logs, the desktop's folder-settings file it writes, names the file system cannot hold) and the
// exclude lists in force (the user's list of the configuration folder or else the system's, and the
// ".sync-exclude.lst" files of the folder's own folders), matched the way the discovery walk matches them. One
// path a line, relative to the folder, folders ending in "/"; nothing below a folder that is left out.
//   vorlan-excludedfiles [--confdir <configuration folder>] <local folder>

#include "configfile.h"
#include "excludedfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTextStream>

#include <cstdio>

using namespace Quarn;

namespace {

void walk(ExcludedFiles &excludes, const QString &root, const QString &relative, QTextStream &out)
{
    QDir dir(root + relative);
    const auto entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::DirsFirst);
    for (const auto &entry : entries) {
        const QString path = relative + entry.fileName();
        const auto type = entry.isSymLink() ? ROdidEnums::ItemTypeSoftLink
            : entry.isDir()                 ? ROdidEnums::ItemTypeDirectory
                                            : ROdidEnums::ItemTypeFile;
        if (excludes.traversalPatternMatch(path, type) != RODID_EXCLUDE_NONE) {
            out << path << (type == ROdidEnums::ItemTypeDirectory ? "/" : "") << '\n';
        } else if (type == ROdidEnums::ItemTypeDirectory) {
            walk(excludes, root, path + QLatin1Char('/'), out);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    auto arguments = app.arguments().mid(1);
    if (arguments.size() == 3 && arguments.at(0) == QLatin1String("--confdir")) {
        ConfigFile::setConfDir(arguments.at(1));
        arguments = arguments.mid(2);
    }
    if (arguments.size() != 1 || !QFileInfo(arguments.at(0)).isDir()) {
        std::fprintf(stderr, "usage: vorlan-excludedfiles [--confdir <configuration folder>] <local folder>\n");
        return 2;
    }
    const QString root = QDir(arguments.at(0)).canonicalPath() + QLatin1Char('/');

    ExcludedFiles excludes(root);
    // The user's list where there is one (the tray program makes it from the system's), the system's otherwise.
    const QString userList = ConfigFile().excludeFile(ConfigFile::UserScope);
    excludes.addExcludeFilePath(QFileInfo::exists(userList) ? userList : ConfigFile::excludeFileFromSystem());
    if (!excludes.reloadExcludeFiles()) {
        std::fprintf(stderr, "An exclude list cannot be read\n");
        return 1;
    }
    QTextStream out(stdout);
    walk(excludes, root, QString(), out);
    return 0;
}
