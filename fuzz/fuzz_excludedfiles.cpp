// Exclude lists: the global list and a per-folder ".sync-exclude.lst" (synced content, so anyone sharing
// the folder writes it), compiled and matched against paths the way discovery and the watcher do.

#include "fuzzsupport.h"

#include "excludedfiles.h"

#include <QDir>
#include <QFile>

namespace {
// Larger inputs only make each pattern slower to match; the cost per match is not what this target looks for.
constexpr size_t maxInputSize = 512;

QString scratchPath;
const QString canary = QStringLiteral("fuzz-canary");

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    scratchPath = FuzzSupport::initialize(argc, argv);
    QDir().mkpath(scratchPath + QStringLiteral("/sync/sub"));
    QDir().mkpath(scratchPath + QStringLiteral("/sync/sub/deeper"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > maxInputSize) {
        return 0;
    }
    // flags, then NUL-separated: the global list, the list of "sub", one path per line
    const uint8_t flags = data[0];
    const auto parts = FuzzSupport::splitInput(data + 1, size - 1, 3);

    const QString localPath = scratchPath + QStringLiteral("/sync/");
    const QString globalList = scratchPath + QStringLiteral("/sync-exclude.lst");
    writeFile(globalList, parts.at(0));
    writeFile(localPath + QStringLiteral("sub/.sync-exclude.lst"), parts.at(1));

    ExcludedFiles excludes(localPath);
    excludes.setWildcardsMatchSlash(flags & 1);
    excludes.setExcludeConflictFiles(flags & 2);
    if (flags & 4) {
        excludes.setClientVersion({ 3, 0, 0 });
    }
    excludes.addExcludeFilePath(globalList);
    excludes.reloadExcludeFiles();
    // A plain pattern that must keep working whatever else the lists hold: a bad pattern may only cost itself.
    excludes.addManualExclude(canary);
    if (flags & 8) {
        // The first line of the global list as a manual exclude too, as the settings dialog adds them.
        excludes.addManualExclude(QString::fromUtf8(parts.at(0).split('\n').first()));
    }
    // Discovery enters "sub" first and so picks up its list.
    excludes.traversalPatternMatch(QStringLiteral("sub"), ROdidEnums::ItemTypeDirectory);
    (void)excludes.activeExcludePatterns();

    QStringList paths = QString::fromUtf8(parts.at(2)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    paths << QStringLiteral("sub/a.txt") << QStringLiteral("sub/deeper/b") << QStringLiteral("c~");
    int count = 0;
    for (const auto &path : std::as_const(paths)) {
        if (++count > 16) {
            break;
        }
        // Only paths inside the sync folder: a directory path makes the matcher look for its list on disk.
        if (path.contains(QLatin1String(".."))) {
            continue;
        }
        excludes.traversalPatternMatch(path, ROdidEnums::ItemTypeFile);
        excludes.traversalPatternMatch(path, ROdidEnums::ItemTypeDirectory);
        excludes.isExcluded(localPath + path, localPath, flags & 16);
        excludes.isExcluded(QStringLiteral("/elsewhere/") + path, localPath, false);

        const QString canaryPath = path + QLatin1Char('/') + canary;
        if (!excludes.isExcluded(localPath + canaryPath, localPath, false)) {
            FuzzSupport::violated("the plain pattern stopped matching in isExcluded", canaryPath.toUtf8());
        }
        // Discovery ends its name test at the deepest folder with a list of its own, so only outside "sub".
        if (path != QLatin1String("sub") && !path.startsWith(QLatin1String("sub/"))
            && !path.startsWith(QLatin1Char('/'))
            && excludes.traversalPatternMatch(canaryPath, ROdidEnums::ItemTypeFile) == RODID_EXCLUDE_NONE) {
            FuzzSupport::violated("the plain pattern stopped matching in traversal", canaryPath.toUtf8());
        }
    }
    return 0;
}
