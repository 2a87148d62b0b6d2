/*
 * Decides whether a file or folder is left out of synchronisation, first by fixed rules on its
 * name, then by wildcard patterns from list files and from callers. The patterns are kept per
 * folder in _patternsByBase; prepare() turns a folder's patterns into regex fragments,
 * installExpressions() joins them into six expressions, and match() runs these.
 * traversalPatternMatch() serves a walk from the top down and loads lists on the way, while
 * fullPatternMatch() judges one path together with the folders above it. Registering a list does
 * not read it: reloadExcludeFiles() must follow addExcludeFilePath(). Matching can drop a failing
 * pattern and rebuild expressions, even from a const call.
 */
#include "excludedfiles.h"

#include "asserts.h"
#include "conflictnames.h"
#include "filesystembase.h"
#include "utility.h"
#include "vorlanversion.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <algorithm>

#include <array>

Q_LOGGING_CATEGORY(lcExcludedFiles, "brelmont.rodid.exclude", QtInfoMsg)

using namespace Quarn;

namespace {

// The list a folder may hold for its own contents. It differs by the leading dot from
// "sync-exclude.lst", which addExcludeFilePath() treats as the global list.
const auto perFolderExcludeFileName = QStringLiteral(".sync-exclude.lst");

// The capturing groups of every compiled expression, in the order they appear in its text. Patterns add no
// groups of their own: their text is escaped, and a class keeps whatever it holds inside itself.
constexpr int excludeGroup = 1;
// Groups are numbered by their opening parentheses, so a shape must open "exclude" first and
// "excluderemove" second. A trigger group, where a shape has one, comes third and needs no
// constant: resultOf() infers it when neither of these two took part.
constexpr int excludeRemoveGroup = 2;

// Bounds the work and memory of one match, so that a pattern that backtracks without end ends in an error
// instead of running for minutes. The engine's own defaults are the same or larger.
const QString &matchBounds()
{
    // Built once, on first use. LIMIT_HEAP counts in KiB, so 65536 allows 64 MiB.
    static const QString bounds = [] {
        const QString wanted = QStringLiteral("(*LIMIT_MATCH=10000000)(*LIMIT_HEAP=65536)");
        // An engine that does not know these settings keeps its own defaults.
        return QRegularExpression(wanted + QLatin1Char('a')).isValid() ? wanted : QString();
    }();
    return bounds;
}

// The texts a list's patterns are sorted into. The full match sees only the part of a path below the list's
// folder, so it takes the path patterns without the folder prefix ("Below"), and no pattern reaches the names
// of the folders above the list.
enum Group {
    // "Dir" groups take patterns written with a trailing "/", which are meant for folders; "Any"
    // groups take the rest. "Remove" groups take patterns written with a leading "]", "Keep"
    // groups those without.
    PathAnyKeep,
    PathAnyRemove,
    PathDirKeep,
    PathDirRemove,
    BelowAnyKeep,
    BelowAnyRemove,
    BelowDirKeep,
    BelowDirRemove,
    NameAnyKeep,
    NameAnyRemove,
    NameDirKeep,
    NameDirRemove,
    // Triggers hold the last name of path patterns. They exclude nothing themselves, but tell the
    // traversal that the slower path expressions are worth running.
    TriggerAny,
    TriggerDir,
    GroupCount
};

// An expression: its text, whose placeholders %1 to %8 stand for the groups listed.
struct ExpressionShape
{
    // The entry at index 0 of groups fills %1, the one at index 1 fills %2, and so on up to %8.
    QStringView text;
    std::array<Group, 8> groups;
    // Slots past this count are zero-initialised and so read as PathAnyKeep, the first enumerator.
    // Code that walks the groups must stop here, or takesPart() would claim path patterns for
    // shapes that do not use them.
    int groupsUsed;
};

// In the order of ExcludedFiles::Expression.
const ExpressionShape expressionShapes[] = {
    { u"^(?P<exclude>%1)$|^(?P<excluderemove>%2)$|^(?P<trigger>%3)$", { NameAnyKeep, NameAnyRemove, TriggerAny }, 3 },
    { u"^(?P<exclude>%1|%2)$|^(?P<excluderemove>%3|%4)$|^(?P<trigger>%5|%6)$",
        { NameAnyKeep, NameDirKeep, NameAnyRemove, NameDirRemove, TriggerAny, TriggerDir }, 6 },
    { u"^(?P<exclude>%1)(?:$|/)|^(?P<excluderemove>%2)(?:$|/)", { PathAnyKeep, PathAnyRemove }, 2 },
    { u"^(?P<exclude>%1|%2)(?:$|/)|^(?P<excluderemove>%3|%4)(?:$|/)",
        { PathAnyKeep, PathDirKeep, PathAnyRemove, PathDirRemove }, 4 },
    { u"(?P<exclude>^(?:%1)(?:$|/)|(?:^|/)(?:%2)(?:$|/)|(?:^|/)(?:%3)/)"
      u"|(?P<excluderemove>^(?:%4)(?:$|/)|(?:^|/)(?:%5)(?:$|/)|(?:^|/)(?:%6)/)",
        { BelowAnyKeep, NameAnyKeep, NameDirKeep, BelowAnyRemove, NameAnyRemove, NameDirRemove }, 6 },
    { u"(?P<exclude>^(?:%1|%2)(?:$|/)|(?:^|/)(?:%3|%4)(?:$|/))"
      u"|(?P<excluderemove>^(?:%5|%6)(?:$|/)|(?:^|/)(?:%7|%8)(?:$|/))",
        { BelowAnyKeep, BelowDirKeep, NameAnyKeep, NameDirKeep, BelowAnyRemove, BelowDirRemove, NameAnyRemove,
            NameDirRemove },
        8 },
};

// Fills every placeholder in one pass, so that a "%1" inside a pattern stays as it is. An empty group becomes
// "a^", which never matches.
template<typename Groups> QString expressionText(const ExpressionShape &shape, const Groups &groups)
{
    // The bounds have to come first, because PCRE2 accepts such settings only at the very start of
    // a pattern.
    QString text = matchBounds();
    for (qsizetype i = 0; i < shape.text.size(); ++i) {
        const QChar c = shape.text.at(i);
        const QChar next = i + 1 < shape.text.size() ? shape.text.at(i + 1) : QChar();
        if (c == QLatin1Char('%') && next >= QLatin1Char('1') && next <= QLatin1Char('8')) {
            // The digit picks the slot and the slot names the group: "%2" gives index 1, which in
            // the first shape is NameAnyRemove.
            const QString &group = groups[shape.groups[next.unicode() - u'1']];
            text += group.isEmpty() ? QStringLiteral("a^") : group;
            ++i;
        } else {
            text += c;
        }
    }
    return text;
}

// Whether a pattern with these groups takes any part in an expression of this shape.
template<typename Groups> bool takesPart(const ExpressionShape &shape, const Groups &groups)
{
    for (int i = 0; i < shape.groupsUsed; ++i) {
        if (!groups[shape.groups[i]].isEmpty())
            return true;
    }
    return false;
}

// The folder above the given path, ending in "/"; a trailing "/" of the path itself is skipped.
QString parentBasePath(const QString &path)
{
    // Qt counts a negative start position from the end, so without this check "/" would be
    // searched from its last character and returned as its own parent.
    if (path.size() < 2)
        return QString();
    // Starting at the second last character skips a trailing "/". So "/s/a/b" gives "/s/a/", and
    // that in turn gives "/s/", which lets callers climb by feeding the result back in.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), path.size() - 2);
    if (slash < 0)
        return QString();
    return path.left(slash + 1);
}

// Applies the rules that hold without any list. The first rule that fits decides, so the order
// matters: a journal or a partial download with a very long name is still skipped silently rather
// than reported as too long.
RODID_EXCLUDE_TYPE isBuiltinExcludedName(
    const QString &path, bool excludeConflictFiles, ExcludedFiles::NameRules nameRules)
{
    const QStringView name = Utility::fileNameOf(path);
    const qsizetype len = name.size();

    // The journal and the per-folder logs live inside the sync folder.
    if (len >= 9 && name.startsWith(QLatin1Char('.'))) {
        if (ExcludedFiles::isJournalFileName(name)) {
            return RODID_EXCLUDE_SILENT;
        }
        if (name.startsWith(QLatin1String(".corvelsync.log"), Qt::CaseInsensitive)
            || name.startsWith(QLatin1String(".brelmontsync.log"), Qt::CaseInsensitive)
            || name.startsWith(QLatin1String(".brelmontpermissions.log"), Qt::CaseInsensitive)) {
            return RODID_EXCLUDE_SILENT;
        }
    }

    // A download in progress: ".<name>.~<1 to 8 hex digits>" beside its target. It is never content of its own.
    if (len >= 4 && name.startsWith(QLatin1Char('.'))) {
        // The last ".~" counts, since the target's own name may hold one too. In ".a.txt.~1f" the
        // marker is at 6 and the digits are "1f". A marker at 0 or 1 leaves no name between the
        // leading dot and itself, so such a name is not taken for a download. Upper case digits do
        // not qualify.
        const qsizetype marker = name.lastIndexOf(QLatin1String(".~"));
        const QStringView digits = marker > 1 ? name.mid(marker + 2) : QStringView();
        if (!digits.isEmpty() && digits.size() <= 8 && std::all_of(digits.begin(), digits.end(), [](QChar c) {
                return (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                    || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
            })) {
            return RODID_EXCLUDE_SILENT;
        }
    }

    if (len > 254)
        return RODID_EXCLUDE_NAME_TOO_LONG;

    // Windows cannot store these names; elsewhere they are ordinary names, and what a server refuses of them
    // it says itself.
    const bool windowsNames = nameRules == ExcludedFiles::NameRules::Windows;
    // The length check leaves a name that is just "." to the later rules.
    if (windowsNames && len > 1 && name.endsWith(QLatin1Char('.')))
        return RODID_EXCLUDE_BAD_NAME;

    if (windowsNames && rodid_is_windows_reserved_word(name))
        return RODID_EXCLUDE_SILENT;

    // Windows stores no control character in a name; elsewhere only a line break is no name to synchronise
    if (windowsNames) {
        // The whole path is scanned, not just its last name, so a forbidden character in a folder
        // above also rejects the item. "/" is absent from the set because it separates the names.
        for (const QChar c : path) {
            const char16_t u = c.unicode();
            if (u < 0x20 || u == u'"' || u == u'*' || u == u':' || u == u'<' || u == u'>' || u == u'?' || u == u'\\'
                || u == u'|') {
                return RODID_EXCLUDE_BAD_NAME;
            }
        }
    } else if (Utility::holdsLineBreak(path)) {
        return RODID_EXCLUDE_BAD_NAME;
    }

    // The desktop's own settings of a folder, which this program writes to give the sync folder its icon: on
    // Windows "desktop.ini", on Linux ".directory".
    if (len == 11 && name.compare(QLatin1String("desktop.ini"), Qt::CaseInsensitive) == 0)
        return RODID_EXCLUDE_SILENT;
    // Compared with case, unlike "desktop.ini" above. The length test in front spares most names
    // the text comparison.
    if (len == 10 && name == QLatin1String(".directory"))
        return RODID_EXCLUDE_SILENT;

    // most names are no copy, as their file name shows at one look
    if (excludeConflictFiles && Utility::mayHoldConflictTag(name)) {
        // Asked before the general conflict test, so a name that both tests accept is reported as
        // a case clash.
        if (Utility::isCaseClashConflictFile(path))
            return RODID_EXCLUDE_CASE_CLASH_COPY;
        if (Utility::isConflictFile(path))
            return RODID_EXCLUDE_CONFLICT_COPY;
    }
    return RODID_EXCLUDE_NONE;
}

} // namespace

// Tells whether Windows reserves the name, for a device or for the system. Device names are
// reserved with an extension as well: "con" and "NUL.txt" match, "console" does not, because its
// fourth character is no dot.
bool rodid_is_windows_reserved_word(const QStringView &name)
{
    const qsizetype len = name.size();
    // A drive such as "C:". No other reserved name has two characters, so the answer is final
    // here.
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

    // Numbered ports run from 1 to 9, so "COM1" and "lpt9.log" match while "COM0" does not.
    if (len == 4 || (len > 4 && name.at(4) == QLatin1Char('.'))) {
        const QStringView head = name.left(4);
        const QChar digit = head.at(3);
        if (digit >= QLatin1Char('1') && digit <= QLatin1Char('9')
            && (head.left(3).compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0
                || head.left(3).compare(QLatin1String("LPT"), Qt::CaseInsensitive) == 0)) {
            return true;
        }
    }

    // These two match as a whole name only; "CLOCK$.txt" is not reserved here.
    return name.compare(QLatin1String("CLOCK$"), Qt::CaseInsensitive) == 0
        || name.compare(QLatin1String("$Recycle.Bin"), Qt::CaseInsensitive) == 0;
}

// Rewrites the line in place. Two bytes read become one or two bytes written, so the write
// position never overtakes the read position. For example, the four bytes of "a\#b" shrink to the
// three of "a#b", and the rest is cut off at the end.
void rodid_exclude_expand_escapes(QByteArray &line)
{
    char *data = line.data();
    const qsizetype size = line.size();
    qsizetype out = 0;
    for (qsizetype in = 0; in < size; ++in) {
        // A backslash that ends the line has nothing to escape and is copied as it is, which also
        // keeps the read below within the buffer.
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
            // Both bytes are kept, so a sequence unknown here, such as "\x", survives unchanged.
            data[out++] = next;
            break;
        }
    }
    line.truncate(out);
}

// Matches by prefix and by a ".db" anywhere in the name, so side files such as ".sync_1.db-wal"
// count as journal files too.
bool ExcludedFiles::isJournalFileName(QStringView name)
{
    return name.size() >= 9 && name.contains(QLatin1String(".db"))
        && (name.startsWith(QLatin1String("._sync_"), Qt::CaseInsensitive)
            || name.startsWith(QLatin1String(".sync_"), Qt::CaseInsensitive)
            || name.startsWith(QLatin1String(".rodid_journal.db"), Qt::CaseInsensitive));
}

ExcludedFiles::ExcludedFiles(const QString &localPath)
    : _localPath(localPath)
    , _clientVersion(VORLAN_VERSION_MAJOR, VORLAN_VERSION_MINOR, VORLAN_VERSION_PATCH)
{
    // The trailing "/" is relied on throughout: relative paths are cut off by the length of
    // _localPath, and the loops that climb folders stop when the base has shrunk to exactly this
    // length.
    ROD_ASSERT(_localPath.endsWith(QLatin1Char('/')));
}

ExcludedFiles::~ExcludedFiles() = default;

// Registers a list under the folder its patterns apply to, without reading it. Adding the same
// path again changes nothing, so a folder visited repeatedly does not have its patterns doubled.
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
    // Read at the time of a match, so no expression needs rebuilding.
    _excludeConflictFiles = onoff;
}

void ExcludedFiles::addManualExclude(const QString &expr)
{
    addManualExclude(expr, _localPath);
}

// Adds a pattern that takes effect at once. It is stored twice: _patternsByBase holds what is in
// force and is emptied by each reload, while _manualExcludesByBase lets reloadExcludeFiles() put
// the pattern back afterwards.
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
    // Patterns in force do not record where they came from, so the manual ones are removed by
    // building everything anew from the list files.
    reloadExcludeFiles();
}

void ExcludedFiles::setWildcardsMatchSlash(bool onoff)
{
    _wildcardsMatchSlash = onoff;
    // The setting is baked into the expression text during conversion, so the expressions have to
    // be built again.
    prepare();
}

void ExcludedFiles::setIgnoresCase(bool ignores)
{
    // The effective value must be read before the assignment. Setting explicitly what the file
    // system already implies changes nothing and saves the rebuild.
    const bool changed = ignores != ignoresCase();
    _ignoresCase = ignores;
    if (changed) {
        prepare();
    }
}

bool ExcludedFiles::ignoresCase() const
{
    // Until a caller sets a value, the answer follows the file system.
    return _ignoresCase.value_or(Utility::fsCasePreserving());
}

void ExcludedFiles::setNameRules(NameRules rules)
{
    _nameRules = rules;
}

void ExcludedFiles::setClientVersion(Version version)
{
    // Version directives are evaluated while a list is read, so a new version has no effect until
    // the next reloadExcludeFiles().
    _clientVersion = version;
}

// Returns the patterns as written, without duplicates and in no particular order.
QStringList ExcludedFiles::activeExcludePatterns() const
{
    QSet<QString> patterns;
    for (const QStringList &list : _patternsByBase)
        for (const QString &pattern : list)
            patterns.insert(pattern);
    return patterns.values();
}

// Evaluates a line such as "#!version < 2.5.0" and returns whether the line after it is to be
// kept. For client 2.6.0 this example gives false and the next line is skipped. A directive that
// cannot be understood, by its field count or its operator, keeps the line.
bool ExcludedFiles::versionDirectiveKeepNextLine(const QByteArray &directive) const
{
    if (!directive.startsWith("#!version"))
        return true;

    // Splitting at single spaces means that a doubled space adds an empty field, which fails the
    // count below and keeps the next line.
    const QList<QByteArray> fields = directive.split(' ');
    if (fields.size() != 3)
        return true;
    const QList<QByteArray> parts = fields.at(2).split('.');
    if (parts.size() != 3)
        return true;

    const auto number = [](const QByteArray &text) {
        bool ok = false;
        const int value = text.toInt(&ok, 10);
        // A part that is no number counts as 0, so "2.x.1" is compared as 2.0.1.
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

// Rebuilds the patterns in force from the registered list files, then adds the manual ones. It
// returns false if an existing list could not be opened; the remaining lists are loaded all the
// same.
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
                // A missing list is forgotten for good and is no failure. It has to be registered
                // again if it comes back, whereas a list that could not be opened stays registered
                // and is tried at the next reload.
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

    // This has to come after the lists, since _patternsByBase was emptied above. The second
    // prepare() of a folder replaces the expressions made from its list with ones that cover both
    // sources.
    for (auto it = _manualExcludesByBase.cbegin(); it != _manualExcludesByBase.cend(); ++it) {
        _patternsByBase[it.key()].append(it.value());
        prepare(it.key());
    }
    return success;
}

void ExcludedFiles::loadExcludeFilePatterns(const QString &basePath, QFile &file)
{
    // Gathered locally and handed over at the end, so a read error halfway leaves none of this
    // file's patterns in force instead of an arbitrary part.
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
            // Reads the line that the directive governs and throws it away.
            file.readLine();
            if (readFailed())
                return;
        }
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (QString::fromUtf8(line).trimmed() == QLatin1String("*"))
            continue;
        // Escapes are expanded after the test for comments, so a line starting with "\#" becomes a
        // pattern for names that start with "#".
        rodid_exclude_expand_escapes(line);
        patterns.append(QString::fromUtf8(line));
    }

    QStringList &inForce = _patternsByBase[basePath];
    inForce.append(patterns);
    // A folder whose lists hold no pattern gets no expressions, and match() then answers
    // NoExpression for it.
    if (!inForce.isEmpty())
        prepare(basePath);
}

// Translates a list pattern into regex text without anchors; the shapes add those. Without slash
// matching, "*.tmp" becomes "[^/]*\.tmp". The result may still be an invalid regex, for example
// from an empty or reversed class, so prepare() checks it.
QString ExcludedFiles::convertToRegexpSyntax(QString exp, bool wildcardsMatchSlash)
{
    QString regex;
    QString pending;
    // Literal text is collected and escaped in one piece, which keeps the two halves of a
    // surrogate pair together. Each special character flushes first, so that the text before it
    // stays before it.
    const auto flush = [&]() {
        regex.append(QRegularExpression::escape(pending));
        pending.clear();
    };
    const QLatin1String anyText = wildcardsMatchSlash ? QLatin1String(".*") : QLatin1String("[^/]*");
    const QLatin1String anyCharacter = wildcardsMatchSlash ? QLatin1String(".") : QLatin1String("[^/]");

    const qsizetype size = exp.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = exp.at(i);
        if (c == QLatin1Char('*') || c == QLatin1Char('?')) {
            flush();
            // A run of wildcards matches any text at least as long as its "?"s: so it becomes those "?"s and one
            // "*". A long run of "*" would otherwise make every failing match backtrack through all of them.
            qsizetype stars = 0;
            qsizetype end = i;
            // For "a*?*b" the run is "*?*": one "?" is written at once, the two stars are counted,
            // and the result is "a[^/][^/]*b".
            for (; end < size && (exp.at(end) == QLatin1Char('*') || exp.at(end) == QLatin1Char('?')); ++end) {
                if (exp.at(end) == QLatin1Char('*'))
                    ++stars;
                else
                    regex.append(anyCharacter);
            }
            if (stars > 0)
                regex.append(anyText);
            // The loop's own increment then moves to the first character after the run.
            i = end - 1;
        } else if (c == QLatin1Char('[')) {
            flush();
            qsizetype close = -1;
            // Looks for the closing bracket and steps over "\]", which belongs to the class.
            // "[a\]b]" therefore ends at the last character.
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
                // Without a closing bracket, "[" is ordinary text and the characters after it are
                // read as usual.
                regex.append(QLatin1String("\\["));
                continue;
            }
            // A class, and only a class: its characters are taken literally (but for a leading negation, ranges
            // and escaped closing brackets), so that no text of a list can end the class where this scan did
            // not and reach the engine as syntax of its own.
            regex.append(QLatin1Char('['));
            qsizetype j = i + 1;
            // List files may negate with "!" or "^", the regex engine knows "^" alone: "[!a.]"
            // becomes "[^a\.]".
            if (j < close && (exp.at(j) == QLatin1Char('!') || exp.at(j) == QLatin1Char('^'))) {
                regex.append(QLatin1Char('^'));
                ++j;
            }
            QString literal;
            const auto flushLiteral = [&]() {
                regex.append(QRegularExpression::escape(literal));
                literal.clear();
            };
            for (; j < close; ++j) {
                const QChar d = exp.at(j);
                // The scan above skipped the same pairs, so the bracket at close is never an
                // escaped one and the step over two characters stays inside the class.
                if (d == QLatin1Char('\\') && exp.at(j + 1) == QLatin1Char(']')) {
                    flushLiteral();
                    regex.append(QLatin1String("\\]"));
                    ++j;
                } else if (d == QLatin1Char('-')) {
                    flushLiteral();
                    // The hyphen is written unescaped so that "a-z" remains a range.
                    regex.append(d);
                } else {
                    literal.append(d);
                }
            }
            flushLiteral();
            regex.append(QLatin1Char(']'));
            i = close;
        } else if (c == QLatin1Char('\\')) {
            flush();
            if (i + 1 == size) {
                regex.append(QLatin1String("\\\\"));
                continue;
            }
            const QChar next = exp.at(i + 1);
            // An escaped wildcard, bracket or backslash stands for itself and loses its
            // backslash's special role. Before any other character the backslash is literal text,
            // so both characters are matched.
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

// Finds a pattern for the last name of a path that the full pattern could match. It may accept too
// much, which costs a needless path test, but must not accept too little, or the path pattern
// would never be tried.
QString ExcludedFiles::extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash)
{
    const QString name = exclude.mid(exclude.lastIndexOf(QLatin1Char('/')) + 1);
    // If wildcards stop at "/", the last name of the path has to match the last part of the
    // pattern, so that part is the trigger.
    if (!wildcardsMatchSlash)
        return name;

    const auto isWildcard = [](QChar c) { return c == QLatin1Char('*') || c == QLatin1Char('?'); };
    // Trailing wildcards are passed over to find the last wildcard with plain text after it. With
    // "a/b*c*" the name is "b*c*", the plain "c" is at 2 and the wildcard before it at 1.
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

    // The wildcard may have swallowed a "/", so what stands before it need not be in the last
    // name. "a/b*c" matches "a/bx/yc", whose name "yc" is caught by "*c" but would be missed by
    // "b*c".
    return QLatin1Char('*') + name.mid(wildcard + 1);
}

// Leaves _droppedPatterns alone, so a pattern that once exceeded the bounds stays out after a
// reload or a rebuild.
void ExcludedFiles::clearExpressions()
{
    _compiledPatterns.clear();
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

// Compiles the patterns of one folder and replaces its expressions. basePath must begin with
// _localPath, as the part after it becomes the prefix of path patterns.
void ExcludedFiles::prepare(const BasePathString &basePath)
{
    // Folder names are literal text, never wildcards.
    const QString relativeBase = QRegularExpression::escape(basePath.mid(_localPath.size()));

    QList<CompiledPattern> compiled;
    const QStringList patterns = _patternsByBase.value(basePath);
    for (const QString &original : patterns) {
        // A list line can begin with a line break after its escapes were expanded.
        if (original.startsWith(QLatin1Char('\n')) || original.startsWith(QLatin1Char('\r')))
            continue;
        if (_droppedPatterns.contains(original))
            continue;

        QString pattern = original;
        const bool dirOnly = pattern.endsWith(QLatin1Char('/'));
        if (dirOnly)
            pattern.chop(1);
        const bool removable = pattern.startsWith(QLatin1Char(']'));
        if (removable)
            pattern.remove(0, 1);
        // Decided after the trailing "/" and the leading "]" are gone, so "]build/" is a removable
        // folder name, "build", and not a path pattern.
        const bool fullPath = pattern.contains(QLatin1Char('/'));

        const QString below = convertToRegexpSyntax(pattern, _wildcardsMatchSlash);
        const QString regex = fullPath ? relativeBase + below : below;

        // One broken bracket expression would otherwise invalidate every pattern of the list.
        const QRegularExpression check(regex);
        // A capturing group inside a pattern would shift the fixed group numbers that resultOf()
        // reads.
        if (!check.isValid() || check.captureCount() != 0) {
            qCWarning(lcExcludedFiles) << "Ignoring invalid exclude pattern" << original << "in" << basePath << ":"
                                       << check.errorString();
            continue;
        }

        CompiledPattern entry;
        entry.pattern = original;
        const auto choose = [&](Group anyKeep, Group anyRemove, Group dirKeep, Group dirRemove) {
            return dirOnly ? (removable ? dirRemove : dirKeep) : (removable ? anyRemove : anyKeep);
        };
        if (fullPath) {
            entry.groups[choose(PathAnyKeep, PathAnyRemove, PathDirKeep, PathDirRemove)] = regex;
            entry.groups[choose(BelowAnyKeep, BelowAnyRemove, BelowDirKeep, BelowDirRemove)] = below;
            QString trigger = convertToRegexpSyntax(extractBnameTrigger(pattern, _wildcardsMatchSlash), true);
            if (!QRegularExpression(trigger).isValid())
                trigger = QStringLiteral(".*");
            // The fallback above triggers on any name, which costs speed but hides no match of the
            // path pattern.
            entry.groups[dirOnly ? TriggerDir : TriggerAny] = trigger;
        } else {
            entry.groups[choose(NameAnyKeep, NameAnyRemove, NameDirKeep, NameDirRemove)] = regex;
        }
        compiled.append(entry);
    }
    // Must precede installExpressions(), which reads the patterns from this map.
    _compiledPatterns.insert(basePath, compiled);
    installExpressions(basePath);
}

// Joins the fragments of a folder's patterns group by group and builds the six expressions from
// them. It is const because matching calls it again after dropping patterns.
void ExcludedFiles::installExpressions(const BasePathString &basePath) const
{
    static_assert(GroupCount == groupCount);
    std::array<QString, GroupCount> groups;
    for (const CompiledPattern &pattern : std::as_const(_compiledPatterns[basePath])) {
        for (int g = 0; g < GroupCount; ++g) {
            // An empty fragment must not be joined, as an empty alternative would match empty
            // text.
            if (pattern.groups[g].isEmpty())
                continue;
            if (!groups[g].isEmpty())
                groups[g].append(QLatin1Char('|'));
            groups[g].append(pattern.groups[g]);
        }
    }

    const auto options
        = ignoresCase() ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption;
    for (int e = 0; e < ExpressionCount; ++e) {
        QRegularExpression regex(expressionText(expressionShapes[e], groups), options);
        regex.optimize();
        if (!regex.isValid()) {
            qCWarning(lcExcludedFiles) << "Exclude expression of" << basePath << "is invalid:" << regex.errorString()
                                       << "- its patterns are matched one by one";
        }
        // Stored even when invalid: match() needs the entry to tell a folder with patterns from
        // one without, and matchPatternByPattern() takes the case option from it.
        expressions(Expression(e)).insert(basePath, regex);
    }
}

QMap<ExcludedFiles::BasePathString, QRegularExpression> &ExcludedFiles::expressions(Expression expression) const
{
    switch (expression) {
    case TraversalNameFile:
        return _traversalNameRegexFile;
    case TraversalNameDir:
        return _traversalNameRegexDir;
    case TraversalPathFile:
        return _traversalPathRegexFile;
    case TraversalPathDir:
        return _traversalPathRegexDir;
    case FullMatchFile:
        return _fullMatchRegexFile;
    case FullMatchDir:
    case ExpressionCount:
        break;
    }
    return _fullMatchRegexDir;
}

// Runs one folder's expression on the subject. NoExpression means the folder has none, which
// callers can tell apart from NoMatch. An invalid expression, or one that ran out of its bounds,
// hands the same question to matchPatternByPattern().
ExcludedFiles::MatchResult ExcludedFiles::match(
    Expression expression, const BasePathString &basePath, QStringView subject) const
{
    const auto &map = expressions(expression);
    const auto regex = map.constFind(basePath);
    if (regex == map.cend())
        return MatchResult::NoExpression;
    if (regex->isValid()) {
        const QRegularExpressionMatch m = regex->match(subject);
        // Not valid when the match ran out of its bounds.
        if (m.isValid())
            return resultOf(m);
    }
    return matchPatternByPattern(expression, basePath, subject);
}

// The slow way to the same answer. It also finds the patterns at fault and removes them, so that
// the rebuilt expression can be used for later subjects.
ExcludedFiles::MatchResult ExcludedFiles::matchPatternByPattern(
    Expression expression, const BasePathString &basePath, QStringView subject) const
{
    const auto list = _compiledPatterns.find(basePath);
    if (list == _compiledPatterns.end())
        return MatchResult::NoMatch;
    const ExpressionShape &shape = expressionShapes[expression];
    const auto options = expressions(expression).value(basePath).patternOptions();

    // The list's expression answers for the first place in the subject where any of its patterns matches,
    // and there for "exclude" before "excluderemove" before a trigger: so do the patterns together.
    MatchResult best = MatchResult::NoMatch;
    qsizetype bestStart = -1;
    bool dropped = false;
    for (CompiledPattern &pattern : *list) {
        // Dropping goes by the pattern's text, so one that failed in another folder's list is
        // skipped here without being tried again.
        if (_droppedPatterns.contains(pattern.pattern)) {
            dropped = true;
            continue;
        }
        if (!takesPart(shape, pattern.groups))
            continue;
        // Compiled when first needed and kept per expression, so further slow matches do not
        // compile it again.
        std::optional<QRegularExpression> &alone = pattern.alone[expression];
        if (!alone) {
            alone.emplace(expressionText(shape, pattern.groups), options);
            alone->optimize();
        }
        QRegularExpressionMatch m;
        bool failed = !alone->isValid();
        if (!failed) {
            m = alone->match(subject);
            failed = !m.isValid();
        }
        if (failed) {
            qCWarning(lcExcludedFiles) << "Dropping exclude pattern" << pattern.pattern << "of" << basePath
                                       << ": it cannot be matched within bounds";
            _droppedPatterns.insert(pattern.pattern);
            dropped = true;
            continue;
        }
        if (!m.hasMatch())
            continue;
        const MatchResult result = resultOf(m);
        const qsizetype start = m.capturedStart(0);
        // An earlier start wins, and at the same start the higher result. This depends on
        // MatchResult being declared in rising order of precedence, with Exclude above
        // ExcludeRemove and that above TriggerOnly.
        if (bestStart < 0 || start < bestStart || (start == bestStart && result > best)) {
            best = result;
            bestStart = start;
        }
    }

    if (dropped) {
        // Removal waits until the loop is over, since changing the list would disturb the
        // iteration.
        list->removeIf([this](const CompiledPattern &pattern) { return _droppedPatterns.contains(pattern.pattern); });
        installExpressions(basePath);
    }
    return best;
}

ExcludedFiles::MatchResult ExcludedFiles::resultOf(const QRegularExpressionMatch &m)
{
    if (!m.hasMatch())
        return MatchResult::NoMatch;
    // A group that took no part in the match has start -1, while one that matched at the beginning
    // has 0, hence the comparison with >= 0.
    if (m.capturedStart(excludeGroup) >= 0)
        return MatchResult::Exclude;
    if (m.capturedStart(excludeRemoveGroup) >= 0)
        return MatchResult::ExcludeRemove;
    return MatchResult::TriggerOnly;
}

// A mere trigger is no exclusion; the traversal follows it up with the path expressions.
RODID_EXCLUDE_TYPE ExcludedFiles::exclusionOf(MatchResult result)
{
    switch (result) {
    case MatchResult::Exclude:
        return RODID_EXCLUDE_PATTERN;
    case MatchResult::ExcludeRemove:
        return RODID_EXCLUDE_PATTERN_REMOVABLE;
    case MatchResult::NoExpression:
    case MatchResult::NoMatch:
    case MatchResult::TriggerOnly:
        break;
    }
    return RODID_EXCLUDE_NONE;
}

// Judges one item during a walk; path is relative to _localPath. It tests the item itself and
// relies on the caller not to descend into excluded folders. It is not const, because entering a
// folder may load that folder's list.
RODID_EXCLUDE_TYPE ExcludedFiles::traversalPatternMatch(const QString &path, ROdidEnums::ItemType filetype)
{
    const RODID_EXCLUDE_TYPE builtin = isBuiltinExcludedName(path, _excludeConflictFiles, _nameRules);
    if (builtin != RODID_EXCLUDE_NONE)
        return builtin;
    if (_patternsByBase.isEmpty())
        return RODID_EXCLUDE_NONE;

    const bool isDir = filetype == ROdidEnums::ItemTypeDirectory;
    if (isDir) {
        // Discovery enters a folder before its contents, so its own list is in force for them.
        const QString listFile = _localPath + path + QLatin1Char('/') + perFolderExcludeFileName;
        if (FileSystem::isReadable(listFile)) {
            // The new list is in force for the folder's contents but not for the folder, because
            // the loops below start at the parent.
            addExcludeFilePath(listFile);
            reloadExcludeFiles();
        }
    } else if (filetype != ROdidEnums::ItemTypeFile) {
        return RODID_EXCLUDE_NONE;
    }

    const QStringView baseName = QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);

    // The cheap name test first; a trigger says a full-path pattern may match.
    const Expression nameExpression = isDir ? TraversalNameDir : TraversalNameFile;
    QString base = _localPath + path;
    // Climbs from the item's own folder up to and including _localPath. With "/s/" and "a/b" the
    // lists of "/s/a/" and then "/s/" are asked.
    while (base.size() > _localPath.size()) {
        base = parentBasePath(base);
        const MatchResult result = match(nameExpression, base, baseName);
        if (result == MatchResult::NoMatch)
            return RODID_EXCLUDE_NONE;
        if (const RODID_EXCLUDE_TYPE excluded = exclusionOf(result); excluded != RODID_EXCLUDE_NONE)
            return excluded;
    }

    const Expression pathExpression = isDir ? TraversalPathDir : TraversalPathFile;
    base = _localPath + path;
    while (base.size() > _localPath.size()) {
        base = parentBasePath(base);
        // Path expressions carry their folder as a prefix, so the whole path is passed whichever
        // list is asked.
        if (const RODID_EXCLUDE_TYPE excluded = exclusionOf(match(pathExpression, base, path));
            excluded != RODID_EXCLUDE_NONE) {
            return excluded;
        }
    }
    return RODID_EXCLUDE_NONE;
}

// Judges a path on its own, without a walk having passed the folders above: the expressions also
// match at a "/" inside the path, so "build/" excludes "build/x.o". It uses the lists already
// loaded and reads none.
RODID_EXCLUDE_TYPE ExcludedFiles::fullPatternMatch(const QString &path, ROdidEnums::ItemType filetype) const
{
    const RODID_EXCLUDE_TYPE builtin = isBuiltinExcludedName(path, _excludeConflictFiles, _nameRules);
    if (builtin != RODID_EXCLUDE_NONE)
        return builtin;
    if (_patternsByBase.isEmpty())
        return RODID_EXCLUDE_NONE;

    // Each list is matched against the part of the path below its own folder.
    const QString relative = path.startsWith(_localPath) ? path.mid(_localPath.size()) : path;

    const Expression expression = filetype == ROdidEnums::ItemTypeDirectory ? FullMatchDir : FullMatchFile;
    QString base = _localPath + relative;
    while (base.size() > _localPath.size()) {
        base = parentBasePath(base);
        // Cuts off the list's folder: with "/s/" and the list in "/s/docs/", 8 - 3 = 5 characters
        // go, and "docs/out/x.log" is matched as "out/x.log".
        const QStringView below = QStringView(relative).mid(base.size() - _localPath.size());
        if (const RODID_EXCLUDE_TYPE excluded = exclusionOf(match(expression, base, below));
            excluded != RODID_EXCLUDE_NONE) {
            return excluded;
        }
    }
    return RODID_EXCLUDE_NONE;
}

// Answers for a path on disk. A path that does not begin with basePath counts as excluded. With
// excludeHidden, a hidden folder anywhere between basePath and the file excludes it as well.
bool ExcludedFiles::isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const
{
    const Qt::CaseSensitivity cs = ignoresCase() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (!filePath.startsWith(basePath, cs))
        return true;

    if (excludeHidden) {
        QString current = filePath;
        // Takes off one name per round and stops at basePath, so a hidden folder above the sync
        // folder has no influence.
        while (current.size() > basePath.size()) {
            const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
            const QStringView name = QStringView(current).mid(slash + 1);
            // The per-folder list begins with a dot, but is exempt from the hidden test.
            if (name != perFolderExcludeFileName
                && (name.startsWith(QLatin1Char('.')) || FileSystem::isFileHidden(current))) {
                return true;
            }
            if (slash < 0)
                break;
            current.truncate(slash);
        }
    }

    // The type decides whether folder patterns apply to the last name itself or just to the
    // folders above it.
    const ROdidEnums::ItemType type
        = FileSystem::isDir(filePath) ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile;

    QString relative = filePath.mid(basePath.size());
    if (relative.endsWith(QLatin1Char('/')))
        relative.chop(1);

    return fullPatternMatch(relative, type) != RODID_EXCLUDE_NONE;
}
