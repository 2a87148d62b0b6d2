#include "excludedfiles.h"

#include "asserts.h"
#include "conflictnames.h"
#include "filesystembase.h"
#include "utility.h"
#include "vorlanversion.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

Q_LOGGING_CATEGORY(lcExcludedFiles, "brelmont.rodid.exclude", QtInfoMsg)

using namespace Quarn;

namespace {

const auto perFolderExcludeFileName = QStringLiteral(".sync-exclude.lst");

// Groups of every compiled expression, in the order they appear in the templates. Patterns
// contribute no capturing groups of their own (their text is escaped, brackets are classes).
constexpr int excludeGroup = 1;
constexpr int excludeRemoveGroup = 2;

// The folder above the given path, ending in "/"; a trailing "/" of the path itself is skipped.
QString parentBasePath(const QString &path)
{
    if (path.size() < 2)
        return QString();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), path.size() - 2);
    if (slash < 0)
        return QString();
    return path.left(slash + 1);
}

// What a match of a compiled expression excludes: the first of its groups that took part decides.
RODID_EXCLUDE_TYPE exclusionOf(const QRegularExpressionMatch &m)
{
    if (m.capturedStart(excludeGroup) >= 0)
        return RODID_EXCLUDE_PATTERN;
    if (m.capturedStart(excludeRemoveGroup) >= 0)
        return RODID_EXCLUDE_PATTERN_REMOVABLE;
    return RODID_EXCLUDE_NONE;
}

RODID_EXCLUDE_TYPE isBuiltinExcludedName(const QString &path, bool excludeConflictFiles)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QStringView name = QStringView(path).mid(slash + 1);
    const qsizetype len = name.size();

    // The journal and the per-folder logs live inside the sync folder.
    if (len >= 9 && name.startsWith(QLatin1Char('.'))) {
        if (name.contains(QLatin1String(".db"))
            && (name.startsWith(QLatin1String("._sync_"), Qt::CaseInsensitive)
                || name.startsWith(QLatin1String(".sync_"), Qt::CaseInsensitive)
                || name.startsWith(QLatin1String(".rodid_journal.db"), Qt::CaseInsensitive))) {
            return RODID_EXCLUDE_SILENT;
        }
        if (name.startsWith(QLatin1String(".corvelsync.log"), Qt::CaseInsensitive)
            || name.startsWith(QLatin1String(".brelmontsync.log"), Qt::CaseInsensitive)
            || name.startsWith(QLatin1String(".brelmontpermissions.log"), Qt::CaseInsensitive)) {
            return RODID_EXCLUDE_SILENT;
        }
    }

    if (len > 254)
        return RODID_EXCLUDE_NAME_TOO_LONG;

    if (len > 1 && name.endsWith(QLatin1Char('.')))
        return RODID_EXCLUDE_BAD_NAME;

    if (rodid_is_windows_reserved_word(name))
        return RODID_EXCLUDE_SILENT;

    for (const QChar c : path) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == u'"' || u == u'*' || u == u':' || u == u'<' || u == u'>' || u == u'?' || u == u'\\'
            || u == u'|') {
            return RODID_EXCLUDE_BAD_NAME;
        }
    }

    if (len == 11 && name.compare(QLatin1String("desktop.ini"), Qt::CaseInsensitive) == 0)
        return RODID_EXCLUDE_SILENT;

    if (excludeConflictFiles) {
        if (Utility::isCaseClashConflictFile(path))
            return RODID_EXCLUDE_CASE_CLASH_COPY;
        if (Utility::isConflictFile(path))
            return RODID_EXCLUDE_CONFLICT_COPY;
    }
    return RODID_EXCLUDE_NONE;
}

} // namespace

bool rodid_is_windows_reserved_word(const QStringView &name)
{
    const qsizetype len = name.size();
    if (len == 2) {
        const char16_t first = name.at(0).unicode();
        const bool asciiLetter = (first >= u'a' && first <= u'z') || (first >= u'A' && first <= u'Z');
        return name.at(1) == QLatin1Char(':') && asciiLetter;
    }

    if (len == 3 || (len > 3 && name.at(3) == QLatin1Char('.'))) {
        const QStringView head = name.left(3);
        for (const char *word : { "CON", "PRN", "AUX", "NUL" }) {
            if (head.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
                return true;
        }
    }

    if (len == 4 || (len > 4 && name.at(4) == QLatin1Char('.'))) {
        const QStringView head = name.left(4);
        const QChar digit = head.at(3);
        if (digit >= QLatin1Char('1') && digit <= QLatin1Char('9')
            && (head.left(3).compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0
                || head.left(3).compare(QLatin1String("LPT"), Qt::CaseInsensitive) == 0)) {
            return true;
        }
    }

    return name.compare(QLatin1String("CLOCK$"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("$Recycle.Bin"), Qt::CaseInsensitive) == 0;
}

void rodid_exclude_expand_escapes(QByteArray &line)
{
    char *data = line.data();
    const qsizetype size = line.size();
    qsizetype out = 0;
    for (qsizetype in = 0; in < size; ++in) {
        if (data[in] != '\\' || in + 1 == size) {
            data[out++] = data[in];
            continue;
        }
        const char next = data[++in];
        switch (next) {
        case '"':
        case '#':
        case '\'':
        case '?':
            data[out++] = next;
            break;
        case 'a':
            data[out++] = '\a';
            break;
        case 'b':
            data[out++] = '\b';
            break;
        case 'f':
            data[out++] = '\f';
            break;
        case 'n':
            data[out++] = '\n';
            break;
        case 'r':
            data[out++] = '\r';
            break;
        case 't':
            data[out++] = '\t';
            break;
        case 'v':
            data[out++] = '\v';
            break;
        default:
            // Left for the pattern compiler, which reads "\*", "\[" and "\\" as literals.
            data[out++] = '\\';
            data[out++] = next;
            break;
        }
    }
    line.truncate(out);
}

ExcludedFiles::ExcludedFiles(const QString &localPath)
    : _localPath(localPath)
    , _clientVersion(VORLAN_VERSION_MAJOR, VORLAN_VERSION_MINOR, VORLAN_VERSION_PATCH)
{
    ROD_ASSERT(_localPath.endsWith(QLatin1Char('/')));
}

ExcludedFiles::~ExcludedFiles() = default;

void ExcludedFiles::addExcludeFilePath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QStringView fileName = QStringView(path).mid(slash + 1);
    // The global list applies to the whole folder wherever it is kept.
    const BasePathString basePath = fileName.compare(QLatin1String("sync-exclude.lst"), Qt::CaseInsensitive) == 0
        ? _localPath
        : path.left(slash + 1);

    QStringList &files = _excludeFilesByBase[basePath];
    if (!files.contains(path))
        files.append(path);
}

void ExcludedFiles::setExcludeConflictFiles(bool onoff)
{
    _excludeConflictFiles = onoff;
}

void ExcludedFiles::addManualExclude(const QString &expr)
{
    addManualExclude(expr, _localPath);
}

void ExcludedFiles::addManualExclude(const QString &expr, const QString &basePath)
{
    ROD_ASSERT(basePath.endsWith(QLatin1Char('/')));
    // A lone "*" would exclude the whole folder.
    if (expr.trimmed() == QLatin1String("*"))
        return;
    _manualExcludesByBase[basePath].append(expr);
    _patternsByBase[basePath].append(expr);
    prepare(basePath);
}

void ExcludedFiles::clearManualExcludes()
{
    _manualExcludesByBase.clear();
    reloadExcludeFiles();
}

void ExcludedFiles::setWildcardsMatchSlash(bool onoff)
{
    _wildcardsMatchSlash = onoff;
    prepare();
}

void ExcludedFiles::setClientVersion(Version version)
{
    _clientVersion = version;
}

QStringList ExcludedFiles::activeExcludePatterns() const
{
    QSet<QString> patterns;
    for (const QStringList &list : _patternsByBase)
        for (const QString &pattern : list)
            patterns.insert(pattern);
    return patterns.values();
}

bool ExcludedFiles::versionDirectiveKeepNextLine(const QByteArray &directive) const
{
    if (!directive.startsWith("#!version"))
        return true;

    const QList<QByteArray> fields = directive.split(' ');
    if (fields.size() != 3)
        return true;
    const QList<QByteArray> parts = fields.at(2).split('.');
    if (parts.size() != 3)
        return true;

    const auto number = [](const QByteArray &text) {
        bool ok = false;
        const int value = text.toInt(&ok, 10);
        return ok ? value : 0;
    };
    const Version version(number(parts.at(0)), number(parts.at(1)), number(parts.at(2)));

    const QByteArray &op = fields.at(1);
    if (op == "<=")
        return _clientVersion <= version;
    if (op == "<")
        return _clientVersion < version;
    if (op == ">")
        return _clientVersion > version;
    if (op == ">=")
        return _clientVersion >= version;
    if (op == "==")
        return _clientVersion == version;
    return true;
}

bool ExcludedFiles::reloadExcludeFiles()
{
    _patternsByBase.clear();
    clearExpressions();

    bool success = true;
    for (auto base = _excludeFilesByBase.begin(); base != _excludeFilesByBase.end();) {
        QStringList &files = base.value();
        for (auto it = files.begin(); it != files.end();) {
            if (!QFileInfo::exists(*it)) {
                qWarning() << "Exclude list file does not exist, skipping:" << *it;
                it = files.erase(it);
                continue;
            }
            QFile file(*it);
            if (file.open(QIODevice::ReadOnly)) {
                loadExcludeFilePatterns(base.key(), file);
            } else {
                success = false;
                qWarning() << "System exclude list file could not be opened:" << *it;
            }
            ++it;
        }
        if (files.isEmpty())
            base = _excludeFilesByBase.erase(base);
        else
            ++base;
    }

    for (auto it = _manualExcludesByBase.cbegin(); it != _manualExcludesByBase.cend(); ++it) {
        _patternsByBase[it.key()].append(it.value());
        prepare(it.key());
    }
    return success;
}

void ExcludedFiles::loadExcludeFilePatterns(const QString &basePath, QFile &file)
{
    QStringList patterns;
    const auto readFailed = [&file]() {
        if (file.error() == QFileDevice::NoError)
            return false;
        qCWarning(lcExcludedFiles).nospace().noquote()
            << "failed to load exclude patterns from file, assume empty ignore list"
            << " fileName=" << file.fileName() << " error=" << int(file.error())
            << " errorString=" << file.errorString();
        return true;
    };

    while (!file.atEnd()) {
        QByteArray line = file.readLine().trimmed();
        if (readFailed())
            return;
        if (line.startsWith("#!version") && !versionDirectiveKeepNextLine(line)) {
            file.readLine();
            if (readFailed())
                return;
        }
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (QString::fromUtf8(line).trimmed() == QLatin1String("*"))
            continue;
        rodid_exclude_expand_escapes(line);
        patterns.append(QString::fromUtf8(line));
    }

    QStringList &inForce = _patternsByBase[basePath];
    inForce.append(patterns);
    if (!inForce.isEmpty())
        prepare(basePath);
}

QString ExcludedFiles::convertToRegexpSyntax(QString exp, bool wildcardsMatchSlash)
{
    QString regex;
    QString pending;
    const auto flush = [&]() {
        regex.append(QRegularExpression::escape(pending));
        pending.clear();
    };

    const qsizetype size = exp.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = exp.at(i);
        if (c == QLatin1Char('*')) {
            flush();
            regex.append(wildcardsMatchSlash ? QLatin1String(".*") : QLatin1String("[^/]*"));
        } else if (c == QLatin1Char('?')) {
            flush();
            regex.append(wildcardsMatchSlash ? QLatin1String(".") : QLatin1String("[^/]"));
        } else if (c == QLatin1Char('[')) {
            flush();
            qsizetype close = -1;
            for (qsizetype j = i + 1; j < size; ++j) {
                if (exp.at(j) == QLatin1Char('\\') && j + 1 < size && exp.at(j + 1) == QLatin1Char(']')) {
                    ++j;
                    continue;
                }
                if (exp.at(j) == QLatin1Char(']')) {
                    close = j;
                    break;
                }
            }
            if (close == -1) {
                regex.append(QLatin1String("\\["));
                continue;
            }
            QString bracket = exp.mid(i, close - i + 1);
            if (bracket.size() > 1 && bracket.at(1) == QLatin1Char('!'))
                bracket[1] = QLatin1Char('^');
            regex.append(bracket);
            i = close;
        } else if (c == QLatin1Char('\\')) {
            flush();
            if (i + 1 == size) {
                regex.append(QLatin1String("\\\\"));
                continue;
            }
            const QChar next = exp.at(i + 1);
            if (next == QLatin1Char('*') || next == QLatin1Char('?') || next == QLatin1Char('[')
                || next == QLatin1Char('\\')) {
                regex.append(QRegularExpression::escape(QString(next)));
            } else {
                pending.append(c);
                pending.append(next);
            }
            ++i;
        } else {
            pending.append(c);
        }
    }
    flush();
    return regex;
}

QString ExcludedFiles::extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash)
{
    const QString name = exclude.mid(exclude.lastIndexOf(QLatin1Char('/')) + 1);
    if (!wildcardsMatchSlash)
        return name;

    const auto isWildcard = [](QChar c) { return c == QLatin1Char('*') || c == QLatin1Char('?'); };
    qsizetype lastPlain = name.size() - 1;
    while (lastPlain >= 0 && isWildcard(name.at(lastPlain)))
        --lastPlain;
    if (lastPlain < 0)
        return name;

    qsizetype wildcard = lastPlain - 1;
    while (wildcard >= 0 && !isWildcard(name.at(wildcard)))
        --wildcard;
    if (wildcard < 0)
        return name;

    // The wildcard may lie inside a bracket expression, and cutting there would leave a
    // trigger that misses names the pattern matches. Trigger on every name instead.
    if (QStringView(name).left(wildcard).contains(QLatin1Char('[')))
        return QStringLiteral("*");

    return QLatin1Char('*') + name.mid(wildcard + 1);
}

void ExcludedFiles::clearExpressions()
{
    _traversalNameRegexFile.clear();
    _traversalNameRegexDir.clear();
    _traversalPathRegexFile.clear();
    _traversalPathRegexDir.clear();
    _fullMatchRegexFile.clear();
    _fullMatchRegexDir.clear();
}

void ExcludedFiles::prepare()
{
    clearExpressions();
    const QList<BasePathString> bases = _patternsByBase.keys();
    for (const BasePathString &base : bases)
        prepare(base);
}

void ExcludedFiles::prepare(const BasePathString &basePath)
{
    QString pathAnyKeep, pathAnyRemove, pathDirKeep, pathDirRemove;
    // The same path patterns without the folder prefix: the full match sees only the part of a path
    // below the list's folder, so that no pattern reaches the names of the folders above it.
    QString belowAnyKeep, belowAnyRemove, belowDirKeep, belowDirRemove;
    QString nameAnyKeep, nameAnyRemove, nameDirKeep, nameDirRemove;
    QString triggerAny, triggerDir;

    const auto appendTo = [](QString &group, const QString &regex) {
        if (!group.isEmpty())
            group.append(QLatin1Char('|'));
        group.append(regex);
    };

    // Folder names are literal text, never wildcards.
    const QString relativeBase = QRegularExpression::escape(basePath.mid(_localPath.size()));

    const QStringList patterns = _patternsByBase.value(basePath);
    for (const QString &original : patterns) {
        if (original.startsWith(QLatin1Char('\n')) || original.startsWith(QLatin1Char('\r')))
            continue;

        QString pattern = original;
        const bool dirOnly = pattern.endsWith(QLatin1Char('/'));
        if (dirOnly)
            pattern.chop(1);
        const bool removable = pattern.startsWith(QLatin1Char(']'));
        if (removable)
            pattern.remove(0, 1);
        const bool fullPath = pattern.contains(QLatin1Char('/'));

        const QString below = convertToRegexpSyntax(pattern, _wildcardsMatchSlash);
        const QString regex = fullPath ? relativeBase + below : below;

        // One broken bracket expression would otherwise invalidate every pattern of the list.
        const QRegularExpression check(regex);
        if (!check.isValid()) {
            qCWarning(lcExcludedFiles) << "Ignoring invalid exclude pattern" << original << "in" << basePath << ":"
                                       << check.errorString();
            continue;
        }

        if (fullPath) {
            appendTo(
                dirOnly ? (removable ? pathDirRemove : pathDirKeep) : (removable ? pathAnyRemove : pathAnyKeep), regex);
            appendTo(
                dirOnly ? (removable ? belowDirRemove : belowDirKeep) : (removable ? belowAnyRemove : belowAnyKeep),
                below);
        } else {
            appendTo(
                dirOnly ? (removable ? nameDirRemove : nameDirKeep) : (removable ? nameAnyRemove : nameAnyKeep), regex);
        }

        if (fullPath) {
            QString trigger = convertToRegexpSyntax(extractBnameTrigger(pattern, _wildcardsMatchSlash), true);
            if (!QRegularExpression(trigger).isValid())
                trigger = QStringLiteral(".*");
            appendTo(dirOnly ? triggerDir : triggerAny, trigger);
        }
    }

    for (QString *group :
        { &pathAnyKeep, &pathAnyRemove, &pathDirKeep, &pathDirRemove, &belowAnyKeep, &belowAnyRemove, &belowDirKeep,
            &belowDirRemove, &nameAnyKeep, &nameAnyRemove, &nameDirKeep, &nameDirRemove, &triggerAny, &triggerDir }) {
        if (group->isEmpty())
            *group = QStringLiteral("a^");
    }

    // Multi-argument arg() fills every placeholder in one pass, so "%1" inside a pattern stays as it is.
    const auto options
        = Utility::fsCasePreserving() ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption;
    const auto install = [&](QMap<BasePathString, QRegularExpression> &map, const QString &text) {
        QRegularExpression regex(text, options);
        regex.optimize();
        if (!regex.isValid())
            qCWarning(lcExcludedFiles) << "Exclude expression of" << basePath << "is invalid:" << regex.errorString();
        map.insert(basePath, regex);
    };

    install(_traversalNameRegexFile,
        QStringLiteral("^(?P<exclude>%1)$|^(?P<excluderemove>%2)$|^(?P<trigger>%3)$")
            .arg(nameAnyKeep, nameAnyRemove, triggerAny));
    install(_traversalNameRegexDir,
        QStringLiteral("^(?P<exclude>%1|%2)$|^(?P<excluderemove>%3|%4)$|^(?P<trigger>%5|%6)$")
            .arg(nameAnyKeep, nameDirKeep, nameAnyRemove, nameDirRemove, triggerAny, triggerDir));
    install(_traversalPathRegexFile,
        QStringLiteral("^(?P<exclude>%1)(?:$|/)|^(?P<excluderemove>%2)(?:$|/)").arg(pathAnyKeep, pathAnyRemove));
    install(_traversalPathRegexDir,
        QStringLiteral("^(?P<exclude>%1|%2)(?:$|/)|^(?P<excluderemove>%3|%4)(?:$|/)")
            .arg(pathAnyKeep, pathDirKeep, pathAnyRemove, pathDirRemove));
    install(_fullMatchRegexFile,
        QStringLiteral("(?P<exclude>^(?:%1)(?:$|/)|(?:^|/)(?:%2)(?:$|/)|(?:^|/)(?:%3)/)"
                       "|(?P<excluderemove>^(?:%4)(?:$|/)|(?:^|/)(?:%5)(?:$|/)|(?:^|/)(?:%6)/)")
            .arg(belowAnyKeep, nameAnyKeep, nameDirKeep, belowAnyRemove, nameAnyRemove, nameDirRemove));
    install(_fullMatchRegexDir,
        QStringLiteral("(?P<exclude>^(?:%1|%2)(?:$|/)|(?:^|/)(?:%3|%4)(?:$|/))"
                       "|(?P<excluderemove>^(?:%5|%6)(?:$|/)|(?:^|/)(?:%7|%8)(?:$|/))")
            .arg(belowAnyKeep, belowDirKeep, nameAnyKeep, nameDirKeep, belowAnyRemove, belowDirRemove, nameAnyRemove,
                nameDirRemove));
}

RODID_EXCLUDE_TYPE ExcludedFiles::traversalPatternMatch(const QString &path, ROdidEnums::ItemType filetype)
{
    const RODID_EXCLUDE_TYPE builtin = isBuiltinExcludedName(path, _excludeConflictFiles);
    if (builtin != RODID_EXCLUDE_NONE)
        return builtin;
    if (_patternsByBase.isEmpty())
        return RODID_EXCLUDE_NONE;

    const bool isDir = filetype == ROdidEnums::ItemTypeDirectory;
    if (isDir) {
        // Discovery enters a folder before its contents, so its own list is in force for them.
        const QString listFile = _localPath + path + QLatin1Char('/') + perFolderExcludeFileName;
        if (FileSystem::isReadable(listFile)) {
            addExcludeFilePath(listFile);
            reloadExcludeFiles();
        }
    } else if (filetype != ROdidEnums::ItemTypeFile) {
        return RODID_EXCLUDE_NONE;
    }

    const QStringView baseName = QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);

    // The cheap name test first; a trigger says a full-path pattern may match.
    const auto &nameRegexes = isDir ? _traversalNameRegexDir : _traversalNameRegexFile;
    QString base = _localPath + path;
    while (base.size() > _localPath.size()) {
        base = parentBasePath(base);
        const auto regex = nameRegexes.constFind(base);
        if (regex == nameRegexes.cend())
            continue;
        const QRegularExpressionMatch m = regex->match(baseName);
        if (!m.hasMatch())
            return RODID_EXCLUDE_NONE;
        const RODID_EXCLUDE_TYPE excluded = exclusionOf(m);
        if (excluded != RODID_EXCLUDE_NONE)
            return excluded;
    }

    const auto &pathRegexes = isDir ? _traversalPathRegexDir : _traversalPathRegexFile;
    base = _localPath + path;
    while (base.size() > _localPath.size()) {
        base = parentBasePath(base);
        const auto regex = pathRegexes.constFind(base);
        if (regex == pathRegexes.cend())
            continue;
        const QRegularExpressionMatch m = regex->match(path);
        const RODID_EXCLUDE_TYPE excluded = exclusionOf(m);
        if (excluded != RODID_EXCLUDE_NONE)
            return excluded;
    }
    return RODID_EXCLUDE_NONE;
}

RODID_EXCLUDE_TYPE ExcludedFiles::fullPatternMatch(const QString &path, ROdidEnums::ItemType filetype) const
{
    const RODID_EXCLUDE_TYPE builtin = isBuiltinExcludedName(path, _excludeConflictFiles);
    if (builtin != RODID_EXCLUDE_NONE)
        return builtin;
    if (_patternsByBase.isEmpty())
        return RODID_EXCLUDE_NONE;

    // Each list is matched against the part of the path below its own folder.
    const QString relative = path.startsWith(_localPath) ? path.mid(_localPath.size()) : path;

    const auto &regexes = filetype == ROdidEnums::ItemTypeDirectory ? _fullMatchRegexDir : _fullMatchRegexFile;
    QString base = _localPath + relative;
    while (base.size() > _localPath.size()) {
        base = parentBasePath(base);
        const auto regex = regexes.constFind(base);
        if (regex == regexes.cend())
            continue;
        const QRegularExpressionMatch m = regex->match(QStringView(relative).mid(base.size() - _localPath.size()));
        const RODID_EXCLUDE_TYPE excluded = exclusionOf(m);
        if (excluded != RODID_EXCLUDE_NONE)
            return excluded;
    }
    return RODID_EXCLUDE_NONE;
}

bool ExcludedFiles::isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const
{
    const Qt::CaseSensitivity cs = Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (!filePath.startsWith(basePath, cs))
        return true;

    if (excludeHidden) {
        QString current = filePath;
        while (current.size() > basePath.size()) {
            const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
            const QStringView name = QStringView(current).mid(slash + 1);
            if (name != perFolderExcludeFileName
                && (name.startsWith(QLatin1Char('.')) || FileSystem::isFileHidden(current))) {
                return true;
            }
            if (slash < 0)
                break;
            current.truncate(slash);
        }
    }

    const ROdidEnums::ItemType type
        = FileSystem::isDir(filePath) ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile;

    QString relative = filePath.mid(basePath.size());
    if (relative.endsWith(QLatin1Char('/')))
        relative.chop(1);

    return fullPatternMatch(relative, type) != RODID_EXCLUDE_NONE;
}
