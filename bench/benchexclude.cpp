// Exclude matching speed: paths per second against a 50-pattern root list.
// Usage: benchexclude [path count]   (default 100000)

#include "excludedfiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Builds the list in three groups: 20 extension patterns, 18 bare names or globs and 12 patterns
// with a folder in them, so each shape of pattern takes part in the measured match.
QStringList benchPatterns()
{
    QStringList patterns;
    const char *extensions[] = { "tmp", "bak", "swp", "log", "o", "obj", "pyc", "class", "part", "crdownload", "~lock*",
        "lnk", "dmp", "old", "orig", "rej", "cache", "lock", "pid", "sock" };
    for (const char *ext : extensions)
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(ext));
    const char *names[]
        = { "node_modules/", "build/", ".git/", "__pycache__/", ".idea/", ".vscode/", "Thumbs.db", ".DS_Store", "~$*",
              ".~lock.*#", "*~", "]*.sync-conflict*", "]._*", "\\#*#", ".#*", "core.[0-9]*", "[Tt]emp/", "*.[oa]" };
    for (const char *name : names)
        patterns.append(QString::fromLatin1(name));
    const char *paths[]
        = { "docs/drafts/*.pdf", "photos/*/raw/", "projects/*/out/", "music/cache", "a/b/c/d", "shared/tmp/*",
              "]downloads/*.part", "archive/old/", "src/gen/*.cpp", "var/log/", "media/*.thumb", "]sandbox/*/scratch" };
    for (const char *path : paths)
        patterns.append(QString::fromLatin1(path));
    // The summary at the end of main prints 50 as fixed text, so a pattern added or removed must
    // be matched both here and there; a release build compiles this check out.
    Q_ASSERT(patterns.size() == 50);
    return patterns;
}

QStringList benchPaths(int count)
{
    const char *folders[]
        = { "docs", "photos", "projects", "music", "src", "shared", "media", "notes", "work", "home" };
    const char *subFolders[] = { "drafts", "2024", "raw", "out", "gen", "lib", "tmp", "misc", "x", "archive", "old" };
    const char *extensions[]
        = { "txt", "pdf", "jpg", "cpp", "h", "tmp", "md", "png", "bak", "odt", "log", "py", "mp3" };
    QStringList paths;
    paths.reserve(count);
    // The fixed seed makes every run match the same paths, which keeps figures from different runs
    // comparable. The first draws give 342300 % 10 = 0 for "docs" and 277626 % 4 = 2 for the
    // depth, and path 0 becomes docs/drafts/tmp/file0.jpg.
    quint32 state = 12345;
    const auto next = [&state]() {
        // Unsigned arithmetic wraps at 32 bits, which this generator relies on. The lowest bits of
        // such a sequence repeat after a few steps, so the shift drops them before the callers
        // take a small remainder.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int i = 0; i < count; ++i) {
        QString path = QString::fromLatin1(folders[next() % std::size(folders)]);
        const int depth = int(next() % 4);
        for (int d = 0; d < depth; ++d)
            path += QLatin1Char('/') + QString::fromLatin1(subFolders[next() % std::size(subFolders)]);
        // The running number keeps all paths distinct, even where folders and extension repeat.
        path += QStringLiteral("/file") + QString::number(i) + QLatin1Char('.')
            + QString::fromLatin1(extensions[next() % std::size(extensions)]);
        paths.append(path);
    }
    return paths;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int count = 100000;
    if (argc > 1) {
        bool ok = false;
        count = QByteArray(argv[1]).toInt(&ok);
        if (!ok || count <= 0) {
            std::fprintf(stderr, "usage: %s [path count]\n", argv[0]);
            return 2;
        }
    }

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // The trailing slash lets the relative paths be appended directly when the absolute ones are
    // built further down.
    const QString localPath = dir.path() + QLatin1Char('/');
    const QString listPath = localPath + QStringLiteral(".sync-exclude.lst");
    {
        // The inner block destroys the QFile, which flushes and closes it, before
        // reloadExcludeFiles reads the list from disk.
        QFile list(listPath);
        if (!list.open(QIODevice::WriteOnly))
            return 1;
        list.write(benchPatterns().join(QLatin1Char('\n')).toUtf8());
    }

    ExcludedFiles excludes(localPath);
    excludes.addExcludeFilePath(listPath);
    if (!excludes.reloadExcludeFiles())
        return 1;

    // Built before the timer starts, so that making the strings is not counted as matching.
    const QStringList paths = benchPaths(count);

    QElapsedTimer timer;
    timer.start();
    // Adding up the results gives the summary its count and keeps the calls from being optimised
    // away.
    int excluded = 0;
    for (const QString &path : paths)
        excluded += excludes.traversalPatternMatch(path, ROdidEnums::ItemTypeFile) != RODID_EXCLUDE_NONE;
    const double traversalSeconds = timer.nsecsElapsed() / 1e9;

    // Absolute paths of entries that do not exist: the folder test on disk fails fast.
    timer.restart();
    int excludedFull = 0;
    for (const QString &path : paths)
        excludedFull += excludes.isExcluded(localPath + path, localPath, false);
    const double fullSeconds = timer.nsecsElapsed() / 1e9;

    std::printf("paths: %d\n", count);
    std::printf("patterns: 50\n");
    std::printf("traversal excluded: %d\n", excluded);
    std::printf("traversal match: %.0f paths/s\n", count / traversalSeconds);
    std::printf("full excluded: %d\n", excludedFull);
    std::printf("full match (isExcluded): %.0f paths/s\n", count / fullSeconds);
    return 0;
}
