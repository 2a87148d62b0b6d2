#pragma once

#include "rodid.h"
#include "rodid_exclude.h"
#include "rodidlib.h"

#include <QFile>
#include <QMap>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <tuple>

class TestExcludedFiles;

/**
 * The exclude patterns of one sync folder.
 *
 * List files are registered per folder (the base path); their patterns apply to the entries below that folder.
 * "sync-exclude.lst" applies to the whole sync folder wherever it lies.
 *
 * Not thread-safe: matching during traversal may reload the lists, and any match may drop a pattern whose
 * matching runs out of its bounds.
 */
class RODID_EXPORT ExcludedFiles : public QObject
{
    Q_OBJECT
public:
    using Version = std::tuple<int, int, int>;

    // An absolute folder path ending in "/"; compared exactly.
    using BasePathString = QString;

    // The names the local file system cannot store, which the built-in rules keep out of synchronisation.
    enum class NameRules {
        // Only line breaks are refused.
        Posix,
        // Also ":" "?" "*" '"' "<" ">" "|" "\\", a trailing ".", and the reserved device names ("con.h", "nul.txt").
        Windows,
    };
#ifdef Q_OS_WIN
    static constexpr NameRules platformNameRules = NameRules::Windows;
#else
    static constexpr NameRules platformNameRules = NameRules::Posix;
#endif

    explicit ExcludedFiles(const QString &localPath);
    ~ExcludedFiles() override;

    // Whether a file name (no folder) is one of a sync journal's files, which every folder leaves out silently.
    static bool isJournalFileName(QStringView name);

    // Registers a list file; nothing is read until reloadExcludeFiles().
    void addExcludeFilePath(const QString &path);

    void setExcludeConflictFiles(bool onoff);

    void addManualExclude(const QString &expr);
    void addManualExclude(const QString &expr, const QString &basePath);
    void clearManualExcludes();

    // Whether "*" and "?" also match "/"; recompiles every list.
    void setWildcardsMatchSlash(bool onoff);

    // Whether patterns and paths match without regard to letter case: as the sync folder's drive answers it (the
    // engine asks at the start of each run), the platform's rule (Utility::fsCasePreserving) until it is told;
    // recompiles every list when it changes.
    void setIgnoresCase(bool ignores);
    [[nodiscard]] bool ignoresCase() const;

    // The rules of another platform's file system; the built-in default is this platform's. For tests.
    void setNameRules(NameRules rules);

    // Directives "#!version" in lists loaded afterwards are compared with this version.
    void setClientVersion(Version version);

    // Every pattern in force, each once, in no particular order.
    QStringList activeExcludePatterns() const;

    // For callers that hold a path at any time. Paths outside basePath count as excluded.
    bool isExcluded(const QString &filePath, const QString &basePath, bool excludeHidden) const;

    // For the discovery walk, which visits each folder before its contents: also loads the
    // ".sync-exclude.lst" of every folder it is given.
    RODID_EXCLUDE_TYPE traversalPatternMatch(const QString &path, ROdidEnums::ItemType filetype);

public slots:
    // False when a registered file exists but cannot be opened.
    bool reloadExcludeFiles();

    void loadExcludeFilePatterns(const QString &basePath, QFile &file);

private:
    // The expressions compiled for each list, in the order of the six maps below.
    enum Expression {
        TraversalNameFile,
        TraversalNameDir,
        TraversalPathFile,
        TraversalPathDir,
        FullMatchFile,
        FullMatchDir,
        ExpressionCount
    };
    static constexpr int groupCount = 14;

    // What one expression of a list says about a name or path; at one place of the subject a later value wins
    // over an earlier one.
    enum class MatchResult { NoExpression, NoMatch, TriggerOnly, ExcludeRemove, Exclude };

    // One pattern of a list in compiled form: its share of each group of the expressions.
    struct CompiledPattern
    {
        QString pattern; // as written in its list
        std::array<QString, groupCount> groups;
        // The expressions of this pattern alone, built the first time the list is matched pattern by pattern.
        std::array<std::optional<QRegularExpression>, ExpressionCount> alone;
    };

    RODID_EXCLUDE_TYPE fullPatternMatch(const QString &path, ROdidEnums::ItemType filetype) const;

    void prepare(const BasePathString &basePath);
    void prepare();
    // Drops the compiled expressions of every list.
    void clearExpressions();
    // Compiles the expressions of a list from its compiled patterns.
    void installExpressions(const BasePathString &basePath) const;
    QMap<BasePathString, QRegularExpression> &expressions(Expression expression) const;

    // Matches one expression of a list. When the list's expression cannot answer within its bounds, its patterns
    // answer one by one, and a pattern that cannot answer within its own bounds is dropped.
    MatchResult match(Expression expression, const BasePathString &basePath, QStringView subject) const;
    MatchResult matchPatternByPattern(Expression expression, const BasePathString &basePath, QStringView subject) const;
    static MatchResult resultOf(const QRegularExpressionMatch &m);
    static RODID_EXCLUDE_TYPE exclusionOf(MatchResult result);

    static QString convertToRegexpSyntax(QString exp, bool wildcardsMatchSlash);
    static QString extractBnameTrigger(const QString &exclude, bool wildcardsMatchSlash);

    bool versionDirectiveKeepNextLine(const QByteArray &directive) const;

    QString _localPath;

    QMap<BasePathString, QStringList> _excludeFilesByBase;
    QMap<BasePathString, QStringList> _manualExcludesByBase;
    QMap<BasePathString, QStringList> _patternsByBase;

    // The compiled form may change while matching, also from const members: a pattern that runs out of its
    // bounds is dropped from it at once. Callers serialise all calls anyway.
    mutable QMap<BasePathString, QList<CompiledPattern>> _compiledPatterns;
    mutable QMap<BasePathString, QRegularExpression> _traversalNameRegexFile;
    mutable QMap<BasePathString, QRegularExpression> _traversalNameRegexDir;
    mutable QMap<BasePathString, QRegularExpression> _traversalPathRegexFile;
    mutable QMap<BasePathString, QRegularExpression> _traversalPathRegexDir;
    mutable QMap<BasePathString, QRegularExpression> _fullMatchRegexFile;
    mutable QMap<BasePathString, QRegularExpression> _fullMatchRegexDir;
    // Patterns found to run out of their bounds: left out of every list for the life of this object.
    mutable QSet<QString> _droppedPatterns;

    bool _excludeConflictFiles = true;
    bool _wildcardsMatchSlash = true;
    // the drive's answer, once there is one
    std::optional<bool> _ignoresCase;
    NameRules _nameRules = platformNameRules;

    Version _clientVersion;

    friend class TestExcludedFiles;
};
